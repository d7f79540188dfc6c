// The one-object query: a backup or archive query for one directory, its
// replies read one by one and the newest copy kept. Replies dated after the
// point-in-time bound are passed over entirely.

#include "highlev.h"

#include "cuarch.h"
#include "cubackup.h"
#include "cutxn.h"
#include "vdrc.h"

#include <cstring>
#include <memory>

namespace {

const ServerDate *gPitDate = nullptr;

const ServerDate kLowestDate{};
const ServerDate kHighestDate{{0xFF, 0xFF}, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

} // namespace

void hlSetPitDate(const ServerDate *date) { gPitDate = date; }
void hlClearPitDate() { gPitDate = nullptr; }

int hlQueryServerCopy(sessObj *s, int kind, FileSpec *spec, uint8_t selection, const char *node, const char *owner,
                      uint8_t flag, FioAttrib *attrib, SrvAttrib *srv, const char *description) {
  int rc = cuBeginTxn(s);
  if (rc != 0) return rc;
  if (kind == HL_BACKUP)
    rc = cuBackQry(s, node, spec, CU_OBJ_DIR, 0, 0, owner, selection, flag, &kLowestDate);
  else
    rc = cuArchQry(s, node, spec, CU_OBJ_DIR, 0, 0, owner, flag, &kLowestDate, &kHighestDate, &kLowestDate,
                   &kHighestDate, description);
  if (rc != 0) return rc;
  std::memset(srv, 0, sizeof *srv);
  auto hl = std::make_unique<char[]>(QR_NAME_SIZE);
  auto ll = std::make_unique<char[]>(QR_NAME_SIZE);
  auto descr = std::make_unique<char[]>(QR_DESCR_SIZE);
  FioAttrib replyAttrib{};
  SrvAttrib replySrv{};
  int32_t fsID = spec->fsID;
  // A name the FileSpec cannot take (no memory) fails the query; the replies
  // are still read to their end, so that the session stays usable.
  int failed = 0;
  for (;;) {
    rc = kind == HL_BACKUP ? cuGetBackQryResp(s, &fsID, hl.get(), ll.get(), &replyAttrib, &replySrv)
                           : cuGetArchQryResp(s, &fsID, hl.get(), ll.get(), &replyAttrib, &replySrv, descr.get());
    if (rc != 0) break;
    if (gPitDate && dateCompare(&replySrv.insDate, gPitDate) > 0) continue;
    if (std::memcmp(&replySrv.insDate, &srv->insDate, sizeof(ServerDate)) > 0) {
      *srv = replySrv;
      *attrib = replyAttrib;
    }
    if (fmSetNames(spec, hl.get(), ll.get()) != RC_OK) failed = RC_NO_MEMORY;
  }
  if (rc != RC_FINISHED) return rc;
  return failed;
}

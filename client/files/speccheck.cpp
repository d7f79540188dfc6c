// The file-space lookup of the operand parsers and the server check of a
// file specification. The check reads every response of its query, so the
// session is ready for the next transaction whatever the server answered.

#include "speccheck.h"

#include "cuarch.h"
#include "cuauth.h"
#include "cubackup.h"
#include "cuqattr.h"
#include "cutxn.h"
#include "fmname.h"
#include "psparse.h"
#include "vddate.h"
#include "vdparse.h"
#include "vdrc.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kFsNameSize = CT_NAME_MAX + 3;
// The server's answer when it holds nothing under a query.
constexpr int kNothingFound = 2;

// Reads every response of the query just sent.
int drainQuery(sessObj *s, uint8_t kind) {
  std::vector<char> hl(QR_NAME_SIZE), ll(QR_NAME_SIZE);
  int rc, matched = 0;
  for (;;) {
    int32_t fsID = 0;
    FioAttrib attrib{};
    SrvAttrib srv{};
    rc = kind == AUTH_BACKUP ? cuGetBackQryResp(s, &fsID, hl.data(), ll.data(), &attrib, &srv)
                             : cuGetArchQryResp(s, &fsID, hl.data(), ll.data(), &attrib, &srv, nullptr);
    if (rc != 0) break;
    ++matched;
  }
  if (rc == RC_FINISHED) return matched ? SPEC_CHECK_MATCHED : SPEC_CHECK_NOTHING_MATCHED;
  return rc == kNothingFound ? SPEC_CHECK_NOTHING_MATCHED : SPEC_CHECK_QUERY_FAILED;
}

} // namespace

int fsFindInServerTable(ctObject *table, sessionObject *session, const char *node, const char *fsName,
                        char *displayName, size_t displaySize, int32_t *fsID) {
  if (!table || !fsName) return 1;
  if (table->ctCount(table) == 0) {
    // The node name set is read back by the load below; its copy is not needed here.
    if (session) static_cast<void>(ctSetServerNode(table, reinterpret_cast<sessObj *>(session), node));
    if (table->ctLoad(table) != 0) return 1;
  }
  for (corrEntry *e = table->ctNext(table, nullptr); e; e = table->ctNext(table, e)) {
    const char *name = table->ctGetName(table, e);
    if (name && pathCompare(name, fsName) == 0) {
      if (displayName && displaySize) std::snprintf(displayName, displaySize, "%s", name);
      if (fsID) *fsID = table->ctGetFsID(table, e);
      return 0;
    }
  }
  return 1;
}

void fsInstallServerTableLookup() { psSetFsTableFind(fsFindInServerTable); }

int restCheckSpecOnServer(sessObj *s, uint8_t kind, FileSpec **out, ctObject *table, const char *operand,
                          const char *node) {
  *out = nullptr;
  if (std::strcmp(operand, "*") == 0) {
    *out = fmNewFileSpec("", "*", "\\*");
    return SPEC_CHECK_MATCHED;
  }
  fsInstallServerTableLookup();
  std::vector<char> text(operand, operand + std::strlen(operand) + 1);
  char fsName[kFsNameSize] = "";
  FileSpec *spec = parseRestOperand(text.data(), node, fsName, table, reinterpret_cast<sessionObject *>(s));
  if (!spec) return SPEC_CHECK_INVALID;
  *out = spec;
  if (spec->fsID == 0) return SPEC_CHECK_NO_FILESPACE;
  // Without its low-level name the check cannot be made.
  if ((!spec->ll || !*spec->ll) && fmSetLl(spec, "\\*") != RC_OK) return SPEC_CHECK_QUERY_FAILED;
  ServerDate lowest{}, highest{};
  dateSetLowest(&lowest);
  dateSetHighest(&highest);
  int rc = cuBeginTxn(s);
  if (rc == 0)
    rc = kind == AUTH_BACKUP
             ? cuBackQry(s, node, spec, 255, 0, 0, "", 255, 2, &lowest)
             : cuArchQry(s, node, spec, 255, 0, 0, "", 2, &lowest, &highest, &lowest, &highest, "*");
  if (rc != 0) return SPEC_CHECK_QUERY_FAILED;
  return drainQuery(s, kind);
}

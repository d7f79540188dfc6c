// DELETE ARCHIVE: the archive copies matching the operand are queried into
// a restore list (optionally narrowed with the pick list), confirmed by the
// user and deleted on the server, with the backup progress display
// counting the deletions.

#include "vdcrest.h"
#include "vdmsgnum.h"

#include "corrtabs.h"
#include "fmname.h"
#include "procopts.h"
#include "restore.h"
#include "sesscntl.h"
#include "session.h"
#include "speccheck.h"
#include "vdcbstat.h"
#include "vdcctx.h"
#include "vdcpick.h"
#include "vdcquery.h"
#include "vdcutil.h"
#include "vdparse.h"
#include "vdrc.h"
#include "veqnls.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Of the values the session's archive-delete byte can hold, this is the one that ends the command
// before anything is queried.
constexpr uint8_t kArchiveDeleteRefused = 2;

// Owns what one run acquires, so each early return of VdcDeleteArchive releases just what exists
// by then. For the pointers null means nothing to free; req and stats are held by value and need
// their flags to say so. The request's specs are freed before the context they were initialised
// with.
struct DeleteRun {
  restObj *ctx = nullptr;
  restRequest req{};
  bool requestMade = false;
  FileSpec *source = nullptr;
  ctObject *table = nullptr;
  BackupStatsRecord stats{};
  bool statsMade = false;
  ~DeleteRun() {
    if (requestMade) restFreeRequestSpecs(&req);
    if (ctx) restFreeCtx(ctx);
    if (source) fmDeleteFileSpec(source);
    if (table) ctFreeServerTable(table);
    if (statsMade) cgFreeBackupStatus(&stats);
  }
};

} // namespace

int VdcDeleteArchive(sessObj *s) {
  CmdContext *c = vdcContext();
  // The first operand is the sub-command word ARCHIVE.
  if (c->operandCount < 2) {
    nlFprintf(stderr, MSG_1079_COMMAND_NEEDS_OPERAND);
    return -1;
  }
  if (vdcCheckBraces(c->operands[1]) != 0) return -1;
  if (int rc = checkSession(s, 1)) {
    ProcessError(rc, s, "", "", "", nullptr, __FILE__, __LINE__);
    return rc;  // the sign-on's cause is the command's status
  }
  if (s->sessGetByte(s, sessArchiveDelete) == kArchiveDeleteRefused) {
    nlFprintf(stderr, MSG_1127_SERVER_DOES_NOT_LET);
    return 1;
  }
  DeleteRun run;
  run.ctx = restNewCtx(s, REST_KIND_DELARCH, nullptr, nullptr);
  if (!run.ctx) {
    ProcessError(RC_NO_MEMORY, s, "", "", "", nullptr, __FILE__, __LINE__);
    return -1;
  }
  int rc = 0;
  // rc brings the cause of a failed load to ProcessError; the command itself still returns -1.
  run.table = vdcLoadFsTable(s, &rc);
  if (!run.table) {
    ProcessError(rc, s, "", "", "", nullptr, __FILE__, __LINE__);
    return -1;
  }
  fsInstallServerTableLookup();
  const char *operand = c->operands[1];
  // parseRestOperand gets a writable copy, terminator included, so the messages further down can
  // still quote the operand unchanged.
  std::vector<char> text(operand, operand + std::strlen(operand) + 1);
  char fsText[REST_HL_SIZE] = "";
  run.source = parseRestOperand(text.data(), vdcQueryNodeName(s).c_str(), fsText, run.table,
                                reinterpret_cast<sessionObject *>(s));
  if (!run.source) {
    nlFprintf(stderr, MSG_1081_IS_NOT_VALID_FILE, operand);
    return -1;
  }
  // A source whose file space has no ID cannot be queried and ends the command with -1, whereas a
  // query that finds nothing returns 0.
  if (run.source->fsID == 0) {
    nlFprintf(stderr, MSG_1083_NO_ARCHIVED_OBJECTS_ON, fmGetFullName(run.source));
    return -1;
  }
  if (restInitRequest(run.ctx, &run.req, run.source, nullptr, REST_KIND_DELARCH) != 0) return -1;
  // Set only once restInitRequest has succeeded, so the destructor does not free the specs of a
  // request that was never set up.
  run.requestMade = true;
  vdcFillRestRequest(&run.req, fsText);
  // A command without a description queries with "*" in its place.
  std::snprintf(run.req.description, sizeof run.req.description, "%s", c->description[0] ? c->description : "*");
  if (restPrepareRequest(run.ctx, &run.req) != 0 || restQuery(run.ctx, &run.req) != 0) return -1;
  if (!run.req.found) {
    nlFprintf(stderr, MSG_1092_NO_OBJECTS_MATCH, operand);
    return 0;
  }
  // A pick list that returns 0 ends the command with status 0, before the confirmation and with
  // nothing deleted.
  if (c->pick && vdcPickList(run.ctx, &run.req, fsText, 2) == 0) return 0;
  if (!c->noPrompt) {
    // Without the pick list nothing was listed: the confirmation names the
    // specification the copies match.
    if (c->pick) nlPrintf(MSG_11316_ARCHIVED_COPIES_LISTED_WILL);
    else nlPrintf(MSG_11321_ARCHIVED_COPIES_THAT_MATCH, operand);
    if (!vdcConfirm()) {
      nlPrintf(MSG_1074_OPERATION_WAS_CANCELLED_BY);
      return 0;
    }
  }
  int32_t allSucceeded = 1, flag = 0;
  if (!cgInitBackupStatus(&run.stats, s, &allSucceeded, &flag)) {
    ProcessError(RC_NO_MEMORY, s, "", "", "", nullptr, __FILE__, __LINE__);
    return -1;
  }
  run.statsMade = true;
  rc = restDeleteArchive(run.ctx, &run.req, VdcBackupCallback, &run.stats);
  char title[64];
  nlGetMsg(MSG_11154_DELETE_ARCHIVE, title, sizeof title);
  if (rc != 0) {
    nlPrintf(MSG_11161_PROCESSING_STOPPED, title);
    ProcessError(rc, s, fsText, "", "", nullptr, __FILE__, __LINE__);
    return rc;
  }
  nlPrintf(MSG_11160_PROCESSING_FINISHED, title);
  return 0;
}

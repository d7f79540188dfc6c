// RESTORE, RETRIEVE and RESTART RESTORE. One restore context per command,
// one request for its source (and destination) operand. Every refusal is
// one message and -1; the engine's errors go through ProcessError with the
// name of the file space concerned.

#include "vdcrest.h"

#include "cmdstats.h"
#include "corrtabs.h"
#include "fileio.h"
#include "fmname.h"
#include "procopts.h"
#include "psfsinfo.h"
#include "restore.h"
#include "sesscntl.h"
#include "session.h"
#include "speccheck.h"
#include "trace.h"
#include "vdcbreak.h"
#include "vdcctx.h"
#include "vdcpick.h"
#include "vdcquery.h"
#include "vdcrstat.h"
#include "vdcutil.h"
#include "vdmsgnum.h"
#include "vdparse.h"
#include "vdrc.h"
#include "veqnls.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

namespace {

constexpr int kPitCapability = 6;
constexpr int kNqrCapability = 6;
constexpr int kVerboseMode = 4;
constexpr int kTsaSystemObject = 6;
constexpr size_t kFsTextSize = REST_HL_SIZE;

// The source a restarted restore took from its restartable entry, for the
// closing line of a run with failures.
std::string gRestartedSource;

const OptionValues *values() {
  const CmdContext *c = vdcContext();
  return c->options ? c->options->values : nullptr;
}

bool verbose() {
  const OptionValues *v = values();
  return v && v->msgMode == kVerboseMode;
}

bool hasWildcard(const char *text) { return text && std::strpbrk(text, "*?") != nullptr; }

// The progress display names source file spaces from the command's table.
struct TableInContext {
  CmdContext *c;
  TableInContext(CmdContext *ctx, ctObject *table) : c(ctx) { c->fsTable = table; }
  ~TableInContext() { c->fsTable = nullptr; }
};

// Everything one command holds; released in the destructor.
struct RestoreRun {
  restObj *ctx = nullptr;
  restRequest req{};
  bool requestMade = false;
  FileSpec *source = nullptr, *dest = nullptr;
  ctObject *table = nullptr;
  rList *restartable = nullptr;
  RestoreProgress progress{};
  ~RestoreRun() {
    if (requestMade) restFreeRequestSpecs(&req);
    if (ctx) restFreeCtx(ctx);
    if (source) fmDeleteFileSpec(source);
    if (dest) fmDeleteFileSpec(dest);
    if (table) ctFreeServerTable(table);
    if (restartable) rlFree(restartable);
    cgFreeRestoreStatus(&progress);
  }
};

std::string fsOf(const FileSpec *spec) { return spec && spec->fs ? spec->fs : ""; }

void report(int rc, sessObj *s, const std::string &name) {
  ProcessError(rc, s, name.c_str(), "", "", nullptr, __FILE__, __LINE__);
}

// The code that ended a run, unless it was said at the object that ended it.
void reportEnd(int rc, sessObj *s, const std::string &name, const RestoreRun &run) {
  if (rc == RC_DISK_FULL && run.progress.diskFullSaid) return;
  report(rc, s, name);
}

// Signs on for the node (and owner) the command acts for; 0, or the
// sign-on's return code after the report.
int signOn(sessObj *s, bool retrieve) {
  const CmdContext *c = vdcContext();
  if (int rc = checkSession(s, 0)) {
    report(rc, s, "");
    return rc;
  }
  s->sessSetString(s, sessQueryNode, c->fromNode);
  if (retrieve || c->fromOwner[0]) s->sessSetString(s, sessQueryOwner, c->fromOwner);
  if (int rc = checkSession(s, 1)) {
    report(rc, s, "");
    return rc;
  }
  return 0;
}

int restart(sessObj *s, RestoreRun &run) {
  run.restartable = rlNew();
  if (!run.restartable) {
    report(RC_NO_MEMORY, s, "");
    return RC_NO_MEMORY;
  }
  // The request starts without operands: restRequestFromRestartable fills
  // them from the chosen entry.
  if (int rc = restInitRequest(run.ctx, &run.req, nullptr, nullptr, REST_KIND_RESTORE)) {
    report(rc, s, "");
    return rc;
  }
  run.requestMade = true;
  const std::string node = vdcQueryNodeName(s);
  const char *owner = s->sessGetString(s, sessQueryOwner);
  int rc = rlQueryRestartable(s, node.c_str(), owner ? owner : "", run.restartable);
  if (rc == RC_ABORT_NO_MATCH) {
    nlPrintf(MSG_11046_NO_RESTARTABLE_RESTORES_WERE);
    return RC_FINISHED;  // the list of restartable restores ended before its first entry
  }
  if (rc != 0) return rc;
  rListEntry *entry = nullptr;
  if ((rc = vdcChooseRestartable(run.restartable, &entry, 0)) != 0) return rc;
  int lrc = 0;
  run.table = vdcLoadFsTable(s, &lrc);
  if (!run.table) {
    report(lrc, s, "");
    return lrc;
  }
  // The entry's source names its file space as the server knows it: the
  // operand parser looks it up in the server's table, as for a new restore.
  fsInstallServerTableLookup();
  TableInContext shown(vdcContext(), run.table);
  rc = restRequestFromRestartable(run.ctx, &run.req, entry, run.table);
  if (rc == 0 && run.req.source) gRestartedSource = fmGetFullName(run.req.source);
  if (rc != 0) {
    report(rc, s, fsOf(run.req.source));
    return rc;
  }
  rc = nqrRestore(run.ctx, &run.req);
  if (rc == RC_SOME_FAILED) return 0;  // each failed object was reported; the run's end says the rest
  if (rc != 0 && rc != RC_ABORT_NO_MATCH) reportEnd(rc, s, fsOf(run.req.source), run);
  return rc;
}

// Another node's files are restored only to a destination given for them.
bool anotherNodeWithoutTarget(const char *node, const char *own) {
  return vdcContext()->operandCount == 1 && node && *node && own && *own && strcasecmp(node, own) != 0;
}

// What the operands say without the server (a wildcard in the source's
// folders, the destination, a place on this machine) is checked before the
// sign-on asks for a password; the destination is kept in the run. 0, or
// -1 after the message.
int checkDestination(RestoreRun &run) {
  CmdContext *c = vdcContext();
  // A wildcard names objects of one folder, never the folders on the way.
  std::string source = c->operands[0];
  if (source[0] == '{' && source.find('}') != std::string::npos) source.erase(0, source.find('}') + 1);
  const size_t last = source.find_last_of("\\/");
  if (last != std::string::npos && hasWildcard(source.substr(0, last).c_str())) {
    nlFprintf(stderr, MSG_1081_IS_NOT_VALID_FILE, c->operands[0]);
    return -1;
  }
  if (c->operandCount <= 1) return 0;
  const char *dest = c->operands[1];
  run.dest = parseDestOperand(nullptr, dest);
  if (!run.dest || (!*run.dest->hl && !*run.dest->ll && !run.dest->fixedDrive &&
                    std::strcmp(run.dest->fs, run.dest->dirDelimStr) != 0)) {
    nlFprintf(stderr, MSG_1082_IS_NOT_VALID_DESTINATION, dest);
    return -1;
  }
  if (run.dest->ll && run.dest->ll[0] == run.dest->dirDelim && !run.dest->ll[1] &&
      fmSetLl(run.dest, "") != RC_OK) {
    report(RC_NO_MEMORY, run.ctx->session, "");
    return -1;
  }
  FsStatInfo info{};
  const int rc = fioStatFS(run.dest, &info);
  if (rc == RC_NO_SUCH_DRIVE) {
    nlFprintf(stderr, MSG_1071_NAMES_NO_FILE_SPACE, run.dest->fs);
    return -1;
  }
  if (rc == RC_FS_NOT_AVAILABLE) {
    nlFprintf(stderr, MSG_1251_FILE_SPACE_IS_NOT);
    return -1;
  }
  // A file as the target takes one source object, never a wildcard.
  if (rc != 0 || (*run.dest->ll && hasWildcard(c->operands[0]))) {
    nlFprintf(stderr, MSG_1082_IS_NOT_VALID_DESTINATION, dest);
    return -1;
  }
  return 0;
}

// The checks of the source operand against the server's file spaces; 0 or
// -1 (reported).
int parseOperands(sessObj *s, RestoreRun &run, char *fsText, bool retrieve) {
  CmdContext *c = vdcContext();
  const char *operand = c->operands[0];
  std::vector<char> text(operand, operand + std::strlen(operand) + 1);
  const std::string node = vdcQueryNodeName(s);
  run.source = parseRestOperand(text.data(), node.c_str(), fsText, run.table, reinterpret_cast<sessionObject *>(s));
  if (!run.source || (!*run.source->hl && !*run.source->ll) || hasWildcard(run.source->hl)) {
    nlFprintf(stderr, MSG_1081_IS_NOT_VALID_FILE, operand);
    return -1;
  }
  if (anotherNodeWithoutTarget(node.c_str(), s->sessGetString(s, sessNodeName))) {
    nlFprintf(stderr, MSG_1906_FILES_OF_ANOTHER_NODE);
    return -1;
  }
  if (TR_GENERAL) {
    trPrintf(__FILE__, __LINE__, "Input operand (%s) breaks down to '%s' '%s' '%s'\n", operand, run.source->fs,
             run.source->hl, run.source->ll);
    if (run.dest)
      trPrintf(__FILE__, __LINE__, "Output operand (%s) breaks down to '%s' '%s' '%s'\n", c->operands[1],
               run.dest->fs, run.dest->hl, run.dest->ll);
  }
  if (run.source->fsID == 0) {
    if (retrieve) nlFprintf(stderr, MSG_1083_NO_ARCHIVED_OBJECTS_ON, fsText);
    else nlFprintf(stderr, MSG_1084_NO_BACKED_UP_OBJECTS, operand);
    return -1;
  }
  return 0;
}

bool noQueryPossible(sessObj *s, const RestoreRun &run) {
  const CmdContext *c = vdcContext();
  return s->sessTestServerCap(s, kNqrCapability) && !c->inactive && !c->latest && !c->pick && !c->fromDateGiven &&
         !c->toDateGiven && run.req.wholeDirectory && run.source->tsaType != kTsaSystemObject &&
         !trTestFlags[TSF_DISABLENQR].on && !c->volInformation;
}

// Without SUBDIR the target's directory is made before anything arrives.
int makeTargetPath(sessObj *s, RestoreRun &run) {
  FileSpec *spec = run.dest && *run.dest->hl ? run.dest : *run.source->hl ? run.source : nullptr;
  if (!spec) return 0;
  char errPath[FIO_MKDIR_ERRPATH_SIZE] = "";
  const int rc = fioMkDirPath(spec, errPath);
  if (rc == 0) return 0;
  if (rc == FIO_RC_NOT_A_DIRECTORY) nlFprintf(stderr, MSG_1090_DIRECTORY_CANNOT_BE_CREATED, errPath);
  else report(rc, s, fsOf(run.dest ? run.dest : run.source));
  return -1;
}

int queryAndProcess(sessObj *s, RestoreRun &run, bool retrieve, const char *fsText) {
  CmdContext *c = vdcContext();
  if (TR_GENERAL) {
    const char *owner = s->sessGetString(s, sessQueryOwner);
    trPrintf(__FILE__, __LINE__,
             retrieve ? "Issuing Archive query for node:'%s' owner:'%s'\n\t" : "Issuing query for node:'%s' owner:'%s'\n\t",
             vdcQueryNodeName(s).c_str(), owner ? owner : "");
    if (retrieve)
      trPrintf(__FILE__, __LINE__, "fsID: %lu fs:'%s' hl:'%s' ll:'%s' descr:'%s'\n",
               static_cast<unsigned long>(run.source->fsID), run.source->fs, run.source->hl, run.source->ll,
               run.req.description);
    else
      trPrintf(__FILE__, __LINE__, "fsID: %lu\n\tfs:'%s' hl:'%s' ll:'%s'\n",
               static_cast<unsigned long>(run.source->fsID), run.source->fs, run.source->hl, run.source->ll);
  }
  int rc = restQuery(run.ctx, &run.req);
  if (rc != 0) {
    report(rc, s, fsOf(run.source));
    return -1;
  }
  if (!run.req.found) {
    nlFprintf(stderr, MSG_1092_NO_OBJECTS_MATCH, c->operands[0]);
    s->sessFlushEvent(s);
    return 0;
  }
  if (c->pick) {
    if (vdcPickList(run.ctx, &run.req, fsText, retrieve ? 1 : 0) == 0) {
      // Freeing after the run: the list is no longer busy.
      static_cast<void>(restFreeList(run.ctx));
      return 0;
    }
    if (!retrieve && checkSession(s, 0) != 0) return RC_NO_RECONNECT;
  }
  if (!run.req.subdir && makeTargetPath(s, run) != 0) return -1;
  rc = restProcess(run.ctx, &run.req);
  if (rc != 0) reportEnd(rc, s, fsOf(run.source), run);
  s->sessFlushEvent(s);
  return rc;
}

int restoreOrRetrieve(sessObj *s, bool retrieve) {
  CmdContext *c = vdcContext();
  const bool restarting = c->restartRestore && !retrieve;
  if (c->operandCount == 0 && !restarting) {
    nlFprintf(stderr, MSG_1079_COMMAND_NEEDS_OPERAND);
    return -1;
  }
  // What the options alone refuse is refused before the sign-on asks for
  // a password; the start message waits until the restore really starts.
  const OptionValues *v = values();
  if (!restarting && v && anotherNodeWithoutTarget(c->fromNode, v->machineName)) {
    nlFprintf(stderr, MSG_1906_FILES_OF_ANOTHER_NODE);
    return -1;
  }
  RestoreRun run;
  const int32_t kind = retrieve ? REST_KIND_RETRIEVE : REST_KIND_RESTORE;
  run.ctx = restNewCtx(s, kind, vdcRestoreStatusCallback, &run.progress);
  if (!run.ctx) {
    report(RC_NO_MEMORY, s, "");
    return -1;
  }
  if (!restarting && checkDestination(run) != 0) return -1;
  if (int rc = signOn(s, retrieve)) return rc;
  cgInitRestoreStatus(&run.progress);
  if (restarting) {
    if (verbose()) nlPrintf(MSG_11151_RESTORE_FUNCTION_INVOKED);
    return restart(s, run);
  }

  int rc = 0;
  run.table = vdcLoadFsTable(s, &rc);
  if (!run.table) {
    report(rc, s, "");
    return -1;
  }
  fsInstallServerTableLookup();
  TableInContext shown(c, run.table);
  char fsText[kFsTextSize] = "";
  if (parseOperands(s, run, fsText, retrieve) != 0) return -1;
  if (!retrieve && c->pitDateGiven && !s->sessTestServerCap(s, kPitCapability)) {
    nlFprintf(stderr, MSG_1093_SERVER_DOES_NOT_TAKE);
    return -1;
  }
  if (verbose()) nlPrintf(retrieve ? MSG_11152_RETRIEVE_FUNCTION_INVOKED : MSG_11151_RESTORE_FUNCTION_INVOKED);
  if ((rc = restInitRequest(run.ctx, &run.req, run.source, run.dest, kind)) != 0) {
    report(rc, s, "");
    return -1;
  }
  run.requestMade = true;
  vdcFillRestRequest(&run.req, fsText);
  if ((rc = restPrepareRequest(run.ctx, &run.req)) != 0) {
    report(rc, s, "");
    return -1;
  }
  if (!retrieve && noQueryPossible(s, run)) {
    rc = nqrRestore(run.ctx, &run.req);
    // Objects that failed were reported one by one; the run's end says that
    // not every object came back.
    if (rc == 0 || rc == FIO_RC_NOT_A_DIRECTORY || rc == RC_NET_NAME_NOT_FOUND || rc == RC_SOME_FAILED) return 0;
    if (rc == RC_ABORT_NO_MATCH) {
      nlFprintf(stderr, MSG_1092_NO_OBJECTS_MATCH, c->operands[0]);
      return 0;
    }
    reportEnd(rc, s, fsOf(run.source), run);
    s->sessFlushEvent(s);
    return rc;
  }
  if (retrieve && !run.req.description[0]) std::snprintf(run.req.description, sizeof run.req.description, "*");
  return queryAndProcess(s, run, retrieve, fsText);
}

} // namespace

void vdcFillRestRequest(restRequest *req, const char *filespaceText) {
  const CmdContext *c = vdcContext();
  const OptionValues *v = values();
  req->subdir = v && v->subdir == 1 ? 1 : 0;
  req->volInformation = c->volInformation;
  req->pick = c->pick;
  req->latest = c->latest;
  req->inactive = c->inactive;
  req->filesOnly = c->filesOnly;
  req->dirsOnly = c->dirsOnly;
  req->ifNewer = c->ifNewer;
  req->restart = c->restartRestore;
  req->fromDateSet = c->fromDateGiven;
  req->toDateSet = c->toDateGiven;
  req->pitDateSet = c->pitDateGiven;
  req->fromDate = c->fromDate;
  req->toDate = c->toDate;
  req->pitDate = c->pitDate;
  req->preservePath = c->preservePath;
  if (c->description[0]) std::snprintf(req->description, sizeof req->description, "%s", c->description);
  std::snprintf(req->filespaceText, sizeof req->filespaceText, "%s", filespaceText ? filespaceText : "");
  const FileSpec *src = req->source;
  if (src && !*src->hl && !*src->ll) req->wholeDirectory = 1;
  req->wildcarded = src && hasWildcard(fmGetFullName(const_cast<FileSpec *>(src))) ? 1 : 0;
  if (req->wildcarded && src->ll[0] == src->dirDelim && std::strcmp(src->ll + 1, "*") == 0) req->wholeDirectory = 1;
  req->replaceOption = v ? static_cast<uint8_t>(v->replace) : REPL_ASK;
  req->replaceMode = req->replaceOption == REPL_ALL ? RMODE_REPLACE : req->replaceOption == REPL_FORCE ? RMODE_FORCE : RMODE_ASK;
  req->promptMode = v && v->msgMode != 0 ? 1 : 2;
}

int vdcChooseRestartable(rList *list, rListEntry **out, int mode) {
  const int n = list->rlCount(list);
  std::vector<VdcRestartable> shown;
  for (int i = 0; i < n; ++i) {
    const rListEntry *e = list->rlGet(list, i);
    VdcRestartable r;
    r.start = e->startDate;
    r.node = e->node;
    r.owner = e->owner;
    r.preservePath = e->preservePath;
    r.replace = e->replaceOption;
    r.subdir = e->subdir;
    r.source = e->sourceText;
    r.destination = e->destinationText;
    shown.push_back(r);
  }
  vdcShowRestartable(shown);
  for (;;) {
    if (mode == 0) {
      nlPrintf(MSG_11327_ENTER_NUMBER_OF_RESTARTABLE, n);
    } else {
      nlPrintf(MSG_11328_ENTER_NUMBER_OF_RESTARTABLE);
    }
    std::fflush(stdout);
    const int reply = vdcPrompt(mode == 0 ? MSG_11327_ENTER_NUMBER_OF_RESTARTABLE : MSG_11328_ENTER_NUMBER_OF_RESTARTABLE);
    if (reply == 1 || reply == VDC_REPLY_EOF) {
      nlPrintf(MSG_1074_OPERATION_WAS_CANCELLED_BY);
      return RC_ABORT_BY_USER;
    }
    if (reply < 0 && -reply >= 1 && -reply <= n) {
      *out = list->rlGet(list, -reply - 1);
      return *out ? 0 : -1;
    }
    nlPrintf(MSG_1511_THAT_NUMBER_IS_NOT);
  }
}

namespace {

// A run that ended without an error of its own but had objects that did not
// come back is no success: it says so and ends with 4, as a backup with a
// failed object does.
int withFailures(sessObj *s, bool retrieve) {
  // While the restore runs, a break waits for its status callback.
  struct BreakToCallbacks {
    BreakToCallbacks() { vdcSetBreakDeferred(1); }
    ~BreakToCallbacks() { vdcSetBreakDeferred(0); }
  } deferred;
  gRestartedSource.clear();
  int rc = restoreOrRetrieve(s, retrieve);
  // A full disk where nobody could answer ended the run at its first
  // object, which was said and counted failed: the run ends as one with
  // failed objects.
  if (rc == RC_DISK_FULL && vdcStatistics()->objectsFailed > 0) rc = 0;
  if (rc != 0 || vdcStatistics()->objectsFailed == 0) return rc;
  const CmdContext *c = vdcContext();
  nlPrintf(retrieve ? MSG_1812_RETRIEVE_OF_DID_NOT : MSG_1806_RESTORE_OF_DID_NOT, c->operandCount > 0 ? c->operands[0] : gRestartedSource.c_str());
  return 4;
}

} // namespace

int VdcRestore(sessObj *s) { return withFailures(s, false); }

int VdcRetrieve(sessObj *s) { return withFailures(s, true); }

int vdcRestart() {
  CmdContext *c = vdcContext();
  if (c->subcommand != VDC_SUB_RESTORE) return 1;
  c->restartRestore = 1;
  c->command = VDC_RESTORE;
  return VdcRestore(c->session);
}

int vdcRestoreForSysObj(CmdContext *c) { return VdcRestore(c->session); }

// The restore status callback of the console client: one handler per
// message type of the restore engine, under the names the graphical
// client's handlers carry. Counts go into the command's statistics block
// whatever the message mode; the per-object lines, the percentage and the
// Q key exist only in verbose mode, and the percentage only when standard
// output is the console.

#include "vdcrstat.h"

#include "cmdstats.h"
#include "console.h"
#include "corrtabs.h"
#include "cuopt.h"
#include "fileio.h"
#include "fmname.h"
#include "ntfileio.h"
#include "fmtutil.h"
#include "ntutil.h"
#include "procopts.h"
#include "trace.h"
#include "vdcbreak.h"
#include "vdcbstat.h"
#include "vdcctx.h"
#include "vdcmain.h"
#include "vdcutil.h"
#include "vdmsgnum.h"
#include "vdparse.h"
#include "vdrc.h"
#include "veqnls.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr unsigned kTimerSeconds = 3;
constexpr int kIndicatorWidth = 13;  // "<99%> [ - ]" and its margin
constexpr uint32_t kCountStep = 50;
constexpr uint8_t kToServer = 31;
constexpr int32_t kVerbose = 4;

void enter(const char *name) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Entering --> %s\n", name);
}

const char *text(const char *s) { return s ? s : ""; }

// The target's name: its file space as shown, the directory and the name.
std::string target(const RestoreStatus *s) {
  return std::string(fsNameForDisplay(text(s->fs), text(s->destHl))) + text(s->destHl) + text(s->destLl);
}

// The target's name as the user knows it, for a failure: the server keeps
// the case of a deep folder path's first letters only, so the folders of
// the target that are on disk give their own spelling.
std::string targetAsOnDisk(const RestoreStatus *s) {
  const FileSpec *d = s->destination;
  FileSpec *copy = d ? fmNewFileSpec(d->fs, d->hl, d->ll) : nullptr;
  if (!copy) return target(s);
  fmSetFixedDrive(copy, d->fixedDrive);
  static_cast<void>(fioPathCase(copy));
  const std::string name = std::string(fsNameForDisplay(text(copy->fs), text(copy->hl))) + text(copy->hl) +
                           text(s->destLl);
  fmDeleteFileSpec(copy);
  return name;
}
// The source's file space as the server names it (the status record's
// file space is the target's), from the table the front end loaded. The
// table's name is remembered for the objects that follow: a run restores
// object after object of one file space, and the table does not change
// during the run.
const char *sourceFs(RestoreProgress *p, const RestoreStatus *s) {
  if (p->shownFs[0] && p->shownFsId == s->fsID) return p->shownFs;
  p->shownFs[0] = '\0';
  auto *table = static_cast<ctObject *>(vdcContext()->fsTable);
  corrEntry *e = table ? table->ctFind(table, static_cast<int32_t>(s->fsID), nullptr) : nullptr;
  const char *name = e ? table->ctGetDisplayName(table, e) : nullptr;
  if (name && *name && std::strlen(name) < sizeof p->shownFs) {
    std::snprintf(p->shownFs, sizeof p->shownFs, "%s", name);
    p->shownFsId = s->fsID;
    return p->shownFs;
  }
  if (name && *name) return name;
  return fsNameForDisplay(text(s->fs), text(s->hl));
}

void audit(const char *format, const RestoreStatus *s) {
  if (TR_AUDIT) trPrintf(__FILE__, __LINE__, format, fsNameForDisplay(text(s->fs), text(s->destHl)),
                         text(s->destHl), text(s->destLl));
}

bool isDirectory(const RestoreStatus *s) { return s->attrib && fioAttribClass(s->attrib) == FIO_CLASS_DIR; }
bool retrieving() { return vdcContext()->command != VDC_RESTORE; }

const char *grouped(Num64 n, char *buf, size_t size) {
  fmtU64Grouped(n.hi, n.lo, buf, size);
  const char *p = buf;
  while (*p == ' ') ++p;
  return p;
}

// The message for the server's event log, and for the console and the
// error log unless it was shown there already: each is written once.
void event(sessObj *s, int msg, const std::string &name, bool shown = false) {
  const uint8_t serverOnly = NL_EVT_NEWLINE | NL_EVT_ITEMS | NL_EVT_VERBMODE;
  if (s) cuLogEvent(shown ? serverOnly : kToServer, s, msg, name.c_str());
}

// The messages of the object lines, kept for the run: each line is then
// formatted from the kept text (the same bytes as the message call gives).
void keepLines(RestoreProgress *p) {
  p->linesKept = true;
  static_cast<void>(nlKeepMsg(MSG_11171, &p->line));
  static_cast<void>(nlKeepMsg(MSG_11172, &p->lineTo));
  static_cast<void>(nlKeepMsg(MSG_11120_DONE, &p->done));
}

// An object's line into line: from the message kept for the run, or by the
// message call where the message could not be kept. Its length.
size_t objectLine(const NlKeptMsg &kept, int number, const char *const *texts, size_t count, char *line,
                  size_t size) {
  const long len = nlGetKept(kept, texts, count, line, size);
  if (len >= 0) return static_cast<size_t>(len);
  NlArg args[8];
  for (size_t i = 0; i < count && i < 8; ++i) args[i] = nlArg(texts[i]);
  nlGetMsgArgs(number, line, size, args, count < 8 ? count : 8);
  return std::strlen(line);
}

int msgStart(RestoreProgress *p) {
  enter("DcgRestoreStats::cgMsgStart");
  nlGetMsg(retrieving() ? MSG_11140_RETRIEVE : MSG_11139_RESTORE, p->title, sizeof p->title);
  nlGetMsg(retrieving() ? MSG_11142_RETRIEVING : MSG_11141_RESTORING, p->verb, sizeof p->verb);
  p->shownFs[0] = '\0';
  keepLines(p);
  if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "%s processing starting...\n", p->title);
  if (!p->progressTimer) p->progressTimer = vdTimerNew();
  p->spinner = 0;
  return RC_CONTINUE;
}

int msgRestoring(RestoreProgress *p, const RestoreStatus *s) {
  enter("cgMsgRestoring");
  if (p->verbose != kVerbose) return RC_CONTINUE;
  p->objectSize = s->attrib ? s->attrib->size : Make64(0, 0);
  p->objectBytes = Make64(0, 0);
  if (p->progressTimer) vdTimerArm(p->progressTimer, kTimerSeconds);
  char size[40] = "", line[4096];
  if (!p->verb[0]) nlGetMsg(retrieving() ? MSG_11142_RETRIEVING : MSG_11141_RESTORING, p->verb, sizeof p->verb);
  const char *verb = p->verb;
  if (s->attrib && !isDirectory(s)) fmtU64Grouped(s->attrib->size.hi, s->attrib->size.lo, size, sizeof size);
  const char *sz = size + std::strspn(size, " ");
  const char *fs = sourceFs(p, s);
  if (!p->linesKept) keepLines(p);
  size_t length;
  if (s->hasDestination) {
    const char *const texts[] = {verb, sz, fs, text(s->hl), text(s->ll),
                                 fsNameForDisplay(text(s->fs), text(s->destHl)), text(s->destHl), text(s->destLl)};
    length = objectLine(p->lineTo, MSG_11172, texts, 8, line, sizeof line);
  } else {
    const char *const texts[] = {verb, sz, fs, text(s->hl), text(s->ll)};
    length = objectLine(p->line, MSG_11171, texts, 5, line, sizeof line);
  }
  const int cols = vdcContext()->consoleCols;
  if (!p->outputRedirected && cols > 0) {
    // A new line first when the indicator would not fit after the text.
    int rows = 0, c = 0;
    vdcConsoleSize(&rows, &c);
    if (c > 0 && c - kIndicatorWidth < static_cast<int>(length % static_cast<size_t>(c))) std::fputs("\n", stdout);
  }
  std::fputs(line, stdout);
  // The scheduler's log holds the whole object line: the outcome that ends
  // it follows on the same log line.
  if (nlGetGlobal()->schedulerMode == 1) LogSchedMsg(line);
  vdcLineOpened();
  return RC_CONTINUE;
}

int msgRestored(RestoreProgress *p, const RestoreStatus *s) {
  enter("cgMsgRestored");
  audit("Restored ==> %s%s%s\n", s);
  vdcLineEnded();
  if (p->verbose == kVerbose && nlPrintKept(p->done, nullptr, 0) < 0) nlPrintf(MSG_11120_DONE);
  CmdStatistics *st = vdcStatistics();
  if (++st->objectsRestored % kCountStep == 0) {
    char buf[40];
    nlPrintf(retrieving() ? MSG_1897_OBJECTS_RETRIEVED_SO_FAR : MSG_1896_OBJECTS_RESTORED_SO_FAR, grouped(Make64(0, st->objectsRestored), buf, sizeof buf));
  }
  return RC_CONTINUE;
}

int msgFailed(const RestoreStatus *s, int32_t rc) {
  enter("cgMsgFailed");
  audit("Failed ==> %s%s%s\n", s);
  const std::string name = targetAsOnDisk(s);
  if (rc == RC_SKIP_OBJECT) {
    nlPrintf(MSG_11550_OBJECT_WAS_GIVEN_UP, fsNameForDisplay(text(s->fs), text(s->destHl)), text(s->destHl), text(s->destLl));
    vdcLineEnded();
    return RC_CONTINUE;
  }
  vdcStatistics()->objectsFailed++;
  vdcLineEnded();
  nlPrintf(MSG_11122_FAILED);
  std::fflush(stdout);  // the object's line before its error on standard error
  if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "Object %s failed rc=%d\n", name.c_str(), rc);
  ProcessError(rc, s->session, name.c_str(), "", "", nullptr, __FILE__, __LINE__);
  return RC_CONTINUE;
}

int msgFileExists(const RestoreStatus *s) {
  enter("cgMsgFileExists");
  audit("File Exists ==> %s%s%s\n", s);
  const char *fs = fsNameForDisplay(text(s->fs), text(s->destHl));
  if (s->replaceMode != RMODE_REPLACE) {
    nlPrintf(isDirectory(s) ? MSG_11136_DIRECTORY_EXISTS_SKIPPING : MSG_11134_FILE_EXISTS_SKIPPING, fs, text(s->destHl), text(s->destLl));
    vdcLineEnded();
    return RST_SKIP;
  }
  std::printf("\n");
  vdcLineEnded();
  nlPrintf(MSG_11400_USER_ACTION_IS_REQUIRED);
  nlPrintf(isDirectory(s) ? MSG_11503_DIRECTORY_EXISTS : MSG_11502_FILE_EXISTS, fs, text(s->destHl), text(s->destLl));
  nlPrintf(MSG_11401_CHOOSE_ONE_OF);
  for (int m : {11404, 11405, 11406, 11408, 11410}) nlPrintf(m);
  nlPrintf(MSG_11422_ACTION_1_2_3);
  // The replies are 1, 2, 3, 4 and 6 as listed; the fifth of them stops.
  switch (vdcPrompt(MSG_11422_ACTION_1_2_3)) {
  case 1: return RST_REPLACE;
  case 2: return RST_ALL;
  case 3: return RST_SKIP;
  case 4: return RST_SKIP_ALL;
  default: return RC_ABORT_BY_USER;  // 6 (stop) or the input ended
  }
}

// Nobody can answer a question of the run: it runs under the scheduler or
// with -quiet, or its input ended.
bool nobodyToAsk(const RestoreProgress *p) { return vdcContext()->sched || p->verbose != kVerbose; }

// A full disk is asked about once: the answer may skip every later object
// that does not fit (they are then failed, each with its one line). Where
// nobody can answer, the run ends at the first with one line that says so,
// and the restore's status for failed objects.
int msgDiskFull(RestoreProgress *p, const RestoreStatus *s) {
  enter("cgMsgDiskFull");
  audit("Disk Full ==> %s%s%s\n", s);
  vdcStatistics()->objectsFailed++;
  const std::string name = target(s);
  vdcLineEnded();
  if (s->skipAllDiskFull) {
    nlPrintf(MSG_14009_NOT_WRITTEN, name.c_str());
    event(s->session, 14009, name, true);
    return RST_SKIP_OBJECT;
  }
  auto stop = [&] {
    p->diskFullSaid = true;
    nlPrintf(MSG_14040_NOT_WRITTEN, name.c_str());
    event(s->session, 14040, name, true);
    return RC_DISK_FULL;
  };
  if (nobodyToAsk(p)) return stop();
  std::printf("\n");
  nlPrintf(MSG_11400_USER_ACTION_IS_REQUIRED);
  nlPrintf(MSG_14009_NOT_WRITTEN, name.c_str());
  nlPrintf(MSG_11401_CHOOSE_ONE_OF);
  for (int m : {11409, 11406, 11424, 11410}) nlPrintf(m);
  nlPrintf(MSG_11425_ACTION_1_3_4);
  // The replies are 1, 3, 4 and 6 as listed; anything else retries.
  const int reply = vdcPrompt(MSG_11425_ACTION_1_3_4);
  if (reply == VDC_REPLY_EOF) return stop();
  if (reply == 1) return RST_RETRY;
  const int result = reply == 2 ? RST_SKIP_OBJECT : reply == 3 ? RST_SKIP_ALL : reply == 4 ? RC_ABORT_BY_USER : RST_RETRY;
  event(s->session, 14009, name, true);
  return result;
}

int msgAccessDenied(const RestoreStatus *s) {
  enter("cgMsgAccessDenied");
  audit("Access Denied ==> %s%s%s\n", s);
  const std::string name = target(s);
  std::printf("\n");
  vdcLineEnded();
  int reply = RST_SKIP_OBJECT;
  if (!s->skipAllDenied) {
    nlPrintf(MSG_11400_USER_ACTION_IS_REQUIRED);
    nlPrintf(MSG_14007_ACCESS_IS_DENIED, name.c_str());
    nlPrintf(MSG_11401_CHOOSE_ONE_OF);
    for (int m : {11402, 11403, 11406, 11407, 11410}) nlPrintf(m);
    nlPrintf(MSG_11422_ACTION_1_2_3);
    switch (vdcPrompt(MSG_11422_ACTION_1_2_3)) {  // 1, 2, 3, 4 and 6 (stop), as listed
    case 1: return RST_RETRY;
    case 2: return RST_ALL;
    case 3: reply = RST_SKIP_OBJECT; break;
    case 4: reply = RST_SKIP_ALL; break;
    case 5:
    case VDC_REPLY_EOF: reply = RC_ABORT_BY_USER; break;
    default: reply = RST_RETRY; break;
    }
  }
  event(s->session, 14007, name, !s->skipAllDenied);
  vdcStatistics()->objectsFailed++;
  return reply;
}

int msgWait(const RestoreStatus *s) {
  enter("DcgRestoreStats::cgMsgWait");
  audit("Wait for Tape ==> %s%s%s\n", s);
  return vdcMediaWaitPrompt(target(s).c_str(), text(s->volume), text(s->volumeLocation), 1,
                            s->volumeSkipAllowed == 1);
}

int msgFinished(RestoreProgress *p, int32_t rc) {
  enter("cgMsgFinished");
  if (p->verbose == kVerbose) nlPrintf(rc == 0 ? MSG_11160_PROCESSING_FINISHED : MSG_11161_PROCESSING_STOPPED, p->title);
  cgFreeRestoreStatus(p);
  return RC_CONTINUE;
}

int msgWakeup(RestoreProgress *p, Num64 value, double seconds, int32_t mode) {
  enter("cgMsgWakeup");
  CmdStatistics *st = vdcStatistics();
  if (mode != 2) {
    st->transferMicros += seconds;
    st->bytesTransferred = Add64(st->bytesTransferred, value);
  }
  if (p->verbose != kVerbose || mode == 3 || p->outputRedirected) return RC_CONTINUE;
  if (Num64ToU64(p->objectSize) == 0) return RC_CONTINUE;
  p->objectBytes = Add64(p->objectBytes, value);
  if (!p->progressTimer || !vdTimerExpired(p->progressTimer)) return RC_CONTINUE;
  char indicator[32];
  cgProgressText(Percent64(p->objectBytes, p->objectSize), p->spinner, indicator, sizeof indicator);
  std::fputs(indicator, stdout);
  vdcBackspace(static_cast<int>(std::strlen(indicator)), 0);
  p->spinner = static_cast<uint16_t>((p->spinner + 1) % 4);
  vdTimerArm(p->progressTimer, kTimerSeconds);
  std::fflush(stdout);
  return RC_CONTINUE;
}

int counted(const RestoreStatus *s, const char *format, int eventMsg, int reply) {
  audit(format, s);
  vdcStatistics()->objectsFailed++;
  if (eventMsg) event(s->session, eventMsg, target(s));
  return reply;
}

int msgReconnect(RestoreProgress *p, int type, const RestoreStatus *s) {
  enter("vdcMsgReconnect");
  switch (type - cgMsgReconnect1) {
  case 0: std::printf("\n"); nlPrintf(MSG_1809_CONNECTION_TO_SERVER_WAS); break;
  case 1:
    // The countdown to the next attempt, each second: a quiet run leaves it out.
    if (p->verbose == kVerbose) nlPrintf(MSG_11025_RECONNECTING_TO_SERVER, s->reconnectText);
    break;
  case 2: std::printf("\n"); break;
  case 3: nlPrintf(MSG_11551_CONNECTION_TO_SERVER_WAS); break;
  default: nlPrintf(MSG_11552_CONNECTION_TO_SERVER_COULD); break;
  }
  std::fflush(stdout);
  return RC_CONTINUE;
}

// Q pressed twice stops the run (verbose runs only); looked at on every
// message of the engine.
bool quitAsked(RestoreProgress *p) {
  if (p->verbose != kVerbose || p->inputRedirected) return false;
  return vdcQuitAsked(&p->quitLook, false);
}

} // namespace

void cgInitRestoreStatus(RestoreProgress *p) {
  enter("cgInitRestoreStatus");
  const CmdContext *c = vdcContext();
  p->verbose = c->options && c->options->values ? c->options->values->msgMode & 0xFF : kVerbose;
  p->outputRedirected = ntStdoutRedirected() != 0;
  p->inputRedirected = ntStdinRedirected() != 0;
}

void cgFreeRestoreStatus(RestoreProgress *p) {
  if (p->progressTimer) vdTimerFree(p->progressTimer);
  p->progressTimer = nullptr;
}

namespace {

int dispatch(int type, RestoreStatus *s, RestoreProgress *p, int32_t rc, Num64 value, double seconds, int32_t mode) {
  switch (type) {
  case cgMsgRestStart: return msgStart(p);
  case cgMsgRestoring: return msgRestoring(p, s);
  case cgMsgRestored: return msgRestored(p, s);
  case cgMsgRestFailed: return msgFailed(s, rc);
  case cgMsgFileExists: return msgFileExists(s);
  case cgMsgDiskFull: return msgDiskFull(p, s);
  case cgMsgAccessDenied: return msgAccessDenied(s);
  case cgMsgRestWait: return msgWait(s);
  case cgMsgFinished: return msgFinished(p, rc);
  case cgMsgWakeup: return msgWakeup(p, value, seconds, mode);
  case cgMsgDataUnavailable: enter("cgMsgDataUnavailable"); return counted(s, "Data Unavailable ==> %s%s%s\n", 14035, RC_CONTINUE);
  case cgMsgFileReadonly: {
    enter("cgMsgFileReadonly");
    counted(s, "File Read Only ==> %s%s%s\n", 0, RST_SKIP);
    nlPrintf(isDirectory(s) ? MSG_11136_DIRECTORY_EXISTS_SKIPPING : MSG_11134_FILE_EXISTS_SKIPPING, fsNameForDisplay(text(s->fs), text(s->destHl)), text(s->destHl),
             text(s->destLl));
    vdcLineEnded();
    return RST_SKIP;
  }
  case cgMsgDirRest:
    enter("cgMsgDirRest");
    audit("Directory Restored (?] ==> %s%s%s\n", s);
    if (p->verbose == kVerbose) {
      p->objectBytes = p->objectSize = Make64(0, 0);
      nlPrintf(MSG_11146_RESTORING_DIRECTORY_DONE, fsNameForDisplay(text(s->fs), text(s->destHl)), text(s->destHl), text(s->destLl), "\\");
      vdcLineEnded();
    }
    return RC_CONTINUE;
  case cgMsgSizeExceeded: enter("cgMsgSizeExceeded"); return counted(s, "Size Exceeded ==> %s%s%s\n", 14026, RC_CONTINUE);
  case cgMsgWaitMsg:
    enter("DcgRestoreStats::cgMsgWaitMsg");
    nlPrintf(MSG_11121);
    nlPrintf(MSG_1114_WAITING_FOR_SERVER_TO);
    return RC_CONTINUE;
  case cgMsgWaitForFiles:
    enter("cgMsgWaitForFiles");
    nlPrintf(MSG_1247_WAITING_FOR_FILES_FROM);
    std::printf("\n");
    if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "Waiting for restore files from the server...\n");
    return RC_CONTINUE;
  case cgMsgRestartNotPossible:
    enter("cgMsgRestartNotPossible");
    nlPrintf(MSG_1249_RESTORE_CANNOT_GO_ON);
    nlPrintf(MSG_1250_ENTER_Y_TO_TRY);
    return vdcPrompt(MSG_1249_RESTORE_CANNOT_GO_ON) == 1 ? RST_RETRY : RC_ABORT_BY_USER;
  case cgMsgFilesProcessed: {
    enter("cgMsgFilesProcessed");
    char buf[40];
    nlPrintf(MSG_1899_OBJECTS_PROCESSED, grouped(s->count, buf, sizeof buf));
    return RC_CONTINUE;
  }
  case cgMsgNullSymlink:
    enter("cgMsgNullSymlink");
    nlPrintf(MSG_1805_IS_SYMBOLIC_LINK_WITHOUT, target(s).c_str());
    return RC_CONTINUE;
  default:
    if (type >= cgMsgReconnect1 && type <= cgMsgReconnect1 + 4) return msgReconnect(p, type, s);
    if (s) {
      char number[16];
      std::snprintf(number, sizeof number, "%d", type);
      cuLogEvent(kToServer, s->session, 14027, target(s).c_str(), number);
    }
    vdcTerm(vdcContext());
    std::exit(4);
  }
}

// The messages of every object: their lines go out in groups
// (vdcFlushSoon). Any other message may ask, report an error on standard
// error or end the run: what was written before it is shown first, and
// what it wrote is shown at once.
bool perObject(int type) {
  return type == cgMsgRestoring || type == cgMsgRestored || type == cgMsgDirRest || type == cgMsgWakeup;
}

} // namespace

int vdcRestoreStatusCallback(int type, RestoreStatus *s, void *data, int32_t rc, Num64 value, double seconds,
                             int32_t mode) {
  auto *p = static_cast<RestoreProgress *>(data);
  const bool batched = perObject(type);
  if (!batched) std::fflush(stdout);
  // A break is handled here, between two steps of the engine (see the
  // backup callback).
  if (vdcBreakPending() >= 0) {
    if (p->verbose == kVerbose) std::printf("\n");
    vdcLineEnded();
    std::fflush(stdout);
    vdcCheckBreak();
  }
  if (quitAsked(p)) return RC_ABORT_BY_USER;
  const int reply = dispatch(type, s, p, rc, value, seconds, mode);
  if (batched) vdcFlushSoon();
  else std::fflush(stdout);
  return reply;
}

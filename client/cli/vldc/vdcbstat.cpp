// The backup status callback of the console client: one handler per
// message type of the backup engine. Counts go into the command's
// statistics block whatever the message mode; the per-object lines, the
// progress indicator and the Q key exist only in verbose mode with the
// keyboard as standard input.

#include "vdcbstat.h"

#include "console.h"
#include "fmtutil.h"
#include "incr.h"
#include "ntutil.h"
#include "sesscntl.h"
#include "procopts.h"
#include "trace.h"
#include "vdcbreak.h"
#include "vdcctx.h"
#include "vdcutil.h"
#include "vdmsgnum.h"
#include "vdrc.h"
#include "veqnls.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr unsigned kTimerSeconds = 3;
constexpr int kIndicatorWidth = 14;  // "<99%> [-  ]" and its margin
constexpr uint32_t kInspectedStep = 500;
constexpr uint8_t kVerbose = 4;

const char *const kSpinner[] = {"[-  ]", "[ - ]", "[  -]", "[ - ]"};

std::string names(const TxnEntry *e) {
  const FileSpec *s = e->spec;
  if (!s) return "";
  return std::string(s->fs ? s->fs : "") + (s->hl ? s->hl : "") + (s->ll ? s->ll : "");
}

void enter(const char *name) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Entering --> %s\n", name);
}

const char *grouped(Num64 n, char *buf, size_t size) {
  fmtU64Grouped(n.hi, n.lo, buf, size);
  const char *p = buf;
  while (*p == ' ') ++p;
  return p;
}

bool verbose(const BackupStatsRecord *r) { return r->verbose == kVerbose; }
bool interactive(const BackupStatsRecord *r) { return verbose(r) && !r->inputRedirected; }

int labelOf(const TxnEntry *e) {
  switch (e->kind) {
  case TXK_BACKUP_FILE:
  case TXK_ARCHIVE_FILE:
  case TXK_ARCHIVE_DELFILE:
    return fioAttribClass(&e->attrib) == 4 ? 11138 : 11124;
  case TXK_BACKUP_DIR:
  case TXK_ARCHIVE_DIR: return 11127;
  case TXK_BACKUP_C10: return 11126;
  case TXK_EXPIRE: return 11128;
  case TXK_ARCH_DELETE: return 11129;
  case TXK_REBIND: return 11130;
  case TXK_UPDATE: return 11131;
  case TXK_BACKUP_C28: return 11132;
  default: return 0;
  }
}

int msgStart(BackupStatsRecord *r, const TxnEntry *e) {
  enter("cgMsgStart");
  if (!verbose(r)) return RC_CONTINUE;
  if (!r->inputRedirected) {
    r->objectSize = e->attrib.size;
    r->bytesSoFar = Make64(0, 0);
    r->spinPos = 0;
    vdTimerArm(r->spinTimer, kTimerSeconds);
  }
  const int resends = e->retries + e->changeResends;
  if (resends > 0) nlPrintf(MSG_11123_RETRY, resends);
  std::string text;
  if (const int label = labelOf(e)) {
    char buf[256];
    nlGetMsg(label, buf, sizeof buf);
    text = buf;
  }
  char size[64], line[2048];
  nlGetMsg(MSG_11167, line, sizeof line, grouped(e->attrib.size, size, sizeof size), e->spec ? e->spec->fs : "",
           e->spec && e->spec->hl ? e->spec->hl : "", e->spec && e->spec->ll ? e->spec->ll : "");
  text += line;
  std::fputs(text.c_str(), stdout);
  // The scheduler's log holds the whole object line: the outcome that ends
  // it ("[Sent]", a failure) follows on the same log line.
  if (nlGetGlobal()->schedulerMode == 1) LogSchedMsg(text.c_str());
  if (!r->inputRedirected && r->cols > 0) {
    const int used = static_cast<int>(text.size() % static_cast<size_t>(r->cols));
    if (r->cols - used < kIndicatorWidth) std::fputs("\n", stdout);
  }
  vdcLineOpened();
  return RC_CONTINUE;
}

int msgTimer(BackupStatsRecord *r, const ProgressRecord *p) {
  enter("cgMsgTimer");
  if (p->subKind == PROG_VERB_SENT) {
    r->stats->transferMicros += p->micros;
    r->stats->bytesTransferred = Add64(r->stats->bytesTransferred, p->bytes);
  }
  // The lines of a transaction's objects are shown when it ends at the latest.
  if (p->subKind == PROG_TXN_END) std::fflush(stdout);
  if (!interactive(r)) return RC_CONTINUE;
  const bool counts = (p->subKind == PROG_VERB_SENT && p->phase == PHASE_PLAIN) || p->subKind == PROG_TICK;
  if (!counts) return RC_CONTINUE;
  if (Num64ToU64(r->objectSize) > 0) r->bytesSoFar = Add64(r->bytesSoFar, p->bytes);
  if (vdTimerExpired(r->spinTimer)) {
    const uint32_t pct = Num64ToU64(r->objectSize) ? Percent64(r->bytesSoFar, r->objectSize) : 0;
    char text[32];
    cgProgressText(pct, r->spinPos, text, sizeof text);
    std::fputs(text, stdout);
    vdcBackspace(static_cast<int>(std::strlen(text)), 0);
    std::fflush(stdout);
    r->spinPos = (r->spinPos + 1) % 4;
    vdTimerArm(r->spinTimer, kTimerSeconds);
  }
  return RC_CONTINUE;
}

int msgSent(BackupStatsRecord *r, const TxnEntry *e) {
  enter("cgMsgSent");
  // The object the user stopped the command in is not backed up, and no
  // failure message follows for it: it counts as failed here (unless the
  // stop counted it with the others not done).
  if (e->rc == RC_ABORT_BY_USER && !r->unfinishedCounted) ++r->stats->objectsFailed;
  if (!verbose(r)) return RC_CONTINUE;
  r->bytesSoFar = Make64(0, 0);
  r->objectSize = Make64(0, 0);
  // The outcomes with a prefix of their own end the object line first.
  switch (e->rc) {
  case 0: vdcLineEnded(); nlPrintf(MSG_11119_SENT); break;
  case RC_OBJ_VANISHED: nlPrintf(MSG_11116_DEVICE_COULD_NOT_BE); break;
  case RC_OBJ_CHANGED: nlPrintf(MSG_11117_OBJECT_CHANGED_WHILE_IT); break;
  case RC_COMPRESS_GREW: nlPrintf(MSG_11118_OPERATION_FAILED_WITH_CLIENT); break;
  default:
    if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "cgMsgSent: send ended with rc %d\n", e->rc);
    vdcLineEnded();
    nlPrintf(MSG_11122_FAILED);
    break;
  }
  vdcLineEnded();
  return RC_CONTINUE;
}

void countSent(BackupStatsRecord *r, const TxnEntry *e) {
  r->stats->bytesBeforeCompression = Add64(r->stats->bytesBeforeCompression, e->bytesBefore);
  r->stats->bytesAfterCompression = Add64(r->stats->bytesAfterCompression, e->bytesSent);
  ++r->stats->objectsBackedUp;
}

int msgCommitted(BackupStatsRecord *r, const TxnEntry *e) {
  enter("cgMsgCommitted");
  if (TR_AUDIT) trPrintf(__FILE__, __LINE__, "Committed %s\n", names(e).c_str());
  switch (e->kind) {
  case TXK_EXPIRE:
  case TXK_ARCH_DELETE: ++r->stats->objectsDeleted; break;
  case TXK_REBIND: ++r->stats->objectsRebound; break;
  case TXK_UPDATE: ++r->stats->objectsUpdated; break;
  case TXK_ARCHIVE_DELFILE: {
    // The file goes only when what was archived is what is on disk.
    const int rc = incrDeleteArchivedFile(e);
    nlPrintf(MSG_11137_DELETION_OF_ARCHIVED_FILE, rc == 0 ? "Successful" : "Unsuccessful", names(e).c_str());
    countSent(r, e);
    break;
  }
  case TXK_BACKUP_FILE:
  case TXK_BACKUP_DIR:
  case TXK_BACKUP_C10:
  case TXK_ARCHIVE_FILE:
  case TXK_ARCHIVE_DIR:
  case TXK_BACKUP_C28: countSent(r, e); break;
  default: break;
  }
  return RC_CONTINUE;
}

int msgFailed(BackupStatsRecord *r, const TxnEntry *e) {
  enter("cgMsgFailed");
  if (TR_AUDIT) trPrintf(__FILE__, __LINE__, "Failed %s\n", names(e).c_str());
  const std::string name = names(e);
  if (e->rc == RC_EXCLUDED) {
    if (verbose(r)) nlPrintf(MSG_1115_OPERATION_FAILED_WITH_CLIENT);
    return RC_CONTINUE;
  }
  ++r->stats->objectsFailed;
  ++r->operandFailures;
  if (r->allSucceeded) *r->allSucceeded = 0;
  // Said with its reason when its folder was listed (VEQ1479E): one
  // message for the object.
  if (e->state & TXS_SAID) return RC_CONTINUE;
  nlPrintf(MSG_1228_OBJECT_WAS_NOT_BACKED, e->rc == RC_PATH_TOO_LONG ? vdcShortName(name).c_str() : name.c_str());
  if (e->rc == RC_NOT_CARRIED_OUT) nlFprintf(stderr, MSG_1312_SERVER_COULD_NOT_CARRY);
  else if (e->rc == RC_OBJ_CHANGED) nlFprintf(stderr, MSG_14037_OBJECT_CHANGED_WHILE_IT, name.c_str());
  else ProcessError(e->rc, r->session, name.c_str(), "", "", nullptr, __FILE__, __LINE__);
  return RC_CONTINUE;
}

int msgProcessed(BackupStatsRecord *r, const TxnEntry *e) {
  enter("cgMsgProcessed");
  if (TR_AUDIT) trPrintf(__FILE__, __LINE__, "Processed %s\n", names(e).c_str());
  ++r->stats->objectsInspected;
  if (verbose(r) && r->stats->objectsInspected % kInspectedStep == 0) {
    char buf[64];
    nlPrintf(MSG_1898_OBJECTS_INSPECTED_SO_FAR, grouped(Make64(0, r->stats->objectsInspected), buf, sizeof buf));
    std::fflush(stdout);
  }
  return RC_CONTINUE;
}

int msgWait(BackupStatsRecord *r, const TxnEntry *e) {
  enter("cgMsgWait");
  const std::string name = names(e);
  if (TR_AUDIT) trPrintf(__FILE__, __LINE__, "Wait for Tape ==> %s\n", name.c_str());
  if (e->rc == 1) {
    nlPrintf(MSG_1114_WAITING_FOR_SERVER_TO);
    return RC_CONTINUE;
  }
  r->volumeReply = vdcMediaWaitPrompt(name.c_str(), "N/A", "N/A", 0, 0);
  const int rc = checkSession(r->session, 0);
  return rc != 0 ? rc : r->volumeReply;
}

int msgReopen(int type, const ReconnectRecord *rec, bool quiet) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Entering --> cgMsgReopen, msgType = %d\n", type);
  switch (type) {
  case cgMsgReopen:
    std::fputs("\n", stdout);
    nlPrintf(MSG_1809_CONNECTION_TO_SERVER_WAS);
    break;
  case cgMsgReopenTick:
    // The countdown to the next attempt, each second: a quiet run leaves it out.
    if (quiet) return RC_CONTINUE;
    nlPrintf(MSG_11025_RECONNECTING_TO_SERVER, rec && rec->text ? rec->text : "");
    break;
  case cgMsgReopenSignOn: std::fputs("\n", stdout); break;
  case cgMsgReopenDone: nlPrintf(MSG_11551_CONNECTION_TO_SERVER_WAS); break;
  case cgMsgReopenFailed: nlPrintf(MSG_11552_CONNECTION_TO_SERVER_COULD); break;
  default: break;
  }
  std::fflush(stdout);
  return RC_CONTINUE;
}

int msgStatus(BackupStatsRecord *r, const SystemDriveStatus *s) {
  enter("cgMsgStatus");
  char buf[64];
  if (s->status == 4 || s->status == 5)
    nlPrintf(s->status == 4 ? MSG_1445_PREPARING_SYSTEM_DRIVE_OBJECTS : MSG_1446_SYSTEM_DRIVE_IS_PREPARED, grouped(Make64(0, r->stats->objectsInspected), buf, sizeof buf));
  return RC_CONTINUE;
}

// From the server's answer to a transaction's end until its objects are
// counted: a stop waits for the next message, so that every object the
// server committed is counted as backed up.
bool settling(int type, const void *record) {
  return type == cgMsgCommitted || type == cgMsgSent ||
         (type == cgMsgTimer && static_cast<const ProgressRecord *>(record)->subKind == PROG_TXN_END);
}

// A stop: the objects queued and not committed are not backed up.
void countUnfinished(BackupStatsRecord *r) {
  if (r->unfinishedCounted) return;
  // None known (a message not sent through the list): the stopped object
  // is counted when its send ends.
  const uint32_t n = tlUnfinishedEntries();
  if (n == 0) return;
  r->unfinishedCounted = true;
  r->stats->objectsFailed += n;
}

// Q pressed twice stops the command. The keyboard is looked at after every
// message of the engine, and always at the end of a transaction: a key typed
// while the client waited for the server is seen before the next one.
int checkQuit(BackupStatsRecord *r, int type, const void *record, int reply) {
  if (!interactive(r) || settling(type, record)) return reply;
  if (!vdcQuitAsked(&r->quitLook, type == cgMsgTimer)) return reply;
  countUnfinished(r);
  return RC_ABORT_BY_USER;
}

} // namespace

void cgProgressText(uint32_t percent, int position, char *out, size_t size) {
  if (percent > 99) percent = 99;
  std::snprintf(out, size, "<%02u%%> %s", percent, kSpinner[(position % 4 + 4) % 4]);
}

bool cgInitBackupStatus(BackupStatsRecord *r, sessObj *session, int32_t *allSucceeded, int32_t *commandFlag) {
  enter("cgInitBackupStatus");
  std::memset(r, 0, sizeof *r);
  r->stats = vdcStatistics();
  const CmdContext *c = vdcContext();
  r->verbose = static_cast<uint8_t>(c->options && c->options->values ? c->options->values->msgMode & 0xFF : kVerbose);
  r->inputRedirected = ntStdinRedirected();
  r->volumeReply = RC_CONTINUE;
  vdcConsoleSize(&r->rows, &r->cols);
  r->spinTimer = vdTimerNew();
  r->allSucceeded = allSucceeded;
  r->commandFlag = commandFlag;
  r->session = session;
  return r->spinTimer != nullptr;
}

void cgFreeBackupStatus(BackupStatsRecord *r) {
  if (r->spinTimer) vdTimerFree(r->spinTimer);
  r->spinTimer = nullptr;
}

int VdcBackupCallback(int type, void *record, void *userData) {
  auto *r = static_cast<BackupStatsRecord *>(userData);
  // A break is handled here, between two steps of the engine, where the
  // message layer and the session are not in the middle of a call: the
  // object line is ended, and the break path says so and shows the counts.
  if (vdcBreakPending() >= 0 && !settling(type, record)) {
    if (verbose(r)) std::printf("\n");
    vdcLineEnded();
    std::fflush(stdout);
    countUnfinished(r);
    vdcCheckBreak();
  }
  const auto *e = static_cast<const TxnEntry *>(record);
  int reply = RC_CONTINUE;
  switch (type) {
  case cgMsgStart: reply = msgStart(r, e); break;
  case cgMsgCommitted: reply = msgCommitted(r, e); break;
  case cgMsgFailed: reply = msgFailed(r, e); break;
  case cgMsgTimer: reply = msgTimer(r, static_cast<const ProgressRecord *>(record)); break;
  case cgMsgProcessed: reply = msgProcessed(r, e); break;
  case cgMsgSent: reply = msgSent(r, e); break;
  case cgMsgWait: reply = msgWait(r, e); break;
  case cgMsgTxnFailed:
    std::fflush(stdout);
    reply = RC_CONTINUE;
    break;
  case cgMsgReopen:
  case cgMsgReopenTick:
  case cgMsgReopenSignOn:
  case cgMsgReopenDone:
  case cgMsgReopenFailed: reply = msgReopen(type, static_cast<const ReconnectRecord *>(record), !verbose(r)); break;
  case cgMsgStatus: reply = msgStatus(r, static_cast<const SystemDriveStatus *>(record)); break;
  default:
    if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "VdcBackupCallback: unknown message type %d\n", type);
    reply = RC_SYSTEM_ERROR;
    break;
  }
  vdcFlushSoon();
  return checkQuit(r, type, record, reply);
}

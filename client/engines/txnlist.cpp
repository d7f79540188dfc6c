// The transaction list: queueing, committing with retries and the server's
// abort reasons, reconnection, and the parent directories sent ahead of
// their objects.

#include "txnlist.h"

#include "cuarch.h"
#include "cubackup.h"
#include "cutxn.h"
#include "highlev.h"
#include "mempool.h"
#include "numutils.h"
#include "pshooks.h"
#include "psstr.h"
#include "sesscntl.h"
#include "trace.h"
#include "vdassert.h"
#include "vdmsgnum.h"
#include "vdrc.h"
#include "veqpsqry.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

namespace {

// Further send results the outcome table lists beside the named codes.
constexpr int kSendFatal115 = 115;
constexpr int kSendFail192 = 192, kSendFail800 = 800, kSendFail802 = 802, kSendFail803 = 803;
// The space-shortage rule's limits.
constexpr int kSpaceRetryLimit = 3;
constexpr uint32_t kAverageAfterObjects = 2;   // committed objects before their average size counts
constexpr uint64_t kSmallObjectBytes = 307200; // before that, an object this small makes the shortage fatal
// Retries: from this many on an entry starts a new transaction; from the
// second number on it fails.
constexpr int32_t kRetriesNewTxn = 3;
constexpr int32_t kRetriesFail = 5;
// The server's compression setting (session attribute sessCompression) and
// the compression an entry is sent with; objects up to kCompressFrom bytes go
// uncompressed.
constexpr uint8_t kServerCompressYes = 1;
constexpr uint8_t kServerCompressClientDecides = 3;
constexpr uint8_t kCompressLzw = 2;
constexpr uint64_t kCompressFrom = 1024;

const OptionValues *optionsOf(const TxnList *l) { return l->session->sessGetOptions(l->session); }

const CopyGroup *backupCg(const FioAttrib *a) { return a->mgmtClass ? a->mgmtClass->backupCG : nullptr; }
const CopyGroup *archiveCg(const FioAttrib *a) { return a->mgmtClass ? a->mgmtClass->archiveCG : nullptr; }

bool isArchiveKind(uint32_t k) { return k == TXK_ARCHIVE_FILE || k == TXK_ARCHIVE_DELFILE || k == TXK_ARCHIVE_DIR; }

void resetStats(TxnList *l) {
  l->largest = num64Zero;
  l->smallest = Make64Lo(2147483647);
  l->spaceRetries = 0;
  l->totalSent = num64Zero;
  l->committedObjects = 0;
  l->totalBefore = num64Zero;
}

// The list gave up: abandon what is queued and say so.
int giveUp(TxnList *l, int rc) {
  if (rc != RC_ABORT_BY_USER) tlFailUnsent(l, rc);
  tlAbort(l);
  l->failNotice = TxnFailNotice{0, 0, static_cast<uint32_t>(rc)};
  // A report of the failure; the list has given up either way.
  static_cast<void>(tlCallback(l, cgMsgTxnFailed, &l->failNotice));
  return rc;

}

// Writes the entry at index count without counting it. 0 or 102.
int insertEntry(TxnList *l, uint32_t kind, const FileSpec *spec, const FioAttrib *attrib, Num64 estimate,
                const char *description) {
  if (l->entryPool < 0 || !l->entries) return RC_NO_MEMORY;
  // The list is flushed before it is full: the entry at count is in the array.
  VD_ASSERT(l->count < l->maxObjects);
  TxnEntry &e = l->entries[l->count];
  e = TxnEntry{};
  e.kind = kind;
  e.spec = fmCopyFileSpecToPool(l->entryPool, spec);
  if (!e.spec) return RC_NO_MEMORY;
  e.attrib = *attrib;
  if (description) {
    e.description = mempoolStrdup(l->entryPool, description);
    if (!e.description) return RC_NO_MEMORY;
  }
  e.compression = (Num64ToU64(estimate) > kCompressFrom && kind != TXK_ARCH_DELETE && kind != TXK_REBIND) ? l->compression : 0;
  e.waitFlag = l->msgMode ? TXN_MOUNT_NO_WAIT : TXN_MOUNT_WAIT;
  const CopyGroup *cg = nullptr;
  if (kind == TXK_BACKUP_FILE || kind == TXK_BACKUP_DIR || kind == TXK_BACKUP_C10) cg = backupCg(attrib);
  if (isArchiveKind(kind)) cg = archiveCg(attrib);
  e.serialization = cg ? cg->serialization : 0;
  if (kind == TXK_BACKUP_DIR && e.serialization == CG_SERIAL_SHARED_STATIC) e.serialization = CG_SERIAL_SHARED_DYNAMIC;
  return 0;
}

// Refused while queueing: message 66 with the entry written at index count.
int refuse(TxnList *l, int rc) {
  TxnEntry &e = l->entries[l->count];
  e.rc = rc;
  const int reply = tlCallback(l, cgMsgFailed, &e);
  if (reply == RC_CONTINUE) return 0;
  giveUp(l, reply);
  return reply;
}

bool needsFlush(const TxnList *l, Num64 estimate, const CopyGroup *cg) {
  if (Num64ToU64(l->txnBytes) + Num64ToU64(estimate) > l->byteLimit) return l->count > 0;
  if (l->count >= l->maxObjects) return true;
  return Num64ToU64(estimate) != 0 && l->destination && cg && cg->destination &&
         std::strcmp(cg->destination, l->destination) != 0 && l->count > 0;
}

void takeDestination(TxnList *l, Num64 estimate, const CopyGroup *cg) {
  if (Num64ToU64(estimate) != 0 && !l->destination && cg && cg->destination)
    l->destination = mempoolStrdup(l->entryPool, cg->destination);
}

DirTree *parentTree(TxnList *l, int32_t fsID) {
  for (auto &p : *l->parentTrees)
    if (p.fsID == fsID) return p.tree;
  DirTree *tree = dtCreate(fsID, "parents");
  if (!tree) return nullptr;
  try {
    l->parentTrees->push_back(ParentTree{fsID, tree});
  } catch (...) {
    dtDestroy(tree);
    return nullptr;
  }
  return tree;
}

// A directory queued for itself needs no second entry as a parent.
void rememberDir(TxnList *l, const FileSpec *spec, const FioAttrib *attrib) {
  if (!l->sendParents) return;
  DirTree *tree = parentTree(l, spec->fsID);
  const std::string path = std::string(spec->hl ? spec->hl : "") + (spec->ll ? spec->ll : "");
  // The tree only saves sending a directory again as a parent: a directory
  // it could not take is sent again.
  if (tree && !path.empty() && path.size() <= DT_PATH_MAX) static_cast<void>(dtAddDir(tree, path.c_str(), attrib, nullptr));
}

int flushForAdd(TxnList *l) {
  const int rc = tlCommit(l);
  if (rc != 0) return rc;  // tlCommit has given up already
  return l->entryPool < 0 ? tlReset(l) : 0;
}

// ---- Committing ----

enum class Outcome { Fatal, Fail, Retry, RetryPlain, Confirm };


Outcome sendOutcome(int rc) {
  if (rc < 0) return Outcome::Fatal;
  switch (rc) {
  case RC_ABORT_BY_USER: case RC_NO_MEMORY: case RC_STRING_TOO_LONG: case RC_BAD_STATE: case kSendFatal115:
  case RC_SYSTEM_ERROR: case RC_PROTOCOL_VIOLATION: case RC_NO_COMPRESSOR: case RC_COMM_NOT_AVAILABLE:
  case RC_NO_RECONNECT:
    return Outcome::Fatal;
  case RC_NOT_FOUND: case RC_ACCESS_DENIED: case RC_CLASS_NOT_SENT: case RC_SKIP_OBJECT: case kSendFail192:
  case kSendFail800: case kSendFail802: case kSendFail803:
    return Outcome::Fail;
  case RC_COMPRESS_GREW:
    return Outcome::RetryPlain;
  case RC_CONFIRM_REFUSED:
    return Outcome::Confirm;
  default:
    return Outcome::Retry;
  }
}

void failEntry(TxnEntry &e, int rc) {
  e.rc = rc;
  e.state = (e.state & ~TXS_PENDING) | TXS_FAILED;
}

uint8_t delObjType(const FioAttrib *a) {
  return (fioObjClass(a->objType) == FIO_CLASS_DIR && fioObjSubclass(a->objType) != FIO_SUBCLASS_ALONE) ? CU_OBJ_DIR : CU_OBJ_FILE;
}

// An object's progress reaches the front end through the list, as the
// list's other messages do: a front end stopped there asks the list which
// of its entries are not done (tlUnfinishedEntries).
int sendProgress(int type, void *record, void *user) { return tlCallback(static_cast<TxnList *>(user), type, record); }

int PrivFlush(TxnList *l, TxnEntry &e) {
  e.bytesSent = num64Zero;
  sessObj *s = l->session;
  switch (e.kind) {
  case TXK_EXPIRE:
    return cuBackDel(s, e.spec, delObjType(&e.attrib), e.attrib.cgId);
  case TXK_ARCH_DELETE:
    return cuArchDel(s, e.objIdHi, e.objIdLo);
  case TXK_REBIND:
    return cuBackRebind(s, e.spec, delObjType(&e.attrib), e.attrib.cgId, e.newClass);
  case TXK_BACKUP_FILE: case TXK_BACKUP_DIR: case TXK_BACKUP_C10: case TXK_ARCHIVE_FILE:
  case TXK_ARCHIVE_DELFILE: case TXK_ARCHIVE_DIR: case TXK_BACKUP_C28: case TXK_UPDATE:
    return tlSendObject(s, &e, l->callback ? sendProgress : nullptr, l, l->confirm, l->compressAlways);
  default:
    trPrintf(__FILE__, __LINE__, "PrivFlush - Invalid kind %d\n", static_cast<int>(e.kind));
    return RC_SYSTEM_ERROR;
  }
}

// The media-wait step for one entry: true to wait (retry), false when the
// entry is skipped; *fatal set when the list is to abort.
bool mediaWait(TxnList *l, TxnEntry &e, bool *fatal) {
  *fatal = false;
  int work;
  if (l->mediaWaitAsked) {
    work = l->mediaWaitMode;
  } else {
    l->mediaWaitAsked = 1;
    if (l->mediaWaitMode == RC_WAIT_ASK) {
      e.rc = 0;
      work = tlCallback(l, cgMsgWait, &e);
    } else {
      work = l->mediaWaitMode;
    }
    if (work == RC_WAIT_ASK || work == RC_WAIT_NOASK) {
      e.rc = 1;
      const int reply = tlCallback(l, cgMsgWait, &e);
      if (reply == RC_CONTINUE) l->mediaWaitMode = work;
      else work = reply;
    }
  }
  if (work == RC_SKIP_WAITING) {
    l->mediaWaitMode = work;
    return false;
  }
  if (work == RC_ABORT_BY_USER) {
    l->mediaWaitMode = work;
    *fatal = true;
    return false;
  }
  if (work != RC_WAIT_ASK && work != RC_WAIT_NOASK) l->mediaWaitMode = RC_WAIT_ASK;
  return true;
}

// The space-shortage rule: 0 the object fails, else the fatal code.
int spaceShortage(TxnList *l, TxnEntry &e, int reason) {
  if (l->msgMode == 0) return 0;
  if (l->spaceRetries >= kSpaceRetryLimit) return reason;
  l->spaceRetries++;
  if (reason == TXN_REASON_NO_SPACE_FAIL) return 0;
  const uint64_t size = Num64ToU64(fioGetDataSize(&e.attrib));
  if (l->committedObjects > kAverageAfterObjects) {
    const uint64_t average = Num64ToU64(l->totalSent) / l->committedObjects;
    return size < average ? reason : 0;
  }
  return size <= kSmallObjectBytes ? reason : 0;
}


bool loggedAbortReason(int reason);
void testFlagEndTxn(uint8_t *vote, uint8_t *reason);

// One server abort for one entry sent in the aborted transaction: 0, or the
// fatal code.
int serverAbort(TxnList *l, TxnEntry &e, int reason, bool alone) {
  // Counted as an attempt, so that a server that keeps aborting ends the retries.
  e.retries++;
  if (reason != 0) e.rc = reason;
  switch (reason) {
  case TXN_REASON_NONE: case TXN_REASON_RETRY:
    return 0;
  case TXN_REASON_FAIL_ALONE_2: case TXN_REASON_FAIL_ALONE_8: case TXN_REASON_FAIL_ALONE_10: case TXN_REASON_FAIL_ALONE_4:
    if (alone) failEntry(e, reason);
    else e.state |= TXS_ALONE;
    return 0;
  case TXN_REASON_NEEDS_VOLUME: {
    if (!alone && l->retryWaitingAlone) {
      e.state |= TXS_ALONE;
      return 0;
    }
    bool fatal = false;
    if (mediaWait(l, e, &fatal)) {
      e.waitFlag = TXN_MOUNT_WAIT;
      e.rc = 0;
      if (l->retryWaitingAlone) e.state |= TXS_ALONE;
      return 0;
    }
    if (fatal) return RC_ABORT_BY_USER;
    failEntry(e, RC_SKIP_OBJECT);
    return 0;
  }
  case TXN_REASON_NO_SPACE: case TXN_REASON_NO_SPACE_FAIL:
    if (!alone) {
      e.state |= TXS_ALONE;
      return 0;
    }
    if (const int f = spaceShortage(l, e, reason)) return f;
    failEntry(e, reason);
    return 0;
  case TXN_REASON_SIZE_LOW:
    e.sizeBoost = 1;
    return 0;
  case TXN_REASON_STORE_STOPPED:
    trLogMsg(__FILE__, __LINE__, TF_TXN, MSG_20270_SERVER_ENDED_BACKUP_TRANSACTION);
    trLogMsg(__FILE__, __LINE__, TF_TXN, MSG_20271_BACKUP_STOPS);
    return reason;
  case TXN_REASON_STORE_FAILED:
    trLogMsg(__FILE__, __LINE__, TF_TXN, MSG_20267_SERVER_ENDED_BACKUP_TRANSACTION);
    trLogMsg(__FILE__, __LINE__, TF_TXN, MSG_20268_SERVER_COULD_NOT_STORE);
    trLogMsg(__FILE__, __LINE__, TF_TXN, MSG_20269_BACKUP_STOPS);
    return reason;
  default:
    if (loggedAbortReason(reason)) trLogMsg(__FILE__, __LINE__, TF_TXN, MSG_20272_SERVER_ENDED_BACKUP_TRANSACTION, reason);
    else trPrintf(__FILE__, __LINE__, "The server ended the transaction with reason %d\n", reason);
    return reason;
  }
}

// The fatal reasons that go to the error log with their number; the others
// (1, 3, 5, 7, 14, 16-18, 29, 30, 38) are fatal without a message.
bool loggedAbortReason(int reason) {
  struct Range {
    int low, high;
  };
  static constexpr Range kLogged[] = {{6, 6}, {19, 23}, {26, 28}, {31, 37}, {39, INT_MAX}};
  for (const Range &r : kLogged)
    if (reason >= r.low && reason <= r.high) return true;
  return false;
}

// The ENDTXN test flag: the server's reply replaced by an abort with the
// flag's value as reason, or, without a value, with a reason the user
// types when he answers yes.
void testFlagEndTxn(uint8_t *vote, uint8_t *reason) {
  if (!TEST_FLAG_ON(TSF_ENDTXN)) return;
  const int32_t value = TEST_FLAG_VALUE(TSF_ENDTXN);
  if (value != 0) {
    *vote = TXN_VOTE_ABORT;
    *reason = static_cast<uint8_t>(value);
    return;
  }
  char line[64] = "";
  std::fputs("\nAbort txn? (y/n):", stdout);
  std::fflush(stdout);
  if (!std::fgets(line, sizeof line, stdin) || (line[0] != 'y' && line[0] != 'Y')) return;
  std::fputs("\n   abortReasonCode:", stdout);
  std::fflush(stdout);
  if (!std::fgets(line, sizeof line, stdin)) return;
  *vote = TXN_VOTE_ABORT;
  *reason = static_cast<uint8_t>(std::strtol(line, nullptr, 10));
}

// 0, or 101 when the front end asked to stop (the entry is reported and
// done either way).
int reportFailed(TxnList *l, TxnEntry &e) {
  // Each failed object is reported once: a second report would count it twice.
  VD_ASSERT((e.state & TXS_FAILED) && !(e.state & TXS_DONE));
  e.state |= TXS_DONE;
  const int reply = tlCallback(l, cgMsgFailed, &e);
  return reply == RC_ABORT_BY_USER ? reply : 0;
}

// What one pass over the list carries from entry to entry: the vote and
// reason for the end of its transaction, what it sent, and when its
// transaction began.
struct Pass {
  uint8_t vote = TXN_VOTE_COMMIT;
  uint8_t reason = TXN_REASON_NONE;
  int sent = 0;
  uint64_t bytes = 0;
  int last = -1;
  std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
};

// A step's verdict on the pass: the next entry, this entry is to be sent,
// the end of the pass (and of its transaction), or the end of the flush with
// *result.
enum class Step { Next, Send, EndPass, Stop };

Step stop(int *result, int rc) {
  *result = rc;
  return Step::Stop;
}

// Entries not done are to be sent again, apart from those failed already.
void markUnfinishedPending(TxnList *l) {
  for (uint16_t i = 0; i < l->count; ++i) {
    TxnEntry &e = l->entries[i];
    if (e.state & TXS_DONE) continue;
    if (!(e.state & TXS_FAILED)) {
      e.rc = 0;
      e.state = (e.state & ~TXS_SENT) | TXS_PENDING;
    }
  }
}

bool anyUnfinished(const TxnList *l) {
  for (uint16_t i = 0; i < l->count; ++i)
    if (!(l->entries[i].state & TXS_DONE)) return true;
  return false;
}

// Whether the entry goes into this pass's transaction: failed ones are
// reported, one that needs a transaction of its own waits for the next pass,
// and one out of tries fails.
Step beforeSend(TxnList *l, Pass &p, TxnEntry &e, int changing, int *result) {
  if (!(e.state & TXS_PENDING)) {
    if ((e.state & TXS_FAILED) && !(e.state & TXS_DONE)) {
      if (reportFailed(l, e) != 0) return stop(result, giveUp(l, RC_ABORT_BY_USER));
      if (l->txnOpen) return Step::EndPass;
    }
    return Step::Next;
  }
  if ((e.state & TXS_ALONE) && l->txnOpen) return Step::EndPass;
  if (p.sent > 0) {
    if (e.state & TXS_NEW_TXN) return Step::EndPass;
    if (e.retries >= kRetriesNewTxn) {
      e.state |= TXS_NEW_TXN;
      return Step::Next;
    }
  }
  const bool changedTooOften =
      e.rc == RC_OBJ_CHANGED && (e.serialization == CG_SERIAL_STATIC ||
                                 (e.serialization == CG_SERIAL_SHARED_STATIC && e.changeResends > changing));
  if (changedTooOften || e.retries >= kRetriesFail) {
    failEntry(e, e.rc ? e.rc : RC_SYSTEM_ERROR);
    if (reportFailed(l, e) != 0) return stop(result, giveUp(l, RC_ABORT_BY_USER));
    return Step::Next;
  }
  return Step::Send;
}

// Begins the pass's transaction when none is open: 0, or the flush's result.
int openTxn(TxnList *l, Pass &p) {
  if (l->txnOpen) return 0;
  const int rc = l->enhancedBegin ? cuBeginTxnEnhanced(l->session, l->txnBytes.hi, l->txnBytes.lo)
                                  : cuBeginTxn(l->session);
  if (rc > 0) return giveUp(l, rc);
  if (rc < 0) return rc;
  l->txnOpen = 1;
  p.t0 = std::chrono::steady_clock::now();
  return 0;
}

// Sends one entry (or skips it as the front end asks) and decides what its
// result means for the entry and the pass.
Step sendEntry(TxnList *l, Pass &p, uint16_t i, int changing, int *result) {
  TxnEntry &e = l->entries[i];
  if (const int rc = openTxn(l, p); rc != 0) return stop(result, rc);
  const int reply = tlCallback(l, cgMsgStart, &e);
  if (reply == RC_ABORT_BY_USER) return stop(result, giveUp(l, reply));
  int rc;
  if (reply == RC_SKIP_OBJECT) {
    rc = RC_SKIP_OBJECT;
    failEntry(e, rc);
  } else {
    rc = PrivFlush(l, e);
  }
  e.state |= TXS_SENT;
  p.sent++;
  p.last = i;
  if (rc == RC_OBJ_CHANGED) {
    // Changed while it was read: as the copy group's serialization says.
    e.changeResends++;
    if (e.serialization == CG_SERIAL_DYNAMIC) rc = 0;
    else if (e.serialization == CG_SERIAL_STATIC) failEntry(e, rc);
    else if (e.serialization == CG_SERIAL_SHARED_DYNAMIC && e.changeResends > changing) rc = 0;
  } else if (rc != 0) {
    e.retries++;
  }
  if (!(e.state & TXS_FAILED)) e.rc = rc;
  p.bytes += Num64ToU64(e.bytesSent);
  if (rc != 0 || (l->count > 1 && !(e.state & TXS_ALONE))) {
    if (tlCallback(l, cgMsgSent, &e) == RC_ABORT_BY_USER) return stop(result, giveUp(l, RC_ABORT_BY_USER));
  }
  if (rc == 0) {
    if ((e.state & TXS_FAILED) && reportFailed(l, e) != 0) return stop(result, giveUp(l, RC_ABORT_BY_USER));
    return Step::Next;
  }
  const Outcome o = sendOutcome(rc);
  if (o == Outcome::Fatal) return stop(result, rc < 0 ? rc : giveUp(l, rc));
  if (!(e.state & TXS_FAILED)) {
    if (o == Outcome::Fail) failEntry(e, rc);
    else if (o == Outcome::RetryPlain) e.compression = 0, e.state |= TXS_NEW_TXN;
    else if (o == Outcome::Retry) e.state |= TXS_NEW_TXN;
  }
  if (o != Outcome::Confirm) {
    p.vote = TXN_VOTE_ABORT;
    p.reason = TXN_REASON_CLIENT_ABORT;
  }
  return Step::EndPass;
}

// Ends the pass's transaction and reports its progress; a lone object
// learns the server's vote. 0, or the flush's result. A stop the user asks
// for here is kept in *stop: what the server committed is counted first.
int endPass(TxnList *l, Pass &p, bool *stop) {
  if (l->txnOpen) {
    l->txnOpen = 0;
    const int rc = cuEndTxn(l->session, &p.vote, &p.reason);
    if (rc != 0) return rc > 0 ? giveUp(l, rc) : rc;
    testFlagEndTxn(&p.vote, &p.reason);
  }
  const double micros = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - p.t0).count();
  l->endProgress = ProgressRecord{PROG_TXN_END, 0, U64ToNum64(p.bytes), micros, 0};
  if (tlCallback(l, cgMsgTimer, &l->endProgress) == RC_ABORT_BY_USER) *stop = true;
  if (p.last >= 0) {
    TxnEntry &e = l->entries[p.last];
    if ((l->count == 1 || (e.state & TXS_ALONE)) && e.rc == 0) {
      e.rc = p.vote == TXN_VOTE_COMMIT ? 0 : RC_CONFIRM_REFUSED;
      if (tlCallback(l, cgMsgSent, &e) == RC_ABORT_BY_USER) *stop = true;
      if (p.vote != TXN_VOTE_COMMIT) e.rc = 0;
    }
  }
  return 0;
}

// A committed transaction: its entries are done and counted, every one of
// them, even after the user asked to stop. 0 or 101.
int settleCommitted(TxnList *l) {
  bool stop = false;
  for (uint16_t i = 0; i < l->count; ++i) {
    TxnEntry &e = l->entries[i];
    if (!(e.state & TXS_SENT)) continue;
    // Only entries still to be sent go into a transaction.
    VD_ASSERT(!(e.state & TXS_DONE));
    e.state &= ~TXS_SENT;
    if (e.state & TXS_FAILED) continue;
    e.state = (e.state & ~TXS_PENDING) | TXS_DONE;
    if (tlCallback(l, cgMsgCommitted, &e) == RC_ABORT_BY_USER) stop = true;
    if (e.kind == TXK_BACKUP_FILE || e.kind == TXK_BACKUP_DIR || e.kind == TXK_ARCHIVE_FILE ||
        e.kind == TXK_ARCHIVE_DELFILE || e.kind == TXK_ARCHIVE_DIR) {
      const uint64_t n = Num64ToU64(e.bytesSent);
      if (n > Num64ToU64(l->largest)) l->largest = e.bytesSent;
      if (n < Num64ToU64(l->smallest)) l->smallest = e.bytesSent;
      l->totalSent = Add64(l->totalSent, e.bytesSent);
      l->totalBefore = Add64(l->totalBefore, e.bytesBefore);
      l->committedObjects++;
    }
    if (l->spaceRetries > 0) l->spaceRetries--;
  }
  return stop ? giveUp(l, RC_ABORT_BY_USER) : 0;
}

// A transaction the server aborted: each entry it held takes the reason.
// 0, or the flush's result when the reason ends the list.
int settleServerAbort(TxnList *l, const Pass &p) {
  int clientType = 0;
  // A client type that cannot be read stays 0 (not the space-management client).
  if (sessGetClientType(l->session, &clientType) != 0) clientType = 0;
  l->retryWaitingAlone =
      !l->session->sessTestServerCap(l->session, SRV_CAP_ENHANCED) || clientType == ctCLSpaceMGT ? 1 : 0;
  l->mediaWaitAsked = 0;
  const bool alone = p.sent <= 1;
  for (uint16_t i = 0; i < l->count; ++i) {
    TxnEntry &e = l->entries[i];
    if (!(e.state & TXS_SENT)) continue;
    e.state &= ~TXS_SENT;
    if (e.state & TXS_FAILED) continue;
    const int f = serverAbort(l, e, p.reason, alone);
    if (f != 0) return giveUp(l, f);
  }
  return 0;
}

// Sends the list in as many transactions as it takes, until every entry is
// committed or has failed: 0, a positive code when the list gave up, or a
// negative one when the session was lost (the caller reconnects and calls
// again).
int PrivFlush2(TxnList *l) {
  if (l->count == 0) return 0;
  const int changing = optionsOf(l)->maxRetries;
  markUnfinishedPending(l);
  while (anyUnfinished(l)) {
    vdConfirmClearTxn(l->confirm);
    vdConfirmStartTimer(l->confirm);
    Pass p;
    for (uint16_t i = 0; i < l->count; ++i) {
      int result = 0;
      Step step = beforeSend(l, p, l->entries[i], changing, &result);
      if (step == Step::Send) step = sendEntry(l, p, i, changing, &result);
      if (step == Step::Stop) return result;
      if (step == Step::EndPass) break;
    }
    bool stop = false;
    if (const int rc = endPass(l, p, &stop); rc != 0) return rc;
    int rc = 0;
    if (p.vote == TXN_VOTE_COMMIT) rc = settleCommitted(l);
    else if (p.reason == TXN_REASON_CLIENT_ABORT)
      for (uint16_t i = 0; i < l->count; ++i) l->entries[i].state &= ~TXS_SENT;
    else rc = settleServerAbort(l, p);
    if (rc != 0) return rc;
    if (stop) return giveUp(l, RC_ABORT_BY_USER);
  }
  // Everything is done: a fresh pool for what comes next.
  return tlReset(l);
}

int reconnectStatus(sessObj *, int phase, void *user, char *text, uint32_t attempt) {
  static const int kTypes[] = {cgMsgReopen, cgMsgReopenTick, cgMsgReopenSignOn, cgMsgReopenDone, cgMsgReopenFailed};
  if (phase < 1 || phase > static_cast<int>(std::size(kTypes))) return RC_CONTINUE;
  ReconnectRecord r{attempt, nullptr, nullptr, text ? text : ""};
  return tlCallback(static_cast<TxnList *>(user), kTypes[phase - 1], &r);
}

int tlFlush(TxnList *l) {
  int rc = PrivFlush2(l);
  const int first = rc;
  while (rc < 0) {
    const int back = tlReconnect(l);
    if (back != 0) return giveUp(l, back == RC_NO_RECONNECT ? first : back);
    rc = PrivFlush2(l);
  }
  if (rc == 0 && TR_FLAG(TF_TXN) && l->committedObjects > 0) {
    const uint64_t sent = Num64ToU64(l->totalSent), before = Num64ToU64(l->totalBefore);
    trPrintf(__FILE__, __LINE__,
             "Txn stats: largest %llu smallest %llu before %llu after %llu objects %u average %llu compression %d%%\n",
             static_cast<unsigned long long>(Num64ToU64(l->largest)),
             static_cast<unsigned long long>(Num64ToU64(l->smallest)), static_cast<unsigned long long>(before),
             static_cast<unsigned long long>(sent), l->committedObjects,
             static_cast<unsigned long long>(sent / l->committedObjects),
             before ? static_cast<int>(100 - sent * 100 / before) : 0);
  }
  return rc;
}

} // namespace

int tlReconnect(TxnList *l) {
  l->txnOpen = 0;
  return reconnectSession(l->session, reconnectStatus, l);
}

namespace {
// The list whose callback runs on this thread (for tlUnfinishedEntries).
thread_local const TxnList *tCalling = nullptr;
} // namespace

int tlCallback(TxnList *l, int type, void *record) {
  if (!l->callback) return RC_CONTINUE;
  const TxnList *outer = tCalling;
  tCalling = l;
  const int reply = l->callback(type, record, l->userData);
  tCalling = outer;
  return reply;
}

uint32_t tlUnfinishedEntries() {
  if (!tCalling || !tCalling->entries) return 0;
  uint32_t n = 0;
  for (uint16_t i = 0; i < tCalling->count; ++i)
    if (!(tCalling->entries[i].state & TXS_DONE)) ++n;
  return n;
}

TxnList *tlCreate(sessObj *s, BackupStatusFn callback, int sendParents, void *userData) {
  auto *l = new (std::nothrow) TxnList{};
  if (!l) return nullptr;
  l->session = s;
  l->callback = callback;
  l->userData = userData;
  l->entryPool = -1;
  l->sendParents = sendParents;
  const OptionValues *o = s->sessGetOptions(s);
  const uint8_t srvCompression = s->sessGetByte(s, sessCompression);
  l->compression = (srvCompression == kServerCompressYes || (srvCompression == kServerCompressClientDecides && o->compression)) ? kCompressLzw : 0;
  l->compressAlways = o->compressal;
  const bool cap6 = s->sessTestServerCap(s, SRV_CAP_ENHANCED) != 0;
  l->serverTimeout = cap6 ? static_cast<uint32_t>(s->sessGetLong(s, sessCommTimeout)) : 0;
  l->enhancedBegin = cap6 ? 1 : 0;
  l->mediaWaitMode = o->tapePrompt ? RC_WAIT_ASK : RC_WAIT_NOASK;
  resetStats(l);
  l->confirm = vdNewConfirmSettings(o->compression, l->serverTimeout, s->sessGetULong(s, sessLargeBuffers) ? 1 : 0);
  l->parentTrees = new (std::nothrow) std::vector<ParentTree>();
  if (!l->confirm || !l->parentTrees) {
    tlDestroy(l);
    return nullptr;
  }
  vdSetupConfirmThesholds(l->confirm);
  return l;
}

void tlDestroy(TxnList *l) {
  if (!l) return;
  if (l->entryPool >= 0) mempoolDestroy(l->entryPool);
  tlFreeParentTrees(l);
  delete l->parentTrees;
  delete[] l->entries;
  vdDestroyConfirmSettings(l->confirm);
  delete l;
}

int tlSetLimits(TxnList *l, uint32_t byteLimit, uint16_t maxObjects, uint8_t msgMode) {
  l->byteLimit = byteLimit;
  l->maxObjects = maxObjects ? maxObjects : 1;
  l->msgMode = msgMode;
  delete[] l->entries;
  l->entries = new (std::nothrow) TxnEntry[l->maxObjects]();
  return l->entries ? 0 : RC_NO_MEMORY;
}

int tlReset(TxnList *l) {
  if (l->entryPool >= 0) mempoolDestroy(l->entryPool);
  l->count = 0;
  l->txnBytes = num64Zero;
  l->destination = nullptr;
  l->txnOpen = 0;
  l->entryPool = mempoolCreate(4);
  return l->entryPool < 0 ? RC_NO_MEMORY : 0;
}

void tlSetMode(TxnList *l, int mode) { l->mode = mode; }
void tlSetSendParents(TxnList *l, int flag) { l->sendParents = flag; }

int tlAddBackup(TxnList *l, uint32_t kind, const FileSpec *spec, const FioAttrib *attrib) {
  if (l->sendParents && kind != TXK_EXPIRE) {
    const int rc = tlAddParentDirs(l, l->session, spec, TXK_BACKUP_PARENT, nullptr);
    if (rc != 0) return rc;
  }
  const Num64 est = (kind == TXK_BACKUP_FILE || kind == TXK_BACKUP_C10 || kind == TXK_BACKUP_C28)
                        ? fioGetDataSize(attrib)
                        : num64Zero;
  const CopyGroup *cg = backupCg(attrib);
  if (needsFlush(l, est, cg)) {
    const int rc = flushForAdd(l);
    if (rc != 0) return rc;
  }
  int rc = insertEntry(l, kind, spec, attrib, est, nullptr);
  if (rc != 0) return giveUp(l, rc);
  const uint32_t ie = attrib->srvFlags & POL_BIND_MASK;
  if (l->mode == TL_MODE_SELECTIVE && (kind == TXK_BACKUP_FILE || kind == TXK_BACKUP_C10 || kind == TXK_BACKUP_C28)) {
    if (ie == 0) return refuse(l, RC_EXCLUDED);
    if (!cg) return refuse(l, RC_NO_BACKUP_CG);
  }
  if (l->mode == TL_MODE_SELECTIVE && kind == TXK_BACKUP_DIR && ie == 0) return refuse(l, RC_EXCLUDED);
  if (l->mode == TL_MODE_BACKUP && !cg) return refuse(l, RC_NO_BACKUP_CG);
  l->count++;
  l->txnBytes = Add64(l->txnBytes, est);
  takeDestination(l, est, cg);
  if (kind == TXK_BACKUP_DIR) rememberDir(l, spec, attrib);
  return 0;
}

int tlAddArchive(TxnList *l, uint32_t kind, const FileSpec *spec, const FioAttrib *attrib, const char *description) {
  if (l->sendParents) {
    int rc = tlAddParentDirs(l, l->session, spec, TXK_ARCHIVE_PARENT, description);
    if (rc != 0) return rc;
    if (kind == TXK_ARCHIVE_DIR) {
      // The directory itself goes as a parent: its name joins the high-level name.
      FileSpec *dir = fioCopySpec(spec);
      if (!dir) return giveUp(l, RC_NO_MEMORY);
      std::string hl = std::string(spec->hl ? spec->hl : "") + (spec->ll ? spec->ll : "");
      if (fmSetNames(dir, hl.c_str(), "") != RC_OK) {
        fmDeleteFileSpec(dir);
        return giveUp(l, RC_NO_MEMORY);
      }
      l->parentSeen = 1;
      rc = tlAddParentDirs(l, l->session, dir, TXK_ARCHIVE_PARENT, description);
      l->parentSeen = 0;
      fmDeleteFileSpec(dir);
      if (rc != 0 || spec->nameSpace != FM_NS_VOLINFO) return rc;
    }
  }
  const Num64 est = fioGetDataSize(attrib);
  const CopyGroup *cg = archiveCg(attrib);
  if (needsFlush(l, est, cg)) {
    const int rc = flushForAdd(l);
    if (rc != 0) return rc;
  }
  const int rc = insertEntry(l, kind, spec, attrib, est, description);
  if (rc != 0) return giveUp(l, rc);
  if (!cg || cg->id == 0) return refuse(l, RC_NO_ARCHIVE_CG);
  l->txnBytes = Add64(l->txnBytes, est);
  l->count++;
  takeDestination(l, est, cg);
  if (kind == TXK_ARCHIVE_DIR) rememberDir(l, spec, attrib);
  return 0;
}

static int addSimple(TxnList *l, uint32_t kind, const FileSpec *spec, const FioAttrib *attrib, TxnEntry **out) {
  if (Num64ToU64(l->txnBytes) > l->byteLimit || l->count >= l->maxObjects) {
    const int rc = flushForAdd(l);
    if (rc != 0) return rc;
  }
  const int rc = insertEntry(l, kind, spec, attrib, num64Zero, nullptr);
  if (rc != 0) return giveUp(l, rc);
  *out = &l->entries[l->count++];
  return 0;
}

int tlAddArchDelete(TxnList *l, const FileSpec *spec, const FioAttrib *attrib, uint32_t objIdHi, uint32_t objIdLo) {
  TxnEntry *e = nullptr;
  const int rc = addSimple(l, TXK_ARCH_DELETE, spec, attrib, &e);
  if (rc == 0) e->objIdHi = objIdHi, e->objIdLo = objIdLo;
  return rc;
}

int tlAddRebind(TxnList *l, const FileSpec *spec, const FioAttrib *attrib, uint32_t newClass) {
  TxnEntry *e = nullptr;
  const int rc = addSimple(l, TXK_REBIND, spec, attrib, &e);
  if (rc == 0) e->newClass = newClass;
  return rc;
}

void tlFreeParentTrees(TxnList *l) {
  if (!l->parentTrees) return;
  for (auto &p : *l->parentTrees) dtDestroy(p.tree);
  l->parentTrees->clear();
}

int tlAddParentDirs(TxnList *l, sessObj *s, const FileSpec *spec, uint32_t kind, const char *description) {
  const std::string hl = spec->hl ? spec->hl : "";
  if (hl.empty()) return 0;
  DirTree *tree = parentTree(l, spec->fsID);
  if (!tree) return giveUp(l, RC_NO_MEMORY);
  auto *policy = static_cast<PolicySetObj *>(s->sessGetPolicyObj(s));
  const bool archive = kind == TXK_ARCHIVE_PARENT;
  const NlsStrVector *vec = psStrVector();
  size_t pos = 0;
  while (pos < hl.size()) {
    // The next delimiter between characters: in a double-byte page a trail
    // byte may have the delimiter's value.
    const char *at = vec->strChr(hl.c_str() + pos + 1, static_cast<unsigned char>(spec->dirDelim));
    size_t next = at ? static_cast<size_t>(at - hl.c_str()) : hl.size();
    const std::string prefix = hl.substr(0, next), parent = hl.substr(0, pos), name = hl.substr(pos, next - pos);
    pos = next;
    DirTreeNode *node = nullptr;
    if (dtFind(tree, prefix.c_str(), &node, DT_FIND_ONLY, 0) == 0) continue;
    FileSpec *dir = fioCopySpec(spec);
    if (!dir) return giveUp(l, RC_NO_MEMORY);
    if (fmSetNames(dir, parent.c_str(), name.c_str()) != RC_OK) {
      fmDeleteFileSpec(dir);
      return giveUp(l, RC_NO_MEMORY);
    }
    FioAttrib a{};
    if (fioGetAttrib(dir, &a) != 0) {
      fmDeleteFileSpec(dir);
      return 0;
    }
    if (policy) {
      PolBinding b{a.mgmtClass, a.mcId, a.cgId, a.srvFlags, a.recordKind};
      polBindDirMgmtClass(policy, &b, archive ? POL_OP_ARCHIVE : 0);
      a.mgmtClass = b.mc;
      a.mcId = b.mcId;
      a.cgId = b.cgId;
      a.srvFlags = (a.srvFlags & ~POL_BIND_MASK) | (b.flags & POL_BIND_MASK);
    }
    const int added = dtAddDir(tree, prefix.c_str(), &a, nullptr);
    if (added != 0 && added != 1) {
      fmDeleteFileSpec(dir);
      tlFreeParentTrees(l);
      return giveUp(l, RC_NO_MEMORY);
    }
    bool queue = true;
    if (!archive) {
      FileSpec *q = fioCopySpec(dir);
      FioAttrib sa{};
      SrvAttrib srv{};
      const int rc = q ? hlQueryServerCopy(s, HL_BACKUP, q, CU_SEL_ACTIVE, nullptr, "*", 1, &sa, &srv, nullptr)
                       : RC_NO_MEMORY;
      if (q) fmDeleteFileSpec(q);
      if (rc == RC_NO_MEMORY) {
        fmDeleteFileSpec(dir);
        tlFreeParentTrees(l);
        return giveUp(l, rc);
      }
      if (rc != 0 && rc != RC_ABORT_NO_MATCH) {
        fmDeleteFileSpec(dir);
        return giveUp(l, rc);
      }
      queue = rc == RC_ABORT_NO_MATCH || Num64ToU64(srv.objId) == 0;
    }
    int rc = 0;
    if (queue) {
      // A directory is inspected once: the archived directory itself (the
      // last prefix while parentSeen is set) was reported by its walk.
      const bool reported = l->parentSeen && next == hl.size();
      if (!reported) {
        TxnEntry seen{};
        seen.kind = TXK_BACKUP_FILE;
        seen.spec = dir;
        seen.attrib = a;
        const int reply = tlCallback(l, cgMsgProcessed, &seen);
        if (reply != RC_CONTINUE) rc = giveUp(l, reply);
      }
      if (rc == 0) {
        const int saved = l->sendParents;
        l->sendParents = 0;
        rc = archive ? tlAddArchive(l, TXK_ARCHIVE_DIR, dir, &a, description)
                     : tlAddBackup(l, TXK_BACKUP_DIR, dir, &a);
        l->sendParents = saved;
      }
    }
    fmDeleteFileSpec(dir);
    if (rc != 0) return rc;
  }
  return 0;
}

int tlCommit(TxnList *l) { return tlFlush(l); }

int tlCommitFinal(TxnList *l) {
  tlFreeParentTrees(l);
  const int rc = tlFlush(l);
  if (l->entryPool >= 0) {
    mempoolDestroy(l->entryPool);
    l->entryPool = -1;
  }
  l->count = 0;
  return rc;
}

void tlFailUnsent(TxnList *l, int rc) {
  for (uint16_t i = 0; i < l->count; ++i) {
    TxnEntry &e = l->entries[i];
    if (e.state & TXS_DONE) continue;
    // Reported even when the entry failed earlier without its report: the
    // list goes now, and every object it held is told about once.
    if (!(e.state & TXS_FAILED)) failEntry(e, rc);
    // The list is being given up: a stop asked for in the reply changes nothing.
    static_cast<void>(reportFailed(l, e));
  }
}

void tlAbort(TxnList *l) {
  tlFreeParentTrees(l);
  if (l->entryPool >= 0) mempoolDestroy(l->entryPool);
  l->entryPool = -1;
  l->count = 0;
  l->txnBytes = num64Zero;
  l->destination = nullptr;
  resetStats(l);
  if (l->txnOpen) {
    uint8_t vote = TXN_VOTE_ABORT, reason = TXN_REASON_CLIENT_ABORT;
    // The list is given up whatever the server answers: a failed abort
    // leaves nothing of this list to keep.
    (void)cuEndTxn(l->session, &vote, &reason);
    l->txnOpen = 0;
  }
}

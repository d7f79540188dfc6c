// Backup statistics: dispatch of the status callback, the counters and the
// display record, the failed list and the statistics written at the end of
// each request.

#include "backstat.h"

#include "cuopt.h"
#include "estimat.h"
#include "fmname.h"
#include "guirc.h"
#include "guiutil.h"
#include "incr.h"
#include "pshooks.h"
#include "sesscntl.h"
#include "session.h"
#include "trace.h"
#include "vdmsgnum.h"
#include "vdparse.h"
#include "vdrc.h"
#include "veqnls.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Transaction kinds the counters tell apart beside the engine's named ones.
constexpr uint32_t kKindArchDelFile2 = 28, kKindUpdate2 = 27;
// The first 50 objects each refresh the names on display; after that one in 50 does. With
// lastNameCount_ at 50, object 99 is below 50 + 50 and passes silently, and object 100 refreshes
// again.
constexpr uint32_t kNamesEvery = 50;
// state_ remembers which status text was set last, so the handlers format and send a new text on a
// change of state and not on every event.
constexpr int kStateNone = 0, kStateSending = 1, kStateWaiting = 2, kStateInspecting = 3, kStateReconnecting = 4;
constexpr uint8_t kEventToServer = 8;

// The nothrow form turns an allocation failure into a null, which addFailure reports as
// RC_NO_MEMORY instead of letting an exception pass through the engine's callback.
std::vector<DcgFailedObject> *defaultFailedList() { return new (std::nothrow) std::vector<DcgFailedObject>; }
GuiFailedListMaker g_makeFailedList = defaultFailedList;

// The kinds whose commit counts as an object sent and adds to the byte totals. 28 is also
// kKindArchDelFile2, so such an entry is counted here and under kind7Count as well.
bool isSentKind(uint32_t kind) {
  switch (kind) {
  case 1: case 2: case 4: case 6: case 21: case 23: case 24: case 25: case 28: case 29: return true;
  default: return false;
  }
}

// The user pointer must have been stored as a DcgBackupDisplayTarget pointer, as cgAttachDisplay
// does. A holder with several bases, passed as its own type, would be cast back to the wrong
// address.
void netActivity(int phase, void *user) { static_cast<DcgBackupDisplayTarget *>(user)->cgNetActivity(phase); }

std::string fullName(FileSpec *spec) {
  const char *n = spec ? fmGetFullName(spec) : nullptr;
  return n ? n : "";
}

}  // namespace

void guiSetFailedListMaker(GuiFailedListMaker maker) { g_makeFailedList = maker ? maker : defaultFailedList; }

int cgBackupStatusCallback(int type, void *record, void *userData) {
  return static_cast<DcgBackupStats *>(userData)->cgDispatch(type, record);
}

// The threshold is the size from which an object gets its own percentage; cgMsgStart compares each
// new object with it.
DcgBackupStats::DcgBackupStats(DcgController *, sessObj *session, int runKind)
    : session_(session), threshold_(Make64Lo(32767)) {
  d_.runKind = runKind;
}

// The failed list is owned here; the display, the failed-list window and the estimate are
// borrowed. A pointer taken from FailedList() ends with this object.
DcgBackupStats::~DcgBackupStats() { delete failed_; }

// Registers the holder for network activity, tells it the run kind, then sends the whole record so
// that a newly attached window starts complete. A null holder removes the activity callback
// instead, and the send then reaches nobody.
void DcgBackupStats::cgAttachDisplay(DcgBackupDisplayTarget *holder) {
  display_ = holder;
  if (session_ && session_->sessSetActivityCallback)
    session_->sessSetActivityCallback(session_, holder ? netActivity : nullptr, holder);
  if (holder) holder->cgSetRunKind(d_.runKind);
  send(bmask::kFull);
  psYield(1);
}

void DcgBackupStats::cgDetachDisplay() {
  // The session's callback holds the raw holder pointer, so it is cleared before the progress
  // closes and the caller may free the holder.
  if (session_ && session_->sessSetActivityCallback) session_->sessSetActivityCallback(session_, nullptr, nullptr);
  if (display_) display_->cgCloseProgress();
}

// Brings the counters, texts and flags back to their start before a run. The attached display, the
// failed-list window and the estimate stay as they were set.
void DcgBackupStats::cgInitBackupStatus() {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Entering --> DcgBackupStats::cgInitBackupStatus\n");
  // The run kind is the one display field that must survive the reset: it picks the sent-objects
  // message in writeStatistics.
  const int32_t runKind = d_.runKind;
  d_ = DcgBackupDisplay{};
  d_.runKind = runKind;
  // The old list is freed after the display record was cleared, so d_.failedList does not keep
  // pointing at it; a new one is made at the first failure.
  delete failed_;
  failed_ = nullptr;
  guiMessageText(d_.statusText, 15183);
  lastNameCount_ = 0;
  waiting_ = abort_ = skip_ = 0;
  state_ = kStateNone;
  lastWaitReply_ = RC_CONTINUE;
  bigObject_ = 1;
  objectBytes_ = Num64{};
  // The zero point of the run: updateElapsed measures from this stamp each time, so elapsed times
  // are not summed up from tick to tick.
  vdTimerStamp(&start_);
}

void DcgBackupStats::updateElapsed() {
  guiRunElapsed(&start_, &d_.elapsedTotal, &d_.elapsed);
}

// With a null spec the previous names stay on display.
void DcgBackupStats::copyNames(const FileSpec *spec) {
  if (!spec) return;
  guiCopyText(d_.fsDisplayName, fsNameForDisplay(spec->fs ? spec->fs : "", spec->hl ? spec->hl : ""));
  guiCopyText(d_.highLevelName, spec->hl);
  guiCopyText(d_.lowLevelName, spec->ll);
}

// The record goes by value, but failedList inside it is a pointer to the live list, so it is set
// afresh before each send. The display's answer becomes the engine's reply in most handlers;
// without a display it is 0.
int DcgBackupStats::send(uint32_t mask) {
  d_.failedList = failed_;
  return display_ ? display_->cgUpdateBackup(d_, mask) : 0;
}

int DcgBackupStats::cgDispatch(int type, void *record) {
  // The wait announced by cgMsgWait outlasts start and sent events, so that cgMsgStart can show
  // the waiting text. Another event ends it here, before the switch, so a repeated wait event can
  // set the flag again.
  if (waiting_ && type != ::cgMsgStart && type != ::cgMsgSent) {
    waiting_ = 0;
    state_ = kStateSending;
    psYield(1);
  }
  // Only what a later question needs is kept: the record belongs to the
  // engine and is gone once the callback returns.
  lastType_ = type;
  lastSubKind_ = type == ::cgMsgTimer && record ? static_cast<const ProgressRecord *>(record)->subKind : 0;
  int reply;
  // The names with :: are the engine's event codes; the methods share those names, hence the
  // this-> on the calls.
  switch (type) {
  case ::cgMsgStart: reply = this->cgMsgStart(record); break;
  case ::cgMsgCommitted: reply = this->cgMsgCommitted(record); break;
  case ::cgMsgFailed: reply = this->cgMsgFailed(record); break;
  case ::cgMsgTimer: reply = this->cgMsgTimer(record); break;
  case ::cgMsgProcessed: reply = this->cgMsgProcessed(record); break;
  case ::cgMsgSent: reply = this->cgMsgSent(record); break;
  case ::cgMsgWait: reply = this->cgMsgWait(record); break;
  case ::cgMsgTxnFailed: reply = RC_CONTINUE; break;
  case ::cgMsgReopen: case ::cgMsgReopenTick: case ::cgMsgReopenSignOn: case ::cgMsgReopenDone: case ::cgMsgReopenFailed:
    reply = cgMsgReopen(type, record);
    break;
  case ::cgMsgStatus: reply = this->cgMsgStatus(record); break;
  default: reply = type; break;
  }
  // Kept for cgEndBackupStatus, which picks the closing status text by it.
  if (reply == RC_ABORT_BY_USER) abort_ = 1;
  psYield(0);
  return reply;
}

int DcgBackupStats::cgMsgStart(void *record) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Entering --> DcgBackupStats::cgMsgStart\n");
  const TxnEntry *e = static_cast<const TxnEntry *>(record);
  copyNames(e->spec);
  d_.objectSize = e->attrib.size;
  updateElapsed();
  d_.objectPercent = 0;
  // The byte count restarts together with the percentage, since cgMsgTimer adds up the current
  // object's bytes in it.
  objectBytes_ = Num64{};
  // Type 2 in the low three bits gets no percentage whatever its size. For other types the limit
  // is inclusive: 32767 bytes gives 1, 32766 gives 0.
  if ((e->attrib.objType & 7) == 2) bigObject_ = 0;
  else bigObject_ = Num64ToU64(e->attrib.size) >= Num64ToU64(threshold_) ? 1 : 0;
  if (waiting_) {
    state_ = kStateWaiting;
    guiMessageText(d_.statusText, 15181);
  } else if (state_ != kStateSending) {
    state_ = kStateSending;
    guiMessageText(d_.statusText, 15180);
  } else {
    // 0x13e0 is elapsed time, the three names, object size and kRestart. The status text has not
    // changed, so its bit is left out; the send below adds it as 0x10000.
    return send(0x13e0);
  }
  const int reply = send(0x113e0);
  psYield(1);
  return reply;
}

// Counts a committed entry by its kind and sends just the counters that moved. For the two archive
// kinds that delete the file, the local file is removed here, after the commit.
int DcgBackupStats::cgMsgCommitted(void *record) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Entering --> DcgBackupStats::cgMsgCommitted\n");
  const TxnEntry *e = static_cast<const TxnEntry *>(record);
  if (TR_AUDIT && e->spec)
    trPrintf(__FILE__, __LINE__, "Committed %s%s%s\r", d_.fsDisplayName, e->spec->hl ? e->spec->hl : "",
             e->spec->ll ? e->spec->ll : "");
  uint32_t mask = bmask::kInspected;
  if (e->kind == TXK_ARCHIVE_DELFILE || e->kind == kKindArchDelFile2) {
    ++d_.kind7Count;
    mask |= bmask::kKind7;
    // The archive is safe on the server; a local file that stays behind is
    // a failure the user must see, not a success.
    const int rc = incrDeleteArchivedFile(e);
    if (rc != 0) {
      int listed;
      {
        // The guard covers only the listing; its block ends before cgLog below, which therefore
        // runs without it.
        NlErrorLogOff logOff;
        listed = addFailure(rc, e->spec);
      }
      // Without a list the no-memory code goes straight back to the engine, and this event sends
      // nothing to the display.
      if (listed != 0) return listed;
      const char *hl = e->spec && e->spec->hl ? e->spec->hl : "", *ll = e->spec && e->spec->ll ? e->spec->ll : "";
      DcgRCMap::cgLog(DcgRCMap::cgMap(rc), session_, nullptr, d_.fsDisplayName, hl, ll, 1);
      mask |= bmask::kFailed | bmask::kLastError;
    }
  }
  // This is a separate if, not an else of the block above, because an entry of kind 28 must also
  // count as sent and add its bytes.
  if (isSentKind(e->kind)) {
    ++d_.sentCount;
    d_.postCompressBytes = Add64(d_.postCompressBytes, e->bytesSent);
    d_.preCompressBytes = Add64(d_.preCompressBytes, e->bytesBefore);
    // The saving is worked out over the run's totals, not per object: 1000 bytes before and 250
    // after compression give 100 - 25 = 75. The test keeps a run of empty objects from dividing by
    // zero.
    if (Num64ToU64(d_.preCompressBytes) > 0) {
      d_.compressionPercent = 100 - static_cast<int32_t>(Percent64(d_.postCompressBytes, d_.preCompressBytes));
      mask |= bmask::kCompression;
    }
    mask |= bmask::kSent;
  } else if (e->kind == TXK_EXPIRE) {
    ++d_.kind5Count;
    mask |= bmask::kKind5;
  } else if (e->kind == TXK_ARCH_DELETE) {
    ++d_.kind7Count;
    mask |= bmask::kKind7;
  } else if (e->kind == TXK_REBIND) {
    ++d_.kind8Count;
    mask |= bmask::kKind8;
  } else if (e->kind == TXK_UPDATE || e->kind == kKindUpdate2) {
    ++d_.kind9Count;
    mask |= bmask::kKind9;
  }
  return send(mask);
}

// Counts the failure first, so failedCount grows even when the list cannot be made. The list is
// created at the first failure; the message is mapped from the return code and also becomes the
// last error text.
int DcgBackupStats::addFailure(int rc, FileSpec *spec) {
  ++d_.failedCount;
  if (!failed_) failed_ = g_makeFailedList();
  if (!failed_) return RC_NO_MEMORY;
  const uint16_t msg = DcgRCMap::cgMap(rc);
  char text[sizeof d_.lastErrorText];
  guiFormatMessage(msg, text, sizeof text, nullptr, 0);
  failed_->push_back(DcgFailedObject{msg, text, fullName(spec)});
  guiCopyText(d_.lastErrorText, text);
  // The window receives a reference into the vector; a later push_back may move the elements, so
  // it holds good only until then.
  if (failedWindow_) failedWindow_->cgAddFailed(failed_->back());
  return 0;
}

int DcgBackupStats::cgMsgFailed(void *record) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Entering --> DcgBackupStats::cgMsgFailed\n");
  const TxnEntry *e = static_cast<const TxnEntry *>(record);
  const char *hl = e->spec && e->spec->hl ? e->spec->hl : "", *ll = e->spec && e->spec->ll ? e->spec->ll : "";
  if (TR_AUDIT) trPrintf(__FILE__, __LINE__, "Failed %s%s%s\r", d_.fsDisplayName, hl, ll);
  uint32_t mask = 0;
  uint16_t msg;
  {
    NlErrorLogOff logOff;
    // An excluded object is not a failure: it is neither counted nor listed, and its message is
    // not flagged for display. The message is still formatted and logged below.
    if (e->rc == RC_EXCLUDED) {
      if (TR_GENERAL || TR_AUDIT)
        trPrintf(__FILE__, __LINE__, "Object '%s%s%s' was excluded from backup.\r", d_.fsDisplayName, hl, ll);
    } else {
      if (addFailure(e->rc, e->spec) != 0) return RC_NO_MEMORY;
      mask = bmask::kFailed | bmask::kLastError;
    }
    msg = DcgRCMap::cgMap(e->rc);
    guiFormatMessage(msg, d_.lastErrorText, sizeof d_.lastErrorText, nullptr, 0);
    if (TR_ERROR)
      trPrintf(__FILE__, __LINE__, "cgMsgFailed: lastErrMsg = %s, messageID = %d\n", d_.lastErrorText, msg);
  }
  DcgRCMap::cgLog(msg, session_, nullptr, d_.fsDisplayName, hl, ll, 1);
  return send(mask | bmask::kInspected);
}

// Adds up transfer bytes and network time from sent verbs, moves the percentage of a large object,
// and delivers a skip the user agreed to in cgAskSkip.
int DcgBackupStats::cgMsgTimer(void *record) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Entering --> DcgBackupStats::cgMsgTimer\n");
  const ProgressRecord *p = static_cast<const ProgressRecord *>(record);
  uint32_t mask = 0;
  if (!waiting_) {
    updateElapsed();
    mask |= bmask::kElapsed;
  }
  if (p->subKind == PROG_VERB_SENT) {
    d_.bytesTransferred = Add64(d_.bytesTransferred, p->bytes);
    d_.networkTime += p->micros;
    if (!waiting_) mask |= bmask::kBytes | bmask::kRates;
  }
  // Object progress comes from plain-phase verbs and from ticks; verbs of another phase count only
  // towards the transfer totals above.
  if (bigObject_ && ((p->subKind == PROG_VERB_SENT && p->phase == PHASE_PLAIN) || p->subKind == PROG_TICK)) {
    objectBytes_ = Add64(objectBytes_, p->bytes);
    // 16384 of 65536 bytes shows 25. The zero test matters before the first start event, when
    // bigObject_ is already 1 and the size still 0.
    d_.objectPercent = Num64ToU64(d_.objectSize) == 0 ? 0 : static_cast<int32_t>(Percent64(objectBytes_, d_.objectSize));
    mask |= bmask::kObjectPercent;
  }
  const int reply = send(mask);
  // The skip is handed over once and takes the place of the display's reply for this event;
  // clearing it keeps the next object from being skipped too.
  if (skip_) {
    skip_ = 0;
    return RC_SKIP_OBJECT;
  }
  return reply;
}

int DcgBackupStats::cgMsgProcessed(void *record) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Entering --> DcgBackupStats::cgMsgProcessed\n");
  const TxnEntry *e = static_cast<const TxnEntry *>(record);
  ++d_.inspectedCount;
  if (TR_AUDIT && e->spec)
    trPrintf(__FILE__, __LINE__, "Processed %s%s%s\r", d_.fsDisplayName, e->spec->hl ? e->spec->hl : "",
             e->spec->ll ? e->spec->ll : "");
  uint32_t mask = 0;
  if (d_.inspectedCount <= kNamesEvery || d_.inspectedCount >= lastNameCount_ + kNamesEvery) {
    updateElapsed();
    lastNameCount_ = d_.inspectedCount;
    copyNames(e->spec);
    // 0x1e1 is the inspected count, elapsed time and the three names. Between refreshes the mask
    // stays 0, yet the send still takes place, so the user's stop is noticed at each object.
    mask = 0x1e1;
  }
  if (state_ != kStateInspecting) {
    state_ = kStateInspecting;
    guiMessageText(d_.statusText, 15182);
    const int reply = send(mask | bmask::kStatus);
    psYield(1);
    return reply;
  }
  return send(mask);
}

// Nothing is counted here: bytes come in through cgMsgTimer and objects through cgMsgCommitted.
int DcgBackupStats::cgMsgSent(void *) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Entering --> DcgBackupStats::cgMsgSent\n");
  return RC_CONTINUE;
}

int DcgBackupStats::cgMsgWait(void *record) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Entering --> DcgBackupStats::cgMsgWait\n");
  const TxnEntry *e = static_cast<const TxnEntry *>(record);
  const char *hl = e->spec && e->spec->hl ? e->spec->hl : "", *ll = e->spec && e->spec->ll ? e->spec->ll : "";
  const char *fs = e->spec && e->spec->fs ? fsNameForDisplay(e->spec->fs, hl) : "";
  if (TR_AUDIT) trPrintf(__FILE__, __LINE__, "Wait for Tape ==> %s%s%s\n", fs, hl, ll);
  // A nonzero code only marks the wait, and the next start event shows the waiting text. With 0
  // the user is asked, and the answer is the engine's reply.
  if (e->rc != 0) {
    waiting_ = 1;
    return RC_CONTINUE;
  }
  const std::string name = std::string(fs) + hl + ll;
  const std::string text = guiGetMessageText(MSG_15662_NOT_AVAILABLE);
  // The two zeros offer neither skipping the object nor skipping the volume. With no display there
  // is nobody to ask, so the reply is 101, the stop answer.
  lastWaitReply_ = display_ ? display_->cgWaitForMedia(name.c_str(), text.c_str(), text.c_str(), 0, 0) : 101;
  return lastWaitReply_;
}

int DcgBackupStats::cgMsgReopen(int type, void *record) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Entering --> DcgBackupStats::cgMsgReopen\n");
  // Leaving the sending or inspecting state makes the next start or processed event write its own
  // status text over the reconnect text.
  state_ = kStateReconnecting;
  uint32_t mask = 0;
  switch (type) {
  case ::cgMsgReopen:
    guiMessageText(d_.statusText, 15187);
    guiMessageText(d_.lastErrorText, 15188);
    mask = bmask::kLastError;
    break;
  case ::cgMsgReopenTick: {
    const ReconnectRecord *r = static_cast<const ReconnectRecord *>(record);
    guiMessageText(d_.statusText, 15189, static_cast<int>(r ? r->attempt : 0));
    updateElapsed();
    mask = bmask::kElapsed;
    break;
  }
  case ::cgMsgReopenSignOn:
    guiMessageText(d_.statusText, 15190);
    guiMessageText(d_.lastErrorText, 15191);
    mask = bmask::kLastError;
    break;
  case ::cgMsgReopenDone:
    // The space wipes the reconnect message from view, but the text is not empty, so
    // guiStoreBackupRates still passes over this run.
    guiCopyText(d_.lastErrorText, " ");
    mask = bmask::kLastError;
    break;
  default: break;
  }
  const int reply = send(mask | bmask::kStatus);
  psYield(1);
  return reply;
}

int DcgBackupStats::cgMsgStatus(void *record) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Entering --> DcgBackupStats::cgMsgStatus\n");
  const SystemDriveStatus *s = static_cast<const SystemDriveStatus *>(record);
  // Reset for each status value, including those without a text, so the next start or processed
  // event writes its status anew.
  state_ = kStateNone;
  const int msg = s->status == 4 ? 5167 : s->status == 5 ? 5168 : 0;
  if (!msg) return RC_CONTINUE;
  guiMessageText(d_.statusText, msg);
  const int reply = send(bmask::kStatus);
  psYield(1);
  return reply;
}

int DcgBackupStats::cgAskSkip(const char *name) {
  // A skip makes sense only while data is going out, so the question is asked only if the last
  // event was a sent-verb tick. The engine learns of the answer at the next timer event, through
  // skip_.
  if (lastType_ != ::cgMsgTimer || lastSubKind_ != PROG_VERB_SENT) return 0;
  char caption[200];
  guiFormatMessage(MSG_15153_BACKUP, caption, sizeof caption, nullptr, 0);
  if (!guiMessageBox(MSG_15192_SKIP_OBJECT_THAT_IS, GUI_MB_YESNO, caption, name ? name : "")) return 0;
  skip_ = 1;
  return RC_SKIP_OBJECT;
}

void DcgBackupStats::cgRefreshDisplay() {
  send(bmask::kFull);
  psYield(1);
}

// Closes a request: final time, rates to the estimate, closing text, then the statistics. A
// request that inspected nothing writes no statistics.
void DcgBackupStats::cgEndBackupStatus() {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Entering --> DcgBackupStats::cgEndBackupStatus\n");
  updateElapsed();
  if (estimate_) guiStoreBackupRates(estimate_, d_);
  guiMessageText(d_.statusText, abort_ ? 15186 : 15185);
  // 0x109e1 is the status, rates, names, elapsed time and inspected count. The count is included
  // because cgMsgProcessed may have left the display up to 49 objects behind.
  send(0x109e1);
  if (d_.inspectedCount == 0) return;
  const bool alive = session_ && isSessionAlive(session_);
  // The flag for the server is set only while the session lives; otherwise the events are written
  // with flags 0 and the flush is left out.
  writeStatistics(alive ? kEventToServer : 0);
  // Best effort on the way out; a dead session is closed next.
  if (alive) static_cast<void>(sessFlushVerb(session_));
}

// Formats the figures once and writes them as client events, then repeats them in the trace if
// statistics tracing is on.
void DcgBackupStats::writeStatistics(uint8_t flags) {
  char inspected[40], sent[40], kind9[40], kind8[40], kind7[40], failed[40], thousands[40], comp[16], average[40];
  numFormatLong(static_cast<long>(d_.inspectedCount), inspected, sizeof inspected, 0);
  numFormatLong(static_cast<long>(d_.sentCount), sent, sizeof sent, 0);
  numFormatLong(static_cast<long>(d_.kind9Count), kind9, sizeof kind9, 0);
  numFormatLong(static_cast<long>(d_.kind8Count), kind8, sizeof kind8, 0);
  numFormatLong(static_cast<long>(d_.kind7Count), kind7, sizeof kind7, 0);
  numFormatLong(static_cast<long>(d_.failedCount), failed, sizeof failed, 0);
  GuiRunFigures figures;
  guiRunFigures(d_.bytesTransferred, d_.networkTime, d_.elapsedTotal, d_.elapsed, &figures);
  // These point into the local figures record and are valid only within this method.
  const char *b = figures.bytes, *netTime = figures.transferTime, *netRate = figures.networkRate,
             *aggRate = figures.aggregateRate, *elapsed = figures.elapsed;
  std::snprintf(comp, sizeof comp, "%d", d_.compressionPercent);
  const int sentMsg = d_.runKind == GUI_RUN_BACKUP ? 14954 : 14953;

  // Skips the leading blanks of a formatted number; the result points into the same buffer.
  auto lead = [](const char *s) { while (*s == ' ') ++s; return s; };
  cuLogEvent(flags, session_, MSG_14952_TOTAL_NUMBER_OF_OBJECTS, lead(inspected));
  cuLogEvent(flags, session_, sentMsg, lead(sent));
  cuLogEvent(flags, session_, MSG_14958_TOTAL_NUMBER_OF_OBJECTS, lead(kind9));
  cuLogEvent(flags, session_, MSG_14960_TOTAL_NUMBER_OF_OBJECTS, lead(kind8));
  cuLogEvent(flags, session_, MSG_14957_TOTAL_NUMBER_OF_OBJECTS, lead(kind7));
  cuLogEvent(flags, session_, MSG_14959_TOTAL_NUMBER_OF_OBJECTS, lead(failed));
  cuLogEvent(flags, session_, MSG_14961_TOTAL_NUMBER_OF_BYTES, b);
  cuLogEvent(flags, session_, MSG_14963_DATA_TRANSFER_TIME, netTime);
  cuLogEvent(flags, session_, MSG_14966_NETWORK_DATA_TRANSFER_RATE, netRate);
  cuLogEvent(flags, session_, MSG_14967_AGGREGATE_DATA_TRANSFER_RATE, aggRate);
  cuLogEvent(flags, session_, MSG_14968_OBJECTS_COMPRESSED_BY, comp);
  cuLogEvent(flags, session_, MSG_14964_ELAPSED_PROCESSING_TIME, elapsed);

  if (!TR_STATS) return;
  trPrintMsg(__FILE__, __LINE__, MSG_14952_TOTAL_NUMBER_OF_OBJECTS, lead(inspected));
  trPrintMsg(__FILE__, __LINE__, sentMsg, lead(sent));
  trPrintMsg(__FILE__, __LINE__, MSG_14958_TOTAL_NUMBER_OF_OBJECTS, lead(kind9));
  trPrintMsg(__FILE__, __LINE__, MSG_14960_TOTAL_NUMBER_OF_OBJECTS, lead(kind8));
  trPrintMsg(__FILE__, __LINE__, MSG_14957_TOTAL_NUMBER_OF_OBJECTS, lead(kind7));
  trPrintMsg(__FILE__, __LINE__, MSG_14959_TOTAL_NUMBER_OF_OBJECTS, lead(failed));
  numFormatThousands(d_.bytesTransferred.hi, d_.bytesTransferred.lo, thousands, sizeof thousands);
  trPrintMsg(__FILE__, __LINE__, MSG_14961_TOTAL_NUMBER_OF_BYTES, thousands);
  trPrintMsg(__FILE__, __LINE__, MSG_14961_TOTAL_NUMBER_OF_BYTES, b);
  trPrintMsg(__FILE__, __LINE__, MSG_14963_DATA_TRANSFER_TIME, netTime);
  trPrintMsg(__FILE__, __LINE__, MSG_14966_NETWORK_DATA_TRANSFER_RATE, netRate);
  trPrintMsg(__FILE__, __LINE__, MSG_14967_AGGREGATE_DATA_TRANSFER_RATE, aggRate);
  // The average uses the size before compression, and a run that sent nothing has none: 9000 bytes
  // over 3 objects gives 3000.
  if (d_.sentCount != 0) {
    const Num64 avg = Div64(d_.preCompressBytes, Make64Lo(d_.sentCount), nullptr);
    trPrintMsg(__FILE__, __LINE__, MSG_14962_AVERAGE_FILE_SIZE, numFormatBytes(avg, average, sizeof average, 8));
  }
  trPrintMsg(__FILE__, __LINE__, MSG_14968_OBJECTS_COMPRESSED_BY, comp);
  trPrintMsg(__FILE__, __LINE__, MSG_14964_ELAPSED_PROCESSING_TIME, elapsed);
}

void guiStoreBackupRates(DcgEstimate *estimate, const DcgBackupDisplay &d) {
  // The last error text stands for the run's outcome, so one message left in it, even that of an
  // excluded object, keeps the rates out of the estimate.
  if (d.lastErrorText[0] != '\0') return;
  estimate->cgStoreRates(d.sentCount, d.inspectedCount, d.bytesTransferred, d.elapsedTotal, d.networkTime,
                         d.compressionPercent);
}

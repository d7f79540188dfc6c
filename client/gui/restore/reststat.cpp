// Restore statistics: dispatch of the restore status callback, the
// counters and the display record, the failed list, the replace prompt's
// texts and the statistics written at the end of a run.

#include "reststat.h"

#include "corrtabs.h"
#include "cuopt.h"
#include "estimat.h"
#include "fmname.h"
#include "guirc.h"
#include "guiutil.h"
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
#include <memory>
#include <new>

namespace {

// After cgInitRestoreStatus phase_ is 0, which is none of these values, so the first
// cgMsgRestoring sees a change and sends its status text.
constexpr int kPhaseRestoring = 1, kPhaseAfterWait = 2, kPhaseWaitingForFiles = 4,
              kPhaseReconnecting = 5;
constexpr uint8_t kEventToServer = 8, kEventFlags = 0x1c;
// Objects of at least this many bytes get a moving progress bar: 32767 counts as large, 32766 does
// not.
constexpr uint64_t kLargeObject = 32767;
constexpr int kTextUnknown = 15662, kSkipCaption = 15153;

const char *str(const char *p) { return p ? p : ""; }

// user must have been turned into void* from a DcgRestoreDisplayTarget*, as cgAttachDisplay does.
// A pointer to a holder class with several bases could point elsewhere and break this cast.
void netActivity(int phase, void *user) { static_cast<DcgRestoreDisplayTarget *>(user)->cgNetActivity(phase); }

// Size and last-write date of an attribute record as the prompt shows them.
void sizeAndDate(const FioAttrib &a, std::string *size, std::string *date) {
  char bytes[64];
  const char *b = numFormatBytes(a.size, bytes, sizeof bytes, 8);
  *size = b ? b : "";
  ServerDate written{};
  char text[2 * DATE_TEXT_SIZE + 2] = "";
  // When no date can be had, text stays empty and the prompt gets an empty date, not a wrong one.
  if (fioGetAttribDate(&a, &written, FIO_DATE_WRITE) == 0) dateFormatDateTime(&written, text);
  *date = text;
}

}  // namespace

// userData must be the DcgRestoreStats pointer itself, since the cast back from void* checks
// nothing.
int cgRestoreStatusCallback(int type, RestoreStatus *record, void *userData, int32_t rc, Num64 value,
                            double seconds, int32_t mode) {
  return static_cast<DcgRestoreStats *>(userData)->cgDispatch(type, record, rc, value, seconds, mode);
}

DcgRestoreStats::DcgRestoreStats(DcgController *, sessObj *session, int runKind, ctObject *table)
    : table_(table), session_(session) {
  // The run kind is set first because cgInitRestoreStatus clears the rest of the record but
  // carries this field over.
  d_.runKind = static_cast<uint32_t>(runKind);
  cgInitRestoreStatus(0);
}

// Frees just the failed list; the session's activity hook and the progress window are let go in
// cgDetachDisplay.
DcgRestoreStats::~DcgRestoreStats() { delete failed_; }

// Tells the holder the run kind, then sends the full record so that a window attached in mid-run
// catches up. A null holder removes the session's activity hook, and send then does nothing.
void DcgRestoreStats::cgAttachDisplay(DcgRestoreDisplayTarget *holder) {
  display_ = holder;
  if (session_ && session_->sessSetActivityCallback)
    session_->sessSetActivityCallback(session_, holder ? netActivity : nullptr, holder);
  if (holder) holder->cgSetRunKind(static_cast<int>(d_.runKind));
  send(rmask::kFull);
  forcedPump();
}

// The hook is removed before the window closes because the session holds the holder's pointer as
// its user data. With display_ null the run can go on: send answers RC_CONTINUE, though a media
// wait then ends in an abort.
void DcgRestoreStats::cgDetachDisplay() {
  if (session_ && session_->sessSetActivityCallback) session_->sessSetActivityCallback(session_, nullptr, nullptr);
  if (display_) display_->cgCloseProgress();
  display_ = nullptr;
}

void DcgRestoreStats::cgRefreshDisplay() {
  send(rmask::kFull);
  forcedPump();
}

// Starts a new run's figures: counters, texts and failed list go, the run kind stays, and the
// clock for the elapsed time starts here. A message of 0 leaves the status text empty.
void DcgRestoreStats::cgInitRestoreStatus(int message) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Entering --> DcgRestoreStats::cgInitRestoreStatus\n");
  const uint32_t runKind = d_.runKind;
  d_ = DcgRestoreDisplay{};
  d_.runKind = runKind;
  delete failed_;
  failed_ = nullptr;
  if (message > 0) guiMessageText(d_.statusText, message);
  waitMsgFlag_ = diskFullSeen_ = phase_ = aborted_ = skipAccepted_ = 0;
  largeObject_ = 1;
  objectBytes_ = Num64{};
  vdTimerStamp(&start_);
  callbackTime_ = 0;
}

// The list pointer is refreshed on each send because failed_ is created only at the first failure.
// Without a window the reply is RC_CONTINUE, so counting works with no display attached.
int DcgRestoreStats::send(uint32_t mask) {
  d_.failedList = failed_;
  return display_ ? display_->cgUpdateRestore(d_, mask) : RC_CONTINUE;
}

void DcgRestoreStats::forcedPump() { psYield(1); }

// Fills both forms of the time since start_: the microsecond total used for rates and the hour,
// minute and second shown.
void DcgRestoreStats::updateElapsed() {
  guiRunElapsed(&start_, &d_.elapsedTotal, &d_.elapsed);
}

// Builds the name from the destination's high and low level names, not from the server's hl; a
// null record gives an empty name.
std::string DcgRestoreStats::objectName(const RestoreStatus *r) const {
  if (!r) return "";
  return std::string(fsNameForDisplay(str(r->fs), str(r->destHl))) + str(r->destHl) + str(r->destLl);
}

int DcgRestoreStats::cgDispatch(int type, RestoreStatus *record, int32_t rc, Num64 value, double seconds,
                                int32_t mode) {
  // The window answers a stop on its next update, whichever that is: a stop
  // met by this phase change is not dropped but ends the run below.
  bool stopAsked = false;
  // The wait flag set by cgMsgWaitMsg lasts through cgMsgRestoring, which shows text 15181 for it.
  // The first callback of another type ends the wait and puts the normal restoring text back.
  if (waitMsgFlag_ == 1 && type != ::cgMsgRestoring) {
    waitMsgFlag_ = 0;
    phase_ = kPhaseRestoring;
    guiMessageText(d_.statusText, 15180);
    stopAsked = send(rmask::kStatus) == RC_ABORT_BY_USER;
    forcedPump();
  }
  // Set before the handler runs, because cgAskSkip may be called while the handler updates the
  // window and needs to know which callback is in progress.
  lastType_ = type;
  VdClockStamp before, after;
  // The handler's time, including any prompt the user leaves open, adds up in callbackTime_;
  // cgEndRestoreStatus takes it off before storing rates. The status update above and the psYield
  // below are outside this span.
  vdTimerStamp(&before);
  int reply;
  switch (type) {
  case ::cgMsgRestStart: reply = cgMsgStart(); break;
  case ::cgMsgRestoring: reply = cgMsgRestoring(record); break;
  case ::cgMsgRestored: reply = cgMsgRestored(record); break;
  case ::cgMsgRestFailed: reply = cgMsgFailed(record, rc); break;
  case ::cgMsgFileExists: reply = cgMsgFileExists(record); break;
  case ::cgMsgDiskFull: reply = cgMsgDiskFull(record, rc); break;
  case ::cgMsgAccessDenied: reply = cgMsgAccessDenied(record, rc); break;
  case ::cgMsgRestWait: reply = cgMsgWait(record); break;
  case ::cgMsgFinished: reply = RC_CONTINUE; break;
  case ::cgMsgWakeup: reply = cgMsgWakeup(value, seconds, mode); break;
  case ::cgMsgDataUnavailable: reply = cgMsgDataUnavailable(record, rc); break;
  case ::cgMsgFileReadonly: reply = cgMsgFileReadonly(record, rc); break;
  case ::cgMsgDirRest:
    if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Entering --> DcgRestoreStats::cgMsgDirRest ");
    if (TR_AUDIT) trPrintf(__FILE__, __LINE__, "Directory Restored (?] ==> %s\n", objectName(record).c_str());
    reply = RC_CONTINUE;
    break;
  case ::cgMsgSizeExceeded: reply = cgMsgSizeExceeded(record, rc); break;
  case ::cgMsgWaitMsg: waitMsgFlag_ = 1; reply = RC_CONTINUE; break;
  case ::cgMsgWaitForFiles: reply = cgMsgWaitForFiles(); break;
  case ::cgMsgRestartNotPossible: reply = cgMsgRestartNotPossible(); break;
  case 20: case 21: case 22: case 23: case 24: reply = cgMsgReopen(type, record); break;
  default: reply = RC_CONTINUE; break;
  }
  if (stopAsked) reply = RC_ABORT_BY_USER;
  vdTimerStamp(&after);
  callbackTime_ += vdTimerDiffUsec(&after, &before);
  // Stays set until the next cgInitRestoreStatus and picks the closing status text. It covers a
  // stop in the window as well as a cancelled prompt.
  if (reply == RC_ABORT_BY_USER) aborted_ = 1;
  psYield(0);
  return reply;
}

int DcgRestoreStats::cgMsgStart() {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Entering --> DcgRestoreStats::cgMsgStart\n");
  fileExistsSeen_ = 0;
  guiMessageText(d_.statusText, 15183);
  send(rmask::kStatus);
  forcedPump();
  return RC_CONTINUE;
}

int DcgRestoreStats::cgMsgRestoring(const RestoreStatus *r) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Entering --> DcgRestoreStats::cgMsgRestoring\n");
  // A new object begins, so a failure counted at a question for the one before must not hide a
  // failure of this one.
  countedAtQuestion_ = false;
  // Without a record the names and size of the previous object stay in place; a record without
  // attributes gives size 0.
  if (r) {
    guiCopyText(d_.fsDisplayName, fsNameForDisplay(str(r->fs), str(r->destHl)));
    guiCopyText(d_.highLevelName, r->destHl);
    guiCopyText(d_.lowLevelName, r->destLl);
    d_.objectSize = r->attrib ? r->attrib->size : Num64{};
  }
  updateElapsed();
  d_.objectPercent = 0;
  objectBytes_ = Num64{};
  // cgMsgWakeup moves the bar only when this is 1; for smaller objects it stays at the 0 percent
  // set above.
  largeObject_ = Num64ToU64(d_.objectSize) >= kLargeObject ? 1 : 0;
  int phaseText = 0;
  // The status text is sent only when it changes: after a wait message, or when phase_ was
  // something else, such as reconnecting. For a run of ordinary objects phase_ stays
  // kPhaseRestoring and the text is left alone.
  if (waitMsgFlag_ == 1) {
    phase_ = kPhaseAfterWait;
    phaseText = 15181;
  } else if (phase_ != kPhaseRestoring) {
    phase_ = kPhaseRestoring;
    phaseText = 15180;
  }
  // 0x13e0 is elapsed time, the three name parts, object size and bar reset; 0x53e0 below is the
  // same plus kStatus.
  if (!phaseText) return send(0x13e0);
  guiMessageText(d_.statusText, phaseText);
  const int reply = send(0x53e0);
  forcedPump();
  return reply;
}

int DcgRestoreStats::cgMsgRestored(const RestoreStatus *r) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Entering --> DcgRestoreStats::cgMsgRestored\n");
  ++d_.inspectedCount;
  ++d_.restoredCount;
  if (TR_AUDIT) trPrintf(__FILE__, __LINE__, "Restored ==> %s\n", objectName(r).c_str());
  return send(rmask::kInspected | rmask::kRestored);
}

// Adds an entry to the failed list and sets the last error text. The listed message comes from
// code, which the caller chooses, so a read-only file is listed as access denied whatever rc was.
void DcgRestoreStats::recordFailure(const RestoreStatus *r, int32_t rc, int code) {
  NlErrorLogOff logOff;
  char rcText[sizeof d_.lastErrorText];
  guiFormatMessage(DcgRCMap::cgMap(rc), rcText, sizeof rcText, nullptr, 0);
  // The text of rc goes in first so that an error still shows if the list cannot be allocated;
  // otherwise the text of code replaces it below.
  guiCopyText(d_.lastErrorText, rcText);
  if (!failed_) failed_ = new (std::nothrow) std::vector<DcgFailedObject>;
  if (!failed_) return;
  const uint16_t msg = DcgRCMap::cgMap(code);
  char text[sizeof d_.lastErrorText];
  guiFormatMessage(msg, text, sizeof text, nullptr, 0);
  failed_->push_back(DcgFailedObject{msg, text, objectName(r)});
  guiCopyText(d_.lastErrorText, text);
  // The window gets a reference into the vector, valid only until a later push_back moves the
  // elements.
  if (failedWindow_) failedWindow_->cgAddFailed(failed_->back());
}

// The record's own session comes before the run's; with no record or no session nothing is logged.
void DcgRestoreStats::reportEvent(const RestoreStatus *r, int message) {
  sessObj *s = r && r->session ? r->session : session_;
  if (!s || !r) return;
  cuLogEvent(kEventFlags, s, message, objectName(r).c_str());
}

int DcgRestoreStats::cgMsgFailed(const RestoreStatus *r, int32_t rc) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Entering --> DcgRestoreStats::cgMsgFailed rc=%d\n", rc);
  if (TR_AUDIT) trPrintf(__FILE__, __LINE__, "Failed ==> %s\n", objectName(r).c_str());
  // An object refused at a question is already in the counts. For example, access denied answered
  // with skip makes failed 1 and inspected 1; the RC_SKIP_OBJECT report that follows leaves both
  // at 1. The empty mask still lets the window answer with a stop.
  if (rc == RC_SKIP_OBJECT && countedAtQuestion_) {
    countedAtQuestion_ = false;
    return send(0);
  }
  ++d_.failedCount;
  recordFailure(r, rc, rc);
  const uint16_t msg = DcgRCMap::cgMap(rc);
  if (TR_ERROR) trPrintf(__FILE__, __LINE__, "cgMsgFailed: lastErrMsg = %s, messageID = %d\n", d_.lastErrorText, msg);
  if (r)
    DcgRCMap::cgLog(msg, r->session ? r->session : session_, nullptr,
                    fsNameForDisplay(str(r->fs), str(r->destHl)), str(r->destHl), str(r->destLl), 1);
  ++d_.inspectedCount;
  return send(rmask::kInspected | rmask::kLastError | rmask::kFailed);
}

// Collects both sides of the comparison and returns the prompt's raw answer. The record must not
// be null; both callers check that first.
int DcgRestoreStats::askReplace(const RestoreStatus *r, int variant) {
  const char *ll = str(r->destLl);
  // Drops the first character of the low level name, its separator, so "\a.txt" is shown as
  // "a.txt"; an empty name stays empty.
  const std::string name = *ll ? ll + 1 : "";
  const std::string shownFs = fsNameForDisplay(str(r->fs), str(r->destHl));
  const std::string localPath = *str(r->destHl) ? shownFs + r->destHl : std::string(str(r->fs));
  std::string localSize, localDate;
  std::unique_ptr<FileSpec, void (*)(FileSpec *)> local(fmNewFileSpec(str(r->fs), str(r->destHl), ll),
                                                       [](FileSpec *f) { if (f) fmDeleteFileSpec(f); });
  FioAttrib found{};
  if (local && fioGetAttrib(local.get(), &found) == 0) {
    sizeAndDate(found, &localSize, &localDate);
  } else {
    // If the local file cannot be examined, both its size and its date show the "unknown" text;
    // missing server attributes leave theirs empty.
    localSize = localDate = guiGetMessageText(kTextUnknown);
  }
  std::string serverPath = str(r->hl);
  if (table_) {
    // The server path starts with the file space's name only if the table knows this fsID;
    // otherwise the high level name stands alone.
    if (corrEntry *e = table_->ctFind(table_, static_cast<int32_t>(r->fsID), nullptr))
      serverPath = std::string(str(table_->ctGetName(table_, e))) + serverPath;
  }
  std::string serverSize, serverDate;
  if (r->attrib) sizeAndDate(*r->attrib, &serverSize, &serverDate);
  const int reply = guiPromptReplace(name.c_str(), localPath.c_str(), localDate.c_str(), localSize.c_str(),
                                     serverPath.c_str(), serverDate.c_str(), serverSize.c_str(), variant);
  forcedPump();
  return reply;
}

// Decides on an existing file from the replace mode, asking only for REPL_ASK. Modes other than
// ask, all and force skip the file.
int DcgRestoreStats::cgMsgFileExists(const RestoreStatus *r) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Entering --> DcgRestoreStats::cgMsgFileExists\n");
  if (TR_AUDIT) trPrintf(__FILE__, __LINE__, "File Exists ==> %s\n", objectName(r).c_str());
  // Kept until the next cgMsgStart, even when the file is replaced unasked; cgAskSkip chooses its
  // question by it.
  fileExistsSeen_ = 1;
  if (!r) return RST_SKIP;
  int reply;
  if (r->replaceMode == REPL_ALL || r->replaceMode == REPL_FORCE) return RST_REPLACE;
  if (r->replaceMode == REPL_ASK) reply = askReplace(r, 0);
  else reply = RST_SKIP;
  // A file that is not replaced counts as inspected but not as failed. A replaced one is not
  // counted here, since cgMsgRestored or cgMsgFailed counts it later.
  if (reply != RST_REPLACE && reply != RST_ALL) {
    ++d_.inspectedCount;
    if (send(rmask::kInspected) == RC_ABORT_BY_USER) reply = RC_ABORT_BY_USER;
  }
  return reply;
}

int DcgRestoreStats::cgMsgDiskFull(const RestoreStatus *r, int32_t rc) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Entering --> DcgRestoreStats::cgMsgDiskFull\n");
  // Only the first full disk of a run is counted, listed and logged; repeats get the same reply at
  // once until cgInitRestoreStatus clears the flag.
  if (diskFullSeen_ == 1) return RC_DISK_FULL;
  if (TR_AUDIT) trPrintf(__FILE__, __LINE__, "Disk Full ==> %s\n", objectName(r).c_str());
  ++d_.failedCount;
  ++d_.inspectedCount;
  countedAtQuestion_ = true;
  diskFullSeen_ = 1;
  recordFailure(r, rc, RC_DISK_FULL);
  reportEvent(r, MSG_14009_NOT_WRITTEN);
  // 0xb is kInspected, kLastError and kFailed, the three fields changed here.
  return send(0xb) == RC_ABORT_BY_USER ? RC_ABORT_BY_USER : RC_DISK_FULL;
}

int DcgRestoreStats::cgMsgAccessDenied(const RestoreStatus *r, int32_t rc) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Entering --> DcgRestoreStats::cgMsgAccessDenied\n");
  if (TR_AUDIT) trPrintf(__FILE__, __LINE__, "Access Denied ==> %s\n", objectName(r).c_str());
  if (!r) return RST_SKIP_OBJECT;
  int reply;
  // Once the record says to skip all denied objects, no prompt appears, but each object is still
  // counted and listed as failed below.
  if (r->skipAllDenied) {
    reply = RST_SKIP_OBJECT;
  } else {
    reply = askReplace(r, 1);
    // The prompt is shared with the file-exists case, so its plain replace and skip become this
    // question's retry and skip-object codes. Replace all, skip all and cancel pass through
    // unchanged.
    if (reply == RST_REPLACE) reply = RST_RETRY;
    else if (reply == RST_SKIP) reply = RST_SKIP_OBJECT;
  }
  // With retry or replace all the object gets another attempt, so counting it failed now would be
  // too early.
  if (reply != RST_RETRY && reply != RST_ALL) {
    ++d_.failedCount;
    ++d_.inspectedCount;
    countedAtQuestion_ = true;
    recordFailure(r, rc, RC_ACCESS_DENIED);
    reportEvent(r, MSG_14007_ACCESS_IS_DENIED);
  }
  return send(0xb) == RC_ABORT_BY_USER ? RC_ABORT_BY_USER : reply;
}

int DcgRestoreStats::cgMsgWait(const RestoreStatus *r) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Entering --> DcgRestoreStats::cgMsgWait\n");
  const std::string name = objectName(r);
  if (TR_AUDIT) trPrintf(__FILE__, __LINE__, "Wait for Tape ==> %s\n", name.c_str());
  // Without a window nobody can answer for the volume, so the run is aborted rather than left
  // waiting. Skipping the object is always offered, skipping the volume only if the record allows
  // it.
  mediaReply_ = display_ && r ? display_->cgWaitForMedia(name.c_str(), str(r->volume), str(r->volumeLocation), 1,
                                                         r->volumeSkipAllowed)
                              : RC_ABORT_BY_USER;
  return mediaReply_;
}

int DcgRestoreStats::cgMsgWakeup(Num64 value, double seconds, int32_t mode) {
  updateElapsed();
  uint32_t mask = rmask::kElapsed;
  // Mode 1 counts value for both the run and the object, mode 2 for the object only, mode 3 for
  // the run only; other modes just refresh the time. seconds is added unconverted, so it must be
  // in networkTime's unit, microseconds.
  if (mode == 1 || mode == 3) {
    d_.bytesTransferred = Add64(d_.bytesTransferred, value);
    d_.networkTime += seconds;
    // Adds kBytes and kRates. Adding works like or-ing as the bits differ: mode 1 on a large
    // object gives 0x20 + 0xc00 + 0x2000 = 0x2c20.
    mask += 0xc00;
  }
  if (largeObject_ == 1 && (mode == 1 || mode == 2)) {
    objectBytes_ = Add64(objectBytes_, value);
    // Size 0 can get here before the first cgMsgRestoring, when largeObject_ still has its initial
    // 1; the test keeps a zero divisor from Percent64.
    d_.objectPercent = Num64ToU64(d_.objectSize) == 0 ? 0 : Percent64(objectBytes_, d_.objectSize);
    mask += rmask::kObjectPercent;
  }
  const int reply = send(mask);
  // Tested after send, so a skip agreed to during that very update takes effect now. Clearing it
  // limits the skip to one object.
  if (skipAccepted_ == 1) {
    skipAccepted_ = 0;
    return RC_SKIP_OBJECT;
  }
  return reply;
}

int DcgRestoreStats::cgMsgDataUnavailable(const RestoreStatus *r, int32_t rc) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Entering --> DcgRestoreStats::cgMsgDataUnavailable  ");
  if (TR_AUDIT) trPrintf(__FILE__, __LINE__, "Data Unavailable ==> %s\n", objectName(r).c_str());
  // Raises only the failed count, so the mask below leaves out kInspected.
  ++d_.failedCount;
  recordFailure(r, rc, RC_DATA_UNAVAILABLE);
  reportEvent(r, MSG_14035_SERVERS_COPY_OF_IS);
  send(rmask::kLastError | rmask::kFailed);
  return RC_CONTINUE;
}

int DcgRestoreStats::cgMsgFileReadonly(const RestoreStatus *r, int32_t rc) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Entering --> DcgRestoreStats::cgMsgFileReadonly\n");
  if (TR_AUDIT) trPrintf(__FILE__, __LINE__, "File Read Only ==> %s\n", objectName(r).c_str());
  ++d_.failedCount;
  ++d_.inspectedCount;
  // Makes cgMsgFailed ignore a following RC_SKIP_OBJECT report for this object, which would
  // otherwise count it twice.
  countedAtQuestion_ = true;
  recordFailure(r, rc, RC_ACCESS_DENIED);
  reportEvent(r, MSG_14007_ACCESS_IS_DENIED);
  return send(0xb) == RC_ABORT_BY_USER ? RC_ABORT_BY_USER : RST_SKIP;
}

int DcgRestoreStats::cgMsgSizeExceeded(const RestoreStatus *r, int32_t rc) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Entering --> DcgRestoreStats::cgMsgSizeExceeded\n");
  if (TR_AUDIT) trPrintf(__FILE__, __LINE__, "Size Exceeded ==> %s\n", objectName(r).c_str());
  ++d_.failedCount;
  ++d_.inspectedCount;
  countedAtQuestion_ = true;
  recordFailure(r, rc, RC_FILE_TOO_LARGE);
  reportEvent(r, MSG_14025_FILE_IS_TOO_LARGE);
  return send(0xb) == RC_ABORT_BY_USER ? RC_ABORT_BY_USER : RC_CONTINUE;
}

int DcgRestoreStats::cgMsgWaitForFiles() {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Entering --> DcgRestoreStats::cgMsgWaitForFiles\n");
  phase_ = kPhaseWaitingForFiles;
  guiMessageText(d_.statusText, 15184);
  const int reply = send(rmask::kStatus);
  forcedPump();
  if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "Waiting for restore files from the server...\n");
  return reply;
}

int DcgRestoreStats::cgMsgRestartNotPossible() {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Entering --> DcgRestoreStats::cgMsgRestartNotPossible\n");
  // A no becomes an abort, which cgDispatch also records in aborted_ for the closing status text.
  return guiMessageBox(MSG_5145_INTERRUPTED_RESTORE_CANNOT_GO, GUI_MB_YESNO) ? RST_RETRY : RC_ABORT_BY_USER;
}

int DcgRestoreStats::cgMsgReopen(int type, const RestoreStatus *r) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Entering --> DcgRestoreStats::cgMsgReopen\n");
  // Leaving kPhaseRestoring makes the next cgMsgRestoring send the restoring text again over the
  // reconnect text.
  phase_ = kPhaseReconnecting;
  uint32_t mask = rmask::kStatus;
  switch (type) {
  case 20:
    guiMessageText(d_.statusText, 15187);
    guiMessageText(d_.lastErrorText, 15188);
    mask |= rmask::kLastError;
    break;
  case 21:
    guiMessageText(d_.statusText, 15189, static_cast<int>(r ? r->reconnectValue : 0));
    updateElapsed();
    mask |= rmask::kElapsed;
    break;
  case 22:
    guiMessageText(d_.statusText, 15190);
    guiMessageText(d_.lastErrorText, 15191);
    mask |= rmask::kLastError;
    break;
  case 23:
    // A single blank clears the shown error but is not an empty string, so cgEndRestoreStatus
    // still sees an error text and stores no rates for this run.
    guiCopyText(d_.lastErrorText, " ");
    mask |= rmask::kLastError;
    break;
  default: break;
  }
  const int reply = send(mask);
  forcedPump();
  return reply;
}

int DcgRestoreStats::cgAskSkip(const char *name, int replacePrompt) {
  // The question makes sense only while data is arriving, since the answer is carried out by
  // cgMsgWakeup; after any other callback type nothing is asked.
  if (lastType_ != ::cgMsgWakeup) return 0;
  const int message = replacePrompt != 1 ? 15198 : fileExistsSeen_ == 1 ? 15193 : 15192;
  char caption[200];
  guiFormatMessage(kSkipCaption, caption, sizeof caption, nullptr, 0);
  const int yes = guiMessageBox(message, GUI_MB_YESNO, caption, name ? name : "");
  // Only noted here: the next check in cgMsgWakeup hands RC_SKIP_OBJECT to the engine.
  skipAccepted_ = yes ? 1 : 0;
  return yes ? RC_SKIP_OBJECT : 0;
}

void DcgRestoreStats::cgEndRestoreStatus() {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Entering --> DcgRestoreStats::cgEndRestoreStatus\n");
  updateElapsed();
  const double full = d_.elapsedTotal;
  // The estimate gets the time without the callback's share: 60 seconds of run with 15 spent in
  // prompts is stored as 45,000,000 microseconds. The full time is put back below for the window
  // and the statistics.
  d_.elapsedTotal = full - callbackTime_;
  // A run with any last error text stores no rates, so its figures do not reach the estimate.
  if (estimate_ && d_.lastErrorText[0] == '\0')
    estimate_->cgStoreRates(d_.restoredCount, d_.inspectedCount, d_.bytesTransferred, d_.elapsedTotal,
                            d_.networkTime, EST_COMPRESSION_UNKNOWN);
  d_.elapsedTotal = full;
  guiMessageText(d_.statusText, aborted_ ? 15186 : 15185);
  // 0x41e1 is inspected count, elapsed time, the three name parts and status.
  send(0x41e1);
  // A run that only skipped existing files has both counts at 0 and writes no statistics, even
  // though its inspected count is higher.
  if (d_.restoredCount == 0 && d_.failedCount == 0) return;
  const bool alive = session_ && isSessionAlive(session_) == 1;
  // With a dead session the figures are still worth producing if the statistics trace is on; the
  // events then go out with flags 0, without the server bit.
  if (!alive && !TR_STATS) return;
  if (alive) session_->sessFlushEvent(session_);
  writeStatistics(alive ? kEventToServer : 0);
  // Best effort on the way out; a dead session is closed next.
  if (alive) static_cast<void>(sessFlushVerb(session_));
}

// Builds one table of message and text pairs and runs it through the event log and then the trace,
// so both show the same figures in the same order.
void DcgRestoreStats::writeStatistics(uint8_t flags) {
  char restored[40], failed[40];
  numFormatLong(static_cast<long>(d_.restoredCount), restored, sizeof restored, 0);
  numFormatULong(d_.failedCount, failed, sizeof failed, 0);
  GuiRunFigures f;
  guiRunFigures(d_.bytesTransferred, d_.networkTime, d_.elapsedTotal, d_.elapsed, &f);
  // Removes the padding blanks in front of a formatted number and turns a null into an empty text.
  auto lead = [](const char *s) {
    while (s && *s == ' ') ++s;
    return s ? s : "";
  };
  const int countMsg = d_.runKind == GUI_RUN_RESTORE ? 14955 : 14956;
  // 14963 is the data transfer time: it gets the seconds spent receiving,
  // as the backup's statistics give it, not a rate.
  const struct {
    int message;
    const char *text;
  } lines[] = {{countMsg, lead(restored)}, {14959, lead(failed)}, {14961, f.bytes},   {14963, f.transferTime},
               {14966, f.networkRate},     {14967, f.aggregateRate}, {14964, f.elapsed}};
  // The table holds pointers into restored, failed and f, so those buffers must live until both
  // loops are done.
  if (session_)
    for (const auto &l : lines) cuLogEvent(flags, session_, l.message, l.text);
  if (!TR_STATS) return;
  for (const auto &l : lines) trPrintMsg(__FILE__, __LINE__, l.message, l.text);
}

// The run controllers' base: the codes a run's windows send alike to the
// backup and the restore side, and the failed-objects list they open.

#include "guirunctl.h"

#include "optparse.h"

DcgFailedListTarget *guiOpenRunFailedList(DcgRunHolder *holder, DcgController *owner, DcgRunStatistics *stats) {
  DcgFailedListTarget *list = holder ? holder->cgOpenFailedList(owner) : nullptr;
  if (list && stats) {
    // The failures so far are copied in before the statistics learn of the list, so they stand
    // ahead of the later ones.
    if (const auto *failed = stats->FailedList())
      for (const DcgFailedObject &f : *failed) list->cgAddFailed(f);
    stats->cgSetFailedList(list);
  }
  return list;
}

DcgRunController::DcgRunController(DcgActionController *dispatcher, sessObj *session, int closeCode,
                                   int closedCode)
    : dispatcher_(dispatcher), session_(session), closeCode_(closeCode), closedCode_(closedCode) {
  readReopenOption();
}

void DcgRunController::readReopenOption() {
  optionObject *o = optGetCurrentObj();
  const OptionValues *v = o ? optGetValues(o) : nullptr;
  // Without options the value is 0, and the window closes after the run.
  reopenWindow_ = v ? v->guiTreeViewAfterBackup : 0;
}

int DcgRunController::runMessage(int code, intptr_t arg) {
  // The close code is a constructor argument, not a constant, so it cannot be a case label below.
  if (code == closeCode_) {
    closeWindow();
    if (dispatcher_) dispatcher_->cgMessage(closedCode_, 0);  // this controller is gone after it
    return 0;
  }
  switch (code) {
  case runcode::kProgressClosed:
    endRun();
    // Only the value 1 brings the window back, and the option is then read afresh for the next
    // run. Otherwise the controller sends itself the close code, after which it may be gone, so no
    // member is touched afterwards.
    if (reopenWindow_ == 1 && runWindow()) {
      readReopenOption();
      runWindow()->cgShow();
    } else {
      cgMessage(closeCode_, 0);
    }
    return 0;
  case runcode::kFailedList:
    // An open list is only raised; if opening failed earlier, the pointer is still null and the
    // next request tries again.
    if (failedList_) failedList_->cgBringFailedListToTop();
    if (!failedList_) failedList_ = guiOpenRunFailedList(runHolder(), this, runStatistics());
    return 0;
  case runcode::kRefresh:
    if (DcgRunStatistics *stats = runStatistics()) stats->cgRefreshDisplay();
    return 0;
  case runcode::kStatusText:
    if (DcgRunWindow *window = runWindow()) window->cgSetStatusText(reinterpret_cast<const char *>(arg));
    return 0;
  case runcode::kFailedClosed:
    // The list is closing, so both pointers to it are dropped; otherwise later failures would be
    // sent to a window that is gone.
    failedList_ = nullptr;
    if (DcgRunStatistics *stats = runStatistics()) stats->cgSetFailedList(nullptr);
    return 0;
  default: return -1;
  }
}

// The run controllers' one base: what the backup, archive, archive-delete,
// restore and retrieve controllers share. It keeps the dispatcher and the
// session, the failed-objects list and whether the selection window comes
// back after a run, and answers the codes a run's windows send
// alike on both sides (failed list, refresh, status text, end of the
// progress, close). The side's window, holder and statistics are reached
// through the three small interfaces below, which both sides' own types
// implement.
#pragma once

#include "guicodes.h"
#include "guictl.h"
#include "guirunrec.h"

#include <cstdint>
#include <vector>

class DcgActionController;
struct sessObj;

// What a run controller needs of its selection window.
class DcgRunWindow {
 public:
  virtual ~DcgRunWindow() = default;
  virtual void cgShow() = 0;
  virtual void cgHide() = 0;
  virtual void cgBringToTop() = 0;
  // Closes and destroys the window.
  virtual void cgClose() = 0;
  virtual void cgSetStatusText(const char *text) = 0;
};

// What it needs of the activity holder of a run's progress windows.
class DcgRunHolder {
 public:
  virtual ~DcgRunHolder() = default;
  // The failed-objects list over the progress window, or null.
  virtual DcgFailedListTarget *cgOpenFailedList(DcgController *controller) = 0;
};

// What it needs of a run's statistics.
class DcgRunStatistics {
 public:
  virtual ~DcgRunStatistics() = default;
  // Where the failures go as they arrive (null: nowhere).
  virtual void cgSetFailedList(DcgFailedListTarget *window) = 0;
  virtual void cgDetachDisplay() = 0;
  virtual void cgRefreshDisplay() = 0;
  // The failures so far; null before the first.
  virtual const std::vector<DcgFailedObject> *FailedList() const = 0;
};

// Opens the failed-objects list through the holder for owner and fills it
// with the failures stats listed so far; stats then add each new one to it
// (stats may be null). The list, or null when none could be opened.
DcgFailedListTarget *guiOpenRunFailedList(DcgRunHolder *holder, DcgController *owner, DcgRunStatistics *stats);

class DcgRunController : public DcgController {
 public:
  // 1 when the selection window comes back after the run.
  int ReopenWindow() const { return reopenWindow_; }

 protected:
  // closeCode: the code the controller sends itself to close its window;
  // closedCode: what it then tells the dispatcher.
  DcgRunController(DcgActionController *dispatcher, sessObj *session, int closeCode, int closedCode);

  // The side's window, holder and statistics, each null when there is none.
  virtual DcgRunWindow *runWindow() const = 0;
  virtual DcgRunHolder *runHolder() const = 0;
  virtual DcgRunStatistics *runStatistics() const = 0;
  // Closes the window and frees its model.
  virtual void closeWindow() = 0;
  // Frees the ended run's holder and statistics, the failed list closed
  // first (it would report its end to a run that is gone).
  virtual void endRun() = 0;

  // The codes both sides answer alike: 3500, 3501, 3505, 3603, 3900 and
  // the close code; -1 for any other code.
  int runMessage(int code, intptr_t arg);
  // Reads whether the selection window comes back after a run.
  void readReopenOption();

  DcgActionController *dispatcher_;
  sessObj *session_;
  const int closeCode_;
  const int closedCode_;
  DcgFailedListTarget *failedList_ = nullptr;
  int reopenWindow_ = 0;
};

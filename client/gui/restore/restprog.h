// The restore progress windows and their activity holder: the detailed
// window (counts, names, sizes, rates, the object's progress bar and the
// last error) and the summary window (phase, file space, failures), one at
// a time in a child frame; the user switches between them during a run,
// stops it, skips an object or asks for the failed objects. The holder
// turns the statistics' display updates into the shown window's updates
// and its buttons into codes for the run's controller.
#pragma once

#include "guictl.h"
#include "guiwin.h"
#include "restwin.h"

class DFailedListView;

class DRestActivityWindow : public DBaseWindow {
  DECLARE_DYNCREATE(DRestActivityWindow)
 public:
  DRestActivityWindow() : DBaseWindow(203) {}
  void OnInitialUpdate() override;
  // 140 go on, 101 once the user asked to stop.
  virtual int cgUpdate(const DcgRestoreDisplay &display, uint32_t mask);
  virtual void cgRunEnded();
  virtual void cgSetRunKind(int kind);
  // The frame's close box: after the end it closes the run's window (the
  // holder closes the frame); true when the frame is to close itself (a
  // window the other kind replaced).
  virtual bool cgFrameClose();
  void cgSetHolder(DcgController *holder) { holder_ = holder; }
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  HBRUSH OnCtlColor(CDC *dc, CWnd *control, UINT kind);
  BOOL OnHelpInfo(HELPINFO *info);

  int stopRequested_ = 0, ended_ = 0, skipPending_ = 0, failureSeen_ = 0, runKind_ = 0;
  bool replaced_ = false;

 protected:
  explicit DRestActivityWindow(UINT templateId) : DBaseWindow(templateId) {}
  struct Buttons {
    UINT stop, skip, failed, help;
  };
  virtual Buttons buttons() const { return {0, 0, 0, 0}; }
  virtual void initialTexts() {}
  // Red text: the control ids shown in red now.
  virtual bool red(UINT) const { return false; }
  void send(int code, intptr_t arg = 0);
  void text(UINT id, const char *value);
  void textById(UINT id, int number);
  void enable(UINT id, bool on);
  void stopOrClose();
  void skipObject();
  void skipDone();
  // Step 12 and 13 of an update: the pump, then a stop asked for.
  int pumpAndReply();
  DcgController *holder_ = nullptr;
  DHelpIdMap help_;
  DECLARE_MESSAGE_MAP()
};

class DRestActivityHigh : public DRestActivityWindow {
  DECLARE_DYNCREATE(DRestActivityHigh)
 public:
  DRestActivityHigh() : DRestActivityWindow(203) {}
  int cgUpdate(const DcgRestoreDisplay &display, uint32_t mask) override;
  void cgRunEnded() override;
  void cgSetRunKind(int kind) override;
  // The window shows no icon of its own on this platform.
  void cgSetIcon(void *) {}

 protected:
  Buttons buttons() const override { return {1374, 1373, 1365, 1781}; }
  void initialTexts() override;
  bool red(UINT id) const override { return id == 1503 || (id == 1364 && failureSeen_ == 1); }
};

class DRestActivityLow : public DRestActivityWindow {
  DECLARE_DYNCREATE(DRestActivityLow)
 public:
  DRestActivityLow() : DRestActivityWindow(3089) {}
  int cgUpdate(const DcgRestoreDisplay &display, uint32_t mask) override;
  void cgRunEnded() override;
  void cgSetRunKind(int kind) override;

 protected:
  Buttons buttons() const override { return {1893, 0, 1891, 1892}; }
  void initialTexts() override;
  bool red(UINT id) const override { return id == 1888 && failureSeen_ == 1; }
};

// The activity holder of a restore or retrieve run (restore mode): owns the
// progress window shown and passes the window's codes on; 3202 and 3204
// switch between the summary and the detailed window.
class DRestoreProgressHolder : public DcgRestoreHolder, public DcgController {
 public:
  explicit DRestoreProgressHolder(DcgController *controller);
  ~DRestoreProgressHolder() override;
  int cgMessage(int code, intptr_t arg) override;
  int cgUpdateRestore(DcgRestoreDisplay display, uint32_t mask) override;
  void cgSetRunKind(int runKind) override;
  void cgCloseProgress() override;
  void cgNetActivity(int) override {}
  int cgWaitForMedia(const char *name, const char *volume, const char *location, int skipObject,
                     int skipVolume) override;
  void cgShowRestoreProgress(DcgRestoreWindow *owner) override;
  void cgRunEnded() override;
  DcgFailedListTarget *cgOpenFailedList(DcgController *controller) override;
  void cgCloseFailedList() override;
  DRestActivityWindow *View() const { return view_; }

 private:
  void open(bool detailed);
  DcgController *controller_;
  DRestActivityWindow *view_ = nullptr;
  bool detailed_ = true;
  int runKind_ = 0;
  bool ended_ = false;
  CDocTemplate *templates_[2] = {};
  // The failed-objects list this holder opened; the controller asks to
  // close it only while it is open.
  DFailedListView *failedList_ = nullptr;
};

// The part of the restore window set that exists: the progress holder and
// the destination dialog. The selection windows, the estimate and the list
// of interrupted restores come with their own windows, which complete the
// set and register it (guiSetRestoreWindows).
class DRestoreWindowParts : public DcgRestoreWindows {
 public:
  DcgRestoreHolder *cgNewHolder(DcgController *controller) override;
  int cgRunDestinationDialog(DcgRestoreDestination *destination) override;
};

namespace restids {
constexpr UINT kHighTemplate = 203, kLowTemplate = 3089, kHighStop = 1374, kHighSkip = 1373, kHighFailed = 1365,
               kHighSummary = 1897, kLowStop = 1893, kLowFailed = 1891, kLowDetail = 1894;
}  // namespace restids

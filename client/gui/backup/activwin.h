// The progress windows of a backup, archive or archive deletion and the
// activity holder that owns them. The holder shows one window at a time,
// the detailed DActivityHigh or the summary DActivityLow, hands it the
// statistics' display record, switches between the two on the user's
// request and passes every other code of the windows to the controller
// that runs the job. A window never runs anything itself: its buttons set
// flags or send codes, and the engine learns of them through the reply of
// the next update.
#pragma once

#include "guicodes.h"
#include "backwin.h"
#include "guictl.h"
#include "guiwin.h"

#include <cstdint>
#include <vector>

class DcgActivityController;


class DActivityWindow : public DBaseWindow {
  DECLARE_DYNCREATE(DActivityWindow)
 public:
  DActivityWindow() : DBaseWindow(124) {}
  struct State {
    int stopRequested;
    int ended;
    int skipPending;
  };
  // The reply for the engine: 140 go on, 101 stop.
  virtual int cgUpdate(DcgBackupDisplay display, uint32_t mask);
  virtual void cgRunEnded();
  virtual int cgClose();
  virtual void cgSetRunKind(int kind);
  virtual void cgGetState(State *state) const;
  virtual void cgSetState(int stopRequested, int ended, int skipPending);
  virtual void cgNotify(int) {}
  virtual void cgStopOrClose(UINT button, UINT second);
  virtual void cgShowFailedList();
  virtual void cgShowDetail();
  virtual void cgShowSummary();

  DcgController *holder_ = nullptr;
  int stopRequested_ = 0, ended_ = 0, skipPending_ = 0, failureSeen_ = 0, runKind_ = 0;

  // The control whose text turns red once a failure was seen (0: none).
  UINT FailedCountId() const { return failedCountId_; }

 protected:
  explicit DActivityWindow(UINT templateId) : DBaseWindow(templateId) {}
  int send(int code, intptr_t arg = 0);
  void setMessage(UINT id, int message);
  void setText(UINT id, const char *text);
  void enable(UINT id, int on);
  // Codes that close or switch the window run from the message loop, not
  // inside the click: the holder may destroy this window for them.
  void post(int code);
  LRESULT OnDeferredCode(WPARAM code, LPARAM);
  HBRUSH OnCtlColor(CDC *dc, CWnd *control, UINT kind);
  void openHelp();
  void OnDestroy();
  void markProgressFrame();
  // After the pump ran inside an update: the reply (steps shared by both).
  int replyAfterPump();
  void restoreAfterSkip();

  DHelpIdMap helpIds_;
  UINT failedCountId_ = 0, lastErrorId_ = 0;
  DECLARE_MESSAGE_MAP()
};

class DActivityLow : public DActivityWindow {
  DECLARE_DYNCREATE(DActivityLow)
 public:
  DActivityLow() : DActivityWindow(140) {}
  void OnInitialUpdate() override;
  void OnActivateView(BOOL, CView *, CView *) override {}
  int cgUpdate(DcgBackupDisplay display, uint32_t mask) override;
  void cgRunEnded() override;
  void cgSetRunKind(int kind) override;

 protected:
  void OnStop() { cgStopOrClose(1188, 0); }
  void OnFailed() { cgShowFailedList(); }
  void OnDetail() { cgShowDetail(); }
  void OnHelp() { openHelp(); }
  DECLARE_MESSAGE_MAP()
};

class DActivityHigh : public DActivityWindow {
  DECLARE_DYNCREATE(DActivityHigh)
 public:
  DActivityHigh() : DActivityWindow(141) {}
  void OnInitialUpdate() override;
  void OnActivateView(BOOL, CView *, CView *) override {}
  int cgUpdate(DcgBackupDisplay display, uint32_t mask) override;
  void cgRunEnded() override;
  void cgSetRunKind(int kind) override;
  virtual void cgSetIcon(int kind);
  virtual void cgSkipObject();

 protected:
  void OnStop() { cgStopOrClose(1228, 1227); }
  void OnSkip() { cgSkipObject(); }
  void OnFailed() { cgShowFailedList(); }
  void OnSummary() { cgShowSummary(); }
  void OnHelp() { openHelp(); }
  BOOL OnHelpInfo(HELPINFO *info);
  DECLARE_MESSAGE_MAP()
};

// The frame of a progress window: closing it after the run ended acts as
// the window's close button; before that it does nothing.
class DActivityFrame : public DBaseChildFrame {
  DECLARE_DYNCREATE(DActivityFrame)
 public:
  void OnClose();

 protected:
  DECLARE_MESSAGE_MAP()
};

// The activity holder of a backup-kind job (mode 1).
class DcgActivityController : public DcgController, public DcgProgressHolder {
 public:
  explicit DcgActivityController(DcgController *owner) : owner_(owner) {}
  ~DcgActivityController() override;
  DcgActivityController(const DcgActivityController &) = delete;
  DcgActivityController &operator=(const DcgActivityController &) = delete;

  // 3202 and 3204 switch the window; every other code goes to the owner.
  int cgMessage(int code, intptr_t arg) override;

  // The holder's own operations.
  void Show();
  void Hide();
  void SetMode(int mode);
  void Close();
  DActivityWindow *CurrentView() const;
  int SetJobKind(int kind);

  // What the statistics and the controller ask of it.
  int cgUpdateBackup(DcgBackupDisplay display, uint32_t mask) override;
  void cgSetRunKind(int runKind) override { SetJobKind(runKind); }
  void cgCloseProgress() override { Close(); }
  void cgNetActivity(int phase) override;
  int cgWaitForMedia(const char *name, const char *text1, const char *text2, int enableSkipObject,
                     int enableSkipVolume) override;
  void cgShowBackupProgress(DcgSelectionWindow *owner) override;
  void cgRunEnded() override;
  DcgFailedListTarget *cgOpenFailedList(DcgController *controller) override;

  int Shown() const { return shown_; }
  // A window of the holder was destroyed.
  void ViewGone(DActivityWindow *view);

 private:
  DActivityWindow *open(bool detailed);
  void retire(DActivityWindow *view);
  void destroyRetired();
  void switchTo(bool detailed);

  DcgController *owner_;
  DActivityWindow *low_ = nullptr, *high_ = nullptr;
  int shown_ = 0, mode_ = 0, jobKind_ = 0;
  // Updates running inside a window; a window switched away from while
  // one runs is hidden and destroyed only once it has returned.
  int depth_ = 0;
  std::vector<DActivityWindow *> retired_;
};

// Opens (or activates) a progress window of that class; null when none
// can be made.
DActivityWindow *cgOpenActivityLow();
DActivityWindow *cgOpenActivityHigh();

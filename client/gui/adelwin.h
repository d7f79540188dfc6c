// The archive-delete window: where the user deletes archived objects of
// the server, chosen by archive description. Its frame holds the dialog bar
// (estimate, delete, help) and a one-pane status bar; the form view under
// it carries the model and talks to the archive-delete controller. The tree
// and list panes come with the selection windows' view bases.
#pragma once

#include "backwin.h"
#include "guiwin.h"

class DTreeDataSource;

class DArchiveDeleteByTree : public DBaseWindow, public DcgSelectionWindow {
  DECLARE_DYNCREATE(DArchiveDeleteByTree)
 public:
  DArchiveDeleteByTree() : DBaseWindow(3063) {}
  void OnInitialUpdate() override;
  void OnActivateView(BOOL activate, CView *activated, CView *deactivated) override;
  int WindowEvent(int code, intptr_t arg) override;

  virtual int cgCloseWindow();
  virtual void cgPrepare() {}
  virtual void cgSetDataModel(DTreeDataSource *model);
  virtual void cgSetStatus(const char *text);
  virtual void cgStatusHook(intptr_t) {}
  virtual void cgRun();
  virtual void cgEstimate();
  virtual void cgCloseRequest();

  // What the controller asks of its window.
  void cgShow() override { Show(); }
  void cgHide() override { Hide(); }
  void cgBringToTop() override { BringToTop(); }
  void cgClose() override { cgCloseWindow(); }
  void cgSetStatusText(const char *text) override { cgSetStatus(text); }
  void cgSetModel(DTreeDataSource *model) override { cgSetDataModel(model); }

  DTreeDataSource *Model() const { return model_; }
  DcgController *controller_ = nullptr;

 protected:
  // The code goes to the controller while the model is not busy.
  void sendLocked(int code);
  void setTitle();
  DTreeDataSource *model_ = nullptr;
  DECLARE_MESSAGE_MAP()

 public:
  void OnRun() { cgRun(); }
  void OnEstimateButton() { cgEstimate(); }
  void OnHelpButton();
  void OnUpdateButton(CCmdUI *ui) { ui->Enable(TRUE); }
};

class DChildArchiveDeleteTreeFrame : public DBaseChildFrame {
  DECLARE_DYNCREATE(DChildArchiveDeleteTreeFrame)
 public:
  int OnCreate(LPCREATESTRUCT cs);
  void OnClose();
  LRESULT OnCloseRequest(WPARAM, LPARAM);
  CDialogBar bar_;
  CStatusBar status_;

 protected:
  DECLARE_MESSAGE_MAP()
};

// Opens the window (one at a time) for the controller; null when it cannot
// be made.
DArchiveDeleteByTree *cgOpenArchiveDeleteWindow(DcgController *controller);

// Ids the tests look at.
namespace adelids {
constexpr UINT kBar = 3063, kEstimate = 1752, kDelete = 1751, kHelp = 1768;
}  // namespace adelids

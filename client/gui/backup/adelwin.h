// The archive-delete window: where the user picks archived objects of the
// server, grouped by archive description, and deletes them. Built as the
// backup window is: a frame with its dialog bar (estimate, delete, help), a
// one-pane status line, the tree and list panes over the server's archive
// model, and the hidden form that talks to the archive-delete controller.
#pragma once

#include "archcont.h"
#include "guibackw.h"

// Ids the tests look at.
namespace adelids {
constexpr UINT kBar = 3063, kEstimate = 1752, kDelete = 1751, kHelp = 1768;
}  // namespace adelids

class DArchiveDeleteTreeView : public DSelectionTreePane {
  DECLARE_DYNCREATE(DArchiveDeleteTreeView)
};

class DArchiveDeleteListView : public DSelectionListView {
  DECLARE_DYNCREATE(DArchiveDeleteListView)
};

using DArchiveDeleteDialogBar = DSelectionDialogBar;

class DChildArchiveDeleteTreeFrame : public DSelectionTreeFrame {
  DECLARE_DYNCREATE(DChildArchiveDeleteTreeFrame)

 protected:
  Layout layout() const override;
};

class DArchiveDeleteByTree : public DSelectionForm {
  DECLARE_DYNCREATE(DArchiveDeleteByTree)
 public:
  DArchiveDeleteByTree() : DSelectionForm(adelids::kBar, 15890) {}
  void OnInitialUpdate() override;

  virtual int cgCloseWindow() { return closeFrame(); }
  virtual void cgPrepare() {}
  // Sets the model's any-entry option before the tree is filled.
  virtual void cgSetDataModel(DTreeDataSource *model);
  virtual void cgSetStatus(const char *text) { setStatus(text); }
  virtual void cgStatusHook(intptr_t) {}
  virtual void cgRun() { sendLocked(acode::kDelete); }
  virtual void cgEstimate() { sendLocked(runcode::kEstimate); }
  virtual void cgCloseRequest() { closeLocked(acode::kDeleteClose); }
  virtual void cgObjectInfo() { showObjectInfo(); }
  virtual void cgFind() { startFind(); }

  // What the controller asks of its window.
  void cgClose() override { cgCloseWindow(); }
  void cgSetStatusText(const char *text) override { cgSetStatus(text); }
  void cgSetModel(DTreeDataSource *model) override {
    cgPrepare();
    cgSetDataModel(model);
  }

  void OnHelpButton();

 protected:
  DECLARE_MESSAGE_MAP()
};

// Opens (or brings forward) the archive-delete window over owner's frame;
// null when it cannot be made.
DArchiveDeleteByTree *cgOpenArchiveDeleteWindow(CWnd *owner);

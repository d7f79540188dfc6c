// The backup selection window: one MDI child frame with the backup dialog
// bar, a splitter of the tree and list panes over the local model, a status
// line, and the hidden form that carries the window's state. The window
// never talks to the server or walks the selection itself: buttons, keys
// and menu commands become codes for the backup controller. The set of
// work windows the backup controller opens its window through is here too.
#pragma once

#include "afxext.h"
#include "backcont.h"
#include "backwin.h"
#include "selwin.h"

// Controls of the backup dialog bar (template 102) and the frame's ids.
namespace bwid {
constexpr UINT kTemplate = 102, kTypeCombo = 1163, kBackup = 1142, kOptions = 1165, kEstimate = 1144, kHelp = 1770,
               kStatusBar = 32834, kObjectInfo = 32800;
constexpr UINT kDocTemplate = 152;
}  // namespace bwid

// The form of the windows the backup-side controllers open.
class DSelectionForm : public DSelectionFormBase, public DcgSelectionWindow {
  DECLARE_DYNAMIC(DSelectionForm)
 public:
  using DSelectionFormBase::DSelectionFormBase;
  void cgShow() override { Show(); }
  void cgHide() override { Hide(); }
  void cgBringToTop() override { BringToTop(); }
};

// Opens a selection window's frame through its document template (or
// brings the open one forward) for the window owner; its form, or null.
DSelectionForm *guiOpenSelectionFrame(CDocTemplate *tmpl, const CRuntimeClass *formClass, CWnd *owner);

// The backup window's panes: the local model's creation date in column 3
// and the management class sorting in column 4; Space in the list ticks
// the first selected item.
class DBackupTreeView : public DSelectionTreePane {
  DECLARE_DYNCREATE(DBackupTreeView)
};

class DBackupListView : public DSelectionListPane {
  DECLARE_DYNCREATE(DBackupListView)
 public:
  BOOL PreTranslateMessage(MSG *msg) override;

 protected:
  int compareNodes(TreeNode a, TreeNode b, int column) override;
  bool columnText(TreeNode n, int column, char *out, size_t size) override;
  int columnCount() const override { return 4; }
};

// The archive and archive-delete lists add column 4: the management class
// the object's attributes name, empty for an object without attributes.
class DSelectionListView : public DBackupListView {
  DECLARE_DYNAMIC(DSelectionListView)

 protected:
  bool columnText(TreeNode n, int column, char *out, size_t size) override;
  int columnCount() const override { return 5; }
};

using DBackupDialogBar = DSelectionDialogBar;

class DChildBackupTreeFrame : public DSelectionTreeFrame {
  DECLARE_DYNCREATE(DChildBackupTreeFrame)
 public:
  // The help button has no work of its own (F1 gives its help): this
  // handler keeps it enabled.
  void OnBarButton() {}

 protected:
  Layout layout() const override;
  DECLARE_MESSAGE_MAP()
};

class DBackupByTree : public DSelectionForm {
  DECLARE_DYNCREATE(DBackupByTree)
 public:
  DBackupByTree();
  void OnInitialUpdate() override;
  // The bar's Help button: the backup window's help topic.
  void OnHelpButton();

  virtual int cgCloseWindow() { return closeFrame(); }
  virtual void cgSetChoices(const DcgBackupChoices &choices) { choices_ = choices; }
  virtual void cgGetChoices(DcgBackupChoices *out) const {
    if (out) *out = choices_;
  }
  virtual void cgFillTypeList();
  virtual void cgSetDataModel(DTreeDataSource *model);
  virtual void cgSetStatus(const char *text);
  virtual void cgHook(intptr_t) {}
  virtual void cgRun();
  virtual void cgOptions();
  virtual void cgObjectInfo() { showObjectInfo(); }
  virtual void cgEstimate() { sendLocked(runcode::kEstimate); }
  virtual void cgCloseRequest();
  virtual void cgFind() { startFind(); }

  // The controller's view of the window.
  void cgClose() override { cgCloseWindow(); }
  void cgSetStatusText(const char *text) override { cgSetStatus(text); }
  void cgSetModel(DTreeDataSource *model) override { cgSetDataModel(model); }
  void cgSetBackupChoices(const DcgBackupChoices &choices) override {
    cgSetChoices(choices);
    cgFillTypeList();
  }
  void cgGetBackupChoices(DcgBackupChoices *out) override { cgGetChoices(out); }

 protected:
  CComboBox *typeCombo() const;
  DcgBackupChoices choices_{};
  DECLARE_MESSAGE_MAP()
};

// Opens (or brings forward) the backup window over owner's frame; null
// when it cannot be made.
DBackupByTree *cgOpenBackupWindow(CWnd *owner);

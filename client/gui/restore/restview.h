// The restore selection window: one MDI child frame with the restore dialog
// bar (point-in-time text and buttons), a splitter of the tree and list
// panes over the server model, a status line, and the hidden form that
// carries the window's state. The window restores nothing itself: buttons,
// keys and menu commands become codes for the restore controller, which
// gives the window its model, its options record and the point in time.
// The retrieve window (retrview.h) is this window with fewer parts.
#pragma once

#include "afxext.h"
#include "guictl.h"
#include "restwin.h"
#include "selwin.h"

class DFindDialog;
class DTreeSearch;
class DRestoreByTree;

// Controls of the restore dialog bar (template 194), the frame's ids and
// the window's menu commands.
namespace rwid {
constexpr UINT kTemplate = 194, kPitText = 1740, kPointInTime = 1737, kOptions = 1282, kRestore = 1280,
               kEstimate = 1283, kHelp = 1784, kStatusBar = 32834, kDocTemplate = 210;
constexpr UINT kShowAll = 32798, kShowActive = 32799, kObjectInfo = 32800, kFind = 32815;
}  // namespace rwid

// The restore window's panes: the list adds the creation date (column 3),
// the date the server stored the object (4) and the management class (5),
// and sorts them under the model's lock.
class DRestoreTreeView : public DSelectionTreePane {
  DECLARE_DYNCREATE(DRestoreTreeView)
};

class DRestoreListView : public DSelectionListPane {
  DECLARE_DYNCREATE(DRestoreListView)

 protected:
  int compareNodes(TreeNode a, TreeNode b, int column) override;
  bool columnText(TreeNode n, int column, char *out, size_t size) override;
  int columnCount() const override { return 6; }
};

using DRestoreDialogBar = DSelectionDialogBar;

// The restore frame adds the choice between active and all versions.
class DChildRestoreTreeFrame : public DSelectionTreeFrame {
  DECLARE_DYNCREATE(DChildRestoreTreeFrame)
 public:
  void OnShowActive() { switchVersions(0); }
  void OnShowAll() { switchVersions(1); }
  void showVersionChecks();
  DRestoreByTree *RestoreForm() const;

  // 1 while all versions are shown (the checked one of 32798 and 32799).
  int displayMode = 0;

 protected:
  Layout layout() const override;
  void switchVersions(int all);
  DECLARE_MESSAGE_MAP()
};

class DRestoreByTree : public DSelectionFormBase, public DcgRestoreWindow {
  DECLARE_DYNCREATE(DRestoreByTree)
 public:
  DRestoreByTree();
  void OnInitialUpdate() override;

  virtual int cgCloseWindow() { return closeFrame(); }
  void cgSetChoices(DcgRestoreOptions *options) override { optionsRecord = options; }
  virtual DcgRestoreOptions *cgGetChoices() const { return optionsRecord; }
  void cgSetPointInTime(DcgDateTime *date, int *on, int supported) override;
  void cgSetDataModel(DTreeDataSource *model, int refill) override;
  void cgResetPanes() override;
  void cgSetStatusText(const char *text) override { setStatus(text); }
  virtual void cgShowPointInTime();
  virtual void cgRun();
  virtual void cgOptions();
  virtual void cgEstimate();
  virtual void cgCloseRequest();
  virtual void cgSetShowInactive(int showAll);
  virtual void cgFind() { startFind(); }
  // The object-information dialog on the focused object.
  virtual void cgObjectInfo() { showObjectInfo(); }
  virtual void cgChoosePointInTime();
  void OnHelpButton();

  // The controller's view of the window.
  void cgShow() override { Show(); }
  void cgHide() override { Hide(); }
  void cgBringToTop() override { BringToTop(); }
  void cgClose() override { cgCloseWindow(); }

  DFindDialog *FindDialog() const { return find.findDialog; }

  DcgRestoreOptions *optionsRecord = nullptr;
  DcgDateTime *pitDate = nullptr;
  int *pitOn = nullptr;
  int pitSupported = 0;
  DRestoreDialogBar *dialogBar = nullptr;
  CWnd *hubView = nullptr;
  int showInactiveArgument = 0;

 protected:
  DRestoreByTree(UINT templateId, int titleMessage) : DSelectionFormBase(templateId, titleMessage) {}
  // The texts of the bar's buttons at initial update.
  virtual void barTexts();
  // 1 restore flavour of the options dialog, 0 retrieve.
  virtual int optionsMode() const { return 1; }
  virtual int insertDateColumnText() const { return 15107; }
  virtual UINT helpButton() const { return rwid::kHelp; }
  bool columnsInserted_ = false;
  DECLARE_MESSAGE_MAP()
};

// Opens a restore window through its document template over the hub view;
// null when it cannot be made.
DRestoreByTree *cgOpenRestoreWindow(CWnd *mainWindow, CWnd *hubView);
// The same for the window class of a document template (the retrieve
// window uses it with its own).
DRestoreByTree *guiOpenRestoreKindWindow(UINT docTemplate, const CRuntimeClass *viewClass, CWnd *hubView);

// The window set of the restore and retrieve controllers, registered by the
// application at start-up.
DcgRestoreWindows *guiRestoreWindowSet();
void guiInstallRestoreWindows();

// The restore selection window: one MDI child frame with the restore dialog
// bar (point-in-time text and buttons), a splitter of the tree and list
// panes over the server model, a status line, and the hidden form that
// carries the window's state. The window restores nothing itself: buttons,
// keys and menu commands become codes for the restore controller, which
// gives the window its model, its options record and the point in time.
// The retrieve window (retrview.h) is this window with fewer parts.
#pragma once

#include "afxext.h"
#include "admwin.h"
#include "findres.h"
#include "guiapp.h"
#include "guiview.h"
#include "guiwin.h"
#include "restwin.h"

class DFindDialog;
class DTreeSearch;
class DRestoreByTree;

// Controls of the restore dialog bar (template 194), the frame's ids and
// the window's menu commands.
namespace rwid {
constexpr UINT kTemplate = 194, kPitText = 1740, kPointInTime = 1737, kOptions = 1282, kRestore = 1280,
               kEstimate = 1283, kHelp = 1784, kStatusBar = 32834, kDocTemplate = 210;
constexpr UINT kShowAll = 32798, kShowActive = 32799, kObjectInfo = 32800, kFind = 32815;
// Question asked before the window changes between active and all versions.
constexpr int kMsgSwitchVersions = 5156;
}  // namespace rwid

// What sets one kind of restore frame apart: its bar, its buttons and its
// title.
struct DRestoreBarForm {
  UINT templateId;
  UINT buttons[4];   // with help ids 0x80000000 plus their own id; 0 unused
  UINT helpButton;   // help id 0x80000000 plus 1793
  UINT firstButton;  // where the focus goes into the bar from the list pane
  UINT iconButtons[2];  // buttons that show the options icon; 0 unused
};

class DRestoreTreeView : public DHierArrayView {
  DECLARE_DYNCREATE(DRestoreTreeView)
 public:
  BOOL PreTranslateMessage(MSG *msg) override;
  void OnInitialUpdate() override {}
  void OnTimer(UINT_PTR id);
  void OnLButtonDown(UINT flags, CPoint point);
  void OnActivateView(BOOL activate, CView *activated, CView *deactivated) override;
  CImageList states, objects;

 protected:
  DECLARE_MESSAGE_MAP()
};

class DRestoreListView : public DListArrayView {
  DECLARE_DYNCREATE(DRestoreListView)
 public:
  BOOL PreTranslateMessage(MSG *msg) override;
  void OnInitialUpdate() override {}
  void OnLButtonDown(UINT flags, CPoint point);
  void OnColumnClick(NMHDR *hdr, LRESULT *result);
  void OnActivateView(BOOL activate, CView *activated, CView *deactivated) override;
  CImageList states, small, normal;

 protected:
  int compareNodes(TreeNode a, TreeNode b, int column) override;
  bool columnText(TreeNode n, int column, char *out, size_t size) override;
  int columnCount() const override { return 6; }
  DECLARE_MESSAGE_MAP()
};

class DRestoreDialogBar : public CDialogBar {
 public:
  BOOL Create(CWnd *parent, const DRestoreBarForm &form);
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL PreTranslateMessage(MSG *msg) override;
  BOOL OnHelpInfo(HELPINFO *info);
  void OnDestroy();
  // The window the bar serves (found in the frame at initial update).
  DRestoreByTree *window = nullptr;

 protected:
  DHelpIdMap help_;
  const DRestoreBarForm *form_ = nullptr;
  DECLARE_MESSAGE_MAP()
};

class DChildRestoreTreeFrame : public DBaseChildFrame {
  DECLARE_DYNCREATE(DChildRestoreTreeFrame)
 public:
  BOOL OnCreateClient(LPCREATESTRUCT cs, CCreateContext *context) override;
  BOOL OnCmdMsg(UINT nID, int nCode, void *pExtra, void *pHandlerInfo) override;
  void OnClose();
  void OnShowWindow(BOOL show, UINT status);
  void OnSize(UINT type, int cx, int cy);
  void OnSelectItems() { applyToPanes(GUI_SEL_WHOLE); }
  void OnDeselectItems() { applyToPanes(GUI_SEL_NONE); }
  void OnShowActive() { switchVersions(0); }
  void OnShowAll() { switchVersions(1); }
  LRESULT OnFocusRequest(WPARAM kind, LPARAM);
  void showVersionChecks();

  CSplitterWnd splitter;
  DRestoreTreeView *treePane = nullptr;
  DRestoreListView *listPane = nullptr;
  DRestoreByTree *form = nullptr;
  DRestoreDialogBar dialogBar;
  CStatusBar statusBar;
  int created = 0;
  // 1 while all versions are shown (the checked one of 32798 and 32799).
  int displayMode = 0;

 protected:
  // The parts of the kind of window the frame holds.
  virtual const DRestoreBarForm &barForm() const;
  virtual const CRuntimeClass *treeClass() const { return RUNTIME_CLASS(DRestoreTreeView); }
  virtual const CRuntimeClass *listClass() const { return RUNTIME_CLASS(DRestoreListView); }
  virtual const CRuntimeClass *formClass() const;
  void applyToPanes(int type);
  void placeColumns();
  void switchVersions(int all);
  DECLARE_MESSAGE_MAP()
};

class DRestoreByTree : public DBaseWindow, public DcgRestoreWindow {
  DECLARE_DYNCREATE(DRestoreByTree)
 public:
  DRestoreByTree() : DBaseWindow(rwid::kTemplate) {}
  ~DRestoreByTree() override;
  void OnInitialUpdate() override;
  void OnActivateView(BOOL activate, CView *activated, CView *deactivated) override;
  void Hide() override;
  void Show() override;
  int WindowEvent(int code, intptr_t arg) override;
  void OnDestroy();

  virtual int cgCloseWindow();
  void cgSetChoices(DcgRestoreOptions *options) override { optionsRecord = options; }
  virtual DcgRestoreOptions *cgGetChoices() const { return optionsRecord; }
  void cgSetPointInTime(DcgDateTime *date, int *on, int supported) override;
  void cgSetDataModel(DTreeDataSource *model, int refill) override;
  void cgResetPanes() override;
  void cgSetStatusText(const char *text) override;
  virtual void cgShowPointInTime();
  virtual void cgRun();
  virtual void cgOptions();
  virtual void cgEstimate();
  virtual void cgCloseRequest();
  virtual void cgSetShowInactive(int showAll);
  virtual void cgFind();
  // The object-information dialog on the focused object.
  virtual void cgObjectInfo();
  virtual void cgChoosePointInTime();
  void OnHelpButton();
  void OnSortName();
  void OnSortSize();
  void OnSortDate();

  // The controller's view of the window.
  void cgShow() override { Show(); }
  void cgHide() override { Hide(); }
  void cgBringToTop() override { BringToTop(); }
  void cgClose() override { cgCloseWindow(); }

  DChildRestoreTreeFrame *Frame() const;
  DTreeDataSource *Model() const { return model; }
  // The frame title of the window and its panes (a string number).
  virtual int TitleString() const;
  DFindDialog *FindDialog() const { return find.findDialog; }

  DcgController *controller = nullptr;
  DTreeDataSource *model = nullptr;
  DcgRestoreOptions *optionsRecord = nullptr;
  // The find dialog and the find results of this window.
  DcgFindParts find{this};
  DcgObjectInfoParts objectInfo{this};
  DcgDateTime *pitDate = nullptr;
  int *pitOn = nullptr;
  int pitSupported = 0;
  DRestoreDialogBar *dialogBar = nullptr;
  CWnd *hubView = nullptr;
  int showInactiveArgument = 0;

 protected:
  explicit DRestoreByTree(UINT templateId) : DBaseWindow(templateId) {}
  // Sends code to the controller under the model's busy lock; nothing when
  // the model is busy.
  void sendLocked(int code);
  // Closes the find dialog, the find results and the object information.
  void closeCompanionWindows();
  // The texts of the bar's buttons at initial update.
  virtual void barTexts();
  // 1 restore flavour of the options dialog, 0 retrieve.
  virtual int optionsMode() const { return 1; }
  // Inserts the list's columns once.
  int insertColumns(DListArrayView *list);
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

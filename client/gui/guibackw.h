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
#include "admwin.h"
#include "findres.h"
#include "guiview.h"
#include "guiwin.h"

// Controls of the backup dialog bar (template 102) and the frame's ids.
namespace bwid {
constexpr UINT kTemplate = 102, kTypeCombo = 1163, kBackup = 1142, kOptions = 1165, kEstimate = 1144, kHelp = 1770,
               kStatusBar = 32834, kObjectInfo = 32800;
constexpr UINT kDocTemplate = 152;
}  // namespace bwid

class DBackupByTree;

class DBackupTreeView : public DHierArrayView {
  DECLARE_DYNCREATE(DBackupTreeView)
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

class DBackupListView : public DListArrayView {
  DECLARE_DYNCREATE(DBackupListView)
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
  int columnCount() const override { return 4; }
  DECLARE_MESSAGE_MAP()
};

// Tab keys of a selection window's bar: Tab (without Shift) on the help
// control asks the frame for focus code 5, Shift+Tab on the back control
// (0: none) for code 4. TRUE when the key was taken.
BOOL guiBarTabKey(CWnd *bar, const MSG *msg, UINT help, UINT back);
// Puts the options icon (3033 of the language library) on these buttons of
// a bar.
void guiPutOptionsIcon(CWnd *bar, std::initializer_list<UINT> buttons);

class DBackupDialogBar : public CDialogBar {
 public:
  BOOL Create(CWnd *parent);
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL PreTranslateMessage(MSG *msg) override;
  BOOL OnHelpInfo(HELPINFO *info);
  void OnDestroy();

 protected:
  DHelpIdMap help_;
  DECLARE_MESSAGE_MAP()
};

class DChildBackupTreeFrame : public DBaseChildFrame {
  DECLARE_DYNCREATE(DChildBackupTreeFrame)
 public:
  BOOL OnCreateClient(LPCREATESTRUCT cs, CCreateContext *context) override;
  void OnClose();
  void OnShowWindow(BOOL show, UINT status);
  void OnSize(UINT type, int cx, int cy);
  void OnSelectItems() { applyToPanes(GUI_SEL_WHOLE); }
  void OnDeselectItems() { applyToPanes(GUI_SEL_NONE); }
  LRESULT OnFocusRequest(WPARAM kind, LPARAM);
  void OnBarButton() {}
  BOOL OnCmdMsg(UINT nID, int nCode, void *pExtra, void *pHandlerInfo) override;

  CSplitterWnd splitter;
  DBackupTreeView *treePane = nullptr;
  DBackupListView *listPane = nullptr;
  DBackupByTree *form = nullptr;
  DBackupDialogBar dialogBar;
  CStatusBar statusBar;
  int created = 0;

 protected:
  void applyToPanes(int type);
  void placeColumns();
  DECLARE_MESSAGE_MAP()
};

class DBackupByTree : public DBaseWindow, public DcgSelectionWindow {
  DECLARE_DYNCREATE(DBackupByTree)
 public:
  DBackupByTree() : DBaseWindow(bwid::kTemplate) {}
  void OnInitialUpdate() override;
  void OnActivateView(BOOL activate, CView *activated, CView *deactivated) override;
  void Hide() override;
  void Show() override;
  int WindowEvent(int code, intptr_t arg) override;

  virtual int cgCloseWindow();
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
  virtual void cgObjectInfo();
  virtual void cgEstimate();
  virtual void cgCloseRequest();
  virtual void cgFind();

  // The controller's view of the window.
  void cgShow() override { Show(); }
  void cgHide() override { Hide(); }
  void cgBringToTop() override { BringToTop(); }
  void cgClose() override { cgCloseWindow(); }
  void cgSetStatusText(const char *text) override { cgSetStatus(text); }
  void cgSetModel(DTreeDataSource *model) override { cgSetDataModel(model); }
  void cgSetBackupChoices(const DcgBackupChoices &choices) override {
    cgSetChoices(choices);
    cgFillTypeList();
  }
  void cgGetBackupChoices(DcgBackupChoices *out) override { cgGetChoices(out); }

  void OnDestroy();
  DChildBackupTreeFrame *Frame() const;
  DTreeDataSource *Model() const { return model_; }

  DcgController *controller = nullptr;
  CWnd *owner = nullptr;
  // The find dialog and the find results of this window.
  DcgFindParts find{this};
  // The object-information dialog of this window.
  DcgObjectInfoParts objectInfo{this};

 protected:
  CComboBox *typeCombo() const;
  DTreeDataSource *model_ = nullptr;
  DcgBackupChoices choices_{};
  DECLARE_MESSAGE_MAP()
};

// Opens (or brings forward) the backup window over owner's frame; null
// when it cannot be made.
DBackupByTree *cgOpenBackupWindow(CWnd *owner);

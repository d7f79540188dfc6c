// What the archive and archive-delete selection windows share; both are
// built as the backup window is: a frame with a dialog bar, a one-pane
// status line and a splitter of a tree pane and a list pane over one model,
// and a hidden form that carries the window's state and turns the bar's
// buttons into the controller's codes. The frame never talks to a
// controller except to ask it to close the window.
#pragma once

#include "afxext.h"
#include "guibackw.h"

#include <utility>
#include <vector>

// The model's busy lock around a request of the window. The request is
// dropped when the model is busy.
class DSelectionLock {
 public:
  explicit DSelectionLock(DTreeDataSource *model) : model_(model), held_(model && model->cgLock()) {}
  bool held() const { return held_; }
  // A controller's call may close the window and delete the model with
  // it: the lock is released only while the window still exists.
  void release(HWND window) {
    if (held_ && CWnd::FromHandle(window)) model_->cgUnlock();
    held_ = false;
  }
  ~DSelectionLock() {
    if (held_) model_->cgUnlock();
  }
  DSelectionLock(const DSelectionLock &) = delete;
  DSelectionLock &operator=(const DSelectionLock &) = delete;

 private:
  DTreeDataSource *model_;
  bool held_;
};

class DSelectionTreeFrame;

// The hidden form of a selection window: it carries the model, the
// controller and the window that opened it, keeps the frame's title, and
// sends the controller its codes under the model's lock.
class DSelectionForm : public DBaseWindow, public DcgSelectionWindow {
  DECLARE_DYNAMIC(DSelectionForm)
 public:
  DSelectionForm(UINT templateId, int titleMessage) : DBaseWindow(templateId), title_(titleMessage) {}
  void OnInitialUpdate() override;
  void OnActivateView(BOOL activate, CView *activated, CView *deactivated) override;
  void Hide() override;
  void Show() override;
  void OnDestroy();

  void cgShow() override { Show(); }
  void cgHide() override { Hide(); }
  void cgBringToTop() override { BringToTop(); }

  void SetTitle() const;
  DSelectionTreeFrame *Frame() const;
  DTreeDataSource *Model() const { return model_; }

  DcgController *controller = nullptr;
  CWnd *owner = nullptr;
  // The find dialog and find results, and the object-information dialog,
  // of this window: they live only as long as the window.
  DcgFindParts find{this};
  DcgObjectInfoParts objectInfo{this};

 protected:
  // The window events the form keeps (those of its find, find-results and
  // object-information windows, and pane clicks); every other code goes to
  // the controller.
  int windowEvent(int code, intptr_t arg);
  // Object information on the panes' focused object; find from the list's
  // first selected item, else the tree's current one.
  void showObjectInfo();
  void startFind();
  void closeCompanions();
  // The code with this form goes to the controller while the model is not
  // busy; false when it was dropped.
  bool sendLocked(int code);
  // A close request: under the model's lock the find windows close first.
  bool closeLocked(int code);
  void setStatus(const char *text);
  int closeFrame();
  DTreeDataSource *model_ = nullptr;
  int title_;
  DECLARE_MESSAGE_MAP()
};

// The panes: the backup window's keys, timer, clicks and sorting, with the
// title of their own window.
class DSelectionTreeView : public DBackupTreeView {
  DECLARE_DYNAMIC(DSelectionTreeView)
 public:
  void OnActivateView(BOOL activate, CView *activated, CView *deactivated) override;
};

// The list adds column 4: the management class the object's attributes
// name, empty for an object without attributes.
class DSelectionListView : public DBackupListView {
  DECLARE_DYNAMIC(DSelectionListView)
 public:
  void OnActivateView(BOOL activate, CView *activated, CView *deactivated) override;

 protected:
  bool columnText(TreeNode n, int column, char *out, size_t size) override;
  int columnCount() const override { return 5; }
};

// The bar of a selection window: its buttons are the form's commands, and
// F1 on a control opens help with the control's context.
class DSelectionDialogBar : public CDialogBar {
 public:
  BOOL Create(CWnd *parent, UINT templateId, const std::vector<std::pair<UINT, DWORD>> &helpIds);
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL PreTranslateMessage(MSG *msg) override;
  BOOL OnHelpInfo(HELPINFO *info);
  void OnDestroy();

 protected:
  DHelpIdMap help_;
  DECLARE_MESSAGE_MAP()
};

// The frame of a selection window. A derived frame names its bar, panes,
// form, close code and the bar controls that take the focus.
class DSelectionTreeFrame : public DBaseChildFrame {
  DECLARE_DYNAMIC(DSelectionTreeFrame)
 public:
  struct Layout {
    UINT barTemplate;
    std::vector<std::pair<UINT, DWORD>> helpIds;  // bar control, help context
    const CRuntimeClass *tree, *list, *form;
    int closeCode;
    UINT focusKind0, focusKind3;  // bar controls that take the focus for kinds 0 and 3
    UINT shiftTabBack = 0;        // bar control whose Shift+Tab goes back to the list (0: none)
    UINT iconButton = 0;          // bar button with the options icon (0: none)
  };
  BOOL OnCreateClient(LPCREATESTRUCT cs, CCreateContext *context) override;
  BOOL OnCmdMsg(UINT nID, int nCode, void *pExtra, void *pHandlerInfo) override;
  void OnClose();
  LRESULT OnCloseRequest(WPARAM, LPARAM);
  void OnShowWindow(BOOL show, UINT status);
  void OnSize(UINT type, int cx, int cy);
  void OnSelectItems() { applyToPanes(GUI_SEL_WHOLE); }
  void OnDeselectItems() { applyToPanes(GUI_SEL_NONE); }
  LRESULT OnFocusRequest(WPARAM kind, LPARAM);

  CSplitterWnd splitter;
  DBackupTreeView *treePane = nullptr;
  DBackupListView *listPane = nullptr;
  DSelectionForm *form = nullptr;
  DSelectionDialogBar dialogBar;
  CStatusBar statusBar;

 protected:
  friend class DSelectionDialogBar;  // its Tab keys follow the layout's controls
  virtual Layout layout() const = 0;
  void applyToPanes(int type);
  void placeColumns();
  int created_ = 0;
  DECLARE_MESSAGE_MAP()
};

// How a selection window shows its model.
struct DSelectionColumns {
  std::vector<std::pair<int, int>> columns;  // header message, width
  bool overlays;                             // object pictures 3 and 4 as overlays 1 and 2
};

// Wires the frame's panes to the model (owner: the form; progress texts to
// the controller), gives them their pictures and columns on the first call
// and fills the tree from the model's root. False when the frame has no
// panes.
bool guiWireSelectionPanes(DSelectionTreeFrame *frame, DSelectionForm *owner, DTreeDataSource *model,
                           DcgController *controller, const DSelectionColumns &look);

// Opens a selection window's frame through its document template (or
// brings the open one forward) for the window owner; its form, or null. The
// main frame's Utilities and Window menus are grey while the form exists.
DSelectionForm *guiOpenSelectionFrame(CDocTemplate *tmpl, const CRuntimeClass *formClass, CWnd *owner);

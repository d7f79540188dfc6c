// What the selection windows share (backup, archive, archive delete,
// restore and retrieve): a frame with a dialog bar, a one-pane status line
// and a splitter of a tree pane and a list pane over one model, and a
// hidden form that carries the window's state and turns the bar's buttons
// into the controller's codes. A window names only what sets it apart: its
// bar, panes, title, close code and columns. The frame never talks to a
// controller except to ask it to close the window.
#pragma once

#include "afxext.h"
#include "objinfo.h"
#include "findres.h"
#include "guiview.h"
#include "guiwin.h"

#include <initializer_list>
#include <utility>
#include <vector>

// The model's busy lock around a request of the window. The request is
// dropped when the model is busy.
class DSelectionLock {
 public:
  explicit DSelectionLock(DTreeDataSource *model) : model_(model), held_(model && model->cgLock()) {}
  bool held() const { return held_; }
  DTreeDataSource *model() const { return model_; }
  // A controller's call may close the window and delete the model with
  // it: the caller says whether the model is still there to unlock.
  void release(bool unlock) {
    if (held_ && unlock) model_->cgUnlock();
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

// Puts the options icon (3033 of the language library) on these buttons of
// a bar.
void guiPutOptionsIcon(CWnd *bar, std::initializer_list<UINT> buttons);

class DSelectionTreeFrame;

// The hidden form of a selection window: it carries the model, the
// controller and the window that opened it, keeps the frame's title, keeps
// the events of its find, find-results and object-information windows and
// of pane clicks, and sends the controller every other code.
class DSelectionFormBase : public DBaseWindow {
  DECLARE_DYNAMIC(DSelectionFormBase)
 public:
  DSelectionFormBase(UINT templateId, int titleMessage) : DBaseWindow(templateId), title_(titleMessage) {}
  void OnInitialUpdate() override;
  void OnActivateView(BOOL activate, CView *activated, CView *deactivated) override;
  void Hide() override;
  void Show() override;
  int WindowEvent(int code, intptr_t arg) override;
  void OnDestroy();
  void OnSortName();
  void OnSortSize();
  void OnSortDate();

  void SetTitle() const;
  // The frame title of the window and its panes (a string number).
  int TitleString() const { return title_; }
  DSelectionTreeFrame *Frame() const;
  DTreeDataSource *Model() const { return model_; }

  DcgController *controller = nullptr;
  CWnd *owner = nullptr;
  // The find dialog and find results, and the object-information dialog,
  // of this window: they live only as long as the window.
  DcgFindParts find{this};
  DcgObjectInfoParts objectInfo{this};

 protected:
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
  // Releases a lock taken around a controller's call: the controller may
  // have closed the window (the model went with it) or given it another
  // model.
  void releaseAfterCall(DSelectionLock &lock, HWND self);
  void setStatus(const char *text);
  // Closes the companions and destroys the frame; nothing reaches the
  // controller any more.
  int closeFrame();
  DTreeDataSource *model_ = nullptr;
  int title_;
  DECLARE_MESSAGE_MAP()
};

// The tree pane: Space ticks the caret item, the list follows the caret
// once the user pauses, a click is told to the form, activation shows the
// window's title, and the sort commands sort its list partner.
class DSelectionTreePane : public DHierArrayView {
  DECLARE_DYNAMIC(DSelectionTreePane)
 public:
  BOOL PreTranslateMessage(MSG *msg) override;
  void OnInitialUpdate() override {}
  void OnTimer(UINT_PTR id);
  void OnLButtonDown(UINT flags, CPoint point);
  void OnSortName();
  void OnSortSize();
  void OnSortDate();
  void OnActivateView(BOOL activate, CView *activated, CView *deactivated) override;
  CImageList states, objects;

 protected:
  DECLARE_MESSAGE_MAP()
};

// The list pane: a click is told to the form, activation shows the
// window's title, and a column click sorts by any column the list has,
// under the model's busy lock and the wait cursor (nothing while the model
// is busy). Derived lists add their keys and columns; the comparisons and
// texts of the columns the windows share are here.
class DSelectionListPane : public DListArrayView {
  DECLARE_DYNAMIC(DSelectionListPane)
 public:
  void OnInitialUpdate() override {}
  void OnLButtonDown(UINT flags, CPoint point);
  void OnActivateView(BOOL activate, CView *activated, CView *deactivated) override;
  void OnColumnClick(NMHDR *hdr, LRESULT *result);
  CImageList states, small, normal;

 protected:
  // The creation times of two attribute records, in time order.
  static int compareCreateTimes(const FioAttrib &a, const FioAttrib &b);
  // The names of the management classes two records name (none: empty),
  // compared without regard to case.
  static int compareClassNames(const FioAttrib &a, const FioAttrib &b);
  // The creation time of the record as the list shows dates.
  static void createTimeText(const FioAttrib &a, char *out, size_t size);
  DECLARE_MESSAGE_MAP()
};

// The bar of a selection window: its buttons are the form's commands, and
// F1 on a control opens help with the control's context.
class DSelectionDialogBar : public CDialogBar {
 public:
  BOOL Create(CWnd *parent, UINT templateId, const std::vector<std::pair<UINT, DWORD>> &helpIds);
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL OnHelpInfo(HELPINFO *info);
  void OnDestroy();

 protected:
  DHelpIdMap help_;
  DECLARE_MESSAGE_MAP()
};

// The frame of a selection window. A derived frame names its bar, panes,
// form and close code. Tab and Shift+Tab go round the bar's controls in
// their order, the tree and the list.
class DSelectionTreeFrame : public DBaseChildFrame {
  DECLARE_DYNAMIC(DSelectionTreeFrame)
 public:
  struct Layout {
    UINT barTemplate;
    std::vector<std::pair<UINT, DWORD>> helpIds;  // bar control, help context
    const CRuntimeClass *tree, *list, *form;
    int closeCode;
    std::vector<UINT> iconButtons{};  // bar buttons with the options icon
    // The close code goes to the controller from the close message itself;
    // otherwise it is posted and sent from the message loop.
    bool closeAtOnce = false;
  };
  BOOL OnCreateClient(LPCREATESTRUCT cs, CCreateContext *context) override;
  BOOL OnCmdMsg(UINT nID, int nCode, void *pExtra, void *pHandlerInfo) override;
  BOOL PreTranslateMessage(MSG *msg) override;
  // Something ticked in the tree or the list.
  BOOL HasUnsavedInput() override;
  void OnClose();
  LRESULT OnCloseRequest(WPARAM, LPARAM);
  void OnShowWindow(BOOL show, UINT status);
  void OnSize(UINT type, int cx, int cy);
  // A window just filled takes the focus in its tree, its first item
  // selected, unless the focus is already in it.
  void TakeFocusInTree();
  void OnSelectItems() { applyToPanes(GUI_SEL_WHOLE); }
  void OnDeselectItems() { applyToPanes(GUI_SEL_NONE); }

  CSplitterWnd splitter;
  DSelectionTreePane *treePane = nullptr;
  DSelectionListPane *listPane = nullptr;
  DSelectionFormBase *form = nullptr;
  DSelectionDialogBar dialogBar;
  CStatusBar statusBar;

 protected:
  virtual Layout layout() const = 0;
  void applyToPanes(int type);
  // Moves the focus to the next (back: previous) stop of the Tab order.
  void moveFocus(bool back);
  void showCaret(CWnd *pane);
  void placeColumns();
  int created_ = 0;
  DECLARE_MESSAGE_MAP()
};

// How a selection window shows its model.
struct DSelectionColumns {
  std::vector<std::pair<int, int>> columns;  // header message, width
  bool overlays;                             // object pictures 3 and 4 as overlays 1 and 2
};

// Hands the model to the frame's panes (owner: the form; progress texts to
// the controller). False when the frame has no panes.
bool guiAttachSelectionModel(DSelectionTreeFrame *frame, DSelectionFormBase *owner, DTreeDataSource *model,
                             DcgController *controller);
// Gives the panes their pictures on the first call; false when they had
// them already.
bool guiLoadSelectionPictures(DSelectionTreeFrame *frame, bool overlays);
// The width a column of the list is given: at least width, and enough for
// its header's text and, for a date column, a full date and time.
int guiSelectionColumnWidth(CListCtrl &list, int header, int width);
// Inserts the list's columns, each as wide as guiSelectionColumnWidth says;
// stops at the first that fails.
void guiInsertSelectionColumns(DListArrayView *list, const std::vector<std::pair<int, int>> &columns);
// Wires the frame's panes to the model (emptying them when they showed
// one), gives them their pictures and columns on the first call and fills
// the tree from the model's root. False when the frame has no panes.
bool guiWireSelectionPanes(DSelectionTreeFrame *frame, DSelectionFormBase *owner, DTreeDataSource *model,
                           DcgController *controller, const DSelectionColumns &look);

// The application's document template with this resource id, or null.
CDocTemplate *guiFindDocTemplate(UINT resourceId);
// The form of a selection window's view just opened (or brought forward),
// titled, with its owner; null without one. The main frame's Utilities and
// Window menus are grey while the form exists.
DSelectionFormBase *guiTakeSelectionForm(CView *view, CWnd *owner);

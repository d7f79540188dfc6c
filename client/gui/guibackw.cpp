// The backup selection window: its frame with the dialog bar, the status
// line and the splitter of the two panes, the hidden form that turns the
// buttons into the backup controller's codes, and the keys and timer of the
// panes. Every handler that touches the model takes its busy lock first and
// drops the request when the model is busy.

#include "guibackw.h"

#include "guiapp.h"
#include "guirunopt.h"
#include "guirc.h"
#include "guiutil.h"
#include "ntfileio.h"
#include "psstr.h"
#include "veqpsqry.h"

#include <cstring>

namespace {

constexpr int kStrTitle = 15287, kStrBackup = 15282, kStrEstimate = 15283, kStrHelp = 15820;
// The wParam says where focus leaves from and in which direction: 0 and 1 for the tree pane, 2 and
// 3 for the list pane, 4 and 5 for the dialog bar. The even number is Shift+Tab and the odd one
// Tab; OnFocusRequest turns it into the target.
constexpr UINT kFocusRequest = WM_USER + 1;
constexpr UINT_PTR kShowTimer = 1;
// Milliseconds. SetTimer with an id already running restarts that timer, so arrow keys pressed 300
// ms apart keep pushing the refresh back until 1500 ms pass without one.
constexpr UINT kShowDelay = 1500;
constexpr COLORREF kMaskColour = RGB(255, 0, 0);
constexpr UINT kTreeStateBitmap = 157, kObjectBitmap = 173;
// The window layer's list shows state picture n as picture n of its list
// where the system's list control shows picture n - 1; the list's strip is
// the tree's moved one place on, so both panes show the same pictures.
constexpr UINT kListStateBitmap = 159;
constexpr DWORD kHelpContext = 0x800006EA;
// Zero-based places in the main menu bar, so the fourth and sixth entries. Inserting or removing a
// top-level menu before them means changing these numbers too.
constexpr int kMenuUtilities = 3, kMenuWindow = 5;

// The model's busy lock around a button's work.
class ModelLock {
 public:
  // A null model and a refused cgLock both leave held_ false, so callers need to test only held()
  // before they go on.
  explicit ModelLock(DTreeDataSource *model) : model_(model), held_(model && model->cgLock()) {}
  bool held() const { return held_; }
  // The window may be gone after a controller's call, and the model with
  // it; then nothing is released here.
  void release(HWND window) {
    // The window stands in for the model's lifetime: model_ is dereferenced only while the handle
    // still finds a window. Callers must therefore fetch the handle before the call that might
    // destroy it.
    if (held_ && CWnd::FromHandle(window)) model_->cgUnlock();
    held_ = false;
  }
  // Covers the paths that leave without release(). After release() held_ is false, so the model is
  // neither unlocked twice nor touched once it may be gone.
  ~ModelLock() {
    if (held_) model_->cgUnlock();
  }
  // A copy would carry held_ along and unlock the same model a second time.
  ModelLock(const ModelLock &) = delete;
  ModelLock &operator=(const ModelLock &) = delete;

 private:
  DTreeDataSource *model_;
  bool held_;
};

// Joins the two halves into one number that orders like the time itself: high 1 and low 5 give
// 4294967296 + 5 = 4294967301, which is above any value with high 0.
uint64_t fileTimeValue(const FILETIME &t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// Greys or enables the two top-level menus according to state. cgOpenBackupWindow greys them and
// the form's OnDestroy enables them again, so the two calls belong together.
void setMainMenuPositions(UINT state) {
  CWnd *main = AfxGetMainWnd();
  CMenu *menu = main ? main->GetMenu() : nullptr;
  if (!menu) return;
  for (int pos : {kMenuUtilities, kMenuWindow}) menu->EnableMenuItem(static_cast<UINT>(pos), MF_BYPOSITION | state);
  // A change to a top-level entry does not show until the menu bar is redrawn.
  main->DrawMenuBar();
}

}  // namespace

// ------------------------------------------------------------ tree pane

IMPLEMENT_DYNCREATE(DBackupTreeView, DHierArrayView)

BEGIN_MESSAGE_MAP(DBackupTreeView, DHierArrayView)
ON_WM_TIMER()
ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

BOOL DBackupTreeView::PreTranslateMessage(MSG *msg) {
  // Keys are taken over only while the tree itself has the focus; otherwise, for instance during
  // typing in a child edit control, the base class sees them unchanged.
  if (msg->message != WM_KEYDOWN || CWnd::GetFocus() != this) return DHierArrayView::PreTranslateMessage(msg);
  switch (msg->wParam) {
  case VK_TAB:
    // Tab goes on to the next pane, Shift+Tab back to the previous one.
    if (CFrameWnd *f = GetParentFrame()) f->PostMessage(kFocusRequest, GetKeyState(VK_SHIFT) < 0 ? 0 : 1, 0);
    // TRUE marks the key as dealt with, so it is not dispatched to the control as well. The focus
    // change is posted and happens after this message is finished.
    return TRUE;
  case VK_SPACE:
    cgOnItemAction(GetTreeCtrl().GetSelectedItem(), 1);
    return TRUE;
  case VK_UP:
  case VK_DOWN:
    // The list follows the caret only once the user pauses.
    SetTimer(kShowTimer, kShowDelay, nullptr);
    // FALSE lets the arrow key go on to the tree control, which moves the caret. By the time the
    // timer fires, GetSelectedItem gives the new item.
    return FALSE;
  default: return DHierArrayView::PreTranslateMessage(msg);
  }
}

// Runs the delayed part of an arrow key: the item selected now is acted on with code 2, where the
// space bar uses code 1. Timers with other ids go to the window's default handling.
void DBackupTreeView::OnTimer(UINT_PTR id) {
  if (id != kShowTimer) return CWnd::OnTimer(id);
  cgOnItemAction(GetTreeCtrl().GetSelectedItem(), 2);
}

void DBackupTreeView::OnLButtonDown(UINT flags, CPoint point) {
  // The base handler can run code that destroys this window. The handle is kept in a local so that
  // the check afterwards does not read a member of an object that may be deleted.
  HWND self = GetSafeHwnd();
  DHierArrayView::OnLButtonDown(flags, point);
  if (CWnd::FromHandle(self)) toOwner(vcode::kPaneClicked, 0);
}

void DBackupTreeView::OnActivateView(BOOL activate, CView *activated, CView *deactivated) {
  DHierArrayView::OnActivateView(activate, activated, deactivated);
  if (activate) guiSetFrameTitle(this, guiGetMessageText(kStrTitle));
}

// ------------------------------------------------------------ list pane

IMPLEMENT_DYNCREATE(DBackupListView, DListArrayView)

BEGIN_MESSAGE_MAP(DBackupListView, DListArrayView)
ON_WM_LBUTTONDOWN()
ON_NOTIFY_REFLECT(LVN_COLUMNCLICK, OnColumnClick)
END_MESSAGE_MAP()

BOOL DBackupListView::PreTranslateMessage(MSG *msg) {
  // Same key scheme as the tree pane, with focus codes 2 (back to the tree) and 3 (on to the bar's
  // type combo box).
  if (msg->message != WM_KEYDOWN || CWnd::GetFocus() != this) return DListArrayView::PreTranslateMessage(msg);
  if (msg->wParam == VK_TAB) {
    if (CFrameWnd *f = GetParentFrame()) f->PostMessage(kFocusRequest, GetKeyState(VK_SHIFT) < 0 ? 2 : 3, 0);
    return TRUE;
  }
  if (msg->wParam == VK_SPACE) {
    // Gives the first selected row, or -1 when nothing is selected; in that case the key is
    // swallowed without effect.
    const int index = GetListCtrl().GetNextItem(-1, LVNI_SELECTED);
    // A busy model drops the keystroke instead of waiting. The lock must be given back on this
    // same path, because no ModelLock guards it here.
    if (index >= 0 && model_ && model_->cgLock()) {
      cgToggleListSelection(index, NodeOf(index), GUI_SEL_NONE, 0);
      model_->cgUnlock();
    }
    return TRUE;
  }
  return DListArrayView::PreTranslateMessage(msg);
}

void DBackupListView::OnLButtonDown(UINT flags, CPoint point) {
  HWND self = GetSafeHwnd();
  DListArrayView::OnLButtonDown(flags, point);
  // The list has no owner link of its own in this path and reaches the form through the tree pane.
  // Until cgSetDataModel has joined the panes and set the owner, clicks are not reported.
  if (CWnd::FromHandle(self) && treePane_ && treePane_->Owner()) treePane_->Owner()->WindowEvent(vcode::kPaneClicked, 0);
}

void DBackupListView::OnActivateView(BOOL activate, CView *activated, CView *deactivated) {
  DListArrayView::OnActivateView(activate, activated, deactivated);
  if (activate) guiSetFrameTitle(this, guiGetMessageText(kStrTitle));
}

void DBackupListView::OnColumnClick(NMHDR *hdr, LRESULT *result) {
  *result = 0;
  const int column = reinterpret_cast<NM_LISTVIEW *>(hdr)->iSubItem;
  // The lock is only tested here, not taken. Columns 0 to 5 are let through; compareNodes leaves 0
  // to 2 to the base class, orders 3 and 4 itself and treats 5 as all equal.
  if (!model_ || model_->cgIsLocked() || column < 0 || column > 5) return;
  if (guiWaitCursor()) guiWaitCursor()->Set(1);
  cgSortByColumn(column);
  if (guiWaitCursor()) guiWaitCursor()->Restore();
}

// Returns a negative, zero or positive value for the order of a and b. Column 3 compares creation
// times and column 4 management class names.
int DBackupListView::compareNodes(TreeNode a, TreeNode b, int column) {
  if (column <= 2) return DListArrayView::compareNodes(a, b, column);
  DTreeItem *x = model_->cgGetItem(a), *y = model_->cgGetItem(b);
  const FioAttrib *fa = x ? x->attributes : nullptr, *fb = y ? y->attributes : nullptr;
  // Nodes without attributes sort after those with them: a missing and b present gives 1 - 0 = 1,
  // the reverse gives -1, and both missing gives 0. Past this line both pointers are valid.
  if (!fa || !fb) return (fa ? 0 : 1) - (fb ? 0 : 1);
  if (column == 3) {
    const uint64_t ta = fileTimeValue(fioDepGetTime(fa->dep, kDepCreateTime));
    const uint64_t tb = fileTimeValue(fioDepGetTime(fb->dep, kDepCreateTime));
    // Compared rather than subtracted, since the difference of two unsigned 64-bit values would
    // not fit the int result.
    return ta < tb ? -1 : ta > tb ? 1 : 0;
  }
  if (column == 4) {
    // A missing class or name counts as the empty string, so the comparison below never gets a
    // null pointer.
    const char *ca = fa->mgmtClass && fa->mgmtClass->name ? fa->mgmtClass->name : "";
    const char *cb = fb->mgmtClass && fb->mgmtClass->name ? fb->mgmtClass->name : "";
    NlsStrVector *v = psStrVector();
    // Uses the language layer's case-insensitive comparison where it is available; plain strcmp,
    // which does distinguish case, is the fallback.
    return v && v->strICmp ? v->strICmp(ca, cb) : std::strcmp(ca, cb);
  }
  return 0;
}

// Supplies the text of column 3 only; false tells the caller that this override has nothing for
// the cell. An item without attributes still returns true, with out left as the caller passed it.
bool DBackupListView::columnText(TreeNode n, int column, char *out, size_t size) {
  DTreeItem *it = model_ ? model_->cgGetItem(n) : nullptr;
  if (column != 3 || !it) return false;
  if (it->attributes) guiFormatDateTime(fioDepGetTime(it->attributes->dep, kDepCreateTime), out, size);
  return true;
}

// ----------------------------------------------------------- dialog bar

BEGIN_MESSAGE_MAP(DBackupDialogBar, CDialogBar)
ON_WM_HELPINFO()
ON_WM_DESTROY()
END_MESSAGE_MAP()

BOOL DBackupDialogBar::Create(CWnd *parent) {
  if (!CDialogBar::Create(parent, bwid::kTemplate, CBRS_TOP, bwid::kTemplate)) return FALSE;
  for (UINT id : {bwid::kTypeCombo, bwid::kBackup, bwid::kOptions, bwid::kEstimate})
    help_.AddHelpId(id, GUI_HELP_BASE + id);
  help_.AddHelpId(bwid::kHelp, GUI_HELP_BUTTON);
  guiPutOptionsIcon(this, {bwid::kOptions});
  return TRUE;
}

// The bar's buttons are the form's: it carries the window's state.
BOOL DBackupDialogBar::OnCommand(WPARAM wParam, LPARAM lParam) {
  // The notification code travels in the high word and the control id in the low word. Whatever
  // the form has no handler for, such as combo box notifications, falls through to the bar's base
  // class.
  auto *frame = dynamic_cast<DChildBackupTreeFrame *>(GetParentFrame());
  if (frame && frame->form && frame->form->OnCmdMsg(LOWORD(wParam), HIWORD(wParam), nullptr, nullptr)) return TRUE;
  return CDialogBar::OnCommand(wParam, lParam);
}

// Catches Tab only at the ends of the bar: on the help control going forward, on the back control
// with Shift. Elsewhere it returns FALSE and the normal dialog navigation moves between the
// controls. A back of 0 means the bar has no backward exit.
BOOL guiBarTabKey(CWnd *bar, const MSG *msg, UINT help, UINT back) {
  if (msg->message != WM_KEYDOWN || msg->wParam != VK_TAB) return FALSE;
  const bool shift = GetKeyState(VK_SHIFT) < 0;
  CWnd *from = shift ? (back ? bar->GetDlgItem(static_cast<int>(back)) : nullptr) : bar->GetDlgItem(static_cast<int>(help));
  if (!from || CWnd::GetFocus() != from) return FALSE;
  if (CFrameWnd *f = bar->GetParentFrame()) f->PostMessage(kFocusRequest, shift ? 4 : 5, 0);
  return TRUE;
}

void guiPutOptionsIcon(CWnd *bar, std::initializer_list<UINT> buttons) {
  constexpr UINT kOptionsIcon = 3033;
  HICON icon = AfxLoadIcon(kOptionsIcon);
  // Without the icon the buttons simply keep the look the template gave them. Ids that are not
  // buttons on this bar are skipped as well.
  if (!icon) return;
  for (UINT id : buttons)
    if (auto *b = dynamic_cast<CButton *>(bar->GetDlgItem(static_cast<int>(id)))) b->SetIcon(icon);
}

BOOL DBackupDialogBar::PreTranslateMessage(MSG *msg) {
  if (guiBarTabKey(this, msg, bwid::kHelp, bwid::kTypeCombo)) return TRUE;
  return CDialogBar::PreTranslateMessage(msg);
}

BOOL DBackupDialogBar::OnHelpInfo(HELPINFO *info) {
  DWORD id = 0;
  if (info && help_.LookupHelpId(static_cast<UINT>(info->iCtrlId), &id)) {
    AfxGetApp()->WinHelp(id, HELP_CONTEXT);
    BringWindowToTop();
  }
  // Also TRUE for a control without a help id, so the request ends here and is not passed to the
  // parent window.
  return TRUE;
}

void DBackupDialogBar::OnDestroy() {
  help_.RemoveAll();
  CDialogBar::OnDestroy();
}

// ---------------------------------------------------------------- frame

IMPLEMENT_DYNCREATE(DChildBackupTreeFrame, DBaseChildFrame)

BEGIN_MESSAGE_MAP(DChildBackupTreeFrame, DBaseChildFrame)
ON_WM_CLOSE()
ON_WM_SHOWWINDOW()
ON_WM_SIZE()
ON_COMMAND(32820, OnSelectItems)
ON_COMMAND(32821, OnDeselectItems)
ON_MESSAGE(kFocusRequest, OnFocusRequest)
ON_COMMAND(bwid::kBackup, OnBarButton)
ON_COMMAND(bwid::kEstimate, OnBarButton)
ON_COMMAND(bwid::kOptions, OnBarButton)
ON_COMMAND(bwid::kHelp, OnBarButton)
END_MESSAGE_MAP()

BOOL DChildBackupTreeFrame::OnCreateClient(LPCREATESTRUCT, CCreateContext *context) {
  dialogBar.Create(this);
  static const UINT indicators[] = {0};
  if (statusBar.Create(this, WS_CHILD | WS_VISIBLE | CBRS_BOTTOM, bwid::kStatusBar) &&
      statusBar.SetIndicators(indicators, 1)) {
    statusBar.SetPaneInfo(0, 0, SBPS_STRETCH, 0);
    statusBar.SetPaneText(0, "");
  }
  if (!splitter.CreateStatic(this, 1, 2) ||
      !splitter.CreateView(0, 0, RUNTIME_CLASS(DBackupTreeView), SIZE{10, 10}, context) ||
      !splitter.CreateView(0, 1, RUNTIME_CLASS(DBackupListView), SIZE{10, 10}, context))
    return FALSE;
  // The casts rely on the runtime classes given to CreateView just above; changing a pane's class
  // there means changing it here.
  treePane = static_cast<DBackupTreeView *>(splitter.GetPane(0, 0));
  listPane = static_cast<DBackupListView *>(splitter.GetPane(0, 1));
  CObject *o = RUNTIME_CLASS(DBackupByTree)->CreateObject();
  form = static_cast<DBackupByTree *>(o);
  RECT none{0, 0, 0, 0};
  // Created without WS_VISIBLE and with an empty rectangle, so the form never shows. It exists to
  // receive commands and to hold the window's state.
  if (!form->Create(nullptr, nullptr, WS_CHILD, none, this, 0, context)) {
    // Without a window the form never deleted itself.
    delete form;
    form = nullptr;
  }
  // The panes were made with a nominal 10 by 10 size; this gives them their real widths. It must
  // come after CreateView, and created is set only now so that earlier size messages leave the
  // unfinished splitter alone.
  placeColumns();
  created = 1;
  SetActiveView(listPane);
  splitter.ShowWindow(SW_SHOW);
  RecalcLayout();
  return TRUE;
}

BOOL DChildBackupTreeFrame::OnCmdMsg(UINT nID, int nCode, void *pExtra, void *pHandlerInfo) {
  // The panes and the form before the frame's own (empty) button handlers.
  if (GetActiveView() && GetActiveView()->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
  if (form && form->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
  return DBaseChildFrame::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

// Does not call the base handler, so the frame is not destroyed here. The controller receives the
// request, and cgCloseWindow is the step that takes the frame down.
void DChildBackupTreeFrame::OnClose() {
  if (form && form->controller) form->controller->cgMessage(bcode::kClose, reinterpret_cast<intptr_t>(form));
}

// The layer's MDI children are the pages of the main frame's client area
// and fill it already; the frame only lays out its bars and panes.
void DChildBackupTreeFrame::OnShowWindow(BOOL show, UINT status) { CWnd::OnShowWindow(show, status); }

// The bars cannot be moved, so the tree keeps its share of the width
// whenever the frame changes size (the frame is made before its page in
// the main frame has a size).
void DChildBackupTreeFrame::OnSize(UINT type, int cx, int cy) {
  CWnd::OnSize(type, cx, cy);
  // A width of 0, as when the frame is minimised, is ignored so the columns are not collapsed.
  if (created && cx > 0) placeColumns();
}

void DChildBackupTreeFrame::placeColumns() {
  RECT client;
  GetClientRect(&client);
  splitter.SetRowInfo(0, client.bottom, 0);
  // The tree gets 42.5 percent of the width: a client area 1000 wide gives 0.85 * 1000 / 2 = 425,
  // and the list takes the rest.
  splitter.SetColumnInfo(0, static_cast<int>(0.85 * client.right / 2), 0);
  splitter.RecalcLayout();
}

// The rows selected in the list take precedence. Only when the list reports that it applied
// nothing does the tree's focused item get the selection type.
void DChildBackupTreeFrame::applyToPanes(int type) {
  if (!listPane || !treePane) return;
  if (listPane->cgApplyToSelectedItems(type)) return;
  treePane->cgSetFocusedSelection(type);
}

// Closes the Tab ring: forward it runs from tree to list, type combo box, along the bar to the
// help button and back to the tree; Shift+Tab runs the other way. For example, code 4 leaves the
// combo box backwards and lands in the list.
LRESULT DChildBackupTreeFrame::OnFocusRequest(WPARAM kind, LPARAM) {
  switch (kind) {
  case 0:
  case 3:
    if (CWnd *c = dialogBar.GetDlgItem(kind == 0 ? bwid::kHelp : bwid::kTypeCombo)) c->SetFocus();
    break;
  case 1:
  case 4:
    if (listPane) listPane->SetFocus();
    break;
  case 2:
  case 5:
    if (treePane) treePane->SetFocus();
    break;
  default: break;
  }
  return 0;
}

// ----------------------------------------------------------------- form

IMPLEMENT_DYNCREATE(DBackupByTree, DBaseWindow)

BEGIN_MESSAGE_MAP(DBackupByTree, DBaseWindow)
ON_BN_CLICKED(bwid::kBackup, cgRun)
ON_BN_CLICKED(bwid::kEstimate, cgEstimate)
ON_BN_CLICKED(bwid::kOptions, cgOptions)
ON_COMMAND(frcmd::kFind, cgFind)
ON_COMMAND(bwid::kObjectInfo, cgObjectInfo)
ON_WM_DESTROY()
END_MESSAGE_MAP()

DChildBackupTreeFrame *DBackupByTree::Frame() const { return dynamic_cast<DChildBackupTreeFrame *>(GetParentFrame()); }

void DBackupByTree::OnInitialUpdate() {
  DBaseWindow::OnInitialUpdate();
  guiSetFrameTitle(this, guiGetMessageText(kStrTitle));
  if (DChildBackupTreeFrame *f = Frame()) {
    f->dialogBar.SetDlgItemText(bwid::kBackup, guiGetMessageText(kStrBackup));
    f->dialogBar.SetDlgItemText(bwid::kEstimate, guiGetMessageText(kStrEstimate));
    f->dialogBar.SetDlgItemText(bwid::kHelp, guiGetMessageText(kStrHelp));
  }
}

void DBackupByTree::OnActivateView(BOOL activate, CView *activated, CView *deactivated) {
  DBaseWindow::OnActivateView(activate, activated, deactivated);
  if (activate) guiSetFrameTitle(this, guiGetMessageText(kStrTitle));
}

// Hides the whole frame, since the form itself is never visible.
void DBackupByTree::Hide() {
  if (CFrameWnd *f = GetParentFrame()) f->ShowWindow(SW_HIDE);
}

void DBackupByTree::Show() {
  if (CFrameWnd *f = GetParentFrame()) {
    // SW_RESTORE also brings back a minimised frame, which SW_SHOW would leave minimised.
    f->ShowWindow(SW_RESTORE);
    f->BringWindowToTop();
  }
}

void DBackupByTree::OnDestroy() {
  // cgCloseWindow has already made these two calls when the close came through it, so both must
  // tolerate being repeated. Here they cover a frame destroyed by any other route.
  find.cgCloseAll();
  objectInfo.cgClose();
  setMainMenuPositions(MF_ENABLED);
  DBaseWindow::OnDestroy();
}

// Receives events from the panes and the helper windows. Those about the find and object
// information windows are handled here; every other code goes to the controller, with 0 as the
// answer when there is none.
int DBackupByTree::WindowEvent(int code, intptr_t arg) {
  switch (code) {
  case GUI_FIND_CLOSE:
  case GUI_FIND_SHOW_RESULTS:
  case GUI_FIND_RESULTS_CLOSING: find.cgWindowEvent(code, arg); return 0;
  case 3300: objectInfo.cgForget(); return 0;
  case vcode::kPaneClicked: {
    DChildBackupTreeFrame *f = Frame();
    // Clicks in either pane arrive here, and in both cases the tree pane is what is handed on.
    objectInfo.cgPaneClicked(f ? f->treePane : nullptr, model_);
    return 0;
  }
  default: return controller ? controller->cgMessage(code, arg) : 0;
  }
}

int DBackupByTree::cgCloseWindow() {
  find.cgCloseAll();
  objectInfo.cgClose();
  // Destroying the frame takes this form with it, so no member may be used after this line.
  if (CFrameWnd *f = GetParentFrame()) f->DestroyWindow();
  return 1;
}

CComboBox *DBackupByTree::typeCombo() const {
  DChildBackupTreeFrame *f = Frame();
  CWnd *w = f ? f->dialogBar.GetDlgItem(bwid::kTypeCombo) : GetDlgItem(bwid::kTypeCombo);
  return dynamic_cast<CComboBox *>(w);
}

void DBackupByTree::cgFillTypeList() {
  CComboBox *combo = typeCombo();
  if (!combo) return;
  combo->ResetContent();
  // Entries are added in the order of choices_.types, because cgRun stores the selected position
  // as typeIndex. A combo box style that sorts its entries would break that match.
  for (const auto &t : choices_.types) combo->AddString(guiGetMessageText(static_cast<int>(t.message)));
  combo->SetCurSel(0);
}

void DBackupByTree::cgSetDataModel(DTreeDataSource *model) {
  DChildBackupTreeFrame *f = Frame();
  if (!model || !f || !f->treePane || !f->listPane) return;
  DBackupTreeView *tree = f->treePane;
  DBackupListView *list = f->listPane;
  // The panes' items belong to the model set before, so they are cleared before the new one is
  // attached.
  if (tree->Model()) {
    tree->cgDeleteAllItems();
    list->cgClearList();
  }
  model_ = model;
  // The controller is passed by value as it stands now; it has to be set before this call for scan
  // progress to reach it.
  model->cgSetProgressCallback(guiScanProgress, reinterpret_cast<intptr_t>(controller));
  tree->cgSetOwner(this);
  tree->cgSetModel(model);
  tree->cgSetListPane(list);
  list->cgAttachData(model);
  list->cgSetTreePane(tree);
  // The image list handle doubles as a first-time flag. On a later model the pictures and columns
  // are already there, and running this again would add the four columns twice.
  if (!tree->states.GetSafeHandle()) {
    tree->states.Create(kTreeStateBitmap, 16, 1, kMaskColour);
    tree->objects.Create(kObjectBitmap, 16, 1, kMaskColour);
    list->states.Create(kListStateBitmap, 16, 1, kMaskColour);
    list->small.Create(kObjectBitmap, 16, 1, kMaskColour);
    list->normal.Create(kObjectBitmap, 16, 1, kMaskColour);
    for (CImageList *objects : {&tree->objects, &list->small, &list->normal}) {
      // Makes picture 3 overlay number 1 and picture 4 overlay number 2. All three object lists
      // come from the same bitmap and need the same overlays.
      objects->SetOverlayImage(3, 1);
      objects->SetOverlayImage(4, 2);
    }
    tree->GetTreeCtrl().SetImageList(&tree->states, TVSIL_STATE);
    tree->GetTreeCtrl().SetImageList(&tree->objects, TVSIL_NORMAL);
    list->GetListCtrl().SetImageList(&list->states, LVSIL_STATE);
    list->GetListCtrl().SetImageList(&list->small, LVSIL_SMALL);
    list->GetListCtrl().SetImageList(&list->normal, LVSIL_NORMAL);
    const struct {
      int text, width;
    } columns[] = {{15101, 175}, {15102, 80}, {15103, 110}, {15104, 110}};
    int at = 0;
    for (const auto &c : columns)
      if (list->GetListCtrl().InsertColumn(at++, guiGetMessageText(c.text), LVCFMT_LEFT, c.width) < 0) break;
  }
  // Comes last, so that owner, model, list pane and pictures are in place when the first items
  // appear.
  tree->cgFillRoot();
}

void DBackupByTree::cgSetStatus(const char *text) {
  DChildBackupTreeFrame *f = Frame();
  // Null text clears the line in both branches.
  if (f && f->statusBar.GetSafeHwnd()) {
    f->statusBar.SetPaneText(0, text ? text : "");
    return;
  }
  // A frame that cannot have a status line of its own uses the main one.
  if (auto *main = dynamic_cast<DMainFrame *>(AfxGetMainWnd()); main && main->m_wndStatusBar.GetSafeHwnd())
    main->m_wndStatusBar.SetPaneText(0, text ? text : "");
}

void DBackupByTree::cgRun() {
  ModelLock lock(model_);
  if (!lock.held()) return;
  CComboBox *combo = typeCombo();
  const int index = combo ? combo->GetCurSel() : 0;
  // GetCurSel gives -1 when nothing is selected, which becomes 0, the first type; a selection of 2
  // stays 2. It is stored before the message so that the controller finds the current choice.
  choices_.typeIndex = static_cast<uint8_t>(index > 0 ? index : 0);
  // Taken before the controller runs, because afterwards this object may no longer exist. The lock
  // object is a local and can still be released through the handle.
  HWND self = GetSafeHwnd();
  if (controller) controller->cgMessage(bcode::kBackup, reinterpret_cast<intptr_t>(this));
  lock.release(self);
}

void DBackupByTree::cgEstimate() {
  ModelLock lock(model_);
  if (!lock.held()) return;
  HWND self = GetSafeHwnd();
  if (controller) controller->cgMessage(bcode::kEstimate, reinterpret_cast<intptr_t>(this));
  lock.release(self);
}

void DBackupByTree::cgCloseRequest() {
  ModelLock lock(model_);
  if (!lock.held()) return;
  find.cgCloseAll();
  // Unlike in cgRun, the lock is given back before the controller is called: closing may destroy
  // both window and model, and nothing is left to unlock afterwards.
  lock.release(GetSafeHwnd());
  if (controller) controller->cgMessage(bcode::kClose, reinterpret_cast<intptr_t>(this));
}

// The options dialog edits a copy; only OK writes the five choices back
// (the mask of what the server fixes is only shown).
void DBackupByTree::cgOptions() {
  BackupRunOptions o{};
  o.disableMask = choices_.forcedMask;
  o.option1 = static_cast<int32_t>(choices_.compression);
  o.option2 = static_cast<int32_t>(choices_.compressAlways);
  o.option3 = static_cast<int32_t>(choices_.memoryEfficient);
  o.option4 = static_cast<int32_t>(choices_.skipNtSecurityCrc);
  o.option5 = static_cast<int32_t>(choices_.skipNtPermissions);
  HWND self = GetSafeHwnd();
  // Other messages are handled while the dialog is open, so the window can be gone when it
  // returns. The handle is checked before any member is written.
  if (DBackupOptionsDialog::RunModal(&o, this) != 0 || !CWnd::FromHandle(self)) return;
  choices_.compression = static_cast<uint32_t>(o.option1);
  choices_.compressAlways = static_cast<uint32_t>(o.option2);
  choices_.memoryEfficient = static_cast<uint32_t>(o.option3);
  choices_.skipNtSecurityCrc = static_cast<uint32_t>(o.option4);
  choices_.skipNtPermissions = static_cast<uint32_t>(o.option5);
}

void DBackupByTree::cgObjectInfo() {
  DChildBackupTreeFrame *f = Frame();
  objectInfo.cgShow(f ? f->treePane : nullptr, model_);
}

void DBackupByTree::cgFind() {
  DChildBackupTreeFrame *f = Frame();
  find.cgFind(model_, f ? f->treePane : nullptr, f ? f->listPane : nullptr);
}

// ------------------------------------------------------------- opening

DBackupByTree *cgOpenBackupWindow(CWnd *owner) {
  // Returns null if the application, the view, its frame or the form is not there. The menus are
  // greyed only after the last of these checks, so a failed opening leaves them usable.
  auto *app = dynamic_cast<DClientApp *>(AfxGetApp());
  if (!app) return nullptr;
  CDocTemplate *tmpl = nullptr;
  for (POSITION pos = app->GetFirstDocTemplatePosition(); pos && !tmpl;) {
    CDocTemplate *t = app->GetNextDocTemplate(pos);
    if (t->m_nIDResource == bwid::kDocTemplate) tmpl = t;
  }
  CView *view = app->OpenView(tmpl, RUNTIME_CLASS(DBackupByTree));
  auto *frame = view ? dynamic_cast<DChildBackupTreeFrame *>(view->GetParentFrame()) : nullptr;
  // OpenView returns some view of the new frame, not necessarily the form, so the form is fetched
  // through the frame. It is null if its creation failed in OnCreateClient.
  DBackupByTree *window = frame ? frame->form : nullptr;
  if (!window) return nullptr;
  guiSetFrameTitle(window, guiGetMessageText(kStrTitle));
  window->owner = owner;
  setMainMenuPositions(MF_GRAYED);
  return window;
}

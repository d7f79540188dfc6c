// The pieces the selection windows share: the hidden form's common part,
// the panes' keys, timer and clicks, the dialog bar that hands its buttons
// to the form, the frame with its bar, status line and splitter, the
// wiring of the panes to a model, and the opener.

#include "selwin.h"

#include "guictl.h"
#include "guifind.h"
#include "guirc.h"
#include "guiutil.h"
#include "guiview.h"
#include "ntfileio.h"
#include "psstr.h"
#include "veqpsqry.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// WM_USER + 0x139 comes to 0x539. OnClose posts this number to the frame itself, and the frame's
// message map hands it to OnCloseRequest.
constexpr UINT kCloseRequest = WM_USER + 0x139;
constexpr UINT kSelectItems = 32820, kDeselectItems = 32821;
constexpr UINT kStatusBarId = 32834;
constexpr UINT_PTR kShowTimer = 1;
// Milliseconds. Setting a timer that is already running starts it afresh, so keys at 0 and 1000 ms
// bring the list up to date at about 2500 ms, not at 1500.
constexpr UINT kShowDelay = 1500;
// The image lists treat pixels of exactly this colour as transparent, so pure red cannot be used
// inside a picture.
constexpr COLORREF kMaskColour = RGB(255, 0, 0);
constexpr UINT kTreeStateBitmap = 157, kObjectBitmap = 173;
// The window layer's list shows state picture n where the system's list
// shows picture n - 1: its strip is the tree's moved one place on.
constexpr UINT kListStateBitmap = 159;
constexpr UINT kOptionsIcon = 3033;
// Zero-based places in the main menu bar, not command ids. A menu inserted before them shifts
// which one is greyed.
constexpr int kMenuUtilities = 3, kMenuWindow = 5;
// This gives 0.425 of the frame's width: in a client area 1000 pixels wide the tree gets 425 and
// the list the rest.
constexpr double kTreeShare = 0.85 / 2;

// Nothing happens when there is no main window or it has no menu, so the callers need no test of
// their own.
void greyMainMenus(bool grey) {
  CWnd *main = AfxGetMainWnd();
  CMenu *menu = main ? main->GetMenu() : nullptr;
  if (!menu) return;
  // The Window menu stays: its Close closes this window.
  menu->EnableMenuItem(static_cast<UINT>(kMenuUtilities), MF_BYPOSITION | (grey ? MF_GRAYED : MF_ENABLED));
  menu->EnableMenuItem(static_cast<UINT>(kMenuWindow), MF_BYPOSITION | MF_ENABLED);
  // EnableMenuItem changes only the state of an item; the bar shows the new state once it is
  // redrawn.
  main->DrawMenuBar();
}

// The result is null for a null window, for a window in another kind of frame, and while the frame
// is still creating its panes, since the form is made after them.
DSelectionFormBase *formOf(CWnd *w) {
  auto *f = w ? dynamic_cast<DSelectionTreeFrame *>(w->GetParentFrame()) : nullptr;
  return f ? f->form : nullptr;
}

}  // namespace

void guiPutOptionsIcon(CWnd *bar, std::initializer_list<UINT> buttons) {
  // One handle serves all the buttons of the call. When the icon cannot be loaded the buttons stay
  // as they are.
  HICON icon = AfxLoadIcon(kOptionsIcon);
  if (!icon) return;
  for (UINT id : buttons)
    if (auto *b = dynamic_cast<CButton *>(bar->GetDlgItem(static_cast<int>(id)))) b->SetIcon(icon);
}

// ----------------------------------------------------------------- form

IMPLEMENT_DYNAMIC(DSelectionFormBase, DBaseWindow)

BEGIN_MESSAGE_MAP(DSelectionFormBase, DBaseWindow)
ON_WM_DESTROY()
ON_COMMAND(vcmd::kSortName, OnSortName)
ON_COMMAND(vcmd::kSortSize, OnSortSize)
ON_COMMAND(vcmd::kSortDate, OnSortDate)
END_MESSAGE_MAP()

// The window's sort commands sort its list pane.
void DSelectionFormBase::OnSortName() {
  // The frame is looked up on each call and no pane pointer is kept here, so a command that comes
  // when there is no list pane is simply dropped.
  if (DSelectionTreeFrame *f = Frame(); f && f->listPane) f->listPane->OnSortName();
}
void DSelectionFormBase::OnSortSize() {
  if (DSelectionTreeFrame *f = Frame(); f && f->listPane) f->listPane->OnSortSize();
}
void DSelectionFormBase::OnSortDate() {
  if (DSelectionTreeFrame *f = Frame(); f && f->listPane) f->listPane->OnSortDate();
}

DSelectionTreeFrame *DSelectionFormBase::Frame() const {
  return dynamic_cast<DSelectionTreeFrame *>(GetParentFrame());
}

// Activating the form or either pane comes back here, as does the opener, so the title follows
// whichever view of the window is in use.
void DSelectionFormBase::SetTitle() const {
  guiSetFrameTitle(const_cast<DSelectionFormBase *>(this), guiGetMessageText(title_));
}

void DSelectionFormBase::OnInitialUpdate() {
  DBaseWindow::OnInitialUpdate();
  SetTitle();
}

void DSelectionFormBase::OnActivateView(BOOL activate, CView *activated, CView *deactivated) {
  DBaseWindow::OnActivateView(activate, activated, deactivated);
  // Losing the activation leaves the title alone; the view that gains it sets its own.
  if (activate) SetTitle();
}

void DSelectionFormBase::Hide() {
  // The frame is hidden, not the form: the form has no visible part, while the frame holds the
  // bar, the panes and the status line.
  if (CFrameWnd *f = GetParentFrame()) f->ShowWindow(SW_HIDE);
  // A hidden window (behind its run's progress) says nothing on the line.
  guiReleaseMainStatus(this);
}

void DSelectionFormBase::Show() {
  if (CFrameWnd *f = GetParentFrame()) {
    // SW_RESTORE undoes a minimised state as well as Hide, so the window comes back at its normal
    // size either way.
    f->ShowWindow(SW_RESTORE);
    f->BringWindowToTop();
  }
}

// The companions close while the form still has its window, and the base class comes last. On the
// way through closeFrame they have been closed once already, so closing them must do no harm when
// none is open.
void DSelectionFormBase::OnDestroy() {
  closeCompanions();
  greyMainMenus(false);
  guiReleaseMainStatus(this);
  DBaseWindow::OnDestroy();
}

// Codes of the window's own companions end here with 0. Any other code takes the controller's
// answer, or 0 once closeFrame has cleared the controller.
int DSelectionFormBase::WindowEvent(int code, intptr_t arg) {
  switch (code) {
  case 3300: objectInfo.cgForget(); return 0;
  case vcode::kPaneClicked: {
    DSelectionTreeFrame *f = Frame();
    objectInfo.cgPaneClicked(f ? f->treePane : nullptr, model_);
    return 0;
  }
  case GUI_FIND_CLOSE:
  case GUI_FIND_SHOW_RESULTS:
  case GUI_FIND_RESULTS_CLOSING: find.cgWindowEvent(code, arg); return 0;
  default: return controller ? controller->cgMessage(code, arg) : 0;
  }
}

void DSelectionFormBase::showObjectInfo() {
  DSelectionTreeFrame *f = Frame();
  objectInfo.cgShow(f ? f->treePane : nullptr, model_);
}

void DSelectionFormBase::startFind() {
  DSelectionTreeFrame *f = Frame();
  find.cgFind(model_, f ? f->treePane : nullptr, f ? f->listPane : nullptr);
}

void DSelectionFormBase::closeCompanions() {
  find.cgCloseAll();
  objectInfo.cgClose();
}

void DSelectionFormBase::releaseAfterCall(DSelectionLock &lock, HWND self) {
  // The comparison covers a controller that gave the form another model: the lock still points at
  // the old one, which is then left alone. After release the lock no longer counts as held, so its
  // destructor does not unlock a second time.
  lock.release(CWnd::FromHandle(self) && model_ == lock.model());
}

// True means the lock was obtained, not that the request succeeded: the controller's answer is not
// passed on, and true also comes back without a controller. A missing model counts as busy and
// gives false.
bool DSelectionFormBase::sendLocked(int code) {
  DSelectionLock lock(model_);
  if (!lock.held()) return false;
  // Copied to a local before the call, because the controller may destroy this form and its
  // members cannot be read after that.
  HWND self = GetSafeHwnd();
  if (controller) controller->cgMessage(code, reinterpret_cast<intptr_t>(this));
  releaseAfterCall(lock, self);
  return true;
}

bool DSelectionFormBase::closeLocked(int code) {
  DSelectionLock lock(model_);
  if (!lock.held()) return false;
  // This comes after the lock test, so a close request dropped by a busy model leaves the find
  // windows open. The object-information dialog is not touched here; closeCompanions deals with it
  // when the frame goes.
  find.cgCloseAll();
  HWND self = GetSafeHwnd();
  if (controller) controller->cgMessage(code, reinterpret_cast<intptr_t>(this));
  releaseAfterCall(lock, self);
  return true;
}

void DSelectionFormBase::setStatus(const char *text) {
  DSelectionTreeFrame *f = Frame();
  if (f && f->statusBar.GetSafeHwnd()) {
    // A null text clears the line.
    f->statusBar.SetPaneText(0, text ? text : "");
    return;
  }
  // A frame that cannot have a status line of its own uses the main one,
  // which forgets the text when this window goes.
  guiSetMainStatus(this, text);
}

int DSelectionFormBase::closeFrame() {
  // Cleared before anything closes, so that codes raised by the closing windows reach WindowEvent,
  // find no controller and end there with 0.
  controller = nullptr;
  closeCompanions();
  // The form is a child of the frame and goes with it, so nothing after this line may touch a
  // member; the result is a constant.
  if (CFrameWnd *f = GetParentFrame()) f->DestroyWindow();
  return 1;
}

// ---------------------------------------------------------------- panes

IMPLEMENT_DYNAMIC(DSelectionTreePane, DHierArrayView)
IMPLEMENT_DYNAMIC(DSelectionListPane, DListArrayView)

BEGIN_MESSAGE_MAP(DSelectionTreePane, DHierArrayView)
ON_WM_TIMER()
ON_WM_LBUTTONDOWN()
ON_COMMAND(vcmd::kSortName, OnSortName)
ON_COMMAND(vcmd::kSortSize, OnSortSize)
ON_COMMAND(vcmd::kSortDate, OnSortDate)
END_MESSAGE_MAP()

// The sort commands sort the list partner.
void DSelectionTreePane::OnSortName() {
  // Until guiAttachSelectionModel has paired the two panes there is no partner, and the command
  // does nothing.
  if (listPane_) listPane_->OnSortName();
}
void DSelectionTreePane::OnSortSize() {
  if (listPane_) listPane_->OnSortSize();
}
void DSelectionTreePane::OnSortDate() {
  if (listPane_) listPane_->OnSortDate();
}

BOOL DSelectionTreePane::PreTranslateMessage(MSG *msg) {
  // Only keys pressed while the tree itself has the focus are treated here. With the focus in a
  // child of the tree, the keys go the base class's way.
  if (msg->message != WM_KEYDOWN || CWnd::GetFocus() != this) return DHierArrayView::PreTranslateMessage(msg);
  switch (msg->wParam) {
  case VK_SPACE:
    // Action 1 is applied to the caret item at once, and TRUE keeps the key from the tree control,
    // which would otherwise handle the space itself.
    cgOnItemAction(GetTreeCtrl().GetSelectedItem(), 1);
    return TRUE;
  case VK_UP:
  case VK_DOWN:
  case VK_LEFT:
  case VK_RIGHT:
  case VK_HOME:
  case VK_END:
  case VK_PRIOR:
  case VK_NEXT:
    // The list follows the caret only once the user pauses.
    SetTimer(kShowTimer, kShowDelay, nullptr);
    // FALSE sends the key on to the tree control, which moves the caret. The base class's
    // translation is passed over for these keys.
    return FALSE;
  default: return DHierArrayView::PreTranslateMessage(msg);
  }
}

// The caret's folder goes to the list once; while the model is busy (a
// read or a run) the timer stays and tries again.
void DSelectionTreePane::OnTimer(UINT_PTR id) {
  if (id != kShowTimer) return CWnd::OnTimer(id);
  if (model_ && model_->cgIsLocked()) return;
  // A window timer repeats until it is killed. It is stopped before the action, because reading a
  // folder lets messages through and another tick could arrive in the middle of it.
  KillTimer(kShowTimer);
  // The caret is read now, not when the key was pressed, so after several keys only the last
  // folder is shown.
  cgOnItemAction(GetTreeCtrl().GetSelectedItem(), 2);
}

void DSelectionTreePane::OnLButtonDown(UINT flags, CPoint point) {
  // Taken before the click is handled, since acting on a click may close the window and this pane
  // with it.
  HWND self = GetSafeHwnd();
  cgOnButtonDown(flags, point);
  if (CWnd::FromHandle(self)) toOwner(vcode::kPaneClicked, 0);
}

void DSelectionTreePane::OnActivateView(BOOL activate, CView *activated, CView *deactivated) {
  DHierArrayView::OnActivateView(activate, activated, deactivated);
  // On deactivation the condition yields null without a lookup, and the title is left as it is.
  if (DSelectionFormBase *form = activate ? formOf(this) : nullptr) form->SetTitle();
}

BEGIN_MESSAGE_MAP(DSelectionListPane, DListArrayView)
ON_WM_LBUTTONDOWN()
ON_NOTIFY_REFLECT(LVN_COLUMNCLICK, OnColumnClick)
END_MESSAGE_MAP()

void DSelectionListPane::OnColumnClick(NMHDR *hdr, LRESULT *result) {
  *result = 0;
  const int column = reinterpret_cast<NM_LISTVIEW *>(hdr)->iSubItem;
  // Columns count from 0: with five of them, 0 to 4 are accepted and 5 is refused. The test comes
  // before the lock, so a click that cannot sort never takes it.
  if (!model_ || column < 0 || column >= columnCount()) return;
  // Held to the end of the method and given back by the destructor. Unlike sendLocked, no
  // controller is called here, so the model is still there to unlock.
  DSelectionLock lock(model_);
  if (!lock.held()) return;
  // There may be no wait cursor, hence the test. Each Set needs its Restore, so no return may be
  // put between the two.
  if (guiWaitCursor()) guiWaitCursor()->Set(1);
  orderForHeaderClick(column);
  cgSortByColumn(column);
  if (guiWaitCursor()) guiWaitCursor()->Restore();
}

int DSelectionListPane::compareCreateTimes(const FioAttrib &a, const FioAttrib &b) {
  auto value = [](const FioAttrib &r) {
    const FILETIME t = fioDepGetTime(r.dep, kDepCreateTime);
    // Both halves are joined so that the high one outweighs the low: high 1, low 0 gives
    // 4294967296, which is later than high 0, low 0xFFFFFFFF, or 4294967295.
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  const uint64_t ta = value(a), tb = value(b);
  // Compared rather than subtracted, because the difference of two unsigned 64-bit values need not
  // fit an int or keep its sign.
  return ta < tb ? -1 : ta > tb ? 1 : 0;
}

int DSelectionListPane::compareClassNames(const FioAttrib &a, const FioAttrib &b) {
  // A record without a class, or whose class has no name, counts as an empty string, so the
  // comparison below never gets a null pointer.
  const char *ca = a.mgmtClass && a.mgmtClass->name ? a.mgmtClass->name : "";
  const char *cb = b.mgmtClass && b.mgmtClass->name ? b.mgmtClass->name : "";
  NlsStrVector *v = psStrVector();
  // The language layer's comparison is used when there is one; the fallback, strcmp, goes byte by
  // byte and tells upper from lower case.
  return v && v->strICmp ? v->strICmp(ca, cb) : std::strcmp(ca, cb);
}

void DSelectionListPane::createTimeText(const FioAttrib &a, char *out, size_t size) {
  guiFormatDateTime(fioDepGetTime(a.dep, kDepCreateTime), out, size);
}

void DSelectionListPane::OnLButtonDown(UINT flags, CPoint point) {
  HWND self = GetSafeHwnd();
  cgOnListClick(flags, point);
  if (!CWnd::FromHandle(self)) return;
  // The event carries the same code as the tree's, but goes straight to the form, and only after
  // the list has dealt with the click.
  if (DSelectionFormBase *form = formOf(this)) form->WindowEvent(vcode::kPaneClicked, 0);
}

void DSelectionListPane::OnActivateView(BOOL activate, CView *activated, CView *deactivated) {
  DListArrayView::OnActivateView(activate, activated, deactivated);
  if (DSelectionFormBase *form = activate ? formOf(this) : nullptr) form->SetTitle();
}

// ----------------------------------------------------------- dialog bar

BEGIN_MESSAGE_MAP(DSelectionDialogBar, CDialogBar)
ON_WM_HELPINFO()
ON_WM_DESTROY()
END_MESSAGE_MAP()

BOOL DSelectionDialogBar::Create(CWnd *parent, UINT templateId, const std::vector<std::pair<UINT, DWORD>> &helpIds) {
  // The template number doubles as the bar's control id. Help ids are added only once the bar
  // exists.
  if (!CDialogBar::Create(parent, templateId, CBRS_TOP, templateId)) return FALSE;
  for (const auto &[id, context] : helpIds) help_.AddHelpId(id, context);
  return TRUE;
}

BOOL DSelectionDialogBar::OnCommand(WPARAM wParam, LPARAM lParam) {
  DSelectionFormBase *form = formOf(this);
  // The form is asked first, with the notification code kept. A button click has code 0 and so
  // matches the form's ON_COMMAND entries; a control's other notifications match only handlers for
  // their own code.
  if (form && form->OnCmdMsg(LOWORD(wParam), HIWORD(wParam), nullptr, nullptr)) return TRUE;
  return CDialogBar::OnCommand(wParam, lParam);
}

BOOL DSelectionDialogBar::OnHelpInfo(HELPINFO *info) {
  DWORD id = 0;
  if (info && help_.LookupHelpId(static_cast<UINT>(info->iCtrlId), &id)) {
    AfxGetApp()->WinHelp(id, HELP_CONTEXT);
    BringWindowToTop();
  }
  // TRUE even when the control has no help entry, so the request ends at the bar and is not passed
  // up to the frame.
  return TRUE;
}

void DSelectionDialogBar::OnDestroy() {
  help_.RemoveAll();
  CDialogBar::OnDestroy();
}

// ---------------------------------------------------------------- frame

IMPLEMENT_DYNAMIC(DSelectionTreeFrame, DBaseChildFrame)

BEGIN_MESSAGE_MAP(DSelectionTreeFrame, DBaseChildFrame)
ON_WM_CLOSE()
ON_WM_SHOWWINDOW()
ON_WM_SIZE()
ON_COMMAND(kSelectItems, OnSelectItems)
ON_COMMAND(kDeselectItems, OnDeselectItems)
ON_MESSAGE(kCloseRequest, OnCloseRequest)
END_MESSAGE_MAP()

BOOL DSelectionTreeFrame::OnCreateClient(LPCREATESTRUCT, CCreateContext *context) {
  // Asked once and kept for the whole creation. Everything that differs between windows comes from
  // this structure.
  const Layout look = layout();
  dialogBar.Create(this, look.barTemplate, look.helpIds);
  for (UINT id : look.iconButtons) guiPutOptionsIcon(&dialogBar, {id});
  // Indicator 0 is the separator, which makes a plain text pane instead of a keyboard indicator.
  static const UINT indicators[] = {0};
  // Failure here does not stop the window: setStatus finds no status bar and uses the main
  // window's line instead.
  if (statusBar.Create(this, WS_CHILD | WS_VISIBLE | CBRS_BOTTOM, kStatusBarId) &&
      statusBar.SetIndicators(indicators, 1)) {
    statusBar.SetPaneInfo(0, 0, SBPS_STRETCH, 0);
    statusBar.SetPaneText(0, "");
  }
  // One row with two columns, the tree at 0 and the list at 1. The 10 by 10 sizes only serve
  // creation, as placeColumns sets the real ones. FALSE makes the creation of the frame fail.
  if (!splitter.CreateStatic(this, 1, 2) || !splitter.CreateView(0, 0, look.tree, SIZE{10, 10}, context) ||
      !splitter.CreateView(0, 1, look.list, SIZE{10, 10}, context))
    return FALSE;
  // Either pointer is null when the layout names a class of another kind; the wiring functions
  // refuse such a frame.
  treePane = dynamic_cast<DSelectionTreePane *>(splitter.GetPane(0, 0));
  listPane = dynamic_cast<DSelectionListPane *>(splitter.GetPane(0, 1));
  form = dynamic_cast<DSelectionFormBase *>(look.form->CreateObject());
  // An empty rectangle and a style without WS_VISIBLE keep the form out of sight, yet it has a
  // window and can receive commands.
  RECT none{0, 0, 0, 0};
  if (form && !form->Create(nullptr, nullptr, WS_CHILD, none, this, 0, context)) {
    // Without a window the form never deletes itself.
    delete form;
    form = nullptr;
  }
  placeColumns();
  // Size messages arrive while the frame is still being built. OnSize lays out the columns only
  // from here on, when the splitter has both panes.
  created_ = 1;
  // As the active view, the list is the first that OnCmdMsg offers a command to.
  SetActiveView(listPane);
  splitter.ShowWindow(SW_SHOW);
  RecalcLayout();
  return TRUE;
}

// Tab and Shift+Tab go round the bar's controls in their order, the tree
// and the list, whichever has the focus now (or from the bar's first).
BOOL DSelectionTreeFrame::PreTranslateMessage(MSG *msg) {
  // GetKeyState is negative while a key is down, so this asks for Ctrl to be up. Ctrl+Tab stays
  // free for switching between MDI windows.
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_TAB && GetKeyState(VK_CONTROL) >= 0) {
    moveFocus(GetKeyState(VK_SHIFT) < 0);
    return TRUE;
  }
  return DBaseChildFrame::PreTranslateMessage(msg);
}

BOOL DSelectionTreeFrame::HasUnsavedInput() {
  DTreeDataSource *model = form ? form->Model() : nullptr;
  TreeNode cursor = nullptr;
  // The first ticked node is enough for the answer, so the search starts from a null cursor and is
  // not continued.
  return model && model->cgNextSelected(&cursor, 0) ? TRUE : FALSE;
}

namespace {
bool within(CWnd *w, CWnd *outer) {
  // A window counts as within itself, and a null on either side gives false, so callers may pass a
  // missing pane or no focus at all.
  for (; w && outer; w = w->GetParent())
    if (w == outer) return true;
  return false;
}
}  // namespace

void DSelectionTreeFrame::moveFocus(bool back) {
  CWnd *focus = CWnd::GetFocus();
  CWnd *bar = dialogBar.GetSafeHwnd() ? &dialogBar : nullptr;
  CWnd *tree = treePane, *list = listPane;
  CWnd *next = nullptr;
  if (bar && within(focus, bar)) {
    next = bar->GetNextDlgTabItem(focus, back);
    if (!next) next = back ? list : tree;
  } else if (within(focus, tree)) {
    // Back from the tree leads into the bar, forward to the list. Without a bar, or a stop in it,
    // both directions lead to the list.
    next = back && bar ? bar->GetNextDlgTabItem(nullptr, TRUE) : list;
    if (!next) next = list;
  } else if (within(focus, list)) {
    // Back from the list leads to the tree, forward into the bar. With no stop there the tree is
    // next, so the two panes still form a ring.
    next = back ? tree : bar ? bar->GetNextDlgTabItem(nullptr) : nullptr;
    if (!next) next = tree;
  } else {
    // The focus is outside the window's parts: the bar is tried first, then the list for Shift+Tab
    // or the tree for Tab.
    next = bar ? bar->GetNextDlgTabItem(nullptr, back) : nullptr;
    if (!next) next = back ? list : tree;
  }
  if (next) next->SetFocus();
  showCaret(next);
}

void DSelectionTreeFrame::TakeFocusInTree() {
  CWnd *focus = CWnd::GetFocus();
  // Refilling a window that is in use must not pull the focus away from a bar control or the list.
  if (!treePane || within(focus, treePane) || within(focus, listPane) ||
      (dialogBar.GetSafeHwnd() && within(focus, &dialogBar)))
    return;
  treePane->SetFocus();
  showCaret(treePane);
}

// A pane that gets the focus shows where it is: the tree's caret item
// selected (the first item when it has none), the list's focus on its
// first row when it has none.
void DSelectionTreeFrame::showCaret(CWnd *pane) {
  // The test for null matters: a null pane would equal a treePane that is null too, and the next
  // line would use it.
  if (pane && pane == treePane) {
    CTreeCtrl &t = treePane->GetTreeCtrl();
    HTREEITEM at = t.GetSelectedItem();
    if (!at) at = t.GetRootItem();
    if (at) t.SelectItem(at);
  } else if (pane && pane == listPane) {
    CListCtrl &l = listPane->GetListCtrl();
    // Only the focus mark is set, not the selection, so this does not give applyToPanes a selected
    // row to work on.
    if (l.GetItemCount() > 0 && l.GetNextItem(-1, LVNI_FOCUSED) < 0) l.SetItemState(0, LVIS_FOCUSED, LVIS_FOCUSED);
  }
}

BOOL DSelectionTreeFrame::OnCmdMsg(UINT nID, int nCode, void *pExtra, void *pHandlerInfo) {
  // The panes and the form before the frame's own handlers.
  if (GetActiveView() && GetActiveView()->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
  // The form is never made the active view by this frame, so without this step its handlers would
  // miss the commands that come through the frame.
  if (form && form->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
  return DBaseChildFrame::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

// Closing the frame asks the controller to close the window (at once or
// from the message loop, as the layout says): the controller destroys this
// frame for it, unless the model is busy.
void DSelectionTreeFrame::OnClose() {
  // The base class's OnClose is not called, so nothing is destroyed here. A frame without a form
  // or controller stays open.
  if (layout().closeAtOnce) OnCloseRequest(0, 0);
  else PostMessage(kCloseRequest, 0, 0);
}

LRESULT DSelectionTreeFrame::OnCloseRequest(WPARAM, LPARAM) {
  // While the model is busy (a folder being read lets the window's messages
  // through, this request among them) the request is dropped, as every
  // request of the window is: closing now would delete the model under the
  // read. The read's own window has Cancel.
  if (form && form->Model() && form->Model()->cgIsLocked()) return 0;
  // The call may destroy this frame, so no member is used after it.
  if (form && form->controller) form->controller->cgMessage(layout().closeCode, reinterpret_cast<intptr_t>(form));
  return 0;
}

// The layer's MDI children fill the main frame's client area already; the
// frame only lays out its bars and panes.
void DSelectionTreeFrame::OnShowWindow(BOOL show, UINT status) { CWnd::OnShowWindow(show, status); }

void DSelectionTreeFrame::OnSize(UINT type, int cx, int cy) {
  CWnd::OnSize(type, cx, cy);
  // A minimised frame reports a width of 0, which would squeeze the tree's column to nothing.
  if (created_ && cx > 0) placeColumns();
}

// The tree keeps its share of the width whenever the frame changes size.
void DSelectionTreeFrame::placeColumns() {
  RECT client;
  GetClientRect(&client);
  splitter.SetRowInfo(0, client.bottom, 0);
  // The fraction is cut off: 801 pixels give 340.425, so 340. The minimum of 0 allows any width,
  // and the new numbers show only after RecalcLayout. A splitter moved by hand returns to this
  // share at the next change of size.
  splitter.SetColumnInfo(0, static_cast<int>(kTreeShare * client.right), 0);
  splitter.RecalcLayout();
}

void DSelectionTreeFrame::applyToPanes(int type) {
  if (!listPane || !treePane) return;
  // The list's selected rows come first. Only when that call returns false does the type go to the
  // item focused in the tree.
  if (listPane->cgApplyToSelectedItems(type)) return;
  treePane->cgSetFocusedSelection(type);
}


// --------------------------------------------------------------- wiring

bool guiAttachSelectionModel(DSelectionTreeFrame *frame, DSelectionFormBase *owner, DTreeDataSource *model,
                             DcgController *controller) {
  if (!model || !frame || !frame->treePane || !frame->listPane) return false;
  DSelectionTreePane *tree = frame->treePane;
  DSelectionListPane *list = frame->listPane;
  // The controller travels as a plain integer and comes back to guiScanProgress as its argument,
  // so it must live as long as the model may report progress.
  model->cgSetProgressCallback(guiScanProgress, reinterpret_cast<intptr_t>(controller));
  tree->cgSetOwner(owner);
  tree->cgSetModel(model);
  tree->cgSetListPane(list);
  list->cgAttachData(model);
  list->cgSetTreePane(tree);
  return true;
}

bool guiLoadSelectionPictures(DSelectionTreeFrame *frame, bool overlays) {
  DSelectionTreePane *tree = frame ? frame->treePane : nullptr;
  DSelectionListPane *list = frame ? frame->listPane : nullptr;
  // One handle stands for all five image lists: once the tree has its state pictures, the call
  // changes nothing and returns false.
  if (!tree || !list || tree->states.GetSafeHandle()) return false;
  tree->states.Create(kTreeStateBitmap, 16, 1, kMaskColour);
  tree->objects.Create(kObjectBitmap, 16, 1, kMaskColour);
  list->states.Create(kListStateBitmap, 16, 1, kMaskColour);
  // Small and normal view use the same 16-pixel pictures, each from an image list of its own.
  list->small.Create(kObjectBitmap, 16, 1, kMaskColour);
  list->normal.Create(kObjectBitmap, 16, 1, kMaskColour);
  if (overlays)
    for (CImageList *objects : {&tree->objects, &list->small, &list->normal}) {
      // Picture 3, counted from 0, becomes overlay 1 and picture 4 becomes overlay 2. Items then
      // name an overlay by that second number.
      objects->SetOverlayImage(3, 1);
      objects->SetOverlayImage(4, 2);
    }
  // The controls refer to the image lists by handle, which is why these are members of the panes
  // and not locals.
  tree->GetTreeCtrl().SetImageList(&tree->states, TVSIL_STATE);
  tree->GetTreeCtrl().SetImageList(&tree->objects, TVSIL_NORMAL);
  list->GetListCtrl().SetImageList(&list->states, LVSIL_STATE);
  list->GetListCtrl().SetImageList(&list->small, LVSIL_SMALL);
  list->GetListCtrl().SetImageList(&list->normal, LVSIL_NORMAL);
  return true;
}

int guiSelectionColumnWidth(CListCtrl &list, int header, int width) {
  return guiListColumnWidth(list, header, width);
}

void guiInsertSelectionColumns(DListArrayView *list, const std::vector<std::pair<int, int>> &columns) {
  int at = 0;
  CListCtrl &l = list->GetListCtrl();
  for (const auto &[text, width] : columns) {
    const int fits = guiSelectionColumnWidth(l, text, width);
    // Columns are numbered from 0 in the order of the vector, and the same number comes back in
    // OnColumnClick as iSubItem.
    if (l.InsertColumn(at++, guiGetMessageText(text), LVCFMT_LEFT, fits) < 0) break;
  }
}

bool guiWireSelectionPanes(DSelectionTreeFrame *frame, DSelectionFormBase *owner, DTreeDataSource *model,
                           DcgController *controller, const DSelectionColumns &look) {
  // Tested here as well as in guiAttachSelectionModel, because the lines between use the panes
  // already.
  if (!model || !frame || !frame->treePane || !frame->listPane) return false;
  // The old items go before the new model is attached, while the panes still have the model they
  // were filled from.
  if (frame->treePane->Model()) {
    frame->treePane->cgDeleteAllItems();
    frame->listPane->cgClearList();
  }
  guiAttachSelectionModel(frame, owner, model, controller);
  // The pictures report true only on the first call. Inserting the columns on a later one would
  // add them a second time.
  if (guiLoadSelectionPictures(frame, look.overlays)) guiInsertSelectionColumns(frame->listPane, look.columns);
  frame->treePane->cgFillRoot();
  // After the filling, so that the tree has a first item to select.
  frame->TakeFocusInTree();
  return true;
}

// -------------------------------------------------------------- opening

CDocTemplate *guiFindDocTemplate(UINT resourceId) {
  auto *app = guiApp();
  if (!app) return nullptr;
  // GetNextDocTemplate moves the position on and sets it to null after the last template, so the
  // loop has no step of its own.
  for (POSITION pos = app->GetFirstDocTemplatePosition(); pos;) {
    CDocTemplate *t = app->GetNextDocTemplate(pos);
    if (t->m_nIDResource == resourceId) return t;
  }
  return nullptr;
}

DSelectionFormBase *guiTakeSelectionForm(CView *view, CWnd *owner) {
  DSelectionFormBase *form = formOf(view);
  // Without a form nothing is changed, and the menus stay enabled. Otherwise they are greyed until
  // the form's OnDestroy enables them again.
  if (!form) return nullptr;
  form->SetTitle();
  form->owner = owner;
  greyMainMenus(true);
  return form;
}

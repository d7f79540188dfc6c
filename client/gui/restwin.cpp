// The restore selection window: its frame with the dialog bar, the status
// line and the splitter of the two panes, the hidden form that turns the
// buttons and menu commands into the restore controller's codes, the keys
// and timer of the panes, and the window set through which the restore and
// retrieve controllers open their windows, progress, destination dialog,
// estimate and list of interrupted restores. Every handler that touches the
// model takes its busy lock first and drops the request when it is busy.

#include "restview.h"

#include "estdlg.h"
#include "guiapp.h"
#include "guibackw.h"
#include "admwin.h"
#include "findres.h"
#include "guifind.h"
#include "guirc.h"
#include "guiutil.h"
#include "ntfileio.h"
#include "psstr.h"
#include "restcont.h"
#include "restdlg.h"
#include "restprmt.h"
#include "restprog.h"
#include "retrview.h"
#include "sysdlgs.h"
#include "vddate.h"
#include "veqpsqry.h"

#include <cstring>

namespace {

// Ties one MDI child frame, two panes and an invisible form into a selection window driven by a
// controller. The frame builds the bar, status line, panes and form, and routes button clicks and
// menu commands to the form, which acts on the panes or passes a code to its controller. The
// window set opens such a window and then attaches the controller; the data model comes after
// that, because its progress callback is given the controller pointer. Tab moves between the panes
// and the bar through a message posted to the frame.
constexpr int kStrTitle = 15490, kStrRestore = 15491, kStrEstimate = 15492, kStrPointInTime = 15497,
              kStrHelp = 15820;
constexpr UINT kFocusRequest = WM_USER + 1;
constexpr UINT_PTR kShowTimer = 1;
constexpr UINT kShowDelay = 1500;
constexpr COLORREF kMaskColour = RGB(255, 0, 0);
constexpr UINT kTreeStateBitmap = 157, kObjectBitmap = 173;
// The window layer shows state picture n as picture n of its list where the
// system's list control shows picture n - 1: the list's strip is the tree's
// moved one place on.
constexpr UINT kListStateBitmap = 159;
constexpr DWORD kHelpOfHelpButton = GUI_HELP_BASE + 1793;
constexpr int kMenuUtilities = 3, kMenuWindow = 5;

const DRestoreBarForm kRestoreBar = {rwid::kTemplate,
                                     {rwid::kPointInTime, rwid::kOptions, rwid::kRestore, rwid::kEstimate},
                                     rwid::kHelp,
                                     rwid::kOptions,
                                     {rwid::kOptions, rwid::kPointInTime}};

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// With high 1 and low 5 the result is 4294967301, so two times compare as plain integers.
uint64_t fileTimeValue(const FILETIME &t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// Items 3 and 5 of the main menu are greyed while a selection window is open.
void enableMainMenuItems(UINT state) {
  // Without a main window or a menu there is nothing to grey. The positions count from zero, and
  // the bar has to be redrawn because a changed top-level item is not repainted by itself.
  CWnd *main = AfxGetMainWnd();
  CMenu *menu = main ? main->GetMenu() : nullptr;
  if (!menu) return;
  menu->EnableMenuItem(kMenuUtilities, MF_BYPOSITION | state);
  menu->EnableMenuItem(kMenuWindow, MF_BYPOSITION | state);
  main->DrawMenuBar();
}

// Yields null when the pane does not sit in a restore frame, and also when the frame's form could
// not be created, so callers must test the result.
DRestoreByTree *formOf(CWnd *pane) {
  auto *frame = pane ? dynamic_cast<DChildRestoreTreeFrame *>(pane->GetParentFrame()) : nullptr;
  return frame ? frame->form : nullptr;
}

void setTitleFrom(CWnd *pane) {
  if (DRestoreByTree *form = formOf(pane)) guiSetFrameTitle(pane, guiGetMessageText(form->TitleString()));
}

// The request is posted, not sent, so the focus moves only after the current key message has been
// dealt with. The kinds are decoded in OnFocusRequest, and the numbers must agree there.
void postFocusRequest(CWnd *w, WPARAM kind) {
  if (CFrameWnd *f = w->GetParentFrame()) f->PostMessage(kFocusRequest, kind, 0);
}

}  // namespace

// ------------------------------------------------------------ tree pane

IMPLEMENT_DYNCREATE(DRestoreTreeView, DHierArrayView)

BEGIN_MESSAGE_MAP(DRestoreTreeView, DHierArrayView)
ON_WM_TIMER()
ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

BOOL DRestoreTreeView::PreTranslateMessage(MSG *msg) {
  // Only key presses made while the tree itself has the focus are treated here; everything else
  // takes the base class's path.
  if (msg->message != WM_KEYDOWN || CWnd::GetFocus() != this) return DHierArrayView::PreTranslateMessage(msg);
  switch (msg->wParam) {
  case VK_TAB:
    // Tab goes on to the next pane, Shift+Tab back to the previous one.
    postFocusRequest(this, GetKeyState(VK_SHIFT) < 0 ? 0 : 1);
    return TRUE;
  case VK_SPACE:
    // Space acts on the selected item at once with action 1, while the timer below uses action 2
    // for the same item.
    cgOnItemAction(GetTreeCtrl().GetSelectedItem(), 1);
    return TRUE;
  case VK_UP:
  case VK_DOWN:
    // The list follows the caret only once the user pauses.
    SetTimer(kShowTimer, kShowDelay, nullptr);
    // FALSE lets the key go on to the tree control, which moves the caret. Setting the timer again
    // under the same id restarts it, so holding an arrow key postpones the action until 1.5
    // seconds after the last press.
    return FALSE;
  default: return DHierArrayView::PreTranslateMessage(msg);
  }
}

void DRestoreTreeView::OnTimer(UINT_PTR id) {
  if (id != kShowTimer) return CWnd::OnTimer(id);
  cgOnItemAction(GetTreeCtrl().GetSelectedItem(), 2);
}

void DRestoreTreeView::OnLButtonDown(UINT flags, CPoint point) {
  HWND self = GetSafeHwnd();
  cgOnButtonDown(flags, point);
  if (CWnd::FromHandle(self)) toOwner(vcode::kPaneClicked, 0);
}

void DRestoreTreeView::OnActivateView(BOOL activate, CView *activated, CView *deactivated) {
  DHierArrayView::OnActivateView(activate, activated, deactivated);
  // Both panes and the form set the frame title on activation, so it is right whichever of them
  // becomes active.
  if (activate) setTitleFrom(this);
}

// ------------------------------------------------------------ list pane

IMPLEMENT_DYNCREATE(DRestoreListView, DListArrayView)

BEGIN_MESSAGE_MAP(DRestoreListView, DListArrayView)
ON_WM_LBUTTONDOWN()
ON_NOTIFY_REFLECT(LVN_COLUMNCLICK, OnColumnClick)
END_MESSAGE_MAP()

BOOL DRestoreListView::PreTranslateMessage(MSG *msg) {
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_TAB && CWnd::GetFocus() == this) {
    postFocusRequest(this, GetKeyState(VK_SHIFT) < 0 ? 2 : 3);
    return TRUE;
  }
  return DListArrayView::PreTranslateMessage(msg);
}

void DRestoreListView::OnLButtonDown(UINT flags, CPoint point) {
  HWND self = GetSafeHwnd();
  cgOnListClick(flags, point);
  if (!CWnd::FromHandle(self)) return;
  // The list reaches the form through its frame and calls WindowEvent directly, where the click is
  // handed on to objectInfo.
  if (DRestoreByTree *form = formOf(this)) form->WindowEvent(vcode::kPaneClicked, 0);
}

void DRestoreListView::OnActivateView(BOOL activate, CView *activated, CView *deactivated) {
  DListArrayView::OnActivateView(activate, activated, deactivated);
  if (activate) setTitleFrom(this);
}

void DRestoreListView::OnColumnClick(NMHDR *hdr, LRESULT *result) {
  *result = 0;
  const int column = reinterpret_cast<NM_LISTVIEW *>(hdr)->iSubItem;
  // The lock is tried last, so a missing model or a column outside the list can never leave it
  // held. From here on each path reaches the unlock at the end.
  if (!model_ || column < 0 || column >= columnCount() || !model_->cgLock()) return;
  if (guiWaitCursor()) guiWaitCursor()->Set(1);
  cgSortByColumn(column);
  if (guiWaitCursor()) guiWaitCursor()->Restore();
  model_->cgUnlock();
}

// Columns 0 to 2 are compared by the base class. The others are creation time (3), insert date (4)
// and management class name (5), in the order in which insertColumns creates them.
int DRestoreListView::compareNodes(TreeNode a, TreeNode b, int column) {
  if (column <= 2) return DListArrayView::compareNodes(a, b, column);
  DTreeItem *x = model_->cgGetItem(a), *y = model_->cgGetItem(b);
  // An item without its record sorts after those with one.
  const bool hasX = x && x->attributes && (column != 4 || x->srvAttributes);
  const bool hasY = y && y->attributes && (column != 4 || y->srvAttributes);
  // The missing record counts as 1 and the present one as 0. If only a lacks it the result is 1 -
  // 0 = 1 and a goes last; if both lack it the result is 0 and they are equal.
  if (!hasX || !hasY) return (hasX ? 0 : 1) - (hasY ? 0 : 1);
  if (column == 3) {
    const uint64_t ta = fileTimeValue(fioDepGetTime(x->attributes->dep, kDepCreateTime));
    const uint64_t tb = fileTimeValue(fioDepGetTime(y->attributes->dep, kDepCreateTime));
    return ta < tb ? -1 : ta > tb ? 1 : 0;
  }
  if (column == 4) {
    ServerDate da = x->srvAttributes->insDate, db = y->srvAttributes->insDate;
    return dateCompare(&da, &db);
  }
  // An item without a management class compares as an empty name, so no null pointer reaches the
  // comparison.
  const char *ca = x->attributes->mgmtClass && x->attributes->mgmtClass->name ? x->attributes->mgmtClass->name : "";
  const char *cb = y->attributes->mgmtClass && y->attributes->mgmtClass->name ? y->attributes->mgmtClass->name : "";
  NlsStrVector *v = psStrVector();
  // The case-insensitive comparison of the string vector is preferred; plain strcmp, which does
  // tell upper from lower case, steps in when the vector or its entry is absent.
  return v && v->strICmp ? v->strICmp(ca, cb) : std::strcmp(ca, cb);
}

bool DRestoreListView::columnText(TreeNode n, int column, char *out, size_t size) {
  // False means that the column is not one of this class's. For columns 3 to 5 the result is true
  // even when a record is missing, and out is then left as the caller passed it.
  if (column < 3 || column > 5) return false;
  DTreeItem *it = model_ ? model_->cgGetItem(n) : nullptr;
  if (!it || !it->attributes) return true;
  if (column == 3) {
    guiFormatDateTime(fioDepGetTime(it->attributes->dep, kDepCreateTime), out, size);
  } else if (column == 4) {
    if (!it->srvAttributes) return true;
    char text[DATE_TIME_TEXT_SIZE] = "";
    // The formatter gets a copy of the date and a buffer of its own fixed size; snprintf then cuts
    // the text to whatever size the caller has.
    ServerDate d = it->srvAttributes->insDate;
    dateFormatDateTime(&d, text);
    std::snprintf(out, size, "%s", text);
  } else if (it->attributes->mgmtClass && it->attributes->mgmtClass->name) {
    std::snprintf(out, size, "%s", it->attributes->mgmtClass->name);
  }
  return true;
}

// ----------------------------------------------------------- dialog bar

BEGIN_MESSAGE_MAP(DRestoreDialogBar, CDialogBar)
ON_WM_HELPINFO()
ON_WM_DESTROY()
END_MESSAGE_MAP()

BOOL DRestoreDialogBar::Create(CWnd *parent, const DRestoreBarForm &form) {
  // Only the address is kept, so the description must outlive the bar. The descriptions in use are
  // constants at file scope.
  form_ = &form;
  if (!CDialogBar::Create(parent, form.templateId, CBRS_TOP, form.templateId)) return FALSE;
  // A zero entry marks an unused button slot and gets no help id. The others get their own control
  // id added to the help base.
  for (UINT id : form.buttons)
    if (id) help_.AddHelpId(id, GUI_HELP_BASE + id);
  help_.AddHelpId(form.helpButton, kHelpOfHelpButton);
  guiPutOptionsIcon(this, {form.iconButtons[0], form.iconButtons[1]});
  return TRUE;
}

// The bar's buttons are the form's: it carries the window's state.
BOOL DRestoreDialogBar::OnCommand(WPARAM wParam, LPARAM lParam) {
  // The low word is the control's id and the high word its notification code, which is what the
  // form's message map expects. A click on the options button thus ends in cgOptions, and a
  // command the form does not handle falls through to the bar's base class.
  auto *frame = dynamic_cast<DChildRestoreTreeFrame *>(GetParentFrame());
  if (frame && frame->form && frame->form->OnCmdMsg(LOWORD(wParam), HIWORD(wParam), nullptr, nullptr)) return TRUE;
  return CDialogBar::OnCommand(wParam, lParam);
}

// Tab on the help button goes on to the tree pane, Shift+Tab on the
// options button back to the list pane.
BOOL DRestoreDialogBar::PreTranslateMessage(MSG *msg) {
  // form_ must be tested because messages can be looked at before Create has stored the
  // description. Tab between the inner buttons is left to the base class; only the two ends of the
  // bar lead out of it.
  if (form_ && msg->message == WM_KEYDOWN && msg->wParam == VK_TAB) {
    const bool shift = GetKeyState(VK_SHIFT) < 0;
    CWnd *focus = CWnd::GetFocus();
    if (!shift && focus == GetDlgItem(form_->helpButton)) {
      postFocusRequest(this, 5);
      return TRUE;
    }
    if (shift && focus == GetDlgItem(form_->firstButton)) {
      postFocusRequest(this, 4);
      return TRUE;
    }
  }
  return CDialogBar::PreTranslateMessage(msg);
}

BOOL DRestoreDialogBar::OnHelpInfo(HELPINFO *info) {
  DWORD id = 0;
  // A control without a registered help id opens nothing, yet the request still counts as handled
  // and goes no further.
  if (info && help_.LookupHelpId(static_cast<UINT>(info->iCtrlId), &id)) {
    AfxGetApp()->WinHelp(id, HELP_CONTEXT);
    BringWindowToTop();
  }
  return TRUE;
}

void DRestoreDialogBar::OnDestroy() {
  help_.RemoveAll();
  CDialogBar::OnDestroy();
}

// ---------------------------------------------------------------- frame

IMPLEMENT_DYNCREATE(DChildRestoreTreeFrame, DBaseChildFrame)

BEGIN_MESSAGE_MAP(DChildRestoreTreeFrame, DBaseChildFrame)
ON_WM_CLOSE()
ON_WM_SHOWWINDOW()
ON_WM_SIZE()
ON_COMMAND(32820, OnSelectItems)
ON_COMMAND(32821, OnDeselectItems)
ON_COMMAND(rwid::kShowActive, OnShowActive)
ON_COMMAND(rwid::kShowAll, OnShowAll)
ON_MESSAGE(kFocusRequest, OnFocusRequest)
END_MESSAGE_MAP()

const DRestoreBarForm &DChildRestoreTreeFrame::barForm() const { return kRestoreBar; }
// OnCreateClient creates the form from this class at run time, so a derived frame gets its own
// form by overriding this method alone. The class must derive from DRestoreByTree because the
// result is cast without a check.
const CRuntimeClass *DChildRestoreTreeFrame::formClass() const { return RUNTIME_CLASS(DRestoreByTree); }

BOOL DChildRestoreTreeFrame::OnCreateClient(LPCREATESTRUCT, CCreateContext *context) {
  dialogBar.Create(this, barForm());
  static const UINT indicators[] = {0};
  // The status line has a single pane that stretches over the full width. It is pane 0, the one
  // cgSetStatusText writes to.
  if (statusBar.Create(this, WS_CHILD | WS_VISIBLE | CBRS_BOTTOM, rwid::kStatusBar) &&
      statusBar.SetIndicators(indicators, 1)) {
    statusBar.SetPaneInfo(0, 0, SBPS_STRETCH, 0);
    statusBar.SetPaneText(0, "");
  }
  // The tree is always column 0 and the list column 1. FALSE here makes the creation of the whole
  // frame fail, unlike a failed form, which only leaves the form pointer null.
  if (!splitter.CreateStatic(this, 1, 2) || !splitter.CreateView(0, 0, treeClass(), SIZE{10, 10}, context) ||
      !splitter.CreateView(0, 1, listClass(), SIZE{10, 10}, context))
    return FALSE;
  treePane = static_cast<DRestoreTreeView *>(splitter.GetPane(0, 0));
  listPane = static_cast<DRestoreListView *>(splitter.GetPane(0, 1));
  // The form gets an empty rectangle and no WS_VISIBLE, so it is never seen. It exists to receive
  // commands and hold the window's state.
  form = static_cast<DRestoreByTree *>(formClass()->CreateObject());
  RECT none{0, 0, 0, 0};
  if (!form->Create(nullptr, nullptr, WS_CHILD, none, this, 0, context)) {
    // Without a window the form never deleted itself.
    delete form;
    form = nullptr;
  }
  placeColumns();
  // Size messages can arrive while the splitter has no panes yet. OnSize ignores them until this
  // flag is set, which is why placeColumns is called directly just before.
  created = 1;
  SetActiveView(listPane);
  splitter.ShowWindow(SW_SHOW);
  RecalcLayout();
  // Zero stands for active versions only. The form's argument is set to the same value so that the
  // menu checks and the form agree from the start.
  displayMode = 0;
  if (form) form->showInactiveArgument = 0;
  return TRUE;
}

BOOL DChildRestoreTreeFrame::OnCmdMsg(UINT nID, int nCode, void *pExtra, void *pHandlerInfo) {
  // The panes and the form before the frame's own.
  if (GetActiveView() && GetActiveView()->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
  if (form && form->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
  return DBaseChildFrame::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

void DChildRestoreTreeFrame::OnClose() {
  // The base handler is not called, so nothing is destroyed here. The controller decides, and the
  // frame goes away when cgCloseWindow is called.
  if (form && form->controller) form->controller->cgMessage(rcode::kClose, reinterpret_cast<intptr_t>(form));
}

// The layer's MDI children fill the main frame's client area already; the
// frame only lays out its bars and panes.
void DChildRestoreTreeFrame::OnShowWindow(BOOL show, UINT status) { CWnd::OnShowWindow(show, status); }

// The tree keeps its share of the width whenever the frame changes size.
void DChildRestoreTreeFrame::OnSize(UINT type, int cx, int cy) {
  CWnd::OnSize(type, cx, cy);
  // A minimized window reports a width of 0, which would squeeze the tree's column to nothing, so
  // such sizes are skipped.
  if (created && cx > 0) placeColumns();
}

void DChildRestoreTreeFrame::placeColumns() {
  RECT client;
  GetClientRect(&client);
  splitter.SetRowInfo(0, client.bottom, 0);
  // The tree gets 42.5 percent of the width, rounded down, and the list the rest: a client width
  // of 1000 gives the tree 425. SetRowInfo and SetColumnInfo only record the sizes, and
  // RecalcLayout applies them.
  splitter.SetColumnInfo(0, static_cast<int>(0.85 * client.right / 2), 0);
  splitter.RecalcLayout();
}

void DChildRestoreTreeFrame::applyToPanes(int type) {
  if (!listPane || !treePane) return;
  // Selected list items take precedence. The tree's focused item is used only when the list
  // reports that it applied the type to nothing.
  if (listPane->cgApplyToSelectedItems(type)) return;
  treePane->cgSetFocusedSelection(type);
}

// 32799 shows the active versions, 32798 all of them; the user is asked
// before the window reloads.
void DChildRestoreTreeFrame::switchVersions(int all) {
  // Choosing the mode already shown asks no question and causes no reload. Any answer other than 1
  // leaves the mode and the menu checks as they were.
  if (all == displayMode || !form) return;
  if (guiMessageBox(rwid::kMsgSwitchVersions, GUI_MB_YESNO) != 1) return;
  displayMode = all;
  showVersionChecks();
  form->cgSetShowInactive(all);
}

// The menu is shared by every restore window: it shows this one's choice.
void DChildRestoreTreeFrame::showVersionChecks() {
  CMenu *menu = AfxGetMainWnd() ? AfxGetMainWnd()->GetMenu() : nullptr;
  if (!menu) return;
  // The two items are set from the one value in opposite ways, so exactly one carries the check
  // mark: with displayMode 1 it is kShowAll, with 0 kShowActive.
  menu->CheckMenuItem(rwid::kShowAll, MF_BYCOMMAND | (displayMode ? MF_CHECKED : MF_UNCHECKED));
  menu->CheckMenuItem(rwid::kShowActive, MF_BYCOMMAND | (displayMode ? MF_UNCHECKED : MF_CHECKED));
}

LRESULT DChildRestoreTreeFrame::OnFocusRequest(WPARAM kind, LPARAM) {
  const DRestoreBarForm &bar = barForm();
  // The kinds form a ring. Forward it runs tree (1) to list, list (3) to the first button, and
  // help button (5) to tree; backward it runs tree (0) to the help button, first button (4) to
  // list, and list (2) to tree.
  switch (kind) {
  case 0:
  case 3:
    if (CWnd *c = dialogBar.GetDlgItem(kind == 0 ? bar.helpButton : bar.firstButton)) c->SetFocus();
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

IMPLEMENT_DYNCREATE(DRestoreByTree, DBaseWindow)

BEGIN_MESSAGE_MAP(DRestoreByTree, DBaseWindow)
ON_BN_CLICKED(rwid::kRestore, cgRun)
ON_BN_CLICKED(rwid::kOptions, cgOptions)
ON_BN_CLICKED(rwid::kEstimate, cgEstimate)
ON_BN_CLICKED(rwid::kPointInTime, cgChoosePointInTime)
ON_BN_CLICKED(rwid::kHelp, OnHelpButton)
ON_COMMAND(rwid::kFind, cgFind)
ON_COMMAND(rwid::kObjectInfo, cgObjectInfo)
ON_COMMAND(vcmd::kSortName, OnSortName)
ON_COMMAND(vcmd::kSortSize, OnSortSize)
ON_COMMAND(vcmd::kSortDate, OnSortDate)
ON_WM_DESTROY()
END_MESSAGE_MAP()

DRestoreByTree::~DRestoreByTree() = default;

DChildRestoreTreeFrame *DRestoreByTree::Frame() const {
  // The result is null when the parent is not a restore frame, and the methods that use it turn
  // into no-ops or pass null panes on.
  return dynamic_cast<DChildRestoreTreeFrame *>(GetParentFrame());
}

int DRestoreByTree::TitleString() const { return kStrTitle; }

void DRestoreByTree::OnInitialUpdate() {
  DChildRestoreTreeFrame *f = Frame();
  // The bar pointer has to be set before barTexts runs, since that method returns at once without
  // it.
  dialogBar = f ? &f->dialogBar : nullptr;
  if (dialogBar) dialogBar->window = this;
  DBaseWindow::OnInitialUpdate();
  guiSetFrameTitle(this, guiGetMessageText(TitleString()));
  barTexts();
}

void DRestoreByTree::barTexts() {
  // The options button gets no text here; it is passed to guiPutOptionsIcon when the bar is
  // created.
  if (!dialogBar) return;
  dialogBar->SetDlgItemText(rwid::kRestore, guiGetMessageText(kStrRestore));
  dialogBar->SetDlgItemText(rwid::kEstimate, guiGetMessageText(kStrEstimate));
  dialogBar->SetDlgItemText(rwid::kHelp, guiGetMessageText(kStrHelp));
  dialogBar->SetDlgItemText(rwid::kPointInTime, guiGetMessageText(kStrPointInTime));
}

void DRestoreByTree::OnActivateView(BOOL activate, CView *activated, CView *deactivated) {
  DBaseWindow::OnActivateView(activate, activated, deactivated);
  if (activate) guiSetFrameTitle(this, guiGetMessageText(TitleString()));
}

void DRestoreByTree::Hide() {
  // The form itself is never visible, so hiding and showing are done on the frame around it.
  if (CFrameWnd *f = GetParentFrame()) f->ShowWindow(SW_HIDE);
}

void DRestoreByTree::Show() {
  if (CFrameWnd *f = GetParentFrame()) {
    f->ShowWindow(SW_RESTORE);
    f->BringWindowToTop();
  }
}

void DRestoreByTree::OnDestroy() {
  // After cgCloseWindow this is the second call for the same window, so closing the companions
  // must stay harmless when they are already closed. It is needed here for a frame destroyed in
  // another way.
  closeCompanionWindows();
  enableMainMenuItems(MF_ENABLED);
  DBaseWindow::OnDestroy();
}

int DRestoreByTree::WindowEvent(int code, intptr_t arg) {
  // Events of the companion windows and pane clicks are used up here. All other codes go to the
  // controller and its answer is returned, or 0 while no controller is attached.
  switch (code) {
  case 3300: objectInfo.cgForget(); return 0;
  case vcode::kPaneClicked: {
    DChildRestoreTreeFrame *f = Frame();
    objectInfo.cgPaneClicked(f ? f->treePane : nullptr, model);
    return 0;
  }
  case GUI_FIND_CLOSE:
  case GUI_FIND_SHOW_RESULTS:
  case GUI_FIND_RESULTS_CLOSING: find.cgWindowEvent(code, arg); return 0;
  default: return controller ? controller->cgMessage(code, arg) : 0;
  }
}

void DRestoreByTree::closeCompanionWindows() {
  find.cgCloseAll();
  objectInfo.cgClose();
}

int DRestoreByTree::cgCloseWindow() {
  // The companions work with the panes and the model, so they are closed while those still exist.
  // Destroying the frame takes the form with it, so no member may be touched after that.
  closeCompanionWindows();
  if (CFrameWnd *f = GetParentFrame()) f->DestroyWindow();
  return 1;
}

void DRestoreByTree::cgSetPointInTime(DcgDateTime *date, int *on, int supported) {
  // The date and the flag are kept as pointers, not copied. The dialog changes them in place and
  // they are read again at each display, so their owner must keep them alive as long as this
  // window.
  pitDate = date;
  pitOn = on;
  pitSupported = supported;
  cgShowPointInTime();
}

void DRestoreByTree::cgShowPointInTime() {
  if (!dialogBar) return;
  // A blank replaces the date unless the feature is supported, the flag is exactly 1 and the date
  // has a text. The button depends on support alone, so the user can switch a point in time on
  // while none is set.
  const char *text = " ";
  if (pitSupported && pitOn && *pitOn == 1 && pitDate && pitDate->cgGetText()) text = pitDate->cgGetText();
  dialogBar->SetDlgItemText(rwid::kPitText, text);
  if (CWnd *button = dialogBar->GetDlgItem(rwid::kPointInTime)) button->EnableWindow(pitSupported ? TRUE : FALSE);
}

int DRestoreByTree::insertColumns(DListArrayView *list) {
  if (columnsInserted_) return 0;
  // Set before the loop, so a model that is set again does not add the columns twice. A failed
  // insertion is not retried either.
  columnsInserted_ = true;
  // The position in this table is the column number used by columnText and compareNodes, so a
  // reordering must be made in all three. The fifth text comes from a method, which lets a derived
  // window name that column differently.
  const struct {
    int text, width;
  } columns[] = {{15101, 175}, {15102, 80}, {15103, 110}, {15104, 110}, {insertDateColumnText(), 110}, {15105, 100}};
  int at = 0;
  for (const auto &c : columns) {
    const int rc = list->GetListCtrl().InsertColumn(at++, guiGetMessageText(c.text), LVCFMT_LEFT, c.width);
    if (rc < 0) return rc;
  }
  return 0;
}

void DRestoreByTree::cgSetDataModel(DTreeDataSource *newModel, int refill) {
  DChildRestoreTreeFrame *f = Frame();
  if (!newModel || !f || !f->treePane || !f->listPane) return;
  DRestoreTreeView *tree = f->treePane;
  DRestoreListView *list = f->listPane;
  model = newModel;
  // The option is added to those the model already has; assigning it alone would drop the others.
  model->cgSetOptions(model->cgGetOptions() | GUI_OPT_ANY_ENTRY);
  model->cgSetProgressCallback(guiScanProgress, reinterpret_cast<intptr_t>(controller));
  // The owner is set on the first fill only. A refill reuses the same panes, where it is still in
  // place.
  if (!refill) tree->cgSetOwner(this);
  tree->cgSetModel(model);
  tree->cgSetListPane(list);
  list->cgAttachData(model);
  list->cgSetTreePane(tree);
  // The image lists are created once and reused by a later refill. They belong to the panes,
  // because the controls are only given them for use and the lists must live as long as the
  // controls do.
  if (!tree->states.GetSafeHandle()) {
    tree->states.Create(kTreeStateBitmap, 16, 0, kMaskColour);
    tree->objects.Create(kObjectBitmap, 16, 0, kMaskColour);
    list->states.Create(kListStateBitmap, 16, 0, kMaskColour);
    list->small.Create(kObjectBitmap, 16, 0, kMaskColour);
    list->normal.Create(kObjectBitmap, 16, 0, kMaskColour);
    for (CImageList *objects : {&tree->objects, &list->small, &list->normal}) {
      // Pictures 3 and 4 of the strip become overlay masks 1 and 2. This is done for each of the
      // three object lists, so an item can carry the same marks in the tree and in either list
      // view.
      objects->SetOverlayImage(3, 1);
      objects->SetOverlayImage(4, 2);
    }
    tree->GetTreeCtrl().SetImageList(&tree->states, TVSIL_STATE);
    tree->GetTreeCtrl().SetImageList(&tree->objects, TVSIL_NORMAL);
    list->GetListCtrl().SetImageList(&list->states, LVSIL_STATE);
    list->GetListCtrl().SetImageList(&list->small, LVSIL_SMALL);
    list->GetListCtrl().SetImageList(&list->normal, LVSIL_NORMAL);
  }
  // Filling comes after the panes are linked to each other and to the model and have their
  // pictures.
  tree->cgFillRoot();
  insertColumns(list);
}

void DRestoreByTree::cgResetPanes() {
  DChildRestoreTreeFrame *f = Frame();
  if (!f || !f->treePane || !f->listPane) return;
  // Only the displayed items go. The model pointer, the columns and the image lists stay, ready
  // for the next cgSetDataModel.
  f->treePane->cgDeleteAllItems();
  f->listPane->cgClearList();
}

void DRestoreByTree::cgSetStatusText(const char *text) {
  DChildRestoreTreeFrame *f = Frame();
  if (f && f->statusBar.GetSafeHwnd()) f->statusBar.SetPaneText(0, text ? text : "");
}

void DRestoreByTree::sendLocked(int code) {
  if (!model || !model->cgLock()) return;
  // Model and window handle are copied to locals because the controller's call can end this
  // object's life, after which its members cannot be relied on.
  DTreeDataSource *locked = model;
  HWND self = GetSafeHwnd();
  if (controller) controller->cgMessage(code, reinterpret_cast<intptr_t>(this));
  // The controller may have closed the window, and the model went with it.
  if (CWnd::FromHandle(self) && model == locked) locked->cgUnlock();
}

void DRestoreByTree::cgRun() { sendLocked(rcode::kRun); }

void DRestoreByTree::cgEstimate() { sendLocked(rcode::kEstimate); }

void DRestoreByTree::cgOptions() {
  if (optionsRecord) cgRunRestoreOptionsDialog(optionsRecord, this, optionsMode());
}

void DRestoreByTree::cgCloseRequest() {
  // The lock guards only the closing of the companions. The close message is sent even when the
  // model is busy, and the lock is given back first because the controller may destroy this window
  // in answer.
  if (model && model->cgLock()) {
    closeCompanionWindows();
    model->cgUnlock();
  }
  if (controller) controller->cgMessage(rcode::kClose, reinterpret_cast<intptr_t>(this));
}

void DRestoreByTree::cgSetShowInactive(int showAll) {
  // The message below carries 0 and not the choice, so the field has to be set before it is sent.
  showInactiveArgument = showAll;
  if (controller) controller->cgMessage(rcode::kAllVersions, 0);
}

void DRestoreByTree::cgChoosePointInTime() {
  if (!pitDate || !pitOn || !pitSupported) return;
  // Any result other than 0 leaves the display as it is and sends nothing. On 0 the date text is
  // refreshed before the controller is told of the new point in time.
  if (guiRunRestoreChoice(pitDate, pitOn) != 0) return;
  cgShowPointInTime();
  if (controller) controller->cgMessage(rcode::kNewPointInTime, 0);
}

void DRestoreByTree::cgObjectInfo() {
  DChildRestoreTreeFrame *f = Frame();
  objectInfo.cgShow(f ? f->treePane : nullptr, model);
}

void DRestoreByTree::cgFind() {
  DChildRestoreTreeFrame *f = Frame();
  find.cgFind(model, f ? f->treePane : nullptr, f ? f->listPane : nullptr);
}

void DRestoreByTree::OnHelpButton() { AfxGetApp()->WinHelp(GUI_HELP_BASE + helpButton(), HELP_CONTEXT); }

// The sort commands sit in the form because the frame asks it after the active pane, so they also
// reach the list while the tree is active.
void DRestoreByTree::OnSortName() {
  if (DChildRestoreTreeFrame *f = Frame(); f && f->listPane) f->listPane->OnSortName();
}
void DRestoreByTree::OnSortSize() {
  if (DChildRestoreTreeFrame *f = Frame(); f && f->listPane) f->listPane->OnSortSize();
}
void DRestoreByTree::OnSortDate() {
  if (DChildRestoreTreeFrame *f = Frame(); f && f->listPane) f->listPane->OnSortDate();
}

// ------------------------------------------------------------- opening

DRestoreByTree *guiOpenRestoreKindWindow(UINT docTemplate, const CRuntimeClass *viewClass, CWnd *hubView) {
  auto *app = dynamic_cast<DClientApp *>(AfxGetApp());
  if (!app) return nullptr;
  CDocTemplate *tmpl = nullptr;
  // The walk ends at the first template whose resource id matches.
  for (POSITION pos = app->GetFirstDocTemplatePosition(); pos && !tmpl;) {
    CDocTemplate *t = app->GetNextDocTemplate(pos);
    if (t->m_nIDResource == docTemplate) tmpl = t;
  }
  CView *view = app->OpenView(tmpl, viewClass);
  auto *frame = view ? dynamic_cast<DChildRestoreTreeFrame *>(view->GetParentFrame()) : nullptr;
  // The view just opened serves only to find its frame. A frame whose form failed to be created
  // counts as a failed opening, and the main menu is then left untouched.
  DRestoreByTree *window = frame ? frame->form : nullptr;
  if (!window) return nullptr;
  guiSetFrameTitle(window, guiGetMessageText(window->TitleString()));
  window->hubView = hubView;
  frame->showVersionChecks();
  enableMainMenuItems(MF_GRAYED);
  return window;
}

DRestoreByTree *cgOpenRestoreWindow(CWnd *, CWnd *hubView) {
  return guiOpenRestoreKindWindow(rwid::kDocTemplate, RUNTIME_CLASS(DRestoreByTree), hubView);
}

// ---------------------------------------------------------- window set

namespace {

// An adapter without state of its own: it turns the controllers' requests into calls of the window
// and dialog functions, so one shared instance serves all of them.
class DcgRestoreWindowSet : public DRestoreWindowParts {
 public:
  DcgRestoreWindow *cgOpenRestoreWindow(int modelKind, DcgController *controller) override {
    auto *main = dynamic_cast<CMDIFrameWnd *>(AfxGetMainWnd());
    // The active child is taken before the opening, since afterwards the new window would be the
    // active one.
    CWnd *hub = main ? main->MDIGetActive() : nullptr;
    DRestoreByTree *window = nullptr;
    // The leading colons are needed because the member function of the same name hides the global
    // one. A model kind other than these two opens nothing and returns null.
    if (modelKind == GUI_MODEL_RESTORE) window = ::cgOpenRestoreWindow(main, hub);
    else if (modelKind == GUI_MODEL_RETRIEVE) window = cgOpenRetrieveWindow(main, hub);
    if (window) window->controller = controller;
    return window;
  }
  void cgEstimate(DcgRestoreWindow *owner, DTreeDataSource *model) override {
    // The cast crosses from the window interface to CWnd. If it gives null, the estimation dialog
    // uses the main window as its parent.
    cgRunEstimationDialog(dynamic_cast<CWnd *>(owner), model);
  }
  int cgChooseRestartable(const std::vector<DcgRestartRow> &rows, uint32_t *index) override {
    std::vector<DRestartDialogRow> shown;
    shown.reserve(rows.size());
    for (const DcgRestartRow &r : rows)
      shown.push_back({r.source ? r.source : "", r.started, static_cast<int>(r.index)});
    int chosen = 0;
    const int rc = cgRunRestartableRestoreDialog(nullptr, nullptr, shown, &chosen);
    // Results other than 0 and GUI_RESTART_DELETE count as cancelled and leave index untouched.
    // Choosing and deleting both report the row's own index value, not its position in the list.
    if (rc != 0 && rc != GUI_RESTART_DELETE) return GUI_RESTART_CANCELLED;
    if (index) *index = static_cast<uint32_t>(chosen);
    return rc == 0 ? GUI_RESTART_CHOSEN : GUI_RESTART_DELETE;
  }
};

DcgRestoreWindowSet g_restoreSet;

}  // namespace

DcgRestoreWindows *guiRestoreWindowSet() { return &g_restoreSet; }

void guiInstallRestoreWindows() { guiSetRestoreWindows(&g_restoreSet); }

// The file-space delete window: its three panes, its frame and the modal
// runner the file-space delete controller calls.

#include "fsdelwin.h"

#include "fsdelcont.h"
#include "guictl.h"
#include "guirc.h"
#include "guisrc.h"
#include "vdmsgnum.h"

#include <algorithm>

namespace {

constexpr DWORD kHelpDelete = 0x800005FF, kHelpCancel = 0x80000600, kHelpWindow = 0x800006EE;
// The frame's close button only tells the controller, which ignores it.
constexpr int kCodeCloseRequest = 3602;
// Result of the runner when the window could not be opened or was left by anything but Delete.
constexpr int kNotDeleted = 101;
// The panes post this to the frame instead of moving the focus themselves. Being posted, it is
// handled after the key message that caused it is finished.
constexpr UINT kFocusRequest = WM_USER + 1;
// Travels in the message's wParam; OnFocusRequest treats the two tree kinds alike.
enum FocusKind { kFocusHelp = 0, kFocusDelete = 1, kFocusTree = 4, kFocusTreeBack = 5 };
constexpr COLORREF kMaskColour = RGB(255, 0, 0);
constexpr UINT kStateBitmap = 157, kObjectBitmap = 173;
// Room the frame keeps around the rows, and below the top form's label
// and the Delete button.
constexpr int kRowSlack = 30, kBelowLabel = 15, kBelowButtons = 8;
// Positions of the main menu that stay grey while the window is up.
constexpr int kLockedMenus[] = {1, 2, 3, 5};

// Made once by guiFsDeleteTemplate and reused for every later opening.
CDocTemplate *g_template = nullptr;

// The state is MF_GRAYED or MF_ENABLED. Positions count from 0, so the first and fifth menus stay
// as they are. EnableMenuItem does not repaint a menu bar, hence the DrawMenuBar at the end.
void setMainMenus(UINT state) {
  CWnd *main = AfxGetMainWnd();
  CMenu *menu = main ? main->GetMenu() : nullptr;
  if (!menu) return;
  for (int pos : kLockedMenus) menu->EnableMenuItem(static_cast<UINT>(pos), MF_BYPOSITION | state);
  main->DrawMenuBar();
}

// Takes a null owner, or one without a parent frame, as nothing to do.
void enableOwnerFrame(CWnd *owner, BOOL on) {
  if (CFrameWnd *f = owner ? owner->GetParentFrame() : nullptr) f->EnableWindow(on);
}

// Each pane calls this when it is activated, so the frame keeps this title whichever pane the user
// moves to.
void setTitle(CWnd *pane) { guiSetFrameTitle(pane, guiGetMessageText(MSG_15880_DELETE_FILE_SPACES)); }

// The bottom edge of a control in its form's client area; 0 without it.
int bottomEdge(CWnd *form, UINT id) {
  CWnd *c = form ? form->GetDlgItem(id) : nullptr;
  if (!c) return 0;
  CRect r;
  // GetWindowRect answers in screen coordinates, which depend on where the window stands; the row
  // heights need the distance from the form's own top edge.
  c->GetWindowRect(&r);
  CPoint p(r.left, r.bottom);
  form->ScreenToClient(&p);
  return std::max(0, static_cast<int>(p.y));
}

}  // namespace

// ------------------------------------------------------------ tree pane

IMPLEMENT_DYNCREATE(DFilespaceDeleteTree, DHierArrayView)

BOOL DFilespaceDeleteTree::PreTranslateMessage(MSG *msg) {
  // Keys are taken over only while the tree view itself has the focus; anything else goes the
  // usual way.
  if (msg->message != WM_KEYDOWN || CWnd::GetFocus() != this) return DHierArrayView::PreTranslateMessage(msg);
  switch (msg->wParam) {
  case VK_TAB:
    // Tab goes on to the Delete button, Shift+Tab back to Help.
    if (CFrameWnd *f = GetParentFrame())
      f->PostMessage(kFocusRequest, GetKeyState(VK_SHIFT) < 0 ? kFocusHelp : kFocusDelete, 0);
    return TRUE;
  case VK_SPACE:
    // Space acts on the selected item, and TRUE keeps the key from the tree control's own
    // handling.
    cgOnItemAction(GetTreeCtrl().GetSelectedItem(), 1);
    return TRUE;
  default: return DHierArrayView::PreTranslateMessage(msg);
  }
}

void DFilespaceDeleteTree::OnActivateView(BOOL activate, CView *activated, CView *deactivated) {
  DHierArrayView::OnActivateView(activate, activated, deactivated);
  if (activate) setTitle(this);
}

// ------------------------------------------------------------- top form

IMPLEMENT_DYNCREATE(DFilespaceDeleteDialog, DBaseWindow)

BEGIN_MESSAGE_MAP(DFilespaceDeleteDialog, DBaseWindow)
ON_WM_DESTROY()
END_MESSAGE_MAP()

DChildDeleteFilespaceDialogFrame *DFilespaceDeleteDialog::Frame() const {
  // Null when the form sits in another kind of frame; callers must test it.
  return dynamic_cast<DChildDeleteFilespaceDialogFrame *>(GetParentFrame());
}

void DFilespaceDeleteDialog::OnInitialUpdate() {
  // The text keeps the application's font, which this window layer gives
  // every control already.
  DBaseWindow::OnInitialUpdate();
  cgSetLabels();
}

void DFilespaceDeleteDialog::OnActivateView(BOOL activate, CView *activated, CView *deactivated) {
  DBaseWindow::OnActivateView(activate, activated, deactivated);
  if (activate) setTitle(this);
}

void DFilespaceDeleteDialog::cgSetLabels() {
  setTitle(this);
  SetDlgItemText(fsdelids::kLabel, guiGetMessageText(MSG_15882_FILE_SPACES_OF_THIS));
  SetDlgItemText(fsdelids::kText, guiGetMessageText(MSG_15881_TICK_FILE_SPACES_TO));
}

void DFilespaceDeleteDialog::cgSetDataModel(DServerTreeData *model) {
  // Needs the frame's tree pane, so it can work only after OnCreateClient has filled in the
  // pointers. Without a tree or a model it just stores the pointer. The tree gets its owner, model
  // and images before cgFillRoot adds the items.
  model_ = model;
  DChildDeleteFilespaceDialogFrame *f = Frame();
  DFilespaceDeleteTree *tree = f ? f->tree : nullptr;
  if (!tree || !model) return;
  tree->cgSetOwner(this);
  tree->cgSetModel(model);
  // A second call with another model finds the lists made and skips this; Create must not run on a
  // list that already has a handle. The tree control does not own its image lists, so they are
  // members of the view and live as long as it does.
  if (!tree->states.GetSafeHandle()) {
    tree->states.Create(kStateBitmap, 16, 1, kMaskColour);
    tree->objects.Create(kObjectBitmap, 16, 1, kMaskColour);
    tree->GetTreeCtrl().SetImageList(&tree->states, TVSIL_STATE);
    tree->GetTreeCtrl().SetImageList(&tree->objects, TVSIL_NORMAL);
  }
  // The node item with its file spaces below it, sorted by name, open.
  tree->cgFillRoot();
}

// The id becomes the result of RunModalLoop in the runner. The window itself stays up until the
// runner destroys it.
void DFilespaceDeleteDialog::cgEndDelete() { EndModalLoop(fsdelids::kDelete); }
void DFilespaceDeleteDialog::cgEndCancel() { EndModalLoop(fsdelids::kCancel); }

void DFilespaceDeleteDialog::OnDestroy() {
  // Runs on every way the window can go, also when the main window closes and takes it along. The
  // runner enables the owner too, but the main menus are given back only here.
  enableOwnerFrame(owner_, TRUE);
  setMainMenus(MF_ENABLED);
  DBaseWindow::OnDestroy();
}

// --------------------------------------------------------- actions form

IMPLEMENT_DYNCREATE(DFilespaceDeleteActions, DBaseWindow)

BEGIN_MESSAGE_MAP(DFilespaceDeleteActions, DBaseWindow)
ON_BN_CLICKED(fsdelids::kDelete, OnDelete)
ON_BN_CLICKED(fsdelids::kCancel, OnCancel)
ON_BN_CLICKED(fsdelids::kHelp, OnHelpButton)
ON_WM_HELPINFO()
ON_WM_DESTROY()
END_MESSAGE_MAP()

void DFilespaceDeleteActions::OnInitialUpdate() {
  DBaseWindow::OnInitialUpdate();
  // Filled here and emptied in OnDestroy; OnHelpInfo looks the focused control up in it.
  help_.AddHelpId(fsdelids::kDelete, kHelpDelete);
  help_.AddHelpId(fsdelids::kCancel, kHelpCancel);
  help_.AddHelpId(fsdelids::kHelp, kHelpWindow);
  cgSetTexts();
}

void DFilespaceDeleteActions::OnActivateView(BOOL activate, CView *activated, CView *deactivated) {
  DBaseWindow::OnActivateView(activate, activated, deactivated);
  if (activate) setTitle(this);
}

void DFilespaceDeleteActions::cgSetTexts() {
  SetDlgItemText(fsdelids::kDelete, guiGetMessageText(MSG_15883_DELETE));
  SetDlgItemText(fsdelids::kCancel, guiGetMessageText(MSG_15884_CANCEL));
  SetDlgItemText(fsdelids::kHelp, guiGetMessageText(MSG_15820_HELP));
}

// Tab from the Help button and Shift+Tab from the Delete button go back to
// the tree.
BOOL DFilespaceDeleteActions::PreTranslateMessage(MSG *msg) {
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_TAB) {
    // Only the two ends of the button row lead to the tree. Tab on Delete or Cancel does not match
    // and falls through to the base class, which moves among the buttons.
    CWnd *from = GetDlgItem(GetKeyState(VK_SHIFT) < 0 ? fsdelids::kDelete : fsdelids::kHelp);
    if (from && CWnd::GetFocus() == from) {
      if (CFrameWnd *f = GetParentFrame()) f->PostMessage(kFocusRequest, kFocusTreeBack, 0);
      return TRUE;
    }
  }
  return DBaseWindow::PreTranslateMessage(msg);
}

// Null outside the delete frame, in which case the Delete and Cancel buttons do nothing.
DFilespaceDeleteDialog *DFilespaceDeleteActions::topForm() const {
  auto *f = dynamic_cast<DChildDeleteFilespaceDialogFrame *>(GetParentFrame());
  return f ? f->form : nullptr;
}

void DFilespaceDeleteActions::OnDelete() {
  // Nothing is deleted here: this ends the modal loop, and the runner then sends the controller
  // its delete code.
  if (DFilespaceDeleteDialog *top = topForm()) top->cgEndDelete();
}

void DFilespaceDeleteActions::OnCancel() {
  if (DFilespaceDeleteDialog *top = topForm()) top->cgEndCancel();
}

void DFilespaceDeleteActions::OnHelpButton() { AfxGetApp()->WinHelp(kHelpWindow, HELP_CONTEXT); }

BOOL DFilespaceDeleteActions::OnHelpInfo(HELPINFO *info) {
  DWORD id = 0;
  // A control without an entry gets no help, yet the request still counts as handled, so it is not
  // passed on to the parent windows.
  if (info && help_.LookupHelpId(static_cast<UINT>(info->iCtrlId), &id)) {
    AfxGetApp()->WinHelp(id, HELP_CONTEXT);
    if (CFrameWnd *f = GetParentFrame()) f->BringWindowToTop();
  }
  return TRUE;
}

void DFilespaceDeleteActions::OnDestroy() {
  help_.RemoveAll();
  DBaseWindow::OnDestroy();
}

// ---------------------------------------------------------------- frame

IMPLEMENT_DYNCREATE(DChildDeleteFilespaceDialogFrame, DBaseChildFrame)

BEGIN_MESSAGE_MAP(DChildDeleteFilespaceDialogFrame, DBaseChildFrame)
ON_WM_CLOSE()
ON_WM_SIZE()
ON_COMMAND(fsdelids::kSelectAll, OnSelectAll)
ON_COMMAND(fsdelids::kDeselectAll, OnDeselectAll)
ON_MESSAGE(kFocusRequest, OnFocusRequest)
END_MESSAGE_MAP()

BOOL DChildDeleteFilespaceDialogFrame::OnCreateClient(LPCREATESTRUCT, CCreateContext *context) {
  CRect client;
  GetClientRect(&client);
  // The lower limits keep the pane sizes above zero while the frame is still tiny. These are
  // starting sizes: a client height of 400 gives tenths of 40 and rows of 240, 120 and 40, until
  // placeRows sets the real ones.
  const int width = std::max(10, static_cast<int>(client.Width()));
  const int tenth = std::max(1, static_cast<int>(client.Height()) / 10);
  if (!splitter.CreateStatic(this, 3, 1) ||
      !splitter.CreateView(0, 0, RUNTIME_CLASS(DFilespaceDeleteDialog), SIZE{width, 6 * tenth}, context) ||
      !splitter.CreateView(1, 0, RUNTIME_CLASS(DFilespaceDeleteTree), SIZE{width, 3 * tenth}, context) ||
      !splitter.CreateView(2, 0, RUNTIME_CLASS(DFilespaceDeleteActions), SIZE{width, tenth}, context))
    return FALSE;
  // These pointers are borrowed: the panes are windows of the splitter and go with it. The static
  // casts hold because the rows were created with just these classes above.
  form = static_cast<DFilespaceDeleteDialog *>(splitter.GetPane(0, 0));
  tree = static_cast<DFilespaceDeleteTree *>(splitter.GetPane(1, 0));
  actions = static_cast<DFilespaceDeleteActions *>(splitter.GetPane(2, 0));
  SetActiveView(form);
  // WM_SIZE can arrive while the frame is still being created. OnSize leaves the rows alone until
  // this is set, since the splitter has no panes to place before that.
  created = 1;
  // The heights come from the controls as created, so they follow the dialog font. A Delete button
  // ending at 32 gives a bottom row of 40; a label ending at 20 gives a top row of 35.
  bottomHeight = bottomEdge(actions, fsdelids::kDelete) + kBelowButtons;
  topHeight = bottomEdge(form, fsdelids::kLabel) + kBelowLabel;
  splitter.ShowWindow(SW_SHOW);
  splitter.UpdateWindow();
  return TRUE;
}

void DChildDeleteFilespaceDialogFrame::OnClose() {
  // The base handler is not called, so the frame stays. The user leaves through Delete, Cancel or
  // Escape, each of which ends the modal loop properly.
  if (form && form->controller_) form->controller_->cgMessage(kCodeCloseRequest, 0);
}

BOOL DChildDeleteFilespaceDialogFrame::PreTranslateMessage(MSG *msg) {
  // MFC offers a key message to the parent windows in turn after the focused one, so Escape works
  // from each of the three panes.
  if (guiIsPlainEscape(msg) && form) {
    form->cgEndCancel();
    return TRUE;
  }
  return DBaseChildFrame::PreTranslateMessage(msg);
}

void DChildDeleteFilespaceDialogFrame::OnSize(UINT type, int cx, int cy) {
  CWnd::OnSize(type, cx, cy);
  if (created) placeRows(cy);
}

void DChildDeleteFilespaceDialogFrame::placeRows(int clientHeight) {
  splitter.SetRowInfo(0, topHeight, topHeight);
  // With a client height of 400, a top row of 35 and a bottom row of 40, the tree gets 400 - 35 -
  // 40 - 30 = 295. In a frame too low for the other rows it gets 0 instead of a negative height.
  splitter.SetRowInfo(1, std::max(0, clientHeight - topHeight - bottomHeight - kRowSlack), 0);
  splitter.SetRowInfo(2, bottomHeight, 0);
  // SetRowInfo only stores the sizes; this moves the panes.
  splitter.RecalcLayout();
}

void DChildDeleteFilespaceDialogFrame::applyToTree(int type) {
  // Select All and Deselect All may come from the menu before a model is set; they then do
  // nothing. Otherwise the change starts at the root item, the node above the file spaces.
  if (!tree || !tree->Model()) return;
  HTREEITEM root = tree->GetTreeCtrl().GetRootItem();
  if (root) tree->cgToggleSelection(root, tree->NodeOf(root), type, 1);
}

LRESULT DChildDeleteFilespaceDialogFrame::OnFocusRequest(WPARAM kind, LPARAM) {
  switch (kind) {
  case kFocusHelp:
  case kFocusDelete:
    if (CWnd *c = actions ? actions->GetDlgItem(kind == kFocusHelp ? fsdelids::kHelp : fsdelids::kDelete) : nullptr) {
      // The view is made active before the focus moves, so that the frame's active view and the
      // focused control agree.
      SetActiveView(actions);
      c->SetFocus();
    }
    break;
  case kFocusTree:
  case kFocusTreeBack:
    if (tree) {
      SetActiveView(tree);
      tree->SetFocus();
    }
    break;
  default: break;
  }
  return 0;
}

// --------------------------------------------------------------- runner

CDocTemplate *guiFsDeleteTemplate(CWinApp *app) {
  // Without an application nothing is made, and a later call can still create it. Adding it to the
  // application's list happens once, together with its creation.
  if (!g_template && app) {
    g_template = new CMultiDocTemplate(fsdelids::kDocTemplate, RUNTIME_CLASS(DBaseDocument),
                                       RUNTIME_CLASS(DChildDeleteFilespaceDialogFrame),
                                       RUNTIME_CLASS(DFilespaceDeleteDialog));
    app->AddDocTemplate(g_template);
  }
  return g_template;
}

int cgRunFilespaceDeleteWindow(DcgFilespaceDeleteController *controller, DServerTreeData *model, CWnd *owner) {
  DClientAppBase *app = guiApp();
  // Opening the view builds the frame, whose OnCreateClient makes the panes; the form is therefore
  // taken from the frame. Any missing link ends in kNotDeleted below, before the owner or the
  // menus are disabled.
  CView *view = app ? app->OpenView(guiFsDeleteTemplate(app), RUNTIME_CLASS(DFilespaceDeleteDialog)) : nullptr;
  auto *frame = view ? dynamic_cast<DChildDeleteFilespaceDialogFrame *>(view->GetParentFrame()) : nullptr;
  DFilespaceDeleteDialog *form = frame ? frame->form : nullptr;
  if (!form) return kNotDeleted;
  // These must be set before the loop starts: OnClose uses the controller, and OnDestroy needs the
  // owner to enable its frame again.
  form->controller_ = controller;
  form->owner_ = owner;
  form->handedModel_ = model;
  form->cgSetDataModel(model);
  setTitle(form);
  enableOwnerFrame(owner, FALSE);
  setMainMenus(MF_GRAYED);

  HWND self = form->GetSafeHwnd();
  // Returns the id given to EndModalLoop. MLF_SHOWONIDLE shows the window once its message queue
  // is empty, so it appears already filled.
  const int ended = form->RunModalLoop(MLF_SHOWONIDLE);
  int rc = kNotDeleted;
  // The deletion runs while the window still shows what is deleted.
  if (ended == fsdelids::kDelete && CWnd::FromHandle(self)) {
    if (controller) controller->cgMessage(GUI_CODE_DELETE_SELECTED, 0);
    // 0 says that Delete was chosen, not that anything was deleted: the user may have answered No,
    // or the server may have refused.
    rc = 0;
  }
  // Done before the window goes, because a disabled frame cannot take the focus back. OnDestroy
  // repeats it without effect.
  enableOwnerFrame(owner, TRUE);
  if (CWnd::FromHandle(self)) frame->DestroyWindow();
  return rc;
}

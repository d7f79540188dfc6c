// The pieces the archive and archive-delete windows share: the hidden form's
// common part, the panes with their window's title, the dialog bar that
// hands its buttons to the form, the frame with its bar, status line and
// splitter, the wiring of the panes to a model, and the opener.

#include "selwin.h"

#include "activwin.h"
#include "guiapp.h"
#include "guirc.h"
#include "guiutil.h"
#include "ntfileio.h"
#include "veqpsqry.h"

#include <cstdio>

namespace {

// Private messages of the frame: this one carries in its first parameter which stop is to get the
// focus, the next asks for the window to be closed.
constexpr UINT kFocusRequest = WM_USER + 1;
constexpr UINT kCloseRequest = WM_USER + 0x139;
constexpr UINT kSelectItems = 32820, kDeselectItems = 32821;
constexpr UINT kStatusBarId = 32834;
constexpr COLORREF kMaskColour = RGB(255, 0, 0);
constexpr UINT kTreeStateBitmap = 157, kObjectBitmap = 173;
// The window layer's list shows state picture n where the system's list
// shows picture n - 1: its strip is the tree's moved one place on.
constexpr UINT kListStateBitmap = 159;
// Places in the main menu bar counted from 0, so they depend on the order of the menus and not on
// their ids.
constexpr int kMenuUtilities = 3, kMenuWindow = 5;
// The result is 0.425: a client area 640 pixels wide gives the tree 272.
constexpr double kTreeShare = 0.85 / 2;

void greyMainMenus(bool grey) {
  CWnd *main = AfxGetMainWnd();
  CMenu *menu = main ? main->GetMenu() : nullptr;
  if (!menu) return;
  // Both menus change together, grey while a form is in use and enabled when it is destroyed.
  // Without the redraw below, the bar would go on showing the old state.
  for (int pos : {kMenuUtilities, kMenuWindow})
    menu->EnableMenuItem(static_cast<UINT>(pos), MF_BYPOSITION | (grey ? MF_GRAYED : MF_ENABLED));
  main->DrawMenuBar();
}

// Null while the panes are being created, because the frame makes its form after them. An
// activation that early sets no title.
DSelectionForm *formOf(CWnd *w) {
  auto *f = w ? dynamic_cast<DSelectionTreeFrame *>(w->GetParentFrame()) : nullptr;
  return f ? f->form : nullptr;
}

}  // namespace

// ----------------------------------------------------------------- form

IMPLEMENT_DYNAMIC(DSelectionForm, DBaseWindow)

BEGIN_MESSAGE_MAP(DSelectionForm, DBaseWindow)
ON_WM_DESTROY()
END_MESSAGE_MAP()

DSelectionTreeFrame *DSelectionForm::Frame() const { return dynamic_cast<DSelectionTreeFrame *>(GetParentFrame()); }

// The number is turned into text on each call. The cast is there because the title function wants
// a window it may change, while this method changes no member.
void DSelectionForm::SetTitle() const { guiSetFrameTitle(const_cast<DSelectionForm *>(this), guiGetMessageText(title_)); }

void DSelectionForm::OnInitialUpdate() {
  DBaseWindow::OnInitialUpdate();
  SetTitle();
}

void DSelectionForm::OnActivateView(BOOL activate, CView *activated, CView *deactivated) {
  DBaseWindow::OnActivateView(activate, activated, deactivated);
  // Only the view that gains the activation sets the title.
  if (activate) SetTitle();
}

void DSelectionForm::Hide() {
  // The frame carries everything visible, so hiding it hides the window while the form and its
  // model stay as they are.
  if (CFrameWnd *f = GetParentFrame()) f->ShowWindow(SW_HIDE);
}

void DSelectionForm::Show() {
  if (CFrameWnd *f = GetParentFrame()) {
    // Restoring brings back a minimised window as well as a hidden one.
    f->ShowWindow(SW_RESTORE);
    f->BringWindowToTop();
  }
}

void DSelectionForm::OnDestroy() {
  // When closeFrame started the destruction this is the second call, so closing companions that
  // are already gone must be harmless.
  closeCompanions();
  greyMainMenus(false);
  DBaseWindow::OnDestroy();
}

// Events of the find and object-information windows and pane clicks are answered here with 0.
// Other codes return what the controller says, or 0 when there is none.
int DSelectionForm::windowEvent(int code, intptr_t arg) {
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

void DSelectionForm::showObjectInfo() {
  DSelectionTreeFrame *f = Frame();
  objectInfo.cgShow(f ? f->treePane : nullptr, model_);
}

void DSelectionForm::startFind() {
  DSelectionTreeFrame *f = Frame();
  find.cgFind(model_, f ? f->treePane : nullptr, f ? f->listPane : nullptr);
}

void DSelectionForm::closeCompanions() {
  find.cgCloseAll();
  objectInfo.cgClose();
}

// False means that there was no model or that it was busy, and the controller heard nothing. True
// says only that the lock was obtained; the controller's own answer is not returned.
bool DSelectionForm::sendLocked(int code) {
  DSelectionLock lock(model_);
  if (!lock.held()) return false;
  HWND self = GetSafeHwnd();
  if (controller) controller->cgMessage(code, reinterpret_cast<intptr_t>(this));
  lock.release(self);
  return true;
}

bool DSelectionForm::closeLocked(int code) {
  DSelectionLock lock(model_);
  if (!lock.held()) return false;
  // The find windows close under the lock and before the controller is told. A request dropped by
  // a busy model leaves them open.
  find.cgCloseAll();
  HWND self = GetSafeHwnd();
  if (controller) controller->cgMessage(code, reinterpret_cast<intptr_t>(this));
  lock.release(self);
  return true;
}

void DSelectionForm::setStatus(const char *text) {
  DSelectionTreeFrame *f = Frame();
  // A null text empties the line. In a frame whose status bar could not be created the text is
  // dropped.
  if (f && f->statusBar.GetSafeHwnd()) f->statusBar.SetPaneText(0, text ? text : "");
}

int DSelectionForm::closeFrame() {
  // First of all the controller is cleared, so codes sent while the companions and the frame close
  // find none and end in windowEvent with 0.
  controller = nullptr;
  closeCompanions();
  // Destroying the frame destroys the form's window too, so no member may be used after this line.
  if (CFrameWnd *f = GetParentFrame()) f->DestroyWindow();
  return 1;
}

// ---------------------------------------------------------------- panes

IMPLEMENT_DYNAMIC(DSelectionTreeView, DBackupTreeView)
IMPLEMENT_DYNAMIC(DSelectionListView, DBackupListView)

void DSelectionTreeView::OnActivateView(BOOL activate, CView *activated, CView *deactivated) {
  // The call names DHierArrayView and not the direct base class, so whatever DBackupTreeView
  // itself does on activation is passed over. The title is then the one of this window's form.
  DHierArrayView::OnActivateView(activate, activated, deactivated);
  if (DSelectionForm *form = activate ? formOf(this) : nullptr) form->SetTitle();
}

void DSelectionListView::OnActivateView(BOOL activate, CView *activated, CView *deactivated) {
  // DBackupListView is passed over in the same way as the tree's base class above.
  DListArrayView::OnActivateView(activate, activated, deactivated);
  if (DSelectionForm *form = activate ? formOf(this) : nullptr) form->SetTitle();
}

bool DSelectionListView::columnText(TreeNode n, int column, char *out, size_t size) {
  // Column 4, the fifth counted from 0, is the only one with a text of its own here; the others
  // keep the base class's.
  if (column != 4) return DBackupListView::columnText(n, column, out, size);
  DTreeItem *it = model_ ? model_->cgGetItem(n) : nullptr;
  // False says that there is no item to describe. An item without attributes, class or name still
  // gives true, with an empty text.
  if (!it) return false;
  const MgmtClass *c = it->attributes ? it->attributes->mgmtClass : nullptr;
  // The text is cut to fit and always ended with a zero: with a size of 8, "STANDARD" becomes
  // "STANDAR".
  std::snprintf(out, size, "%s", c && c->name ? c->name : "");
  return true;
}

// ----------------------------------------------------------- dialog bar

BEGIN_MESSAGE_MAP(DSelectionDialogBar, CDialogBar)
ON_WM_HELPINFO()
ON_WM_DESTROY()
END_MESSAGE_MAP()

BOOL DSelectionDialogBar::Create(CWnd *parent, UINT templateId, const std::vector<std::pair<UINT, DWORD>> &helpIds) {
  // A bar that could not be created gets no help ids, and the caller learns of it by FALSE.
  if (!CDialogBar::Create(parent, templateId, CBRS_TOP, templateId)) return FALSE;
  for (const auto &[id, context] : helpIds) help_.AddHelpId(id, context);
  return TRUE;
}

BOOL DSelectionDialogBar::OnCommand(WPARAM wParam, LPARAM lParam) {
  DSelectionForm *form = formOf(this);
  // The form's handlers see a button's command before the bar's usual routing does, and TRUE from
  // them ends it. The high word keeps the notification code, which is 0 for a click.
  if (form && form->OnCmdMsg(LOWORD(wParam), HIWORD(wParam), nullptr, nullptr)) return TRUE;
  return CDialogBar::OnCommand(wParam, lParam);
}

BOOL DSelectionDialogBar::PreTranslateMessage(MSG *msg) {
  if (auto *f = dynamic_cast<DSelectionTreeFrame *>(GetParentFrame())) {
    const DSelectionTreeFrame::Layout look = f->layout();
    // This comes before the base class, whose dialog handling could take the Tab key for itself.
    // Where Tab leads is a matter of the layout, so the frame is asked for it.
    if (guiBarTabKey(this, msg, look.focusKind0, look.shiftTabBack)) return TRUE;
  }
  return CDialogBar::PreTranslateMessage(msg);
}

BOOL DSelectionDialogBar::OnHelpInfo(HELPINFO *info) {
  DWORD id = 0;
  if (info && help_.LookupHelpId(static_cast<UINT>(info->iCtrlId), &id)) {
    AfxGetApp()->WinHelp(id, HELP_CONTEXT);
    BringWindowToTop();
  }
  // The request counts as handled even for a control without a help id, so it does not travel on
  // to the frame.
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
ON_MESSAGE(kFocusRequest, OnFocusRequest)
ON_MESSAGE(kCloseRequest, OnCloseRequest)
END_MESSAGE_MAP()

BOOL DSelectionTreeFrame::OnCreateClient(LPCREATESTRUCT, CCreateContext *context) {
  const Layout look = layout();
  dialogBar.Create(this, look.barTemplate, look.helpIds);
  // A button id of 0 means that this window has no button with the icon.
  if (look.iconButton) guiPutOptionsIcon(&dialogBar, {look.iconButton});
  // An indicator of 0 makes a text pane; stretched below, it takes the whole width.
  static const UINT indicators[] = {0};
  if (statusBar.Create(this, WS_CHILD | WS_VISIBLE | CBRS_BOTTOM, kStatusBarId) &&
      statusBar.SetIndicators(indicators, 1)) {
    statusBar.SetPaneInfo(0, 0, SBPS_STRETCH, 0);
    statusBar.SetPaneText(0, "");
  }
  // The window cannot work without both panes, so a failure here fails the frame, whereas a
  // missing status bar is tolerated above.
  if (!splitter.CreateStatic(this, 1, 2) || !splitter.CreateView(0, 0, look.tree, SIZE{10, 10}, context) ||
      !splitter.CreateView(0, 1, look.list, SIZE{10, 10}, context))
    return FALSE;
  treePane = dynamic_cast<DBackupTreeView *>(splitter.GetPane(0, 0));
  listPane = dynamic_cast<DBackupListView *>(splitter.GetPane(0, 1));
  form = dynamic_cast<DSelectionForm *>(look.form->CreateObject());
  // With no area and no WS_VISIBLE the form is never seen, but its window takes part in the
  // command routing.
  RECT none{0, 0, 0, 0};
  if (form && !form->Create(nullptr, nullptr, WS_CHILD, none, this, 0, context)) {
    // Without a window the form never deletes itself.
    delete form;
    form = nullptr;
  }
  placeColumns();
  // Until now OnSize has left the columns alone, because size messages also arrive before the
  // splitter has its panes.
  created_ = 1;
  // Commands are offered to the active view first, so the list sees them before the form does.
  SetActiveView(listPane);
  splitter.ShowWindow(SW_SHOW);
  RecalcLayout();
  return TRUE;
}

BOOL DSelectionTreeFrame::OnCmdMsg(UINT nID, int nCode, void *pExtra, void *pHandlerInfo) {
  // The panes and the form before the frame's own handlers.
  if (GetActiveView() && GetActiveView()->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
  // The active view is a pane, not the form, so the form must be asked explicitly for menu
  // commands to reach it.
  if (form && form->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
  return DBaseChildFrame::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

// Closing the frame asks the controller to close the window, from the
// message loop: the controller destroys this frame for it.
void DSelectionTreeFrame::OnClose() { PostMessage(kCloseRequest, 0, 0); }

LRESULT DSelectionTreeFrame::OnCloseRequest(WPARAM, LPARAM) {
  // The controller may destroy the frame during this call, so nothing of it is used afterwards.
  // Without a form or a controller the request ends here and the window stays open.
  if (form && form->controller) form->controller->cgMessage(layout().closeCode, reinterpret_cast<intptr_t>(form));
  return 0;
}

// The layer's MDI children fill the main frame's client area already; the
// frame only lays out its bars and panes.
void DSelectionTreeFrame::OnShowWindow(BOOL show, UINT status) { CWnd::OnShowWindow(show, status); }

void DSelectionTreeFrame::OnSize(UINT type, int cx, int cy) {
  CWnd::OnSize(type, cx, cy);
  // The width is 0 when the frame is minimised; laying out then would leave the tree no column.
  if (created_ && cx > 0) placeColumns();
}

// The tree keeps its share of the width whenever the frame changes size.
void DSelectionTreeFrame::placeColumns() {
  RECT client;
  GetClientRect(&client);
  splitter.SetRowInfo(0, client.bottom, 0);
  // The fraction is dropped, so 641 pixels give 272.425 and the tree gets 272. RecalcLayout is
  // what makes the new sizes take effect.
  splitter.SetColumnInfo(0, static_cast<int>(kTreeShare * client.right), 0);
  splitter.RecalcLayout();
}

void DSelectionTreeFrame::applyToPanes(int type) {
  if (!listPane || !treePane) return;
  // Selected rows in the list have priority; the tree's focused item is used only when this call
  // returns false.
  if (listPane->cgApplyToSelectedItems(type)) return;
  treePane->cgSetFocusedSelection(type);
}

LRESULT DSelectionTreeFrame::OnFocusRequest(WPARAM kind, LPARAM) {
  const Layout look = layout();
  // Kinds 0 and 3 lead to a control of the bar, 1 and 4 to the list, 2 and 5 to the tree. Other
  // values leave the focus where it is.
  switch (kind) {
  case 0:
  case 3:
    // Each of the two kinds has its own control in the layout. When the bar has no such control,
    // the focus does not move.
    if (CWnd *c = dialogBar.GetDlgItem(static_cast<int>(kind == 0 ? look.focusKind0 : look.focusKind3))) c->SetFocus();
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

// --------------------------------------------------------------- wiring

bool guiWireSelectionPanes(DSelectionTreeFrame *frame, DSelectionForm *owner, DTreeDataSource *model,
                           DcgController *controller, const DSelectionColumns &look) {
  if (!model || !frame || !frame->treePane || !frame->listPane) return false;
  DBackupTreeView *tree = frame->treePane;
  DBackupListView *list = frame->listPane;
  // A tree that already has a model is being wired again. Its items and the list's rows go before
  // the new model is set below.
  if (tree->Model()) {
    tree->cgDeleteAllItems();
    list->cgClearList();
  }
  // The controller is passed as an integer and handed back to guiScanProgress, so it must still
  // exist whenever the model reports progress.
  model->cgSetProgressCallback(guiScanProgress, reinterpret_cast<intptr_t>(controller));
  tree->cgSetOwner(owner);
  tree->cgSetModel(model);
  tree->cgSetListPane(list);
  list->cgAttachData(model);
  list->cgSetTreePane(tree);
  // The tree's state pictures mark the first wiring. Pictures and columns are set up only then,
  // since doing it again would insert the columns twice.
  if (!tree->states.GetSafeHandle()) {
    tree->states.Create(kTreeStateBitmap, 16, 1, kMaskColour);
    tree->objects.Create(kObjectBitmap, 16, 1, kMaskColour);
    list->states.Create(kListStateBitmap, 16, 1, kMaskColour);
    list->small.Create(kObjectBitmap, 16, 1, kMaskColour);
    list->normal.Create(kObjectBitmap, 16, 1, kMaskColour);
    if (look.overlays)
      for (CImageList *objects : {&tree->objects, &list->small, &list->normal}) {
        // Picture 3 is registered as overlay 1 and picture 4 as overlay 2, in each of the three
        // object lists.
        objects->SetOverlayImage(3, 1);
        objects->SetOverlayImage(4, 2);
      }
    tree->GetTreeCtrl().SetImageList(&tree->states, TVSIL_STATE);
    tree->GetTreeCtrl().SetImageList(&tree->objects, TVSIL_NORMAL);
    list->GetListCtrl().SetImageList(&list->states, LVSIL_STATE);
    list->GetListCtrl().SetImageList(&list->small, LVSIL_SMALL);
    list->GetListCtrl().SetImageList(&list->normal, LVSIL_NORMAL);
    int at = 0;
    // Numbering starts at 0, so the fifth entry of the vector is the column 4 that columnText
    // fills in. The first column that fails ends the loop.
    for (const auto &[text, width] : look.columns)
      if (list->GetListCtrl().InsertColumn(at++, guiGetMessageText(text), LVCFMT_LEFT, width) < 0) break;
  }
  // Filling comes last, when the model, the partner pane and the pictures are all in place.
  tree->cgFillRoot();
  return true;
}

// -------------------------------------------------------------- opening

DSelectionForm *guiOpenSelectionFrame(CDocTemplate *tmpl, const CRuntimeClass *formClass, CWnd *owner) {
  CView *view = guiOpenWorkView(tmpl, formClass);
  // The form is reached through the view's frame. Without a view, or in another kind of frame, the
  // result is null and neither the title nor the menus change.
  DSelectionForm *form = formOf(view);
  if (!form) return nullptr;
  form->SetTitle();
  form->owner = owner;
  // Undone in the form's OnDestroy.
  greyMainMenus(true);
  return form;
}

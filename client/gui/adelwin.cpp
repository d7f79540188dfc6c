// The archive-delete window: its form view, its frame with the dialog bar
// and status bar, and the opener.

#include "adelwin.h"

#include "archcont.h"
#include "activwin.h"
#include "guirc.h"
#include "guitree.h"
#include "guiutil.h"
#include "workwin.h"

namespace {

constexpr int kMsgTitle = 15890, kMsgEstimate = 15891, kMsgDelete = 15893, kMsgHelp = 15820;
constexpr DWORD kHelpWindow = 0x800006E8;
constexpr int kCodeRun = 3601, kCodeEstimate = 3206, kCodeClose = 3602;
// A single pane with id 0, which MFC treats as a separator; OnCreate stretches it and cgSetStatus
// writes its text.
constexpr UINT kIndicators[] = {0};
constexpr UINT kMsgCloseRequest = WM_USER + 0x139;
constexpr int kFrameWidth = 600, kFrameHeight = 400;

}  // namespace

IMPLEMENT_DYNCREATE(DArchiveDeleteByTree, DBaseWindow)

BEGIN_MESSAGE_MAP(DArchiveDeleteByTree, DBaseWindow)
ON_COMMAND(adelids::kDelete, OnRun)
ON_COMMAND(adelids::kEstimate, OnEstimateButton)
ON_COMMAND(adelids::kHelp, OnHelpButton)
ON_UPDATE_COMMAND_UI(adelids::kDelete, OnUpdateButton)
ON_UPDATE_COMMAND_UI(adelids::kEstimate, OnUpdateButton)
ON_UPDATE_COMMAND_UI(adelids::kHelp, OnUpdateButton)
END_MESSAGE_MAP()

void DArchiveDeleteByTree::OnInitialUpdate() {
  DBaseWindow::OnInitialUpdate();
  // The form only carries the window's state: the bar shows its buttons.
  ShowWindow(SW_HIDE);
  // The form stays the active view although it is hidden, because OnCloseRequest finds it through
  // GetActiveView.
  if (CFrameWnd *f = GetParentFrame()) {
    f->SetActiveView(this);
    // Room for the panes below the bar.
    CRect r;
    f->GetWindowRect(&r);
    // Only the width has a minimum: a frame 450 wide becomes 600 and one 800 wide stays 800. The
    // height is set to 400 in both cases.
    f->MoveWindow(0, 0, r.Width() > kFrameWidth ? r.Width() : kFrameWidth, kFrameHeight);
  }
  setTitle();
}

void DArchiveDeleteByTree::OnActivateView(BOOL activate, CView *activated, CView *deactivated) {
  DBaseWindow::OnActivateView(activate, activated, deactivated);
  if (activate) setTitle();
}

void DArchiveDeleteByTree::setTitle() { guiSetFrameTitle(this, guiGetMessageText(kMsgTitle)); }

int DArchiveDeleteByTree::WindowEvent(int code, intptr_t arg) {
  return controller_ ? controller_->cgMessage(code, arg) : 0;
}

// The controller pointer is cleared first, so an event raised while the frame is being destroyed
// finds no controller. Destroying the frame takes the view with it, so nothing after that call may
// use a member.
int DArchiveDeleteByTree::cgCloseWindow() {
  controller_ = nullptr;
  if (CFrameWnd *f = GetParentFrame()) f->DestroyWindow();
  return 1;
}

// The model is borrowed and never deleted here. The flag is added to the options it already has; a
// null model just detaches the window.
void DArchiveDeleteByTree::cgSetDataModel(DTreeDataSource *model) {
  model_ = model;
  if (model_) model_->cgSetOptions(model_->cgGetOptions() | GUI_OPT_ANY_ENTRY);
}

void DArchiveDeleteByTree::cgSetStatus(const char *text) {
  if (auto *f = dynamic_cast<DChildArchiveDeleteTreeFrame *>(GetParentFrame()))
    f->status_.SetPaneText(0, text ? text : "");
}

// The lock serves as a test of whether the model is busy: it is released again before the message,
// so the controller does not start its work with this window holding it. When the lock is refused,
// the request is dropped without a message.
void DArchiveDeleteByTree::sendLocked(int code) {
  if (!controller_) return;
  if (model_ && !model_->cgLock()) return;
  if (model_) model_->cgUnlock();
  controller_->cgMessage(code, reinterpret_cast<intptr_t>(this));
}

void DArchiveDeleteByTree::cgRun() { sendLocked(kCodeRun); }
void DArchiveDeleteByTree::cgEstimate() { sendLocked(kCodeEstimate); }
void DArchiveDeleteByTree::cgCloseRequest() { sendLocked(kCodeClose); }

void DArchiveDeleteByTree::OnHelpButton() { AfxGetApp()->WinHelp(kHelpWindow, HELP_CONTEXT); }

// ------------------------------------------------------------- frame

IMPLEMENT_DYNCREATE(DChildArchiveDeleteTreeFrame, DBaseChildFrame)

BEGIN_MESSAGE_MAP(DChildArchiveDeleteTreeFrame, DBaseChildFrame)
ON_WM_CREATE()
ON_WM_CLOSE()
ON_MESSAGE(kMsgCloseRequest, OnCloseRequest)
END_MESSAGE_MAP()

int DChildArchiveDeleteTreeFrame::OnCreate(LPCREATESTRUCT cs) {
  // Returning -1 from OnCreate makes Windows give up the creation of the frame.
  if (DBaseChildFrame::OnCreate(cs) == -1) return -1;
  // Without its bars the window still closes through its frame.
  if (bar_.Create(this, adelids::kBar, CBRS_TOP, adelids::kBar)) {
    if (CWnd *b = bar_.GetDlgItem(adelids::kEstimate)) guiSetWindowText(b, guiGetMessageText(kMsgEstimate));
    if (CWnd *b = bar_.GetDlgItem(adelids::kDelete)) guiSetWindowText(b, guiGetMessageText(kMsgDelete));
    if (CWnd *b = bar_.GetDlgItem(adelids::kHelp)) guiSetWindowText(b, guiGetMessageText(kMsgHelp));
  }
  // The pane must exist before its style can be set, so SetPaneInfo waits for both calls to
  // succeed.
  if (status_.Create(this, WS_CHILD | WS_VISIBLE | CBRS_BOTTOM, 0) && status_.SetIndicators(kIndicators, 1))
    status_.SetPaneInfo(0, 0, SBPS_STRETCH, 0);
  return 0;
}

// Closing the frame asks the controller to close the window, from the
// message loop: the controller destroys this frame for it.
void DChildArchiveDeleteTreeFrame::OnClose() { PostMessage(kMsgCloseRequest, 0, 0); }

// By the time the posted message arrives the window may already be closing, so the view and its
// controller are looked up afresh. Unlike cgCloseRequest, this route does not test the model's
// lock and passes 0 in place of the view.
LRESULT DChildArchiveDeleteTreeFrame::OnCloseRequest(WPARAM, LPARAM) {
  auto *view = dynamic_cast<DArchiveDeleteByTree *>(GetActiveView());
  if (view && view->controller_) view->controller_->cgMessage(kCodeClose, 0);
  return 0;
}

DArchiveDeleteByTree *cgOpenArchiveDeleteWindow(DcgController *controller) {
  auto *v = dynamic_cast<DArchiveDeleteByTree *>(
      guiOpenWorkView(guiWorkTemplate(GUI_TMPL_ARCHIVE_DELETE), RUNTIME_CLASS(DArchiveDeleteByTree)));
  // The controller is attached after the view has been opened; until then WindowEvent returns 0
  // and sendLocked does nothing.
  if (v) v->controller_ = controller;
  return v;
}

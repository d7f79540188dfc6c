// The restore progress windows (detailed and summary) and their activity
// holder.

#include "restprog.h"

#include "guicodes.h"
#include "guictl.h"
#include "guirc.h"
#include "guiutil.h"
#include "guiwin.h"
#include "failview.h"
#include "restdlg.h"
#include "pshooks.h"
#include "vdmsgnum.h"
#include "vdrc.h"

#include <cstring>
#include <string>

namespace {

// The detailed window compares the status text with this message to decide whether Skip may be
// pressed.
constexpr int kTextAfterWait = 15181;
// The label of the count of objects brought back, by run kind.
constexpr UINT kDoneLabel = 1359;
constexpr int kTextRestored = 15561, kTextRetrieved = 15668;
constexpr COLORREF kRed = RGB(255, 0, 0);

void waitCursor(int on) {
  if (DWaitCursor *w = guiWaitCursor()) w->Set(on);
}

// Leading spaces in the formatted number are cut so that it starts at the left of its field. A
// null result from the formatter becomes an empty text.
std::string count(uint32_t value) {
  char text[40];
  const char *t = numFormatULong(value, text, 20, 0);
  std::string s = t ? t : "";
  const size_t at = s.find_first_not_of(' ');
  return at == std::string::npos ? s : s.substr(at);
}

std::string bytes(Num64 value) {
  char text[64];
  const char *t = numFormatBytes(value, text, sizeof text, 8);
  std::string s = t ? t : "";
  const size_t at = s.find_first_not_of(' ');
  return at == std::string::npos ? s : s.substr(at);
}

// The frames of the progress windows: the close box asks the window.
template <class Base>
void closeFrame(Base *frame) {
  // A frame whose active view is not a progress window closes at once. Otherwise cgFrameClose
  // decides, and on false the frame stays open for now.
  auto *v = dynamic_cast<DRestActivityWindow *>(frame->GetActiveView());
  if (!v || v->cgFrameClose()) frame->Base::OnClose();
}

}  // namespace

// A progress window in the MDI main frame.
class DRestProgressChild : public CMDIChildWnd {
  DECLARE_DYNCREATE(DRestProgressChild)
 public:
  BOOL PreCreateWindow(CREATESTRUCT &cs) override {
    if (!CMDIChildWnd::PreCreateWindow(cs)) return FALSE;
    // The styles are cleared after the base class has filled them in. Without FWS_ADDTOTITLE, MFC
    // does not add the document name to the title that cgSetRunKind sets.
    cs.style &= ~(WS_MAXIMIZEBOX | WS_THICKFRAME | FWS_ADDTOTITLE);
    return TRUE;
  }
  void OnClose() { closeFrame<CMDIChildWnd>(this); }
  // Escape is the close box: the window closes once its run has ended.
  BOOL PreTranslateMessage(MSG *msg) override {
    return guiCloseOnEscape(msg) || CMDIChildWnd::PreTranslateMessage(msg);
  }
  DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(DRestProgressChild, CMDIChildWnd)
BEGIN_MESSAGE_MAP(DRestProgressChild, CMDIChildWnd)
ON_WM_CLOSE()
END_MESSAGE_MAP()

// A progress window of its own, when there is no main frame (a restart
// before the hub is shown, or a test).
class DRestProgressFrame : public CFrameWnd {
  DECLARE_DYNCREATE(DRestProgressFrame)
 public:
  BOOL PreCreateWindow(CREATESTRUCT &cs) override {
    if (!CFrameWnd::PreCreateWindow(cs)) return FALSE;
    cs.style &= ~FWS_ADDTOTITLE;
    return TRUE;
  }
  void OnClose() { closeFrame<CFrameWnd>(this); }
  DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(DRestProgressFrame, CFrameWnd)
BEGIN_MESSAGE_MAP(DRestProgressFrame, CFrameWnd)
ON_WM_CLOSE()
END_MESSAGE_MAP()

// ------------------------------------------------------------- the base window

IMPLEMENT_DYNCREATE(DRestActivityWindow, DBaseWindow)
IMPLEMENT_DYNCREATE(DRestActivityHigh, DRestActivityWindow)
IMPLEMENT_DYNCREATE(DRestActivityLow, DRestActivityWindow)

BEGIN_MESSAGE_MAP(DRestActivityWindow, DBaseWindow)
ON_WM_CTLCOLOR()
ON_WM_HELPINFO()
END_MESSAGE_MAP()

void DRestActivityWindow::OnInitialUpdate() {
  DBaseWindow::OnInitialUpdate();
  initialTexts();
  failureSeen_ = 0;
  stopRequested_ = 0;
  // The button for the failed list stays disabled until cgUpdate sees a failed count other than 0.
  // An id of 0 means that the window has no such button.
  if (buttons().failed) enable(buttons().failed, false);
}

int DRestActivityWindow::cgUpdate(const DcgRestoreDisplay &, uint32_t) { return RC_CONTINUE; }
void DRestActivityWindow::cgRunEnded() { ended_ = 1; }
void DRestActivityWindow::cgSetRunKind(int) {}

// Only a window that another one has replaced may close here. After the run the request goes out
// as kProgressClosed and the frame is left for the receiver to close; during the run the close box
// does nothing.
bool DRestActivityWindow::cgFrameClose() {
  if (replaced_) return true;
  if (ended_) send(runcode::kProgressClosed);
  return false;
}

// A window detached from its holder sends nothing, so a replaced one can no longer reach the
// controller.
void DRestActivityWindow::send(int code, intptr_t arg) {
  if (holder_) holder_->cgMessage(code, arg);
}

void DRestActivityWindow::text(UINT id, const char *value) { SetDlgItemText(static_cast<int>(id), value ? value : ""); }
void DRestActivityWindow::textById(UINT id, int number) { text(id, guiGetMessageText(number)); }

void DRestActivityWindow::enable(UINT id, bool on) {
  if (CWnd *w = GetDlgItem(static_cast<int>(id))) w->EnableWindow(on ? TRUE : FALSE);
}

// One button serves as Stop during the run and as OK after it. Stop only sets a flag, which
// pumpAndReply turns into the answer to an update; the buttons are disabled at once so that the
// request is not repeated.
void DRestActivityWindow::stopOrClose() {
  if (ended_) {
    send(runcode::kProgressClosed);
    return;
  }
  stopRequested_ = 1;
  enable(buttons().stop, false);
  if (buttons().skip) enable(buttons().skip, false);
}

void DRestActivityWindow::skipObject() {
  CString name;
  GetDlgItemText(1369, name);
  std::string shown = name.str().substr(0, 256);
  // The name is passed as a pointer into a local string, so it is valid only during this call. Any
  // answer but RC_SKIP_OBJECT leaves the window as it was.
  if (!holder_ || holder_->cgMessage(runcode::kSkip, reinterpret_cast<intptr_t>(shown.c_str())) != RC_SKIP_OBJECT) return;
  // The skip stays pending, with both buttons disabled, until the detailed window's cgUpdate gets
  // a new object name or finishes an update with RC_CONTINUE. skipDone then undoes everything set
  // here.
  skipPending_ = 1;
  textById(1373, MSG_15025_SKIPPING);
  enable(1373, false);
  enable(1374, false);
  waitCursor(1);
}

void DRestActivityWindow::skipDone() {
  skipPending_ = 0;
  waitCursor(0);
  textById(1374, MSG_15552_STOP);
  enable(1374, true);
  textById(1373, MSG_15553_SKIP);
  enable(1373, true);
}

// The return value of an update is how the run learns of a Stop. The yield comes before the test,
// so a click handled during it is answered by this same update, and clearing the flag makes one
// click give one abort.
int DRestActivityWindow::pumpAndReply() {
  psYield(0);
  if (stopRequested_ == 1) {
    stopRequested_ = 0;
    return RC_ABORT_BY_USER;
  }
  return RC_CONTINUE;
}

BOOL DRestActivityWindow::OnCommand(WPARAM wParam, LPARAM lParam) {
  const UINT id = LOWORD(wParam);
  const Buttons b = buttons();
  // Buttons that a window lacks have the id 0, so a command with id 0 must leave before the
  // comparisons or it would match one of them.
  if (id == 0) return DBaseWindow::OnCommand(wParam, lParam);
  if (id == b.stop) {
    stopOrClose();
  } else if (id == b.skip) {
    skipObject();
  } else if (id == b.failed) {
    send(runcode::kFailedList);
  } else if (id == restids::kHighSummary) {
    send(runcode::kShowSummary);
  } else if (id == restids::kLowDetail) {
    send(runcode::kShowProgress);
  } else if (id == b.help) {
    AfxGetApp()->WinHelp(runKind_ == GUI_RUN_RESTORE ? 0x800006F5u : 0x80000724u, HELP_CONTEXT);
  } else {
    return DBaseWindow::OnCommand(wParam, lParam);
  }
  return TRUE;
}

HBRUSH DRestActivityWindow::OnCtlColor(CDC *dc, CWnd *control, UINT kind) {
  // The colour is asked for when a control is painted, which is why cgUpdate invalidates the
  // window once a failure has been seen.
  if (control && dc && red(static_cast<UINT>(control->GetDlgCtrlID()))) dc->SetTextColor(kRed);
  return CWnd::OnCtlColor(dc, control, kind);
}

BOOL DRestActivityWindow::OnHelpInfo(HELPINFO *info) {
  DWORD id = 0;
  if (info && help_.LookupHelpId(static_cast<UINT>(info->iCtrlId), &id)) {
    AfxGetApp()->WinHelp(id, HELP_CONTEXT);
    BringToTop();
  }
  return TRUE;
}

// ---------------------------------------------------------- the detailed window

void DRestActivityHigh::initialTexts() {
  const int labels[][2] = {{1355, 15558}, {1367, 15554}, {1502, 15566}, {1359, 15561}, {1368, 15555},
                           {1363, 15563}, {1348, 15556}, {1357, 15164}, {1546, 15163}, {1549, 15173}, {1544, 15569},
                           {1373, 15551}, {1374, 15552}, {1365, 15565}, {1897, 15154}, {1781, 15820}};
  for (const auto &l : labels) textById(static_cast<UINT>(l[0]), l[1]);
  // For these controls the help id is the control id with the top bit set: 1373 gives 0x8000055D.
  for (UINT id : {1547u, 1545u, 1503u, 1373u, 1365u, 1374u, 1897u, 1371u, 1370u, 1369u, 1349u, 1372u, 1356u, 1358u,
                  1360u, 1362u, 1364u})
    help_.AddHelpId(id, 0x80000000u + id);
  help_.AddHelpId(1781, GUI_HELP_BUTTON);
}

// Each bit of the mask marks a part of the display record to show again; controls whose bit is
// clear keep their text. After the fields are set the window yields, and the result tells the run
// to continue or abort.
int DRestActivityHigh::cgUpdate(const DcgRestoreDisplay &d, uint32_t mask) {
  if (mask & rmask::kInspected) text(1360, count(d.inspectedCount).c_str());
  if (mask & rmask::kRestored) text(1362, count(d.restoredCount).c_str());
  if (mask & rmask::kFailed) {
    if (d.failedCount != 0) {
      // The flag is not cleared by later updates, so the window goes on being repainted for the
      // rest of the run.
      failureSeen_ = 1;
      enable(1365, true);
    }
    text(1364, count(d.failedCount).c_str());
  }
  if (mask & rmask::kElapsed) {
    char t[32] = "";
    numFormatTime(&d.elapsed, t);
    text(1349, t);
  }
  if (mask & rmask::kStatus) {
    text(1545, d.statusText);
    // Skip is disabled while the status is exactly this message, and any other status text enables
    // it again.
    enable(1373, std::strcmp(d.statusText, guiGetMessageText(kTextAfterWait)) != 0);
  }
  // One control shows both names joined, so a change in either rewrites the whole text.
  if (mask & (rmask::kFsName | rmask::kHlName)) text(1370, (std::string(d.fsDisplayName) + d.highLevelName).c_str());
  if (mask & rmask::kLlName) {
    // The first character is left out, so "\a.txt" is shown as "a.txt". The test for an empty name
    // keeps the pointer from moving past the terminator.
    text(1369, d.lowLevelName[0] ? d.lowLevelName + 1 : "");
    // A new object name means that the run has moved past the skipped object.
    if (skipPending_ == 1) skipDone();
  }
  if (mask & rmask::kObjectSize) text(1372, bytes(d.objectSize).c_str());
  auto *bar = dynamic_cast<CProgressCtrl *>(GetDlgItem(1371));
  // The reset comes first, so an update carrying both bits leaves the bar at the new percentage
  // and not at 0.
  if (bar && (mask & rmask::kBarReset)) bar->SetPos(0);
  if (bar && (mask & rmask::kObjectPercent)) bar->SetPos(static_cast<int>(d.objectPercent));
  if (mask & rmask::kRates) {
    // Both rates divide the same byte count, the first by the network time and the second by the
    // total elapsed time.
    text(1356, guiShownRate(d.bytesTransferred, d.networkTime).c_str());
    text(1547, guiShownRate(d.bytesTransferred, d.elapsedTotal).c_str());
  }
  if (mask & rmask::kBytes) text(1358, bytes(d.bytesTransferred).c_str());
  if (mask & rmask::kLastError) text(1503, d.lastErrorText);
  if (failureSeen_) Invalidate();
  const int reply = pumpAndReply();
  // This ends a skip that is still pending, including one clicked during the yield above, even if
  // no new name came with the update. The bar starts again from 0 for the next object.
  if (reply == RC_CONTINUE && skipPending_ == 1) {
    skipDone();
    if (bar) bar->SetPos(0);
  }
  return reply;
}

// Stop becomes OK and is enabled again, as a stop or a skip may have disabled it. With ended_ set,
// that button and the close box send kProgressClosed. The wait cursor is cleared in case a skip
// was still pending.
void DRestActivityHigh::cgRunEnded() {
  waitCursor(0);
  textById(1374, MSG_15021_OK);
  enable(1374, true);
  textById(1373, MSG_15158_SKIP);
  enable(1373, false);
  textById(1897, MSG_15154_SUMMARY);
  enable(1897, false);
  ended_ = 1;
  guiFocusAtRunEnd(this, 1374);
}

// The kind is kept for the choice of help topic in OnCommand. A value other than these two leaves
// the title and labels as they are.
void DRestActivityHigh::cgSetRunKind(int kind) {
  runKind_ = kind;
  if (kind == GUI_RUN_RESTORE) {
    guiSetFrameTitle(this, guiGetMessageText(MSG_15564_RESTORE_PROGRESS));
    textById(1361, MSG_15562_RESTORING_OBJECTS_FROM_SERVER);
    textById(kDoneLabel, kTextRestored);
  } else if (kind == GUI_RUN_RETRIEVE) {
    // A retrieve counts the objects it retrieved, not restored.
    guiSetFrameTitle(this, guiGetMessageText(MSG_15571_RETRIEVE_PROGRESS));
    textById(1361, MSG_15570_RETRIEVING_OBJECTS_FROM_SERVER);
    textById(kDoneLabel, kTextRetrieved);
  }
}

// ----------------------------------------------------------- the summary window

void DRestActivityLow::initialTexts() {
  const int labels[][2] = {{1887, 15563}, {1891, 15565}, {1892, 15820}, {1885, 15554},
                           {1894, 15155}, {1889, 15569}, {1893, 15552}};
  for (const auto &l : labels) textById(static_cast<UINT>(l[0]), l[1]);
}

// The summary shows only the failed count, the status and the file space name and ignores the
// other bits. It must still end in pumpAndReply, or its Stop button would have no effect.
int DRestActivityLow::cgUpdate(const DcgRestoreDisplay &d, uint32_t mask) {
  if (mask & rmask::kFailed) {
    if (d.failedCount != 0) {
      failureSeen_ = 1;
      enable(1891, true);
    }
    text(1888, count(d.failedCount).c_str());
    if (failureSeen_) Invalidate();
  }
  if (mask & rmask::kStatus) text(1890, d.statusText);
  if (mask & rmask::kFsName) text(1886, d.fsDisplayName);
  return pumpAndReply();
}

void DRestActivityLow::cgRunEnded() {
  waitCursor(0);
  textById(1893, MSG_15021_OK);
  enable(1893, true);
  textById(1894, MSG_15155_DETAILS);
  // Once the run has ended, switching to the detailed window is no longer offered.
  enable(1894, false);
  ended_ = 1;
  guiFocusAtRunEnd(this, 1893);
}

void DRestActivityLow::cgSetRunKind(int kind) {
  runKind_ = kind;
  if (kind == GUI_RUN_RESTORE) guiSetFrameTitle(this, guiGetMessageText(MSG_15564_RESTORE_PROGRESS));
  else if (kind == GUI_RUN_RETRIEVE) guiSetFrameTitle(this, guiGetMessageText(MSG_15571_RETRIEVE_PROGRESS));
}

// ------------------------------------------------------------------ the holder

DRestoreProgressHolder::DRestoreProgressHolder(DcgController *controller) : controller_(controller) {}

DRestoreProgressHolder::~DRestoreProgressHolder() {
  // The window goes first, because its open document still refers to the template it was made
  // from.
  cgCloseProgress();
  for (CDocTemplate *t : templates_) delete t;
}

void DRestoreProgressHolder::open(bool detailed) {
  detailed_ = detailed;
  const CRuntimeClass *cls = detailed ? RUNTIME_CLASS(DRestActivityHigh) : RUNTIME_CLASS(DRestActivityLow);
  const UINT id = detailed ? restids::kHighTemplate : restids::kLowTemplate;
  auto *main = dynamic_cast<CMDIFrameWnd *>(AfxGetMainWnd());
  // A main frame without an active child counts as no MDI frame here, and the progress window then
  // gets a frame of its own.
  const bool mdi = main && main->MDIGetActive();
  CDocTemplate *&tmpl = templates_[detailed ? 0 : 1];
  // The template for each of the two windows is made on first use and kept until the destructor
  // deletes it.
  if (!tmpl)
    tmpl = new CMultiDocTemplate(id, RUNTIME_CLASS(DBaseDocument),
                                 mdi ? RUNTIME_CLASS(DRestProgressChild) : RUNTIME_CLASS(DRestProgressFrame), cls);
  CView *v = nullptr;
  if (mdi) {
    v = guiApp()->OpenView(tmpl, cls);
  } else if (CDocument *doc = tmpl->OpenDocumentFile(nullptr)) {
    POSITION pos = doc->GetFirstViewPosition();
    v = pos ? doc->GetNextView(pos) : nullptr;
  }
  view_ = dynamic_cast<DRestActivityWindow *>(v);
  // If no view could be made, view_ stays null and the run goes on without a window, since
  // cgUpdateRestore then answers RC_CONTINUE.
  if (!view_) return;
  // A new window knows nothing of the run, so the holder, the run kind and, if it has come, the
  // end of the run are passed on in that order.
  view_->cgSetHolder(this);
  view_->cgSetRunKind(runKind_);
  if (ended_) view_->cgRunEnded();
}

void DRestoreProgressHolder::cgShowRestoreProgress(DcgRestoreWindow *) {
  if (view_) {
    view_->BringToTop();
    return;
  }
  open(detailed_);
}

// Requests to switch windows are handled here; every other code goes on to the controller, with 0
// as the answer when there is none. Asking for the kind already shown does nothing.
int DRestoreProgressHolder::cgMessage(int code, intptr_t arg) {
  if (code == runcode::kShowSummary || code == runcode::kShowProgress) {
    const bool detailed = code == runcode::kShowProgress;
    if (view_ && detailed == detailed_) return 0;
    // The window that asked goes once its own message is done.
    if (view_) {
      view_->cgSetHolder(nullptr);
      if (CFrameWnd *f = view_->GetParentFrame()) {
        f->ShowWindow(SW_HIDE);
        // This runs inside a command handler of the old window, so destroying it directly would
        // delete the object while its method is still on the stack. The window is hidden now, and
        // the posted WM_CLOSE is handled later.
        f->PostMessage(WM_CLOSE);
      }
      // Without this flag cgFrameClose would refuse the posted WM_CLOSE and the hidden window
      // would remain.
      view_->replaced_ = true;
      view_ = nullptr;
    }
    open(detailed);
    // The holder keeps no copy of the display values, so the new window relies on the controller
    // to send them again.
    if (controller_) controller_->cgMessage(runcode::kRefresh, 0);
    return 0;
  }
  return controller_ ? controller_->cgMessage(code, arg) : 0;
}

int DRestoreProgressHolder::cgUpdateRestore(DcgRestoreDisplay display, uint32_t mask) {
  return view_ ? view_->cgUpdate(display, mask) : RC_CONTINUE;
}

void DRestoreProgressHolder::cgSetRunKind(int runKind) {
  runKind_ = runKind;
  if (view_) view_->cgSetRunKind(runKind);
}

void DRestoreProgressHolder::cgCloseProgress() {
  if (!view_) return;
  DRestActivityWindow *v = view_;
  // The pointer is cleared before the frame is destroyed, so a call arriving in the meantime finds
  // no window. DestroyWindow does not go through OnClose, so this closes the window even during a
  // run.
  view_ = nullptr;
  v->cgSetHolder(nullptr);
  if (CFrameWnd *f = v->GetParentFrame()) f->DestroyWindow();
}

void DRestoreProgressHolder::cgRunEnded() {
  // The end is remembered as well as passed on, so that a window opened later starts in its ended
  // state.
  ended_ = true;
  if (view_) view_->cgRunEnded();
}

int DRestoreProgressHolder::cgWaitForMedia(const char *, const char *, const char *, int, int) {
  // The server waits for its volume; the run waits with it.
  return RC_WAIT_ASK;
}

DcgFailedListTarget *DRestoreProgressHolder::cgOpenFailedList(DcgController *controller) {
  // The leading :: selects the global function; without it the method would call itself. The
  // pointer is kept for cgCloseFailedList.
  failedList_ = ::cgOpenFailedList(controller);
  return failedList_;
}

void DRestoreProgressHolder::cgCloseFailedList() {
  DFailedListView *v = failedList_;
  // Clearing the member before the call makes a second or nested call do nothing.
  failedList_ = nullptr;
  if (v) v->cgCloseList();
}

DcgRestoreHolder *DRestoreWindowParts::cgNewHolder(DcgController *controller) {
  return new DRestoreProgressHolder(controller);
}

int DRestoreWindowParts::cgRunDestinationDialog(DcgRestoreDestination *destination) {
  return cgRunRestoreDestinationDialog(destination);
}

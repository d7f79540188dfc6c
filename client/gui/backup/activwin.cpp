// The backup progress windows (detailed and summary), their frame and the
// activity holder that switches between them.

#include "activwin.h"

#include "failview.h"
#include "guirc.h"
#include "guiutil.h"
#include "mediadlg.h"
#include "pshooks.h"
#include "vdmsgnum.h"
#include "vdrc.h"
#include "workwin.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Shows the progress of a backup, archive or archive delete in a summary or a detailed window and
// carries the user's clicks back to the run. Updates enter at
// DcgActivityController::cgUpdateBackup and go to the current view, which writes the fields named
// by the mask, lets waiting messages in and answers whether to continue or abort. Clicks travel
// the other way through holder_: the controller handles the two switching codes itself and passes
// the rest to owner_. Because a click can replace a view during its own update, replaced views are
// put aside and destroyed once no update is running.
constexpr UINT kMsgDeferredCode = WM_USER + 0x138;
constexpr DWORD kHelpBackup = 0x800006EF, kHelpArchive = 0x80000725, kHelpDelete = 0x80000726;
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr size_t kSkipNameMax = 255;

// Controls of the summary window.
namespace low {
constexpr UINT kFailed = 1878, kFailedLabel = 1877, kFailedList = 1882, kHelp = 1884, kFs = 1876,
               kFsLabel = 1875, kDetail = 1183, kStatus = 1880, kStatusLabel = 1879, kStop = 1188;
}
// Controls of the detailed window.
namespace high {
constexpr UINT kIcon = 1813, kKind9 = 1800, kKind8 = 1802, kOverallRate = 1541, kStatus = 1543, kSentCaption = 1203,
               kCompression = 1200, kNetRate = 1196, kBytes = 1198, kElapsed = 1191, kInspected = 1204,
               kSent = 1205, kFailed = 1207, kKind5 = 1209, kDirectory = 1215, kName = 1217, kSize = 1220,
               kLastError = 1501, kProgress = 1219, kSkip = 1227, kStop = 1228, kFailedList = 1211,
               kSummary = 1221, kHelp = 1775;
}

// Pairs a control with the number of its message text; OnInitialUpdate of each window writes its
// table into the controls.
struct Label {
  UINT id;
  int message;
};
constexpr Label kLowLabels[] = {{low::kFailedLabel, 15168}, {low::kFailedList, 15171}, {low::kHelp, 15820},
                                {low::kFsLabel, 15159},     {low::kDetail, 15155},     {low::kStatusLabel, 15174},
                                {low::kStop, 15156}};
constexpr Label kHighLabels[] = {
    {1799, 15175}, {1801, 15176}, {1540, 15173}, {1542, 15174}, {1199, 15165}, {1195, 15163},
    {1197, 15164}, {1190, 15161}, {1206, 15168}, {1202, 15166}, {1208, 15169}, {1214, 15159},
    {1216, 15160}, {1500, 15172}, {high::kSentCaption, 15167}, {high::kSkip, 15158}, {high::kStop, 15156},
    {high::kFailedList, 15171}, {high::kSummary, 15154}, {high::kHelp, 15820}};
// Controls with a role in each window (their help id is their own id).
constexpr UINT kLowRoles[] = {low::kFailed, low::kFailedList, low::kFs, low::kDetail, low::kStatus, low::kStop};
constexpr UINT kHighRoles[] = {high::kIcon,      high::kKind9,   high::kKind8,    high::kOverallRate, high::kStatus,
                               high::kSentCaption, high::kCompression, high::kNetRate, high::kBytes, high::kElapsed,
                               high::kInspected,  high::kSent,    high::kFailed,   high::kKind5,   high::kDirectory,
                               high::kName,       high::kSize,    high::kLastError, high::kProgress, high::kSkip,
                               high::kStop,       high::kFailedList, high::kSummary};

void waitCursor(int on) {
  if (DWaitCursor *w = guiWaitCursor()) w->Set(on);
}

// A number as the windows show it: grouped, without the field's padding.
std::string count(uint32_t value) {
  char buffer[40] = "";
  const char *t = numFormatULong(value, buffer, 20, 0);
  // Without a formatted text the plain digits are shown, so the field does not go blank.
  if (!t) return std::to_string(value);
  while (*t == ' ') ++t;
  return t;
}

std::string bytes(Num64 value) {
  char buffer[64] = "";
  const char *t = numFormatBytes(value, buffer, sizeof buffer, 8);
  return t ? t : "";
}

}  // namespace

// ---------------------------------------------------------- the base

IMPLEMENT_DYNCREATE(DActivityWindow, DBaseWindow)

BEGIN_MESSAGE_MAP(DActivityWindow, DBaseWindow)
ON_MESSAGE(kMsgDeferredCode, OnDeferredCode)
ON_WM_CTLCOLOR()
ON_WM_DESTROY()
END_MESSAGE_MAP()

int DActivityWindow::send(int code, intptr_t arg) { return holder_ ? holder_->cgMessage(code, arg) : 0; }

// Queues the code instead of sending it, so it is handled after the click handler has returned.
// Switching views can destroy this very window, which must not happen while one of its handlers is
// still running.
void DActivityWindow::post(int code) { PostMessage(kMsgDeferredCode, static_cast<WPARAM>(code), 0); }

LRESULT DActivityWindow::OnDeferredCode(WPARAM code, LPARAM) {
  send(static_cast<int>(code));
  return 0;
}

void DActivityWindow::setMessage(UINT id, int message) { setText(id, guiGetMessageText(message)); }

void DActivityWindow::setText(UINT id, const char *text) {
  // A control the window lacks is skipped, which lets the base class address controls that exist
  // in just one of the two windows.
  if (CWnd *c = GetDlgItem(static_cast<int>(id))) guiSetWindowText(c, text ? text : "");
}

void DActivityWindow::enable(UINT id, int on) {
  if (CWnd *c = GetDlgItem(static_cast<int>(id))) guiEnableWindow(c, on);
}

HBRUSH DActivityWindow::OnCtlColor(CDC *dc, CWnd *control, UINT kind) {
  const UINT id = control ? static_cast<UINT>(control->GetDlgCtrlID()) : 0;
  // The last-error text is always red, the failure count only once a failure was seen. Id 0 is
  // ruled out so that a control without an id cannot match an id field that is 0.
  if (kind == CTLCOLOR_STATIC && id != 0 && (id == lastErrorId_ || (failureSeen_ == 1 && id == failedCountId_)))
    dc->SetTextColor(kRed);
  return nullptr;
}

void DActivityWindow::openHelp() {
  const DWORD context = runKind_ == 3 ? kHelpArchive : runKind_ == 4 ? kHelpDelete : kHelpBackup;
  AfxGetApp()->WinHelp(context, HELP_CONTEXT);
}

// A view retired by the controller arrives with holder_ already null, so the cast fails and
// ViewGone is not called for it. For a view destroyed from outside, ViewGone is what keeps the
// controller from using a dead pointer.
void DActivityWindow::OnDestroy() {
  helpIds_.RemoveAll();
  // Destroyed from outside (the application ending): the holder forgets it.
  if (auto *h = dynamic_cast<DcgActivityController *>(holder_)) h->ViewGone(this);
  holder_ = nullptr;
  CWnd::OnDestroy();
}

void DActivityWindow::markProgressFrame() {
  if (auto *f = dynamic_cast<DBaseChildFrame *>(GetParentFrame())) f->kind_ = 1;
}

int DActivityWindow::cgUpdate(DcgBackupDisplay, uint32_t) { return RC_CONTINUE; }

void DActivityWindow::cgRunEnded() { ended_ = 1; }

int DActivityWindow::cgClose() {
  // Destroying the frame takes the view down with it, as its child window.
  if (CFrameWnd *f = GetParentFrame()) f->DestroyWindow();
  return 1;
}

void DActivityWindow::cgSetRunKind(int) {}

void DActivityWindow::cgGetState(State *state) const {
  state->stopRequested = stopRequested_;
  state->ended = ended_;
  state->skipPending = skipPending_;
}

// Takes over the flags of the view being replaced. A stop not yet answered is thus delivered by
// this view's next update, and a run already over puts the buttons into their final state at once.
void DActivityWindow::cgSetState(int stopRequested, int ended, int skipPending) {
  stopRequested_ = stopRequested;
  ended_ = ended;
  skipPending_ = skipPending;
  if (ended == 1) cgRunEnded();
}

// One button has two roles. After the run it posts the close code; during the run it just sets
// stopRequested_, and the run learns of it from the reply to an update. A second id of 0 means
// there is no other button to disable.
void DActivityWindow::cgStopOrClose(UINT button, UINT second) {
  if (ended_) {
    post(runcode::kProgressClosed);
    return;
  }
  stopRequested_ = 1;
  setMessage(button, MSG_15023_STOPPING);
  enable(button, 0);
  if (second) enable(second, 0);
  // Stays on until cgRunEnded switches it off, since the run goes on until it sees the abort
  // reply.
  waitCursor(1);
}

// Sent directly because this code does not replace the view, unlike the two posted ones below.
void DActivityWindow::cgShowFailedList() { send(runcode::kFailedList); }
void DActivityWindow::cgShowDetail() { post(runcode::kShowProgress); }
void DActivityWindow::cgShowSummary() { post(runcode::kShowSummary); }

// Yields first and tests the flags afterwards, so a stop clicked during the yield is answered by
// this same update rather than the next.
int DActivityWindow::replyAfterPump() {
  psYield(0);
  if (stopRequested_ == 1) {
    // Cleared as it is delivered, so one click produces one abort reply.
    stopRequested_ = 0;
    return RC_ABORT_BY_USER;
  }
  // A skip still pending here ends with this update, even if no new object name arrived.
  if (skipPending_ == 1) {
    restoreAfterSkip();
    if (auto *bar = dynamic_cast<CProgressCtrl *>(GetDlgItem(high::kProgress))) bar->SetPos(0);
  }
  return RC_CONTINUE;
}

// Undoes what cgSkipObject changed: the flag, the wait cursor, the skip label and both disabled
// buttons. The ids are those of the detailed window, the one that offers skipping.
void DActivityWindow::restoreAfterSkip() {
  skipPending_ = 0;
  waitCursor(0);
  setMessage(high::kStop, MSG_15156_STOP);
  enable(high::kStop, 1);
  setMessage(high::kSkip, MSG_15158_SKIP);
  enable(high::kSkip, 1);
}

// ---------------------------------------------------------- summary

IMPLEMENT_DYNCREATE(DActivityLow, DActivityWindow)

BEGIN_MESSAGE_MAP(DActivityLow, DActivityWindow)
ON_BN_CLICKED(low::kStop, OnStop)
ON_BN_CLICKED(low::kFailedList, OnFailed)
ON_BN_CLICKED(low::kDetail, OnDetail)
ON_BN_CLICKED(low::kHelp, OnHelp)
END_MESSAGE_MAP()

void DActivityLow::OnInitialUpdate() {
  DBaseWindow::OnInitialUpdate();
  // Tells OnCtlColor in the base class which control to paint red after a failure.
  failedCountId_ = low::kFailed;
  for (const Label &l : kLowLabels) setMessage(l.id, l.message);
  for (UINT id : kLowRoles) helpIds_.AddHelpId(id, GUI_HELP_BASE + id);
  helpIds_.AddHelpId(low::kHelp, GUI_HELP_BUTTON);
  failureSeen_ = 0;
  // Disabled until cgUpdate receives a nonzero failure count.
  enable(low::kFailedList, 0);
  markProgressFrame();
}

// Fields whose bit is not in the mask keep their text: a mask of kStatus alone changes the status
// line and nothing else.
int DActivityLow::cgUpdate(DcgBackupDisplay d, uint32_t mask) {
  if (mask & bmask::kFailed) {
    if (d.failedCount != 0) {
      // Set but not reset by updates, so the red count and the enabled list button last for the
      // life of the window.
      failureSeen_ = 1;
      enable(low::kFailedList, 1);
    }
    setText(low::kFailed, count(d.failedCount).c_str());
  }
  if (mask & bmask::kStatus) setText(low::kStatus, d.statusText);
  if (mask & bmask::kFsName) setText(low::kFs, d.fsDisplayName);
  // Does its own yield and stop test instead of using replyAfterPump, which would also restore the
  // detailed window's skip buttons. A pending skip therefore stays in the state that cgGetState
  // hands on.
  psYield(0);
  if (stopRequested_ == 1) {
    stopRequested_ = 0;
    return RC_ABORT_BY_USER;
  }
  return RC_CONTINUE;
}

// Turns the stop button into OK. With ended_ set, cgStopOrClose posts the close code for it, and
// disabling the detail button rules out switching by click after the run.
void DActivityLow::cgRunEnded() {
  waitCursor(0);
  setMessage(low::kStop, MSG_15021_OK);
  enable(low::kStop, 1);
  setMessage(low::kDetail, MSG_15155_DETAILS);
  enable(low::kDetail, 0);
  ended_ = 1;
  guiFocusAtRunEnd(this, low::kStop);
}

void DActivityLow::cgSetRunKind(int kind) {
  runKind_ = kind;
  // A kind above 4 leaves the title as it is, but it has been stored and still decides the help
  // topic.
  if (kind > 4) return;
  const int title = kind == 3 ? MSG_15195_ARCHIVE_STATUS : kind == 4 ? MSG_15197_ARCHIVE_DELETE_STATUS : MSG_15170_BACKUP_STATUS;
  guiSetFrameTitle(this, guiGetMessageText(title));
}

// ---------------------------------------------------------- detailed

IMPLEMENT_DYNCREATE(DActivityHigh, DActivityWindow)

BEGIN_MESSAGE_MAP(DActivityHigh, DActivityWindow)
ON_BN_CLICKED(high::kStop, OnStop)
ON_BN_CLICKED(high::kSkip, OnSkip)
ON_BN_CLICKED(high::kFailedList, OnFailed)
ON_BN_CLICKED(high::kSummary, OnSummary)
ON_BN_CLICKED(high::kHelp, OnHelp)
ON_WM_HELPINFO()
END_MESSAGE_MAP()

void DActivityHigh::OnInitialUpdate() {
  DBaseWindow::OnInitialUpdate();
  failedCountId_ = high::kFailed;
  lastErrorId_ = high::kLastError;
  for (const Label &l : kHighLabels) setMessage(l.id, l.message);
  for (UINT id : kHighRoles) helpIds_.AddHelpId(id, GUI_HELP_BASE + id);
  helpIds_.AddHelpId(high::kHelp, GUI_HELP_BUTTON);
  // objectPercent is written to the bar unscaled, so the range has to be 0 to 100.
  if (auto *bar = dynamic_cast<CProgressCtrl *>(GetDlgItem(high::kProgress))) bar->SetRange(0, 100);
  failureSeen_ = 0;
  enable(high::kFailedList, 0);
  stopRequested_ = 0;
  skipPending_ = 0;
  markProgressFrame();
  // DActivityFrame::OnClose asks the frame for its active view first, and this is what it then
  // finds.
  if (auto *f = dynamic_cast<DBaseChildFrame *>(GetParentFrame())) f->SetActiveView(this);
}

BOOL DActivityHigh::OnHelpInfo(HELPINFO *info) {
  DWORD id = 0;
  // A control missing from the map opens no help, yet the message still counts as handled.
  if (info && helpIds_.LookupHelpId(static_cast<UINT>(info->iCtrlId), &id)) {
    AfxGetApp()->WinHelp(id, HELP_CONTEXT);
    BringWindowToTop();
  }
  return TRUE;
}

int DActivityHigh::cgUpdate(DcgBackupDisplay d, uint32_t mask) {
  if (mask & bmask::kInspected) setText(high::kInspected, count(d.inspectedCount).c_str());
  if (mask & bmask::kKind5) setText(high::kKind5, count(d.kind5Count).c_str());
  if (mask & bmask::kSent) setText(high::kSent, count(d.sentCount).c_str());
  // The same control: the deletions' count wins when both are given.
  if (mask & bmask::kKind7) setText(high::kSent, count(d.kind7Count).c_str());
  if (mask & bmask::kFailed) {
    if (d.failedCount != 0) {
      failureSeen_ = 1;
      enable(high::kFailedList, 1);
    }
    setText(high::kFailed, count(d.failedCount).c_str());
  }
  if (mask & bmask::kKind9) setText(high::kKind9, count(d.kind9Count).c_str());
  if (mask & bmask::kKind8) setText(high::kKind8, count(d.kind8Count).c_str());
  if (mask & bmask::kElapsed) {
    char t[16] = "";
    setText(high::kElapsed, numFormatTime(&d.elapsed, t));
  }
  if (mask & bmask::kStatus) {
    setText(high::kStatus, d.statusText);
    // Any status update enables skipping except in an archive delete, which cgSetRunKind leaves
    // without it.
    if (d.runKind != 4) enable(high::kSkip, 1);
  }
  // Directory and file space share one control, so a change of either rewrites both parts: "C:"
  // and "\docs" give "C:\docs".
  if (mask & (bmask::kFsName | bmask::kHlName))
    setText(high::kDirectory, (std::string(d.fsDisplayName) + d.highLevelName).c_str());
  if (mask & bmask::kLlName) {
    // The leading separator is not shown.
    setText(high::kName, d.lowLevelName[0] ? d.lowLevelName + 1 : "");
    // A new object name shows that the run has moved on from the skipped object, so the buttons
    // can come back.
    if (skipPending_ == 1) restoreAfterSkip();
  }
  if (mask & bmask::kObjectSize) setText(high::kSize, bytes(d.objectSize).c_str());
  auto *bar = dynamic_cast<CProgressCtrl *>(GetDlgItem(high::kProgress));
  // The reset must come before the percentage: an update carrying both a restart and 40 percent
  // leaves the bar at 40, not at 0.
  if ((mask & bmask::kRestart) && bar) bar->SetPos(0);
  if ((mask & bmask::kObjectPercent) && bar) bar->SetPos(d.objectPercent);
  if (mask & bmask::kRates) {
    // Both rates use the same byte count; the first divides by time spent on the network, the
    // second by the total elapsed time.
    setText(high::kNetRate, guiShownRate(d.bytesTransferred, d.networkTime).c_str());
    setText(high::kOverallRate, guiShownRate(d.bytesTransferred, d.elapsedTotal).c_str());
  }
  if (mask & bmask::kBytes) setText(high::kBytes, bytes(d.bytesTransferred).c_str());
  if (mask & bmask::kCompression) {
    char t[40] = "";
    const char *n = numFormatLong(d.compressionPercent, t, 19, 0);
    std::string s = n ? n : std::to_string(d.compressionPercent);
    // Removes the padding in front of the number, so "   35" is shown as "35%".
    s.erase(0, s.find_first_not_of(' '));
    setText(high::kCompression, (s + "%").c_str());
  }
  if (mask & bmask::kLastError) setText(high::kLastError, d.lastErrorText);
  return replyAfterPump();
}

void DActivityHigh::cgRunEnded() {
  waitCursor(0);
  setMessage(high::kStop, MSG_15021_OK);
  enable(high::kStop, 1);
  // The label is reset too because the run may end while it still reads as skipping.
  setMessage(high::kSkip, MSG_15158_SKIP);
  enable(high::kSkip, 0);
  setMessage(high::kSummary, MSG_15154_SUMMARY);
  enable(high::kSummary, 0);
  ended_ = 1;
  guiFocusAtRunEnd(this, high::kStop);
}

void DActivityHigh::cgSetRunKind(int kind) {
  runKind_ = kind;
  const int title = kind == 3 ? MSG_15195_ARCHIVE_STATUS : kind == 4 ? MSG_15197_ARCHIVE_DELETE_STATUS : MSG_15170_BACKUP_STATUS;
  guiSetFrameTitle(this, guiGetMessageText(title));
  // For a kind above 4 the title has been set by now, but the caption of the sent count stays
  // unchanged.
  if (kind > 4) return;
  setMessage(high::kSentCaption, kind == 3 ? MSG_15194_OBJECTS_ARCHIVED : kind == 4 ? MSG_15196_OBJECTS_DELETED : MSG_15167_OBJECTS_BACKED_UP);
  if (kind == 4) enable(high::kSkip, 0);
}

void DActivityHigh::cgSetIcon(int kind) {
  // The list is not in numeric order: kind 1 selects 3084 and kind 2 selects 3083. The range test
  // below keeps other kinds from reading outside it.
  const int icons[] = {3082, 3084, 3083};
  if (kind < 0 || kind > 2) return;
  if (auto *icon = dynamic_cast<CStatic *>(GetDlgItem(high::kIcon))) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", icons[kind]);
    icon->SetWindowText(text);
  }
}

void DActivityHigh::cgSkipObject() {
  // Holds 255 characters and the terminator; a longer name is cut. The text comes from the
  // control, so it lacks the leading separator that cgUpdate removed.
  char name[kSkipNameMax + 1] = "";
  if (CWnd *c = GetDlgItem(high::kName)) c->GetWindowText(name, sizeof name);
  // The pointer refers to this local buffer, which is why the code is sent and not posted: the
  // receiver must be done with it when send returns. Any answer but RC_SKIP_OBJECT leaves the
  // window unchanged.
  if (send(runcode::kSkip, reinterpret_cast<intptr_t>(name)) != RC_SKIP_OBJECT) return;
  setMessage(high::kSkip, MSG_15025_SKIPPING);
  // Stop is disabled along with skip, so no stop can be clicked until restoreAfterSkip or the end
  // of the run enables it again.
  enable(high::kStop, 0);
  enable(high::kSkip, 0);
  waitCursor(1);
  skipPending_ = 1;
}

// ------------------------------------------------------------- frame

IMPLEMENT_DYNCREATE(DActivityFrame, DBaseChildFrame)

BEGIN_MESSAGE_MAP(DActivityFrame, DBaseChildFrame)
ON_WM_CLOSE()
END_MESSAGE_MAP()

void DActivityFrame::OnClose() {
  // Falls back to searching the children when the frame has no active activity view. The base
  // OnClose is not called, so the frame closes by way of the posted close code, and that is posted
  // only after the run has ended.
  auto *view = dynamic_cast<DActivityWindow *>(GetActiveView());
  if (!view) {
    for (CWnd *c : GetChildren())
      if ((view = dynamic_cast<DActivityWindow *>(c)) != nullptr) break;
  }
  // Before the run ended the frame stays: the stop button ends a run.
  if (view && view->ended_) view->cgStopOrClose(0, 0);
}

// ------------------------------------------------------------ holder

DActivityWindow *cgOpenActivityLow() {
  // The cast gives null when the opened view is of another class or none was opened, and open
  // passes that null on.
  return dynamic_cast<DActivityWindow *>(
      guiOpenWorkView(guiWorkTemplate(GUI_TMPL_ACTIVITY_LOW), RUNTIME_CLASS(DActivityLow)));
}

DActivityWindow *cgOpenActivityHigh() {
  return dynamic_cast<DActivityWindow *>(
      guiOpenWorkView(guiWorkTemplate(GUI_TMPL_ACTIVITY_HIGH), RUNTIME_CLASS(DActivityHigh)));
}

DcgActivityController::~DcgActivityController() {
  // Forced to zero so that Close destroys the views at once; with a higher count they would stay
  // behind in retired_.
  depth_ = 0;
  Close();
}

DActivityWindow *DcgActivityController::CurrentView() const {
  // shown_ is 1 for the summary, 2 for the detailed window and 0 for neither.
  return shown_ == 1 ? low_ : shown_ == 2 ? high_ : nullptr;
}

DActivityWindow *DcgActivityController::open(bool detailed) {
  DActivityWindow *v = detailed ? cgOpenActivityHigh() : cgOpenActivityLow();
  if (v) v->holder_ = this;
  return v;
}

void DcgActivityController::retire(DActivityWindow *view) {
  if (!view) return;
  // Cut first, so codes still queued for the view lead nowhere and its OnDestroy does not call
  // back into ViewGone. The view is hidden at once even if its destruction has to wait.
  view->holder_ = nullptr;
  view->Hide();
  retired_.push_back(view);
  destroyRetired();
}

void DcgActivityController::destroyRetired() {
  if (depth_ != 0) return;
  std::vector<DActivityWindow *> gone;
  // The list is emptied before the first view is closed, so a nested call during cgClose finds
  // nothing left to destroy a second time.
  gone.swap(retired_);
  for (DActivityWindow *v : gone) v->cgClose();
}

void DcgActivityController::ViewGone(DActivityWindow *view) {
  if (low_ == view) low_ = nullptr;
  if (high_ == view) high_ = nullptr;
  // shown_ is reset only if the lost view was the current one; losing the other leaves the display
  // alone.
  if (CurrentView() == nullptr) shown_ = 0;
}

void DcgActivityController::Show() {
  if (DActivityWindow *v = CurrentView()) v->Show();
}

void DcgActivityController::Hide() {
  if (DActivityWindow *v = CurrentView()) v->Hide();
}

// Always starts from scratch: both views are retired, and mode 1 alone opens a new one, the
// detailed window. If that fails, shown_ stays 0 and updates are dropped.
void DcgActivityController::SetMode(int mode) {
  retire(low_);
  retire(high_);
  low_ = high_ = nullptr;
  shown_ = 0;
  mode_ = mode;
  if (mode != 1) return;
  high_ = open(true);
  shown_ = high_ ? 2 : 0;
  if (high_) high_->cgSetRunKind(jobKind_);
}

void DcgActivityController::Close() {
  retire(low_);
  retire(high_);
  low_ = high_ = nullptr;
  shown_ = 0;
  mode_ = 0;
}

int DcgActivityController::SetJobKind(int kind) {
  // Remembered even without a view, because SetMode and switchTo apply it to the windows they open
  // later.
  jobKind_ = kind;
  if (DActivityWindow *v = CurrentView()) v->cgSetRunKind(kind);
  return 0;
}

void DcgActivityController::switchTo(bool detailed) {
  DActivityWindow *old = CurrentView();
  // Does nothing without a current view or when the wanted one is already shown.
  if (!old || (detailed ? shown_ == 2 : shown_ == 1)) return;
  DActivityWindow::State state{};
  old->cgGetState(&state);
  DActivityWindow *now = open(detailed);
  // The old view has not been touched yet, so a failed open leaves the user with the window they
  // had.
  if (!now) return;
  (detailed ? low_ : high_) = nullptr;
  (detailed ? high_ : low_) = now;
  shown_ = detailed ? 2 : 1;
  // Retired after the pointers and shown_ name the new view, so nothing reaches the old one
  // through CurrentView while it goes away.
  retire(old);
  now->cgSetState(state.stopRequested, state.ended, state.skipPending);
  now->cgSetRunKind(jobKind_);
  // The new window starts without values, and updates carry only the fields in their mask, so the
  // owner is asked for a refresh.
  if (owner_) owner_->cgMessage(runcode::kRefresh, 0);
}

int DcgActivityController::cgMessage(int code, intptr_t arg) {
  switch (code) {
  case runcode::kShowSummary: switchTo(false); return 0;
  case runcode::kShowProgress: switchTo(true); return 0;
  default: return owner_ ? owner_->cgMessage(code, arg) : 0;
  }
}

int DcgActivityController::cgUpdateBackup(DcgBackupDisplay display, uint32_t mask) {
  DActivityWindow *v = mode_ == 1 ? CurrentView() : nullptr;
  if (!v) return 0;
  // The view yields inside cgUpdate, and a queued switch may retire it there. With depth_ at 1
  // destroyRetired returns early and the view goes into retired_; once the count is back at 0, the
  // call below destroys it, after its method has returned.
  ++depth_;
  const int reply = v->cgUpdate(display, mask);
  --depth_;
  destroyRetired();
  return reply;
}

void DcgActivityController::cgNetActivity(int phase) {
  if (DActivityWindow *v = CurrentView()) v->cgNotify(phase);
}

int DcgActivityController::cgWaitForMedia(const char *name, const char *text1, const char *text2,
                                          int enableSkipObject, int enableSkipVolume) {
  return cgRunWaitForMediaDialog(name, text1, text2, enableSkipObject, enableSkipVolume);
}

void DcgActivityController::cgShowBackupProgress(DcgSelectionWindow *) { SetMode(1); }

void DcgActivityController::cgRunEnded() {
  if (DActivityWindow *v = CurrentView()) v->cgRunEnded();
}

DcgFailedListTarget *DcgActivityController::cgOpenFailedList(DcgController *controller) {
  // The leading colons select the free function; without them the method would call itself.
  return ::cgOpenFailedList(controller);
}

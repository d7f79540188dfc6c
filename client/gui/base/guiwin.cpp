// Frames, the form-view base, the hub view and the splash/About dialog.

#include "guiwin.h"

#include "guictl.h"
#include "guirc.h"
#include "procopts.h"
#include "psplatinfo.h"
#include "optfile.h"
#include "winproc.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <sys/stat.h>

namespace {
constexpr UINT kIndicators[] = {0};
constexpr UINT kStatusBarId = 59393;
constexpr UINT kMainResource = 108;  // the main frame's menu, toolbar and its bitmap
constexpr DWORD kHelpTopic1 = 1831, kHelpTopic2 = 1832;
// The main window's topic is the first of the help file, its contents.
constexpr DWORD kHubHelpTopic = 0;
const char *const kGettingStartedHelp = "VLDGETST.HLP";
}  // namespace

// ---------------------------------------------------------- main frame

IMPLEMENT_DYNCREATE(DMainFrame, CMDIFrameWnd)

BEGIN_MESSAGE_MAP(DMainFrame, CMDIFrameWnd)
ON_WM_CREATE()
ON_WM_CLOSE()
ON_COMMAND(32831, OnHelpTopic1)
ON_COMMAND(32835, OnHelpTopic2)
ON_COMMAND(32832, OnGettingStarted)
ON_COMMAND(32833, OnBooks)
ON_WM_HELPINFO()
END_MESSAGE_MAP()

// F1 where the focus is on the frame itself, its tool bar or status bar
// goes to the view the user works in (the hub or a selection window).
BOOL DMainFrame::OnHelpInfo(HELPINFO *info) {
  static bool passing = false;
  CMDIChildWnd *child = passing ? nullptr : MDIGetActive();
  CView *view = child ? child->GetActiveView() : nullptr;
  if (!view) return FALSE;
  passing = true;
  view->SendMessage(WM_HELP, 0, reinterpret_cast<LPARAM>(info));
  passing = false;
  return TRUE;
}

int DMainFrame::OnCreate(LPCREATESTRUCT cs) {
  if (CMDIFrameWnd::OnCreate(cs) == -1) return -1;
  if (!m_wndToolBar.Create(this, WS_CHILD | WS_VISIBLE | CBRS_TOP, AFX_IDW_TOOLBAR) ||
      !m_wndToolBar.LoadToolBar(kMainResource))
    return -1;
  if (!m_wndStatusBar.Create(this, WS_CHILD | WS_VISIBLE | CBRS_BOTTOM, kStatusBarId)) return -1;
  if (!m_wndStatusBar.SetIndicators(kIndicators, 1)) return -1;
  m_wndToolBar.SetBarStyle(m_wndToolBar.GetBarStyle() | CBRS_TOOLTIPS | CBRS_FLYBY | CBRS_SIZE_DYNAMIC);
  m_wndToolBar.EnableDocking(CBRS_ALIGN_ANY);
  EnableDocking(CBRS_ALIGN_ANY);
  DockControlBar(&m_wndToolBar);
  return 0;
}

void DMainFrame::OnClose() { guiApp()->ExitApplication(0); }

void DMainFrame::SetStatusFor(const void *window, const char *text) {
  auto at = std::find_if(statusTexts_.begin(), statusTexts_.end(), [window](const auto &e) { return e.first == window; });
  if (at != statusTexts_.end()) statusTexts_.erase(at);
  statusTexts_.emplace_back(window, text ? text : "");
  showStatus();
}

void DMainFrame::ReleaseStatus(const void *window) {
  auto at = std::find_if(statusTexts_.begin(), statusTexts_.end(), [window](const auto &e) { return e.first == window; });
  if (at == statusTexts_.end()) return;
  statusTexts_.erase(at);
  showStatus();
}

void DMainFrame::showStatus() {
  if (m_wndStatusBar.GetSafeHwnd())
    m_wndStatusBar.SetPaneText(0, statusTexts_.empty() ? "" : statusTexts_.back().second.c_str());
}

bool guiSetMainStatus(const void *window, const char *text) {
  auto *main = dynamic_cast<DMainFrame *>(AfxGetMainWnd());
  if (!main || !main->m_wndStatusBar.GetSafeHwnd()) return false;
  main->SetStatusFor(window, text);
  return true;
}

void guiReleaseMainStatus(const void *window) {
  if (auto *main = dynamic_cast<DMainFrame *>(AfxGetMainWnd())) main->ReleaseStatus(window);
}
void DMainFrame::OnHelpTopic1() { AfxGetApp()->WinHelp(GUI_HELP_BASE | kHelpTopic1, HELP_CONTEXT); }
void DMainFrame::OnHelpTopic2() { AfxGetApp()->WinHelp(GUI_HELP_BASE | kHelpTopic2, HELP_CONTEXT); }

// The getting-started help is a file of its own.
void DMainFrame::OnGettingStarted() {
  CWinApp *app = AfxGetApp();
  LPCTSTR saved = app->m_pszHelpFilePath;
  app->m_pszHelpFilePath = kGettingStartedHelp;
  app->WinHelp(0, HELP_CONTENTS);
  app->m_pszHelpFilePath = saved;
}

// ------------------------------------------------- documents and frames

IMPLEMENT_DYNCREATE(DBaseDocument, CDocument)
IMPLEMENT_DYNCREATE(DBaseChildFrame, CMDIChildWnd)
IMPLEMENT_DYNCREATE(DBaseMDIWnd, CMDIChildWnd)

BEGIN_MESSAGE_MAP(DBaseChildFrame, CMDIChildWnd)
ON_WM_CLOSE()
ON_UPDATE_COMMAND_UI(ID_FILE_CLOSE, OnUpdateFileClose)
ON_WM_GETMINMAXINFO()
END_MESSAGE_MAP()

// The view fills the frame's client area: the frame may be as large as the
// view's limit and its own border.
void DBaseChildFrame::OnGetMinMaxInfo(MINMAXINFO *info) {
  CMDIChildWnd::OnGetMinMaxInfo(info);
  if (maxView_.cx <= 0 || maxView_.cy <= 0) return;
  CRect outer, client;
  GetWindowRect(&outer);
  GetClientRect(&client);
  info->ptMaxTrackSize.x = maxView_.cx + outer.Width() - client.Width();
  info->ptMaxTrackSize.y = maxView_.cy + outer.Height() - client.Height();
}

BOOL DBaseChildFrame::PreCreateWindow(CREATESTRUCT &cs) {
  if (!CMDIChildWnd::PreCreateWindow(cs)) return FALSE;
  cs.style &= ~(WS_MAXIMIZEBOX | WS_THICKFRAME | FWS_ADDTOTITLE);
  return TRUE;
}

void guiDropEventLogItems(CMenu *menu) {
  const PlatformInfo *info = psGetPlatformInfo();
  if (!menu || !info || !info->win9x) return;
  for (UINT cmd : {guiids::kMenuEventLogBackup, guiids::kMenuEventLogRestore})
    if (menu->GetMenuState(cmd, MF_BYCOMMAND) != 0xFFFFFFFFu) menu->DeleteMenu(cmd, MF_BYCOMMAND);
}

namespace {

// Each child's menu is built the first time the main frame shows it and
// keeps its edits afterwards: the items go when a frame is activated.
void dropEventLogItemsOfMain() {
  CWnd *main = AfxGetMainWnd();
  if (CMenu *menu = main ? main->GetMenu() : nullptr) {
    guiDropEventLogItems(menu);
    main->DrawMenuBar();
  }
}

}  // namespace

void DBaseChildFrame::ActivateFrame(int cmdShow) {
  CMDIChildWnd::ActivateFrame(cmdShow);
  dropEventLogItemsOfMain();
}

void DBaseMDIWnd::ActivateFrame(int cmdShow) {
  CMDIChildWnd::ActivateFrame(cmdShow);
  dropEventLogItemsOfMain();
}

// The controllers close these frames themselves; progress windows close
// through their own holders.
void DBaseChildFrame::OnClose() {}

bool guiIsPlainEscape(const MSG *msg) {
  return msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE && GetKeyState(VK_CONTROL) >= 0 &&
         GetKeyState(VK_SHIFT) >= 0;
}

namespace {

// Closed as File > Close closes it, once this key's handling is over.
void closeActiveWorkWindow() {
  if (CWnd *main = AfxGetMainWnd()) main->PostMessage(WM_COMMAND, MAKEWPARAM(ID_FILE_CLOSE, 0), 0);
}

}  // namespace

void guiFocusAtRunEnd(CWnd *view, UINT id) {
  CWnd *focus = CWnd::GetFocus();
  if (focus && focus != view && focus->IsWindowEnabled() && !dynamic_cast<CFrameWnd *>(focus)) return;
  if (CWnd *c = view ? view->GetDlgItem(static_cast<int>(id)) : nullptr) c->SetFocus();
}

bool guiCloseOnEscape(const MSG *msg) {
  if (!guiIsPlainEscape(msg)) return false;
  closeActiveWorkWindow();
  return true;
}

BOOL DBaseChildFrame::PreTranslateMessage(MSG *msg) {
  if (guiIsPlainEscape(msg) && GetRuntimeClass() != RUNTIME_CLASS(DBaseChildFrame) && !HasUnsavedInput()) {
    closeActiveWorkWindow();
    return TRUE;
  }
  return CMDIChildWnd::PreTranslateMessage(msg);
}

// The failed-objects list holds nothing the user typed.
BOOL DBaseMDIWnd::PreTranslateMessage(MSG *msg) {
  return guiCloseOnEscape(msg) || CMDIChildWnd::PreTranslateMessage(msg);
}

void DBaseChildFrame::OnUpdateFileClose(CCmdUI *ui) { ui->Enable(GetRuntimeClass() != RUNTIME_CLASS(DBaseChildFrame)); }

BOOL DBaseMDIWnd::PreCreateWindow(CREATESTRUCT &cs) {
  if (!CMDIChildWnd::PreCreateWindow(cs)) return FALSE;
  cs.style &= ~FWS_ADDTOTITLE;
  return TRUE;
}

// ------------------------------------------------------- form-view base

IMPLEMENT_DYNAMIC(DBaseWindow, CFormView)

void DBaseWindow::OnInitialUpdate() {
  CFormView::OnInitialUpdate();
  if (CFrameWnd *f = GetParentFrame()) f->RecalcLayout();
  ResizeParentToFit(FALSE);
}

void DBaseWindow::Hide() {
  if (CFrameWnd *f = GetParentFrame()) f->ShowWindow(SW_HIDE);
}

void DBaseWindow::Show() {
  if (CFrameWnd *f = GetParentFrame()) {
    f->ShowWindow(SW_RESTORE);
    f->BringWindowToTop();
  }
}

void DBaseWindow::BringToTop() {
  if (CFrameWnd *f = GetParentFrame()) f->BringWindowToTop();
}

int DBaseWindow::WindowEvent(int, intptr_t) { return 0; }

// ------------------------------------------------------ bitmap buttons

IMPLEMENT_DYNCREATE(DBitmapButton, CBitmapButton)

BOOL DBitmapButton::LoadBitmaps(UINT up, UINT down) {
  up_ = up;
  down_ = down;
  return CBitmapButton::LoadBitmaps(up, down);
}

void DBitmapButton::DrawItem(LPDRAWITEMSTRUCT dis) {
  const UINT picture = (dis->itemState & ODS_SELECTED) ? down_ : up_;
  painter_.DrawBitmapAt(picture, this, dis->rcItem.left, dis->rcItem.top, CDC::FromHandle(dis->hDC));
}

// ------------------------------------------------------------- the hub

namespace {
// Each hub button's pictures and where its top-left corner goes in the form.
struct HubButton {
  UINT id, up, down;
  int x, y;
};
constexpr HubButton kHubButtons[] = {
    {guiids::kHubBackup, 119, 148, 203, 74},   {guiids::kHubRestore, 165, 166, 172, 118},
    {guiids::kHubArchive, 163, 164, 149, 162}, {guiids::kHubRetrieve, 167, 168, 131, 206},
    {guiids::kHubHelp, 198, 199, 232, 283},
};
}  // namespace

IMPLEMENT_DYNCREATE(DHubNormalView, DBaseWindow)

BEGIN_MESSAGE_MAP(DHubNormalView, DBaseWindow)
ON_BN_CLICKED(1007, OnBackup)
ON_BN_CLICKED(1009, OnArchive)
ON_BN_CLICKED(1011, OnRestore)
ON_BN_CLICKED(1013, OnRetrieve)
ON_BN_CLICKED(1015, OnHelpButton)
ON_COMMAND(32784, OnBackup)
ON_COMMAND(32787, OnArchive)
ON_COMMAND(32785, OnRestore)
ON_COMMAND(32788, OnRetrieve)
ON_COMMAND(32837, OnIncremental)
ON_COMMAND(32828, OnRestartRestore)
ON_WM_HELPINFO()
ON_WM_DESTROY()
ON_WM_ERASEBKGND()
ON_WM_SIZE()
END_MESSAGE_MAP()

void DHubNormalView::send(int code, intptr_t arg) {
  if (owner_) owner_->cgMessage(code, arg);
}
void DHubNormalView::OnBackup() { send(gcode::kBackup); }
void DHubNormalView::OnArchive() { send(gcode::kArchive); }
void DHubNormalView::OnRestore() { send(gcode::kRestore); }
void DHubNormalView::OnRetrieve() { send(gcode::kRetrieve); }
void DHubNormalView::OnIncremental() { send(gcode::kIncremental, reinterpret_cast<intptr_t>(this)); }
void DHubNormalView::OnRestartRestore() { send(gcode::kRestartRestore, reinterpret_cast<intptr_t>(this)); }
void DHubNormalView::OnHelpButton() {
  if (CWnd *main = AfxGetMainWnd()) main->SendMessage(WM_COMMAND, 32832, 0);
}

// F1 on a button shows that button's help; anywhere else on the hub, the
// main window's own topic.
BOOL DHubNormalView::OnHelpInfo(HELPINFO *info) {
  DWORD id = 0;
  if (info && help_.LookupHelpId(static_cast<UINT>(info->iCtrlId), &id)) {
    AfxGetApp()->WinHelp(id, HELP_CONTEXT);
    BringWindowToTop();
  } else {
    AfxGetApp()->WinHelp(GUI_HELP_BASE | kHubHelpTopic, HELP_CONTEXT);
  }
  return TRUE;
}

void DHubNormalView::OnDestroy() {
  help_.RemoveAll();
  DBaseWindow::OnDestroy();
}

DBitmapButton *DHubNormalView::Button(UINT id) {
  for (size_t i = 0; i < std::size(kHubButtons); ++i)
    if (kHubButtons[i].id == id) return &buttons_[i];
  return nullptr;
}

BOOL DHubNormalView::OnEraseBkgnd(CDC *dc) {
  DBaseWindow::OnEraseBkgnd(dc);
  if (CWnd *picture = GetDlgItem(guiids::kHubPicture)) painter_.DrawBitmapCentered(guiids::kHubBackground, picture, dc);
  return TRUE;
}

void DHubNormalView::OnSize(UINT type, int cx, int cy) {
  if (auto *frame = dynamic_cast<DBaseChildFrame *>(GetParentFrame())) {
    const CSize most = frame->MaxViewSize();
    if (most.cx > 0 && most.cy > 0) {
      cx = std::min(cx, static_cast<int>(most.cx));
      cy = std::min(cy, static_cast<int>(most.cy));
    }
  }
  DBaseWindow::OnSize(type, cx, cy);
  RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ERASENOW | RDW_ALLCHILDREN);
}

void DHubNormalView::OnInitialUpdate() {
  DBaseWindow::OnInitialUpdate();
  for (size_t i = 0; i < std::size(kHubButtons); ++i) {
    const HubButton &b = kHubButtons[i];
    DBitmapButton &button = buttons_[i];
    if (!button.GetSafeHwnd() && !button.SubclassDlgItem(b.id, this)) continue;
    if (!button.LoadBitmaps(b.up, b.down)) continue;
    button.SizeToContent();
    CRect size;
    button.GetClientRect(&size);
    button.MoveWindow(b.x, b.y, size.Width(), size.Height());
  }
  // The frame takes the size that gives the view the picture's area, and
  // keeps it as its largest.
  CWnd *picture = GetDlgItem(guiids::kHubPicture);
  auto *frame = dynamic_cast<DBaseChildFrame *>(GetParentFrame());
  if (picture && frame) {
    CRect area, client, outer;
    picture->GetClientRect(&area);
    GetClientRect(&client);
    frame->GetWindowRect(&outer);
    frame->SetMaxViewSize(CSize(area.Width(), area.Height()));
    frame->MoveWindow(0, 0, outer.Width() + area.Width() - client.Width(),
                      outer.Height() + area.Height() - client.Height());
    frame->RecalcLayout();
    GetClientRect(&client);
    frame->SetMaxViewSize(CSize(client.Width(), client.Height()));
  }
  for (UINT id : {1007u, 1009u, 1011u, 1013u, 1015u}) help_.AddHelpId(id, GUI_HELP_BASE + id);
  if (CWnd *main = AfxGetMainWnd()) {
    CMenu *menu = main->GetMenu();
    guiSetMenuTexts(menu);
    guiDropEventLogItems(menu);
    main->DrawMenuBar();
  }
}

void DHubNormalView::OnActivateView(BOOL activate, CView *activated, CView *deactivated) {
  DBaseWindow::OnActivateView(activate, activated, deactivated);
  if (activate)
    if (CFrameWnd *f = GetParentFrame()) f->SetWindowText(guiGetMessageText(GUI_STR_TITLE));
}

IMPLEMENT_DYNCREATE(DHubSmallView, DBaseWindow)

BEGIN_MESSAGE_MAP(DHubSmallView, DBaseWindow)
ON_BN_CLICKED(1145, OnButton)
ON_BN_CLICKED(1146, OnButton)
ON_BN_CLICKED(1147, OnButton)
ON_BN_CLICKED(1148, OnButton)
ON_BN_CLICKED(1149, OnButton)
END_MESSAGE_MAP()

void guiSetMenuTexts(CMenu *menu) {
  if (!menu) return;
  const UINT tops[] = {12200, 12210, 12220, 12230, 12240, 12260, 12270};
  CString text;
  for (int pos = 0; pos < menu->GetMenuItemCount() && pos < static_cast<int>(std::size(tops)); ++pos)
    if (text.LoadString(tops[pos])) menu->ModifyMenu(pos, MF_BYPOSITION | MF_STRING, 0, text);
  const UINT items[][2] = {
      {32830, 12202}, {57665, 12203}, {32772, 12211}, {32815, 12212}, {32820, 12214}, {32821, 12215},
      {32784, 12221}, {32837, 12226}, {32785, 12222}, {32828, 12223}, {32787, 12224}, {32788, 12225},
      {32789, 12231}, {32790, 12232}, {32791, 12233}, {32792, 12234}, {32825, 12235}, {32793, 12236},
      {32826, 12237}, {32827, 12238}, {32838, 12254}, {32839, 12255}, {59392, 12252}, {59393, 12253},
      {57652, 12261}, {57650, 12262}, {57667, 12271}, {32831, 12274}, {32835, 12273}, {32832, 12275},
      {32833, 12276}, {57664, 12277}};
  for (const auto &it : items)
    if (menu->GetMenuState(it[0], MF_BYCOMMAND) != 0xFFFFFFFFu && text.LoadString(it[1]))
      menu->ModifyMenu(it[0], MF_BYCOMMAND | MF_STRING, it[0], text);
  for (UINT cmd = 32794; cmd <= 32804; ++cmd)
    if (menu->GetMenuState(cmd, MF_BYCOMMAND) != 0xFFFFFFFFu && text.LoadString(12241 + (cmd - 32794)))
      menu->ModifyMenu(cmd, MF_BYCOMMAND | MF_STRING, cmd, text);
}

// ------------------------------------------------------ splash and About

BEGIN_MESSAGE_MAP(DAboutDialog, CDialog)
ON_WM_LBUTTONDOWN()
ON_WM_ERASEBKGND()
ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

namespace {
constexpr UINT kAboutPicture = 196, kAboutPictureArea = 1288;
}  // namespace

// Black, with the picture centred in the picture's area.
BOOL DAboutDialog::OnEraseBkgnd(CDC *dc) {
  CRect all;
  GetClientRect(&all);
  dc->FillSolidRect(all.left, all.top, all.Width(), all.Height(), RGB(0, 0, 0));
  if (CWnd *area = GetDlgItem(kAboutPictureArea)) painter_.DrawBitmapCentered(kAboutPicture, area, dc);
  return TRUE;
}

// The status or version line is white on black.
HBRUSH DAboutDialog::OnCtlColor(CDC *dc, CWnd *control, UINT kind) {
  if (control && control->GetDlgCtrlID() == static_cast<int>(guiids::kAboutText)) {
    dc->SetTextColor(RGB(255, 255, 255));
    dc->SetBkColor(RGB(0, 0, 0));
    if (!black_.GetSafeHandle()) black_.CreateSolidBrush(RGB(0, 0, 0));
    return reinterpret_cast<HBRUSH>(black_.GetSafeHandle());
  }
  return CDialog::OnCtlColor(dc, control, kind);
}

BOOL DAboutDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  CenterWindow();
  // The picture is drawn on the dialog itself: its area's control only
  // gives the place.
  if (CWnd *area = GetDlgItem(kAboutPictureArea)) {
    area->SetWindowText("");
    area->ShowWindow(SW_HIDE);
  }
  // The About box closes by its OK button, Enter or Escape.
  if (CWnd *ok = GetDlgItem(IDOK)) {
    ok->ShowWindow(about_ ? SW_SHOW : SW_HIDE);
    if (about_) ok->SetFocus();
  }
  if (CWnd *t = GetDlgItem(guiids::kAboutText)) {
    // As high as a line of its text, the descenders included.
    t->MoveWindow(72, 328, 210, 18);
    t->ShowWindow(SW_SHOW);
    if (about_) {
      std::snprintf(version_, sizeof version_, "Version %d, Release %d, Level %d.%d%s", 3, 1, 0, 6, "Q");
      t->SetWindowText(version_);
    } else {
      t->SetWindowText("");
    }
  }
  return TRUE;
}

void DAboutDialog::SetStatusText(const char *text) { SetDlgItemText(guiids::kAboutText, text ? text : ""); }

void DAboutDialog::Close() { DestroyWindow(); }

namespace {
DAboutDialog *g_splash = nullptr;
}  // namespace

DAboutDialog *guiSplash() { return g_splash; }

void DAboutDialog::PostNcDestroy() {
  if (about_) return;
  if (g_splash == this) g_splash = nullptr;
  delete this;
}

void DAboutDialog::OnLButtonDown(UINT, CPoint) { OnOK(); }

// The About box closes; the splash only hides and is destroyed when
// start-up ends.
void DAboutDialog::OnOK() {
  if (about_) CDialog::OnOK();
  else ShowWindow(SW_HIDE);
}

DAboutDialog *guiShowAbout(int mode) {
  if (mode == 1) {
    DAboutDialog dlg(1);
    dlg.DoModal();
    return nullptr;
  }
  auto *dlg = new DAboutDialog(0);
  if (!dlg->Create(100, AfxGetMainWnd())) {
    delete dlg;
    return nullptr;
  }
  dlg->ShowWindow(SW_SHOW);
  g_splash = dlg;
  return dlg;
}

// ------------------------------------------------------- the BOOKS program

namespace {
// WinExec's failures: out of resources, file or path not found, bad format.
constexpr UINT kExecNoMemory = 0, kExecNoFile = 2, kExecNoPath = 3, kExecBadFormat = 11, kExecStarted = 33;
}  // namespace

UINT guiWinExec(const char *commandLine, int showCommand) {
  (void)showCommand;
  std::string line = commandLine ? commandLine : "";
  STARTUPINFOA si{};
  PROCESS_INFORMATION pi{};
  if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return kExecStarted;
  }
  switch (GetLastError()) {
  case ERROR_FILE_NOT_FOUND: {
    // A program named with a folder that does not exist is a missing path.
    std::string program = line.substr(0, line.find(' '));
    const size_t slash = program.find_last_of("/\\");
    struct stat st {};
    if (slash != std::string::npos && slash > 0 && ::stat(program.substr(0, slash).c_str(), &st) != 0)
      return kExecNoPath;
    return kExecNoFile;
  }
  case ERROR_PATH_NOT_FOUND: return kExecNoPath;
  case ERROR_NOT_ENOUGH_MEMORY: return kExecNoMemory;
  // Any other refusal (not a program, no right to run it) means the file
  // cannot be run as it is.
  default: return kExecBadFormat;
  }
}

void DMainFrame::OnBooks() {
  optionObject *o = optGetCurrentObj();
  OptionValues *v = o ? optGetValues(o) : nullptr;
  const std::string command = v ? v->booksCmd : "";
  int number = 0;
  switch (guiWinExec(command.c_str(), SW_SHOWNORMAL)) {
  case kExecNoMemory: number = 5054; break;
  case kExecNoFile: number = 5055; break;
  case kExecNoPath: number = 5056; break;
  case kExecBadFormat: number = 5071; break;
  default: return;
  }
  // The box names what was run and where it comes from: the BOOKS option.
  char text[GUI_MSG_TEXT_MAX + 1];
  const NlArg none[] = {NlArg{}};
  guiFormatMessage(number, text, sizeof text, none, 0);
  std::string shown = text;
  shown += command.empty() ? "\n\nThe BOOKS option names no program."
                           : "\n\nThe BOOKS option names \"" + command + "\".";
  guiMessageBoxText(shown.c_str(), GUI_MB_ERROR);
}

CView *guiOpenWorkView(CDocTemplate *tmpl, const CRuntimeClass *viewClass) {
  if (!tmpl) return nullptr;
  if (CView *v = guiApp()->OpenView(tmpl, viewClass)) return v;
  // With the hub hidden no child is active: the hub's document is the
  // shared one all the same.
  CDocTemplate *hub = guiApp()->HubTemplate();
  POSITION pos = hub ? hub->GetFirstDocPosition() : nullptr;
  CDocument *doc = pos ? hub->GetNextDoc(pos) : nullptr;
  if (!doc) return nullptr;
  POSITION vp = doc->GetFirstViewPosition();
  while (vp) {
    CView *v = doc->GetNextView(vp);
    if (v->IsKindOf(viewClass)) {
      if (CFrameWnd *f = v->GetParentFrame()) f->ActivateFrame();
      return v;
    }
  }
  CFrameWnd *f = tmpl->CreateNewFrame(doc, nullptr);
  if (!f) return nullptr;
  tmpl->InitialUpdateFrame(f, doc, TRUE);
  return f->GetActiveView();
}

// The window classes of the graphical client: the MDI main frame, the
// shared document, the child-frame bases, the form-view base with the
// operations controllers show and hide windows with, the hub's view, and
// the splash and About dialog.
#pragma once

#include "afxcmn.h"
#include "guiutil.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class DcgController;

class DMainFrame : public CMDIFrameWnd {
  DECLARE_DYNCREATE(DMainFrame)
 public:
  int OnCreate(LPCREATESTRUCT cs);
  void OnClose();
  void OnHelpTopic1();
  void OnHelpTopic2();
  void OnGettingStarted();
  // Runs the command line of the BOOKS option.
  void OnBooks();
  BOOL OnHelpInfo(HELPINFO *info);
  // The status line for the windows that have none of their own: it shows
  // the text its window gave last, while that window is there. When the
  // window goes, the line shows what the window before it gave, or its
  // idle text (empty) when no window's text is left.
  void SetStatusFor(const void *window, const char *text);
  void ReleaseStatus(const void *window);
  CToolBar m_wndToolBar;
  CStatusBar m_wndStatusBar;

 protected:
  DECLARE_MESSAGE_MAP()

 private:
  void showStatus();
  // The windows whose text the line keeps, the last one's shown.
  std::vector<std::pair<const void *, std::string>> statusTexts_;
};

// The main frame's status line for a window without one of its own
// (DMainFrame::SetStatusFor, ReleaseStatus); false without a main frame.
bool guiSetMainStatus(const void *window, const char *text);
void guiReleaseMainStatus(const void *window);
// Whether msg is Escape pressed alone (no Ctrl, no Shift).
bool guiIsPlainEscape(const MSG *msg);
// Escape alone (no Ctrl, no Shift) asks the active work window to close, as
// File > Close does, once this key's handling is over: true when msg was it.
bool guiCloseOnEscape(const MSG *msg);
// At the end of a run the buttons of a progress window that may hold the
// keyboard's focus (Skip, Stop, Details) go grey or change, and the focus
// is lost with them: it goes to the window's control id (the button that
// ends it), so that Enter or Escape answers. A usable control, in that
// window or another, keeps it.
void guiFocusAtRunEnd(CWnd *view, UINT id);

class DBaseDocument : public CDocument {
  DECLARE_DYNCREATE(DBaseDocument)
 public:
  BOOL OnNewDocument() override { return TRUE; }
};

// Takes the event-log items off menu on Windows 95 and 98, which keep no
// event logs to back up or restore.
void guiDropEventLogItems(CMenu *menu);

class DBaseChildFrame : public CMDIChildWnd {
  DECLARE_DYNCREATE(DBaseChildFrame)
 public:
  BOOL PreCreateWindow(CREATESTRUCT &cs) override;
  // Activation puts the frame's menu on the main frame's bar; on Windows
  // 95 and 98 it then goes without the event-log items.
  void ActivateFrame(int cmdShow = -1) override;
  void OnClose();
  // File > Close is offered by the frames that close on request; the base
  // ignores the request (the hub's frame), so it greys the item.
  void OnUpdateFileClose(CCmdUI *ui);
  // The largest client size of the view the frame holds (0 by 0: no limit);
  // the frame never grows past it.
  void SetMaxViewSize(CSize size) { maxView_ = size; }
  CSize MaxViewSize() const { return maxView_; }
  void OnGetMinMaxInfo(MINMAXINFO *info);
  // Escape closes a work window, as it does a dialog, unless the window
  // holds input that would be lost.
  BOOL PreTranslateMessage(MSG *msg) override;
  virtual BOOL HasUnsavedInput() { return FALSE; }
  int kind_ = 0;

 protected:
  CSize maxView_;
  DECLARE_MESSAGE_MAP()
};

class DBaseMDIWnd : public CMDIChildWnd {
  DECLARE_DYNCREATE(DBaseMDIWnd)
 public:
  BOOL PreCreateWindow(CREATESTRUCT &cs) override;
  void ActivateFrame(int cmdShow = -1) override;
  // Escape closes it, as Window > Close does.
  BOOL PreTranslateMessage(MSG *msg) override;
};

class DBaseWindow : public CFormView {
  DECLARE_DYNAMIC(DBaseWindow)
 public:
  explicit DBaseWindow(UINT templateId) : CFormView(templateId) {}
  void OnInitialUpdate() override;
  virtual void Hide();
  virtual void Show();
  virtual void BringToTop();
  virtual int WindowEvent(int code, intptr_t arg);

 protected:
  DBaseWindow() = default;
};

// An owner-drawn button that shows its down picture while pressed and its
// up picture otherwise, drawn by its bitmap painter.
class DBitmapButton : public CBitmapButton {
  DECLARE_DYNCREATE(DBitmapButton)
 public:
  BOOL LoadBitmaps(UINT up, UINT down);
  void DrawItem(LPDRAWITEMSTRUCT dis) override;
  UINT UpPicture() const { return up_; }
  UINT DownPicture() const { return down_; }

 private:
  UINT up_ = 0, down_ = 0;
  DIfcBmpClient painter_;
};

class DHubNormalView : public DBaseWindow {
  DECLARE_DYNCREATE(DHubNormalView)
 public:
  DHubNormalView() : DBaseWindow(122) {}
  void OnInitialUpdate() override;
  void OnActivateView(BOOL activate, CView *activated, CView *deactivated) override;
  DcgController *owner_ = nullptr;

  void OnBackup();
  void OnArchive();
  void OnRestore();
  void OnRetrieve();
  void OnHelpButton();
  void OnIncremental();
  void OnRestartRestore();
  BOOL OnHelpInfo(HELPINFO *info);
  void OnDestroy();
  // The background picture, centred in the picture's area.
  BOOL OnEraseBkgnd(CDC *dc);
  // The form never grows past the size its frame keeps.
  void OnSize(UINT type, int cx, int cy);
  DBitmapButton *Button(UINT id);

 protected:
  void send(int code, intptr_t arg = 0);
  DHelpIdMap help_;
  DBitmapButton buttons_[5];
  DIfcBmpClient painter_;
  DECLARE_MESSAGE_MAP()
};

// The compact hub: five buttons that do nothing yet.
class DHubSmallView : public DBaseWindow {
  DECLARE_DYNCREATE(DHubSmallView)
 public:
  DHubSmallView() : DBaseWindow(121) {}
  void OnButton() {}

 protected:
  DECLARE_MESSAGE_MAP()
};

// Starts a command line as WinExec does: above 31 when it started, else 0
// (no resources), 2 (no such file), 3 (no such path) or 11 (not a program).
UINT guiWinExec(const char *commandLine, int showCommand);

// Replaces the main menu's texts with the language library's strings.
void guiSetMenuTexts(CMenu *menu);

// The splash (modeless, progress texts) and the About box (modal, the
// version line).
class DAboutDialog : public CDialog {
 public:
  explicit DAboutDialog(int aboutMode) : CDialog(100), about_(aboutMode) {}
  BOOL OnInitDialog() override;
  virtual void SetStatusText(const char *text);
  virtual void Close();
  void PostNcDestroy() override;
  void OnLButtonDown(UINT flags, CPoint point);
  void OnOK() override;
  BOOL OnEraseBkgnd(CDC *dc);
  HBRUSH OnCtlColor(CDC *dc, CWnd *control, UINT kind);
  int IsAbout() const { return about_; }

 protected:
  DECLARE_MESSAGE_MAP()

 private:
  int about_;
  char version_[80] = "";
  DIfcBmpClient painter_;
  CBrush black_;
};

// Mode 1: the About box, shown modally, null after it closed. Other modes:
// the splash, open and returned.
DAboutDialog *guiShowAbout(int mode);
// The splash while it is open, else null.
DAboutDialog *guiSplash();

// Control ids the tests look at.
namespace guiids {
constexpr UINT kAboutText = 1290, kHubBackup = 1007, kHubArchive = 1009, kHubRestore = 1011,
               kHubRetrieve = 1013, kHubHelp = 1015, kHubPicture = 1289;
// The hub's background picture.
constexpr UINT kHubBackground = 197;
// Commands of the main frame's menu that the application carries out.
constexpr UINT kMenuPreferences = 32772, kMenuChangePassword = 32789, kMenuAccess = 32790, kMenuActFor = 32791,
               kMenuPolicy = 32792, kMenuFsDelete = 32793, kMenuArchiveDelete = 32825, kMenuSessionInfo = 32830,
               kMenuRegistryBackup = 32826, kMenuRegistryRestore = 32827, kMenuEventLogBackup = 32838,
               kMenuEventLogRestore = 32839;
}  // namespace guiids

// The view of the class through its template on the client's shared
// document, activated when one is open; null when none can be made.
CView *guiOpenWorkView(CDocTemplate *tmpl, const CRuntimeClass *viewClass);

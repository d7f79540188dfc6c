// Test hooks of the window layer: a robot that plays the user when a loop
// goes idle, recorders that answer message boxes and take help calls in
// place of a person and a help viewer, and pictures of windows as PNG.
// Only tests install them; the client never does.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "afxwin.h"

struct AfxMessageBoxRecord {
  std::string text;
  std::string caption;
  UINT type;
  int answer;
};

// While one lives, message boxes are recorded and answered from its queue
// (the first button of the kind when the queue is empty) instead of shown.
class CTestMessageBoxes {
 public:
  // An answer that leaves the box to the robot, with the boxes on the
  // screen: the box waits for real input, and once it is the active window
  // its loop runs the robot's steps (one per idle moment), which answer it
  // with the keys or the pointer (AfxTestHostKey). The record gets the
  // button the box ended with.
  static constexpr int kByRobot = -2;
  CTestMessageBoxes();
  ~CTestMessageBoxes();
  CTestMessageBoxes(const CTestMessageBoxes &) = delete;
  CTestMessageBoxes &operator=(const CTestMessageBoxes &) = delete;
  void Answer(int id) { answers_.push_back(id); }
  // The answer of the last box recorded, as it ended.
  void Settle(int answer) {
    if (!records_.empty()) records_.back().answer = answer;
  }
  const std::vector<AfxMessageBoxRecord> &Records() const { return records_; }
  int Take(const AfxMessageBoxRecord &asked);
  // While on, each box is also put on the screen, with the owner it would
  // have, and its modal loop runs until it has gone idle twice; then it is
  // answered from the queue as before.
  void ShowOnScreen(BOOL on) { onScreen_ = on != FALSE; }
  BOOL OnScreen() const { return onScreen_; }

 private:
  bool onScreen_ = false;
  std::deque<int> answers_;
  std::vector<AfxMessageBoxRecord> records_;
};

// A file dialog asked for: its kind, title, folder, file name, filter and
// flags, with the answer given.
struct AfxFileDialogRecord {
  bool open;
  std::string title;
  std::string initialDir;
  std::string fileName;
  std::string filter;
  DWORD flags;
  int result;
  std::string path;  // the client's path chosen, with IDOK
};

// While one lives, file dialogs are recorded and answered from its queue
// (IDCANCEL when it is empty) instead of shown.
class CTestFileDialogs {
 public:
  CTestFileDialogs();
  ~CTestFileDialogs();
  CTestFileDialogs(const CTestFileDialogs &) = delete;
  CTestFileDialogs &operator=(const CTestFileDialogs &) = delete;
  void Answer(int result, const std::string &path = {}) { answers_.emplace_back(result, path); }
  const std::vector<AfxFileDialogRecord> &Records() const { return records_; }
  AfxFileDialogRecord Take(const AfxFileDialogRecord &asked);

 private:
  std::deque<std::pair<int, std::string>> answers_;
  std::vector<AfxFileDialogRecord> records_;
};

// A popup menu shown: its items' commands and texts (separators and
// submenus left out) and the command answered.
struct AfxPopupMenuRecord {
  std::vector<std::pair<UINT, std::string>> items;
  UINT answer;
};

// While one lives, popup menus are recorded and answered from its queue
// (0, dismissed, when it is empty) instead of shown.
class CTestPopupMenus {
 public:
  CTestPopupMenus();
  ~CTestPopupMenus();
  CTestPopupMenus(const CTestPopupMenus &) = delete;
  CTestPopupMenus &operator=(const CTestPopupMenus &) = delete;
  void Answer(UINT command) { answers_.push_back(command); }
  const std::vector<AfxPopupMenuRecord> &Records() const { return records_; }
  UINT Take(AfxPopupMenuRecord asked);

 private:
  std::deque<UINT> answers_;
  std::vector<AfxPopupMenuRecord> records_;
};

struct AfxHelpRecord {
  std::string file;
  UINT command;
  DWORD_PTR data;
};

// Help calls are recorded here as well as shown in the help window.
const std::vector<AfxHelpRecord> &AfxHelpRecords();
// The title and text of the topic the help window shows, "" when it is not
// shown.
std::string AfxShownHelp();
// The window the shown help window belongs to and stays above, nullptr
// when it is not shown.
CWnd *AfxShownHelpOwner();
// How many pixels the shown help text reaches past the right edge of its
// text area (0 when every line is within it); -1 when no help is shown or
// the window is not laid out at the size AfxResizeShownHelp gave it yet.
int AfxShownHelpOverflow();
// Gives the shown help window the size cx by cy, as the user does by its
// border; FALSE when no help is shown.
BOOL AfxResizeShownHelp(int cx, int cy);
// A key pressed in the shown help window, where its focus is; FALSE when
// no help is shown.
BOOL AfxTestHelpKey(UINT vk);
void AfxClearHelpRecords();
void AfxRecordHelp(LPCTSTR file, UINT command, DWORD_PTR data);

// The scripted user. Each step runs when a loop is idle (nothing posted,
// no native event waiting); a modal loop that goes idle with no step left
// is ended with -1 and the robot records the failure with the window tree.
class CTestRobot {
 public:
  CTestRobot();
  ~CTestRobot();
  CTestRobot(const CTestRobot &) = delete;
  CTestRobot &operator=(const CTestRobot &) = delete;

  void Then(std::function<void()> step) { steps_.push_back(std::move(step)); }
  BOOL Done() const { return steps_.empty(); }
  const std::string &Failure() const { return failure_; }

  // The actions, for use inside steps; the window is the active modal
  // dialog or frame the step sees. Each goes through the native event path.
  static CWnd *Active();
  static CWnd *Find(CWnd *parent, int id);
  static BOOL Click(CWnd *parent, int id);
  static BOOL Type(CWnd *parent, int id, LPCTSTR text);
  static BOOL Select(CWnd *parent, int id, int index);
  // A key pressed on target; modifiers (MK_SHIFT, MK_CONTROL) are held
  // down for it, and GetKeyState reports them while it is handled.
  static BOOL Key(CWnd *target, UINT vk, UINT modifiers = 0);
  // A click of the left (or right) button at a point of w's client area,
  // on the native window under that point.
  static BOOL ClickAt(CWnd *w, CPoint point, BOOL right = FALSE);
  // The left button pressed (down) or released at a point of w's client
  // area, on the native window under that point.
  static BOOL MouseButton(CWnd *w, CPoint point, BOOL down);
  // The user drags the border of the top-level window w to make it cx by
  // cy; the window keeps to the sizes it allows. FALSE for a child window.
  static BOOL Resize(CWnd *w, int cx, int cy);
  // Steps an up-down control by delta, one step at a time, as its arrows do.
  static BOOL Spin(CWnd *parent, int id, int delta);
  // A click on a list control's column header.
  static BOOL ClickColumn(CWnd *parent, int id, int column);
  static BOOL Menu(CWnd *frame, UINT command);
  // Opens the top-level menu at pos of frame's bar (its items take the
  // state their command handlers set); FALSE when the bar has none there.
  static BOOL OpenMenu(CWnd *frame, int pos);
  // A press of the toolbar button with this command; FALSE when the bar
  // has no such button or it is disabled.
  static BOOL PressToolButton(CToolBar *bar, UINT command);
  // The window tree under w, one window per line, for failure reports.
  static std::string Dump(CWnd *w, int depth = 0);
  // Text typed into an edit as the input method delivers it: UTF-8,
  // whatever the client's page.
  static BOOL TypeInput(CWnd *parent, int id, const char *utf8);
  // What the screen shows, as UTF-8: a tree control's item, or the text of
  // any other window.
  static std::string Shown(CWnd *w, struct TreeItem_ *item = nullptr);

 private:
  void OnIdle(CWnd *modalLoop);
  std::deque<std::function<void()>> steps_;
  std::string failure_;
};

// While one lives, the timers that windows set run on this clock instead
// of the real one: Advance moves it on, and each timer whose period has
// run out posts one WM_TIMER, however many periods passed (the system does
// not double a waiting tick). Timers set before it keep the real clock;
// those set on it stop when it goes.
class CTestClock {
 public:
  CTestClock();
  ~CTestClock();
  CTestClock(const CTestClock &) = delete;
  CTestClock &operator=(const CTestClock &) = delete;
  void Advance(DWORD ms);
  DWORD Now() const { return now_; }

 private:
  DWORD now_ = 0;
};

// A picture of a window: width times height colours, row by row.
struct AfxWindowPicture {
  int width = 0;
  int height = 0;
  std::vector<COLORREF> pixels;
};
// The picture of the top-level window of window (with its children) as
// the toolkit draws it now; FALSE when it is not on the screen.
BOOL AfxTakeWindowPicture(CWnd *window, AfxWindowPicture *picture);
// Saves that picture as PNG.
BOOL AfxSaveWindowPicture(CWnd *window, LPCTSTR pngPath);
// The tip a toolbar button shows, "" when it has none or there is no such
// button.
std::string AfxTestToolTip(CToolBar *bar, UINT command);
// The colour most of a toolbar button's picture is drawn in, leaving out
// where the bar's own colour shows; CLR_INVALID without such a button.
COLORREF AfxTestToolColour(CToolBar *bar, UINT command);
// The message box MessageBox shows for text and type, put on the screen
// without waiting for an answer, pictured (and saved as PNG when pngPath is
// given) and taken down again.
BOOL AfxTestMessageBoxPicture(LPCTSTR text, UINT type, AfxWindowPicture *picture, LPCTSTR pngPath = nullptr);
// The colour on the screen at a point of a window's client area;
// CLR_INVALID when the window is not on the screen.
COLORREF AfxTestPixel(CWnd *window, CPoint point);
// What the display shows now in a rectangle of the screen (screen
// coordinates), read back from the display server once the pending paints
// are done: a person's view, which keeps whatever nothing painted over.
// FALSE without a display or for an empty rectangle.
BOOL AfxTestScreenPicture(const RECT &screenRect, AfxWindowPicture *picture);
// The top-level window the window manager keeps window's top-level window
// above (its transient parent), or null.
CWnd *AfxTestKeptAbove(CWnd *window);
// Whether window (or a part of it) has the focus and its top-level window
// draws the focus.
BOOL AfxTestShowsFocus(CWnd *window);
// The text (or background) colour a control was given, CLR_INVALID while it
// has the default.
COLORREF AfxTestControlColour(CWnd *control, BOOL background);
// How a control's label fits it: its kind ("text", "check", "radio",
// "button" or "group"), its text as shown (without the mnemonic marks),
// the width it needs (the widest line's extent in the control's font, as
// CDC::GetTextExtent measures it, plus what the control draws beside its
// text: a check box's box, a button's edges, a group's frame) and the
// width it has; for a static text also the height its lines need and the
// height it has (a text that wraps at its width counted in the lines it
// wraps into, at the words). FALSE for a control of another kind.
struct AfxTextFit {
  std::string kind;
  std::string text;
  int need = 0;
  int have = 0;
  int needHeight = 0;
  int haveHeight = 0;
};
BOOL AfxTestTextFit(CWnd *control, AfxTextFit *fit);
// The title of the topic of the help file (found as WinHelp finds it) that
// answers a help context, "" when none does or the file cannot be read.
std::string AfxHelpTopicTitle(LPCTSTR file, DWORD_PTR context);
// Runs the pump until the queue and the native events are drained.
void AfxPumpPending();
// Input through the display server, as a person gives it: it goes where
// the window system sends it (the window manager's active window and its
// focus, an open menu's grab), and the events it causes here are handled
// before the call returns. FALSE without the X test extension, for a key
// it does not know, or for a window that is not on the screen.
// A key (VK_ESCAPE, VK_RETURN, VK_TAB, VK_SPACE, the arrows, VK_F1, VK_F4,
// VK_F10) pressed and released, with MK_SHIFT and MK_CONTROL held for it.
BOOL AfxTestHostKey(UINT vk, UINT modifiers = 0);
// A click of the left button at a point of w's client area, once w is on
// the screen (a window just opened is waited for, about ten seconds).
BOOL AfxTestHostClick(CWnd *w, CPoint point);
// A click on the title of the menu at pos of frame's menu bar, likewise.
BOOL AfxTestHostClickMenu(CWnd *frame, int pos);
// Whether a menu of frame's menu bar is open on the screen.
BOOL AfxTestMenuShown(CWnd *frame);
// How many times the lists of the process have asked their parents for
// callback texts and pictures (LVN_GETDISPINFO) so far.
long AfxListDisplayRequests();
// Destroys every top-level window left and pumps until they are gone.
void AfxTestDestroyAllWindows();

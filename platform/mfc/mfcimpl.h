// Internals shared by the layer's modules (not for the client's code): the
// map from native windows to CWnd objects, the dispatch of native events as
// messages, and the idle hooks of the message loop.
#pragma once

#include <functional>

#include <wx/wx.h>

#include "afxwin.h"

namespace mfcimpl {

// The CWnd that owns native, or null.
CWnd *windowOf(wxWindow *native);
// The CWnd of native or of its nearest ancestor that has one.
CWnd *nearestWindow(wxWindow *native);
// The layer's stand-in for a native control nobody subclassed: a CWnd of
// the class that fits the control, deleted with the window.
CWnd *wrapNative(wxWindow *native);
// Runs the idle work once: native idle processing, the application's idle
// update and the test robot. modalLoop is the window whose modal loop
// waits, or null.
// True when the toolkit asked for more idle time.
bool runIdle(CWnd *modalLoop);
// The application's loop with nothing to do: sleeps until an event, a
// posted message or a timer wakes it (at most ten seconds, a safety net); a
// short wait while the test robot drives the loop.
void waitForEvents();
// The test robot's turn while a loop is idle; set by afxtest.
extern std::function<void(CWnd *modalLoop)> robotIdleHook;
// Idle work of the application (command-UI updates); set by the app module.
extern std::function<void()> appIdleHook;
// Text of the native control behind a window, for the layer's dumps.
std::string describe(CWnd *w);
// The virtual key of a native key code, 0 when it has none.
UINT virtualKey(int wxKey);
// The modifier keys (MK_SHIFT, MK_CONTROL) of the key event being
// dispatched, -1 outside one; GetKeyState reads them first.
extern int keyEventModifiers;
// An owner-drawn push button (template flag OWNERDRAW).
wxWindow *newOwnerDrawButton(wxWindow *parent, int id, const wxString &label, const wxPoint &pos,
                             const wxSize &size);
bool isOwnerDrawButton(wxWindow *w);
// The colour of a live brush handle.
bool brushColour(HBRUSH brush, COLORREF *colour);
// Drops what the layer keeps for a native window that goes.
void forgetWindowFont(wxWindow *native);
// Asks the parents that choose their controls' colours (WM_CTLCOLOR) and
// applies the answers (idle work).
void updateControlColours();
// A panel child of parent with the controls of a dialog template; null
// when the template is missing. A scrolling one (a form view's) scrolls
// over the template where its window is smaller.
wxWindow *templatePanel(wxWindow *parent, UINT templateId, const CREATESTRUCT &cs, bool scrolls = false);
// The dialog manager's keys for dlg: Escape cancels, Enter presses the
// default button (not in a multi-line edit). TRUE when the key was taken.
BOOL dialogKeys(CWnd *dlg, MSG *msg);
// The window an up-down control writes its position into.
void setSpinBuddy(wxWindow *spin, wxWindow *buddy);
// Mouse buttons on source (owner's native window or a child of it) reach
// owner's window as WM_LBUTTONDOWN and WM_RBUTTONDOWN, in owner's client
// coordinates.
void bindMouse(wxWindow *source, wxWindow *owner);
// Sends WM_COMMAND with code from the native control src to its parent.
void notifyParent(wxWindow *src, UINT code);

// A tree control of the layer's own kind (it sorts by the client's
// comparison).
wxWindow *newTreeControl(wxWindow *parent, int id, const wxPoint &pos, const wxSize &size, long style);
// Turns a tree's or a list's native notifications into WM_NOTIFY.
void bindCommonControl(wxWindow *native);
// Command-state update of every frame's bars (idle work).
void updateFrameBars();
// Places a frame's bars along its edges and its view in the rest.
void layoutFrame(CWnd *frame);
// Lays out native's top-level window now if a layout is pending (a page
// added to the main frame's tabs, a bar shown), as the toolkit would before
// its next paint: a window painted at once (its Update) is then never drawn
// with the sizes of parts that have not been laid out yet.
void settleLayout(wxWindow *native);
// Has the window manager keep a dialog made without a parent above the
// window it is opened over (the innermost modal window, else the main
// window).
void keepAboveOwner(wxWindow *dialog);
// Has native's top-level window draw the focus of the control that has it
// (the toolkit draws it only once the keyboard was used in that window):
// the focus moved by Tab is seen at once, whoever sent the key.
void showKeyboardFocus(wxWindow *native);
// Whether native has the focus and its top-level window draws it.
bool showsKeyboardFocus(wxWindow *native);
// Whether native is on the screen (mapped) at a size of at least cx by cy
// that the toolkit has given it (its allocation): a new page of the main
// frame's tabs is first laid out at a few pixels, and a page behind another
// is not on the screen.
bool laidOutOnScreen(wxWindow *native, int cx, int cy);
// The smallest and largest window sizes w allows (WM_GETMINMAXINFO); false
// when it sets no limit.
bool trackLimits(CWnd *w, wxSize &minimum, wxSize &maximum);
// Drops the CMenu of a frame's bar that goes away, and the menus kept for
// it while others were shown.
void forgetMenuBar(wxMenuBar *bar);
// Shows on bar the top-level menus of menu resource wantId in place of
// those shown now (ownId's when the bar has not changed yet); the menus
// taken off are kept for their next turn. False when nothing changed (the
// same menu, or no such resource).
bool showBarMenu(wxMenuBar *bar, UINT ownId, UINT wantId);
// Asks frame for the command state of menu's items as it opens.
void updateMenuCommands(CFrameWnd *frame, wxMenu *menu);
// Whether a menu is open on the screen over the top-level window top: a
// menu of its bar (of its MDI parent's, for a child frame) or a popup menu.
// While one is, the keys are the menu's.
bool menuShownOver(wxWindow *top);
// Says whether a window object was deleted while the watch lived: a
// window that fails to create may delete itself (PostNcDestroy), and the
// one who made it must not touch it then.
class DeletionWatch {
 public:
  explicit DeletionWatch(const CWnd *w);
  ~DeletionWatch();
  DeletionWatch(const DeletionWatch &) = delete;
  DeletionWatch &operator=(const DeletionWatch &) = delete;
  bool deleted() const { return watched_ == nullptr; }

 private:
  friend class ::CWnd;
  const CWnd *watched_;
};
// Each MDI frame's bar shows the menu of its active child (idle work).
void updateMdiMenus();
// Shows the topic of a help call in the help window (help.cpp).
void showHelp(LPCTSTR file, UINT command, DWORD_PTR data);
// Shows the contents of the help file, saying that the window has no topic
// of its own (F1 where no window took it).
void showNoHelpTopic(LPCTSTR file);
// A top-level window is being destroyed: the help window it owns goes
// first (help.cpp).
void helpOwnerGoing(wxWindow *top);
// Closes the help window when it shows over the top-level window `top`:
// true when it did. A modal dialog keeps the keyboard while the help window
// shows above it, so Escape reaches the dialog: it closes the help first.
bool closeHelpOver(wxWindow *top);
// How many times the help window has been shown.
unsigned helpShowCount();
// The windows whose modal loops run, innermost last.
const std::vector<CWnd *> &modalLoops();
// Drops every posted message, WM_QUIT included (between tests).
void clearQueue();

// Native windows and menus take ids below 32767 only; the client's ids
// above that (32771, 57600, 59648 ...) travel as their negatives, which the
// toolkit accepts in its own range (-1000000 to -2000). Ids it made up for
// windows without one stand for 0.
// A text of the client (UTF-8) for a window. The host's names need not be
// valid UTF-8 (a file name is any bytes but "/" and NUL): a byte that does
// not start or continue a character is shown as U+FFFD, the rest as it is,
// where the toolkit's own conversion would give an empty text.
// Under a double-byte ANSI page the client's texts are in that page, and
// convert by it.
wxString hostText(const char *text);
inline wxString hostText(const std::string &text) { return hostText(text.c_str()); }
// A window's text for the client: UTF-8, or under a double-byte page the
// page's bytes (a character the page lacks as SUB, 0x1A; under 932 the yen
// sign U+00A5 as the page's 0x5C, the path separator).
std::string clientText(const wxString &text);

inline int nativeCommandId(UINT id) {
  return id < 32767 ? static_cast<int>(id) : -static_cast<int>(id & 0xFFFF);
}
inline UINT commandOf(int nativeId) {
  if (nativeId >= 0) return static_cast<UINT>(nativeId);
  return nativeId >= -0xFFFF && nativeId <= -32767 ? static_cast<UINT>(-nativeId) : 0;
}

}  // namespace mfcimpl

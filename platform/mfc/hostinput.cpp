// Test hooks that play the user through the display server itself: keys
// and pointer clicks made with the X test extension, so that they reach
// the program as a person's do (through the window manager's focus and the
// toolkit's grabs, an open menu's included), and what the screen shows of
// the bar's menus. The X libraries are found at run time; without the
// extension the calls answer FALSE. Only tests call them.

#include <dlfcn.h>
#include <unistd.h>

#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/toplevel.h>

#include "afxtest.h"
#include "mfcimpl.h"

namespace {

using XDisplay = void;
using KeySymFn = unsigned long (*)(const char *);
using KeyCodeFn = unsigned char (*)(XDisplay *, unsigned long);
using FakeKeyFn = int (*)(XDisplay *, unsigned int, int, unsigned long);
using FakeButtonFn = int (*)(XDisplay *, unsigned int, int, unsigned long);
using FakeMotionFn = int (*)(XDisplay *, int, int, int, unsigned long);
using SyncFn = int (*)(XDisplay *, int);
using DisplayFn = void *(*)();
using XDisplayFn = XDisplay *(*)(void *);
using WidgetFn = void *(*)(void *);
using BoolFn = int (*)(void *);
using OriginFn = int (*)(void *, int *, int *);

struct GdkRect {
  int x, y, width, height;
};
using AllocationFn = void (*)(void *, GdkRect *);

// The functions of the X libraries, looked up once.
struct HostInput {
  KeySymFn keysym = nullptr;
  KeyCodeFn keycode = nullptr;
  FakeKeyFn fakeKey = nullptr;
  FakeButtonFn fakeButton = nullptr;
  FakeMotionFn fakeMotion = nullptr;
  SyncFn sync = nullptr;
  XDisplay *display = nullptr;
  bool ok() const { return keysym && keycode && fakeKey && fakeButton && fakeMotion && sync && display; }
};

const HostInput &hostInput() {
  static HostInput in = [] {
    HostInput h;
    void *xtst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_GLOBAL);
    if (!xtst) return h;
    h.fakeKey = reinterpret_cast<FakeKeyFn>(dlsym(xtst, "XTestFakeKeyEvent"));
    h.fakeButton = reinterpret_cast<FakeButtonFn>(dlsym(xtst, "XTestFakeButtonEvent"));
    h.fakeMotion = reinterpret_cast<FakeMotionFn>(dlsym(xtst, "XTestFakeMotionEvent"));
    h.keysym = reinterpret_cast<KeySymFn>(dlsym(RTLD_DEFAULT, "XStringToKeysym"));
    h.keycode = reinterpret_cast<KeyCodeFn>(dlsym(RTLD_DEFAULT, "XKeysymToKeycode"));
    h.sync = reinterpret_cast<SyncFn>(dlsym(RTLD_DEFAULT, "XSync"));
    auto defaultDisplay = reinterpret_cast<DisplayFn>(dlsym(RTLD_DEFAULT, "gdk_display_get_default"));
    auto xdisplay = reinterpret_cast<XDisplayFn>(dlsym(RTLD_DEFAULT, "gdk_x11_display_get_xdisplay"));
    if (defaultDisplay && xdisplay)
      if (void *d = defaultDisplay()) h.display = xdisplay(d);
    return h;
  }();
  return in;
}

// The name of the key's symbol in the X tables, "" for a key not known here.
const char *keySymName(UINT vk) {
  switch (vk) {
    case VK_ESCAPE: return "Escape";
    case VK_RETURN: return "Return";
    case VK_TAB: return "Tab";
    case VK_SPACE: return "space";
    case VK_UP: return "Up";
    case VK_DOWN: return "Down";
    case VK_LEFT: return "Left";
    case VK_RIGHT: return "Right";
    case VK_F1: return "F1";
    case VK_F4: return "F4";
    case VK_F10: return "F10";
    default: return "";
  }
}

// The server has taken every request made so far, and the events they
// caused for this program have been handled. Only the toolkit's events:
// the robot's next step waits for an idle moment of a loop, as before.
void settle(const HostInput &in) {
  in.sync(in.display, 0);
  if (wxEventLoopBase *loop = wxEventLoopBase::GetActive())
    while (loop->Pending()) loop->Dispatch();
}

bool pressKey(const HostInput &in, const char *name, bool down) {
  const unsigned long sym = in.keysym(name);
  const unsigned char code = sym ? in.keycode(in.display, sym) : 0;
  if (!code) return false;
  in.fakeKey(in.display, code, down ? 1 : 0, 0);
  return true;
}

// The screen position of a native widget's allocation: its origin and
// size, false when it is not on the screen.
bool widgetOnScreen(void *widget, GdkRect *where) {
  static auto windowOf = reinterpret_cast<WidgetFn>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
  static auto allocation = reinterpret_cast<AllocationFn>(dlsym(RTLD_DEFAULT, "gtk_widget_get_allocation"));
  static auto mapped = reinterpret_cast<BoolFn>(dlsym(RTLD_DEFAULT, "gtk_widget_get_mapped"));
  static auto hasWindow = reinterpret_cast<BoolFn>(dlsym(RTLD_DEFAULT, "gtk_widget_get_has_window"));
  static auto origin = reinterpret_cast<OriginFn>(dlsym(RTLD_DEFAULT, "gdk_window_get_origin"));
  if (!widget || !windowOf || !allocation || !mapped || !hasWindow || !origin || !mapped(widget)) return false;
  void *window = windowOf(widget);
  if (!window) return false;
  GdkRect a{};
  allocation(widget, &a);
  int x = 0, y = 0;
  origin(window, &x, &y);
  // A widget with a window of its own is placed at that window's origin;
  // one without is placed in its parent's window by its allocation.
  *where = hasWindow(widget) ? GdkRect{x, y, a.width, a.height} : GdkRect{x + a.x, y + a.y, a.width, a.height};
  return true;
}

// Until the widget is on the screen (a window just opened is mapped by
// the display server a moment later), at most about ten seconds.
bool waitOnScreen(const HostInput &in, void *widget, GdkRect *where) {
  for (int i = 0; i < 1000; ++i) {
    if (widgetOnScreen(widget, where)) return true;
    settle(in);
    usleep(10000);
  }
  return widgetOnScreen(widget, where);
}

bool clickAt(const HostInput &in, int x, int y) {
  in.fakeMotion(in.display, -1, x, y, 0);
  settle(in);
  in.fakeButton(in.display, 1, 1, 0);
  in.fakeButton(in.display, 1, 0, 0);
  settle(in);
  return true;
}

wxMenuBar *barOf(CWnd *frame) {
  auto *f = frame ? dynamic_cast<wxFrame *>(frame->Native()) : nullptr;
  return f ? f->GetMenuBar() : nullptr;
}

}  // namespace

BOOL AfxTestHostKey(UINT vk, UINT modifiers) {
  const HostInput &in = hostInput();
  const char *name = keySymName(vk);
  if (!in.ok() || !*name) return FALSE;
  const bool shift = (modifiers & MK_SHIFT) != 0, control = (modifiers & MK_CONTROL) != 0;
  if (shift) pressKey(in, "Shift_L", true);
  if (control) pressKey(in, "Control_L", true);
  const bool known = pressKey(in, name, true) && pressKey(in, name, false);
  if (control) pressKey(in, "Control_L", false);
  if (shift) pressKey(in, "Shift_L", false);
  settle(in);
  return known ? TRUE : FALSE;
}

BOOL AfxTestHostClick(CWnd *w, CPoint point) {
  const HostInput &in = hostInput();
  GdkRect where{};
  if (!in.ok() || !w || !w->Native() || !waitOnScreen(in, w->Native()->GetHandle(), &where)) return FALSE;
  // A window just shown may still be moved into its place (by the window
  // manager, or centred over its owner): the click waits until the manager
  // made it active and it stays where it is for a few looks in a row.
  auto *top = dynamic_cast<wxTopLevelWindow *>(wxGetTopLevelParent(w->Native()));
  wxPoint screen = w->Native()->ClientToScreen(wxPoint(point.x, point.y));
  for (int i = 0, still = 0; i < 500 && still < 5; ++i) {
    settle(in);
    usleep(20000);
    const wxPoint now = w->Native()->ClientToScreen(wxPoint(point.x, point.y));
    still = now == screen && (!top || top->IsActive()) ? still + 1 : 0;
    screen = now;
  }
  return clickAt(in, screen.x, screen.y) ? TRUE : FALSE;
}

BOOL AfxTestHostClickMenu(CWnd *frame, int pos) {
  const HostInput &in = hostInput();
  wxMenuBar *bar = barOf(frame);
  if (!in.ok() || !bar || pos < 0 || pos >= static_cast<int>(bar->GetMenuCount())) return FALSE;
  GdkRect where{};
  if (!waitOnScreen(in, bar->GetMenu(static_cast<size_t>(pos))->m_owner, &where)) return FALSE;
  return clickAt(in, where.x + where.width / 2, where.y + where.height / 2) ? TRUE : FALSE;
}

BOOL AfxTestMenuShown(CWnd *frame) {
  return frame && frame->Native() && mfcimpl::menuShownOver(frame->Native()) ? TRUE : FALSE;
}

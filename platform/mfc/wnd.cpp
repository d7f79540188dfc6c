// Windows: each CWnd owns one native window and stands for it in the tree.
// Native events arrive as messages through WindowProc and the message maps;
// posted messages wait in the layer's own queue, which the pump empties
// before it asks the native toolkit for more. A window that is destroyed
// gets WM_DESTROY (parents first) and WM_NCDESTROY (children first) before
// its native window goes; its handle is dead from then on.
#include <algorithm>
#include <dlfcn.h>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include <wx/evtloop.h>
#include <wx/mdi.h>
#include <wx/utils.h>

#include "afxcmn.h"
#include "afxtest.h"
#include "mfcimpl.h"

namespace mfcimpl {
std::function<void(CWnd *)> robotIdleHook;
std::function<void()> appIdleHook;
}  // namespace mfcimpl

namespace {

std::unordered_map<wxWindow *, CWnd *> g_byNative;
std::unordered_set<const void *> g_live;
std::deque<MSG> g_queue;

struct CurrentMessage {
  CWnd *wnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
std::vector<CurrentMessage> g_current;
std::vector<CWnd *> g_modal;

CTestClock *g_clock = nullptr;

class WndTimer : public wxTimer {
 public:
  WndTimer(HWND h, UINT_PTR id) : h_(h), id_(id) {}
  void Notify() override {
    // Like the system's timers, a tick that is still waiting is not doubled.
    for (const MSG &m : g_queue)
      if (m.hwnd == h_ && m.message == WM_TIMER && m.wParam == id_) return;
    PostMessage(h_, WM_TIMER, id_, 0);
  }
  // On the test clock: the period and when it runs out next.
  bool onTestClock = false;
  DWORD period = 0;
  DWORD due = 0;

 private:
  HWND h_;
  UINT_PTR id_;
};
std::map<std::pair<HWND, UINT_PTR>, std::unique_ptr<WndTimer>> g_timers;

void collectChildren(wxWindow *native, std::vector<CWnd *> &out) {
  for (wxWindow *c : native->GetChildren()) {
    if (CWnd *w = mfcimpl::windowOf(c))
      out.push_back(w);
    else
      collectChildren(c, out);
  }
}

void sendDestroy(CWnd *w) {
  w->SendMessage(WM_DESTROY);
  for (CWnd *c : w->GetChildren()) sendDestroy(c);
}

}  // namespace

struct CWndDetail {
  // WM_PAINT and WM_ERASEBKGND for the windows whose maps take them.
  static void bindPainting(wxWindow *native) {
    CWnd *owner = mfcimpl::windowOf(native);
    if (owner && owner->FindEntry(WM_ERASEBKGND, 0, 0)) native->SetBackgroundStyle(wxBG_STYLE_ERASE);
    native->Bind(wxEVT_PAINT, [native](wxPaintEvent &ev) {
      CWnd *w = mfcimpl::windowOf(native);
      if (!w || !w->FindEntry(WM_PAINT, 0, 0)) return ev.Skip();
      w->SendMessage(WM_PAINT);
    });
    native->Bind(wxEVT_ERASE_BACKGROUND, [native](wxEraseEvent &ev) {
      CWnd *w = mfcimpl::windowOf(native);
      if (!w || !w->FindEntry(WM_ERASEBKGND, 0, 0)) return ev.Skip();
      std::unique_ptr<wxClientDC> own;
      wxDC *dc = ev.GetDC();
      if (!dc) {
        own = std::make_unique<wxClientDC>(native);
        dc = own.get();
      }
      CDC surface;
      surface.AttachNative(dc, FALSE);
      if (!w->SendMessage(WM_ERASEBKGND, reinterpret_cast<WPARAM>(surface.GetSafeHdc()), 0)) ev.Skip();
    });
  }
  static void applyTrackLimits(CWnd *w);
  static bool choosesColours(CWnd *w) { return w->FindEntry(WM_CTLCOLOR, 0, 0) != nullptr; }
  // A mouse button on source reaches the window of owner (source or a
  // child of it) when its map takes the message; else the native control
  // has it.
  static void bindMouse(wxWindow *source, wxWindow *owner) {
    auto button = [source, owner](UINT message) {
      return [source, owner, message](wxMouseEvent &ev) {
        CWnd *w = mfcimpl::windowOf(owner);
        if (!w || !w->FindEntry(message, 0, 0)) return ev.Skip();
        wxPoint at = ev.GetPosition();
        if (source != owner) at += source->GetPosition();
        UINT keys = (ev.ShiftDown() ? MK_SHIFT : 0) | (ev.ControlDown() ? MK_CONTROL : 0);
        w->SendMessage(message, keys, MAKELPARAM(at.x, at.y));
      };
    };
    source->Bind(wxEVT_LEFT_DOWN, button(WM_LBUTTONDOWN));
    source->Bind(wxEVT_RIGHT_DOWN, button(WM_RBUTTONDOWN));
  }
  static void detach(CWnd *w) {
    for (auto it = g_timers.begin(); it != g_timers.end();)
      it = it->first.first == w->m_hWnd ? g_timers.erase(it) : std::next(it);
    for (auto it = g_queue.begin(); it != g_queue.end();)
      it = it->hwnd == w->m_hWnd && it->message != WM_QUIT ? g_queue.erase(it) : std::next(it);
    if (auto *frame = dynamic_cast<wxFrame *>(w->m_pNative)) mfcimpl::forgetMenuBar(frame->GetMenuBar());
    mfcimpl::forgetWindowFont(w->m_pNative);
    g_byNative.erase(w->m_pNative);
    g_live.erase(w);
    w->m_pNative = nullptr;
    w->m_hWnd = nullptr;
  }
  // Children first: the last message a window gets, then it is detached
  // and told (it may delete itself).
  static void finish(CWnd *w) {
    for (CWnd *c : w->GetChildren()) finish(c);
    w->WindowProc(WM_NCDESTROY, 0, 0);
    BOOL autoDelete = w->m_bAutoDelete;
    detach(w);
    if (autoDelete)
      delete w;
    else
      w->PostNcDestroy();
  }
  static void teardown(CWnd *w) {
    sendDestroy(w);
    finish(w);
  }
  static void onNativeDestroyed(wxWindowDestroyEvent &ev) {
    ev.Skip();
    auto it = g_byNative.find(static_cast<wxWindow *>(ev.GetEventObject()));
    if (it != g_byNative.end()) teardown(it->second);
  }
};

namespace mfcimpl {

CWnd *windowOf(wxWindow *native) {
  auto it = g_byNative.find(native);
  return it == g_byNative.end() ? nullptr : it->second;
}

CWnd *nearestWindow(wxWindow *native) {
  for (; native; native = native->GetParent())
    if (CWnd *w = windowOf(native)) return w;
  return nullptr;
}

void notifyParent(wxWindow *src, UINT code) {
  CWnd *ctl = windowOf(src);
  if (!ctl) ctl = wrapNative(src);
  CWnd *parent = ctl->GetParent();
  if (!parent) return;
  parent->SendMessage(WM_COMMAND, MAKEWPARAM(commandOf(src->GetId()), code), reinterpret_cast<LPARAM>(ctl->GetSafeHwnd()));
}

std::string describe(CWnd *w) {
  wxWindow *n = w->Native();
  std::string out = w->GetRuntimeClass()->m_lpszClassName;
  out += " id=" + std::to_string(w->GetDlgCtrlID());
  if (n) out += " \"" + n->GetLabel().ToStdString() + "\"";
  return out;
}

int keyEventModifiers = -1;

UINT virtualKey(int k) {
  switch (k) {
    case WXK_TAB: return VK_TAB;
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER: return VK_RETURN;
    case WXK_ESCAPE: return VK_ESCAPE;
    case WXK_SPACE: return VK_SPACE;
    case WXK_LEFT: return VK_LEFT;
    case WXK_RIGHT: return VK_RIGHT;
    case WXK_UP: return VK_UP;
    case WXK_DOWN: return VK_DOWN;
    case WXK_HOME: return VK_HOME;
    case WXK_END: return VK_END;
    case WXK_PAGEUP: return VK_PRIOR;
    case WXK_PAGEDOWN: return VK_NEXT;
    case WXK_F1: return VK_F1;
    case WXK_F4: return VK_F4;
    default: break;
  }
  if (k >= 'a' && k <= 'z') return static_cast<UINT>(k - 'a' + 'A');
  if ((k >= 'A' && k <= 'Z') || (k >= '0' && k <= '9')) return static_cast<UINT>(k);
  return 0;
}

void bindMouse(wxWindow *source, wxWindow *owner) { CWndDetail::bindMouse(source, owner); }

namespace {

UINT colourKind(wxWindow *c) {
  if (auto *t = dynamic_cast<wxTextCtrl *>(c)) return t->IsEditable() ? CTLCOLOR_EDIT : CTLCOLOR_STATIC;
  if (dynamic_cast<wxStaticText *>(c) || dynamic_cast<wxStaticBox *>(c) || dynamic_cast<wxCheckBox *>(c) ||
      dynamic_cast<wxRadioButton *>(c))
    return CTLCOLOR_STATIC;
  if (dynamic_cast<wxListBox *>(c)) return CTLCOLOR_LISTBOX;
  if (dynamic_cast<wxButton *>(c)) return CTLCOLOR_BTN;
  return CLR_INVALID;
}

// Applies a colour, or the default for CLR_INVALID, only when it changes:
// each change repaints the control.
void applyColour(wxWindow *c, COLORREF want, bool background) {
  bool has = background ? c->UseBackgroundColour() : c->UseForegroundColour();
  wxColour now = background ? c->GetBackgroundColour() : c->GetForegroundColour();
  if (want == CLR_INVALID) {
    if (!has) return;
    background ? c->SetBackgroundColour(wxNullColour) : c->SetForegroundColour(wxNullColour);
  } else {
    wxColour colour(GetRValue(want), GetGValue(want), GetBValue(want));
    if (has && now == colour) return;
    background ? c->SetBackgroundColour(colour) : c->SetForegroundColour(colour);
  }
  c->Refresh();
}

void askColours(wxWindow *parentNative) {
  CWnd *parent = windowOf(parentNative);
  bool asks = parent && CWndDetail::choosesColours(parent);
  for (wxWindow *c : parentNative->GetChildren()) {
    if (c->IsTopLevel()) continue;
    UINT kind = colourKind(c);
    if (asks && kind != CLR_INVALID) {
      CWnd *ctl = windowOf(c);
      if (!ctl) ctl = wrapNative(c);
      CDC dc;
      dc.AttachNative(nullptr, FALSE);
      AFX_CTLCOLOR cc{ctl->GetSafeHwnd(), dc.GetSafeHdc(), kind};
      auto brush = reinterpret_cast<HBRUSH>(parent->SendMessage(WM_CTLCOLOR, 0, reinterpret_cast<LPARAM>(&cc)));
      COLORREF back = CLR_INVALID;
      if (!brushColour(brush, &back) && dc.m_bBackColourSet && dc.GetBkMode() == OPAQUE) back = dc.GetBkColor();
      applyColour(c, dc.m_bTextColourSet ? dc.GetTextColor() : CLR_INVALID, false);
      applyColour(c, back, true);
    }
    askColours(c);
  }
}

}  // namespace

// Native controls paint themselves, so their parents are asked for their
// colours when the loop goes idle instead of at each paint.
void updateControlColours() {
  std::vector<wxWindow *> tops(wxTopLevelWindows.begin(), wxTopLevelWindows.end());
  for (wxWindow *top : tops) askColours(top);
}

const std::vector<CWnd *> &modalLoops() { return g_modal; }
void clearQueue() { g_queue.clear(); }

bool runIdle(CWnd *modalLoop) {
  bool more = false;
  if (wxTheApp) {
    wxTheApp->ProcessPendingEvents();
    more = wxTheApp->ProcessIdle();
  }
  updateMdiMenus();
  updateFrameBars();
  updateControlColours();
  if (appIdleHook) appIdleHook();
  if (robotIdleHook) robotIdleHook(modalLoop);
  return more;
}

void waitForEvents() {
  wxEventLoopBase *loop = wxEventLoopBase::GetActive();
  if (!loop || !g_queue.empty()) return;
  loop->DispatchTimeout(robotIdleHook ? 20 : 10000);
}

}  // namespace mfcimpl

// ----------------------------------------------------------------- CWnd

IMPLEMENT_DYNCREATE(CWnd, CCmdTarget)

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::CWnd() = default;

namespace {
std::vector<mfcimpl::DeletionWatch *> g_watches;
}  // namespace

mfcimpl::DeletionWatch::DeletionWatch(const CWnd *w) : watched_(w) { g_watches.push_back(this); }
mfcimpl::DeletionWatch::~DeletionWatch() { g_watches.erase(std::find(g_watches.begin(), g_watches.end(), this)); }

CWnd::~CWnd() {
  for (mfcimpl::DeletionWatch *watch : g_watches)
    if (watch->watched_ == this) watch->watched_ = nullptr;
  if (m_pNative) {
    // A window deleted while it lives: its native window goes with it.
    wxWindow *native = m_pNative;
    CWndDetail::detach(this);
    native->Destroy();
  }
}

CWnd *CWnd::FromHandle(HWND h) {
  return h && g_live.count(h) ? static_cast<CWnd *>(h) : nullptr;
}

void CWnd::AttachNative(wxWindow *native, UINT id, DWORD style) {
  m_pNative = native;
  m_hWnd = static_cast<HWND>(this);
  m_nID = id;
  m_dwStyle = style;
  if (id) native->SetId(mfcimpl::nativeCommandId(id));
  g_byNative[native] = this;
  g_live.insert(this);
  native->Bind(wxEVT_DESTROY, &CWndDetail::onNativeDestroyed);
  native->Bind(wxEVT_SIZE, [native](wxSizeEvent &ev) {
    ev.Skip();
    if (ev.GetEventObject() != native) return;
    if (CWnd *w = mfcimpl::windowOf(native)) {
      // A window resized by the user or the toolkit stays within its
      // limits; a frame with limits lays out its view itself, within them
      // (the toolkit would stretch a lone child over the whole frame).
      wxSize minimum, maximum;
      const bool limited = w->FindEntry(WM_GETMINMAXINFO, 0, 0) && mfcimpl::trackLimits(w, minimum, maximum);
      if (limited && native->IsTopLevel()) CWndDetail::applyTrackLimits(w);
      if (limited && dynamic_cast<wxTopLevelWindow *>(native)) ev.Skip(false);
      wxSize s = native->GetClientSize();
      w->SendMessage(WM_SIZE, SIZE_RESTORED, MAKELPARAM(s.x, s.y));
    }
  });
  native->Bind(wxEVT_SHOW, [native](wxShowEvent &ev) {
    ev.Skip();
    if (ev.GetEventObject() != native) return;
    if (CWnd *w = mfcimpl::windowOf(native)) w->SendMessage(WM_SHOWWINDOW, ev.IsShown(), 0);
  });
  mfcimpl::bindMouse(native, native);
  CWndDetail::bindPainting(native);
  // Controls' notifications travel up to the nearest window, which sends
  // them on to the control's parent as WM_COMMAND.
  auto command = [native](UINT code) {
    return [native, code](wxCommandEvent &ev) {
      wxWindow *src = static_cast<wxWindow *>(ev.GetEventObject());
      if (src == native && !dynamic_cast<wxTopLevelWindow *>(native)) return ev.Skip();
      mfcimpl::notifyParent(src, code);
    };
  };
  if (!dynamic_cast<wxControl *>(native) || dynamic_cast<wxStaticBox *>(native)) {
    native->Bind(wxEVT_BUTTON, command(BN_CLICKED));
    native->Bind(wxEVT_CHECKBOX, command(BN_CLICKED));
    native->Bind(wxEVT_RADIOBUTTON, command(BN_CLICKED));
    native->Bind(wxEVT_TEXT, command(EN_CHANGE));
    native->Bind(wxEVT_COMBOBOX, command(CBN_SELCHANGE));
  }
  if (wxTopLevelWindow *top = dynamic_cast<wxTopLevelWindow *>(native)) {
    top->Bind(wxEVT_CLOSE_WINDOW, [native](wxCloseEvent &ev) {
      CWnd *w = mfcimpl::windowOf(native);
      if (!w) return ev.Skip();
      if (ev.CanVeto()) ev.Veto();
      w->SendMessage(WM_CLOSE);
    });
    // The menu of an MDI child is on its main frame: its commands go there,
    // and the main frame offers them to the active child first. (The
    // toolkit hands the main frame's menu events to the active child.)
    top->Bind(wxEVT_MENU, [native](wxCommandEvent &ev) {
      CWnd *w = mfcimpl::windowOf(native);
      if (auto *child = dynamic_cast<wxMDIChildFrame *>(native))
        if (CWnd *main = mfcimpl::windowOf(child->GetMDIParent())) w = main;
      if (!w) return ev.Skip();
      w->SendMessage(WM_COMMAND, MAKEWPARAM(mfcimpl::commandOf(ev.GetId()), 0), 0);
    });
    // A menu of the bar shows the state its commands' handlers set (the
    // main frame's for an MDI child, whose menu is on the main frame).
    top->Bind(wxEVT_MENU_OPEN, [native](wxMenuEvent &ev) {
      ev.Skip();
      CWnd *w = mfcimpl::windowOf(native);
      if (auto *child = dynamic_cast<wxMDIChildFrame *>(native))
        if (CWnd *main = mfcimpl::windowOf(child->GetMDIParent())) w = main;
      if (w && w->IsKindOf(RUNTIME_CLASS(CFrameWnd)))
        mfcimpl::updateMenuCommands(static_cast<CFrameWnd *>(w), ev.GetMenu());
    });
    // Keys go through PreTranslateMessage from the focus up to this window
    // before the native control sees them.
    top->Bind(wxEVT_CHAR_HOOK, [native](wxKeyEvent &ev) {
      // An open menu takes the keys: Escape closes the menu, and only it,
      // never the window under it as well.
      if (mfcimpl::menuShownOver(native)) return ev.Skip();
      UINT vk = mfcimpl::virtualKey(ev.GetKeyCode());
      CWnd *target = mfcimpl::nearestWindow(wxWindow::FindFocus());
      if (!target) target = mfcimpl::windowOf(native);
      if (!vk || !target) return ev.Skip();
      MSG msg{target->GetSafeHwnd(), WM_KEYDOWN, vk, 0};
      // The modifiers this event carries hold while its handlers run.
      int saved = mfcimpl::keyEventModifiers;
      mfcimpl::keyEventModifiers = (ev.ShiftDown() ? MK_SHIFT : 0) | (ev.ControlDown() ? MK_CONTROL : 0);
      struct Restore {
        int saved;
        ~Restore() { mfcimpl::keyEventModifiers = saved; }
      } restore{saved};
      for (CWnd *w = target; w; w = w->GetParent()) {
        HWND h = w->GetSafeHwnd();
        if (w->PreTranslateMessage(&msg)) return;
        if (!CWnd::FromHandle(h) || w->Native() == native) break;
      }
      // Ctrl+F4 closes the active MDI child, as File > Close does.
      if (vk == VK_F4 && ev.ControlDown() && !ev.AltDown() && CWnd::FromHandle(msg.hwnd)) {
        wxWindow *mdi = native;
        if (auto *child = dynamic_cast<wxMDIChildFrame *>(native)) mdi = child->GetMDIParent();
        if (dynamic_cast<wxMDIParentFrame *>(mdi)) {
          if (CWnd *main = mfcimpl::windowOf(mdi)) main->SendMessage(WM_COMMAND, MAKEWPARAM(ID_FILE_CLOSE, 0), 0);
          return;
        }
      }
      if (vk == VK_F1 && CWnd::FromHandle(msg.hwnd)) {
        HELPINFO info{sizeof(HELPINFO), 0, target->GetDlgCtrlID(), target->GetSafeHwnd(), 0, {0, 0}};
        const unsigned shown = mfcimpl::helpShowCount();
        target->SendMessage(WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
        // F1 never does nothing: where no window showed a topic, the help
        // contents show, saying that this window has none.
        if (mfcimpl::helpShowCount() == shown)
          if (CWinApp *app = AfxGetApp()) mfcimpl::showNoHelpTopic(app->m_pszHelpFilePath);
        return;
      }
      ev.Skip();
    });
  }
}

wxWindow *CWnd::CreateNative(wxWindow *parent, const CREATESTRUCT &cs) {
  wxPoint pos(cs.x, cs.y);
  wxSize size(cs.cx > 0 ? cs.cx : -1, cs.cy > 0 ? cs.cy : -1);
  if (!parent || !(cs.style & WS_CHILD))
    return new wxFrame(parent, wxID_ANY, cs.lpszName ? cs.lpszName : "", pos, size);
  return new wxPanel(parent, wxID_ANY, pos, size);
}

BOOL CWnd::PreCreateWindow(CREATESTRUCT &) { return TRUE; }

BOOL CWnd::Create(LPCTSTR, LPCTSTR windowName, DWORD style, const RECT &rect, CWnd *parent, UINT id,
                  CCreateContext *context) {
  if (m_pNative) return FALSE;
  CREATESTRUCT cs{windowName, static_cast<LONG>(style), rect.left, rect.top, rect.right - rect.left,
                  rect.bottom - rect.top, parent ? parent->GetSafeHwnd() : nullptr, id, context};
  if (!PreCreateWindow(cs)) return FALSE;
  wxWindow *native = CreateNative(parent ? parent->Native() : nullptr, cs);
  if (!native) return FALSE;
  AttachNative(native, id, static_cast<DWORD>(cs.style));
  if (cs.lpszName && !dynamic_cast<wxTopLevelWindow *>(native)) native->SetLabel(mfcimpl::hostText(cs.lpszName));
  HWND self = GetSafeHwnd();
  if (SendMessage(WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    if (FromHandle(self)) DestroyWindow();
    return FALSE;
  }
  if (!FromHandle(self)) return FALSE;
  if (cs.style & WS_DISABLED) native->Disable();
  if (cs.style & WS_VISIBLE)
    native->Show();
  else if (cs.style & WS_CHILD)
    native->Hide();
  return TRUE;
}

BOOL CWnd::DestroyWindow() {
  if (!m_pNative) return FALSE;
  wxWindow *native = m_pNative;
  bool top = native->IsTopLevel();
  CWndDetail::teardown(this);  // may delete this
  if (top) {
    mfcimpl::helpOwnerGoing(native);
    native->Hide();
  }
  native->Destroy();
  return TRUE;
}

void CWnd::PostNcDestroy() {}

BOOL CWnd::PreTranslateMessage(MSG *) { return FALSE; }

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  g_current.push_back({this, message, wParam, lParam});
  if (!DispatchToMap(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
  g_current.pop_back();
  return result;
}

BOOL CWnd::DispatchToMap(UINT message, WPARAM wParam, LPARAM lParam, LRESULT *result) {
  if (message == WM_COMMAND) return OnCommand(wParam, lParam);
  if (message == WM_NOTIFY) return OnNotify(wParam, lParam, result);
  const AFX_MSGMAP_ENTRY *e = FindEntry(message, 0, 0);
  if (!e) return FALSE;
  AFX_MSGCALL call{message, wParam, lParam, result, 0, 0, nullptr};
  return e->pfn(this, call);
}

LRESULT CWnd::Default() {
  if (g_current.empty()) return 0;
  CurrentMessage m = g_current.back();
  return DefWindowProc(m.message, m.wParam, m.lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      DestroyWindow();
      return 0;
    case WM_DRAWITEM: {
      // Left to the control itself, as the system's framework reflects it.
      auto *dis = reinterpret_cast<LPDRAWITEMSTRUCT>(lParam);
      CWnd *ctl = dis ? FromHandle(dis->hwndItem) : nullptr;
      if (!ctl || !ctl->IsKindOf(RUNTIME_CLASS(CButton))) return FALSE;
      static_cast<CButton *>(ctl)->DrawItem(dis);
      return TRUE;
    }
    case WM_ERASEBKGND: {
      // The window's own background colour over its client area.
      CDC *dc = CDC::FromHandle(reinterpret_cast<HDC>(wParam));
      if (!dc || !m_pNative) return FALSE;
      const wxColour c = m_pNative->GetBackgroundColour();
      wxSize s = m_pNative->GetClientSize();
      dc->FillSolidRect(0, 0, s.x, s.y, RGB(c.Red(), c.Green(), c.Blue()));
      return TRUE;
    }
    case WM_HELP:
      // Help not taken by a child goes to its parent.
      if ((m_dwStyle & WS_CHILD) && GetParent()) return GetParent()->SendMessage(WM_HELP, wParam, lParam);
      return 0;
    default:
      return 0;
  }
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
  UINT id = LOWORD(wParam), code = HIWORD(wParam);
  if (lParam) {
    if (CWnd *ctl = FromHandle(reinterpret_cast<HWND>(lParam)))
      if (ctl->OnChildNotify(WM_COMMAND, wParam, lParam, nullptr)) return TRUE;
  }
  return OnCmdMsg(id, static_cast<int>(code), nullptr, nullptr);
}

BOOL CWnd::OnNotify(WPARAM, LPARAM lParam, LRESULT *result) {
  NMHDR *nm = reinterpret_cast<NMHDR *>(lParam);
  if (CWnd *ctl = FromHandle(nm->hwndFrom))
    if (ctl->OnChildNotify(WM_NOTIFY, 0, lParam, result)) return TRUE;
  const AFX_MSGMAP_ENTRY *e = FindEntry(WM_NOTIFY, nm->code, static_cast<UINT>(nm->idFrom));
  if (!e) return FALSE;
  AFX_MSGCALL call{WM_NOTIFY, 0, lParam, result, static_cast<UINT>(nm->idFrom), nm->code, nullptr};
  return e->pfn(this, call);
}

BOOL CWnd::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT *result) {
  UINT code = message == WM_NOTIFY ? reinterpret_cast<NMHDR *>(lParam)->code : HIWORD(wParam);
  const AFX_MSGMAP_ENTRY *e = FindEntry(WM_REFLECT_BASE + message, code, 0);
  if (!e) return FALSE;
  LRESULT dummy = 0;
  AFX_MSGCALL call{message, wParam, lParam, result ? result : &dummy, 0, code, nullptr};
  return e->pfn(this, call);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (!m_pNative) return 0;
  return WindowProc(message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::PostMessage(m_hWnd, message, wParam, lParam);
}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapse, void *) {
  if (!m_pNative) return 0;
  auto &slot = g_timers[{m_hWnd, id}];
  slot = std::make_unique<WndTimer>(m_hWnd, id);
  if (g_clock) {
    slot->onTestClock = true;
    slot->period = elapse ? elapse : 1;
    slot->due = g_clock->Now() + slot->period;
    return id;
  }
  slot->Start(static_cast<int>(elapse ? elapse : 1));
  return id;
}

BOOL CWnd::KillTimer(UINT_PTR id) { return g_timers.erase({m_hWnd, id}) ? TRUE : FALSE; }

BOOL CWnd::ShowWindow(int cmd) {
  if (!m_pNative) return FALSE;
  BOOL was = m_pNative->IsShown();
  if (cmd == SW_HIDE) {
    // An MDI child is a page of the main frame's tabs, not a window of the
    // screen: hidden as a top-level window, the toolkit would also try to
    // keep its place on the screen, which a page does not have.
    if (auto *child = dynamic_cast<wxMDIChildFrame *>(m_pNative))
      child->wxWindow::Show(false);
    else
      m_pNative->Hide();
  } else {
    if (cmd == SW_RESTORE)
      if (auto *top = dynamic_cast<wxTopLevelWindow *>(m_pNative)) top->Restore();
    m_pNative->Show();
  }
  return was;
}

void mfcimpl::settleLayout(wxWindow *native) {
  // The toolkit's own size negotiation of a top-level window, looked up in
  // the library the process runs on (as the native window below).
  // The native top-level window is asked for: an MDI child counts as
  // top-level to the layer but is a page inside the main frame.
  using WidgetFn = void *(*)(void *widget);
  using TestFn = int (*)(void *widget);
  using ResizeFn = void (*)(void *container);
  static auto toplevel = reinterpret_cast<WidgetFn>(dlsym(RTLD_DEFAULT, "gtk_widget_get_toplevel"));
  static auto isToplevel = reinterpret_cast<TestFn>(dlsym(RTLD_DEFAULT, "gtk_widget_is_toplevel"));
  static auto visible = reinterpret_cast<TestFn>(dlsym(RTLD_DEFAULT, "gtk_widget_get_visible"));
  static auto checkResize = reinterpret_cast<ResizeFn>(dlsym(RTLD_DEFAULT, "gtk_container_check_resize"));
  if (!native || !native->GetHandle() || !toplevel || !isToplevel || !visible || !checkResize) return;
  void *top = toplevel(native->GetHandle());
  if (top && isToplevel(top) && visible(top)) checkResize(top);
}

void mfcimpl::keepAboveOwner(wxWindow *dialog) {
  // The window it was opened over: the innermost window whose modal loop
  // runs, else the main window. Only the window manager is told (the
  // toolkit's transient parent, looked up as above): the dialog does not
  // become the owner's child, so an owner that goes does not take it along.
  using KeepFn = void (*)(void *window, void *parent);
  static auto keep = reinterpret_cast<KeepFn>(dlsym(RTLD_DEFAULT, "gtk_window_set_transient_for"));
  CWnd *owner = nullptr;
  for (auto at = g_modal.rbegin(); at != g_modal.rend() && !owner; ++at)
    if ((*at)->Native() && wxGetTopLevelParent((*at)->Native()) != dialog) owner = *at;
  if (!owner) owner = AfxGetMainWnd();
  wxWindow *top = owner && owner->Native() ? wxGetTopLevelParent(owner->Native()) : nullptr;
  if (!keep || !dialog || !dialog->GetHandle() || !top || top == dialog || !top->GetHandle() ||
      top->IsBeingDeleted() || !top->IsShownOnScreen())
    return;
  keep(dialog->GetHandle(), top->GetHandle());
}

namespace {

// The native window of w's focused widget: a control may be made of
// several (a combo box's entry), of which the focused one draws the focus.
void *focusedWidget(wxWindow *w) {
  wxWindow *focus = wxWindow::FindFocus();
  if (!focus) return nullptr;
  for (wxWindow *f = focus; f; f = f->IsTopLevel() ? nullptr : f->GetParent())
    if (f == w) return focus->GetHandle();
  return nullptr;
}

}  // namespace

void mfcimpl::showKeyboardFocus(wxWindow *native) {
  // Looked up in the library the process runs on, as above.
  using WidgetFn = void *(*)(void *widget);
  using TestFn = int (*)(void *widget);
  using SetFn = void (*)(void *window, int setting);
  static auto toplevel = reinterpret_cast<WidgetFn>(dlsym(RTLD_DEFAULT, "gtk_widget_get_toplevel"));
  static auto isToplevel = reinterpret_cast<TestFn>(dlsym(RTLD_DEFAULT, "gtk_widget_is_toplevel"));
  static auto setVisible = reinterpret_cast<SetFn>(dlsym(RTLD_DEFAULT, "gtk_window_set_focus_visible"));
  if (!native || !native->GetHandle() || !toplevel || !isToplevel || !setVisible) return;
  void *top = toplevel(native->GetHandle());
  if (top && isToplevel(top)) setVisible(top, 1);
}

bool mfcimpl::laidOutOnScreen(wxWindow *native, int cx, int cy) {
  // Looked up in the library the process runs on, as above.
  using TestFn = int (*)(void *widget);
  static auto mapped = reinterpret_cast<TestFn>(dlsym(RTLD_DEFAULT, "gtk_widget_get_mapped"));
  static auto width = reinterpret_cast<TestFn>(dlsym(RTLD_DEFAULT, "gtk_widget_get_allocated_width"));
  static auto height = reinterpret_cast<TestFn>(dlsym(RTLD_DEFAULT, "gtk_widget_get_allocated_height"));
  if (!native || !native->GetHandle() || !mapped || !width || !height) return false;
  void *widget = native->GetHandle();
  return mapped(widget) && width(widget) >= cx && height(widget) >= cy;
}

// The top-level window's own focus widget and setting, so that the answer
// does not hang on whether the window manager made the window active.
bool mfcimpl::showsKeyboardFocus(wxWindow *native) {
  using WidgetFn = void *(*)(void *widget);
  using TestFn = int (*)(void *widget);
  static auto toplevel = reinterpret_cast<WidgetFn>(dlsym(RTLD_DEFAULT, "gtk_widget_get_toplevel"));
  static auto isToplevel = reinterpret_cast<TestFn>(dlsym(RTLD_DEFAULT, "gtk_widget_is_toplevel"));
  static auto windowFocus = reinterpret_cast<WidgetFn>(dlsym(RTLD_DEFAULT, "gtk_window_get_focus"));
  static auto focusVisible = reinterpret_cast<TestFn>(dlsym(RTLD_DEFAULT, "gtk_window_get_focus_visible"));
  void *widget = native ? focusedWidget(native) : nullptr;
  if (!widget || !toplevel || !isToplevel || !windowFocus || !focusVisible) return false;
  void *top = toplevel(widget);
  if (!top || !isToplevel(top)) return false;
  // The focus widget may be a part of the control's native widget.
  void *focus = windowFocus(top);
  static auto parentOf = reinterpret_cast<WidgetFn>(dlsym(RTLD_DEFAULT, "gtk_widget_get_parent"));
  for (; focus && focus != widget && parentOf; focus = parentOf(focus)) {
  }
  return focus == widget && focusVisible(top);
}

namespace {

// The toolkit maps a window to the screen only once the window's native
// windows up to its top-level one exist (and says so on stderr otherwise);
// they may not yet, although the window was asked to show. Whether they do
// is the toolkit's own call, looked up in the library the process runs on.
bool onScreen(const wxWindow *w) {
  if (!w->IsShownOnScreen()) return false;
  using NativeWindowFn = void *(*)(void *widget);
  static auto nativeWindow = reinterpret_cast<NativeWindowFn>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
  for (; w; w = w->GetParent()) {
    if (nativeWindow && !nativeWindow(w->GetHandle())) return false;
    if (w->IsTopLevel()) break;
  }
  return true;
}

// Before that, the screen position is the one the window will have: its
// own position, its parents' positions and client-area origins, and the
// top-level window's position.
wxPoint clientOriginOnScreen(const wxWindow *w) {
  if (onScreen(w)) return w->ClientToScreen(wxPoint(0, 0));
  wxPoint at = w->GetClientAreaOrigin();
  for (; w; w = w->GetParent()) {
    at += w->GetPosition();
    if (w->IsTopLevel()) break;
    if (const wxWindow *parent = w->GetParent()) at += parent->GetClientAreaOrigin();
  }
  return at;
}

}  // namespace

void CWnd::ClientToScreen(LPPOINT point) const {
  if (!m_pNative || !point) return;
  wxPoint p = clientOriginOnScreen(m_pNative) + wxPoint(point->x, point->y);
  *point = POINT{p.x, p.y};
}

void CWnd::ScreenToClient(LPPOINT point) const {
  if (!m_pNative || !point) return;
  wxPoint p = wxPoint(point->x, point->y) - clientOriginOnScreen(m_pNative);
  *point = POINT{p.x, p.y};
}

BOOL CWnd::IsWindowVisible() const { return m_pNative && m_pNative->IsShown(); }
void CWnd::UpdateWindow() {
  if (!m_pNative) return;
  mfcimpl::settleLayout(m_pNative);
  m_pNative->Update();
}
void CWnd::Invalidate(BOOL erase) {
  if (m_pNative) m_pNative->Refresh(erase != FALSE);
}
BOOL CWnd::EnableWindow(BOOL enable) {
  if (!m_pNative) return FALSE;
  BOOL wasDisabled = !m_pNative->IsEnabled();
  m_pNative->Enable(enable != FALSE);
  return wasDisabled;
}
BOOL CWnd::IsWindowEnabled() const { return m_pNative && m_pNative->IsEnabled(); }

void CWnd::SetWindowText(LPCTSTR text) {
  if (!m_pNative) return;
  wxString s = mfcimpl::hostText(text ? text : "");
  if (auto *t = dynamic_cast<wxTextCtrl *>(m_pNative))
    t->SetValue(s);
  else if (auto *c = dynamic_cast<wxComboBox *>(m_pNative))
    c->SetValue(s);
  else if (auto *top = dynamic_cast<wxTopLevelWindow *>(m_pNative))
    top->SetTitle(s);
  else
    m_pNative->SetLabel(s);
}

void CWnd::GetWindowText(CString &text) const {
  if (!m_pNative) return text.Empty();
  wxString s;
  if (auto *t = dynamic_cast<wxTextCtrl *>(m_pNative))
    s = t->GetValue();
  else if (auto *c = dynamic_cast<wxComboBox *>(m_pNative))
    s = c->GetValue();
  else if (auto *ch = dynamic_cast<wxChoice *>(m_pNative))
    s = ch->GetStringSelection();
  else if (auto *top = dynamic_cast<wxTopLevelWindow *>(m_pNative))
    s = top->GetTitle();
  else
    s = m_pNative->GetLabel();
  text = CString(mfcimpl::clientText(s));
}

int CWnd::GetWindowText(LPSTR buffer, int max) const {
  if (!buffer || max <= 0) return 0;
  CString text;
  GetWindowText(text);
  int n = std::min(text.GetLength(), max - 1);
  std::memcpy(buffer, static_cast<LPCTSTR>(text), static_cast<size_t>(n));
  buffer[n] = '\0';
  return n;
}

namespace {
constexpr int kNoLimit = 32767;
}  // namespace

bool mfcimpl::trackLimits(CWnd *w, wxSize &minimum, wxSize &maximum) {
  MINMAXINFO info{};
  info.ptMaxSize = info.ptMaxTrackSize = POINT{kNoLimit, kNoLimit};
  w->SendMessage(WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  minimum = wxSize(std::max<LONG>(info.ptMinTrackSize.x, 0), std::max<LONG>(info.ptMinTrackSize.y, 0));
  maximum = wxSize(std::max<LONG>(info.ptMaxTrackSize.x, minimum.x), std::max<LONG>(info.ptMaxTrackSize.y, minimum.y));
  return minimum != wxSize(0, 0) || maximum != wxSize(kNoLimit, kNoLimit);
}

// A top-level window takes its limits as size hints, which the window
// manager keeps when the user drags its border.
void CWndDetail::applyTrackLimits(CWnd *w) {
  wxWindow *n = w->m_pNative;
  wxSize minimum, maximum;
  if (!n || !n->IsTopLevel() || !mfcimpl::trackLimits(w, minimum, maximum)) return;
  n->SetSizeHints(minimum, maximum);
  wxSize now = n->GetSize();
  wxSize kept(std::clamp(now.x, minimum.x, maximum.x), std::clamp(now.y, minimum.y, maximum.y));
  if (kept != now) n->SetSize(kept);
}

void CWnd::MoveWindow(int x, int y, int cx, int cy, BOOL) {
  if (!m_pNative) return;
  wxSize minimum, maximum;
  if (mfcimpl::trackLimits(this, minimum, maximum)) {
    cx = std::clamp(cx, minimum.x, maximum.x);
    cy = std::clamp(cy, minimum.y, maximum.y);
    CWndDetail::applyTrackLimits(this);
  }
  m_pNative->SetSize(x, y, cx, cy);
}
void CWnd::GetWindowRect(LPRECT rect) const {
  wxRect r;
  if (m_pNative && onScreen(m_pNative)) {
    r = m_pNative->GetScreenRect();
  } else if (m_pNative) {
    r = wxRect(m_pNative->GetPosition(), m_pNative->GetSize());
    if (!m_pNative->IsTopLevel() && m_pNative->GetParent())
      r.Offset(clientOriginOnScreen(m_pNative->GetParent()));
  }
  *rect = RECT{r.x, r.y, r.x + r.width, r.y + r.height};
}
void CWnd::GetClientRect(LPRECT rect) const {
  wxSize s = m_pNative ? m_pNative->GetClientSize() : wxSize(0, 0);
  *rect = RECT{0, 0, s.x, s.y};
}

CWnd *CWnd::SetFocus() {
  CWnd *old = GetFocus();
  if (m_pNative) m_pNative->SetFocus();
  return old;
}
CWnd *CWnd::GetFocus() { return mfcimpl::nearestWindow(wxWindow::FindFocus()); }
void CWnd::BringWindowToTop() {
  if (m_pNative) m_pNative->Raise();
}
void CWnd::CenterWindow(CWnd *) {
  if (m_pNative) m_pNative->CentreOnParent();
}

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT) {
  DWORD old = m_dwStyle;
  m_dwStyle = (m_dwStyle & ~remove) | add;
  return old != m_dwStyle;
}

CWnd *CWnd::GetParent() const {
  if (!m_pNative) return nullptr;
  return mfcimpl::nearestWindow(m_pNative->GetParent());
}

CWnd *CWnd::GetTopLevelParent() const {
  CWnd *w = const_cast<CWnd *>(this);
  while (w && !(w->m_pNative && w->m_pNative->IsTopLevel())) w = w->GetParent();
  return w;
}

std::vector<CWnd *> CWnd::GetChildren() const {
  std::vector<CWnd *> out;
  if (m_pNative) collectChildren(m_pNative, out);
  return out;
}

CWnd *CWnd::GetDlgItem(int id) const {
  if (!m_pNative) return nullptr;
  wxWindow *native = m_pNative->FindWindow(mfcimpl::nativeCommandId(static_cast<UINT>(id)));
  if (!native || native == m_pNative) return nullptr;
  if (CWnd *w = mfcimpl::windowOf(native)) return w;
  return mfcimpl::wrapNative(native);
}

CWnd *CWnd::GetNextDlgTabItem(CWnd *control, BOOL previous) const {
  if (!m_pNative) return nullptr;
  // A group of radio buttons is one stop, as in a dialog: its checked
  // button, else its first one that takes the focus.
  std::vector<wxWindow *> stops;
  std::map<wxWindow *, size_t> stopOfRadio;  // each radio button of a group that has a stop
  std::vector<wxRadioButton *> group;
  auto closeGroup = [&] {
    wxRadioButton *chosen = nullptr;
    for (wxRadioButton *r : group)
      if (r->IsShown() && r->IsEnabled() && (!chosen || (r->GetValue() && !chosen->GetValue()))) chosen = r;
    if (chosen) {
      for (wxRadioButton *r : group) stopOfRadio[r] = stops.size();
      stops.push_back(chosen);
    }
    group.clear();
  };
  for (wxWindow *c : m_pNative->GetChildren()) {
    auto *radio = dynamic_cast<wxRadioButton *>(c);
    if (!radio || radio->HasFlag(wxRB_GROUP)) closeGroup();
    if (radio) {
      group.push_back(radio);
      continue;
    }
    if (!c->IsTopLevel() && c->IsShown() && c->IsEnabled() && c->AcceptsFocus() && !dynamic_cast<wxStaticText *>(c))
      stops.push_back(c);
  }
  closeGroup();
  if (stops.empty()) return nullptr;
  long at = -1;
  for (wxWindow *w = control ? control->Native() : nullptr; w && w != m_pNative && at < 0; w = w->GetParent()) {
    auto radio = stopOfRadio.find(w);
    if (radio != stopOfRadio.end()) at = static_cast<long>(radio->second);
    for (size_t i = 0; i < stops.size() && at < 0; ++i)
      if (stops[i] == w) at = static_cast<long>(i);
  }
  const long n = static_cast<long>(stops.size());
  const long next = at < 0 ? (previous ? n - 1 : 0) : (previous ? at - 1 : at + 1);
  if (next < 0 || next >= n) return nullptr;
  wxWindow *native = stops[static_cast<size_t>(next)];
  if (CWnd *w = mfcimpl::windowOf(native)) return w;
  return mfcimpl::wrapNative(native);
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd *parent) {
  if (m_pNative || !parent || !parent->m_pNative) return FALSE;
  wxWindow *native = parent->m_pNative->FindWindow(mfcimpl::nativeCommandId(id));
  if (!native) return FALSE;
  DWORD style = WS_CHILD | (native->IsShown() ? WS_VISIBLE : 0);
  if (CWnd *stand = mfcimpl::windowOf(native)) {
    if (!stand->m_bAutoDelete) return FALSE;  // already somebody's window
    style = stand->m_dwStyle;
    CWndDetail::detach(stand);
    delete stand;
  }
  AttachNative(native, id, style);
  return TRUE;
}

void CWnd::SetRedraw(BOOL redraw) {
  if (!m_pNative) return;
  if (!redraw && !m_pNative->IsFrozen()) m_pNative->Freeze();
  if (redraw && m_pNative->IsFrozen()) m_pNative->Thaw();
}

int CWnd::RunModalLoop(DWORD flags) {
  m_bInModalLoop = TRUE;
  HWND self = m_hWnd;
  g_modal.push_back(this);
  while (FromHandle(self) && m_bInModalLoop) {
    if (!AfxHasPendingMessage()) {
      if ((flags & MLF_SHOWONIDLE) && !IsWindowVisible()) ShowWindow(SW_SHOW);
      mfcimpl::runIdle(this);
      if (!FromHandle(self) || !m_bInModalLoop) break;
    }
    if (!AfxPumpMessage()) {
      PostQuitMessage(0);  // the application's own loop must see it too
      break;
    }
  }
  g_modal.erase(std::remove(g_modal.begin(), g_modal.end(), this), g_modal.end());
  if (FromHandle(self)) m_bInModalLoop = FALSE;
  return m_nModalResult;
}

void CWnd::EndModalLoop(int result) {
  m_nModalResult = result;
  m_bInModalLoop = FALSE;
}

int CWnd::OnCreate(LPCREATESTRUCT) { return static_cast<int>(Default()); }
void CWnd::OnClose() { Default(); }
void CWnd::OnDestroy() { Default(); }
void CWnd::OnSize(UINT, int, int) { Default(); }
void CWnd::OnShowWindow(BOOL, UINT) { Default(); }
void CWnd::OnTimer(UINT_PTR) { Default(); }
void CWnd::OnLButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnRButtonDown(UINT, CPoint) { Default(); }
BOOL CWnd::OnHelpInfo(HELPINFO *) { return static_cast<BOOL>(Default()); }
void CWnd::OnGetMinMaxInfo(MINMAXINFO *) { Default(); }
void CWnd::OnPaint() { Default(); }
BOOL CWnd::OnEraseBkgnd(CDC *) { return static_cast<BOOL>(Default()); }
HBRUSH CWnd::OnCtlColor(CDC *, CWnd *, UINT) { return reinterpret_cast<HBRUSH>(Default()); }
void CWnd::OnDrawItem(int, LPDRAWITEMSTRUCT) { Default(); }

BOOL CWnd::RedrawWindow(LPCRECT rect, void *, UINT flags) {
  if (!m_pNative) return FALSE;
  if (flags & RDW_INVALIDATE) {
    if (rect) {
      wxRect r(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
      m_pNative->RefreshRect(r, (flags & RDW_ERASE) != 0);
    } else {
      m_pNative->Refresh((flags & RDW_ERASE) != 0);
    }
  }
  if (flags & (RDW_UPDATENOW | RDW_ERASENOW)) m_pNative->Update();
  return TRUE;
}

// ------------------------------------------------------------ test clock

CTestClock::CTestClock() { g_clock = this; }

CTestClock::~CTestClock() {
  if (g_clock != this) return;
  g_clock = nullptr;
  for (auto it = g_timers.begin(); it != g_timers.end();)
    it = it->second->onTestClock ? g_timers.erase(it) : std::next(it);
}

void CTestClock::Advance(DWORD ms) {
  now_ += ms;
  // Posting may not change the timers, but a copy keeps the walk simple.
  std::vector<WndTimer *> due;
  for (auto &[key, timer] : g_timers)
    if (timer->onTestClock && static_cast<int32_t>(now_ - timer->due) >= 0) {
      DWORD periods = (now_ - timer->due) / timer->period + 1;
      timer->due += periods * timer->period;
      due.push_back(timer.get());
    }
  for (WndTimer *t : due) t->Notify();
}

// ------------------------------------------------------ queue and pump

LRESULT SendMessage(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  CWnd *w = CWnd::FromHandle(h);
  return w ? w->SendMessage(message, wParam, lParam) : 0;
}

BOOL PostMessage(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!CWnd::FromHandle(h)) return FALSE;
  g_queue.push_back({h, message, wParam, lParam});
  wxWakeUpIdle();
  return TRUE;
}

SHORT GetKeyState(int vk) {
  int mask = vk == VK_SHIFT ? MK_SHIFT : vk == VK_CONTROL ? MK_CONTROL : 0;
  if (!mask) return 0;
  bool down;
  if (mfcimpl::keyEventModifiers >= 0)
    down = (mfcimpl::keyEventModifiers & mask) != 0;
  else
    down = wxGetKeyState(vk == VK_SHIFT ? WXK_SHIFT : WXK_CONTROL);
  return down ? static_cast<SHORT>(0x8000) : 0;
}

void PostQuitMessage(int exitCode) {
  g_queue.push_back({nullptr, WM_QUIT, static_cast<WPARAM>(exitCode), 0});
  wxWakeUpIdle();
}

BOOL AfxHasPendingMessage() {
  if (!g_queue.empty()) return TRUE;
  wxEventLoopBase *loop = wxEventLoopBase::GetActive();
  return loop && loop->Pending();
}

BOOL AfxPumpMessage() {
  if (!g_queue.empty()) {
    MSG m = g_queue.front();
    g_queue.pop_front();
    if (m.message == WM_QUIT) return FALSE;
    CWnd *target = CWnd::FromHandle(m.hwnd);
    if (!target) return TRUE;
    for (CWnd *w = target; w; w = w->GetParent()) {
      HWND h = w->GetSafeHwnd();
      if (w->PreTranslateMessage(&m)) return TRUE;
      if (!CWnd::FromHandle(h)) return TRUE;
    }
    if (CWnd::FromHandle(m.hwnd)) target->WindowProc(m.message, m.wParam, m.lParam);
    return TRUE;
  }
  if (wxEventLoopBase *loop = wxEventLoopBase::GetActive()) {
    // A short wait: the caller's loop checks its own state between events.
    loop->DispatchTimeout(20);
  }
  return TRUE;
}

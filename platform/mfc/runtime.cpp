// Start and end of the native toolkit, message boxes and the layer's test
// hooks (recorders, robot, window pictures).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <dlfcn.h>

#include <wx/artprov.h>
#include <wx/dcgraph.h>
#include <wx/dcmemory.h>
#include <wx/evtloop.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/log.h>
#include <wx/mdi.h>
#include <wx/listctrl.h>
#include <wx/spinbutt.h>
#include <wx/toolbar.h>
#include <wx/treectrl.h>
#include <wx/weakref.h>

#include "afxcmn.h"
#include "afxtest.h"
#include "mfcimpl.h"

#include "codepage.h"

namespace {

class LayerApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

wxEventLoopBase *g_loop = nullptr;
CTestMessageBoxes *g_boxes = nullptr;
CTestRobot *g_robot = nullptr;
std::vector<AfxHelpRecord> g_help;

int firstButton(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return IDOK;
    case MB_YESNOCANCEL:
    case MB_YESNO: return IDYES;
    case MB_RETRYCANCEL: return IDRETRY;
    default: return IDOK;
  }
}

}  // namespace

BOOL AfxWinInit(int argc, char **argv) {
  if (wxTheApp) return TRUE;
  static char name[] = "vldgui";
  static char *defaultArgv[] = {name, nullptr};
  if (argc <= 0 || !argv) {
    argc = 1;
    argv = defaultArgv;
  }
  wxApp::SetInstance(new LayerApp);
  if (!wxEntryStart(argc, argv)) return FALSE;
  if (!wxTheApp->CallOnInit()) {
    wxEntryCleanup();
    return FALSE;
  }
  // A failed check of the toolkit is reported, never shown as a dialog that
  // would wait for a person.
  wxSetAssertHandler([](const wxString &file, int line, const wxString &func, const wxString &cond,
                        const wxString &msg) {
    std::fprintf(stderr, "wxWidgets check failed: %s:%d %s: %s %s\n", file.utf8_str().data(), line,
                 func.utf8_str().data(), cond.utf8_str().data(), msg.utf8_str().data());
  });
  wxInitAllImageHandlers();
  g_loop = new wxGUIEventLoop;
  wxEventLoopBase::SetActive(g_loop);
  return TRUE;
}

void AfxWinTerm() {
  if (!wxTheApp) return;
  for (wxWindow *top : wxTopLevelWindows) top->Destroy();
  mfcimpl::runIdle(nullptr);
  wxEventLoopBase::SetActive(nullptr);
  delete g_loop;
  g_loop = nullptr;
  wxEntryCleanup();
}

namespace {

// The message boxes' pictures, drawn here: GTK's own message dialog shows
// no picture for the kind of message, and the icon theme may have none.
// A disc (a triangle for a warning) in the kind's colour with its sign.
class MessageArt : public wxArtProvider {
 protected:
  wxBitmap CreateBitmap(const wxArtID &id, const wxArtClient &client, const wxSize &) override {
    if (client != wxART_MESSAGE_BOX) return wxNullBitmap;
    if (id == wxART_ERROR) return draw(wxColour(204, 0, 0), "X", false);
    if (id == wxART_WARNING) return draw(wxColour(240, 180, 0), "!", true);
    if (id == wxART_INFORMATION) return draw(wxColour(30, 100, 200), "i", false);
    if (id == wxART_QUESTION) return draw(wxColour(30, 100, 200), "?", false);
    return wxNullBitmap;
  }

 private:
  static wxBitmap draw(const wxColour &colour, const char *sign, bool triangle) {
    constexpr int kSize = 32;
    wxImage image(kSize, kSize);
    image.InitAlpha();
    std::memset(image.GetAlpha(), 0, kSize * kSize);
    wxBitmap picture(image);
    {
      wxMemoryDC memory(picture);
      wxGCDC dc(memory);
      dc.SetPen(wxPen(colour.ChangeLightness(80)));
      dc.SetBrush(wxBrush(colour));
      if (triangle) {
        const wxPoint corners[] = {{kSize / 2, 1}, {kSize - 1, kSize - 2}, {1, kSize - 2}};
        dc.DrawPolygon(3, corners);
      } else {
        dc.DrawEllipse(1, 1, kSize - 2, kSize - 2);
      }
      wxFont font(wxFontInfo(15).Bold());
      dc.SetFont(font);
      dc.SetTextForeground(triangle ? *wxBLACK : *wxWHITE);
      const wxSize text = dc.GetTextExtent(sign);
      dc.DrawText(sign, (kSize - text.x) / 2, (kSize - text.y) / 2 + (triangle ? 3 : 0));
    }
    return picture;
  }
};

// The generic dialog makes its window and controls when it is shown
// modally; a test shows it without waiting, so it is made here first.
class MessageBoxDialog : public wxGenericMessageDialog {
 public:
  using wxGenericMessageDialog::wxGenericMessageDialog;
  void Make() { DoCreateMsgdialog(); }
};

long boxStyle(UINT type) {
  long style = wxCENTRE;
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: style |= wxOK | wxCANCEL; break;
    case MB_YESNOCANCEL: style |= wxYES_NO | wxCANCEL; break;
    case MB_YESNO: style |= wxYES_NO; break;
    case MB_RETRYCANCEL: style |= wxOK | wxCANCEL; break;
    default: style |= wxOK; break;
  }
  // The second button as the default: Enter (and the focus the box opens
  // with) goes to No or Cancel.
  if ((type & MB_DEFMASK) == MB_DEFBUTTON2)
    style |= (type & MB_TYPEMASK) == MB_YESNO || (type & MB_TYPEMASK) == MB_YESNOCANCEL ? wxNO_DEFAULT : wxCANCEL_DEFAULT;
  switch (type & MB_ICONMASK) {
    case MB_ICONSTOP: style |= wxICON_ERROR; break;
    case MB_ICONQUESTION: style |= wxICON_QUESTION; break;
    case MB_ICONEXCLAMATION: style |= wxICON_WARNING; break;
    case MB_ICONINFORMATION: style |= wxICON_INFORMATION; break;
    default: break;
  }
  return style;
}

// Whether w, or a window it belongs to, is going: destroyed, or waiting
// to be deleted at the next idle moment (a closed top-level window).
bool goingAway(wxWindow *w) {
  for (; w; w = w->GetParent())
    if (w->IsBeingDeleted() || wxPendingDelete.Member(w)) return true;
  return false;
}

// The top-level window a box stays above: the owner's, else the innermost
// window whose modal loop runs, else the main window; none when that one
// is going away or not on the screen, since a window that goes takes its
// boxes with it while they are still shown.
wxWindow *boxOwner(HWND owner) {
  CWnd *w = CWnd::FromHandle(owner);
  if (!w && !mfcimpl::modalLoops().empty()) w = mfcimpl::modalLoops().back();
  if (!w) w = AfxGetMainWnd();
  wxWindow *native = w && w->Native() ? wxGetTopLevelParent(w->Native()) : nullptr;
  if (!native || goingAway(native) || !native->IsShownOnScreen()) return nullptr;
  return native;
}

// The box as MessageBox shows it: the toolkit's generic message dialog,
// which draws the kind's picture beside the text. Without an owner the
// box has no parent at all (the toolkit would otherwise pick the active
// window, whatever it is).
std::unique_ptr<MessageBoxDialog> makeBox(HWND owner, const AfxMessageBoxRecord &asked) {
  static bool artPushed = false;
  if (!artPushed) {
    wxArtProvider::Push(new MessageArt);
    artPushed = true;
  }
  wxWindow *parent = boxOwner(owner);
  auto box = std::make_unique<MessageBoxDialog>(parent, mfcimpl::hostText(asked.text),
                                                mfcimpl::hostText(asked.caption),
                                                boxStyle(asked.type) | (parent ? 0 : wxDIALOG_NO_PARENT));
  if ((asked.type & MB_TYPEMASK) == MB_RETRYCANCEL) box->SetOKCancelLabels("&Retry", wxID_CANCEL);
  return box;
}

int answerOf(int shown, UINT type) {
  switch (shown) {
    case wxID_YES: return IDYES;
    case wxID_NO: return IDNO;
    case wxID_CANCEL: return IDCANCEL;
    default: return (type & MB_TYPEMASK) == MB_RETRYCANCEL ? IDRETRY : IDOK;
  }
}

int shownAs(int answer) {
  switch (answer) {
    case IDYES: return wxID_YES;
    case IDNO: return wxID_NO;
    case IDCANCEL: return wxID_CANCEL;
    default: return wxID_OK;
  }
}

// Shows the box modally and gives the button pressed. A box that went
// with its parent all the same is not deleted a second time. With
// testAnswer, the box is answered so once its loop has gone idle twice
// (the windows closed before it are gone by then).
int showBox(HWND owner, const AfxMessageBoxRecord &asked, int testAnswer = 0) {
  std::unique_ptr<MessageBoxDialog> box = makeBox(owner, asked);
  wxWeakRef<wxDialog> alive(box.get());
  if (testAnswer == CTestMessageBoxes::kByRobot) {
    box->Bind(wxEVT_IDLE, [box = box.get()](wxIdleEvent &ev) {
      ev.Skip();
      ev.RequestMore();
      if (box->IsModal() && box->IsActive() && mfcimpl::robotIdleHook) mfcimpl::robotIdleHook(nullptr);
    });
  } else if (testAnswer) {
    auto idles = std::make_shared<int>(0);
    box->Bind(wxEVT_IDLE, [box = box.get(), idles, testAnswer](wxIdleEvent &ev) {
      ev.Skip();
      if (++*idles == 2 && box->IsModal()) box->EndModal(shownAs(testAnswer));
      else ev.RequestMore();
    });
  }
  const int shown = box->ShowModal();
  if (!alive) (void)box.release();
  return answerOf(shown, asked.type);
}

}  // namespace

int MessageBox(HWND owner, LPCTSTR text, LPCTSTR caption, UINT type) {
  AfxMessageBoxRecord asked{text ? text : "", caption ? caption : "", type, 0};
  if (g_boxes && g_boxes->OnScreen()) {
    const int answer = g_boxes->Take(asked);
    const int shown = showBox(owner, asked, answer);
    if (answer != CTestMessageBoxes::kByRobot) return answer;
    g_boxes->Settle(shown);
    return shown;
  }
  if (g_boxes) return g_boxes->Take(asked);
  return showBox(owner, asked);
}

int AfxMessageBox(LPCTSTR text, UINT type, UINT) {
  CString caption;
  if (wxTheApp) caption = CString(mfcimpl::clientText(wxTheApp->GetAppDisplayName()));
  return MessageBox(nullptr, text, caption, type);
}

int AfxMessageBox(UINT stringId, UINT type, UINT helpId) {
  CString text;
  text.LoadString(stringId);
  return AfxMessageBox(text, type, helpId);
}

// ------------------------------------------------------------ recorders

CTestMessageBoxes::CTestMessageBoxes() { g_boxes = this; }
CTestMessageBoxes::~CTestMessageBoxes() {
  if (g_boxes == this) g_boxes = nullptr;
}
int CTestMessageBoxes::Take(const AfxMessageBoxRecord &asked) {
  AfxMessageBoxRecord r = asked;
  r.answer = answers_.empty() ? firstButton(asked.type) : answers_.front();
  if (!answers_.empty()) answers_.pop_front();
  records_.push_back(r);
  return r.answer;
}

const std::vector<AfxHelpRecord> &AfxHelpRecords() { return g_help; }
void AfxClearHelpRecords() { g_help.clear(); }
void AfxRecordHelp(LPCTSTR file, UINT command, DWORD_PTR data) { g_help.push_back({file ? file : "", command, data}); }

// ----------------------------------------------------------------- robot

CTestRobot::CTestRobot() {
  g_robot = this;
  mfcimpl::robotIdleHook = [](CWnd *modalLoop) {
    if (g_robot) g_robot->OnIdle(modalLoop);
  };
}

CTestRobot::~CTestRobot() {
  if (g_robot == this) {
    g_robot = nullptr;
    mfcimpl::robotIdleHook = nullptr;
  }
}

void CTestRobot::OnIdle(CWnd *modalLoop) {
  if (!steps_.empty()) {
    auto step = std::move(steps_.front());
    steps_.pop_front();
    step();
    return;
  }
  if (modalLoop && modalLoop->ContinueModal()) {
    failure_ = "a modal loop waits and the script has nothing left:\n" + Dump(modalLoop);
    modalLoop->EndModalLoop(-1);
  }
}

CWnd *CTestRobot::Active() {
  if (!mfcimpl::modalLoops().empty()) return mfcimpl::modalLoops().back();
  // The toolkit's active window is the one with the focus (a control, or a
  // page of the main frame's tabs): its window on the screen is meant.
  wxWindow *top = wxGetActiveWindow();
  if (top) top = wxGetTopLevelParent(top);
  if (auto *child = dynamic_cast<wxMDIChildFrame *>(top)) top = child->GetMDIParent();
  if (!top) {
    for (auto it = wxTopLevelWindows.rbegin(); it != wxTopLevelWindows.rend(); ++it)
      if ((*it)->IsShown()) {
        top = *it;
        break;
      }
  }
  return top ? mfcimpl::nearestWindow(top) : nullptr;
}

CWnd *CTestRobot::Find(CWnd *parent, int id) { return parent ? parent->GetDlgItem(id) : nullptr; }

BOOL CTestRobot::Click(CWnd *parent, int id) {
  CWnd *w = Find(parent, id);
  if (!w || !w->IsWindowEnabled()) return FALSE;
  wxWindow *n = w->Native();
  wxEventType type = wxEVT_BUTTON;
  if (auto *c = dynamic_cast<wxCheckBox *>(n)) {
    c->SetValue(!c->GetValue());
    type = wxEVT_CHECKBOX;
  } else if (auto *r = dynamic_cast<wxRadioButton *>(n)) {
    r->SetValue(true);
    type = wxEVT_RADIOBUTTON;
  }
  wxCommandEvent ev(type, n->GetId());
  ev.SetEventObject(n);
  if (type != wxEVT_BUTTON) ev.SetInt(1);
  n->HandleWindowEvent(ev);
  return TRUE;
}

BOOL CTestRobot::Type(CWnd *parent, int id, LPCTSTR text) {
  CWnd *w = Find(parent, id);
  if (!w) return FALSE;
  w->Native()->SetFocus();
  if (auto *t = dynamic_cast<wxTextCtrl *>(w->Native())) {
    // Typed in, not set: the edit's length limit applies as to a user.
    t->Clear();
    t->WriteText(mfcimpl::hostText(text));
    return TRUE;
  }
  if (auto *c = dynamic_cast<wxComboBox *>(w->Native())) {
    c->SetValue(mfcimpl::hostText(text));
    return TRUE;
  }
  return FALSE;
}

BOOL CTestRobot::TypeInput(CWnd *parent, int id, const char *utf8) {
  CWnd *w = Find(parent, id);
  auto *t = w ? dynamic_cast<wxTextCtrl *>(w->Native()) : nullptr;
  if (!t || !utf8) return FALSE;
  t->SetFocus();
  t->Clear();
  t->WriteText(wxString::FromUTF8(utf8));
  return TRUE;
}

std::string CTestRobot::Shown(CWnd *w, struct TreeItem_ *item) {
  wxWindow *n = w ? w->Native() : nullptr;
  if (!n) return std::string();
  if (auto *tree = dynamic_cast<wxTreeCtrl *>(n); tree && item)
    return tree->GetItemText(wxTreeItemId(static_cast<void *>(item))).utf8_str().data();
  if (auto *t = dynamic_cast<wxTextCtrl *>(n)) return t->GetValue().utf8_str().data();
  return n->GetLabel().utf8_str().data();
}

BOOL CTestRobot::Select(CWnd *parent, int id, int index) {
  CWnd *w = Find(parent, id);
  if (!w) return FALSE;
  wxWindow *n = w->Native();
  wxEventType type;
  if (auto *c = dynamic_cast<wxComboBox *>(n)) {
    c->SetSelection(index);
    type = wxEVT_COMBOBOX;
  } else if (auto *ch = dynamic_cast<wxChoice *>(n)) {
    ch->SetSelection(index);
    type = wxEVT_CHOICE;
  } else if (auto *l = dynamic_cast<wxListBox *>(n)) {
    l->SetSelection(index);
    type = wxEVT_LISTBOX;
  } else {
    return FALSE;
  }
  wxCommandEvent ev(type, n->GetId());
  ev.SetEventObject(n);
  ev.SetInt(index);
  n->HandleWindowEvent(ev);
  return TRUE;
}

BOOL CTestRobot::Key(CWnd *target, UINT vk, UINT modifiers) {
  if (!target || !target->Native()) return FALSE;
  int code = 0;
  switch (vk) {
    case VK_TAB: code = WXK_TAB; break;
    case VK_RETURN: code = WXK_RETURN; break;
    case VK_ESCAPE: code = WXK_ESCAPE; break;
    case VK_SPACE: code = WXK_SPACE; break;
    case VK_UP: code = WXK_UP; break;
    case VK_DOWN: code = WXK_DOWN; break;
    case VK_LEFT: code = WXK_LEFT; break;
    case VK_RIGHT: code = WXK_RIGHT; break;
    case VK_HOME: code = WXK_HOME; break;
    case VK_END: code = WXK_END; break;
    case VK_PRIOR: code = WXK_PAGEUP; break;
    case VK_NEXT: code = WXK_PAGEDOWN; break;
    case VK_F1: code = WXK_F1; break;
    case VK_F4: code = WXK_F4; break;
    default: code = static_cast<int>(vk); break;
  }
  wxWindow *n = target->Native();
  n->SetFocus();
  wxKeyEvent ev(wxEVT_CHAR_HOOK);
  ev.m_keyCode = code;
  ev.m_shiftDown = (modifiers & MK_SHIFT) != 0;
  ev.m_controlDown = (modifiers & MK_CONTROL) != 0;
  ev.SetEventObject(n);
  wxWindow *top = wxGetTopLevelParent(n);
  return top && top->HandleWindowEvent(ev);
}

namespace {

// Mouse events of the given types at a point of w's client area, sent to
// the native window under it.
BOOL mouseEvents(CWnd *w, CPoint point, std::initializer_list<wxEventType> types) {
  if (!w || !w->Native() || !w->IsWindowEnabled()) return FALSE;
  wxWindow *target = w->Native();
  wxPoint at(point.x, point.y);
  for (wxWindow *c : target->GetChildren())
    if (c->IsShown() && !c->IsTopLevel() && c->GetRect().Contains(at)) {
      at -= c->GetPosition();
      target = c;
      break;
    }
  for (wxEventType type : types) {
    wxMouseEvent ev(type);
    ev.SetPosition(at);
    ev.SetEventObject(target);
    ev.SetId(target->GetId());
    if (type == wxEVT_LEFT_DOWN) ev.m_leftDown = true;
    if (type == wxEVT_RIGHT_DOWN) ev.m_rightDown = true;
    target->HandleWindowEvent(ev);
  }
  return TRUE;
}

}  // namespace

BOOL CTestRobot::ClickAt(CWnd *w, CPoint point, BOOL right) {
  if (right) return mouseEvents(w, point, {wxEVT_RIGHT_DOWN, wxEVT_RIGHT_UP});
  return mouseEvents(w, point, {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP});
}

BOOL CTestRobot::MouseButton(CWnd *w, CPoint point, BOOL down) {
  return mouseEvents(w, point, {down ? wxEVT_LEFT_DOWN : wxEVT_LEFT_UP});
}

BOOL CTestRobot::Resize(CWnd *w, int cx, int cy) {
  wxWindow *n = w ? w->Native() : nullptr;
  if (!n || !n->IsTopLevel()) return FALSE;
  n->SetSize(cx, cy);
  return TRUE;
}

BOOL CTestRobot::Spin(CWnd *parent, int id, int delta) {
  CWnd *w = Find(parent, id);
  auto *spin = w ? dynamic_cast<wxSpinButton *>(w->Native()) : nullptr;
  if (!spin || !spin->IsEnabled()) return FALSE;
  int step = delta > 0 ? 1 : -1;
  for (int i = 0; i != delta; i += step) {
    int old = spin->GetValue(), now = std::clamp(old + step, spin->GetMin(), spin->GetMax());
    if (now == old) break;
    spin->SetValue(now);
    wxSpinEvent ask(step > 0 ? wxEVT_SPIN_UP : wxEVT_SPIN_DOWN, spin->GetId());
    ask.SetEventObject(spin);
    ask.SetPosition(now);
    spin->HandleWindowEvent(ask);
    if (!ask.IsAllowed()) {
      spin->SetValue(old);
      continue;
    }
    wxSpinEvent moved(wxEVT_SPIN, spin->GetId());
    moved.SetEventObject(spin);
    moved.SetPosition(now);
    spin->HandleWindowEvent(moved);
  }
  return TRUE;
}

BOOL CTestRobot::ClickColumn(CWnd *parent, int id, int column) {
  CWnd *w = Find(parent, id);
  auto *list = w ? dynamic_cast<wxListCtrl *>(w->Native()) : nullptr;
  if (!list || column < 0 || column >= list->GetColumnCount()) return FALSE;
  wxListEvent ev(wxEVT_LIST_COL_CLICK, list->GetId());
  ev.SetEventObject(list);
  ev.m_col = column;
  list->HandleWindowEvent(ev);
  return TRUE;
}

BOOL CTestRobot::Menu(CWnd *frame, UINT command) {
  if (!frame || !frame->Native()) return FALSE;
  wxCommandEvent ev(wxEVT_MENU, mfcimpl::nativeCommandId(command));
  ev.SetEventObject(frame->Native());
  return frame->Native()->HandleWindowEvent(ev);
}

BOOL CTestRobot::OpenMenu(CWnd *frame, int pos) {
  auto *f = frame ? dynamic_cast<wxFrame *>(frame->Native()) : nullptr;
  wxMenuBar *bar = f ? f->GetMenuBar() : nullptr;
  if (!bar || pos < 0 || pos >= static_cast<int>(bar->GetMenuCount())) return FALSE;
  // What the toolkit sends to the bar's frame when the menu is mapped.
  wxMenu *menu = bar->GetMenu(static_cast<size_t>(pos));
  wxMenuEvent ev(wxEVT_MENU_OPEN, 0, menu);
  ev.SetEventObject(menu);
  f->HandleWindowEvent(ev);
  return TRUE;
}

BOOL CTestRobot::PressToolButton(CToolBar *bar, UINT command) {
  auto *native = bar ? dynamic_cast<wxToolBar *>(bar->Native()) : nullptr;
  int id = mfcimpl::nativeCommandId(command);
  wxToolBarToolBase *tool = native && command ? native->FindById(id) : nullptr;
  if (!tool || !tool->IsEnabled() || !native->IsEnabled()) return FALSE;
  // What the toolkit does when the button is clicked: a check button
  // turns over, then the press is reported.
  if (tool->CanBeToggled()) native->ToggleTool(id, !tool->IsToggled());
  native->OnLeftClick(id, tool->IsToggled());
  return TRUE;
}

std::string CTestRobot::Dump(CWnd *w, int depth) {
  if (!w) return {};
  std::string out(static_cast<size_t>(depth) * 2, ' ');
  out += mfcimpl::describe(w) + "\n";
  if (w->Native())
    for (wxWindow *c : w->Native()->GetChildren()) {
      CWnd *cw = mfcimpl::windowOf(c);
      if (!cw) cw = mfcimpl::wrapNative(c);
      out += Dump(cw, depth + 1);
    }
  return out;
}

void AfxPumpPending() {
  for (int rounds = 0; rounds < 1000; ++rounds) {
    mfcimpl::runIdle(nullptr);
    if (!AfxHasPendingMessage()) {
      // One more short wait lets the display server answer what was asked.
      if (wxEventLoopBase *loop = wxEventLoopBase::GetActive()) loop->DispatchTimeout(10);
      if (!AfxHasPendingMessage()) return;
    }
    if (!AfxPumpMessage()) {
      PostQuitMessage(0);
      return;
    }
  }
}

namespace {

// The toolkit's own drawing of a widget tree into a cairo context. It is
// looked up in the toolkit library the process already runs on, so that
// the layer needs none of its headers.
using WidgetDrawFn = void (*)(void *widget, void *cairo);

WidgetDrawFn widgetDraw() {
  static auto fn = reinterpret_cast<WidgetDrawFn>(dlsym(RTLD_DEFAULT, "gtk_widget_draw"));
  return fn;
}

// Lets the window finish what it has to do (layout, a page switch, work
// posted to it) until things are quiet. The robot sits this out: a picture
// taken by one of its steps must not run the next steps.
void settleForPicture() {
  std::function<void(CWnd *)> robot;
  std::swap(robot, mfcimpl::robotIdleHook);
  AfxPumpPending();
  AfxPumpPending();
  std::swap(robot, mfcimpl::robotIdleHook);
}

// The picture of a top-level window with its children, drawn by the
// toolkit into memory rather than read back from the display: the display
// holds what was last painted at that place, which for a window shown or
// changed a moment ago is often another window's picture or nothing.
bool drawWindow(wxWindow *top, wxImage &out) {
  WidgetDrawFn draw = widgetDraw();
  if (!draw || !top->IsShownOnScreen()) return false;
  top->Raise();
  settleForPicture();
  wxSize size = top->GetSize();
  if (size.x <= 0 || size.y <= 0) return false;
  wxBitmap bmp(size.x, size.y, 24);
  {
    wxMemoryDC mem(bmp);
    mem.SetBackground(*wxWHITE_BRUSH);
    mem.Clear();
    void *cairo = mem.GetHandle();
    if (!cairo) return false;
    draw(top->GetHandle(), cairo);
  }
  out = bmp.ConvertToImage();
  return out.IsOk();
}

}  // namespace

BOOL AfxTakeWindowPicture(CWnd *window, AfxWindowPicture *picture) {
  wxWindow *top = window && window->Native() ? wxGetTopLevelParent(window->Native()) : nullptr;
  wxImage image;
  if (!picture || !top || !drawWindow(top, image)) return FALSE;
  picture->width = image.GetWidth();
  picture->height = image.GetHeight();
  picture->pixels.resize(static_cast<size_t>(picture->width) * static_cast<size_t>(picture->height));
  const unsigned char *rgb = image.GetData();
  for (size_t i = 0; i < picture->pixels.size(); ++i)
    picture->pixels[i] = RGB(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
  return TRUE;
}

BOOL AfxTestMessageBoxPicture(LPCTSTR text, UINT type, AfxWindowPicture *picture, LPCTSTR pngPath) {
  if (!picture) return FALSE;
  std::unique_ptr<MessageBoxDialog> box = makeBox(nullptr, {text ? text : "", "Test", type, 0});
  box->Make();
  box->Show();
  // Until the display server has mapped it (bounded: a box that never
  // appears is this call's FALSE).
  for (int i = 0; i < 500 && !box->IsShownOnScreen(); ++i) {
    AfxPumpPending();
    if (wxEventLoopBase *loop = wxEventLoopBase::GetActive()) loop->DispatchTimeout(10);
  }
  wxImage image;
  const bool drawn = drawWindow(box.get(), image);
  box->Hide();
  if (!drawn) return FALSE;
  picture->width = image.GetWidth();
  picture->height = image.GetHeight();
  picture->pixels.resize(static_cast<size_t>(picture->width) * static_cast<size_t>(picture->height));
  const unsigned char *rgb = image.GetData();
  for (size_t i = 0; i < picture->pixels.size(); ++i)
    picture->pixels[i] = RGB(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
  if (pngPath) {
    wxLogNull quiet;
    image.SaveFile(mfcimpl::hostText(pngPath), wxBITMAP_TYPE_PNG);
  }
  return TRUE;
}

std::string AfxTestToolTip(CToolBar *bar, UINT command) {
  auto *native = bar ? dynamic_cast<wxToolBar *>(bar->Native()) : nullptr;
  if (!native || !native->FindById(mfcimpl::nativeCommandId(command))) return "";
  return native->GetToolShortHelp(mfcimpl::nativeCommandId(command)).utf8_str().data();
}

COLORREF AfxTestToolColour(CToolBar *bar, UINT command) {
  auto *native = bar ? dynamic_cast<wxToolBar *>(bar->Native()) : nullptr;
  const wxToolBarToolBase *tool = native ? native->FindById(mfcimpl::nativeCommandId(command)) : nullptr;
  if (!tool || !tool->GetNormalBitmap().IsOk()) return CLR_INVALID;
  wxImage image = tool->GetNormalBitmap().ConvertToImage();
  std::map<COLORREF, int> counts;
  for (int y = 0; y < image.GetHeight(); ++y)
    for (int x = 0; x < image.GetWidth(); ++x) {
      if (image.IsTransparent(x, y)) continue;
      ++counts[RGB(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y))];
    }
  COLORREF most = CLR_INVALID;
  int best = 0;
  for (const auto &[colour, n] : counts)
    if (n > best) {
      best = n;
      most = colour;
    }
  return most;
}

BOOL AfxSaveWindowPicture(CWnd *window, LPCTSTR pngPath) {
  wxWindow *top = window && window->Native() ? wxGetTopLevelParent(window->Native()) : nullptr;
  wxImage image;
  if (!top || !drawWindow(top, image)) return FALSE;
  // A file that cannot be written is this call's FALSE, not a message box
  // the toolkit raises later from its idle time.
  wxLogNull quiet;
  return image.SaveFile(mfcimpl::hostText(pngPath), wxBITMAP_TYPE_PNG) ? TRUE : FALSE;
}

BOOL AfxTestShowsFocus(CWnd *window) {
  return window && window->Native() && mfcimpl::showsKeyboardFocus(window->Native());
}

COLORREF AfxTestPixel(CWnd *window, CPoint point) {
  wxWindow *n = window ? window->Native() : nullptr;
  if (!n || !n->IsShownOnScreen()) return CLR_INVALID;
  // The picture of the whole window, then the point.
  wxWindow *top = wxGetTopLevelParent(n);
  wxImage image;
  if (!drawWindow(top, image)) return CLR_INVALID;
  wxPoint at = n->ClientToScreen(wxPoint(point.x, point.y)) - top->GetScreenPosition();
  if (!wxRect(image.GetSize()).Contains(at)) return CLR_INVALID;
  return RGB(image.GetRed(at.x, at.y), image.GetGreen(at.x, at.y), image.GetBlue(at.x, at.y));
}

BOOL AfxTestScreenPicture(const RECT &screenRect, AfxWindowPicture *picture) {
  // Looked up in the toolkit libraries the process runs on, as above.
  using RootFn = void *(*)();
  using FromWindowFn = void *(*)(void *window, int x, int y, int width, int height);
  using CountFn = int (*)(const void *pixbuf);
  using PixelsFn = unsigned char *(*)(const void *pixbuf);
  using DisplayFn = void *(*)();
  using SyncFn = void (*)(void *display);
  using UnrefFn = void (*)(void *object);
  static auto root = reinterpret_cast<RootFn>(dlsym(RTLD_DEFAULT, "gdk_get_default_root_window"));
  static auto fromWindow = reinterpret_cast<FromWindowFn>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_from_window"));
  static auto stride = reinterpret_cast<CountFn>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_rowstride"));
  static auto channels = reinterpret_cast<CountFn>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_n_channels"));
  static auto pixels = reinterpret_cast<PixelsFn>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_pixels"));
  static auto display = reinterpret_cast<DisplayFn>(dlsym(RTLD_DEFAULT, "gdk_display_get_default"));
  static auto sync = reinterpret_cast<SyncFn>(dlsym(RTLD_DEFAULT, "gdk_display_sync"));
  static auto unref = reinterpret_cast<UnrefFn>(dlsym(RTLD_DEFAULT, "g_object_unref"));
  const int width = screenRect.right - screenRect.left, height = screenRect.bottom - screenRect.top;
  if (!picture || width <= 0 || height <= 0 || !root || !fromWindow || !stride || !channels || !pixels ||
      !display || !sync || !unref || !display() || !root())
    return FALSE;
  settleForPicture();
  sync(display());
  void *pixbuf = fromWindow(root(), screenRect.left, screenRect.top, width, height);
  if (!pixbuf) return FALSE;
  const int rowBytes = stride(pixbuf), step = channels(pixbuf);
  const unsigned char *data = pixels(pixbuf);
  picture->width = width;
  picture->height = height;
  picture->pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), CLR_INVALID);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const unsigned char *p = data + static_cast<size_t>(y) * static_cast<size_t>(rowBytes) + static_cast<size_t>(x * step);
      picture->pixels[static_cast<size_t>(y * width + x)] = RGB(p[0], p[1], p[2]);
    }
  unref(pixbuf);
  return TRUE;
}

CWnd *AfxTestKeptAbove(CWnd *window) {
  // Looked up in the library the process runs on, as the layer's other
  // calls into the native windows.
  using GetFn = void *(*)(void *window);
  static auto get = reinterpret_cast<GetFn>(dlsym(RTLD_DEFAULT, "gtk_window_get_transient_for"));
  wxWindow *top = window && window->Native() ? wxGetTopLevelParent(window->Native()) : nullptr;
  void *above = get && top && top->GetHandle() ? get(top->GetHandle()) : nullptr;
  if (!above) return nullptr;
  for (wxWindow *w : wxTopLevelWindows)
    if (w->GetHandle() == above) return mfcimpl::windowOf(w);
  return nullptr;
}

COLORREF AfxTestControlColour(CWnd *control, BOOL background) {
  wxWindow *n = control ? control->Native() : nullptr;
  if (!n || !(background ? n->UseBackgroundColour() : n->UseForegroundColour())) return CLR_INVALID;
  wxColour c = background ? n->GetBackgroundColour() : n->GetForegroundColour();
  return RGB(c.Red(), c.Green(), c.Blue());
}

namespace {

// What a control of native's kind draws beside its text: measured once per
// kind on a sample of it made beside native, as the best width of the
// sample less the extent of its one-letter label.
int roomBesideText(wxWindow *native, const std::string &kind) {
  static std::map<std::string, int> room;
  if (auto it = room.find(kind); it != room.end()) return it->second;
  wxWindow *parent = native->GetParent();
  if (!parent) return 0;
  wxControl *sample = nullptr;
  if (kind == "check")
    sample = new wxCheckBox(parent, wxID_ANY, "M");
  else if (kind == "radio")
    sample = new wxRadioButton(parent, wxID_ANY, "M", wxDefaultPosition, wxDefaultSize, wxRB_SINGLE);
  else if (kind == "button")
    sample = new wxButton(parent, wxID_ANY, "M", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
  else if (kind == "group")
    sample = new wxStaticBox(parent, wxID_ANY, "M");
  if (!sample) return 0;
  sample->Hide();
  sample->SetFont(native->GetFont());
  const int extra = std::max(0, sample->GetBestSize().x - sample->GetTextExtent("M").x);
  sample->Destroy();
  return room[kind] = extra;
}

}  // namespace

BOOL AfxTestTextFit(CWnd *control, AfxTextFit *fit) {
  wxWindow *n = control ? control->Native() : nullptr;
  if (!n || !fit) return FALSE;
  std::string kind;
  if (dynamic_cast<wxCheckBox *>(n))
    kind = "check";
  else if (dynamic_cast<wxRadioButton *>(n))
    kind = "radio";
  else if (dynamic_cast<wxButton *>(n))
    kind = "button";
  else if (dynamic_cast<wxStaticBox *>(n))
    kind = "group";
  else if (dynamic_cast<wxStaticText *>(n))
    kind = "text";
  else
    return FALSE;
  CString raw;
  control->GetWindowText(raw);
  // The text as shown: "&&" is an ampersand, a single "&" marks the next
  // letter and is not drawn.
  std::string shown;
  const std::string text = raw.str();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    shown += text[i];
  }
  CClientDC dc(control);
  if (CFont *font = control->GetFont()) dc.SelectObject(font);
  CRect client;
  control->GetClientRect(&client);
  using GetWrapFn = int (*)(void *label);
  static auto wraps = reinterpret_cast<GetWrapFn>(dlsym(RTLD_DEFAULT, "gtk_label_get_line_wrap"));
  const bool wrapping = kind == "text" && wraps && n->GetHandle() && wraps(n->GetHandle());
  auto width = [&dc](const std::string &s) { return static_cast<int>(dc.GetTextExtent(s.c_str()).cx); };
  int widest = 0, lines = 0;
  for (size_t start = 0; start <= shown.size();) {
    const size_t end = std::min(shown.find('\n', start), shown.size());
    const std::string line = shown.substr(start, end - start);
    start = end + 1;
    if (!wrapping) {
      widest = std::max(widest, width(line));
      ++lines;
      continue;
    }
    // Word by word into lines no wider than the control, as the label
    // wraps them; a word wider than that stands on a line of its own.
    std::string row;
    std::istringstream words(line);
    int rows = 0;
    for (std::string word; words >> word;) {
      const std::string longer = row.empty() ? word : row + " " + word;
      if (!row.empty() && width(longer) > client.Width()) {
        widest = std::max(widest, width(row));
        ++rows;
        row = word;
      } else {
        row = longer;
      }
    }
    widest = std::max(widest, width(row));
    lines += rows + 1;
  }
  fit->kind = kind;
  fit->text = shown;
  fit->need = widest + (widest > 0 ? roomBesideText(n, kind) : 0);
  fit->have = client.Width();
  fit->needHeight = kind == "text" ? lines * static_cast<int>(dc.GetTextExtent("Mg").cy) : 0;
  fit->haveHeight = kind == "text" ? client.Height() : 0;
  return TRUE;
}

void CCmdTarget::BeginWaitCursor() { wxBeginBusyCursor(); }
void CCmdTarget::EndWaitCursor() {
  if (wxIsBusy()) wxEndBusyCursor();
}
void CCmdTarget::RestoreWaitCursor() {
  if (!wxIsBusy()) wxBeginBusyCursor();
}

void AfxTestDestroyAllWindows() {
  std::vector<wxWindow *> tops(wxTopLevelWindows.begin(), wxTopLevelWindows.end());
  for (wxWindow *top : tops) {
    if (CWnd *w = mfcimpl::windowOf(top))
      w->DestroyWindow();
    else
      top->Destroy();
  }
  AfxPumpPending();
  mfcimpl::clearQueue();
}

namespace {

bool doubleBytePage() { return platIsDbcsPage(GetACP()); }

// A text of a double-byte page as the window's UTF-16. A byte sequence the
// page lacks shows as a stand-in character, never as nothing.
wxString fromPage(const char *text) {
  const int n = static_cast<int>(std::strlen(text));
  const int units = MultiByteToWideChar(CP_ACP, 0, text, n, nullptr, 0);
  if (units <= 0) return wxString();
  std::u16string wide(static_cast<size_t>(units), u'\0');
  MultiByteToWideChar(CP_ACP, 0, text, n, wide.data(), units);
  wxString out;
  for (char16_t c : wide) out += wxUniChar(static_cast<wxUint32>(c));
  return out;
}

} // namespace

std::string mfcimpl::clientText(const wxString &text) {
  if (!doubleBytePage()) return text.ToStdString(wxConvUTF8);
  std::u16string wide;
  for (wxUniChar c : text) {
    wxUint32 v = c.GetValue();
    // The page's 0x5C is the yen sign on the systems that use it: the key
    // that types it (and the input method) gives U+00A5, which is the path
    // separator there, as the page's own conversion takes it.
    if (v == 0xA5 && GetACP() == 932) v = '\\';
    // No double-byte page holds a character beyond the 16-bit range.
    wide.push_back(v >= 0x10000 ? u'\x1a' : static_cast<char16_t>(v));
  }
  if (wide.empty()) return std::string();
  // A character the page lacks becomes the control character SUB, which no
  // name or pattern takes: never a wildcard or a look-alike of another name.
  const int n = static_cast<int>(wide.size());
  const int bytes = WideCharToMultiByte(CP_ACP, 0, wide.data(), n, nullptr, 0, "\x1a", nullptr);
  if (bytes <= 0) return std::string();
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), n, out.data(), bytes, "\x1a", nullptr);
  return out;
}

wxString mfcimpl::hostText(const char *text) {
  if (!text || !*text) return wxString();
  if (doubleBytePage()) return fromPage(text);
  wxString whole = wxString::FromUTF8(text);
  if (!whole.empty()) return whole;
  // Not valid UTF-8: decoded character by character.
  const auto *p = reinterpret_cast<const unsigned char *>(text);
  wxString out;
  while (*p) {
    const unsigned char lead = *p;
    int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (int i = 1; i < length; ++i) {
      if ((p[i] & 0xC0) != 0x80) {
        length = 0;
        break;
      }
      c = (c << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are no characters.
    static const char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (length == 0 || c < kLeast[length] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
      out += wxUniChar(0xFFFD);
      ++p;
      continue;
    }
    out += wxUniChar(static_cast<wxUint32>(c));
    p += length;
  }
  return out;
}

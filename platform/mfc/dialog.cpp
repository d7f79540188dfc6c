// Dialogs: windows built from a dialog template of the resource module, run
// modal (with the other windows disabled) or modeless, with the dialog
// manager's keys (Escape cancels, Enter presses the default button) and data
// exchange between controls and members.
#include <dlfcn.h>
#include <memory>
#include <vector>

#include <wx/button.h>
#include <wx/scrolwin.h>
#include <wx/spinbutt.h>
#include <wx/listctrl.h>
#include <wx/treectrl.h>
#include <wx/weakref.h>

#include "afxcmn.h"
#include "afxres.h"
#include "mfcimpl.h"

namespace {

struct DataExchangeFailure {};

wxBitmap pictureOf(const AfxControlTemplate &c) {
  CResourceModule *m = AfxGetResourceModule();
  if (!m) return wxBitmap();
  UINT id = static_cast<UINT>(std::strtoul(c.text.c_str(), nullptr, 10));
  std::string path = c.kind == AfxControlKind::Icon ? m->FindIcon(id) : m->FindBitmap(id);
  wxImage image;
  if (path.empty() || !image.LoadFile(mfcimpl::hostText(path))) return wxBitmap();
  return wxBitmap(image);
}

// A check box or radio button narrower than its text shows the text cut
// with an ellipsis. GTK otherwise asks for the whole text as the button's
// least width and, given less, says so on stderr.
wxWindow *clipsItsText(wxWindow *button) {
  using ChildFn = void *(*)(void *widget);
  using EllipsizeFn = void (*)(void *label, int mode);
  using TypeFn = unsigned long (*)();
  using IsAFn = int (*)(void *instance, unsigned long type);
  static auto child = reinterpret_cast<ChildFn>(dlsym(RTLD_DEFAULT, "gtk_bin_get_child"));
  static auto ellipsize = reinterpret_cast<EllipsizeFn>(dlsym(RTLD_DEFAULT, "gtk_label_set_ellipsize"));
  static auto labelType = reinterpret_cast<TypeFn>(dlsym(RTLD_DEFAULT, "gtk_label_get_type"));
  static auto isA = reinterpret_cast<IsAFn>(dlsym(RTLD_DEFAULT, "g_type_check_instance_is_a"));
  constexpr int kEllipsizeEnd = 3;
  if (!child || !ellipsize || !labelType || !isA || !button->GetHandle()) return button;
  if (void *label = child(button->GetHandle()); label && isA(label, labelType())) ellipsize(label, kEllipsizeEnd);
  return button;
}

// A static text at least two lines high wraps its text at its width, at
// the words, as a text of a dialog does; a lower one keeps to one line.
wxWindow *wrapsItsText(wxStaticText *text, const wxSize &size) {
  using WrapFn = void (*)(void *label, int wrap);
  static auto wrap = reinterpret_cast<WrapFn>(dlsym(RTLD_DEFAULT, "gtk_label_set_line_wrap"));
  if (wrap && text->GetHandle() && size.y >= 2 * text->GetCharHeight()) wrap(text->GetHandle(), 1);
  return text;
}

wxWindow *createControl(wxWindow *host, const AfxControlTemplate &c, bool previousWasRadio) {
  wxWindowID id = c.id == 0 || c.id == 0xFFFF ? wxID_ANY : mfcimpl::nativeCommandId(c.id);
  wxPoint pos = host->ConvertDialogToPixels(wxPoint(c.x, c.y));
  wxSize size = host->ConvertDialogToPixels(wxSize(c.cx, c.cy));
  wxString text = mfcimpl::hostText(c.text);
  long align = (c.flags & AFXC_CENTER) ? wxALIGN_CENTRE_HORIZONTAL : (c.flags & AFXC_RIGHT) ? wxALIGN_RIGHT : 0;
  switch (c.kind) {
    case AfxControlKind::Text:
      return wrapsItsText(new wxStaticText(host, id, text, pos, size, align | wxST_NO_AUTORESIZE), size);
    case AfxControlKind::PushButton: {
      if (c.flags & AFXC_OWNERDRAW) return mfcimpl::newOwnerDrawButton(host, id, text, pos, size);
      auto *b = new wxButton(host, id, text, pos, size);
      if (c.flags & AFXC_DEFAULT) b->SetDefault();
      return b;
    }
    case AfxControlKind::CheckBox:
      return clipsItsText(new wxCheckBox(host, id, text, pos, size));
    case AfxControlKind::RadioButton:
      return clipsItsText(new wxRadioButton(host, id, text, pos, size,
                                            (c.flags & AFXC_GROUP) || !previousWasRadio ? wxRB_GROUP : 0));
    case AfxControlKind::GroupBox:
      return new wxStaticBox(host, id, text, pos, size);
    case AfxControlKind::Edit: {
      long style = (c.flags & AFXC_PASSWORD ? wxTE_PASSWORD : 0) | (c.flags & AFXC_READONLY ? wxTE_READONLY : 0) |
                   (c.flags & AFXC_MULTILINE ? wxTE_MULTILINE : 0);
      return new wxTextCtrl(host, id, text, pos, size, style);
    }
    case AfxControlKind::ComboBox: {
      long style = (c.flags & AFXC_DROPDOWNLIST ? wxCB_READONLY : wxCB_DROPDOWN) | (c.flags & AFXC_SORT ? wxCB_SORT : 0);
      return new wxComboBox(host, id, wxEmptyString, pos, wxSize(size.x, -1), 0, nullptr, style);
    }
    case AfxControlKind::ListBox:
      return new wxListBox(host, id, pos, size, 0, nullptr, c.flags & AFXC_SORT ? wxLB_SORT : 0);
    case AfxControlKind::Progress:
      return new wxGauge(host, id, 100, pos, size);
    case AfxControlKind::UpDown: {
      // GTK draws its up-down no smaller than it needs.
      auto *spin = new wxSpinButton(host, id, pos, wxDefaultSize, wxSP_VERTICAL);
      wxSize best = spin->GetBestSize();
      spin->SetSize(wxSize(std::max(size.x, best.x), std::max(size.y, best.y)));
      return spin;
    }
    case AfxControlKind::TreeView:
      return mfcimpl::newTreeControl(host, id, pos, size,
                                     wxTR_DEFAULT_STYLE | wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_HIDE_ROOT);
    case AfxControlKind::ListView:
      return new wxListCtrl(host, id, pos, size, (c.flags & AFXC_REPORT ? wxLC_REPORT : wxLC_ICON) | wxBORDER_SUNKEN);
    case AfxControlKind::Icon:
    case AfxControlKind::Bitmap:
      return new wxStaticBitmap(host, id, pictureOf(c), pos, size);
  }
  return nullptr;
}

// The radio buttons of the group that starts with first, in order.
std::vector<wxRadioButton *> radioGroup(wxWindow *first) {
  std::vector<wxRadioButton *> group;
  bool started = false;
  for (wxWindow *w : first->GetParent()->GetChildren()) {
    if (w == first) started = true;
    if (!started) continue;
    auto *r = dynamic_cast<wxRadioButton *>(w);
    if (!r || (!group.empty() && r->HasFlag(wxRB_GROUP))) break;
    group.push_back(r);
  }
  return group;
}

}  // namespace

// Lays the controls of a template out on a host window in dialog units of
// the host's font.
class CDialogTemplateBuilder {
 public:
  static void build(wxWindow *host, const AfxDialogTemplate &t) {
    host->SetClientSize(host->ConvertDialogToPixels(wxSize(t.cx, t.cy)));
    bool previousWasRadio = false;
    wxWindow *previous = nullptr;
    for (const AfxControlTemplate &c : t.controls) {
      wxWindow *w = createControl(host, c, previousWasRadio);
      previousWasRadio = c.kind == AfxControlKind::RadioButton;
      if (!w) continue;
      if (c.kind == AfxControlKind::UpDown && (c.flags & AFXC_AUTOBUDDY) && previous)
        mfcimpl::setSpinBuddy(w, previous);
      previous = w;
      mfcimpl::bindCommonControl(w);
      // Static texts and pictures are transparent to the mouse: a click on
      // one is the host's, at the host's point.
      if (c.kind == AfxControlKind::Text || c.kind == AfxControlKind::Icon || c.kind == AfxControlKind::Bitmap)
        mfcimpl::bindMouse(w, host);
      if (c.flags & AFXC_DISABLED) w->Disable();
      if (c.flags & AFXC_HIDDEN) w->Hide();
    }
  }
};

namespace {
// The least width and height at which a form shows its scroll bars.
constexpr int kRoomForScrollBars = 64;

// A form's scrolling panel. The toolkit scrolls a window's contents by
// moving the place of every child, hidden ones too, and GTK refuses (and
// says so on stderr) to place a hidden widget: for the scroll, a hidden
// control counts as shown to GTK but is kept off the screen, as GTK's
// containers keep the pages they do not show.
class FormPanel : public wxScrolledWindow {
 public:
  using wxScrolledWindow::wxScrolledWindow;
  void ScrollWindow(int dx, int dy, const wxRect *rect) override {
    using SetFn = void (*)(void *widget, int setting);
    using WidgetFn = void (*)(void *widget);
    static auto childVisible = reinterpret_cast<SetFn>(dlsym(RTLD_DEFAULT, "gtk_widget_set_child_visible"));
    static auto show = reinterpret_cast<WidgetFn>(dlsym(RTLD_DEFAULT, "gtk_widget_show"));
    static auto hide = reinterpret_cast<WidgetFn>(dlsym(RTLD_DEFAULT, "gtk_widget_hide"));
    std::vector<void *> hidden;
    if (childVisible && show && hide)
      for (wxWindow *c : GetChildren())
        if (!c->IsShown() && !c->IsTopLevel() && c->GetHandle()) hidden.push_back(c->GetHandle());
    for (void *w : hidden) {
      childVisible(w, 0);
      show(w);
    }
    wxScrolledWindow::ScrollWindow(dx, dy, rect);
    for (void *w : hidden) {
      hide(w);
      childVisible(w, 1);
    }
  }
};

}  // namespace

wxWindow *mfcimpl::templatePanel(wxWindow *parent, UINT templateId, const CREATESTRUCT &cs, bool scrolls) {
  CResourceModule *m = AfxGetResourceModule();
  const AfxDialogTemplate *t = m ? m->FindDialog(templateId) : nullptr;
  if (!t || !parent) return nullptr;
  // A scrolling panel spans the whole template: where its window is smaller
  // it shows scroll bars, and a control that takes the focus out of sight is
  // scrolled into view.
  wxPanel *panel = nullptr;
  wxScrolledWindow *scrolled = nullptr;
  if (scrolls)
    panel = scrolled = new FormPanel(parent, wxID_ANY, wxPoint(cs.x, cs.y), wxDefaultSize,
                                            wxHSCROLL | wxVSCROLL | wxTAB_TRAVERSAL);
  else
    panel = new wxPanel(parent, wxID_ANY, wxPoint(cs.x, cs.y));
  // A form has the background of its window, as a dialog has, wherever it
  // sits: in a tab of the main frame GTK would show the tab's white behind
  // it.
  if (wxWindow *top = wxGetTopLevelParent(parent)) panel->SetOwnBackgroundColour(top->GetBackgroundColour());
  CDialogTemplateBuilder::build(panel, *t);
  // The scroll bars show once the panel has been laid out in its window (a
  // size other than the template's): shown at the first 20x20 size of a new
  // window, the toolkit could not fit them and would say so.
  if (scrolled) {
    scrolled->SetVirtualSize(scrolled->ConvertDialogToPixels(wxSize(t->cx, t->cy)));
    scrolled->SetScrollRate(scrolled->ConvertDialogToPixels(wxSize(4, 0)).x,
                            scrolled->ConvertDialogToPixels(wxSize(0, 8)).y);
    scrolled->ShowScrollbars(wxSHOW_SB_NEVER, wxSHOW_SB_NEVER);
    const wxSize made = scrolled->GetSize();
    auto pending = std::make_shared<bool>(true);
    scrolled->Bind(wxEVT_SIZE, [scrolled, made, pending](wxSizeEvent &ev) {
      ev.Skip();
      const wxSize now = ev.GetSize();
      if (!*pending || now == made || now.x < kRoomForScrollBars || now.y < kRoomForScrollBars) return;
      *pending = false;
      scrolled->CallAfter([scrolled] { scrolled->ShowScrollbars(wxSHOW_SB_DEFAULT, wxSHOW_SB_DEFAULT); });
    });
  }
  return panel;
}

// --------------------------------------------------------------- CDialog

IMPLEMENT_DYNAMIC(CDialog, CWnd)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
  ON_COMMAND(IDOK, OnOK)
  ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

BOOL CDialog::CreateFromTemplate(UINT templateId, CWnd *parent) {
  CResourceModule *m = AfxGetResourceModule();
  const AfxDialogTemplate *t = m ? m->FindDialog(templateId) : nullptr;
  if (!t || m_pNative) return FALSE;
  m_nIDTemplate = templateId;
  wxWindow *parentNative = parent ? parent->Native() : nullptr;
  auto *native = new wxDialog(parentNative, wxID_ANY, mfcimpl::hostText(t->caption), wxDefaultPosition,
                              wxDefaultSize, wxDEFAULT_DIALOG_STYLE);
  CDialogTemplateBuilder::build(native, *t);
  AttachNative(native, 0, WS_POPUP | WS_CAPTION | WS_SYSMENU);
  HWND self = m_hWnd;
  BOOL focusFirst = OnInitDialog();
  if (!FromHandle(self)) return FALSE;
  if (focusFirst) {
    for (wxWindow *c : native->GetChildren())
      if (c->IsShown() && c->IsEnabled() && c->CanAcceptFocus()) {
        c->SetFocus();
        break;
      }
  }
  return TRUE;
}

BOOL CDialog::Create(UINT templateId, CWnd *parent) {
  m_pParentWnd = parent;
  return CreateFromTemplate(templateId, parent);
}

INT_PTR CDialog::DoModal() {
  // The control that had the focus when the dialog opened (the button that
  // opened it, say) gets it back when the dialog is gone: the windows under
  // a modal dialog are disabled while it runs, which takes their focus.
  wxWeakRef<wxWindow> focusBefore(wxWindow::FindFocus());
  if (!CreateFromTemplate(m_nIDTemplate, m_pParentWnd)) return -1;
  // Without a parent it still stays above the window it was opened over:
  // a click on that (disabled) window must not hide the dialog behind it.
  if (!m_pParentWnd) mfcimpl::keepAboveOwner(m_pNative);
  HWND self = m_hWnd;
  m_nModalResult = -1;
  {
    wxWindowDisabler others(m_pNative);
    RunModalLoop(MLF_SHOWONIDLE);
  }
  const INT_PTR result = m_nModalResult;
  if (FromHandle(self)) DestroyWindow();
  if (wxWindow *back = focusBefore.get(); back && back->IsShownOnScreen() && back->IsEnabled()) {
    // Its window is made the active one again (the window manager may have
    // given the keyboard to another), then the control takes the focus.
    if (auto *top = dynamic_cast<wxTopLevelWindow *>(wxGetTopLevelParent(back)); top && top != m_pNative) top->Raise();
    back->SetFocus();
  }
  return result;
}

void CDialog::EndDialog(int result) {
  m_nModalResult = result;
  if (m_bInModalLoop)
    EndModalLoop(result);
  else
    ShowWindow(SW_HIDE);
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::GotoDlgCtrl(CWnd *control) {
  if (control) control->SetFocus();
}

BOOL CDialog::PreTranslateMessage(MSG *msg) { return mfcimpl::dialogKeys(this, msg); }

BOOL mfcimpl::dialogKeys(CWnd *dlg, MSG *msg) {
  if (msg->message != WM_KEYDOWN) return FALSE;
  if (msg->wParam == VK_ESCAPE) {
    // The help window over this dialog goes first; the dialog stays.
    if (dlg->Native() && closeHelpOver(wxGetTopLevelParent(dlg->Native()))) return TRUE;
    dlg->SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return TRUE;
  }
  if (msg->wParam == VK_RETURN) {
    CWnd *focus = CWnd::FromHandle(msg->hwnd);
    if (focus && (focus->GetStyle() & WS_CHILD) && dynamic_cast<wxTextCtrl *>(focus->Native()) &&
        focus->Native()->HasFlag(wxTE_MULTILINE))
      return FALSE;
    int id = IDOK;
    if (auto *top = dynamic_cast<wxTopLevelWindow *>(dlg->Native()))
      if (wxWindow *def = top->GetDefaultItem()) id = static_cast<int>(commandOf(def->GetId()));
    // Enter on a push button that has the focus presses that button, as
    // Space does, not the default one.
    if (focus && focus != dlg && dynamic_cast<wxButton *>(focus->Native()) && focus->GetParent() == dlg)
      id = focus->GetDlgCtrlID();
    CWnd *button = dlg->GetDlgItem(id);
    if (button && !button->IsWindowEnabled()) return TRUE;
    dlg->SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                     reinterpret_cast<LPARAM>(button ? button->GetSafeHwnd() : nullptr));
    return TRUE;
  }
  return FALSE;
}

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) {
    // The close box is the Cancel button.
    SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return 0;
  }
  return CWnd::DefWindowProc(message, wParam, lParam);
}

// ---------------------------------------------------------- data exchange

void CWnd::DoDataExchange(CDataExchange *) {}

BOOL CWnd::UpdateData(BOOL saveAndValidate) {
  CDataExchange dx(this, saveAndValidate);
  try {
    DoDataExchange(&dx);
  } catch (const DataExchangeFailure &) {
    return FALSE;
  }
  return TRUE;
}

CWnd *CDataExchange::PrepareCtrl(int id) {
  CWnd *w = m_pDlgWnd->GetDlgItem(id);
  if (!w) Fail();
  m_pLastCtrl = w;
  return w;
}

void CDataExchange::Fail() {
  if (m_bSaveAndValidate && m_pLastCtrl) m_pLastCtrl->SetFocus();
  throw DataExchangeFailure{};
}

void DDX_Control(CDataExchange *dx, int id, CWnd &control) {
  if (control.GetSafeHwnd()) return;
  if (!control.SubclassDlgItem(static_cast<UINT>(id), dx->m_pDlgWnd)) dx->Fail();
}

void DDX_Text(CDataExchange *dx, int id, CString &value) {
  CWnd *w = dx->PrepareCtrl(id);
  if (dx->m_bSaveAndValidate)
    w->GetWindowText(value);
  else
    w->SetWindowText(value);
}

void DDX_Text(CDataExchange *dx, int id, int &value) {
  CWnd *w = dx->PrepareCtrl(id);
  if (!dx->m_bSaveAndValidate) {
    CString text;
    text.Format("%d", value);
    w->SetWindowText(text);
    return;
  }
  CString text;
  w->GetWindowText(text);
  std::string s = text.str();
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  s = b == std::string::npos ? "" : s.substr(b, e - b + 1);
  char *end = nullptr;
  errno = 0;
  long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) {
    AfxMessageBox("Please enter an integer.", MB_ICONEXCLAMATION);
    dx->Fail();
  }
  value = static_cast<int>(v);
}

void DDX_Check(CDataExchange *dx, int id, int &value) {
  auto *b = static_cast<CButton *>(dx->PrepareCtrl(id));
  if (!b->IsKindOf(RUNTIME_CLASS(CButton))) dx->Fail();
  if (dx->m_bSaveAndValidate)
    value = b->GetCheck();
  else
    b->SetCheck(value);
}

void DDX_Radio(CDataExchange *dx, int id, int &value) {
  CWnd *w = dx->PrepareCtrl(id);
  std::vector<wxRadioButton *> group = radioGroup(w->Native());
  if (group.empty()) dx->Fail();
  if (dx->m_bSaveAndValidate) {
    value = -1;
    for (size_t i = 0; i < group.size(); ++i)
      if (group[i]->GetValue()) value = static_cast<int>(i);
    return;
  }
  for (size_t i = 0; i < group.size(); ++i) group[i]->SetValue(static_cast<int>(i) == value);
}

void DDV_MaxChars(CDataExchange *dx, const CString &value, int max) {
  if (!dx->m_bSaveAndValidate) {
    if (auto *t = dx->m_pLastCtrl ? dynamic_cast<wxTextCtrl *>(dx->m_pLastCtrl->Native()) : nullptr)
      t->SetMaxLength(static_cast<unsigned long>(max));
    return;
  }
  if (value.GetLength() > max) {
    CString text;
    text.Format("Please enter no more than %d characters.", max);
    AfxMessageBox(text, MB_ICONEXCLAMATION);
    dx->Fail();
  }
}

int CWnd::GetCheckedRadioButton(int first, int last) {
  for (int id = first; id <= last; ++id)
    if (IsDlgButtonChecked(id) == BST_CHECKED) return id;
  return 0;
}

void CWnd::CheckRadioButton(int first, int last, int check) {
  for (int id = first; id <= last; ++id) CheckDlgButton(id, id == check ? BST_CHECKED : BST_UNCHECKED);
}

UINT CWnd::IsDlgButtonChecked(int id) const {
  CWnd *w = GetDlgItem(id);
  return w && w->IsKindOf(RUNTIME_CLASS(CButton)) ? static_cast<UINT>(static_cast<CButton *>(w)->GetCheck()) : 0;
}

void CWnd::CheckDlgButton(int id, UINT check) {
  CWnd *w = GetDlgItem(id);
  if (w && w->IsKindOf(RUNTIME_CLASS(CButton))) static_cast<CButton *>(w)->SetCheck(static_cast<int>(check));
}

void CWnd::SetDlgItemText(int id, LPCTSTR text) {
  if (CWnd *w = GetDlgItem(id)) w->SetWindowText(text);
}

int CWnd::GetDlgItemText(int id, CString &text) const {
  CWnd *w = GetDlgItem(id);
  if (!w) {
    text.Empty();
    return 0;
  }
  w->GetWindowText(text);
  return text.GetLength();
}

// The simple controls over their native counterparts, and the stand-in a
// native control of a template gets when the client asks for it by id.
#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "afxcmn.h"
#include "afxres.h"
#include "mfcimpl.h"

#include <wx/anybutton.h>
#include <wx/image.h>
#include <wx/listctrl.h>
#include <wx/spinbutt.h>
#include <wx/treectrl.h>

IMPLEMENT_DYNCREATE(CButton, CWnd)
IMPLEMENT_DYNCREATE(CStatic, CWnd)
IMPLEMENT_DYNCREATE(CEdit, CWnd)
IMPLEMENT_DYNCREATE(CComboBox, CWnd)
IMPLEMENT_DYNCREATE(CListBox, CWnd)
IMPLEMENT_DYNCREATE(CProgressCtrl, CWnd)

namespace mfcimpl {

CWnd *wrapNative(wxWindow *native) {
  CWnd *w;
  if (isOwnerDrawButton(native) || dynamic_cast<wxButton *>(native) || dynamic_cast<wxCheckBox *>(native) || dynamic_cast<wxRadioButton *>(native) ||
      dynamic_cast<wxBitmapButton *>(native))
    w = new CButton;
  else if (dynamic_cast<wxTextCtrl *>(native))
    w = new CEdit;
  else if (dynamic_cast<wxComboBox *>(native) || dynamic_cast<wxChoice *>(native))
    w = new CComboBox;
  else if (dynamic_cast<wxListBox *>(native))
    w = new CListBox;
  else if (dynamic_cast<wxGauge *>(native))
    w = new CProgressCtrl;
  else if (dynamic_cast<wxSpinButton *>(native))
    w = new CSpinButtonCtrl;
  else if (dynamic_cast<wxTreeCtrl *>(native))
    w = new CTreeCtrl;
  else if (dynamic_cast<wxListCtrl *>(native))
    w = new CListCtrl;
  else if (dynamic_cast<wxStaticText *>(native) || dynamic_cast<wxStaticBitmap *>(native) ||
           dynamic_cast<wxStaticBox *>(native))
    w = new CStatic;
  else
    w = new CWnd;
  w->m_bAutoDelete = TRUE;
  w->AttachNative(native, mfcimpl::commandOf(native->GetId()),
                  WS_CHILD | (native->IsShown() ? WS_VISIBLE : 0));
  return w;
}

}  // namespace mfcimpl

int CButton::GetCheck() const {
  if (auto *c = dynamic_cast<wxCheckBox *>(m_pNative)) return c->GetValue() ? BST_CHECKED : BST_UNCHECKED;
  if (auto *r = dynamic_cast<wxRadioButton *>(m_pNative)) return r->GetValue() ? BST_CHECKED : BST_UNCHECKED;
  return BST_UNCHECKED;
}

void CButton::SetCheck(int check) {
  if (auto *c = dynamic_cast<wxCheckBox *>(m_pNative)) c->SetValue(check == BST_CHECKED);
  if (auto *r = dynamic_cast<wxRadioButton *>(m_pNative)) r->SetValue(check == BST_CHECKED);
}

namespace {

// The icons loaded so far, by resource id; a handle is the address of its
// picture here.
std::map<UINT, std::unique_ptr<wxBitmap>> &loadedIcons() {
  static std::map<UINT, std::unique_ptr<wxBitmap>> icons;
  return icons;
}

// The icon a native button shows, by the button.
std::map<const wxWindow *, HICON> &buttonIcons() {
  static std::map<const wxWindow *, HICON> icons;
  return icons;
}

}  // namespace

HICON AfxLoadIcon(UINT id) {
  auto &icons = loadedIcons();
  if (auto it = icons.find(id); it != icons.end()) return reinterpret_cast<HICON>(it->second.get());
  CResourceModule *m = AfxGetResourceModule();
  std::string path = m ? m->FindIcon(id) : std::string();
  wxImage image;
  if (path.empty() || !image.LoadFile(mfcimpl::hostText(path))) return nullptr;
  auto &slot = icons[id];
  slot = std::make_unique<wxBitmap>(image);
  return reinterpret_cast<HICON>(slot.get());
}

HICON CButton::SetIcon(HICON icon) {
  auto *b = dynamic_cast<wxAnyButton *>(m_pNative);
  if (!b) return nullptr;
  auto &shown = buttonIcons();
  HICON old = shown.count(b) ? shown[b] : nullptr;
  if (icon) {
    b->SetBitmap(*reinterpret_cast<wxBitmap *>(icon), wxLEFT);
    if (old == nullptr)
      b->Bind(wxEVT_DESTROY, [b](wxWindowDestroyEvent &ev) {
        if (ev.GetEventObject() == b) buttonIcons().erase(b);
        ev.Skip();
      });
    shown[b] = icon;
  } else {
    b->SetBitmap(wxNullBitmap);
    shown.erase(b);
  }
  return old;
}

HICON CButton::GetIcon() const {
  auto &shown = buttonIcons();
  auto it = shown.find(m_pNative);
  return it == shown.end() ? nullptr : it->second;
}

void CEdit::SetSel(int start, int end, BOOL) {
  if (auto *t = dynamic_cast<wxTextCtrl *>(m_pNative)) t->SetSelection(start, end);
}

void CEdit::GetSel(int &start, int &end) const {
  long from = 0, to = 0;
  if (auto *t = dynamic_cast<wxTextCtrl *>(m_pNative)) t->GetSelection(&from, &to);
  start = static_cast<int>(from);
  end = static_cast<int>(to);
}

namespace {

// The length limit of an edit, or of a combo box's edit, kept as the system
// keeps it: what the user types or pastes stops at the limit, text the
// program sets (SetWindowText) is kept whole. The native control's own limit
// is not used, since it cuts set text too. A change made while the control
// has the keyboard focus is cut at once. Set text is told apart by the
// caret: it is reported once it is in place, the caret at the start, while
// an insertion is reported before the caret moves behind it. Where the
// change began at the start the two look alike: the cut text keeps the
// caret at the start, and if the caret is still there right after, the
// program set it and its whole text comes back.
struct TextLimit : wxClientData {
  size_t limit = 0;
  wxString last;  // the text after the last change
  bool fixing = false;
};

// Zero asks for the largest limit, as the system gives it.
constexpr size_t kLargestTextLimit = 0x7FFFFFFE;

bool hasFocusWithin(wxWindow *native) {
  for (wxWindow *f = wxWindow::FindFocus(); f; f = f->GetParent())
    if (f == native) return true;
  return false;
}

void replaceText(wxTextEntry *entry, TextLimit *state, const wxString &text, long caret) {
  state->fixing = true;
  entry->ChangeValue(text);
  entry->SetInsertionPoint(caret);
  state->fixing = false;
  state->last = text;
}

// Cuts what a change inserted into before so that now keeps to the limit;
// the text that was there stays as it was. The caret goes behind the
// insertion, or to the start for a change that began there.
void cutInsertion(wxTextEntry *entry, TextLimit *state, const wxString &before, const wxString &now, bool atStart) {
  size_t prefix = 0;
  while (prefix < before.length() && prefix < now.length() && before[prefix] == now[prefix]) ++prefix;
  size_t suffix = 0;
  while (suffix < before.length() - prefix && suffix < now.length() - prefix &&
         before[before.length() - 1 - suffix] == now[now.length() - 1 - suffix])
    ++suffix;
  const size_t kept = prefix + suffix;  // of the text that was there
  const size_t room = kept < state->limit ? state->limit - kept : 0;
  const size_t inserted = std::min(room, now.length() - kept);
  replaceText(entry, state, now.Left(prefix) + now.Mid(prefix, inserted) + now.Right(suffix),
              atStart ? 0 : static_cast<long>(prefix + inserted));
}

void onTextChanged(wxWindow *native, wxTextEntry *entry, TextLimit *state) {
  if (state->fixing) return;
  const wxString before = state->last, now = entry->GetValue();
  state->last = now;
  if (now.length() <= state->limit || now.length() <= before.length() || !hasFocusWithin(native)) return;
  const bool atStart = entry->GetInsertionPoint() == 0;
  cutInsertion(entry, state, before, now, atStart);
  if (!atStart) return;
  const wxString cut = state->last;
  native->CallAfter([native, entry, cut, now] {
    wxEvtHandler *h = native;
    auto *s = static_cast<TextLimit *>(h->GetClientObject());
    if (s && entry->GetValue() == cut && entry->GetInsertionPoint() == 0) replaceText(entry, s, now, 0);
  });
}

BOOL limitText(wxWindow *native, int max) {
  auto *entry = dynamic_cast<wxTextEntry *>(native);
  if (!entry) return FALSE;
  wxEvtHandler *handler = native;
  auto *state = static_cast<TextLimit *>(handler->GetClientObject());
  if (!state) {
    state = new TextLimit;
    handler->SetClientObject(state);
    native->Bind(wxEVT_TEXT, [native, entry](wxCommandEvent &ev) {
      wxEvtHandler *h = native;
      if (auto *s = static_cast<TextLimit *>(h->GetClientObject()); s && ev.GetEventObject() == native)
        onTextChanged(native, entry, s);
      ev.Skip();
    });
  }
  state->limit = max > 0 ? static_cast<size_t>(max) : kLargestTextLimit;
  state->last = entry->GetValue();
  return TRUE;
}

}  // namespace

void CEdit::LimitText(int max) {
  if (dynamic_cast<wxTextCtrl *>(m_pNative)) limitText(m_pNative, max);
}

// A drop-down list has no edit to limit.
BOOL CComboBox::LimitText(int max) {
  auto *c = dynamic_cast<wxComboBox *>(m_pNative);
  return c && !c->HasFlag(wxCB_READONLY) ? limitText(m_pNative, max) : FALSE;
}

namespace {
wxItemContainer *items(wxWindow *w) {
  if (auto *c = dynamic_cast<wxComboBox *>(w)) return c;
  if (auto *c = dynamic_cast<wxChoice *>(w)) return c;
  if (auto *l = dynamic_cast<wxListBox *>(w)) return l;
  return nullptr;
}

// Combo and list boxes share the item calls; CB_ERR and LB_ERR are alike.
int addItem(wxWindow *w, LPCTSTR text) {
  auto *c = items(w);
  return c ? c->Append(mfcimpl::hostText(text ? text : "")) : CB_ERR;
}
int itemCount(wxWindow *w) {
  auto *c = items(w);
  return c ? static_cast<int>(c->GetCount()) : CB_ERR;
}
int itemText(wxWindow *w, int index, CString &text) {
  auto *c = items(w);
  if (!c || index < 0 || index >= static_cast<int>(c->GetCount())) return CB_ERR;
  text = CString(mfcimpl::clientText(c->GetString(static_cast<unsigned>(index))));
  return text.GetLength();
}
}  // namespace

void CComboBox::ResetContent() {
  if (auto *c = items(m_pNative)) c->Clear();
}
int CComboBox::AddString(LPCTSTR text) { return addItem(m_pNative, text); }
int CComboBox::SetCurSel(int index) {
  auto *c = items(m_pNative);
  if (!c || index >= static_cast<int>(c->GetCount())) return CB_ERR;
  c->SetSelection(index < 0 ? wxNOT_FOUND : index);
  return index < 0 ? CB_ERR : index;
}
int CComboBox::GetCurSel() const {
  auto *c = items(m_pNative);
  int sel = c ? c->GetSelection() : wxNOT_FOUND;
  return sel == wxNOT_FOUND ? CB_ERR : sel;
}
int CComboBox::GetCount() const { return itemCount(m_pNative); }
int CComboBox::GetLBText(int index, CString &text) const { return itemText(m_pNative, index, text); }

// Tab stops: the native list has none, so a list given them shows its
// texts in a font of one width with each tab turned into the spaces that
// reach the next stop. A stop of n dialog units is n/4 characters (a
// dialog unit across is a quarter of the average character). The list
// keeps the stop as its window's client object and each item's own text
// as the item's, which GetText answers.
namespace {

struct TabStop : wxClientData {
  explicit TabStop(int width) : chars(width) {}
  int chars;
};

int tabStopChars(wxListBox *l) {
  auto *stop = l ? dynamic_cast<TabStop *>(l->GetClientObject()) : nullptr;
  return stop ? stop->chars : 0;
}

wxString expandTabs(const std::string &text, int stopChars) {
  wxString in = mfcimpl::hostText(text), out;
  for (wxUniChar c : in) {
    if (c != '\t') {
      out += c;
      continue;
    }
    size_t next = (out.length() / static_cast<size_t>(stopChars) + 1) * static_cast<size_t>(stopChars);
    out.append(next - out.length(), ' ');
  }
  return out;
}

}  // namespace

void CListBox::ResetContent() {
  if (auto *c = items(m_pNative)) c->Clear();
}
int CListBox::AddString(LPCTSTR text) {
  auto *l = dynamic_cast<wxListBox *>(m_pNative);
  int stop = tabStopChars(l);
  if (!stop) return addItem(m_pNative, text);
  std::string own = text ? text : "";
  return l->Append(expandTabs(own, stop), new wxStringClientData(mfcimpl::hostText(own)));
}
int CListBox::GetCount() const { return itemCount(m_pNative); }
int CListBox::GetText(int index, CString &text) const {
  auto *l = dynamic_cast<wxListBox *>(m_pNative);
  if (l && index >= 0 && index < static_cast<int>(l->GetCount()) && l->HasClientObjectData())
    if (auto *own = dynamic_cast<wxStringClientData *>(l->GetClientObject(static_cast<unsigned>(index)))) {
      text = CString(mfcimpl::clientText(own->GetData()));
      return text.GetLength();
    }
  return itemText(m_pNative, index, text);
}

// Items already in the list are laid out again.
BOOL CListBox::SetTabStops(int dialogUnits) {
  auto *l = dynamic_cast<wxListBox *>(m_pNative);
  if (!l || dialogUnits < 4) return FALSE;
  std::vector<std::string> texts;
  for (int i = 0; i < GetCount(); ++i) {
    CString t;
    GetText(i, t);
    texts.push_back(t.str());
  }
  int selected = l->GetSelection();
  l->SetClientObject(new TabStop(dialogUnits / 4));
  wxFont font = l->GetFont();
  l->SetFont(wxFont(wxFontInfo(font.IsOk() ? font.GetPointSize() : 10).Family(wxFONTFAMILY_TELETYPE)));
  l->Clear();
  for (const std::string &t : texts) AddString(t.c_str());
  if (selected != wxNOT_FOUND) l->SetSelection(selected);
  return TRUE;
}

void CProgressCtrl::SetRange(short lower, short upper) {
  lower_ = lower;
  upper_ = upper;
  if (auto *g = dynamic_cast<wxGauge *>(m_pNative)) g->SetRange(upper > lower ? upper - lower : 1);
}
int CProgressCtrl::SetPos(int pos) {
  int old = GetPos();
  if (auto *g = dynamic_cast<wxGauge *>(m_pNative))
    g->SetValue(std::clamp(pos, static_cast<int>(lower_), static_cast<int>(upper_)) - lower_);
  return old;
}
int CProgressCtrl::GetPos() const {
  auto *g = dynamic_cast<wxGauge *>(m_pNative);
  return g ? g->GetValue() + lower_ : 0;
}

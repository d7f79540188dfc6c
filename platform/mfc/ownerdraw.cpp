// Owner-drawn buttons: a control of ours that has its parent (or, through
// reflection, the button's own class) paint it with WM_DRAWITEM, and tracks
// the press so that a release inside clicks; bitmap buttons are owner-drawn
// buttons that show the picture of their state.
#include <wx/dcclient.h>

#include "afxcmn.h"
#include "mfcimpl.h"

// Mouse and focus events change the state of an OwnerDrawButton and ask for a repaint; onPaint
// then packs that state into a DRAWITEMSTRUCT and sends it to the parent window.
// CBitmapButton::DrawItem is the drawing end: it turns the state bits into one of up to four
// pictures and copies it to the given device context.
IMPLEMENT_DYNCREATE(CBitmapButton, CButton)

namespace {

class OwnerDrawButton : public wxControl {
 public:
  OwnerDrawButton(wxWindow *parent, wxWindowID id, const wxString &label, const wxPoint &pos, const wxSize &size)
      : wxControl(parent, id, pos, size, wxBORDER_NONE | wxWANTS_CHARS) {
    SetLabel(label);
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &OwnerDrawButton::onPaint, this);
    Bind(wxEVT_LEFT_DOWN, &OwnerDrawButton::onDown, this);
    Bind(wxEVT_LEFT_UP, &OwnerDrawButton::onUp, this);
    // Another window can take the capture in mid-press; the press is then dropped, so a later
    // release does not click.
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent &) { setPressed(false); });
    // Skip lets the toolkit do its own focus work; the repaint is needed because ODS_FOCUS has
    // changed.
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent &ev) { ev.Skip(); Refresh(); });
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent &ev) { ev.Skip(); Refresh(); });
  }
  bool AcceptsFocus() const override { return IsEnabled(); }
  bool pressed() const { return pressed_; }

 private:
  void setPressed(bool on) {
    if (pressed_ == on) return;
    pressed_ = on;
    Refresh();
  }
  void onDown(wxMouseEvent &) {
    if (!IsEnabled()) return;
    SetFocus();
    // With the capture, the release arrives even when the pointer has left the button.
    if (!HasCapture()) CaptureMouse();
    setPressed(true);
  }
  void onUp(wxMouseEvent &ev) {
    // Decided before setPressed clears pressed_.
    bool click = pressed_ && wxRect(GetClientSize()).Contains(ev.GetPosition());
    if (HasCapture()) ReleaseMouse();
    setPressed(false);
    if (!click) return;
    wxCommandEvent clicked(wxEVT_BUTTON, GetId());
    clicked.SetEventObject(this);
    // Sent last, once capture and state are settled, because a handler may close the window.
    HandleWindowEvent(clicked);
  }
  void onPaint(wxPaintEvent &) {
    // Made before any early return: a paint handler must create its paint DC.
    wxPaintDC paint(this);
    CWnd *self = mfcimpl::windowOf(this);
    if (!self) self = mfcimpl::wrapNative(this);
    CWnd *parent = self->GetParent();
    if (!parent) return;
    CDC dc;
    dc.AttachNative(&paint, FALSE);
    wxSize size = GetClientSize();
    DRAWITEMSTRUCT dis{};
    dis.CtlType = ODT_BUTTON;
    dis.CtlID = static_cast<UINT>(self->GetDlgCtrlID());
    dis.itemAction = ODA_DRAWENTIRE;
    dis.itemState = (pressed_ ? ODS_SELECTED : 0) | (HasFocus() ? ODS_FOCUS : 0) | (IsEnabled() ? 0 : ODS_DISABLED);
    dis.hwndItem = self->GetSafeHwnd();
    dis.hDC = dc.GetSafeHdc();
    dis.rcItem = RECT{0, 0, size.x, size.y};
    // The structure and its device context live only for this call, so a receiver must not keep
    // them.
    parent->SendMessage(WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
  }
  bool pressed_ = false;
};

}  // namespace

namespace mfcimpl {
wxWindow *newOwnerDrawButton(wxWindow *parent, int id, const wxString &label, const wxPoint &pos,
                             const wxSize &size) {
  return new OwnerDrawButton(parent, id, label, pos, size);
}
bool isOwnerDrawButton(wxWindow *w) { return dynamic_cast<OwnerDrawButton *>(w) != nullptr; }
}  // namespace mfcimpl

void CButton::DrawItem(LPDRAWITEMSTRUCT) {}

BOOL CBitmapButton::LoadBitmaps(UINT up, UINT down, UINT focus, UINT disabled) {
  m_bitmap.DeleteObject();
  m_bitmapSel.DeleteObject();
  m_bitmapFocus.DeleteObject();
  m_bitmapDisabled.DeleteObject();
  // Without the normal picture all four stay empty, and DrawItem draws nothing.
  if (!m_bitmap.LoadBitmap(up)) return FALSE;
  // The other faces are optional; one that does not load is left out.
  if (down) m_bitmapSel.LoadBitmap(down);
  if (focus) m_bitmapFocus.LoadBitmap(focus);
  if (disabled) m_bitmapDisabled.LoadBitmap(disabled);
  Invalidate();
  return TRUE;
}

void CBitmapButton::SizeToContent() {
  BITMAP info{};
  if (!m_pNative || !m_bitmap.GetBitmap(&info)) return;
  m_pNative->SetSize(wxSize(info.bmWidth, info.bmHeight));
}

void CBitmapButton::DrawItem(LPDRAWITEMSTRUCT dis) {
  CDC *dc = CDC::FromHandle(dis->hDC);
  if (!dc) return;
  // Pressed goes before focus and focus before disabled, but a state without a picture is passed
  // over: pressed and focused with only a focus picture shows that one.
  CBitmap *face = &m_bitmap;
  if ((dis->itemState & ODS_SELECTED) && m_bitmapSel.GetSafeHandle())
    face = &m_bitmapSel;
  else if ((dis->itemState & ODS_FOCUS) && m_bitmapFocus.GetSafeHandle())
    face = &m_bitmapFocus;
  else if ((dis->itemState & ODS_DISABLED) && m_bitmapDisabled.GetSafeHandle())
    face = &m_bitmapDisabled;
  if (!face->GetSafeHandle()) return;
  CDC memory;
  memory.CreateCompatibleDC(dc);
  CBitmap *old = memory.SelectObject(face);
  BITMAP info{};
  face->GetBitmap(&info);
  dc->BitBlt(dis->rcItem.left, dis->rcItem.top, info.bmWidth, info.bmHeight, &memory, 0, 0, SRCCOPY);
  // The face must leave the memory context before that is destroyed, so that it can be selected
  // again at the next draw.
  memory.SelectObject(old);
}

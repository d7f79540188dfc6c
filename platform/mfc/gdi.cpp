// Drawing: pens, brushes, fonts and bitmaps as handles of ours over the
// toolkit's objects, and drawing surfaces over its device contexts. A
// surface keeps the tools selected into it and applies them before each
// drawing call, so a tool may change while selected. Colours are the
// system's COLORREF (red in the low byte).
#include <map>
#include <set>
#include <utility>

#include <wx/dcclient.h>
#include <wx/dcmemory.h>

#include "afxres.h"
#include "afxwin.h"
#include "mfcimpl.h"

// Keeps a registry of live tool records and of attached surfaces, so that a handle given back as a
// bare value is looked up before it is followed. Tools fill one shared record type, each using the
// fields it needs, and the record lives until its owner deletes it. Choosing a pen, brush or font
// only stores a pointer; outlines, lines and text push the stored tools to the native surface just
// before they draw. Solid fills and text measuring set what they need themselves, and bitmaps go
// into the native surface at once.
struct AfxGdiHandle {
  CGdiObject *owner = nullptr;
  COLORREF colour = 0;
  int width = 1;
  wxFont font;
  wxBitmap bitmap;
};

namespace {

// Membership is tested by address alone, so a pointer whose record is gone can be asked about
// without reading through it.
std::set<const AfxGdiHandle *> g_handles;
std::set<const CDC *> g_dcs;

wxColour colourOf(COLORREF c) { return wxColour(GetRValue(c), GetGValue(c), GetBValue(c)); }
COLORREF colourRef(const wxColour &c) { return RGB(c.Red(), c.Green(), c.Blue()); }

// A negative count reads up to the terminator, any other count takes exactly that many bytes, and
// null text gives an empty string.
std::string textOf(LPCTSTR text, int count) {
  if (!text) return {};
  return count < 0 ? std::string(text) : std::string(text, static_cast<size_t>(count));
}

}  // namespace

// ----------------------------------------------------------- GDI objects

CGdiObject::~CGdiObject() { DeleteObject(); }

// Creators call this only after their own checks pass, so a failed creation leaves the object
// without a record.
AfxGdiHandle *CGdiObject::Make() {
  DeleteObject();
  m_pHandle = new AfxGdiHandle;
  m_pHandle->owner = this;
  g_handles.insert(m_pHandle);
  return m_pHandle;
}

BOOL CGdiObject::DeleteObject() {
  if (!m_pHandle) return FALSE;
  // Out of the registry before it is freed, so a lookup never finds a dead record.
  g_handles.erase(m_pHandle);
  delete m_pHandle;
  m_pHandle = nullptr;
  return TRUE;
}

BOOL CPen::CreatePen(int, int width, COLORREF colour) {
  if (m_pHandle) return FALSE;
  AfxGdiHandle *h = Make();
  h->colour = colour;
  h->width = width < 1 ? 1 : width;
  return TRUE;
}

BOOL CBrush::CreateSolidBrush(COLORREF colour) {
  if (m_pHandle) return FALSE;
  Make()->colour = colour;
  return TRUE;
}

CBrush *CBrush::FromHandle(HBRUSH h) {
  auto *handle = reinterpret_cast<AfxGdiHandle *>(h);
  // The owner is read only once the registry knows the address. A live handle of another kind,
  // such as a pen's, gives null through the cast.
  if (!h || !g_handles.count(handle)) return nullptr;
  return dynamic_cast<CBrush *>(handle->owner);
}

namespace {
// Entries may outlive their font, so a record found here must be checked against the registry
// before use.
std::map<wxWindow *, const AfxGdiHandle *> g_windowFonts;
}

// The output colour is written only on success; on false the caller's value is untouched.
bool mfcimpl::brushColour(HBRUSH brush, COLORREF *colour) {
  CBrush *b = CBrush::FromHandle(brush);
  if (!b) return false;
  *colour = b->Detail()->colour;
  return true;
}

void mfcimpl::forgetWindowFont(wxWindow *native) { g_windowFonts.erase(native); }

void CWnd::SetFont(CFont *font, BOOL redraw) {
  if (!m_pNative || !font || !font->Detail()) return;
  m_pNative->SetFont(font->Detail()->font);
  g_windowFonts[m_pNative] = font->Detail();
  if (redraw) m_pNative->Refresh();
}

CFont *CWnd::GetFont() const {
  // A window whose font was never set through SetFont has no entry and gives null, whatever font
  // it shows.
  auto it = g_windowFonts.find(m_pNative);
  // The font may have gone since; its handle says so.
  if (it == g_windowFonts.end() || !g_handles.count(it->second)) return nullptr;
  return dynamic_cast<CFont *>(it->second->owner);
}

BOOL CFont::CreateFont(int height, int, int, int, int weight, BYTE italic, BYTE underline, BYTE strikeOut, BYTE,
                       BYTE, BYTE, BYTE, BYTE, LPCTSTR face) {
  if (m_pHandle) return FALSE;
  // The sign of the height is dropped, so -13 and 13 both ask for 13 pixels; width 0 leaves the
  // width to the toolkit.
  wxFontInfo info(wxSize(0, height < 0 ? -height : height));
  if (face && *face) info.FaceName(mfcimpl::hostText(face));
  info.Italic(italic != 0).Underlined(underline != 0).Strikethrough(strikeOut != 0);
  wxFont font(info);
  // A weight of 0 or less keeps the toolkit's default.
  if (weight > 0) font.SetNumericWeight(weight);
  if (!font.IsOk()) return FALSE;
  Make()->font = font;
  return TRUE;
}

BOOL CFont::CreatePointFont(int pointSizeTenths, LPCTSTR face, CDC *) {
  if (m_pHandle || pointSizeTenths <= 0) return FALSE;
  // Tenths of a point: 85 gives 8.5.
  wxFontInfo info(pointSizeTenths / 10.0);
  if (face && *face) info.FaceName(mfcimpl::hostText(face));
  wxFont font(info);
  if (!font.IsOk()) return FALSE;
  Make()->font = font;
  return TRUE;
}

BOOL CBitmap::LoadBitmap(UINT id) {
  CResourceModule *m = AfxGetResourceModule();
  std::string path = m ? m->FindBitmap(id) : std::string();
  wxImage image;
  if (m_pHandle || path.empty() || !image.LoadFile(mfcimpl::hostText(path))) return FALSE;
  Make()->bitmap = wxBitmap(image);
  return TRUE;
}

BOOL CBitmap::CreateCompatibleBitmap(CDC *, int width, int height) {
  if (m_pHandle || width <= 0 || height <= 0) return FALSE;
  Make()->bitmap = wxBitmap(width, height, 24);
  return TRUE;
}

// Row bytes are rounded up to whole 16-bit words: 5 pixels at 24 bits are 120 bits, (120 + 15) /
// 16 = 8 words, so 16 bytes. The pixel pointer is always null, and 0 is returned when there is no
// usable bitmap.
int CBitmap::GetBitmap(BITMAP *info) const {
  if (!m_pHandle || !info || !m_pHandle->bitmap.IsOk()) return 0;
  const wxBitmap &b = m_pHandle->bitmap;
  *info = BITMAP{0, b.GetWidth(), b.GetHeight(), ((b.GetWidth() * b.GetDepth() + 15) / 16) * 2, 1,
                 static_cast<WORD>(b.GetDepth()), nullptr};
  return static_cast<int>(sizeof(BITMAP));
}

// ------------------------------------------------------------ surfaces

CDC::~CDC() { DeleteDC(); }

// The handle is the surface object's own address, so it stays valid just as long as the object is
// registered.
CDC *CDC::FromHandle(HDC h) {
  auto *dc = reinterpret_cast<CDC *>(h);
  return g_dcs.count(dc) ? dc : nullptr;
}

void CDC::AttachNative(wxDC *dc, BOOL owned) {
  m_pDC = dc;
  m_bOwned = owned;
  m_hDC = reinterpret_cast<HDC>(this);
  g_dcs.insert(this);
  // Starting from the native colours keeps the first ApplyTools from changing them. A surface that
  // is not ready keeps the members' values.
  if (dc && dc->IsOk()) {
    m_textColour = colourRef(dc->GetTextForeground());
    if (dc->GetTextBackground().IsOk()) m_backColour = colourRef(dc->GetTextBackground());
  }
}

BOOL CDC::CreateCompatibleDC(CDC *) {
  if (m_hDC) return FALSE;
  AttachNative(new wxMemoryDC, TRUE);
  return TRUE;
}

BOOL CDC::DeleteDC() {
  if (!m_hDC) return FALSE;
  // The bitmap is released first, so that it can be selected into another surface afterwards.
  if (auto *mem = dynamic_cast<wxMemoryDC *>(m_pDC)) mem->SelectObject(wxNullBitmap);
  if (m_bOwned) delete m_pDC;
  g_dcs.erase(this);
  m_pDC = nullptr;
  m_hDC = nullptr;
  return TRUE;
}

// Tools are looked at when they are used; one deleted since is dropped.
void CDC::ApplyTools() {
  if (!m_pDC) return;
  // The test reads the tool object itself, so that object must still exist while selected; only
  // its record may be gone.
  if (m_pPen && !m_pPen->Detail()) m_pPen = nullptr;
  if (m_pBrush && !m_pBrush->Detail()) m_pBrush = nullptr;
  if (m_pFont && !m_pFont->Detail()) m_pFont = nullptr;
  m_pDC->SetPen(m_pPen ? wxPen(colourOf(m_pPen->Detail()->colour), m_pPen->Detail()->width) : *wxBLACK_PEN);
  m_pDC->SetBrush(m_pBrush ? wxBrush(colourOf(m_pBrush->Detail()->colour)) : *wxWHITE_BRUSH);
  if (m_pFont) m_pDC->SetFont(m_pFont->Detail()->font);
  m_pDC->SetTextForeground(colourOf(m_textColour));
  m_pDC->SetTextBackground(colourOf(m_backColour));
  m_pDC->SetBackgroundMode(m_bkMode == TRANSPARENT ? wxBRUSHSTYLE_TRANSPARENT : wxBRUSHSTYLE_SOLID);
}

// Returns the earlier tool, null at first, so a caller can select it back later. Null is accepted
// and empties the slot.
template <class T>
T *swapTool(T *&slot, T *tool) {
  T *old = slot;
  slot = tool;
  return old;
}

CPen *CDC::SelectObject(CPen *pen) { return swapTool(m_pPen, pen); }
CBrush *CDC::SelectObject(CBrush *brush) { return swapTool(m_pBrush, brush); }
CFont *CDC::SelectObject(CFont *font) { return swapTool(m_pFont, font); }

// Works only on a memory surface. Null comes back both for a refusal and when no bitmap was in
// before.
CBitmap *CDC::SelectObject(CBitmap *bitmap) {
  auto *mem = dynamic_cast<wxMemoryDC *>(m_pDC);
  if (!mem || (bitmap && !bitmap->Detail())) return nullptr;
  CBitmap *old = m_pBitmap;
  mem->SelectObject(bitmap ? bitmap->Detail()->bitmap : wxNullBitmap);
  m_pBitmap = bitmap;
  // The call hands back the bitmap that was in; a surface starts with none.
  return old;
}

COLORREF CDC::SetTextColor(COLORREF colour) {
  m_bTextColourSet = TRUE;
  return std::exchange(m_textColour, colour);
}

COLORREF CDC::SetBkColor(COLORREF colour) {
  m_bBackColourSet = TRUE;
  return std::exchange(m_backColour, colour);
}

int CDC::SetBkMode(int mode) { return std::exchange(m_bkMode, mode); }

void CDC::FillRect(LPCRECT rect, CBrush *brush) {
  if (!m_pDC || !rect || !brush || !brush->Detail()) return;
  FillSolidRect(rect, brush->Detail()->colour);
}

void CDC::FillSolidRect(LPCRECT rect, COLORREF colour) {
  if (rect) FillSolidRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, colour);
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF colour) {
  if (!m_pDC || cx <= 0 || cy <= 0) return;
  // Without this an outline would be drawn round the fill. The pen and brush need no restoring,
  // since ApplyTools sets both again before the next outline or text.
  m_pDC->SetPen(*wxTRANSPARENT_PEN);
  m_pDC->SetBrush(wxBrush(colourOf(colour)));
  m_pDC->DrawRectangle(x, y, cx, cy);
  // The system's call leaves the colour as the background colour.
  m_backColour = colour;
}

BOOL CDC::Rectangle(int left, int top, int right, int bottom) {
  if (!m_pDC) return FALSE;
  ApplyTools();
  // Right and bottom become sizes: left 10 and right 30 give a width of 20.
  m_pDC->DrawRectangle(left, top, right - left, bottom - top);
  return TRUE;
}

CPoint CDC::MoveTo(int x, int y) { return std::exchange(m_pos, CPoint(x, y)); }

BOOL CDC::LineTo(int x, int y) {
  if (!m_pDC) return FALSE;
  ApplyTools();
  m_pDC->DrawLine(m_pos.x, m_pos.y, x, y);
  // The end becomes the next start, so successive calls draw a joined path.
  m_pos = CPoint(x, y);
  return TRUE;
}

BOOL CDC::TextOut(int x, int y, LPCTSTR text, int count) {
  if (!m_pDC) return FALSE;
  ApplyTools();
  m_pDC->DrawText(mfcimpl::hostText(textOf(text, count)), x, y);
  return TRUE;
}

int CDC::DrawText(LPCTSTR text, int count, LPRECT rect, UINT format) {
  if (!m_pDC || !rect) return 0;
  ApplyTools();
  // Centring wins when both the centre and right flags are given.
  int align = (format & DT_CENTER) ? wxALIGN_CENTER_HORIZONTAL : (format & DT_RIGHT) ? wxALIGN_RIGHT : wxALIGN_LEFT;
  align |= (format & DT_VCENTER) ? wxALIGN_CENTER_VERTICAL : wxALIGN_TOP;
  wxRect r(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
  wxString s = mfcimpl::hostText(textOf(text, count));
  m_pDC->DrawLabel(s, r, align);
  return m_pDC->GetTextExtent(s).y;
}

CSize CDC::GetTextExtent(LPCTSTR text, int count) const {
  if (!m_pDC) return CSize();
  // Measuring skips ApplyTools, so the selected font is set here; otherwise the size would be that
  // of the font last used.
  if (m_pFont && m_pFont->Detail()) m_pDC->SetFont(m_pFont->Detail()->font);
  wxSize s = m_pDC->GetTextExtent(mfcimpl::hostText(textOf(text, count)));
  return CSize(s.x, s.y);
}

BOOL CDC::BitBlt(int x, int y, int width, int height, CDC *source, int xSource, int ySource, DWORD rop) {
  // Plain copying is the one operation carried out; any other code is refused before anything is
  // drawn.
  if (!m_pDC || !source || !source->m_pDC || rop != SRCCOPY) return FALSE;
  return m_pDC->Blit(x, y, width, height, source->m_pDC, xSource, ySource, wxCOPY) ? TRUE : FALSE;
}

COLORREF CDC::GetPixel(int x, int y) const {
  auto *mem = dynamic_cast<wxMemoryDC *>(m_pDC);
  if (!mem || !m_pBitmap || !m_pBitmap->Detail()) return CLR_INVALID;
  const wxBitmap &b = mem->GetSelectedBitmap();
  // Valid coordinates run from 0 to size minus 1, so in a bitmap 10 wide x = 10 is already
  // outside.
  if (x < 0 || y < 0 || x >= b.GetWidth() || y >= b.GetHeight()) return CLR_INVALID;
  wxColour c;
  if (!mem->GetPixel(x, y, &c)) return CLR_INVALID;
  return colourRef(c);
}

CPaintDC::CPaintDC(CWnd *wnd) {
  // Without a native window nothing is attached and the drawing calls return without effect. The
  // toolkit expects this surface to be made while a paint event is handled.
  if (wnd && wnd->Native()) AttachNative(new wxPaintDC(wnd->Native()), TRUE);
}

CClientDC::CClientDC(CWnd *wnd) {
  if (wnd && wnd->Native()) AttachNative(new wxClientDC(wnd->Native()), TRUE);
}

// Control bars of frames: toolbars from toolbar resources, dialog bars from
// templates and status bars. A frame puts its bars along its edges (where
// they are docked) and gives its view the rest; once per idle every bar's
// buttons ask the frame for their command state, and a button whose command
// has no handler is disabled.
#include <algorithm>

#include <wx/dc.h>
#include <wx/mdi.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>

#include "afxcmn.h"
#include "afxres.h"
#include "mfcimpl.h"


IMPLEMENT_DYNAMIC(CControlBar, CWnd)
IMPLEMENT_DYNAMIC(CDialogBar, CControlBar)
IMPLEMENT_DYNAMIC(CStatusBar, CControlBar)
IMPLEMENT_DYNAMIC(CToolBar, CControlBar)

namespace {

// The command state of a bar's control.
class ControlCmdUI : public CCmdUI {
 public:
  void Enable(BOOL on) override {
    CCmdUI::Enable(on);
    m_pOther->EnableWindow(on);
  }
  void SetCheck(int check) override {
    if (m_pOther->IsKindOf(RUNTIME_CLASS(CButton))) static_cast<CButton *>(m_pOther)->SetCheck(check);
  }
  void SetText(LPCTSTR text) override { m_pOther->SetWindowText(text); }
};

}  // namespace

void CControlBar::OnUpdateCmdUI(CFrameWnd *target, BOOL disableIfNoHandler) {
  if (!m_pNative) return;
  for (wxWindow *n : m_pNative->GetChildren()) {
    CWnd *c = mfcimpl::windowOf(n);
    if (!c) c = mfcimpl::wrapNative(n);
    UINT id = static_cast<UINT>(c->GetDlgCtrlID());
    if (id == 0 || !c->IsKindOf(RUNTIME_CLASS(CButton))) continue;
    ControlCmdUI ui;
    ui.m_nID = id;
    ui.m_pOther = c;
    ui.DoUpdate(target, disableIfNoHandler);
  }
}

namespace mfcimpl {

// The idle update of every frame's bars.
void updateFrameBars() {
  for (wxWindow *top : wxTopLevelWindows) {
    std::vector<wxWindow *> frames{top};
    if (auto *mdi = dynamic_cast<wxMDIParentFrame *>(top))
      if (wxMDIChildFrame *child = mdi->GetActiveChild()) frames.push_back(child);
    for (wxWindow *f : frames) {
      CWnd *frame = windowOf(f);
      if (!frame || !frame->IsKindOf(RUNTIME_CLASS(CFrameWnd))) continue;
      for (CWnd *c : frame->GetChildren())
        if (c->IsKindOf(RUNTIME_CLASS(CControlBar)) && c->IsWindowVisible())
          static_cast<CControlBar *>(c)->OnUpdateCmdUI(static_cast<CFrameWnd *>(frame), TRUE);
    }
  }
}

// A bar the native frame places itself (its toolbar or status bar).
bool placedByFrame(CWnd *frame, CWnd *bar) {
  auto *f = dynamic_cast<wxFrame *>(frame->Native());
  return bar->IsKindOf(RUNTIME_CLASS(CStatusBar)) ||
         (f && bar->Native() && (f->GetToolBar() == bar->Native() || f->GetStatusBar() == bar->Native()));
}

// Bars along their edges in the order they were made, each taking its
// strip off what is left; the view gets the rest.
void layoutFrame(CWnd *frame) {
  wxWindow *n = frame->Native();
  if (!n) return;
  wxSize client = n->GetClientSize();
  // A frame the toolkit makes larger than the frame allows (an MDI child
  // fills its tab) lays its bars and view out within its largest size.
  wxSize minimum, maximum;
  if (trackLimits(frame, minimum, maximum)) {
    wxSize outer = n->GetSize();
    client.x = std::min(client.x, std::max(0, maximum.x - (outer.x - client.x)));
    client.y = std::min(client.y, std::max(0, maximum.y - (outer.y - client.y)));
  }
  int left = 0, top = 0, right = client.x, bottom = client.y;
  CWnd *view = nullptr;
  for (CWnd *c : frame->GetChildren()) {
    if (!c->IsKindOf(RUNTIME_CLASS(CControlBar))) {
      if (!view && (c->GetStyle() & WS_CHILD) && !c->Native()->IsTopLevel()) view = c;
      continue;
    }
    if (!c->IsWindowVisible() || placedByFrame(frame, c)) continue;
    wxSize best = c->Native()->GetBestSize();
    int w = std::min(best.x, std::max(0, right - left)), h = std::min(best.y, std::max(0, bottom - top));
    DWORD edge = static_cast<CControlBar *>(c)->GetBarStyle();
    if (edge & CBRS_ALIGN_TOP) {
      c->Native()->SetSize(left, top, std::max(0, right - left), h);
      top += h;
    } else if (edge & CBRS_ALIGN_BOTTOM) {
      bottom -= h;
      c->Native()->SetSize(left, bottom, std::max(0, right - left), h);
    } else if (edge & CBRS_ALIGN_LEFT) {
      c->Native()->SetSize(left, top, w, std::max(0, bottom - top));
      left += w;
    } else if (edge & CBRS_ALIGN_RIGHT) {
      right -= w;
      c->Native()->SetSize(right, top, w, std::max(0, bottom - top));
    }
  }
  if (view) view->Native()->SetSize(left, top, std::max(0, right - left), std::max(0, bottom - top));
}

}  // namespace mfcimpl

BOOL CDialogBar::Create(CWnd *parent, UINT templateId, UINT style, UINT id) {
  m_nIDTemplate = templateId;
  m_dwBarStyle = style & CBRS_ALIGN_ANY;
  RECT r{0, 0, 0, 0};
  if (!CWnd::Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, r, parent, id)) return FALSE;
  UpdateData(FALSE);
  if (CFrameWnd *f = GetParentFrame()) f->RecalcLayout();
  return TRUE;
}

wxWindow *CDialogBar::CreateNative(wxWindow *parent, const CREATESTRUCT &cs) {
  wxWindow *panel = mfcimpl::templatePanel(parent, m_nIDTemplate, cs);
  if (panel) panel->SetMinSize(panel->GetClientSize());
  return panel;
}

// The bar's buttons are the frame's commands.
BOOL CDialogBar::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (CWnd::OnCommand(wParam, lParam)) return TRUE;
  CFrameWnd *f = GetParentFrame();
  return f && f->OnCmdMsg(LOWORD(wParam), HIWORD(wParam), nullptr, nullptr);
}

namespace {

// A status bar whose texts stay in their panes. A text with characters the
// font has no glyph for is laid out in a line as tall as the boxes the
// toolkit draws for them: placed as a plain line, its letters would sit
// lower than a plain text's and its foot would reach past the pane, where a
// full repaint draws it and the next text (which repaints only the pane)
// leaves it behind.
class PaneStatusBar : public wxStatusBar {
 public:
  using wxStatusBar::wxStatusBar;

 protected:
  void DrawFieldText(wxDC &dc, const wxRect &pane, int index, int textHeight) override {
    wxCoord width = 0, lineHeight = 0, lineDescent = 0, plainHeight = 0, plainDescent = 0;
    dc.GetTextExtent(GetStatusText(index), &width, &lineHeight, &lineDescent);
    dc.GetTextExtent(wxS("Xg"), &width, &plainHeight, &plainDescent);
    // Raised by what the line's ascent has over the font's, its baseline
    // stands where a plain text's does.
    wxRect placed = pane;
    placed.y -= std::max(0, (lineHeight - lineDescent) - (plainHeight - plainDescent));
    wxDCClipper inside(dc, pane);
    wxStatusBar::DrawFieldText(dc, placed, index, textHeight);
  }
};

}  // namespace

wxWindow *CStatusBar::CreateNative(wxWindow *parent, const CREATESTRUCT &) {
  auto *frame = dynamic_cast<wxFrame *>(parent);
  // A child of an MDI frame is a page of the main frame's tabs: it has no
  // status bar of its own, and its window uses the main frame's.
  if (!frame || dynamic_cast<wxMDIChildFrame *>(frame)) return nullptr;
  auto *bar = new PaneStatusBar(frame, wxID_ANY);
  bar->SetFieldsCount(1);
  frame->SetStatusBar(bar);
  return bar;
}

BOOL CStatusBar::Create(CWnd *parent, DWORD style, UINT id) {
  m_dwBarStyle = CBRS_ALIGN_BOTTOM;
  RECT r{0, 0, 0, 0};
  return CWnd::Create(nullptr, nullptr, style | WS_CHILD, r, parent, id);
}

BOOL CStatusBar::SetIndicators(const UINT *, int count) {
  auto *bar = dynamic_cast<wxStatusBar *>(m_pNative);
  if (!bar || count < 1) return FALSE;
  bar->SetFieldsCount(count);
  return TRUE;
}

void CStatusBar::SetPaneInfo(int index, UINT, UINT style, int width) {
  auto *bar = dynamic_cast<wxStatusBar *>(m_pNative);
  if (!bar || index < 0 || index >= bar->GetFieldsCount()) return;
  std::vector<int> widths(static_cast<size_t>(bar->GetFieldsCount()), 100);
  for (int i = 0; i < bar->GetFieldsCount(); ++i) widths[static_cast<size_t>(i)] = bar->GetStatusWidth(i);
  widths[static_cast<size_t>(index)] = (style & SBPS_STRETCH) ? -1 : width;
  bar->SetStatusWidths(bar->GetFieldsCount(), widths.data());
}

BOOL CStatusBar::SetPaneText(int index, LPCTSTR text, BOOL) {
  auto *bar = dynamic_cast<wxStatusBar *>(m_pNative);
  if (!bar || index < 0 || index >= bar->GetFieldsCount()) return FALSE;
  // The toolkit paints the bar at once (a text often comes just before
  // long work); the window around it is laid out first.
  mfcimpl::settleLayout(bar);
  bar->SetStatusText(mfcimpl::hostText(text ? text : ""), index);
  return TRUE;
}

CString CStatusBar::GetPaneText(int index) const {
  auto *bar = dynamic_cast<wxStatusBar *>(m_pNative);
  if (!bar || index < 0 || index >= bar->GetFieldsCount()) return CString();
  return CString(mfcimpl::clientText(bar->GetStatusText(index)));
}

BOOL CStatusBar::GetItemRect(int index, LPRECT rect) const {
  auto *bar = dynamic_cast<wxStatusBar *>(m_pNative);
  wxRect field;
  if (!bar || !rect || index < 0 || index >= bar->GetFieldsCount() || !bar->GetFieldRect(index, field)) return FALSE;
  *rect = RECT{field.GetLeft(), field.GetTop(), field.GetRight() + 1, field.GetBottom() + 1};
  return TRUE;
}

// ---------------------------------------------------------------- docking

namespace {

// The edges in the order a bar docks on the first one allowed.
constexpr DWORD kDockOrder[] = {CBRS_ALIGN_TOP, CBRS_ALIGN_BOTTOM, CBRS_ALIGN_LEFT, CBRS_ALIGN_RIGHT};

DWORD edgeOfDockBar(UINT dockBarId) {
  switch (dockBarId) {
    case AFX_IDW_DOCKBAR_TOP: return CBRS_ALIGN_TOP;
    case AFX_IDW_DOCKBAR_BOTTOM: return CBRS_ALIGN_BOTTOM;
    case AFX_IDW_DOCKBAR_LEFT: return CBRS_ALIGN_LEFT;
    case AFX_IDW_DOCKBAR_RIGHT: return CBRS_ALIGN_RIGHT;
    default: return 0;
  }
}

}  // namespace

void CControlBar::DockAt(DWORD edge) { m_dwBarStyle = (m_dwBarStyle & ~CBRS_ALIGN_ANY) | edge; }

void CFrameWnd::EnableDocking(DWORD style) { m_dwDockStyle = style & CBRS_ALIGN_ANY; }

void CFrameWnd::DockControlBar(CControlBar *bar, UINT dockBarId, LPCRECT) {
  if (!bar || !bar->GetSafeHwnd()) return;
  DWORD allowed = m_dwDockStyle & bar->GetDockStyle();
  DWORD edge = 0;
  if (dockBarId) {
    edge = edgeOfDockBar(dockBarId) & allowed;
  } else {
    for (DWORD e : kDockOrder)
      if (allowed & e) {
        edge = e;
        break;
      }
  }
  if (!edge) return;
  bar->DockAt(edge);
  RecalcLayout();
}

// ------------------------------------------------------ showing and hiding

CControlBar *CFrameWnd::GetControlBar(UINT id) {
  for (CWnd *c : GetChildren())
    if (id != 0 && static_cast<UINT>(c->GetDlgCtrlID()) == id && c->IsKindOf(RUNTIME_CLASS(CControlBar)))
      return static_cast<CControlBar *>(c);
  return nullptr;
}

// The frame gives the room of a hidden bar to its view (a bar the native
// frame holds is taken out of its client area by the frame itself).
void CFrameWnd::ShowControlBar(CControlBar *bar, BOOL show, BOOL) {
  if (!bar || !bar->GetSafeHwnd() || (bar->IsWindowVisible() != FALSE) == (show != FALSE)) return;
  bar->ShowWindow(show ? SW_SHOW : SW_HIDE);
  if (auto *f = dynamic_cast<wxFrame *>(m_pNative)) {
    f->Layout();
    f->SendSizeEvent();
  }
  RecalcLayout();
}

// An MDI child without the bar hands the toggle to its main frame, which
// holds the application's bars.
BOOL CFrameWnd::OnBarCheck(UINT id) {
  CControlBar *bar = GetControlBar(id);
  if (!bar) {
    CFrameWnd *outer = GetParentFrame();
    return outer && outer->OnBarCheck(id);
  }
  ShowControlBar(bar, !bar->IsWindowVisible());
  return TRUE;
}

void CFrameWnd::OnUpdateControlBarMenu(CCmdUI *ui) {
  CControlBar *bar = GetControlBar(ui->m_nID);
  if (!bar) {
    if (CFrameWnd *outer = GetParentFrame()) return outer->OnUpdateControlBarMenu(ui);
    ui->Enable(FALSE);
    ui->SetCheck(0);
    return;
  }
  ui->Enable(TRUE);
  ui->SetCheck(bar->IsWindowVisible() ? 1 : 0);
}

// ---------------------------------------------------------------- toolbar

namespace {

// The native toolbar's orientation for an edge of the frame.
long toolBarEdgeStyle(DWORD edge) {
  if (edge & CBRS_ALIGN_BOTTOM) return wxTB_BOTTOM;
  if (edge & CBRS_ALIGN_LEFT) return wxTB_LEFT;
  if (edge & CBRS_ALIGN_RIGHT) return wxTB_RIGHT;
  return wxTB_TOP;
}
constexpr long kToolBarEdges = wxTB_TOP | wxTB_BOTTOM | wxTB_LEFT | wxTB_RIGHT;

// The command state of a toolbar button. Every button can show a check
// state (pressed in); it is the one its handler set last.
class ToolCmdUI : public CCmdUI {
 public:
  wxToolBar *bar = nullptr;
  std::vector<bool> *checked = nullptr;
  void Enable(BOOL on) override {
    CCmdUI::Enable(on);
    int id = mfcimpl::nativeCommandId(m_nID);
    if (bar->GetToolEnabled(id) != (on != FALSE)) bar->EnableTool(id, on != FALSE);
  }
  void SetCheck(int check) override {
    (*checked)[m_nIndex] = check != 0;
    int id = mfcimpl::nativeCommandId(m_nID);
    if (bar->GetToolState(id) != (check != 0)) bar->ToggleTool(id, check != 0);
  }
  void SetText(LPCTSTR) override {}
};

}  // namespace

BOOL CToolBar::Create(CWnd *parent, DWORD style, UINT id) {
  if (!parent || !parent->IsKindOf(RUNTIME_CLASS(CFrameWnd))) return FALSE;
  m_dwBarStyle = style & 0xFFFFu;
  if (!(m_dwBarStyle & CBRS_ALIGN_ANY)) m_dwBarStyle |= CBRS_ALIGN_TOP;
  RECT r{0, 0, 0, 0};
  if (!CWnd::Create(nullptr, nullptr, WS_CHILD | (style & WS_VISIBLE), r, parent, id)) return FALSE;
  static_cast<CFrameWnd *>(parent)->RecalcLayout();
  return TRUE;
}

// A top-level frame holds its toolbar itself and gives the rest of its
// client area to its view or MDI client; in a child frame the bar is laid
// out with the other bars.
wxWindow *CToolBar::CreateNative(wxWindow *parent, const CREATESTRUCT &) {
  if (!parent) return nullptr;
  long style = wxTB_FLAT | wxTB_NODIVIDER | toolBarEdgeStyle(m_dwBarStyle);
  auto *bar = new wxToolBar(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, style);
  // A press is the button's command at the frame, as a menu choice is.
  // The toolkit turns a check button over on a press; it shows the state
  // its handler sets instead.
  bar->Bind(wxEVT_TOOL, [bar](wxCommandEvent &ev) {
    CWnd *self = mfcimpl::windowOf(bar);
    CFrameWnd *frame = self ? self->GetParentFrame() : nullptr;
    UINT command = mfcimpl::commandOf(ev.GetId());
    if (!frame || !command) return ev.Skip();
    static_cast<CToolBar *>(self)->ShowCheckState(command);
    HWND h = self->GetSafeHwnd();
    frame->SendMessage(WM_COMMAND, MAKEWPARAM(command, 0), 0);
    if (CWnd::FromHandle(h)) static_cast<CToolBar *>(self)->ShowCheckState(command);
  });
  auto *frame = dynamic_cast<wxFrame *>(parent);
  if (frame && !dynamic_cast<wxMDIChildFrame *>(parent) && !frame->GetToolBar()) frame->SetToolBar(bar);
  return bar;
}

wxToolBar *CToolBar::NativeBar() const { return dynamic_cast<wxToolBar *>(m_pNative); }

BOOL CToolBar::LoadToolBar(UINT resourceId) {
  wxToolBar *bar = NativeBar();
  CResourceModule *m = AfxGetResourceModule();
  const AfxToolBarTemplate *t = m ? m->FindToolBar(resourceId) : nullptr;
  if (!bar || !t) return FALSE;
  size_t pictures = 0;
  for (UINT id : t->buttons) pictures += id != 0;
  std::string path = m->FindBitmap(resourceId);
  wxImage strip;
  if (path.empty() || !strip.LoadFile(mfcimpl::hostText(path)) ||
      strip.GetWidth() < static_cast<int>(pictures) * t->cx || strip.GetHeight() < t->cy)
    return FALSE;
  // As the system's toolbars do, light grey (192, 192, 192) in the strip
  // is the button face: there the bar shows its own colour.
  if (!strip.HasAlpha() && !strip.HasMask()) strip.SetMaskColour(192, 192, 192);
  bar->ClearTools();
  bar->SetToolBitmapSize(wxSize(t->cx, t->cy));
  int x = 0;
  for (UINT id : t->buttons) {
    if (id == 0) {
      bar->AddSeparator();
      continue;
    }
    wxBitmap face(strip.GetSubImage(wxRect(x, 0, t->cx, t->cy)));
    x += t->cx;
    // The tip is the second line of the command's string ("prompt\ntip").
    CString text;
    std::string tip;
    if (text.LoadString(id) && text.str().find('\n') != std::string::npos)
      tip = text.str().substr(text.str().find('\n') + 1);
    bar->AddTool(mfcimpl::nativeCommandId(id), mfcimpl::hostText(tip), face, mfcimpl::hostText(tip), wxITEM_CHECK);
  }
  bar->Realize();
  m_buttons = t->buttons;
  m_checked.assign(m_buttons.size(), false);
  if (CFrameWnd *f = GetParentFrame()) f->RecalcLayout();
  return TRUE;
}

int CToolBar::GetCount() const { return static_cast<int>(m_buttons.size()); }

UINT CToolBar::GetItemID(int index) const {
  return index >= 0 && index < GetCount() ? m_buttons[static_cast<size_t>(index)] : 0;
}

int CToolBar::CommandToIndex(UINT id) const {
  if (id == 0) return -1;
  auto it = std::find(m_buttons.begin(), m_buttons.end(), id);
  return it == m_buttons.end() ? -1 : static_cast<int>(it - m_buttons.begin());
}

UINT CToolBar::GetButtonStyle(int index) const {
  wxToolBar *bar = NativeBar();
  UINT id = GetItemID(index);
  if (index < 0 || index >= GetCount() || !bar) return 0;
  if (id == 0) return TBBS_SEPARATOR;
  int native = mfcimpl::nativeCommandId(id);
  UINT style = bar->GetToolEnabled(native) ? TBBS_BUTTON : TBBS_BUTTON | TBBS_DISABLED;
  return bar->GetToolState(native) ? style | TBBS_CHECKED : style;
}

void CToolBar::ShowCheckState(UINT id) {
  wxToolBar *bar = NativeBar();
  int index = CommandToIndex(id);
  if (!bar || index < 0) return;
  bool want = m_checked[static_cast<size_t>(index)];
  if (bar->GetToolState(mfcimpl::nativeCommandId(id)) != want) bar->ToggleTool(mfcimpl::nativeCommandId(id), want);
}

void CToolBar::OnUpdateCmdUI(CFrameWnd *target, BOOL disableIfNoHandler) {
  wxToolBar *bar = NativeBar();
  if (!bar) return;
  for (size_t i = 0; i < m_buttons.size(); ++i) {
    if (m_buttons[i] == 0) continue;
    ToolCmdUI ui;
    ui.bar = bar;
    ui.checked = &m_checked;
    ui.m_nID = m_buttons[i];
    ui.m_nIndex = static_cast<UINT>(i);
    ui.m_pOther = this;
    ui.DoUpdate(target, disableIfNoHandler);
  }
}

// The bar turns to the edge's orientation; a frame that holds it places it
// again.
void CToolBar::DockAt(DWORD edge) {
  CControlBar::DockAt(edge);
  wxToolBar *bar = NativeBar();
  if (!bar) return;
  bar->SetWindowStyleFlag((bar->GetWindowStyleFlag() & ~kToolBarEdges) | toolBarEdgeStyle(edge));
  bar->Realize();
  auto *frame = dynamic_cast<wxFrame *>(bar->GetParent());
  if (frame && frame->GetToolBar() == bar) {
    frame->SetToolBar(nullptr);
    frame->SetToolBar(bar);
  }
}

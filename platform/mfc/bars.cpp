// Control bars of frames: dialog bars from templates and status bars. A
// frame puts its bars along its top and bottom edges and gives its view the
// rest; once per idle every bar's controls ask the frame for their command
// state, and a control whose command has no handler is disabled.
#include <algorithm>

#include <wx/mdi.h>

#include "afxcmn.h"
#include "afxres.h"
#include "mfcimpl.h"


IMPLEMENT_DYNAMIC(CControlBar, CWnd)
IMPLEMENT_DYNAMIC(CDialogBar, CControlBar)
IMPLEMENT_DYNAMIC(CStatusBar, CControlBar)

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

// Bars along the edges in the order they were made, the view in the rest.
void layoutFrame(CWnd *frame) {
  wxWindow *n = frame->Native();
  if (!n) return;
  wxSize client = n->GetClientSize();
  int top = 0, bottom = client.y;
  CWnd *view = nullptr;
  for (CWnd *c : frame->GetChildren()) {
    if (!c->IsKindOf(RUNTIME_CLASS(CControlBar))) {
      if (!view && (c->GetStyle() & WS_CHILD) && !c->Native()->IsTopLevel()) view = c;
      continue;
    }
    if (!c->IsWindowVisible() || c->IsKindOf(RUNTIME_CLASS(CStatusBar))) continue;
    int h = c->Native()->GetBestSize().y;
    if (static_cast<CControlBar *>(c)->GetBarStyle() & CBRS_ALIGN_BOTTOM) {
      bottom -= h;
      c->Native()->SetSize(0, bottom, client.x, h);
    } else {
      c->Native()->SetSize(0, top, client.x, h);
      top += h;
    }
  }
  if (view) view->Native()->SetSize(0, top, client.x, std::max(0, bottom - top));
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

wxWindow *CStatusBar::CreateNative(wxWindow *parent, const CREATESTRUCT &) {
  auto *frame = dynamic_cast<wxFrame *>(parent);
  if (!frame) return nullptr;
  return frame->CreateStatusBar(1);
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
  bar->SetStatusText(wxString::FromUTF8(text ? text : ""), index);
  return TRUE;
}

CString CStatusBar::GetPaneText(int index) const {
  auto *bar = dynamic_cast<wxStatusBar *>(m_pNative);
  if (!bar || index < 0 || index >= bar->GetFieldsCount()) return CString();
  return CString(bar->GetStatusText(index).ToStdString(wxConvUTF8));
}

// The static splitter: its grid of panes and their layout. Each pane is an
// ordinary child window with the id of its place (AFX_IDW_PANE_FIRST + 16 *
// row + column), so GetPane is a look-up by id and a pane that goes leaves
// its place empty.
#include <algorithm>

#include <wx/window.h>

#include "afxext.h"

IMPLEMENT_DYNAMIC(CSplitterWnd, CWnd)

BEGIN_MESSAGE_MAP(CSplitterWnd, CWnd)
ON_WM_PAINT()
END_MESSAGE_MAP()

CSplitterWnd::CSplitterWnd() = default;

BOOL CSplitterWnd::CreateStatic(CWnd *parent, int rows, int cols, DWORD style, UINT id) {
  if (!parent || rows < 1 || cols < 1 || rows > kMaxPanes || cols > kMaxPanes || GetSafeHwnd()) return FALSE;
  rows_ = rows;
  cols_ = cols;
  RECT r{0, 0, 0, 0};
  return Create(nullptr, nullptr, style | WS_CHILD, r, parent, id);
}

BOOL CSplitterWnd::CreateView(int row, int col, const CRuntimeClass *viewClass, SIZE initialSize,
                              CCreateContext *context) {
  if (!GetSafeHwnd() || row < 0 || col < 0 || row >= rows_ || col >= cols_ || !viewClass) return FALSE;
  if (GetPane(row, col)) return FALSE;
  CObject *o = viewClass->CreateObject();
  auto *pane = o && o->IsKindOf(RUNTIME_CLASS(CWnd)) ? static_cast<CWnd *>(o) : nullptr;
  if (!pane) {
    delete o;
    return FALSE;
  }
  if (colInfo_[col].ideal < 0) colInfo_[col].ideal = initialSize.cx;
  if (rowInfo_[row].ideal < 0) rowInfo_[row].ideal = initialSize.cy;
  RECT r{0, 0, initialSize.cx, initialSize.cy};
  // As with a frame's view, a pane whose window was made and then failed
  // has deleted itself with it.
  if (!pane->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE | WS_BORDER, r, this,
                    static_cast<UINT>(IdFromRowCol(row, col)), context))
    return FALSE;
  RecalcLayout();
  return TRUE;
}

CWnd *CSplitterWnd::GetPane(int row, int col) const {
  if (row < 0 || col < 0 || row >= rows_ || col >= cols_) return nullptr;
  for (CWnd *c : GetChildren())
    if (c->GetDlgCtrlID() == IdFromRowCol(row, col)) return c;
  return nullptr;
}

void CSplitterWnd::SetColumnInfo(int col, int ideal, int min) {
  if (col < 0 || col >= cols_) return;
  colInfo_[col].ideal = std::max(0, ideal);
  colInfo_[col].min = std::max(0, min);
}

void CSplitterWnd::GetColumnInfo(int col, int &current, int &min) const {
  current = min = 0;
  if (col < 0 || col >= cols_) return;
  current = colInfo_[col].current;
  min = colInfo_[col].min;
}

void CSplitterWnd::SetRowInfo(int row, int ideal, int min) {
  if (row < 0 || row >= rows_) return;
  rowInfo_[row].ideal = std::max(0, ideal);
  rowInfo_[row].min = std::max(0, min);
}

void CSplitterWnd::GetRowInfo(int row, int &current, int &min) const {
  current = min = 0;
  if (row < 0 || row >= rows_) return;
  current = rowInfo_[row].current;
  min = rowInfo_[row].min;
}

// Every track but the last gets its ideal size while there is room; the
// last takes the rest. A track narrower than its minimum is hidden (0).
void CSplitterWnd::layoutTracks(Track *tracks, int count, int room) {
  int left = std::max(0, room - kBar * (count - 1));
  for (int i = 0; i < count; ++i) {
    int want = i == count - 1 ? left : std::min(left, std::max(0, tracks[i].ideal));
    if (want < tracks[i].min) want = i == count - 1 ? want : 0;
    tracks[i].current = want;
    left -= want;
  }
}

void CSplitterWnd::RecalcLayout() {
  if (!GetSafeHwnd()) return;
  RECT client;
  GetClientRect(&client);
  layoutTracks(colInfo_, cols_, client.right - client.left);
  layoutTracks(rowInfo_, rows_, client.bottom - client.top);
  int y = 0;
  for (int row = 0; row < rows_; ++row) {
    int x = 0;
    for (int col = 0; col < cols_; ++col) {
      if (CWnd *pane = GetPane(row, col)) pane->MoveWindow(x, y, colInfo_[col].current, rowInfo_[row].current);
      x += colInfo_[col].current + kBar;
    }
    y += rowInfo_[row].current + kBar;
  }
  // The bars moved with the panes: painted again where they are now.
  Invalidate(FALSE);
}

// Nothing else draws the bars (the toolkit paints no background for the
// splitter's window): unpainted, the screen would keep there whatever was
// shown before, such as a strip of the window that was in front. The
// whole client area is filled; the panes paint over their own parts.
void CSplitterWnd::OnPaint() {
  CPaintDC dc(this);
  const wxColour c = Native()->GetBackgroundColour();
  RECT client;
  GetClientRect(&client);
  dc.FillSolidRect(&client, RGB(c.Red(), c.Green(), c.Blue()));
}

LRESULT CSplitterWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SIZE) RecalcLayout();
  return CWnd::DefWindowProc(message, wParam, lParam);
}

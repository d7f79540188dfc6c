// The static splitter: a window cut into a fixed grid of panes (rows by
// columns), each pane a view made from its run-time class. Columns and rows
// keep the sizes they were given, the last ones take what is left; the
// panes are laid out anew whenever the splitter changes size. The bars
// between panes are not dragged in this layer; the splitter paints them.
#pragma once

#include "afxwin.h"

class CSplitterWnd : public CWnd {
  DECLARE_DYNAMIC(CSplitterWnd)
 public:
  static constexpr int kMaxPanes = 16;

  CSplitterWnd();
  // rows and columns 1 to 16; the splitter is a child of parent with id.
  virtual BOOL CreateStatic(CWnd *parent, int rows, int cols, DWORD style = WS_CHILD | WS_VISIBLE,
                            UINT id = AFX_IDW_PANE_FIRST);
  // The pane at (row, col): a new object of viewClass, made with the
  // context (a view joins context->m_pCurrentDoc). initialSize gives the
  // column's width and the row's height unless they were set already.
  virtual BOOL CreateView(int row, int col, const CRuntimeClass *viewClass, SIZE initialSize,
                          CCreateContext *context);
  CWnd *GetPane(int row, int col) const;
  int IdFromRowCol(int row, int col) const { return AFX_IDW_PANE_FIRST + row * 16 + col; }
  int GetRowCount() const { return rows_; }
  int GetColumnCount() const { return cols_; }
  // The ideal size takes effect at the next RecalcLayout.
  void SetColumnInfo(int col, int ideal, int min);
  void GetColumnInfo(int col, int &current, int &min) const;
  void SetRowInfo(int row, int ideal, int min);
  void GetRowInfo(int row, int &current, int &min) const;
  // Places the panes in the splitter's client area.
  virtual void RecalcLayout();
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  // The bars between the panes, in the splitter's background colour.
  void OnPaint();

  // Room between two panes, in pixels.
  static constexpr int kBar = 4;

 protected:
  struct Track {
    int ideal = -1;  // -1: not set
    int min = 0;
    int current = 0;
  };
  void layoutTracks(Track *tracks, int count, int room);
  int rows_ = 0, cols_ = 0;
  Track rowInfo_[kMaxPanes], colInfo_[kMaxPanes];
  DECLARE_MESSAGE_MAP()
};

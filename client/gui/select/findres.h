// The find results of a selection window: a list of the objects a find
// marked below its start node (name, path, size, last write) in an MDI
// frame of its own with a status line, sortable by every column, whose
// selection commands tick the objects in the owner window's model. The
// window's find parts (DcgFindParts) keep the dialog and the results of one
// window and answer the codes between them. The list never owns the model
// or the search; it clears the found marks when it closes.
#pragma once

#include "guifind.h"
#include "guiview.h"
#include "guiwin.h"

#include <string>

namespace frid {
constexpr UINT kDocTemplate = 3003, kStatusBar = 32834;
}  // namespace frid

// Commands of the results (toggle the selection of every found object,
// sort by path, the empty object-information one) and the selection
// windows' find command.
namespace frcmd {
constexpr UINT kToggleFound = 32818, kSortPath = 32795, kNothing = 32800, kFind = 32815;
}  // namespace frcmd

class DFindResults;

class DChildFindResultsFrame : public DBaseChildFrame {
  DECLARE_DYNCREATE(DChildFindResultsFrame)
 public:
  BOOL OnCreateClient(LPCREATESTRUCT cs, CCreateContext *context) override;
  // The owner window is told (3608) and closes the results.
  void OnClose();
  CStatusBar statusBar;
  DFindResults *view = nullptr;

 protected:
  DECLARE_MESSAGE_MAP()
};

class DFindResults : public DListArrayView {
  DECLARE_DYNCREATE(DFindResults)
 public:
  // Opens (or activates) the results over the active window's document
  // and enables main-menu position 5; null when it cannot be made.
  static DFindResults *Open(DBaseWindow *owner);
  ~DFindResults() override;

  void OnInitialUpdate() override;
  // Clears the found marks under the start node, destroys the frame and
  // greys main-menu position 5 again.
  virtual void Close();
  // Links the window's tree pane, and its list pane, to this list.
  virtual void SetTreeView(DHierArrayView *tree);
  // Takes the search's model and start node, refills and sets the title.
  virtual void SetSearch(DTreeSearch *search);
  virtual void SetUp();
  virtual void Refill();
  void cgSortByColumn(int column) override;

  DBaseWindow *Owner() const { return owner_; }
  TreeNode StartNode() const { return start_; }
  int RowCount() const { return rows_; }
  // The status line's text, and the status line that shows it.
  std::string StatusText() const;
  CStatusBar *StatusBar() const;

  void OnGetDispInfo(NMHDR *hdr, LRESULT *result);
  void OnColumnClick(NMHDR *hdr, LRESULT *result);
  void OnSortColumn(UINT id);
  void OnToggleFound();
  void OnSelectRows() { cgSelectSelectedItems(); }
  void OnDeselectRows() { cgDeselectSelectedItems(); }
  void OnNothing() {}
  BOOL OnHelpInfo(HELPINFO *info);
  void OnDestroy();

 protected:
  int compareNodes(TreeNode a, TreeNode b, int column) override;
  int columnCount() const override { return 4; }
  DChildFindResultsFrame *Frame() const;

  DBaseWindow *owner_ = nullptr;
  TreeNode start_ = nullptr;
  int rows_ = 0;
  bool setUp_ = false;
  CImageList states_, small_, normal_;
  DECLARE_MESSAGE_MAP()
};

// The find dialog and the find results of one selection window. The window
// owns one, gives it its model's search and its panes, and passes it the
// codes 3605, 3607 and 3608 from its window-event operation.
class DcgFindParts : public DcgController {
 public:
  explicit DcgFindParts(DBaseWindow *window) : window_(window) {}
  ~DcgFindParts() override = default;

  // Under the model's lock: the start entry is the list pane's first
  // selected row, else the tree's caret item; the open dialog is brought to
  // the top, else one is made over the model's search. False when the
  // model is busy or has no search.
  bool cgFind(DTreeDataSource *model, DHierArrayView *tree, DListArrayView *list);
  // 3605, 3607 and 3608; true when the code was one of them.
  bool cgWindowEvent(int code, intptr_t arg);
  // Closes the results and the dialog when open.
  void cgCloseAll();
  // The dialog's codes come here.
  int cgMessage(int code, intptr_t arg) override;

  DFindDialog *findDialog = nullptr;
  DFindResults *findResults = nullptr;
  DHierArrayView *treePane = nullptr;

 private:
  DBaseWindow *window_;
};

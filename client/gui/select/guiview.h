// The two panes of a selection window over one data model: the tree pane
// (DArrayView, DHierArrayView), which inserts the model's containers
// lazily, opens and closes them and shows their selection as state
// pictures, and the list pane (DListArrayView), which lists the current
// container's files, toggles their selection and sorts by column. The
// panes never own the model; a load or a walk of the model runs only under
// the model's busy lock, so clicks during a load do nothing.
#pragma once

#include "guicodes.h"
#include "afxcview.h"
#include "guitree.h"

#include <cstdint>
#include <vector>

class DBaseWindow;
class DListArrayView;

// Window events the panes send to their window.
namespace vcode {
constexpr int kSearchFlag = 3610, kPaneClicked = 3700;
}  // namespace vcode

// Commands of the panes' menus.
namespace vcmd {
constexpr UINT kSortName = 32794, kSortSize = 32796, kSortDate = 32797, kExpand = 32801, kExpandAll = 32802,
               kCollapse = 32803, kCollapseAll = 32804;
}  // namespace vcmd

// The context menu of the list pane (its first submenu).
constexpr UINT GUI_MENU_LIST_CONTEXT = 3087;

// 1 when the object's management class leaves it without a copy group for
// the model's operation (kinds 0 to 2 backup, 3 archive), or when its
// attributes are of a form the server cannot take; then the item gets
// overlay 1.
int psqCheckEntry(const FioAttrib *attributes, int modelKind);

// The status text of a node: its display path shortened to 60 characters
// in message 15781. Empty for no node.
const char *guiFormatTreeItemProgress(DTreeData *model, TreeNode n, char *out, size_t size);
// "date time" of a file time in the local zone and the message module's
// formats; out unchanged when the time cannot be converted.
char *guiFormatDateTime(const FILETIME &time, char *out, size_t size);
// The width of a list column under header (a message number): at least
// width, the header's text in the list's font with room for the edges and
// the sort mark, and for a date column a full date and time.
int guiListColumnWidth(CListCtrl &list, int header, int width);
// The progress callback of a model's loads (user: the DcgController to
// tell): every fifth entry message 15782 with the name and the count goes
// to it as code 3603 under the wait cursor; a count of -1 sends string
// 15783 and ends the wait cursor. The running load activity (above) gets
// the count too; 101 once the user cancelled the load.
int guiScanProgress(const char *name, long count, intptr_t user);

// A folder read that a pane started, while it runs. The read reports
// through guiScanProgress to the innermost running activity: every
// kLoadPumpEvery entries (and at least twice a second) the window system
// runs its pending messages and idle work, so the window keeps answering;
// from the first such pause a small window shows what is read and how many
// objects so far, with Cancel (Escape does the same). Once cancelled the
// next entry ends the read with 101. Activities nest: a read started from
// inside another one reports to itself.
class DLoadActivity {
 public:
  static constexpr long kLoadPumpEvery = 256;
  DLoadActivity();
  ~DLoadActivity();
  DLoadActivity(const DLoadActivity &) = delete;
  DLoadActivity &operator=(const DLoadActivity &) = delete;
  // The running count of a read of name; 101 once the user cancelled.
  int cgProgress(const char *name, long count);
  void cgCancel() { cancelled_ = true; }
  bool Cancelled() const { return cancelled_; }
  // The window of the activity once shown, else null.
  CWnd *Window() const;
  // The innermost running activity, or null.
  static DLoadActivity *Current();

 private:
  class ShownWindow;
  void show();
  void pump();
  DLoadActivity *outer_;
  ShownWindow *window_ = nullptr;
  bool cancelled_ = false;
  uint32_t lastPump_;
};

// The template of the activity's window and its controls.
namespace loadids {
constexpr UINT kDialog = 3093, kWhat = 3094, kCount = 3095;
}  // namespace loadids

class DArrayView : public CTreeView {
  DECLARE_DYNCREATE(DArrayView)
 public:
  virtual void cgSetModel(DTreeDataSource *model) { model_ = model; }
  virtual void cgSetViewQueryFilter(uint64_t value) { viewQueryFilter_ = value; }
  virtual void cgSetOwner(DBaseWindow *owner) { owner_ = owner; }
  virtual void cgReserved() {}
  DTreeDataSource *Model() const { return model_; }
  DBaseWindow *Owner() const { return owner_; }

 protected:
  void OnReflectedNothing(NMHDR *, LRESULT *result) { *result = 0; }
  // Sends a window event to the owner; 0 without one.
  int toOwner(int code, intptr_t arg);
  DTreeDataSource *model_ = nullptr;
  uint64_t viewQueryFilter_ = 0;
  DBaseWindow *owner_ = nullptr;
  DECLARE_MESSAGE_MAP()
};

class DHierArrayView : public DArrayView {
  DECLARE_DYNCREATE(DHierArrayView)
 public:
  virtual void cgFillRoot();
  virtual void cgDeselectFocused() { cgSetFocusedSelection(GUI_SEL_NONE); }
  virtual void cgSelectFocused() { cgSetFocusedSelection(GUI_SEL_WHOLE); }
  virtual void cgSetItemStateImage(HTREEITEM item, int type);
  virtual void cgRefreshAncestors(HTREEITEM item);
  // The focused entry: the tree's caret item when the tree has the focus,
  // else the list's first selected item. Its node, or null.
  virtual TreeNode cgGetFocusedNode();
  virtual void cgShowStatusPath(TreeNode n);
  virtual void cgDeleteAllItems();
  virtual void cgInsertChildren(TreeNode n, HTREEITEM item);
  // Action 1 toggles the item's selection, 2 shows it in the list.
  virtual void cgOnItemAction(HTREEITEM item, int action);
  virtual int cgSetFocusedSelection(int type);
  virtual void cgOnButtonDown(UINT flags, CPoint point);
  virtual void cgOnCollapse(HTREEITEM item, TreeNode n);
  virtual int cgOnExpand(HTREEITEM item, TreeNode n);
  virtual void cgOnItemExpanding(HTREEITEM item);
  virtual void cgToggleSelection(HTREEITEM item, TreeNode n, int type, int isExplicit);
  virtual void cgDeleteChildren(TreeNode n, HTREEITEM item);
  virtual int cgShowInList(TreeNode n, HTREEITEM item);
  virtual UINT cgTreeStateImage(int type);
  virtual void cgExpandAll(HTREEITEM item, UINT code);

  void cgSetListPane(DListArrayView *list) { listPane_ = list; }
  DListArrayView *ListPane() const { return listPane_; }
  // A list whose state pictures follow the tree's selection changes.
  void cgSetListControl(CListCtrl *list) { listControl_ = list; }
  // The tree item that shows node n, or null when it is not inserted.
  HTREEITEM cgFindItem(TreeNode n, HTREEITEM from = nullptr);
  TreeNode NodeOf(HTREEITEM item);

  void OnLButtonDown(UINT flags, CPoint point) { cgOnButtonDown(flags, point); }
  void OnItemExpanding(NMHDR *hdr, LRESULT *result);
  void OnGetDispInfo(NMHDR *hdr, LRESULT *result);
  void OnExpandCaret() { caretCode(TVE_EXPAND, false); }
  void OnCollapseCaret() { caretCode(TVE_COLLAPSE, false); }
  void OnExpandCaretAll() { caretCode(TVE_EXPAND, true); }
  void OnCollapseCaretAll() { caretCode(TVE_COLLAPSE, true); }

 protected:
  void caretCode(UINT code, bool all);
  // Sets the item's state picture when it differs; true when it changed.
  bool setStateImage(HTREEITEM item, UINT state);
  // The item shows no expander (its node has nothing to open in the tree).
  void dropExpander(HTREEITEM item);
  DListArrayView *listPane_ = nullptr;
  CListCtrl *listControl_ = nullptr;
  TreeNode statusNode_ = nullptr;
  struct SortBlock {
    HTREEITEM parent;
    PFNTVCOMPARE compare;
    DHierArrayView *view;
  } sortBlock_{};
  DECLARE_MESSAGE_MAP()
};

class DListArrayView : public CListView {
  DECLARE_DYNCREATE(DListArrayView)
 public:
  virtual void cgFillFromNode(TreeNode n, HTREEITEM item);
  virtual void cgClearList();
  virtual HTREEITEM cgGetShownTreeItem() const { return shownTreeItem_; }
  virtual int cgSelectSelectedItems() { return cgApplyToSelectedItems(GUI_SEL_WHOLE); }
  virtual int cgDeselectSelectedItems() { return cgApplyToSelectedItems(GUI_SEL_NONE); }
  virtual void cgReserved() {}
  virtual void cgOnListClick(UINT flags, CPoint point);
  virtual void cgToggleListSelection(int index, TreeNode n, int type, int isExplicit);
  virtual void cgSetListItemImage(int index, int type);
  virtual void cgRefreshTree();
  virtual int cgApplyToSelectedItems(int type);
  virtual UINT cgListStateImage(int type);
  // Sorts by column 0 (name), 1 (size) or 2 (last write), in the order
  // SortDescending gives; a derived list sorts its own columns.
  virtual void cgSortByColumn(int column);

  void cgAttachData(DTreeDataSource *model) { model_ = model; }
  void cgSetTreePane(DHierArrayView *tree) { treePane_ = tree; }
  void cgSetMirrorList(CListCtrl *list) { mirrorList_ = list; }
  void cgSetShowPaths(int on) { showPaths_ = on ? 1 : 0; }
  DTreeDataSource *Model() const { return model_; }
  DHierArrayView *TreePane() const { return treePane_; }
  int SortColumn() const { return sortColumn_; }
  bool SortDescending() const { return sortDescending_; }
  TreeNode NodeOf(int index) const;

  void OnLButtonDown(UINT flags, CPoint point) { cgOnListClick(flags, point); }
  void OnRButtonDown(UINT flags, CPoint point);
  void OnGetDispInfo(NMHDR *hdr, LRESULT *result);
  void OnColumnClick(NMHDR *hdr, LRESULT *result);
  void OnSortName() { sortCommand(0); }
  void OnSortSize() { sortCommand(1); }
  void OnSortDate() { sortCommand(2); }

 protected:
  // The comparison for the columns of the base: 0 names, 1 sizes, 2
  // last-write times; an item without a record sorts after the others.
  virtual int compareNodes(TreeNode a, TreeNode b, int column);
  // Column texts past the base's three, for derived lists; false when the
  // column is not theirs.
  virtual bool columnText(TreeNode, int, char *, size_t) { return false; }
  // The columns whose texts the list asks for.
  virtual int columnCount() const { return 3; }
  void sortCommand(int column);
  // The order a click on column's header asks for: descending when the
  // list already sorts ascending by that column, else ascending (so a
  // second click turns the order over and a third turns it back).
  void orderForHeaderClick(int column);
  void refreshMirror();
  // The nodes in the order of column, ascending or descending (stable:
  // equal ones keep their order). The name column compares case-folded keys
  // made once per node; the others go through compareNodes.
  std::vector<TreeNode> sortedNodes(std::vector<TreeNode> nodes, int column, bool descending);
  // The sort column's header shows the mark of its order, the others none.
  void showSortMark();
  DHierArrayView *treePane_ = nullptr;
  CListCtrl *mirrorList_ = nullptr;
  DTreeDataSource *model_ = nullptr;
  int showPaths_ = 0;
  HTREEITEM shownTreeItem_ = nullptr;
  int sortColumn_ = 0;  // -1 while the rows stand in no column's order
  bool sortDescending_ = false;
  DECLARE_MESSAGE_MAP()
};

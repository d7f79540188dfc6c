// Selection panes as the client builds them: tree and list items whose
// texts and pictures come from the parent on demand, state pictures that a
// click on them toggles (found by hit testing), image lists cut from a
// bitmap strip, and sorting by the client's comparison.
#include <string>
#include <vector>

#include "gui_support.h"

namespace {

// The items of these panes are inserted with callback markers instead of texts and pictures, and
// SelectionDialog answers the controls' requests from its nodes vector. Each such item carries the
// index of its node in lParam, so sorting can move items while the nodes stay put. TreePane and
// ListPane take the mouse press themselves, hit test the point and switch the item's state
// picture. The tests compare what the controls give back with the nodes, and click at points found
// by scanning a row, not at fixed places.
constexpr UINT kStateBitmap = 157, kObjectBitmap = 173;
// Positions in the state image list, where 0 in an item's state bits means no picture.
// INDEXTOSTATEIMAGEMASK moves the number into those bits: 2 becomes 0x2000.
constexpr int kUnchecked = 1, kChecked = 2;

// One entry of the model. The name is the text of the tree item and of list column 0, the size is
// shown in column 1, and picture is an index into the objects image list.
struct Node {
  std::string name;
  int size;
  int picture;
};

// A pane that toggles the state picture under a click, as the client's
// panes do on WM_LBUTTONDOWN.
class TreePane : public CTreeCtrl {
 public:
  // Records the flags of each press, misses included, so a test can tell how many presses arrived
  // and where they landed.
  std::vector<UINT> hits;
  void OnLButtonDown(UINT, CPoint point) {
    UINT flags = 0;
    HTREEITEM item = HitTest(point, &flags);
    hits.push_back(flags);
    // Both checks are needed: below the last item there is no item at all, and a press on a label
    // finds an item but without the state picture flag.
    if (!item || !(flags & TVHT_ONITEMSTATEICON)) return;
    // Whatever is not checked becomes checked, so 1 turns to 2 and 2 back to 1. An item with no
    // state picture would become checked as well.
    UINT state = GetItemState(item, TVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(kChecked) ? kUnchecked : kChecked;
    // The mask limits the change to the state picture bits, so selection and expansion keep their
    // values.
    SetItemState(item, INDEXTOSTATEIMAGEMASK(state), TVIS_STATEIMAGEMASK);
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(TreePane, CTreeCtrl)
  ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

class ListPane : public CListCtrl {
 public:
  std::vector<UINT> hits;
  // Works as in the tree pane, except that the list names an item by its row and reports a miss as
  // a negative number instead of null.
  void OnLButtonDown(UINT, CPoint point) {
    UINT flags = 0;
    int item = HitTest(point, &flags);
    hits.push_back(flags);
    if (item < 0 || !(flags & LVHT_ONITEMSTATEICON)) return;
    UINT state = GetItemState(item, LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(kChecked) ? kUnchecked : kChecked;
    SetItemState(item, INDEXTOSTATEIMAGEMASK(state), LVIS_STATEIMAGEMASK);
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(ListPane, CListCtrl)
  ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

class SelectionDialog : public CDialog {
 public:
  SelectionDialog() : CDialog(304) {}
  TreePane tree;
  ListPane list;
  // The controls refer to these very objects, as GetImageList giving back their addresses shows.
  // They are therefore members and not locals of OnInitDialog.
  CImageList states, objects;
  // Items refer to entries by position. Changing an entry in place is fine, but removing or
  // reordering entries would give existing items another entry's data.
  std::vector<Node> nodes{{"alpha", 30, 1}, {"gamma", 5, 2}, {"beta", 12, 0}};
  int treeAsks = 0, listAsks = 0;

  void DoDataExchange(CDataExchange *dx) override {
    DDX_Control(dx, 1501, tree);
    DDX_Control(dx, 1737, list);
  }
  BOOL OnInitDialog() override {
    // Runs the data exchange that attaches tree and list to their windows, so it must come before
    // anything is put into them.
    CDialog::OnInitDialog();
    // 16 is the width of one cell in the strip, and pure red is the mask colour, which is drawn as
    // transparent.
    states.Create(kStateBitmap, 16, 1, RGB(255, 0, 0));
    objects.Create(kObjectBitmap, 16, 0, RGB(255, 0, 0));
    tree.SetImageList(&objects, TVSIL_NORMAL);
    tree.SetImageList(&states, TVSIL_STATE);
    list.SetImageList(&objects, LVSIL_SMALL);
    list.SetImageList(&states, LVSIL_STATE);
    list.InsertColumn(0, "Name", LVCFMT_LEFT, 90);
    list.InsertColumn(1, "Size", LVCFMT_LEFT, 60);
    for (size_t i = 0; i < nodes.size(); ++i) {
      TVINSERTSTRUCT ins{TVI_ROOT, TVI_LAST, {}};
      ins.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM | TVIF_STATE;
      // No text is stored with the item. The control asks the parent through TVN_GETDISPINFO, and
      // the same goes for the two picture indexes below.
      ins.item.pszText = LPSTR_TEXTCALLBACK;
      ins.item.iImage = ins.item.iSelectedImage = I_IMAGECALLBACK;
      ins.item.lParam = static_cast<LPARAM>(i);
      ins.item.state = INDEXTOSTATEIMAGEMASK(kUnchecked);
      // Names the state bits that the line above supplies; the other state bits are left alone.
      ins.item.stateMask = TVIS_STATEIMAGEMASK;
      tree.InsertItem(&ins);

      LVITEM item{};
      item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM | LVIF_STATE;
      item.iItem = static_cast<int>(i);
      item.pszText = LPSTR_TEXTCALLBACK;
      item.iImage = I_IMAGECALLBACK;
      item.lParam = static_cast<LPARAM>(i);
      item.state = INDEXTOSTATEIMAGEMASK(kUnchecked);
      item.stateMask = LVIS_STATEIMAGEMASK;
      int at = list.InsertItem(&item);
      // InsertItem fills column 0 only, so the size column needs its own callback marker.
      list.SetItemText(at, 1, LPSTR_TEXTCALLBACK);
    }
    return TRUE;
  }
  void OnTreeDispInfo(NMHDR *hdr, LRESULT *) {
    ++treeAsks;
    TVITEM &item = reinterpret_cast<TV_DISPINFO *>(hdr)->item;
    // lParam is the index stored at insertion, so the right node is found wherever the item now
    // stands.
    const Node &n = nodes[static_cast<size_t>(item.lParam)];
    // The mask says which fields are wanted, and only those are filled. The text goes into the
    // control's buffer, cut to cchTextMax with its terminator.
    if (item.mask & TVIF_TEXT) snprintf(item.pszText, static_cast<size_t>(item.cchTextMax), "%s", n.name.c_str());
    if (item.mask & TVIF_IMAGE) item.iImage = n.picture;
    if (item.mask & TVIF_SELECTEDIMAGE) item.iSelectedImage = n.picture;
  }
  void OnListDispInfo(NMHDR *hdr, LRESULT *) {
    ++listAsks;
    LVITEM &item = reinterpret_cast<LV_DISPINFO *>(hdr)->item;
    const Node &n = nodes[static_cast<size_t>(item.lParam)];
    // One handler serves both columns: for node 1, column 0 gives "gamma" and column 1 gives "5".
    std::string text = item.iSubItem == 0 ? n.name : std::to_string(n.size);
    if (item.mask & LVIF_TEXT) snprintf(item.pszText, static_cast<size_t>(item.cchTextMax), "%s", text.c_str());
    if (item.mask & LVIF_IMAGE) item.iImage = n.picture;
  }
  // Follows siblings from the first root item, so children of these items are not included.
  std::vector<std::string> treeTexts() const {
    std::vector<std::string> out;
    for (HTREEITEM h = tree.GetRootItem(); h; h = tree.GetNextSiblingItem(h)) out.push_back(tree.GetItemText(h).str());
    return out;
  }
  std::vector<std::string> listTexts(int column) const {
    std::vector<std::string> out;
    for (int i = 0; i < list.GetItemCount(); ++i) out.push_back(list.GetItemText(i, column).str());
    return out;
  }
  DECLARE_MESSAGE_MAP()
};

// The ids must match those bound in DoDataExchange, or the requests for texts and pictures would
// not reach these handlers.
BEGIN_MESSAGE_MAP(SelectionDialog, CDialog)
  ON_NOTIFY(TVN_GETDISPINFO, 1501, OnTreeDispInfo)
  ON_NOTIFY(LVN_GETDISPINFO, 1737, OnListDispInfo)
END_MESSAGE_MAP()

using PanesTest = vldgui::GuiTest;

TEST_F(PanesTest, CallbackTextsAndPicturesComeFromTheParentAndFollowItsModel) {
  SelectionDialog dlg;
  ASSERT_TRUE(dlg.Create(304));
  EXPECT_EQ(dlg.treeTexts(), (std::vector<std::string>{"alpha", "gamma", "beta"}));
  EXPECT_EQ(dlg.listTexts(0), (std::vector<std::string>{"alpha", "gamma", "beta"}));
  EXPECT_EQ(dlg.listTexts(1), (std::vector<std::string>{"30", "5", "12"}));
  HTREEITEM second = dlg.tree.GetNextSiblingItem(dlg.tree.GetRootItem());
  int image = -1, selected = -1;
  ASSERT_TRUE(dlg.tree.GetItemImage(second, image, selected));
  EXPECT_EQ(image, 2);
  EXPECT_EQ(selected, 2);
  LVITEM item{};
  item.mask = LVIF_IMAGE | LVIF_PARAM | LVIF_STATE;
  item.iItem = 1;
  // State bits are returned only where this mask asks for them.
  item.stateMask = LVIS_STATEIMAGEMASK;
  ASSERT_TRUE(dlg.list.GetItem(&item));
  EXPECT_EQ(item.iImage, 2);
  EXPECT_EQ(item.lParam, 1);
  EXPECT_EQ(item.state, INDEXTOSTATEIMAGEMASK(kUnchecked));

  // The model changes; what the window paints is asked again.
  dlg.ShowWindow(SW_SHOW);
  AfxPumpPending();
  dlg.nodes[1].name = "gamma (renamed)";
  dlg.nodes[2].size = 99;
  // Taken after the first paint has been handled, so the later comparison counts only requests
  // made since the nodes changed.
  int treeAsks = dlg.treeAsks;
  dlg.tree.Invalidate();
  dlg.list.Invalidate();
  EXPECT_TRUE(vldgui::pumpUntil([&] { return dlg.treeTexts()[1] == "gamma (renamed)"; }));
  EXPECT_TRUE(vldgui::pumpUntil([&] { return dlg.listTexts(1)[2] == "99"; }));
  EXPECT_GT(dlg.treeAsks, treeAsks);

  // A redraw asked for by the client needs no paint.
  dlg.nodes[0].picture = 4;
  dlg.nodes[0].name = "alpha2";
  // Both ends of the range are included, so this covers row 0 alone. The checks that follow run
  // without pumping messages.
  ASSERT_TRUE(dlg.list.RedrawItems(0, 0));
  EXPECT_EQ(dlg.list.GetItemText(0, 0), "alpha2");
  item = LVITEM{};
  item.mask = LVIF_IMAGE;
  EXPECT_TRUE(dlg.list.GetItem(&item));
  EXPECT_EQ(item.iImage, 4);
  // The first row lies after the last, and such a range is refused.
  EXPECT_FALSE(dlg.list.RedrawItems(2, 1));
}

// Scans a row for the first point where the hit test says flag.
template <class Pane, class Hit>
bool findPoint(Pane &pane, const RECT &row, UINT flag, Hit hit, CPoint &out) {
  // Walks along the middle of the row from x 0 to its right edge. The hit test comes in as a
  // callable because tree and list return different types; out is left unchanged when no point
  // matches.
  int y = (row.top + row.bottom) / 2;
  for (int x = 0; x < row.right; ++x) {
    UINT flags = 0;
    hit(pane, CPoint(x, y), flags);
    if (flags & flag) {
      out = CPoint(x, y);
      return true;
    }
  }
  return false;
}

TEST_F(PanesTest, ClickOnTheStatePictureTogglesItAndLabelClicksDoNot) {
  SelectionDialog dlg;
  ASSERT_TRUE(dlg.Create(304));
  dlg.ShowWindow(SW_SHOW);
  AfxPumpPending();

  HTREEITEM first = dlg.tree.GetRootItem();
  RECT row{};
  // FALSE asks for the whole line instead of just the label, so the scan also passes over the
  // pictures left of it.
  ASSERT_TRUE(dlg.tree.GetItemRect(first, &row, FALSE));
  auto treeHit = [](TreePane &p, CPoint pt, UINT &flags) { p.HitTest(pt, &flags); };
  CPoint stateIcon, label;
  ASSERT_TRUE(findPoint(dlg.tree, row, TVHT_ONITEMSTATEICON, treeHit, stateIcon));
  ASSERT_TRUE(findPoint(dlg.tree, row, TVHT_ONITEMLABEL, treeHit, label));
  EXPECT_LT(stateIcon.x, label.x);
  UINT flags = 0;
  EXPECT_EQ(dlg.tree.HitTest(label, &flags), first);

  EXPECT_TRUE(CTestRobot::ClickAt(&dlg.tree, stateIcon));
  EXPECT_EQ(dlg.tree.GetItemState(first, TVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(kChecked));
  EXPECT_TRUE(CTestRobot::ClickAt(&dlg.tree, label));
  EXPECT_EQ(dlg.tree.GetItemState(first, TVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(kChecked));
  EXPECT_TRUE(CTestRobot::ClickAt(&dlg.tree, stateIcon));
  EXPECT_EQ(dlg.tree.GetItemState(first, TVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(kUnchecked));
  // Below the last item there is nothing.
  EXPECT_EQ(dlg.tree.HitTest(CPoint(stateIcon.x, 250), &flags), nullptr);
  EXPECT_TRUE(flags & TVHT_NOWHERE);
  // The three robot clicks went through the handler. The direct HitTest calls of this test did
  // not, so they add nothing, and entry 1 is the click on the label.
  ASSERT_EQ(dlg.tree.hits.size(), 3u);
  EXPECT_TRUE(dlg.tree.hits[1] & TVHT_ONITEMLABEL);

  // The list: the state picture sits left of the item's own picture.
  ASSERT_TRUE(dlg.list.GetItemRect(1, &row, LVIR_BOUNDS));
  auto listHit = [](ListPane &p, CPoint pt, UINT &f) { p.HitTest(pt, &f); };
  CPoint listState, listIcon, listLabel;
  ASSERT_TRUE(findPoint(dlg.list, row, LVHT_ONITEMSTATEICON, listHit, listState));
  ASSERT_TRUE(findPoint(dlg.list, row, LVHT_ONITEMICON, listHit, listIcon));
  ASSERT_TRUE(findPoint(dlg.list, row, LVHT_ONITEMLABEL, listHit, listLabel));
  EXPECT_LT(listState.x, listIcon.x);
  EXPECT_LT(listIcon.x, listLabel.x);
  EXPECT_EQ(dlg.list.HitTest(listState, &flags), 1);
  EXPECT_TRUE(CTestRobot::ClickAt(&dlg.list, listState));
  EXPECT_EQ(dlg.list.GetItemState(1, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(kChecked));
  // The neighbouring row keeps its state: a click changes only the item under it.
  EXPECT_EQ(dlg.list.GetItemState(0, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(kUnchecked));
  // The item's own picture is a different hit area from its state picture, so this click must
  // leave the check as it is.
  EXPECT_TRUE(CTestRobot::ClickAt(&dlg.list, listIcon));
  EXPECT_EQ(dlg.list.GetItemState(1, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(kChecked));
  EXPECT_EQ(dlg.list.HitTest(CPoint(5, 300), &flags), -1);
  EXPECT_TRUE(flags & LVHT_NOWHERE);
}

// a and b are lParam values, that is, node indexes, and the third argument is the address of the
// vector. A negative result puts a first: for alpha (30) and beta (12) it is 12 - 30 = -18, so
// alpha comes first.
int bySizeDescending(LPARAM a, LPARAM b, LPARAM nodes) {
  auto *n = reinterpret_cast<const std::vector<Node> *>(nodes);
  return (*n)[static_cast<size_t>(b)].size - (*n)[static_cast<size_t>(a)].size;
}

TEST_F(PanesTest, SortingByTheClientsComparisonKeepsCallbackTextsWithTheirItems) {
  SelectionDialog dlg;
  ASSERT_TRUE(dlg.Create(304));
  HTREEITEM alpha = dlg.tree.GetRootItem();
  dlg.tree.InsertItem("zeta", alpha);
  dlg.tree.InsertItem("eta", alpha);
  TVSORTCB sort{TVI_ROOT, bySizeDescending, reinterpret_cast<LPARAM>(&dlg.nodes)};
  ASSERT_TRUE(dlg.tree.SortChildrenCB(&sort));
  EXPECT_EQ(dlg.treeTexts(), (std::vector<std::string>{"alpha", "beta", "gamma"}));
  EXPECT_EQ(dlg.tree.GetItemText(dlg.tree.GetChildItem(alpha)), "zeta");  // only the level asked for
  EXPECT_FALSE(dlg.tree.SortChildrenCB(nullptr));

  // Row 2 is beta before sorting. The check has to travel with it to row 1, where it is looked for
  // below.
  dlg.list.SetItemState(2, INDEXTOSTATEIMAGEMASK(kChecked), LVIS_STATEIMAGEMASK);
  ASSERT_TRUE(dlg.list.SortItems(bySizeDescending, reinterpret_cast<DWORD_PTR>(&dlg.nodes)));
  dlg.list.RedrawItems(0, dlg.list.GetItemCount() - 1);
  EXPECT_EQ(dlg.listTexts(0), (std::vector<std::string>{"alpha", "beta", "gamma"}));
  EXPECT_EQ(dlg.listTexts(1), (std::vector<std::string>{"30", "12", "5"}));
  // The item still carries index 2, beta's place in nodes, although it now stands in row 1.
  EXPECT_EQ(dlg.list.GetItemData(1), 2u);
  EXPECT_EQ(dlg.list.GetItemState(1, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(kChecked));
  // Removes the row but not its node, so the indexes held by the remaining items stay valid.
  ASSERT_TRUE(dlg.list.DeleteItem(1));
  EXPECT_EQ(dlg.listTexts(0), (std::vector<std::string>{"alpha", "gamma"}));
  EXPECT_FALSE(dlg.list.DeleteItem(5));
}

TEST_F(PanesTest, ImageListsAreCutFromTheBitmapStrip) {
  CImageList states;
  ASSERT_TRUE(states.Create(kStateBitmap, 16, 1, RGB(255, 0, 0)));
  EXPECT_EQ(states.GetImageCount(), 5);
  int cx = 0, cy = 0;
  EXPECT_TRUE(states.GetImageSize(&cx, &cy));
  EXPECT_EQ(cx, 16);
  EXPECT_EQ(cy, 16);
  EXPECT_FALSE(states.Create(kObjectBitmap, 16, 0, RGB(255, 0, 0)));  // already made
  CImageList objects;
  ASSERT_TRUE(objects.Create(kObjectBitmap, 16, 0, RGB(255, 0, 0)));
  EXPECT_EQ(objects.GetImageCount(), 6);
  // Makes image 3 the overlay number 1. Overlay numbers start at 1 and end at 4, so number 5 is
  // refused below, as is image 9 in a list of six.
  EXPECT_TRUE(objects.SetOverlayImage(3, 1));
  EXPECT_TRUE(objects.SetOverlayImage(4, 2));
  EXPECT_EQ(objects.GetOverlayImage(2), 4);
  EXPECT_FALSE(objects.SetOverlayImage(9, 1));
  EXPECT_FALSE(objects.SetOverlayImage(1, 5));

  CImageList missing;
  EXPECT_FALSE(missing.Create(4711, 16, 0, RGB(255, 0, 0)));
  // A cell width of 0 gives nothing to cut the strip by.
  EXPECT_FALSE(missing.Create(kStateBitmap, 0, 0, RGB(255, 0, 0)));
  EXPECT_EQ(missing.GetImageCount(), 0);

  // A list dropped while a control shows it leaves the control without.
  SelectionDialog dlg;
  ASSERT_TRUE(dlg.Create(304));
  EXPECT_EQ(dlg.tree.GetImageList(TVSIL_STATE), &dlg.states);
  dlg.states.DeleteImageList();
  EXPECT_EQ(dlg.tree.GetImageList(TVSIL_STATE), nullptr);
  // Tree and list shared the one state list, so both lose it, while the object pictures stay.
  EXPECT_EQ(dlg.list.GetImageList(LVSIL_STATE), nullptr);
  EXPECT_EQ(dlg.list.GetImageList(LVSIL_SMALL), &dlg.objects);
  // The items still have state picture 1 set, with no list to draw it from, and painting has to
  // cope with that.
  dlg.ShowWindow(SW_SHOW);
  AfxPumpPending();
}

}  // namespace

// Tree and list controls of a template dialog: expanding raises the
// notification (from code as from the user) and the parent fills children
// on demand; a click on a list column reaches the parent, which sorts on
// that column; reflected notifications reach the control first.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "gui_support.h"
#include "testsupport.h"

namespace {

struct Row {
  const char *name;
  int size;
};
const Row kRows[] = {{"gamma", 5}, {"alpha", 30}, {"beta", 12}};

class DetailsDialog : public CDialog {
 public:
  DetailsDialog() : CDialog(301) {}
  CTreeCtrl tree;
  CListCtrl list;
  std::vector<std::string> expanded;
  int sortColumn = -1;

  void DoDataExchange(CDataExchange *dx) override {
    DDX_Control(dx, 1500, tree);
    DDX_Control(dx, 1736, list);
  }
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    TVINSERTSTRUCT ins{TVI_ROOT, TVI_LAST, {}};
    ins.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_CHILDREN;
    ins.item.pszText = const_cast<LPSTR>("\\\\node\\c$");
    ins.item.lParam = 1;
    ins.item.cChildren = 1;  // children come when it opens
    tree.InsertItem(&ins);
    list.InsertColumn(0, "Name", LVCFMT_LEFT, 80);
    list.InsertColumn(1, "Size", LVCFMT_LEFT, 60);
    for (const Row &r : kRows) {
      LVITEM item{};
      item.mask = LVIF_TEXT | LVIF_PARAM;
      item.iItem = list.GetItemCount();
      item.pszText = const_cast<LPSTR>(r.name);
      item.lParam = reinterpret_cast<LPARAM>(&r);
      int at = list.InsertItem(&item);
      list.SetItemText(at, 1, std::to_string(r.size).c_str());
    }
    return TRUE;
  }
  void OnItemExpanding(NMHDR *hdr, LRESULT *result) {
    auto *nm = reinterpret_cast<NM_TREEVIEW *>(hdr);
    expanded.push_back(tree.GetItemText(nm->itemNew.hItem).str());
    if (!tree.GetChildItem(nm->itemNew.hItem) && nm->itemNew.lParam == 1) {
      tree.InsertItem("Program Files", nm->itemNew.hItem);
      tree.InsertItem("Users", nm->itemNew.hItem);
    }
    *result = 0;
  }
  static int byColumn(LPARAM a, LPARAM b, LPARAM column) {
    auto *x = reinterpret_cast<const Row *>(a), *y = reinterpret_cast<const Row *>(b);
    if (column == 0) return std::string(x->name).compare(y->name);
    return x->size - y->size;
  }
  void OnColumnClick(NMHDR *hdr, LRESULT *) {
    sortColumn = reinterpret_cast<NM_LISTVIEW *>(hdr)->iSubItem;
    list.SortItems(byColumn, static_cast<DWORD_PTR>(sortColumn));
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (int i = 0; i < list.GetItemCount(); ++i) out.push_back(list.GetItemText(i, 0).str());
    return out;
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(DetailsDialog, CDialog)
  ON_NOTIFY(TVN_ITEMEXPANDING, 1500, OnItemExpanding)
  ON_NOTIFY(LVN_COLUMNCLICK, 1736, OnColumnClick)
END_MESSAGE_MAP()

using ControlsTest = vldgui::GuiTest;

TEST_F(ControlsTest, ExpandingFromCodeAsksTheParentForChildren) {
  DetailsDialog dlg;
  ASSERT_TRUE(dlg.Create(301));
  HTREEITEM root = dlg.tree.GetRootItem();
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(dlg.tree.ItemHasChildren(root));
  EXPECT_EQ(dlg.tree.GetChildItem(root), nullptr);
  EXPECT_EQ(dlg.tree.GetItemData(root), 1u);

  dlg.tree.Expand(root, TVE_EXPAND);
  EXPECT_EQ(dlg.expanded, std::vector<std::string>{"\\\\node\\c$"});
  HTREEITEM first = dlg.tree.GetChildItem(root);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(dlg.tree.GetItemText(first), "Program Files");
  EXPECT_EQ(dlg.tree.GetItemText(dlg.tree.GetNextSiblingItem(first)), "Users");
  EXPECT_EQ(dlg.tree.GetParentItem(first), root);
  EXPECT_EQ(dlg.tree.GetItemState(root, TVIS_EXPANDED), static_cast<UINT>(TVIS_EXPANDED));

  // State images are the item's own state.
  dlg.tree.SetItemState(first, INDEXTOSTATEIMAGEMASK(3), TVIS_STATEIMAGEMASK);
  EXPECT_EQ(dlg.tree.GetItemState(first, TVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(3));
  dlg.DestroyWindow();
}

TEST_F(ControlsTest, ColumnClickSortsTheListOnThatColumn) {
  CTestRobot robot;
  DetailsDialog dlg;
  std::vector<std::string> byName, bySize;
  robot.Then([&] {
    EXPECT_EQ(dlg.names(), (std::vector<std::string>{"gamma", "alpha", "beta"}));
    EXPECT_TRUE(CTestRobot::ClickColumn(&dlg, 1736, 0));
    byName = dlg.names();
    EXPECT_TRUE(CTestRobot::ClickColumn(&dlg, 1736, 1));
    bySize = dlg.names();
    EXPECT_FALSE(CTestRobot::ClickColumn(&dlg, 1736, 2));  // no such column
    CTestRobot::Key(CTestRobot::Find(&dlg, 1736), VK_ESCAPE);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_EQ(byName, (std::vector<std::string>{"alpha", "beta", "gamma"}));
  EXPECT_EQ(bySize, (std::vector<std::string>{"gamma", "beta", "alpha"}));
  EXPECT_EQ(dlg.sortColumn, 1);
}

// A tree that handles its own expanding (reflection) keeps the parent out.
class SelfFillingTree : public CTreeCtrl {
 public:
  int seen = 0;
  void OnExpanding(NMHDR *, LRESULT *result) {
    ++seen;
    *result = 1;  // refuse
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(SelfFillingTree, CTreeCtrl)
  ON_NOTIFY_REFLECT(TVN_ITEMEXPANDING, OnExpanding)
END_MESSAGE_MAP()

TEST_F(ControlsTest, ReflectedNotificationReachesTheControlFirst) {
  struct Dlg : DetailsDialog {
    SelfFillingTree own;
    void DoDataExchange(CDataExchange *dx) override {
      DDX_Control(dx, 1500, own);
      DDX_Control(dx, 1736, list);
    }
    BOOL OnInitDialog() override {
      CDialog::OnInitDialog();
      TVINSERTSTRUCT ins{TVI_ROOT, TVI_LAST, {}};
      ins.item.mask = TVIF_TEXT | TVIF_CHILDREN;
      ins.item.pszText = const_cast<LPSTR>("root");
      ins.item.cChildren = 1;
      own.InsertItem(&ins);
      return TRUE;
    }
  } dlg;
  ASSERT_TRUE(dlg.Create(301));
  HTREEITEM root = dlg.own.GetRootItem();
  dlg.own.Expand(root, TVE_EXPAND);
  EXPECT_EQ(dlg.own.seen, 1);
  EXPECT_TRUE(dlg.expanded.empty());
  EXPECT_EQ(dlg.own.GetItemState(root, TVIS_EXPANDED), 0u);  // the refusal holds
  dlg.DestroyWindow();
}

TEST_F(ControlsTest, TemplateControlsAnswerAsTheirClasses) {
  CDialog dlg(302);
  ASSERT_TRUE(dlg.Create(302));
  auto *combo = static_cast<CComboBox *>(dlg.GetDlgItem(1163));
  ASSERT_TRUE(combo->IsKindOf(RUNTIME_CLASS(CComboBox)));
  EXPECT_EQ(combo->GetCurSel(), CB_ERR);
  combo->AddString("Incremental");
  combo->AddString("Selective");
  EXPECT_EQ(combo->SetCurSel(1), 1);
  CString text;
  combo->GetLBText(combo->GetCurSel(), text);
  EXPECT_EQ(text, "Selective");
  EXPECT_EQ(combo->SetCurSel(5), CB_ERR);
  auto *progress = static_cast<CProgressCtrl *>(dlg.GetDlgItem(1219));
  ASSERT_TRUE(progress->IsKindOf(RUNTIME_CLASS(CProgressCtrl)));
  progress->SetRange(0, 100);
  progress->SetPos(140);
  EXPECT_EQ(progress->GetPos(), 100);
  EXPECT_EQ(dlg.GetDlgItem(4242), nullptr);
  dlg.DestroyWindow();
}

// The right end of the dark pixels of each band of rows with text in a
// region of a picture, top to bottom.
std::vector<int> textRowEnds(const AfxWindowPicture &p, const RECT &r) {
  std::vector<int> ends;
  bool inBand = false;
  for (int y = std::max(0, static_cast<int>(r.top)); y < std::min(p.height, static_cast<int>(r.bottom)); ++y) {
    int right = -1;
    for (int x = std::max(0, static_cast<int>(r.left)); x < std::min(p.width, static_cast<int>(r.right)); ++x) {
      COLORREF c = p.pixels[static_cast<size_t>(y) * static_cast<size_t>(p.width) + static_cast<size_t>(x)];
      if (GetRValue(c) + GetGValue(c) + GetBValue(c) < 200) right = x;
    }
    if (right < 0) {
      inBand = false;
      continue;
    }
    if (!inBand) ends.push_back(right);
    ends.back() = std::max(ends.back(), right);
    inBand = true;
  }
  return ends;
}

// Tab stops line the columns of a list up, whatever the length of what
// comes before the tab; the items keep their own texts.
TEST_F(ControlsTest, ListTabStopsLineUpTheColumns) {
  CDialog dlg(308);
  ASSERT_TRUE(dlg.Create(308));
  auto *list = static_cast<CListBox *>(dlg.GetDlgItem(1740));
  ASSERT_TRUE(list->IsKindOf(RUNTIME_CLASS(CListBox)));
  list->AddString("Copy group\tSTANDARD");  // laid out again by the stop
  ASSERT_TRUE(list->SetTabStops(120));
  for (const char *line : {"Versions\tW", "Retain extra versions, days\tW", "Mode\tW"}) list->AddString(line);
  ASSERT_EQ(list->GetCount(), 4);
  CString text;
  list->GetText(1, text);
  EXPECT_EQ(text, "Versions\tW");
  list->GetText(0, text);
  EXPECT_EQ(text, "Copy group\tSTANDARD");
  EXPECT_EQ(list->GetText(4, text), LB_ERR);
  list->ResetContent();
  EXPECT_EQ(list->GetCount(), 0);
  for (const char *line : {"Versions\tW", "Retain extra versions, days\tW", "Mode\tW"}) list->AddString(line);

  dlg.ShowWindow(SW_SHOW);
  AfxWindowPicture picture;
  ASSERT_TRUE(AfxTakeWindowPicture(&dlg, &picture));
  if (const char *dir = std::getenv("VLD_GUI_PICTURES"))
    AfxSaveWindowPicture(&dlg, (std::string(dir) + "/listbox-tabs.png").c_str());
  RECT frame, area;
  dlg.GetWindowRect(&frame);
  list->GetWindowRect(&area);
  RECT inPicture{area.left - frame.left + 2, area.top - frame.top + 2, area.right - frame.left - 2,
                 area.bottom - frame.top - 2};
  // The "W" after each tab ends every row at the same place.
  std::vector<int> ends = textRowEnds(picture, inPicture);
  ASSERT_EQ(ends.size(), 3u);
  EXPECT_EQ(ends[0], ends[1]);
  EXPECT_EQ(ends[0], ends[2]);
  EXPECT_FALSE(list->SetTabStops(0));
  dlg.DestroyWindow();
}

// A list reached by the keyboard shows where the focus is: with items, the
// first one takes the focus when none had it; empty, the list draws its
// focus frame (the toolkit alone painted the same picture with and without
// the focus).
TEST_F(ControlsTest, AListGivenTheFocusShowsIt) {
  DetailsDialog dlg;
  ASSERT_TRUE(dlg.Create(301));
  dlg.ShowWindow(SW_SHOW);
  dlg.tree.SetFocus();
  AfxPumpPending();
  EXPECT_LT(dlg.list.GetNextItem(-1, LVNI_FOCUSED), 0);
  dlg.list.SetFocus();
  AfxPumpPending();
  EXPECT_EQ(dlg.list.GetNextItem(-1, LVNI_FOCUSED), 0) << "the first item takes the focus";
  EXPECT_EQ(dlg.list.GetItemState(0, LVIS_SELECTED), 0u) << "and is not selected by it";

  dlg.list.DeleteAllItems();
  dlg.tree.SetFocus();
  AfxPumpPending();
  RECT frame, area;
  dlg.GetWindowRect(&frame);
  dlg.list.GetWindowRect(&area);
  auto listPixels = [&]() {
    AfxWindowPicture picture;
    std::vector<COLORREF> out;
    if (!AfxTakeWindowPicture(&dlg, &picture)) return out;
    for (int y = area.top - frame.top; y < area.bottom - frame.top; ++y)
      for (int x = area.left - frame.left; x < area.right - frame.left; ++x)
        if (x >= 0 && y >= 0 && x < picture.width && y < picture.height)
          out.push_back(picture.pixels[static_cast<size_t>(y * picture.width + x)]);
    return out;
  };
  const std::vector<COLORREF> without = listPixels();
  dlg.list.SetFocus();
  AfxPumpPending();
  const std::vector<COLORREF> with = listPixels();
  ASSERT_FALSE(without.empty());
  ASSERT_EQ(with.size(), without.size());
  size_t changed = 0;
  for (size_t i = 0; i < with.size(); ++i) changed += with[i] != without[i];
  EXPECT_GT(changed, 20u) << "an empty list with the focus looks as it did without";
  if (const char *dir = std::getenv("VLD_GUI_PICTURES"))
    AfxSaveWindowPicture(&dlg, (std::string(dir) + "/empty-list-focus.png").c_str());
  dlg.DestroyWindow();
}

}  // namespace

// Under code page 932 the client's texts are Shift-JIS bytes: a tree item
// named so is drawn as its characters and read back as the same bytes, and
// text typed into an edit comes back in the page. The key that types the
// path separator gives the yen sign (U+00A5) there, which is the page's
// 0x5C: read back, it is the separator.
TEST_F(ControlsTest, UnderCodePage932TextsAreDrawnAndReadInThePage) {
  vldtest::ScopedCodePage page(932);
  const std::string soft = "\x83\x5c\x83\x74\x83\x67";  // ソフト, its first trail byte 0x5C
  DetailsDialog dlg;
  ASSERT_TRUE(dlg.Create(301));
  dlg.ShowWindow(SW_SHOW);
  HTREEITEM item = dlg.tree.InsertItem(soft.c_str(), dlg.tree.GetRootItem());
  ASSERT_NE(item, nullptr);
  AfxPumpPending();
  EXPECT_EQ(CTestRobot::Shown(&dlg.tree, item), "ソフト");
  EXPECT_EQ(dlg.tree.GetItemText(item).str(), soft);
  dlg.list.SetItemText(0, 0, soft.c_str());
  EXPECT_EQ(dlg.list.GetItemText(0, 0).str(), soft);
  dlg.DestroyWindow();

  CDialog edits(309);
  ASSERT_TRUE(edits.Create(309));
  edits.ShowWindow(SW_SHOW);
  CWnd *edit = edits.GetDlgItem(1686);
  ASSERT_NE(edit, nullptr);
  struct Case {
    const char *typed, *read;
  } cases[] = {
      {"M:\xC2\xA5" "ソフト", "M:\\\x83\x5c\x83\x74\x83\x67"},  // M:¥ソフト
      {"C:\\表", "C:\\\x95\x5c"},
      {"a\xF0\x9F\x98\x80", "a\x1a"},  // a character 932 lacks: SUB, never a wildcard
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.typed);
    ASSERT_TRUE(CTestRobot::TypeInput(&edits, 1686, c.typed));
    CString text;
    edit->GetWindowText(text);
    EXPECT_EQ(text.str(), c.read);
  }
  edits.DestroyWindow();
}

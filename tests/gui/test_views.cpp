// Control views and the static splitter in a sample application: a frame
// cut into a tree view and a list view over one document, the controls'
// notifications reaching the views' own maps, the default button handling
// behind the views' handlers, and the splitter's pane layout.
#include <string>
#include <vector>

#include "afxcview.h"
#include "afxext.h"
#include "gui_support.h"

namespace {

std::vector<std::string> g_trace;

class SampleDoc : public CDocument {
  DECLARE_DYNCREATE(SampleDoc)
};
IMPLEMENT_DYNCREATE(SampleDoc, CDocument)

// A tree of folders whose texts come on demand and whose children are made
// when a folder is first opened.
class FolderView : public CTreeView {
  DECLARE_DYNCREATE(FolderView)
 public:
  int asks = 0;
  bool passClicks = true;
  void OnInitialUpdate() override {
    for (const char *name : {"alpha", "beta"}) {
      TVINSERTSTRUCT ins{TVI_ROOT, TVI_LAST, {}};
      ins.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_CHILDREN;
      ins.item.pszText = LPSTR_TEXTCALLBACK;
      ins.item.cChildren = 1;
      ins.item.lParam = reinterpret_cast<LPARAM>(name);
      GetTreeCtrl().InsertItem(&ins);
    }
  }
  void OnGetDispInfo(NMHDR *hdr, LRESULT *result) {
    ++asks;
    TVITEM &item = reinterpret_cast<TV_DISPINFO *>(hdr)->item;
    if (item.mask & TVIF_TEXT)
      snprintf(item.pszText, static_cast<size_t>(item.cchTextMax), "%s", reinterpret_cast<const char *>(item.lParam));
    *result = 0;
  }
  void OnItemExpanding(NMHDR *hdr, LRESULT *result) {
    HTREEITEM item = reinterpret_cast<NM_TREEVIEW *>(hdr)->itemNew.hItem;
    CTreeCtrl &tree = GetTreeCtrl();
    const bool opens = reinterpret_cast<NM_TREEVIEW *>(hdr)->action == TVE_EXPAND;
    g_trace.push_back((opens ? "expanding:" : "collapsing:") + tree.GetItemText(item).str());
    if (opens && !tree.GetChildItem(item)) tree.InsertItem("child", item);
    *result = 0;
  }
  void OnLButtonDown(UINT flags, CPoint point) {
    g_trace.push_back("tree-click");
    if (passClicks) CTreeView::OnLButtonDown(flags, point);
  }
  DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(FolderView, CTreeView)
BEGIN_MESSAGE_MAP(FolderView, CTreeView)
  ON_NOTIFY_REFLECT(TVN_GETDISPINFO, OnGetDispInfo)
  ON_NOTIFY_REFLECT(TVN_ITEMEXPANDING, OnItemExpanding)
  ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

struct FileRow {
  const char *name;
  int size;
};
const FileRow kRows[] = {{"b.txt", 20}, {"a.txt", 300}, {"c.txt", 1}};

int bySize(LPARAM a, LPARAM b, LPARAM) {
  return reinterpret_cast<const FileRow *>(a)->size - reinterpret_cast<const FileRow *>(b)->size;
}

// A report list of files, sorted by size on a click on the size column.
class FileView : public CListView {
  DECLARE_DYNCREATE(FileView)
 public:
  void OnInitialUpdate() override {
    CListCtrl &list = GetListCtrl();
    list.InsertColumn(0, "Name", LVCFMT_LEFT, 80);
    list.InsertColumn(1, "Size", LVCFMT_LEFT, 60);
    for (const FileRow &row : kRows) {
      LVITEM item{};
      item.mask = LVIF_TEXT | LVIF_PARAM;
      item.iItem = list.GetItemCount();
      item.pszText = LPSTR_TEXTCALLBACK;
      item.lParam = reinterpret_cast<LPARAM>(&row);
      int at = list.InsertItem(&item);
      list.SetItemText(at, 1, LPSTR_TEXTCALLBACK);
    }
  }
  void OnGetDispInfo(NMHDR *hdr, LRESULT *) {
    LVITEM &item = reinterpret_cast<LV_DISPINFO *>(hdr)->item;
    const auto *row = reinterpret_cast<const FileRow *>(item.lParam);
    std::string text = item.iSubItem == 0 ? row->name : std::to_string(row->size);
    if (item.mask & LVIF_TEXT) snprintf(item.pszText, static_cast<size_t>(item.cchTextMax), "%s", text.c_str());
  }
  void OnColumnClick(NMHDR *hdr, LRESULT *) {
    int column = reinterpret_cast<NM_LISTVIEW *>(hdr)->iSubItem;
    g_trace.push_back("column:" + std::to_string(column));
    if (column == 1) GetListCtrl().SortItems(bySize, 0);
  }
  void OnLButtonDown(UINT flags, CPoint point) {
    g_trace.push_back("list-click");
    CListView::OnLButtonDown(flags, point);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (int i = 0; i < GetListCtrl().GetItemCount(); ++i) out.push_back(GetListCtrl().GetItemText(i, 0).str());
    return out;
  }
  DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(FileView, CListView)
BEGIN_MESSAGE_MAP(FileView, CListView)
  ON_NOTIFY_REFLECT(LVN_GETDISPINFO, OnGetDispInfo)
  ON_NOTIFY_REFLECT(LVN_COLUMNCLICK, OnColumnClick)
  ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

// The frame of the sample: a 1 x 2 static splitter, tree left, list right.
class SplitFrame : public CFrameWnd {
  DECLARE_DYNCREATE(SplitFrame)
 public:
  CSplitterWnd splitter;
  BOOL OnCreateClient(LPCREATESTRUCT, CCreateContext *context) override {
    if (!splitter.CreateStatic(this, 1, 2)) return FALSE;
    if (!splitter.CreateView(0, 0, RUNTIME_CLASS(FolderView), SIZE{150, 10}, context)) return FALSE;
    if (!splitter.CreateView(0, 1, RUNTIME_CLASS(FileView), SIZE{10, 10}, context)) return FALSE;
    SetActiveView(static_cast<CView *>(splitter.GetPane(0, 1)));
    return TRUE;
  }
};
IMPLEMENT_DYNCREATE(SplitFrame, CFrameWnd)

class ViewsTest : public vldgui::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    g_trace.clear();
  }
  SplitFrame *open(CWinApp &app) {
    auto *tmpl = new CMultiDocTemplate(128, RUNTIME_CLASS(SampleDoc), RUNTIME_CLASS(SplitFrame),
                                       RUNTIME_CLASS(FolderView));
    app.AddDocTemplate(tmpl);
    CDocument *doc = tmpl->OpenDocumentFile(nullptr);
    if (!doc) return nullptr;
    POSITION pos = doc->GetFirstViewPosition();
    auto *frame = static_cast<SplitFrame *>(doc->GetNextView(pos)->GetParentFrame());
    frame->MoveWindow(0, 0, 600, 400);
    app.m_pMainWnd = frame;
    AfxPumpPending();
    return frame;
  }
  static RECT rectOf(CWnd *w) {
    RECT r;
    w->GetWindowRect(&r);
    return r;
  }
};

TEST_F(ViewsTest, StaticSplitterPlacesItsPanesAndKeepsTheFirstColumnsWidth) {
  CWinApp app;
  SplitFrame *frame = open(app);
  ASSERT_NE(frame, nullptr);
  CSplitterWnd &s = frame->splitter;
  auto *tree = dynamic_cast<FolderView *>(s.GetPane(0, 0));
  auto *list = dynamic_cast<FileView *>(s.GetPane(0, 1));
  ASSERT_NE(tree, nullptr);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(s.GetPane(0, 2), nullptr);
  EXPECT_EQ(s.GetPane(1, 0), nullptr);
  EXPECT_EQ(list->GetDlgCtrlID(), AFX_IDW_PANE_FIRST + 1);
  EXPECT_EQ(frame->GetActiveView(), list);
  // Both panes joined the document and had their initial update.
  EXPECT_EQ(tree->GetDocument(), list->GetDocument());
  EXPECT_EQ(tree->GetTreeCtrl().GetCount(), 2u);
  EXPECT_EQ(list->GetListCtrl().GetItemCount(), 3);

  RECT client;
  s.GetClientRect(&client);
  RECT left = rectOf(tree), right = rectOf(list);
  EXPECT_EQ(left.right - left.left, 150);
  EXPECT_EQ(right.left - left.right, CSplitterWnd::kBar);
  EXPECT_EQ(right.right - left.left, client.right);
  EXPECT_EQ(right.bottom - right.top, client.bottom);

  // A new width for the first column, and a frame that grows: the last
  // column takes the rest.
  s.SetColumnInfo(0, 200, 10);
  frame->MoveWindow(0, 0, 700, 400);
  EXPECT_TRUE(vldgui::pumpUntil([&] {
    RECT c;
    s.GetClientRect(&c);
    RECT r = rectOf(list);
    return rectOf(tree).right - rectOf(tree).left == 200 && r.right - rectOf(tree).left == c.right;
  }));
  int current = 0, min = 0;
  s.GetColumnInfo(0, current, min);
  EXPECT_EQ(current, 200);
  EXPECT_EQ(min, 10);

  // A place is filled once; the grid has its limits.
  CCreateContext none;
  EXPECT_FALSE(s.CreateView(0, 1, RUNTIME_CLASS(FileView), SIZE{10, 10}, &none));
  EXPECT_FALSE(s.CreateView(0, 2, RUNTIME_CLASS(FileView), SIZE{10, 10}, &none));
  CSplitterWnd other;
  EXPECT_FALSE(other.CreateStatic(frame, 0, 2));
  EXPECT_FALSE(other.CreateStatic(frame, 1, 17));
}

TEST_F(ViewsTest, TreeViewGetsItsControlsNotificationsAndClicks) {
  CWinApp app;
  SplitFrame *frame = open(app);
  ASSERT_NE(frame, nullptr);
  auto *view = static_cast<FolderView *>(frame->splitter.GetPane(0, 0));
  CTreeCtrl &tree = view->GetTreeCtrl();
  EXPECT_EQ(tree.GetSafeHwnd(), view->GetSafeHwnd());
  HTREEITEM alpha = tree.GetRootItem();
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(tree.GetItemText(alpha), "alpha");
  EXPECT_GT(view->asks, 0);

  ASSERT_TRUE(tree.Expand(alpha, TVE_EXPAND));
  EXPECT_EQ(g_trace, (std::vector<std::string>{"expanding:alpha"}));
  ASSERT_NE(tree.GetChildItem(alpha), nullptr);
  EXPECT_EQ(tree.GetItemText(tree.GetChildItem(alpha)), "child");

  // A click on beta's label: the view's handler, then the default moves
  // the caret there.
  HTREEITEM beta = tree.GetNextSiblingItem(alpha);
  ASSERT_TRUE(tree.Expand(alpha, TVE_COLLAPSE));
  EXPECT_EQ(g_trace, (std::vector<std::string>{"expanding:alpha", "collapsing:alpha"}));
  AfxPumpPending();
  RECT row{};
  ASSERT_TRUE(tree.GetItemRect(beta, &row, TRUE));
  CPoint label((row.left + row.right) / 2, (row.top + row.bottom) / 2);
  g_trace.clear();
  ASSERT_TRUE(CTestRobot::ClickAt(view, label));
  EXPECT_EQ(g_trace, (std::vector<std::string>{"tree-click"}));
  EXPECT_EQ(tree.GetSelectedItem(), beta);
  // A handler that leaves out the default keeps the caret where it was.
  view->passClicks = false;
  ASSERT_TRUE(tree.GetItemRect(alpha, &row, TRUE));
  ASSERT_TRUE(CTestRobot::ClickAt(view, CPoint((row.left + row.right) / 2, (row.top + row.bottom) / 2)));
  EXPECT_EQ(tree.GetSelectedItem(), beta);

  // The control object lets go of the window with the view.
  frame->DestroyWindow();
  AfxPumpPending();
}

TEST_F(ViewsTest, ListViewGetsItsControlsNotificationsAndClicks) {
  CWinApp app;
  SplitFrame *frame = open(app);
  ASSERT_NE(frame, nullptr);
  auto *view = static_cast<FileView *>(frame->splitter.GetPane(0, 1));
  CListCtrl &list = view->GetListCtrl();
  EXPECT_EQ(view->names(), (std::vector<std::string>{"b.txt", "a.txt", "c.txt"}));
  EXPECT_EQ(list.GetItemText(1, 1), "300");

  ASSERT_TRUE(CTestRobot::ClickColumn(&frame->splitter, AFX_IDW_PANE_FIRST + 1, 1));
  EXPECT_EQ(g_trace, (std::vector<std::string>{"column:1"}));
  EXPECT_EQ(view->names(), (std::vector<std::string>{"c.txt", "b.txt", "a.txt"}));

  // Clicks select one item alone; with Ctrl they add to the selection.
  RECT row{};
  ASSERT_TRUE(list.GetItemRect(0, &row, LVIR_LABEL));
  const int x = (row.left + row.right) / 2, height = row.bottom - row.top;
  auto click = [&](int index) {
    RECT r{};
    list.GetItemRect(index, &r, LVIR_LABEL);
    return CTestRobot::ClickAt(view, CPoint(x, (r.top + r.bottom) / 2));
  };
  ASSERT_GT(height, 0);
  g_trace.clear();
  ASSERT_TRUE(click(2));
  EXPECT_EQ(g_trace, (std::vector<std::string>{"list-click"}));
  EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), 2);
  ASSERT_TRUE(click(0));
  EXPECT_EQ(list.GetSelectedCount(), 1u);
  EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), 0);
  view->SendMessage(WM_LBUTTONDOWN, MK_CONTROL, MAKELPARAM(x, (row.top + row.bottom) / 2 + 2 * height));
  EXPECT_EQ(list.GetSelectedCount(), 2u);
}

// A host name need not be valid UTF-8 (any bytes but "/" and NUL): in a
// list, a tree and a title it is shown with each byte that is no character
// as U+FFFD and everything else as it is, never as an empty text.
TEST_F(ViewsTest, TextsThatAreNotUtf8AreShownWithTheirCharacters) {
  CWinApp app;
  SplitFrame *frame = open(app);
  ASSERT_NE(frame, nullptr);
  const struct {
    const char *given, *shown;
  } cases[] = {
      {"plain.txt", "plain.txt"},
      {"caf\xC3\xA9 \xCF\x89.txt", "caf\xC3\xA9 \xCF\x89.txt"},
      {"bad\xFFname", "bad\xEF\xBF\xBDname"},
      {"caf\xE9.txt", "caf\xEF\xBF\xBD.txt"},                    // Latin-1
      {"cut\xCF", "cut\xEF\xBF\xBD"},                            // a character cut short
      {"over\xC0\xAFlong", "over\xEF\xBF\xBD\xEF\xBF\xBDlong"},     // an overlong "/"
      {"\xFF\xC3\xA9", "\xEF\xBF\xBD\xC3\xA9"},
  };
  CListCtrl &list = static_cast<FileView *>(frame->splitter.GetPane(0, 1))->GetListCtrl();
  CTreeCtrl &tree = static_cast<FolderView *>(frame->splitter.GetPane(0, 0))->GetTreeCtrl();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.shown);
    const int at = list.InsertItem(list.GetItemCount(), c.given);
    ASSERT_GE(at, 0);
    EXPECT_EQ(list.GetItemText(at, 0).str(), c.shown);
    ASSERT_TRUE(list.SetItemText(at, 1, c.given));
    EXPECT_EQ(list.GetItemText(at, 1).str(), c.shown);
    HTREEITEM item = tree.InsertItem(c.given);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(tree.GetItemText(item).str(), c.shown);
    frame->SetWindowText(c.given);
    CString title;
    frame->GetWindowText(title);
    EXPECT_EQ(title.str(), c.shown);
  }
  frame->DestroyWindow();
  AfxPumpPending();
}

}  // namespace

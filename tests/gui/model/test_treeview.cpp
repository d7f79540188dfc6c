// The tree and list panes over a local model of a real temporary tree,
// under Xvfb and driven by the robot: the tree filled lazily from the
// model, a tick on a folder's state picture that reaches its listed files
// and its ancestors, clicks that do nothing while the model is busy, and
// the list sorted by a column click.

#include "findres.h"
#include "fsdelwin.h"
#include "guibackw.h"
#include "guisrc.h"
#include "guirc.h"
#include "guiview.h"
#include "guiwin.h"
#include "restview.h"
#include "retrview.h"

#include "afxext.h"
#include "coreinit.h"
#include "fileio.h"
#include "files_support.h"
#include "gui_support.h"
#include "mempool.h"
#include "testsupport.h"
#include "veqnls.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The status texts the tree pane sends to its window.
class StatusWindow : public DBaseWindow {
 public:
  StatusWindow() : DBaseWindow(0) {}
  int WindowEvent(int code, intptr_t arg) override {
    if (code == runcode::kStatusText) texts.push_back(reinterpret_cast<const char *>(arg));
    return 0;
  }
  std::vector<std::string> texts;
};

class PaneFrame : public CFrameWnd {
 public:
  CSplitterWnd splitter;
  BOOL OnCreateClient(LPCREATESTRUCT, CCreateContext *context) override {
    return splitter.CreateStatic(this, 1, 2) &&
           splitter.CreateView(0, 0, RUNTIME_CLASS(DHierArrayView), SIZE{240, 10}, context) &&
           splitter.CreateView(0, 1, RUNTIME_CLASS(DListArrayView), SIZE{10, 10}, context);
  }
  DHierArrayView *tree() { return static_cast<DHierArrayView *>(splitter.GetPane(0, 0)); }
  DListArrayView *list() { return static_cast<DListArrayView *>(splitter.GetPane(0, 1)); }
};

class TreeViewTest : public vldgui::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    // The client's own language library: its pictures and menus.
    const char *src = std::getenv("VLD_TEST_SOURCE_DIR");
    setenv("VLDPLAT_LIBPATH", (std::string(src ? src : ".") + "/client/gui").c_str(), 1);
    client_ = AfxLoadResourceLibrary("vdc30enu.dll");
    ASSERT_NE(client_, nullptr);
    AfxSetResourceHandle(client_);
    coreGlobalInit();
    const char *bin = std::getenv("VLD_TEST_BINARY_DIR");
    ASSERT_EQ(NLInit((std::string(bin ? bin : ".") + "/vdcameng.txt").c_str(), 30, nullptr), 0);

    const std::string d = tree_.file("c");
    std::filesystem::create_directories(d + "/docs/Sub");
    std::filesystem::create_directories(d + "/empty");
    std::filesystem::create_directories(d + "/gone/inner");
    vldtest::writeFile(d + "/docs/b.txt", "bbbbbbbbbbbb");
    vldtest::writeFile(d + "/docs/a.txt", "aaaa");
    vldtest::writeFile(d + "/docs/C.txt", "cccccccc");
    vldtest::writeFile(d + "/docs/Sub/x.txt", "x");
    platform_ = std::make_unique<vldtest::ScopedPlatform>("C=" + d + ",type=NTFS,label=DATA", "NT");
    fioResetFsTypeCache();
    mempoolInit();

    model_ = std::make_unique<DLocalTreeData>(GUI_MODEL_BACKUP);
    TreeNode root = model_->cgAddSibling(nullptr, model_->cgNewNodeItem("NODE1", 0));
    ASSERT_EQ(model_->cgExpand(root, 0, 0), 0);
    model_->cgSetExpanded(root, 1);

    // The frame carries the backup window's menu.
    frame_ = new PaneFrame;
    CCreateContext ctx;
    ASSERT_TRUE(frame_->LoadFrame(bwid::kDocTemplate, WS_OVERLAPPEDWINDOW, nullptr, &ctx));
    frame_->MoveWindow(0, 0, 700, 420);
    frameHwnd_ = frame_->GetSafeHwnd();
    tree = frame_->tree();
    list = frame_->list();
    ASSERT_NE(tree, nullptr);
    ASSERT_NE(list, nullptr);
    tree->cgSetOwner(&status);
    tree->cgSetModel(model_.get());
    tree->cgSetListPane(list);
    list->cgAttachData(model_.get());
    list->cgSetTreePane(tree);
    ASSERT_TRUE(treeStates_.Create(157, 16, 1, RGB(255, 0, 0)));
    ASSERT_TRUE(listStates_.Create(159, 16, 1, RGB(255, 0, 0)));
    ASSERT_TRUE(objects_.Create(173, 16, 1, RGB(255, 0, 0)));
    tree->GetTreeCtrl().SetImageList(&treeStates_, TVSIL_STATE);
    tree->GetTreeCtrl().SetImageList(&objects_, TVSIL_NORMAL);
    list->GetListCtrl().SetImageList(&listStates_, LVSIL_STATE);
    list->GetListCtrl().SetImageList(&objects_, LVSIL_SMALL);
    int column = 0;
    for (auto [id, width] : {std::pair{15101, 175}, {15102, 80}, {15103, 110}})
      list->GetListCtrl().InsertColumn(column++, guiGetMessageText(id), LVCFMT_LEFT, width);
    tree->cgFillRoot();
    frame_->ShowWindow(SW_SHOW);
    AfxPumpPending();
  }
  void TearDown() override {
    if (frameHwnd_ && CWnd::FromHandle(frameHwnd_)) frame_->DestroyWindow();
    AfxPumpPending();
    model_.reset();
    platform_.reset();
    fioResetFsTypeCache();
    NLTerm();
    AfxSetResourceHandle(nullptr);
    AfxFreeResourceLibrary(client_);
    GuiTest::TearDown();
  }

  // The child item of parent whose text is name (names shown without their
  // leading separator).
  HTREEITEM child(HTREEITEM parent, const std::string &name) {
    CTreeCtrl &t = tree->GetTreeCtrl();
    for (HTREEITEM h = parent ? t.GetChildItem(parent) : t.GetRootItem(); h; h = t.GetNextSiblingItem(h))
      if (t.GetItemText(h).str().rfind(name, 0) == 0) return h;
    return nullptr;
  }
  std::vector<std::string> children(HTREEITEM parent) {
    CTreeCtrl &t = tree->GetTreeCtrl();
    std::vector<std::string> out;
    for (HTREEITEM h = t.GetChildItem(parent); h; h = t.GetNextSiblingItem(h)) out.push_back(t.GetItemText(h).str());
    return out;
  }
  // Opens the fixed drives' group, drive C: and its folder docs; docs.
  HTREEITEM openDocs() {
    CTreeCtrl &t = tree->GetTreeCtrl();
    HTREEITEM fixed = t.GetChildItem(t.GetRootItem());
    t.Expand(fixed, TVE_EXPAND);
    drive = t.GetChildItem(fixed);
    t.Expand(drive, TVE_EXPAND);
    return child(drive, "docs");
  }
  // A point of the item's row where the hit test says flag.
  bool pointOn(HTREEITEM item, UINT flag, CPoint &out) {
    RECT row{};
    if (!tree->GetTreeCtrl().GetItemRect(item, &row, FALSE)) return false;
    for (int x = 0; x < row.right; ++x) {
      UINT flags = 0;
      CPoint p(x, (row.top + row.bottom) / 2);
      if (tree->GetTreeCtrl().HitTest(p, &flags) == item && (flags & flag)) {
        out = p;
        return true;
      }
    }
    return false;
  }
  UINT treeState(HTREEITEM item) { return tree->GetTreeCtrl().GetItemState(item, TVIS_STATEIMAGEMASK); }
  std::vector<UINT> listStates() {
    std::vector<UINT> out;
    for (int i = 0; i < list->GetListCtrl().GetItemCount(); ++i)
      out.push_back(list->GetListCtrl().GetItemState(i, LVIS_STATEIMAGEMASK));
    return out;
  }
  std::vector<std::string> listNames() {
    std::vector<std::string> out;
    for (int i = 0; i < list->GetListCtrl().GetItemCount(); ++i)
      out.push_back(list->GetListCtrl().GetItemText(i, 0).str());
    return out;
  }

  DHierArrayView *tree = nullptr;
  DListArrayView *list = nullptr;
  HTREEITEM drive = nullptr;
  StatusWindow status;

 protected:
  vldtest::TempDir tree_;

 private:
  HINSTANCE client_ = nullptr;
  std::unique_ptr<vldtest::ScopedPlatform> platform_;
  filestest::CurrentOptions opts_;
  std::unique_ptr<DLocalTreeData> model_;
  PaneFrame *frame_ = nullptr;
  HWND frameHwnd_ = nullptr;
  CImageList treeStates_, listStates_, objects_;

 protected:
  DLocalTreeData &model() { return *model_; }
  PaneFrame *frame() { return frame_; }
};

TEST(PaneStateImages, FollowTheSelectionType) {
  DHierArrayView tree;
  DListArrayView list;
  const struct {
    int type;
    UINT tree, list;
  } rows[] = {{GUI_SEL_NONE, 3, 4}, {GUI_SEL_PARTLY, 2, 3}, {GUI_SEL_ALL_BELOW, 4, 5}, {GUI_SEL_WHOLE, 1, 2}};
  for (const auto &r : rows) {
    EXPECT_EQ(tree.cgTreeStateImage(r.type), INDEXTOSTATEIMAGEMASK(r.tree)) << r.type;
    EXPECT_EQ(list.cgListStateImage(r.type), INDEXTOSTATEIMAGEMASK(r.list)) << r.type;
  }
}

TEST_F(TreeViewTest, TheTreeFillsLazilyAndAFolderWithoutSubfoldersLosesItsButton) {
  CTreeCtrl &t = tree->GetTreeCtrl();
  HTREEITEM root = t.GetRootItem();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(t.GetItemText(root), "NODE1");
  EXPECT_TRUE(t.GetItemState(root, TVIS_EXPANDED) & TVIS_EXPANDED);
  EXPECT_EQ(children(root).size(), 3u);
  EXPECT_EQ(t.GetChildItem(t.GetChildItem(root)), nullptr) << "no drive is read before its group opens";

  HTREEITEM docs = openDocs();
  ASSERT_NE(docs, nullptr);
  EXPECT_EQ(t.GetItemText(drive).str().find(" (C:)") != std::string::npos, true) << t.GetItemText(drive).str();
  EXPECT_EQ(children(drive), (std::vector<std::string>{"docs", "empty", "gone"}));
  EXPECT_EQ(treeState(docs), INDEXTOSTATEIMAGEMASK(3));
  EXPECT_TRUE(t.ItemHasChildren(docs));
  EXPECT_EQ(t.GetChildItem(docs), nullptr) << "a folder's children come when it opens";

  EXPECT_FALSE(t.ItemHasChildren(child(drive, "empty")));

  // A folder whose only subfolder went after the drive was read: opening
  // it finds nothing, and its button goes.
  HTREEITEM gone = child(drive, "gone");
  ASSERT_TRUE(t.ItemHasChildren(gone));
  std::filesystem::remove(tree_.file("c") + "/gone/inner");
  t.Expand(gone, TVE_EXPAND);
  EXPECT_FALSE(t.ItemHasChildren(gone));
  EXPECT_EQ(t.GetChildItem(gone), nullptr);
  auto n = reinterpret_cast<TreeNode>(t.GetItemData(gone));
  EXPECT_EQ(model().cgIsLoaded(n), 1);
  EXPECT_EQ(model().cgIsExpanded(n), 0);
  t.Expand(docs, TVE_EXPAND);
  EXPECT_EQ(children(docs), std::vector<std::string>{"Sub"});
  ASSERT_FALSE(status.texts.empty());
  EXPECT_NE(status.texts.back().find("docs"), std::string::npos) << status.texts.back();
}

// As in the restore window, where a folder that holds anything may have
// children: it shows an expander until it is read. Read by opening it or
// by listing its files, a folder without subfolders has nothing to open in
// the tree and its expander goes; one with subfolders keeps it.
TEST_F(TreeViewTest, AFolderOfFilesAloneLosesItsExpanderOnceRead) {
  std::filesystem::create_directories(tree_.file("c") + "/letters");
  vldtest::writeFile(tree_.file("c") + "/letters/a.txt", "a");
  model().cgSetOptions(GUI_OPT_ANY_ENTRY);
  CTreeCtrl &t = tree->GetTreeCtrl();
  HTREEITEM docs = openDocs();
  ASSERT_NE(docs, nullptr);
  HTREEITEM letters = child(drive, "letters");
  ASSERT_NE(letters, nullptr);
  EXPECT_TRUE(t.ItemHasChildren(letters)) << "not read yet";
  EXPECT_FALSE(t.ItemHasChildren(child(drive, "empty")));

  // Opened: Sub holds a file and no folder.
  t.Expand(docs, TVE_EXPAND);
  HTREEITEM sub = child(docs, "Sub");
  ASSERT_NE(sub, nullptr);
  EXPECT_TRUE(t.ItemHasChildren(sub)) << "not read yet";
  t.Expand(sub, TVE_EXPAND);
  EXPECT_FALSE(t.ItemHasChildren(sub)) << "opened, it has no subfolders";
  EXPECT_EQ(t.GetChildItem(sub), nullptr);
  EXPECT_TRUE(t.ItemHasChildren(docs)) << "it has Sub";

  // Listed: a click on the folder's name reads it for the list.
  AfxPumpPending();
  CPoint label;
  ASSERT_TRUE(pointOn(letters, TVHT_ONITEMLABEL, label));
  ASSERT_TRUE(CTestRobot::ClickAt(tree, label));
  EXPECT_EQ(listNames(), std::vector<std::string>{"a.txt"});
  EXPECT_FALSE(t.ItemHasChildren(letters)) << "read for the list, it has no subfolders";
  t.Expand(letters, TVE_EXPAND);
  EXPECT_EQ(t.GetChildItem(letters), nullptr);
  EXPECT_EQ(listNames(), std::vector<std::string>{"a.txt"});
}

TEST_F(TreeViewTest, ATickOnAFolderReachesItsListedFilesAndItsAncestors) {
  HTREEITEM docs = openDocs();
  ASSERT_NE(docs, nullptr);
  AfxPumpPending();
  CPoint label, box;
  ASSERT_TRUE(pointOn(docs, TVHT_ONITEMLABEL, label));
  ASSERT_TRUE(pointOn(docs, TVHT_ONITEMSTATEICON, box));

  // A click on the label lists the folder's files.
  ASSERT_TRUE(CTestRobot::ClickAt(tree, label));
  EXPECT_EQ(list->cgGetShownTreeItem(), docs);
  EXPECT_EQ(listNames(), (std::vector<std::string>{"a.txt", "b.txt", "C.txt"}));
  EXPECT_EQ(listStates(), std::vector<UINT>(3, INDEXTOSTATEIMAGEMASK(4)));
  EXPECT_EQ(treeState(docs), INDEXTOSTATEIMAGEMASK(3));

  // A click on its state picture ticks it, its files and, partly, every
  // ancestor.
  ASSERT_TRUE(CTestRobot::ClickAt(tree, box));
  EXPECT_EQ(treeState(docs), INDEXTOSTATEIMAGEMASK(1));
  EXPECT_EQ(listStates(), std::vector<UINT>(3, INDEXTOSTATEIMAGEMASK(2)));
  CTreeCtrl &t = tree->GetTreeCtrl();
  for (HTREEITEM up = t.GetParentItem(docs); up; up = t.GetParentItem(up))
    EXPECT_EQ(treeState(up), INDEXTOSTATEIMAGEMASK(2)) << t.GetItemText(up).str();
  EXPECT_EQ(treeState(child(drive, "empty")), INDEXTOSTATEIMAGEMASK(3));

  if (const char *shots = std::getenv("VLD_SHOTS_DIR"))
    AfxSaveWindowPicture(frame(), (std::string(shots) + "/tree-and-list-panes.png").c_str());

  // Unticking one listed file leaves the folder partly selected.
  RECT row{};
  ASSERT_TRUE(list->GetListCtrl().GetItemRect(0, &row, LVIR_BOUNDS));
  CPoint fileBox(-1, -1);
  for (int x = 0; x < row.right && fileBox.x < 0; ++x) {
    UINT flags = 0;
    if (list->GetListCtrl().HitTest(CPoint(x, (row.top + row.bottom) / 2), &flags) == 0 &&
        (flags & LVHT_ONITEMSTATEICON))
      fileBox = CPoint(x, (row.top + row.bottom) / 2);
  }
  ASSERT_GE(fileBox.x, 0);
  ASSERT_TRUE(CTestRobot::ClickAt(list, fileBox));
  EXPECT_EQ(list->GetListCtrl().GetItemState(0, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(4));
  EXPECT_EQ(treeState(docs), INDEXTOSTATEIMAGEMASK(2));

  // The folder's tick again: everything below is ticked, then unticked.
  ASSERT_TRUE(CTestRobot::ClickAt(tree, box));
  EXPECT_EQ(treeState(docs), INDEXTOSTATEIMAGEMASK(1));
  ASSERT_TRUE(CTestRobot::ClickAt(tree, box));
  EXPECT_EQ(treeState(docs), INDEXTOSTATEIMAGEMASK(3));
  EXPECT_EQ(listStates(), std::vector<UINT>(3, INDEXTOSTATEIMAGEMASK(4)));
  for (HTREEITEM up = t.GetParentItem(docs); up; up = t.GetParentItem(up))
    EXPECT_EQ(treeState(up), INDEXTOSTATEIMAGEMASK(3)) << t.GetItemText(up).str();
}

TEST_F(TreeViewTest, ClicksWhileTheModelIsBusyDoNothing) {
  HTREEITEM docs = openDocs();
  AfxPumpPending();
  CPoint label, box;
  ASSERT_TRUE(pointOn(docs, TVHT_ONITEMLABEL, label));
  ASSERT_TRUE(pointOn(docs, TVHT_ONITEMSTATEICON, box));
  ASSERT_EQ(model().cgLock(), 1);
  ASSERT_TRUE(CTestRobot::ClickAt(tree, box));
  ASSERT_TRUE(CTestRobot::ClickAt(tree, label));
  EXPECT_EQ(treeState(docs), INDEXTOSTATEIMAGEMASK(3));
  EXPECT_EQ(model().cgGetSelType(reinterpret_cast<TreeNode>(tree->GetTreeCtrl().GetItemData(docs))), GUI_SEL_NONE);
  EXPECT_EQ(list->GetListCtrl().GetItemCount(), 0);
  // Nor does an expansion: the folder stays unloaded.
  tree->GetTreeCtrl().Expand(docs, TVE_EXPAND);
  EXPECT_EQ(tree->GetTreeCtrl().GetChildItem(docs), nullptr);
  model().cgUnlock();

  ASSERT_TRUE(CTestRobot::ClickAt(tree, box));
  EXPECT_EQ(treeState(docs), INDEXTOSTATEIMAGEMASK(1));
}

TEST_F(TreeViewTest, AColumnClickSortsTheList) {
  HTREEITEM docs = openDocs();
  AfxPumpPending();
  CPoint label;
  ASSERT_TRUE(pointOn(docs, TVHT_ONITEMLABEL, label));
  ASSERT_TRUE(CTestRobot::ClickAt(tree, label));
  ASSERT_EQ(listNames(), (std::vector<std::string>{"a.txt", "b.txt", "C.txt"}));

  ASSERT_TRUE(CTestRobot::ClickColumn(&frame()->splitter, AFX_IDW_PANE_FIRST + 1, 1));
  EXPECT_EQ(list->SortColumn(), 1);
  EXPECT_EQ(listNames(), (std::vector<std::string>{"a.txt", "C.txt", "b.txt"}));
  ASSERT_TRUE(CTestRobot::ClickColumn(&frame()->splitter, AFX_IDW_PANE_FIRST + 1, 0));
  EXPECT_EQ(listNames(), (std::vector<std::string>{"a.txt", "b.txt", "C.txt"}));

  // The sort commands wait for a busy model; the column keeps its order.
  ASSERT_EQ(model().cgLock(), 1);
  list->SendMessage(WM_COMMAND, MAKEWPARAM(vcmd::kSortSize, 0), 0);
  EXPECT_EQ(listNames(), (std::vector<std::string>{"a.txt", "b.txt", "C.txt"}));
  model().cgUnlock();
  list->SendMessage(WM_COMMAND, MAKEWPARAM(vcmd::kSortSize, 0), 0);
  EXPECT_EQ(listNames(), (std::vector<std::string>{"a.txt", "C.txt", "b.txt"}));
}

// The menus of the client's windows hold the commands their windows
// handle, so a user reaches each from the menu bar and not only from a
// pane's right-click menu.
TEST_F(TreeViewTest, TheWindowsMenusOfferTheCommandsTheirWindowsHandle) {
  const std::vector<UINT> expandCollapse{vcmd::kExpand, vcmd::kExpandAll, vcmd::kCollapse, vcmd::kCollapseAll};
  const std::vector<UINT> selection{32820, 32821, frcmd::kFind, frcmd::kNothing};
  std::vector<UINT> selectionView{vcmd::kSortName, vcmd::kSortSize, vcmd::kSortDate};
  selectionView.insert(selectionView.end(), expandCollapse.begin(), expandCollapse.end());
  const struct {
    UINT menu;
    const char *popup;
    std::vector<UINT> commands;
  } rows[] = {
      {108, "&View", {ID_VIEW_TOOLBAR}},
      {108, "&Help", {32833}},
      {rwid::kDocTemplate, "&Edit", {32772, 32820, 32821}},
      {rwid::kDocTemplate, "&Utilities", {32826, 32827, 32838, 32839}},
      {rwid::kDocTemplate, "&View", expandCollapse},
      {rwid::kDocTemplate, "&Help", {32833}},
      {rtid::kDocTemplate, "&Edit", {32772, 32820, 32821}},
      {rtid::kDocTemplate, "&Utilities", {32826, 32827, 32838, 32839}},
      {rtid::kDocTemplate, "&View", expandCollapse},
      {bwid::kDocTemplate, "&Edit", selection},
      {bwid::kDocTemplate, "&View", selectionView},
      {188, "&Edit", selection},
      {188, "&View", selectionView},
      {3080, "&Edit", selection},
      {3080, "&View", selectionView},
      {frid::kDocTemplate, "&Edit", {32820, 32821, frcmd::kToggleFound}},
      {frid::kDocTemplate, "&View", {vcmd::kSortName, frcmd::kSortPath, vcmd::kSortSize, vcmd::kSortDate}},
      {fsdelids::kDocTemplate, "&View", {fsdelids::kSelectAll, fsdelids::kDeselectAll}},
  };
  for (const auto &r : rows) {
    const std::vector<AfxMenuItem> *menu = AfxGetResourceModule()->FindMenu(r.menu);
    ASSERT_NE(menu, nullptr) << r.menu;
    const AfxMenuItem *popup = nullptr;
    for (const AfxMenuItem &top : *menu)
      if (top.text == r.popup) popup = &top;
    ASSERT_NE(popup, nullptr) << r.menu << " " << r.popup;
    for (UINT command : r.commands) {
      bool found = false;
      for (const AfxMenuItem &item : popup->items) found = found || (item.id == command && !item.grayed);
      EXPECT_TRUE(found) << r.menu << " " << r.popup << " " << command;
    }
  }
  // The file-space delete window keeps its Edit, Actions, Utilities and
  // Window menus grey while it is up: its selection commands are elsewhere.
  const std::vector<AfxMenuItem> *fsdel = AfxGetResourceModule()->FindMenu(fsdelids::kDocTemplate);
  ASSERT_NE(fsdel, nullptr);
  for (int pos : {1, 2, 3, 5})
    for (const AfxMenuItem &item : (*fsdel)[static_cast<size_t>(pos)].items)
      EXPECT_TRUE(item.id != fsdelids::kSelectAll && item.id != fsdelids::kDeselectAll) << pos;
}

// The View menu's four expand and collapse items act on the tree pane's
// caret item: one level, or the whole branch below it.
TEST_F(TreeViewTest, TheViewMenuExpandsAndCollapsesTheCaretBranch) {
  CTreeCtrl &t = tree->GetTreeCtrl();
  HTREEITEM docs = openDocs();
  ASSERT_NE(docs, nullptr);
  auto expanded = [&t](HTREEITEM h) { return (t.GetItemState(h, TVIS_EXPANDED) & TVIS_EXPANDED) != 0; };
  frame()->SetActiveView(tree);
  tree->SetFocus();
  t.SelectItem(docs);
  ASSERT_TRUE(CTestRobot::OpenMenu(frame(), 4));
  CMenu *menu = frame()->GetMenu();
  ASSERT_NE(menu, nullptr);
  for (UINT command : {vcmd::kExpand, vcmd::kExpandAll, vcmd::kCollapse, vcmd::kCollapseAll})
    EXPECT_EQ(menu->GetMenuState(command, MF_BYCOMMAND) & MF_GRAYED, 0u) << command;

  ASSERT_TRUE(CTestRobot::Menu(frame(), vcmd::kExpand));
  EXPECT_TRUE(expanded(docs));
  EXPECT_EQ(children(docs), std::vector<std::string>{"Sub"});
  ASSERT_TRUE(CTestRobot::Menu(frame(), vcmd::kCollapse));
  EXPECT_FALSE(expanded(docs));

  // The whole drive: every folder below it opens, down to the last level.
  t.SelectItem(drive);
  ASSERT_TRUE(CTestRobot::Menu(frame(), vcmd::kExpandAll));
  EXPECT_TRUE(expanded(drive));
  EXPECT_TRUE(expanded(docs));
  HTREEITEM gone = child(drive, "gone");
  ASSERT_NE(gone, nullptr);
  EXPECT_TRUE(expanded(gone));
  EXPECT_EQ(children(gone), std::vector<std::string>{"inner"});
  ASSERT_TRUE(CTestRobot::Menu(frame(), vcmd::kCollapseAll));
  EXPECT_FALSE(expanded(drive));
  EXPECT_FALSE(expanded(docs));
  EXPECT_FALSE(expanded(gone));
  // Expanding again finds the branch as the model kept it.
  ASSERT_TRUE(CTestRobot::Menu(frame(), vcmd::kExpand));
  EXPECT_TRUE(expanded(drive));
  EXPECT_FALSE(expanded(docs));
  if (const char *dir = std::getenv("VLD_SHOTS_DIR")) {
    EXPECT_TRUE(AfxSaveWindowPicture(frame(), (std::string(dir) + "/panes-menu.png").c_str()));
  }
}

// The hub puts the language library's texts on the main menu: every item
// a window's menu shows has its text in the string table, and it is the
// item's own text.
TEST_F(TreeViewTest, EveryMenuItemTextIsInTheStringTable) {
  const std::pair<UINT, UINT> texts[] = {
      {32815, 12212}, {32820, 12214}, {32821, 12215}, {32794, 12241}, {32795, 12242}, {32796, 12243},
      {32797, 12244}, {32798, 12245}, {32799, 12246}, {32800, 12247}, {32801, 12248}, {32802, 12249},
      {32803, 12250}, {32804, 12251}, {32833, 12276}, {59392, 12252}, {32772, 12211}};
  const UINT menus[] = {108, bwid::kDocTemplate, rwid::kDocTemplate, frid::kDocTemplate};
  for (auto [command, string] : texts) {
    CString text;
    ASSERT_TRUE(text.LoadString(string)) << string;
    bool shown = false;
    for (UINT id : menus)
      for (const AfxMenuItem &top : *AfxGetResourceModule()->FindMenu(id))
        for (const AfxMenuItem &item : top.items)
          if (item.id == command) {
            shown = true;
            EXPECT_EQ(item.text, text.str()) << id << " " << command;
          }
    EXPECT_TRUE(shown) << command;
  }
  for (UINT string : {12261u, 12271u}) {
    CString text;
    EXPECT_TRUE(text.LoadString(string) && text.GetLength() > 0) << string;
  }
}

}  // namespace

// The selection model and the data-source base over a scripted source: how
// a tick flows down and up, the types new items get, the busy lock, the
// lazy load and its guards, the walk of the selection with and without a
// filter, and paths to nodes and back.

#include "guitree.h"

#include "guiapp.h"
#include "guisearch.h"
#include "ntfileio.h"

#include "afxtest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// A source whose directories are listed from a table: "dirs" and "files"
// by full path (file space plus path). Counts its loads.
class ScriptedSource : public DTreeDataSource {
 public:
  ScriptedSource() : DTreeDataSource(GUI_MODEL_BACKUP) {}
  std::map<std::string, std::vector<std::string>> dirs, files;
  int loads = 0;
  bool reenter = false;
  // Holds what the nested cgExpand gave back. It is written only when reenter is set, so 0 here
  // can also mean that no nested call was made.
  int reenterResult = 0;

  // The base calls this to fill a node. Mode is a bit mask: bit 0 adds the folders, bit 1 the
  // files, and a load of both sets the two. The node's own type goes to each new item, which
  // derives its starting type from it.
  int cgExpandByKind(TreeNode n, int mode) override {
    ++loads;
    // The nested call names the very node being loaded, while the outer cgExpand is still running.
    // Its result is kept aside because this method itself still reports success.
    if (reenter) reenterResult = cgExpand(n, 0, 0);
    char full[GUI_PATH_MAX + 1];
    cgGetFullPath(n, full, sizeof full);
    const std::string key = full;
    const int type = cgGetSelType(n);
    if (mode & 1)
      for (const std::string &d : dirs[key])
        cgAddChild(n, cgNewDirItem(d.c_str(), nullptr, nullptr, dirs.count(key + d) ? 1 : 0, type));
    if (mode & 2)
      for (const std::string &f : files[key]) cgAddLeaf(n, cgNewFileItem(f.c_str(), nullptr, nullptr, type));
    return 0;
  }
};

// NODE1 > C: > \a (files \a1 \a2, sub-folder \sub with \x) and \b (file \b1).
class TreeDataTest : public ::testing::Test {
 public:
  // Names are put in the tables as \b before \a and \a2 before \a1, yet the walks further down
  // expect \a before \b and \a1 before \a2. Tests must not count on the order of these tables.
  void SetUp() override {
    src.dirs["C:"] = {"\\b", "\\a"};
    src.dirs["C:\\a"] = {"\\sub"};
    src.files["C:\\a"] = {"\\a2", "\\a1"};
    src.files["C:\\a\\sub"] = {"\\x"};
    src.files["C:\\b"] = {"\\b1"};
    root = src.cgAddSibling(nullptr, src.cgNewNodeItem("NODE1", 0));
    fs = src.cgAddChild(root, src.cgNewFileSpaceItem("C:", 0));
    // Loads every level now, so the lookups below find nodes that are already there and the tests
    // start from a complete tree.
    ASSERT_EQ(src.cgLoadSubtree(root, 0), 0);
    // The upper-case name finds \a, so the lookup of a child ignores case.
    a = src.cgFindChild(fs, "\\A");
    b = src.cgFindChild(fs, "\\b");
    sub = src.cgFindChild(a, "\\sub");
    // The leaf lookups below walk from these nodes. A failed assertion leaves SetUp here, and the
    // test body is then not run.
    ASSERT_TRUE(a && b && sub);
    a1 = leaf(a, "\\a1");
    a2 = leaf(a, "\\a2");
    b1 = leaf(b, "\\b1");
    x = leaf(sub, "\\x");
  }
  // Compares names exactly, unlike cgFindChild, and looks only at the files directly in n. It
  // gives null when none has the name.
  TreeNode leaf(TreeNode n, const char *name) {
    for (TreeNode l = src.cgGetFirstLeaf(n); l; l = src.cgGetNext(l))
      if (std::strcmp(src.cgGetItemName(l), name) == 0) return l;
    return nullptr;
  }
  // One digit for each node, in the order root, C:, \a, \a1, \a2, \sub, \x, \b, \b1. 0 is not
  // selected, 1 partly, 2 full through its children, 3 chosen whole. A new node in the list
  // changes every expected string.
  std::string types() {
    std::string s;
    for (TreeNode n : {root, fs, a, a1, a2, sub, x, b, b1}) s += std::to_string(src.cgGetSelType(n));
    return s;
  }
  ScriptedSource src;
  TreeNode root{}, fs{}, a{}, b{}, sub{}, a1{}, a2{}, b1{}, x{};
};

// Each row: what the user ticks (node, type) in order, then the types of
// root, C:, \a, \a1, \a2, \sub, \x, \b, \b1.
TEST_F(TreeDataTest, TicksFlowDownThroughShownNodesAndUpAsPartlyOrFully) {
  struct Row {
    const char *what;
    std::vector<std::pair<TreeNode TreeDataTest::*, int>> ticks;
    const char *expected;
  };
  // In "a file alone", \x gets 3; \sub holds nothing else and becomes 2; \a still has two unticked
  // files and becomes 1, as do C: and the root, which gives "111002300". Ticking C: itself gives
  // it 3 and the root, whose only child it is, 2.
  const Row rows[] = {
      {"a folder", {{&TreeDataTest::a, 3}}, "113333300"},
      {"both folders", {{&TreeDataTest::a, 3}, {&TreeDataTest::b, 3}}, "223333333"},
      {"one file out of a full folder", {{&TreeDataTest::a, 3}, {&TreeDataTest::b, 3}, {&TreeDataTest::a1, 0}},
       "111033333"},
      {"the whole file space", {{&TreeDataTest::fs, 3}}, "233333333"},
      {"a file alone", {{&TreeDataTest::x, 3}}, "111002300"},
      {"ticked and unticked", {{&TreeDataTest::a, 3}, {&TreeDataTest::a, 0}}, "000000000"},
      {"a derived type is no choice", {{&TreeDataTest::a, 2}, {&TreeDataTest::b, 1}}, "000000000"},
  };
  for (const Row &r : rows) {
    // Puts each node back to 0 one by one, so that no row starts from the ticks of the row before
    // it.
    for (TreeNode n : {root, fs, a, a1, a2, sub, x, b, b1}) src.cgSetSelType(n, 0, 0);
    for (const auto &[node, type] : r.ticks) src.cgSetSelType(this->*node, type, 1);
    EXPECT_EQ(types(), r.expected) << r.what;
  }
}

// A hidden folder keeps its type when its parent is ticked, and still
// counts when the parent's type is worked out again; ticking a hidden node
// changes nothing, above it either.
TEST_F(TreeDataTest, HiddenNodesKeepTheirTypeAndStillCount) {
  src.cgSetShown(sub, 0);
  src.cgSetSelType(a1, 3, 1);
  // Both files of \a are now ticked and only the hidden \sub is not. Were hidden nodes left out of
  // the count, \a would come out as 2 instead of 1.
  src.cgSetSelType(a2, 3, 1);
  EXPECT_EQ(src.cgGetSelType(a), 1) << "the hidden sub-folder is not selected";
  src.cgSetSelType(a, 3, 1);
  EXPECT_EQ(src.cgGetSelType(sub), 0);
  EXPECT_EQ(src.cgGetSelType(x), 0);
  src.cgSetSelType(a, 0, 1);
  src.cgSetShown(b, 0);
  src.cgSetSelType(b, 3, 1);
  EXPECT_EQ(types(), "000000000");
  // A found node takes the tick even when hidden.
  src.cgSetFound(b, 1);
  src.cgSetSelType(b, 3, 1);
  EXPECT_EQ(src.cgGetSelType(b), 3);
  EXPECT_EQ(src.cgGetSelType(fs), 1);
}

// What a new item gets under a parent of each type: the parent's choice of
// none or whole; none under a partly selected parent, whole under one that
// is full through its children.
TEST(TreeItemTest, NewItemsTypeFollowsTheParent) {
  ScriptedSource src;
  // Indexed by the parent's type. 1 and 2 are worked out from children and cannot be handed down
  // as they are, so 1 becomes 0 and 2 becomes 3.
  const int expected[] = {0, 0, 3, 3};
  for (int parent = 0; parent <= 3; ++parent) {
    DTreeItem *d = src.cgNewDirItem("\\d", nullptr, nullptr, 1, parent);
    DTreeItem *f = src.cgNewFileItem("\\f", nullptr, nullptr, parent);
    EXPECT_EQ(d->selType, expected[parent]) << parent;
    EXPECT_EQ(f->selType, expected[parent]) << parent;
    EXPECT_EQ(d->flags, GUI_ITEM_SHOWN | GUI_ITEM_HAS_CHILDREN);
    EXPECT_EQ(f->flags, GUI_ITEM_SHOWN);
    // These items were never added to a tree, so the test still owns them and has to delete them.
    delete d;
    delete f;
  }
  DTreeItem *empty = src.cgNewDirItem("\\e", nullptr, nullptr, 0, 0);
  EXPECT_EQ(empty->flags, GUI_ITEM_SHOWN);
  delete empty;
  EXPECT_EQ(src.cgNewDirItem("\\", nullptr, nullptr, 1, 0), nullptr) << "a folder named \\ is never an item";
}

// The lock is a flag and not a counter: a second cgLock gives 0, and one cgUnlock frees it. It is
// taken again before the tree is built, so adding and reordering nodes here also work while it is
// held.
TEST(TreeItemTest, LockAndReorder) {
  ScriptedSource src;
  EXPECT_EQ(src.cgLock(), 1);
  EXPECT_EQ(src.cgLock(), 0);
  EXPECT_EQ(src.cgIsLocked(), 1);
  src.cgUnlock();
  EXPECT_EQ(src.cgLock(), 1);

  TreeNode top = src.cgAddChild(nullptr, src.cgNewNodeItem("N", 0));
  EXPECT_EQ(src.cgGetRoot(), top) << "a child of no parent is a top-level node";
  EXPECT_EQ(src.cgGetDepth(top), 1);
  TreeNode c1 = src.cgAddChild(top, src.cgNewDirItem("\\1", nullptr, nullptr, 0, 0));
  TreeNode c2 = src.cgAddChild(top, src.cgNewDirItem("\\2", nullptr, nullptr, 0, 0));
  TreeNode c3 = src.cgAddSibling(c2, src.cgNewDirItem("\\3", nullptr, nullptr, 0, 0));
  EXPECT_EQ(src.cgGetDepth(c3), 2);
  EXPECT_EQ(src.cgGetParent(c3), top);
  std::vector<TreeNode> order = {c1, c3, c2};
  // Relinks the children of top in the order of the array and returns the last one. The names read
  // back through cgGetNext prove the links: \3 now comes before \2.
  EXPECT_EQ(src.cgReorder(order.data(), order.size(), GUI_LIST_CHILDREN), c2);
  std::string names;
  for (TreeNode n = src.cgGetFirstChild(top); n; n = src.cgGetNext(n)) names += src.cgGetItemName(n);
  EXPECT_EQ(names, "\\1\\3\\2");
  TreeNode only = src.cgAddLeaf(c3, src.cgNewFileItem("\\f", nullptr, nullptr, 0));
  TreeNode one[] = {only};
  // A list of one must come back with no next node, or a walk over the leaves would not end.
  EXPECT_EQ(src.cgReorder(one, 1, GUI_LIST_LEAVES), only);
  EXPECT_EQ(src.cgGetFirstLeaf(c3), only);
  EXPECT_EQ(src.cgGetNext(only), nullptr);
}

// A node loads once; an empty folder loses its expand button unless every
// folder is to keep one; a load that reaches the model again gets 144.
TEST(TreeLoadTest, LoadsOnceDropsTheButtonOfEmptyFoldersAndRefusesReentry) {
  for (uint32_t options : {0u, GUI_OPT_ALWAYS_EXPANDABLE}) {
    ScriptedSource src;
    src.cgSetOptions(options);
    src.dirs["C:"] = {"\\empty"};
    TreeNode fs = src.cgAddSibling(nullptr, src.cgNewFileSpaceItem("C:", 0));
    EXPECT_EQ(src.cgExpand(fs, 0, 0), 0);
    // The second call succeeds without asking the source again, which is why loads stays at 1.
    EXPECT_EQ(src.cgExpand(fs, 0, 0), 0);
    EXPECT_EQ(src.loads, 1);
    EXPECT_TRUE(src.cgIsLoaded(fs));
    TreeNode empty = src.cgGetFirstChild(fs);
    // The table has no entry for this folder, so it was made without a button. The flag is set by
    // hand to give the expansion something to take away.
    src.cgSetHasChildren(empty, 1);
    EXPECT_EQ(src.cgExpand(empty, 0, 0), 0);
    EXPECT_EQ(src.cgHasChildren(empty), options ? 1 : 0) << options;
  }
  ScriptedSource src;
  src.reenter = true;
  TreeNode fs = src.cgAddSibling(nullptr, src.cgNewFileSpaceItem("C:", 0));
  EXPECT_EQ(src.cgExpand(fs, 0, 0), 0);
  EXPECT_EQ(src.reenterResult, 144);
  // Directories only: the files are still to come.
  ScriptedSource dirsOnly;
  TreeNode d = dirsOnly.cgAddSibling(nullptr, dirsOnly.cgNewFileSpaceItem("C:", 0));
  dirsOnly.cgExpand(d, 0, 1);
  EXPECT_FALSE(dirsOnly.cgIsLoaded(d));
  // The first call asked for directories only and left the node not loaded, so this one reaches
  // the source again and completes it. That makes two loads for one node.
  dirsOnly.cgExpand(d, 0, 0);
  EXPECT_TRUE(dirsOnly.cgIsLoaded(d));
  EXPECT_EQ(dirsOnly.loads, 2);
}

// Collects the path of each entry the selection walk stops at. The cursor starts at null and is
// moved on by cgNextSelected until that returns 0. With descend 0 a folder chosen whole is one
// entry; with 1 its files are given instead. The node name runs straight into the file space, as
// in NODE1C:\a.
std::vector<std::string> walk(DTreeDataSource &src, int descend) {
  std::vector<std::string> out;
  TreeNode cursor = nullptr;
  while (src.cgNextSelected(&cursor, descend)) {
    char path[GUI_PATH_MAX + 1];
    src.cgBuildPath(cursor, 0, path, sizeof path);
    out.push_back(path);
  }
  return out;
}

TEST_F(TreeDataTest, NextSelectedWithAndWithoutAFilter) {
  using V = std::vector<std::string>;
  src.cgSetSelType(root, 3, 1);
  EXPECT_EQ(walk(src, 0), V{"NODE1"}) << "a whole node stands for everything";
  // A name filter in force (not yet applied: every file still shown).
  src.cgGetSearch()->cgSetPattern("A*", GUI_PAT_WILDCARD);
  EXPECT_EQ(walk(src, 0), (V{"NODE1C:\\a\\a1", "NODE1C:\\a\\a2", "NODE1C:\\a\\sub\\x", "NODE1C:\\b\\b1"}))
      << "under a filter the files come one by one";
  src.cgGetSearch()->cgSetPattern("", GUI_PAT_ALL);
  src.cgSetSelType(root, 0, 1);
  src.cgSetSelType(a, 3, 1);
  src.cgSetSelType(b1, 3, 1);
  // \a was chosen itself and stands as one entry. \b is only full through its one file, so the
  // walk goes into it and gives \b\b1.
  EXPECT_EQ(walk(src, 0), (V{"NODE1C:\\a", "NODE1C:\\b\\b1"}));
  src.cgSetSelType(a1, 0, 1);
  // Without \a1 the folder \a is partly selected, so what is left in it is listed piece by piece.
  // \sub is still whole and stays one entry until the walk is told to descend.
  EXPECT_EQ(walk(src, 0), (V{"NODE1C:\\a\\a2", "NODE1C:\\a\\sub", "NODE1C:\\b\\b1"}));
  EXPECT_EQ(walk(src, 1), (V{"NODE1C:\\a\\a2", "NODE1C:\\a\\sub\\x", "NODE1C:\\b\\b1"}));
  src.cgSetSelType(root, 0, 1);
  EXPECT_TRUE(walk(src, 0).empty());
}

TEST_F(TreeDataTest, NothingSelectedIsToldWhenATargetWaits) {
  CTestMessageBoxes boxes;
  EXPECT_EQ(src.cgHasSelection(), 1) << "without a target nothing is asked";
  DcgController target;
  src.cgSetProgressTarget(&target);
  // With a target set and nothing ticked the answer turns to 0 and one message box is raised,
  // which boxes records.
  EXPECT_EQ(src.cgHasSelection(), 0);
  EXPECT_EQ(boxes.Records().size(), 1u);
  src.cgSetSelType(x, 3, 1);
  EXPECT_EQ(src.cgHasSelection(), 1);
}

TEST_F(TreeDataTest, PathsAndNodesByPath) {
  char fsName[600], path[1100], name[1100];
  ASSERT_EQ(src.cgGetPathParts(x, 0, fsName, sizeof fsName, path, sizeof path, name, sizeof name, nullptr), 0);
  EXPECT_STREQ(fsName, "C:");
  EXPECT_STREQ(path, "\\a\\sub");
  EXPECT_STREQ(name, "\\x");
  char full[GUI_PATH_MAX + 1];
  // For a file the full path stops at its folder: \x is not part of the result. For a folder it
  // includes the folder's own name, which is what the keys of ScriptedSource rely on.
  src.cgGetFullPath(x, full, sizeof full);
  EXPECT_STREQ(full, "C:\\a\\sub");

  EXPECT_EQ(src.cgFindByPath("NODE1", nullptr), root);
  EXPECT_EQ(src.cgFindByPath("C:", nullptr), fs);
  EXPECT_EQ(src.cgFindByPath("c:\\A\\SUB", nullptr), sub);
  EXPECT_EQ(src.cgFindByPath("C:\\a\\sub\\x", nullptr), x);
  EXPECT_EQ(src.cgFindByPath("C:\\a\\none", nullptr), nullptr);
  EXPECT_EQ(src.cgFindByPath("{C:}:\\b", nullptr), b) << "the braces form names the file space's entry";

  int created = -1;
  // The path exists already, so the node itself comes back and created is set to 0, not left at
  // -1.
  EXPECT_EQ(src.cgEnsurePath(fs, "\\a\\sub", &created, 0), sub);
  EXPECT_EQ(created, 0);
  TreeNode deep = src.cgEnsurePath(fs, "\\a\\new\\deeper", &created, 1);
  EXPECT_EQ(created, 1);
  EXPECT_STREQ(src.cgGetItemName(deep), "\\deeper");
  EXPECT_TRUE(src.cgIsLoaded(deep));
  // Two levels were missing and both were made, \new under the existing \a and \deeper under \new.
  EXPECT_EQ(src.cgGetParent(src.cgGetParent(deep)), a);
}

TEST(TreePathTest, OverlongPathsAreRefused) {
  ScriptedSource src;
  TreeNode n = src.cgAddSibling(nullptr, src.cgNewFileSpaceItem("C:", 0));
  const std::string part = "\\" + std::string(300, 'p');
  // Six parts of 301 characters and "C:" make 1808. The 4000 bytes of out would hold that, so the
  // 128 below comes from a limit on the path's length and not from a full buffer.
  for (int i = 0; i < 6; ++i) n = src.cgAddChild(n, src.cgNewDirItem(part.c_str(), nullptr, nullptr, 1, 0));
  char out[4000];
  EXPECT_EQ(src.cgBuildPath(n, 0, out, sizeof out), 128) << "1800 characters";
  char fsName[600], path[1100];
  EXPECT_EQ(src.cgGetPathParts(n, 0, fsName, sizeof fsName, path, sizeof path, nullptr, 0, nullptr), 128);
}

TEST(DateTimeTest, TextFollowsTheLastValue) {
  DcgDateTime empty;
  EXPECT_EQ(empty.cgGetText(), nullptr);
  ServerDate zero{};
  ServerDate got{};
  // A month is put in first, so the comparison shows that an empty object overwrites the caller's
  // date with zeros and does not leave it alone.
  got.month = 9;
  empty.cgGetDateTime(&got);
  EXPECT_EQ(std::memcmp(&got, &zero, sizeof got), 0);

  DcgDateTime v;
  ServerDate d{};
  dateSetYear(&d, 2026);
  d.month = 12;
  d.day = 15;
  d.hour = 6;
  d.minute = 7;
  d.second = 8;
  char day[DATE_TEXT_SIZE + 1], time[DATE_TEXT_SIZE + 1];
  // The expected text is built with the same formatter, so the test checks only how day and time
  // are joined, whatever the date format is.
  dateFormat(&d, day, time);
  ASSERT_NE(v.cgSetDateTime(d), nullptr);
  EXPECT_EQ(std::string(v.cgGetText()), std::string(day) + " " + time);
  d.day = 16;
  dateFormat(&d, day, time);
  v.cgSetDateTime(d);
  EXPECT_EQ(std::string(v.cgGetText()), std::string(day) + " " + time) << "the second value replaces the text";
  v.cgGetDateTime(&got);
  EXPECT_EQ(got.day, 16);
}

// Which files a find marks for each pattern mode, and the folders above a
// match.
TEST_F(TreeDataTest, FindMarksMatchesByPatternModeAndTheFoldersAbove) {
  struct Case {
    const char *pattern;
    uint8_t mode;
    long found;
  };
  // Patterns are matched against file names without their leading separator and without regard to
  // case. "A?" finds a1 and a2, and "1" at the end finds a1 and b1. Folders are not counted: the
  // empty pattern gives 4, the number of files. An unknown mode such as 9 matches nothing.
  const Case cases[] = {{"", GUI_PAT_ALL, 4},        {"A?", GUI_PAT_WILDCARD, 2}, {"b", GUI_PAT_BEGINS, 1},
                        {"1", GUI_PAT_ENDS, 2},      {"", GUI_PAT_CONTAINS, 4},   {"X", GUI_PAT_EQUALS, 1},
                        {"2", GUI_PAT_CONTAINS, 1},  {"a1", 9, 0}};
  DTreeSearch *search = src.cgGetSearch();
  search->cgSetCurrentNode(fs);
  for (const Case &c : cases) {
    search->cgSetPattern(c.pattern, c.mode);
    EXPECT_EQ(search->cgFindFirst(), c.found) << c.pattern << " mode " << int(c.mode);
  }
  search->cgSetPattern("X", GUI_PAT_EQUALS);
  search->cgFindFirst();
  EXPECT_TRUE(src.cgIsFound(x));
  EXPECT_TRUE(src.cgIsFound(sub));
  EXPECT_TRUE(src.cgIsFound(a));
  // Finds in the loop above matched \b1 and \a1, so these two checks also show that marks of an
  // earlier find do not linger.
  EXPECT_FALSE(src.cgIsFound(b));
  EXPECT_FALSE(src.cgIsFound(a1));
}

// A filter hides and deselects the files that do not match; lifting it
// shows them again and a folder selected whole whose files were
// deselected is partly selected, or not at all.
TEST_F(TreeDataTest, FilterHidesAndDeselectsAndLiftingItRecomputes) {
  src.cgSetSelType(fs, 3, 1);
  DTreeSearch *search = src.cgGetSearch();
  search->cgSetPattern("a*", GUI_PAT_WILDCARD);
  search->cgFindNext(fs);
  EXPECT_TRUE(src.cgIsShown(a1));
  EXPECT_TRUE(src.cgIsShown(a2));
  EXPECT_FALSE(src.cgIsShown(b1));
  EXPECT_FALSE(src.cgIsShown(x));
  EXPECT_EQ(src.cgGetSelType(b1), 0);
  EXPECT_EQ(src.cgGetSelType(x), 0);
  EXPECT_EQ(src.cgGetSelType(a1), 3);
  search->cgSetPattern("", GUI_PAT_ALL);
  search->cgFindNext(fs);
  for (TreeNode n : {a1, a2, b1, x}) EXPECT_TRUE(src.cgIsShown(n));
  // Lifting the filter does not bring back the ticks it removed. \x stays at 0, so \sub is 0 and
  // \a falls from 3 to 1; \b lost its only file and falls to 0; C: and the root are left partly
  // selected.
  EXPECT_EQ(types(), "111330000");
}

TEST(SearchTest, SizeLimitsAndDateModes) {
  ScriptedSource src;
  TreeNode fs = src.cgAddSibling(nullptr, src.cgNewFileSpaceItem("C:", 0));
  for (uint64_t size : {100u, 2047u, 2048u, 5000u}) {
    FioAttrib attr{};
    attr.size = U64ToNum64(size);
    src.cgAddLeaf(fs, src.cgNewFileItem(("\\f" + std::to_string(size)).c_str(), &attr, nullptr, 0));
  }
  DTreeSearch *search = src.cgGetSearch();
  search->cgSetCurrentNode(fs);
  // The limit is in units of 1024 bytes and a file's size is rounded down to them. 2047 counts as
  // 1 and 2048 as 2, so at most 1 finds the files of 100 and 2047 bytes. 5000 counts as 4 and is
  // the one exact match further down.
  search->cgSetSizeFilter(1, GUI_SIZE_AT_MOST);
  EXPECT_EQ(search->cgFindFirst(), 2) << "up to 2047 bytes";
  search->cgSetSizeFilter(2, GUI_SIZE_AT_LEAST);
  EXPECT_EQ(search->cgFindFirst(), 2);
  search->cgSetSizeFilter(4, GUI_SIZE_EXACTLY);
  EXPECT_EQ(search->cgFindFirst(), 1);

  auto day = [](int d, int h) {
    ServerDate v{};
    dateSetYear(&v, 2021);
    v.month = 3;
    v.day = static_cast<uint8_t>(d);
    v.hour = static_cast<uint8_t>(h);
    return v;
  };
  const ServerDate d5 = day(5, 10), d5late = day(5, 23), d1 = day(1, 0), d9 = day(9, 0);
  // Only the calendar day counts in this mode: 23:00 matches 10:00 on the 5th, while midnight of
  // the 6th does not.
  EXPECT_EQ(guiDateTest(d5late, d5, d5, GUI_DATE_SAME_DAY), 1);
  EXPECT_EQ(guiDateTest(day(6, 0), d5, d5, GUI_DATE_SAME_DAY), 0);
  EXPECT_EQ(guiDateTest(d5, d9, d1, GUI_DATE_BETWEEN), 1) << "bounds in either order";
  EXPECT_EQ(guiDateTest(d5, d1, d9, GUI_DATE_BETWEEN), 1);
  EXPECT_EQ(guiDateTest(day(10, 0), d1, d9, GUI_DATE_BETWEEN), 0);
  EXPECT_EQ(guiDateTest(d1, d5, d5, GUI_DATE_BEFORE), 1);
  EXPECT_EQ(guiDateTest(d9, d5, d5, GUI_DATE_AFTER), 1);
  EXPECT_EQ(guiDateTest(d9, d5, d5, GUI_DATE_ANY), 1);
  // An unknown mode rejects every date, unlike GUI_DATE_ANY just above, which accepts the same
  // values.
  EXPECT_EQ(guiDateTest(d9, d5, d5, 7), 0);
}

// Stop pressed during a find: the walk ends at the next tenth file.
TEST(SearchTest, StopEndsTheFindAtTheNextTenthFile) {
  ScriptedSource src;
  TreeNode fs = src.cgAddSibling(nullptr, src.cgNewFileSpaceItem("C:", 0));
  for (int i = 0; i < 25; ++i) src.cgAddLeaf(fs, src.cgNewFileItem(("\\f" + std::to_string(i)).c_str(), nullptr, nullptr, 0));
  DTreeSearch *search = src.cgGetSearch();
  search->cgSetCurrentNode(fs);
  search->cgSetPattern("f*", GUI_PAT_WILDCARD);
  // Returning 0 asks the find to stop. The callback does so from its first call, yet ten files are
  // tested, so the answer takes effect only at the tenth and the other fifteen are never looked
  // at.
  search->cgSetProgressCallback([](const char *, long, long, intptr_t) { return 0; }, 0);
  search->cgFindFirst();
  EXPECT_EQ(search->TestedCount(), 10);
}

}  // namespace

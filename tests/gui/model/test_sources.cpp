// The local source over a real temporary tree through the drive table, and
// the server source over the test server's inventory: what each node of
// the tree holds after it is opened, which folders keep an expand button,
// versions of one folder shown as one, acting for another owner, and
// acting for another node through the access rules that node defined.

#include "guisrc.h"

#include "cuarch.h"
#include "cuauth.h"
#include "cubackup.h"
#include "cuqattr.h"
#include "cufs.h"
#include "cuqrepos.h"
#include "coreinit.h"
#include "cutxn.h"
#include "fileio.h"
#include "files_support.h"
#include "guihooks.h"
#include "guirc.h"
#include "highlev.h"
#include "inv_support.h"
#include "model_support.h"
#include "mempool.h"
#include "numutils.h"
#include "session.h"
#include "srvinv.h"
#include "testsupport.h"
#include "vdrc.h"
#include "veqnls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using modeltest::childNames;
using modeltest::leafNames;
using modeltest::timeOf;

TreeNode childNamed(DTreeDataSource &m, TreeNode n, const char *name) { return m.cgFindChild(n, name); }

using SpecPtr = std::unique_ptr<FileSpec, void (*)(FileSpec *)>;
SpecPtr spec(const char *hl, const char *ll, int32_t fsID) {
  SpecPtr f(fmNewFileSpec("D:", hl, ll), [](FileSpec *p) { fmDeleteFileSpec(p); });
  fmSetFsID(f.get(), fsID);
  return f;
}

// One backup copy stored by the session s, committed.
void backInsAs(sessObj *s, int32_t fsID, const char *hl, const char *ll, uint8_t type, uint32_t size = 0) {
  auto f = spec(hl, ll, fsID);
  const auto data = filestest::attributeData(hl, ll, size, type);
  ASSERT_EQ(cuBeginTxn(s), 0);
  ASSERT_EQ(cuBackIns(s, f.get(), type, 1, 11, "", data.data(), static_cast<uint16_t>(data.size()), 0, 0, 1), 0);
  uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
  ASSERT_EQ(cuEndTxn(s, &vote, &reason), 0);
  ASSERT_EQ(vote, TXN_VOTE_COMMIT);
}

class LocalSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string d = tree.file("c");
    std::filesystem::create_directories(d + "/docs/Sub");
    std::filesystem::create_directories(d + "/empty");
    std::filesystem::create_directories(d + "/onlyfiles");
    vldtest::writeFile(d + "/docs/a.txt", "aaaa");
    vldtest::writeFile(d + "/docs/Sub/x.txt", "x");
    vldtest::writeFile(d + "/onlyfiles/f.txt", "f");
    vldtest::writeFile(d + "/top.txt", "top");
    platform = std::make_unique<vldtest::ScopedPlatform>("C=" + d + ",type=NTFS", "NT");
    fioResetFsTypeCache();
    mempoolInit();
  }
  void TearDown() override {
    platform.reset();
    fioResetFsTypeCache();
  }
  // The model with its node opened and the fixed drives' group loaded;
  // the file space C:.
  TreeNode openDriveC(DLocalTreeData &m) {
    TreeNode root = m.cgAddSibling(nullptr, m.cgNewNodeItem("NODE1", 0));
    EXPECT_EQ(m.cgExpand(root, 0, 0), 0);
    TreeNode fixed = m.cgGetFirstChild(root);
    EXPECT_EQ(m.cgExpand(fixed, 0, 0), 0);
    return m.cgGetFirstChild(fixed);
  }
  vldtest::TempDir tree;
  std::unique_ptr<vldtest::ScopedPlatform> platform;
  filestest::CurrentOptions opts;
};

// The node opens into three groups without a look at the disk; the fixed
// group holds drive C:, and C: its folders and files from the directory.
TEST_F(LocalSourceTest, NodeGroupsDrivesFoldersAndFiles) {
  DLocalTreeData m(GUI_MODEL_BACKUP);
  TreeNode root = m.cgAddSibling(nullptr, m.cgNewNodeItem("NODE1", 0));
  ASSERT_EQ(m.cgExpand(root, 0, 0), 0);
  std::vector<uint8_t> kinds;
  for (TreeNode g = m.cgGetFirstChild(root); g; g = m.cgGetNext(g)) {
    kinds.push_back(m.cgGetItemKind(g));
    EXPECT_EQ(m.cgGetFirstChild(g), nullptr) << "no drive is read before its group opens";
  }
  EXPECT_EQ(kinds, (std::vector<uint8_t>{GUI_ITEM_GROUP4, GUI_ITEM_GROUP5, GUI_ITEM_GROUP6}));

  TreeNode c = openDriveC(m);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(m.cgExpand(c, 0, 0), 0);
  auto dirs = childNames(m, c);
  std::sort(dirs.begin(), dirs.end());
  EXPECT_EQ(dirs, (std::vector<std::string>{"\\docs", "\\empty", "\\onlyfiles"}));
  EXPECT_EQ(leafNames(m, c), std::vector<std::string>{"\\top.txt"});
  TreeNode docs = childNamed(m, c, "\\DOCS");
  EXPECT_EQ(m.cgHasChildren(docs), 1);
  EXPECT_EQ(m.cgHasChildren(childNamed(m, c, "\\empty")), 0);
  EXPECT_EQ(m.cgHasChildren(childNamed(m, c, "\\onlyfiles")), 0) << "files alone give no button";
  TreeNode top = m.cgGetFirstLeaf(c);
  ASSERT_NE(m.cgGetItem(top)->attributes, nullptr);
  EXPECT_EQ(Num64ToU64(m.cgGetItem(top)->attributes->size), 3u);

  // A path finds its node through the groups, loading on the way.
  const std::string drive = m.cgGetItemName(c);
  EXPECT_EQ(drive.rfind("\\\\", 0), 0u) << "a local drive is known by its share name: " << drive;
  TreeNode x = m.cgFindByPath((drive + "\\docs\\Sub\\x.txt").c_str(), nullptr);
  ASSERT_NE(x, nullptr);
  char full[GUI_PATH_MAX + 1];
  m.cgGetFullPath(x, full, sizeof full);
  EXPECT_EQ(std::string(full), drive + "\\docs\\Sub");
  EXPECT_EQ(m.cgFindByPath((drive + "\\docs\\none").c_str(), nullptr), nullptr);
}

// Of names that differ only in letter case, only the one a backup takes
// (the first in byte order) shows; its twins are no objects of their own.
TEST_F(LocalSourceTest, CaseTwinsShowOnlyTheNameABackupTakes) {
  const std::string d = tree.file("c");
  std::filesystem::create_directories(d + "/Docs");
  vldtest::writeFile(d + "/Docs/in.txt", "a twin folder that sorts first");
  vldtest::writeFile(d + "/TOP.TXT", "a twin file that sorts first");
  DLocalTreeData m(GUI_MODEL_BACKUP);
  TreeNode c = openDriveC(m);
  ASSERT_EQ(m.cgExpand(c, 0, 0), 0);
  auto dirs = childNames(m, c);
  std::sort(dirs.begin(), dirs.end());
  EXPECT_EQ(dirs, (std::vector<std::string>{"\\Docs", "\\empty", "\\onlyfiles"}));
  EXPECT_EQ(leafNames(m, c), std::vector<std::string>{"\\TOP.TXT"});
}

TEST_F(LocalSourceTest, AnyEntryMakesAFolderOfFilesExpandable) {
  DLocalTreeData m(GUI_MODEL_RESTORE);
  m.cgSetOptions(GUI_OPT_ANY_ENTRY);
  TreeNode c = openDriveC(m);
  ASSERT_EQ(m.cgExpand(c, 0, 0), 0);
  EXPECT_EQ(m.cgHasChildren(childNamed(m, c, "\\onlyfiles")), 1);
  EXPECT_EQ(m.cgHasChildren(childNamed(m, c, "\\empty")), 0);
}

// Looking into a folder only to learn whether it gets an expand button says
// nothing about what it holds: a link inside it that a backup would leave
// out is the backup's to report, not the window's (each message here is a
// modal box).
std::vector<std::string> g_said;
void sayInto(const char *text) { g_said.emplace_back(text ? text : ""); }

class QuietLookTest : public LocalSourceTest {
 protected:
  void SetUp() override {
    LocalSourceTest::SetUp();
    coreGlobalInit();
    const char *bin = std::getenv("VLD_TEST_BINARY_DIR");
    ASSERT_EQ(NLInit((std::string(bin ? bin : ".") + "/vdcameng.txt").c_str(), 30, nullptr), 0);
    NlsGlobal *g = nlGetGlobal();
    ASSERT_NE(g, nullptr);
    std::copy(std::begin(g->callbacks), std::end(g->callbacks), std::begin(saved_));
    for (auto &c : g->callbacks) c = sayInto;
    g_said.clear();
  }
  void TearDown() override {
    if (NlsGlobal *g = nlGetGlobal()) std::copy(std::begin(saved_), std::end(saved_), std::begin(g->callbacks));
    NLTerm();
    LocalSourceTest::TearDown();
  }
  NlsOutputFn saved_[NL_SEV_COUNT] = {};
};

TEST_F(QuietLookTest, AFolderWithALinkOpensWithoutAWord) {
  const std::string d = tree.file("c");
  std::filesystem::create_directories(d + "/loop");
  std::filesystem::create_directory_symlink(".", d + "/loop/self");
  vldtest::writeFile(d + "/loop/data.bin", "data");
  DLocalTreeData m(GUI_MODEL_ARCHIVE);
  TreeNode c = openDriveC(m);
  ASSERT_EQ(m.cgExpand(c, 0, 0), 0);
  ASSERT_NE(childNamed(m, c, "\\loop"), nullptr);
  auto aboutTheLink = [] {
    std::string said;
    for (const std::string &t : g_said)
      if (t.find("self") != std::string::npos) said += t;
    return said;
  };
  EXPECT_EQ(aboutTheLink(), "");
  // The link itself is no object of the window either.
  TreeNode loop = childNamed(m, c, "\\loop");
  ASSERT_EQ(m.cgExpand(loop, 0, 0), 0);
  EXPECT_EQ(childNames(m, loop), std::vector<std::string>{});
  EXPECT_EQ(leafNames(m, loop), std::vector<std::string>{"\\data.bin"});
  EXPECT_EQ(aboutTheLink(), "");
}

// A folder ticked before it is opened hands the tick to what the opening
// adds, down to the files, and the drive above stays partly selected.
TEST_F(LocalSourceTest, WhatAnOpeningAddsTakesTheFoldersTick) {
  DLocalTreeData m(GUI_MODEL_BACKUP);
  TreeNode c = openDriveC(m);
  ASSERT_EQ(m.cgExpand(c, 0, 0), 0);
  TreeNode docs = childNamed(m, c, "\\docs");
  ASSERT_NE(docs, nullptr);
  ASSERT_FALSE(m.cgIsLoaded(docs));
  m.cgSetSelType(docs, GUI_SEL_WHOLE, 1);
  ASSERT_EQ(m.cgExpand(docs, 0, 0), 0);
  TreeNode sub = childNamed(m, docs, "\\Sub");
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(m.cgGetSelType(sub), GUI_SEL_WHOLE);
  EXPECT_EQ(m.cgGetSelType(m.cgGetFirstLeaf(docs)), GUI_SEL_WHOLE);
  ASSERT_EQ(m.cgExpand(sub, 0, 0), 0);
  EXPECT_EQ(m.cgGetSelType(m.cgGetFirstLeaf(sub)), GUI_SEL_WHOLE) << "two levels down";
  EXPECT_EQ(m.cgGetSelType(c), GUI_SEL_PARTLY);
  // Unticked again before another folder opens: nothing it adds is ticked.
  TreeNode only = childNamed(m, c, "\\onlyfiles");
  m.cgSetSelType(only, GUI_SEL_WHOLE, 1);
  m.cgSetSelType(only, GUI_SEL_NONE, 1);
  ASSERT_EQ(m.cgExpand(only, 0, 0), 0);
  ASSERT_NE(m.cgGetFirstLeaf(only), nullptr);
  EXPECT_EQ(m.cgGetSelType(m.cgGetFirstLeaf(only)), GUI_SEL_NONE);
}

// A whole node ticked: before the run it stands for its groups, and the
// walk gives the drives' groups in its place.
TEST_F(LocalSourceTest, PrepareRunHandsTheWholeNodeOnToItsParts) {
  DLocalTreeData m(GUI_MODEL_BACKUP);
  TreeNode root = m.cgAddSibling(nullptr, m.cgNewNodeItem("NODE1", 0));
  m.cgSetSelType(root, GUI_SEL_WHOLE, 1);
  TreeNode cursor = nullptr;
  ASSERT_EQ(m.cgNextSelected(&cursor, 0), 1);
  EXPECT_EQ(cursor, root);
  ASSERT_EQ(m.cgPrepareRun(), 0);
  EXPECT_EQ(m.cgGetSelType(root), GUI_SEL_ALL_BELOW);
  cursor = nullptr;
  std::vector<uint8_t> kinds;
  while (m.cgNextSelected(&cursor, 0)) kinds.push_back(m.cgGetItemKind(cursor));
  EXPECT_FALSE(kinds.empty());
  for (uint8_t k : kinds) EXPECT_EQ(k, GUI_ITEM_FILESPACE) << "groups are loaded and stand for their drives";
}

// A drive group whose loading is stopped keeps no drive: the next opening
// lists each drive once.
TEST_F(LocalSourceTest, AStoppedDriveListAddsNothingTwice) {
  vldtest::TempDir second;
  std::filesystem::create_directories(second.file("d"));
  platform.reset();
  platform = std::make_unique<vldtest::ScopedPlatform>(
      "C=" + tree.file("c") + ",type=NTFS;D=" + second.file("d") + ",type=NTFS", "NT");
  fioResetFsTypeCache();
  DLocalTreeData m(GUI_MODEL_BACKUP);
  TreeNode root = m.cgAddSibling(nullptr, m.cgNewNodeItem("NODE1", 0));
  ASSERT_EQ(m.cgExpand(root, 0, 0), 0);
  TreeNode fixed = m.cgGetFirstChild(root);
  m.cgSetProgressCallback([](const char *, long count, intptr_t) { return count >= 1 ? 101 : 0; }, 0);
  EXPECT_EQ(m.cgExpand(fixed, 0, 0), 101);
  EXPECT_FALSE(m.cgIsLoaded(fixed));
  m.cgSetProgressCallback(nullptr, 0);
  ASSERT_EQ(m.cgExpand(fixed, 0, 0), 0);
  EXPECT_EQ(childNames(m, fixed).size(), 2u) << "C: and D:, each once";
}

// ---------------------------------------------------------------- server

class ServerSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ss.connect());
    uint8_t attr[8] = {0, 0, 0, 0, 0, 0, 0, 4};
    ASSERT_EQ(cuFSAdd(S(), "\\\\testpc\\d$", "NTFS", attr, 8, '\\', 1252, 0, 0, 0, 0), 0);
    fsID = ss.server().inventory().fileSpaces("NODE1").at(0).id;
    S()->sessSetString(S(), sessQueryNode, S()->sessGetString(S(), sessNodeName));
    S()->sessSetString(S(), sessQueryOwner, S()->sessGetString(S(), sessOwner));
  }
  sessObj *S() { return ss.session(); }
  void backIns(const char *hl, const char *ll, uint8_t type, uint32_t size = 0) {
    backInsAs(S(), fsID, hl, ll, type, size);
  }
  // The node item of NODE1 opened; its (one) file space, not yet opened.
  TreeNode fileSpaceOf(DServerTreeData &m) {
    TreeNode root = m.cgAddSibling(nullptr, m.cgNewNodeItem("NODE1", 0));
    EXPECT_EQ(m.cgExpand(root, 0, 0), 0);
    return m.cgGetFirstChild(root);
  }
  void fill() {
    auto &inv = ss.server().inventory();
    inv.setClock(timeOf(2020, 1, 1));
    backIns("", "\\docs", CU_OBJ_DIR);
    backIns("\\docs", "\\Sub", CU_OBJ_DIR);
    backIns("\\docs\\Sub", "\\deep", CU_OBJ_DIR);
    backIns("\\docs", "\\a.txt", CU_OBJ_FILE, 10);
    backIns("\\docs", "\\b.txt", CU_OBJ_FILE, 20);
    backIns("", "\\top.txt", CU_OBJ_FILE, 5);
    inv.setClock(timeOf(2020, 1, 9));
    backIns("", "\\docs", CU_OBJ_DIR);
    // The clock stays in that week: the older copies are not expired when
    // asked for.
    inv.setClock(timeOf(2020, 1, 10));
  }
  filestest::CurrentOptions options;
  filestest::ServerSession ss;
  int32_t fsID = 0;
};

TEST_F(ServerSourceTest, FileSpacesFoldersAndFilesFromTheInventory) {
  fill();
  DServerTreeData m(S(), GUI_MODEL_RESTORE);
  TreeNode root = m.cgAddSibling(nullptr, m.cgNewNodeItem("NODE1", 0));
  ASSERT_EQ(m.cgExpand(root, 0, 0), 0);
  EXPECT_EQ(childNames(m, root), std::vector<std::string>{"\\\\testpc\\d$"});
  TreeNode fs = m.cgGetFirstChild(root);
  ASSERT_EQ(m.cgExpand(fs, 0, 0), 0);
  EXPECT_EQ(childNames(m, fs), std::vector<std::string>{"\\docs"}) << "only the active copy";
  EXPECT_EQ(leafNames(m, fs), std::vector<std::string>{"\\top.txt"});
  TreeNode docs = m.cgGetFirstChild(fs);
  ASSERT_EQ(m.cgExpand(docs, 0, 0), 0);
  EXPECT_EQ(childNames(m, docs), std::vector<std::string>{"\\Sub"});
  auto files = leafNames(m, docs);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"\\a.txt", "\\b.txt"}));
  TreeNode a = m.cgGetFirstLeaf(docs);
  ASSERT_NE(m.cgGetItem(a)->srvAttributes, nullptr);
  EXPECT_EQ(m.cgGetItem(a)->srvAttributes->insDate.day, 1);
  // A folder with nothing below it loads empty and loses its button.
  TreeNode deep = m.cgFindByPath("\\\\testpc\\d$\\docs\\Sub\\deep", nullptr);
  ASSERT_NE(deep, nullptr);
  ASSERT_EQ(m.cgExpand(deep, 0, 0), 0);
  EXPECT_TRUE(m.cgIsLoaded(deep));
  EXPECT_EQ(m.cgHasChildren(deep), 0);
}

// With every copy asked for, the folder stored twice shows once, with the
// facts of its later version.
TEST_F(ServerSourceTest, TwoVersionsOfAFolderShowAsOneWithTheLaterFacts) {
  fill();
  DServerTreeData m(S(), GUI_MODEL_RESTORE);
  m.cgSetQueryFilter(CU_SEL_BOTH, ServerDate{});
  TreeNode root = m.cgAddSibling(nullptr, m.cgNewNodeItem("NODE1", 0));
  ASSERT_EQ(m.cgExpand(root, 0, 0), 0);
  TreeNode fs = m.cgGetFirstChild(root);
  ASSERT_EQ(m.cgExpand(fs, 0, 0), 0);
  ASSERT_EQ(childNames(m, fs), std::vector<std::string>{"\\docs"});
  EXPECT_EQ(m.cgGetItem(m.cgGetFirstChild(fs))->srvAttributes->insDate.day, 9);
}

// With every copy asked for, a file stays one item per version, each with
// its own date, so that the user can choose which version comes back.
TEST_F(ServerSourceTest, EveryCopyOfAFileIsAnItemOfItsOwn) {
  fill();
  ss.server().inventory().setClock(timeOf(2020, 2, 3));
  backIns("\\docs", "\\a.txt", CU_OBJ_FILE, 11);
  ss.server().inventory().setClock(timeOf(2020, 2, 4));
  DServerTreeData m(S(), GUI_MODEL_RESTORE);
  m.cgSetQueryFilter(CU_SEL_BOTH, ServerDate{});
  TreeNode root = m.cgAddSibling(nullptr, m.cgNewNodeItem("NODE1", 0));
  ASSERT_EQ(m.cgExpand(root, 0, 0), 0);
  TreeNode docs = m.cgFindByPath("\\\\testpc\\d$\\docs", nullptr);
  ASSERT_NE(docs, nullptr);
  ASSERT_EQ(m.cgExpand(docs, 0, 0), 0);
  std::vector<int> days;
  for (TreeNode l = m.cgGetFirstLeaf(docs); l; l = m.cgGetNext(l))
    if (std::strcmp(m.cgGetItemName(l), "\\a.txt") == 0) days.push_back(m.cgGetItem(l)->srvAttributes->insDate.day);
  std::sort(days.begin(), days.end());
  EXPECT_EQ(days, (std::vector<int>{1, 3}));
  // Only the active copies: the later one alone.
  DServerTreeData active(S(), GUI_MODEL_RESTORE);
  root = active.cgAddSibling(nullptr, active.cgNewNodeItem("NODE1", 0));
  ASSERT_EQ(active.cgExpand(root, 0, 0), 0);
  docs = active.cgFindByPath("\\\\testpc\\d$\\docs", nullptr);
  ASSERT_NE(docs, nullptr);
  ASSERT_EQ(active.cgExpand(docs, 0, 0), 0);
  days.clear();
  for (TreeNode l = active.cgGetFirstLeaf(docs); l; l = active.cgGetNext(l))
    if (std::strcmp(active.cgGetItemName(l), "\\a.txt") == 0)
      days.push_back(active.cgGetItem(l)->srvAttributes->insDate.day);
  EXPECT_EQ(days, std::vector<int>{3});
}

// Acting for another owner, opening the file space brings every folder of
// it at once, each marked as having its folders; opening one later asks
// only for its files.
TEST_F(ServerSourceTest, ActingForAnotherLoadsTheWholeFolderTreeAtOnce) {
  fill();
  // Every owner's objects of the node: not the session's own view.
  S()->sessSetString(S(), sessQueryOwner, "*");
  DServerTreeData m(S(), GUI_MODEL_RESTORE);
  TreeNode fs = fileSpaceOf(m);
  ASSERT_NE(fs, nullptr);
  ASSERT_EQ(m.cgExpand(fs, 0, 0), 0);
  TreeNode docs = m.cgFindChild(fs, "\\docs");
  ASSERT_NE(docs, nullptr);
  TreeNode sub = m.cgFindChild(docs, "\\Sub");
  ASSERT_NE(sub, nullptr) << "below the file space before anything else opened";
  TreeNode deep = m.cgFindChild(sub, "\\deep");
  ASSERT_NE(deep, nullptr);
  for (TreeNode n : {docs, sub, deep}) EXPECT_TRUE(m.cgGetItem(n)->flags & GUI_ITEM_DIRS_LOADED);
  EXPECT_EQ(m.cgGetItem(docs)->srvAttributes->insDate.day, 9) << "the active copy, once";
  ASSERT_EQ(m.cgExpand(docs, 0, 0), 0);
  EXPECT_EQ(childNames(m, docs), std::vector<std::string>{"\\Sub"}) << "folders are not asked for again";
  EXPECT_EQ(leafNames(m, docs).size(), 2u);
}

// ------------------------------------------- the server directory tree

// One entry of a walk: the directory's full path, its depth and last-child
// flag, and whether it came with its records.
struct WalkStep {
  std::string path;
  int depth, last;
  bool records;
  bool operator==(const WalkStep &) const = default;
};

std::ostream &operator<<(std::ostream &os, const WalkStep &w) {
  return os << "{" << w.path << " depth " << w.depth << " last " << w.last << (w.records ? " records}" : "}");
}

// The walk after a build that gave 0, to its end.
std::vector<WalkStep> walkAll(HlServerDirEntry &e) {
  std::vector<WalkStep> steps;
  int rc = 0;
  for (; rc == 0; rc = hlNextServerDirEntry(&e)) {
    EXPECT_EQ(e.attrib != nullptr, e.srv != nullptr) << e.name;
    steps.push_back({std::string(e.path) + e.name, e.depth, e.last, e.attrib != nullptr});
  }
  EXPECT_EQ(rc, RC_FINISHED);
  return steps;
}

// The inventory of fill(), with a copy of the file space's own root, a
// last top-level folder, and a file whose folders were never stored.
class ServerDirTreeTest : public ServerSourceTest {
 protected:
  void SetUp() override {
    ServerSourceTest::SetUp();
    fill();
    backIns("", "\\", CU_OBJ_DIR);
    backIns("", "\\zeta", CU_OBJ_DIR);
    backIns("\\loose\\x", "\\f.txt", CU_OBJ_FILE, 3);
  }
  // Slow mode: the session has an owner of its own.
  void slow() { S()->sessSetString(S(), sessOwner, "bob"); }
  int build(const char *path, HlServerDirEntry *e, long *count = nullptr, uint8_t state = CU_SEL_ACTIVE) {
    const ServerDate any{};
    return hlBuildServerDirTree(S(), HL_BACKUP, fsID, state, path, e, count, "NODE1", "*", &any);
  }
};

// The walk of each build: depth first, children in name order, each with
// its depth and last-child flag; directories with their records, folders
// known only from the files below them (slow mode) as paths alone; the
// root's own copy as the root entry only for the whole file space; 2 only
// for a backup below a path in slow mode that found nothing at all.
TEST_F(ServerDirTreeTest, WalksTheTreeOfEachBuild) {
  const WalkStep root{"", 0, 1, true}, bareRoot{"", 0, 1, false};
  const WalkStep docs{"\\docs", 1, 0, true}, sub{"\\docs\\Sub", 2, 1, true}, deep{"\\docs\\Sub\\deep", 3, 1, true};
  const WalkStep zeta{"\\zeta", 1, 1, true};
  struct Case {
    const char *name, *path;
    bool slow;
    int rc;
    std::vector<WalkStep> steps;
  };
  const std::vector<Case> cases = {
      {"whole file space, fast", "", false, 0, {root, docs, sub, deep, zeta}},
      {"the root path is the whole file space", "\\", false, 0, {root, docs, sub, deep, zeta}},
      {"whole file space, slow: the folders of files too", "", true, 0,
       {root, docs, sub, deep, {"\\loose", 1, 0, false}, {"\\loose\\x", 2, 1, false}, zeta}},
      {"below a path: its level, then the levels below", "\\docs", true, 0,
       {bareRoot, {"\\docs", 1, 1, false}, sub, deep}},
      {"below a path of files alone, slow", "\\loose", true, 0,
       {bareRoot, {"\\loose", 1, 1, false}, {"\\loose\\x", 2, 1, false}}},
      {"nothing below the path, slow", "\\nothing", true, RC_ABORT_NO_MATCH, {}},
      {"nothing below the path, fast", "\\nothing", false, 0, {bareRoot}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    S()->sessSetString(S(), sessOwner, c.slow ? "bob" : "");
    auto e = std::make_unique<HlServerDirEntry>();
    long count = -1;
    ASSERT_EQ(build(c.path, e.get(), &count), c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(hlNextServerDirEntry(e.get()), RC_FINISHED) << "no tree is left";
      continue;
    }
    EXPECT_EQ(count, static_cast<long>(c.steps.size()));
    EXPECT_EQ(walkAll(*e), c.steps);
    EXPECT_EQ(hlNextServerDirEntry(e.get()), RC_FINISHED) << "the walk's end drops the tree";
  }
}

// With every copy asked for, a directory stored twice is one entry with
// the records of its later copy: attributes and server facts alike.
TEST_F(ServerDirTreeTest, TwoCopiesOfADirectoryGiveTheLaterOnesRecords) {
  ss.server().inventory().setClock(timeOf(2020, 1, 12));
  backIns("", "\\zeta", CU_OBJ_DIR, 77);
  ss.server().inventory().setClock(timeOf(2020, 1, 13));
  for (uint8_t state : {CU_SEL_BOTH, CU_SEL_ACTIVE}) {
    SCOPED_TRACE(static_cast<int>(state));
    auto e = std::make_unique<HlServerDirEntry>();
    ASSERT_EQ(build("", e.get(), nullptr, state), 0);
    int zetas = 0;
    for (int rc = 0; rc == 0; rc = hlNextServerDirEntry(e.get())) {
      if (std::strcmp(e->name, "\\zeta") != 0) continue;
      ++zetas;
      ASSERT_NE(e->srv, nullptr);
      EXPECT_EQ(e->srv->insDate.day, 12);
      EXPECT_EQ(Num64ToU64(e->attrib->size), 77u);
    }
    EXPECT_EQ(zetas, 1);
  }
}

// An archive build lists the archived directories of every description
// and date, as paths alone, and has no root entry of its own; the backup
// copies are not in it.
TEST_F(ServerDirTreeTest, AnArchiveBuildGivesTheArchivedDirectories) {
  for (const char *ll : {"\\one", "\\two"}) {
    auto f = spec("\\arch", ll, fsID);
    const auto data = filestest::attributeData("\\arch", ll, 0, CU_OBJ_DIR);
    ASSERT_EQ(cuBeginTxn(S()), 0);
    ASSERT_EQ(cuArchIns(S(), f.get(), CU_OBJ_DIR, 1, 12, nullptr, ll + 1, data.data(),
                        static_cast<uint16_t>(data.size()), 0, 0, 1),
              0);
    uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
    ASSERT_EQ(cuEndTxn(S(), &vote, &reason), 0);
  }
  auto e = std::make_unique<HlServerDirEntry>();
  const ServerDate any{};
  long count = 0;
  ASSERT_EQ(hlBuildServerDirTree(S(), HL_ARCHIVE, fsID, CU_SEL_ACTIVE, "", e.get(), &count, "NODE1", "*", &any), 0);
  const std::vector<WalkStep> want = {
      {"", 0, 1, false}, {"\\arch", 1, 1, false}, {"\\arch\\one", 2, 0, false}, {"\\arch\\two", 2, 1, false}};
  EXPECT_EQ(walkAll(*e), want);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(hlBuildServerDirTree(S(), 3, fsID, CU_SEL_ACTIVE, "", e.get(), &count, "NODE1", "*", &any),
            RC_INVALID_PARM)
      << "neither backup nor archive";
}

// A new build while a walk is under way starts afresh on the new tree.
TEST_F(ServerDirTreeTest, ANewBuildDropsAnUnfinishedWalk) {
  auto e = std::make_unique<HlServerDirEntry>();
  ASSERT_EQ(build("", e.get()), 0);
  ASSERT_EQ(hlNextServerDirEntry(e.get()), 0);
  EXPECT_STREQ(e->name, "\\docs");
  ASSERT_EQ(build("\\docs", e.get()), 0);
  EXPECT_EQ(walkAll(*e).size(), 4u);
}

// Acting for another owner, a load that a progress stop ended midway is
// read off to its end; the next opening finds what came and adds the rest,
// nothing twice, each folder with its own records.
TEST_F(ServerDirTreeTest, AStoppedWalkLeavesNoTreeAndTheNextOpeningAddsNothingTwice) {
  slow();
  S()->sessSetString(S(), sessQueryOwner, "*");
  DServerTreeData m(S(), GUI_MODEL_RESTORE);
  TreeNode fs = fileSpaceOf(m);
  ASSERT_NE(fs, nullptr);
  m.cgSetProgressCallback([](const char *, long count, intptr_t) { return count >= 2 ? 101 : 0; }, 0);
  EXPECT_EQ(m.cgExpand(fs, 0, 0), 101);
  EXPECT_FALSE(m.cgIsLoaded(fs));
  auto e = std::make_unique<HlServerDirEntry>();
  EXPECT_EQ(hlNextServerDirEntry(e.get()), RC_FINISHED) << "the stopped walk's tree is gone";
  m.cgSetProgressCallback(nullptr, 0);
  ASSERT_EQ(m.cgExpand(fs, 0, 0), 0);
  auto top = childNames(m, fs);
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::string>{"\\docs", "\\loose", "\\zeta"}));
  TreeNode docs = m.cgFindChild(fs, "\\docs");
  EXPECT_EQ(childNames(m, docs), std::vector<std::string>{"\\Sub"});
  EXPECT_EQ(childNames(m, m.cgFindChild(docs, "\\Sub")), std::vector<std::string>{"\\deep"});
  TreeNode loose = m.cgFindChild(fs, "\\loose");
  EXPECT_EQ(m.cgGetItem(loose)->srvAttributes, nullptr) << "known from its files alone";
  EXPECT_EQ(childNames(m, loose), std::vector<std::string>{"\\x"});
  ASSERT_NE(m.cgGetItem(m.cgFindChild(fs, "\\zeta"))->srvAttributes, nullptr);
  for (TreeNode n : {docs, loose, m.cgFindChild(loose, "\\x")}) EXPECT_TRUE(m.cgGetItem(n)->flags & GUI_ITEM_DIRS_LOADED);
}

// The window stays alive through a long build: the yield hook runs after
// every 50th reply. The build's own yields are counted where it makes them,
// since the session's receive also yields whenever a reply has to be waited
// for, and how often that happens depends on the machine's load.
TEST_F(ServerSourceTest, TheBuildYieldsAfterEveryFiftiethReply) {
  for (int i = 0; i < 120; i++) {
    char name[16];
    std::snprintf(name, sizeof name, "\\d%03d", i);
    backIns("", name, CU_OBJ_DIR);
  }
  static int yields;
  yields = 0;
  hlSetReplyYield([](int force) {
    EXPECT_EQ(force, 0) << "a yield between replies is not forced";
    ++yields;
  });
  // The receive's own waits pump nothing here.
  guiSetYieldSeams({nullptr, [] { return 0; }, [] {}});
  struct Reset {
    ~Reset() {
      hlSetReplyYield(nullptr);
      guiResetYieldSeams();
    }
  } reset;
  auto e = std::make_unique<HlServerDirEntry>();
  const ServerDate any{};
  long count = 0;
  ASSERT_EQ(hlBuildServerDirTree(S(), HL_BACKUP, fsID, CU_SEL_ACTIVE, "", e.get(), &count, "NODE1", "*", &any), 0);
  EXPECT_EQ(count, 121);
  EXPECT_EQ(yields, 2) << "after the 50th and the 100th of 120 replies";
  EXPECT_EQ(walkAll(*e).size(), 121u);
}

// A stopped loading of the node's file spaces keeps none of them: the next
// opening lists each file space once.
TEST_F(ServerSourceTest, AStoppedFileSpaceListAddsNothingTwice) {
  uint8_t attr[8] = {0, 0, 0, 0, 0, 0, 0, 4};
  ASSERT_EQ(cuFSAdd(S(), "\\\\testpc\\e$", "NTFS", attr, 8, '\\', 1252, 0, 0, 0, 0), 0);
  DServerTreeData m(S(), GUI_MODEL_RESTORE);
  TreeNode root = m.cgAddSibling(nullptr, m.cgNewNodeItem("NODE1", 0));
  m.cgSetProgressCallback([](const char *, long count, intptr_t) { return count >= 1 ? 101 : 0; }, 0);
  EXPECT_EQ(m.cgExpand(root, 0, 0), 101);
  EXPECT_FALSE(m.cgIsLoaded(root));
  m.cgSetProgressCallback(nullptr, 0);
  ASSERT_EQ(m.cgExpand(root, 0, 0), 0);
  auto names = childNames(m, root);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"\\\\testpc\\d$", "\\\\testpc\\e$"}));
}

// A progress callback that says stop ends the load; what came stays, the
// node is not marked loaded, and the session is still in step.
TEST_F(ServerSourceTest, ProgressStopEndsTheLoadAndKeepsTheSessionInStep) {
  fill();
  DServerTreeData m(S(), GUI_MODEL_RESTORE);
  TreeNode root = m.cgAddSibling(nullptr, m.cgNewNodeItem("NODE1", 0));
  ASSERT_EQ(m.cgExpand(root, 0, 0), 0);
  TreeNode fs = m.cgGetFirstChild(root);
  TreeNode docs = m.cgFindByPath("\\\\testpc\\d$\\docs", nullptr);
  ASSERT_NE(docs, nullptr);
  m.cgSetProgressCallback([](const char *, long count, intptr_t) { return count >= 1 ? 101 : 0; }, 0);
  EXPECT_EQ(m.cgExpand(docs, 0, 0), 101);
  EXPECT_FALSE(m.cgIsLoaded(docs));
  m.cgSetProgressCallback(nullptr, 0);
  EXPECT_EQ(m.cgExpand(docs, 0, 0), 0) << "the next opening tries again";
  EXPECT_EQ(childNames(m, docs), std::vector<std::string>{"\\Sub"}) << "what came before is not added twice";
  EXPECT_EQ(leafNames(m, docs).size(), 2u);
  EXPECT_TRUE(m.cgIsLoaded(fs));
}

// ------------------------------------------------- another node's data

// NODEB backs up in a session of its own: docs (a.txt, and sub with
// deep.txt), photos and private, folders and files, and lets NODE1 (any
// owner) restore the files of the folders a test names. Then NODE1 signs
// on and acts for NODEB; what its server source shows is what NODEB's
// access rules open to it.
class OtherNodeSourceTest : public ::testing::Test {
 protected:
  void seed(std::initializer_list<const char *> grantFilesOf) {
    ss.config().nodes.push_back({"NODEB", "SECRET", false, "", ""});
    ASSERT_TRUE(ss.startServer());
    sessObj *b = ss.signOnAs("nodeb");
    ASSERT_NE(b, nullptr);
    struct Close {
      sessObj *s;
      ~Close() {
        s->sessClose(s);
        sessDelete(s);
      }
    } close{b};
    uint8_t attr[8] = {0, 0, 0, 0, 0, 0, 0, 3};
    ASSERT_EQ(cuFSAdd(b, "\\\\hostb\\c$", "NTFS", attr, 8, '\\', 1252, 0, 0, 0, 0), 0);
    fsB = ss.server().inventory().fileSpaces("NODEB").at(0).id;
    backInsAs(b, fsB, "", "\\docs", CU_OBJ_DIR);
    backInsAs(b, fsB, "\\docs", "\\a.txt", CU_OBJ_FILE, 10);
    backInsAs(b, fsB, "\\docs", "\\sub", CU_OBJ_DIR);
    backInsAs(b, fsB, "\\docs\\sub", "\\deep.txt", CU_OBJ_FILE, 20);
    backInsAs(b, fsB, "", "\\photos", CU_OBJ_DIR);
    backInsAs(b, fsB, "\\photos", "\\p.jpg", CU_OBJ_FILE, 30);
    backInsAs(b, fsB, "", "\\private", CU_OBJ_DIR);
    backInsAs(b, fsB, "\\private", "\\x.txt", CU_OBJ_FILE, 40);
    for (const char *folder : grantFilesOf) {
      auto f = spec(folder, "\\*", fsB);
      ASSERT_EQ(cuAuthDef(b, AUTH_BACKUP, "node1", "", f.get()), 0);
    }
  }
  // NODE1 signs on (after NODEB's session closed) and acts for NODEB, as
  // its own owner.
  void actForB() {
    ASSERT_TRUE(ss.signOn());
    S()->sessSetString(S(), sessQueryNode, "NODEB");
    S()->sessSetString(S(), sessQueryOwner, S()->sessGetString(S(), sessOwner));
  }
  sessObj *S() { return ss.session(); }

  filestest::CurrentOptions options;
  filestest::ServerSession ss;
  int32_t fsB = 0;
};

// Without a rule the server refuses the listings as "nothing matched": the
// node opens empty and loses its expand button, and a direct query of
// NODEB's objects ends with that code, whose message the window would show.
TEST_F(OtherNodeSourceTest, WithoutARuleNothingOfTheOtherNodeShows) {
  ASSERT_NO_FATAL_FAILURE(seed({}));
  ASSERT_NO_FATAL_FAILURE(actForB());
  DServerTreeData m(S(), GUI_MODEL_RESTORE);
  TreeNode root = m.cgAddSibling(nullptr, m.cgNewNodeItem("NODEB", 0));
  ASSERT_EQ(m.cgExpand(root, 0, 0), 0);
  EXPECT_TRUE(m.cgIsLoaded(root));
  EXPECT_EQ(m.cgGetFirstChild(root), nullptr);
  EXPECT_EQ(m.cgHasChildren(root), 0);

  auto all = spec("\\*", "\\*", fsB);
  ASSERT_EQ(cuBeginTxn(S()), 0);
  ASSERT_EQ(cuBackQry(S(), "NODEB", all.get(), CU_OBJ_ANY, 0, 0, "*", CU_SEL_BOTH, 1, nullptr), 0);
  int32_t id = 0;
  auto hl = std::make_unique<char[]>(QR_NAME_SIZE), ll = std::make_unique<char[]>(QR_NAME_SIZE);
  FioAttrib a{};
  SrvAttrib srv{};
  EXPECT_EQ(cuGetBackQryResp(S(), &id, hl.get(), ll.get(), &a, &srv), 2) << "refused, no object listed";
  EXPECT_EQ(guiRcToMessage(2), 5030);
}

// With rules for the files of docs and of photos: the file space, the
// folders that lead to granted objects (photos only through its files, as
// its own folder entry is not granted), all at once and marked as having
// their folders; the granted files; nothing of private or below sub.
TEST_F(OtherNodeSourceTest, ActingForTheNodeShowsWhatItsRulesGrant) {
  ASSERT_NO_FATAL_FAILURE(seed({"\\docs", "\\photos"}));
  ASSERT_NO_FATAL_FAILURE(actForB());
  DServerTreeData m(S(), GUI_MODEL_RESTORE);
  TreeNode root = m.cgAddSibling(nullptr, m.cgNewNodeItem("NODEB", 0));
  ASSERT_EQ(m.cgExpand(root, 0, 0), 0);
  ASSERT_EQ(childNames(m, root), std::vector<std::string>{"\\\\hostb\\c$"});
  TreeNode fs = m.cgGetFirstChild(root);
  ASSERT_EQ(m.cgExpand(fs, 0, 0), 0);
  auto folders = childNames(m, fs);
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::string>{"\\docs", "\\photos"}));
  TreeNode docs = childNamed(m, fs, "\\docs"), photos = childNamed(m, fs, "\\photos");
  ASSERT_NE(docs, nullptr);
  ASSERT_NE(photos, nullptr);
  TreeNode sub = childNamed(m, docs, "\\sub");
  ASSERT_NE(sub, nullptr) << "granted as an object of docs";
  ASSERT_NE(m.cgGetItem(sub)->srvAttributes, nullptr);
  for (TreeNode n : {docs, sub, photos}) EXPECT_TRUE(m.cgGetItem(n)->flags & GUI_ITEM_DIRS_LOADED);
  ASSERT_EQ(m.cgExpand(docs, 0, 0), 0);
  EXPECT_EQ(leafNames(m, docs), std::vector<std::string>{"\\a.txt"});
  EXPECT_EQ(childNames(m, docs), std::vector<std::string>{"\\sub"});
  ASSERT_EQ(m.cgExpand(photos, 0, 0), 0);
  EXPECT_EQ(leafNames(m, photos), std::vector<std::string>{"\\p.jpg"});
  ASSERT_EQ(m.cgExpand(sub, 0, 0), 0) << "nothing granted below sub: refused as nothing matched";
  EXPECT_TRUE(leafNames(m, sub).empty());
  EXPECT_EQ(childNamed(m, fs, "\\private"), nullptr);
}

}  // namespace

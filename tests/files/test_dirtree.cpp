// Directory tree: sorted children and files whatever the insertion order
// (checked against a model on random workloads), the case modes, the
// remembered-path shortcuts, server records, the walks and the directory
// iteration, path limits, pools, and the constant cost of appends in name
// order (counted in name comparisons).

#include "dirtree.h"

#include "mempool.h"
#include "psstr.h"
#include "testsupport.h"
#include "trace.h"
#include "vdrc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

FioAttrib attribOf(uint32_t tag) {
  FioAttrib a{};
  a.recordKind = FIO_KIND_WINNT;
  a.size = Make64Lo(tag);
  return a;
}

uint32_t tagOf(const FioAttrib &a) { return a.size.lo; }

SrvAttrib srvOf(uint16_t year, uint32_t id) {
  SrvAttrib s{};
  s.objId = Make64Lo(id);
  dateSetYear(&s.insDate, year);
  s.insDate.month = 1;
  s.insDate.day = 1;
  return s;
}

class DirTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mempoolInit();
    dtSetCaseMode(DT_CASE_SENSITIVE);
    tree = dtCreate(7, "inventory");
    ASSERT_NE(tree, nullptr);
  }
  void TearDown() override {
    if (tree) dtDestroy(tree);
    dtSetCaseMode(DT_CASE_SENSITIVE);
    mempoolDestroyAll();
  }

  // Names of the subdirectories (kind 1) or files (kind 2) of a directory.
  std::vector<std::string> entries(const char *dir, int kind) {
    std::vector<std::string> out;
    if (!dtOpenDir(tree, dir)) return {"<absent>"};
    while (const char *n = dtNextEntry(tree, kind, nullptr)) out.push_back(n);
    return out;
  }

  DirTree *tree = nullptr;
};

// ---- Order ----

TEST_F(DirTreeTest, ChildrenAndFilesAreSortedWhateverTheInsertionOrder) {
  const std::vector<std::vector<std::string>> orders = {
      {"\\b", "\\a", "\\c"}, {"\\a", "\\b", "\\c"}, {"\\c", "\\b", "\\a"},
      {"\\b", "\\c", "\\a"}, {"\\c", "\\a", "\\b"}, {"\\a", "\\c", "\\b"},
  };
  for (const auto &order : orders) {
    SCOPED_TRACE(order[0] + order[1] + order[2]);
    dtDestroy(tree);
    tree = dtCreate(1, nullptr);
    ASSERT_NE(tree, nullptr);
    FioAttrib a = attribOf(1);
    for (const std::string &n : order) {
      ASSERT_EQ(dtAddDir(tree, n.c_str(), &a, nullptr), 0);
      ASSERT_EQ(dtAddFile(tree, "\\a", n.c_str(), &a), 0);
    }
    const std::vector<std::string> sorted = {"\\a", "\\b", "\\c"};
    EXPECT_EQ(entries("\\", DT_NEXT_DIR), sorted);
    EXPECT_EQ(entries("\\a", DT_NEXT_FILE), sorted);
  }
}

// Random paths, several levels, with repeats, against a model; checks every
// directory's children and files and the iteration of all directories.
TEST_F(DirTreeTest, RandomWorkloadMatchesASortedModel) {
  for (unsigned seed = 1; seed <= 4; seed++) {
    SCOPED_TRACE(seed);
    dtDestroy(tree);
    tree = dtCreate(1, nullptr);
    ASSERT_NE(tree, nullptr);
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    std::map<std::string, std::set<std::string>> dirs = {{"", {}}};
    std::map<std::string, std::map<std::string, uint32_t>> files;
    for (int i = 0; i < 3000; i++) {
      std::string dir;
      int depth = 1 + pick(3);
      for (int d = 0; d < depth; d++) {
        // Seed 2 and 4 insert mostly ascending names, to drive the hints.
        int k = seed % 2 == 0 && pick(4) ? (i / 40 + d) % 60 : pick(60);
        std::string comp = "\\n" + std::to_string(100 + k);
        dirs[dir].insert(comp);
        dir += comp;
        dirs[dir];
      }
      if (pick(2)) {
        FioAttrib a = attribOf(static_cast<uint32_t>(i));
        int rc = dtAddDir(tree, dir.c_str(), &a, nullptr);
        ASSERT_TRUE(rc == 0 || rc == 1) << rc;
      } else {
        std::string name = "\\f" + std::to_string(pick(30));
        FioAttrib a = attribOf(static_cast<uint32_t>(i));
        ASSERT_EQ(dtAddFile(tree, dir.c_str(), name.c_str(), &a), 0);
        files[dir][name] = static_cast<uint32_t>(i);
      }
    }
    for (const auto &[dir, children] : dirs) {
      std::vector<std::string> want(children.begin(), children.end());
      ASSERT_EQ(entries(dir.c_str(), DT_NEXT_DIR), want) << dir;
      std::vector<std::string> wantFiles;
      std::vector<uint32_t> wantTags;
      for (const auto &[n, tag] : files[dir]) {
        wantFiles.push_back(n);
        wantTags.push_back(tag);
      }
      ASSERT_EQ(dtOpenDir(tree, dir.c_str()), 1);
      std::vector<std::string> gotFiles;
      std::vector<uint32_t> gotTags;
      FioAttrib a;
      while (const char *n = dtNextEntry(tree, DT_NEXT_FILE, &a)) {
        gotFiles.push_back(n);
        gotTags.push_back(tagOf(a));
      }
      ASSERT_EQ(gotFiles, wantFiles) << dir;
      ASSERT_EQ(gotTags, wantTags) << dir;  // a repeated file keeps the last record
    }
    // Pre-order over the model equals the iteration.
    std::vector<std::string> want;
    for (const auto &[dir, children] : dirs) want.push_back(dir);  // map order is pre-order here
    std::vector<std::string> got;
    char path[DT_ITER_PATH_SIZE];
    const char *name;
    DirTree *start = tree;
    while (dtNextDirPath(start, path, &name, nullptr, nullptr, nullptr, nullptr) == 0) {
      got.push_back(std::string(path) + name);
      start = nullptr;
    }
    ASSERT_EQ(got, want);
    EXPECT_EQ(dtCountNodes(tree), static_cast<long>(dirs.size())) << "every directory once, the root included";
  }
}

TEST_F(DirTreeTest, CaseModeDecidesWhetherNamesDifferingInCaseAreOne) {
  using Names = std::vector<std::string>;
  FioAttrib a = attribOf(1), b = attribOf(2);
  auto fill = [&] {
    ASSERT_EQ(dtAddDir(tree, "\\Doc", &a, nullptr), 0);
    // The same folder in other case: either answer is right, the test looks at the tree.
    static_cast<void>(dtAddDir(tree, "\\doc", &a, nullptr));
    ASSERT_EQ(dtAddFile(tree, "\\Doc", "\\A.TXT", &a), 0);
    ASSERT_EQ(dtAddFile(tree, "\\doc", "\\a.txt", &b), 0);
  };
  fill();
  EXPECT_EQ(entries("", DT_NEXT_DIR), (Names{"\\Doc", "\\doc"}));
  EXPECT_EQ(entries("\\Doc", DT_NEXT_FILE), (Names{"\\A.TXT"}));
  EXPECT_EQ(entries("\\doc", DT_NEXT_FILE), (Names{"\\a.txt"}));
  EXPECT_EQ(entries("\\DOC", DT_NEXT_FILE), (Names{"<absent>"}));

  dtDestroy(tree);
  tree = dtCreate(1, nullptr);
  ASSERT_NE(tree, nullptr);
  dtSetCaseMode(DT_CASE_INSENSITIVE);
  fill();
  EXPECT_EQ(entries("", DT_NEXT_DIR), (Names{"\\Doc"}));
  ASSERT_EQ(dtOpenDir(tree, "\\DOC"), 1);
  FioAttrib got;
  EXPECT_STREQ(dtNextEntry(tree, DT_NEXT_FILE, &got), "\\A.TXT");
  EXPECT_EQ(tagOf(got), 2u);
  EXPECT_EQ(dtNextEntry(tree, DT_NEXT_FILE, &got), nullptr);
}

TEST_F(DirTreeTest, CaseModeRejectsUnknownModes) {
  EXPECT_EQ(dtSetCaseMode(DT_CASE_INSENSITIVE), DT_CASE_SENSITIVE);
  EXPECT_EQ(dtSetCaseMode(3), DT_CASE_INSENSITIVE);
  EXPECT_EQ(dtSetCaseMode(DT_CASE_SENSITIVE), DT_CASE_INSENSITIVE);
}

// ---- Adding ----

TEST_F(DirTreeTest, FileAddedTwiceKeepsOneEntryWithTheSecondRecord) {
  FioAttrib first = attribOf(1), second = attribOf(2);
  // Once at the tail, once in the middle of the list.
  for (const char *name : {"\\z", "\\m"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(dtAddFile(tree, "\\d", "\\a", &first), 0);
    ASSERT_EQ(dtAddFile(tree, "\\d", name, &first), 0);
    ASSERT_EQ(dtAddFile(tree, "\\d", "\\z", &first), 0);
    ASSERT_EQ(dtAddFile(tree, "\\d", name, &second), 0);
    ASSERT_TRUE(dtOpenDir(tree, "\\d"));
    int seen = 0;
    FioAttrib got;
    while (const char *n = dtNextEntry(tree, DT_NEXT_FILE, &got))
      if (std::strcmp(n, name) == 0) {
        ++seen;
        EXPECT_EQ(tagOf(got), 2u);
      }
    EXPECT_EQ(seen, 1);
  }
}

TEST_F(DirTreeTest, AddDirFirstRecordStaysAndServerRecordKeepsTheNewestCopy) {
  FioAttrib a = attribOf(1), b = attribOf(2);
  SrvAttrib old = srvOf(1999, 1), newer = srvOf(2001, 2), older = srvOf(1990, 3);
  // Without attributes yet: the records are taken.
  ASSERT_EQ(dtAddDir(tree, "\\a", nullptr, nullptr), 0);
  ASSERT_EQ(dtAddDir(tree, "\\a", &a, &old), 0);
  // Has attributes, no server record given: 1, nothing changes.
  EXPECT_EQ(dtAddDir(tree, "\\a", &b, nullptr), 1);
  auto serverId = [&]() -> int {
    char path[DT_ITER_PATH_SIZE];
    const char *name;
    const FioAttrib *attr;
    const SrvAttrib *srv;
    DirTree *start = tree;
    while (dtNextDirPath(start, path, &name, &attr, &srv, nullptr, nullptr) == 0) {
      start = nullptr;
      if (std::strcmp(name, "\\a") == 0) {
        EXPECT_EQ(tagOf(*attr), 1u);
        return srv ? static_cast<int>(srv->objId.lo) : 0;
      }
    }
    return -1;
  };
  EXPECT_EQ(serverId(), 1);
  EXPECT_EQ(dtAddDir(tree, "\\a", &b, &older), 0);
  EXPECT_EQ(serverId(), 1);
  EXPECT_EQ(dtAddDir(tree, "\\a", &b, &newer), 0);
  EXPECT_EQ(serverId(), 2);
  // A directory with attributes but no server record stores the first one.
  ASSERT_EQ(dtAddDir(tree, "\\b", &a, nullptr), 0);
  ASSERT_EQ(dtAddDir(tree, "\\b", &a, &older), 0);
  char path[DT_ITER_PATH_SIZE];
  const char *name;
  const SrvAttrib *srv = nullptr;
  DirTree *start = tree;
  while (dtNextDirPath(start, path, &name, nullptr, &srv, nullptr, nullptr) == 0) {
    start = nullptr;
    if (std::strcmp(name, "\\b") == 0) break;
  }
  ASSERT_NE(srv, nullptr);
  EXPECT_EQ(srv->objId.lo, 3u);
}

// The shortcuts of the remembered path must never send an entry to another
// directory.
TEST_F(DirTreeTest, RememberedPathShortcutsReachTheRightDirectory) {
  FioAttrib a = attribOf(1), parentAttr = attribOf(5);
  ASSERT_EQ(dtAddDir(tree, "\\a\\b\\c", &a, nullptr), 0);
  // The remembered path without its last component: the parent.
  ASSERT_EQ(dtAddDir(tree, "\\a\\b", &parentAttr, nullptr), 0);
  ASSERT_EQ(dtAddFile(tree, "\\a\\b\\c", "\\in-c", &a), 0);
  ASSERT_EQ(dtAddFile(tree, "\\a\\b", "\\in-b", &a), 0);
  ASSERT_EQ(dtAddFile(tree, "\\a\\b\\c", "\\in-c2", &a), 0);
  // A trailing delimiter names the same directory.
  ASSERT_EQ(dtAddFile(tree, "\\a\\b\\", "\\in-b2", &a), 0);
  ASSERT_EQ(dtAddDir(tree, "\\a\\b\\c\\", &a, nullptr), 1);
  EXPECT_EQ(entries("\\a\\b\\c", DT_NEXT_FILE), (std::vector<std::string>{"\\in-c", "\\in-c2"}));
  EXPECT_EQ(entries("\\a\\b", DT_NEXT_FILE), (std::vector<std::string>{"\\in-b", "\\in-b2"}));
  EXPECT_EQ(entries("\\a\\b", DT_NEXT_DIR), (std::vector<std::string>{"\\c"}));
  EXPECT_EQ(entries("\\a", DT_NEXT_DIR), (std::vector<std::string>{"\\b"}));
  char text[DT_FIND_PATH_SIZE];
  EXPECT_EQ(dtFindPath(tree, "\\a\\b", text), RC_BAD_COMPONENT);  // \a has no attributes
  FioAttrib got;
  ASSERT_TRUE(dtOpenDir(tree, "\\a"));
  ASSERT_STREQ(dtNextEntry(tree, DT_NEXT_DIR, &got), "\\b");
  EXPECT_EQ(tagOf(got), 5u);
}

// Opening a directory moves the entry cursor; the next add must still use
// the path it is given.
TEST_F(DirTreeTest, AddAfterOpenDirUsesTheGivenDirectory) {
  FioAttrib a = attribOf(1);
  ASSERT_EQ(dtAddDir(tree, "\\p\\q", &a, nullptr), 0);
  ASSERT_EQ(dtAddFile(tree, "\\p", "\\one", &a), 0);
  ASSERT_TRUE(dtOpenDir(tree, "\\p"));
  ASSERT_EQ(dtAddFile(tree, "\\p", "\\two", &a), 0);
  ASSERT_EQ(dtAddDir(tree, "\\p\\r", &a, nullptr), 0);
  // The cursor opened before the adds still walks \p's children.
  EXPECT_STREQ(dtNextEntry(tree, DT_NEXT_DIR, nullptr), "\\q");
  EXPECT_STREQ(dtNextEntry(tree, DT_NEXT_DIR, nullptr), "\\r");
  EXPECT_EQ(dtNextEntry(tree, DT_NEXT_DIR, nullptr), nullptr);
  EXPECT_EQ(entries("\\p", DT_NEXT_FILE), (std::vector<std::string>{"\\one", "\\two"}));
  EXPECT_EQ(entries("\\p\\q", DT_NEXT_FILE), std::vector<std::string>{});
}

TEST_F(DirTreeTest, OverlongPathsAreRefused) {
  FioAttrib a = attribOf(1);
  std::string limit;
  while (limit.size() + 2 <= DT_PATH_MAX) limit += "\\x";
  std::string over = limit + "\\y";
  EXPECT_EQ(dtAddDir(tree, limit.c_str(), &a, nullptr), 0);
  EXPECT_EQ(dtAddDir(tree, over.c_str(), &a, nullptr), RC_STRING_TOO_LONG);
  EXPECT_EQ(dtAddFile(tree, over.c_str(), "\\f", &a), RC_STRING_TOO_LONG);
  DirTreeNode *node;
  EXPECT_EQ(dtFind(tree, over.c_str(), &node, DT_FIND_ONLY, 1), RC_STRING_TOO_LONG);
  char text[DT_FIND_PATH_SIZE];
  EXPECT_EQ(dtFindPath(tree, over.c_str(), text), RC_STRING_TOO_LONG);
  EXPECT_EQ(dtFindPath(tree, limit.c_str(), text), RC_BAD_COMPONENT);  // \x lacks attributes
  EXPECT_EQ(dtAddFile(tree, "\\d", nullptr, &a), RC_INVALID_PARM);
}

// ---- Finding ----

TEST_F(DirTreeTest, FindOnlyLeavesTheTreeAloneAndCreateAddsEveryLevel) {
  DirTreeNode *node = nullptr;
  EXPECT_EQ(dtFind(tree, "\\a\\b", &node, DT_FIND_ONLY, 1), 1);
  EXPECT_EQ(entries("", DT_NEXT_DIR), std::vector<std::string>{});
  ASSERT_EQ(dtFind(tree, "\\a\\b", &node, DT_FIND_CREATE, 1), 0);
  EXPECT_STREQ(node->name, "\\b");
  EXPECT_EQ(node->flags & DT_ATTRIB_VALID, 0u);
  DirTreeNode *again = nullptr;
  ASSERT_EQ(dtFind(tree, "\\a\\b", &again, DT_FIND_ONLY, 0), 0);
  EXPECT_EQ(again, node);
  DirTreeNode *root = nullptr;
  for (const char *p : {static_cast<const char *>(nullptr), "", "\\"}) {
    ASSERT_EQ(dtFind(tree, p, &root, DT_FIND_ONLY, 1), 0);
    EXPECT_EQ(root, tree->root);
  }
}

TEST_F(DirTreeTest, FindPathReportsTheComponentsUpToTheMissingOne) {
  FioAttrib a = attribOf(1);
  ASSERT_EQ(dtAddDir(tree, "\\a", &a, nullptr), 0);
  ASSERT_EQ(dtAddDir(tree, "\\a\\b", &a, nullptr), 0);
  ASSERT_EQ(dtAddDir(tree, "\\a\\b\\c", &a, nullptr), 0);
  struct Case {
    const char *path;
    int rc;
    const char *text;
  };
  const Case cases[] = {
      {"\\a\\b\\c", 0, ""},
      {"\\a", 0, ""},
      {"\\a\\x\\c", RC_BAD_COMPONENT, "\\a\\x"},
      {"\\q", RC_BAD_COMPONENT, "\\q"},
      {"\\a\\b\\c\\d", RC_BAD_COMPONENT, "\\a\\b\\c\\d"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    char text[DT_FIND_PATH_SIZE];
    std::strcpy(text, "stale");
    EXPECT_EQ(dtFindPath(tree, c.path, text), c.rc);
    EXPECT_STREQ(text, c.text);
  }
}

// ---- Reading ----

TEST_F(DirTreeTest, WalkGivesFilesThenEachSubdirectoryAfterItsContents) {
  FioAttrib a = attribOf(1);
  ASSERT_EQ(dtAddDir(tree, "\\a", &a, nullptr), 0);
  ASSERT_EQ(dtAddDir(tree, "\\a\\b", &a, nullptr), 0);
  ASSERT_EQ(dtAddDir(tree, "\\a\\c", &a, nullptr), 0);
  ASSERT_EQ(dtAddDir(tree, "\\a\\n", nullptr, nullptr), 0);  // no attributes: not called back
  ASSERT_EQ(dtAddFile(tree, "\\a\\b", "\\x", &a), 0);
  ASSERT_EQ(dtAddFile(tree, "\\a\\b", "\\y", &a), 0);
  ASSERT_EQ(dtAddFile(tree, "\\a\\n", "\\z", &a), 0);
  struct Seen {
    std::vector<std::string> calls;
    int stopAt = -1;
  } seen;
  auto cb = [](void *user, int32_t id, const char *treeName, const char *dir, const char *name,
               const FioAttrib *) {
    auto *s = static_cast<Seen *>(user);
    s->calls.push_back(std::to_string(id) + treeName + ":" + dir + "|" + name);
    return static_cast<int>(s->calls.size()) == s->stopAt ? 42 : 0;
  };
  EXPECT_EQ(dtWalk(tree, "", "\\a", cb, &seen), 0);
  const std::vector<std::string> want = {
      "7inventory:\\a\\b|\\x", "7inventory:\\a\\b|\\y", "7inventory:\\a|\\b",
      "7inventory:\\a|\\c",    "7inventory:\\a\\n|\\z",
  };
  EXPECT_EQ(seen.calls, want);
  seen = Seen{};
  seen.stopAt = 3;
  EXPECT_EQ(dtWalk(tree, "\\a", "\\b", cb, &seen), 0);  // \a\b's files only
  EXPECT_EQ(seen.calls.size(), 2u);
  seen = Seen{};
  seen.stopAt = 3;
  EXPECT_EQ(dtWalk(tree, "", "\\a", cb, &seen), 42);
  EXPECT_EQ(seen.calls.size(), 3u);
  seen = Seen{};
  EXPECT_EQ(dtWalk(tree, "\\a", "\\missing", cb, &seen), 0);
  EXPECT_TRUE(seen.calls.empty());
}

TEST_F(DirTreeTest, OpenDirOfNothingListsTheRootItself) {
  FioAttrib a = attribOf(1);
  ASSERT_EQ(dtAddDir(tree, "\\a", &a, nullptr), 0);
  EXPECT_EQ(dtOpenDir(tree, nullptr), 1);
  EXPECT_STREQ(dtNextEntry(tree, DT_NEXT_DIR, nullptr), "");
  EXPECT_EQ(dtNextEntry(tree, DT_NEXT_DIR, nullptr), nullptr);
  EXPECT_EQ(dtNextEntry(tree, DT_NEXT_FILE, nullptr), nullptr);
  EXPECT_EQ(dtOpenDir(tree, "\\missing"), 0);
  EXPECT_EQ(dtNextEntry(tree, DT_NEXT_DIR, nullptr), nullptr);
  EXPECT_EQ(dtOpenDir(tree, "\\a"), 1);
  EXPECT_EQ(dtNextEntry(tree, 3, nullptr), nullptr);
}

TEST_F(DirTreeTest, DirectoryIterationIsPreOrderWithDepthAndLastFlag) {
  FioAttrib a = attribOf(1);
  ASSERT_EQ(dtAddDir(tree, "\\a", &a, nullptr), 0);
  ASSERT_EQ(dtAddDir(tree, "\\a\\b", &a, nullptr), 0);
  ASSERT_EQ(dtAddDir(tree, "\\c", nullptr, nullptr), 0);
  struct Step {
    std::string path, name;
    int depth, last;
    bool hasAttrib;
  };
  const std::vector<Step> want = {
      {"", "", 0, 1, false},
      {"", "\\a", 1, 0, true},
      {"\\a", "\\b", 2, 1, true},
      {"", "\\c", 1, 1, false},
  };
  char path[DT_ITER_PATH_SIZE];
  const char *name;
  const FioAttrib *attr;
  int depth, last;
  DirTree *start = tree;
  for (const Step &s : want) {
    SCOPED_TRACE(s.name);
    ASSERT_EQ(dtNextDirPath(start, path, &name, &attr, nullptr, &depth, &last), 0);
    start = nullptr;
    EXPECT_EQ(path, s.path);
    EXPECT_EQ(name, s.name);
    EXPECT_EQ(depth, s.depth);
    EXPECT_EQ(last, s.last);
    EXPECT_EQ(attr != nullptr, s.hasAttrib);
  }
  EXPECT_EQ(dtNextDirPath(nullptr, path, &name, &attr, nullptr, &depth, &last), RC_FINISHED);
  EXPECT_EQ(dtNextDirPath(nullptr, path, &name, &attr, nullptr, &depth, &last), RC_FINISHED);
}

// A path at the length limit made of one-letter names lies DT_MAX_DEPTH
// levels deep; the iteration and the walk must go all the way down.
TEST_F(DirTreeTest, DeepestTreeIsIteratedAndWalked) {
  FioAttrib a = attribOf(1);
  std::string deep;
  for (int i = 0; i < DT_MAX_DEPTH; i++) deep += "\\x";
  ASSERT_EQ(deep.size(), DT_PATH_MAX);
  ASSERT_EQ(dtAddDir(tree, deep.c_str(), &a, nullptr), 0);
  char path[DT_ITER_PATH_SIZE];
  const char *name;
  int depth = -1, maxDepth = -1, count = 0;
  DirTree *start = tree;
  std::string above;  // the containing path expected at each step
  while (dtNextDirPath(start, path, &name, nullptr, nullptr, &depth, nullptr) == 0) {
    start = nullptr;
    ASSERT_EQ(depth, count);
    ASSERT_EQ(path, above);
    if (depth > 0) above += "\\x";
    maxDepth = std::max(maxDepth, depth);
    ++count;
  }
  EXPECT_EQ(maxDepth, DT_MAX_DEPTH);
  EXPECT_EQ(count, DT_MAX_DEPTH + 1);
  EXPECT_EQ(dtCountNodes(tree), DT_MAX_DEPTH + 1);
  int calls = 0;
  auto cb = [](void *user, int32_t, const char *, const char *dir, const char *, const FioAttrib *) {
    ++*static_cast<int *>(user);
    EXPECT_EQ(std::strlen(dir) + 2, DT_PATH_MAX);
    return 0;
  };
  EXPECT_EQ(dtWalk(tree, "", "\\x", cb, &calls), 0);
  EXPECT_EQ(calls, 1);  // only the deepest directory has attributes
}

// The count takes every level and every sibling, and a new tree holds its
// root alone.
TEST_F(DirTreeTest, CountNodesTakesTheRootAndEveryDirectoryBelowIt) {
  EXPECT_EQ(dtCountNodes(tree), 1);
  FioAttrib a = attribOf(1);
  ASSERT_EQ(dtAddDir(tree, "\\a\\b\\c", &a, nullptr), 0);  // makes a and a\b on the way
  ASSERT_EQ(dtAddDir(tree, "\\a\\d", nullptr, nullptr), 0);
  ASSERT_EQ(dtAddDir(tree, "\\e", &a, nullptr), 0);
  ASSERT_EQ(dtAddFile(tree, "\\e", "\\f.txt", &a), 0);  // files are no nodes
  ASSERT_EQ(dtAddDir(tree, "\\a\\b", &a, nullptr), 0);   // already there
  EXPECT_EQ(dtCountNodes(tree), 6);
}

// The file count takes every directory's files, the root's included, and a
// file added again is one file.
TEST_F(DirTreeTest, CountFilesTakesEveryDirectorysFilesOnce) {
  EXPECT_EQ(dtCountFiles(tree), 0);
  FioAttrib a = attribOf(1);
  ASSERT_EQ(dtAddFile(tree, "", "\\top.txt", &a), 0);
  ASSERT_EQ(dtAddFile(tree, "\\a\\b", "\\x.txt", &a), 0);  // makes a and a\b on the way
  ASSERT_EQ(dtAddFile(tree, "\\a\\b", "\\y.txt", &a), 0);
  ASSERT_EQ(dtAddFile(tree, "\\a", "\\z.txt", &a), 0);
  FioAttrib b = attribOf(2);
  ASSERT_EQ(dtAddFile(tree, "\\a\\b", "\\x.txt", &b), 0);  // takes the new record
  EXPECT_EQ(dtCountFiles(tree), 4);
  EXPECT_EQ(dtCountNodes(tree), 3);
}

TEST_F(DirTreeTest, DestroyEndsAnIterationRunningOnTheTree) {
  FioAttrib a = attribOf(1);
  ASSERT_EQ(dtAddDir(tree, "\\a", &a, nullptr), 0);
  char path[DT_ITER_PATH_SIZE];
  const char *name;
  ASSERT_EQ(dtNextDirPath(tree, path, &name, nullptr, nullptr, nullptr, nullptr), 0);
  dtDestroy(tree);
  tree = nullptr;
  EXPECT_EQ(dtNextDirPath(nullptr, path, &name, nullptr, nullptr, nullptr, nullptr), RC_FINISHED);
}

// ---- Pools ----

TEST_F(DirTreeTest, DestroyFreesTheTreesOwnPoolAndLeavesACallersPool) {
  int mine = mempoolCreate(4);
  ASSERT_GE(mine, 1);
  int own = dtSetPool(tree, mine);
  EXPECT_EQ(own, tree->nodePool);
  FioAttrib a = attribOf(1);
  ASSERT_EQ(dtAddFile(tree, "\\d", "\\f", &a), 0);
  ASSERT_NE(mempoolGetChunkList(mine)->next, nullptr);  // the entry came from the caller's pool
  dtDestroy(tree);  // without putting the tree's pool back
  tree = nullptr;
  EXPECT_NE(mempoolAlloc(mine, 16), nullptr);
  // The tree's own pool went back to the table: the next pool reuses it.
  int next = mempoolCreate(4);
  EXPECT_EQ(next, own);
  mempoolDestroy(next);
  mempoolDestroy(mine);
}

// ---- Cost of appends in name order ----

int g_compares = 0;
int (*g_realCmp)(const char *, const char *) = nullptr;
int countingCmp(const char *a, const char *b) {
  ++g_compares;
  return g_realCmp(a, b);
}

class CountingCompare {
 public:
  CountingCompare() {
    g_realCmp = psStrVector()->strCmp;
    psStrVector()->strCmp = countingCmp;
    g_compares = 0;
  }
  ~CountingCompare() { psStrVector()->strCmp = g_realCmp; }
};

TEST_F(DirTreeTest, AppendsInNameOrderTakeAConstantNumberOfComparisons) {
  FioAttrib a = attribOf(1);
  char dir[64], name[64];
  CountingCompare counting;
  int worst = 0;
  // Directories two levels deep, then files, as a backup query returns them.
  for (int d = 0; d < 300; d++) {
    std::snprintf(dir, sizeof dir, "\\top%03d\\sub%04d", d / 10, d);
    g_compares = 0;
    ASSERT_EQ(dtAddDir(tree, dir, &a, nullptr), 0);
    worst = std::max(worst, g_compares);
    for (int f = 0; f < 50; f++) {
      std::snprintf(name, sizeof name, "\\file%05d", f);
      g_compares = 0;
      ASSERT_EQ(dtAddFile(tree, dir, name, &a), 0);
      worst = std::max(worst, g_compares);
    }
  }
  EXPECT_LE(worst, 6);
  // Files of one directory in order, each with its own walk.
  worst = 0;
  for (int f = 0; f < 2000; f++) {
    std::snprintf(name, sizeof name, "\\f%05d", f);
    g_compares = 0;
    ASSERT_EQ(dtAddFile(tree, f % 2 ? "\\flat" : "\\flat\\", name, &a), 0);
    worst = std::max(worst, g_compares);
  }
  EXPECT_LE(worst, 6);
  EXPECT_EQ(entries("\\flat", DT_NEXT_FILE).size(), 2000u);
}

// Names of one directory inserted in random order (files and subdirectories)
// stay in name order, and each insert finds its place in a number of
// comparisons that grows with the logarithm of the list, not with its length:
// a sorted list searched from its head would average a quarter of the list
// (about 1,000 comparisons here) per insert.
TEST_F(DirTreeTest, InsertsOutOfNameOrderKeepTheOrderInLogarithmicComparisons) {
  constexpr int kNames = 4096;  // log2 = 12
  std::vector<int> order(kNames);
  for (int i = 0; i < kNames; i++) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(11));
  FioAttrib a = attribOf(1);
  char name[64];
  ASSERT_EQ(dtAddDir(tree, "\\flat", &a, nullptr), 0);
  CountingCompare counting;
  long fileCompares = 0, dirCompares = 0;
  for (int i : order) {
    std::snprintf(name, sizeof name, "\\f%05d", i);
    g_compares = 0;
    ASSERT_EQ(dtAddFile(tree, "\\flat", name, &a), 0);
    fileCompares += g_compares;
    std::snprintf(name, sizeof name, "\\flat\\d%05d", i);
    g_compares = 0;
    ASSERT_EQ(dtAddDir(tree, name, &a, nullptr), 0);
    dirCompares += g_compares;
  }
  // A second insert of each name finds the entry and keeps one.
  for (int i = 0; i < kNames; i += 7) {
    std::snprintf(name, sizeof name, "\\f%05d", i);
    FioAttrib b = attribOf(2);
    ASSERT_EQ(dtAddFile(tree, "\\flat", name, &b), 0);
  }
  std::vector<std::string> wantFiles, wantDirs;
  for (int i = 0; i < kNames; i++) {
    std::snprintf(name, sizeof name, "\\f%05d", i);
    wantFiles.push_back(name);
    std::snprintf(name, sizeof name, "\\d%05d", i);
    wantDirs.push_back(name);
  }
  EXPECT_EQ(entries("\\flat", DT_NEXT_FILE), wantFiles);
  EXPECT_EQ(entries("\\flat", DT_NEXT_DIR), wantDirs);
  ASSERT_EQ(dtOpenDir(tree, "\\flat"), 1);
  FioAttrib got;
  for (int i = 0; dtNextEntry(tree, DT_NEXT_FILE, &got); i++) EXPECT_EQ(tagOf(got), i % 7 ? 1u : 2u) << i;
  // Average comparisons per insert: a few times log2 of the list.
  EXPECT_LE(fileCompares / kNames, 40);
  EXPECT_LE(dirCompares / kNames, 40);
  // Every directory is found again by path.
  char text[DT_FIND_PATH_SIZE];
  for (int i = 0; i < kNames; i += 97) {
    std::snprintf(name, sizeof name, "\\flat\\d%05d", i);
    EXPECT_EQ(dtFindPath(tree, name, text), 0) << name;
  }
}

// ---- Trace ----

TEST_F(DirTreeTest, DumpWritesOneIndentedLinePerNodeAsText) {
  FioAttrib a = attribOf(1);
  ASSERT_EQ(dtAddDir(tree, "\\a\\%s%n", &a, nullptr), 0);
  ASSERT_EQ(dtAddDir(tree, "\\b", &a, nullptr), 0);
  for (uint8_t &f : trFlags) f = 0;
  trInit();
  FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  trSetFile(f);
  trEnable();
  dtDump(tree);
  const std::string text = vldtest::readStream(f);
  trTerm();
  EXPECT_NE(text.find("\n   \\a\n      \\%s%n\n   \\b\n"), std::string::npos) << text;
}

}  // namespace

// Incremental backup end to end: a temporary tree through the drive table
// against the test server, run after run, with the status messages each
// object is given.

#include "engine_support.h"

#include "mempool.h"
#include "psplatinfo.h"
#include "vdrc.h"
#include "winapi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

using enginetest::EngineFixture;

namespace {

constexpr int64_t kT0 = 1700000000;

class Incremental : public ::testing::Test {
 protected:
  void SetUp() override {
    f.write("docs/a.txt", "alpha");
    f.write("docs/b.txt", "bravo");
    f.write("docs/sub/c.txt", std::string(5000, 'c'));
    f.write("top.txt", "top");
    f.write("gone/x.txt", "x");
    f.write("gone/deep/y.txt", "y");
    for (const char *p : {"docs/a.txt", "docs/b.txt", "docs/sub/c.txt", "top.txt", "gone/x.txt", "gone/deep/y.txt",
                          "docs/sub", "docs", "gone/deep", "gone"})
      f.stamp(p, kT0);
    ASSERT_TRUE(f.start());
  }
  // The entries of one message type, sorted.
  std::vector<std::string> sorted(int type) {
    auto v = f.rec.named(type);
    std::sort(v.begin(), v.end());
    return v;
  }
  EngineFixture f;
};

} // namespace

TEST_F(Incremental, FirstSendsAllSecondNothingThirdOnlyWhatChanged) {
  ASSERT_EQ(f.incremental(), 0);
  const std::set<std::string> all = {"\\|",          "\\|DOCS",        "\\DOCS\\|A.TXT",    "\\DOCS\\|B.TXT",
                                     "\\DOCS\\|SUB", "\\DOCS\\SUB\\|C.TXT", "\\|GONE",    "\\GONE\\|X.TXT",
                                     "\\GONE\\|DEEP", "\\GONE\\DEEP\\|Y.TXT", "\\|TOP.TXT"};
  EXPECT_EQ(f.active(), all);
  // Every object was started, committed, and none failed.
  EXPECT_EQ(f.rec.count(cgMsgStart), all.size());
  EXPECT_EQ(f.rec.count(cgMsgCommitted), all.size());
  EXPECT_EQ(f.rec.count(cgMsgFailed), 0u);
  // Data as sent: the indicator byte, then the object's data stream.
  size_t aRows = 0;
  for (const auto &r : f.rows())
    if (r.ll == "A.TXT") {
      ++aRows;
      ASSERT_FALSE(r.data.empty());
      EXPECT_EQ(r.data[0], '\0');
      EXPECT_NE(r.data.find("alpha"), std::string::npos);
    }
  EXPECT_EQ(aRows, 1u) << "one copy of a.txt";

  f.rec.clear();
  ASSERT_EQ(f.incremental(), 0);
  EXPECT_EQ(f.rec.count(cgMsgStart), 0u) << "an unchanged tree sends nothing";
  EXPECT_GE(f.rec.count(cgMsgProcessed), 10u);
  EXPECT_EQ(f.active(), all);

  // One file touched, one file and one directory with its subtree deleted;
  // the folders keep their times.
  f.write("docs/a.txt", "alpha, changed");
  f.stamp("docs/a.txt", kT0 + 100);
  std::filesystem::remove(f.path("docs/b.txt"));
  std::filesystem::remove_all(f.path("gone"));
  f.stamp("docs", kT0);
  f.rec.clear();
  ASSERT_EQ(f.incremental(), 0);
  std::vector<std::string> sent;
  for (const auto &e : f.rec.events)
    if (e.type == cgMsgStart && e.kind == TXK_BACKUP_FILE) sent.push_back(e.name);
  // One file; its folder may go again for its own changed times.
  EXPECT_EQ(sent, std::vector<std::string>{"\\docs\\a.txt"});
  std::vector<std::string> expired;
  for (const auto &e : f.rec.events)
    if (e.type == cgMsgCommitted && e.kind == TXK_EXPIRE) expired.push_back(e.name);
  std::sort(expired.begin(), expired.end());
  EXPECT_EQ(expired, (std::vector<std::string>{"\\docs\\b.txt", "\\gone", "\\gone\\deep", "\\gone\\deep\\y.txt",
                                               "\\gone\\x.txt"}));
  EXPECT_EQ(f.active(), (std::set<std::string>{"\\|", "\\|DOCS", "\\DOCS\\|A.TXT", "\\DOCS\\|SUB",
                                               "\\DOCS\\SUB\\|C.TXT", "\\|TOP.TXT"}));
  size_t activeA = 0;
  for (const auto &r : f.rows()) {
    if (r.ll == "A.TXT" && r.state == 1) {
      ++activeA;
      EXPECT_NE(r.data.find("alpha, changed"), std::string::npos);
    }
  }
  EXPECT_EQ(activeA, 1u) << "one active copy of a.txt";
}

TEST_F(Incremental, DirectoryByDirectoryLoadGivesTheSameResult) {
  ASSERT_EQ(f.incremental("", "", INCR_FILL_BYDIR), 0);
  const auto first = f.active();
  EXPECT_EQ(first.size(), 11u);
  f.rec.clear();
  ASSERT_EQ(f.incremental("", "", INCR_FILL_BYDIR), 0);
  EXPECT_EQ(f.rec.count(cgMsgStart), 0u);
  std::filesystem::remove_all(f.path("gone"));
  f.rec.clear();
  ASSERT_EQ(f.incremental("", "", INCR_FILL_BYDIR), 0);
  EXPECT_EQ(f.rec.count(cgMsgCommitted), 4u) << "the directory, its subdirectory and their two files expire";
  EXPECT_EQ(f.active().size(), 7u);
}

TEST_F(Incremental, CaseOnlyRenameIsSentAgain) {
  ASSERT_EQ(f.incremental(), 0);
  std::filesystem::rename(f.path("top.txt"), f.path("TOP.txt"));
  f.stamp("", kT0);
  f.rec.clear();
  ASSERT_EQ(f.incremental(), 0);
  EXPECT_EQ(f.rec.named(cgMsgStart), std::vector<std::string>{"\\TOP.txt"});
  // The stored attribute data carry the new case.
  auto rows = f.rows();
  const auto it = std::find_if(rows.begin(), rows.end(), [](const auto &r) { return r.ll == "TOP.TXT" && r.state == 1; });
  ASSERT_NE(it, rows.end());
  f.rec.clear();
  ASSERT_EQ(f.incremental(), 0);
  EXPECT_EQ(f.rec.count(cgMsgStart), 0u) << "the new case is now the server's";
}

// Names that differ only in letter case: the spelling the server holds
// stays the object, and a twin made beside it later is left out even when
// it sorts first, whether the walk starts above it or at an operand typed
// in the twin's spelling; what the server holds below the name stays while
// either folder holds it. Only what neither holds any more expires, and
// then the twin left is the object.
TEST_F(Incremental, CaseTwinsKeepTheNameTheServerHoldsAndExpireNothingEitherHolds) {
  ASSERT_EQ(f.incremental(), 0);
  const auto rootTime = std::filesystem::last_write_time(f.path(""));
  f.write("docs/A.txt", "ALPHA, upper case");
  f.write("Gone/z.txt", "z");
  f.write("Gone/deep/w.txt", "w");
  f.write("Top.txt/t.txt", "a folder beside the file top.txt");
  // The folders that were backed up keep their times.
  f.stamp("docs", kT0);
  std::filesystem::last_write_time(f.path(""), rootTime);
  auto expiredNames = [&] {
    std::vector<std::string> out;
    for (const auto &e : f.rec.events)
      if (e.type == cgMsgCommitted && e.kind == TXK_EXPIRE) out.push_back(e.name);
    return out;
  };
  // What was sent, but for docs, which may go again for its own times.
  auto sentNames = [&] {
    auto v = f.rec.named(cgMsgStart);
    v.erase(std::remove(v.begin(), v.end(), "\\docs"), v.end());
    std::sort(v.begin(), v.end());
    return v;
  };
  f.rec.clear();
  ASSERT_EQ(f.incremental(), 0);
  EXPECT_EQ(expiredNames(), std::vector<std::string>{});
  // The names the server holds stay; their later twins (A.txt, Gone, the
  // folder Top.txt) are not sent.
  EXPECT_EQ(sentNames(), std::vector<std::string>{});
  const std::set<std::string> both = {
      "\\|",          "\\|DOCS",           "\\DOCS\\|A.TXT",   "\\DOCS\\|B.TXT",     "\\DOCS\\|SUB",
      "\\DOCS\\SUB\\|C.TXT", "\\|GONE",    "\\GONE\\|X.TXT",   "\\GONE\\|DEEP",
      "\\GONE\\DEEP\\|Y.TXT", "\\|TOP.TXT"};
  EXPECT_EQ(f.active(), both);
  for (const auto &r : f.rows())
    if (r.ll == "A.TXT" && r.state == 1) {
      EXPECT_EQ(r.data.find("ALPHA, upper case"), std::string::npos);
      EXPECT_NE(r.data.find("alpha"), std::string::npos);
    }

  // Run after run, and from an operand below the twin folder, nothing moves.
  for (const char *hl : {"", "\\Gone", "\\Gone\\deep"}) {
    SCOPED_TRACE(hl);
    f.rec.clear();
    ASSERT_EQ(*hl ? f.run(INCR_KIND_INCR, hl, "\\*", [](IncrRequest &r) { r.subdirs = 1; }) : f.incremental(), 0);
    EXPECT_EQ(expiredNames(), std::vector<std::string>{});
    EXPECT_EQ(f.rec.count(cgMsgStart), 0u);
    EXPECT_EQ(f.active(), both);
  }

  // The twin folder goes: what only it held expires, nothing else.
  std::filesystem::remove_all(f.path("gone"));
  f.rec.clear();
  ASSERT_EQ(f.incremental(), 0);
  auto expired = expiredNames();
  std::sort(expired.begin(), expired.end());
  EXPECT_EQ(expired, (std::vector<std::string>{"\\Gone\\deep\\y.txt", "\\Gone\\x.txt"}));
}

// A folder that may be read but not entered (no search right): its names
// are listed, but none of its objects can be looked at. Each is one failed
// object, reported once and counted inspected once, nothing is sent for it,
// and its server copy is not expired: what it is now is not known. The run
// goes in a child process as a user without the right (root has it
// always), through the session the fixture signed on; the parent reads the
// server's inventory afterwards.
TEST_F(Incremental, ObjectsThatCannotBeLookedAtFailAndKeepTheirServerCopies) {
  ASSERT_EQ(f.incremental(), 0);
  const std::set<std::string> before = f.active();
  ASSERT_EQ(before.count("\\DOCS\\|A.TXT"), 1u);
  const std::string docs = f.path("docs");
  ASSERT_EQ(0, ::chmod(docs.c_str(), 0644));
  const vldtest::ChildReport child = vldtest::reportAsNobody({f.tree.path(), f.platform->dir().path()}, [&] {
    f.rec.clear();
    std::string text = "rc " + std::to_string(f.incremental()) + "\n";
    for (const auto &e : f.rec.events) {
      if (e.type == cgMsgFailed) text += "failed " + e.name + " " + std::to_string(e.rc) + "\n";
      if (e.type == cgMsgCommitted && e.kind == TXK_EXPIRE) text += "expired " + e.name + "\n";
    }
    return text + "inspected " + std::to_string(f.rec.count(cgMsgProcessed)) + "\n";
  });
  ::chmod(docs.c_str(), 0755);
  ASSERT_TRUE(child.ok) << child.text;
  const std::string &text = child.text;
  // The root, docs, top.txt, gone and what gone holds are inspected as
  // always, and each entry of docs once.
  const std::string denied = std::to_string(RC_ACCESS_DENIED);
  EXPECT_EQ("rc 0\n"
            "failed \\docs\\a.txt " + denied + "\n"
            "failed \\docs\\b.txt " + denied + "\n"
            "failed \\docs\\sub " + denied + "\n"
            "inspected 10\n",
            text);
  EXPECT_EQ(f.active(), before);
}

TEST_F(Incremental, StatusSequenceOfOneObject) {
  ASSERT_EQ(f.incremental(), 0);
  f.write("top.txt", "top, changed");
  f.stamp("top.txt", kT0 + 50);
  f.stamp("", kT0);
  f.rec.clear();
  ASSERT_EQ(f.incremental(), 0);
  // Inspected, started, its data verb, the transaction's end, committed.
  std::vector<int> seq;
  for (const auto &e : f.rec.events)
    if (e.name == "\\top.txt" || e.type == cgMsgTimer) seq.push_back(e.type);
  const std::vector<int> want = {cgMsgProcessed, cgMsgStart, cgMsgTimer, cgMsgTimer, cgMsgSent, cgMsgCommitted};
  EXPECT_EQ(seq, want);
}

TEST_F(Incremental, CancelAtStartAbortsTheRun) {
  f.rec.reply = [](const enginetest::Event &e) { return e.type == cgMsgStart ? RC_ABORT_BY_USER : RC_CONTINUE; };
  EXPECT_EQ(f.incremental(), RC_ABORT_BY_USER);
  EXPECT_TRUE(f.active().empty());
  EXPECT_EQ(f.rec.count(cgMsgTxnFailed), 1u);
}

TEST_F(Incremental, SkipAtStartFailsOnlyThatObject) {
  f.rec.reply = [](const enginetest::Event &e) {
    return e.type == cgMsgStart && e.name == "\\top.txt" ? RC_SKIP_OBJECT : RC_CONTINUE;
  };
  ASSERT_EQ(f.incremental(), 0);
  EXPECT_EQ(f.rec.named(cgMsgFailed), std::vector<std::string>{"\\top.txt"});
  EXPECT_EQ(f.active().count("\\|TOP.TXT"), 0u);
  EXPECT_EQ(f.active().size(), 10u);
}

// A local name the walk's FileSpec cannot take (its pool runs out as the name
// is copied) stops the run with the out-of-memory code: the object is not
// inspected, compared or sent under the name the FileSpec held before. The
// next run, with memory back, sends it.
TEST_F(Incremental, ANameTheFileSpecCannotTakeStopsTheRun) {
  const std::string name = std::string(100, 'n') + ".txt";  // a length no other request of the run has
  f.write("docs/" + name, "odd");
  const std::string ll = "\\" + name;
  mempoolFailRequest(static_cast<long>(ll.size() + 1));
  vldtest::ScopeExit off([] { mempoolFailRequest(0); });
  EXPECT_EQ(f.incremental(), RC_NO_MEMORY);
  ASSERT_TRUE(mempoolRequestFailed()) << "the name was never copied into a pool";
  EXPECT_EQ(f.active().count("\\DOCS\\|" + std::string(100, 'N') + ".TXT"), 0u);

  mempoolFailRequest(0);
  f.rec.clear();
  ASSERT_EQ(f.incremental(), 0);
  EXPECT_EQ(f.active().count("\\DOCS\\|" + std::string(100, 'N') + ".TXT"), 1u);
  EXPECT_EQ(f.active().size(), 12u);
}

// With name resolution switched on through the platform information, each
// object of a wildcard operand is named again as the operand parser names
// it: in the letter case the disk stores, so an operand typed in another
// case stores the names a walk of the whole drive finds, and nothing is sent
// twice, neither in the same run nor by the next.
TEST_F(Incremental, ResolvedNamesOfWildcardObjectsAreSentOnce) {
  PlatformInfo *pi = psGetPlatformInfo();
  pi->resolveNames = 1;
  vldtest::ScopeExit off([pi] { pi->resolveNames = 0; });
  // The parser reads the current directory: one on the test drive.
  char oldCwd[4096];
  ASSERT_NE(getcwd(oldCwd, sizeof oldCwd), nullptr);
  ASSERT_TRUE(SetCurrentDirectoryA("D:\\"));
  vldtest::ScopeExit back([&oldCwd] { EXPECT_EQ(chdir(oldCwd), 0); });
  const auto wild = [](IncrRequest &r) {
    r.wildcard = 1;
    r.filesOnly = 1;
  };
  ASSERT_EQ(f.run(INCR_KIND_INCR, "\\DOCS", "\\*.TXT", wild), 0);
  std::vector<std::string> files;
  for (const auto &e : f.rec.events)
    if (e.type == cgMsgStart && e.kind == TXK_BACKUP_FILE) files.push_back(e.name);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"\\docs\\a.txt", "\\docs\\b.txt"}));
  for (const char *ll : {"A.TXT", "B.TXT"}) {
    const auto rows = f.rows();
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [ll](const auto &r) { return r.ll == ll; }), 1) << ll;
  }

  f.rec.clear();
  ASSERT_EQ(f.run(INCR_KIND_INCR, "\\DOCS", "\\*.TXT", wild), 0);
  EXPECT_EQ(f.rec.count(cgMsgStart), 0u) << "the same operand again sends nothing";

  f.rec.clear();
  ASSERT_EQ(f.incremental(), 0);
  for (const auto &e : f.rec.events)
    EXPECT_FALSE(e.type == cgMsgStart && (e.name == "\\docs\\a.txt" || e.name == "\\docs\\b.txt"))
        << e.name << " sent again by the whole drive";
}

// The server's objects are held one directory at a time: while the walk
// inspects objects, the tree of server objects and the files held beside it
// are no more than the largest directory's entries and the path down to
// it, however many the file space has. The whole inventory held at once
// would be all of them.
TEST_F(Incremental, ServerObjectsHeldAtOnceAreBoundedByTheLargestDirectory) {
  constexpr int kFolders = 12, kPerFolder = 20, kLargest = 60;
  for (int d = 0; d < kFolders; ++d)
    for (int i = 0; i < kPerFolder; ++i)
      f.write("many/d" + std::to_string(d) + "/f" + std::to_string(i) + ".txt", "x");
  for (int i = 0; i < kLargest; ++i) f.write("many/big/f" + std::to_string(i) + ".txt", "y");
  ASSERT_EQ(f.incremental(), 0);
  const size_t onServer = f.active().size();
  ASSERT_GT(onServer, static_cast<size_t>(kFolders * kPerFolder + kLargest));

  for (const uint8_t fill : {INCR_FILL_WHOLE, INCR_FILL_BYDIR}) {
    long most = 0;
    size_t samples = 0;
    f.rec.clear();
    f.rec.reply = [&](const enginetest::Event &e) {
      if (e.type == cgMsgProcessed && f.driver && f.driver->tree) {
        most = std::max(most, dtCountNodes(f.driver->tree) + dtCountFiles(f.driver->tree) +
                                  static_cast<long>(f.driver->heldFiles));
        ++samples;
      }
      return RC_CONTINUE;
    };
    ASSERT_EQ(f.incremental("", "", fill), 0);
    f.rec.reply = nullptr;
    EXPECT_EQ(f.rec.count(cgMsgStart), 0u) << "an unchanged tree sends nothing";
    EXPECT_GT(samples, static_cast<size_t>(kFolders * kPerFolder));
    // The largest directory, the root and the one folder above it.
    EXPECT_GE(most, kLargest) << "the largest directory was held while it was merged";
    EXPECT_LE(most, kLargest + 3) << "fill mode " << int(fill) << "; the file space has " << onServer << " objects";
  }
}

// One folder of several thousand entries, changed all through: files
// rewritten, removed, added between the names there, renamed in letter
// case alone, case twins made beside names the server holds (sorting before
// them and after them), folders removed and added, files whose times lie
// far from the others' (every byte of a time differs) or whose size alone
// changed by a byte or by 256. The merge of the folder's listing with the
// server's objects finds each change once and nothing else: exactly the
// changed, new and renamed files are sent, exactly the removed ones (and
// what a removed folder held) expire, and the twins are neither sent nor
// the cause of an expiry.
TEST_F(Incremental, EveryChangeInALargeFolderIsFoundOnce) {
  constexpr int kFiles = 2000, kFolders = 30;
  // Times far from kT0 and from each other: early in the first year a DOS
  // date holds, and early in the next century.
  constexpr int64_t kEarly = 315705600, kLate = 4102444800;
  // Most names in lower case; some in upper case, so that a twin in lower
  // case sorts after the spelling the server holds.
  auto file = [](int i) {
    char n[16];
    std::snprintf(n, sizeof n, i % 19 == 9 ? "F%05d.TXT" : "f%05d.txt", i);
    return std::string(n);
  };
  auto lower = [](std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  auto upper = [](std::string s) {
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  auto folder = [](int i) { return "sub" + std::to_string(1000 + i); };
  for (int i = 0; i < kFiles; ++i) f.write("big/" + file(i), "v1 " + std::to_string(i));
  for (int i = 0; i < kFolders; ++i) f.write("big/" + folder(i) + "/inside.txt", "in " + std::to_string(i));
  // Some files from the start at times far from the others'.
  auto startTime = [&](int i) { return i % 37 == 18 ? (i % 2 ? kLate : kEarly) : kT0; };
  for (int i = 0; i < kFiles; ++i) f.stamp("big/" + file(i), startTime(i));
  for (int i = 0; i < kFolders; ++i) {
    f.stamp("big/" + folder(i) + "/inside.txt", kT0);
    f.stamp("big/" + folder(i), kT0);
  }
  f.stamp("big", kT0);
  ASSERT_EQ(f.incremental(), 0);
  ASSERT_EQ(f.rec.count(cgMsgFailed), 0u);

  // What the server should hold after the changes, in its form: the
  // fixture's small tree beside the large folder, untouched, and the folder.
  std::set<std::string> sent, expired, after = {
      "\\|",          "\\|DOCS",        "\\DOCS\\|A.TXT",    "\\DOCS\\|B.TXT",     "\\DOCS\\|SUB",
      "\\DOCS\\SUB\\|C.TXT", "\\|GONE",    "\\GONE\\|X.TXT", "\\GONE\\|DEEP", "\\GONE\\DEEP\\|Y.TXT",
      "\\|TOP.TXT",    "\\|BIG"};
  for (int i = 0; i < kFiles; ++i) after.insert("\\BIG\\|" + upper(file(i)));
  for (int i = 0; i < kFolders; ++i) {
    after.insert("\\BIG\\|" + upper(folder(i)));
    after.insert("\\BIG\\" + upper(folder(i)) + "\\|INSIDE.TXT");
  }
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = file(i), path = "big/" + name, key = "\\BIG\\|" + upper(name);
    if (i % 7 == 3) {  // rewritten
      f.write(path, "v2, longer than before " + std::to_string(i));
      f.stamp(path, kT0 + 100);
      sent.insert("\\big\\" + name);
    } else if (i % 11 == 5) {  // removed
      std::filesystem::remove(f.path(path));
      expired.insert("\\big\\" + name);
      after.erase(key);
    } else if (i % 19 == 9) {  // a twin that sorts after the name the server holds
      f.write("big/" + lower(name), "twin after " + std::to_string(i));
    } else if (i % 13 == 6) {  // renamed in letter case alone
      const std::string renamed = "F" + name.substr(1);
      std::filesystem::rename(f.path(path), f.path("big/" + renamed));
      sent.insert("\\big\\" + renamed);
    } else if (i % 17 == 8) {  // a twin that sorts before it
      f.write("big/" + upper(name), "twin before " + std::to_string(i));
    } else if (i % 23 == 10 || i % 29 == 12) {  // its size alone changed, by one byte or by 256
      const auto written = std::filesystem::last_write_time(f.path(path));
      f.write(path, "v1 " + std::to_string(i) + std::string(i % 23 == 10 ? 1 : 256, '+'));
      std::filesystem::last_write_time(f.path(path), written);
      sent.insert("\\big\\" + name);
    } else if (i % 31 == 15 || i == 0) {  // its time alone moved far
      f.stamp(path, i % 2 ? kEarly : kLate);
      sent.insert("\\big\\" + name);
    }
    if (i % 9 == 4) {  // new, between the names there
      const std::string added = name.substr(0, name.size() - 4) + "b.txt";
      f.write("big/" + added, "new " + std::to_string(i));
      sent.insert("\\big\\" + added);
      after.insert("\\BIG\\|" + upper(added));
    }
  }
  for (int i = 0; i < kFolders; ++i) {
    if (i % 5 != 2) continue;
    std::filesystem::remove_all(f.path("big/" + folder(i)));
    for (const std::string &gone : {"\\big\\" + folder(i), "\\big\\" + folder(i) + "\\inside.txt"})
      expired.insert(gone);
    after.erase("\\BIG\\|" + upper(folder(i)));
    after.erase("\\BIG\\" + upper(folder(i)) + "\\|INSIDE.TXT");
  }
  f.write("big/" + folder(kFolders) + "/inside.txt", "a new folder");
  sent.insert("\\big\\" + folder(kFolders));
  sent.insert("\\big\\" + folder(kFolders) + "\\inside.txt");
  after.insert("\\BIG\\|" + upper(folder(kFolders)));
  after.insert("\\BIG\\" + upper(folder(kFolders)) + "\\|INSIDE.TXT");

  f.rec.clear();
  ASSERT_EQ(f.incremental(), 0);
  EXPECT_EQ(f.rec.count(cgMsgFailed), 0u);
  std::set<std::string> sentNow, expiredNow;
  for (const auto &e : f.rec.events) {
    // The big folder itself goes again for its own changed times.
    if (e.type == cgMsgStart && e.kind != TXK_EXPIRE && e.name != "\\big") EXPECT_TRUE(sentNow.insert(e.name).second) << e.name;
    if (e.type == cgMsgCommitted && e.kind == TXK_EXPIRE) EXPECT_TRUE(expiredNow.insert(e.name).second) << e.name;
  }
  // Each set against what was expected: what is missing, what is extra.
  auto differ = [](const std::set<std::string> &got, const std::set<std::string> &want) {
    std::vector<std::string> missing, extra;
    std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(missing));
    std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(extra));
    return std::make_pair(missing, extra);
  };
  const std::pair<std::vector<std::string>, std::vector<std::string>> none;
  EXPECT_EQ(differ(sentNow, sent), none) << "sent: missing, extra";
  EXPECT_EQ(differ(expiredNow, expired), none) << "expired: missing, extra";
  EXPECT_EQ(differ(f.active(), after), none) << "held: missing, extra";

  // Nothing changed since: nothing is sent or expired.
  f.rec.clear();
  ASSERT_EQ(f.incremental(), 0);
  EXPECT_EQ(f.rec.count(cgMsgStart), 0u);
}

// Incremental by date, selective backup and archive against the test
// server, the archive-and-delete guard, and the system-drive step.

#include "engine_support.h"

#include "psparse.h"
#include "vdrc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using enginetest::EngineFixture;
using enginetest::Event;

namespace {

constexpr int64_t kT0 = 1700000000;

class Variants : public ::testing::Test {
 protected:
  void SetUp() override {
    f.write("docs/a.txt", "alpha");
    f.write("docs/b.doc", "bravo");
    f.write("docs/sub/c.txt", "charlie");
    f.write("top.txt", "top");
    for (const char *p : {"docs/a.txt", "docs/b.doc", "docs/sub/c.txt", "top.txt", "docs/sub", "docs"})
      f.stamp(p, kT0);
    ASSERT_TRUE(f.start());
  }
  // A date one second after the given time, in the local time the attribute
  // dates use.
  static ServerDate localDate(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    ServerDate d{};
    dateFromTm(&tm, &d);
    return d;
  }
  std::vector<std::string> started() {
    auto v = f.rec.named(cgMsgStart);
    std::sort(v.begin(), v.end());
    return v;
  }
  EngineFixture f;
};

} // namespace

TEST_F(Variants, ByDateSendsWhatChangedAfterTheDateAndNeverExpires) {
  ASSERT_EQ(f.incremental(), 0);
  f.write("docs/a.txt", "alpha, later");
  f.stamp("docs/a.txt", kT0 + 3600);
  std::filesystem::remove(f.path("top.txt"));
  f.stamp("docs", kT0);
  f.rec.clear();
  const ServerDate date = localDate(kT0);  // changed exactly at the date: not sent
  ASSERT_EQ(f.run(INCR_KIND_BYDATE, "", "", [](IncrRequest &r) { r.wholeFs = 1; r.noHl = 1; r.subdirs = 1; }, &date),
            0);
  EXPECT_EQ(started(), std::vector<std::string>{"\\docs\\a.txt"});
  for (const auto &e : f.rec.events)
    EXPECT_TRUE(e.kind != TXK_EXPIRE && e.kind != TXK_REBIND && e.kind != TXK_UPDATE) << e.name;
  EXPECT_EQ(f.active().count("\\|TOP.TXT"), 1u) << "a deleted file stays active";
}

TEST_F(Variants, SelectiveSendsWhatItNamesWhateverTheServerHolds) {
  ASSERT_EQ(f.incremental(), 0);
  f.rec.clear();
  // \docs\*.txt: only the matching files of that directory, FILESONLY implied.
  ASSERT_EQ(f.run(INCR_KIND_SELECTIVE, "\\docs", "\\*.txt", [](IncrRequest &r) { r.wildcard = 1; r.filesOnly = 1; }), 0);
  EXPECT_EQ(started(), std::vector<std::string>{"\\docs\\a.txt"});
  f.rec.clear();
  // The directory with SUBDIR: the directory itself and everything below it.
  ASSERT_EQ(f.run(INCR_KIND_SELECTIVE, "\\docs", "\\*", [](IncrRequest &r) {
              r.wildcard = 1;
              r.allObjects = 1;
              r.subdirs = 1;
            }),
            0);
  EXPECT_EQ(started(), (std::vector<std::string>{"\\docs", "\\docs\\a.txt", "\\docs\\b.doc", "\\docs\\sub",
                                                 "\\docs\\sub\\c.txt"}));
}

TEST_F(Variants, SelectiveOfANewTreeSendsItsParentsFirst) {
  ASSERT_EQ(f.run(INCR_KIND_SELECTIVE, "\\docs\\sub", "\\c.txt", [](IncrRequest &) {}), 0);
  EXPECT_EQ(f.rec.named(cgMsgStart), (std::vector<std::string>{"\\docs", "\\docs\\sub", "\\docs\\sub\\c.txt"}));
  EXPECT_EQ(f.active(), (std::set<std::string>{"\\|DOCS", "\\DOCS\\|SUB", "\\DOCS\\SUB\\|C.TXT"}));
}

TEST_F(Variants, ArchiveStoresCopiesWithTheDescription) {
  ASSERT_EQ(f.run(INCR_KIND_ARCHIVE, "\\docs", "\\*", [](IncrRequest &r) {
              r.wildcard = 1;
              r.allObjects = 1;
              r.subdirs = 1;
              r.description = "year end";
            }),
            0);
  std::set<std::string> archived;
  for (const auto &r : f.rows()) {
    if (r.repo != 10) continue;
    EXPECT_EQ(r.description, "year end") << r.ll;
    archived.insert(r.hl + "|" + r.ll);
  }
  EXPECT_EQ(archived, (std::set<std::string>{"\\|DOCS", "\\DOCS\\|A.TXT", "\\DOCS\\|B.DOC", "\\DOCS\\|SUB",
                                             "\\DOCS\\SUB\\|C.TXT"}));
  EXPECT_TRUE(f.active().empty()) << "an archive makes no backup copies";
  // A description with wildcards is refused before anything is sent.
  f.rec.clear();
  EXPECT_EQ(f.run(INCR_KIND_ARCHIVE, "\\docs", "\\*", [](IncrRequest &r) { r.description = "year*"; }),
            RC_DESCR_WILDCARD);
  EXPECT_TRUE(f.rec.events.empty());
}

TEST_F(Variants, ArchiveWithDeleteFilesQueuesFilesForDeletionButNotDirectories) {
  // The front end deletes at message 65; the engine's guard decides.
  BackupStatusFn deleting = [](int type, void *record, void *user) -> int {
    auto *fx = static_cast<EngineFixture *>(user);
    enginetest::Recorder::callback(type, record, &fx->rec);
    if (type == cgMsgCommitted) {
      auto *e = static_cast<TxnEntry *>(record);
      if (e->kind == TXK_ARCHIVE_DELFILE) {
        EXPECT_EQ(incrDeleteArchivedFile(e), 0) << e->spec->ll;
      } else {
        EXPECT_EQ(e->kind, TXK_ARCHIVE_DIR);
      }
    }
    return RC_CONTINUE;
  };
  FileSpec *spec = fmNewFileSpec("D:", "\\docs", "\\*");
  fmSetFsID(spec, f.fsID);
  IncrDriver *d = incrNewDriver(f.session(), deleting, &f);
  ASSERT_NE(d, nullptr);
  IncrRequest r;
  incrInitRequest(&r, spec, INCR_KIND_ARCHIVE);
  r.wildcard = r.allObjects = r.subdirs = r.deleteFiles = 1;
  r.description = "moved away";
  EXPECT_EQ(incrSelective(d, &r), 0);
  incrFreeDriver(d);
  fmDeleteFileSpec(spec);
  EXPECT_FALSE(std::filesystem::exists(f.path("docs/a.txt")));
  EXPECT_FALSE(std::filesystem::exists(f.path("docs/sub/c.txt")));
  EXPECT_TRUE(std::filesystem::exists(f.path("docs/sub"))) << "directories are never deleted";
  EXPECT_TRUE(std::filesystem::exists(f.path("top.txt")));
}

TEST_F(Variants, ArchiveDeleteGuardKeepsAFileThatChangedOrWasFuzzy) {
  FileSpec *spec = fmNewFileSpec("D:", "\\docs", "\\a.txt");
  TxnEntry e{};
  e.kind = TXK_ARCHIVE_DELFILE;
  e.spec = spec;
  ASSERT_EQ(fioGetAttrib(spec, &e.attrib), 0);
  // The copy sent was read while the file changed: kept.
  e.changeResends = 1;
  EXPECT_EQ(incrDeleteArchivedFile(&e), RC_OBJ_CHANGED);
  // Changed after it was sent: kept.
  e.changeResends = 0;
  f.write("docs/a.txt", "alpha, written after the archive");
  EXPECT_EQ(incrDeleteArchivedFile(&e), RC_OBJ_CHANGED);
  EXPECT_TRUE(std::filesystem::exists(f.path("docs/a.txt")));
  // As sent: deleted.
  ASSERT_EQ(fioGetAttrib(spec, &e.attrib), 0);
  EXPECT_EQ(incrDeleteArchivedFile(&e), 0);
  EXPECT_FALSE(std::filesystem::exists(f.path("docs/a.txt")));
  fmDeleteFileSpec(spec);
}

TEST_F(Variants, SystemDriveStepReportsTheRegistryStaging) {
  ctClientEntry local{};
  local.driveLetter = psGetSystemDrive();
  FileSpec *spec = fmNewFileSpec("D:", "", "");
  IncrDriver *d = incrNewDriver(f.session(), enginetest::Recorder::callback, &f.rec);
  IncrRequest r;
  incrInitRequest(&r, spec, INCR_KIND_INCR);
  r.wholeFs = 1;
  f.options.values()->bBackupReg = 1;
  struct Case {
    RegistryStagerFn stager;
    int status;
  } cases[] = {{[] { return 0; }, 5}, {[] { return 1; }, 6}, {nullptr, 6}};
  for (const Case &c : cases) {
    f.rec.clear();
    incrSetRegistryStager(c.stager);
    EXPECT_EQ(incrSystemDriveStep(&r, &local, d), 0) << "a failed staging does not stop the backup";
    ASSERT_EQ(f.rec.count(cgMsgStatus), 2u);
    EXPECT_EQ(f.rec.events[0].rc, 4);
    EXPECT_EQ(f.rec.events[1].rc, c.status);
  }
  // Another drive, or BACKUPREGISTRY no: nothing.
  f.rec.clear();
  f.options.values()->bBackupReg = 0;
  EXPECT_EQ(incrSystemDriveStep(&r, &local, d), 0);
  EXPECT_TRUE(f.rec.events.empty());
  // A cancel at the first message ends the backup.
  f.options.values()->bBackupReg = 1;
  f.rec.reply = [](const Event &) { return RC_ABORT_BY_USER; };
  EXPECT_EQ(incrSystemDriveStep(&r, &local, d), RC_ABORT_BY_USER);
  incrSetRegistryStager(nullptr);
  incrFreeDriver(d);
  fmDeleteFileSpec(spec);
}

// Each object a run looks at is reported inspected once, whichever way it
// is queued (a directory archived is also queued as the parent of what it
// holds).
TEST_F(Variants, EveryObjectIsInspectedOnce) {
  const std::vector<std::string> tree = {"\\docs", "\\docs\\a.txt", "\\docs\\b.doc", "\\docs\\sub",
                                         "\\docs\\sub\\c.txt", "\\top.txt"};
  struct Case {
    int32_t kind;
    const char *label;
  };
  for (const Case &c : {Case{INCR_KIND_ARCHIVE, "archive"}, Case{INCR_KIND_SELECTIVE, "selective"}}) {
    f.rec.clear();
    ASSERT_EQ(f.run(c.kind, "", "\\*", [](IncrRequest &r) {
                r.wildcard = 1;
                r.allObjects = 1;
                r.subdirs = 1;
                r.description = "once";
              }),
              0)
        << c.label;
    auto seen = f.rec.named(cgMsgProcessed);
    std::sort(seen.begin(), seen.end());
    std::vector<std::string> inTree;
    for (const std::string &name : seen)
      if (name != "\\") inTree.push_back(name);
    EXPECT_EQ(inTree, tree) << c.label;
  }
  f.rec.clear();
  ASSERT_EQ(f.incremental(), 0);
  auto seen = f.rec.named(cgMsgProcessed);
  std::sort(seen.begin(), seen.end());
  std::vector<std::string> expect = tree;
  expect.insert(expect.begin(), "\\");
  EXPECT_EQ(seen, expect);
  // A folder gone from the disk that sorts before one still there: its
  // expiry is no inspection, and the folder after it is inspected once.
  for (uint8_t fill : {INCR_FILL_WHOLE, INCR_FILL_BYDIR}) {
    f.write("aaa/x.txt", "gone soon");
    f.stamp("aaa/x.txt", kT0);
    f.stamp("aaa", kT0);
    ASSERT_EQ(f.incremental("", "", fill), 0);
    std::filesystem::remove_all(f.path("aaa"));
    f.rec.clear();
    ASSERT_EQ(f.incremental("", "", fill), 0);
    seen = f.rec.named(cgMsgProcessed);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, expect) << "fill " << int(fill);
  }
}

// Restores that meet trouble, against the test server: a connection cut in
// the middle of an object (query and no-query restore), a client that
// gives up mid-restore and leaves a restartable restore (listed,
// restarted, cancelled), a full disk, objects that fail in a no-query
// restore, and the deletion of archive copies.

#include "restore_support.h"

#include "cutxn.h"
#include "procopts.h"
#include "psparse.h"
#include "sesscntl.h"
#include "srvstore.h"
#include "testsupport.h"
#include "vdrc.h"
#include "veqnls.h"
#include "winfile.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <strings.h>
#include <sys/resource.h>

using enginetest::EngineFixture;
using enginetest::RestEvent;
using enginetest::RestoreRun;
using enginetest::RestRecorder;

namespace {

constexpr int kFiles = 6;

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < kFiles; i++) f.write("src/f" + std::to_string(i) + ".bin", std::string(100000 + i, 'a' + i));
    ASSERT_TRUE(f.start());
    ASSERT_EQ(f.incremental(), 0);
    f.ss.server().clearRecord();
  }
  RestoreRun tree() {
    RestoreRun run;
    run.hl = "\\src";
    run.ll = "\\*";
    run.destFs = "D:";
    run.destHl = "\\out";
    run.adjust = [](restRequest &r) { r.subdir = 1; };
    return run;
  }
  size_t sent(const char *verb) {
    const auto x = f.ss.server().exchange();
    return static_cast<size_t>(std::count(x.begin(), x.end(), std::string("S:") + verb));
  }
  void expectRestored() {
    for (int i = 0; i < kFiles; i++)
      EXPECT_EQ(vldtest::readFile(f.path("out/src/f" + std::to_string(i) + ".bin")), std::string(100000 + i, 'a' + i));
    EXPECT_TRUE(enginetest::leftoverTemps(f.path("out")).empty());
  }
  // Signs on again after a run that could not.
  void reconnect() {
    f.options.values()->commRestartDuration = 1;
    ASSERT_EQ(reconnectSession(f.session(), [](sessObj *, int, void *, char *, uint32_t) { return RC_CONTINUE; }, nullptr), 0);
  }
  // A cut connection is noticed at once and taken up after 20 ms, instead
  // of after the ten seconds a read waits for late data and the whole
  // seconds of the reconnection wait.
  vldtest::ScopedPlatformSetting cutNoticed{"VLDPLAT_ZEROREADWAIT", "200"};
  vldtest::ScopedEnv quickReconnect{"VLD_RESTART_INTERVAL_MS", "20"};
  // A no-query restore whose connection is cut in the third object sent.
  // The restart resumes at the server's restart point, the last object the
  // client answered for, never past what the client wrote; the client
  // passes over by name what it holds up to the object that was cut and
  // restores that one again: `resent` objects are sent twice.
  void cutInTheThirdObject(int confirmEvery, int resent);
  EngineFixture f;
  RestRecorder rec;
  friend void shortObjectIsNotRestored(Faults &t, bool noQuery, bool serverSays);
};

int objectsRestored(const RestRecorder &rec) { return static_cast<int>(rec.count(cgMsgRestored)); }

} // namespace

TEST_F(Faults, QueryRestoreCutInTheMiddleOfAnObjectGoesOnWithoutEarlierObjects) {
  f.ss.server().restorer().settings().dropInObject = 3;
  ASSERT_EQ(enginetest::runQueryRestore(f, rec, tree()), 0);
  expectRestored();
  EXPECT_GE(rec.count(cgMsgReconnect1), 1u) << "the session was re-established";
  // Every object once, and the one that was cut once more.
  EXPECT_EQ(sent("BeginObjData"), static_cast<size_t>(objectsRestored(rec) + 1));
  EXPECT_EQ(rec.count(cgMsgRestFailed), 0u);
}

// The restore's reconnection messages carry the attempt each wait leads
// to: the connection cut in an object, the next two sign-ons cut off too,
// the third attempt goes through and the restore ends whole.
TEST_F(Faults, ReconnectionMessagesCountTheAttempts) {
  f.ss.server().restorer().settings().dropInObject = 3;
  // Each connection so far signed on once.
  const int signOns = f.ss.server().connectionsServed();
  f.ss.server().dropAt(VB_SignOn, signOns + 1);
  f.ss.server().dropAt(VB_SignOn, signOns + 2);
  ASSERT_EQ(enginetest::runQueryRestore(f, rec, tree()), 0);
  expectRestored();
  std::vector<uint32_t> ticks, done;
  for (const auto &e : rec.events) {
    if (e.type == cgMsgReconnect1 + 1) ticks.push_back(e.reconnectValue);
    if (e.type == cgMsgReconnect1 + 3) done.push_back(e.reconnectValue);
  }
  EXPECT_EQ(ticks, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(done, std::vector<uint32_t>{3});
}

void Faults::cutInTheThirdObject(int confirmEvery, int resent) {
  f.ss.server().restorer().settings().confirmEvery = confirmEvery;
  f.ss.server().restorer().settings().dropInObject = 3;
  ASSERT_EQ(enginetest::runNoQueryRestore(f, rec, tree()), 0);
  expectRestored();
  EXPECT_EQ(sent("BackInsNorm"), static_cast<size_t>(objectsRestored(rec) + resent));
  EXPECT_EQ(rec.count(cgMsgRestFailed), 0u);
  EXPECT_TRUE(f.ss.server().restorer().restarts("NODE1").empty()) << "the finished restore is forgotten";
}

// No Confirm before the cut: the server holds no point and starts again
// from the first object.
TEST_F(Faults, NoQueryRestoreCutInTheMiddleOfAnObjectRestartsAtThatObject) {
  cutInTheThirdObject(0, 3);
}

// A Confirm after each second object: the client's answer after the second
// makes it the point, and the restart starts there.
TEST_F(Faults, NoQueryRestoreRestartStartsAtTheLastObjectTheClientAnsweredFor) {
  cutInTheThirdObject(2, 2);
}

TEST_F(Faults, RestoreLeftBehindIsListedRestartedAndCancelled) {
  // The client gives up (no reconnection) after the server cut the restore.
  f.ss.server().restorer().settings().dropAfter = 2;
  f.options.values()->commRestartDuration = 0;
  EXPECT_EQ(enginetest::runNoQueryRestore(f, rec, tree()), RC_NO_RECONNECT);
  f.ss.server().restorer().settings().dropAfter = -1;
  reconnect();
  sessObj *s = f.session();

  rList *list = rlNew();
  ASSERT_NE(list, nullptr);
  vldtest::ScopeExit freeList([list] { rlFree(list); });
  ASSERT_EQ(rlQueryRestartable(s, "", "", list), 0);
  ASSERT_EQ(list->rlCount(list), 1);
  const rListEntry *e = list->rlGet(list, 0);
  EXPECT_STREQ(e->node, "NODE1");
  EXPECT_EQ(e->preservePath, PP_SUBTREE);
  EXPECT_EQ(e->subdir, 1);
  EXPECT_STREQ(e->sourceText, "{\"\\\\testpc\\d$\"}\\src\\*");
  EXPECT_STREQ(e->destinationText, "D:\\out\\");

  // RESTART RESTORE finishes it from where it stopped. The front end's
  // file-space lookup, as the parser of the source text calls it:
  static int32_t fsID;
  fsID = f.fsID;
  vldtest::ScopedHook find(psSetFsTableFind, +[](ctObject *, sessionObject *, const char *, const char *name,
                                                 char *display, size_t size, int32_t *id) {
    if (strcasecmp(name, "\\\\testpc\\d$") != 0) return 2;
    std::snprintf(display, size, "%s", "\\\\testpc\\d$");
    *id = fsID;
    return 0;
  });
  ctObject *fsTable = ctNewServerTable(s, "NODE1");
  vldtest::ScopeExit freeTable([fsTable] { ctFreeServerTable(fsTable); });
  restObj *ctx = restNewCtx(s, REST_KIND_RESTORE, RestRecorder::callback, &rec);
  restRequest req{};
  // The request starts without operands; the restartable restore gives them.
  ASSERT_EQ(restInitRequest(ctx, &req, nullptr, nullptr, REST_KIND_RESTORE), 0);
  EXPECT_EQ(req.source, nullptr);
  EXPECT_STRCASEEQ(req.node, "NODE1");
  ASSERT_EQ(restRequestFromRestartable(ctx, &req, e, fsTable), 0);
  EXPECT_EQ(req.restart, 1);
  ASSERT_NE(req.source, nullptr);
  EXPECT_EQ(req.source->fsID, f.fsID);
  rec.clear();
  f.ss.server().clearRecord();
  EXPECT_EQ(nqrRestore(ctx, &req), 0);
  restFreeRequestSpecs(&req);
  restFreeCtx(ctx);
  expectRestored();
  EXPECT_LT(sent("BackInsNorm"), static_cast<size_t>(kFiles + 1)) << "the objects before the cut are not sent again";
  rlReset(list);
  EXPECT_EQ(rlQueryRestartable(s, "", "", list), RC_ABORT_NO_MATCH);

  // Another one left behind, then cancelled.
  f.ss.server().restorer().settings().dropAfter = 1;
  f.options.values()->commRestartDuration = 0;
  std::filesystem::remove_all(f.path("out"));
  EXPECT_EQ(enginetest::runNoQueryRestore(f, rec, tree()), RC_NO_RECONNECT);
  reconnect();
  rlReset(list);
  ASSERT_EQ(rlQueryRestartable(s, "", "", list), 0);
  const RestartEntry which{list->rlGet(list, 0)->id, list->rlGet(list, 0)->startDate};
  EXPECT_EQ(cuCancelRestore(s, &which), 0);
  rlReset(list);
  EXPECT_EQ(rlQueryRestartable(s, "", "", list), RC_ABORT_NO_MATCH);
}

TEST_F(Faults, NoRestartableRestoreListsNothingAndGivesTwo) {
  rList *list = rlNew();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(rlQueryRestartable(f.session(), "", "", list), RC_ABORT_NO_MATCH);
  EXPECT_EQ(list->rlCount(list), 0);
  EXPECT_EQ(list->rlGet(list, 0), nullptr);
  rlFree(list);
}

TEST_F(Faults, DiskFullAsksAndSkipLeavesTheOldFileWhileRetryFinishes) {
  // A single file into a folder: restored as D:\out\f5.bin.
  f.write("out/f5.bin", "precious");
  struct rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // However the test ends, the process gets its file-size limit and its
  // SIGXFSZ handling back.
  struct FileSizeGuard {
    struct rlimit limit;
    void (*handler)(int);
    ~FileSizeGuard() {
      setrlimit(RLIMIT_FSIZE, &limit);
      std::signal(SIGXFSZ, handler);
    }
  } guard{old, std::signal(SIGXFSZ, SIG_IGN)};
  auto limit = [](rlim_t n) {
    struct rlimit r{};
    getrlimit(RLIMIT_FSIZE, &r);
    r.rlim_cur = n;
    setrlimit(RLIMIT_FSIZE, &r);
  };
  RestoreRun run = tree();
  run.ll = "\\f5.bin";
  run.adjust = [](restRequest &r) { r.replaceOption = REPL_ALL; };
  // Skip: nothing of the new data is left, the old file is as it was.
  rec.reply = [](const RestEvent &e) { return e.type == cgMsgDiskFull ? RST_SKIP_OBJECT : RC_CONTINUE; };
  limit(50000);
  const int skipped = enginetest::runQueryRestore(f, rec, run);
  limit(old.rlim_cur);
  EXPECT_EQ(skipped, 0);
  EXPECT_EQ(rec.count(cgMsgDiskFull), 1u);
  EXPECT_EQ(vldtest::readFile(f.path("out/f5.bin")), "precious");
  EXPECT_TRUE(enginetest::leftoverTemps(f.path("out")).empty());
  // Retry after room was made: the object is restored whole.
  rec.clear();
  rec.reply = [&](const RestEvent &e) {
    if (e.type != cgMsgDiskFull) return RC_CONTINUE;
    limit(old.rlim_cur);
    return RST_RETRY;
  };
  limit(50000);
  const int retried = enginetest::runQueryRestore(f, rec, run);
  limit(old.rlim_cur);
  EXPECT_EQ(retried, 0);
  EXPECT_EQ(rec.count(cgMsgDiskFull), 1u);
  EXPECT_EQ(vldtest::readFile(f.path("out/f5.bin")), std::string(100005, 'f'));
  EXPECT_TRUE(enginetest::leftoverTemps(f.path("out")).empty());
}

// A restored file that replaces an existing one is flushed to the disk
// before the rename gives it the old file's name; one that takes a new name
// is not (nothing is lost if a crash leaves it short).
TEST_F(Faults, AReplacingFileIsSyncedBeforeItTakesTheNameANewOneIsNot) {
  const unsigned long before = platFlushCount();
  ASSERT_EQ(enginetest::runQueryRestore(f, rec, tree()), 0);
  expectRestored();
  EXPECT_EQ(platFlushCount(), before);
  RestoreRun again = tree();
  again.adjust = [](restRequest &r) {
    r.subdir = 1;
    r.replaceOption = REPL_ALL;
  };
  const unsigned long replacing = platFlushCount();
  ASSERT_EQ(enginetest::runQueryRestore(f, rec, again), 0);
  expectRestored();
  EXPECT_EQ(platFlushCount() - replacing, static_cast<unsigned long>(kFiles));
  EXPECT_TRUE(enginetest::leftoverTemps(f.path("out/src")).empty());
}

TEST_F(Faults, NoQueryRestoreWithAFailedObjectDoesNotEndWithZero) {
  sqlite3 *db = f.ss.server().store().handle();
  const std::vector<uint8_t> bad = {2, 0xF1, 0xD9, 0x8C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  sqlite3_stmt *st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE objects SET data = ?1, doff = -1, dlen = 0 WHERE ll = CAST('F2.BIN' AS BLOB)", -1, &st, nullptr),
            SQLITE_OK);
  sqlite3_bind_blob(st, 1, bad.data(), static_cast<int>(bad.size()), SQLITE_TRANSIENT);
  ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
  sqlite3_finalize(st);
  EXPECT_EQ(enginetest::runNoQueryRestore(f, rec, tree()), RC_SOME_FAILED);
  EXPECT_EQ(rec.count(cgMsgRestFailed), 1u);
  EXPECT_FALSE(std::filesystem::exists(f.path("out/src/f2.bin")));
  EXPECT_EQ(vldtest::readFile(f.path("out/src/f3.bin")), std::string(100003, 'd')) << "the restore went on";
  EXPECT_TRUE(enginetest::leftoverTemps(f.path("out")).empty());
}

// An object whose data the server does not have whole: either the server
// says so (its copy was marked lost: the object ends with status 14), or it
// sends half of the data and ends the object as if whole (a server that
// lost data without noticing). Either way the client restores nothing of
// it under its name, reports the server's copy as damaged, leaves no
// temporary file, and restores the other objects; the query and the
// no-query restore alike.
namespace {
void shortObjectIsNotRestored(Faults &t, bool noQuery, bool serverSays) {
  if (serverSays) {
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(t.f.ss.server().store().handle(),
                                 "UPDATE objects SET doff = -2, dlen = 0, druns = x'' WHERE ll = CAST('F2.BIN' AS BLOB)",
                                 -1, &st, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
    ASSERT_EQ(sqlite3_changes(t.f.ss.server().store().handle()), 1);
  } else {
    t.f.ss.server().restorer().settings().shortInObject = 4;
  }
  const int rc = noQuery ? enginetest::runNoQueryRestore(t.f, t.rec, t.tree())
                         : enginetest::runQueryRestore(t.f, t.rec, t.tree());
  if (noQuery) EXPECT_EQ(rc, RC_SOME_FAILED);
  const std::vector<std::string> damaged = t.rec.targets(cgMsgDataUnavailable);
  ASSERT_EQ(damaged.size(), 1u);
  if (serverSays) EXPECT_EQ(damaged[0], "\\out\\src\\f2.bin");
  for (const std::string &restored : t.rec.targets(cgMsgRestored)) EXPECT_NE(restored, damaged[0]);
  for (int i = 0; i < kFiles; i++) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    const bool isDamaged = damaged[0] == "\\out\\src\\" + name;
    EXPECT_EQ(std::filesystem::exists(t.f.path("out/src/" + name)), !isDamaged) << name;
    if (!isDamaged)
      EXPECT_TRUE(vldtest::readFile(t.f.path("out/src/" + name)) == std::string(100000 + i, 'a' + i)) << name;
  }
  EXPECT_TRUE(enginetest::leftoverTemps(t.f.path("out")).empty());
}
} // namespace

TEST_F(Faults, QueryRestoreOfDataTheServerSaysIsLostRestoresTheRest) { shortObjectIsNotRestored(*this, false, true); }
TEST_F(Faults, NoQueryRestoreOfDataTheServerSaysIsLostRestoresTheRest) { shortObjectIsNotRestored(*this, true, true); }
TEST_F(Faults, QueryRestoreOfDataThatComesShortRestoresTheRest) { shortObjectIsNotRestored(*this, false, false); }
TEST_F(Faults, NoQueryRestoreOfDataThatComesShortRestoresTheRest) { shortObjectIsNotRestored(*this, true, false); }

TEST_F(Faults, DeleteArchiveRemovesTheListedCopiesAndAnEmptyListSendsNothing) {
  for (const char *d : {"one", "two"})
    ASSERT_EQ(f.run(INCR_KIND_ARCHIVE, "\\src", "\\f1.bin", [d](IncrRequest &r) { r.description = d; }), 0);
  auto archived = [&] {
    int n = 0;
    for (const auto &r : f.rows()) n += r.repo == 10 && r.ll == "F1.BIN";
    return n;
  };
  ASSERT_EQ(archived(), 2);
  auto deleteArchive = [&](const char *ll) {
    FileSpec *src = fmNewFileSpec("D:", "\\src", ll);
    fmSetFsID(src, f.fsID);
    restObj *ctx = restNewCtx(f.session(), REST_KIND_RETRIEVE, nullptr, nullptr);
    restRequest req{};
    int rc = restInitRequest(ctx, &req, src, nullptr, REST_KIND_DELARCH);
    if (rc == 0) rc = restPrepareRequest(ctx, &req);
    if (rc == 0) rc = restQuery(ctx, &req);
    if (rc == 0) rc = restDeleteArchive(ctx, &req, enginetest::Recorder::callback, &f.rec);
    restFreeRequestSpecs(&req);
    restFreeCtx(ctx);
    fmDeleteFileSpec(src);
    return rc;
  };
  f.ss.server().clearRecord();
  f.rec.clear();
  EXPECT_EQ(deleteArchive("\\nothing.bin"), 0);
  for (const auto &line : f.ss.server().exchange()) EXPECT_EQ(line.find("ArchDel"), std::string::npos);
  EXPECT_EQ(deleteArchive("\\f1.bin"), 0);
  EXPECT_EQ(archived(), 0);
  EXPECT_EQ(f.rec.count(cgMsgCommitted), 2u);
}

TEST(NoQueryRestore, DirectoriesOnlyEndsWithItsMessage) {
  // The message layer with the build's repository, opened before the
  // fixture maps the test's tree.
  nlGlobalInit(nullptr);
  const char *dir = std::getenv("VLD_TEST_BINARY_DIR");
  ASSERT_EQ(NLInit((std::string(dir ? dir : ".") + "/vdcameng.txt").c_str(), 100, nullptr), RC_OK);
  vldtest::ScopeExit closeMessages([] {
    NLTerm();
    nlGlobalTerm();
  });
  EngineFixture f;
  RestRecorder rec;
  f.write("src/f0.bin", "file");
  f.write("src/sub/inner.txt", "inner");
  ASSERT_TRUE(f.start());
  ASSERT_EQ(f.incremental(), 0);
  RestoreRun run;
  run.hl = "\\src";
  run.ll = "\\*";
  run.destFs = "D:";
  run.destHl = "\\out";
  run.adjust = [](restRequest &r) {
    r.subdir = 1;
    r.dirsOnly = 1;
  };
  testing::internal::CaptureStdout();
  const int rc = enginetest::runNoQueryRestore(f, rec, run);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 0);
  EXPECT_NE(out.find("The restore of the directories has ended."), std::string::npos) << out;
  EXPECT_EQ(rec.count(cgMsgFinished), 0u);
  EXPECT_TRUE(std::filesystem::is_directory(f.path("out/src/sub")));
  EXPECT_FALSE(std::filesystem::exists(f.path("out/src/f0.bin")));
  EXPECT_FALSE(std::filesystem::exists(f.path("out/src/sub/inner.txt")));
}

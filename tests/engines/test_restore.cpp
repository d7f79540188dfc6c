// The query restore and retrieve against the test server: a backed-up tree
// comes back equal to the original (named streams, attributes, security,
// empty files, a large file) plain, compressed and re-chunked to one byte
// per verb; PRESERVEPATH targets; point in time, LATEST, INACTIVE, IFNEWER
// and REPLACE; the retrieve of several archive copies; and the mends: a
// file that fails leaves the old one untouched, a corrupt compressed
// stream fails its object.

#include "restore_support.h"

#include "cuarch.h"
#include "mempool.h"
#include "srvstore.h"
#include "testsupport.h"
#include "trace.h"
#include "vdrc.h"
#include "winapi.h"
#include "winfile.h"
#include "winsecdesc.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <grp.h>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using enginetest::EngineFixture;
using enginetest::RestEvent;
using enginetest::RestoreRun;
using enginetest::RestRecorder;

namespace {

constexpr int64_t kT0 = 1700000000;

using Bytes = std::vector<uint8_t>;

Bytes daclGranting(uint32_t mask) {
  Bytes sd = {1, 0, 0x04, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0};
  const Bytes ace = {0, 0, 20, 0, static_cast<uint8_t>(mask), static_cast<uint8_t>(mask >> 8),
                     static_cast<uint8_t>(mask >> 16), static_cast<uint8_t>(mask >> 24), 1, 1, 0, 0, 0, 0, 0, 1,
                     0, 0, 0, 0};
  const Bytes acl = {2, 0, 28, 0, 1, 0, 0, 0};
  sd.insert(sd.end(), acl.begin(), acl.end());
  sd.insert(sd.end(), ace.begin(), ace.end());
  return sd;
}

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto &c : s) c = static_cast<char>(gen());
  return s;
}

vldsrv::ServerConfig config(uint8_t compression, size_t chunk) {
  vldsrv::ServerConfig cfg;
  cfg.compression = compression;
  cfg.restore.chunk = chunk;
  return cfg;
}

// The tree every round trip starts from, under d/src.
void buildTree(EngineFixture &f, size_t bigSize) {
  f.write("src/plain.txt", "plain data\n");
  enginetest::writeNamedStream("D:\\src\\plain.txt:AFP_Resource", "resource fork");
  enginetest::writeNamedStream("D:\\src\\plain.txt:AFP_AFPInfo", "finder info");
  f.write("src/ro.txt", "read only");
  f.write("src/hid.txt", "hidden");
  f.write("src/sec.txt", "secured");
  f.write("src/empty.txt", "");
  f.write("src/text.txt", std::string(70000, 'x') + "tail");
  f.write("src/sub/deeper/leaf.bin", randomBytes(100000, 7));
  f.write("src/sub/empty2.txt", "");
  if (bigSize) f.write("src/big.bin", randomBytes(bigSize, 11));
  ASSERT_TRUE(SetFileAttributesA("D:\\src\\ro.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
  ASSERT_TRUE(SetFileAttributesA("D:\\src\\hid.txt", FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(SetFileAttributesA("D:\\src\\sub", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY));
  Bytes dacl = daclGranting(FILE_GENERIC_READ);
  ASSERT_TRUE(SetFileSecurityA("D:\\src\\sec.txt", DACL_SECURITY_INFORMATION, dacl.data()));
  for (const char *p : {"src/plain.txt", "src/hid.txt", "src/sec.txt", "src/empty.txt", "src/text.txt",
                        "src/sub/deeper/leaf.bin", "src/sub/empty2.txt"})
    f.stamp(p, kT0);
}

struct RoundTrip {
  const char *name;
  uint8_t compression;  // server setting: 1 compress, 2 never
  size_t chunk;         // bytes per data verb the server sends back (0: the most)
  size_t bigSize;
};

class RestoreRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

} // namespace

TEST_P(RestoreRoundTrip, TreeComesBackEqualUnderANewDestination) {
  const RoundTrip &p = GetParam();
  EngineFixture f(config(p.compression, p.chunk));
  ASSERT_TRUE(f.start());
  buildTree(f, p.bigSize);
  ASSERT_EQ(f.incremental(), 0);
  RestRecorder rec;
  RestoreRun run;
  run.hl = "\\src";
  run.ll = "\\*";
  run.destFs = "D:";
  run.destHl = "\\restored";
  run.adjust = [](restRequest &r) { r.subdir = 1; };
  int32_t found = 0;
  ASSERT_EQ(enginetest::runQueryRestore(f, rec, run, &found), 0);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(rec.count(cgMsgRestFailed), 0u);
  EXPECT_EQ(rec.count(cgMsgRestStart), 1u);
  EXPECT_EQ(rec.count(cgMsgFinished), 1u);
  enginetest::expectSameTree("\\src", "\\restored\\src", f.path("src"), f.path("restored/src"));
  EXPECT_TRUE(enginetest::leftoverTemps(f.path("restored")).empty());
}

INSTANTIATE_TEST_SUITE_P(Variants, RestoreRoundTrip,
                         ::testing::Values(RoundTrip{"Plain", 2, 0, 100u << 20}, RoundTrip{"Compressed", 1, 0, 3u << 20},
                                           RoundTrip{"OneBytePerVerb", 2, 1, 0},
                                           RoundTrip{"CompressedOneBytePerVerb", 1, 1, 0}),
                         [](const auto &p) { return std::string(p.param.name); });

namespace {

class Restore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(f.start());
    f.ss.server().inventory().setClock(kT0);
    f.write("a/b/c/f.txt", "deep");
    f.write("a/b/g.txt", "near");
    ASSERT_EQ(f.incremental(), 0);
  }
  // Restores \a\b\* with SUBDIR into D:\t with the PRESERVEPATH mode.
  int restoreTree(int32_t pp, bool noQuery) {
    RestoreRun run;
    run.hl = "\\a\\b";
    run.ll = "\\*";
    run.destFs = "D:";
    run.destHl = "\\t";
    run.adjust = [pp](restRequest &r) {
      r.subdir = 1;
      r.preservePath = pp;
    };
    return noQuery ? enginetest::runNoQueryRestore(f, rec, run) : enginetest::runQueryRestore(f, rec, run);
  }
  // \a\b\g.txt restored as D:\t\g.txt.
  static RestoreRun gIntoT() {
    RestoreRun run;
    run.hl = "\\a\\b";
    run.ll = "\\g.txt";
    run.destFs = "D:";
    run.destHl = "\\t";
    run.destLl = "\\g.txt";
    return run;
  }
  std::string content(const std::string &rel) {
    return std::filesystem::exists(f.path(rel)) ? vldtest::readFile(f.path(rel)) : "-";
  }
  EngineFixture f;
  RestRecorder rec;
};

} // namespace

TEST_F(Restore, PreservePathGivesTheSameTargetsThroughBothRestores) {
  struct Case {
    int32_t pp;
    const char *deep, *near;
  } cases[] = {{PP_SUBTREE, "t/b/c/f.txt", "t/b/g.txt"},
               {PP_NOBASE, "t/c/f.txt", "t/g.txt"},
               {PP_COMPLETE, "t/a/b/c/f.txt", "t/a/b/g.txt"},
               {PP_NONE, "t/f.txt", "t/g.txt"}};
  for (bool noQuery : {false, true}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(noQuery ? "no-query " : "query ") + std::to_string(c.pp));
      std::filesystem::remove_all(f.path("t"));
      rec.clear();
      ASSERT_EQ(restoreTree(c.pp, noQuery), 0);
      EXPECT_EQ(content(c.deep), "deep");
      EXPECT_EQ(content(c.near), "near");
      EXPECT_EQ(rec.count(cgMsgRestFailed), 0u);
    }
  }
}

TEST_F(Restore, LatestInactiveAndPointInTimeChooseTheVersions) {
  // A second version of g.txt: the first becomes inactive.
  f.write("a/b/g.txt", "newer");
  f.stamp("a/b/g.txt", kT0 + 7200);
  f.ss.server().inventory().setClock(kT0 + 7200);
  ASSERT_EQ(f.incremental(), 0);
  auto restoreG = [&](const std::function<void(restRequest &)> &adjust) {
    std::filesystem::remove_all(f.path("t"));
    rec.clear();
    RestoreRun run = gIntoT();
    run.adjust = [&](restRequest &r) {
      r.replaceOption = REPL_ALL;
      adjust(r);
    };
    return enginetest::runQueryRestore(f, rec, run);
  };
  // Active only: the newer version.
  ASSERT_EQ(restoreG([](restRequest &) {}), 0);
  EXPECT_EQ(content("t/g.txt"), "newer");
  EXPECT_EQ(rec.count(cgMsgRestored), 1u);
  // INACTIVE without LATEST: both versions, in restore order; the last written wins.
  ASSERT_EQ(restoreG([](restRequest &r) { r.inactive = 1; }), 0);
  EXPECT_EQ(rec.count(cgMsgRestored), 2u);
  // INACTIVE with LATEST: only the newest one of the name.
  ASSERT_EQ(restoreG([](restRequest &r) {
              r.inactive = 1;
              r.latest = 1;
            }),
            0);
  EXPECT_EQ(rec.count(cgMsgRestored), 1u);
  EXPECT_EQ(content("t/g.txt"), "newer");
  // A point in time before the second backup: the version active then.
  const auto rows = f.rows();
  ServerDate first{};
  for (const auto &r : rows)
    if (r.ll == "G.TXT" && r.state == 2) std::memcpy(&first, r.inserted.data(), 7);
  ASSERT_EQ(restoreG([&](restRequest &r) {
              r.pitDateSet = 1;
              r.pitDate = first;
            }),
            0);
  EXPECT_EQ(content("t/g.txt"), "near");
}

TEST_F(Restore, LatestPicksTheLastOfVersionsStoredInTheSameSecond) {
  // The server's clock stands still: both versions have the same date, and
  // the server lists the older one first.
  f.write("a/b/g.txt", "second");
  f.stamp("a/b/g.txt", kT0 + 60);
  ASSERT_EQ(f.incremental(), 0);
  size_t versions = 0;
  for (const auto &r : f.rows()) versions += r.ll == "G.TXT";
  ASSERT_EQ(versions, 2u);
  RestoreRun run = gIntoT();
  run.adjust = [](restRequest &r) {
    r.inactive = 1;
    r.latest = 1;
  };
  ASSERT_EQ(enginetest::runQueryRestore(f, rec, run), 0);
  EXPECT_EQ(rec.count(cgMsgRestored), 1u);
  EXPECT_EQ(content("t/g.txt"), "second");
}

TEST_F(Restore, ReplaceAndIfNewerDecideOverExistingFiles) {
  auto restoreInPlace = [&](uint8_t replace, bool ifNewer, const std::function<int(const RestEvent &)> &reply) {
    rec.clear();
    rec.reply = reply;
    RestoreRun run;
    run.hl = "\\a\\b";
    run.ll = "\\g.txt";
    run.adjust = [=](restRequest &r) {
      r.replaceOption = replace;
      r.ifNewer = ifNewer;
    };
    return enginetest::runQueryRestore(f, rec, run);
  };
  f.write("a/b/g.txt", "local");
  const int64_t later = std::time(nullptr) + 86400;
  f.stamp("a/b/g.txt", later);  // newer than the stored copy
  // REPLACE never: reported with type 5 and never requested.
  ASSERT_EQ(restoreInPlace(REPL_NEVER, false, nullptr), 0);
  EXPECT_EQ(rec.count(cgMsgFileExists), 1u);
  EXPECT_EQ(rec.count(cgMsgRestored), 0u);
  EXPECT_EQ(content("a/b/g.txt"), "local");
  // IFNEWER with a newer local copy: reported and skipped.
  ASSERT_EQ(restoreInPlace(REPL_ALL, true, nullptr), 0);
  EXPECT_EQ(rec.count(cgMsgRestored), 0u);
  EXPECT_EQ(content("a/b/g.txt"), "local");
  // Asking: 142 skips, 141 replaces.
  ASSERT_EQ(restoreInPlace(REPL_ASK, false, [](const RestEvent &e) { return e.type == cgMsgFileExists ? RST_SKIP : RC_CONTINUE; }), 0);
  EXPECT_EQ(content("a/b/g.txt"), "local");
  ASSERT_EQ(restoreInPlace(REPL_ASK, false, [](const RestEvent &e) { return e.type == cgMsgFileExists ? RST_REPLACE : RC_CONTINUE; }), 0);
  EXPECT_EQ(content("a/b/g.txt"), "near");
  // IFNEWER with an older local copy: restored.
  f.write("a/b/g.txt", "old local");
  f.stamp("a/b/g.txt", kT0 - 3600);
  ASSERT_EQ(restoreInPlace(REPL_ALL, true, nullptr), 0);
  EXPECT_EQ(content("a/b/g.txt"), "near");
  EXPECT_TRUE(enginetest::leftoverTemps(f.path("a")).empty());
}

TEST_F(Restore, ReadOnlyTargetAsksAndForceReplacesIt) {
  ASSERT_TRUE(SetFileAttributesA("D:\\a\\b\\g.txt", FILE_ATTRIBUTE_READONLY));
  std::filesystem::permissions(f.path("a/b/g.txt"), std::filesystem::perms::owner_read);
  vldtest::writeFile(f.path("a/b/g.txt"), "x");  // as root the host would still write: the attribute decides
  ASSERT_TRUE(SetFileAttributesA("D:\\a\\b\\g.txt", FILE_ATTRIBUTE_READONLY));
  for (int reply : {RST_SKIP_OBJECT, RST_RETRY}) {
    SCOPED_TRACE(reply);
    rec.clear();
    rec.reply = [reply](const RestEvent &e) { return e.type == cgMsgAccessDenied ? reply : RC_CONTINUE; };
    RestoreRun run;
    run.hl = "\\a\\b";
    run.ll = "\\g.txt";
    ASSERT_EQ(enginetest::runQueryRestore(f, rec, run), 0);
    EXPECT_EQ(rec.count(cgMsgAccessDenied), 1u);
    EXPECT_EQ(content("a/b/g.txt"), reply == RST_RETRY ? "near" : "x");
  }
}

// A new file whose data cannot be written in its folder (a user without
// the right to enter it) asks; a stop at that question ends the run, and
// the question was the object's one report: it is not reported failed a
// second time (the console counted it twice and said "cancelled" twice).
// The restore goes in a child process as that user (root may write
// anywhere), through the session the fixture signed on.
class RestoreAsUser : public Restore {
 protected:
  // "rc R, asked A, failed F, restored N" of the stopped restore of
  // \a\b\g.txt into \locked (the no-query restore keeps the last folder of
  // the operand's path: \locked\b).
  std::string stopAtTheAccessQuestion(bool noQuery) {
    const std::string locked = f.path(noQuery ? "locked/b" : "locked");
    std::filesystem::create_directories(locked);
    if (::chmod(locked.c_str(), 0555) != 0) return "chmod failed";
    const vldtest::ChildReport child = vldtest::reportAsNobody({f.tree.path(), f.platform->dir().path()}, [&] {
      rec.reply = [](const RestEvent &e) { return e.type == cgMsgAccessDenied ? RC_ABORT_BY_USER : RC_CONTINUE; };
      RestoreRun run = gIntoT();
      run.destHl = "\\locked";
      const int rc = noQuery ? enginetest::runNoQueryRestore(f, rec, run) : enginetest::runQueryRestore(f, rec, run);
      return "rc " + std::to_string(rc) + ", asked " + std::to_string(rec.count(cgMsgAccessDenied)) + ", failed " +
             std::to_string(rec.count(cgMsgRestFailed)) + ", restored " + std::to_string(rec.count(cgMsgRestored));
    });
    ::chmod(locked.c_str(), 0755);
    if (!child.ok) return child.text;
    const std::string &text = child.text;
    if (!std::filesystem::is_empty(locked)) return "a file was left: " + text;
    return text;
  }
};

TEST_F(RestoreAsUser, AStopAtTheAccessQuestionIsTheObjectsOneReport) {
  EXPECT_EQ("rc " + std::to_string(RC_ABORT_BY_USER) + ", asked 1, failed 0, restored 0", stopAtTheAccessQuestion(false));
}

TEST_F(RestoreAsUser, AStopAtTheAccessQuestionIsTheObjectsOneReportWithoutAQuery) {
  EXPECT_EQ("rc " + std::to_string(RC_ABORT_BY_USER) + ", asked 1, failed 0, restored 0", stopAtTheAccessQuestion(true));
}

TEST_F(Restore, FailedOrSkippedObjectLeavesTheExistingFileUntouched) {
  // A larger stored copy, so that the object is cut in the middle.
  f.write("a/b/g.txt", std::string(200000, 'n'));
  ASSERT_EQ(f.incremental(), 0);
  f.write("a/b/g.txt", "precious");
  const std::string host = f.path("a/b/g.txt");
  // 159 to a progress message while the data arrives: the object ends as skipped.
  rec.reply = [](const RestEvent &e) { return e.type == cgMsgWakeup ? RC_SKIP_OBJECT : RC_CONTINUE; };
  RestoreRun run;
  run.hl = "\\a\\b";
  run.ll = "\\g.txt";
  EXPECT_EQ(enginetest::runQueryRestore(f, rec, run), 0);
  EXPECT_EQ(vldtest::readFile(host), "precious");
  EXPECT_GE(rec.count(cgMsgRestFailed), 1u);
  EXPECT_TRUE(enginetest::leftoverTemps(f.path("a")).empty());
}

TEST_F(Restore, CorruptCompressedStreamFailsTheObjectAndKeepsTheOldFile) {
  f.write("a/b/g.txt", "precious");
  // The stored data says LZW (indicator 2) but holds a stream that breaks the format.
  sqlite3 *db = f.ss.server().store().handle();
  Bytes bad = {2, 0xF1, 0xD9, 0x8C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  sqlite3_stmt *st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE objects SET data = ?1, doff = -1, dlen = 0 WHERE ll = CAST('G.TXT' AS BLOB)", -1, &st, nullptr), SQLITE_OK);
  sqlite3_bind_blob(st, 1, bad.data(), static_cast<int>(bad.size()), SQLITE_TRANSIENT);
  ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
  sqlite3_finalize(st);
  RestoreRun run;
  run.hl = "\\a\\b";
  run.ll = "\\g.txt";
  EXPECT_EQ(enginetest::runQueryRestore(f, rec, run), 0);
  ASSERT_EQ(rec.count(cgMsgRestFailed), 1u);
  for (const auto &e : rec.events) {
    if (e.type == cgMsgRestFailed) {
      EXPECT_EQ(e.rc, RC_BAD_STREAM);
    }
  }
  EXPECT_EQ(rec.count(cgMsgRestored), 0u);
  EXPECT_EQ(vldtest::readFile(f.path("a/b/g.txt")), "precious");
  EXPECT_TRUE(enginetest::leftoverTemps(f.path("a")).empty());
}

// Temporary files that a killed restore left beside its targets are removed
// by a later restore into the same folder; names of a process that still
// runs, and names of another form, are left alone.
TEST_F(Restore, LeftoverTemporaryFilesOfAnEndedRestoreAreRemoved) {
  const pid_t ended = ::fork();
  ASSERT_NE(-1, ended);
  if (ended == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(ended, ::waitpid(ended, &status, 0));
  const std::string gone = "~vldrst" + std::to_string(ended) + "-0.tmp";
  const std::string running = "~vldrst" + std::to_string(::getppid()) + "-4.tmp";
  for (bool noQuery : {false, true}) {
    for (const std::string &name : {gone, running, std::string("~vldrstnotmine.tmp")})
      vldtest::writeFile(f.path("a/b/" + name), "partial");
    RestRecorder recorder;
    RestoreRun run;
    run.hl = "\\a\\b";
    run.adjust = [](restRequest &r) {
      r.subdir = 1;
      r.replaceOption = REPL_ALL;
    };
    EXPECT_EQ(noQuery ? enginetest::runNoQueryRestore(f, recorder, run) : enginetest::runQueryRestore(f, recorder, run), 0);
    EXPECT_FALSE(std::filesystem::exists(f.path("a/b/" + gone))) << noQuery;
    EXPECT_TRUE(std::filesystem::exists(f.path("a/b/" + running))) << noQuery;
    EXPECT_TRUE(std::filesystem::exists(f.path("a/b/~vldrstnotmine.tmp"))) << noQuery;
    EXPECT_EQ(vldtest::readFile(f.path("a/b/g.txt")), "near") << noQuery;
  }
}

TEST_F(Restore, RetrieveKeepsEveryArchiveCopyButOneEntryPerDirectory) {
  for (const char *descr : {"first", "second"}) {
    ASSERT_EQ(f.run(INCR_KIND_ARCHIVE, "\\a\\b", "\\g.txt", [descr](IncrRequest &r) { r.description = descr; }), 0);
  }
  f.ss.server().clearRecord();
  RestoreRun run;
  run.hl = "\\a\\b";
  run.ll = "\\g.txt";
  run.destFs = "D:";
  run.destHl = "\\r";
  run.destLl = "\\g.txt";
  run.kind = REST_KIND_RETRIEVE;
  ASSERT_EQ(enginetest::runQueryRestore(f, rec, run), 0);
  EXPECT_EQ(rec.count(cgMsgRestored), 2u) << "both copies are retrieved";
  EXPECT_EQ(content("r/g.txt"), "near");
}

TEST_F(Restore, NothingMatchedLeavesFoundClearAndSendsNoRetrieval) {
  RestoreRun run;
  run.hl = "\\nowhere";
  run.ll = "\\*";
  int32_t found = 1;
  f.ss.server().clearRecord();
  EXPECT_EQ(enginetest::runQueryRestore(f, rec, run, &found), 0);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(rec.count(cgMsgRestStart), 0u);
  for (const auto &line : f.ss.server().exchange()) EXPECT_EQ(line.find("ObjRtrv"), std::string::npos);
}

TEST_F(Restore, WholeFileSpaceUnderAFolderIsOneRetrievalWithItsRoot) {
  // The file space's root comes back as the destination folder itself; it
  // once failed there (the folder "existed"), and the whole group fell back
  // to one retrieval per object.
  RestoreRun run;
  run.hl = "";
  run.ll = "\\*";
  run.destFs = "D:";
  run.destHl = "\\whole";
  run.adjust = [](restRequest &r) { r.subdir = 1; };
  f.ss.server().clearRecord();
  ASSERT_EQ(enginetest::runQueryRestore(f, rec, run), 0);
  EXPECT_EQ(rec.count(cgMsgRestFailed), 0u);
  size_t retrievals = 0;
  for (const auto &line : f.ss.server().exchange()) retrievals += line.find("ObjRtrv") != std::string::npos;
  EXPECT_EQ(retrievals, 1u);
  EXPECT_EQ(content("whole/a/b/c/f.txt"), "deep");
  EXPECT_EQ(content("whole/a/b/g.txt"), "near");
  EXPECT_TRUE(enginetest::leftoverTemps(f.path("whole")).empty());
}

// The destination's existing part is found by trying ever shorter folder
// names; a name its FileSpec cannot take (the pool runs out as it is copied)
// stops the restore with the out-of-memory code before anything is asked
// for or written, instead of going on with the length of a part never tried.
TEST_F(Restore, ADestinationNameTheFileSpecCannotTakeStopsTheRestore) {
  const std::string folder = std::string(60, 'q');  // a length no other request of the run has
  std::filesystem::create_directories(f.path(folder));
  const std::string destHl = "\\" + folder + "\\sub";
  RestoreRun run = gIntoT();
  run.destHl = destHl.c_str();
  mempoolFailRequest(static_cast<long>(folder.size() + 2));  // "\\" + folder, terminated
  vldtest::ScopeExit off([] { mempoolFailRequest(0); });
  f.ss.server().clearRecord();
  EXPECT_EQ(enginetest::runQueryRestore(f, rec, run), RC_NO_MEMORY);
  ASSERT_TRUE(mempoolRequestFailed()) << "the shorter name was never copied into a pool";
  EXPECT_EQ(rec.count(cgMsgRestStart), 0u);
  for (const auto &line : f.ss.server().exchange()) EXPECT_EQ(line.find("ObjRtrv"), std::string::npos);
  EXPECT_EQ(content(folder + "/sub/g.txt"), "-");

  mempoolFailRequest(0);
  rec.clear();
  ASSERT_EQ(enginetest::runQueryRestore(f, rec, run), 0);
  EXPECT_EQ(content(folder + "/sub/g.txt"), "near");
}

// A restore that fails at its destination reports its objects at their
// destination, as one that succeeds does, the query restore and the
// no-query restore alike: the progress shows where an object was to go,
// never where it came from. Here a file stands where the folder t must be
// made.
TEST_F(Restore, AnObjectThatFailsIsReportedWhereItWasToGo) {
  for (bool noQuery : {false, true}) {
    SCOPED_TRACE(noQuery ? "no-query restore" : "query restore");
    rec.clear();
    vldtest::writeFile(f.path("t"), "a file where the folder goes");
    const int rc = restoreTree(PP_SUBTREE, noQuery);
    EXPECT_TRUE(rc != 0 || rec.count(cgMsgRestFailed) > 0) << "the restore did not fail";
    size_t named = 0;
    for (const auto &e : rec.events) {
      if (e.source.empty()) continue;
      ++named;
      EXPECT_EQ(e.target.rfind("\\t\\", 0), 0u) << "type " << e.type << ": " << e.source << " -> " << e.target;
      EXPECT_EQ(e.target.find("\\a\\b"), std::string::npos) << e.target;
    }
    EXPECT_GE(named, 1u);
    EXPECT_EQ(vldtest::readFile(f.path("t")), "a file where the folder goes");
    std::filesystem::remove(f.path("t"));
  }
}

TEST_F(Restore, NamesMatchingNothingRestoreNotEvenTheirFolder) {
  for (bool subdir : {false, true}) {
    SCOPED_TRACE(subdir ? "subdir" : "no subdir");
    RestoreRun run;
    run.hl = "\\a\\b";
    run.ll = "\\nomatch*";
    run.destFs = "D:";
    run.destHl = "\\t";
    run.adjust = [subdir](restRequest &r) { r.subdir = subdir; };
    int32_t found = 1;
    f.ss.server().clearRecord();
    EXPECT_EQ(enginetest::runQueryRestore(f, rec, run, &found), 0);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(rec.count(cgMsgRestored), 0u);
    EXPECT_FALSE(std::filesystem::exists(f.path("t")));
    for (const auto &line : f.ss.server().exchange()) EXPECT_EQ(line.find("ObjRtrv"), std::string::npos);
  }
}

// A drive T: (FAT, so no security parts) with one model file, and the
// receive state of an object for T:\<ll> with the model's attributes.
class RestoreTargets : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(tmp.file("t"));
    // Its attributes are the objects' own: as large as the data their streams carry.
    vldtest::writeFile(tmp.file("t/model.txt"), "mmmm");
    fioResetFsTypeCache();
  }
  void TearDown() override { fioResetFsTypeCache(); }
  // False when the model's attributes cannot be read.
  bool stateFor(const char *ll, RecvState *st) {
    *st = RecvState{};
    st->destination = fmNewFileSpec("T:", "", ll);
    FileSpec *model = fmNewFileSpec("T:", "", "\\model.txt");
    const int got = fioGetAttrib(model, &st->attrib);
    fmDeleteFileSpec(model);
    return got == 0;
  }
  vldtest::TempDir tmp;
  vldtest::ScopedPlatform platform{"T=" + tmp.file("t") + ",type=FAT", "NT"};
};

// The answer a test gives to the question about an existing target, and
// how often it was asked.
struct ExistsAnswer {
  int reply = RST_SKIP;
  int asked = 0;
};

int answerExists(int type, RestoreStatus *, void *data, int32_t, Num64, double, int32_t) {
  auto *a = static_cast<ExistsAnswer *>(data);
  if (type != cgMsgFileExists) return RC_CONTINUE;
  ++a->asked;
  return a->reply;
}

// A target that does not exist is written under a temporary name as well:
// nothing lies under its name until the file is complete, and given up it
// leaves nothing. A file made under the name while the data was written is
// an existing target: never written over unless the REPLACE rule or the
// answer to the question says so.
TEST_F(RestoreTargets, ANewTargetTakesItsNameWhenCompleteAndNeverOverAFileMadeMeanwhile) {
  constexpr int kNoRun = -1;  // no run to ask the question in
  struct Case {
    const char *what;
    uint8_t replaceMode;
    const char *beside;  // a file made under the name while the data is written, or null
    bool commit;
    int reply;           // the answer to the question, or kNoRun
    int committed;       // what rcoreCommit gives
    int asked;           // how often the question was asked
    const char *after;   // the target's content afterwards, null: no target
  };
  const Case cases[] = {
      {"new, committed", RMODE_ASK, nullptr, true, RST_SKIP, 0, 0, "data"},
      {"new, given up", RMODE_ASK, nullptr, false, RST_SKIP, 0, 0, nullptr},
      {"made meanwhile, no run to ask", RMODE_ASK, "theirs", true, kNoRun, RC_OBJ_EXISTS, 0, "theirs"},
      {"made meanwhile, skipped at the question", RMODE_ASK, "theirs", true, RST_SKIP, RC_SKIP_OBJECT, 1, "theirs"},
      {"made meanwhile, replaced at the question", RMODE_ASK, "theirs", true, RST_REPLACE, 0, 1, "data"},
      {"made meanwhile, stopped at the question", RMODE_ASK, "theirs", true, RC_ABORT_BY_USER, RC_ABORT_BY_USER, 1,
       "theirs"},
      {"made meanwhile, replaced by the rule", RMODE_REPLACE, "theirs", true, RST_SKIP, 0, 0, "data"},
      {"made meanwhile, replace given up", RMODE_REPLACE, "theirs", false, RST_SKIP, 0, 0, "theirs"},
  };
  // The first file a process makes without a name is named at once.
  CloseHandle(platCreateUnnamed("T:\\first.tmp", GENERIC_WRITE, 0, FILE_ATTRIBUTE_NORMAL));
  std::filesystem::remove(tmp.file("t/first.tmp"));
  vldtest::ScopeExit hostAnswers([] { platRefuseUnnamedForTest(0); });
  // Made without a name, and where the host makes none (under the temporary name).
  for (int refused : {0, EOPNOTSUPP})
  for (const Case &c : cases) {
    platRefuseUnnamedForTest(refused);
    SCOPED_TRACE(refused);
    std::filesystem::remove(tmp.file("t/x.txt"));
    ExistsAnswer answer{c.reply};
    // A run that asks through the callback alone.
    RestoreStatus status{};
    restObj run{};
    run.status = &status;
    run.statusCallback = answerExists;
    run.userData = &answer;
    restObj *ctx = c.reply == kNoRun ? nullptr : &run;
    RecvState st;
    restRequest req{};
    req.replaceMode = c.replaceMode;
    req.replaceOption = c.replaceMode == RMODE_REPLACE ? REPL_ALL : REPL_ASK;
    ASSERT_TRUE(stateFor("\\x.txt", &st));
    st.ctx = ctx;
    st.req = &req;
    st.targetKnown = 1;
    st.targetSeen = 0;
    EXPECT_EQ(rcoreOpen(&req, &st), 0) << c.what;
    ASSERT_NE(st.handle, nullptr) << c.what;
    EXPECT_FALSE(std::filesystem::exists(tmp.file("t/x.txt"))) << c.what << ": a file under the name while written";
    EXPECT_EQ(enginetest::leftoverTemps(tmp.file("t")).empty(), refused == 0) << c.what << ": a name while written";
    if (c.beside) vldtest::writeFile(tmp.file("t/x.txt"), c.beside);
    // The object's stream: its lead byte, then one file-data block.
    const uint8_t stream[] = {4, 2, 0, 0, 0, 0, 0, 0, 0, 4, 'd', 'a', 't', 'a'};
    uint32_t n = 0;
    EXPECT_EQ(fioWrite(st.handle, stream, sizeof stream, &n), 0) << c.what;
    if (c.commit) {
      EXPECT_EQ(rcoreCommit(&st), c.committed) << c.what;
    } else {
      rcoreDiscard(&st);
    }
    EXPECT_EQ(answer.asked, c.asked) << c.what;
    EXPECT_EQ(req.replaceMode, c.replaceMode) << c.what << ": the answer holds for this object only";
    if (c.after) {
      EXPECT_EQ(vldtest::readFile(tmp.file("t/x.txt")), c.after) << c.what;
    } else {
      EXPECT_FALSE(std::filesystem::exists(tmp.file("t/x.txt"))) << c.what;
    }
    EXPECT_TRUE(enginetest::leftoverTemps(tmp.file("t")).empty()) << c.what;
    fmDeleteFileSpec(st.destination);
    rcoreFreeDirAttribs(&run);
  }
}

// The temporary names carry the id of the process that writes them; the id
// is read once per process, and a forked child reads its own.
TEST_F(RestoreTargets, TemporaryNamesCarryTheIdOfTheProcessThatWritesThem) {
  // The name of the temporary file a first open of T:\<ll> makes when it
  // replaces the file there.
  auto tempName = [this](const char *ll) {
    vldtest::writeFile(tmp.file("t") + "/" + (ll + 1), "old");
    RecvState st;
    restRequest req{};
    req.replaceMode = RMODE_REPLACE;
    std::string name = "-";
    if (stateFor(ll, &st) && rcoreOpen(&req, &st) == 0 && st.temp) name = fmGetFullName(st.temp);
    rcoreDiscard(&st);
    fmDeleteFileSpec(st.destination);
    return name;
  };
  const std::string mine = "~vldrst" + std::to_string(::getpid()) + "-";
  for (const char *ll : {"\\a.txt", "\\b.txt"}) {
    const std::string name = tempName(ll);
    EXPECT_NE(std::string::npos, name.find(mine)) << name;
  }
  const pid_t child = ::fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    const std::string own = "~vldrst" + std::to_string(::getpid()) + "-";
    ::_exit(tempName("\\c.txt").find(own) != std::string::npos ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's names carry its own id";
  EXPECT_TRUE(enginetest::leftoverTemps(tmp.file("t")).empty());
}

TEST_F(Restore, MoreFoldersThanPoolsAllRestoreWithTheirTimes) {
  // Each folder's times wait for the end of the run: waiting folders must not
  // use a pool each, or a tree of more folders than the pool table holds
  // stops the program half way.
  constexpr int kFolders = MEMPOOL_TABLE_ENTRIES + 88;
  for (int i = 0; i < kFolders; ++i) f.write("m/d" + std::to_string(i) + "/x.txt", std::to_string(i));
  ASSERT_EQ(f.incremental(), 0);
  for (bool noQuery : {false, true}) {
    SCOPED_TRACE(noQuery ? "no-query" : "query");
    std::filesystem::remove_all(f.path("m"));
    rec.clear();
    RestoreRun run;
    run.hl = "\\m";
    run.ll = "\\*";
    run.adjust = [](restRequest &r) {
      r.subdir = 1;
      r.replaceOption = REPL_ALL;
    };
    ASSERT_EQ(noQuery ? enginetest::runNoQueryRestore(f, rec, run) : enginetest::runQueryRestore(f, rec, run), 0);
    EXPECT_EQ(rec.count(cgMsgRestFailed), 0u);
    for (int i = 0; i < kFolders; i += 37)
      EXPECT_EQ(vldtest::readFile(f.path("m/d" + std::to_string(i) + "/x.txt")), std::to_string(i)) << i;
    EXPECT_EQ(vldtest::readFile(f.path("m/d" + std::to_string(kFolders - 1) + "/x.txt")),
              std::to_string(kFolders - 1));
  }
}

// A restore into a folder the layer keeps a watched listing of does not
// read the queue of change reports for each file: a name the listing shows
// free is taken as free (the rename that never replaces shows a file made
// there meanwhile), and the temporary name is the restore's own. The queue
// is read for the folder's first look-up and now and then to bring the
// listing up to date, never once or twice per file.
TEST_F(Restore, RestoredFilesReadTheChangeQueueNowAndThenNotPerFile) {
  constexpr int kFiles = 40;
  for (int i = 0; i < kFiles; ++i) f.write("many/f" + std::to_string(i) + ".txt", "data " + std::to_string(i));
  ASSERT_EQ(f.incremental(), 0);
  for (bool noQuery : {false, true}) {
    SCOPED_TRACE(noQuery ? "no-query" : "query");
    std::filesystem::remove_all(f.path("t"));
    RestoreRun run;
    run.hl = "\\many";
    run.destFs = "D:";
    run.destHl = "\\t";
    rec.clear();
    const unsigned long before = platChangeQueueReads();
    ASSERT_EQ(noQuery ? enginetest::runNoQueryRestore(f, rec, run) : enginetest::runQueryRestore(f, rec, run), 0);
    const unsigned long reads = platChangeQueueReads() - before;
    EXPECT_EQ(rec.count(cgMsgRestFailed), 0u);
    for (int i = 0; i < kFiles; ++i)
      EXPECT_EQ(content("t/many/f" + std::to_string(i) + ".txt"), "data " + std::to_string(i));
    // The run's own look-ups of the folders and the session's few besides.
    EXPECT_LE(reads, kFiles / 4u + 10u) << reads;
    EXPECT_GT(reads, 0u);  // the folder is watched: the bound means something
  }
}

// With the GENERAL trace flag the query's reading says what came back and
// what is asked for, under which name; a retrieve adds each copy's
// description.
TEST_F(Restore, TheQueryTracesEachResponseAndEachObjectItAsksFor) {
  ASSERT_EQ(f.run(INCR_KIND_ARCHIVE, "\\a\\b", "\\g.txt", [](IncrRequest &r) { r.description = "first copy"; }), 0);
  const std::string tracePath = f.path("restore.trc");
  trInit();
  ASSERT_EQ(trSetTraceFlags("GENERAL"), 0);
  ASSERT_EQ(trOpenTraceFile(tracePath.c_str()), 0);
  trEnable();
  RestoreRun retrieve = gIntoT();
  retrieve.kind = REST_KIND_RETRIEVE;
  retrieve.destLl = "\\h.txt";
  const int restoreRc = enginetest::runQueryRestore(f, rec, gIntoT());
  const int retrieveRc = enginetest::runQueryRestore(f, rec, retrieve);
  trTerm();
  trInit();
  ASSERT_EQ(restoreRc, 0);
  ASSERT_EQ(retrieveRc, 0);
  const std::string trace = vldtest::readFile(tracePath);
  const char *lines[] = {
      "Received query response for file '\\\\testpc\\d$' '\\a\\b' '\\g.txt'\n",
      "Requesting restore/retrieve of fsID: ",
      "'\\\\testpc\\d$' '\\a\\b' '\\g.txt' as 'D:' '\\t' '\\g.txt'\n",
      "with description: 'first copy'\n",
      "'\\\\testpc\\d$' '\\a\\b' '\\g.txt' as 'D:' '\\t' '\\h.txt'\n",
  };
  for (const char *line : lines) EXPECT_NE(trace.find(line), std::string::npos) << line << "\nin:\n" << trace;
}

// Error log, schedule log, pruning and client event records.

#include "veqnls.h"

#include "nls_support.h"
#include "testsupport.h"
#include "drivetable.h"
#include "platreplace.h"
#include "vdrc.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using nltest::RepoBuilder;
using nltest::ScopedNls;
using vldtest::ScopedPlatform;
using vldtest::TempDir;

namespace fs = std::filesystem;

namespace {

std::string dateDaysAgo(int days) {
  std::time_t t = std::time(nullptr) - static_cast<std::time_t>(days) * 86400;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%m/%d/%Y", &tm);
  return buf;
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logPath = dir.file("vlderror.log");
    schedPath = dir.file("vldsched.log");
    settings.schedLogName = schedPath.c_str();
    settings.errorLogRetention = &retention;
    settings.errorLogSave = &save;
    nlSetLogSettings(&settings);
    nlSetErrorLogPath(logPath.c_str());
  }
  ScopedPlatform platform;
  TempDir dir;
  ScopedNls nls;
  // The option values the settings point at.
  uint16_t retention = NL_RETENTION_NEVER;
  int32_t save = 'D';
  NlsLogSettings settings;
  std::string logPath, schedPath;
};

} // namespace

TEST_F(LogTest, LinesCarryDateAndTimeAndOneLineEnd) {
  EXPECT_GT(LogMsg("ends with a line end\n"), 0);
  EXPECT_GT(LogMsg("no line end"), 0);
  std::string log = vldtest::readFile(logPath);
  std::string today = dateDaysAgo(0);
  // "mm/dd/yyyy hh:mm:ss text\n" twice, no empty line.
  ASSERT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
  EXPECT_EQ(log.substr(0, 11), today + " ");
  EXPECT_EQ(log[13], ':');
  EXPECT_NE(log.find(" ends with a line end\n" + today), std::string::npos);
  EXPECT_NE(log.find(" no line end\n"), std::string::npos);
}

TEST_F(LogTest, WithoutPathOrSettings) {
  nlSetLogSettings(nullptr);
  EXPECT_EQ(LogMsg("x"), 0);
  nlSetLogSettings(&settings);
  NLTerm();  // forgets the error-log path
  EXPECT_EQ(LogMsg("x"), RC_LOG_NO_NAME);
}

// The writing switch silences both logs while it is off, leaves the log
// settings (and so the formats they carry) alone, and the scope that turns
// it off puts back what it found on every way out, nested or not.
TEST_F(LogTest, SwitchOffWritesNeitherLogAndTheScopeRestoresIt) {
  nlGetGlobal()->schedulerMode = 1;
  ASSERT_EQ(nlGetLogging(), 1);
  nlSetLogging(0);
  EXPECT_EQ(LogMsg("while off\n"), 0);
  EXPECT_EQ(LogSchedMsg("while off\n"), 0);
  EXPECT_EQ(nlGetLogSettings(), &settings);
  nlSetLogging(1);
  EXPECT_GT(LogMsg("while on\n"), 0);
  EXPECT_EQ(LogSchedMsg("while on\n"), 0);
  for (const std::string &path : {logPath, schedPath}) {
    const std::string log = vldtest::readFile(path);
    EXPECT_EQ(log.find("while off"), std::string::npos) << path;
    EXPECT_NE(log.find("while on"), std::string::npos) << path;
  }

  auto listFails = [](bool fail) {
    NlErrorLogOff off;
    if (fail) throw std::runtime_error("no memory");
    return nlGetLogging();
  };
  EXPECT_EQ(listFails(false), 0);
  EXPECT_EQ(nlGetLogging(), 1);
  EXPECT_THROW(listFails(true), std::runtime_error);
  EXPECT_EQ(nlGetLogging(), 1);
  {
    NlErrorLogOff outer;
    {
      NlErrorLogOff inner;
    }
    // The inner scope leaves the switch as the outer one set it.
    EXPECT_EQ(nlGetLogging(), 0);
    EXPECT_EQ(LogMsg("still off\n"), 0);
  }
  EXPECT_EQ(nlGetLogging(), 1);
  EXPECT_EQ(vldtest::readFile(logPath).find("still off"), std::string::npos);
  nlGetGlobal()->schedulerMode = 0;
}

TEST_F(LogTest, MissingDirectoryFallsBackToTheFileNameHere) {
  std::string cwd = fs::current_path();
  fs::current_path(dir.path());
  std::string missing = dir.file("no/such/dir/vlderror.log");
  nlSetErrorLogPath(missing.c_str());
  EXPECT_GT(LogMsg("fallback"), 0);
  fs::current_path(cwd);
  EXPECT_NE(vldtest::readFile(logPath).find("fallback"), std::string::npos);
}

TEST_F(LogTest, OpenFailureIsReportedOnceAndReturned620) {
  fs::create_directory(dir.file("blocked"));
  // A directory cannot be opened for appending, here or as a bare name.
  std::string cwd = fs::current_path();
  fs::current_path(dir.path());
  nlSetErrorLogPath(dir.file("blocked").c_str());
  EXPECT_EQ(LogMsg("a"), RC_LOG_CANT_OPEN);
  EXPECT_EQ(LogMsg("b"), RC_LOG_CANT_OPEN);
  fs::current_path(cwd);
  int reports = 0;
  for (const auto &t : ScopedNls::output()) reports += t.find("VEQ0110E") != std::string::npos;
  EXPECT_EQ(reports, 1);
}

TEST_F(LogTest, ScheduleLogJoinsTextsUntilALineEnd) {
  EXPECT_EQ(LogSchedMsg("first part, "), 0);
  EXPECT_EQ(LogSchedMsg("second part\n"), 0);
  EXPECT_EQ(LogSchedMsg("next line\n"), 0);
  std::string s = vldtest::readFile(schedPath);
  std::string today = dateDaysAgo(0);
  ASSERT_EQ(std::count(s.begin(), s.end(), '\n'), 2);
  EXPECT_EQ(s.substr(0, 11), today + " ");
  EXPECT_NE(s.find(" first part, second part\n" + today), std::string::npos);
  // A text longer than the line limit is cut, not overrun.
  std::string huge(5000, 'q');
  EXPECT_EQ(LogSchedMsg((huge + "\n").c_str()), 0);
  std::string after = vldtest::readFile(schedPath);
  EXPECT_LT(after.size() - s.size(), 1100u);
}

TEST_F(LogTest, ScheduleLogThatCannotOpen) {
  std::string cwd = fs::current_path();
  fs::current_path(dir.path());
  fs::create_directory(dir.file("sched"));
  std::string bad = dir.file("sched");
  settings.schedLogName = bad.c_str();
  EXPECT_EQ(LogSchedMsg("x\n"), 1);
  fs::current_path(cwd);
  EXPECT_NE(ScopedNls::output().back().find("VEQ0118E"), std::string::npos);
}

// A schedule log line the disk does not take is a failure, as one that
// cannot be opened is, not a line written.
TEST_F(LogTest, ScheduleLogOnAFullDiskReportsTheFailure) {
  settings.schedLogName = "/dev/full";
  EXPECT_EQ(LogSchedMsg("lost\n"), 1);
  nlSetErrorLogPath("/dev/full");
  retention = NL_RETENTION_NEVER;
  EXPECT_EQ(LogMsg("lost"), RC_LOG_WRITE_FAILED);
}

TEST_F(LogTest, RetentionNeverPrunes) {
  std::string old = dateDaysAgo(400) + " 10:00:00 ancient\n";
  vldtest::writeFile(logPath, old);
  retention = NL_RETENTION_NEVER;
  LogMsg("new");
  EXPECT_EQ(vldtest::readFile(logPath).substr(0, old.size()), old);
}

TEST_F(LogTest, PruningKeepsRecentLinesAndTheirContinuations) {
  std::string today = dateDaysAgo(0), old = dateDaysAgo(5);
  vldtest::writeFile(logPath, "garbage before any date\n" +
                                  old + " 10:00:00 old line\n"
                                  "  old continuation\n" +
                                  today + " 09:00:00 today line\n"
                                  "  today continuation\n" +
                                  std::string(700, 'L') + "\n");
  retention = 1;
  save = 'S';
  ASSERT_GT(LogMsg("after pruning"), 0);
  std::string log = vldtest::readFile(logPath);
  EXPECT_EQ(log.find("old line"), std::string::npos);
  EXPECT_EQ(log.find("garbage"), std::string::npos);
  EXPECT_EQ(log.find("old continuation"), std::string::npos);
  EXPECT_NE(log.find("today line\n  today continuation\n" + std::string(700, 'L') + "\n"),
            std::string::npos);
  EXPECT_NE(log.find("after pruning"), std::string::npos);
  std::string saved = vldtest::readFile(dir.file("vlderlog.pru"));
  EXPECT_NE(saved.find("old line\n  old continuation\n"), std::string::npos);
  EXPECT_NE(saved.find("garbage"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.file("vldprune.log")));

  // Pruning runs once per run: an old line written now stays.
  vldtest::writeFile(logPath, old + " 10:00:00 written later\n");
  LogMsg("again");
  EXPECT_NE(vldtest::readFile(logPath).find("written later"), std::string::npos);
}

TEST_F(LogTest, EmptySaveFileIsRemoved) {
  vldtest::writeFile(logPath, dateDaysAgo(0) + " 10:00:00 fresh\n");
  retention = 30;
  save = 'S';
  LogMsg("x");
  EXPECT_FALSE(fs::exists(dir.file("vlderlog.pru")));
  EXPECT_NE(vldtest::readFile(logPath).find("fresh"), std::string::npos);
}

TEST_F(LogTest, PruningNeverLosesTheLog) {
  std::string content = dateDaysAgo(90) + " 10:00:00 old\n" + dateDaysAgo(0) + " 10:00:00 new\n";
  vldtest::writeFile(logPath, content);
  // The temporary file cannot be created: the log stays as it was, and the
  // new line is still appended.
  fs::create_directory(dir.file("vldprune.log"));
  retention = 30;
  EXPECT_GT(LogMsg("appended"), 0);
  std::string log = vldtest::readFile(logPath);
  EXPECT_EQ(log.substr(0, content.size()), content);
  EXPECT_NE(log.find("appended"), std::string::npos);
}

TEST_F(LogTest, UnreadableLogStopsWithoutTouchingIt) {
  // The log exists for appending but cannot be read for pruning.
  vldtest::writeFile(logPath, dateDaysAgo(90) + " 10:00:00 old\n");
  fs::permissions(logPath, fs::perms::owner_write);
  retention = 30;
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  EXPECT_EQ(LogMsg("x"), RC_LOG_CANT_OPEN);
}

// The logs are shared between processes: a line another process writes
// while the log is being pruned waits and lands in the pruned copy, and two
// processes that prune the one log at once take turns. Every line, those
// there before and those written meanwhile, is in the log once, whole.
TEST_F(LogTest, LinesWrittenWhileOtherProcessesPruneAreKeptOnce) {
  const std::string today = dateDaysAgo(0);
  std::string before;
  for (int i = 0; i < 300; ++i) before += today + " 10:00:00 before " + std::to_string(i) + "\n";
  vldtest::writeFile(logPath, before);
  constexpr int kLines = 300, kPrunes = 150;
  auto prune = [this] {
    for (int i = 0; i < kPrunes; ++i)
      if (nlPruneLog(logPath.c_str(), "vldprune.log", nullptr, 30, nullptr) != NL_PRUNE_OK) return false;
    return true;
  };
  std::fflush(nullptr);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    // Never prunes itself: every pruning is another process's.
    retention = NL_RETENTION_NEVER;
    for (int i = 0; i < kLines; ++i)
      if (LogMsg(("written " + std::to_string(i)).c_str()) <= 0) ::_exit(1);
    ::_exit(0);
  }
  const pid_t pruner = ::fork();
  ASSERT_GE(pruner, 0);
  if (pruner == 0) ::_exit(prune() ? 0 : 1);
  EXPECT_TRUE(prune());
  for (pid_t child : {writer, pruner}) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::istringstream log(vldtest::readFile(logPath));
  std::map<std::string, int> seen;
  size_t lines = 0;
  for (std::string line; std::getline(log, line); ++lines) {
    ASSERT_EQ(line.rfind(today + " ", 0), 0u) << "a line cut or run together: " << line;
    ++seen[line.substr(line.find(' ', 11) + 1)];
  }
  EXPECT_EQ(lines, static_cast<size_t>(300 + kLines));
  for (int i = 0; i < 300; ++i) EXPECT_EQ(seen["before " + std::to_string(i)], 1) << i;
  for (int i = 0; i < kLines; ++i) EXPECT_EQ(seen["written " + std::to_string(i)], 1) << i;
  EXPECT_FALSE(fs::exists(dir.file("vldprune.log")));
}

// A line written as the process ends at once never hangs on a log that
// another holds (here a second open of it, which the lock treats as
// another process): it waits a moment, then writes all the same.
TEST_F(LogTest, ALineWrittenAtOnceDoesNotWaitForAHeldLog) {
  vldtest::writeFile(schedPath, "");
  vldtest::writeFile(logPath, "");
  for (const std::string &path : {schedPath, logPath}) {
    FILE *held = platFopenLocked(path.c_str(), "a");
    ASSERT_NE(held, nullptr);
    // A program started meanwhile does not inherit the log, and so its lock.
    EXPECT_NE(::fcntl(fileno(held), F_GETFD) & FD_CLOEXEC, 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(path == schedPath ? nlSchedLogLineAtOnce("ending now") : nlErrorLogLineAtOnce("ending now"), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    std::fclose(held);
    EXPECT_NE(vldtest::readFile(path).find(" ending now\n"), std::string::npos) << path;
  }
}

class EventRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    RepoBuilder b;
    b.addText(40, 6, nltest::plain("file %s has %d errors"));
    b.addText(41, 4, nltest::plain("%u items, char %c, %5.2f done"));
    b.addText(42, 5, nltest::structured({1, 0}, {{0, 0, "%s"}, {0, 1, "%d"}}, {"a ", " b ", ""}));
    b.addText(43, 6, nltest::plain("%s: gone\n"));
    b.write(dir.file("r.txt"));
    ASSERT_EQ(NLInit(dir.file("r.txt").c_str(), 10, nullptr), RC_OK);
  }
  static unsigned be16(const uint8_t *p) { return p[0] << 8 | p[1]; }
  TempDir dir;
  ScopedNls nls;
};

TEST_F(EventRecord, ItemsThenTextForPlainMessage) {
  NlEventHeader h{40, 0, 0, 0, NL_EVT_ITEMS};
  uint8_t buf[7168];
  int n = nlLogPrintf(&h, buf, sizeof buf, "ab", 12);
  std::string text = "VEQ0040E file ab has 12 errors";
  ASSERT_EQ(n, static_cast<int>(6 + 8 + text.size()));
  EXPECT_EQ(be16(buf), 6u);
  EXPECT_EQ(be16(buf + 2), NL_ITEM_STRING);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf + 4), 2), "ab");
  EXPECT_EQ(be16(buf + 6), 8u);
  EXPECT_EQ(be16(buf + 8), NL_ITEM_INT);
  EXPECT_EQ(buf[10] << 24 | buf[11] << 16 | buf[12] << 8 | buf[13], 12);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf + 14), text.size()), text);
  EXPECT_EQ(h.insertCount, 2);
  EXPECT_EQ(h.severity, 4);
  EXPECT_EQ(h.msgSize, text.size());
}

TEST_F(EventRecord, NumbersTravelWhole) {
  NlEventHeader h{41, 0, 0, 0, NL_EVT_ITEMS};
  uint8_t buf[256];
  int n = nlLogPrintf(&h, buf, sizeof buf, 70000u, 'x', 1.5);
  ASSERT_GT(n, 0);
  // %u: a 32-bit item with the full value; %c: one byte; %f: no item.
  EXPECT_EQ(be16(buf + 2), NL_ITEM_INT);
  EXPECT_EQ(static_cast<uint32_t>(buf[4] << 24 | buf[5] << 16 | buf[6] << 8 | buf[7]), 70000u);
  EXPECT_EQ(be16(buf + 8), 5u);
  EXPECT_EQ(be16(buf + 10), NL_ITEM_CHAR);
  EXPECT_EQ(buf[12], 'x');
  EXPECT_EQ(h.insertCount, 3);
  EXPECT_EQ(h.severity, 2);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf + 13), n - 13), "VEQ0041I 70000 items, char x,  1.50 done");
}

TEST_F(EventRecord, StructuredItemsFollowCallOrder) {
  NlEventHeader h{42, 0, 0, 0, NL_EVT_ITEMS};
  uint8_t buf[256];
  int n = nlLogPrintf(&h, buf, sizeof buf, 99999, "zz");
  ASSERT_GT(n, 0);
  EXPECT_EQ(be16(buf + 2), NL_ITEM_INT);
  EXPECT_EQ(buf[4] << 24 | buf[5] << 16 | buf[6] << 8 | buf[7], 99999);
  EXPECT_EQ(be16(buf + 10), NL_ITEM_STRING);
  EXPECT_EQ(h.insertCount, 2);
  EXPECT_EQ(h.severity, 3);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf + 14), n - 14), "VEQ0042W a zz b 99999");
}

TEST_F(EventRecord, NothingIsWrittenPastTheBuffer) {
  std::string longName(300, 'n');
  for (size_t avail : {0u, 3u, 10u, 40u, 320u}) {
    uint8_t buf[400];
    std::memset(buf, 0xEE, sizeof buf);
    NlEventHeader h{40, 0, 0, 0, NL_EVT_ITEMS};
    EXPECT_EQ(nlLogPrintf(&h, buf, avail, longName.c_str(), 1), 0) << avail;
    for (size_t i = avail; i < sizeof buf; ++i) ASSERT_EQ(buf[i], 0xEE) << avail << " at " << i;
  }
  NlEventHeader unknown{77, 0, 0, 0, NL_EVT_ITEMS};
  uint8_t buf[64];
  EXPECT_EQ(nlLogPrintf(&unknown, buf, sizeof buf), 0);
}

TEST_F(EventRecord, FlagsRouteTheText) {
  ScopedPlatform p;
  NlsLogSettings settings;
  nlSetLogSettings(&settings);
  std::string log = dir.file("vlderror.log");
  nlSetErrorLogPath(log.c_str());
  NlEventHeader h{40, 0, 0, 0, NL_EVT_NEWLINE | NL_EVT_ERRORLOG | NL_EVT_CALLBACK};
  uint8_t buf[256];
  int n = nlLogPrintf(&h, buf, sizeof buf, "f", 1);
  // No items without the items flag; the record holds the text alone,
  // without the line end that the outputs get.
  EXPECT_EQ(n, static_cast<int>(std::strlen("VEQ0040E file f has 1 errors")));
  ASSERT_FALSE(ScopedNls::output().empty());
  EXPECT_EQ(ScopedNls::output().back(), "VEQ0040E file f has 1 errors\n");
  EXPECT_NE(vldtest::readFile(log).find("VEQ0040E file f has 1 errors\n"), std::string::npos);

  // A text that ends its own line is shown and logged with that one line end.
  NlEventHeader ended{43, 0, 0, 0, NL_EVT_NEWLINE | NL_EVT_ERRORLOG | NL_EVT_CALLBACK};
  nlLogPrintf(&ended, buf, sizeof buf, "g");
  EXPECT_EQ(ScopedNls::output().back(), "VEQ0043E g: gone\n");
  const std::string written = vldtest::readFile(log);
  EXPECT_NE(written.find("VEQ0043E g: gone\n"), std::string::npos) << written;
  EXPECT_EQ(written.find("VEQ0043E g: gone\n\n"), std::string::npos) << written;

  uint8_t *cur = buf;
  int dummy = 0;
  EXPECT_EQ(nlInsertItem(&cur, buf + sizeof buf, 9, &dummy), 0);
  EXPECT_EQ(cur - buf, 4);
  EXPECT_EQ(be16(buf), 4u);
  EXPECT_EQ(be16(buf + 2), 9u);
}

// The pruned copy is synced before it replaces the log and the folder after
// the rename, so a crash never leaves the log empty or missing.
TEST_F(LogTest, APrunedCopyIsSyncedBeforeAndAfterItReplacesTheLog) {
  vldtest::writeFile(logPath, dateDaysAgo(90) + " 10:00:00 old\n" + dateDaysAgo(0) + " 10:00:00 new\n");
  const PlatReplaceSyncs before = platReplaceSyncs();
  NlPruneResult r;
  ASSERT_EQ(nlPruneLog(logPath.c_str(), "vldprune.log", nullptr, 30, &r), NL_PRUNE_OK);
  const PlatReplaceSyncs after = platReplaceSyncs();
  EXPECT_EQ(after.files - before.files, 1u);
  EXPECT_EQ(after.folders - before.folders, 1u);
  EXPECT_EQ(r.pruned, 1u);
  EXPECT_EQ(vldtest::readFile(logPath), dateDaysAgo(0) + " 10:00:00 new\n");
  EXPECT_FALSE(fs::exists(dir.file("vldprune.log")));
}

// The client names its message repository and its logs by its own paths: a
// drive letter reaches the drive's folder whatever the case of the names on
// disc, and pruning replaces the log in that folder.
TEST(ClientPaths, RepositoryAndLogsThroughADriveLetter) {
  vldtest::TestMachine m({"c", "d/Veld/Logs"}, {{'C', "c", ""}, {'D', "d", ""}});
  ScopedPlatform p(m.drives);
  RepoBuilder b;
  b.addText(40, 6, nltest::plain("file %s has %d errors"));
  b.write(m.tmp.file("d/Veld/vdcameng.txt"));
  const std::string errorLog = m.tmp.file("d/Veld/Logs/vlderror.log");
  const std::string schedLog = m.tmp.file("d/Veld/Logs/vldsched.log");
  vldtest::writeFile(errorLog, dateDaysAgo(5) + " 10:00:00 old line\n" + dateDaysAgo(0) +
                                   " 09:00:00 today line\n");

  NlsLogSettings settings;
  settings.schedLogName = "D:\\veld\\logs\\VLDSCHED.LOG";
  const uint16_t retention = 1;
  const int32_t save = 'S';
  settings.errorLogRetention = &retention;
  settings.errorLogSave = &save;
  ScopedNls nls;
  nlSetLogSettings(&settings);
  ASSERT_EQ(NLInit("d:\\VELD\\VDCAMENG.TXT", 10, "D:\\Veld\\Logs\\VldError.Log"), RC_OK);
  ASSERT_NE(nlFindMsg(40), nullptr);

  EXPECT_GT(LogMsg("to the error log"), 0);
  EXPECT_EQ(LogSchedMsg("to the schedule log\n"), 0);
  const std::string log = vldtest::readFile(errorLog);
  EXPECT_EQ(log.find("old line"), std::string::npos);
  EXPECT_NE(log.find("today line"), std::string::npos);
  EXPECT_NE(log.find("to the error log"), std::string::npos);
  EXPECT_NE(vldtest::readFile(m.tmp.file("d/Veld/Logs/vlderlog.pru")).find("old line"),
            std::string::npos);
  // The schedule log did not exist: it is made under the name as written.
  EXPECT_NE(vldtest::readFile(m.tmp.file("d/Veld/Logs/VLDSCHED.LOG")).find("to the schedule log"),
            std::string::npos);
  // Nothing landed on C: or under a name that holds the drive letter.
  EXPECT_TRUE(fs::is_empty(m.tmp.file("c")));
  EXPECT_FALSE(fs::exists(schedLog));
}

TEST(ClientPaths, RepositoryOnAnUnknownDriveIsNotOpened) {
  vldtest::TestMachine m({"c"}, {{'C', "c", ""}});
  ScopedPlatform p(m.drives);
  ScopedNls nls;
  EXPECT_EQ(NLInit("Q:\\vdcameng.txt", 10, nullptr), RC_NLS_CANT_OPEN);
  EXPECT_NE(ScopedNls::output().back().find("VEQ0101E"), std::string::npos);
}

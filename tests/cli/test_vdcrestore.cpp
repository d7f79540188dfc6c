// The restore commands of vldc as a user runs them, against the test
// server: a tree of the test mapped as drive D: is backed up, then
// restored into a new folder, and the restored tree is compared with the
// source byte for byte.

#include "vldc_support.h"

#include <filesystem>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <functional>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using clitest::count;
using clitest::statLine;

// Relative path to contents; directories map to "<dir>".
std::map<std::string, std::string> tree(const fs::path &root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto &e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).generic_string();
    if (e.is_directory()) {
      out[rel] = "<dir>";
      continue;
    }
    const std::string data = vldtest::readFile(e.path().string());
    // Long contents by size and digest, so that a failure stays readable.
    out[rel] = data.size() <= 64 ? data
                                 : std::to_string(data.size()) + " bytes, digest " +
                                       std::to_string(std::hash<std::string>{}(data));
  }
  return out;
}

class VldcRestoreTest : public clitest::VldcProcessTest {
 protected:
  void SetUp() override {
    vldsrv::ServerConfig cfg;
    cfg.nodes.push_back({"NODE1", "SECRET", false, "", ""});
    cfg.nodes.push_back({"NODE2", "OTHER", false, "", ""});
    server = clitest::startServer(cfg);
    ASSERT_TRUE(server);
    fs::create_directories(dir.file("data/src/sub/deeper"));
    write("src/a.txt", "first version\n");
    write("src/b.log", std::string(200000, 'x'));  // more than one transaction buffer
    write("src/sub/c.txt", "below\n");
    write("src/sub/deeper/d.bin", std::string("\0\1\2\3", 4));
  }

  void write(const std::string &rel, const std::string &text) { vldtest::writeFile(dir.file("data/" + rel), text); }

  vldtest::PtyRun vldc(std::vector<std::string> args, const std::string &answers = "") {
    for (const char *o : {"-nodename=node1", "-tcpserveraddress=127.0.0.1"}) args.emplace_back(o);
    args.push_back("-tcpport=" + std::to_string(server->port()));
    return redirected(args, "secret\n" + answers, {drives});
  }

  std::unique_ptr<vldsrv::TestServer> server;
  std::string drives = "VLDPLAT_DRIVES=C=/,label=SYSTEM;D=" + dir.file("data") + ",label=DATA";
};

TEST_F(VldcRestoreTest, RestoreOfABackedUpTreeIntoANewFolderGivesTheSameTree) {
  auto backup = vldc({"incremental", "d:", "-subdir=yes"});
  ASSERT_EQ(backup.exitCode, 0) << backup.output;

  auto run = vldc({"restore", "d:\\src\\*", "d:\\out\\", "-subdir=yes"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // The source's own folder is kept below the target (PRESERVEPATH=SUBTREE).
  EXPECT_EQ(tree(dir.file("data/out/src")), tree(dir.file("data/src"))) << run.output;
  // The no-query restore: two folders and four files below the source.
  EXPECT_EQ(statLine(run.output, "objects restored:"), "6") << run.output;
  EXPECT_EQ(statLine(run.output, "objects failed:"), "0") << run.output;
  EXPECT_NE(run.output.find("Restore function invoked."), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("--> "), std::string::npos) << run.output;  // source --> target lines
  EXPECT_GE(count(run.output, "[Done]"), 4u) << run.output;
  // Standard output is not the console: no percentage indicator.
  EXPECT_EQ(run.output.find("%> ["), std::string::npos) << run.output;
}

TEST_F(VldcRestoreTest, QueryRestoreWithLatestAndQuietKeepsOnlyTheCounts) {
  ASSERT_EQ(vldc({"incremental", "d:", "-subdir=yes"}).exitCode, 0);
  auto run = vldc({"restore", "d:\\src\\*", "d:\\copy\\", "-subdir=yes", "-latest", "-quiet"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(tree(dir.file("data/copy/src")), tree(dir.file("data/src"))) << run.output;
  EXPECT_EQ(run.output.find("[Done]"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Restoring"), std::string::npos) << run.output;
  EXPECT_EQ(statLine(run.output, "objects restored:"), "7") << run.output;
}

TEST_F(VldcRestoreTest, OneFileComesBackInItsActiveVersionIntoAFolderThatIsMade) {
  ASSERT_EQ(vldc({"incremental", "d:", "-subdir=yes"}).exitCode, 0);
  write("src/a.txt", "second version\n");
  ASSERT_EQ(vldc({"incremental", "d:", "-subdir=yes"}).exitCode, 0);
  // Without SUBDIR the target folder is made before the restore.
  auto run = vldc({"restore", "d:\\src\\a.txt", "d:\\old\\deep\\"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(vldtest::readFile(dir.file("data/old/deep/a.txt")), "second version\n") << run.output;
}

TEST_F(VldcRestoreTest, ExistingFilesAreSkippedOrReplacedAsTheReplyOrOptionSays) {
  ASSERT_EQ(vldc({"incremental", "d:", "-subdir=yes"}).exitCode, 0);
  fs::create_directories(dir.file("data/out/src"));
  vldtest::writeFile(dir.file("data/out/src/a.txt"), "local edit\n");
  vldtest::writeFile(dir.file("data/out/src/b.log"), "local log\n");

  auto never = vldc({"restore", "d:\\src\\*", "d:\\out\\", "-replace=no"});
  EXPECT_EQ(never.exitCode, 0) << never.output;
  EXPECT_EQ(vldtest::readFile(dir.file("data/out/src/a.txt")), "local edit\n");
  EXPECT_NE(never.output.find("exists, skipping"), std::string::npos) << never.output;

  // REPLACE=PROMPT asks per file: replace the first asked, skip the second.
  auto prompt = vldc({"restore", "d:\\src\\*", "d:\\out\\", "-replace=prompt"}, "1\n3\n");
  EXPECT_EQ(prompt.exitCode, 0) << prompt.output;
  EXPECT_EQ(count(prompt.output, "User Action is Required"), 2u) << prompt.output;
  const std::string a = vldtest::readFile(dir.file("data/out/src/a.txt"));
  const std::string b = vldtest::readFile(dir.file("data/out/src/b.log"));
  // The list is restored in name order: a.txt is asked first.
  EXPECT_EQ(a, "first version\n") << prompt.output;
  EXPECT_EQ(b, "local log\n") << prompt.output;
}

TEST_F(VldcRestoreTest, OperandsThatCannotBeRestoredAreRefusedWithOneMessage) {
  ASSERT_EQ(vldc({"incremental", "d:", "-subdir=yes"}).exitCode, 0);
  struct Case {
    std::vector<std::string> args;
    const char *message;
  };
  const std::vector<Case> cases = {
      {{"restore"}, "VEQ1079E"},
      {{"restore", "d:\\src\\*", "d:\\out\\file.txt"}, "VEQ1082E"},   // a file target for a wildcard
      {{"restore", "d:\\s*\\a.txt"}, "VEQ1081E"},                     // a wildcard in the directory
      {{"restore", "\\\\elsewhere\\share\\*"}, "VEQ1084E"},           // not on the server
      {{"restore", "d:\\nothere\\*.txt", "d:\\out\\"}, "VEQ1092I"},   // nothing matches
      {{"restore", "d:\\src\\*", "-fromnode=node2"}, "VEQ1906E"},     // another node needs a target
  };
  for (const Case &c : cases) {
    auto run = vldc(c.args);
    EXPECT_NE(run.output.find(c.message), std::string::npos) << ::testing::PrintToString(c.args) << run.output;
  }
  EXPECT_FALSE(fs::exists(dir.file("data/out")));
}

TEST_F(VldcRestoreTest, RestartRestoreWithoutARestartableRestoreSaysSo) {
  ASSERT_EQ(vldc({"incremental", "d:", "-subdir=yes"}).exitCode, 0);
  auto run = vldc({"restart", "restore"});
  EXPECT_EQ(run.exitCode, 121) << run.output;
  EXPECT_NE(run.output.find("No restartable restores"), std::string::npos) << run.output;
}

// The pick list under a terminal: the found copies are listed in name
// order, a range is chosen and only it is restored.
TEST_F(VldcRestoreTest, ThePickListRestoresTheChosenRangeOnly) {
  ASSERT_EQ(vldc({"incremental", "d:", "-subdir=yes"}).exitCode, 0);
  const std::vector<std::string> args = {"restore", "d:\\src\\*", "d:\\pick\\", "-pick", "-nodename=node1",
                                         "-tcpserveraddress=127.0.0.1",
                                         "-tcpport=" + std::to_string(server->port())};
  // The terminal answers the client's cursor questions (each asks for the
  // console's size before a page), as a terminal would, instead of leaving
  // the client to wait a second for each answer.
  vldtest::PtyCursorAnswer cursor(1, 1);
  int step = 0;
  auto run = inPty(
      args,
      [&](int master, const std::string &out) {
        cursor(master, out);
        if (step == 0 && out.find("enter the password") != std::string::npos && vldtest::ptyIsRaw(master)) {
          vldtest::ptyType(master, "secret\r");
          ++step;
        } else if (step == 1 && count(out, "Pick> ") == 1) {
          vldtest::ptyType(master, "2:3+\r");  // a.txt and b.log (1 is the folder src)
          ++step;
        } else if (step == 2 && count(out, "Pick> ") == 2) {
          vldtest::ptyType(master, "o\r");
          ++step;
        }
      },
      {drives});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("Restore Pick List"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("x    3. |"), std::string::npos) << run.output;  // marked after the reply
  EXPECT_NE(run.output.find("     4. |"), std::string::npos) << run.output;  // sub stays unmarked
  EXPECT_EQ(vldtest::readFile(dir.file("data/pick/src/a.txt")), "first version\n") << run.output;
  EXPECT_TRUE(fs::exists(dir.file("data/pick/src/b.log"))) << run.output;
  EXPECT_FALSE(fs::exists(dir.file("data/pick/src/sub"))) << run.output;
  EXPECT_EQ(statLine(run.output, "objects restored:").substr(0, 1), "2") << run.output;  // the line ends in CR LF
}

// The column a heading names is where its values start: a file space
// without a last incremental date keeps its columns, and QUERY BACKUP's
// names stand under "File".
TEST_F(VldcRestoreTest, ListingsKeepTheirColumns) {
  auto backup = vldc({"selective", "d:\\src\\a.txt"});
  ASSERT_EQ(backup.exitCode, 0) << backup.output;
  auto lineWith = [](const std::string &out, const std::string &what) {
    const size_t at = out.find(what);
    if (at == std::string::npos) return std::string();
    const size_t start = out.rfind('\n', at) == std::string::npos ? 0 : out.rfind('\n', at) + 1;
    return out.substr(start, out.find('\n', at) - start);
  };
  auto spaces = vldc({"query", "filespace"});
  EXPECT_EQ(spaces.exitCode, 0) << spaces.output;
  const std::string head = lineWith(spaces.output, "File Space Name");
  const std::string row = lineWith(spaces.output, "  1   ");
  ASSERT_FALSE(head.empty()) << spaces.output;
  ASSERT_FALSE(row.empty()) << spaces.output;
  EXPECT_EQ(row.find("\\\\"), head.find("File Space Name")) << head << "\n" << row;
  EXPECT_NE(row.find_first_not_of(' ', head.find("Type")), std::string::npos);
  EXPECT_EQ(row.find_first_not_of(' ', 6), head.find("Type")) << head << "\n" << row;

  auto copies = vldc({"query", "backup", "d:\\src\\a.txt"});
  EXPECT_EQ(copies.exitCode, 0) << copies.output;
  const std::string fileHead = lineWith(copies.output, "A/I  File");
  const std::string fileRow = lineWith(copies.output, "a.txt");
  ASSERT_FALSE(fileHead.empty()) << copies.output;
  ASSERT_FALSE(fileRow.empty()) << copies.output;
  EXPECT_EQ(fileRow.find("\\\\"), fileHead.find("File")) << fileHead << "\n" << fileRow;
  EXPECT_EQ(fileRow.find(" A "), fileHead.find("A/I")) << fileHead << "\n" << fileRow;
}

TEST_F(VldcRestoreTest, ArchivedFilesAreRetrievedAndThenDeleted) {
  auto archive = vldc({"archive", "d:\\src\\*", "-subdir=yes", "-description=first"});
  ASSERT_EQ(archive.exitCode, 0) << archive.output;

  auto run = vldc({"retrieve", "d:\\src\\*", "d:\\back\\", "-subdir=yes"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("Retrieve function invoked."), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Retrieving"), std::string::npos) << run.output;
  // The folder comes back under its name as it is on disk.
  EXPECT_EQ(tree(dir.file("data/back/src")), tree(dir.file("data/src"))) << run.output;
  EXPECT_NE(run.output.find("objects retrieved:"), std::string::npos) << run.output;

  // Refused at the confirmation: nothing is deleted.
  auto refused = vldc({"delete", "archive", "d:\\src\\*", "-subdir=yes"}, "n\n");
  EXPECT_NE(refused.output.find("VEQ1074E"), std::string::npos) << refused.output;
  // Nothing was listed: the confirmation names what the copies match.
  EXPECT_NE(refused.output.find("The archived copies that match d:\\src\\* will be deleted"), std::string::npos)
      << refused.output;
  EXPECT_EQ(refused.output.find("copies listed"), std::string::npos) << refused.output;
  auto again = vldc({"retrieve", "d:\\src\\a.txt", "d:\\again\\"});
  EXPECT_EQ(vldtest::readFile(dir.file("data/again/a.txt")), "first version\n") << again.output;

  auto del = vldc({"delete", "archive", "d:\\src\\*", "-subdir=yes"}, "y\n");
  EXPECT_EQ(del.exitCode, 0) << del.output;
  auto none = vldc({"retrieve", "d:\\src\\*", "d:\\none\\", "-subdir=yes"});
  // The files are gone; only the folder's own archive copy may still match.
  EXPECT_EQ(none.output.find("a.txt"), std::string::npos) << none.output;
  EXPECT_EQ(none.output.find("c.txt"), std::string::npos) << none.output;
  EXPECT_FALSE(fs::exists(dir.file("data/none/src/a.txt"))) << none.output;
}

// Folders get back their own last-write times, also those whose contents
// were written after the folder was made (the source's own folder is made
// as a path to the target by the no-query restore, not restored).
TEST_F(VldcRestoreTest, FoldersComeBackWithTheirTimes) {
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  for (const char *rel : {"src/sub/deeper", "src/sub", "src"})
    fs::last_write_time(dir.file(std::string("data/") + rel), old);
  ASSERT_EQ(vldc({"incremental", "d:", "-subdir=yes"}).exitCode, 0);
  for (const char *target : {"nqr", "query"}) {
    std::vector<std::string> args = {"restore", "d:\\src\\*", std::string("d:\\") + target + "\\", "-subdir=yes"};
    if (std::string(target) == "query") args.push_back("-latest");
    auto run = vldc(args);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    for (const char *rel : {"src/sub", "src/sub/deeper"}) {
      const auto restored = fs::last_write_time(dir.file(std::string("data/") + target + "/" + rel));
      EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(restored - old).count(), 0)
          << target << " " << rel << "\n" << run.output;
    }
  }
}

// A file-size limit for this process and the programs it starts, with
// SIGXFSZ ignored so that a write past it fails instead of ending the
// writer; both are put back when the scope ends.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit r = old_;
    r.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &r);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }
  FileSizeLimit(const FileSizeLimit &) = delete;
  FileSizeLimit &operator=(const FileSizeLimit &) = delete;

 private:
  struct rlimit old_ {};
  void (*oldHandler_)(int) = SIG_DFL;
};

// A file that cannot be written (here: past the file-size limit, skipped at
// the prompt) makes the run a failure, whichever way the objects came back.
TEST_F(VldcRestoreTest, ARunWithAFailedObjectSaysSoAndEndsWithFour) {
  write("src/sub/big.bin", std::string(400000, 'b'));
  ASSERT_EQ(vldc({"incremental", "d:", "-subdir=yes"}).exitCode, 0);
  ASSERT_EQ(vldc({"archive", "d:\\src\\*", "-subdir=yes", "-description=all"}).exitCode, 0);
  struct Case {
    std::vector<std::string> args;
    const char *closing;
  };
  const Case cases[] = {
      {{"restore", "d:\\src\\*", "d:\\nqr\\", "-subdir=yes"}, "VEQ1806E Restore of 'd:\\src\\*' did not restore every object."},
      {{"restore", "d:\\src\\*", "d:\\query\\", "-subdir=yes", "-latest"},
       "VEQ1806E Restore of 'd:\\src\\*' did not restore every object."},
      {{"retrieve", "d:\\src\\*", "d:\\back\\", "-subdir=yes"},
       "VEQ1812E Retrieve of 'd:\\src\\*' did not retrieve every object."},
  };
  for (const Case &c : cases) {
    vldtest::PtyRun run;
    {
      FileSizeLimit limit(200000);
      run = vldc(c.args, "3\n");
    }
    EXPECT_EQ(run.exitCode, 4) << run.output;
    EXPECT_NE(run.output.find(c.closing), std::string::npos) << run.output;
    EXPECT_EQ(statLine(run.output, "objects failed:"), "1") << run.output;
    // The failure line comes before the statistics.
    EXPECT_LT(run.output.find(c.closing), run.output.find("objects failed:")) << run.output;
    const std::string target = dir.file("data/" + c.args[2].substr(3, c.args[2].size() - 4) + "/src");
    EXPECT_EQ(vldtest::readFile(target + "/sub/c.txt"), "below\n") << run.output;
    EXPECT_EQ(vldtest::readFile(target + "/a.txt"), "first version\n") << run.output;
  }
  // Without the limit the same restore succeeds.
  auto whole = vldc({"restore", "d:\\src\\*", "d:\\nqr\\", "-subdir=yes", "-replace=all"});
  EXPECT_EQ(whole.exitCode, 0) << whole.output;
  EXPECT_EQ(whole.output.find("did not restore"), std::string::npos) << whole.output;
  EXPECT_EQ(tree(dir.file("data/nqr/src")), tree(dir.file("data/src"))) << whole.output;
}

// A destination folder the user may not write into: every object is named
// once with the reason, the run goes to its end and says that not every
// object came back, whichever way the objects came.
TEST_F(VldcRestoreTest, ARestoreIntoAFolderThatCannotBeWrittenNamesEachObjectOnce) {
  ASSERT_EQ(vldc({"incremental", "d:", "-subdir=yes"}).exitCode, 0);
  const std::string locked = dir.file("data/locked");
  fs::create_directories(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  withoutAccessOverride = true;
  const std::string reason = ": a folder of its path could not be made: access is denied.";
  for (const bool noQuery : {true, false}) {
    SCOPED_TRACE(noQuery ? "no-query restore" : "query restore");
    std::vector<std::string> args = {"restore", "d:\\src\\*", "d:\\locked\\", "-subdir=yes"};
    if (!noQuery) args.push_back("-latest");
    auto run = vldc(args);
    EXPECT_EQ(run.exitCode, 4) << run.output;
    EXPECT_NE(run.output.find("VEQ1806E Restore of 'd:\\src\\*' did not restore every object."), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("server result"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Restore processing finished."), std::string::npos) << run.output;
    for (const char *file : {"\\a.txt", "\\b.log", "\\c.txt", "\\d.bin"})
      EXPECT_EQ(count(run.output, file + reason), 1u) << file << "\n" << run.output;
    EXPECT_EQ(statLine(run.output, "objects failed:"), std::to_string(count(run.output, reason))) << run.output;
    EXPECT_EQ(statLine(run.output, "objects restored:"), "0") << run.output;
  }
  fs::permissions(locked, fs::perms::owner_all);
  EXPECT_TRUE(fs::is_empty(locked));
}

} // namespace

namespace {

// The error log gets one line per fault, naming the object the user knows:
// a full disk is written once, not again after the reply, and a link whose
// target is missing has its message without the scan's own line beside it.
TEST_F(VldcRestoreTest, TheErrorLogHoldsOneLinePerFaultUnderTheObjectsName) {
  const std::string logs = dir.file("logs");
  fs::create_directories(logs);
  const std::vector<std::string> env{drives, "VLD_LOG=" + logs};
  auto run = [&](std::vector<std::string> args, const std::string &answers) {
    for (const char *o : {"-nodename=node1", "-tcpserveraddress=127.0.0.1"}) args.emplace_back(o);
    args.push_back("-tcpport=" + std::to_string(server->port()));
    return redirected(args, "secret\n" + answers, env);
  };
  write("src/sub/big.bin", std::string(400000, 'b'));
  fs::create_symlink("nowhere", dir.file("data/src/dangling"));
  auto backup = run({"incremental", "d:", "-subdir=yes"}, "");
  ASSERT_EQ(backup.exitCode, 0) << backup.output;
  {
    FileSizeLimit limit(200000);
    auto full = run({"restore", "d:\\src\\sub\\big.bin", "d:\\full\\"}, "3\n");
    EXPECT_EQ(full.exitCode, 4) << full.output;
    EXPECT_EQ(count(full.output, "VEQ4009E"), 1u) << full.output;
  }
  const std::string locked = dir.file("data/locked");
  fs::create_directories(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  withoutAccessOverride = true;
  auto denied = run({"restore", "d:\\src\\*", "d:\\locked\\deeper\\", "-subdir=yes"}, "");
  EXPECT_EQ(denied.exitCode, 4) << denied.output;
  fs::permissions(locked, fs::perms::owner_all);

  const std::string log = vldtest::readFile(logs + "/vlderror.log");
  EXPECT_EQ(count(log, "VEQ4009E"), 1u) << log;
  EXPECT_NE(log.find("big.bin: not written: the disk of the target is full."), std::string::npos) << log;
  EXPECT_EQ(count(log, "VEQ1472W"), 1u) << log;
  EXPECT_EQ(log.find("Skipping unreadable"), std::string::npos) << log;
  EXPECT_NE(log.find("a folder of its path could not be made"), std::string::npos) << log;
}

} // namespace

namespace {

std::string upperText(std::string s) {
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The restore's tree into the new folder "restored", drive E:.
class VldcWholeRestoreTest : public VldcRestoreTest {
 protected:
  void SetUp() override {
    VldcRestoreTest::SetUp();
    fs::create_directories(dir.file("restored"));
    drives += ";E=" + dir.file("restored") + ",label=RESTORE";
  }

  // The server's active backup copies of the path (below the file space,
  // compared without regard to case), as the server names them.
  std::vector<std::string> serverRows(const std::string &path) {
    std::vector<std::string> out;
    for (const auto &space : server->inventory().fileSpaces("NODE1"))
      for (const auto &row : server->inventory().objects(space.id))
        if (row.repo == 11 && row.state == 1 && upperText(row.hl + row.ll) == upperText(path))
          out.push_back(row.hl + row.ll);
    return out;
  }
};

// A restore to a drive that cannot be written: nothing is written, and
// nothing counts as restored, the backed-up drive's own folder (whose
// target is the drive's top, there already) as little as the objects
// below it, whichever way the objects come.
TEST_F(VldcWholeRestoreTest, ARestoreToADriveThatCannotBeWrittenCountsNothingRestored) {
  ASSERT_EQ(vldc({"incremental", "d:", "-subdir=yes"}).exitCode, 0);
  const std::string locked = dir.file("restored");
  if (!vldtest::makeUnwritable(locked, true)) GTEST_SKIP() << "the file system here has no immutable flag";
  struct Unlock {
    std::string path;
    ~Unlock() { vldtest::makeUnwritable(path, false); }
  } unlock{locked};
  size_t objects = 1;  // the drive's own folder
  for (auto it = fs::recursive_directory_iterator(dir.file("data")); it != fs::recursive_directory_iterator(); ++it)
    ++objects;
  for (const bool noQuery : {true, false}) {
    SCOPED_TRACE(noQuery ? "no-query restore" : "query restore");
    std::vector<std::string> args = {"restore", "d:\\*", "e:\\", "-subdir=yes"};
    if (!noQuery) args.push_back("-latest");
    auto run = vldc(args);
    EXPECT_EQ(run.exitCode, 4) << run.output;
    EXPECT_EQ(statLine(run.output, "objects restored:"), "0") << run.output;
    EXPECT_EQ(statLine(run.output, "objects failed:"), std::to_string(objects)) << run.output;
    EXPECT_EQ(count(run.output, "[Done]"), 0u) << run.output;
  }
  EXPECT_TRUE(fs::is_empty(locked));
}

// Each file comes back with the permission bits it was backed up with: a
// file its owner alone may read is not restored readable by everyone, and
// a program keeps its execute bits (the restore sets the object's security,
// which the host's mode follows).
TEST_F(VldcWholeRestoreTest, FilesComeBackWithTheirPermissionBits) {
  const std::pair<const char *, fs::perms> files[] = {
      {"modes/private.txt", fs::perms::owner_read | fs::perms::owner_write},
      {"modes/group.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read},
      {"modes/program", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec},
      {"modes/readonly.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read},
  };
  fs::create_directories(dir.file("data/modes"));
  for (const auto &[rel, perms] : files) {
    write(rel, "bits");
    fs::permissions(dir.file(std::string("data/") + rel), perms);
  }
  ASSERT_EQ(vldc({"incremental", "d:", "-subdir=yes"}).exitCode, 0);
  auto run = vldc({"restore", "d:\\modes\\*", "e:\\", "-subdir=yes"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  for (const auto &[rel, perms] : files)
    EXPECT_EQ(fs::status(dir.file(std::string("restored/") + rel)).permissions(), perms) << rel << "\n" << run.output;
}

// A case twin that appears after the first backup is the one left out: the
// spelling the server holds stays the object, whichever of the two sorts
// first and whether the newcomer is a file or a folder, at any depth.
// Nothing is expired, and a whole restore into an empty folder by a run
// nobody answers brings back every other file.
TEST_F(VldcWholeRestoreTest, ALateCaseTwinIsLeftOutAndAWholeRestoreBringsEverythingElseBack) {
  struct Case {
    const char *first;   // backed up first: a file, or a folder holding "in.txt"
    bool firstIsFolder;
    const char *later;   // appears before the second backup
  };
  const Case cases[] = {
      {"data", false, "Data"},             // file, then a folder that sorts before it
      {"deep/er/data", true, "deep/er/Data"},  // folder, then a file that sorts before it
      {"deep/Note", false, "deep/note"},   // file, then a folder that sorts after it
      {"Mix/dir", true, "Mix/DIR"},        // folder, then a file
  };
  auto make = [&](const std::string &rel, bool folder, const std::string &text) {
    const fs::path path = dir.file("data/" + rel + (folder ? "/in.txt" : ""));
    fs::create_directories(path.parent_path());
    vldtest::writeFile(path.string(), text);
  };
  for (const Case &c : cases) make(c.first, c.firstIsFolder, std::string("first: ") + c.first + "\n");
  write("zzz/last.txt", "after every twin\n");
  auto first = vldc({"incremental", "d:", "-subdir=yes"});
  ASSERT_EQ(first.exitCode, 0) << first.output;
  for (const Case &c : cases) make(c.later, !c.firstIsFolder, std::string("later: ") + c.later + "\n");

  auto second = vldc({"incremental", "d:", "-subdir=yes"});
  EXPECT_EQ(second.exitCode, 0) << second.output;
  EXPECT_EQ(statLine(second.output, "objects deleted:"), "0") << second.output;
  EXPECT_EQ(count(second.output, "VEQ1480W"), std::size(cases)) << second.output;
  for (const Case &c : cases) {
    std::string later = std::string("\\") + c.later, kept = std::string("\\") + c.first;
    std::replace(later.begin(), later.end(), '/', '\\');
    std::replace(kept.begin(), kept.end(), '/', '\\');
    EXPECT_NE(second.output.find("D:" + later + " is not backed up: its name differs only in letter case from D:" +
                                 kept + ", which is backed up in its place."),
              std::string::npos)
        << second.output;
    // One object of the name on the server, the first spelling's: a folder
    // holds its file, a file holds none.
    EXPECT_EQ(serverRows(kept).size(), 1u) << c.first;
    EXPECT_EQ(serverRows(kept + "\\in.txt").size(), c.firstIsFolder ? 1u : 0u) << c.first;
  }

  auto rest = vldc({"restore", "d:\\*", "e:\\", "-subdir=yes"});
  EXPECT_EQ(rest.exitCode, 0) << rest.output;
  EXPECT_EQ(rest.output.find("Action ["), std::string::npos) << rest.output;
  auto expected = tree(dir.file("data"));
  for (const Case &c : cases)
    for (auto it = expected.begin(); it != expected.end();)
      it = it->first.rfind(c.later, 0) == 0 ? expected.erase(it) : std::next(it);
  EXPECT_EQ(tree(dir.file("restored")), expected) << rest.output;
}

// Whatever the server holds (here both spellings, each sent by a selective
// backup of its own), a whole restore fails only the object it cannot
// write, without a question, and goes on: a run nobody answers does not end
// as stopped by the user, and every other file comes back.
TEST_F(VldcWholeRestoreTest, ARestoreOfBothSpellingsFailsOnlyTheConflictAndGoesOn) {
  fs::remove_all(dir.file("data/src"));
  auto make = [&](const std::string &rel, const std::string &text) {
    fs::create_directories(fs::path(dir.file("data/" + rel)).parent_path());
    write(rel, text);
  };
  make("a/data", "the file data\n");
  make("b/data/in.txt", "in the folder data\n");
  make("zzz/last.txt", "after both\n");
  ASSERT_EQ(vldc({"incremental", "d:", "-subdir=yes"}).exitCode, 0);
  make("a/Data/in.txt", "in the folder Data\n");
  make("b/DATA", "the file DATA\n");
  auto folder = vldc({"selective", "d:\\a\\Data\\*", "-subdir=yes"});
  ASSERT_EQ(folder.exitCode, 0) << folder.output;
  auto file = vldc({"selective", "d:\\b\\DATA"});
  ASSERT_EQ(file.exitCode, 0) << file.output;
  // Both spellings are active on the server: the file and the folder.
  ASSERT_EQ(serverRows("\\a\\data").size(), 2u);
  ASSERT_EQ(serverRows("\\b\\data").size(), 2u);
  fs::remove_all(dir.file("data/a/Data"));
  fs::remove(dir.file("data/b/DATA"));

  for (const char *replace : {"-replace=prompt", "-replace=all"}) {
    SCOPED_TRACE(replace);
    fs::remove_all(dir.file("restored"));
    fs::create_directories(dir.file("restored"));
    auto run = vldc({"restore", "d:\\*", "e:\\", "-subdir=yes", replace});
    EXPECT_EQ(run.exitCode, 4) << run.output;
    EXPECT_EQ(run.output.find("Action ["), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("VEQ1074E"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("protocol"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("VEQ1806E Restore of 'd:\\*' did not restore every object."), std::string::npos)
        << run.output;
    EXPECT_EQ(vldtest::readFile(dir.file("restored/zzz/last.txt")), "after both\n") << run.output;
    // Of each pair one spelling came back whole; the other is named failed.
    const auto got = tree(dir.file("restored"));
    const bool fileA = got.count("a/data") && got.at("a/data") == "the file data\n";
    const bool folderA = got.count("a/Data/in.txt") && got.at("a/Data/in.txt") == "in the folder Data\n";
    EXPECT_TRUE(fileA != folderA) << run.output;
    const bool folderB = got.count("b/data/in.txt") && got.at("b/data/in.txt") == "in the folder data\n";
    const bool fileB = got.count("b/DATA") && got.at("b/DATA") == "the file DATA\n";
    EXPECT_TRUE(fileB != folderB) << run.output;
    for (const auto &[path, text] : got) EXPECT_EQ(path.find("~vldrst"), std::string::npos) << path;
  }
}

// A small full disk under the restore's target: a tmpfs of 1 MB mounted
// on the folder where the test may mount one (as root), else a file-size
// limit below each file's size, which the host reports as a full disk too.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string &folder) : folder_(folder) {
    mounted_ = geteuid() == 0 && ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") == 0;
    if (!mounted_) limit_ = std::make_unique<FileSizeLimit>(32 * 1024);
  }
  ~SmallDisk() {
    limit_.reset();
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk &) = delete;
  SmallDisk &operator=(const SmallDisk &) = delete;

 private:
  std::string folder_;
  bool mounted_ = false;
  std::unique_ptr<FileSizeLimit> limit_;
};

// A full disk is asked about once: the answer "skip every object that does
// not fit" fails each later one with its line and no further question. A
// run nobody can answer (-quiet) ends at the first with one line saying the
// disk is full, the failure status, and no partial file.
TEST_F(VldcWholeRestoreTest, AFullDiskIsAskedAboutOnceAndEndsARunNobodyAnswers) {
  fs::remove_all(dir.file("data/src"));
  constexpr int kFiles = 40;
  for (int i = 0; i < kFiles; ++i) {
    fs::create_directories(dir.file("data/many"));
    write("many/f" + std::to_string(100 + i) + ".bin", std::string(64 * 1024, static_cast<char>('a' + i % 26)));
  }
  ASSERT_EQ(vldc({"incremental", "d:", "-subdir=yes"}).exitCode, 0);
  // What came back is whole: each file equals its source, no temporary file.
  auto checkWhole = [&](const vldtest::PtyRun &run) {
    size_t files = 0;
    for (const auto &e : fs::directory_iterator(dir.file("restored/many"))) {
      const std::string name = e.path().filename().string();
      EXPECT_EQ(name.find("~vldrst"), std::string::npos) << name;
      EXPECT_EQ(vldtest::readFile(e.path().string()), vldtest::readFile(dir.file("data/many/" + name))) << name;
      ++files;
    }
    EXPECT_LT(files, static_cast<size_t>(kFiles)) << run.output;
    return files;
  };
  SmallDisk disk(dir.file("restored"));

  auto quiet = vldc({"restore", "d:\\many\\*", "e:\\", "-subdir=yes", "-quiet"});
  EXPECT_EQ(quiet.exitCode, 4) << quiet.output;
  EXPECT_EQ(quiet.output.find("Action ["), std::string::npos) << quiet.output;
  EXPECT_EQ(count(quiet.output, "VEQ4040E"), 1u) << quiet.output;
  EXPECT_EQ(count(quiet.output, "the disk of the target is full"), 1u) << quiet.output;
  EXPECT_NE(quiet.output.find("VEQ1806E Restore of 'd:\\many\\*' did not restore every object."), std::string::npos)
      << quiet.output;
  checkWhole(quiet);
  fs::remove_all(dir.file("restored/many"));

  auto answered = vldc({"restore", "d:\\many\\*", "e:\\", "-subdir=yes"}, "4\n");
  EXPECT_EQ(answered.exitCode, 4) << answered.output;
  EXPECT_EQ(count(answered.output, "Action ["), 1u) << answered.output;
  const size_t restored = checkWhole(answered);
  const std::string failed = std::to_string(kFiles - restored);
  EXPECT_EQ(statLine(answered.output, "objects failed:"), failed) << answered.output;
  EXPECT_EQ(std::to_string(count(answered.output, "VEQ4009E")), failed) << answered.output;
}

}  // namespace

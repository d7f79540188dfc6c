// Trees whose shape the client must not stumble over, backed up and restored
// by vldc against the test server: paths longer than the client carries,
// restore targets that grow past that length, and (with FOLLOWSYMBOLIC YES)
// symbolic links that lead back to a folder above them.

#include "vldc_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using clitest::count;
using clitest::statLine;

class VldcPathTest : public clitest::VldcProcessTest {
 protected:
  void SetUp() override {
    server = clitest::startServer();
    ASSERT_TRUE(server);
    fs::create_directories(dir.file("data"));
  }

  void write(const std::string &rel, const std::string &text) {
    const fs::path path = dir.file("data/" + rel);
    fs::create_directories(path.parent_path());
    vldtest::writeFile(path.string(), text);
  }

  vldtest::PtyRun vldc(std::vector<std::string> args, const std::vector<std::string> &extraEnv = {}) {
    for (const char *o : {"-nodename=node1", "-tcpserveraddress=127.0.0.1"}) args.emplace_back(o);
    args.push_back("-tcpport=" + std::to_string(server->port()));
    std::vector<std::string> env{drives};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    return redirected(args, "secret\n", env);
  }

  static std::string upper(std::string s) {
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }

  // Whether the server holds an active backup version whose path (below the
  // file space) ends with `tail`.
  bool serverHolds(const std::string &tail) {
    for (const auto &space : server->inventory().fileSpaces("NODE1"))
      for (const auto &row : server->inventory().objects(space.id)) {
        const std::string path = upper(row.hl + row.ll), end = upper(tail);
        if (row.state == 1 && path.size() >= end.size() && path.compare(path.size() - end.size(), end.size(), end) == 0)
          return true;
      }
    return false;
  }

  std::unique_ptr<vldsrv::TestServer> server;
  std::string drives = "VLDPLAT_DRIVES=C=/,label=SYSTEM;D=" + dir.file("data") + ",label=DATA";
};

// Ten folders of 99 letters: their path below the drive's root is 1,000
// bytes long.
std::string deepFolder() {
  std::string rel;
  for (int i = 0; i < 10; ++i) rel += (i ? "/" : "") + std::string(99, 'a');
  return rel;
}

// A folder whose path is longer than the 1,024 bytes the client carries
// is one failed object, named and with its reason; everything else is
// backed up, on this run and on every later one, and the run ends with the
// failure status.
TEST_F(VldcPathTest, AFolderPastThePathLimitFailsAloneAndTheRestIsBackedUp) {
  const std::string deep = deepFolder();
  write("ok.txt", "kept\n");
  write(deep + "/" + std::string(30, 'f'), "a file of 1,031 bytes of path\n");
  write(deep + "/" + std::string(20, 'b') + "/" + std::string(30, 'c') + "/far.txt", "past the limit\n");
  for (const char *command : {"incremental", "archive"}) {
    SCOPED_TRACE(command);
    auto run = vldc({command, std::string(command) == "archive" ? "d:\\*" : "d:", "-subdir=yes"});
    EXPECT_EQ(run.exitCode, 4) << run.output;
    EXPECT_EQ(statLine(run.output, "objects failed:"), "1") << run.output;
    EXPECT_EQ(count(run.output, "the path is longer than the 1,024 bytes the client takes"), 1u) << run.output;
    // The name is shortened for its line, its end kept.
    EXPECT_NE(run.output.find("...a"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\\" + std::string(30, 'c') + ": the path is longer"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("ran out of memory"), std::string::npos) << run.output;
  }
  EXPECT_TRUE(serverHolds("\\ok.txt"));
  EXPECT_TRUE(serverHolds("\\" + std::string(30, 'f')));
  // A change made later is backed up by the next run.
  write("new.txt", "later\n");
  auto again = vldc({"incremental", "d:", "-subdir=yes"});
  EXPECT_EQ(again.exitCode, 4) << again.output;
  EXPECT_TRUE(serverHolds("\\new.txt")) << again.output;
}

// A restore whose target folder makes a path longer than the client
// carries: each object that is not written is a failed object with its name
// and reason, what fits is restored, and the run ends with the failure
// line and status.
TEST_F(VldcPathTest, ARestoreTargetThatGrowsPastThePathLimitFailsTheObjectsItCannotHold) {
  const std::string deep = deepFolder();
  write("ok.txt", "kept\n");
  write(deep + "/" + std::string(30, 'f'), "deep\n");
  ASSERT_EQ(vldc({"incremental", "d:", "-subdir=yes"}).exitCode, 0);
  const std::string p(60, 'p'), q(60, 'q');
  for (const bool noQuery : {true, false}) {
    SCOPED_TRACE(noQuery ? "no-query restore" : "query restore");
    fs::remove_all(dir.file("data/" + p));
    std::vector<std::string> args = {"restore", "d:\\*", "d:\\" + p + "\\" + q + "\\", "-subdir=yes"};
    if (!noQuery) args.push_back("-latest");
    auto run = vldc(args);
    EXPECT_EQ(run.exitCode, 4) << run.output;
    EXPECT_NE(run.output.find("VEQ1806E Restore of 'd:\\*' did not restore every object."), std::string::npos)
        << run.output;
    const size_t reasons = count(run.output, "the path is longer than the 1,024 bytes the client takes");
    EXPECT_GE(reasons, 1u) << run.output;
    EXPECT_EQ(statLine(run.output, "objects failed:"), std::to_string(reasons)) << run.output;
    EXPECT_EQ(vldtest::readFile(dir.file("data/" + p + "/" + q + "/ok.txt")), "kept\n") << run.output;
  }
}

// With FOLLOWSYMBOLIC YES a link to the folder that holds it, or to one
// above that, is not walked again: each is said once with its reason, and
// everything else is backed up once. A link to a folder the walk goes into
// by its own name is not walked a second time either; one to a folder
// outside the walk is walked, once.
TEST_F(VldcPathTest, FollowedLinksThatLeadBackUpTheWalkAreSaidOnceAndNotWalked) {
  write("t/big.bin", std::string(300000, 'b'));
  write("t/sub/s.txt", "below\n");
  write("outside/o.txt", "reached through links only\n");
  fs::create_directory_symlink(".", dir.file("data/t/self"));
  fs::create_directory_symlink("..", dir.file("data/t/sub/up"));
  fs::create_directory_symlink("sub", dir.file("data/t/across"));  // walked as t\sub
  fs::create_directory_symlink("../../outside", dir.file("data/t/sub/out1"));
  fs::create_directory_symlink("../outside", dir.file("data/t/out2"));
  vldtest::writeFile(dir.file("follow.opt"), "FOLLOWSYMBOLIC YES\n");
  auto run = vldc({"incremental", "d:\\t\\*", "-subdir=yes", "-optfile=" + dir.file("follow.opt")});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(count(run.output, "VEQ1481W"), 2u) << run.output;
  EXPECT_EQ(count(run.output, "self is not followed: it is a symbolic link to a folder that holds it"), 1u)
      << run.output;
  EXPECT_EQ(count(run.output, "\\sub\\up is not followed"), 1u) << run.output;
  EXPECT_EQ(count(run.output, "VEQ1482W"), 2u) << run.output;
  EXPECT_EQ(count(run.output, "\\t\\across is not followed: it is a symbolic link to a folder that this backup "
                              "walks as D:\\t\\sub."),
            1u)
      << run.output;
  EXPECT_EQ(count(run.output, "big.bin [Sent]"), 1u) << run.output;
  EXPECT_EQ(count(run.output, "\\t\\sub\\s.txt [Sent]"), 1u) << run.output;
  EXPECT_EQ(count(run.output, "s.txt [Sent]"), 1u) << run.output;
  EXPECT_EQ(count(run.output, "o.txt [Sent]"), 1u) << run.output;
  EXPECT_EQ(run.output.find("does not exist"), std::string::npos) << run.output;
}

// Six sibling folders, each with a link to each of the other five: every
// folder is walked once, by its own name, and each link is said once.
TEST_F(VldcPathTest, LinkedSiblingFoldersAreEachWalkedOnce) {
  const std::string names = "abcdef";
  for (const char n : names) {
    for (int i = 0; i < 3; ++i) write(std::string(1, n) + "/f" + std::to_string(i) + ".txt", std::string(100, n));
    for (const char other : names)
      if (other != n)
        fs::create_directory_symlink(std::string("../") + other,
                                     dir.file("data/" + std::string(1, n) + "/to" + std::string(1, other)));
  }
  vldtest::writeFile(dir.file("follow.opt"), "FOLLOWSYMBOLIC YES\n");
  auto run = vldc({"incremental", "d:", "-subdir=yes", "-optfile=" + dir.file("follow.opt")});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(count(run.output, "VEQ1482W"), 30u) << run.output;
  EXPECT_EQ(count(run.output, "VEQ1481W"), 0u) << run.output;
  for (const char n : names)
    for (const char other : names)
      if (other != n)
        EXPECT_EQ(count(run.output, std::string("\\") + n + "\\to" + other + " is not followed"), 1u) << run.output;
  // The root, six folders with three files each, and the thirty links as
  // the folders they stand for, each empty.
  EXPECT_EQ(count(run.output, ".txt [Sent]"), 18u) << run.output;
  EXPECT_EQ(statLine(run.output, "objects backed up:"), "55") << run.output;
}

// The folder path a backup takes is the one a restore makes: folders of
// 1,022, 1,023 and 1,024 bytes below the drive's root are backed up and
// come back with their files in a whole no-query restore; one of 1,025 bytes
// fails alone at the backup. The objects after them are restored too.
TEST_F(VldcPathTest, FoldersUpToThePathLimitComeBackInAWholeRestore) {
  const std::string filler = deepFolder();  // 1,000 bytes as a path below the root
  for (const size_t length : {1022u, 1023u, 1024u, 1025u}) {
    // "\" + 99 letters ten times, then the last folder's name to the length.
    const std::string top = std::to_string(length);
    const std::string rel = top + filler.substr(top.size()) + "/" + std::string(length - 1000 - 1, 'z');
    ASSERT_EQ(rel.size() + 1, length);
    write(rel + "/in.txt", "in a folder of " + top + " bytes\n");
  }
  write("zzz/after.txt", "after the long folders\n");
  auto backup = vldc({"incremental", "d:", "-subdir=yes"});
  EXPECT_EQ(backup.exitCode, 4) << backup.output;
  EXPECT_EQ(statLine(backup.output, "objects failed:"), "1") << backup.output;
  EXPECT_EQ(count(backup.output, "the path is longer than the 1,024 bytes the client takes"), 1u) << backup.output;

  fs::create_directories(dir.file("restored"));
  drives += ";E=" + dir.file("restored") + ",label=RESTORE";
  auto run = vldc({"restore", "d:\\*", "e:\\", "-subdir=yes"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output.find("protocol violation"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("processing stopped"), std::string::npos) << run.output;
  auto expected = vldtest::regularFilesBelow(dir.file("data"));
  for (auto it = expected.begin(); it != expected.end();)
    it = it->first.rfind("1025", 0) == 0 ? expected.erase(it) : std::next(it);
  EXPECT_EQ(expected.size(), 4u);
  EXPECT_EQ(vldtest::regularFilesBelow(dir.file("restored")), expected) << run.output;
}

// A folder the user cannot read is one failed object with one report in
// the error log: its name and the reason, nothing of the scan beside it.
TEST_F(VldcPathTest, AnUnreadableFolderIsReportedOnceInTheErrorLog) {
  write("open/a.txt", "a\n");
  write("locked/b.txt", "b\n");
  fs::permissions(dir.file("data/locked"), fs::perms::none);
  const std::string logs = dir.file("logs");
  fs::create_directories(logs);
  withoutAccessOverride = true;
  auto run = vldc({"incremental", "d:", "-subdir=yes"}, {"VLD_LOG=" + logs});
  fs::permissions(dir.file("data/locked"), fs::perms::owner_all);
  EXPECT_EQ(run.exitCode, 4) << run.output;
  EXPECT_EQ(statLine(run.output, "objects failed:"), "1") << run.output;
  const std::string log = vldtest::readFile(logs + "/vlderror.log");
  EXPECT_EQ(count(log, "\\locked: access is denied."), 1u) << log;
  EXPECT_EQ(log.find("could not be read"), std::string::npos) << log;
  EXPECT_TRUE(serverHolds("\\open\\a.txt"));
}

// A folder the user may list but not enter: it is sent once, and each
// object in it is one failed object with its lines in the error log, nothing
// of the scan beside them.
TEST_F(VldcPathTest, AFolderThatCanBeListedButNotEnteredIsSentOnceAndItsObjectsReportedOnce) {
  write("open/a.txt", "a\n");
  write("listonly/b.txt", "b\n");
  write("listonly/c.txt", "c\n");
  fs::permissions(dir.file("data/listonly"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::string logs = dir.file("logs");
  fs::create_directories(logs);
  withoutAccessOverride = true;
  for (const char *command : {"incremental", "selective"}) {
    SCOPED_TRACE(command);
    fs::remove(logs + "/vlderror.log");
    auto run = vldc({command, std::string(command) == "selective" ? "d:\\*" : "d:", "-subdir=yes"},
                    {"VLD_LOG=" + logs});
    EXPECT_EQ(run.exitCode, 4) << run.output;
    EXPECT_EQ(statLine(run.output, "objects failed:"), "2") << run.output;
    if (std::string(command) == "incremental")
      EXPECT_EQ(count(run.output, "\\listonly [Sent]"), 1u) << run.output;
    const std::string log = vldtest::readFile(logs + "/vlderror.log");
    EXPECT_EQ(log.find("Skipping unreadable"), std::string::npos) << log;
    for (const char *name : {"\\listonly\\b.txt", "\\listonly\\c.txt"}) {
      EXPECT_EQ(count(log, std::string(name) + " was not backed up."), 1u) << log;
      EXPECT_EQ(count(log, std::string(name) + ": access is denied."), 1u) << log;
    }
  }
  fs::permissions(dir.file("data/listonly"), fs::perms::owner_all);
  EXPECT_TRUE(serverHolds("\\open\\a.txt"));
}

// QUERY BACKUP of a drive alone lists the drive's objects, as the drive's
// root and its pattern do.
TEST_F(VldcPathTest, QueryBackupOfADriveAloneListsTheDrive) {
  write("top.txt", "t\n");
  write("sub/low.txt", "l\n");
  ASSERT_EQ(vldc({"incremental", "d:", "-subdir=yes"}).exitCode, 0);
  for (const char *operand : {"d:", "D:", "d:\\", "d:\\*"}) {
    SCOPED_TRACE(operand);
    auto run = vldc({"query", "backup", operand});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("\\top.txt"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("VEQ1084E"), std::string::npos) << run.output;
  }
  auto all = vldc({"query", "backup", "d:", "-subdir=yes"});
  EXPECT_EQ(all.exitCode, 0) << all.output;
  EXPECT_NE(all.output.find("\\sub\\low.txt"), std::string::npos) << all.output;
}

} // namespace

// The backup, archive and inventory commands of vldc as a user runs them,
// against the test server: a tree of the test mapped as drive D: through
// the drive table, the password answered on standard input, and the
// server's inventory checked after each command.

#include "vldc_support.h"
#include "winevt.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using clitest::count;
using clitest::statLine;

class VldcBackupTest : public clitest::VldcProcessTest {
 protected:
  void SetUp() override {
    vldsrv::ServerConfig cfg;
    cfg.nodes.push_back({"NODE1", "SECRET", false, "", ""});
    cfg.nodes.push_back({"NODE2", "OTHER", false, "", ""});
    server = clitest::startServer(cfg);
    ASSERT_TRUE(server);
    std::filesystem::create_directories(dir.file("data/src/sub"));
    write("src/a.txt", "first version\n");
    write("src/b.log", "a log\n");
    write("src/sub/c.txt", "below\n");
  }

  void write(const std::string &rel, const std::string &text) { vldtest::writeFile(dir.file("data/" + rel), text); }

  // Runs one command as node1; `answers` follow the password on standard
  // input.
  vldtest::PtyRun vldc(std::vector<std::string> args, const std::string &answers = "") {
    for (const char *o : {"-nodename=node1", "-tcpserveraddress=127.0.0.1"}) args.emplace_back(o);
    args.push_back("-tcpport=" + std::to_string(server->port()));
    return redirected(args, "secret\n" + answers, {drives});
  }

  // Runs one command as node1 with drive E: the folder "restored" and the
  // error log in the folder "logs".
  vldtest::PtyRun runLogged(std::vector<std::string> args) {
    std::filesystem::create_directories(dir.file("restored"));
    std::filesystem::create_directories(dir.file("logs"));
    for (const char *o : {"-nodename=node1", "-tcpserveraddress=127.0.0.1"}) args.emplace_back(o);
    args.push_back("-tcpport=" + std::to_string(server->port()));
    return redirected(args, "secret\n", {drives + ";E=" + dir.file("restored"), "VLD_LOG=" + dir.file("logs")});
  }
  std::string errorLogPath() { return dir.file("logs/vlderror.log"); }
  std::string errorLog() {
    return std::filesystem::exists(errorLogPath()) ? vldtest::readFile(errorLogPath()) : std::string();
  }

  uint32_t fsId() {
    auto spaces = server->inventory().fileSpaces("NODE1");
    return spaces.empty() ? 0 : spaces.at(0).id;
  }

  // "HL|LL state" of every backup copy, and the archive copies.
  std::multiset<std::string> backups() {
    std::multiset<std::string> out;
    for (const auto &r : server->inventory().objects(fsId()))
      if (r.repo == 11) out.insert(r.hl + "|" + r.ll + (r.state == 1 ? " A" : " I"));
    return out;
  }
  std::vector<vldsrv::ObjectRow> archives() {
    std::vector<vldsrv::ObjectRow> out;
    for (const auto &r : server->inventory().objects(fsId()))
      if (r.repo == 10) out.push_back(r);
    return out;
  }

  std::unique_ptr<vldsrv::TestServer> server;
  std::string drives = "VLDPLAT_DRIVES=C=/,label=SYSTEM;D=" + dir.file("data") + ",label=DATA";
};

// Object names show in the letter case the server keeps; compare without it.
std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

TEST_F(VldcBackupTest, IncrementalTwiceThenAfterChangesBacksUpOnlyWhatChanged) {
  auto first = vldc({"incremental", "d:", "-subdir=yes"});
  EXPECT_EQ(first.exitCode, 0) << first.output;
  EXPECT_EQ(statLine(first.output, "objects backed up:"), "6") << first.output;  // root, 2 dirs, 3 files
  EXPECT_NE(first.output.find("Normal File-->"), std::string::npos) << first.output;
  EXPECT_NE(first.output.find("b.log [Sent]"), std::string::npos) << first.output;
  const auto stored = backups();
  EXPECT_EQ(stored.count("\\SRC\\|A.TXT A"), 1u) << ::testing::PrintToString(stored);
  EXPECT_EQ(stored.count("\\SRC\\SUB\\|C.TXT A"), 1u) << ::testing::PrintToString(stored);

  auto second = vldc({"incremental", "d:", "-subdir=yes"});
  EXPECT_EQ(second.exitCode, 0) << second.output;
  EXPECT_EQ(statLine(second.output, "objects backed up:"), "0") << second.output;
  EXPECT_EQ(second.output.find("[Sent]"), std::string::npos) << second.output;
  EXPECT_EQ(backups(), stored);

  write("src/a.txt", "second version, longer\n");
  std::filesystem::remove(dir.file("data/src/b.log"));
  auto third = vldc({"incremental", "d:", "-subdir=yes"});
  EXPECT_EQ(third.exitCode, 0) << third.output;
  EXPECT_EQ(statLine(third.output, "objects deleted:"), "1") << third.output;
  EXPECT_NE(third.output.find("Expiring----->"), std::string::npos) << third.output;
  const auto after = backups();
  EXPECT_EQ(after.count("\\SRC\\|A.TXT A"), 1u);
  EXPECT_EQ(after.count("\\SRC\\|A.TXT I"), 1u);
  EXPECT_EQ(after.count("\\SRC\\|B.LOG I"), 1u);
  EXPECT_EQ(after.count("\\SRC\\|B.LOG A"), 0u);
}

TEST_F(VldcBackupTest, QuietPrintsNoObjectLinesButCountsAndReportsFailures) {
  auto quiet = vldc({"incremental", "d:\\src\\*", "-subdir=yes", "-quiet"});
  EXPECT_EQ(quiet.exitCode, 0) << quiet.output;
  EXPECT_EQ(quiet.output.find("Normal File-->"), std::string::npos) << quiet.output;
  EXPECT_EQ(quiet.output.find("[Sent]"), std::string::npos) << quiet.output;
  EXPECT_EQ(quiet.output.find("Incremental backup of volume"), std::string::npos) << quiet.output;
  EXPECT_EQ(statLine(quiet.output, "objects backed up:"), "5") << quiet.output;

  withoutAccessOverride = true;
  write("src/locked.txt", "no access\n");
  std::filesystem::permissions(dir.file("data/src/locked.txt"), std::filesystem::perms::none);
  auto run = vldc({"incremental", "d:\\src\\*", "-subdir=yes", "-quiet"});
  std::filesystem::permissions(dir.file("data/src/locked.txt"), std::filesystem::perms::owner_all);
  EXPECT_EQ(run.exitCode, 4) << run.output;
  EXPECT_EQ(run.output.find("[Sent]"), std::string::npos) << run.output;
  EXPECT_NE(upper(run.output).find("LOCKED.TXT WAS NOT BACKED UP"), std::string::npos) << run.output;
  EXPECT_EQ(statLine(run.output, "objects failed:"), "1") << run.output;
}

TEST_F(VldcBackupTest, OperandsThatCannotBeBackedUpAreRefusedAndTheOthersRun) {
  auto run = vldc({"selective", "d:\\nothere\\x.txt", "d:\\src\\a.txt"});
  EXPECT_EQ(run.exitCode, 4) << run.output;
  EXPECT_NE(run.output.find("VEQ1092I No objects match d:\\nothere\\x.txt"), std::string::npos) << run.output;
  EXPECT_EQ(count(run.output, "[Sent]"), 2u) << run.output;  // the file and its directory
  EXPECT_EQ(backups().count("\\SRC\\|A.TXT A"), 1u);

  auto none = vldc({"selective"});
  EXPECT_EQ(none.exitCode, 255) << none.output;  // a usage error, -1
  EXPECT_NE(none.output.find("VEQ1079E"), std::string::npos) << none.output;
}

TEST_F(VldcBackupTest, QueryBackupListsActiveAndInactiveVersions) {
  ASSERT_EQ(vldc({"incremental", "d:", "-subdir=yes"}).exitCode, 0);
  write("src/sub/c.txt", "below, changed\n");
  ASSERT_EQ(vldc({"incremental", "d:", "-subdir=yes"}).exitCode, 0);

  auto all = vldc({"q", "backup", "d:\\src\\*", "-subdir=yes", "-inactive"});
  EXPECT_EQ(all.exitCode, 0) << all.output;
  EXPECT_NE(all.output.find("Mgmt Class  A/I  File"), std::string::npos) << all.output;
  EXPECT_EQ(count(all.output, "   A   \\\\"), 4u) << all.output;  // a.txt, b.log, sub, sub\c.txt
  EXPECT_EQ(count(all.output, "   I   \\\\"), 1u) << all.output;  // c.txt before
  // The files of \src come first, then everything below it.
  EXPECT_LT(upper(all.output).find("SRC\\A.TXT"), upper(all.output).find("SUB\\C.TXT")) << all.output;

  auto active = vldc({"q", "backup", "d:\\src\\*"});
  EXPECT_EQ(active.exitCode, 0) << active.output;
  EXPECT_EQ(count(active.output, "   I   \\\\"), 0u) << active.output;
  EXPECT_EQ(upper(active.output).find("C.TXT"), std::string::npos) << active.output;
  EXPECT_NE(active.output.find("DEFAULT"), std::string::npos) << active.output;

  auto nothing = vldc({"q", "backup", "d:\\src\\*.none"});
  EXPECT_NE(nothing.output.find("VEQ1092I"), std::string::npos) << nothing.output;
  auto noOperand = vldc({"q", "backup"});
  EXPECT_NE(noOperand.output.find("VEQ1079E"), std::string::npos) << noOperand.output;
  auto unknownFs = vldc({"q", "backup", "\\\\elsewhere\\share\\*"});
  EXPECT_NE(unknownFs.output.find("VEQ1084E"), std::string::npos) << unknownFs.output;
}

// In the loop, stopping a listing at the scroll prompt drains the server's
// replies: the next command on the same session works.
TEST_F(VldcBackupTest, QuitAtTheScrollPromptLeavesTheSessionUsable) {
  ASSERT_EQ(vldc({"incremental", "d:", "-subdir=yes"}).exitCode, 0);
  const std::vector<std::string> args = {"loop", "-scrollprompt=yes", "-scrolllines=3", "-nodename=node1",
                                         "-tcpserveraddress=127.0.0.1", "-tcpport=" + std::to_string(server->port())};
  // The terminal answers the client's cursor questions (each asks for the
  // console's size before a page), as a terminal would, instead of leaving
  // the client to wait a second for each answer.
  vldtest::PtyCursorAnswer cursor(1, 1);
  int step = 0;
  auto run = inPty(
      args,
      [&](int master, const std::string &out) {
        cursor(master, out);
        const size_t prompts = count(out, "vldc> ");
        if (step == 0 && prompts == 1) {
          vldtest::ptyType(master, "q backup d:\\* -subdir=yes -inactive\r");
          ++step;
        } else if (step == 1 && out.find("enter the password") != std::string::npos && vldtest::ptyIsRaw(master)) {
          vldtest::ptyType(master, "secret\r");
          ++step;
        } else if (step == 2 && out.find("More follows") != std::string::npos) {
          vldtest::ptyType(master, "q");  // one key: the prompt takes any key
          ++step;
        } else if (step == 3 && prompts == 2) {
          vldtest::ptyType(master, "q filespace\r");
          ++step;
        } else if (step == 4 && prompts == 3) {
          vldtest::ptyType(master, "quit\r");
          ++step;
        }
      },
      {drives});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(step, 5) << run.output;
  const size_t stopped = run.output.find("The listing was stopped");
  ASSERT_NE(stopped, std::string::npos) << run.output;
  EXPECT_NE(run.output.find("NTFS", stopped), std::string::npos) << run.output;
  EXPECT_EQ(count(run.output, "Session established"), 1u) << run.output;
}

TEST_F(VldcBackupTest, PointInTimeQueryNeedsTheServerCapability) {
  vldsrv::ServerConfig cfg;
  cfg.nodes.push_back({"NODE1", "SECRET", false, "", ""});
  cfg.capabilities = {5};
  server = clitest::startServer(cfg);
  ASSERT_TRUE(server);
  auto run = vldc({"q", "backup", "d:\\src\\*", "-pitdate=01/01/2026"});
  EXPECT_NE(run.output.find("VEQ1093E"), std::string::npos) << run.output;
}

TEST_F(VldcBackupTest, ArchiveWithDescriptionAndQueryArchive) {
  auto run = vldc({"archive", "d:\\src\\*.txt", "-description=year end"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const auto stored = archives();
  ASSERT_EQ(stored.size(), 2u);  // a.txt and its directory
  for (const auto &r : stored) EXPECT_EQ(r.description, "year end");

  auto listing = vldc({"q", "archive", "d:\\src\\*"});
  EXPECT_EQ(listing.exitCode, 0) << listing.output;
  EXPECT_NE(listing.output.find("Expires on"), std::string::npos) << listing.output;
  EXPECT_NE(upper(listing.output).find("A.TXT"), std::string::npos) << listing.output;
  EXPECT_NE(listing.output.find("year end"), std::string::npos) << listing.output;
}

TEST_F(VldcBackupTest, AccessRulesAreSetListedAndDeleted) {
  ASSERT_EQ(vldc({"selective", "d:\\src\\*"}).exitCode, 0);
  auto set = vldc({"set", "access", "backup", "d:\\src\\*", "node2"});
  EXPECT_EQ(set.exitCode, 0) << set.output;
  EXPECT_NE(set.output.find("Set Access completed"), std::string::npos) << set.output;
  ASSERT_EQ(server->restorer().rules("NODE1").size(), 1u);

  auto unknownNode = vldc({"set", "access", "backup", "d:\\src\\*", "nosuchnode"});
  EXPECT_NE(unknownNode.output.find("VEQ1132E"), std::string::npos) << unknownNode.output;
  auto noMatch = vldc({"set", "access", "backup", "d:\\other\\*", "node2"});
  EXPECT_NE(noMatch.output.find("VEQ1084E"), std::string::npos) << noMatch.output;
  auto badKind = vldc({"set", "access", "bogus", "d:\\src\\*", "node2"});
  EXPECT_NE(badKind.output.find("VEQ1140E"), std::string::npos) << badKind.output;
  EXPECT_EQ(server->restorer().rules("NODE1").size(), 1u);

  auto query = vldc({"q", "access"});
  EXPECT_EQ(query.exitCode, 0) << query.output;
  EXPECT_NE(query.output.find("Backup   NODE2"), std::string::npos) << query.output;
  EXPECT_NE(upper(query.output).find("\\SRC\\*"), std::string::npos) << query.output;

  // A number outside the list is passed over; 1 deletes the rule.
  auto del = vldc({"delete", "access"}, "7, 1\n");
  EXPECT_EQ(del.exitCode, 0) << del.output;
  EXPECT_NE(del.output.find("'7' is not a number from the list"), std::string::npos) << del.output;
  EXPECT_TRUE(server->restorer().rules("NODE1").empty());
}

TEST_F(VldcBackupTest, DeleteFilespaceAsksForANumberAndConfirmation) {
  ASSERT_EQ(vldc({"selective", "d:\\src\\a.txt"}).exitCode, 0);
  auto listing = vldc({"q", "filespace"});
  EXPECT_NE(listing.output.find("  1   "), std::string::npos) << listing.output;
  EXPECT_NE(listing.output.find("NTFS"), std::string::npos) << listing.output;

  auto quit = vldc({"delete", "filespace"}, "5\nq\n");
  EXPECT_NE(quit.output.find("VEQ1118E"), std::string::npos) << quit.output;
  EXPECT_NE(quit.output.find("VEQ1074E"), std::string::npos) << quit.output;
  auto refused = vldc({"delete", "filespace"}, "1\nn\n");
  EXPECT_EQ(server->inventory().fileSpaces("NODE1").size(), 1u);
  EXPECT_EQ(refused.output.find("was deleted"), std::string::npos) << refused.output;

  auto yes = vldc({"delete", "filespace"}, "1\ny\n");
  EXPECT_EQ(yes.exitCode, 0) << yes.output;
  EXPECT_NE(yes.output.find("was deleted"), std::string::npos) << yes.output;
  EXPECT_TRUE(server->inventory().fileSpaces("NODE1").empty());
  auto empty = vldc({"q", "filespace"});
  EXPECT_NE(empty.output.find("no file spaces for node NODE1"), std::string::npos) << empty.output;
}

// A restartable restore as the server keeps it after a cut no-query
// restore: its file-name block names the source and destination.
void addRestart(vldsrv::TestServer &server, uint32_t fsId, const std::string &source, const std::string &dest) {
  auto text = [](const std::string &t) {
    return std::string{static_cast<char>(t.size() >> 8), static_cast<char>(t.size() & 0xFF)} + t;
  };
  const std::string spec = std::string("\x01\x02\x01", 3) + text(source) + text(dest);
  sqlite3 *db = server.store().handle();
  sqlite3_stmt *st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "INSERT INTO restarts (node, requester, owner, started, pit, opts, word1, word2, fsid,"
                               " spec, lastname) VALUES ('NODE1', 'NODE1', x'', x'07EA0C0F0A0000', x'00000000000000',"
                               " x'050200000000', 0, 0, ?1, ?2, x'')",
                               -1, &st, nullptr),
            SQLITE_OK);
  sqlite3_bind_int64(st, 1, fsId);
  sqlite3_bind_blob(st, 2, spec.data(), static_cast<int>(spec.size()), SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
  sqlite3_finalize(st);
}

TEST_F(VldcBackupTest, RestartableRestoresAreListedAndCancelled) {
  auto none = vldc({"q", "restore"});
  EXPECT_NE(none.output.find("No restartable restores"), std::string::npos) << none.output;
  auto cancelNone = vldc({"cancel", "restore"});
  EXPECT_NE(cancelNone.output.find("No restartable restores"), std::string::npos) << cancelNone.output;

  ASSERT_EQ(vldc({"selective", "d:\\src\\a.txt"}).exitCode, 0);
  const std::string fs = "{" + server->inventory().fileSpaces("NODE1").at(0).name + "}";
  addRestart(*server, fsId(), fs + "\\SRC\\*", "D:\\OUT\\");
  addRestart(*server, fsId(), fs + "\\SRC\\SUB\\*", "");
  auto listing = vldc({"q", "restore"});
  EXPECT_EQ(listing.exitCode, 0) << listing.output;
  EXPECT_NE(listing.output.find("Restartable restores:"), std::string::npos) << listing.output;
  EXPECT_NE(listing.output.find("Source: " + fs + "\\SRC\\*"), std::string::npos) << listing.output;
  EXPECT_NE(listing.output.find("Destination: D:\\OUT\\"), std::string::npos) << listing.output;
  EXPECT_NE(listing.output.find("Destination: the original location"), std::string::npos) << listing.output;

  auto quit = vldc({"cancel", "restore"}, "q\n");
  EXPECT_NE(quit.output.find("VEQ1074E"), std::string::npos) << quit.output;
  EXPECT_EQ(server->restorer().restarts("NODE1").size(), 2u);

  auto cancel = vldc({"cancel", "restore"}, "9\n2\n");
  EXPECT_EQ(cancel.exitCode, 0) << cancel.output;
  EXPECT_NE(cancel.output.find("VEQ1118E"), std::string::npos) << cancel.output;
  const auto left = server->restorer().restarts("NODE1");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_NE(left[0].spec.find("\\SRC\\*"), std::string::npos);
  EXPECT_EQ(left[0].spec.find("\\SUB"), std::string::npos);
}

TEST_F(VldcBackupTest, SetPasswordWithThreePasswordsIsRefused) {
  auto run = vldc({"set", "password", "a", "b", "c"});
  EXPECT_NE(run.output.find("VEQ1102E"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Session established"), std::string::npos) << run.output;
}

TEST_F(VldcBackupTest, QueryMgmtClassShowsThePolicy) {
  auto run = vldc({"q", "mgmtclass", "-detail"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("Policy Domain Name: STANDARD"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Copy Type: Backup"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Copy Type: Archive"), std::string::npos) << run.output;
}

// A name here may hold characters that no Windows name can ("*", "?", "\",
// ":", "<", ">", "|", '"'). Such a file or folder is left out with one
// console line and one error-log line naming it, and the run backs up,
// archives and restores everything else. A name with a wildcard never
// stands for other objects: "a*" beside "ab" leaves "ab" to itself.
// A folder whose contents cannot be listed fails the run as an object that
// could not be sent does: it is one failed object, never also sent or
// counted backed up, and neither its own copy on the server nor anything
// below it is expired, in an incremental, a selective backup and an archive.
TEST_F(VldcBackupTest, AFolderThatCannotBeReadFailsTheRunAndKeepsWhatTheServerHoldsBelowIt) {
  auto first = vldc({"incremental", "d:", "-subdir=yes"});
  ASSERT_EQ(first.exitCode, 0) << first.output;
  ASSERT_EQ(backups().count("\\SRC\\SUB\\|C.TXT A"), 1u);
  // What the server holds for the folder and below it.
  auto heldForSub = [&] {
    std::multiset<std::string> out;
    for (const auto &b : backups())
      if (b.find("SUB") != std::string::npos) out.insert(b);
    return out;
  };
  const auto held = heldForSub();
  ASSERT_EQ(held.size(), 2u) << ::testing::PrintToString(backups());  // the folder and c.txt

  withoutAccessOverride = true;
  const auto sub = dir.file("data/src/sub");
  std::filesystem::permissions(sub, std::filesystem::perms::none);
  struct Case {
    std::vector<std::string> command;
    std::string backedUp;  // the count line of objects sent
  };
  for (const Case &c : {Case{{"incremental", "d:", "-subdir=yes"}, "objects backed up:"},
                        Case{{"selective", "d:\\src\\*", "-subdir=yes"}, "objects backed up:"},
                        Case{{"archive", "d:\\src\\*", "-subdir=yes"}, "objects archived:"}}) {
    SCOPED_TRACE(c.command[0]);
    auto run = vldc(c.command);
    const std::string out = upper(run.output);
    EXPECT_EQ(run.exitCode, 4) << run.output;
    EXPECT_EQ(count(out, "\\SRC\\SUB WAS NOT BACKED UP") + count(out, "\\SRC\\SUB WAS NOT ARCHIVED"), 1u)
        << run.output;
    EXPECT_NE(run.output.find("access is denied"), std::string::npos) << run.output;
    EXPECT_EQ(out.find("\\SRC\\SUB [SENT]"), std::string::npos) << run.output;
    EXPECT_EQ(statLine(run.output, "objects failed:"), "1") << run.output;
    // Everything inspected but the folder was sent (an incremental has
    // nothing else to send: only the folder changed).
    const int inspected = std::stoi(statLine(run.output, "objects inspected:"));
    const int sent = std::stoi(statLine(run.output, c.backedUp));
    EXPECT_EQ(sent, c.command[0] == "incremental" ? 0 : inspected - 1) << run.output;
    EXPECT_EQ(heldForSub(), held) << run.output;
  }
  std::filesystem::permissions(sub, std::filesystem::perms::owner_all);
}

// A folder that can be listed but not entered (mode 0644): its files are
// named in its listing but cannot be looked at. Each is one failed object
// with its reason, whether the operand names it or a walk reaches it, in an
// archive as in a selective backup; the operand matched (no "No objects
// match"), its line shows it as typed, and the run ends with 4.
TEST_F(VldcBackupTest, AFileInAFolderListedButNotEnteredFailsWithItsReason) {
  std::filesystem::create_directories(dir.file("data/src/noenter"));
  write("src/noenter/a.txt", "behind a folder that cannot be entered\n");
  withoutAccessOverride = true;
  const std::string folder = dir.file("data/src/noenter");
  struct Reopen {
    std::string path;
    ~Reopen() { std::filesystem::permissions(path, std::filesystem::perms::owner_all); }
  } reopen{folder};
  using std::filesystem::perms;
  std::filesystem::permissions(folder, perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
  struct Case {
    std::vector<std::string> command;
    std::string endLine;
  };
  const Case cases[] = {
      {{"selective", "d:\\src\\noenter\\a.txt"},
       "VEQ1804E Selective backup of 'd:\\src\\noenter\\a.txt' did not back up every object."},
      {{"archive", "d:\\src\\noenter\\a.txt"}, "VEQ1803E Archive of 'd:\\src\\noenter\\a.txt' did not archive every object."},
      {{"archive", "d:\\*", "-subdir=yes"}, "VEQ1803E Archive of 'd:\\*' did not archive every object."},
      {{"selective", "d:\\*", "-subdir=yes"}, "VEQ1804E Selective backup of 'd:\\*' did not back up every object."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command[0] + " " + c.command[1]);
    auto run = vldc(c.command);
    EXPECT_EQ(run.exitCode, 4) << run.output;
    EXPECT_EQ(count(upper(run.output), "\\SRC\\NOENTER\\A.TXT WAS NOT BACKED UP"), 1u) << run.output;
    EXPECT_NE(run.output.find("\\noenter\\a.txt: access is denied"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("No objects match"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(c.endLine), std::string::npos) << run.output;
    EXPECT_EQ(statLine(run.output, "objects failed:"), "1") << run.output;
  }
}

TEST_F(VldcBackupTest, NamesNoWindowsNameCanHoldAreLeftOutAndTheRestIsKept) {
  const std::vector<std::string> oddFolders = {"dir?x", "st*r"};
  const std::vector<std::string> oddFiles = {"file?.txt", "a*",        "back\\slash.txt", "co:lon.txt",
                                             "pi|pe.txt", "l<t>.txt", "quo\"te.txt"};
  std::filesystem::create_directories(dir.file("data/dir?x/deeper"));
  write("dir?x/deeper/in.txt", "in an odd folder\n");
  std::filesystem::create_directories(dir.file("data/st*r"));
  write("st*r/inner.txt", "inner\n");
  for (const auto &name : oddFiles) write(name, "odd file " + name + "\n");
  write("ab", "the file ab\n");
  write("src/sub/deep.txt", "a normal file\n");
  const std::string log = errorLogPath();
  // Each odd object named once, with the reason, on the console and in the
  // error log; nothing below an odd folder is looked at.
  auto expectReported = [&](const vldtest::PtyRun &r, const std::string &logText) {
    for (const auto *names : {&oddFolders, &oddFiles})
      for (const auto &name : *names) {
        const std::string line = "\\" + name + " is not backed up: its name holds a character";
        EXPECT_EQ(count(r.output, line), 1u) << name << "\n" << r.output;
        EXPECT_EQ(count(logText, line), 1u) << name << "\n" << logText;
      }
    EXPECT_EQ(r.output.find("inner.txt"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("in.txt"), std::string::npos) << r.output;
  };

  auto incr = runLogged({"incremental", "d:", "-subdir=yes"});
  EXPECT_EQ(incr.exitCode, 0) << incr.output;
  expectReported(incr, errorLog());
  EXPECT_EQ(statLine(incr.output, "objects failed:"), "0") << incr.output;
  const auto stored = backups();
  for (const char *kept : {"\\|AB A", "\\SRC\\|A.TXT A", "\\SRC\\|B.LOG A", "\\SRC\\SUB\\|C.TXT A",
                           "\\SRC\\SUB\\|DEEP.TXT A"})
    EXPECT_EQ(stored.count(kept), 1u) << kept << "\n" << ::testing::PrintToString(stored);
  for (const auto &r : stored)
    EXPECT_EQ(r.find_first_of("*?\\:<>|\"", r.find('|') + 1), std::string::npos) << ::testing::PrintToString(stored);

  std::filesystem::remove(log);
  auto sel = runLogged({"selective", "d:\\*", "-subdir=yes"});
  EXPECT_EQ(sel.exitCode, 0) << sel.output;
  expectReported(sel, errorLog());

  std::filesystem::remove(log);
  auto arch = runLogged({"archive", "d:\\*", "-subdir=yes"});
  EXPECT_EQ(arch.exitCode, 0) << arch.output;
  expectReported(arch, errorLog());
  for (const auto &r : archives())
    EXPECT_EQ((r.hl + r.ll).find_first_of("*?:<>|\""), std::string::npos) << r.hl << r.ll;

  auto rest = runLogged({"restore", "d:\\*", "e:\\", "-subdir=yes"});
  EXPECT_EQ(rest.exitCode, 0) << rest.output;
  auto expected = vldtest::regularFilesBelow(dir.file("data"));
  for (auto it = expected.begin(); it != expected.end();)
    it = it->first.find_first_of("*?\\:<>|\"") != std::string::npos ? expected.erase(it) : std::next(it);
  EXPECT_EQ(expected.count("ab"), 1u);
  EXPECT_EQ(vldtest::regularFilesBelow(dir.file("restored")), expected);
}

// Names a Windows name cannot tell apart: only the first of each set of
// names that differ in letter case alone is backed up (the first in byte
// order), the others are named once per run beside it, and no run expires
// what the server holds below either name, whatever the order the host
// lists them in.
TEST_F(VldcBackupTest, CaseTwinsAreLeftOutAndNothingBelowEitherIsExpired) {
  std::filesystem::remove_all(dir.file("data/src"));
  write("a.txt", "lower-case a\n");
  write("A.txt", "upper-case A, longer\n");
  std::filesystem::create_directories(dir.file("data/Dir"));
  std::filesystem::create_directories(dir.file("data/dir"));
  write("Dir/x.txt", "x in Dir\n");
  write("dir/y.txt", "y in dir\n");
  std::filesystem::create_directories(dir.file("data/deep/Note"));
  write("deep/Note/n.txt", "n in the folder Note\n");
  write("deep/note", "the file note beside the folder Note\n");
  write("deep/Note/M.TXT", "upper-case M\n");
  write("deep/Note/m.txt", "lower-case m\n");
  write("Zed", "the file Zed beside the folder zed\n");
  std::filesystem::create_directories(dir.file("data/zed"));
  write("zed/in.txt", "in the folder zed\n");
  const std::string log = errorLogPath();
  // Twin and the object kept in its place, as the lines name them.
  const std::vector<std::pair<std::string, std::string>> twins = {
      {"\\a.txt", "\\A.txt"}, {"\\dir", "\\Dir"}, {"\\deep\\note", "\\deep\\Note"},
      {"\\deep\\Note\\m.txt", "\\deep\\Note\\M.TXT"}, {"\\zed", "\\Zed"}};
  auto expectTwinsNamed = [&](const vldtest::PtyRun &r) {
    const std::string logText = errorLog();
    EXPECT_EQ(count(r.output, "VEQ1480W "), twins.size()) << r.output;
    for (const auto &[twin, kept] : twins) {
      const std::string line = twin + " is not backed up: its name differs only in letter case from ";
      EXPECT_EQ(count(r.output, line), 1u) << twin << "\n" << r.output;
      EXPECT_NE(r.output.find("VEQ1480W D:" + line + "D:" + kept + ", which is backed up in its place."),
                std::string::npos)
          << kept << r.output;
      EXPECT_EQ(count(logText, line), 1u) << twin << "\n" << logText;
    }
    std::filesystem::remove(log);
  };
  const std::multiset<std::string> kept = {"\\|A.TXT A",     "\\|DIR A",         "\\DIR\\|X.TXT A",
                                           "\\|DEEP A",      "\\DEEP\\|NOTE A",  "\\DEEP\\NOTE\\|N.TXT A",
                                           "\\DEEP\\NOTE\\|M.TXT A", "\\|ZED A", "\\| A"};

  auto backup = runLogged({"selective", "d:\\*", "-subdir=yes"});
  EXPECT_EQ(backup.exitCode, 0) << backup.output;
  expectTwinsNamed(backup);
  EXPECT_EQ(statLine(backup.output, "objects failed:"), "0") << backup.output;
  EXPECT_EQ(backups(), kept);

  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    auto incr = runLogged({"incremental", "d:", "-subdir=yes"});
    EXPECT_EQ(incr.exitCode, 0) << incr.output;
    expectTwinsNamed(incr);
    EXPECT_EQ(incr.output.find("Expiring"), std::string::npos) << incr.output;
    EXPECT_EQ(statLine(incr.output, "objects deleted:"), "0") << incr.output;
    EXPECT_EQ(statLine(incr.output, "objects backed up:"), "0") << incr.output;
    EXPECT_EQ(backups(), kept) << "nothing sent again, nothing expired";
  }
  // A twin's name typed as the operand names the object kept in its place.
  auto typed = runLogged({"incremental", "d:\\dir\\*", "-subdir=yes"});
  EXPECT_EQ(typed.exitCode, 0) << typed.output;
  EXPECT_EQ(typed.output.find("Expiring"), std::string::npos) << typed.output;
  EXPECT_EQ(backups(), kept);
  std::filesystem::remove(log);

  auto rest = runLogged({"restore", "d:\\*", "e:\\", "-subdir=yes"});
  EXPECT_EQ(rest.exitCode, 0) << rest.output;
  const auto sources = vldtest::regularFilesBelow(dir.file("data"));
  const auto restored = vldtest::regularFilesBelow(dir.file("restored"));
  // Every restored file is the source file of the object's own name.
  EXPECT_EQ(restored, (std::map<std::string, std::string>{{"A.txt", sources.at("A.txt")},
                                                         {"Dir/x.txt", sources.at("Dir/x.txt")},
                                                         {"deep/Note/n.txt", sources.at("deep/Note/n.txt")},
                                                         {"deep/Note/M.TXT", sources.at("deep/Note/M.TXT")},
                                                         {"Zed", sources.at("Zed")}}));

  // Into a folder that holds the name in two cases: the one spelled as the
  // object is replaced, the twin beside it is left as it is.
  vldtest::writeFile(dir.file("restored/a.txt"), "a twin in the target\n");
  vldtest::writeFile(dir.file("restored/A.txt"), "replaced\n");
  auto again = runLogged({"restore", "d:\\*", "e:\\", "-subdir=yes", "-replace=yes"});
  EXPECT_EQ(again.exitCode, 0) << again.output;
  EXPECT_EQ(vldtest::readFile(dir.file("restored/A.txt")), sources.at("A.txt"));
  EXPECT_EQ(vldtest::readFile(dir.file("restored/a.txt")), "a twin in the target\n");
}

} // namespace

namespace {

// The first string of every record of the Application event log the
// client wrote in the test's state folder.
std::vector<std::string> applicationEvents(const std::string &stateDir) {
  std::vector<PlatEventRecord> records;
  std::vector<std::string> texts;
  if (!platReadEventLogFile(stateDir + "/eventlog/Application.evt", records)) return texts;
  for (const PlatEventRecord &r : records)
    if (!r.strings.empty()) texts.push_back(r.strings[0]);
  return texts;
}

}  // namespace

// Run as a Windows NT service with EVENTLOGGING, each operand's outcome also
// goes to the event log: a success or a run with failures as the text the
// console shows.
TEST_F(VldcBackupTest, AsAServiceEachOperandsOutcomeGoesToTheEventLog) {
  vldtest::writeFile(dir.file("service.opt"), "RUNASSERVICE YES\nEVENTLOGGING YES\n");
  // A service asks nobody for the password: it comes with the command.
  const std::string optfile = "-optfile=" + dir.file("service.opt");
  auto good = vldc({"incremental", "d:\\src\\*", "-subdir=yes", "-password=secret", optfile});
  EXPECT_EQ(good.exitCode, 0) << good.output;
  auto events = applicationEvents(dir.file("state"));
  ASSERT_FALSE(events.empty()) << good.output;
  EXPECT_NE(upper(events.back()).find("SUCCESSFUL INCREMENTAL BACKUP OF 'D:\\SRC\\*'"), std::string::npos)
      << events.back();

  const size_t before = events.size();
  withoutAccessOverride = true;
  write("src/locked.txt", "no access\n");
  std::filesystem::permissions(dir.file("data/src/locked.txt"), std::filesystem::perms::none);
  auto partial = vldc({"incremental", "d:\\src\\*", "-subdir=yes", "-password=secret", optfile});
  std::filesystem::permissions(dir.file("data/src/locked.txt"), std::filesystem::perms::owner_all);
  EXPECT_EQ(partial.exitCode, 4) << partial.output;
  events = applicationEvents(dir.file("state"));
  ASSERT_GT(events.size(), before);
  EXPECT_NE(upper(events.back()).find("FINISHED WITH 1 FAILURES"), std::string::npos) << events.back();
}

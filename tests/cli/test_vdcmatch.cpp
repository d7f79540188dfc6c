// Names matched as the user spells them, through vldc against the test
// server: a wildcard operand with letters of Latin-1, Latin Extended, Greek
// and Cyrillic, in either case, sends the files it names by selective,
// incremental and archive alike; and letters that a case-blind compare
// takes as one though their upper case does not lead back (final sigma, the
// micro sign) find their names in query and restore by either spelling,
// while every name comes back in its own bytes.

#include "vldc_support.h"

#include <filesystem>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using clitest::count;
using clitest::statLine;

const char *const kFiles[] = {
    "café.txt", "CAFÉ2.txt", "naïve-doc.txt", "λογοσ.txt", "łódź.txt", "ŻUBR.txt", "ёжик.txt", "ЖУК.txt", "plain.txt",
};

struct PatternCase {
  const char *pattern;
  std::set<std::string> sent;
};

const PatternCase kPatterns[] = {
    {"café*", {"café.txt", "CAFÉ2.txt"}},
    {"CAFÉ*", {"café.txt", "CAFÉ2.txt"}},
    {"café.*", {"café.txt"}},
    {"*é.txt", {"café.txt"}},
    {"*É.TXT", {"café.txt"}},
    {"naï*", {"naïve-doc.txt"}},
    {"NAÏ*", {"naïve-doc.txt"}},
    {"λογ*", {"λογοσ.txt"}},
    {"ΛΟΓ*", {"λογοσ.txt"}},
    {"ŁÓDŹ*", {"łódź.txt"}},
    {"żubr*", {"ŻUBR.txt"}},
    {"ЁЖИК*", {"ёжик.txt"}},
    {"жук*", {"ЖУК.txt"}},
};

class VldcMatchTest : public clitest::VldcProcessTest {
 protected:
  void SetUp() override {
    vldsrv::ServerConfig cfg;
    // One node per pattern: each starts from an empty inventory.
    for (size_t i = 0; i < std::size(kPatterns) + 1; ++i)
      cfg.nodes.push_back({"NODE" + std::to_string(i), "SECRET", false, "", ""});
    server = clitest::startServer(cfg);
    ASSERT_TRUE(server);
    fs::create_directories(dir.file("data"));
    fs::create_directories(dir.file("out"));
    for (const char *f : kFiles) vldtest::writeFile(dir.file(std::string("data/") + f), std::string("data of ") + f);
  }

  vldtest::PtyRun vldc(size_t node, std::vector<std::string> args) {
    args.push_back("-nodename=node" + std::to_string(node));
    args.push_back("-tcpserveraddress=127.0.0.1");
    args.push_back("-tcpport=" + std::to_string(server->port()));
    return redirected(args, "secret\n", {drives});
  }

  // The files of kFiles a run's output says it sent.
  static std::set<std::string> sentFiles(const std::string &output) {
    std::set<std::string> out;
    for (const char *f : kFiles)
      if (output.find(std::string("\\") + f + " [Sent]") != std::string::npos) out.insert(f);
    return out;
  }

  std::unique_ptr<vldsrv::TestServer> server;
  std::string drives = "VLDPLAT_DRIVES=C=/,label=SYSTEM;D=" + dir.file("data") + ",label=DATA;E=" + dir.file("out") +
                       ",label=OUT";
};

TEST_F(VldcMatchTest, AWildcardOperandSendsTheFilesItSpellsInEitherCase) {
  for (size_t i = 0; i < std::size(kPatterns); ++i) {
    const PatternCase &c = kPatterns[i];
    const std::string operand = std::string("d:\\") + c.pattern;
    SCOPED_TRACE(operand);
    for (const char *command : {"incremental", "selective", "archive"}) {
      SCOPED_TRACE(command);
      auto run = vldc(i, {command, operand});
      EXPECT_EQ(run.exitCode, 0) << run.output;
      EXPECT_EQ(sentFiles(run.output), c.sent) << run.output;
      EXPECT_EQ(statLine(run.output, "objects failed:"), "0") << run.output;
    }
    // The server holds them as backed up.
    auto q = vldc(i, {"query", "backup", operand});
    for (const std::string &f : c.sent) EXPECT_NE(q.output.find("\\" + f), std::string::npos) << q.output;
  }
}

// A folder named with final sigma and the micro sign: queried and restored
// by every spelling of those letters, listed and restored in its own.
TEST_F(VldcMatchTest, LettersJoinedByTheFoldFindTheirNamesInQueryAndRestore) {
  const size_t node = std::size(kPatterns);
  const std::string folder = "Σίσυφος µm";
  fs::create_directories(dir.file("data/" + folder + "/sub"));
  for (const char *f : {"a.txt", "ς.txt"}) vldtest::writeFile(dir.file("data/" + folder + "/" + f), f);
  vldtest::writeFile(dir.file("data/" + folder + "/sub/b.txt"), "below");
  auto backup = vldc(node, {"incremental", "d:\\" + folder + "\\*", "-subdir=yes"});
  ASSERT_EQ(backup.exitCode, 0) << backup.output;

  const char *const spellings[] = {"Σίσυφος µm", "ΣΊΣΥΦΟΣ ΜM", "σίσυφοσ μm", "σίσυφος Μm"};
  int index = 0;
  for (const char *asked : spellings) {
    SCOPED_TRACE(asked);
    auto q = vldc(node, {"query", "backup", std::string("d:\\") + asked + "\\*"});
    EXPECT_EQ(q.exitCode, 0) << q.output;
    // a.txt, ς.txt and sub, each under the folder's own name.
    EXPECT_EQ(count(q.output, "\\" + folder + "\\"), 3u) << q.output;
    auto one = vldc(node, {"query", "backup", std::string("d:\\") + asked + "\\Σ.TXT"});
    EXPECT_EQ(count(one.output, "\\" + folder + "\\ς.txt"), 1u) << one.output;

    const std::string target = "e:\\" + std::to_string(++index) + "\\";
    auto r = vldc(node, {"restore", std::string("d:\\") + asked + "\\*", target, "-subdir=yes"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(statLine(r.output, "objects failed:"), "0") << r.output;
    const fs::path back = dir.file("out/" + std::to_string(index) + "/" + folder);
    EXPECT_EQ(vldtest::readFile((back / "ς.txt").string()), "ς.txt");
    EXPECT_EQ(vldtest::readFile((back / "a.txt").string()), "a.txt");
    EXPECT_EQ(vldtest::readFile((back / "sub/b.txt").string()), "below");
  }
}

// A folder pattern with a wildcard, queried with -subdir=yes: every object
// of the matching folders and of their sub-folders is listed once.
TEST_F(VldcMatchTest, AWildcardFolderWithItsSubfoldersListsEachObjectOnce) {
  const size_t node = std::size(kPatterns);
  for (const char *d : {"Über/Ünter/Tief", "Abc/Sub"}) fs::create_directories(dir.file(std::string("data/") + d));
  for (const char *f : {"Über/a.txt", "Über/Ünter/b.txt", "Über/Ünter/Tief/c.txt", "Abc/x.txt", "Abc/Sub/y.txt"})
    vldtest::writeFile(dir.file(std::string("data/") + f), f);
  auto backup = vldc(node, {"incremental", "d:\\*", "-subdir=yes"});
  ASSERT_EQ(backup.exitCode, 0) << backup.output;
  struct Case {
    const char *pattern;
    std::vector<std::string> listed;
  } cases[] = {
      {"d:\\ü*\\*", {"\\Über\\a.txt", "\\Über\\Ünter\\b.txt", "\\Über\\Ünter\\Tief\\c.txt", "\\Über\\Ünter\\Tief"}},
      {"d:\\Ü*\\*", {"\\Über\\a.txt", "\\Über\\Ünter\\b.txt", "\\Über\\Ünter\\Tief\\c.txt", "\\Über\\Ünter\\Tief"}},
      {"d:\\a*\\*", {"\\Abc\\x.txt", "\\Abc\\Sub\\y.txt", "\\Abc\\Sub"}},
  };
  for (const Case &c : cases) {
    auto q = vldc(node, {"query", "backup", c.pattern, "-subdir=yes"});
    EXPECT_EQ(q.exitCode, 0) << q.output;
    for (const std::string &name : c.listed) EXPECT_EQ(count(q.output, name + "\n"), 1u) << name << "\n" << q.output;
  }
}

// A restore into a deeper folder that takes the path past what the client
// names: the failure names the object with the folders as the user spelled
// them, not in the upper case the server keeps past the first letters.
TEST_F(VldcMatchTest, AFailedRestoreNamesTheFoldersAsTheUserSpelledThem) {
  const size_t node = std::size(kPatterns);
  std::string rel = "Long";
  while (rel.size() < 900) rel += "/MixedCase" + std::string(60, 'x');
  rel += "/Ende";
  fs::create_directories(dir.file("data/" + rel));
  vldtest::writeFile(dir.file("data/" + rel + "/f.txt"), "deep");
  auto backup = vldc(node, {"incremental", "d:\\Long\\*", "-subdir=yes"});
  ASSERT_EQ(backup.exitCode, 0) << backup.output;
  ASSERT_EQ(statLine(backup.output, "objects failed:"), "0") << backup.output;

  auto r = vldc(node, {"restore", "d:\\Long\\*", "e:\\" + std::string(150, 'T') + "\\", "-subdir=yes"});
  const size_t failed = r.output.find("VEQ4031E");
  ASSERT_NE(failed, std::string::npos) << r.output;
  const std::string line = r.output.substr(failed, r.output.find('\n', failed) - failed);
  EXPECT_EQ(line.find("MIXEDCASE"), std::string::npos) << line;
  EXPECT_EQ(line.find("XXXXXXXX"), std::string::npos) << line;
  EXPECT_NE(line.find("xxxxxxxx\\"), std::string::npos) << line;
}

} // namespace

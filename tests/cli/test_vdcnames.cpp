// Names in many scripts, through vldc against the test server: a tree whose
// folders and files carry letters of Latin-1, Latin Extended, Greek,
// Cyrillic, CJK and symbols is backed up; then each folder's pattern is
// queried (as written and with its letters in the other case), each folder
// is restored alone into a folder of its own, and the restored files are
// compared with their sources.

#include "vldc_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using clitest::count;
using clitest::statLine;

struct NameCase {
  const char *folder;   // the folder as it is on disk
  const char *asked;    // the same folder with its letters in another case
  const char *file;     // a file in it besides "plain.txt"
};

// Each name holds at least one character whose UTF-8 bytes include a byte
// that is a lower-case letter of code page 1252 (0x9A, 0x9C, 0x9E, 0xE0 to
// 0xFE), or a character that has a case of its own outside ASCII.
const NameCase kNames[] = {
    {"Über", "üBER", "Ärger.txt"},                       // Ü = C3 9C
    {"Ünïcödé", "üNÏCÖDÉ", "ünï.txt"},                   // ï, ö, é
    {"Öl", "öL", "ÖlÖ.txt"},
    {"ÿes", "ŸES", "ÿ.txt"},                             // Ÿ is in Latin Extended-A
    {"Łódź Œuvre", "łÓDŹ œUVRE", "Šťžľ.txt"},            // Latin Extended-A
    {"Ελληνικά", "ΕΛΛΗΝΙΚΆ", "αβγ Ω.txt"},               // Greek
    {"Привет мир", "пРИВЕТ МИР", "Ёжик.txt"},            // Cyrillic
    {"日本語", "日本語", "漢字かな.txt"},                   // CJK: E6 97 A5 ...
    {"Preis €", "PREIS €", "€ 100 ‰.txt"},                // E2 82 AC
    {"emoji 😀", "EMOJI 😀", "🎉🙂.txt"},                   // four-byte characters
};

std::map<std::string, std::string> tree(const fs::path &root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto &e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).generic_string();
    out[rel] = e.is_directory() ? "<dir>" : vldtest::readFile(e.path().string());
  }
  return out;
}

class VldcNamesTest : public clitest::VldcProcessTest {
 protected:
  void SetUp() override {
    vldsrv::ServerConfig cfg;
    cfg.nodes.push_back({"NODE1", "SECRET", false, "", ""});
    server = clitest::startServer(cfg);
    ASSERT_TRUE(server);
    fs::create_directories(dir.file("data"));
    fs::create_directories(dir.file("out"));
    for (const NameCase &n : kNames) {
      const std::string folder = dir.file(std::string("data/") + n.folder);
      fs::create_directories(folder + "/" + n.file + " dir");
      vldtest::writeFile(folder + "/plain.txt", std::string("plain of ") + n.folder + "\n");
      vldtest::writeFile(folder + "/" + n.file, std::string("data of ") + n.file + "\n");
      vldtest::writeFile(folder + "/" + n.file + " dir/" + n.file, "below\n");
    }
  }

  vldtest::PtyRun vldc(std::vector<std::string> args, const std::string &codePage = "65001") {
    for (const char *o : {"-nodename=node1", "-tcpserveraddress=127.0.0.1"}) args.emplace_back(o);
    args.push_back("-tcpport=" + std::to_string(server->port()));
    return redirected(args, "secret\n", {drives, "VLDPLAT_CODEPAGE=" + codePage});
  }

  std::unique_ptr<vldsrv::TestServer> server;
  std::string drives = "VLDPLAT_DRIVES=C=/,label=SYSTEM;D=" + dir.file("data") + ",label=DATA;E=" +
                       dir.file("out") + ",label=OUT;F=" + dir.file("dbcs/932") + ";G=" + dir.file("dbcs/936") +
                       ";H=" + dir.file("dbcs/949") + ";I=" + dir.file("dbcs/950");
};

TEST_F(VldcNamesTest, EveryFolderIsQueriedAndRestoredByItsNameInEitherCase) {
  auto backup = vldc({"incremental", "d:", "-subdir=yes"});
  ASSERT_EQ(backup.exitCode, 0) << backup.output;
  ASSERT_EQ(statLine(backup.output, "objects failed:"), "0") << backup.output;

  int index = 0;
  for (const NameCase &n : kNames) {
    SCOPED_TRACE(n.folder);
    for (const char *name : {n.folder, n.asked}) {
      auto q = vldc({"query", "backup", std::string("d:\\") + name + "\\*"});
      EXPECT_EQ(q.exitCode, 0) << q.output;
      EXPECT_EQ(q.output.find("No objects match"), std::string::npos) << q.output;
      // The two files and the folder, each listed under its own name.
      EXPECT_NE(q.output.find(std::string(n.folder) + "\\plain.txt"), std::string::npos) << q.output;
      EXPECT_NE(q.output.find(std::string(n.folder) + "\\" + n.file), std::string::npos) << q.output;
      EXPECT_EQ(count(q.output, std::string(n.folder) + "\\"), 3u) << q.output;
    }

    // The folder alone, asked for in the other case, into a folder of its own.
    const std::string target = "e:\\" + std::to_string(++index) + "\\";
    auto r = vldc({"restore", std::string("d:\\") + n.asked + "\\*", target, "-subdir=yes"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(statLine(r.output, "objects failed:"), "0") << r.output;
    // The folder keeps its own name, in its own case, below the target.
    EXPECT_EQ(tree(dir.file("out/" + std::to_string(index) + "/" + n.folder)),
              tree(dir.file("data/" + std::string(n.folder))))
        << r.output;
    EXPECT_EQ(tree(dir.file("out/" + std::to_string(index))).size(), tree(dir.file("data/" + std::string(n.folder))).size() + 1)
        << r.output;
  }
}

// A user whose page is a double-byte one keeps names in it: each page's
// drive holds a folder whose name is a double-byte character with a trail
// byte that is a backslash or a letter in ASCII, then a letter. The folder
// is queried and restored by its name with the letter in the other case,
// and comes back whole, under its own bytes.
TEST_F(VldcNamesTest, DoubleBytePagesKeepTheirCharactersWhole) {
  struct Page {
    const char *page, *drive, *folder, *asked, *file;
  } pages[] = {
      {"932", "f", "\x95\x5c" "a", "\x95\x5c" "A", "\x83\x5c\x83\x74\x83\x67.txt"},  // 表a, ソフト
      {"936", "g", "\xd6\xd0" "b", "\xd6\xd0" "B", "\xce\xc4.txt"},                    // 中b, 文
      {"949", "h", "\x81\x41" "c", "\x81\x41" "C", "\xc7\xd1\x81\x61.txt"},          // 갂c, 한 and 0x81 0x61
      {"950", "i", "\xb3\x5c" "d", "\xb3\x5c" "D", "\xa5\x5c.txt"},  // 許d, 功
  };
  for (const Page &p : pages) {
    SCOPED_TRACE(p.page);
    const std::string root = dir.file(std::string("dbcs/") + p.page);
    fs::create_directories(root + "/" + p.folder);
    vldtest::writeFile(root + "/" + p.folder + "/" + p.file, std::string("in ") + p.page + "\n");
    vldtest::writeFile(root + "/" + p.folder + "/plain.txt", "plain\n");

    auto backup = vldc({"incremental", std::string(p.drive) + ":", "-subdir=yes"}, p.page);
    ASSERT_EQ(backup.exitCode, 0) << backup.output;
    EXPECT_EQ(statLine(backup.output, "objects failed:"), "0") << backup.output;

    auto q = vldc({"query", "backup", std::string(p.drive) + ":\\" + p.asked + "\\*", "-subdir=yes"}, p.page);
    EXPECT_EQ(q.exitCode, 0) << q.output;
    EXPECT_NE(q.output.find(std::string(p.folder) + "\\plain.txt"), std::string::npos) << q.output;

    const std::string target = std::string("e:\\") + p.page + "\\";
    auto r = vldc({"restore", std::string(p.drive) + ":\\" + p.asked + "\\*", target, "-subdir=yes"}, p.page);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(statLine(r.output, "objects failed:"), "0") << r.output;
    EXPECT_EQ(tree(dir.file(std::string("out/") + p.page + "/" + p.folder)), tree(root + "/" + p.folder)) << r.output;
  }
}

// A folder named in the other case on the command line is the folder on
// disk: its files are backed up under their own names.
TEST_F(VldcNamesTest, AFolderNamedInTheOtherCaseIsBackedUp) {
  for (const NameCase &n : kNames) {
    SCOPED_TRACE(n.folder);
    auto run = vldc({"selective", std::string("d:\\") + n.asked + "\\*"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // The folder, its sub-folder and its two files.
    EXPECT_EQ(statLine(run.output, "objects backed up:"), "4") << run.output;
    EXPECT_NE(run.output.find(std::string(n.folder) + "\\" + n.file), std::string::npos) << run.output;
  }
}

// Names that differ only in the case of a letter outside ASCII are one name
// to the client, as on its own systems: a folder asked for with its letters
// changed finds the folder's objects and nothing of another folder whose
// name only shares bytes with it.
TEST_F(VldcNamesTest, AFoldedNameNeverMatchesAnotherName) {
  fs::create_directories(dir.file("data/Ìber"));  // C3 8C: what Über became byte by byte
  vldtest::writeFile(dir.file("data/Ìber/other.txt"), "other\n");
  ASSERT_EQ(vldc({"incremental", "d:", "-subdir=yes"}).exitCode, 0);

  auto q = vldc({"query", "backup", "d:\\ÜBER\\*"});
  EXPECT_EQ(q.exitCode, 0) << q.output;
  EXPECT_NE(q.output.find("Über\\plain.txt"), std::string::npos) << q.output;
  EXPECT_EQ(q.output.find("other.txt"), std::string::npos) << q.output;

  auto other = vldc({"query", "backup", "d:\\ìBER\\*"});
  EXPECT_EQ(other.exitCode, 0) << other.output;
  EXPECT_NE(other.output.find("Ìber\\other.txt"), std::string::npos) << other.output;
  EXPECT_EQ(other.output.find("plain.txt"), std::string::npos) << other.output;
}

} // namespace

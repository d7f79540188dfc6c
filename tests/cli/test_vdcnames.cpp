// Names in many scripts, through vldc against the test server: a tree whose
// folders and files carry letters of Latin-1, Latin Extended, Greek,
// Cyrillic, CJK and symbols is backed up; then each folder's pattern is
// queried (as written and with its letters in the other case), each folder
// is restored alone into a folder of its own, and the restored files are
// compared with their sources.

#include "vldc_support.h"
#include "iconvref.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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

  vldtest::PtyRun vldc(std::vector<std::string> args, const std::string &codePage = "65001",
                       std::vector<std::string> env = {}) {
    for (const char *o : {"-nodename=node1", "-tcpserveraddress=127.0.0.1"}) args.emplace_back(o);
    args.push_back("-tcpport=" + std::to_string(server->port()));
    env.push_back(drives);
    env.push_back("VLDPLAT_CODEPAGE=" + codePage);
    return redirected(args, "secret\n", env);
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

namespace {

using vldtest::iconvText;

// The tree with each name in UTF-8 as the page reads it (the name itself
// when it is UTF-8 already), and the names the page cannot read.
std::map<std::string, std::string> treeAsRead(const fs::path &root, const char *iconvName) {
  std::map<std::string, std::string> out;
  for (const auto &[rel, content] : tree(root)) {
    std::string name;
    for (const auto &part : fs::path(rel)) {
      const std::string raw = part.string();
      const bool utf8 = !iconvText("UTF-8", "UTF-16LE", raw).empty();
      std::string read = utf8 ? raw : iconvText(iconvName, "UTF-8", raw);
      if (read.empty()) read = "<unread>";
      name += (name.empty() ? "" : "/") + read;
    }
    if (name.find("<unread>") == std::string::npos) out[name] = content;
  }
  return out;
}

} // namespace

// Names a program running in a double-byte page made on this host hold the
// page's bytes, not UTF-8: each page's drive holds a folder whose name is a
// double-byte character with a trail byte that is a backslash or a letter in
// ASCII, then a letter. The client reads such a name as the page's text, as
// it is: the folder is queried and restored by its name with the letter in
// the other case (typed in the page's bytes), shown on the UTF-8 console as
// UTF-8, and comes back whole under the host's UTF-8 spelling of its name.
TEST_F(VldcNamesTest, DoubleBytePagesKeepTheirCharactersWhole) {
  struct Page {
    const char *page, *iconvName, *drive, *folder, *asked, *file;
  } pages[] = {
      {"932", "CP932", "f", "\x95\x5c" "a", "\x95\x5c" "A", "\x83\x5c\x83\x74\x83\x67.txt"},  // 表a, ソフト
      {"936", "CP936", "g", "\xd6\xd0" "b", "\xd6\xd0" "B", "\xce\xc4.txt"},                    // 中b, 文
      {"949", "CP949", "h", "\x81\x41" "c", "\x81\x41" "C", "\xc7\xd1\x81\x61.txt"},          // 갂c, 한 and 0x81 0x61
      {"950", "CP950", "i", "\xb3\x5c" "d", "\xb3\x5c" "D", "\xa5\x5c.txt"},  // 許d, 功
  };
  for (const Page &p : pages) {
    SCOPED_TRACE(p.page);
    const std::string root = dir.file(std::string("dbcs/") + p.page);
    fs::create_directories(root + "/" + p.folder);
    vldtest::writeFile(root + "/" + p.folder + "/" + p.file, std::string("in ") + p.page + "\n");
    vldtest::writeFile(root + "/" + p.folder + "/plain.txt", "plain\n");
    const std::vector<std::string> env = {"LC_ALL=C.UTF-8"};
    const std::string shown = iconvText(p.iconvName, "UTF-8", p.folder);
    ASSERT_FALSE(shown.empty());

    auto backup = vldc({"incremental", std::string(p.drive) + ":", "-subdir=yes"}, p.page, env);
    ASSERT_EQ(backup.exitCode, 0) << backup.output;
    EXPECT_EQ(statLine(backup.output, "objects failed:"), "0") << backup.output;

    auto q = vldc({"query", "backup", std::string(p.drive) + ":\\" + p.asked + "\\*", "-subdir=yes"}, p.page, env);
    EXPECT_EQ(q.exitCode, 0) << q.output;
    EXPECT_NE(q.output.find(shown + "\\plain.txt"), std::string::npos) << q.output;

    const std::string target = std::string("e:\\") + p.page + "\\";
    auto r = vldc({"restore", std::string(p.drive) + ":\\" + p.asked + "\\*", target, "-subdir=yes"}, p.page, env);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(statLine(r.output, "objects failed:"), "0") << r.output;
    EXPECT_EQ(tree(dir.file(std::string("out/") + p.page + "/" + shown)), treeAsRead(root + "/" + p.folder, p.iconvName))
        << r.output;
  }
}


// On this host names are UTF-8 whatever the client's page. Under each
// double-byte page, in a UTF-8 terminal, a user types and reads UTF-8 while
// the client works in its page: a file named by its path is backed up
// alone, a folder is queried and restored by its name, and the restored
// tree equals the source. A name the page cannot hold fails as an object
// with its reason. A tree whose names are Shift-JIS bytes (no UTF-8) is
// read as the page reads those bytes: under 932 as the Japanese it is,
// restored under the host's UTF-8 names; where the page cannot read a name,
// that object fails and nothing else is touched.
TEST_F(VldcNamesTest, NamesOnAUtf8HostUnderEachDoubleBytePage) {
  struct Page {
    const char *page, *iconvName, *drive, *folder, *asked, *file;
  } pages[] = {
      {"932", "CP932", "f", "表示ト", "表示ト", "ソフト.txt"},  // ト is E3 83 88; ソ and 表 end in 0x5C
      {"936", "CP936", "g", "中文b", "中文B", "文件.txt"},
      {"949", "CP949", "h", "한국어c", "한국어C", "파일.txt"},
      {"950", "CP950", "i", "許功蓋d", "許功蓋D", "繁體.txt"},  // 許 and 功 end in 0x5C
  };
  const std::string sjisFolder = "\x95\x5c" "a", sjisFile = "\x83\x5c\x83\x74\x83\x67.txt";  // 表a, ソフト.txt
  for (const Page &p : pages) {
    SCOPED_TRACE(p.page);
    const std::string root = dir.file(std::string("dbcs/") + p.page);
    fs::create_directories(root + "/" + p.folder + "/" + p.file + " dir");
    vldtest::writeFile(root + "/" + p.folder + "/" + p.file, std::string("in ") + p.page + "\n");
    vldtest::writeFile(root + "/" + p.folder + "/" + p.file + " dir/plain.txt", "plain\n");
    vldtest::writeFile(root + "/\xF0\x9F\x98\x80.txt", "no double-byte page holds it\n");
    fs::create_directories(root + "/sjis/" + sjisFolder);
    vldtest::writeFile(root + "/sjis/" + sjisFolder + "/" + sjisFile, "shift-jis\n");
    const std::string drive = std::string(p.drive) + ":";
    const std::vector<std::string> env = {"LC_ALL=C.UTF-8"};

    // The file alone, by its path, with the folder that holds it: nothing
    // else.
    auto one = vldc({"selective", drive + "\\" + p.folder + "\\" + p.file}, p.page, env);
    EXPECT_EQ(one.exitCode, 0) << one.output;
    EXPECT_EQ(statLine(one.output, "objects backed up:"), "2") << one.output;
    EXPECT_NE(one.output.find("$\\" + std::string(p.folder) + " [Sent]"), std::string::npos) << one.output;
    EXPECT_NE(one.output.find(std::string(p.folder) + "\\" + p.file + " [Sent]"), std::string::npos) << one.output;

    // The folder by its pattern, with what is below it, as the window
    // client asks for a ticked folder: the folder is sent under its whole
    // name (the restore below makes no other folder).
    auto folder = vldc({"selective", drive + "\\" + p.folder + "\\*", "-subdir=yes"}, p.page, env);
    EXPECT_EQ(folder.exitCode, 0) << folder.output;
    EXPECT_EQ(statLine(folder.output, "objects failed:"), "0") << folder.output;

    // The whole drive: the name no page holds fails with its reason, and so
    // does each Shift-JIS name the page cannot read.
    const bool sjisRead = !iconvText(p.iconvName, "UTF-8", sjisFolder).empty();
    const bool sjisFileRead = !iconvText(p.iconvName, "UTF-8", sjisFile).empty();
    auto all = vldc({"incremental", drive, "-subdir=yes"}, p.page, env);
    EXPECT_NE(all.output.find("VEQ1479E " + std::string(1, static_cast<char>(std::toupper(p.drive[0]))) +
                              ":\\?.txt is not backed up: its name holds a character that code page " + p.page +
                              " cannot hold."),
              std::string::npos)
        << all.output;
    const int failed = 1 + (sjisRead ? (sjisFileRead ? 0 : 1) : 1);
    EXPECT_EQ(statLine(all.output, "objects failed:"), std::to_string(failed)) << all.output;
    // Each of them said once, by its reason: no line after it that names
    // the object again under another reason.
    EXPECT_EQ(count(all.output, "VEQ1479E"), static_cast<size_t>(failed)) << all.output;
    EXPECT_EQ(count(all.output, "VEQ4007E"), 0u) << all.output;
    EXPECT_EQ(count(all.output, "VEQ1228E"), 0u) << all.output;

    // Queried by name in the other case, and restored into a typed folder.
    auto q = vldc({"query", "backup", drive + "\\" + p.asked + "\\*", "-subdir=yes"}, p.page, env);
    EXPECT_EQ(q.exitCode, 0) << q.output;
    EXPECT_NE(q.output.find(std::string(p.folder) + "\\" + p.file + " dir\\plain.txt"), std::string::npos) << q.output;
    const std::string target = std::string("e:\\") + p.page + "\\";
    auto r = vldc({"restore", drive + "\\*", target, "-subdir=yes"}, p.page, env);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(statLine(r.output, "objects failed:"), "0") << r.output;
    // As diff -r sees them: the UTF-8 tree whole, the Shift-JIS names as
    // the page read them, under UTF-8 names.
    std::map<std::string, std::string> want = treeAsRead(root, p.iconvName);
    want.erase("\xF0\x9F\x98\x80.txt");
    EXPECT_EQ(tree(dir.file(std::string("out/") + p.page)), want) << r.output;
    if (std::string(p.page) == "932")
      EXPECT_EQ(tree(dir.file("out/932/sjis/表a")), (std::map<std::string, std::string>{{"ソフト.txt", "shift-jis\n"}}));
  }
}

// A drive first backed up in UTF-8 and then by a client running in
// Shift-JIS: the server holds the file space in the page it was registered
// with and folds names in it, so ファ's bytes 83 74 83 40 would be stored as
// 83 54 83 40 (サァ) and a restore would make a file of another name. The
// second run says why and writes nothing; the file space keeps what the
// first run stored, which restores under its own names. A drive first
// registered in Shift-JIS takes Shift-JIS runs as before.
TEST_F(VldcNamesTest, AFileSpaceHeldInAnotherPageIsNotWrittenTo) {
  const std::string root = dir.file("dbcs/932");
  fs::create_directories(root + "/cjk");
  vldtest::writeFile(root + "/cjk/日本語のファイル.txt", "one\n");
  vldtest::writeFile(root + "/cjk/表示.txt", "two\n");
  const std::vector<std::string> env = {"LC_ALL=C.UTF-8"};

  auto first = vldc({"selective", "f:\\cjk\\*"}, "65001", env);
  ASSERT_EQ(first.exitCode, 0) << first.output;
  ASSERT_EQ(statLine(first.output, "objects backed up:"), "3") << first.output;

  auto other = vldc({"selective", "f:\\cjk\\*"}, "932", env);
  EXPECT_NE(other.exitCode, 0) << other.output;
  EXPECT_NE(other.output.find("f$ is not backed up: the server holds this file space in code page 65001 and this "
                              "client runs in code page 932"),
            std::string::npos)
      << other.output;
  EXPECT_EQ(other.output.find("[Sent]"), std::string::npos) << other.output;

  auto q = vldc({"query", "backup", "f:\\cjk\\*"}, "65001", env);
  EXPECT_EQ(count(q.output, "\\cjk\\"), 2u) << q.output;
  auto r = vldc({"restore", "f:\\cjk\\*", "e:\\again\\"}, "65001", env);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(tree(dir.file("out/again/cjk")), tree(root + "/cjk")) << r.output;

  // A drive registered by a Shift-JIS run goes on taking Shift-JIS runs.
  const std::string g = dir.file("dbcs/936");
  fs::create_directories(g);
  vldtest::writeFile(g + "/日本.txt", "three\n");
  for (int run = 0; run < 2; ++run) {
    auto sjis = vldc({"selective", "g:\\*"}, "932", env);
    EXPECT_EQ(sjis.exitCode, 0) << sjis.output;
    EXPECT_EQ(statLine(sjis.output, "objects backed up:"), "2") << sjis.output;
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

// In a Japanese locale of the page itself (ja_JP.SJIS, made with localedef
// in a folder of the test's), the arguments and the console are the page's
// bytes as they stand: a file named in Shift-JIS is backed up from its
// UTF-8 name on disk, and the program ends cleanly, with no report of the
// C library's loader at its end.
TEST_F(VldcNamesTest, InAShiftJisLocaleArgumentsAreThePagesBytes) {
  const std::string locales = vldtest::makeShiftJisLocale(dir.file("locales"));
  ASSERT_FALSE(locales.empty()) << "localedef could not make ja_JP.SJIS";
  fs::create_directories(dir.file("dbcs/932/表示ト"));
  vldtest::writeFile(dir.file("dbcs/932/表示ト/ソフト.txt"), "in 932\n");
  const std::string folder = "\x95\x5c\x8e\xa6\x83\x67", file = "\x83\x5c\x83\x74\x83\x67.txt";
  auto run = vldc({"selective", "f:\\" + folder + "\\" + file}, "932",
                  {"LOCPATH=" + locales, "LC_ALL=ja_JP.SJIS"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(statLine(run.output, "objects backed up:"), "2") << run.output;
  EXPECT_NE(run.output.find(folder + "\\" + file + " [Sent]"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("LeakSanitizer"), std::string::npos) << run.output;
}

// A command typed at the loop's prompt on a UTF-8 terminal under a
// double-byte page names its objects as the same command given as
// arguments does: the line is taken in the page, and shown back as typed.
// A character the page lacks is refused with the bell; the yen sign that a
// Japanese keyboard's backslash key types is the page's backslash. The same
// from a redirected input.
TEST_F(VldcNamesTest, ALineTypedInTheLoopNamesItsObjectsInThePage) {
  const std::vector<std::string> args = {"loop", "-nodename=node1", "-tcpserveraddress=127.0.0.1",
                                         "-tcpport=" + std::to_string(server->port())};
  const std::vector<std::string> env = {drives, "LC_ALL=C.UTF-8", "VLDPLAT_CODEPAGE=932"};
  const std::string backup = "selective d:\\日本語\\漢字かな.txt", query = "q backup d:\\日本語\\*";
  const std::string queryWithYen = "q backup d:¥日本語¥*";
  vldtest::PtyCursorAnswer cursor(1, 1);
  int step = 0;
  auto typed = inPty(
      args,
      [&](int master, const std::string &out) {
        cursor(master, out);
        const size_t prompts = count(out, "vldc> ");
        if (step == 0 && prompts == 1 && vldtest::ptyIsRaw(master)) {
          vldtest::ptyType(master, backup + "\r");
          ++step;
        } else if (step == 1 && out.find("enter the password") != std::string::npos && vldtest::ptyIsRaw(master)) {
          vldtest::ptyType(master, "secret\r");
          ++step;
        } else if (step == 2 && prompts == 2 && vldtest::ptyIsRaw(master)) {
          vldtest::ptyType(master, "q backup d:\\emoji \xF0\x9F\x98\x80\\*\r");
          ++step;
        } else if (step == 3 && prompts == 3 && vldtest::ptyIsRaw(master)) {
          vldtest::ptyType(master, queryWithYen + "\r");
          ++step;
        } else if (step == 4 && prompts == 4 && vldtest::ptyIsRaw(master)) {
          vldtest::ptyType(master, "quit\r");
          ++step;
        }
      },
      env);
  EXPECT_EQ(typed.exitCode, 0) << typed.output;
  EXPECT_EQ(step, 5) << typed.output;
  EXPECT_NE(typed.output.find(backup), std::string::npos) << typed.output;  // the line as typed
  EXPECT_NE(typed.output.find("日本語\\漢字かな.txt [Sent]"), std::string::npos) << typed.output;
  EXPECT_NE(typed.output.find("q backup d:\\emoji \a"), std::string::npos) << typed.output;
  const size_t listed = typed.output.rfind(query);
  ASSERT_NE(listed, std::string::npos) << typed.output;
  // A listed line wider than the console goes on on the next line, cut
  // between two characters.
  std::string listing = typed.output.substr(listed + query.size());
  listing.erase(std::remove_if(listing.begin(), listing.end(), [](char c) { return c == '\r' || c == '\n'; }),
                listing.end());
  EXPECT_NE(listing.find("\\vm\\d$\\日本語\\漢字かな.txt"), std::string::npos) << typed.output;

  auto piped = redirected(args, backup + "\nsecret\n" + query + "\nquit\n", env);
  EXPECT_EQ(piped.exitCode, 0) << piped.output;
  EXPECT_NE(piped.output.find("日本語\\漢字かな.txt [Sent]"), std::string::npos) << piped.output;
  EXPECT_EQ(statLine(piped.output, "objects failed:"), "0") << piped.output;
}

} // namespace

// Every operand form of the backup, archive, query and restore commands
// over one tree that has had files added, changed and deleted between
// backups: what the server keeps active afterwards, and a restore of the
// whole file space, compared file by file with what it should hold.

#include "vldc_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// The files an operand takes: those of `dir` (relative, "" for the root)
// matching the suffix, and with `below` those of every folder under it.
struct Scope {
  std::string dir;
  std::string suffix;  // "" for every name
  bool below;
  bool takes(const std::string &rel) const {
    const size_t slash = rel.rfind('/');
    const std::string parent = slash == std::string::npos ? "" : rel.substr(0, slash);
    const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
    if (!suffix.empty() && (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0))
      return false;
    if (parent == dir) return true;
    if (!below) return false;
    return dir.empty() || parent.rfind(dir + "/", 0) == 0;
  }
};

struct OperandCase {
  const char *operand;
  bool subdirs;
  Scope incremental;  // what an incremental brings in step
  Scope selective;    // what selective backup and archive send
  const char *label;
};

const OperandCase kCases[] = {
    {"d:", false, {"", "", true}, {"", "", false}, "Drive"},
    {"d:", true, {"", "", true}, {"", "", true}, "DriveSubdirs"},
    {"d:\\", false, {"", "", false}, {"", "", false}, "Root"},
    {"d:\\", true, {"", "", true}, {"", "", true}, "RootSubdirs"},
    {"d:\\*", false, {"", "", false}, {"", "", false}, "RootAll"},
    {"d:\\*", true, {"", "", true}, {"", "", true}, "RootAllSubdirs"},
    {"d:\\dir\\", false, {"dir", "", false}, {"dir", "", false}, "Folder"},
    {"d:\\dir\\", true, {"dir", "", true}, {"dir", "", true}, "FolderSubdirs"},
    {"d:\\dir\\*", false, {"dir", "", false}, {"dir", "", false}, "FolderAll"},
    {"d:\\dir\\*", true, {"dir", "", true}, {"dir", "", true}, "FolderAllSubdirs"},
    {"d:\\dir\\*.txt", false, {"dir", ".txt", false}, {"dir", ".txt", false}, "FolderPattern"},
    {"d:\\dir\\*.txt", true, {"dir", ".txt", true}, {"dir", ".txt", true}, "FolderPatternSubdirs"},
};

class VldcOperandForms : public clitest::VldcProcessTest, public ::testing::WithParamInterface<OperandCase> {
 protected:
  void SetUp() override {
    vldsrv::ServerConfig cfg;
    cfg.nodes.push_back({"NODE1", "SECRET", false, "", ""});
    server = clitest::startServer(cfg);
    ASSERT_TRUE(server);
    fs::create_directories(dir.file("data"));
    fs::create_directories(dir.file("out"));
  }

  // Writes a file of the tree and records it as the local state.
  void put(const std::string &rel, const std::string &text) {
    fs::create_directories(fs::path(dir.file("data/" + rel)).parent_path());
    vldtest::writeFile(dir.file("data/" + rel), text);
    local[rel] = text;
  }
  void drop(const std::string &rel) {
    fs::remove(dir.file("data/" + rel));
    local.erase(rel);
  }

  vldtest::PtyRun vldc(std::vector<std::string> args) {
    for (const char *o : {"-nodename=node1", "-tcpserveraddress=127.0.0.1"}) args.emplace_back(o);
    args.push_back("-tcpport=" + std::to_string(server->port()));
    return redirected(args, "secret\n", {drives});
  }
  std::vector<std::string> withSubdirs(std::vector<std::string> args) const {
    if (GetParam().subdirs) args.push_back("-subdir=yes");
    return args;
  }

  uint32_t fsId() {
    auto spaces = server->inventory().fileSpaces("NODE1");
    return spaces.empty() ? 0 : spaces.at(0).id;
  }
  // Full names ("\DIR\A.TXT") of the active backup copies, and of the
  // archive copies.
  std::set<std::string> stored(uint8_t repo) {
    std::set<std::string> out;
    for (const auto &r : server->inventory().objects(fsId())) {
      if (r.repo != repo || (repo == 11 && r.state != 1)) continue;
      std::string full = r.hl + r.ll;
      for (size_t p; (p = full.find("\\\\")) != std::string::npos;) full.erase(p, 1);
      out.insert(full);
    }
    return out;
  }
  static std::string serverName(const std::string &rel) {
    std::string name = "\\" + rel;
    std::replace(name.begin(), name.end(), '/', '\\');
    return upper(name);
  }

  std::unique_ptr<vldsrv::TestServer> server;
  std::map<std::string, std::string> local;  // the tree as it is
  std::string drives = "VLDPLAT_DRIVES=C=/,label=SYSTEM;D=" + dir.file("data") + ",label=DATA;E=" +
                       dir.file("out") + ",label=OUT";
};

TEST_P(VldcOperandForms, BackupArchiveQueryAndRestoreKeepEveryFile) {
  const OperandCase &c = GetParam();
  // First generation, backed up whole; then files added (names that sort
  // before the others, so that the server's order differs from the
  // directory's), backed up whole again.
  for (const char *rel : {"top.txt", "top.log", "dir/b.txt", "dir/c.log", "dir/sub/d.txt", "dir/sub/e.log",
                          "other/f.txt"})
    put(rel, std::string("first ") + rel + "\n");
  auto first = vldc({"incremental", "d:", "-subdir=yes"});
  ASSERT_EQ(first.exitCode, 0) << first.output;
  for (const char *rel : {"a.txt", "dir/a.txt", "dir/a.log", "dir/sub/a.txt", "other/a.txt"})
    put(rel, std::string("added ") + rel + "\n");
  auto second = vldc({"incremental", "d:", "-subdir=yes"});
  ASSERT_EQ(second.exitCode, 0) << second.output;
  std::map<std::string, std::string> held = local;  // what the server holds active

  // Changes and deletes everywhere, then one incremental of the operand.
  for (const char *rel : {"top.txt", "dir/b.txt", "dir/sub/d.txt", "other/f.txt", "dir/a.log"})
    put(rel, std::string("changed ") + rel + ", longer than before\n");
  for (const char *rel : {"top.log", "dir/c.log", "dir/sub/e.log"}) drop(rel);
  put("dir/0.txt", "new in dir\n");

  auto incr = vldc(withSubdirs({"incremental", c.operand}));
  EXPECT_EQ(incr.exitCode, 0) << incr.output;
  std::set<std::string> touched;
  for (const auto &[rel, text] : held) touched.insert(rel);
  for (const auto &[rel, text] : local) touched.insert(rel);
  for (const std::string &rel : touched) {
    if (!c.incremental.takes(rel)) continue;
    if (local.count(rel)) held[rel] = local[rel];
    else held.erase(rel);
  }
  std::set<std::string> expectActive;
  for (const auto &[rel, text] : held) expectActive.insert(serverName(rel));
  std::set<std::string> activeFiles;
  for (const std::string &name : stored(11))
    if (name.find('.') != std::string::npos) activeFiles.insert(name);
  EXPECT_EQ(activeFiles, expectActive) << incr.output;

  // Selective backup and archive send exactly the files the operand takes.
  auto sel = vldc(withSubdirs({"selective", c.operand}));
  EXPECT_EQ(sel.exitCode, 0) << sel.output;
  auto arch = vldc(withSubdirs({"archive", c.operand, "-description=forms"}));
  EXPECT_EQ(arch.exitCode, 0) << arch.output;
  std::set<std::string> expectArchived;
  for (const auto &[rel, text] : local)
    if (c.selective.takes(rel)) {
      held[rel] = text;
      expectArchived.insert(serverName(rel));
    }
  std::set<std::string> archivedFiles;
  for (const std::string &name : stored(10))
    if (name.find('.') != std::string::npos) archivedFiles.insert(name);
  EXPECT_EQ(archivedFiles, expectArchived) << arch.output;

  // The query lists every active file the operand names (a bare drive is
  // no query operand: the query asks for a path).
  if (std::string(c.operand) != "d:") {
    auto query = vldc(withSubdirs({"query", "backup", c.operand}));
    EXPECT_EQ(query.exitCode, 0) << query.output;
    for (const auto &[rel, text] : held)
      if (c.selective.takes(rel)) {
        EXPECT_NE(upper(query.output).find(serverName(rel).substr(1) + "\n"), std::string::npos)
            << rel << "\n" << query.output;
      }
  }

  // The whole file space restored elsewhere holds every active file, each
  // with the content it had when it was last sent.
  auto restore = vldc({"restore", "d:\\*", "e:\\", "-subdir=yes"});
  EXPECT_EQ(restore.exitCode, 0) << restore.output;
  EXPECT_EQ(vldtest::regularFilesBelow(dir.file("out")), held) << restore.output;
}

void PrintTo(const OperandCase &c, std::ostream *os) { *os << "'" << c.operand << "'" << (c.subdirs ? " -subdir=yes" : ""); }

INSTANTIATE_TEST_SUITE_P(Forms, VldcOperandForms, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<OperandCase> &p) { return std::string(p.param.label); });

} // namespace

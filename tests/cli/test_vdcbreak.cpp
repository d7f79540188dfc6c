// Stopping a backup or a restore from its terminal: Q pressed twice, and
// Ctrl-C (SIGINT to the terminal's foreground process). Each run is
// stopped while it sends or restores the objects of a tree large enough
// that it cannot have finished, or, for the short backup, while the server
// holds it.

#include "vldc_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using clitest::count;

constexpr int kFolders = 10;
constexpr int kFilesPerFolder = 150;
constexpr size_t kObjectsBeforeStop = 40;

// The number on a statistics line (the terminal ends its lines with CR
// LF; a number has its thousands grouped); -1 when there is no such line.
long statNumber(const std::string &out, const std::string &label) {
  std::string text = clitest::statLine(out, label);
  text.erase(std::remove_if(text.begin(), text.end(), [](char ch) { return ch == ',' || ch == '\r'; }), text.end());
  return text.empty() ? -1 : std::stol(text);
}

// A client process against a test server that holds NODE1 (password
// SECRET), with D: the folder data and E: the folder out.
class VldcServed : public clitest::VldcProcessTest {
 protected:
  void startServer() {
    vldsrv::ServerConfig cfg;
    cfg.nodes.push_back({"NODE1", "SECRET", false, "", ""});
    server = clitest::startServer(cfg);
  }
  std::vector<std::string> withNode(std::vector<std::string> args) const {
    for (const char *o : {"-nodename=node1", "-tcpserveraddress=127.0.0.1"}) args.emplace_back(o);
    args.push_back("-tcpport=" + std::to_string(server->port()));
    return args;
  }

  // Runs args in a pseudo-terminal, types the password when asked and,
  // once the output so far satisfies cutHere, sends sig to the terminal's
  // foreground group. *reached tells whether that moment came.
  vldtest::PtyRun cutWhen(const std::vector<std::string> &args,
                          const std::function<bool(const std::string &)> &cutHere, int sig, bool *reached) {
    vldtest::PtyCursorAnswer cursor(24, 1);
    int step = 0;
    auto run = inPty(
        args,
        [&](int master, const std::string &out) {
          cursor(master, out);
          if (step == 0 && out.find("enter the password") != std::string::npos && vldtest::ptyIsRaw(master)) {
            vldtest::ptyType(master, "secret\r");
            ++step;
          } else if (step == 1 && cutHere(out)) {
            const pid_t group = tcgetpgrp(master);
            if (group > 0) kill(-group, sig);
            ++step;
          }
        },
        {drives});
    *reached = step == 2;
    return run;
  }

  std::unique_ptr<vldsrv::TestServer> server;
  std::string drives = "VLDPLAT_DRIVES=C=/,label=SYSTEM;D=" + dir.file("data") + ",label=DATA;E=" +
                       dir.file("out") + ",label=OUT";
};

// The server's database taken from another thread, as a second session's
// transaction would take it, until let go: the client's next transaction
// cannot end meanwhile, so its run cannot reach its end either.
class ServerHold {
 public:
  ~ServerHold() { letGo(); }
  void take(vldsrv::TestServer &server) {
    thread_ = std::thread([this, &server, go = release_.get_future()] {
      auto hold = server.holdDatabase();
      held_.store(true);
      go.wait();
    });
  }
  bool held() const { return held_.load(); }
  void letGo() {
    if (!thread_.joinable()) return;
    release_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> release_;
  std::atomic<bool> held_{false};
  std::thread thread_;
};

struct StopCase {
  const char *label;
  bool restore;
  bool ctrlC;   // else Q twice
  int folders;  // of kFilesPerFolder files each
};

class VldcStop : public VldcServed, public ::testing::WithParamInterface<StopCase> {
 protected:
  virtual int folders() const { return GetParam().folders; }
  void SetUp() override {
    startServer();
    ASSERT_TRUE(server);
    for (int d = 0; d < folders(); ++d) {
      fs::create_directories(dir.file("data/d" + std::to_string(d)));
      for (int f = 0; f < kFilesPerFolder; ++f)
        vldtest::writeFile(dir.file("data/d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt"),
                           "file " + std::to_string(f) + "\n");
    }
    fs::create_directories(dir.file("out"));
  }
};

TEST_P(VldcStop, StopsTheRunAndSaysSo) {
  const StopCase &c = GetParam();
  if (c.restore) {
    auto backup = redirected(withNode({"incremental", "d:", "-subdir=yes", "-quiet"}), "secret\n", {drives});
    ASSERT_EQ(backup.exitCode, 0) << backup.output;
  }
  const std::vector<std::string> args =
      c.restore ? withNode({"restore", "d:\\*", "e:\\", "-subdir=yes"}) : withNode({"incremental", "d:", "-subdir=yes"});
  const char *done = c.restore ? "[Done]" : "[Sent]";
  vldtest::PtyCursorAnswer cursor(24, 1);
  int step = 0;
  size_t stoppedAt = 0;
  // A backup is held on the server from the first Q until the key is
  // typed: whatever the speed of the machine, the run is still going when
  // the key arrives, and the client must notice it at its next object.
  const bool held = !c.restore && !c.ctrlC;
  ServerHold hold;
  bool holding = false;
  auto run = inPty(
      args,
      [&](int master, const std::string &out) {
        cursor(master, out);
        if (step == 0 && out.find("enter the password") != std::string::npos && vldtest::ptyIsRaw(master)) {
          vldtest::ptyType(master, "secret\r");
          ++step;
        } else if (step == 1 && !holding && count(out, done) >= kObjectsBeforeStop) {
          stoppedAt = count(out, done);
          if (c.ctrlC) {
            const pid_t group = tcgetpgrp(master);
            if (group > 0) kill(-group, SIGINT);
          } else if (held) {
            hold.take(*server);
            holding = true;
            return;  // the Q follows once the server is held
          } else {
            vldtest::ptyType(master, "q");
          }
          ++step;
        } else if (step == 1 && holding && hold.held()) {
          vldtest::ptyType(master, "q");
          hold.letGo();
          ++step;
        } else if (step == 2 && !c.ctrlC && out.find("Press Q again") != std::string::npos) {
          vldtest::ptyType(master, "q");
          ++step;
        }
      },
      {drives});
  hold.letGo();
  ASSERT_GE(step, 2) << run.output;
  const size_t total = static_cast<size_t>(c.folders) * (kFilesPerFolder + 1);
  EXPECT_LT(count(run.output, done), total) << "the run went on to the end\n" << run.output;
  EXPECT_GE(count(run.output, done), stoppedAt) << run.output;
  if (c.ctrlC) {
    EXPECT_EQ(run.exitCode, 4) << run.output;
    // The object line is ended, the break is reported, then the counts.
    const size_t message = run.output.find("VEQ1159E");
    ASSERT_NE(message, std::string::npos) << run.output;
    EXPECT_EQ(run.output[message - 1], '\n') << run.output;
    EXPECT_NE(run.output.find("Total number of objects", message), std::string::npos) << run.output;
  } else {
    EXPECT_EQ(step, 3) << run.output;
    EXPECT_NE(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("VEQ1074E"), std::string::npos) << run.output;
    if (!c.restore) {
      // What the server committed counts as backed up, every other object
      // the run took in as failed (the one the keys stopped, shown so, and
      // those sent or queued with it that the server never committed).
      long committed = 0;
      for (const auto &space : server->inventory().fileSpaces("NODE1"))
        for (const auto &row : server->inventory().objects(space.id)) committed += row.state == 1;
      const long failed = statNumber(run.output, "Total number of objects failed:");
      EXPECT_EQ(statNumber(run.output, "Total number of objects backed up:"), committed) << run.output;
      EXPECT_GE(failed, static_cast<long>(count(run.output, " [Failed]"))) << run.output;
      EXPECT_EQ(committed + failed, statNumber(run.output, "Total number of objects inspected:")) << run.output;
    }
    EXPECT_NE(run.output.find("Total number of objects"), std::string::npos) << run.output;
  }
}

// Ctrl-C with -quiet: the break is reported and the counts so far are
// shown as they are without -quiet. The restore is stopped once it has
// said how many objects it restored so far.
class VldcQuietStop : public VldcStop {
 protected:
  int folders() const override { return kFolders; }
};

TEST_F(VldcQuietStop, CtrlCWithQuietShowsTheCountsSoFar) {
  auto backup = redirected(withNode({"incremental", "d:", "-subdir=yes", "-quiet"}), "secret\n", {drives});
  ASSERT_EQ(backup.exitCode, 0) << backup.output;
  bool reached = false;
  auto run = cutWhen(
      withNode({"restore", "d:\\*", "e:\\", "-subdir=yes", "-quiet"}),
      [](const std::string &out) { return out.find("100 objects restored so far") != std::string::npos; }, SIGINT,
      &reached);
  ASSERT_TRUE(reached) << run.output;
  EXPECT_EQ(run.exitCode, 4) << run.output;
  EXPECT_EQ(run.output.find("Restore processing finished."), std::string::npos) << "not stopped\n" << run.output;
  const size_t message = run.output.find("VEQ1159E");
  ASSERT_NE(message, std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Total number of objects restored:", message), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("[Done]"), std::string::npos) << run.output;
}

class VldcRestart : public VldcStop {
 protected:
  int folders() const override { return kFolders; }
};

// A restore cut by Ctrl-C is kept by the server as restartable; RESTART
// RESTORE takes it up again from the server's list: the chosen entry's
// source and destination are understood, the restore runs to its end, and
// the server forgets the entry.
TEST_F(VldcRestart, AnInterruptedRestoreIsTakenUpByRestartRestore) {
  // Files large enough that the server cannot have sent the whole restore
  // ahead of the client when it is cut (a restore the server has sent to
  // its end is not kept as restartable).
  fs::create_directories(dir.file("data/big"));
  for (int i = 0; i < 120; ++i)
    vldtest::writeFile(dir.file("data/big/b" + std::to_string(i) + ".bin"), std::string(64 * 1024, static_cast<char>('a' + i % 26)));
  auto backup = redirected(withNode({"incremental", "d:", "-subdir=yes", "-quiet"}), "secret\n", {drives});
  ASSERT_EQ(backup.exitCode, 0) << backup.output;
  fs::create_directories(dir.file("out/big3"));
  bool reached = false;
  auto cut = cutWhen(
      withNode({"restore", "d:\\*", "e:\\big3\\", "-subdir=yes"}),
      [](const std::string &out) { return count(out, "[Done]") >= 10; }, SIGINT, &reached);
  ASSERT_TRUE(reached) << cut.output;
  ASSERT_EQ(cut.exitCode, 4) << cut.output;
  auto listed = redirected(withNode({"query", "restore"}), "secret\n", {drives});
  ASSERT_NE(listed.output.find("Restartable restore number: 1"), std::string::npos) << listed.output;

  auto restart = redirected(withNode({"restart", "restore"}), "secret\n1\n", {drives});
  EXPECT_EQ(restart.exitCode, 0) << restart.output;
  EXPECT_EQ(restart.output.find("VEQ4001E"), std::string::npos) << restart.output;
  EXPECT_NE(restart.output.find("Restore processing finished."), std::string::npos) << restart.output;
  // Whatever came back is the source's data, under the same names.
  const auto source = vldtest::regularFilesBelow(dir.file("data"));
  const auto restored = vldtest::regularFilesBelow(dir.file("out/big3"));
  EXPECT_GT(restored.size(), 10u) << restart.output;
  for (const auto &[rel, text] : restored) {
    const auto it = source.find(rel);
    ASSERT_NE(it, source.end()) << rel;
    EXPECT_EQ(text, it->second) << rel;
  }
  auto after = redirected(withNode({"query", "restore"}), "secret\n", {drives});
  EXPECT_EQ(after.output.find("Restartable restore number"), std::string::npos) << after.output;
}

// Where a restore is cut and how: the run is held at the replace question
// of one object whose target was made beforehand, so the cut lands at a
// known point of the stream, with the server free to have sent objects
// after it that the client never wrote.
struct CutCase {
  const char *label;
  const char *heldAt;  // the file whose replace question the cut comes at
  int signal;          // SIGINT (Ctrl-C) or SIGKILL
};

class VldcRestartCut : public VldcServed, public ::testing::WithParamInterface<CutCase> {
 protected:
  void SetUp() override {
    startServer();
    ASSERT_TRUE(server);
    // Four folders of 60 files, restored in name order: a's files come
    // before the server first asks for its restart point, d's last one
    // ends the stream. Names with blanks and letters beyond ASCII; 7 MB in
    // all, more than the connection holds, so a server that ran ahead of
    // the client cannot have sent everything when the client stops.
    for (const char *folder : {"a", "b dir", "c\xc3\xa9", "d\xc3\xb1"}) {
      fs::create_directories(dir.file(std::string("data/") + folder));
      for (int f = 0; f < 60; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "/f%03d.txt", f);
        vldtest::writeFile(dir.file(std::string("data/") + folder + name),
                           std::string(folder) + name + std::string(static_cast<size_t>(30000 + f * 37), 'x'));
      }
      // A time of its own for each folder, long before the restore's day.
      fs::last_write_time(dir.file(std::string("data/") + folder), kFolderTime);
    }
    fs::create_directories(dir.file("out"));
  }
  static inline const fs::file_time_type kFolderTime = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
};

// A restore cut early (before the server holds any restart point), in the
// middle (with objects on their way that the client never wrote) or at
// its last object (the server has sent everything), by Ctrl-C or by
// kill -9, is finished by RESTART RESTORE: every file comes back whole,
// none is missing, and the server forgets the restore.
TEST_P(VldcRestartCut, RestartRestoreFinishesTheTree) {
  const CutCase &c = GetParam();
  auto backup = redirected(withNode({"incremental", "d:", "-subdir=yes", "-quiet"}), "secret\n", {drives});
  ASSERT_EQ(backup.exitCode, 0) << backup.output;
  const std::string held = dir.file(std::string("out/x/") + c.heldAt);
  fs::create_directories(fs::path(held).parent_path());
  vldtest::writeFile(held, "made before the restore\n");

  bool reached = false;
  auto cut = cutWhen(
      withNode({"restore", "d:\\*", "e:\\x\\", "-subdir=yes"}),
      [](const std::string &out) { return out.find("Action [1,2,3,4,6]") != std::string::npos; }, c.signal, &reached);
  ASSERT_TRUE(reached) << cut.output;
  if (c.signal == SIGINT) {
    EXPECT_EQ(cut.exitCode, 4) << cut.output;
  }
  auto listed = redirected(withNode({"query", "restore"}), "secret\n", {drives});
  ASSERT_NE(listed.output.find("Restartable restore number: 1"), std::string::npos) << listed.output;

  // 1 chooses the restore; 2 replaces every target that is there already
  // (the one made beforehand, and what the cut run wrote after the
  // server's restart point).
  auto restart = redirected(withNode({"restart", "restore"}), "secret\n1\n2\n", {drives});
  EXPECT_EQ(restart.exitCode, 0) << restart.output;
  EXPECT_NE(restart.output.find("Restore processing finished."), std::string::npos) << restart.output;
  const auto source = vldtest::regularFilesBelow(dir.file("data"));
  const auto restored = vldtest::regularFilesBelow(dir.file("out/x"));
  ASSERT_EQ(source.size(), 240u);
  for (const auto &[rel, text] : source) {
    const auto it = restored.find(rel);
    ASSERT_NE(it, restored.end()) << rel << " is missing\n" << restart.output;
    EXPECT_EQ(it->second, text) << rel;
  }
  EXPECT_EQ(restored.size(), source.size());
  // Every folder has its own time back, as after a restore never cut,
  // though the restart was not sent the folders again.
  for (const char *folder : {"a", "b dir", "c\xc3\xa9", "d\xc3\xb1"}) {
    const auto want = std::chrono::duration_cast<std::chrono::seconds>(kFolderTime.time_since_epoch()).count();
    const auto got = std::chrono::duration_cast<std::chrono::seconds>(
                         fs::last_write_time(dir.file(std::string("out/x/") + folder)).time_since_epoch())
                         .count();
    EXPECT_NEAR(static_cast<double>(got), static_cast<double>(want), 2.0) << folder << "\n" << restart.output;
  }
  auto after = redirected(withNode({"query", "restore"}), "secret\n", {drives});
  EXPECT_EQ(after.output.find("Restartable restore number"), std::string::npos) << after.output;
}

class VldcRerun : public VldcRestartCut {};

// A restore cut by kill -9 and then run again as a new restore to its end
// (with -replace=no, which keeps what the cut run wrote) leaves nothing to
// restart: the server no longer lists the cut restore.
TEST_F(VldcRerun, ARerunToTheEndLeavesNoRestartableRestore) {
  auto backup = redirected(withNode({"incremental", "d:", "-subdir=yes", "-quiet"}), "secret\n", {drives});
  ASSERT_EQ(backup.exitCode, 0) << backup.output;
  const std::string held = dir.file("out/x/b dir/f030.txt");
  fs::create_directories(fs::path(held).parent_path());
  vldtest::writeFile(held, "made before the restore\n");
  const std::vector<std::string> restore = {"restore", "d:\\*", "e:\\x\\", "-subdir=yes"};
  bool reached = false;
  auto cut = cutWhen(
      withNode(restore), [](const std::string &out) { return out.find("Action [1,2,3,4,6]") != std::string::npos; },
      SIGKILL, &reached);
  ASSERT_TRUE(reached) << cut.output;
  auto listed = redirected(withNode({"query", "restore"}), "secret\n", {drives});
  ASSERT_NE(listed.output.find("Restartable restore number: 1"), std::string::npos) << listed.output;

  std::vector<std::string> again = restore;
  again.push_back("-replace=no");
  auto rerun = redirected(withNode(again), "secret\n", {drives});
  EXPECT_EQ(rerun.exitCode, 0) << rerun.output;
  EXPECT_EQ(vldtest::readFile(held), "made before the restore\n");
  const auto source = vldtest::regularFilesBelow(dir.file("data"));
  const auto restored = vldtest::regularFilesBelow(dir.file("out/x"));
  EXPECT_EQ(restored.size(), source.size()) << rerun.output;
  auto after = redirected(withNode({"query", "restore"}), "secret\n", {drives});
  EXPECT_EQ(after.output.find("Restartable restore number"), std::string::npos) << after.output;
}

// How a large file's restore is run and taken up again after a kill in
// the middle of its data.
struct InFileCase {
  const char *label;
  bool archive;                    // the copy is an archive copy (RETRIEVE)
  int heldObject;                  // the file's place among the objects the server sends
  std::vector<std::string> run;    // the command that writes the file
  std::vector<std::string> again;  // the command that takes it up after the kill
  std::string answers;             // the input the second command reads after the password
};

class VldcCutInAFile : public VldcServed, public ::testing::WithParamInterface<InFileCase> {
 protected:
  void SetUp() override {
    startServer();
    ASSERT_TRUE(server);
    // A file of varied bytes (no compression shortens it) under a name with
    // a blank and letters beyond ASCII, several times what the connection
    // holds.
    fs::create_directories(dir.file("data/caf\xc3\xa9"));
    content.resize(3 * 1024 * 1024);
    uint32_t x = 12345;
    for (char &c : content) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 24);
    }
    vldtest::writeFile(dir.file(kBig), content);
    fs::create_directories(dir.file("out"));
  }
  static constexpr const char *kBig = "data/caf\xc3\xa9/big \xc3\xb1.bin";
  static constexpr const char *kRestored = "out/x/caf\xc3\xa9/big \xc3\xb1.bin";
  std::string content;
};

// A client killed while it writes a file that had no target leaves no part
// of it under the file's name: the data goes to a temporary name first. So
// a restore taken up again with -replace=no, which keeps whatever it finds
// under the name, still ends with the whole file. The server stops half-way
// through the file's data and waits: the client has written half of the
// file when it is killed.
TEST_P(VldcCutInAFile, AKilledRunLeavesNoPartFileUnderTheName) {
  const InFileCase &c = GetParam();
  auto copy = redirected(withNode({c.archive ? "archive" : "incremental", "d:\\*", "-subdir=yes", "-quiet"}),
                         "secret\n", {drives});
  ASSERT_EQ(copy.exitCode, 0) << copy.output;
  server->restorer().settings().holdInObject = c.heldObject;
  vldtest::PtyCursorAnswer cursor(24, 1);
  int step = 0;
  bool underName = false;
  auto run = inPty(
      withNode(c.run),
      [&](int master, const std::string &out) {
        cursor(master, out);
        if (step == 0 && out.find("enter the password") != std::string::npos && vldtest::ptyIsRaw(master)) {
          vldtest::ptyType(master, "secret\r");
          ++step;
        } else if (step == 1) {
          // Killed once the half the server sent is written, under whatever
          // name the client writes to.
          // (The client makes folders and files meanwhile: no step throws.)
          uintmax_t written = 0;
          std::error_code ec;
          for (fs::recursive_directory_iterator it(dir.file("out"), ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code sizeError;
            const uintmax_t size = it->is_regular_file(sizeError) ? it->file_size(sizeError) : 0;
            if (!sizeError) written += size;
          }
          // A file written without a name is seen through the client's
          // descriptors ("<folder>/#<inode> (deleted)").
          const pid_t client = tcgetpgrp(master);
          const fs::path fds = "/proc/" + std::to_string(client) + "/fd";
          for (fs::directory_iterator it(fds, ec), end; client > 0 && !ec && it != end; it.increment(ec)) {
            std::error_code linkError;
            const std::string target = fs::read_symlink(it->path(), linkError).string();
            struct stat st;
            if (!linkError && target.rfind(dir.file("out"), 0) == 0 && target.find(" (deleted)") != std::string::npos &&
                ::stat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
              written += static_cast<uintmax_t>(st.st_size);
          }
          if (written + 1024 < content.size() / 2) return;
          underName = fs::exists(dir.file(kRestored));
          const pid_t group = tcgetpgrp(master);
          if (group > 0) kill(-group, SIGKILL);
          ++step;
        }
      },
      {drives});
  ASSERT_EQ(step, 2) << "the file's data never came half-way\n" << run.output;
  EXPECT_FALSE(underName) << "part of the file lay under its own name when the run was killed";
  EXPECT_FALSE(fs::exists(dir.file(kRestored))) << "part of the file lies under its own name";
  server->restorer().settings().holdInObject = 0;

  auto again = redirected(withNode(c.again), "secret\n" + c.answers, {drives});
  EXPECT_EQ(again.exitCode, 0) << again.output;
  ASSERT_TRUE(fs::exists(dir.file(kRestored))) << again.output;
  EXPECT_TRUE(vldtest::readFile(dir.file(kRestored)) == content) << "the restored file differs from its source\n"
                                                                  << again.output;
  // The killed run's temporary file is gone: the run that wrote into its
  // folder removed it.
  for (const auto &e : fs::recursive_directory_iterator(dir.file("out")))
    EXPECT_EQ(e.path().filename().string().rfind("~vldrst", 0), std::string::npos) << e.path();
}

void PrintTo(const InFileCase &c, std::ostream *os) { *os << c.label; }

INSTANTIATE_TEST_SUITE_P(
    Paths, VldcCutInAFile,
    ::testing::Values(
        // The no-query restore, taken up by RESTART RESTORE (which keeps
        // the restore's -replace=no).
        InFileCase{"NoQueryRestore", false, 1,
                   {"restore", "d:\\caf\xc3\xa9\\*", "e:\\x\\", "-replace=no"},
                   {"restart", "restore"},
                   "1\n"},
        // -latest makes it a query restore, run again as it was.
        InFileCase{"QueryRestore", false, 2,
                   {"restore", "d:\\caf\xc3\xa9\\*", "e:\\x\\", "-latest", "-replace=no"},
                   {"restore", "d:\\caf\xc3\xa9\\*", "e:\\x\\", "-latest", "-replace=no"},
                   ""},
        InFileCase{"Retrieve", true, 2,
                   {"retrieve", "d:\\caf\xc3\xa9\\*", "e:\\x\\", "-replace=no"},
                   {"retrieve", "d:\\caf\xc3\xa9\\*", "e:\\x\\", "-replace=no"},
                   ""}),
    [](const ::testing::TestParamInfo<InFileCase> &p) { return std::string(p.param.label); });

void PrintTo(const CutCase &c, std::ostream *os) { *os << c.label; }

INSTANTIATE_TEST_SUITE_P(Cuts, VldcRestartCut,
                         ::testing::Values(CutCase{"EarlyCtrlC", "a/f001.txt", SIGINT},
                                           CutCase{"EarlyKill", "a/f001.txt", SIGKILL},
                                           CutCase{"MiddleCtrlC", "b dir/f030.txt", SIGINT},
                                           CutCase{"MiddleKill", "b dir/f030.txt", SIGKILL},
                                           CutCase{"LateCtrlC", "d\xc3\xb1/f059.txt", SIGINT},
                                           CutCase{"LateKill", "d\xc3\xb1/f059.txt", SIGKILL}),
                         [](const ::testing::TestParamInfo<CutCase> &p) { return std::string(p.param.label); });

// What every thread of a process waits in, as "number arg1 arg2 arg3"
// words of /proc/PID/task/TID/syscall; empty when one of them runs.
std::vector<std::vector<std::string>> threadWaits(pid_t pid) {
  std::vector<std::vector<std::string>> waits;
  std::error_code ec;
  for (const auto &task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream f(task.path() / "syscall");
    std::vector<std::string> words;
    for (std::string w; f >> w && words.size() < 4;) words.push_back(w);
    if (words.size() < 4) return {};  // running, or gone
    waits.push_back(words);
  }
  return waits;
}

// A wait without a time-out: poll with -1, ppoll with none, a futex wait
// with none (x86-64 and AArch64 system call numbers).
bool waitsWithoutTimeOut(const std::vector<std::string> &w) {
  const long number = std::stol(w[0]);
  const bool noTimeOut = w[3] == "0xffffffff" || w[3] == "0xffffffffffffffff";
  switch (number) {
  case 7: return noTimeOut;                 // poll
  case 271: case 73: return w[3] == "0x0";  // ppoll
  case 202: case 98: return w[3] == "0x0";  // futex
  default: return false;
  }
}

// The idle vldc> prompt waits for a key or a signal and nothing else: each
// of its threads sits in a wait without a time-out. A key still reaches
// it.
class VldcIdle : public clitest::VldcProcessTest {};

TEST_F(VldcIdle, TheIdlePromptWaitsWithoutATimeOut) {
  int step = 0;
  std::vector<std::vector<std::string>> seen;
  auto run = inPty({"loop"}, [&](int master, const std::string &out) {
    if (step == 0 && out.find("vldc> ") != std::string::npos && vldtest::ptyIsRaw(master)) {
      seen = threadWaits(tcgetpgrp(master));
      if (seen.empty() || !std::all_of(seen.begin(), seen.end(), waitsWithoutTimeOut)) return;
      vldtest::ptyType(master, "quit\r");
      ++step;
    }
  });
  std::string waits;
  for (const auto &w : seen) waits += w[0] + " " + w[3] + "\n";
  ASSERT_EQ(step, 1) << "the prompt waits with a time-out:\n" << waits << run.output;
  EXPECT_EQ(run.exitCode, 0) << run.output;
}

// Where the server holds a backup: at the first data of the nth object it
// is sent, until let go. The hook lives as long as the server.
class DataHold {
 public:
  explicit DataHold(int object) : object_(object) {}
  void operator()(uint32_t code) {
    std::unique_lock<std::mutex> lock(mu_);
    if (code == vldsrv::vBackIns) ++inserts_;
    if ((code == vldsrv::vData || code == vldsrv::vExtendedData) && inserts_ == object_ && !held_) {
      held_ = true;
      changed_.wait(lock, [this] { return released_; });
    }
  }
  bool held() {
    std::lock_guard<std::mutex> lock(mu_);
    return held_;
  }
  void letGo() {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  const int object_;
  std::mutex mu_;
  std::condition_variable changed_;
  int inserts_ = 0;
  bool held_ = false, released_ = false;
};

class VldcStopInData : public VldcServed, public ::testing::WithParamInterface<bool> {};

// A backup stopped (Q twice, or Ctrl-C) while an object's data is on its
// way: the server is held at the data of the second object of the second
// transaction, with so much of that transaction's data still to come that
// the client waits in its send when the stop comes. Every object the
// server committed counts as backed up; every object of the transaction
// the stop ended (the one sent before the stopped object, the stopped
// object and those queued after it) as failed.
TEST_P(VldcStopInData, CountsWhatTheServerCommittedAndTheRestOfTheTransactionFailed) {
  const bool ctrlC = GetParam();
  constexpr int kPerTxn = 6, kFiles = 12;
  auto hold = std::make_shared<DataHold>(kPerTxn + 2);
  vldsrv::ServerConfig cfg;
  cfg.nodes.push_back({"NODE1", "SECRET", false, "", ""});
  cfg.objectsPerTxn = kPerTxn;
  cfg.receiveBuffer = 64 * 1024;
  cfg.verbHook = [hold](uint32_t code) { (*hold)(code); };
  server = clitest::startServer(cfg);
  ASSERT_TRUE(server);
  struct LetGo {
    std::shared_ptr<DataHold> hold;
    ~LetGo() { hold->letGo(); }
  } letGo{hold};
  fs::create_directories(dir.file("data/big"));
  for (int i = 0; i < kFiles; ++i) {
    std::string body(2 << 20, '\0');
    uint32_t seed = static_cast<uint32_t>(i + 1);
    for (char &c : body) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
    vldtest::writeFile(dir.file("data/big/f" + std::to_string(10 + i) + ".bin"), body);
  }
  // A transaction holds kPerTxn of the files, not the 2 MB of the default.
  const std::string options = dir.file("client.opt");
  vldtest::writeFile(options, "TXNBYTELIMIT 25600\n");
  vldtest::PtyCursorAnswer cursor(24, 1);
  int step = 0;
  auto run = inPty(
      withNode({"incremental", "d:", "-subdir=yes"}),
      [&](int master, const std::string &out) {
        cursor(master, out);
        if (step == 0 && out.find("enter the password") != std::string::npos && vldtest::ptyIsRaw(master)) {
          vldtest::ptyType(master, "secret\r");
          ++step;
        } else if (step == 1 && hold->held()) {
          if (ctrlC) {
            const pid_t group = tcgetpgrp(master);
            if (group > 0) kill(-group, SIGINT);
          } else {
            vldtest::ptyType(master, "q");
          }
          hold->letGo();
          ++step;
        } else if (step == 2 && !ctrlC && out.find("Press Q again") != std::string::npos) {
          vldtest::ptyType(master, "q");
          ++step;
        }
      },
      {drives, "VLD_CONFIG=" + options});
  hold->letGo();
  ASSERT_GE(step, 2) << run.output;
  if (!ctrlC) EXPECT_EQ(step, 3) << run.output;
  EXPECT_NE(run.output.find(ctrlC ? "VEQ1159E" : "VEQ1074E"), std::string::npos) << run.output;
  EXPECT_EQ(run.exitCode, 4) << run.output;
  long committed = 0;
  for (const auto &space : server->inventory().fileSpaces("NODE1"))
    for (const auto &row : server->inventory().objects(space.id)) committed += row.state == 1;
  EXPECT_EQ(committed, kPerTxn) << "the first transaction";
  EXPECT_EQ(statNumber(run.output, "Total number of objects backed up:"), committed) << run.output;
  EXPECT_EQ(statNumber(run.output, "Total number of objects failed:"), kPerTxn) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Stops, VldcStopInData, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &p) { return p.param ? "CtrlC" : "QTwice"; });

void PrintTo(const StopCase &c, std::ostream *os) { *os << c.label; }

INSTANTIATE_TEST_SUITE_P(Runs, VldcStop,
                         // The backup stopped by Q is a short one: the keys
                         // are seen though the whole run takes well under a
                         // second.
                         ::testing::Values(StopCase{"BackupQTwice", false, false, 2},
                                           StopCase{"BackupCtrlC", false, true, kFolders},
                                           StopCase{"RestoreQTwice", true, false, kFolders},
                                           StopCase{"RestoreCtrlC", true, true, kFolders}),
                         [](const ::testing::TestParamInfo<StopCase> &p) { return std::string(p.param.label); });

} // namespace

// The server as its users meet it: several vldc processes at once against
// one server (a session held open beside them), the busy answer when the
// database cannot be had, the syncs a backup and a restore cost, and a
// vldserver killed with SIGKILL at many points of a backup and a restore,
// restarted on the same files.

#include "testserver.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

extern char **environ;

// Every sync of this process is counted: the server runs in it, and SQLite
// and the data file reach the disk through these two calls. A test can make
// the syncs of the server's data file fail, as a failing disk does.
namespace {
std::atomic<long> gSyncs{0};
std::atomic<bool> gDataSyncsFail{false};
bool isDataFile(int fd) {
  char link[4096];
  const std::string at = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(at.c_str(), link, sizeof link - 1);
  const std::string_view path(link, n > 0 ? static_cast<size_t>(n) : 0);
  return path.size() >= 5 && path.substr(path.size() - 5) == "-data";
}
}
extern "C" int fdatasync(int fd) {
  ++gSyncs;
  if (gDataSyncsFail && isDataFile(fd)) {
    errno = EIO;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_fdatasync, fd));
}
extern "C" int fsync(int fd) {
  ++gSyncs;
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string binaryDir() {
  const char *dir = std::getenv("VLD_TEST_BINARY_DIR");
  return dir ? dir : ".";
}

// A process the test started: vldc or vldserver, its output in a file.
struct Proc {
  pid_t pid = -1;
  int stdinFd = -1;  // the write end when its input is a pipe
  std::string out;   // the file its standard output and error go to
  int status = -1;
};

// Starts `program` with `args`, the environment extended by `env`, standard
// input from the file `input` (or a pipe kept open when it is empty) and
// its output into `out`. posix_spawn: the server's threads run in this
// process, and nothing may run between the fork and the exec.
Proc spawn(const std::string &program, const std::vector<std::string> &args, const std::vector<std::string> &env,
           const std::string &input, const std::string &out) {
  Proc p;
  p.out = out;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  int pipeFds[2] = {-1, -1};
  if (input.empty()) {
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return p;
    posix_spawn_file_actions_adddup2(&fa, pipeFds[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, input.c_str(), O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<std::string> argStore{program};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  for (char **e = environ; *e; ++e) {
    const std::string kv = *e;
    const std::string key = kv.substr(0, kv.find('='));
    bool replaced = key == "VLD_CONFIG";
    for (const auto &x : env) replaced = replaced || x.substr(0, x.find('=')) == key;
    if (!replaced) envStore.push_back(kv);
  }
  envStore.insert(envStore.end(), env.begin(), env.end());
  std::vector<char *> envp;
  for (auto &e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  if (posix_spawn(&p.pid, program.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) p.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  if (pipeFds[0] >= 0) {
    ::close(pipeFds[0]);
    p.stdinFd = pipeFds[1];
  }
  return p;
}

// Waits for the process within a generous bound; false (and the process
// killed) when it did not end. The bound only stops a hung run.
bool finish(Proc &p, std::chrono::seconds bound = std::chrono::seconds(240)) {
  const auto end = Clock::now() + bound;
  while (Clock::now() < end) {
    int st = 0;
    if (::waitpid(p.pid, &st, WNOHANG) == p.pid) {
      p.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      if (p.stdinFd >= 0) ::close(p.stdinFd);
      p.stdinFd = -1;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(p.pid, SIGKILL);
  ::waitpid(p.pid, nullptr, 0);
  if (p.stdinFd >= 0) ::close(p.stdinFd);
  p.stdinFd = -1;
  return false;
}

std::string output(const Proc &p) { return vldtest::readFile(p.out); }

// Whether the process has ended, leaving it to be waited for.
bool exited(pid_t pid) {
  siginfo_t si{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid == pid;
}

// Waits until `cond` holds, polling, within a generous bound.
template <class F>
bool waitUntil(F cond, std::chrono::seconds bound = std::chrono::seconds(120)) {
  const auto end = Clock::now() + bound;
  while (Clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return cond();
}

// A tree of small files in a few folders, contents that tell them apart.
void makeTree(const std::string &root, int files, size_t size, int seed) {
  for (int i = 0; i < files; ++i) {
    const std::string folder = root + "/dir" + std::to_string(i % 5) + (i % 3 == 0 ? "/deep" : "");
    fs::create_directories(folder);
    std::string body;
    const size_t n = i == 0 ? 0 : size + static_cast<size_t>((i * 37 + seed) % 300);
    for (size_t k = 0; k < n; ++k) body += static_cast<char>('a' + (k * 7 + static_cast<size_t>(i + seed)) % 26);
    vldtest::writeFile(folder + "/file" + std::to_string(i) + ".txt", body);
  }
}

// Bytes that tell their place apart.
std::string pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (char &c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

// Relative path -> content of every file below root (folders as "/").
std::map<std::string, std::string> treeOf(const std::string &root) {
  std::map<std::string, std::string> t;
  if (!fs::exists(root)) return t;
  for (const auto &e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    t[rel] = e.is_directory() ? "/" : vldtest::readFile(e.path().string());
  }
  return t;
}

size_t filesBelow(const std::string &root) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file(ec)) ++n;
  return n;
}

// One user of the server: a node, its drive D: (the tree) and E: (where it
// restores), and the client's private state.
struct Story {
  std::string node, password, src, dst, state;
  std::string optionsFile = "";  // the client's options file (VLD_CONFIG), when it has one
  std::vector<std::string> env() const {
    std::vector<std::string> e{"VLD_DIR=" + binaryDir(), "VLDPLAT_STATE=" + state,
                               "VLDPLAT_DRIVES=C=/,label=SYSTEM;D=" + src + ",label=DATA;E=" + dst + ",label=RESTORE"};
    if (!optionsFile.empty()) e.push_back("VLD_CONFIG=" + optionsFile);
    return e;
  }
};

class Clients {
 public:
  explicit Clients(const vldtest::TempDir &dir) : dir_(dir) {}
  // Starts vldc as the story's node against the port; `more` follows the
  // password on standard input, or, when `keepOpen` (a loop, its input a
  // pipe kept open), comes first: the command that makes it sign on.
  Proc vldc(const Story &s, int port, std::vector<std::string> args, const std::string &more = "",
            bool keepOpen = false) {
    args.push_back("-nodename=" + s.node);
    args.push_back("-tcpserveraddress=127.0.0.1");
    args.push_back("-tcpport=" + std::to_string(port));
    const std::string tag = std::to_string(++runs_);
    std::string input;
    if (!keepOpen) {
      input = dir_.file("in" + tag);
      vldtest::writeFile(input, s.password + "\n" + more);
    }
    Proc p = spawn(binaryDir() + "/client/cli/vldc", args, s.env(), input, dir_.file("out" + tag));
    if (keepOpen) {
      // The loop asks for the password at its first command's sign-on.
      const std::string text = more + s.password + "\n";
      if (::write(p.stdinFd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ADD_FAILURE();
    }
    return p;
  }

 private:
  const vldtest::TempDir &dir_;
  int runs_ = 0;
};

// The client takes ports 1000 to 32767: the server gets a free one of those.
std::unique_ptr<vldsrv::TestServer> startServer(vldsrv::ServerConfig cfg, uint8_t authentication = 1) {
  cfg.authentication = authentication;
  for (uint16_t port = static_cast<uint16_t>(20000 + (getpid() * 7) % 10000); port < 32767; ++port) {
    cfg.port = port;
    auto server = std::make_unique<vldsrv::TestServer>(cfg);
    if (server->start()) return server;
  }
  return nullptr;
}

std::vector<Story> stories(const vldtest::TempDir &dir, int n, int files) {
  std::vector<Story> out;
  for (int i = 0; i < n; ++i) {
    Story s{"NODE" + std::to_string(i + 1), "PW" + std::to_string(i + 1), dir.file("src" + std::to_string(i)),
            dir.file("dst" + std::to_string(i)), dir.file("state" + std::to_string(i))};
    makeTree(s.src, files, 200 + 100 * static_cast<size_t>(i), i);
    fs::create_directories(s.dst);
    fs::create_directories(s.state);
    out.push_back(s);
  }
  return out;
}

// Restores the story's whole drive into its restore folder: the run ends
// well and the tree equals the source.
void restoresEqual(Clients &clients, const Story &s, int port) {
  Proc restore = clients.vldc(s, port, {"restore", "d:\\*", "e:\\", "-subdir=yes"});
  ASSERT_TRUE(finish(restore));
  EXPECT_EQ(restore.status, 0) << s.node << ": " << output(restore);
  EXPECT_EQ(treeOf(s.dst), treeOf(s.src)) << s.node;
}

// A vldc loop that has signed on and stays so: the session a user keeps
// open while other clients come and go.
struct HeldSession {
  Proc proc;
  bool up = false;
};
HeldSession holdSession(Clients &clients, const Story &s, int port) {
  HeldSession h;
  h.proc = clients.vldc(s, port, {"loop"}, "query session\n", true);
  h.up = waitUntil([&] { return output(h.proc).find("Node Name...............: " + s.node) != std::string::npos; });
  return h;
}
void endSession(HeldSession &h) {
  const std::string quit = "quit\n";
  if (h.proc.stdinFd >= 0 && ::write(h.proc.stdinFd, quit.data(), quit.size()) < 0) ADD_FAILURE();
  EXPECT_TRUE(finish(h.proc)) << output(h.proc);
}

// Several nodes back up, list and restore at once while another session
// stays signed on; every restored tree equals its source, and nobody got
// the busy answer.
class ConcurrentClients : public ::testing::TestWithParam<int> {};

TEST_P(ConcurrentClients, BackupQueryRestoreSideBySide) {
  vldtest::TempDir dir;
  const int n = GetParam();
  auto all = stories(dir, n + 1, 24);
  const Story holder = all.back();
  all.pop_back();
  vldsrv::ServerConfig cfg;
  cfg.database = dir.file("server.db");
  cfg.objectsPerTxn = 8;  // many transactions, interleaved between the sessions
  cfg.record = false;
  for (const auto &s : all) cfg.nodes.push_back({s.node, s.password, false, "", ""});
  cfg.nodes.push_back({holder.node, holder.password, false, "", ""});
  auto server = startServer(cfg);
  ASSERT_TRUE(server);
  Clients clients(dir);

  HeldSession held = holdSession(clients, holder, server->port());
  ASSERT_TRUE(held.up) << output(held.proc);

  auto runAll = [&](const std::vector<std::string> &args) {
    std::vector<Proc> procs;
    for (const auto &s : all) procs.push_back(clients.vldc(s, server->port(), args));
    for (size_t i = 0; i < procs.size(); ++i) {
      ASSERT_TRUE(finish(procs[i])) << all[i].node << " did not finish: " << output(procs[i]);
      EXPECT_EQ(procs[i].status, 0) << all[i].node << ": " << output(procs[i]);
    }
  };
  runAll({"incremental", "d:", "-subdir=yes"});
  if (HasFatalFailure()) return;
  // Listings of every node while the held session asks too.
  const std::string more = "query backup d:\\* -subdir=yes\n";
  ASSERT_EQ(::write(held.proc.stdinFd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
  std::vector<Proc> queries;
  for (const auto &s : all) queries.push_back(clients.vldc(s, server->port(), {"query", "backup", "d:\\*", "-subdir=yes"}));
  for (size_t i = 0; i < queries.size(); ++i) {
    ASSERT_TRUE(finish(queries[i])) << output(queries[i]);
    EXPECT_EQ(queries[i].status, 0) << output(queries[i]);
    const std::string out = output(queries[i]);
    EXPECT_NE(out.find("file" + std::to_string(1) + ".txt"), std::string::npos) << out;
  }
  runAll({"restore", "d:\\*", "e:\\", "-subdir=yes"});
  if (HasFatalFailure()) return;
  for (const auto &s : all) EXPECT_EQ(treeOf(s.dst), treeOf(s.src)) << s.node;
  endSession(held);
  EXPECT_EQ(server->busyAnswers(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sessions, ConcurrentClients, ::testing::Values(2, 8));

// A no-query restore streaming a large tree leaves the database to the
// other sessions: held half-way through its stream (by the server's object
// hook, not by its size), other nodes sign on and back up, none is answered
// busy, and every tree restores equal to its source.
TEST(RestoreBesideOthers, AStreamHoldsNoOtherSessionBack) {
  vldtest::TempDir dir;
  auto all = stories(dir, 4, 40);
  const Story &big = all[0];
  makeTree(big.src + "/many", 2000, 30, 3);
  struct Latch {
    std::mutex mu;
    std::condition_variable cv;
    bool reached = false, released = false;
  } latch;
  vldsrv::ServerConfig cfg;
  cfg.database = dir.file("server.db");
  cfg.record = false;
  // A session kept waiting is answered busy after this bound. The held
  // stream is let go only after the others end, so a stream that held them
  // back would get them answered busy however long the bound; the bound only
  // has to outlast one backup waiting for another's commit on a loaded host.
  cfg.busyWaitMs = 10000;
  for (const auto &s : all) cfg.nodes.push_back({s.node, s.password, false, "", ""});
  cfg.restore.objectHook = [&latch](int nth) {
    if (nth != 1000) return;
    std::unique_lock<std::mutex> g(latch.mu);
    latch.reached = true;
    latch.cv.notify_all();
    latch.cv.wait(g, [&] { return latch.released; });
  };
  auto server = startServer(cfg);
  ASSERT_TRUE(server);
  // Lets the held stream go however the test ends, before the server stops.
  struct Release {
    Latch &l;
    void now() {
      std::lock_guard<std::mutex> g(l.mu);
      l.released = true;
      l.cv.notify_all();
    }
    ~Release() { now(); }
  } release{latch};
  Clients clients(dir);
  Proc first = clients.vldc(big, server->port(), {"incremental", "d:", "-subdir=yes"});
  ASSERT_TRUE(finish(first));
  ASSERT_EQ(first.status, 0) << output(first);
  Proc restore = clients.vldc(big, server->port(), {"restore", "d:\\*", "e:\\", "-subdir=yes"});
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard<std::mutex> g(latch.mu);
    return latch.reached || exited(restore.pid);
  }));
  ASSERT_FALSE(exited(restore.pid)) << output(restore);
  std::vector<Proc> others;
  for (size_t i = 1; i < 3; ++i) others.push_back(clients.vldc(all[i], server->port(), {"incremental", "d:", "-subdir=yes"}));
  others.push_back(clients.vldc(all[3], server->port(), {"query", "session"}));
  for (auto &p : others) {
    ASSERT_TRUE(finish(p));
    EXPECT_EQ(p.status, 0) << output(p);
  }
  EXPECT_EQ(server->busyAnswers(), 0);
  release.now();
  ASSERT_TRUE(finish(restore));
  EXPECT_EQ(restore.status, 0) << output(restore);
  EXPECT_EQ(treeOf(big.dst), treeOf(big.src));
  for (size_t i = 1; i < 3; ++i) restoresEqual(clients, all[i], server->port());
  EXPECT_EQ(server->busyAnswers(), 0);
}

// A server whose database stays taken answers busy within its bound: the
// sign-on of a new client is refused (reason 1, no resources now), a
// transaction of a session already signed on ends with vote 2 and reason 15
// (try again); both clients say so and go on, and once the database is
// free they work again.
TEST(BusyServer, AnswersBusyInsteadOfWaiting) {
  vldtest::TempDir dir;
  auto all = stories(dir, 2, 3);
  vldsrv::ServerConfig cfg;
  cfg.database = dir.file("server.db");
  cfg.busyWaitMs = 300;
  for (const auto &s : all) cfg.nodes.push_back({s.node, s.password, false, "", ""});
  auto server = startServer(cfg);
  ASSERT_TRUE(server);
  Clients clients(dir);
  HeldSession held = holdSession(clients, all[1], server->port());
  ASSERT_TRUE(held.up) << output(held.proc);
  {
    auto taken = server->holdDatabase();
    Proc fresh = clients.vldc(all[0], server->port(), {"query", "session"});
    ASSERT_TRUE(finish(fresh)) << output(fresh);
    EXPECT_NE(fresh.status, 0);
    EXPECT_NE(output(fresh).find("The server is busy: it has no resources for another session now. Try again later."),
              std::string::npos)
        << output(fresh);
    // The sign-on waited once for the database, not once for each of its verbs.
    EXPECT_EQ(server->busyAnswers(), 1);
    // The session's backup gets the busy answer at its first transaction;
    // the session then ends, still without the database.
    const std::string q = "incremental d: -subdir=yes\nquit\n";
    ASSERT_EQ(::write(held.proc.stdinFd, q.data(), q.size()), static_cast<ssize_t>(q.size()));
    EXPECT_TRUE(finish(held.proc)) << output(held.proc);
    EXPECT_NE(output(held.proc).find("(server result 15)"), std::string::npos) << output(held.proc);
    // The run that stopped before its first object says so.
    EXPECT_NE(output(held.proc).find("VEQ1817E The run stopped before it reached every object of 'd:'"),
              std::string::npos)
        << output(held.proc);
    EXPECT_GE(server->busyAnswers(), 2);
  }
  Proc later = clients.vldc(all[0], server->port(), {"incremental", "d:", "-subdir=yes"});
  ASSERT_TRUE(finish(later)) << output(later);
  EXPECT_EQ(later.status, 0) << output(later);
}

// A backup syncs once per transaction, a restore of many small files not
// per object: the syncs of this process (the server runs in it) are
// counted around each.
TEST(Durability, SyncsPerTransactionNotPerObject) {
  vldtest::TempDir dir;
  auto all = stories(dir, 1, 600);
  const Story &s = all[0];
  vldsrv::ServerConfig cfg;
  cfg.database = dir.file("server.db");
  cfg.nodes.push_back({s.node, s.password, false, "", ""});
  auto server = startServer(cfg);
  ASSERT_TRUE(server);
  Clients clients(dir);
  const long atStart = gSyncs.load();
  Proc backup = clients.vldc(s, server->port(), {"incremental", "d:", "-subdir=yes"});
  ASSERT_TRUE(finish(backup)) << output(backup);
  ASSERT_EQ(backup.status, 0) << output(backup);
  const long backupSyncs = gSyncs.load() - atStart;
  // 600 files and their folders in transactions of up to 256 objects: a
  // handful of commits, each of them a data-file sync and a log sync, and
  // the file-space updates around them.
  EXPECT_LE(backupSyncs, 40) << "syncs during the backup";
  const long beforeRestore = gSyncs.load();
  Proc restore = clients.vldc(s, server->port(), {"restore", "d:\\*", "e:\\", "-subdir=yes"});
  ASSERT_TRUE(finish(restore)) << output(restore);
  ASSERT_EQ(restore.status, 0) << output(restore);
  const long restoreSyncs = gSyncs.load() - beforeRestore;
  EXPECT_LE(restoreSyncs, 6) << "syncs during the restore";
  EXPECT_EQ(treeOf(s.dst), treeOf(s.src));
}

// An object larger than the steps in which the server hands appended data
// to the disk's writeback: stored whole, still with one sync of the data
// file at its transaction's end, and restored equal, beside small files
// stored before and after it in the same data file.
TEST(Durability, AnObjectLargerThanTheWritebackStepIsKeptWhole) {
  vldtest::TempDir dir;
  auto all = stories(dir, 1, 20);
  const Story &s = all[0];
  const std::string big = pattern(21 * 1024 * 1024 + 4097, 12345);
  vldtest::writeFile(s.src + "/big.bin", big);
  vldsrv::ServerConfig cfg;
  cfg.database = dir.file("server.db");
  cfg.nodes.push_back({s.node, s.password, false, "", ""});
  auto server = startServer(cfg);
  ASSERT_TRUE(server);
  Clients clients(dir);
  const long atStart = gSyncs.load();
  Proc backup = clients.vldc(s, server->port(), {"incremental", "d:", "-subdir=yes"});
  ASSERT_TRUE(finish(backup)) << output(backup);
  ASSERT_EQ(backup.status, 0) << output(backup);
  EXPECT_LE(gSyncs.load() - atStart, 20) << "syncs during the backup";
  Proc restore = clients.vldc(s, server->port(), {"restore", "d:\\*", "e:\\", "-subdir=yes"});
  ASSERT_TRUE(finish(restore)) << output(restore);
  ASSERT_EQ(restore.status, 0) << output(restore);
  const auto restored = treeOf(s.dst);
  ASSERT_EQ(restored.count("big.bin"), 1u);
  EXPECT_TRUE(restored.at("big.bin") == big) << "the large object came back different";
  EXPECT_EQ(restored, treeOf(s.src));
}

// One database file, one server: a second one, in this process or as the
// program, refuses to start and names the file and the server that has
// it; once that one stops, the file may be served again.
TEST(OneServerPerFile, ASecondServerRefusesAndNamesTheFirst) {
  vldtest::TempDir dir;
  vldsrv::ServerConfig cfg;
  cfg.database = dir.file("server.db");
  auto first = startServer(cfg);
  ASSERT_TRUE(first);
  vldsrv::ServerConfig again = cfg;
  again.port = 0;
  vldsrv::TestServer second(again);
  EXPECT_FALSE(second.start());
  EXPECT_NE(second.error().find(cfg.database + " is served by another vldserver (process " +
                                std::to_string(::getpid()) + ", port " + std::to_string(first->port()) + ")"),
            std::string::npos)
      << second.error();
  // The program started on a name of the served file: refused, with the reason.
  auto refusedAsProgram = [&](const std::string &name) {
    Proc program = spawn(binaryDir() + "/tests/server/vldserver", {"--port", "0", "--db", name}, {}, "/dev/null",
                         dir.file("program.out"));
    EXPECT_TRUE(finish(program, std::chrono::seconds(60))) << name;
    EXPECT_EQ(program.status, 1) << name << ": " << output(program);
    EXPECT_NE(output(program).find("is served by another vldserver"), std::string::npos) << output(program);
    return output(program);
  };
  EXPECT_EQ(refusedAsProgram(cfg.database).find("listening"), std::string::npos);
  // Every other name of the file finds the first server: a symbolic link,
  // a hard link, a relative or roundabout spelling, and the data file the
  // first server writes, taken for a database.
  ASSERT_EQ(::symlink(cfg.database.c_str(), dir.file("link.db").c_str()), 0);
  ASSERT_EQ(::link(cfg.database.c_str(), dir.file("hard.db").c_str()), 0);
  const std::string roundabout = dir.file("sub") + "/../server.db";
  fs::create_directory(dir.file("sub"));
  const std::string relative = fs::relative(cfg.database).string();
  for (const std::string &name : {dir.file("link.db"), dir.file("hard.db"), roundabout, relative,
                                  cfg.database + "-data"}) {
    vldsrv::ServerConfig other = again;
    other.database = name;
    vldsrv::TestServer inProcess(other);
    EXPECT_FALSE(inProcess.start()) << name;
    EXPECT_NE(inProcess.error().find(name + " is served by another vldserver"), std::string::npos)
        << inProcess.error();
    refusedAsProgram(name);
  }
  EXPECT_FALSE(fs::exists(dir.file("link.db-data")));
  EXPECT_FALSE(fs::exists(dir.file("hard.db-data")));
  first->stop();
  vldsrv::TestServer third(again);
  EXPECT_TRUE(third.start()) << third.error();
}

// Administration beside a running server goes through the name the server
// serves, or a symbolic link to it (SQLite follows it to the same log); a
// hard link of the file would make its changes in a log of its own that
// the server never reads, so it is refused and changes nothing.
TEST(OneServerPerFile, AdministrationThroughAHardLinkOfAServedFileIsRefused) {
  vldtest::TempDir dir;
  vldsrv::ServerConfig cfg;
  cfg.database = dir.file("server.db");
  auto server = startServer(cfg);
  ASSERT_TRUE(server);
  ASSERT_EQ(::link(cfg.database.c_str(), dir.file("hard.db").c_str()), 0);
  ASSERT_EQ(::symlink(cfg.database.c_str(), dir.file("link.db").c_str()), 0);
  vldtest::writeFile(dir.file("admin-in"), "Secret1\n");
  auto add = [&](const std::string &name, const std::string &node) {
    Proc p = spawn(binaryDir() + "/tests/server/vldserver", {"--db", name, "node", "add", node}, {},
                   dir.file("admin-in"), dir.file("admin-out-" + node));
    EXPECT_TRUE(finish(p));
    return std::make_pair(p.status, output(p));
  };
  const auto hard = add(dir.file("hard.db"), "viahard");
  EXPECT_EQ(hard.first, 1) << hard.second;
  EXPECT_NE(hard.second.find("served by a vldserver under another name of the file"), std::string::npos)
      << hard.second;
  EXPECT_FALSE(fs::exists(dir.file("hard.db-wal")));
  EXPECT_EQ(add(dir.file("link.db"), "vialink").first, 0);
  EXPECT_EQ(add(cfg.database, "direct").first, 0);
  EXPECT_FALSE(server->store().findNode("VIAHARD"));
  EXPECT_TRUE(server->store().findNode("VIALINK"));
  EXPECT_TRUE(server->store().findNode("DIRECT"));
  // With no server on it, the hard link is a name like any other.
  server.reset();
  const auto later = add(dir.file("hard.db"), "later");
  EXPECT_EQ(later.first, 0) << later.second;
}

// The server records where an object's data lies from where its write
// landed in the data file, never from a length it kept: bytes another
// writer added to the file before a later backup leave that backup's
// objects readable, and the restore equals the source.
TEST(OneServerPerFile, DataIsFoundWhereItLanded) {
  vldtest::TempDir dir;
  auto all = stories(dir, 1, 12);
  const Story &s = all[0];
  vldsrv::ServerConfig cfg;
  cfg.database = dir.file("server.db");
  cfg.nodes.push_back({s.node, s.password, false, "", ""});
  auto server = startServer(cfg);
  ASSERT_TRUE(server);
  Clients clients(dir);
  Proc first = clients.vldc(s, server->port(), {"incremental", "d:", "-subdir=yes"});
  ASSERT_TRUE(finish(first));
  ASSERT_EQ(first.status, 0) << output(first);
  {
    const int fd = ::open(dir.file("server.db-data").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    const std::string other(1000, 'x');
    EXPECT_EQ(::write(fd, other.data(), other.size()), static_cast<ssize_t>(other.size()));
    ::close(fd);
  }
  makeTree(s.src + "/later", 12, 500, 7);
  Proc second = clients.vldc(s, server->port(), {"incremental", "d:", "-subdir=yes"});
  ASSERT_TRUE(finish(second));
  ASSERT_EQ(second.status, 0) << output(second);
  restoresEqual(clients, s, server->port());
}

// Nodes registered and schedules defined from the command line while a
// backup runs: the backup goes through untouched (no connection reset, no
// busy answer), every command succeeds, and the restore equals the source.
TEST(AdminBesideTheServer, ABackupRunsThroughAStreamOfCommands) {
  vldtest::TempDir dir;
  auto all = stories(dir, 1, 1500);
  const Story &s = all[0];
  vldsrv::ServerConfig cfg;
  cfg.database = dir.file("server.db");
  cfg.objectsPerTxn = 4;  // many transactions for the commands to fall between
  cfg.record = false;
  cfg.nodes.push_back({s.node, s.password, false, "", ""});
  auto server = startServer(cfg);
  ASSERT_TRUE(server);
  Clients clients(dir);
  Proc backup = clients.vldc(s, server->port(), {"incremental", "d:", "-subdir=yes"});
  int n = 0, failed = 0;
  std::string failures;
  while (!exited(backup.pid)) {
    const std::string tag = std::to_string(++n), in = dir.file("admin-in" + tag);
    vldtest::writeFile(in, "Pw" + tag + "\n");
    std::vector<std::string> cmd = n % 2 ? std::vector<std::string>{"node", "add", "extra" + tag}
                                         : std::vector<std::string>{"schedule", "define", "s" + tag, "incremental"};
    cmd.insert(cmd.begin(), {"--db", cfg.database});
    Proc p = spawn(binaryDir() + "/tests/server/vldserver", cmd, {}, in, dir.file("admin-out" + tag));
    ASSERT_TRUE(finish(p));
    if (p.status != 0) ++failed, failures += output(p);
  }
  ASSERT_TRUE(finish(backup));
  EXPECT_EQ(backup.status, 0) << output(backup);
  EXPECT_EQ(output(backup).find("VEQ0601E"), std::string::npos) << output(backup);
  EXPECT_GT(n, 1);
  EXPECT_EQ(failed, 0) << failures;
  EXPECT_EQ(server->busyAnswers(), 0);
  restoresEqual(clients, s, server->port());
}

// A client spoken for verb by verb (the server's authentication off): it
// holds a session exactly where a backup waits for its user, a transaction
// begun, objects and their data sent, no end, for as long as a test wants.
class WireSession {
 public:
  // receiveBuffer > 0: the connection's receive buffer is that small, so
  // that a client that stops reading stops the server's writes soon.
  WireSession(int port, const std::string &node, int receiveBuffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A server that fails to answer fails the test instead of hanging it.
    timeval tv{60, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return;
    send(vldsrv::encodeHeaderOnly(vldsrv::vIdentify));
    vldsrv::VerbBuilder on(vldsrv::vSignOn, 42);
    on.byteAt(4, 0x66);
    on.text(5, "WinNT");
    on.byteAt(9, 4);   // a backup session
    on.byteAt(10, 2);  // of a node
    on.text(11, node);
    on.text(15, "");
    on.text(20, "AMENG");
    send(on.finish());
    vldsrv::VerbBuilder enhanced(vldsrv::vSignOnEnhanced, 33);
    enhanced.u16At(4, 3);
    enhanced.u16At(6, 1);
    enhanced.u16At(10, 6);
    enhanced.text(12, "4.00");
    enhanced.byteAt(16, 1);
    send(enhanced.finish());
    const vldsrv::Verb id = next(), signOnE = next(), signOn = next(), auth = next();
    ok_ = id.code == vldsrv::vIdentifyResp && signOnE.code == vldsrv::vSignOnEResp &&
          signOn.code == vldsrv::vSignOnResp && signOn.bytes.size() > 8 && signOn.bytes[8] == 0 &&
          auth.code == vldsrv::vAuthResult;
  }
  ~WireSession() { close(); }
  WireSession(const WireSession &) = delete;
  WireSession &operator=(const WireSession &) = delete;
  bool ok() const { return ok_; }
  // How long a read waits for the server before the test fails.
  void patience(int seconds) {
    timeval tv{seconds, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void send(const vldsrv::Bytes &b) {
    if (!vldsrv::writeAll(fd_, b.data(), b.size())) ADD_FAILURE() << "send failed";
  }
  vldsrv::Verb next() {
    vldsrv::Verb v;
    if (vldsrv::readVerb(fd_, v) != vldsrv::ReadResult::Ok) v.code = 0;
    return v;
  }
  // A Ping answered: every verb sent before it has been handled.
  bool ping() {
    send(vldsrv::encodeHeaderOnly(vldsrv::vPing));
    return next().code == vldsrv::vPing;
  }
  void begin() { send(vldsrv::encodeHeaderOnly(vldsrv::vBeginTxn)); }
  // The client's EndTxn; the server's answer as vote and reason (0 0: none came).
  std::pair<int, int> end(uint8_t vote, uint8_t reason = 0) {
    send(vldsrv::encodeEndTxn(vote, reason));
    return answer();
  }
  // A file space of its own, its id from the server's listing.
  uint32_t addFileSpace(const std::string &name) {
    begin();
    vldsrv::VerbBuilder b(0xB0, 35);
    b.text(4, name);
    b.text(8, "NTFS");
    b.text(12, std::string(8, '\0'));
    b.byteAt(16, '\\');
    send(b.finish());
    if (end(1) != std::pair<int, int>(1, 0)) return 0;
    begin();
    vldsrv::VerbBuilder q(0xB3, 12);
    q.text(4, "");
    q.text(8, std::string(1, '\x18'));
    send(q.finish());
    uint32_t id = 0;
    for (vldsrv::Verb v = next(); v.code == 0xB4; v = next()) id = vldsrv::get32(&v.bytes.at(8));
    return id;
  }
  void backIns(uint32_t fs, const std::string &hl, const std::string &ll) {
    vldsrv::VerbBuilder b(0x8D, 43);
    b.u32At(4, fs);
    b.byteAt(8, 1);
    b.text(9, hl);
    b.text(13, ll);
    b.text(25, "");
    b.text(29, "at");
    send(b.finish());
  }
  // Object data in Data verbs of at most 60,000 bytes.
  void data(const std::string &bytes) {
    for (size_t at = 0; at < bytes.size(); at += 60000) {
      const std::string piece = bytes.substr(at, 60000);
      vldsrv::Bytes v = vldsrv::encodeHeaderOnly(0x07);
      v.insert(v.end(), piece.begin(), piece.end());
      vldsrv::put16(v, 0, static_cast<uint16_t>(v.size()));
      send(v);
    }
  }
  // Every active object of the file space as a restore gets it: listed,
  // then retrieved; low-level name -> data.
  std::map<std::string, std::string> restore(uint32_t fs) {
    askActive(fs);
    std::map<uint64_t, std::string> names;
    vldsrv::Verb v = next();
    for (; v.code == 0x0E; v = next())
      names[(uint64_t{vldsrv::get32(&v.bytes.at(29))} << 32) | vldsrv::get32(&v.bytes.at(33))] = lowName(v);
    EXPECT_EQ(v.code, vldsrv::vEndTxn);
    std::map<std::string, std::string> out;
    if (names.empty()) return out;
    begin();
    vldsrv::VerbBuilder r(0x48, 10);
    r.byteAt(4, 1);  // either repository
    std::string list;
    for (const auto &[id, name] : names)
      for (int shift = 56; shift >= 0; shift -= 8) list += static_cast<char>(id >> shift);
    r.text(6, list);
    send(r.finish());
    std::string *into = nullptr;
    for (v = next(); v.code != 0 && v.code != vldsrv::vEndTxn; v = next()) {
      if (v.code == 0x50) into = &out[names[(uint64_t{vldsrv::get32(&v.bytes.at(4))} << 32) |
                                           vldsrv::get32(&v.bytes.at(8))]];
      else if (v.code == 0x07 && into) into->append(v.bytes.begin() + 4, v.bytes.end());
      else if (v.code == 0x51) into = nullptr;
    }
    EXPECT_EQ(v.code, vldsrv::vEndTxn);
    return out;
  }
  // Asks for the active backup copies of the file space (BackQry): a
  // BackQryResp each, then the server's EndTxn.
  void askActive(uint32_t fs) {
    begin();
    vldsrv::VerbBuilder q(0x47, 43);
    q.text(4, "");
    q.u32At(8, fs);
    q.byteAt(12, 255);
    q.text(13, std::string(1, '\x18'));
    q.text(17, std::string(1, '\x18'));
    q.text(29, std::string(1, '\x18'));
    q.byteAt(33, 1);
    send(q.finish());
  }
  static std::string lowName(const vldsrv::Verb &resp) { return vldsrv::readText(resp, 66, 13).value_or("?"); }

 private:
  std::pair<int, int> answer() {
    const vldsrv::Verb v = next();
    if (v.code != vldsrv::vEndTxn || v.bytes.size() < 6) return {0, 0};
    return {v.bytes[4], v.bytes[5]};
  }
  int fd_ = -1;
  bool ok_ = false;
};

// A server on a database file for a node whose session waits for its user
// (password PW) and another node: a session kept waiting is answered busy
// soon.
vldsrv::ServerConfig besideConfig(const vldtest::TempDir &dir, const std::string &waiting, const Story &other) {
  vldsrv::ServerConfig cfg;
  cfg.database = dir.file("server.db");
  cfg.record = false;
  cfg.busyWaitMs = 1500;
  cfg.nodes.push_back({waiting, "PW", false, "", ""});
  cfg.nodes.push_back({other.node, other.password, false, "", ""});
  return cfg;
}

// While a session waits for its user: another node signs on and backs up,
// and a node is added from the command line beside the server; none is
// refused or answered busy.
void othersGoOn(const vldtest::TempDir &dir, Clients &clients, const Story &other, vldsrv::TestServer &server,
                const std::string &database) {
  Proc session = clients.vldc(other, server.port(), {"query", "session"});
  ASSERT_TRUE(finish(session));
  EXPECT_EQ(session.status, 0) << output(session);
  vldtest::writeFile(dir.file("admin-in"), "Newpw\n");
  Proc add = spawn(binaryDir() + "/tests/server/vldserver", {"--db", database, "node", "add", "newnode"}, {},
                   dir.file("admin-in"), dir.file("admin-out"));
  ASSERT_TRUE(finish(add));
  EXPECT_EQ(add.status, 0) << output(add);
  Proc backup = clients.vldc(other, server.port(), {"incremental", "d:", "-subdir=yes"});
  ASSERT_TRUE(finish(backup));
  EXPECT_EQ(backup.status, 0) << output(backup);
  EXPECT_EQ(server.busyAnswers(), 0);
}

// A backup left waiting for its user (at "Press Q again") holds nothing
// back: while its transaction stays open, with objects and data sent,
// another node signs on and backs up, and a node is added from the command
// line beside the server, none refused or answered busy. Then the waiting
// transaction commits (its objects come back whole, the first one's data
// stored on both sides of the other backup's), is aborted by its client,
// or is cut off with its connection: the last two leave nothing behind.
enum class StalledEnd { Commit, Abort, Cut };
void PrintTo(StalledEnd e, std::ostream *os) {
  *os << (e == StalledEnd::Commit ? "commit" : e == StalledEnd::Abort ? "abort" : "cut");
}
class StalledBackup : public ::testing::TestWithParam<StalledEnd> {};

TEST_P(StalledBackup, HoldsNoOtherSessionOrCommandBack) {
  vldtest::TempDir dir;
  auto all = stories(dir, 1, 30);
  const Story &other = all[0];
  const vldsrv::ServerConfig cfg = besideConfig(dir, "STALLED", other);
  auto server = startServer(cfg, 0);
  ASSERT_TRUE(server);
  WireSession waiting(server->port(), "STALLED");
  ASSERT_TRUE(waiting.ok());
  const uint32_t fs = waiting.addFileSpace("\\\\stalled\\c$");
  ASSERT_NE(fs, 0u);
  const std::string one = pattern(150000, 1), two = pattern(70000, 2);
  waiting.begin();
  waiting.backIns(fs, "\\DIR\\", "\\ONE.BIN");
  waiting.data(one.substr(0, 100000));
  ASSERT_TRUE(waiting.ping());

  Clients clients(dir);
  othersGoOn(dir, clients, other, *server, cfg.database);

  waiting.data(one.substr(100000));
  waiting.backIns(fs, "\\DIR\\", "\\TWO.BIN");
  waiting.data(two);
  std::map<std::string, std::string> want;
  switch (GetParam()) {
  case StalledEnd::Commit: {
    EXPECT_EQ(waiting.end(1), std::make_pair(1, 0));
    want = {{"\\ONE.BIN", one}, {"\\TWO.BIN", two}};
    // The first object's data lies in two runs of the data file, the other
    // backup's data between them.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(cfg.database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT length(druns) FROM objects WHERE ll = CAST('\\ONE.BIN' AS BLOB)", -1,
                                 &st, nullptr),
              SQLITE_OK);
    EXPECT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 32);
    sqlite3_finalize(st);
    sqlite3_close(db);
    break;
  }
  case StalledEnd::Abort:
    EXPECT_EQ(waiting.end(2, 3), std::make_pair(2, 3));
    break;
  case StalledEnd::Cut:
    ASSERT_TRUE(waiting.ping());
    waiting.close();
    ASSERT_TRUE(waitUntil([&] { return server->lastClose() == "peer closed"; }));
    break;
  }
  WireSession later(server->port(), "STALLED");
  ASSERT_TRUE(later.ok());
  const auto got = later.restore(fs);
  EXPECT_EQ(got.size(), want.size());
  for (const auto &[name, bytes] : want) {
    ASSERT_EQ(got.count(name), 1u) << name;
    EXPECT_TRUE(got.at(name) == bytes) << name << " came back different";
  }
  restoresEqual(clients, other, server->port());
  EXPECT_EQ(server->busyAnswers(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sessions, StalledBackup,
                         ::testing::Values(StalledEnd::Commit, StalledEnd::Abort, StalledEnd::Cut),
                         [](const ::testing::TestParamInfo<StalledEnd> &i) {
                           return i.param == StalledEnd::Commit ? "Commit" : i.param == StalledEnd::Abort ? "Abort" : "Cut";
                         });

// A listing whose client stops reading holds nothing back: a node's query
// of tens of thousands of objects, its client reading the first reply and
// then no more (as a console paused at "More follows"), fills the
// connection and leaves the server's write waiting. Meanwhile another node
// signs on and backs up and a node is added from the command line, none
// refused or answered busy. Then the first client reads on and gets every
// object once, in order, and the listing's closing commit.
TEST(ListingBesideOthers, AQueryWaitingForItsReaderHoldsNoOneBack) {
  vldtest::TempDir dir;
  auto all = stories(dir, 1, 30);
  const Story &other = all[0];
  const vldsrv::ServerConfig cfg = besideConfig(dir, "LISTER", other);
  auto server = startServer(cfg, 0);
  ASSERT_TRUE(server);
  // Far more replies than the server's send buffer and the client's
  // receive buffer hold together (some 330 bytes each, 8 MB in all).
  constexpr int kObjects = 25000;
  const std::string padding(200, 'P');  // names are kept folded
  auto nameOf = [&](int i) {
    char n[16];
    std::snprintf(n, sizeof n, "\\F%06d-", i);
    return n + padding;
  };
  WireSession lister(server->port(), "LISTER", 16 * 1024);
  ASSERT_TRUE(lister.ok());
  const uint32_t fs = lister.addFileSpace("\\\\lister\\c$");
  ASSERT_NE(fs, 0u);
  // Storing 25,000 objects in one transaction takes the sanitized server
  // tens of seconds on a busy machine: its answer may be long in coming.
  lister.patience(500);
  lister.begin();
  for (int i = 0; i < kObjects; ++i) lister.backIns(fs, "\\DIR\\", nameOf(i));
  ASSERT_EQ(lister.end(1), std::make_pair(1, 0));
  lister.askActive(fs);
  vldsrv::Verb first = lister.next();
  ASSERT_EQ(first.code, 0x0E);
  EXPECT_EQ(WireSession::lowName(first), nameOf(0));

  Clients clients(dir);
  othersGoOn(dir, clients, other, *server, cfg.database);

  int got = 1, outOfOrder = 0;
  vldsrv::Verb v = lister.next();
  for (; v.code == 0x0E; v = lister.next()) {
    if (WireSession::lowName(v) != nameOf(got)) ++outOfOrder;
    ++got;
  }
  EXPECT_EQ(got, kObjects);
  EXPECT_EQ(outOfOrder, 0);
  ASSERT_EQ(v.code, vldsrv::vEndTxn);
  EXPECT_EQ(v.bytes.at(4), 1);
  // The listing's session goes on: its next listing sees the same objects.
  lister.askActive(fs);
  int again = 0;
  for (v = lister.next(); v.code == 0x0E; v = lister.next()) ++again;
  EXPECT_EQ(again, kObjects);
  EXPECT_EQ(v.code, vldsrv::vEndTxn);
  restoresEqual(clients, other, server->port());
  EXPECT_EQ(server->busyAnswers(), 0);
}

// Listings on a database file one after another, as an incremental asks
// one per folder: each sees every object committed before it (none of an
// earlier listing's snapshot lingers), also from another session of the
// node, and a listing asked while another still streams gets its own rows.
TEST(ListingBesideOthers, EachListingSeesWhatWasCommittedBeforeIt) {
  vldtest::TempDir dir;
  auto all = stories(dir, 1, 1);
  const vldsrv::ServerConfig cfg = besideConfig(dir, "LISTER", all[0]);
  auto server = startServer(cfg, 0);
  ASSERT_TRUE(server);
  WireSession one(server->port(), "LISTER"), two(server->port(), "LISTER");
  ASSERT_TRUE(one.ok());
  ASSERT_TRUE(two.ok());
  const uint32_t fs = one.addFileSpace("\\\\lister\\c$");
  ASSERT_NE(fs, 0u);
  auto listed = [fs](WireSession &w) {
    w.askActive(fs);
    std::vector<std::string> names;
    vldsrv::Verb v = w.next();
    for (; v.code == 0x0E; v = w.next()) names.push_back(WireSession::lowName(v));
    EXPECT_EQ(v.code, vldsrv::vEndTxn);
    return names;
  };
  auto add = [fs](WireSession &w, const std::vector<std::string> &names) {
    w.begin();
    for (const std::string &n : names) w.backIns(fs, "\\DIR\\", n);
    EXPECT_EQ(w.end(1), std::make_pair(1, 0));
  };
  using Names = std::vector<std::string>;
  add(one, {"\\A"});
  EXPECT_EQ(listed(one), Names({"\\A"}));
  add(one, {"\\B"});
  EXPECT_EQ(listed(one), Names({"\\A", "\\B"}));
  EXPECT_EQ(listed(two), Names({"\\A", "\\B"}));
  add(two, {"\\C"});
  EXPECT_EQ(listed(one), Names({"\\A", "\\B", "\\C"}));
  // One listing left after its first reply while the other session lists.
  one.askActive(fs);
  EXPECT_EQ(WireSession::lowName(one.next()), "\\A");
  EXPECT_EQ(listed(two), Names({"\\A", "\\B", "\\C"}));
  vldsrv::Verb v = one.next();
  EXPECT_EQ(WireSession::lowName(v), "\\B");
  v = one.next();
  EXPECT_EQ(WireSession::lowName(v), "\\C");
  EXPECT_EQ(one.next().code, vldsrv::vEndTxn);
  add(two, {"\\D"});
  EXPECT_EQ(listed(one), Names({"\\A", "\\B", "\\C", "\\D"}));
  EXPECT_EQ(server->busyAnswers(), 0);
}

// The server's compression setting reaches the client: by default the
// client's COMPRESSION option decides, and a backup with it compresses a
// file that shrinks (the data file grows by less than half of it, the
// statistics give the reduction), sends one that would grow as it is under
// COMPRESSALWAYS no, and compressed anyway under COMPRESSALWAYS yes; every
// restore is byte-equal. A server set to "no" gets the file as it is.
TEST(Compression, TheServerSettingReachesTheClient) {
  vldtest::TempDir dir;
  auto all = stories(dir, 1, 0);
  const Story &s = all[0];
  std::string repeated;
  while (repeated.size() < 2000000) repeated += "the same line of text, again and again and again\n";
  const std::string noise = pattern(300000, 99);
  fs::create_directories(s.src);
  vldtest::writeFile(s.src + "/big.txt", repeated);
  vldtest::writeFile(s.src + "/noise.bin", noise);
  vldtest::writeFile(s.src + "/noise2.bin", noise.substr(1000));
  struct Run {
    const char *setting, *file, *always;
    bool shrinks;  // the data file grows by less than half of the file
  } runs[] = {{"client", "big.txt", "no", true},
              {"client", "noise.bin", "no", false},
              {"client", "noise2.bin", "yes", false},
              {"no", "big.txt", "no", false}};
  for (const Run &run : runs) {
    SCOPED_TRACE(std::string(run.setting) + " " + run.file + " compressalways " + run.always);
    vldtest::TempDir place;
    vldsrv::ServerConfig cfg;
    cfg.database = place.file("server.db");
    cfg.nodes.push_back({s.node, s.password, false, "", ""});
    ASSERT_TRUE(vldsrv::parseCompression(run.setting, cfg.compression));
    auto server = startServer(cfg);
    ASSERT_TRUE(server);
    Clients clients(dir);
    const std::string file = vldtest::readFile(s.src + "/" + run.file);
    const auto before = fs::file_size(place.file("server.db-data"));
    Proc backup = clients.vldc(s, server->port(),
                               {"selective", std::string("d:\\") + run.file, "-compression=yes",
                                std::string("-compressalways=") + run.always});
    ASSERT_TRUE(finish(backup));
    ASSERT_EQ(backup.status, 0) << output(backup);
    const auto grown = fs::file_size(place.file("server.db-data")) - before;
    if (run.shrinks) {
      EXPECT_LT(grown, file.size() / 2);
      EXPECT_EQ(output(backup).find("Objects compressed by:                                 0%"), std::string::npos)
          << output(backup);
    } else {
      EXPECT_GE(grown, file.size()) << output(backup);
    }
    Proc session = clients.vldc(s, server->port(), {"query", "session"});
    ASSERT_TRUE(finish(session));
    EXPECT_NE(output(session).find(std::string("Compression.............: ") +
                                   (std::string(run.setting) == "no" ? "No" : "Client decides")),
              std::string::npos)
        << output(session);
    Story into = s;
    into.dst = place.file("back");
    fs::create_directories(into.dst);
    Proc restore = clients.vldc(into, server->port(), {"restore", std::string("d:\\") + run.file, "e:\\"});
    ASSERT_TRUE(finish(restore));
    EXPECT_EQ(restore.status, 0) << output(restore);
    EXPECT_TRUE(vldtest::readFile(into.dst + "/" + run.file) == file) << "the restored file differs";
  }
}

// A transaction whose object data cannot be made durable is not committed,
// and its client is told so: the server answers the EndTxn with an abort
// (reason 2, the request cannot be met) and keeps none of its rows. Once
// the disk works again the same objects commit and come back whole.
TEST(Durability, ADataSyncThatFailsAbortsTheTransaction) {
  vldtest::TempDir dir;
  vldsrv::ServerConfig cfg;
  cfg.database = dir.file("server.db");
  cfg.record = false;
  cfg.nodes.push_back({"SYNCER", "PW", false, "", ""});
  auto server = startServer(cfg, 0);
  ASSERT_TRUE(server);
  WireSession s(server->port(), "SYNCER");
  ASSERT_TRUE(s.ok());
  const uint32_t fs = s.addFileSpace("\\\\syncer\\c$");
  ASSERT_NE(fs, 0u);
  const std::string one = pattern(90000, 7), two = pattern(1000, 8);
  auto send = [&] {
    s.begin();
    s.backIns(fs, "\\DIR\\", "\\ONE.BIN");
    s.data(one);
    s.backIns(fs, "\\DIR\\", "\\TWO.BIN");
    s.data(two);
  };
  send();
  gDataSyncsFail = true;
  const auto answer = s.end(1);
  gDataSyncsFail = false;
  EXPECT_EQ(answer, std::make_pair(2, 2));
  EXPECT_TRUE(s.restore(fs).empty());
  send();
  ASSERT_EQ(s.end(1), std::make_pair(1, 0));
  const auto got = s.restore(fs);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got.at("\\ONE.BIN") == one);
  EXPECT_TRUE(got.at("\\TWO.BIN") == two);
}

// An object verb sees its file space as the transaction has left it: one
// deleted earlier in the same transaction, or one of another node, refuses
// the insert (reason 20) and the whole transaction, even after an insert
// into it was taken.
TEST(FileSpaceInTransaction, AnInsertIntoAFileSpaceThatIsNotThereIsRefused) {
  vldtest::TempDir dir;
  vldsrv::ServerConfig cfg;
  cfg.database = dir.file("server.db");
  cfg.record = false;
  cfg.nodes.push_back({"OWNER", "PW", false, "", ""});
  cfg.nodes.push_back({"STRANGER", "PW", false, "", ""});
  auto server = startServer(cfg, 0);
  ASSERT_TRUE(server);
  WireSession owner(server->port(), "OWNER");
  ASSERT_TRUE(owner.ok());
  const uint32_t fs = owner.addFileSpace("\\\\owner\\c$");
  ASSERT_NE(fs, 0u);
  auto fsDel = [&] {
    vldsrv::VerbBuilder b(0xB2, 9);
    b.u32At(4, fs);
    b.byteAt(8, 1);  // every object, and the file space with them
    owner.send(b.finish());
  };
  const struct {
    const char *name;
    bool deleteFirst;   // the owner deletes the file space before the second insert
    bool byStranger;    // another node sends the inserts
  } cases[] = {{"deleted in the same transaction", true, false}, {"another node's file space", false, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<WireSession> stranger;
    WireSession *s = &owner;
    if (c.byStranger) {
      stranger = std::make_unique<WireSession>(server->port(), "STRANGER");
      ASSERT_TRUE(stranger->ok());
      s = stranger.get();
    }
    s->begin();
    if (!c.byStranger) {
      s->backIns(fs, "\\DIR\\", "\\FIRST.TXT");
      s->data(pattern(100, 1));
    }
    if (c.deleteFirst) fsDel();
    s->backIns(fs, "\\DIR\\", "\\SECOND.TXT");
    s->data(pattern(100, 2));
    EXPECT_EQ(s->end(1), std::make_pair(2, static_cast<int>(vldsrv::kReasonNoSuchFs)));
    // Nothing of the transaction landed: the file space is still there, empty.
    EXPECT_TRUE(owner.restore(fs).empty());
  }
}

// vldserver killed with SIGKILL at many points of a backup and of a
// restore, restarted on the same files: the database is whole, every row
// points at data that is there, and the backup and the restore run again
// to an inventory and a tree equal to the source.
class KilledServer {
 public:
  KilledServer(const vldtest::TempDir &dir, const Story &s) : dir_(dir) {
    vldtest::writeFile(dir.file("server.cfg"), "authentication on\nobjects 16\nnode " + s.node + " " + s.password +
                                                   "\n");
  }
  bool start() {
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (port_ == 0) port_ = 20000 + static_cast<int>((getpid() * 13 + attempt * 101) % 12000);
      proc_ = spawn(binaryDir() + "/tests/server/vldserver",
                    {"--port", std::to_string(port_), "--db", dir_.file("server.db"), "--config",
                     dir_.file("server.cfg")},
                    {}, "/dev/null", dir_.file("server.out"));
      const std::string want = "listening on 127.0.0.1 port " + std::to_string(port_);
      bool up = waitUntil([&] {
        if (exited(proc_.pid)) return true;
        return vldtest::readFile(dir_.file("server.out")).find(want) != std::string::npos;
      });
      if (up && vldtest::readFile(dir_.file("server.out")).find(want) != std::string::npos) return true;
      ::kill(proc_.pid, SIGKILL);
      ::waitpid(proc_.pid, nullptr, 0);
      port_ = 0;  // taken: another one
    }
    return false;
  }
  void kill9() {
    ::kill(proc_.pid, SIGKILL);
    ::waitpid(proc_.pid, nullptr, 0);
  }
  void stop() {
    ::kill(proc_.pid, SIGTERM);
    finish(proc_);
  }
  int port() const { return port_; }
  int64_t dataSize() const {
    struct stat st{};
    return ::stat(dir_.file("server.db-data").c_str(), &st) == 0 ? st.st_size : 0;
  }
  // Checks the files as a restart finds them: SQLite's integrity check,
  // and every object's data inside the data file. The active backup
  // copies' names, one each.
  std::multiset<std::string> inspect() const {
    std::multiset<std::string> active;
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(dir_.file("server.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr);
    EXPECT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)), "ok");
    sqlite3_finalize(st);
    const int64_t size = dataSize();
    if (sqlite3_prepare_v2(db, "SELECT hl, ll, state, repo, doff, dlen FROM objects", -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        const auto text = [&](int c) {
          const void *p = sqlite3_column_blob(st, c);
          return std::string(p ? static_cast<const char *>(p) : "", static_cast<size_t>(sqlite3_column_bytes(st, c)));
        };
        const int64_t off = sqlite3_column_int64(st, 4), len = sqlite3_column_int64(st, 5);
        if (off >= 0) {
          EXPECT_LE(off + len, size) << text(0) << text(1);
        }
        if (sqlite3_column_int(st, 2) == 1 && sqlite3_column_int(st, 3) == 11) active.insert(text(0) + text(1));
      }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return active;
  }

 private:
  const vldtest::TempDir &dir_;
  int port_ = 0;
  Proc proc_;
};

TEST(Durability, KilledAtManyPointsLosesOnlyTheOpenTransaction) {
  // The clients notice the killed server at once instead of waiting ten
  // seconds for late data at each cut.
  vldtest::ScopedEnv cutNoticed("VLDPLAT_ZEROREADWAIT", "200");
  vldtest::TempDir dir;
  auto all = stories(dir, 1, 160);
  const Story &s = all[0];
  KilledServer server(dir, s);
  Clients clients(dir);
  int64_t total = 0;
  for (const auto &e : fs::recursive_directory_iterator(s.src))
    if (e.is_regular_file()) total += static_cast<int64_t>(e.file_size());
  constexpr int kPoints = 5;
  // Backups cut at growing points: each run goes on from what the last
  // committed transaction left.
  for (int k = 1; k <= kPoints; ++k) {
    ASSERT_TRUE(server.start());
    const int64_t from = server.dataSize();
    // A client cut off gives up at once instead of waiting to reconnect.
    Proc run = clients.vldc(s, server.port(), {"incremental", "d:", "-subdir=yes", "-commrestartduration=0"});
    const int64_t cut = from + total * k / (kPoints + 1) / 2;
    waitUntil([&] { return server.dataSize() >= cut || exited(run.pid); });
    server.kill9();
    finish(run);
    server.inspect();
    if (HasFailure()) return;
  }
  ASSERT_TRUE(server.start());
  Proc full = clients.vldc(s, server.port(), {"incremental", "d:", "-subdir=yes"});
  ASSERT_TRUE(finish(full));
  EXPECT_EQ(full.status, 0) << output(full);
  server.stop();
  const auto active = server.inspect();
  // Every file and folder of the tree, and each once.
  std::set<std::string> unique(active.begin(), active.end());
  EXPECT_EQ(unique.size(), active.size());
  EXPECT_EQ(active.size(), treeOf(s.src).size() + 1);  // the tree's root folder too
  // Restores cut at growing points; after each, a restart restores the
  // whole tree into a fresh folder.
  const size_t files = filesBelow(s.src);
  for (int k = 1; k <= 3; ++k) {
    Story cutInto = s, whole = s;
    cutInto.dst = dir.file("cut" + std::to_string(k));
    whole.dst = dir.file("whole" + std::to_string(k));
    fs::create_directories(cutInto.dst);
    fs::create_directories(whole.dst);
    ASSERT_TRUE(server.start());
    Proc run = clients.vldc(cutInto, server.port(),
                            {"restore", "d:\\*", "e:\\", "-subdir=yes", "-commrestartduration=0"});
    waitUntil([&] { return filesBelow(cutInto.dst) >= files * static_cast<size_t>(k) / 4 || exited(run.pid); });
    server.kill9();
    finish(run);
    EXPECT_EQ(server.inspect(), active);
    ASSERT_TRUE(server.start());
    Proc again = clients.vldc(whole, server.port(), {"restore", "d:\\*", "e:\\", "-subdir=yes"});
    ASSERT_TRUE(finish(again));
    EXPECT_EQ(again.status, 0) << output(again);
    server.stop();
    EXPECT_EQ(treeOf(whole.dst), treeOf(s.src)) << "after the kill at restore point " << k;
  }
}

// The administration commands of the program, each with what it prints and
// its exit status, on one database in order.
TEST(AdminCommands, NodesAndSchedulesFromTheCommandLine) {
  vldtest::TempDir dir;
  const std::string db = dir.file("server.db");
  {
    // A server makes the database; the commands work on what it made.
    vldsrv::ServerConfig made;
    made.database = db;
    vldsrv::TestServer server(made);
    ASSERT_TRUE(server.start()) << server.error();
  }
  int n = 0;
  auto admin = [&](std::vector<std::string> args, const std::string &input = "") {
    const std::string in = dir.file("admin-in" + std::to_string(++n));
    vldtest::writeFile(in, input);
    args.insert(args.begin(), {"--db", db});
    Proc p = spawn(binaryDir() + "/tests/server/vldserver", args, {}, in, dir.file("admin-out" + std::to_string(n)));
    EXPECT_TRUE(finish(p));
    return std::make_pair(p.status, output(p));
  };
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"node", "add", "node1"}, "Secret1\n", 0, "node NODE1 registered"},
      {{"node", "add", "node1"}, "Other\n", 1, "registered already"},
      {{"node", "add", "node2"}, "", 1, "no password on standard input"},
      {{"node", "add", "node2"}, "two words\n", 1, "the password has a blank"},
      {{"node", "add", "node2"}, std::string(65, 'p') + "\n", 1, "the password is 65 characters long; at most 64"},
      {{"node", "add", "node2", "extra", "extra"}, "Pw2\n", 2, "node add takes a node name and at most a policy domain"},
      {{"node", "add", "node2", "STANDARD"}, "Pw2\n", 0, "node NODE2 registered"},
      {{"node", "password", "node2"}, "Newpw\n", 0, "password of node NODE2 set"},
      {{"node", "password", "nobody"}, "Newpw\n", 1, "no node NOBODY"},
      {{"schedule", "define", "nightly", "incremental", "--objects", "d:\\*", "--options", "-subdir=yes", "--start",
        "2030-01-02 03:04", "--window", "2h", "--period", "1d"},
       "", 0, "schedule NIGHTLY defined"},
      {{"schedule", "define", "hello", "command", "--start", "now"}, "", 2, "needs --command"},
      {{"schedule", "define", "hello", "frob"}, "", 2, "unknown action 'frob'"},
      {{"schedule", "define", "hello", "macro"}, "", 2, "a macro schedule needs --objects naming the macro file"},
      {{"schedule", "define", "hello", "command", "--command", "true", "--start", "yesterday"}, "", 2, "--start takes"},
      {{"schedule", "define", "hello", "command", "--command", "true", "--window", "0"}, "", 2, "--window takes"},
      {{"schedule", "define", "hello", "command", "--command", "true", "--start", "+10"}, "", 0, "defined"},
      {{"schedule", "associate", "nightly", "node1", "nobody"}, "", 1, "no node NOBODY"},
      {{"schedule", "associate", "nightly", "node1", "node2"}, "", 0, "node NODE2 associated with schedule NIGHTLY"},
      {{"schedule", "associate", "nothere", "node1"}, "", 1, "no schedule NOTHERE"},
      {{"schedule", "associate", "nightly"}, "", 2, "schedule associate needs a schedule name and at least one node name"},
      {{"schedule", "list"}, "", 0,
       "NIGHTLY  incremental  start 2030-01-02 03:04:00 UTC  window 2h  period 1d  objects \"d:\\*\"  options "
       "\"-subdir=yes\"  nodes NODE1 NODE2"},
      {{"schedule", "dissociate", "nightly", "node2"}, "", 0, "no longer associated"},
      {{"schedule", "dissociate", "nightly", "node2"}, "", 1, "is not associated"},
      {{"schedule", "delete", "hello"}, "", 0, "schedule HELLO deleted"},
      {{"schedule", "delete", "hello"}, "", 1, "no schedule HELLO"},
      {{"node", "list"}, "", 0, "NODE1  schedule NIGHTLY\nNODE2  domain STANDARD\n"},
      {{"prompt", "node1"}, "", 1, "no prompted client waiting"},
      {{"prompt", "nosuch"}, "", 1, "no node NOSUCH"},
      {{"node", "remove", "node2"}, "", 0, "node NODE2 removed"},
      {{"node", "remove", "node2"}, "", 1, "no node NODE2"},
      {{"node", "frob"}, "", 2, "unknown node command"},
  };
  for (const Case &c : cases) {
    const auto [status, out] = admin(c.args, c.input);
    std::string line;
    for (const auto &a : c.args) line += a + " ";
    EXPECT_EQ(status, c.status) << line << "\n" << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << line << "\n" << out;
    // A password never shows.
    if (!c.input.empty()) {
      EXPECT_EQ(out.find(c.input.substr(0, c.input.size() - 1)), std::string::npos) << out;
    }
  }
  // What the commands stored is what a server on the file finds.
  vldsrv::Store store;
  ASSERT_TRUE(store.open(db));
  ASSERT_TRUE(store.findNode("NODE1"));
  EXPECT_EQ(store.findNode("NODE1")->password, "SECRET1");
  EXPECT_FALSE(store.findNode("NODE2"));
  vldsrv::Scheduler sched;
  std::string err;
  ASSERT_TRUE(sched.open(store.handle(), err));
  const auto all = sched.schedules();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].first.name, "NIGHTLY");
  EXPECT_EQ(all[0].first.action, 0u);
  EXPECT_EQ(all[0].first.period, 86400);
  EXPECT_EQ(all[0].first.duration, 7200);
  EXPECT_EQ(all[0].second, std::vector<std::string>{"NODE1"});
}

// Only a server makes a database: every administration command on a path
// where there is none fails, names it, and leaves nothing behind.
TEST(AdminCommands, ACommandOnAMissingFileMakesNoDatabase) {
  vldtest::TempDir dir;
  const std::string db = dir.file("mistyped.db");
  const std::vector<std::vector<std::string>> commands = {
      {"node", "add", "node1"}, {"node", "list"}, {"node", "password", "node1"}, {"node", "remove", "node1"},
      {"schedule", "define", "s1", "incremental"}, {"schedule", "list"}, {"prompt", "node1"}};
  int n = 0;
  for (auto args : commands) {
    const std::string in = dir.file("in" + std::to_string(++n));
    vldtest::writeFile(in, "Secret1\n");
    std::string line;
    for (const auto &a : args) line += a + " ";
    args.insert(args.begin(), {"--db", db});
    Proc p = spawn(binaryDir() + "/tests/server/vldserver", args, {}, in, dir.file("out" + std::to_string(n)));
    ASSERT_TRUE(finish(p));
    EXPECT_EQ(p.status, 1) << line << output(p);
    EXPECT_NE(output(p).find("no database " + db), std::string::npos) << line << output(p);
    for (const char *made : {"", "-data", "-wal", "-shm"}) EXPECT_FALSE(fs::exists(db + made)) << line << made;
  }
}

// A database the user may only read is listed; a change to it says why it
// cannot be made. (Run as an unprivileged user: the super-user writes any
// file.)
TEST(AdminCommands, AFileTheUserMayOnlyReadIsListed) {
  vldtest::TempDir dir;
  const std::string folder = dir.file("ro"), db = folder + "/server.db";
  fs::create_directories(folder);
  {
    vldsrv::ServerConfig made;
    made.database = db;
    made.nodes.push_back({"NODE1", "PW1", false, "", ""});
    vldsrv::TestServer server(made);
    ASSERT_TRUE(server.start()) << server.error();
  }
  for (const auto &e : fs::directory_iterator(folder)) ::chmod(e.path().c_str(), 0444);
  ::chmod(folder.c_str(), 0555);
  ::chmod(dir.path().c_str(), 0755);
  const std::string program = binaryDir() + "/tests/server/vldserver";
  auto run = [&](const std::vector<std::string> &args, const std::string &tag) {
    std::vector<std::string> line = {"--db", db};
    line.insert(line.end(), args.begin(), args.end());
    std::string exe = program;
    if (::geteuid() == 0) {
      line.insert(line.begin(), {"-u", "nobody", "--", program});
      exe = "/usr/sbin/runuser";
    }
    vldtest::writeFile(dir.file("in-" + tag), "Pw2\n");
    Proc p = spawn(exe, line, {}, dir.file("in-" + tag), dir.file("out-" + tag));
    EXPECT_TRUE(finish(p));
    return std::make_pair(p.status, output(p));
  };
  const auto [listed, list] = run({"node", "list"}, "list");
  EXPECT_EQ(listed, 0) << list;
  EXPECT_EQ(list, "NODE1\n");
  const auto [scheduled, schedules] = run({"schedule", "list"}, "schedules");
  EXPECT_EQ(scheduled, 0) << schedules;
  const auto [added, add] = run({"node", "add", "node2"}, "add");
  EXPECT_EQ(added, 1) << add;
  EXPECT_NE(add.find("readonly"), std::string::npos) << add;
  ::chmod(folder.c_str(), 0755);
}

// The scheduler end to end, as a user drives it: vldserver on a database
// file, its nodes and schedules defined with its own commands while it
// runs, `vldc schedule` polling, then waiting in prompted mode until
// `vldserver prompt` calls it.
TEST(AdminCommands, PollingAndPromptedSchedulesDefinedOnTheCommandLine) {
  vldtest::TempDir dir;
  auto all = stories(dir, 1, 2);
  const Story &s = all[0];
  KilledServer server(dir, s);
  ASSERT_TRUE(server.start());
  int n = 0;
  auto admin = [&](std::vector<std::string> args, const std::string &input = "") {
    const std::string in = dir.file("admin-in" + std::to_string(++n));
    vldtest::writeFile(in, input);
    args.insert(args.begin(), {"--db", dir.file("server.db")});
    Proc p = spawn(binaryDir() + "/tests/server/vldserver", args, {}, in, dir.file("admin-out" + std::to_string(n)));
    EXPECT_TRUE(finish(p));
    return p.status;
  };
  ASSERT_EQ(admin({"node", "add", "sched1"}, "Schedpw\n"), 0);
  Story sched = s;
  sched.node = "SCHED1";
  sched.password = "Schedpw";
  const std::string polled = dir.file("polled"), prompted = dir.file("prompted");
  ASSERT_EQ(admin({"schedule", "define", "now1", "command", "--command", "echo polled > " + polled, "--start", "now",
                   "--window", "1h"}),
            0);
  ASSERT_EQ(admin({"schedule", "associate", "now1", "sched1"}), 0);
  Clients clients(dir);
  Proc polling = clients.vldc(sched, server.port(), {"schedule", "-schedcompleteaction=quit"});
  ASSERT_TRUE(finish(polling)) << output(polling);
  EXPECT_EQ(polling.status, 0) << output(polling);
  EXPECT_EQ(vldtest::readFile(polled), "polled\n");
  EXPECT_NE(output(polling).find("Scheduled event 'NOW1' completed successfully."), std::string::npos)
      << output(polling);

  // Prompted: nothing is due, the client waits for the server's call.
  ASSERT_EQ(admin({"schedule", "delete", "now1"}), 0);
  ASSERT_EQ(admin({"prompt", "sched1"}), 1);  // nobody waits yet
  const int clientPort = server.port() + 1;
  Proc waiting = clients.vldc(sched, server.port(),
                              {"schedule", "-schedmode=prompted", "-tcpclientaddress=127.0.0.1",
                               "-tcpclientport=" + std::to_string(clientPort), "-schedcompleteaction=quit"});
  // The client is listening once the server keeps its address.
  ASSERT_TRUE(waitUntil([&] {
    sqlite3 *db = nullptr;
    bool known = false;
    if (sqlite3_open_v2(dir.file("server.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt *st = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT 1 FROM sched_prompted WHERE node = 'SCHED1'", -1, &st, nullptr) == SQLITE_OK)
        known = sqlite3_step(st) == SQLITE_ROW;
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return known || exited(waiting.pid);
  }));
  ASSERT_FALSE(exited(waiting.pid)) << output(waiting);
  ASSERT_EQ(admin({"schedule", "define", "later1", "command", "--command", "echo prompted > " + prompted, "--start",
                   "now"}),
            0);
  ASSERT_EQ(admin({"schedule", "associate", "later1", "sched1"}), 0);
  EXPECT_EQ(admin({"prompt", "sched1"}), 0);
  ASSERT_TRUE(finish(waiting)) << output(waiting);
  EXPECT_EQ(waiting.status, 0) << output(waiting);
  EXPECT_EQ(vldtest::readFile(prompted), "prompted\n");
  EXPECT_NE(output(waiting).find("Scheduled event 'LATER1' completed successfully."), std::string::npos)
      << output(waiting);
  server.stop();
}

} // namespace

// ---- A store that lost data, a full disk, a stopped backup, a lost connection ----

namespace {

// The number after `label` on a statistics line of the client's output (-1
// when there is none); thousands separators are skipped.
long statistic(const std::string &out, const std::string &label) {
  const size_t at = out.find(label);
  if (at == std::string::npos) return -1;
  std::string digits;
  for (size_t i = at + label.size(); i < out.size() && out[i] != '\n'; ++i)
    if (std::isdigit(static_cast<unsigned char>(out[i]))) digits += out[i];
  return digits.empty() ? -1 : std::stol(digits);
}

size_t occurrences(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

std::string vldserverProgram() { return binaryDir() + "/tests/server/vldserver"; }

// Starts the vldserver program with args on a port the client takes, its
// output into out: true once it listens (p and port set).
bool serveProgram(Proc &p, int &port, const std::vector<std::string> &args, const std::string &out) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    port = 20000 + static_cast<int>((getpid() * 17 + attempt * 97) % 12000);
    std::vector<std::string> all{"--port", std::to_string(port)};
    all.insert(all.end(), args.begin(), args.end());
    p = spawn(vldserverProgram(), all, {}, "/dev/null", out);
    const std::string want = "listening on 127.0.0.1 port " + std::to_string(port);
    waitUntil([&] { return exited(p.pid) || vldtest::readFile(out).find(want) != std::string::npos; });
    if (vldtest::readFile(out).find(want) != std::string::npos) return true;
    ::kill(p.pid, SIGKILL);
    finish(p);
  }
  return false;
}

// What a restore left in the folder: every file equal to its source, and no
// temporary file of the client's. The number of files.
size_t expectWholeFiles(const Story &s) {
  const auto src = treeOf(s.src);
  size_t files = 0;
  for (const auto &[rel, body] : treeOf(s.dst)) {
    EXPECT_EQ(rel.find("~vldrst"), std::string::npos) << "a temporary file is left: " << rel;
    if (body == "/") continue;
    ++files;
    const auto was = src.find(rel);
    EXPECT_TRUE(was != src.end() && was->second == body) << rel << " is not the file that was backed up ("
                                                         << body.size() << " bytes)";
  }
  return files;
}

} // namespace

// A data file cut short or missing: the server does not start on it and
// names the file and the end its objects need; once the objects whose data
// is gone are marked lost it starts. A data file cut while the server runs
// is found at the restore. Either way the real client restores every other
// file whole, reports each lost one as damaged on the server, counts it
// failed, leaves nothing short or temporary on disk and ends with status 4.
TEST(LostData, ACutOrMissingDataFileRestoresNothingShort) {
  const struct {
    const char *name;
    bool missing;   // the data file is gone, else cut to half
    bool running;   // cut while the server runs
  } cases[] = {{"cut to half", false, false}, {"missing", true, false}, {"cut while the server runs", false, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    vldtest::TempDir dir;
    auto all = stories(dir, 1, 16);
    const Story &s = all[0];
    KilledServer server(dir, s);
    Clients clients(dir);
    ASSERT_TRUE(server.start());
    Proc backup = clients.vldc(s, server.port(), {"incremental", "d:", "-subdir=yes"});
    ASSERT_TRUE(finish(backup));
    ASSERT_EQ(backup.status, 0) << output(backup);
    const std::string db = dir.file("server.db"), data = db + "-data";
    const auto whole = static_cast<int64_t>(fs::file_size(data));
    if (!c.running) server.stop();
    if (c.missing) fs::remove(data);
    else fs::resize_file(data, static_cast<uintmax_t>(whole / 2));
    if (!c.running) {
      Proc refused = spawn(vldserverProgram(), {"--port", "0", "--db", db, "--config", dir.file("server.cfg")}, {},
                           "/dev/null", dir.file("refused.out"));
      ASSERT_TRUE(finish(refused));
      const std::string said = output(refused);
      EXPECT_NE(refused.status, 0) << said;
      EXPECT_EQ(said.find("listening"), std::string::npos) << said;
      EXPECT_NE(said.find(data + (c.missing ? " is missing" : " holds " + std::to_string(whole / 2) + " bytes")),
                std::string::npos)
          << said;
      EXPECT_NE(said.find("up to byte " + std::to_string(whole)), std::string::npos) << said;
      EXPECT_EQ(fs::exists(data), !c.missing) << "a refused start makes no data file";
      Proc mark = spawn(vldserverProgram(), {"--db", db, "data", "lost"}, {}, "/dev/null", dir.file("mark.out"));
      ASSERT_TRUE(finish(mark));
      EXPECT_EQ(mark.status, 0) << output(mark);
      EXPECT_NE(output(mark).find("marked lost"), std::string::npos) << output(mark);
      ASSERT_TRUE(server.start());
    }
    Proc restore = clients.vldc(s, server.port(), {"restore", "d:\\*", "e:\\", "-subdir=yes"});
    ASSERT_TRUE(finish(restore));
    server.stop();
    const std::string out = output(restore);
    EXPECT_EQ(restore.status, 4) << out;
    const size_t files = expectWholeFiles(s);
    // Every object is counted once: restored, or failed with its report
    // (a folder's data holds its attributes, and is lost as a file's is).
    const auto lost = static_cast<long>(occurrences(out, "The server's copy of "));
    EXPECT_GT(lost, 0) << out;
    EXPECT_EQ(statistic(out, "Total number of objects failed:"), lost) << out;
    EXPECT_EQ(statistic(out, "Total number of objects restored:") + lost, static_cast<long>(treeOf(s.src).size() + 1))
        << out;
    if (c.missing) EXPECT_EQ(files, 0u) << "with the data file gone, nothing can be restored whole";
  }
}

namespace {

// Backs up a tree with the real programs on a store that runs out of space
// (its data file may not grow past `limit`, or its folder is a small disk):
// the first backup fits; the second, of more data than is left, is
// answered with the out-of-space reason, which the client shows, counting
// the objects it could not store as failed, without reconnecting; the
// server says why. What the first backup stored restores whole.
void outOfSpace(const vldtest::TempDir &dir, const std::string &storeDir, int64_t limit) {
  auto all = stories(dir, 1, 12);
  Story s = all[0];
  std::string config = "authentication on\nobjects 16\nnode " + s.node + " " + s.password + "\n";
  const std::string db = storeDir + "/server.db";
  std::string cfgFile = dir.file("server.cfg");
  auto serve = [&](Proc &p, int &port, const std::string &out) {
    return serveProgram(p, port, {"--db", db, "--config", cfgFile}, out);
  };
  vldtest::writeFile(cfgFile, config);
  Clients clients(dir);
  Proc server;
  int port = 0;
  ASSERT_TRUE(serve(server, port, dir.file("server1.out")));
  Proc first = clients.vldc(s, port, {"incremental", "d:", "-subdir=yes"});
  ASSERT_TRUE(finish(first));
  ASSERT_EQ(first.status, 0) << output(first);
  ::kill(server.pid, SIGTERM);
  finish(server);
  const auto before = treeOf(s.src);
  // More than the store has room for.
  fs::create_directories(s.src + "/big");
  for (int i = 0; i < 8; ++i) vldtest::writeFile(s.src + "/big/b" + std::to_string(i) + ".bin", pattern(2 << 20, i + 1));
  if (limit >= 0) {
    vldtest::writeFile(cfgFile, config + "datalimit " +
                                    std::to_string(static_cast<int64_t>(fs::file_size(db + "-data")) + limit) + "\n");
  }
  ASSERT_TRUE(serve(server, port, dir.file("server2.out")));
  Proc second = clients.vldc(s, port, {"incremental", "d:", "-subdir=yes"});
  ASSERT_TRUE(finish(second));
  const std::string out = output(second);
  EXPECT_EQ(second.status, 4) << out;
  EXPECT_NE(out.find("VEQ1311E The server has no space left"), std::string::npos) << out;
  EXPECT_EQ(out.find("trying to reconnect"), std::string::npos) << out;
  EXPECT_EQ(out.find("does not answer as a VELD server"), std::string::npos) << out;
  EXPECT_GT(statistic(out, "Total number of objects failed:"), 0) << out;
  EXPECT_LT(statistic(out, "Total number of objects backed up:"), 8) << out;
  const std::string said = vldtest::readFile(dir.file("server2.out"));
  EXPECT_NE(said.find("the server is out of space"), std::string::npos) << said;
  EXPECT_NE(said.find("No space left on device"), std::string::npos) << said;
  // What was stored before is intact.
  Proc restore = clients.vldc(s, port, {"restore", "d:\\*", "e:\\", "-subdir=yes"});
  ASSERT_TRUE(finish(restore));
  EXPECT_EQ(restore.status, 0) << output(restore);
  ::kill(server.pid, SIGTERM);
  finish(server);
  const auto got = treeOf(s.dst);
  for (const auto &[rel, body] : before) {
    const auto it = got.find(rel);
    EXPECT_TRUE(it != got.end() && it->second == body) << rel;
  }
  expectWholeFiles(s);
}

} // namespace

// The data file may not grow past a limit (the server's setting that makes
// its writes fail as on a full disk): runs everywhere.
TEST(OutOfSpace, ABackupPastTheDataLimitIsRefusedWithItsReason) {
  vldtest::TempDir dir;
  outOfSpace(dir, dir.path(), 3 << 20);
}

// A real full disk: the store on a 12 MiB memory file system, mounted by
// the test (root only).
TEST(OutOfSpace, ABackupOnAFullDiskIsRefusedWithItsReason) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting the small file system needs root";
  vldtest::TempDir dir;
  const std::string mnt = dir.file("disk");
  fs::create_directories(mnt);
  if (::mount("vldtest", mnt.c_str(), "tmpfs", 0, "size=12m") != 0)
    GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mnt};
  outOfSpace(dir, mnt, -1);
}

// A write transaction another process holds on the database file, as
// sqlite3 holds one: let go by letGo or at the end.
class OutsideWriteLock {
 public:
  explicit OutsideWriteLock(const std::string &path) {
    held_ = sqlite3_open(path.c_str(), &db_) == SQLITE_OK &&
            sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~OutsideWriteLock() { letGo(); }
  OutsideWriteLock(const OutsideWriteLock &) = delete;
  OutsideWriteLock &operator=(const OutsideWriteLock &) = delete;
  bool held() const { return held_; }
  void letGo() {
    if (db_) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(db_);
    }
    db_ = nullptr;
    held_ = false;
  }

 private:
  sqlite3 *db_ = nullptr;
  bool held_ = false;
};

// Another process's write lock on the database is waited for as long as
// --busy-wait says, then answered: a start that must store its configured
// node fails, naming the lock; a backup's transaction gets the busy answer
// (reason 15), which its client shows, while the lock is still held, and
// goes through once it is let go. With a wait longer than the lock is
// held, a start waits for the lock and serves once it goes.
TEST(OutsideLock, IsWaitedForAsLongAsTheBusyWaitSaysThenAnsweredBusy) {
  vldtest::TempDir dir;
  auto all = stories(dir, 1, 3);
  const Story &s = all[0];
  const std::string db = dir.file("server.db");
  const std::string withNode = dir.file("node.cfg"), plain = dir.file("plain.cfg");
  vldtest::writeFile(withNode, "authentication on\nnode " + s.node + " " + s.password + "\n");
  vldtest::writeFile(plain, "authentication on\n");
  Clients clients(dir);
  Proc server;
  int port = 0;
  ASSERT_TRUE(serveProgram(server, port, {"--db", db, "--config", withNode}, dir.file("made.out")));
  ::kill(server.pid, SIGTERM);
  ASSERT_TRUE(finish(server));

  {
    OutsideWriteLock lock(db);
    ASSERT_TRUE(lock.held());
    Proc start = spawn(vldserverProgram(), {"--port", "0", "--db", db, "--config", withNode, "--busy-wait", "1"}, {},
                       "/dev/null", dir.file("start.out"));
    ASSERT_TRUE(finish(start));
    EXPECT_NE(start.status, 0) << output(start);
    EXPECT_NE(output(start).find("cannot store node " + s.node + ": database is locked"), std::string::npos)
        << output(start);
    EXPECT_EQ(output(start).find("listening"), std::string::npos) << output(start);

    // Nothing to store at the start: the server serves, and the backup's
    // transaction is answered busy.
    ASSERT_TRUE(serveProgram(server, port, {"--db", db, "--config", plain, "--busy-wait", "1"}, dir.file("serve.out")));
    Proc refused = clients.vldc(s, port, {"incremental", "d:", "-subdir=yes"});
    ASSERT_TRUE(finish(refused));
    EXPECT_NE(refused.status, 0) << output(refused);
    EXPECT_NE(output(refused).find("(server result 15)"), std::string::npos) << output(refused);
    EXPECT_EQ(output(refused).find("closed the connection"), std::string::npos) << output(refused);
    EXPECT_NE(vldtest::readFile(dir.file("serve.out")).find("another process held the database longer than the busy wait"),
              std::string::npos)
        << vldtest::readFile(dir.file("serve.out"));
    lock.letGo();
    Proc later = clients.vldc(s, port, {"incremental", "d:", "-subdir=yes"});
    ASSERT_TRUE(finish(later));
    EXPECT_EQ(later.status, 0) << output(later);
    ::kill(server.pid, SIGTERM);
    ASSERT_TRUE(finish(server));
  }

  // A start that stores its node waits for the lock as long as it is held
  // (past the ten seconds SQLite handles get elsewhere in the server), and
  // listens once it is let go.
  OutsideWriteLock lock(db);
  ASSERT_TRUE(lock.held());
  const std::string waited = dir.file("waited.out");
  Proc waiting = spawn(vldserverProgram(), {"--port", "0", "--db", db, "--config", withNode, "--busy-wait", "600"}, {},
                       "/dev/null", waited);
  std::this_thread::sleep_for(std::chrono::seconds(12));
  EXPECT_FALSE(exited(waiting.pid)) << "the start did not wait for the lock\n" << output(waiting);
  EXPECT_EQ(output(waiting).find("listening"), std::string::npos) << output(waiting);
  lock.letGo();
  EXPECT_TRUE(waitUntil([&] { return output(waiting).find("listening") != std::string::npos || exited(waiting.pid); }));
  EXPECT_NE(output(waiting).find("listening"), std::string::npos) << output(waiting);
  ::kill(waiting.pid, SIGTERM);
  finish(waiting);
}

// A backup stopped while it waits for the server's answer to a commit (a
// break, a hang-up, a termination): the statistics count every object the
// server committed, each once, and the objects queued but not committed as
// failed.
TEST(StoppedBackup, CountsWhatTheServerCommitted) {
  for (int signal : {SIGINT, SIGHUP, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    vldtest::TempDir dir;
    auto all = stories(dir, 1, 120);
    const Story &s = all[0];
    std::atomic<pid_t> client{0};
    vldsrv::ServerConfig cfg;
    cfg.record = false;
    cfg.objectsPerTxn = 16;
    cfg.nodes.push_back({s.node, s.password, false, "", ""});
    // The client is stopped once the server has committed its third
    // transaction, before the answer leaves.
    cfg.committedHook = [&client, signal](int n) {
      if (n == 3 && client.load() > 0) ::kill(client.load(), signal);
      if (n == 3) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    };
    auto server = startServer(cfg);
    ASSERT_TRUE(server);
    Clients clients(dir);
    Proc run = clients.vldc(s, server->port(), {"incremental", "d:", "-subdir=yes"});
    client = run.pid;
    ASSERT_TRUE(finish(run));
    const std::string out = output(run);
    EXPECT_NE(run.status, 0) << out;
    long committed = 0;
    for (const auto &f : server->inventory().fileSpaces(s.node))
      for (const auto &o : server->inventory().objects(f.id)) committed += o.state == 1;
    EXPECT_GT(committed, 0);
    EXPECT_EQ(statistic(out, "Total number of objects backed up:"), committed) << out;
    EXPECT_GT(statistic(out, "Total number of objects failed:"), 0) << out;
    server->stop();
  }
}

// A server that goes away in the middle of a backup: without reconnection
// the client names how the connection ended, never "does not answer as a
// VELD server"; with it, it reconnects and finishes the backup.
TEST(LostConnection, NamesItselfAndIsTakenUpAsTheOptionsAllow) {
  vldtest::ScopedEnv quickReconnect("VLD_RESTART_INTERVAL_MS", "20");
  vldtest::ScopedEnv cutNoticed("VLDPLAT_ZEROREADWAIT", "200");
  for (const char *duration : {"0", "1"}) {
    SCOPED_TRACE(std::string("COMMRESTARTDURATION ") + duration);
    vldtest::TempDir dir;
    auto all = stories(dir, 1, 60);
    Story &s = all[0];
    s.optionsFile = dir.file("client.opt");
    vldtest::writeFile(s.optionsFile, std::string("COMMRESTARTDURATION ") + duration + "\n");
    vldsrv::ServerConfig cfg;
    cfg.record = false;
    cfg.objectsPerTxn = 8;
    cfg.nodes.push_back({s.node, s.password, false, "", ""});
    auto server = startServer(cfg);
    ASSERT_TRUE(server);
    server->dropAt(vldsrv::vBackIns, 20);
    Clients clients(dir);
    Proc run = clients.vldc(s, server->port(), {"incremental", "d:", "-subdir=yes"});
    ASSERT_TRUE(finish(run));
    const std::string out = output(run);
    EXPECT_EQ(out.find("does not answer as a VELD server"), std::string::npos) << out;
    if (std::string(duration) == "0") {
      EXPECT_EQ(run.status, 4) << out;
      EXPECT_TRUE(out.find("the server closed the connection") != std::string::npos ||
                  out.find("the connection was reset") != std::string::npos)
          << out;
    } else {
      EXPECT_EQ(run.status, 0) << out;
      EXPECT_NE(out.find("The connection to the server was restored"), std::string::npos) << out;
    }
    server->stop();
  }
}

// The smaller faults of a start: one that fails (the port taken) leaves no
// file it made behind; a database file that is empty is said to become a
// new store; the data file named as a database for the administration
// beside its server is called so.
TEST(ServerStart, AFailedStartLeavesNothingAndTheFilesAreNamed) {
  vldtest::TempDir dir;
  const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(taken, reinterpret_cast<sockaddr *>(&a), &len);
  const std::string db = dir.file("new.db");
  Proc p = spawn(vldserverProgram(), {"--port", std::to_string(ntohs(a.sin_port)), "--db", db}, {}, "/dev/null",
                 dir.file("taken.out"));
  ASSERT_TRUE(finish(p));
  ::close(taken);
  EXPECT_NE(p.status, 0) << output(p);
  for (const char *suffix : {"", "-data", "-wal", "-shm"}) EXPECT_FALSE(fs::exists(db + suffix)) << db + suffix;

  const std::string empty = dir.file("empty.db");
  vldtest::writeFile(empty, "");
  Proc onEmpty = spawn(vldserverProgram(), {"--port", "0", "--db", empty}, {}, "/dev/null", dir.file("empty.out"));
  EXPECT_TRUE(waitUntil([&] { return output(onEmpty).find("listening") != std::string::npos || exited(onEmpty.pid); }));
  EXPECT_NE(output(onEmpty).find(empty + " is an empty file: a new store is made in it"), std::string::npos)
      << output(onEmpty);
  Proc admin = spawn(vldserverProgram(), {"--db", empty + "-data", "node", "list"}, {}, "/dev/null",
                     dir.file("admin.out"));
  ASSERT_TRUE(finish(admin));
  EXPECT_NE(admin.status, 0);
  EXPECT_NE(output(admin).find(empty + "-data is the data file of " + empty), std::string::npos) << output(admin);
  EXPECT_EQ(output(admin).find("hard link"), std::string::npos) << output(admin);
  ::kill(onEmpty.pid, SIGTERM);
  finish(onEmpty);
}

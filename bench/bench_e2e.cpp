// End to end, as the user runs it (a program, not a timed test): vldserver
// on an SQLite file with authentication on, as the demo starts it, and vldc
// run as a process for each command, against a reference tool run on the
// same tree in the same run. Reference and subject alternate in pairs (the
// reference goes first in even pairs, second in odd ones); each row prints,
// over its pairs, the median and the spread (lowest to highest) of the wall
// time and of the CPU time of both sides (vldc and the server together
// against the reference), and of the ratio within each pair. Every process
// this program starts inherits its CPU set (--cpus), so client, server and
// reference share the same cores.
//
// Rows (--rows, comma-separated):
//   full     first incremental of a tree into an empty server, against
//            `rsync -a` into an empty folder (each size of --files), the
//            tree read into the page cache before each side; also vldc's
//            CPU time per file, its system part and the client's waits per
//            file (reads from the disk show there), and for each size after
//            the first the ratio of its CPU per file to the first's, which
//            --files 100000,1000000 shows flat or growing with the tree;
//   incr     unchanged incremental of the same tree, against `rsync -an` to an
//            up-to-date copy (each size of --incr-files); also the client's
//            peak memory per file, as the growth of its peak RSS from a
//            1,000-file tree to this one;
//   restore  whole-tree restore into an empty folder, against `tar -x` of the
//            same tree from a tar file (each size of --restore-files);
//   big      selective backup of one large file (no compression), against
//            `cp` of the same file and against `cp` followed by `sync` of the
//            copy (the backup ends only when the server has synced it); and
//            its restore, against `cp`.
// The tree rows run on each kind of --trees: "uniform" (files of 1 to 4 KB of
// letters) and "mixed" (0 to 64 KiB, sizes log-uniform, every other file
// random bytes, the rest lines of text), and for each number of files a
// folder in --per-folder (a folder's listing and its server objects are
// what the walk holds while it merges the folder: few large folders and many
// small ones stress it differently).
//
// Usage: bench_e2e [--rows full,incr,restore,big] [--trees uniform,mixed]
//   [--files 20000,100000] [--incr-files 100000] [--restore-files 20000]
//   [--per-folder 200] [--mib 1024] [--runs 3] [--quick 0|1] [--cpus 0,1]
//   [--dir DIR] [--server PATH] [--vldc PATH] [--msgdir DIR]
// The incremental at every shape: bench_e2e --rows incr --trees uniform
//   --incr-files 20000,100000 --per-folder 50,200,1000,20000
// A quick try: bench_e2e --quick 1 (2,000 files for every tree row, 64 MiB
// for the large file, three pairs).

#include "bench_args.h"
#include "bench_server.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#ifndef VLDC_PATH
#define VLDC_PATH "vldc"
#endif
#ifndef VLD_MSG_DIR
#define VLD_MSG_DIR "."
#endif

namespace fs = std::filesystem;

namespace {

const char *const kNode = "BENCHNODE";
const char *const kPassword = "benchpw42";

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::vector<std::string> split(const std::string &text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) out.push_back(item);
  return out;
}

struct Result {
  double seconds = 0;
  double cpuSeconds = 0;        // the process's user and system time, its waited-for children included
  double serverCpuSeconds = 0;  // vldc runs: the server's user and system time meanwhile
  double systemSeconds = 0;     // the system part of cpuSeconds
  long waits = 0;               // times the process gave up the processor to wait (disk, socket)
  long peakRssKiB = 0;
  bool ok = false;
};

// A running process's user and system time so far, in seconds (0 when unknown).
double processCpu(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i == 14 || i == 15) ticks += std::atof(field.c_str());
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Runs a program with extra environment entries and the given standard
// input; its output goes to the log file. Wall-clock time from the fork to
// the end of the wait, and the child's peak resident set.
Result runProcess(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                  const std::string &input, const std::string &log) {
  Result r;
  int in[2];
  if (pipe(in) != 0) return r;
  const double t0 = now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    close(in[0]);
    close(in[1]);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
      close(out);
    }
    for (const std::string &e : env) putenv(const_cast<char *>(e.c_str()));
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  if (pid < 0) {
    close(in[1]);
    return r;
  }
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
    // The child may not read its input; its status tells.
  }
  close(in[1]);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  r.seconds = now() - t0;
  r.cpuSeconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                 static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  r.systemSeconds = static_cast<double>(ru.ru_stime.tv_sec) + static_cast<double>(ru.ru_stime.tv_usec) / 1e6;
  r.waits = ru.ru_nvcsw;
  r.peakRssKiB = ru.ru_maxrss;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!r.ok) std::fprintf(stderr, "bench_e2e: %s ended with status %d (see %s)\n", argv[0].c_str(), status, log.c_str());
  return r;
}

Result runShell(const std::string &cmd, const std::string &log) {
  return runProcess({"/bin/sh", "-c", cmd}, {}, "", log);
}

void untimed(const std::string &cmd, const std::string &log) {
  if (!runShell(cmd, log).ok) std::fprintf(stderr, "bench_e2e: set-up step failed: %s\n", cmd.c_str());
}

// The median, lowest and highest of a row's figures.
struct Spread {
  double median = 0, low = 0, high = 0;
};

Spread spreadOf(std::vector<double> v) {
  Spread s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  s.low = v.front();
  s.high = v.back();
  return s;
}

std::string show(const Spread &s, const char *unit) {
  char text[96];
  std::snprintf(text, sizeof text, "%.2f%s (%.2f-%.2f)", s.median, unit, s.low, s.high);
  return text;
}

// Small files of 1 to 4 KB of letters, perFolder to a folder.
void makeUniformTree(const std::string &root, long files, unsigned seed, long perFolder = 200) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> size(1024, 4096);
  std::string body;
  for (long i = 0; i < files; ++i) {
    const std::string sub = root + "/d" + std::to_string(i / perFolder);
    if (i % perFolder == 0) fs::create_directories(sub);
    body.resize(static_cast<size_t>(size(gen)));
    for (auto &c : body) c = static_cast<char>('a' + gen() % 26);
    std::ofstream(sub + "/f" + std::to_string(i) + ".txt", std::ios::binary) << body;
  }
}

// Files of 0 to 64 KiB, their sizes log-uniform (as many below 256 bytes as
// between 256 bytes and 64 KiB, about), 200 to a folder: the even ones
// random bytes, the odd ones lines of words.
void makeMixedTree(const std::string &root, long files, unsigned seed, long perFolder) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> logSize(0.0, std::log(65537.0));
  static const char *const kWords[] = {"backup", "the", "server", "of", "file", "a", "restore", "version",
                                       "node", "and", "policy", "to", "folder", "in", "data", "volume"};
  std::string body;
  for (long i = 0; i < files; ++i) {
    const std::string sub = root + "/m" + std::to_string(i / perFolder);
    if (i % perFolder == 0) fs::create_directories(sub);
    const size_t size = static_cast<size_t>(std::exp(logSize(gen))) - 1;
    body.clear();
    if (i % 2 == 0) {
      body.resize(size);
      for (auto &c : body) c = static_cast<char>(gen());
      std::ofstream(sub + "/r" + std::to_string(i) + ".bin", std::ios::binary) << body;
    } else {
      for (size_t col = 0; body.size() < size;) {
        const std::string w = kWords[gen() % 16];
        body += w;
        col += w.size() + 1;
        if (col > 70) {
          body += '\n';
          col = 0;
        } else {
          body += ' ';
        }
      }
      body.resize(size);
      std::ofstream(sub + "/t" + std::to_string(i) + ".txt", std::ios::binary) << body;
    }
  }
}

void makeTree(const std::string &kind, const std::string &root, long files, unsigned seed, long perFolder) {
  if (kind == "mixed")
    makeMixedTree(root, files, seed, perFolder);
  else
    makeUniformTree(root, files, seed, perFolder);
}

// One side of a pair: wall time, CPU time (for vldc, its own and the
// server's meanwhile), peak RSS.
struct Sample {
  double wall = 0, cpu = 0, clientCpu = 0, serverCpu = 0, clientSys = 0;
  long clientWaits = 0;
  long rssKiB = 0;
  bool ok = false;
};

Sample sampleOf(const Result &r) {
  return {r.seconds, r.cpuSeconds + r.serverCpuSeconds, r.cpuSeconds, r.serverCpuSeconds, r.systemSeconds,
          r.waits, r.peakRssKiB, r.ok};
}

// A row's pairs: the reference and the subject of each, in order.
struct Pairs {
  std::vector<Sample> ref, sub;
  bool ok() const {
    for (const Sample &s : sub)
      if (!s.ok) return false;
    for (const Sample &s : ref)
      if (!s.ok) return false;
    return !sub.empty();
  }
  long peakRssKiB() const {
    long most = 0;
    for (const Sample &s : sub) most = std::max(most, s.rssKiB);
    return most;
  }
  // A figure of vldc's over the pairs, divided by the number of files: its
  // CPU time in microseconds (which should stay flat as the tree grows),
  // the system part of it and its waits (where reading files the page
  // cache no longer holds shows).
  template <class Of>
  std::vector<double> clientPerFile(long files, Of of) const {
    std::vector<double> out;
    for (const Sample &s : sub) out.push_back(of(s) / static_cast<double>(std::max(1L, files)));
    return out;
  }
};

class Bench {
 public:
  std::string dir, server, vldc, msgDir;
  int runs = 3;

  // A server on a fresh database file; false when it did not start.
  bool startServer() {
    stopServer();
    const std::string db = dir + "/server" + std::to_string(++dbCount_) + ".db";
    fs::remove(db);
    {
      std::ofstream cfg(dir + "/server.cfg");
      cfg << "authentication on\nnode " << kNode << " " << kPassword << "\n";
    }
    // The client's TCPPORT takes 1000 to 32767: a free one from a random start.
    std::mt19937 gen(static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(dbCount_));
    for (int attempt = 0; attempt < 20; ++attempt) {
      const int candidate = 20000 + static_cast<int>(gen() % 12000);
      const int got = benchStartServerArgs(
          server, {"--port", std::to_string(candidate), "--db", db, "--config", dir + "/server.cfg"}, &pid_);
      if (got == candidate) {
        port_ = got;
        return true;
      }
      benchStopServer(&pid_);
    }
    std::fprintf(stderr, "bench_e2e: vldserver did not start (%s)\n", server.c_str());
    return false;
  }
  void stopServer() { benchStopServer(&pid_); }

  // vldc with the drives given ("D=/path;E=/path"), the password on its input.
  Result client(const std::vector<std::string> &args, const std::string &drives) {
    std::vector<std::string> argv = {vldc};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(std::string("-nodename=") + kNode);
    argv.push_back("-tcpserveraddress=127.0.0.1");
    argv.push_back("-tcpport=" + std::to_string(port_));
    const std::vector<std::string> env = {"VLD_DIR=" + msgDir, "VLDPLAT_STATE=" + dir + "/state",
                                          "VLDPLAT_DRIVES=C=/,label=SYSTEM;" + drives, "VLD_CONFIG=" + dir + "/vld.opt"};
    const double before = processCpu(pid_);
    Result r = runProcess(argv, env, std::string(kPassword) + "\n", dir + "/vldc.log");
    r.serverCpuSeconds = processCpu(pid_) - before;
    return r;
  }

  // Runs `runs` pairs, alternating which side goes first.
  template <class Ref, class Sub, class Prep>
  Pairs pair(Ref ref, Sub sub, Prep prep) {
    Pairs p;
    for (int r = 0; r < runs; ++r) {
      for (int k = 0; k < 2; ++k) {
        const bool refTurn = (k == 0) == (r % 2 == 0);
        prep(refTurn);
        sync();
        if (refTurn)
          p.ref.push_back(sampleOf(ref()));
        else
          p.sub.push_back(sampleOf(sub()));
      }
    }
    return p;
  }

 private:
  int port_ = -1;
  pid_t pid_ = 0;
  int dbCount_ = 0;
};

// Prints a row: wall and CPU of both sides and the ratio of each pair, as
// medians with their spread. A time row's goal is on vldc / reference; a
// speed row's (speed = true) on reference / vldc.
void printRow(const std::string &title, const char *reference, const Pairs &p, bool speed, const char *goal) {
  std::vector<double> subWall, refWall, subCpu, refCpu, clientCpu, serverCpu, wallRatio, cpuRatio;
  for (size_t i = 0; i < p.sub.size() && i < p.ref.size(); ++i) {
    const Sample &s = p.sub[i], &r = p.ref[i];
    subWall.push_back(s.wall);
    refWall.push_back(r.wall);
    subCpu.push_back(s.cpu);
    refCpu.push_back(r.cpu);
    clientCpu.push_back(s.clientCpu);
    serverCpu.push_back(s.serverCpu);
    if (speed) {
      wallRatio.push_back(s.wall > 0 ? r.wall / s.wall : 0);
      cpuRatio.push_back(s.cpu > 0 ? r.cpu / s.cpu : 0);
    } else {
      wallRatio.push_back(r.wall > 0 ? s.wall / r.wall : 0);
      cpuRatio.push_back(r.cpu > 0 ? s.cpu / r.cpu : 0);
    }
  }
  const char *measure = speed ? "speed of" : "times";
  std::printf("%s (%zu pairs)%s\n", title.c_str(), subWall.size(), p.ok() ? "" : "; A STEP FAILED");
  std::printf("    wall: vldc %s, %s %s; %s %s %s (goal %s)\n", show(spreadOf(subWall), " s").c_str(), reference,
              show(spreadOf(refWall), " s").c_str(), show(spreadOf(wallRatio), "").c_str(), measure, reference, goal);
  std::printf("    cpu:  vldc %s + vldserver %s, %s %s; %s %s %s\n", show(spreadOf(clientCpu), " s").c_str(),
              show(spreadOf(serverCpu), " s").c_str(), reference, show(spreadOf(refCpu), " s").c_str(),
              show(spreadOf(cpuRatio), "").c_str(), measure, reference);
  std::fflush(stdout);
}

std::string filesTitle(const char *what, const std::string &kind, long files, long perFolder) {
  std::string title = std::string(what) + ", " + kind + " tree, " + std::to_string(files) + " files";
  if (perFolder != 200) title += ", " + std::to_string(perFolder) + " a folder";
  return title;
}

bool listed(const std::vector<long> &sizes, long n) { return std::find(sizes.begin(), sizes.end(), n) != sizes.end(); }

}  // namespace

int main(int argc, char **argv) {
  std::string rows = "full,incr,restore,big", trees = "uniform,mixed", sizes = "20000,100000", incrSizes = "100000",
              restoreSizes = "20000", cpus = "0,1", perFolder = "200";
  std::string dir = "/tmp/bench_e2e", server = VLDSERVER_PATH, vldc = VLDC_PATH, msgDir = VLD_MSG_DIR;
  long mib = 1024, runs = 3, quick = 0;
  if (!benchParseArgs(argc, argv,
                      {{"--rows", &rows}, {"--trees", &trees}, {"--files", &sizes}, {"--incr-files", &incrSizes},
                       {"--restore-files", &restoreSizes}, {"--per-folder", &perFolder}, {"--mib", &mib}, {"--runs", &runs}, {"--quick", &quick},
                       {"--cpus", &cpus}, {"--dir", &dir}, {"--server", &server}, {"--vldc", &vldc},
                       {"--msgdir", &msgDir}},
                      "bench_e2e [--rows full,incr,restore,big] [--trees uniform,mixed] [--files 20000,100000] "
                      "[--incr-files 100000] [--restore-files 20000] [--per-folder 200] [--mib 1024] [--runs 3] "
                      "[--quick 0|1] "
                      "[--cpus 0,1] [--dir DIR] [--server PATH] [--vldc PATH] [--msgdir DIR]"))
    return 2;
  if (quick) {
    sizes = incrSizes = restoreSizes = "2000";
    mib = std::min(mib, 64L);
  }
  const std::vector<std::string> rowList = split(rows);
  auto wants = [&](const char *row) { return std::find(rowList.begin(), rowList.end(), row) != rowList.end(); };
  std::vector<long> fileCounts, incrCounts, restoreCounts;
  for (const std::string &s : split(sizes)) fileCounts.push_back(std::atol(s.c_str()));
  for (const std::string &s : split(incrSizes)) incrCounts.push_back(std::atol(s.c_str()));
  for (const std::string &s : split(restoreSizes)) restoreCounts.push_back(std::atol(s.c_str()));
  // Every size some row wants, in order.
  std::vector<long> allCounts;
  for (const std::vector<long> *list : {&fileCounts, &incrCounts, &restoreCounts})
    for (long n : *list)
      if (!listed(allCounts, n)) allCounts.push_back(n);
  std::sort(allCounts.begin(), allCounts.end());

  cpu_set_t set;
  CPU_ZERO(&set);
  for (const std::string &c : split(cpus)) CPU_SET(std::atoi(c.c_str()), &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) std::perror("bench_e2e: sched_setaffinity");

  fs::remove_all(dir);
  fs::create_directories(dir + "/state");
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  std::ofstream(dir + "/vld.opt") << "COMPRESSION no\n";
  const std::string log = dir + "/setup.log";

  Bench b;
  b.dir = dir;
  b.server = server;
  b.vldc = fs::absolute(vldc).string();
  if (vldc.find('/') == std::string::npos) b.vldc = vldc;
  b.msgDir = msgDir;
  b.runs = static_cast<int>(std::max(1L, runs));
  std::printf("bench_e2e: cpus %s, %d pairs per row; figures are medians (lowest-highest) over the pairs; "
              "ratio = vldc / reference within a pair, speed = reference / vldc\n",
              cpus.c_str(), b.runs);
  std::fflush(stdout);
  int failures = 0;

  // The 1,000-file tree for the memory slope.
  if (wants("incr")) makeUniformTree(dir + "/t1000", 1000, 7);
  std::vector<long> perFolders;
  for (const std::string &s : split(perFolder)) perFolders.push_back(std::max(1L, std::atol(s.c_str())));
  // Each kind of tree at each number of files a folder.
  std::vector<std::pair<std::string, long>> shapes;
  for (const std::string &kind : split(trees))
    for (long per : perFolders) shapes.emplace_back(kind, per);
  for (const auto &shape : shapes) {
    const std::string &kind = shape.first;
    const long per = shape.second;
    // The full row's smallest size: its median CPU per file, the base of the
    // growth printed for the larger sizes.
    long baseFiles = 0;
    double baseMicros = 0;
    for (long files : allCounts) {
      const bool full = wants("full") && listed(fileCounts, files);
      const bool incr = wants("incr") && listed(incrCounts, files);
      const bool restore = wants("restore") && listed(restoreCounts, files);
      if (!full && !incr && !restore) continue;
      const std::string tree = dir + "/tree" + std::to_string(files);
      makeTree(kind, tree, files, 1, per);
      const std::string drives = "D=" + tree + ",label=DATA;S=" + dir + "/t1000,label=SMALL";
      if (!b.startServer()) return 1;

      if (full) {
        // Each vldc run gets a fresh server; each rsync an empty folder.
        // Both sides find the tree read once just before them, so that as
        // far as memory allows neither reads it from the disk: a large
        // tree the page cache has partly dropped (the other side's copy,
        // the server's store) would put the disk's cost into the system
        // time and make the CPU per file grow with the tree.
        const Pairs p = b.pair([&] { return runShell("rsync -a " + tree + "/ " + dir + "/rsync/", log); },
                               [&] { return b.client({"incremental", "d:", "-subdir=yes"}, drives); },
                               [&](bool refTurn) {
                                 if (refTurn)
                                   fs::remove_all(dir + "/rsync");
                                 else
                                   b.startServer();
                                 untimed("tar -C " + tree + " -cf - . | cat >/dev/null", log);
                               });
        failures += !p.ok();
        printRow(filesTitle("first full backup", kind, files, per), "rsync -a", p, false, "<= 1.5");
        const Spread cpu = spreadOf(p.clientPerFile(files, [](const Sample &s) { return s.clientCpu * 1e6; }));
        const Spread sys = spreadOf(p.clientPerFile(files, [](const Sample &s) { return s.clientSys * 1e6; }));
        const Spread waits =
            spreadOf(p.clientPerFile(files, [](const Sample &s) { return static_cast<double>(s.clientWaits); }));
        std::printf("    client peak RSS %.1f MiB; client CPU %s per file, system %s of it, %.3f waits per file\n",
                    p.peakRssKiB() / 1024.0, show(cpu, " us").c_str(), show(sys, " us").c_str(), waits.median);
        if (baseFiles == 0) {
          baseFiles = files;
          baseMicros = cpu.median;
        } else if (baseMicros > 0) {
          std::printf("    client CPU per file %.2fx that at %ld files, for %.0fx the files (goal 1, flat)\n",
                      cpu.median / baseMicros, baseFiles, static_cast<double>(files) / static_cast<double>(baseFiles));
        }
      } else {
        failures += !b.client({"incremental", "d:", "-subdir=yes"}, drives).ok;
      }

      if (incr) {
        untimed("rm -rf " + dir + "/copy && cp -a " + tree + " " + dir + "/copy", log);
        failures += !b.client({"incremental", "s:", "-subdir=yes"}, drives).ok;
        std::vector<Result> small;
        const Pairs p = b.pair([&] { return runShell("rsync -an " + tree + "/ " + dir + "/copy/ >/dev/null", log); },
                               [&] {
                                 small.push_back(b.client({"incremental", "s:", "-subdir=yes"}, drives));
                                 return b.client({"incremental", "d:", "-subdir=yes"}, drives);
                               },
                               [](bool) {});
        long smallRss = 0;
        for (const Result &r : small) {
          smallRss = std::max(smallRss, r.peakRssKiB);
          failures += !r.ok;
        }
        failures += !p.ok();
        printRow(filesTitle("unchanged incremental", kind, files, per), "rsync -an", p, false, "<= 1");
        const double perFile =
            files > 1000 ? (p.peakRssKiB() - smallRss) * 1024.0 / static_cast<double>(files - 1000) : 0;
        std::printf("    client peak RSS %.1f MiB (%.1f MiB at 1,000 files): %.0f B per file (goal <= 100)\n",
                    p.peakRssKiB() / 1024.0, smallRss / 1024.0, perFile);
        std::fflush(stdout);
      }

      if (restore) {
        untimed("tar -C " + tree + " -cf " + dir + "/tree.tar .", log);
        const std::string target = dir + "/restored";
        const std::string rdrives = drives + ";E=" + target + ",label=RESTORE";
        const Pairs p = b.pair([&] { return runShell("tar -C " + dir + "/untar -xf " + dir + "/tree.tar", log); },
                               [&] { return b.client({"restore", "d:\\*", "e:\\", "-subdir=yes"}, rdrives); },
                               [&](bool refTurn) {
                                 const std::string d = refTurn ? dir + "/untar" : target;
                                 fs::remove_all(d);
                                 fs::create_directories(d);
                               });
        failures += !p.ok();
        const bool same = runShell("diff -rq " + tree + " " + target + " >/dev/null", log).ok;
        failures += !same;
        printRow(filesTitle("whole-tree restore", kind, files, per) + (same ? "" : "; THE RESTORED TREE DIFFERS"),
                 "tar -x", p, true, ">= 0.6");
        fs::remove_all(target);
        fs::remove_all(dir + "/untar");
        fs::remove(dir + "/tree.tar");
      }
      b.stopServer();
      fs::remove_all(tree);
      fs::remove_all(dir + "/copy");
      fs::remove_all(dir + "/rsync");
    }
  }

  if (wants("big")) {
    const std::string bigDir = dir + "/big";
    fs::create_directories(bigDir);
    benchMakeBigFile(bigDir + "/big.bin", mib);
    const std::string target = dir + "/bigout", copy = dir + "/bigcopy";
    const std::string drives = "B=" + bigDir + ",label=BIG;E=" + target + ",label=RESTORE";
    if (!b.startServer()) return 1;
    auto reset = [&](bool) {
      fs::remove_all(target);
      fs::remove_all(copy);
      fs::create_directories(target);
      fs::create_directories(copy);
    };
    const std::string size = "one " + std::to_string(mib) + " MiB file";
    const std::string cp = "cp " + bigDir + "/big.bin " + copy + "/";
    auto backup = [&] { return b.client({"selective", "b:\\big.bin"}, drives); };
    Pairs p = b.pair([&] { return runShell(cp, log); }, backup, reset);
    failures += !p.ok();
    printRow("backup of " + size + ", against cp", "cp", p, true, ">= 0.8 of cp + sync");
    p = b.pair([&] { return runShell(cp + " && sync " + copy + "/big.bin", log); }, backup, reset);
    failures += !p.ok();
    printRow("backup of " + size + ", against cp + sync", "cp + sync", p, true, ">= 0.8");
    p = b.pair([&] { return runShell(cp, log); }, [&] { return b.client({"restore", "b:\\big.bin", "e:\\"}, drives); },
               reset);
    failures += !p.ok();
    const bool same = runShell("cmp -s " + bigDir + "/big.bin " + target + "/big.bin", log).ok;
    failures += !same;
    printRow("restore of " + size + (same ? "" : "; THE RESTORED FILE DIFFERS"), "cp", p, true, ">= 0.9");
    b.stopServer();
  }
  if (failures) std::fprintf(stderr, "bench_e2e: %d steps failed; the logs are in %s\n", failures, dir.c_str());
  else fs::remove_all(dir);
  return failures ? 1 : 0;
}

// End to end, as the user runs it (a program, not a timed test): vldserver
// on an SQLite file with authentication on, as the demo starts it, and vldc
// run as a process for each command, against a reference tool run on the
// same tree in the same run. Reference and subject alternate (the first
// goes first in even runs, second in odd ones); each row prints the medians
// and the ratio. Every process this program starts inherits its CPU set
// (--cpus), so client, server and reference share the same cores.
//
// Rows (--rows, comma-separated):
//   full     first incremental of a tree of small files into an empty server,
//            against `rsync -a` into an empty folder;
//   incr     unchanged incremental of the same tree, against `rsync -an` to an
//            up-to-date copy; also the client's peak memory per file, as the
//            growth of its peak RSS from a 1,000-file tree to this one;
//   restore  whole-tree restore into an empty folder, against `tar -x` of the
//            same tree from a tar file;
//   big      selective backup and restore of one large file (no
//            compression), against `cp` of the same file.
// full, incr and restore run for each size of --files.
//
// Usage: bench_e2e [--rows full,incr,restore,big] [--files 20000,100000]
//   [--mib 1024] [--runs 3] [--cpus 0,1] [--dir DIR] [--server PATH]
//   [--vldc PATH] [--msgdir DIR]
// A quick run: bench_e2e --files 2000 --mib 64 --runs 1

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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Small files of 1 to 4 KB of letters, 200 to a folder.
void makeTree(const std::string &root, long files, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> size(1024, 4096);
  std::string body;
  for (long i = 0; i < files; ++i) {
    const std::string sub = root + "/d" + std::to_string(i / 200);
    if (i % 200 == 0) fs::create_directories(sub);
    body.resize(static_cast<size_t>(size(gen)));
    for (auto &c : body) c = static_cast<char>('a' + gen() % 26);
    std::ofstream(sub + "/f" + std::to_string(i) + ".txt", std::ios::binary) << body;
  }
}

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

  // Runs the pair `runs` times, alternating which goes first; medians.
  template <class Ref, class Sub, class Prep>
  void pair(Ref ref, Sub sub, Prep prep, std::vector<double> *refTimes, std::vector<Result> *subResults) {
    for (int r = 0; r < runs; ++r) {
      for (int k = 0; k < 2; ++k) {
        const bool refTurn = (k == 0) == (r % 2 == 0);
        prep(refTurn);
        sync();
        if (refTurn)
        {
          const Result done = ref();
          refTimes->push_back(done.seconds);
          refCpu.push_back(done.cpuSeconds);
        }
        else
          subResults->push_back(sub());
      }
    }
  }

  int port_ = -1;
  std::vector<double> refCpu;  // the reference's CPU times since the last summary

 private:
  pid_t pid_ = 0;
  int dbCount_ = 0;
};

struct Summary {
  double ref = 0, sub = 0;
  double refCpu = 0, subCpu = 0, serverCpu = 0;  // medians of CPU time
  long rssKiB = 0;
  bool ok = true;
};

// CPU time beside the row: the load of a shared machine stretches wall times
// far more than the work done.
void printCpu(const Summary &s, const char *reference) {
  const double both = s.subCpu + s.serverCpu;
  std::printf("    cpu: vldc %.2f s + vldserver %.2f s, %s %.2f s: %.2f times its CPU time\n", s.subCpu, s.serverCpu,
              reference, s.refCpu, s.refCpu > 0 ? both / s.refCpu : 0.0);
  std::fflush(stdout);
}

Summary summarise(const std::vector<double> &refTimes, const std::vector<Result> &subs) {
  Summary s;
  s.ref = median(refTimes);
  std::vector<double> t, cpu, server;
  for (const Result &r : subs) {
    t.push_back(r.seconds);
    cpu.push_back(r.cpuSeconds);
    server.push_back(r.serverCpuSeconds);
    s.rssKiB = std::max(s.rssKiB, r.peakRssKiB);
    s.ok = s.ok && r.ok;
  }
  s.sub = median(t);
  s.subCpu = median(cpu);
  s.serverCpu = median(server);
  return s;
}

// A row's summary with the reference's CPU time gathered since the last one.
Summary summariseRow(Bench &b, const std::vector<double> &refTimes, const std::vector<Result> &subs) {
  Summary s = summarise(refTimes, subs);
  s.refCpu = median(b.refCpu);
  b.refCpu.clear();
  return s;
}

}  // namespace

int main(int argc, char **argv) {
  std::string rows = "full,incr,restore,big", sizes = "20000,100000", cpus = "0,1";
  std::string dir = "/tmp/bench_e2e", server = VLDSERVER_PATH, vldc = VLDC_PATH, msgDir = VLD_MSG_DIR;
  long mib = 1024, runs = 3;
  if (!benchParseArgs(argc, argv,
                      {{"--rows", &rows}, {"--files", &sizes}, {"--mib", &mib}, {"--runs", &runs}, {"--cpus", &cpus},
                       {"--dir", &dir}, {"--server", &server}, {"--vldc", &vldc}, {"--msgdir", &msgDir}},
                      "bench_e2e [--rows full,incr,restore,big] [--files 20000,100000] [--mib 1024] [--runs 3] "
                      "[--cpus 0,1] [--dir DIR] [--server PATH] [--vldc PATH] [--msgdir DIR]"))
    return 2;
  const std::vector<std::string> rowList = split(rows);
  auto wants = [&](const char *row) { return std::find(rowList.begin(), rowList.end(), row) != rowList.end(); };
  std::vector<long> fileCounts;
  for (const std::string &s : split(sizes)) fileCounts.push_back(std::atol(s.c_str()));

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
  std::printf("bench_e2e: cpus %s, %d runs per row, medians; ratio = vldc time / reference time\n", cpus.c_str(),
              b.runs);
  std::fflush(stdout);
  int failures = 0;

  // The 1,000-file tree for the memory slope.
  if (wants("incr")) {
    makeTree(dir + "/t1000", 1000, 7);
  }
  for (long files : fileCounts) {
    if (!wants("full") && !wants("incr") && !wants("restore")) break;
    const std::string tree = dir + "/tree" + std::to_string(files);
    makeTree(tree, files, 1);
    const std::string drives = "D=" + tree + ",label=DATA;S=" + dir + "/t1000,label=SMALL";
    if (!b.startServer()) return 1;

    if (wants("full")) {
      // Each vldc run gets a fresh server; each rsync an empty folder.
      std::vector<double> ref;
      std::vector<Result> sub;
      b.pair([&] { return runShell("rsync -a " + tree + "/ " + dir + "/rsync/", log); },
             [&] { return b.client({"incremental", "d:", "-subdir=yes"}, drives); },
             [&](bool refTurn) {
               if (refTurn)
                 fs::remove_all(dir + "/rsync");
               else
                 b.startServer();
             },
             &ref, &sub);
      const Summary s = summariseRow(b, ref, sub);
      failures += !s.ok;
      std::printf("full backup, %ld files: vldc %.2f s, rsync -a %.2f s, ratio %.2f (goal <= 2); "
                  "client peak RSS %.1f MiB, %.0f B per file\n",
                  files, s.sub, s.ref, s.sub / s.ref, s.rssKiB / 1024.0, s.rssKiB * 1024.0 / files);
      printCpu(s, "rsync -a");
      std::fflush(stdout);
    } else {
      failures += !b.client({"incremental", "d:", "-subdir=yes"}, drives).ok;
    }

    if (wants("incr")) {
      untimed("rm -rf " + dir + "/copy && cp -a " + tree + " " + dir + "/copy", log);
      failures += !b.client({"incremental", "s:", "-subdir=yes"}, drives).ok;
      std::vector<double> ref;
      std::vector<Result> sub, small;
      b.pair([&] { return runShell("rsync -an " + tree + "/ " + dir + "/copy/ >/dev/null", log); },
             [&] {
               small.push_back(b.client({"incremental", "s:", "-subdir=yes"}, drives));
               return b.client({"incremental", "d:", "-subdir=yes"}, drives);
             },
             [](bool) {}, &ref, &sub);
      const Summary s = summariseRow(b, ref, sub);
      const Summary s1 = summarise({}, small);
      failures += !s.ok || !s1.ok;
      const double perFile = files > 1000 ? (s.rssKiB - s1.rssKiB) * 1024.0 / static_cast<double>(files - 1000) : 0;
      std::printf("unchanged incremental, %ld files: vldc %.2f s, rsync -an %.2f s, ratio %.2f (goal <= 1); "
                  "client peak RSS %.1f MiB (%.1f MiB at 1,000 files): %.0f B per file (goal <= 100)\n",
                  files, s.sub, s.ref, s.sub / s.ref, s.rssKiB / 1024.0, s1.rssKiB / 1024.0, perFile);
      printCpu(s, "rsync -an");
      std::fflush(stdout);
    }

    if (wants("restore")) {
      untimed("tar -C " + tree + " -cf " + dir + "/tree.tar .", log);
      const std::string target = dir + "/restored";
      const std::string rdrives = drives + ";E=" + target + ",label=RESTORE";
      std::vector<double> ref;
      std::vector<Result> sub;
      b.pair([&] { return runShell("tar -C " + dir + "/untar -xf " + dir + "/tree.tar", log); },
             [&] { return b.client({"restore", "d:\\*", "e:\\", "-subdir=yes"}, rdrives); },
             [&](bool refTurn) {
               const std::string d = refTurn ? dir + "/untar" : target;
               fs::remove_all(d);
               fs::create_directories(d);
             },
             &ref, &sub);
      const Summary s = summariseRow(b, ref, sub);
      failures += !s.ok;
      const bool same = runShell("diff -rq " + tree + " " + target + " >/dev/null", log).ok;
      failures += !same;
      std::printf("restore, %ld files: vldc %.2f s (%.0f files/s), tar -x %.2f s (%.0f files/s), "
                  "speed %.2f of tar -x (goal >= 0.5)%s\n",
                  files, s.sub, files / s.sub, s.ref, files / s.ref, s.ref / s.sub,
                  same ? "" : "; THE RESTORED TREE DIFFERS");
      printCpu(s, "tar -x");
      std::fflush(stdout);
      fs::remove_all(target);
      fs::remove_all(dir + "/untar");
      fs::remove(dir + "/tree.tar");
    }
    b.stopServer();
    fs::remove_all(tree);
    fs::remove_all(dir + "/copy");
    fs::remove_all(dir + "/rsync");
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
    const double bytes = static_cast<double>(mib) * 1048576.0;
    std::vector<double> ref;
    std::vector<Result> sub;
    b.pair([&] { return runShell("cp " + bigDir + "/big.bin " + copy + "/", log); },
           [&] { return b.client({"selective", "b:\\big.bin"}, drives); }, reset, &ref, &sub);
    Summary s = summariseRow(b, ref, sub);
    failures += !s.ok;
    std::printf("backup of one %ld MiB file: vldc %.2f s (%.0f MB/s), cp %.2f s (%.0f MB/s), "
                "speed %.2f of cp (goal >= 0.8)\n",
                mib, s.sub, bytes / s.sub / 1e6, s.ref, bytes / s.ref / 1e6, s.ref / s.sub);
    printCpu(s, "cp");
    std::fflush(stdout);
    ref.clear();
    sub.clear();
    b.pair([&] { return runShell("cp " + bigDir + "/big.bin " + copy + "/", log); },
           [&] { return b.client({"restore", "b:\\big.bin", "e:\\"}, drives); }, reset, &ref, &sub);
    s = summariseRow(b, ref, sub);
    failures += !s.ok;
    const bool same = runShell("cmp -s " + bigDir + "/big.bin " + target + "/big.bin", log).ok;
    failures += !same;
    std::printf("restore of one %ld MiB file: vldc %.2f s (%.0f MB/s), cp %.2f s (%.0f MB/s), "
                "speed %.2f of cp (goal >= 0.9)%s\n",
                mib, s.sub, bytes / s.sub / 1e6, s.ref, bytes / s.ref / 1e6, s.ref / s.sub,
                same ? "" : "; THE RESTORED FILE DIFFERS");
    printCpu(s, "cp");
    std::fflush(stdout);
    b.stopServer();
  }
  if (failures) std::fprintf(stderr, "bench_e2e: %d steps failed; the logs are in %s\n", failures, dir.c_str());
  else fs::remove_all(dir);
  return failures ? 1 : 0;
}

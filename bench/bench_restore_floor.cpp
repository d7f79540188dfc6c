// What the host charges for the system calls of a restore, without the
// client: the calls the file layer makes for each new small file (a file
// without a name made in its folder, its status, the write, the times, the
// creation-time item, the link into place, the close) against the calls
// `tar -x` makes as root for the same file (an exclusive create relative to
// the folder, the write, the times, owner and mode, the close), each in one
// process on the same kind of tree (20,000 files of 1 to 4 KB, 200 to a
// folder, every folder new) into an empty folder. Pairs alternate which
// sequence goes first, after a sync; the row prints the median and the
// spread of each side's wall time and of the ratio within a pair. The
// ratio bounds the whole-tree restore row of bench_e2e: with no time of its
// own, the client could reach at best tar's speed times this ratio.
//
// Usage: bench_restore_floor [--files 20000] [--runs 5] [--dir DIR]
//   [--cpus 2]

#include "bench_args.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Tree {
  long files = 0;
  std::string body;  // the bytes every file takes a prefix of
};

size_t sizeOf(long i) { return 1024 + static_cast<size_t>(i * 2654435761u % 3073); }

// The file layer's calls for one new file, as it makes them in a kept folder.
bool asTheClient(const std::string &folder, const std::string &path, const Tree &t, long i) {
  const int fd = ::open(folder.c_str(), O_WRONLY | O_CLOEXEC | O_TMPFILE, 0666);
  if (fd < 0) return false;
  struct statx sx;
  bool ok = ::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0;
  const size_t n = sizeOf(i);
  ok = ok && ::write(fd, t.body.data(), n) == static_cast<ssize_t>(n);
  const struct timespec times[2] = {{1700000000, 100}, {1700000000, 200}};
  ok = ok && ::futimens(fd, times) == 0;
  const char ctime[] = "133444736001000000";
  ok = ok && ::fsetxattr(fd, "user.vld.ctime", ctime, sizeof ctime - 1, 0) == 0;
  ok = ok && ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0;
  return ::close(fd) == 0 && ok;
}

// tar -x's calls for one file, run as root (relative to the folder it
// extracts into).
bool asTar(int dirFd, const std::string &relative, const Tree &t, long i) {
  const int fd = ::openat(dirFd, relative.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_NONBLOCK | O_CLOEXEC,
                          0600);
  if (fd < 0) return false;
  const size_t n = sizeOf(i);
  bool ok = ::write(fd, t.body.data(), n) == static_cast<ssize_t>(n);
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
  ok = ok && ::futimens(fd, times) == 0;
  ok = ok && ::fchown(fd, ::geteuid(), ::getegid()) == 0;
  ok = ok && ::fchmod(fd, 0644) == 0;
  return ::close(fd) == 0 && ok;
}

// Seconds to make the tree below root one way or the other; -1 on failure.
double makeTree(const std::string &root, const Tree &t, bool client) {
  const double start = now();
  const int dirFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return -1;
  bool ok = true;
  std::string folder;
  for (long i = 0; i < t.files && ok; ++i) {
    const std::string sub = "d" + std::to_string(i / 200);
    if (i % 200 == 0) {
      folder = root + "/" + sub;
      ok = ::mkdir(folder.c_str(), 0755) == 0;
    }
    const std::string name = "f" + std::to_string(i) + ".txt";
    ok = ok && (client ? asTheClient(folder, folder + "/" + name, t, i) : asTar(dirFd, sub + "/" + name, t, i));
  }
  ::close(dirFd);
  return ok ? now() - start : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void printSide(const char *what, const std::vector<double> &v) {
  std::printf("    %s %.3f s (%.3f-%.3f)\n", what, median(v), *std::min_element(v.begin(), v.end()),
              *std::max_element(v.begin(), v.end()));
}

} // namespace

int main(int argc, char **argv) {
  long files = 20000, runs = 5;
  std::string dir = "/tmp/bench_restore_floor", cpus = "2";
  if (!benchParseArgs(argc, argv, {{"--files", &files}, {"--runs", &runs}, {"--dir", &dir}, {"--cpus", &cpus}},
                      "bench_restore_floor [--files 20000] [--runs 5] [--dir DIR] [--cpus 2]"))
    return 2;
  if (files <= 0 || runs <= 0) {
    std::fprintf(stderr, "bench_restore_floor: --files and --runs must be positive\n");
    return 2;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  std::stringstream list(cpus);
  for (std::string c; std::getline(list, c, ',');) CPU_SET(std::atoi(c.c_str()), &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) std::perror("bench_restore_floor: sched_setaffinity");

  Tree t;
  t.files = files;
  for (size_t i = 0; i < 4096; ++i) t.body.push_back(static_cast<char>('a' + (i * 7 + i / 26) % 26));
  std::vector<double> client, tar, ratio;
  for (long r = 0; r < runs; ++r) {
    double pair[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      const bool tarTurn = (k == 0) == (r % 2 == 0);
      const std::string root = dir + (tarTurn ? "/tar" : "/client");
      std::error_code ec;
      fs::remove_all(root, ec);
      fs::create_directories(root, ec);
      ::sync();
      const double s = makeTree(root, t, !tarTurn);
      if (s < 0) {
        std::fprintf(stderr, "bench_restore_floor: making the tree failed below %s (the client's way needs a "
                             "host that makes files without a name and keeps user extended attributes)\n",
                     root.c_str());
        return 1;
      }
      pair[tarTurn ? 1 : 0] = s;
    }
    client.push_back(pair[0]);
    tar.push_back(pair[1]);
    ratio.push_back(pair[1] / pair[0]);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  std::printf("host calls of a restore of %ld small files, %ld pairs, cpus %s\n", files, runs, cpus.c_str());
  printSide("the client's calls:", client);
  printSide("tar -x's calls:   ", tar);
  std::printf("    speed %.2f (%.2f-%.2f) of tar -x's calls: the most the whole-tree restore row can reach\n",
              median(ratio), *std::min_element(ratio.begin(), ratio.end()),
              *std::max_element(ratio.begin(), ratio.end()));
  return 0;
}

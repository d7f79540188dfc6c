// Backup engine against vldserver on loopback (a program, not a timed test):
//  (a) an incremental backup of many unchanged files, against
//      `rsync -an --delete` of the same tree to a local copy, and the
//      client's peak memory per file during a full incremental;
//  (b) a full backup of one large file without compression, against a raw
//      loopback copy of the same bytes with socat.
// Usage: bench_backup [--files N] [--mib M] [--dir DIR] [--server PATH]

#include "bench_args.h"
#include "bench_server.h"
#include "fileio.h"
#include "incr.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long maxRssKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

double runShell(const std::string &cmd) {
  const double t0 = now();
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "bench_backup: command failed: %s\n", cmd.c_str());
  return now() - t0;
}

int backup(sessObj *s, const char *drive, int32_t fsID, bool whole, const char *hl, const char *ll) {
  FileSpec *spec = fmNewFileSpec(drive, hl, ll);
  fmSetFsID(spec, fsID);
  IncrDriver *d = incrNewDriver(s, nullptr, nullptr);
  IncrRequest r;
  incrInitRequest(&r, spec, whole ? INCR_KIND_INCR : INCR_KIND_SELECTIVE);
  if (whole) {
    r.wholeFs = r.noHl = r.subdirs = r.volInfo = 1;
    r.fillMode = INCR_FILL_WHOLE;
  }
  const int rc = whole ? incrBackup(d, &r) : incrSelective(d, &r);
  incrFreeDriver(d);
  fmDeleteFileSpec(spec);
  return rc;
}

} // namespace

int main(int argc, char **argv) {
  long files = 100000, mib = 1024;
  std::string dir = "/tmp/bench_backup", server = VLDSERVER_PATH;
  if (!benchParseArgs(argc, argv, {{"--files", &files}, {"--mib", &mib}, {"--dir", &dir}, {"--server", &server}},
                      "bench_backup [--files N] [--mib M] [--dir DIR] [--server PATH]"))
    return 2;
  fs::remove_all(dir);
  fs::create_directories(dir + "/many");
  fs::create_directories(dir + "/big");
  fs::create_directories(dir + "/state");
  for (long i = 0; i < files; ++i) {
    const std::string sub = dir + "/many/d" + std::to_string(i / 1000);
    if (i % 1000 == 0) fs::create_directories(sub);
    std::ofstream(sub + "/f" + std::to_string(i) + ".txt") << "file " << i << "\n";
  }
  benchMakeBigFile(dir + "/big/big.bin", mib);
  BenchConnection conn;
  if (!benchConnect("bench_backup", server, dir + "/state", {{'M', dir + "/many"}, {'B', dir + "/big"}}, 2, &conn))
    return 1;
  sessObj *s = conn.session;
  const int port = conn.port;

  // (a) the first run sends everything; the second finds nothing changed.
  const long rss0 = maxRssKiB();
  double t0 = now();
  int rc = backup(s, "M:", 1, true, "", "");
  if (rc != 0) std::fprintf(stderr, "bench_backup: first incremental: %d\n", rc);
  const double first = now() - t0;
  const long rss1 = maxRssKiB();
  t0 = now();
  rc |= backup(s, "M:", 1, true, "", "");
  const double second = now() - t0;
  runShell("cp -a " + dir + "/many " + dir + "/copy");
  const double rsync = runShell("rsync -an --delete " + dir + "/many/ " + dir + "/copy/ >/dev/null");
  std::printf("(a) %ld files: first incremental %.2f s, unchanged incremental %.2f s, rsync -an --delete %.2f s, "
              "ratio %.2f; peak client memory growth %.1f bytes per file\n",
              files, first, second, rsync, second / rsync, (rss1 - rss0) * 1024.0 / files);
  std::fflush(stdout);

  // (b) one large file, no compression, against socat over loopback.
  t0 = now();
  rc |= backup(s, "B:", 2, false, "", "\\big.bin");
  if (rc != 0) std::fprintf(stderr, "bench_backup: backups: %d\n", rc);
  const double sent = now() - t0;
  const double bytes = static_cast<double>(mib) * 1048576.0;
  const double raw = benchRawCopy(dir + "/big/big.bin", port + 1);
  std::printf("(b) %ld MiB: backup %.2f s (%.1f MB/s), socat loopback %.2f s (%.1f MB/s), ratio %.2f\n", mib, sent,
              bytes / sent / 1e6, raw, bytes / raw / 1e6, (bytes / sent) / (bytes / raw));
  benchDisconnect(&conn);
  fs::remove_all(dir);
  return rc == 0 ? 0 : 1;
}

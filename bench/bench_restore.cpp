// Restore engine against vldserver on loopback (a program, not a timed test):
//  (a) a query restore of many small files (1-16 KB) into a new folder,
//      against extracting a tar of the same tree from a pipe (`tar -x`);
//  (b) the restore of one large file without compression, against a raw
//      loopback copy of the same bytes with socat.
// The data is backed up first with the backup engine; that time is not
// counted. Usage: bench_restore [--files N] [--mib M] [--dir DIR] [--server PATH]
// [--window BYTES] (the socket buffers instead of the TCPWINDOWSIZE default,
// to see what the default costs).

#include "bench_args.h"
#include "bench_server.h"
#include "fileio.h"
#include "incr.h"
#include "restore.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double runShell(const std::string &cmd) {
  const double t0 = now();
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "bench_restore: command failed: %s\n", cmd.c_str());
  return now() - t0;
}

int backup(sessObj *s, const char *drive, int32_t fsID) {
  FileSpec *spec = fmNewFileSpec(drive, "", "");
  fmSetFsID(spec, fsID);
  IncrDriver *d = incrNewDriver(s, nullptr, nullptr);
  IncrRequest r;
  incrInitRequest(&r, spec, INCR_KIND_INCR);
  r.wholeFs = r.noHl = r.subdirs = r.volInfo = 1;
  r.fillMode = INCR_FILL_WHOLE;
  const int rc = incrBackup(d, &r);
  incrFreeDriver(d);
  fmDeleteFileSpec(spec);
  return rc;
}

// A query restore of the whole file space under drive:\ into destDrive:\out.
int restore(sessObj *s, const char *drive, int32_t fsID, const char *destDrive, long *restored) {
  FileSpec *src = fmNewFileSpec(drive, "", "\\*");
  fmSetFsID(src, fsID);
  FileSpec *dst = fmNewFileSpec(destDrive, "\\out", "");
  dst->destination = 1;
  struct Count {
    long n = 0;
  } count;
  RestoreStatusFn cb = [](int type, RestoreStatus *, void *user, int32_t, Num64, double, int32_t) {
    if (type == cgMsgRestored) static_cast<Count *>(user)->n++;
    return 140;
  };
  restObj *ctx = restNewCtx(s, REST_KIND_RESTORE, cb, &count);
  restRequest req{};
  int rc = restInitRequest(ctx, &req, src, dst, REST_KIND_RESTORE);
  if (rc == 0) {
    req.subdir = 1;
    req.wholeDirectory = 1;
    req.wildcarded = 1;
    req.replaceOption = REPL_ALL;
    rc = restPrepareRequest(ctx, &req);
  }
  if (rc == 0) rc = restQuery(ctx, &req);
  if (rc == 0) rc = restProcess(ctx, &req);
  restFreeRequestSpecs(&req);
  restFreeCtx(ctx);
  fmDeleteFileSpec(src);
  fmDeleteFileSpec(dst);
  *restored = count.n;
  return rc;
}

} // namespace

int main(int argc, char **argv) {
  long files = 20000, mib = 1024, window = 0;
  std::string dir = "/tmp/bench_restore", server = VLDSERVER_PATH;
  if (!benchParseArgs(argc, argv, {{"--files", &files}, {"--mib", &mib}, {"--dir", &dir}, {"--server", &server}, {"--window", &window}},
                      "bench_restore [--files N] [--mib M] [--dir DIR] [--server PATH] [--window BYTES]"))
    return 2;
  fs::remove_all(dir);
  for (const char *d : {"/many", "/big", "/state", "/target", "/tar"}) fs::create_directories(dir + d);
  std::mt19937 gen(1);
  std::uniform_int_distribution<int> size(1024, 16384);
  for (long i = 0; i < files; ++i) {
    const std::string sub = dir + "/many/d" + std::to_string(i / 500);
    if (i % 500 == 0) fs::create_directories(sub);
    std::string body(static_cast<size_t>(size(gen)), '\0');
    for (auto &c : body) c = static_cast<char>('a' + gen() % 26);
    std::ofstream(sub + "/f" + std::to_string(i) + ".txt", std::ios::binary) << body;
  }
  benchMakeBigFile(dir + "/big/big.bin", mib);
  BenchConnection conn;
  if (!benchConnect("bench_restore", server, dir + "/state",
                    {{'M', dir + "/many"}, {'B', dir + "/big"}, {'T', dir + "/target"}}, 2, &conn,
                    static_cast<int>(window)))
    return 1;
  sessObj *s = conn.session;
  const int port = conn.port;
  int rc = backup(s, "M:", 1) | backup(s, "B:", 2);
  if (rc != 0) std::fprintf(stderr, "bench_restore: backups: %d\n", rc);

  // (a) many small files, against tar -x from a pipe.
  runShell("tar -C " + dir + "/many -cf " + dir + "/many.tar .");
  long restored = 0;
  double t0 = now();
  rc |= restore(s, "M:", 1, "T:", &restored);
  const double ours = now() - t0;
  const double tar = runShell("cat " + dir + "/many.tar | tar -C " + dir + "/tar -xf -");
  std::printf("(a) %ld files (%ld objects restored): restore %.2f s (%.0f files/s), tar -x %.2f s (%.0f files/s), "
              "ratio %.2f\n",
              files, restored, ours, files / ours, tar, files / tar, tar / ours);
  std::fflush(stdout);

  // (b) one large file, no compression, against socat over loopback.
  fs::remove_all(dir + "/target/out");
  t0 = now();
  rc |= restore(s, "B:", 2, "T:", &restored);
  const double got = now() - t0;
  const double bytes = static_cast<double>(mib) * 1048576.0;
  const int rawPort = port + 1;
  const double raw = benchRawCopy(dir + "/big/big.bin", rawPort);
  std::printf("(b) %ld MiB: restore %.2f s (%.1f MB/s), socat loopback %.2f s (%.1f MB/s), ratio %.2f\n", mib, got,
              bytes / got / 1e6, raw, bytes / raw / 1e6, (bytes / got) / (bytes / raw));
  if (rc != 0) std::fprintf(stderr, "bench_restore: restores: %d\n", rc);
  benchDisconnect(&conn);
  fs::remove_all(dir);
  return rc == 0 ? 0 : 1;
}

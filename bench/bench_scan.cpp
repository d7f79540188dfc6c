// Directory listings: entries per second over a generated tree of 100,000
// files (100 folders of 1,000) behind an NTFS-type and a FAT-type drive, each
// entry with its attribute record built and its class bound, against
// `find -printf '%s %T@\n'` over the same tree in the same run. The counter
// "x_find" is the listing's time per pass divided by find's.

#include "fileio.h"

#include "bench_timing.h"

#include "fmname.h"
#include "mempool.h"
#include "ntsec.h"
#include "platsettings.h"
#include "procopts.h"
#include "veqpsqry.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int kDirs = 100;
constexpr int kFilesPerDir = 1000;
constexpr int kFiles = kDirs * kFilesPerDir;

struct Tree {
  std::string root;
  std::string state;
  double findSeconds = 0;  // one pass of find
};

double timeFind(const std::string &root) {
  return benchBestOfThree("find '" + root + "/tree' -printf '%s %T@\\n' > /dev/null");
}

// Made once per run; removed at exit. find's time is the best of three.
const Tree &tree() {
  static Tree t;
  if (!t.root.empty()) return t;
  char templ[] = "/tmp/vld_bench_scan_XXXXXX";
  if (!mkdtemp(templ)) std::abort();
  t.root = templ;
  t.state = t.root + "/state";
  std::filesystem::create_directories(t.state);
  char name[64];
  for (int d = 0; d < kDirs; d++) {
    std::snprintf(name, sizeof name, "/tree/dir%03d", d);
    std::string dir = t.root + name;
    std::filesystem::create_directories(dir);
    for (int f = 0; f < kFilesPerDir; f++) {
      std::snprintf(name, sizeof name, "/File%05d.dat", d * kFilesPerDir + f);
      std::ofstream(dir + name) << std::string(static_cast<size_t>(f % 97), 'x');
    }
  }
  const std::string drives =
      "N=" + t.root + "/tree,type=NTFS;F=" + t.root + "/tree,type=FAT";
  setenv("VLDPLAT_STATE", t.state.c_str(), 1);
  setenv("VLDPLAT_DRIVES", drives.c_str(), 1);
  setenv("VLDPLAT_OS", "NT", 1);
  setenv("VLDPLAT_COMPUTER", "BENCHPC", 1);
  platReloadSettings();
  mempoolInit();
  // The front ends enable it at start-up: NTFS records read the system access list.
  // Best effort, as the front ends do at start-up.
  static_cast<void>(psEnablePrivilege(SE_SECURITY_NAME));
  t.findSeconds = timeFind(t.root);
  std::atexit([] { std::filesystem::remove_all(tree().root); });
  return t;
}

void BM_ListTree(benchmark::State &state, const char *drive) {
  const Tree &t = tree();
  optionObject *opts = new_optionObject(ctCLBackup, nullptr);
  if (optSetDefaults(opts, 1) != 0) {
    state.SkipWithError("the option defaults were not set");
    return;
  }
  PolicySetObj *policy = new_PolicySetObj(opts->values);
  fioSetCaseMode(FIO_CASE_INSENSITIVE);
  char hl[32];
  int64_t entries = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (int d = 0; d < kDirs; d++) {
      const int pool = mempoolCreate(64);
      std::snprintf(hl, sizeof hl, "\\dir%03d", d);
      FileSpec *spec = fmNewFileSpec(drive, hl, "");
      FioDirEntry *objs = nullptr;
      if (fioGetDirList(policy, pool, pool, spec, nullptr, &objs, 0, 1, 1, 0) != 0) std::abort();
      for (const FioDirEntry *e = objs; e; e = e->next) entries++;
      fmDeleteFileSpec(spec);
      mempoolDestroy(pool);
    }
  }
  if (entries != static_cast<int64_t>(state.iterations()) * kFiles) std::abort();
  state.SetItemsProcessed(entries);
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  const double perPass = elapsed.count() / static_cast<double>(state.iterations());
  state.counters["x_find"] = perPass / t.findSeconds;
  state.counters["find_ms"] = t.findSeconds * 1000;
  delete_PolicySetObj(policy);
  delete_optionObject(opts);
}

}  // namespace

BENCHMARK_CAPTURE(BM_ListTree, ntfs, "N:")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK_CAPTURE(BM_ListTree, fat, "F:")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

BENCHMARK_MAIN();

// Directory tree inserts: 1,000,000 file names in name order, as the server's
// inventory arrives, against the same names in random order. The names lie
// in 1,000 directories of 1,000 files below one level (\dNNNN\fNNNNNN); in
// name order each directory is added before its files, in random order the
// walks create the directories and their records come last. A flat case puts
// all names in name order into one directory.

#include "dirtree.h"

#include "mempool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kDirs = 1000;
constexpr int kFilesPerDir = 1000;
constexpr int kNames = kDirs * kFilesPerDir;

struct Insert {
  int dir;
  std::string name;
};

struct Workload {
  std::vector<std::string> dirs;
  std::vector<Insert> inserts;
};

const Workload &sortedWorkload() {
  static Workload w;
  if (!w.dirs.empty()) return w;
  char buf[32];
  for (int d = 0; d < kDirs; d++) {
    std::snprintf(buf, sizeof buf, "\\d%04d", d);
    w.dirs.push_back(buf);
    for (int f = 0; f < kFilesPerDir; f++) {
      std::snprintf(buf, sizeof buf, "\\f%06d", d * kFilesPerDir + f);
      w.inserts.push_back({d, buf});
    }
  }
  return w;
}

const std::vector<Insert> &shuffledInserts() {
  static std::vector<Insert> v;
  if (!v.empty()) return v;
  v = sortedWorkload().inserts;
  std::shuffle(v.begin(), v.end(), std::mt19937(42));
  return v;
}

// The pool table is process-wide: set up once for all benchmarks.
void initPools() {
  static const bool done = (mempoolInit(), true);
  (void)done;
}

void BM_InsertNameOrder(benchmark::State &state) {
  initPools();
  const Workload &w = sortedWorkload();
  FioAttrib attr{};
  for (auto _ : state) {
    DirTree *tree = dtCreate(1, "bench");
    int current = -1;
    for (const Insert &in : w.inserts) {
      if (in.dir != current) {
        current = in.dir;
        // Building the tree under measure; its contents are not checked here.
        static_cast<void>(dtAddDir(tree, w.dirs[current].c_str(), &attr, nullptr));
      }
      static_cast<void>(dtAddFile(tree, w.dirs[in.dir].c_str(), in.name.c_str(), &attr));
    }
    benchmark::DoNotOptimize(tree->root->firstChild);
    state.PauseTiming();
    dtDestroy(tree);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kNames);
}

void BM_InsertRandomOrder(benchmark::State &state) {
  initPools();
  const Workload &w = sortedWorkload();
  const std::vector<Insert> &inserts = shuffledInserts();
  std::vector<int> dirOrder(kDirs);
  for (int d = 0; d < kDirs; d++) dirOrder[d] = d;
  std::shuffle(dirOrder.begin(), dirOrder.end(), std::mt19937(7));
  FioAttrib attr{};
  for (auto _ : state) {
    DirTree *tree = dtCreate(1, "bench");
    // Building the tree under measure; its contents are not checked here.
    for (const Insert &in : inserts) static_cast<void>(dtAddFile(tree, w.dirs[in.dir].c_str(), in.name.c_str(), &attr));
    for (int d : dirOrder) static_cast<void>(dtAddDir(tree, w.dirs[d].c_str(), &attr, nullptr));
    benchmark::DoNotOptimize(tree->root->firstChild);
    state.PauseTiming();
    dtDestroy(tree);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kNames);
}

void BM_InsertNameOrderOneDirectory(benchmark::State &state) {
  initPools();
  const Workload &w = sortedWorkload();
  FioAttrib attr{};
  for (auto _ : state) {
    DirTree *tree = dtCreate(1, "bench");
    // Building the tree under measure; its contents are not checked here.
    static_cast<void>(dtAddDir(tree, "\\flat", &attr, nullptr));
    for (const Insert &in : w.inserts) static_cast<void>(dtAddFile(tree, "\\flat", in.name.c_str(), &attr));
    benchmark::DoNotOptimize(tree->root->firstChild);
    state.PauseTiming();
    dtDestroy(tree);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kNames);
}

}  // namespace

BENCHMARK(BM_InsertNameOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertRandomOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertNameOrderOneDirectory)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

// Tracked allocator against the runtime heap on the core's size mix: many
// short names and small records, some path buffers and lists, a few verb and
// data buffers above the segment size. A working set of live blocks is kept;
// each step frees one at random and allocates a new one in its place.

#include "vdmem.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace {

constexpr size_t kSteps = 1 << 16;

struct Workload {
  std::vector<long> sizes;
  std::vector<size_t> victims;
};

const Workload &workload(size_t live) {
  static std::map<size_t, Workload> cache;
  Workload &w = cache[live];
  if (!w.sizes.empty()) return w;
  std::mt19937 rng(42);
  for (size_t i = 0; i < kSteps; i++) {
    unsigned k = rng() % 1000;
    long size;
    if (k < 550) size = 8 + static_cast<long>(rng() % 56);         // names, small strings
    else if (k < 850) size = 64 + static_cast<long>(rng() % 448);  // records, list nodes
    else if (k < 980) size = 512 + static_cast<long>(rng() % 3584);  // paths, small buffers
    else if (k < 997) size = 4096 + static_cast<long>(rng() % 28672);
    else size = 65536 + static_cast<long>(rng() % 200000);  // verb and data buffers
    w.sizes.push_back(size);
    w.victims.push_back(rng() % live);
  }
  return w;
}

template <typename Alloc, typename Free>
void runMix(benchmark::State &state, Alloc alloc, Free release) {
  size_t live = static_cast<size_t>(state.range(0));
  const Workload &w = workload(live);
  std::vector<void *> blocks(live, nullptr);
  for (size_t i = 0; i < live; i++) blocks[i] = alloc(w.sizes[i]);
  size_t step = 0;
  for (auto _ : state) {
    size_t v = w.victims[step];
    release(blocks[v]);
    void *p = alloc(w.sizes[step]);
    static_cast<char *>(p)[0] = 1;  // touch it, as a caller would
    blocks[v] = p;
    benchmark::DoNotOptimize(p);
    step = (step + 1) & (kSteps - 1);
  }
  for (void *p : blocks) release(p);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_Malloc(benchmark::State &state) {
  runMix(
      state, [](long n) { return std::malloc(static_cast<size_t>(n)); },
      [](void *p) { std::free(p); });
}

void BM_Vdmem(benchmark::State &state) {
  vdmemInit();
  runMix(
      state, [](long n) { return vdmemAlloc(n, __FILE__, __LINE__); },
      [](void *p) { vdmemFree(p, __FILE__, __LINE__); });
  vdmemTerm();
}

}  // namespace

BENCHMARK(BM_Malloc)->Arg(256)->Arg(4096)->Arg(65536);
BENCHMARK(BM_Vdmem)->Arg(256)->Arg(4096)->Arg(65536);

BENCHMARK_MAIN();

// Object data stream throughput on a 1 GiB file behind an NTFS-type drive:
// the backup side (fioOpen, fioRead until the stream ends) against
// `cat file > /dev/null`, and the restore side (fioOpen, fioWrite of the
// whole stream, fioClose) against `cp --reflink=never` of the same file, in
// the same run; each restored copy is removed within its pass, as the
// command's is. Counters "vs_cat" and "vs_cp" are the command's time per
// pass divided by the stream's: the stream's throughput as a share of the
// command's (1.0 is as fast).

#include "fileio.h"

#include "bench_timing.h"

#include "fmname.h"
#include "mempool.h"
#include "ntsec.h"
#include "platsettings.h"
#include "procopts.h"
#include "winapi.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kFileSize = 1ull << 30;
constexpr uint32_t kVerbBuffer = 128 * 1024;  // as much as cat reads at once

struct Setup {
  std::string root;
  double catSeconds = 0;
  double cpSeconds = 0;
};

const Setup &setup() {
  static Setup s;
  if (!s.root.empty()) return s;
  char templ[] = "/tmp/vld_bench_stream_XXXXXX";
  if (!mkdtemp(templ)) std::abort();
  s.root = templ;
  std::filesystem::create_directories(s.root + "/disk");
  std::filesystem::create_directories(s.root + "/state");
  {
    FILE *f = std::fopen((s.root + "/disk/big.dat").c_str(), "wb");
    if (!f) std::abort();
    std::vector<char> chunk(1 << 20);
    for (size_t i = 0; i < chunk.size(); i++) chunk[i] = static_cast<char>(i * 131 + 7);
    for (uint64_t done = 0; done < kFileSize; done += chunk.size())
      if (std::fwrite(chunk.data(), 1, chunk.size(), f) != chunk.size()) std::abort();
    std::fclose(f);
  }
  setenv("VLDPLAT_STATE", (s.root + "/state").c_str(), 1);
  setenv("VLDPLAT_DRIVES", ("N=" + s.root + "/disk,type=NTFS").c_str(), 1);
  setenv("VLDPLAT_OS", "NT", 1);
  platReloadSettings();
  mempoolInit();
  static_cast<void>(psEnablePrivilege(SE_SECURITY_NAME));  // as the front ends do at start-up
  const std::string big = "'" + s.root + "/disk/big.dat'";
  s.catSeconds = benchBestOfThree("cat " + big + " > /dev/null");
  s.cpSeconds = benchBestOfThree("cp --reflink=never " + big + " '" + s.root + "/disk/cp.dat' && rm '" +
                        s.root + "/disk/cp.dat'");
  std::atexit([] { std::filesystem::remove_all(setup().root); });
  return s;
}

// The whole stream of the big file, read once into memory for the restores
// (before their timing starts).
std::vector<uint8_t> g_stream;

void keepStream() {
  if (!g_stream.empty()) return;
  g_stream.resize(kFileSize + 4096);
  FileSpec *spec = fmNewFileSpec("N:", "", "\\big.dat");
  FioHandle *h = nullptr;
  if (fioOpen(spec, nullptr, FIO_OPEN_READ_SHARED, &h) != 0) std::abort();
  size_t at = 0;
  uint32_t got = 0;
  int rc;
  while ((rc = fioRead(h, g_stream.data() + at,
                       static_cast<uint32_t>(std::min<size_t>(kVerbBuffer, g_stream.size() - at)),
                       &got)) == 0)
    at += got;
  if (rc != 121 || fioClose(h) != 0) std::abort();
  g_stream.resize(at);
  fmDeleteFileSpec(spec);
}

void BM_StreamRead(benchmark::State &state) {
  const Setup &s = setup();
  optionObject *opts = new_optionObject(ctCLBackup, nullptr);
  if (optSetDefaults(opts, 1) != 0) {
    state.SkipWithError("the option defaults were not set");
    return;
  }
  optSetCurrentObj(opts);
  std::vector<uint8_t> buffer(kVerbBuffer);
  uint64_t bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    FileSpec *spec = fmNewFileSpec("N:", "", "\\big.dat");
    FioHandle *h = nullptr;
    if (fioOpen(spec, nullptr, FIO_OPEN_READ_SHARED, &h) != 0) std::abort();
    uint32_t got = 0;
    int rc;
    while ((rc = fioRead(h, buffer.data(), kVerbBuffer, &got)) == 0) bytes += got;
    if (rc != 121 || fioClose(h) != 0) std::abort();
    fmDeleteFileSpec(spec);
  }
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  const double perPass = elapsed.count() / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["vs_cat"] = s.catSeconds / perPass;
  state.counters["cat_ms"] = s.catSeconds * 1000;
  optSetCurrentObj(nullptr);
  delete_optionObject(opts);
}

void BM_StreamWrite(benchmark::State &state) {
  const Setup &s = setup();
  optionObject *opts = new_optionObject(ctCLBackup, nullptr);
  if (optSetDefaults(opts, 1) != 0) {
    state.SkipWithError("the option defaults were not set");
    return;
  }
  optSetCurrentObj(opts);
  keepStream();
  if (g_stream.size() < kFileSize) std::abort();
  FioAttrib attrib{};
  {
    FileSpec *from = fmNewFileSpec("N:", "", "\\big.dat");
    if (fioGetAttrib(from, &attrib) != 0) std::abort();
    fmDeleteFileSpec(from);
  }
  uint64_t bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    FileSpec *spec = fmNewFileSpec("N:", "", "\\restored.dat");
    FioHandle *h = nullptr;
    if (fioOpen(spec, &attrib, FIO_OPEN_REPLACE, &h) != 0) std::abort();
    for (size_t at = 0; at < g_stream.size(); at += kVerbBuffer) {
      uint32_t n = static_cast<uint32_t>(std::min<size_t>(kVerbBuffer, g_stream.size() - at));
      uint32_t used = 0;
      if (fioWrite(h, g_stream.data() + at, n, &used) != 0 || used != n) std::abort();
    }
    if (fioClose(h) != 0) std::abort();
    // Removed within the pass, as cp's copy is: a file replaced in place
    // would cost the truncation of the last pass's copy instead.
    if (fioDelete(spec) != 0) std::abort();
    bytes += g_stream.size();
    fmDeleteFileSpec(spec);
  }
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  const double perPass = elapsed.count() / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["vs_cp"] = s.cpSeconds / perPass;
  state.counters["cp_ms"] = s.cpSeconds * 1000;
  optSetCurrentObj(nullptr);
  delete_optionObject(opts);
}

}  // namespace

BENCHMARK(BM_StreamRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_StreamWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();

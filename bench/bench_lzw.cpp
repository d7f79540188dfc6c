// LZW compressor and expander on a 100 MB mixed corpus made in memory (text,
// binary records, random data, long runs, in 64 KB pieces), and the expander
// on 100 MB of text alone, against the
// `compress` program (ncompress) on the same bytes in the same run.
//
// Our figures: 32 KiB input blocks, 1 MiB output buffers, nothing but the
// codec timed. The reference: `compress -b 12 -c` and `compress -dc` run on a
// file in /dev/shm (tmpfs) with output to /dev/null, wall time of the whole
// process (start-up, reading the file from memory, discarding the output),
// and the CPU time the process used. After the runs the ratios ours /
// reference are printed, by wall time and by CPU time.

#include "lzwcompressor.h"
#include "lzwexpander.h"
#include "vdrc.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kCorpusSize = 100u << 20;
constexpr uint32_t kInputBlock = 32u << 10;
constexpr uint32_t kOutputBuffer = 1u << 20;

void appendText(Bytes &b, std::mt19937 &rng, size_t n) {
  static const char *const words[] = {
      "backup", "restore", "server", "client", "object", "file", "space", "the", "a", "of",
      "compression", "transaction", "verb", "policy", "archive", "node", "incremental",
      "directory", "volume", "retrieve", "and", "to", "is", "with", "data", "stream",
      "management", "class", "schedule", "session", "password", "option", "include"};
  size_t end = b.size() + n;
  while (b.size() < end) {
    const char *w = words[rng() % std::size(words)];
    while (*w && b.size() < end) b.push_back(uint8_t(*w++));
    if (b.size() < end) b.push_back(rng() % 9 == 0 ? '\n' : ' ');
  }
}

void appendRecords(Bytes &b, std::mt19937 &rng, size_t n) {
  size_t end = b.size() + n;
  uint32_t id = rng();
  while (b.size() < end) {
    uint8_t rec[16] = {};
    id += 1 + rng() % 4;
    for (int k = 0; k < 4; k++) rec[k] = uint8_t(id >> (8 * k));
    rec[4] = uint8_t(rng() % 3);
    rec[8] = uint8_t(rng());
    rec[12] = 0xFF;
    for (int k = 0; k < 16 && b.size() < end; k++) b.push_back(rec[k]);
  }
}

// Text alone (words, blanks and line ends), the same size: the file kind
// the expander most often meets.
const Bytes &textCorpus() {
  static Bytes b;
  if (!b.empty()) return b;
  b.reserve(kCorpusSize);
  std::mt19937 rng(2025);
  appendText(b, rng, kCorpusSize);
  return b;
}

const Bytes &corpus() {
  static Bytes b;
  if (!b.empty()) return b;
  b.reserve(kCorpusSize);
  std::mt19937 rng(2024);
  while (b.size() < kCorpusSize) {
    size_t n = std::min<size_t>(64u << 10, kCorpusSize - b.size());
    switch (rng() % 8) {
      case 0: case 1: case 2: appendText(b, rng, n); break;
      case 3: case 4: appendRecords(b, rng, n); break;
      case 5: for (size_t i = 0; i < n; i++) b.push_back(uint8_t(rng())); break;
      case 6: b.insert(b.end(), n, uint8_t(rng())); break;
      default: for (size_t i = 0; i < n; i++) b.push_back(uint8_t("abcabd\0\0"[(i * 7) % 8])); break;
    }
  }
  return b;
}

// The compressed size; the stream itself too when keep is given.
size_t compressCorpus(LzwCompressor *c, const Bytes &in, Bytes &buf, Bytes *keep = nullptr) {
  size_t produced = 0;
  c->init(c, 12);
  size_t pos = 0;
  uint32_t block = uint32_t(std::min<size_t>(kInputBlock, in.size()));
  for (;;) {
    uint32_t len = 0;
    int status = 0;
    int rc = cmCompressData(c, in.data() + pos, block, buf.data(), kOutputBuffer, &len, &status);
    if (rc != RC_OK) break;
    if (status == LZW_OUTPUT_READY) {
      produced += len;
      if (keep) keep->insert(keep->end(), buf.begin(), buf.begin() + len);
      benchmark::DoNotOptimize(buf.data());
    } else {
      pos += block;
      block = uint32_t(std::min<size_t>(kInputBlock, in.size() - pos));
    }
  }
  return produced;
}

size_t expandStream(LzwExpander *e, const Bytes &in, Bytes &buf) {
  size_t produced = 0;
  e->init(e, 12);
  size_t pos = 0;
  uint32_t block = uint32_t(std::min<size_t>(kInputBlock, in.size()));
  for (;;) {
    uint32_t len = 0;
    int status = 0;
    int rc = lzwExpandData(e, in.data() + pos, block, buf.data(), kOutputBuffer, &len, &status);
    if (rc != RC_OK) break;
    if (status == LZW_EXP_OUTPUT_READY) {
      produced += len;
      benchmark::DoNotOptimize(buf.data());
    } else {
      pos += block;
      block = uint32_t(std::min<size_t>(kInputBlock, in.size() - pos));
    }
  }
  return produced;
}

const Bytes &streamOf(const Bytes &in, Bytes *s) {
  if (s->empty()) {
    LzwCompressor *c = lzwNewCompressor();
    Bytes buf(kOutputBuffer);
    compressCorpus(c, in, buf, s);
    lzwFreeCompressor(c);
  }
  return *s;
}

const Bytes &ourStream() {
  static Bytes s;
  return streamOf(corpus(), &s);
}

const Bytes &ourTextStream() {
  static Bytes s;
  return streamOf(textCorpus(), &s);
}

std::string shmFile(const char *name) { return std::string("/dev/shm/vld-bench-") + std::to_string(getpid()) + "-" + name; }

void writeFile(const std::string &path, const Bytes &b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

// CPU seconds, user and system, of the finished child processes so far.
double childCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The reference's CPU seconds per iteration, for the ratios by CPU time.
void setChildCpu(benchmark::State &state, double before) {
  if (state.iterations() > 0)
    state.counters["cpu_s"] = (childCpuSeconds() - before) / double(state.iterations());
}

bool haveCompress() { return std::system("command -v compress >/dev/null 2>&1") == 0; }

void BM_LzwCompress(benchmark::State &state) {
  const Bytes &in = corpus();
  LzwCompressor *c = lzwNewCompressor();
  Bytes buf(kOutputBuffer);
  size_t outSize = 0;
  for (auto _ : state) outSize = compressCorpus(c, in, buf);
  lzwFreeCompressor(c);
  state.SetBytesProcessed(int64_t(state.iterations() * in.size()));
  state.counters["ratio"] = double(outSize) / double(in.size());
}

void expandRow(benchmark::State &state, const Bytes &s, const Bytes &plain) {
  LzwExpander *e = lzwNewExpander();
  Bytes buf(kOutputBuffer);
  size_t produced = 0;
  for (auto _ : state) produced = expandStream(e, s, buf);
  lzwFreeExpander(e);
  if (produced != plain.size()) state.SkipWithError("expansion lost bytes");
  state.SetBytesProcessed(int64_t(state.iterations() * plain.size()));
}

void BM_LzwExpand(benchmark::State &state) { expandRow(state, ourStream(), corpus()); }
void BM_LzwExpandText(benchmark::State &state) { expandRow(state, ourTextStream(), textCorpus()); }

void BM_NcompressCompress(benchmark::State &state) {
  if (!haveCompress()) {
    state.SkipWithError("compress (ncompress) is not installed; scripts/deps installs it");
    return;
  }
  std::string in = shmFile("corpus");
  writeFile(in, corpus());
  std::string cmd = "compress -b 12 -c < " + in + " > /dev/null";
  const double cpuBefore = childCpuSeconds();
  for (auto _ : state) {
    int st = std::system(cmd.c_str());
    benchmark::DoNotOptimize(st);
  }
  setChildCpu(state, cpuBefore);
  std::remove(in.c_str());
  state.SetBytesProcessed(int64_t(state.iterations() * corpus().size()));
}

void ncompressExpandRow(benchmark::State &state, const Bytes &plain) {
  if (!haveCompress()) {
    state.SkipWithError("compress (ncompress) is not installed; scripts/deps installs it");
    return;
  }
  std::string in = shmFile("corpus");
  std::string z = shmFile("corpus.Z");
  writeFile(in, plain);
  std::system(("compress -b 12 -c < " + in + " > " + z).c_str());
  std::string cmd = "compress -dc < " + z + " > /dev/null";
  const double cpuBefore = childCpuSeconds();
  for (auto _ : state) {
    int st = std::system(cmd.c_str());
    benchmark::DoNotOptimize(st);
  }
  setChildCpu(state, cpuBefore);
  std::remove(in.c_str());
  std::remove(z.c_str());
  state.SetBytesProcessed(int64_t(state.iterations() * plain.size()));
}

void BM_NcompressExpand(benchmark::State &state) { ncompressExpandRow(state, corpus()); }
void BM_NcompressExpandText(benchmark::State &state) { ncompressExpandRow(state, textCorpus()); }

BENCHMARK(BM_LzwCompress)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_NcompressCompress)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_LzwExpand)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_NcompressExpand)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_LzwExpandText)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_NcompressExpandText)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Console output as usual, plus the ratios once every run is in.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) rates_[r.run_name.function_name] = it->second.value;
      // CPU seconds per iteration: the child processes' for the reference,
      // this process's for ours.
      auto cpu = r.counters.find("cpu_s");
      if (cpu != r.counters.end()) cpu_[r.run_name.function_name] = cpu->second.value;
      else if (r.iterations > 0)
        cpu_[r.run_name.function_name] = r.cpu_accumulated_time / double(r.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    ratio("compress", "BM_LzwCompress", "BM_NcompressCompress");
    ratio("expand", "BM_LzwExpand", "BM_NcompressExpand");
    ratio("expand, text", "BM_LzwExpandText", "BM_NcompressExpandText");
  }

 private:
  void ratio(const char *what, const char *ours, const char *ref) {
    if (!rates_.count(ours) || !rates_.count(ref) || rates_[ref] <= 0) return;
    std::printf("%s: ours %.1f MB/s, ncompress %.1f MB/s, ratio %.2f", what, rates_[ours] / 1e6,
                rates_[ref] / 1e6, rates_[ours] / rates_[ref]);
    if (cpu_[ours] > 0 && cpu_[ref] > 0)
      std::printf("; CPU ours %.0f ms, ncompress %.0f ms, ratio %.2f", cpu_[ours] * 1e3,
                  cpu_[ref] * 1e3, cpu_[ref] / cpu_[ours]);
    std::printf("\n");
  }
  std::map<std::string, double> rates_;
  std::map<std::string, double> cpu_;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

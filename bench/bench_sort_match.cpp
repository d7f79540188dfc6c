// The list sort against std::stable_sort (and std::list::sort) on a million
// records, and the verb wildcard matcher against std::regex_match doing the
// same matching, on ordinary names and on patterns with many wildcards.

#include "matchx.h"
#include "vdlnklst.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <list>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace {

struct Record {
  Record *next;  // link word first, as the list sort requires
  uint32_t key;
  uint32_t seq;
};

int byKey(void *a, void *b, void *) {
  uint32_t x = static_cast<Record *>(a)->key, y = static_cast<Record *>(b)->key;
  return x > y ? 1 : x < y ? -1 : 0;
}

std::vector<Record> randomRecords(size_t n, uint32_t keys) {
  std::mt19937 rng(1147);
  std::vector<Record> r(n);
  for (uint32_t i = 0; i < n; ++i) r[i] = {nullptr, static_cast<uint32_t>(rng() % keys), i};
  return r;
}

void BM_ListSort(benchmark::State &state) {
  auto base = randomRecords(static_cast<size_t>(state.range(0)), 50000);
  for (auto _ : state) {
    state.PauseTiming();
    auto r = base;
    for (size_t i = 0; i + 1 < r.size(); ++i) r[i].next = &r[i + 1];
    r.back().next = nullptr;
    state.ResumeTiming();
    benchmark::DoNotOptimize(sortLinkedList(&r[0], byKey, nullptr));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdStableSort(benchmark::State &state) {
  auto base = randomRecords(static_cast<size_t>(state.range(0)), 50000);
  for (auto _ : state) {
    state.PauseTiming();
    auto r = base;
    state.ResumeTiming();
    std::stable_sort(r.begin(), r.end(), [](const Record &a, const Record &b) { return a.key < b.key; });
    benchmark::DoNotOptimize(r.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdListSort(benchmark::State &state) {
  auto base = randomRecords(static_cast<size_t>(state.range(0)), 50000);
  for (auto _ : state) {
    state.PauseTiming();
    std::list<Record> l(base.begin(), base.end());
    state.ResumeTiming();
    l.sort([](const Record &a, const Record &b) { return a.key < b.key; });
    benchmark::DoNotOptimize(l.front());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_ListSort)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdStableSort)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdListSort)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Names of the shape a query sends and patterns in the verb form (0x18 any
// string, 0x19 any one character) with their regular-expression twins.
struct MatchCase {
  std::vector<std::string> names;
  std::string pattern;  // verb form
  std::regex regex;     // the same pattern for std::regex_match
};

std::string regexOf(const std::string &pattern) {
  std::string re;
  for (char c : pattern) {
    if (c == '\x18') re += ".*";
    else if (c == '\x19') re += ".";
    else {
      if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) re.push_back('\\');
      re.push_back(c);
    }
  }
  return re;
}

MatchCase makeCase(const std::string &pattern, const std::vector<std::string> &names) {
  return MatchCase{names, pattern, std::regex(regexOf(pattern), std::regex::ECMAScript | std::regex::optimize)};
}

std::vector<std::string> ordinaryNames() {
  std::mt19937 rng(7);
  static const char *const kExt[] = {".TXT", ".DOC", ".EXE", ".DLL", ".LOG", ".DAT"};
  std::vector<std::string> names;
  for (int i = 0; i < 1000; ++i) {
    std::string n = "\\USERS\\DATA";
    int len = 3 + rng() % 12;
    for (int k = 0; k < len; ++k) n.push_back(static_cast<char>('A' + rng() % 26));
    n += kExt[rng() % 6];
    names.push_back(n);
  }
  return names;
}

const MatchCase &ordinaryCase() {
  static const MatchCase c = makeCase("\\USERS\\\x18\x19\x19.TXT", ordinaryNames());
  return c;
}

// k "any string" wildcards and a name that almost matches: a naive
// backtracking matcher tries every way to split the name, which grows
// exponentially with k.
MatchCase hostileCase(int k) {
  std::string pattern;
  for (int i = 0; i < k; ++i) pattern += "\x18" "A";
  pattern += "\x18" "B";
  return makeCase(pattern, {std::string(static_cast<size_t>(3 * k + 4), 'A')});
}

template <int K> const MatchCase &hostileCaseOf() {
  static const MatchCase c = hostileCase(K);
  return c;
}

void BM_WildcardMatch(benchmark::State &state, const MatchCase *c) {
  long matches = 0;
  for (auto _ : state)
    for (const auto &n : c->names)
      matches += wildcardMatch(n.data(), n.size(), c->pattern.data(), c->pattern.size());
  benchmark::DoNotOptimize(matches);
  // Both matchers must find the same names; the counter shows it.
  state.counters["matches"] = static_cast<double>(matches) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * static_cast<long>(c->names.size()));
}

void BM_StdRegexMatch(benchmark::State &state, const MatchCase *c) {
  long matches = 0;
  for (auto _ : state)
    for (const auto &n : c->names) matches += std::regex_match(n, c->regex);
  benchmark::DoNotOptimize(matches);
  state.counters["matches"] = static_cast<double>(matches) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * static_cast<long>(c->names.size()));
}

BENCHMARK_CAPTURE(BM_WildcardMatch, ordinary, &ordinaryCase());
BENCHMARK_CAPTURE(BM_StdRegexMatch, ordinary, &ordinaryCase());
BENCHMARK_CAPTURE(BM_WildcardMatch, hostile4, &hostileCaseOf<4>());
BENCHMARK_CAPTURE(BM_StdRegexMatch, hostile4, &hostileCaseOf<4>());
BENCHMARK_CAPTURE(BM_WildcardMatch, hostile6, &hostileCaseOf<6>());
BENCHMARK_CAPTURE(BM_StdRegexMatch, hostile6, &hostileCaseOf<6>())->Unit(benchmark::kMillisecond);
// std::regex takes minutes here; the verb matcher stays linear.
BENCHMARK_CAPTURE(BM_WildcardMatch, hostile16, &hostileCaseOf<16>());

} // namespace

BENCHMARK_MAIN();

// Include/exclude matching: a million upper-cased path names, each walked
// down a list of 50 compiled include/exclude statements until the first
// statement that matches (as the management-class binding does), beside the
// same walk with each statement's pattern as a POSIX regular expression.
// Reports names and name-by-statement tests per second; the setup checks
// that both walks stop at the same statement (on every tenth name).

#include "optinclex.h"
#include "optparse.h"
#include "procopts.h"

#include <benchmark/benchmark.h>
#include <regex.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

const char *const kRules[] = {
    "EXCLUDE ?:\\...\\*.TMP",          "EXCLUDE ?:\\...\\*.BAK",
    "EXCLUDE ?:\\...\\~*",             "EXCLUDE ?:\\TEMP\\...\\*",
    "EXCLUDE ?:\\WINNT\\TEMP\\*",      "EXCLUDE.BACKUP ?:\\...\\*.OBJ",
    "EXCLUDE.BACKUP ?:\\...\\*.PCH",   "INCLUDE ?:\\PROJECTS\\...\\* DEVMC",
    "INCLUDE ?:\\USERS\\*\\DOCUMENTS\\...\\* DOCMC",
    "EXCLUDE ?:\\USERS\\*\\CACHE\\...\\*", "EXCLUDE ?:\\...\\[0-9][0-9][0-9].LOG",
    "INCLUDE ?:\\...\\*.DOC OFFICEMC", "INCLUDE ?:\\...\\*.XLS OFFICEMC",
    "INCLUDE ?:\\...\\*.PPT OFFICEMC", "EXCLUDE ?:\\PAGEFILE.SYS",
    "EXCLUDE ?:\\HIBERFIL.SYS",        "EXCLUDE ?:\\...\\THUMBS.DB",
    "EXCLUDE ?:\\RECYCLER\\...\\*",    "EXCLUDE ?:\\SYSTEM VOLUME INFORMATION\\...\\*",
    "INCLUDE D:\\DATA\\...\\* DATAMC", "EXCLUDE D:\\DATA\\SCRATCH\\...\\*",
    "EXCLUDE ?:\\...\\*.SWP",          "EXCLUDE ?:\\...\\CORE",
    "INCLUDE ?:\\...\\*.MDB DBMC",     "EXCLUDE ?:\\...\\*.LDB",
    "EXCLUDE ?:\\...\\BUILD\\...\\*.O", "INCLUDE ?:\\...\\SRC\\...\\*.C SRCMC",
    "INCLUDE ?:\\...\\SRC\\...\\*.H SRCMC", "EXCLUDE ?:\\...\\NODE_MODULES\\...\\*",
    "EXCLUDE ?:\\...\\.GIT\\...\\*",   "EXCLUDE ?:\\...\\*.ISO",
    "INCLUDE ?:\\MAIL\\*.PST MAILMC",  "EXCLUDE ?:\\...\\*.CAB",
    "EXCLUDE ?:\\I386\\...\\*",        "EXCLUDE ?:\\...\\*.LOG.[0-9]",
    "INCLUDE ?:\\HOME\\*\\...\\* HOMEMC", "EXCLUDE ?:\\...\\*.DMP",
    "EXCLUDE ?:\\...\\A*B*C*D*E.TXT",  "EXCLUDE ?:\\...\\*.CHK",
    "EXCLUDE ?:\\FOUND.[0-9][0-9][0-9]\\...\\*", "EXCLUDE ?:\\...\\DESKTOP.INI",
    "INCLUDE \\\\*\\*\\SHARED\\...\\* SHAREMC", "EXCLUDE ?:\\...\\*.TMP?",
    "EXCLUDE ?:\\...\\$*",             "INCLUDE ?:\\...\\*.JPG PHOTOMC",
    "EXCLUDE ?:\\PROGRAM FILES\\...\\*.EXE", "EXCLUDE ?:\\...\\*.DLL",
    "EXCLUDE ?:\\...\\CACHE?\\*",      "EXCLUDE ?:\\...\\*.PART",
    "EXCLUDE ?:\\...\\???.TMP",
};
static_assert(sizeof kRules / sizeof kRules[0] == 50);

std::vector<std::string> makeNames(size_t count) {
  const char *const dirs[] = {"PROJECTS", "USERS", "BOB", "DOCUMENTS", "SRC", "BUILD", "DATA",
                              "WINNT", "SYSTEM32", "TEMP", "MAIL", "PHOTOS", "2026", "LIB",
                              "INCLUDE", "CACHE", "ARCHIVE", "MISC"};
  const char *const exts[] = {".C", ".H", ".DOC", ".TXT", ".DLL", ".EXE", ".JPG", ".LOG", ".TMP",
                              ".O", ".XLS", ".DAT", "", ".BAK", ".PST", ".INI"};
  std::mt19937 rng(42);
  std::vector<std::string> names;
  names.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    std::string n = rng() % 4 ? "C:" : "D:";
    int depth = 1 + static_cast<int>(rng() % 6);
    for (int d = 0; d < depth; ++d) {
      n += '\\';
      n += dirs[rng() % (sizeof dirs / sizeof dirs[0])];
    }
    n += "\\FILE";
    n += std::to_string(rng() % 100000);
    n += exts[rng() % (sizeof exts / sizeof exts[0])];
    names.push_back(std::move(n));
  }
  return names;
}

// The 50 statements compiled, in the order the binding walks them, with the
// statement each entry came from.
struct CompiledRules {
  optionObject *obj = new_optionObject(ctCLBackup, nullptr);
  std::vector<InclExclEntry *> entries;
  std::vector<size_t> ruleOf;  // per entry, its index in kRules
  bool ok = true;

  CompiledRules() {
    std::vector<InclExclEntry *> seen;
    for (size_t k = 0; k < std::size(kRules); ++k) {
      if (optParseOptionLine(obj, kRules[k], 1, SRC_FILE) != 0) ok = false;
      for (InclExclEntry *e = obj->values->fileInExList; e; e = e->nextP)
        if (std::find(seen.begin(), seen.end(), e) == seen.end()) {
          seen.push_back(e);
          ruleOf.push_back(k);
        }
    }
    for (InclExclEntry *e = obj->values->fileInExList; e; e = e->nextP) entries.push_back(e);
    std::vector<size_t> walkOrder;
    for (InclExclEntry *e : entries)
      walkOrder.push_back(ruleOf[size_t(std::find(seen.begin(), seen.end(), e) - seen.begin())]);
    ruleOf = walkOrder;
    if (entries.size() != std::size(kRules)) ok = false;
  }
  ~CompiledRules() { delete_optionObject(obj); }
  CompiledRules(const CompiledRules &) = delete;
  CompiledRules &operator=(const CompiledRules &) = delete;

  // Index of the first entry that matches name, or the count when none.
  size_t firstMatch(const std::string &name) const {
    const specialChars *sx = optSpecChars(obj);
    for (size_t k = 0; k < entries.size(); ++k)
      if (mxMatch(entries[k]->pattern, name.c_str(), sx)) return k;
    return entries.size();
  }
};

// The pattern text of a statement ("EXCLUDE.BACKUP ?:\...\*.OBJ" gives
// "?:\...\*.OBJ").
std::string patternOf(const char *rule) {
  std::string r(rule);
  size_t from = r.find(' ') + 1;
  size_t to = r.find(' ', from);
  return r.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// The pattern as an anchored extended regular expression over names whose
// separators are '/': "*" and "?" stay within one component, "\...\" is any
// number of directories, a leading "?:" is any drive or "\\server\share",
// and classes are copied.
std::string regexOf(const std::string &pattern) {
  std::string re = "^";
  size_t i = 0;
  if (pattern.compare(0, 2, "?:") == 0) {
    re += "(.:|//[^/]*/[^/]*)";
    i = 2;
  }
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (pattern.compare(i, 5, "\\...\\") == 0) {
      re += "/(.*/)?";
      i += 5;
    } else if (c == '\\') {
      re += '/';
      ++i;
    } else if (c == '*') {
      re += "[^/]*";
      ++i;
    } else if (c == '?') {
      re += "[^/]";
      ++i;
    } else if (c == '[') {
      size_t end = pattern.find(']', i);
      re += pattern.substr(i, end - i + 1);
      i = end + 1;
    } else {
      if (std::strchr(".$^+(){}|", c) != nullptr) re += '\\';
      re += c;
      ++i;
    }
  }
  return re + "$";
}

// The same statements as regular expressions, in the binding's order.
struct RegexRules {
  std::vector<regex_t> compiled;
  bool ok = true;

  explicit RegexRules(const std::vector<size_t> &order) : compiled(order.size()) {
    for (size_t k = 0; k < order.size(); ++k)
      if (regcomp(&compiled[k], regexOf(patternOf(kRules[order[k]])).c_str(),
                  REG_EXTENDED | REG_NOSUB) != 0)
        ok = false;
  }
  ~RegexRules() {
    for (regex_t &r : compiled) regfree(&r);
  }
  RegexRules(const RegexRules &) = delete;
  RegexRules &operator=(const RegexRules &) = delete;

  size_t firstMatch(const std::string &slashedName) const {
    for (size_t k = 0; k < compiled.size(); ++k)
      if (regexec(&compiled[k], slashedName.c_str(), 0, nullptr, 0) == 0) return k;
    return compiled.size();
  }
};

// The names (also with '/' separators for the regular expressions), the
// tests the walk takes over all of them, and how many names a statement
// decides.
struct Workload {
  std::vector<std::string> names = makeNames(1000000);
  std::vector<std::string> slashedNames;
  CompiledRules rules;
  RegexRules regexRules{rules.ruleOf};
  uint64_t tests = 0;
  size_t decided = 0;
  size_t disagreements = 0;

  Workload() {
    for (const std::string &n : names) {
      std::string s = n;
      std::replace(s.begin(), s.end(), '\\', '/');
      slashedNames.push_back(std::move(s));
    }
    for (size_t i = 0; i < names.size(); ++i) {
      const size_t stop = rules.firstMatch(names[i]);
      tests += stop < rules.entries.size() ? stop + 1 : rules.entries.size();
      if (stop < rules.entries.size()) ++decided;
      // Every tenth name is checked against the regular expressions, which
      // are ten times slower than the benchmark itself.
      if (i % 10 == 0 && regexRules.firstMatch(slashedNames[i]) != stop) ++disagreements;
    }
  }
};

const Workload &workload() {
  static const Workload w;
  return w;
}

void report(benchmark::State &state, const Workload &w, size_t decided) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * w.names.size()));
  state.counters["decided"] = static_cast<double>(decided) / static_cast<double>(state.iterations());
  state.counters["tests_per_second"] = benchmark::Counter(
      static_cast<double>(w.tests) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
  state.counters["tests_per_name"] =
      static_cast<double>(w.tests) / static_cast<double>(w.names.size());
}

bool usable(benchmark::State &state, const Workload &w) {
  if (!w.rules.ok) state.SkipWithError("a statement did not compile");
  else if (!w.regexRules.ok) state.SkipWithError("a regular expression did not compile");
  else if (w.disagreements != 0) state.SkipWithError("the two walks disagree on some names");
  else return true;
  return false;
}

void BM_MatchMillionNamesAgainst50Rules(benchmark::State &state) {
  const Workload &w = workload();
  if (!usable(state, w)) return;
  size_t decided = 0;
  for (auto _ : state)
    for (const std::string &name : w.names)
      if (w.rules.firstMatch(name) < w.rules.entries.size()) ++decided;
  benchmark::DoNotOptimize(decided);
  report(state, w, decided);
}
BENCHMARK(BM_MatchMillionNamesAgainst50Rules)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MatchMillionNamesAgainst50Regexes(benchmark::State &state) {
  const Workload &w = workload();
  if (!usable(state, w)) return;
  size_t decided = 0;
  for (auto _ : state)
    for (const std::string &name : w.slashedNames)
      if (w.regexRules.firstMatch(name) < w.regexRules.compiled.size()) ++decided;
  benchmark::DoNotOptimize(decided);
  report(state, w, decided);
}
BENCHMARK(BM_MatchMillionNamesAgainst50Regexes)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();

// Include/exclude matching: a million upper-cased path names, each walked
// down a list of 50 compiled include/exclude statements until the first
// statement that matches (as the management-class binding does). Reports
// names matched per second.

#include "optinclex.h"
#include "optparse.h"
#include "procopts.h"

#include <benchmark/benchmark.h>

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

void BM_MatchMillionNamesAgainst50Rules(benchmark::State &state) {
  optionObject *obj = new_optionObject(ctCLBackup, nullptr);
  for (const char *rule : kRules)
    if (optParseOptionLine(obj, rule, 1, SRC_FILE) != 0) state.SkipWithError(rule);
  const std::vector<std::string> names = makeNames(1000000);
  const specialChars *sx = optSpecChars(obj);
  size_t decided = 0;
  for (auto _ : state) {
    for (const std::string &name : names) {
      for (InclExclEntry *e = obj->values->fileInExList; e; e = e->nextP) {
        if (mxMatch(e->pattern, name.c_str(), sx)) {
          ++decided;
          break;
        }
      }
    }
  }
  benchmark::DoNotOptimize(decided);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * names.size()));
  state.counters["decided"] = static_cast<double>(decided) / static_cast<double>(state.iterations());
  delete_optionObject(obj);
}
BENCHMARK(BM_MatchMillionNamesAgainst50Rules)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();

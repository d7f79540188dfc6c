// The command lines of the benchmark programs: pairs "--name value", each
// name setting a text or a number. An unknown name, a name without its
// value or a number that does not read as one is an error, so that a
// mistyped option never runs a benchmark with the defaults unnoticed.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <variant>

struct BenchOption {
  const char *name;
  std::variant<std::string *, long *> target;
};

// Sets the targets of the options given; false, after a message naming the
// argument and the usage, on an error.
inline bool benchParseArgs(int argc, char **argv, std::initializer_list<BenchOption> options, const char *usage) {
  for (int i = 1; i < argc; i += 2) {
    const BenchOption *found = nullptr;
    for (const BenchOption &o : options)
      if (std::strcmp(argv[i], o.name) == 0) found = &o;
    bool ok = found && i + 1 < argc;
    if (ok) {
      const char *value = argv[i + 1];
      if (auto *text = std::get_if<std::string *>(&found->target)) {
        **text = value;
      } else {
        char *end = nullptr;
        const long n = std::strtol(value, &end, 10);
        ok = *value && !*end;
        if (ok) *std::get<long *>(found->target) = n;
      }
    }
    if (!ok) {
      std::fprintf(stderr, "%s: bad argument %s\nUsage: %s\n", argv[0], argv[i], usage);
      return false;
    }
  }
  return true;
}

// The scratch folder of a fuzz target: made once under TMPDIR (else /tmp)
// for the files the target writes, and removed with its contents when the
// process ends normally, so neither a smoke run nor a long run leaves files
// behind. A run that stops at a crash keeps it for the report.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

inline const std::string &fuzzScratchDir();

inline void fuzzRemoveScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(fuzzScratchDir(), ec);
}

inline const std::string &fuzzScratchDir() {
  static const std::string dir = [] {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vldfuzzXXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
  }();
  // Registered once the folder's name is complete, so the removal runs
  // before the name is destroyed at exit.
  static const bool removedAtExit = std::atexit(fuzzRemoveScratchDir) == 0;
  (void)removedAtExit;
  return dir;
}

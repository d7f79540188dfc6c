// Timing of the shell commands the benchmarks compare against (find, cat,
// cp), run in the same process as the benchmark itself.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

// The best wall-clock time of three runs of a shell command, in seconds;
// a command that fails stops the benchmark.
inline double benchBestOfThree(const std::string &cmd) {
  double best = 1e9;
  for (int i = 0; i < 3; i++) {
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) std::abort();
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
    best = std::min(best, d.count());
  }
  return best;
}

// Export tables and the dynamic symbols of a shared library (see libexports.h).

#include "libexports.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace vldtest {

std::set<std::string> exportTableNames(const std::string &tablePath) {
  std::ifstream in(tablePath);
  std::set<std::string> names;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') names.insert(line);
  return names;
}

std::set<std::string> exportedSymbols(const std::string &libraryPath) {
  const std::string command = "nm -D --defined-only '" + libraryPath + "'";
  FILE *pipe = popen(command.c_str(), "r");
  std::set<std::string> names;
  if (!pipe) {
    ADD_FAILURE() << "cannot run " << command;
    return names;
  }
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    // "address kind name"; a line without an address has no name in the
    // third field and is no symbol of ours.
    std::istringstream fields(line);
    std::string address, kind, name;
    fields >> address >> kind >> name;
    if (!name.empty()) names.insert(name);
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return names;
}

::testing::AssertionResult holdsInChild(const std::function<bool()> &check) {
  pid_t child = fork();
  if (child < 0) return ::testing::AssertionFailure() << "no child process";
  if (child == 0) _exit(check() ? 0 : 3);
  int status = 0;
  if (waitpid(child, &status, 0) != child) return ::testing::AssertionFailure() << "child lost";
  if (!WIFEXITED(status)) return ::testing::AssertionFailure() << "crashed (signal " << WTERMSIG(status) << ")";
  if (WEXITSTATUS(status) != 0) return ::testing::AssertionFailure() << "another result";
  return ::testing::AssertionSuccess();
}

} // namespace vldtest

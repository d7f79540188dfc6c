// The ringtool program exports exactly the names of its export table. A
// program's dynamic symbols also hold what the toolchain exports from any
// program built the same way: the sanitizer runtime's, when there is one
// (the symbols of the certutil program, which exports nothing of its own),
// and the standard library's instantiations that the C++ runtime library
// defines as well (the linker exports the program's copy so that the
// runtime uses the same one). Those are left out of the comparison, and so
// is every name that carries a shared library's symbol version
// ("stdout@GLIBC_2.2.5"): the program holds such a variable only as its
// copy of the library's (a copy relocation, which the build types without
// the sanitizers make), while the program's own names carry no version.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "libexports.h"

namespace {

// The host path of the C++ runtime library this test runs with.
std::string cxxRuntime() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const size_t at = line.find('/');
    if (at != std::string::npos && line.find("/libstdc++.so", at) != std::string::npos) return line.substr(at);
  }
  return {};
}

TEST(RingtoolExports, DynamicSymbolsMatchTheExportTable) {
  const std::set<std::string> table = vldtest::exportTableNames(RINGTOOL_EXPORTS);
  ASSERT_EQ(table.size(), 25u);
  std::set<std::string> toolchain = vldtest::exportedSymbols(CERTUTIL_FILE);
  const std::string runtime = cxxRuntime();
  ASSERT_FALSE(runtime.empty());
  // The runtime's names carry their symbol version ("name@@GLIBCXX_3.4").
  for (const std::string &versioned : vldtest::exportedSymbols(runtime))
    toolchain.insert(versioned.substr(0, versioned.find('@')));
  std::set<std::string> exported;
  for (const std::string &name : vldtest::exportedSymbols(RINGTOOL_FILE)) {
    if (name.find('@') == std::string::npos) exported.insert(name);
    else toolchain.insert(name.substr(0, name.find('@')));
  }
  for (const std::string &name : table) {
    EXPECT_TRUE(exported.count(name)) << "not exported: " << name;
    EXPECT_FALSE(toolchain.count(name)) << "exported by any program: " << name;
  }
  for (const std::string &name : exported)
    EXPECT_TRUE(table.count(name) || toolchain.count(name)) << "exported, not in the table: " << name;
}

}  // namespace

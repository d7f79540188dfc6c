// The ringtool program exports exactly the names of its export table. A
// program's dynamic symbols also hold what the toolchain exports from any
// program built the same way: the sanitizer runtime's, when there is one
// (the symbols of the certutil program, which exports nothing of its own),
// and the standard library's instantiations that the C++ runtime library
// defines as well (the linker exports the program's copy so that the
// runtime uses the same one). Those are left out of the comparison.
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
  const std::set<std::string> exported = vldtest::exportedSymbols(RINGTOOL_FILE);
  for (const std::string &name : table) {
    EXPECT_TRUE(exported.count(name)) << "not exported: " << name;
    EXPECT_FALSE(toolchain.count(name)) << "exported by any program: " << name;
  }
  for (const std::string &name : exported)
    EXPECT_TRUE(table.count(name) || toolchain.count(name)) << "exported, not in the table: " << name;
}

}  // namespace

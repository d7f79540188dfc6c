// libwebseclib.so exports exactly the names of its export table, and a host
// that loads it by name reaches the callback table through them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

std::set<std::string> tableNames() {
  std::ifstream in(WEBSECLIB_EXPORTS);
  std::set<std::string> names;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') names.insert(line);
  return names;
}

std::set<std::string> dynamicNames() {
  std::string command = std::string("nm -D --defined-only ") + WEBSECLIB_FILE;
  FILE *pipe = popen(command.c_str(), "r");
  std::set<std::string> names;
  if (pipe == nullptr) return names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    std::istringstream fields(line);
    std::string address, kind, name;
    fields >> address >> kind >> name;
    if (name.empty()) continue;  // an absolute version node has no address
    names.insert(name);
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return names;
}

TEST(WebseclibExports, DynamicSymbolsMatchTheExportTable) {
  std::set<std::string> table = tableNames();
  ASSERT_FALSE(table.empty());
  std::set<std::string> exported = dynamicNames();
  for (const std::string &name : table) EXPECT_TRUE(exported.count(name)) << "not exported: " << name;
  for (const std::string &name : exported) EXPECT_TRUE(table.count(name)) << "exported, not in the table: " << name;
}

TEST(WebseclibExports, HostLoadsTheLibraryAndInstallsItsTable) {
  void *lib = dlopen(WEBSECLIB_FILE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  using InitFn = uintptr_t *(*)();
  using SetFn = int (*)(uintptr_t *);
  using StateFn = int (*)();
  auto init = reinterpret_cast<InitFn>(dlsym(lib, "init_callbacks"));
  auto set = reinterpret_cast<SetFn>(dlsym(lib, "set_security_callbacks"));
  auto state = reinterpret_cast<StateFn>(dlsym(lib, "sec_dll_state"));
  ASSERT_TRUE(init && set && state);
  uintptr_t *table = init();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table[0], 74 * sizeof(uintptr_t));
  EXPECT_EQ(set(table), 0);
  EXPECT_EQ(table[9], 2u);
  EXPECT_EQ(state(), 2);
  std::free(table);
  // Internal names stay inside.
  EXPECT_EQ(dlsym(lib, "sec_callbacks"), nullptr);
  // The library stays loaded: its locks live as long as the process.
}

}  // namespace

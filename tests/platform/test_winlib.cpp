// Libraries by their Windows names: the search path of VLDPLAT_LIBPATH, the
// name mapping, the buffer contract of SearchPathA and the last errors of
// the four calls. The library found is the session tests' stand-in for the
// SSL socket library.

#include "winapi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string fakeFolder() {
  const char *bin = std::getenv("VLD_TEST_BINARY_DIR");
  return std::string(bin ? bin : ".") + "/tests/fakeplox/complete";
}

class LibraryByName : public ::testing::Test {
 protected:
  void SetUp() override { setenv("VLDPLAT_LIBPATH", ("/nonexistent::" + fakeFolder()).c_str(), 1); }
  void TearDown() override { unsetenv("VLDPLAT_LIBPATH"); }
};

TEST_F(LibraryByName, SearchPathFindsTheSharedObjectOfADllName) {
  const std::string expected = fakeFolder() + "/libploxstub.so";
  char buf[512];
  char *part = nullptr;
  for (const char *name : {"ploxstub.dll", "PLOXSTUB.DLL"}) {
    EXPECT_EQ(SearchPathA(nullptr, name, nullptr, sizeof buf, buf, &part), expected.size()) << name;
    EXPECT_EQ(buf, expected) << name;
    EXPECT_STREQ(part, "libploxstub.so") << name;
  }
  EXPECT_EQ(SearchPathA(nullptr, "ploxstub", ".dll", sizeof buf, buf, nullptr), expected.size());

  // Too small a buffer: the size needed, terminator included, and nothing written.
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(SearchPathA(nullptr, "ploxstub.dll", nullptr, 4, buf, nullptr), expected.size() + 1);
  EXPECT_EQ(buf[0], 'x');

  SetLastError(0);
  EXPECT_EQ(SearchPathA(nullptr, "nosuch.dll", nullptr, sizeof buf, buf, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(SearchPathA("C:\\elsewhere", "ploxstub.dll", nullptr, sizeof buf, buf, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(LibraryByName, LoadBindAndFree) {
  HMODULE m = LoadLibraryA("ploxstub.dll");
  ASSERT_NE(m, nullptr);
  EXPECT_NE(GetProcAddress(m, "PloxInit"), nullptr);
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(m, "PloxSocReset"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_TRUE(FreeLibrary(m));

  SetLastError(0);
  EXPECT_EQ(LoadLibraryA("nosuch.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  unsetenv("VLDPLAT_LIBPATH");
  EXPECT_EQ(LoadLibraryA("ploxstub.dll"), nullptr); // not beside the program either
}

} // namespace

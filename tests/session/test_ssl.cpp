// Method 13's SSL socket library, loaded by name from the library search
// path: without it, or with an incomplete one, the method's start fails with
// -50 and says why in the error log; a complete one is initialised with the
// client's key ring and unloaded at clean-up.

#include "session_support.h"

#include "pscomtcp.h"
#include "sesslog.h"
#include "testsupport.h"
#include "trace.h"
#include "vdrc.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>

using namespace sesstest;

namespace {

std::string fakeFolder(const char *variant) {
  const char *bin = std::getenv("VLD_TEST_BINARY_DIR");
  return std::string(bin ? bin : ".") + "/tests/fakeplox/" + variant;
}

// True while the library of that folder is loaded in this process.
bool loaded(const char *variant) {
  // RTLD_NOLOAD gives a handle only if the library is already loaded, but it still adds a
  // reference. Without the dlclose the check itself would keep the library in memory.
  void *h = dlopen((fakeFolder(variant) + "/libploxstub.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

class SslLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    resetComm();
    unsetenv("VLDPLAT_LIBPATH");
    unsetenv("FAKEPLOX_INIT_RESULT");
    // Trace lines reach the log sink only under flags set here; error-log lines arrive whatever
    // the flags are.
    sessSetTraceFlags(~uint64_t{0});
  }
  void TearDown() override {
    resetComm();
    unsetenv("VLDPLAT_LIBPATH");
    unsetenv("FAKEPLOX_INIT_RESULT");
    // The options belong to the fixture and die with it, so the global pointer to them must not
    // outlast the test.
    optSetCurrentObj(nullptr);
  }
  // A session for method 13 whose start (sessInit) loads the method.
  int startSsl() {
    // Only the start is run and no connection is opened, so nothing needs to listen on this port.
    s.reset(sessNew(opts.get()));
    if (!s) return RC_NO_MEMORY;
    s->sessSetConnParams(s.get(), "127.0.0.1", 1500, "NODE1", COMM_TCPIP_SSL, 0, opts->language);
    return s->sessInit(s.get());
  }
  LogCapture log;
  TestOptions opts;
  SessPtr s;
};

TEST_F(SslLibrary, MissingLibraryFailsTheStartAndSaysSo) {
  EXPECT_EQ(startSsl(), RC_COMM_SOCKET_ERROR);
  EXPECT_TRUE(log.has("psPloxInit(): File 'ploxstub.dll' couldn't be located.", true));
  EXPECT_TRUE(log.has("sessInit(): commLoad returned -50.", true));
  EXPECT_FALSE(s->sessIsInit(s.get()));
}

TEST_F(SslLibrary, LibraryWithoutAnEntryPointIsUnloadedAndFailsTheStart) {
  setenv("VLDPLAT_LIBPATH", fakeFolder("noclose").c_str(), 1);
  EXPECT_EQ(startSsl(), RC_COMM_SOCKET_ERROR);
  EXPECT_TRUE(log.has("GetDllProcAddress(): Loaded function 'PloxSocWrite'.", false));
  EXPECT_TRUE(log.has("GetDllProcAddress(): Error 127 loading function 'PloxSocClose'.", true));
  EXPECT_TRUE(log.has("psPloxInit(): Error loading one or more functions from 'ploxstub.dll'.", true));
  // The library was opened and partly resolved before the missing function was found, so the
  // failure path has to release it.
  EXPECT_FALSE(loaded("noclose"));
}

TEST_F(SslLibrary, CompleteLibraryIsInitialisedWithTheKeyRingAndUnloadedAtCleanUp) {
  // The first folder does not exist, which shows that the search goes on to the next entry.
  setenv("VLDPLAT_LIBPATH", (std::string("/nonexistent:") + fakeFolder("complete")).c_str(), 1);
  std::snprintf(opts->vd_dir, sizeof opts->vd_dir, "%s", "D:\\vld");
  // The key ring's folder is taken from the current options object, so this has to be set before
  // the start.
  optSetCurrentObj(opts.object());
  ASSERT_EQ(startSsl(), 0);
  ASSERT_TRUE(loaded("complete"));
  void *h = dlopen((fakeFolder("complete") + "/libploxstub.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(h, nullptr);
  auto seen = reinterpret_cast<const char *(*)(int)>(dlsym(h, "FakePloxLastInit"));
  ASSERT_NE(seen, nullptr);
  EXPECT_STREQ(seen(0), "ALL");
  EXPECT_STREQ(seen(1), "D:\\vld\\certkey.kyr");
  EXPECT_STREQ(seen(2), "tundra");
  EXPECT_STREQ(seen(3), "100");
  EXPECT_STREQ(seen(4), "100");
  // This handle holds a reference of its own; left open, it would keep the library loaded and fail
  // the last check.
  dlclose(h);
  EXPECT_TRUE(log.has("new_SslGlobalObj(): Using keyring file 'D:\\vld\\certkey.kyr'.", false));
  // The key ring password is handed to the library but must not appear in the trace or the error
  // log.
  EXPECT_FALSE(log.has("tundra", false));
  EXPECT_FALSE(log.has("tundra", true));
  s.reset();
  resetComm();
  EXPECT_FALSE(loaded("complete"));
}

TEST_F(SslLibrary, KeyRingRefusalIsReportedWithItsLine) {
  setenv("VLDPLAT_LIBPATH", fakeFolder("complete").c_str(), 1);
  struct {
    const char *result;
    const char *line;
  } cases[] = {
      {"4", "new_SslGlobalObj(): The password for keyring file 'certkey.kyr' is in invalid."},
      {"101", "new_SslGlobalObj(): Keyring file certkey.kyr not found."},
      {"6", "An error occurred while processing keyring file 'certkey.kyr'. RC = 6"},
  };
  for (const auto &c : cases) {
    // Each case needs a fresh load so that the library is initialised again, and an empty log so
    // that a line from the case before cannot match.
    resetComm();
    log.lines.clear();
    setenv("FAKEPLOX_INIT_RESULT", c.result, 1);
    EXPECT_EQ(startSsl(), RC_COMM_SOCKET_ERROR) << c.result;
    EXPECT_TRUE(log.has(c.line, true)) << c.result;
  }
}

TEST(SslKeyRing, PathInTheClientFolder) {
  // An empty folder gives the bare file name, without a leading backslash; a folder that already
  // ends in one gets no second.
  EXPECT_EQ(sslKeyRingPath(""), "certkey.kyr");
  EXPECT_EQ(sslKeyRingPath("D:\\vld"), "D:\\vld\\certkey.kyr");
  EXPECT_EQ(sslKeyRingPath("D:\\vld\\"), "D:\\vld\\certkey.kyr");
}

} // namespace

// The platform information record, the service rule for the replace
// prompt, and command execution.

#include "psplatinfo.h"

#include "mempool.h"
#include "scoped_options.h"
#include "vdrc.h"

#include "testsupport.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

using vldtest::ScopedEnv;
using vldtest::ScopedPlatform;

namespace {

// The record is filled once per process: each system is looked at in a
// child of its own, which exits 0 when the record is as expected.
void expectRecord(const char *os, const char *level, int win9x, int win98, int winNT) {
  EXPECT_EXIT(vldtest::exitWithCheck([&] {
        ScopedPlatform p("", os);
        PlatformInfo *info = psGetPlatformInfo();
        return info->initialised == 1 && std::strcmp(info->osLevel, level) == 0 &&
               info->win9x == win9x && info->win98 == win98 && info->winNT == winNT &&
               std::strcmp(info->computerName, "TESTPC") == 0 &&
               std::strcmp(info->userName, "tester") == 0 &&
               info->administrator == (geteuid() == 0 ? 1 : 0) && psGetPlatformInfo() == info;
      }),
      ::testing::ExitedWithCode(0), "")
      << os;
}

} // namespace

TEST(PlatformInfoRecord, OsLevelAndFlagsPerSystem) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  expectRecord("NT", "4.00", 0, 0, 1);
  expectRecord("95", "4.00", 1, 0, 0);
  expectRecord("98", "4.10", 1, 1, 0);
}

TEST(PlatformInfoRecord, ServiceTurnsThePromptIntoNo) {
  // REPLACE: 1 prompt, 2 yes, 3 no, 4 all.
  vldtest::ScopedOptions options;
  OptionValues *opts = options.values();
  opts->bRunAsService = 0;
  opts->replace = 1;
  EXPECT_EQ(psGetPlatformInfo()->runAsService, 0);
  EXPECT_EQ(opts->replace, 1);
  EXPECT_EQ(psRunningAsService(), 0);

  opts->bRunAsService = 1;
  EXPECT_EQ(psRunningAsService(), -1);  // not 1
  EXPECT_EQ(psGetPlatformInfo()->runAsService, 1);
  EXPECT_EQ(opts->replace, 3);

  opts->replace = 4;  // only the prompt is changed
  EXPECT_NE(nullptr, psGetPlatformInfo());
  EXPECT_EQ(opts->replace, 4);
}

TEST(PlatformCommands, WaitingRunGivesTheExitStatus) {
  EXPECT_EQ(psRunCommand("exit 0", PS_RUN_WAIT), 0);
  EXPECT_EQ(psRunCommand("exit 42", PS_RUN_WAIT), 42);
  EXPECT_EQ(psRunCommand("false", PS_RUN_WAIT), 1);
}

TEST(PlatformCommands, AsynchronousStartReportsOnlyTheStart) {
  vldtest::TempDir d;
  std::string marker = d.file("done");
  // A started command gives 0 at once, even when it fails afterwards.
  EXPECT_EQ(psRunCommand(("sleep 0.1; touch '" + marker + "'; exit 9").c_str(), PS_RUN_NOWAIT),
            0);
  for (int i = 0; i < 300 && !std::filesystem::exists(marker); ++i) usleep(10000);
  EXPECT_TRUE(std::filesystem::exists(marker));
  {
    ScopedEnv bad("ComSpec", d.file("no-such-shell"));
    EXPECT_EQ(psRunCommand("exit 0", PS_RUN_NOWAIT), RC_CMD_NOT_STARTED);
  }
  // A command longer than the interpreter's buffer is refused, never cut.
  std::string longCommand = "touch '" + d.file("cut") + "' #";
  longCommand.resize(PS_MAX_COMMAND + 1, 'x');
  EXPECT_EQ(psRunCommand(longCommand.c_str(), PS_RUN_NOWAIT), RC_CMD_NOT_STARTED);
  std::string atLimit = longCommand.substr(0, PS_MAX_COMMAND);
  EXPECT_EQ(psRunCommand(atLimit.c_str(), PS_RUN_NOWAIT), 0);
}

TEST(PlatformHooks, OwnerContextAndSessionPool) {
  char owner[8] = "junk";
  EXPECT_EQ(psGetOwnerName(owner), owner);
  EXPECT_STREQ(owner, "");
  int32_t context = 77;
  EXPECT_EQ(psInitFsContext(&context, 5), 0);
  EXPECT_EQ(context, 0);
  int pool = psCreateMemPool(40, 0);
  ASSERT_NE(pool, MEMPOOL_INVALID);
  EXPECT_NE(mempoolAlloc(pool, 100), nullptr);
  mempoolDestroy(pool);
}

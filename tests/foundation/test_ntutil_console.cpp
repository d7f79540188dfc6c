// Console input of the platform services on a terminal: no key waiting
// leaves the key alone, and on Windows 95/98 a line is read key by key with
// echo. A program of its own, because the OS facts are decided once per
// process and this one must decide them in the terminal's child.

#include "ntutil.h"

#include "platsettings.h"
#include "ptyrun.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

TEST(NtUtilConsole, Win9xReadsKeyByKeyWithEchoAndNoKeyMeansNoKey) {
  bool typed = false;
  auto run = vldtest::runInPty(
      [] {
        setenv("VLDPLAT_OS", "95", 1);
        platReloadSettings();
        int key = 77;
        int waiting = psKeyPressed(&key);
        std::printf("KEY:%d,%d\n", waiting, key);
        std::printf("GO\n");
        std::fflush(stdout);
        char buf[5];
        char *r = psFgets(buf, sizeof buf, stdin);  // four keys, no Enter needed
        std::printf("\nLINE:[%s]%d\n", r ? r : "(null)", r == buf);
        return 0;
      },
      [&](int master, const std::string &out) {
        if (!typed && out.find("GO") != std::string::npos && vldtest::ptyIsRaw(master)) {
          vldtest::ptyType(master, "wxyz!");
          typed = true;
        }
      });
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("KEY:0,77"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("LINE:[wxyz]1"), std::string::npos) << run.output;
  // Each key was echoed by the reader itself.
  EXPECT_NE(run.output.find("GO\r\nwxyz"), std::string::npos) << run.output;
}

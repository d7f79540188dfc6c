// OS detection by the reported version, big-endian store and load, the
// code-page-aware line I/O and text copy.

#include "ntutil.h"

#include "platsettings.h"
#include "psstr.h"
#include "testsupport.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using vldtest::TempDir;

namespace {

// The OS facts are decided once per process: each case runs in a child.
int osInChild(const char *os, int (*probe)()) {
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    setenv("VLDPLAT_OS", os, 1);
    platReloadSettings();
    _exit(probe());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int describe() {
  uint16_t major = 0, minor = 0;
  int code = psGetOSVersion(&major, &minor);
  std::string name = psGetOSName();
  int expectName = (code == PS_OS_WINNT && name == "WinNT") || (code == PS_OS_WIN95 && name == "Win95") ||
                   (code == PS_OS_WIN98 && name == "Win98");
  if (!expectName || major != 4) return 99;
  return code * 10 + psIsWin9x() * 4 + psIsWin98() * 2 + psIsWinNT();
}

} // namespace

TEST(NtUtilOs, PlatformCodeAndFlagsFromTheVersion) {
  EXPECT_EQ(osInChild("NT", describe), PS_OS_WINNT * 10 + 1);
  EXPECT_EQ(osInChild("95", describe), PS_OS_WIN95 * 10 + 4);
  EXPECT_EQ(osInChild("98", describe), PS_OS_WIN98 * 10 + 4 + 2);
}

TEST(NtUtilBytes, BigEndianStoreAndLoadWithoutAlignment) {
  uint8_t buf[7] = {};
  SetFour(buf + 1, 0x01020304u);
  EXPECT_EQ(buf[1], 0x01);
  EXPECT_EQ(buf[4], 0x04);
  EXPECT_EQ(GetFour(buf + 1), 0x01020304u);
  SetFour(buf + 3, 0xFFFFFFFEu);
  EXPECT_EQ(GetFour(buf + 3), 0xFFFFFFFEu);
  SetTwo(buf, 0x1FFFE);  // only the low 16 bits
  EXPECT_EQ(buf[0], 0xFF);
  EXPECT_EQ(buf[1], 0xFE);
  const uint8_t fffe[] = {0xFF, 0xFE};
  EXPECT_EQ(GetTwo(fffe), 65534);
}

TEST(NtUtilText, CopyConvertsLinesAndRefusesMissingFiles) {
  vldtest::ScopedCodePage page(1252);  // the OEM page's é is 1252's 0xE9
  psAnsiCodePage = 0;
  TempDir dir;
  std::string src = dir.file("src.txt"), dst = dir.file("dst.txt");
  EXPECT_EQ(psCopyTextFile(src.c_str(), dst.c_str()), 0);
  EXPECT_NE(access(dst.c_str(), F_OK), 0) << "no target for a missing source";

  // 437 on the way in, the ANSI page on the way out (files not in OEM).
  std::string longLine(700, 'x');
  vldtest::writeFile(src, "caf\x82\n" + longLine + "\nlast");
  EXPECT_EQ(psCopyTextFile(src.c_str(), dst.c_str()), 1);
  EXPECT_EQ(vldtest::readFile(dst), "caf\xe9\n" + longLine + "\nlast");

  // Files in OEM: written back in the OEM page.
  psCodePageFlags().filesInOem = 1;
  EXPECT_EQ(psCopyTextFile(src.c_str(), dst.c_str()), 1);
  psCodePageFlags().filesInOem = 0;
  EXPECT_EQ(vldtest::readFile(dst), "caf\x82\n" + longLine + "\nlast");

  EXPECT_EQ(psCopyTextFile(src.c_str(), dir.file("no/such/dir/x").c_str()), 0);
}

TEST(NtUtilText, FgetsSplitsLongLinesAndEndsWithNull) {
  TempDir dir;
  vldtest::writeFile(dir.file("in"), "abcdefgh\n");
  FILE *f = std::fopen(dir.file("in").c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[5];
  EXPECT_STREQ(psFgets(buf, sizeof buf, f), "abcd");
  EXPECT_STREQ(psFgets(buf, sizeof buf, f), "efgh");
  EXPECT_STREQ(psFgets(buf, sizeof buf, f), "\n");
  EXPECT_EQ(psFgets(buf, sizeof buf, f), nullptr);
  std::fclose(f);
}

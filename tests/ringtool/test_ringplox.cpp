// A key ring made with ringtool, as a user makes it under a terminal (a new
// ring, a password with an expiry, a stash file, save), is opened by the
// SSL socket library's PloxInit: with its password, with the password the
// stash file gives back, and not with a wrong one.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ptyrun.h"
#include "secsock.h"
#include "stash.h"
#include "testsupport.h"
#include "winlib.h"

namespace {

struct Step {
  std::string expect;
  std::string keys;
  bool password = false;
};

const char kMenu[] = "Choice: ";
const char kRingPassword[] = "ring secret";

// Runs ringtool in folder through the steps; the number of steps taken.
size_t driveRingtool(const std::string &folder, const std::vector<Step> &steps, int *exitCode) {
  size_t next = 0, pos = 0, seen = 0;
  std::string screen;
  auto driver = [&](int master, const std::string &out) {
    for (; seen < out.size(); ++seen)
      if (out[seen] != '\r') screen += out[seen];
    if (next == steps.size()) return;
    const Step &s = steps[next];
    size_t at = screen.find(s.expect, pos);
    if (at == std::string::npos || (s.password && !vldtest::ptyIsRaw(master))) return;
    pos = at + s.expect.size();
    vldtest::ptyType(master, s.keys);
    ++next;
  };
  vldtest::PtyRun run = vldtest::runInPty(
      [&] {
        if (chdir(folder.c_str()) != 0) return 126;
        unsetenv("NLSPATH");
        unsetenv("DCEDIR");
        execl(RINGTOOL_FILE, "ringtool", static_cast<char *>(nullptr));
        return 127;
      },
      driver, 100, 40, 60000);
  *exitCode = run.exitCode;
  return next;
}

TEST(RingtoolRingInPloxstub, OpensWithItsPasswordAndWithItsStash) {
  vldtest::TempDir root;
  vldtest::ScopedPlatform platform("C=" + root.path());
  const std::vector<Step> steps = {
      {kMenu, "n\r"},
      {"(Enter keeps) keyfile.kyr.\n ", "ring.kyr\r"},
      {kMenu, "p\r"},
      {"New password: ", std::string(kRingPassword) + "\r", true},
      {"New password again: ", std::string(kRingPassword) + "\r", true},
      {"Answer Y (yes) or N (no):\n", "y\r"},
      {"Days until it expires: ", "30\r"},
      {"The password was set.\n", ""},
      {kMenu, "t\r"},
      {"Password stashed in ring.sth\n", ""},
      {"Press Enter to continue.", "\r"},
      {kMenu, "s\r"},
      {"Key ring saved in", ""},
      {kMenu, "x\r"},
  };
  int exitCode = -1;
  ASSERT_EQ(driveRingtool(root.path(), steps, &exitCode), steps.size());
  ASSERT_EQ(exitCode, 0);
  ASSERT_TRUE(std::filesystem::exists(root.file("ring.sth")));

  vldtest::ScopedEnv libpath("VLDPLAT_LIBPATH", PLOXSTUB_DIR);
  HMODULE lib = LoadLibraryA("ploxstub.dll");
  ASSERT_NE(lib, nullptr);
  FARPROC address = GetProcAddress(lib, "PloxInit");
  ASSERT_NE(address, nullptr);
  auto ploxInit = reinterpret_cast<int (*)(InitRecord *)>(reinterpret_cast<void (*)()>(address));

  const char *ring = "C:\\ring.kyr";
  InitRecord wrong{"SSLV3", ring, "not it", 0, 0};
  EXPECT_EQ(ploxInit(&wrong), 4);
  InitRecord withPassword{"SSLV3", ring, kRingPassword, 0, 0};
  EXPECT_EQ(ploxInit(&withPassword), 0);
  char *stashed = webdb_recoverstash(ring);
  ASSERT_NE(stashed, nullptr);
  InitRecord withStash{"SSLV3", ring, stashed, 0, 0};
  EXPECT_EQ(ploxInit(&withStash), 0);
  std::free(stashed);
}

} // namespace

// Process-level platform services: last error, version by setting, names,
// drive-table path translation, directories and clocks.

#include "platsettings.h"
#include "winapi.h"

#include "testsupport.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using vldtest::ScopedPlatform;

TEST(PlatformErrors, ErrnoMapsToTheWin32NumbersCallersTest) {
  struct Case { int err; DWORD win; } cases[] = {
      {ENOENT, 2}, {ENOTDIR, 3}, {EACCES, 5}, {EPERM, 5}, {EBADF, 6},
      {ENOMEM, 8}, {EEXIST, 183}, {ENOSPC, 112}, {ENAMETOOLONG, 206}, {EINVAL, 87},
  };
  for (const auto &c : cases) EXPECT_EQ(platErrnoToWin32(c.err), c.win) << c.err;
  errno = ENOENT;
  EXPECT_FALSE(platFailErrno());
  EXPECT_EQ(GetLastError(), 2u);
  SetLastError(0);
  EXPECT_EQ(GetLastError(), 0u);
}

TEST(PlatformVersion, ReportsTheConfiguredSystem) {
  {
    ScopedPlatform p("", "NT");
    DWORD v = GetVersion();
    EXPECT_EQ(v & 0xFF, 4u);
    EXPECT_EQ(v & 0x80000000u, 0u);
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(GetVersionExA(&info));
    EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
  }
  {
    ScopedPlatform p("", "98");
    DWORD v = GetVersion();
    EXPECT_NE(v & 0x80000000u, 0u);
    EXPECT_EQ((v >> 8) & 0xFF, 10u);
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(GetVersionExA(&info));
    EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_WINDOWS);
    EXPECT_EQ(info.dwMinorVersion, 10u);
  }
  OSVERSIONINFOA small{};
  small.dwOSVersionInfoSize = 4;
  EXPECT_FALSE(GetVersionExA(&small));
}

TEST(PlatformSettings, ZeroReadWaitTakesOnlyAPlainNumber) {
  ScopedPlatform p;
  EXPECT_EQ(platSettings().zeroReadWaitMs, 10000u);
  const struct {
    const char *value;
    uint32_t ms;
  } cases[] = {{"250", 250}, {"0", 0}, {"4294967295", 4294967295u}, {"4294967296", 10000},
               {"-5", 10000}, {"12s", 10000}, {"", 10000}};
  for (const auto &c : cases) {
    vldtest::ScopedPlatformSetting wait("VLDPLAT_ZEROREADWAIT", c.value);
    EXPECT_EQ(platSettings().zeroReadWaitMs, c.ms) << c.value;
  }
  EXPECT_EQ(platSettings().zeroReadWaitMs, 10000u);
}

TEST(PlatformNames, ComputerAndUserNamesHonourBufferSizes) {
  ScopedPlatform p;
  char buf[64];
  DWORD size = sizeof buf;
  ASSERT_TRUE(GetComputerNameA(buf, &size));
  EXPECT_STREQ(buf, "TESTPC");
  EXPECT_EQ(size, 6u);
  size = 3;
  EXPECT_FALSE(GetComputerNameA(buf, &size));
  EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(size, 7u);
  size = sizeof buf;
  ASSERT_TRUE(GetUserNameA(buf, &size));
  EXPECT_STREQ(buf, "tester");
  EXPECT_EQ(size, 7u);
}

TEST(PlatformDrives, ClientPathsMapBelowTheDriveRootOnly) {
  vldtest::TempDir d;
  std::filesystem::create_directories(d.file("data/sub"));
  ScopedPlatform p("C=/;D=" + d.file("data") + ",label=DATA,type=FAT,kind=removable");
  const PlatDrive *drive = platFindDrive('d');
  ASSERT_NE(drive, nullptr);
  EXPECT_EQ(drive->label, "DATA");
  EXPECT_EQ(drive->fsType, "FAT");
  EXPECT_EQ(drive->kind, "removable");
  EXPECT_EQ(platFindDrive('Q'), nullptr);

  EXPECT_EQ(platToHostPath("D:\\sub\\file.txt").value(), d.file("data") + "/sub/file.txt");
  EXPECT_EQ(platToHostPath("d:/sub").value(), d.file("data") + "/sub");
  EXPECT_EQ(platToHostPath("\\\\testpc\\d$\\sub").value(), d.file("data") + "/sub");
  EXPECT_FALSE(platToHostPath("D:\\..\\etc").has_value());
  EXPECT_FALSE(platToHostPath("Q:\\x").has_value());
  EXPECT_FALSE(platToHostPath("\\\\otherpc\\d$\\sub").has_value());

  EXPECT_EQ(platToClientPath(d.file("data") + "/sub").value(), "D:\\sub");
  EXPECT_EQ(platToClientPath(d.file("data")).value(), "D:\\");
  EXPECT_EQ(platToClientPath("/usr/lib").value(), "C:\\usr\\lib");
}

// A path in host form is that host path whatever the drive table says: the
// system drive mapped to a folder of its own does not move "/tmp/..." below
// it, and what the client appends with backslashes still names host names.
TEST(PlatformDrives, HostFormPathsAreHostPaths) {
  vldtest::TempDir outside;
  vldtest::TestMachine m({"sys", "data/Sub"}, {{'C', "sys", ""}, {'D', "data", ""}});
  ScopedPlatform p(m.drives);
  const std::string file = outside.file("options.opt");
  vldtest::writeFile(file, "NODENAME alpha\n");
  const std::string d = m.tmp.file("data");

  EXPECT_EQ(platToHostPath(file).value_or("-"), file);
  EXPECT_EQ(platToHostPath(outside.path() + "\\options.opt").value_or("-"), file);
  // Under a mapped drive the drive's rules hold (names found without regard to case).
  EXPECT_EQ(platToHostPath(d + "/sub").value_or("-"), d + "/Sub");
  EXPECT_FALSE(platToHostPath(outside.path() + "/../x").has_value());
  // Network names are not host form.
  EXPECT_EQ(platToHostPath("//testpc/d$/sub").value_or("-"), d + "/Sub");

  FILE *f = platFopen(file.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char line[32] = {};
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  std::fclose(f);
  EXPECT_STREQ(line, "NODENAME alpha\n");

  EXPECT_NE(GetFileAttributesA(file.c_str()), INVALID_FILE_ATTRIBUTES);
  HANDLE h = CreateFileA((outside.path() + "\\made.log").c_str(), GENERIC_WRITE, 0, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  CloseHandle(h);
  EXPECT_TRUE(std::filesystem::exists(outside.file("made.log")));
  EXPECT_FALSE(std::filesystem::exists(m.tmp.file("sys") + outside.path()));

  // Started in a host folder that no drive holds: the client's current
  // directory is the system drive's root, and relative names the user gives
  // are host names below the folder.
  const auto before = std::filesystem::current_path();
  ASSERT_EQ(0, ::chdir(outside.path().c_str()));
  char cwd[MAX_PATH];
  const DWORD n = GetCurrentDirectoryA(sizeof cwd, cwd);
  const std::string relative = platToHostPath("options.opt").value_or("-");
  std::filesystem::current_path(before);
  EXPECT_EQ(std::string(cwd, n), "C:\\");
  EXPECT_EQ(relative, file);
}

// Client names are case-insensitive: an existing file or folder is found
// under any case of its name (the exact spelling first; of case twins none
// of which is spelled so, the first in byte order, whatever the order the
// folder lists them in), and what does not exist yet keeps the case it is
// given, so that it is made as written.
TEST(PlatformDrives, ExistingNamesAreFoundWithoutRegardToCase) {
  vldtest::TestMachine m({"d/Veld/Logs", "d/Twin", "d/twin", "d/MIx", "d/mix", "d/mIx", "d/Mix", "d/mIX"},
                         {{'C', "d", ""}, {'D', "d", ""}});
  ScopedPlatform p(m.drives);
  vldtest::writeFile(m.tmp.file("d/Veld/Logs/Error.Log"), "x");
  const std::string d = m.tmp.file("d");
  struct Case {
    const char *client;
    std::string host;
  };
  const Case cases[] = {
      {"D:\\veld\\LOGS\\error.log", d + "/Veld/Logs/Error.Log"},
      {"\\\\TESTPC\\D$\\VELD\\logs", d + "/Veld/Logs"},
      {"d:/VELD/logs/New.Txt", d + "/Veld/Logs/New.Txt"},
      {"D:\\veld\\Missing\\Sub\\x.LOG", d + "/Veld/Missing/Sub/x.LOG"},
      {"D:\\Twin", d + "/Twin"},
      {"D:\\twin", d + "/twin"},
      {"D:\\TWIN", d + "/Twin"},
      {"D:\\MIX\\new.txt", d + "/MIx/new.txt"},
      {"D:\\miX", d + "/MIx"},
      {"D:\\mIx", d + "/mIx"},
  };
  for (const Case &c : cases) EXPECT_EQ(platToHostPath(c.client).value_or("none"), c.host) << c.client;
}

// The translation of a folder is kept between calls. Whatever happens to
// the folder afterwards, through the layer or on the host directly, the
// next translation is the one a fresh walk of the names gives: a folder
// renamed or removed and another spelling made in its place is found under
// that spelling; a folder reached through another spelling gives way to a
// folder of the exact spelling made later.
TEST(PlatformDrives, KeptFolderTranslationsFollowChangesToTheFolders) {
  namespace fs = std::filesystem;
  struct Case {
    const char *what;
    const char *client;
    std::function<void(const std::string &d)> change;
    const char *host; // below d
  };
  const Case cases[] = {
      {"host rename, other spelling made", "D:\\Top\\Mid\\f.txt",
       [](const std::string &d) {
         fs::rename(d + "/Top", d + "/Old");
         fs::create_directories(d + "/TOP/MID");
       },
       "/TOP/MID/f.txt"},
      {"layer rename, other spelling made", "D:\\Top\\Mid\\f.txt",
       [](const std::string &d) {
         EXPECT_TRUE(MoveFileExA("D:\\Top", "D:\\Old", 0));
         fs::create_directories(d + "/top/mid");
       },
       "/top/mid/f.txt"},
      {"host removal, other spelling made", "D:\\Top\\Mid\\f.txt",
       [](const std::string &d) {
         fs::remove_all(d + "/Top/Mid");
         fs::create_directories(d + "/Top/MID");
       },
       "/Top/MID/f.txt"},
      {"layer removal, other spelling made", "D:\\Top\\Mid\\f.txt",
       [](const std::string &d) {
         EXPECT_TRUE(DeleteFileA("D:\\Top\\Mid\\f.txt"));
         EXPECT_TRUE(RemoveDirectoryA("D:\\Top\\Mid"));
         fs::create_directories(d + "/Top/mId");
       },
       "/Top/mId/f.txt"},
      {"folder gone", "D:\\Top\\Mid\\f.txt", [](const std::string &d) { fs::remove_all(d + "/Top"); },
       "/Top/Mid/f.txt"},
      {"file renamed in the folder", "D:\\Top\\Mid\\f.txt",
       [](const std::string &d) { fs::rename(d + "/Top/Mid/f.txt", d + "/Top/Mid/F.TXT"); }, "/Top/Mid/F.TXT"},
      {"exact spelling made beside", "D:\\top\\mid\\f.txt",
       [](const std::string &d) { fs::create_directories(d + "/top/mid"); }, "/top/mid/f.txt"},
  };
  for (const Case &c : cases) {
    vldtest::TestMachine m({"d/Top/Mid"}, {{'C', "d", ""}, {'D', "d", ""}});
    ScopedPlatform p(m.drives);
    const std::string d = m.tmp.file("d");
    vldtest::writeFile(d + "/Top/Mid/f.txt", "x");
    // Twice: the second translation comes from what the first kept.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(platToHostPath(c.client).value_or("none"), d + "/Top/Mid/f.txt") << c.what;
    c.change(d);
    EXPECT_EQ(platToHostPath(c.client).value_or("none"), d + c.host) << c.what;
  }
}

TEST(PlatformDrives, FilesOpenByClientPath) {
  vldtest::TestMachine m({"c", "d/Veld"}, {{'C', "c", ""}, {'D', "d", ""}});
  ScopedPlatform p(m.drives);
  FILE *f = platFopen("D:\\VELD\\Made.txt", "w");
  ASSERT_NE(f, nullptr);
  std::fputs("made\n", f);
  std::fclose(f);
  EXPECT_EQ(vldtest::readFile(m.tmp.file("d/Veld/Made.txt")), "made\n");
  f = platFopen("\\\\testpc\\d$\\veld\\made.TXT", "a");
  ASSERT_NE(f, nullptr);
  std::fputs("again\n", f);
  std::fclose(f);
  EXPECT_EQ(vldtest::readFile(m.tmp.file("d/Veld/Made.txt")), "made\nagain\n");
  for (const char *bad : {"Q:\\x.txt", "D:\\..\\c\\x.txt", ""}) {
    errno = 0;
    EXPECT_EQ(platFopen(bad, "w"), nullptr) << bad;
    EXPECT_EQ(errno, ENOENT) << bad;
  }
  EXPECT_TRUE(std::filesystem::is_empty(m.tmp.file("c")));
}

TEST(PlatformDirectories, CurrentDirectoryIsSeenThroughTheDriveTable) {
  vldtest::TempDir d;
  std::filesystem::create_directories(d.file("data/sub"));
  ScopedPlatform p("C=/;E=" + d.file("data"));
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_TRUE(SetCurrentDirectoryA("E:\\sub"));
  char buf[1026];
  DWORD n = GetCurrentDirectoryA(sizeof buf, buf);
  EXPECT_EQ(std::string(buf, n), "E:\\sub");
  EXPECT_EQ(GetCurrentDirectoryA(3, buf), n + 1);  // too small: size needed
  EXPECT_EQ(platToHostPath("file.txt").value(), d.file("data") + "/sub/file.txt");
  EXPECT_EQ(platToHostPath("\\top").value(), d.file("data") + "/top");
  EXPECT_FALSE(SetCurrentDirectoryA("E:\\missing"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(chdir(old), 0);
  char sys[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryA(sys, sizeof sys), 0u);
  EXPECT_EQ(sys[0], 'C');
}

TEST(PlatformLocks, CriticalSectionIsReentrantAndExcludesOtherThreads) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);  // the owner may enter again
  std::atomic<bool> entered{false};
  std::thread other([&] {
    EnterCriticalSection(&cs);
    entered = true;
    LeaveCriticalSection(&cs);
  });
  Sleep(50);
  EXPECT_FALSE(entered.load());
  LeaveCriticalSection(&cs);
  Sleep(20);
  EXPECT_FALSE(entered.load());  // still held once
  LeaveCriticalSection(&cs);
  other.join();
  EXPECT_TRUE(entered.load());
  DeleteCriticalSection(&cs);
}

namespace {

struct HandleKindA : PlatObject {
  long value = 1;
};
struct HandleKindB : PlatObject {
  long value = 2;
};

} // namespace

TEST(PlatformHandles, AClosedHandleIsRefusedThoughANewObjectTakesItsPlace) {
  // The same handle asked for again and again, as a file's write, times and
  // close ask for theirs; then closed, and a new object of another kind
  // made where the old one was (the allocator gives the freed place back
  // for one of the same size, most of the time).
  for (int round = 0; round < 8; ++round) {
    auto *a = new HandleKindA;
    HANDLE h = a;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(platObject<HandleKindA>(h), a);
    EXPECT_EQ(platObject<HandleKindB>(h), nullptr);
    ASSERT_TRUE(CloseHandle(h));
    EXPECT_EQ(platObject<HandleKindA>(h), nullptr);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    auto *b = new HandleKindB;
    EXPECT_EQ(platObject<HandleKindA>(b), nullptr);
    EXPECT_EQ(platObject<HandleKindB>(b), b);
    delete b;
  }
}

TEST(PlatformHandles, AHandleClosedByAnotherThreadIsRefusedHere) {
  auto *a = new HandleKindA;
  HANDLE h = a;
  ASSERT_EQ(platObject<HandleKindA>(h), a);
  std::thread([h] { EXPECT_TRUE(CloseHandle(h)); }).join();
  EXPECT_EQ(platObject<HandleKindA>(h), nullptr);
  auto *b = new HandleKindB;
  std::thread([b] { EXPECT_EQ(platObject<HandleKindB>(b), b); }).join();
  EXPECT_EQ(platObject<HandleKindA>(b), nullptr);
  EXPECT_TRUE(CloseHandle(b));
}

TEST(PlatformClock, FileTimeConversionAndElapsedClock) {
  // 1970-01-01 is 116444736000000000 ticks after 1601-01-01.
  EXPECT_EQ(platUnixToFileTime(0, 0), 116444736000000000ULL);
  uint32_t ns = 0;
  EXPECT_EQ(platFileTimeToUnix(platUnixToFileTime(1700000000, 123456700), &ns), 1700000000);
  EXPECT_EQ(ns, 123456700u);
  uint64_t a = platElapsedMs();
  Sleep(20);
  uint64_t b = platElapsedMs();
  EXPECT_GE(b - a, 19u);
  char v[8];
  EXPECT_EQ(GetEnvironmentVariableA("VLD_SURELY_UNSET_VARIABLE", v, sizeof v), 0u);
}

// Drives, volumes and network connections through a test drive table:
// drive strings and types, volume information (not-a-root and empty-drive
// failures), free space within 32-bit counts, DOS-device aliases, the
// connection enumeration and path existence.

#include "drivetable.h"
#include "winapi.h"

#include "testsupport.h"

#include <cstring>
#include <strings.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/statvfs.h>
#include <vector>

using vldtest::ScopedPlatform;
using vldtest::TempDir;

namespace {

// A machine with every kind of drive, each on its own folder.
struct Machine : vldtest::TestMachine {
  // The first list names folders to make and the second gives each drive its letter, folder and
  // options. The tests below count on these entries: adding a drive changes the drive count, the
  // size needed and the letter mask, and another remote drive would also show up in the connection
  // lists.
  Machine()
      : TestMachine({"c", "d", "e", "f", "g", "h", "k"},
                    {{'A', "a", "kind=removable,type=FAT,medium=no"},
                     {'C', "c", "label=SYSTEM,type=NTFS,serial=1a2b3c4d"},
                     {'D', "d", "kind=cdrom,type=CDFS,label=DISC1"},
                     {'E', "e", "kind=removable,type=FAT,label=STICK,maxname=12"},
                     {'F', "f", "kind=fixed,alias=C:\\work\\sub"},
                     {'G', "g", "kind=remote,remote=\\\\server1\\share1,type=NTFS"},
                     {'H', "h", "kind=remote,remote=\\\\server2\\pub,medium=no"},
                     {'K', "k", "kind=ramdisk"}}) {}
};

} // namespace

TEST(PlatformVolumes, DriveStringsAndTypesFollowTheTable) {
  Machine m;
  ScopedPlatform p(m.drives);
  char buf[128];
  DWORD n = GetLogicalDriveStringsA(sizeof buf, buf);
  // Each root takes four bytes, "A:\" and its null, so eight drives give 32. The count on success
  // leaves out the null that closes the list, while the size asked for after a short buffer
  // includes it, hence 33 further down.
  ASSERT_EQ(n, 8u * 4u);
  // The length has to be given on both sides, because a std::string built from a plain pointer
  // would stop at the null after "A:\".
  EXPECT_EQ(std::string(buf, n + 1),
            std::string("A:\\\0C:\\\0D:\\\0E:\\\0F:\\\0G:\\\0H:\\\0K:\\\0\0", 33));
  EXPECT_EQ(GetLogicalDriveStringsA(5, buf), 33u);  // too small: size needed
  EXPECT_EQ(GetLogicalDrives(), (1u << 0) | (1u << 2) | (1u << 3) | (1u << 4) | (1u << 5) |
                                    (1u << 6) | (1u << 7) | (1u << 10));

  // A bare "c:" counts as a root but a folder below one does not. A share name reports a remote
  // drive even when it leads to this computer's own fixed C:.
  struct Case { const char *root; UINT type; } cases[] = {
      {"A:\\", DRIVE_REMOVABLE}, {"C:\\", DRIVE_FIXED},      {"c:", DRIVE_FIXED},
      {"D:\\", DRIVE_CDROM},     {"E:\\", DRIVE_REMOVABLE},  {"G:\\", DRIVE_REMOTE},
      {"K:\\", DRIVE_RAMDISK},   {"Q:\\", DRIVE_NO_ROOT_DIR}, {"C:\\dir", DRIVE_NO_ROOT_DIR},
      {"\\\\server1\\share1\\", DRIVE_REMOTE}, {"\\\\TESTPC\\c$\\", DRIVE_REMOTE},
      {"\\\\nobody\\x\\", DRIVE_NO_ROOT_DIR}, {"xyz", DRIVE_NO_ROOT_DIR},
  };
  for (const auto &c : cases) EXPECT_EQ(GetDriveTypeA(c.root), c.type) << c.root;
}

TEST(PlatformVolumes, VolumeInformationOfRootsOnly) {
  Machine m;
  ScopedPlatform p(m.drives);
  char label[512], fs[64];
  DWORD serial = 0, maxName = 0, flags = 0;
  ASSERT_TRUE(GetVolumeInformationA("C:\\", label, sizeof label, &serial, &maxName, &flags, fs,
                                    sizeof fs));
  EXPECT_STREQ(label, "SYSTEM");
  EXPECT_STREQ(fs, "NTFS");
  EXPECT_EQ(serial, 0x1a2b3c4du);
  // The entry for C: sets no maxname, so this is the value used when the table is silent; the 12
  // for E: comes from its entry.
  EXPECT_EQ(maxName, 255u);
  EXPECT_NE(flags & FS_PERSISTENT_ACLS, 0u);

  ASSERT_TRUE(GetVolumeInformationA("E:\\", label, sizeof label, &serial, &maxName, &flags, fs,
                                    sizeof fs));
  EXPECT_STREQ(label, "STICK");
  EXPECT_STREQ(fs, "FAT");
  EXPECT_EQ(maxName, 12u);

  // The network name of this computer's administrative share and of a
  // connected share reach the same volumes.
  ASSERT_TRUE(GetVolumeInformationA("\\\\testpc\\c$\\", label, sizeof label, &serial, nullptr,
                                    nullptr, fs, sizeof fs));
  EXPECT_STREQ(label, "SYSTEM");
  // Outputs that the caller does not want may be null, with a size of 0 for the label. Server and
  // share names match in any case.
  ASSERT_TRUE(GetVolumeInformationA("\\\\SERVER1\\Share1\\", nullptr, 0, nullptr, nullptr,
                                    nullptr, fs, sizeof fs));
  EXPECT_STREQ(fs, "NTFS");

  // Each kind of failure has its own error: a folder below a root, a known drive with medium=no, a
  // letter not in the table and a server that no entry names.
  struct Fail { const char *root; DWORD err; } fails[] = {
      {"C:\\dir\\", ERROR_DIR_NOT_ROOT},
      {"\\\\testpc\\c$\\dir\\", ERROR_DIR_NOT_ROOT},
      {"A:\\", ERROR_NOT_READY},             // empty removable drive
      {"H:\\", ERROR_NOT_READY},             // remembered, not connected
      {"Q:\\", ERROR_PATH_NOT_FOUND},
      {"\\\\nobody\\x\\", ERROR_BAD_NETPATH},
  };
  for (const auto &f : fails) {
    // Clearing the error first keeps a code left by the previous case from passing for this one.
    SetLastError(0);
    EXPECT_FALSE(GetVolumeInformationA(f.root, label, sizeof label, &serial, &maxName, &flags, fs,
                                       sizeof fs))
        << f.root;
    EXPECT_EQ(GetLastError(), f.err) << f.root;
  }
  // A label buffer too small is refused, not overrun.
  char tiny[3];
  // "SYSTEM" needs seven bytes with its null and the buffer has three.
  EXPECT_FALSE(GetVolumeInformationA("C:\\", tiny, sizeof tiny, nullptr, nullptr, nullptr,
                                     nullptr, 0));
}

TEST(PlatformVolumes, FreeSpaceMatchesStatvfsWithin32BitCounts) {
  Machine m;
  // R: adds the host's root, so the figures are checked for a drive on a plain subfolder and for
  // one on the root itself.
  ScopedPlatform p(m.drives + ";R=/");
  for (const char *root : {"C:\\", "R:\\"}) {
    DWORD spc = 0, bps = 0, freeC = 0, total = 0;
    ASSERT_TRUE(GetDiskFreeSpaceA(root, &spc, &bps, &freeC, &total)) << root;
    struct statvfs v;
    // The drive's host folder comes from the table, so statvfs measures the same file system as
    // the call under test.
    const PlatDrive *d = platFindDrive(root[0]);
    ASSERT_EQ(statvfs(d->root.c_str(), &v), 0);
    // One factor is widened before multiplying; a product of two DWORDs would wrap at 4 GiB.
    uint64_t cluster = uint64_t(spc) * bps;
    uint64_t hostTotal = uint64_t(v.f_blocks) * v.f_frsize;
    // f_bavail leaves out the blocks reserved for the superuser. With f_bfree the two readings
    // could differ by far more than the margin.
    uint64_t hostFree = uint64_t(v.f_bavail) * v.f_frsize;
    EXPECT_EQ(bps, 512u);
    EXPECT_GT(total, 0u);
    EXPECT_LE(uint64_t(total) * cluster, hostTotal);
    // Together with the check above, this says the total is the host's size rounded down to whole
    // clusters. With 32768-byte clusters and a host size of 100000 bytes, 3 clusters make 98304,
    // which fits, and a fourth would make 131072. As a DWORD count of 512-byte clusters ends just
    // short of 2 TiB, a larger disk can meet both checks only with larger clusters.
    EXPECT_GT(uint64_t(total) * cluster + cluster, hostTotal);
    // Other processes write to the same disk between the two readings, so
    // free space is compared with a margin rather than to the byte.
    const uint64_t margin = cluster + (256ull << 20);
    uint64_t seenFree = uint64_t(freeC) * cluster;
    // The margin is added to one side or the other and not subtracted, since these are unsigned
    // and a nearly full disk would make the difference wrap.
    EXPECT_LE(seenFree, hostFree + margin);
    EXPECT_GE(seenFree + margin, hostFree);
    EXPECT_LE(freeC, total);
  }
  DWORD a, b, c, d;
  EXPECT_FALSE(GetDiskFreeSpaceA("A:\\", &a, &b, &c, &d));
  EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
}

TEST(PlatformVolumes, DosDeviceNamesShowAliases) {
  Machine m;
  ScopedPlatform p(m.drives);
  char buf[256];
  DWORD n = QueryDosDeviceA("F:", buf, sizeof buf);
  ASSERT_GT(n, 0u);
  EXPECT_STREQ(buf, "\\DosDevices\\C:\\work\\sub");
  // The result is a list, so the count takes in the string's own null and the one closing the
  // list: 23 characters here give 25.
  EXPECT_EQ(n, std::strlen(buf) + 2);
  EXPECT_EQ(buf[n - 1], '\0');
  ASSERT_GT(QueryDosDeviceA("C:", buf, sizeof buf), 0u);
  // Just the prefix is compared; what follows it for a drive without an alias is left open.
  EXPECT_EQ(std::strncmp(buf, "\\Device\\", 8), 0);
  EXPECT_EQ(QueryDosDeviceA("Q:", buf, sizeof buf), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // Ten bytes cannot hold the 25 needed. The drive exists, so the error differs from the one for
  // Q: above.
  EXPECT_EQ(QueryDosDeviceA("F:", buf, 10), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(PlatformVolumes, ErrorModeIsKeptAndReturned) {
  UINT old = SetErrorMode(SEM_FAILCRITICALERRORS);
  // Each call returns the mode it replaces, so this one puts the old mode back and reads the mode
  // set above at the same time.
  EXPECT_EQ(SetErrorMode(old), SEM_FAILCRITICALERRORS);
}

TEST(PlatformVolumes, FileAttributesTellExistence) {
  Machine m;
  ScopedPlatform p(m.drives);
  vldtest::writeFile(m.tmp.file("c/file.txt"), "x");
  // INVALID_FILE_ATTRIBUTES has all its bits set, the directory bit among them, so a file that was
  // not found would fail here too.
  EXPECT_EQ(GetFileAttributesA("C:\\file.txt") & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_NE(GetFileAttributesA("C:\\file.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesA("\\\\testpc\\c$\\") & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(GetFileAttributesA("C:\\missing"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesA("\\\\testpc\\noshare\\x"), INVALID_FILE_ATTRIBUTES);
}

TEST(PlatformNetwork, ConnectionsAreTheRemoteDrives) {
  Machine m;
  ScopedPlatform p(m.drives);
  // Runs one enumeration from open to close and returns its entries as "local=remote" strings. The
  // starting buffer size is a parameter so that a caller can force the path where the buffer must
  // grow.
  auto list = [](DWORD scope, DWORD bufSize) {
    std::vector<std::string> out;
    HANDLE h = nullptr;
    // The checks in here are EXPECT, because a failing ASSERT returns without a value and this
    // lambda returns a vector.
    EXPECT_EQ(WNetOpenEnumA(scope, RESOURCETYPE_DISK, 0, nullptr, &h), 0u);
    std::vector<char> buf(bufSize);
    for (;;) {
      // Both values are written back by the call, so they are set again on each turn. A count of
      // all ones asks for as many entries as fit.
      DWORD count = 0xFFFFFFFFu, size = static_cast<DWORD>(buf.size());
      DWORD rc = WNetEnumResourceA(h, &count, buf.data(), &size);
      if (rc == ERROR_MORE_DATA) {
        // A retry with no more room would get the same answer again, so the size asked for must
        // exceed the present one. The entry that did not fit has to be still there for the retry.
        EXPECT_GT(size, buf.size());
        buf.resize(size);
        continue;
      }
      if (rc == ERROR_NO_MORE_ITEMS) break;
      EXPECT_EQ(rc, 0u);
      // EXPECT does not stop the loop, so an unexpected code has to leave it here.
      if (rc != 0) break;
      // The names are copied into strings before the next call fills the same buffer again.
      auto *r = reinterpret_cast<NETRESOURCEA *>(buf.data());
      for (DWORD i = 0; i < count; ++i)
        out.push_back(std::string(r[i].lpLocalName) + "=" + r[i].lpRemoteName);
    }
    EXPECT_EQ(WNetCloseEnum(h), 0u);
    return out;
  };
  // H: has medium=no, which makes it a remembered connection that is not connected, so it appears
  // in the second list but not in this one.
  EXPECT_EQ(list(RESOURCE_CONNECTED, 1600), std::vector<std::string>{"G:=\\\\server1\\share1"});
  // A buffer that holds less than one entry is grown to the size asked for.
  EXPECT_EQ(list(RESOURCE_REMEMBERED, 8),
            (std::vector<std::string>{"G:=\\\\server1\\share1", "H:=\\\\server2\\pub"}));
  HANDLE h;
  EXPECT_EQ(WNetOpenEnumA(RESOURCE_GLOBALNET, RESOURCETYPE_DISK, 0, nullptr, &h),
            ERROR_NOT_SUPPORTED);
  EXPECT_EQ(WNetCloseEnum(nullptr), ERROR_INVALID_HANDLE);
  // A closed enumeration, or a handle of another kind, is refused, not used.
  ASSERT_EQ(WNetOpenEnumA(RESOURCE_CONNECTED, RESOURCETYPE_DISK, 0, nullptr, &h), 0u);
  ASSERT_EQ(WNetCloseEnum(h), 0u);
  DWORD count = 1, bufSize = 0;
  // The closed handle is used on purpose. With no buffer and a size of 0, the answer must still be
  // about the handle and not about the room.
  EXPECT_EQ(WNetEnumResourceA(h, &count, nullptr, &bufSize), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WNetCloseEnum(h), ERROR_INVALID_HANDLE);
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
  // The refusal leaves the pipe end open and still owned by the test, which closes it as an
  // ordinary handle.
  EXPECT_EQ(WNetCloseEnum(readEnd), ERROR_INVALID_HANDLE);
  CloseHandle(readEnd);
  CloseHandle(writeEnd);

  char buf[256];
  DWORD size = sizeof buf;
  ASSERT_EQ(WNetGetUniversalNameA("G:\\dir", UNIVERSAL_NAME_INFO_LEVEL, buf, &size), 0u);
  // The buffer starts with the structure, whose pointer leads to the text: the share's name in
  // place of "G:", followed by the rest of the path.
  EXPECT_STREQ(reinterpret_cast<UNIVERSAL_NAME_INFOA *>(buf)->lpUniversalName,
               "\\\\server1\\share1\\dir");
  // The size is both input and output, so it is set again before the buffer is reused.
  size = sizeof buf;
  EXPECT_EQ(WNetGetUniversalNameA("C:\\dir", UNIVERSAL_NAME_INFO_LEVEL, buf, &size),
            ERROR_NOT_CONNECTED);
}

TEST(PlatformNetwork, ConnectionOfADriveIncludingARememberedOne) {
  Machine m;
  ScopedPlatform p(m.drives);
  struct Case {
    const char *local;
    DWORD rc;
    const char *remote;
  };
  // The drive needs its colon, and a path after it is ignored. For H: the name is filled in
  // although the call returns an error, so a caller can tell which share is missing.
  const Case cases[] = {{"G:", ERROR_SUCCESS, "\\\\server1\\share1"},
                        {"g:\\dir", ERROR_SUCCESS, "\\\\server1\\share1"},
                        {"H:", ERROR_CONNECTION_UNAVAIL, "\\\\server2\\pub"},
                        {"C:", ERROR_NOT_CONNECTED, ""},
                        {"Q:", ERROR_NOT_CONNECTED, ""},
                        {"G", ERROR_BAD_PATHNAME, ""}};
  for (const Case &c : cases) {
    char buf[64] = "";
    DWORD size = sizeof buf;
    EXPECT_EQ(WNetGetConnectionA(c.local, buf, &size), c.rc) << c.local;
    // An empty name marks a case where the buffer's content is not checked.
    if (*c.remote) {
      EXPECT_STREQ(buf, c.remote) << c.local;
    }
  }
  // Too small: the size needed, terminator included, and nothing written.
  char small[8] = "keep";
  DWORD size = sizeof small;
  EXPECT_EQ(WNetGetConnectionA("G:", small, &size), ERROR_MORE_DATA);
  // The name has 16 characters, so 17 bytes are needed and the buffer has eight.
  EXPECT_EQ(size, std::strlen("\\\\server1\\share1") + 1);
  EXPECT_STREQ(small, "keep");
}

TEST(PlatformNetwork, ConnectedSharesMapToTheirDrives) {
  Machine m;
  ScopedPlatform p(m.drives);
  EXPECT_EQ(platToHostPath("\\\\server1\\share1\\a\\b").value(), m.tmp.file("g") + "/a/b");
  EXPECT_FALSE(platToHostPath("\\\\server1\\other\\a").has_value());
  // The second ".." would climb above the share, so the path has no translation rather than one
  // outside the drive's folder.
  EXPECT_FALSE(platToHostPath("\\\\server1\\share1\\..\\..\\x").has_value());
  // Comparing pointers shows that the result is the table's own entry for E:, not merely an equal
  // one.
  EXPECT_EQ(platDriveForNetName("TestPC", "E$"), platFindDrive('E'));
  EXPECT_EQ(platDriveForNetName("testpc", "notshared"), nullptr);
}

TEST(PlatformNetwork, ThisComputersSharesMapBackToTheirDrives) {
  Machine m;
  ScopedPlatform p(m.drives);
  std::filesystem::create_directories(m.tmp.file("c/data/docs"));
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                            "SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Shares", 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            0);
  // Each string ends with its written null, and the null the compiler adds closes the list. The
  // size must come from sizeof, as strlen would stop after the first string.
  const char docs[] = "MaxUses=4294967295\0Path=C:\\data\\docs\0Type=0\0";
  ASSERT_EQ(RegSetValueExA(key, "Docs", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE *>(docs),
                           sizeof docs),
            0);
  // A well-formed list without a Path entry, for the lookup below that must find no folder.
  const char broken[] = "MaxUses=1\0Type=0\0";
  ASSERT_EQ(RegSetValueExA(key, "NoPath", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE *>(broken),
                           sizeof broken),
            0);
  RegCloseKey(key);

  EXPECT_EQ(platLocalSharePath("docs").value(), "C:\\data\\docs");
  EXPECT_EQ(platToHostPath("\\\\TESTPC\\Docs\\a.txt").value(), m.tmp.file("c/data/docs/a.txt"));
  EXPECT_NE(GetFileAttributesA("\\\\testpc\\docs") & FILE_ATTRIBUTE_DIRECTORY, 0u);
  // The share's drive is the one that holds its path, here C: from "C:\data\docs".
  EXPECT_EQ(platDriveForNetName("testpc", "docs"), platFindDrive('C'));
  EXPECT_EQ(GetDriveTypeA("\\\\testpc\\docs\\"), DRIVE_REMOTE);
  EXPECT_FALSE(platLocalSharePath("NoPath").has_value());
  // The share lies two levels below C:\, so three ".." would leave the drive itself and not just
  // the share.
  EXPECT_FALSE(platToHostPath("\\\\testpc\\docs\\..\\..\\..\\x").has_value());
  EXPECT_FALSE(platToHostPath("\\\\otherpc\\docs\\a.txt").has_value());
}

// With no drive table the system drive C: is the host's root. The system
// objects' staging folders of its root lie in the state folder instead, in
// every spelling and name form of the client; the client sees them on C:
// (by name, in a listing of C:\, and back from the host path), and nothing
// else of C: moves. A drive table's C: keeps its own folders.
TEST(PlatformVolumes, TheDefaultSystemDrivesStagingFoldersLieInTheStateFolder) {
  vldtest::ScopedPlatform platform("", "NT");
  const std::string state = platform.dir().file("state");
  // A translation that puts the folder in the host's root leaves nothing
  // there after the test.
  struct RootKeptClean {
    // Read before anything is translated, so a folder that was already in the host's root is
    // neither reported nor removed.
    bool there = std::filesystem::exists("/veld.sys");
    // Cleaning up in a destructor also covers the early return of a failed ASSERT.
    ~RootKeptClean() {
      if (!there && std::filesystem::exists("/veld.sys")) {
        ADD_FAILURE() << "a folder was made in the host's root";
        std::filesystem::remove_all("/veld.sys");
      }
    }
  } rootKeptClean;
  // Nothing exists in the state folder yet, so each translation keeps the case it was given. Once
  // the folder has been made, the same lookup in capitals gives the spelling on disk.
  EXPECT_EQ(platToHostPath("C:\\veld.sys\\Registry\\x").value(), state + "/veld.sys/Registry/x");
  EXPECT_EQ(platToHostPath("c:\\VELD95.SYS").value(), state + "/VELD95.SYS");
  EXPECT_EQ(platToHostPath("C:/veld98.sys/a").value(), state + "/veld98.sys/a");
  EXPECT_EQ(platToHostPath("\\\\TESTPC\\c$\\veld.sys\\EventLog").value(), state + "/veld.sys/EventLog");
  EXPECT_EQ(platToHostPath("C:\\tmp").value(), "/tmp");
  // The whole name has to match: a longer name that merely begins with it stays in the host's
  // root.
  EXPECT_EQ(platToHostPath("C:\\veld.sys.old").value(), "/veld.sys.old");

  ASSERT_TRUE(CreateDirectoryA("C:\\veld.sys", nullptr));
  // CreateDirectoryA makes one level at a time, so the parent has to come first.
  ASSERT_TRUE(CreateDirectoryA("C:\\veld.sys\\Registry", nullptr));
  EXPECT_TRUE(std::filesystem::is_directory(state + "/veld.sys/Registry"));
  EXPECT_EQ(platToHostPath("C:\\VELD.SYS\\registry").value(), state + "/veld.sys/Registry");
  EXPECT_EQ(platToClientPath(state + "/veld.sys/Registry").value(), "C:\\veld.sys\\Registry");
  EXPECT_EQ(platToHostPath(state + "/veld.sys/Registry").value(), state + "/veld.sys/Registry");

  // Listed in C:\ once, as the folder in the state folder; found by name.
  WIN32_FIND_DATAA d{};
  HANDLE h = FindFirstFileA("C:\\*", &d);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Counted rather than flagged, so that a folder listed twice, once for each place it could come
  // from, would fail.
  int listed = 0;
  // FindFirstFileA has already filled in the first entry, so the body runs before the first
  // FindNextFileA.
  do {
    if (strcasecmp(d.cFileName, "veld.sys") == 0) {
      ++listed;
      EXPECT_TRUE(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    }
  } while (FindNextFileA(h, &d));
  FindClose(h);
  EXPECT_EQ(listed, 1);
  h = FindFirstFileA("C:\\veld.sys\\*", &d);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << "the folder's own listing";
  bool registry = false;
  do registry = registry || std::strcmp(d.cFileName, "Registry") == 0;
  while (FindNextFileA(h, &d));
  FindClose(h);
  EXPECT_TRUE(registry);
  h = FindFirstFileA("C:\\Veld.Sys", &d);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The search used another case, and the name returned is the one on disk.
  EXPECT_STREQ(d.cFileName, "veld.sys");
  EXPECT_TRUE(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  FindClose(h);

  vldtest::TempDir own;
  std::filesystem::create_directories(own.file("c"));
  {
    // The inner block ends this platform before the next one is set up.
    vldtest::ScopedPlatform table("C=" + own.file("c"), "NT");
    EXPECT_EQ(platToHostPath("C:\\veld.sys\\Registry").value(), own.file("c") + "/veld.sys/Registry");
  }

  // A table without C: makes its first fixed drive the system drive; that
  // drive is the user's data, so its staging folders lie in the state
  // folder too, and nothing is made in the data tree.
  std::filesystem::create_directories(own.file("data"));
  std::filesystem::create_directories(own.file("cd"));
  // E: comes first but is a CD-ROM, so F: is the first fixed drive and becomes the system drive.
  vldtest::ScopedPlatform noC("E=" + own.file("cd") + ",kind=cdrom;F=" + own.file("data"), "NT");
  const std::string noCState = noC.dir().file("state");
  char system[MAX_PATH] = "";
  ASSERT_GT(GetSystemDirectoryA(system, sizeof system), 0u);
  EXPECT_EQ(system[0], 'F');
  EXPECT_EQ(platToHostPath("F:\\veld.sys\\Registry").value(), noCState + "/veld.sys/Registry");
  // E: is not the system drive, so the same folder name stays in its own folder there.
  EXPECT_EQ(platToHostPath("E:\\veld.sys").value(), own.file("cd") + "/veld.sys");
  EXPECT_EQ(platToHostPath("F:\\other").value(), own.file("data") + "/other");
  ASSERT_TRUE(CreateDirectoryA("F:\\veld.sys", nullptr));
  EXPECT_TRUE(std::filesystem::is_directory(noCState + "/veld.sys"));
  EXPECT_FALSE(std::filesystem::exists(own.file("data") + "/veld.sys"));
  // The way back gives the letter of the system drive in use, F: here and C: with the empty table
  // above.
  EXPECT_EQ(platToClientPath(noCState + "/veld.sys").value(), "F:\\veld.sys");
}

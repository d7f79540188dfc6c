// File-system information through a test drive table: the record of each
// kind of drive, its file-space name, the failures for unusable drives, the
// network names of mapped drives and the enumeration by kind.

#include "psfsinfo.h"

#include "fmname.h"
#include "scoped_options.h"
#include "trace.h"
#include "vdrc.h"
#include "winapi.h"

#include "testsupport.h"
#include "trace_capture.h"

#include <filesystem>
#include <memory>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using vldtest::ScopedPlatform;
using vldtest::TempDir;

namespace {

// A computer with a floppy without disc, fixed C: and E:, a CD-ROM with a
// disc, a FAT stick, a drive substituted for a folder, a connected and a
// remembered network drive and a RAM disk.
struct Machine : vldtest::TestMachine {
  // Each drive has a letter, a folder and its options. The folder c/data/docs stands behind the
  // path C:\data\docs that the share tests register. E: has no label, H: has a network name but no
  // medium, and F: points into C:.
  Machine()
      : TestMachine({"c", "c/data/docs", "d", "e", "f", "g", "h", "k", "s"},
                    {{'A', "a", "kind=removable,type=FAT,medium=no"},
                     {'C', "c", "label=SYSTEM,type=NTFS"},
                     {'D', "d", "kind=cdrom,type=CDFS,label=DISC1"},
                     {'E', "e", "type=NTFS"},
                     {'F', "f", "kind=fixed,alias=C:\\data\\sub"},
                     {'G', "g", "kind=remote,remote=\\\\SERVER1\\Share1,type=NTFS"},
                     {'H', "h", "kind=remote,remote=\\\\server2\\pub,medium=no"},
                     {'K', "k", "kind=ramdisk"},
                     {'S', "s", "kind=removable,type=FAT,label=STICK,maxname=12"}}) {}
};

// Holds copies of the name and letter, so a test can look at them after the FileSpec is gone.
struct Stat {
  int rc;
  FsStatInfo info;
  std::string fs;  // the FileSpec's file-space name afterwards
  char letter;
};

// Runs one query on a FileSpec with only a file-space name. The block starts zeroed, so valid is 0
// unless the query sets it. The name and letter are read afterwards because fioStatFS may replace
// both, and they must be copied before the spec is deleted.
Stat stat(const char *fs, int fixedDrive = 0) {
  FileSpec *spec = fmNewFileSpec(fs, "", "");
  fmSetFixedDrive(spec, fixedDrive);
  Stat s{};
  s.rc = fioStatFS(spec, &s.info);
  s.fs = spec->fs;
  s.letter = spec->driveLetter;
  fmDeleteFileSpec(spec);
  return s;
}

// Adds one share to the registry key that the enumeration reads. The data goes in by its counted
// size, because a REG_MULTI_SZ value has a null after each string and one more at the end. An
// ASSERT that fails here leaves only this function, not the calling test.
void addShare(const char *name, const std::string &data) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                            "SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Shares", 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            0);
  ASSERT_EQ(RegSetValueExA(key, name, 0, REG_MULTI_SZ,
                           reinterpret_cast<const BYTE *>(data.data()),
                           static_cast<DWORD>(data.size())),
            0);
  RegCloseKey(key);
}

} // namespace

TEST(FileSystemInfo, FixedDriveIsNamedByComputerAndLetter) {
  Machine m;
  ScopedPlatform p(m.drives);
  vldtest::ScopedOptions options;
  Stat c = stat("C:");
  ASSERT_EQ(c.rc, 0);
  EXPECT_EQ(c.letter, 'C');
  EXPECT_EQ(c.info.valid, 1);
  EXPECT_STREQ(c.info.fsName, "\\\\testpc\\c$");
  EXPECT_STREQ(c.info.volumeLabel, "SYSTEM");
  EXPECT_EQ(c.info.hasLabel, 1);
  EXPECT_STREQ(c.info.fsTypeName, "NTFS");
  EXPECT_EQ(c.info.fsType, FS_TYPE_NTFS);
  EXPECT_EQ(c.info.isNTFS, 1);
  EXPECT_EQ(c.info.remote, 0);
  EXPECT_EQ(c.info.removable, 0);
  EXPECT_EQ(c.info.alias, 0);
  EXPECT_EQ(c.info.systemDrive, 1);
  EXPECT_EQ(c.info.delimiter, '\\');
  EXPECT_EQ(c.info.codePage, GetACP());

  // The figures agree with the four counts.
  uint64_t cluster = uint64_t(c.info.sectorsPerCluster) * c.info.bytesPerSector;
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  uint64_t capacity = uint64_t(c.info.fsCapacity.hi) << 32 | c.info.fsCapacity.lo;
  uint64_t used = uint64_t(c.info.fsOccupancy.hi) << 32 | c.info.fsOccupancy.lo;
  EXPECT_EQ(c.info.clusterSize, cluster);
  EXPECT_EQ(capacity, cluster * c.info.totalClusters);
  EXPECT_EQ(used, capacity - cluster * c.info.freeClusters);
  // The displayed capacity is in kilobytes with a half added: 1048576 bytes give 1024.5.
  EXPECT_NEAR(c.info.fsGUICapacity, capacity / 1024.0 + 0.5, 1e-6);
  // The percentage is truncated: two thirds in use shows as 66.
  EXPECT_EQ(c.info.fsPercntUsed, static_cast<uint32_t>(used * 100 / capacity));

  Stat e = stat("E:");
  ASSERT_EQ(e.rc, 0);
  EXPECT_STREQ(e.info.fsName, "\\\\testpc\\e$");
  EXPECT_EQ(e.info.systemDrive, 0);
  EXPECT_EQ(e.info.hasLabel, 0);

  // With universal names off and the fixed-drive flag set, a fixed drive
  // keeps the name it was given.
  options.values()->bUseUNCNames = 0;
  // Both conditions are needed to keep "E:". Clearing the flag on the next line, or turning
  // universal names on again after that, brings back the computer-and-letter name.
  EXPECT_STREQ(stat("E:", 1).info.fsName, "E:");
  EXPECT_STREQ(stat("E:", 0).info.fsName, "\\\\testpc\\e$");
  options.values()->bUseUNCNames = 1;
  EXPECT_STREQ(stat("E:", 1).info.fsName, "\\\\testpc\\e$");
}

TEST(FileSystemInfo, UniversalNameOfALocalDriveResolvesToItsLetter) {
  Machine m;
  ScopedPlatform p(m.drives);
  // This is the reverse of the fixed-drive naming: the administrative share of this computer is
  // turned back into its letter, both in the FileSpec and in the record, and the name itself stays
  // as given.
  Stat s = stat("\\\\testpc\\e$");
  ASSERT_EQ(s.rc, 0);
  EXPECT_EQ(s.letter, 'E');
  EXPECT_STREQ(s.info.fsName, "\\\\testpc\\e$");
  EXPECT_EQ(s.info.driveLetter, 'E');
}

TEST(FileSystemInfo, RemovableMediaAreNamedByLabelAndTyped) {
  Machine m;
  ScopedPlatform p(m.drives);
  Stat d = stat("D:");
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(d.info.removable, 1);
  EXPECT_STREQ(d.info.fsName, "DISC1");
  EXPECT_EQ(d.info.fsType, FS_TYPE_CDFS);
  Stat s = stat("S:");
  ASSERT_EQ(s.rc, 0);
  EXPECT_STREQ(s.info.fsName, "STICK");
  EXPECT_EQ(s.info.fsType, FS_TYPE_FAT_SHORT);  // names of at most 12 characters
  // This table takes over from the first one while p is still in scope, and the two are undone in
  // reverse order. The same folder is now a stick with long names and no label, so only the type
  // and the name differ.
  ScopedPlatform p2("S=" + m.tmp.file("s") + ",kind=removable,type=FAT,maxname=255");
  Stat l = stat("S:");
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(l.info.fsType, FS_TYPE_FAT_LONG);
  EXPECT_STREQ(l.info.fsName, "");  // no label: no name
}

// A drive that is known but has no medium or connection is told apart from a letter or server that
// is not there at all. In every case valid must stay 0, so that no caller uses a half-filled
// record.
TEST(FileSystemInfo, UnusableDrivesGiveTheirErrors) {
  Machine m;
  ScopedPlatform p(m.drives);
  struct Case { const char *fs; int rc; } cases[] = {
      {"A:", RC_FS_NOT_AVAILABLE},   // empty floppy: refused without a prompt
      {"H:", RC_FS_NOT_AVAILABLE},   // remembered network drive, not connected
      {"K:", RC_SYSTEM_ERROR},       // RAM disk
      {"Q:", RC_NO_SUCH_DRIVE},
      {"\\\\nobody\\x", RC_NO_SUCH_DRIVE},
  };
  for (const auto &c : cases) {
    Stat s = stat(c.fs);
    EXPECT_EQ(s.rc, c.rc) << c.fs;
    EXPECT_EQ(s.info.valid, 0) << c.fs;
  }
  // SetErrorMode returns the mode it replaces. The second call therefore reads what the query left
  // behind and puts the first mode back in the same step. The empty floppy is used because the
  // failing path must restore the mode as well.
  UINT before = SetErrorMode(SEM_NOOPENFILEERRORBOX);
  stat("A:");
  EXPECT_EQ(SetErrorMode(before), SEM_NOOPENFILEERRORBOX);  // the mode is restored
}

// Unlike the other refusals, this one leaves a valid record beside its error code, so callers have
// to check the return code and not just valid. trueDrive is the root of the drive behind the
// alias, not the folder it stands for.
TEST(FileSystemInfo, AliasDriveIsFilledAndRefused) {
  Machine m;
  ScopedPlatform p(m.drives);
  Stat f = stat("F:");
  EXPECT_EQ(f.rc, RC_DOS_DEVICE_ALIAS);
  EXPECT_EQ(f.info.valid, 1);
  EXPECT_EQ(f.info.alias, 1);
  EXPECT_STREQ(f.info.trueDrive, "C:\\");
}

TEST(FileSystemInfo, Windows98HasNoAliasesAndNoShares) {
  // The system is decided once per process: Windows 98 runs in a child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe style starts the test program afresh for the child, so the choice of system
  // made in this process is not inherited. The checks are folded into one result, since the parent
  // sees only the exit code.
  EXPECT_EXIT(vldtest::exitWithCheck([] {
        Machine m;
        ScopedPlatform p(m.drives, "98");
        vldtest::ScopedOptions options;
        // The length is given because a string built from the literal alone would end at its first
        // null, after "MaxUses=1".
        addShare("Docs", std::string("MaxUses=1\0Path=C:\\data\\docs\0\0", 30));
        Stat f = stat("F:");
        FsEnumObj *e = psNewFsEnum(FS_ENUM_REMOTE);
        FileSpec *spec = fmNewFileSpec("", "", "");
        FsStatInfo info;
        int first = psFsEnumNext(e, &info, spec);
        // The next call works on the same FileSpec, so the first name is copied beforehand. The
        // second call has to finish at once, although the share "Docs" is registered.
        std::string firstName = spec->fs;
        int second = psFsEnumNext(e, &info, spec);
        fmDeleteFileSpec(spec);
        psFreeFsEnum(e);
        return f.rc == 0 && f.info.alias == 0 && first == 0 &&
               firstName == "\\\\server1\\share1" && second == RC_FINISHED;
      }),
      ::testing::ExitedWithCode(0), "");
}

TEST(FileSystemInfo, NetworkDrivesAreNamedByTheirConnection) {
  Machine m;
  ScopedPlatform p(m.drives);
  char name[PS_UNC_NAME_SIZE];
  // The network names are asked for with the options object's client type.
  EXPECT_EQ(GetUniversalName(name, "G:", PS_UNC_CONNECTED), 0);
  // The same query fails here and succeeds below. The only change between them is the options
  // object, so it must not be created any earlier.
  EXPECT_EQ(stat("G:").rc, RC_FS_NOT_AVAILABLE);
  vldtest::ScopedOptions options;
  Stat g = stat("G:");
  ASSERT_EQ(g.rc, 0);
  EXPECT_EQ(g.info.remote, 1);
  // The connection was given as \\SERVER1\Share1, and the name comes back in lower case.
  EXPECT_STREQ(g.info.fsName, "\\\\server1\\share1");

  // The result is a found flag, 1 or 0, and not a return code.
  EXPECT_EQ(GetUniversalName(name, "g:", PS_UNC_CONNECTED), 1);
  EXPECT_STREQ(name, "\\\\server1\\share1");
  // H: is remembered but not connected, so it has a name only when remembered connections are
  // asked for. C: is local and has none either way.
  EXPECT_EQ(GetUniversalName(name, "H:", PS_UNC_CONNECTED), 0);
  EXPECT_EQ(GetUniversalName(name, "H:", PS_UNC_REMEMBERED), 1);
  EXPECT_STREQ(name, "\\\\server2\\pub");
  EXPECT_EQ(GetUniversalName(name, "C:", PS_UNC_REMEMBERED), 0);
  char tiny[8];
  // The name has 16 characters and needs 17 bytes with its null, so 8 bytes give "not found" and
  // no shortened name.
  EXPECT_EQ(GetUniversalName(tiny, "G:", PS_UNC_CONNECTED, sizeof tiny), 0);

  // A remote drive whose network name is unknown has no file-space name.
  ScopedPlatform bare("G=" + m.tmp.file("g") + ",kind=remote");
  EXPECT_EQ(stat("G:").rc, RC_FS_NOT_AVAILABLE);
}

TEST(FileSystemInfo, ExcludedKindsAreReportedNotQueried) {
  Machine m;
  ScopedPlatform p(m.drives);
  vldtest::ScopedOptions options;
  vldtest::TraceCapture capture;
  EXPECT_EQ(0, trSetTraceFlags("FILEOPS"));
  EXPECT_EQ(0, trSetTestFlags("EXCLUDENETWORKFS EXCLUDEREMOVABLEFS"));
  Stat g = stat("G:");
  Stat d = stat("D:");
  Stat c = stat("C:");
  // The test flags are global, so they are cleared once the three queries are done and before any
  // check, or later tests would find drives excluded.
  trTestFlags[TSF_EXCLUDENETWORKFS] = {0, 0};
  trTestFlags[TSF_EXCLUDEREMOVABLEFS] = {0, 0};
  EXPECT_EQ(0, trSetTraceFlags("-FILEOPS"));
  EXPECT_EQ(g.rc, RC_FS_NOT_AVAILABLE);
  EXPECT_EQ(d.rc, RC_FS_NOT_AVAILABLE);
  EXPECT_EQ(c.rc, 0);
  EXPECT_TRUE(capture.logged("fioStatFS(): Remote file system 'G:\\' excluded."));
  EXPECT_TRUE(capture.logged("fioStatFS(): Removable file system 'D:\\' excluded."));
  std::string trace = capture.traceText();
  // The line for C: shows that tracing was on, which gives the missing line for G: its meaning:
  // the drive was skipped before its details were read.
  EXPECT_EQ(trace.find("fioStatFS():  File system 'G:\\'"), std::string::npos);
  EXPECT_NE(trace.find("fioStatFS():  File system 'C:\\': Name      = SYSTEM"), std::string::npos);
}

TEST(FileSystemEnumeration, FixedDrivesOnly) {
  TempDir tmp;
  for (const char *d : {"a", "c", "d"}) std::filesystem::create_directories(tmp.file(d));
  ScopedPlatform p("A=" + tmp.file("a") + ",kind=removable,type=FAT,label=FLOPPY;C=" +
                   tmp.file("c") + ";D=" + tmp.file("d") + ",kind=cdrom,type=CDFS,label=CD");
  FsEnumObj *e = psNewFsEnum(FS_ENUM_FIXED);
  ASSERT_NE(e, nullptr);
  FileSpec *spec = fmNewFileSpec("", "", "");
  FsStatInfo info;
  // One step goes through the object's own function pointer and the next through the plain
  // function. Both move the same enumeration along, and once it is finished it stays finished.
  EXPECT_EQ(e->psFsEnumNext(e, &info, spec), 0);
  EXPECT_STREQ(spec->fs, "\\\\testpc\\c$");
  EXPECT_EQ(info.driveLetter, 'C');
  EXPECT_EQ(psFsEnumNext(e, &info, spec), RC_FINISHED);
  EXPECT_EQ(psFsEnumNext(e, &info, spec), RC_FINISHED);
  fmDeleteFileSpec(spec);
  psFreeFsEnum(e);
}

TEST(FileSystemEnumeration, EveryKindWithThisComputersShares) {
  Machine m;
  ScopedPlatform p(m.drives);
  // Held by pointer so that this options object can be dropped before one with another client type
  // is set up at the end.
  auto options = std::make_unique<vldtest::ScopedOptions>();
  // The length counts the nulls: 18 + 1 + 17 + 1 + 6 + 2 = 45. "Gone" names a folder that does not
  // exist and "NoPath" has no path entry, so neither may appear in the list.
  addShare("Docs", std::string("MaxUses=4294967295\0Path=C:\\data\\docs\0Type=0\0\0", 45));
  addShare("Gone", std::string("MaxUses=1\0Path=C:\\missing\0\0", 27));
  addShare("NoPath", std::string("MaxUses=1\0\0", 11));

  auto names = [](int flags) {
    std::vector<std::string> out;
    FsEnumObj *e = psNewFsEnum(flags);
    FileSpec *spec = fmNewFileSpec("", "", "");
    FsStatInfo info;
    // The limit ends the test if an enumeration does not finish. Return codes go into the list
    // with the names, so an entry that failed would show up too.
    for (int i = 0; i < 40; ++i) {
      int rc = psFsEnumNext(e, &info, spec);
      if (rc == RC_FINISHED) break;
      out.push_back(std::to_string(rc) + " " + spec->fs);
    }
    fmDeleteFileSpec(spec);
    psFreeFsEnum(e);
    return out;
  };
  // Removable media are named by drive letter; empty ones are passed over.
  EXPECT_EQ(names(FS_ENUM_REMOVABLE), (std::vector<std::string>{"0 D:", "0 S:"}));
  // The alias drive F: is passed over; E: and C: carry universal names.
  EXPECT_EQ(names(FS_ENUM_FIXED),
            (std::vector<std::string>{"0 \\\\testpc\\c$", "0 \\\\testpc\\e$"}));
  // Connected network drives, then the shares whose folders exist.
  EXPECT_EQ(names(FS_ENUM_REMOTE),
            (std::vector<std::string>{"0 \\\\server1\\share1", "0 \\\\testpc\\Docs"}));

  // A shared folder's facts: the share, this computer and the folder.
  FsEnumObj *e = psNewFsEnum(FS_ENUM_REMOTE);
  FileSpec *spec = fmNewFileSpec("", "", "");
  FsStatInfo info;
  ASSERT_EQ(psFsEnumNext(e, &info, spec), 0);
  // The first step yields the network drive and the second the share, so the checks below see the
  // share's values in the reused spec and record.
  ASSERT_EQ(psFsEnumNext(e, &info, spec), 0);
  EXPECT_STREQ(spec->volume, "Docs");
  EXPECT_STREQ(spec->serverName, "testpc");
  EXPECT_STREQ(spec->targetService, "C:\\data\\docs");
  EXPECT_EQ(spec->fixedDrive, 1);
  EXPECT_STREQ(info.fsName, "\\\\testpc\\Docs");
  // The label is that of C:, the drive that holds the shared folder.
  EXPECT_STREQ(info.volumeLabel, "SYSTEM");
  EXPECT_EQ(psFsEnumNext(e, &info, spec), RC_FINISHED);
  fmDeleteFileSpec(spec);
  psFreeFsEnum(e);

  // The programming-interface client lists no shares.
  options.reset();
  // The earlier options object has to be gone before this one is made. The connected drive is
  // still listed, so only the shares depend on the client type.
  vldtest::ScopedOptions api(ctCLAPI);
  EXPECT_EQ(names(FS_ENUM_REMOTE), (std::vector<std::string>{"0 \\\\server1\\share1"}));
}

TEST(FileSystemInfo, DirectoryDelimiterOrEnd) {
  EXPECT_TRUE(psIsDirDelimOrEnd('\0'));
  EXPECT_TRUE(psIsDirDelimOrEnd('\\'));
  // Only the backslash separates directories here; a forward slash counts as an ordinary
  // character.
  EXPECT_FALSE(psIsDirDelimOrEnd('/'));
  EXPECT_FALSE(psIsDirDelimOrEnd('a'));
}

TEST(FileSystemInfo, LongNetworkNamesGrowTheEnumerationBuffer) {
  TempDir tmp;
  std::filesystem::create_directories(tmp.file("w"));
  std::string longShare = "\\\\server\\" + std::string(2000, 's');
  std::string drives = "C=/";
  // Seven connections of 707 characters come before the 2009 characters of W:, so the list as a
  // whole is long and its longest entry stands last. T: is asked for as well, to show that an
  // entry in the middle is still found intact.
  for (char l = 'P'; l <= 'V'; ++l)
    drives += std::string(";") + l + "=" + tmp.file("w") + ",kind=remote,remote=\\\\srv" + l +
              "\\" + std::string(700, 'x');
  drives += ";W=" + tmp.file("w") + ",kind=remote,remote=" + longShare;
  ScopedPlatform p(drives);
  vldtest::ScopedOptions options;
  std::vector<char> out(4096);
  ASSERT_EQ(GetUniversalName(out.data(), "W:", PS_UNC_CONNECTED, out.size()), 1);
  EXPECT_EQ(std::string(out.data()), longShare);
  ASSERT_EQ(GetUniversalName(out.data(), "T:", PS_UNC_CONNECTED, out.size()), 1);
  EXPECT_EQ(std::string(out.data()), "\\\\srvt\\" + std::string(700, 'x'));
  // A name longer than the caller's buffer is no name.
  char small[PS_UNC_NAME_SIZE];
  // Without a size argument the limit is the standard name size, which 2009 characters exceed,
  // although the same name fitted the 4096 bytes above.
  EXPECT_EQ(GetUniversalName(small, "W:", PS_UNC_CONNECTED), 0);
}

// Object attributes: the comparison that decides between sending an object
// again, updating its attributes or leaving it; the data-size estimate; and
// records filled from real temporary trees on NTFS-type and FAT-type drives
// of the drive table, with the file-system type cache and the small file
// services (access checks, deletion, attributes and times put back).

#include "ntfileio.h"

#include "files_support.h"
#include "fmname.h"
#include "ntsec.h"
#include "procopts.h"
#include "psfsinfo.h"
#include "testsupport.h"
#include "vdrc.h"
#include "winapi.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>

using filestest::patternRecord;
using filestest::unixToFileTime;

namespace {

// Two records of one unchanged NTFS file: the base of every comparison case.
FioAttrib ntfsRecord() {
  // Each call returns the same record, so two results differ only by what a case changes
  // afterwards.
  FioAttrib a = patternRecord();
  a.fsType = static_cast<uint8_t>(FS_TYPE_NTFS);
  fioDepPut32(a.dep, kDepWinAttrs, FILE_ATTRIBUTE_ARCHIVE);
  fioDepPutTime(a.dep, kDepWriteTime, unixToFileTime(1000000000));
  // The DOS stamp is set apart from the write time and doesn't agree with it: 0x2B21 is year 21
  // after 1980, month 9, day 1, so 1 September 2001, while the write time above falls on 9
  // September. The cases can therefore move one without the other.
  fioDepPut16(a.dep, kDepDosTime, 0x1234);
  fioDepPut16(a.dep, kDepDosDate, 0x2B21);
  return a;
}

// One row of the comparison table. change gets both records because some cases need the stored
// side altered (older form, checksum zero) and others the current one; expect is the result of
// fioCmpAttribs with the stored record as first argument.
struct CmpCase {
  const char *what;
  uint8_t fsType;
  bool skipPermissions;
  std::function<void(FioAttrib &stored, FioAttrib &current)> change;
  int expect;
};

// Moves the 64-bit write time only and leaves the DOS date and time as they were. The fraction is
// in units of 100 ns, so 5000000 is half a second, too little to show in a DOS stamp, which counts
// in steps of two seconds.
void setWrite(FioAttrib &a, int64_t seconds, uint32_t hundredNs) {
  fioDepPutTime(a.dep, kDepWriteTime, unixToFileTime(seconds, hundredNs));
}

} // namespace

TEST(AttribCompare, DecidesBetweenBackupUpdateAndEqual) {
  // The comparison depends on the reported system: under NT the share checksum counts, and on NTFS
  // the exact write time and the security checksum too.
  vldtest::ScopedPlatform platform("C=/", "NT");
  const uint8_t ntfs = static_cast<uint8_t>(FS_TYPE_NTFS), fat = static_cast<uint8_t>(FS_TYPE_FAT_LONG);
  auto nothing = [](FioAttrib &, FioAttrib &) {};
  const CmpCase cases[] = {
      {"identical", ntfs, false, nothing, ATTRIBS_EQUAL},
      {"attributes only", ntfs, false,
       [](FioAttrib &, FioAttrib &n) { fioDepPut32(n.dep, kDepWinAttrs, FILE_ATTRIBUTE_HIDDEN); },
       ATTRIBS_UPDATE},
      {"attributes and size", ntfs, false,
       [](FioAttrib &, FioAttrib &n) {
         // Changed attributes alone ask for ATTRIBS_UPDATE. With a new size as well the object's
         // data must be sent again, so the stronger answer, ATTRIBS_BACKUP, has to win.
         fioDepPut32(n.dep, kDepWinAttrs, FILE_ATTRIBUTE_HIDDEN);
         n.size = Make64Lo(1);
       },
       ATTRIBS_BACKUP},
      {"size high word only", fat, false, [](FioAttrib &, FioAttrib &n) { n.size.hi++; }, ATTRIBS_BACKUP},
      {"stored in an older form", ntfs, false,
       [](FioAttrib &s, FioAttrib &) { s.srvFlags |= FIO_SRVFLAG_OLD_FORM; }, ATTRIBS_UPDATE},
      {"older form and a new size", ntfs, false,
       [](FioAttrib &s, FioAttrib &n) {
         // The same precedence for the older record form: alone it needs an update, together with
         // a new size it needs a backup.
         s.srvFlags |= FIO_SRVFLAG_OLD_FORM;
         n.size = Make64Lo(1);
       },
       ATTRIBS_BACKUP},
      {"NTFS: write time moved within one DOS slot", ntfs, false,
       [](FioAttrib &, FioAttrib &n) { setWrite(n, 1000000000, 5000000); }, ATTRIBS_BACKUP},
      {"FAT: write time moved within one DOS slot", fat, false,
       [](FioAttrib &, FioAttrib &n) { setWrite(n, 1000000000, 5000000); }, ATTRIBS_EQUAL},
      {"FAT: DOS time differs", fat, false,
       [](FioAttrib &, FioAttrib &n) { fioDepPut16(n.dep, kDepDosTime, 0x1235); }, ATTRIBS_BACKUP},
      {"FAT: DOS date differs", fat, false,
       [](FioAttrib &, FioAttrib &n) { fioDepPut16(n.dep, kDepDosDate, 0x2B22); }, ATTRIBS_BACKUP},
      {"NTFS: DOS fields alone differ", ntfs, false,
       [](FioAttrib &, FioAttrib &n) { fioDepPut16(n.dep, kDepDosDate, 0x2B22); }, ATTRIBS_EQUAL},
      {"security checksum, stored zero", ntfs, false,
       [](FioAttrib &s, FioAttrib &n) {
         // A stored checksum of zero counts as nothing to compare with, so 0 against 77 is equal.
         // The next case leaves the stored value alone, and there 77 means a backup.
         fioDepPut32(s.dep, kDepSecCrc, 0);
         fioDepPut32(n.dep, kDepSecCrc, 77);
       },
       ATTRIBS_EQUAL},
      {"security checksum, NTFS", ntfs, false,
       [](FioAttrib &, FioAttrib &n) { fioDepPut32(n.dep, kDepSecCrc, 77); }, ATTRIBS_BACKUP},
      {"security checksum, FAT", fat, false,
       [](FioAttrib &, FioAttrib &n) { fioDepPut32(n.dep, kDepSecCrc, 77); }, ATTRIBS_EQUAL},
      {"DACL size", fat, false, [](FioAttrib &, FioAttrib &n) { fioDepPut32(n.dep, kDepDaclSize, 1); },
       ATTRIBS_BACKUP},
      {"SACL size and checksum, permissions skipped", ntfs, true,
       [](FioAttrib &, FioAttrib &n) {
         // Both fields differ, yet with skipNTPermissions set neither may count. The DACL size and
         // NTFS checksum cases above show what such differences cause when permissions are
         // compared.
         fioDepPut32(n.dep, kDepSaclSize, 1);
         fioDepPut32(n.dep, kDepSecCrc, 77);
       },
       ATTRIBS_EQUAL},
      {"a named stream's size", ntfs, false,
       [](FioAttrib &, FioAttrib &n) { fioDepPut32(n.dep, kDepAfpDeskTop, 9); }, ATTRIBS_BACKUP},
      {"share checksum", fat, false, [](FioAttrib &, FioAttrib &n) { fioDepPut32(n.dep, kDepShareCrc, 9); },
       ATTRIBS_BACKUP},
      {"access time and short name are not compared", ntfs, false,
       [](FioAttrib &, FioAttrib &n) {
         // Merely reading a file can move its access time, so comparing it could send unchanged
         // files again.
         fioDepPutTime(n.dep, kDepAccessTime, unixToFileTime(5));
         n.dep[kDepShortName] = 'X';
       },
       ATTRIBS_EQUAL},
  };
  for (const CmpCase &c : cases) {
    // The options are made anew for each case, so skipNTPermissions set for one row doesn't carry
    // over into the next.
    filestest::CurrentOptions options;
    options.values()->skipNTPermissions = c.skipPermissions ? 1 : 0;
    FioAttrib stored = ntfsRecord();
    // The type is set before the copy is taken, so both records agree on it and c.change brings in
    // the only difference.
    stored.fsType = c.fsType;
    FioAttrib current = stored;
    c.change(stored, current);
    EXPECT_EQ(c.expect, fioCmpAttribs(&stored, &current)) << c.what;
    // Without a date to go by, fioChangedSince must follow the comparison: true for an update as
    // well as for a backup, false only when the records are equal.
    EXPECT_EQ(c.expect != ATTRIBS_EQUAL, fioChangedSince(&stored, &current, nullptr)) << c.what;
  }
}

// The expected sums are written out in parts. A file with data counts its size plus 10, so 10
// bytes give 20 and an empty file gives 0. Security sizes add their sum plus 25, but only on NTFS
// and only with a DACL: 20 + 20 + 40 + 8 = 88, then 25. A directory's own size, 4096 here, is not
// counted, but one byte is added once it has security or share data.
TEST(AttribDataSize, CountsDataSecurityShareAndVersionByte) {
  vldtest::ScopedPlatform platform("C=/", "NT");
  struct Case {
    const char *what;
    uint8_t fsType;
    uint64_t size;
    uint16_t objType;
    // In the order owner, group, DACL, SACL. With a DACL size of 0 the other three are not counted
    // either, as the "NTFS, no DACL" row shows.
    uint32_t sec[4];
    // Lengths of the machine name, the value name and the share data. For 6, 5 and 30 the sum is
    // 41, and 29 more are added. Without a value name nothing is counted, so that row expects 0 in
    // spite of 30 bytes of data.
    uint32_t share[3];
    uint64_t expect;
  } cases[] = {
      {"empty file on FAT", 28, 0, FIO_OBJTYPE_FILE, {1, 1, 1, 1}, {0, 0, 0}, 0},
      {"10-byte file on FAT", 28, 10, FIO_OBJTYPE_FILE, {1, 1, 1, 1}, {0, 0, 0}, 20},
      // Audit lists left out (no security privilege): the rest is counted.
      {"NTFS, empty SACL", 27, 10, FIO_OBJTYPE_FILE, {20, 20, 40, 0}, {0, 0, 0}, 20 + 80 + 25},
      {"directory on NTFS, empty SACL", 27, 4096, FIO_OBJTYPE_DIR, {20, 20, 40, 0}, {0, 0, 0}, 80 + 25 + 1},
      {"NTFS, no DACL", 27, 10, FIO_OBJTYPE_FILE, {20, 20, 0, 8}, {0, 0, 0}, 20},
      {"NTFS, all four", 27, 10, FIO_OBJTYPE_FILE, {20, 20, 40, 8}, {0, 0, 0}, 20 + 88 + 25},
      {"directory on NTFS", 27, 4096, FIO_OBJTYPE_DIR, {20, 20, 40, 8}, {0, 0, 0}, 88 + 25 + 1},
      {"share root", 27, 0, FIO_OBJTYPE_DIR, {0, 0, 0, 0}, {6, 5, 30}, 41 + 29 + 1},
      {"share data without a value name", 27, 0, FIO_OBJTYPE_DIR, {0, 0, 0, 0}, {6, 0, 30}, 0},
      {"size above 4 GB", 28, 0x100000000ull, FIO_OBJTYPE_FILE, {0, 0, 0, 0}, {0, 0, 0},
       0x100000000ull + 10},
  };
  for (const Case &c : cases) {
    FioAttrib a;
    // Clears the stream sizes and everything else a row doesn't name, so the estimate rests on the
    // row's numbers alone.
    std::memset(&a, 0, sizeof a);
    a.fsType = c.fsType;
    a.size = U64ToNum64(c.size);
    a.objType = c.objType;
    // Must stay in the order of the sec numbers in the table, since both are walked with the same
    // index.
    const size_t secOff[4] = {kDepOwnerSize, kDepGroupSize, kDepDaclSize, kDepSaclSize};
    for (int i = 0; i < 4; i++) fioDepPut32(a.dep, secOff[i], c.sec[i]);
    fioDepPut32(a.dep, kDepShareMachLen, c.share[0]);
    fioDepPut32(a.dep, kDepShareNameLen, c.share[1]);
    fioDepPut32(a.dep, kDepShareDataLen, c.share[2]);
    EXPECT_EQ(c.expect, Num64ToU64(fioGetDataSize(&a))) << c.what;
  }
}

// A letter has a fixed column, and a dash stands for a clear bit, so the texts line up in a list.
// 0x837 is 0x800 + 0x20 + 0x10 + 0x04 + 0x02 + 0x01 and sets all six columns; hidden (0x02) is
// shown before system (0x04). FILE_ATTRIBUTE_NORMAL has no column.
TEST(AttribLetters, OneLetterPerAttributeInItsPlace) {
  struct Case {
    uint32_t attrs;
    const char *text;
  } cases[] = {
      {0, "------"},
      {FILE_ATTRIBUTE_NORMAL, "------"},
      {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, "-A---R"},
      {0x837, "CADHSR"},
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN, "--DH--"},
  };
  for (const Case &c : cases) {
    char text[FIO_ATTRIB_LETTERS_SIZE];
    fioAttribLetters(c.attrs, text);
    EXPECT_STREQ(c.text, text) << std::hex << c.attrs;
  }
}

// ---- Records from real trees ----

namespace {

// A FileSpec made by fmNewFileSpec has to go back through fmDeleteFileSpec, not plain delete.
// SpecPtr sees to this even when an ASSERT leaves the test early.
struct SpecDeleter {
  void operator()(FileSpec *s) const { fmDeleteFileSpec(s); }
};
using SpecPtr = std::unique_ptr<FileSpec, SpecDeleter>;

// Takes the drive or share, the folder path and the last name with its leading backslash. An empty
// path and name don't make a drive root by themselves: fioGetAttrib is given a root here only with
// the flag set.
SpecPtr spec(const char *fs, const char *hl, const char *ll, bool root = false) {
  SpecPtr s(fmNewFileSpec(fs, hl, ll));
  if (root) fmSetRoot(s.get(), 1);
  return s;
}

// Drive N: is NTFS, F: is FAT, both over folders of one temporary tree.
class AttribTree : public ::testing::Test {
 protected:
  vldtest::TempDir tree_;
  std::unique_ptr<vldtest::ScopedPlatform> platform_;
  // Five hours behind UTC without daylight saving. DOS stamps are in local time, so a fixed zone
  // makes them the same on any host and different from UTC.
  vldtest::ScopedEnv tz_{"TZ", "EST5"};
  filestest::SecurityPrivilege privilege_;

  void SetUp() override {
    // tz_ has already changed the environment when SetUp runs; the C library takes the new zone
    // over here.
    tzset();
    std::filesystem::create_directories(tree_.file("ntfs/docs"));
    std::filesystem::create_directories(tree_.file("fat/docs"));
    vldtest::writeFile(tree_.file("ntfs/docs/Report.TXT"), "0123456789");
    vldtest::writeFile(tree_.file("fat/docs/a.txt"), "abc");
    platform_ = std::make_unique<vldtest::ScopedPlatform>(
        "N=" + tree_.file("ntfs") + ",type=NTFS;F=" + tree_.file("fat") + ",type=FAT", "NT");
    // The cache outlives a single test, so it could still hold a type for N: or F: from an earlier
    // drive table.
    fioResetFsTypeCache();
  }
  // The drive table goes first, while the folders it points to still exist, as tree_ is destroyed
  // only after TearDown. The cache is then emptied so that no later test gets this tree's drive
  // types.
  void TearDown() override {
    platform_.reset();
    fioResetFsTypeCache();
    tzset();
  }
};

} // namespace

TEST_F(AttribTree, FileOnNtfsFillsTheRecordFromTheDisk) {
  // The case differs from the names on disk, docs and Report.TXT, so this also checks that the
  // lookup ignores case as Windows does.
  auto s = spec("N:", "\\DOCS", "\\report.txt");
  FioAttrib a;
  ASSERT_EQ(0, fioGetAttrib(s.get(), &a));
  EXPECT_EQ(FIO_KIND_WINNT, a.recordKind);
  EXPECT_EQ(FIO_RECORD_VERSION, a.version);
  EXPECT_EQ(FS_TYPE_NTFS, a.fsType);
  EXPECT_EQ(FIO_OBJTYPE_FILE, a.objType);
  EXPECT_EQ(10u, Num64ToU64(a.size));
  EXPECT_EQ(FIO_DEP_FORM, a.dep[kDepForm]);
  EXPECT_EQ(0u, fioDepGet32(a.dep, kDepDataSizeHi));
  EXPECT_EQ(10u, fioDepGet32(a.dep, kDepDataSizeLo)) << "NTFS carries the unnamed stream's size";
  EXPECT_FALSE(fioAttribWinAttrs(&a) & FILE_ATTRIBUTE_DIRECTORY);
  // The DOS stamp is the last-write time in local time.
  FILETIME write = fioDepGetTime(a.dep, kDepWriteTime), local{};
  WORD dosDate = 0, dosTime = 0;
  ASSERT_TRUE(FileTimeToLocalFileTime(&write, &local));
  ASSERT_TRUE(FileTimeToDosDateTime(&local, &dosDate, &dosTime));
  EXPECT_EQ(dosDate, fioDepGet16(a.dep, kDepDosDate));
  EXPECT_EQ(dosTime, fioDepGet16(a.dep, kDepDosTime));
  // A plain file has no share data, so the area from the share checksum to its end must be zero.
  // Leftover bytes there could make two records of an unchanged file differ. ASSERT stops at the
  // first wrong byte rather than listing all of them.
  for (size_t i = kDepShareCrc; i < FIO_DEP_SIZE; i++) ASSERT_EQ(0, a.dep[i]) << "byte " << i;
  // Unchanged on disk: the fresh record compares equal with the first.
  FioAttrib again;
  ASSERT_EQ(0, fioGetAttrib(s.get(), &again));
  EXPECT_EQ(ATTRIBS_EQUAL, fioCmpAttribs(&a, &again));
}

TEST_F(AttribTree, DirectoryOnFatHasNoStreamSizes) {
  auto s = spec("F:", "", "\\docs");
  FioAttrib a;
  ASSERT_EQ(0, fioGetAttrib(s.get(), &a));
  // The drive table says only FAT, so either of the two FAT types is accepted.
  EXPECT_EQ(FS_TYPE_FAT_LONG == a.fsType || FS_TYPE_FAT_SHORT == a.fsType, true) << int(a.fsType);
  EXPECT_EQ(FIO_OBJTYPE_DIR, a.objType);
  EXPECT_TRUE(fioAttribWinAttrs(&a) & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(0u, fioDepGet32(a.dep, kDepDataSizeLo));
}

TEST_F(AttribTree, ChangesOnDiskShowInTheComparison) {
  auto s = spec("N:", "\\docs", "\\Report.TXT");
  FioAttrib before, after;
  ASSERT_EQ(0, fioGetAttrib(s.get(), &before));
  // Only the attributes change here, so an update is enough.
  ASSERT_EQ(0, fioSetAttrib(s.get(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  ASSERT_EQ(0, fioGetAttrib(s.get(), &after));
  EXPECT_EQ(ATTRIBS_UPDATE, fioCmpAttribs(&before, &after));
  // One byte more than before, 11 instead of 10. The size decides even if the write time hasn't
  // visibly moved, and it outranks the attribute change that is still there against the first
  // record.
  vldtest::writeFile(tree_.file("ntfs/docs/Report.TXT"), "01234567890");
  ASSERT_EQ(0, fioGetAttrib(s.get(), &after));
  EXPECT_EQ(ATTRIBS_BACKUP, fioCmpAttribs(&before, &after));
}

TEST_F(AttribTree, FailedLookupLeavesAnInvalidRecordAndTheTranslatedCode) {
  struct Case {
    // A missing name in an existing folder and a missing folder must both end in RC_NOT_FOUND.
    const char *hl, *ll;
  } cases[] = {{"\\docs", "\\missing.txt"}, {"\\nodir", "\\a.txt"}};
  for (const Case &c : cases) {
    auto s = spec("N:", c.hl, c.ll);
    FioAttrib a;
    // Filled with a pattern so that the zeros checked below are known to be written by the failed
    // call and not left from before. A caller that ignores the return code then still finds
    // FIO_OBJTYPE_INVALID.
    std::memset(&a, 0x5A, sizeof a);
    EXPECT_EQ(RC_NOT_FOUND, fioGetAttrib(s.get(), &a)) << c.hl << c.ll;
    EXPECT_EQ(FIO_OBJTYPE_INVALID, a.objType);
    EXPECT_EQ(FIO_RECORD_VERSION, a.version);
    EXPECT_EQ(0u, Num64ToU64(a.size));
    EXPECT_EQ(0u, fioAttribWinAttrs(&a));
    EXPECT_EQ(0, a.dep[kDepForm]);
  }
}

TEST_F(AttribTree, RootTakesAttributesOnlyAndUnreadableRootFails) {
  auto root = spec("N:", "", "", true);
  FioAttrib a;
  ASSERT_EQ(0, fioGetAttrib(root.get(), &a));
  EXPECT_EQ(FIO_OBJTYPE_DIR, a.objType);
  EXPECT_EQ(0u, fioDepGet32(a.dep, kDepWriteTime)) << "a root carries no times";
  EXPECT_EQ(0u, Num64ToU64(a.size));

  // A drive whose folder is a symbolic-link loop cannot be read at all: the
  // lookup's error comes back, never all-ones attributes with success.
  std::filesystem::create_symlink(tree_.file("loop2"), tree_.file("loop1"));
  std::filesystem::create_symlink(tree_.file("loop1"), tree_.file("loop2"));
  vldtest::ScopedPlatform loop("L=" + tree_.file("loop1") + ",type=NTFS", "NT");
  // N: was looked up under the other table; the cache must not answer for the drives of this one.
  fioResetFsTypeCache();
  auto bad = spec("L:", "", "", true);
  // Removes what the successful root lookup left, so the checks see this call's result only.
  std::memset(&a, 0, sizeof a);
  int rc = fioGetAttrib(bad.get(), &a);
  EXPECT_NE(0, rc);
  EXPECT_EQ(FIO_OBJTYPE_INVALID, a.objType);
  // All ones is what Windows returns for a failed attribute query. Taken as attributes it would
  // have every bit set, the directory bit included, and the broken root would pass for a
  // directory.
  EXPECT_NE(0xFFFFFFFFu, fioAttribWinAttrs(&a));
  WIN32_FIND_DATAA fd;
  DWORD code = 0;
  // Reports failure through code alone. fd isn't initialised before the call, so its zero
  // attributes must come from getRootAttrib.
  getRootAttrib("L:\\", &fd, &code);
  EXPECT_NE(0u, code);
  EXPECT_EQ(0u, fd.dwFileAttributes);
}

TEST_F(AttribTree, FsTypeCacheKnowsEachDriveUntilReset) {
  int16_t type = 0;
  auto n = spec("N:", "", "");
  // A lower-case letter must find the same drive as F:.
  auto f = spec("f:", "", "");
  ASSERT_EQ(1, fioGetFsType(n.get(), &type));
  EXPECT_EQ(FS_TYPE_NTFS, type);
  ASSERT_EQ(1, fioGetFsType(f.get(), &type));
  EXPECT_NE(FS_TYPE_NTFS, type);
  auto unknown = spec("Q:", "", "");
  EXPECT_EQ(0, fioGetFsType(unknown.get(), &type)) << "no drive Q:";
  // Not a drive letter: the answer is 0, as for a drive that doesn't exist.
  auto odd = spec("1:", "", "");
  EXPECT_EQ(0, fioGetFsType(odd.get(), &type));

  // The table changes under the process: the cache answers from before
  // until it is reset.
  vldtest::ScopedPlatform swapped("N=" + tree_.file("fat") + ",type=FAT", "NT");
  // N: now lies on FAT, but the first answer is kept. Code that changes the drive table has to
  // call fioResetFsTypeCache itself, as the fixture does.
  ASSERT_EQ(1, fioGetFsType(n.get(), &type));
  EXPECT_EQ(FS_TYPE_NTFS, type);
  fioResetFsTypeCache();
  ASSERT_EQ(1, fioGetFsType(n.get(), &type));
  EXPECT_NE(FS_TYPE_NTFS, type);
}

TEST_F(AttribTree, UncFileSpaceFoundWhateverItsCase) {
  int16_t upper = 0, lower = 0;
  // N$ is the administrative share of drive N:, so the type found must be that drive's.
  auto u = spec("\\\\TESTPC\\N$", "", "");
  auto l = spec("\\\\testpc\\n$", "", "");
  ASSERT_EQ(1, fioGetFsType(u.get(), &upper));
  EXPECT_EQ(FS_TYPE_NTFS, upper);
  // Swapping the table shows whether the lower-case name came from the cache.
  vldtest::ScopedPlatform swapped("N=" + tree_.file("fat") + ",type=FAT", "NT");
  ASSERT_EQ(1, fioGetFsType(l.get(), &lower));
  // A miss would have looked the name up in the swapped table and found FAT, so NTFS here proves
  // that the cache matched without regard to case.
  EXPECT_EQ(upper, lower);
}

TEST_F(AttribTree, DeleteRemovesFilesAndLeavesDirectories) {
  auto dir = spec("N:", "", "\\docs");
  // Success although nothing is removed, so a return of 0 doesn't tell the caller that a directory
  // is gone.
  EXPECT_EQ(0, fioDelete(dir.get()));
  EXPECT_TRUE(std::filesystem::is_directory(tree_.file("ntfs/docs")));
  auto file = spec("N:", "\\docs", "\\Report.TXT");
  ASSERT_EQ(0, fioSetAttrib(file.get(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(0, fioDelete(file.get())) << "read-only is cleared first";
  EXPECT_FALSE(std::filesystem::exists(tree_.file("ntfs/docs/Report.TXT")));
  // The second deletion finds no file, and that is reported instead of being taken as done.
  EXPECT_EQ(RC_NOT_FOUND, fioDelete(file.get()));
}

TEST_F(AttribTree, AccessChecksFollowReadOnlyAndExistence) {
  auto file = spec("N:", "\\docs", "\\Report.TXT");
  auto missing = spec("N:", "\\docs", "\\none.txt");
  // Write access is granted at first, so the refusals below come from the read-only attribute and
  // nothing else.
  EXPECT_EQ(0, fioCheckAccess(file.get(), FIO_ACCESS_WRITE));
  ASSERT_EQ(0, fioSetAttrib(file.get(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(RC_ACCESS_DENIED, fioCheckAccess(file.get(), FIO_ACCESS_WRITE));
  EXPECT_EQ(RC_ACCESS_DENIED, fioCheckAccess(file.get(), FIO_ACCESS_READWRITE));
  // Read-only refuses just the two requests that include writing; a request of 4 and the existence
  // check still succeed.
  EXPECT_EQ(0, fioCheckAccess(file.get(), 4));
  EXPECT_EQ(0, fioCheckAccess(file.get(), FIO_ACCESS_EXISTS));
  EXPECT_EQ(RC_NOT_FOUND, fioCheckAccess(missing.get(), FIO_ACCESS_WRITE));
  EXPECT_EQ(RC_NOT_FOUND, fioCheckAccess(missing.get(), FIO_ACCESS_EXISTS));
  // Cleared first, so that ENOENT is known to come from ntFileAccess.
  errno = 0;
  EXPECT_EQ(-1, ntFileAccess(missing.get(), FIO_ACCESS_EXISTS));
  EXPECT_EQ(ENOENT, errno);
  // Starts at a value that the call has to overwrite, as every check below expects 0. A false
  // result with code 0 thus means the file is absent, not that the check failed.
  DWORD code = 99;
  EXPECT_TRUE(fioFileExists("N:\\docs\\report.txt", &code));
  EXPECT_EQ(0u, code);
  EXPECT_FALSE(fioFileExists("N:\\docs\\none.txt", &code));
  EXPECT_EQ(0u, code) << "not found clears the code";
  EXPECT_FALSE(fioFileExists("N:\\nodir\\none.txt", &code));
  EXPECT_EQ(0u, code);
  EXPECT_EQ(0, fioSetAttribNormal(file.get()));
}

TEST_F(AttribTree, DirectoryTimesAndAttributesArePutBack) {
  // The directory handle asks for the system audit list with
  // SeSecurityPrivilege (the front ends enable it at start-up, and only an
  // administrator can), and without it for the rest.
  if (geteuid() != 0) GTEST_SKIP() << "only an administrator may enable SeSecurityPrivilege";
  static_cast<void>(psDisablePrivilege("SeSecurityPrivilege"));  // the fixture enables it
  HANDLE probe = INVALID_HANDLE_VALUE;
  EXPECT_EQ(0u, getDirectoryHandle("N:\\docs", &probe)) << "had without the privilege";
  if (probe != INVALID_HANDLE_VALUE) CloseHandle(probe);
  ASSERT_EQ(0, psEnablePrivilege("SeSecurityPrivilege"));
  // Runs when the test is left by any path, a failed ASSERT included, so the privilege doesn't
  // stay enabled for later tests.
  vldtest::ScopeExit dropPrivilege([] { static_cast<void>(psDisablePrivilege("SeSecurityPrivilege")); });
  ASSERT_EQ(0u, getDirectoryHandle("N:\\docs", &probe));
  CloseHandle(probe);
  auto dir = spec("N:", "", "\\docs");
  FioAttrib a;
  ASSERT_EQ(0, fioGetAttrib(dir.get(), &a));
  // Two different times, so creation and write time put back in each other's place would show.
  const FILETIME created = unixToFileTime(900000000), written = unixToFileTime(950000000);
  fioDepPutTime(a.dep, kDepCreateTime, created);
  fioDepPutTime(a.dep, kDepAccessTime, written);
  fioDepPutTime(a.dep, kDepWriteTime, written);
  fioDepPut32(a.dep, kDepWinAttrs, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(0, FIOChgAttrib(dir.get(), &a));
  FioAttrib back;
  ASSERT_EQ(0, fioGetAttrib(dir.get(), &back));
  EXPECT_EQ(filestest::fileTimeTicks(created), filestest::fileTimeTicks(fioDepGetTime(back.dep, kDepCreateTime)));
  EXPECT_EQ(filestest::fileTimeTicks(written), filestest::fileTimeTicks(fioDepGetTime(back.dep, kDepWriteTime)));
  EXPECT_TRUE(fioAttribWinAttrs(&back) & FILE_ATTRIBUTE_HIDDEN);
  // Adds both directions to 1: neither newer gives 0 + 0 + 1 = 1, while a difference either way
  // would give 2.
  EXPECT_EQ(1, fioAttribIsNewer(&a, &back) + fioAttribIsNewer(&back, &a) + 1)
      << "same write time: neither is newer";

  // On FAT the DOS stamp (local time) is what goes back.
  auto fatDir = spec("F:", "", "\\docs");
  FioAttrib f;
  ASSERT_EQ(0, fioGetAttrib(fatDir.get(), &f));
  // The year counts from 1980, so 20 is 2000, and the date comes to 0x28E4. Noon is 12 in the top
  // five bits, 0x6000, with minutes and seconds zero.
  const uint16_t dosDate = (20 << 9) | (7 << 5) | 4, dosTime = (12 << 11);  // 4 July 2000 noon
  fioDepPut16(f.dep, kDepDosDate, dosDate);
  fioDepPut16(f.dep, kDepDosTime, dosTime);
  // Only the DOS fields of the record were changed; its 64-bit write time is still the old one.
  // Reading 4 July back therefore shows which of the two was used.
  ASSERT_EQ(0, fioSetDirAttrib(fatDir.get(), &f));
  ASSERT_EQ(0, fioGetAttrib(fatDir.get(), &back));
  EXPECT_EQ(dosDate, fioDepGet16(back.dep, kDepDosDate));
  EXPECT_EQ(dosTime, fioDepGet16(back.dep, kDepDosTime));
  ServerDate d{};
  fioGetAttribDate(&back, &d, FIO_DATE_WRITE);
  EXPECT_EQ(2000, dateGetYear(&d));
  // In UTC the same moment would be 17 o'clock, as the fixture's zone is five hours behind.
  EXPECT_EQ(12, d.hour) << "local time";
  ServerDate before{}, untouched{};
  std::memset(&untouched, 0x33, sizeof untouched);
  before = untouched;
  EXPECT_EQ(0, fioGetAttribDate(&back, &untouched, 4));
  EXPECT_EQ(0, std::memcmp(&before, &untouched, sizeof before)) << "selector 4 writes nothing";
  ServerDate later{};
  // Both records passed below are the same, so the date alone decides. The directory was written
  // on 4 July 2000: later than 1 January 1999, so changed, but earlier than 1 January 2001, so
  // not.
  dateSetYear(&later, 1999);
  later.month = 1, later.day = 1;
  EXPECT_TRUE(fioChangedSince(&back, &back, &later));
  dateSetYear(&later, 2001);
  EXPECT_FALSE(fioChangedSince(&back, &back, &later));
}

TEST_F(AttribTree, MakeDirectoryAndUnicodeNameRoom) {
  EXPECT_EQ(0, fioMakeDirectory("N:\\newdir"));
  EXPECT_TRUE(std::filesystem::is_directory(tree_.file("ntfs/newdir")));
  // Only the last level is created; missing parents make the call fail.
  EXPECT_NE(0, fioMakeDirectory("N:\\no\\such\\parent"));
  fioSetUnicodeFilenameMode(1);
  // 303 characters with the drive and backslash. Cutting such a name could give the attributes of
  // some other file, so the call has to fail.
  std::string longName = "N:\\" + std::string(300, 'a');
  DWORD code = 0;
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, fioGetFileAttributes(longName.c_str(), &code));
  EXPECT_EQ(206u, code) << "a name past the conversion room is refused, not cut";
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, fioGetFileAttributes("N:\\docs", &code));
  // The mode isn't tied to this test, so it is switched off again for those that follow.
  fioSetUnicodeFilenameMode(0);
}

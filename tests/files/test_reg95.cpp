// Windows 95/98 registry staging: the current user found by position, a
// missing key skipped without a file, a key that cannot be saved reported
// failed, temporary files of an interrupted run removed, and a replacement
// through VELDBACK and VELDSAVE.

#include "reg_support.h"

#include "reg95.h"
#include "vdmem.h"
#include "winapi.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace regtest;

namespace {

// The staging folders of one test under Windows 95 or 98. The constructor has the three paths
// allocated and the destructor frees them, so a request built from them may be used only while
// this object lives.
struct Staging95 {
  char root[64];
  char *computer = nullptr, *machine = nullptr, *users = nullptr;
  Staging95(const char *pattern, const char *regDir = REG_DIR) {
    regStagingRoot(pattern, root, sizeof root);
    // EXPECT and not ASSERT, because ASSERT returns from the function and can't be used in a
    // constructor.
    EXPECT_EQ(mk95RegistryDirPath(root, regDir, &computer, &machine, &users, nullptr), 0);
  }
  // A path stays null if the constructor's call failed before setting it, hence the check.
  ~Staging95() {
    for (char *p : {computer, machine, users})
      if (p) VDMEM_FREE(p);
  }
  // The users folder is given twice because both user places of the request share one folder. The
  // request points to files and progress, so both must outlive the backup call.
  NTRegBackupRequest backup(uint32_t keys, FileList &files, Progress &progress) {
    return {keys, machine, users, users, &files.list, Progress::callback, &progress};
  }
};

std::string currentUser() {
  char *key = nullptr;
  EXPECT_EQ(get95CurrentUserKey(&key), 1);
  std::string out = key ? key : "<none>";
  if (key) VDMEM_FREE(key);
  return out;
}

} // namespace

TEST(Registry95, CurrentUserOnWindows98SkipsDefaultAndSoftware) {
  RegMachine m("98");
  // JOHN is created last, behind both names that have to be passed over.
  for (const char *k : {".DEFAULT", "Software", "JOHN"}) makeKey(HKEY_USERS, k);
  EXPECT_EQ(currentUser(), "JOHN");
}

TEST(Registry95, CurrentUserOnWindows95SkipsDefault) {
  RegMachine m("95");
  // No key exists yet under HKEY_USERS, which is an answer without a name and not an error.
  EXPECT_EQ(currentUser(), "<none>");
  for (const char *k : {".DEFAULT", "JOHN"}) makeKey(HKEY_USERS, k);
  EXPECT_EQ(currentUser(), "JOHN");
}

TEST(Registry95, MissingKeyIsSkippedAndEntireLeavesTheUserOut) {
  RegMachine m("98");
  makeKey(HKEY_LOCAL_MACHINE, "Config\\0001", "Name", "Docked");
  makeKey(HKEY_USERS, ".DEFAULT");
  makeKey(HKEY_USERS, "JOHN");
  Staging95 s(REG98_STAGING_ROOT);
  EXPECT_STREQ(s.machine, "C:\\veld98.sys\\Registry\\TESTPC\\Machine");
  // An absent key has a return code of its own, so the caller can tell it from a key that exists
  // but can't be saved.
  EXPECT_EQ(backup95RegistryKey(HKEY_LOCAL_MACHINE, "NETWORK", (std::string(s.machine) + "\\Network").c_str()),
            REG95_KEY_ABSENT);
  EXPECT_FALSE(std::filesystem::exists(m.host("veld98.sys/Registry/TESTPC/Machine/Network")));

  FileList files;
  Progress progress;
  NTRegBackupRequest req = s.backup(REG95_ENTIRE, files, progress);
  // Most keys of the selection are missing here, and the backup still succeeds. JOHN exists but is
  // not in the list of files.
  ASSERT_EQ(Backup95Registry(&req), 0);
  // Only the keys that exist, no user file; no file is left read-only.
  EXPECT_EQ(files.names(), (std::vector<std::string>{std::string(s.machine) + "\\Config",
                                                    std::string(s.users) + "\\Default"}));
  // Exactly the archive bit: read-only, hidden and system must all be gone.
  EXPECT_EQ(GetFileAttributesA(files.names()[0].c_str()), FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_FALSE(std::filesystem::exists(m.host("WINNT/VELDTEMP")));
  int saving = 0;
  // Each comparison adds 0 or 1, so this counts the reports of the saving phase: 8 tries for only
  // 2 files.
  for (const auto &c : progress.calls) saving += c.phase == REG_PHASE_SAVING;
  EXPECT_EQ(saving, 8) << "every key of the selection was tried";
}

TEST(Registry95, KeyThatCannotBeSavedIsAFailure) {
  RegMachine m("95");
  makeKey(HKEY_LOCAL_MACHINE, "SOFTWARE");
  makeKey(HKEY_LOCAL_MACHINE, "SYSTEM");
  Staging95 s(REG95_STAGING_ROOT);
  // Without the Windows directory there is nowhere to save it.
  std::filesystem::remove_all(m.host("WINNT"));
  FileList files;
  Progress progress;
  NTRegBackupRequest req = s.backup(REG95_SOFTWARE | REG95_SYSTEM, files, progress);
  // Both keys exist, so this isn't the harmless absent case: a key that can't be saved fails the
  // whole request.
  EXPECT_EQ(Backup95Registry(&req), 131);
  EXPECT_EQ(progress.phases(), (std::vector<int>{0, 2}));
  EXPECT_FALSE(std::filesystem::exists(m.host("veld95.sys/Registry/TESTPC/Machine/Software")));
}

TEST(Registry95, LeftOverReadOnlyTempFilesAreRemoved) {
  RegMachine m("95");
  makeKey(HKEY_LOCAL_MACHINE, "ENUM", "Root", "1");
  Staging95 s(REG95_STAGING_ROOT);
  for (const char *name : {"VELDTEMP", "VELDBACK", "VELDSAVE"}) {
    const std::string path = std::string("C:\\WINNT\\") + name;
    vldtest::writeFile(m.host(std::string("WINNT/") + name), "left over");
    // Windows refuses to delete a read-only file, so the backup must clear the attributes before
    // it can remove or reuse these names.
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                                      FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE));
  }
  FileList files;
  Progress progress;
  NTRegBackupRequest req = s.backup(REG95_ENUM, files, progress);
  ASSERT_EQ(Backup95Registry(&req), 0);
  for (const char *name : {"VELDTEMP", "VELDBACK", "VELDSAVE"})
    EXPECT_FALSE(std::filesystem::exists(m.host(std::string("WINNT/") + name))) << name;
  EXPECT_EQ(files.list.count, 1);
}

TEST(Registry95, RestoreGoesThroughTheTempFilesAndWaitsForTheStart) {
  RegMachine m("98");
  makeKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Veld", "Mode", "saved");
  // Two separate folder trees: s holds the backup to restore from, save receives the key being
  // replaced.
  Staging95 s(REG98_STAGING_ROOT), save(REG98_STAGING_ROOT, REG_SAVE_DIR);
  FileList files;
  Progress progress;
  NTRegBackupRequest req = s.backup(REG95_SOFTWARE, files, progress);
  ASSERT_EQ(Backup95Registry(&req), 0);
  // Changed after the backup, so "saved" can later come only from the restored file.
  makeKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Veld", "Mode", "live");
  // Drops the backup's reports, so that the phases checked below are the restore's own.
  progress.calls.clear();
  NTRegRestoreRequest rest{REG95_SOFTWARE, s.machine, save.machine, s.users, save.users, s.users, save.users,
                           Progress::callback, &progress};
  ASSERT_EQ(Restore95Registry(&rest), 0);
  EXPECT_EQ(progress.phases(), (std::vector<int>{3, 4}));
  const std::string kept = std::string(save.machine) + "\\Software";
  EXPECT_EQ(GetFileAttributesA(kept.c_str()), FILE_ATTRIBUTE_ARCHIVE);
  for (const char *name : {"VELDBACK", "VELDSAVE"})
    EXPECT_FALSE(std::filesystem::exists(m.host(std::string("WINNT/") + name))) << name;
  // The running registry isn't touched. The new value appears only after the simulated restart
  // below.
  EXPECT_EQ(keyValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Veld", "Mode"), "live");
  platRegRestart();
  EXPECT_EQ(keyValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Veld", "Mode"), "saved");

  // A missing key file is a failure, not a silent success.
  NTRegRestoreRequest user{REG95_CURUSER, s.machine, save.machine, s.users, save.users, s.users, save.users,
                           Progress::callback, &progress};
  // The backup above covered only REG95_SOFTWARE, so there is no user file in s.users to restore
  // from.
  EXPECT_EQ(Restore95Registry(&user), 131);
  char name[REG_KEY_NAME_MAX + 1];
  EXPECT_EQ(read95UserKeyFile(s.users, name, sizeof name), 0);
}

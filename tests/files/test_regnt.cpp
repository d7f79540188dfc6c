// Windows NT registry staging: the staging tree, the hive file of each key,
// saving in table order with its callbacks, a refusing key saved through a
// widened DACL that is always put back, the current user's hive and key
// file, and the replacement that waits for the next start.

#include "reg_support.h"

#include "ntreg.h"
#include "ntsec.h"
#include "vdmem.h"
#include "winapi.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace regtest;

namespace {

// Owns the four path strings that NTmkRegistryDirPath hands out and frees them when the test ends,
// so it must not be copied: two destructors would free the same strings. It has to be built after
// RegMachine, because the root follows that machine's drive: 'D' gives D:\veld.sys.
struct Staging {
  char *computer = nullptr, *machine = nullptr, *users = nullptr, *user = nullptr;
  char root[64];
  explicit Staging(const char *regDir = REG_DIR) {
    regStagingRoot(NTREG_STAGING_ROOT, root, sizeof root);
    // EXPECT is used because ASSERT returns from the function, which a constructor does not allow.
    // A failed call can therefore leave some pointers null, and the destructor skips those.
    EXPECT_EQ(NTmkRegistryDirPath(root, regDir, &computer, &machine, &users, &user), 0);
  }
  ~Staging() {
    for (char *p : {computer, machine, users, user})
      if (p) VDMEM_FREE(p);
  }
  // The request holds the addresses of files.list and progress, so both must outlive the
  // NTBackupRegistry call that fills them.
  NTRegBackupRequest backup(uint32_t keys, FileList &files, Progress &progress) {
    return {keys, machine, users, user, &files.list, Progress::callback, &progress};
  }
};

} // namespace

TEST(NtRegistry, StagingTreeAndUserFilesFollowTheNames) {
  RegMachine m("NT", "PC1", "Administrator", 'D');
  BackupPrivileges privileges;
  Staging s;
  EXPECT_STREQ(s.root, "D:\\veld.sys");
  EXPECT_STREQ(s.user, "D:\\veld.sys\\Registry\\PC1\\Users\\Administrator");
  EXPECT_STREQ(s.machine, "D:\\veld.sys\\Registry\\PC1\\Machine");
  EXPECT_TRUE(std::filesystem::is_directory(m.host("veld.sys/Registry/PC1/Users/Administrator")));
  char name[REG_USER_FILE_SIZE];
  // Success is 1 here, while NTmkRegistryDirPath reports it as 0.
  ASSERT_EQ(getUserFileName(name, sizeof name), 1);
  EXPECT_STREQ(name, "Admin000");

  // The one-letter directories show which argument each flag picks: NTREG_DEFAULT lands in the
  // common users directory U, NTREG_CURUSER in the user's own directory u. The last two rows are
  // refused because a path can be built for one known flag only, not for an unknown bit or two
  // flags joined.
  struct Case {
    uint32_t flag;
    const char *path;  // null: not built
  } cases[] = {
      {NTREG_SOFTWARE, "M\\Software"}, {NTREG_SAM, "M\\Sam"},     {NTREG_DEFAULT, "U\\Default"},
      {NTREG_CURUSER, "u\\Admin000"},  {NTREG_ENTIRE, "R\\*.*"},   {0x1, nullptr},
      {NTREG_SOFTWARE | NTREG_SYSTEM, nullptr},
  };
  for (const Case &c : cases) {
    char *path = nullptr;
    const bool built = buildRegFilePath(c.flag, "R", "M", "U", "u", &path);
    EXPECT_EQ(built, c.path != nullptr) << std::hex << c.flag;
    if (built) {
      EXPECT_STREQ(path, c.path);
    }
    // Tested on the pointer and not on built, so a path left behind by a refused call would be
    // freed too.
    if (path) VDMEM_FREE(path);
  }
}

TEST(NtRegistry, SoftwareAndDefaultAreSavedInTableOrder) {
  RegMachine m;
  BackupPrivileges privileges;
  makeKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Veld", "Mode", "fast");
  makeKey(HKEY_USERS, ".DEFAULT\\Console", "Size", "80");
  Staging s;
  FileList files;
  Progress progress;
  NTRegBackupRequest req = s.backup(NTREG_DEFAULT | NTREG_SOFTWARE, files, progress);
  ASSERT_EQ(NTBackupRegistry(&req), 0);
  // A mask carries no order of its own, so Software comes before Default only because the table
  // lists it first.
  EXPECT_EQ(files.names(), (std::vector<std::string>{std::string(s.machine) + "\\Software",
                                                    std::string(s.users) + "\\Default"}));
  // Each key reports 0 when it begins and 1 when it is saved. Two keys give four calls, which
  // makes calls[0] and calls[2] the starts of the first and the second key.
  EXPECT_EQ(progress.phases(), (std::vector<int>{0, 1, 0, 1}));
  EXPECT_EQ(progress.calls[0].root, "HKEY_LOCAL_MACHINE");
  EXPECT_EQ(progress.calls[2].key, ".DEFAULT");
  EXPECT_TRUE(std::filesystem::exists(m.host("veld.sys/Registry/TESTPC/Machine/Software")));
  EXPECT_FALSE(std::filesystem::exists(m.host("veld.sys/Registry/TESTPC/Machine/System")));
}

TEST(NtRegistry, FirstFailingKeyEndsTheRunAndLeavesNoFile) {
  RegMachine m;
  BackupPrivileges privileges;
  makeKey(HKEY_LOCAL_MACHINE, "SOFTWARE");
  makeKey(HKEY_LOCAL_MACHINE, "SECURITY");
  // SYSTEM is missing; a stale System file of an earlier run is there.
  ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SYSTEM"), ERROR_SUCCESS);
  Staging s;
  // Written after Staging, whose constructor builds the folder tree. If the failed run left this
  // file in place, it would pass for a fresh save of SYSTEM.
  vldtest::writeFile(m.host("veld.sys/Registry/TESTPC/Machine/System"), "stale");
  FileList files;
  Progress progress;
  NTRegBackupRequest req = s.backup(NTREG_SOFTWARE | NTREG_SYSTEM | NTREG_SECURITY, files, progress);
  EXPECT_EQ(NTBackupRegistry(&req), 131);
  // SOFTWARE gives 0 and 1, SYSTEM gives 0 and then 2 for its failure. Going on to SECURITY would
  // have added another 0.
  EXPECT_EQ(progress.phases(), (std::vector<int>{0, 1, 0, 2})) << "SECURITY is not touched";
  // Software and the failed System are both counted, so a name in the list does not prove that its
  // file exists.
  EXPECT_EQ(files.list.count, 2);
  EXPECT_FALSE(std::filesystem::exists(m.host("veld.sys/Registry/TESTPC/Machine/System")));
  EXPECT_FALSE(std::filesystem::exists(m.host("veld.sys/Registry/TESTPC/Machine/Security")));
}

TEST(NtRegistry, RefusingKeyIsSavedAndItsDaclPutBack) {
  if (geteuid() != 0) GTEST_SKIP() << "needs the Administrators group";
  RegMachine m;
  BackupPrivileges privileges;
  makeKey(HKEY_LOCAL_MACHINE, "SAM\\Domains", "Count", "1");
  narrowDacl(HKEY_LOCAL_MACHINE, "SAM");
  const std::string before = daclOf(HKEY_LOCAL_MACHINE, "SAM");
  HKEY probe = nullptr;
  // Proves that the narrowed DACL really refuses full access. Otherwise the save could succeed
  // without any widening and the test would show nothing. The refused open yields no handle to
  // close.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SAM", 0, KEY_ALL_ACCESS, &probe), ERROR_ACCESS_DENIED);
  Staging s;
  const std::string file = std::string(s.machine) + "\\Sam";
  // This function returns 1 for success and 0 for failure, the reverse of NTBackupRegistry, where
  // 0 is success.
  EXPECT_EQ(backupRegistryKey(HKEY_LOCAL_MACHINE, "SAM", file.c_str()), 1);
  EXPECT_NE(vldtest::readFile(m.host("veld.sys/Registry/TESTPC/Machine/Sam")).find("446f6d61696e73"), std::string::npos)
      << "a hive with the subkey Domains (names are hex in the file)";
  EXPECT_EQ(daclOf(HKEY_LOCAL_MACHINE, "SAM"), before);

  // A save that fails after the widening puts the DACL back all the same.
  EXPECT_EQ(backupRegistryKey(HKEY_LOCAL_MACHINE, "SAM", "C:\\nowhere\\Sam"), 0);
  EXPECT_EQ(daclOf(HKEY_LOCAL_MACHINE, "SAM"), before);
  // Besides the equal text, the refusal itself must be back in force.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SAM", 0, KEY_ALL_ACCESS, &probe), ERROR_ACCESS_DENIED);
}

TEST(NtRegistry, CurrentUserHiveAndKeyFile) {
  RegMachine m("NT", "PC1", "Administrator");
  BackupPrivileges privileges;
  char *sid = nullptr;
  ASSERT_EQ(psGetUserSidText(&sid), 0);
  // A second hive beside the current user's, so the run has to choose by the SID of the process
  // and cannot take whichever hive it meets.
  makeKey(HKEY_USERS, "S-1-5-21-1-2-3-500");
  makeKey(HKEY_USERS, (std::string(sid) + "\\Environment").c_str(), "TEMP", "C:\\temp");
  Staging s;
  FileList files;
  Progress progress;
  NTRegBackupRequest req = s.backup(NTREG_CURUSER, files, progress);
  ASSERT_EQ(NTBackupRegistry(&req), 0);
  const std::string dir = s.user;
  // One flag produces two files here. The hive's name comes from the user name and does not tell
  // which key under HKEY_USERS it was saved from, so the .Key file keeps the SID as text.
  EXPECT_EQ(files.names(), (std::vector<std::string>{dir + "\\Admin000", dir + "\\Admin000.Key"}));
  EXPECT_EQ(vldtest::readFile(m.host("veld.sys/Registry/PC1/Users/Administrator/Admin000.Key")), sid);
  EXPECT_EQ(progress.calls.at(0).key, sid);
  char back[REG_KEY_NAME_MAX + 1];
  // Takes the user's directory, not the path of the .Key file, and returns 1 when the name was
  // read.
  ASSERT_EQ(readUserKeyFile(s.user, back, sizeof back), 1);
  EXPECT_STREQ(back, sid);
  VDMEM_FREE(sid);
}

TEST(NtRegistry, RestoreReplacesAtTheNextStartAndKeepsTheLiveKey) {
  RegMachine m;
  BackupPrivileges privileges;
  makeKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Veld", "Mode", "saved");
  Staging s;
  FileList files;
  Progress progress;
  NTRegBackupRequest req = s.backup(NTREG_SOFTWARE, files, progress);
  ASSERT_EQ(NTBackupRegistry(&req), 0);
  // Changed after the backup, so that the value read later tells the saved hive from the live one.
  makeKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Veld", "Mode", "live");

  // A second tree under the same root, Registry.Sav, which receives the copy of the key being
  // replaced.
  Staging save(REG_SAVE_DIR);
  progress.calls.clear();
  NTRegRestoreRequest rest{NTREG_SOFTWARE, s.machine, save.machine, s.users, save.users, s.user, save.user,
                           Progress::callback, &progress};
  ASSERT_EQ(NTRestoreRegistry(&rest), 0);
  // A restore reports 3 at its start and 4 on success, distinct from the 0 and 1 of a backup.
  // Success means only that the replacement is scheduled: the next check still reads "live".
  EXPECT_EQ(progress.phases(), (std::vector<int>{3, 4}));
  EXPECT_EQ(keyValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Veld", "Mode"), "live");
  EXPECT_TRUE(std::filesystem::exists(m.host("veld.sys/Registry.Sav/TESTPC/Machine/Software")));
  // Plays the system start at which the scheduled replacement is carried out; only after it does
  // the key read "saved".
  platRegRestart();
  EXPECT_EQ(keyValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Veld", "Mode"), "saved");
}

TEST(NtRegistry, RestoreOfAMissingKeyFailsAndCreatesNothing) {
  RegMachine m;
  BackupPrivileges privileges;
  makeKey(HKEY_USERS, ".DEFAULT");
  Staging s, save(REG_SAVE_DIR);
  FileList files;
  Progress progress;
  // This backup gives .DEFAULT a valid file to restore from, so its failure below can only come
  // from the missing key.
  NTRegBackupRequest req = s.backup(NTREG_DEFAULT, files, progress);
  ASSERT_EQ(NTBackupRegistry(&req), 0);
  // The live registry lost the key; SYSTEM has no restored file at all
  // (nor a key: the standard one is taken away).
  ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SYSTEM"), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteKeyA(HKEY_USERS, ".DEFAULT"), ERROR_SUCCESS);
  struct Case {
    uint32_t keys;
    const char *key;
  } cases[] = {{NTREG_DEFAULT, ".DEFAULT"}, {NTREG_SYSTEM, "SYSTEM"}};
  for (const Case &c : cases) {
    // Without this the second case would also see the 3 and 5 of the first.
    progress.calls.clear();
    NTRegRestoreRequest rest{c.keys, s.machine, save.machine, s.users, save.users, s.user, save.user,
                             Progress::callback, &progress};
    EXPECT_EQ(NTRestoreRegistry(&rest), 131) << c.key;
    EXPECT_EQ(progress.phases(), (std::vector<int>{3, 5}));
    // Both roots are checked for each name, so a key created under the wrong root is noticed as
    // well.
    EXPECT_FALSE(keyExists(HKEY_USERS, c.key));
    EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, c.key));
  }
  // A replacement that had been scheduled despite the error would show itself only now.
  platRegRestart();
  EXPECT_FALSE(keyExists(HKEY_USERS, ".DEFAULT")) << "nothing was scheduled";
  // The current user's hive without its key file.
  NTRegRestoreRequest user{NTREG_CURUSER, s.machine, save.machine, s.users, save.users, s.user, save.user,
                           Progress::callback, &progress};
  // Only NTREG_DEFAULT was backed up, so s.user holds no .Key file and nothing names the key to
  // replace.
  EXPECT_EQ(NTRestoreRegistry(&user), 131);
}

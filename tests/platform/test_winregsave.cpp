// Saving registry keys to hive files, replacing them at the layer's next
// start, key security with its access checks, and the in-memory descriptor
// builders those paths use.

#include "winapi.h"

#include "testsupport.h"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using vldtest::ScopedPlatform;

namespace {

// Enables (or disables) one privilege of the process token for the scope.
class Privilege {
 public:
  // The pointer is kept, not copied, so the name must outlive the guard; the tests pass the SE_
  // constants.
  explicit Privilege(const char *name) : name_(name) { set(true); }
  // Switches the privilege off whatever its state was before, so an inner guard for the same name
  // would also end an outer one.
  ~Privilege() { set(false); }
  // A fatal assertion needs a function returning void, so this work cannot sit in the constructor.
  // A failure leaves only this function, and the test carries on.
  void set(bool on) {
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token));
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    ASSERT_TRUE(LookupPrivilegeValueA(nullptr, name_, &tp.Privileges[0].Luid));
    tp.Privileges[0].Attributes = on ? SE_PRIVILEGE_ENABLED : 0;
    ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &tp, sizeof tp, nullptr, nullptr));
    CloseHandle(token);
  }

 private:
  const char *name_;
};

// Opens the key when it already exists, which is how tests get a handle to SOFTWARE after making
// SOFTWARE\Veld. A failure is reported without stopping the test and returns a null handle. The
// caller closes the key.
HKEY create(HKEY root, const char *path) {
  HKEY k = nullptr;
  EXPECT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS) << path;
  return k;
}

// The stored size counts the terminating NUL, so "fast" is written as 5 bytes. value() relies on
// that NUL when it turns the data back into a string.
void setString(HKEY k, const char *name, const std::string &v) {
  ASSERT_EQ(RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(v.c_str()),
                           static_cast<DWORD>(v.size() + 1)),
            ERROR_SUCCESS);
}

// Opens the key afresh on each call, so it sees the store as it is now, after a restart too.
// Errors come back as text, such as "<open 2>" for a missing key, so a failed comparison prints
// the code.
std::string value(const char *path, const char *name) {
  HKEY k = nullptr;
  LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &k);
  if (rc != ERROR_SUCCESS) return "<open " + std::to_string(rc) + ">";
  char buf[256];
  DWORD size = sizeof buf;
  rc = RegQueryValueExA(k, name, nullptr, nullptr, reinterpret_cast<BYTE *>(buf), &size);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS ? std::string(buf) : "<query " + std::to_string(rc) + ">";
}

// Any failed open counts as absent, a refused one included, so this suits only keys whose DACL
// lets the caller read.
bool keyExists(const char *path) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

// A DACL of allow entries, in a buffer of its own.
struct Dacl {
  // Must match the size given to InitializeAcl below, which takes the capacity on trust.
  std::vector<BYTE> buf = std::vector<BYTE>(1024);
  // Adds the entries in the order given. Each one holds a copy of its SID, so the list does not
  // depend on the SIDs afterwards.
  Dacl(std::initializer_list<std::pair<PSID, DWORD>> entries) {
    EXPECT_TRUE(InitializeAcl(acl(), 1024, ACL_REVISION));
    for (const auto &[sid, mask] : entries) EXPECT_TRUE(AddAccessAllowedAce(acl(), ACL_REVISION, mask, sid));
  }
  // Points into buf, so the result is valid only while this Dacl lives.
  PACL acl() { return reinterpret_cast<PACL>(buf.data()); }
};

// The SIDs of the Administrators group and the local system account, freed with the object. The
// count passed to each allocation is the number of sub-authorities used: two for the group (domain
// and alias), one for the system account.
struct WellKnown {
  PSID admins = nullptr, system = nullptr;
  WellKnown() {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                             &admins);
    AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system);
  }
  ~WellKnown() {
    FreeSid(admins);
    FreeSid(system);
  }
};

// Builds an absolute descriptor on the stack that merely points at the caller's list. Only the
// DACL is named in the request, so the owner stays as it was. The handle needs WRITE_DAC.
LONG setDacl(HKEY k, PACL dacl) {
  SECURITY_DESCRIPTOR sd;
  InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorDacl(&sd, TRUE, dacl, FALSE);
  return RegSetKeySecurity(k, DACL_SECURITY_INFORMATION, &sd);
}

// Asks twice: the call without a buffer fails but reports the size, and the second call fills a
// buffer of that size. The string keeps embedded zero bytes, so == compares whole descriptors. The
// handle needs READ_CONTROL.
std::string daclBytes(HKEY k) {
  DWORD size = 0;
  EXPECT_EQ(RegGetKeySecurity(k, DACL_SECURITY_INFORMATION, nullptr, &size), ERROR_INSUFFICIENT_BUFFER);
  std::vector<BYTE> buf(size);
  EXPECT_EQ(RegGetKeySecurity(k, DACL_SECURITY_INFORMATION, buf.data(), &size), ERROR_SUCCESS);
  return std::string(buf.begin(), buf.end());
}

// A fresh layer whose drive C: is a temporary directory. Members are destroyed in reverse order,
// so the platform goes before the directory its drive maps to.
struct Machine {
  vldtest::TempDir tmp;
  std::unique_ptr<ScopedPlatform> platform;
  explicit Machine(const char *os = "NT") {
    // The directory has to exist before the platform is given it as a drive, hence the pointer
    // member that is filled only afterwards.
    std::filesystem::create_directories(tmp.file("c"));
    platform = std::make_unique<ScopedPlatform>("C=" + tmp.file("c"), os);
  }
  // Gives the host's path for a file on C:, so "soft.hiv" names what the layer calls C:\soft.hiv.
  std::string host(const std::string &rel) const { return tmp.file("c/" + rel); }
};

} // namespace

TEST(RegistrySave, SaveNeedsTheBackupPrivilegeAndANewFile) {
  if (geteuid() != 0) GTEST_SKIP() << "only an administrator holds SeBackupPrivilege";
  Machine m;
  HKEY k = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Veld");
  setString(k, "Mode", "fast");
  EXPECT_EQ(RegSaveKeyA(k, "C:\\soft.hiv", nullptr), ERROR_PRIVILEGE_NOT_HELD);
  // The refusal must come before the file is created, or an empty one would stay behind and block
  // the next save.
  EXPECT_FALSE(std::filesystem::exists(m.host("soft.hiv")));
  {
    Privilege backup(SE_BACKUP_NAME);
    EXPECT_EQ(RegSaveKeyA(k, "C:\\soft.hiv", nullptr), ERROR_SUCCESS);
    // A save never overwrites: the file written by the line above is enough to refuse the same
    // call.
    EXPECT_EQ(RegSaveKeyA(k, "C:\\soft.hiv", nullptr), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(RegSaveKeyA(k, "C:\\nodir\\soft.hiv", nullptr), ERROR_PATH_NOT_FOUND);
  }
  RegCloseKey(k);
  // The file holds the key without its own path: values and subkeys only.
  const std::string text = vldtest::readFile(m.host("soft.hiv"));
  // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
  EXPECT_EQ(text.rfind("VLDHIVE 1\n", 0), 0u);
  EXPECT_EQ(text.find("SOFTWARE"), std::string::npos);
  EXPECT_NE(text.find("END\n"), std::string::npos);
}

TEST(RegistrySave, ReplacementWaitsForTheNextStart) {
  if (geteuid() != 0) GTEST_SKIP() << "only an administrator holds the privileges";
  Machine m;
  Privilege backup(SE_BACKUP_NAME), restore(SE_RESTORE_NAME);
  HKEY k = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Veld");
  setString(k, "Mode", "saved");
  // The key exists by now as the parent of Veld, so this opens it, and the save below takes the
  // whole subtree.
  HKEY soft = create(HKEY_LOCAL_MACHINE, "SOFTWARE");
  ASSERT_EQ(RegSaveKeyA(soft, "C:\\Software", nullptr), ERROR_SUCCESS);
  RegCloseKey(soft);
  // Changed after the save: a value and a new key.
  setString(k, "Mode", "live");
  RegCloseKey(create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Later"));
  RegCloseKey(k);

  // The first file is what the key will become; the second receives the live key as it is at this
  // call, with Mode "live" and the key Later.
  ASSERT_EQ(RegReplaceKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE", "C:\\Software", "C:\\Software.sav"), ERROR_SUCCESS);
  // The restored file may go; the store keeps its own copy.
  std::filesystem::remove(m.host("Software"));
  EXPECT_EQ(value("SOFTWARE\\Veld", "Mode"), "live") << "nothing changes before the start";
  EXPECT_TRUE(std::filesystem::exists(m.host("Software.sav")));

  platRegRestart();
  EXPECT_EQ(value("SOFTWARE\\Veld", "Mode"), "saved");
  // The saved hive replaces the key instead of being merged into it, so a key made after the save
  // is gone.
  EXPECT_FALSE(keyExists("SOFTWARE\\Later"));
  // A second start has nothing left to apply.
  HKEY again = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Veld");
  // A third value tells the cases apart: were the replacement applied again, Mode would read
  // "saved".
  setString(again, "Mode", "after");
  RegCloseKey(again);
  platRegRestart();
  EXPECT_EQ(value("SOFTWARE\\Veld", "Mode"), "after");

  // The kept live key brings the replaced state back the same way.
  ASSERT_EQ(RegReplaceKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE", "C:\\Software.sav", "C:\\Software.2"), ERROR_SUCCESS);
  platRegRestart();
  // Software.sav was written when the first replacement was requested, so it holds "live" and not
  // the "after" set since.
  EXPECT_EQ(value("SOFTWARE\\Veld", "Mode"), "live");
  EXPECT_TRUE(keyExists("SOFTWARE\\Later"));
}

TEST(RegistrySave, ReplacementsWaitWhileTheirListCannotBeLocked) {
  if (geteuid() != 0) GTEST_SKIP() << "only an administrator holds the privileges";
  Machine m;
  Privilege backup(SE_BACKUP_NAME), restore(SE_RESTORE_NAME);
  HKEY k = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Veld");
  setString(k, "Mode", "saved");
  HKEY soft = create(HKEY_LOCAL_MACHINE, "SOFTWARE");
  ASSERT_EQ(RegSaveKeyA(soft, "C:\\Software", nullptr), ERROR_SUCCESS);
  RegCloseKey(soft);
  setString(k, "Mode", "live");
  RegCloseKey(k);
  ASSERT_EQ(RegReplaceKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE", "C:\\Software", "C:\\Software.sav"), ERROR_SUCCESS);

  // A start that cannot lock the list applies nothing and keeps it.
  platRegSetLockFailure(ENOLCK);
  platRegRestart();
  // Lifted before value() runs, so that the read itself cannot be what fails.
  platRegSetLockFailure(0);
  EXPECT_EQ(value("SOFTWARE\\Veld", "Mode"), "live");
  platRegRestart();
  EXPECT_EQ(value("SOFTWARE\\Veld", "Mode"), "saved");
}

// A replacement is recorded only under the lock of the list: when that
// lock cannot be had, the call fails, the saved copy of the live key is
// removed again and a start changes nothing.
TEST(RegistrySave, AReplacementWhoseListCannotBeLockedIsNotRecorded) {
  if (geteuid() != 0) GTEST_SKIP() << "only an administrator holds the privileges";
  Machine m;
  Privilege backup(SE_BACKUP_NAME), restore(SE_RESTORE_NAME);
  HKEY k = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Veld");
  setString(k, "Mode", "saved");
  HKEY soft = create(HKEY_LOCAL_MACHINE, "SOFTWARE");
  ASSERT_EQ(RegSaveKeyA(soft, "C:\\Software", nullptr), ERROR_SUCCESS);
  RegCloseKey(soft);
  setString(k, "Mode", "live");
  RegCloseKey(k);
  // Both errors must end in the same result, whether the host has no locks left or the lock call
  // fails otherwise.
  for (int error : {ENOLCK, EIO}) {
    // The read of the live key takes its hive's lock; the list's lock fails.
    platRegSetLockFailure(error, 1);
    EXPECT_EQ(RegReplaceKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE", "C:\\Software", "C:\\Software.sav"),
              (LONG)ERROR_LOCK_VIOLATION)
        << error;
    platRegSetLockFailure(0);
    // The second round depends on this too: a leftover Software.sav would make it fail with
    // ERROR_ALREADY_EXISTS instead.
    EXPECT_FALSE(std::filesystem::exists(m.host("Software.sav"))) << error;
  }
  platRegRestart();
  EXPECT_EQ(value("SOFTWARE\\Veld", "Mode"), "live");
}

TEST(RegistrySave, ReplaceRefusals) {
  if (geteuid() != 0) GTEST_SKIP() << "only an administrator holds the privileges";
  Machine m;
  // Only the backup privilege is on at first. It is enough for the save below, but not for the
  // first replacement, which needs the restore privilege.
  Privilege backup(SE_BACKUP_NAME);
  HKEY k = create(HKEY_LOCAL_MACHINE, "SYSTEM");
  ASSERT_EQ(RegSaveKeyA(k, "C:\\System", nullptr), ERROR_SUCCESS);
  RegCloseKey(k);
  // Starts with the header a real save writes, so ERROR_BADDB has to come from what follows it.
  vldtest::writeFile(m.host("bad"), "VLDHIVE 1\nK zz\n");
  vldtest::writeFile(m.host("taken"), "x");
  struct Case {
    const char *key, *newFile, *oldFile;
    LONG rc;
  } cases[] = {
      {"SYSTEM", "C:\\System", "C:\\System.sav", ERROR_PRIVILEGE_NOT_HELD},
  };
  for (const Case &c : cases) EXPECT_EQ(RegReplaceKeyA(HKEY_LOCAL_MACHINE, c.key, c.newFile, c.oldFile), c.rc);
  // Must come after the loop above, whose case expects this privilege to be off.
  Privilege restore(SE_RESTORE_NAME);
  // Each row breaks one condition: the key is missing, the new file is missing, its content is
  // damaged, or the file for the old state already exists.
  Case withPrivilege[] = {
      {"NOSUCHKEY", "C:\\System", "C:\\a.sav", ERROR_FILE_NOT_FOUND},
      {"SYSTEM", "C:\\missing", "C:\\b.sav", ERROR_FILE_NOT_FOUND},
      {"SYSTEM", "C:\\bad", "C:\\c.sav", ERROR_BADDB},
      {"SYSTEM", "C:\\System", "C:\\taken", ERROR_ALREADY_EXISTS},
  };
  for (const Case &c : withPrivilege)
    EXPECT_EQ(RegReplaceKeyA(HKEY_LOCAL_MACHINE, c.key, c.newFile, c.oldFile), c.rc) << c.key << " " << c.newFile;
  EXPECT_FALSE(std::filesystem::exists(m.host("a.sav")));
  EXPECT_FALSE(std::filesystem::exists(m.host("c.sav")));
  // Nothing was recorded: a start changes nothing.
  platRegRestart();
  EXPECT_TRUE(keyExists("SYSTEM"));
}

TEST(RegistrySecurity, DaclRefusesAndOwnerMayWidenIt) {
  if (geteuid() != 0) GTEST_SKIP() << "the test takes the Administrators group";
  Machine m;
  WellKnown w;
  HKEY k = create(HKEY_LOCAL_MACHINE, "SAM");
  // Read while the handle still has full access, as the reference for the changed DACL.
  const std::string before = daclBytes(k);
  Dacl systemOnly{{w.system, KEY_ALL_ACCESS}};
  ASSERT_EQ(setDacl(k, systemOnly.acl()), ERROR_SUCCESS);
  RegCloseKey(k);

  HKEY h = nullptr;
  // Being an administrator does not help here: the list names only the system account, and
  // ownership gives control of the DACL, not access to the key's data.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SAM", 0, KEY_ALL_ACCESS, &h), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SAM", 0, KEY_READ, &h), ERROR_ACCESS_DENIED);
  // The owner (Administrators) may read and change the DACL.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SAM", 0, WRITE_OWNER | WRITE_DAC | READ_CONTROL, &h), ERROR_SUCCESS);
  const std::string narrow = daclBytes(h);
  EXPECT_NE(narrow, before);
  // A handle without the right may not read it: the SACL is never given
  // without its own access.
  DWORD size = 0;
  EXPECT_EQ(RegGetKeySecurity(h, SACL_SECURITY_INFORMATION, nullptr, &size), ERROR_ACCESS_DENIED);
  Dacl wide{{w.admins, KEY_ALL_ACCESS}, {w.system, KEY_ALL_ACCESS}};
  ASSERT_EQ(setDacl(h, wide.acl()), ERROR_SUCCESS);
  RegCloseKey(h);
  // Rights are settled when a key is opened, so the wider DACL helps only a new handle, not the
  // one that set it.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SAM", 0, KEY_ALL_ACCESS, &h), ERROR_SUCCESS);
  // Put back byte for byte, through the self-relative form read before.
  std::string saved = narrow;
  ASSERT_EQ(RegSetKeySecurity(h, DACL_SECURITY_INFORMATION, saved.data()), ERROR_SUCCESS);
  // This handle was opened under the wide DACL and keeps its rights, so it can still read the
  // narrow one; the open after it is refused.
  EXPECT_EQ(daclBytes(h), narrow);
  RegCloseKey(h);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SAM", 0, KEY_ALL_ACCESS, &h), ERROR_ACCESS_DENIED);
  // The security survives in the hive file: another look-up still refuses.
  platReloadSettings();
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SAM", 0, KEY_ALL_ACCESS, &h), ERROR_ACCESS_DENIED);
}

TEST(RegistrySecurity, BackupOptionAndOtherUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "the test takes the Administrators group";
  Machine m;
  WellKnown w;
  HKEY k = create(HKEY_LOCAL_MACHINE, "SECURITY");
  Dacl systemOnly{{w.system, KEY_ALL_ACCESS}};
  ASSERT_EQ(setDacl(k, systemOnly.acl()), ERROR_SUCCESS);
  RegCloseKey(k);
  HKEY h = nullptr;
  DWORD disp = 0;
  // The backup-and-restore option opens it only with a privilege enabled.
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SECURITY", 0, nullptr, REG_OPTION_BACKUP_RESTORE, MAXIMUM_ALLOWED,
                            nullptr, &h, &disp),
            ERROR_SUCCESS)
      << "MAXIMUM_ALLOWED gives what the DACL allows, here the owner's rights";
  RegCloseKey(h);
  // Without an enabled privilege the option adds nothing, so asking for full access is judged by
  // the DACL alone.
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SECURITY", 0, nullptr, REG_OPTION_BACKUP_RESTORE, KEY_ALL_ACCESS,
                            nullptr, &h, &disp),
            ERROR_ACCESS_DENIED);
  {
    Privilege backup(SE_BACKUP_NAME);
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SECURITY", 0, nullptr, REG_OPTION_BACKUP_RESTORE, KEY_ALL_ACCESS,
                              nullptr, &h, &disp),
              ERROR_SUCCESS);
    // The create call has to open the existing key; a new one would carry other security and prove
    // nothing.
    EXPECT_EQ(disp, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    RegCloseKey(h);
  }
  // Another user: neither owner nor administrator.
  HANDLE other = platMakeUserToken(1000, 1000);
  // A null thread means the calling one. Until RevertToSelf, access checks use this user instead
  // of the process token.
  ASSERT_TRUE(SetThreadToken(nullptr, other));
  // The right the owner received in the earlier test despite the DACL; this user has no such
  // claim.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SECURITY", 0, WRITE_DAC, &h), ERROR_ACCESS_DENIED);
  // Access to the SACL hangs on a privilege, not on the DACL, hence the different error.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SECURITY", 0, ACCESS_SYSTEM_SECURITY, &h), ERROR_PRIVILEGE_NOT_HELD);
  RevertToSelf();
  CloseHandle(other);
}

TEST(RegistrySecurity, Windows95HasNoKeySecurityAndMarksSavedFiles) {
  Machine m("95");
  HKEY k = create(HKEY_LOCAL_MACHINE, "Config");
  DWORD size = 0;
  EXPECT_EQ(RegGetKeySecurity(k, DACL_SECURITY_INFORMATION, nullptr, &size), ERROR_CALL_NOT_IMPLEMENTED);
  // No privileges on Windows 95: the save needs none.
  ASSERT_EQ(RegSaveKeyA(k, "C:\\VELDTEMP", nullptr), ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_EQ(GetFileAttributesA("C:\\VELDTEMP"),
            FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_FALSE(DeleteFileA("C:\\VELDTEMP")) << "read-only until its attributes are reset";
}

TEST(SecurityDescriptors, AbsoluteFormBuildsAndChecksItsLists) {
  WellKnown w;
  BYTE small[24];
  PACL acl = reinterpret_cast<PACL>(small);
  ASSERT_TRUE(InitializeAcl(acl, sizeof small, ACL_REVISION));
  // The list header takes 8 bytes and the entry 24: 8 for its own header and mask, 16 for a SID
  // with two sub-authorities. That makes 32, more than the 24 available.
  EXPECT_FALSE(AddAccessAllowedAce(acl, ACL_REVISION, KEY_ALL_ACCESS, w.admins)) << "24 bytes hold no 8+24";
  EXPECT_EQ(GetLastError(), ERROR_ALLOTTED_SPACE_EXCEEDED);
  EXPECT_EQ(acl->AceCount, 0);

  Dacl d{{w.admins, 0xF003F}, {w.system, 0xF003F}};
  EXPECT_EQ(d.acl()->AceCount, 2);
  SECURITY_DESCRIPTOR sd;
  ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorOwner(&sd, w.admins, FALSE));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, d.acl(), FALSE));
  EXPECT_TRUE(IsValidSecurityDescriptor(&sd));
  // Set to the opposite of what is expected, so a TRUE in present can only come from the call.
  BOOL present = FALSE, defaulted = TRUE;
  PACL got = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(&sd, &present, &got, &defaulted));
  EXPECT_TRUE(present);
  // The absolute form keeps the pointer, not a copy, so w and d must outlive sd, and the edit
  // below shows through it.
  EXPECT_EQ(got, d.acl());
  // A list that claims more entries than its size holds is refused.
  d.acl()->AceCount = 9;
  EXPECT_FALSE(IsValidSecurityDescriptor(&sd));
}

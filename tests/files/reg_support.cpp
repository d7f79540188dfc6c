/*
 * Gives registry tests a machine to work on: a temporary tree mapped as one drive letter, with a
 * chosen system, computer and user name, and privileges switched on for a scope. Callbacks record
 * what they are told in call order, so a test can compare the whole sequence afterwards. The free
 * functions create, read and restrict keys through the Win32 registry calls. Those that read
 * answer with a marker string or false instead of failing the test, so a missing key can be an
 * expected result.
 */
#include "reg_support.h"

#include "ntsec.h"
#include "winapi.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

namespace regtest {

// The folders are created before the drive table that points at them is set up.
RegMachine::RegMachine(const char *os, const char *computer, const char *user, char d) : drive(d) {
  std::filesystem::create_directories(tmp.file("drive/WINNT"));
  platform = std::make_unique<vldtest::ScopedPlatform>(std::string(1, d) + "=" + tmp.file("drive"), os);
  settings.push_back(std::make_unique<vldtest::ScopedPlatformSetting>("VLDPLAT_COMPUTER", computer));
  settings.push_back(std::make_unique<vldtest::ScopedPlatformSetting>("VLDPLAT_USER", user));
}

// Maps a path relative to the drive to its place on the host. With drive D, "veld/x" lies under
// the platform's state folder, while "WINNT/x" lies in the drive tree; with drive C both lie in
// the drive tree.
std::string RegMachine::host(const std::string &rel) const {
  // A table without C: keeps the system drive's staging folders in the
  // state folder, as no table does.
  if (drive != 'C' && rel.rfind("veld", 0) == 0) return platform->dir().file("state/" + rel);
  return tmp.file("drive/" + rel);
}

// Results are ignored, so a privilege that cannot be enabled does not fail the test here.
BackupPrivileges::BackupPrivileges() {
  static_cast<void>(psEnablePrivilege(SE_SECURITY_NAME));
  static_cast<void>(psEnablePrivilege(SE_BACKUP_NAME));
  static_cast<void>(psEnablePrivilege(SE_RESTORE_NAME));
}

BackupPrivileges::~BackupPrivileges() {
  static_cast<void>(psDisablePrivilege(SE_SECURITY_NAME));
  static_cast<void>(psDisablePrivilege(SE_BACKUP_NAME));
  static_cast<void>(psDisablePrivilege(SE_RESTORE_NAME));
}

// The data pointer must be the Progress object itself. Null names are recorded as empty strings,
// since a std::string cannot be built from null.
void Progress::callback(const char *root, const char *key, const char *file, int phase, void *data) {
  static_cast<Progress *>(data)->calls.push_back({root ? root : "", key ? key : "", file ? file : "", phase});
}

// Uses the same record as callback: the log name takes the key's place and the root stays empty.
void Progress::eventCallback(const char *log, const char *file, int phase, void *data) {
  static_cast<Progress *>(data)->calls.push_back({"", log ? log : "", file ? file : "", phase});
}

std::vector<int> Progress::phases() const {
  std::vector<int> out;
  for (const auto &c : calls) out.push_back(c.phase);
  return out;
}

// The list points into the vector's storage, so slots must not be resized while the list is in
// use.
FileList::FileList(int n) : slots(static_cast<size_t>(n), nullptr) { list = {slots.data(), n, 0}; }

FileList::~FileList() { regFreeFileList(&list); }

std::vector<std::string> FileList::names() const {
  std::vector<std::string> out;
  for (int i = 0; i < list.count; ++i) out.push_back(list.names[i]);
  return out;
}

// A null value name creates just the key. The stored length includes the terminating zero, so
// "abc" is written as 4 bytes.
void makeKey(HKEY root, const char *path, const char *value, const char *data) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS) << path;
  if (value) {
    EXPECT_EQ(RegSetValueExA(k, value, 0, REG_SZ, reinterpret_cast<const BYTE *>(data),
                             static_cast<DWORD>(std::strlen(data) + 1)),
              ERROR_SUCCESS);
  }
  RegCloseKey(k);
}

// The marker covers a key that does not open, an absent value, and one larger than the 256-byte
// buffer.
std::string keyValue(HKEY root, const char *path, const char *value) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(root, path, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return "<missing>";
  char buf[256];
  DWORD size = sizeof buf;
  const LONG rc = RegQueryValueExA(k, value, nullptr, nullptr, reinterpret_cast<BYTE *>(buf), &size);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS ? std::string(buf) : "<missing>";
}

bool keyExists(HKEY root, const char *path) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(root, path, 0, MAXIMUM_ALLOWED, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

// Returns the raw bytes of a security descriptor, meant for comparing with another call's result
// rather than for reading as text.
std::string daclOf(HKEY root, const char *path) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(root, path, 0, READ_CONTROL, &k) != ERROR_SUCCESS) return "<no access>";
  BYTE buf[1024];
  DWORD size = sizeof buf;
  const LONG rc = RegGetKeySecurity(k, DACL_SECURITY_INFORMATION, buf, &size);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS ? std::string(reinterpret_cast<char *>(buf), size) : "<rc>";
}

// Replaces the key's access list with a single entry granting full access to the local system
// account, so other accounts lose the access they had through the old list.
void narrowDacl(HKEY root, const char *path) {
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(root, path, 0, WRITE_DAC, &k), ERROR_SUCCESS);
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID system = nullptr;
  AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system);
  BYTE acl[256];
  InitializeAcl(reinterpret_cast<PACL>(acl), sizeof acl, ACL_REVISION);
  AddAccessAllowedAce(reinterpret_cast<PACL>(acl), ACL_REVISION, KEY_ALL_ACCESS, system);
  SECURITY_DESCRIPTOR sd;
  InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
  // The descriptor only points at the list, so acl must stay alive until RegSetKeySecurity has
  // returned.
  SetSecurityDescriptorDacl(&sd, TRUE, reinterpret_cast<PACL>(acl), FALSE);
  EXPECT_EQ(RegSetKeySecurity(k, DACL_SECURITY_INFORMATION, &sd), ERROR_SUCCESS);
  FreeSid(system);
  RegCloseKey(k);
}

} // namespace regtest

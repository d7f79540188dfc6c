// Windows NT registry staging: the directory tree below "x:\veld.sys", the
// hive file of each key flag, saving a key (widening a refusing key's DACL
// for the save and always putting it back), the current user's key and its
// key file, and the replacement of live keys by restored hives. A hive whose
// save failed is removed, so no stale or partial file is left for a later
// backup to send.

#include "ntreg.h"

#include "fileio.h"
#include "fmname.h"
#include "ntfileio.h"
#include "ntsec.h"
#include "psparse.h"
#include "psplatinfo.h"
#include "trace.h"
#include "vdmem.h"
#include "vdrc.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Text for traces and progress calls only; the handle that is really opened is chosen beside it
// from the row's machine flag, so the two choices must stay in step.
constexpr const char *kMachine = "HKEY_LOCAL_MACHINE";
constexpr const char *kUsers = "HKEY_USERS";
// A longer name makes GetUserNameA fail instead of being cut short, and both callers then turn to
// the name held in the platform info.
constexpr DWORD kUserNameRoom = 16;  // GetUserName's buffer: 15 characters
// Ample for the two entries added below: an 8-byte ACL header, 24 bytes for the Administrators
// entry and 20 for the system one, 52 in all.
constexpr DWORD kDaclSize = 1024;
constexpr DWORD kFullKeyAccess = 0xF003F;

// Backup and restore walk these rows in this order. A null key and file mark the current user's
// row, whose key name and file name are worked out at run time.
constexpr RegKeyRow kKeys[] = {
    {NTREG_SOFTWARE, true, "SOFTWARE", "Software"}, {NTREG_SYSTEM, true, "SYSTEM", "System"},
    {NTREG_SECURITY, true, "SECURITY", "Security"}, {NTREG_SAM, true, "SAM", "Sam"},
    {NTREG_DEFAULT, false, ".DEFAULT", "Default"},  {NTREG_CURUSER, false, nullptr, nullptr},
};
// Ties the table-driven regBuildFilePath and regReplaceKeys to the NT rows: the trace flag, the
// function names shown in messages, and the two callbacks that replace a key and read the user's
// key name.
const RegKeyTable kNtTable{kKeys,        std::size(kKeys),     NTREG_ENTIRE,       TF_NTREGISTRY,
                           "buildRegFilePath", "NTRestoreRegistry", replaceRegistryKey, readUserKeyFile};

// The copy belongs to the caller and is released with VDMEM_FREE; callers test it for null.
char *dup(const std::string &s) { return VDMEM_STRDUP(s.c_str()); }

// Names the user's staging directory with the full name, unlike getUserFileName, which shortens
// it. The platform info stands in on any failure of GetUserNameA.
std::string userDirName() {
  char name[kUserNameRoom];
  DWORD size = sizeof name;
  if (GetUserNameA(name, &size)) return name;
  return psGetPlatformInfo()->userName;
}

// The DACL a refusing key is given for the save: full access for the
// Administrators group and the local system account, owner Administrators.
struct WideSecurity {
  // The descriptor below only points at these SIDs and at acl, so the object has to stay alive
  // until RegSetKeySecurity has used it, and a copy would free the same SIDs twice.
  PSID admins = nullptr, system = nullptr;
  BYTE acl[kDaclSize];
  SECURITY_DESCRIPTOR sd;
  bool ok = false;
  WideSecurity() {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    // The chain stops at the first step that fails and leaves ok false; the SID pointers start out
    // null, so the destructor frees just those that were allocated.
    ok = AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                  &admins) &&
         AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system) &&
         InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) &&
         InitializeAcl(reinterpret_cast<PACL>(acl), kDaclSize, ACL_REVISION) &&
         AddAccessAllowedAce(reinterpret_cast<PACL>(acl), ACL_REVISION, kFullKeyAccess, admins) &&
         AddAccessAllowedAce(reinterpret_cast<PACL>(acl), ACL_REVISION, kFullKeyAccess, system) &&
         SetSecurityDescriptorOwner(&sd, admins, FALSE) &&
         SetSecurityDescriptorDacl(&sd, TRUE, reinterpret_cast<PACL>(acl), FALSE);
  }
  ~WideSecurity() {
    if (admins) FreeSid(admins);
    if (system) FreeSid(system);
  }
};

// Opens a key that refused full access after widening its DACL; the DACL
// it had is kept in previous (self-relative) for the caller to put back.
// *widened is true once the DACL was replaced.
LONG openWidened(HKEY root, const char *subkey, std::vector<BYTE> *previous, bool *widened, HKEY *key) {
  if (TR_NTREGISTRY) trPrintf(__FILE__, __LINE__, "backupRegistryKey(): Attempting to set key permissions ...\n");
  WideSecurity wide;
  if (!wide.ok) return ERROR_NOT_ENOUGH_MEMORY;
  HKEY h = nullptr;
  // Asks just for the rights to read and change the key's security, which can be granted where
  // full access was refused.
  LONG rc = RegOpenKeyExA(root, subkey, 0, WRITE_OWNER | WRITE_DAC | READ_CONTROL, &h);
  if (rc != ERROR_SUCCESS) return rc;
  DWORD size = 0;
  // The call without a buffer fetches the size needed; ERROR_INSUFFICIENT_BUFFER is the expected
  // answer and leaves that size in size.
  rc = RegGetKeySecurity(h, DACL_SECURITY_INFORMATION, nullptr, &size);
  if (rc == ERROR_INSUFFICIENT_BUFFER) {
    previous->resize(size);
    rc = RegGetKeySecurity(h, DACL_SECURITY_INFORMATION, previous->data(), &size);
  } else if (rc == ERROR_SUCCESS) {
    rc = ERROR_INVALID_DATA;  // anything but "buffer too small" is a failure here
  }
  if (rc == ERROR_SUCCESS) {
    // Logged before the change: a crash before it is put back leaves the
    // way to put it back by hand in the error log.
    std::string hex;
    // Two hex digits and the terminator: byte 0x0A becomes "0a", so each byte takes exactly two
    // places in the log.
    char digits[3];
    for (BYTE b : *previous) {
      std::snprintf(digits, sizeof digits, "%02x", b);
      hex += digits;
    }
    trLogPrintf(__FILE__, __LINE__, TF_NTREGISTRY, "backupRegistryKey(): previous security of '%s': %s\n", subkey,
                hex.c_str());
    // Only the DACL of the descriptor is applied. The owner set in WideSecurity is not passed on
    // by this flag, so the key keeps its owner and previous needs to hold nothing but the DACL.
    rc = RegSetKeySecurity(h, DACL_SECURITY_INFORMATION, &wide.sd);
    if (rc == ERROR_SUCCESS) *widened = true;
  }
  // A handle keeps the rights it was opened with, so the new DACL does not help this one; the key
  // is closed and opened again for full access.
  RegCloseKey(h);
  if (rc != ERROR_SUCCESS) return rc;
  return RegOpenKeyExA(root, subkey, 0, KEY_ALL_ACCESS, key);
}

// Puts a widened key's DACL back, through a handle of its own when the
// caller has none that may write it.
bool restoreDacl(HKEY root, const char *subkey, HKEY key, std::vector<BYTE> &previous) {
  // A null key, as left by a failed reopen in openWidened, is turned into an error so that the
  // second attempt below is made.
  LONG rc = key ? RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, previous.data()) : ERROR_INVALID_HANDLE;
  if (rc != ERROR_SUCCESS) {
    HKEY h = nullptr;
    // Asks for WRITE_DAC alone. The widened DACL is still in force at this point and is what
    // grants it to an administrator or the system account.
    rc = RegOpenKeyExA(root, subkey, 0, WRITE_DAC, &h);
    if (rc == ERROR_SUCCESS) {
      rc = RegSetKeySecurity(h, DACL_SECURITY_INFORMATION, previous.data());
      RegCloseKey(h);
    }
  }
  if (rc != ERROR_SUCCESS)
    trLogPrintf(__FILE__, __LINE__, TF_NTREGISTRY, "backupRegistryKey(): RegSetKeySecurity: rc=%d\n",
                static_cast<int>(rc));
  return rc == ERROR_SUCCESS;
}

// Saves an open key into a file and checks that the file can be opened.
bool saveOpenKey(HKEY key, const char *file) {
  DWORD subKeys = 0, values = 0;
  // A key that cannot be queried is not saved; the error falls through to the same log line as a
  // failed save.
  LONG rc = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr);
  // RegSaveKeyA needs the backup privilege enabled in the process and will not overwrite a file,
  // so backupRegistryKey deletes the old one before it gets here.
  if (rc == ERROR_SUCCESS) rc = RegSaveKeyA(key, file, nullptr);
  if (rc != ERROR_SUCCESS) {
    trLogPrintf(__FILE__, __LINE__, TF_NTREGISTRY, "backupRegistryKey(): RegSaveKey: rc=%d\n", static_cast<int>(rc));
    return false;
  }
  DWORD code = 0;
  // OPEN_EXISTING keeps the check from creating the file it looks for, and share mode 0 makes it
  // fail while another handle to the file is open.
  HANDLE h = fioCreateFile(file, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr, &code);
  if (h == INVALID_HANDLE_VALUE) {
    trLogPrintf(__FILE__, __LINE__, TF_NTREGISTRY, "backupRegistryKey(): CreateFile: rc=%d\n", static_cast<int>(code));
    return false;
  }
  CloseHandle(h);
  return true;
}

// Shared by the writer and the reader of the key file so that both arrive at the same name: user
// "administrator" gives userDir\admin000.Key. An empty result means the user name could not be
// had.
std::string keyFilePath(const char *userDir) {
  char user[REG_USER_FILE_SIZE];
  if (!getUserFileName(user, sizeof user)) return "";
  return std::string(userDir) + "\\" + user + ".Key";
}

} // namespace

// Frees the strings but not the names array, which stays with its owner. With count back at 0 the
// list can be filled again, and a second call does nothing.
void regFreeFileList(RegFileList *list) {
  if (!list || !list->names) return;
  for (int i = 0; i < list->count; ++i) VDMEM_FREE(list->names[i]);
  list->count = 0;
}

// Replaces the first character of the root by the system drive: "x:\veld.sys" becomes
// "C:\veld.sys" when psGetSystemDrive returns 'C'. A null or empty root gives an empty string.
void regStagingRoot(const char *root, char *out, size_t size) {
  std::snprintf(out, size, "%s", root ? root : "");
  // The size test comes first, since with size 0 nothing was written and out[0] may not be read.
  if (size > 0 && out[0]) out[0] = psGetSystemDrive();
}

// Takes over path whatever the outcome: it is stored in the list or freed here. After a false
// return the caller must not use or free it.
bool regAppendFile(RegFileList *list, char *path) {
  if (!list || !list->names || list->count >= list->capacity) {
    trLogPrintf(__FILE__, __LINE__, TF_NTREGISTRY, "no room for '%s' in the file list\n", path);
    VDMEM_FREE(path);
    return false;
  }
  list->names[list->count++] = path;
  return true;
}

// Accepts drive paths only and splits them after the colon: "C:\veld.sys" becomes "C:" and
// "\veld.sys". A bare "C:", a relative path or a UNC path gives RC_INVALID_PARM.
int regMakeDir(const char *path) {
  const std::string p = path;
  if (p.size() < 3 || p[1] != ':') return RC_INVALID_PARM;
  FileSpec *spec = fmNewFileSpec(p.substr(0, 2).c_str(), p.substr(2).c_str(), "");
  if (!spec) return RC_NO_MEMORY;
  const int rc = fioMkDirPath(spec, nullptr);
  fmDeleteFileSpec(spec);
  return rc;
}

// True means that no such file is left, including when there was none to begin with. A failed
// look-up, told apart by a nonzero code, counts as failure, because the file might still be there.
bool regRemoveFile(const char *path, int traceFlag, const char *fn) {
  DWORD code = 0;
  if (!fioFileExists(path, &code)) {
    if (code == 0) return true;
    trLogPrintf(__FILE__, __LINE__, traceFlag, "%s(): fioFileExists(): rc=%d\n", fn, static_cast<int>(code));
    return false;
  }
  if (fioDeleteFile(path, &code)) return true;
  // A file the registry left read-only, hidden and system.
  if (trFlags[traceFlag]) trPrintf(__FILE__, __LINE__, "%s(): Resetting file attributes on file '%s'\n", fn, path);
  // The attributes are reset only after a first delete has failed, and the delete is then tried
  // once more.
  if (!fioSetFileAttributes(path, FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_ARCHIVE, &code)) {
    trLogPrintf(__FILE__, __LINE__, traceFlag, "%s(): SetFileAttributes: rc=%d\n", fn, static_cast<int>(code));
    return false;
  }
  if (fioDeleteFile(path, &code)) return true;
  trLogPrintf(__FILE__, __LINE__, traceFlag, "%s(): DeleteFile: rc=%d\n", fn, static_cast<int>(code));
  return false;
}

// Returns 0 or an RC code. The out pointers are written only after every directory has been made,
// so a failed mkdir leaves them untouched; directories made before the failure remain.
int regMakeStagingTree(const char *root, const char *regDir, bool withUser, int traceFlag, const char *fn,
                       char **computerDir, char **machineDir, char **usersDir, char **userDir) {
  // No separator is put between root and regDir, so one of the two has to bring it. For computer
  // PC1 and user jane the user's directory ends in "\PC1\Users\jane".
  const std::string computer = std::string(root) + regDir + "\\" + psGetPlatformInfo()->computerName;
  const std::string paths[4] = {computer, computer + "\\Machine", computer + "\\Users",
                                withUser ? computer + "\\Users\\" + userDirName() : std::string()};
  // Starts at 1 because the computer directory gets no call of its own; it is relied on to appear
  // as the parent of Machine.
  for (int i = 1; i < 4; ++i) {
    if (paths[i].empty()) continue;
    if (trFlags[traceFlag]) trPrintf(__FILE__, __LINE__, "%s(): making '%s'\n", fn, paths[i].c_str());
    const int rc = regMakeDir(paths[i].c_str());
    if (rc != 0) {
      trLogPrintf(__FILE__, __LINE__, traceFlag, "%s(): fioMkDirPath(): rc=%d\n", fn, rc);
      return rc;
    }
  }
  // A null out pointer means that the caller does not want that path; without a user, userDir is
  // not written at all.
  char **outs[4] = {computerDir, machineDir, usersDir, withUser ? userDir : nullptr};
  for (int i = 0; i < 4; ++i) {
    if (!outs[i]) continue;
    *outs[i] = dup(paths[i]);
    if (!*outs[i]) {
      trLogPrintf(__FILE__, __LINE__, traceFlag, "%s(): no memory to allocate string\n", fn);
      // Takes back the strings already handed out and nulls them, so the caller has nothing to
      // free after RC_NO_MEMORY.
      for (int j = 0; j < i; ++j)
        if (outs[j]) {
          VDMEM_FREE(*outs[j]);
          *outs[j] = nullptr;
        }
      return RC_NO_MEMORY;
    }
  }
  return 0;
}

int NTmkRegistryDirPath(const char *root, const char *regDir, char **computerDir, char **machineDir,
                        char **usersDir, char **userDir) {
  return regMakeStagingTree(root, regDir, true, TF_NTREGISTRY, "NTmkRegistryDirPath", computerDir, machineDir,
                            usersDir, userDir);
}

// On success the caller owns *path. On failure *path is null, whether the flag is unknown, the
// user name could not be had or memory ran out.
bool regBuildFilePath(const RegKeyTable &table, uint32_t flag, const char *root, const char *machineDir,
                      const char *usersDir, const char *userDir, char **path) {
  *path = nullptr;
  std::string p;
  const RegKeyRow *row = nullptr;
  for (size_t i = 0; i < table.count; ++i)
    if (table.rows[i].flag == flag) row = &table.rows[i];
  // Tested before the row, so the flag for everything gives a wildcard below the root, such as
  // "C:\veld.sys\*.*".
  if (flag == table.entire) {
    p = std::string(root ? root : "") + "\\*.*";
  } else if (!row) {
    return false;
  } else if (!row->file) {
    // The row without a file name is the current user's: its hive is named after the user, for
    // example userDir\admin000.
    char user[REG_USER_FILE_SIZE];
    if (!getUserFileName(user, sizeof user)) return false;
    p = std::string(userDir ? userDir : "") + "\\" + user;
  } else {
    // The directory for the row's kind must not be null here, unlike root and userDir, which are
    // checked. NTREG_SAM gives machineDir\Sam and NTREG_DEFAULT gives usersDir\Default.
    p = std::string(row->machine ? machineDir : usersDir) + "\\" + row->file;
  }
  *path = dup(p);
  if (!*path) trLogPrintf(__FILE__, __LINE__, table.traceFlag, "%s(): No memory to allocate string\n", table.pathFn);
  return *path != nullptr;
}

bool buildRegFilePath(uint32_t flag, const char *root, const char *machineDir, const char *usersDir,
                      const char *userDir, char **path) {
  return regBuildFilePath(kNtTable, flag, root, machineDir, usersDir, userDir, path);
}

// Returns 1 with the name in buffer, or 0 with the buffer untouched. The platform info is used
// only when the name was too long for the local buffer; any other error is a failure.
int getUserFileName(char *buffer, size_t size) {
  char name[kUserNameRoom];
  DWORD n = sizeof name;
  std::string user;
  if (GetUserNameA(name, &n)) {
    user = name;
  } else if (GetLastError() == ERROR_INSUFFICIENT_BUFFER && psGetPlatformInfo()->userName[0]) {
    user = psGetPlatformInfo()->userName;
  } else {
    trLogPrintf(__FILE__, __LINE__, TF_NTREGISTRY, "getUserFileName(): GetUserName: %d\n",
                static_cast<int>(GetLastError()));
    return 0;
  }
  // At most five characters of the name and then "000": "administrator" gives "admin000", "bob"
  // gives "bob000". Nine bytes of buffer are enough for any name. Users with the same first five
  // letters get the same file name and are kept apart by their directories.
  std::snprintf(buffer, size, "%.5s000", user.c_str());
  return 1;
}

// Hands each subkey name of HKEY_USERS to pick and copies the first one accepted; the caller frees
// it. ERROR_SUCCESS with a null *key means that none was accepted, so both have to be checked.
LONG regFindUsersKey(const std::function<bool(const char *)> &pick, char **key) {
  *key = nullptr;
  char name[REG_KEY_NAME_MAX + 1];
  for (DWORD i = 0;; ++i) {
    // RegEnumKeyExA overwrites size with the length of the name it returns, so the full room has
    // to be set again for every index.
    DWORD size = sizeof name;
    const LONG rc = RegEnumKeyExA(HKEY_USERS, i, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) return rc;
    if (pick(name)) {
      *key = VDMEM_STRDUP(name);
      return ERROR_SUCCESS;
    }
  }
}

// Returns 0 only when HKEY_USERS could not be enumerated. A user without a SID text or without a
// loaded key gives 1 and a null *key, which NTBackupRegistry takes as nothing to save.
int getCurrentUserKey(char **key) {
  *key = nullptr;
  char *sid = nullptr;
  if (psGetUserSidText(&sid) != 0 || !sid) return 1;
  // The whole name has to match: HKEY_USERS also holds subkeys made of the same SID with
  // "_Classes" added, and a prefix test could pick one of those.
  const LONG rc = regFindUsersKey([sid](const char *name) { return std::strcmp(name, sid) == 0; }, key);
  VDMEM_FREE(sid);
  return rc == ERROR_SUCCESS ? 1 : 0;
}

// Stores the name of the user's key beside the hive, so that a restore knows which key the hive
// belongs to. The text is written without a terminator; readUserKeyFile adds it.
int writeUserKeyFile(const char *userDir, const char *keyName, char **written) {
  if (written) *written = nullptr;
  const std::string path = keyFilePath(userDir);
  if (path.empty() || !regRemoveFile(path.c_str(), TF_NTREGISTRY, "writeUserKeyFile")) return 0;
  DWORD code = 0;
  // CREATE_NEW fails on an existing file, which is why the old key file is removed first.
  HANDLE h = fioCreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr, &code);
  if (h == INVALID_HANDLE_VALUE) return 0;
  DWORD n = 0;
  const DWORD len = static_cast<DWORD>(std::strlen(keyName));
  // A write that stores fewer bytes than asked is a failure too, since a shortened name would
  // point the restore at the wrong key.
  const bool ok = WriteFile(h, keyName, len, &n, nullptr) && n == len;
  CloseHandle(h);
  if (!ok) {
    // Best-effort removal of a key file that could not be written.
    static_cast<void>(fioDeleteFile(path.c_str(), &code));
    return 0;
  }
  if (written) {
    *written = dup(path);
    if (!*written) return 0;
  }
  return 1;
}

// The result is emptied before anything else, so any failure with a nonzero size leaves an empty
// string and returns 0.
int readUserKeyFile(const char *userDir, char *keyName, size_t size) {
  if (size == 0) return 0;
  keyName[0] = '\0';
  const std::string path = keyFilePath(userDir);
  if (path.empty()) return 0;
  DWORD code = 0;
  HANDLE h = fioCreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr, &code);
  if (h == INVALID_HANDLE_VALUE) return 0;
  char buf[REG_KEY_NAME_MAX + 1];
  DWORD n = 0;
  const bool ok = ReadFile(h, buf, REG_KEY_NAME_MAX, &n, nullptr) != FALSE;
  CloseHandle(h);
  // An empty file is refused, and so is a name that leaves no byte for the terminator: with size
  // 10, nine characters fit and ten do not.
  if (!ok || n == 0 || n >= size) return 0;
  std::memcpy(keyName, buf, n);
  keyName[n] = '\0';
  return 1;
}

// Returns 1 only if the save, the return of the DACL and the close all succeeded. The order
// matters: old files go first, and the DACL is put back while the key is still open.
int backupRegistryKey(HKEY root, const char *subkey, const char *file) {
  if (TR_NTREGISTRY)
    trPrintf(__FILE__, __LINE__, "backupRegistryKey(): Saving Key '%s' to file '%s'\n", subkey, file);
  const std::string log = std::string(file) + ".log";
  if (!regRemoveFile(file, TF_NTREGISTRY, "backupRegistryKey") || !regRemoveFile(log.c_str(), TF_NTREGISTRY, "backupRegistryKey")) return 0;
  HKEY key = nullptr;
  std::vector<BYTE> previous;
  bool widened = false;
  LONG rc = RegOpenKeyExA(root, subkey, 0, KEY_ALL_ACCESS, &key);
  // Only a refusal of access leads to the DACL being changed; any other error, such as a key that
  // does not exist, fails at once.
  if (rc == ERROR_ACCESS_DENIED) rc = openWidened(root, subkey, &previous, &widened, &key);
  if (rc != ERROR_SUCCESS) {
    trLogPrintf(__FILE__, __LINE__, TF_NTREGISTRY, "backupRegistryKey(): RegOpenKeyEx: rc=%d\n", static_cast<int>(rc));
    // Reached when the DACL was replaced but the key still could not be opened. key is null then,
    // so restoreDacl opens a handle of its own.
    if (widened) restoreDacl(root, subkey, key, previous);
    if (key) RegCloseKey(key);
    return 0;
  }
  bool ok = saveOpenKey(key, file);
  // The key's own security goes back whatever the save did.
  if (widened && !restoreDacl(root, subkey, key, previous)) ok = false;
  rc = RegCloseKey(key);
  if (rc != ERROR_SUCCESS) {
    trLogPrintf(__FILE__, __LINE__, TF_NTREGISTRY, "backupRegistryKey(): RegCloseKey: rc=%d\n", static_cast<int>(rc));
    ok = false;
  }
  // Best-effort clean-up of a save that already failed.
  if (!ok) static_cast<void>(regRemoveFile(file, TF_NTREGISTRY, "backupRegistryKey"));
  return ok ? 1 : 0;
}

// The checks shared by key replacement: the restored hive exists, the save file's name is free and
// the live key exists. The old save file is deleted before the key is looked at, so it can be gone
// even when the result is false.
bool regReplaceable(HKEY root, const char *subkey, const char *file, const char *saveFile, int traceFlag,
                    const char *fn) {
  DWORD code = 0;
  if (!fioFileExists(file, &code)) {
    trLogPrintf(__FILE__, __LINE__, traceFlag, "%s(): restored file '%s' missing: rc=%d\n", fn, file,
                static_cast<int>(code));
    return false;
  }
  if (!regRemoveFile(saveFile, traceFlag, fn)) return false;
  // Opened, never created: the check must not leave a key behind.
  HKEY key = nullptr;
  // MAXIMUM_ALLOWED asks for whatever rights the caller can have, because the point is whether the
  // key exists and can be opened, not a particular right.
  const LONG rc = RegOpenKeyExA(root, subkey, 0, MAXIMUM_ALLOWED, &key);
  if (rc == ERROR_FILE_NOT_FOUND) {
    trLogPrintf(__FILE__, __LINE__, traceFlag, "restoreRegistryDir(): Key doesn't exist, not replaced.\n");
    return false;
  }
  if (rc != ERROR_SUCCESS) {
    trLogPrintf(__FILE__, __LINE__, traceFlag, "restoreRegistryDir(): RegOpenKeyEx: rc=%d\n", static_cast<int>(rc));
    return false;
  }
  RegCloseKey(key);
  return true;
}

int replaceRegistryKey(HKEY root, const char *subkey, const char *file, const char *saveFile) {
  if (!regReplaceable(root, subkey, file, saveFile, TF_NTREGISTRY, "replaceRegistryKey")) return 0;
  // The registry keeps using the present hive until the restart and then takes file; the contents
  // being replaced go to saveFile. The call needs the restore privilege enabled in the process.
  const LONG rc = RegReplaceKeyA(root, subkey, file, saveFile);
  if (rc != ERROR_SUCCESS) {
    trLogPrintf(__FILE__, __LINE__, TF_NTREGISTRY, "restoreRegistryDir(): RegReplaceKeyEx: rc=%d\n",
                static_cast<int>(rc));
    return 0;
  }
  if (TR_NTREGISTRY)
    trPrintf(__FILE__, __LINE__, "restoreRegistryDir(): Key Replaced, will be active when the system is restarted.\n");
  return 1;
}

// Returns 0 or the code of a failure. Once result is nonzero the remaining rows are passed over,
// so a failed key ends the run but files already listed stay in req->files.
int NTBackupRegistry(NTRegBackupRequest *req) {
  int result = 0;
  for (const RegKeyRow &row : kKeys) {
    if (!(req->keys & row.flag) || result != 0) continue;
    const char *rootName = row.machine ? kMachine : kUsers;
    HKEY root = row.machine ? HKEY_LOCAL_MACHINE : HKEY_USERS;
    if (row.key) {
      if (TR_NTREGISTRY) trPrintf(__FILE__, __LINE__, "NTBackupRegistry(): Saving %s\\%s Registry Key ...\n", rootName, row.key);
      char *path = nullptr;
      if (!buildRegFilePath(row.flag, nullptr, req->machineDir, req->usersDir, req->userDir, &path)) return RC_NO_MEMORY;
      if (req->progress) req->progress(rootName, row.key, path, REG_PHASE_SAVING, req->data);
      const bool saved = backupRegistryKey(root, row.key, path) == 1;
      // Must come before regAppendFile, which frees path when the list is full. The path goes to
      // the list even after a failed save, so it is never freed here.
      if (req->progress) req->progress(rootName, row.key, path, saved ? REG_PHASE_SAVED : REG_PHASE_SAVE_FAILED, req->data);
      if (!saved) result = RC_SYSTEM_ERROR;
      // A saved key the file list has no room for would never be sent: the run fails.
      if (!regAppendFile(req->files, path)) result = RC_SYSTEM_ERROR;
      continue;
    }
    // The current user's row has no fixed key name, so it is looked up by SID and a key file is
    // staged along with the hive.
    char *userKey = nullptr;
    if (!getCurrentUserKey(&userKey)) {
      trLogPrintf(__FILE__, __LINE__, TF_NTREGISTRY, "NTBackupRegistry(): Error obtaining current user key\n");
      result = RC_SYSTEM_ERROR;
      continue;
    }
    if (!userKey) continue;  // no key for this user: nothing to save
    if (TR_NTREGISTRY) trPrintf(__FILE__, __LINE__, "NTBackupRegistry(): Saving %s\\%s Registry Key ...\n", rootName, userKey);
    char *path = nullptr;
    if (!buildRegFilePath(row.flag, nullptr, req->machineDir, req->usersDir, req->userDir, &path)) {
      VDMEM_FREE(userKey);
      return RC_NO_MEMORY;
    }
    char *keyFile = nullptr;
    // Written before the hive is saved. If it fails, the save is skipped, but progress still gets
    // its saving call followed by a failure.
    bool saved = writeUserKeyFile(req->userDir, userKey, &keyFile) == 1;
    if (req->progress) req->progress(rootName, userKey, path, REG_PHASE_SAVING, req->data);
    saved = saved && backupRegistryKey(root, userKey, path) == 1;
    if (req->progress) req->progress(rootName, userKey, path, saved ? REG_PHASE_SAVED : REG_PHASE_SAVE_FAILED, req->data);
    if (!saved) result = RC_SYSTEM_ERROR;
    // A saved file the file list has no room for would never be sent: the run fails.
    if (!regAppendFile(req->files, path)) result = RC_SYSTEM_ERROR;
    // The key file is sent with the hive, because regReplaceKeys reads the key name from it.
    // keyFile is null when it could not be written.
    if (keyFile && !regAppendFile(req->files, keyFile)) result = RC_SYSTEM_ERROR;
    VDMEM_FREE(userKey);
  }
  return result;
}

// Works for any table, through its replace and readKeyFile callbacks. The first failure stops
// further keys, but those already replaced are not rolled back.
int regReplaceKeys(const RegKeyTable &table, NTRegRestoreRequest *req) {
  const bool traced = trFlags[table.traceFlag] != 0;
  int result = 0;
  for (size_t i = 0; i < table.count; ++i) {
    const RegKeyRow &row = table.rows[i];
    if (!(req->keys & row.flag) || result != 0) continue;
    const char *rootName = row.machine ? kMachine : kUsers;
    HKEY root = row.machine ? HKEY_LOCAL_MACHINE : HKEY_USERS;
    char userKey[REG_KEY_NAME_MAX + 1] = "";
    const char *key = row.key;
    if (!key) {
      if (traced) trPrintf(__FILE__, __LINE__, "%s(): Obtaining Current User Key ...\n", table.restoreFn);
      // The name comes from the restored key file and not from the user now logged on, so the hive
      // goes back to the key it was saved from.
      if (!table.readKeyFile(req->userDir, userKey, sizeof userKey)) {
        trLogPrintf(__FILE__, __LINE__, table.traceFlag, "%s(): Error obtaining current user key\n", table.restoreFn);
        result = RC_SYSTEM_ERROR;
        continue;
      }
      key = userKey;
    }
    char *file = nullptr, *saveFile = nullptr;
    // The same row is built twice, once below the restored directories and once below the save
    // directories. If only the second fails, file is already allocated and has to be freed.
    if (!regBuildFilePath(table, row.flag, nullptr, req->machineDir, req->usersDir, req->userDir, &file) ||
        !regBuildFilePath(table, row.flag, nullptr, req->machineSaveDir, req->usersSaveDir, req->userSaveDir,
                          &saveFile)) {
      if (file) VDMEM_FREE(file);
      return RC_NO_MEMORY;
    }
    if (traced) trPrintf(__FILE__, __LINE__, "%s(): Replacing %s\\%s Registry Key ...\n", table.restoreFn, rootName, key);
    if (req->progress) req->progress(rootName, key, file, REG_PHASE_REPLACING, req->data);
    const bool replaced = table.replace(root, key, file, saveFile) == 1;
    if (req->progress) req->progress(rootName, key, file, replaced ? REG_PHASE_REPLACED : REG_PHASE_REPLACE_FAILED, req->data);
    if (!replaced) result = RC_SYSTEM_ERROR;
    // Unlike in the backup, no list takes these paths over, so they are freed once the last
    // progress call has used them.
    VDMEM_FREE(file);
    VDMEM_FREE(saveFile);
  }
  return result;
}

int NTRestoreRegistry(NTRegRestoreRequest *req) { return regReplaceKeys(kNtTable, req); }

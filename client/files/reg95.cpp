// Windows 95/98 registry staging. A key is saved into VELDTEMP and moved to
// its hive file; a restored hive is copied to VELDBACK for the replacement,
// which writes the live key to VELDSAVE, moved on to the save directory.
// The temporary files are deleted on every failure after they were made.

#include "reg95.h"

#include "fileio.h"
#include "ntfileio.h"
#include "ntutil.h"
#include "trace.h"
#include "vdmem.h"
#include "vdrc.h"

#include <cstring>
#include <string>

namespace {

// Saves the requested keys into hive files one at a time and schedules their replacement from
// restored ones. A backup walks kKeys in order, works out a path per key, hands the key to
// backup95RegistryKey and passes the resulting paths to the caller's file list. A restore goes
// through the shared regReplaceKeys, which gets restoreRegistryKey and read95UserKeyFile from
// k95Table. The temporary names are fixed and shared by the keys, so keys must be handled one
// after another, and each one needs its names free before it starts.
constexpr const char *kMachine = "HKEY_LOCAL_MACHINE";
constexpr const char *kUsers = "HKEY_USERS";
constexpr DWORD kPlainAttributes = FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_ARCHIVE;

// Row order is the order of the backup. The last row has no key or file name because both depend
// on the user. REG95_ENTIRE covers the first eight flags: 0xf000000 + 0xe00000 + 0x80000 =
// 0xfe80000, so the current user's 0x40000 has to be requested as well.
constexpr RegKeyRow kKeys[] = {
    {REG95_CONFIG, true, "CONFIG", "Config"},       {REG95_ENUM, true, "ENUM", "Enum"},
    {REG95_HARDWARE, true, "HARDWARE", "Hardware"}, {REG95_NETWORK, true, "NETWORK", "Network"},
    {REG95_SECURITY, true, "SECURITY", "Security"}, {REG95_SOFTWARE, true, "SOFTWARE", "Software"},
    {REG95_SYSTEM, true, "SYSTEM", "System"},       {REG95_DEFAULT, false, ".DEFAULT", "Default"},
    {REG95_CURUSER, false, nullptr, nullptr},
};
const RegKeyTable k95Table{kKeys,         std::size(kKeys),     REG95_ENTIRE,       TF_95REGISTRY,
                           "build95RegFilePath", "Restore95Registry", restoreRegistryKey, read95UserKeyFile};

// GetWindowsDirectoryA returns the length without terminator, or the size needed when the buffer
// is too small, hence the test against sizeof dir. With "C:\WINDOWS" n is 10 and the result is
// "C:\WINDOWS\VELDTEMP"; on failure the bare name is used, relative to the current directory.
std::string tempFile(const char *name) {
  char dir[MAX_PATH];
  const UINT n = GetWindowsDirectoryA(dir, sizeof dir);
  if (n == 0 || n >= sizeof dir) return name;
  return std::string(dir) + "\\" + name;
}

// Returns nothing on purpose: a file that keeps its attributes is still complete, so the callers
// go on to move it.
void resetAttributes(const std::string &file, const char *fn) {
  DWORD code = 0;
  if (fioSetFileAttributes(file.c_str(), kPlainAttributes, &code)) return;
  trLogPrintf(__FILE__, __LINE__, TF_95REGISTRY, "%s(): SetFileAttributes failed: RC=%d. Error is ignored.\n", fn,
              static_cast<int>(code));
  trLogPrintf(__FILE__, __LINE__, TF_95REGISTRY, "%s(): File remains as an archive, system, hidden, read only file.\n",
              fn);
}

// MoveFileA does not overwrite, so the target must be gone beforehand: backup95RegistryKey deletes
// it itself, restoreRegistryKey relies on regReplaceable.
bool moveFile(const std::string &from, const char *to, const char *fn) {
  if (MoveFileA(from.c_str(), to)) return true;
  trLogPrintf(__FILE__, __LINE__, TF_95REGISTRY, "%s(): Move file '%s' to '%s' failed: rc=%d\n", fn, from.c_str(), to,
              static_cast<int>(GetLastError()));
  return false;
}

// Copies a file over another (made again from nothing); a Win32 code.
DWORD copyFile(const char *from, const std::string &to) {
  DWORD code = 0;
  HANDLE in = fioCreateFile(from, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr,
                            &code);
  if (in == INVALID_HANDLE_VALUE) return code;
  HANDLE out = fioCreateFile(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr, &code);
  if (out == INVALID_HANDLE_VALUE) {
    CloseHandle(in);
    return code;
  }
  char buf[65536];
  DWORD got = 0, put = 0;
  // The loop runs on this code, so whatever the two open calls left in it is cleared first.
  code = 0;
  while (code == 0) {
    // A successful read of 0 bytes is the end of the file: 100000 bytes arrive as 65536, 34464 and
    // 0. A short write that sets no error code is reported as ERROR_DISK_FULL, so it cannot pass
    // as success.
    if (!ReadFile(in, buf, sizeof buf, &got, nullptr)) code = GetLastError();
    else if (got == 0) break;
    else if (!WriteFile(out, buf, got, &put, nullptr) || put != got) code = GetLastError() ? GetLastError() : ERROR_DISK_FULL;
  }
  CloseHandle(in);
  // The output was opened without sharing, so it has to be closed before the partial copy can be
  // deleted.
  CloseHandle(out);
  // Best-effort removal of a partial copy; the copy's failure is the result.
  if (code != 0) static_cast<void>(fioDeleteFile(to.c_str(), &put));
  return code;
}

// Callers check the result where a name must be free for the next step, and ignore it when tidying
// up.
bool removeQuietly(const std::string &file) {
  return regRemoveFile(file.c_str(), TF_95REGISTRY, "backupRegistryKey");
}

} // namespace

// A file that cannot be removed is not reported here; the removal before each key meets it again
// and fails that key.
void reg95CleanTempFiles() {
  for (const char *name : {"VELDTEMP", "VELDBACK", "VELDSAVE"}) removeQuietly(tempFile(name));
}

int mk95RegistryDirPath(const char *root, const char *regDir, char **computerDir, char **machineDir,
                        char **usersDir, char **) {
  return regMakeStagingTree(root, regDir, false, TF_95REGISTRY, "mk95RegistryDirPath", computerDir, machineDir,
                            usersDir, nullptr);
}

bool build95RegFilePath(uint32_t flag, const char *root, const char *machineDir, const char *usersDir,
                        const char *userDir, char **path) {
  return regBuildFilePath(k95Table, flag, root, machineDir, usersDir, userDir, path);
}

int backup95RegistryKey(HKEY root, const char *subkey, const char *file) {
  if (TR_95REGISTRY) trPrintf(__FILE__, __LINE__, "backupRegistryKey(): Saving Key '%s' to file '%s'\n", subkey, file);
  const std::string log = std::string(file) + ".log";
  const std::string temp = tempFile("VELDTEMP");
  // The old hive and its .log go before the key is opened, so a key that no longer exists leaves
  // no earlier hive that could be taken for a new one. VELDTEMP must be gone too, because
  // RegSaveKeyA refuses an existing file.
  if (!regRemoveFile(file, TF_95REGISTRY, "backupRegistryKey") ||
      !regRemoveFile(log.c_str(), TF_95REGISTRY, "backupRegistryKey") || !removeQuietly(temp))
    return REG95_KEY_FAILED;
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExA(root, subkey, 0, KEY_ALL_ACCESS, &key);
  // Only this code means absent; any other error is a failure, so an unreadable key is not
  // silently skipped.
  if (rc == ERROR_FILE_NOT_FOUND) {
    if (TR_95REGISTRY) trPrintf(__FILE__, __LINE__, "backupRegistryKey(): Key '%s' does not exist, not saved\n", subkey);
    return REG95_KEY_ABSENT;
  }
  if (rc != ERROR_SUCCESS) {
    trLogPrintf(__FILE__, __LINE__, TF_95REGISTRY, "backupRegistryKey(): RegOpenKeyEx: rc=%d\n", static_cast<int>(rc));
    return REG95_KEY_FAILED;
  }
  // The counts are not used. The query serves as a read test, and its error skips the save and
  // lands in the same rc.
  DWORD subKeys = 0, values = 0;
  rc = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                        nullptr);
  if (rc == ERROR_SUCCESS) rc = RegSaveKeyA(key, temp.c_str(), nullptr);
  bool ok = rc == ERROR_SUCCESS;
  if (!ok) {
    trLogPrintf(__FILE__, __LINE__, TF_95REGISTRY, "backupRegistryKey(): RegSaveKey: rc=%d\n", static_cast<int>(rc));
  } else {
    // Attributes travel with the file, so they are reset before the move to give the hive file
    // plain ones.
    resetAttributes(temp, "backupRegistryKey");
    ok = moveFile(temp, file, "backupRegistryKey");
  }
  if (!ok) removeQuietly(temp);
  // A failed close turns even a saved key into REG95_KEY_FAILED, although the hive file is already
  // in place.
  rc = RegCloseKey(key);
  if (rc != ERROR_SUCCESS) {
    trLogPrintf(__FILE__, __LINE__, TF_95REGISTRY, "backupRegistryKey(): RegCloseKey: rc=%d\n", static_cast<int>(rc));
    ok = false;
  }
  return ok ? REG95_KEY_SAVED : REG95_KEY_FAILED;
}

int restoreRegistryKey(HKEY root, const char *subkey, const char *file, const char *saveFile) {
  if (!regReplaceable(root, subkey, file, saveFile, TF_95REGISTRY, "restoreRegistryKey")) return 0;
  if (TR_95REGISTRY) trPrintf(__FILE__, __LINE__, "restoreRegistryDir(): Replacing Key ...\n");
  const std::string back = tempFile("VELDBACK"), save = tempFile("VELDSAVE");
  // A leftover that cannot be removed ends the attempt before the live key is touched.
  if (!removeQuietly(back) || !removeQuietly(save)) return 0;
  // The registry is given the copy, so the restored file itself is only read.
  const DWORD code = copyFile(file, back);
  if (code != 0) {
    trLogPrintf(__FILE__, __LINE__, TF_95REGISTRY, "replaceRegistryKey(): Copy file '%s' to '%s' failed: rc=%d\n", file,
                back.c_str(), static_cast<int>(code));
    return 0;
  }
  const LONG rc = RegReplaceKeyA(root, subkey, back.c_str(), save.c_str());
  if (rc != ERROR_SUCCESS) {
    trLogPrintf(__FILE__, __LINE__, TF_95REGISTRY, "restoreRegistryDir(): RegReplaceKeyEx: rc=%d\n",
                static_cast<int>(rc));
    removeQuietly(back);
    return 0;
  }
  if (TR_95REGISTRY)
    trPrintf(__FILE__, __LINE__, "restoreRegistryDir(): Key Replaced, will be active when the system is restarted.\n");
  // VELDSAVE now holds the replaced key; its attributes are reset before it moves to the save
  // directory.
  resetAttributes(save, "restoreRegistryKey");
  const bool moved = moveFile(save, saveFile, "replaceRegistryKey");
  if (!moved) removeQuietly(save);
  removeQuietly(back);
  return moved ? 1 : 0;
}

// Success and presence are separate: 1 with a null *key means that no user key exists, so callers
// must test both. With ".DEFAULT", "Software" and "user1" enumerated in that order, Windows 98
// gives "user1".
int get95CurrentUserKey(char **key) {
  const bool win98 = psIsWin98() != 0;
  // The first key that is neither the default user's nor, on Windows 98,
  // the shared "Software" (names compared case-sensitively).
  const LONG rc = regFindUsersKey(
      [win98](const char *name) {
        return std::strcmp(name, ".DEFAULT") != 0 && !(win98 && std::strcmp(name, "Software") == 0);
      },
      key);
  if (rc != ERROR_SUCCESS) {
    trLogPrintf(__FILE__, __LINE__, TF_95REGISTRY, "get95CurrentUserKey(): RegEnumKeyEx: RC=%d\n", static_cast<int>(rc));
    return 0;
  }
  if (TR_95REGISTRY) {
    if (*key) trPrintf(__FILE__, __LINE__, "get95CurrentUserKey(): Current User Key is '%s'\n", *key);
    else trPrintf(__FILE__, __LINE__, "get95CurrentUserKey(): No Current User Key available\n");
  }
  return 1;
}

int write95UserKeyFile(const char *userDir, const char *keyName, char **written) {
  return writeUserKeyFile(userDir, keyName, written);
}

int read95UserKeyFile(const char *userDir, char *keyName, size_t size) {
  return readUserKeyFile(userDir, keyName, size);
}

int Backup95Registry(NTRegBackupRequest *req) {
  reg95CleanTempFiles();
  int result = 0;
  for (const RegKeyRow &row : kKeys) {
    // After a failure the remaining rows are passed over, but paths already in the list stay
    // there.
    if (!(req->keys & row.flag) || result != 0) continue;
    const char *rootName = row.machine ? kMachine : kUsers;
    HKEY root = row.machine ? HKEY_LOCAL_MACHINE : HKEY_USERS;
    char *userKey = nullptr;
    const char *key = row.key;
    if (!key) {
      if (TR_95REGISTRY) trPrintf(__FILE__, __LINE__, "Backup95Registry(): Obtaining Current User Key ...\n");
      if (!get95CurrentUserKey(&userKey)) {
        trLogPrintf(__FILE__, __LINE__, TF_95REGISTRY, "Backup95Registry(): Error obtaining current user key\n");
        result = RC_SYSTEM_ERROR;
        continue;
      }
      // Having no current user key is no error; the row is skipped and the result stays 0.
      if (!userKey) continue;
      key = userKey;
    }
    if (TR_95REGISTRY) trPrintf(__FILE__, __LINE__, "Backup95Registry(): Saving %s\\%s Registry Key ...\n", rootName, key);
    char *path = nullptr;
    // The flag comes from the same table the builder searches, so it is known there and failure is
    // reported as lack of memory.
    if (!build95RegFilePath(row.flag, nullptr, req->machineDir, req->usersDir, req->userDir, &path)) {
      if (userKey) VDMEM_FREE(userKey);
      return RC_NO_MEMORY;
    }
    char *keyFile = nullptr;
    int saved = REG95_KEY_SAVED;
    // The key file records which HKEY_USERS key the hive belongs to, as the hive file's name does
    // not tell. If it cannot be written, the hive is not saved, yet progress still reports the
    // start and the failure.
    if (userKey && !write95UserKeyFile(req->userDir, userKey, &keyFile)) saved = REG95_KEY_FAILED;
    if (req->progress) req->progress(rootName, key, path, REG_PHASE_SAVING, req->data);
    if (saved == REG95_KEY_SAVED) saved = backup95RegistryKey(root, key, path);
    // An absent key gets no closing progress call after REG_PHASE_SAVING. Its path is freed here
    // because it never reaches the list.
    if (saved == REG95_KEY_ABSENT) {
      VDMEM_FREE(path);
      if (keyFile) {
        // Best-effort clean-up of the key file of a key that is not there.
        static_cast<void>(regRemoveFile(keyFile, TF_95REGISTRY, "Backup95Registry"));
        VDMEM_FREE(keyFile);
      }
    } else {
      // Progress must come before regAppendFile, which takes over the path and frees it when the
      // list is full.
      if (req->progress)
        req->progress(rootName, key, path, saved == REG95_KEY_SAVED ? REG_PHASE_SAVED : REG_PHASE_SAVE_FAILED, req->data);
      if (saved != REG95_KEY_SAVED) result = RC_SYSTEM_ERROR;
      // A saved file the file list has no room for would never be sent: the run fails.
      if (!regAppendFile(req->files, path)) result = RC_SYSTEM_ERROR;
      // Tried even if the hive path found no slot, since the call also takes over keyFile and so
      // prevents a leak.
      if (keyFile && !regAppendFile(req->files, keyFile)) result = RC_SYSTEM_ERROR;
    }
    // Freed last, because key points into this text for the current user's row.
    if (userKey) VDMEM_FREE(userKey);
  }
  return result;
}

int Restore95Registry(NTRegRestoreRequest *req) {
  reg95CleanTempFiles();
  return regReplaceKeys(k95Table, req);
}

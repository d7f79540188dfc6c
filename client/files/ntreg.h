// Windows NT registry staging: saves chosen keys into hive files below a
// staging directory on the system drive, so that the file backup can send
// them, and schedules the replacement of the live keys by restored hive
// files (active at the next start, the replaced keys kept in a save
// directory). Owns no state between calls; never leaves a key's security
// widened, whatever step fails.
#pragma once

#include "winapi.h"

#include <cstddef>
#include <cstdint>
#include <functional>

// Key flags (several may be combined).
constexpr uint32_t NTREG_SOFTWARE = 0x8000000;
constexpr uint32_t NTREG_SYSTEM = 0x4000000;
constexpr uint32_t NTREG_SECURITY = 0x2000000;
constexpr uint32_t NTREG_SAM = 0x1000000;
constexpr uint32_t NTREG_DEFAULT = 0x800000;
constexpr uint32_t NTREG_CURUSER = 0x400000;
constexpr uint32_t NTREG_ENTIRE = 0xfc00000;

// Progress phases of the callbacks (registry and event log).
constexpr int REG_PHASE_SAVING = 0;
constexpr int REG_PHASE_SAVED = 1;
constexpr int REG_PHASE_SAVE_FAILED = 2;
constexpr int REG_PHASE_REPLACING = 3;
constexpr int REG_PHASE_REPLACED = 4;
constexpr int REG_PHASE_REPLACE_FAILED = 5;

// Staging names.
constexpr const char *NTREG_STAGING_ROOT = "x:\\veld.sys";
constexpr const char *REG_DIR = "\\Registry";
constexpr const char *REG_SAVE_DIR = "\\Registry.Sav";
// Longest key name a key file holds.
constexpr size_t REG_KEY_NAME_MAX = 254;
// Room for the user file name ("Admin000" and its terminator).
constexpr size_t REG_USER_FILE_SIZE = 9;

// root "HKEY_LOCAL_MACHINE" or "HKEY_USERS", the key, the file, the phase.
typedef void (*RegProgressFn)(const char *root, const char *key, const char *file, int phase, void *data);

// The output array of file paths a backup produces: capacity slots, count
// used; each path is a tracked allocation the caller frees (regFreeFileList).
struct RegFileList {
  char **names;
  int capacity;
  int count;
};
// Frees the paths and empties the list; the names array is the caller's.
void regFreeFileList(RegFileList *list);
// Takes path into the list; false (path freed, the omission traced) when
// the list has no slot left.
[[nodiscard]] bool regAppendFile(RegFileList *list, char *path);

// Shared by the NT and the 95/98 staging (traceFlag and fn name the caller
// in the lines written): makes a client directory path exist (0 or the
// creation's code), and removes a file when it is there, resetting its
// attributes when a first delete fails (true when it is gone).
[[nodiscard]] int regMakeDir(const char *path);
[[nodiscard]] bool regRemoveFile(const char *path, int traceFlag, const char *fn);
// One system's key table: each row a flag, its root (HKEY_LOCAL_MACHINE or
// HKEY_USERS), its key (null: the current user's) and its hive file (null:
// the user file name in the user directory), with the flag of all of them.
struct RegKeyRow {
  uint32_t flag;
  bool machine;
  const char *key;
  const char *file;
};
struct RegKeyTable {
  const RegKeyRow *rows;
  size_t count;
  uint32_t entire;
  int traceFlag;
  const char *pathFn;     // names the path builder in its trace lines
  const char *restoreFn;  // names the restore in its trace lines
  int (*replace)(HKEY root, const char *subkey, const char *file, const char *saveFile);
  int (*readKeyFile)(const char *userDir, char *keyName, size_t size);
};
// The hive file of one flag by a table, as buildRegFilePath gives it.
[[nodiscard]] bool regBuildFilePath(const RegKeyTable &table, uint32_t flag, const char *root, const char *machineDir,
                      const char *usersDir, const char *userDir, char **path);
// The checks before a key is replaced: the restored file exists, an old
// save file is gone, and the live key exists (opened, never created).
[[nodiscard]] bool regReplaceable(HKEY root, const char *subkey, const char *file, const char *saveFile, int traceFlag,
                    const char *fn);

// The staging tree below root + regDir + "\" + computer: Machine, Users
// and, with withUser, Users\<user>; outs as NTmkRegistryDirPath gives them.
[[nodiscard]] int regMakeStagingTree(const char *root, const char *regDir, bool withUser, int traceFlag, const char *fn,
                       char **computerDir, char **machineDir, char **usersDir, char **userDir);

struct NTRegBackupRequest {
  uint32_t keys;
  const char *machineDir;
  const char *usersDir;
  const char *userDir;
  RegFileList *files;
  RegProgressFn progress;
  void *data;
};

struct NTRegRestoreRequest {
  uint32_t keys;
  const char *machineDir;
  const char *machineSaveDir;
  const char *usersDir;
  const char *usersSaveDir;
  const char *userDir;
  const char *userSaveDir;
  RegProgressFn progress;
  void *data;
};

// A staging root ("x:\veld.sys") with its drive letter replaced by the
// system drive, into out (size bytes).
void regStagingRoot(const char *root, char *out, size_t size);

// Creates Machine, Users and Users\<user> below root + regDir + "\" +
// computer and gives the four paths newly allocated (any out may be null).
// 0, 102 or the code of the directory creation.
[[nodiscard]] int NTmkRegistryDirPath(const char *root, const char *regDir, char **computerDir, char **machineDir,
                        char **usersDir, char **userDir);
// 0, 131 (a key not saved, the current user's key not found) or 102.
[[nodiscard]] int NTBackupRegistry(NTRegBackupRequest *req);
// 0, 131 or 102.
[[nodiscard]] int NTRestoreRegistry(NTRegRestoreRequest *req);
// Replaces the keys of a request by a table, as NTRestoreRegistry does.
[[nodiscard]] int regReplaceKeys(const RegKeyTable &table, NTRegRestoreRequest *req);
// The path of one flag's hive file (for NTREG_ENTIRE root + "\*.*"), newly
// allocated; false for an unknown flag or no memory.
[[nodiscard]] bool buildRegFilePath(uint32_t flag, const char *root, const char *machineDir, const char *usersDir,
                      const char *userDir, char **path);
// 1 when the key was saved into the file, else 0.
[[nodiscard]] int backupRegistryKey(HKEY root, const char *subkey, const char *file);
// 1 when the replacement is scheduled, else 0.
[[nodiscard]] int replaceRegistryKey(HKEY root, const char *subkey, const char *file, const char *saveFile);
// The user file name (first 5 characters of the user name and "000") into
// buffer (REG_USER_FILE_SIZE bytes); 0 when the user name cannot be read.
[[nodiscard]] int getUserFileName(char *buffer, size_t size);
// The current user's key under HKEY_USERS (its SID text), newly allocated,
// or null when there is none; 0 only when the enumeration failed.
[[nodiscard]] int getCurrentUserKey(char **key);
// The first subkey of HKEY_USERS, in enumeration order, that pick accepts
// (newly allocated into *key, null when none); the enumeration's error, or
// ERROR_SUCCESS.
[[nodiscard]] LONG regFindUsersKey(const std::function<bool(const char *)> &pick, char **key);
// The key file (user file name + ".Key") of a user directory: written (an
// old one deleted first; *written gets its path, newly allocated, when not
// null) and read back (at most REG_KEY_NAME_MAX characters). 1 or 0.
[[nodiscard]] int writeUserKeyFile(const char *userDir, const char *keyName, char **written);
[[nodiscard]] int readUserKeyFile(const char *userDir, char *keyName, size_t size);

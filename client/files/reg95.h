// Windows 95/98 registry staging: the counterpart of the NT staging for the
// keys those systems know, below "x:\veld95.sys" or "x:\veld98.sys", with
// every hive passed through fixed temporary files in the Windows directory
// (VELDTEMP, VELDBACK, VELDSAVE), whose attributes the registry leaves
// read-only, hidden and system. Leftovers of an interrupted run are removed
// when the next run starts; a key that exists but cannot be opened or read
// is a failure, never reported as saved.
#pragma once

#include "ntreg.h"

#include <cstdint>

constexpr uint32_t REG95_CONFIG = 0x8000000;
constexpr uint32_t REG95_ENUM = 0x4000000;
constexpr uint32_t REG95_HARDWARE = 0x2000000;
constexpr uint32_t REG95_NETWORK = 0x1000000;
constexpr uint32_t REG95_SECURITY = 0x800000;
constexpr uint32_t REG95_SOFTWARE = 0x400000;
constexpr uint32_t REG95_SYSTEM = 0x200000;
constexpr uint32_t REG95_DEFAULT = 0x80000;
constexpr uint32_t REG95_CURUSER = 0x40000;
constexpr uint32_t REG95_ENTIRE = 0xfe80000;  // the eight keys above the current user

constexpr const char *REG95_STAGING_ROOT = "x:\\veld95.sys";
constexpr const char *REG98_STAGING_ROOT = "x:\\veld98.sys";

// Results of backup95RegistryKey.
constexpr int REG95_KEY_FAILED = 0;
constexpr int REG95_KEY_SAVED = 1;
constexpr int REG95_KEY_ABSENT = 2;  // no such key: nothing saved, no file

// Machine and Users below root + regDir + "\" + computer (unused: not
// given back; Windows 95/98 keeps no per-user directory).
[[nodiscard]] int mk95RegistryDirPath(const char *root, const char *regDir, char **computerDir, char **machineDir,
                        char **usersDir, char **unused);
// 0, 131 or 102; a key that does not exist is skipped (no file, no path in
// the list) without failing the run.
[[nodiscard]] int Backup95Registry(NTRegBackupRequest *req);
// Removes what an interrupted run left, then replaces the request's keys
// from their files as NTRestoreRegistry does: 0, RC_SYSTEM_ERROR or
// RC_NO_MEMORY.
[[nodiscard]] int Restore95Registry(NTRegRestoreRequest *req);
// The hive file of one flag by the 95/98 key table (see regBuildFilePath).
[[nodiscard]] bool build95RegFilePath(uint32_t flag, const char *root, const char *machineDir, const char *usersDir,
                        const char *userDir, char **path);
// REG95_KEY_SAVED, REG95_KEY_ABSENT or REG95_KEY_FAILED.
[[nodiscard]] int backup95RegistryKey(HKEY root, const char *subkey, const char *file);
// 1 when the replacement is scheduled, else 0.
[[nodiscard]] int restoreRegistryKey(HKEY root, const char *subkey, const char *file, const char *saveFile);
// As getCurrentUserKey, by position: the first key of HKEY_USERS other than
// ".DEFAULT" (and on Windows 98 "Software").
[[nodiscard]] int get95CurrentUserKey(char **key);
// writeUserKeyFile and readUserKeyFile for the 95/98 staging.
[[nodiscard]] int write95UserKeyFile(const char *userDir, const char *keyName, char **written);
// 0 when the key file cannot be read.
[[nodiscard]] int read95UserKeyFile(const char *userDir, char *keyName, size_t size);
// Removes VELDTEMP, VELDBACK and VELDSAVE left by an interrupted run.
void reg95CleanTempFiles();

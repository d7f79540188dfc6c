// The Win32 registry over a file-backed store: one hive file per root key
// under VLDPLAT_STATE/registry. Every call re-reads the hive, so processes
// that write in turn see each other's values; every change writes a complete
// new hive to a temporary file and renames it over the old one, so a crash
// never leaves half a hive. Calls return the Win32 error number (LONG) and do
// not touch the last error, as the Win32 registry calls do.
//
// Each key carries a security descriptor; one never set reads as owner
// Administrators, group SYSTEM and a DACL granting Everyone full access.
// Opening a key checks the caller's token against its DACL (the owner may
// always read and change the DACL, an administrator may always take
// ownership); Windows 95/98 has no key security. Saving a key to a hive file
// needs SeBackupPrivilege, replacing one SeRestorePrivilege (NT only).
#pragma once

#include "secdesc.h"
#include "winerr.h"
#include "wintypes.h"

struct HKEY__;
typedef HKEY__ *HKEY;
typedef HKEY *PHKEY;
typedef DWORD REGSAM;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000003u)))

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
constexpr DWORD REG_LINK = 6;
constexpr DWORD REG_MULTI_SZ = 7;

// Access rights.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM STANDARD_RIGHTS_READ = 0x00020000;
constexpr REGSAM STANDARD_RIGHTS_WRITE = 0x00020000;
constexpr REGSAM STANDARD_RIGHTS_ALL = 0x001F0000;
constexpr REGSAM KEY_READ = STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY;
constexpr REGSAM KEY_WRITE = STANDARD_RIGHTS_WRITE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

// Options and dispositions of RegCreateKeyExA.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_OPTION_VOLATILE = 1;
// With SeBackupPrivilege or SeRestorePrivilege enabled, the key is opened
// whatever its DACL says.
constexpr DWORD REG_OPTION_BACKUP_RESTORE = 4;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Longest key or value name, in characters, as Win32 allows.
constexpr DWORD PLAT_REG_MAX_NAME = 255;

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options,
                     REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result,
                     LPDWORD disposition);
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
LONG RegCloseKey(HKEY key);

// data may be null to ask for the type and size only; a buffer that is too
// small gives ERROR_MORE_DATA with the needed size in *dataSize.
LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize);
LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE *data,
                    DWORD dataSize);
LONG RegDeleteValueA(HKEY key, LPCSTR valueName);
// The subkey must have no subkeys of its own (ERROR_ACCESS_DENIED otherwise).
LONG RegDeleteKeyA(HKEY key, LPCSTR subKey);

// Enumeration by index in name order; ERROR_NO_MORE_ITEMS past the end.
// nameSize is in characters: buffer size in, length without terminator out.
LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                   LPSTR keyClass, LPDWORD classSize, LPFILETIME lastWrite);
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                   LPDWORD type, LPBYTE data, LPDWORD dataSize);

// Only this computer can be reached: a null or empty name, or the computer's
// own name (with or without leading backslashes). Other names give
// ERROR_BAD_NETPATH. Roots other than HKEY_LOCAL_MACHINE and HKEY_USERS give
// ERROR_INVALID_HANDLE.
LONG RegConnectRegistryA(LPCSTR machineName, HKEY root, PHKEY result);

// Key information; any pointer may be null. Sizes are in characters, the
// descriptor size in bytes; times are zero (the store keeps none).
LONG RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classSize, LPDWORD reserved, LPDWORD subKeys,
                      LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values,
                      LPDWORD maxValueNameLen, LPDWORD maxValueLen, LPDWORD securityDescriptor,
                      LPFILETIME lastWrite);

// The parts of the key's descriptor that info asks for, self-relative:
// owner, group and DACL need READ_CONTROL on the handle, the SACL
// ACCESS_SYSTEM_SECURITY (5 otherwise); ERROR_INSUFFICIENT_BUFFER with the
// size needed in *size. ERROR_CALL_NOT_IMPLEMENTED on Windows 95/98.
LONG RegGetKeySecurity(HKEY key, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor,
                       LPDWORD size);
// Sets the parts info names from an absolute or self-relative descriptor:
// the DACL needs WRITE_DAC, owner and group WRITE_OWNER, the SACL
// ACCESS_SYSTEM_SECURITY. A DACL named but absent is a null DACL (full
// access for everyone). ERROR_INVALID_PARAMETER for a malformed descriptor.
LONG RegSetKeySecurity(HKEY key, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor);

// Writes the key, its values, descriptors and subkeys to a new hive file
// (a client path) in the store's own format, the key's path left out:
// ERROR_PRIVILEGE_NOT_HELD without SeBackupPrivilege enabled,
// ERROR_ALREADY_EXISTS when the file exists. On Windows 95/98 the file is
// left read-only, hidden, system and archive, as that registry leaves it.
LONG RegSaveKeyA(HKEY key, LPCSTR file, LPSECURITY_ATTRIBUTES security);
// Records that the subkey (which must exist) is to be replaced by the hive
// in newFile at the layer's next start, and writes the live subkey to
// oldFile (a new file, ERROR_ALREADY_EXISTS otherwise). The new hive is read
// and checked now (ERROR_BADDB) and kept by the store, so newFile may go
// away afterwards. ERROR_PRIVILEGE_NOT_HELD without SeRestorePrivilege.
LONG RegReplaceKeyA(HKEY key, LPCSTR subKey, LPCSTR newFile, LPCSTR oldFile);
// The layer's start: replacements recorded since the last start take
// effect. It runs by itself at the first registry call of a process; tests
// call this to simulate a restart of the computer.
void platRegRestart();

// A lock between processes on one key's path, for a change that takes more
// than one registry call and other work between them (read a value, act on
// it elsewhere, write it back): the host's advisory lock on a file beside the
// hive, one per path (names compared without case; the key need not exist).
// Other processes, and other locks of the same path in this process, wait
// for it; a process that ends, however it ends, has released its locks.
// Registry calls themselves never take it: it orders only the callers that
// lock the path. ERROR_SUCCESS with *lock to release; ERROR_TIMEOUT when it
// was not free within the milliseconds (0 tries once, INFINITE waits without
// limit); ERROR_INVALID_HANDLE, ERROR_BAD_PATHNAME or
// ERROR_FILENAME_EXCED_RANGE for the key and path as RegOpenKeyExA gives
// them; ERROR_CANTOPEN without a state folder; ERROR_LOCK_VIOLATION when the
// host refuses the lock. *lock is null on every failure.
struct PlatRegKeyLock;
LONG platRegLockKey(HKEY key, LPCSTR subKey, DWORD milliseconds, PlatRegKeyLock **lock);
// Releases a lock of platRegLockKey; null is ignored.
void platRegUnlockKey(PlatRegKeyLock *lock);

// For crash tests only: when set, the next hive write ends the process with
// _exit(99) after the temporary file is complete and before it is renamed.
void platRegSetCrashBeforeRename(bool on);
// For tests only: error != 0 makes every lock of a hive or of the recorded
// replacements fail with that errno (as flock can with ENOLCK), after the
// first `after` locks were taken as usual; 0 ends it.
void platRegSetLockFailure(int error, unsigned after = 0);
// For leak tests: the number of key handles currently open (roots excluded).
size_t platRegOpenHandles();

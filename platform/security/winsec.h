// Users, groups and privileges as Windows NT security tokens show them.
// The process token is made from the effective user: its user SID is
// S-1-22-1-<uid>, its primary group S-1-22-2-<gid>; it lists the built-in
// Administrators group (S-1-5-32-544) and holds SeBackupPrivilege,
// SeRestorePrivilege and SeSecurityPrivilege only when the effective uid is
// 0. Enabling a privilege the token does not hold never succeeds. A thread
// may carry a token of its own (impersonation) that the thread calls see.
#pragma once

#include "winhandle.h"
#include "wintypes.h"

#include <string>

// SIDs: the variable-length record, addressed through PSID.
struct SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];
};
struct SID {
  BYTE Revision;
  BYTE SubAuthorityCount;
  SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
  DWORD SubAuthority[1];
};
typedef void *PSID;
typedef SID_IDENTIFIER_AUTHORITY *PSID_IDENTIFIER_AUTHORITY;

constexpr BYTE SID_REVISION = 1;
constexpr BYTE SID_MAX_SUB_AUTHORITIES = 15;
constexpr DWORD SECURITY_BUILTIN_DOMAIN_RID = 32;
constexpr DWORD DOMAIN_ALIAS_RID_ADMINS = 544;
#define SECURITY_NT_AUTHORITY {{0, 0, 0, 0, 0, 5}}
#define SECURITY_WORLD_SID_AUTHORITY {{0, 0, 0, 0, 0, 1}}

struct SID_AND_ATTRIBUTES {
  PSID Sid;
  DWORD Attributes;
};
struct TOKEN_USER {
  SID_AND_ATTRIBUTES User;
};
struct TOKEN_GROUPS {
  DWORD GroupCount;
  SID_AND_ATTRIBUTES Groups[1];
};
typedef TOKEN_GROUPS *PTOKEN_GROUPS;

struct LUID_AND_ATTRIBUTES {
  LUID Luid;
  DWORD Attributes;
};
struct TOKEN_PRIVILEGES {
  DWORD PrivilegeCount;
  LUID_AND_ATTRIBUTES Privileges[1];
};
typedef TOKEN_PRIVILEGES *PTOKEN_PRIVILEGES;
typedef LUID *PLUID;

enum TOKEN_INFORMATION_CLASS { TokenUser = 1, TokenGroups = 2, TokenPrivileges = 3 };

constexpr DWORD SE_GROUP_MANDATORY = 0x00000001;
constexpr DWORD SE_GROUP_ENABLED_BY_DEFAULT = 0x00000002;
constexpr DWORD SE_GROUP_ENABLED = 0x00000004;

constexpr DWORD SE_PRIVILEGE_ENABLED_BY_DEFAULT = 0x00000001;
constexpr DWORD SE_PRIVILEGE_ENABLED = 0x00000002;
constexpr DWORD SE_PRIVILEGE_REMOVED = 0x00000004;

constexpr DWORD TOKEN_DUPLICATE = 0x0002;
constexpr DWORD TOKEN_IMPERSONATE = 0x0004;
constexpr DWORD TOKEN_QUERY = 0x0008;
constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x0020;

#define SE_BACKUP_NAME "SeBackupPrivilege"
#define SE_RESTORE_NAME "SeRestorePrivilege"
#define SE_SECURITY_NAME "SeSecurityPrivilege"
#define SE_CHANGE_NOTIFY_NAME "SeChangeNotifyPrivilege"

// The token of the process (process must be GetCurrentProcess()).
BOOL OpenProcessToken(HANDLE process, DWORD access, PHANDLE token);
// The thread's own token; ERROR_NO_TOKEN (1008) when the thread has none.
BOOL OpenThreadToken(HANDLE thread, DWORD access, BOOL openAsSelf, PHANDLE token);
// Gives the calling thread a copy of the process token / a given token
// (null: none); RevertToSelf drops it.
BOOL ImpersonateSelf(int level);
BOOL SetThreadToken(PHANDLE thread, HANDLE token);
BOOL RevertToSelf();

// Fills the record of the class; ERROR_INSUFFICIENT_BUFFER (122) with the
// size needed in *returnLength when the buffer is too small. Needs
// TOKEN_QUERY access.
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS cls, LPVOID info, DWORD length,
                         LPDWORD returnLength);
// Sets the attributes of the listed privileges that the token holds. Needs
// TOKEN_ADJUST_PRIVILEGES. Succeeds also when some are not held; the last
// error is then ERROR_NOT_ALL_ASSIGNED (1300), else 0.
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, PTOKEN_PRIVILEGES newState,
                           DWORD bufferLength, PTOKEN_PRIVILEGES previousState,
                           LPDWORD returnLength);
// The identifier of a privilege name on this system (system null or this
// computer); ERROR_NO_SUCH_PRIVILEGE (1313) for an unknown name.
BOOL LookupPrivilegeValueA(LPCSTR system, LPCSTR name, PLUID luid);

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD s0,
                              DWORD s1, DWORD s2, DWORD s3, DWORD s4, DWORD s5, DWORD s6,
                              DWORD s7, PSID *sid);
PVOID FreeSid(PSID sid);
BOOL IsValidSid(PSID sid);
BOOL EqualSid(PSID a, PSID b);
DWORD GetLengthSid(PSID sid);
PSID_IDENTIFIER_AUTHORITY GetSidIdentifierAuthority(PSID sid);
BYTE *GetSidSubAuthorityCount(PSID sid);
DWORD *GetSidSubAuthority(PSID sid, DWORD index);

// For the layer's own checks (hives, system access lists, the Security
// event log): true when the privilege is held and enabled in the token that
// applies to the calling thread.
bool platPrivilegeEnabled(const char *name);

// A token for another user, as a logon would give; for impersonation and
// tests. The caller closes it with CloseHandle.
HANDLE platMakeUserToken(unsigned uid, unsigned gid);

// Privileges, the administrator test and SID text over the platform's
// security tokens. Owns nothing beyond one call: every token handle and
// privilege list is released on every path. Never enables a privilege the
// token does not hold.

#include "ntsec.h"

#include "trace.h"
#include "vdmem.h"
#include "winerr.h"

#include <cstdio>
#include <cstring>

namespace {

// Looks the name up and sets the attributes of the first matching entry.
int setTokenPrivilege(TOKEN_PRIVILEGES *privileges, const char *privilegeName, DWORD attributes) {
  LUID luid;
  if (!LookupPrivilegeValueA(nullptr, privilegeName, &luid)) {
    // The code is saved before the trace call, since work done while tracing could replace the
    // thread's last error.
    int rc = static_cast<int>(GetLastError());
    trLogPrintf(__FILE__, __LINE__, TF_GENERAL,
                "enableTokenPrivilege(%s): LookupPrivilegeValue(): Win32 RC=%d\n", privilegeName,
                rc);
    return rc;
  }
  for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
    if (privileges->Privileges[i].Luid.LowPart == luid.LowPart) {
      privileges->Privileges[i].Attributes = attributes;
      break;
    }
  }
  return 0;
}

// Works as read, modify, write: it reads the token's whole privilege list, changes the attributes
// of the named entry in that copy, and hands the full list back. The other entries go back with
// the attributes just read. Both access rights are needed, TOKEN_QUERY for the read and
// TOKEN_ADJUST_PRIVILEGES for the write.
int changePrivilege(const char *privilegeName, bool enable) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_ADJUST_PRIVILEGES, &token))
    return static_cast<int>(GetLastError());
  int rc = 0;
  TOKEN_PRIVILEGES *list = nullptr;
  DWORD size = 0;
  // The call with no buffer is expected to fail with ERROR_INSUFFICIENT_BUFFER and leave the
  // needed byte count in size; another error ends the attempt.
  if (!GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size) &&
      GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    rc = static_cast<int>(GetLastError());
  } else if ((list = static_cast<TOKEN_PRIVILEGES *>(vdmemAlloc(size, __FILE__, __LINE__))) ==
             nullptr) {
    rc = static_cast<int>(ERROR_NOT_ENOUGH_MEMORY);
  } else if (!GetTokenInformation(token, TokenPrivileges, list, size, &size)) {
    rc = static_cast<int>(GetLastError());
  } else {
    rc = enable ? enableTokenPrivilege(list, privilegeName)
                : disableTokenPrivilege(list, privilegeName);
    // A partial assignment is reported by the call as success: so is ours.
    if (rc == 0 && !AdjustTokenPrivileges(token, FALSE, list, size, nullptr, nullptr))
      rc = static_cast<int>(GetLastError());
  }
  // list is still null when the size query or the allocation failed, while the token is open on
  // every path that gets here.
  if (list) vdmemFree(list, __FILE__, __LINE__);
  CloseHandle(token);
  return rc;
}

} // namespace

int enableTokenPrivilege(TOKEN_PRIVILEGES *privileges, const char *privilegeName) {
  return setTokenPrivilege(privileges, privilegeName, NTSEC_PRIV_ENABLED);
}

int disableTokenPrivilege(TOKEN_PRIVILEGES *privileges, const char *privilegeName) {
  return setTokenPrivilege(privileges, privilegeName, NTSEC_PRIV_DISABLED);
}

int psEnablePrivilege(const char *privilegeName) { return changePrivilege(privilegeName, true); }

int psDisablePrivilege(const char *privilegeName) { return changePrivilege(privilegeName, false); }

int psIsAdministrator() {
  HANDLE token = nullptr;
  // A thread that impersonates has its own token, and that one decides. TRUE makes the access
  // check for opening it use the process's identity instead of the impersonated one.
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
    // Only a thread without a token falls back to the process token. After another failure the
    // process token might describe a different account, so the answer is 0.
    if (GetLastError() != ERROR_NO_TOKEN) return 0;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return 0;
  }
  int result = 0;
  DWORD size = 0;
  TOKEN_GROUPS *groups = nullptr;
  PSID admins = nullptr;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  // Each step runs only if the one before it succeeded, so a failure anywhere skips the search and
  // leaves result at 0. The SID built here has two subauthorities, 32 and 544.
  if (!GetTokenInformation(token, TokenGroups, nullptr, 0, &size) &&
      GetLastError() == ERROR_INSUFFICIENT_BUFFER &&
      (groups = static_cast<TOKEN_GROUPS *>(vdmemAlloc(size, __FILE__, __LINE__))) != nullptr &&
      GetTokenInformation(token, TokenGroups, groups, size, &size) &&
      AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0,
                               0, 0, 0, 0, 0, &admins)) {
    for (DWORD i = 0; i < groups->GroupCount; ++i) {
      if (EqualSid(groups->Groups[i].Sid, admins)) {
        result = 1;
        break;
      }
    }
  }
  // The SID came from AllocateAndInitializeSid and must go back through FreeSid, whereas groups
  // belongs to the vdmem allocator.
  if (admins) FreeSid(admins);
  if (groups) vdmemFree(groups, __FILE__, __LINE__);
  CloseHandle(token);
  return result;
}

int psSidToText(PSID sid, char *text) {
  if (!IsValidSid(sid) || !text) return 0;
  const SID_IDENTIFIER_AUTHORITY *auth = GetSidIdentifierAuthority(sid);
  const BYTE *v = auth->Value;
  size_t cap = NTSEC_SID_TEXT_SIZE;
  int n = std::snprintf(text, cap, "S-%lu-", static_cast<unsigned long>(SID_REVISION));
  // The authority is a 48-bit number, high byte first. If either top byte is set, it is written as
  // twelve hex digits; otherwise the low four bytes hold it all and print in decimal. Bytes
  // 0,0,0,0,0,5 give "5", making the text "S-1-5" so far.
  if (v[0] != 0 || v[1] != 0) {
    n += std::snprintf(text + n, cap - n, "0x%02hx%02hx%02hx%02hx%02hx%02hx",
                       static_cast<unsigned short>(v[0]), static_cast<unsigned short>(v[1]),
                       static_cast<unsigned short>(v[2]), static_cast<unsigned short>(v[3]),
                       static_cast<unsigned short>(v[4]), static_cast<unsigned short>(v[5]));
  } else {
    unsigned long value = (static_cast<unsigned long>(v[2]) << 24) |
                          (static_cast<unsigned long>(v[3]) << 16) |
                          (static_cast<unsigned long>(v[4]) << 8) | v[5];
    n += std::snprintf(text + n, cap - n, "%lu", value);
  }
  BYTE count = *GetSidSubAuthorityCount(sid);
  // snprintf returns the length it wanted to write, so n could pass cap; the test stops the loop
  // before cap - n would wrap around.
  for (BYTE i = 0; i < count && static_cast<size_t>(n) < cap; ++i)
    n += std::snprintf(text + n, cap - n, "-%lu",
                       static_cast<unsigned long>(*GetSidSubAuthority(sid, i)));
  return 1;
}

int psGetUserSidText(char **sidText) {
  if (!sidText) return static_cast<int>(ERROR_INVALID_PARAMETER);
  *sidText = nullptr;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return static_cast<int>(GetLastError());
  // TOKEN_USER begins with a pointer, hence the alignment, and the SID it points to lies in this
  // same buffer. A SID takes at most 68 bytes, so no size query is needed.
  alignas(8) BYTE buffer[256];
  DWORD size = 0;
  BOOL ok = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
  // The error is read before CloseHandle, which could overwrite it.
  int rc = ok ? 0 : static_cast<int>(GetLastError());
  CloseHandle(token);
  if (rc) return rc;
  char text[NTSEC_SID_TEXT_SIZE];
  if (!psSidToText(reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid, text))
    return static_cast<int>(ERROR_INVALID_SID);
  *sidText = vdmemStrdup(text, __FILE__, __LINE__);
  return *sidText ? 0 : static_cast<int>(ERROR_NOT_ENOUGH_MEMORY);
}

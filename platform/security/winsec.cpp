// Security tokens over the effective user: SIDs, groups, privileges and
// thread impersonation. Owns the process token's privilege state (shared by
// every handle to it) and each thread's impersonation token. Privileges are
// only ever enabled where the token holds them; nothing here changes the
// host's credentials.

#include "winsec.h"

#include "platsettings.h"
#include "winerr.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace {

// Builds each token's facts from a uid and gid and hands them out behind handles that share one
// TokenState, so a privilege changed through one handle shows through the others. OpenProcessToken
// reaches the cached state through processState, while ImpersonateSelf gives the thread a copy and
// SetThreadToken the very state behind a handle. platPrivilegeEnabled asks the thread's token
// first and the process's otherwise. g_lock guards the privilege lists, and g_privilegeChanges
// tells each thread when its cached answer has to be worked out again.
struct PrivilegeName {
  const char *name;
  DWORD luid;
};

// Identifiers as Windows NT numbers them.
constexpr PrivilegeName kPrivileges[] = {
    {"SeCreateTokenPrivilege", 2},   {"SeAssignPrimaryTokenPrivilege", 3},
    {"SeLockMemoryPrivilege", 4},    {"SeIncreaseQuotaPrivilege", 5},
    {"SeMachineAccountPrivilege", 6}, {"SeTcbPrivilege", 7},
    {"SeSecurityPrivilege", 8},      {"SeTakeOwnershipPrivilege", 9},
    {"SeLoadDriverPrivilege", 10},   {"SeSystemProfilePrivilege", 11},
    {"SeSystemtimePrivilege", 12},   {"SeProfileSingleProcessPrivilege", 13},
    {"SeIncreaseBasePriorityPrivilege", 14}, {"SeCreatePagefilePrivilege", 15},
    {"SeCreatePermanentPrivilege", 16}, {"SeBackupPrivilege", 17},
    {"SeRestorePrivilege", 18},      {"SeShutdownPrivilege", 19},
    {"SeDebugPrivilege", 20},        {"SeAuditPrivilege", 21},
    {"SeSystemEnvironmentPrivilege", 22}, {"SeChangeNotifyPrivilege", 23},
    {"SeRemoteShutdownPrivilege", 24},
};
// Must agree with the numbers in kPrivileges, because makeState adds privileges by these values
// and platPrivilegeEnabled compares them with what LookupPrivilegeValueA finds there.
constexpr DWORD kLuidSecurity = 8, kLuidBackup = 17, kLuidRestore = 18, kLuidChangeNotify = 23;

struct Sid {
  BYTE authority[6];
  std::vector<DWORD> subs;
};

Sid makeSid(BYTE authority, std::vector<DWORD> subs) {
  Sid s{{0, 0, 0, 0, 0, authority}, std::move(subs)};
  return s;
}

// A SID takes 8 fixed bytes, then 4 for each sub-authority: S-1-5-32-544 has two and takes 16.
// GetTokenInformation sums this to size its buffer, so it must match what writeSid writes.
size_t sidBytes(const Sid &s) { return 8 + 4 * s.subs.size(); }

void writeSid(const Sid &s, BYTE *out) {
  out[0] = SID_REVISION;
  out[1] = static_cast<BYTE>(s.subs.size());
  std::memcpy(out + 2, s.authority, 6);
  for (size_t i = 0; i < s.subs.size(); ++i) std::memcpy(out + 8 + 4 * i, &s.subs[i], 4);
}

// The facts of one token; the process token's are shared by all its handles.
struct TokenState {
  Sid user;
  std::vector<Sid> groups;
  std::vector<LUID_AND_ATTRIBUTES> privileges;
};

std::shared_ptr<TokenState> makeState(unsigned uid, unsigned gid) {
  auto t = std::make_shared<TokenState>();
  t->user = makeSid(22, {1, uid});
  t->groups.push_back(makeSid(22, {2, gid}));
  t->groups.push_back(makeSid(1, {0}));    // Everyone
  t->groups.push_back(makeSid(5, {11}));   // Authenticated Users
  auto add = [&](DWORD luid, DWORD attrs) {
    LUID_AND_ATTRIBUTES p{};
    p.Luid.LowPart = luid;
    p.Attributes = attrs;
    t->privileges.push_back(p);
  };
  // The Administrators group and three more privileges come with uid 0 alone, and these privileges
  // start disabled: a program has to enable them through AdjustTokenPrivileges before
  // platPrivilegeEnabled answers true.
  if (uid == 0) {
    t->groups.push_back(makeSid(5, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}));
    add(kLuidSecurity, 0);
    add(kLuidBackup, 0);
    add(kLuidRestore, 0);
  }
  add(kLuidChangeNotify, SE_PRIVILEGE_ENABLED | SE_PRIVILEGE_ENABLED_BY_DEFAULT);
  return t;
}

std::mutex g_lock;
std::shared_ptr<TokenState> g_process;
uid_t g_processUid = static_cast<uid_t>(-1);

// The effective user is read once: nothing in the product changes it, and
// the token is asked for on every file a restore writes. A forked child
// reads it again (a child may drop its rights before it asks).
std::atomic<bool> g_uidRead{false};
// Every change that can change what a privilege check answers: a token's
// privileges adjusted, a process token made again, a thread's token set or
// taken away (platPrivilegeEnabled keeps its last answer until it moves).
std::atomic<uint64_t> g_privilegeChanges{0};
void notePrivilegeChange() { g_privilegeChanges.fetch_add(1, std::memory_order_acq_rel); }
// The handler runs in the child after a fork. Rereading the uid alone would leave a cached
// privilege answer standing, so the counter moves too; processState then compares the new uid with
// g_processUid.
const int g_forkHook = pthread_atfork(nullptr, nullptr, [] {
  g_uidRead.store(false);
  notePrivilegeChange();
});

// Reached only through processState, under g_lock, which is what protects the plain static uid.
uid_t effectiveUid() {
  static uid_t uid = 0;
  if (!g_uidRead.load()) {
    uid = geteuid();
    g_uidRead.store(true);
  }
  return uid;
}
thread_local std::shared_ptr<TokenState> t_thread;

// The process token follows the effective user; it is made again when that
// changes (a forked child that dropped its rights gets a token without them).
std::shared_ptr<TokenState> processState() {
  std::lock_guard<std::mutex> g(g_lock);
  (void)g_forkHook;
  const uid_t uid = effectiveUid();
  // Rebuilding replaces the pointer and leaves the old state to the handles that still share it;
  // they keep the rights it had.
  if (!g_process || g_processUid != uid) {
    g_processUid = uid;
    g_process = makeState(uid, getegid());
    notePrivilegeChange();
  }
  return g_process;
}

struct TokenObject : PlatObject {
  std::shared_ptr<TokenState> state;
  DWORD access = 0;
};

// The caller owns the new object. Only the handle is new: the state is shared, and access limits
// what this handle may do with it, as tested in GetTokenInformation and AdjustTokenPrivileges.
BOOL handOut(std::shared_ptr<TokenState> state, DWORD access, PHANDLE token) {
  auto *t = new TokenObject;
  t->state = std::move(state);
  t->access = access;
  *token = static_cast<PlatObject *>(t);
  return TRUE;
}

BYTE *sidBytesOf(PSID sid) { return static_cast<BYTE *>(sid); }

} // namespace

BOOL OpenProcessToken(HANDLE process, DWORD access, PHANDLE token) {
  if (!token) return platFail(ERROR_INVALID_PARAMETER);
  if (process != GetCurrentProcess()) return platFail(ERROR_ACCESS_DENIED);
  return handOut(processState(), access, token);
}

BOOL OpenThreadToken(HANDLE thread, DWORD access, BOOL /*openAsSelf*/, PHANDLE token) {
  if (!token) return platFail(ERROR_INVALID_PARAMETER);
  if (thread != GetCurrentThread()) return platFail(ERROR_ACCESS_DENIED);
  if (!t_thread) return platFail(ERROR_NO_TOKEN);
  return handOut(t_thread, access, token);
}

BOOL ImpersonateSelf(int /*level*/) {
  // Called before g_lock is taken: processState locks the same non-recursive mutex and would
  // deadlock inside. The copy is made under the lock because another thread may be adjusting the
  // process's privileges.
  auto p = processState();
  std::lock_guard<std::mutex> g(g_lock);
  t_thread = std::make_shared<TokenState>(*p);
  notePrivilegeChange();
  return TRUE;
}

BOOL SetThreadToken(PHANDLE thread, HANDLE token) {
  if (thread) return platFail(ERROR_ACCESS_DENIED);
  if (!token) {
    t_thread.reset();
    notePrivilegeChange();
    return TRUE;
  }
  auto *t = platObject<TokenObject>(token);
  if (!t) return platFail(ERROR_INVALID_HANDLE);
  // Shares the state instead of copying it, so later adjustments through this handle apply to the
  // thread as well.
  t_thread = t->state;
  notePrivilegeChange();
  return TRUE;
}

BOOL RevertToSelf() {
  t_thread.reset();
  notePrivilegeChange();
  return TRUE;
}

BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS cls, LPVOID info, DWORD length,
                         LPDWORD returnLength) {
  auto *t = platObject<TokenObject>(token);
  if (!t) return platFail(ERROR_INVALID_HANDLE);
  if (!(t->access & TOKEN_QUERY)) return platFail(ERROR_ACCESS_DENIED);
  if (!returnLength) return platFail(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> g(g_lock);
  const TokenState &s = *t->state;
  // Each record is laid out as Windows does: the fixed part, then the SIDs
  // it points to, in the same buffer.
  size_t need = 0;
  // This first pass only measures, so a short or null buffer is refused before a byte of it is
  // written, with the needed size already in *returnLength. The second pass must lay out exactly
  // what this one counted.
  switch (cls) {
  case TokenUser: need = sizeof(TOKEN_USER) + sidBytes(s.user); break;
  case TokenGroups:
    need = offsetof(TOKEN_GROUPS, Groups) + s.groups.size() * sizeof(SID_AND_ATTRIBUTES);
    for (const auto &sid : s.groups) need += sidBytes(sid);
    break;
  case TokenPrivileges:
    need = offsetof(TOKEN_PRIVILEGES, Privileges) +
           s.privileges.size() * sizeof(LUID_AND_ATTRIBUTES);
    break;
  default: return platFail(ERROR_INVALID_PARAMETER);
  }
  *returnLength = static_cast<DWORD>(need);
  if (!info || length < need) return platFail(ERROR_INSUFFICIENT_BUFFER);
  auto *base = static_cast<BYTE *>(info);
  std::memset(base, 0, need);
  switch (cls) {
  case TokenUser: {
    auto *u = static_cast<TOKEN_USER *>(info);
    BYTE *sid = base + sizeof(TOKEN_USER);
    writeSid(s.user, sid);
    u->User.Sid = sid;
    break;
  }
  case TokenGroups: {
    auto *gr = static_cast<TOKEN_GROUPS *>(info);
    gr->GroupCount = static_cast<DWORD>(s.groups.size());
    // The SIDs start behind the whole array of group records, and next moves by each SID's own
    // length, since they differ: 16 bytes for the primary group, 12 for Everyone. The stored
    // pointers lead into this buffer, so a copy of it elsewhere still points here.
    BYTE *next = base + offsetof(TOKEN_GROUPS, Groups) + s.groups.size() * sizeof(SID_AND_ATTRIBUTES);
    for (size_t i = 0; i < s.groups.size(); ++i) {
      writeSid(s.groups[i], next);
      gr->Groups[i].Sid = next;
      gr->Groups[i].Attributes = SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED;
      next += sidBytes(s.groups[i]);
    }
    break;
  }
  case TokenPrivileges: {
    auto *pr = static_cast<TOKEN_PRIVILEGES *>(info);
    pr->PrivilegeCount = static_cast<DWORD>(s.privileges.size());
    for (size_t i = 0; i < s.privileges.size(); ++i) pr->Privileges[i] = s.privileges[i];
    break;
  }
  }
  return TRUE;
}

BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, PTOKEN_PRIVILEGES newState,
                           DWORD /*bufferLength*/, PTOKEN_PRIVILEGES previousState,
                           LPDWORD returnLength) {
  auto *t = platObject<TokenObject>(token);
  if (!t) return platFail(ERROR_INVALID_HANDLE);
  if (!(t->access & TOKEN_ADJUST_PRIVILEGES)) return platFail(ERROR_ACCESS_DENIED);
  if (previousState || returnLength) return platFail(ERROR_NOT_SUPPORTED);
  std::lock_guard<std::mutex> g(g_lock);
  // Moved while g_lock is held and before the list changes: a reader that already sees the new
  // number waits on the lock and finds the finished state, and one that used the old number will
  // look again.
  notePrivilegeChange();
  TokenState &s = *t->state;
  if (disableAll) {
    for (auto &p : s.privileges) p.Attributes &= ~SE_PRIVILEGE_ENABLED;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  if (!newState) return platFail(ERROR_INVALID_PARAMETER);
  bool allAssigned = true;
  for (DWORD i = 0; i < newState->PrivilegeCount; ++i) {
    const LUID_AND_ATTRIBUTES &want = newState->Privileges[i];
    bool held = false;
    for (auto it = s.privileges.begin(); it != s.privileges.end(); ++it) {
      if (it->Luid.LowPart != want.Luid.LowPart || it->Luid.HighPart != want.Luid.HighPart)
        continue;
      held = true;
      if (want.Attributes & SE_PRIVILEGE_REMOVED) {
        // Removal is lasting for this state: later calls no longer find the privilege and report
        // it as not assigned. The erase invalidates the iterator, so the loop has to be left at
        // once.
        s.privileges.erase(it);
      } else if (want.Attributes & SE_PRIVILEGE_ENABLED) {
        it->Attributes |= SE_PRIVILEGE_ENABLED;
      } else {
        it->Attributes &= ~SE_PRIVILEGE_ENABLED;
      }
      break;
    }
    if (!held) allAssigned = false;
  }
  // TRUE alone does not mean that each request was met; the last error tells. Asking for one held
  // and one unheld privilege enables the first and leaves ERROR_NOT_ALL_ASSIGNED.
  SetLastError(allAssigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
  return TRUE;
}

BOOL LookupPrivilegeValueA(LPCSTR system, LPCSTR name, PLUID luid) {
  if (!name || !luid) return platFail(ERROR_INVALID_PARAMETER);
  // A null or empty system means this computer; otherwise the name, with or without two leading
  // backslashes, must equal the configured one regardless of case.
  if (system && *system) {
    const char *sys = system[0] == '\\' && system[1] == '\\' ? system + 2 : system;
    if (strcasecmp(sys, platSettings().computer.c_str()) != 0) return platFail(ERROR_BAD_NETPATH);
  }
  for (const auto &p : kPrivileges) {
    if (strcasecmp(p.name, name) == 0) {
      luid->LowPart = p.luid;
      luid->HighPart = 0;
      return TRUE;
    }
  }
  return platFail(ERROR_NO_SUCH_PRIVILEGE);
}

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD s0,
                              DWORD s1, DWORD s2, DWORD s3, DWORD s4, DWORD s5, DWORD s6,
                              DWORD s7, PSID *sid) {
  if (!authority || !sid || count > 8) return platFail(ERROR_INVALID_PARAMETER);
  const DWORD subs[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
  // One zeroed block holds the SID, 8 + 4 * count bytes, so count 2 gives 16. Sub-authorities past
  // count are dropped. The block belongs to the caller and goes back through FreeSid, which pairs
  // free with this calloc.
  auto *out = static_cast<BYTE *>(std::calloc(1, 8 + 4u * count));
  if (!out) return platFail(ERROR_NOT_ENOUGH_MEMORY);
  out[0] = SID_REVISION;
  out[1] = count;
  std::memcpy(out + 2, authority->Value, 6);
  std::memcpy(out + 8, subs, 4u * count);
  *sid = out;
  return TRUE;
}

PVOID FreeSid(PSID sid) {
  std::free(sid);
  return nullptr;
}

BOOL IsValidSid(PSID sid) {
  const BYTE *b = sidBytesOf(sid);
  // Looks at the first two bytes only, so the caller must vouch that the rest of the record is
  // there. The limit of 15 sub-authorities bounds a SID at 68 bytes.
  return b && b[0] == SID_REVISION && b[1] <= SID_MAX_SUB_AUTHORITIES;
}

DWORD GetLengthSid(PSID sid) {
  if (!IsValidSid(sid)) return 0;
  return 8 + 4u * sidBytesOf(sid)[1];
}

BOOL EqualSid(PSID a, PSID b) {
  if (!IsValidSid(a) || !IsValidSid(b)) return platFail(ERROR_INVALID_SID);
  DWORD la = GetLengthSid(a);
  // Cleared so that FALSE with error 0 means two valid but different SIDs, and FALSE with
  // ERROR_INVALID_SID means that they could not be compared.
  SetLastError(ERROR_SUCCESS);
  return la == GetLengthSid(b) && std::memcmp(a, b, la) == 0;
}

PSID_IDENTIFIER_AUTHORITY GetSidIdentifierAuthority(PSID sid) {
  return reinterpret_cast<PSID_IDENTIFIER_AUTHORITY>(sidBytesOf(sid) + 2);
}

BYTE *GetSidSubAuthorityCount(PSID sid) { return sidBytesOf(sid) + 1; }

DWORD *GetSidSubAuthority(PSID sid, DWORD index) {
  // Points into the SID itself, so a write through it changes the SID. Neither argument is checked
  // here: index must be below the count in byte 1.
  return reinterpret_cast<DWORD *>(sidBytesOf(sid) + 8 + 4 * index);
}

bool platPrivilegeEnabled(const char *name) {
  // Asked for every object a scan reads the security of, nearly always for
  // one name: the value found for the name asked last is kept.
  // The answer too, while no token changed since it was found.
  struct Known {
    std::string name;
    LUID luid{};
    uint64_t changes = 0;
    bool answered = false, enabled = false;
  };
  thread_local Known known;
  // Read before the token is looked at. If the token changes meanwhile, the answer is filed under
  // the older number and the next call works it out again; read afterwards, a stale answer could
  // pass for current.
  const uint64_t changes = g_privilegeChanges.load(std::memory_order_acquire);
  LUID luid;
  if (name && !known.name.empty() && known.name == name) {
    if (known.answered && known.changes == changes) return known.enabled;
    luid = known.luid;
  } else {
    if (!LookupPrivilegeValueA(nullptr, name, &luid)) return false;
    known.name = name;
    known.luid = luid;
  }
  auto s = t_thread ? t_thread : processState();
  bool enabled = false;
  {
    std::lock_guard<std::mutex> g(g_lock);
    for (const auto &p : s->privileges)
      if (p.Luid.LowPart == luid.LowPart && (p.Attributes & SE_PRIVILEGE_ENABLED)) enabled = true;
  }
  known.changes = changes;
  known.answered = true;
  known.enabled = enabled;
  return enabled;
}

HANDLE platMakeUserToken(unsigned uid, unsigned gid) {
  HANDLE h = nullptr;
  handOut(makeState(uid, gid), TOKEN_QUERY | TOKEN_ADJUST_PRIVILEGES | TOKEN_IMPERSONATE, &h);
  return h;
}

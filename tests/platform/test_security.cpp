// Security tokens: the administrator's groups and privileges, privileges
// refused to other users, SID helpers, thread tokens, and the process
// start calls.

#include "winapi.h"

#include "testsupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// These tests open process and thread tokens, query and adjust them, and check that
// platPrivilegeEnabled follows every change; two more start shell commands. The helper here asks
// twice, first with no buffer to learn the size and then with a buffer of that size, and the
// returned bytes must outlive any structure pointer cast into them. A privilege set through one
// handle changes the token of the whole process, so tests that enable one switch it off again
// before they end. Checks that need uid 0 are skipped or left out for other users.
std::vector<BYTE> tokenInfo(HANDLE token, TOKEN_INFORMATION_CLASS cls) {
  DWORD need = 0;
  EXPECT_FALSE(GetTokenInformation(token, cls, nullptr, 0, &need));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::vector<BYTE> buf(need);
  EXPECT_TRUE(GetTokenInformation(token, cls, buf.data(), need, &need));
  return buf;
}

bool tokenHasAdmins(HANDLE token) {
  auto buf = tokenInfo(token, TokenGroups);
  // This points into buf, so buf has to stay alive until the loop is done.
  auto *groups = reinterpret_cast<TOKEN_GROUPS *>(buf.data());
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  // The count of 2 means only the first two values are used and the zeros are filler. The result
  // is S-1-5-32-544, the built-in Administrators group.
  EXPECT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                       DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &admins));
  bool found = false;
  for (DWORD i = 0; i < groups->GroupCount; ++i)
    if (EqualSid(groups->Groups[i].Sid, admins)) found = true;
  FreeSid(admins);
  return found;
}

// Sets a privilege's enabled state; returns the last error after the call.
DWORD setPrivilege(HANDLE token, const char *name, bool enable) {
  TOKEN_PRIVILEGES tp{};
  tp.PrivilegeCount = 1;
  EXPECT_TRUE(LookupPrivilegeValueA(nullptr, name, &tp.Privileges[0].Luid));
  tp.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
  // The call returns TRUE even when the token does not hold the privilege. Only the last error
  // tells the cases apart, ERROR_SUCCESS or ERROR_NOT_ALL_ASSIGNED, so it is read at once, before
  // another call can change it.
  EXPECT_TRUE(AdjustTokenPrivileges(token, FALSE, &tp, sizeof tp, nullptr, nullptr));
  return GetLastError();
}

} // namespace

TEST(PlatformSecurity, AdministratorHoldsTheBackupPrivilegesDisabledUntilEnabled) {
  if (geteuid() != 0) GTEST_SKIP() << "needs uid 0";
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_ADJUST_PRIVILEGES, &token));
  EXPECT_TRUE(tokenHasAdmins(token));
  // Holding a privilege is not the same as having it on: it starts disabled, even for an
  // administrator.
  EXPECT_FALSE(platPrivilegeEnabled(SE_BACKUP_NAME));
  EXPECT_EQ(setPrivilege(token, SE_BACKUP_NAME, true), ERROR_SUCCESS);
  EXPECT_TRUE(platPrivilegeEnabled(SE_BACKUP_NAME));
  // Another handle to the process token sees the change.
  HANDLE second = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &second));
  auto buf = tokenInfo(second, TokenPrivileges);
  auto *privs = reinterpret_cast<TOKEN_PRIVILEGES *>(buf.data());
  // Stays false when the list has no entry with this LUID, so a missing privilege fails the test
  // just as a disabled one does.
  bool enabled = false;
  for (DWORD i = 0; i < privs->PrivilegeCount; ++i)
    if (privs->Privileges[i].Luid.LowPart == 17)
      enabled = privs->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED;
  EXPECT_TRUE(enabled);
  // Query-only access cannot adjust.
  TOKEN_PRIVILEGES tp{};
  // The handle was opened with TOKEN_QUERY alone, so the request is refused for its access rights
  // although it names no privilege at all.
  EXPECT_FALSE(AdjustTokenPrivileges(second, FALSE, &tp, sizeof tp, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(setPrivilege(token, SE_BACKUP_NAME, false), ERROR_SUCCESS);
  EXPECT_FALSE(platPrivilegeEnabled(SE_BACKUP_NAME));
  EXPECT_TRUE(CloseHandle(second));
  EXPECT_TRUE(CloseHandle(token));
  EXPECT_FALSE(CloseHandle(token));  // stale handle refused
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(PlatformSecurity, OtherUsersCannotEnableThePrivileges) {
  if (geteuid() != 0) GTEST_SKIP() << "needs uid 0 to become another user";
  // The parent has its token before the fork: the child that drops its
  // rights must not keep the user it inherited.
  HANDLE mine = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &mine));
  // Opening the token was the whole point, so the handle is not needed any longer.
  CloseHandle(mine);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The group ids are dropped before the user ids, because a process that has given up uid 0 may
  // no longer change its groups. Test assertions made in the child would not reach the parent, so
  // each step has its own exit code from 10 to 17. Leaving through _exit keeps the child from
  // running the rest of the tests or flushing output buffers it inherited.
  if (pid == 0) {
    // Child: run as nobody; failures become the exit code.
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(10);
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_ADJUST_PRIVILEGES, &token))
      _exit(11);
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    if (!LookupPrivilegeValueA(nullptr, SE_RESTORE_NAME, &tp.Privileges[0].Luid)) _exit(12);
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // Success is expected here even though nothing gets enabled; the refusal shows only in the
    // last error, which the next line checks.
    if (!AdjustTokenPrivileges(token, FALSE, &tp, sizeof tp, nullptr, nullptr)) _exit(13);
    if (GetLastError() != ERROR_NOT_ALL_ASSIGNED) _exit(14);
    if (platPrivilegeEnabled(SE_RESTORE_NAME)) _exit(15);
    DWORD need = 0;
    // This call is made just for the size it stores in need, so its result is ignored.
    GetTokenInformation(token, TokenGroups, nullptr, 0, &need);
    std::vector<BYTE> buf(need);
    if (!GetTokenInformation(token, TokenGroups, buf.data(), need, &need)) _exit(16);
    auto *groups = reinterpret_cast<TOKEN_GROUPS *>(buf.data());
    for (DWORD i = 0; i < groups->GroupCount; ++i) {
      PSID s = groups->Groups[i].Sid;
      // The count is tested first, so that index 1 is read only from a SID that has it.
      if (*GetSidSubAuthorityCount(s) == 2 && *GetSidSubAuthority(s, 1) == 544) _exit(17);
    }
    CloseHandle(token);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A child killed by a signal has no exit code, so this must hold before the code is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PlatformSecurity, PrivilegeNamesAndSidHelpers) {
  LUID luid{};
  ASSERT_TRUE(LookupPrivilegeValueA(nullptr, SE_SECURITY_NAME, &luid));
  EXPECT_EQ(luid.LowPart, 8u);
  EXPECT_FALSE(LookupPrivilegeValueA(nullptr, "SeNoSuchPrivilege", &luid));
  EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_PRIVILEGE);

  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID a = nullptr, b = nullptr, c = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, 32, 544, 0, 0, 0, 0, 0, 0, &a));
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, 32, 544, 0, 0, 0, 0, 0, 0, &b));
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, 32, 545, 0, 0, 0, 0, 0, 0, &c));
  EXPECT_TRUE(IsValidSid(a));
  // A SID takes 8 bytes plus 4 for each subauthority: 8 + 2 * 4 = 16.
  EXPECT_EQ(GetLengthSid(a), 16u);
  // The two were allocated separately, so equality has to come from their contents and not from
  // their addresses.
  EXPECT_TRUE(EqualSid(a, b));
  EXPECT_FALSE(EqualSid(a, c));
  // The authority is six bytes with the highest first, so a small value such as 5 sits in the last
  // one.
  EXPECT_EQ(GetSidIdentifierAuthority(a)->Value[5], 5);
  EXPECT_EQ(*GetSidSubAuthorityCount(a), 2);
  EXPECT_EQ(*GetSidSubAuthority(c, 1), 545u);
  FreeSid(a);
  FreeSid(b);
  FreeSid(c);
}

TEST(PlatformSecurity, ThreadTokenIsSeparateFromTheProcessToken) {
  HANDLE t = nullptr;
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &t));
  EXPECT_EQ(GetLastError(), ERROR_NO_TOKEN);

  // Asked with the privilege on in the process token first, so that the
  // answer for the same name must change with the thread's token.
  HANDLE process = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_ADJUST_PRIVILEGES, &process));
  // Remembered so that the test works for any user: the steps that need the privilege run only for
  // an administrator, and for others the expected answer is false throughout.
  const bool admin = tokenHasAdmins(process);
  if (admin) {
    ASSERT_EQ(setPrivilege(process, SE_BACKUP_NAME, true), ERROR_SUCCESS);
    EXPECT_TRUE(platPrivilegeEnabled(SE_BACKUP_NAME));
  }
  HANDLE other = platMakeUserToken(1234, 1234);
  // A null thread means the calling thread.
  ASSERT_TRUE(SetThreadToken(nullptr, other));
  ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &t));
  auto buf = tokenInfo(t, TokenUser);
  PSID user = reinterpret_cast<TOKEN_USER *>(buf.data())->User.Sid;
  // A plain user's SID has authority 22 here and carries the uid, 1234, at index 1.
  EXPECT_EQ(GetSidIdentifierAuthority(user)->Value[5], 22);
  EXPECT_EQ(*GetSidSubAuthority(user, 1), 1234u);
  EXPECT_FALSE(tokenHasAdmins(t));
  // The privilege may still be on in the process token, but while the thread has its own token
  // that one decides.
  EXPECT_FALSE(platPrivilegeEnabled(SE_BACKUP_NAME));
  CloseHandle(t);
  ASSERT_TRUE(RevertToSelf());
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &t));
  EXPECT_EQ(platPrivilegeEnabled(SE_BACKUP_NAME), admin) << "the process token's answer again";
  if (admin) {
    // Another thread's own token does not change this thread's answer.
    std::thread([&] {
      // The new thread ends without reverting. The join comes before the next check, so this
      // thread asks after the other one has already used its token.
      ASSERT_TRUE(SetThreadToken(nullptr, other));
      EXPECT_FALSE(platPrivilegeEnabled(SE_BACKUP_NAME));
    }).join();
    EXPECT_TRUE(platPrivilegeEnabled(SE_BACKUP_NAME));
    EXPECT_EQ(setPrivilege(process, SE_BACKUP_NAME, false), ERROR_SUCCESS);
  }
  EXPECT_TRUE(CloseHandle(process));
  CloseHandle(other);
}

TEST(PlatformProcess, ShellCommandsReportTheirExitStatus) {
  EXPECT_EQ(platRunAndWait("exit 0"), 0);
  EXPECT_EQ(platRunAndWait("exit 7"), 7);
  // The shell kills itself, so there is no exit status to pass on and the result is -1.
  EXPECT_EQ(platRunAndWait("kill -9 $$"), -1);
}

TEST(PlatformProcess, DetachedStartReportsOnlyWhetherItStarted) {
  vldtest::TempDir d;
  std::string marker = d.file("ran");
  // The command ends with 3, yet the start counts as a success because only the launch is
  // reported.
  EXPECT_TRUE(platStartDetached({"/bin/sh", "-c", "echo x > '" + marker + "'; exit 3"}));
  // The start does not wait for the command, so the marker is polled for up to 200 * 10 ms, about
  // two seconds.
  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i) Sleep(10);
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_FALSE(platStartDetached({d.file("no-such-program")}));
  EXPECT_FALSE(platStartDetached({d.path()}));  // a folder cannot be executed
  EXPECT_FALSE(platStartDetached({}));
}

TEST(PlatformSecurity, EachPrivilegeNameAskedInTurnAnswersForItself) {
  if (geteuid() != 0) GTEST_SKIP() << "needs uid 0";
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_ADJUST_PRIVILEGES, &token));
  ASSERT_EQ(setPrivilege(token, SE_BACKUP_NAME, true), ERROR_SUCCESS);
  ASSERT_EQ(setPrivilege(token, SE_RESTORE_NAME, false), ERROR_SUCCESS);
  // One buffer holding each name in turn, as a caller's own text would.
  char name[64];
  const struct {
    const char *name;
    bool enabled;
  } asked[] = {{SE_BACKUP_NAME, true}, {SE_RESTORE_NAME, false}, {SE_BACKUP_NAME, true},
               {"SeNoSuchPrivilege", false}, {SE_RESTORE_NAME, false}, {SE_BACKUP_NAME, true}};
  // The buffer's address is the same on every pass while its text changes, so an answer remembered
  // by pointer would be wrong. Backup (on) and restore (off) take turns, with an unknown name
  // between them that must answer false without disturbing the others.
  for (const auto &a : asked) {
    SCOPED_TRACE(a.name);
    std::snprintf(name, sizeof name, "%s", a.name);
    EXPECT_EQ(a.enabled, platPrivilegeEnabled(name));
  }
  // A change of the token is seen at once for a name just asked.
  EXPECT_EQ(setPrivilege(token, SE_BACKUP_NAME, false), ERROR_SUCCESS);
  EXPECT_FALSE(platPrivilegeEnabled(SE_BACKUP_NAME));
  EXPECT_EQ(setPrivilege(token, SE_RESTORE_NAME, true), ERROR_SUCCESS);
  EXPECT_TRUE(platPrivilegeEnabled(SE_RESTORE_NAME));
  // Both privileges are off again from here, as later tests in the same process expect.
  EXPECT_EQ(setPrivilege(token, SE_RESTORE_NAME, false), ERROR_SUCCESS);
  EXPECT_TRUE(CloseHandle(token));
}

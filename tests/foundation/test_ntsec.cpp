// Privileges, the administrator test and SID text of the client core.

#include "ntsec.h"

#include "trace_capture.h"
#include "vdmem.h"
#include "winapi.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The enabled state of a privilege in the process token, read back through
// the platform.
bool enabledInToken(const char *name) { return platPrivilegeEnabled(name); }

// Owns the raw bytes of one SID. The pointer from sid() leads into the vector, so it is valid only
// while this object lives and its bytes are not resized.
struct SidBytes {
  std::vector<BYTE> bytes;
  PSID sid() { return bytes.data(); }
};

// Builds a binary SID: revision 1, the count of sub-authorities, six authority bytes with the most
// significant first, then four bytes for each sub-authority in host order. With two
// sub-authorities that makes 8 + 4 * 2 = 16 bytes. The authority list must hold exactly six bytes,
// because the copy is bounded by the list and not by the field.
SidBytes makeSid(std::initializer_list<BYTE> authority, std::initializer_list<DWORD> subs) {
  SidBytes s;
  s.bytes.resize(8 + 4 * subs.size());
  s.bytes[0] = 1;
  s.bytes[1] = static_cast<BYTE>(subs.size());
  std::copy(authority.begin(), authority.end(), s.bytes.begin() + 2);
  size_t i = 8;
  for (DWORD v : subs) {
    std::memcpy(&s.bytes[i], &v, 4);
    i += 4;
  }
  return s;
}

} // namespace

TEST(NtSecurity, AdministratorEnablesAndDisablesTheBackupPrivileges) {
  if (geteuid() != 0) GTEST_SKIP() << "needs uid 0";
  EXPECT_EQ(psIsAdministrator(), 1);
  // Each round ends with the privilege disabled, so the enabled state does not carry over to later
  // tests in this process.
  for (const char *name : {SE_BACKUP_NAME, SE_RESTORE_NAME, SE_SECURITY_NAME}) {
    EXPECT_EQ(psEnablePrivilege(name), 0) << name;
    EXPECT_TRUE(enabledInToken(name)) << name;
    EXPECT_EQ(psDisablePrivilege(name), 0) << name;
    EXPECT_FALSE(enabledInToken(name)) << name;
  }
}

TEST(NtSecurity, PrivilegesNotHeldAndUnknownNames) {
  // A token that does not hold the privilege is written back unchanged and
  // the call still succeeds; an unknown name gives the lookup's code.
  if (geteuid() == 0) {
    // The ids are dropped in a child because giving up all three user ids cannot be undone, and
    // later tests still need uid 0.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The group goes first: once the user id is dropped, the process may no longer change its
      // group. Exit codes 10 to 13 tell the parent which step failed, and _exit keeps the child
      // from running the parent's exit handlers or flushing its copied output buffers.
      if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(10);
      if (psIsAdministrator() != 0) _exit(11);
      if (psEnablePrivilege(SE_BACKUP_NAME) != 0) _exit(12);
      // The call before this reports success even when nothing was enabled, so the state has to be
      // read back separately.
      if (platPrivilegeEnabled(SE_BACKUP_NAME)) _exit(13);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit status has a meaning only after a normal exit, so a child ended by a signal must
    // stop the test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  // The capture has to exist before the two failing calls whose log lines are searched below.
  vldtest::TraceCapture capture;
  EXPECT_EQ(psEnablePrivilege("SeNoSuchPrivilege"), 1313);
  EXPECT_EQ(psDisablePrivilege("SeOtherPrivilege"), 1313);
  // Both paths leave the same line in the error log.
  EXPECT_TRUE(capture.logged(
      "enableTokenPrivilege(SeNoSuchPrivilege): LookupPrivilegeValue(): Win32 RC=1313"));
  EXPECT_TRUE(capture.logged(
      "enableTokenPrivilege(SeOtherPrivilege): LookupPrivilegeValue(): Win32 RC=1313"));
}

TEST(NtSecurity, TokenPrivilegeListIsChangedInPlace) {
  // The structure ends in an array declared with one entry, so room for two is counted from the
  // array's offset. The vector zero-fills the buffer, which leaves the high part of both LUIDs at
  // 0.
  std::vector<BYTE> buf(offsetof(TOKEN_PRIVILEGES, Privileges) + 2 * sizeof(LUID_AND_ATTRIBUTES));
  auto *list = reinterpret_cast<TOKEN_PRIVILEGES *>(buf.data());
  list->PrivilegeCount = 2;
  list->Privileges[0].Luid.LowPart = 23;  // change notify
  // This 3 is compared again further down to show that an entry with another LUID is not written.
  list->Privileges[0].Attributes = 3;
  list->Privileges[1].Luid.LowPart = 17;  // backup
  list->Privileges[1].Attributes = 0;
  EXPECT_EQ(enableTokenPrivilege(list, SE_BACKUP_NAME), 0);
  EXPECT_EQ(list->Privileges[1].Attributes, NTSEC_PRIV_ENABLED);
  EXPECT_EQ(list->Privileges[0].Attributes, 3u);
  EXPECT_EQ(disableTokenPrivilege(list, SE_BACKUP_NAME), 0);
  EXPECT_EQ(list->Privileges[1].Attributes, NTSEC_PRIV_DISABLED);
  EXPECT_EQ(enableTokenPrivilege(list, SE_RESTORE_NAME), 0);  // not listed: unchanged
  EXPECT_EQ(list->Privileges[0].Attributes, 3u);
  EXPECT_EQ(list->Privileges[1].Attributes, NTSEC_PRIV_DISABLED);
  EXPECT_EQ(enableTokenPrivilege(list, "SeBogus"), 1313);
}

// An authority whose two top bytes are zero is printed in decimal: bytes 1, 2, 3, 4 give 16777216
// + 131072 + 768 + 4 = 16909060. When either top byte is set, all six bytes are printed as twelve
// hex digits after 0x. A SID without sub-authorities ends after the authority.
TEST(NtSecurity, SidText) {
  struct Case {
    SidBytes sid;
    const char *text;
  };
  std::vector<Case> cases;
  cases.push_back({makeSid({0, 0, 0, 0, 0, 5}, {32, 544}), "S-1-5-32-544"});
  cases.push_back({makeSid({0, 0, 0, 0, 0, 1}, {0}), "S-1-1-0"});
  cases.push_back({makeSid({0, 0, 0, 0, 0, 22}, {1, 4294967295u}), "S-1-22-1-4294967295"});
  cases.push_back({makeSid({0, 0, 1, 2, 3, 4}, {7}), "S-1-16909060-7"});
  cases.push_back({makeSid({0, 1, 0, 0, 0, 0xff}, {7}), "S-1-0x0001000000ff-7"});
  cases.push_back({makeSid({0xab, 0, 0, 0, 0, 0}, {}), "S-1-0xab0000000000"});
  for (auto &c : cases) {
    char text[NTSEC_SID_TEXT_SIZE];
    ASSERT_EQ(psSidToText(c.sid.sid(), text), 1) << c.text;
    EXPECT_STREQ(text, c.text);
  }
  // The longest SID fits the text buffer.
  SidBytes longest = makeSid({0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
                             {4294967295u, 4294967295u, 4294967295u, 4294967295u, 4294967295u,
                              4294967295u, 4294967295u, 4294967295u, 4294967295u, 4294967295u,
                              4294967295u, 4294967295u, 4294967295u, 4294967295u, 4294967295u});
  char text[NTSEC_SID_TEXT_SIZE];
  ASSERT_EQ(psSidToText(longest.sid(), text), 1);
  // "S-1-" takes 4 characters, "0x" with twelve digits 14, and each of the 15 sub-authorities a
  // dash and ten digits. That is 183 characters, so the buffer needs at least 184 bytes with the
  // terminator.
  EXPECT_EQ(std::strlen(text), 4u + 14u + 15u * 11u);
  // Everything but the revision is well formed, so the 0 below can only come from the revision
  // check.
  SidBytes bad = makeSid({0, 0, 0, 0, 0, 5}, {1});
  bad.bytes[0] = 2;  // wrong revision
  EXPECT_EQ(psSidToText(bad.sid(), text), 0);
}

TEST(NtSecurity, UserSidTextIsTheProcessUser) {
  char *text = nullptr;
  // On success the caller owns the text and must release it with vdmemFree.
  ASSERT_EQ(psGetUserSidText(&text), 0);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), "S-1-22-1-" + std::to_string(geteuid()));
  vdmemFree(text, __FILE__, __LINE__);
}

TEST(NtSecurity, ImpersonatingThreadIsTestedWithItsOwnToken) {
  if (geteuid() != 0) GTEST_SKIP() << "needs uid 0";
  ASSERT_EQ(psIsAdministrator(), 1);
  HANDLE user = platMakeUserToken(1000, 1000);
  // A null thread handle means the calling thread. Its token now takes precedence over the process
  // token until RevertToSelf.
  ASSERT_TRUE(SetThreadToken(nullptr, user));
  // A failure here does not end the test, so RevertToSelf still runs and later tests do not
  // inherit the user token.
  EXPECT_EQ(psIsAdministrator(), 0);
  RevertToSelf();
  EXPECT_EQ(psIsAdministrator(), 1);
  CloseHandle(user);
}

// Named streams and file security descriptors through a test drive table
// (C: NTFS, F: FAT): streams kept in the side store, found without regard
// to case, read-only with their file, gone with it; descriptors made from
// the host owner, group and mode, the same bytes each time, stored when
// set, the system access list behind the security privilege, and by-name
// access refused to others than the owner where the mode does not let
// everyone read.

#include "platreplace.h"
#include "winapi.h"
#include "winsecdesc.h"

#include "testsupport.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Machine : vldtest::TestMachine {
  Machine() : TestMachine({"c", "f"}, {{'C', "c", "type=NTFS"}, {'F', "f", "type=FAT"}}) {}
  std::string c(const std::string &rel) const { return tmp.file("c/" + rel); }
};

class FileExtras : public ::testing::Test {
 protected:
  Machine m;
  vldtest::ScopedPlatform p{m.drives};
  void SetUp() override { vldtest::writeFile(m.c("f.txt"), "data"); }
};

bool putStream(const char *path, const std::string &data, DWORD disposition = CREATE_ALWAYS) {
  HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  bool ok = WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &put, nullptr);
  CloseHandle(h);
  return ok;
}

std::string getStream(const char *path) {
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "error " + std::to_string(GetLastError());
  char buf[256];
  DWORD got = 0;
  ReadFile(h, buf, sizeof buf, &got, nullptr);
  CloseHandle(h);
  return std::string(buf, got);
}

Bytes descriptor(const char *path, SECURITY_INFORMATION info, DWORD *error = nullptr) {
  DWORD needed = 0;
  if (error) *error = 0;
  if (GetFileSecurityA(path, info, nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    if (error) *error = GetLastError();
    return {};
  }
  Bytes b(needed);
  if (!GetFileSecurityA(path, info, b.data(), needed, &needed)) {
    if (error) *error = GetLastError();
    return {};
  }
  return b;
}

uint32_t le32(const Bytes &b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

} // namespace

TEST_F(FileExtras, NamedStreamsLiveBesideTheirFileUntilItGoes) {
  EXPECT_FALSE(platHasNamedStreams("C:\\f.txt"));
  EXPECT_EQ("error 2", getStream("C:\\f.txt:AFP_Info")) << "missing stream";
  const PlatReplaceSyncs before = platReplaceSyncs();
  ASSERT_TRUE(putStream("C:\\f.txt:AFP_Info", "first"));
  // The first stream makes the object's folder in the side store, whose
  // birth stamp is synced before and after its rename.
  EXPECT_EQ(platReplaceSyncs().files - before.files, 1u);
  EXPECT_EQ(platReplaceSyncs().folders - before.folders, 1u);
  EXPECT_TRUE(platHasNamedStreams("C:\\f.txt"));
  EXPECT_EQ("first", getStream("C:\\F.TXT:afp_info")) << "names ignore case";
  EXPECT_EQ("data", vldtest::readFile(m.c("f.txt"))) << "the unnamed stream is untouched";
  ASSERT_TRUE(putStream("C:\\f.txt:AFP_Info", "2nd"));
  EXPECT_EQ("2nd", getStream("C:\\f.txt:AFP_Info")) << "CREATE_ALWAYS replaces";
  EXPECT_FALSE(putStream("C:\\f.txt:AFP_Info", "x", CREATE_NEW));
  EXPECT_EQ(ERROR_FILE_EXISTS, GetLastError());

  // Size and truncation through the handle.
  HANDLE h = CreateFileA("C:\\f.txt:AFP_Info", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  EXPECT_EQ(3u, GetFileSize(h, nullptr));
  SetFilePointer(h, 1, nullptr, FILE_BEGIN);
  EXPECT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(1u, GetFileSize(h, nullptr));
  CloseHandle(h);

  // A read-only file's streams cannot be written; a FAT drive has none.
  ASSERT_TRUE(SetFileAttributesA("C:\\f.txt", FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(putStream("C:\\f.txt:AFP_Info", "no"));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  ASSERT_TRUE(SetFileAttributesA("C:\\f.txt", FILE_ATTRIBUTE_NORMAL));
  vldtest::writeFile(m.tmp.file("f/x.txt"), "x");
  EXPECT_FALSE(putStream("F:\\x.txt:AFP_Info", "no"));
  EXPECT_EQ(ERROR_INVALID_NAME, GetLastError());
  EXPECT_FALSE(putStream("C:\\f.txt:", "no")) << "an empty stream name";
  EXPECT_EQ(ERROR_INVALID_NAME, GetLastError());

  // Renaming keeps the streams; deleting drops them, and a new file on the
  // same name starts without any.
  ASSERT_TRUE(MoveFileA("C:\\f.txt", "C:\\g.txt"));
  EXPECT_EQ("2", getStream("C:\\g.txt:AFP_Info"));
  ASSERT_TRUE(DeleteFileA("C:\\g.txt"));
  EXPECT_FALSE(platHasNamedStreams("C:\\g.txt"));
  vldtest::writeFile(m.c("g.txt"), "new");
  EXPECT_EQ("error 2", getStream("C:\\g.txt:AFP_Info"));
}

TEST_F(FileExtras, DescriptorsComeFromOwnerGroupAndModeTheSameEachTime) {
  ASSERT_EQ(0, ::chmod(m.c("f.txt").c_str(), 0640));
  struct stat st;
  ASSERT_EQ(0, ::stat(m.c("f.txt").c_str(), &st));
  Bytes owner = descriptor("C:\\f.txt", OWNER_SECURITY_INFORMATION);
  ASSERT_EQ(20u + 16u, owner.size());
  EXPECT_EQ(Bytes({1, 0, 0x00, 0x80}), Bytes(owner.begin(), owner.begin() + 4)) << "self-relative";
  EXPECT_EQ(20u, le32(owner, 4)) << "owner right behind the header";
  EXPECT_EQ(Bytes({1, 2, 0, 0, 0, 0, 0, 22}), Bytes(owner.begin() + 20, owner.begin() + 28));
  EXPECT_EQ(1u, le32(owner, 28));
  EXPECT_EQ(st.st_uid, le32(owner, 32)) << "S-1-22-1-uid";
  Bytes group = descriptor("C:\\f.txt", GROUP_SECURITY_INFORMATION);
  ASSERT_EQ(36u, group.size());
  EXPECT_EQ(2u, le32(group, 28));
  EXPECT_EQ(st.st_gid, le32(group, 32)) << "S-1-22-2-gid";

  // 0640: owner read and write, group read, nobody else.
  Bytes dacl = descriptor("C:\\f.txt", DACL_SECURITY_INFORMATION);
  ASSERT_GE(dacl.size(), 28u);
  EXPECT_EQ(0x8004, dacl[2] | (dacl[3] << 8)) << "DACL present";
  size_t acl = le32(dacl, 16);
  EXPECT_EQ(2, dacl[acl + 4]) << "two entries";
  EXPECT_EQ(FILE_GENERIC_READ | FILE_GENERIC_WRITE, le32(dacl, acl + 8 + 4));
  EXPECT_EQ(Bytes(dacl), descriptor("C:\\f.txt", DACL_SECURITY_INFORMATION)) << "the same bytes again";

  // Several parts at once; too small a buffer gives the size.
  DWORD needed = 0;
  uint8_t small[8];
  EXPECT_FALSE(GetFileSecurityA("C:\\f.txt", OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION,
                                small, sizeof small, &needed));
  EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
  EXPECT_EQ(20u + 16u + 16u, needed);
}

TEST_F(FileExtras, SetPartsAreStoredAndTheSystemListNeedsThePrivilege) {
  // The SACL: 1314 without SeSecurityPrivilege, by name and on opening a handle for it.
  DWORD error = 0;
  descriptor("C:\\f.txt", SACL_SECURITY_INFORMATION, &error);
  EXPECT_EQ(ERROR_PRIVILEGE_NOT_HELD, error);
  EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileA("C:\\f.txt", GENERIC_READ | ACCESS_SYSTEM_SECURITY, 0, nullptr,
                                              OPEN_EXISTING, 0, nullptr));
  EXPECT_EQ(ERROR_PRIVILEGE_NOT_HELD, GetLastError());

  // A DACL set by its owner is stored and given back as set.
  Bytes set = {1, 0, 0x04, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0,
               2, 0, 28, 0, 1, 0, 0, 0,                              // ACL, one entry
               0, 0, 20, 0, 0x89, 0, 0x12, 0,                        // allow, read
               1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};                  // S-1-1-0
  ASSERT_TRUE(SetFileSecurityA("C:\\f.txt", DACL_SECURITY_INFORMATION, set.data()));
  EXPECT_EQ(set, descriptor("C:\\f.txt", DACL_SECURITY_INFORMATION));
  EXPECT_TRUE(platValidSecurityDescriptor(set.data(), static_cast<DWORD>(set.size())));

  // Malformed descriptors: refused by the check and by the call.
  for (size_t cut : {size_t{19}, size_t{27}, set.size() - 1})
    EXPECT_FALSE(platValidSecurityDescriptor(set.data(), static_cast<DWORD>(cut))) << cut;
  Bytes bad = set;
  bad[22] = 200;  // the ACL claims more than the descriptor holds
  EXPECT_FALSE(platValidSecurityDescriptor(bad.data(), static_cast<DWORD>(bad.size())));
  Bytes noOwner = {1, 0, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(SetFileSecurityA("C:\\f.txt", OWNER_SECURITY_INFORMATION, noOwner.data()));
  EXPECT_EQ(ERROR_INVALID_SECURITY_DESCR, GetLastError());

  // On FAT there is no security to set.
  vldtest::writeFile(m.tmp.file("f/x.txt"), "x");
  EXPECT_FALSE(SetFileSecurityA("F:\\x.txt", DACL_SECURITY_INFORMATION, set.data()));
  EXPECT_EQ(ERROR_NOT_SUPPORTED, GetLastError());

  if (geteuid() != 0) return;  // the rest enables the privilege
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
  TOKEN_PRIVILEGES tp{};
  tp.PrivilegeCount = 1;
  ASSERT_TRUE(LookupPrivilegeValueA(nullptr, SE_SECURITY_NAME, &tp.Privileges[0].Luid));
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &tp, sizeof tp, nullptr, nullptr));
  Bytes sacl = descriptor("C:\\f.txt", SACL_SECURITY_INFORMATION, &error);
  EXPECT_EQ(0u, error);
  EXPECT_EQ(20u, sacl.size()) << "no audit list set: the header alone";

  // Someone else's file that others may not read: refused by name, given
  // through a handle opened for the system list.
  ASSERT_EQ(0, ::chown(m.c("f.txt").c_str(), 4545, 4545));
  ASSERT_EQ(0, ::chmod(m.c("f.txt").c_str(), 0600));
  descriptor("C:\\f.txt", OWNER_SECURITY_INFORMATION, &error);
  EXPECT_EQ(ERROR_ACCESS_DENIED, error);
  HANDLE h = CreateFileA("C:\\f.txt", GENERIC_READ | ACCESS_SYSTEM_SECURITY, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  uint8_t buf[64];
  DWORD needed = 0;
  ASSERT_TRUE(GetKernelObjectSecurity(h, OWNER_SECURITY_INFORMATION, buf, sizeof buf, &needed));
  EXPECT_EQ(4545u, le32(Bytes(buf, buf + needed), 32));
  // An owner set through the handle reaches the host.
  Bytes owner = {1, 0, 0x00, 0x80, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                 1, 2, 0, 0, 0, 0, 0, 22, 1, 0, 0, 0, 0x39, 0x30, 0, 0};  // S-1-22-1-12345
  EXPECT_FALSE(SetFileSecurityA("C:\\f.txt", OWNER_SECURITY_INFORMATION, owner.data()));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError()) << "not the owner by name";
  ASSERT_TRUE(SetKernelObjectSecurity(h, OWNER_SECURITY_INFORMATION, owner.data()));
  CloseHandle(h);
  struct stat st;
  ASSERT_EQ(0, ::stat(m.c("f.txt").c_str(), &st));
  EXPECT_EQ(12345u, st.st_uid);
  // A plain read handle may read but not write the parts, nor reach the SACL.
  h = CreateFileA("C:\\f.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  EXPECT_TRUE(GetKernelObjectSecurity(h, GROUP_SECURITY_INFORMATION, buf, sizeof buf, &needed));
  EXPECT_FALSE(GetKernelObjectSecurity(h, SACL_SECURITY_INFORMATION, buf, sizeof buf, &needed));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  EXPECT_FALSE(SetKernelObjectSecurity(h, DACL_SECURITY_INFORMATION, set.data()));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  CloseHandle(h);
  tp.Privileges[0].Attributes = 0;
  AdjustTokenPrivileges(token, FALSE, &tp, sizeof tp, nullptr, nullptr);
  CloseHandle(token);
}

namespace {

// A one-part self-relative descriptor: a SID at the owner or group offset,
// or an access list with the control bit that says it is present.
Bytes onePart(SECURITY_INFORMATION part, const Bytes &body) {
  Bytes d = {1, 0, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const size_t at = part == OWNER_SECURITY_INFORMATION ? 4 : part == GROUP_SECURITY_INFORMATION ? 8
                    : part == SACL_SECURITY_INFORMATION ? 12 : 16;
  d[at] = 20;
  if (part == DACL_SECURITY_INFORMATION) d[2] = 0x04;
  if (part == SACL_SECURITY_INFORMATION) d[2] = 0x10;
  d.resize(20 + body.size());
  std::copy(body.begin(), body.end(), d.begin() + 20);
  return d;
}

Bytes unixSid(uint8_t kind, uint32_t id) {
  return {1, 2, 0, 0, 0, 0, 0, 22, kind, 0, 0, 0, static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8),
          static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 24)};
}

std::string storedItem(const std::string &host) {
  char buf[1024];
  ssize_t n = ::getxattr(host.c_str(), "user.vld.sd", buf, sizeof buf);
  return n < 0 ? std::string("none") : std::string(buf, static_cast<size_t>(n));
}

void enableSecurityPrivilege(bool on) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
  TOKEN_PRIVILEGES tp{};
  tp.PrivilegeCount = 1;
  ASSERT_TRUE(LookupPrivilegeValueA(nullptr, SE_SECURITY_NAME, &tp.Privileges[0].Luid));
  tp.Privileges[0].Attributes = on ? SE_PRIVILEGE_ENABLED : 0;
  ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &tp, sizeof tp, nullptr, nullptr));
  CloseHandle(token);
}

constexpr SECURITY_INFORMATION kBits[4] = {OWNER_SECURITY_INFORMATION, GROUP_SECURITY_INFORMATION,
                                           DACL_SECURITY_INFORMATION, SACL_SECURITY_INFORMATION};

// One-part descriptors the tables set.
struct SampleParts {
  const Bytes me = onePart(OWNER_SECURITY_INFORMATION, unixSid(1, geteuid()));
  const Bytes other = onePart(OWNER_SECURITY_INFORMATION, unixSid(1, 12345));
  const Bytes group = onePart(GROUP_SECURITY_INFORMATION, unixSid(2, getegid()));
  const Bytes dacl = onePart(DACL_SECURITY_INFORMATION, {2, 0, 28, 0, 1, 0, 0, 0, 0, 0, 20, 0, 0x89, 0, 0x12, 0,
                                                         1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0});
  const Bytes sacl = onePart(SACL_SECURITY_INFORMATION, {2, 0, 8, 0, 0, 0, 0, 0});
  const Bytes noOwner = {1, 0, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
};

// Two objects (client and host names) left with the same stored item, host
// owner and group, and the same descriptor of every part.
void expectSameSecurity(const char *what, const std::string &pa, const std::string &pb, const std::string &ha,
                        const std::string &hb) {
  EXPECT_EQ(storedItem(hb), storedItem(ha)) << what;
  struct stat sa, sb;
  ASSERT_EQ(0, ::stat(ha.c_str(), &sa));
  ASSERT_EQ(0, ::stat(hb.c_str(), &sb));
  EXPECT_EQ(sb.st_uid, sa.st_uid) << what;
  EXPECT_EQ(sb.st_gid, sa.st_gid) << what;
  for (SECURITY_INFORMATION bit : kBits) {
    DWORD ea = 0, eb = 0;
    const Bytes ga = descriptor(pa.c_str(), bit, &ea), gb = descriptor(pb.c_str(), bit, &eb);
    EXPECT_EQ(eb, ea) << what << " part " << bit;
    EXPECT_EQ(gb, ga) << what << " part " << bit;
  }
}

} // namespace

// The parts set together (as a restore sets them) leave the object as four
// calls one after the other do, and stop where those calls would.
TEST_F(FileExtras, PartsSetTogetherLeaveWhatFourCallsLeave) {
  const bool root = geteuid() == 0;
  const SampleParts sp;
  const Bytes &me = sp.me, &other = sp.other, &group = sp.group, &dacl = sp.dacl, &sacl = sp.sacl,
              &noOwner = sp.noOwner;
  struct Case {
    const char *what;
    const Bytes *parts[4];
    bool privilege;
    bool needsRoot;
    DWORD code;
    DWORD done;
  } cases[] = {
      {"all four", {&me, &group, &dacl, &sacl}, true, true, ERROR_SUCCESS, 4},
      {"without the system list", {&me, &group, &dacl, nullptr}, false, false, ERROR_SUCCESS, 4},
      {"the system list without the privilege", {&me, &group, &dacl, &sacl}, false, false,
       ERROR_PRIVILEGE_NOT_HELD, 3},
      {"a malformed owner", {&noOwner, &group, &dacl, nullptr}, false, false, ERROR_INVALID_SECURITY_DESCR, 0},
      {"a DACL alone", {nullptr, nullptr, &dacl, nullptr}, false, false, ERROR_SUCCESS, 4},
      // The host takes the new owner: the group is no longer ours to set by name.
      {"an owner the host takes", {&other, &group, &dacl, nullptr}, false, true, ERROR_ACCESS_DENIED, 1},
  };
  int n = 0;
  for (const Case &c : cases) {
    if (c.needsRoot && !root) continue;
    if (root) enableSecurityPrivilege(c.privilege);
    const std::string a = "t" + std::to_string(n) + "a.txt", b = "t" + std::to_string(n++) + "b.txt";
    vldtest::writeFile(m.c(a), "a");
    vldtest::writeFile(m.c(b), "b");
    const std::string pa = "C:\\" + a, pb = "C:\\" + b;
    const void *desc[4] = {};
    for (int i = 0; i < 4; i++) desc[i] = c.parts[i] ? c.parts[i]->data() : nullptr;
    DWORD done = 99;
    EXPECT_EQ(c.code, platSetFileSecurityParts(pa.c_str(), desc, &done)) << c.what;
    EXPECT_EQ(c.done, done) << c.what;
    // The same through the calls one by one, up to the first refused.
    DWORD code = ERROR_SUCCESS;
    for (int i = 0; i < 4 && code == ERROR_SUCCESS; i++)
      if (c.parts[i] && !SetFileSecurityA(pb.c_str(), kBits[i], const_cast<uint8_t *>(c.parts[i]->data())))
        code = GetLastError();
    EXPECT_EQ(c.code, code) << c.what;
    if (c.done == 0) {
      EXPECT_EQ("none", storedItem(m.c(a))) << c.what << ": nothing of a refused first part is kept";
    }
    if (root) enableSecurityPrivilege(true);
    expectSameSecurity(c.what, pa, pb, m.c(a), m.c(b));
    if (root) enableSecurityPrivilege(false);
  }
  // On FAT: what the first call gives.
  vldtest::writeFile(m.tmp.file("f/x.txt"), "x");
  const void *desc[4] = {nullptr, nullptr, dacl.data(), nullptr};
  DWORD done = 99;
  EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_SUPPORTED), platSetFileSecurityParts("F:\\x.txt", desc, &done));
  EXPECT_EQ(2u, done);
}

// Through a handle (as a restore holds the file it wrote) the parts leave
// what four SetKernelObjectSecurity calls through such a handle leave, stop
// where they would, and keep the parts that were stored and not given.
TEST_F(FileExtras, PartsSetThroughAHandleLeaveWhatFourHandleCallsLeave) {
  if (geteuid() != 0) GTEST_SKIP() << "a handle for the system list needs the privilege (uid 0)";
  const SampleParts sp;
  const Bytes &me = sp.me, &other = sp.other, &group = sp.group, &dacl = sp.dacl, &sacl = sp.sacl,
              &noOwner = sp.noOwner;
  Bytes earlier = dacl;
  earlier[32] = 0xA9;  // another access mask, stored before the case runs
  const Bytes badDacl = onePart(DACL_SECURITY_INFORMATION, {2, 0, 200, 0, 1, 0, 0, 0});
  constexpr DWORD kRestore = GENERIC_WRITE | ACCESS_SYSTEM_SECURITY;
  struct Case {
    const char *what;
    const Bytes *parts[4];
    DWORD access;
    DWORD code;
    DWORD done;
  } cases[] = {
      {"all four", {&me, &group, &dacl, &sacl}, kRestore, ERROR_SUCCESS, 4},
      {"an owner the host takes, then the rest", {&other, &group, &dacl, &sacl}, kRestore, ERROR_SUCCESS, 4},
      {"the owner alone keeps the stored DACL", {&other, nullptr, nullptr, nullptr}, kRestore, ERROR_SUCCESS, 4},
      {"a malformed owner", {&noOwner, &group, &dacl, nullptr}, kRestore, ERROR_INVALID_SECURITY_DESCR, 0},
      {"a malformed DACL after good parts", {&other, &group, &badDacl, &sacl}, kRestore,
       ERROR_INVALID_SECURITY_DESCR, 2},
      {"a write handle without the system list", {&me, &group, &dacl, nullptr}, GENERIC_WRITE,
       ERROR_ACCESS_DENIED, 0},
  };
  enableSecurityPrivilege(true);
  int n = 0;
  for (const Case &c : cases) {
    const std::string a = "h" + std::to_string(n) + "a.txt", b = "h" + std::to_string(n++) + "b.txt";
    vldtest::writeFile(m.c(a), "a");
    vldtest::writeFile(m.c(b), "b");
    const std::string pa = "C:\\" + a, pb = "C:\\" + b;
    ASSERT_TRUE(SetFileSecurityA(pa.c_str(), DACL_SECURITY_INFORMATION, const_cast<uint8_t *>(earlier.data())));
    ASSERT_TRUE(SetFileSecurityA(pb.c_str(), DACL_SECURITY_INFORMATION, const_cast<uint8_t *>(earlier.data())));
    HANDLE ha = CreateFileA(pa.c_str(), c.access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE hb = CreateFileA(pb.c_str(), c.access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, ha);
    ASSERT_NE(INVALID_HANDLE_VALUE, hb);
    const void *desc[4] = {};
    for (int i = 0; i < 4; i++) desc[i] = c.parts[i] ? c.parts[i]->data() : nullptr;
    DWORD done = 99;
    EXPECT_EQ(c.code, platSetFileSecurityPartsOn(ha, desc, &done)) << c.what;
    EXPECT_EQ(c.done, done) << c.what;
    DWORD code = ERROR_SUCCESS;
    for (int i = 0; i < 4 && code == ERROR_SUCCESS; i++)
      if (c.parts[i] && !SetKernelObjectSecurity(hb, kBits[i], const_cast<uint8_t *>(c.parts[i]->data())))
        code = GetLastError();
    EXPECT_EQ(c.code, code) << c.what;
    CloseHandle(ha);
    CloseHandle(hb);
    expectSameSecurity(c.what, pa, pb, m.c(a), m.c(b));
  }
  const void *desc[4] = {nullptr, nullptr, dacl.data(), nullptr};
  DWORD done = 0;
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), platSetFileSecurityPartsOn(nullptr, desc, &done));
  enableSecurityPrivilege(false);
}

// A handle that set an owner keeps what it learned of its file; an owner
// set by name or through another handle in between is still seen, and the
// handle hands its owner on again.
TEST_F(FileExtras, AHandleSeesOwnersSetBesideIt) {
  if (geteuid() != 0) GTEST_SKIP() << "handing on another owner needs uid 0";
  const SampleParts sp;
  enum By { kHandle, kOtherHandle, kName };
  const struct {
    By by;
    bool me;  // the owner is the caller, else the other sample owner
  } steps[] = {{kHandle, true}, {kName, false}, {kHandle, true}, {kOtherHandle, false}, {kHandle, true}};
  vldtest::writeFile(m.c("ka.txt"), "a");
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE h = CreateFileA("C:\\ka.txt", GENERIC_WRITE | WRITE_OWNER, share, nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE other = CreateFileA("C:\\ka.txt", GENERIC_WRITE | WRITE_OWNER, share, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  ASSERT_NE(INVALID_HANDLE_VALUE, other);
  int i = 0;
  for (const auto &step : steps) {
    const std::string what = "step " + std::to_string(i++);
    const Bytes &owner = step.me ? sp.me : sp.other;
    const void *desc[4] = {owner.data(), nullptr, nullptr, nullptr};
    DWORD done = 0;
    switch (step.by) {
    case kHandle: EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), platSetFileSecurityPartsOn(h, desc, &done)) << what; break;
    case kOtherHandle:
      EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), platSetFileSecurityPartsOn(other, desc, &done)) << what;
      break;
    case kName:
      EXPECT_TRUE(SetFileSecurityA("C:\\ka.txt", OWNER_SECURITY_INFORMATION, const_cast<uint8_t *>(owner.data())))
          << what;
      break;
    }
    struct stat st;
    ASSERT_EQ(0, ::stat(m.c("ka.txt").c_str(), &st));
    EXPECT_EQ(step.me, st.st_uid == geteuid()) << what;
  }
  CloseHandle(other);
  CloseHandle(h);
}

// Parts set through the handle that made the file are stored only when the
// file does not already show them: a restore giving a new file the owner,
// group and access list it has from its owner and mode writes no item. A
// file the handle did not make, or a part it does not show, is stored.
TEST_F(FileExtras, AFileMadeByItsHandleStoresOnlyThePartsItDoesNotShow) {
  constexpr SECURITY_INFORMATION kShown = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                          DACL_SECURITY_INFORMATION;
  HANDLE probe = CreateFileA("C:\\probe.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, probe);
  CloseHandle(probe);
  // What a file made here shows, one descriptor per part.
  const Bytes shown = descriptor("C:\\probe.txt", kShown);
  std::string parts[4];
  ASSERT_TRUE(platSplitSecurityDescriptor(shown.data(), static_cast<DWORD>(shown.size()), parts));
  std::string own[3];
  for (int i = 0; i < 3; i++) own[i] = platBuildSecurityDescriptor(parts, kBits[i]);
  const SampleParts sp;
  // The same parts, given again for a file of another mode, are checked
  // against what that file shows.
  struct Case {
    const char *what;
    DWORD disposition;
    DWORD attributes;
    bool otherDacl;
    bool stored;
  } cases[] = {{"made, its own parts", CREATE_NEW, 0, false, false},
               {"made read-only, the same parts", CREATE_NEW, FILE_ATTRIBUTE_READONLY, false, true},
               {"made again, the same parts", CREATE_NEW, 0, false, false},
               {"made, another access list", CREATE_NEW, 0, true, true},
               {"not made by the handle", OPEN_EXISTING, 0, false, true}};
  int n = 0;
  for (const Case &c : cases) {
    const std::string name = "made" + std::to_string(n++) + ".txt", path = "C:\\" + name;
    if (c.disposition == OPEN_EXISTING) vldtest::writeFile(m.c(name), "x");
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE | WRITE_DAC | WRITE_OWNER, 0, nullptr, c.disposition,
                           c.attributes, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << c.what;
    const void *dacl = c.otherDacl ? static_cast<const void *>(sp.dacl.data()) : own[2].data();
    const void *desc[4] = {own[0].data(), own[1].data(), dacl, nullptr};
    DWORD done = 0;
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), platSetFileSecurityPartsOn(h, desc, &done)) << c.what;
    EXPECT_EQ(4u, done) << c.what;
    CloseHandle(h);
    EXPECT_EQ(c.stored, storedItem(m.c(name)) != "none") << c.what;
    EXPECT_EQ(c.otherDacl ? sp.dacl : descriptor("C:\\probe.txt", DACL_SECURITY_INFORMATION),
              descriptor(path.c_str(), DACL_SECURITY_INFORMATION))
        << c.what;
    EXPECT_EQ(descriptor("C:\\probe.txt", OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION),
              descriptor(path.c_str(), OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION))
        << c.what;
  }
}

// A DACL the host's mode bits can express is followed by the mode, by name
// and through a handle, so that a file restored for its owner alone is not
// readable by everyone; the owner's write bit stays the read-only
// attribute's; a list the bits cannot express leaves the mode as it was.
TEST_F(FileExtras, TheModeFollowsADaclItsBitsCanExpress) {
  auto modeOf = [&](const std::string &rel) {
    struct stat st{};
    EXPECT_EQ(0, ::stat(m.c(rel).c_str(), &st)) << rel;
    return st.st_mode & 07777;
  };
  // The DACL a file of each mode shows, taken from a file of that mode.
  auto daclOfMode = [&](mode_t mode) {
    vldtest::writeFile(m.c("model.txt"), "m");
    EXPECT_EQ(0, ::chmod(m.c("model.txt").c_str(), mode));
    return descriptor("C:\\model.txt", DACL_SECURITY_INFORMATION);
  };
  const Bytes ownerOnly = daclOfMode(0600), groupToo = daclOfMode(0750), ownerReadOnly = daclOfMode(0400);
  ASSERT_FALSE(ownerOnly.empty());
  Bytes denied = ownerOnly;
  denied[28] = ACCESS_DENIED_ACE_TYPE;  // the first entry, a deny
  // A file of group 0750 whose group entry names a group the file is not in.
  Bytes otherGroup = groupToo;
  otherGroup[28 + 24 + 8 + 12] ^= 0x5A;  // the second entry's group id
  Bytes inherited = ownerOnly;
  inherited[29] = 0x01;  // inherited by files made in it
  const Bytes everyoneRead = {1, 0, 0x04, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0,
                              2, 0, 28, 0, 1, 0, 0, 0, 0, 0, 20, 0, 0x89, 0, 0x12, 0,
                              1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  struct Case {
    const char *what;
    mode_t before;
    const Bytes *dacl;
    mode_t after;
  } cases[] = {
      {"owner only", 0644, &ownerOnly, 0600},
      {"owner and group, with execute", 0644, &groupToo, 0750},
      {"everyone reads, the owner through everyone", 0600, &everyoneRead, 0644},
      {"a read-only file stays read-only", 0444, &ownerOnly, 0400},
      {"the owner's write bit is the attribute's", 0644, &ownerReadOnly, 0600},
      {"another group's entry grants nothing on the host", 0644, &otherGroup, 0700},
      {"a deny entry: not expressible", 0644, &denied, 0644},
      {"an inheritance flag: not expressible", 0644, &inherited, 0644},
  };
  int n = 0;
  for (const Case &c : cases) {
    for (bool byHandle : {false, true}) {
      const std::string rel = "mode" + std::to_string(n++) + ".txt", path = "C:\\" + rel;
      vldtest::writeFile(m.c(rel), "x");
      ASSERT_EQ(0, ::chmod(m.c(rel).c_str(), c.before));
      if (byHandle) {
        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | WRITE_DAC, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, h) << c.what;
        const void *desc[4] = {nullptr, nullptr, c.dacl->data(), nullptr};
        DWORD done = 0;
        EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), platSetFileSecurityPartsOn(h, desc, &done)) << c.what;
        CloseHandle(h);
      } else {
        EXPECT_TRUE(SetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION,
                                     const_cast<uint8_t *>(c.dacl->data())))
            << c.what;
      }
      EXPECT_EQ(c.after, modeOf(rel)) << c.what << (byHandle ? ", through a handle" : ", by name");
      EXPECT_EQ(*c.dacl, descriptor(path.c_str(), DACL_SECURITY_INFORMATION)) << c.what;
    }
  }
}

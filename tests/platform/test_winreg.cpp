// The file-backed registry: keys and values with their types and bytes,
// case-insensitive names, enumeration, deletion rules, access rights, the
// hive shared between processes, a crash before the rename, and the lock
// of a key's path between processes.

#include "winapi.h"

#include "testsupport.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using vldtest::ScopedPlatform;

namespace {

HKEY create(HKEY root, const char *path, REGSAM access = KEY_READ | KEY_WRITE) {
  HKEY k = nullptr;
  DWORD disp = 0;
  EXPECT_EQ(RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &k,
                            &disp),
            ERROR_SUCCESS)
      << path;
  return k;
}

std::string query(HKEY k, const char *name, DWORD *type = nullptr) {
  BYTE buf[512];
  DWORD size = sizeof buf, t = 0;
  LONG rc = RegQueryValueExA(k, name, nullptr, &t, buf, &size);
  if (rc != ERROR_SUCCESS) return "<rc " + std::to_string(rc) + ">";
  if (type) *type = t;
  return std::string(reinterpret_cast<char *>(buf), size);
}

} // namespace

TEST(Registry, KeysAndValuesKeepTypesAndBytes) {
  ScopedPlatform p;
  DWORD disp = 0;
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\NEB\\VELD", 0, nullptr, 0,
                            KEY_READ | KEY_WRITE, nullptr, &k, &disp),
            ERROR_SUCCESS);
  EXPECT_EQ(disp, REG_CREATED_NEW_KEY);

  const BYTE bin[] = {0, 1, 2, 0xFF, 0};
  DWORD num = 0x01020304;
  ASSERT_EQ(RegSetValueExA(k, "Path", 0, REG_SZ, reinterpret_cast<const BYTE *>("C:\\x"), 5), 0);
  ASSERT_EQ(RegSetValueExA(k, "Blob", 0, REG_BINARY, bin, sizeof bin), 0);
  ASSERT_EQ(RegSetValueExA(k, "Count", 0, REG_DWORD, reinterpret_cast<BYTE *>(&num), 4), 0);
  ASSERT_EQ(RegSetValueExA(k, "Empty", 0, REG_BINARY, nullptr, 0), 0);
  RegCloseKey(k);

  // Reopened by a differently cased path: same key, same bytes.
  HKEY r = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\neb\\veld", 0, KEY_READ, &r), 0);
  DWORD t = 0;
  EXPECT_EQ(query(r, "PATH", &t), std::string("C:\\x\0", 5));
  EXPECT_EQ(t, REG_SZ);
  EXPECT_EQ(query(r, "blob", &t), std::string(reinterpret_cast<const char *>(bin), sizeof bin));
  EXPECT_EQ(t, REG_BINARY);
  EXPECT_EQ(query(r, "Count", &t), std::string("\x04\x03\x02\x01", 4));
  EXPECT_EQ(t, REG_DWORD);
  EXPECT_EQ(query(r, "Empty", &t), "");
  EXPECT_EQ(query(r, "Missing"), "<rc 2>");

  // Size query and a short buffer.
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(r, "Blob", nullptr, nullptr, nullptr, &size), 0);
  EXPECT_EQ(size, sizeof bin);
  BYTE small[2];
  size = sizeof small;
  EXPECT_EQ(RegQueryValueExA(r, "Blob", nullptr, nullptr, small, &size), (LONG)ERROR_MORE_DATA);
  EXPECT_EQ(size, sizeof bin);

  // The same key opened a second time is not created again.
  HKEY again = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Neb\\Veld\\", 0, nullptr, 0, KEY_READ,
                            nullptr, &again, &disp),
            0);
  EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);
  RegCloseKey(again);
  RegCloseKey(r);
}

TEST(Registry, ErrorsAreTheWin32Numbers) {
  ScopedPlatform p;
  HKEY k = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "No\\Such", 0, KEY_READ, &k), (LONG)ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "\\Lead", 0, KEY_READ, &k), (LONG)ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "a\\\\b", 0, KEY_READ, &k), (LONG)ERROR_BAD_PATHNAME);
  std::string longName(256, 'x');
  EXPECT_NE(RegCreateKeyExA(HKEY_LOCAL_MACHINE, longName.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                            &k, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExA(reinterpret_cast<HKEY>(&p), "x", 0, KEY_READ, &k), (LONG)ERROR_INVALID_HANDLE);

  // A key opened for reading cannot be written.
  HKEY w = create(HKEY_LOCAL_MACHINE, "A");
  RegCloseKey(w);
  HKEY ro = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "A", 0, KEY_READ, &ro), 0);
  DWORD v = 1;
  EXPECT_EQ(RegSetValueExA(ro, "v", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4), (LONG)ERROR_ACCESS_DENIED);
  RegCloseKey(ro);
  // A closed handle is refused.
  EXPECT_EQ(RegCloseKey(ro), (LONG)ERROR_INVALID_HANDLE);
}

TEST(Registry, DeleteAndEnumerate) {
  ScopedPlatform p;
  HKEY top = create(HKEY_LOCAL_MACHINE, "Top");
  RegCloseKey(create(top, "Beta\\Inner"));
  RegCloseKey(create(top, "alpha"));
  RegCloseKey(create(top, "Gamma"));

  std::vector<std::string> names;
  char name[PLAT_REG_MAX_NAME + 1];
  for (DWORD i = 0;; ++i) {
    DWORD size = sizeof name;
    LONG rc = RegEnumKeyExA(top, i, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (rc == (LONG)ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(size, strlen(name));
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Beta", "Gamma"}));
  DWORD tiny = 3;
  EXPECT_EQ(RegEnumKeyExA(top, 1, name, &tiny, nullptr, nullptr, nullptr, nullptr), (LONG)ERROR_MORE_DATA);

  // A key with subkeys cannot be deleted; its leaf can, then the key itself.
  EXPECT_EQ(RegDeleteKeyA(top, "Beta"), (LONG)ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(top, "beta\\inner"), 0);
  EXPECT_EQ(RegDeleteKeyA(top, "Beta"), 0);
  EXPECT_EQ(RegDeleteKeyA(top, "Beta"), (LONG)ERROR_FILE_NOT_FOUND);

  // Values enumerate in the order they were set, with data.
  const char *a = "one", *b = "two";
  RegSetValueExA(top, "First", 0, REG_SZ, reinterpret_cast<const BYTE *>(a), 4);
  RegSetValueExA(top, "Second", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE *>(b), 4);
  DWORD size = sizeof name, type = 0, dsize = 16;
  BYTE data[16];
  ASSERT_EQ(RegEnumValueA(top, 1, name, &size, nullptr, &type, data, &dsize), 0);
  EXPECT_STREQ(name, "Second");
  EXPECT_EQ(type, REG_EXPAND_SZ);
  EXPECT_EQ(dsize, 4u);
  size = sizeof name;
  EXPECT_EQ(RegEnumValueA(top, 2, name, &size, nullptr, nullptr, nullptr, nullptr), (LONG)ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(RegDeleteValueA(top, "FIRST"), 0);
  EXPECT_EQ(RegDeleteValueA(top, "First"), (LONG)ERROR_FILE_NOT_FOUND);

  // A handle to a key deleted through another handle reports it.
  HKEY g = nullptr;
  ASSERT_EQ(RegOpenKeyExA(top, "Gamma", 0, KEY_READ | KEY_WRITE, &g), 0);
  ASSERT_EQ(RegDeleteKeyA(top, "Gamma"), 0);
  EXPECT_EQ(RegSetValueExA(g, "x", 0, REG_SZ, reinterpret_cast<const BYTE *>(a), 4), (LONG)ERROR_KEY_DELETED);
  RegCloseKey(g);
  RegCloseKey(top);
}

TEST(Registry, ConnectReachesOnlyThisComputerAndTwoRoots) {
  ScopedPlatform p;
  HKEY k = nullptr;
  EXPECT_EQ(RegConnectRegistryA(nullptr, HKEY_LOCAL_MACHINE, &k), 0);
  RegCloseKey(k);
  std::string self = "\\\\" + platSettings().computer;
  EXPECT_EQ(RegConnectRegistryA(self.c_str(), HKEY_USERS, &k), 0);
  RegCloseKey(k);
  EXPECT_EQ(RegConnectRegistryA("\\\\elsewhere-host-x", HKEY_LOCAL_MACHINE, &k), (LONG)ERROR_BAD_NETPATH);
  EXPECT_EQ(RegConnectRegistryA(nullptr, HKEY_CURRENT_USER, &k), (LONG)ERROR_INVALID_HANDLE);
}

TEST(Registry, TwoProcessesWritingInTurnSeeEachOthersValues) {
  ScopedPlatform p;
  HKEY k = create(HKEY_LOCAL_MACHINE, "Shared");
  DWORD v = 1;
  ASSERT_EQ(RegSetValueExA(k, "Parent", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4), 0);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child sees the parent's value and adds its own.
    BYTE buf[4];
    DWORD size = 4;
    int ok = RegQueryValueExA(k, "Parent", nullptr, nullptr, buf, &size) == 0 && buf[0] == 1;
    DWORD c = 2;
    ok = ok && RegSetValueExA(k, "Child", 0, REG_DWORD, reinterpret_cast<BYTE *>(&c), 4) == 0;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(query(k, "Child"), std::string("\x02\0\0\0", 4));
  EXPECT_EQ(query(k, "Parent"), std::string("\x01\0\0\0", 4));
  RegCloseKey(k);
}

TEST(Registry, CrashBeforeRenameLeavesThePreviousHive) {
  ScopedPlatform p;
  HKEY k = create(HKEY_LOCAL_MACHINE, "Crash");
  ASSERT_EQ(RegSetValueExA(k, "Kept", 0, REG_SZ, reinterpret_cast<const BYTE *>("old"), 4), 0);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platRegSetCrashBeforeRename(true);
    RegSetValueExA(k, "Kept", 0, REG_SZ, reinterpret_cast<const BYTE *>("new"), 4);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 99);  // died between write and rename
  EXPECT_EQ(query(k, "Kept"), std::string("old\0", 4));
  // The store still takes changes after the stray temporary file.
  ASSERT_EQ(RegSetValueExA(k, "Kept", 0, REG_SZ, reinterpret_cast<const BYTE *>("new"), 4), 0);
  EXPECT_EQ(query(k, "Kept"), std::string("new\0", 4));
  RegCloseKey(k);
}

TEST(Registry, AHiveThatCannotBeLockedIsNotTouched) {
  ScopedPlatform p;
  HKEY k = create(HKEY_LOCAL_MACHINE, "Locked");
  ASSERT_EQ(RegSetValueExA(k, "Kept", 0, REG_SZ, reinterpret_cast<const BYTE *>("old"), 4), 0);
  for (int error : {ENOLCK, EIO}) {
    platRegSetLockFailure(error);
    // Neither a write nor a read goes on without the lock.
    EXPECT_EQ(RegSetValueExA(k, "Kept", 0, REG_SZ, reinterpret_cast<const BYTE *>("new"), 4),
              (LONG)ERROR_LOCK_VIOLATION) << error;
    BYTE buf[16];
    DWORD size = sizeof buf;
    EXPECT_EQ(RegQueryValueExA(k, "Kept", nullptr, nullptr, buf, &size), (LONG)ERROR_LOCK_VIOLATION)
        << error;
    platRegSetLockFailure(0);
    EXPECT_EQ(query(k, "Kept"), std::string("old\0", 4)) << error;
  }
  RegCloseKey(k);
}

TEST(Registry, CorruptHiveIsRefusedNotGuessed) {
  ScopedPlatform p;
  RegCloseKey(create(HKEY_LOCAL_MACHINE, "K"));
  std::string hive = p.dir().file("state") + "/registry/HKLM.hive";
  ASSERT_TRUE(std::filesystem::exists(hive)) << hive;
  std::string text = vldtest::readFile(hive);
  // Cut the END line off: a truncated hive.
  vldtest::writeFile(hive, text.substr(0, text.size() - 4));
  HKEY k = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "K", 0, KEY_READ, &k), (LONG)ERROR_BADDB);
  vldtest::writeFile(hive, "VLDHIVE 1\nV 41 1 zz\nEND\n");
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "", 0, KEY_READ, &k), (LONG)ERROR_BADDB);
}

// A fresh registry has the standard keys of a Windows NT computer, empty,
// so that a registry backup finds them; the current user's key is named by
// the user's SID. They stay after a key below one is written.
TEST(Registry, FreshRegistryHasTheStandardKeys) {
  ScopedPlatform p;
  const std::string self = "S-1-22-1-" + std::to_string(geteuid());
  struct Case {
    HKEY root;
    std::string key;
  } cases[] = {{HKEY_LOCAL_MACHINE, "SOFTWARE"}, {HKEY_LOCAL_MACHINE, "SYSTEM"},
               {HKEY_LOCAL_MACHINE, "SECURITY"}, {HKEY_LOCAL_MACHINE, "SAM"},
               {HKEY_LOCAL_MACHINE, "HARDWARE"}, {HKEY_USERS, ".DEFAULT"},
               {HKEY_USERS, self}};
  RegCloseKey(create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Veld"));
  for (const Case &c : cases) {
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyExA(c.root, c.key.c_str(), 0, KEY_READ, &k), ERROR_SUCCESS) << c.key;
    if (k) RegCloseKey(k);
  }
  // Taken away, a standard key stays away until the state is made afresh.
  ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SAM"), ERROR_SUCCESS);
  HKEY gone = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SAM", 0, KEY_READ, &gone), (LONG)ERROR_FILE_NOT_FOUND);
}

// A key path's lock between processes: any case and a handle below it name
// the same lock, other paths are free, a bounded wait ends with the
// time-out while another holder keeps it, and a holder killed outright
// leaves it free.
TEST(Registry, KeyLockIsOnePerPathAndEndsWithItsProcess) {
  ScopedPlatform p;
  PlatRegKeyLock *held = nullptr;
  ASSERT_EQ(platRegLockKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Locks\\Node1", 0, &held), (LONG)ERROR_SUCCESS);
  ASSERT_NE(held, nullptr);
  HKEY below = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Locks");
  const struct {
    HKEY key;
    const char *path;
    DWORD wait;
    LONG rc;
  } cases[] = {
      {HKEY_LOCAL_MACHINE, "software\\locks\\NODE1", 0, (LONG)ERROR_TIMEOUT},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Locks\\Node1\\", 20, (LONG)ERROR_TIMEOUT},
      {below, "node1", 0, (LONG)ERROR_TIMEOUT},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Locks\\Node2", 0, (LONG)ERROR_SUCCESS},
      {HKEY_CURRENT_USER, "SOFTWARE\\Locks\\Node1", 0, (LONG)ERROR_SUCCESS},
      {HKEY_LOCAL_MACHINE, "\\SOFTWARE\\Locks\\Node1", 0, (LONG)ERROR_BAD_PATHNAME},
      {reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x1234)), "Node1", 0, (LONG)ERROR_INVALID_HANDLE},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    PlatRegKeyLock *lock = held;  // every outcome sets it
    const LONG rc = platRegLockKey(c.key, c.path, c.wait, &lock);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(lock != nullptr, c.rc == (LONG)ERROR_SUCCESS);
    if (rc == (LONG)ERROR_SUCCESS && lock != held) platRegUnlockKey(lock);
  }
  RegCloseKey(below);
  platRegUnlockKey(held);

  // Held by another process, which is then killed.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    PlatRegKeyLock *mine = nullptr;
    const char ok = platRegLockKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Locks\\Node1", INFINITE, &mine) == 0 ? 'y' : 'n';
    if (::write(ready[1], &ok, 1) != 1) _exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char got = 0;
  ASSERT_EQ(::read(ready[0], &got, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(got, 'y');
  PlatRegKeyLock *lock = nullptr;
  EXPECT_EQ(platRegLockKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Locks\\Node1", 0, &lock), (LONG)ERROR_TIMEOUT);
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(platRegLockKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Locks\\Node1", INFINITE, &lock), (LONG)ERROR_SUCCESS);
  platRegUnlockKey(lock);
}

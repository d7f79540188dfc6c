// The host calls a look-up costs: finds of one name and of a folder's
// entries, counted by wrapping the host's status and extended-attribute
// calls in this program. A scan reads each entry once, by its name in the
// listed folder; a find of one existing name reads the object once (twice
// through a symbolic link) and lists its metadata items once, with no call
// that is known to fail. What the finds report stays as it was: names,
// kinds, links, attributes stored beside the object.

#include "winapi.h"
#include "winsecdesc.h"

#include "testsupport.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Host calls made since the last reset, and those that failed.
std::atomic<int> g_calls{0}, g_failed{0};
// The calls counted are those naming a path; statx by path relative to a
// folder's descriptor counts too.
std::atomic<int> g_byFullPath{0};
// Item reads and listings through a descriptor, counted apart (they walk
// no path).
std::atomic<int> g_fdReads{0}, g_fdLists{0};
// The host call that lists extended attributes relative to a folder.
constexpr long kListXattrAt = 465;

template <class F>
F realOf(const char *name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

template <class R>
R counted(R r, const char *path) {
  ++g_calls;
  if (r < 0) ++g_failed;
  if (path && path[0] == '/') ++g_byFullPath;
  return r;
}

} // namespace

extern "C" {

int statx(int dirfd, const char *path, int flags, unsigned mask, struct statx *out) {
  static auto real = realOf<int (*)(int, const char *, int, unsigned, struct statx *)>("statx");
  return counted(real(dirfd, path, flags, mask, out), path);
}

int stat(const char *path, struct stat *out) {
  static auto real = realOf<int (*)(const char *, struct stat *)>("stat");
  return counted(real(path, out), path);
}

int lstat(const char *path, struct stat *out) {
  static auto real = realOf<int (*)(const char *, struct stat *)>("lstat");
  return counted(real(path, out), path);
}

ssize_t getxattr(const char *path, const char *name, void *value, size_t size) {
  static auto real = realOf<ssize_t (*)(const char *, const char *, void *, size_t)>("getxattr");
  return counted(real(path, name, value, size), path);
}

ssize_t listxattr(const char *path, char *list, size_t size) {
  static auto real = realOf<ssize_t (*)(const char *, char *, size_t)>("listxattr");
  return counted(real(path, list, size), path);
}

ssize_t fgetxattr(int fd, const char *name, void *value, size_t size) {
  static auto real = realOf<ssize_t (*)(int, const char *, void *, size_t)>("fgetxattr");
  ++g_fdReads;
  return real(fd, name, value, size);
}

ssize_t flistxattr(int fd, char *list, size_t size) {
  static auto real = realOf<ssize_t (*)(int, char *, size_t)>("flistxattr");
  ++g_fdLists;
  return real(fd, list, size);
}

// The host's listing of extended attributes relative to a folder has no
// library wrapper: it goes through syscall, counted here by its number.
long syscall(long number, ...) {
  va_list ap;
  va_start(ap, number);
  long a[5];
  for (long &v : a) v = va_arg(ap, long);
  va_end(ap);
  static auto real = realOf<long (*)(long, ...)>("syscall");
  const long r = real(number, a[0], a[1], a[2], a[3], a[4]);
  if (number == kListXattrAt) counted(r, reinterpret_cast<const char *>(a[1]));
  return r;
}

} // extern "C"

namespace {

struct Machine : vldtest::TestMachine {
  Machine() : TestMachine({"c"}, {{'C', "c", "type=NTFS"}}) {}
  std::string c(const std::string &rel) const { return tmp.file("c/" + rel); }
};

class FindCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(m.c("dir"));
    for (int i = 0; i < kFiles; ++i) vldtest::writeFile(m.c("dir/f" + std::to_string(i) + ".txt"), "data");
    std::filesystem::create_directories(m.c("dir/sub"));
    std::filesystem::create_symlink(m.c("dir/f0.txt"), m.c("dir/link"));
    // One file carries a stored attribute word, as a restored file does.
    WIN32_FIND_DATAA d;
    HANDLE h = FindFirstFileA("C:\\dir\\f1.txt", &d);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FindClose(h);
    ASSERT_TRUE(SetFileAttributesA("C:\\dir\\f1.txt", FILE_ATTRIBUTE_HIDDEN));
  }
  static void reset() {
    g_calls = 0;
    g_failed = 0;
    g_byFullPath = 0;
    g_fdReads = 0;
    g_fdLists = 0;
  }
  static constexpr int kFiles = 40;
  Machine m;
  vldtest::ScopedPlatform p{m.drives};
};

TEST_F(FindCalls, AScanReadsEachEntryOnceByItsNameInTheFolder) {
  // A first scan learns what the drive's file system keeps.
  auto scan = [](std::vector<std::string> *names, std::vector<DWORD> *attrs) {
    WIN32_FIND_DATAA d;
    HANDLE h = FindFirstFileA("C:\\dir\\*", &d);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
      names->push_back(d.cFileName);
      attrs->push_back(d.dwFileAttributes);
    } while (FindNextFileA(h, &d));
    FindClose(h);
  };
  std::vector<std::string> names;
  std::vector<DWORD> attrs;
  scan(&names, &attrs);
  names.clear();
  attrs.clear();
  reset();
  scan(&names, &attrs);
  const int entries = kFiles + 2 + 2;  // the files, sub, link, "." and ".."
  ASSERT_EQ(static_cast<int>(names.size()), entries);
  // A status read and one listing of the metadata items per entry, the
  // folder itself besides; no look-up fails.
  EXPECT_LE(g_calls.load(), 2 * entries + 4);
  EXPECT_EQ(g_failed.load(), 0);
  // The entries are read, and their metadata items listed, by name
  // relative to the listed folder: only the folder's own look-ups and its
  // "." and ".." name full paths (on a host without the relative listing,
  // the listings too).
  char none[8];
  const bool relative = ::syscall(kListXattrAt, AT_FDCWD, ".", 0u, none, size_t{0}) >= 0 || errno != ENOSYS;
  EXPECT_LE(g_byFullPath.load(), relative ? 6 : entries + 4);
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == "f1.txt") {
      EXPECT_EQ(attrs[i], static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
    }
    if (names[i] == "sub") {
      EXPECT_TRUE(attrs[i] & FILE_ATTRIBUTE_DIRECTORY);
    }
    if (names[i] == "f2.txt") {
      EXPECT_EQ(attrs[i], static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
    }
  }
}

TEST_F(FindCalls, AFindOfOneNameReadsTheObjectOnce) {
  struct Case {
    const char *path;
    const char *name;
    DWORD attrs;
    bool link;
    int most;        // host calls at most
    int mostFailed;  // of them failed: the translation's search of a name
                     // spelled in another case tries the spelling first
  } cases[] = {
      {"C:\\dir\\f2.txt", "f2.txt", FILE_ATTRIBUTE_ARCHIVE, false, 3, 0},
      {"C:\\DIR\\F3.TXT", "f3.txt", FILE_ATTRIBUTE_ARCHIVE, false, 6, 2},
      {"C:\\dir\\f1.txt", "f1.txt", FILE_ATTRIBUTE_HIDDEN, false, 4, 0},
      {"C:\\dir\\sub", "sub", FILE_ATTRIBUTE_DIRECTORY, false, 3, 0},
      {"C:\\dir\\link", "link", FILE_ATTRIBUTE_ARCHIVE, true, 4, 0},
  };
  // The first find learns what the drive's file system keeps.
  WIN32_FIND_DATAA d;
  HANDLE first = FindFirstFileA("C:\\dir\\f4.txt", &d);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  FindClose(first);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    reset();
    HANDLE h = FindFirstFileA(c.path, &d);
    const int calls = g_calls.load(), failed = g_failed.load();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FindClose(h);
    EXPECT_STREQ(d.cFileName, c.name);
    EXPECT_EQ(d.dwFileAttributes, c.attrs);
    EXPECT_EQ((platFindEntryKind(d) & PLAT_ENTRY_LINK) != 0, c.link);
    EXPECT_LE(calls, c.most);
    EXPECT_LE(failed, c.mostFailed);
  }
  // Names that do not simply exist still fail as before.
  EXPECT_EQ(FindFirstFileA("C:\\dir\\missing.txt", &d), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(FindFirstFileA("C:\\nodir\\missing.txt", &d), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // A link whose target is missing names nothing that can be looked up.
  std::filesystem::create_symlink(m.c("dir/gone"), m.c("dir/dangling"));
  EXPECT_EQ(FindFirstFileA("C:\\dir\\dangling", &d), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

} // namespace

namespace {

// An open for reading, as a backup opens each file it sends: the object is
// read once by its path and once through the new descriptor, and no look-up
// of a metadata item that is not there is made. Opens that change the file
// still honour its attributes.
TEST_F(FindCalls, AnOpenForReadingMakesNoCallKnownToFail) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL;
  HANDLE first = CreateFileA("C:\\dir\\f4.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  CloseHandle(first);
  for (const char *path : {"C:\\dir\\f2.txt", "C:\\dir\\f1.txt"}) {
    SCOPED_TRACE(path);
    reset();
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr);
    const int calls = g_calls.load(), failed = g_failed.load();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char buf[8] = {};
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &got, nullptr));
    EXPECT_EQ(std::string(buf, got), "data");
    CloseHandle(h);
    EXPECT_LE(calls, 2);
    EXPECT_EQ(failed, 0);
  }
  // A read-only file still refuses an open for writing, and a hidden one
  // a replacement that does not ask for hidden.
  ASSERT_TRUE(SetFileAttributesA("C:\\dir\\f3.txt", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(CreateFileA("C:\\dir\\f3.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(CreateFileA("C:\\dir\\f1.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

} // namespace

namespace {

// The record of an object a backup has just read, taken through the handle
// it was read with: one status read of the descriptor, no path walked, and
// what a find of the name reports.
TEST_F(FindCalls, AFindOfAnOpenFileReadsItThroughItsDescriptor) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_ATTRIBUTE_NORMAL;
  // f1.txt holds a stored attribute word, read by its name; f2.txt holds
  // nothing, which the listing through the descriptor tells.
  const struct {
    const char *path;
    int byPath;
  } cases[] = {{"C:\\dir\\f1.txt", 1}, {"C:\\dir\\f2.txt", 0}};
  for (const auto &c : cases) {
    const char *path = c.path;
    SCOPED_TRACE(path);
    WIN32_FIND_DATAA byName;
    HANDLE find = FindFirstFileA(path, &byName);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    FindClose(find);
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    reset();
    WIN32_FIND_DATAA d;
    find = platFindOpenFile(h, path, &d);
    EXPECT_EQ(g_calls.load(), 1 + c.byPath);
    EXPECT_EQ(g_byFullPath.load(), c.byPath);
    EXPECT_EQ(g_failed.load(), 0);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    FindClose(find);
    EXPECT_STREQ(d.cFileName, byName.cFileName);
    EXPECT_EQ(d.dwFileAttributes, byName.dwFileAttributes);
    EXPECT_EQ(d.nFileSizeLow, byName.nFileSizeLow);
    EXPECT_EQ(0, CompareFileTime(&d.ftLastWriteTime, &byName.ftLastWriteTime));
    CloseHandle(h);
  }
  // An object removed while it is open has no name a find could give.
  HANDLE h = CreateFileA("C:\\dir\\f3.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, flags, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::filesystem::remove(m.c("dir/f3.txt"));
  WIN32_FIND_DATAA d;
  EXPECT_EQ(platFindOpenFile(h, "C:\\dir\\f3.txt", &d), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  CloseHandle(h);
  EXPECT_EQ(platFindOpenFile(INVALID_HANDLE_VALUE, "C:\\dir\\f2.txt", &d), INVALID_HANDLE_VALUE);
}

// While no object has a named stream there is no side store: asking each
// object whether it has streams looks the store up once, not once per
// object. A stream this process makes, or one another process made, once a
// find lists a folder again, is seen.
TEST_F(FindCalls, NamedStreamQuestionsLookTheMissingStoreUpOnce) {
  auto ask = [](int from, int to) {
    int yes = 0;
    for (int i = from; i < to; ++i)
      if (platHasNamedStreams(("C:\\dir\\f" + std::to_string(i) + ".txt").c_str())) ++yes;
    return yes;
  };
  ASSERT_EQ(ask(0, 2), 0);
  reset();
  EXPECT_EQ(ask(2, 22), 0);
  EXPECT_LE(g_failed.load(), 1) << "the missing store, looked up again for every object";

  auto makeStream = [](const char *path) {
    HANDLE s = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(s, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD put = 0;
    EXPECT_TRUE(WriteFile(s, "fork", 4, &put, nullptr));
    CloseHandle(s);
  };
  makeStream("C:\\dir\\f5.txt:AFP_Resource");
  EXPECT_TRUE(platHasNamedStreams("C:\\dir\\f5.txt"));
  EXPECT_FALSE(platHasNamedStreams("C:\\dir\\f6.txt"));
}

TEST_F(FindCalls, AStoreAnotherProcessMadeIsSeenAtTheNextFolderListing) {
  EXPECT_FALSE(platHasNamedStreams("C:\\dir\\f7.txt"));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HANDLE s = CreateFileA("C:\\dir\\f7.txt:AFP_Resource", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD put = 0;
    const bool ok = s != INVALID_HANDLE_VALUE && WriteFile(s, "fork", 4, &put, nullptr);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  WIN32_FIND_DATAA d;
  HANDLE find = FindFirstFileA("C:\\dir\\*", &d);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  FindClose(find);
  EXPECT_TRUE(platHasNamedStreams("C:\\dir\\f7.txt"));
}

} // namespace

namespace {

// A backup reads a file's security through the handle it then reads the
// data with: the parts a read by name gives, one item read through the
// descriptor and no path walked.
TEST_F(FindCalls, SecurityThroughAnOpenHandleIsTheOneByNameWithoutAPath) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_ATTRIBUTE_NORMAL;
  // f2.txt shows what its owner, group and mode make; f1.txt holds a stored
  // access list (its own, set again).
  std::string parts[4];
  ASSERT_EQ(platGetFileSecurityParts("C:\\dir\\f1.txt", parts, false), static_cast<DWORD>(ERROR_SUCCESS));
  const std::string desc = parts[2];
  ASSERT_TRUE(SetFileSecurityA("C:\\dir\\f1.txt", DACL_SECURITY_INFORMATION, const_cast<char *>(desc.data())));
  ASSERT_EQ(chmod(m.c("dir/f2.txt").c_str(), 0640), 0);
  std::vector<std::string> acls;
  for (const char *path : {"C:\\dir\\f1.txt", "C:\\dir\\f2.txt", "C:\\dir\\f3.txt"}) {
    SCOPED_TRACE(path);
    std::string byName[4], through[4];
    ASSERT_EQ(platGetFileSecurityParts(path, byName, false), static_cast<DWORD>(ERROR_SUCCESS));
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    reset();
    ASSERT_EQ(platGetFileSecurityPartsOn(h, through, false), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(g_byFullPath.load(), 0);
    EXPECT_EQ(g_calls.load(), 0) << "the status the open read is taken again";
    CloseHandle(h);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(byName[i], through[i]) << "part " << i;
    acls.push_back(through[2]);
  }
  // Each object's own mode makes its list: no list is taken for another's.
  EXPECT_NE(acls[0], acls[1]) << "0644 and 0640 allow everyone different rights";
  EXPECT_NE(acls[1], acls[2]);
  EXPECT_EQ(acls[0], acls[2]);
}

// A backup reads a file's security through its handle, then its data, then
// its status again through a find of the handle: the items are listed once,
// by the security read, which then reads the stored descriptor only where
// there is one; the find takes that listing while the object's change time
// is the same, and lists again once an item was changed beside the layer.
TEST_F(FindCalls, AHandlesSecurityReadAndItsFindListTheItemsOnce) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_ATTRIBUTE_NORMAL;
  std::string parts[4];
  ASSERT_EQ(platGetFileSecurityParts("C:\\dir\\f4.txt", parts, false), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_TRUE(SetFileSecurityA("C:\\dir\\f4.txt", DACL_SECURITY_INFORMATION, const_cast<char *>(parts[2].data())));
  // f1.txt holds a stored attribute word (hidden), f4.txt a stored
  // descriptor, f2.txt nothing.
  const struct {
    const char *path;
    int descriptorReads;
    bool hidden;
  } cases[] = {{"C:\\dir\\f1.txt", 0, true}, {"C:\\dir\\f4.txt", 1, false}, {"C:\\dir\\f2.txt", 0, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    HANDLE h = CreateFileA(c.path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    reset();
    std::string through[4];
    ASSERT_EQ(platGetFileSecurityPartsOn(h, through, false), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(g_fdLists.load(), 1);
    EXPECT_EQ(g_fdReads.load(), c.descriptorReads);
    WIN32_FIND_DATAA d;
    HANDLE find = platFindOpenFile(h, c.path, &d);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    FindClose(find);
    EXPECT_EQ(g_fdLists.load(), 1) << "the find lists the items again";
    EXPECT_EQ((d.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0, c.hidden);
    CloseHandle(h);
  }

  // An item set beside the layer between the two: the find sees it.
  char word[64];
  const ssize_t n = ::getxattr(m.c("dir/f1.txt").c_str(), "user.vld.attrib", word, sizeof word);
  ASSERT_GT(n, 0);
  HANDLE h = CreateFileA("C:\\dir\\f2.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::string through[4];
  ASSERT_EQ(platGetFileSecurityPartsOn(h, through, false), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_EQ(::setxattr(m.c("dir/f2.txt").c_str(), "user.vld.attrib", word, static_cast<size_t>(n), 0), 0);
  reset();
  WIN32_FIND_DATAA d;
  HANDLE find = platFindOpenFile(h, "C:\\dir\\f2.txt", &d);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  FindClose(find);
  EXPECT_EQ(g_fdLists.load(), 1);
  EXPECT_NE(d.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN, 0u);
  CloseHandle(h);
}

} // namespace

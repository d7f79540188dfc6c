// Files through a test drive table (C: NTFS, F: FAT, D: CD-ROM): find
// patterns and order, case-insensitive look-ups, DOS attributes and
// creation times beside the file (extended attributes, and the side store
// when they are refused), read-only as the write bits, FAT's time steps,
// file handles, names and the Win32 errors callers test, FILETIME
// conversions.

#include "drivetable.h"
#include "iconvref.h"
#include "winapi.h"

#include "testsupport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

using vldtest::ScopedEnv;
using vldtest::ScopedPlatform;

namespace {
// Writes a host file, making its folders first.
void writeFile(const std::string &path, const std::string &content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  vldtest::writeFile(path, content);
}
} // namespace

namespace {

struct Machine : vldtest::TestMachine {
  Machine()
      : TestMachine({"c", "f", "d"}, {{'C', "c", "type=NTFS"},
                                      {'D', "d", "kind=cdrom,type=CDFS,label=DISC"},
                                      {'F', "f", "type=FAT,kind=removable"}}) {}
  std::string c(const std::string &rel) const { return tmp.file("c/" + rel); }
  std::string f(const std::string &rel) const { return tmp.file("f/" + rel); }
};

class WinFile : public ::testing::Test {
 protected:
  Machine m;
  ScopedPlatform p{m.drives};
};

// The names a pattern lists, in the order found; the Win32 error when the
// find fails.
std::vector<std::string> listing(const std::string &pattern, DWORD *error = nullptr) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA(pattern.c_str(), &d);
  if (error) *error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  if (h == INVALID_HANDLE_VALUE) return names;
  do names.push_back(d.cFileName);
  while (FindNextFileA(h, &d));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(h));
  return names;
}

uint64_t ticks(const FILETIME &ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
FILETIME ft(uint64_t t) { return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)}; }

constexpr uint64_t kSecond = 10000000ull;
// 2021-06-15 10:00:00 UTC as FILETIME ticks.
constexpr uint64_t kJune2021 = 132682248000000000ull;

bool hasXattr(const std::string &host, const char *name) {
  return getxattr(host.c_str(), name, nullptr, 0) >= 0;
}

} // namespace

TEST_F(WinFile, PatternsFollowWindowsRules) {
  for (const char *n : {"README", "noext", "file.txt", "file1.txt", "file12.txt", "Mixed.TXT",
                        "b.tar.gz", "x.c"})
    writeFile(m.c("dir/") + n, "x");
  std::filesystem::create_directories(m.c("dir/Sub"));
  struct Case {
    const char *pattern;
    std::vector<std::string> names;
  } cases[] = {
      {"*", {".", "..", "b.tar.gz", "file.txt", "file1.txt", "file12.txt", "Mixed.TXT", "noext",
             "README", "Sub", "x.c"}},
      {"*.*", {".", "..", "b.tar.gz", "file.txt", "file1.txt", "file12.txt", "Mixed.TXT", "noext",
               "README", "Sub", "x.c"}},
      {"*.", {".", "..", "noext", "README", "Sub"}},
      {"*.txt", {"file.txt", "file1.txt", "file12.txt", "Mixed.TXT"}},
      {"FILE*.TXT", {"file.txt", "file1.txt", "file12.txt"}},
      {"file?.txt", {"file.txt", "file1.txt"}},   // '?' before a dot may match nothing
      {"file??.txt", {"file.txt", "file1.txt", "file12.txt"}},
      {"*.gz", {"b.tar.gz"}},
      {"b.*", {"b.tar.gz"}},
      {"noext.*", {"noext"}},                     // ".*" also matches no extension
      {"x.??", {"x.c"}},                          // '?' at the end may match nothing
      {"??????", {"noext", "README", "Sub"}},     // '?' never matches a dot
      {"readme", {"README"}},                     // one name, spelled as stored
      {"SUB", {"Sub"}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(listing(std::string("C:\\dir\\") + c.pattern), c.names) << c.pattern;

  // Upper-cased order: "_" after the letters, a shorter name first, names
  // that differ in case alone by their bytes.
  for (const char *n : {"ab", "a_", "aB1", "A", "AB"}) writeFile(m.c("order/") + n, "x");
  EXPECT_EQ(listing("C:\\order\\*"),
            (std::vector<std::string>{".", "..", "A", "AB", "ab", "aB1", "a_"}));

  DWORD err = 0;
  EXPECT_TRUE(listing("C:\\dir\\*.tar", &err).empty());  // the star stops at the last dot
  EXPECT_EQ(err, ERROR_FILE_NOT_FOUND);
}

// A folder of thousands of names lists in the same order as a small one:
// "." and ".." first, then by the upper-cased name (a shorter name before
// the longer ones it begins), then by the bytes; names that share long
// beginnings, that end within the first eight bytes, that differ in case
// alone or hold multi-byte characters. A pattern keeps only its names, and
// a second find opened while the first is read lists its own folder.
TEST_F(WinFile, ALargeFolderListsInTheOrderOfASmallOne) {
  std::vector<std::string> names;
  for (int i = 0; i < 3000; ++i) {
    char n[40];
    std::snprintf(n, sizeof n, "%s-2026-12-18-%04d.%s", i % 3 ? "report" : "REPORT", 2999 - i, i % 4 ? "txt" : "log");
    names.push_back(n);
  }
  for (const char *n : {"a", "A", "b", "_", "a_", "ab", "aB", "abcdefg", "abcdefgh", "ABCDEFGH", "abcdefgh1",
                        "abcdefgh_", "abcdefghA", "abcdefgi", "z", "Z_", "~", "0", "9.log"})
    names.push_back(n);
  for (int i = 0; i < 10; ++i) names.push_back("\xC3\xA9t\xC3\xA9" + std::to_string(i) + (i % 2 ? ".log" : ""));
  for (const std::string &n : names) writeFile(m.c("big/" + n), "x");
  writeFile(m.c("small/one.log"), "1");
  writeFile(m.c("small/Two.log"), "2");

  auto key = [](const std::string &n) {
    std::string k = n;
    for (char &c : k)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return k;
  };
  auto before = [&](const std::string &a, const std::string &b) {
    const std::string ka = key(a), kb = key(b);
    if (ka != kb) return ka < kb;  // bytes as unsigned; a shorter name first
    return a < b;
  };
  std::sort(names.begin(), names.end(), before);
  std::vector<std::string> all = {".", ".."};
  all.insert(all.end(), names.begin(), names.end());
  EXPECT_EQ(listing("C:\\big\\*"), all);
  std::vector<std::string> logs;
  for (const std::string &n : names)
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".log") == 0) logs.push_back(n);
  EXPECT_EQ(listing("C:\\big\\*.log"), logs);

  // Two finds at once, each over its own folder, read in turns.
  WIN32_FIND_DATAA d;
  HANDLE big = FindFirstFileA("C:\\big\\*", &d);
  ASSERT_NE(big, INVALID_HANDLE_VALUE);
  std::vector<std::string> seen = {d.cFileName};
  EXPECT_EQ(listing("C:\\small\\*.log"), (std::vector<std::string>{"one.log", "Two.log"}));
  while (FindNextFileA(big, &d)) {
    seen.push_back(d.cFileName);
    if (seen.size() == 100) {
      EXPECT_EQ(listing("C:\\small\\*"), (std::vector<std::string>{".", "..", "one.log", "Two.log"}));
    }
  }
  FindClose(big);
  EXPECT_EQ(seen, all);
}

TEST_F(WinFile, RootsListNoDotEntriesAndPathsAreFoundWithoutRegardToCase) {
  writeFile(m.c("Top.txt"), "x");
  std::filesystem::create_directories(m.c("Data/Deep"));
  writeFile(m.c("Data/Deep/Leaf.DAT"), "abc");
  EXPECT_EQ(listing("C:\\*"), (std::vector<std::string>{"Data", "Top.txt"}));
  EXPECT_EQ(listing("\\\\testpc\\c$\\*"), (std::vector<std::string>{"Data", "Top.txt"}));
  EXPECT_EQ(listing("c:/DATA/deep/*"), (std::vector<std::string>{".", "..", "Leaf.DAT"}));
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA("C:\\data\\DEEP\\leaf.dat", &d);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(d.cFileName, "Leaf.DAT");
  EXPECT_EQ(d.nFileSizeLow, 3u);
  EXPECT_EQ(platFindEntryError(d), 0u);
  FindClose(h);
  EXPECT_NE(GetFileAttributesA("C:\\DATA\\deep\\LEAF.dat"), INVALID_FILE_ATTRIBUTES);
}

// The layer remembers the names of folders it searched without regard to
// case; every change, its own or one made beside it on the host, must show
// in the next look-up.
TEST_F(WinFile, LookupsWithoutRegardToCaseFollowEveryChangeToTheFolder) {
  namespace fs = std::filesystem;
  writeFile(m.c("dir/Keep.txt"), "k");
  auto found = [](const char *path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; };
  auto make = [](const char *path) {
    HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    return CloseHandle(h) != FALSE;
  };
  struct Step {
    const char *what;
    std::function<bool()> change;  // null: only the look-ups
    std::vector<std::pair<const char *, bool>> lookups;
  };
  const std::vector<Step> steps = {
      {"a miss reads the folder", nullptr, {{"C:\\dir\\new.txt", false}, {"C:\\DIR\\keep.TXT", true}}},
      {"made beside the layer", [&] { writeFile(m.c("dir/New.TXT"), "n"); return true; },
       {{"C:\\dir\\NEW.txt", true}}},
      {"removed beside the layer", [&] { return fs::remove(m.c("dir/New.TXT")); }, {{"C:\\dir\\new.txt", false}}},
      {"made by the layer", [&] { return make("C:\\dir\\Made.txt"); }, {{"C:\\DIR\\made.TXT", true}}},
      {"made beside right after the layer's own",
       [&] { return make("C:\\dir\\Other.txt") && (writeFile(m.c("dir/Outside.dat"), "o"), true); },
       {{"C:\\dir\\OUTSIDE.DAT", true}, {"C:\\dir\\other.TXT", true}}},
      {"renamed by the layer", [&] { return MoveFileA("C:\\dir\\made.txt", "C:\\dir\\Moved.txt") != FALSE; },
       {{"C:\\dir\\MADE.TXT", false}, {"C:\\dir\\moved.TXT", true}}},
      {"replaced by a rename", [&] {
         return MoveFileExA("C:\\dir\\OTHER.txt", "C:\\dir\\MOVED.TXT", MOVEFILE_REPLACE_EXISTING) != FALSE;
       },
       {{"C:\\dir\\other.txt", false}, {"C:\\dir\\moved.txt", true}}},
      {"deleted by the layer", [&] { return DeleteFileA("C:\\dir\\MOVED.txt") != FALSE; },
       {{"C:\\dir\\moved.txt", false}}},
      {"a folder made and removed by the layer", [&] { return CreateDirectoryA("C:\\dir\\Sub", nullptr) != FALSE; },
       {{"C:\\DIR\\sub", true}}},
      {"", [&] { return RemoveDirectoryA("C:\\dir\\SUB") != FALSE; }, {{"C:\\dir\\sub", false}}},
      // Two host names that differ only in case: removing one leaves the other.
      {"twins", [&] { writeFile(m.c("dir/Twin"), "1"); writeFile(m.c("dir/TWIN"), "2"); return true; },
       {{"C:\\dir\\twin", true}}},
      {"one twin deleted", [&] { return DeleteFileA("C:\\dir\\TWIN") != FALSE; }, {{"C:\\dir\\twin", true}}},
      {"the other deleted", [&] { return DeleteFileA("C:\\dir\\Twin") != FALSE; }, {{"C:\\dir\\twin", false}}},
  };
  for (const Step &s : steps) {
    if (s.change) {
      ASSERT_TRUE(s.change()) << s.what;
    }
    for (const auto &[path, exists] : s.lookups) EXPECT_EQ(exists, found(path)) << s.what << ": " << path;
  }
  // A file made under a name found in another spelling keeps the host's.
  ASSERT_TRUE(make("C:\\dir\\Fresh.txt"));
  HANDLE h = CreateFileA("C:\\DIR\\FRESH.TXT", GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(h);
  EXPECT_EQ(listing("C:\\dir\\*.txt"), (std::vector<std::string>{"Fresh.txt", "Keep.txt"}));
}

// A folder's remembered names must also follow changes to the folders
// above it, made beside the layer: one renamed away and another spelling
// made in its place, one renamed away and back with its names changed
// meanwhile, a path through a link whose target changes.
TEST_F(WinFile, RememberedNamesFollowChangesToTheFoldersAbove) {
  namespace fs = std::filesystem;
  auto found = [](const std::string &path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; };
  struct Case {
    const char *what;
    std::function<void()> change;
    std::vector<std::pair<const char *, bool>> lookups;
  };
  const std::vector<Case> cases = {
      {"renamed away, another spelling made",
       [&] {
         fs::rename(m.c("Top"), m.c("Old"));
         writeFile(m.c("TOP/MID/Other.txt"), "o");
       },
       {{"C:\\Top\\Mid\\keep.txt", false}, {"C:\\top\\mid\\OTHER.txt", true}}},
      {"renamed away and back, a name made meanwhile",
       [&] {
         fs::rename(m.c("Top"), m.c("Away"));
         writeFile(m.c("Away/Mid/Late.txt"), "l");
         fs::rename(m.c("Away"), m.c("Top"));
       },
       {{"C:\\Top\\Mid\\LATE.TXT", true}, {"C:\\Top\\Mid\\keep.txt", true}}},
      {"the folder itself replaced",
       [&] {
         fs::rename(m.c("Top/Mid"), m.c("Top/Gone"));
         writeFile(m.c("Top/Mid/New.txt"), "n");
       },
       {{"C:\\Top\\Mid\\keep.txt", false}, {"C:\\Top\\Mid\\NEW.TXT", true}}},
      {"a link above pointed elsewhere",
       [&] {
         fs::remove(m.c("Top"));
         fs::create_directory_symlink(m.c("There"), m.c("Top"));
       },
       {{"C:\\Top\\Mid\\keep.txt", false}, {"C:\\Top\\Mid\\THERE.TXT", true}}},
  };
  for (const Case &c : cases) {
    for (const auto &e : fs::directory_iterator(m.c(""))) fs::remove_all(e.path());
    writeFile(m.c("Here/Mid/Keep.txt"), "k");
    writeFile(m.c("There/Mid/There.txt"), "t");
    if (std::string(c.what).find("link") != std::string::npos)
      fs::create_directory_symlink(m.c("Here"), m.c("Top"));
    else
      writeFile(m.c("Top/Mid/Keep.txt"), "k");
    // Misses: the folder's names are read and remembered.
    ASSERT_FALSE(found("C:\\Top\\Mid\\missing.txt")) << c.what;
    ASSERT_TRUE(found("C:\\Top\\Mid\\KEEP.TXT")) << c.what;
    c.change();
    for (const auto &[path, exists] : c.lookups) EXPECT_EQ(exists, found(path)) << c.what << ": " << path;
  }
}

// A forked child shares nothing it could take from its parent's knowledge
// of folders: changes the child makes and looks at, beside the layer or
// through it, still show in the parent's next look-ups, and the child sees
// the parent's.
TEST_F(WinFile, RememberedNamesHoldAcrossAFork) {
  writeFile(m.c("dir/Keep.txt"), "k");
  auto found = [](const char *path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; };
  ASSERT_FALSE(found("C:\\dir\\beside.txt"));
  ASSERT_TRUE(found("C:\\DIR\\keep.txt"));
  writeFile(m.c("dir/Parent.txt"), "p");
  fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int bad = 0;
    if (!found("C:\\dir\\PARENT.TXT")) bad |= 1;
    writeFile(m.c("dir/Beside.txt"), "b");
    if (!found("C:\\dir\\BESIDE.TXT")) bad |= 2;
    HANDLE h = CreateFileA("C:\\dir\\Made.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) bad |= 4;
    else CloseHandle(h);
    if (!found("C:\\dir\\MADE.TXT")) bad |= 8;
    _exit(bad);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(found("C:\\dir\\beside.TXT"));
  EXPECT_TRUE(found("C:\\dir\\made.TXT"));
  // And the parent's own changes still show to it.
  ASSERT_TRUE(DeleteFileA("C:\\dir\\MADE.txt"));
  EXPECT_FALSE(found("C:\\dir\\made.txt"));
}

TEST_F(WinFile, FindErrorsAreTheOnesCallersTest) {
  writeFile(m.c("file.txt"), "x");
  std::filesystem::create_directories(m.c("empty"));
  struct Case {
    const char *pattern;
    DWORD error;
  } cases[] = {
      {"C:\\missing\\*", ERROR_PATH_NOT_FOUND},
      {"C:\\missing\\deeper\\*", ERROR_PATH_NOT_FOUND},
      {"C:\\file.txt\\*", ERROR_DIRECTORY},
      {"C:\\nothing.here", ERROR_FILE_NOT_FOUND},
      {"C:\\empty\\*.txt", ERROR_FILE_NOT_FOUND},
      {"C:\\empty\\", ERROR_FILE_NOT_FOUND},
      {"C:\\*\\x", ERROR_INVALID_NAME},
      {"C:\\a|b", ERROR_INVALID_NAME},
      {"Q:\\*", ERROR_PATH_NOT_FOUND},
  };
  for (const auto &c : cases) {
    DWORD err = 0;
    EXPECT_TRUE(listing(c.pattern, &err).empty()) << c.pattern;
    EXPECT_EQ(err, c.error) << c.pattern;
  }
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA("C:\\file.txt", &d);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(FindNextFileA(h, &d));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(h));
  EXPECT_FALSE(FindClose(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(WinFile, AnEntryThatCannotBeExaminedIsMarkedAndTheScanGoesOn) {
  writeFile(m.c("dir/a.txt"), "a");
  ASSERT_EQ(symlink("/nonexistent/target", m.c("dir/b.lnk").c_str()), 0);
  writeFile(m.c("dir/c.txt"), "c");
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA("C:\\dir\\*.*", &d);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::vector<std::pair<std::string, DWORD>> seen;
  do seen.emplace_back(d.cFileName, platFindEntryError(d));
  while (FindNextFileA(h, &d));
  FindClose(h);
  std::vector<std::pair<std::string, DWORD>> want = {
      {".", 0}, {"..", 0}, {"a.txt", 0}, {"b.lnk", ERROR_FILE_NOT_FOUND}, {"c.txt", 0}};
  EXPECT_EQ(seen, want);
}

// Attribute round trips on NTFS and FAT, with extended attributes and with
// the side store that replaces them where the host refuses them.
class WinFileAttributes : public WinFile, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override { platRefuseXattrsForTest(GetParam()); }
  void TearDown() override { platRefuseXattrsForTest(false); }
};

TEST_P(WinFileAttributes, RoundTripOnNtfsAndFat) {
  writeFile(m.c("n.txt"), "x");
  writeFile(m.f("f.txt"), "x");
  constexpr DWORD R = FILE_ATTRIBUTE_READONLY, H = FILE_ATTRIBUTE_HIDDEN,
                  S = FILE_ATTRIBUTE_SYSTEM, A = FILE_ATTRIBUTE_ARCHIVE,
                  N = FILE_ATTRIBUTE_NORMAL, T = FILE_ATTRIBUTE_TEMPORARY,
                  X = FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, D = FILE_ATTRIBUTE_DIRECTORY,
                  C = FILE_ATTRIBUTE_COMPRESSED;
  struct Case {
    DWORD set, ntfs, fat;
  } cases[] = {
      {H | S, H | S, H | S},
      {R | A, R | A, R | A},
      {N, N, N},
      {H | T | X, H | T | X, H},  // FAT keeps only the DOS four
      {A | D | C, A, A},          // directory and compression are not set this way
      {R | H | S | A, R | H | S | A, R | H | S | A},
      {0, N, N},
  };
  for (const auto &c : cases) {
    ASSERT_TRUE(SetFileAttributesA("C:\\n.txt", c.set)) << c.set;
    ASSERT_TRUE(SetFileAttributesA("F:\\f.txt", c.set)) << c.set;
    EXPECT_EQ(GetFileAttributesA("C:\\N.TXT"), c.ntfs) << std::hex << c.set;
    EXPECT_EQ(GetFileAttributesA("F:\\F.TXT"), c.fat) << std::hex << c.set;
    // The same word through a scan.
    WIN32_FIND_DATAA d;
    HANDLE h = FindFirstFileA("C:\\*.txt", &d);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(d.dwFileAttributes, c.ntfs);
    FindClose(h);
  }
  EXPECT_EQ(hasXattr(m.c("n.txt"), "user.vld.attrib"), !GetParam());
}

// The attribute word of a new file is kept whatever the mode it is made
// with (a read-only one included) and whichever store keeps it.
TEST_P(WinFileAttributes, ANewFileKeepsTheAttributesItIsMadeWith) {
  constexpr DWORD R = FILE_ATTRIBUTE_READONLY, H = FILE_ATTRIBUTE_HIDDEN, S = FILE_ATTRIBUTE_SYSTEM,
                  A = FILE_ATTRIBUTE_ARCHIVE, T = FILE_ATTRIBUTE_TEMPORARY;
  struct Case {
    DWORD flags, ntfs, fat;
  } cases[] = {{0, A, A}, {H | S, H | S | A, H | S | A}, {R | H, R | H | A, R | H | A}, {T, T | A, A}};
  int i = 0;
  for (const Case &c : cases) {
    for (const char *drive : {"C", "F"}) {
      const std::string path = std::string(drive) + ":\\new" + std::to_string(i) + ".dat";
      HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, c.flags, nullptr);
      ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
      CloseHandle(h);
      EXPECT_EQ(GetFileAttributesA(path.c_str()), drive[0] == 'C' ? c.ntfs : c.fat) << std::hex << c.flags;
    }
    ++i;
  }
}

TEST_P(WinFileAttributes, CreationTimeAndCompressionAreKept) {
  HANDLE h = CreateFileA("C:\\new.dat", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_HIDDEN, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME c = ft(kJune2021 + 1234567), w = ft(kJune2021 + 50 * kSecond);
  ASSERT_TRUE(SetFileTime(h, &c, nullptr, &w));
  CloseHandle(h);
  WIN32_FILE_ATTRIBUTE_DATA a;
  ASSERT_TRUE(GetFileAttributesExA("C:\\new.dat", GetFileExInfoStandard, &a));
  EXPECT_EQ(ticks(a.ftCreationTime), kJune2021 + 1234567);
  EXPECT_EQ(ticks(a.ftLastWriteTime), kJune2021 + 50 * kSecond);
  EXPECT_EQ(a.dwFileAttributes, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);

  ASSERT_TRUE(platSetFileCompression("C:\\new.dat", TRUE));
  ASSERT_TRUE(SetFileAttributesA("C:\\new.dat", FILE_ATTRIBUTE_SYSTEM));
  EXPECT_EQ(GetFileAttributesA("C:\\new.dat"), FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_COMPRESSED);
  writeFile(m.f("fat.dat"), "x");
  EXPECT_FALSE(platSetFileCompression("F:\\fat.dat", TRUE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);

  // Attributes follow the object through a rename, and a new object on a
  // reused inode does not inherit them.
  ASSERT_TRUE(MoveFileA("C:\\new.dat", "C:\\moved.dat"));
  EXPECT_EQ(GetFileAttributesA("C:\\moved.dat"), FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_COMPRESSED);
  ASSERT_TRUE(SetFileAttributesA("C:\\moved.dat", FILE_ATTRIBUTE_NORMAL));
  ASSERT_TRUE(DeleteFileA("C:\\moved.dat"));
  h = CreateFileA("C:\\fresh.dat", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_EQ(GetFileAttributesA("C:\\fresh.dat"), FILE_ATTRIBUTE_ARCHIVE);
}

// An object removed beside the layer leaves its side records behind (its
// attributes when the host refuses extended attributes, its named streams);
// a new file the layer makes on the same inode must not take them.
TEST_P(WinFileAttributes, NewFilesOnAReusedInodeTakeNothingOfTheOldObject) {
  auto inodeOf = [](const std::string &host) {
    struct stat st;
    return ::stat(host.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  ino_t old = 0;
  for (int attempt = 0; attempt < 20; ++attempt) {
    HANDLE h = CreateFileA("C:\\old.dat", GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    h = CreateFileA("C:\\old.dat:note", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "old", 3, &n, nullptr));
    CloseHandle(h);
    old = inodeOf(m.c("old.dat"));
    ASSERT_EQ(::unlink(m.c("old.dat").c_str()), 0);  // beside the layer
    const std::string name = "C:\\new" + std::to_string(attempt) + ".dat";
    h = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    if (inodeOf(m.c("new" + std::to_string(attempt) + ".dat")) != old) continue;
    EXPECT_EQ(GetFileAttributesA(name.c_str()), FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_FALSE(platHasNamedStreams(name.c_str()));
    h = CreateFileA((name + ":note").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    return;
  }
  GTEST_SKIP() << "the host gave no new file the inode of the removed one";
}

TEST_P(WinFileAttributes, ObjectsThatRefuseExtendedAttributesUseTheSideStore) {
  // User extended attributes are not allowed on a FIFO on any Linux file
  // system, so this takes the side store whatever the hook says.
  ASSERT_EQ(mkfifo(m.c("pipe").c_str(), 0644), 0);
  ASSERT_TRUE(SetFileAttributesA("C:\\pipe", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  EXPECT_EQ(GetFileAttributesA("C:\\PIPE"), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  EXPECT_FALSE(std::filesystem::is_empty(p.dir().file("state/filemeta")));
}

// Attributes set through a handle leave what the call by name leaves: the
// stored word (compression kept), the read-only mode, a folder's read-only.
TEST_P(WinFileAttributes, SetThroughAHandleLeavesWhatTheCallByNameLeaves) {
  constexpr DWORD R = FILE_ATTRIBUTE_READONLY, H = FILE_ATTRIBUTE_HIDDEN, S = FILE_ATTRIBUTE_SYSTEM,
                  A = FILE_ATTRIBUTE_ARCHIVE, N = FILE_ATTRIBUTE_NORMAL, T = FILE_ATTRIBUTE_TEMPORARY,
                  D = FILE_ATTRIBUTE_DIRECTORY, C = FILE_ATTRIBUTE_COMPRESSED;
  // Each case goes on from what the one before left.
  const DWORD sets[] = {H | S, R | A, N, H | T, A | D | C, R | H | S | A, 0, R, A};
  struct Object {
    std::string a, b;  // the one set through a handle, the one set by name
    std::string hostA, hostB;
  };
  std::vector<Object> objects;
  for (const char *drive : {"C", "F"}) {
    const std::string host = drive[0] == 'C' ? m.c("") : m.f("");
    writeFile(host + "ha.txt", "a");
    writeFile(host + "hb.txt", "b");
    std::filesystem::create_directories(host + "hda");
    std::filesystem::create_directories(host + "hdb");
    objects.push_back({std::string(drive) + ":\\ha.txt", std::string(drive) + ":\\hb.txt", host + "ha.txt",
                       host + "hb.txt"});
    objects.push_back({std::string(drive) + ":\\hda", std::string(drive) + ":\\hdb", host + "hda", host + "hdb"});
  }
  ASSERT_TRUE(platSetFileCompression("C:\\ha.txt", TRUE));
  ASSERT_TRUE(platSetFileCompression("C:\\hb.txt", TRUE));
  for (const Object &o : objects) {
    for (DWORD set : sets) {
      SCOPED_TRACE(o.a + " " + std::to_string(set));
      // Attribute access alone opens a read-only file too.
      HANDLE h = CreateFileA(o.a.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
      EXPECT_TRUE(platSetFileAttributesOn(h, set)) << GetLastError();
      CloseHandle(h);
      ASSERT_TRUE(SetFileAttributesA(o.b.c_str(), set));
      EXPECT_EQ(GetFileAttributesA(o.b.c_str()), GetFileAttributesA(o.a.c_str()));
      struct stat sa, sb;
      ASSERT_EQ(0, ::stat(o.hostA.c_str(), &sa));
      ASSERT_EQ(0, ::stat(o.hostB.c_str(), &sb));
      EXPECT_EQ(sb.st_mode & 07777, sa.st_mode & 07777);
    }
  }
}

// A handle keeps what it learned of its file between calls; whatever else
// this process does to the file in between (by name, through another
// handle, compression) is still seen, so each step leaves what the same
// step by name leaves on a twin.
TEST_P(WinFileAttributes, AHandleSeesChangesMadeBesideIt) {
  constexpr DWORD R = FILE_ATTRIBUTE_READONLY, H = FILE_ATTRIBUTE_HIDDEN, S = FILE_ATTRIBUTE_SYSTEM,
                  A = FILE_ATTRIBUTE_ARCHIVE;
  enum By { kHandle, kOtherHandle, kName, kCompress };
  const struct {
    By by;
    DWORD attrs;
  } steps[] = {{kHandle, H},      {kName, R | S},   {kHandle, A},    {kOtherHandle, S}, {kHandle, A},
               {kCompress, 0},    {kHandle, H},     {kHandle, R},    {kHandle, A},      {kHandle, A},
               {kOtherHandle, R}, {kHandle, R | H}, {kName, A},      {kHandle, R | H}};
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE h = CreateFileA("C:\\kept.txt", GENERIC_READ | GENERIC_WRITE, share, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
  HANDLE other = CreateFileA("C:\\kept.txt", FILE_WRITE_ATTRIBUTES, share, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, other) << GetLastError();
  HANDLE t = CreateFileA("C:\\twin.txt", GENERIC_READ | GENERIC_WRITE, share, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, t) << GetLastError();
  CloseHandle(t);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, "data", 4, &written, nullptr));
  int i = 0;
  for (const auto &step : steps) {
    SCOPED_TRACE("step " + std::to_string(i++));
    switch (step.by) {
    case kHandle: EXPECT_TRUE(platSetFileAttributesOn(h, step.attrs)) << GetLastError(); break;
    case kOtherHandle: EXPECT_TRUE(platSetFileAttributesOn(other, step.attrs)) << GetLastError(); break;
    case kName: EXPECT_TRUE(SetFileAttributesA("C:\\kept.txt", step.attrs)); break;
    case kCompress: EXPECT_TRUE(platSetFileCompression("C:\\kept.txt", TRUE)); break;
    }
    if (step.by == kCompress) {
      EXPECT_TRUE(platSetFileCompression("C:\\twin.txt", TRUE));
    } else {
      EXPECT_TRUE(SetFileAttributesA("C:\\twin.txt", step.attrs));
    }
    EXPECT_EQ(GetFileAttributesA("C:\\twin.txt"), GetFileAttributesA("C:\\kept.txt"));
    struct stat sk, st;
    ASSERT_EQ(0, ::stat(m.c("kept.txt").c_str(), &sk));
    ASSERT_EQ(0, ::stat(m.c("twin.txt").c_str(), &st));
    EXPECT_EQ(st.st_mode & 07777, sk.st_mode & 07777);
  }
  CloseHandle(other);
  CloseHandle(h);
}

TEST_F(WinFile, AttributesThroughAHandleNeedItsWriteAccess) {
  writeFile(m.c("w.txt"), "x");
  HANDLE h = CreateFileA("C:\\w.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  EXPECT_FALSE(platSetFileAttributesOn(h, FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  CloseHandle(h);
  EXPECT_EQ(FILE_ATTRIBUTE_ARCHIVE, GetFileAttributesA("C:\\w.txt")) << "nothing was set";
  EXPECT_FALSE(platSetFileAttributesOn(h, FILE_ATTRIBUTE_HIDDEN)) << "a closed handle";
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  writeFile(m.tmp.file("d/disc.txt"), "x");
  h = CreateFileA("D:\\disc.txt", FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  EXPECT_FALSE(platSetFileAttributesOn(h, FILE_ATTRIBUTE_HIDDEN)) << "a CD-ROM keeps what it has";
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  CloseHandle(h);
}

INSTANTIATE_TEST_SUITE_P(Store, WinFileAttributes, ::testing::Values(false, true),
                         [](const auto &p) {
                           return p.param ? std::string("SideStore") : std::string("Xattr");
                         });

TEST_F(WinFile, SideStoreThatCannotBeWrittenFailsTheCall) {
  writeFile(m.c("a.txt"), "x");
  // The state folder is a file: no side record can be made.
  std::string blocker = m.tmp.file("blocker");
  writeFile(blocker, "");
  ScopedEnv state("VLDPLAT_STATE", blocker + "/state");
  platReloadSettings();
  platRefuseXattrsForTest(true);
  EXPECT_FALSE(SetFileAttributesA("C:\\a.txt", FILE_ATTRIBUTE_HIDDEN));
  EXPECT_NE(GetLastError(), ERROR_SUCCESS);
  platRefuseXattrsForTest(false);
  EXPECT_EQ(GetFileAttributesA("C:\\a.txt") & FILE_ATTRIBUTE_HIDDEN, 0u);
}

TEST_F(WinFile, ReadOnlyIsTheWriteBits) {
  writeFile(m.c("r.txt"), "x");
  ASSERT_EQ(chmod(m.c("r.txt").c_str(), 0664), 0);
  ASSERT_TRUE(SetFileAttributesA("C:\\r.txt", FILE_ATTRIBUTE_READONLY));
  struct stat st;
  ASSERT_EQ(stat(m.c("r.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_FALSE(DeleteFileA("C:\\r.txt"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(CreateFileA("C:\\r.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(SetFileAttributesA("C:\\r.txt", FILE_ATTRIBUTE_NORMAL));
  ASSERT_EQ(stat(m.c("r.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // A host change of the mode shows at once.
  ASSERT_EQ(chmod(m.c("r.txt").c_str(), 0555), 0);
  EXPECT_EQ(GetFileAttributesA("C:\\r.txt"), FILE_ATTRIBUTE_READONLY);
  // A read-only directory keeps its write bits: files can still be made in it.
  std::filesystem::create_directories(m.c("rodir"));
  ASSERT_TRUE(SetFileAttributesA("C:\\rodir", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesA("C:\\rodir"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
  HANDLE h = CreateFileA("C:\\rodir\\in.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

TEST_F(WinFile, DefaultsAndCdromRules) {
  writeFile(m.c("plain.txt"), "x");
  std::filesystem::create_directories(m.c("folder"));
  EXPECT_EQ(GetFileAttributesA("C:\\plain.txt"), FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(GetFileAttributesA("C:\\folder"), FILE_ATTRIBUTE_DIRECTORY);
  writeFile(m.tmp.file("d/disc.txt"), "x");
  EXPECT_EQ(GetFileAttributesA("D:\\disc.txt"), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(SetFileAttributesA("D:\\disc.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(CreateFileA("D:\\new.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(platFileSystemOf("D:\\disc.txt"), "CDFS");
  EXPECT_FALSE(platFsHasStreams("FAT"));
  EXPECT_TRUE(platFsHasStreams("NTFS"));
}

TEST_F(WinFile, FatKeepsTimesInItsSteps) {
  HANDLE h = CreateFileA("F:\\t.dat", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // 10:00:01.5 last write, creation with a 1.234 5678 s fraction.
  FILETIME w = ft(kJune2021 + 15 * kSecond / 10), c = ft(kJune2021 + 12345678);
  FILETIME a = ft(kJune2021 + 3600 * kSecond);
  ASSERT_TRUE(SetFileTime(h, &c, &a, &w));
  FILETIME gc, ga, gw;
  ASSERT_TRUE(GetFileTime(h, &gc, &ga, &gw));
  CloseHandle(h);
  EXPECT_EQ(ticks(gw), kJune2021 + 2 * kSecond);        // up to the next even second
  EXPECT_EQ(ticks(gc), kJune2021 + 12300000);           // 10 ms steps
  FILETIME localAccess;
  ASSERT_TRUE(FileTimeToLocalFileTime(&ga, &localAccess));
  EXPECT_EQ(ticks(localAccess) % (86400 * kSecond), 0u);  // the local day
  // A host write between the steps reads as FAT would hold it.
  struct timespec ts[2] = {{0, UTIME_OMIT}, {1623751201, 0}};  // 10:00:01 UTC
  ASSERT_EQ(utimensat(AT_FDCWD, m.f("t.dat").c_str(), ts, 0), 0);
  WIN32_FILE_ATTRIBUTE_DATA d;
  ASSERT_TRUE(GetFileAttributesExA("F:\\t.dat", GetFileExInfoStandard, &d));
  EXPECT_EQ(ticks(d.ftLastWriteTime), kJune2021 + 2 * kSecond);
  // NTFS keeps the full precision.
  h = CreateFileA("C:\\t.dat", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &w));
  ASSERT_TRUE(GetFileTime(h, nullptr, nullptr, &gw));
  CloseHandle(h);
  EXPECT_EQ(ticks(gw), kJune2021 + 15 * kSecond / 10);
}

TEST_F(WinFile, AZeroTimeLeavesThatTimeAsItIs) {
  HANDLE h = CreateFileA("C:\\z.dat", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME w = ft(kJune2021), c = ft(kJune2021 + kSecond), a = ft(kJune2021 + 2 * kSecond);
  ASSERT_TRUE(SetFileTime(h, &c, &a, &w));
  // A record without times (all zero) changes none of them.
  FILETIME zero = ft(0);
  ASSERT_TRUE(SetFileTime(h, &zero, &zero, &zero));
  FILETIME gc, ga, gw;
  ASSERT_TRUE(GetFileTime(h, &gc, &ga, &gw));
  CloseHandle(h);
  EXPECT_EQ(ticks(gw), kJune2021);
  EXPECT_EQ(ticks(gc), kJune2021 + kSecond);
  EXPECT_EQ(ticks(ga), kJune2021 + 2 * kSecond);
}

TEST_F(WinFile, HandlesAndNamesGiveTheWin32Errors) {
  std::filesystem::create_directories(m.c("dir"));
  auto open = [](const char *path, DWORD access, DWORD share, DWORD disp, DWORD flags = 0) {
    return CreateFileA(path, access, share, nullptr, disp, flags, nullptr);
  };
  HANDLE h = open("C:\\dir\\Data.BIN", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(std::filesystem::exists(m.c("dir/Data.BIN")));  // spelled as given
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
  EXPECT_EQ(SetFilePointer(h, 5, nullptr, FILE_BEGIN), 5u);
  ASSERT_TRUE(SetEndOfFile(h));
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(h, &high), 5u);
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(SetFilePointer(h, -10, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);

  // Share modes among the process's handles; delete needs FILE_SHARE_DELETE.
  EXPECT_EQ(open("C:\\DIR\\data.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(DeleteFileA("C:\\dir\\data.bin"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(h);

  h = open("C:\\dir\\data.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  HANDLE h2 = open("C:\\dir\\data.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_NE(h2, INVALID_HANDLE_VALUE);
  char buf[8] = {};
  EXPECT_FALSE(WriteFile(h2, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(ReadFile(h2, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "hello");
  CloseHandle(h);
  CloseHandle(h2);

  struct Case {
    const char *path;
    DWORD disposition, flags, error;
  } cases[] = {
      {"C:\\dir\\data.bin", CREATE_NEW, 0, ERROR_FILE_EXISTS},
      {"C:\\dir\\none.bin", OPEN_EXISTING, 0, ERROR_FILE_NOT_FOUND},
      {"C:\\nodir\\none.bin", OPEN_EXISTING, 0, ERROR_PATH_NOT_FOUND},
      {"C:\\dir", OPEN_EXISTING, 0, ERROR_ACCESS_DENIED},
      {"C:\\dir\\a?b", CREATE_NEW, 0, ERROR_INVALID_NAME},
      {"F:\\x.txt:stream", CREATE_NEW, 0, ERROR_INVALID_NAME},
      {"C:\\dir\\data.bin:AFP_Resource", OPEN_EXISTING, 0, ERROR_FILE_NOT_FOUND},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(open(c.path, GENERIC_READ, 0, c.disposition, c.flags), INVALID_HANDLE_VALUE)
        << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
  h = open("C:\\dir", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  h = open("C:\\dir\\data.bin", GENERIC_READ, 0, OPEN_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(h);

  // Replacing a hidden file needs the hidden attribute asked for.
  ASSERT_TRUE(SetFileAttributesA("C:\\dir\\data.bin", FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(open("C:\\dir\\data.bin", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  h = open("C:\\dir\\data.bin", GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(GetFileSize(h, nullptr), 0u);
  CloseHandle(h);

  EXPECT_FALSE(CreateDirectoryA("C:\\DIR", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CreateDirectoryA("C:\\no\\such", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(RemoveDirectoryA("C:\\dir"));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  EXPECT_FALSE(RemoveDirectoryA("C:\\dir\\data.bin"));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  EXPECT_FALSE(DeleteFileA("C:\\dir"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteFileA("C:\\dir\\gone.bin"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  writeFile(m.c("dir/other.bin"), "o");
  EXPECT_FALSE(MoveFileA("C:\\dir\\data.bin", "C:\\dir\\OTHER.bin"));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(MoveFileA("C:\\dir\\data.bin", "C:\\dir\\DATA.bin"));  // a change of case only
  EXPECT_EQ(listing("C:\\dir\\*.bin"), (std::vector<std::string>{"DATA.bin", "other.bin"}));
  ASSERT_TRUE(MoveFileExA("C:\\dir\\other.bin", "C:\\dir\\data.bin", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(vldtest::readFile(m.c("dir/data.bin")), "o");
  EXPECT_EQ(GetFileAttributesA("C:\\dir\\data.bin"), FILE_ATTRIBUTE_ARCHIVE);
}

TEST_F(WinFile, FullPathNames) {
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\"));
  std::filesystem::create_directories(m.c("work"));
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\work"));
  struct Case {
    const char *in, *out, *part;
  } cases[] = {
      {"a.txt", "C:\\work\\a.txt", "a.txt"},
      {"..\\b\\.\\c.txt", "C:\\b\\c.txt", "c.txt"},
      {"\\x/y", "C:\\x\\y", "y"},
      {"F:rel", "F:\\rel", "rel"},
      {"C:sub", "C:\\work\\sub", "sub"},
      {"D:\\..\\..\\z", "D:\\z", "z"},
      {"\\\\srv\\share\\p\\..\\q", "\\\\srv\\share\\q", "q"},
      {"C:\\dir\\", "C:\\dir\\", nullptr},
  };
  for (const auto &c : cases) {
    char buf[MAX_PATH];
    LPSTR part = nullptr;
    DWORD n = GetFullPathNameA(c.in, sizeof buf, buf, &part);
    EXPECT_EQ(std::string(buf, n), c.out) << c.in;
    if (c.part) {
      EXPECT_STREQ(part, c.part) << c.in;
    } else {
      EXPECT_EQ(part, nullptr) << c.in;
    }
  }
  char small[4];
  EXPECT_EQ(GetFullPathNameA("a.txt", sizeof small, small, nullptr), 14u);  // "C:\\work\\a.txt" and its terminator
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\"));
}

TEST(WinFileTime, CalendarAndDosConversions) {
  struct Case {
    WORD y, mo, d, h, mi, s, ms;
    uint64_t ticks;
    WORD dow;
  } cases[] = {
      {1601, 1, 1, 0, 0, 0, 0, 0, 1},
      {1970, 1, 1, 0, 0, 0, 0, 116444736000000000ull, 4},
      {2000, 2, 29, 23, 59, 59, 999, 125963423999990000ull, 2},
      {2021, 6, 15, 10, 0, 0, 0, kJune2021, 2},
  };
  for (const auto &c : cases) {
    SYSTEMTIME st{c.y, c.mo, 0, c.d, c.h, c.mi, c.s, c.ms};
    FILETIME f;
    ASSERT_TRUE(SystemTimeToFileTime(&st, &f)) << c.y;
    EXPECT_EQ(ticks(f), c.ticks) << c.y;
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&f, &back));
    EXPECT_EQ(back.wYear, c.y);
    EXPECT_EQ(back.wMonth, c.mo);
    EXPECT_EQ(back.wDay, c.d);
    EXPECT_EQ(back.wDayOfWeek, c.dow) << c.y;
    EXPECT_EQ(back.wMilliseconds, c.ms);
  }
  SYSTEMTIME bad[] = {{2001, 2, 0, 29, 0, 0, 0, 0}, {2000, 13, 0, 1, 0, 0, 0, 0},
                      {1600, 12, 0, 31, 0, 0, 0, 0}, {2000, 1, 0, 1, 24, 0, 0, 0}};
  for (const auto &b : bad) {
    FILETIME f;
    EXPECT_FALSE(SystemTimeToFileTime(&b, &f));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  FILETIME top = ft(0x8000000000000000ull);
  SYSTEMTIME st;
  EXPECT_FALSE(FileTimeToSystemTime(&top, &st));

  FILETIME f = ft(kJune2021 + 59 * kSecond);  // 10:00:59
  WORD date = 0, time = 0;
  ASSERT_TRUE(FileTimeToDosDateTime(&f, &date, &time));
  EXPECT_EQ(date, ((2021 - 1980) << 9) | (6 << 5) | 15);
  EXPECT_EQ(time, (10 << 11) | (0 << 5) | 29);  // seconds in two-second steps
  FILETIME back;
  ASSERT_TRUE(DosDateTimeToFileTime(date, time, &back));
  EXPECT_EQ(ticks(back), kJune2021 + 58 * kSecond);
  FILETIME old = ft(116444736000000000ull);  // 1970: before DOS dates
  EXPECT_FALSE(FileTimeToDosDateTime(&old, &date, &time));
  EXPECT_FALSE(DosDateTimeToFileTime(0, 0, &back));  // month 0

  FILETIME a = ft(5), b = ft(7);
  EXPECT_EQ(CompareFileTime(&a, &b), -1);
  EXPECT_EQ(CompareFileTime(&b, &a), 1);
  EXPECT_EQ(CompareFileTime(&a, &a), 0);
}

TEST(WinFileTime, LocalTimeUsesTheOffsetOfTheDate) {
  {
  ScopedEnv tz("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
  tzset();
  FILETIME summer = ft(kJune2021), winter = ft(kJune2021 - 180ull * 86400 * kSecond), local, utc;
  ASSERT_TRUE(FileTimeToLocalFileTime(&summer, &local));
  EXPECT_EQ(ticks(local) - kJune2021, 2 * 3600 * kSecond);
  ASSERT_TRUE(LocalFileTimeToFileTime(&local, &utc));
  EXPECT_EQ(ticks(utc), kJune2021);
  ASSERT_TRUE(FileTimeToLocalFileTime(&winter, &local));
  EXPECT_EQ(ticks(local) - ticks(winter), 3600 * kSecond);
  ASSERT_TRUE(LocalFileTimeToFileTime(&local, &utc));
  EXPECT_EQ(ticks(utc), ticks(winter));
  }
  tzset();
}

TEST_F(WinFile, DirectoryHandleSetsTimesAndNeedsTheSecurityPrivilegeForTheSacl) {
  std::filesystem::create_directories(m.c("folder"));
  const DWORD access = GENERIC_READ | GENERIC_WRITE | ACCESS_SYSTEM_SECURITY;
  const DWORD flags = FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS;
  auto setSecurityPrivilege = [](bool on) {
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token));
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    ASSERT_TRUE(LookupPrivilegeValueA(nullptr, SE_SECURITY_NAME, &tp.Privileges[0].Luid));
    tp.Privileges[0].Attributes = on ? SE_PRIVILEGE_ENABLED : 0;
    ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &tp, sizeof tp, nullptr, nullptr));
    CloseHandle(token);
  };
  setSecurityPrivilege(false);
  EXPECT_EQ(CreateFileA("C:\\folder", access, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags,
                        nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PRIVILEGE_NOT_HELD);
  if (geteuid() != 0) GTEST_SKIP() << "enabling the privilege needs uid 0";
  setSecurityPrivilege(true);
  HANDLE h = CreateFileA("C:\\Folder", access, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags,
                         nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME c = ft(kJune2021), a = ft(kJune2021 + kSecond), w = ft(kJune2021 + 2 * kSecond);
  EXPECT_TRUE(SetFileTime(h, &c, &a, &w));
  DWORD n = 0;
  EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(h);
  setSecurityPrivilege(false);
  WIN32_FIND_DATAA d;
  h = FindFirstFileA("C:\\FOLDER", &d);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FindClose(h);
  EXPECT_STREQ(d.cFileName, "folder");
  EXPECT_EQ(d.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(ticks(d.ftCreationTime), kJune2021);
  EXPECT_EQ(ticks(d.ftLastAccessTime), kJune2021 + kSecond);
  EXPECT_EQ(ticks(d.ftLastWriteTime), kJune2021 + 2 * kSecond);
}

TEST_F(WinFile, MissingNamesGiveTheErrorOfTheirFolder) {
  writeFile(m.c("dir/Here.txt"), "h");
  struct Case {
    const char *path;
    DWORD error;  // 0: found
  } cases[] = {
      {"C:\\dir\\gone.txt", ERROR_FILE_NOT_FOUND},
      {"C:\\DIR\\gone.txt", ERROR_FILE_NOT_FOUND},  // the folder in another spelling
      {"C:\\dir\\HERE.TXT", 0},
      {"C:\\nodir\\gone.txt", ERROR_PATH_NOT_FOUND},
      {"C:\\dir\\here.txt\\below", ERROR_PATH_NOT_FOUND},  // below a file
      {"C:\\dir\\gone.txt", ERROR_FILE_NOT_FOUND},  // asked twice: the folder is known by now
  };
  for (const Case &c : cases) {
    SetLastError(0);
    const DWORD attrs = GetFileAttributesA(c.path);
    EXPECT_EQ(attrs == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0, c.error) << c.path;
    HANDLE h = CreateFileA(c.path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(h == INVALID_HANDLE_VALUE ? GetLastError() : 0, c.error) << c.path;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  // A name found missing is made with the spelling given, and found after.
  HANDLE h = CreateFileA("C:\\DIR\\Gone.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_TRUE(std::filesystem::exists(m.c("dir/Gone.txt")));
  EXPECT_EQ(GetFileAttributesA("C:\\dir\\gone.TXT"), FILE_ATTRIBUTE_ARCHIVE);
}

TEST_F(WinFile, TimesSetThroughAHandleStayWithTheObject) {
  const FILETIME c = ft(kJune2021 + 777), w = ft(kJune2021 + 9 * kSecond);
  // The object is renamed while its handle is open: the times, the
  // creation time among them, land on it and not on its old name.
  HANDLE h = CreateFileA("C:\\first.dat", GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_EQ(::rename(m.c("first.dat").c_str(), m.c("second.dat").c_str()), 0);
  ASSERT_TRUE(SetFileTime(h, &c, nullptr, &w));
  CloseHandle(h);
  WIN32_FILE_ATTRIBUTE_DATA a;
  ASSERT_TRUE(GetFileAttributesExA("C:\\second.dat", GetFileExInfoStandard, &a));
  EXPECT_EQ(ticks(a.ftCreationTime), kJune2021 + 777);
  EXPECT_EQ(ticks(a.ftLastWriteTime), kJune2021 + 9 * kSecond);
  EXPECT_EQ(GetFileAttributesA("C:\\first.dat"), INVALID_FILE_ATTRIBUTES);

  // A file that was made read-only after it was opened still takes them.
  h = CreateFileA("C:\\ro.dat", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_EQ(::chmod(m.c("ro.dat").c_str(), 0444), 0);
  ASSERT_TRUE(SetFileTime(h, &c, nullptr, &w));
  CloseHandle(h);
  ASSERT_TRUE(GetFileAttributesExA("C:\\ro.dat", GetFileExInfoStandard, &a));
  EXPECT_EQ(ticks(a.ftCreationTime), kJune2021 + 777);
  EXPECT_EQ(a.dwFileAttributes & FILE_ATTRIBUTE_READONLY, static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
}

// Folders the layer has walked are remembered; one renamed, removed or
// replaced beside the layer must give what a fresh walk gives: the calls
// on a path through it find the new folder (here one of another spelling)
// or give the error of a missing one. Each call is tried first thing after
// the change, while the layer still remembers the old folder.
TEST_F(WinFile, RememberedFoldersChangedBesideTheLayerAreWalkedAgain) {
  namespace fs = std::filesystem;
  auto error = [](DWORD result) { return result == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0; };
  auto attrs = [&](const char *path) {
    SetLastError(0);
    return error(GetFileAttributesA(path));
  };
  auto move = [&](const char *to) -> DWORD {
    writeFile(m.c("x.txt"), "x");
    return MoveFileA("C:\\x.txt", to) ? 0 : GetLastError();
  };
  auto find = [&](const char *pattern) -> DWORD {
    DWORD err = 0;
    std::vector<std::string> names = listing(pattern, &err);
    return err != 0 ? err : names.size() == 3 && names[2] == "File.TXT" ? 0 : 1;
  };
  const std::vector<std::pair<const char *, std::function<DWORD()>>> calls = {
      {"attributes of the folder", [&] { return attrs("C:\\a\\b"); }},
      {"attributes of a file in it", [&] { return attrs("C:\\a\\b\\FILE.txt"); }},
      {"attributes of a name not in it", [&] { return attrs("C:\\a\\b\\none.txt"); }},
      {"a rename into it", [&] { return move("C:\\a\\b\\moved.txt"); }},
      {"a find in it", [&] { return find("C:\\a\\b\\*"); }},
  };
  struct Change {
    const char *what;
    std::function<void()> change;
    std::vector<DWORD> errors;  // per call above
  };
  const std::vector<Change> changes = {
      {"renamed, another spelling made",
       [&] {
         fs::rename(m.c("a/b"), m.c("a/old"));
         writeFile(m.c("a/B/File.TXT"), "2");
       },
       {0, 0, ERROR_FILE_NOT_FOUND, 0, 0}},
      {"removed", [&] { fs::remove_all(m.c("a/b")); },
       {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND,
        ERROR_PATH_NOT_FOUND}},
      {"replaced by a file",
       [&] {
         fs::remove_all(m.c("a/b"));
         writeFile(m.c("a/b"), "now a file");
       },
       {0, ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_DIRECTORY}},
  };
  for (const Change &c : changes) {
    for (size_t i = 0; i < calls.size(); ++i) {
      fs::remove_all(m.c("a"));
      writeFile(m.c("a/b/File.TXT"), "1");
      // Walks C:\a\b and a name in it, so that the folder is remembered.
      ASSERT_EQ(attrs("C:\\a\\b\\File.TXT"), 0u);
      ASSERT_EQ(attrs("C:\\a\\b"), 0u);
      ASSERT_EQ(attrs("C:\\a\\b\\none.txt"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
      c.change();
      EXPECT_EQ(calls[i].second(), c.errors[i]) << c.what << ": " << calls[i].first;
    }
  }
  // The rename into the renamed folder's successor landed there.
  fs::remove_all(m.c("a"));
  writeFile(m.c("a/b/File.TXT"), "1");
  ASSERT_EQ(attrs("C:\\a\\b\\File.TXT"), 0u);
  fs::rename(m.c("a/b"), m.c("a/old"));
  writeFile(m.c("a/B/File.TXT"), "2");
  ASSERT_EQ(move("C:\\a\\b\\moved.txt"), 0u);
  EXPECT_TRUE(fs::exists(m.c("a/B/moved.txt")));
}

// A new file is made in the folder its path names now, though the folder
// of the file made before it was the same: after the folder was renamed
// (another spelling made in its place), removed, or removed and made again
// beside the layer, and after the drive table put the drive elsewhere.
TEST_F(WinFile, NewFilesAreMadeWhereTheirFolderNowIs) {
  namespace fs = std::filesystem;
  auto make = [](const char *path) -> DWORD {
    HANDLE h = platCreateNewExact(path, GENERIC_WRITE, 0, FILE_ATTRIBUTE_NORMAL);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(h);
    return 0;
  };
  const std::string elsewhere = m.tmp.file("elsewhere");
  std::unique_ptr<ScopedPlatform> moved;
  struct Change {
    const char *what;
    std::function<void()> change;
    DWORD error;
    std::string madeAt;  // the host file the second make gives
  };
  const std::vector<Change> changes = {
      {"none", [] {}, 0, m.c("a/b/second.txt")},
      {"renamed, another spelling made",
       [&] {
         fs::rename(m.c("a/b"), m.c("a/old"));
         fs::create_directories(m.c("a/B"));
       },
       0, m.c("a/B/second.txt")},
      {"removed", [&] { fs::remove_all(m.c("a/b")); }, ERROR_PATH_NOT_FOUND, ""},
      {"removed and made again",
       [&] {
         fs::remove_all(m.c("a/b"));
         fs::create_directories(m.c("a/b"));
       },
       0, m.c("a/b/second.txt")},
      {"the drive put elsewhere",
       [&] {
         fs::create_directories(elsewhere + "/a/b");
         moved = std::make_unique<ScopedPlatform>("C=" + elsewhere + ",type=NTFS");
       },
       0, elsewhere + "/a/b/second.txt"},
  };
  for (const Change &c : changes) {
    moved.reset();
    fs::remove_all(m.c("a"));
    fs::create_directories(m.c("a/b"));
    // The first file has its folder looked up and remembered, the next
    // finds it remembered.
    ASSERT_EQ(make("C:\\a\\b\\first.txt"), 0u) << c.what;
    ASSERT_EQ(make("C:\\a\\b\\next.txt"), 0u) << c.what;
    c.change();
    EXPECT_EQ(make("C:\\a\\b\\second.txt"), c.error) << c.what;
    if (!c.madeAt.empty()) {
      EXPECT_TRUE(fs::exists(c.madeAt)) << c.what;
    }
  }
  moved.reset();
}

// A name made or removed beside the layer after it listed the folder: the
// calls that make, open or replace it act on the name as it now is, and
// never make a second name that differs only in case.
TEST_F(WinFile, NamesMadeBesideTheLayerAreNeverMadeTwice) {
  namespace fs = std::filesystem;
  writeFile(m.c("dir/Keep.txt"), "k");
  auto open = [](const char *path, DWORD disposition) {
    return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr);
  };
  // The folder is listed (a miss), then names come and go beside the layer.
  EXPECT_EQ(GetFileAttributesA("C:\\dir\\late.txt"), INVALID_FILE_ATTRIBUTES);
  writeFile(m.c("dir/Late.txt"), "late");
  writeFile(m.c("dir/Later.txt"), "later");
  ASSERT_TRUE(fs::remove(m.c("dir/Keep.txt")));

  EXPECT_EQ(open("C:\\dir\\late.txt", CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  HANDLE h = open("C:\\dir\\LATE.TXT", OPEN_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  char buf[16] = {};
  DWORD n = 0;
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "late");
  CloseHandle(h);
  h = open("C:\\dir\\later.TXT", CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  CloseHandle(h);
  EXPECT_EQ(vldtest::readFile(m.c("dir/Later.txt")), "");

  EXPECT_EQ(open("C:\\dir\\keep.txt", OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  h = open("C:\\dir\\KEEP.txt", CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);

  // A rename onto a name made beside the layer replaces it, or is refused.
  writeFile(m.c("dir/Outside.dat"), "o");
  EXPECT_FALSE(MoveFileA("C:\\dir\\KEEP.txt", "C:\\dir\\outside.DAT"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  writeFile(m.c("dir/Again.dat"), "a");
  ASSERT_TRUE(MoveFileExA("C:\\dir\\KEEP.txt", "C:\\dir\\again.DAT", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(listing("C:\\dir\\*"),
            (std::vector<std::string>{".", "..", "again.DAT", "Late.txt", "Later.txt", "Outside.dat"}));
}

// A rename takes a source the layer made without reading it first; one
// changed beside the layer since must still give what a read first gives.
TEST_F(WinFile, RenamesOfNamesChangedBesideTheLayerGiveWhatAReadFirstGives) {
  namespace fs = std::filesystem;
  auto make = [](const char *path) {
    HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD n = 0;
    const bool ok = WriteFile(h, "src", 3, &n, nullptr) && n == 3;
    return CloseHandle(h) && ok;
  };
  struct Case {
    const char *what;
    std::function<void()> change;
    const char *to;
    DWORD error;           // 0: the rename succeeds
    const char *landed;    // host name the content is then found under
  };
  const std::vector<Case> cases = {
      {"unchanged", [] {}, "C:\\dir\\dst.txt", 0, "dir/dst.txt"},
      {"removed", [&] { fs::remove(m.c("dir/Src.txt")); }, "C:\\dir\\dst.txt", ERROR_FILE_NOT_FOUND, nullptr},
      {"removed, to a bad name", [&] { fs::remove(m.c("dir/Src.txt")); }, "C:\\dir\\d|t.txt",
       ERROR_FILE_NOT_FOUND, nullptr},
      {"respelled", [&] { fs::rename(m.c("dir/Src.txt"), m.c("dir/SRC.TXT")); }, "C:\\dir\\dst.txt", 0,
       "dir/dst.txt"},
      {"its folder removed", [&] { fs::remove_all(m.c("dir")); }, "C:\\other\\dst.txt", ERROR_PATH_NOT_FOUND,
       nullptr},
      {"held open without delete sharing", nullptr, "C:\\dir\\dst.txt", ERROR_SHARING_VIOLATION, nullptr},
  };
  for (const Case &c : cases) {
    fs::remove_all(m.c("dir"));
    fs::remove_all(m.c("other"));
    fs::create_directories(m.c("dir"));
    fs::create_directories(m.c("other"));
    // Lists the folder, then makes the source through the layer.
    ASSERT_EQ(GetFileAttributesA("C:\\dir\\src.txt"), INVALID_FILE_ATTRIBUTES) << c.what;
    ASSERT_TRUE(make("C:\\dir\\Src.txt")) << c.what;
    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.change) c.change();
    else held = CreateFileA("C:\\dir\\Src.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    SetLastError(0);
    const BOOL moved = MoveFileExA("C:\\dir\\Src.txt", c.to, MOVEFILE_REPLACE_EXISTING);
    EXPECT_EQ(moved ? 0u : GetLastError(), c.error) << c.what;
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    if (c.landed) {
      EXPECT_EQ(vldtest::readFile(m.c(c.landed)), "src") << c.what;
      EXPECT_EQ(listing("C:\\dir\\*.txt"), std::vector<std::string>{"dst.txt"}) << c.what;
    }
  }
  // A folder that took the source's name beside the layer moves as a
  // folder: what was remembered inside it under the old name is gone.
  fs::remove_all(m.c("dir"));
  fs::create_directories(m.c("dir"));
  ASSERT_TRUE(make("C:\\dir\\Src.txt"));
  fs::remove(m.c("dir/Src.txt"));
  writeFile(m.c("dir/Src.txt/in.txt"), "in");
  ASSERT_NE(GetFileAttributesA("C:\\dir\\Src.txt\\in.txt"), INVALID_FILE_ATTRIBUTES);
  ASSERT_TRUE(MoveFileA("C:\\dir\\Src.txt", "C:\\dir\\Moved"));
  EXPECT_EQ(GetFileAttributesA("C:\\dir\\Src.txt\\in.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(GetFileAttributesA("C:\\dir\\moved\\IN.txt"), FILE_ATTRIBUTE_ARCHIVE);
}

// A listing says which entries are symbolic links and which are neither
// files nor folders; such an object (a FIFO here, which would wait for a
// writer) is never opened, directly or through a link.
TEST_F(WinFile, ListingsMarkLinksAndSpecialObjectsWhichAreNeverOpened) {
  writeFile(m.c("k/file.txt"), "data");
  std::filesystem::create_directories(m.c("k/dir"));
  ASSERT_EQ(0, ::mkfifo(m.c("k/fifo").c_str(), 0644));
  std::filesystem::create_symlink("file.txt", m.c("k/tofile"));
  std::filesystem::create_symlink("dir", m.c("k/todir"));
  std::filesystem::create_symlink("fifo", m.c("k/tofifo"));
  std::filesystem::create_symlink("nowhere", m.c("k/dangling"));
  struct Want {
    DWORD kind;
    bool error;
  };
  const std::map<std::string, Want> want = {
      {"file.txt", {0, false}},
      {"dir", {0, false}},
      {"fifo", {PLAT_ENTRY_SPECIAL, false}},
      {"tofile", {PLAT_ENTRY_LINK, false}},
      {"todir", {PLAT_ENTRY_LINK, false}},
      {"tofifo", {PLAT_ENTRY_LINK | PLAT_ENTRY_SPECIAL, false}},
      {"dangling", {PLAT_ENTRY_LINK, true}},
  };
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA("C:\\k\\*", &d);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  size_t seen = 0;
  do {
    auto it = want.find(d.cFileName);
    if (it == want.end()) continue;
    ++seen;
    EXPECT_EQ(platFindEntryKind(d), it->second.kind) << d.cFileName;
    EXPECT_EQ(platFindEntryError(d) != 0, it->second.error) << d.cFileName;
  } while (FindNextFileA(h, &d));
  FindClose(h);
  EXPECT_EQ(seen, want.size());
  // Looked up by name, the same.
  h = FindFirstFileA("C:\\k\\tofifo", &d);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(platFindEntryKind(d), PLAT_ENTRY_LINK | PLAT_ENTRY_SPECIAL);
  FindClose(h);

  for (const char *name : {"C:\\k\\fifo", "C:\\k\\tofifo"}) {
    HANDLE f = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    EXPECT_EQ(f, INVALID_HANDLE_VALUE) << name;
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << name;
    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
  }
  HANDLE f = CreateFileA("C:\\k\\tofile", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(f, INVALID_HANDLE_VALUE);
  if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
}

// A name made to be new is created exactly as spelled in the folder
// CreateFileA would find, without looking for a name that differs only in
// case; the errors are the ones its caller tells apart.
// A file made under a name of its own takes a name found free: the kept
// listing of the folder answers whether a name is free without a host
// call, and the rename takes the exact spelling only while nothing has it,
// so a file made there beside the layer, unseen by the listing, is never
// replaced.
TEST_F(WinFile, AFileMadeUnderItsOwnNameTakesAFreeNameAndNeverReplacesOne) {
  std::filesystem::create_directories(m.c("Dir"));
  auto make = [](const char *path, const char *data) {
    HANDLE h = platCreateNewExact(path, GENERIC_WRITE, 0, FILE_ATTRIBUTE_NORMAL);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD n = 0;
    const bool ok = WriteFile(h, data, static_cast<DWORD>(std::strlen(data)), &n, nullptr);
    return CloseHandle(h) && ok;
  };
  ASSERT_TRUE(make("C:\\Dir\\a.tmp", "mine"));
  // Nothing is known of a name until the folder was looked at.
  EXPECT_FALSE(platListedFree("C:\\Dir\\x.txt"));
  EXPECT_EQ(GetFileAttributesA("C:\\Dir\\x.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(platListedFree("C:\\Dir\\x.txt"));
  // Listed in some spelling, or a path whose folder the layer does not
  // remember as written (another spelling, the root, "..", no drive).
  for (const char *known : {"C:\\Dir\\a.tmp", "C:\\Dir\\A.TMP", "C:\\DIR\\x.txt", "C:\\x.txt", "C:\\Dir\\..\\x.txt", "\\Dir\\x.txt"})
    EXPECT_FALSE(platListedFree(known)) << known;

  ASSERT_TRUE(platMoveToFreeName("C:\\Dir\\a.tmp", "C:\\Dir\\x.txt"));
  EXPECT_EQ(vldtest::readFile(m.c("Dir/x.txt")), "mine");
  EXPECT_FALSE(std::filesystem::exists(m.c("Dir/a.tmp")));
  EXPECT_FALSE(platListedFree("C:\\Dir\\X.TXT")) << "the new name is known at once";
  EXPECT_EQ(listing("C:\\Dir\\*.t*"), (std::vector<std::string>{"x.txt"}));

  // A file of the exact name made beside the layer, which the listing has
  // not seen: the rename fails and leaves both files as they are.
  vldtest::writeFile(m.c("Dir/y.txt"), "theirs");
  ASSERT_TRUE(make("C:\\Dir\\b.tmp", "mine"));
  EXPECT_FALSE(platMoveToFreeName("C:\\Dir\\b.tmp", "C:\\Dir\\y.txt"));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(vldtest::readFile(m.c("Dir/y.txt")), "theirs");
  EXPECT_EQ(vldtest::readFile(m.c("Dir/b.tmp")), "mine");
  // Errors as MoveFileExA gives them.
  EXPECT_FALSE(platMoveToFreeName("C:\\Dir\\none.tmp", "C:\\Dir\\z.txt"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(platMoveToFreeName("C:\\Dir\\b.tmp", "C:\\NoDir\\z.txt"));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(vldtest::readFile(m.c("Dir/b.tmp")), "mine");

  // The folder removed and made again beside the layer: found again.
  std::filesystem::remove_all(m.c("Dir"));
  std::filesystem::create_directories(m.c("Dir"));
  vldtest::writeFile(m.c("Dir/c.tmp"), "again");
  EXPECT_TRUE(platMoveToFreeName("C:\\Dir\\c.tmp", "C:\\Dir\\z.txt"));
  EXPECT_EQ(vldtest::readFile(m.c("Dir/z.txt")), "again");
}

// A change beside the layer reported before a folder is first read is
// already in what the read finds: it does not make the layer forget that
// folder's listing again, so names in it are still known to be free. (A
// folder made beside the layer inside a watched one is such a change.)
TEST_F(WinFile, AChangeReportedBeforeAFolderIsReadLeavesItsListingKept) {
  std::filesystem::create_directories(m.c("Old"));
  // The root and Old are watched from here on.
  EXPECT_EQ(GetFileAttributesA("C:\\Old\\none.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(platListedFree("C:\\Old\\none.txt"));
  // Made beside the layer: the root's watch reports it.
  std::filesystem::create_directories(m.c("New"));
  vldtest::writeFile(m.c("New/a.txt"), "a");
  EXPECT_EQ(GetFileAttributesA("C:\\New\\none.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(platListedFree("C:\\New\\none.txt")) << "the report of New's making dropped New's listing";
  EXPECT_FALSE(platListedFree("C:\\New\\A.TXT"));
}

// A file made without a name is seen by no one until it is complete: it
// takes a free name through its handle, never replacing one, or the name it
// was made for when it is closed; one that ends with its process leaves
// nothing. A host that makes no such file (the open refused as a file
// system without them refuses it) gets the file under its name at once.
TEST_F(WinFile, AFileMadeWithoutANameIsSeenOnlyOnceNamed) {
  std::filesystem::create_directories(m.c("Dir"));
  const DWORD share = 0, flags = FILE_ATTRIBUTE_NORMAL;
  auto write = [](HANDLE h, const char *data) {
    DWORD n = 0;
    return WriteFile(h, data, static_cast<DWORD>(std::strlen(data)), &n, nullptr) && n == std::strlen(data);
  };
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(m.c("Dir"))) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  for (int refused : {0, EOPNOTSUPP, EISDIR, EINVAL}) {
    SCOPED_TRACE(refused);
    std::filesystem::remove_all(m.c("Dir"));
    std::filesystem::create_directories(m.c("Dir"));
    platRefuseUnnamedForTest(refused);
    // Closed without a name given: it takes the one it was made for.
    HANDLE h = platCreateUnnamed("C:\\Dir\\first.tmp", GENERIC_WRITE, share, flags);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(write(h, "first"));
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(vldtest::readFile(m.c("Dir/first.tmp")), "first");

    h = platCreateUnnamed("C:\\Dir\\u.tmp", GENERIC_WRITE, share, flags);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(write(h, "data"));
    constexpr uint64_t kWhen = 133000000000000000ull; // 2022-06-18 10:13:20 UTC
    FILETIME when;
    when.dwLowDateTime = static_cast<DWORD>(kWhen);
    when.dwHighDateTime = static_cast<DWORD>(kWhen >> 32);
    EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &when));
    EXPECT_EQ(names(), (refused ? std::vector<std::string>{"first.tmp", "u.tmp"} : std::vector<std::string>{"first.tmp"}))
        << "nothing is seen before the name is given, unless the host made it with one";
    EXPECT_EQ(platLinkUnnamed(h, "C:\\DIR\\Final.txt"), refused == 0);
    if (refused) {
      EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    }
    EXPECT_TRUE(CloseHandle(h));
    const std::string holder = refused ? "Dir/u.tmp" : "Dir/Final.txt";
    EXPECT_EQ(vldtest::readFile(m.c(holder.c_str())), "data");
    struct stat st;
    ASSERT_EQ(::stat(m.c(holder.c_str()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, static_cast<time_t>(kWhen / 10000000ull - 11644473600ull));
    EXPECT_EQ(names(), (std::vector<std::string>{refused ? "first.tmp" : "Final.txt", refused ? "u.tmp" : "first.tmp"}));
    EXPECT_EQ(GetFileAttributesA("C:\\Dir\\final.txt") != INVALID_FILE_ATTRIBUTES, refused == 0)
        << "the layer's look-ups know the new name at once";

    // A taken name is never replaced: the file keeps the one it was made for.
    h = platCreateUnnamed("C:\\Dir\\v.tmp", GENERIC_WRITE, share, flags);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(write(h, "mine"));
    EXPECT_FALSE(platLinkUnnamed(h, refused ? "C:\\Dir\\u.tmp" : "C:\\Dir\\Final.txt"));
    EXPECT_EQ(GetLastError(), refused ? ERROR_NOT_SUPPORTED : ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(vldtest::readFile(m.c(holder.c_str())), "data");
    EXPECT_EQ(vldtest::readFile(m.c("Dir/v.tmp")), "mine");

    // A process that ends before the file is named leaves nothing of it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      HANDLE c = platCreateUnnamed("C:\\Dir\\w.tmp", GENERIC_WRITE, share, flags);
      ::_exit(c != INVALID_HANDLE_VALUE && write(c, "half") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(std::filesystem::exists(m.c("Dir/w.tmp")), refused != 0);
  }
  platRefuseUnnamedForTest(0);
  struct {
    const char *path;
    DWORD error;
  } failures[] = {{"C:\\NoDir\\x.tmp", ERROR_PATH_NOT_FOUND},
                  {"C:\\Dir\\x.tmp:stream", ERROR_INVALID_NAME},
                  {"D:\\x.tmp", ERROR_ACCESS_DENIED}};
  for (const auto &c : failures) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(platCreateUnnamed(c.path, GENERIC_WRITE, share, flags), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST_F(WinFile, AFileWithoutANameTakesANameInItsFolderAsTheFolderNowStands) {
  const DWORD share = 0, flags = FILE_ATTRIBUTE_NORMAL;
  auto write = [](HANDLE h, const char *data) {
    DWORD n = 0;
    return WriteFile(h, data, static_cast<DWORD>(std::strlen(data)), &n, nullptr) && n == std::strlen(data);
  };
  // A file without a name made for path, holding data.
  auto made = [&](const char *path, const char *data) {
    HANDLE h = platCreateUnnamed(path, GENERIC_WRITE, share, flags);
    if (h != INVALID_HANDLE_VALUE) EXPECT_TRUE(write(h, data));
    return h;
  };
  std::filesystem::create_directories(m.c("Same"));
  // The process's first such file is named at once (which proves the host
  // can name one); the ones after it wait for their name.
  CloseHandle(platCreateUnnamed("C:\\Same\\first.tmp", GENERIC_WRITE, share, flags));
  // Named as it was made, and (as a restore names its temporary file)
  // another name beside it: in place.
  HANDLE h = INVALID_HANDLE_VALUE;
  ASSERT_NE(h = made("C:\\Same\\a.txt", "a0"), INVALID_HANDLE_VALUE);
  EXPECT_TRUE(platLinkUnnamed(h, "C:\\Same\\a.txt"));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(vldtest::readFile(m.c("Same/a.txt")), "a0");
  ASSERT_NE(h = made("C:\\Same\\a.tmp", "a"), INVALID_HANDLE_VALUE);
  EXPECT_TRUE(platLinkUnnamed(h, "C:\\Same\\A2.txt"));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(vldtest::readFile(m.c("Same/A2.txt")), "a");
  EXPECT_FALSE(std::filesystem::exists(m.c("Same/a.tmp")));

  // The name taken by someone else meanwhile: theirs stays.
  ASSERT_NE(h = made("C:\\Same\\b.tmp", "mine"), INVALID_HANDLE_VALUE);
  writeFile(m.c("Same/b.txt"), "theirs");
  EXPECT_FALSE(platLinkUnnamed(h, "C:\\Same\\b.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(vldtest::readFile(m.c("Same/b.txt")), "theirs");

  // The folder moved away and made again under its name: the file goes
  // into the folder that now has the name, not the one it was made in.
  ASSERT_NE(h = made("C:\\Same\\c.tmp", "c"), INVALID_HANDLE_VALUE);
  std::filesystem::rename(m.c("Same"), m.c("Moved"));
  std::filesystem::create_directories(m.c("Same"));
  EXPECT_TRUE(platLinkUnnamed(h, "C:\\Same\\c.txt"));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(vldtest::readFile(m.c("Same/c.txt")), "c");
  EXPECT_FALSE(std::filesystem::exists(m.c("Moved/c.txt")));

  // The folder gone: no name, and the file goes with its handle.
  ASSERT_NE(h = made("C:\\Same\\d.tmp", "d"), INVALID_HANDLE_VALUE);
  std::filesystem::remove_all(m.c("Same"));
  EXPECT_FALSE(platLinkUnnamed(h, "C:\\Same\\d.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(std::filesystem::exists(m.c("Same")));
}

TEST_F(WinFile, ANameMadeToBeNewIsCreatedAsSpelledWithoutALookUp) {
  writeFile(m.c("Dir/Old.tmp"), "old");
  const DWORD share = 0, flags = FILE_ATTRIBUTE_NORMAL;
  // The folder found without regard to case, the name taken as spelled:
  // a case twin of an existing name is a new name here.
  HANDLE h = platCreateNewExact("C:\\DIR\\old.tmp", GENERIC_WRITE, share, flags);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, "new", 3, &n, nullptr));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(vldtest::readFile(m.c("Dir/old.tmp")), "new");
  EXPECT_EQ(vldtest::readFile(m.c("Dir/Old.tmp")), "old");
  // The new name is known to the layer's look-ups at once.
  EXPECT_EQ(listing("C:\\Dir\\*.tmp"), (std::vector<std::string>{"Old.tmp", "old.tmp"}));
  struct {
    const char *path;
    DWORD error;
  } failures[] = {{"C:\\Dir\\Old.tmp", ERROR_FILE_EXISTS},
                  {"C:\\NoDir\\x.tmp", ERROR_PATH_NOT_FOUND},
                  {"C:\\Dir\\Old.tmp\\x.tmp", ERROR_PATH_NOT_FOUND},
                  {"C:\\Dir\\x.tmp:stream", ERROR_INVALID_NAME},
                  {"C:\\Dir\\", ERROR_INVALID_NAME},
                  {"D:\\x.tmp", ERROR_ACCESS_DENIED}};
  for (const auto &c : failures) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(platCreateNewExact(c.path, GENERIC_WRITE, share, flags), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(vldtest::readFile(m.c("Dir/Old.tmp")), "old");
  // A remembered folder removed and made again beside the layer is found again.
  std::filesystem::remove_all(m.c("Dir"));
  std::filesystem::create_directories(m.c("Dir"));
  h = platCreateNewExact("C:\\Dir\\again.tmp", GENERIC_WRITE, share, flags);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_TRUE(std::filesystem::exists(m.c("Dir/again.tmp")));
}

namespace {

using vldtest::iconvText;

} // namespace

// Under a double-byte page the client sees the host's UTF-8 names in its
// page, finds them by those names (a trail byte 0x5C is no separator), makes
// new names in UTF-8, and never names an object whose name the page cannot
// hold: that entry is listed with a stand-in name and its reason, and no
// path reaches it. A name the host holds in the page's own bytes is the
// client's as it is.
TEST_F(WinFile, UnderADoubleBytePageHostNamesAreSeenAndMadeInThePage) {
  struct Page {
    unsigned page;
    const char *iconvName, *folder, *file, *made;
  } pages[] = {
      {932, "CP932", "表示ト", "ソフト.txt", "新しい.txt"},     // ソ and 表 end in 0x5C
      {936, "CP936", "中文", "文件.txt", "新建.txt"},
      {949, "CP949", "한국어", "파일.txt", "새.txt"},
      {950, "CP950", "許功蓋", "繁體.txt", "新.txt"},             // 許 and 功 end in 0x5C
  };
  for (const Page &p : pages) {
    SCOPED_TRACE(p.page);
    vldtest::ScopedCodePage page(p.page);
    const std::string base = std::string("p") + std::to_string(p.page);
    writeFile(m.c(base + "/" + p.folder + "/" + p.file), "in the page");
    writeFile(m.c(base + "/" + p.folder + "/\xF0\x9F\x98\x80.txt"), "no page holds it");
    const std::string folder = iconvText("UTF-8", p.iconvName, p.folder);
    const std::string file = iconvText("UTF-8", p.iconvName, p.file);
    const std::string made = iconvText("UTF-8", p.iconvName, p.made);
    ASSERT_FALSE(folder.empty() || file.empty() || made.empty());

    EXPECT_EQ(listing("C:\\" + base + "\\*"), (std::vector<std::string>{".", "..", folder}));
    const std::string dir = "C:\\" + base + "\\" + folder + "\\";
    WIN32_FIND_DATAA d;
    HANDLE h = FindFirstFileA((dir + "*").c_str(), &d);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<std::pair<std::string, DWORD>> seen;
    do seen.emplace_back(d.cFileName, platFindEntryError(d));
    while (FindNextFileA(h, &d));
    FindClose(h);
    std::vector<std::pair<std::string, DWORD>> want = {
        {".", 0}, {"..", 0}, {"?.txt", ERROR_NO_UNICODE_TRANSLATION}, {file, 0}};
    EXPECT_EQ(seen, want);

    // The file by its name in the page, and by a pattern of it.
    EXPECT_NE(GetFileAttributesA((dir + file).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(listing(dir + file), (std::vector<std::string>{file}));
    EXPECT_EQ(listing(dir + file.substr(0, 2) + "*"), (std::vector<std::string>{file}));
    EXPECT_EQ(platToHostPath(dir + file), m.c(base + "/" + p.folder + "/" + p.file));
    EXPECT_EQ(platToClientPath(m.c(base + "/" + p.folder)), "C:\\" + base + "\\" + folder);
    // The stand-in names nothing.
    EXPECT_EQ(GetFileAttributesA((dir + "?.txt").c_str()), INVALID_FILE_ATTRIBUTES);

    // A new file is made under its UTF-8 name.
    HANDLE f = CreateFileA((dir + made).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    CloseHandle(f);
    EXPECT_TRUE(std::filesystem::exists(m.c(base + "/" + p.folder + "/" + p.made)));
    ASSERT_TRUE(CreateDirectoryA((dir + made + "d").c_str(), nullptr));
    EXPECT_TRUE(std::filesystem::is_directory(m.c(base + "/" + p.folder + "/" + p.made + "d")));
  }

  // A name the host holds in Shift-JIS bytes (no UTF-8) is the client's as
  // it is under 932, found by it and by the other case of its letters.
  vldtest::ScopedCodePage page(932);
  const std::string sjis = "\x83\x5c\x83\x74\x83\x67" "a.txt";  // ソフトa.txt
  writeFile(m.c("sjis/") + sjis, "shift-jis");
  EXPECT_EQ(listing("C:\\sjis\\*"), (std::vector<std::string>{".", "..", sjis}));
  EXPECT_EQ(platToHostPath("C:\\sjis\\\x83\x5c\x83\x74\x83\x67" "A.TXT"), m.c("sjis/") + sjis);
}

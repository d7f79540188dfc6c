// Directory scans and listings on real temporary trees behind NTFS-type and
// FAT-type drives: the entries and their records, EXCLUDE.DIR and the
// include/exclude binding, the sort orders, entries and directories that
// cannot be read, and the case bitmaps of upper-cased names.

#include "fileio.h"

#include "files_support.h"
#include "fmname.h"
#include "mempool.h"
#include "optparse.h"
#include "psfsinfo.h"
#include "testsupport.h"
#include "vdrc.h"
#include "veqnls.h"
#include "veqpsqry.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct SpecDeleter {
  void operator()(FileSpec *s) const { fmDeleteFileSpec(s); }
};
using SpecPtr = std::unique_ptr<FileSpec, SpecDeleter>;

SpecPtr spec(const char *fs, const char *hl, const char *ll = "", bool root = false) {
  SpecPtr s(fmNewFileSpec(fs, hl, ll));
  if (root) fmSetRoot(s.get(), 1);
  return s;
}

std::vector<std::string> names(const FioDirEntry *list) {
  std::vector<std::string> out;
  for (; list; list = list->next) out.push_back(list->name);
  return out;
}

const FioDirEntry *find(const FioDirEntry *list, const char *name) {
  for (; list; list = list->next)
    if (!std::strcmp(list->name, name)) return list;
  return nullptr;
}

uint32_t bindResult(const FioDirEntry *e) { return e->attrib.srvFlags & POL_BIND_MASK; }

using Names = std::vector<std::string>;

// Drive N: is NTFS and F: is FAT, each over the same little tree:
//   docs\b.txt (5 bytes)  docs\A.txt  docs\c.tmp  docs\Sub\x.txt
//   docs\a_dir  docs\SkipMe  empty (folders)
class ScanTree : public ::testing::Test {
 protected:
  vldtest::TempDir tree_;
  std::unique_ptr<vldtest::ScopedPlatform> platform_;
  filestest::CurrentOptions opts_;
  filestest::SecurityPrivilege privilege_;
  PolicySetObj *policy_ = nullptr;
  int dirPool_ = MEMPOOL_INVALID, objPool_ = MEMPOOL_INVALID;
  int previousMode_ = 0;

  void SetUp() override {
    for (const char *drive : {"ntfs", "fat"}) {
      std::string d = tree_.file(drive);
      std::filesystem::create_directories(d + "/docs/Sub");
      std::filesystem::create_directories(d + "/docs/a_dir");
      std::filesystem::create_directories(d + "/docs/SkipMe");
      std::filesystem::create_directories(d + "/empty");
      vldtest::writeFile(d + "/docs/b.txt", "12345");
      vldtest::writeFile(d + "/docs/A.txt", "a");
      vldtest::writeFile(d + "/docs/c.tmp", "tmp");
      vldtest::writeFile(d + "/docs/Sub/x.txt", "x");
      vldtest::writeFile(d + "/top.txt", "top");
    }
    platform_ = std::make_unique<vldtest::ScopedPlatform>(
        "N=" + tree_.file("ntfs") + ",type=NTFS;F=" + tree_.file("fat") + ",type=FAT", "NT");
    fioResetFsTypeCache();
    line("EXCLUDE.DIR ?:\\...\\skipme");
    line("EXCLUDE ?:\\...\\*.tmp");
    policy_ = new_PolicySetObj(opts_.values());
    mempoolInit();
    dirPool_ = mempoolCreate(4);
    objPool_ = mempoolCreate(4);
    previousMode_ = fioSetCaseMode(FIO_CASE_INSENSITIVE);
  }
  void TearDown() override {
    fioSetCaseMode(previousMode_);
    mempoolDestroyAll();
    delete_PolicySetObj(policy_);
    platform_.reset();
    fioResetFsTypeCache();
  }
  void line(const char *l) {
    ASSERT_EQ(0, optParseOptionLine(opts_.object(), l, 1, SRC_FILE)) << l;
  }
  int list(FileSpec *s, FioDirEntry **dirs, FioDirEntry **objs, int kind = 0, int sort = 1) {
    return fioGetDirList(policy_, dirPool_, objPool_, s, dirs, objs, kind, 1, sort, sort);
  }
};

} // namespace

TEST_F(ScanTree, ListsDirectoriesAndObjectsApartOnNtfsAndFat) {
  struct Case {
    const char *fs;
    uint8_t fsTypes[2];
    bool streams;
  } cases[] = {
      {"N:", {static_cast<uint8_t>(FS_TYPE_NTFS), static_cast<uint8_t>(FS_TYPE_NTFS)}, true},
      {"F:", {static_cast<uint8_t>(FS_TYPE_FAT_LONG), static_cast<uint8_t>(FS_TYPE_FAT_SHORT)}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fs);
    auto s = spec(c.fs, "\\docs");
    FioDirEntry *dirs = nullptr, *objs = nullptr;
    ASSERT_EQ(0, list(s.get(), &dirs, &objs));
    // SkipMe matches EXCLUDE.DIR whatever its case; "." and ".." never appear.
    EXPECT_EQ((Names{"a_dir", "Sub"}), names(dirs));
    EXPECT_EQ((Names{"A.txt", "b.txt", "c.tmp"}), names(objs));

    const FioDirEntry *b = find(objs, "b.txt");
    ASSERT_NE(nullptr, b);
    EXPECT_EQ('\\', b->delim);
    EXPECT_EQ(0u, b->flags);
    EXPECT_EQ(FIO_KIND_WINNT, b->attrib.recordKind);
    EXPECT_EQ(FIO_RECORD_VERSION, b->attrib.version);
    EXPECT_EQ(FIO_OBJTYPE_FILE, b->attrib.objType);
    EXPECT_TRUE(b->attrib.fsType == c.fsTypes[0] || b->attrib.fsType == c.fsTypes[1])
        << int(b->attrib.fsType);
    EXPECT_EQ(5u, Num64ToU64(b->attrib.size));
    EXPECT_EQ(c.streams ? 5u : 0u, fioDepGet32(b->attrib.dep, kDepDataSizeLo));
    // The scan's record is the one fioGetAttrib builds for the same object.
    auto one = spec(c.fs, "\\docs", "\\b.txt");
    FioAttrib direct;
    ASSERT_EQ(0, fioGetAttrib(one.get(), &direct));
    EXPECT_EQ(0, std::memcmp(direct.dep, b->attrib.dep, FIO_DEP_SIZE));
    EXPECT_EQ(ATTRIBS_EQUAL, fioCmpAttribs(&direct, &b->attrib));

    // Include/exclude binding: *.tmp is excluded, the rest take the default.
    EXPECT_EQ(POL_BIND_EXCLUDED, bindResult(find(objs, "c.tmp")));
    EXPECT_EQ(POL_BIND_DEFAULT, bindResult(b));
    const FioDirEntry *sub = find(dirs, "Sub");
    ASSERT_NE(nullptr, sub);
    EXPECT_EQ(FIO_OBJTYPE_DIR, sub->attrib.objType);
    EXPECT_TRUE(fioAttribWinAttrs(&sub->attrib) & FILE_ATTRIBUTE_DIRECTORY);
    mempoolDestroy(dirPool_);
    mempoolDestroy(objPool_);
    dirPool_ = mempoolCreate(4);
    objPool_ = mempoolCreate(4);
  }
}

TEST_F(ScanTree, SortOrderFollowsTheCaseMode) {
  auto s = spec("N:", "\\docs");
  FioDirEntry *objs = nullptr;
  EXPECT_EQ(FIO_CASE_INSENSITIVE, fioSetCaseMode(FIO_CASE_SENSITIVE));
  ASSERT_EQ(0, list(s.get(), nullptr, &objs));
  EXPECT_EQ((Names{"A.txt", "b.txt", "c.tmp"}), names(objs));
  vldtest::writeFile(tree_.file("ntfs/docs/B2.txt"), "");
  ASSERT_EQ(0, list(s.get(), nullptr, &objs));
  EXPECT_EQ((Names{"A.txt", "B2.txt", "b.txt", "c.tmp"}), names(objs)) << "upper case first";
  EXPECT_EQ(FIO_CASE_SENSITIVE, fioSetCaseMode(FIO_CASE_INSENSITIVE));
  ASSERT_EQ(0, list(s.get(), nullptr, &objs));
  EXPECT_EQ((Names{"A.txt", "b.txt", "B2.txt", "c.tmp"}), names(objs)) << "'.' sorts before '2'";
  // A mode other than 1 or 2 changes nothing.
  EXPECT_EQ(FIO_CASE_INSENSITIVE, fioSetCaseMode(7));
  EXPECT_EQ(FIO_CASE_INSENSITIVE, fioSetCaseMode(FIO_CASE_INSENSITIVE));

  FioDirEntry a{}, b{};
  a.delim = b.delim = '\\';
  std::strcpy(a.name, "a");
  std::strcpy(b.name, "B");
  fioSetCaseMode(FIO_CASE_SENSITIVE);
  EXPECT_GT(fioEntryCompare(&a, &b), 0) << "case-sensitive: B before a";
  fioSetCaseMode(FIO_CASE_INSENSITIVE);
  EXPECT_LT(fioEntryCompare(&a, &b), 0) << "case-insensitive: a before B";
}

TEST_F(ScanTree, OneListForBothPutsSubdirectoriesOnceInTheObjectPool) {
  auto s = spec("F:", "\\docs");
  FioDirEntry *all = nullptr;
  ASSERT_EQ(0, list(s.get(), &all, &all));
  EXPECT_EQ((Names{"A.txt", "a_dir", "b.txt", "c.tmp", "Sub"}), names(all));
  // Nothing went into the directory pool.
  const MemPoolChunk *chunk = mempoolGetChunkList(dirPool_);
  for (; chunk; chunk = chunk->next) EXPECT_EQ(0u, chunk->handedOut);
}

TEST_F(ScanTree, EmptyDirectoryAndRootListings) {
  FioDirEntry *dirs = reinterpret_cast<FioDirEntry *>(1), *objs = reinterpret_cast<FioDirEntry *>(1);
  auto empty = spec("N:", "\\empty");
  ASSERT_EQ(0, list(empty.get(), &dirs, &objs));
  EXPECT_EQ(nullptr, dirs);
  EXPECT_EQ(nullptr, objs);

  // Entries of a root carry no stream sizes, even on NTFS.
  auto root = spec("N:", "", "", true);
  ASSERT_EQ(0, list(root.get(), &dirs, &objs));
  EXPECT_EQ((Names{"docs", "empty"}), names(dirs));
  EXPECT_EQ((Names{"top.txt"}), names(objs));
  EXPECT_EQ(3u, Num64ToU64(objs->attrib.size));
  EXPECT_EQ(0u, fioDepGet32(objs->attrib.dep, kDepDataSizeLo));
}

TEST_F(ScanTree, UnreadableEntryIsMarkedAndTheRestOfItsDirectoryListed) {
  // A dangling link sorts between A.txt and b.txt; the platform reports it
  // with its name but cannot read it.
  std::filesystem::create_symlink(tree_.file("ntfs/nowhere"), tree_.file("ntfs/docs/Aw.lnk"));
  filestest::ErrorLogCapture log;
  auto s = spec("N:", "\\docs");
  FioDirEntry *dirs = nullptr, *objs = nullptr;
  ASSERT_EQ(0, list(s.get(), &dirs, &objs));
  EXPECT_EQ((Names{"A.txt", "Aw.lnk", "b.txt", "c.tmp"}), names(objs));
  const FioDirEntry *bad = find(objs, "Aw.lnk");
  ASSERT_NE(nullptr, bad);
  EXPECT_EQ(FIO_ENTRY_UNREADABLE | FIO_ENTRY_SKIPPED_KIND, bad->flags) << "a link with nothing to follow";
  EXPECT_EQ(0u, Num64ToU64(bad->attrib.size));
  EXPECT_EQ(0u, fioAttribWinAttrs(&bad->attrib));
  EXPECT_EQ(0u, find(objs, "b.txt")->flags);
  // Whether it is a directory is not known: it is in the directory list too.
  EXPECT_EQ((Names{"a_dir", "Aw.lnk", "Sub"}), names(dirs));
  EXPECT_EQ(FIO_ENTRY_UNREADABLE | FIO_ENTRY_SKIPPED_KIND, find(dirs, "Aw.lnk")->flags);
  EXPECT_EQ(0u, find(dirs, "Sub")->flags);
  // The link's own message names it; no second, internal line beside it.
  EXPECT_EQ(std::string::npos, log.text().find("Skipping unreadable file/directory")) << log.text();

  // Listing kind 3 leaves unreadable entries out.
  ASSERT_EQ(0, list(s.get(), &dirs, &objs, FIO_LIST_NO_UNREADABLE));
  EXPECT_EQ((Names{"A.txt", "b.txt", "c.tmp"}), names(objs));

  // The scan itself: 106 for the entry, then the next entry.
  char path[FIO_SCAN_PATH_SIZE] = "N:\\docs";
  FioDirScan *scan = nullptr;
  ASSERT_EQ(0, fioOpenDirScan(s.get(), 1, path, 7, FIO_SCAN_OBJECTS, &scan));
  FioDirEntry entry{};
  size_t len = 0;
  std::vector<std::pair<int, std::string>> seen;
  int rc;
  while ((rc = fioScanDirEntry(s.get(), &entry, &len, scan)) == 0 || rc == RC_ACCESS_DENIED) {
    seen.emplace_back(rc, entry.name);
    EXPECT_EQ(fioDirEntryLength(std::strlen(entry.name)), len);
    EXPECT_EQ(std::string("N:\\docs\\") + entry.name, path) << "the buffer names the entry";
  }
  EXPECT_EQ(RC_FINISHED, rc);
  EXPECT_EQ(RC_FINISHED, fioScanDirEntry(s.get(), &entry, &len, scan)) << "stays at the end";
  fioCloseDirScan(scan);
  ASSERT_EQ(4u, seen.size());
  EXPECT_EQ(std::make_pair(RC_ACCESS_DENIED, std::string("Aw.lnk")), seen[1]);
  EXPECT_EQ(std::make_pair(0, std::string("b.txt")), seen[2]);
}

namespace {

std::vector<std::string> g_console;
void keepConsoleLine(const char *text) { g_console.emplace_back(text); }

// The message layer with the built repository, its output kept.
struct ConsoleCapture {
  ConsoleCapture() {
    g_console.clear();
    NlsOutputFn out[NL_SEV_COUNT];
    for (auto &f : out) f = keepConsoleLine;
    nlGlobalInit(out);
    const char *dir = std::getenv("VLD_TEST_BINARY_DIR");
    EXPECT_EQ(RC_OK, NLInit((std::string(dir ? dir : ".") + "/vdcameng.txt").c_str(), 100, nullptr));
  }
  ~ConsoleCapture() {
    NLTerm();
    nlGlobalTerm();
  }
  size_t count(const std::string &text) const {
    size_t n = 0;
    for (const std::string &line : g_console) n += line.find(text) != std::string::npos;
    return n;
  }
};

} // namespace

// A FIFO is never opened and a symbolic link is followed only with
// FOLLOWSYMBOLIC YES, its entry marked as a link; each object skipped for
// its kind gets one console line with its name and the reason, and the scan
// goes on behind it.
TEST_F(ScanTree, ObjectsSkippedForTheirKindAreNamedOnce) {
  const std::string d = tree_.file("ntfs/docs");
  ASSERT_EQ(0, ::mkfifo((d + "/pipe").c_str(), 0644));
  std::filesystem::create_symlink("b.txt", d + "/b.lnk");
  std::filesystem::create_symlink("Sub", d + "/sub.lnk");
  std::filesystem::create_symlink("gone", d + "/gone.lnk");
  // Links that only ever lead to links: one to itself, two to each other.
  std::filesystem::create_symlink("self.lnk", d + "/self.lnk");
  std::filesystem::create_symlink("x2.lnk", d + "/x1.lnk");
  std::filesystem::create_symlink("x1.lnk", d + "/x2.lnk");
  auto s = spec("N:", "\\docs");
  for (int follow : {2, 1}) {
    SCOPED_TRACE(follow);
    opts_.values()->followsym = follow;
    ConsoleCapture console;
    FioDirEntry *dirs = nullptr, *objs = nullptr;
    ASSERT_EQ(0, list(s.get(), &dirs, &objs, FIO_LIST_NO_UNREADABLE));
    if (follow == 1) {
      EXPECT_EQ((Names{"A.txt", "b.lnk", "b.txt", "c.tmp"}), names(objs));
      EXPECT_EQ((Names{"a_dir", "Sub", "sub.lnk"}), names(dirs));
      // A link that is followed says so: a walk takes a folder it leads to
      // as reached through a link.
      for (FioDirEntry *list : {dirs, objs})
        for (FioDirEntry *e = list; e; e = e->next)
          EXPECT_EQ(std::string(e->name).find(".lnk") != std::string::npos, (e->flags & FIO_ENTRY_LINK) != 0)
              << e->name;
    } else {
      EXPECT_EQ((Names{"A.txt", "b.txt", "c.tmp"}), names(objs));
      EXPECT_EQ((Names{"a_dir", "Sub"}), names(dirs));
    }
    EXPECT_EQ(1u, console.count("VEQ1455W N:\\docs\\pipe is not backed up: it is a FIFO"));
    EXPECT_EQ(1u, console.count("VEQ1472W N:\\docs\\gone.lnk is not backed up: it is a symbolic link whose target"));
    EXPECT_EQ(1u, console.count("VEQ1472W"));
    for (const char *loop : {"self.lnk", "x1.lnk", "x2.lnk"})
      EXPECT_EQ(1u, console.count(std::string("VEQ1477W N:\\docs\\") + loop +
                                  " is not backed up: it is a symbolic link in a loop of links"));
    EXPECT_EQ(follow == 1 ? 0u : 1u, console.count("VEQ1469W N:\\docs\\b.lnk is not backed up"));
    EXPECT_EQ(follow == 1 ? 0u : 1u, console.count("VEQ1469W N:\\docs\\sub.lnk is not backed up"));
    EXPECT_EQ(follow == 1 ? 5u : 7u, g_console.size());
  }
}

// A host name may hold characters that no Windows name can: such a file or
// folder is left out of the lists with one console line naming it, and the
// scan goes on behind it. "a*" never stands for "ab" beside it. A control
// character is named as "^" and its letter: a newline in a name would break
// the line of the error log in two, an escape would drive the terminal.
TEST_F(ScanTree, ObjectsWhoseNamesNoWindowsNameCanHoldAreNamedOnce) {
  const std::string d = tree_.file("ntfs/docs");
  const std::vector<std::string> files = {"file?.txt", "a*",        "back\\slash",    "co:lon", "pi|pe",
                                          "l<t>",      "quo\"te",   "tab\tname",       "new\nline",
                                          "esc\x1b[2Jx"};
  const std::vector<std::string> folders = {"dir?x", "st*r"};
  for (const auto &f : files) vldtest::writeFile(d + "/" + f, "odd\n");
  for (const auto &f : folders) {
    std::filesystem::create_directories(d + "/" + f);
    vldtest::writeFile(d + "/" + f + "/inner.txt", "inner\n");
  }
  vldtest::writeFile(d + "/ab", "ab\n");
  auto s = spec("N:", "\\docs");
  ConsoleCapture console;
  FioDirEntry *dirs = nullptr, *objs = nullptr;
  ASSERT_EQ(0, list(s.get(), &dirs, &objs, FIO_LIST_NO_UNREADABLE));
  EXPECT_EQ((Names{"A.txt", "ab", "b.txt", "c.tmp"}), names(objs));
  EXPECT_EQ((Names{"a_dir", "Sub"}), names(dirs));
  for (const auto *set : {&files, &folders})
    for (const auto &f : *set) {
      if (f.find_first_of("\t\n\x1b") == std::string::npos) {
        EXPECT_EQ(1u, console.count("VEQ1476W N:\\docs\\" + f + " is not backed up: its name holds")) << f;
      }
    }
  for (const char *f : {"tab^Iname", "new^Jline", "esc^[[2Jx"})
    EXPECT_EQ(1u, console.count(std::string("VEQ1476W N:\\docs\\") + f + " is not backed up: its name holds")) << f;
  for (std::string line : g_console) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    EXPECT_EQ(std::string::npos, line.find_first_of("\t\n\x1b")) << line;
  }
  EXPECT_EQ(files.size() + folders.size(), g_console.size());
}

// A folder that may be read but not entered (no search right): its names
// are listed, but none of the objects can be looked at. Each such entry,
// its kind unknown, is listed both as an object and as a folder; the two
// are one entry, not case twins of each other, so it stays an object that
// could not be read. A true twin beside it is still said once. The listing
// runs in a child process as a user without the right (root has it always).
TEST_F(ScanTree, AnEntryThatCannotBeLookedAtIsNoCaseTwinOfItself) {
  const std::string d = tree_.file("ntfs/locked");
  std::filesystem::create_directories(d);
  for (const char *f : {"a.txt", "B.txt", "b.txt"}) vldtest::writeFile(d + "/" + f, f);
  ASSERT_EQ(0, ::chmod(d.c_str(), 0644));
  const vldtest::ChildReport child = vldtest::reportAsNobody({tree_.path(), platform_->dir().path()}, [&] {
    ConsoleCapture console;
    FioDirEntry *dirs = nullptr, *objs = nullptr;
    auto s = spec("N:", "\\locked");
    std::string text = "rc " + std::to_string(list(s.get(), &dirs, &objs)) + "\n";
    for (const FioDirEntry *list : {objs, dirs})
      for (const FioDirEntry *e = list; e; e = e->next)
        text += std::string(list == objs ? "object " : "folder ") + e->name +
                (e->flags & FIO_ENTRY_UNREADABLE ? " unreadable" : "") +
                (e->flags & FIO_ENTRY_CASE_TWIN ? " twin" : "") + "\n";
    for (const std::string &line : g_console) text += line;
    return text;
  });
  ::chmod(d.c_str(), 0755);
  ASSERT_TRUE(child.ok) << child.text;
  const std::string &text = child.text;
  EXPECT_EQ("rc 0\n"
            "object a.txt unreadable\n"
            "object B.txt unreadable\n"
            "object b.txt unreadable twin\n"
            "folder a.txt unreadable\n"
            "folder B.txt unreadable\n"
            "folder b.txt unreadable twin\n"
            "VEQ1480W N:\\locked\\b.txt is not backed up: its name differs only in letter case from "
            "N:\\locked\\B.txt, which is backed up in its place.\n",
            text);
}

// Case twins that an EXCLUDE statement names: the statement matches every
// spelling alike, so neither is backed up, and the twin left out is not
// said to stand aside for the other. A twin pair the statements let through
// is still said once.
TEST_F(ScanTree, CaseTwinsThatAStatementExcludesAreNotNamed) {
  const std::string d = tree_.file("ntfs/twins");
  std::filesystem::create_directories(d);
  for (const char *f : {"Keep.txt", "keep.txt", "Note.TMP", "note.tmp", "\xce\xa3\xce\x97\xce\x9c\xce\x91.tmp",
                        "\xcf\x83\xce\xb7\xce\xbc\xce\xb1.TMP"})
    vldtest::writeFile(d + "/" + f, f);
  ConsoleCapture console;
  FioDirEntry *dirs = nullptr, *objs = nullptr;
  auto s = spec("N:", "\\twins");
  ASSERT_EQ(0, list(s.get(), &dirs, &objs));
  std::string text;
  for (const FioDirEntry *e = objs; e; e = e->next)
    text += std::string(e->name) + (bindResult(e) == POL_BIND_EXCLUDED ? " excluded" : "") +
            (e->flags & FIO_ENTRY_CASE_TWIN ? " twin" : "") + "\n";
  for (const std::string &line : g_console) text += line;
  EXPECT_EQ("Keep.txt\n"
            "keep.txt twin\n"
            "Note.TMP excluded\n"
            "note.tmp excluded twin\n"
            "\xce\xa3\xce\x97\xce\x9c\xce\x91.tmp excluded\n"
            "\xcf\x83\xce\xb7\xce\xbc\xce\xb1.TMP excluded twin\n"
            "VEQ1480W N:\\twins\\keep.txt is not backed up: its name differs only in letter case from "
            "N:\\twins\\Keep.txt, which is backed up in its place.\n",
            text);
}

TEST_F(ScanTree, DirectoryThatCannotBeListedReturnsItsError) {
  // A folder that is a symbolic-link loop cannot be opened at all.
  std::filesystem::create_symlink(tree_.file("ntfs/loop2"), tree_.file("ntfs/loop1"));
  std::filesystem::create_symlink(tree_.file("ntfs/loop1"), tree_.file("ntfs/loop2"));
  FioDirEntry *dirs = reinterpret_cast<FioDirEntry *>(1), *objs = nullptr;
  auto loop = spec("N:", "\\loop1");
  int rc = list(loop.get(), &dirs, &objs);
  EXPECT_NE(0, rc);
  EXPECT_NE(RC_FINISHED, rc);
  EXPECT_EQ(nullptr, dirs);
  EXPECT_EQ(nullptr, objs);

  // The root of a drive over such a loop: the translated error, no entries.
  vldtest::ScopedPlatform loopDrive("L=" + tree_.file("ntfs/loop1") + ",type=NTFS", "NT");
  fioResetFsTypeCache();
  auto root = spec("L:", "", "", true);
  rc = list(root.get(), &dirs, &objs);
  EXPECT_NE(0, rc);
  EXPECT_NE(RC_FINISHED, rc);
  EXPECT_EQ(nullptr, objs);

  // A "directory" that is a file: logged and 106.
  filestest::ErrorLogCapture log;
  vldtest::ScopedPlatform again("N=" + tree_.file("ntfs") + ",type=NTFS", "NT");
  fioResetFsTypeCache();
  auto file = spec("N:", "\\top.txt");
  EXPECT_EQ(RC_ACCESS_DENIED, list(file.get(), &dirs, &objs));
  EXPECT_NE(std::string::npos, log.text().find("Skipping unreadable directory: '"))
      << log.text();
  EXPECT_NE(std::string::npos, log.text().find("top.txt'"));
}

TEST_F(ScanTree, ScanWithThePatternOfTheLowLevelName) {
  auto s = spec("N:", "\\docs", "\\*.TXT");
  char path[FIO_SCAN_PATH_SIZE] = "N:\\docs";
  FioDirScan *scan = nullptr;
  ASSERT_EQ(0, fioOpenDirScan(s.get(), 0, path, 7, FIO_SCAN_DIRS | FIO_SCAN_OBJECTS, &scan));
  FioDirEntry entry{};
  size_t len = 0;
  Names seen;
  int rc;
  while ((rc = fioScanDirEntry(s.get(), &entry, &len, scan)) == 0) seen.push_back(entry.name);
  EXPECT_EQ(RC_FINISHED, rc);
  fioCloseDirScan(scan);
  EXPECT_EQ((Names{"A.txt", "b.txt"}), seen);
  fioCloseDirScan(nullptr);
}

TEST(ExcludeDir, MatchesTheUpperCasedPath) {
  vldtest::ScopedPlatform platform("C=/", "NT");
  filestest::CurrentOptions opts;
  ASSERT_EQ(0, optParseOptionLine(opts.object(), "EXCLUDE.DIR c:\\data\\...\\cache", 1, SRC_FILE));
  PolicySetObj *policy = new_PolicySetObj(opts.values());
  struct Case {
    const char *path;
    int expect;
  } cases[] = {
      {"C:\\data\\cache", 0},      {"c:\\Data\\x\\y\\Cache", 0}, {"C:\\data\\cache2", 3},
      {"C:\\other\\cache", 3},     {"", 3},
  };
  for (const Case &c : cases) EXPECT_EQ(c.expect, fioIsDirExcluded(policy, c.path)) << c.path;
  delete_PolicySetObj(policy);
}

TEST(NameCase, BitmapFormsAndRoundTrip) {
  struct Case {
    const char *name;
    const char *upper;
    std::vector<uint8_t> bitmap;
  } cases[] = {
      // R e a d m e . t x t: letters 1-5 (bits 3-7) and 6-8 (next byte bits 0-2).
      {"Readme.txt", "README.TXT", {0x01 | 0xF8, 0x07}},
      {"readme.txt", "README.TXT", {0x02}},
      {"README", "README", {0x00}},
      {"1234", "1234", {0x01}},
      {"", "", {0x01}},
      {"ABCDEf", "ABCDEF", {0x01 | 0x80}},
      {"ABCDEFg", "ABCDEFG", {0x01, 0x01}},
      {"A-b_C.d", "A-B_C.D", {0x01 | (1 << 3) | (1 << 5)}},
      // Letters of more than one byte take their place among the letters
      // and change whole; other characters take none.
      {"über", "ÜBER", {0x02}},
      {"Über", "ÜBER", {0x01 | 0x38}},
      {"日本語x", "日本語X", {0x02}},
      {"Preis €", "PREIS €", {0x01 | 0x78}},
      {"ΑβΓ", "ΑΒΓ", {0x01 | (1 << 3)}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    char name[64];
    std::strcpy(name, c.name);
    uint8_t bitmap[FIO_CASE_BITMAP_MAX];
    size_t len = 0;
    fioEncodeNameCase(name, bitmap, &len);
    EXPECT_STREQ(c.upper, name);
    ASSERT_EQ(c.bitmap.size(), len);
    EXPECT_EQ(c.bitmap, std::vector<uint8_t>(bitmap, bitmap + len));
    fioDecodeNameCase(name, bitmap, len);
    EXPECT_STREQ(c.name, name);
  }
  // The longest name: every letter lower-case but the first.
  std::string longName(FIO_ENTRY_NAME_MAX, 'x');
  longName[0] = 'X';
  std::string work = longName;
  uint8_t bitmap[FIO_CASE_BITMAP_MAX];
  size_t len = 0;
  fioEncodeNameCase(work.data(), bitmap, &len);
  EXPECT_EQ(FIO_CASE_BITMAP_MAX, len);
  EXPECT_EQ(std::string(FIO_ENTRY_NAME_MAX, 'X'), work);
  fioDecodeNameCase(work.data(), bitmap, len);
  EXPECT_EQ(longName, work);
  // Form 3 restores nothing; a bitmap shorter than the name lower-cases
  // only the letters it covers.
  char name[] = "ABCDEFGH";
  const uint8_t form3[] = {0xFF};
  fioDecodeNameCase(name, form3, 1);
  EXPECT_STREQ("ABCDEFGH", name);
  const uint8_t shortMap[] = {0x01 | 0x04, 0xFF};
  fioDecodeNameCase(name, shortMap, 1);
  EXPECT_STREQ("aBCDEFGH", name);
}

TEST_F(ScanTree, MkDirPathCreatesTheMissingComponentsFromTheShortestUp) {
  char errPath[FIO_MKDIR_ERRPATH_SIZE] = "";
  auto deep = spec("N:", "\\new\\deeper\\deepest");
  ASSERT_EQ(0, fioMkDirPath(deep.get(), errPath));
  EXPECT_TRUE(std::filesystem::is_directory(tree_.file("ntfs/new/deeper/deepest")));
  // Existing paths, found whatever their case, and the root need nothing.
  auto existing = spec("F:", "\\DOCS\\sub");
  EXPECT_EQ(0, fioMkDirPath(existing.get(), errPath));
  auto root = spec("F:", "", "", true);
  EXPECT_EQ(0, fioMkDirPath(root.get(), errPath));
  EXPECT_STREQ("", errPath);
  // Part of the path exists already.
  auto partly = spec("F:", "\\docs\\Sub\\more");
  ASSERT_EQ(0, fioMkDirPath(partly.get(), errPath));
  EXPECT_TRUE(std::filesystem::is_directory(tree_.file("fat/docs/Sub/more")));

  struct Case {
    const char *hl;
    int expect;
    const char *errPath;
  } cases[] = {
      {"\\top.txt", FIO_RC_NOT_A_DIRECTORY, "N:\\top.txt"},
      {"\\docs\\b.txt", FIO_RC_NOT_A_DIRECTORY, "N:\\docs\\b.txt"},
  };
  for (const Case &c : cases) {
    auto s = spec("N:", c.hl);
    std::strcpy(errPath, "");
    EXPECT_EQ(c.expect, fioMkDirPath(s.get(), errPath)) << c.hl;
    EXPECT_STREQ(c.errPath, errPath) << c.hl;
  }
  // Below a file: the lookup through the file fails with the platform's
  // "directory part names a file" (translated), and nothing is created.
  for (const char *hl : {"\\top.txt\\below", "\\docs\\b.txt\\x\\y"}) {
    auto s = spec("N:", hl);
    EXPECT_NE(0, fioMkDirPath(s.get(), errPath)) << hl;
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(tree_.file("ntfs/top.txt")));
  EXPECT_TRUE(std::filesystem::is_regular_file(tree_.file("ntfs/docs/b.txt")));

  std::string longHl;
  while (longHl.size() <= FIO_MKDIR_PATH_MAX) longHl += "\\component";
  auto tooLong = spec("N:", longHl.c_str());
  EXPECT_EQ(FIO_RC_PATH_TOO_LONG, fioMkDirPath(tooLong.get(), nullptr));
  EXPECT_FALSE(std::filesystem::exists(tree_.file("ntfs/component")));
}

TEST_F(ScanTree, PathCaseTakesTheCaseTheFileSystemStores) {
  auto s = spec("N:", "\\DOCS\\sub\\A_DIR");
  fmSetFixedDrive(s.get(), 1);
  std::filesystem::create_directories(tree_.file("ntfs/docs/Sub/a_Dir"));
  ASSERT_EQ(0, fioPathCase(s.get()));
  EXPECT_STREQ("\\docs\\Sub\\a_Dir", s->hl);

  // Removable media: the drive letter is upper-cased too.
  auto removable = spec("f:", "\\DOCS\\SKIPME");
  fmSetFixedDrive(removable.get(), 0);
  ASSERT_EQ(0, fioPathCase(removable.get()));
  EXPECT_STREQ("F:", removable->fs);
  EXPECT_STREQ("\\docs\\SkipMe", removable->hl);

  // The folders that are there take their case; the rest stay as given.
  auto missing = spec("N:", "\\DOCS\\SUB\\NOTHERE\\X");
  fmSetFixedDrive(missing.get(), 1);
  EXPECT_EQ(RC_BAD_COMPONENT, fioPathCase(missing.get()));
  EXPECT_STREQ("\\docs\\Sub\\NOTHERE\\X", missing->hl);

  auto notADrive = spec("\\\\server\\share", "\\docs");
  fmSetFixedDrive(notADrive.get(), 0);
  EXPECT_EQ(RC_BAD_COMPONENT, fioPathCase(notADrive.get()));
  auto empty = spec("N:", "");
  EXPECT_EQ(0, fioPathCase(empty.get()));
}

// File specifications: built names and their caches, copies in pools,
// splitting, dotted names and delimiters.

#include "fmname.h"

#include "mempool.h"
#include "psparse.h"
#include "vdrc.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

std::string full(FileSpec *s) { return fmGetFullName(s); }
std::string dir(FileSpec *s) { return fmGetDirName(s); }

} // namespace

TEST(FileSpecNames, LocalSpecPrintsInDriveForm) {
  FileSpec *s = fmNewFileSpec("\\\\pc1\\d$", "\\dir", "\\f.txt");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(full(s), "\\\\pc1\\d$\\dir\\f.txt");
  fmSetLocal(s, 1);
  fmSetDriveLetter(s, 'd');
  EXPECT_EQ(s->driveLetter, 'D');
  // Drive facts are not among the invalidating setters: rebuild by hand.
  ASSERT_EQ(RC_OK, fmSetHl(s, "\\dir"));
  EXPECT_EQ(full(s), "D:\\dir\\f.txt");
  EXPECT_EQ(dir(s), "D:\\dir");
  EXPECT_EQ(s->root, 0);
  fmDeleteFileSpec(s);
}

TEST(FileSpecNames, PlaceholderFileSpaceAndRootFlag) {
  struct Case { const char *fs, *hl, *ll, *full, *dir; int root; } cases[] = {
      {"\\", "", "\\x", "\\x", "\\", 0},
      {"\\", "", "", "\\", "\\", 1},
      {"\\", "\\a", "\\b", "\\a\\b", "\\a", 0},
      {"", "\\a", "\\b", "\\a\\b", "\\a", 0},
      {"X:", "", "\\", "X:\\", "X:", 1},
      {"\\\\srv\\sh", "\\d", "", "\\\\srv\\sh\\d", "\\\\srv\\sh\\d", 0},
  };
  for (const auto &c : cases) {
    FileSpec *s = fmNewFileSpec(c.fs, c.hl, c.ll);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(full(s), c.full) << c.fs << c.hl << c.ll;
    EXPECT_EQ(s->root, c.root) << c.full;
    EXPECT_EQ(dir(s), c.dir) << c.fs << c.hl;
    fmDeleteFileSpec(s);
  }
}

TEST(FileSpecNames, ServerPrefixedDirectoryNames) {
  FileSpec *s = fmNewFileSpec("VOL:", "\\a", "\\b");
  ASSERT_EQ(RC_OK, fmSetServerName(s, "S"));
  fmSetTsaType(s, FM_TSA_DIRECTORY);
  EXPECT_EQ(dir(s), "S\\DIRECTORY:\\a");
  fmSetTsaType(s, FM_TSA_SERVER_PREFIXED);
  ASSERT_EQ(RC_OK, fmSetHl(s, "\\a"));  // invalidates the cached directory name
  EXPECT_EQ(dir(s), "S\\VOL:\\a");
  // The drive form is never written after a server name.
  fmSetLocal(s, 1);
  fmSetDriveLetter(s, 'C');
  ASSERT_EQ(RC_OK, fmSetHl(s, "\\a"));
  EXPECT_EQ(dir(s), "S\\VOL:\\a");
  fmDeleteFileSpec(s);
}

TEST(FileSpecNames, CachesFollowTheInvalidatingSetters) {
  FileSpec *s = fmNewFileSpec("C:", "\\a", "\\x");
  const char *d1 = fmGetDirName(s);
  const char *f1 = fmGetFullName(s);
  ASSERT_EQ(RC_OK, fmSetLl(s, "\\y"));
  EXPECT_EQ(fmGetDirName(s), d1);  // still valid
  EXPECT_EQ(full(s), "C:\\a\\y");
  EXPECT_NE(fmGetFullName(s), f1);
  ASSERT_EQ(RC_OK, fmSetVolume(s, "vol"));
  ASSERT_EQ(RC_OK, fmSetServerName(s, "srv"));
  EXPECT_TRUE(s->dirNameValid && s->fullNameValid);
  ASSERT_EQ(RC_OK, fmSetHl(s, "\\b"));
  EXPECT_FALSE(s->dirNameValid || s->fullNameValid);
  EXPECT_EQ(dir(s), "C:\\b");
  ASSERT_EQ(RC_OK, fmSetFs(s, "D:"));
  EXPECT_EQ(full(s), "D:\\b\\y");
  fmSetDirDelimiter(s, '/');
  EXPECT_FALSE(s->dirNameValid || s->fullNameValid);
  EXPECT_EQ(0, fmAppendName(s, "\\c", FM_APPEND_HL));
  EXPECT_EQ(0, fmAppendName(s, ".txt", FM_APPEND_LL));
  EXPECT_STREQ(s->hl, "\\b\\c");
  EXPECT_STREQ(s->ll, "\\y.txt");
  ASSERT_EQ(RC_OK, fmSetHlLen(s, "\\counted-not-terminated", 8));
  EXPECT_STREQ(s->hl, "\\counted");
  ASSERT_EQ(RC_OK, fmSetLlLen(s, nullptr, 5));
  EXPECT_STREQ(s->ll, "");
  fmDeleteFileSpec(s);
}

TEST(FileSpecNames, CopiesLiveInTheirPools) {
  FileSpec *s = fmNewFileSpec("\\\\pc\\c$", "\\dir", "\\f");
  fmSetFsID(s, 42);
  fmSetDriveLetter(s, 'C');
  fmSetLocal(s, 1);
  fmSetFixedDrive(s, 1);
  fmSetRestoreFlags(s, 7);
  EXPECT_NE(nullptr, fmGetFullName(s));
  FileSpec *same = fmCopyFileSpec(s);
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(same->pool, s->pool);
  EXPECT_EQ(same->fsID, 42);
  EXPECT_TRUE(same->fullNameValid);
  EXPECT_EQ(full(same), "C:\\dir\\f");
  EXPECT_EQ(same->restoreFlags, 7);

  int other = mempoolCreate(4);
  ASSERT_NE(other, MEMPOOL_INVALID);
  FileSpec *moved = fmCopyFileSpecToPool(other, s);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->pool, other);
  fmDeleteFileSpec(s);  // takes the same-pool copy with it
  EXPECT_STREQ(moved->fs, "\\\\pc\\c$");
  EXPECT_STREQ(moved->hl, "\\dir");
  EXPECT_STREQ(moved->ll, "\\f");
  EXPECT_STREQ(moved->volume, "");
  EXPECT_STREQ(moved->serverName, "");
  EXPECT_EQ(full(moved), "C:\\dir\\f");
  // A name set on the copy takes nothing of its other names with it.
  ASSERT_EQ(RC_OK, fmSetLl(moved, "\\a-longer-name.txt"));
  EXPECT_STREQ(moved->hl, "\\dir");
  EXPECT_STREQ(moved->fs, "\\\\pc\\c$");
  EXPECT_EQ(full(moved), "C:\\dir\\a-longer-name.txt");
  EXPECT_EQ(fmCopyFileSpecToPool(MEMPOOL_INVALID, moved), nullptr);
  EXPECT_EQ(fmCopyFileSpec(nullptr), nullptr);
  FileSpec *inPool = fmNewFileSpecInPool(other, "", "E:", nullptr, "\\z");
  ASSERT_NE(inPool, nullptr);
  EXPECT_EQ(full(inPool), "E:\\z");
  fmDeleteFileSpec(inPool);  // the caller's pool goes with it
}

TEST(FileSpecNames, SplitHighLevelName) {
  FileSpec *s = fmNewFileSpec("C:", "\\a\\b\\c", "");
  EXPECT_EQ(fmSplitHl(s), 0);
  EXPECT_STREQ(s->hl, "\\a\\b");
  EXPECT_STREQ(s->ll, "\\c");
  ASSERT_EQ(RC_OK, fmSetHl(s, "nodelimiter"));
  ASSERT_EQ(RC_OK, fmSetLl(s, "\\keep"));
  EXPECT_EQ(fmSplitHl(s), 0);
  EXPECT_STREQ(s->hl, "nodelimiter");
  EXPECT_STREQ(s->ll, "\\keep");
  fmDeleteFileSpec(s);
}

TEST(FileSpecNames, DottedNames) {
  struct Case { const char *in, *out; } cases[] = {
      {".c.b.a", ".a.b.c"}, {"a.b", ".b"}, {"nodots", ""}, {".x", ".x"}, {"", ""},
  };
  for (const auto &c : cases) {
    char buf[32];
    std::strcpy(buf, c.in);
    EXPECT_EQ(fmReverseDotted(buf), 0);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
  EXPECT_EQ(fmReverseDotted(nullptr), 0);

  FileSpec *s = fmNewFileSpec("NDS", "", "");
  fmSetDelimiters(s, FM_NS_DOTTED);  // nothing while the family is local
  EXPECT_EQ(s->dirDelim, '\\');
  fmSetTsaType(s, FM_TSA_SERVER_PREFIXED);
  fmSetDelimiters(s, FM_NS_DOTTED);
  EXPECT_EQ(s->dirDelim, '.');
  EXPECT_STREQ(s->fsDelim, ".");
  EXPECT_EQ(s->dotted, 1);
  fmSetNameSpace(s, FM_NS_DOTTED);
  ASSERT_EQ(RC_OK, fmSetHl(s, ".ou.org"));
  ASSERT_EQ(RC_OK, fmSetLl(s, ".cn"));
  ASSERT_EQ(RC_OK, fmSetFs(s, "."));
  // The full name is written with its pieces in reverse order.
  EXPECT_EQ(full(s), ".cn.org.ou");
  ASSERT_EQ(RC_OK, fmSetHl(s, ".c.b.a"));
  EXPECT_EQ(fmSplitHl(s), 0);
  EXPECT_STREQ(s->ll, ".c");
  EXPECT_STREQ(s->hl, ".b.a");
  fmSetDelimiters(s, FM_NS_COLON);
  EXPECT_EQ(s->dirDelim, ':');
  EXPECT_STREQ(s->fsDelim, "::");
  fmSetDelimiters(s, FM_NS_DEFAULT);
  EXPECT_EQ(s->dirDelim, '/');
  EXPECT_EQ(s->dotted, 0);
  fmDeleteFileSpec(s);
}

TEST(FileSpecNames, NameInfoRecord) {
  FsNameInfo *info = fmNewFsNameInfo("\\\\pc\\c$");
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->fsName, "\\\\pc\\c$");
  EXPECT_EQ(info->tsaType, FM_TSA_LOCAL);
  EXPECT_EQ(info->dirDelim, '\\');
  EXPECT_STREQ(info->fsDelim, ":");
  fmInfoSetDriveLetter(info, 'c');
  EXPECT_EQ(info->driveLetter, 'C');
  ASSERT_EQ(RC_OK, fmInfoSetVolume(info, "c$"));
  ASSERT_EQ(RC_OK, fmInfoSetServerName(info, "pc"));
  EXPECT_STREQ(info->volume, "c$");
  fmDeleteFileSpec(info);
  fmDeleteFileSpec(static_cast<FileSpec *>(nullptr));
}

TEST(FileSpecNames, NoPoolLeftEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Every pool of the table in use: a new spec cannot live anywhere.
  EXPECT_EXIT(
      {
        while (mempoolCreate(1) != MEMPOOL_INVALID) {
        }
        // Runs out of pools on purpose: the death is what is checked.
        static_cast<void>(fmNewFileSpec("C:", "", ""));
      },
      ::testing::ExitedWithCode(255), "");
}

// A universal name whose parts do not fit the parser's buffers cannot be
// resolved: the FileSpec keeps its file space instead of getting the parser's
// emptied result.
TEST(FileSpecNames, ResolvingAnUnparsableNameKeepsTheFileSpace) {
  const std::string tooLong(PS_FSNAME_BUFSIZE + 10, 's');
  for (const std::string &fs : {"\\\\" + tooLong + "\\share", "\\\\srv\\" + tooLong, "\\\\srv\\share\\" + tooLong}) {
    FileSpec *s = fmNewFileSpec(fs.c_str(), "\\dir", "\\file");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(RC_OK, fmResolveFsName(s));
    EXPECT_EQ(std::string(s->fs), fs) << fs.substr(0, 12);
    EXPECT_STREQ(s->hl, "\\dir");
    fmDeleteFileSpec(s);
  }
}

// Both names at once, or neither: a name the pool cannot hold leaves the
// FileSpec as it was, for the setters one by one, for the pair and for a
// resolved file-space name.
TEST(FileSpecNames, ANameThePoolCannotHoldLeavesTheFileSpecAsItWas) {
  struct FailOff {
    ~FailOff() { mempoolFailRequest(0); }
  } off;
  FileSpec *s = fmNewFileSpec("\\\\pc\\c$", "\\dir", "\\file");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(RC_OK, fmSetNames(s, "\\other", "\\name"));
  EXPECT_STREQ(s->hl, "\\other");
  EXPECT_STREQ(s->ll, "\\name");
  EXPECT_EQ(full(s), "\\\\pc\\c$\\other\\name");

  const char *longer = "\\a-name-of-29-bytes-in-all-x";
  ASSERT_EQ(std::strlen(longer), 28u);
  struct Case {
    const char *what;
    int (*set)(FileSpec *, const char *);
  } cases[] = {
      {"hl", [](FileSpec *f, const char *t) { return fmSetHl(f, t); }},
      {"ll", [](FileSpec *f, const char *t) { return fmSetLl(f, t); }},
      {"fs", [](FileSpec *f, const char *t) { return fmSetFs(f, t); }},
      {"volume", [](FileSpec *f, const char *t) { return fmSetVolume(f, t); }},
      {"pair, hl", [](FileSpec *f, const char *t) { return fmSetNames(f, t, "\\short"); }},
      {"pair, ll", [](FileSpec *f, const char *t) { return fmSetNames(f, "\\short", t); }},
  };
  for (const Case &c : cases) {
    FileSpec *t = fmNewFileSpec("C:", "\\dir", "\\file");
    ASSERT_NE(t, nullptr);
    mempoolFailRequest(29);
    EXPECT_EQ(RC_NO_MEMORY, c.set(t, longer)) << c.what;
    EXPECT_TRUE(mempoolRequestFailed()) << c.what;
    EXPECT_STREQ(t->fs, "C:") << c.what;
    EXPECT_STREQ(t->hl, "\\dir") << c.what;
    EXPECT_STREQ(t->ll, "\\file") << c.what;
    EXPECT_STREQ(t->volume, "") << c.what;
    fmDeleteFileSpec(t);
  }

  // The file space "\\pc\c$" resolves to its server and share; with the
  // FileSpec's pool out of memory none of the names is set.
  EXPECT_EQ(nullptr, mempoolAlloc(s->pool, 1L << 46));  // the pool runs out
  EXPECT_EQ(RC_NO_MEMORY, fmResolveFsName(s));
  EXPECT_STREQ(s->fs, "\\\\pc\\c$");
  EXPECT_STREQ(s->serverName, "");
  EXPECT_STREQ(s->volume, "");
  EXPECT_EQ(full(s), "\\\\pc\\c$\\other\\name");
  fmDeleteFileSpec(s);
}

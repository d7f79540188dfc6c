// Operand parsing: backup, restore and destination operands from a table of
// forms against a test drive table, names at and past their length limits,
// quoting errors, and the path services.

#include "vdparse.h"

#include "fmname.h"
#include "scoped_options.h"
#include "psparse.h"
#include "vdmem.h"
#include "vdrc.h"
#include "winapi.h"

#include "testsupport.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using vldtest::ScopedPlatform;
using vldtest::TempDir;

namespace {

// Drive C: and D:, the current directory D:\WORK, and a server that knows a
// few file spaces.
class OperandTest : public ::testing::Test {
 protected:
  // The directories are made before the platform maps drives onto them, and the old directory is
  // saved before SetCurrentDirectoryA moves the whole process. Drive E: is a CD-ROM without a
  // medium, and its directory is not created.
  void SetUp() override {
    std::filesystem::create_directories(tmp_.file("c"));
    std::filesystem::create_directories(tmp_.file("d/WORK"));
    platform_ = std::make_unique<ScopedPlatform>("C=" + tmp_.file("c") + ";D=" + tmp_.file("d") +
                                                 ";E=" + tmp_.file("e") + ",kind=cdrom,medium=no");
    ASSERT_NE(getcwd(oldCwd_, sizeof oldCwd_), nullptr);
    ASSERT_TRUE(SetCurrentDirectoryA("D:\\WORK"));
    psSetFsTableFind(&OperandTest::find);
    options_ = std::make_unique<vldtest::ScopedOptions>();
  }
  // Undoes SetUp. The lookup hook is process-wide and would otherwise stay set for later tests,
  // and the process leaves the temporary tree before the fixture's members are destroyed.
  void TearDown() override {
    options_.reset();
    psSetFsTableFind(nullptr);
    ASSERT_EQ(chdir(oldCwd_), 0);
    platform_.reset();
  }
  // Stands in for the server's file space table: 0 with the stored spelling and id when found, 2
  // when not. The map compares exactly, so a name must arrive in key form: "{MyFS}" has to come in
  // as "MYFS" and gets back "MyFS" and 7.
  static int find(ctObject *, sessionObject *, const char *, const char *name, char *display,
                  size_t size, int32_t *id) {
    static const std::map<std::string, std::pair<std::string, int32_t>> spaces = {
        {"MYFS", {"MyFS", 7}}, {"\\\\testpc\\d$", {"\\\\testpc\\d$", 3}}};
    auto it = spaces.find(name);
    if (it == spaces.end()) return 2;
    std::snprintf(display, size, "%s", it->second.first.c_str());
    *id = it->second.second;
    return 0;
  }
  // Declared first so that it is destroyed last, after the platform that maps drives into it.
  TempDir tmp_;
  std::unique_ptr<ScopedPlatform> platform_;
  std::unique_ptr<vldtest::ScopedOptions> options_;
  char oldCwd_[4096];
};

// A copy of what a parser returned, readable after the FileSpec is gone. ok means that a FileSpec
// came back; rc is kept apart so that tests can check both.
struct Result {
  bool ok = false;
  int rc = 0;
  std::string fs, hl, ll;
  int32_t fsID = 0;
  int local = 0, destination = 0;
  char letter = 0;
};

// Takes ownership of s: copies the fields, then deletes it. For null only rc is filled in and the
// other fields keep their defaults.
Result take(FileSpec *s, int rc) {
  Result r;
  r.rc = rc;
  if (!s) return r;
  r.ok = true;
  r.fs = s->fs;
  r.hl = s->hl;
  r.ll = s->ll;
  r.fsID = s->fsID;
  r.local = s->local;
  r.letter = s->driveLetter;
  r.destination = s->destination;
  fmDeleteFileSpec(s);
  return r;
}

// The parser takes a writable string, so the operand is copied and terminated by hand. The start
// value -99 shows up in a failed check if the parser leaves rc unset.
Result back(const std::string &operand) {
  std::vector<char> buf(operand.begin(), operand.end());
  buf.push_back('\0');
  int rc = -99;
  FileSpec *s = ParseBackOperand(buf.data(), &rc);
  return take(s, rc);
}

// name starts empty and is copied out even when the parse fails, so outName receives whatever the
// parser left there.
Result rest(const std::string &operand, std::string *outName = nullptr) {
  std::vector<char> buf(operand.begin(), operand.end());
  buf.push_back('\0');
  char name[PS_FSNAME_BUFSIZE] = "";
  int rc = -99;
  FileSpec *s = parseRestOperand(buf.data(), "NODE1", name, nullptr, nullptr, &rc);
  if (outName) *outName = name;
  return take(s, rc);
}

Result dest(const std::string &operand) {
  int rc = -99;
  FileSpec *s = parseDestOperand(nullptr, operand.c_str(), &rc);
  return take(s, rc);
}

} // namespace

// Each row gives the file space, the directory part and the last component. A relative name is put
// behind D:\WORK first, so SUB\..\..\FILE.TXT cancels both SUB and WORK and leaves an empty
// directory part. A tail of a dot and only stars is dropped, while "*.*X" stays whole.
TEST_F(OperandTest, BackupOperandForms) {
  struct Case { const char *operand, *fs, *hl, *ll; } cases[] = {
      {"D:\\DIR\\SUB\\*.TXT", "\\\\testpc\\d$", "\\DIR\\SUB", "\\*.TXT"},
      {"d:\\dir\\sub\\x.txt", "\\\\testpc\\d$", "\\DIR\\SUB", "\\X.TXT"},
      {"D:\\DIR\\", "\\\\testpc\\d$", "\\DIR", "\\*"},
      {"D:\\", "\\\\testpc\\d$", "", "\\*"},
      {"D:\\DIR\\*.*", "\\\\testpc\\d$", "\\DIR", "\\*"},
      {"D:\\DIR\\A*.***", "\\\\testpc\\d$", "\\DIR", "\\A*"},
      {"D:\\DIR\\*.*X", "\\\\testpc\\d$", "\\DIR", "\\*.*X"},
      {"FILE.TXT", "\\\\testpc\\d$", "\\WORK", "\\FILE.TXT"},
      {"SUB\\..\\..\\FILE.TXT", "\\\\testpc\\d$", "", "\\FILE.TXT"},
      {"D:\\DIR\\.\\A\\..\\B", "\\\\testpc\\d$", "\\DIR", "\\B"},
      {"D:\\..\\..\\X", "\\\\testpc\\d$", "", "\\X"},
      {"C:\\X", "\\\\testpc\\c$", "", "\\X"},
      {"\\\\SERVER\\SHARE\\X", "\\\\server\\share", "", "\\X"},
      {"\\\\TESTPC\\D$\\A\\B", "\\\\testpc\\d$", "\\A", "\\B"},
  };
  for (const auto &c : cases) {
    Result r = back(c.operand);
    ASSERT_TRUE(r.ok) << c.operand << " rc " << r.rc;
    EXPECT_EQ(r.rc, 0) << c.operand;
    EXPECT_EQ(r.fs, c.fs) << c.operand;
    EXPECT_EQ(r.hl, c.hl) << c.operand;
    EXPECT_EQ(r.ll, c.ll) << c.operand;
  }
  // local tells this machine's drives from another server's share.
  Result d = back("D:\\X");
  EXPECT_EQ(d.letter, 'D');
  EXPECT_EQ(d.local, 1);
  EXPECT_EQ(back("\\\\SERVER\\SHARE\\X").local, 0);
}


// The operand takes the letter case the disk stores for every component that
// exists, so that "d:\src\*" names its folder as a walk of the whole drive
// does; what does not exist keeps the upper-cased form.
TEST_F(OperandTest, BackupOperandTakesCaseStoredOnDisk) {
  std::filesystem::create_directories(tmp_.file("d/Src/Sub"));
  { std::FILE *f = std::fopen(tmp_.file("d/Src/Sub/File.txt").c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
  // A component with a wildcard has no stored case to take, so f*.txt is upper-cased although its
  // directories follow the disk. Without a trailing backslash an existing directory is the last
  // component: d:\src\sub splits into \Src and \Sub. A share name of this machine is looked up
  // like its drive.
  struct Case { const char *operand, *hl, *ll; } cases[] = {
      {"d:\\src\\*", "\\Src", "\\*"},
      {"D:\\SRC\\", "\\Src", "\\*"},
      {"d:\\src\\sub\\file.txt", "\\Src\\Sub", "\\File.txt"},
      {"d:\\src\\sub\\f*.txt", "\\Src\\Sub", "\\F*.TXT"},
      {"d:\\src\\sub", "\\Src", "\\Sub"},
      {"d:\\src\\nothere\\file.txt", "\\Src\\NOTHERE", "\\FILE.TXT"},
      {"\\\\TESTPC\\D$\\SRC\\SUB\\FILE.TXT", "\\Src\\Sub", "\\File.txt"},
  };
  for (const auto &c : cases) {
    Result r = back(c.operand);
    ASSERT_TRUE(r.ok) << c.operand << " rc " << r.rc;
    EXPECT_EQ(r.hl, c.hl) << c.operand;
    EXPECT_EQ(r.ll, c.ll) << c.operand;
  }
}
TEST_F(OperandTest, BackupOperandsRefused) {
  struct Case { const char *operand; int rc; } cases[] = {
      {"D:\\D*R\\X", RC_INVALID_PARM},   // wildcard in the directory part
      {"D:\\D?R\\X", RC_INVALID_PARM},
      {"\\\\SRV\\SH*\\X", RC_INVALID_PARM},
  };
  for (const auto &c : cases) {
    Result r = back(c.operand);
    EXPECT_FALSE(r.ok) << c.operand;
    EXPECT_EQ(r.rc, c.rc) << c.operand;
  }
}

TEST_F(OperandTest, NamesAtAndPastTheirLimits) {
  // The whole path, current directory included, and each component.
  std::string atPath = "D:\\" + std::string(PARSE_COMPONENT_MAX, 'A');
  // Full components are added while another still fits. The rest for the last one is then shorter
  // than a full component, so one more "C" breaks the path limit alone and not the component
  // limit.
  while (atPath.size() + 1 + PARSE_COMPONENT_MAX <= PARSE_PATH_MAX)
    atPath += "\\" + std::string(PARSE_COMPONENT_MAX, 'B');
  atPath += "\\" + std::string(PARSE_PATH_MAX - atPath.size() - 1, 'C');
  ASSERT_EQ(atPath.size(), PARSE_PATH_MAX);
  EXPECT_TRUE(back(atPath).ok);
  Result past = back(atPath + "C");
  EXPECT_FALSE(past.ok);
  EXPECT_EQ(past.rc, RC_STRING_TOO_LONG);

  std::string atComponent = "D:\\DIR\\" + std::string(PARSE_COMPONENT_MAX, 'N');
  Result ok = back(atComponent);
  ASSERT_TRUE(ok.ok);
  // The extra character is the leading backslash, which is stored with the component but does not
  // count towards its limit.
  EXPECT_EQ(ok.ll.size(), PARSE_COMPONENT_MAX + 1);
  EXPECT_EQ(back(atComponent + "N").rc, RC_STRING_TOO_LONG);
  // A relative operand counts with the current directory in front.
  std::string relative(PARSE_PATH_MAX - std::strlen("D:\\WORK\\"), 'R');
  EXPECT_EQ(back(relative).rc, RC_STRING_TOO_LONG);  // component past 255
  EXPECT_EQ(rest(atComponent + "N").rc, RC_STRING_TOO_LONG);
  EXPECT_EQ(dest(atPath + "C").rc, RC_STRING_TOO_LONG);
  EXPECT_TRUE(dest(atPath).ok);
}

TEST_F(OperandTest, RestoreOperands) {
  std::string name;
  Result r = rest("{MyFS}\\dir\\x", &name);
  ASSERT_TRUE(r.ok) << r.rc;
  // fs carries the server's spelling, while name carries the upper-cased form used for the lookup.
  EXPECT_EQ(r.fs, "MyFS");
  EXPECT_EQ(name, "MYFS");
  EXPECT_EQ(r.fsID, 7);
  EXPECT_EQ(r.hl, "\\DIR");
  EXPECT_EQ(r.ll, "\\X");

  r = rest("{MyFS}:\\dir\\", &name);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.hl, "\\DIR");
  EXPECT_EQ(r.ll, "\\*");

  r = rest("d:\\dir\\x", &name);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.fs, "\\\\testpc\\d$");
  EXPECT_EQ(r.fsID, 3);
  EXPECT_EQ(r.hl, "\\DIR");

  r = rest("D:", &name);  // nothing below the file space: no lookup
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.fsID, 0);

  // An open quote takes in the closing brace too, so those rows report the quote and not the
  // brace. The lookup's own code 2 for an unknown name reaches the caller as RC_INVALID_PARM.
  struct Bad { const char *operand; int rc; } bad[] = {
      {"{MyFS\\dir\\x", RC_INVALID_PARM},          // no closing brace
      {"{\"My FS}\\dir", RC_UNTERMINATED_QUOTE},   // a quote never closed
      {"{'MyFS}\\dir", RC_UNTERMINATED_QUOTE},
      {"{Unknown}\\dir\\x", RC_INVALID_PARM},      // the server has no such file space
  };
  for (const auto &b : bad) {
    Result x = rest(b.operand);
    EXPECT_FALSE(x.ok) << b.operand;
    EXPECT_EQ(x.rc, b.rc) << b.operand;
  }
  // Wildcards are allowed in the directory part of a restore operand.
  EXPECT_TRUE(rest("D:\\D*R\\X").ok);
}

TEST_F(OperandTest, DestinationOperands) {
  Result r = dest("D:\\NEW\\");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.hl, "\\NEW");
  EXPECT_EQ(r.ll, "\\");  // no "*" completion
  EXPECT_EQ(r.destination, 1);
  r = dest("sub\\x");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.fs, "\\\\testpc\\d$");
  EXPECT_EQ(r.hl, "\\WORK\\sub");  // a destination keeps its case
  EXPECT_EQ(r.ll, "\\x");
  // Unlike in a backup operand, a wildcard is refused in the last component as well.
  EXPECT_FALSE(dest("D:\\NEW\\*.TXT").ok);
  EXPECT_EQ(dest("D:\\N?W").rc, RC_INVALID_PARM);

  // The diagnostic agent's destinations are taken as they stand; a name
  // without file space gets the current directory's.
  vldtest::ScopedOptions agent(ctDIAgent);
  r = dest("sub\\x");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.fs, "\\\\testpc\\d$");
  // The same operand gave \WORK\sub above: here only the file space comes from the current
  // directory, not its path.
  EXPECT_EQ(r.hl, "\\sub");
}

// Works in place. A ".." removes the component before it but stops at the root, and for a
// universal name the root includes server and share, so \\SERVER\SHARE\..\..\X keeps both.
// Repeated separators become one, and a trailing one stays.
TEST(PathServices, Normalize) {
  struct Case { const char *in, *out; } cases[] = {
      {"D:\\DIR\\.\\A\\..\\B", "D:\\DIR\\B"},
      {"D:\\DIR\\\\\\X\\", "D:\\DIR\\X\\"},
      {"D:\\..\\X", "D:\\X"},
      {"\\\\SERVER\\SHARE\\X", "\\\\SERVER\\SHARE\\X"},
      {"\\\\SERVER\\SHARE\\..\\..\\X", "\\\\SERVER\\SHARE\\X"},
      {"\\A\\..\\..\\B", "\\B"},
      {"A\\..\\..\\B", "B"},
      {".\\.", ""},
      {"\\", "\\"},
      {"", ""},
  };
  for (const auto &c : cases) {
    char buf[64];
    // Rows must stay under 64 characters, the terminator included.
    std::strcpy(buf, c.in);
    parseNormalizePath(buf, '\\');
    EXPECT_STREQ(buf, c.out) << c.in;
  }
}

// A call with text only starts the walk and returns null; calls with null then hand out one
// component each, with its leading separator. Of two adjacent separators the first is a component
// by itself.
TEST(PathServices, WalkComponents) {
  ParsePathState st;
  EXPECT_EQ(parsePath(&st, "\\a\\bc\\\\d"), nullptr);
  std::vector<std::string> parts;
  while (char *c = parsePath(&st, nullptr)) parts.push_back(c);
  EXPECT_EQ(parts, (std::vector<std::string>{"\\a", "\\bc", "\\", "\\d"}));
  EXPECT_EQ(parsePath(&st, nullptr), nullptr);

  EXPECT_EQ(parsePath(&st, ""), nullptr);
  EXPECT_EQ(parsePath(&st, nullptr), nullptr);

  std::string at = "/" + std::string(PARSE_COMPONENT_MAX, 'x');
  parsePath(&st, at.c_str());
  char *c = parsePath(&st, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::strlen(c), PARSE_COMPONENT_MAX + 1);
  // The temporary string is gone after this statement, so the next call cannot rely on the
  // caller's text.
  parsePath(&st, (at + "x").c_str());
  EXPECT_EQ(parsePath(&st, nullptr), nullptr);
  EXPECT_EQ(st.error, RC_STRING_TOO_LONG);
  parsePath(&st, std::string(PARSE_PATH_MAX + 1, '/').c_str());
  // A path that is too long is reported by the starting call, before any component is asked for.
  EXPECT_EQ(st.error, RC_STRING_TOO_LONG);
  EXPECT_EQ(parsePath(&st, nullptr), nullptr);
}

// The name comes without its two leading backslashes. Server and share are lower-cased and the
// rest keeps its case. One size serves all three buffers, so each must be at least that large.
TEST(PathServices, UniversalNameSplit) {
  char server[16], share[16], rest[16];
  EXPECT_EQ(parseUncName("SRV\\Share\\Dir\\X", server, share, rest, sizeof server), 0);
  EXPECT_STREQ(server, "srv");
  EXPECT_STREQ(share, "share");
  EXPECT_STREQ(rest, "\\Dir\\X");
  // The buffers still hold the first result, so the empty strings show that missing parts are
  // cleared.
  EXPECT_EQ(parseUncName("SRV", server, share, rest, sizeof server), 0);
  EXPECT_STREQ(server, "srv");
  EXPECT_STREQ(share, "");
  EXPECT_STREQ(rest, "");
  EXPECT_EQ(parseUncName("SRV\\SH", server, share, rest, sizeof server), 0);
  EXPECT_STREQ(share, "sh");
  EXPECT_EQ(parseUncName("A-SERVER-NAME-TOO-LONG\\S", server, share, rest, sizeof server),
            RC_STRING_TOO_LONG);
}

// The number in each row is the shortest accepted abbreviation: "sub" meets the 3 of SUBDIR, "pa"
// misses the 4 of PASSWORD. Case is ignored, "-" and "/" both introduce a keyword, and plain
// tokens and unknown keywords are passed over without an error. The null row ends the table.
TEST(PathServices, KeywordArguments) {
  ParseKeyword table[] = {{"OPT", nullptr, 2}, {"SUBDIR", nullptr, 3}, {"PASSWORD", nullptr, 4},
                          {nullptr, nullptr, 0}};
  const char *text = "file.txt -opt=\"a b\" /sub \"quoted arg\" -unknown=1 -pa=x";
  const char *cursor = text;
  ASSERT_EQ(parseKeywordArgs(&cursor, table), 0);
  ASSERT_NE(table[0].value, nullptr);
  EXPECT_STREQ(table[0].value, "a b");
  ASSERT_NE(table[1].value, nullptr);
  EXPECT_STREQ(table[1].value, "");  // given without a value
  EXPECT_EQ(table[2].value, nullptr);  // "pa" is shorter than the minimum
  // Values belong to the caller. The freed pointers remain in the table until the next call resets
  // them.
  for (auto &k : table)
    if (k.value) vdmemFree(k.value, __FILE__, __LINE__);

  const char *open = "-opt=\"a b";
  cursor = open;
  EXPECT_EQ(parseKeywordArgs(&cursor, table), 1);
  EXPECT_EQ(table[0].value, nullptr);
  // The keyword is complete before the open quote is met, so this checks that a value already
  // stored is dropped.
  const char *openToken = "-sub=x \"never closed";
  cursor = openToken;
  EXPECT_EQ(parseKeywordArgs(&cursor, table), 1);
  EXPECT_EQ(table[1].value, nullptr);  // freed with the failure
}

TEST(PathServices, GrowArrayComparePathsAndDisplayNames) {
  void **array = nullptr;
  int used = 0, capacity = 0;
  ASSERT_EQ(parseGrowArray(&array, &used, &capacity), 0);
  EXPECT_EQ(capacity, 20);
  // Room is asked for before each store. Capacity grows by 20 when used reaches it, at 20 and at
  // 40, so 45 entries end with 60 slots.
  for (int i = 0; i < 45; ++i) {
    ASSERT_EQ(parseGrowArray(&array, &used, &capacity), 0);
    // The address is just a non-null mark, which sets used slots apart from the null ones behind
    // them.
    array[used++] = &used;
  }
  EXPECT_EQ(capacity, 60);
  for (int i = used; i < capacity; ++i) EXPECT_EQ(array[i], nullptr);
  vdmemFree(array, __FILE__, __LINE__);

  EXPECT_EQ(pathCompare("C:\\Dir", "c:\\DIR"), 0);
  EXPECT_NE(pathCompare("C:\\A", "C:\\B"), 0);

  // The name ":" shows as empty when the path is empty or starts with a backslash; other names
  // come back unchanged.
  EXPECT_STREQ(fsNameForDisplay(":", "\\x"), "");
  EXPECT_STREQ(fsNameForDisplay(":", ""), "");
  EXPECT_STREQ(fsNameForDisplay(":", "x"), ":");
  EXPECT_STREQ(fsNameForDisplay("\\\\pc\\c$", "\\x"), "\\\\pc\\c$");
}

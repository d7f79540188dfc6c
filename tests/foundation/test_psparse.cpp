// File-space name forms: the table of operand forms against a test drive
// table, with this computer's administrative shares mapping back to their
// drives, network drives named by their connection, and the braced form
// looked up in the server's file-space table.

#include "psparse.h"

#include "fmname.h"
#include "scoped_options.h"
#include "vdrc.h"

#include "testsupport.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>

using vldtest::ScopedPlatform;
using vldtest::TempDir;

namespace {

// Each drive leads the parser down a different path: C: and D: are fixed, A: is empty, E: has a
// label, G: has a network name, R: is remote without one, and K: is none of these kinds.
struct Machine : vldtest::TestMachine {
  Machine()
      : TestMachine({"c", "d", "e", "g", "r"},
                    {{'A', "a", "kind=removable,type=FAT,medium=no"},
                     {'C', "c", ""},
                     {'D', "d", ""},
                     {'E', "e", "kind=cdrom,type=CDFS,label=DISC1"},
                     {'G', "g", "kind=remote,remote=\\\\Server1\\Share1"},
                     {'R', "r", "kind=remote"},
                     {'K', "k", "kind=ramdisk"}}) {}
};

struct Parsed {
  int rc;
  std::string fs, rest, server, volume;
  char letter;
  int fixed, local;
};

Parsed parse(const char *operand) {
  FsNameInfo *info = fmNewFsNameInfo("");
  char fs[PS_FSNAME_BUFSIZE], rest[PS_FSNAME_BUFSIZE];
  // The fill leaves no null in either buffer, so the copies below are only well-formed if the
  // parser terminates both outputs, on failure as well.
  std::memset(fs, 'x', sizeof fs);  // callers pass uninitialised buffers
  std::memset(rest, 'x', sizeof rest);
  Parsed p{};
  p.rc = psParseFsName(operand, fs, rest, info);
  p.fs = fs;
  p.rest = rest;
  p.server = info->serverName;
  p.volume = info->volume;
  p.letter = info->driveLetter;
  p.fixed = info->fixedDrive;
  p.local = info->local;
  fmDeleteFileSpec(info);
  return p;
}

// The server's file-space table of the tests: names and ids.
std::map<std::string, std::pair<std::string, int32_t>> g_serverSpaces;

// Stands in for the server query. It answers -1 for a foreign node, 2 for an unknown name and 0
// for a match. Names are compared exactly, case included, which is how the tests can tell whether
// an operand was upper-cased first.
int findInTestTable(ctObject *, sessionObject *, const char *node, const char *name,
                    char *display, size_t size, int32_t *id) {
  if (std::strcmp(node, "NODE1") != 0) return -1;
  auto it = g_serverSpaces.find(name);
  if (it == g_serverSpaces.end()) return 2;
  std::snprintf(display, size, "%s", it->second.first.c_str());
  *id = it->second.second;
  return 0;
}

struct RestParsed {
  int rc;
  std::string fs, second, rest;
  char letter;
  int fixed, local;
};

RestParsed parseRest(const char *operand) {
  FsNameInfo *info = fmNewFsNameInfo("");
  char fs[PS_FSNAME_BUFSIZE] = "", second[PS_FSNAME_BUFSIZE] = "", rest[PS_FSNAME_BUFSIZE] = "";
  RestParsed r{};
  // "NODE1" is the one node that the test table accepts. The null client and session are harmless
  // to it because it leaves both unused.
  r.rc = psParseRestFsName(info, nullptr, nullptr, "NODE1", operand, fs, second, rest);
  r.fs = fs;
  r.second = second;
  r.rest = rest;
  r.letter = info->driveLetter;
  r.fixed = info->fixedDrive;
  r.local = info->local;
  fmDeleteFileSpec(info);
  return r;
}

} // namespace

// Only fixed drives of this computer are turned into universal names; removable ones keep their
// letter and have fixed 0. The administrative share of another computer gets no letter, even if a
// drive C: exists here. An operand without a drive or server goes into rest unchanged and leaves
// the name empty.
TEST(FileSpaceNames, OperandFormsOnThisComputer) {
  Machine m;
  ScopedPlatform p(m.drives);
  vldtest::ScopedOptions options;
  struct Case {
    const char *operand, *fs, *rest, *server, *volume;
    char letter;
    int fixed, local;
  } cases[] = {
      {"d:\\data\\x", "\\\\testpc\\d$", "\\data\\x", "testpc", "d$", 'D', 1, 1},
      {"C:", "\\\\testpc\\c$", "", "testpc", "c$", 'C', 1, 1},
      {"\\\\TESTPC\\C$\\dir", "\\\\testpc\\c$", "\\dir", "testpc", "c$", 'C', 1, 1},
      {"\\\\otherpc\\c$\\dir", "\\\\otherpc\\c$", "\\dir", "otherpc", "c$", 0, 1, 0},
      {"\\\\testpc\\e$\\x", "\\\\testpc\\e$", "\\x", "testpc", "e$", 0, 1, 1},  // a CD: no letter
      {"\\\\testpc\\docs", "\\\\testpc\\docs", "", "testpc", "docs", 0, 1, 1},
      {"G:\\work", "\\\\server1\\share1", "\\work", "server1", "share1", 'G', 1, 0},
      {"R:\\x", "R:", "\\x", "testpc", "", 'R', 1, 0},        // no network name known
      {"A:\\x", "A:", "\\x", "testpc", "", 'A', 0, 1},         // removable media
      {"E:", "E:", "", "testpc", "", 'E', 0, 1},
      {"K:\\x", "K:", "\\x", "testpc", "", 'K', 1, 1},         // any other type
      {"Q:\\x", "Q:", "\\x", "testpc", "", 'Q', 1, 1},
      {"\\rooted\\x", "", "\\rooted\\x", "testpc", "", 0, 1, 1},
      {"relative", "", "relative", "testpc", "", 0, 1, 1},
  };
  for (const auto &c : cases) {
    Parsed r = parse(c.operand);
    EXPECT_EQ(r.rc, 0) << c.operand;
    EXPECT_EQ(r.fs, c.fs) << c.operand;
    EXPECT_EQ(r.rest, c.rest) << c.operand;
    EXPECT_EQ(r.server, c.server) << c.operand;
    EXPECT_EQ(r.volume, c.volume) << c.operand;
    EXPECT_EQ(r.letter, c.letter) << c.operand;
    EXPECT_EQ(r.fixed, c.fixed) << c.operand;
    EXPECT_EQ(r.local, c.local) << c.operand;
  }
}

TEST(FileSpaceNames, ResultsThatDoNotFitAreRefused) {
  Machine m;
  ScopedPlatform p(m.drives);
  vldtest::ScopedOptions options;
  // The drive prefix is not part of rest, so these characters and the null fill the buffer
  // exactly. One more is refused, and both outputs are then empty and not cut short.
  std::string atLimit = "C:" + std::string(PS_FSNAME_BUFSIZE - 1, 'a');
  Parsed ok = parse(atLimit.c_str());
  EXPECT_EQ(ok.rc, 0);
  EXPECT_EQ(ok.rest.size(), PS_FSNAME_BUFSIZE - 1);
  std::string past = atLimit + "a";
  Parsed bad = parse(past.c_str());
  EXPECT_EQ(bad.rc, RC_STRING_TOO_LONG);
  EXPECT_EQ(bad.fs, "");
  EXPECT_EQ(bad.rest, "");
  std::string longServer = "\\\\" + std::string(PS_FSNAME_BUFSIZE, 's') + "\\share";
  EXPECT_EQ(parse(longServer.c_str()).rc, RC_STRING_TOO_LONG);
}

// fs is the name to look for and second is the drive or share as addressed. They differ for
// removable discs, where fs is the label: E: gives "DISC1" and "E:". Without a label or network
// name fs is empty and the call still succeeds. K: has fixed 0 here but 1 in the plain parser.
TEST(FileSpaceNames, RestoreOperandForms) {
  Machine m;
  ScopedPlatform p(m.drives);
  vldtest::ScopedOptions options;
  struct Case {
    const char *operand, *fs, *second, *rest;
    char letter;
    int fixed, local;
  } cases[] = {
      {"D:\\x", "\\\\testpc\\d$", "\\\\testpc\\d$", "\\x", 'D', 1, 1},
      {"\\\\testpc\\d$\\x", "\\\\testpc\\d$", "\\\\testpc\\d$", "\\x", 'D', 1, 1},
      {"\\\\far\\pub\\x", "\\\\far\\pub", "\\\\far\\pub", "\\x", 0, 1, 0},
      {"G:\\x", "\\\\server1\\share1", "\\\\server1\\share1", "\\x", 'G', 1, 0},
      {"R:\\x", "", "R:", "\\x", 'R', 1, 0},         // neither network name nor label
      {"E:\\x", "DISC1", "E:", "\\x", 'E', 0, 1},    // a labelled disc: its label
      {"A:\\x", "", "A:", "\\x", 'A', 0, 1},         // an empty drive has no label
      {"K:\\x", "K:", "K:", "\\x", 'K', 0, 1},
      {"\\x", "", "", "\\x", 0, 1, 1},
  };
  for (const auto &c : cases) {
    RestParsed r = parseRest(c.operand);
    EXPECT_EQ(r.rc, 0) << c.operand;
    EXPECT_EQ(r.fs, c.fs) << c.operand;
    EXPECT_EQ(r.second, c.second) << c.operand;
    EXPECT_EQ(r.rest, c.rest) << c.operand;
    EXPECT_EQ(r.letter, c.letter) << c.operand;
    EXPECT_EQ(r.fixed, c.fixed) << c.operand;
    EXPECT_EQ(r.local, c.local) << c.operand;
  }
}

TEST(FileSpaceNames, BracedNamesAreLookedUpOnTheServer) {
  Machine m;
  ScopedPlatform p(m.drives);
  vldtest::ScopedOptions options;
  g_serverSpaces = {{"MYFS", {"MyFS", 7}},
                    {"\\\\Pc1\\Share", {"\\\\Pc1\\Share", 8}},
                    {"My FS", {"My FS", 9}}};
  {
    // The hook lasts only for this block, so the last check below runs without a table.
    vldtest::ScopedHook find(psSetFsTableFind, findInTestTable);
    // The colon after the brace is accepted and does not become part of rest.
    RestParsed r = parseRest("{MyFS}:\\dir\\x");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.fs, "MYFS");       // upper-cased before the lookup
    EXPECT_EQ(r.second, "MyFS");   // the server's display name
    EXPECT_EQ(r.rest, "\\DIR\\X");  // the whole operand is upper-cased
    r = parseRest("{\\\\Pc1\\Share}\\x");  // a universal name keeps its case
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.fs, "\\\\Pc1\\Share");
    r = parseRest("{\"My FS\"}\\x");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.fs, "My FS");      // quoted: quotes removed, case kept
    EXPECT_EQ(r.rest, "\\x");
    // Quotes keep the case, so "my fs" does not match "My FS". The 2 from the table reaches the
    // caller as -1.
    EXPECT_EQ(parseRest("{\"my fs\"}\\x").rc, -1);
    r = parseRest("{'My FS'}");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.second, "My FS");
    EXPECT_EQ(r.rest, "");

    EXPECT_EQ(parseRest("{MyFS\\dir").rc, -1);          // no closing brace
    EXPECT_EQ(parseRest("{\"MyFS}\\dir").rc, -1);       // quote never closed
    EXPECT_EQ(parseRest("{Unknown}\\dir").rc, -1);      // not on the server
  }
  EXPECT_EQ(parseRest("{MyFS}\\dir").rc, -1);         // no table: nothing is known
}

TEST(FileSpaceNames, SmallServices) {
  EXPECT_EQ(psIsNotNTFS("FAT"), 1);
  EXPECT_EQ(psIsNotNTFS("NTFS"), 0);
  // The comparison respects case, so "ntfs" counts as another file system, while a null name is
  // not reported as one.
  EXPECT_EQ(psIsNotNTFS("ntfs"), 1);
  EXPECT_EQ(psIsNotNTFS(nullptr), 0);
  TempDir t;
  std::filesystem::create_directories(t.file("c"));
  ScopedPlatform p("A=" + t.file("a") + ",kind=removable;D=" + t.file("c"));
  // The table has no C:, and A: is removable, so the answer has to come from the table and not
  // from an assumed letter.
  EXPECT_EQ(psGetSystemDrive(), 'D');
}

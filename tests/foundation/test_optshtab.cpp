// Option tables and lookup: abbreviation rules, the order of the name
// table, the id index, the language table, and the columns of the
// definition table cross-checked against the option groups they belong to.

#include "optparse.h"
#include "optshtab.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Compares expected values written out here with the name rows, the id index, the definition rows
// and the language words. Option groups are given as blank-separated strings, which split() breaks
// into names; defOf() then leads from a name through its id to the definition row with its masks,
// type and limits. The id 999 runs through the tests: it closes both tables and is also what a
// failed name lookup returns. No test leaves anything behind for another.
std::vector<std::string> split(const std::string &list) {
  std::vector<std::string> out;
  std::stringstream ss(list);
  std::string w;
  while (ss >> w) out.push_back(w);
  return out;
}

// Compares the full name, not an abbreviation, so the table tests do not depend on
// optFindIdByName. An unknown name keeps id 999 and so yields the closing row of the definition
// table rather than null; null comes back only when no definition row has the id.
const OptDefEntry *defOf(const char *name) {
  uint16_t id = 999;
  for (size_t i = 0; i < optNameTableRows; ++i)
    if (std::strcmp(optNameTable[i].name, name) == 0) id = optNameTable[i].id;
  for (size_t i = 0; i < optDefTableRows; ++i)
    if (optDefTable[i].id == id) return &optDefTable[i];
  return nullptr;
}

// A word must be a prefix of the name and reach that row's minimum length: COMM has four letters
// and fails, COMMM has five and gives 144, COMMMETHODX runs past the name and fails. Case counts,
// so commmethod gives 999 until it is upper-cased. A longer word can move to another row: PRES
// gives 309, PRESER 421.
TEST(OptTables, AbbreviationsSelectByTableOrder) {
  struct Case {
    const char *word;
    uint16_t id;
  } cases[] = {
      {"COMM", 999},       {"commmethod", 999}, {"COMMM", 144},   {"COMMME", 144},
      {"COMMMETHOD", 144}, {"EXCLUDE.", 999},   {"EXCLUDE", 187}, {"EXCLUDE.B", 188},
      {"EXCLUDE.D", 189},  {"EXCLUDE.FILE.B", 191}, {"ZZZ", 999}, {"ZZZLASTENTRY", 999},
      {"PP", 421},         {"PRESER", 421},     {"PRE", 999},     {"PREN", 308},
      {"PRES", 309},       {"SE", 348},         {"TCPP", 367},    {"", 999},
      {"COMMMETHODX", 999}, {"QUIET", 322},     {"QUIE", 999},    {"VLDCDEF", 169},
      {"USEUNICODEFILENAMES", 428}, {"VO", 999}, {"VOL", 425},
  };
  for (const auto &c : cases) EXPECT_EQ(optFindIdByName(c.word), c.id) << c.word;
}

// The object carries its functions as pointers, and each takes the object itself as first
// argument. Ids 100 and 500 belong to no option; 999 gives no row either, although the name table
// ends with it, so the closing row never passes for an option.
TEST(OptTables, LookupObjectIndexesById) {
  OptLookup *lk = new_OptLookup();
  ASSERT_NE(lk, nullptr);
  EXPECT_STREQ(lk->optLookupName(lk, 421), "PRESERVEPATH");
  EXPECT_EQ(lk->optLookupMinAbbrev(lk, 144), 5);
  EXPECT_EQ(lk->optLookupSrvOverride(lk, 149), 1);
  EXPECT_EQ(lk->optLookupSrvOverride(lk, 367), 0);
  EXPECT_EQ(lk->optLookupRow(lk, 999), nullptr);
  EXPECT_EQ(lk->optLookupRow(lk, 100), nullptr);
  EXPECT_EQ(lk->optLookupName(lk, 500), nullptr);
  EXPECT_EQ(lk->optLookupMatches(lk, "COMMM", 144), 1);
  EXPECT_EQ(lk->optLookupMatches(lk, "COMM", 144), 0);
  EXPECT_EQ(lk->optLookupMatches(lk, "ZZZ", 999), 0);
  EXPECT_EQ(lk->optLookupFindId(lk, "TCPPORT"), 367);
  EXPECT_EQ(optLookupRow(nullptr, 144), nullptr);
  // Every name row but PP is what the index holds for its id.
  for (size_t i = 0; i + 1 < optNameTableRows; ++i) {
    // PP and PRESERVEPATH share id 421, and the index gives one row per id. PRESERVEPATH holds
    // that place, as the first name check above shows.
    if (std::strcmp(optNameTable[i].name, "PP") == 0) continue;
    // Addresses are compared, so the index must point into optNameTable itself, not at copies of
    // its rows.
    EXPECT_EQ(lk->optLookupRow(lk, optNameTable[i].id), &optNameTable[i]) << optNameTable[i].name;
  }
  delete_OptLookup(lk);
  delete_OptLookup(nullptr);
}

// Catches an option added to one table and forgotten in the other. A name id may repeat, as 421
// does, and the set folds the two; a definition id may not, because defOf() stops at the first row
// and would never reach a second one.
TEST(OptTables, EveryNameHasOneDefinitionRowAndTablesEndAt999) {
  ASSERT_EQ(optNameTable[optNameTableRows - 1].id, 999);
  ASSERT_EQ(optDefTable[optDefTableRows - 1].id, 999);
  std::set<uint16_t> nameIds, defIds;
  for (size_t i = 0; i < optNameTableRows; ++i) nameIds.insert(optNameTable[i].id);
  for (size_t i = 0; i < optDefTableRows; ++i) {
    EXPECT_TRUE(defIds.insert(optDefTable[i].id).second) << "duplicate row " << optDefTable[i].id;
    EXPECT_NE(optDefTable[i].handler, nullptr);
  }
  EXPECT_EQ(nameIds, defIds);
  // Each name row's abbreviation selects its own id except where an
  // earlier row claims it first (only PRESERVEPATH vs PP share an id).
  for (size_t i = 0; i + 1 < optNameTableRows; ++i)
    EXPECT_EQ(optFindIdByName(optNameTable[i].name), optNameTable[i].id) << optNameTable[i].name;
}

// The comparison works both ways: a flag newly set on another row fails just like one that was
// lost, so a further option opened to the server has to be entered here too.
TEST(OptTables, ServerMayOverrideExactlyThese) {
  std::set<std::string> expect;
  for (auto &n : split("BOOKS CHANGINGRETRIES COMPRESSALWAYS COMPRESSION DIRMC DOMAIN DOTDIRCHECK "
                       "VLDCDEFAULTCOMMAND INCLEXCL MAXCMDRETRIES MEMORYEFFICIENTBACKUP NFSTIMEOUT "
                       "POSTNSCHEDULECMD POSTSCHEDULECMD PRENSCHEDULECMD PRESCHEDULECMD "
                       "QUERYSCHEDPERIOD QUIET RETRYPERIOD RUNASSERVICE SCHEDMODE SCROLLLINES "
                       "SCROLLPROMPT SLOWINCREMENTAL SUBDIR TAPEPROMPT TRACEFLAGS TRACEMAX "
                       "TXNBYTELIMIT VERBOSE"))
    expect.insert(n);
  std::set<std::string> got;
  for (size_t i = 0; i < optNameTableRows; ++i)
    if (optNameTable[i].srvCanOverride) got.insert(optNameTable[i].name);
  EXPECT_EQ(got, expect);
}

// The options in names share the same masks; the other three fields are compared with envMask,
// clientMask and fileMask of each option's definition row.
struct MaskGroup {
  const char *names;
  uint32_t env;
  uint32_t client;
  uint32_t file;
};

TEST(OptTables, MasksOfOptionGroups) {
  // This number cannot be used as an expected mask. 0xFFFFFFFF is no such mark: a column that
  // gives it must hold exactly that value.
  constexpr uint32_t X = 0xDEADBEEF;  // column not checked by this group
  const MaskGroup groups[] = {
      {"BACKUPEVENTLOG BACKUPREGISTRY USEUNICODEFILENAMES", 0x40, 0x115, 5},
      {"EVENTBACKUPDIR EVENTRESTOREDIR REGBACKUPDIR REGSAVEDIR", 0x40, 0x115, 5},
      {"RUNASSERVICE", 0x40, 0x101, 5},
      {"SKIPNTPERMISSIONS SKIPNTSECURITYCRC", 0x40, 0x155, 5},
      {"TCPNODELAY", 0x8000040, X, 3},
      {"LARGECOMMBUFFERS USELARGEBUFFERS", 0x4000000, X, 3},
      {"LANGUAGE", 0xFFFFFFEF, 0xFFFF, 5},
      {"FILTERFS", 0x2, 0x115, 5},
      {"NWIGNORECOMPRESSBIT NWPWFILE NWWAITONERROR", 0x4, X, X},
      {"AUTOMOUNT FILESPACE GROUPS USERS VIRTUALMOUNTPOINT", 0x10, 0x105, 3},
      {"FSTYPES", 0x10, 0x115, 5},
      {"VIRTUALROOTUSER", 0x10, 0x145, X},
      {"MATCHALLCHAR MATCHONECHAR", 0x200, X, 1},
      {"COMPORT DIALMODE DTESPEED MODEMTYPE PHONENUMBER SLIPDESTADDRESS SLIPHOSTADDRESS "
       "SLIPINTERFACE", 0x10000, X, 3},
      {"VIEWERBUFFSIZE", 0x20000, X, 255},
      {"RESTOREMIGSTATE", 0x80000, X, 5},
      {"SCROLLLINES SCROLLPROMPT", X, 0x1, 255},
      {"VLDCDEFAULTCOMMAND", X, 0x1, 255},
      {"ALL ARCHMC DELETEFILES DESCRIPTION DIRSONLY FILESONLY FROMDATE FROMTIME IFNEWER INACTIVE "
       "INCRBYDATE LATEST NOPROMPT NOTRACE OFF ON PICK PITDATE PITTIME PRESERVEPATH TODATE TOTIME "
       "VOLINFORMATION", 0xFFFFFFFF, 0x1, 0},
      {"DETAIL", 0xFFFFFFFF, 0x1, 255},
      {"ERRORPROG", X, 0x20, 255}, {"OPTIONFORMAT", X, 0x20, 5}, {"BOOKS", X, 0x3C, 7},
      {"ALLOWWILDCARDCH FASTQUERYBACKUP", X, 0x40, 0}, {"FROMNODE FROMOWNER", X, 0x41, 0},
      {"HTTPPORT HTTPSPORT", X, 0x80, 3}, {"REVOKEREMOTEACCESS", X, 0x100, 7},
      {"EVENTLOGGING", X, 0x101, 5}, {"DOTDIRCHECK", X, 0x105, 255}, {"REPLACE", X, 0x105, 5},
      {"CHANGINGRETRIES MAXCMDRETRIES", X, 0x115, 3}, {"DOMAIN", X, 0x115, 7},
      {"ENDTXNWAIT USEUNCNAMES", X, 0x115, 5},
      {"POSTNSCHEDULECMD POSTSCHEDULECMD PRENSCHEDULECMD PRESCHEDULECMD PROCESSORUTILIZATION "
       "QUERYSCHEDPERIOD RETRYPERIOD SCHEDLOGNAME TCPCLIENTADDRESS TCPCLIENTPORT", X, 0x115, 3},
      {"QUIET VERBOSE", X, 0x125, 5}, {"SUBDIR", X, 0x131, 5},
      {"CONFIRMBTWDATAVERB CONFIRMFILESIZE", X, 0x135, 3},
      {"EXCLUDE.DIR EXCLUDE.FILE.SPACEMGMT EXCLUDE.FS EXCLUDE.SPACEMGMT", X, 0x135, 27},
      {"MAILPROG", X, 0x145, 3}, {"COMPRESSALWAYS", X, 0x155, 5},
      {"DIRMC SCHEDMODE", X, 0x155, 3}, {"PASSWORDACCESS", X, 0x155, 255},
      {"INCLEXCL", X, 0x165, 3}, {"COMPRESSION NODENAME", X, 0x175, 3},
      {"EXCLUDE EXCLUDE.BACKUP EXCLUDE.FILE EXCLUDE.FILE.BACKUP INCLUDE INCLUDE.FILE", X, 0x175, 27},
      {"TAPEPROMPT", X, 0x175, 5}, {"VIRTUALNODENAME", X, 0x175, 4}, {"MACHINENAME", X, 0x17D, 7},
      {"COMMMETHOD COMMRESTARTDURATION CPICBUFFERSIZE ERRORLOGNAME IPXSOCKET LANADAPTER OPTFILE "
       "TCPPORT TPNAME TXNBYTELIMIT NETBIOSNAME", 0xFFFFFFFF, 0xFFFF, 3},
      {"DATEFORMAT FOLLOWSYMBOLIC NUMBERFORMAT SERVERNAME TIMEFORMAT TRACEFILE TRACEMAX", 0xFFFFFFFF,
       0xFFFF, 5},
      {"ADMINPROMPTNL CHECKTHRESHOLDS EDITOR KERNELMESSAGES LOGO TESTFLAGS ZZZLASTENTRY", 0xFFFFFFFF,
       0xFFFF, 255},
  };
  for (const auto &g : groups) {
    for (const auto &n : split(g.names)) {
      const OptDefEntry *d = defOf(n.c_str());
      // ASSERT ends the test before a null pointer is read, while the EXPECT lines below let the
      // loop go on and report further mismatches in the same run.
      ASSERT_NE(d, nullptr) << n;
      if (g.env != X) {
        EXPECT_EQ(d->envMask, g.env) << n;
      }
      if (g.client != X) {
        EXPECT_EQ(d->clientMask, g.client) << n;
      }
      if (g.file != X) {
        EXPECT_EQ(d->fileMask, g.file) << n;
      }
    }
  }
}

// The two limits are not a range in every row: VERBOSE has 4 and 0. Nor does the buffer size
// follow from the maximum: PASSWORD has 65 for 64, leaving a byte for the terminator, but
// IPXSERVERADDRESS has 20 for both, and REGSAVEDIR, a DK_STR row, has 0 beside a limit of 1024.
TEST(OptTables, ValueTypesKindsAndRanges) {
  struct Row {
    const char *name;
    uint32_t vt, kind, buf;
    // Signed 64 bits are needed for the 4294967295 of MINMIGFILESIZE.
    int64_t min, max;
    uint32_t sub;
  } rows[] = {
      {"TCPPORT", 6, DK_INT, 0, 1000, 32767, 0},
      {"MINMIGFILESIZE", 6, DK_U32, 0, 0, 4294967295LL, 4},
      {"DTESPEED", 6, DK_U16, 0, 9600, 38400, 1},
      {"TCPWINDOWSIZE", 6, DK_INT, 0, 1, 2048, 7},
      {"MAXCMDRETRIES", 6, DK_S16, 0, 0, 9999, 0},
      {"TRACEMAX", 7, DK_INT, 0, 10, 10000, 11},
      {"REPLACE", 1, DK_INT, 0, 2, 3, 8},
      {"NWWAITONERROR", 1, DK_BOOL, 0, 0, 1, 0},
      {"SYMBOLICDESTINATION", 3, DK_CHARS, 9, 1, 8, 6},
      {"PASSWORD", 3, DK_CHARS, 65, 0, 64, 0},
      {"PASSWORDDIR", 8, DK_CHARS, 1024, 0, 1023, 10},
      {"PRESCHEDULECMD", 8, DK_CHARS, 1281, 0, 1280, 9},
      {"SCHEDLOGNAME", 8, DK_CHARS, 1281, 1, 1280, 0},
      {"REGSAVEDIR", 8, DK_STR, 0, 0, 1024, 0},
      {"IPXSERVERADDRESS", 15, DK_CHARS, 20, 0, 20, 0},
      {"IPXSOCKET", 16, DK_CHARS, 4, 0, 4, 0},
      {"EXCLUDE.BACKUP", 20, DK_INT, 0, 2, 3, 0},
      {"EXCLUDE.FILE.SPACEMGMT", 20, DK_INT, 0, 2, 4, 0},
      {"INCLUDE.FILE", 20, DK_INT, 0, 1, 1, 0},
      {"EXCLUDE.DIR", 20, DK_PATLIST, 0, 0, 0, 0},
      {"QUIET", 2, DK_INT, 0, 0, 0, 16},
      {"VERBOSE", 2, DK_INT, 0, 4, 0, 16},
      {"NUMBERFORMAT", 14, DK_INT, 0, 0, 0, 13},
      {"TCPBUFFSIZE", 18, DK_U32, 0, 0, 0, 0},
      {"OPTFILE", 25, DK_CHARS, 1281, 0, 0, 0},
      {"DIRMC", 0, DK_STR, 0, 0, 0, 0},
      {"ARCHMC", 0, DK_CHARS, 0, 0, 0, 0},
      {"ERRORPROG", 10, DK_CHARS, 128, 0, 127, 0},
  };
  for (const auto &r : rows) {
    const OptDefEntry *d = defOf(r.name);
    ASSERT_NE(d, nullptr) << r.name;
    EXPECT_EQ(d->valueType, r.vt) << r.name;
    EXPECT_EQ(d->dataKind, r.kind) << r.name;
    EXPECT_EQ(d->bufferSize, r.buf) << r.name;
    EXPECT_EQ(d->minValue, r.min) << r.name;
    EXPECT_EQ(d->maxValue, r.max) << r.name;
    EXPECT_EQ(d->subtype, r.sub) << r.name;
  }
  EXPECT_EQ(defOf("DOMAIN")->handler, optDomainHandler);
  EXPECT_EQ(defOf("NWUSER")->handler, optIgnoreHandler);
  EXPECT_EQ(defOf("TRACEFILE")->handler, optTraceOptHandler);
  EXPECT_EQ(defOf("REVOKEREMOTEACCESS")->handler, optRevokeAccessHandler);
}

// The lookup folds case by writing into the caller's word, so the words here are arrays; a string
// literal must not be written to.
TEST(OptTables, LanguageLookup) {
  char out[LANG_OUT_SIZE];
  char w1[] = "GERMAN";
  EXPECT_EQ(optLookupLanguage(w1, out, 0), 0);
  EXPECT_STREQ(out, "deu");
  EXPECT_STREQ(w1, "german");  // lower-cased in place
  // Nothing is trimmed: the blank at the end makes this an unknown word.
  char w2[] = "German ";
  EXPECT_EQ(optLookupLanguage(w2, out, 0), 400);
  char w3[] = "klingon";
  EXPECT_EQ(optLookupLanguage(w3, out, 0), 400);
  // With 1 as last argument an unknown word is no error: the result is 0 and out receives ameng.
  // The same word gave 400 with 0.
  EXPECT_EQ(optLookupLanguage(w3, out, 1), 0);
  EXPECT_STREQ(out, "ameng");
  char w4[] = "bPortuguese";
  EXPECT_EQ(optLookupLanguage(w4, out, 0), 0);
  EXPECT_STREQ(out, "ptb");
  // The fallback does not cover null pointers: even with 1, a null word or a null buffer gives
  // 109.
  EXPECT_EQ(optLookupLanguage(nullptr, out, 1), 109);
  EXPECT_EQ(optLookupLanguage(w1, nullptr, 1), 109);
}

} // namespace

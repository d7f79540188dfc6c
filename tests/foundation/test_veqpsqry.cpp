// The policy set built from response items: classes and copy groups, the
// DEFAULT, "<Unknown>" and "<Grace Period>" entries, the option classes it
// resolves, malformed items, and the binding of names to classes for every
// operation kind.

#include "veqpsqry.h"

#include "optinclex.h"
#include "optparse.h"
#include "scoped_options.h"
#include "testsupport.h"
#include "vdmem.h"
#include "winapi.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using vldtest::ScopedOptions;

namespace {

using Bytes = std::vector<uint8_t>;

// Builds one response item: a two-byte length, a two-byte type, both high byte first, then the
// data. The length counts its own four-byte head, so u8(3040, 1) becomes 00 05 0B E0 01. With 16
// bits for the length, the data may hold at most 65531 bytes before the length wraps.
Bytes item(uint16_t type, const Bytes &data) {
  Bytes b(4 + data.size());
  b[0] = static_cast<uint8_t>((data.size() + 4) >> 8);
  b[1] = static_cast<uint8_t>(data.size() + 4);
  b[2] = static_cast<uint8_t>(type >> 8);
  b[3] = static_cast<uint8_t>(type);
  std::copy(data.begin(), data.end(), b.begin() + 4);
  return b;
}
Bytes text(uint16_t type, const std::string &t) { return item(type, Bytes(t.begin(), t.end())); }
// Numbers travel high byte first whatever the host order: 999 is sent as 00 00 03 E7.
Bytes u32(uint16_t type, uint32_t v) {
  return item(type, {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                     static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
}
Bytes u16(uint16_t type, uint16_t v) { return item(type, {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}); }
Bytes u8(uint16_t type, uint8_t v) { return item(type, {v}); }
// Joins finished items end to end without padding, since the length in each head is what leads to
// the next item.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The group is itself an item whose data is a run of items. The tests vary the id (4020), the 4070
// value that decides the directory class, and the 4100 mode, where 2 makes the class a mere
// fallback for directories.
Bytes backupGroup(uint32_t id, uint16_t retainOnly, uint8_t mode = 1) {
  return item(4000, cat({text(4010, "STANDARD"), u32(4020, id), u16(4030, 2), u16(4040, 1),
                         u16(4050, 30), u16(4060, 60), u16(4070, retainOnly), u8(4090, 2), u8(4100, mode),
                         text(4110, "BACKUPPOOL")}));
}
// Has the same shape as a backup group but leaves out 4040 to 4070 and carries 4080, the value by
// which the archive directory class is chosen.
Bytes archiveGroup(uint32_t id, uint16_t retainVersion) {
  return item(4001, cat({text(4010, "STANDARD"), u32(4020, id), u16(4030, 0), u16(4080, retainVersion),
                         u8(4090, 1), u8(4100, 2), text(4110, "ARCHIVEPOOL")}));
}
// Copy groups are appended inside the body of item 3000, so a group belongs to the class whose
// length encloses it. An empty group list gives a class with neither a backup nor an archive
// group.
Bytes mgmtClass(const std::string &name, uint32_t id, std::initializer_list<Bytes> groups) {
  Bytes body = cat({text(3010, name), u32(3020, id), text(3030, name + " class"), u8(3040, 1),
                    u16(3050, 0), u8(3060, 1)});
  for (const Bytes &g : groups) body.insert(body.end(), g.begin(), g.end());
  return item(3000, body);
}
// Items that describe the set itself. Item 2040 names the class that the DEFAULT entry stands for,
// 2050 gives that entry its id 1, and 2060 gives "<Grace Period>" its id 999. In the date of 2030
// the year is two bytes, 07 D6 for 2006, followed by month 12 and day 14.
Bytes head(const std::string &defaultName = "STANDARD") {
  return cat({text(2010, "STANDARD"), text(2020, "STANDARD"),
              item(2030, {0x07, 0xD6, 12, 14, 10, 30, 0}), text(2040, defaultName),
              u32(2050, 1), u32(2060, 999), u16(2070, 30), u16(2080, 365)});
}

// STANDARD (backup 11, archive 12), SPECIAL (backup 21, larger 4070),
// ARCHONLY (archive only, the longest 4080).
Bytes standardSet() {
  // The head has to come before the classes: a set whose 2040 item arrives after the class it
  // names is refused with 183.
  return cat({head(), mgmtClass("STANDARD", 10, {backupGroup(11, 5), archiveGroup(12, 100)}),
              mgmtClass("SPECIAL", 20, {backupGroup(21, 9)}),
              mgmtClass("ARCHONLY", 30, {archiveGroup(31, 2000)})});
}

// The policy object is created from the option values, so opts must stay declared above pol. The
// destructor body deletes the object before the members are torn down, so the options outlive it.
struct Fixture {
  ScopedOptions opts;
  PolicySetObj *pol = new_PolicySetObj(opts.values());
  ~Fixture() { delete_PolicySetObj(pol); }
  int load(const Bytes &b, const char *node = nullptr) {
    return polLoadPolicySet(pol, node, b.data(), b.size(), 0, nullptr);
  }
  // A failed ASSERT here returns from this helper alone; the calling test is marked failed but
  // carries on with its next statement.
  void line(const char *l) { ASSERT_EQ(optParseOptionLine(opts.object(), l, 1, SRC_FILE), 0) << l; }
};

} // namespace

TEST(PolicySet, ClassesGroupsAndEntries) {
  Fixture f;
  ASSERT_EQ(f.load(standardSet()), 0);
  PolicySetData *set = polGetPolicySet(f.pol, 0);
  ASSERT_NE(set, nullptr);
  // The count covers the three classes that arrived as items; the DEFAULT, "<Unknown>" and "<Grace
  // Period>" entries are not in it.
  EXPECT_EQ(set->classCount, 3);
  EXPECT_EQ(set->longestName, 14);  // "<Grace Period>" beats every class name
  EXPECT_TRUE(set->hasBackupCG);
  EXPECT_TRUE(set->hasArchiveCG);
  EXPECT_STREQ(set->classList->name, "ARCHONLY");  // reverse order of arrival
  EXPECT_EQ(set->activation.month, 12);

  MgmtClass *def = polClassByName(f.pol, "DEFAULT", 0);
  ASSERT_NE(def, nullptr);
  EXPECT_STREQ(def->name, "DEFAULT");
  EXPECT_EQ(def->id, 1u);  // the id of item 2050
  ASSERT_NE(def->backupCG, nullptr);
  // DEFAULT has its own name and id but offers the copy group of STANDARD, the class named by item
  // 2040, hence group 11.
  EXPECT_EQ(def->backupCG->id, 11u);
  EXPECT_EQ(polClassByName(f.pol, nullptr, 0), def);
  EXPECT_EQ(polClassByName(f.pol, "", 0), def);
  EXPECT_EQ(polClassByName(f.pol, "default", 0), nullptr);  // exact bytes only
  MgmtClass *special = polClassByName(f.pol, "SPECIAL", 0);
  ASSERT_NE(special, nullptr);
  EXPECT_EQ(special->archiveCG, nullptr);
  EXPECT_EQ(special->backupCG->retainOnly, 9);
  EXPECT_STREQ(special->backupCG->destination, "BACKUPPOOL");

  EXPECT_EQ(polClassById(f.pol, 20, 0), special);
  EXPECT_EQ(polClassById(f.pol, 1, 0), def);
  // An id that belongs to no class yields an entry and not null, which is why the name can be read
  // here without a check.
  EXPECT_STREQ(polClassById(f.pol, 4711, 0)->name, "<Unknown>");
  EXPECT_STREQ(polClassById(f.pol, 999, 0)->name, "<Grace Period>");
  EXPECT_STREQ(polClassNameById(f.pol, 999, 0), "<Grace Period>");
  EXPECT_STREQ(polClassNameById(f.pol, 30, 0), "ARCHONLY");

  // The array ends with a null pointer and leaves out the three special entries. The caller owns
  // it and releases it with VDMEM_FREE.
  char **names = polSortedClassNames(f.pol, 0);
  ASSERT_NE(names, nullptr);
  EXPECT_STREQ(names[0], "ARCHONLY");
  EXPECT_STREQ(names[1], "SPECIAL");
  EXPECT_STREQ(names[2], "STANDARD");
  EXPECT_EQ(names[3], nullptr);
  VDMEM_FREE(names);
}

// Result 183 means that no default class could be resolved, 181 and 182 a second backup or archive
// group in one class, and 136 a malformed item. Among the malformed ones, 00 28 07 DA 'A' claims
// 40 bytes where 5 are present, and the nested item claims 9 bytes where its enclosing item holds
// 5.
TEST(PolicySet, RefusedSetsLeaveTheSlotEmpty) {
  struct Case {
    const char *what;
    Bytes data;
    int rc;
  } cases[] = {
      {"default class named after its class", cat({text(2010, "D"), mgmtClass("STANDARD", 10, {}),
                                                   text(2040, "STANDARD"), u32(2050, 1)}), 183},
      {"default class matches nothing", cat({head("NOPE"), mgmtClass("STANDARD", 10, {})}), 183},
      {"no items at all", {}, 183},
      {"two backup groups", cat({head(), mgmtClass("STANDARD", 10, {backupGroup(1, 1), backupGroup(2, 1)})}), 181},
      {"two archive groups", cat({head(), mgmtClass("STANDARD", 10, {archiveGroup(1, 1), archiveGroup(2, 1)})}), 182},
      {"item length zero", cat({head(), Bytes{0, 0, 0x0B, 0xB8}}), 136},
      {"item length below its head", cat({head(), Bytes{0, 3, 0x0B, 0xB8, 0}}), 136},
      {"item past the data", cat({head(), Bytes{0, 40, 0x07, 0xDA, 'A'}}), 136},
      {"truncated head", cat({head(), Bytes{0, 8}}), 136},
      {"nested item past its group", cat({head(), item(3000, Bytes{0, 9, 0x0B, 0xC2, 'X'})}), 136},
      {"number shorter than its width", cat({head(), mgmtClass("STANDARD", 10, {}), item(2060, {1})}), 136},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    // A good set is loaded first, so the null results below prove that a refused load also removes
    // the set that was there, and not just that the slot was never filled.
    ASSERT_EQ(f.load(standardSet()), 0);
    EXPECT_EQ(f.load(c.data), c.rc);
    EXPECT_EQ(polGetPolicySet(f.pol, 0), nullptr);
    EXPECT_EQ(polClassByName(f.pol, nullptr, 0), nullptr);
  }
}

TEST(PolicySet, UnknownItemTypesAreSkipped) {
  Fixture f;
  // Unknown types are placed before the head and after the last class, to show that parsing
  // resumes correctly after one. The last has no data, so its length is 4, the smallest an item
  // can have.
  Bytes data = cat({item(2999, {1, 2, 3}), standardSet(), item(7777, {})});
  ASSERT_EQ(f.load(data), 0);
  EXPECT_EQ(polGetPolicySet(f.pol, 0)->classCount, 3);
}

// No DIRMC or ARCHMC is set here, so the loader picks the directory classes itself and stores them
// in the option values. In the standard set SPECIAL wins with 9 against 5. In the fallback case
// the mode-2 class loses although its value is 50 against 1.
TEST(PolicySet, DirectoryAndArchiveDirectoryClassesChosen) {
  struct Case {
    const char *what;
    Bytes data;
    const char *dirClass;
  } cases[] = {
      // The largest 4070 among backup classes.
      {"largest value", standardSet(), "SPECIAL"},
      // Equal values: the class that arrived later wins.
      {"equal values", cat({head(), mgmtClass("STANDARD", 10, {backupGroup(11, 7)}),
                            mgmtClass("LATER", 20, {backupGroup(21, 7)})}), "LATER"},
      // A mode-2 class is only a fallback.
      {"absolute class as fallback", cat({head(), mgmtClass("STANDARD", 10, {backupGroup(11, 1)}),
                                          mgmtClass("ABS", 20, {backupGroup(21, 50, 2)})}), "STANDARD"},
      {"absolute class alone", cat({head(), mgmtClass("STANDARD", 10, {archiveGroup(12, 1)}),
                                    mgmtClass("ABS", 20, {backupGroup(21, 50, 2)})}), "ABS"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    ASSERT_EQ(f.load(c.data), 0);
    // Stops the test before the next line would read a name through a null class.
    ASSERT_NE(f.opts.values()->dirMC.mcP, nullptr);
    EXPECT_STREQ(f.opts.values()->dirMC.mcP->name, c.dirClass);
  }
  Fixture f;
  ASSERT_EQ(f.load(standardSet()), 0);
  // The largest 4080 among archive classes.
  EXPECT_STREQ(f.opts.values()->dirArchMC.mcP->name, "ARCHONLY");
}

TEST(PolicySet, OptionClassNamesResolved) {
  {
    Fixture f;
    char name[] = "special";  // ARCHMC comes from the command line; an options file refuses it
    f.opts.values()->archMC.mcName = name;
    // Left to itself the loader would choose SPECIAL for directories, so finding STANDARD proves
    // that the option takes precedence. Both option names are in lower case and still resolve,
    // unlike names given to polClassByName, which compares exact bytes.
    f.line("DIRMC standard");
    ASSERT_EQ(f.load(standardSet()), 0);
    EXPECT_STREQ(f.opts.values()->archMC.mcP->name, "SPECIAL");
    EXPECT_STREQ(f.opts.values()->dirMC.mcP->name, "STANDARD");
  }
  {
    Fixture f;
    char name[] = "nosuch";
    f.opts.values()->archMC.mcName = name;
    // An unknown ARCHMC name is reported as 187, yet this result does not mean that the load was
    // refused; callers cannot take a nonzero result as a sign that no set exists.
    EXPECT_EQ(f.load(standardSet()), 187);
    // The set is kept and the remaining steps ran.
    ASSERT_NE(polGetPolicySet(f.pol, 0), nullptr);
    EXPECT_NE(f.opts.values()->dirMC.mcP, nullptr);
  }
  {
    Fixture f;
    f.line("DIRMC nosuch");
    // An unknown DIRMC name has its own result, 189, distinct from the 187 for ARCHMC.
    EXPECT_EQ(f.load(standardSet()), 189);
  }
  {
    Fixture f;
    f.line("INCLUDE ?:\\...\\* ARCHONLY");
    // ARCHONLY exists but has no backup copy group, so it cannot serve directories: that is 190,
    // where a name that matches no class gives 189.
    f.line("DIRMC archonly");
    EXPECT_EQ(f.load(standardSet()), 190);
    // The INCLUDE statements are left unbound.
    EXPECT_EQ(f.opts.values()->fileInExList->mcP, nullptr);
  }
  {
    Fixture f;
    f.line("INCLUDE ?:\\...\\*.doc SPECIAL");
    f.line("INCLUDE ?:\\...\\*.txt NOSUCH");
    // An unknown class in an INCLUDE statement does not fail the load, in contrast to ARCHMC and
    // DIRMC; the statement is bound to DEFAULT instead.
    ASSERT_EQ(f.load(standardSet()), 0);
    // The list head is the statement added last, so the .txt entry comes first and the .doc entry
    // follows through nextP.
    InclExclEntry *txt = f.opts.values()->fileInExList;
    EXPECT_STREQ(txt->mcP->name, "DEFAULT");
    EXPECT_STREQ(txt->nextP->mcP->name, "SPECIAL");
  }
}

TEST(PolicySet, OtherNodesSetKeptApart) {
  Fixture f;
  std::strcpy(f.opts.values()->machineName, "ME");
  ASSERT_EQ(f.load(standardSet()), 0);
  PolicySetData *mine = polGetPolicySet(f.pol, 0);
  // The other node's set has one class against three in this node's, so the counts below tell
  // which set a slot returned.
  ASSERT_EQ(f.load(cat({head(), mgmtClass("STANDARD", 10, {})}), "OTHER"), 0);
  EXPECT_EQ(polGetPolicySet(f.pol, 0), mine);
  EXPECT_EQ(polGetPolicySet(f.pol, 1)->classCount, 1);
  // A query naming this node drops the other node's set.
  ASSERT_EQ(f.load(standardSet(), "ME"), 0);
  // With its own set gone, slot 1 answers with the set of slot 0, so both calls return the same
  // pointer.
  EXPECT_EQ(polGetPolicySet(f.pol, 1), polGetPolicySet(f.pol, 0));
  EXPECT_EQ(polGetPolicySet(f.pol, 1)->classCount, 3);
}

TEST(PolicySet, StaleFlagAndReferences) {
  Fixture f;
  // A new object is stale: its first query fetches.
  EXPECT_EQ(polIsStale(f.pol), 1);
  polMarkFresh(f.pol);
  EXPECT_EQ(polIsStale(f.pol), 0);
  // The query's slot is emptied before it fetches; another node's set goes
  // with this node's.
  std::strcpy(f.opts.values()->machineName, "ME");
  ASSERT_EQ(f.load(standardSet()), 0);
  ASSERT_EQ(f.load(standardSet(), "OTHER"), 0);
  // Naming another node empties that node's slot and leaves this node's set in place; the null
  // node further down empties both.
  polClearSlot(f.pol, "OTHER");
  EXPECT_NE(polGetPolicySet(f.pol, 0), nullptr);
  EXPECT_EQ(polGetPolicySet(f.pol, 1), polGetPolicySet(f.pol, 0));
  ASSERT_EQ(f.load(standardSet(), "OTHER"), 0);
  polClearSlot(f.pol, nullptr);
  EXPECT_EQ(polGetPolicySet(f.pol, 0), nullptr);
  EXPECT_EQ(polGetPolicySet(f.pol, 1), nullptr);
  // The reference is the address of the field inside the option values, not a copy, so a change
  // through it reaches the options. An index outside the known ones gives null here and a nonzero
  // result when setting.
  EXPECT_EQ(f.pol->polGetNameRef(f.pol, POL_REF_DIRMC), &f.opts.values()->dirMC);
  EXPECT_EQ(f.pol->polGetNameRef(f.pol, 4), nullptr);
  EXPECT_NE(f.pol->polSetNameRef(f.pol, 5, nullptr), 0);
  f.line("EXCLUDE.DIR C:\\tmp");
  EXPECT_EQ(f.pol->polGetExclude(f.pol, POL_REF_EXCLDIR), f.opts.values()->dirExList);
  EXPECT_EQ(f.pol->polGetExclude(f.pol, 4), nullptr);
}

// Statements are tried newest first, so each table lists them in the order
// they are tried and the fixture adds them bottom up.
TEST(Binding, FilesAgainstStatementsForEveryKind) {
  Fixture f;
  EXPECT_EQ(optAddInclExcl(f.opts.object(), 1, "?:\\HSM\\...\\*", 2, 5), 0);
  f.line("EXCLUDE.SPACEMGMT ?:\\...\\*.spm");
  f.line("EXCLUDE.BACKUP ?:\\...\\*.bak");
  f.line("INCLUDE ?:\\...\\* SPECIAL");
  f.line("INCLUDE ?:\\keep\\*.tmp ARCHONLY");
  f.line("EXCLUDE ?:\\...\\*.tmp");
  // ARCHMC names STANDARD while the general INCLUDE names SPECIAL, so the rows for kinds 3 and 4
  // show which of the two prevails. STANDARD has id 10 and archive group 12.
  char archmc[] = "STANDARD";
  f.opts.values()->archMC.mcName = archmc;
  ASSERT_EQ(f.load(standardSet()), 0);

  struct Case {
    const char *name;
    int kind;
    uint32_t result;
    const char *mc;
    uint32_t cgId;
    // For kinds 3, 4 and 7 an included file returns the id of its class, 10 or 20 here, and an
    // excluded one 0. Kind 0 and 1 rows return 0 even when a class was bound, so the outcome must
    // be read from the flags.
    uint32_t returned;
  } cases[] = {
      // Backup: the first matching statement decides.
      {"c:\\docs\\a.TMP", 0, 0, "DEFAULT", 0, 0},
      {"C:\\docs\\a.txt", 0, 1, "SPECIAL", 21, 0},
      {"C:\\keep\\a.tmp", 0, 0, "DEFAULT", 0, 0},  // the EXCLUDE is tried first
      {"C:\\docs\\a.bak", 1, 1, "SPECIAL", 21, 0},  // an INCLUDE above it matches first
      // Kind 3 ignores every EXCLUDE; ARCHMC then replaces the class.
      {"C:\\docs\\a.tmp", 3, 1, "STANDARD", 12, 10},
      {"C:\\keep\\a.tmp", 3, 1, "STANDARD", 12, 10},
      // Kind 4 honours an exclude for every operation.
      {"C:\\docs\\a.tmp", 4, 0, "STANDARD", 12, 0},
      {"C:\\docs\\a.txt", 4, 1, "STANDARD", 12, 10},
      // Space management.
      {"C:\\docs\\a.txt", 7, 1, "SPECIAL", 99, 20},
      {"C:\\docs\\a.tmp", 7, 0, "DEFAULT", 99, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " kind " + std::to_string(c.kind));
    PolBinding rec{};
    // A marker that matches no group id in the set: it survives the included kind 7 row, which
    // shows that space management binds a class without touching the copy group id.
    rec.cgId = 99;
    rec.flags = 0xF0;
    const uint32_t rc = polBindFileMgmtClass(f.pol, c.name, &rec, c.kind);
    EXPECT_EQ(rec.flags & POL_BIND_MASK, c.result);
    EXPECT_EQ(rec.flags & ~POL_BIND_MASK, 0xF0u);  // other flag bits kept
    ASSERT_NE(rec.mc, nullptr);
    EXPECT_STREQ(rec.mc->name, c.mc);
    // An excluded file has its group id checked for kinds 3 and 4 alone, because there the class
    // and archive group 12 are filled in even when the result is 0. For the other excluded rows
    // the table value is not compared.
    if (c.result != 0 || c.kind == 3 || c.kind == 4) {
      EXPECT_EQ(rec.cgId, c.cgId);
    }
    EXPECT_EQ(rc, c.returned);
  }
}

// Statements and names compare in the one fold of names: a statement in
// either case matches a name with letters of any script in either case,
// final sigma and the micro sign among them.
TEST(Binding, StatementsMatchNamesInTheFoldOfNames) {
  // The code page has to be in force before the statements are parsed, and being declared ahead of
  // the fixture it is also restored after the fixture is gone.
  vldtest::ScopedCodePage page(CP_UTF8);
  Fixture f;
  f.line("EXCLUDE ?:\\...\\café*");
  f.line("EXCLUDE ?:\\...\\ΣΊΣΥΦΟΣ\\*");
  // The micro sign here must match the Greek small and capital mu in the names, while Latin m
  // stays a different letter. In the same way é does not match a plain e.
  f.line("EXCLUDE ?:\\...\\*µ.dat");
  f.line("EXCLUDE ?:\\...\\ёжик.*");
  ASSERT_EQ(f.load(standardSet()), 0);
  struct Case {
    const char *name;
    uint32_t result;  // 0 excluded, 2 no statement matches
  } cases[] = {
      {"D:\\x\\café.txt", 0},    {"D:\\x\\CAFÉ2.txt", 0},    {"D:\\x\\cafe.txt", 2},
      {"D:\\σίσυφος\\a.txt", 0}, {"D:\\ΣΊΣΥΦΟς\\a.txt", 0}, {"D:\\σίσυφοσ\\b", 0},
      {"D:\\σίσυφο\\a.txt", 2},  {"D:\\a\\1μ.dat", 0},       {"D:\\a\\1Μ.DAT", 0},
      {"D:\\a\\1µ.dat", 0},      {"D:\\a\\1m.dat", 2},       {"D:\\Ёжик.txt", 0},
      {"D:\\ЁЖИК.TXT", 0},
  };
  for (const Case &c : cases) {
    MgmtClass *mc = nullptr;
    EXPECT_EQ(polMatchInclExcl(f.pol, c.name, &mc, 0, 0), static_cast<int>(c.result)) << c.name;
  }
}

// Without a general INCLUDE or EXCLUDE, a statement limited to other operations is passed over and
// the result is 2, no match. So a .bak file is excluded for kinds 0 and 1 but not for 4 or 7, and
// a .spm file for 7 but not for 0.
TEST(Binding, ScopesOfExcludes) {
  Fixture f;
  EXPECT_EQ(optAddInclExcl(f.opts.object(), 1, "?:\\HSM\\...\\*", 2, 5), 0);
  f.line("EXCLUDE.SPACEMGMT ?:\\...\\*.spm");
  f.line("EXCLUDE.BACKUP ?:\\...\\*.bak");
  ASSERT_EQ(f.load(standardSet()), 0);
  struct Case {
    const char *name;
    int kind;
    uint32_t result;
  } cases[] = {
      {"C:\\a.bak", 0, 0}, {"C:\\a.bak", 1, 0}, {"C:\\a.bak", 4, 2}, {"C:\\a.bak", 7, 2},
      {"C:\\a.spm", 7, 0}, {"C:\\a.spm", 0, 2}, {"C:\\hsm\\x\\a.c", 7, 4}, {"C:\\hsm\\x\\a.c", 0, 2},
      {"C:\\other.c", 0, 2},
  };
  for (const Case &c : cases) {
    MgmtClass *mc = nullptr;
    EXPECT_EQ(polMatchInclExcl(f.pol, c.name, &mc, c.kind, 0), static_cast<int>(c.result))
        << c.name << " kind " << c.kind;
  }
  // A file matching nothing gets the DEFAULT class with its backup group.
  PolBinding rec{};
  EXPECT_EQ(polBindFileMgmtClass(f.pol, "C:\\other.c", &rec, 0), 0u);
  EXPECT_EQ(rec.flags, POL_BIND_DEFAULT);
  EXPECT_STREQ(rec.mc->name, "DEFAULT");
  // DEFAULT reports its own id 1 from item 2050, not the 10 of STANDARD, while the group id 11 is
  // that of STANDARD's backup group.
  EXPECT_EQ(rec.mcId, 1u);
  EXPECT_EQ(rec.cgId, 11u);
  // Excluded for space management, kind 7 reports 4.
  PolBinding hsm{};
  EXPECT_EQ(polBindFileMgmtClass(f.pol, "C:\\hsm\\a", &hsm, 7), 4u);
  EXPECT_EQ(hsm.flags, 4u);
}

TEST(Binding, Directories) {
  Fixture f;
  ASSERT_EQ(f.load(standardSet()), 0);
  PolBinding rec{};
  // The old result bits 5 must be replaced and not merely added to: 0x105 becomes 0x102, with the
  // unrelated bit 0x100 kept.
  rec.flags = 0x105;
  polBindDirMgmtClass(f.pol, &rec, 0);
  EXPECT_STREQ(rec.mc->name, "SPECIAL");
  EXPECT_EQ(rec.cgId, 21u);
  EXPECT_EQ(rec.flags, 0x102u);
  // Kind 3 takes the archive directory class, so the same record moves from SPECIAL with group 21
  // to ARCHONLY with group 31.
  polBindScanDirMgmtClass(f.pol, nullptr, &rec, 3);
  EXPECT_STREQ(rec.mc->name, "ARCHONLY");
  EXPECT_EQ(rec.mcId, 30u);
  EXPECT_EQ(rec.cgId, 31u);

  // No class with a backup copy group: no class and result 0.
  Fixture g;
  ASSERT_EQ(g.load(cat({head(), mgmtClass("STANDARD", 10, {archiveGroup(12, 1)})})), 0);
  PolBinding dir{};
  // Nonzero values are put in first, so the zeros below show that the call clears the id and the
  // result bits when it finds no class, leaving nothing from an earlier binding.
  dir.flags = 0x6;
  dir.mcId = 5;
  polBindDirMgmtClass(g.pol, &dir, 0);
  EXPECT_EQ(dir.mc, nullptr);
  EXPECT_EQ(dir.mcId, 0u);
  EXPECT_EQ(dir.flags, 0u);
}

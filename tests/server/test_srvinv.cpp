// The test server's inventory on its own: the wire's wildcard matching it
// applies to names, owners and descriptions, the dates it keeps, and its
// settings in the configuration file and the help text that states its rules.

#include "foldletters.h"
#include "srvinv.h"
#include "srvstore.h"
#include "testserver.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace vldsrv;

TEST(InventoryMatch, WildcardsOfTheWire) {
  const std::string star(1, '\x18'), one(1, '\x19');
  struct Case {
    std::string pattern, text;
    bool fold, match;
  } cases[] = {
      {star, "", false, true},
      {star, "\\A\\B\\", false, true},                  // crosses delimiters
      {star, "any owner", true, true},                   // folded or not, stars take all
      {star + star, "", true, true},
      {star + star, "\xff\xfe bytes of no character", true, true},
      {star + star + "A", "B", true, false},
      {"\\DIR\\", "\\DIR\\", false, true},
      {"\\DIR\\", "\\DIR\\SUB\\", false, false},
      {"\\DIR\\" + star, "\\DIR\\SUB\\", false, true},
      {"A" + one + "C", "ABC", false, true},
      {"A" + one + "C", "AC", false, false},
      {star + ".TXT", "A.TXT.TXT", false, true},
      {star + ".TXT", "A.TXTX", false, false},
      {"*", "ANY", false, false},                         // a plain '*' is a character
      {"tax" + star, "TAX 1998", false, false},
      {"tax" + star, "TAX 1998", true, true},
      // A character of several bytes is one character to 0x19 and to a fold.
      {one + "BER", "\xc3\x9c" "BER", false, true},                 // Ü
      {one + one + "BER", "\xc3\x9c" "BER", false, false},
      {"\xe6\x97\xa5" + one + "\xe8\xaa\x9e", "日本語", false, true},
      {"A" + one, "A😀", false, true},
      {"\xc3\xbc" "ber" + star, "\xc3\x9c" "BER\\X", true, true},  // über, ÜBER
      {"\xc3\x8c" "BER", "\xc3\x9c" "BER", true, false},             // Ì is not Ü
      {"пРИВЕТ", "ПРИВЕТ", true, true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(invMatch(c.pattern, c.text, c.fold), c.match) << c.pattern << " / " << c.text;
}

// Object names are kept and compared upper-cased by character: UTF-8
// letters take their partner where it has as many bytes and leads back; a
// double-byte page's names keep their two-byte characters whole.
TEST(InventoryNames, FoldedByCharacter) {
  struct Case {
    std::string name;
    uint16_t page;
    std::string folded;
  } cases[] = {
      {"\\über\\ärger.txt", 65001, "\\ÜBER\\ÄRGER.TXT"},
      {"Ünïcödé", 65001, "ÜNÏCÖDÉ"},
      {"ÿ łódź œ", 65001, "Ÿ ŁÓDŹ Œ"},
      {"ελληνικά", 65001, "ΕΛΛΗΝΙΚΆ"},
      {"привет", 65001, "ПРИВЕТ"},
      {"日本語 preis € 😀", 65001, "日本語 PREIS € 😀"},
      {"ı ſ ß", 65001, "ı ſ ß"},  // partners of another length, or none: kept
      {"\x9c\xc3 a", 65001, "\x9c\xc3 A"},  // no characters: kept
      // 932: 0x82 0x61 is a two-byte character whose trail byte is 'a'.
      {"a\x82" "ab", 932, "A\x82" "aB"},
      {"x\xb1\x61", 936, "X\xb1\x61"},
      {"x\xb1\x61", 949, "X\xb1\x61"},
      {"x\xa4" "ay", 950, "X\xa4" "aY"},
  };
  for (const Case &c : cases) EXPECT_EQ(foldName(c.name, c.page), c.folded) << c.name << " / " << c.page;
}

// Letters whose upper case does not lead back to them (final sigma, the
// micro sign, the Greek symbol forms, the title-case digraphs) are stored
// as they come, so that each name keeps its bytes, and compare as the
// letters they go with: a pattern in either spelling finds the stored name,
// and a look-up by bytes is not taken for such a name.
TEST(InventoryNames, LettersWhoseUpperCaseDoesNotLeadBackCompareAsTheirLetters) {
  const std::string star(1, '\x18');
  for (const vldtest::JoinedLetter &j : vldtest::kJoinedLetters) {
    SCOPED_TRACE(j.odd);
    const std::string stored = foldName(std::string("\\σίσυφο") + j.odd + "\\");
    EXPECT_EQ(stored, std::string("\\ΣΊΣΥΦΟ") + j.odd + "\\");  // the letter keeps its bytes
    EXPECT_FALSE(hasOneSpelling(stored));
    for (const char *asked : {j.odd, j.lower, j.upper}) {
      const std::string pattern = foldName(std::string("\\σίσυφο") + asked + "\\");
      EXPECT_EQ(compareName(pattern), compareName(stored));
      EXPECT_TRUE(invMatch(pattern, stored, true)) << asked;
      EXPECT_TRUE(invMatch(foldName(std::string("\\σί") + star + asked + "\\"), stored, true)) << asked;
      EXPECT_FALSE(hasOneSpelling(pattern));
    }
  }
  // Exact bytes stay exact; partners of another length stay apart.
  EXPECT_FALSE(invMatch("\\ΣΊΣΥΦΟΣ\\", "\\ΣΊΣΥΦΟς\\", false));
  EXPECT_FALSE(invMatch(foldName("ı"), foldName("i"), true));
  EXPECT_FALSE(invMatch(foldName("\xe2\x84\xaa"), foldName("k"), true));
  // Names without such letters are looked up by their bytes.
  for (const char *plain : {"\\PLAIN\\", "\\ÜBER\\ÄRGER\\", "\\ΑΓΔΛΩ\\", "\\日本語\\", "\\\x9c\xc3\\"})
    EXPECT_TRUE(hasOneSpelling(plain)) << plain;
}

// The objects table as a server before name folding and data ends made it.
constexpr const char *kEarlierObjectsTable =
    "CREATE TABLE objects (id INTEGER PRIMARY KEY AUTOINCREMENT, fsid INTEGER NOT NULL,"
    " repo INTEGER NOT NULL, type INTEGER NOT NULL, hl BLOB NOT NULL, ll BLOB NOT NULL,"
    " cg INTEGER NOT NULL, mc INTEGER NOT NULL, owner BLOB NOT NULL, attr BLOB NOT NULL,"
    " size INTEGER NOT NULL, state INTEGER NOT NULL, ins BLOB NOT NULL, deact BLOB NOT NULL,"
    " descr BLOB NOT NULL, data BLOB NOT NULL);";

// Names stored by an earlier server were upper-cased in ASCII only; opening
// the database folds them once, so that a name asked for by character finds
// them, and a second opening changes nothing more.
TEST(InventoryNames, NamesOfAnEarlierServerAreFoldedWhenTheDatabaseOpens) {
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, kEarlierObjectsTable, nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "INSERT INTO objects VALUES (1, 1, 11, 1, CAST('\\üBER' AS BLOB), CAST('\\U.TXT' AS BLOB),"
                         " 1, 1, x'', x'', 0, 1, x'', x'', x'', x'');"
                         "INSERT INTO objects VALUES (2, 1, 11, 1, CAST('\\PLAIN' AS BLOB), CAST('\\ëA' AS BLOB),"
                         " 1, 1, x'', x'', 0, 1, x'', x'', x'', x'');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  auto names = [&]() {
    std::string all;
    sqlite3_stmt *st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT hl, ll FROM objects ORDER BY id", -1, &st, nullptr), SQLITE_OK);
    while (sqlite3_step(st) == SQLITE_ROW)
      for (int col : {0, 1})
        all += std::string(static_cast<const char *>(sqlite3_column_blob(st, col)),
                           static_cast<size_t>(sqlite3_column_bytes(st, col))) + "|";
    sqlite3_finalize(st);
    return all;
  };
  for (int round = 0; round < 2; ++round) {
    Inventory inv;
    std::string err;
    ASSERT_TRUE(inv.open(db, err)) << err;
    EXPECT_EQ(names(), "\\ÜBER|\\U.TXT|\\PLAIN|\\ËA|");
  }
  sqlite3_close(db);
}

// An upgrade of an earlier server's database that fails (here the host
// refuses every change of a table's columns) stops the opening with
// SQLite's error instead of serving a store without the columns.
TEST(InventoryNames, AnUpgradeThatFailsStopsTheOpeningWithItsError) {
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, kEarlierObjectsTable, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_set_authorizer(
      db, [](void *, int action, const char *, const char *, const char *, const char *) {
        return action == SQLITE_ALTER_TABLE ? SQLITE_DENY : SQLITE_OK;
      },
      nullptr);
  Inventory inv;
  std::string err;
  EXPECT_FALSE(inv.open(db, err));
  EXPECT_NE(err.find("cannot add the column doff"), std::string::npos) << err;
  EXPECT_NE(err.find("not authorized"), std::string::npos) << err;
  sqlite3_set_authorizer(db, nullptr, nullptr);
  sqlite3_close(db);
}

TEST(InventoryDates, ServerDatesRoundTrip) {
  const std::time_t t = 946728000;  // 2000-01-01 12:00:00 UTC
  const ServerDate7 d = toServerDate(t);
  EXPECT_EQ(d, (ServerDate7{0x07, 0xD0, 1, 1, 12, 0, 0}));
  EXPECT_EQ(fromServerDate(d), t);
}

TEST(InventoryConfig, SettingsAndHelp) {
  ServerConfig cfg;
  std::string err;
  ASSERT_TRUE(parseConfig("responses enhanced\nqueryabort 17\n", cfg, err)) << err;
  EXPECT_TRUE(cfg.inventory.enhancedResponses);
  EXPECT_EQ(cfg.inventory.queryAbortReason, 17);
  for (const char *bad : {"responses fancy\n", "queryabort 300\n", "queryabort x\n"}) {
    ServerConfig c;
    EXPECT_FALSE(parseConfig(bad, c, err)) << bad;
  }
  const std::string help = kInventoryHelp;
  for (const char *rule : {"VEREXISTS", "RETEXTRA", "RETONLY", "Point in time", "ArchQry", "Wildcards"})
    EXPECT_NE(help.find(rule), std::string::npos) << rule;
}

// The expiration pass runs before every query: over a large file space it
// must read only the expirable rows through their index, not every row.
TEST(InventoryExpiration, ThePassBeforeEachQueryUsesItsIndex) {
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  {
    Inventory inv;
    std::string err;
    ASSERT_TRUE(inv.open(db, err)) << err;
    const std::string sql = std::string("EXPLAIN QUERY PLAN SELECT * FROM objects WHERE fsid = ?1 AND (") +
                            kExpirableRows + ") ORDER BY id";
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK);
    std::string plan;
    while (sqlite3_step(st) == SQLITE_ROW) plan += reinterpret_cast<const char *>(sqlite3_column_text(st, 3)) + std::string("\n");
    sqlite3_finalize(st);
    EXPECT_NE(plan.find("USING INDEX objects_expirable"), std::string::npos) << plan;
  }
  sqlite3_close(db);
}

// The node lookup runs for every verb of a session: its statement is
// compiled once for the connection and kept, the same one found again on
// every lookup, never compiled afresh per call.
TEST(StoreStatements, TheNodeLookupIsCompiledOncePerConnection) {
  Store store;
  ASSERT_TRUE(store.open(":memory:"));
  ASSERT_TRUE(store.putNode({"NODE1", "PW1", false, "", ""}));
  auto lookups = [&] {
    std::vector<sqlite3_stmt *> found;
    for (sqlite3_stmt *st = sqlite3_next_stmt(store.handle(), nullptr); st; st = sqlite3_next_stmt(store.handle(), st))
      if (std::string(sqlite3_sql(st)).find("FROM nodes WHERE name = ?1") != std::string::npos) found.push_back(st);
    return found;
  };
  ASSERT_TRUE(store.findNode("NODE1"));
  const auto first = lookups();
  ASSERT_EQ(first.size(), 1u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(store.findNode(i % 2 ? "NODE1" : "NOBODY").has_value(), i % 2 == 1);
    EXPECT_EQ(lookups(), first);
  }
}

// Sessions append their objects' data side by side, so one object's pieces
// may lie apart in the data file: two objects received in alternating
// pieces, placed by their transaction at its end, read back whole and from
// any byte, ranges inside one run and across runs alike; an object whose
// pieces followed one another keeps one run.
// A large transfer into a database file is synced in the background as it
// comes in, so that the sync at its end finds little left to flush; a small
// one is left to that sync alone. What was appended stays where its runs
// say, and the inventory stops its syncing thread when it goes.
TEST(InventoryData, ALargeTransferIsSyncedInTheBackgroundAsItComesIn) {
  vldtest::TempDir dir;
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(dir.file("inventory.db").c_str(), &db), SQLITE_OK);
  {
    Inventory inv;
    std::string err;
    ASSERT_TRUE(inv.open(db, err)) << err;
    std::string piece(32 * 1024, '\0');
    for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>('a' + i % 26);
    auto transfer = [&](size_t pieces, DataRuns &runs) {
      DataAppends appends;
      for (size_t i = 0; i < pieces; ++i) {
        piece[0] = static_cast<char>(i);
        ASSERT_TRUE(inv.appendData(reinterpret_cast<const uint8_t *>(piece.data()), piece.size(), runs, appends));
      }
    };
    DataRuns small, large;
    transfer(64, small);  // 2 MiB
    EXPECT_TRUE(inv.syncData());
    EXPECT_EQ(inv.backgroundSyncs(), 0u);

    transfer(40 * 32, large);  // 40 MiB
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (inv.backgroundSyncs() == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(inv.backgroundSyncs(), 1u);
    EXPECT_TRUE(inv.syncData());
    int64_t total = 0;
    for (const DataRun &r : large) total += r.len;
    EXPECT_EQ(total, 40 * 1024 * 1024);
    ASSERT_FALSE(large.empty());
    EXPECT_EQ(large.front().off, 2 * 1024 * 1024);  // right after the small transfer
  }
  sqlite3_close(db);
}

TEST(InventoryData, AnObjectInSeveralRunsReadsBackWhole) {
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  {
    Inventory inv;
    std::string err;
    ASSERT_TRUE(inv.open(db, err)) << err;
    const PolicyDef policy = standardPolicy();
    const Inventory::Request req{"NODE1", kCodePageAscii, &policy, [](const Bytes &) { return true; }, "", {}, {}, {}};
    auto apply = [&](const Bytes &verb) {
      uint8_t reason = 0;
      bool over = false;
      std::string why;
      EXPECT_EQ(inv.handle(req, Verb{verb[2], verb}, reason, over, why), Inventory::Outcome::Done) << why;
    };
    auto backIns = [](const std::string &ll) {
      VerbBuilder b(0x8D, 43);
      b.u32At(4, 1);
      b.byteAt(8, 1);
      b.text(9, "\\");
      b.text(13, ll);
      b.text(25, "");
      b.text(29, "at");
      return b.finish();
    };
    VerbBuilder fs(0xB0, 35);
    fs.text(4, "\\\\n\\c$");
    fs.text(8, "NTFS");
    fs.text(12, std::string(8, '\0'));
    fs.byteAt(16, '\\');
    inv.beginTxn();
    apply(fs.finish());
    inv.endTxn(true);

    std::string a, b, c;
    for (int i = 0; i < 300000; ++i) a += static_cast<char>('a' + i % 23), b += static_cast<char>('A' + i % 19);
    for (int i = 0; i < 5000; ++i) c += static_cast<char>('0' + i % 10);
    DataRuns runsA, runsB, runsC;
    DataAppends appends;
    const size_t pieces[] = {1, 4095, 70000, 3, 120000, 105901};
    size_t at = 0;
    for (size_t n : pieces) {
      ASSERT_TRUE(inv.appendData(reinterpret_cast<const uint8_t *>(a.data() + at), n, runsA, appends));
      ASSERT_TRUE(inv.appendData(reinterpret_cast<const uint8_t *>(b.data() + at), n, runsB, appends));
      at += n;
    }
    ASSERT_EQ(at, a.size());
    ASSERT_TRUE(inv.appendData(reinterpret_cast<const uint8_t *>(c.data()), 2000, runsC, appends));
    ASSERT_TRUE(inv.appendData(reinterpret_cast<const uint8_t *>(c.data() + 2000), 3000, runsC, appends));
    EXPECT_EQ(runsA.size(), 6u);
    EXPECT_EQ(runsC.size(), 1u);
    inv.beginTxn();
    apply(backIns("\\A"));
    inv.placeData(runsA, true);
    apply(backIns("\\B"));
    inv.placeData(runsB, true);
    apply(backIns("\\C"));
    inv.placeData(runsC, true);
    inv.endTxn(true);

    std::map<std::string, uint64_t> ids;
    for (const ObjectRow &o : inv.objects(1)) {
      ids[o.ll] = o.id;
      const std::string &want = o.ll == "\\A" ? a : o.ll == "\\B" ? b : c;
      EXPECT_TRUE(o.data == want) << o.ll << " came back different";
    }
    ASSERT_EQ(ids.size(), 3u);
    // (from, n): inside the first run, across the first three, exactly one
    // run, from the middle of one to past the end, and backwards again.
    const std::pair<size_t, size_t> ranges[] = {{0, 1},        {0, 5000},      {4096, 70000}, {74000, 200},
                                                {74096, 3},    {10, 299990},   {250000, 60000}, {299999, 5},
                                                {1000, 64000}, {200000, 1024}, {0, 300000}};
    for (const char *name : {"\\A", "\\B"}) {
      const std::string &want = std::string(name) == "\\A" ? a : b;
      Inventory::DataReader reader(inv);
      ASSERT_EQ(reader.seek(ids[name]), want.size());
      for (const auto &[from, n] : ranges)
        EXPECT_TRUE(reader.take(from, n) == std::string_view(want).substr(from, n)) << name << " " << from << "+" << n;
    }
  }
  sqlite3_close(db);
}

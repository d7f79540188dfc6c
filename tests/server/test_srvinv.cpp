// The test server's inventory on its own: the wire's wildcard matching it
// applies to names, owners and descriptions, the dates it keeps, and its
// settings in the configuration file and the help text that states its rules.

#include "srvinv.h"
#include "srvstore.h"
#include "testserver.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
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

// Names stored by an earlier server were upper-cased in ASCII only; opening
// the database folds them once, so that a name asked for by character finds
// them, and a second opening changes nothing more.
TEST(InventoryNames, NamesOfAnEarlierServerAreFoldedWhenTheDatabaseOpens) {
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE objects (id INTEGER PRIMARY KEY AUTOINCREMENT, fsid INTEGER NOT NULL,"
                         " repo INTEGER NOT NULL, type INTEGER NOT NULL, hl BLOB NOT NULL, ll BLOB NOT NULL,"
                         " cg INTEGER NOT NULL, mc INTEGER NOT NULL, owner BLOB NOT NULL, attr BLOB NOT NULL,"
                         " size INTEGER NOT NULL, state INTEGER NOT NULL, ins BLOB NOT NULL, deact BLOB NOT NULL,"
                         " descr BLOB NOT NULL, data BLOB NOT NULL);"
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

// The test server's inventory on its own: the wire's wildcard matching it
// applies to names, owners and descriptions, the dates it keeps, and its
// settings in the configuration file and the help text that states its rules.

#include "srvinv.h"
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
  };
  for (const Case &c : cases)
    EXPECT_EQ(invMatch(c.pattern, c.text, c.fold), c.match) << c.pattern << " / " << c.text;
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

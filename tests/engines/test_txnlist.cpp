// The transaction list and the object send against the test server:
// compression on and off, the fallback for incompressible data, a file that
// grows while it is read, the server's abort reasons, and a connection
// dropped in the middle of a run.

#include "engine_support.h"

#include "cubackup.h"
#include "cutxn.h"
#include "vdrc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <random>

using enginetest::EngineFixture;
using enginetest::Event;

namespace {

const vldsrv::ObjectRow *rowOf(const std::vector<vldsrv::ObjectRow> &rows, const std::string &ll) {
  for (const auto &r : rows)
    if (r.ll == ll && r.state == 1) return &r;
  return nullptr;
}

std::string randomBytes(size_t n) {
  std::mt19937 gen(7);
  std::string s(n, '\0');
  for (char &c : s) c = static_cast<char>(gen());
  return s;
}

vldsrv::ServerConfig withCompression(uint8_t setting) {
  vldsrv::ServerConfig cfg;
  cfg.compression = setting;
  return cfg;
}

} // namespace

TEST(SendData, CompressionOnAndOffAndTheFallbackForIncompressibleData) {
  struct Case {
    uint8_t serverSetting;
    bool compressible;
    uint8_t indicator;  // first data byte stored
  } cases[] = {
      {2, true, 0},   // the server says no: plain
      {1, true, 2},   // the server says yes: compressed
      {1, false, 0},  // compressed data would grow: sent plain
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.serverSetting) + (c.compressible ? " compressible" : " random"));
    EngineFixture f(withCompression(c.serverSetting));
    const std::string content = c.compressible ? std::string(60000, 'z') : randomBytes(60000);
    f.write("f.bin", content);
    ASSERT_TRUE(f.start());
    f.options.values()->compressal = 0;  // COMPRESSALWAYS no: growing data goes plain
    ASSERT_EQ(f.incremental(), 0);
    const auto rows = f.rows();
    const auto *r = rowOf(rows, "F.BIN");
    ASSERT_NE(r, nullptr);
    ASSERT_FALSE(r->data.empty());
    EXPECT_EQ(static_cast<uint8_t>(r->data[0]), c.indicator) << r->data.size();
    if (c.indicator == 2) {
      EXPECT_LT(r->data.size(), content.size() / 4);
    } else {
      EXPECT_NE(r->data.find(content.substr(0, 1000)), std::string::npos);
    }
    EXPECT_EQ(f.rec.count(cgMsgFailed), 0u);
  }
}

TEST(SendData, FileThatGrowsWhileReadIsSentAgain) {
  EngineFixture f;
  f.write("grow.txt", "first");
  ASSERT_TRUE(f.start());
  bool grown = false;
  f.rec.reply = [&](const Event &e) {
    if (e.type == cgMsgTimer && e.kind == PROG_VERB_SENT && !grown) {
      grown = true;
      vldtest::writeFile(f.path("grow.txt"), "first, and then some more");
    }
    return RC_CONTINUE;
  };
  ASSERT_EQ(f.incremental(), 0);
  EXPECT_TRUE(grown);
  // Sent twice: the first copy was fuzzy; the committed copy is the grown one.
  const auto starts = f.rec.named(cgMsgStart);
  EXPECT_EQ(std::count(starts.begin(), starts.end(), "\\grow.txt"), 2);
  const auto rows = f.rows();
  const auto *r = rowOf(rows, "GROW.TXT");
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r->data.find("and then some more"), std::string::npos);
  EXPECT_EQ(f.rec.count(cgMsgFailed), 0u);
}

TEST(TxnList, ServerAbortReasons) {
  struct Case {
    int reason;
    int runRc;           // what the run returns
    size_t failed;       // objects reported failed
    int failRc;          // their result code
  } cases[] = {
      {2, 0, 2, 2},      // several objects: each retried alone, then each fails with 2
      {4, 0, 2, 4},
      {15, 0, 2, 15},    // retried until the attempts run out
      {25, 25, 2, 25},   // fatal: the objects of the aborted transaction are counted failed
      {20, 20, 2, 20},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reason);
    EngineFixture f;
    f.write("a.txt", "a");
    f.write("b.txt", "b");
    ASSERT_TRUE(f.start());
    f.ss.server().txnFaults().abortAll(static_cast<uint8_t>(c.reason));
    const int rc = f.run(INCR_KIND_SELECTIVE, "", "\\*", [](IncrRequest &r) { r.allObjects = 1; r.wildcard = 1; r.noHl = 1; });
    EXPECT_EQ(rc, c.runRc);
    EXPECT_TRUE(f.active().empty());
    size_t failed = 0;
    for (const auto &e : f.rec.events)
      if (e.type == cgMsgFailed) {
        ++failed;
        EXPECT_EQ(e.rc, c.failRc) << e.name;
      }
    EXPECT_EQ(failed, c.failed);
    if (c.runRc != 0) {
      EXPECT_EQ(f.rec.count(cgMsgTxnFailed), 1u);
    }
  }
}

TEST(TxnList, MediaWaitRepliesDecideWaitSkipOrAbort) {
  struct Case {
    int firstReply;
    int runRc;
    bool committed;
    size_t waits;
  } cases[] = {
      {RC_WAIT_ASK, 0, true, 2},           // wait, then asked again with result 1
      {RC_SKIP_WAITING, 0, false, 1},      // skipped: the object fails with 159
      {RC_ABORT_BY_USER, RC_ABORT_BY_USER, false, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.firstReply);
    EngineFixture f;
    f.write("tape.txt", "t");
    ASSERT_TRUE(f.start());
    f.options.values()->tapePrompt = 1;
    // The first transaction of the run waits for a volume.
    f.ss.server().txnFaults().abortAt(1, 9);
    f.rec.reply = [&](const Event &e) {
      if (e.type == cgMsgWait) return e.rc == 0 ? c.firstReply : RC_CONTINUE;
      return RC_CONTINUE;
    };
    EXPECT_EQ(f.run(INCR_KIND_SELECTIVE, "", "\\tape.txt", [](IncrRequest &) {}), c.runRc);
    EXPECT_EQ(f.rec.count(cgMsgWait), c.waits);
    EXPECT_EQ(f.active().count("\\|TAPE.TXT") == 1, c.committed);
    if (c.firstReply == RC_SKIP_WAITING) {
      ASSERT_EQ(f.rec.count(cgMsgFailed), 1u);
      for (const auto &e : f.rec.events) {
        if (e.type == cgMsgFailed) {
          EXPECT_EQ(e.rc, RC_SKIP_OBJECT);
        }
      }
    }
  }
}

TEST(TxnList, ByteLimitSplitsTransactionsAndABigObjectTravelsAlone) {
  EngineFixture f;
  f.write("small1.txt", "1");
  f.write("small2.txt", "2");
  f.write("big.bin", std::string(300000, 'b'));
  ASSERT_TRUE(f.start());
  f.options.values()->maxTxnByteLimit = 100000;
  ASSERT_EQ(f.run(INCR_KIND_SELECTIVE, "", "\\*", [](IncrRequest &r) { r.allObjects = 1; r.wildcard = 1; r.noHl = 1; }),
            0);
  EXPECT_EQ(f.active().size(), 3u);
  size_t txns = 0;
  for (const auto &e : f.rec.events) txns += e.type == cgMsgTimer && e.kind == PROG_TXN_END;
  EXPECT_GE(txns, 2u);
}

TEST(TxnList, EmptyCommitSendsNoVerbs) {
  EngineFixture f;
  ASSERT_TRUE(f.start());
  TxnList *l = tlCreate(f.session(), nullptr, 0, nullptr);
  ASSERT_NE(l, nullptr);
  ASSERT_EQ(tlSetLimits(l, 1000, 10, 0), 0);
  ASSERT_EQ(tlReset(l), 0);
  f.ss.exchange();
  EXPECT_EQ(tlCommitFinal(l), 0);
  EXPECT_TRUE(f.ss.exchange().empty());
  tlDestroy(l);
}

TEST(Reconnect, DroppedConnectionAtAnyVerbEndsWithTheSameInventory) {
  // Each cut is noticed at once and taken up after 20 ms, instead of after
  // the ten seconds a read waits for late data and the whole seconds of the
  // reconnection wait.
  vldtest::ScopedPlatformSetting cutNoticed("VLDPLAT_ZEROREADWAIT", "200");
  vldtest::ScopedEnv quickReconnect("VLD_RESTART_INTERVAL_MS", "20");
  // The reference: the same tree without a drop.
  std::set<std::string> reference;
  {
    EngineFixture f;
    f.write("docs/a.txt", "a");
    f.write("docs/b.txt", "b");
    f.write("top.txt", "t");
    ASSERT_TRUE(f.start());
    ASSERT_EQ(f.incremental(), 0);
    reference = f.active();
  }
  struct Case {
    uint32_t code;
    int nth;
  } cases[] = {{VB_BackIns, 1}, {VB_BackIns, 3}, {0x07, 1}, {VB_EndTxn, 2}, {VB_BeginTxn, 3}, {VB_BeginTxn, 4},
               {VB_BackQry, 1}, {VB_BackQry, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + "#" + std::to_string(c.nth));
    EngineFixture f;
    f.write("docs/a.txt", "a");
    f.write("docs/b.txt", "b");
    f.write("top.txt", "t");
    ASSERT_TRUE(f.start());
    // Counted over the server's life: the sign-on's and set-up's verbs are included.
    f.ss.server().dropAt(c.code, c.nth);
    EXPECT_EQ(f.incremental(), 0);
    EXPECT_EQ(f.active(), reference);
    EXPECT_GE(f.rec.count(cgMsgReopen), 1u);
  }
}

// The server turns busy in the middle of a run (its database is taken once
// the first objects are committed): the query of the next folder gets the
// busy answer and the run stops with it; the objects it had queued and not
// sent are reported failed with that result, not dropped unreported.
TEST(TxnList, AServerBusyInTheMiddleCountsWhatWasNotSent) {
  vldsrv::ServerConfig cfg;
  cfg.busyWaitMs = 50;
  EngineFixture f(cfg);
  for (int i = 0; i < 60; ++i) f.write("d" + std::to_string(i % 6) + "/f" + std::to_string(i) + ".txt", "x");
  ASSERT_TRUE(f.start());
  f.options.values()->maxTxnByteLimit = 2000;
  std::unique_ptr<vldsrv::TestServer::DatabaseHold> taken;
  f.rec.reply = [&](const Event &e) {
    if (e.type == cgMsgCommitted && !taken) taken = f.ss.server().holdDatabase();
    return RC_CONTINUE;
  };
  EXPECT_EQ(f.incremental(), 15);
  taken.reset();
  EXPECT_GT(f.ss.server().busyAnswers(), 0);
  std::set<std::string> committed, failed;
  for (const auto &e : f.rec.events) {
    if (e.type == cgMsgCommitted) committed.insert(e.name);
    if (e.type == cgMsgFailed) {
      failed.insert(e.name);
      EXPECT_EQ(e.rc, 15) << e.name;
    }
  }
  EXPECT_FALSE(committed.empty());
  ASSERT_FALSE(failed.empty());
  // Nothing reported failed was stored, everything committed was (server
  // form: upper case, the high-level name with its closing delimiter).
  const std::set<std::string> stored = f.active();
  auto serverKey = [](std::string key) {
    for (char &ch : key) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return key.insert(key.rfind('\\') + 1, "|");
  };
  for (const auto &n : failed) {
    EXPECT_EQ(committed.count(n), 0u) << n;
    EXPECT_EQ(stored.count(serverKey(n)), 0u) << n;
  }
  for (const auto &n : committed)
    if (n.find(".txt") != std::string::npos) {
      EXPECT_EQ(stored.count(serverKey(n)), 1u) << n;
    }
}

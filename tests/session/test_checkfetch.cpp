// checkSession with full = 1 fetches the server's option set and the node's
// policy set after sign-on: forced and supplied options with their sources,
// the server's include/exclude statements replaced on the next fetch, a
// node without an option set, and a node without a policy set, which ends
// the session.

#include "session_support.h"
#include "ui_support.h"

#include "cmdstats.h"
#include "optinclex.h"
#include "optparse.h"
#include "procopts.h"
#include "psevtlog.h"
#include "sesscntl.h"
#include "srvsets.h"
#include "testserver.h"
#include "testsupport.h"
#include "vdrc.h"
#include "veqopqry.h"
#include "veqpsqry.h"
#include "winapi.h"

#include <gtest/gtest.h>
#include <memory>

using namespace sesstest;

namespace {

constexpr uint16_t kChangingRetries = 141, kScrollLines = 346;

class CheckFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    resetComm();
    uiScriptReset();
    cfg.nodes.push_back({"NODE1", "SECRET", false, "", ""});
    opts = new_optionObject(ctCLBackup, nullptr);
    EXPECT_EQ(optSetDefaults(opts, 1), 0);
    optSetCurrentObj(opts);
  }
  void TearDown() override {
    s.reset();
    server.reset();
    optSetCurrentObj(nullptr);
    delete_optionObject(opts);
    resetComm();
  }
  void start() {
    server = std::make_unique<vldsrv::TestServer>(cfg);
    ASSERT_TRUE(server->start()) << server->error();
    pointAtServer(*opts->values, "127.0.0.1", server->port());
    s.reset(sessNew(opts->values));
    ASSERT_NE(s, nullptr);
  }
  uint8_t source(int id) {
    uint8_t src = 0;
    EXPECT_EQ(optGetSource(opts, id, &src), 1);
    return src;
  }
  int countVerb(const std::string &name) { return sesstest::countVerb(*server, name); }
  vldtest::ScopedPlatform plat;
  vldsrv::ServerConfig cfg;
  std::unique_ptr<vldsrv::TestServer> server;
  SessPtr s;
  optionObject *opts = nullptr;
};

} // namespace

TEST_F(CheckFetch, FullCheckFetchesOptionSetAndPolicySet) {
  ASSERT_EQ(optParseOptionLine(opts, "COMPRESSION YES", 1, SRC_FILE), 0);
  cfg.options = {{kChangingRetries, false, "2"},
                 {kScrollLines, true, "30"},
                 {OPT_COMPRESSION, false, "NO"},
                 {OPT_INCLEXCL, false, "EXCLUDE ?:\\...\\*.tmp"}};
  start();
  ASSERT_EQ(checkSession(s.get(), 1), 0);
  EXPECT_EQ(source(kChangingRetries), SRC_SERVER);
  EXPECT_EQ(source(kScrollLines), SRC_SRVFORCE);
  EXPECT_EQ(source(OPT_COMPRESSION), SRC_FILE);
  ASSERT_NE(opts->values->fileInExList, nullptr);
  EXPECT_EQ(opts->values->fileInExList->nextP, nullptr);
  auto *pol = static_cast<PolicySetObj *>(s->sessGetPolicyObj(s.get()));
  ASSERT_NE(pol, nullptr);
  ASSERT_NE(polGetPolicySet(pol, 0), nullptr);
  EXPECT_STREQ(polClassByName(pol, nullptr, 0)->name, "DEFAULT");
  EXPECT_EQ(countVerb("C:OptQry"), 1);
  EXPECT_EQ(countVerb("C:PSQry"), 1);

  // The next full check fetches the option set again, replacing the
  // server's statements, but not the fresh policy set.
  ASSERT_EQ(checkSession(s.get(), 1), 0);
  EXPECT_EQ(countVerb("C:OptQry"), 2);
  EXPECT_EQ(countVerb("C:PSQry"), 1);
  ASSERT_NE(opts->values->fileInExList, nullptr);
  EXPECT_EQ(opts->values->fileInExList->nextP, nullptr);
  // A check that is not full fetches neither.
  ASSERT_EQ(checkSession(s.get(), 0), 0);
  EXPECT_EQ(countVerb("C:OptQry"), 2);
}

TEST_F(CheckFetch, NoOptionSetIsNoFailure) {
  cfg.optionSet = false;
  start();
  EXPECT_EQ(checkSession(s.get(), 1), 0);
  EXPECT_TRUE(s->sessIsSignedOn(s.get()));
}

// A malformed reply inside the option-set exchange: the exchange is read to
// its end, the rest of the set applies, and the policy set that follows is
// the server's (not 183 from an EndTxn left over).
TEST_F(CheckFetch, MalformedOptionReplyLeavesThePolicyFetchIntact) {
  cfg.options = {{kChangingRetries, false, "2"}};
  cfg.optionStreamHead = {0x00, 0x14, 0xA3, 0xA5, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  start();
  ASSERT_EQ(checkSession(s.get(), 1), 0);
  EXPECT_TRUE(s->sessIsSignedOn(s.get()));
  EXPECT_EQ(source(kChangingRetries), SRC_SERVER);
  auto *pol = static_cast<PolicySetObj *>(s->sessGetPolicyObj(s.get()));
  ASSERT_NE(pol, nullptr);
  ASSERT_NE(polGetPolicySet(pol, 0), nullptr);
  EXPECT_STREQ(polClassByName(pol, nullptr, 0)->name, "DEFAULT");
  // The object the session made fetches through its own slot as well.
  EXPECT_EQ(pol->polQueryPolicySet, &polQueryPolicySet);
}

// A verb that belongs to no option-set exchange: the session is closed
// with SignOff and the check fails with a protocol violation.
TEST_F(CheckFetch, UnexpectedVerbInTheOptionSetIsAProtocolViolation) {
  cfg.optionStreamHead = {0x00, 0x08, 0xA1, 0xA5, 0, 0, 0, 0}; // a PSQryResp
  start();
  EXPECT_EQ(checkSession(s.get(), 1), RC_PROTOCOL_VIOLATION);
  EXPECT_FALSE(s->sessIsSignedOn(s.get()));
  EXPECT_EQ(countVerb("C:PSQry"), 0);
  ASSERT_TRUE(server->waitClosed(1));
  EXPECT_EQ(server->lastClose(), "signoff");
}

TEST_F(CheckFetch, NodeWithoutPolicySetEndsTheSession) {
  cfg.nodes[0].domain = "NOSUCHDOMAIN";
  start();
  EXPECT_EQ(checkSession(s.get(), 1), RC_NO_POLICY_SET);
  EXPECT_FALSE(s->sessIsSignedOn(s.get()));
}

// The backup statistics event shows a compression percentage only when the
// session the server granted compresses: always (1), or at the client's
// choice (3) with the COMPRESSION option on.
TEST_F(CheckFetch, BackupEventFollowsTheSessionsCompression) {
  struct Case {
    uint8_t serverCompression;
    const char *option;
    const char *shown;
  } cases[] = {{1, "COMPRESSION NO", "80%"}, {2, "COMPRESSION YES", "(none)"},
               {3, "COMPRESSION YES", "80%"}, {3, "COMPRESSION NO", "(none)"}};
  auto compression = [](void *data) -> int {
    auto *sess = static_cast<sessObj *>(data);
    return sess->sessGetByte(sess, sessCompression);
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.serverCompression);
    ASSERT_EQ(optParseOptionLine(opts, c.option, 1, SRC_FILE), 0);
    cfg.compression = c.serverCompression;
    start();
    ASSERT_EQ(checkSession(s.get(), 1), 0);
    {
      vldtest::ScopedHook source(psSetEventCompressionSource, compression, s.get());
      CmdStatistics *st = vdcStatistics();
      *st = CmdStatistics{};
      st->objectsInspected = 1;
      st->bytesBeforeCompression = Make64Lo(5000);
      st->bytesAfterCompression = Make64Lo(1000);
      vdTimerStamp(&st->startStamp);
      LogBackStatsToEventLog("incremental");
    }
    s.reset();
    server.reset();
  }
  std::vector<PlatEventRecord> recs;
  platReadEventLogFile(platEventLogPath("Application"), recs);
  ASSERT_EQ(recs.size(), std::size(cases));
  for (size_t i = 0; i < recs.size(); ++i) {
    ASSERT_EQ(recs[i].strings.size(), 10u);
    EXPECT_EQ(recs[i].strings[8], cases[i].shown) << i;
  }
  *vdcStatistics() = CmdStatistics{};
}

// Transactions, the option-set and policy-set queries and client events,
// end to end over a signed-on TCP session against the test server: the
// bytes of the short verbs, the votes, the server's options applied with
// their sources, the node's policy set, and the refusal of malformed or
// unexpected replies without a hang.

#include "session_support.h"
#include "vdmsgnum.h"

#include "cucommon.h"
#include "cuopt.h"
#include "cutxn.h"
#include "optparse.h"
#include "optshtab.h"
#include "procopts.h"
#include "srvsets.h"
#include "testserver.h"
#include "vdrc.h"
#include "veqnls.h"
#include "veqopqry.h"
#include "veqpsqry.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>

using namespace sesstest;

namespace {

const NlsOutputFn kQuiet[NL_SEV_COUNT] = {};

// Option ids of the name table.
constexpr uint16_t kChangingRetries = 141;  // the server may set it
constexpr uint16_t kScrollLines = 346;      // the server may set it
constexpr uint16_t kDateFormat = 161;       // the server may not set it

// A test server with node NODE1, a signed-on session to it, an installed
// options object and the message repository.
class TxnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetComm();
    cfg.nodes.push_back({"NODE1", "SECRET", false, "", ""});
    nlGlobalInit(kQuiet);
    NLInit(builtRepository().c_str(), 100, nullptr);
    opts = new_optionObject(ctCLBackup, nullptr);
    EXPECT_EQ(optSetDefaults(opts, 1), 0);
    optSetCurrentObj(opts);
  }
  void TearDown() override {
    if (s) {
      s->sessClose(s.get());
      s.reset();
    }
    if (server) server->stop();
    optSetCurrentObj(nullptr);
    delete_optionObject(opts);
    NLTerm();
    nlGlobalTerm();
    resetComm();
  }
  // Starts the server with cfg and signs on.
  void connect() {
    server = std::make_unique<vldsrv::TestServer>(cfg);
    ASSERT_TRUE(server->start()) << server->error();
    const OptionValues *v = opts->values;
    pointAtServer(*opts->values, "127.0.0.1", server->port());
    s.reset(sessNew(v));
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(openAndSignOn(S(), *v, v->machineName, 0));
    ASSERT_TRUE(S()->sessIsSignedOn(S()));
  }
  // The bytes of the client's verbs of a code, in order.
  std::vector<vldsrv::Bytes> sentByClient(uint32_t code) { return clientVerbs(S(), *server, code); }
  // A new options object with the defaults, as the current one.
  void freshOptions() {
    optSetCurrentObj(nullptr);
    delete_optionObject(opts);
    opts = new_optionObject(ctCLBackup, nullptr);
    EXPECT_EQ(optSetDefaults(opts, 1), 0);
    optSetCurrentObj(opts);
  }
  uint8_t source(int id) {
    uint8_t src = 0;
    EXPECT_EQ(optGetSource(opts, id, &src), 1);
    return src;
  }
  sessObj *S() { return s.get(); }

  vldsrv::ServerConfig cfg;
  std::unique_ptr<vldsrv::TestServer> server;
  SessPtr s;
  optionObject *opts = nullptr;
};

void selectEvent(vldsrv::Bytes &vector, int msgNo) {
  const int bit = msgNo - 14000;
  vector[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
}

} // namespace

TEST_F(TxnTest, ShortVerbsOnTheWire) {
  connect();
  ASSERT_EQ(cuBeginTxnEnhanced(S(), 7, 9), 0);
  ASSERT_EQ(cuConfirmRespNum(S(), 1, 0), 0);
  ASSERT_EQ(cuConfirmResp(S(), 2), 0);
  ASSERT_EQ(cuEndTxnResp(S(), 2, 17), 0);
  auto enh = sentByClient(0xC4);
  ASSERT_EQ(enh.size(), 1u);
  EXPECT_EQ(enh[0], (vldsrv::Bytes{0, 20, 0xC4, 0xA5, 0, 0, 0, 7, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(sentByClient(0x56).at(0), (vldsrv::Bytes{0x00, 0x07, 0x56, 0xA5, 1, 0, 0}));
  EXPECT_EQ(sentByClient(0x0A).at(0), (vldsrv::Bytes{0x00, 0x05, 0x0A, 0xA5, 2}));
  EXPECT_EQ(sentByClient(0x54).at(0), (vldsrv::Bytes{0x00, 0x06, 0x54, 0xA5, 2, 17}));
}

TEST_F(TxnTest, EndTxnReturnsTheServersVote) {
  cfg.txnVote = 2;
  cfg.txnReason = 17;
  connect();
  ASSERT_EQ(cuBeginTxn(S()), 0);
  uint8_t vote = 1, reason = 0;
  EXPECT_EQ(cuEndTxn(S(), &vote, &reason), 0);
  EXPECT_EQ(vote, 2);
  EXPECT_EQ(reason, 17);
  EXPECT_EQ(sentByClient(0x13).at(0), (vldsrv::Bytes{0, 6, 0x13, 0xA5, 1, 0}));
}

TEST_F(TxnTest, EndTxnAnsweredByAnotherVerbIs136) {
  connect();
  server->replyWith(0x13, {0x00, 0x05, 0x0A, 0xA5, 1});
  ASSERT_EQ(cuBeginTxn(S()), 0);
  uint8_t vote = 1, reason = 0;
  EXPECT_EQ(cuEndTxn(S(), &vote, &reason), RC_PROTOCOL_VIOLATION);
  EXPECT_EQ(vote, 1);
}

TEST_F(TxnTest, ConfirmVotes) {
  connect();
  EXPECT_EQ(cuConfirm(S()), 0);
  server->replyWith(0x09, {0x00, 0x05, 0x0A, 0xA5, 2}, 2);
  EXPECT_EQ(cuConfirm(S()), RC_CONFIRM_REFUSED);
  server->replyWith(0x09, {0x00, 0x06, 0x13, 0xA5, 1, 0}, 3);
  EXPECT_EQ(cuConfirm(S()), RC_PROTOCOL_VIOLATION);
  // The verb buffer was not touched by the confirmations.
  uint8_t *vb = S()->sessGetVerbBuffer(S());
  std::memcpy(vb, "\x00\x04\x12\xA5", 4);
  EXPECT_EQ(cuConfirm(S()), 0);
  EXPECT_EQ(std::memcmp(vb, "\x00\x04\x12\xA5", 4), 0);
}

TEST_F(TxnTest, OptionSetAppliedWithItsPrecedence) {
  ASSERT_EQ(optParseOptionLine(opts, "COMPRESSION YES", 1, SRC_FILE), 0);
  ASSERT_EQ(optParseOptionLine(opts, "VERBOSE", 1, SRC_FILE), 0);
  cfg.options = {
      {OPT_TCPPORT, true, "1600"},            // the server may not set it: 417
      {OPT_COMPRESSION, false, "NO"},         // the user set it: 418
      {OPT_INCLEXCL, false, "excl ?:\\...\\*.tmp"},
      {OPT_INCLEXCL, false, "INCLUDE ?:\\...\\*.doc"},
      {OPT_INCLEXCL, false, "BOGUS ?:\\x"},   // skipped
      {OPT_QUIET, false, ""},                 // applies over the user's VERBOSE
      {kChangingRetries, false, "3"},      // replaces a default
      {kScrollLines, true, "30"},             // forced
      {kDateFormat, false, "2"},              // 417
  };
  cfg.optionItemsPerResp = 3;  // three OptQryResp verbs
  connect();
  const int32_t portBefore = opts->values->tcpPortNum;
  ASSERT_EQ(optSendQuery(S()), 0);
  EXPECT_EQ(opts->values->tcpPortNum, portBefore);
  EXPECT_EQ(source(OPT_TCPPORT), SRC_DEFAULT);
  EXPECT_EQ(source(kDateFormat), SRC_DEFAULT);
  EXPECT_EQ(source(OPT_COMPRESSION), SRC_FILE);
  EXPECT_EQ(source(kChangingRetries), SRC_SERVER);
  EXPECT_EQ(source(kScrollLines), SRC_SRVFORCE);
  int forced = 0;
  EXPECT_EQ(optIsServerForced(opts, kScrollLines, &forced), 0);
  EXPECT_EQ(forced, 1);
  EXPECT_EQ(optIsServerForced(opts, kChangingRetries, &forced), 0);
  EXPECT_EQ(forced, 0);
  EXPECT_EQ(optIsServerForced(opts, 999, &forced), RC_OPT_INVALID);
  EXPECT_EQ(forced, 0);
  // The server's statements, newest first: *.doc include, *.tmp exclude.
  InclExclEntry *e = opts->values->fileInExList;
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->mode, 1);
  ASSERT_NE(e->nextP, nullptr);
  EXPECT_EQ(e->nextP->mode, 2);
  EXPECT_EQ(e->nextP->nextP, nullptr);
  auto resp = sentByClient(0xA2);
  ASSERT_EQ(resp.size(), 1u);
  EXPECT_EQ(resp[0].size(), 16u);
  size_t replies = 0;
  for (const auto &r : server->record()) replies += !r.fromClient && r.code == 0xA3;
  EXPECT_EQ(replies, 3u);
}

TEST_F(TxnTest, ServerOptionRules) {
  struct Case {
    int id;
    const char *value;
    int force;
    int rc;
  } cases[] = {
      {OPT_TCPPORT, "1600", 1, RC_OPT_SERVER_NOT_ALLOWED},
      {OPT_COMPRESSION, "NO", 0, RC_OPT_USER_SET},
      {OPT_COMPRESSION, "NO", 1, 0},
      {OPT_VERBOSE, "", 0, 0},
      {998, "x", 0, RC_OPT_INVALID},
  };
  ASSERT_EQ(optParseOptionLine(opts, "COMPRESSION YES", 1, SRC_FILE), 0);
  for (const Case &c : cases)
    EXPECT_EQ(optApplyServerOption(opts, c.id, c.value, c.force), c.rc) << c.id;
  EXPECT_TRUE(source(OPT_COMPRESSION) & SRC_SRVFORCE);
  int forced = 0;
  EXPECT_EQ(optIsServerForced(opts, OPT_COMPRESSION, &forced), 0);
  EXPECT_EQ(forced, 1);
  char a[] = "excl ?:\\x", b[] = "INCLUDE ?:\\y", c[] = "EXCLUDE", d[] = "zap ?:\\z";
  EXPECT_EQ(ConvertInclExcl(OPT_INCLEXCL, a), OPT_EXCLUDE);
  EXPECT_STREQ(a, " ?:\\x");
  EXPECT_EQ(ConvertInclExcl(OPT_INCLEXCL, b), OPT_INCLUDE);
  EXPECT_EQ(ConvertInclExcl(OPT_INCLEXCL, c), 0);
  EXPECT_EQ(ConvertInclExcl(OPT_INCLEXCL, d), 0);
  EXPECT_EQ(ConvertInclExcl(OPT_COMPRESSION, d), OPT_COMPRESSION);
}

TEST_F(TxnTest, OptionSetEdgeExchanges) {
  // An empty set: EndTxn at once, 0 and nothing applied.
  connect();
  uint8_t *data = reinterpret_cast<uint8_t *>(1);
  uint16_t len = 1;
  ASSERT_EQ(cuOptQry(S()), 0);
  EXPECT_EQ(cuGetOptQryResp(S(), &data, &len), 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(len, 0);
}

TEST_F(TxnTest, NoOptionSetIsReason2) {
  cfg.optionSet = false;
  connect();
  EXPECT_EQ(optSendQuery(S()), RC_ABORT_NO_MATCH);
}

// Bad items in a response of their own, after a good one: an item too
// short for its head, or with a text too long for the buffer, is skipped
// and the item after it applies; data that cannot be split further loses
// the rest of its response (136). Either way the exchange is read to its
// EndTxn, so the session stays in step with the server.
TEST_F(TxnTest, BadOptionItemsAreSkippedAndTheExchangeEnds) {
  const vldsrv::Bytes after = vldsrv::optionItem(kScrollLines, false, "30", vldsrv::kCodePageAscii);
  auto then = [&](vldsrv::Bytes b) {
    b.insert(b.end(), after.begin(), after.end());
    return b;
  };
  const vldsrv::Bytes longText =
      vldsrv::optionItem(kChangingRetries, false, std::string(1024, '7'), vldsrv::kCodePageAscii);
  vldsrv::Bytes cutOff = after;
  cutOff.push_back(0);
  struct Case {
    const char *what;
    vldsrv::Bytes extra;
    int rc;
    bool afterApplied;
  } cases[] = {
      {"length below the head", then({0, 4, 0, 149}), 0, true},
      {"text of 1024 bytes", then(longText), 0, true},
      {"length zero", then({0, 0, 0, 149, 0}), RC_PROTOCOL_VIOLATION, false},
      {"length past the data", {0, 40, 0, 149, 0, 'Y'}, RC_PROTOCOL_VIOLATION, false},
      {"length field cut off", cutOff, RC_PROTOCOL_VIOLATION, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    freshOptions();
    cfg.options = {{kChangingRetries, false, "3"}};
    cfg.extraOptionBytes = c.extra;
    connect();
    EXPECT_EQ(optSendQuery(S()), c.rc);
    // The good item of the response before stays applied.
    EXPECT_EQ(source(kChangingRetries), SRC_SERVER);
    EXPECT_EQ(source(kScrollLines), c.afterApplied ? SRC_SERVER : SRC_DEFAULT);
    EXPECT_EQ(cuPing(S()), 0);
    s->sessClose(s.get());
    s.reset();
    server->stop();
  }
}

// A malformed OptQryResp must not cut the exchange short: its EndTxn would
// stay unread and the policy query would take it for its own (183, no
// default class). The malformed response is passed over, the rest of the
// set applies and the policy query gets its own reply.
TEST_F(TxnTest, MalformedOptionResponseDoesNotDerailThePolicyQuery) {
  cfg.options = {{kChangingRetries, false, "3"}, {kScrollLines, true, "30"}};
  cfg.optionItemsPerResp = 1;
  // Offset 0x1000 and length 0 at offsets 4 and 6: data past the verb.
  cfg.optionStreamHead = {0x00, 0x14, 0xA3, 0xA5, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  connect();
  EXPECT_EQ(optSendQuery(S()), RC_PROTOCOL_VIOLATION);
  EXPECT_EQ(source(kChangingRetries), SRC_SERVER);
  EXPECT_EQ(source(kScrollLines), SRC_SRVFORCE);
  ASSERT_TRUE(S()->sessIsSignedOn(S()));
  PolicySetObj *pol = new_PolicySetObj(opts->values);
  EXPECT_EQ(polQueryPolicySet(pol, S(), nullptr), 0);
  ASSERT_NE(polGetPolicySet(pol, 0), nullptr);
  EXPECT_STREQ(polClassByName(pol, nullptr, 0)->name, "DEFAULT");
  delete_PolicySetObj(pol);
}

// A verb that belongs to no option-set exchange leaves its end unknown:
// the session is closed, with SignOff, rather than read on into the next
// exchange.
TEST_F(TxnTest, UnexpectedVerbInTheOptionSetClosesTheSession) {
  cfg.optionStreamHead = {0x00, 0x08, 0xA1, 0xA5, 0, 0, 0, 0}; // a PSQryResp
  connect();
  EXPECT_EQ(optSendQuery(S()), RC_PROTOCOL_VIOLATION);
  EXPECT_FALSE(S()->sessIsSignedOn(S()));
  ASSERT_TRUE(server->waitClosed(1));
  EXPECT_EQ(server->lastClose(), "signoff");
}

// Texts from an EBCDIC server are converted: the include/exclude statement
// is recognised and the class names read as the server named them.
TEST_F(TxnTest, OptionAndPolicyTextsFromAnEbcdicServer) {
  cfg.codePage = 22;
  cfg.options = {{OPT_INCLEXCL, false, "EXCLUDE ?:\\...\\*.tmp"}};
  connect();
  ASSERT_EQ(S()->sessGetByte(S(), sessServerCodePage), 22);
  ASSERT_EQ(optSendQuery(S()), 0);
  InclExclEntry *e = opts->values->fileInExList;
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->mode, 2);
  ASSERT_NE(e->rawForm, nullptr);
  EXPECT_STREQ(e->rawForm, "?:\\...\\*.TMP");
  PolicySetObj *pol = new_PolicySetObj(opts->values);
  ASSERT_EQ(polQueryPolicySet(pol, S(), nullptr), 0);
  EXPECT_STREQ(polGetPolicySet(pol, 0)->firstName, "STANDARD");
  EXPECT_NE(polClassByName(pol, "STANDARD", 0), nullptr);
  delete_PolicySetObj(pol);
}

TEST_F(TxnTest, PolicySetOfTheNode) {
  vldsrv::PolicyDef p = vldsrv::standardPolicy();
  vldsrv::ClassDef special;
  special.name = "SPECIAL";
  special.id = 5;
  special.description = "Kept longer";
  vldsrv::CopyGroupDef bk;
  bk.id = 51;
  bk.retainOnly = 400;
  special.backup = bk;
  p.classes.push_back(special);
  cfg.policies = {p};
  connect();
  PolicySetObj *pol = new_PolicySetObj(opts->values);
  ASSERT_NE(pol, nullptr);
  EXPECT_EQ(polQueryPolicySet(pol, S(), nullptr), 0);
  PolicySetData *set = polGetPolicySet(pol, 0);
  ASSERT_NE(set, nullptr);
  EXPECT_STREQ(set->firstName, "STANDARD");
  EXPECT_EQ(set->classCount, 2);
  EXPECT_STREQ(polClassByName(pol, nullptr, 0)->name, "DEFAULT");
  EXPECT_EQ(polClassByName(pol, nullptr, 0)->backupCG->id, 11u);
  EXPECT_STREQ(opts->values->dirMC.mcP->name, "SPECIAL");
  // The query named the session's node, upper-cased.
  auto q = sentByClient(0xA0);
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(std::string(q[0].begin() + 8, q[0].end()), "NODE1");
  // A fresh set is not fetched again.
  polMarkFresh(pol);
  EXPECT_EQ(polQueryPolicySet(pol, S(), nullptr), 0);
  EXPECT_EQ(sentByClient(0xA0).size(), 1u);
  delete_PolicySetObj(pol);
}

TEST_F(TxnTest, PolicyExchangeFailures) {
  struct Case {
    const char *what;
    std::function<void(vldsrv::ServerConfig &)> setup;
    int rc;
  } cases[] = {
      {"node without a policy domain", [](vldsrv::ServerConfig &c) { c.nodes[0].domain = "NONE"; }, RC_NO_POLICY_SET},
      {"second PSQryResp", [](vldsrv::ServerConfig &c) { c.secondPolicyResp = true; }, RC_PROTOCOL_VIOLATION},
      {"zero-length item", [](vldsrv::ServerConfig &c) { c.extraPolicyBytes = {0, 0, 0x0B, 0xB8}; }, RC_PROTOCOL_VIOLATION},
      {"item past the verb", [](vldsrv::ServerConfig &c) { c.extraPolicyBytes = {0x7F, 0xF0, 0x0B, 0xB8, 1}; }, RC_PROTOCOL_VIOLATION},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    vldsrv::ServerConfig saved = cfg;
    c.setup(cfg);
    connect();
    PolicySetObj *pol = new_PolicySetObj(opts->values);
    EXPECT_EQ(polQueryPolicySet(pol, S(), nullptr), c.rc);
    EXPECT_EQ(polGetPolicySet(pol, 0), nullptr);
    // The exchange was read to its EndTxn: the next verb gets its own reply.
    EXPECT_EQ(cuPing(S()), 0);
    delete_PolicySetObj(pol);
    s->sessClose(s.get());
    s.reset();
    server->stop();
    cfg = saved;
  }
  // A PSQryResp whose data runs past the verb.
  connect();
  server->replyWith(0xA0, {0x00, 0x08, 0xA1, 0xA5, 0, 0, 0, 9});
  uint8_t *data = nullptr;
  uint16_t len = 0;
  ASSERT_EQ(cuPSQry(S(), nullptr), 0);
  EXPECT_EQ(cuGetPSQryResp(S(), &data, &len), RC_PROTOCOL_VIOLATION);
  EXPECT_EQ(data, nullptr);
}

TEST_F(TxnTest, EventsSelectedByTheVectorReachTheServer) {
  selectEvent(cfg.eventVector, 14999);
  connect();
  // 14999 is selected; 1078 is outside the event range.
  EXPECT_EQ(cuLogEvent(NL_EVT_ITEMS, S(), MSG_14999_MESSAGE_WAS_TOO_LONG, "ANS1234E"), 0);
  EXPECT_EQ(cuLogEvent(NL_EVT_ITEMS, S(), MSG_1078_UNEXPECTED_ERROR_OCCURRED_RETURN, 5), 0);
  // A cached event goes out with the session's event flush.
  EXPECT_EQ(cuLogEvent(NL_EVT_ITEMS | NL_EVT_VERBMODE, S(), MSG_14999_MESSAGE_WAS_TOO_LONG, "CACHED"), 0);
  EXPECT_EQ(S()->sessFlushEvent(S()), 0);
  // No session: formatted, nothing sent.
  EXPECT_EQ(cuLogEvent(NL_EVT_ITEMS, nullptr, MSG_14999_MESSAGE_WAS_TOO_LONG, "LOCAL"), 0);
  sentByClient(0xE0);
  auto events = server->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].msgNumber, 14999);
  EXPECT_EQ(events[0].insertCount, 1);
  EXPECT_NE(events[0].text.find("ANS1234E"), std::string::npos);
  EXPECT_NE(std::string(events[0].items.begin(), events[0].items.end()).find("ANS1234E"), std::string::npos);
  EXPECT_NE(events[1].text.find("CACHED"), std::string::npos);
  auto verbs = sentByClient(0xE0);
  ASSERT_EQ(verbs.size(), 2u);
  EXPECT_EQ(verbs[0][9], 21);  // code page of the texts
  EXPECT_EQ(events[0].items.size() + events[0].text.size() + 30, verbs[0].size());
}

TEST_F(TxnTest, EventRecordsAbove3000BytesAreReplacedBy14999) {
  selectEvent(cfg.eventVector, 14999);
  connect();
  // The largest insert whose record stays within 3000 bytes. Each insert
  // character counts twice (item and text), so the record of message 14999
  // grows in steps of two.
  uint8_t work[8192];
  auto recordSize = [&](size_t n) {
    NlEventHeader h{};
    h.msgNumber = 14999;
    h.flags = NL_EVT_ITEMS;
    const std::string ins(n, 'x');
    return nlLogPrintf(&h, work, sizeof work, ins.c_str());
  };
  ASSERT_GT(recordSize(1), 0) << "cannot format 14999";
  size_t fits = 1;
  while (fits < 3000 && recordSize(fits + 1) > 0 && recordSize(fits + 1) <= 3000) ++fits;
  ASSERT_GE(recordSize(fits), 2999);
  ASSERT_GT(recordSize(fits + 1), 3000);
  const std::string small(fits, 'x'), big(fits + 1, 'x');
  EXPECT_EQ(cuLogEvent(NL_EVT_ITEMS, S(), MSG_14999_MESSAGE_WAS_TOO_LONG, ("ANS0001E" + big).c_str()), 623);
  EXPECT_EQ(cuLogEvent(NL_EVT_ITEMS, S(), MSG_14999_MESSAGE_WAS_TOO_LONG, small.c_str()), 0);
  sentByClient(0xE0);
  auto events = server->events();
  // The refused record was replaced by message 14999 naming its identifier,
  // the first 8 characters of the refused message's text.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].msgNumber, 14999);
  EXPECT_NE(events[0].text.find("Message VEQ4999W was too long"), std::string::npos) << events[0].text;
  EXPECT_EQ(events[1].text.size() + events[1].items.size(), static_cast<size_t>(recordSize(fits)));
}

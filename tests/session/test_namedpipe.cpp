// The named-pipe method end to end against the test server listening on a
// pipe of the platform layer: sign-on, the option-set query, a 40 KB verb
// in both directions, sign-off; and the method's own failures (a missing
// pipe, a busy instance and the wait for it).

#include "session_support.h"

#include "commnp.h"
#include "cucommon.h"
#include "cuopt.h"
#include "mempool.h"
#include "optparse.h"
#include "procopts.h"
#include "pscomtcp.h"
#include "sesslog.h"
#include "srvtransport.h"
#include "testserver.h"
#include "testsupport.h"
#include "trace.h"
#include "vdrc.h"
#include "veqnls.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

using namespace sesstest;

namespace {

const NlsOutputFn kQuiet[NL_SEV_COUNT] = {};
constexpr char kPipe[] = "\\\\.\\PIPE\\vldtest";

// The option a server sets, to see the option set arrive over the pipe.
constexpr uint16_t kScrollLines = 346;

class PipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetComm();
    nlGlobalInit(kQuiet);
    NLInit(builtRepository().c_str(), 100, nullptr);
    opts = new_optionObject(ctCLBackup, nullptr);
    optSetDefaults(opts, 1);
    optSetCurrentObj(opts);
    std::snprintf(opts->values->pipeName, sizeof opts->values->pipeName, "%s", kPipe);
    std::snprintf(opts->values->machineName, sizeof opts->values->machineName, "node1");
    opts->values->commMethod = COMM_NAMEDPIPE;
    opts->values->useExtendedDataVerb = 1; // LARGECOMMBUFFERS YES: room for the 40 KB verbs
    cfg.nodes.push_back({"NODE1", "SECRET", false, "", ""});
    cfg.options = {{kScrollLines, true, "30"}};
  }
  void TearDown() override {
    for (auto &s : sessions) s->sessClose(s.get());
    sessions.clear();
    if (listener) listener->stop();
    if (server) server->stop();
    optSetCurrentObj(nullptr);
    delete_optionObject(opts);
    NLTerm();
    nlGlobalTerm();
    resetComm();
  }
  void startServer() {
    server = std::make_unique<vldsrv::TestServer>(cfg);
    ASSERT_TRUE(server->start()) << server->error();
    listener = vldsrv::newPipeListener(kPipe);
    std::string err;
    ASSERT_TRUE(listener->start(server->port(), err)) << err;
  }
  // A new session over the pipe with large verb buffers, initialised.
  sessObj *newSession() {
    sessions.emplace_back(sessNew(opts->values));
    sessObj *s = sessions.back().get();
    if (!s) return nullptr;
    const OptionValues *v = opts->values;
    s->sessSetConnParams(s, "", 0, v->machineName, COMM_NAMEDPIPE, 1, v->language);
    return s->sessInit(s) == 0 ? s : nullptr;
  }
  static int signOn(sessObj *s) {
    int rc;
    if ((rc = cuIdentify(s)) || (rc = cuIdentifyResp(s)) || (rc = cuSignOn(s))) return rc;
    if (s->sessGetByte(s, sessSignOnKind) == 2 && s->sessTestServerCap(s, 6)) {
      if ((rc = cuSignOnEhanched(s)) || (rc = cuSignOnResp(s))) return rc;
    }
    if ((rc = cuGetSignOnResp(s))) return rc;
    return cuAuthResult(s);
  }

  vldtest::ScopedPlatform plat;
  vldsrv::ServerConfig cfg;
  std::unique_ptr<vldsrv::TestServer> server;
  std::unique_ptr<vldsrv::MethodListener> listener;
  std::vector<SessPtr> sessions;
  optionObject *opts = nullptr;
};

// An extended verb of code 0x1000 with a body of n bytes in a pattern.
vldsrv::Bytes bigVerb(size_t body, uint8_t seed) {
  const size_t total = vldsrv::kExtHeaderSize + body;
  vldsrv::Bytes v = {0x00, 0x00, vldsrv::kExtendedMarker, 0xA5, 0, 0, 0x10, 0x00};
  for (int shift = 24; shift >= 0; shift -= 8) v.push_back(static_cast<uint8_t>(total >> shift));
  for (size_t i = 0; i < body; ++i) v.push_back(static_cast<uint8_t>(i * 31 + seed));
  return v;
}

TEST_F(PipeTest, SignOnOptionSetBigVerbsAndSignOff) {
  const vldsrv::Bytes request = bigVerb(40 * 1024, 1), reply = bigVerb(40 * 1024 + 3, 2);
  startServer();
  server->replyWith(0x1000, reply);
  sessObj *S = newSession();
  ASSERT_NE(S, nullptr);
  ASSERT_EQ(S->sessOpen(S), 0);
  ASSERT_EQ(signOn(S), 0);
  ASSERT_TRUE(S->sessIsSignedOn(S));

  uint8_t *data = nullptr;
  uint16_t len = 0;
  ASSERT_EQ(cuOptQry(S), 0);
  int rc, responses = 0;
  while ((rc = cuGetOptQryResp(S, &data, &len)) == RC_CONTINUE) ++responses;
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(responses, 1); // the one forced option

  // A verb longer than the pipe's 8192-byte pieces each way, read back whole.
  uint8_t *vb = S->sessGetVerbBuffer(S);
  std::memcpy(vb, request.data(), request.size());
  ASSERT_EQ(S->sessSendVerb(S, vb), 0);
  ASSERT_EQ(S->sessRecvVerb(S, vb), 0);
  EXPECT_EQ(vldsrv::Bytes(vb, vb + reply.size()), reply);

  ASSERT_EQ(S->sessClose(S), 0);
  ASSERT_TRUE(server->waitClosed(1));
  bool seen = false;
  for (const auto &r : server->record())
    if (r.fromClient && r.code == 0x1000) seen = r.bytes == request;
  EXPECT_TRUE(seen) << "the server did not get the 40 KB verb as sent";
  EXPECT_EQ(server->lastClose(), "signoff");
  EXPECT_EQ(countVerb(*server, "C:OptQry"), 1);
  EXPECT_EQ(listener->connectionsRelayed(), 1);
}

TEST_F(PipeTest, WritesGoOutInPiecesAndReadsTakeLongMessagesInParts) {
  startServer();
  sessObj *S = newSession();
  ASSERT_NE(S, nullptr);
  ASSERT_EQ(S->sessOpen(S), 0);
  CommObj *c = S->sessGetCommObj(S);
  LogCapture log;
  sessSetTraceFlags(uint64_t{1} << TF_COMM);
  EXPECT_EQ(NpWrite(c, nullptr, 0), 0); // nothing written
  const vldsrv::Bytes ping = {0x00, 0x04, 0x18, 0xA5};
  vldsrv::Bytes twoPings = ping;
  twoPings.insert(twoPings.end(), ping.begin(), ping.end());
  ASSERT_EQ(c->commFunc.commWrite(c, twoPings.data(), 8), 0); // two verbs in one message
  ASSERT_EQ(c->commFunc.commFlush(c), 0);
  // The server answers each Ping: two messages; each is read in two parts.
  uint8_t in[8];
  ASSERT_EQ(c->commFunc.commRead(c, in, 2), 0);
  ASSERT_EQ(c->commFunc.commRead(c, in + 2, 6), 0);
  EXPECT_EQ(vldsrv::Bytes(in, in + 8), twoPings);
  EXPECT_TRUE(log.has("NpWrite: 8 bytes written of 8 requested.\n", false));
  EXPECT_TRUE(log.has("NpRead: 2 bytes read of 2 requested.\n", false));

  // A write longer than 8192 bytes goes out in pieces of 8192.
  log.lines.clear();
  vldsrv::Bytes big = bigVerb(9000, 3);
  server->replyWith(0x1000, ping);
  ASSERT_EQ(c->commFunc.commWrite(c, big.data(), static_cast<uint32_t>(big.size())), 0);
  EXPECT_TRUE(log.has("NpWrite: 8192 bytes written of 9012 requested.\n", false));
  EXPECT_TRUE(log.has("NpWrite: 820 bytes written of 820 requested.\n", false));
  ASSERT_EQ(c->commFunc.commRead(c, in, 4), 0);
  EXPECT_EQ(vldsrv::Bytes(in, in + 4), ping);
}

TEST_F(PipeTest, MissingPipeIsError2AndMinus190) {
  LogCapture log;
  sessObj *S = newSession();
  ASSERT_NE(S, nullptr);
  EXPECT_EQ(S->sessOpen(S), RC_NP_FAILURE);
  EXPECT_TRUE(log.has("NpOpen: Named pipe error connecting to server INVALID HANDLE.\nNpOpen: call failed with "
                      "return code:2 pipe name \\\\.\\PIPE\\vldtest\n",
                      true));
  EXPECT_EQ(npConn(S->sessGetCommObj(S))->sendBuf, nullptr);
  // A pipe on another computer is out of reach.
  std::snprintf(opts->values->pipeName, sizeof opts->values->pipeName, "\\\\elsewhere\\PIPE\\vldtest");
  sessObj *T = newSession();
  ASSERT_NE(T, nullptr);
  EXPECT_EQ(T->sessOpen(T), RC_NP_FAILURE);
  EXPECT_TRUE(log.has("NpOpen: Named pipe error connecting to server INVALID HANDLE.\nNpOpen: call failed with "
                      "return code:53 pipe name \\\\elsewhere\\PIPE\\vldtest\n",
                      true));
}

TEST_F(PipeTest, BusyPipeIsWaitedForUntilTheInstanceIsFree) {
  startServer();
  sessObj *first = newSession();
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->sessOpen(first), 0);
  ASSERT_EQ(signOn(first), 0);

  LogCapture log;
  sessSetTraceFlags(uint64_t{1} << TF_COMM);
  sessObj *second = newSession();
  ASSERT_NE(second, nullptr);
  auto opened = std::async(std::launch::async, [second] { return second->sessOpen(second); });
  // The second open waits while the only instance serves the first client.
  EXPECT_EQ(opened.wait_for(std::chrono::milliseconds(1500)), std::future_status::timeout);
  ASSERT_EQ(first->sessClose(first), 0);
  ASSERT_EQ(opened.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(opened.get(), 0);
  EXPECT_TRUE(log.has("NpOpen : Named Pipe \\\\.\\PIPE\\vldtest successfully open after wait.\n", false));
  EXPECT_EQ(signOn(second), 0);
  EXPECT_EQ(listener->connectionsRelayed(), 2);
}

TEST_F(PipeTest, MethodTableForNamedPipes) {
  CommObj *c = new_CommObj(mempoolCreate(4), nullptr);
  vldtest::ScopeExit freeIt([c] { mempoolDestroy(c->pool); });
  ASSERT_EQ(commLoadMethod(c, COMM_NAMEDPIPE), 0);
  EXPECT_EQ(c->slots.open, NpMethodOpen);
  EXPECT_EQ(c->slots.term, NpInit);
  EXPECT_EQ(c->slots.abort, nullptr);
  EXPECT_EQ(c->methodCode, COMM_NAMEDPIPE);
  // The option block: item 0 is the name, cut to 63 characters.
  std::string longName(80, 'x');
  EXPECT_EQ(c->commFunc.commSetOption(c, 0, longName.c_str()), 1);
  char out[kNpNameField];
  EXPECT_EQ(c->commFunc.commGetOption(c, 0, out), 1);
  EXPECT_EQ(std::string(out), longName.substr(0, 63));
  EXPECT_EQ(c->commFunc.commSetOption(c, 1, "x"), 0);
  EXPECT_EQ(setCommInfo(c, opts->values, COMM_NAMEDPIPE), 0);
  EXPECT_STREQ(reinterpret_cast<char *>(commGetMethodOpts(c)), kPipe);

}

// The reported system is read once per process: this test sets it first.
TEST(PipeMethodTable, OnWindows9xOnlyWithAllowNamedPipes) {
  vldtest::ScopedPlatform plat("", "95");
  resetComm();
  vldtest::ScopeExit reset([] { resetComm(); });
  CommObj *d = new_CommObj(mempoolCreate(4), nullptr);
  vldtest::ScopeExit freeIt([d] { mempoolDestroy(d->pool); });
  EXPECT_EQ(commLoadMethod(d, COMM_NAMEDPIPE), RC_COMM_NOT_AVAILABLE);
  EXPECT_EQ(d->slots.open, nullptr);
  trTestFlags[TSF_ALLOWNAMEDPIPES].on = 1;
  vldtest::ScopeExit flagOff([] { trTestFlags[TSF_ALLOWNAMEDPIPES].on = 0; });
  EXPECT_EQ(commLoadMethod(d, COMM_NAMEDPIPE), 0);
  EXPECT_EQ(d->slots.open, NpMethodOpen);
}

} // namespace

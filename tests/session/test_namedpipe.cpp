// The named-pipe method end to end against the test server listening on a
// pipe of the platform layer: sign-on, the option-set query, a 40 KB verb
// in both directions, sign-off; and the method's own failures (a missing
// pipe, a busy instance and the wait for it).

#include "method_support.h"

#include "commnp.h"
#include "mempool.h"
#include "procopts.h"
#include "pscomtcp.h"
#include "sesslog.h"
#include "trace.h"
#include "vdrc.h"

#include <chrono>
#include <cstdio>
#include <future>

using namespace sesstest;

namespace {

constexpr char kPipe[] = "\\\\.\\PIPE\\vldtest";

class PipeTest : public MethodTest {
 protected:
  PipeTest() : MethodTest(COMM_NAMEDPIPE) {}
  void SetUp() override {
    MethodTest::SetUp();
    std::snprintf(values()->pipeName, sizeof values()->pipeName, "%s", kPipe);
  }
  void startServer() {
    MethodTest::startServer([] { return vldsrv::newPipeListener(kPipe); });
  }
};

TEST_F(PipeTest, SignOnOptionSetBigVerbsAndSignOff) {
  startServer();
  endToEnd();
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
  std::snprintf(values()->pipeName, sizeof values()->pipeName, "\\\\elsewhere\\PIPE\\vldtest");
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
  EXPECT_EQ(setCommInfo(c, values(), COMM_NAMEDPIPE), 0);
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

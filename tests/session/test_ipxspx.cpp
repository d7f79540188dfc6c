// The IPX/SPX method end to end against the test server listening on an IPX
// address of the platform layer, its option block, the protocol choice,
// and a refused connection.

#include "method_support.h"

#include "commipx.h"
#include "ipx.h"
#include "mempool.h"
#include "optparse.h"
#include "procopts.h"
#include "pscomtcp.h"
#include "sesslog.h"
#include "trace.h"
#include "vdrc.h"

#include <cstring>
#include <dirent.h>
#include <filesystem>

using namespace sesstest;

namespace {

const uint8_t kNet[4] = {0, 0, 0, 0x2A};
const uint8_t kNode[6] = {0, 0, 0, 0, 0, 1};

// Points the client's options at the address startServer() listens on. Starting the server is left
// to each test, so that a session can also be opened with nobody listening.
class IpxTest : public MethodTest {
 protected:
  IpxTest() : MethodTest(COMM_IPXSPX) {}
  void SetUp() override {
    MethodTest::SetUp();
    std::memcpy(values()->ipxServerNet, kNet, 4);
    std::memcpy(values()->ipxServerNode, kNode, 6);
    // The socket number is held as two bytes, high byte first: 0x85 and 0x22 make the 0x8522 of
    // the listener.
    values()->ipxServerSock0 = 0x85;
    values()->ipxServerSock1 = 0x22;
  }
  void startServer() {
    MethodTest::startServer([] { return vldsrv::newIpxListener(kNet, kNode, 0x8522); });
  }
};

TEST_F(IpxTest, SignOnOptionSetBigVerbsAndSignOff) {
  startServer();
  endToEnd();
}

TEST_F(IpxTest, RefusedConnectionIsMinus305) {
  LogCapture log;
  sessObj *S = newSession();
  ASSERT_NE(S, nullptr);
  // No server has been started yet, so the connect finds nobody; Winsock's 10061 is "connection
  // refused".
  EXPECT_EQ(S->sessOpen(S), RC_IPX_REFUSED);
  EXPECT_TRUE(log.has("IpxOpen(): connect(): Winsock RC=10061\n", true));
  // A failed open must not leave a send buffer behind on the connection.
  EXPECT_EQ(ipxConn(S->sessGetCommObj(S))->sendBuf, nullptr);
  // Another server address than the one listening is refused as well.
  startServer();
  // Changes the low byte only: the client now asks for 0x8523 while the server listens on 0x8522.
  values()->ipxServerSock1 = 0x23;
  sessObj *T = newSession();
  ASSERT_NE(T, nullptr);
  EXPECT_EQ(T->sessOpen(T), RC_IPX_REFUSED);
}

TEST_F(IpxTest, SpxTestFlagChoosesTheProtocolAndTheClientBindsLocally) {
  startServer();
  LogCapture log;
  // The flag's number is a bit position, so the mask is shifted as a 64-bit value.
  sessSetTraceFlags(uint64_t{1} << TF_COMM);
  trTestFlags[TSF_USESPX].on = 1;
  // The test flag is global. Clearing it on scope exit also covers an ASSERT that returns early,
  // which would otherwise leave SPX chosen for later tests.
  vldtest::ScopeExit flagOff([] { trTestFlags[TSF_USESPX].on = 0; });
  sessObj *S = newSession();
  ASSERT_NE(S, nullptr);
  ASSERT_EQ(S->sessOpen(S), 0);
  EXPECT_TRUE(log.has("IpxOpen(): Creating an IPX/SPX family stream socket for the SPX protocol ...\n", false));
  bool parameters = false;
  // All four texts have to stand in the same logged entry; finding them spread over several does
  // not count.
  for (auto &l : log.lines)
    parameters |= l.second.find("Protocol           SPX\n") != std::string::npos &&
                  l.second.find("IPX Server Network 0000002a\n") != std::string::npos &&
                  l.second.find("IPX Server Node    000000000001\n") != std::string::npos &&
                  l.second.find("IPX Server Socket  8522\n") != std::string::npos;
  EXPECT_TRUE(parameters);
  EXPECT_FALSE(log.has("IpxOpen(): bind failed .\n", false));
  // The client's bind takes no table entry: only the server's address is there.
  std::vector<std::string> entries;
  for (auto &e : std::filesystem::directory_iterator(plat.dir().path() + "/state/ipx"))
    entries.push_back(e.path().filename().string());
  // Entries are named network.node.socket in hex. Comparing the whole list makes one extra entry,
  // such as one left by the client's bind, fail the test.
  EXPECT_EQ(entries, std::vector<std::string>{"0000002A.000000000001.8522"});
  EXPECT_EQ(signOn(S), 0);
}

TEST_F(IpxTest, OptionBlockAndMethodTable) {
  // The 20 hex digits are 10 bytes: the first four are the network, the other six the node. The
  // socket 1234 splits into 0x12 and 0x34. Both lines replace the address from SetUp.
  ASSERT_EQ(optParseOptionLine(opts, "IPXSERVERADDRESS 0102030405060708090A", 1, SRC_FILE), 0);
  ASSERT_EQ(optParseOptionLine(opts, "IPXSOCKET 1234", 1, SRC_FILE), 0);
  values()->ipxBuffSize = 4096;
  CommObj *c = new_CommObj(mempoolCreate(4), nullptr);
  // Destroying the pool is the only cleanup here, and it also runs when an ASSERT leaves the test
  // early.
  vldtest::ScopeExit freeIt([c] { mempoolDestroy(c->pool); });
  ASSERT_EQ(commLoadMethod(c, COMM_IPXSPX), 0);
  EXPECT_EQ(c->slots.open, IpxOpen);
  EXPECT_EQ(c->slots.term, IpxEnd);
  // Unlike the CPI-C method, this one supplies no abort function, so its slot stays null.
  EXPECT_EQ(c->slots.abort, nullptr);
  // Here the options are applied after the method is loaded; the CPI-C fixture does it the other
  // way round, so both orders have to work.
  ASSERT_EQ(setCommInfo(c, values(), COMM_IPXSPX), 0);
  uint8_t net[4], node[6], s0, s1;
  uint32_t size = 0;
  // Room for the 20 hex digits of network and node and the terminator.
  char text[21] = {};
  // The call answers 1 for an item it knows. ASSERT is used because the variables below are
  // uninitialised until it has filled them.
  ASSERT_EQ(c->commFunc.commGetOption(c, IPXITEM_SERVERNET, net), 1);
  ASSERT_EQ(c->commFunc.commGetOption(c, IPXITEM_SERVERNODE, node), 1);
  ASSERT_EQ(c->commFunc.commGetOption(c, IPXITEM_SERVERSOCK0, &s0), 1);
  ASSERT_EQ(c->commFunc.commGetOption(c, IPXITEM_SERVERSOCK1, &s1), 1);
  ASSERT_EQ(c->commFunc.commGetOption(c, IPXITEM_BUFFERSIZE, &size), 1);
  ASSERT_EQ(c->commFunc.commGetOption(c, IPXITEM_ADDRESSTEXT, text), 1);
  EXPECT_EQ(vldsrv::Bytes(net, net + 4), (vldsrv::Bytes{1, 2, 3, 4}));
  EXPECT_EQ(vldsrv::Bytes(node, node + 6), (vldsrv::Bytes{5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(s0, 0x12);
  EXPECT_EQ(s1, 0x34);
  EXPECT_EQ(size, 4096u);
  EXPECT_STREQ(text, "0102030405060708090A");
  // An item number the method does not know is answered with 0.
  EXPECT_EQ(c->commFunc.commGetOption(c, 7, text), 0);
  const uint8_t other[1] = {0x99};
  EXPECT_EQ(c->commFunc.commSetOption(c, IPXITEM_SERVERSOCK1, other), 1);
  // Reads the byte straight from the option block, which shows that the set call wrote there and
  // not to some other copy.
  EXPECT_EQ(commGetMethodOpts(c)[ipxblk::kServerSock1], 0x99);
}

} // namespace

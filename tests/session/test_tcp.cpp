// The communication object, the method table and the TCP/IP method over
// real loopback sockets, and the end-to-end sign-on against the test server
// that each test starts on a port of the system's choosing.

#include "session_support.h"

#include "commtcp.h"
#include "cucommon.h"
#include "coreinit.h"
#include "mempool.h"
#include "optparse.h"
#include "pktsd.h"
#include "procopts.h"
#include "pscomtcp.h"
#include "sesslog.h"
#include "trace.h"
#include "testserver.h"
#include "testsupport.h"
#include "vdrc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <vector>

using namespace sesstest;

namespace {

// A comm object in a pool of its own; the connection is aborted and the pool
// destroyed with it.
struct CommDeleter {
  void operator()(CommObj *c) const {
    if (c->slots.abort) c->slots.abort(c);
    mempoolDestroy(c->pool);
  }
};
using CommPtr = std::unique_ptr<CommObj, CommDeleter>;
CommObj *newComm() { return new_CommObj(mempoolCreate(4), nullptr); }

class CommTest : public ::testing::Test {
 protected:
  void SetUp() override { resetComm(); }
  void TearDown() override { resetComm(); }
};

vldsrv::ServerConfig serverConfig(uint8_t codePage = 21) {
  vldsrv::ServerConfig cfg;
  cfg.codePage = codePage;
  cfg.serverName = "VLDTEST";
  cfg.version = 5, cfg.release = 2, cfg.level = 3, cfg.sublevel = 4;
  cfg.nodes.push_back({"NODE1", "SECRET", false, "", ""});
  return cfg;
}

std::unique_ptr<TestOptions> optionsFor(const std::string &address, uint16_t port) {
  auto o = std::make_unique<TestOptions>();
  pointAtServer(*o->get(), address, port);
  return o;
}

// The session keeps a pointer to its options: they must outlive it.
SessPtr newSession(const TestOptions &o) {
  SessPtr s(sessNew(o.get()));
  if (s)
    s->sessSetConnParams(s.get(), o->tcpServerAddr, static_cast<uint32_t>(o->tcpPortNum), o->machineName, 1, 0,
                         o->language);
  return s;
}

// The sign-on exchange in the order the sign-on sequence runs it, with
// authentication off.
int signOn(sessObj *s) {
  int rc;
  if ((rc = cuIdentify(s)) || (rc = cuIdentifyResp(s))) return rc;
  if ((rc = cuSignOn(s))) return rc;
  if (s->sessGetByte(s, sessSignOnKind) == 2 && s->sessTestServerCap(s, 6)) {
    if ((rc = cuSignOnEhanched(s)) || (rc = cuSignOnResp(s))) return rc;
  }
  if ((rc = cuGetSignOnResp(s))) return rc;
  if (s->sessGetByte(s, sessAuthentication) != 0) return RC_PROTOCOL_VIOLATION;
  return cuAuthResult(s);
}

} // namespace

TEST_F(CommTest, NewCommObjectWithoutMethodGivesTheDefaults) {
  CommPtr c(newComm());
  ASSERT_NE(c, nullptr);
  uint8_t buf[4];
  int out = 0;
  EXPECT_EQ(c->commFunc.commRead(c.get(), buf, 4), 0);
  EXPECT_EQ(c->commFunc.commReadRaw(c.get(), buf, 4, &out), -1);
  EXPECT_EQ(out, -1);
  char addr[65];
  EXPECT_EQ(c->commFunc.commGetClientAddr(c.get(), 3, addr), 1);
  EXPECT_EQ(c->commFunc.commSetOption(c.get(), 7, "x"), 1);
  EXPECT_EQ(commOptBlockSize(), 162u);
}

TEST_F(CommTest, TcpOptionBlockAndItems) {
  CommPtr c(newComm());
  TestOptions o;
  o->tcpPortNum = 1500;
  std::strcpy(o->tcpServerAddr, "server.example");
  ASSERT_EQ(setCommInfo(c.get(), o.get(), 1), 0);
  uint32_t first;
  std::memcpy(&first, commGetMethodOpts(c.get()), 4);
  EXPECT_EQ(first, 1500u);
  EXPECT_STREQ(reinterpret_cast<char *>(commGetMethodOpts(c.get()) + tcpblk::kServerAddress), "server.example");

  uint8_t before[162];
  std::memcpy(before, commGetMethodOpts(c.get()), 162);
  EXPECT_EQ(setCommInfo(c.get(), o.get(), 3), 156);
  EXPECT_EQ(setCommInfo(c.get(), o.get(), 13), 156);
  EXPECT_EQ(std::memcmp(before, commGetMethodOpts(c.get()), 162), 0);

  char in[65], out[65];
  std::memset(in, 'h', 64);
  in[64] = 0;
  EXPECT_EQ(commTcpSetItem(c.get(), 7, in), 1);
  EXPECT_EQ(commTcpGetItem(c.get(), 7, out), 1);
  EXPECT_EQ(std::memcmp(in, out, 65), 0);
  EXPECT_EQ(commTcpSetItem(c.get(), 9, in), 0);
  EXPECT_EQ(commTcpGetItem(c.get(), 9, out), 0);
}

// The block comes from the options record, with the options' own defaults
// where nothing was given, and follows every option the parser stored.
TEST_F(CommTest, OptionBlockFromTheOptionsRecord) {
  TestOptions o;
  CommPtr c(newComm());
  auto u32 = [&](int item) {
    uint32_t v = 0;
    EXPECT_EQ(commTcpGetItem(c.get(), item, &v), 1);
    return v;
  };
  auto text = [&](int item) {
    char v[65];
    EXPECT_EQ(commTcpGetItem(c.get(), item, v), 1);
    return std::string(v);
  };
  ASSERT_EQ(setCommInfo(c.get(), o.get(), o->commMethod), 0);
  EXPECT_EQ(u32(TCPITEM_SERVERPORT), 1500u);
  EXPECT_EQ(u32(TCPITEM_CLIENTPORT), 1501u);
  EXPECT_EQ(u32(TCPITEM_WINDOWSIZE), 32768u);
  EXPECT_EQ(u32(TCPITEM_BUFFSIZE), 31744u);
  EXPECT_EQ(u32(TCPITEM_DEBUG), 0u);
  EXPECT_EQ(u32(TCPITEM_NODELAY), 0u);
  EXPECT_EQ(text(TCPITEM_SERVERADDRESS), "");

  for (const char *line : {"TCPSERVERADDRESS backup.example", "TCPCLIENTADDRESS client.example", "TCPPORT 1700",
                           "TCPCLIENTPORT 1777", "TCPWINDOWSIZE 63", "TCPBUFFSIZE 8", "TCPNODELAY YES",
                           "TCPDEBUG YES"})
    ASSERT_EQ(optParseOptionLine(o.object(), line, 1, SRC_FILE), 0) << line;
  ASSERT_EQ(setCommInfo(c.get(), o.get(), o->commMethod), 0);
  EXPECT_EQ(text(TCPITEM_SERVERADDRESS), "BACKUP.EXAMPLE");
  EXPECT_EQ(text(TCPITEM_CLIENTADDRESS), "CLIENT.EXAMPLE");
  EXPECT_EQ(u32(TCPITEM_SERVERPORT), 1700u);
  EXPECT_EQ(u32(TCPITEM_CLIENTPORT), 1777u);
  EXPECT_EQ(u32(TCPITEM_WINDOWSIZE), static_cast<uint32_t>(o->tcpWindowSize));
  EXPECT_NE(u32(TCPITEM_WINDOWSIZE), 32768u);
  EXPECT_EQ(u32(TCPITEM_BUFFSIZE), o->tcpBuffSize);
  EXPECT_NE(u32(TCPITEM_BUFFSIZE), 31744u);
  EXPECT_EQ(u32(TCPITEM_NODELAY), 1u);
  EXPECT_EQ(u32(TCPITEM_DEBUG), 1u);
}

// The session reads its options record when it connects, not when it was
// made: an option changed in between (by an options file, the command line
// or the server's option set) is the one the connection uses.
TEST_F(CommTest, SessionConnectsWithTheOptionsOfTheMomentNotOfItsCreation) {
  vldsrv::TestServer server(serverConfig());
  ASSERT_TRUE(server.start()) << server.error();
  TestOptions o;
  SessPtr s(sessNew(o.get()));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->sessGetOptions(s.get()), o.get());
  pointAtServer(*o.get(), "127.0.0.1", server.port());
  ASSERT_EQ(optParseOptionLine(o.object(), "TCPBUFFSIZE 8", 1, SRC_FILE), 0);
  s->sessSetConnParams(s.get(), o->tcpServerAddr, 0, o->machineName, 1, 0, o->language);
  ASSERT_EQ(s->sessInit(s.get()), 0);
  ASSERT_EQ(s->sessOpen(s.get()), 0);
  EXPECT_EQ(tcpConn(s->sessGetCommObj(s.get()))->sendCap, o->tcpBuffSize);
  EXPECT_EQ(signOn(s.get()), 0);
  s->sessClose(s.get());
}

// LARGECOMMBUFFERS in the options record makes the session's verb buffer
// the large one; the client type comes from the record's options object.
TEST_F(CommTest, SessionTakesLargeBuffersAndClientTypeFromTheOptions) {
  TestOptions plain, large(ctCLAPI);
  ASSERT_EQ(optParseOptionLine(large.object(), "LARGECOMMBUFFERS YES", 1, SRC_FILE), 0);
  SessPtr a(sessNew(plain.get())), b(sessNew(large.get()));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(sessVerbBufferSize(a.get()), kVerbBufferSize);
  EXPECT_EQ(sessVerbBufferSize(b.get()), kLargeVerbBufferSize);
  int type = -1;
  EXPECT_EQ(sessGetClientType(a.get(), &type), 0);
  EXPECT_EQ(type, ctCLBackup);
  EXPECT_EQ(sessGetClientType(b.get(), &type), 0);
  EXPECT_EQ(type, ctCLAPI);
}

TEST_F(CommTest, MethodTable) {
  CommPtr c(newComm());
  // Codes without a method here: 156 and every slot empty.
  for (int code : {3, 11, 0x10001 - 0x10000 + 2}) {
    EXPECT_EQ(commLoadMethod(c.get(), code), 156) << code;
    EXPECT_EQ(c->slots.open, nullptr);
    EXPECT_EQ(c->methodCode, 0);
  }
  // TCP/IP: slots filled, Winsock started once.
  ASSERT_EQ(commLoadMethod(c.get(), 1), 0);
  EXPECT_EQ(c->slots.read, TcpReadExact);
  EXPECT_EQ(c->slots.readRaw, TcpRead);
  EXPECT_EQ(c->methodCode, 1);
  EXPECT_EQ(psTcpWinsockState().started, 1);
  CommPtr c2(newComm());
  ASSERT_EQ(commLoadMethod(c2.get(), 1), 0);
  EXPECT_EQ(commRegisterShutdown(c2.get()), 0); // already registered: no second init

  // Method 13 has no SSL socket library here: its init fails, and a later
  // load runs it again instead of reporting a method that never started.
  CommPtr c3(newComm());
  EXPECT_EQ(commLoadMethod(c3.get(), 13), RC_COMM_SOCKET_ERROR);
  EXPECT_EQ(commLoadMethod(c3.get(), 13), RC_COMM_SOCKET_ERROR);

  // At the end both terms run, and Winsock is stopped exactly once.
  commRunShutdownHandlers();
  EXPECT_EQ(psTcpWinsockState().started, 0);
  EXPECT_EQ(winsock::socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

TEST_F(CommTest, CloseOfANeverOpenedConnectionOnlyClearsTheSocket) {
  CommPtr c(newComm());
  ASSERT_EQ(commLoadMethod(c.get(), 1), 0);
  EXPECT_EQ(TcpClose(c.get()), 0);
  EXPECT_EQ(tcpConn(c.get())->sock, INVALID_SOCKET);
}

TEST_F(CommTest, OpenErrorsMapToTheMethodCodes) {
  vldtest::ClosedPort closed;
  ASSERT_NE(closed.port(), 0);
  struct {
    const char *address;
    uint16_t port;
    int rc;
  } cases[] = {
      {"255.255.255.255", 1500, RC_COMM_HOST_UNKNOWN}, // all ones, then not a host name
      {"no-such-host.invalid", 1500, RC_COMM_HOST_UNKNOWN},
      {"127.0.0.1", closed.port(), RC_COMM_SOCKET_ERROR}, // refused
  };
  for (auto c : cases) {
    auto o = optionsFor(c.address, c.port);
    SessPtr s = newSession(*o);
    ASSERT_EQ(s->sessInit(s.get()), 0);
    EXPECT_EQ(s->sessOpen(s.get()), c.rc) << c.address;
    EXPECT_TRUE(s->sessIsInit(s.get())) << c.address;
    EXPECT_EQ(tcpConn(s->sessGetCommObj(s.get()))->sendBuf, nullptr) << c.address;
  }
}

// A refused connection says where it went and why, for every front end
// that shows the core's messages.
TEST_F(CommTest, ARefusedConnectionKeepsItsSocketErrorForTheFrontEnds) {
  vldtest::ClosedPort closed;
  ASSERT_NE(closed.port(), 0);
  LogCapture log;
  auto o = optionsFor("127.0.0.1", closed.port());
  SessPtr s = newSession(*o);
  ASSERT_EQ(s->sessInit(s.get()), 0);
  const int rc = s->sessOpen(s.get());
  EXPECT_EQ(rc, RC_COMM_SOCKET_ERROR);
  // The front ends word the cause from the method's last socket error.
  CommObj *c = s->sessGetCommObj(s.get());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->lastError, WSAECONNREFUSED);
}

class EndToEnd : public CommTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(EndToEnd, SignOnPingSignOffOverLoopback) {
  vldsrv::TestServer server(serverConfig(GetParam()));
  ASSERT_TRUE(server.start()) << server.error();
  auto o = optionsFor("127.0.0.1", server.port());
  SessPtr s = newSession(*o);
  sessObj *S = s.get();
  ASSERT_EQ(S->sessInit(S), 0);
  ASSERT_EQ(S->sessOpen(S), 0);
  ASSERT_EQ(signOn(S), 0);

  EXPECT_EQ(S->sessGetByte(S, sessServerCodePage), GetParam());
  EXPECT_STREQ(S->sessGetString(S, sessServerName), "VLDTEST");
  EXPECT_STREQ(S->sessGetString(S, sessServerText), "VELD test server");
  EXPECT_STREQ(S->sessGetString(S, sessSignOnText), "Welcome");
  uint16_t v, r, l, sl;
  S->sessGetServerVersion(S, &v, &r, &l, &sl);
  EXPECT_EQ(v * 1000 + r * 100 + l * 10 + sl, 5234);
  EXPECT_EQ(S->sessGetByte(S, sessAuthentication), 0);
  EXPECT_EQ(S->sessGetUShort(S, sessObjectsPerTxn), 1024);
  EXPECT_EQ(S->sessGetLong(S, sessCommTimeout), 60);
  uint8_t authDate[7];
  S->sessGetDate(S, sessAuthDate, authDate);
  EXPECT_GE((authDate[0] << 8) | authDate[1], 2024);
  char peer[65];
  EXPECT_EQ(S->sessGetClientAddress(S, peer), 1);
  EXPECT_STREQ(peer, "127.0.0.1");

  ASSERT_EQ(cuPing(S), 0);
  ASSERT_EQ(S->sessClose(S), 0);
  EXPECT_TRUE(S->sessIsInit(S));
  EXPECT_TRUE(server.waitClosed(1));
  server.stop();

  const std::vector<std::string> want = {"C:Identify",     "S:IdentifyResp", "C:SignOn",   "C:SignOnEnhanced",
                                         "S:SignOnEResp",  "S:SignOnResp",   "S:AuthResult", "C:Ping",
                                         "S:Ping",         "C:SignOff"};
  EXPECT_EQ(server.exchange(), want);
  EXPECT_EQ(server.lastClose(), "signoff");
  // The node went out upper-cased and in the server's code page.
  auto rec = server.record();
  const auto &signOnVerb = rec[2].bytes;
  const size_t off = (signOnVerb[11] << 8) | signOnVerb[12], len = (signOnVerb[13] << 8) | signOnVerb[14];
  std::string node(signOnVerb.begin() + 42 + off, signOnVerb.begin() + 42 + off + len);
  EXPECT_EQ(vldsrv::fromWire(GetParam(), node), "NODE1");
}

INSTANTIATE_TEST_SUITE_P(CodePages, EndToEnd, ::testing::Values(uint8_t{21}, uint8_t{22}));

TEST_F(CommTest, ServerWithoutCapabilitySixGetsNoSignOnEnhanced) {
  vldsrv::ServerConfig cfg = serverConfig();
  cfg.capabilities = {5};
  vldsrv::TestServer server(cfg);
  ASSERT_TRUE(server.start());
  auto opts = optionsFor("127.0.0.1", server.port());
    SessPtr s = newSession(*opts);
  ASSERT_EQ(s->sessInit(s.get()), 0);
  ASSERT_EQ(s->sessOpen(s.get()), 0);
  ASSERT_EQ(signOn(s.get()), 0);
  ASSERT_EQ(s->sessClose(s.get()), 0);
  EXPECT_TRUE(server.waitClosed(1));
  server.stop();
  const std::vector<std::string> want = {"C:Identify", "S:IdentifyResp", "C:SignOn", "S:SignOnResp",
                                         "S:AuthResult", "C:SignOff"};
  EXPECT_EQ(server.exchange(), want);
}

TEST_F(CommTest, UnknownNodeIsRefusedWith53) {
  vldsrv::TestServer server(serverConfig());
  ASSERT_TRUE(server.start());
  auto o = optionsFor("127.0.0.1", server.port());
  SessPtr s = newSession(*o);
  s->sessSetString(s.get(), sessNodeName, "stranger");
  ASSERT_EQ(s->sessInit(s.get()), 0);
  ASSERT_EQ(s->sessOpen(s.get()), 0);
  EXPECT_EQ(signOn(s.get()), 53);
}

// Faulty replies from the server: the verb is refused as the session says.
TEST_F(CommTest, MalformedRepliesFromTheServer) {
  struct Case {
    const char *what;
    vldsrv::Bytes reply;
    bool closed; // the client closed the connection without SignOff
  } cases[] = {
      {"bad check byte", {0x00, 0x10, 0x1E, 0x5A}, true},
      {"length above any buffer", {0x00, 0x00, 0x08, 0xA5, 0, 0, 1, 0, 0, 0x20, 0, 0}, true},
      {"length below the header", {0x00, 0x03, 0x1E, 0xA5}, true},
      {"unexpected verb", {0x00, 0x04, 0x18, 0xA5}, false},
  };
  for (const auto &c : cases) {
    vldsrv::TestServer server(serverConfig());
    server.replyWith(0x1D, c.reply);
    ASSERT_TRUE(server.start());
    auto opts = optionsFor("127.0.0.1", server.port());
    SessPtr s = newSession(*opts);
    ASSERT_EQ(s->sessInit(s.get()), 0);
    ASSERT_EQ(s->sessOpen(s.get()), 0);
    ASSERT_EQ(cuIdentify(s.get()), 0);
    EXPECT_EQ(cuIdentifyResp(s.get()), RC_PROTOCOL_VIOLATION) << c.what;
    if (c.closed) {
      EXPECT_TRUE(s->sessIsInit(s.get())) << c.what;
      EXPECT_EQ(s->sessGetByte(s.get(), sessCommError), 1) << c.what;
    } else {
      EXPECT_TRUE(s->sessIsSignedOn(s.get())) << c.what;
      EXPECT_EQ(s->sessClose(s.get()), 0);
    }
    EXPECT_TRUE(server.waitClosed(1)) << c.what;
    EXPECT_EQ(server.lastClose(), c.closed ? "peer closed" : "signoff") << c.what;
  }
}

TEST_F(CommTest, PeerClosingMidVerbIsASocketError) {
  // The read waits for late data after the empty receive; ten seconds
  // unless the platform is told otherwise.
  vldtest::ScopedPlatformSetting wait("VLDPLAT_ZEROREADWAIT", "400");
  vldsrv::TestServer server(serverConfig());
  // Half an IdentifyResp, then the server goes away.
  server.replyWith(0x1D, {0x00, 0x2D, 0x1E, 0xA5, 0, 21, 0x07}, 1, true);
  ASSERT_TRUE(server.start());
  auto opts = optionsFor("127.0.0.1", server.port());
  SessPtr s = newSession(*opts);
  LogCapture log;
  ASSERT_EQ(s->sessInit(s.get()), 0);
  ASSERT_EQ(s->sessOpen(s.get()), 0);
  ASSERT_EQ(cuIdentify(s.get()), 0);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(cuIdentifyResp(s.get()), RC_COMM_SOCKET_ERROR);
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, std::chrono::milliseconds(400)); // the read waits for late data first
  EXPECT_TRUE(s->sessIsInit(s.get()));
  EXPECT_EQ(s->sessGetByte(s.get(), sessCommError), 1);
  EXPECT_TRUE(log.has("VEQ0025E Receiving a verb body from the server failed (return code -50); the connection is closed.\n", true));
  EXPECT_TRUE(log.has("VEQ0596E The server closed the TCP/IP connection; no data arrived after an empty read.\n", true));
}

TEST_F(CommTest, WritesCollectInTheSendBufferUntilFlush) {
  vldsrv::TestServer server(serverConfig());
  ASSERT_TRUE(server.start());
  auto o = optionsFor("127.0.0.1", server.port());
  (*o)->tcpBuffSize = 6; // a Ping and a half fill the buffer
  SessPtr s = newSession(*o);
  ASSERT_EQ(s->sessInit(s.get()), 0);
  ASSERT_EQ(s->sessOpen(s.get()), 0);
  CommObj *c = s->sessGetCommObj(s.get());
  const uint8_t ping[4] = {0x00, 0x04, 0x18, 0xA5};
  ASSERT_EQ(c->commFunc.commWrite(c, ping, 4), 0);
  EXPECT_EQ(tcpConn(c)->sendPos - tcpConn(c)->sendBuf, 4);
  ASSERT_EQ(c->commFunc.commWrite(c, ping, 4), 0); // fills, flushes six bytes, keeps two
  EXPECT_EQ(tcpConn(c)->sendPos - tcpConn(c)->sendBuf, 2);
  ASSERT_EQ(c->commFunc.commFlush(c), 0);
  uint8_t reply[8];
  ASSERT_EQ(c->commFunc.commRead(c, reply, 8), 0);
  EXPECT_EQ(std::memcmp(reply, "\x00\x04\x18\xA5\x00\x04\x18\xA5", 8), 0);
}

// TCPWINDOWSIZE widens a socket buffer the host makes smaller, and leaves
// one the host already makes as large or larger: a size set by hand stops
// the host from growing it, so the default 32 KB would cap the receive
// window that the host otherwise grows to what a transfer needs.
TEST_F(CommTest, TheWindowWidensTheSocketBuffersButNeverNarrowsThem) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(0x0101, &data), 0);
  auto bufferOf = [](SOCKET sock, int opt) {
    int v = 0, length = sizeof v;
    EXPECT_EQ(winsock::getsockopt(sock, SOL_SOCKET, opt, reinterpret_cast<char *>(&v), &length), 0);
    return v;
  };
  const SOCKET fresh = winsock::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_NE(fresh, INVALID_SOCKET);
  const int hostReceive = bufferOf(fresh, SO_RCVBUF), hostSend = bufferOf(fresh, SO_SNDBUF);
  closesocket(fresh);
  WSACleanup();
  // A window above what the host gives, within what it lets a program set.
  auto hostLimit = [](const char *path) {
    long v = 0;
    if (FILE *f = std::fopen(path, "r")) {
      if (std::fscanf(f, "%ld", &v) != 1) v = 0;
      std::fclose(f);
    }
    return v;
  };
  const long receiveMax = hostLimit("/proc/sys/net/core/rmem_max");
  const long sendMax = hostLimit("/proc/sys/net/core/wmem_max");
  std::vector<int> windows = {32768};
  if (receiveMax > hostReceive) windows.push_back(static_cast<int>(receiveMax));

  vldsrv::TestServer server(serverConfig());
  ASSERT_TRUE(server.start());
  for (int window : windows) {
    auto o = optionsFor("127.0.0.1", server.port());
    (*o)->tcpWindowSize = window;
    SessPtr s = newSession(*o);
    ASSERT_EQ(s->sessInit(s.get()), 0);
    ASSERT_EQ(s->sessOpen(s.get()), 0);
    const SOCKET sock = tcpConn(s->sessGetCommObj(s.get()))->sock;
    const int receive = bufferOf(sock, SO_RCVBUF), send = bufferOf(sock, SO_SNDBUF);
    EXPECT_GE(receive, hostReceive) << window;
    EXPECT_GE(send, hostSend) << window;
    if (window > hostReceive) EXPECT_GE(receive, window) << window;
    if (window > hostSend) EXPECT_GE(send, std::min<long>(window, sendMax)) << window;
  }
}

// Verbs that arrive together come with one receive: the reads hand them
// out in whatever pieces they ask for, a raw read takes what was read ahead
// before the socket, and a read longer than what is ahead takes the rest
// from the socket.
TEST_F(CommTest, ReadsHandOutWhatArrivedTogetherInAnyPieces) {
  vldsrv::TestServer server(serverConfig());
  ASSERT_TRUE(server.start());
  auto o = optionsFor("127.0.0.1", server.port());
  SessPtr s = newSession(*o);
  ASSERT_EQ(s->sessInit(s.get()), 0);
  ASSERT_EQ(s->sessOpen(s.get()), 0);
  CommObj *c = s->sessGetCommObj(s.get());
  TcpConnection *conn = tcpConn(c);
  const uint8_t ping[4] = {0x00, 0x04, 0x18, 0xA5};
  auto pingsBack = [&](int n) {
    for (int i = 0; i < n; ++i) ASSERT_EQ(c->commFunc.commWrite(c, ping, 4), 0);
    ASSERT_EQ(c->commFunc.commFlush(c), 0);
    // The server's replies are all in before the next read: wait until the
    // socket holds every one of them (a loaded machine can take a while).
    const unsigned long want = 4ul * static_cast<unsigned long>(n);
    unsigned long ready = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ioctlsocket(conn->sock, FIONREAD, &ready) == 0 && ready < want &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(ready, want);
  };
  pingsBack(3);
  uint8_t got[12] = {};
  ASSERT_EQ(c->commFunc.commRead(c, got, 2), 0);
  EXPECT_EQ(conn->recvTail - conn->recvHead, 10u); // the rest came with the same receive
  ASSERT_EQ(c->commFunc.commRead(c, got + 2, 5), 0);
  int flushRc = -1;
  EXPECT_EQ(TcpRead(c, got + 7, 100, &flushRc), 5); // only what was read ahead
  EXPECT_EQ(flushRc, 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(std::memcmp(got + 4 * i, ping, 4), 0) << i;
  EXPECT_EQ(conn->recvTail, conn->recvHead);

  // Part of a read ahead, the rest from the socket.
  pingsBack(1);
  ASSERT_EQ(c->commFunc.commRead(c, got, 1), 0);
  pingsBack(2);
  ASSERT_EQ(c->commFunc.commRead(c, got + 1, 11), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(std::memcmp(got + 4 * i, ping, 4), 0) << i;
}

// With COMMDETAIL, a chunk of more than 192 bytes is dumped as its first
// and last 96 bytes, a shorter one whole.
TEST_F(CommTest, DataDumpsShowBothEndsOfALongChunk) {
  vldsrv::TestServer server(serverConfig());
  ASSERT_TRUE(server.start());
  auto o = optionsFor("127.0.0.1", server.port());
  SessPtr s = newSession(*o);
  ASSERT_EQ(s->sessInit(s.get()), 0);
  ASSERT_EQ(s->sessOpen(s.get()), 0);
  CommObj *c = s->sessGetCommObj(s.get());
  LogCapture log;
  sessSetTraceFlags(uint64_t{1} << TF_COMMDETAIL);
  auto hex = [](const uint8_t *p, size_t n) {
    std::string h;
    char b[4];
    for (size_t i = 0; i < n; ++i) std::snprintf(b, sizeof b, "%02X ", p[i]), h += b;
    return h + "\n";
  };
  std::vector<uint8_t> data(300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(c->commFunc.commWrite(c, data.data(), 300), 0);
  std::vector<std::string> want = {"Data buffered for sending (300 bytes):\n", "First 96 of 300 bytes:\n",
                                   hex(data.data(), 96), "Last 96 bytes:\n", hex(data.data() + 204, 96)};
  std::vector<std::string> got;
  for (const auto &l : log.lines) got.push_back(l.second);
  EXPECT_EQ(got, want);

  log.lines.clear();
  ASSERT_EQ(c->commFunc.commWrite(c, data.data(), 10), 0);
  got.clear();
  for (const auto &l : log.lines) got.push_back(l.second);
  EXPECT_EQ(got, (std::vector<std::string>{"Data buffered for sending (10 bytes):\n", hex(data.data(), 10)}));
  psTcpCancelSocket(tcpConn(c)); // the bytes are not for the server
}

TEST_F(CommTest, FlushAfterCancelReportsTheAbort) {
  vldsrv::TestServer server(serverConfig());
  ASSERT_TRUE(server.start());
  auto opts = optionsFor("127.0.0.1", server.port());
    SessPtr s = newSession(*opts);
  ASSERT_EQ(s->sessInit(s.get()), 0);
  ASSERT_EQ(s->sessOpen(s.get()), 0);
  CommObj *c = s->sessGetCommObj(s.get());
  const uint8_t ping[4] = {0x00, 0x04, 0x18, 0xA5};
  ASSERT_EQ(c->commFunc.commWrite(c, ping, 4), 0);
  psTcpCancelSocket(tcpConn(c));
  EXPECT_EQ(c->commFunc.commFlush(c), RC_COMM_ABORTED);
  uint8_t buf[4];
  EXPECT_EQ(c->commFunc.commRead(c, buf, 4), RC_COMM_ABORTED);
}

TEST_F(CommTest, InboundListenerAcceptsAServerConnection) {
  CommPtr listener(newComm());
  TestOptions o;
  o->tcpClientPortNum = 0; // any free port
  ASSERT_EQ(setCommInfo(listener.get(), o.get(), 1), 0);
  ASSERT_EQ(commLoadMethod(listener.get(), 1), 0);
  ASSERT_EQ(listener->commFunc.commInitInbound(listener.get()), 0);
  char port[65];
  ASSERT_EQ(TcpCSPmtGetClientAddress(listener.get(), 2, port), 1);
  const int listenPort = std::atoi(port);
  ASSERT_GT(listenPort, 0);

  // The "server" connects from another thread and sends a Ping.
  std::thread server([&] {
    WSADATA d;
    WSAStartup(WINSOCK_VERSION_1_1, &d);
    SOCKET sk = winsock::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = (winsock::htons)(static_cast<unsigned short>(listenPort));
    a.sin_addr.s_addr = winsock::inet_addr("127.0.0.1");
    winsock::connect(sk, reinterpret_cast<sockaddr *>(&a), sizeof a);
    winsock::send(sk, "\x00\x04\x18\xA5", 4, 0);
    char b[4];
    winsock::recv(sk, b, 4, 0);
    closesocket(sk);
    WSACleanup();
  });
  CommPtr conn(newComm());
  ASSERT_EQ(commLoadMethod(conn.get(), 1), 0);
  ASSERT_EQ(TcpAccept(listener.get(), conn.get(), 0), 0);
  uint8_t buf[4];
  ASSERT_EQ(conn->commFunc.commRead(conn.get(), buf, 4), 0);
  EXPECT_EQ(buf[2], 0x18);
  ASSERT_EQ(conn->commFunc.commWrite(conn.get(), buf, 4), 0);
  ASSERT_EQ(conn->commFunc.commFlush(conn.get()), 0);
  char text[65];
  ASSERT_EQ(TcpCSPmtGetClientAddress(conn.get(), 3, text), 1);
  EXPECT_STREQ(text, "127.0.0.1");
  ASSERT_EQ(TcpCSPmtGetClientAddress(conn.get(), 2, text), 1);
  EXPECT_GT(std::atoi(text), 0);
  EXPECT_EQ(TcpCSPmtGetClientAddress(conn.get(), 9, text), 0);
  server.join();
  conn->commFunc.commClose(conn.get());
  listener->commFunc.commCloseListener(listener.get());
}

TEST_F(CommTest, AcceptThatKeepsFailingGivesUp) {
  CommPtr listener(newComm());
  TestOptions o;
  o->tcpClientPortNum = 0;
  ASSERT_EQ(setCommInfo(listener.get(), o.get(), 1), 0);
  ASSERT_EQ(commLoadMethod(listener.get(), 1), 0);
  ASSERT_EQ(listener->commFunc.commInitInbound(listener.get()), 0);
  // The listening socket goes away under the listener: every accept fails.
  psTcpCancelSocket(tcpConn(listener.get()));
  CommPtr conn(newComm());
  ASSERT_EQ(commLoadMethod(conn.get(), 1), 0);
  LogCapture log;
  auto result = std::async(std::launch::async, [&] { return TcpAccept(listener.get(), conn.get(), 0); });
  ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the accept loop does not end";
  EXPECT_EQ(result.get(), RC_COMM_SOCKET_ERROR);
  int failures = 0;
  for (auto &l : log.lines) failures += l.second.find("trying to accept connection from server") != std::string::npos;
  EXPECT_EQ(failures, 10); // each failure reported, then the wait ends
}

TEST_F(CommTest, ClientAddressKindOne) {
  CommPtr c(newComm());
  ASSERT_EQ(commLoadMethod(c.get(), 1), 0);
  struct {
    const char *set, *want;
  } cases[] = {{"", ""}, {"10.1.2.3", "10.1.2.3"}, {"localhost", "127.0.0.1"}, {"no-such-host.invalid", ""}};
  for (auto k : cases) {
    char item[65] = {};
    std::snprintf(item, sizeof item, "%s", k.set);
    static_cast<void>(commTcpSetItem(c.get(), TCPITEM_CLIENTADDRESS, item));  // the read-back below checks it
    char out[65] = "junk";
    EXPECT_EQ(TcpCSPmtGetClientAddress(c.get(), 1, out), 1);
    EXPECT_STREQ(out, k.want) << k.set;
  }
}

TEST_F(CommTest, TestFlagsSetTheReceiveSizeAndThePollTimeout) {
  vldsrv::TestServer server(serverConfig());
  ASSERT_TRUE(server.start());
  trTestFlags[TSF_MAXTCPRECVSIZE] = {1, 3};
  trTestFlags[TSF_POLLDELAYTIME] = {1, 2500};
  auto opts = optionsFor("127.0.0.1", server.port());
  SessPtr s = newSession(*opts);
  LogCapture log;
  ASSERT_EQ(s->sessInit(s.get()), 0);
  ASSERT_EQ(s->sessOpen(s.get()), 0);
  TcpConnection *conn = tcpConn(s->sessGetCommObj(s.get()));
  EXPECT_EQ(conn->maxRecv, 3u);
  EXPECT_EQ(conn->pollSec, 2);
  EXPECT_EQ(conn->pollUsec, 500);
  ASSERT_EQ(cuIdentify(s.get()), 0);
  ASSERT_EQ(cuIdentifyResp(s.get()), 0);
  EXPECT_STREQ(s->sessGetString(s.get(), sessServerName), "VLDTEST");
  int chunks = 0;
  for (const auto &l : log.lines)
    chunks += l.second.rfind("TcpReadExact: ", 0) == 0 && l.second.find(" bytes received, ") != std::string::npos;
  EXPECT_GE(chunks, 20); // 4 header bytes and a body of about 60, three at a time
}

TEST_F(CommTest, CoreStartUpAndShutDownRunTheCommunicationSteps) {
  cuSetCoreSteps();
  vldtest::ScopeExit clearSteps([] {
    for (int id = 0; id < CORE_STEP_COUNT; ++id) coreSetStep(static_cast<CoreStepId>(id), nullptr);
    pkSetEbcdicToAscii(nullptr);
  });
  // The byte dumps' EBCDIC column now reads the session's table.
  {
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    const unsigned char ebcdic[] = {0xC1, 0x81, 0xF0, 0x40};
    pkDumpBytes(out, ebcdic, 4, 0);
    std::fclose(out);
    EXPECT_STREQ(text, "Aa0 ");
    std::free(text);
  }
  mempoolDestroyAll(); // start-up expects a process without pools
  ASSERT_EQ(coreGlobalInit(), 0);
  {
    CommPtr c(newComm());
    ASSERT_EQ(commLoadMethod(c.get(), 1), 0);
    EXPECT_EQ(psTcpWinsockState().started, 1);
  }
  // Shut-down runs the TCP/IP term: Windows Sockets is stopped.
  ASSERT_EQ(coreGlobalTerm(), 0);
  EXPECT_EQ(psTcpWinsockState().started, 0);
  // A new start-up clears the table, so the next load runs the init again.
  ASSERT_EQ(coreGlobalInit(), 0);
  {
    CommPtr c(newComm());
    ASSERT_EQ(commLoadMethod(c.get(), 1), 0);
    EXPECT_EQ(psTcpWinsockState().started, 1);
  }
  ASSERT_EQ(coreGlobalTerm(), 0);
}

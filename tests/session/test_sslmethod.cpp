// TCP/IP over SSL (method 13) end to end: the session loads the real SSL
// socket library by name, opens the client's key ring "certkey.kyr" in its
// folder, and signs on, pings and signs off through an SSL connection whose
// other side is the test server playing the SSL client. The option files
// cannot select the method: the session's communication object is given a
// filled TCP/IP block directly. Also: a library without an entry point, a
// later load that finds a good one, and a key ring password that is wrong.

#include "method_support.h"

#include "commopt.h"
#include "cucommon.h"
#include "plox_support.h"
#include "procopts.h"
#include "pscomtcp.h"
#include "sesslog.h"
#include "srvssl.h"
#include "trace.h"
#include "vdrc.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace sesstest;

namespace {

constexpr char kServerPassword[] = "server ring";
constexpr char kDeliveredPassword[] = "tundra";

// The client path of a host path on drive C:, which is the host's root.
std::string clientPath(const std::string &host) {
  std::string p = "C:" + host;
  for (char &ch : p)
    if (ch == '/') ch = '\\';
  return p;
}

std::string fakeFolder(const char *variant) {
  const char *bin = std::getenv("VLD_TEST_BINARY_DIR");
  return std::string(bin ? bin : ".") + "/tests/fakeplox/" + variant;
}

class SslMethod : public MethodTest {
 protected:
  SslMethod() : MethodTest(COMM_TCPIP_SSL) {}
  void SetUp() override {
    MethodTest::SetUp();
    ASSERT_TRUE(rings_.writeOwnRing(clientRing.c_str(), kDeliveredPassword));
    ASSERT_TRUE(rings_.writeTrustingRing(serverRing.c_str(), kServerPassword));
    ASSERT_EQ(vldsrv::sslServerInit(serverRing, kServerPassword), 0);
    std::snprintf(values()->vd_dir, sizeof values()->vd_dir, "%s", folder.c_str());
    sessSetTraceFlags(uint64_t{1} << TF_COMM);
  }
  void startSslServer() {
    startServer([this] {
      auto l = vldsrv::newSslListener();
      ssl_ = l.get();
      return l;
    });
  }
  // A session on method 13 whose communication object carries the TCP/IP
  // block of the options, pointed at the SSL listener; null when its start
  // failed (then startRc tells why).
  sessObj *newSslSession() {
    std::snprintf(values()->tcpServerAddr, sizeof values()->tcpServerAddr, "%s", "127.0.0.1");
    values()->tcpPortNum = ssl_ ? ssl_->port() : 1500;
    sessions.emplace_back(sessNew(values()));
    sessObj *s = sessions.back().get();
    if (!s) return nullptr;
    s->sessSetConnParams(s, values()->tcpServerAddr, static_cast<uint32_t>(values()->tcpPortNum),
                         values()->machineName, COMM_TCPIP_SSL, 1, values()->language);
    startRc = s->sessInit(s);
    if (startRc != 0) return nullptr;
    startRc = setCommInfo(s->sessGetCommObj(s), values(), COMM_TCPIP);
    if (startRc != 0) return nullptr;
    return s;
  }

  vldtest::TempDir drive_;
  const std::string folder = clientPath(drive_.path());
  const std::string clientRing = folder + "\\certkey.kyr";
  const std::string serverRing = folder + "\\server.kyr";
  vldtest::ScopedEnv libpath_{"VLDPLAT_LIBPATH", PLOXSTUB_DIR};
  ploxtest::Rings rings_;
  vldsrv::SslListenerPort *ssl_ = nullptr;
  int startRc = 0;
};

TEST_F(SslMethod, SignOnPingSignOffOverSsl) {
  startSslServer();
  LogCapture log;
  sessObj *S = newSslSession();
  ASSERT_NE(S, nullptr) << startRc;
  ASSERT_EQ(S->sessOpen(S), 0);
  ASSERT_EQ(signOn(S), 0);
  ASSERT_TRUE(S->sessIsSignedOn(S));
  ASSERT_EQ(cuPing(S), 0);
  // A verb larger than one SSL record each way.
  const vldsrv::Bytes request = bigVerb(40 * 1024, 5), reply = bigVerb(40 * 1024 + 7, 6);
  server->replyWith(0x1000, reply);
  uint8_t *vb = S->sessGetVerbBuffer(S);
  std::memcpy(vb, request.data(), request.size());
  ASSERT_EQ(S->sessSendVerb(S, vb), 0);
  ASSERT_EQ(S->sessRecvVerb(S, vb), 0);
  EXPECT_EQ(vldsrv::Bytes(vb, vb + reply.size()), reply);
  ASSERT_EQ(S->sessClose(S), 0);
  ASSERT_TRUE(server->waitClosed(1));
  EXPECT_EQ(server->lastClose(), "signoff");
  EXPECT_EQ(countVerb(*server, "C:Ping"), 1);
  EXPECT_EQ(countVerb(*server, "S:Ping"), 1);
  EXPECT_EQ(listener->connectionsRelayed(), 1);
  EXPECT_TRUE(log.has("new_SslGlobalObj(): Using keyring file '" + clientRing + "'.", false));
  EXPECT_TRUE(log.has("new_SslSocketObj(): SSLV3 connection", false));
  EXPECT_FALSE(log.has(kDeliveredPassword, false));
  EXPECT_FALSE(log.has(kDeliveredPassword, true));
}

TEST_F(SslMethod, LibraryWithoutAnEntryPointFailsWithMinus50AndALaterLoadTriesAgain) {
  startSslServer();
  {
    vldtest::ScopedEnv incomplete("VLDPLAT_LIBPATH", fakeFolder("noclose"));
    LogCapture log;
    EXPECT_EQ(newSslSession(), nullptr);
    EXPECT_EQ(startRc, RC_COMM_SOCKET_ERROR);
    EXPECT_TRUE(log.has("psPloxInit(): Error loading one or more functions from 'ploxstub.dll'.", true));
  }
  sessObj *S = newSslSession();
  ASSERT_NE(S, nullptr) << startRc;
  ASSERT_EQ(S->sessOpen(S), 0);
  ASSERT_EQ(signOn(S), 0);
  ASSERT_EQ(S->sessClose(S), 0);
  EXPECT_EQ(listener->connectionsRelayed(), 1);
}

TEST_F(SslMethod, WrongKeyRingPasswordIsReportedWithoutThePassword) {
  vldtest::ScopedEnv wrong("VLD_KEYRING_PASSWORD", "not the one");
  LogCapture log;
  EXPECT_EQ(newSslSession(), nullptr);
  EXPECT_EQ(startRc, RC_COMM_SOCKET_ERROR);
  EXPECT_TRUE(log.has("new_SslGlobalObj(): The password for keyring file '" + clientRing + "' is in invalid.", true));
  EXPECT_FALSE(log.has("not the one", true));
  EXPECT_FALSE(log.has("not the one", false));
}

// A library that refuses the key ring is unloaded again at once (nothing
// else would unload it), and the next start loads it afresh.
TEST_F(SslMethod, LibraryRefusingTheKeyRingIsUnloadedAndLoadedAgainLater) {
  const std::string fake = fakeFolder("complete");
  vldtest::ScopedEnv stand_in("VLDPLAT_LIBPATH", fake);
  auto loaded = [&] {
    void *h = dlopen((fake + "/libploxstub.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
  };
  {
    vldtest::ScopedEnv refuse("FAKEPLOX_INIT_RESULT", "2");
    LogCapture log;
    EXPECT_EQ(newSslSession(), nullptr);
    EXPECT_EQ(startRc, RC_COMM_SOCKET_ERROR);
    EXPECT_TRUE(log.has("new_SslGlobalObj(): Error opening keyring file '" + clientRing + "'.", true));
    EXPECT_FALSE(loaded());
  }
  vldtest::ScopedEnv accept("FAKEPLOX_INIT_RESULT", "0");
  EXPECT_NE(newSslSession(), nullptr) << startRc;
  EXPECT_TRUE(loaded());
}

// A handshake the server side refuses: the open fails with -50 and the
// connection is gone.
TEST_F(SslMethod, HandshakeRefusedByTheServerFailsTheOpen) {
  // The server's ring trusts nobody now: the client's certificate fails.
  ASSERT_TRUE(rings_.writeOwnRing(serverRing.c_str(), kServerPassword));
  ASSERT_EQ(vldsrv::sslServerInit(serverRing, kServerPassword), 0);
  startSslServer();
  LogCapture log;
  sessObj *S = newSslSession();
  ASSERT_NE(S, nullptr) << startRc;
  EXPECT_EQ(S->sessOpen(S), RC_COMM_SOCKET_ERROR);
  EXPECT_TRUE(log.has("new_SslSocketObj(): Error ", true));
  EXPECT_EQ(listener->connectionsRelayed(), 0);
}

} // namespace

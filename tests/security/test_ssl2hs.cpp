// SSL 2.0 handshake product to product over loopback TCP: every kind, with
// and without a certificate request, application data afterwards, session
// resumption inside the timeout and not after it, and the refusals (no
// common kind, malformed hello, refused certificates, a long client key).
// The certificate checker is the test's own: it accepts the certificates it
// was told to trust.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>

#include "pkcs1.h"
#include "sec_test_support.h"
#include "ssl2hs.h"
#include "ssl2kind.h"
#include "ssl_support.h"
#include "sslcache.h"
#include "x509.h"
#include "x509trust.h"

using sectest::Bytes;
using namespace ssltest;

namespace {

time_t g_now = 2000000;
time_t testClock() { return g_now; }

struct Credentials {
  sectool::Workdir dir;
  PKCS1_KeyCell *serverKey = nullptr, *clientKey = nullptr, *bigKey = nullptr;
  std::string serverCert, clientCert, bigCert;
  Credentials() {
    EXPECT_TRUE(dir.makeSelfSigned("s", "/CN=server/C=US", "-md5", 30, 512));
    EXPECT_TRUE(dir.makeSelfSigned("c", "/CN=client/C=US", "-md5", 30, 512));
    EXPECT_TRUE(dir.makeSelfSigned("b", "/CN=big/C=US", "-md5", 30, 1024));
    serverKey = dir.loadPrivateKey("s.key");
    clientKey = dir.loadPrivateKey("c.key");
    bigKey = dir.loadPrivateKey("b.key");
    serverCert = sectool::readFile(dir.file("s.der"));
    clientCert = sectool::readFile(dir.file("c.der"));
    bigCert = sectool::readFile(dir.file("b.der"));
  }
  ~Credentials() {
    PKCS1_DestroyKey(serverKey);
    PKCS1_DestroyKey(clientKey);
    PKCS1_DestroyKey(bigKey);
  }
};

class Ssl2Handshake : public ::testing::Test {
 protected:
  static Credentials *creds;
  static void SetUpTestSuite() { creds = new Credentials; }
  static void TearDownTestSuite() {
    delete creds;
    creds = nullptr;
  }
  void SetUp() override {
    SSL_SetCertificateChecker(trustedOnly);
    SSL_SetCacheClock(testClock);
    SSL_ResetSessionCaches("246");
    SSL2_SetSessionTimeout(100);
    trusted = {creds->serverCert, creds->clientCert, creds->bigCert};
  }
  void TearDown() override {
    SSL_SetCertificateChecker(nullptr);
    SSL_SetCacheClock(nullptr);
    SSL_ResetSessionCaches(nullptr);
  }

  struct Run {
    TcpPair tcp;
    SSLConnection *client = nullptr, *server = nullptr;
    int clientRc = 1, serverRc = 1;
    ~Run() {
      // Own keys belong to the fixture; the connections must not free them.
      for (SSLConnection *c : {client, server}) {
        if (c == nullptr) continue;
        c->ownKey = nullptr;
        c->clientKey = nullptr;
        SSL_Destroy(c);
      }
    }
  };

  // One handshake; the client has credentials when withClientCert is set.
  void handshake(Run &r, int type, bool withClientCert, bool bigClient = false) {
    r.client = SSL_Create(uint32_t(r.tcp.client), SSL_MODE_PROTECT);
    r.server = SSL_Create(uint32_t(r.tcp.server), SSL_MODE_PROTECT);
    for (SSLConnection *c : {r.client, r.server}) {
      c->readCallback = plainRead;
      c->writeCallback = plainWrite;
    }
    r.server->ownKey = creds->serverKey;
    SSL_SetBytes(&r.server->serverCert, reinterpret_cast<const uint8_t *>(creds->serverCert.data()),
                 uint32_t(creds->serverCert.size()));
    if (withClientCert) {
      const std::string &cert = bigClient ? creds->bigCert : creds->clientCert;
      r.client->clientKey = bigClient ? creds->bigKey : creds->clientKey;
      SSL_SetBytes(&r.client->clientCert, reinterpret_cast<const uint8_t *>(cert.data()), uint32_t(cert.size()));
    }
    std::thread server([&] {
      r.serverRc = SSL_Handshake(r.server, type);
      if (r.serverRc < 0) shutdown(r.tcp.server, SHUT_RDWR);
    });
    r.clientRc = SSL_Handshake(r.client, 0);
    if (r.clientRc < 0) shutdown(r.tcp.client, SHUT_RDWR);
    server.join();
  }
};
Credentials *Ssl2Handshake::creds = nullptr;

void expectDataFlows(SSLConnection *from, SSLConnection *to, const std::string &text) {
  ASSERT_EQ(SSL_Write(from, reinterpret_cast<const uint8_t *>(text.data()), uint32_t(text.size())),
            int(text.size()));
  // A read delivers at most one record's data.
  std::string got(text.size(), '\0');
  for (size_t at = 0; at < got.size();) {
    int n = SSL_Read(to, reinterpret_cast<uint8_t *>(got.data()) + at, uint32_t(got.size() - at));
    ASSERT_GT(n, 0);
    at += size_t(n);
  }
  EXPECT_EQ(got, text);
}

TEST_F(Ssl2Handshake, EveryKindWithAndWithoutCertificateRequest) {
  for (const char *kinds : {"2", "4", "6"}) {
    for (int type : {1, 2}) {
      SSL_ResetSessionCaches(kinds);
      Run r;
      handshake(r, type, true);
      ASSERT_EQ(r.clientRc, 0) << kinds << " type " << type;
      ASSERT_EQ(r.serverRc, 0) << kinds << " type " << type;
      EXPECT_EQ(r.client->cipherKind[0], kinds[0] - '0');
      EXPECT_EQ(r.client->resumed, 0);
      EXPECT_EQ(r.server->certRequested, type == 2 ? 1 : 0);
      // The server holds the client's certificate only when it asked for it.
      EXPECT_EQ(r.server->peerCertLen, type == 2 ? creds->clientCert.size() : 0u);
      EXPECT_EQ(r.client->peerCertLen, creds->serverCert.size());
      expectDataFlows(r.client, r.server, "to the server " + std::string(kinds));
      expectDataFlows(r.server, r.client, std::string(20000, 'z'));
    }
  }
}

TEST_F(Ssl2Handshake, ClientWithoutCertificateAnswersNoCertificate) {
  Run r;
  handshake(r, 2, false);
  ASSERT_EQ(r.clientRc, 0);
  ASSERT_EQ(r.serverRc, 0);
  EXPECT_EQ(r.server->peerCertLen, 0u);
  // No certificate, no summary: a caller testing the summary sees that the
  // client did not authenticate.
  EXPECT_EQ(r.server->certInfo, nullptr);
  expectDataFlows(r.client, r.server, "anonymous");
}

TEST_F(Ssl2Handshake, SessionResumesInsideTheTimeoutAndNotAfter) {
  {
    Run first;
    handshake(first, 1, false);
    ASSERT_EQ(first.clientRc, 0);
    ASSERT_EQ(first.serverRc, 0);
  }
  g_now += 100;
  {
    Run again;
    handshake(again, 1, false);
    ASSERT_EQ(again.clientRc, 0);
    ASSERT_EQ(again.serverRc, 0);
    EXPECT_EQ(again.client->resumed, 1);
    EXPECT_EQ(again.server->resumed, 1);
    expectDataFlows(again.client, again.server, "resumed");
  }
  g_now += 101;
  Run late;
  handshake(late, 1, false);
  ASSERT_EQ(late.clientRc, 0);
  ASSERT_EQ(late.serverRc, 0);
  EXPECT_EQ(late.client->resumed, 0);
  EXPECT_EQ(late.server->resumed, 0);
}

TEST_F(Ssl2Handshake, UntrustedServerCertificateIsRefused) {
  trusted.erase(creds->serverCert);
  Run r;
  handshake(r, 1, false);
  EXPECT_EQ(r.clientRc, SSL_ERR_VERIFY);
  EXPECT_EQ(r.serverRc, SSL_ERR_HANDSHAKE);  // ERROR 4 where the master key belongs
  // Without a checker of its own the trust module judges: a self-signed
  // certificate that is not a trusted root does not pass.
  SSL_SetCertificateChecker(nullptr);
  Run none;
  handshake(none, 1, false);
  EXPECT_EQ(none.clientRc, X509_NOT_TRUSTED);
}

TEST_F(Ssl2Handshake, ClientKeyOver512BitsIsRefused) {
  Run r;
  handshake(r, 2, true, true);
  EXPECT_EQ(r.serverRc, SSL_ERR_NO_CIPHER);
  EXPECT_LT(r.clientRc, 0);
}

TEST_F(Ssl2Handshake, ServerRefusesHellosItCannotServe) {
  struct Case {
    Bytes hello;
    Bytes reply;
    int rc;
  } cases[] = {
      // Only a kind outside the list: ERROR 1.
      {{1, 0, 2, 0, 3, 0, 0, 0, 16, 1, 0, 0x80, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
       {0x80, 3, 0, 0, 1}, SSL_ERR_NO_CIPHER},
      // An empty challenge: ERROR 0xFFF0.
      {{1, 0, 2, 0, 3, 0, 0, 0, 0, 2, 0, 0x80}, {0x80, 3, 0, 0xFF, 0xF0}, SSL_ERR_HANDSHAKE},
      // Not a CLIENT-HELLO.
      {{2, 0, 2, 0, 3, 0, 0, 0, 0, 2, 0, 0x80}, {0x80, 3, 0, 0xFF, 0xF0}, SSL_ERR_HANDSHAKE},
  };
  for (const Case &c : cases) {
    TcpPair tcp;
    SSLConnection *server = SSL_Create(uint32_t(tcp.server), SSL_MODE_PROTECT);
    server->readCallback = plainRead;
    server->writeCallback = plainWrite;
    // The two-byte record header, then the hello.
    Bytes rec(c.hello.size() + 2);
    rec[0] = 0x80;
    rec[1] = uint8_t(c.hello.size());
    std::copy(c.hello.begin(), c.hello.end(), rec.begin() + 2);
    writeRaw(tcp.client, rec);
    EXPECT_EQ(SSL_Handshake(server, 1), c.rc);
    EXPECT_EQ(readRaw(tcp.client, 5), c.reply);
    SSL_Destroy(server);
  }
}

}  // namespace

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
#include <random>
#include <set>
#include <string>
#include <thread>

#include "pkcs1.h"
#include "sec_test_support.h"
#include "ssl2hs.h"
#include "ssl2kind.h"
#include "ssl_support.h"
#include "sslcache.h"
#include "sslmsg.h"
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

  // A server on one end of a connection whose other end the test speaks
  // SSL 2.0 on by hand: the client's messages go out in clear records.
  struct BareServer {
    TcpPair tcp;
    SSLConnection *s = nullptr;
    int rc = 1;
    std::thread thread;
    explicit BareServer(const Credentials &c) {
      s = SSL_Create(uint32_t(tcp.server), SSL_MODE_PROTECT);
      s->readCallback = plainRead;
      s->writeCallback = plainWrite;
      s->ownKey = c.serverKey;
      SSL_SetBytes(&s->serverCert, reinterpret_cast<const uint8_t *>(c.serverCert.data()),
                   uint32_t(c.serverCert.size()));
      thread = std::thread([this] {
        rc = SSL_Handshake(s, 1);
        shutdown(tcp.server, SHUT_WR);  // what the server sent is all there is
      });
    }
    ~BareServer() {
      if (thread.joinable()) thread.join();
      s->ownKey = nullptr;
      SSL_Destroy(s);
    }
    void sendClear(SSL_Message &m) {
      Bytes rec{uint8_t(0x80 | m.len >> 8), uint8_t(m.len)};
      rec.insert(rec.end(), m.data, m.data + m.len);
      SSL_FreeMessage(&m);
      writeRaw(tcp.client, rec);
    }
    // A CLIENT-HELLO offering the one kind; true when a SERVER-HELLO came back.
    bool hello(const uint8_t kind[3]) {
      Bytes challenge(16, 0x11);
      SSL2_ClientHello ch{SSL2_VERSION, {kind, 3}, {nullptr, 0}, {challenge.data(), 16}};
      SSL_Message m{};
      if (SSL2_BuildClientHello(&m, &ch) != 0) return false;
      sendClear(m);
      RawRecord answer = readRecord2(tcp.client);
      return !answer.body.empty() && answer.body[0] == SSL2_MT_SERVER_HELLO;
    }
    void masterKey(const uint8_t kind[3], const Bytes &encrypted) {
      Bytes keyArg(8, 0x22);
      SSL2_ClientMasterKey cmk{{kind[0], kind[1], kind[2]}, {nullptr, 0},
                               {encrypted.data(), uint32_t(encrypted.size())}, {keyArg.data(), 8}};
      SSL_Message m{};
      ASSERT_EQ(SSL2_BuildClientMasterKey(&m, &cmk), 0);
      sendClear(m);
    }
  };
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

// A CLIENT-MASTER-KEY naming a kind that the server's hello did not offer
// (the hello offered DES only) gets ERROR 1 and no SERVER-VERIFY, whether
// the server knows the kind or not.
TEST_F(Ssl2Handshake, ServerRefusesAMasterKeyOfAKindItDidNotOffer) {
  const uint8_t des[3] = {0x06, 0x00, 0x40};
  const uint8_t notOffered[][3] = {{0x01, 0x00, 0x80}, {0x07, 0x00, 0xC0}, {0x55, 0x01, 0x02}};
  for (const uint8_t *kind : notOffered) {
    SCOPED_TRACE(std::to_string(kind[0]));
    BareServer server(*creds);
    ASSERT_TRUE(server.hello(des));
    server.masterKey(kind, rawEncrypt(creds->serverCert, Bytes(64, 0x01)));
    server.thread.join();
    EXPECT_EQ(server.rc, SSL_ERR_NO_CIPHER);
    EXPECT_EQ(readRaw(server.tcp.client, 5), (Bytes{0x80, 3, 0, 0, 1}));
  }
}

// A client whose CLIENT-MASTER-KEY block is good and blocks that are wrong
// in each way a padding oracle would tell apart (block type 1, no separator
// after the padding, a 7-byte secret for the 8-byte DES key, a random block)
// sees the same thing from the server every time, a few hundred times over:
// its SERVER-VERIFY, and after the client's finished message (garbage here,
// as the client cannot know the key of a bad block) the end of the
// connection, with the same result on the server.
TEST_F(Ssl2Handshake, ServerAnswersEveryMasterKeyBlockAlikeUntilFinished) {
  constexpr int kTries = 200;
  constexpr size_t kSize = 64;  // the 512-bit server key
  const uint8_t des[3] = {0x06, 0x00, 0x40};
  std::mt19937 rng(85);
  auto nonzero = [&] { return uint8_t(1 + rng() % 255); };
  // 00 type, nonzero padding, 00 (unless left out), the secret.
  auto block = [&](uint8_t type, size_t secretLen, bool separator) {
    Bytes b(kSize);
    b[0] = 0;
    b[1] = type;
    for (size_t i = 2; i < kSize; ++i) b[i] = nonzero();
    if (separator) b[kSize - secretLen - 1] = 0;
    return rawEncrypt(creds->serverCert, b);
  };
  enum Kind { kGood, kBlockType, kNoSeparator, kShortSecret, kRandom };
  const char *names[] = {"good block", "block type 1", "no separator", "secret of 7 bytes", "random block"};
  std::string first;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    for (int kind = kGood; kind <= kRandom; ++kind) {
      SCOPED_TRACE(std::string(names[kind]) + ", try " + std::to_string(attempt));
      Bytes encrypted;
      switch (kind) {
      case kGood: encrypted = block(2, 8, true); break;
      case kBlockType: encrypted = block(1, 8, true); break;
      case kNoSeparator: encrypted = block(2, 8, false); break;
      case kShortSecret: encrypted = block(2, 7, true); break;
      default:
        // Below the modulus: the top byte is 0.
        encrypted.assign(kSize, 0);
        for (size_t i = 1; i < kSize; ++i) encrypted[i] = uint8_t(rng());
      }
      ASSERT_EQ(encrypted.size(), kSize);
      BareServer server(*creds);
      ASSERT_TRUE(server.hello(des));
      server.masterKey(des, encrypted);
      TcpPair &tcp = server.tcp;
      std::string answer;
      RawRecord verify = readRecord2(tcp.client);
      answer += "record of " + std::to_string(verify.header.size()) + "+" + std::to_string(verify.body.size());
      // A finished message under keys the client made up: MAC, 17 bytes and
      // 7 bytes of padding, enciphered.
      Bytes finished{0x00, 40, 7};
      for (int i = 0; i < 40; ++i) finished.push_back(uint8_t(rng()));
      writeRaw(tcp.client, finished);
      server.thread.join();
      Bytes rest = readRaw(tcp.client, 1);
      answer += "; then " + std::to_string(rest.size()) + " bytes; result " + std::to_string(server.rc);
      EXPECT_LT(server.rc, 0);
      if (first.empty()) first = answer;
      EXPECT_EQ(answer, first);
      if (HasFailure()) return;
    }
  }
}

}  // namespace

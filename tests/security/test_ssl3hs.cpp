// SSL 3.0 handshake product to product over loopback TCP: every suite with
// and without a certificate request, with a short and a long server key
// (the temporary key of export suites), application data afterwards, the
// session cache inside and after its timeout, renegotiation, the SSL 2.0
// fallback of a mixed-mode server, and the refusals (suite not offered,
// untrusted self-signed certificate, client role in the wrong mode). Peers
// that are not the product are scripted on the raw socket, among them a
// client whose key exchange blocks are wrong in each way a padding oracle
// would tell apart.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "pkcs1.h"
#include "sec_test_support.h"
#include "ssl2hs.h"
#include "ssl2kind.h"
#include "ssl3hs.h"
#include "ssl3suite.h"
#include "ssl_support.h"
#include "sslcache.h"
#include "sslmsg.h"
#include "x509.h"
#include "x509trust.h"

using sectest::Bytes;
using namespace ssltest;

namespace {

time_t g_now = 3000000;
time_t testClock() { return g_now; }

const uint8_t *u8(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

class Ssl3Handshake : public ::testing::Test {
 protected:
  static ServerCredentials *creds;
  static void SetUpTestSuite() {
    creds = new ServerCredentials;
    ASSERT_EQ(SSL3_MakeTemporaryKey(), 0);
  }
  static void TearDownTestSuite() {
    SSL3_SetTemporaryKey(nullptr);
    delete creds;
    creds = nullptr;
  }
  void SetUp() override {
    SSL_SetCertificateChecker(trustedOnly);
    SSL_SetCacheClock(testClock);
    SSL_ResetSessionCaches("246");
    SSL3_SetSessionTimeout(600);
    trusted = {creds->shortCert, creds->longCert, creds->clientCert};
  }
  void TearDown() override {
    SSL_SetCertificateChecker(nullptr);
    SSL_SetCacheClock(nullptr);
    SSL_ResetSessionCaches(nullptr);
    SSL_SetVersionsAll(0);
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
        SSL3_Destroy(c, 1);
      }
    }
  };

  SSLConnection *make(int fd) {
    SSLConnection *c = SSL3_Create(uint32_t(fd), SSL_MODE_PROTECT);
    c->readCallback = plainRead;
    c->writeCallback = plainWrite;
    return c;
  }

  // A server on fd for suite 09 with the short key and its certificate; the
  // key stays the fixture's (clear ownKey before destroying).
  SSLConnection *shortServer(int fd) {
    SSLConnection *s = make(fd);
    EXPECT_EQ(SSL3_SetCipherSuites(s, "09"), 2);
    s->ownKey = creds->shortKey;
    SSL_SetBytes(&s->serverCert, u8(creds->shortCert), uint32_t(creds->shortCert.size()));
    return s;
  }

  void prepare(Run &r, const char *clientSuites, const char *serverSuites, bool longServer,
               bool withClientCert) {
    r.client = make(r.tcp.client);
    r.server = make(r.tcp.server);
    ASSERT_GE(SSL3_SetCipherSuites(r.client, clientSuites), 0);
    ASSERT_GE(SSL3_SetCipherSuites(r.server, serverSuites), 0);
    r.server->ownKey = longServer ? creds->longKey : creds->shortKey;
    const std::string &cert = longServer ? creds->longCert : creds->shortCert;
    SSL_SetBytes(&r.server->serverCert, u8(cert), uint32_t(cert.size()));
    if (withClientCert) {
      r.client->clientKey = creds->clientKey;
      SSL_SetBytes(&r.client->clientCert, u8(creds->clientCert), uint32_t(creds->clientCert.size()));
    }
  }

  void handshake(Run &r, int type, const char *clientSuites, const char *serverSuites,
                 bool longServer = false, bool withClientCert = true) {
    prepare(r, clientSuites, serverSuites, longServer, withClientCert);
    std::thread server([&] {
      r.serverRc = SSL3_Handshake(r.server, type);
      if (r.serverRc < 0) shutdown(r.tcp.server, SHUT_RDWR);
    });
    r.clientRc = SSL3_Handshake(r.client, 0);
    if (r.clientRc < 0) shutdown(r.tcp.client, SHUT_RDWR);
    server.join();
  }
};
ServerCredentials *Ssl3Handshake::creds = nullptr;

void expectDataFlows(SSLConnection *from, SSLConnection *to, const std::string &text) {
  ASSERT_EQ(SSL3_Write(from, u8(text), uint32_t(text.size())), int(text.size()));
  std::string got(text.size(), '\0');
  for (size_t at = 0; at < got.size();) {
    int n = SSL3_Read(to, reinterpret_cast<uint8_t *>(got.data()) + at, uint32_t(got.size() - at));
    ASSERT_GT(n, 0);
    at += size_t(n);
  }
  EXPECT_EQ(got, text);
}

uint16_t suiteOf(const SSLConnection *c) { return uint16_t(c->suite[0] << 8 | c->suite[1]); }

TEST_F(Ssl3Handshake, EverySuiteEveryTypeBothKeySizes) {
  const struct {
    const char *text;
    uint16_t suite;
  } suites[] = {{"01", 0x0001}, {"02", 0x0002}, {"03", 0x0003}, {"06", 0x0006}, {"09", 0x0009}};
  for (const auto &s : suites) {
    for (int type : {1, 2}) {
      for (bool longServer : {false, true}) {
        SCOPED_TRACE(std::string(s.text) + " type " + std::to_string(type) + (longServer ? " long" : " short"));
        Run r;
        handshake(r, type, s.text, "0102030609", longServer);
        ASSERT_EQ(r.clientRc, 0);
        ASSERT_EQ(r.serverRc, 0);
        EXPECT_EQ(suiteOf(r.client), s.suite);
        EXPECT_EQ(suiteOf(r.server), s.suite);
        EXPECT_EQ(r.client->state, SSL3_STATE_OPEN);
        // The temporary key goes out only for an export suite over a long key.
        bool exportKx = longServer && (s.suite == 0x0003 || s.suite == 0x0006);
        EXPECT_EQ(r.server->useTempKey, exportKx ? 1 : 0);
        EXPECT_EQ(PKCS1_PublicKeyBits(r.client->peerKey), exportKx || !longServer ? 512 : 1024);
        EXPECT_EQ(r.server->certRequested, type == 2 ? 1 : 0);
        EXPECT_EQ(r.server->peerCertLen, type == 2 ? creds->clientCert.size() : 0u);
        ASSERT_NE(r.client->certInfo, nullptr);
        EXPECT_STREQ(r.client->certInfo->subjectCN, longServer ? "longserver" : "server");
        expectDataFlows(r.client, r.server, "to the server");
        expectDataFlows(r.server, r.client, std::string(40000, 'z'));
      }
    }
  }
}

// Each side writes its records of a flight one after the other (the
// server's change_cipher_spec and Finished a round trip apart): both
// sockets send each record at once instead of holding the next for the
// peer's delayed acknowledgement.
TEST_F(Ssl3Handshake, SocketsSendEachRecordAtOnce) {
  Run r;
  handshake(r, 1, "09", "09");
  ASSERT_EQ(r.serverRc, 0);
  auto noDelay = [](int fd) {
    int on = -1;
    socklen_t len = sizeof on;
    EXPECT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
    return on;
  };
  EXPECT_NE(noDelay(r.tcp.server), 0);
  EXPECT_NE(noDelay(r.tcp.client), 0);
}

TEST_F(Ssl3Handshake, ServerTakesTheClientsOrder) {
  Run r;
  handshake(r, 1, "0903", "0309");
  ASSERT_EQ(r.clientRc, 0);
  EXPECT_EQ(suiteOf(r.server), 0x0009);
}

TEST_F(Ssl3Handshake, NoCommonSuiteFailsBothSides) {
  Run r;
  handshake(r, 1, "03", "09");
  EXPECT_EQ(r.serverRc, SSL_ERR_NO_CIPHER);
  EXPECT_EQ(r.clientRc, SSL_ERR_IO);  // the fatal handshake_failure alert
}

TEST_F(Ssl3Handshake, ClientWithoutCertificateSendsNoCertificateWarning) {
  Run r;
  handshake(r, 2, "09", "09", false, false);
  ASSERT_EQ(r.clientRc, 0);
  ASSERT_EQ(r.serverRc, 0);
  EXPECT_EQ(r.server->peerCertLen, 0u);
  // No certificate, no summary: a caller testing the summary sees that the
  // client did not authenticate.
  EXPECT_EQ(r.server->certInfo, nullptr);
  expectDataFlows(r.client, r.server, "anonymous");
}

TEST_F(Ssl3Handshake, SessionIsCachedInsideTheTimeoutAndNotAfter) {
  std::string id;
  {
    Run first;
    handshake(first, 1, "09", "09");
    ASSERT_EQ(first.clientRc, 0);
    ASSERT_EQ(first.serverRc, 0);
    ASSERT_EQ(first.server->sessionId.len, 32u);
    id.assign(reinterpret_cast<char *>(first.server->sessionId.data), 32);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(first.client->sessionId.data), first.client->sessionId.len), id);
  }
  g_now += 600;
  {
    Run probe;
    probe.server = make(probe.tcp.server);
    ASSERT_EQ(SSL3_CacheFind(probe.server, u8(id), 32), 1);
    EXPECT_EQ(probe.server->cache3.suite[1], 0x09);
    EXPECT_EQ(probe.server->cache3.masterSecret.len, 48u);
  }
  g_now += 1;
  Run late;
  late.server = make(late.tcp.server);
  EXPECT_EQ(SSL3_CacheFind(late.server, u8(id), 32), 0);
}

TEST_F(Ssl3Handshake, RenegotiationOnAnOpenConnection) {
  Run r;
  handshake(r, 2, "03", "0309", true);
  ASSERT_EQ(r.clientRc, 0);
  ASSERT_EQ(r.serverRc, 0);
  ASSERT_EQ(SSL3_SetCipherSuites(r.client, "09"), 2);
  ASSERT_EQ(SSL3_SendHelloRequest(r.server), 0);
  int serverRc = 1;
  std::thread server([&] { serverRc = SSL3_Read(r.server, nullptr, 0); });
  uint8_t none = 0;
  int clientRc = SSL3_Read(r.client, &none, 0);
  server.join();
  ASSERT_EQ(clientRc, 0);
  ASSERT_EQ(serverRc, 0);
  EXPECT_EQ(suiteOf(r.client), 0x0009);
  EXPECT_EQ(suiteOf(r.server), 0x0009);
  // The new handshake starts from scratch: no certificate request this time.
  EXPECT_EQ(r.server->peerCertLen, 0u);
  EXPECT_EQ(r.server->useTempKey, 0);
  expectDataFlows(r.client, r.server, "after renegotiation");
  expectDataFlows(r.server, r.client, "and back");
}

TEST_F(Ssl3Handshake, UntrustedSelfSignedServerIsRefusedByTheTrustModule) {
  SSL_SetCertificateChecker(nullptr);  // the trust module judges
  Run r;
  handshake(r, 1, "09", "09");
  EXPECT_EQ(r.clientRc, SSL_ERR_VERIFY);
  EXPECT_EQ(r.serverRc, SSL_ERR_IO);  // bad_certificate arrives as a fatal alert
}

TEST_F(Ssl3Handshake, ClientRoleRefusedInMixedModeAndAfterFallback) {
  TcpPair tcp;
  SSLConnection *c = make(tcp.client);
  SSL_SetVersionsAll(1);
  EXPECT_EQ(SSL3_Handshake(c, 0), SSL_ERR_CLIENT_WITH_ALL);
  SSL_SetVersionsAll(0);
  c->v2Hello = 1;
  EXPECT_EQ(SSL3_Handshake(c, 0), SSL_ERR_VIOLATION);
  SSL3_Destroy(c, 1);
}

TEST_F(Ssl3Handshake, MixedModeServerFallsBackToSsl2) {
  Run r;
  r.client = SSL_Create(uint32_t(r.tcp.client), SSL_MODE_PROTECT);
  r.client->readCallback = plainRead;
  r.client->writeCallback = plainWrite;
  r.server = make(r.tcp.server);
  r.server->v2Hello = 1;
  r.server->ownKey = creds->shortKey;
  SSL_SetBytes(&r.server->serverCert, u8(creds->shortCert), uint32_t(creds->shortCert.size()));
  std::thread server([&] { r.serverRc = SSL3_Handshake(r.server, 1); });
  r.clientRc = SSL_Handshake(r.client, 0);
  server.join();
  ASSERT_EQ(r.clientRc, 0);
  ASSERT_EQ(r.serverRc, 0);
  EXPECT_EQ(r.server->state, SSL3_STATE_OPEN);
  EXPECT_EQ(r.server->v2Hello, 1);
  // Reads and writes go through the SSL 2.0 record layer.
  std::string text = "over ssl 2.0";
  ASSERT_EQ(SSL_Write(r.client, u8(text), uint32_t(text.size())), int(text.size()));
  std::string got(text.size(), '\0');
  ASSERT_EQ(SSL3_Read(r.server, reinterpret_cast<uint8_t *>(got.data()), uint32_t(got.size())), int(text.size()));
  EXPECT_EQ(got, text);
  ASSERT_EQ(SSL3_Write(r.server, u8(text), uint32_t(text.size())), int(text.size()));
  ASSERT_EQ(SSL_Read(r.client, reinterpret_cast<uint8_t *>(got.data()), uint32_t(got.size())), int(text.size()));
}

// ---- scripted peers ----

Bytes v2Hello(uint16_t version, std::initializer_list<uint32_t> specs) {
  Bytes m{SSL2_MT_CLIENT_HELLO, uint8_t(version >> 8), uint8_t(version), 0, uint8_t(3 * specs.size()), 0, 0, 0, 16};
  for (uint32_t s : specs) m.insert(m.end(), {uint8_t(s >> 16), uint8_t(s >> 8), uint8_t(s)});
  m.insert(m.end(), 16, 0xAB);
  Bytes rec{uint8_t(0x80 | (m.size() >> 8)), uint8_t(m.size())};
  rec.insert(rec.end(), m.begin(), m.end());
  return rec;
}

Bytes v3Hello(uint16_t version, uint16_t suite, const std::string &sessionId = "") {
  Bytes body{uint8_t(version >> 8), uint8_t(version)};
  body.insert(body.end(), 32, 0x11);
  body.push_back(uint8_t(sessionId.size()));
  body.insert(body.end(), sessionId.begin(), sessionId.end());
  body.insert(body.end(), {0, 2, uint8_t(suite >> 8), uint8_t(suite), 1, 0});
  Bytes msg{SSL3_MT_CLIENT_HELLO, 0, uint8_t(body.size() >> 8), uint8_t(body.size())};
  msg.insert(msg.end(), body.begin(), body.end());
  Bytes rec{SSL3_CT_HANDSHAKE, 3, 0, uint8_t(msg.size() >> 8), uint8_t(msg.size())};
  rec.insert(rec.end(), msg.begin(), msg.end());
  return rec;
}

TEST_F(Ssl3Handshake, HelloOfVersion30OrLaterGetsAnSsl3ServerHello) {
  const struct {
    const char *what;
    Bytes hello;
  } cases[] = {
      {"v2 format 3.0", v2Hello(0x0300, {0x000009, 0x060040})},
      {"v2 format 3.1", v2Hello(0x0301, {0x000009})},
      {"v3 format 3.1", v3Hello(0x0301, 0x0009)},
      {"v3 format 3.3", v3Hello(0x0303, 0x0009)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TcpPair tcp;
    SSLConnection *s = make(tcp.server);
    s->v2Hello = 1;  // mixed mode: an SSL 3.0 hello must still win
    s->ownKey = creds->shortKey;
    SSL_SetBytes(&s->serverCert, u8(creds->shortCert), uint32_t(creds->shortCert.size()));
    int rc = 1;
    std::thread server([&] { rc = SSL3_Handshake(s, 1); });
    writeRaw(tcp.client, c.hello);
    RawRecord rec = readRecord3(tcp.client);
    EXPECT_EQ(rec.type, SSL3_CT_HANDSHAKE);
    ASSERT_GE(rec.header.size(), 3u);
    EXPECT_EQ(rec.header[1], 3);
    EXPECT_EQ(rec.header[2], 0);
    ASSERT_GE(rec.body.size(), 6u);
    EXPECT_EQ(rec.body[0], SSL3_MT_SERVER_HELLO);
    EXPECT_EQ(rec.body[4], 3);  // server_version 3.0
    EXPECT_EQ(rec.body[5], 0);
    shutdown(tcp.client, SHUT_RDWR);
    server.join();
    EXPECT_LT(rc, 0);
    EXPECT_EQ(s->v2Hello, 0);
    s->ownKey = nullptr;
    SSL3_Destroy(s, 1);
  }
}

// A client hello naming a cached session gets a ServerHello with the same id
// and the server's change_cipher_spec at once; after the timeout the server
// makes a new session.
TEST_F(Ssl3Handshake, ServerResumesACachedSessionInsideTheTimeoutOnly) {
  std::string id;
  {
    Run first;
    handshake(first, 1, "09", "09");
    ASSERT_EQ(first.serverRc, 0);
    id.assign(reinterpret_cast<char *>(first.server->sessionId.data), first.server->sessionId.len);
  }
  for (int advance : {600, 1}) {
    SCOPED_TRACE(advance);
    g_now += advance;
    TcpPair tcp;
    SSLConnection *s = shortServer(tcp.server);
    int rc = 1;
    std::thread server([&] { rc = SSL3_Handshake(s, 1); });
    writeRaw(tcp.client, v3Hello(0x0300, 0x0009, id));
    RawRecord hello = readRecord3(tcp.client);
    ASSERT_GE(hello.body.size(), 39u + 32u);
    EXPECT_EQ(hello.body[0], SSL3_MT_SERVER_HELLO);
    ASSERT_EQ(hello.body[38], 32);
    std::string echoed(reinterpret_cast<char *>(hello.body.data()) + 39, 32);
    RawRecord next = readRecord3(tcp.client);
    if (advance == 600) {
      EXPECT_EQ(echoed, id);
      EXPECT_EQ(next.type, SSL3_CT_CHANGE_CIPHER_SPEC);
    } else {
      EXPECT_NE(echoed, id);
      EXPECT_EQ(next.type, SSL3_CT_HANDSHAKE);
      ASSERT_FALSE(next.body.empty());
      EXPECT_EQ(next.body[0], SSL3_MT_CERTIFICATE);
    }
    shutdown(tcp.client, SHUT_RDWR);
    server.join();
    EXPECT_EQ(s->resumed, advance == 600 ? 1 : 0);
    s->ownKey = nullptr;
    SSL3_Destroy(s, 1);
  }
}

// A server that answers the client's hello with a ServerHello of its own
// choosing.
TEST_F(Ssl3Handshake, ServerHelloNamingASuiteNotOfferedFailsCleanly) {
  for (uint16_t suite : {uint16_t(0x0009), uint16_t(0x0004), uint16_t(0x000A), uint16_t(0x1234)}) {
    SCOPED_TRACE(suite);
    TcpPair tcp;
    SSLConnection *c = make(tcp.client);
    ASSERT_EQ(SSL3_SetCipherSuites(c, "03"), 2);
    int rc = 1;
    std::thread client([&] { rc = SSL3_Handshake(c, 0); });
    Bytes head = readRaw(tcp.server, 2);
    ASSERT_EQ(head.size(), 2u);
    readRaw(tcp.server, size_t((head[0] & 0x7F) << 8 | head[1]));
    SSL3_ServerHello sh{SSL3_VERSION, {}, {nullptr, 0}, suite, 0};
    SSL_Message m{};
    ASSERT_EQ(SSL3_BuildServerHello(&m, &sh), 0);
    Bytes rec{SSL3_CT_HANDSHAKE, 3, 0, uint8_t(m.len >> 8), uint8_t(m.len)};
    rec.insert(rec.end(), m.data, m.data + m.len);
    SSL_FreeMessage(&m);
    writeRaw(tcp.server, rec);
    client.join();
    EXPECT_EQ(rc, SSL_ERR_NO_CIPHER);
    RawRecord alert = readRecord3(tcp.server);
    EXPECT_EQ(alert.type, SSL3_CT_ALERT);
    EXPECT_EQ(alert.body, (Bytes{SSL3_ALERT_FATAL, SSL3_AD_HANDSHAKE_FAILURE}));
    SSL3_Destroy(c, 1);
  }
}

// A scripted server's flight after the client's hello: ServerHello for the
// suite, its certificate, optionally a ServerKeyExchange, ServerHelloDone.
TEST_F(Ssl3Handshake, KeyExchangeRulesOfTheClient) {
  const struct {
    const char *what;
    uint16_t suite;
    bool keyExchange;
    int rc;
    Bytes alerts;
  } cases[] = {
      // Export key exchange over a long key needs the temporary key.
      {"export suite, long key, no key exchange", 0x0003, false, SSL_ERR_KEY_TOO_LONG,
       {SSL3_ALERT_FATAL, SSL3_AD_BAD_CERTIFICATE, SSL3_ALERT_WARNING, SSL3_AD_CLOSE_NOTIFY}},
      // A full-strength suite has no ServerKeyExchange.
      {"DES suite with a key exchange", 0x0009, true, SSL_ERR_PROTOCOL,
       {SSL3_ALERT_FATAL, SSL3_AD_UNEXPECTED_MESSAGE}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TcpPair tcp;
    SSLConnection *client = make(tcp.client);
    ASSERT_GE(SSL3_SetCipherSuites(client, "0309"), 4);
    int rc = 1;
    std::thread run([&] { rc = SSL3_Handshake(client, 0); });
    Bytes head = readRaw(tcp.server, 2);
    ASSERT_EQ(head.size(), 2u);
    readRaw(tcp.server, size_t((head[0] & 0x7F) << 8 | head[1]));
    Bytes flight;
    auto add = [&](SSL_Message &m) {
      flight.insert(flight.end(), m.data, m.data + m.len);
      SSL_FreeMessage(&m);
    };
    SSL3_ServerHello sh{SSL3_VERSION, {}, {nullptr, 0}, c.suite, 0};
    SSL_Message m{};
    ASSERT_EQ(SSL3_BuildServerHello(&m, &sh), 0);
    add(m);
    SSL_View cert{u8(creds->longCert), uint32_t(creds->longCert.size())};
    ASSERT_EQ(SSL3_BuildCertificate(&m, &cert, 1), 0);
    add(m);
    if (c.keyExchange) {
      const uint8_t one = 1;
      SSL3_ServerKeyExchange kx{{&one, 1}, {&one, 1}, {&one, 1}, 0};
      ASSERT_EQ(SSL3_BuildServerKeyExchange(&m, &kx), 0);
      add(m);
    }
    ASSERT_EQ(SSL3_BuildMessage(&m, SSL3_MT_SERVER_DONE, nullptr, 0), 0);
    add(m);
    Bytes rec{SSL3_CT_HANDSHAKE, 3, 0, uint8_t(flight.size() >> 8), uint8_t(flight.size())};
    rec.insert(rec.end(), flight.begin(), flight.end());
    writeRaw(tcp.server, rec);
    run.join();
    EXPECT_EQ(rc, c.rc);
    Bytes alerts;
    for (size_t i = 0; i < c.alerts.size(); i += 2) {
      RawRecord a = readRecord3(tcp.server);
      EXPECT_EQ(a.type, SSL3_CT_ALERT);
      alerts.insert(alerts.end(), a.body.begin(), a.body.end());
    }
    EXPECT_EQ(alerts, c.alerts);
    SSL3_Destroy(client, 1);
  }
}

// One record of a handshake message.
Bytes handshakeRecord(uint8_t type, const Bytes &body) {
  Bytes rec{SSL3_CT_HANDSHAKE, 3, 0, uint8_t((body.size() + 4) >> 8), uint8_t(body.size() + 4), type, 0,
            uint8_t(body.size() >> 8), uint8_t(body.size())};
  rec.insert(rec.end(), body.begin(), body.end());
  return rec;
}

// A client that sends a good key exchange block and blocks that are wrong
// in each way (no block at all, bad padding, a secret of the wrong length,
// version 2.0) sees the same thing from the server every time: its
// change_cipher_spec, and after the client's Finished (garbage here, as the
// client cannot know the secret of a bad block) the same alert, with the
// same result on the server.
TEST_F(Ssl3Handshake, ServerAnswersEveryKeyExchangeBlockAlikeUntilFinished) {
  const size_t size = 64;  // the 512-bit server key
  auto block = [&](uint8_t type, size_t secretLen, uint8_t major) {
    Bytes b(size, 0x3C);
    b[0] = 0;
    b[1] = type;
    b[size - secretLen - 1] = 0;
    b[size - secretLen] = major;
    b[size - secretLen + 1] = 0;
    return rawEncrypt(creds->shortCert, b);
  };
  const struct {
    const char *what;
    Bytes body;
  } cases[] = {
      {"good block", block(2, 48, 3)},
      {"not a block of the key", Bytes(size, 0xFF)},
      {"block type 1", block(1, 48, 3)},
      {"secret of 47 bytes", block(2, 47, 3)},
      {"version 2.0", block(2, 48, 2)},
  };
  std::vector<std::string> answers;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.body.size(), size);
    TcpPair tcp;
    SSLConnection *s = shortServer(tcp.server);
    int rc = 1;
    std::thread server([&] { rc = SSL3_Handshake(s, 1); });
    writeRaw(tcp.client, v3Hello(0x0300, 0x0009));
    // The server's flight up to ServerHelloDone.
    Bytes flight;
    auto hasDone = [&] {
      for (size_t at = 0; at + 4 <= flight.size(); at += 4 + (size_t(flight[at + 1]) << 16 | flight[at + 2] << 8 | flight[at + 3]))
        if (flight[at] == SSL3_MT_SERVER_DONE) return true;
      return false;
    };
    while (!hasDone()) {
      RawRecord r = readRecord3(tcp.client);
      ASSERT_EQ(r.type, SSL3_CT_HANDSHAKE);
      flight.insert(flight.end(), r.body.begin(), r.body.end());
    }
    writeRaw(tcp.client, handshakeRecord(SSL3_MT_CLIENT_KEY_EXCHANGE, c.body));
    std::string answer;
    RawRecord ccs = readRecord3(tcp.client);
    answer += "record " + std::to_string(ccs.type) + " of " + std::to_string(ccs.body.size()) + "; ";
    EXPECT_EQ(ccs.type, SSL3_CT_CHANGE_CIPHER_SPEC);
    // The client's change_cipher_spec and a Finished that cannot verify.
    writeRaw(tcp.client, {SSL3_CT_CHANGE_CIPHER_SPEC, 3, 0, 0, 1, 1});
    Bytes finished{SSL3_CT_HANDSHAKE, 3, 0, 0, 64};
    finished.insert(finished.end(), 64, 0xA5);
    writeRaw(tcp.client, finished);
    server.join();
    shutdown(tcp.server, SHUT_WR);  // what the server sent is all there is
    RawRecord alert = readRecord3(tcp.client);
    answer += "record " + std::to_string(alert.type) + " of " + std::to_string(alert.body.size()) +
              "; result " + std::to_string(rc);
    EXPECT_EQ(alert.type, SSL3_CT_ALERT);
    EXPECT_LT(rc, 0);
    answers.push_back(answer);
    s->ownKey = nullptr;
    SSL3_Destroy(s, 1);
  }
  for (size_t i = 1; i < answers.size(); ++i) EXPECT_EQ(answers[i], answers[0]) << cases[i].what;
}

}  // namespace

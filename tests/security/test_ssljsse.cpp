// SSL 3.0 against OpenJDK's JSSE as the independent peer, both ways round:
// JSSE as server for the product's client and JSSE as client of the
// product's server, for every suite both can run, with a short server key
// and with a long one (export key exchange with the temporary key), with a
// client certificate, and JSSE resuming a session inside the cache timeout
// and not after it. JSSE has no RC2 export suite (0x0006), so that suite is
// checked product to product only.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "pkcs1.h"
#include "ring_support.h"
#include "sec_test_support.h"
#include "ssl2hs.h"
#include "ssl3hs.h"
#include "ssl3suite.h"
#include "sslcache.h"
#include "ssl_support.h"
#include "webdb.h"
#include "x509.h"
#include "x509trust.h"

using namespace ssltest;

namespace {

time_t g_now = 4000000;
time_t testClock() { return g_now; }

const uint8_t *u8(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

struct Suite {
  const char *text;  // the product's suite text
  const char *jsse;  // JSSE's name
  uint16_t code;
};
const Suite kSuites[] = {
    {"01", "SSL_RSA_WITH_NULL_MD5", 0x0001},
    {"02", "SSL_RSA_WITH_NULL_SHA", 0x0002},
    {"03", "SSL_RSA_EXPORT_WITH_RC4_40_MD5", 0x0003},
    {"09", "SSL_RSA_WITH_DES_CBC_SHA", 0x0009},
};

// The JSSE driver as a child whose standard output is read line by line.
class JssePeer {
 public:
  explicit JssePeer(const std::string &args) {
    std::string cmd = std::string("timeout 120 ") + VLD_JAVA + " -Djava.security.properties=" +
                      VLD_JSSE_SECURITY + (getenv("VLD_JSSE_DEBUG") ? " -Djavax.net.debug=ssl:handshake" : "") + " -cp " + VLD_JSSE_CLASSES + " SslPeer " + args + " 2>&1";
    pipe_ = popen(cmd.c_str(), "r");
  }
  ~JssePeer() { finish(); }
  JssePeer(const JssePeer &) = delete;
  JssePeer &operator=(const JssePeer &) = delete;
  // The next line of output without its newline; empty at the end.
  std::string line() {
    char buf[4096];
    if (pipe_ == nullptr || fgets(buf, sizeof buf, pipe_) == nullptr) return "";
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    all_ += s + "\n";
    return s;
  }
  // Reads to the end; the exit status.
  int finish() {
    if (pipe_ == nullptr) return status_;
    while (!line().empty()) {
    }
    status_ = pclose(pipe_);
    pipe_ = nullptr;
    return status_;
  }
  const std::string &output() const { return all_; }

 private:
  FILE *pipe_ = nullptr;
  int status_ = -1;
  std::string all_;
};

// "suite NAME session HEX line TEXT" as the driver prints it.
struct Report {
  std::string suite, session, line;
};
Report parse(const std::string &s) {
  Report r;
  size_t a = s.find("suite "), b = s.find(" session "), c = s.find(" line ");
  if (a != 0 || b == std::string::npos || c == std::string::npos) return r;
  r.suite = s.substr(6, b - 6);
  r.session = s.substr(b + 9, c - b - 9);
  r.line = s.substr(c + 6);
  return r;
}

int connectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

class SslJsse : public ::testing::Test {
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
    SSL_ResetSessionCaches(nullptr);
    SSL3_SetSessionTimeout(300);
    trusted = {creds->shortCert, creds->longCert, creds->clientCert};
  }
  void TearDown() override {
    SSL_SetCertificateChecker(nullptr);
    SSL_SetCacheClock(nullptr);
    SSL_ResetSessionCaches(nullptr);
  }

  SSLConnection *make(int fd) {
    SSLConnection *c = SSL3_Create(uint32_t(fd), SSL_MODE_PROTECT);
    c->readCallback = plainRead;
    c->writeCallback = plainWrite;
    return c;
  }
  // Frees a connection whose keys belong to the fixture.
  static void release(SSLConnection *c) {
    c->ownKey = nullptr;
    c->clientKey = nullptr;
    SSL3_Destroy(c, 1);
  }

  // One line in each direction over an open connection: the product sends
  // (client) or answers (server).
  static std::string readLine(SSLConnection *c) {
    std::string got;
    uint8_t buf[256];
    while (got.find('\n') == std::string::npos) {
      int n = SSL3_Read(c, buf, sizeof buf);
      if (n <= 0) break;
      got.append(reinterpret_cast<char *>(buf), size_t(n));
    }
    return got;
  }
  static bool writeText(SSLConnection *c, const std::string &text) {
    return SSL3_Write(c, u8(text), uint32_t(text.size())) == int(text.size());
  }
};
ServerCredentials *SslJsse::creds = nullptr;

TEST_F(SslJsse, ProductClientAgainstJsseServer) {
  for (const Suite &s : kSuites) {
    for (bool longKey : {false, true}) {
      {
        SCOPED_TRACE(std::string(s.jsse) + (longKey ? " long key" : " short key"));
        const char *base = longKey ? "l" : "s";
        std::string args = std::string("server ") + creds->dir.file(std::string(base) + ".key") + " " +
                           creds->dir.file(std::string(base) + ".der") + " " + s.jsse + " 1";
        JssePeer peer(args);
        std::string first = peer.line();
        ASSERT_EQ(first.rfind("port ", 0), 0u) << first << peer.output();
        int fd = connectTo(std::stoi(first.substr(5)));
        ASSERT_GE(fd, 0);
        SSLConnection *c = make(fd);
        ASSERT_GE(SSL3_SetCipherSuites(c, s.text), 2);
        int rc = SSL3_Handshake(c, 0);
        EXPECT_EQ(rc, 0);
        if (rc == 0) {
          EXPECT_EQ(c->suite[1], s.code);
          // An export suite over the long key runs on JSSE's temporary key.
          bool exportKx = longKey && s.code == 0x0003;
          EXPECT_EQ(PKCS1_PublicKeyBits(c->peerKey), exportKx || !longKey ? 512 : 1024);
          EXPECT_TRUE(writeText(c, "from the product\n"));
          EXPECT_EQ(readLine(c), "echo from the product\n");
        }
        release(c);
        close(fd);
        Report r = parse(peer.line());
        EXPECT_EQ(r.suite, s.jsse) << peer.output();
        EXPECT_EQ(r.line, "from the product");
        EXPECT_EQ(peer.finish(), 0) << peer.output();
      }
    }
  }
}

TEST_F(SslJsse, JsseClientAgainstProductServer) {
  for (const Suite &s : kSuites) {
    for (bool longKey : {false, true}) {
      for (int type : {1, 2}) {
        SCOPED_TRACE(std::string(s.jsse) + (longKey ? " long key" : " short key") + " type " +
                     std::to_string(type));
        SSL_ResetSessionCaches(nullptr);
        Listener l;
        std::string args = "client " + std::to_string(l.port) + " " +
                           creds->dir.file(longKey ? "l.der" : "s.der") + " " + s.jsse + " 1";
        if (type == 2) args += " " + creds->dir.file("c.key") + " " + creds->dir.file("c.der");
        JssePeer peer(args);
        int fd = accept(l.fd, nullptr, nullptr);
        ASSERT_GE(fd, 0);
        SSLConnection *c = make(fd);
        ASSERT_GE(SSL3_SetCipherSuites(c, "0102030609"), 2);
        c->ownKey = longKey ? creds->longKey : creds->shortKey;
        const std::string &cert = longKey ? creds->longCert : creds->shortCert;
        SSL_SetBytes(&c->serverCert, u8(cert), uint32_t(cert.size()));
        int rc = SSL3_Handshake(c, type);
        EXPECT_EQ(rc, 0) << peer.output();
        if (rc == 0) {
          EXPECT_EQ(c->suite[1], s.code);
          EXPECT_EQ(c->useTempKey, longKey && s.code == 0x0003 ? 1 : 0);
          EXPECT_EQ(c->peerCertLen, type == 2 ? creds->clientCert.size() : 0u);
          EXPECT_EQ(readLine(c), "hello 0\n");
          EXPECT_TRUE(writeText(c, "echo hello 0\n"));
        }
        release(c);
        close(fd);
        Report r = parse(peer.line());
        EXPECT_EQ(r.suite, s.jsse) << peer.output();
        EXPECT_EQ(r.line, "echo hello 0");
        EXPECT_EQ(peer.finish(), 0) << peer.output();
      }
    }
  }
}

// JSSE lists ECDSA signing before RSA signing in its certificate request;
// the product's client takes only a request whose first type is RSA signing
// and refuses this one with unsupported_certificate.
TEST_F(SslJsse, JsseCertificateRequestWithEcdsaFirstIsRefused) {
  JssePeer peer("server " + creds->dir.file("s.key") + " " + creds->dir.file("s.der") +
                " SSL_RSA_WITH_DES_CBC_SHA 1 " + creds->dir.file("c.der"));
  std::string first = peer.line();
  ASSERT_EQ(first.rfind("port ", 0), 0u) << first << peer.output();
  int fd = connectTo(std::stoi(first.substr(5)));
  ASSERT_GE(fd, 0);
  SSLConnection *c = make(fd);
  ASSERT_EQ(SSL3_SetCipherSuites(c, "09"), 2);
  c->clientKey = creds->clientKey;
  SSL_SetBytes(&c->clientCert, u8(creds->clientCert), uint32_t(creds->clientCert.size()));
  EXPECT_EQ(SSL3_Handshake(c, 0), SSL_ERR_CERT_TYPE);
  release(c);
  close(fd);
  EXPECT_NE(peer.finish(), 0);
  EXPECT_NE(peer.output().find("unsupported_certificate"), std::string::npos) << peer.output();
}

// The session JSSE negotiated is in the product's cache under JSSE's view
// of the session id, inside the timeout and not after it. (JSSE 17 offers
// no session id in a later SSL 3.0 hello, so it never asks to resume.)
TEST_F(SslJsse, JsseSessionIsCachedInsideTheTimeoutAndNotAfter) {
  Listener l;
  JssePeer peer("client " + std::to_string(l.port) + " " + creds->dir.file("s.der") +
                " SSL_RSA_WITH_DES_CBC_SHA 1");
  int fd = accept(l.fd, nullptr, nullptr);
  ASSERT_GE(fd, 0);
  SSLConnection *c = make(fd);
  c->ownKey = creds->shortKey;
  SSL_SetBytes(&c->serverCert, u8(creds->shortCert), uint32_t(creds->shortCert.size()));
  EXPECT_EQ(SSL3_Handshake(c, 1), 0) << peer.output();
  EXPECT_EQ(readLine(c), "hello 0\n");
  EXPECT_TRUE(writeText(c, "echo\n"));
  Report r = parse(peer.line());
  EXPECT_EQ(peer.finish(), 0) << peer.output();
  ASSERT_EQ(r.session.size(), 64u) << peer.output();
  std::string id;
  for (size_t i = 0; i < r.session.size(); i += 2) id += char(std::stoi(r.session.substr(i, 2), nullptr, 16));
  SSLConnection *probe = make(fd);
  g_now += 300;
  EXPECT_EQ(SSL3_CacheFind(probe, u8(id), uint32_t(id.size())), 1);
  g_now += 1;
  EXPECT_EQ(SSL3_CacheFind(probe, u8(id), uint32_t(id.size())), 0);
  release(probe);
  release(c);
  close(fd);
}

// A JSSE client presents attacker.example <- localhost <- root, where
// localhost is an end-entity certificate the root issued (made with
// "openssl x509 -req -CA"): the server that asked for a certificate refuses
// it. With an authority in the middle the same kind of chain is accepted.
TEST_F(SslJsse, ClientChainThroughAnEndEntityIsRefused) {
  ringtest::Pki pki;
  ASSERT_TRUE(pki.root("root", "/CN=Jsse Root/O=VELD/C=US") &&
              pki.issueWith("localhost", "/CN=localhost/O=VELD/C=US", "root", "") &&
              pki.issueWith("attacker", "/CN=attacker.example/O=Evil/C=US", "localhost", "") &&
              pki.issue("authority", "/CN=Jsse Authority/O=VELD/C=US", "root", true) &&
              pki.issueWith("served", "/CN=served.example/O=VELD/C=US", "authority", ""));
  webdb_deletewholedb();
  ringtest::trustAsRoot(pki.der("root"), "jsse root");
  SSL_SetCertificateChecker(nullptr);  // the trust module judges
  struct Case {
    const char *leaf, *middle;
    bool accepted;
  } cases[] = {{"attacker", "localhost", false}, {"served", "authority", true}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.leaf);
    Listener l;
    JssePeer peer("client " + std::to_string(l.port) + " " + creds->dir.file("s.der") +
                  " SSL_RSA_WITH_DES_CBC_SHA 1 " + pki.file(std::string(k.leaf) + ".key") + " " +
                  pki.file(std::string(k.leaf) + ".der") + "," + pki.file(std::string(k.middle) + ".der"));
    int fd = accept(l.fd, nullptr, nullptr);
    ASSERT_GE(fd, 0);
    SSLConnection *c = make(fd);
    ASSERT_GE(SSL3_SetCipherSuites(c, "09"), 2);
    c->ownKey = creds->shortKey;
    SSL_SetBytes(&c->serverCert, u8(creds->shortCert), uint32_t(creds->shortCert.size()));
    int rc = SSL3_Handshake(c, 2);
    if (k.accepted) {
      EXPECT_EQ(rc, 0) << peer.output();
      if (rc == 0) {
        EXPECT_EQ(c->peerCertLen, pki.der(k.leaf).size());
        EXPECT_EQ(readLine(c), "hello 0\n");
        EXPECT_TRUE(writeText(c, "echo hello 0\n"));
      }
    } else {
      EXPECT_EQ(rc, SSL_ERR_VERIFY) << peer.output();
    }
    release(c);
    close(fd);
    int status = peer.finish();
    if (k.accepted)
      EXPECT_EQ(status, 0) << peer.output();
    else
      EXPECT_NE(status, 0) << peer.output();
  }
  webdb_deletewholedb();
  X509_RebuildRootTable(1);
}

}  // namespace

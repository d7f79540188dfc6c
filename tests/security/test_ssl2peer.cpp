// The product's server against an SSL 2.0 client of our own written in
// Python from the message formats (ssl2client.py): the server in SSL 2.0
// mode and a mixed-mode SSL 3.0 server falling back on the SSL 2.0 hello
// both finish the handshake and carry one line each way.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "pkcs1.h"
#include "sec_test_support.h"
#include "ssl2hs.h"
#include "ssl3hs.h"
#include "ssl_support.h"
#include "sslcache.h"
#include "x509.h"

using namespace ssltest;

namespace {

class Ssl2Peer : public ::testing::TestWithParam<bool> {};

TEST_P(Ssl2Peer, PythonClientCompletesTheHandshake) {
  const bool mixed = GetParam();
  sectool::Workdir dir;
  ASSERT_TRUE(dir.makeSelfSigned("s", "/CN=server/C=US", "-md5", 30, 512));
  PKCS1_KeyCell *key = dir.loadPrivateKey("s.key");
  std::string cert = sectool::readFile(dir.file("s.der"));
  SSL_ResetSessionCaches("246");

  Listener listener;
  std::string cmd = "timeout 60 python3 " VLD_SSL2_CLIENT " " + std::to_string(listener.port) +
                    " " + dir.file("s.der") + " 2>&1";
  FILE *peer = popen(cmd.c_str(), "r");
  ASSERT_NE(peer, nullptr);
  int fd = accept(listener.fd, nullptr, nullptr);
  ASSERT_GE(fd, 0);

  SSLConnection *c = mixed ? SSL3_Create(uint32_t(fd), SSL_MODE_PROTECT) : SSL_Create(uint32_t(fd), SSL_MODE_PROTECT);
  c->readCallback = plainRead;
  c->writeCallback = plainWrite;
  c->ownKey = key;
  SSL_SetBytes(&c->serverCert, reinterpret_cast<const uint8_t *>(cert.data()), uint32_t(cert.size()));
  c->v2Hello = mixed ? 1 : 0;
  int rc = mixed ? SSL3_Handshake(c, 1) : SSL_Handshake(c, 1);
  EXPECT_EQ(rc, 0);
  if (rc == 0) {
    uint8_t buf[64];
    int n = mixed ? SSL3_Read(c, buf, sizeof buf) : SSL_Read(c, buf, sizeof buf);
    ASSERT_GT(n, 0);
    std::string line = "echo " + std::string(reinterpret_cast<char *>(buf), size_t(n));
    const auto *out = reinterpret_cast<const uint8_t *>(line.data());
    EXPECT_EQ(mixed ? SSL3_Write(c, out, uint32_t(line.size())) : SSL_Write(c, out, uint32_t(line.size())),
              int(line.size()));
    EXPECT_EQ(c->state, mixed ? SSL3_STATE_OPEN : 0);
  }
  std::string output;
  char text[512];
  while (fgets(text, sizeof text, peer) != nullptr) output += text;
  EXPECT_EQ(pclose(peer), 0) << output;
  EXPECT_EQ(output, "ok\n");
  c->ownKey = nullptr;
  SSL_Destroy(c);
  PKCS1_DestroyKey(key);
  close(fd);
  SSL_ResetSessionCaches(nullptr);
}

// Hostile CLIENT-MASTER-KEYs from the same client: the SSL 3.0 rollback mark
// in the RSA padding (a server that speaks 3.0 goes on with a key of its own,
// so the client's keys do not open its SERVER-VERIFY; one that speaks only
// 2.0 cannot tell and takes it), and a 64-byte key argument for DES.
TEST(Ssl2PeerHostile, RollbackMarkAndKeyArgumentLength) {
  sectool::Workdir dir;
  ASSERT_TRUE(dir.makeSelfSigned("s", "/CN=server/C=US", "-md5", 30, 512));
  PKCS1_KeyCell *key = dir.loadPrivateKey("s.key");
  std::string cert = sectool::readFile(dir.file("s.der"));
  struct Case {
    bool mixed;
    const char *mode;
    bool completes;
    const char *output;
  } cases[] = {
      {true, "rollback", false, "refused\n"},
      {false, "rollback", true, "ok\n"},
      {true, "keyarg", false, "refused\n"},
      {false, "keyarg", false, "refused\n"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.mode) + (k.mixed ? " mixed" : " ssl2 only"));
    SSL_ResetSessionCaches("246");
    Listener listener;
    std::string cmd = "timeout 60 python3 " VLD_SSL2_CLIENT " " + std::to_string(listener.port) + " " +
                      dir.file("s.der") + " " + k.mode + " 2>&1";
    FILE *peer = popen(cmd.c_str(), "r");
    ASSERT_NE(peer, nullptr);
    int fd = accept(listener.fd, nullptr, nullptr);
    ASSERT_GE(fd, 0);
    SSLConnection *c = k.mixed ? SSL3_Create(uint32_t(fd), SSL_MODE_PROTECT) : SSL_Create(uint32_t(fd), SSL_MODE_PROTECT);
    c->readCallback = plainRead;
    c->writeCallback = plainWrite;
    c->ownKey = key;
    SSL_SetBytes(&c->serverCert, reinterpret_cast<const uint8_t *>(cert.data()), uint32_t(cert.size()));
    c->v2Hello = k.mixed ? 1 : 0;
    int rc = k.mixed ? SSL3_Handshake(c, 1) : SSL_Handshake(c, 1);
    if (k.completes) {
      EXPECT_EQ(rc, 0);
      uint8_t buf[64];
      int n = k.mixed ? SSL3_Read(c, buf, sizeof buf) : SSL_Read(c, buf, sizeof buf);
      if (n > 0) {
        std::string line = "echo " + std::string(reinterpret_cast<char *>(buf), size_t(n));
        const auto *out = reinterpret_cast<const uint8_t *>(line.data());
        EXPECT_EQ(k.mixed ? SSL3_Write(c, out, uint32_t(line.size())) : SSL_Write(c, out, uint32_t(line.size())),
                  int(line.size()));
      }
    } else {
      EXPECT_LT(rc, 0);
    }
    c->ownKey = nullptr;
    SSL_Destroy(c);
    close(fd);  // a refused client sees the end of the connection
    std::string output;
    char text[512];
    while (fgets(text, sizeof text, peer) != nullptr) output += text;
    EXPECT_EQ(pclose(peer), 0) << output;
    EXPECT_EQ(output, k.output);
  }
  PKCS1_DestroyKey(key);
  SSL_ResetSessionCaches(nullptr);
}

INSTANTIATE_TEST_SUITE_P(ServerModes, Ssl2Peer, ::testing::Values(false, true),
                         [](const auto &p) { return p.param ? "MixedMode" : "Ssl2Only"; });

}  // namespace

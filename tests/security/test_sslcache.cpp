// SSL session caches over loopback TCP: hits by peer address (and id),
// expiry with the timeout, one entry per session id, replacement of the
// earliest expiry when full, no entries for peers that are not IPv4, and the
// cached session installed back into a connection.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ssl2kind.h"
#include "ssl3suite.h"
#include "ssl_support.h"
#include "sslcache.h"
#include "testsupport.h"

using namespace ssltest;
using sectest::Bytes;

namespace {

// Drives the SSL 2.0 and 3.0 session caches through real sockets, on a clock that moves only when
// a test changes g_now, so expiry can be checked to the exact second. Each test stores a session
// from one connection and looks it up through the same or another connection, whose socket
// supplies the peer address. A hit leaves the session in the connection's cache2 or cache3, and a
// separate call then installs it. The caches outlive the connections, so the fixture resets them
// before and after each test.
time_t g_now = 1000000;
time_t testClock() { return g_now; }

class SslCache : public ::testing::Test {
 protected:
  void SetUp() override {
    SSL_SetCacheClock(testClock);
    g_now = 1000000;
    SSL_ResetSessionCaches(nullptr);
    // Tests change these timeouts and TearDown does not put them back, so both are set again here.
    SSL2_SetSessionTimeout(100);
    SSL3_SetSessionTimeout(100);
  }
  void TearDown() override {
    SSL_ResetSessionCaches(nullptr);
    // Otherwise later suites in the same program would keep running on g_now.
    SSL_SetCacheClock(nullptr);
  }
};

Bytes bytes(const SSL_Bytes &b) { return Bytes(b.data, b.data + b.len); }

// A server connection on the accepted side of a loopback pair, with session
// data to store.
SSLConnection *sessionOn(int fd, const std::string &id, uint8_t fill) {
  SSLConnection *c = SSL3_Create(uint32_t(fd), SSL_MODE_PROTECT);
  c->server = 1;
  Bytes sid = sectest::ascii(id);
  SSL_SetBytes(&c->sessionId, sid.data(), uint32_t(sid.size()));
  // The temporary vector is gone after this statement, so the connection must hold its own copy of
  // the bytes.
  SSL_SetBytes(&c->masterKey, Bytes(48, fill).data(), 48);
  // The two certificates differ in length and fill, so a test can tell which one came back.
  SSL_SetBytes(&c->serverCert, Bytes(10, 0x30).data(), 10);
  SSL_SetBytes(&c->clientCert, Bytes(12, 0x31).data(), 12);
  SSL3_SetSuiteParameters(c, SSL3_RSA_WITH_DES_CBC_SHA);
  return c;
}

TEST_F(SslCache, Ssl3StoreFindAndResume) {
  TcpPair tcp;
  SSLConnection *c = sessionOn(tcp.server, "session-one", 7);
  SSL3_CacheStore(c);
  // A fresh connection on the same socket has the same peer address but no session data, so what
  // it holds later came from the cache.
  SSLConnection *d = SSL3_Create(uint32_t(tcp.server), SSL_MODE_PROTECT);
  d->server = 1;
  Bytes id = sectest::ascii("session-one");
  // The address matches here, so the wrong id alone causes the miss.
  EXPECT_EQ(SSL3_CacheFind(d, sectest::ascii("other").data(), 5), 0);
  ASSERT_EQ(SSL3_CacheFind(d, id.data(), uint32_t(id.size())), 1);
  EXPECT_EQ(bytes(d->cache3.masterSecret), Bytes(48, 7));
  // Needs the hit above, which left the session in cache3.
  ASSERT_EQ(SSL3_UseCachedSession(d), 0);
  EXPECT_EQ(d->resumed, 1);
  EXPECT_EQ(bytes(d->masterKey), Bytes(48, 7));
  EXPECT_EQ(bytes(d->sessionId), id);
  EXPECT_EQ(d->suite[1], 0x09);
  EXPECT_EQ(d->cipher, SSL_CIPHER_DES);
  // A server's peer is the client: its certificate is the client's.
  EXPECT_EQ(Bytes(d->peerCert, d->peerCert + d->peerCertLen), Bytes(12, 0x31));
  // Any id matches when none is given.
  SSLConnection *e = SSL3_Create(uint32_t(tcp.server), SSL_MODE_PROTECT);
  EXPECT_EQ(SSL3_CacheFind(e, nullptr, 0), 1);
  SSL3_Destroy(c, 1);
  SSL3_Destroy(d, 1);
  SSL3_Destroy(e, 1);
}

TEST_F(SslCache, Ssl3EntryIsFoundOnlyFromTheSameAddress) {
  TcpPair one("127.0.0.1"), two("127.0.0.2");
  SSLConnection *c = sessionOn(one.server, "id", 1);
  SSL3_CacheStore(c);
  SSLConnection *d = SSL3_Create(uint32_t(two.server), SSL_MODE_PROTECT);
  // The id is the stored one, so only the address can cause the miss.
  EXPECT_EQ(SSL3_CacheFind(d, sectest::ascii("id").data(), 2), 0);
  SSL3_Destroy(c, 1);
  SSL3_Destroy(d, 1);
}

TEST_F(SslCache, ExpiryFollowsTheTimeout) {
  TcpPair tcp;
  for (int32_t timeout : {0, 5}) {
    SSL_ResetSessionCaches(nullptr);
    // Set before the store, because an entry's expiry is fixed when it is stored.
    SSL3_SetSessionTimeout(timeout);
    SSLConnection *c = sessionOn(tcp.server, "s", 1);
    SSL3_CacheStore(c);
    // An entry is good up to and including its expiry: with timeout 5, stored at T, it is found at
    // T+5 and missed at T+6.
    g_now += timeout;
    EXPECT_EQ(SSL3_CacheFind(c, nullptr, 0), 1) << "at the expiry itself, timeout " << timeout;
    g_now += 1;
    EXPECT_EQ(SSL3_CacheFind(c, nullptr, 0), 0) << "one second later, timeout " << timeout;
    SSL3_Destroy(c, 1);
  }
  // Timeouts are clamped to their ranges.
  SSL_ResetSessionCaches(nullptr);
  // 100000 is over the limit of 86400 seconds, so the entry lasts 86400 and is missed at 86401.
  SSL3_SetSessionTimeout(100000);
  SSLConnection *c = sessionOn(tcp.server, "s", 1);
  SSL3_CacheStore(c);
  g_now += 86400;
  EXPECT_EQ(SSL3_CacheFind(c, nullptr, 0), 1);
  g_now += 1;
  EXPECT_EQ(SSL3_CacheFind(c, nullptr, 0), 0);
  SSL3_Destroy(c, 1);
}

TEST_F(SslCache, StoringTheSameIdTwiceKeepsOneEntry) {
  TcpPair tcp;
  SSL3_SetSessionTimeout(10);
  SSLConnection *c = sessionOn(tcp.server, "twice", 1);
  SSL3_CacheStore(c);
  g_now += 5;
  SSL3_CacheStore(c);  // already stored: the first expiry stays
  g_now += 6;
  // Stored at T, the entry expires at T+10. It is now T+11, so a second entry or a renewed expiry
  // of T+15 would still give a hit.
  EXPECT_EQ(SSL3_CacheFind(c, nullptr, 0), 0);
  SSL3_Destroy(c, 1);
}

TEST_F(SslCache, FullCacheReplacesTheEarliestExpiry) {
  TcpPair tcp;
  SSLConnection *c = sessionOn(tcp.server, "", 1);
  // The bound is inclusive, which makes one store more than there are slots.
  for (uint32_t i = 0; i <= SSL3_CACHE_SLOTS; i++) {
    std::string id = "id" + std::to_string(i);
    SSL_SetBytes(&c->sessionId, reinterpret_cast<const uint8_t *>(id.data()), uint32_t(id.size()));
    // id7 expires first: the one store beyond the cache's size replaces it.
    SSL3_SetSessionTimeout(i == 7 ? 1 : 50);
    SSL3_CacheStore(c);
  }
  auto found = [&](uint32_t i) {
    std::string id = "id" + std::to_string(i);
    return SSL3_CacheFind(c, reinterpret_cast<const uint8_t *>(id.data()), uint32_t(id.size()));
  };
  // The clock stands still throughout this test, so id7 is missing because it was replaced, not
  // because its one second ran out.
  EXPECT_EQ(found(7), 0);
  EXPECT_EQ(found(SSL3_CACHE_SLOTS), 1);
  // id0 is the oldest store but survives, since the victim is chosen by expiry and not by age.
  EXPECT_EQ(found(0), 1);
  EXPECT_EQ(found(SSL3_CACHE_SLOTS - 1), 1);
  SSL3_Destroy(c, 1);
}

TEST_F(SslCache, PeersThatAreNotIpv4GetNoEntry) {
  SocketPair local;
  SSLConnection *c = sessionOn(local.fd[0], "unix", 1);
  SSL3_CacheStore(c);
  SSL2_CacheStore(c, sectest::ascii("unix").data(), 4);
  // A null id matches any session from the peer, so this miss covers every id.
  EXPECT_EQ(SSL3_CacheFind(c, nullptr, 0), 0);
  EXPECT_EQ(SSL2_CacheFind(c), 0);
  // Nor does an IPv4 peer find what a non-IPv4 peer would have left.
  TcpPair tcp;
  SSLConnection *d = SSL3_Create(uint32_t(tcp.server), SSL_MODE_PROTECT);
  EXPECT_EQ(SSL3_CacheFind(d, nullptr, 0), 0);
  EXPECT_EQ(SSL2_CacheFind(d), 0);
  SSL3_Destroy(c, 1);
  SSL3_Destroy(d, 1);
}

TEST_F(SslCache, Ssl2FindsByAddressAndInstallsTheSession) {
  TcpPair one("127.0.0.1"), two("127.0.0.3");
  SSLConnection *c = SSL_Create(uint32_t(one.client), SSL_MODE_PROTECT);
  SSL_SetBytes(&c->masterKey, Bytes(16, 2).data(), 16);
  SSL_SetBytes(&c->keyArg, Bytes(8, 3).data(), 8);
  SSL_SetBytes(&c->keyMaterial, Bytes(32, 4).data(), 32);
  SSL_SetBytes(&c->serverCert, Bytes(9, 0x30).data(), 9);
  // peerCert points into serverCert's buffer, so that buffer must stay in place while peerCert is
  // used.
  c->peerCert = c->serverCert.data;
  c->peerCertLen = c->serverCert.len;
  const uint8_t kind[3] = {4, 0, 0x80};
  std::memcpy(c->cipherKind, kind, 3);
  Bytes id = sectest::ascii("v2-session");
  SSL2_CacheStore(c, id.data(), uint32_t(id.size()));
  // Another peer address finds nothing.
  SSLConnection *other = SSL_Create(uint32_t(two.server), SSL_MODE_PROTECT);
  EXPECT_EQ(SSL2_CacheFind(other), 0);
  SSLConnection *d = SSL_Create(uint32_t(one.client), SSL_MODE_PROTECT);
  ASSERT_EQ(SSL2_CacheFind(d), 1);
  // The SSL 2.0 lookup takes no id; it goes by address and hands the stored id back in cache2.
  EXPECT_EQ(bytes(d->cache2.sessionId), id);
  SSL2_UseCachedSession(d);
  EXPECT_EQ(d->resumed, 1);
  EXPECT_EQ(bytes(d->masterKey), Bytes(16, 2));
  EXPECT_EQ(bytes(d->keyArg), Bytes(8, 3));
  EXPECT_EQ(bytes(d->keyMaterial), Bytes(32, 4));
  EXPECT_EQ(Bytes(d->peerCert, d->peerCert + d->peerCertLen), Bytes(9, 0x30));
  EXPECT_EQ(SSL2_KindCode(d->cipherKind), SSL2_KIND_RC2_EXPORT);
  // Expired entries are emptied by the lookup.
  g_now += 101;
  // The fixture's timeout is 100, so 101 seconds is the first moment past expiry.
  EXPECT_EQ(SSL2_CacheFind(d), 0);
  SSL_Destroy(c);
  SSL_Destroy(d);
  SSL_Destroy(other);
}

TEST_F(SslCache, Ssl2TimeoutZeroHoldsWithinTheSecond) {
  TcpPair tcp;
  SSL2_SetSessionTimeout(0);
  SSLConnection *c = SSL_Create(uint32_t(tcp.client), SSL_MODE_PROTECT);
  SSL_SetBytes(&c->masterKey, Bytes(8, 2).data(), 8);
  SSL2_CacheStore(c, sectest::ascii("x").data(), 1);
  // A timeout of zero does not turn caching off: the expiry equals the second of the store, which
  // still counts as valid.
  EXPECT_EQ(SSL2_CacheFind(c), 1);
  g_now += 1;
  EXPECT_EQ(SSL2_CacheFind(c), 0);
  SSL_Destroy(c);
}

}  // namespace

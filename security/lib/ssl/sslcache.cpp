// Session caches of both protocol versions. A lookup or store holds the
// cache's lock for its whole scan and takes no other lock. A full cache
// replaces its entry with the earliest expiry; it never fails a handshake.
#include "sslcache.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "secport.h"
#include "ssl2kind.h"
#include "ssl3suite.h"

namespace {

// Remembers finished SSL sessions by peer IPv4 address so that a later handshake can skip the key
// exchange. A store picks a slot with storeSlot, empties it and fills it with deep copies; a find
// copies a live match into the connection's cache2 or cache3 while the lock is held. The matching
// UseCachedSession call comes after a successful find and works on that copy alone, without the
// lock, so a slot may be replaced in between. A slot is in use exactly when its id has data.
struct Slot2 {
  SSL_Bytes id;  // none: the slot is empty
  uint8_t address[4];
  int32_t expiry;
  SSL_Bytes masterKey, keyArg, keyMaterial, peerCert;
  uint8_t kind[SSL2_KIND_SIZE];
};

struct Slot3 {
  SSL_Bytes id;
  uint8_t address[4];  // 0.0.0.0 is never matched
  int32_t expiry;
  SSL_Bytes masterSecret, clientCert, serverCert;
  uint8_t suite[2];
};

// Static storage starts zeroed, so every slot has a NULL id and counts as empty without any set-up
// call.
Slot2 g_cache2[SSL2_CACHE_SLOTS];
Slot3 g_cache3[SSL3_CACHE_SLOTS];
// Read when a session is stored, so a change affects later stores and leaves the expiry of
// existing entries alone.
int32_t g_timeout2 = 0;
int32_t g_timeout3 = 0;
time_t (*g_clock)() = nullptr;

int32_t now() { return int32_t(g_clock != nullptr ? g_clock() : time(nullptr)); }

// The secrets are released through SSL_FreeBytes before the memset; clearing the struct first
// would lose the pointers and leak the buffers.
void empty2(Slot2 *s) {
  SSL_Bytes *b[] = {&s->id, &s->masterKey, &s->keyArg, &s->keyMaterial, &s->peerCert};
  for (SSL_Bytes *x : b) SSL_FreeBytes(x);
  std::memset(s, 0, sizeof *s);
}

void empty3(Slot3 *s) {
  SSL_Bytes *b[] = {&s->id, &s->masterSecret, &s->clientCert, &s->serverCert};
  for (SSL_Bytes *x : b) SSL_FreeBytes(x);
  std::memset(s, 0, sizeof *s);
}

// The length test comes first, so memcmp never reads past the shorter string, and a zero length
// skips memcmp because data may then be NULL.
bool sameBytes(const SSL_Bytes &a, const uint8_t *data, uint32_t len) {
  return a.len == len && (len == 0 || std::memcmp(a.data, data, len) == 0);
}

int copy(SSL_Bytes *to, const SSL_Bytes &from) { return SSL_SetBytes(to, from.data, from.len); }

// Where a store goes: the first empty or expired slot, else the one that
// expires first; -1 when the id is stored already.
template <typename Slot, size_t N>
int storeSlot(Slot (&cache)[N], const uint8_t *id, uint32_t idLen, int32_t t) {
  // With live expiries 500, 300 and 400, earliest moves from 0 to 1 and stays there, so slot 1 is
  // replaced. On a tie the lower index wins.
  size_t earliest = 0;
  for (size_t i = 0; i < N; i++) {
    Slot &s = cache[i];
    if (s.id.data == nullptr || s.expiry < t) return int(i);
    if (sameBytes(s.id, id, idLen)) return -1;
    if (s.expiry < cache[earliest].expiry) earliest = i;
  }
  return int(earliest);
}

} // namespace

// Out-of-range values are clamped, not refused: -5 becomes 0 and 500 becomes 100. With 0 an entry
// still matches during the second in which it was stored, since expiry is tested with a strict
// comparison.
void SSL2_SetSessionTimeout(int32_t seconds) {
  g_timeout2 = seconds < 0 ? 0 : seconds > SSL2_MAX_TIMEOUT ? SSL2_MAX_TIMEOUT : seconds;
}

void SSL3_SetSessionTimeout(int32_t seconds) {
  g_timeout3 = seconds < 0 ? 0 : seconds > SSL3_MAX_TIMEOUT ? SSL3_MAX_TIMEOUT : seconds;
}

void SSL_SetCacheClock(time_t (*clock)()) { g_clock = clock; }

// The four bytes stay in network order, which suffices because they are only compared with each
// other. An IPv4 peer reached through an IPv6 socket reports AF_INET6 and so gets false.
bool SSL_PeerAddressV4(const SSLConnection *conn, uint8_t address[4]) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  // The handle is the caller's socket descriptor; no Winsock start-up is
  // needed to ask for its peer.
  if (::getpeername(int(conn->socket), reinterpret_cast<sockaddr *>(&peer), &len) != 0) return false;
  if (peer.ss_family != AF_INET) return false;
  const auto *in = reinterpret_cast<const sockaddr_in *>(&peer);
  std::memcpy(address, &in->sin_addr.s_addr, 4);
  return true;
}

// ---- SSL 2.0 ----

int SSL2_CacheFind(SSLConnection *conn) {
  uint8_t address[4];
  if (!SSL_PeerAddressV4(conn, address)) return 0;
  SecLock lock(sec_ssl2_cache_mtx);
  int32_t t = now();
  for (Slot2 &s : g_cache2) {
    // The address alone selects the session here; the first live slot for the peer is taken,
    // whatever its id.
    if (s.id.data == nullptr || std::memcmp(s.address, address, 4) != 0) continue;
    if (t > s.expiry) {
      empty2(&s);
      continue;
    }
    SSL2_CacheCopy *c = &conn->cache2;
    // Running out of memory is reported as a miss, so the handshake goes on as a full one. cache2
    // may then be partly overwritten and holds a usable session only after a return of 1.
    if (copy(&c->masterKey, s.masterKey) < 0 || copy(&c->keyArg, s.keyArg) < 0 ||
        copy(&c->keyMaterial, s.keyMaterial) < 0 || copy(&c->peerCert, s.peerCert) < 0 ||
        copy(&c->sessionId, s.id) < 0)
      return 0;
    std::memcpy(c->kind, s.kind, sizeof c->kind);
    return 1;
  }
  return 0;
}

void SSL2_CacheStore(SSLConnection *conn, const uint8_t *sessionId, uint32_t idLen) {
  uint8_t address[4];
  if (idLen == 0 || !SSL_PeerAddressV4(conn, address)) return;
  SecLock lock(sec_ssl2_cache_mtx);
  int32_t t = now();
  int at = storeSlot(g_cache2, sessionId, idLen, t);
  // An id that storeSlot finds already present keeps its old entry and expiry; storing it again
  // does not extend its life.
  if (at < 0) return;
  Slot2 &s = g_cache2[at];
  empty2(&s);
  SSL_Bytes peer{conn->peerCert, conn->peerCertLen};
  if (SSL_SetBytes(&s.id, sessionId, idLen) < 0 || copy(&s.masterKey, conn->masterKey) < 0 ||
      copy(&s.keyArg, conn->keyArg) < 0 || copy(&s.keyMaterial, conn->keyMaterial) < 0 ||
      copy(&s.peerCert, peer) < 0) {
    // A half-filled slot must not survive: its id would make it look like a complete session to
    // the next lookup.
    empty2(&s);
    return;
  }
  std::memcpy(s.address, address, 4);
  s.expiry = t + g_timeout2;
  std::memcpy(s.kind, conn->cipherKind, sizeof s.kind);
}

// Moves the buffers out of cache2 instead of copying them, so nothing here can fail for lack of
// memory. The byte strings of cache2 are empty afterwards, and a second use needs a new
// SSL2_CacheFind.
void SSL2_UseCachedSession(SSLConnection *conn) {
  SSL2_CacheCopy *c = &conn->cache2;
  auto move = [](SSL_Bytes *to, SSL_Bytes *from) {
    SSL_FreeBytes(to);
    *to = *from;
    *from = SSL_Bytes{};
  };
  move(&conn->masterKey, &c->masterKey);
  move(&conn->keyArg, &c->keyArg);
  move(&conn->keyMaterial, &c->keyMaterial);
  move(&conn->sessionId, &c->sessionId);
  // The peer's certificate goes into the slot of the role the peer plays.
  SSL_Bytes *peerSlot = conn->server ? &conn->clientCert : &conn->serverCert;
  move(peerSlot, &c->peerCert);
  // peerCert only borrows the slot's buffer, so it has to be set again after the move has freed
  // the old one.
  conn->peerCert = peerSlot->data;
  conn->peerCertLen = peerSlot->len;
  std::memcpy(conn->cipherKind, c->kind, sizeof conn->cipherKind);
  conn->resumed = 1;
}

// ---- SSL 3.0 ----

int SSL3_CacheFind(SSLConnection *conn, const uint8_t *sessionId, uint32_t idLen) {
  uint8_t address[4];
  if (!SSL_PeerAddressV4(conn, address)) return 0;
  static const uint8_t kNoAddress[4] = {0, 0, 0, 0};
  SecLock lock(sec_ssl3_cache_mtx);
  int32_t t = now();
  for (Slot3 &s : g_cache3) {
    if (s.id.data == nullptr || std::memcmp(s.address, kNoAddress, 4) == 0) continue;
    // A caller with an id gets that exact session; with NULL the address alone decides. Both tests
    // precede the expiry check, so only expired entries that match the request are emptied.
    if (sessionId != nullptr && !sameBytes(s.id, sessionId, idLen)) continue;
    if (std::memcmp(s.address, address, 4) != 0) continue;
    if (t > s.expiry) {
      empty3(&s);
      continue;
    }
    SSL3_CacheCopy *c = &conn->cache3;
    if (copy(&c->sessionId, s.id) < 0 || copy(&c->masterSecret, s.masterSecret) < 0 ||
        copy(&c->serverCert, s.serverCert) < 0 || copy(&c->clientCert, s.clientCert) < 0)
      return 0;
    std::memcpy(c->suite, s.suite, sizeof c->suite);
    return 1;
  }
  return 0;
}

void SSL3_CacheStore(SSLConnection *conn) {
  uint8_t address[4];
  if (conn->sessionId.len == 0 || !SSL_PeerAddressV4(conn, address)) return;
  SecLock lock(sec_ssl3_cache_mtx);
  int32_t t = now();
  int at = storeSlot(g_cache3, conn->sessionId.data, conn->sessionId.len, t);
  if (at < 0) return;
  Slot3 &s = g_cache3[at];
  // Must precede the copies: the chosen slot may still hold an expired or displaced session.
  empty3(&s);
  if (copy(&s.id, conn->sessionId) < 0 || copy(&s.masterSecret, conn->masterKey) < 0 ||
      copy(&s.clientCert, conn->clientCert) < 0 || copy(&s.serverCert, conn->serverCert) < 0) {
    empty3(&s);
    return;
  }
  std::memcpy(s.address, address, 4);
  s.expiry = t + g_timeout3;
  std::memcpy(s.suite, conn->suite, sizeof s.suite);
}

int SSL3_UseCachedSession(SSLConnection *conn) {
  SSL3_CacheCopy *c = &conn->cache3;
  // Unlike the SSL 2.0 counterpart this copies, so cache3 stays intact but each step can fail; the
  // first error skips the remaining copies and is returned before the session is marked resumed.
  int rc = copy(&conn->masterKey, c->masterSecret);
  if (rc == 0) rc = copy(&conn->sessionId, c->sessionId);
  // The own certificate stays; the peer's comes from the cache.
  SSL_Bytes *peerSlot = conn->server ? &conn->clientCert : &conn->serverCert;
  if (rc == 0) rc = copy(peerSlot, conn->server ? c->clientCert : c->serverCert);
  if (rc < 0) return rc;
  conn->peerCert = peerSlot->data;
  conn->peerCertLen = peerSlot->len;
  conn->resumed = 1;
  // The suite is stored high byte first: bytes 0x00 and 0x09 give 0x0009,
  // SSL3_RSA_WITH_DES_CBC_SHA. The result of setting its parameters becomes the result of the
  // whole call.
  return SSL3_SetSuiteParameters(conn, uint16_t(c->suite[0] << 8 | c->suite[1]));
}

void SSL3_ResetCache() {
  SecLock lock(sec_ssl3_cache_mtx);
  for (Slot3 &s : g_cache3) empty3(&s);
}

int SSL_ResetSessionCaches(const char *text) {
  SSL2_SetCipherKinds(text);
  {
    // The inner block releases this lock before SSL3_ResetCache takes its own, so the two cache
    // locks are never held together.
    SecLock lock(sec_ssl2_cache_mtx);
    for (Slot2 &s : g_cache2) empty2(&s);
  }
  SSL3_ResetCache();
  return 0;
}

// The SSL 2.0 and SSL 3.0 session caches: process-wide slots keyed by the
// peer's IPv4 address (and the session id), each scan under its cache's
// lock, with expiry in seconds. Peers that are not IPv4 get no entry and no
// hit. The caches own copies of every secret they hold and wipe them when a
// slot is emptied or replaced.
#pragma once

#include <cstdint>
#include <ctime>

#include "sslconn.h"

constexpr uint32_t SSL2_CACHE_SLOTS = 256;
constexpr uint32_t SSL3_CACHE_SLOTS = 255;
constexpr int32_t SSL2_MAX_TIMEOUT = 100;
constexpr int32_t SSL3_MAX_TIMEOUT = 86400;

// Session timeouts in seconds (clamped to 0..100 and 0..86400).
void SSL2_SetSessionTimeout(int32_t seconds);
void SSL3_SetSessionTimeout(int32_t seconds);
// The clock of both caches (seconds since 1970); NULL restores time().
void SSL_SetCacheClock(time_t (*clock)());

// The peer's IPv4 address of the connection's socket; false for any other
// kind of peer or socket.
bool SSL_PeerAddressV4(const SSLConnection *conn, uint8_t address[4]);

// 1 with the session copied into the connection's SSL 2.0 cache copy (its
// id in cache2.sessionId), 0 when there is none.
int SSL2_CacheFind(SSLConnection *conn);
void SSL2_CacheStore(SSLConnection *conn, const uint8_t *sessionId, uint32_t idLen);
void SSL2_UseCachedSession(SSLConnection *conn);

// 1 with the session copied into cache3, 0 when none; id NULL matches any.
int SSL3_CacheFind(SSLConnection *conn, const uint8_t *sessionId, uint32_t idLen);
void SSL3_CacheStore(SSLConnection *conn);
int SSL3_UseCachedSession(SSLConnection *conn);
void SSL3_ResetCache();
// Rebuilds the SSL 2.0 kind list from text and empties both caches.
int SSL_ResetSessionCaches(const char *text);

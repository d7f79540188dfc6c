// The SSL 3.0 handshake in both roles as a state machine driven by the
// records that arrive, application reads and writes on the open connection,
// renegotiation, a mixed-mode server's fallback to SSL 2.0, and the shared
// 512-bit temporary key of export suites. Every message is taken apart by the
// bounded parsers of sslmsg before a field is used.
#pragma once

#include <cstdint>

#include "sslconn.h"

constexpr int SSL3_STATE_NEW = 0;
constexpr int SSL3_STATE_KEYS = 1;
constexpr int SSL3_STATE_OWN_CCS = 2;
constexpr int SSL3_STATE_PEER_CCS = 3;
constexpr int SSL3_STATE_OPEN = 4;

// Largest key a client accepts for export key exchange, and the size of the
// temporary key.
constexpr int SSL3_EXPORT_KEY_BITS = 512;

// Type 0: client; 1: server; 2: server asking for the client's certificate.
int SSL3_Handshake(SSLConnection *conn, int type);
int SSL3_Read(SSLConnection *conn, uint8_t *buffer, uint32_t length);
int SSL3_Write(SSLConnection *conn, const uint8_t *buffer, uint32_t length);
int SSL3_SendHelloRequest(SSLConnection *conn);

// Whether the library runs with versions "ALL" (SSL 2.0 and 3.0 servers):
// then no connection may play the client.
void SSL_SetVersionsAll(int all);

// The temporary key shared by every server connection: made once (512 bits)
// by SSL3_MakeTemporaryKey, or handed over (ownership passes; NULL drops it).
int SSL3_MakeTemporaryKey();
void SSL3_SetTemporaryKey(PKCS1_KeyCell *privateKey);

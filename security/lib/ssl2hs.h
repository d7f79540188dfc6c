// The SSL 2.0 handshake in both roles on a connection whose own certificate
// and key the secure-socket set-up filled. Certificates of the peer are
// judged by the certificate checker that the trust module installs; until
// one is installed every peer certificate is refused.
#pragma once

#include <cstdint>

#include "sslconn.h"

// The checker: 0 (or -18, self-signed and accepted) when the certificate
// passes, after it set conn->peerKey to the certificate's public key; any
// other negative result refuses it. chain is 1 when the certificate is one
// of a list that may continue.
using SSL_CertificateChecker = int (*)(SSLConnection *conn, const uint8_t *cert, uint32_t len,
                                       int chain);
void SSL_SetCertificateChecker(SSL_CertificateChecker checker);
// Runs the installed checker (-15 without one).
int SSL_CheckPeerCertificate(SSLConnection *conn, const uint8_t *cert, uint32_t len, int chain);
constexpr int SSL_CERT_SELF_SIGNED = -18;

// SSL 2.0 ERROR codes.
constexpr uint16_t SSL2_PE_NO_CIPHER = 1;
constexpr uint16_t SSL2_PE_NO_CERTIFICATE = 2;
constexpr uint16_t SSL2_PE_BAD_CERTIFICATE = 4;
constexpr uint16_t SSL2_PE_MALFORMED = 0xFFF0;

// Type 0: client; 1: server; 2: server asking for the client's certificate.
// 0 at once when record protection is off.
int SSL_Handshake(SSLConnection *conn, int type);
// The server handshake on a CLIENT-HELLO already in the receive buffer (a
// server in mixed mode that read an SSL 2.0-format hello).
int SSL2_ServerHandshakeHeld(SSLConnection *conn, int askCertificate);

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
// of a list that may continue; following is the number of list bytes after
// it. The trust module's verification is the checker unless another one is
// installed (NULL restores it).
using SSL_CertificateChecker = int (*)(SSLConnection *conn, const uint8_t *cert, uint32_t len,
                                       int chain, uint32_t following);
void SSL_SetCertificateChecker(SSL_CertificateChecker checker);
int SSL_CheckPeerCertificate(SSLConnection *conn, const uint8_t *cert, uint32_t len, int chain,
                             uint32_t following = 0);
constexpr int SSL_CERT_SELF_SIGNED = -18;
// Registers the connection's slots with the trust module (once per process).
void SSL_RegisterWithTrust();
// The summary of the peer's certificate for the caller, replacing any
// earlier one; NULL when the peer sent no certificate (or it could not be
// summarised), so that the pointer tells whether the peer authenticated.
void SSL_FillCertInfo(SSLConnection *conn);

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

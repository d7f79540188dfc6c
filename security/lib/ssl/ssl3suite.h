// SSL 3.0 cipher suites and keys: the suite table and its text form, the
// choice of a suite, the handshake log, the master secret, the key block with
// the export rules, the pending cipher contexts, and the Finished and
// CertificateVerify hashes. Pure computation on the connection record; no
// bytes move here.
#pragma once

#include <cstdint>

#include "sslconn.h"

constexpr uint16_t SSL3_NULL_WITH_NULL_NULL = 0x0000;
constexpr uint16_t SSL3_RSA_WITH_NULL_MD5 = 0x0001;
constexpr uint16_t SSL3_RSA_WITH_NULL_SHA = 0x0002;
constexpr uint16_t SSL3_RSA_EXPORT_WITH_RC4_40_MD5 = 0x0003;
constexpr uint16_t SSL3_RSA_EXPORT_WITH_RC2_CBC_40_MD5 = 0x0006;
constexpr uint16_t SSL3_RSA_WITH_DES_CBC_SHA = 0x0009;

constexpr uint32_t SSL3_MASTER_SECRET_SIZE = 48;
constexpr uint32_t SSL3_PREMASTER_SIZE = 48;
constexpr uint32_t SSL3_HASHES_SIZE = 36;  // MD5 then SHA-1
constexpr uint32_t SSL3_EXPORT_KEY_SIZE = 16;

struct SSL3_SuiteInfo {
  uint16_t suite;
  uint8_t macDigest;  // SSL_MAC_*
  uint8_t cipher;     // SSL_CIPHER_*
  uint8_t keyBytes;
  uint8_t ivBytes;
  uint8_t exportable;
};

// The suite's parameters, or NULL for a suite this library does not run.
const SSL3_SuiteInfo *SSL3_FindSuite(uint16_t suite);
// Builds the connection's own list from its text form: the list length in
// bytes, or -1 for a pair that does not start with '0'.
int SSL3_SetCipherSuites(SSLConnection *conn, const char *text);
// Makes the suite the connection's negotiated one and sets its parameters;
// suite 0x0000 switches record protection off. -1 for an unknown suite.
int SSL3_SetSuiteParameters(SSLConnection *conn, uint16_t suite);
// The first of the client's suites (two bytes each, in the client's order)
// that the own list holds; -1 when there is none or the list is malformed.
int SSL3_ChooseSuite(const SSLConnection *conn, const uint8_t *clientSuites, uint32_t len,
                     uint16_t *chosen);

// Appends a handshake message to the log; -10 when memory is out.
int SSL3_LogHandshake(SSLConnection *conn, const uint8_t *message, uint32_t len);
// The master secret from the pre-master secret and both randoms.
int SSL3_MakeMasterSecret(SSLConnection *conn);
// The key block from the master secret and both randoms: MAC secrets, keys
// and IVs of both directions for the role the connection plays, and the
// pending cipher contexts that the change_cipher_spec points switch on.
int SSL3_MakeKeys(SSLConnection *conn);
// MD5 and SHA-1 hashes of the log with the sender ("CLNT", "SRVR") for
// Finished, or with sender NULL for CertificateVerify.
void SSL3_HandshakeHashes(const SSLConnection *conn, const char *sender,
                          uint8_t out[SSL3_HASHES_SIZE]);

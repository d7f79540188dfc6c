// The RSA steps of both handshakes, on keys the caller hands in: the SSL 3.0
// pre-master secret and its encipherment, the signed server parameters of a
// ServerKeyExchange, CertificateVerify, and the SSL 2.0 master key and
// certificate response. Which keys are trusted is decided elsewhere; nothing
// here looks at a certificate.
#pragma once

#include <cstdint>

#include "sslconn.h"

struct PKCS1_KeyCell;

// Bytes of a key's modulus (0 for no key).
uint32_t SSL_KeyBytes(PKCS1_KeyCell *key);

// MD5 and SHA-1 over client random, server random and params (36 bytes).
void SSL3_ParamsHash(const SSLConnection *conn, const uint8_t *params, uint32_t len, uint8_t out[36]);
// The signature of the server parameters by key: a new buffer of the modulus
// length in *sig (caller frees), or -15.
int SSL3_SignParams(const SSLConnection *conn, PKCS1_KeyCell *key, const uint8_t *params,
                    uint32_t len, uint8_t **sig, uint32_t *sigLen);
// 0 when the signature deciphers with key to the 36 hash bytes, else -15.
int SSL3_VerifyParams(const SSLConnection *conn, PKCS1_KeyCell *key, const uint8_t *params,
                      uint32_t len, const uint8_t *sig, uint32_t sigLen);

// A new pre-master secret: version 3.0 and 46 random bytes.
int SSL3_MakePreMaster(SSLConnection *conn);
// The pre-master secret enciphered with key (PKCS #1 block type 2): a new
// buffer of the modulus length, or -15.
int SSL3_EncryptPreMaster(const SSLConnection *conn, PKCS1_KeyCell *key, uint8_t **out,
                          uint32_t *outLen);
// Deciphers a ClientKeyExchange body with key into the pre-master secret.
// A body that does not decipher to 48 bytes starting with version 3.0 gives
// a random pre-master secret instead, and no sign of it: the handshake goes
// on and fails at the peer's Finished. -15 only when the server's own key
// or random source fails.
int SSL3_DecryptPreMaster(SSLConnection *conn, PKCS1_KeyCell *key, const uint8_t *in, uint32_t len);

// CertificateVerify: the hashes of the log signed by key, and their check.
int SSL3_SignCertificateVerify(const SSLConnection *conn, PKCS1_KeyCell *key, uint8_t **sig,
                               uint32_t *sigLen);
int SSL3_VerifyCertificateVerify(const SSLConnection *conn, PKCS1_KeyCell *key, const uint8_t *sig,
                                 uint32_t sigLen);

// SSL 2.0: the secret part of the master key (after its clear bytes)
// enciphered with key (the client's side).
int SSL2_EncryptMasterKey(const SSLConnection *conn, PKCS1_KeyCell *key, uint32_t clearLen,
                          uint8_t **out, uint32_t *outLen);
// The server's side: the master key joined from the clear bytes and the
// deciphered ones. A block that does not decipher to the secret bytes the
// kind's master key length still needs gives a random master key of that
// length instead, and no sign of it: the handshake goes on and fails at the
// client's finished message. A server that also speaks SSL 3.0 passes
// refuseRollback: a padding whose last eight bytes are 0x03 marks a client
// that speaks 3.0 as well, and its falling back to 2.0 is a rollback by
// someone between; such a block counts as bad too. -15 only when the
// server's own key or random source fails.
int SSL2_DecryptMasterKey(SSLConnection *conn, PKCS1_KeyCell *key, const uint8_t *clear,
                          uint32_t clearLen, const uint8_t *encrypted, uint32_t encryptedLen,
                          bool refuseRollback = false);
// The CLIENT-CERTIFICATE response: MD5 with RSA over key material,
// certificate challenge and the server's certificate; and its check (0, or
// the verifier's negative result).
int SSL2_SignCertificateResponse(const SSLConnection *conn, PKCS1_KeyCell *key, uint8_t **sig,
                                 uint32_t *sigLen);
int SSL2_VerifyCertificateResponse(const SSLConnection *conn, PKCS1_KeyCell *key,
                                   const uint8_t *sig, uint32_t sigLen);

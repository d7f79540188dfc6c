// Bulk cipher contexts of the SSL record layer: one toolkit key object and
// one cipher algorithm object per direction, created, used and destroyed
// under the toolkit lock. The CBC chaining value carries from one call to
// the next. Without a connection the context is DES-CBC.
#pragma once

#include <cstdint>

struct SSLConnection;
struct CT_AlgObject;
struct CT_KeyObject;

// Bulk cipher kinds as the connection record numbers them.
constexpr int SSL_CIPHER_NONE = 0;
constexpr int SSL_CIPHER_RC4 = 1;
constexpr int SSL_CIPHER_RC2 = 2;
constexpr int SSL_CIPHER_DES = 3;

constexpr int SSL_CIPHER_DECRYPT = 0;
constexpr int SSL_CIPHER_ENCRYPT = 1;

struct SSL_CipherContext {
  CT_KeyObject *key;
  CT_AlgObject *cipher;
  int kind;
  int direction;
  uint32_t keySize;    // bytes of key
  uint32_t chainSize;  // bytes of chaining value (0 for RC4)
};

// A context for a cipher kind with its key (keyLen bytes) and, for the CBC
// kinds, an 8-byte chaining value; NULL when the toolkit refuses it.
SSL_CipherContext *SSL_CipherCreateKind(int kind, const uint8_t *key, uint32_t keyLen,
                                        const uint8_t *chain, int direction);

// The connection's negotiated SSL 2.0 cipher kind (RC4 and RC2 with 16-byte
// keys, DES with 8); with no connection, DES-CBC with an 8-byte key and
// chaining value. NULL for a kind without a bulk cipher here.
SSL_CipherContext *SSL2_CipherCreate(SSLConnection *conn, const uint8_t *key,
                                     const uint8_t *chain, int direction);
// The connection's negotiated SSL 3.0 cipher: RC4 and RC2 of the export
// suites take the 16-byte final key, DES its 8 bytes; iv for the CBC kinds.
SSL_CipherContext *SSL3_CipherCreate(SSLConnection *conn, const uint8_t *key, const uint8_t *iv,
                                     int direction);
int SSL3_CipherEncrypt(SSLConnection *conn, SSL_CipherContext *ctx, uint8_t *out,
                       uint32_t *outLen, const uint8_t *in, uint32_t inLen);
int SSL3_CipherDecrypt(SSLConnection *conn, SSL_CipherContext *ctx, uint8_t *out,
                       uint32_t *outLen, const uint8_t *in, uint32_t inLen);
// Runs len bytes (whole blocks for the CBC kinds) through the context. 0, or
// a negative result (-1) when the toolkit refused; *outLen is the output.
int SSL2_CipherEncrypt(SSLConnection *conn, SSL_CipherContext *ctx, uint8_t *out,
                       uint32_t *outLen, const uint8_t *in, uint32_t inLen);
int SSL2_CipherDecrypt(SSLConnection *conn, SSL_CipherContext *ctx, uint8_t *out,
                       uint32_t *outLen, const uint8_t *in, uint32_t inLen);
void SSL_CipherDestroy(SSLConnection *conn, SSL_CipherContext *ctx);

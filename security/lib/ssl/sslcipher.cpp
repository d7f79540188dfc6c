// Bulk cipher contexts: a key object and a cipher object per direction for
// RC4, RC2-CBC (128 effective key bits) or DES-CBC, driven one record at a
// time without a final so that the CBC chain runs on across records. Owns
// the toolkit objects of each context and wipes the context when it goes.
#include "sslcipher.h"

#include <cstdlib>

#include "ctoolkit.h"
#include "der.h"
#include "secport.h"
#include "sslconn.h"

namespace {

constexpr uint32_t kChainSize = 8;
constexpr uint32_t kDesKeySize = 8;
constexpr uint32_t kRc2EffectiveBits = 128;
constexpr uint32_t kLongKeySize = 16;  // RC4 and RC2 keys of the SSL kinds and suites

int run(SSL_CipherContext *ctx, bool encrypt, uint8_t *out, uint32_t *outLen, const uint8_t *in,
        uint32_t inLen) {
  *outLen = 0;
  // A context works only in the direction it was created for; a missing or mismatched one gives -1
  // with *outLen at 0, before the toolkit is touched.
  if (ctx == nullptr || ctx->direction != (encrypt ? SSL_CIPHER_ENCRYPT : SSL_CIPHER_DECRYPT))
    return -1;
  if (inLen == 0) return 0;
  SecLock lock(sec_toolkit_mtx);
  // inLen is passed as the room in out as well as the input length, so the caller's buffer must
  // hold at least inLen bytes.
  uint32_t rc = encrypt ? CT_EncryptUpdate(ctx->cipher, out, outLen, inLen, in, inLen, nullptr, nullptr)
                        : CT_DecryptUpdate(ctx->cipher, out, outLen, inLen, in, inLen, nullptr, nullptr);
  if (rc != CT_OK) {
    *outLen = 0;
    sec_return_error(int(rc));
    return -1;
  }
  return 0;
}

} // namespace

SSL_CipherContext *SSL_CipherCreateKind(int kind, const uint8_t *key, uint32_t keyLen,
                                        const uint8_t *chain, int direction) {
  if (key == nullptr || keyLen == 0) return nullptr;
  // The CBC kinds cannot start without a chaining value; RC4 has none, so its chain argument may
  // be NULL and is not read.
  if ((kind == SSL_CIPHER_DES || kind == SSL_CIPHER_RC2) && chain == nullptr) return nullptr;
  if (kind == SSL_CIPHER_DES && keyLen != kDesKeySize) return nullptr;
  // Zeroed memory matters because the failure path hands both object pointers to the destroy
  // calls, even when the second object was never created.
  SSL_CipherContext *ctx = static_cast<SSL_CipherContext *>(std::calloc(1, sizeof *ctx));
  if (ctx == nullptr) return nullptr;
  ctx->kind = kind;
  ctx->direction = direction;
  ctx->keySize = keyLen;
  ctx->chainSize = kind == SSL_CIPHER_RC4 ? 0 : kChainSize;
  CT_Item keyItem{const_cast<unsigned char *>(key), keyLen};
  CT_RC2CBCInfo rc2{kRc2EffectiveBits, const_cast<unsigned char *>(chain)};
  SecLock lock(sec_toolkit_mtx);
  uint32_t rc = CT_CreateKeyObject(&ctx->key);
  // Each step runs only while rc is still CT_OK, so the first error is the one reported below.
  if (rc == CT_OK) rc = CT_SetKeyInfo(ctx->key, CT_KeyBytes, &keyItem);
  if (rc == CT_OK) rc = CT_CreateAlgObject(&ctx->cipher);
  CT_Chooser chooser = nullptr;
  if (rc == CT_OK) {
    switch (kind) {
    case SSL_CIPHER_DES:
      rc = CT_SetAlgInfo(ctx->cipher, CT_AlgDESCBC, chain);
      chooser = CT_DESChooser;
      break;
    case SSL_CIPHER_RC2:
      rc = CT_SetAlgInfo(ctx->cipher, CT_AlgRC2CBC, &rc2);
      chooser = CT_RC2Chooser;
      break;
    case SSL_CIPHER_RC4:
      rc = CT_SetAlgInfo(ctx->cipher, CT_AlgRC4, nullptr);
      chooser = CT_RC4Chooser;
      break;
    // An unknown kind becomes an ordinary toolkit error and leaves through the same clean-up as
    // the others.
    default:
      rc = CT_ERR_NO_INFO;
      break;
    }
  }
  // Any direction other than SSL_CIPHER_ENCRYPT is set up for decryption, but run accepts only the
  // two defined values.
  if (rc == CT_OK)
    rc = direction == SSL_CIPHER_ENCRYPT ? CT_EncryptInit(ctx->cipher, ctx->key, chooser, nullptr)
                                         : CT_DecryptInit(ctx->cipher, ctx->key, chooser, nullptr);
  if (rc != CT_OK) {
    sec_return_error(int(rc));
    CT_DestroyAlgObject(&ctx->cipher);
    CT_DestroyKeyObject(&ctx->key);
    S_Zfree(ctx, sizeof *ctx);
    return nullptr;
  }
  return ctx;
}

// No key length is passed in: key must point to 16 bytes for RC4 and RC2 and to 8 for DES, as the
// negotiated kind demands.
SSL_CipherContext *SSL2_CipherCreate(SSLConnection *conn, const uint8_t *key, const uint8_t *chain,
                                     int direction) {
  if (conn == nullptr) return SSL_CipherCreateKind(SSL_CIPHER_DES, key, kDesKeySize, chain, direction);
  // The first byte of an SSL 2.0 kind code names the cipher.
  switch (conn->cipherKind[0]) {
  case 0x01:
  case 0x02:
    return SSL_CipherCreateKind(SSL_CIPHER_RC4, key, kLongKeySize, nullptr, direction);
  case 0x03:
  case 0x04:
    return SSL_CipherCreateKind(SSL_CIPHER_RC2, key, kLongKeySize, chain, direction);
  case 0x06:
    return SSL_CipherCreateKind(SSL_CIPHER_DES, key, kDesKeySize, chain, direction);
  // NULL here records no error code, whereas a refusal by the toolkit goes through
  // sec_return_error first.
  default:
    return nullptr;
  }
}

SSL_CipherContext *SSL3_CipherCreate(SSLConnection *conn, const uint8_t *key, const uint8_t *iv,
                                     int direction) {
  if (conn == nullptr) return nullptr;
  switch (conn->cipher) {
  case SSL_CIPHER_RC4:
  case SSL_CIPHER_RC2: {
    // Export suites start from a short secret but run on the derived 16-byte key, so keySize gives
    // the cipher's key length only at full strength. A 40-bit RC4 suite therefore still reads 16
    // bytes from key.
    uint32_t keyLen = conn->fullStrength ? conn->keySize : kLongKeySize;
    return SSL_CipherCreateKind(conn->cipher, key, keyLen, iv, direction);
  }
  case SSL_CIPHER_DES:
    return SSL_CipherCreateKind(SSL_CIPHER_DES, key, kDesKeySize, iv, direction);
  // SSL_CIPHER_NONE ends here too, so NULL can mean the null cipher as well as a failure;
  // conn->cipher tells them apart.
  default:
    return nullptr;
  }
}

// The context alone determines cipher and key; conn is not used, here or in the three functions
// that follow.
int SSL3_CipherEncrypt(SSLConnection *conn, SSL_CipherContext *ctx, uint8_t *out, uint32_t *outLen,
                       const uint8_t *in, uint32_t inLen) {
  (void)conn;
  return run(ctx, true, out, outLen, in, inLen);
}

int SSL3_CipherDecrypt(SSLConnection *conn, SSL_CipherContext *ctx, uint8_t *out, uint32_t *outLen,
                       const uint8_t *in, uint32_t inLen) {
  (void)conn;
  return run(ctx, false, out, outLen, in, inLen);
}

int SSL2_CipherEncrypt(SSLConnection *conn, SSL_CipherContext *ctx, uint8_t *out, uint32_t *outLen,
                       const uint8_t *in, uint32_t inLen) {
  (void)conn;
  return run(ctx, true, out, outLen, in, inLen);
}

int SSL2_CipherDecrypt(SSLConnection *conn, SSL_CipherContext *ctx, uint8_t *out, uint32_t *outLen,
                       const uint8_t *in, uint32_t inLen) {
  (void)conn;
  return run(ctx, false, out, outLen, in, inLen);
}

// Accepts a NULL context, which the null cipher produces. The caller's pointer is not cleared and
// must not be used afterwards.
void SSL_CipherDestroy(SSLConnection *conn, SSL_CipherContext *ctx) {
  (void)conn;
  if (ctx == nullptr) return;
  {
    // The lock covers only the toolkit objects; the context's own memory is wiped and freed after
    // its release.
    SecLock lock(sec_toolkit_mtx);
    CT_DestroyAlgObject(&ctx->cipher);
    CT_DestroyKeyObject(&ctx->key);
  }
  S_Zfree(ctx, sizeof *ctx);
}

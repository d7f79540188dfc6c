// RSA steps of the handshakes over the PKCS #1 key operations. Deciphered
// secrets live in buffers that are wiped before they are freed.
#include "sslkx.h"

#include <cstdlib>
#include <cstring>

#include "ctoolkit.h"
#include "der.h"
#include "pkcs1.h"
#include "sechash.h"
#include "secport.h"
#include "secrng.h"
#include "ssl2kind.h"
#include "ssl3suite.h"

namespace {

constexpr uint32_t kHashes = 36;
constexpr uint32_t kMd5Size = 16;

// A new buffer of the key's modulus length for a block operation.
uint8_t *modulusBuffer(PKCS1_KeyCell *key, uint32_t *len) {
  *len = SSL_KeyBytes(key);
  return *len == 0 ? nullptr : static_cast<uint8_t *>(std::malloc(*len));
}

// Private-key encipherment (block type 1) of data into a new signature.
int signRaw(PKCS1_KeyCell *key, const uint8_t *data, uint32_t len, uint8_t **sig, uint32_t *sigLen) {
  uint32_t cap = 0;
  uint8_t *out = modulusBuffer(key, &cap);
  if (out == nullptr) return sec_return_error(SSL_ERR_VERIFY);
  uint32_t n = 0;
  PKCS1_PrivateEncrypt(key, out, &n, data, len, 0);
  if (n == 0) {
    std::free(out);
    return sec_return_error(SSL_ERR_VERIFY);
  }
  *sig = out;
  *sigLen = n;
  return 0;
}

// Public-key decipherment of a signature compared with the expected bytes.
int verifyRaw(PKCS1_KeyCell *key, const uint8_t *expect, uint32_t len, const uint8_t *sig,
              uint32_t sigLen) {
  uint32_t cap = 0;
  uint8_t *out = modulusBuffer(key, &cap);
  if (out == nullptr || sigLen != cap) {
    std::free(out);
    return sec_return_error(SSL_ERR_VERIFY);
  }
  uint32_t n = 0;
  PKCS1_PublicDecrypt(key, out, &n, sig, sigLen);
  bool ok = n == len && CT_MemCmp(out, expect, len) == 0;
  std::free(out);
  return ok ? 0 : sec_return_error(SSL_ERR_VERIFY);
}

int encrypt(PKCS1_KeyCell *key, const uint8_t *in, uint32_t len, uint8_t **out, uint32_t *outLen) {
  uint32_t cap = 0;
  uint8_t *buf = modulusBuffer(key, &cap);
  if (buf == nullptr || len + 11 > cap) {
    std::free(buf);
    return sec_return_error(SSL_ERR_VERIFY);
  }
  uint32_t n = 0;
  PKCS1_PublicEncrypt(key, buf, &n, in, len, 0);
  if (n == 0) {
    std::free(buf);
    return sec_return_error(SSL_ERR_VERIFY);
  }
  *out = buf;
  *outLen = n;
  return 0;
}

// Key material, certificate challenge and server certificate in one buffer.
uint8_t *responseData(const SSLConnection *conn, uint32_t *len) {
  const SSL_Bytes *parts[] = {&conn->keyMaterial, &conn->certChallenge, &conn->serverCert};
  uint32_t total = 0;
  for (const SSL_Bytes *p : parts) total += p->len;
  auto *buf = static_cast<uint8_t *>(std::malloc(total == 0 ? 1 : total));
  if (buf == nullptr) return nullptr;
  uint32_t at = 0;
  for (const SSL_Bytes *p : parts) {
    if (p->len > 0) std::memcpy(buf + at, p->data, p->len);
    at += p->len;
  }
  *len = total;
  return buf;
}

} // namespace

uint32_t SSL_KeyBytes(PKCS1_KeyCell *key) {
  if (key == nullptr) return 0;
  int bits = PKCS1_PublicKeyBits(key);
  if (bits <= 0) bits = PKCS1_PrivateKeyBits(key);
  return bits <= 0 ? 0 : uint32_t(bits + 7) / 8;
}

void SSL3_ParamsHash(const SSLConnection *conn, const uint8_t *params, uint32_t len, uint8_t out[36]) {
  uint32_t n = 0;
  for (int type : {HASH_MD5, HASH_SHA1}) {
    RNG_Context *h = HASH_CreateContext(type);
    HASH_Update(h, conn->clientRandom, SSL_RANDOM_SIZE);
    HASH_Update(h, conn->serverRandom, SSL_RANDOM_SIZE);
    if (len > 0) HASH_Update(h, params, len);
    if (type == HASH_MD5) HASH_Final(h, out, &n, kMd5Size);
    else HASH_Final(h, out + kMd5Size, &n, kHashes - kMd5Size);
    RNG_DestroyContext(h);
  }
}

int SSL3_SignParams(const SSLConnection *conn, PKCS1_KeyCell *key, const uint8_t *params,
                    uint32_t len, uint8_t **sig, uint32_t *sigLen) {
  uint8_t hash[kHashes];
  SSL3_ParamsHash(conn, params, len, hash);
  return signRaw(key, hash, kHashes, sig, sigLen);
}

int SSL3_VerifyParams(const SSLConnection *conn, PKCS1_KeyCell *key, const uint8_t *params,
                      uint32_t len, const uint8_t *sig, uint32_t sigLen) {
  uint8_t hash[kHashes];
  SSL3_ParamsHash(conn, params, len, hash);
  return verifyRaw(key, hash, kHashes, sig, sigLen);
}

int SSL3_MakePreMaster(SSLConnection *conn) {
  uint8_t pre[SSL3_PREMASTER_SIZE] = {SSL3_VERSION_MAJOR, SSL3_VERSION_MINOR};
  if (SSL_RandomBytes(pre + 2, SSL3_PREMASTER_SIZE - 2) != 0) return sec_return_error(SSL_ERR_VERIFY);
  int rc = SSL_SetBytes(&conn->preMaster, pre, sizeof pre);
  CT_Wipe(pre, sizeof pre);
  return rc;
}

int SSL3_EncryptPreMaster(const SSLConnection *conn, PKCS1_KeyCell *key, uint8_t **out,
                          uint32_t *outLen) {
  if (conn->preMaster.len != SSL3_PREMASTER_SIZE) return sec_return_error(SSL_ERR_VERIFY);
  return encrypt(key, conn->preMaster.data, conn->preMaster.len, out, outLen);
}

int SSL3_DecryptPreMaster(SSLConnection *conn, PKCS1_KeyCell *key, const uint8_t *in, uint32_t len) {
  // The block must be 00 02, at least eight nonzero bytes, 00, then 48
  // bytes that begin with version 3.0. A block that is anything else goes
  // on with a random secret, so the peer's Finished fails later in the same
  // way whatever was wrong: telling the faults apart, or telling any fault
  // from a good block before Finished, would let a peer use this server to
  // decipher recorded key exchanges (or sign with its key) one adaptive
  // block at a time. Every check below runs whatever the block held, and
  // the choice of secret is made with masks, not branches.
  constexpr uint32_t kMinPadding = 8;
  constexpr uint32_t kOverhead = 3 + kMinPadding;  // 00 02, padding, 00
  uint8_t fallback[SSL3_PREMASTER_SIZE] = {SSL3_VERSION_MAJOR, SSL3_VERSION_MINOR};
  if (SSL_RandomBytes(fallback + 2, SSL3_PREMASTER_SIZE - 2) != 0) return sec_return_error(SSL_ERR_VERIFY);
  // The modulus size is the server's own, not the peer's to choose.
  uint32_t cap = SSL_KeyBytes(key);
  if (cap < SSL3_PREMASTER_SIZE + kOverhead) return sec_return_error(SSL_ERR_VERIFY);
  auto *block = static_cast<uint8_t *>(std::calloc(cap, 1));
  if (block == nullptr) return sec_return_error(SSL_ERR_VERIFY);
  uint32_t n = 0;
  // A body of another length than the modulus is visible on the wire
  // anyway; it leaves the block all zeros, which fails the checks below.
  if (len == cap) PKCS1_PrivateDecryptBlock(key, block, &n, in, len);
  const uint32_t at = cap - SSL3_PREMASTER_SIZE;  // where the secret must start
  uint32_t bad = (n ^ cap) | block[0] | (block[1] ^ 0x02u) | block[at - 1] |
                 (block[at] ^ uint32_t(SSL3_VERSION_MAJOR)) | (block[at + 1] ^ uint32_t(SSL3_VERSION_MINOR));
  for (uint32_t i = 2; i < at - 1; ++i) bad |= uint32_t(block[i] == 0);
  // keep is 0xFF when nothing was wrong, else 0.
  const uint8_t keep = uint8_t(((bad | (0u - bad)) >> 31) - 1u);
  uint8_t chosen[SSL3_PREMASTER_SIZE];
  for (uint32_t i = 0; i < SSL3_PREMASTER_SIZE; ++i)
    chosen[i] = uint8_t((block[at + i] & keep) | (fallback[i] & uint8_t(~keep)));
  int rc = SSL_SetBytes(&conn->preMaster, chosen, SSL3_PREMASTER_SIZE);
  CT_Wipe(chosen, sizeof chosen);
  CT_Wipe(fallback, sizeof fallback);
  S_Zfree(block, cap);
  return rc;
}

int SSL3_SignCertificateVerify(const SSLConnection *conn, PKCS1_KeyCell *key, uint8_t **sig,
                               uint32_t *sigLen) {
  uint8_t hash[kHashes];
  SSL3_HandshakeHashes(conn, nullptr, hash);
  return signRaw(key, hash, kHashes, sig, sigLen);
}

int SSL3_VerifyCertificateVerify(const SSLConnection *conn, PKCS1_KeyCell *key, const uint8_t *sig,
                                 uint32_t sigLen) {
  uint8_t hash[kHashes];
  SSL3_HandshakeHashes(conn, nullptr, hash);
  return verifyRaw(key, hash, kHashes, sig, sigLen);
}

int SSL2_EncryptMasterKey(const SSLConnection *conn, PKCS1_KeyCell *key, uint32_t clearLen,
                          uint8_t **out, uint32_t *outLen) {
  if (clearLen > conn->masterKey.len) return sec_return_error(SSL_ERR_HANDSHAKE);
  return encrypt(key, conn->masterKey.data + clearLen, conn->masterKey.len - clearLen, out, outLen);
}

int SSL2_DecryptMasterKey(SSLConnection *conn, PKCS1_KeyCell *key, const uint8_t *clear,
                          uint32_t clearLen, const uint8_t *encrypted, uint32_t encryptedLen,
                          bool refuseRollback) {
  // The block must be 00 02, at least eight nonzero bytes, 00, then the
  // secret bytes that complete the clear ones to the kind's master key
  // length; a server that also speaks SSL 3.0 also refuses a padding whose
  // last eight bytes are 0x03 (a client that speaks 3.0 as well, rolled
  // back to 2.0 by someone between). Whatever is wrong, the handshake goes
  // on with a random master key of the kind's length and fails at the
  // client's finished message, as the SSL 3.0 server does with a bad
  // ClientKeyExchange: the same key serves both versions, so an answer
  // that told a bad block from a good one here would let a peer decipher
  // recorded sessions of either version one adaptive block at a time.
  // Every check runs whatever the block held, and the choice of key is
  // made with masks, not branches.
  constexpr uint32_t kMinPadding = 8;
  constexpr uint8_t kRollbackMark = 0x03;
  constexpr uint32_t kMaxMaster = 24;
  const uint32_t expect = SSL2_MasterKeyLength(SSL2_KindCode(conn->cipherKind));
  if (expect > kMaxMaster) return sec_return_error(SSL_ERR_HANDSHAKE);
  uint8_t fallback[kMaxMaster];
  if (SSL_RandomBytes(fallback, expect) != 0) return sec_return_error(SSL_ERR_VERIFY);
  // The modulus size is the server's own, not the peer's to choose.
  const uint32_t cap = SSL_KeyBytes(key);
  if (cap < kMaxMaster + 3 + kMinPadding) return sec_return_error(SSL_ERR_VERIFY);
  auto *block = static_cast<uint8_t *>(std::calloc(cap, 1));
  if (block == nullptr) return sec_return_error(SSL_ERR_VERIFY);
  uint32_t n = 0;
  // The lengths of the clear bytes and of the enciphered block are on the
  // wire anyway: a split that leaves no secret byte, or a body that is not
  // of the modulus length, is one more fault (an all-zero block fails the
  // checks below), and tells nothing about the key.
  const bool badSplit = clearLen >= expect;
  const uint32_t secretLen = badSplit ? expect : expect - clearLen;
  if (encryptedLen == cap) PKCS1_PrivateDecryptBlock(key, block, &n, encrypted, encryptedLen);
  const uint32_t at = cap - secretLen;  // where the secret must start
  uint32_t bad = (n ^ cap) | block[0] | (block[1] ^ 0x02u) | block[at - 1] | uint32_t(badSplit);
  for (uint32_t i = 2; i < at - 1; ++i) bad |= uint32_t(block[i] == 0);
  if (refuseRollback) {
    uint32_t marked = 1;
    for (uint32_t i = at - 1 - kMinPadding; i < at - 1; ++i) marked &= uint32_t(block[i] == kRollbackMark);
    bad |= marked;
  }
  // keep is 0xFF when nothing was wrong, else 0.
  const uint8_t keep = uint8_t(((bad | (0u - bad)) >> 31) - 1u);
  uint8_t master[kMaxMaster];
  const uint32_t given = expect - secretLen;  // the clear bytes taken
  for (uint32_t i = 0; i < expect; ++i) {
    uint8_t offered = i < given ? clear[i] : block[at + i - given];
    master[i] = uint8_t((offered & keep) | (fallback[i] & uint8_t(~keep)));
  }
  int rc = SSL_SetBytes(&conn->masterKey, master, expect);
  CT_Wipe(master, sizeof master);
  CT_Wipe(fallback, sizeof fallback);
  S_Zfree(block, cap);
  return rc;
}

int SSL2_SignCertificateResponse(const SSLConnection *conn, PKCS1_KeyCell *key, uint8_t **sig,
                                 uint32_t *sigLen) {
  uint32_t len = 0;
  uint8_t *data = responseData(conn, &len);
  if (data == nullptr) return sec_return_error(SSL_ERR_VERIFY);
  *sig = nullptr;
  *sigLen = 0;
  PKCS1_Sign(PKCS1_SIG_MD5, sig, sigLen, data, len, key);
  S_Zfree(data, len);
  return *sig != nullptr ? 0 : sec_return_error(SSL_ERR_VERIFY);
}

int SSL2_VerifyCertificateResponse(const SSLConnection *conn, PKCS1_KeyCell *key,
                                   const uint8_t *sig, uint32_t sigLen) {
  uint32_t len = 0;
  uint8_t *data = responseData(conn, &len);
  if (data == nullptr) return sec_return_error(SSL_ERR_VERIFY);
  int rc = PKCS1_Verify(PKCS1_SIG_MD5, data, len, sig, sigLen, key);
  S_Zfree(data, len);
  return rc == 0 ? 0 : sec_return_error(rc);
}

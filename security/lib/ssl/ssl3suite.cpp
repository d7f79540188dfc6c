// SSL 3.0 suites and key derivation as the SSL 3.0 standard gives them, with
// this library's six suites. Secrets are built in the connection's own
// buffers and intermediate values are wiped before the stack frame goes.
#include "ssl3suite.h"

#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "ctoolkit.h"
#include "sechash.h"
#include "secport.h"

namespace {

// Columns are suite code, MAC, cipher, key bytes, IV bytes and the export flag. Key bytes count
// what is cut from the key block, so the export rows say 5 although SSL3_MakeKeys later hashes
// those 5 bytes into a longer cipher key.
constexpr SSL3_SuiteInfo kSuites[] = {
    {SSL3_NULL_WITH_NULL_NULL, SSL_MAC_NONE, SSL_CIPHER_NONE, 0, 0, 0},
    {SSL3_RSA_WITH_NULL_MD5, SSL_MAC_MD5, SSL_CIPHER_NONE, 0, 0, 0},
    {SSL3_RSA_WITH_NULL_SHA, SSL_MAC_SHA1, SSL_CIPHER_NONE, 0, 0, 0},
    {SSL3_RSA_EXPORT_WITH_RC4_40_MD5, SSL_MAC_MD5, SSL_CIPHER_RC4, 5, 0, 1},
    {SSL3_RSA_EXPORT_WITH_RC2_CBC_40_MD5, SSL_MAC_MD5, SSL_CIPHER_RC2, 5, 8, 1},
    {SSL3_RSA_WITH_DES_CBC_SHA, SSL_MAC_SHA1, SSL_CIPHER_DES, 8, 8, 0},
};
constexpr uint16_t kDefaultSuites[] = {SSL3_RSA_EXPORT_WITH_RC4_40_MD5,
                                       SSL3_RSA_EXPORT_WITH_RC2_CBC_40_MD5,
                                       SSL3_RSA_WITH_DES_CBC_SHA};
constexpr uint32_t kMd5Size = 16;
constexpr uint32_t kShaSize = 20;
constexpr uint32_t kMd5PadSize = 48;
constexpr uint32_t kShaPadSize = 40;
// Length of the sender label mixed into the handshake hashes. The label is read by this count and
// not as a terminated string.
constexpr uint32_t kSenderSize = 4;
// Largest key block: two SHA-1 MAC secrets, two DES keys, two IVs.
constexpr uint32_t kMaxKeyBlock = 2 * (kShaSize + 8 + 8);

struct Span {
  const uint8_t *data;
  uint32_t len;
};

// Hashes the parts in the order given, as if they were one buffer. The type fixes the output size,
// so out must hold 16 bytes for MD5 and 20 for SHA-1.
void digest(int type, std::initializer_list<Span> parts, uint8_t *out) {
  RNG_Context *h = HASH_CreateContext(type);
  // Empty parts are skipped, so a null pointer with length 0 is a valid part. SSL3_HandshakeHashes
  // relies on this when it has no sender.
  for (const Span &s : parts)
    if (s.len > 0) HASH_Update(h, s.data, s.len);
  uint32_t outLen = 0;
  HASH_Final(h, out, &outLen, type == HASH_MD5 ? kMd5Size : kShaSize);
  RNG_DestroyContext(h);
}

// The SSL 3.0 expansion: MD5(secret + SHA('A'.. + secret + r1 + r2)) blocks
// until len bytes are made.
void expand(const uint8_t *secret, uint32_t secretLen, const uint8_t *r1, const uint8_t *r2,
            uint8_t *out, uint32_t len) {
  uint8_t salt[16];
  uint8_t sha[kShaSize];
  uint8_t md5[kMd5Size];
  // Each round yields 16 bytes. A 42-byte key block takes three rounds, and the last one copies
  // only 10 bytes.
  for (uint32_t i = 0, at = 0; at < len; i++, at += kMd5Size) {
    // Round 0 salts with "A", round 1 with "BB", round 2 with "CCC". The 16-byte salt buffer
    // therefore limits a call to 16 rounds, or 256 bytes; the largest key block, 72 bytes, needs
    // five.
    std::memset(salt, 'A' + int(i), i + 1);
    digest(HASH_SHA1,
           {{salt, i + 1}, {secret, secretLen}, {r1, SSL_RANDOM_SIZE}, {r2, SSL_RANDOM_SIZE}}, sha);
    digest(HASH_MD5, {{secret, secretLen}, {sha, kShaSize}}, md5);
    uint32_t n = len - at < kMd5Size ? len - at : kMd5Size;
    std::memcpy(out + at, md5, n);
  }
  CT_Wipe(sha, sizeof sha);
  CT_Wipe(md5, sizeof md5);
}

} // namespace

// Returns a pointer into the static table, so the caller must not free it. An unknown code gives
// nullptr and sets no error, which leaves each caller to decide whether that is fatal.
const SSL3_SuiteInfo *SSL3_FindSuite(uint16_t suite) {
  for (const SSL3_SuiteInfo &s : kSuites)
    if (s.suite == suite) return &s;
  return nullptr;
}

// Reads the text as pairs of '0' and a decimal digit, so "0306" looks up codes 3 and 6 in that
// order. Null or empty text selects the defaults. The result is the list length in bytes, two per
// suite, not the number of suites.
int SSL3_SetCipherSuites(SSLConnection *conn, const char *text) {
  uint8_t list[2 * 64];
  uint32_t len = 0;
  if (text == nullptr || *text == '\0') {
    for (uint16_t s : kDefaultSuites) {
      list[len++] = uint8_t(s >> 8);
      list[len++] = uint8_t(s);
    }
  } else {
    size_t textLen = std::strlen(text);
    for (size_t i = 0; i < textLen; i += 2) {
      // Failing here happens before SSL_SetBytes, so the connection keeps its earlier list.
      if (text[i] != '0') return sec_return_error(SSL_ERR_NO_CIPHER);
      if (i + 1 == textLen) break;  // a lone '0' at the end adds nothing
      char digit = text[i + 1];
      const SSL3_SuiteInfo *s = nullptr;
      if (digit >= '0' && digit <= '9') s = SSL3_FindSuite(uint16_t(digit - '0'));
      // A second character that names no known suite is passed over without an error, as is any
      // suite beyond the 64 the buffer holds.
      if (s == nullptr || len + 2 > sizeof list) continue;
      list[len++] = uint8_t(s->suite >> 8);
      list[len++] = uint8_t(s->suite);
    }
  }
  if (SSL_SetBytes(&conn->ownSuites, list, len) < 0) return sec_return_error(SSL_ERR_NO_CIPHER);
  return int(len);
}

// Copies the table row into the connection, where SSL3_MakeKeys later reads the sizes. It must
// therefore run before the keys are made. An unknown suite fails before any field is changed.
int SSL3_SetSuiteParameters(SSLConnection *conn, uint16_t suite) {
  const SSL3_SuiteInfo *s = SSL3_FindSuite(suite);
  if (s == nullptr) return sec_return_error(SSL_ERR_NO_CIPHER);
  conn->suite[0] = uint8_t(suite >> 8);
  conn->suite[1] = uint8_t(suite);
  conn->macDigest = s->macDigest;
  conn->macSize = uint8_t(s->macDigest == SSL_MAC_MD5 ? kMd5Size : s->macDigest == SSL_MAC_SHA1 ? kShaSize : 0);
  conn->cipher = s->cipher;
  conn->blockCipher = s->cipher == SSL_CIPHER_RC2 || s->cipher == SSL_CIPHER_DES;
  // SSL3_MakeKeys takes this flag as its only sign of an export suite, and it decides how keys and
  // IVs are derived.
  conn->fullStrength = !s->exportable;
  conn->keySize = s->keyBytes;
  conn->ivSize = s->ivBytes;
  // Only the null suite touches the protection flag, by clearing it. Choosing any other suite does
  // not turn protection on.
  if (suite == SSL3_NULL_WITH_NULL_NULL) conn->modeFlags &= ~SSL_MODE_PROTECT;
  return 0;
}

// The client's order decides, since its list drives the outer loop. If the client offers 9 then 3
// and this side holds 3 then 9, the result is 9. On failure chosen is left unwritten.
int SSL3_ChooseSuite(const SSLConnection *conn, const uint8_t *clientSuites, uint32_t len,
                     uint16_t *chosen) {
  if (len % 2 != 0) return sec_return_error(SSL_ERR_NO_CIPHER);
  for (uint32_t i = 0; i < len; i += 2) {
    for (uint32_t j = 0; j + 1 < conn->ownSuites.len; j += 2) {
      if (clientSuites[i] == conn->ownSuites.data[j] &&
          clientSuites[i + 1] == conn->ownSuites.data[j + 1]) {
        *chosen = uint16_t(clientSuites[i] << 8 | clientSuites[i + 1]);
        return 0;
      }
    }
  }
  return sec_return_error(SSL_ERR_NO_CIPHER);
}

// Appends a message to the running transcript that SSL3_HandshakeHashes digests. Both sides must
// log the same bytes in the same order or their hashes will differ. When memory runs out, the
// existing log stays intact.
int SSL3_LogHandshake(SSLConnection *conn, const uint8_t *message, uint32_t len) {
  if (len > UINT32_MAX - conn->handshakeLogLen) return sec_return_error(SSL_ERR_IO);
  uint32_t need = conn->handshakeLogLen + len;
  if (need > conn->handshakeLogCap) {
    uint32_t cap = conn->handshakeLogCap == 0 ? 1024 : conn->handshakeLogCap;
    while (cap < need) cap *= 2;
    // A fresh block is used instead of realloc, which could release the old one before it is
    // wiped.
    auto *grown = static_cast<uint8_t *>(std::malloc(cap));
    if (grown == nullptr) return sec_return_error(SSL_ERR_IO);
    if (conn->handshakeLogLen > 0) std::memcpy(grown, conn->handshakeLog, conn->handshakeLogLen);
    if (conn->handshakeLog != nullptr) {
      CT_Wipe(conn->handshakeLog, conn->handshakeLogCap);
      std::free(conn->handshakeLog);
    }
    conn->handshakeLog = grown;
    conn->handshakeLogCap = cap;
  }
  if (len > 0) std::memcpy(conn->handshakeLog + conn->handshakeLogLen, message, len);
  conn->handshakeLogLen = need;
  return 0;
}

// Needs the pre-master secret and both randoms in place. The client random goes first here, and
// the pre-master secret is left in the connection.
int SSL3_MakeMasterSecret(SSLConnection *conn) {
  if (conn->preMaster.data == nullptr || conn->preMaster.len == 0) return sec_return_error(SSL_ERR_VERIFY);
  uint8_t master[SSL3_MASTER_SECRET_SIZE];
  expand(conn->preMaster.data, conn->preMaster.len, conn->clientRandom, conn->serverRandom, master,
         sizeof master);
  int rc = SSL_SetBytes(&conn->masterKey, master, sizeof master);
  CT_Wipe(master, sizeof master);
  return rc;
}

// Cuts the key block into client MAC, server MAC, client key, server key and, for non-export
// suites, the two IVs. It then assigns each piece to reading or writing by role.
int SSL3_MakeKeys(SSLConnection *conn) {
  if (conn->masterKey.len != SSL3_MASTER_SECRET_SIZE) return sec_return_error(SSL_ERR_VERIFY);
  const uint32_t mac = conn->macSize, key = conn->keySize, iv = conn->ivSize;
  const bool exportable = !conn->fullStrength;
  // With a 20-byte MAC, 8-byte key and 8-byte IV this is 72, exactly kMaxKeyBlock. An export suite
  // with a 16-byte MAC and 5-byte key needs 42, as its IVs come from the randoms alone.
  uint32_t blockLen = 2 * mac + 2 * key + (exportable ? 0 : 2 * iv);
  // These limits must hold before expand fills the stack buffer and before the MAC secrets and IVs
  // are copied into the connection.
  if (blockLen > kMaxKeyBlock || mac > SSL_MAC_MAX || iv > SSL3_BLOCK_SIZE)
    return sec_return_error(SSL_ERR_NO_CIPHER);
  uint8_t block[kMaxKeyBlock];
  // The key block takes the randoms in the other order than the master secret.
  expand(conn->masterKey.data, conn->masterKey.len, conn->serverRandom, conn->clientRandom, block,
         blockLen);
  const uint8_t *clientMac = block, *serverMac = block + mac;
  const uint8_t *clientKey = block + 2 * mac, *serverKey = clientKey + key;
  uint8_t finalClient[SSL3_EXPORT_KEY_SIZE], finalServer[SSL3_EXPORT_KEY_SIZE];
  uint8_t ivs[2][kMd5Size];
  // Computed while serverKey still points into the block; the export branch below redirects it.
  // For export suites these two pointers are replaced before use.
  const uint8_t *clientIv = serverKey + key, *serverIv = clientIv + iv;
  if (exportable) {
    const uint8_t *cr = conn->clientRandom, *sr = conn->serverRandom;
    // The client's values hash the client random first and the server's hash the server random
    // first, so the two directions differ. The IVs involve no secret at all.
    digest(HASH_MD5, {{clientKey, key}, {cr, SSL_RANDOM_SIZE}, {sr, SSL_RANDOM_SIZE}}, finalClient);
    digest(HASH_MD5, {{serverKey, key}, {sr, SSL_RANDOM_SIZE}, {cr, SSL_RANDOM_SIZE}}, finalServer);
    digest(HASH_MD5, {{cr, SSL_RANDOM_SIZE}, {sr, SSL_RANDOM_SIZE}}, ivs[0]);
    digest(HASH_MD5, {{sr, SSL_RANDOM_SIZE}, {cr, SSL_RANDOM_SIZE}}, ivs[1]);
    clientKey = finalClient;
    serverKey = finalServer;
    clientIv = ivs[0];
    serverIv = ivs[1];
  }
  const bool client = !conn->server;
  // One side's write secret is the other's read secret, so swapping the roles here would make
  // every record fail its MAC check at the peer.
  std::memcpy(conn->v3WriteMacSecret, client ? clientMac : serverMac, mac);
  std::memcpy(conn->v3ReadMacSecret, client ? serverMac : clientMac, mac);
  std::memcpy(conn->writeIV, client ? clientIv : serverIv, iv);
  std::memcpy(conn->readIV, client ? serverIv : clientIv, iv);
  SSL_CipherDestroy(conn, conn->writeContext);
  SSL_CipherDestroy(conn, conn->readContext);
  // Clearing both pointers matters for suites without a cipher, which skip the creation below and
  // would otherwise keep destroyed contexts.
  conn->writeContext = conn->readContext = nullptr;
  int rc = 0;
  if (conn->cipher != SSL_CIPHER_NONE) {
    conn->writeContext = SSL3_CipherCreate(conn, client ? clientKey : serverKey,
                                           iv ? conn->writeIV : nullptr, SSL_CIPHER_ENCRYPT);
    conn->readContext = SSL3_CipherCreate(conn, client ? serverKey : clientKey,
                                          iv ? conn->readIV : nullptr, SSL_CIPHER_DECRYPT);
    // The error is held in rc rather than returned at once, so that the key material is wiped on
    // this path too.
    if (conn->writeContext == nullptr || conn->readContext == nullptr) rc = sec_return_error(SSL_ERR_NO_CIPHER);
  }
  CT_Wipe(block, sizeof block);
  CT_Wipe(finalClient, sizeof finalClient);
  CT_Wipe(finalServer, sizeof finalServer);
  CT_Wipe(ivs, sizeof ivs);
  return rc;
}

// Writes the 16-byte MD5 result and then the 20-byte SHA-1 result, each a nested hash over the
// transcript so far, the optional sender and the master secret. The log is only read, so it can be
// hashed for one sender, extended, and hashed again for the other.
void SSL3_HandshakeHashes(const SSLConnection *conn, const char *sender,
                          uint8_t out[SSL3_HASHES_SIZE]) {
  const uint8_t *m = conn->masterKey.data;
  const uint32_t mLen = conn->masterKey.len;
  const auto *s = reinterpret_cast<const uint8_t *>(sender);
  const uint32_t sLen = sender != nullptr ? kSenderSize : 0;
  uint8_t pad1[kMd5PadSize], pad2[kMd5PadSize];
  std::memset(pad1, 0x36, sizeof pad1);
  std::memset(pad2, 0x5c, sizeof pad2);
  // Sized for SHA-1 and shared by both passes; the MD5 pass fills and reads only the first 16
  // bytes.
  uint8_t inner[kShaSize];
  digest(HASH_MD5, {{conn->handshakeLog, conn->handshakeLogLen}, {s, sLen}, {m, mLen}, {pad1, kMd5PadSize}},
         inner);
  digest(HASH_MD5, {{m, mLen}, {pad2, kMd5PadSize}, {inner, kMd5Size}}, out);
  digest(HASH_SHA1, {{conn->handshakeLog, conn->handshakeLogLen}, {s, sLen}, {m, mLen}, {pad1, kShaPadSize}},
         inner);
  digest(HASH_SHA1, {{m, mLen}, {pad2, kShaPadSize}, {inner, kShaSize}}, out + kMd5Size);
  CT_Wipe(inner, sizeof inner);
}

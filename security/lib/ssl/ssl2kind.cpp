// SSL 2.0 cipher kinds and key material. The kind list is process-wide and
// read without a lock; set-ups that rebuild it with different texts must not
// run at the same time.
#include "ssl2kind.h"

#include <cstring>

#include "ctoolkit.h"
#include "sechash.h"
#include "secport.h"

namespace {

// Keeps the list of enabled SSL 2.0 cipher kinds and turns a finished key exchange into working
// cipher contexts. SSL2_SetCipherKinds fills the global list from digits, and both the client's
// choice and the server's filter test specs against it through listHolds. The list is empty until
// that first call, so nothing matches before it. The length functions work from the numeric kind
// code alone, and SSL2_MakeKeys works from what the handshake left on the connection.
struct KindEntry {
  char digit;
  uint8_t code[SSL2_KIND_SIZE];
};
constexpr KindEntry kKinds[] = {
    {'2', {0x02, 0x00, 0x80}},
    {'4', {0x04, 0x00, 0x80}},
    {'6', {0x06, 0x00, 0x40}},
};
constexpr uint32_t kMd5Size = 16;
constexpr uint32_t kMaxMaster = 24;

uint8_t g_list[SSL2_MAX_KINDS * SSL2_KIND_SIZE];
uint32_t g_listLen = 0;

bool listHolds(const uint8_t *spec) {
  for (uint32_t j = 0; j < g_listLen; j += SSL2_KIND_SIZE)
    if (std::memcmp(g_list + j, spec, SSL2_KIND_SIZE) == 0) return true;
  return false;
}

} // namespace

// Order and repeats in the text are kept: "62" lists 06 00 40, then 02 00 80. Unknown characters
// are skipped, and so are kinds beyond the 32nd. An empty text leaves an empty list.
int SSL2_SetCipherKinds(const char *text) {
  if (text == nullptr) text = "246";
  uint32_t len = 0;
  for (const char *c = text; *c != '\0'; c++) {
    for (const KindEntry &k : kKinds) {
      if (k.digit != *c || len + SSL2_KIND_SIZE > sizeof g_list) continue;
      std::memcpy(g_list + len, k.code, SSL2_KIND_SIZE);
      len += SSL2_KIND_SIZE;
    }
  }
  g_listLen = len;
  return 0;
}

const uint8_t *SSL2_KindList(uint32_t *lenBytes) {
  *lenBytes = g_listLen;
  return g_list;
}

uint32_t SSL2_KindCode(const uint8_t kind[SSL2_KIND_SIZE]) {
  return uint32_t(kind[0]) << 16 | uint32_t(kind[1]) << 8 | kind[2];
}

uint32_t SSL2_MasterKeyLength(uint32_t kind) {
  uint32_t cipher = kind >> 16;
  // 0x040080 has cipher 4 and low half 0x0080, giving 16 bytes; 0x060040 falls through to 8.
  if (cipher >= 1 && cipher <= 5 && (kind & 0xFFFF) == 0x0080) return 16;
  if (kind == SSL2_KIND_DES3) return 24;
  return 8;
}

uint32_t SSL2_ClearKeyLength(uint32_t kind) {
  if (kind == SSL2_KIND_RC4_EXPORT || kind == SSL2_KIND_RC2_EXPORT) return SSL2_MasterKeyLength(kind) - 5;
  return 0;
}

uint32_t SSL2_KeyArgLength(uint32_t kind) {
  return kind == SSL2_KIND_RC4 || kind == SSL2_KIND_RC4_EXPORT ? 0 : 8;
}

int SSL2_ChooseKind(const uint8_t *specs, uint32_t len, uint8_t kind[SSL2_KIND_SIZE]) {
  if (len % SSL2_KIND_SIZE != 0) return sec_return_error(SSL_ERR_HANDSHAKE);
  for (uint32_t i = 0; i < len; i += SSL2_KIND_SIZE) {
    if (listHolds(specs + i)) {
      std::memcpy(kind, specs + i, SSL2_KIND_SIZE);
      return 0;
    }
  }
  return sec_return_error(SSL_ERR_NO_CIPHER);
}

uint32_t SSL2_FilterSpecs(const uint8_t *specs, uint32_t len, uint8_t *out) {
  uint32_t n = 0;
  // A trailing partial spec is ignored, not refused as in SSL2_ChooseKind: with len 8 only the
  // specs at 0 and 3 are read.
  for (uint32_t i = 0; i + SSL2_KIND_SIZE <= len; i += SSL2_KIND_SIZE) {
    if (!listHolds(specs + i)) continue;
    std::memcpy(out + n, specs + i, SSL2_KIND_SIZE);
    n += SSL2_KIND_SIZE;
  }
  return n;
}

int SSL2_MakeKeys(SSLConnection *conn) {
  uint32_t master = conn->masterKey.len;
  if (master != 8 && master != 16 && master != kMaxMaster) return sec_return_error(SSL_ERR_NO_CIPHER);
  // Two keys of the master length are needed and each MD5 block gives 16 bytes, so a 16-byte
  // master takes 2 blocks for 32 bytes and a 24-byte one takes 3 for 48.
  uint32_t digests = master / 8;  // 1, 2 or 3 MD5 blocks
  uint8_t material[2 * kMaxMaster];
  for (uint32_t i = 0; i < digests; i++) {
    // The ASCII digit '0', '1' or '2' is the only input that differs between the blocks; both
    // peers must hash the parts in this same order.
    const uint8_t digit = uint8_t('0' + i);
    RNG_Context *h = HASH_CreateContext(HASH_MD5);
    HASH_Update(h, conn->masterKey.data, master);
    HASH_Update(h, &digit, 1);
    if (conn->challenge.len > 0) HASH_Update(h, conn->challenge.data, conn->challenge.len);
    if (conn->connectionId.len > 0) HASH_Update(h, conn->connectionId.data, conn->connectionId.len);
    uint32_t outLen = 0;
    HASH_Final16(h, material + i * kMd5Size, &outLen);
    RNG_DestroyContext(h);
  }
  int rc = SSL_SetBytes(&conn->keyMaterial, material, 2 * master);
  // The first half is the client's read key (the server's write key).
  const uint8_t *clientRead = material, *clientWrite = material + master;
  const uint8_t *readKey = conn->server ? clientWrite : clientRead;
  const uint8_t *writeKey = conn->server ? clientRead : clientWrite;
  if (rc == 0) rc = SSL_SetBytes(&conn->v2ReadSecret, readKey, master);
  if (rc == 0) rc = SSL_SetBytes(&conn->v2WriteSecret, writeKey, master);
  // The old contexts go even when storing the secrets failed, so the connection cannot carry on
  // under earlier keys.
  SSL_CipherDestroy(conn, conn->readContext);
  SSL_CipherDestroy(conn, conn->writeContext);
  conn->readContext = conn->writeContext = nullptr;
  if (rc == 0) {
    // Kinds without a key argument, such as 0x020080, get a null vector.
    const uint8_t *arg = conn->keyArg.len >= 8 ? conn->keyArg.data : nullptr;
    conn->readContext = SSL2_CipherCreate(conn, readKey, arg, SSL_CIPHER_DECRYPT);
    conn->writeContext = SSL2_CipherCreate(conn, writeKey, arg, SSL_CIPHER_ENCRYPT);
    if (conn->readContext == nullptr || conn->writeContext == nullptr) rc = sec_return_error(SSL_ERR_NO_CIPHER);
  }
  // The derived keys are cleared from the stack on success and failure alike.
  CT_Wipe(material, sizeof material);
  return rc;
}

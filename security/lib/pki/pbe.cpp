// Password-based encryption. Direct MD2 routines: derive a DES key and
// vector from a password (locked MD2 contexts), encrypt and decrypt with a
// DES-CBC context and the PKCS #5 padding, encode the PBE parameters. The
// toolkit algorithm pbeWithMD5AndDES-CBC: a padded DES-CBC cipher handler
// that derives its key from the password at every init. Wipes every derived
// key, digest and padding block before release.
#include "pbe.h"

#include <cstdlib>
#include <cstring>

#include "cthandler.h"
#include "ctoolkit.h"
#include "der.h"
#include "sechash.h"
#include "secport.h"

namespace {

// Turns a password, salt and count into a DES key and chaining vector by repeated hashing, then
// encrypts or decrypts with DES-CBC and padding. The direct path derives a PBE_Key once with MD2
// and passes it to PBE_EncryptDESCBC or PBE_DecryptDESCBC, which do the padding themselves around
// a DesCbc. The toolkit path is chosen through CT_AlgPBEWithMD5DESCBC: pbeAddInfo copies the
// parameters, newPBEHandler builds the handler, and each init derives the key again with MD5
// before the update and final calls. Both paths split the 16-byte digest the same way, key first
// and vector second.
constexpr uint32_t kDigestSize = 16;

// A DES-CBC context of the toolkit in one direction, its chaining value
// running on from one update to the next; no final, the caller pads. Made,
// used and destroyed under the toolkit lock.
class DesCbc {
 public:
  DesCbc(const uint8_t key[PBE_BLOCK_SIZE], const uint8_t iv[PBE_BLOCK_SIZE], bool encrypt) : encrypt_(encrypt) {
    CT_Item keyItem{const_cast<unsigned char *>(key), PBE_BLOCK_SIZE};
    // Each step takes the toolkit lock for itself, so other toolkit users may run between the
    // constructor, the updates and the destructor.
    SecLock lock(sec_toolkit_mtx);
    uint32_t rc = CT_CreateKeyObject(&key_);
    if (rc == CT_OK) rc = CT_SetKeyInfo(key_, CT_KeyBytes, &keyItem);
    if (rc == CT_OK) rc = CT_CreateAlgObject(&cipher_);
    if (rc == CT_OK) rc = CT_SetAlgInfo(cipher_, CT_AlgDESCBC, iv);
    if (rc == CT_OK)
      rc = encrypt ? CT_EncryptInit(cipher_, key_, CT_DESChooser, nullptr)
                   : CT_DecryptInit(cipher_, key_, CT_DESChooser, nullptr);
    // Construction cannot return an error, so callers must test ok() before the first update.
    ok_ = rc == CT_OK;
    if (!ok_) sec_return_error(int(rc));
  }
  ~DesCbc() {
    SecLock lock(sec_toolkit_mtx);
    CT_DestroyAlgObject(&cipher_);
    CT_DestroyKeyObject(&key_);
  }
  DesCbc(const DesCbc &) = delete;
  DesCbc &operator=(const DesCbc &) = delete;

  bool ok() const { return ok_; }

  // inLen bytes (a whole number of blocks) into out; 0, or -1 on failure.
  int update(uint8_t *out, uint32_t *outLen, const uint8_t *in, uint32_t inLen) {
    *outLen = 0;
    // Plain text shorter than a block has no whole blocks, and PBE_EncryptDESCBC then calls with
    // length 0; this counts as success.
    if (inLen == 0) return 0;
    SecLock lock(sec_toolkit_mtx);
    // The output room is given as inLen, because whole blocks without padding come out as long as
    // they went in.
    uint32_t rc = encrypt_ ? CT_EncryptUpdate(cipher_, out, outLen, inLen, in, inLen, nullptr, nullptr)
                           : CT_DecryptUpdate(cipher_, out, outLen, inLen, in, inLen, nullptr, nullptr);
    if (rc != CT_OK) {
      *outLen = 0;
      sec_return_error(int(rc));
      return -1;
    }
    return 0;
  }

 private:
  CT_KeyObject *key_ = nullptr;
  CT_AlgObject *cipher_ = nullptr;
  bool encrypt_;
  bool ok_ = false;
};

} // namespace

PBE_Key *PBE_MD2DeriveKey(const char *password, const uint8_t *salt, int32_t count) {
  if (password == nullptr || salt == nullptr || count < 1) return nullptr;
  PBE_Key *k = static_cast<PBE_Key *>(std::calloc(1, sizeof(PBE_Key)));
  if (k == nullptr) return nullptr;
  uint8_t digest[kDigestSize] = {};
  bool ok = true;
  // The first round hashes password and salt, each later one the previous digest. A count of 3
  // gives MD2(MD2(MD2(password + salt))).
  for (int32_t round = 0; round < count && ok; round++) {
    RNG_Context *h = HASH_CreateContext(HASH_MD2);
    if (h == nullptr) {
      ok = false;
      break;
    }
    if (round == 0) {
      // The password goes in without its NUL.
      HASH_Update(h, reinterpret_cast<const uint8_t *>(password), uint32_t(std::strlen(password)));
      HASH_Update(h, salt, PBE_SALT_SIZE);
    } else {
      HASH_Update(h, digest, kDigestSize);
    }
    uint32_t len = 0;
    // digest is input and output of a round; overwriting it is fine, as the update above has
    // already taken it in.
    HASH_Final16(h, digest, &len);
    RNG_DestroyContext(h);
    ok = len == kDigestSize;
  }
  // Reached with ok false when a context could not be made or a digest was not 16 bytes long; no
  // partly derived key gets out.
  if (!ok) {
    CT_Wipe(digest, sizeof digest);
    S_Zfree(k, sizeof *k);
    return nullptr;
  }
  // Digest bytes 0 to 7 are the key and 8 to 15 the vector. Salt and count are kept so that
  // PBE_EncodeParams can write them out later.
  std::memcpy(k->key, digest, 8);
  std::memcpy(k->salt, salt, PBE_SALT_SIZE);
  std::memcpy(k->iv, digest + 8, 8);
  k->count = count;
  CT_Wipe(digest, sizeof digest);
  return k;
}

void PBE_FreeKey(PBE_Key *key) { S_Zfree(key, sizeof(PBE_Key)); }

int PBE_EncryptDESCBC(PBE_Key *key, const uint8_t *plain, uint32_t *outLen, uint8_t *out,
                      uint32_t plainLen) {
  *outLen = 0;
  if (key == nullptr || out == nullptr || (plain == nullptr && plainLen != 0)) return -1;
  DesCbc ctx(key->key, key->iv, true);
  if (!ctx.ok()) return -1;
  // out must hold whole plus 8 bytes. For 21 bytes, whole is 16 and rest is 5, the last block is 5
  // data bytes and three bytes of 3, and 24 bytes come out. For 16 bytes a full block of eights is
  // added, making 24 too.
  uint32_t whole = plainLen - plainLen % PBE_BLOCK_SIZE;
  uint32_t rest = plainLen - whole;
  uint8_t last[PBE_BLOCK_SIZE];
  if (rest) std::memcpy(last, plain + whole, rest);
  std::memset(last + rest, int(PBE_BLOCK_SIZE - rest), PBE_BLOCK_SIZE - rest);
  uint32_t n1 = 0, n2 = 0;
  int rc = ctx.update(out, &n1, plain, whole);
  // The last block goes through the same context, so it chains onto the whole blocks before it.
  if (rc == 0) rc = ctx.update(out + n1, &n2, last, PBE_BLOCK_SIZE);
  CT_Wipe(last, sizeof last);
  if (rc != 0 || n1 + n2 != whole + PBE_BLOCK_SIZE) return -1;
  *outLen = n1 + n2;
  return 0;
}

int PBE_DecryptDESCBC(PBE_Key *key, uint8_t *out, uint32_t *outLen, const uint8_t *cipher,
                      uint32_t cipherLen) {
  *outLen = 0;
  if (key == nullptr || out == nullptr || cipher == nullptr) return -1;
  // Padding adds at least one byte, so valid cipher text is never empty and is a whole number of
  // blocks.
  if (cipherLen == 0 || cipherLen % PBE_BLOCK_SIZE != 0) return -1;
  uint32_t n = 0;
  int rc = -1;
  {
    DesCbc ctx(key->key, key->iv, false);
    if (!ctx.ok()) return -1;
    rc = ctx.update(out, &n, cipher, cipherLen);
  }
  // out already holds decrypted bytes at this point, so the failure paths wipe it.
  if (rc != 0 || n != cipherLen) {
    CT_Wipe(out, cipherLen);
    return -1;
  }
  // The last byte says how many bytes to drop: 24 bytes ending in 3 give 21. out must still have
  // room for all cipherLen bytes, since the padding is written there as well.
  uint8_t pad = out[cipherLen - 1];
  if (pad == 0 || pad > PBE_BLOCK_SIZE) {
    CT_Wipe(out, cipherLen);
    return -1;
  }
  *outLen = cipherLen - pad;
  return 0;
}

int PBE_EncodeParams(const PBE_Key *key, uint8_t **der, uint32_t *derLen) {
  *der = nullptr;
  *derLen = 0;
  if (key == nullptr) return -1;
  uint8_t *salt = nullptr, *count = nullptr;
  uint32_t saltLen = 0, countLen = 0;
  // Builds a SEQUENCE of the salt as OCTET STRING and the count as INTEGER. A failed encoder
  // leaves its pointer NULL, so both parts can be freed on every path.
  int rc = DER_EncodeElement(&salt, &saltLen, DER_TAG_OCTET_STRING, key->salt, PBE_SALT_SIZE);
  if (rc == 0) rc = DER_EncodeInteger(&count, &countLen, DER_TAG_INTEGER, key->count);
  if (rc == 0) rc = DER_EncodeConstructed(der, derLen, 0, {{salt, saltLen}, {count, countLen}});
  std::free(salt);
  std::free(count);
  return rc;
}

// ---- toolkit algorithm pbeWithMD5AndDES-CBC ---------------------------------

namespace {

constexpr uint32_t kDerivedSize = 20;   // DES key in bytes 1 to 8, vector in 9 to 16
constexpr uint32_t kVectorOffset = 8;

// The PBE handler: a DES-CBC cipher handler holding back the last block on
// decryption, followed by what the password derivation needs.
struct PBEHandler {
  // Must stay the first member: the toolkit passes a CT_Handler pointer, and pbeOf casts it to the
  // whole struct.
  CT_Handler cipher;
  // pbeEncryptFinal works out the padding length from this, so the total length need not be kept.
  uint32_t countMod8;  // bytes passed to encrypt updates, modulo 8
  unsigned char derived[kDerivedSize];
  const CT_AlgInfoType *digestType;
  const unsigned char *salt;
  uint32_t iterations;
  const CT_KeyInfoType *keyType;
};

PBEHandler *pbeOf(CT_Handler *h) { return reinterpret_cast<PBEHandler *>(h); }

// Derives key and vector from the password key object and starts the inner
// DES-CBC cipher in the direction asked for.
uint32_t pbeInit(CT_Handler *h, CT_KeyObject *password, CT_Chooser chooser, CT_Surrender *s,
                 uint32_t direction) {
  PBEHandler *pbe = pbeOf(h);
  void *info = nullptr;
  uint32_t rc = CT_GetKeyInfo(&info, password, CT_KeyBytes);
  if (rc != CT_OK) return rc;
  const CT_Item *pw = static_cast<const CT_Item *>(info);
  // With no rounds, derived would never be filled, and the cipher would run with a key that does
  // not come from the password.
  if (pbe->iterations == 0) return CT_ERR_BAD_DATA;

  CT_AlgObject *digest = nullptr;
  CT_KeyObject *desKey = nullptr;
  rc = CT_CreateAlgObject(&digest);
  if (rc == CT_OK) rc = CT_SetAlgInfo(digest, CT_AlgMD5, nullptr);
  uint32_t len = 0;
  // Same scheme as PBE_MD2DeriveKey: password and salt in the first round, then the digest of the
  // round before, whose length is still in len.
  for (uint32_t round = 0; rc == CT_OK && round < pbe->iterations; round++) {
    rc = CT_DigestInit(digest, nullptr, chooser, s);
    if (rc == CT_OK && round == 0) {
      rc = CT_DigestUpdate(digest, pw->data, pw->len, s);
      if (rc == CT_OK) rc = CT_DigestUpdate(digest, pbe->salt, PBE_SALT_SIZE, s);
    } else if (rc == CT_OK) {
      rc = CT_DigestUpdate(digest, pbe->derived, len, s);
    }
    if (rc == CT_OK) rc = CT_DigestFinal(digest, pbe->derived, &len, kDerivedSize, s);
  }
  if (rc == CT_OK) rc = CT_CreateKeyObject(&desKey);
  // The key is taken from the start of derived, the vector from offset 8.
  if (rc == CT_OK) rc = CT_SetKeyInfo(desKey, CT_KeyDES, pbe->derived);
  if (rc == CT_OK) {
    // Set before the inner init is called, so that the cipher starts from the vector just derived.
    pbe->cipher.algInfo = pbe->derived + kVectorOffset;
    rc = direction == 1 ? CT_CipherHandlerClass.encryptInit(h, desKey, chooser, s)
                        : CT_CipherHandlerClass.decryptInit(h, desKey, chooser, s);
  }
  // Both temporary objects are released on failure too; either pointer may still be NULL then.
  CT_DestroyKeyObject(&desKey);
  CT_DestroyAlgObject(&digest);
  // Starts the count afresh, so the handler can be initialised again for another message.
  pbe->countMod8 = 0;
  return rc;
}

void pbeDestroy(CT_Handler *h) {
  // Wiped first, because the handler must not be touched once the base class has destroyed it.
  CT_Wipe(pbeOf(h)->derived, kDerivedSize);
  CT_CipherHandlerClass.destroy(h);
}

uint32_t pbeBlockLength(CT_Handler *h, uint32_t *len) { return CT_CipherHandlerClass.blockLength(h, len); }

uint32_t pbeEncryptInit(CT_Handler *h, CT_KeyObject *key, CT_Chooser c, CT_Surrender *s) {
  return pbeInit(h, key, c, s, 1);
}

uint32_t pbeDecryptInit(CT_Handler *h, CT_KeyObject *key, CT_Chooser c, CT_Surrender *s) {
  return pbeInit(h, key, c, s, 0);
}

uint32_t pbeEncryptUpdate(CT_Handler *h, unsigned char *out, uint32_t *outLen, uint32_t outMax,
                          const unsigned char *in, uint32_t inLen, CT_AlgObject *random,
                          CT_Surrender *s) {
  uint32_t rc = CT_CipherHandlerClass.encryptUpdate(h, out, outLen, outMax, in, inLen, random, s);
  // Counted when the update worked. Updates of 5 and 6 bytes leave 3, so the final call adds 5
  // bytes of padding.
  if (rc == CT_OK) pbeOf(h)->countMod8 = (pbeOf(h)->countMod8 + inLen) % PBE_BLOCK_SIZE;
  return rc;
}

uint32_t pbeDecryptUpdate(CT_Handler *h, unsigned char *out, uint32_t *outLen, uint32_t outMax,
                          const unsigned char *in, uint32_t inLen, CT_AlgObject *random,
                          CT_Surrender *s) {
  return CT_CipherHandlerClass.decryptUpdate(h, out, outLen, outMax, in, inLen, random, s);
}

uint32_t pbeEncryptFinal(CT_Handler *h, unsigned char *out, uint32_t *outLen, uint32_t outMax,
                         CT_AlgObject *random, CT_Surrender *s) {
  PBEHandler *pbe = pbeOf(h);
  // Gives 1 to 8: input that ends on a block boundary gets a full block of padding, so decryption
  // can always remove some.
  uint32_t p = PBE_BLOCK_SIZE - pbe->countMod8;
  unsigned char pad[PBE_BLOCK_SIZE];
  std::memset(pad, int(p), p);
  // The padding is sent as ordinary input and completes the last block; the inner final call then
  // sees whole blocks.
  uint32_t rc = CT_CipherHandlerClass.encryptUpdate(h, out, outLen, outMax, pad, p, random, s);
  uint32_t rest = 0;
  if (rc == CT_OK) rc = CT_CipherHandlerClass.encryptFinal(h, out + *outLen, &rest, outMax - *outLen, random, s);
  pbe->countMod8 = 0;
  return rc;
}

uint32_t pbeDecryptFinal(CT_Handler *h, unsigned char *out, uint32_t *outLen, uint32_t outMax,
                         CT_AlgObject *random, CT_Surrender *s) {
  // Two blocks of room, since the inner final call may deliver the held-back block alone or
  // together with one more.
  unsigned char last[2 * PBE_BLOCK_SIZE];
  uint32_t n = 0;
  *outLen = 0;
  uint32_t rc = CT_CipherHandlerClass.decryptFinal(h, last, &n, sizeof last, random, s);
  // Without at least one block there is no padding to read, so empty cipher text ends here as a
  // length error.
  if (rc == CT_OK && n != PBE_BLOCK_SIZE && n != 2 * PBE_BLOCK_SIZE) rc = CT_ERR_INPUT_LEN;
  if (rc == CT_OK) {
    uint32_t p = last[n - 1];
    if (p < 1 || p > PBE_BLOCK_SIZE) rc = CT_ERR_BAD_DATA;
    // All p padding bytes must have the value p: a block ending in 3 3 3 gives 5 bytes of data,
    // one ending in 1 2 3 is refused.
    for (uint32_t k = 0; rc == CT_OK && k < p; k++)
      if (last[n - 1 - k] != p) rc = CT_ERR_BAD_DATA;
    // The caller's buffer is written after the padding and size checks have passed; until then the
    // clear text stays in last, which is wiped on every path.
    if (rc == CT_OK && n - p > outMax) rc = CT_ERR_OUTPUT_LEN;
    if (rc == CT_OK) {
      std::memcpy(out, last, n - p);
      *outLen = n - p;
    }
  }
  CT_Wipe(last, sizeof last);
  return rc;
}

const CT_CipherClass kPBEClass = {pbeDestroy,       pbeBlockLength,   pbeEncryptInit,
                                  pbeDecryptInit,   pbeEncryptUpdate, pbeDecryptUpdate,
                                  pbeEncryptFinal,  pbeDecryptFinal};

uint32_t pbeAddInfo(const CT_AlgInfoType *type, CT_AlgObject *obj, const void *info) {
  const CT_PBEInfo *given = static_cast<const CT_PBEInfo *>(info);
  if (given == nullptr || given->salt == nullptr) return CT_ERR_NO_INFO;
  void *copy = nullptr;
  void *salt = nullptr;
  // Salt and count are copied into the object's pool, so the caller's CT_PBEInfo may go out of
  // scope; secretCipher passes one from its stack.
  uint32_t rc = CT_PoolAllocCopy(&obj->pool, &salt, given->salt, PBE_SALT_SIZE);
  if (rc == CT_OK) rc = CT_PoolAlloc(&obj->pool, &copy, sizeof(CT_PBEInfo));
  if (rc != CT_OK) return rc;
  CT_PBEInfo *held = static_cast<CT_PBEInfo *>(copy);
  held->salt = static_cast<unsigned char *>(salt);
  held->iterations = given->iterations;
  return CT_AddAlgInfo(obj, type, held);
}

CT_Handler *newPBEHandler(const CT_AlgInfoType *type, CT_AlgObject *obj) {
  void *info = nullptr;
  if (CT_InfoListFind(&obj->infos, type, &info) != CT_OK) return nullptr;
  const CT_PBEInfo *pbeInfo = static_cast<const CT_PBEInfo *>(info);
  // Allocated at the size of PBEHandler and not of CT_Handler, so that the derivation fields
  // behind the cipher part have room.
  CT_Handler *h = CT_NewHandler(sizeof(PBEHandler), CT_CipherClassMark, &kPBEClass, &CT_TypeDESCBC,
                                nullptr, CT_StartCipher);
  if (h == nullptr) return nullptr;
  PBEHandler *pbe = pbeOf(h);
  h->holdBack = 1;
  // Points into the handler itself; the bytes there become a vector when pbeInit runs.
  h->algInfo = pbe->derived + kVectorOffset;
  pbe->digestType = static_cast<const CT_AlgInfoType *>(type->extra);
  // Borrowed from the copy that pbeAddInfo put in the object's pool, so the handler must not be
  // used after that pool is gone.
  pbe->salt = pbeInfo->salt;
  pbe->iterations = pbeInfo->iterations;
  pbe->keyType = &CT_KeyTypeDES;
  return h;
}

const CT_AlgInfoMethods kPBETypeMethods = {pbeAddInfo, newPBEHandler, CT_DeriveNone};
// The second member is what newPBEHandler reads back as type->extra, the digest type.
const CT_AlgInfoType kPBEType = {&kPBETypeMethods, &CT_TypeMD5};

} // namespace

int CT_AlgPBEWithMD5DESCBC(const void **type) {
  *type = &kPBEType;
  return 0;
}

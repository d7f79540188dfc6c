// PKCS #1 key operations: the thin layer through which certificates, the key
// ring, SSL and requests use RSA. Owns the key cells it hands out; runs every
// toolkit call under the toolkit lock (random-generator lock first where the
// call draws random bytes); reports toolkit failures only as NULL, a zero
// length or -1, and wipes every copy of private key material it makes.
#include "pkcs1.h"

#include <cstdlib>
#include <cstring>

#include "cthandler.h"
#include "ctoolkit.h"
#include "der.h"
#include "secrng.h"
#include "secport.h"

namespace {

// Wraps toolkit RSA key objects in heap cells and runs key generation, DER export, block
// encryption and signing on them. Each operation builds a short-lived algorithm object, takes it
// through create, set, init, update and final while the status stays CT_OK, and destroys it on
// success and failure alike. The toolkit mutex is the shared state: modulusBytes, destroyAlg and
// destroyKeyObject lock it themselves, so they are called where it is not already held. Calls made
// through the RNG_ functions are likewise placed outside the locked blocks. The modulus length,
// read afresh from the key, sizes the buffers and limits of the block and signing operations.
constexpr uint8_t kPublicExponent[] = {0x01, 0x00, 0x01};  // 65537

// Hands a toolkit code to the library's error reporting. Callers in this file ignore the value
// returned and give their own NULL, -1 or zero length.
uint32_t fail(uint32_t rc) { return uint32_t(sec_return_error(int(rc))); }

// The cell must start zeroed: failure paths pass its key pointer to the toolkit's destroy call
// even when no key object was created. NULL when memory runs out.
PKCS1_KeyCell *newCell() {
  return static_cast<PKCS1_KeyCell *>(std::calloc(1, sizeof(PKCS1_KeyCell)));
}

// The new cell when its key was set up (rc 0); otherwise the failure is
// reported, the cell freed and NULL returned. The caller holds the toolkit lock.
PKCS1_KeyCell *cellOrNothing(PKCS1_KeyCell *cell, uint32_t rc) {
  // Destroys through the toolkit directly, since destroyKeyObject would take the lock the caller
  // already holds. The key goes before the cell because its pointer lives inside the cell.
  if (rc == CT_OK) return cell;
  fail(rc);
  CT_DestroyKeyObject(&cell->key);
  std::free(cell);
  return nullptr;
}

// For callers outside the lock; code already holding it calls CT_DestroyAlgObject itself.
void destroyAlg(CT_AlgObject **alg) {
  SecLock lock(sec_toolkit_mtx);
  CT_DestroyAlgObject(alg);
}

// The locking counterpart for key objects, used once the caller's own locked block has ended.
void destroyKeyObject(CT_KeyObject **key) {
  SecLock lock(sec_toolkit_mtx);
  CT_DestroyKeyObject(key);
}

// The modulus length in bytes of a key, 0 when it cannot be read.
uint32_t modulusBytes(PKCS1_KeyCell *cell) {
  // A missing cell or key gives 0, which lets callers use this one result as their check for a
  // usable key.
  if (cell == nullptr || cell->key == nullptr) return 0;
  SecLock lock(sec_toolkit_mtx);
  void *info = nullptr;
  if (CT_GetKeyInfo(&info, cell->key, CT_KeyRSAPublic) != CT_OK) return 0;
  // The item belongs to the toolkit's key information, so it is measured while the lock is held
  // and is not freed here.
  const CT_Item &m = static_cast<CT_RSAPublicKey *>(info)->modulus;
  uint32_t n = m.len;
  const unsigned char *p = m.data;
  // Leading zero bytes do not count: a modulus stored as 65 bytes with a 00 in front measures 64.
  // An all-zero modulus ends at 0 and is treated as unreadable.
  while (n > 0 && *p == 0) {
    p++;
    n--;
  }
  return n;
}

// An INTEGER from an unsigned big-endian item: leading zeros dropped, one 00
// put in front when the top bit is set. 0 or -1.
int encodeUnsigned(const CT_Item &item, uint8_t **out, uint32_t *outLen) {
  const unsigned char *p = item.data;
  uint32_t n = item.len;
  // Stops at one byte so that the value zero keeps a single 00 as its content.
  while (n > 1 && *p == 0) {
    p++;
    n--;
  }
  // One spare byte for the sign octet. A 64-byte modulus with its top bit set becomes 65 content
  // bytes; without the 00 a DER reader would take it as negative.
  uint8_t *buf = static_cast<uint8_t *>(std::malloc(size_t(n) + 1));
  if (buf == nullptr) return -1;
  uint32_t w = 0;
  // An empty item is also written as 00, because an INTEGER must have at least one content byte.
  if (n == 0 || (p[0] & 0x80)) buf[w++] = 0;
  if (n) std::memcpy(buf + w, p, n);
  w += n;
  int rc = DER_EncodeElement(out, outLen, DER_TAG_INTEGER, buf, w);
  // The copy may hold a private exponent or prime, so the whole allocation is wiped, whether or
  // not encoding succeeded.
  S_Zfree(buf, size_t(n) + 1);
  return rc;
}

// Runs one block operation: init, update and final of a PKCS #1 algorithm
// object. The encrypting directions draw padding from the process generator.
void blockOperation(PKCS1_KeyCell *cell, bool usePrivate, bool encrypt, uint8_t *out,
                    uint32_t *outLen, const uint8_t *in, uint32_t inLen) {
  *outLen = 0;
  // Done before the locked block below, because modulusBytes takes the same lock. A bad key or a
  // NULL buffer returns with *outLen at 0 and no error reported.
  uint32_t modLen = modulusBytes(cell);
  if (modLen == 0 || out == nullptr || in == nullptr) return;
  CT_AlgObject *alg = nullptr;
  uint32_t rc;
  {
    // Only the set-up runs in this scope. The lock must be released again before the RNG_ calls,
    // which use the generator and so need its lock ahead of the toolkit's.
    SecLock lock(sec_toolkit_mtx);
    rc = CT_CreateAlgObject(&alg);
    // The algorithm names the key half and the padding format, so the private-key type serves both
    // signing-style encryption and ordinary decryption.
    if (rc == CT_OK)
      rc = CT_SetAlgInfo(alg, usePrivate ? CT_AlgPKCS1RSAPrivate : CT_AlgPKCS1RSAPublic, nullptr);
    if (rc == CT_OK)
      rc = encrypt ? CT_EncryptInit(alg, cell->key, CT_KeyChooser, nullptr)
                   : CT_DecryptInit(alg, cell->key, CT_KeyChooser, nullptr);
  }
  uint32_t part1 = 0, part2 = 0;
  // Encrypting yields one block of the modulus length, 64 bytes for a 512-bit key, however short
  // the input; decrypting removes padding, so the input length is the limit.
  uint32_t max = encrypt ? modLen : inLen;
  if (rc == CT_OK) {
    if (encrypt) {
      rc = RNG_EncryptUpdate(alg, out, &part1, max, in, inLen);
      // Final writes straight after whatever update produced and is given only the room left, so
      // the two parts form one run of part1 + part2 bytes.
      if (rc == CT_OK) rc = RNG_EncryptFinal(alg, out + part1, &part2, max - part1);
    } else {
      SecLock lock(sec_toolkit_mtx);
      rc = CT_DecryptUpdate(alg, out, &part1, max, in, inLen, nullptr, nullptr);
      if (rc == CT_OK) rc = CT_DecryptFinal(alg, out + part1, &part2, max - part1, nullptr, nullptr);
    }
  }
  if (rc == CT_OK)
    *outLen = part1 + part2;
  else
    fail(rc);
  // Reached on success and failure, with no lock held, as destroyAlg needs.
  destroyAlg(&alg);
}

// The signature algorithm of a kind: 1 MD2, 2 MD5, 3 SHA-1.
CT_InfoTypeFn signatureType(int kind) {
  // An unlisted kind gives nullptr, which the two callers treat differently: PKCS1_Sign falls back
  // to MD2, PKCS1_Verify refuses.
  switch (kind) {
  case PKCS1_SIG_MD2: return CT_AlgMD2WithRSA;
  case PKCS1_SIG_MD5: return CT_AlgMD5WithRSA;
  case PKCS1_SIG_SHA1: return CT_AlgSHA1WithRSA;
  default: return nullptr;
  }
}

} // namespace

// Generates a key pair and keeps only the private half; PKCS1_PublicFromPrivate can give the
// public half later. A size above 512 bits returns NULL before anything is allocated, and without
// an error report.
PKCS1_KeyCell *PKCS1_CreatePrivateKeyBySize(void *random, int bits) {
  (void)random;  // keys always come from the process generator
  if (bits > PKCS1_MAX_GENERATED_BITS) return nullptr;
  PKCS1_KeyCell *cell = newCell();
  if (cell == nullptr) return nullptr;
  CT_AlgObject *alg = nullptr;
  CT_KeyObject *pub = nullptr;
  // The cast only satisfies the item's non-const pointer type. The info stays on the stack until
  // the function returns, so it outlives the generation that follows.
  CT_RSAKeyGenInfo info{uint32_t(bits), {const_cast<unsigned char *>(kPublicExponent), 3}};
  uint32_t rc;
  {
    SecLock lock(sec_toolkit_mtx);
    rc = CT_CreateAlgObject(&alg);
    if (rc == CT_OK) rc = CT_CreateKeyObject(&pub);
    if (rc == CT_OK) rc = CT_CreateKeyObject(&cell->key);
    if (rc == CT_OK) rc = CT_SetAlgInfo(alg, CT_AlgRSAKeyPairGen, &info);
    if (rc == CT_OK) rc = CT_GenerateInit(alg, CT_KeyChooser, nullptr);
  }
  // Called after the locked block ends, since generation draws random bytes and the generator lock
  // has to come first.
  if (rc == CT_OK) rc = RNG_KeyGen(alg, pub, cell->key, nullptr);
  if (rc != CT_OK) {
    fail(rc);
    // The lock is free here, so the locking helper is used in place of cellOrNothing, which
    // expects the lock to be held.
    destroyKeyObject(&cell->key);
    S_Zfree(cell, sizeof *cell);
    cell = nullptr;
  }
  destroyAlg(&alg);
  // The public object was needed only as an output of generation and is dropped on both paths.
  destroyKeyObject(&pub);
  return cell;
}

// Both numbers are unsigned big-endian byte strings. An empty or NULL one is refused before a cell
// is allocated.
PKCS1_KeyCell *PKCS1_MakePublicKey(const uint8_t *modulus, uint32_t modulusLen,
                                   const uint8_t *exponent, uint32_t exponentLen) {
  if (modulus == nullptr || exponent == nullptr || modulusLen == 0 || exponentLen == 0)
    return nullptr;
  PKCS1_KeyCell *cell = newCell();
  if (cell == nullptr) return nullptr;
  CT_RSAPublicKey info{{const_cast<unsigned char *>(modulus), modulusLen},
                       {const_cast<unsigned char *>(exponent), exponentLen}};
  SecLock lock(sec_toolkit_mtx);
  uint32_t rc = CT_CreateKeyObject(&cell->key);
  if (rc == CT_OK) rc = CT_SetKeyInfo(cell->key, CT_KeyRSAPublic, &info);
  return cellOrNothing(cell, rc);
}

PKCS1_KeyCell *PKCS1_MakePrivateKey(const CT_RSAPrivateCRTKey *info) {
  if (info == nullptr) return nullptr;
  PKCS1_KeyCell *cell = newCell();
  if (cell == nullptr) return nullptr;
  SecLock lock(sec_toolkit_mtx);
  // The lock stays held through the return, as cellOrNothing requires.
  uint32_t rc = CT_CreateKeyObject(&cell->key);
  if (rc == CT_OK) rc = CT_SetKeyInfo(cell->key, CT_KeyRSAPrivateCRT, info);
  return cellOrNothing(cell, rc);
}

PKCS1_KeyCell *PKCS1_PublicFromPrivate(PKCS1_KeyCell *privateKey) {
  if (privateKey == nullptr || privateKey->key == nullptr) return nullptr;
  PKCS1_KeyCell *cell = newCell();
  if (cell == nullptr) return nullptr;
  SecLock lock(sec_toolkit_mtx);
  void *info = nullptr;
  // Asks the private key object for its public view, modulus and exponent. One lock covers this
  // read and the set below, because the information still belongs to the source key. The source
  // cell is left unchanged.
  uint32_t rc = CT_GetKeyInfo(&info, privateKey->key, CT_KeyRSAPublic);
  if (rc == CT_OK) rc = CT_CreateKeyObject(&cell->key);
  if (rc == CT_OK) rc = CT_SetKeyInfo(cell->key, CT_KeyRSAPublic, info);
  return cellOrNothing(cell, rc);
}

// Accepts NULL. The key object is destroyed first, then the cell is wiped and freed, so no other
// holder may use the cell afterwards.
void PKCS1_DestroyKey(PKCS1_KeyCell *cell) {
  if (cell == nullptr) return;
  destroyKeyObject(&cell->key);
  S_Zfree(cell, sizeof *cell);
}

// Counts whole bytes, so a 509-bit modulus, held in 64 bytes, reports 512. An unreadable key
// reports 0.
int PKCS1_PrivateKeyBits(PKCS1_KeyCell *cell) { return int(modulusBytes(cell) * 8); }

int PKCS1_PublicKeyBits(PKCS1_KeyCell *cell) { return int(modulusBytes(cell) * 8); }

int PKCS1_EncodePrivateKey(uint8_t **der, uint32_t *derLen, PKCS1_KeyCell *cell) {
  *der = nullptr;
  *derLen = 0;
  if (cell == nullptr || cell->key == nullptr) return -1;
  constexpr int kItems = 8;
  // Slot 0 is the version and slots 1 to 8 the key numbers. Zeroed entries let the clean-up loop
  // run over all nine even when encoding stopped early.
  uint8_t *parts[kItems + 1] = {};
  uint32_t lens[kItems + 1] = {};
  int rc = DER_EncodeInteger(&parts[0], &lens[0], DER_TAG_INTEGER, 0);  // version
  {
    SecLock lock(sec_toolkit_mtx);
    void *info = nullptr;
    uint32_t trc = CT_GetKeyInfo(&info, cell->key, CT_KeyRSAPrivateCRT);
    if (trc != CT_OK) {
      fail(trc);
      rc = -1;
    } else {
      const CT_RSAPrivateCRTKey *k = static_cast<CT_RSAPrivateCRTKey *>(info);
      // The order is that of RSAPrivateKey in PKCS #1 and must not change, since readers tell
      // these INTEGERs apart by position alone.
      const CT_Item *items[kItems] = {&k->modulus,  &k->publicExponent, &k->privateExponent,
                                      &k->prime1,   &k->prime2,         &k->exponent1,
                                      &k->exponent2, &k->coefficient};
      // Encoded under the lock, as the items point into toolkit information; the first failure
      // ends the loop.
      for (int i = 0; i < kItems && rc == 0; i++)
        rc = encodeUnsigned(*items[i], &parts[i + 1], &lens[i + 1]);
    }
  }
  if (rc == 0)
    rc = DER_EncodeConstructed(der, derLen, 0,
                               {{parts[0], lens[0]}, {parts[1], lens[1]}, {parts[2], lens[2]},
                                {parts[3], lens[3]}, {parts[4], lens[4]}, {parts[5], lens[5]},
                                {parts[6], lens[6]}, {parts[7], lens[7]}, {parts[8], lens[8]}});
  // The parts are DER copies of the private numbers, so they are wiped on every path that reaches
  // here; only the finished encoding goes to the caller.
  for (int i = 0; i <= kItems; i++) S_Zfree(parts[i], lens[i]);
  return rc;
}

int PKCS1_EncodePublicKey(uint8_t **der, uint32_t *derLen, PKCS1_KeyCell *cell) {
  *der = nullptr;
  *derLen = 0;
  if (cell == nullptr || cell->key == nullptr) return -1;
  uint8_t *mod = nullptr, *exp = nullptr;
  uint32_t modLen = 0, expLen = 0;
  int rc;
  {
    SecLock lock(sec_toolkit_mtx);
    void *info = nullptr;
    uint32_t trc = CT_GetKeyInfo(&info, cell->key, CT_KeyRSAPublic);
    if (trc != CT_OK) {
      fail(trc);
      // Nothing has been allocated yet, and leaving the scope releases the lock.
      return -1;
    }
    const CT_RSAPublicKey *k = static_cast<CT_RSAPublicKey *>(info);
    rc = encodeUnsigned(k->modulus, &mod, &modLen);
    if (rc == 0) rc = encodeUnsigned(k->publicExponent, &exp, &expLen);
  }
  if (rc == 0) rc = DER_EncodeConstructed(der, derLen, 0, {{mod, modLen}, {exp, expLen}});
  // These numbers are public, so a plain free is enough, unlike in PKCS1_EncodePrivateKey.
  std::free(mod);
  std::free(exp);
  return rc;
}

void PKCS1_PublicEncrypt(PKCS1_KeyCell *cell, uint8_t *out, uint32_t *outLen, const uint8_t *in,
                         uint32_t inLen, int spare) {
  (void)spare;
  blockOperation(cell, false, true, out, outLen, in, inLen);
}

void PKCS1_PrivateEncrypt(PKCS1_KeyCell *cell, uint8_t *out, uint32_t *outLen, const uint8_t *in,
                          uint32_t inLen, int spare) {
  (void)spare;
  blockOperation(cell, true, true, out, outLen, in, inLen);
}

void PKCS1_PrivateDecrypt(PKCS1_KeyCell *cell, uint8_t *out, uint32_t *outLen, const uint8_t *in,
                          uint32_t inLen) {
  blockOperation(cell, true, false, out, outLen, in, inLen);
}

void PKCS1_PrivateDecryptBlock(PKCS1_KeyCell *cell, uint8_t *out, uint32_t *outLen, const uint8_t *in,
                               uint32_t inLen) {
  *outLen = 0;
  uint32_t modLen = modulusBytes(cell);
  // The bare RSA operation works on exactly one block: a 512-bit key takes 64 bytes in and gives
  // 64 out. Other input lengths leave *outLen at 0 with no error reported.
  if (modLen == 0 || out == nullptr || in == nullptr || inLen != modLen) return;
  CT_AlgObject *alg = nullptr;
  uint32_t part1 = 0, part2 = 0;
  SecLock lock(sec_toolkit_mtx);
  uint32_t rc = CT_CreateAlgObject(&alg);
  if (rc == CT_OK) rc = CT_SetAlgInfoType(alg, &CT_TypeRSARawPrivate, nullptr);
  if (rc == CT_OK) rc = CT_DecryptInit(alg, cell->key, CT_KeyChooser, nullptr);
  if (rc == CT_OK) rc = CT_DecryptUpdate(alg, out, &part1, modLen, in, inLen, nullptr, nullptr);
  if (rc == CT_OK) rc = CT_DecryptFinal(alg, out + part1, &part2, modLen - part1, nullptr, nullptr);
  // A result shorter than the modulus also leaves *outLen at 0, because callers find the padding
  // by its position in a full block.
  if (rc == CT_OK && part1 + part2 == modLen)
    *outLen = modLen;
  else if (rc != CT_OK)
    fail(rc);
  CT_DestroyAlgObject(&alg);
}

void PKCS1_PublicDecrypt(PKCS1_KeyCell *cell, uint8_t *out, uint32_t *outLen, const uint8_t *in,
                         uint32_t inLen) {
  blockOperation(cell, false, false, out, outLen, in, inLen);
}

void PKCS1_Sign(int kind, uint8_t **sig, uint32_t *sigLen, const uint8_t *data, uint32_t dataLen,
                PKCS1_KeyCell *cell) {
  *sig = nullptr;
  *sigLen = 0;
  // Kinds the verifier does not know sign with MD2, as they always have.
  CT_InfoTypeFn type = signatureType(kind);
  if (type == nullptr) type = CT_AlgMD2WithRSA;
  // Taken before the lock below. The modulus length is also the size of an RSA signature, hence
  // the size of the buffer.
  uint32_t modLen = modulusBytes(cell);
  if (modLen == 0) return;
  uint8_t *buf = static_cast<uint8_t *>(std::malloc(modLen));
  if (buf == nullptr) return;
  CT_AlgObject *alg = nullptr;
  uint32_t len = 0;
  uint32_t rc;
  {
    SecLock lock(sec_toolkit_mtx);
    rc = CT_CreateAlgObject(&alg);
    if (rc == CT_OK) rc = CT_SetAlgInfo(alg, type, nullptr);
    if (rc == CT_OK) rc = CT_SignInit(alg, cell->key, CT_KeyChooser, nullptr);
    if (rc == CT_OK) rc = CT_SignUpdate(alg, data, dataLen, nullptr);
    if (rc == CT_OK) rc = CT_SignFinal(alg, buf, &len, modLen, nullptr, nullptr);
    // Destroyed inside the scope, where the lock is already held.
    CT_DestroyAlgObject(&alg);
  }
  if (rc != CT_OK || len == 0) {
    fail(rc);
    std::free(buf);
    return;
  }
  *sig = buf;
  *sigLen = len;
}

int PKCS1_Verify(int kind, const uint8_t *data, uint32_t dataLen, const uint8_t *sig,
                 uint32_t sigLen, PKCS1_KeyCell *cell) {
  CT_InfoTypeFn type = signatureType(kind);
  // Refused before the toolkit is used, so these cases return -1 without an error report.
  if (type == nullptr || cell == nullptr || cell->key == nullptr || sig == nullptr) return -1;
  CT_AlgObject *alg = nullptr;
  SecLock lock(sec_toolkit_mtx);
  uint32_t rc = CT_CreateAlgObject(&alg);
  if (rc == CT_OK) rc = CT_SetAlgInfo(alg, type, nullptr);
  if (rc == CT_OK) rc = CT_VerifyInit(alg, cell->key, CT_KeyChooser, nullptr);
  if (rc == CT_OK) rc = CT_VerifyUpdate(alg, data, dataLen, nullptr);
  // A signature that does not match arrives as a toolkit code like any other failure, so callers
  // see -1 for both.
  if (rc == CT_OK) rc = CT_VerifyFinal(alg, sig, sigLen, nullptr, nullptr);
  CT_DestroyAlgObject(&alg);
  if (rc != CT_OK) {
    fail(rc);
    return -1;
  }
  return 0;
}

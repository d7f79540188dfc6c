// RSA in the toolkit: the public and private-CRT key info types, the raw
// public and private methods over whole modulus-sized blocks, the PKCS #1
// v1.5 block formatters (type 01 and 02), the signature handler that joins a
// digest, the DigestInfo encoding and a formatter, and key-pair generation.
// Block buffers and integers holding key material are wiped when released.

#include <cstring>
#include <initializer_list>
#include <utility>

#include "ctasn1.h"
#include "cthandler.h"
#include "mpint.h"

namespace {

// Limits both raw operations, through rawQuery, and key-pair generation, through keyGenQuery.
constexpr uint32_t kMaxModulusBits = 2048;
constexpr uint32_t kMinKeyPairBits = 256;
// Two header bytes, at least eight padding bytes and the zero separator: 2 + 8 + 1 = 11.
constexpr uint32_t kPKCS1Overhead = 11;
// SHA-1 gives the longest digest used here, 20 bytes; MD2 and MD5 give 16.
constexpr uint32_t kDigestMax = 20;
// Room for an encoded DigestInfo; the SHA-1 one takes 35 bytes.
constexpr uint32_t kDigestInfoMax = 64;

constexpr size_t kPrivateFields = 8;
constexpr size_t kPublicFields = 2;

// Views the key record as an array of items so that copying, checking and loading can loop over
// the fields. Field order therefore matters: the modulus and public exponent must stay first,
// because publicGet copies just those two from a private record.
CT_Item *itemsOf(CT_RSAPrivateCRTKey *k) { return &k->modulus; }
const CT_Item *itemsOf(const CT_RSAPrivateCRTKey *k) { return &k->modulus; }
// Array access through itemsOf holds only if the structs contain nothing but items, without
// padding; a field of another type stops the build here.
static_assert(sizeof(CT_RSAPrivateCRTKey) == kPrivateFields * sizeof(CT_Item));
static_assert(sizeof(CT_RSAPublicKey) == kPublicFields * sizeof(CT_Item));

// ---- key info types -------------------------------------------------------

uint32_t publicSet(CT_KeyObject *key, const void *info) {
  // The record joins the key's info list only once it is complete. Error paths free nothing,
  // because the allocations belong to the key's pool.
  void *copy = nullptr;
  uint32_t rc = CT_PoolAlloc(&key->pool, &copy, sizeof(CT_RSAPublicKey));
  if (rc != CT_OK) return rc;
  rc = CT_CopyIntegerItems(static_cast<CT_Item *>(copy), static_cast<const CT_Item *>(info),
                           kPublicFields, &key->pool);
  if (rc != CT_OK) return rc;
  return CT_InfoListAdd(&key->pool, &key->infos, &CT_KeyTypeRSAPublic, copy);
}

// Derives the public form from a private key: it finds the internal private record and copies its
// first two items into the key's pool. A key without that record, or with an empty modulus or
// exponent, gives CT_ERR_KEY_INFO.
uint32_t publicGet(void **out, CT_KeyObject *key) {
  void *info = nullptr;
  if (CT_InfoListFind(&key->infos, &CT_KeyTypeRSAPrivate, &info) != CT_OK) return CT_ERR_KEY_INFO;
  auto *priv = static_cast<const CT_RSAPrivateCRTKey *>(info);
  if (priv->modulus.len == 0 || priv->publicExponent.len == 0) return CT_ERR_KEY_INFO;
  void *copy = nullptr;
  uint32_t rc = CT_PoolAlloc(&key->pool, &copy, sizeof(CT_RSAPublicKey));
  if (rc != CT_OK) return rc;
  rc = CT_CopyIntegerItems(static_cast<CT_Item *>(copy), itemsOf(priv), kPublicFields,
                           &key->pool);
  if (rc != CT_OK) return rc;
  *out = copy;
  return CT_OK;
}

// Builds the internal private-key record from the caller-form copy.
uint32_t CT_SetRSAPrivateCRTInfo(CT_KeyObject *key, const CT_RSAPrivateCRTKey *copy) {
  // This duplicates the struct only, so the internal record and the caller-form copy point at the
  // same integer bytes. Both live in the same key pool, and neither may release or change those
  // bytes on its own.
  void *record = nullptr;
  uint32_t rc = CT_PoolAllocCopy(&key->pool, &record, copy, sizeof(CT_RSAPrivateCRTKey));
  if (rc != CT_OK) return rc;
  return CT_InfoListAdd(&key->pool, &key->infos, &CT_KeyTypeRSAPrivate, record);
}

// Files one key under two types: the internal record, which the raw private methods and both
// derived getters look up, and the caller form. A new way of storing a private key must add the
// internal record too, or those lookups fail.
uint32_t privateCRTSet(CT_KeyObject *key, const void *info) {
  void *copy = nullptr;
  uint32_t rc = CT_PoolAlloc(&key->pool, &copy, sizeof(CT_RSAPrivateCRTKey));
  if (rc != CT_OK) return rc;
  auto *crt = static_cast<CT_RSAPrivateCRTKey *>(copy);
  rc = CT_CopyIntegerItems(itemsOf(crt), itemsOf(static_cast<const CT_RSAPrivateCRTKey *>(info)),
                           kPrivateFields, &key->pool);
  if (rc != CT_OK) return rc;
  rc = CT_SetRSAPrivateCRTInfo(key, crt);
  if (rc != CT_OK) return rc;
  return CT_InfoListAdd(&key->pool, &key->infos, &CT_KeyTypeRSAPrivateCRT, copy);
}

// CT_GetRSAPrivateCRTInfo: the caller form from the internal record.
uint32_t privateCRTGet(void **out, CT_KeyObject *key) {
  void *info = nullptr;
  if (CT_InfoListFind(&key->infos, &CT_KeyTypeRSAPrivate, &info) != CT_OK) return CT_ERR_KEY_INFO;
  auto *record = static_cast<const CT_RSAPrivateCRTKey *>(info);
  // The caller form promises all eight components, so a single empty one refuses the request.
  for (size_t i = 0; i < kPrivateFields; ++i) {
    if (itemsOf(record)[i].len == 0) return CT_ERR_KEY_INFO;
  }
  *out = info;
  // The returned pointer is the key's own record, not a copy; it stays the property of the key
  // object.
  return CT_OK;
}

// The internal type cannot be set or fetched directly; its record appears only as a side effect of
// privateCRTSet.
uint32_t privateSet(CT_KeyObject *, const void *) { return CT_ERR_WRONG_KIND; }
uint32_t privateGet(void **, CT_KeyObject *) { return CT_ERR_KEY_INFO; }

}  // namespace

const CT_KeyInfoType CT_KeyTypeRSAPublic = {publicSet, publicGet};
const CT_KeyInfoType CT_KeyTypeRSAPrivateCRT = {privateCRTSet, privateCRTGet};
const CT_KeyInfoType CT_KeyTypeRSAPrivate = {privateSet, privateGet};

int CT_KeyRSAPublic(const void **type) {
  *type = &CT_KeyTypeRSAPublic;
  return 1;
}
int CT_KeyRSAPrivateCRT(const void **type) {
  *type = &CT_KeyTypeRSAPrivateCRT;
  return 1;
}

// ---- raw methods ----------------------------------------------------------

namespace {

// State of one raw operation. k is the modulus length in bytes and the size of block; count is the
// number of input bytes waiting in block and stays below k between calls. A public operation loads
// only n and e and leaves the other six integers unused.
struct RawContext {
  uint32_t k;
  unsigned char *block;
  uint32_t count;
  MP_Int n, e, d, p, q, dp, dq, qinv;
};

// Frees all eight integers whichever init ran, so a context must reach init with every integer in
// a state MP_Free accepts. Clearing the pointer and count keeps a second call from touching the
// freed block.
void rawRelease(void *ctx) {
  auto *c = static_cast<RawContext *>(ctx);
  if (c->block != nullptr) {
    CT_Wipe(c->block, c->k);
    CT_Free(c->block);
  }
  c->block = nullptr;
  c->count = 0;
  for (MP_Int *m : {&c->n, &c->e, &c->d, &c->p, &c->q, &c->dp, &c->dq, &c->qinv}) MP_Free(m);
}

// Hands the holder a release hook, so that its owner can dispose of the context without knowing
// the type.
void rawInstallRelease(CT_ContextHolder *holder) { holder->release = rawRelease; }

// Counts significant bits, skipping leading zero bytes. For 00 01 80 two bytes remain, giving 8 +
// 1 = 9 bits; an empty or all-zero item gives 0. The early return also keeps __builtin_clz away
// from zero, for which it is undefined.
uint32_t itemBits(const CT_Item &item) {
  uint32_t len = item.len;
  const unsigned char *p = item.data;
  while (len > 0 && *p == 0) {
    ++p;
    --len;
  }
  if (len == 0) return 0;
  return (len - 1) * 8 + (32 - uint32_t(__builtin_clz(*p)));
}

// Runs on the key record alone, so an oversized modulus is refused before any integer is loaded.
// Leading zero bytes do not count against the limit.
uint32_t rawQuery(uint32_t *size, void *keyInfo, void *) {
  // Both key records start with the modulus.
  if (itemBits(*static_cast<const CT_Item *>(keyInfo)) > kMaxModulusBits) return CT_INT_SIZE;
  *size = sizeof(RawContext);
  return 0;
}

// Loads items[i] into dst[i], so the callers' pointer arrays must follow the field order of the
// key structs. It stops at the first failure and leaves the integers already loaded for rawRelease
// to free.
uint32_t loadItems(MP_Int *const *dst, const CT_Item *items, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    uint32_t rc = MP_FromBytes(items[i].data, items[i].len, dst[i]);
    if (rc != MP_OK) return MP_MapError(rc);
  }
  return 0;
}

// Must follow loadItems, since k comes from the loaded modulus: 1024 bits give 128 bytes, 1025
// bits give 129. Leading zeros in the caller's encoding thus do not enlarge the block.
uint32_t rawStart(RawContext *c) {
  c->k = (MP_BitLength(&c->n) + 7) / 8;
  c->count = 0;
  c->block = static_cast<unsigned char *>(CT_Malloc(c->k));
  return c->block == nullptr ? CT_INT_NO_MEMORY : 0;
}

uint32_t rawPublicInit(void *ctx, void *keyInfo, void *, uint32_t, CT_Surrender *) {
  auto *c = static_cast<RawContext *>(ctx);
  MP_Int *dst[] = {&c->n, &c->e};
  uint32_t rc = loadItems(dst, static_cast<const CT_Item *>(keyInfo), kPublicFields);
  return rc != 0 ? rc : rawStart(c);
}

uint32_t rawPrivateInit(void *ctx, void *keyInfo, void *, uint32_t, CT_Surrender *) {
  auto *c = static_cast<RawContext *>(ctx);
  MP_Int *dst[] = {&c->n, &c->e, &c->d, &c->p, &c->q, &c->dp, &c->dq, &c->qinv};
  uint32_t rc = loadItems(dst, static_cast<const CT_Item *>(keyInfo), kPrivateFields);
  return rc != 0 ? rc : rawStart(c);
}

// y = x^d mod n through the Chinese remainder theorem.
uint32_t crtPrivate(RawContext *c, const MP_Int *x, MP_Int *y, CT_Surrender *s) {
  // Garner's recombination: m1 = x^dp mod p, m2 = x^dq mod q, h = (m1 - m2) * qinv mod p, y = m2 +
  // h * q. With p = 11, q = 3, dp = 7, dq = 1, qinv = 4 and x = 5: m1 = 3, m2 = 2, h = 4 and y = 2
  // + 12 = 14, which is 5^7 mod 33.
  MP_Temp t, m1, m2, h;
  uint32_t rc = MP_Mod(x, &c->p, &t.v);
  if (rc == MP_OK) rc = MP_ModExp(&t.v, &c->dp, &c->p, &m1.v, s);
  if (rc == MP_OK) rc = MP_Mod(x, &c->q, &t.v);
  if (rc == MP_OK) rc = MP_ModExp(&t.v, &c->dq, &c->q, &m2.v, s);
  // m2 is below q but may reach p or more when a supplied key has q above p, so it is reduced
  // before the subtraction modulo p.
  if (rc == MP_OK) rc = MP_Mod(&m2.v, &c->p, &t.v);
  if (rc == MP_OK) rc = MP_ModSub(&m1.v, &t.v, &c->p, &h.v);
  if (rc == MP_OK) rc = MP_ModMul(&h.v, &c->qinv, &c->p, &h.v);
  if (rc == MP_OK) rc = MP_Mul(&h.v, &c->q, &t.v);
  // No final reduction is needed: m2 is at most q - 1 and h at most p - 1, so the sum is at most p
  // * q - 1.
  if (rc == MP_OK) rc = MP_Add(&m2.v, &t.v, y);
  return rc;
}

// Gathers input into blocks of k bytes and transforms each full one, so input may arrive in pieces
// of any length. The template flag picks the private or public exponentiation at compile time;
// everything else is shared.
template <bool Private>
uint32_t rawUpdate(void *ctx, unsigned char *out, uint32_t *outLen, uint32_t outMax,
                   const unsigned char *in, uint32_t inLen, CT_Surrender *s) {
  auto *c = static_cast<RawContext *>(ctx);
  *outLen = 0;
  // The 64-bit sum keeps a large inLen from wrapping. With k = 128, count = 100 and inLen = 200,
  // the first round takes 28 bytes and the second 128, which leaves 44 waiting.
  while (uint64_t(c->count) + inLen >= c->k) {
    uint32_t take = c->k - c->count;
    // Comparing with the room left avoids adding to *outLen; the subtraction cannot wrap because
    // *outLen grows only after this test has passed.
    if (c->k > outMax - *outLen) return CT_INT_OUTPUT_LEN;
    // The input is copied into the context before any output is written. formatterDecryptFinal
    // depends on this, as it passes the same buffer for input and output.
    CT_MemMove(c->block + c->count, in, take);
    in += take;
    inLen -= take;
    // Resetting before the arithmetic means that a failed block is dropped rather than left
    // pending.
    c->count = 0;
    MP_Temp x, y;
    uint32_t rc = MP_FromBytes(c->block, c->k, &x.v);
    // A representative at or above the modulus is refused on both sides; on
    // the public side s and s + n would otherwise pass as one signature.
    if (rc == MP_OK && MP_Compare(&x.v, &c->n) >= 0) rc = CT_INT_BAD_DATA;
    else if (rc == MP_OK)
      rc = Private ? crtPrivate(c, &x.v, &y.v, s) : MP_ModExp(&x.v, &c->e, &c->n, &y.v, s);
    uint32_t written = 0;
    // The result is written at the full length k even if y is numerically shorter, because the
    // output position advances by k and the formatters look for the leading 00 byte.
    if (rc == MP_OK) rc = MP_ToBytesFixed(&y.v, c->k, c->k, &written, out + *outLen);
    CT_Wipe(c->block, c->k);
    if (rc != MP_OK) return MP_MapError(rc);
    *outLen += c->k;
  }
  // Fewer than k bytes are left here, so they fit and count stays below k.
  CT_MemMove(c->block + c->count, in, inLen);
  c->count += inLen;
  return 0;
}

// Raw RSA adds no padding, so leftover bytes are an input length error. They are wiped and the
// count reset, which lets the next message start with an empty block.
uint32_t rawFinal(void *ctx, unsigned char *, uint32_t *outLen, uint32_t, CT_Surrender *) {
  auto *c = static_cast<RawContext *>(ctx);
  *outLen = 0;
  if (c->count != 0) {
    CT_Wipe(c->block, c->k);
    c->count = 0;
    return CT_INT_INPUT_LEN;
  }
  return 0;
}

// Rounds the input up to whole blocks: with k = 128, 130 bytes give 257 / 128 * 128 = 256.
uint32_t rawOutputSize(void *ctx, uint32_t *outSize, uint32_t inLen) {
  auto *c = static_cast<RawContext *>(ctx);
  *outSize = (inLen + c->k - 1) / c->k * c->k;
  return 0;
}

uint32_t rawBlockLength(void *ctx, uint32_t *len) {
  *len = static_cast<RawContext *>(ctx)->k;
  return 0;
}

const CT_CipherMethod kRawPublic = {rawQuery,      rawPublicInit,  rawUpdate<false>, rawFinal,
                                    rawOutputSize, rawBlockLength, rawInstallRelease};
const CT_CipherMethod kRawPrivate = {rawQuery,      rawPrivateInit, rawUpdate<true>, rawFinal,
                                     rawOutputSize, rawBlockLength, rawInstallRelease};

// ---- PKCS #1 formatters ---------------------------------------------------

struct Formatter : CT_Handler {
  CT_Handler raw;  // cipher handler of the raw base type
  // Collects the caller's input, then holds the padded or recovered block in place. blockSize
  // equals the modulus length once set-up has succeeded.
  unsigned char *block;
  uint32_t blockSize;
  uint32_t count;
  uint32_t maxInput;
  // Encoding and decoding steps, fixed in formatterInit. One formatter pads with one block type
  // and strips the other, because its peer uses the opposite key.
  uint32_t (*pad)(Formatter *f, CT_AlgObject *random);
  uint32_t (*strip)(Formatter *f, uint32_t *start, uint32_t *len);
};

// Builds 00 01 FF..FF 00 data in place. For k = 128 and 35 data bytes, the data moves to offset
// 93, FF fills offsets 2 to 91 and the separator sits at 92.
uint32_t padOne(Formatter *f, CT_AlgObject *) {
  uint32_t k = f->blockSize;
  // Counts only the three fixed bytes; the minimum of eight FF bytes comes from maxInput, which
  // formatterUpdate enforces.
  if (f->count + 3 > k) return CT_ERR_INPUT_LEN;
  // The data must move to the end first, since the header overwrites the front of the same buffer;
  // the two ranges may overlap, hence memmove.
  std::memmove(f->block + k - f->count, f->block, f->count);
  f->block[0] = 0x00;
  f->block[1] = 0x01;
  std::memset(f->block + 2, 0xFF, k - f->count - 3);
  f->block[k - f->count - 1] = 0x00;
  return CT_OK;
}

// Builds 00 02 random 00 data, laid out as in padOne. The random object is required and checked
// before the block is touched.
uint32_t padTwo(Formatter *f, CT_AlgObject *random) {
  uint32_t k = f->blockSize;
  if (random == nullptr) return CT_ERR_RANDOM_OBJECT;
  if (f->count + 3 > k) return CT_ERR_INPUT_LEN;
  std::memmove(f->block + k - f->count, f->block, f->count);
  f->block[0] = 0x00;
  f->block[1] = 0x02;
  for (uint32_t i = 2; i < k - f->count - 1; ++i) {
    unsigned char b = 0;
    // Padding bytes must be nonzero, since stripTwo takes the first zero as the separator; a zero
    // draw is repeated. If the generator fails midway, formatterEncryptFinal wipes the partial
    // block.
    do {
      uint32_t rc = CT_GenerateRandomBytes(random, &b, 1, nullptr);
      if (rc != CT_OK) return rc;
    } while (b == 0);
    f->block[i] = b;
  }
  f->block[k - f->count - 1] = 0x00;
  return CT_OK;
}

// Finds the data after the first zero that follows the header. With k = 13, eight padding bytes
// put the zero at index 10, so start is 11 and len is 2. A zero in the last byte gives an empty
// message; no zero at all is bad data. The minimum padding length is checked by the caller.
uint32_t stripTwo(Formatter *f, uint32_t *start, uint32_t *len) {
  uint32_t k = f->blockSize;
  if (k < 2 || f->block[0] != 0x00 || f->block[1] != 0x02) return CT_ERR_BAD_DATA;
  uint32_t i = 2;
  while (i < k && f->block[i] != 0) ++i;
  if (i == k) return CT_ERR_BAD_DATA;
  *start = i + 1;
  *len = k - i - 1;
  return CT_OK;
}

// Stricter than stripTwo: the padding must be an unbroken run of FF, and the first other byte must
// be the 00 separator.
uint32_t stripOne(Formatter *f, uint32_t *start, uint32_t *len) {
  uint32_t k = f->blockSize;
  if (k < 2 || f->block[0] != 0x00 || f->block[1] != 0x01) return CT_ERR_BAD_DATA;
  uint32_t i = 2;
  while (i < k && f->block[i] == 0xFF) ++i;
  if (i == k || f->block[i] != 0x00) return CT_ERR_BAD_DATA;
  *start = i + 1;
  *len = k - i - 1;
  return CT_OK;
}

// Needs a raw method already selected and initialised, because the block length comes from its
// context. It discards any input left from an earlier use and resizes the block to the modulus
// length.
uint32_t formatterSetUp(Formatter *f, bool encrypt) {
  uint32_t k = 0;
  auto *m = static_cast<const CT_CipherMethod *>(f->raw.chosen);
  uint32_t rc = CT_MapError(m->blockLength(f->raw.ctx.context, &k));
  if (rc != CT_OK) return rc;
  // A block of 12 bytes is the smallest that leaves a data byte after the overhead of 11; below 11
  // the subtraction that follows would wrap.
  if (k < 12) return CT_ERR_NO_INFO;
  // Encryption must leave room for padding, while decryption takes one whole block. For k = 128
  // the limits are 117 and 128 bytes.
  f->maxInput = encrypt ? k - kPKCS1Overhead : k;
  f->count = 0;
  // The old contents are wiped at the old size, before the resize can change the pointer and the
  // length.
  CT_Wipe(f->block, f->blockSize);
  return CT_ResizeWiped(&f->block, &f->blockSize, k);
}

// Releases what the formatter holds but not the struct itself, since SignatureHandler embeds two
// formatters by value and calls this on each.
void formatterDestroy(CT_Handler *h) {
  auto *f = static_cast<Formatter *>(h);
  if (f->block != nullptr) {
    CT_Wipe(f->block, f->blockSize);
    CT_Free(f->block);
  }
  f->block = nullptr;
  f->blockSize = 0;
  CT_ReleaseMethodContext(&f->raw);
}

uint32_t formatterBlockLength(CT_Handler *, uint32_t *) { return CT_ERR_NO_INFO; }

// The 1 passed to CT_SelectMethod asks for an encrypt record and the 0 in the decrypt version for
// a decrypt record; compare the flags in the method records at the end.
uint32_t formatterEncryptInit(CT_Handler *h, CT_KeyObject *key, CT_Chooser c, CT_Surrender *s) {
  auto *f = static_cast<Formatter *>(h);
  uint32_t rc = CT_SelectMethod(&f->raw, 1, key, c, s);
  return rc != CT_OK ? rc : formatterSetUp(f, true);
}

uint32_t formatterDecryptInit(CT_Handler *h, CT_KeyObject *key, CT_Chooser c, CT_Surrender *s) {
  auto *f = static_cast<Formatter *>(h);
  uint32_t rc = CT_SelectMethod(&f->raw, 0, key, c, s);
  return rc != CT_OK ? rc : formatterSetUp(f, false);
}

// Only buffers, for both directions, so it reports zero output bytes and all output appears in the
// final call. Input that would pass maxInput is refused as a whole, leaving the bytes already held
// unchanged.
uint32_t formatterUpdate(CT_Handler *h, unsigned char *, uint32_t *outLen, uint32_t,
                         const unsigned char *in, uint32_t inLen, CT_AlgObject *,
                         CT_Surrender *) {
  auto *f = static_cast<Formatter *>(h);
  *outLen = 0;
  if (uint64_t(f->count) + inLen > f->maxInput) return CT_ERR_INPUT_LEN;
  CT_MemCpy(f->block + f->count, in, inLen);
  f->count += inLen;
  return CT_OK;
}

// Pads the collected data to exactly one block and runs the raw method once, so success yields k
// bytes. The raw final then confirms that nothing is pending. The block is wiped and the count
// reset on failure as well, so a retry must supply the data again.
uint32_t formatterEncryptFinal(CT_Handler *h, unsigned char *out, uint32_t *outLen,
                               uint32_t outMax, CT_AlgObject *random, CT_Surrender *s) {
  auto *f = static_cast<Formatter *>(h);
  auto *m = static_cast<const CT_CipherMethod *>(f->raw.chosen);
  uint32_t rc = f->pad(f, random);
  if (rc == CT_OK) rc = CT_MapError(m->update(f->raw.ctx.context, out, outLen, outMax, f->block,
                                              f->blockSize, s));
  uint32_t tail = 0;
  if (rc == CT_OK) rc = CT_MapError(m->final(f->raw.ctx.context, nullptr, &tail, 0, s));
  f->count = 0;
  CT_Wipe(f->block, f->blockSize);
  return rc;
}

// Recovers the block in place, strips the padding and copies out the data. Input shorter than one
// block stays pending in the raw method, whose final call then reports the length error.
uint32_t formatterDecryptFinal(CT_Handler *h, unsigned char *out, uint32_t *outLen,
                               uint32_t outMax, CT_AlgObject *, CT_Surrender *s) {
  auto *f = static_cast<Formatter *>(h);
  auto *m = static_cast<const CT_CipherMethod *>(f->raw.chosen);
  uint32_t produced = 0, tail = 0;
  uint32_t rc = CT_MapError(
      m->update(f->raw.ctx.context, f->block, &produced, f->blockSize, f->block, f->count, s));
  // Runs even when the update failed, so that the raw context does not carry pending bytes into
  // the next message; the update's error takes precedence.
  uint32_t finalRc = CT_MapError(m->final(f->raw.ctx.context, nullptr, &tail, 0, s));
  if (rc == CT_OK) rc = finalRc;
  f->count = 0;
  uint32_t start = 0, len = 0;
  if (rc == CT_OK) rc = f->strip(f, &start, &len);
  // Enforces at least eight padding bytes for both block types: a length of at most k - 11 puts
  // the separator at index 10 or later.
  if (rc == CT_OK && len > f->blockSize - kPKCS1Overhead) rc = CT_ERR_BAD_DATA;
  // The length is stored before the room is tested, so a caller with too small a buffer learns the
  // size needed. The block is wiped either way, so trying again means feeding the input again.
  if (rc == CT_OK) {
    *outLen = len;
    if (len > outMax) rc = CT_ERR_OUTPUT_LEN;
    else CT_MemCpy(out, f->block + start, len);
  }
  CT_Wipe(f->block, f->blockSize);
  return rc;
}

const CT_CipherClass kFormatterClass = {
    formatterDestroy,     formatterBlockLength,  formatterEncryptInit,  formatterDecryptInit,
    formatterUpdate,      formatterUpdate,       formatterEncryptFinal, formatterDecryptFinal};

// Sets up a zeroed or embedded formatter without allocating. The private side pads with type 01
// for signing and strips type 02 for decryption; the public side does the reverse.
void formatterInit(Formatter *f, const CT_AlgInfoType *type, bool privateKey) {
  CT_HandlerInit(f, CT_CipherClassMark, &kFormatterClass, type, nullptr, CT_StartCipher);
  CT_CipherHandlerInit(&f->raw, privateKey ? &CT_TypeRSARawPrivate : &CT_TypeRSARawPublic,
                       nullptr, 0);
  f->block = nullptr;
  f->blockSize = 0;
  f->count = 0;
  f->maxInput = 0;
  f->pad = privateKey ? padOne : padTwo;
  f->strip = privateKey ? stripTwo : stripOne;
}

// Returns null when memory runs out; on success the caller owns the handler.
CT_Handler *newFormatter(const CT_AlgInfoType *type, bool privateKey) {
  auto *f = static_cast<Formatter *>(CT_Malloc(sizeof(Formatter)));
  if (f == nullptr) return nullptr;
  std::memset(static_cast<void *>(f), 0, sizeof(Formatter));
  formatterInit(f, type, privateKey);
  return f;
}

}  // namespace

CT_Handler *CT_NewPKCS1PrivateFormatter(const CT_AlgInfoType *type, CT_AlgObject *) {
  return newFormatter(type, true);
}

CT_Handler *CT_NewPKCS1PublicFormatter(const CT_AlgInfoType *type, CT_AlgObject *) {
  return newFormatter(type, false);
}

// ---- signature handler ----------------------------------------------------

namespace {

// Reached through the extra pointer of a signature algorithm type: the digest to run and the type
// that handles its encoded algorithm identifier.
struct SignatureTypeInfo {
  const CT_AlgInfoType *digestType;
  const CT_AlgInfoType *idType;
};

// Holds both formatters by value, although signing uses only the private one and verification only
// the public one; a single handler can thus be initialised for either.
struct SignatureHandler : CT_Handler {
  CT_Handler digest;
  Formatter publicFormatter;
  Formatter privateFormatter;
  const CT_AlgInfoType *idType;
};

void signatureDestroy(CT_Handler *h) {
  auto *sh = static_cast<SignatureHandler *>(h);
  CT_ReleaseMethodContext(&sh->digest);
  formatterDestroy(&sh->publicFormatter);
  formatterDestroy(&sh->privateFormatter);
}

// The same chooser is searched for the digest and for the raw RSA method, so it must list both.
// The digest takes no key; the private key goes to the formatter alone.
uint32_t signInit(CT_Handler *h, CT_KeyObject *key, CT_Chooser c, CT_Surrender *s) {
  auto *sh = static_cast<SignatureHandler *>(h);
  uint32_t rc = CT_SelectMethod(&sh->digest, 0, nullptr, c, s);
  return rc != CT_OK ? rc : formatterEncryptInit(&sh->privateFormatter, key, c, s);
}

uint32_t verifyInit(CT_Handler *h, CT_KeyObject *key, CT_Chooser c, CT_Surrender *s) {
  auto *sh = static_cast<SignatureHandler *>(h);
  uint32_t rc = CT_SelectMethod(&sh->digest, 0, nullptr, c, s);
  return rc != CT_OK ? rc : formatterDecryptInit(&sh->publicFormatter, key, c, s);
}

uint32_t signatureUpdate(CT_Handler *h, const unsigned char *data, uint32_t len,
                         CT_Surrender *s) {
  auto *sh = static_cast<SignatureHandler *>(h);
  return CT_DigestHandlerClass.update(&sh->digest, data, len, s);
}

// Finishes the message digest (at most kDigestMax bytes); the callers build
// or check the DigestInfo around it.
uint32_t finishDigest(SignatureHandler *sh, unsigned char *digest, uint32_t *digestLen,
                      CT_Surrender *s) {
  return CT_DigestHandlerClass.final(&sh->digest, digest, digestLen, kDigestMax, s);
}

// Signs in three steps: finish the digest, encode it with its algorithm identifier as a
// DigestInfo, then pad and apply the private key. A 35-byte DigestInfo needs a modulus of at least
// 46 bytes; with a smaller one formatterUpdate returns CT_ERR_INPUT_LEN.
uint32_t signFinal(CT_Handler *h, unsigned char *sig, uint32_t *sigLen, uint32_t sigMax,
                   CT_AlgObject *random, CT_Surrender *s) {
  auto *sh = static_cast<SignatureHandler *>(h);
  unsigned char digest[kDigestMax];
  unsigned char info[kDigestInfoMax];
  uint32_t digestLen = 0, infoLen = 0;
  CT_AlgObject *temp = nullptr;
  uint32_t rc = finishDigest(sh, digest, &digestLen, s);
  if (rc == CT_OK) rc = CT_CreateAlgObject(&temp);
  // A temporary algorithm object set to the digest's type serves only to obtain the encoded
  // identifier through idType. It is kept until after the encoding, which reads algId.
  if (rc == CT_OK) rc = CT_SetAlgInfoType(temp, sh->digest.algType, nullptr);
  void *algId = nullptr;
  if (rc == CT_OK) rc = CT_AlgInfoGet(temp, &algId, sh->idType);
  if (rc == CT_OK) {
    CT_Item digestItem{digest, digestLen};
    CT_Item *record[ASN_DIGESTINFO_FIELDS] = {nullptr, static_cast<CT_Item *>(algId),
                                              &digestItem};
    rc = ASN_EncodeToBuffer(info, &infoLen, sizeof(info), ASN_DigestInfoTemplate, record);
  }
  uint32_t ignored = 0;
  if (rc == CT_OK)
    rc = formatterUpdate(&sh->privateFormatter, nullptr, &ignored, 0, info, infoLen, nullptr, s);
  if (rc == CT_OK) rc = formatterEncryptFinal(&sh->privateFormatter, sig, sigLen, sigMax, random, s);
  // Reached on every path, so the digest and its encoding do not stay on the stack after a
  // failure.
  CT_Wipe(digest, sizeof(digest));
  CT_Wipe(info, sizeof(info));
  CT_DestroyAlgObject(&temp);
  return rc;
}

// Recovers the DigestInfo with the public key, then checks its structure, the digest and finally
// the algorithm identifier. A signature of the wrong length or with bad padding returns that
// specific error, so callers must treat any nonzero result as a rejection, not just CT_ERR_VERIFY.
uint32_t verifyFinal(CT_Handler *h, const unsigned char *sig, uint32_t sigLen,
                     CT_AlgObject *random, CT_Surrender *s) {
  auto *sh = static_cast<SignatureHandler *>(h);
  unsigned char digest[kDigestMax];
  unsigned char recovered[kDigestInfoMax];
  uint32_t digestLen = 0, recoveredLen = 0, ignored = 0;
  CT_AlgObject *temp = nullptr;
  uint32_t rc = finishDigest(sh, digest, &digestLen, s);
  if (rc == CT_OK)
    rc = formatterUpdate(&sh->publicFormatter, nullptr, &ignored, 0, sig, sigLen, nullptr, s);
  if (rc == CT_OK) {
    rc = formatterDecryptFinal(&sh->publicFormatter, recovered, &recoveredLen, sizeof(recovered),
                               random, s);
    // The buffer that proved too small is local, not the caller's, so an oversized payload is
    // reported as bad data.
    if (rc == CT_ERR_OUTPUT_LEN) rc = CT_ERR_BAD_DATA;
  } else {
    // Nothing was decrypted on this path, so the pending count is cleared here instead of in the
    // final call.
    sh->publicFormatter.count = 0;
  }
  CT_Item algId{}, decodedDigest{};
  if (rc == CT_OK) {
    CT_Item *record[ASN_DIGESTINFO_FIELDS] = {nullptr, &algId, &decodedDigest};
    uint32_t used = 0;
    rc = ASN_DecodeTemplate(&used, ASN_DigestInfoTemplate, record, recovered, recoveredLen);
    // The DigestInfo must fill the recovered data exactly; extra bytes behind it are refused.
    if (rc == CT_OK && used != recoveredLen) rc = CT_ERR_BAD_DATA;
  }
  // The lengths are compared first, so the byte comparison never runs over a decoded digest of
  // another size.
  if (rc == CT_OK && (decodedDigest.len != digestLen ||
                      CT_MemCmp(decodedDigest.data, digest, digestLen) != 0))
    rc = CT_ERR_VERIFY;
  if (rc == CT_OK) rc = CT_CreateAlgObject(&temp);
  if (rc == CT_OK) {
    // The identifier goes to the id type tied to this signature's digest; a form it does not
    // accept counts as a failed verification. The recovered buffer is wiped only after this last
    // use of the decoded items.
    rc = sh->idType->methods->addInfo(sh->idType, temp, &algId);
    if (rc == CT_ERR_INFO_FORM) rc = CT_ERR_VERIFY;
  }
  CT_Wipe(digest, sizeof(digest));
  CT_Wipe(recovered, sizeof(recovered));
  CT_DestroyAlgObject(&temp);
  return rc;
}

const CT_SignatureClass kSignatureClass = {signatureDestroy, signInit,  verifyInit, signatureUpdate,
                                           signatureUpdate,  signFinal, verifyFinal};

}  // namespace

// One constructor serves all three signature types; the entry in type->extra decides the digest.
// The zero fill comes before the embedded digest handler and formatters are initialised. Null
// means out of memory.
CT_Handler *CT_NewRSAHandler(const CT_AlgInfoType *type, CT_AlgObject *) {
  auto *info = static_cast<const SignatureTypeInfo *>(type->extra);
  auto *sh = static_cast<SignatureHandler *>(CT_Malloc(sizeof(SignatureHandler)));
  if (sh == nullptr) return nullptr;
  std::memset(static_cast<void *>(sh), 0, sizeof(SignatureHandler));
  CT_HandlerInit(sh, CT_SignatureClassMark, &kSignatureClass, type, nullptr, nullptr);
  CT_DigestHandlerInit(&sh->digest, info->digestType, nullptr);
  formatterInit(&sh->publicFormatter, &CT_TypePKCS1Public, false);
  formatterInit(&sh->privateFormatter, &CT_TypePKCS1Private, true);
  sh->idType = info->idType;
  return sh;
}

// ---- key-pair generation --------------------------------------------------

namespace {

// Holds the integers of a key being generated and its encoded form. The items in result point into
// buffer, so they last only until the next generation or the release.
struct KeyGenContext {
  uint32_t bits;
  MP_Int n, e, d, p, q, dp, dq, qinv;
  CT_RSAPrivateCRTKey result;
  unsigned char *buffer;
  uint32_t bufferSize;
};

void keyGenRelease(void *ctx) {
  auto *c = static_cast<KeyGenContext *>(ctx);
  for (MP_Int *m : {&c->n, &c->e, &c->d, &c->p, &c->q, &c->dp, &c->dq, &c->qinv}) MP_Free(m);
  if (c->buffer != nullptr) {
    CT_Wipe(c->buffer, c->bufferSize);
    CT_Free(c->buffer);
  }
  c->buffer = nullptr;
  c->bufferSize = 0;
}

void keyGenInstallRelease(CT_ContextHolder *holder) { holder->release = keyGenRelease; }

// The first prime takes the odd bit: a 513-bit modulus uses primes of 257 and 256 bits.
uint32_t primeBits1(uint32_t bits) { return (bits + 1) / 2; }

// Byte offset of the second prime's share of the random data. For 512 bits it is 2 * (256 / 16 +
// 1) = 34. keyGenQuery and keyGenGenerate must both use this function, or the amount drawn and the
// amount read would disagree.
uint32_t secondPrimeOffset(uint32_t bits) { return 2 * (primeBits1(bits) / 16 + 1); }

uint32_t keyGenQuery(uint32_t *ctxSize, uint32_t *workSize, uint32_t *randomCount,
                     const CT_KeyInfoType **privateType, const CT_KeyInfoType **publicType,
                     void *algInfo) {
  // Range check first, then the sizes the caller has to provide. One result can serve both key
  // types, because a public record has the layout of the first two items of the private one.
  auto *info = static_cast<const CT_RSAKeyGenInfo *>(algInfo);
  uint32_t bits = info->modulusBits;
  if (bits < kMinKeyPairBits || bits > kMaxModulusBits) return CT_INT_SIZE;
  *ctxSize = sizeof(KeyGenContext);
  *workSize = 0;
  // Rounds the byte count down to a multiple of four and adds four: 1000 bits give 1001 / 8 = 125,
  // then 124, then 128 bytes.
  uint32_t count = ((bits + 1) & ~uint32_t(8 | 16)) / 8 + 4;
  // Never read past the bytes drawn: the second prime's window must fit.
  uint32_t need = secondPrimeOffset(bits) + MP_PrimeRandomBytes(bits - primeBits1(bits));
  *randomCount = count < need ? need : count;
  *privateType = &CT_KeyTypeRSAPrivateCRT;
  *publicType = &CT_KeyTypeRSAPublic;
  return 0;
}

uint32_t keyGenInit(void *ctx, void *, void *algInfo, CT_Surrender *) {
  auto *c = static_cast<KeyGenContext *>(ctx);
  auto *info = static_cast<const CT_RSAKeyGenInfo *>(algInfo);
  c->bits = info->modulusBits;
  uint32_t rc = MP_FromBytes(info->publicExponent.data, info->publicExponent.len, &c->e);
  if (rc != MP_OK) return MP_MapError(rc);
  // The exponent must have fewer bits than the modulus; this also guarantees that it fits the room
  // reserved for it when the key is encoded.
  if (MP_BitLength(&c->e) >= c->bits) return CT_INT_EXPONENT_LEN;
  // p - 1 and q - 1 are even, so an even exponent could never have an inverse modulo their
  // product. Zero is refused here too.
  if (MP_GetBit(0, &c->e) == 0) return CT_INT_EXPONENT_EVEN;
  return 0;
}

// Makes two primes from the supplied random bytes, derives the private values and encodes all
// eight. CT_INT_RETRY means that these primes do not suit and the call should be repeated with
// fresh random bytes.
uint32_t keyGenGenerate(void *ctx, void **result, const unsigned char *random, CT_Surrender *s) {
  auto *c = static_cast<KeyGenContext *>(ctx);
  uint32_t bits1 = primeBits1(c->bits), bits2 = c->bits - bits1;
  uint32_t rc = MP_GeneratePrime(random, bits1, &c->e, &c->p, s);
  if (rc == MP_OK) rc = MP_GeneratePrime(random + secondPrimeOffset(c->bits), bits2, &c->e, &c->q, s);
  if (rc != MP_OK) return MP_MapError(rc);  // retry and cancel pass through unchanged
  int order = MP_Compare(&c->p, &c->q);
  if (order == 0) return CT_INT_RETRY;
  // Puts the larger prime in p, so that q is already below p when its inverse modulo p is computed
  // for qinv.
  if (order < 0) std::swap(c->p, c->q);
  MP_Temp p1, q1, phi;
  // With p = 11, q = 3 and e = 3: n = 33, phi = 10 * 2 = 20, d = 7, dp = 7 mod 10 = 7, dq = 7 mod
  // 2 = 1 and qinv = 4, since 3 * 4 = 12 = 1 mod 11.
  rc = MP_Mul(&c->p, &c->q, &c->n);
  if (rc == MP_OK) rc = MP_Copy(&c->p, &p1.v);
  if (rc == MP_OK) rc = MP_SubWord(1, &p1.v);
  if (rc == MP_OK) rc = MP_Copy(&c->q, &q1.v);
  if (rc == MP_OK) rc = MP_SubWord(1, &q1.v);
  if (rc == MP_OK) rc = MP_Mul(&p1.v, &q1.v, &phi.v);
  if (rc == MP_OK) rc = MP_ModInverse(&c->e, &phi.v, &c->d);
  // No inverse means that e shares a factor with phi. That is a property of these primes and not
  // of the request, so other primes may succeed.
  if (rc == MP_ERR_NO_INVERSE || rc == MP_ERR_NOT_BELOW) return CT_INT_RETRY;
  if (rc == MP_OK) rc = MP_Mod(&c->d, &p1.v, &c->dp);
  if (rc == MP_OK) rc = MP_Mod(&c->d, &q1.v, &c->dq);
  if (rc == MP_OK) rc = MP_ModInverse(&c->q, &c->p, &c->qinv);
  if (rc == MP_ERR_NO_INVERSE || rc == MP_ERR_NOT_BELOW) return CT_INT_RETRY;
  if (rc != MP_OK) return MP_MapError(rc);

  // Each slot has one byte to spare. For 512 bits big is 65 and small is 33, so the buffer takes 3
  // * 65 + 5 * 33 = 360 bytes.
  uint32_t big = (c->bits + 7) / 8 + 1;
  uint32_t small = ((c->bits + 1) / 2 + 7) / 8 + 1;
  uint32_t size = 3 * big + 5 * small;
  // A repeated call may find an earlier key in the buffer, which has to go before the resize.
  CT_Wipe(c->buffer, c->bufferSize);
  if (CT_ResizeWiped(&c->buffer, &c->bufferSize, size) != CT_OK) return CT_INT_NO_MEMORY;
  const MP_Int *parts[kPrivateFields] = {&c->n, &c->e, &c->d, &c->p, &c->q, &c->dp, &c->dq, &c->qinv};
  uint32_t offset = 0;
  for (size_t i = 0; i < kPrivateFields; ++i) {
    // The first three parts, n, e and d, can be as long as the modulus; the other five are bounded
    // by a prime. The order of parts must match the fields of CT_RSAPrivateCRTKey.
    uint32_t room = i < 3 ? big : small;
    uint32_t len = 0;
    rc = MP_ToBytes(parts[i], room, &len, c->buffer + offset);
    if (rc != MP_OK) return MP_MapError(rc);
    // Stores the actual length, while the offset advances by the whole slot, so gaps may remain
    // between parts.
    itemsOf(&c->result)[i] = {c->buffer + offset, len};
    offset += room;
  }
  *result = &c->result;
  return 0;
}

const CT_KeyPairMethod kKeyGen = {keyGenQuery, keyGenInit, keyGenGenerate, keyGenInstallRelease};

// ---- info types -----------------------------------------------------------

uint32_t keyGenAddInfo(const CT_AlgInfoType *type, CT_AlgObject *obj, const void *info) {
  // The stored record is allocated from the object's pool, and it is attached only after the
  // exponent has been copied, so a failure leaves no half-filled info on the object.
  auto *given = static_cast<const CT_RSAKeyGenInfo *>(info);
  void *copy = nullptr;
  uint32_t rc = CT_PoolAlloc(&obj->pool, &copy, sizeof(CT_RSAKeyGenInfo));
  if (rc != CT_OK) return rc;
  auto *kg = static_cast<CT_RSAKeyGenInfo *>(copy);
  kg->modulusBits = given->modulusBits;
  rc = CT_CopyIntegerItems(&kg->publicExponent, &given->publicExponent, 1, &obj->pool);
  if (rc != CT_OK) return rc;
  return CT_AddAlgInfo(obj, type, copy);
}

const CT_AlgInfoMethods kRawTypeMethods = {CT_AddInfoNone, CT_NewBlockCipherHandler,
                                           CT_DeriveNone};
const CT_AlgInfoMethods kPrivateFormatterMethods = {CT_AddInfoNone, CT_NewPKCS1PrivateFormatter,
                                                    CT_DeriveNone};
const CT_AlgInfoMethods kPublicFormatterMethods = {CT_AddInfoNone, CT_NewPKCS1PublicFormatter,
                                                   CT_DeriveNone};
const CT_AlgInfoMethods kSignatureMethods = {CT_AddInfoNone, CT_NewRSAHandler, CT_DeriveNone};
const CT_AlgInfoMethods kKeyGenMethods = {keyGenAddInfo, CT_NewKeyPairHandler, CT_DeriveNone};

// Each pair must name a digest and the identifier type of that same digest: signing encodes the
// identifier through the second, and verification checks against it.
const SignatureTypeInfo kMD2WithRSA = {&CT_TypeMD2, &CT_TypeMD2Id};
const SignatureTypeInfo kMD5WithRSA = {&CT_TypeMD5, &CT_TypeMD5Id};
const SignatureTypeInfo kSHA1WithRSA = {&CT_TypeSHA1, &CT_TypeSHA1Id};

}  // namespace

// The two raw types have equal contents and are told apart by their address, so they must remain
// separate objects.
const CT_AlgInfoType CT_TypeRSARawPrivate = {&kRawTypeMethods, nullptr};
const CT_AlgInfoType CT_TypeRSARawPublic = {&kRawTypeMethods, nullptr};
const CT_AlgInfoType CT_TypePKCS1Private = {&kPrivateFormatterMethods, nullptr};
const CT_AlgInfoType CT_TypePKCS1Public = {&kPublicFormatterMethods, nullptr};
const CT_AlgInfoType CT_TypeMD2WithRSA = {&kSignatureMethods, &kMD2WithRSA};
const CT_AlgInfoType CT_TypeMD5WithRSA = {&kSignatureMethods, &kMD5WithRSA};
const CT_AlgInfoType CT_TypeSHA1WithRSA = {&kSignatureMethods, &kSHA1WithRSA};
const CT_AlgInfoType CT_TypeRSAKeyPairGen = {&kKeyGenMethods, nullptr};

const CT_MethodRecord CT_RecRSAKeyGen = {&CT_TypeRSAKeyPairGen, 0, nullptr, &kKeyGen};
// Raw RSA is the same exponentiation in both directions, so the encrypt (1) and decrypt (0)
// records share one method table. Both are needed because selection goes by the flag.
const CT_MethodRecord CT_RecRSAPublicEncrypt = {&CT_TypeRSARawPublic, 1, &CT_KeyTypeRSAPublic,
                                                &kRawPublic};
const CT_MethodRecord CT_RecRSAPublicDecrypt = {&CT_TypeRSARawPublic, 0, &CT_KeyTypeRSAPublic,
                                                &kRawPublic};
// These ask for the internal key type, not the CRT form that callers set; privateCRTSet makes the
// match possible by filing both.
const CT_MethodRecord CT_RecRSAPrivateEncrypt = {&CT_TypeRSARawPrivate, 1, &CT_KeyTypeRSAPrivate,
                                                 &kRawPrivate};
const CT_MethodRecord CT_RecRSAPrivateDecrypt = {&CT_TypeRSARawPrivate, 0, &CT_KeyTypeRSAPrivate,
                                                 &kRawPrivate};

// The functions below return 0 because they name algorithm types; the key type functions above
// return 1.
int CT_AlgRSAKeyPairGen(const void **type) {
  *type = &CT_TypeRSAKeyPairGen;
  return 0;
}
int CT_AlgPKCS1RSAPrivate(const void **type) {
  *type = &CT_TypePKCS1Private;
  return 0;
}
int CT_AlgPKCS1RSAPublic(const void **type) {
  *type = &CT_TypePKCS1Public;
  return 0;
}
int CT_AlgMD2WithRSA(const void **type) {
  *type = &CT_TypeMD2WithRSA;
  return 0;
}
int CT_AlgMD5WithRSA(const void **type) {
  *type = &CT_TypeMD5WithRSA;
  return 0;
}
int CT_AlgSHA1WithRSA(const void **type) {
  *type = &CT_TypeSHA1WithRSA;
  return 0;
}

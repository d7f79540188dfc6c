// Symmetric ciphers: DES (FIPS 46) and RC2 (RFC 2268) in CBC mode without
// padding, and the RC4 stream cipher; the byte-string and DES key info types;
// the toolkit's method tables, info types and method records for them.
// Contexts hold key schedules and are wiped when released; a CBC final
// restarts the chain from the initialisation vector.

#include "cthandler.h"

#include "descore.h"

#include <bit>
#include <cstring>
#include <utility>

// DES blocks and key schedules come from descore.h.

namespace {

// ---- RC2 block function ---------------------------------------------------

constexpr unsigned char kPiTable[256] = {
    0xd9, 0x78, 0xf9, 0xc4, 0x19, 0xdd, 0xb5, 0xed, 0x28, 0xe9, 0xfd, 0x79, 0x4a, 0xa0, 0xd8,
    0x9d, 0xc6, 0x7e, 0x37, 0x83, 0x2b, 0x76, 0x53, 0x8e, 0x62, 0x4c, 0x64, 0x88, 0x44, 0x8b,
    0xfb, 0xa2, 0x17, 0x9a, 0x59, 0xf5, 0x87, 0xb3, 0x4f, 0x13, 0x61, 0x45, 0x6d, 0x8d, 0x09,
    0x81, 0x7d, 0x32, 0xbd, 0x8f, 0x40, 0xeb, 0x86, 0xb7, 0x7b, 0x0b, 0xf0, 0x95, 0x21, 0x22,
    0x5c, 0x6b, 0x4e, 0x82, 0x54, 0xd6, 0x65, 0x93, 0xce, 0x60, 0xb2, 0x1c, 0x73, 0x56, 0xc0,
    0x14, 0xa7, 0x8c, 0xf1, 0xdc, 0x12, 0x75, 0xca, 0x1f, 0x3b, 0xbe, 0xe4, 0xd1, 0x42, 0x3d,
    0xd4, 0x30, 0xa3, 0x3c, 0xb6, 0x26, 0x6f, 0xbf, 0x0e, 0xda, 0x46, 0x69, 0x07, 0x57, 0x27,
    0xf2, 0x1d, 0x9b, 0xbc, 0x94, 0x43, 0x03, 0xf8, 0x11, 0xc7, 0xf6, 0x90, 0xef, 0x3e, 0xe7,
    0x06, 0xc3, 0xd5, 0x2f, 0xc8, 0x66, 0x1e, 0xd7, 0x08, 0xe8, 0xea, 0xde, 0x80, 0x52, 0xee,
    0xf7, 0x84, 0xaa, 0x72, 0xac, 0x35, 0x4d, 0x6a, 0x2a, 0x96, 0x1a, 0xd2, 0x71, 0x5a, 0x15,
    0x49, 0x74, 0x4b, 0x9f, 0xd0, 0x5e, 0x04, 0x18, 0xa4, 0xec, 0xc2, 0xe0, 0x41, 0x6e, 0x0f,
    0x51, 0xcb, 0xcc, 0x24, 0x91, 0xaf, 0x50, 0xa1, 0xf4, 0x70, 0x39, 0x99, 0x7c, 0x3a, 0x85,
    0x23, 0xb8, 0xb4, 0x7a, 0xfc, 0x02, 0x36, 0x5b, 0x25, 0x55, 0x97, 0x31, 0x2d, 0x5d, 0xfa,
    0x98, 0xe3, 0x8a, 0x92, 0xae, 0x05, 0xdf, 0x29, 0x10, 0x67, 0x6c, 0xba, 0xc9, 0xd3, 0x00,
    0xe6, 0xcf, 0xe1, 0x9e, 0xa8, 0x2c, 0x63, 0x16, 0x01, 0x3f, 0x58, 0xe2, 0x89, 0xa9, 0x0d,
    0x38, 0x34, 0x1b, 0xab, 0x33, 0xff, 0xb0, 0xbb, 0x48, 0x0c, 0x5f, 0xb9, 0xb1, 0xcd, 0x2e,
    0xc5, 0xf3, 0xdb, 0x47, 0xe5, 0xa5, 0x9c, 0x77, 0x0a, 0xa6, 0x20, 0x68, 0xfe, 0x7f, 0xc1,
    0xad};

// Builds the 64 key words in two passes: the key is first stretched to 128 bytes, then rewritten
// from the top down so that the result depends on just 'bits' bits of it. Needs len from 1 to 128
// and bits from 1 to 1024; rc2Init checks both. A len of 0 would read l[-1], and bits of 0 would
// index l[128].
void rc2KeyExpand(const unsigned char *key, uint32_t len, uint32_t bits, uint32_t k[64]) {
  unsigned char l[128];
  std::memcpy(l, key, len);
  for (uint32_t i = len; i < 128; ++i) l[i] = kPiTable[(l[i - 1] + l[i - len]) & 0xff];
  // t8 is the effective length in whole bytes and tm masks the spare high bits of its first byte.
  // For 63 bits t8 is 8 and tm is 255 >> 1 = 127; for 40 bits t8 is 5 and tm stays 255.
  uint32_t t8 = (bits + 7) / 8;
  unsigned tm = 255u >> (7 - ((bits - 1) % 8));
  l[128 - t8] = kPiTable[l[128 - t8] & tm];
  // Runs downwards because each byte is made from bytes above it. With t8 = 5 it starts at l[122],
  // from l[123] and l[127]. With t8 = 128 the start value is -1 and the loop does not run.
  for (int i = int(127 - t8); i >= 0; --i) l[i] = kPiTable[l[i + 1] ^ l[i + t8]];
  // Words are read low byte first and hold 16-bit values in 32-bit slots.
  for (int i = 0; i < 64; ++i) k[i] = uint32_t(l[2 * i]) | uint32_t(l[2 * i + 1]) << 8;
  CT_Wipe(l, sizeof(l));
}

// The mask comes first because callers pass sums with carries above bit 15, which the right shift
// would otherwise bring into the result. Rotating 0x8001 by 1 gives 0x0003.
inline uint16_t rol16(uint32_t x, int n) {
  x &= 0xffff;
  return uint16_t((x << n) | (x >> (16 - n)));
}
// Undoes rol16 for the same count: 0x0003 rotated right by 1 gives 0x8001 again.
inline uint16_t ror16(uint32_t x, int n) {
  x &= 0xffff;
  return uint16_t((x >> n) | (x << (16 - n)));
}

constexpr int kRC2Rot[4] = {1, 2, 3, 5};

// Uses 5 + 6 + 5 = 16 mixing rounds of four words, so j passes through the 64 key words once. The
// input is loaded into r before anything is written, so in and out may be the same block.
void rc2Encrypt(const uint32_t k[64], const unsigned char in[8], unsigned char out[8]) {
  uint16_t r[4];
  for (int i = 0; i < 4; ++i) r[i] = uint16_t(in[2 * i] | in[2 * i + 1] << 8);
  int j = 0;
  auto mix = [&]() {
    for (int i = 0; i < 4; ++i) {
      // The neighbour indices wrap modulo 4: (i + 3) & 3 is the register before i. The steps run
      // in place, so i = 1 already sees the new r[0]; rc2Decrypt relies on this order.
      uint32_t v = r[i] + k[j] + (r[(i + 3) & 3] & r[(i + 2) & 3]) +
                   (~r[(i + 3) & 3] & r[(i + 1) & 3]);
      ++j;
      r[i] = rol16(v, kRC2Rot[i]);
    }
  };
  // Picks a key word by the low six bits of the preceding register and leaves j alone, so the next
  // mixing round goes on where the last one stopped.
  auto mash = [&]() {
    for (int i = 0; i < 4; ++i) r[i] = uint16_t(r[i] + k[r[(i + 3) & 3] & 63]);
  };
  for (int n = 0; n < 5; ++n) mix();
  mash();
  for (int n = 0; n < 6; ++n) mix();
  mash();
  for (int n = 0; n < 5; ++n) mix();
  for (int i = 0; i < 4; ++i) {
    out[2 * i] = uint8_t(r[i]);
    out[2 * i + 1] = uint8_t(r[i] >> 8);
  }
}

// Mirrors rc2Encrypt with the same key words: j runs from 63 down, the registers go from 3 to 0,
// and each step is inverted. A change to the order in one function must be matched in the other.
void rc2Decrypt(const uint32_t k[64], const unsigned char in[8], unsigned char out[8]) {
  uint16_t r[4];
  for (int i = 0; i < 4; ++i) r[i] = uint16_t(in[2 * i] | in[2 * i + 1] << 8);
  int j = 63;
  auto rmix = [&]() {
    for (int i = 3; i >= 0; --i) {
      // Encryption added and then rotated, so the rotation is undone before the subtraction. At
      // this point the other three registers hold the values they had when r[i] was mixed.
      uint32_t v = ror16(r[i], kRC2Rot[i]);
      v -= k[j] + (r[(i + 3) & 3] & r[(i + 2) & 3]) + (~r[(i + 3) & 3] & r[(i + 1) & 3]);
      --j;
      r[i] = uint16_t(v);
    }
  };
  auto rmash = [&]() {
    for (int i = 3; i >= 0; --i) r[i] = uint16_t(r[i] - k[r[(i + 3) & 3] & 63]);
  };
  for (int n = 0; n < 5; ++n) rmix();
  rmash();
  for (int n = 0; n < 6; ++n) rmix();
  rmash();
  for (int n = 0; n < 5; ++n) rmix();
  for (int i = 0; i < 4; ++i) {
    out[2 * i] = uint8_t(r[i]);
    out[2 * i + 1] = uint8_t(r[i] >> 8);
  }
}

// ---- CBC methods ----------------------------------------------------------

enum class CbcKind { DES, RC2 };

// One context serves both ciphers and both directions. The method table that set it up decides
// which member of the key union is valid, so a context must stay with the table whose init filled
// it.
struct CbcContext {
  unsigned char chain[8];
  unsigned char iv[8];
  // Input not yet processed. At most 7 bytes wait here between calls, or 8 when decryption holds
  // back a full block.
  unsigned char pending[16];
  uint32_t pendingCount;
  // Set to 1 to make decryption keep the last full block until the final call; 0 releases blocks
  // as soon as they are complete. Encryption stores the value without reading it.
  uint32_t holdBack;
  union {
    uint32_t des[DES_SUBKEY_WORDS];
    uint32_t rc2[64];
  } key;
};

// DES runs the same routine in both directions because desInit has already put the subkeys in the
// right order. RC2 has one schedule and separate routines, so there the direction is chosen here.
template <CbcKind K, bool Encrypt>
void cbcBlock(CbcContext *c, const unsigned char in[8], unsigned char out[8]) {
  if constexpr (K == CbcKind::DES) {
    desCoreBlock(c->key.des, in, out);
  } else if constexpr (Encrypt) {
    rc2Encrypt(c->key.rc2, in, out);
  } else {
    rc2Decrypt(c->key.rc2, in, out);
  }
}

// The XOR goes to a local block, so out may equal in. The ciphertext just written becomes the
// chain for the next block.
template <CbcKind K>
void encryptOne(CbcContext *c, const unsigned char *in, unsigned char *out) {
  unsigned char x[8];
  for (int i = 0; i < 8; ++i) x[i] = in[i] ^ c->chain[i];
  cbcBlock<K, true>(c, x, out);
  std::memcpy(c->chain, out, 8);
}

// The ciphertext is saved first because it must become the next chain value, and writing out would
// destroy it when out and in are the same block.
template <CbcKind K>
void decryptOne(CbcContext *c, const unsigned char *in, unsigned char *out) {
  unsigned char cipher[8], plain[8];
  std::memcpy(cipher, in, 8);
  cbcBlock<K, false>(c, cipher, plain);
  for (int i = 0; i < 8; ++i) out[i] = plain[i] ^ c->chain[i];
  std::memcpy(c->chain, cipher, 8);
  CT_Wipe(plain, sizeof(plain));
}

// Runs whole blocks of pending bytes plus input; returns bytes produced. The
// caller has checked the room; 'produce' is the number of output bytes.
template <CbcKind K, bool Encrypt>
void cbcRun(CbcContext *c, unsigned char *out, const unsigned char *in, uint32_t inLen,
            uint32_t produce) {
  // With 3 bytes pending, 14 new ones and produce = 16, the first block takes 5 input bytes, the
  // loop takes 8, and the last byte is left pending.
  uint32_t done = 0;
  if (c->pendingCount != 0 && produce != 0) {
    // A nonzero produce means pending and new bytes make up at least one block, so the input holds
    // these bytes. When a full block was held back, need is 0 and the block goes out as it stands.
    uint32_t need = 8 - c->pendingCount;
    std::memcpy(c->pending + c->pendingCount, in, need);
    in += need;
    inLen -= need;
    if constexpr (Encrypt) encryptOne<K>(c, c->pending, out);
    else decryptOne<K>(c, c->pending, out);
    c->pendingCount = 0;
    done = 8;
  }
  while (done < produce) {
    if constexpr (Encrypt) encryptOne<K>(c, in, out + done);
    else decryptOne<K>(c, in, out + done);
    in += 8;
    inLen -= 8;
    done += 8;
  }
  // Appends behind the bytes already pending, which are still there when produce was 0; otherwise
  // pendingCount is 0 by now.
  CT_MemCpy(c->pending + c->pendingCount, in, inLen);
  c->pendingCount += inLen;
}

template <CbcKind K>
uint32_t cbcEncryptUpdate(void *ctx, unsigned char *out, uint32_t *outLen, uint32_t outMax,
                          const unsigned char *in, uint32_t inLen, CT_Surrender *) {
  auto *c = static_cast<CbcContext *>(ctx);
  uint64_t total = uint64_t(c->pendingCount) + inLen;
  // Rounds down to whole blocks: 5 pending bytes and 6 new ones make 11, so 8 are produced and 3
  // wait.
  uint32_t produce = uint32_t(total & ~uint64_t(7));
  *outLen = produce;
  // Checked before any state changes, so after this error the same input can be given again with a
  // larger buffer.
  if (produce > outMax) {
    *outLen = 0;
    return CT_INT_OUTPUT_LEN;
  }
  cbcRun<K, true>(c, out, in, inLen, produce);
  return 0;
}

template <CbcKind K>
uint32_t cbcDecryptUpdate(void *ctx, unsigned char *out, uint32_t *outLen, uint32_t outMax,
                          const unsigned char *in, uint32_t inLen, CT_Surrender *) {
  auto *c = static_cast<CbcContext *>(ctx);
  // pending and the final call are laid out for one held block at most, so larger values are
  // refused.
  if (c->holdBack > 1) {
    *outLen = 0;
    return CT_INT_STATE;
  }
  uint64_t total = uint64_t(c->pendingCount) + inLen;
  // The comparison keeps the subtraction from wrapping when there is no data at all. With holdBack
  // = 1, 16 bytes give avail = 15, so one block is produced and the other 8 bytes stay pending;
  // one further byte would release them.
  uint64_t avail = total >= c->holdBack ? total - c->holdBack : 0;
  uint32_t produce = uint32_t(avail & ~uint64_t(7));
  *outLen = produce;
  if (produce > outMax) {
    *outLen = 0;
    return CT_INT_OUTPUT_LEN;
  }
  cbcRun<K, false>(c, out, in, inLen, produce);
  return 0;
}

uint32_t cbcEncryptFinal(void *ctx, unsigned char *, uint32_t *outLen, uint32_t,
                         CT_Surrender *) {
  auto *c = static_cast<CbcContext *>(ctx);
  // There is no padding, so leftover bytes mean the message was not a multiple of 8 long. The
  // reset below happens in this case too, and the context is ready for another message under the
  // same key.
  uint32_t rc = c->pendingCount != 0 ? CT_INT_INPUT_LEN : 0;
  *outLen = 0;
  std::memcpy(c->chain, c->iv, 8);
  CT_Wipe(c->pending, sizeof(c->pending));
  c->pendingCount = 0;
  return rc;
}

template <CbcKind K>
uint32_t cbcDecryptFinal(void *ctx, unsigned char *out, uint32_t *outLen, uint32_t outMax,
                         CT_Surrender *) {
  auto *c = static_cast<CbcContext *>(ctx);
  uint32_t rc = 0;
  *outLen = 0;
  // Bytes are left here if a full block was held back or if the ciphertext was not a multiple of 8
  // long. Just the first case yields output; 1 to 7 bytes are an error.
  if (c->pendingCount != 0) {
    if (c->pendingCount > outMax) rc = CT_INT_OUTPUT_LEN;
    else if (c->pendingCount != 8) rc = CT_INT_INPUT_LEN;
    else {
      decryptOne<K>(c, c->pending, out);
      *outLen = 8;
    }
  }
  // Runs after errors as well, so the pending bytes are gone whatever the result, and a later
  // update starts a new message.
  std::memcpy(c->chain, c->iv, 8);
  CT_Wipe(c->pending, sizeof(c->pending));
  c->pendingCount = 0;
  return rc;
}

uint32_t cbcQuery(uint32_t *size, void *, void *) {
  *size = sizeof(CbcContext);
  return 0;
}

// Rounding up also covers bytes already pending. With 7 pending and 9 new bytes an update produces
// 16, which is (9 + 7) rounded down to a multiple of 8; a held block of 8 gives the same bound,
// since one byte stays back.
uint32_t cbcOutputSize(void *, uint32_t *outSize, uint32_t inLen) {
  *outSize = (inLen + 7) & ~uint32_t(7);
  return 0;
}

uint32_t len8(void *, uint32_t *len) {
  *len = 8;
  return 0;
}

// Keeps a second copy of the vector because chain is overwritten with every block and the final
// calls need the original to start over.
void cbcStart(CbcContext *c, const unsigned char *iv, uint32_t holdBack) {
  std::memcpy(c->chain, iv, 8);
  std::memcpy(c->iv, iv, 8);
  c->pendingCount = 0;
  c->holdBack = holdBack;
}

// Here algInfo is the 8 vector bytes themselves, as stored by desAddInfo, whereas RC2 passes a
// structure. keyInfo is the 8-byte DES method form.
template <bool Encrypt>
uint32_t desInit(void *ctx, void *keyInfo, void *algInfo, uint32_t holdBack, CT_Surrender *) {
  auto *c = static_cast<CbcContext *>(ctx);
  const auto *key = static_cast<const unsigned char *>(keyInfo);
  if constexpr (Encrypt) {
    desCoreSchedule(key, c->key.des, nullptr);
  } else {
    // Decryption needs the subkeys in reverse order, so the forward schedule is built in a
    // temporary. It is key material, and the volatile writes keep the compiler from dropping the
    // clearing of an array that is not read again.
    uint32_t enc[DES_SUBKEY_WORDS];
    desCoreSchedule(key, enc, nullptr);
    desCoreReverse(enc, c->key.des);
    volatile uint32_t *wipe = enc;
    for (unsigned i = 0; i < DES_SUBKEY_WORDS; ++i) wipe[i] = 0;
  }
  cbcStart(c, static_cast<const unsigned char *>(algInfo), holdBack);
  return 0;
}

// Refuses a bad effective key size before a context size is reported. This includes 0, which
// rc2AddInfo lets through.
uint32_t rc2Query(uint32_t *size, void *, void *algInfo) {
  auto *info = static_cast<const CT_RC2CBCInfo *>(algInfo);
  if (info->effectiveBits < 1 || info->effectiveBits > 1024) return CT_INT_NO_INFO;
  *size = sizeof(CbcContext);
  return 0;
}

uint32_t rc2Init(void *ctx, void *keyInfo, void *algInfo, uint32_t holdBack, CT_Surrender *) {
  auto *c = static_cast<CbcContext *>(ctx);
  auto *key = static_cast<const CT_Item *>(keyInfo);
  auto *info = static_cast<const CT_RC2CBCInfo *>(algInfo);
  // These limits are the preconditions of rc2KeyExpand: its work array has 128 bytes, and 1024
  // bits is the same size.
  if (key->len < 1 || key->len > 128 || info->effectiveBits < 1 || info->effectiveBits > 1024)
    return CT_INT_NO_INFO;
  rc2KeyExpand(key->data, key->len, info->effectiveBits, c->key.rc2);
  cbcStart(c, info->iv, holdBack);
  return 0;
}

const CT_CipherMethod kDESEncrypt = {cbcQuery,        desInit<true>, cbcEncryptUpdate<CbcKind::DES>,
                                     cbcEncryptFinal, cbcOutputSize, len8,
                                     nullptr};
const CT_CipherMethod kDESDecrypt = {cbcQuery, desInit<false>, cbcDecryptUpdate<CbcKind::DES>,
                                     cbcDecryptFinal<CbcKind::DES>, cbcOutputSize, len8,
                                     nullptr};
// Both RC2 tables share rc2Init because the schedule does not depend on the direction; the DES
// tables need a different init for each.
const CT_CipherMethod kRC2Encrypt = {rc2Query,        rc2Init,       cbcEncryptUpdate<CbcKind::RC2>,
                                     cbcEncryptFinal, cbcOutputSize, len8,
                                     nullptr};
const CT_CipherMethod kRC2Decrypt = {rc2Query, rc2Init, cbcDecryptUpdate<CbcKind::RC2>,
                                     cbcDecryptFinal<CbcKind::RC2>, cbcOutputSize, len8,
                                     nullptr};

// ---- RC4 ------------------------------------------------------------------

struct RC4Context {
  // Set to 1 by rc4Init and cleared by rc4Final. Unlike CBC, a finished stream does not restart;
  // the context must be initialised again.
  uint32_t active;
  uint32_t i, j;
  unsigned char s[256];
};

uint32_t rc4Query(uint32_t *size, void *keyInfo, void *) {
  auto *key = static_cast<const CT_Item *>(keyInfo);
  if (key->len < 1 || key->len > 256) return CT_INT_RC4_KEY;
  *size = sizeof(RC4Context);
  return 0;
}

// Starts from the identity permutation and swaps entries under control of the key, which is
// repeated as needed: with a 5-byte key, step 7 uses key byte 2. Beyond 256 bytes the loop would
// ignore the rest, and a length of 0 would divide by zero.
uint32_t rc4Init(void *ctx, void *keyInfo, void *, uint32_t, CT_Surrender *) {
  auto *c = static_cast<RC4Context *>(ctx);
  auto *key = static_cast<const CT_Item *>(keyInfo);
  if (key->len < 1 || key->len > 256) return CT_INT_RC4_KEY;
  for (int n = 0; n < 256; ++n) c->s[n] = uint8_t(n);
  unsigned j = 0;
  for (unsigned n = 0; n < 256; ++n) {
    j = (j + c->s[n] + key->data[n % key->len]) & 0xff;
    std::swap(c->s[n], c->s[j]);
  }
  c->i = c->j = 0;
  c->active = 1;
  return 0;
}

// The next keystream byte; the index arithmetic wraps in the 8-bit types.
inline uint8_t rc4Next(unsigned char *s, uint8_t &i, uint8_t &j) {
  // The index moves before it is used, so the first byte after rc4Init works on s[1]. Both entries
  // are read before either is written, which makes the swap correct for i equal to j too.
  i = uint8_t(i + 1);
  const uint8_t si = s[i];
  j = uint8_t(j + si);
  const uint8_t sj = s[j];
  s[i] = sj;
  s[j] = si;
  return s[uint8_t(si + sj)];
}

// Eight keystream bytes, first byte lowest. The steps are written out (in
// order: each one changes the state the next reads), so every byte goes to
// its place with a fixed shift.
template <size_t... K>
inline uint64_t rc4Eight(unsigned char *s, uint8_t &i, uint8_t &j, std::index_sequence<K...>) {
  // The fold uses the comma operator, which guarantees evaluation from K = 0 upwards. Folding the
  // calls with | instead would leave their order open and could scramble the keystream.
  uint64_t keys = 0;
  ((keys |= uint64_t(rc4Next(s, i, j)) << (8 * K)), ...);
  return keys;
}

uint32_t rc4Update(void *ctx, unsigned char *out, uint32_t *outLen, uint32_t outMax,
                   const unsigned char *in, uint32_t inLen, CT_Surrender *) {
  auto *c = static_cast<RC4Context *>(ctx);
  *outLen = 0;
  if (inLen > outMax) return CT_INT_OUTPUT_LEN;
  // An empty update succeeds before the state check, so it is accepted even after rc4Final.
  if (inLen == 0) return 0;
  if (c->active == 0) return CT_INT_STATE;
  // The indices are worked on in local copies and stored back at the end, so the keystream
  // continues across calls: updates of 3 and 10 bytes give the same output as one of 13.
  uint8_t i = uint8_t(c->i), j = uint8_t(c->j);
  unsigned char *s = c->s;
  // Eight keystream bytes are gathered into one word and applied at once.
  uint32_t n = 0;
  for (; n + 8 <= inLen; n += 8) {
    const uint64_t keys = rc4Eight(s, i, j, std::make_index_sequence<8>());
    // On a little-endian machine the lowest byte of the word is the first in memory, so keystream
    // byte k meets in[n + k] directly. memcpy is used because the buffers need not be aligned. The
    // other branch picks the bytes out by shifting.
    if constexpr (std::endian::native == std::endian::little) {
      uint64_t block;
      std::memcpy(&block, in + n, 8);
      block ^= keys;
      std::memcpy(out + n, &block, 8);
    } else {
      for (int k = 0; k < 8; ++k) out[n + k] = uint8_t(in[n + k] ^ (keys >> (8 * k)));
    }
  }
  // The last 0 to 7 bytes take one keystream byte each, so none is generated and thrown away.
  for (; n < inLen; ++n) out[n] = in[n] ^ rc4Next(s, i, j);
  c->i = i;
  c->j = j;
  *outLen = inLen;
  return 0;
}

// A second final without a new rc4Init reports a state error, since the first one cleared active.
uint32_t rc4Final(void *ctx, unsigned char *, uint32_t *outLen, uint32_t, CT_Surrender *) {
  auto *c = static_cast<RC4Context *>(ctx);
  *outLen = 0;
  if (c->active == 0) return CT_INT_STATE;
  c->active = 0;
  return 0;
}

uint32_t rc4OutputSize(void *, uint32_t *outSize, uint32_t inLen) {
  *outSize = inLen;
  return 0;
}

uint32_t len1(void *, uint32_t *len) {
  *len = 1;
  return 0;
}

const CT_CipherMethod kRC4 = {rc4Query, rc4Init, rc4Update, rc4Final, rc4OutputSize, len1, nullptr};

// ---- info types -----------------------------------------------------------

uint32_t desAddInfo(const CT_AlgInfoType *type, CT_AlgObject *obj, const void *info) {
  void *iv = nullptr;
  uint32_t rc = CT_PoolAllocCopy(&obj->pool, &iv, info, 8);
  if (rc != CT_OK) return rc;
  return CT_AddAlgInfo(obj, type, iv);
}

// The structure holds a pointer to the vector, so copying it alone would leave the object tied to
// the caller's buffer. Both parts are therefore copied into the object's pool and joined there.
uint32_t rc2AddInfo(const CT_AlgInfoType *type, CT_AlgObject *obj, const void *info) {
  auto *given = static_cast<const CT_RC2CBCInfo *>(info);
  if (given->effectiveBits > 1024) return CT_ERR_BAD_ALG_INFO;
  void *copy = nullptr;
  uint32_t rc = CT_PoolAlloc(&obj->pool, &copy, sizeof(CT_RC2CBCInfo));
  if (rc != CT_OK) return rc;
  void *iv = nullptr;
  rc = CT_PoolAllocCopy(&obj->pool, &iv, given->iv, 8);
  if (rc != CT_OK) return rc;
  auto *rc2 = static_cast<CT_RC2CBCInfo *>(copy);
  rc2->effectiveBits = given->effectiveBits;
  rc2->iv = static_cast<unsigned char *>(iv);
  return CT_AddAlgInfo(obj, type, copy);
}

const CT_AlgInfoMethods kDESTypeMethods = {desAddInfo, CT_NewBlockCipherHandlerIV, CT_DeriveNone};
const CT_AlgInfoMethods kRC2TypeMethods = {rc2AddInfo, CT_NewBlockCipherHandlerIV, CT_DeriveNone};
const CT_AlgInfoMethods kRC4TypeMethods = {CT_AddInfoNone, CT_NewBlockCipherHandler,
                                           CT_DeriveNone};

// Key info types.

uint32_t bytesSet(CT_KeyObject *key, const void *info) {
  auto *item = static_cast<const CT_Item *>(info);
  return CT_InfoListAddItem(key, item->data, item->len);
}

// A byte string is not derived from other key forms; the DES setters store one themselves, through
// storeDesForm.
uint32_t bytesGet(void **, CT_KeyObject *) { return CT_ERR_KEY_INFO; }

bool oddParity(unsigned char b) { return (__builtin_popcount(b) & 1) != 0; }

// Stores a copy of the 8 key bytes as the key's byte string and its DES
// method form; *copy receives the stored bytes.
uint32_t storeDesForm(CT_KeyObject *key, const void *bytes, void **copy) {
  uint32_t rc = CT_PoolAllocCopy(&key->pool, copy, bytes, 8);
  if (rc != CT_OK) return rc;
  rc = CT_InfoListAddItem(key, static_cast<unsigned char *>(*copy), 8);
  if (rc != CT_OK) return rc;
  return CT_InfoListAdd(&key->pool, &key->infos, &CT_KeyTypeDESMethod, *copy);
}

uint32_t desFormSet(CT_KeyObject *key, const void *info) {
  void *copy = nullptr;
  return storeDesForm(key, info, &copy);
}

// Derives the DES form from the key's byte string, so a key set as plain bytes works with DES if
// it is exactly 8 bytes long. Parity is not looked at here.
uint32_t desFormGet(void **out, CT_KeyObject *key) {
  void *info = nullptr;
  if (CT_InfoListFind(&key->infos, &CT_KeyTypeBytes, &info) != CT_OK) return CT_ERR_KEY_INFO;
  auto *item = static_cast<const CT_Item *>(info);
  if (item->len != 8) return CT_ERR_KEY_INFO;
  void *copy = nullptr;
  uint32_t rc = CT_PoolAllocCopy(&key->pool, &copy, item->data, 8);
  if (rc != CT_OK) return rc;
  *out = copy;
  return CT_OK;
}

uint32_t desKeySet(CT_KeyObject *key, const void *info) {
  unsigned char bytes[8];
  std::memcpy(bytes, info, 8);
  for (unsigned char &b : bytes) {
    // The lowest bit of each DES key byte is a parity bit the cipher ignores, so flipping it does
    // not change the encryption: 0x03 becomes 0x02, and 0x01 stays.
    if (!oddParity(b)) b ^= 1;
  }
  void *copy = nullptr;
  uint32_t rc = storeDesForm(key, bytes, &copy);
  // Wiped before rc is tested, so the local key copy is cleared on failure as well.
  CT_Wipe(bytes, sizeof(bytes));
  if (rc != CT_OK) return rc;
  // The same stored bytes are listed under both DES types, so no second copy is made.
  return CT_InfoListAdd(&key->pool, &key->infos, &CT_KeyTypeDES, copy);
}

uint32_t desKeyGet(void **out, CT_KeyObject *key) {
  void *form = nullptr;
  uint32_t rc = CT_GetKeyInternal(&form, key, &CT_KeyTypeDESMethod);
  if (rc != CT_OK) return rc;
  auto *bytes = static_cast<const unsigned char *>(form);
  for (int i = 0; i < 8; ++i) {
    // Parity is checked but not repaired, unlike in desKeySet. An 8-byte key containing 0x03 fails
    // here, although the DES method form of it can still be had.
    if (!oddParity(bytes[i])) return CT_ERR_KEY_INFO;
  }
  *out = form;
  return CT_OK;
}

}  // namespace

const CT_AlgInfoType CT_TypeDESCBC = {&kDESTypeMethods, nullptr};
const CT_AlgInfoType CT_TypeRC2CBC = {&kRC2TypeMethods, nullptr};
const CT_AlgInfoType CT_TypeRC4 = {&kRC4TypeMethods, nullptr};

const CT_KeyInfoType CT_KeyTypeBytes = {bytesSet, bytesGet};
const CT_KeyInfoType CT_KeyTypeDES = {desKeySet, desKeyGet};
const CT_KeyInfoType CT_KeyTypeDESMethod = {desFormSet, desFormGet};

// The second member is 1 for encryption and 0 for decryption. DES asks for the method form instead
// of CT_KeyTypeDES, so keys with wrong parity bits are usable too.
const CT_MethodRecord CT_RecDESEncrypt = {&CT_TypeDESCBC, 1, &CT_KeyTypeDESMethod, &kDESEncrypt};
const CT_MethodRecord CT_RecDESDecrypt = {&CT_TypeDESCBC, 0, &CT_KeyTypeDESMethod, &kDESDecrypt};
const CT_MethodRecord CT_RecRC2Encrypt = {&CT_TypeRC2CBC, 1, &CT_KeyTypeBytes, &kRC2Encrypt};
const CT_MethodRecord CT_RecRC2Decrypt = {&CT_TypeRC2CBC, 0, &CT_KeyTypeBytes, &kRC2Decrypt};
// Both directions use one method table, because applying the same keystream with XOR twice
// restores the data.
const CT_MethodRecord CT_RecRC4Encrypt = {&CT_TypeRC4, 1, &CT_KeyTypeBytes, &kRC4};
const CT_MethodRecord CT_RecRC4Decrypt = {&CT_TypeRC4, 0, &CT_KeyTypeBytes, &kRC4};

// The algorithm selectors return 0 and the key selectors below return 1, which tells the two kinds
// of type pointer apart.
int CT_AlgDESCBC(const void **type) {
  *type = &CT_TypeDESCBC;
  return 0;
}
int CT_AlgRC2CBC(const void **type) {
  *type = &CT_TypeRC2CBC;
  return 0;
}
int CT_AlgRC4(const void **type) {
  *type = &CT_TypeRC4;
  return 0;
}
int CT_KeyBytes(const void **type) {
  *type = &CT_KeyTypeBytes;
  return 1;
}
int CT_KeyDES(const void **type) {
  *type = &CT_KeyTypeDES;
  return 1;
}

// The DES object: the published DES block cipher, its key schedule, and the
// client's chaining mode (CBC with residual-block termination, so a buffer
// keeps its length). Owns only the object and its key schedule, which it
// wipes on free; never traces keys, blocks or schedules.

#include "veqdes.h"

#include "vdmem.h"
#include "veqdesut.h"
#include "winbase.h"

#include <cstdlib>
#include <cstring>

namespace {

// DES bit numbering: bit 1 is the most significant bit of a field.
const uint8_t kInitialPerm[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                  62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                  57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                  61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
const uint8_t kExpansion[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                                12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                                22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
const uint8_t kRoundPerm[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
const uint8_t kKeyPerm1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                               10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                               63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                               14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
const uint8_t kKeyPerm2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                               26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                               51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
const uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
const uint8_t kSBox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2,  13, 12, 0,  5, 10, 3,  13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0,  14, 7,  11, 10, 4, 13, 1,  5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4,  2,  11, 6,  7,  12, 0, 5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1, 13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3, 4,
     6,  10, 2,  8,  5,  14, 12, 11, 15, 1, 13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2, 12,
     5,  10, 14, 7,  1,  10, 13, 0,  6,  9, 8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2, 8,  5,  11, 12, 4,  15, 13, 8, 11, 5,  6,  15,
     0,  3,  4,  7,  2,  12, 1,  10, 14, 9, 10, 6,  9,  0,  12, 11, 7,  13, 15, 1, 3,  14,
     5,  2,  8,  4,  3,  15, 0,  6,  10, 1, 13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7, 8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9, 10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0, 11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2, 12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Gathers the bits a table names from a field `width` bits wide.
uint64_t permute(uint64_t in, unsigned width, const uint8_t *table, unsigned n) {
  uint64_t out = 0;
  for (unsigned i = 0; i < n; ++i) out = (out << 1) | ((in >> (width - table[i])) & 1u);
  return out;
}

uint64_t load64(const uint8_t *p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

void store64(uint64_t v, uint8_t *p) {
  for (int i = 7; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

// Builds the sixteen round subkeys from the key, when it is not the one held.
void schedule(DesObject *obj, const uint8_t *key) {
  if (obj->haveKey && std::memcmp(obj->key, key, 8) == 0) return;
  uint64_t k = load64(key);
  for (unsigned i = 0; i < 56; ++i) obj->keyBits[i] = static_cast<uint32_t>((k >> (64 - kKeyPerm1[i])) & 1u);
  uint32_t c = 0, d = 0;
  for (unsigned i = 0; i < 28; ++i) {
    c = (c << 1) | obj->keyBits[i];
    d = (d << 1) | obj->keyBits[28 + i];
  }
  for (unsigned round = 0; round < 16; ++round) {
    for (unsigned s = 0; s < kShifts[round]; ++s) {
      c = ((c << 1) | (c >> 27)) & 0x0FFFFFFFu;
      d = ((d << 1) | (d >> 27)) & 0x0FFFFFFFu;
    }
    uint64_t cd = (static_cast<uint64_t>(c) << 28) | d;
    uint64_t sub = permute(cd, 56, kKeyPerm2, 48);
    obj->encSubkeys[2 * round] = static_cast<uint32_t>(sub >> 24);
    obj->encSubkeys[2 * round + 1] = static_cast<uint32_t>(sub & 0xFFFFFFu);
  }
  for (unsigned round = 0; round < 16; ++round) {
    obj->decSubkeys[2 * round] = obj->encSubkeys[2 * (15 - round)];
    obj->decSubkeys[2 * round + 1] = obj->encSubkeys[2 * (15 - round) + 1];
  }
  std::memcpy(obj->key, key, 8);
  obj->haveKey = true;
}

uint32_t roundFunction(uint32_t r, uint32_t hi, uint32_t lo) {
  uint64_t e = permute(r, 32, kExpansion, 48) ^ ((static_cast<uint64_t>(hi) << 24) | lo);
  uint32_t s = 0;
  for (unsigned box = 0; box < 8; ++box) {
    unsigned six = static_cast<unsigned>((e >> (42 - 6 * box)) & 0x3Fu);
    unsigned row = ((six >> 4) & 2u) | (six & 1u);
    unsigned col = (six >> 1) & 0xFu;
    s = (s << 4) | kSBox[box][row * 16 + col];
  }
  return static_cast<uint32_t>(permute(s, 32, kRoundPerm, 32));
}

void cryptBlock(const uint32_t *subkeys, uint8_t block[8]) {
  uint64_t v = permute(load64(block), 64, kInitialPerm, 64);
  uint32_t l = static_cast<uint32_t>(v >> 32), r = static_cast<uint32_t>(v);
  for (unsigned round = 0; round < 16; ++round) {
    uint32_t next = l ^ roundFunction(r, subkeys[2 * round], subkeys[2 * round + 1]);
    l = r;
    r = next;
  }
  // The halves swap after the last round; the final permutation inverts the first.
  uint64_t pre = (static_cast<uint64_t>(r) << 32) | l;
  uint64_t out = 0;
  for (unsigned i = 0; i < 64; ++i)
    if ((pre >> (63 - i)) & 1u) out |= uint64_t{1} << (64 - kInitialPerm[i]);
  store64(out, block);
}

void xor8(uint8_t *dst, const uint8_t *src, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) dst[i] ^= src[i];
}

} // namespace

DesObject *newDesObject() {
  auto *obj = static_cast<DesObject *>(VDMEM_CALLOC(1, sizeof(DesObject)));
  if (obj == nullptr) return nullptr;
  obj->crypt = desCrypt;
  obj->digest = desDigest;
  obj->randomKey = desRandomKey;
  return obj;
}

void freeDesObject(DesObject *obj) {
  if (obj == nullptr) return;
  volatile uint8_t *p = reinterpret_cast<volatile uint8_t *>(obj);
  for (size_t i = 0; i < sizeof(DesObject); ++i) p[i] = 0;
  VDMEM_FREE(obj);
}

void desBlock(DesObject *obj, int encipher, const uint8_t *key, uint8_t block[8]) {
  schedule(obj, key);
  cryptBlock(encipher ? obj->encSubkeys : obj->decSubkeys, block);
}

int desCrypt(DesObject *obj, int encipher, const uint8_t *key, const uint8_t *chain, uint8_t *buffer,
             uint32_t length) {
  schedule(obj, key);
  const uint32_t full = length & ~7u;
  const uint32_t rest = length - full;
  uint8_t tail[8];
  if (encipher) {
    const uint8_t *prev = chain;
    for (uint32_t off = 0; off < full; off += 8) {
      xor8(buffer + off, prev, 8);
      cryptBlock(obj->encSubkeys, buffer + off);
      prev = buffer + off;
    }
    if (rest > 0) {
      std::memcpy(tail, prev, 8);
      cryptBlock(obj->encSubkeys, tail);
      xor8(buffer + full, tail, rest);
    }
  } else {
    if (rest > 0) {
      std::memcpy(tail, full > 0 ? buffer + full - 8 : chain, 8);
      cryptBlock(obj->encSubkeys, tail);
      xor8(buffer + full, tail, rest);
    }
    // Last block first, so each block still sees its predecessor's ciphertext.
    for (uint32_t off = full; off > 0;) {
      off -= 8;
      cryptBlock(obj->decSubkeys, buffer + off);
      xor8(buffer + off, off > 0 ? buffer + off - 8 : chain, 8);
    }
  }
  std::memset(tail, 0, sizeof tail);
  return 0;
}

int desRandomKey(DesObject *obj, uint8_t *out) {
  obj->randomReady = 1;
  // The host source does not fail on a running system; should it, a fixed
  // key would be worse than stopping.
  if (!RtlGenRandom(out, 8)) std::abort();
  return 0;
}

// The DES block cipher: the published permutation and substitution tables,
// the key schedule, and a block function whose initial and final
// permutations are exchanges of bit groups (checked against the table when
// compiling) and whose rounds look up S-boxes merged with the round
// permutation in tables built at compile time.

#include "descore.h"

#include <array>
#include <cstring>

namespace {

// DES bit numbering: bit 1 is the most significant bit of a field.
constexpr uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6,  64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7};
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                              23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                              41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                              44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
constexpr uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7,  2,  13, 12, 0, 5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5,  0,  14, 7,  11, 10, 4,  13, 1,  5, 8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4,
     6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12,
     5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2,  8,  5,  11, 12, 4,  15, 13, 8,  11, 5, 6,  15,
     0,  3,  4,  7, 2,  12, 1,  10, 14, 9,  10, 6,  9,  0,  12, 11, 7,  13, 15, 1, 3,  14,
     5,  2,  8,  4, 3,  15, 0,  6,  10, 1,  13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6, 8,  5,  3,  15, 13, 0, 14, 9,  14, 11, 2,  12, 4, 7,
     13, 1,  5,  0,  15, 10, 3,  9, 8,  6,  4,  2,  1,  11, 10, 13, 7,  8,  15, 9, 12, 5,
     6,  3,  0,  14, 11, 8,  12, 7, 1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0,  13, 3,  4, 14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0, 11, 3,  8,  9,  14, 15, 5, 2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2, 12, 9,  5,  15, 10, 11, 14, 1, 7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7, 4, 9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Bit k (1-based, 1 = most significant) of a width-bit value.
constexpr uint64_t bitOf(uint64_t v, int k, int width) { return (v >> (width - k)) & 1; }

// S-box output of box i for a 6-bit input, already sent through P and
// rotated left by one bit: the rounds keep both halves rotated that way (see
// desCoreBlock).
struct SPTable {
  uint32_t t[8][64];
};

constexpr SPTable makeSP() {
  SPTable sp{};
  for (int box = 0; box < 8; ++box) {
    for (int b = 0; b < 64; ++b) {
      int row = ((b >> 4) & 2) | (b & 1);
      int col = (b >> 1) & 15;
      uint32_t s = uint32_t(kS[box][row * 16 + col]) << (28 - 4 * box);
      uint32_t out = 0;
      for (int k = 1; k <= 32; ++k) out |= uint32_t(bitOf(s, kP[k - 1], 32)) << (32 - k);
      sp.t[box][b] = (out << 1) | (out >> 31);
    }
  }
  return sp;
}

constexpr SPTable kSP = makeSP();

constexpr uint32_t rotl32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
constexpr uint32_t rotr32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Exchanges the bits of b selected by mask with the bits of a selected by
// mask << shift.
constexpr void swapBits(uint32_t &a, uint32_t &b, int shift, uint32_t mask) {
  const uint32_t t = ((a >> shift) ^ b) & mask;
  b ^= t;
  a ^= t << shift;
}

// The initial permutation of the block held as two big-endian words a
// (bytes 0-3) and b, by five exchanges of bit groups; it leaves the two
// halves L and R of the permuted block rotated left by one bit.
constexpr void initialPermutation(uint32_t &a, uint32_t &b) {
  swapBits(a, b, 4, 0x0f0f0f0f);
  swapBits(a, b, 16, 0x0000ffff);
  swapBits(b, a, 2, 0x33333333);
  swapBits(b, a, 8, 0x00ff00ff);
  b = rotl32(b, 1);
  const uint32_t t = (a ^ b) & 0xaaaaaaaa;
  a ^= t;
  b ^= t;
  a = rotl32(a, 1);
}

// The same steps undone in reverse order: the final permutation, taking the
// two halves rotated left by one bit.
constexpr void finalPermutation(uint32_t &a, uint32_t &b) {
  a = rotr32(a, 1);
  const uint32_t t = (a ^ b) & 0xaaaaaaaa;
  a ^= t;
  b ^= t;
  b = rotr32(b, 1);
  swapBits(b, a, 8, 0x00ff00ff);
  swapBits(b, a, 2, 0x33333333);
  swapBits(a, b, 16, 0x0000ffff);
  swapBits(a, b, 4, 0x0f0f0f0f);
}

// The exchanges above against the published table: every input bit lands
// where the initial permutation puts it, and the final permutation brings it
// back.
constexpr bool permutationsMatchTable() {
  for (int k = 1; k <= 64; ++k) {
    const uint64_t in = uint64_t(1) << (64 - k);
    uint32_t a = uint32_t(in >> 32), b = uint32_t(in);
    initialPermutation(a, b);
    const uint64_t out = uint64_t(rotr32(a, 1)) << 32 | rotr32(b, 1);
    for (int j = 1; j <= 64; ++j)
      if (bitOf(out, j, 64) != (kIP[j - 1] == k ? 1u : 0u)) return false;
    finalPermutation(a, b);
    if ((uint64_t(a) << 32 | b) != in) return false;
  }
  return true;
}
static_assert(permutationsMatchTable());

// One round on the halves rotated left by one bit: l ^= f(r, subkey). The
// expansion E gives S-box i the bits 4i .. 4i+5 of R (bit 0 being bit 32);
// in R rotated left by five, the pieces of boxes 0, 2, 4 and 6 sit at the
// bottom of its four bytes, and in R rotated left by one those of boxes 1,
// 3, 5 and 7. The subkey words hold their 6-bit pieces in the same places.
inline void desRound(uint32_t &l, uint32_t r, const uint32_t *k) {
  const uint32_t x = rotl32(r, 4) ^ k[0];
  const uint32_t y = r ^ k[1];
  l ^= kSP.t[0][x & 63] ^ kSP.t[6][(x >> 8) & 63] ^ kSP.t[4][(x >> 16) & 63] ^
       kSP.t[2][(x >> 24) & 63] ^ kSP.t[7][y & 63] ^ kSP.t[5][(y >> 8) & 63] ^
       kSP.t[3][(y >> 16) & 63] ^ kSP.t[1][(y >> 24) & 63];
}

} // namespace

void desCoreSchedule(const uint8_t key[8], uint32_t subkeys[DES_SUBKEY_WORDS], uint32_t *keyBits) {
  uint64_t k64 = 0;
  for (int i = 0; i < 8; ++i) k64 = (k64 << 8) | key[i];
  uint32_t c = 0, d = 0;
  for (unsigned i = 0; i < DES_KEY_BITS; ++i) {
    const uint32_t bit = uint32_t(bitOf(k64, kPC1[i], 64));
    if (keyBits) keyBits[i] = bit;
    if (i < 28) c = (c << 1) | bit;
    else d = (d << 1) | bit;
  }
  for (int round = 0; round < 16; ++round) {
    for (int s = 0; s < kShifts[round]; ++s) {
      c = ((c << 1) | (c >> 27)) & 0x0fffffff;
      d = ((d << 1) | (d >> 27)) & 0x0fffffff;
    }
    uint64_t cd = (uint64_t(c) << 28) | d;
    uint64_t sub = 0;
    for (int i = 0; i < 48; ++i) sub = (sub << 1) | bitOf(cd, kPC2[i], 56);
    // The 6-bit piece of S-box i is bits 6i+1 .. 6i+6 of the subkey; the
    // pieces go where desRound meets them.
    uint32_t even = 0, odd = 0;
    for (int i = 0; i < 8; ++i) {
      const uint32_t piece = uint32_t(sub >> (42 - 6 * i)) & 63;
      if (i % 2 == 0) even |= piece << (i == 0 ? 0 : 32 - 4 * i);
      else odd |= piece << (28 - 4 * i);
    }
    subkeys[2 * round] = even;
    subkeys[2 * round + 1] = odd;
  }
  // The key's traces on the stack go with the call.
  volatile uint64_t *wipe = &k64;
  *wipe = 0;
  c = d = 0;
}

void desCoreReverse(const uint32_t enc[DES_SUBKEY_WORDS], uint32_t dec[DES_SUBKEY_WORDS]) {
  for (int round = 0; round < 16; ++round) {
    dec[2 * round] = enc[2 * (15 - round)];
    dec[2 * round + 1] = enc[2 * (15 - round) + 1];
  }
}

void desCoreBlock(const uint32_t subkeys[DES_SUBKEY_WORDS], const uint8_t in[8], uint8_t out[8]) {
  uint32_t l = uint32_t(in[0]) << 24 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 8 | in[3];
  uint32_t r = uint32_t(in[4]) << 24 | uint32_t(in[5]) << 16 | uint32_t(in[6]) << 8 | in[7];
  initialPermutation(l, r);
  // Two rounds a step, so that the halves never change places.
  for (int round = 0; round < 16; round += 2) {
    desRound(l, r, subkeys + 2 * round);
    desRound(r, l, subkeys + 2 * round + 2);
  }
  // The halves swap after the last round.
  finalPermutation(r, l);
  for (int i = 0; i < 4; ++i) {
    out[i] = uint8_t(r >> (24 - 8 * i));
    out[4 + i] = uint8_t(l >> (24 - 8 * i));
  }
}

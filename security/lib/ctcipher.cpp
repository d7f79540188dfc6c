// Symmetric ciphers: DES (FIPS 46) and RC2 (RFC 2268) in CBC mode without
// padding, and the RC4 stream cipher; the byte-string and DES key info types;
// the toolkit's method tables, info types and method records for them.
// Contexts hold key schedules and are wiped when released; a CBC final
// restarts the chain from the initialisation vector.

#include "cthandler.h"

#include <array>
#include <bit>
#include <cstring>
#include <utility>

// ---- DES block function ---------------------------------------------------

namespace {

// Entries are source positions counted from 1 at the most significant bit: output bit k is input
// bit kIP[k - 1], so output bit 1 comes from input bit 58. kP, kPC1 and kPC2 are read by the same
// rule.
constexpr unsigned char kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,
                                   62, 54, 46, 38, 30, 22, 14, 6,  64, 56, 48, 40, 32, 24, 16, 8,
                                   57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35, 27, 19, 11, 3,
                                   61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7};
constexpr unsigned char kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                  2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// The first 28 entries fill C and the last 28 fill D. The multiples of 8 do not occur, so the low
// bit of each key byte, its parity bit, has no effect on the cipher.
constexpr unsigned char kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr unsigned char kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                                    23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                                    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                                    44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The shifts add up to 28, the width of C and D, so both halves are back at their starting
// position after the last round.
constexpr unsigned char kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// Each box stores its four rows of 16 one after the other; makeSP finds an entry at row * 16 +
// col.
constexpr unsigned char kS[8][64] = {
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

// A 64-bit permutation as eight byte-indexed tables: out = OR of table[i][byte i].
struct PermTable {
  uint64_t t[8][256];
};

// Permutes every possible value of each byte alone, with the other bytes zero. For kIP, byte 0
// with value 0x80 is input bit 1; that position is entry 40 of kIP, so the table holds 1 << 24.
constexpr PermTable makePerm(const unsigned char (&perm)[64]) {
  PermTable p{};
  for (int byte = 0; byte < 8; ++byte) {
    for (int v = 0; v < 256; ++v) {
      uint64_t in = uint64_t(v) << (56 - 8 * byte);
      uint64_t out = 0;
      for (int k = 1; k <= 64; ++k) out |= bitOf(in, perm[k - 1], 64) << (64 - k);
      p.t[byte][v] = out;
    }
  }
  return p;
}

// Swaps the roles of source and target: kIP[0] is 58, so inv[57] becomes 1, and applying one
// permutation after the other gives the input back.
constexpr std::array<unsigned char, 64> inversePerm(const unsigned char (&perm)[64]) {
  std::array<unsigned char, 64> inv{};
  for (int k = 0; k < 64; ++k) inv[perm[k] - 1] = static_cast<unsigned char>(k + 1);
  return inv;
}

constexpr auto kFPArray = inversePerm(kIP);

// The inverse is copied into a plain array because makePerm takes a reference to one and not a
// std::array.
constexpr PermTable makeFP() {
  unsigned char fp[64] = {};
  for (int i = 0; i < 64; ++i) fp[i] = kFPArray[i];
  return makePerm(fp);
}

// S-box output of box i for a 6-bit input, already sent through P.
struct SPTable {
  uint32_t t[8][64];
};

constexpr SPTable makeSP() {
  SPTable sp{};
  for (int box = 0; box < 8; ++box) {
    for (int b = 0; b < 64; ++b) {
      // The outer two bits of the input choose the row and the middle four the column. Input 33
      // (binary 100001) gives row 3, column 0, where box 0 holds 15; the shift puts it in the top
      // four bits as 0xf0000000 before P spreads it.
      int row = ((b >> 4) & 2) | (b & 1);
      int col = (b >> 1) & 15;
      uint32_t s = uint32_t(kS[box][row * 16 + col]) << (28 - 4 * box);
      uint32_t out = 0;
      for (int k = 1; k <= 32; ++k) out |= uint32_t(bitOf(s, kP[k - 1], 32)) << (32 - k);
      sp.t[box][b] = out;
    }
  }
  return sp;
}

// These tables are computed at compile time, so they need no set-up call and no lock. The two
// permutation tables take 16 KB each and kSP takes 2 KB.
constexpr PermTable kIPTable = makePerm(kIP);
constexpr PermTable kFPTable = makeFP();
constexpr SPTable kSP = makeSP();

// Each input bit goes to its own output bit, so the eight partial results never overlap and OR
// joins them.
inline uint64_t permute(const PermTable &p, uint64_t v) {
  uint64_t out = 0;
  for (int i = 0; i < 8; ++i) out |= p.t[i][(v >> (56 - 8 * i)) & 0xff];
  return out;
}

// The zero case is separate because shifting a 32-bit value by 32 is undefined.
inline uint32_t rotl32(uint32_t x, int n) { return n == 0 ? x : (x << n) | (x >> (32 - n)); }

// Round keys: eight 6-bit pieces per round, one per S-box.
struct DesSchedule {
  unsigned char k[16][8];
};

void desKeySchedule(const unsigned char key[8], DesSchedule *ks, bool decrypt) {
  uint64_t k64 = 0;
  for (int i = 0; i < 8; ++i) k64 = (k64 << 8) | key[i];
  uint32_t c = 0, d = 0;
  for (int i = 0; i < 28; ++i) c = (c << 1) | uint32_t(bitOf(k64, kPC1[i], 64));
  for (int i = 28; i < 56; ++i) d = (d << 1) | uint32_t(bitOf(k64, kPC1[i], 64));
  for (int round = 0; round < 16; ++round) {
    for (int s = 0; s < kShifts[round]; ++s) {
      // Rotates within 28 bits: 0x8000001 becomes 0x10000003, and the mask drops the bit that left
      // the top, giving 3.
      c = ((c << 1) | (c >> 27)) & 0x0fffffff;
      d = ((d << 1) | (d >> 27)) & 0x0fffffff;
    }
    uint64_t cd = (uint64_t(c) << 28) | d;
    uint64_t sub = 0;
    for (int i = 0; i < 48; ++i) sub = (sub << 1) | bitOf(cd, kPC2[i], 56);
    // Decryption runs the same rounds with the keys in reverse order. Storing the first round key
    // in slot 15 does this here, so desBlock needs no direction flag.
    int slot = decrypt ? 15 - round : round;
    // Cuts the 48 bits into pieces from the top: piece 0 is shifted down by 42, piece 7 by 0.
    for (int i = 0; i < 8; ++i) ks->k[slot][i] = static_cast<unsigned char>((sub >> (42 - 6 * i)) & 63);
    sub = 0;
    cd = 0;
  }
}

// The whole input is read before any output is written, so in and out may be the same buffer.
void desBlock(const DesSchedule *ks, const unsigned char in[8], unsigned char out[8]) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | in[i];
  v = permute(kIPTable, v);
  uint32_t l = uint32_t(v >> 32), r = uint32_t(v);
  for (int round = 0; round < 16; ++round) {
    uint32_t f = 0;
    // Expansion E: S-box i sees bits 4i .. 4i+5 of R (bit 0 being bit 32).
    for (int i = 0; i < 8; ++i) {
      // Box 0 rotates by 5 and gets bits 32 and 1 to 5. Box 7 rotates by 33 & 31 = 1 and gets bits
      // 28 to 32 and then bit 1, so the ends of R wrap round.
      uint32_t chunk = rotl32(r, (4 * i + 5) & 31) & 63;
      f |= kSP.t[i][chunk ^ ks->k[round][i]];
    }
    uint32_t t = l ^ f;
    l = r;
    r = t;
  }
  // The halves are joined in swapped order, which undoes the exchange of the last round. Without
  // this, running the block again with reversed keys would not restore the input.
  v = (uint64_t(r) << 32) | l;
  v = permute(kFPTable, v);
  for (int i = 7; i >= 0; --i) {
    out[i] = uint8_t(v);
    v >>= 8;
  }
}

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

// Needs len from 1 to 128 and bits from 1 to 1024, which rc2Init checks. A len of 0 would index
// outside the array in the first step, and bits of 0 would make t8 zero and touch l[128].
void rc2KeyExpand(const unsigned char *key, uint32_t len, uint32_t bits, uint32_t k[64]) {
  unsigned char l[128];
  std::memcpy(l, key, len);
  // Each added byte is looked up from the sum of the byte before it and the byte len places back,
  // so the last bytes depend on the supplied key.
  for (uint32_t i = len; i < 128; ++i) l[i] = kPiTable[(l[i - 1] + l[i - len]) & 0xff];
  uint32_t t8 = (bits + 7) / 8;
  // Keeps the part of the last counted byte that belongs to the effective key. For 42 bits t8 is 6
  // and tm is 3: five whole bytes and two bits. For 40 bits t8 is 5 and tm is 255, so nothing is
  // cut.
  unsigned tm = 255u >> (7 - ((bits - 1) % 8));
  l[128 - t8] = kPiTable[l[128 - t8] & tm];
  // Rewrites all lower bytes from the top t8 bytes, which limits the schedule to the effective key
  // size. With 1024 bits t8 is 128, so i starts at -1 and nothing is rewritten.
  for (int i = int(127 - t8); i >= 0; --i) l[i] = kPiTable[l[i + 1] ^ l[i + t8]];
  // Byte pairs are joined low byte first, so each k holds a 16-bit value in a 32-bit slot.
  for (int i = 0; i < 64; ++i) k[i] = uint32_t(l[2 * i]) | uint32_t(l[2 * i + 1]) << 8;
  CT_Wipe(l, sizeof(l));
}

// The sums made in mix can carry past bit 15. They are cut to 16 bits before rotating, or the
// right shift would bring the carry down into the result.
inline uint16_t rol16(uint32_t x, int n) {
  x &= 0xffff;
  return uint16_t((x << n) | (x >> (16 - n)));
}
inline uint16_t ror16(uint32_t x, int n) {
  x &= 0xffff;
  return uint16_t((x >> n) | (x << (16 - n)));
}

constexpr int kRC2Rot[4] = {1, 2, 3, 5};

// The 5 + 6 + 5 mix rounds use four key words each, so j passes once through all 64 words. The two
// mash steps pick key words by data and do not move j.
void rc2Encrypt(const uint32_t k[64], const unsigned char in[8], unsigned char out[8]) {
  uint16_t r[4];
  for (int i = 0; i < 4; ++i) r[i] = uint16_t(in[2 * i] | in[2 * i + 1] << 8);
  int j = 0;
  auto mix = [&]() {
    for (int i = 0; i < 4; ++i) {
      // The word before r[i] selects bit by bit between the two others: for i = 0, r[2] counts
      // where r[3] has ones and r[1] where it has zeros. Later words of the round already see the
      // new values of the earlier ones.
      uint32_t v = r[i] + k[j] + (r[(i + 3) & 3] & r[(i + 2) & 3]) +
                   (~r[(i + 3) & 3] & r[(i + 1) & 3]);
      ++j;
      r[i] = rol16(v, kRC2Rot[i]);
    }
  };
  auto mash = [&]() {
    // The low six bits of the preceding word choose the key word, which keeps the index between 0
    // and 63.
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

// Undoes rc2Encrypt from its last step back: words from 3 to 0, key words from 63 down, and the
// mash steps at the same places, since the 5, 6, 5 grouping is symmetric.
void rc2Decrypt(const uint32_t k[64], const unsigned char in[8], unsigned char out[8]) {
  uint16_t r[4];
  for (int i = 0; i < 4; ++i) r[i] = uint16_t(in[2 * i] | in[2 * i + 1] << 8);
  int j = 63;
  auto rmix = [&]() {
    for (int i = 3; i >= 0; --i) {
      // Rotates back before subtracting, the reverse of mix. Going from word 3 down matters: the
      // three other words then hold just the values that mix used when it changed this one.
      uint32_t v = ror16(r[i], kRC2Rot[i]);
      v -= k[j] + (r[(i + 3) & 3] & r[(i + 2) & 3]) + (~r[(i + 3) & 3] & r[(i + 1) & 3]);
      --j;
      // The subtraction may wrap below zero; cutting it to 16 bits gives the right value modulo
      // 65536.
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

// State of one CBC stream. chain is the previous ciphertext block, or iv at the start of a
// message; pending holds input that has not been processed yet.
struct CbcContext {
  unsigned char chain[8];
  unsigned char iv[8];
  // Holds at most 8 bytes between calls: fewer than a block as a rule, and a full block when a
  // decrypting context holds back its last one.
  unsigned char pending[16];
  uint32_t pendingCount;
  // Input bytes that a decrypting update must leave unprocessed, 0 or 1; cbcDecryptUpdate refuses
  // larger values. Encryption does not look at it.
  uint32_t holdBack;
  // The context does not record which member is in use. The template argument K decides, so the
  // init function and the methods of one table must belong to the same cipher.
  union {
    DesSchedule des;
    uint32_t rc2[64];
  } key;
};

// Encrypt makes no difference for DES, because desInit has already put the round keys in the right
// order. RC2 has one schedule for both directions and needs two functions.
template <CbcKind K, bool Encrypt>
void cbcBlock(CbcContext *c, const unsigned char in[8], unsigned char out[8]) {
  if constexpr (K == CbcKind::DES) {
    desBlock(&c->key.des, in, out);
  } else if constexpr (Encrypt) {
    rc2Encrypt(c->key.rc2, in, out);
  } else {
    rc2Decrypt(c->key.rc2, in, out);
  }
}

template <CbcKind K>
void encryptOne(CbcContext *c, const unsigned char *in, unsigned char *out) {
  unsigned char x[8];
  for (int i = 0; i < 8; ++i) x[i] = in[i] ^ c->chain[i];
  cbcBlock<K, true>(c, x, out);
  std::memcpy(c->chain, out, 8);
}

template <CbcKind K>
void decryptOne(CbcContext *c, const unsigned char *in, unsigned char *out) {
  unsigned char cipher[8], plain[8];
  // The ciphertext is saved first because it becomes the next chain value, and writing out would
  // destroy it when both buffers are the same.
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
  uint32_t done = 0;
  // Pending bytes come before the new input. A produce other than 0 means that the input can
  // complete this block. When a full block was held back, need is 0 and the block is processed as
  // it stands.
  if (c->pendingCount != 0 && produce != 0) {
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
  // Keeps the rest for the next call. When produce is 0 the whole input lands here, behind the
  // bytes already pending, which is why the copy starts at pendingCount.
  CT_MemCpy(c->pending + c->pendingCount, in, inLen);
  c->pendingCount += inLen;
}

template <CbcKind K>
uint32_t cbcEncryptUpdate(void *ctx, unsigned char *out, uint32_t *outLen, uint32_t outMax,
                          const unsigned char *in, uint32_t inLen, CT_Surrender *) {
  auto *c = static_cast<CbcContext *>(ctx);
  uint64_t total = uint64_t(c->pendingCount) + inLen;
  // Rounds down to whole blocks: 3 pending and 10 new bytes make 13, so 8 are produced and 5 stay
  // pending.
  uint32_t produce = uint32_t(total & ~uint64_t(7));
  *outLen = produce;
  // Refused before cbcRun changes the context, so the caller can repeat the call with the same
  // input and a larger buffer.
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
  if (c->holdBack > 1) {
    *outLen = 0;
    return CT_INT_STATE;
  }
  uint64_t total = uint64_t(c->pendingCount) + inLen;
  // With holdBack 1, an input of 16 bytes leaves 15 available, so 8 are produced and the last full
  // block waits for the final. An input of 17 bytes produces 16. The comparison stops the
  // subtraction from wrapping when there is no data at all.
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

// Serves both ciphers, since no block is processed here. Without padding, leftover bytes cannot be
// encrypted and are reported as an input length error; the context is reset in either case.
uint32_t cbcEncryptFinal(void *ctx, unsigned char *, uint32_t *outLen, uint32_t,
                         CT_Surrender *) {
  auto *c = static_cast<CbcContext *>(ctx);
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
  if (c->pendingCount != 0) {
    // Room is checked before length: 5 leftover bytes with no room give CT_INT_OUTPUT_LEN, and
    // with enough room CT_INT_INPUT_LEN.
    if (c->pendingCount > outMax) rc = CT_INT_OUTPUT_LEN;
    else if (c->pendingCount != 8) rc = CT_INT_INPUT_LEN;
    else {
      // This is the full block that an update with holdBack 1 kept back.
      decryptOne<K>(c, c->pending, out);
      *outLen = 8;
    }
  }
  // The reset also follows an error, so a failed final cannot be repeated: the pending bytes are
  // gone and the next update begins a new message.
  std::memcpy(c->chain, c->iv, 8);
  CT_Wipe(c->pending, sizeof(c->pending));
  c->pendingCount = 0;
  return rc;
}

uint32_t cbcQuery(uint32_t *size, void *, void *) {
  *size = sizeof(CbcContext);
  return 0;
}

// Rounds up to a whole block, so 13 gives 16. This also covers carried bytes: with 7 pending, or 8
// pending and one held back, an update has at most inLen + 7 bytes to round down.
uint32_t cbcOutputSize(void *, uint32_t *outSize, uint32_t inLen) {
  *outSize = (inLen + 7) & ~uint32_t(7);
  return 0;
}

uint32_t len8(void *, uint32_t *len) {
  *len = 8;
  return 0;
}

// The vector is stored twice because chain moves on with every block, while iv must stay unchanged
// for the finals to restore.
void cbcStart(CbcContext *c, const unsigned char *iv, uint32_t holdBack) {
  std::memcpy(c->chain, iv, 8);
  std::memcpy(c->iv, iv, 8);
  c->pendingCount = 0;
  c->holdBack = holdBack;
}

// keyInfo points to the 8 raw key bytes and algInfo to the 8-byte vector that desAddInfo stored.
template <bool Encrypt>
uint32_t desInit(void *ctx, void *keyInfo, void *algInfo, uint32_t holdBack, CT_Surrender *) {
  auto *c = static_cast<CbcContext *>(ctx);
  desKeySchedule(static_cast<const unsigned char *>(keyInfo), &c->key.des, !Encrypt);
  cbcStart(c, static_cast<const unsigned char *>(algInfo), holdBack);
  return 0;
}

// Checks the effective bits before giving a size; zero passes rc2AddInfo and is refused here. The
// key length is left to rc2Init.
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
  // rc2KeyExpand relies on these ranges to stay inside its 128-byte array.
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
const CT_CipherMethod kRC2Encrypt = {rc2Query,        rc2Init,       cbcEncryptUpdate<CbcKind::RC2>,
                                     cbcEncryptFinal, cbcOutputSize, len8,
                                     nullptr};
// Shares rc2Init with encryption because one expanded key serves both directions, whereas DES
// needs its own desInit for each.
const CT_CipherMethod kRC2Decrypt = {rc2Query, rc2Init, cbcDecryptUpdate<CbcKind::RC2>,
                                     cbcDecryptFinal<CbcKind::RC2>, cbcOutputSize, len8,
                                     nullptr};

// ---- RC4 ------------------------------------------------------------------

struct RC4Context {
  // Set to 1 by rc4Init and back to 0 by rc4Final; while it is 0, updates with data and finals
  // return CT_INT_STATE.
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

uint32_t rc4Init(void *ctx, void *keyInfo, void *, uint32_t, CT_Surrender *) {
  auto *c = static_cast<RC4Context *>(ctx);
  auto *key = static_cast<const CT_Item *>(keyInfo);
  // A length of 0 would divide by zero in n % key->len, and bytes past the 256th would never be
  // used.
  if (key->len < 1 || key->len > 256) return CT_INT_RC4_KEY;
  // The table starts with each value once and is only changed by swaps, so it stays a permutation
  // of 0 to 255.
  for (int n = 0; n < 256; ++n) c->s[n] = uint8_t(n);
  unsigned j = 0;
  for (unsigned n = 0; n < 256; ++n) {
    // A short key is repeated: with 5 key bytes, step 7 uses byte 2.
    j = (j + c->s[n] + key->data[n % key->len]) & 0xff;
    std::swap(c->s[n], c->s[j]);
  }
  c->i = c->j = 0;
  c->active = 1;
  return 0;
}

// The next keystream byte; the index arithmetic wraps in the 8-bit types.
inline uint8_t rc4Next(unsigned char *s, uint8_t &i, uint8_t &j) {
  i = uint8_t(i + 1);
  const uint8_t si = s[i];
  j = uint8_t(j + si);
  const uint8_t sj = s[j];
  // Swaps the two entries from the saved values. When i and j are equal, both stores write back
  // what was there.
  s[i] = sj;
  s[j] = si;
  return s[uint8_t(si + sj)];
}

uint32_t rc4Update(void *ctx, unsigned char *out, uint32_t *outLen, uint32_t outMax,
                   const unsigned char *in, uint32_t inLen, CT_Surrender *) {
  auto *c = static_cast<RC4Context *>(ctx);
  *outLen = 0;
  // The order of the checks shows: too little room is reported first, and an empty input succeeds
  // even after rc4Final.
  if (inLen > outMax) return CT_INT_OUTPUT_LEN;
  if (inLen == 0) return 0;
  if (c->active == 0) return CT_INT_STATE;
  // The loops work on 8-bit copies. They must be stored back afterwards, or the next update would
  // repeat keystream instead of going on where this one stopped.
  uint8_t i = uint8_t(c->i), j = uint8_t(c->j);
  unsigned char *s = c->s;
  // Eight keystream bytes are gathered into one word and applied at once.
  uint32_t n = 0;
  for (; n + 8 <= inLen; n += 8) {
    uint64_t keys = 0;
    // The first keystream byte goes into the lowest byte of the word, where a little-endian load
    // puts in[n]. Other hosts take the bytes out again by shifting, so the result is the same.
    for (int k = 0; k < 8; ++k) keys |= uint64_t(rc4Next(s, i, j)) << (8 * k);
    if constexpr (std::endian::native == std::endian::little) {
      uint64_t block;
      // Copied through memcpy because in and out need not be aligned for 64-bit access.
      std::memcpy(&block, in + n, 8);
      block ^= keys;
      std::memcpy(out + n, &block, 8);
    } else {
      for (int k = 0; k < 8; ++k) out[n + k] = uint8_t(in[n + k] ^ (keys >> (8 * k)));
    }
  }
  // Handles the last 0 to 7 bytes one at a time.
  for (; n < inLen; ++n) out[n] = in[n] ^ rc4Next(s, i, j);
  c->i = i;
  c->j = j;
  *outLen = inLen;
  return 0;
}

uint32_t rc4Final(void *ctx, unsigned char *, uint32_t *outLen, uint32_t, CT_Surrender *) {
  auto *c = static_cast<RC4Context *>(ctx);
  *outLen = 0;
  if (c->active == 0) return CT_INT_STATE;
  // Unlike the CBC finals this does not rewind the stream: the context needs rc4Init before it can
  // be used again, and a second final fails.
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

// One table serves both directions, since XOR with the same keystream undoes itself.
const CT_CipherMethod kRC4 = {rc4Query, rc4Init, rc4Update, rc4Final, rc4OutputSize, len1, nullptr};

// ---- info types -----------------------------------------------------------

uint32_t desAddInfo(const CT_AlgInfoType *type, CT_AlgObject *obj, const void *info) {
  // The object keeps its own copy of the vector in its pool, so the caller's buffer need not
  // outlive the call.
  void *iv = nullptr;
  uint32_t rc = CT_PoolAllocCopy(&obj->pool, &iv, info, 8);
  if (rc != CT_OK) return rc;
  return CT_AddAlgInfo(obj, type, iv);
}

uint32_t rc2AddInfo(const CT_AlgInfoType *type, CT_AlgObject *obj, const void *info) {
  auto *given = static_cast<const CT_RC2CBCInfo *>(info);
  if (given->effectiveBits > 1024) return CT_ERR_BAD_ALG_INFO;
  void *copy = nullptr;
  uint32_t rc = CT_PoolAlloc(&obj->pool, &copy, sizeof(CT_RC2CBCInfo));
  if (rc != CT_OK) return rc;
  // The structure only points to the vector, so the 8 bytes are copied on their own. Copying the
  // structure alone would leave the object pointing into the caller's memory.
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

// No other form of a key is turned back into a byte string here, so the request fails.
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

// Keeps the bytes as given: unlike desKeySet it does not adjust parity and does not add a
// CT_KeyTypeDES entry.
uint32_t desFormSet(CT_KeyObject *key, const void *info) {
  void *copy = nullptr;
  return storeDesForm(key, info, &copy);
}

// Derives the method form from a plain byte string of exactly 8 bytes. This lets a key set through
// CT_KeyTypeBytes serve the DES method records, with its parity bits unchecked.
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
    // Flips the lowest bit when the count of ones is even: 0x03 becomes 0x02, while 0x10 stays.
    // The cipher ignores that bit, so the key keeps its effect.
    if (!oddParity(b)) b ^= 1;
  }
  void *copy = nullptr;
  uint32_t rc = storeDesForm(key, bytes, &copy);
  // Wiped before rc is examined, so the error path leaves no key bytes on the stack either.
  CT_Wipe(bytes, sizeof(bytes));
  if (rc != CT_OK) return rc;
  // Adds the third entry for the key, after the byte string and the method form from storeDesForm;
  // it shares the pooled bytes with the method form.
  return CT_InfoListAdd(&key->pool, &key->infos, &CT_KeyTypeDES, copy);
}

// Checks parity where desKeySet would correct it: a key that came in as raw bytes is returned as a
// DES key only if all eight bytes have odd parity.
uint32_t desKeyGet(void **out, CT_KeyObject *key) {
  void *form = nullptr;
  uint32_t rc = CT_GetKeyInternal(&form, key, &CT_KeyTypeDESMethod);
  if (rc != CT_OK) return rc;
  auto *bytes = static_cast<const unsigned char *>(form);
  for (int i = 0; i < 8; ++i) {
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

// A record ties an algorithm type and a direction, 1 for encryption and 0 for decryption, to the
// key form its init function expects and to the method table. The key form must match how that
// init function casts keyInfo.
const CT_MethodRecord CT_RecDESEncrypt = {&CT_TypeDESCBC, 1, &CT_KeyTypeDESMethod, &kDESEncrypt};
const CT_MethodRecord CT_RecDESDecrypt = {&CT_TypeDESCBC, 0, &CT_KeyTypeDESMethod, &kDESDecrypt};
const CT_MethodRecord CT_RecRC2Encrypt = {&CT_TypeRC2CBC, 1, &CT_KeyTypeBytes, &kRC2Encrypt};
const CT_MethodRecord CT_RecRC2Decrypt = {&CT_TypeRC2CBC, 0, &CT_KeyTypeBytes, &kRC2Decrypt};
const CT_MethodRecord CT_RecRC4Encrypt = {&CT_TypeRC4, 1, &CT_KeyTypeBytes, &kRC4};
const CT_MethodRecord CT_RecRC4Decrypt = {&CT_TypeRC4, 0, &CT_KeyTypeBytes, &kRC4};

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
// The key type functions return 1 where the algorithm functions above return 0. Both kinds hand
// out a pointer to a constant with static lifetime, so nothing has to be released.
int CT_KeyBytes(const void **type) {
  *type = &CT_KeyTypeBytes;
  return 1;
}
int CT_KeyDES(const void **type) {
  *type = &CT_KeyTypeDES;
  return 1;
}

// The DES block cipher shared by the session's DES object and the security
// toolkit: published known-answer pairs, both directions, and a block
// enciphered in place.

#include "descore.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct KnownAnswer {
  uint8_t key[8];
  uint8_t plain[8];
  uint8_t cipher[8];
};

// Pairs published with the standard and its validation suites.
const KnownAnswer kAnswers[] = {
    {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},
     {0x4E, 0x6F, 0x77, 0x20, 0x69, 0x73, 0x20, 0x74},  // "Now is t"
     {0x3F, 0xA4, 0x0E, 0x8A, 0x98, 0x4D, 0x48, 0x15}},
    {{0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1},
     {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},
     {0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05}},
    {{0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01},
     {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
     {0x95, 0xF8, 0xA5, 0xE5, 0xDD, 0x31, 0xD9, 0x00}},
    {{0x7C, 0xA1, 0x10, 0x45, 0x4A, 0x1A, 0x6E, 0x57},
     {0x01, 0xA1, 0xD6, 0xD0, 0x39, 0x77, 0x67, 0x42},
     {0x69, 0x0F, 0x5B, 0x0D, 0x9A, 0x26, 0x93, 0x9B}},
};

TEST(DesCore, KnownAnswersBothWays) {
  for (const KnownAnswer &k : kAnswers) {
    uint32_t enc[DES_SUBKEY_WORDS], dec[DES_SUBKEY_WORDS];
    desCoreSchedule(k.key, enc, nullptr);
    desCoreReverse(enc, dec);
    uint8_t out[8];
    desCoreBlock(enc, k.plain, out);
    EXPECT_EQ(0, std::memcmp(out, k.cipher, 8)) << "enciphering, key byte 0 " << int(k.key[0]);
    desCoreBlock(dec, k.cipher, out);
    EXPECT_EQ(0, std::memcmp(out, k.plain, 8)) << "deciphering, key byte 0 " << int(k.key[0]);
  }
}

TEST(DesCore, InPlaceBlockAndKeyBitsIgnoringParity) {
  const KnownAnswer &k = kAnswers[0];
  uint32_t enc[DES_SUBKEY_WORDS], bits[DES_KEY_BITS];
  desCoreSchedule(k.key, enc, bits);
  uint8_t block[8];
  std::memcpy(block, k.plain, 8);
  desCoreBlock(enc, block, block);
  EXPECT_EQ(0, std::memcmp(block, k.cipher, 8));
  for (uint32_t b : bits) EXPECT_LE(b, 1u);

  // The parity bits (the low bit of each key byte) change nothing.
  uint8_t flipped[8];
  for (int i = 0; i < 8; ++i) flipped[i] = static_cast<uint8_t>(k.key[i] ^ 1);
  uint32_t other[DES_SUBKEY_WORDS], otherBits[DES_KEY_BITS];
  desCoreSchedule(flipped, other, otherBits);
  EXPECT_EQ(0, std::memcmp(enc, other, sizeof enc));
  EXPECT_EQ(0, std::memcmp(bits, otherBits, sizeof bits));
}

} // namespace

// The client's DES object checked against OpenSSL's DES (legacy provider):
// plain CBC for whole blocks, the residual-block termination of a trailing
// partial block, the password digest and key changes on one object.

#include "session_support.h"
#include "veqdes.h"
#include "veqdesut.h"
#include "vdrc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using sesstest::opensslDes;

// The reference for a buffer with a partial last block: OpenSSL's CBC over
// the full blocks, then the ECB encipherment of the last ciphertext block
// (or of the chaining value) XORed into the tail.
Bytes reference(const uint8_t *key, const uint8_t *iv, const Bytes &plain) {
  // Rounds the length down to a multiple of 8: 13 bytes give full = 8 and a tail of 5, and fewer
  // than 8 bytes give full = 0.
  size_t full = plain.size() & ~size_t{7};
  Bytes head(plain.begin(), plain.begin() + static_cast<long>(full));
  Bytes out = opensslDes("DES-CBC", key, iv, head, true);
  if (plain.size() > full) {
    Bytes last(8);
    // With no full block there is no ciphertext to take, and out.data() + full - 8 would point
    // before the buffer, so the chaining value stands in.
    std::memcpy(last.data(), full ? out.data() + full - 8 : iv, 8);
    Bytes pad = opensslDes("DES-ECB", key, nullptr, last, true);
    // The pad is used from its start and cut to the tail, so output and input have equal length:
    // for 13 bytes, plain[8] to plain[12] meet pad[0] to pad[4].
    for (size_t i = full; i < plain.size(); ++i) out.push_back(plain[i] ^ pad[i - full]);
  }
  return out;
}

// Gives each test its own DES object and a generator with a fixed seed, so a failing case comes
// back with the same keys and data. An extra random() call shifts the values of the calls after it
// in that test.
struct DesFixture : ::testing::Test {
  DesObject *obj = newDesObject();
  ~DesFixture() override { freeDesObject(obj); }
  std::mt19937 rng{20261214};
  Bytes random(size_t n) {
    Bytes b(n);
    for (auto &c : b) c = static_cast<uint8_t>(rng());
    return b;
  }
};

TEST_F(DesFixture, BlockMatchesKnownAnswerAndOpenSsl) {
  ASSERT_NE(obj, nullptr);
  // The classic worked example: key 133457799BBCDFF1, block 0123456789ABCDEF.
  const uint8_t key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
  uint8_t block[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  const uint8_t expect[8] = {0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05};
  desBlock(obj, 1, key, block);
  EXPECT_EQ(0, std::memcmp(block, expect, 8));
  // Starts from the ciphertext the previous call left in the block, so this checks the way back as
  // well.
  desBlock(obj, 0, key, block);
  EXPECT_EQ(0, std::memcmp(block, "\x01\x23\x45\x67\x89\xAB\xCD\xEF", 8));
  for (int i = 0; i < 50; ++i) {
    Bytes k = random(8), b = random(8);
    // desBlock works in place, so b has to stay untouched as the input for OpenSSL.
    Bytes mine = b;
    desBlock(obj, 1, k.data(), mine.data());
    EXPECT_EQ(mine, opensslDes("DES-ECB", k.data(), nullptr, b, true));
  }
}

// Every length from 0 to 41, both directions, against the reference, and
// never a byte written past the length.
TEST_F(DesFixture, CryptMatchesOpenSslForEveryLength) {
  // These lengths cover the empty buffer, tails without a full block (1 to 7), whole blocks only,
  // and up to five blocks with one byte over (41).
  for (size_t n = 0; n <= 41; ++n) {
    SCOPED_TRACE(n);
    Bytes key = random(8), iv = random(8), plain = random(n);
    Bytes buf = plain;
    // Eight guard bytes follow the data. The calls are given n, not n + 8, so a tail handled as a
    // whole block would show up here.
    buf.resize(n + 8, 0xEE);
    ASSERT_EQ(0, obj->crypt(obj, 1, key.data(), iv.data(), buf.data(), static_cast<uint32_t>(n)));
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + static_cast<long>(n)), reference(key.data(), iv.data(), plain));
    for (size_t i = n; i < n + 8; ++i) EXPECT_EQ(buf[i], 0xEE);
    // The same iv goes in again, so the test also relies on crypt leaving the caller's chaining
    // value as it was.
    ASSERT_EQ(0, obj->crypt(obj, 0, key.data(), iv.data(), buf.data(), static_cast<uint32_t>(n)));
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + static_cast<long>(n)), plain);
    for (size_t i = n; i < n + 8; ++i) EXPECT_EQ(buf[i], 0xEE);
  }
}

TEST_F(DesFixture, ShortBufferIsXoredWithEncipheredChainValue) {
  Bytes key = random(8), iv = random(8);
  Bytes pad = opensslDes("DES-ECB", key.data(), nullptr, iv, true);
  // Both directions must give the same bytes: the pad is the enciphered iv even when deciphering,
  // and XOR with it undoes itself.
  for (int enc : {1, 0}) {
    uint8_t buf[3] = {'a', 'b', 'c'};
    obj->crypt(obj, enc, key.data(), iv.data(), buf, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(buf[i], static_cast<uint8_t>("abc"[i] ^ pad[static_cast<size_t>(i)]));
  }
}

TEST_F(DesFixture, KeyChangeOnOneObjectMatchesFreshObjects) {
  Bytes k1 = random(8), k2 = random(8), iv = random(8), data = random(24);
  Bytes a = data, b = data, c = data, d = data;
  // The keys run k1, k2, k1 on one object. If anything of k2 outlived its call, the second pass
  // over a would differ from c, which f1 enciphers twice under k1 alone.
  obj->crypt(obj, 1, k1.data(), iv.data(), a.data(), 24);
  obj->crypt(obj, 1, k2.data(), iv.data(), b.data(), 24);
  obj->crypt(obj, 1, k1.data(), iv.data(), a.data(), 24);
  DesObject *f1 = newDesObject(), *f2 = newDesObject();
  f1->crypt(f1, 1, k1.data(), iv.data(), c.data(), 24);
  f1->crypt(f1, 1, k1.data(), iv.data(), c.data(), 24);
  f2->crypt(f2, 1, k2.data(), iv.data(), d.data(), 24);
  freeDesObject(f1);
  freeDesObject(f2);
  EXPECT_EQ(a, c);
  EXPECT_EQ(b, d);
}

TEST_F(DesFixture, DigestIsLastCbcBlockOfZeroPaddedData) {
  // Key and chaining value come from the settings in force, so the check does not depend on their
  // default values.
  const DesSettings &s = desSettings();
  for (const char *text : {"abc", "PASSWORD", "A LONGER PASSWORD TEXT"}) {
    SCOPED_TRACE(text);
    Bytes data(text, text + std::strlen(text));
    uint8_t out[8];
    ASSERT_EQ(0, obj->digest(obj, data.data(), static_cast<uint32_t>(data.size()), out));
    Bytes padded = data;
    // Rounds up to whole blocks: 3 bytes become 8, 8 stay 8 with no extra block, and 22 become 24.
    padded.resize((data.size() + 7) & ~size_t{7}, 0);
    Bytes ref = opensslDes("DES-CBC", s.digestKey, s.digestChain, padded, true);
    EXPECT_EQ(Bytes(out, out + 8), Bytes(ref.end() - 8, ref.end()));
  }
  uint8_t a[8], b[8];
  ASSERT_EQ(0, obj->digest(obj, reinterpret_cast<const uint8_t *>("abc"), 3, a));
  // The length does not enter the digest, so a text and the same text with its zero padding
  // written out give equal results.
  ASSERT_EQ(0, obj->digest(obj, reinterpret_cast<const uint8_t *>("abc\0\0\0\0\0"), 8, b));
  EXPECT_EQ(0, std::memcmp(a, b, 8));
  // Empty data has no last block to return and is refused.
  EXPECT_EQ(RC_INVALID_PARM, obj->digest(obj, a, 0, b));
}

TEST_F(DesFixture, RandomKeysDiffer) {
  uint8_t a[8], b[8];
  EXPECT_EQ(0, obj->randomKey(obj, a));
  EXPECT_EQ(0, obj->randomKey(obj, b));
  EXPECT_NE(0, std::memcmp(a, b, 8));
}

TEST(DesSettings, HexSettingOverridesDefaultAndBadValueKeepsIt) {
  uint8_t def[8];
  // Copied, because the reload below changes the settings this would otherwise be compared with.
  std::memcpy(def, desSettings().digestKey, 8);
  setenv("VLD_DES_DIGESTKEY", "0011223344556677", 1);
  desReloadSettings();
  EXPECT_EQ(0, std::memcmp(desSettings().digestKey, "\x00\x11\x22\x33\x44\x55\x66\x77", 8));
  // Only the last pair is not hex. Getting the saved key back shows that the value is refused as a
  // whole, and that the override before it does not linger.
  setenv("VLD_DES_DIGESTKEY", "00112233445566zz", 1);
  desReloadSettings();
  EXPECT_EQ(0, std::memcmp(desSettings().digestKey, def, 8));
  unsetenv("VLD_DES_DIGESTKEY");
  // The settings outlive the test, so they are read again after the variable is gone.
  desReloadSettings();
}

} // namespace

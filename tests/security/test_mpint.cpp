// Large integers: byte loading and storing, the word-level edge cases, and
// every operation checked against OpenSSL's BN on random operands shaped to
// hit zero, single words and carries across words; the prime search.

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/err.h>

#include <functional>

#include "cthandler.h"
#include "mpint.h"
#include "toolkit_support.h"

using namespace sectest;

namespace {

// Owns one MP_Int for the length of a scope, pairing each MP_Init with one MP_Free; copying is
// deleted to keep that pairing one to one.
struct Mp {
  MP_Int v;
  Mp() { MP_Init(&v); }
  explicit Mp(const Bytes &b) {
    MP_Init(&v);
    MP_FromBytes(b.data(), uint32_t(b.size()), &v);
  }
  ~Mp() { MP_Free(&v); }
  Mp(const Mp &) = delete;
  Mp &operator=(const Mp &) = delete;
  Bytes bytes() const {
    // Always at least one byte more than the number needs: 8 bits give a buffer of 3, 9 bits (two
    // bytes) also 3.
    Bytes out(MP_BitLength(&v) / 8 + 2);
    uint32_t len = 0;
    // ASSERT macros cannot be used in a function that returns a value, so a failed store hands
    // back the marker de ad, and the caller's comparison reports it.
    if (MP_ToBytes(&v, uint32_t(out.size()), &len, out.data()) != MP_OK) return {0xde, 0xad};
    out.resize(len);
    return out;
  }
};

// The OpenSSL counterpart of Mp. The member initialiser allocates b before either constructor body
// runs, so BN_bin2bn has a number to fill.
struct Bn {
  BIGNUM *b = BN_new();
  Bn() = default;
  explicit Bn(const Bytes &x) { BN_bin2bn(x.data(), int(x.size()), b); }
  ~Bn() { BN_free(b); }
  Bn(const Bn &) = delete;
  Bn &operator=(const Bn &) = delete;
  Bytes bytes() const {
    // BN_num_bytes is 0 for the value zero, so out stays empty until the push below.
    Bytes out(size_t(BN_num_bytes(b)));
    BN_bn2bin(b, out.data());
    if (out.empty()) out.push_back(0);  // our minimal form of zero
    return out;
  }
};

// Operands shaped for the edge cases: zero, one word, all-ones words (carries
// across every word), a single top bit, and plain random numbers.
Bytes operand(std::mt19937 &rng, int shape, size_t maxBytes) {
  size_t n = 1 + rng() % maxBytes;
  // Callers pass int(rng()), which is negative about half the time. The remainder keeps the sign,
  // so -7 % 6 is -1 and falls to default; plain random operands are therefore the most frequent
  // shape.
  switch (shape % 6) {
    case 0: return Bytes{0};
    case 1: return randomBytes(rng, 1 + rng() % 4);
    case 2: return Bytes(n, 0xff);
    case 3: {
      Bytes b(n, 0);
      // The bytes are big-endian, so the first one holds the top bit: n = 5 gives 2^39.
      b[0] = 0x80;
      return b;
    }
    case 4: {
      Bytes b = randomBytes(rng, n);
      b.insert(b.begin(), 3, 0);  // leading zero bytes
      return b;
    }
    default: return randomBytes(rng, n);
  }
}

// Looks at the value and not the shape, since a random draw can also come out as zero; an empty
// string counts as zero.
bool isZero(const Bytes &b) {
  for (unsigned char c : b)
    if (c != 0) return false;
  return true;
}

TEST(MpInt, LoadAndStore) {
  Mp one(fromHex("000001"));
  EXPECT_EQ(one.v.used, 1);
  EXPECT_EQ(one.bytes(), fromHex("01"));
  // Empty input loads as a proper zero: it stores as one 00 byte and has bit length 1, unlike the
  // unloaded number at the end of this test.
  Mp zero(Bytes{});
  EXPECT_EQ(zero.bytes(), fromHex("00"));
  EXPECT_EQ(MP_BitLength(&zero.v), 1u);
  EXPECT_EQ(MP_BitLength(&one.v), 1u);

  std::mt19937 rng(5);
  Bytes b64 = randomBytes(rng, 64);
  // With the top bit set x needs exactly 64 bytes, so every 63 below is one byte too few.
  b64[0] |= 0x80;
  Mp x(b64);
  unsigned char out[64];
  uint32_t len = 0;
  EXPECT_EQ(MP_ToBytesFixed(&x.v, 64, 64, &len, out), MP_OK);
  EXPECT_EQ(Bytes(out, out + 64), b64);
  EXPECT_EQ(MP_ToBytesFixed(&x.v, 63, 64, &len, out), MP_ERR_FIXED_SHORT);
  EXPECT_EQ(MP_ToBytesFixed(&x.v, 64, 63, &len, out), MP_ERR_FIXED_SHORT);
  EXPECT_EQ(MP_ToBytes(&x.v, 63, &len, out), MP_ERR_OUTPUT_SHORT);
  // Without its first byte the number fits in 63 bytes, and the fixed-length store must fill the
  // front with 00.
  Mp y(Bytes(b64.begin() + 1, b64.end()));
  EXPECT_EQ(MP_ToBytesFixed(&y.v, 64, 64, &len, out), MP_OK);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(Bytes(out + 1, out + 64), Bytes(b64.begin() + 1, b64.end()));

  // Initialised but never given a value is not the same as zero: the bit length is 0 and storing
  // is refused.
  MP_Int empty;
  MP_Init(&empty);
  EXPECT_EQ(MP_BitLength(&empty), 0u);
  EXPECT_EQ(MP_ToBytes(&empty, 8, &len, out), MP_ERR_NOT_NORMAL);
}

TEST(MpInt, BitsAndWords) {
  Mp a;
  ASSERT_EQ(MP_SetWord(0, &a.v), MP_OK);
  ASSERT_EQ(MP_SetBit(100, &a.v), MP_OK);
  // Bits count from 0, so setting bit 100 makes 101 bits, with the top one in the fourth 32-bit
  // word.
  EXPECT_EQ(MP_BitLength(&a.v), 101u);
  EXPECT_EQ(MP_GetBit(100, &a.v), 1);
  EXPECT_EQ(MP_GetBit(99, &a.v), 0);
  ASSERT_EQ(MP_ClearBit(100, &a.v), MP_OK);
  EXPECT_EQ(a.v.used, 1);  // renormalised
  EXPECT_EQ(MP_SubWord(1, &a.v), MP_ERR_NEGATIVE);
  ASSERT_EQ(MP_SetWord(0xffffffff, &a.v), MP_OK);
  // The carry out of 0xffffffff needs a second word; subtracting 1 again borrows it back, and used
  // must return to 1.
  ASSERT_EQ(MP_AddWord(1, &a.v), MP_OK);
  EXPECT_EQ(a.bytes(), fromHex("0100000000"));
  ASSERT_EQ(MP_SubWord(1, &a.v), MP_OK);
  EXPECT_EQ(a.bytes(), fromHex("ffffffff"));
  EXPECT_EQ(a.v.used, 1);
}

TEST(MpInt, ArithmeticAgreesWithBN) {
  // The fixed seed repeats the same operands on every run, so a reported failure can be
  // reproduced.
  std::mt19937 rng(21);
  BN_CTX *ctx = BN_CTX_new();
  for (int i = 0; i < 600; ++i) {
    Bytes xa = operand(rng, int(rng()), 80), xb = operand(rng, int(rng()), 80);
    Mp a(xa), b(xb), r, q;
    Bn A(xa), B(xb), R, Q;

    ASSERT_EQ(MP_Add(&a.v, &b.v, &r.v), MP_OK);
    BN_add(R.b, A.b, B.b);
    ASSERT_EQ(r.bytes(), R.bytes()) << "add " << toHex(xa) << " " << toHex(xb);

    ASSERT_EQ(MP_Mul(&a.v, &b.v, &r.v), MP_OK);
    BN_mul(R.b, A.b, B.b, ctx);
    ASSERT_EQ(r.bytes(), R.bytes()) << "mul";

    // MP_Sub has no negative results while BN_sub is signed, so the comparison decides whether a
    // difference or MP_ERR_NEGATIVE is expected.
    if (BN_cmp(A.b, B.b) >= 0) {
      ASSERT_EQ(MP_Sub(&a.v, &b.v, &r.v), MP_OK);
      BN_sub(R.b, A.b, B.b);
      ASSERT_EQ(r.bytes(), R.bytes()) << "sub";
    } else {
      EXPECT_EQ(MP_Sub(&a.v, &b.v, &r.v), MP_ERR_NEGATIVE);
    }

    if (isZero(xb)) {
      EXPECT_EQ(MP_DivMod(&a.v, &b.v, &q.v, &r.v), MP_ERR_DIVIDE);
      EXPECT_EQ(MP_Mod(&a.v, &b.v, &r.v), MP_ERR_DIVIDE);
      // The remaining checks use b as a divisor or modulus, or are paired with those that do, so a
      // zero b ends the round here.
      continue;
    }
    ASSERT_EQ(MP_DivMod(&a.v, &b.v, &q.v, &r.v), MP_OK);
    BN_div(Q.b, R.b, A.b, B.b, ctx);
    ASSERT_EQ(q.bytes(), Q.bytes()) << "div " << toHex(xa) << " / " << toHex(xb);
    ASSERT_EQ(r.bytes(), R.bytes()) << "rem " << toHex(xa) << " / " << toHex(xb);

    ASSERT_EQ(MP_Gcd(&a.v, &b.v, &r.v), MP_OK);
    BN_gcd(R.b, A.b, B.b, ctx);
    ASSERT_EQ(r.bytes(), R.bytes()) << "gcd";

    // A third of the divisors are 65535, 65536 or 65537, on both sides of the 16-bit boundary; the
    // others are made odd and so are never zero.
    uint32_t w = rng() % 3 == 0 ? 65535 + rng() % 3 : rng() | 1;
    uint32_t rem = 0;
    ASSERT_EQ(MP_ModWord(&a.v, w, &rem), MP_OK);
    ASSERT_EQ(rem, uint32_t(BN_mod_word(A.b, w))) << "modword " << w;

    // Results may land in an operand.
    ASSERT_EQ(MP_ModMul(&a.v, &a.v, &b.v, &a.v), MP_OK);
    // A still holds the old value although a has been overwritten. The in-place check comes last
    // because a and A differ from here on.
    BN_mod_mul(R.b, A.b, A.b, B.b, ctx);
    ASSERT_EQ(a.bytes(), R.bytes()) << "modmul in place";
  }
  BN_CTX_free(ctx);
}

TEST(MpInt, ModExpAgreesWithBN) {
  std::mt19937 rng(22);
  BN_CTX *ctx = BN_CTX_new();
  for (int i = 0; i < 120; ++i) {
    Bytes xm = operand(rng, int(rng()), 1 + (i % 3 == 0 ? 256 : 40));
    // A zero operand turns into modulus 1, where every power, even with exponent zero, must come
    // out as 0.
    xm.back() |= 1;  // odd modulus
    // Bases of up to 300 bytes are often larger than the modulus, so MP_ModExp has to reduce them
    // itself.
    Bytes xb = operand(rng, int(rng()), 300), xe = operand(rng, int(rng()), i % 4 == 0 ? 3 : 64);
    Mp m(xm), b(xb), e(xe), r;
    Bn M(xm), B(xb), E(xe), R;
    ASSERT_EQ(MP_ModExp(&b.v, &e.v, &m.v, &r.v, nullptr), MP_OK);
    BN_mod_exp(R.b, B.b, E.b, M.b, ctx);
    ASSERT_EQ(r.bytes(), R.bytes()) << toHex(xb) << "^" << toHex(xe) << " mod " << toHex(xm);
  }
  BN_CTX_free(ctx);
}

TEST(MpInt, ModExpEdges) {
  Mp m(fromHex("0b")), b(fromHex("07")), zero(fromHex("00")), r;
  ASSERT_EQ(MP_ModExp(&b.v, &zero.v, &m.v, &r.v, nullptr), MP_OK);
  EXPECT_EQ(r.bytes(), fromHex("01"));
  Mp even(fromHex("0c"));
  // Modulus 12 is even and is refused, which is why the random test above forces its moduli odd.
  EXPECT_EQ(MP_ModExp(&b.v, &b.v, &even.v, &r.v, nullptr), MP_ERR_DIVIDE);
  // A surrender callback that says stop cancels.
  CT_Surrender stop{[](void *) { return 1; }, nullptr};
  EXPECT_EQ(MP_ModExp(&b.v, &b.v, &m.v, &r.v, &stop), CT_INT_CANCELLED);
  EXPECT_EQ(CT_MapError(MP_MapError(CT_INT_CANCELLED)), CT_ERR_CANCELLED);
}

TEST(MpInt, ModInverse) {
  Mp three(fromHex("03")), seven(fromHex("07")), two(fromHex("02")), four(fromHex("04")),
      eight(fromHex("08")), r;
  // 3 * 5 = 15 = 2 * 7 + 1, so the inverse is 5. Next, 2 and 4 share the factor 2, and 8 is not
  // below 7.
  ASSERT_EQ(MP_ModInverse(&three.v, &seven.v, &r.v), MP_OK);
  EXPECT_EQ(r.bytes(), fromHex("05"));
  EXPECT_EQ(MP_ModInverse(&two.v, &four.v, &r.v), MP_ERR_NO_INVERSE);
  EXPECT_EQ(MP_ModInverse(&eight.v, &seven.v, &r.v), MP_ERR_NOT_BELOW);

  std::mt19937 rng(23);
  BN_CTX *ctx = BN_CTX_new();
  for (int i = 0; i < 100; ++i) {
    Bytes xn = randomBytes(rng, 1 + rng() % 64);
    xn.back() |= 1;
    Bytes xa = randomBytes(rng, xn.size());
    Bn N(xn), A(xa), R;
    // MP_ModInverse refuses a value that is not below the modulus, so A is reduced before its
    // bytes are loaded into a.
    BN_mod(A.b, A.b, N.b, ctx);
    Mp n(xn), a(A.bytes());
    uint32_t rc = MP_ModInverse(&a.v, &n.v, &r.v);
    if (BN_mod_inverse(R.b, A.b, N.b, ctx) == nullptr) {
      // A missing inverse leaves an entry in OpenSSL's error queue; it is cleared so that later
      // calls do not find it.
      ERR_clear_error();
      EXPECT_EQ(rc, MP_ERR_NO_INVERSE);
    } else {
      ASSERT_EQ(rc, MP_OK);
      EXPECT_EQ(r.bytes(), R.bytes());
    }
  }
  BN_CTX_free(ctx);
}

TEST(MpInt, ModSubBelowModulus) {
  Mp a(fromHex("03")), b(fromHex("05")), n(fromHex("07")), r;
  // 3 - 5 is -2, and adding the modulus 7 gives 5.
  ASSERT_EQ(MP_ModSub(&a.v, &b.v, &n.v, &r.v), MP_OK);
  EXPECT_EQ(r.bytes(), fromHex("05"));
  ASSERT_EQ(MP_ModSub(&b.v, &a.v, &n.v, &r.v), MP_OK);
  EXPECT_EQ(r.bytes(), fromHex("02"));
}

TEST(MpInt, PrimeSearchIsDeterministicAndSound) {
  std::mt19937 rng(24);
  Mp e(fromHex("010001"));
  BN_CTX *ctx = BN_CTX_new();
  int found = 0;
  for (int attempt = 0; attempt < 20 && found < 3; ++attempt) {
    Bytes random = randomBytes(rng, MP_PrimeRandomBytes(256));
    Mp p, again;
    uint32_t rc = MP_GeneratePrime(random.data(), 256, &e.v, &p.v, nullptr);
    // A window without a usable prime is a normal outcome, so the loop draws new bytes, for at
    // most 20 attempts.
    if (rc == CT_INT_RETRY) continue;
    ASSERT_EQ(rc, MP_OK);
    ++found;
    EXPECT_EQ(MP_BitLength(&p.v), 256u);
    // With the top two bits set each prime is at least 3/4 of 2^256, so a product of two is at
    // least 9/16 of 2^512 and has the full 512 bits.
    EXPECT_EQ(MP_GetBit(255, &p.v), 1);
    EXPECT_EQ(MP_GetBit(254, &p.v), 1);
    Bn P(p.bytes());
    EXPECT_EQ(BN_check_prime(P.b, ctx, nullptr), 1);
    Bn pm1(p.bytes()), E(fromHex("010001")), G;
    // The exponent must share no factor with p - 1, or it would have no inverse there to serve as
    // the private exponent.
    BN_sub_word(pm1.b, 1);
    BN_gcd(G.b, pm1.b, E.b, ctx);
    EXPECT_TRUE(BN_is_one(G.b));
    ASSERT_EQ(MP_GeneratePrime(random.data(), 256, &e.v, &again.v, nullptr), MP_OK);
    EXPECT_EQ(again.bytes(), p.bytes());
  }
  // Without this the test would pass even if every attempt had asked for a retry.
  EXPECT_GT(found, 0);
  BN_CTX_free(ctx);
}

// With an even exponent no candidate has gcd(e, c - 1) = 1, so the window
// holds no usable prime and the search asks for new random bytes.
TEST(MpInt, PrimeSearchWithoutPrimeAsksForNewBytes) {
  std::mt19937 rng(25);
  Bytes random = randomBytes(rng, MP_PrimeRandomBytes(128));
  // An odd prime c makes c - 1 even, so 2 divides both it and the exponent.
  Mp two(fromHex("02")), p;
  EXPECT_EQ(MP_GeneratePrime(random.data(), 128, &two.v, &p.v, nullptr), CT_INT_RETRY);
  EXPECT_EQ(CT_MapError(CT_INT_RETRY), CT_ERR_INTERNAL);  // outside key-pair generation
}

TEST(MpInt, ResultMapping) {
  EXPECT_EQ(MP_MapError(256), 128u);
  // Codes 260 and 267 both become 5, so the mapping cannot be reversed.
  EXPECT_EQ(MP_MapError(260), 5u);
  EXPECT_EQ(MP_MapError(263), 7u);
  EXPECT_EQ(MP_MapError(267), 5u);
  EXPECT_EQ(MP_MapError(268), 10u);
  EXPECT_EQ(MP_MapError(8), 8u);
  EXPECT_EQ(CT_MapError(MP_MapError(263)), CT_ERR_SIZE);
}

}  // namespace

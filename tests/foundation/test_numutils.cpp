// Num64 arithmetic against native 128-bit arithmetic on random values, its
// decimal form, and the ordering of restore-order keys.

#include "numutils.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>

namespace {

uint64_t wide(Num64 n) { return (uint64_t{n.hi} << 32) | n.lo; }
Num64 of(uint64_t v) { return Make64(static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)); }

// Random values that hit the edges: small, around 2^32, around 2^63, top.
uint64_t interesting(std::mt19937_64 &rng) {
  // The second case covers 2^32 - 3 to 2^32 + 1 and the third 2^63 - 2 to 2^63 + 2, so carries and
  // borrows cross the word boundary and the top bit. The random shift in case 4 spreads values
  // over many bit lengths.
  switch (rng() % 6) {
  case 0: return rng() % 1000;
  case 1: return 0xFFFFFFFFull + (rng() % 5) - 2;
  case 2: return (1ull << 63) + (rng() % 5) - 2;
  case 3: return ~0ull - (rng() % 3);
  case 4: return rng() >> (rng() % 64);
  default: return rng();
  }
}

} // namespace

TEST(Num64, ArithmeticAgreesWithNativeIntegersOnRandomValues) {
  // The fixed seed repeats the same values on each run, so a failure can be reproduced.
  std::mt19937_64 rng(20261214);
  for (int i = 0; i < 200000; ++i) {
    uint64_t a = interesting(rng), b = interesting(rng);
    // The cast keeps the low 32 bits: 2^32 + 1 becomes 1 and 2^63 becomes 0, so v can be zero.
    uint32_t v = static_cast<uint32_t>(interesting(rng));
    // Unsigned native arithmetic wraps modulo 2^64, and the Num64 results must wrap the same way.
    ASSERT_EQ(wide(Add64(of(a), of(b))), a + b);
    ASSERT_EQ(wide(Sub64(of(a), of(b))), a - b);
    ASSERT_EQ(wide(Incr64(of(a), v)), a + v);
    ASSERT_EQ(wide(Decr64(of(a), v)), a - v);
    // 7 is neither valid result, so a flag that Mul64 failed to write would show.
    uint16_t overflow = 7;
    // One factor is widened before multiplying; otherwise the upper 64 bits would be lost before
    // the overflow test.
    unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    ASSERT_EQ(wide(Mul64(of(a), of(b), &overflow)), static_cast<uint64_t>(p));
    ASSERT_EQ(overflow, (p >> 64) != 0 ? 1 : 0) << a << " * " << b;
    Num64 rem{9, 9};
    Num64 q = Div64(of(a), of(b), &rem);
    // A zero divisor yields zero for both results. This branch also keeps the native division from
    // dividing by zero, and the initial 9s prove that the remainder is written.
    if (a == 0 || b == 0) {
      ASSERT_EQ(wide(q), 0u);
      ASSERT_EQ(wide(rem), 0u);
    } else {
      ASSERT_EQ(wide(q), a / b) << a << " / " << b;
      ASSERT_EQ(wide(rem), a % b);
    }
    if (v && a) {
      ASSERT_DOUBLE_EQ(Div64byU32(of(a), v),
                       static_cast<double>(a / v) + static_cast<double>(a % v) / v);
    }
  }
}

TEST(Num64, CarriesBorrowsAndDivisionEdges) {
  EXPECT_EQ(wide(Incr64(Make64(0, 0xFFFFFFFF), 1)), 1ull << 32);
  EXPECT_EQ(wide(Decr64(Make64(1, 0), 1)), 0xFFFFFFFFull);
  EXPECT_EQ(wide(Add64(Make64(0xFFFFFFFF, 0xFFFFFFFF), Make64Lo(1))), 0u);
  Num64 rem;
  // 4294967301 divided by 10 is 429496730 with remainder 1, so the dividend needs both words while
  // the quotient fits in one.
  EXPECT_EQ(wide(Div64(of((1ull << 32) + 5), Make64Lo(10), &rem)), 429496730u);
  EXPECT_EQ(wide(rem), 1u);
  // The divisor already has its top bit set, leaving no room to shift it further left.
  EXPECT_EQ(wide(Div64(of(~0ull), of(1ull << 63), &rem)), 1u);
  EXPECT_EQ(wide(rem), (1ull << 63) - 1);
  EXPECT_DOUBLE_EQ(Div64byU32(Make64Lo(7), 2), 3.5);
  EXPECT_DOUBLE_EQ(Div64byU32(Make64Lo(7), 0), 0.0);
  // A quotient wider than 31 bits is still the quotient.
  EXPECT_DOUBLE_EQ(Div64byU32(of(1ull << 32), 1), 4294967296.0);
  // A carry out of the top of the running sum is an overflow too.
  uint16_t overflow = 0;
  // Only the overflow flag is checked.
  static_cast<void>(Mul64(of(0x6000000000000000ull), Make64Lo(3), &overflow));
  // In the top hex digit 6 * 3 is 0x12, so the product needs a 65th bit.
  EXPECT_EQ(overflow, 1);
  // The square of 2^32 - 1 is 2^64 - 2^33 + 1, which just fits. The flag is still 1 from the
  // previous call, so this also shows that it gets cleared.
  static_cast<void>(Mul64(of(0xFFFFFFFFull), of(0xFFFFFFFFull), &overflow));
  EXPECT_EQ(overflow, 0);
}

TEST(Num64, PercentagesFollowTheirOrderOfRules) {
  // A zero whole is tested before a zero part, so 0/0 gives 100. Fractions are cut: 1/3 gives 33.
  // The last pair shifts to 6144 and 8192, which is 75 percent.
  struct Case { uint64_t part, whole; uint32_t pct; } cases[] = {
      {0, 0, 100}, {5, 0, 100}, {0, 7, 0}, {50, 200, 25}, {3, 2, 150}, {1, 3, 33},
      // Both above 2^20: shifted by 10 bits first, so the small remainder is lost.
      {(1ull << 40) + 1023, 1ull << 41, 50},
      {(1ull << 21) * 3, (1ull << 21) * 4, 75},
  };
  for (const auto &c : cases) EXPECT_EQ(Percent64(of(c.part), of(c.whole)), c.pct) << c.part << "/" << c.whole;
}

TEST(Num64, FormatsDecimalDigitsOnly) {
  // The largest value has 20 digits, plus the terminator.
  char buf[21];
  struct Case { uint64_t v; const char *text; } cases[] = {
      {0, "0"}, {7, "7"}, {1ull << 32, "4294967296"}, {~0ull, "18446744073709551615"}};
  for (const auto &c : cases) {
    ASSERT_EQ(Format64(of(c.v), buf, 10), buf);
    EXPECT_STREQ(buf, c.text);
  }
  // Base 16 is refused with null, and the old text shows that the buffer was left untouched.
  std::strcpy(buf, "keep");
  EXPECT_EQ(Format64(of(255), buf, 16), nullptr);
  EXPECT_STREQ(buf, "keep");
  std::mt19937_64 rng(7);
  for (int i = 0; i < 10000; ++i) {
    uint64_t v = interesting(rng);
    Format64(of(v), buf, 10);
    ASSERT_EQ(std::string(buf), std::to_string(v));
  }
}

TEST(RestoreOrder, KeysCompareWordByWordFromTheMostSignificant) {
  RestoreOrder seven, low, high, other;
  restOrderFromU32(&seven, 7);
  restOrderFromU32(&low, 6);
  // A 1 in word 3 must outrank the 7 in word 4, the least significant word.
  restOrderSet(&high, 0, 0, 0, 1, 0);
  EXPECT_EQ(seven.word[0] | seven.word[1] | seven.word[2] | seven.word[3], 0u);
  EXPECT_EQ(seven.word[4], 7u);
  EXPECT_LT(restOrderCompare(&low, &seven), 0);
  EXPECT_LT(restOrderCompare(&seven, &high), 0);
  // Compared as signed, this word would be negative and sort below the others.
  restOrderSet(&other, 0x80000000u, 0, 0, 0, 0);
  EXPECT_GT(restOrderCompare(&other, &high), 0);  // unsigned words
  EXPECT_EQ(restOrderCompare(&seven, &seven), 0);
}

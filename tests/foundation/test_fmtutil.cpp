// Grouped and fixed-point 64-bit numbers, the wildcard test and the file
// layer's CRC-32.

#include "fmtutil.h"
#include "nltext.h"

#include "nls_support.h"
#include "psstr.h"
#include "vddate.h"
#include "vdrc.h"
#include "veqnls.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>

namespace {

// Restores number format 1 ("," and ".") after a test changed it.
struct NumberFormat {
  // A failed switch is only recorded, because a constructor cannot return an error; the test then
  // goes on under the old format.
  explicit NumberFormat(int code) { EXPECT_EQ(0, psSetNumberFormat(psStrVector(), code)); }
  ~NumberFormat() { static_cast<void>(psSetNumberFormat(psStrVector(), 1)); }
};

// Bit by bit, without a table: the same CRC written the long way.
uint32_t crcBitwise(const std::string &s) {
  // The register starts at 0 and is not inverted at the end, unlike the common CRC-32, so an empty
  // string gives 0.
  uint32_t crc = 0;
  for (unsigned char c : s) {
    crc ^= c;
    // Bits leave at the low end, so the polynomial stands in its reflected form and is folded in
    // whenever a 1 is shifted out.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0);
  }
  return crc;
}

} // namespace

TEST(FmtNumbers, GroupedDigitsNeedRoomForTextAndTerminator) {
  NumberFormat f(1);
  char buf[32];
  // The text has 7 digits and 2 separators, so 9 bytes leave no room for the terminator and 10 fit
  // exactly.
  EXPECT_EQ(fmtU64Grouped(0, 1234567, buf, 9), nullptr);
  ASSERT_EQ(fmtU64Grouped(0, 1234567, buf, 10), buf);
  EXPECT_STREQ(buf, "1,234,567");
  struct Case { uint64_t v; const char *text; } cases[] = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {123456, "123,456"},
      {~0ull, "18,446,744,073,709,551,615"}};
  for (const auto &c : cases) {
    // The value goes in as high and low halves: 1000 becomes 0 and 1000, while the largest value
    // sets both halves to 0xFFFFFFFF.
    ASSERT_NE(fmtU64Grouped(static_cast<uint32_t>(c.v >> 32), static_cast<uint32_t>(c.v), buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, c.text);
  }
  // This guard overlaps the one above; both destructors set format 1, so their order does not
  // matter.
  NumberFormat swiss(6);
  fmtU64Grouped(0, 1234567, buf, sizeof buf);
  EXPECT_STREQ(buf, "1'234'567");
}

TEST(FmtNumbers, FixedPointIsRightAlignedAndNeverOverruns) {
  NumberFormat f(1);
  char buf[12];
  char *p = fmtU64Fixed(0, 123456, buf, sizeof buf, 2);
  // The 8 characters and the terminator fill the last 9 of 12 bytes, so the text starts at offset
  // 3 behind blanks.
  ASSERT_EQ(p, buf + 3);
  EXPECT_EQ(std::string(buf, 3), "   ");
  EXPECT_STREQ(p, "1,234.56");
  p = fmtU64Fixed(0, 0, buf, sizeof buf, 0);
  EXPECT_STREQ(p, "0");
  EXPECT_EQ(p, buf + 10);
  // Fewer digits than decimals are padded with zeros, including one before the point.
  EXPECT_STREQ(fmtU64Fixed(0, 5, buf, sizeof buf, 2), "0.05");
  EXPECT_STREQ(fmtU64Fixed(0, 1234, buf, sizeof buf, 0), "1,234");
  // Exactly fits (9 characters and the terminator), then one byte short.
  char ten[10];
  EXPECT_STREQ(fmtU64Fixed(0, 1234567, ten, sizeof ten, 0), "1,234,567");
  char nine[9];
  std::memset(nine, 'x', sizeof nine);
  EXPECT_EQ(fmtU64Fixed(0, 1234567, nine, sizeof nine, 0), nullptr);
  EXPECT_EQ(fmtU64Fixed(0, 1, nullptr, 10, 0), nullptr);
  // One byte holds the terminator but no digit.
  EXPECT_EQ(fmtU64Fixed(0, 1, buf, 1, 0), nullptr);
  NumberFormat german(5);
  EXPECT_STREQ(fmtU64Fixed(0, 123456, buf, sizeof buf, 2), "1.234,56");
}

TEST(FmtWildcards, OnlyTheGivenLengthCounts) {
  EXPECT_EQ(hasWildcards("abc*", 4), 1);
  EXPECT_EQ(hasWildcards("abc?", 3), 0);
  EXPECT_EQ(hasWildcards("a?c", 3), 1);
  EXPECT_EQ(hasWildcards("plain", 5), 0);
  EXPECT_EQ(hasWildcards("", 0), 0);
}

TEST(FmtCrc32, KnownValuesAndAgreementWithTheBitwiseForm) {
  uint32_t crc = 1;
  EXPECT_EQ(crc32Buffer("abc", 3, &crc), 0);
  EXPECT_EQ(crc, 0xCA6598D0u);
  // The variable still holds the previous result, so reading 0 afterwards proves that empty input
  // also writes its output.
  EXPECT_EQ(crc32Buffer("", 0, &crc), 0);
  EXPECT_EQ(crc, 0u);
  // The fixed seed repeats the same strings on each run.
  std::mt19937 rng(3);
  for (int i = 0; i < 200; ++i) {
    std::string s(rng() % 300, '\0');
    for (auto &c : s) c = static_cast<char>(rng());
    ASSERT_EQ(0, crc32Buffer(s.data(), s.size(), &crc));
    ASSERT_EQ(crc, crcBitwise(s));
  }
}

TEST(FmtDateStamp, TodaysDateAndTimeThroughTheRepository) {
  nltest::ScopedNls nls;
  ASSERT_EQ(NLInit(nltest::builtRepository().c_str(), 10, nullptr), RC_OK);
  auto expected = [] {
    ServerDate now;
    dateNow(&now);
    char date[DATE_TEXT_SIZE], time[DATE_TEXT_SIZE];
    dateFormat(&now, date, time);
    return std::string(date) + " " + time;
  };
  // The clock may tick during the call, so the expected text is taken on both sides and either one
  // is accepted.
  std::string before = expected();
  char buf[64];
  ASSERT_EQ(fmtDateStamp(buf, sizeof buf), buf);
  std::string after = expected();
  EXPECT_TRUE(buf == before || buf == after) << buf << " vs " << before;
  EXPECT_EQ(std::string(buf).size(), 19u);  // "mm/dd/yyyy hh:mm:ss"
  char tiny[6];
  fmtDateStamp(tiny, sizeof tiny);
  EXPECT_EQ(std::string(tiny).size(), 5u);  // cut to the buffer, terminated
}

// copyText: a text copied into a fixed field is cut to fit, always ends in
// a terminator, leaves zeros behind it and never writes past the field.
#include "plattext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

namespace {

TEST(CopyText, CutsToTheFieldTerminatesAndFillsWithZeros) {
  const struct {
    const char *src;
    size_t size;
    const char *expected;
  } cases[] = {
      {"abc", 8, "abc"},          // fits with room to spare
      {"abcdefg", 8, "abcdefg"},  // fills the field to its terminator
      {"abcdefgh", 8, "abcdefg"}, // one too long: cut
      {"abcdefghijklmnop", 4, "abc"},
      {"", 8, ""},
      {nullptr, 8, ""},
      {"abc", 1, ""},             // room for the terminator only
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.src ? c.src : "(null)") + " into " + std::to_string(c.size));
    // The field sits between guard bytes that must stay as they are.
    char buffer[32];
    std::fill(std::begin(buffer), std::end(buffer), '#');
    char *field = buffer + 4;
    EXPECT_EQ(copyText(field, c.size, c.src), field);
    EXPECT_STREQ(field, c.expected);
    for (size_t i = std::string(c.expected).size(); i < c.size; ++i) EXPECT_EQ(field[i], '\0') << "at " << i;
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(buffer[i], '#');
    for (size_t i = 4 + c.size; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], '#') << "past the field at " << i;
  }
}

TEST(CopyText, AFieldOfNoBytesIsLeftAlone) {
  char field[2] = {'x', 'y'};
  EXPECT_EQ(copyText(field, 0, "abc"), field);
  EXPECT_EQ(field[0], 'x');
  EXPECT_EQ(field[1], 'y');
}

}  // namespace

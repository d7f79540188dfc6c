// The pick list's pieces that need no terminal: the selection replies,
// the size field and the horizontal clipping.

#include "restore.h"
#include "vdcpick.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The context borrows the address of the pointer array, and each pointer leads into entries.
// Neither vector may grow after the constructor, and a copied PickList would still have its
// ctx.list aimed at the original's array.
struct PickList {
  std::vector<restEntry> entries;
  std::vector<restEntry *> pointers;
  restObj ctx{};
  explicit PickList(uint32_t n) : entries(n) {
    for (restEntry &e : entries) {
      e = restEntry{};
      e.done = 1;  // nothing selected, as after the list is shown
      pointers.push_back(&e);
    }
    ctx.list = pointers.data();
    ctx.count = n;
  }
  // Gives the 1-based numbers of entries whose done is zero, each followed by a blank, so 2 and 4
  // read "2 4 " and no selection reads "".
  std::string selected() const {
    std::string out;
    for (size_t i = 0; i < entries.size(); ++i)
      if (!entries[i].done) out += std::to_string(i + 1) + " ";
    return out;
  }
};

TEST(PickSelection, RepliesSelectDeselectAndToggleAsTyped) {
  struct Case {
    std::vector<const char *> replies;
    const char *selected;
  };
  const std::vector<Case> cases = {
      {{"5"}, "5 "},
      {{"3:7+"}, "3 4 5 6 7 "},
      {{"3:7+", "5"}, "3 4 6 7 "},
      {{"3:7+", "4-"}, "3 5 6 7 "},
      {{"3:7+", "4:6-"}, "3 7 "},
      {{"2 4,6"}, "2 4 6 "},
      {{"7:3+"}, "3 "},         // an end before the start selects only the end
      {{"0", "11", "99+"}, ""},  // numbers outside the list change nothing
      {{"9:12+"}, "9 10 "},
      {{"abc 2"}, "2 "},
  };
  // Each case starts from a fresh list of ten, and its replies act on that same list in turn:
  // after "3:7+", a bare "5" toggles 5 off again.
  for (const Case &c : cases) {
    PickList list(10);
    for (const char *r : c.replies) vdcPickParseSelection(&list.ctx, r);
    EXPECT_EQ(list.selected(), c.selected) << ::testing::PrintToString(c.replies);
  }
}

TEST(PickSelection, MarkActionsAndRangeEdges) {
  PickList list(3);
  vdcPickMark(&list.ctx, 2, 1);
  vdcPickMark(&list.ctx, 2, 1);
  EXPECT_EQ(list.selected(), "2 ");
  // Action 2 flips the mark, so 2 goes off and 3 comes on, while action 1 above left 2 selected
  // when repeated.
  vdcPickMark(&list.ctx, 2, 2);
  vdcPickMark(&list.ctx, 3, 2);
  EXPECT_EQ(list.selected(), "3 ");
  vdcPickMark(&list.ctx, 3, 0);
  vdcPickMark(&list.ctx, 4, 1);
  vdcPickMark(&list.ctx, -1, 1);
  EXPECT_EQ(list.selected(), "");
}

TEST(PickSizeField, ScalesWithItsUnitAndKeepsThirteenCharacters) {
  struct Case {
    uint64_t bytes;
    const char *field;
  };
  // Units step by 1000 and the quotient is cut, not rounded: 2^40 + 1 bytes over 1,000,000 is
  // 1099511.6, shown as 1099511M. Exactly 2^40 still counts in K.
  const std::vector<Case> cases = {
      {0, "           0B"},
      {1500, "        1500B"},
      {99614720, "    99614720B"},
      {200000000, "      200000K"},
      {(1ull << 40) + 1, "     1099511M"},
      {(1ull << 46) + 1, "       70368G"},
      {(1ull << 56) + 1, "       72057T"},
      {0xFFFFFFFFull, "     UNKNOWN "},
      {UINT64_MAX, "     UNKNOWN "},
      {(1ull << 40), "  1099511627K"},  // a ten-digit K reaches into the leading blanks
  };
  for (const Case &c : cases) {
    char out[VDC_PICK_SIZE_FIELD + 1];
    vdcPickSizeOf(c.bytes, out);
    EXPECT_EQ(std::string(out), c.field) << c.bytes;
    EXPECT_EQ(std::string(out).size(), VDC_PICK_SIZE_FIELD);
  }
}

TEST(PickClip, CutsFromTheOffsetToTheWidth) {
  char out[64];
  vdcPickClip(out, sizeof out, "abcdefgh", 2, 3);
  EXPECT_STREQ(out, "cde");
  vdcPickClip(out, sizeof out, "abc", 5, 3);
  EXPECT_STREQ(out, " ");  // shorter than the offset
  vdcPickClip(out, sizeof out, nullptr, 0, 3);
  EXPECT_STREQ(out, "");
  vdcPickClip(out, sizeof out, "abc", 0, 10);
  EXPECT_STREQ(out, "abc");
  // The size includes the terminator, so 3 leaves room for two characters although the width would
  // allow all six.
  vdcPickClip(out, 3, "abcdef", 0, 10);
  EXPECT_STREQ(out, "ab");  // never past the buffer
}

} // namespace

// The host callback table: defaults, full-size and older host tables, the
// refusals, and the exports with fixed results.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "seccallbk.h"

extern "C" {
// Declared by hand, so each signature must agree with the library's definition; with C linkage the
// linker matches only the name.
int sec_dll_state();
int include_keyAssign();
int ykp_parse();
}

namespace {

extern "C" int fakeSlot() { return 7; }

// A copy of the library's table, to see what an install changed.
std::vector<SecCbWord> snapshot() {
  SecCbWord *t = sec_callbacks();
  return std::vector<SecCbWord>(t, t + kSecCbWords);
}

// Must run before a test that installs a table in the same process: it reads the live table, and
// the tests below leave their words in place, such as fakeSlot's address where this one calls the
// message function.
TEST(CallbackTable, DefaultsAnswerWithoutAHost) {
  auto message = sec_cb<SecCbMessageFn>(kCbMessageText);
  EXPECT_STREQ(message(42), "Enter password: ");
  EXPECT_EQ(sec_cb<SecCbPromptFn>(kCbPromptPassword)(nullptr), 0);
  EXPECT_EQ(sec_cb<SecCbPathFn>(kCbKeyRingPath)(), nullptr);
  EXPECT_EQ(sec_cb<SecCbReportFn>(kCbReport)("x", 2, 0), 0);
  EXPECT_EQ(sec_callbacks()[kCbSize], kSecCbTableBytes);
  // Words whose default is none stay empty.
  for (SecCbSlot slot : {kCbListNew, kCbTextSet, kCbCompareNoCase, kCbModeWord, kCbPromptBarred})
    EXPECT_EQ(sec_callbacks()[slot], 0u) << slot;
  SecCbWord *fresh = init_callbacks();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(std::memcmp(fresh, sec_callbacks(), kSecCbTableBytes), 0);
  std::free(fresh);
}

TEST(CallbackTable, FullSizeTableIsCopiedAndTold) {
  SecCbWord *host = init_callbacks();
  host[kCbMessageText] = reinterpret_cast<SecCbWord>(&fakeSlot);
  // The install writes to the caller's table too: version 1 goes in, and 2 is expected back in
  // both tables.
  host[kCbVersion] = 1;
  ASSERT_EQ(set_security_callbacks(host), 0);
  EXPECT_EQ(host[kCbVersion], 2u);
  EXPECT_EQ(sec_callbacks()[kCbMessageText], reinterpret_cast<SecCbWord>(&fakeSlot));
  EXPECT_EQ(sec_callbacks()[kCbVersion], 2u);
  std::free(host);
}

TEST(CallbackTable, OlderTableLandsFromWord29) {
  // 24 slot words after the size word: the library's words 29 to 52.
  SecCbWord host[25];
  // Word 0 gives the host table's size in bytes, here that of 25 words, and the library tells an
  // older table by it.
  host[0] = sizeof host;
  for (size_t i = 1; i < 25; ++i) host[i] = 1000 + i;
  std::vector<SecCbWord> before = snapshot();
  ASSERT_EQ(set_security_callbacks(host), 0);
  std::vector<SecCbWord> after = snapshot();
  for (size_t w = 0; w < kSecCbWords; ++w) {
    if (w >= 29 && w <= 52) {
      // Host word 1 holds 1001 and lands in word 29; host word 24 holds 1024 and lands in word 52.
      EXPECT_EQ(after[w], 1000 + (w - 28)) << w;
    }
    else EXPECT_EQ(after[w], before[w]) << w;
  }
}

TEST(CallbackTable, OlderTableCopyStopsAtTheLastWord) {
  // Just below full size: 70 slot words, of which only 45 fit from word 29.
  std::vector<SecCbWord> host(71, 0);
  host[0] = 71 * sizeof(SecCbWord);
  for (size_t i = 1; i < host.size(); ++i) host[i] = 5000 + i;
  ASSERT_EQ(set_security_callbacks(host.data()), 0);
  // Word 73 is 29 + 44, so it takes host word 45, which holds 5045; host words 46 to 70 have no
  // place and are dropped.
  EXPECT_EQ(sec_callbacks()[73], 5000u + 45);
  EXPECT_EQ(sec_callbacks()[kCbSize], kSecCbTableBytes);
}

TEST(CallbackTable, RefusedTablesChangeNothing) {
  struct Case {
    const char *what;
    size_t size;
    SecCbWord version;
    intptr_t word10;
    int expect;
  };
  const Case cases[] = {
      {"newer interface version", kSecCbTableBytes, 3, 0, kSecCbRefused},
      {"word 10 positive", kSecCbTableBytes, 2, 1, kSecCbRefused},
      {"larger than the library's", kSecCbTableBytes + sizeof(SecCbWord), 0, 0, kSecCbRefused},
  };
  for (const Case &c : cases) {
    // One word longer than the library's table, so that the oversized case still describes memory
    // that exists. The filler 0xABCD would show in the snapshot if a refused table were copied
    // even in part.
    std::vector<SecCbWord> host(kSecCbWords + 1, 0xABCD);
    host[kCbSize] = c.size;
    host[kCbVersion] = c.version;
    host[kCbMustNotBePositive] = SecCbWord(c.word10);
    std::vector<SecCbWord> before = snapshot();
    EXPECT_EQ(set_security_callbacks(host.data()), c.expect) << c.what;
    EXPECT_EQ(snapshot(), before) << c.what;
  }
  std::vector<SecCbWord> before = snapshot();
  EXPECT_EQ(set_security_callbacks(nullptr), 0);
  EXPECT_EQ(snapshot(), before);
}

TEST(CallbackTable, FixedResultExports) {
  EXPECT_EQ(sec_dll_state(), 2);
  EXPECT_EQ(include_keyAssign(), -1);
  EXPECT_EQ(ykp_parse(), 0);
}

}  // namespace

// Keyword abbreviations, tokens and quotes, case mapping, yes/no words, byte
// dumps, the CRC digest of short texts and the UTF conversions.

#include "pktsd.h"

#include "psstr.h"
#include "testsupport.h"
#include "vdrc.h"

#include <cstring>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <random>
#include <string>
#include <vector>

namespace {

std::string dump(const std::string &bytes, int mode) {
  char *text = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&text, &size);
  int n = pkDumpBytes(f, bytes.data(), static_cast<int>(bytes.size()), mode);
  std::fclose(f);
  std::string out(text, size);
  std::free(text);
  EXPECT_EQ(n, static_cast<int>(bytes.size()));
  return out;
}

// The digest's register step written bit by bit: the byte table entry for a
// value v is the CRC of v in the top byte, and a high nibble of 8 or more
// takes the entry of the nibble itself in place of nibble << 4.
uint32_t topByteCrc(uint32_t v) {
  uint32_t r = v << 24;
  for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
  return r;
}

std::string digestModel(const std::string &text) {
  unsigned char buf[64] = {};
  std::memcpy(buf, text.data(), std::min<size_t>(text.size(), 64));
  uint32_t reg = 0xFFFFFFFFu;
  for (unsigned char b : buf) {
    uint32_t c = (b ^ (reg >> 24)) & 0xFF;
    uint32_t hi = c >> 4;
    reg = (reg << 8) ^ topByteCrc(c & 0x0F) ^ topByteCrc(hi < 8 ? hi << 4 : hi);
  }
  uint32_t v = ~reg;
  std::string out;
  for (int i = 0; i < 8; ++i, v /= 10) out.push_back(static_cast<char>('0' + v % 10));
  return out;
}

} // namespace

TEST(PkKeywords, AbbreviationRules) {
  struct Case { const char *in, *kw; int min, match; } cases[] = {
      {"BAC", "BACKUP", 3, 1}, {"BA", "BACKUP", 3, 0}, {"BACKUPS", "BACKUP", 3, 0},
      {"", "BACKUP", 0, 0},    {"SET", "SET", 5, 1},   {"SE", "SET", 5, 0},
      {"BACKUP", "BACKUP", 3, 1}, {"bac", "BACKUP", 3, 0}, {"BAX", "BACKUP", 3, 0}};
  for (const auto &c : cases)
    EXPECT_EQ(pkAbbrevMatch(c.in, c.kw, c.min), c.match) << c.in << " " << c.kw << " " << c.min;
}

TEST(PkTokens, BlankSeparatedTokensAndCursor) {
  const char *line = "  first\tsecond  third";
  const char *cur = line;
  char tok[16];
  EXPECT_EQ(pkGetToken(&cur, tok, sizeof tok), 0);
  EXPECT_STREQ(tok, "first");
  EXPECT_EQ(*cur, '\t');
  EXPECT_EQ(0, pkGetToken(&cur, tok, sizeof tok));
  EXPECT_STREQ(tok, "second");
  EXPECT_EQ(0, pkGetToken(&cur, tok, sizeof tok));
  EXPECT_STREQ(tok, "third");
  EXPECT_EQ(*cur, 0);
  EXPECT_EQ(0, pkGetToken(&cur, tok, sizeof tok));
  EXPECT_STREQ(tok, "");
  // A token longer than the buffer is cut, reported, and skipped whole.
  const char *longLine = "abcdefghij next";
  cur = longLine;
  char small[5];
  EXPECT_EQ(pkGetToken(&cur, small, sizeof small), RC_STRING_TOO_LONG);
  EXPECT_STREQ(small, "abcd");
  EXPECT_EQ(cur, longLine + 10);
}

TEST(PkTokens, QuotedTokensAndOpenQuotes) {
  struct Case { const char *text; int rc; const char *token; size_t rest; } cases[] = {
      {"'a b' c", 0, "a b", 5},
      {"\"it's\" x", 0, "it's", 6},
      {"\"abc", RC_UNTERMINATED_QUOTE, "abc", 4},
      {"ab\"c", RC_UNTERMINATED_QUOTE, "ab", 3},
      {"  plain rest", 0, "plain", 7},
      {"''", 0, "", 2},
  };
  for (const auto &c : cases) {
    const char *cur = c.text;
    char tok[32];
    EXPECT_EQ(pkGetQuotedToken(&cur, tok, sizeof tok), c.rc) << c.text;
    EXPECT_STREQ(tok, c.token) << c.text;
    EXPECT_EQ(static_cast<size_t>(cur - c.text), c.rest) << c.text;
  }
  const char *cur = "'a long quoted text'";
  char small[4];
  EXPECT_EQ(pkGetQuotedToken(&cur, small, sizeof small), RC_STRING_TOO_LONG);
  EXPECT_STREQ(small, "a l");
  EXPECT_EQ(*cur, 0);
}

// In UTF-8 a letter changes whole; one cut by the end of the run stays.
TEST(PkCase, Utf8LettersChangeWhole) {
  vldtest::ScopedCodePage page(65001);
  psAnsiCodePage = 0;
  std::string t = "\xc3\xbc" "ber \xe2\x82\xac \xd0\xb6";  // über € ж
  pkStrUpperN(t.data(), 1);
  EXPECT_EQ(t, "\xc3\xbc" "ber \xe2\x82\xac \xd0\xb6");
  pkStrUpperN(t.data(), 3);
  EXPECT_EQ(t, "\xc3\x9c" "Ber \xe2\x82\xac \xd0\xb6");
  pkStrUpper(t.data());
  EXPECT_EQ(t, "\xc3\x9c" "BER \xe2\x82\xac \xd0\x96");
  pkStrLower(t.data());
  EXPECT_EQ(t, "\xc3\xbc" "ber \xe2\x82\xac \xd0\xb6");
}

TEST(PkCase, UpperLowerAndYesNoWords) {
  vldtest::ScopedCodePage page(1252);  // é is one byte, 0xE9
  psAnsiCodePage = 0;
  char t[] = "abc\xe9xyz";
  pkStrUpperN(t, 4);
  EXPECT_STREQ(t, "ABC\xc9xyz");
  pkStrUpper(t);
  EXPECT_STREQ(t, "ABC\xc9XYZ");
  pkStrLower(t);
  EXPECT_STREQ(t, "abc\xe9xyz");
  EXPECT_TRUE(pkIsEmpty(nullptr));
  EXPECT_TRUE(pkIsEmpty(""));
  EXPECT_FALSE(pkIsEmpty("x"));
  struct Case { const char *word; int value; } cases[] = {
      {"oui", 1}, {"Yes", 1}, {"10-4", 1}, {"bodacious", 1}, {"nein", 0}, {"of", 0},
      {"0", 0}, {"maybe", PK_NOT_YES_NO}, {"", PK_NOT_YES_NO}, {"YESS", PK_NOT_YES_NO}};
  for (const auto &c : cases) {
    char w[16];
    std::strcpy(w, c.word);
    EXPECT_EQ(pkYesNoValue(w, 1, 0), c.value) << c.word;
  }
  char w[] = "oui";
  // Only the upper-casing in place is checked here.
  static_cast<void>(pkYesNoValue(w, 1, 0));
  EXPECT_STREQ(w, "OUI");  // upper-cased in place
}

TEST(PkDump, ModesAndLineLayout) {
  std::string forty;
  for (int i = 0; i < 40; ++i) forty.push_back(static_cast<char>(i));
  std::string hex3 = dump(forty, 3);
  std::string expect;
  for (int i = 0; i < 40; ++i) {
    if (i > 0 && i % 4 == 0) expect += (i == 32) ? " \n" : " ";
    char h[3];
    std::snprintf(h, sizeof h, "%.2X", i);
    expect += h;
  }
  EXPECT_EQ(hex3, expect);
  EXPECT_EQ(std::count(hex3.begin(), hex3.end(), '\n'), 1);
  EXPECT_EQ(dump("A\x01z ", 1), "A.z ");
  EXPECT_EQ(dump("A\x01z", 2), "41017A");
  EXPECT_EQ(dump("A\x01z", 4), "A.z");
  EXPECT_EQ(dump("", 2), "");
  // EBCDIC: "A" is 0xC1 once the session layer has installed its table.
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
  table[0xC1] = 'A';
  vldtest::ScopedHook ebcdic(pkSetEbcdicToAscii, table);
  EXPECT_EQ(dump("\xc1\x01", 0), "A.");
}

TEST(PkCrcDigits, DigestOfPasswordFileNames) {
  char out[9];
  EXPECT_STREQ(pkCrcDigits("NODE1", out), "97308507");
  std::mt19937 rng(11);
  for (int i = 0; i < 500; ++i) {
    std::string s(1 + rng() % 70, 'x');
    for (auto &c : s) c = static_cast<char>(1 + rng() % 255);
    pkCrcDigits(s.c_str(), out);
    ASSERT_EQ(std::strlen(out), 8u);
    ASSERT_EQ(std::string(out), digestModel(s)) << s;
  }
  // Only the first 64 bytes count.
  std::string a(64, 'N'), b = a + "tail";
  char outB[9];
  EXPECT_STREQ(pkCrcDigits(a.c_str(), out), pkCrcDigits(b.c_str(), outB));
}

TEST(PkUtf, Utf8AndUtf16AgreeWithOpenSslOnValidText) {
  std::mt19937 rng(5);
  for (int i = 0; i < 2000; ++i) {
    // Random code points of every length, no surrogates.
    std::vector<uint32_t> cps(1 + rng() % 20);
    for (auto &cp : cps) {
      do cp = rng() % 4 == 0 ? rng() % 0x80 : rng() % 0x110000;
      while (cp >= 0xD800 && cp <= 0xDFFF);
    }
    std::vector<uint8_t> utf8;
    for (uint32_t cp : cps) {
      unsigned char b[6];
      int n = UTF8_putc(b, sizeof b, cp);
      ASSERT_GT(n, 0);
      utf8.insert(utf8.end(), b, b + n);
    }
    std::vector<uint16_t> wide(cps.size() * 2);
    const uint8_t *s = utf8.data();
    uint16_t *t = wide.data();
    ASSERT_EQ(utf8ToUtf16(&s, utf8.data() + utf8.size(), &t, wide.data() + wide.size()), PK_UTF_OK);
    ASSERT_EQ(s, utf8.data() + utf8.size());
    std::vector<uint8_t> back(utf8.size());
    const uint16_t *ws = wide.data();
    uint8_t *bt = back.data();
    ASSERT_EQ(utf16ToUtf8(&ws, t, &bt, back.data() + back.size()), PK_UTF_OK);
    ASSERT_EQ(back, utf8);
  }
}

TEST(PkUtf, CutCharactersFullTargetsAndLenientForms) {
  // A three-byte character whose last byte is missing.
  const uint8_t euro[] = {'a', 0xE2, 0x82};
  const uint8_t *s = euro;
  uint16_t out[4];
  uint16_t *t = out;
  EXPECT_EQ(utf8ToUtf16(&s, euro + 3, &t, out + 4), PK_UTF_SOURCE_EXHAUSTED);
  EXPECT_EQ(s, euro + 1);
  EXPECT_EQ(t, out + 1);
  // A pair that does not fit leaves the cursor on its lead byte.
  const uint8_t smile[] = {0xF0, 0x9F, 0x98, 0x80};
  s = smile;
  t = out;
  EXPECT_EQ(utf8ToUtf16(&s, smile + 4, &t, out + 1), PK_UTF_TARGET_FULL);
  EXPECT_EQ(s, smile);
  // Beyond U+10FFFF: the replacement character.
  const uint8_t big[] = {0xF7, 0xBF, 0xBF, 0xBF};
  s = big;
  t = out;
  EXPECT_EQ(utf8ToUtf16(&s, big + 4, &t, out + 4), PK_UTF_OK);
  EXPECT_EQ(out[0], 0xFFFD);
  // A lone surrogate is written as its own three bytes; a code point only
  // when all its bytes fit.
  const uint16_t lone[] = {0xD800, u'x'};
  const uint16_t *ws = lone;
  uint8_t b[8];
  uint8_t *bt = b;
  EXPECT_EQ(utf16ToUtf8(&ws, lone + 2, &bt, b + 8), PK_UTF_OK);
  EXPECT_EQ(bt - b, 4);
  EXPECT_EQ(b[0], 0xED);
  ws = lone;
  bt = b;
  EXPECT_EQ(utf16ToUtf8(&ws, lone + 2, &bt, b + 2), PK_UTF_TARGET_FULL);
  EXPECT_EQ(ws, lone);
  EXPECT_EQ(bt, b);
}

TEST(PkDump, TraceDumpsGoThroughTheDumpModes) {
  std::string got;
  auto collect = [](const char *text, void *ctx) { *static_cast<std::string *>(ctx) += text; };
  pkTraceDump("AB\x01", 3, 1, collect, &got);
  EXPECT_EQ(got, "AB.");
  got.clear();
  std::string forty(40, '\x11');
  pkTraceDump(forty.data(), forty.size(), 3, collect, &got);
  EXPECT_EQ(got, dump(forty, 3));
  got.clear();
  pkTraceDump("x", 0, 2, collect, &got);
  EXPECT_EQ(got, "");
}

// The string-function vector: code-page choice, format setters, number
// formats, the string slots on the ANSI page, and the conversions between
// the OEM and ANSI pages.

#include "psstr.h"

#include "codepage.h"
#include "platsettings.h"
#include "testsupport.h"
#include "trace.h"
#include "vdmem.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

// Sets a test flag for the scope and clears it afterwards.
struct ScopedTestFlag {
  int slot;
  ScopedTestFlag(int s, int value) : slot(s) {
    trTestFlags[slot].on = 1;
    trTestFlags[slot].value = value;
  }
  ~ScopedTestFlag() {
    trTestFlags[slot].on = 0;
    trTestFlags[slot].value = 0;
  }
};

// The ANSI page for the scope, as VLDPLAT_CODEPAGE names it and as the
// vector has chosen it.
class ScopedAnsiPage {
 public:
  explicit ScopedAnsiPage(unsigned page) : page_(page), ansi_(psAnsiCodePage), oem_(psOemCodePage) {
    psSelectCodePage();
  }
  ~ScopedAnsiPage() {
    psAnsiCodePage = ansi_;
    psOemCodePage = oem_;
  }

 private:
  vldtest::ScopedCodePage page_;
  unsigned ansi_, oem_;
};

} // namespace

TEST(CodePageChoice, OemIsForcedTo850UnlessItEqualsAnsi) {
  EXPECT_EQ(psChooseOemPage(1252, 437), 850u);
  EXPECT_EQ(psChooseOemPage(1252, 850), 850u);
  EXPECT_EQ(psChooseOemPage(1250, 1250), 1250u);
  {
    ScopedAnsiPage page(1252);
    EXPECT_EQ(psSelectCodePage(), 3);
    EXPECT_EQ(psAnsiCodePage, 1252u);
    EXPECT_EQ(psOemCodePage, 850u);
  }
  // Without a setting (and in the C locale): UTF-8, the page of the host's
  // names, with the OEM page 850.
  ScopedAnsiPage none(0);
  EXPECT_EQ(psAnsiCodePage, 65001u);
  EXPECT_EQ(psOemCodePage, 850u);
}

TEST(StrVector, DateAndTimeSettersSetFormatAndSeparator) {
  NlsStrVector *v = psStrVector();
  struct DateCase { int code; const char *format; char sep; } dates[] = {
      {0, "%m/%d/%Y", '/'}, {1, "%m/%d/%Y", '/'}, {2, "%d-%m-%Y", '-'},
      {3, "%Y-%m-%d", '-'}, {4, "%d.%m.%Y", '.'}, {5, "%Y.%m.%d", '.'}};
  for (const auto &d : dates) {
    v->setDateFormat(v, d.code);
    EXPECT_STREQ(v->dateFormat, d.format);
    EXPECT_EQ(v->dateSep, d.sep);
  }
  v->setDateFormat(v, 9);  // unknown: the format stays
  EXPECT_STREQ(v->dateFormat, "%Y.%m.%d");

  v->setTimeFormat(v, 4);
  EXPECT_STREQ(v->timeFormat, "%I:%M:%S%p");
  EXPECT_EQ(v->timeSep, ':');
  EXPECT_STREQ(v->amString, "AM");
  EXPECT_STREQ(v->pmString, "PM");
  v->setTimeFormat(v, 2);
  EXPECT_EQ(v->timeSep, ',');
  EXPECT_STREQ(v->amString, "");
  v->setTimeFormat(v, 4);
  v->setTimeFormat(v, 7);  // unknown: format kept, AM and PM cleared first
  EXPECT_STREQ(v->timeFormat, "%I:%M:%S%p");
  EXPECT_STREQ(v->pmString, "");
  v->setTimeFormat(v, 1);
  v->setDateFormat(v, 1);
}

TEST(StrVector, NumberFormatsSetBothSeparators) {
  NlsStrVector *v = psStrVector();
  const char expect[7][2] = {{0, 0}, {',', '.'}, {',', ','}, {' ', ','}, {' ', '.'}, {'.', ','}, {'\'', ','}};
  for (int code = 1; code <= 6; ++code) {
    ASSERT_EQ(psSetNumberFormat(v, code), 0);
    EXPECT_EQ(v->thousandsSep, expect[code][0]);
    EXPECT_EQ(v->decimalPoint, expect[code][1]);
    EXPECT_EQ(v->decimalPoint2, expect[code][1]);
  }
  EXPECT_EQ(psSetNumberFormat(v, 0), -1);
  EXPECT_EQ(psSetNumberFormat(v, 7), -1);
  EXPECT_EQ(v->thousandsSep, '\'');
  EXPECT_EQ(0, psSetNumberFormat(v, 1));
}

TEST(StrVector, StringSlotsOnTheAnsiPage) {
  ScopedAnsiPage page(1252);
  NlsStrVector *v = psStrVector();
  EXPECT_EQ(v->strMode, 3);
  const char *s = "Ab\xe9z";  // é in 1252
  EXPECT_EQ(v->strLen(s), 4u);
  EXPECT_EQ(v->charCount(s), 4u);
  EXPECT_EQ(v->charCount(nullptr), 0u);
  EXPECT_EQ(v->strLenOrZero(nullptr), 0u);
  EXPECT_TRUE(v->isEmpty(nullptr));
  EXPECT_TRUE(v->isEmpty(""));
  EXPECT_FALSE(v->isEmpty(s));
  EXPECT_EQ(v->strChr(s, 0xE9), s + 2);
  EXPECT_EQ(v->strRChr("a\\b\\c", '\\'), std::string("\\c"));
  EXPECT_EQ(v->charNext(s), s + 1);
  EXPECT_EQ(v->charNext(""), nullptr);
  EXPECT_EQ(v->charPrev(s, s + 3), s + 2);
  EXPECT_EQ(v->charLen(s), 1);
  EXPECT_EQ(v->leadByteState(s, 2), 0);
  EXPECT_EQ(v->leadByteState(s, 256 + 2), 0);  // positions are 8-bit
  EXPECT_TRUE(v->isAllSingleByte(s));
  EXPECT_TRUE(v->isSpace(" "));
  EXPECT_FALSE(v->isSpace("x"));
  EXPECT_EQ(v->constZero(), 0);
  EXPECT_EQ(v->constMinusOne(), -1);

  char up[] = "Ab\xe9z\xff";
  v->strUpr(up);
  EXPECT_STREQ(up, "AB\xc9Z\x9f");
  v->strLwr(up);
  EXPECT_STREQ(up, "ab\xe9z\xff");
  EXPECT_EQ(v->strICmp("abc\xe9", "ABC\xc9"), 0);
  EXPECT_LT(v->strICmp("abc", "ABD"), 0);
  EXPECT_LT(v->strICmp("a_", "AB"), 0);  // '_' sorts before 'b' once lower-cased
  EXPECT_EQ(v->charUpper(0xE0), 0xC0);
  EXPECT_EQ(v->charLower('Q'), 'q');
  EXPECT_TRUE(v->isAlpha(0xC0));
  EXPECT_TRUE(v->isLower(0xE0));
  EXPECT_TRUE(v->isUpper('Q'));

  char *dup = v->strDup("copy me");
  ASSERT_NE(dup, nullptr);
  EXPECT_STREQ(dup, "copy me");
  vdmemFree(dup, __FILE__, __LINE__);
  EXPECT_EQ(v->strDup(nullptr), nullptr);
}

TEST(CodePageConversion, RepositoryTextsFromTheOemPage) {
  ScopedAnsiPage page(1252);
  char text[] = "caf\x82 \x9c";  // 850: é and £
  psConvertCodePage(text);
  EXPECT_STREQ(text, "caf\xe9 \xa3");
  {
    // Texts written in 1250: Ł has no place in 1252.
    ScopedTestFlag oem(TSF_OEMNLSREPOS, 1250);
    char t[] = "\x8a\xa3x";
    psConvertCodePage(t);
    EXPECT_STREQ(t, "\x8a?x");
  }
  {
    // Source and target the same page: nothing changes.
    ScopedTestFlag ansi(TSF_ANSINLSREPOS, 850);
    char t[] = "\x82";
    psConvertCodePage(t);
    EXPECT_STREQ(t, "\x82");
  }
}

TEST(CodePageConversion, OemAndAnsiCopiesAndLongTextsInPlace) {
  ScopedAnsiPage page(1252);
  char out[8] = "xxxxxxx";
  psOemToAnsi(out, "\x81\x82");  // 437: ü é
  EXPECT_STREQ(out, "\xfc\xe9");
  psAnsiToOem(out, "\xfc\xe9");
  EXPECT_STREQ(out, "\x81\x82");
  psOemToAnsi(nullptr, "a");
  psAnsiToOem(out, nullptr);
  EXPECT_STREQ(out, "\x81\x82");

  // Longer than any fixed work buffer: the whole text converts.
  std::string big(5000, '\xe9');
  psStrToOem(big.data());
  EXPECT_EQ(big, std::string(5000, '\x82'));
}

// The vector over UTF-8 names: characters are stepped whole, compared and
// changed in case by character; no slot splits a character or changes a
// byte inside one.
TEST(StrVector, StringSlotsStepAndFoldUtf8ByCharacter) {
  ScopedAnsiPage page(65001);
  NlsStrVector *v = psStrVector();
  const char *s = "\xc3\x9c" "b\xe2\x82\xac\xf0\x9f\x98\x80";  // Ü b € U+1F600
  EXPECT_EQ(v->strLen(s), 10u);
  EXPECT_EQ(v->charCount(s), 4u);
  EXPECT_EQ(v->charLen(s), 2);
  EXPECT_EQ(v->charNext(s), s + 2);
  EXPECT_EQ(v->charNext(s + 3), s + 6);
  EXPECT_EQ(v->charPrev(s, s + 6), s + 3);
  EXPECT_EQ(v->charPrev(s, s + 10), s + 6);
  EXPECT_FALSE(v->isAllSingleByte(s));
  EXPECT_TRUE(v->isAllSingleByte("plain"));
  EXPECT_EQ(v->leadByteState(s, 2), 0);  // 'b' starts a character
  EXPECT_EQ(v->leadByteState(s, 1), 2);  // inside Ü
  EXPECT_EQ(v->leadByteState(s, 4), 2);  // inside €
  // 0x9C is no character of its own: it is never found inside Ü.
  EXPECT_EQ(v->strChr(s, 0x9C), nullptr);
  EXPECT_EQ(v->strChr(s, 'b'), s + 2);

  struct Case {
    const char *lower, *upper;
  } cases[] = {{"über", "ÜBER"}, {"preis €", "PREIS €"}, {"日本語", "日本語"}, {"привет", "ПРИВЕТ"},
               {"ελληνικά", "ΕΛΛΗΝΙΚΆ"}, {"łódź", "ŁÓDŹ"}, {"ÿ 😀", "Ÿ 😀"}};
  for (const auto &c : cases) {
    std::string t = c.lower;
    v->strUpr(t.data());
    EXPECT_EQ(t, c.upper);
    v->strLwr(t.data());
    EXPECT_EQ(t, c.lower);
    EXPECT_EQ(v->strICmp(c.lower, c.upper), 0) << c.lower;
    // The case-run helpers of the core change the same characters.
    std::string run = c.lower;
    for (size_t i = 0; i < run.size();) i += static_cast<size_t>(psCaseChar(run.data() + i, run.size() - i, true));
    EXPECT_EQ(run, c.upper);
  }
  EXPECT_NE(v->strICmp("Über", "Ìber"), 0);  // C3 9C and C3 8C stay two names
  EXPECT_LT(v->strICmp("a_", "AB"), 0);
  // The single-byte slots leave bytes of multi-byte characters alone.
  EXPECT_EQ(v->charUpper(0x9C), 0x9C);
  EXPECT_EQ(v->charUpper(0xE6), 0xE6);
  EXPECT_EQ(v->charUpper('q'), 'Q');
  EXPECT_FALSE(v->isAlpha(0xC3));
  EXPECT_EQ(psCharCaseClass("ü", 2), PLAT_CASE_LOWER);
  EXPECT_EQ(psCharCaseClass("Ü", 2), PLAT_CASE_UPPER);
  EXPECT_EQ(psCharCaseClass("日", 3), PLAT_CASE_NONE);
}

// The vector on each double-byte page and on UTF-8: the character slots step
// over a trail byte that is a backslash or a letter in ASCII, never find a
// character inside another, and change the case of single-byte letters only.
TEST(StrVector, DoubleByteVectorsStepOverTrailBytes) {
  struct Case {
    unsigned page;
    const char *text;       // a double-byte character with trail 0x5C or 0x41, then "\x" or "a"
    size_t chars;           // characters in text
    const char *upper;      // text upper-cased
  } cases[] = {
      {932, "\x95\x5c\\x", 3, "\x95\x5c\\X"},       // 表 \ x
      {950, "\xb3\x5c\\x", 3, "\xb3\x5c\\X"},       // 許 \ x
      {949, "\x81\x41" "a\\x", 4, "\x81\x41" "A\\X"},  // 갂 a \ x
      {936, "\xd6\xd0\\x", 3, "\xd6\xd0\\X"},       // 中 \ x
      {65001, "\xc3\xbc\\x", 3, "\xc3\x9c\\X"},     // ü \ x
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.page);
    ScopedAnsiPage page(c.page);
    EXPECT_EQ(psAnsiCodePage, c.page);
    NlsStrVector *v = psStrVector();
    std::string t = c.text;
    const char *s = t.c_str();
    EXPECT_EQ(v->charCount(s), c.chars);
    EXPECT_EQ(v->charLen(s), 2);
    EXPECT_FALSE(v->isAllSingleByte(s));
    EXPECT_EQ(v->leadByteState(s, 0), c.page == 65001 ? 0 : 1);
    EXPECT_EQ(v->leadByteState(s, 1), 2);
    // The first backslash found is the real one, after the double-byte
    // character, never its trail byte.
    const char *slash = std::strchr(s + 2, '\\');
    EXPECT_EQ(v->strChr(s, '\\'), slash);
    EXPECT_EQ(v->strRChr(s, '\\'), slash);
    EXPECT_EQ(v->strCSpn(s, "\\"), static_cast<size_t>(slash - s));
    EXPECT_EQ(v->strPBrk(s, "\\A"), slash);  // in 949 the 0x41 of 갂 is no A
    EXPECT_EQ(v->strStr(s, "\\"), slash);
    EXPECT_EQ(v->charPrev(s, slash), c.page == 949 ? s + 2 : s);
    if (c.page == 949) {
      EXPECT_EQ(v->strChr(s, 'A'), nullptr);  // 0x41 is a trail byte here
    }
    std::string tok = c.text;
    char *first = v->strTok(tok.data(), "\\");
    EXPECT_EQ(std::string(first), std::string(c.text, static_cast<size_t>(slash - s)));
    EXPECT_STREQ(v->strTok(nullptr, "\\"), "x");
    EXPECT_EQ(v->strTok(nullptr, "\\"), nullptr);

    std::string up = c.text;
    v->strUpr(up.data());
    EXPECT_EQ(up, c.upper);
    v->strLwr(up.data());
    EXPECT_EQ(up, c.text);
    EXPECT_EQ(v->strICmp(c.text, c.upper), 0);
  }
}

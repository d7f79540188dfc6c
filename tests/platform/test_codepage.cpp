// Code-page tables and conversions, checked byte by byte against the C
// library's iconv as an independent reference, the character classes and
// case of the ANSI page, and the character-wise stepping, case and order of
// multi-byte names.

#include "foldletters.h"
#include "platsettings.h"
#include "testsupport.h"
#include "winapi.h"

#include <cstring>
#include <gtest/gtest.h>
#include <iconv.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using vldtest::ScopedCodePage;

// The character iconv gives for one byte of the page, or -1 when iconv
// holds the byte undefined.
long iconvChar(const char *page, unsigned char byte) {
  iconv_t cd = iconv_open("UTF-16LE", page);
  if (cd == reinterpret_cast<iconv_t>(-1)) return -2;
  char in[1] = {static_cast<char>(byte)};
  unsigned char out[8] = {};
  char *ip = in, *op = reinterpret_cast<char *>(out);
  size_t il = 1, ol = sizeof out;
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1) || sizeof out - ol != 2) return -1;
  return out[0] | (out[1] << 8);
}

struct Page {
  UINT cp;
  const char *iconvName;
};

const Page kPages[] = {{1252, "CP1252"}, {1250, "CP1250"}, {850, "CP850"}, {437, "CP437"}};

} // namespace

TEST(CodePageTables, EveryByteMatchesIconvAndRoundTrips) {
  for (const auto &p : kPages) {
    for (int b = 0x20; b < 0x100; ++b) {
      if (b == 0x7F) continue;
      char in[2] = {static_cast<char>(b), 0};
      WCHAR w[2] = {};
      ASSERT_EQ(MultiByteToWideChar(p.cp, 0, in, 1, w, 2), 1);
      long ref = iconvChar(p.iconvName, static_cast<unsigned char>(b));
      ASSERT_NE(ref, -2) << p.iconvName;
      if (ref >= 0) {
        EXPECT_EQ(static_cast<long>(w[0]), ref) << "page " << p.cp << " byte " << std::hex << b;
      } else {
        // Undefined in the page: kept as the C1 control of the same value.
        EXPECT_EQ(w[0], static_cast<WCHAR>(b)) << "page " << p.cp << " byte " << std::hex << b;
      }
      char back[2] = {};
      BOOL usedDefault = TRUE;
      ASSERT_EQ(WideCharToMultiByte(p.cp, 0, w, 1, back, 2, nullptr, &usedDefault), 1);
      EXPECT_EQ(static_cast<unsigned char>(back[0]), b);
      EXPECT_FALSE(usedDefault);
    }
  }
}

TEST(CodePageConversion, SizesTerminatorsAndMissingCharacters) {
  // -1 takes the terminator along; a zero size asks for the size.
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, nullptr, 0), 4);
  WCHAR w[4];
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, w, 4), 4);
  EXPECT_EQ(w[3], 0);
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, w, 3), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(MultiByteToWideChar(12345, 0, "abc", -1, w, 4), 0);  // no such page
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // The euro sign exists in 1252 but not in 850: the default character.
  const WCHAR euro[] = {0x20AC, u'x', 0};
  char out[4] = {};
  BOOL usedDefault = FALSE;
  EXPECT_EQ(WideCharToMultiByte(850, 0, euro, -1, out, 4, nullptr, &usedDefault), 3);
  EXPECT_STREQ(out, "?x");
  EXPECT_TRUE(usedDefault);
  EXPECT_EQ(WideCharToMultiByte(1252, 0, euro, -1, out, 4, "#", &usedDefault), 3);
  EXPECT_EQ(static_cast<unsigned char>(out[0]), 0x80);
  EXPECT_FALSE(usedDefault);
}

TEST(CodePageConversion, Utf8BothWaysWithSurrogatePairs) {
  const char *text = "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";  // A é € U+1F600
  WCHAR w[8] = {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, w, 8);
  ASSERT_EQ(n, 6);
  EXPECT_EQ(w[1], 0x00E9);
  EXPECT_EQ(w[2], 0x20AC);
  EXPECT_EQ(w[3], 0xD83D);
  EXPECT_EQ(w[4], 0xDE00);
  char back[16] = {};
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, w, -1, back, 16, nullptr, nullptr), 11);
  EXPECT_STREQ(back, text);
  // A broken sequence is refused when asked, replaced otherwise.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xc3", 2, w, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\xc3", 2, w, 8), 2);
  EXPECT_EQ(w[1], 0xFFFD);
}

TEST(CodePageConversion, OemAndAnsiPagesConvertInPlace) {
  ScopedCodePage page(1252);
  // 437 "Ç ü é" and a box-drawing line; 1252 has no box drawing.
  char buf[] = "\x80\x81\x82\xc4";
  ASSERT_TRUE(OemToCharBuffA(buf, buf, 4));
  EXPECT_EQ(std::string(buf), std::string("\xc7\xfc\xe9?"));
  ASSERT_TRUE(CharToOemBuffA(buf, buf, 3));
  EXPECT_EQ(std::string(buf, 3), std::string("\x80\x81\x82"));
  EXPECT_FALSE(IsDBCSLeadByte(0x81));
}

TEST(CodePageChoice, TheSettingNamesTheAnsiPageElseUtf8) {
  {
    ScopedCodePage page(1252);
    EXPECT_EQ(GetACP(), 1252u);
    EXPECT_EQ(GetOEMCP(), 437u);
  }
  {
    // A page without a table here is not taken.
    ScopedCodePage page(12345);
    EXPECT_EQ(GetACP(), CP_UTF8);
  }
  // Without the setting, the locale's character set, and UTF-8 for the C
  // locale: the page the host's names are kept in.
  vldtest::ScopedEnv noSetting("VLDPLAT_CODEPAGE", "");
  platReloadSettings();
  EXPECT_EQ(GetACP(), CP_UTF8);
  EXPECT_EQ(GetOEMCP(), 437u);
  EXPECT_TRUE(IsValidCodePage(CP_ACP));
}

TEST(CodePageCharacters, ClassesAndCaseOfTheAnsiPage) {
  ScopedCodePage page(1252);
  struct Case {
    unsigned char ch;
    bool alpha, lower, upper;
    unsigned char up, low;
  } cases[] = {
      {'a', true, true, false, 'A', 'a'},
      {'Z', true, false, true, 'Z', 'z'},
      {'5', false, false, false, '5', '5'},
      {0xE9, true, true, false, 0xC9, 0xE9},   // é
      {0xC9, true, false, true, 0xC9, 0xE9},   // É
      {0xFF, true, true, false, 0x9F, 0xFF},   // ÿ and Ÿ
      {0x9A, true, true, false, 0x8A, 0x9A},   // š and Š
      {0xDF, true, true, false, 0xDF, 0xDF},   // ß has no capital here
      {0xD7, false, false, false, 0xD7, 0xD7}, // ×
      {0xA9, false, false, false, 0xA9, 0xA9}, // ©
  };
  for (const auto &c : cases) {
    char ch = static_cast<char>(c.ch);
    EXPECT_EQ(!!IsCharAlphaA(ch), c.alpha) << std::hex << int(c.ch);
    EXPECT_EQ(!!IsCharLowerA(ch), c.lower) << std::hex << int(c.ch);
    EXPECT_EQ(!!IsCharUpperA(ch), c.upper) << std::hex << int(c.ch);
    char s[2] = {ch, 0};
    CharUpperA(s);
    EXPECT_EQ(static_cast<unsigned char>(s[0]), c.up) << std::hex << int(c.ch);
    CharLowerA(s);
    EXPECT_EQ(static_cast<unsigned char>(s[0]), c.low) << std::hex << int(c.ch);
  }
  // One character passed in the pointer itself.
  auto single = reinterpret_cast<uintptr_t>(CharUpperA(reinterpret_cast<LPSTR>(uintptr_t{0xE0})));
  EXPECT_EQ(single, 0xC0u);
  // A page other than the machine's: 1250's ł and Ł.
  EXPECT_EQ(platCharUpper(1250, 0xB3), 0xA3);
  EXPECT_EQ(platCharLower(1250, 0xA3), 0xB3);
}

// Names in UTF-8 change case by character: the letters of Latin-1, Latin
// Extended, Greek and Cyrillic take their partner, every other character
// (CJK, symbols, emoji, a byte that is no character) keeps its bytes. Each
// case holds a name whose UTF-8 bytes hold a lower-case letter of 1252
// (0x9C in Ü, 0xAC in €, 0xE6 in 日 ...), which a byte-wise rule changed.
TEST(CodePageUtf8, NamesChangeCaseByCharacter) {
  ScopedCodePage page(CP_UTF8);
  struct Case {
    const char *lower, *upper;
  } cases[] = {
      {"\\über\\ärger.txt", "\\ÜBER\\ÄRGER.TXT"},
      {"ünïcödé", "ÜNÏCÖDÉ"},
      {"ÿes", "ŸES"},
      {"łódź œuvre šťžľ", "ŁÓDŹ ŒUVRE ŠŤŽĽ"},
      {"ελληνικά ω", "ΕΛΛΗΝΙΚΆ Ω"},
      {"привет ёжик", "ПРИВЕТ ЁЖИК"},
      {"日本語 漢字かな", "日本語 漢字かな"},
      {"preis € 100 ‰", "PREIS € 100 ‰"},
      {"emoji 😀🎉", "EMOJI 😀🎉"},
  };
  for (const auto &c : cases) {
    std::string up = c.lower;
    CharUpperA(up.data());
    EXPECT_EQ(up, c.upper);
    std::string low = c.upper;
    CharLowerA(low.data());
    EXPECT_EQ(low, c.lower);
    EXPECT_EQ(platFoldCase(CP_UTF8, c.lower, std::strlen(c.lower), true), c.upper);
    EXPECT_EQ(platCompareNoCase(CP_UTF8, c.lower, c.upper), 0) << c.lower;
  }
  // Characters whose partner has another length or does not lead back keep
  // their case: dotless i, long s, sharp s, the Kelvin sign, final sigma.
  for (const char *kept : {"ı", "ſ", "ß", "\xe2\x84\xaa", "ς"}) {
    std::string s = kept;
    CharUpperA(s.data());
    EXPECT_EQ(s, kept);
    CharLowerA(s.data());
    EXPECT_EQ(s, kept);
  }
  // Bytes that are no character keep their value, however they look in 1252;
  // the characters around them still change.
  struct Broken {
    const char *text, *upper;
  } broken[] = {{"\x9c\x9a\x9e", "\x9c\x9a\x9e"},
                {"a\xc3", "A\xc3"},
                {"\xe6\x97", "\xe6\x97"},
                {"\xf0\x9f\x98x", "\xf0\x9f\x98X"},
                {"\xc3\xc3\xbc", "\xc3\xc3\x9c"}};
  for (const auto &b : broken) {
    std::string s = b.text;
    CharUpperA(s.data());
    EXPECT_EQ(s, b.upper);
    EXPECT_EQ(platFoldCase(CP_UTF8, b.text, std::strlen(b.text), true), b.upper);
  }
  // A whole name folds as its characters do one by one, every ASCII byte
  // among them.
  std::string ascii;
  for (int c = 1; c < 0x80; ++c) ascii += static_cast<char>(c);
  ascii += "\\ÄrGeR";
  for (const bool upper : {true, false}) {
    std::string each = ascii;
    for (size_t i = 0; i < each.size();)
      i += static_cast<size_t>(platCharCase(CP_UTF8, each.data() + i, each.size() - i, upper));
    EXPECT_EQ(platFoldCase(CP_UTF8, ascii.data(), ascii.size(), upper), each);
  }
}

// The fold names are compared in joins the letters a case-blind compare on
// Windows takes as one although their upper case does not lead back to
// them (final sigma, the micro sign, the Greek symbol forms, the title-case
// digraphs, the long s with dot); the case change that names are stored in
// keeps them, so each name still comes back in its own bytes.
TEST(CodePageUtf8, TheFoldOfNamesJoinsLettersWhoseUpperCaseDoesNotLeadBack) {
  for (const vldtest::JoinedLetter &j : vldtest::kJoinedLetters) {
    SCOPED_TRACE(j.odd);
    const std::string a = std::string("Σίσυφο") + j.odd + ".txt", b = std::string("σΊΣΥΦΟ") + j.lower + ".TXT",
                      c = std::string("ΣΊΣΥΦΟ") + j.upper + ".txt";
    EXPECT_EQ(platCompareNoCase(CP_UTF8, a.c_str(), b.c_str()), 0);
    EXPECT_EQ(platCompareNoCase(CP_UTF8, b.c_str(), c.c_str()), 0);
    EXPECT_EQ(platCompareNoCase(CP_UTF8, c.c_str(), a.c_str()), 0);
    for (const bool upper : {true, false}) {
      EXPECT_EQ(platFoldCase(CP_UTF8, a.data(), a.size(), upper), platFoldCase(CP_UTF8, c.data(), c.size(), upper));
      EXPECT_EQ(platFoldCase(CP_UTF8, a.data(), a.size(), upper).size(), a.size());
    }
    // Stored upper-cased, the letter keeps its bytes; the others change.
    std::string stored = j.odd;
    CharUpperA(stored.data());
    EXPECT_EQ(stored, j.odd);
    std::string one = j.odd;
    EXPECT_EQ(platCharFold(CP_UTF8, one.data(), one.size()), static_cast<int>(one.size()));
    EXPECT_EQ(one, j.upper);
  }
  // Partners of another length stay apart, as does a name that differs.
  for (const auto &[x, y] : std::vector<std::pair<const char *, const char *>>{
           {"ı", "i"}, {"ſ", "s"}, {"\xe2\x84\xaa", "k"}, {"ß", "ss"}, {"σ", "ο"}}) {
    EXPECT_NE(platCompareNoCase(CP_UTF8, x, y), 0) << x << " " << y;
  }
  // The order of names stays that of their lower case.
  EXPECT_LT(platCompareNoCase(CP_UTF8, "_", "ς"), 0);
  EXPECT_LT(platCompareNoCase(CP_UTF8, "σα", "ςβ"), 0);
}

TEST(CodePageUtf8, CharactersAreSteppedWholeAndClassed) {
  struct Case {
    const char *text;
    int length;
    int kind;
  } cases[] = {
      {"a", 1, PLAT_CASE_LOWER},         {"Z", 1, PLAT_CASE_UPPER},
      {"1", 1, PLAT_CASE_NONE},          {"ü", 2, PLAT_CASE_LOWER},
      {"Ü", 2, PLAT_CASE_UPPER},         {"Ω", 2, PLAT_CASE_UPPER},
      {"ж", 2, PLAT_CASE_LOWER},         {"日", 3, PLAT_CASE_NONE},
      {"€", 3, PLAT_CASE_NONE},          {"😀", 4, PLAT_CASE_NONE},
      {"\xc3", 1, PLAT_CASE_NONE},       {"\x9c", 1, PLAT_CASE_NONE},
      {"\xe2\x82", 1, PLAT_CASE_NONE},   {"\xed\xa0\x80", 1, PLAT_CASE_NONE},  // a surrogate
  };
  for (const auto &c : cases) {
    EXPECT_EQ(platCharLength(CP_UTF8, c.text, std::strlen(c.text)), c.length) << c.text;
    EXPECT_EQ(platCharCaseClass(CP_UTF8, c.text, std::strlen(c.text)), c.kind) << c.text;
  }
  // Never a byte past the length given, nor past the terminator.
  EXPECT_EQ(platCharLength(CP_UTF8, "ü", 1), 1);
  EXPECT_EQ(platCharLength(CP_UTF8, "", 4), 1);
  EXPECT_TRUE(platIsMultiBytePage(CP_UTF8));
  EXPECT_FALSE(platIsMultiBytePage(1252));
}

TEST(CodePageUtf8, OrderWithoutCaseComparesCharacters) {
  struct Case {
    const char *a, *b;
    int sign;
  } cases[] = {
      {"Über", "üBER", 0},  {"Über", "Ìber", 1},     // C3 9C and C3 8C are two names
      {"abc", "ABD", -1},   {"Ärger", "ärger", 0},
      {"日本", "日本語", -1}, {"_", "a", -1},          // lower-cased: '_' before the letters
      {"ß", "SS", 1},       {"Ω", "ω", 0},
      // A common ASCII start, then characters of more bytes on either side.
      {"Dir\\Über", "dIR\\über", 0}, {"ab", "abÜ", -1},
      {"abÜ", "ABü", 0},              {"a~", "aÜ", -1},
      {"aZ", "az€", -1},              {"A", "", 1},
      {"x日本", "X日本語", -1},          {"Name.TXT", "name.txt", 0},
  };
  for (const auto &c : cases) {
    const int r = platCompareNoCase(CP_UTF8, c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " " << c.b;
    const int back = platCompareNoCase(CP_UTF8, c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " " << c.a;
  }
  // The classes of single bytes do not make letters of UTF-8's lead bytes.
  ScopedCodePage page(CP_UTF8);
  EXPECT_FALSE(IsCharAlphaA(static_cast<CHAR>(0xC3)));
  EXPECT_FALSE(IsCharLowerA(static_cast<CHAR>(0xE9)));
  EXPECT_TRUE(IsCharAlphaA('q'));
}

// The double-byte pages and UTF-8 over one table of texts: every byte
// sequence below is the page's own spelling of the text (the trail bytes
// 0x5C and 0x41 are a backslash and an 'A' in ASCII). Conversion both ways,
// character lengths, lead bytes, case (only single-byte letters change in a
// double-byte page; a trail byte never does) and order without case.
struct MultiByteCase {
  UINT page;
  std::string bytes;       // the text in the page, ending in "ab"
  std::u16string text;     // the same in UTF-16
  std::vector<int> lengths;  // bytes of each character
};

const MultiByteCase kMultiByte[] = {
    {932, "\x95\x5c\x83\x5c\x93\xfa\xb1" "ab", u"表ソ日ｱab", {2, 2, 2, 1, 1, 1}},
    {936, "\xd6\xd0\xce\xc4" "ab", u"中文ab", {2, 2, 1, 1}},
    {949, "\xc7\xd1\xb1\xb9\x81\x41" "ab", u"한국갂ab", {2, 2, 2, 1, 1}},
    {950, "\xa4\xa4\xa4\xe5\xb3\x5c\xa5\x5c" "ab", u"中文許功ab", {2, 2, 2, 2, 1, 1}},
    {CP_UTF8, "\xe6\x97\xa5\xc3\xbc\xe2\x82\xac" "ab", u"日ü€ab", {3, 2, 3, 1, 1}},
};

TEST(CodePageMultiByte, ConversionBothWaysAndCharacterLengths) {
  for (const MultiByteCase &c : kMultiByte) {
    SCOPED_TRACE(c.page);
    ASSERT_TRUE(IsValidCodePage(c.page));
    std::u16string wide(c.bytes.size() + 1, u'\0');
    const int units = MultiByteToWideChar(c.page, MB_ERR_INVALID_CHARS, c.bytes.data(), static_cast<int>(c.bytes.size()),
                                          wide.data(), static_cast<int>(wide.size()));
    ASSERT_EQ(units, static_cast<int>(c.text.size()));
    wide.resize(static_cast<size_t>(units));
    EXPECT_TRUE(wide == c.text);
    std::string back(c.bytes.size() + 4, '\0');
    const int n = WideCharToMultiByte(c.page, 0, c.text.data(), static_cast<int>(c.text.size()), back.data(),
                                      static_cast<int>(back.size()), nullptr, nullptr);
    ASSERT_EQ(n, static_cast<int>(c.bytes.size()));
    back.resize(static_cast<size_t>(n));
    EXPECT_EQ(back, c.bytes);

    size_t at = 0;
    for (int len : c.lengths) {
      EXPECT_EQ(platCharLength(c.page, c.bytes.data() + at, c.bytes.size() - at), len) << "at " << at;
      EXPECT_EQ(!!IsDBCSLeadByteEx(c.page, static_cast<BYTE>(c.bytes[at])), len == 2 && c.page != CP_UTF8) << at;
      at += static_cast<size_t>(len);
    }
    EXPECT_EQ(at, c.bytes.size());
    // A lead byte cut off from its trail is one byte.
    if (c.page != CP_UTF8) {
      EXPECT_EQ(platCharLength(c.page, c.bytes.data(), 1), 1);
    }
  }
  // A character a page lacks becomes the default character.
  char out[4] = {};
  BOOL usedDefault = FALSE;
  EXPECT_EQ(WideCharToMultiByte(936, 0, u"한", 1, out, sizeof out, nullptr, &usedDefault), 1);
  EXPECT_EQ(out[0], '?');
  EXPECT_TRUE(usedDefault);
  // A lead byte at the end of the text is refused when asked.
  WCHAR w[4];
  EXPECT_EQ(MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, "a\x95", 2, w, 4), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

TEST(CodePageMultiByte, CaseAndOrderLeaveDoubleByteCharactersWhole) {
  for (const MultiByteCase &c : kMultiByte) {
    SCOPED_TRACE(c.page);
    ScopedCodePage page(c.page);
    EXPECT_EQ(GetACP(), c.page);
    const std::string head = c.bytes.substr(0, c.bytes.size() - 2);
    std::string up = c.bytes;
    CharUpperBuffA(up.data(), static_cast<DWORD>(up.size()));
    std::string expectUp = head + "AB";
    if (c.page == CP_UTF8) expectUp = "\xe6\x97\xa5\xc3\x9c\xe2\x82\xac" "AB";  // ü has a capital
    EXPECT_EQ(up, expectUp);
    std::string low = up;
    CharLowerBuffA(low.data(), static_cast<DWORD>(low.size()));
    EXPECT_EQ(low, c.bytes);  // the trail bytes 0x5C and 0x41 stay as they are
    EXPECT_EQ(platCompareNoCase(c.page, c.bytes.c_str(), up.c_str()), 0);
    EXPECT_NE(platCompareNoCase(c.page, c.bytes.c_str(), (head + "ac").c_str()), 0);
    for (size_t at = 0; at < head.size();) {
      EXPECT_EQ(platCharCaseClass(c.page, head.data() + at, head.size() - at), c.page == CP_UTF8 && at == 3
                                                                                  ? PLAT_CASE_LOWER
                                                                                  : PLAT_CASE_NONE)
          << at;
      at += static_cast<size_t>(platCharLength(c.page, head.data() + at, head.size() - at));
    }
    EXPECT_EQ(IsDBCSLeadByte(static_cast<BYTE>(c.bytes[0])), c.page != CP_UTF8 ? TRUE : FALSE);
  }
}

// Path separators are found where they stand between characters, never as
// the second byte of a double-byte character ("\\" in Shift-JIS and Big5),
// searching forward from any point and backward, in every page; a set of
// bytes above ASCII is matched by whole characters of a single-byte page.
TEST(CodePageMultiByte, SeparatorsAreFoundBetweenCharactersOnly) {
  for (const MultiByteCase &c : kMultiByte) {
    SCOPED_TRACE(c.page);
    ScopedCodePage page(c.page);
    const std::string path = "\\" + c.bytes + "\\" + c.bytes + "/x";
    const size_t second = 1 + c.bytes.size(), third = second + 1 + c.bytes.size();
    EXPECT_EQ(platFindFirstOf(path, "\\/"), 0u);
    EXPECT_EQ(platFindFirstOf(path, "\\/", 1), second);
    EXPECT_EQ(platFindFirstOf(path, "\\", second + 1), std::string::npos);
    EXPECT_EQ(platFindFirstOf(path, "/", second + 1), third);
    EXPECT_EQ(platFindFirstOf(path, "\\/", path.size()), std::string::npos);
    EXPECT_EQ(platFindLastOf(path, "\\"), second);
    EXPECT_EQ(platFindLastOf(path, "\\/"), third);
    EXPECT_EQ(platFindLastOf(c.bytes, "\\/"), std::string::npos);
    EXPECT_EQ(platFindFirstOf(path, ":x/", 1), third);
    EXPECT_EQ(platFindLastOf(path, ":x/"), path.size() - 1);
  }
  ScopedCodePage page(1252);
  EXPECT_EQ(platFindFirstOf("a\xa7" "b\xa7", "\xa7"), 1u);
  EXPECT_EQ(platFindLastOf("a\xa7" "b\xa7", "\xa7"), 3u);
}

TEST(CodePageMultiByte, OemAndAnsiOfADoubleBytePageAreOnePage) {
  ScopedCodePage page(932);
  EXPECT_EQ(GetOEMCP(), 932u);
  char buf[] = "\x95\x5c\x83\x5c";
  ASSERT_TRUE(CharToOemBuffA(buf, buf, 4));
  EXPECT_EQ(std::string(buf), "\x95\x5c\x83\x5c");
}

// Each double-byte page leads with the bytes its own definition declares,
// also in the rows of user-defined characters that have no character here
// (949: 0xC9, 0xFE; 950: 0x81-0xA0, 0xFA-0xFE), so that a name holding such
// a character is stepped whole and its trail byte 0x5C is no separator.
TEST(CodePageMultiByte, LeadBytesAreEachPagesOwn) {
  struct Page {
    UINT page;
    std::vector<std::pair<int, int>> leads;
  } pages[] = {
      {932, {{0x81, 0x9F}, {0xE0, 0xFC}}},
      {936, {{0x81, 0xFE}}},
      {949, {{0x81, 0xFE}}},
      {950, {{0x81, 0xFE}}},
  };
  for (const Page &p : pages) {
    SCOPED_TRACE(p.page);
    for (int b = 0; b < 0x100; ++b) {
      bool lead = false;
      for (const auto &[first, last] : p.leads) lead = lead || (b >= first && b <= last);
      EXPECT_EQ(!!IsDBCSLeadByteEx(p.page, static_cast<BYTE>(b)), lead) << std::hex << b;
    }
  }
  ScopedCodePage page(950);
  const std::string path = "\\\x81\x5c" "a\\\xfa\x5c" "b\\c";  // user-defined characters ending in 0x5C
  EXPECT_EQ(platFindFirstOf(path, "\\", 1), 4u);
  EXPECT_EQ(platFindLastOf(path, "\\"), 8u);
  EXPECT_EQ(platCharLength(950, "\xfe\x5c", 2), 2);
}

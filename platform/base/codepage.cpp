// Code pages 1252, 1250, 850 and 437 as tables of the upper 128 bytes (the
// lower half is ASCII in all four), UTF-8, the conversions between them and
// UTF-16, and the character classes and case of the ANSI page. Case changes
// by character: a byte inside a multi-byte character is never changed by a
// single-byte rule. A character a page lacks is never invented: it becomes
// the default character.

#include "codepage.h"

#include "platsettings.h"
#include "winerr.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Bytes 0x80-0xFF of each page. 1252 and 1250 leave some bytes undefined;
// those map to the C1 control of the same value, as Windows does, so that
// every byte survives a round trip.
const WCHAR kCp1252[128] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,  // A0
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,  // A8
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,  // B8
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,  // C0
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,  // C8
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,  // D0
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,  // D8
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,  // E0
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,  // E8
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,  // F0
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,  // F8
};

const WCHAR kCp1250[128] = {
    0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x0088, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,  // 98
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,  // A0
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,  // A8
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,  // B8
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,  // C0
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,  // C8
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,  // D0
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,  // D8
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,  // E0
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,  // E8
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,  // F0
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,  // F8
};

const WCHAR kCp437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

const WCHAR kCp850[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,  // B0
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,  // C8
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,  // D0
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,  // D8
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,  // E0
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,  // E8
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,  // F0
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,  // F8
};

UINT resolvePage(UINT cp) {
  if (cp == CP_ACP) return GetACP();
  if (cp == CP_OEMCP) return GetOEMCP();
  return cp;
}

const WCHAR *tableOf(UINT cp) {
  switch (resolvePage(cp)) {
  case 1252: return kCp1252;
  case 1250: return kCp1250;
  case 850: return kCp850;
  case 437: return kCp437;
  default: return nullptr;
  }
}

// ---- double-byte pages ----------------------------------------------------
//
// Code pages 932 (Japanese), 936 (Simplified Chinese), 949 (Korean) and 950
// (Traditional Chinese): which bytes lead a two-byte character, from the
// table below, and the character of every single byte and of every lead and
// trail byte pair, with the reverse map, read from the C library's iconv
// when a page is first used.
//
// The lead bytes are each page's own definition, the ranges its code-page
// information declares, and this table is the authority for them: a text
// is stepped by them whether or not a pair has a character. The C library's
// converters leave out rows of user-defined characters (for 949 the rows
// 0xC9 and 0xFE, for 950 0x81-0xA0 and 0xFA-0xFE), which the page's own
// programs step as two-byte characters all the same; a byte the converter
// holds incomplete outside these ranges does not lead.
struct LeadRange {
  unsigned char first, last;
};
constexpr LeadRange kLead932[] = {{0x81, 0x9F}, {0xE0, 0xFC}};
constexpr LeadRange kLead936[] = {{0x81, 0xFE}};
constexpr LeadRange kLead949[] = {{0x81, 0xFE}};
constexpr LeadRange kLead950[] = {{0x81, 0xFE}};

bool definedLead(UINT page, int b) {
  auto in = [b](const auto &ranges) {
    for (const LeadRange &r : ranges)
      if (b >= r.first && b <= r.last) return true;
    return false;
  };
  switch (page) {
  case 932: return in(kLead932);
  case 936: return in(kLead936);
  case 949: return in(kLead949);
  case 950: return in(kLead950);
  default: return false;
  }
}
struct DbcsPage {
  bool ready = false;
  bool lead[256] = {};
  WCHAR single[256] = {};                       // 0: no character
  std::vector<WCHAR> pairs;                     // (lead - 0x80) * 256 + trail; 0: none
  std::unordered_map<WCHAR, uint16_t> reverse;  // character -> byte, or lead << 8 | trail
};

const char *iconvNameOf(UINT page) {
  switch (page) {
  case 932: return "CP932";
  case 936: return "CP936";
  case 949: return "CP949";
  case 950: return "CP950";
  default: return nullptr;
  }
}

// One conversion through iconv: the UTF-16 unit of the bytes, 0 when they
// are no (single BMP) character.
WCHAR iconvUnit(iconv_t cd, const char *bytes, size_t n) {
  char in[2] = {bytes[0], n > 1 ? bytes[1] : '\0'};
  unsigned char out[8] = {};
  char *ip = in, *op = reinterpret_cast<char *>(out);
  size_t il = n, ol = sizeof out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  const size_t r = iconv(cd, &ip, &il, &op, &ol);
  if (r == static_cast<size_t>(-1) || sizeof out - ol != 2 || il != 0) return 0;
  return static_cast<WCHAR>(out[0] | (out[1] << 8));
}

const DbcsPage *dbcsOf(UINT page) {
  static DbcsPage pages[4];
  static std::once_flag once[4];
  const int slot = page == 932 ? 0 : page == 936 ? 1 : page == 949 ? 2 : page == 950 ? 3 : -1;
  if (slot < 0) return nullptr;
  std::call_once(once[slot], [&] {
    DbcsPage &d = pages[slot];
    iconv_t cd = iconv_open("UTF-16LE", iconvNameOf(page));
    if (cd == reinterpret_cast<iconv_t>(-1)) return;
    d.pairs.assign(128 * 256, 0);
    for (int b = 0; b < 256; ++b) {
      const char one = static_cast<char>(b);
      d.lead[b] = definedLead(page, b);
      d.single[b] = b == 0 || d.lead[b] ? 0 : iconvUnit(cd, &one, 1);
    }
    for (int b = 0x80; b < 256; ++b) {
      if (!d.lead[b]) continue;
      for (int t = 0x40; t < 256; ++t) {
        const char two[2] = {static_cast<char>(b), static_cast<char>(t)};
        d.pairs[static_cast<size_t>((b - 0x80) * 256 + t)] = iconvUnit(cd, two, 2);
      }
    }
    iconv_close(cd);
    // The reverse map keeps the first bytes of a character that several
    // byte sequences give.
    for (int b = 0x80; b < 256; ++b)
      if (d.single[b]) d.reverse.emplace(d.single[b], static_cast<uint16_t>(b));
    for (size_t i = 0; i < d.pairs.size(); ++i)
      if (d.pairs[i]) d.reverse.emplace(d.pairs[i], static_cast<uint16_t>(((i / 256 + 0x80) << 8) | (i % 256)));
    d.ready = true;
  });
  return pages[slot].ready ? &pages[slot] : nullptr;
}

// Upper and lower case of the letters the four pages hold: Latin-1,
// Latin Extended-A and basic Greek.
WCHAR unicodeUpper(WCHAR c) {
  if (c >= u'a' && c <= u'z') return static_cast<WCHAR>(c - 32);
  if (c >= 0x00E0 && c <= 0x00FE && c != 0x00F7) return static_cast<WCHAR>(c - 32);
  if (c == 0x00FF) return 0x0178;
  if (c >= 0x0100 && c <= 0x0137 && c != 0x0130 && c != 0x0131) return c & 1 ? c - 1 : c;
  if (c >= 0x0139 && c <= 0x0148) return c & 1 ? c : c - 1;
  if (c >= 0x014A && c <= 0x0177) return c & 1 ? c - 1 : c;
  if (c >= 0x0179 && c <= 0x017E) return c & 1 ? c : c - 1;
  if (c >= 0x03B1 && c <= 0x03C9 && c != 0x03C2) return static_cast<WCHAR>(c - 32);
  if (c == 0x03C2) return 0x03A3;
  return c;
}

WCHAR unicodeLower(WCHAR c) {
  if (c >= u'A' && c <= u'Z') return static_cast<WCHAR>(c + 32);
  if (c >= 0x00C0 && c <= 0x00DE && c != 0x00D7) return static_cast<WCHAR>(c + 32);
  if (c == 0x0178) return 0x00FF;
  if (c >= 0x0100 && c <= 0x0137 && c != 0x0130 && c != 0x0131) return c & 1 ? c : c + 1;
  if (c >= 0x0139 && c <= 0x0148) return c & 1 ? c + 1 : c;
  if (c >= 0x014A && c <= 0x0177) return c & 1 ? c : c + 1;
  if (c >= 0x0179 && c <= 0x017E) return c & 1 ? c + 1 : c;
  if (c >= 0x0391 && c <= 0x03A9 && c != 0x03A2) return static_cast<WCHAR>(c + 32);
  return c;
}

bool unicodeAlpha(WCHAR c) {
  if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) return true;
  if (c == 0x00AA || c == 0x00B5 || c == 0x00BA) return true;
  if (c >= 0x00C0 && c <= 0x00FF) return c != 0x00D7 && c != 0x00F7;
  if (c >= 0x0100 && c <= 0x017F) return true;
  if (c == 0x0192 || c == 0x02C6 || c == 0x02C7) return true;
  if (c >= 0x0391 && c <= 0x03C9) return c != 0x03A2;
  return false;
}

// Lower-case letters without an upper-case partner still count as lower.
bool unicodeLowerCase(WCHAR c) {
  if (!unicodeAlpha(c)) return false;
  if (unicodeUpper(c) != c) return true;
  return c == 0x00DF || c == 0x00B5 || c == 0x0131 || c == 0x0138 || c == 0x0149 ||
         c == 0x0192;
}

bool unicodeUpperCase(WCHAR c) { return unicodeAlpha(c) && unicodeLower(c) != c; }

// Decodes one UTF-8 sequence at s (n bytes left). Returns the bytes used and
// the code point, or 0 for an invalid sequence (one byte is then skipped).
int decodeUtf8(const unsigned char *s, int n, uint32_t *cp) {
  unsigned char b = s[0];
  if (b < 0x80) {
    *cp = b;
    return 1;
  }
  int len;
  uint32_t v;
  if ((b & 0xE0) == 0xC0) {
    len = 2;
    v = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3;
    v = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4;
    v = b & 0x07;
  } else {
    return 0;
  }
  if (len > n) return 0;
  for (int i = 1; i < len; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    v = (v << 6) | (s[i] & 0x3F);
  }
  static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < kMin[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return len;
}

// The simple upper and lower case of a Unicode character, as the C
// library's UTF-8 locale knows them; the tables above where that locale is
// missing.
locale_t unicodeLocale() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

uint32_t mapUpper(uint32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 32 : c;
  if (locale_t l = unicodeLocale()) return static_cast<uint32_t>(towupper_l(static_cast<wint_t>(c), l));
  return c <= 0xFFFF ? unicodeUpper(static_cast<WCHAR>(c)) : c;
}

uint32_t mapLower(uint32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  if (locale_t l = unicodeLocale()) return static_cast<uint32_t>(towlower_l(static_cast<wint_t>(c), l));
  return c <= 0xFFFF ? unicodeLower(static_cast<WCHAR>(c)) : c;
}

int utf8Length(uint32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// A character's case partner, kept only where the two map onto each other
// and take the same number of bytes: a name changes case in place, and the
// other case always gives the name back (dotless i, long s, the Kelvin sign
// and their like keep their case).
uint32_t foldUpper(uint32_t c) {
  const uint32_t u = mapUpper(c);
  return u != c && mapLower(u) == c && utf8Length(u) == utf8Length(c) ? u : c;
}

uint32_t foldLower(uint32_t c) {
  const uint32_t l = mapLower(c);
  return l != c && mapUpper(l) == c && utf8Length(l) == utf8Length(c) ? l : c;
}

// A character's form in a comparison without regard to case: its upper
// case wherever that takes as many bytes, also where the upper case does not
// lead back to it. So final sigma, the micro sign, the Greek symbol forms
// and the title-case digraphs join their letters (ς, σ and Σ are one), as a
// case-blind compare of names on Windows joins them; a partner of another
// length (dotless i, long s, the Kelvin sign) stays apart.
uint32_t foldCompare(uint32_t c) {
  const uint32_t u = mapUpper(c);
  return utf8Length(u) == utf8Length(c) ? u : c;
}

void encodeUtf8(uint32_t c, char *out) {
  const int len = utf8Length(c);
  if (len == 1) {
    out[0] = static_cast<char>(c);
    return;
  }
  static const unsigned char kLead[5] = {0, 0, 0xC0, 0xE0, 0xF0};
  for (int i = len - 1; i > 0; --i) {
    out[i] = static_cast<char>(0x80 | (c & 0x3F));
    c >>= 6;
  }
  out[0] = static_cast<char>(kLead[len] | c);
}

// Decodes the character of a multi-byte page at p: its code point, or
// nothing for a byte that is no character by itself.
bool utf8At(const char *p, size_t avail, uint32_t *cp, int *len) {
  *len = decodeUtf8(reinterpret_cast<const unsigned char *>(p), static_cast<int>(avail > 4 ? 4 : avail), cp);
  if (*len) return true;
  *len = 1;
  return false;
}

// Unit count of a wide string, with its terminator when the caller passed -1.
int wideLength(LPCWSTR w, int n) {
  if (n >= 0) return n;
  int len = 0;
  while (w[len]) ++len;
  return len + 1;
}

// Hands a converted text to the caller: its length when cap is 0 (a size
// request), else the text copied into out.
template <typename Unit>
int storeUnits(const std::basic_string<Unit> &units, Unit *out, int cap) {
  int need = static_cast<int>(units.size());
  if (cap == 0) return need;
  if (cap < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, units.data(), units.size() * sizeof(Unit));
  return need;
}

// Converts length bytes from one page to another through Unicode. Between
// single-byte pages byte for byte; where either page is multi-byte the text
// is converted by character into at most length bytes (whole characters,
// the rest terminated), so that no character is split.
void convertPages(UINT from, UINT to, LPCSTR src, LPSTR dst, DWORD length) {
  from = resolvePage(from);
  to = resolvePage(to);
  if (from == to) {
    if (dst != src) std::memmove(dst, src, length);
    return;
  }
  if (!platIsMultiBytePage(from) && !platIsMultiBytePage(to)) {
    for (DWORD i = 0; i < length; ++i) {
      WCHAR u = platCodePageToUnicode(from, static_cast<BYTE>(src[i]));
      int b = platUnicodeToCodePage(to, u);
      dst[i] = static_cast<char>(b < 0 ? '?' : b);
    }
    return;
  }
  if (length == 0) return;
  std::u16string wide(length + 1, u'\0');
  const int units = MultiByteToWideChar(from, 0, src, static_cast<int>(length), wide.data(), static_cast<int>(wide.size()));
  std::string out;
  for (int i = 0; i < units; ++i) {
    int take = wide[static_cast<size_t>(i)] >= 0xD800 && wide[static_cast<size_t>(i)] <= 0xDBFF && i + 1 < units ? 2 : 1;
    char piece[8];
    const int n = WideCharToMultiByte(to, 0, wide.data() + i, take, piece, sizeof piece, nullptr, nullptr);
    if (n <= 0 || out.size() + static_cast<size_t>(n) > length) break;
    out.append(piece, static_cast<size_t>(n));
    i += take - 1;
  }
  std::memcpy(dst, out.data(), out.size());
  if (out.size() < length) dst[out.size()] = '\0';
}

// A byte of 0x80 or above is no character by itself in a multi-byte page.
bool singleByteOfMultiBytePage(CHAR ch) {
  return static_cast<BYTE>(ch) >= 0x80 && platIsMultiBytePage(CP_ACP);
}

bool isSingleChar(LPSTR p) { return (reinterpret_cast<uintptr_t>(p) >> 16) == 0; }

} // namespace

namespace {

// The page a locale's character set names, or 0 for one without a page here.
UINT pageOfCodeset(std::string set) {
  for (char &c : set) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  std::string bare;
  for (char c : set)
    if (c != '-' && c != '_') bare.push_back(c);
  if (bare == "UTF8") return CP_UTF8;
  if (bare == "SHIFTJIS" || bare == "SJIS" || bare == "CP932" || bare == "WINDOWS31J") return 932;
  if (bare == "GBK" || bare == "GB2312" || bare == "CP936" || bare == "EUCCN") return 936;
  if (bare == "EUCKR" || bare == "CP949" || bare == "UHC") return 949;
  if (bare == "BIG5" || bare == "CP950" || bare == "BIG5HKSCS") return 950;
  if (bare == "CP1252" || bare == "ISO88591" || bare == "ISO885915") return 1252;
  if (bare == "CP1250" || bare == "ISO88592") return 1250;
  return 0;
}

// The character set of the user's locale (LC_ALL, LC_CTYPE, LANG), read
// without changing the process's own locale.
UINT localePage() {
  locale_t l = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (!l) return 0;
  const char *set = nl_langinfo_l(CODESET, l);
  const UINT page = set ? pageOfCodeset(set) : 0;
  freelocale(l);
  return page;
}

} // namespace

UINT platHostTextPage() {
  static const UINT fromLocale = localePage();
  return fromLocale;
}

// The page of names and texts on this host: the one VLDPLAT_CODEPAGE names,
// else the one of the user's locale, else UTF-8, in which the host's names
// are kept.
UINT GetACP() {
  // Kept until the settings are read again: the page is asked for at every
  // character a name is stepped by. The page and the reading of the settings
  // it was taken from are one word, so no caller sees the one of a reading
  // with the other of another; the reading is taken before the settings, so
  // a page is never labelled with a later reading than its own.
  constexpr unsigned kPageBits = 16;
  constexpr uint64_t kPageMask = (uint64_t{1} << kPageBits) - 1;
  static std::atomic<uint64_t> kept{0};  // reading << kPageBits | page; 0 = nothing kept
  const uint64_t generation = platSettingsGeneration();
  const uint64_t word = kept.load(std::memory_order_acquire);
  if (generation != 0 && word != 0 && (word >> kPageBits) == (generation & (~uint64_t{0} >> kPageBits)))
    return static_cast<UINT>(word & kPageMask);
  const uint32_t set = platSettings().codePage;
  UINT page = set && set != CP_ACP && set != CP_OEMCP && IsValidCodePage(set) ? set : 0;
  if (!page) {
    const UINT fromLocale = platHostTextPage();
    page = fromLocale ? fromLocale : CP_UTF8;
  }
  if (generation != 0 && page <= kPageMask) kept.store(generation << kPageBits | page, std::memory_order_release);
  return page;
}

// The OEM page of the ANSI page: the double-byte pages are their own OEM
// pages; every other gets 437, the console page of a US installation.
UINT GetOEMCP() {
  const UINT acp = GetACP();
  return platIsDbcsPage(acp) ? acp : 437;
}

bool platIsDbcsPage(UINT codePage) {
  const UINT page = resolvePage(codePage);
  return page == 932 || page == 936 || page == 949 || page == 950;
}

bool platIsMultiBytePage(UINT codePage) {
  const UINT page = resolvePage(codePage);
  return page == CP_UTF8 || platIsDbcsPage(page);
}

int platCharLength(UINT codePage, const char *p, size_t avail) {
  if (!p || avail == 0 || static_cast<unsigned char>(*p) < 0x80) return 1;
  const UINT page = resolvePage(codePage);
  if (page == CP_UTF8) {
    uint32_t cp = 0;
    int len = 1;
    static_cast<void>(utf8At(p, avail, &cp, &len));
    return len;
  }
  if (avail >= 2 && p[1] && IsDBCSLeadByteEx(page, static_cast<BYTE>(*p))) return 2;
  return 1;
}

int platCharCase(UINT codePage, char *p, size_t avail, bool upper) {
  if (!p || avail == 0 || !*p) return 1;
  const UINT page = resolvePage(codePage);
  if (page == CP_UTF8) {
    uint32_t cp = 0;
    int len = 1;
    if (!utf8At(p, avail, &cp, &len)) return len;
    const uint32_t to = upper ? foldUpper(cp) : foldLower(cp);
    if (to != cp) encodeUtf8(to, p);
    return len;
  }
  const int len = platCharLength(page, p, avail);
  if (len == 1) {
    const auto c = static_cast<BYTE>(*p);
    // A double-byte page has case in its single-byte letters only.
    if (platIsDbcsPage(page) && c >= 0x80) return 1;
    *p = static_cast<char>(upper ? platCharUpper(page, c) : platCharLower(page, c));
  }
  return len;
}

int platCharCaseClass(UINT codePage, const char *p, size_t avail) {
  if (!p || avail == 0 || !*p) return PLAT_CASE_NONE;
  char work[4];
  const int len = platCharLength(codePage, p, avail);
  std::memcpy(work, p, static_cast<size_t>(len));
  static_cast<void>(platCharCase(codePage, work, static_cast<size_t>(len), true));
  if (std::memcmp(work, p, static_cast<size_t>(len)) != 0) return PLAT_CASE_LOWER;
  static_cast<void>(platCharCase(codePage, work, static_cast<size_t>(len), false));
  if (std::memcmp(work, p, static_cast<size_t>(len)) != 0) return PLAT_CASE_UPPER;
  return PLAT_CASE_NONE;
}

int platCharFold(UINT codePage, char *p, size_t avail) {
  if (!p || avail == 0 || !*p) return 1;
  if (resolvePage(codePage) == CP_UTF8) {
    uint32_t cp = 0;
    int len = 1;
    if (!utf8At(p, avail, &cp, &len)) return len;
    const uint32_t to = foldCompare(cp);
    if (to != cp) encodeUtf8(to, p);
    return len;
  }
  // The other pages' letters all have partners of their own length that
  // lead back: their upper case is their compare form.
  return platCharCase(codePage, p, avail, true);
}

std::string platFoldCase(UINT codePage, const char *text, size_t length, bool upper) {
  std::string out(text ? text : "", text ? length : 0);
  // On a UTF-8 page a character of one byte is ASCII, whose letters fold
  // by themselves: the page is resolved once, not once per character.
  const bool utf8 = resolvePage(codePage) == CP_UTF8;
  for (size_t i = 0; i < out.size();) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (utf8 && c < 0x80) {
      if (upper ? c >= 'a' && c <= 'z' : c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c ^ 0x20);
      ++i;
      continue;
    }
    const size_t len = static_cast<size_t>(platCharFold(codePage, out.data() + i, out.size() - i));
    if (!upper) static_cast<void>(platCharCase(codePage, out.data() + i, len, false));
    i += len;
  }
  return out;
}

int platCompareNoCase(UINT codePage, const char *a, const char *b) {
  // On a UTF-8 page a byte below 0x80 is a character of its own that folds
  // by itself: the two names are compared in place while both are ASCII,
  // and only what follows (from a character boundary in both) is folded.
  if (resolvePage(codePage) == CP_UTF8) {
    for (;; ++a, ++b) {
      auto x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
      if (x >= 0x80 || y >= 0x80) break;
      if (x >= 'A' && x <= 'Z') x ^= 0x20;
      if (y >= 'A' && y <= 'Z') y ^= 0x20;
      if (x != y) return x < y ? -1 : 1;
      if (!x) return 0;
    }
  }
  const std::string fa = platFoldCase(codePage, a, std::strlen(a), false);
  const std::string fb = platFoldCase(codePage, b, std::strlen(b), false);
  const int r = std::memcmp(fa.data(), fb.data(), std::min(fa.size(), fb.size()));
  if (r) return r;
  return fa.size() < fb.size() ? -1 : fa.size() > fb.size() ? 1 : 0;
}

namespace {

// Whether a search byte by byte finds the set where a walk character by
// character does: a set of ASCII bytes in a page where no such byte is
// ever part of a longer character (single-byte pages, UTF-8). In a
// double-byte page a trail byte may be one of them ("\\" in Shift-JIS).
// Paths are searched for their separators several times per file.
bool bytesAreCharacters(UINT page, const char *set) {
  if (dbcsOf(resolvePage(page))) return false;
  for (const char *c = set; *c; ++c)
    if (static_cast<unsigned char>(*c) >= 0x80) return false;
  return true;
}

// The byte searches for sets of one or two bytes (a path's separators),
// which the general ones of the string class walk the set for at every
// byte of the text.
size_t firstByteOf(const std::string &s, const char *set, size_t pos) {
  const char *d = s.data();
  if (set[0] && !set[1]) {
    const void *at = pos < s.size() ? std::memchr(d + pos, set[0], s.size() - pos) : nullptr;
    return at ? static_cast<size_t>(static_cast<const char *>(at) - d) : std::string::npos;
  }
  if (set[0] && !set[2]) {
    for (size_t i = pos; i < s.size(); ++i)
      if (d[i] == set[0] || d[i] == set[1]) return i;
    return std::string::npos;
  }
  return s.find_first_of(set, pos);
}

size_t lastByteOf(const std::string &s, const char *set) {
  const char *d = s.data();
  if (set[0] && (!set[1] || !set[2])) {
    const char other = set[1] ? set[1] : set[0];
    for (size_t i = s.size(); i-- > 0;)
      if (d[i] == set[0] || d[i] == other) return i;
    return std::string::npos;
  }
  return s.find_last_of(set);
}

} // namespace

size_t platFindFirstOf(const std::string &s, const char *set, size_t pos) {
  const UINT page = GetACP();
  if (bytesAreCharacters(page, set)) return firstByteOf(s, set, pos);
  for (size_t i = pos; i < s.size(); i += static_cast<size_t>(platCharLength(page, s.data() + i, s.size() - i)))
    if (std::strchr(set, s[i]) && s[i]) return i;
  return std::string::npos;
}

size_t platFindLastOf(const std::string &s, const char *set) {
  if (bytesAreCharacters(GetACP(), set)) return lastByteOf(s, set);
  size_t last = std::string::npos;
  for (size_t i = platFindFirstOf(s, set); i != std::string::npos; i = platFindFirstOf(s, set, i + 1)) last = i;
  return last;
}

BOOL IsValidCodePage(UINT codePage) {
  const UINT page = resolvePage(codePage);
  return page == CP_UTF8 || tableOf(page) != nullptr || dbcsOf(page) != nullptr;
}

WCHAR platCodePageToUnicode(UINT codePage, BYTE ch) {
  if (ch < 0x80) return ch;
  if (const DbcsPage *d = dbcsOf(resolvePage(codePage))) return d->single[ch];
  const WCHAR *t = tableOf(codePage);
  return t ? t[ch - 0x80] : ch;
}

int platUnicodeToCodePage(UINT codePage, WCHAR ch) {
  if (ch < 0x80) return ch;
  if (const DbcsPage *d = dbcsOf(resolvePage(codePage))) {
    auto it = d->reverse.find(ch);
    return it != d->reverse.end() && it->second < 0x100 ? it->second : -1;
  }
  const WCHAR *t = tableOf(codePage);
  if (!t) return -1;
  for (int i = 0; i < 128; ++i)
    if (t[i] == ch) return 0x80 + i;
  return -1;
}

BYTE platCharUpper(UINT codePage, BYTE ch) {
  int b = platUnicodeToCodePage(codePage, unicodeUpper(platCodePageToUnicode(codePage, ch)));
  return b < 0 ? ch : static_cast<BYTE>(b);
}

BYTE platCharLower(UINT codePage, BYTE ch) {
  int b = platUnicodeToCodePage(codePage, unicodeLower(platCodePageToUnicode(codePage, ch)));
  return b < 0 ? ch : static_cast<BYTE>(b);
}

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int cbMultiByte,
                        LPWSTR wideChar, int cchWideChar) {
  if (!multiByte || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
      (cchWideChar > 0 && !wideChar) || !IsValidCodePage(codePage)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int n = cbMultiByte == -1 ? static_cast<int>(std::strlen(multiByte)) + 1 : cbMultiByte;
  const auto *s = reinterpret_cast<const unsigned char *>(multiByte);
  std::u16string out;
  out.reserve(static_cast<size_t>(n));
  if (resolvePage(codePage) == CP_UTF8) {
    for (int i = 0; i < n;) {
      uint32_t cp = 0;
      int used = decodeUtf8(s + i, n - i, &cp);
      if (used == 0) {
        if (flags & MB_ERR_INVALID_CHARS) {
          SetLastError(ERROR_NO_UNICODE_TRANSLATION);
          return 0;
        }
        out.push_back(0xFFFD);
        ++i;
        continue;
      }
      if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<WCHAR>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<WCHAR>(0xDC00 + (cp & 0x3FF)));
      } else {
        out.push_back(static_cast<WCHAR>(cp));
      }
      i += used;
    }
  } else if (const DbcsPage *d = dbcsOf(resolvePage(codePage))) {
    for (int i = 0; i < n;) {
      WCHAR u = 0;
      int used = 1;
      if (s[i] < 0x80) {
        u = s[i];
      } else if (d->lead[s[i]] && i + 1 < n) {
        u = d->pairs[static_cast<size_t>((s[i] - 0x80) * 256 + s[i + 1])];
        used = 2;
      } else {
        u = d->single[s[i]];
      }
      if (u == 0 && s[i] != 0) {
        if (flags & MB_ERR_INVALID_CHARS) {
          SetLastError(ERROR_NO_UNICODE_TRANSLATION);
          return 0;
        }
        u = d->lead[s[i]] ? 0x30FB : 0xFFFD;  // a lead byte without its trail, or an unknown pair
      }
      out.push_back(u);
      i += used;
    }
  } else {
    for (int i = 0; i < n; ++i) out.push_back(platCodePageToUnicode(codePage, s[i]));
  }
  return storeUnits(out, wideChar, cchWideChar);
}

int WideCharToMultiByte(UINT codePage, DWORD /*flags*/, LPCWSTR wideChar, int cchWideChar,
                        LPSTR multiByte, int cbMultiByte, LPCSTR defaultChar,
                        LPBOOL usedDefaultChar) {
  if (!wideChar || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
      (cbMultiByte > 0 && !multiByte) || !IsValidCodePage(codePage)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int n = wideLength(wideChar, cchWideChar);
  bool utf8 = resolvePage(codePage) == CP_UTF8;
  const DbcsPage *dbcs = dbcsOf(resolvePage(codePage));
  if (utf8 && (defaultChar || usedDefaultChar)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  char def = defaultChar ? defaultChar[0] : '?';
  bool usedDef = false;
  std::string out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    uint32_t c = wideChar[i];
    if (dbcs && c >= 0x80) {
      auto it = dbcs->reverse.find(static_cast<WCHAR>(c));
      if (it == dbcs->reverse.end()) {
        usedDef = true;
        out.push_back(def);
      } else {
        if (it->second >= 0x100) out.push_back(static_cast<char>(it->second >> 8));
        out.push_back(static_cast<char>(it->second & 0xFF));
      }
      continue;
    }
    if (!utf8) {
      int b = platUnicodeToCodePage(codePage, static_cast<WCHAR>(c));
      if (b < 0) {
        usedDef = true;
        out.push_back(def);
      } else {
        out.push_back(static_cast<char>(b));
      }
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && wideChar[i + 1] >= 0xDC00 &&
        wideChar[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (wideChar[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // a lone surrogate has no UTF-8 form
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  int r = storeUnits(out, multiByte, cbMultiByte);
  if (r && usedDefaultChar) *usedDefaultChar = usedDef ? TRUE : FALSE;
  return r;
}

BOOL OemToCharBuffA(LPCSTR src, LPSTR dst, DWORD length) {
  if (!src || !dst) return platFail(ERROR_INVALID_PARAMETER);
  convertPages(GetOEMCP(), GetACP(), src, dst, length);
  return TRUE;
}

BOOL CharToOemBuffA(LPCSTR src, LPSTR dst, DWORD length) {
  if (!src || !dst) return platFail(ERROR_INVALID_PARAMETER);
  convertPages(GetACP(), GetOEMCP(), src, dst, length);
  return TRUE;
}

BOOL IsCharAlphaA(CHAR ch) {
  if (singleByteOfMultiBytePage(ch)) return FALSE;
  return unicodeAlpha(platCodePageToUnicode(CP_ACP, static_cast<BYTE>(ch)));
}

BOOL IsCharAlphaNumericA(CHAR ch) {
  return IsCharAlphaA(ch) || (ch >= '0' && ch <= '9');
}

BOOL IsCharLowerA(CHAR ch) {
  if (singleByteOfMultiBytePage(ch)) return FALSE;
  return unicodeLowerCase(platCodePageToUnicode(CP_ACP, static_cast<BYTE>(ch)));
}

BOOL IsCharUpperA(CHAR ch) {
  if (singleByteOfMultiBytePage(ch)) return FALSE;
  return unicodeUpperCase(platCodePageToUnicode(CP_ACP, static_cast<BYTE>(ch)));
}

LPSTR CharUpperA(LPSTR text) {
  if (isSingleChar(text)) {
    auto c = static_cast<BYTE>(reinterpret_cast<uintptr_t>(text));
    return reinterpret_cast<LPSTR>(static_cast<uintptr_t>(platCharUpper(CP_ACP, c)));
  }
  CharUpperBuffA(text, static_cast<DWORD>(std::strlen(text)));
  return text;
}

LPSTR CharLowerA(LPSTR text) {
  if (isSingleChar(text)) {
    auto c = static_cast<BYTE>(reinterpret_cast<uintptr_t>(text));
    return reinterpret_cast<LPSTR>(static_cast<uintptr_t>(platCharLower(CP_ACP, c)));
  }
  CharLowerBuffA(text, static_cast<DWORD>(std::strlen(text)));
  return text;
}

DWORD CharUpperBuffA(LPSTR text, DWORD length) {
  if (!text) return 0;
  for (DWORD i = 0; i < length;) i += static_cast<DWORD>(platCharCase(CP_ACP, text + i, length - i, true));
  return length;
}

DWORD CharLowerBuffA(LPSTR text, DWORD length) {
  if (!text) return 0;
  for (DWORD i = 0; i < length;) i += static_cast<DWORD>(platCharCase(CP_ACP, text + i, length - i, false));
  return length;
}

BOOL IsDBCSLeadByte(BYTE ch) { return IsDBCSLeadByteEx(CP_ACP, ch); }

BOOL IsDBCSLeadByteEx(UINT codePage, BYTE ch) {
  const DbcsPage *d = ch >= 0x80 ? dbcsOf(resolvePage(codePage)) : nullptr;
  return d && d->lead[ch] ? TRUE : FALSE;
}

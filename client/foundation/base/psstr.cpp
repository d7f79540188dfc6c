// The string-function vector: one static record of locale formats and string
// operations chosen for the machine's code page, the choice of the ANSI and
// OEM pages, and the conversions between them. The ANSI page is multi-byte
// (UTF-8, the page of the host's names, or a double-byte page): the
// operations step by character, and case changes by character, so that no
// byte inside a character is ever split off or changed by a single-byte rule.
// Nothing here reports an error: a text that cannot be converted is left.

#include "psstr.h"

#include "codepage.h"
#include "pshooks.h"
#include "trace.h"
#include "vdmem.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <vector>

unsigned psAnsiCodePage = 0;
unsigned psOemCodePage = 0;

namespace {

NlsStrVector g_vector;
bool g_vectorFilled = false;

int selectedMode = 0;

unsigned ansiPage() { return psAnsiCodePage ? psAnsiCodePage : GetACP(); }

// Bytes of the character at p in the ANSI page (never past the terminator).
int charLenAt(const char *p) { return platCharLength(ansiPage(), p, 4); }

size_t slotStrLen(const char *s) { return std::strlen(s); }
size_t slotStrLenOrZero(const char *s) { return s ? std::strlen(s) : 0; }

size_t slotCharCount(const char *s) {
  if (!s) return 0;
  size_t n = 0;
  while (*s) {
    s += charLenAt(s);
    ++n;
  }
  return n;
}

int slotIsEmpty(const char *s) { return !s || !*s; }
char *slotStrCat(char *d, const char *s) { return std::strcat(d, s); }
char *slotStrNCat(char *d, const char *s, size_t n) { return std::strncat(d, s, n); }
char *slotStrCpy(char *d, const char *s) { return std::strcpy(d, s); }
char *slotStrNCpy(char *d, const char *s, size_t n) { return std::strncpy(d, s, n); }
int slotStrCmp(const char *a, const char *b) { return std::strcmp(a, b); }
int slotStrNCmp(const char *a, const char *b, size_t n) { return std::strncmp(a, b, n); }

// Whether a byte below 0x80 always stands for itself in the ANSI page: in
// UTF-8 and the single-byte pages no such byte is part of another
// character; in a double-byte page it may be a trail byte.
bool asciiStandsAlone(unsigned int ch) { return ch < 0x80 && !platIsDbcsPage(ansiPage()); }

char *slotStrChr(const char *s, unsigned int ch) {
  if (asciiStandsAlone(ch)) return const_cast<char *>(std::strchr(s, static_cast<int>(ch)));
  for (; *s; s += charLenAt(s))
    if (static_cast<unsigned char>(*s) == ch) return const_cast<char *>(s);
  return ch == 0 ? const_cast<char *>(s) : nullptr;
}

char *slotStrRChr(const char *s, unsigned int ch) {
  if (asciiStandsAlone(ch)) return const_cast<char *>(std::strrchr(s, static_cast<int>(ch)));
  const char *last = nullptr;
  for (; *s; s += charLenAt(s))
    if (static_cast<unsigned char>(*s) == ch) last = s;
  return ch == 0 ? const_cast<char *>(s) : const_cast<char *>(last);
}

// Whether the character at p (len bytes) is one of the characters of set:
// whole characters compared, so a trail byte never matches a single-byte
// member.
bool inSet(const char *p, int len, const char *set) {
  for (const char *m = set; *m; m += charLenAt(m))
    if (charLenAt(m) == len && std::memcmp(m, p, static_cast<size_t>(len)) == 0) return true;
  return false;
}

size_t slotStrSpn(const char *s, const char *set) {
  const char *p = s;
  while (*p && inSet(p, charLenAt(p), set)) p += charLenAt(p);
  return static_cast<size_t>(p - s);
}

size_t slotStrCSpn(const char *s, const char *set) {
  const char *p = s;
  while (*p && !inSet(p, charLenAt(p), set)) p += charLenAt(p);
  return static_cast<size_t>(p - s);
}

char *slotStrPBrk(const char *s, const char *set) {
  const char *p = s + slotStrCSpn(s, set);
  return *p ? const_cast<char *>(p) : nullptr;
}

// A substring found only where a character starts.
char *slotStrStr(const char *s, const char *sub) {
  const size_t n = std::strlen(sub);
  if (n == 0) return const_cast<char *>(s);
  for (const char *p = s; *p; p += charLenAt(p))
    if (std::strncmp(p, sub, n) == 0) return const_cast<char *>(p);
  return nullptr;
}

// strtok by characters: the delimiters are whole characters.
char *slotStrTok(char *s, const char *delims) {
  static char *next = nullptr;
  char *p = s ? s : next;
  if (!p) return nullptr;
  p += slotStrSpn(p, delims);
  if (!*p) {
    next = nullptr;
    return nullptr;
  }
  char *end = p + slotStrCSpn(p, delims);
  if (*end) {
    const int len = charLenAt(end);
    std::memset(end, 0, static_cast<size_t>(len));
    next = end + len;
  } else {
    next = nullptr;
  }
  return p;
}

char *slotStrDup(const char *s) {
  if (!s) return nullptr;
  size_t n = std::strlen(s) + 1;
  auto *d = static_cast<char *>(vdmemAlloc(static_cast<long>(n), "psstr.c", __LINE__));
  if (d) std::memcpy(d, s, n);
  return d;
}

// Case-insensitive order of the page: both sides lower-cased character by
// character, as the runtime's case-insensitive compare does.
int slotStrICmp(const char *a, const char *b) { return platCompareNoCase(ansiPage(), a, b); }

char *caseString(char *s, bool upper) {
  if (!s) return s;
  for (char *p = s; *p;) p += psCaseChar(p, 4, upper);
  return s;
}

char *slotStrUpr(char *s) { return caseString(s, true); }
char *slotStrLwr(char *s) { return caseString(s, false); }

char *slotCharNext(const char *p) {
  if (!p || !*p) return nullptr;
  return const_cast<char *>(p + charLenAt(p));
}

char *slotCharPrev(const char *start, const char *pos) {
  const char *prev = start;
  for (const char *p = start; p < pos;) {
    prev = p;
    int len = charLenAt(p);
    p += len < 1 ? 1 : len;
  }
  return const_cast<char *>(prev);
}

int slotCharLen(const char *p) { return charLenAt(p); }

int slotIsSpace(const char *p) {
  if (!p || charLenAt(p) != 1) return 0;
  unsigned char c = static_cast<unsigned char>(*p);
  return c == ' ' || (c >= '\t' && c <= '\r');
}

int slotIsAllSingleByte(const char *s) {
  for (; s && *s; s += charLenAt(s))
    if (charLenAt(s) != 1) return 0;
  return 1;
}

int slotConstMinusOne() { return -1; }

int slotLeadByteState(const char *s, int pos) {
  int target = pos & 0xFF;
  int at = 0;
  while (at < target && s[at]) at += charLenAt(s + at);
  if (at == target) return IsDBCSLeadByteEx(ansiPage(), static_cast<unsigned char>(s[at])) ? 1 : 0;
  return 2;
}

void setFormatText(char *field, size_t size, const char *text) {
  std::snprintf(field, size, "%s", text);
}

void slotSetDateFormat(NlsStrVector *vec, int code) {
  static const char *const kFormats[] = {"%m/%d/%Y", "%m/%d/%Y", "%d-%m-%Y", "%Y-%m-%d",
                                         "%d.%m.%Y", "%Y.%m.%d"};
  if (!vec) return;
  if (code >= 0 && code <= 5) setFormatText(vec->dateFormat, sizeof vec->dateFormat, kFormats[code]);
  vec->dateSep = vec->dateFormat[2];
}

void slotSetTimeFormat(NlsStrVector *vec, int code) {
  static const char *const kFormats[] = {"%H:%M:%S", "%H:%M:%S", "%H,%M,%S", "%H.%M.%S",
                                         "%I:%M:%S%p"};
  if (!vec) return;
  vec->amString[0] = 0;
  vec->pmString[0] = 0;
  if (code >= 0 && code <= 4) setFormatText(vec->timeFormat, sizeof vec->timeFormat, kFormats[code]);
  if (code == 4) {
    setFormatText(vec->amString, sizeof vec->amString, "AM");
    setFormatText(vec->pmString, sizeof vec->pmString, "PM");
  }
  vec->timeSep = vec->timeFormat[2];
}

int slotIsAlpha(int ch) { return IsCharAlphaA(static_cast<CHAR>(ch)) ? 1 : 0; }
int slotIsLower(int ch) { return IsCharLowerA(static_cast<CHAR>(ch)) ? 1 : 0; }
int slotIsUpper(int ch) { return IsCharUpperA(static_cast<CHAR>(ch)) ? 1 : 0; }
int slotCharLower(int ch) { return platCharLower(ansiPage(), static_cast<BYTE>(ch)); }
int slotCharUpper(int ch) { return platCharUpper(ansiPage(), static_cast<BYTE>(ch)); }

} // namespace

bool psAnsiIsDoubleByte() { return platIsDbcsPage(ansiPage()); }

int psCharLength(const char *p, size_t avail) { return platCharLength(ansiPage(), p, avail); }

bool psInMultiByteChar(unsigned char c) {
  if (c < 0x80) return false;
  const unsigned page = ansiPage();
  if (page == CP_UTF8) return c >= 0x80;
  return IsDBCSLeadByteEx(page, c) != 0;
}

int psCaseChar(char *p, size_t avail, bool upper) { return platCharCase(ansiPage(), p, avail, upper); }

namespace {

// Changes each character of a run of length bytes up to a terminator: the
// page is looked up once, and on a UTF-8 page a byte below 0x80 is an ASCII
// character of its own, changed in place to upper or lower case; every other
// character goes to change(page, p, avail), which returns its length.
template <typename Change>
void changeRun(char *text, size_t length, bool upper, Change change) {
  const unsigned page = ansiPage();
  const bool utf8 = page == CP_UTF8;
  for (size_t i = 0; i < length && text[i];) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (utf8 && c < 0x80) {
      if (upper ? c >= 'a' && c <= 'z' : c >= 'A' && c <= 'Z') text[i] = static_cast<char>(c ^ 0x20);
      ++i;
      continue;
    }
    i += static_cast<size_t>(change(page, text + i, length - i));
  }
}

} // namespace

void psCaseText(char *text, size_t length, bool upper) {
  changeRun(text, length, upper,
            [upper](unsigned page, char *p, size_t avail) { return platCharCase(page, p, avail, upper); });
}

void psFoldText(char *text, size_t length) {
  changeRun(text, length, true, [](unsigned page, char *p, size_t avail) { return platCharFold(page, p, avail); });
}

int psCharCaseClass(const char *p, size_t avail) { return platCharCaseClass(ansiPage(), p, avail); }

NlsCodePageFlags &psCodePageFlags() {
  static NlsCodePageFlags flags;
  return flags;
}

unsigned psChooseOemPage(unsigned ansi, unsigned oem) {
  return (oem != ansi && oem != 850) ? 850 : oem;
}

int psSelectCodePage() {
  std::setlocale(LC_ALL, "");
  psAnsiCodePage = GetACP();
  psOemCodePage = psChooseOemPage(psAnsiCodePage, GetOEMCP());
  selectedMode = 3;
  return selectedMode;
}

NlsStrVector *nlNewStrVector() {
  std::memset(&g_vector, 0, sizeof g_vector);
  g_vectorFilled = false;
  return &g_vector;
}

int nlSetStrFuncs(NlsStrVector *v) {
  if (!v) return 0;
  if (!selectedMode) psSelectCodePage();
  v->strMode = selectedMode;
  v->releaseTest = 0;
  v->strLen = slotStrLen;
  v->strLenOrZero = slotStrLenOrZero;
  v->charCount = slotCharCount;
  v->isEmpty = slotIsEmpty;
  v->strCat = slotStrCat;
  v->strNCat = slotStrNCat;
  v->strCpy = slotStrCpy;
  v->strNCpy = slotStrNCpy;
  v->strCmp = slotStrCmp;
  v->strNCmp = slotStrNCmp;
  v->strChr = slotStrChr;
  v->strRChr = slotStrRChr;
  v->strSpn = slotStrSpn;
  v->strCSpn = slotStrCSpn;
  v->strPBrk = slotStrPBrk;
  v->strStr = slotStrStr;
  v->strTok = slotStrTok;
  v->strDup = slotStrDup;
  v->strICmp = slotStrICmp;
  v->strUpr = slotStrUpr;
  v->strLwr = slotStrLwr;
  v->charNext = slotCharNext;
  v->charPrev = slotCharPrev;
  v->charLen = slotCharLen;
  v->isSpace = slotIsSpace;
  v->isAllSingleByte = slotIsAllSingleByte;
  v->constZero = psStubZero;
  v->constMinusOne = slotConstMinusOne;
  v->leadByteState = slotLeadByteState;
  v->setDateFormat = slotSetDateFormat;
  v->setTimeFormat = slotSetTimeFormat;
  v->isAlpha = slotIsAlpha;
  v->isLower = slotIsLower;
  v->isUpper = slotIsUpper;
  v->charLower = slotCharLower;
  v->charUpper = slotCharUpper;
  // Usable formats until the repository's defaults or the options set them:
  // a separator of 0 would cut every formatted number short.
  // Format 1 is always valid.
  if (!v->thousandsSep) static_cast<void>(psSetNumberFormat(v, 1));
  if (!v->dateFormat[0]) slotSetDateFormat(v, 1);
  if (!v->timeFormat[0]) slotSetTimeFormat(v, 1);
  if (v == &g_vector) g_vectorFilled = true;
  return 0;
}

void nlFreeStrFuncs(NlsStrVector *) {}

NlsStrVector *psStrVector() {
  // Filling a vector that exists cannot fail.
  if (!g_vectorFilled) static_cast<void>(nlSetStrFuncs(&g_vector));
  return &g_vector;
}

int psSetNumberFormat(NlsStrVector *v, int code) {
  static const char kSeparators[6][2] = {{',', '.'}, {',', ','}, {' ', ','},
                                         {' ', '.'}, {'.', ','}, {'\'', ','}};
  if (!v || code < 1 || code > 6) return -1;
  v->thousandsSep = kSeparators[code - 1][0];
  v->decimalPoint = kSeparators[code - 1][1];
  v->decimalPoint2 = v->decimalPoint;
  return 0;
}

void psConvertPages(char *text, unsigned fromPage, unsigned toPage) {
  if (!text || !fromPage || !toPage || fromPage == toPage) return;
  int len = static_cast<int>(std::strlen(text));
  if (len == 0) return;
  auto *work = static_cast<WCHAR *>(vdmemAlloc(2L * len + 2, "psstr.c", __LINE__));
  if (!work) return;
  int units = MultiByteToWideChar(fromPage, 0, text, len, work, len + 1);
  if (units > 0) {
    // Into the same storage, never more bytes than the text had.
    std::vector<char> out(static_cast<size_t>(len));
    int n = WideCharToMultiByte(toPage, 0, work, units, out.data(), len, nullptr, nullptr);
    if (n > 0) {
      std::memcpy(text, out.data(), static_cast<size_t>(n));
      text[n] = 0;
    }
  }
  vdmemFree(work, "psstr.c", __LINE__);
}

namespace {

// The pages a repository text is converted between (see psConvertCodePage).
void repositoryPages(unsigned *from, unsigned *to) {
  *from = psOemCodePage ? psOemCodePage : psChooseOemPage(GetACP(), GetOEMCP());
  *to = ansiPage();
  if (TEST_FLAG_ON(TSF_OEMNLSREPOS) && TEST_FLAG_VALUE(TSF_OEMNLSREPOS) != 0)
    *from = static_cast<unsigned>(TEST_FLAG_VALUE(TSF_OEMNLSREPOS));
  if (TEST_FLAG_ON(TSF_ANSINLSREPOS) && TEST_FLAG_VALUE(TSF_ANSINLSREPOS) != 0)
    *to = static_cast<unsigned>(TEST_FLAG_VALUE(TSF_ANSINLSREPOS));
}

} // namespace

void psConvertCodePage(char *text) {
  unsigned from = 0, to = 0;
  repositoryPages(&from, &to);
  psConvertPages(text, from, to);
}

std::string psConvertedCodePage(const char *text) {
  if (!text) return std::string();
  unsigned from = 0, to = 0;
  repositoryPages(&from, &to);
  const int len = static_cast<int>(std::strlen(text));
  if (len == 0 || from == to) return text;
  std::u16string wide(static_cast<size_t>(len) + 1, u'\0');
  const int units = MultiByteToWideChar(from, 0, text, len, wide.data(), len + 1);
  if (units <= 0) return text;
  const int need = WideCharToMultiByte(to, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
  if (need <= 0) return text;
  std::string out(static_cast<size_t>(need), '\0');
  if (WideCharToMultiByte(to, 0, wide.data(), units, out.data(), need, nullptr, nullptr) != need) return text;
  return out;
}

void psOemToAnsi(char *dst, const char *src) {
  if (!dst || !src) return;
  size_t n = std::strlen(src);
  OemToCharBuffA(src, dst, static_cast<DWORD>(n));
  dst[n] = 0;
}

void psAnsiToOem(char *dst, const char *src) {
  if (!dst || !src) return;
  size_t n = std::strlen(src);
  CharToOemBuffA(src, dst, static_cast<DWORD>(n));
  dst[n] = 0;
}

char *psStrToOem(char *text) {
  // Every page here is single-byte, so the text converts in place at any
  // length; no fixed work buffer to overrun.
  if (text) CharToOemBuffA(text, text, static_cast<DWORD>(std::strlen(text)));
  return text;
}

void psPrintOem(char *text) {
  if (!text) return;
  psStrToOem(text);
  std::printf("%s", text);
}

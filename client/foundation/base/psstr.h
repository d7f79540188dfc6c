// The string-function vector and code pages: the one table of string
// operations the core uses on names and message texts, with the locale's
// date, time and number formats, the choice of the ANSI and OEM pages, and
// the conversions between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct NlsStrVector;

typedef void (*NlsSetFormatFn)(NlsStrVector *vec, int code);

// One process-wide instance (nlNewStrVector). Record of the locale formats
// followed by the string operations, all filled by nlSetStrFuncs.
struct NlsStrVector {
  int32_t strMode;          // always 3: multibyte
  char reserved[64];        // nothing reads or writes it
  char dateSep;             // third character of the date format
  char timeSep;             // third character of the time format
  char thousandsSep;
  char decimalPoint;
  char decimalPoint2;       // a second copy of the decimal point
  char dateFormat[12];      // strftime format
  char timeFormat[12];
  char amString[6];
  char pmString[6];
  int32_t releaseTest;      // always 0

  size_t (*strLen)(const char *s);
  size_t (*strLenOrZero)(const char *s);
  size_t (*charCount)(const char *s);
  int (*isEmpty)(const char *s);
  char *(*strCat)(char *dst, const char *src);
  char *(*strNCat)(char *dst, const char *src, size_t n);
  char *(*strCpy)(char *dst, const char *src);
  char *(*strNCpy)(char *dst, const char *src, size_t n);
  int (*strCmp)(const char *a, const char *b);
  int (*strNCmp)(const char *a, const char *b, size_t n);
  char *(*strChr)(const char *s, unsigned int ch);
  char *(*strRChr)(const char *s, unsigned int ch);
  size_t (*strSpn)(const char *s, const char *set);
  size_t (*strCSpn)(const char *s, const char *set);
  char *(*strPBrk)(const char *s, const char *set);
  char *(*strStr)(const char *s, const char *sub);
  char *(*strTok)(char *s, const char *delims);
  char *(*strDup)(const char *s);
  int (*strICmp)(const char *a, const char *b);
  char *(*strUpr)(char *s);
  char *(*strLwr)(char *s);
  char *(*charNext)(const char *p);
  char *(*charPrev)(const char *start, const char *pos);
  int (*charLen)(const char *p);
  int (*isSpace)(const char *p);
  int (*isAllSingleByte)(const char *s);
  int (*constZero)(...);
  int (*constMinusOne)();
  int (*leadByteState)(const char *s, int pos);
  NlsSetFormatFn setDateFormat;
  NlsSetFormatFn setTimeFormat;
  int (*isAlpha)(int ch);
  int (*isLower)(int ch);
  int (*isUpper)(int ch);
  int (*charLower)(int ch);
  int (*charUpper)(int ch);
};

// Where text is converted to the OEM page on output, and whether repository
// texts come in the OEM page. The message layer sets them from the test
// flags when it opens the repository; psFputs reads them.
struct NlsCodePageFlags {
  int repoInOem = 1;
  int filesInOem = 0;
  int displayInOem = 1;
};
// The process's one record.
[[nodiscard]] NlsCodePageFlags &psCodePageFlags();

// The process's ANSI and OEM pages, set by psSelectCodePage.
extern unsigned psAnsiCodePage;
extern unsigned psOemCodePage;

// Sets the runtime locale to the user's default and chooses the pages: OEM
// is forced to 850 when it differs from ANSI and is not 850. Returns the
// string mode, 3.
int psSelectCodePage();
// The OEM page chosen for the given pages (the rule above).
[[nodiscard]] unsigned psChooseOemPage(unsigned ansi, unsigned oem);

// The process-wide vector emptied (never null; not owned by the caller).
[[nodiscard]] NlsStrVector *nlNewStrVector();
// Fills the slots and the mode; a null vector is ignored. The formats start
// as number format 1, date format 1 and time format 1 until the repository's
// defaults or the options replace them.
[[nodiscard]] int nlSetStrFuncs(NlsStrVector *vec);
// Nothing to free: the vector is the process's.
void nlFreeStrFuncs(NlsStrVector *vec);
// The process-wide vector, filled on first use.
[[nodiscard]] NlsStrVector *psStrVector();

// True when the ANSI page is a double-byte page (932, 936, 949, 950).
[[nodiscard]] bool psAnsiIsDoubleByte();
// Bytes of the character at p in the ANSI page, at most avail bytes read.
[[nodiscard]] int psCharLength(const char *p, size_t avail);
// True for a byte that begins or continues a character of more than one
// byte in the ANSI page (a double-byte page's lead byte; 0x80 and above in
// UTF-8).
[[nodiscard]] bool psInMultiByteChar(unsigned char c);
// The character at p (at most avail bytes, never past the terminator)
// changed to upper or lower case in place by the ANSI page's rules; returns
// its length in bytes. A letter changes only to a partner of its length.
int psCaseChar(char *p, size_t avail, bool upper);
// psCaseChar over the characters of a run of length bytes, up to its end or
// a terminator; a character cut by the end of the run stays as it is.
void psCaseText(char *text, size_t length, bool upper);
// The one fold every matcher compares names by (patterns of operands,
// include/exclude statements, searches) on the ANSI page, in place over a
// run of length bytes up to a terminator: each character in its compare
// form (platCharFold), so that "café", "CAFÉ", "σίσυφος" and "ΣΊΣΥΦΟΣ" fold
// as their spellings do in a case-blind compare. The length stays. Never for
// a name that is stored or sent (psCaseText is, and gives the case back).
void psFoldText(char *text, size_t length);
// PLAT_CASE_LOWER or PLAT_CASE_UPPER for a letter psCaseChar changes,
// PLAT_CASE_NONE for any other character.
[[nodiscard]] int psCharCaseClass(const char *p, size_t avail);

// Number format codes 1 to 6 (thousands separator and decimal point).
// Returns 0, or -1 for any other code (the vector is then unchanged).
[[nodiscard]] int psSetNumberFormat(NlsStrVector *vec, int code);

// Repository text from its page to the ANSI page, in place. The source is
// the OEM page, or the OEMNLSREPOS test flag's value when that is on and not
// 0; the target the ANSI page, or ANSINLSREPOS's value likewise. A text that
// cannot be converted stays as it was.
void psConvertCodePage(char *text);
// The same between two given pages (0 for either leaves the text alone).
void psConvertPages(char *text, unsigned fromPage, unsigned toPage);
// Repository text converted as psConvertCodePage does, at the length the
// target page needs: a byte of the OEM page may take two or three in UTF-8.
// The text as it is when it cannot be converted.
std::string psConvertedCodePage(const char *text);

// src converted into dst (as long as src plus its terminator); a null
// pointer does nothing.
void psOemToAnsi(char *dst, const char *src);
void psAnsiToOem(char *dst, const char *src);
// Converts the text to the OEM page in place, any length; returns it.
char *psStrToOem(char *text);
// psStrToOem, then the text on standard output.
void psPrintOem(char *text);

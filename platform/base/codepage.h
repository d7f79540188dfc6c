// Code pages: the ANSI and OEM pages the client runs with (UTF-8, the host's
// page of names, by default; 1252, 1250, 850, 437 as our own tables), the
// Win32 conversion and character-class calls over them (MultiByteToWideChar,
// OemToCharBuffA, CharUpperA, IsCharAlphaA, ...), and the character-wise
// services that step, compare and change case by character, never by byte.
#pragma once

#include "wintypes.h"

constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_UTF8 = 65001;

constexpr DWORD MB_PRECOMPOSED = 0x00000001;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x00000400;

#include <cstddef>
#include <string>

// The ANSI page: the page VLDPLAT_CODEPAGE names, else that of the user's
// locale's character set, else UTF-8 (65001), the page of the host's names.
UINT GetACP();
// The OEM page: a double-byte ANSI page is its own OEM page; otherwise 437.
UINT GetOEMCP();
// The page of the host's own texts: the character set of the user's locale
// (what the terminal shows and the command line holds), 0 for one without
// a page here.
UINT platHostTextPage();

// True for the pages that have a table here (and CP_ACP, CP_OEMCP, CP_UTF8).
BOOL IsValidCodePage(UINT codePage);

// Bytes of the page to UTF-16. cbMultiByte -1 takes the string with its
// terminator. cchWideChar 0 asks for the size. Returns the units written, or
// 0 with ERROR_INSUFFICIENT_BUFFER (too small), ERROR_INVALID_PARAMETER (bad
// page or arguments) or ERROR_NO_UNICODE_TRANSLATION (invalid UTF-8 under
// MB_ERR_INVALID_CHARS).
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int cbMultiByte,
                        LPWSTR wideChar, int cchWideChar);
// UTF-16 to bytes of the page. A character the page lacks becomes the default
// character ("?" unless given) and sets *usedDefaultChar. Sizes as above.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wideChar, int cchWideChar,
                        LPSTR multiByte, int cbMultiByte, LPCSTR defaultChar,
                        LPBOOL usedDefaultChar);

// OEM page to ANSI page and back, length bytes, source and destination may
// be the same buffer. A character the target page lacks becomes "?".
BOOL OemToCharBuffA(LPCSTR src, LPSTR dst, DWORD length);
BOOL CharToOemBuffA(LPCSTR src, LPSTR dst, DWORD length);

// Character classes and case of the ANSI page. CharUpperA and CharLowerA
// convert a terminated string in place and return it; a pointer whose high
// bits are zero is a single character, converted and returned the same way.
BOOL IsCharAlphaA(CHAR ch);
BOOL IsCharAlphaNumericA(CHAR ch);
BOOL IsCharLowerA(CHAR ch);
BOOL IsCharUpperA(CHAR ch);
LPSTR CharUpperA(LPSTR text);
LPSTR CharLowerA(LPSTR text);
DWORD CharUpperBuffA(LPSTR text, DWORD length);
DWORD CharLowerBuffA(LPSTR text, DWORD length);

// Multi-byte characters. UTF-8 and the double-byte pages are multi-byte
// pages; in them a byte of 0x80 or above is no letter by itself.
bool platIsDbcsPage(UINT codePage);
bool platIsMultiBytePage(UINT codePage);
// Bytes of the character at p (at most avail bytes are read, and never past
// a terminator): 1 for a single byte, an invalid sequence or a lead byte
// without its trail.
int platCharLength(UINT codePage, const char *p, size_t avail);
// Changes the case of the character at p in place and returns its length.
// A character changes only to a partner of the same length that changes
// back to it, so a name keeps its length and its other case gives it back.
int platCharCase(UINT codePage, char *p, size_t avail, bool upper);
constexpr int PLAT_CASE_NONE = 0;
constexpr int PLAT_CASE_LOWER = 1;
constexpr int PLAT_CASE_UPPER = 2;
// Whether the character at p is a lower-case or upper-case letter (one that
// platCharCase changes), or neither.
int platCharCaseClass(UINT codePage, const char *p, size_t avail);
// The one fold of names compared without regard to case (look-ups,
// patterns, case twins, the order of names). platCharFold changes the
// character at p in place to its compare form and returns its length: its
// upper case wherever that has as many bytes, also where the upper case does
// not lead back to it (final sigma, the micro sign, the Greek symbol forms
// and the title-case digraphs join their letters, as on Windows). A name
// keeps its length. Unlike platCharCase, the change cannot be undone: it is
// for comparing, never for a name that is stored or sent.
int platCharFold(UINT codePage, char *p, size_t avail);
// The text in its compare form (upper true), or that form lower-cased
// again by character (upper false: the form the order of names is taken in;
// the same names are equal in both).
std::string platFoldCase(UINT codePage, const char *text, size_t length, bool upper);
// Order of two terminated texts without regard to case: both in the lower
// compare form of platFoldCase, then compared as unsigned bytes.
int platCompareNoCase(UINT codePage, const char *a, const char *b);

// The first (from pos on) or last position in s of a byte of set that
// starts a character of the ANSI page, or npos: a path's separators, never
// the trail byte of a double-byte character.
size_t platFindFirstOf(const std::string &s, const char *set, size_t pos = 0);
size_t platFindLastOf(const std::string &s, const char *set);

BOOL IsDBCSLeadByte(BYTE ch);
BOOL IsDBCSLeadByteEx(UINT codePage, BYTE ch);

// The same services for one named page, for code that converts between
// pages other than this machine's. Return 0 (or the byte unchanged) for a
// page without a table.
WCHAR platCodePageToUnicode(UINT codePage, BYTE ch);
// The page's byte for a character, or -1 when the page lacks it.
int platUnicodeToCodePage(UINT codePage, WCHAR ch);
BYTE platCharUpper(UINT codePage, BYTE ch);
BYTE platCharLower(UINT codePage, BYTE ch);

// Code pages: the single-byte ANSI and OEM pages the client runs with
// (1252, 1250, 850, 437) as our own tables, and the Win32 conversion and
// character-class calls over them (MultiByteToWideChar, OemToCharBuffA,
// CharUpperA, IsCharAlphaA, ...). No double-byte page exists here: every
// byte is one character and IsDBCSLeadByte is always false.
#pragma once

#include "wintypes.h"

constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_UTF8 = 65001;

constexpr DWORD MB_PRECOMPOSED = 0x00000001;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x00000400;

// The pages of this machine: ANSI 1252 and OEM 437, those of a Western
// European / US installation.
UINT GetACP();
UINT GetOEMCP();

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

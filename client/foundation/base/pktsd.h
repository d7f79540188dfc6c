// Small text services shared by the option reader, the command parser and
// the verb builders: abbreviated keywords, blank-separated and quoted
// tokens, case mapping that leaves double-byte characters alone, yes and no
// words, byte dumps, the eight-digit CRC digest of a short text, and the
// UTF-16 / UTF-8 conversions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// 1 when input is a usable abbreviation of keyword (see pktsd.cpp), else 0.
[[nodiscard]] int pkAbbrevMatch(const char *input, const char *keyword, int minLength);

// Skips blanks and copies the next blank-separated token into token (size
// bytes, always terminated); the cursor is left on the blank behind it.
// Returns 0, or 113 when the token was longer than the buffer (it is then
// cut, and the cursor still goes past the whole token).
[[nodiscard]] int pkGetToken(const char **cursor, char *token, size_t size);
// As pkGetToken, with a token that may be quoted by " or '. Returns 0, 177
// when a quote is left open, or 113 when the token was cut.
[[nodiscard]] int pkGetQuotedToken(const char **cursor, char *token, size_t size);
// The value of an option written "-NAME=value", the cursor just behind the
// equals sign: empty when a blank or the end follows the sign (the next
// word is another argument, never this option's value), else as
// pkGetQuotedToken reads it, with its results.
[[nodiscard]] int pkGetOptionValue(const char **cursor, char *token, size_t size);

// Case in place by the ANSI page's rules (the first length bytes, or the
// whole text); null does nothing. pkIsEmpty: 1 for null or "".
void pkStrUpperN(char *buffer, size_t length);
void pkStrUpper(char *text);
void pkStrLower(char *text);
[[nodiscard]] int pkIsEmpty(const char *text);

constexpr int PK_NOT_YES_NO = -9999;
// Upper-cases word in place; yesValue for a yes word, noValue for a no word,
// PK_NOT_YES_NO otherwise.
[[nodiscard]] int pkYesNoValue(char *word, int yesValue, int noValue);

// Writes count bytes in a mode: 0 EBCDIC shown as ASCII characters, 1
// characters ("." for unprintable), 2 hex, 3 hex in groups of four bytes and
// lines of 32, 4 characters unless the data holds double-byte characters.
// Returns count (nothing is written for a count of 0 or less).
int pkDumpBytes(FILE *stream, const void *bytes, int count, int mode);
// pkDumpBytes for the trace facility's byte dumps (its dump hook): the
// dump's text goes to write(text, ctx).
void pkTraceDump(const void *data, size_t length, int mode,
                 void (*write)(const char *text, void *ctx), void *ctx);
// The EBCDIC-to-ASCII table that mode 0 uses; the session layer installs
// its table with the communication start-up steps (cuSetCoreSteps).
// Until then mode 0 shows the bytes as they are.
void pkSetEbcdicToAscii(const uint8_t *table256);

// Eight decimal digits (least significant first) and a terminator into out
// (9 bytes): the digest that names stored password files. Texts longer than
// 64 bytes count with their first 64.
char *pkCrcDigits(const char *text, char *out);

constexpr int PK_UTF_OK = 0;
constexpr int PK_UTF_SOURCE_EXHAUSTED = 1;
constexpr int PK_UTF_TARGET_FULL = 2;
// Both convert up to the ends and leave the cursors behind what was
// converted: PK_UTF_OK, PK_UTF_SOURCE_EXHAUSTED for a sequence cut off at
// the source's end, PK_UTF_TARGET_FULL.
[[nodiscard]] int utf16ToUtf8(const uint16_t **source, const uint16_t *sourceEnd, uint8_t **target,
                uint8_t *targetEnd);
[[nodiscard]] int utf8ToUtf16(const uint8_t **source, const uint8_t *sourceEnd, uint16_t **target,
                uint16_t *targetEnd);

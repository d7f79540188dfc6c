// Small formatting and checking routines shared across the core: 64-bit
// numbers with the locale's separators, a wildcard test for
// names, and the CRC-32 of a buffer that the file layer keeps.
#pragma once

#include <cstddef>
#include <cstdint>

// The number hi:lo in decimal with the thousands separator between groups of
// three digits; NULL when the text and its terminator do not fit size bytes.
char *fmtU64Grouped(uint32_t hi, uint32_t lo, char *buffer, size_t size);
// The number as a fixed-point value whose last `decimals` digits are the
// fraction, grouped, right-aligned in a field of size bytes (terminator
// included, blanks in front). Returns a pointer to its first character, or
// NULL when the buffer is missing, size is below 2 or the text does not fit.
char *fmtU64Fixed(uint32_t hi, uint32_t lo, char *buffer, size_t size, int decimals);
// 1 when "*" or "?" occurs among the first length bytes of name, stepping
// by characters; else 0.
[[nodiscard]] int hasWildcards(const char *name, size_t length);
// CRC-32 with the reflected polynomial 0xEDB88320, initial value 0 and no
// final complement, stored through result; returns 0.
int crc32Buffer(const void *data, size_t length, uint32_t *result);

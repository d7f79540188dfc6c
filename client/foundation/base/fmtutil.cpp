// Number formatting with the locale's separators, the wildcard test and the
// file layer's CRC-32. Separators and character lengths come from the
// string-function vector. No routine writes outside the buffer it is given:
// a text that does not fit gives NULL.

#include "fmtutil.h"

#include "numutils.h"
#include "psstr.h"
#include "vddate.h"

#include <cstdio>
#include <cstring>

namespace {

// The CRC-32 table of ISO 3309 / ITU-T V.42, reflected, built once.
struct Crc32Table {
  uint32_t entry[256];
  Crc32Table() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      entry[i] = c;
    }
  }
};

const Crc32Table &crcTable() {
  static const Crc32Table table;
  return table;
}

} // namespace

char *fmtU64Grouped(uint32_t hi, uint32_t lo, char *buffer, size_t size) {
  // The grouping of the fixed-point form without a fraction, moved to the
  // front; 20 digits, 6 separators and the terminator hold any number.
  char field[28];
  const char *text = fmtU64Fixed(hi, lo, field, sizeof field, 0);
  if (!buffer || !text) return nullptr;
  size_t n = std::strlen(text) + 1;
  if (n > size) return nullptr;
  std::memcpy(buffer, text, n);
  return buffer;
}

char *fmtU64Fixed(uint32_t hi, uint32_t lo, char *buffer, size_t size, int decimals) {
  if (!buffer || size < 2) return nullptr;
  const NlsStrVector *vec = psStrVector();
  uint64_t v = Num64ToU64(Make64(hi, lo));
  char *p = buffer + size - 1;
  *p = 0;
  auto put = [&](char c) -> bool {
    if (p == buffer) return false;  // it would fall in front of the buffer
    *--p = c;
    return true;
  };
  if (decimals > 0) {
    for (int i = 0; i < decimals; ++i) {
      if (!put(static_cast<char>('0' + v % 10))) return nullptr;
      v /= 10;
    }
    if (!put(vec->decimalPoint)) return nullptr;
  }
  int integerDigits = 0;
  do {
    if (integerDigits > 0 && integerDigits % 3 == 0 && !put(vec->thousandsSep)) return nullptr;
    if (!put(static_cast<char>('0' + v % 10))) return nullptr;
    v /= 10;
    ++integerDigits;
  } while (v != 0);
  std::memset(buffer, ' ', static_cast<size_t>(p - buffer));
  return p;
}

int hasWildcards(const char *name, size_t length) {
  if (!name) return 0;
  const NlsStrVector *vec = psStrVector();
  for (size_t i = 0; i < length && name[i];) {
    if (name[i] == '*' || name[i] == '?') return 1;
    int len = vec->charLen(name + i);
    i += len < 1 ? 1 : static_cast<size_t>(len);
  }
  return 0;
}

int crc32Buffer(const void *data, size_t length, uint32_t *result) {
  const auto *b = static_cast<const unsigned char *>(data);
  const Crc32Table &t = crcTable();
  uint32_t crc = 0;
  for (size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ t.entry[(b[i] ^ crc) & 0xFF];
  if (result) *result = crc;
  return 0;
}

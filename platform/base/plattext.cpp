// Copying a C string into a fixed-size text field.
#include "plattext.h"

#include <cstring>

char *copyText(char *dst, size_t size, const char *src) {
  if (size == 0) return dst;
  const size_t n = src ? strnlen(src, size - 1) : 0;
  if (n) std::memcpy(dst, src, n);
  std::memset(dst + n, 0, size - n);
  return dst;
}

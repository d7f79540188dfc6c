// The C library's iconv as the tests' own reference for converting text
// between character sets, independent of the code-page layer under test.
#pragma once

#include <iconv.h>

#include <string>

namespace vldtest {

// Text converted from one character set to another; empty when iconv
// refuses it.
inline std::string iconvText(const char *from, const char *to, const std::string &text) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();
  std::string in = text, out(text.size() * 4 + 8, '\0');
  char *ip = in.data(), *op = out.data();
  size_t il = in.size(), ol = out.size();
  const size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return std::string();
  out.resize(out.size() - ol);
  return out;
}

}  // namespace vldtest

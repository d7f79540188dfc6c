// Laying out the variable area of a verb being built: each text goes right
// after the previous one and its descriptor (16-bit offset from the end of
// the fixed part, 16-bit length) holds the running offset. Nothing is
// written past the verb buffer; a text that would not fit is refused.
#pragma once

#include "sesswire.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

class VarArea {
 public:
  // The area of the caller's verb buffer vb (cap bytes in all, not owned)
  // that starts after the fixed part of fixed bytes; empty at first.
  VarArea(uint8_t *vb, size_t fixed, size_t cap) : vb_(vb), fixed_(fixed), cap_(cap) {}
  // Appends bytes without a descriptor; false when they do not fit.
  [[nodiscard]] bool append(const void *p, size_t n) {
    if (n > 0xFFFF || used_ + n > 0xFFFF || fixed_ + used_ + n > cap_) return false;
    if (n) std::memcpy(vb_ + fixed_ + used_, p, n);
    used_ += n;
    return true;
  }
  // Writes the descriptor at desc for the bytes [off, off + len) of the area.
  void describe(size_t desc, size_t off, size_t len) {
    sessSet2(vb_ + desc, static_cast<uint16_t>(off));
    sessSet2(vb_ + desc + 2, static_cast<uint16_t>(len));
  }
  // Appends the bytes and describes them at desc: false, with nothing
  // written, when they do not fit.
  [[nodiscard]] bool add(size_t desc, const void *p, size_t n) {
    const size_t at = used_;
    if (!append(p, n)) return false;
    describe(desc, at, n);
    return true;
  }
  [[nodiscard]] bool add(size_t desc, const std::string &t) { return add(desc, t.data(), t.size()); }
  // The area's bytes so far (for translating them in place).
  uint8_t *at(size_t off) { return vb_ + fixed_ + off; }
  // The bytes of the area so far, and the verb's length with them.
  [[nodiscard]] size_t used() const { return used_; }
  [[nodiscard]] size_t total() const { return fixed_ + used_; }

 private:
  uint8_t *vb_;
  size_t fixed_, cap_, used_ = 0;
};

// A programming error in a caller: the condition's text is written to
// standard error and the program ends.
inline void cuAssert(bool ok, const char *text, const char *file, int line) {
  if (ok) return;
  std::fprintf(stderr, "%s(%d): assertion failed: %s\n", file, line, text);
  std::abort();
}
#define CU_ASSERT(cond) cuAssert((cond), #cond, __FILE__, __LINE__)

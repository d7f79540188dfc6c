// Num64 arithmetic and its decimal form, and the restore-order key. The
// halves are the representation callers see; the arithmetic itself runs on
// native 64- and 128-bit integers, which gives the same results as the
// shift-and-add and shift-and-subtract rules and reports every overflow.

#include "numutils.h"

#include "psstr.h"

// Does unsigned 64-bit arithmetic on split numbers and orders five-word keys. Adding and
// subtracting work on the halves: Incr64 and Decr64 settle the carry or borrow, and Add64 and
// Sub64 build on them. Multiplication, division, percentage and formatting join the halves into a
// native integer first.
const Num64 num64Zero = {0, 0};

Num64 Make64(uint32_t hi, uint32_t lo) { return Num64{hi, lo}; }
Num64 Make64Lo(uint32_t v) { return Num64{0, v}; }

Num64 Incr64(Num64 n, uint32_t v) {
  uint32_t lo = n.lo + v;
  // A wrapped sum is smaller than its operand, which reveals the carry: {0, 0xFFFFFFFF} plus 1
  // gives lo 0 and hi 1.
  return Num64{lo < n.lo ? n.hi + 1 : n.hi, lo};
}

Num64 Decr64(Num64 n, uint32_t v) {
  return Num64{n.lo < v ? n.hi - 1 : n.hi, n.lo - v};
}

Num64 Add64(Num64 a, Num64 b) {
  Num64 r = Incr64(a, b.lo);
  r.hi += b.hi;
  return r;
}

Num64 Sub64(Num64 a, Num64 b) {
  Num64 r = Decr64(a, b.lo);
  r.hi -= b.hi;
  return r;
}

Num64 Mul64(Num64 a, Num64 b, uint16_t *overflow) {
  unsigned __int128 p = static_cast<unsigned __int128>(Num64ToU64(a)) * Num64ToU64(b);
  if (overflow) *overflow = (p >> 64) != 0 ? 1 : 0;
  return U64ToNum64(static_cast<uint64_t>(p));
}

Num64 Div64(Num64 dividend, Num64 divisor, Num64 *remainder) {
  uint64_t n = Num64ToU64(dividend), d = Num64ToU64(divisor);
  if (n == 0 || d == 0) {
    if (remainder) *remainder = num64Zero;
    return num64Zero;
  }
  if (remainder) *remainder = U64ToNum64(n % d);
  return U64ToNum64(n / d);
}

double Div64byU32(Num64 n, uint32_t d) {
  uint64_t v = Num64ToU64(n);
  if (d == 0 || v == 0) return 0.0;
  uint64_t q = v / d, r = v % d;
  // Only the remainder goes through a floating-point division: 7 by 2 gives 3 + 0.5.
  return static_cast<double>(q) + static_cast<double>(r) / d;
}

uint32_t Percent64(Num64 part, Num64 whole) {
  uint64_t p = Num64ToU64(part), w = Num64ToU64(whole);
  if (w == 0) return 100;
  if (p == 0) return 0;
  // Both must exceed 1048576 before the shift, so the whole stays at least 1024 and cannot become
  // a zero divisor.
  if (p > (1u << 20) && w > (1u << 20)) {
    p >>= 10;
    w >>= 10;
  }
  unsigned __int128 q = static_cast<unsigned __int128>(p) * 100 / w;
  // The part may exceed the whole: 300 of 200 gives 150, and huge ratios stop at the 32-bit
  // maximum.
  return q > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(q);
}

char *Format64(Num64 n, char *buffer, uint16_t radix) {
  if (radix != 10 || !buffer) return nullptr;
  // Room for the 20 digits of the largest value and the terminator; digits are filled in from the
  // end.
  char work[21];
  char *p = work + sizeof work - 1;
  *p = 0;
  uint64_t v = Num64ToU64(n);
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  return psStrVector()->strCpy(buffer, p);
}

RestoreOrder *restOrderSet(RestoreOrder *key, uint32_t w1, uint32_t w2, uint32_t w3,
                           uint32_t w4, uint32_t w5) {
  key->word[0] = w1;
  key->word[1] = w2;
  key->word[2] = w3;
  key->word[3] = w4;
  key->word[4] = w5;
  return key;
}

RestoreOrder *restOrderFromU32(RestoreOrder *key, uint32_t v) {
  return restOrderSet(key, 0, 0, 0, 0, v);
}

int restOrderCompare(const RestoreOrder *a, const RestoreOrder *b) {
  // The first differing word decides, so {0, 0, 0, 1, 0} ranks above {0, 0, 0, 0, 9}.
  for (int i = 0; i < 5; ++i)
    if (a->word[i] != b->word[i]) return a->word[i] < b->word[i] ? -1 : 1;
  return 0;
}

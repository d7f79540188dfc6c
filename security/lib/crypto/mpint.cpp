// Large-integer arithmetic and the prime search. Integers are value objects
// owned by their caller; every operation builds its result in a temporary and
// moves it into the destination, so a destination may also be an operand.
// Every word array is wiped before it is released, temporaries included.

#include "mpint.h"

#include <cstring>

#include "cthandler.h"

namespace {

// Drops leading zero words but stops at one word, so a computed zero is one zero word rather than
// an empty array. MP_Compare looks at the word counts first, so results must pass through here
// before they are compared.
void normalise(MP_Int *a) {
  while (a->used > 1 && a->words[a->used - 1] == 0) --a->used;
}

// Replaces dst with src's words; src is left empty.
void moveInto(MP_Int *src, MP_Int *dst) {
  // The struct copy is shallow, so both objects briefly share one array until src is reset and dst
  // is the sole owner. They must be distinct objects: with src equal to dst, the free would
  // destroy the value before it is copied.
  MP_Free(dst);
  *dst = *src;
  MP_Init(src);
}

// Reads above the top word give 0, so operands of different lengths can run through one loop as if
// padded.
uint32_t wordAt(const MP_Int *a, int32_t i) { return i < a->used ? a->words[i] : 0; }

bool isNormal(const MP_Int *a) {
  return a->used >= 1 && (a->used == 1 || a->words[a->used - 1] != 0);
}

// Zero has two forms here: no words at all, as MP_Init leaves it, and a single zero word, as
// normalise leaves it.
bool isZero(const MP_Int *a) { return a->used == 0 || (a->used == 1 && a->words[0] == 0); }

}  // namespace

void MP_Init(MP_Int *a) {
  a->capacity = 0;
  a->used = 0;
  a->words = nullptr;
}

void MP_Free(MP_Int *a) {
  if (a->words != nullptr) {
    // The whole capacity is wiped, not just the used words, because shrinking a value only lowers
    // used and leaves old words above it.
    CT_Wipe(a->words, size_t(a->capacity) * sizeof(uint32_t));
    CT_Free(a->words);
  }
  MP_Init(a);
}

// Makes room without keeping the value: a larger request frees the old array and leaves used at 0.
// If the capacity already suffices nothing is touched, so old words remain and the caller must
// clear or overwrite those it uses.
uint32_t MP_Reserve(int32_t words, MP_Int *a) {
  if (words <= a->capacity) return MP_OK;
  MP_Free(a);
  a->words = static_cast<uint32_t *>(CT_Malloc(uint32_t(words) * sizeof(uint32_t)));
  if (a->words == nullptr) return MP_ERR_NO_MEMORY;
  std::memset(a->words, 0, size_t(words) * sizeof(uint32_t));
  a->capacity = words;
  return MP_OK;
}

// Keeps the value, unlike MP_Reserve, and zeroes the new words above it. If the allocation fails,
// a is wiped and left empty, so the old value is lost.
uint32_t MP_Grow(int32_t words, MP_Int *a) {
  if (words <= a->capacity) return MP_OK;
  auto *grown = static_cast<uint32_t *>(CT_Malloc(uint32_t(words) * sizeof(uint32_t)));
  if (grown == nullptr) {
    MP_Free(a);
    return MP_ERR_NO_MEMORY;
  }
  std::memset(grown, 0, size_t(words) * sizeof(uint32_t));
  int32_t used = a->used;
  if (used > 0) std::memcpy(grown, a->words, size_t(used) * sizeof(uint32_t));
  MP_Free(a);
  a->words = grown;
  a->capacity = words;
  a->used = used;
  return MP_OK;
}

// Reads big-endian bytes into words stored least significant first. The bytes 01 02 03 04 05 need
// (5 + 3) / 4 = 2 words: byte 0 has significance 4 and lands in words[1] as 0x01, and the rest
// make words[0] = 0x02030405. Empty or all-zero input gives one zero word.
uint32_t MP_FromBytes(const unsigned char *bytes, uint32_t len, MP_Int *a) {
  while (len > 0 && *bytes == 0) {
    ++bytes;
    --len;
  }
  int32_t words = int32_t((len + 3) / 4);
  if (words == 0) words = 1;
  uint32_t rc = MP_Reserve(words, a);
  if (rc != MP_OK) return rc;
  // The loop below ORs bytes in, and MP_Reserve may have kept an array that still holds an earlier
  // value.
  std::memset(a->words, 0, size_t(a->capacity) * sizeof(uint32_t));
  for (uint32_t i = 0; i < len; ++i) {
    uint32_t pos = len - 1 - i;  // byte significance
    a->words[pos / 4] |= uint32_t(bytes[i]) << (8 * (pos % 4));
  }
  a->used = words;
  normalise(a);
  return MP_OK;
}

static uint32_t byteLength(const MP_Int *a) {
  uint32_t bits = MP_BitLength(a);
  return bits == 0 ? 1 : (bits + 7) / 8;
}

// Writes the shortest big-endian form. Zero still takes one byte, and an integer with no words or
// with leading zero words is refused.
uint32_t MP_ToBytes(const MP_Int *a, uint32_t max, uint32_t *outLen, unsigned char *out) {
  if (!isNormal(a)) return MP_ERR_NOT_NORMAL;
  uint32_t n = byteLength(a);
  if (n > max) return MP_ERR_OUTPUT_SHORT;
  return MP_ToBytesFixed(a, n, max, outLen, out);
}

// Writes exactly fixed bytes, big-endian, with zeros in front: 0x0102 with fixed = 4 becomes 00 00
// 01 02. A value that needs more bytes is refused rather than truncated.
uint32_t MP_ToBytesFixed(const MP_Int *a, uint32_t fixed, uint32_t max, uint32_t *outLen,
                         unsigned char *out) {
  if (max < fixed) return MP_ERR_FIXED_SHORT;
  uint32_t bits = MP_BitLength(a);
  if ((bits + 7) / 8 > fixed) return MP_ERR_FIXED_SHORT;
  for (uint32_t i = 0; i < fixed; ++i) {
    uint32_t pos = fixed - 1 - i;
    out[i] = uint8_t(wordAt(a, int32_t(pos / 4)) >> (8 * (pos % 4)));
  }
  *outLen = fixed;
  return MP_OK;
}

uint32_t MP_SetWord(uint32_t w, MP_Int *a) {
  uint32_t rc = MP_Reserve(1, a);
  if (rc != MP_OK) return rc;
  a->words[0] = w;
  a->used = 1;
  return MP_OK;
}

// Skips leading zero words, so the input need not be normalised. The value 0x100 has 23 leading
// zero bits and gives 32 - 23 = 9. A stored zero counts as one bit, while an integer with no words
// has length 0.
uint32_t MP_BitLength(const MP_Int *a) {
  if (a->used == 0) return 0;
  for (int32_t i = a->used - 1; i >= 0; --i) {
    if (a->words[i] != 0) return uint32_t(i) * 32 + (32 - uint32_t(__builtin_clz(a->words[i])));
  }
  return 1;
}

int MP_GetBit(uint32_t bit, const MP_Int *a) {
  return int((wordAt(a, int32_t(bit / 32)) >> (bit % 32)) & 1);
}

uint32_t MP_SetBit(uint32_t bit, MP_Int *a) {
  int32_t word = int32_t(bit / 32);
  if (word >= a->used) {
    uint32_t rc = MP_Grow(word + 1, a);
    if (rc != MP_OK) return rc;
    // Words between the old top and the new one may hold remains of an earlier, longer value when
    // the array was not reallocated.
    for (int32_t i = a->used; i <= word; ++i) a->words[i] = 0;
    a->used = word + 1;
  }
  a->words[word] |= 1u << (bit % 32);
  return MP_OK;
}

uint32_t MP_ClearBit(uint32_t bit, MP_Int *a) {
  int32_t word = int32_t(bit / 32);
  if (word < a->used) {
    a->words[word] &= ~(1u << (bit % 32));
    // Clearing the top bit can empty the top word, so the length has to be trimmed again.
    normalise(a);
  }
  return MP_OK;
}

uint32_t MP_Copy(const MP_Int *src, MP_Int *dst) {
  if (src == dst) return MP_OK;
  uint32_t rc = MP_Reserve(src->used > 0 ? src->used : 1, dst);
  if (rc != MP_OK) return rc;
  if (src->used > 0) std::memcpy(dst->words, src->words, size_t(src->used) * sizeof(uint32_t));
  dst->used = src->used;
  return MP_OK;
}

// Both operands must be normalised, since a longer array is taken to be the larger value without
// looking at its words.
int MP_Compare(const MP_Int *a, const MP_Int *b) {
  if (a->used != b->used) return a->used > b->used ? 1 : -1;
  for (int32_t i = a->used - 1; i >= 0; --i) {
    if (a->words[i] != b->words[i]) return a->words[i] > b->words[i] ? 1 : -1;
  }
  return 0;
}

uint32_t MP_Add(const MP_Int *a, const MP_Int *b, MP_Int *sum) {
  // One word more than the longer operand holds the final carry: 0xffffffff + 1 gives the words 0
  // and 1. Without a carry, normalise drops the extra word.
  int32_t n = (a->used > b->used ? a->used : b->used) + 1;
  MP_Temp t;
  uint32_t rc = MP_Reserve(n, &t.v);
  if (rc != MP_OK) return rc;
  uint64_t carry = 0;
  for (int32_t i = 0; i < n; ++i) {
    carry += uint64_t(wordAt(a, i)) + wordAt(b, i);
    t.v.words[i] = uint32_t(carry);
    carry >>= 32;
  }
  t.v.used = n;
  normalise(&t.v);
  moveInto(&t.v, sum);
  return MP_OK;
}

uint32_t MP_AddWord(uint32_t w, MP_Int *a) {
  // The spare word is secured before any word changes, so the final carry can be stored without
  // another allocation.
  uint32_t rc = MP_Grow(a->used + 1, a);
  if (rc != MP_OK) return rc;
  if (a->used == 0) {
    a->words[0] = 0;
    a->used = 1;
  }
  uint64_t carry = w;
  for (int32_t i = 0; i < a->used && carry != 0; ++i) {
    carry += a->words[i];
    a->words[i] = uint32_t(carry);
    carry >>= 32;
  }
  if (carry != 0) a->words[a->used++] = uint32_t(carry);
  return MP_OK;
}

uint32_t MP_SubWord(uint32_t w, MP_Int *a) {
  if (a->used == 0) return w == 0 ? MP_OK : MP_ERR_NEGATIVE;
  // Only a one-word value can be too small: a normalised value of two or more words is at least
  // 2^32 and exceeds every w.
  if (a->used == 1 && a->words[0] < w) return MP_ERR_NEGATIVE;
  uint64_t borrow = w;
  // Stops as soon as nothing is left to borrow. For 2^32 - 1 the words 0 and 1 become 0xffffffff
  // and 0, and normalise then drops the top word.
  for (int32_t i = 0; i < a->used && borrow != 0; ++i) {
    uint64_t x = a->words[i];
    a->words[i] = uint32_t(x - borrow);
    borrow = x < borrow ? 1 : 0;
  }
  normalise(a);
  return MP_OK;
}

// r = a - b for a >= b, over n words.
static void subWords(uint32_t *r, const MP_Int *a, const MP_Int *b, int32_t n) {
  int64_t borrow = 0;
  for (int32_t i = 0; i < n; ++i) {
    int64_t d = int64_t(wordAt(a, i)) - wordAt(b, i) - borrow;
    borrow = d < 0 ? 1 : 0;
    // The cast adds 2^32 to a negative d, which is exactly what the borrow takes from the next
    // word.
    r[i] = uint32_t(d);
  }
}

uint32_t MP_Sub(const MP_Int *a, const MP_Int *b, MP_Int *diff) {
  if (MP_Compare(a, b) < 0) return MP_ERR_NEGATIVE;
  MP_Temp t;
  int32_t n = a->used > 0 ? a->used : 1;
  uint32_t rc = MP_Reserve(n, &t.v);
  if (rc != MP_OK) return rc;
  subWords(t.v.words, a, b, n);
  t.v.used = n;
  normalise(&t.v);
  moveInto(&t.v, diff);
  return MP_OK;
}

uint32_t MP_SubInPlace(const MP_Int *b, MP_Int *a) {
  if (b->used > a->used) return MP_ERR_NEGATIVE;
  return MP_Sub(a, b, a);
}

uint32_t MP_Mul(const MP_Int *a, const MP_Int *b, MP_Int *product) {
  int32_t na = a->used > 0 ? a->used : 1, nb = b->used > 0 ? b->used : 1;
  MP_Temp t;
  uint32_t rc = MP_Reserve(na + nb, &t.v);
  if (rc != MP_OK) return rc;
  std::memset(t.v.words, 0, size_t(na + nb) * sizeof(uint32_t));
  for (int32_t i = 0; i < na; ++i) {
    uint64_t carry = 0;
    uint64_t ai = wordAt(a, i);
    for (int32_t j = 0; j < nb; ++j) {
      // This cannot overflow 64 bits: (2^32 - 1)^2 plus two values of at most 2^32 - 1 is at most
      // 2^64 - 1.
      carry += ai * wordAt(b, j) + t.v.words[i + j];
      t.v.words[i + j] = uint32_t(carry);
      carry >>= 32;
    }
    // Plain assignment is enough, because no earlier row has reached this word yet.
    t.v.words[i + nb] = uint32_t(carry);
  }
  t.v.used = na + nb;
  normalise(&t.v);
  moveInto(&t.v, product);
  return MP_OK;
}

// Long division (Knuth's algorithm D) with the divisor shifted so that its
// top bit is set.
uint32_t MP_DivMod(const MP_Int *a, const MP_Int *d, MP_Int *quotient, MP_Int *remainder) {
  if (isZero(d)) return MP_ERR_DIVIDE;
  if (a->used == 0) {
    uint32_t rc = MP_OK;
    if (quotient != nullptr) rc = MP_SetWord(0, quotient);
    if (rc == MP_OK && remainder != nullptr) rc = MP_SetWord(0, remainder);
    return rc;
  }
  int32_t n = d->used;
  while (n > 1 && d->words[n - 1] == 0) --n;
  int32_t m = a->used > 0 ? a->used : 1;
  while (m > 1 && a->words[m - 1] == 0) --m;
  MP_Temp q, r, un, vn;
  // A divisor with more words than the dividend is larger, so the quotient is 0 and the remainder
  // is a itself.
  if (m < n) {
    uint32_t rc = MP_SetWord(0, &q.v);
    if (rc == MP_OK) rc = MP_Copy(a, &r.v);
    if (rc != MP_OK) return rc;
    if (r.v.used == 0) rc = MP_SetWord(0, &r.v);
    if (rc != MP_OK) return rc;
    normalise(&r.v);
    if (quotient != nullptr) moveInto(&q.v, quotient);
    if (remainder != nullptr) moveInto(&r.v, remainder);
    return MP_OK;
  }
  uint32_t rc = MP_Reserve(m - n + 1, &q.v);
  // The dividend gets one extra word for the bits that the shift pushes out of its top.
  if (rc == MP_OK) rc = MP_Reserve(m + 1, &un.v);
  if (rc == MP_OK) rc = MP_Reserve(n, &vn.v);
  if (rc == MP_OK) rc = MP_Reserve(n, &r.v);
  if (rc != MP_OK) return rc;
  // Shifting both operands by s leaves the quotient unchanged and scales only the remainder, which
  // is shifted back at the end. The top bit of the divisor must be set for the quotient estimate
  // below to be close.
  int s = __builtin_clz(d->words[n - 1]);
  for (int32_t i = n - 1; i > 0; --i)
    vn.v.words[i] = (d->words[i] << s) | (s ? uint32_t(uint64_t(d->words[i - 1]) >> (32 - s)) : 0);
  vn.v.words[0] = d->words[0] << s;
  un.v.words[m] = s ? uint32_t(uint64_t(a->words[m - 1]) >> (32 - s)) : 0;
  for (int32_t i = m - 1; i > 0; --i)
    un.v.words[i] = (a->words[i] << s) | (s ? uint32_t(uint64_t(a->words[i - 1]) >> (32 - s)) : 0);
  un.v.words[0] = a->words[0] << s;
  uint32_t *u = un.v.words, *v = vn.v.words;
  const uint64_t base = uint64_t(1) << 32;
  for (int32_t j = m - n; j >= 0; --j) {
    uint64_t num = (uint64_t(u[j + n]) << 32) | u[j + n - 1];
    uint64_t qhat = num / v[n - 1];
    uint64_t rhat = num % v[n - 1];
    // The estimate from the leading words can only be too large, and the second divisor word
    // exposes nearly all such cases. Once rhat reaches 2^32 the test can no longer succeed, and
    // leaving here also keeps rhat << 32 from overflowing.
    while (qhat >= base || (n > 1 && qhat * v[n - 2] > ((rhat << 32) | u[j + n - 2]))) {
      --qhat;
      rhat += v[n - 1];
      if (rhat >= base) break;
    }
    // Subtracts qhat times the divisor from the current n + 1 words of u in one pass; carry
    // belongs to the product and borrow to the subtraction.
    int64_t borrow = 0;
    uint64_t carry = 0;
    for (int32_t i = 0; i < n; ++i) {
      uint64_t p = qhat * v[i] + carry;
      carry = p >> 32;
      int64_t t = int64_t(u[i + j]) - borrow - int64_t(p & 0xffffffffu);
      u[i + j] = uint32_t(t);
      borrow = t < 0 ? 1 : 0;
    }
    int64_t t = int64_t(u[j + n]) - borrow - int64_t(carry);
    u[j + n] = uint32_t(t);
    if (t < 0) {
      // qhat was one too large: add the divisor back.
      --qhat;
      uint64_t c = 0;
      for (int32_t i = 0; i < n; ++i) {
        c += uint64_t(u[i + j]) + v[i];
        u[i + j] = uint32_t(c);
        c >>= 32;
      }
      // The carry out of the addition cancels the earlier borrow, and the cast drops the wrap.
      u[j + n] = uint32_t(uint64_t(u[j + n]) + c);
    }
    q.v.words[j] = uint32_t(qhat);
  }
  for (int32_t i = 0; i < n; ++i)
    r.v.words[i] = (u[i] >> s) | (s ? uint32_t(uint64_t(u[i + 1]) << (32 - s)) : 0);
  q.v.used = m - n + 1;
  r.v.used = n;
  normalise(&q.v);
  normalise(&r.v);
  if (quotient != nullptr) moveInto(&q.v, quotient);
  if (remainder != nullptr) moveInto(&r.v, remainder);
  return MP_OK;
}

uint32_t MP_Mod(const MP_Int *a, const MP_Int *n, MP_Int *remainder) {
  if (isZero(n)) return MP_ERR_DIVIDE;
  // A normalised value below n is already reduced. An empty or un-normalised one goes through
  // MP_DivMod, which returns a normalised remainder.
  if (MP_Compare(a, n) < 0 && isNormal(a)) return MP_Copy(a, remainder);
  return MP_DivMod(a, n, nullptr, remainder);
}

uint32_t MP_ModWord(const MP_Int *a, uint32_t w, uint32_t *remainder) {
  if (w == 0) return MP_ERR_DIVIDE;
  uint64_t r = 0;
  // Works down from the top word. Since r stays below w, r << 32 plus the next word fits in 64
  // bits.
  for (int32_t i = a->used - 1; i >= 0; --i) r = ((r << 32) | a->words[i]) % w;
  *remainder = uint32_t(r);
  return MP_OK;
}

// Expects a and b below n. When a is smaller, n is added first so the difference stays
// non-negative: 2 - 5 modulo 7 becomes 2 + 7 - 5 = 4.
uint32_t MP_ModSub(const MP_Int *a, const MP_Int *b, const MP_Int *n, MP_Int *result) {
  if (MP_Compare(a, b) >= 0) return MP_Sub(a, b, result);
  MP_Temp t;
  uint32_t rc = MP_Add(a, n, &t.v);
  if (rc != MP_OK) return rc;
  return MP_Sub(&t.v, b, result);
}

uint32_t MP_ModMul(const MP_Int *a, const MP_Int *b, const MP_Int *n, MP_Int *result) {
  if (isZero(n)) return MP_ERR_DIVIDE;
  MP_Temp t;
  uint32_t rc = MP_Mul(a, b, &t.v);
  if (rc != MP_OK) return rc;
  return MP_Mod(&t.v, n, result);
}

uint32_t MP_Gcd(const MP_Int *a, const MP_Int *b, MP_Int *result) {
  MP_Temp x, y, r;
  uint32_t rc = MP_Copy(a, &x.v);
  if (rc == MP_OK) rc = MP_Copy(b, &y.v);
  if (rc != MP_OK) return rc;
  if (x.v.used == 0) rc = MP_SetWord(0, &x.v);
  if (rc == MP_OK && y.v.used == 0) rc = MP_SetWord(0, &y.v);
  if (rc != MP_OK) return rc;
  normalise(&x.v);
  normalise(&y.v);
  // Replaces the pair (x, y) by (y, x mod y) until y is 0: (12, 18), (18, 12), (12, 6), (6, 0)
  // gives 6.
  while (!isZero(&y.v)) {
    rc = MP_Mod(&x.v, &y.v, &r.v);
    if (rc != MP_OK) return rc;
    moveInto(&y.v, &x.v);
    moveInto(&r.v, &y.v);
  }
  moveInto(&x.v, result);
  return MP_OK;
}

// Extended Euclid keeping the Bezout coefficient reduced modulo n.
uint32_t MP_ModInverse(const MP_Int *a, const MP_Int *n, MP_Int *result) {
  if (isZero(n)) return MP_ERR_DIVIDE;
  if (MP_Compare(a, n) >= 0) return MP_ERR_NOT_BELOW;
  MP_Temp oldR, r, oldT, t, q, rem, prod, next;
  uint32_t rc = MP_Copy(n, &oldR.v);
  if (rc == MP_OK) rc = MP_Copy(a, &r.v);
  if (rc == MP_OK) rc = MP_SetWord(0, &oldT.v);
  if (rc == MP_OK) rc = MP_SetWord(1, &t.v);
  if (rc == MP_OK && r.v.used == 0) rc = MP_SetWord(0, &r.v);
  // Each round keeps oldR = oldT * a and r = t * a modulo n. For a = 3 and n = 7, oldR runs 7, 3,
  // 1 and oldT runs 0, 1, 5, so the inverse is 5, and 3 * 5 = 15 = 1 modulo 7.
  while (rc == MP_OK && !isZero(&r.v)) {
    rc = MP_DivMod(&oldR.v, &r.v, &q.v, &rem.v);
    if (rc != MP_OK) break;
    moveInto(&r.v, &oldR.v);
    moveInto(&rem.v, &r.v);
    rc = MP_ModMul(&q.v, &t.v, n, &prod.v);
    if (rc == MP_OK) rc = MP_ModSub(&oldT.v, &prod.v, n, &next.v);
    if (rc != MP_OK) break;
    moveInto(&t.v, &oldT.v);
    moveInto(&next.v, &t.v);
  }
  if (rc != MP_OK) return rc;
  // oldR now holds the greatest common divisor of a and n; unless it is 1, no inverse exists.
  if (oldR.v.used != 1 || oldR.v.words[0] != 1) return MP_ERR_NO_INVERSE;
  return MP_Mod(&oldT.v, n, result);
}

// ---- Montgomery exponentiation -------------------------------------------
// The multiplication works on 64-bit limbs (pairs of the integer's 32-bit
// words) with 128-bit products; R is 2^(64 k) for a modulus of k limbs.

namespace {

using Limb = uint64_t;
using Wide = unsigned __int128;

struct Montgomery {
  const Limb *n;
  int32_t k;
  Limb n0;  // -n^-1 mod 2^64
};

// out = a * b / R mod n; a, b, out hold k limbs; t is scratch of k + 2 limbs.
void montMul(const Montgomery &m, const Limb *a, const Limb *b, Limb *out, Limb *t) {
  const int32_t k = m.k;
  std::memset(t, 0, size_t(k + 2) * sizeof(Limb));
  for (int32_t i = 0; i < k; ++i) {
    Wide c = 0;
    Limb bi = b[i];
    for (int32_t j = 0; j < k; ++j) {
      c += Wide(a[j]) * bi + t[j];
      t[j] = Limb(c);
      c >>= 64;
    }
    c += t[k];
    t[k] = Limb(c);
    t[k + 1] = Limb(c >> 64);
    // mi is chosen so that t + mi * n is divisible by 2^64. The lowest limb becomes 0 and the next
    // loop stores one position lower, which performs the division by 2^64.
    Limb mi = t[0] * m.n0;
    c = (Wide(mi) * m.n[0] + t[0]) >> 64;
    for (int32_t j = 1; j < k; ++j) {
      c += Wide(mi) * m.n[j] + t[j];
      t[j - 1] = Limb(c);
      c >>= 64;
    }
    c += t[k];
    t[k - 1] = Limb(c);
    t[k] = t[k + 1] + Limb(c >> 64);
  }
  // Conditional subtraction of n.
  bool geq = t[k] != 0;
  // With a and b below n the result is below 2n, so one subtraction at most brings it into range.
  // A nonzero t[k] already means it exceeds n; otherwise the limbs are compared from the top.
  if (!geq) {
    geq = true;
    for (int32_t i = k - 1; i >= 0; --i) {
      if (t[i] != m.n[i]) {
        geq = t[i] > m.n[i];
        break;
      }
    }
  }
  if (geq) {
    Limb borrow = 0;
    for (int32_t i = 0; i < k; ++i) {
      Wide d = Wide(t[i]) - m.n[i] - borrow;
      out[i] = Limb(d);
      borrow = Limb(d >> 64) != 0 ? 1 : 0;
    }
  } else {
    std::memcpy(out, t, size_t(k) * sizeof(Limb));
  }
}

// The width never exceeds 4, which matches the 16 entries of ExpTable. Short exponents get
// narrower windows, so fewer powers are prepared for them.
uint32_t windowWidth(uint32_t bits) {
  if (bits >= 64) return 4;
  if (bits >= 16) return 3;
  if (bits >= 4) return 2;
  return 1;
}

// Entry v holds base^v in Montgomery form and is valid only once present[v] is set.
struct ExpTable {
  Limb *entries;  // 16 entries of k limbs
  bool present[16];
};

// Computes a missing power from smaller ones: even v squares entry v / 2, odd v multiplies entry v
// - 1 by entry 1. Entry 13 needs 12, 6, 3 and 2. Entries 0 and 1 must be present beforehand, as
// they end the recursion.
void tableEntry(const Montgomery &m, ExpTable &tab, uint32_t v, Limb *scratch) {
  if (tab.present[v]) return;
  Limb *dst = tab.entries + size_t(v) * m.k;
  if ((v & 1) == 0) {
    tableEntry(m, tab, v / 2, scratch);
    const Limb *half = tab.entries + size_t(v / 2) * m.k;
    montMul(m, half, half, dst, scratch);
  } else {
    tableEntry(m, tab, v - 1, scratch);
    montMul(m, tab.entries + size_t(v - 1) * m.k, tab.entries + m.k, dst, scratch);
  }
  tab.present[v] = true;
}

void toLimbs(const MP_Int *v, Limb *dst, int32_t k) {
  for (int32_t i = 0; i < k; ++i)
    dst[i] = Limb(wordAt(v, 2 * i)) | Limb(wordAt(v, 2 * i + 1)) << 32;
}

}  // namespace

uint32_t MP_ModExp(const MP_Int *base, const MP_Int *exponent, const MP_Int *modulus,
                   MP_Int *result, CT_Surrender *surrender) {
  if (CT_Surrendered(surrender)) return CT_INT_CANCELLED;
  // The modulus must be odd, because an even number has no inverse modulo 2^64 and the Montgomery
  // reduction needs one.
  if (modulus->used == 0 || (modulus->words[0] & 1) == 0) return MP_ERR_DIVIDE;
  int32_t words = modulus->used;
  while (words > 1 && modulus->words[words - 1] == 0) --words;
  const int32_t k = (words + 1) / 2;

  uint32_t bits = MP_BitLength(exponent);
  // An empty exponent is treated as a single 0 bit, which selects entry 0 and gives 1 modulo the
  // modulus.
  if (bits == 0) bits = 1;
  uint32_t w = windowWidth(bits);
  MP_Temp rr, br, one, res;
  // R mod n, and the base times R mod n, by plain division.
  uint32_t rc = MP_Reserve(2 * k + 1, &rr.v);
  if (rc != MP_OK) return rc;
  std::memset(rr.v.words, 0, size_t(2 * k + 1) * sizeof(uint32_t));
  // Word 2k set to 1 is 2^(64 k), that is R, because each limb covers two words.
  rr.v.words[2 * k] = 1;
  rr.v.used = 2 * k + 1;
  rc = MP_Mod(&rr.v, modulus, &one.v);
  if (rc != MP_OK) return rc;
  rc = base->used == 0 ? MP_SetWord(0, &br.v) : MP_Mod(base, modulus, &br.v);
  if (rc != MP_OK) return rc;
  {
    MP_Temp shifted;
    // Placing the reduced base 2k words higher multiplies it by R before the second reduction.
    int32_t n = 2 * k + br.v.used;
    rc = MP_Reserve(n, &shifted.v);
    if (rc != MP_OK) return rc;
    std::memset(shifted.v.words, 0, size_t(n) * sizeof(uint32_t));
    std::memcpy(shifted.v.words + 2 * k, br.v.words, size_t(br.v.used) * sizeof(uint32_t));
    shifted.v.used = n;
    normalise(&shifted.v);
    rc = MP_Mod(&shifted.v, modulus, &br.v);
    if (rc != MP_OK) return rc;
  }

  size_t tableLimbs = size_t(16) * k;
  size_t scratchLimbs = size_t(k) + 2;
  // One block holds the table, the scratch limbs, acc, tmp and the modulus limbs, so a single wipe
  // at the end covers every intermediate value in it.
  size_t total = tableLimbs + scratchLimbs + 3 * size_t(k);
  auto *work = static_cast<Limb *>(CT_Malloc(uint32_t(total * sizeof(Limb))));
  if (work == nullptr) return MP_ERR_NO_MEMORY;
  std::memset(work, 0, total * sizeof(Limb));
  ExpTable tab{work, {}};
  Limb *scratch = work + tableLimbs;
  Limb *acc = scratch + scratchLimbs;
  Limb *tmp = acc + k;
  Limb *n = tmp + k;
  toLimbs(modulus, n, k);
  Limb inv = n[0];  // Newton iteration for n^-1 mod 2^64
  // An odd number is its own inverse modulo 8, so the start has 3 correct bits. Each step doubles
  // them: 6, 12, 24, 48, 96, which passes 64 at the fifth step.
  for (int i = 0; i < 6; ++i) inv *= 2 - n[0] * inv;
  Montgomery m{n, k, Limb(0) - inv};
  toLimbs(&one.v, tab.entries, k);
  toLimbs(&br.v, tab.entries + k, k);
  tab.present[0] = tab.present[1] = true;
  // Prepares only the powers of two by repeated squaring; other entries are computed when a window
  // first needs them.
  for (uint32_t v = 2; v < (1u << w); v *= 2) tableEntry(m, tab, v, scratch);

  // Windows of w bits from the top; the last may be shorter.
  int64_t pos = int64_t(bits);
  auto window = [&](uint32_t width) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < width; ++i) {
      --pos;
      value = (value << 1) | uint32_t(MP_GetBit(uint32_t(pos), exponent));
    }
    return value;
  };
  // The first window is loaded straight from the table, which saves squaring a 1. The exponent
  // 65537 has 17 bits and width 3: its windows are 4, then four zeros, then a last 2-bit window of
  // value 1.
  uint32_t value = window(bits < w ? bits : w);
  tableEntry(m, tab, value, scratch);
  std::memcpy(acc, tab.entries + size_t(value) * k, size_t(k) * sizeof(Limb));
  while (pos > 0) {
    if (CT_Surrendered(surrender)) {
      // Leaves by break rather than return, so the work block is still wiped and freed; result is
      // not written.
      rc = CT_INT_CANCELLED;
      break;
    }
    uint32_t width = pos >= int64_t(w) ? w : uint32_t(pos);
    value = window(width);
    // Squaring once per bit of the window shifts the exponent so far left by width, making room
    // for value.
    for (uint32_t i = 0; i < width; ++i) {
      montMul(m, acc, acc, tmp, scratch);
      std::memcpy(acc, tmp, size_t(k) * sizeof(Limb));
    }
    if (value != 0) {
      tableEntry(m, tab, value, scratch);
      montMul(m, acc, tab.entries + size_t(value) * k, tmp, scratch);
      std::memcpy(acc, tmp, size_t(k) * sizeof(Limb));
    }
  }
  if (rc == MP_OK) {
    // Leave Montgomery form: multiply by 1.
    std::memset(tmp, 0, size_t(k) * sizeof(Limb));
    tmp[0] = 1;
    Limb *plain = tab.entries;  // the table is no longer needed
    montMul(m, acc, tmp, plain, scratch);
    rc = MP_Reserve(2 * k, &res.v);
    if (rc == MP_OK) {
      for (int32_t i = 0; i < k; ++i) {
        res.v.words[2 * i] = uint32_t(plain[i]);
        res.v.words[2 * i + 1] = uint32_t(plain[i] >> 32);
      }
      res.v.used = 2 * k;
      normalise(&res.v);
      moveInto(&res.v, result);
    }
  }
  CT_Wipe(work, total * sizeof(Limb));
  CT_Free(work);
  return rc;
}

// ---- prime search ---------------------------------------------------------

namespace {

constexpr int kSieveWindow = 500;
constexpr uint32_t kSmallPrimeLimit = 64515;

// There are 6542 primes below 65536, so 6600 entries suffice and each prime fits in 16 bits.
struct SmallPrimes {
  uint16_t p[6600];
  int count;
};

// The odd primes below 64515.
SmallPrimes makeSmallPrimes() {
  SmallPrimes sp{};
  static bool composite[kSmallPrimeLimit];
  for (uint32_t i = 3; i * i < kSmallPrimeLimit; i += 2) {
    if (composite[i]) continue;
    // Smaller multiples of i have a smaller factor and are already marked, and a step of 2 * i
    // skips the even ones.
    for (uint32_t j = i * i; j < kSmallPrimeLimit; j += 2 * i) composite[j] = true;
  }
  for (uint32_t i = 3; i < kSmallPrimeLimit; i += 2) {
    if (!composite[i]) sp.p[sp.count++] = uint16_t(i);
  }
  return sp;
}

const SmallPrimes &smallPrimes() {
  static const SmallPrimes sp = makeSmallPrimes();
  return sp;
}

}  // namespace

// Rounds up to whole 16-bit pairs: 1024 bits need 128 bytes, 1025 bits need 130.
uint32_t MP_PrimeRandomBytes(uint32_t bits) { return ((bits + 15) / 8) & ~uint32_t(1); }

// Turns the random bytes into an odd start value of the requested length and tries it and the next
// 499 odd numbers. random must hold MP_PrimeRandomBytes(bits) bytes and bits must be at least 2.
// The same bytes give the same candidates.
uint32_t MP_GeneratePrime(const unsigned char *random, uint32_t bits, const MP_Int *e,
                          MP_Int *prime, CT_Surrender *surrender) {
  uint32_t n = MP_PrimeRandomBytes(bits);
  auto *work = static_cast<unsigned char *>(CT_Malloc(n));
  if (work == nullptr) return MP_ERR_NO_MEMORY;
  // Reverse the order of the 16-bit pairs, keeping the bytes inside a pair.
  for (uint32_t i = 0; i < n; i += 2) {
    work[i] = random[n - 2 - i];
    work[i + 1] = random[n - 1 - i];
  }
  MP_Temp c, cm1, g, r, a;
  uint32_t rc = MP_FromBytes(work, n, &c.v);
  CT_Wipe(work, n);
  CT_Free(work);
  if (rc != MP_OK) return rc;
  // With the two top bits set, the start value is at least 3/4 of 2^bits. Two such factors
  // multiply to at least 9/16 of 2^(2 bits), so their product has the full 2 * bits length.
  rc = MP_SetBit(bits - 1, &c.v);
  if (rc == MP_OK) rc = MP_SetBit(bits - 2, &c.v);
  if (rc != MP_OK) return rc;
  // Rounding up to whole pairs can supply up to 15 surplus bits; they are cleared from the top
  // down.
  for (uint32_t bit = MP_BitLength(&c.v); bit-- > bits;) MP_ClearBit(bit, &c.v);
  rc = MP_SetBit(0, &c.v);
  if (rc != MP_OK) return rc;

  // flags[j] stands for the start value plus 2j and is set when a small prime divides that number.
  bool flags[kSieveWindow] = {};
  const SmallPrimes &sp = smallPrimes();
  for (int i = 0; i < sp.count; ++i) {
    uint32_t q = sp.p[i], rem = 0;
    MP_ModWord(&c.v, q, &rem);
    // Finds the smallest j for which rem + 2j is a multiple of q. For q = 7, rem = 3 gives j = 2
    // (3 + 4 = 7), and rem = 4 gives j = 5 (4 + 10 = 14).
    uint32_t first = rem == 0 ? 0 : (rem & 1) ? (q - rem) / 2 : q - rem / 2;
    for (uint32_t j = first; j < uint32_t(kSieveWindow); j += q) flags[j] = true;
  }

  static const uint32_t kBases[4] = {3, 5, 7, 11};
  for (int i = 0; i < kSieveWindow; ++i) {
    if (i > 0) {
      // Runs before the flag test, so c keeps matching index i even when candidates are skipped.
      rc = MP_AddWord(2, &c.v);
      if (rc != MP_OK) return rc;
    }
    if (flags[i]) continue;
    rc = MP_Copy(&c.v, &cm1.v);
    if (rc == MP_OK) rc = MP_SubWord(1, &cm1.v);
    if (rc == MP_OK) rc = MP_Gcd(e, &cm1.v, &g.v);
    if (rc != MP_OK) return rc;
    // e must share no factor with c - 1, otherwise it would have no inverse modulo c - 1.
    if (g.v.used != 1 || g.v.words[0] != 1) continue;
    bool probable = true;
    for (uint32_t base : kBases) {
      rc = MP_SetWord(base, &a.v);
      if (rc == MP_OK) rc = MP_ModExp(&a.v, &c.v, &c.v, &r.v, surrender);
      if (rc != MP_OK) return rc;
      // For a prime c, base^c modulo c equals base again (Fermat), so any other result proves c
      // composite and the remaining bases are skipped.
      if (r.v.used != 1 || r.v.words[0] != base) {
        probable = false;
        break;
      }
    }
    if (probable) {
      moveInto(&c.v, prime);
      return MP_OK;
    }
  }
  // No candidate in the window passed; prime has not been touched.
  return CT_INT_RETRY;
}

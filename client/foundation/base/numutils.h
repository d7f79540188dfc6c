// 64-bit numbers as two 32-bit halves (Num64) with their arithmetic and
// decimal form, and the server's five-word restore-order key.
#pragma once

#include <cstdint>

struct Num64 {
  uint32_t hi;  // the upper 32 bits
  uint32_t lo;  // the lower 32 bits
};

// The shared zero that operations handing back zero copy.
extern const Num64 num64Zero;

// The halves.
[[nodiscard]] inline uint32_t Get64Hi(Num64 n) { return n.hi; }
[[nodiscard]] inline uint32_t Get64Lo(Num64 n) { return n.lo; }

// The number as one native 64-bit integer, and back.
[[nodiscard]] inline uint64_t Num64ToU64(Num64 n) { return (static_cast<uint64_t>(n.hi) << 32) | n.lo; }
[[nodiscard]] inline Num64 U64ToNum64(uint64_t v) {
  return Num64{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)};
}

// Build, add and subtract modulo 2^64 (a carry or borrow out of the top
// is lost, no error).
[[nodiscard]] Num64 Make64(uint32_t hi, uint32_t lo);
[[nodiscard]] Num64 Make64Lo(uint32_t v);
[[nodiscard]] Num64 Incr64(Num64 n, uint32_t v);
[[nodiscard]] Num64 Decr64(Num64 n, uint32_t v);
[[nodiscard]] Num64 Add64(Num64 a, Num64 b);
[[nodiscard]] Num64 Sub64(Num64 a, Num64 b);
// a × b modulo 2^64; *overflow is 1 when the true product does not fit.
[[nodiscard]] Num64 Mul64(Num64 a, Num64 b, uint16_t *overflow);
// Quotient; the remainder through *remainder (may be null). A zero dividend
// or divisor gives 0 and 0.
[[nodiscard]] Num64 Div64(Num64 dividend, Num64 divisor, Num64 *remainder);
// n / d as a double; 0.0 when either is 0.
[[nodiscard]] double Div64byU32(Num64 n, uint32_t d);
// part × 100 / whole, truncated; 100 when whole is 0.
[[nodiscard]] uint32_t Percent64(Num64 part, Num64 whole);
// Decimal digits into buffer (at least 21 bytes); NULL for any radix but 10.
char *Format64(Num64 n, char *buffer, uint16_t radix);

struct RestoreOrder {
  uint32_t word[5];  // word[0] most significant
};

// Fill key (w1 most significant; FromU32: the lowest word only, the rest
// 0) and give it back.
RestoreOrder *restOrderSet(RestoreOrder *key, uint32_t w1, uint32_t w2, uint32_t w3,
                           uint32_t w4, uint32_t w5);
RestoreOrder *restOrderFromU32(RestoreOrder *key, uint32_t v);
// Word by word from the most significant: -1, 0 or 1.
[[nodiscard]] int restOrderCompare(const RestoreOrder *a, const RestoreOrder *b);

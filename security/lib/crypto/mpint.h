// Large unsigned integers for RSA: 32-bit words, least significant first,
// with the arithmetic RSA needs (Montgomery exponentiation, inverses, gcd)
// and the prime search of key-pair generation. Word arrays are wiped before
// they are released. Results are MP codes; MP_MapError turns them into the
// toolkit's internal results.
#pragma once

#include <cstdint>

#include "ctoolkit.h"

constexpr uint32_t MP_OK = 0;
constexpr uint32_t MP_ERR_NO_MEMORY = 256;
constexpr uint32_t MP_ERR_NOT_NORMAL = 260;
constexpr uint32_t MP_ERR_OUTPUT_SHORT = 261;
constexpr uint32_t MP_ERR_DIVIDE = 263;       // division by zero, even Montgomery modulus
constexpr uint32_t MP_ERR_NOT_BELOW = 264;    // inverse of a value not below the modulus
constexpr uint32_t MP_ERR_NEGATIVE = 265;     // subtraction result would be negative
constexpr uint32_t MP_ERR_NO_INVERSE = 267;
constexpr uint32_t MP_ERR_FIXED_SHORT = 268;  // fixed-length store does not fit

struct MP_Int {
  int32_t capacity;  // words allocated
  int32_t used;      // words in use
  uint32_t *words;   // least significant first
};

void MP_Init(MP_Int *a);
void MP_Free(MP_Int *a);

// A temporary integer that is wiped and freed on every path out of its scope.
struct MP_Temp {
  MP_Int v;
  MP_Temp() { MP_Init(&v); }
  ~MP_Temp() { MP_Free(&v); }
  MP_Temp(const MP_Temp &) = delete;
  MP_Temp &operator=(const MP_Temp &) = delete;
};
uint32_t MP_Reserve(int32_t words, MP_Int *a);
uint32_t MP_Grow(int32_t words, MP_Int *a);
uint32_t MP_FromBytes(const unsigned char *bytes, uint32_t len, MP_Int *a);
uint32_t MP_ToBytes(const MP_Int *a, uint32_t max, uint32_t *outLen, unsigned char *out);
uint32_t MP_ToBytesFixed(const MP_Int *a, uint32_t fixed, uint32_t max, uint32_t *outLen,
                         unsigned char *out);
uint32_t MP_SetWord(uint32_t w, MP_Int *a);
uint32_t MP_BitLength(const MP_Int *a);
int MP_GetBit(uint32_t bit, const MP_Int *a);
uint32_t MP_SetBit(uint32_t bit, MP_Int *a);
uint32_t MP_ClearBit(uint32_t bit, MP_Int *a);
uint32_t MP_Copy(const MP_Int *src, MP_Int *dst);
int MP_Compare(const MP_Int *a, const MP_Int *b);
uint32_t MP_Add(const MP_Int *a, const MP_Int *b, MP_Int *sum);
uint32_t MP_AddWord(uint32_t w, MP_Int *a);
uint32_t MP_SubWord(uint32_t w, MP_Int *a);
uint32_t MP_Sub(const MP_Int *a, const MP_Int *b, MP_Int *diff);
uint32_t MP_SubInPlace(const MP_Int *b, MP_Int *a);
uint32_t MP_Mul(const MP_Int *a, const MP_Int *b, MP_Int *product);
uint32_t MP_DivMod(const MP_Int *a, const MP_Int *d, MP_Int *quotient, MP_Int *remainder);
uint32_t MP_Mod(const MP_Int *a, const MP_Int *n, MP_Int *remainder);
uint32_t MP_ModWord(const MP_Int *a, uint32_t w, uint32_t *remainder);
uint32_t MP_ModSub(const MP_Int *a, const MP_Int *b, const MP_Int *n, MP_Int *result);
uint32_t MP_ModMul(const MP_Int *a, const MP_Int *b, const MP_Int *n, MP_Int *result);
uint32_t MP_ModInverse(const MP_Int *a, const MP_Int *n, MP_Int *result);
uint32_t MP_Gcd(const MP_Int *a, const MP_Int *b, MP_Int *result);
uint32_t MP_ModExp(const MP_Int *base, const MP_Int *exponent, const MP_Int *modulus,
                   MP_Int *result, CT_Surrender *surrender);
// Searches a window of 500 odd candidates starting from the random bytes;
// returns the toolkit's internal 8 when the window holds no prime.
uint32_t MP_GeneratePrime(const unsigned char *random, uint32_t bits, const MP_Int *e,
                          MP_Int *prime, CT_Surrender *surrender);
// Random bytes the prime search reads for a prime of this many bits.
uint32_t MP_PrimeRandomBytes(uint32_t bits);

// Message digests MD2 (RFC 1319), MD5 (RFC 1321) and SHA-1 (FIPS 180-1):
// the compression functions, the plain context routines, the toolkit's
// method tables, info types and method records. A final leaves the context
// ready for the next message. Work areas that saw message data are wiped.

#include "cthandler.h"

#include <bit>
#include <cstring>
#include <utility>

namespace {

inline uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t load32le(const unsigned char *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void store32le(unsigned char *p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline void store32be(unsigned char *p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// ---- MD5 ------------------------------------------------------------------

// T[i] = floor(abs(sin(i + 1)) * 2^32).
constexpr uint32_t kMD5T[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};
constexpr int kMD5S[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// The message word that step i of MD5 adds.
constexpr int md5Word(int i) {
  switch (i / 16) {
    case 0: return i;
    case 1: return (5 * i + 1) & 15;
    case 2: return (3 * i + 5) & 15;
    default: return (7 * i) & 15;
  }
}

// Step I of MD5 with the roles of the four words passed in. Every step and
// its constants are expanded at compile time; the terms that do not wait
// for 'b' (the word the previous step produced) are added first, so only
// the last operations of the round function sit on the chain from one step
// to the next.
template <int I>
inline void md5Step(uint32_t &a, uint32_t b, uint32_t c, uint32_t d, const unsigned char *block) {
  constexpr int kRound = I / 16;
  a += load32le(block + 4 * md5Word(I)) + kMD5T[I];
  if constexpr (kRound == 0) {
    a += d ^ (b & (c ^ d));
  } else if constexpr (kRound == 1) {
    // (b & d) | (c & ~d): the two halves share no bits, so they may be added.
    a += c & ~d;
    a += b & d;
  } else if constexpr (kRound == 2) {
    a += b ^ (c ^ d);
  } else {
    a += c ^ (b | ~d);
  }
  a = b + rol(a, kMD5S[kRound][I & 3]);
}

template <size_t... Q>
inline void md5Steps(uint32_t &a, uint32_t &b, uint32_t &c, uint32_t &d,
                     const unsigned char *block, std::index_sequence<Q...>) {
  ((md5Step<4 * Q>(a, b, c, d, block), md5Step<4 * Q + 1>(d, a, b, c, block),
    md5Step<4 * Q + 2>(c, d, a, b, block), md5Step<4 * Q + 3>(b, c, d, a, block)),
   ...);
}

// Runs count 64-byte blocks. The message words are read from the block as
// they are needed, so no copy of the message is left behind.
void md5Blocks(uint32_t st[4], const unsigned char *data, size_t count) {
  uint32_t a = st[0], b = st[1], c = st[2], d = st[3];
  for (; count != 0; --count, data += 64) {
    const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;
    md5Steps(a, b, c, d, data, std::make_index_sequence<16>());
    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  st[0] = a;
  st[1] = b;
  st[2] = c;
  st[3] = d;
}

// ---- SHA-1 ----------------------------------------------------------------

constexpr uint32_t kSHA1K[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};

// The message schedule is worked out four words at a time in 128-bit
// vectors (the compiler's generic vector types: SSE2 on x86-64, NEON on ARM,
// plain words elsewhere), two groups ahead of the steps that use them, while
// the steps run in general registers. Words 16-31 follow the defining
// recurrence W[t] = rol1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]); the last
// word of each group depends on the first, which is patched in afterwards.
// From word 32 on, the equivalent W[t] = rol2(W[t-6] ^ W[t-16] ^ W[t-28] ^
// W[t-32]) has no dependency inside a group. Each group is stored with its
// round constant added into a ring of sixteen words the steps read from.
using SHA1Vec = uint32_t __attribute__((vector_size(16)));

[[gnu::always_inline]] inline SHA1Vec splat(uint32_t k) { return SHA1Vec{k, k, k, k}; }

template <int N>
[[gnu::always_inline]] inline SHA1Vec rolv(SHA1Vec x) {
  return (x << N) | (x >> (32 - N));
}

// Loads four big-endian words with vector shifts: storing them one by one
// and reading them back as a vector would stall the load on the stores.
[[gnu::always_inline]] inline SHA1Vec load4be(const unsigned char *p) {
  SHA1Vec x;
  std::memcpy(&x, p, sizeof(x));
  if constexpr (std::endian::native == std::endian::big) return x;
  return (x << 24) | (x >> 24) | ((x << 8) & splat(0x00ff0000)) | ((x >> 8) & splat(0x0000ff00));
}

// Group G of the schedule (words 4G to 4G+3) plus its round constant, into
// the ring. The empty asm keeps the group in memory: left to itself the
// compiler would take every word out of the vector register one at a time,
// which costs more than the store and the four loads.
template <int G>
[[gnu::always_inline]] inline void sha1Group(SHA1Vec w[20], uint32_t wk[16]) {
  if constexpr (G >= 4 && G < 8) {
    SHA1Vec x = __builtin_shufflevector(w[G - 1], splat(0), 1, 2, 3, 4) ^ w[G - 2] ^
                __builtin_shufflevector(w[G - 4], w[G - 3], 2, 3, 4, 5) ^ w[G - 4];
    // Lane 3 still lacks rol1(W[4G]) = rol2(x[0]).
    w[G] = rolv<1>(x) ^ rolv<2>(__builtin_shufflevector(splat(0), x, 0, 1, 2, 4));
  } else if constexpr (G >= 8) {
    w[G] = rolv<2>(__builtin_shufflevector(w[G - 2], w[G - 1], 2, 3, 4, 5) ^ w[G - 4] ^
                   w[G - 7] ^ w[G - 8]);
  }
  auto *slot = reinterpret_cast<SHA1Vec *>(wk + 4 * (G & 3));
  *slot = w[G] + splat(kSHA1K[G / 5]);
  asm("" : "+m"(*slot));
}

// Step T of SHA-1. The callers turn the roles of the five working words by
// one each step (the new 'a' is left in the old 'e' and 'b' is rotated in
// place), so the words stay in registers and nothing moves between steps.
// Every fourth step also works out the schedule group two ahead of its own.
// Every step is forced inline: a compiler left to choose keeps the working
// words in memory at the usual optimisation level, at half the speed.
template <int T>
[[gnu::always_inline]] inline void sha1Step(uint32_t a, uint32_t &b, uint32_t c, uint32_t d,
                                            uint32_t &e, SHA1Vec w[20], uint32_t wk[16]) {
  if constexpr (T % 4 == 0 && T / 4 + 2 < 20) sha1Group<T / 4 + 2>(w, wk);
  e += wk[T & 15];
  if constexpr (T < 20) {
    e += d ^ (b & (c ^ d));
  } else if constexpr (T < 40 || T >= 60) {
    e += b ^ (c ^ d);
  } else {
    // Majority: (c & d) and (b & (c ^ d)) share no bits, so they may be added.
    e += c & d;
    e += b & (c ^ d);
  }
  e += rol(a, 5);
  b = rol(b, 30);
}

// Five steps a group: after five turns every word is back in its own role.
template <size_t... Q>
[[gnu::always_inline]] inline void sha1Steps(uint32_t &a, uint32_t &b, uint32_t &c, uint32_t &d,
                                             uint32_t &e, SHA1Vec w[20], uint32_t wk[16],
                                             std::index_sequence<Q...>) {
  ((sha1Step<5 * Q>(a, b, c, d, e, w, wk), sha1Step<5 * Q + 1>(e, a, b, c, d, w, wk),
    sha1Step<5 * Q + 2>(d, e, a, b, c, w, wk), sha1Step<5 * Q + 3>(c, d, e, a, b, w, wk),
    sha1Step<5 * Q + 4>(b, c, d, e, a, w, wk)),
   ...);
}

// Runs count 64-byte blocks; the schedule is wiped once at the end.
void sha1Blocks(uint32_t h[5], const unsigned char *data, size_t count) {
  SHA1Vec w[20];
  alignas(16) uint32_t wk[16];
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (; count != 0; --count, data += 64) {
    for (int i = 0; i < 4; ++i) w[i] = load4be(data + 16 * i);
    sha1Group<0>(w, wk);
    sha1Group<1>(w, wk);
    const uint32_t a0 = a, b0 = b, c0 = c, d0 = d, e0 = e;
    sha1Steps(a, b, c, d, e, w, wk, std::make_index_sequence<16>());
    a += a0;
    b += b0;
    c += c0;
    d += d0;
    e += e0;
  }
  h[0] = a;
  h[1] = b;
  h[2] = c;
  h[3] = d;
  h[4] = e;
  CT_Wipe(w, sizeof(w));
  CT_Wipe(wk, sizeof(wk));
}

// ---- MD2 ------------------------------------------------------------------

// Permutation of 0..255 built from the digits of pi.
const unsigned char kMD2S[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,  98,  167,
    5,   243, 192, 199, 115, 140, 152, 147, 43,  217, 188, 76,  130, 202, 30,  155, 87,  60,
    253, 212, 224, 22,  103, 66,  111, 24,  138, 23,  229, 18,  190, 78,  196, 214, 218, 158,
    222, 73,  160, 251, 245, 142, 187, 47,  238, 122, 169, 104, 121, 145, 21,  178, 7,   63,
    148, 194, 16,  137, 11,  34,  95,  33,  128, 127, 93,  154, 90,  144, 50,  39,  53,  62,
    204, 231, 191, 247, 151, 3,   255, 25,  48,  179, 72,  165, 181, 209, 215, 94,  146, 42,
    172, 86,  170, 198, 79,  184, 56,  210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116,
    4,   241, 69,  157, 112, 89,  100, 113, 135, 32,  134, 91,  207, 101, 230, 45,  168, 2,
    27,  96,  37,  173, 174, 176, 185, 246, 28,  70,  97,  105, 52,  64,  126, 15,  85,  71,
    163, 35,  221, 81,  175, 58,  195, 92,  249, 206, 186, 197, 234, 38,  44,  83,  13,  110,
    133, 40,  132, 9,   211, 223, 205, 244, 65,  129, 77,  82,  106, 220, 55,  200, 108, 193,
    171, 250, 36,  225, 123, 8,   12,  189, 177, 74,  120, 136, 149, 139, 227, 99,  232, 109,
    233, 203, 213, 254, 59,  0,   29,  57,  242, 239, 183, 14,  102, 88,  208, 228, 166, 119,
    114, 248, 235, 117, 75,  10,  49,  68,  80,  180, 143, 237, 31,  26,  219, 153, 141, 51,
    159, 17,  131, 20};

void md2Block(CT_MD2Context *c, const unsigned char *block) {
  unsigned char x[48];
  std::memcpy(x, c->state, 16);
  std::memcpy(x + 16, block, 16);
  for (int j = 0; j < 16; ++j) x[32 + j] = uint8_t(c->state[j] ^ block[j]);
  unsigned t = 0;
  for (int round = 0; round < 18; ++round) {
    for (int k = 0; k < 48; ++k) {
      x[k] ^= kMD2S[t];
      t = x[k];
    }
    t = (t + round) & 0xff;
  }
  std::memcpy(c->state, x, 16);
  unsigned char l = c->checksum[15];
  for (int j = 0; j < 16; ++j) {
    c->checksum[j] ^= kMD2S[block[j] ^ l];
    l = c->checksum[j];
  }
  CT_Wipe(x, sizeof(x));
}

// Feeds data to a digest of 64-byte blocks whose buffer already holds have
// bytes: completes and runs the buffered block, runs every whole block of
// the data in one call, and keeps the rest in the buffer.
void feedBlocks(uint32_t *state, unsigned char *buffer, uint32_t have, const unsigned char *data,
                uint32_t len, void (*blocks)(uint32_t *, const unsigned char *, size_t)) {
  if (have != 0) {
    uint32_t need = 64 - have;
    if (len < need) {
      CT_MemCpy(buffer + have, data, len);
      return;
    }
    CT_MemCpy(buffer + have, data, need);
    blocks(state, buffer, 1);
    data += need;
    len -= need;
  }
  if (len >= 64) blocks(state, data, len / 64);
  data += len & ~63u;
  CT_MemCpy(buffer, data, len & 63);
}

}  // namespace

void CT_MD5Init(CT_MD5Context *c) {
  c->state[0] = 0x67452301;
  c->state[1] = 0xefcdab89;
  c->state[2] = 0x98badcfe;
  c->state[3] = 0x10325476;
  c->bitsLow = c->bitsHigh = 0;
  std::memset(c->buffer, 0, sizeof(c->buffer));
}

void CT_MD5Update(CT_MD5Context *c, const unsigned char *data, uint32_t len) {
  uint32_t have = (c->bitsLow >> 3) & 63;
  uint32_t bits = len << 3;
  c->bitsLow += bits;
  if (c->bitsLow < bits) ++c->bitsHigh;
  c->bitsHigh += len >> 29;
  feedBlocks(c->state, c->buffer, have, data, len, md5Blocks);
}

void CT_MD5Final(CT_MD5Context *c, unsigned char out[16]) {
  unsigned char length[8];
  store32le(length, c->bitsLow);
  store32le(length + 4, c->bitsHigh);
  uint32_t have = (c->bitsLow >> 3) & 63;
  static const unsigned char kPad[64] = {0x80};
  CT_MD5Update(c, kPad, have < 56 ? 56 - have : 120 - have);
  CT_MD5Update(c, length, 8);
  for (int i = 0; i < 4; ++i) store32le(out + 4 * i, c->state[i]);
  CT_MD5Init(c);
}

void CT_SHA1Init(CT_SHA1Context *c) {
  c->state[0] = 0x67452301;
  c->state[1] = 0xEFCDAB89;
  c->state[2] = 0x98BADCFE;
  c->state[3] = 0x10325476;
  c->state[4] = 0xC3D2E1F0;
  c->bytesHigh = c->bytesLow = 0;
  std::memset(c->buffer, 0, sizeof(c->buffer));
}

void CT_SHA1Update(CT_SHA1Context *c, const unsigned char *data, uint32_t len) {
  uint32_t have = c->bytesLow & 63;
  c->bytesLow += len;
  if (c->bytesLow < len) ++c->bytesHigh;
  feedBlocks(c->state, c->buffer, have, data, len, sha1Blocks);
}

void CT_SHA1Final(CT_SHA1Context *c, unsigned char out[20]) {
  unsigned char length[8];
  store32be(length, c->bytesHigh * 8 + (c->bytesLow >> 29));
  store32be(length + 4, c->bytesLow * 8);
  uint32_t have = c->bytesLow & 63;
  static const unsigned char kPad[64] = {0x80};
  CT_SHA1Update(c, kPad, have < 56 ? 56 - have : 120 - have);
  CT_SHA1Update(c, length, 8);
  for (int i = 0; i < 5; ++i) store32be(out + 4 * i, c->state[i]);
  CT_SHA1Init(c);
}

void CT_MD2Init(CT_MD2Context *c) { std::memset(c, 0, sizeof(*c)); }

void CT_MD2Update(CT_MD2Context *c, const unsigned char *data, uint32_t len) {
  while (len != 0) {
    uint32_t take = 16 - c->count;
    if (take > len) take = len;
    CT_MemCpy(c->buffer + c->count, data, take);
    c->count += take;
    data += take;
    len -= take;
    if (c->count == 16) {
      md2Block(c, c->buffer);
      c->count = 0;
    }
  }
}

void CT_MD2Final(CT_MD2Context *c, unsigned char out[16]) {
  unsigned char pad[16];
  uint32_t n = 16 - c->count;
  std::memset(pad, int(n), n);
  CT_MD2Update(c, pad, n);
  unsigned char checksum[16];
  std::memcpy(checksum, c->checksum, 16);
  CT_MD2Update(c, checksum, 16);
  std::memcpy(out, c->state, 16);
  CT_Wipe(c, sizeof(*c));
}

// ---- toolkit methods ------------------------------------------------------

namespace {

template <typename Ctx>
uint32_t queryOf(uint32_t *size) {
  *size = sizeof(Ctx);
  return 0;
}

// The toolkit's digest method over one of the digests above. MD5 and MD2
// report the digest length even when the output is too small; SHA-1
// leaves the length untouched then.
template <typename Ctx, uint32_t N, void (*Init)(Ctx *),
          void (*Update)(Ctx *, const unsigned char *, uint32_t),
          void (*Final)(Ctx *, unsigned char *), bool LengthOnShortOutput>
struct DigestGlue {
  static uint32_t init(void *ctx, void *, CT_Surrender *) {
    Init(static_cast<Ctx *>(ctx));
    return 0;
  }
  static uint32_t update(void *ctx, const unsigned char *d, uint32_t n) {
    Update(static_cast<Ctx *>(ctx), d, n);
    return 0;
  }
  static uint32_t final(void *ctx, unsigned char *out, uint32_t *outLen, uint32_t outMax) {
    if constexpr (LengthOnShortOutput) *outLen = N;
    if (outMax < N) return CT_INT_OUTPUT_LEN;
    *outLen = N;
    Final(static_cast<Ctx *>(ctx), out);
    return 0;
  }
  static uint32_t length(void *, uint32_t *len) {
    *len = N;
    return 0;
  }
  static constexpr CT_DigestMethod method = {queryOf<Ctx>, init, update, final, length};
};

using MD2Glue = DigestGlue<CT_MD2Context, 16, CT_MD2Init, CT_MD2Update, CT_MD2Final, true>;
using MD5Glue = DigestGlue<CT_MD5Context, 16, CT_MD5Init, CT_MD5Update, CT_MD5Final, true>;
using SHA1Glue = DigestGlue<CT_SHA1Context, 20, CT_SHA1Init, CT_SHA1Update, CT_SHA1Final, false>;

const CT_AlgInfoMethods kDigestTypeMethods = {CT_AddInfoNone, CT_NewDigestHandler, CT_DeriveNone};

}  // namespace

const CT_AlgInfoType CT_TypeMD2 = {&kDigestTypeMethods, nullptr};
const CT_AlgInfoType CT_TypeMD5 = {&kDigestTypeMethods, nullptr};
const CT_AlgInfoType CT_TypeSHA1 = {&kDigestTypeMethods, nullptr};

const CT_MethodRecord CT_RecMD2 = {&CT_TypeMD2, 0, nullptr, &MD2Glue::method};
const CT_MethodRecord CT_RecMD5 = {&CT_TypeMD5, 0, nullptr, &MD5Glue::method};
const CT_MethodRecord CT_RecSHA1 = {&CT_TypeSHA1, 0, nullptr, &SHA1Glue::method};

int CT_AlgMD2(const void **type) {
  *type = &CT_TypeMD2;
  return 0;
}
int CT_AlgMD5(const void **type) {
  *type = &CT_TypeMD5;
  return 0;
}
int CT_AlgSHA1(const void **type) {
  *type = &CT_TypeSHA1;
  return 0;
}

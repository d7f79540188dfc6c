// The MD5 random generator: a model of its state rules written over
// OpenSSL's MD5 must produce the same bytes for any mix of seeds and
// requests; plus the determinism and state-advance edge cases.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>

#include "cthandler.h"
#include "toolkit_support.h"

using namespace sectest;

namespace {

// Digests the whole input in one call. The returned length goes unused, as MD5 always gives 16
// bytes. An empty input is legal and gives the digest of the empty message, which the increment is
// built from.
Bytes md5(const Bytes &data) {
  unsigned char out[16];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, EVP_md5(), nullptr);
  return Bytes(out, out + 16);
}

// Adds b into a as 16-byte numbers, byte 15 being the least significant. A carry out of byte 0 is
// dropped, so the sum wraps modulo 2^128. For example, a ending in 00 ff plus one: 0xff + 1 is
// 0x100, so byte 15 becomes 00 and the carry makes byte 14 01.
void addBigEndian(Bytes &a, const Bytes &b) {
  unsigned carry = 0;
  for (int i = 15; i >= 0; --i) {
    unsigned s = unsigned(a[size_t(i)]) + b[size_t(i)] + carry;
    a[size_t(i)] = uint8_t(s);
    carry = s >> 8;
  }
}

// The generator's rules, independently written: pending digest input is
// kept as a byte string and digested with OpenSSL when finished.
struct Model {
  // Seeds still to come before the generator steps by the increment: 2 before any seed, 1 after
  // the first, 0 from the second on.
  int countdown = 2;
  bool dirty = false;
  Bytes state = Bytes(16, 0), increment = Bytes(16, 0), output = Bytes(16, 0);
  Bytes pending;
  // Unread bytes, held at the tail of output.
  size_t left = 0;

  void seed(const Bytes &s) {
    // Done on the first seed alone. Setting the low bit makes the increment odd, so repeated
    // addition visits all 2^128 states before one recurs.
    if (countdown == 2) {
      increment = md5({});
      increment[15] |= 1;
    }
    if (countdown > 0) --countdown;
    // From the second seed on, a state already computed goes in front of the new seed, so earlier
    // seeding still counts. Seeds given back to back skip this: "a" then "b" is digested as "ab",
    // but with a request between them the second digest covers the state and then "b".
    if (countdown == 0 && !dirty) pending.insert(pending.end(), state.begin(), state.end());
    pending.insert(pending.end(), s.begin(), s.end());
    dirty = true;
  }
  Bytes generate(size_t n) {
    if (dirty) {
      dirty = false;
      // Bytes left over from the old state are thrown away, so nothing generated after a seed
      // predates it.
      left = 0;
      state = md5(pending);
      pending.clear();
    }
    Bytes out;
    Bytes one(16, 0);
    one[15] = 1;
    // With left 0 and n 20, the first pass makes a block, the second hands out its 16 bytes and
    // makes another, and the code after the loop takes 4 and leaves 12. When n equals left no new
    // block is digested ahead of need.
    while (left < n) {
      out.insert(out.end(), output.end() - long(left), output.end());
      n -= left;
      Bytes input = pending;
      input.insert(input.end(), state.begin(), state.end());
      pending.clear();
      output = md5(input);
      left = 16;
      // The state moves on after it has been digested, so the first block is the digest of the
      // state itself.
      addBigEndian(state, countdown != 0 ? one : increment);
    }
    out.insert(out.end(), output.end() - long(left), output.end() - long(left) + long(n));
    left -= n;
    return out;
  }
};

Bytes generate(CT_AlgObject *obj, size_t n) {
  Bytes out(n);
  EXPECT_EQ(CT_GenerateRandomBytes(obj, out.data(), uint32_t(n), nullptr), CT_OK);
  return out;
}

void seed(CT_AlgObject *obj, const Bytes &s) {
  ASSERT_EQ(CT_RandomUpdate(obj, s.data(), uint32_t(s.size()), nullptr), CT_OK);
}

// The caller owns the object and must destroy it.
CT_AlgObject *newGenerator() {
  CT_AlgObject *obj = nullptr;
  CT_CreateAlgObject(&obj);
  CT_SetAlgInfo(obj, CT_AlgMD5Random, nullptr);
  CT_RandomInit(obj, CT_RandomChooser, nullptr);
  return obj;
}

TEST(RandomGenerator, MatchesModelOverRandomInterleavings) {
  // The fixed seed makes a failing run and step repeatable.
  std::mt19937 rng(41);
  for (int run = 0; run < 40; ++run) {
    CT_AlgObject *obj = newGenerator();
    Model model;
    for (int step = 0; step < 30; ++step) {
      if (rng() % 3 == 0) {
        // Lengths run from 0 to 39. An empty seed still counts down and marks the state for
        // recomputing.
        Bytes s = randomBytes(rng, rng() % 40);
        seed(obj, s);
        model.seed(s);
      } else {
        size_t n = rng() % 50;
        ASSERT_EQ(generate(obj, n), model.generate(n)) << "run " << run << " step " << step;
      }
    }
    CT_DestroyAlgObject(&obj);
  }
}

// With no seed the countdown is still 2, so the state steps by one: blocks are the digests of 0
// and then 1.
TEST(RandomGenerator, BeforeAnySeedTheStateCountsUpFromZero) {
  CT_AlgObject *obj = newGenerator();
  Bytes s0(16, 0), s1(16, 0);
  s1[15] = 1;
  Bytes expected = md5(s0);
  Bytes second = md5(s1);
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(generate(obj, 32), expected);
  CT_DestroyAlgObject(&obj);
}

TEST(RandomGenerator, OneSeedAdvancesByOneTwoSeedsByTheIncrement) {
  Bytes a = ascii("first"), b = ascii("second");
  CT_AlgObject *one = newGenerator();
  seed(one, a);
  Bytes state = md5(a);
  Bytes next = state, one16(16, 0);
  one16[15] = 1;
  addBigEndian(next, one16);
  Bytes out = generate(one, 32);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), md5(state));
  EXPECT_EQ(Bytes(out.begin() + 16, out.end()), md5(next));
  CT_DestroyAlgObject(&one);

  CT_AlgObject *two = newGenerator();
  seed(two, a);
  // No request comes between the two seeds, so the state is the digest of their plain
  // concatenation.
  seed(two, b);
  Bytes both = a;
  both.insert(both.end(), b.begin(), b.end());
  Bytes s = md5(both), inc = md5({});
  inc[15] |= 1;
  Bytes advanced = s;
  addBigEndian(advanced, inc);
  out = generate(two, 32);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), md5(s));
  EXPECT_EQ(Bytes(out.begin() + 16, out.end()), md5(advanced));
  CT_DestroyAlgObject(&two);
}

TEST(RandomGenerator, RequestsSplitFreelyAndSeedsReproduce) {
  CT_AlgObject *x = newGenerator(), *y = newGenerator();
  for (CT_AlgObject *g : {x, y}) {
    seed(g, ascii("alpha"));
    seed(g, ascii("beta"));
  }
  Bytes joined = generate(x, 16);
  Bytes more = generate(x, 16);
  joined.insert(joined.end(), more.begin(), more.end());
  EXPECT_EQ(generate(y, 32), joined);
  // Generating nothing after a seed still recomputes the state.
  seed(x, ascii("gamma"));
  seed(y, ascii("gamma"));
  EXPECT_TRUE(generate(x, 0).empty());
  // Here y recomputes its state, while x did so in the empty request before; both then give the
  // same 20 bytes.
  EXPECT_EQ(generate(x, 20), generate(y, 20));
  CT_DestroyAlgObject(&x);
  CT_DestroyAlgObject(&y);
}

}  // namespace

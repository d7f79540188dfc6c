// Random number contexts and locked digests: the stirring rule, the key ring
// byte selection, the locked entry points and the digest contexts.

#include <gtest/gtest.h>

#include "cthandler.h"
#include "sechash.h"
#include "secrng.h"
#include "testsupport.h"
#include "toolkit_support.h"

using namespace sectest;

namespace {

// These tests check the random contexts and digest contexts by comparing generators. Two
// generators built from the same argument give the same output until one of them takes in other
// input, so equal or unequal draws show whether a stir or a key ring byte had an effect. Each draw
// also advances its generator, so paired generators must be drawn by equal amounts to stay
// comparable. The digest helper follows the sequence create, update, final, destroy, and its
// contexts are released by the same function as the random ones.
Bytes draw(CT_AlgObject *obj, uint32_t n) {
  Bytes out(n);
  CT_GenerateRandomBytes(obj, out.data(), n, nullptr);
  return out;
}

TEST(RngStir, ThreeHundredCallsOrThreeHundredOneSeconds) {
  RandomObj stirredGen("s"), plainGen("s");
  CT_AlgObject *stirred = stirredGen.alg.obj, *plain = plainGen.alg.obj;
  RNG_StirState st{};
  st.lastStir = 1000;
  for (uint32_t i = 0; i < 300; ++i) {
    // The clock stays within 1000 to 1004, so the time rule cannot fire and the count alone
    // decides.
    RNG_Stir(stirred, &st, 1000 + i % 5);
    ASSERT_EQ(st.count, i + 1);
  }
  EXPECT_EQ(st.lastStir, 1000u);
  EXPECT_EQ(draw(stirred, 16), draw(plain, 16));  // appending alone changes nothing
  // Only 10 seconds have passed since lastStir, so this stir comes from the count of 300; it
  // resets both the count and the time.
  RNG_Stir(stirred, &st, 1010);                   // the 301st call stirs
  EXPECT_EQ(st.count, 0u);
  EXPECT_EQ(st.lastStir, 1010u);
  EXPECT_NE(draw(stirred, 16), draw(plain, 16));

  RNG_StirState late{};
  late.lastStir = 5000;
  // Exactly 300 seconds is still inside the limit: the call is counted and does not stir.
  RNG_Stir(stirred, &late, 5300);
  EXPECT_EQ(late.count, 1u);
  RNG_Stir(stirred, &late, 5301);  // 301 seconds after the last stir
  EXPECT_EQ(late.count, 0u);
  EXPECT_EQ(late.lastStir, 5301u);
}

// The selection rule written out by hand for a small entry.
TEST(RngKeyRing, EveryEighthByteAcrossFields) {
  // The carry is not a plain stride of eight over the joined fields. From label byte 3 a stride
  // would reach index 11, subject byte 1, while the rule gives subject byte 0.
  Bytes label = ascii("ABCDEFGHIJ"), subject = ascii("0123"), pub = ascii("abcdefghijklmnopqrs"),
        priv, chain = ascii("xyz");
  CT_Item fields[RNG_KEYRING_FIELDS] = {{label.data(), uint32_t(label.size())},
                                        {subject.data(), uint32_t(subject.size())},
                                        {pub.data(), uint32_t(pub.size())},
                                        {nullptr, 0},
                                        {chain.data(), uint32_t(chain.size())}};
  // Offset 3: label bytes 3 ('D'); next starts at 7 - (10 - 3) % 8 = 0:
  // subject byte 0 ('0'); next at 7 - 4 % 8 = 3: pub bytes 3, 11 ('d', 'l');
  // next at 7 - 16 % 8 = 7: nothing of the empty key, still 7; chain is too
  // short: 7 - 3 = 4 carries to the next entry.
  RandomObj viaRuleGen("k"), byHandGen("k");
  CT_AlgObject *viaRule = viaRuleGen.alg.obj, *byHand = byHandGen.alg.obj;
  uint32_t offset = 3;
  // The offset is both input and output: it starts at 3 and leaves as 4, the position for the
  // following entry.
  RNG_FeedKeyRingFields(viaRule, fields, &offset);
  EXPECT_EQ(offset, 4u);
  // Feeding the expected bytes one by one to the twin generator makes equal output depend on both
  // their values and their order.
  for (char c : std::string("D0dl")) {
    unsigned char b = static_cast<unsigned char>(c);
    CT_RandomUpdate(byHand, &b, 1, nullptr);
  }
  EXPECT_EQ(draw(viaRule, 32), draw(byHand, 32));
}

int walkerCalls = 0;

// Presents one entry, with subject and chain empty. The items point into local buffers, so they
// are valid only while visit runs.
void fakeWalker(RNG_KeyRingVisit visit, void *context) {
  ++walkerCalls;
  Bytes label = ascii("label"), key = ascii("0123456789abcdef");
  CT_Item fields[RNG_KEYRING_FIELDS] = {{label.data(), uint32_t(label.size())},
                                        {nullptr, 0},
                                        {key.data(), uint32_t(key.size())},
                                        {key.data(), uint32_t(key.size())},
                                        {nullptr, 0}};
  visit(context, fields);
}

TEST(RngContext, SeedingWalksTheKeyRingAndDiffersPerContext) {
  RNG_Context *a = nullptr;
  {
    // The hook is confined to this block, so only the first context sees the fake walker and the
    // count stays 1 after the second is made.
    vldtest::ScopedHook walker(RNG_SetKeyRingWalker, fakeWalker);
    a = RNG_CreateContext();
  }
  RNG_Context *b = RNG_CreateContext();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(walkerCalls, 1);
  // The operating system's source makes every context different.
  RNG_Context *c = RNG_CreateContext();
  EXPECT_NE(draw(b->obj, 32), draw(c->obj, 32));
  RNG_DestroyContext(a);
  RNG_DestroyContext(b);
  RNG_DestroyContext(c);
  RNG_DestroyContext(nullptr);
}

TEST(RngProcess, ProtectedBytesAndToolkitCalls) {
  Bytes x(32), y(32);
  RNG_ProtectedGenRanBytes(x.data(), 32);
  EXPECT_EQ(SSL_RandomBytes(y.data(), 32), 0);
  EXPECT_NE(x, y);
  EXPECT_NE(x, Bytes(32, 0));

  // Key generation and PKCS #1 encryption with the process generator.
  AlgObj gen;
  Bytes e = fromHex("010001");
  // A 512-bit modulus is 64 bytes, which fixes the size of the ciphertext buffers below.
  CT_RSAKeyGenInfo info{512, {e.data(), 3}};
  ASSERT_EQ(CT_SetAlgInfo(gen.obj, CT_AlgRSAKeyPairGen, &info), CT_OK);
  ASSERT_EQ(CT_GenerateInit(gen.obj, CT_KeyChooser, nullptr), CT_OK);
  KeyObj pub, priv;
  ASSERT_EQ(RNG_KeyGen(gen.obj, pub.key, priv.key, nullptr), CT_OK);
  AlgObj enc;
  ASSERT_EQ(CT_SetAlgInfo(enc.obj, CT_AlgPKCS1RSAPublic, nullptr), CT_OK);
  ASSERT_EQ(CT_EncryptInit(enc.obj, pub.key, CT_KeyChooser, nullptr), CT_OK);
  // PKCS #1 padding takes at least 11 bytes, so a 64-byte block has room for 53; this secret uses
  // 11.
  Bytes secret = ascii("session key"), ct(64);
  uint32_t len = 0;
  ASSERT_EQ(RNG_EncryptUpdate(enc.obj, ct.data(), &len, 64, secret.data(), 11), CT_OK);
  // Both calls get the start of ct and the same len, so the length checked next is the one the
  // final call reports.
  ASSERT_EQ(RNG_EncryptFinal(enc.obj, ct.data(), &len, 64), CT_OK);
  ASSERT_EQ(len, 64u);
  AlgObj dec;
  ASSERT_EQ(CT_SetAlgInfo(dec.obj, CT_AlgPKCS1RSAPrivate, nullptr), CT_OK);
  ASSERT_EQ(CT_DecryptInit(dec.obj, priv.key, CT_KeyChooser, nullptr), CT_OK);
  Bytes pt(64);
  uint32_t plen = 0;
  ASSERT_EQ(CT_DecryptUpdate(dec.obj, pt.data(), &plen, 64, ct.data(), 64, nullptr, nullptr),
            CT_OK);
  ASSERT_EQ(CT_DecryptFinal(dec.obj, pt.data(), &plen, 64, nullptr, nullptr), CT_OK);
  pt.resize(plen);
  EXPECT_EQ(pt, secret);
}

Bytes lockedDigest(int type, const Bytes &data, uint32_t max) {
  RNG_Context *h = HASH_CreateContext(type);
  if (h == nullptr) return {};
  HASH_Update(h, data.data(), uint32_t(data.size()));
  Bytes out(max);
  uint32_t len = 0;
  // The 16-byte final takes no limit argument, so both final calls are exercised: MD5 and MD2
  // here, SHA-1 with its 20 bytes through the other.
  if (max == 16) HASH_Final16(h, out.data(), &len);
  else HASH_Final(h, out.data(), &len, max);
  RNG_DestroyContext(h);
  out.resize(len);
  return out;
}

TEST(LockedDigest, KnownValuesAndTypes) {
  EXPECT_EQ(toHex(lockedDigest(HASH_MD5, ascii("abc"), 16)), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(toHex(lockedDigest(HASH_MD2, ascii("abc"), 16)), "da853b0d3f88d99b30283a69e6ded6bb");
  EXPECT_EQ(toHex(lockedDigest(HASH_SHA1, ascii("abc"), 20)),
            "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(HASH_CreateContext(0), nullptr);
  EXPECT_EQ(HASH_CreateContext(4), nullptr);
  // Calls on a context that could not be made do nothing.
  HASH_Update(nullptr, nullptr, 0);
}

}  // namespace

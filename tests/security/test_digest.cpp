// Message digests: the published test values, splits of the input, the
// final-step output rules, and agreement with OpenSSL on random messages.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "cthandler.h"
#include "toolkit_support.h"

using namespace sectest;

namespace {

// One known answer: the info type picks the algorithm, the message is a C string hashed without
// its final zero, and the digest is lowercase hex to match toHex.
struct Vector {
  CT_InfoTypeFn type;
  const char *message;
  const char *digest;
};

// At 80 bytes this runs past one 64-byte MD5 block. The strings live at namespace scope, so the
// c_str pointers in the table stay valid.
const std::string kDigits80 =
    "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
// These 62 bytes fit one MD5 block, but the padding byte and 8-byte length do not (62 + 1 + 8 =
// 71), so the final step must run a second block.
const std::string kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

TEST(Digest, PublishedTestValues) {
  const Vector vectors[] = {
      // RFC 1319
      {CT_AlgMD2, "", "8350e5a3e24c153df2275c9f80692773"},
      {CT_AlgMD2, "a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
      {CT_AlgMD2, "abc", "da853b0d3f88d99b30283a69e6ded6bb"},
      {CT_AlgMD2, "message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
      {CT_AlgMD2, "abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b"},
      {CT_AlgMD2, kAlnum.c_str(), "da33def2a42df13975352846c30338cd"},
      {CT_AlgMD2, kDigits80.c_str(), "d5976f79d83d3a0dc9806c3c66f3efd8"},
      // RFC 1321
      {CT_AlgMD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {CT_AlgMD5, "a", "0cc175b9c0f1b6a831c399e269772661"},
      {CT_AlgMD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {CT_AlgMD5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {CT_AlgMD5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {CT_AlgMD5, kAlnum.c_str(), "d174ab98d277d9f5a5611c2c9f419d9f"},
      {CT_AlgMD5, kDigits80.c_str(), "57edf4a22be3c955ac49da2e2107b67a"},
      // FIPS 180-1
      {CT_AlgSHA1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {CT_AlgSHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {CT_AlgSHA1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
  };
  for (const auto &v : vectors) {
    EXPECT_EQ(toHex(toolkitDigest(v.type, ascii(v.message))), v.digest) << v.message;
  }
}

TEST(Digest, MillionAsInPieces) {
  const struct {
    CT_InfoTypeFn type;
    const char *digest;
  } cases[] = {{CT_AlgMD5, "7707d6ae4e027c70eea2a935c2296f21"},
               {CT_AlgSHA1, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"}};
  // 1000 bytes are 15 blocks of 64 and 40 over, so seven of every eight pieces begin in a partly
  // filled block.
  Bytes chunk(1000, 'a');
  for (const auto &c : cases) {
    AlgObj a;
    // The algorithm must be set before the init call, which then picks the implementation through
    // the chooser.
    ASSERT_EQ(CT_SetAlgInfo(a.obj, c.type, nullptr), CT_OK);
    ASSERT_EQ(CT_DigestInit(a.obj, nullptr, CT_DigestChooser, nullptr), CT_OK);
    for (int i = 0; i < 1000; ++i)
      ASSERT_EQ(CT_DigestUpdate(a.obj, chunk.data(), 1000, nullptr), CT_OK);
    // 20 bytes hold the longest digest here, SHA-1's. MD5 fills just 16, so the buffer is cut to
    // len before comparing.
    Bytes out(20);
    uint32_t len = 0;
    ASSERT_EQ(CT_DigestFinal(a.obj, out.data(), &len, 20, nullptr), CT_OK);
    out.resize(len);
    EXPECT_EQ(toHex(out), c.digest);
  }
}

// Every split point of a 130-byte message gives the digest of one update,
// for all three digests (covers the 55/56/63/64-byte boundaries).
TEST(Digest, EverySplitMatchesOneUpdate) {
  // A fixed seed gives the same message on each run, so a reported split can be reproduced.
  std::mt19937 rng(1);
  Bytes msg = randomBytes(rng, 130);
  for (CT_InfoTypeFn type : {CT_AlgMD2, CT_AlgMD5, CT_AlgSHA1}) {
    Bytes whole = toolkitDigest(type, msg);
    for (uint32_t split = 0; split <= msg.size(); ++split) {
      // With second equal to split the middle update is empty; with second at the end the last one
      // is. Empty updates must leave the digest unchanged wherever they fall.
      for (uint32_t second : {split, uint32_t(msg.size())}) {
        AlgObj a;
        ASSERT_EQ(CT_SetAlgInfo(a.obj, type, nullptr), CT_OK);
        ASSERT_EQ(CT_DigestInit(a.obj, nullptr, CT_DigestChooser, nullptr), CT_OK);
        CT_DigestUpdate(a.obj, msg.data(), split, nullptr);
        CT_DigestUpdate(a.obj, msg.data() + split, second - split, nullptr);
        CT_DigestUpdate(a.obj, msg.data() + second, uint32_t(msg.size()) - second, nullptr);
        Bytes out(20);
        uint32_t len = 0;
        ASSERT_EQ(CT_DigestFinal(a.obj, out.data(), &len, 20, nullptr), CT_OK);
        out.resize(len);
        ASSERT_EQ(out, whole) << "split " << split;
      }
    }
  }
}

TEST(Digest, FinalLeavesContextReadyForNextMessage) {
  for (CT_InfoTypeFn type : {CT_AlgMD2, CT_AlgMD5, CT_AlgSHA1}) {
    AlgObj a;
    ASSERT_EQ(CT_SetAlgInfo(a.obj, type, nullptr), CT_OK);
    ASSERT_EQ(CT_DigestInit(a.obj, nullptr, CT_DigestChooser, nullptr), CT_OK);
    Bytes out(20);
    uint32_t len = 0;
    CT_DigestUpdate(a.obj, ascii("first message").data(), 13, nullptr);
    ASSERT_EQ(CT_DigestFinal(a.obj, out.data(), &len, 20, nullptr), CT_OK);
    // No init call comes between the messages: the final step itself must reset the state. If it
    // did not, this digest would also cover the first message.
    CT_DigestUpdate(a.obj, ascii("abc").data(), 3, nullptr);
    ASSERT_EQ(CT_DigestFinal(a.obj, out.data(), &len, 20, nullptr), CT_OK);
    out.resize(len);
    EXPECT_EQ(out, toolkitDigest(type, ascii("abc")));
  }
}

TEST(Digest, OutputMaximumRules) {
  // The fill value shows any write by the refused calls; the check at the end expects all 20 bytes
  // unchanged.
  Bytes out(20, 0xEE);
  {
    AlgObj a;
    CT_SetAlgInfo(a.obj, CT_AlgSHA1, nullptr);
    CT_DigestInit(a.obj, nullptr, CT_DigestChooser, nullptr);
    uint32_t len = 77;
    // The maximum is one short of SHA-1's 20 bytes. Here len keeps its old value, unlike the MD5
    // and MD2 calls below, so a caller cannot count on reading the needed size from it after this
    // error.
    EXPECT_EQ(CT_DigestFinal(a.obj, out.data(), &len, 19, nullptr), CT_ERR_OUTPUT_LEN);
    EXPECT_EQ(len, 77u);  // untouched
  }
  for (CT_InfoTypeFn type : {CT_AlgMD5, CT_AlgMD2}) {
    AlgObj a;
    CT_SetAlgInfo(a.obj, type, nullptr);
    CT_DigestInit(a.obj, nullptr, CT_DigestChooser, nullptr);
    uint32_t len = 77;
    EXPECT_EQ(CT_DigestFinal(a.obj, out.data(), &len, 15, nullptr), CT_ERR_OUTPUT_LEN);
    // MD5 and MD2 report the size they need even though they refuse to write.
    EXPECT_EQ(len, 16u);
  }
  EXPECT_EQ(out, Bytes(20, 0xEE));
}

TEST(Digest, OtherInfoFormIsRefused) {
  AlgObj a;
  ASSERT_EQ(CT_SetAlgInfo(a.obj, CT_AlgMD5, nullptr), CT_OK);
  void *info = nullptr;
  // The object holds MD5 info, and asking for it in the SHA-1 form gives an error.
  EXPECT_EQ(CT_AlgInfoGet(a.obj, &info, &CT_TypeSHA1), CT_ERR_INFO_FORM);
}

TEST(Digest, AgreesWithOpenSSLOnRandomMessages) {
  std::mt19937 rng(7);
  struct {
    CT_InfoTypeFn type;
    const EVP_MD *md;
  } pairs[] = {{CT_AlgMD5, EVP_md5()}, {CT_AlgSHA1, EVP_sha1()}};
  for (int i = 0; i < 200; ++i) {
    // Lengths run from 0 to 999, so the empty message can occur too. MD2 is not among the pairs;
    // it rests on the published values above.
    Bytes msg = randomBytes(rng, rng() % 1000);
    for (auto &p : pairs) {
      unsigned char ref[EVP_MAX_MD_SIZE];
      unsigned int refLen = 0;
      ASSERT_EQ(EVP_Digest(msg.data(), msg.size(), ref, &refLen, p.md, nullptr), 1);
      EXPECT_EQ(toolkitDigest(p.type, msg), Bytes(ref, ref + refLen));
    }
  }
}

// Lengths on both sides of the padding and block limits, and messages of
// many blocks run in one call, read from unaligned as well as aligned
// addresses.
TEST(Digest, AgreesWithOpenSSLAcrossBlockBoundaries) {
  std::mt19937 rng(11);
  // 55 bytes is the longest message whose padding byte and 8-byte length still fit one block (55 +
  // 1 + 8 = 64), so 56 needs another. 119 and 120 repeat this one block later, and 65600 is
  // exactly 1025 blocks.
  const size_t lengths[] = {0,   1,   3,   55,  56,  57,   63,   64,   65,    111,
                            119, 120, 121, 127, 128, 129,  191,  192,  1000,  4095,
                            4096, 4097, 8191, 8192, 8193, 65535, 65536, 65600, 100003};
  struct {
    CT_InfoTypeFn type;
    const EVP_MD *md;
  } pairs[] = {{CT_AlgMD5, EVP_md5()}, {CT_AlgSHA1, EVP_sha1()}};
  for (size_t len : lengths) {
    // Three spare bytes keep the read at offset 3 inside the storage.
    Bytes storage = randomBytes(rng, len + 3);
    for (size_t offset : {size_t(0), size_t(1), size_t(3)}) {
      // The copy gives the message a start address of its own, so toolkitDigest does not see the
      // offset; only the plain SHA-1 calls below read from the shifted address.
      Bytes msg(storage.begin() + ptrdiff_t(offset), storage.begin() + ptrdiff_t(offset + len));
      for (auto &p : pairs) {
        unsigned char ref[EVP_MAX_MD_SIZE];
        unsigned int refLen = 0;
        ASSERT_EQ(EVP_Digest(msg.data(), msg.size(), ref, &refLen, p.md, nullptr), 1);
        EXPECT_EQ(toolkitDigest(p.type, msg), Bytes(ref, ref + refLen)) << "length " << len;
        // The plain routines, fed straight from the unaligned storage.
        if (p.type == CT_AlgSHA1) {
          CT_SHA1Context c;
          CT_SHA1Init(&c);
          CT_SHA1Update(&c, storage.data() + offset, uint32_t(len));
          Bytes out(20);
          // The plain final step takes no maximum, so the buffer must already hold 20 bytes.
          CT_SHA1Final(&c, out.data());
          EXPECT_EQ(out, Bytes(ref, ref + refLen)) << "length " << len << " offset " << offset;
        }
      }
    }
  }
}

TEST(Digest, PlainRoutinesMatchObjects) {
  std::mt19937 rng(3);
  // MD2 works in 16-byte blocks, so 300 bytes are 18 full ones and 12 left over for the final step
  // to pad.
  Bytes msg = randomBytes(rng, 300);
  CT_MD2Context md2;
  CT_MD2Init(&md2);
  CT_MD2Update(&md2, msg.data(), uint32_t(msg.size()));
  Bytes out(16);
  // As with SHA-1, no size is passed: the caller must provide the 16 bytes.
  CT_MD2Final(&md2, out.data());
  EXPECT_EQ(out, toolkitDigest(CT_AlgMD2, msg));
}

}  // namespace

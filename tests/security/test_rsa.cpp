// RSA: key pairs made here satisfy the PKCS #1 relations and pass OpenSSL's
// key check; signatures and encryptions made here are accepted by OpenSSL
// and the reverse, for 512- to 2048-bit moduli and MD2, MD5 and SHA-1; the
// formatter and signature error rules.

#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <array>

#include "cthandler.h"
#include "toolkit_support.h"

using namespace sectest;

namespace {

// The eight components, big-endian, in CT_KeyRSAPrivateCRT order.
using Components = std::array<Bytes, 8>;

// BN_num_bytes gives the shortest length, so a component with leading zero bytes comes out shorter
// than its nominal size, and zero comes out empty.
Bytes bnBytes(const BIGNUM *b) {
  Bytes out(size_t(BN_num_bytes(b)));
  BN_bn2bin(b, out.data());
  return out;
}

// Makes a fresh random key on each call, which the caller must free. The exponent is copied into
// the key, so the local one is freed here.
RSA *opensslKey(int bits, unsigned long e) {
  RSA *rsa = RSA_new();
  BIGNUM *exp = BN_new();
  BN_set_word(exp, e);
  RSA_generate_key_ex(rsa, bits, exp, nullptr);
  BN_free(exp);
  return rsa;
}

// The get0 calls lend pointers into the key. Copying them into byte strings lets callers free the
// RSA object and keep the components.
Components componentsOf(const RSA *rsa) {
  const BIGNUM *n, *e, *d, *p, *q, *dp, *dq, *qi;
  RSA_get0_key(rsa, &n, &e, &d);
  RSA_get0_factors(rsa, &p, &q);
  RSA_get0_crt_params(rsa, &dp, &dq, &qi);
  return {bnBytes(n), bnBytes(e), bnBytes(d), bnBytes(p), bnBytes(q), bnBytes(dp), bnBytes(dq),
          bnBytes(qi)};
}

// The set0 calls take ownership of the new numbers, so freeing the returned key frees them as
// well.
RSA *rsaFrom(const Components &c) {
  auto bn = [](const Bytes &b) { return BN_bin2bn(b.data(), int(b.size()), nullptr); };
  RSA *rsa = RSA_new();
  RSA_set0_key(rsa, bn(c[0]), bn(c[1]), bn(c[2]));
  RSA_set0_factors(rsa, bn(c[3]), bn(c[4]));
  RSA_set0_crt_params(rsa, bn(c[5]), bn(c[6]), bn(c[7]));
  return rsa;
}

void setPrivate(CT_KeyObject *key, Components &c) {
  CT_RSAPrivateCRTKey info;
  // The eight items are filled as an array starting at modulus, which relies on the structure
  // holding them side by side in the same order as Components.
  CT_Item *items = &info.modulus;
  for (int i = 0; i < 8; ++i) items[i] = {c[size_t(i)].data(), uint32_t(c[size_t(i)].size())};
  ASSERT_EQ(CT_SetKeyInfo(key, CT_KeyRSAPrivateCRT, &info), CT_OK);
}

void setPublic(CT_KeyObject *key, Components &c) {
  CT_RSAPublicKey info{{c[0].data(), uint32_t(c[0].size())}, {c[1].data(), uint32_t(c[1].size())}};
  ASSERT_EQ(CT_SetKeyInfo(key, CT_KeyRSAPublic, &info), CT_OK);
}

// Runs set-up, init, update and final, stopping at the first error and returning its code. A
// failure before the final step leaves the length 0, so the signature comes back empty.
uint32_t sign(CT_InfoTypeFn type, CT_KeyObject *key, const Bytes &msg, CT_AlgObject *random,
              Bytes *sig) {
  AlgObj a;
  // 256 bytes hold a signature for a 2048-bit modulus, the largest used here.
  sig->assign(256, 0);
  uint32_t len = 0;
  uint32_t rc = CT_SetAlgInfo(a.obj, type, nullptr);
  if (rc == CT_OK) rc = CT_SignInit(a.obj, key, CT_KeyChooser, nullptr);
  if (rc == CT_OK) rc = CT_SignUpdate(a.obj, msg.data(), uint32_t(msg.size()), nullptr);
  if (rc == CT_OK) rc = CT_SignFinal(a.obj, sig->data(), &len, 256, random, nullptr);
  sig->resize(len);
  return rc;
}

// Returns the first error of the sequence, so a test can tell a bad block or length from a digest
// that does not match.
uint32_t verify(CT_InfoTypeFn type, CT_KeyObject *key, const Bytes &msg, const Bytes &sig) {
  AlgObj a;
  uint32_t rc = CT_SetAlgInfo(a.obj, type, nullptr);
  if (rc == CT_OK) rc = CT_VerifyInit(a.obj, key, CT_KeyChooser, nullptr);
  if (rc == CT_OK) rc = CT_VerifyUpdate(a.obj, msg.data(), uint32_t(msg.size()), nullptr);
  if (rc == CT_OK) rc = CT_VerifyFinal(a.obj, sig.data(), uint32_t(sig.size()), nullptr, nullptr);
  return rc;
}

// PKCS #1 block operation through a formatter: one update, one final.
uint32_t formatted(CT_InfoTypeFn type, bool encrypt, CT_KeyObject *key, const Bytes &in,
                   CT_AlgObject *random, Bytes *out) {
  AlgObj a;
  out->assign(256, 0);
  uint32_t len = 0, tail = 0;
  uint32_t rc = CT_SetAlgInfo(a.obj, type, nullptr);
  // The direction is independent of the key half. The type picks the public or private operation,
  // and encrypt says whether padding is added or stripped. Public with encrypt false therefore
  // opens a signature and gives back what was signed.
  if (rc == CT_OK)
    rc = encrypt ? CT_EncryptInit(a.obj, key, CT_KeyChooser, nullptr)
                 : CT_DecryptInit(a.obj, key, CT_KeyChooser, nullptr);
  if (rc == CT_OK)
    rc = (encrypt ? CT_EncryptUpdate : CT_DecryptUpdate)(a.obj, out->data(), &len, 256, in.data(),
                                                         uint32_t(in.size()), random, nullptr);
  if (rc == CT_OK)
    rc = (encrypt ? CT_EncryptFinal : CT_DecryptFinal)(a.obj, out->data(), &tail, 256, random,
                                                       nullptr);
  out->resize(len + tail);
  return rc;
}

bool opensslVerify(RSA *rsa, const EVP_MD *md, const Bytes &msg, const Bytes &sig) {
  EVP_PKEY *pkey = EVP_PKEY_new();
  // EVP_PKEY_assign_RSA takes over one reference and EVP_PKEY_free drops it. The extra reference
  // keeps the caller's key alive.
  RSA_up_ref(rsa);
  EVP_PKEY_assign_RSA(pkey, rsa);
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, pkey);
  int ok = EVP_DigestVerify(ctx, sig.data(), sig.size(), msg.data(), msg.size());
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  // OpenSSL gives 0 for a mismatch and may give a negative number for other errors, so success is
  // tested as exactly 1.
  return ok == 1;
}

Bytes opensslSign(RSA *rsa, const EVP_MD *md, const Bytes &msg) {
  EVP_PKEY *pkey = EVP_PKEY_new();
  // As in opensslVerify, the extra reference is the one the EVP_PKEY consumes.
  RSA_up_ref(rsa);
  EVP_PKEY_assign_RSA(pkey, rsa);
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  EVP_DigestSignInit(ctx, nullptr, md, nullptr, pkey);
  // On input len is the room available, on return the signature's true length; the buffer is then
  // cut to that.
  size_t len = 512;
  Bytes sig(len);
  EVP_DigestSign(ctx, sig.data(), &len, msg.data(), msg.size());
  sig.resize(len);
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return sig;
}

// The parameter is the modulus size in bits.
class RsaInterop : public ::testing::TestWithParam<int> {};

TEST_P(RsaInterop, SignaturesAndEncryptionBothWays) {
  int bits = GetParam();
  RSA *rsa = opensslKey(bits, 65537);
  Components c = componentsOf(rsa);
  KeyObj priv, pub;
  setPrivate(priv.key, c);
  setPublic(pub.key, c);
  RandomObj random;
  // The message repeats from run to run for a given size; the key does not.
  std::mt19937 rng{uint32_t(bits)};
  Bytes msg = randomBytes(rng, 300);

  struct {
    CT_InfoTypeFn type;
    const EVP_MD *md;
  } digests[] = {{CT_AlgMD5WithRSA, EVP_md5()}, {CT_AlgSHA1WithRSA, EVP_sha1()}};
  for (auto &d : digests) {
    Bytes sig;
    ASSERT_EQ(sign(d.type, priv.key, msg, random.alg.obj, &sig), CT_OK);
    // A signature is as long as the modulus: 64 bytes for 512 bits, 256 for 2048.
    EXPECT_EQ(sig.size(), size_t(bits / 8));
    EXPECT_TRUE(opensslVerify(rsa, d.md, msg, sig));
    Bytes theirs = opensslSign(rsa, d.md, msg);
    EXPECT_EQ(theirs, sig);  // PKCS #1 v1.5 signatures are deterministic
    EXPECT_EQ(verify(d.type, pub.key, msg, theirs), CT_OK);
    Bytes tampered = msg;
    // One flipped message bit leaves the signature block well formed but changes the digest, so
    // the result is a verify error and not a bad-data error.
    tampered[5] ^= 1;
    EXPECT_EQ(verify(d.type, pub.key, tampered, theirs), CT_ERR_VERIFY);
  }

  // Public-key encryption here, private decryption in OpenSSL, and back.
  Bytes secret = randomBytes(rng, 48), ct, pt;
  // 48 bytes fit even the smallest modulus here: 64 bytes less 11 of padding leaves 53.
  ASSERT_EQ(formatted(CT_AlgPKCS1RSAPublic, true, pub.key, secret, random.alg.obj, &ct), CT_OK);
  Bytes decrypted(size_t(RSA_size(rsa)));
  int n = RSA_private_decrypt(int(ct.size()), ct.data(), decrypted.data(), rsa, RSA_PKCS1_PADDING);
  // The return value is the length after the padding is stripped; the buffer was sized for a whole
  // block and is cut to match.
  ASSERT_EQ(n, 48);
  decrypted.resize(48);
  EXPECT_EQ(decrypted, secret);
  Bytes theirs(size_t(RSA_size(rsa)));
  ASSERT_EQ(RSA_public_encrypt(48, secret.data(), theirs.data(), rsa, RSA_PKCS1_PADDING),
            RSA_size(rsa));
  // Stripping padding draws no random bytes, so no random object is passed.
  ASSERT_EQ(formatted(CT_AlgPKCS1RSAPrivate, false, priv.key, theirs, nullptr, &pt), CT_OK);
  EXPECT_EQ(pt, secret);
  RSA_free(rsa);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RsaInterop, ::testing::Values(512, 1024, 2048));

TEST(Rsa, Md2SignaturesRoundTripAndNameTheirDigest) {
  RSA *rsa = opensslKey(512, 65537);
  Components c = componentsOf(rsa);
  // The components are copies, so the OpenSSL key can go before the toolkit keys are set.
  RSA_free(rsa);
  KeyObj priv, pub;
  setPrivate(priv.key, c);
  setPublic(pub.key, c);
  RandomObj random;
  Bytes msg = ascii("message digest"), sig;
  ASSERT_EQ(sign(CT_AlgMD2WithRSA, priv.key, msg, random.alg.obj, &sig), CT_OK);
  EXPECT_EQ(verify(CT_AlgMD2WithRSA, pub.key, msg, sig), CT_OK);
  // The recovered DigestInfo names MD2 and holds its digest of the message.
  Bytes block;
  AlgObj raw;
  ASSERT_EQ(formatted(CT_AlgPKCS1RSAPublic, false, pub.key, sig, nullptr, &block), CT_OK);
  // The padding has been stripped, leaving 34 bytes: an 18-byte prefix and the 16-byte digest.
  EXPECT_EQ(toHex(block),
            "3020300c06082a864886f70d020205000410ab4f496bfb2a530b219ff33031fe06b0");
  // An MD5 signature checked by an MD2 signature object does not verify.
  ASSERT_EQ(sign(CT_AlgMD5WithRSA, priv.key, msg, random.alg.obj, &sig), CT_OK);
  // The MD5 block unpads correctly, so the failure comes from comparing what was signed and not
  // from the padding.
  EXPECT_EQ(verify(CT_AlgMD2WithRSA, pub.key, msg, sig), CT_ERR_VERIFY);
}

TEST(Rsa, KeyPairGeneration) {
  // Covers a size that is not a power of two and a one-byte exponent as well as the usual
  // three-byte one.
  for (auto [bits, exponent] : {std::pair<uint32_t, const char *>{512, "010001"},
                                {768, "03"}, {1024, "010001"}}) {
    AlgObj gen;
    RandomObj random("key pair " + std::to_string(bits));
    Bytes e = fromHex(exponent);
    CT_RSAKeyGenInfo info{bits, {e.data(), uint32_t(e.size())}};
    ASSERT_EQ(CT_SetAlgInfo(gen.obj, CT_AlgRSAKeyPairGen, &info), CT_OK);
    ASSERT_EQ(CT_GenerateInit(gen.obj, CT_KeyChooser, nullptr), CT_OK);
    KeyObj pub, priv;
    ASSERT_EQ(CT_GenerateKeypair(gen.obj, pub.key, priv.key, random.alg.obj, nullptr), CT_OK);
    void *info2 = nullptr;
    ASSERT_EQ(CT_GetKeyInfo(&info2, priv.key, CT_KeyRSAPrivateCRT), CT_OK);
    auto *k = static_cast<CT_RSAPrivateCRTKey *>(info2);
    Components c;
    for (int i = 0; i < 8; ++i) {
      // Reads the items as an array from modulus on, the reverse of setPrivate, and copies them so
      // that the OpenSSL key is built from separate bytes.
      CT_Item &it = (&k->modulus)[i];
      c[size_t(i)] = Bytes(it.data, it.data + it.len);
    }
    RSA *rsa = rsaFrom(c);
    // RSA_check_key tests that both factors are prime, that their product is the modulus, and that
    // the private exponent and CRT values agree with them.
    EXPECT_EQ(RSA_check_key(rsa), 1) << bits;
    const BIGNUM *n, *p, *q;
    RSA_get0_key(rsa, &n, nullptr, nullptr);
    RSA_get0_factors(rsa, &p, &q);
    // The modulus must have its top bit set: a 512-bit request may not give 511 bits.
    EXPECT_EQ(uint32_t(BN_num_bits(n)), bits);
    // The first prime takes half the bits, rounded up: 256 for 512 and 384 for 768.
    EXPECT_EQ(uint32_t(BN_num_bits(p)), (bits + 1) / 2);
    // The larger prime comes first; a strict comparison also rules out equal primes.
    EXPECT_GT(BN_cmp(p, q), 0);
    void *pubInfo = nullptr;
    ASSERT_EQ(CT_GetKeyInfo(&pubInfo, pub.key, CT_KeyRSAPublic), CT_OK);
    auto *pk = static_cast<CT_RSAPublicKey *>(pubInfo);
    // Both halves of the pair must carry the same modulus.
    EXPECT_EQ(Bytes(pk->modulus.data, pk->modulus.data + pk->modulus.len), c[0]);
    // The new key signs, and OpenSSL accepts the signature.
    Bytes msg = ascii("abc"), sig;
    ASSERT_EQ(sign(CT_AlgSHA1WithRSA, priv.key, msg, random.alg.obj, &sig), CT_OK);
    EXPECT_TRUE(opensslVerify(rsa, EVP_sha1(), msg, sig));
    RSA_free(rsa);
  }
}

// Setting the parameters accepts all of these values; they are judged at GenerateInit. 255 and
// 2049 fall just outside the size range. The last case passes the size check at 256 bits and fails
// because its exponent, although odd, is longer than the 32-byte modulus.
TEST(Rsa, KeyPairParameterChecks) {
  struct {
    uint32_t bits;
    const char *e;
    uint32_t setRc, initRc;
  } cases[] = {
      {255, "010001", CT_OK, CT_ERR_SIZE},
      {2049, "010001", CT_OK, CT_ERR_SIZE},
      {512, "010000", CT_OK, CT_ERR_EXPONENT_EVEN},
      {256, "01" "0000000000000000000000000000000000000000000000000000000000000001", CT_OK,
       CT_ERR_EXPONENT_LEN},
  };
  for (auto &tc : cases) {
    AlgObj gen;
    Bytes e = fromHex(tc.e);
    CT_RSAKeyGenInfo info{tc.bits, {e.data(), uint32_t(e.size())}};
    ASSERT_EQ(CT_SetAlgInfo(gen.obj, CT_AlgRSAKeyPairGen, &info), tc.setRc);
    EXPECT_EQ(CT_GenerateInit(gen.obj, CT_KeyChooser, nullptr), tc.initRc) << tc.bits << tc.e;
  }
  AlgObj gen;
  Bytes e = fromHex("010001");
  CT_RSAKeyGenInfo info{512, {e.data(), 3}};
  CT_SetAlgInfo(gen.obj, CT_AlgRSAKeyPairGen, &info);
  ASSERT_EQ(CT_GenerateInit(gen.obj, CT_KeyChooser, nullptr), CT_OK);
  KeyObj pub, priv;
  // Initialising needs no random object; its absence is reported when the primes have to be drawn.
  EXPECT_EQ(CT_GenerateKeypair(gen.obj, pub.key, priv.key, nullptr, nullptr),
            CT_ERR_RANDOM_OBJECT);
}

class Rsa512 : public ::testing::Test {
 protected:
  // Runs before each test, so every test in the fixture gets its own 512-bit key and may alter c
  // freely.
  void SetUp() override {
    RSA *rsa = opensslKey(512, 65537);
    c = componentsOf(rsa);
    RSA_free(rsa);
    setPrivate(priv.key, c);
    setPublic(pub.key, c);
  }
  // Kept beside the key objects because tests take the modulus from c[0] or build damaged keys
  // from a copy.
  Components c;
  KeyObj priv, pub;
  RandomObj random;
};

TEST_F(Rsa512, FormatterLengthLimits) {
  Bytes out;
  // The longest message for a 64-byte block: 64 less the two leading bytes, at least eight of
  // padding and the zero that ends it leaves 53.
  EXPECT_EQ(formatted(CT_AlgPKCS1RSAPublic, true, pub.key, Bytes(53, 7), random.alg.obj, &out),
            CT_OK);
  EXPECT_EQ(out.size(), 64u);
  EXPECT_EQ(formatted(CT_AlgPKCS1RSAPublic, true, pub.key, Bytes(54, 7), random.alg.obj, &out),
            CT_ERR_INPUT_LEN);
  // Private-key padding is a fixed fill, so this succeeds without a random object.
  EXPECT_EQ(formatted(CT_AlgPKCS1RSAPrivate, true, priv.key, Bytes(53, 7), nullptr, &out), CT_OK);
  EXPECT_EQ(formatted(CT_AlgPKCS1RSAPrivate, true, priv.key, Bytes(54, 7), nullptr, &out),
            CT_ERR_INPUT_LEN);
  // Type 02 padding needs a random object.
  EXPECT_EQ(formatted(CT_AlgPKCS1RSAPublic, true, pub.key, Bytes(5, 7), nullptr, &out),
            CT_ERR_RANDOM_OBJECT);
  // A signature one byte short is a partial block.
  Bytes sig;
  ASSERT_EQ(sign(CT_AlgMD5WithRSA, priv.key, ascii("abc"), random.alg.obj, &sig), CT_OK);
  sig.pop_back();
  // The length is checked first, so 63 bytes give an input-length error and not a verify error.
  EXPECT_EQ(verify(CT_AlgMD5WithRSA, pub.key, ascii("abc"), sig), CT_ERR_INPUT_LEN);
}

// Raw RSA operation on a hand-made block, for the padding and range checks.
Bytes rawOp(const CT_AlgInfoType *type, CT_KeyObject *key, const Bytes &block, uint32_t *rc) {
  AlgObj a;
  a.obj->infos.count = 0;
  // Room for one block of a 512-bit key. There is no final step: a whole block comes out of the
  // update.
  Bytes out(64);
  uint32_t len = 0;
  *rc = CT_SetAlgInfoType(a.obj, type, nullptr);
  if (*rc == CT_OK) *rc = CT_EncryptInit(a.obj, key, CT_KeyChooser, nullptr);
  if (*rc == CT_OK)
    *rc = CT_EncryptUpdate(a.obj, out.data(), &len, 64, block.data(), uint32_t(block.size()),
                           nullptr, nullptr);
  out.resize(len);
  return out;
}

// Used both ways round: to sign a hand-made block, padding faults included, and to open a
// ciphertext with its padding still in place.
Bytes rawPrivate(CT_KeyObject *priv, const Bytes &block, uint32_t *rc) {
  return rawOp(&CT_TypeRSARawPrivate, priv, block, rc);
}

TEST_F(Rsa512, RawPrivateRefusesBlockNotBelowModulus) {
  uint32_t rc = 0;
  // The modulus itself is the smallest value that must be refused.
  rawPrivate(priv.key, c[0], &rc);
  EXPECT_EQ(rc, CT_ERR_BAD_DATA);
}

// The public side refuses a representative at or above the modulus too:
// otherwise s and s + n would both pass as the same signature.
TEST_F(Rsa512, RawPublicRefusesBlockNotBelowModulus) {
  uint32_t rc = 0;
  rawOp(&CT_TypeRSARawPublic, pub.key, c[0], &rc);
  EXPECT_EQ(rc, CT_ERR_BAD_DATA);
  Bytes below = c[0];
  // An odd modulus ends in a byte of at least 1, so the subtraction cannot borrow from the byte
  // before.
  below.back() -= 1;  // n - 1 (n is odd)
  Bytes out = rawOp(&CT_TypeRSARawPublic, pub.key, below, &rc);
  EXPECT_EQ(rc, CT_OK);
  // (n - 1) to an odd power is n - 1 again modulo n, so the result fills the whole block.
  EXPECT_EQ(out.size(), below.size());
}

// Each block is signed raw with the private key and then given to the ordinary verify. The digest
// is right in all four cases, so a refusal comes from the block's form alone.
TEST_F(Rsa512, BadSignatureBlocks) {
  Bytes msg = ascii("abc");
  unsigned char md5[16];
  CT_MD5Context m;
  CT_MD5Init(&m);
  CT_MD5Update(&m, msg.data(), 3);
  CT_MD5Final(&m, md5);
  Bytes prefix = fromHex("3020300c06082a864886f70d020505000410");
  Bytes noParams = fromHex("301e300a06082a864886f70d02050410");
  // Builds 00 01, fill, 00, info and digest, then widens the fill until the block is 64 bytes.
  // With the 18-byte prefix and ffCount 0 there are 2 + 1 + 18 + 16 = 37 bytes, so 27 bytes of ff
  // go in at offset 2. The parts must not exceed 64 bytes, or the unsigned subtraction wraps.
  auto block = [&](size_t ffCount, const Bytes &info) {
    Bytes b{0x00, 0x01};
    b.insert(b.end(), ffCount, 0xff);
    b.push_back(0x00);
    b.insert(b.end(), info.begin(), info.end());
    b.insert(b.end(), md5, md5 + 16);
    b.insert(b.begin() + 2, 64 - b.size(), 0xff);
    return b;
  };
  struct {
    Bytes blk;
    uint32_t want;
  } cases[] = {
      {block(0, prefix), CT_OK},
      {[&] {  // only seven bytes of padding
         Bytes info = prefix;
         // 20 filler bytes bring the block to 64 without lengthening the padding, which stays at
         // seven, one below the minimum of eight.
         info.insert(info.begin(), 64 - 3 - 7 - 34, 0x30);
         Bytes b{0x00, 0x01, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
         b.reserve(64);
         b.insert(b.end(), info.begin(), info.end());
         b.insert(b.end(), md5, md5 + 16);
         return b;
       }(),
       CT_ERR_BAD_DATA},
      {[&] {  // parameters absent
         Bytes b = block(0, noParams);
         return b;
       }(),
       CT_ERR_BAD_DATA},
      {[&] {  // block type 02
         Bytes b = block(0, prefix);
         // The rest of the block stays valid, so this shows that a signature must carry type 01.
         b[1] = 0x02;
         return b;
       }(),
       CT_ERR_BAD_DATA},
  };
  for (auto &tc : cases) {
    ASSERT_EQ(tc.blk.size(), 64u);
    uint32_t rc = 0;
    Bytes sig = rawPrivate(priv.key, tc.blk, &rc);
    // All the blocks start with 00 and the modulus has its top bit set, so each is below it and
    // the raw operation accepts it.
    ASSERT_EQ(rc, CT_OK);
    EXPECT_EQ(verify(CT_AlgMD5WithRSA, pub.key, msg, sig), tc.want) << toHex(tc.blk);
  }
}

TEST_F(Rsa512, EmptyMessageGetsRandomNonZeroPadding) {
  Bytes ct, block;
  ASSERT_EQ(formatted(CT_AlgPKCS1RSAPublic, true, pub.key, Bytes(), random.alg.obj, &ct), CT_OK);
  uint32_t rc = 0;
  block = rawPrivate(priv.key, ct, &rc);
  ASSERT_EQ(rc, CT_OK);
  ASSERT_EQ(block.size(), 64u);
  EXPECT_EQ(block[0], 0x00);
  EXPECT_EQ(block[1], 0x02);
  // With no message the padding fills offsets 2 to 62, 61 bytes. A zero among them would end the
  // padding early and turn the rest into message.
  for (size_t i = 2; i < 63; ++i) EXPECT_NE(block[i], 0x00) << i;
  EXPECT_EQ(block[63], 0x00);
  Bytes pt;
  EXPECT_EQ(formatted(CT_AlgPKCS1RSAPrivate, false, priv.key, ct, nullptr, &pt), CT_OK);
  EXPECT_TRUE(pt.empty());
}

TEST_F(Rsa512, PublicFormDerivedFromPrivateKeyAndCached) {
  void *first = nullptr, *second = nullptr;
  ASSERT_EQ(CT_GetKeyInfo(&first, priv.key, CT_KeyRSAPublic), CT_OK);
  // Taken after the first request, so it already counts the derived form; the second request must
  // add nothing.
  uint32_t count = priv.key->infos.count;
  ASSERT_EQ(CT_GetKeyInfo(&second, priv.key, CT_KeyRSAPublic), CT_OK);
  // The same pointer shows that the stored form is returned and not built again.
  EXPECT_EQ(first, second);
  EXPECT_EQ(priv.key->infos.count, count);
  auto *pk = static_cast<CT_RSAPublicKey *>(first);
  EXPECT_EQ(Bytes(pk->publicExponent.data, pk->publicExponent.data + pk->publicExponent.len),
            fromHex("010001"));
  // A public key has no private form.
  EXPECT_EQ(CT_GetKeyInfo(&first, pub.key, CT_KeyRSAPrivateCRT), CT_ERR_KEY_INFO);
  // A private key serves a raw public encryption too.
  Bytes out;
  EXPECT_EQ(formatted(CT_AlgPKCS1RSAPublic, true, priv.key, Bytes(10, 1), random.alg.obj, &out),
            CT_OK);
}

// A key whose second prime is empty cannot sign: the reduction by it is a
// division by zero, reported as a size out of range.
TEST_F(Rsa512, MissingComponentCannotSign) {
  Components partial = c;
  // Index 4 is the second prime. Setting the key still succeeds with it empty; the fault appears
  // when signing.
  partial[4].clear();
  KeyObj k;
  setPrivate(k.key, partial);
  Bytes sig;
  EXPECT_EQ(sign(CT_AlgMD5WithRSA, k.key, ascii("abc"), random.alg.obj, &sig), CT_ERR_SIZE);
}

TEST(Rsa, ModulusAbove2048BitsRefused) {
  // 257 bytes of ff make a 2056-bit modulus. The key object accepts it, and the limit is applied
  // when an operation is initialised.
  Bytes n(257, 0xff), e = fromHex("010001");
  KeyObj k;
  CT_RSAPublicKey info{{n.data(), 257}, {e.data(), 3}};
  ASSERT_EQ(CT_SetKeyInfo(k.key, CT_KeyRSAPublic, &info), CT_OK);
  AlgObj a;
  CT_SetAlgInfo(a.obj, CT_AlgPKCS1RSAPublic, nullptr);
  EXPECT_EQ(CT_EncryptInit(a.obj, k.key, CT_KeyChooser, nullptr), CT_ERR_SIZE);
}

}  // namespace

// PKCS #1 key operations against OpenSSL: key DER forms byte for byte,
// generated keys passing OpenSSL's key check, the four block operations and
// signatures in both directions; MD2 (which this OpenSSL lacks) against the
// RFC 1319 digest inside the recovered DigestInfo.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pkcs1.h"
#include "sec_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Returns a key the caller must free, or null if the text holds no readable private key. The BIO
// only refers to pem, so it is freed before pem goes out of scope.
EVP_PKEY *loadPem(const std::string &path) {
  std::string pem = sectool::readFile(path);
  BIO *bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
  EVP_PKEY *k = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return k;
}

// Takes over a malloc'd result: copies it, then frees it. A null pointer with length 0 gives an
// empty vector, which sign() needs when signing fails.
Bytes take(uint8_t *p, uint32_t n) {
  Bytes b(p, p + n);
  std::free(p);
  return b;
}

// One RSA key seen from both sides: priv and pub for the functions under test, ref for OpenSSL,
// both read from the same k.key. With the default 1024 bits a block or signature is 128 bytes, the
// size the tests expect.
struct Fixture {
  sectool::Workdir w;
  PKCS1_KeyCell *priv = nullptr;
  PKCS1_KeyCell *pub = nullptr;
  EVP_PKEY *ref = nullptr;
  Bytes certDer;
  explicit Fixture(int bits = 1024) {
    // On failure the pointers stay null, so a test has to check priv before it uses the fixture.
    if (!w.makeSelfSigned("k", "/CN=key/C=US", "-sha1", 30, bits)) return;
    priv = w.loadPrivateKey("k.key");
    pub = PKCS1_PublicFromPrivate(priv);
    ref = loadPem(w.file("k.key"));
    certDer = sectool::readBytes(w.file("k.der"));
  }
  // Also runs after a failed setup, so these calls must accept null. The Workdir w is destroyed
  // only after this body.
  ~Fixture() {
    PKCS1_DestroyKey(priv);
    PKCS1_DestroyKey(pub);
    EVP_PKEY_free(ref);
  }
};

TEST(Pkcs1Keys, DerFormsMatchTheOpensslTool) {
  Fixture fx;
  ASSERT_NE(fx.priv, nullptr);
  ASSERT_NE(fx.pub, nullptr);
  EXPECT_EQ(PKCS1_PrivateKeyBits(fx.priv), 1024);
  EXPECT_EQ(PKCS1_PublicKeyBits(fx.pub), 1024);
  // A missing key counts as 0 bits.
  EXPECT_EQ(PKCS1_PrivateKeyBits(nullptr), 0);

  // The -traditional option asks for the bare PKCS #1 private key; without it, newer openssl tools
  // write a PKCS #8 wrapper.
  ASSERT_TRUE(sectool::run("openssl rsa -in " + fx.w.file("k.key") + " -traditional -outform DER -out " +
                           fx.w.file("k.rsa.der")));
  // Likewise the bare PKCS #1 public key, modulus and exponent, without an algorithm identifier
  // around it.
  ASSERT_TRUE(sectool::run("openssl rsa -in " + fx.w.file("k.key") + " -RSAPublicKey_out -outform DER -out " +
                           fx.w.file("k.pub.der")));
  uint8_t *der = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(PKCS1_EncodePrivateKey(&der, &len, fx.priv), 0);
  Bytes ours = take(der, len);
  EXPECT_EQ(ours, sectool::readBytes(fx.w.file("k.rsa.der")));
  // der can be reused because take() has already freed the first result. In the public form the
  // modulus needs 129 bytes, 128 and a leading zero that keeps the INTEGER positive. With its
  // three header bytes that is 132, which leaves 5 of the 137 (0x89) for the exponent.
  ASSERT_EQ(PKCS1_EncodePublicKey(&der, &len, fx.pub), 0);
  Bytes pub = take(der, len);
  EXPECT_EQ(pub, sectool::readBytes(fx.w.file("k.pub.der")));
  // A 1024-bit modulus has its top bit set: SEQUENCE 30 81 89, INTEGER 02 81 81 00 ...
  EXPECT_EQ(Bytes(pub.begin() + 3, pub.begin() + 7), (Bytes{0x02, 0x81, 0x81, 0x00}));
}

TEST(Pkcs1Keys, GenerationIsLimitedTo512BitsAndGivesSoundKeys) {
  // One bit over the limit is already refused, with a null result.
  EXPECT_EQ(PKCS1_CreatePrivateKeyBySize(nullptr, 513), nullptr);
  EXPECT_EQ(PKCS1_CreatePrivateKeyBySize(nullptr, 1024), nullptr);
  PKCS1_KeyCell *key = PKCS1_CreatePrivateKeyBySize(nullptr, 512);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(PKCS1_PrivateKeyBits(key), 512);
  uint8_t *der = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(PKCS1_EncodePrivateKey(&der, &len, key), 0);
  Bytes enc = take(der, len);
  vldtest::TempDir dir;
  // The key goes through a file because the check is done by the openssl command, which tests that
  // the primes, modulus and exponents fit together.
  sectool::writeBytes(dir.file("gen.der"), enc);
  EXPECT_TRUE(sectool::run("openssl rsa -inform DER -in " + dir.file("gen.der") + " -check -noout"));
  // Public form from the private key encodes the same modulus OpenSSL sees.
  PKCS1_KeyCell *pub = PKCS1_PublicFromPrivate(key);
  ASSERT_EQ(PKCS1_EncodePublicKey(&der, &len, pub), 0);
  // take() also frees the encoding here, so only the two key cells remain to be destroyed.
  sectool::writeBytes(dir.file("pub.der"), take(der, len));
  EXPECT_TRUE(sectool::run("openssl rsa -RSAPublicKey_in -inform DER -in " + dir.file("pub.der") + " -noout"));
  // The public cell is an object of its own and is released separately from the private one.
  PKCS1_DestroyKey(pub);
  PKCS1_DestroyKey(key);
}

// A valid exponent does not help when the modulus is missing. Destroying a null key must do
// nothing, as the Fixture destructor depends on it.
TEST(Pkcs1Keys, MakePublicKeyRefusesEmptyInput) {
  const uint8_t e[] = {0x01, 0x00, 0x01};
  EXPECT_EQ(PKCS1_MakePublicKey(nullptr, 0, e, 3), nullptr);
  EXPECT_EQ(PKCS1_PublicFromPrivate(nullptr), nullptr);
  PKCS1_DestroyKey(nullptr);
}

TEST(Pkcs1Blocks, InteroperateWithOpensslPadding) {
  Fixture fx;
  ASSERT_NE(fx.priv, nullptr);
  // The zero byte checks that unpadding stops at the first zero, the separator, and keeps later
  // ones. 0xFF is also the filler byte of a type 01 block and must survive as data.
  const Bytes msg = {'s', 'e', 'c', 'r', 'e', 't', 0x00, 0xFF};
  Bytes out(128);
  uint32_t outLen = 0;

  // Ours encrypts, OpenSSL decrypts.
  PKCS1_PublicEncrypt(fx.pub, out.data(), &outLen, msg.data(), uint32_t(msg.size()), 0);
  ASSERT_EQ(outLen, 128u);
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(fx.ref, nullptr);
  EVP_PKEY_decrypt_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  Bytes plain(128);
  // Holds the room in plain on the way in and the length of the message on the way out; encLen and
  // recLen work the same way.
  size_t plainLen = plain.size();
  ASSERT_EQ(EVP_PKEY_decrypt(ctx, plain.data(), &plainLen, out.data(), outLen), 1);
  EXPECT_EQ(Bytes(plain.begin(), plain.begin() + long(plainLen)), msg);
  EVP_PKEY_CTX_free(ctx);

  // OpenSSL encrypts, ours decrypts.
  ctx = EVP_PKEY_CTX_new(fx.ref, nullptr);
  EVP_PKEY_encrypt_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  // Kept for later: this type 02 block is also the input of the refusal check further down.
  Bytes enc(128);
  size_t encLen = enc.size();
  ASSERT_EQ(EVP_PKEY_encrypt(ctx, enc.data(), &encLen, msg.data(), msg.size()), 1);
  EVP_PKEY_CTX_free(ctx);
  // Results are judged by outLen alone, with 0 standing for failure.
  PKCS1_PrivateDecrypt(fx.priv, out.data(), &outLen, enc.data(), uint32_t(encLen));
  EXPECT_EQ(Bytes(out.begin(), out.begin() + outLen), msg);

  // Ours makes a type 01 block, OpenSSL recovers it.
  PKCS1_PrivateEncrypt(fx.priv, out.data(), &outLen, msg.data(), uint32_t(msg.size()), 0);
  ASSERT_EQ(outLen, 128u);
  ctx = EVP_PKEY_CTX_new(fx.ref, nullptr);
  EVP_PKEY_verify_recover_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  size_t recLen = plain.size();
  ASSERT_EQ(EVP_PKEY_verify_recover(ctx, plain.data(), &recLen, out.data(), outLen), 1);
  EXPECT_EQ(Bytes(plain.begin(), plain.begin() + long(recLen)), msg);
  EVP_PKEY_CTX_free(ctx);
  // Copied because out receives the result of the next call and would otherwise be input and
  // output at once.
  Bytes block01(out.begin(), out.begin() + outLen);
  PKCS1_PublicDecrypt(fx.pub, out.data(), &outLen, block01.data(), 128);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + outLen), msg);

  // A type 02 block is not signed data.
  PKCS1_PublicDecrypt(fx.pub, out.data(), &outLen, enc.data(), uint32_t(encLen));
  // outLen was 8 after the previous call, so the 0 must have been set by this one.
  EXPECT_EQ(outLen, 0u);
  // Too long for one block.
  Bytes big(128 - 10, 0x41);
  // PKCS #1 v1.5 padding takes at least 11 bytes, so a 128-byte block holds at most 117. These 118
  // bytes are the shortest message that must be refused.
  PKCS1_PublicEncrypt(fx.pub, out.data(), &outLen, big.data(), uint32_t(big.size()), 0);
  EXPECT_EQ(outLen, 0u);
}

// Signs and returns the signature as a vector. sig and len start as null and 0, so a call that
// produces nothing yields an empty vector.
Bytes sign(int kind, const Bytes &data, PKCS1_KeyCell *key) {
  uint8_t *sig = nullptr;
  uint32_t len = 0;
  PKCS1_Sign(kind, &sig, &len, data.data(), uint32_t(data.size()), key);
  return take(sig, len);
}

TEST(Pkcs1Signatures, VerifyBothWaysWithOpenssl) {
  Fixture fx;
  ASSERT_NE(fx.priv, nullptr);
  const Bytes data = {'h', 'e', 'l', 'l', 'o'};
  struct Case {
    int kind;
    const char *md;
  } cases[] = {{PKCS1_SIG_MD5, "MD5"}, {PKCS1_SIG_SHA1, "SHA1"}};
  for (const Case &c : cases) {
    Bytes sig = sign(c.kind, data, fx.priv);
    ASSERT_EQ(sig.size(), 128u) << c.md;
    // Holds the raw DER bytes of the certificate, zero bytes included, hence the construction from
    // a range.
    std::string cert(fx.certDer.begin(), fx.certDer.end());
    EXPECT_TRUE(sectool::opensslVerify(cert, c.md, data, sig)) << c.md;
    EXPECT_EQ(PKCS1_Verify(c.kind, data.data(), uint32_t(data.size()), sig.data(), uint32_t(sig.size()), fx.pub), 0);

    EVP_MD_CTX *m = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestSignInit_ex(m, nullptr, c.md, nullptr, nullptr, fx.ref, nullptr), 1);
    // More room than needed; n is lowered to the real length by the call, and the resize makes the
    // vectors comparable.
    Bytes theirs(256);
    size_t n = theirs.size();
    ASSERT_EQ(EVP_DigestSign(m, theirs.data(), &n, data.data(), data.size()), 1);
    EVP_MD_CTX_free(m);
    theirs.resize(n);
    EXPECT_EQ(theirs, sig) << c.md;  // PKCS #1 v1.5 signatures are deterministic
    EXPECT_EQ(PKCS1_Verify(c.kind, data.data(), uint32_t(data.size()), theirs.data(), uint32_t(n), fx.pub), 0);
    Bytes other = data;
    // Flips one bit, turning "hello" into "iello"; the old signature must no longer fit.
    other[0] ^= 1;
    EXPECT_EQ(PKCS1_Verify(c.kind, other.data(), uint32_t(other.size()), sig.data(), uint32_t(sig.size()), fx.pub), -1);
  }
  Bytes sig = sign(PKCS1_SIG_SHA1, data, fx.priv);
  // An unknown kind is refused, and so is a good SHA-1 signature presented as MD5. A null key
  // gives no signature at all.
  EXPECT_EQ(PKCS1_Verify(4, data.data(), uint32_t(data.size()), sig.data(), uint32_t(sig.size()), fx.pub), -1);
  EXPECT_EQ(PKCS1_Verify(PKCS1_SIG_MD5, data.data(), uint32_t(data.size()), sig.data(), uint32_t(sig.size()), fx.pub), -1);
  EXPECT_TRUE(sign(PKCS1_SIG_SHA1, data, nullptr).empty());
}

TEST(Pkcs1Signatures, Md2SignatureCarriesTheRfc1319Digest) {
  Fixture fx;
  ASSERT_NE(fx.priv, nullptr);
  const Bytes abc = {'a', 'b', 'c'};
  Bytes sig = sign(PKCS1_SIG_MD2, abc, fx.priv);
  ASSERT_EQ(sig.size(), 128u);
  EXPECT_EQ(PKCS1_Verify(PKCS1_SIG_MD2, abc.data(), 3, sig.data(), uint32_t(sig.size()), fx.pub), 0);
  // Recover the DigestInfo with OpenSSL's raw PKCS #1 type 01 removal.
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(fx.ref, nullptr);
  EVP_PKEY_verify_recover_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  Bytes rec(128);
  size_t n = rec.size();
  // This context has no digest set, so the whole DigestInfo comes back and not just the hash.
  ASSERT_EQ(EVP_PKEY_verify_recover(ctx, rec.data(), &n, sig.data(), sig.size()), 1);
  EVP_PKEY_CTX_free(ctx);
  rec.resize(n);
  // The lengths add up: the algorithm takes 14 bytes (2 and 0x0C) and the digest 18 (2 and 0x10),
  // together the 32 of the outer 0x20. With the outer header that makes 34 bytes.
  const Bytes want = {0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x02,
                      0x05, 0x00, 0x04, 0x10, 0xda, 0x85, 0x3b, 0x0d, 0x3f, 0x88, 0xd9, 0x9b, 0x30, 0x28,
                      0x3a, 0x69, 0xe6, 0xde, 0xd6, 0xbb};
  EXPECT_EQ(rec, want);
  // Kinds the verifier does not know still sign with MD2.
  EXPECT_EQ(sign(9, abc, fx.priv), sig);
}

// Four threads use the same two key cells at once, for signing, verifying, encrypting and
// decrypting.
TEST(Pkcs1Signatures, ThreadsShareTheToolkitSafely) {
  Fixture fx;
  ASSERT_NE(fx.priv, nullptr);
  std::vector<std::thread> threads;
  // One counter for each thread, so no lock is needed. The values are read only after the joins.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; t++) {
    // t is copied because the loop goes on changing it. The rest is captured by reference and
    // outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; i++) {
        // Differs for each thread and round, so a result mixed up between threads would not verify
        // or compare equal.
        Bytes data = {uint8_t(t), uint8_t(i), 'x'};
        Bytes sig = sign(PKCS1_SIG_SHA1, data, fx.priv);
        if (sig.size() != 128 ||
            PKCS1_Verify(PKCS1_SIG_SHA1, data.data(), 3, sig.data(), uint32_t(sig.size()), fx.pub) != 0)
          failures[size_t(t)]++;
        Bytes enc(128), dec(128);
        uint32_t encLen = 0, decLen = 0;
        PKCS1_PublicEncrypt(fx.pub, enc.data(), &encLen, data.data(), 3, 0);
        PKCS1_PrivateDecrypt(fx.priv, dec.data(), &decLen, enc.data(), encLen);
        // The length is tested first, so the bytes are compared only when all three were returned.
        if (decLen != 3 || std::memcmp(dec.data(), data.data(), 3) != 0) failures[size_t(t)]++;
      }
    });
  }
  for (auto &th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

} // namespace

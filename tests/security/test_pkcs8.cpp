// PKCS #8 encrypted private keys under pbeWithMD2AndDES-CBC. OpenSSL has no
// MD2, so the reference is split: OpenSSL builds and reads the structures
// (EncryptedPrivateKeyInfo, PrivateKeyInfo, the key) and does the DES-CBC;
// the MD2 key derivation is the one checked against RFC 1319 elsewhere.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pbe.h"
#include "pkcs1.h"
#include "pkcs8.h"
#include "sec_test_support.h"
#include "toolkit_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Tests the writing and reading of encrypted private keys against OpenSSL in both directions. Each
// test starts from a fresh 1024-bit RSA key, held both as a key cell and as the plain
// PrivateKeyInfo that the openssl tool writes to k.p8. In one direction encode() makes a blob
// which OpenSSL parses and decrypts; in the other opensslEncrypted() makes one, sound or damaged
// on purpose, for decode(). Keys are compared through their DER form from rsaDer().
class Pkcs8 : public ::testing::Test {
 protected:
  // OpenSSL 3 keeps single DES in its legacy provider, so this must run before the first call of
  // des().
  static void SetUpTestSuite() { sectest::loadLegacyProvider(); }
  void SetUp() override {
    ASSERT_TRUE(w.makeSelfSigned("k", "/CN=p8/C=US", "-sha1", 30, 1024));
    key = w.loadPrivateKey("k.key");
    ASSERT_NE(key, nullptr);
    ASSERT_TRUE(sectool::run("openssl pkcs8 -topk8 -nocrypt -in " + w.file("k.key") + " -outform DER -out " +
                             w.file("k.p8")));
  }
  void TearDown() override { PKCS1_DestroyKey(key); }

  static Bytes des(bool encrypt, const PBE_Key *k, const Bytes &in, bool pad) {
    return sectest::opensslCipher("DES-CBC", Bytes(k->key, k->key + 8), Bytes(k->iv, k->iv + 8), in,
                                  encrypt, pad);
  }


  // An EncryptedPrivateKeyInfo assembled by OpenSSL around plaintext, with
  // the MD2 key derivation of this library.
  static Bytes opensslEncrypted(const Bytes &plain, const char *password, const Bytes &salt, int iter,
                                int nid = NID_pbeWithMD2AndDES_CBC) {
    // A short salt is filled up with zeros and a count below 1 is raised to 1 for the derivation
    // only; the structure below stores the values as given. Blobs with bad parameters therefore
    // still hold properly encrypted data.
    uint8_t salt8[8] = {};
    std::memcpy(salt8, salt.data(), std::min<size_t>(8, salt.size()));
    PBE_Key *k = PBE_MD2DeriveKey(password, salt8, iter < 1 ? 1 : iter);
    Bytes cipher = des(true, k, plain, true);
    PBE_FreeKey(k);
    X509_SIG *sig = X509_SIG_new();
    X509_ALGOR *alg = nullptr;
    ASN1_OCTET_STRING *digest = nullptr;
    // alg and digest point into sig and are freed with it.
    X509_SIG_getm(sig, &alg, &digest);
    PBEPARAM *param = PBEPARAM_new();
    ASN1_OCTET_STRING_set(param->salt, salt.data(), int(salt.size()));
    ASN1_INTEGER_set(param->iter, iter);
    // With a null pointer i2d allocates the buffer itself, which is why it is released with
    // OPENSSL_free.
    unsigned char *pd = nullptr;
    int pl = i2d_PBEPARAM(param, &pd);
    PBEPARAM_free(param);
    ASN1_STRING *seq = ASN1_STRING_new();
    ASN1_STRING_set(seq, pd, pl);
    OPENSSL_free(pd);
    // set0 hands seq over to alg, so seq must not be freed here. The ASN1 set calls copy their
    // data instead.
    X509_ALGOR_set0(alg, OBJ_nid2obj(nid), V_ASN1_SEQUENCE, seq);
    ASN1_OCTET_STRING_set(digest, cipher.data(), int(cipher.size()));
    unsigned char *der = nullptr;
    int len = i2d_X509_SIG(sig, &der);
    Bytes out(der, der + len);
    OPENSSL_free(der);
    X509_SIG_free(sig);
    return out;
  }

  // Two key cells cannot be compared directly, but equal keys have equal DER. The cell stays with
  // the caller.
  static Bytes rsaDer(PKCS1_KeyCell *k) {
    uint8_t *der = nullptr;
    uint32_t len = 0;
    PKCS1_EncodePrivateKey(&der, &len, k);
    Bytes b(der, der + len);
    std::free(der);
    return b;
  }

  sectool::Workdir w;
  PKCS1_KeyCell *key = nullptr;
};

Bytes encode(PKCS1_KeyCell *key, const char *password) {
  uint8_t *der = nullptr;
  uint32_t len = 0;
  EXPECT_EQ(PKCS8_EncodePrivateKey(&der, &len, password, key), 0);
  Bytes b(der, der + len);
  std::free(der);
  return b;
}

// A key that is returned belongs to the caller, who releases it with PKCS1_DestroyKey.
PKCS1_KeyCell *decode(const Bytes &b, const char *password) {
  return PKCS8_DecodePrivateKey(b.data(), uint32_t(b.size()), password);
}

TEST_F(Pkcs8, WhatWeWriteOpensslReadsAndDecrypts) {
  Bytes blob = encode(key, "ring password");
  sectool::writeBytes(w.file("ours.p8"), blob);
  EXPECT_TRUE(sectool::run("openssl asn1parse -inform DER -in " + w.file("ours.p8")));

  const unsigned char *p = blob.data();
  X509_SIG *sig = d2i_X509_SIG(nullptr, &p, long(blob.size()));
  ASSERT_NE(sig, nullptr);
  // d2i moves p past what it has read, so this shows that no bytes trail the structure.
  EXPECT_EQ(p, blob.data() + blob.size());
  const X509_ALGOR *alg = nullptr;
  const ASN1_OCTET_STRING *data = nullptr;
  // alg and data are borrowed from sig, which must live until the ciphertext has been copied out.
  X509_SIG_get0(sig, &alg, &data);
  EXPECT_EQ(OBJ_obj2nid(alg->algorithm), NID_pbeWithMD2AndDES_CBC);
  const ASN1_STRING *params = static_cast<const ASN1_STRING *>(alg->parameter->value.sequence);
  const unsigned char *pp = params->data;
  PBEPARAM *pbe = d2i_PBEPARAM(nullptr, &pp, params->length);
  ASSERT_NE(pbe, nullptr);
  EXPECT_EQ(ASN1_INTEGER_get(pbe->iter), PKCS8_ITERATIONS);
  // The derivation takes no salt length, so the size is settled before the pointer is passed on.
  ASSERT_EQ(pbe->salt->length, 8);

  // Decrypt with the derived key and OpenSSL's DES-CBC; OpenSSL reads the
  // PrivateKeyInfo and finds the very key we started from.
  PBE_Key *k = PBE_MD2DeriveKey("ring password", pbe->salt->data, 3);
  Bytes cipher(data->data, data->data + data->length);
  Bytes plain = des(false, k, cipher, true);
  PBE_FreeKey(k);
  PBEPARAM_free(pbe);
  X509_SIG_free(sig);
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(plain, sectool::readBytes(w.file("k.p8")));
  sectool::writeBytes(w.file("plain.p8"), plain);
  EXPECT_TRUE(sectool::run("openssl pkcs8 -nocrypt -inform DER -in " + w.file("plain.p8") + " -out " +
                           w.file("plain.pem")));
  EXPECT_TRUE(sectool::run("openssl rsa -check -noout -in " + w.file("plain.pem")));
}

TEST_F(Pkcs8, OpensslBuiltBlobDecodesToTheOpensslKey) {
  Bytes p8 = sectool::readBytes(w.file("k.p8"));
  const Bytes salt = {8, 7, 6, 5, 4, 3, 2, 1};
  // A count of 5 differs from the 3 the library writes, so a decoder with a fixed count would
  // derive the wrong key.
  Bytes blob = opensslEncrypted(p8, "secret", salt, 5);  // the stored count is used
  PKCS1_KeyCell *got = decode(blob, "secret");
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(rsaDer(got), rsaDer(key));
  PKCS1_DestroyKey(got);
  EXPECT_EQ(decode(blob, "Secret"), nullptr);
}

TEST_F(Pkcs8, RoundTripWithFreshSalt) {
  Bytes a = encode(key, "pw"), b = encode(key, "pw");
  // Key and password are the same, so the difference comes from the salt.
  EXPECT_NE(a, b);
  for (const Bytes *blob : {&a, &b}) {
    PKCS1_KeyCell *got = decode(*blob, "pw");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(rsaDer(got), rsaDer(key));
    PKCS1_DestroyKey(got);
  }
  // About one wrong key in 256 leaves valid-looking padding by chance, so over many passwords the
  // decoder must also reject plaintext that is no PrivateKeyInfo.
  for (int i = 0; i < 50; i++) {
    std::string wrong = "wrong" + std::to_string(i);
    EXPECT_EQ(decode(a, wrong.c_str()), nullptr) << wrong;
  }
  EXPECT_EQ(decode(a, nullptr), nullptr);
  uint8_t *der = nullptr;
  uint32_t len = 0;
  EXPECT_EQ(PKCS8_EncodePrivateKey(&der, &len, "pw", nullptr), -1);
  EXPECT_EQ(der, nullptr);
}

TEST_F(Pkcs8, OtherAlgorithmsAndBadStructuresAreRefused) {
  // What the openssl tool writes with PBE-MD5-DES is not this format.
  ASSERT_TRUE(sectool::run("openssl pkcs8 -topk8 -v1 PBE-MD5-DES -provider legacy -provider default -passout pass:pw -in " + w.file("k.key") +
                           " -outform DER -out " + w.file("md5.p8")));
  EXPECT_EQ(decode(sectool::readBytes(w.file("md5.p8")), "pw"), nullptr);

  Bytes p8 = sectool::readBytes(w.file("k.p8"));
  const Bytes salt = {1, 2, 3, 4, 5, 6, 7, 8};
  // Version 1 PrivateKeyInfo.
  Bytes v1 = p8;
  // In the long form the low seven bits of the second byte count the length bytes that follow.
  // This key starts 30 82 and two length bytes, so at = 2 + 2 = 4 and the version's value is at
  // index 6.
  size_t at = (v1[1] & 0x80) ? 2 + (v1[1] & 0x7F) : 2;  // first child: INTEGER 0
  ASSERT_EQ(v1[at], 0x02);
  v1[at + 2] = 0x01;
  EXPECT_EQ(decode(opensslEncrypted(v1, "pw", salt, 3), "pw"), nullptr);
  // Seven-byte salt, zero count, MD5 algorithm identifier with our MD2 data.
  EXPECT_EQ(decode(opensslEncrypted(p8, "pw", Bytes(salt.begin(), salt.end() - 1), 3), "pw"), nullptr);
  // The helper derived the key with count 1 but stored 0, so the stored value has to be refused.
  EXPECT_EQ(decode(opensslEncrypted(p8, "pw", salt, 0), "pw"), nullptr);
  // The data is still encrypted under the MD2-derived key, so a decoder that ignored the
  // identifier would succeed here.
  EXPECT_EQ(decode(opensslEncrypted(p8, "pw", salt, 3, NID_pbeWithMD5AndDES_CBC), "pw"), nullptr);
  // The control: the same blob with sound parameters decodes.
  PKCS1_KeyCell *ok = decode(opensslEncrypted(p8, "pw", salt, 3), "pw");
  EXPECT_NE(ok, nullptr);
  PKCS1_DestroyKey(ok);

  // Truncations and byte flips never crash and never yield a key.
  Bytes blob = encode(key, "pw");
  for (size_t n = 0; n < blob.size(); n += 7) EXPECT_EQ(decode(Bytes(blob.begin(), blob.begin() + long(n)), "pw"), nullptr);
  // The first 40 bytes cover the headers, the algorithm identifier with its salt and count, and
  // the start of the ciphertext.
  for (size_t i = 0; i < 40; i++) {
    Bytes bad = blob;
    bad[i] ^= 0x41;
    PKCS1_KeyCell *k = decode(bad, "pw");
    // A flip may leave the blob decodable; that is accepted as long as the key is the original
    // one.
    if (k) {
      EXPECT_EQ(rsaDer(k), rsaDer(key));
      PKCS1_DestroyKey(k);
    }
  }
}

} // namespace

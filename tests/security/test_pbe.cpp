// Password-based encryption and the DES-CBC contexts beneath it: the FIPS 81
// example, chaining across calls, RC2 and RC4 contexts against OpenSSL's
// legacy provider, MD2 key derivation against the RFC 1319 digest, and the
// padded DES-CBC routines against OpenSSL's DES-CBC with PKCS #5 padding.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ctoolkit.h"
#include "pbe.h"
#include "sec_test_support.h"
#include "sslcipher.h"
#include "toolkit_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

using sectest::fromHex;

// The cipher tests against OpenSSL's legacy provider.
class Legacy : public ::testing::Test {
 protected:
  // Runs once before the first test of the fixture; OpenSSL offers RC2, RC4 and single DES only
  // after its legacy provider is loaded.
  static void SetUpTestSuite() { sectest::loadLegacyProvider(); }
  static Bytes reference(const char *cipher, const Bytes &key, const Bytes &iv, const Bytes &in, bool pad,
                         int rc2Bits = 0) {
    // Always encrypts. The pad flag selects PKCS #5 padding, and rc2Bits gives the effective key
    // size that RC2 needs beside the key itself.
    return sectest::opensslCipher(cipher, key, iv, in, true, pad, rc2Bits);
  }
};

// Feeds the whole of in to the context as one call. The context keeps its chaining state between
// calls, so pieces of one message must be passed in order. No padding is added, so the output fits
// in the size of the input.
Bytes runContext(SSL_CipherContext *ctx, bool encrypt, const Bytes &in) {
  Bytes out(in.size());
  uint32_t n = 0;
  int rc = encrypt ? SSL2_CipherEncrypt(nullptr, ctx, out.data(), &n, in.data(), uint32_t(in.size()))
                   : SSL2_CipherDecrypt(nullptr, ctx, out.data(), &n, in.data(), uint32_t(in.size()));
  EXPECT_EQ(rc, 0);
  out.resize(n);
  return out;
}

TEST_F(Legacy, DesCbcContextGivesTheFips81ExampleAndChainsAcrossCalls) {
  const Bytes key = fromHex("0123456789abcdef"), iv = fromHex("1234567890abcdef");
  const std::string text = "Now is the time for all ";
  const Bytes plain(text.begin(), text.end());
  const Bytes want = fromHex("e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6");

  SSL_CipherContext *enc = SSL2_CipherCreate(nullptr, key.data(), iv.data(), SSL_CIPHER_ENCRYPT);
  ASSERT_NE(enc, nullptr);
  // The 24 bytes go in as 8 and 16. The second call has to chain from the last ciphertext block of
  // the first; starting again from the IV would change everything after the first eight bytes of
  // want.
  Bytes part1 = runContext(enc, true, Bytes(plain.begin(), plain.begin() + 8));
  Bytes part2 = runContext(enc, true, Bytes(plain.begin() + 8, plain.end()));
  part1.insert(part1.end(), part2.begin(), part2.end());
  EXPECT_EQ(part1, want);
  SSL_CipherDestroy(nullptr, enc);

  SSL_CipherContext *dec = SSL2_CipherCreate(nullptr, key.data(), iv.data(), SSL_CIPHER_DECRYPT);
  ASSERT_NE(dec, nullptr);
  // Decryption is cut at 16 instead of 8, so the chaining value carried over is the second
  // ciphertext block.
  Bytes back = runContext(dec, false, Bytes(want.begin(), want.begin() + 16));
  Bytes rest = runContext(dec, false, Bytes(want.begin() + 16, want.end()));
  back.insert(back.end(), rest.begin(), rest.end());
  EXPECT_EQ(back, plain);
  // A decrypting context does not encrypt.
  uint32_t n = 99;
  // n starts at 99, so the zero seen below must have been written by the refused call.
  Bytes out(8);
  EXPECT_EQ(SSL2_CipherEncrypt(nullptr, dec, out.data(), &n, plain.data(), 8), -1);
  EXPECT_EQ(n, 0u);
  SSL_CipherDestroy(nullptr, dec);
  // Destroying a null context is allowed and does nothing.
  SSL_CipherDestroy(nullptr, nullptr);
}

TEST_F(Legacy, Rc2AndRc4ContextsMatchOpenssl) {
  std::mt19937 rng(11);
  Bytes key(16), iv(8), data(64);
  for (auto *v : {&key, &iv, &data})
    for (auto &x : *v) x = uint8_t(rng());
  // RC4 is a stream cipher without an IV, hence the null pointer.
  SSL_CipherContext *rc4 = SSL_CipherCreateKind(SSL_CIPHER_RC4, key.data(), 16, nullptr, SSL_CIPHER_ENCRYPT);
  ASSERT_NE(rc4, nullptr);
  // A cut at 13 bytes lies on no block boundary; the second call must go on with the 14th byte of
  // the key stream.
  Bytes a = runContext(rc4, true, Bytes(data.begin(), data.begin() + 13));
  Bytes b = runContext(rc4, true, Bytes(data.begin() + 13, data.end()));
  a.insert(a.end(), b.begin(), b.end());
  EXPECT_EQ(a, reference("RC4", key, {}, data, false));
  SSL_CipherDestroy(nullptr, rc4);

  SSL_CipherContext *rc2 = SSL_CipherCreateKind(SSL_CIPHER_RC2, key.data(), 16, iv.data(), SSL_CIPHER_ENCRYPT);
  ASSERT_NE(rc2, nullptr);
  // The 64 bytes are eight whole blocks, so no padding is needed; 128 is the 16-byte key counted
  // in bits.
  EXPECT_EQ(runContext(rc2, true, data), reference("RC2-CBC", key, iv, data, false, 128));
  SSL_CipherDestroy(nullptr, rc2);

  // Creation returns null instead of a context for DES with a 16-byte key, and likewise for kind 7
  // below.
  EXPECT_EQ(SSL_CipherCreateKind(SSL_CIPHER_DES, key.data(), 16, iv.data(), SSL_CIPHER_ENCRYPT), nullptr);
  EXPECT_EQ(SSL_CipherCreateKind(7, key.data(), 16, iv.data(), SSL_CIPHER_ENCRYPT), nullptr);
}

TEST(PbeMd2, DerivationOfOneRoundIsTheRfc1319Digest) {
  // MD2("message digest") = ab4f496bfb2a530b219ff33031fe06b0: password
  // "messag" and salt "e digest" digest to it in one round.
  const uint8_t *salt = reinterpret_cast<const uint8_t *>("e digest");
  PBE_Key *k = PBE_MD2DeriveKey("messag", salt, 1);
  ASSERT_NE(k, nullptr);
  // The 16-byte digest is split in two: the first eight bytes are the DES key, the last eight the
  // IV. The key bytes are kept as they come, without setting DES parity: 53 has four one bits, an
  // even number.
  EXPECT_EQ(Bytes(k->key, k->key + 8), fromHex("ab4f496bfb2a530b"));
  EXPECT_EQ(Bytes(k->iv, k->iv + 8), fromHex("219ff33031fe06b0"));
  EXPECT_EQ(Bytes(k->salt, k->salt + 8), Bytes(salt, salt + 8));
  EXPECT_EQ(k->count, 1);
  PBE_FreeKey(k);

  PBE_Key *a = PBE_MD2DeriveKey("pw", salt, 3), *b = PBE_MD2DeriveKey("pw", salt, 3);
  PBE_Key *c = PBE_MD2DeriveKey("pw", salt, 2);
  ASSERT_TRUE(a && b && c);
  // Compares the entire record, so any bytes between the fields must be the same in both keys as
  // well.
  EXPECT_EQ(std::memcmp(a, b, sizeof *a), 0);
  EXPECT_NE(std::memcmp(a->key, c->key, 8), 0);
  PBE_FreeKey(a);
  PBE_FreeKey(b);
  PBE_FreeKey(c);
  // A count of zero and a null password give no key at all.
  EXPECT_EQ(PBE_MD2DeriveKey("pw", salt, 0), nullptr);
  EXPECT_EQ(PBE_MD2DeriveKey(nullptr, salt, 1), nullptr);
}

TEST_F(Legacy, PaddedDesCbcMatchesOpensslPkcs5Padding) {
  const uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  PBE_Key *k = PBE_MD2DeriveKey("password", salt, 3);
  ASSERT_NE(k, nullptr);
  // Taken before the loop, while k itself serves every length. If a call moved k's IV forward, the
  // next length would no longer match the reference.
  const Bytes key(k->key, k->key + 8), iv(k->iv, k->iv + 8);
  // The lengths sit on and around the block boundaries, where the padding changes between one byte
  // and a full block.
  for (uint32_t len : {0u, 1u, 7u, 8u, 15u, 16u, 100u}) {
    Bytes plain(len);
    for (uint32_t i = 0; i < len; i++) plain[i] = uint8_t(i * 7);
    // Padding adds between 1 and 8 bytes, so eight spare bytes always suffice.
    Bytes out(len + 8);
    uint32_t outLen = 0;
    ASSERT_EQ(PBE_EncryptDESCBC(k, plain.data(), &outLen, out.data(), len), 0);
    // Rounds up to the next multiple of 8 above len: 7 gives 8, while 8 gives 16 because a full
    // block of padding is added.
    EXPECT_EQ(outLen, (len + 8) / 8 * 8) << len;
    out.resize(outLen);
    EXPECT_EQ(out, reference("DES-CBC", key, iv, plain, true)) << len;
    Bytes back(outLen);
    uint32_t backLen = 0;
    ASSERT_EQ(PBE_DecryptDESCBC(k, back.data(), &backLen, out.data(), outLen), 0);
    back.resize(backLen);
    EXPECT_EQ(back, plain) << len;
  }
  PBE_FreeKey(k);
}

TEST_F(Legacy, DecryptionRefusesImpossiblePadding) {
  const uint8_t salt[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  PBE_Key *k = PBE_MD2DeriveKey("pw", salt, 1);
  ASSERT_NE(k, nullptr);
  const Bytes key(k->key, k->key + 8), iv(k->iv, k->iv + 8);
  // last replaces the final byte of a plaintext of sixteen 02 bytes; rc and len are the expected
  // results. Counts of 0, 9 and 255 are outside 1 to 8 and fail. 0x02 leaves 16 - 2 = 14 bytes.
  // 0x08 leaves 8 although the bytes before it are 02, as the count comes from the last byte
  // alone.
  struct Case {
    uint8_t last;
    int rc;
    uint32_t len;
  } cases[] = {{0x00, -1, 0}, {0x09, -1, 0}, {0xFF, -1, 0}, {0x02, 0, 14}, {0x08, 0, 8}};
  for (const Case &c : cases) {
    Bytes plain(16, 0x02);
    plain[15] = c.last;
    // Encrypted without padding, so that the chosen byte is what the decryption finds at the end
    // of the last block.
    Bytes cipher = reference("DES-CBC", key, iv, plain, false);
    Bytes out(16);
    // Preset to a value no case expects, which shows that a failing call sets the length to 0.
    uint32_t outLen = 77;
    EXPECT_EQ(PBE_DecryptDESCBC(k, out.data(), &outLen, cipher.data(), 16), c.rc) << int(c.last);
    EXPECT_EQ(outLen, c.len) << int(c.last);
  }
  Bytes out(16);
  uint32_t outLen = 77;
  const Bytes seven(7, 0);
  // Seven bytes are not a whole block, and empty input has no block that could carry padding.
  EXPECT_EQ(PBE_DecryptDESCBC(k, out.data(), &outLen, seven.data(), 7), -1);
  EXPECT_EQ(PBE_DecryptDESCBC(k, out.data(), &outLen, seven.data(), 0), -1);
  EXPECT_EQ(outLen, 0u);
  PBE_FreeKey(k);
}

TEST(PbeMd2, ParametersEncodeAsOpensslReadsThem) {
  const uint8_t salt[8] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};
  PBE_Key *k = PBE_MD2DeriveKey("pw", salt, 3);
  ASSERT_NE(k, nullptr);
  uint8_t *der = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(PBE_EncodeParams(k, &der, &len), 0);
  // d2i_PBEPARAM moves the pointer it is given, so a copy is passed: der is still needed for free,
  // and p ending at der + len proves that the encoding has no bytes left over.
  const unsigned char *p = der;
  PBEPARAM *param = d2i_PBEPARAM(nullptr, &p, long(len));
  ASSERT_NE(param, nullptr);
  EXPECT_EQ(p, der + len);
  EXPECT_EQ(ASN1_INTEGER_get(param->iter), 3);
  EXPECT_EQ(Bytes(param->salt->data, param->salt->data + param->salt->length), Bytes(salt, salt + 8));
  PBEPARAM_free(param);
  // The encoder hands over a buffer that the caller releases with free.
  std::free(der);
  PBE_FreeKey(k);
}

// Runs the toolkit's pbeWithMD5AndDES-CBC over in; the toolkit result of the
// first failing step, 0 when all succeeded.
uint32_t toolkitPbe(bool encrypt, const std::string &password, const Bytes &salt, uint32_t iterations,
                    const Bytes &in, Bytes *out, CT_Chooser chooser = CT_PasswordChooser) {
  // Both start as null because the destroy calls at the end run whichever step failed, even before
  // an object was created.
  CT_KeyObject *key = nullptr;
  CT_AlgObject *alg = nullptr;
  // The item only points at the password's characters; the cast is there because its field is not
  // const.
  CT_Item pw{reinterpret_cast<unsigned char *>(const_cast<char *>(password.data())), uint32_t(password.size())};
  CT_PBEInfo info{const_cast<unsigned char *>(salt.data()), iterations};
  // Each step runs only while rc is CT_OK, so the first error stays in rc until the return.
  uint32_t rc = CT_CreateKeyObject(&key);
  if (rc == CT_OK) rc = CT_SetKeyInfo(key, CT_KeyBytes, &pw);
  if (rc == CT_OK) rc = CT_CreateAlgObject(&alg);
  if (rc == CT_OK) rc = CT_SetAlgInfo(alg, CT_AlgPBEWithMD5DESCBC, &info);
  if (rc == CT_OK) rc = encrypt ? CT_EncryptInit(alg, key, chooser, nullptr) : CT_DecryptInit(alg, key, chooser, nullptr);
  // Sixteen spare bytes leave room for the padding, which adds at most one block of 8.
  out->assign(in.size() + 16, 0);
  uint32_t n1 = 0, n2 = 0;
  if (rc == CT_OK)
    rc = encrypt ? CT_EncryptUpdate(alg, out->data(), &n1, uint32_t(out->size()), in.data(), uint32_t(in.size()), nullptr, nullptr)
                 : CT_DecryptUpdate(alg, out->data(), &n1, uint32_t(out->size()), in.data(), uint32_t(in.size()), nullptr, nullptr);
  // The final call writes directly behind the n1 bytes of the update and is told only the room
  // that remains.
  if (rc == CT_OK)
    rc = encrypt ? CT_EncryptFinal(alg, out->data() + n1, &n2, uint32_t(out->size()) - n1, nullptr, nullptr)
                 : CT_DecryptFinal(alg, out->data() + n1, &n2, uint32_t(out->size()) - n1, nullptr, nullptr);
  // On failure the output is emptied, so callers never see a partial result.
  out->resize(rc == CT_OK ? n1 + n2 : 0);
  CT_DestroyAlgObject(&alg);
  CT_DestroyKeyObject(&key);
  return rc;
}

// PKCS #5 v1.5 with MD5 and DES-CBC computed with OpenSSL's primitives.
Bytes referenceMd5Pbe(const std::string &password, const Bytes &salt, int iterations, const Bytes &in) {
  // The first round digests password and salt together; each later round digests only the 16 bytes
  // of the round before. iterations must be at least 1, since md is filled only inside the loop.
  Bytes d(password.begin(), password.end());
  d.insert(d.end(), salt.begin(), salt.end());
  unsigned char md[16];
  unsigned int mdLen = 0;
  for (int i = 0; i < iterations; i++) {
    EVP_Digest(d.data(), d.size(), md, &mdLen, EVP_md5(), nullptr);
    d.assign(md, md + 16);
  }
  // The same split as in the MD2 derivation: key first, IV second.
  Bytes key(md, md + 8), iv(md + 8, md + 16);
  return sectest::opensslCipher("DES-CBC", key, iv, in, true, true);
}

TEST_F(Legacy, ToolkitMd5PbeMatchesPkcs5) {
  const Bytes salt = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
  // One iteration tests the digest of password and salt alone, two add the first repeated digest,
  // and 1000 a long chain.
  for (uint32_t iter : {1u, 2u, 1000u}) {
    for (size_t len : {0u, 5u, 8u, 16u, 33u}) {
      Bytes plain(len);
      for (size_t i = 0; i < len; i++) plain[i] = uint8_t(i + 1);
      Bytes ours;
      ASSERT_EQ(toolkitPbe(true, "key ring", salt, iter, plain, &ours), CT_OK) << iter << " " << len;
      EXPECT_EQ(ours, referenceMd5Pbe("key ring", salt, int(iter), plain)) << iter << " " << len;
      EXPECT_EQ(ours.size(), (len + 8) / 8 * 8);
      Bytes back;
      ASSERT_EQ(toolkitPbe(false, "key ring", salt, iter, ours, &back), CT_OK);
      EXPECT_EQ(back, plain);
    }
  }
}

TEST_F(Legacy, ToolkitMd5PbeReadsWhatTheOpensslToolEncrypts) {
  sectool::Workdir w;
  ASSERT_TRUE(sectool::run("openssl genrsa -out " + w.file("k.pem") + " 512"));
  // The version 1 scheme PBE-MD5-DES needs the legacy provider; naming a provider turns off
  // automatic loading, so the default one is listed too.
  ASSERT_TRUE(sectool::run("openssl pkcs8 -topk8 -v1 PBE-MD5-DES -provider legacy -provider default -passout pass:ringpw -in " + w.file("k.pem") +
                           " -outform DER -out " + w.file("enc.p8")));
  // The same key unencrypted in DER form, which is what decryption must reproduce byte for byte.
  ASSERT_TRUE(sectool::run("openssl pkcs8 -topk8 -nocrypt -in " + w.file("k.pem") + " -outform DER -out " +
                           w.file("plain.p8")));
  Bytes blob = sectool::readBytes(w.file("enc.p8"));
  const unsigned char *p = blob.data();
  X509_SIG *sig = d2i_X509_SIG(nullptr, &p, long(blob.size()));
  ASSERT_NE(sig, nullptr);
  const X509_ALGOR *alg = nullptr;
  const ASN1_OCTET_STRING *data = nullptr;
  // The pointers returned belong to sig, so it is freed only at the end.
  X509_SIG_get0(sig, &alg, &data);
  // The algorithm parameters are still an encoded SEQUENCE; decoding them gives the salt and
  // iteration count the tool chose.
  const ASN1_STRING *params = static_cast<const ASN1_STRING *>(alg->parameter->value.sequence);
  const unsigned char *pp = params->data;
  PBEPARAM *pbe = d2i_PBEPARAM(nullptr, &pp, params->length);
  ASSERT_NE(pbe, nullptr);
  Bytes salt(pbe->salt->data, pbe->salt->data + pbe->salt->length);
  Bytes cipher(data->data, data->data + data->length);
  Bytes plain;
  EXPECT_EQ(toolkitPbe(false, "ringpw", salt, uint32_t(ASN1_INTEGER_get(pbe->iter)), cipher, &plain), CT_OK);
  EXPECT_EQ(plain, sectool::readBytes(w.file("plain.p8")));
  // The wrong password fails the padding check (or, rarely, passes it with
  // garbage): it never gives the key back.
  Bytes wrong;
  // The status is ignored because either outcome is possible; only the bytes are compared.
  toolkitPbe(false, "ringPW", salt, uint32_t(ASN1_INTEGER_get(pbe->iter)), cipher, &wrong);
  EXPECT_NE(wrong, plain);
  PBEPARAM_free(pbe);
  X509_SIG_free(sig);
}

TEST_F(Legacy, ToolkitMd5PbeErrors) {
  const Bytes salt(8, 0x5A);
  Bytes out;
  EXPECT_EQ(toolkitPbe(true, "pw", salt, 0, Bytes(8, 1), &out), CT_ERR_BAD_DATA);
  // The derivation data is valid here, but the chooser passed in offers no method for this
  // algorithm.
  EXPECT_EQ(toolkitPbe(true, "pw", salt, 1, Bytes(8, 1), &out, CT_DESChooser), CT_ERR_NO_METHOD);
  // Decrypting a last block that ends in 0x09, 0x00, or 0x02 0x03 fails.
  Bytes md(16);
  // In the last case the final 2 asks for two padding bytes but the one before it is 3: the
  // toolkit compares all the padding bytes, where PBE_DecryptDESCBC goes by the last one.
  for (const Bytes &last : {Bytes{1, 2, 3, 4, 5, 6, 7, 9}, Bytes{1, 2, 3, 4, 5, 6, 7, 0}, Bytes{1, 2, 3, 4, 5, 6, 3, 2}}) {
    Bytes enc = referenceMd5Pbe("pw", salt, 1, last);  // padded with a full block of 8s
    Bytes cut(enc.begin(), enc.begin() + 8);           // drop that block: the data's own end is the padding
    EXPECT_EQ(toolkitPbe(false, "pw", salt, 1, cut, &out), CT_ERR_BAD_DATA);
  }
  // The valid counterpart: 02 02 is correct padding, so 8 - 2 = 6 bytes remain.
  Bytes ok = referenceMd5Pbe("pw", salt, 1, Bytes{1, 2, 3, 4, 5, 6, 2, 2});
  ASSERT_EQ(toolkitPbe(false, "pw", salt, 1, Bytes(ok.begin(), ok.begin() + 8), &out), CT_OK);
  EXPECT_EQ(out, (Bytes{1, 2, 3, 4, 5, 6}));
  // Twelve bytes are not a multiple of the block size, which is reported as a length error and not
  // as bad data.
  EXPECT_EQ(toolkitPbe(false, "pw", salt, 1, Bytes(12, 0), &out), CT_ERR_INPUT_LEN);
}

} // namespace

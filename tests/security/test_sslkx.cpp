// RSA steps of the handshakes against OpenSSL: the pre-master secret and the
// SSL 2.0 master key enciphered by one side and deciphered by the other, the
// signed server parameters and CertificateVerify recovered and made by
// OpenSSL, and the SSL 2.0 certificate response verified by OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <random>
#include <set>

#include "pkcs1.h"
#include "sec_test_support.h"
#include "ssl2kind.h"
#include "ssl3suite.h"
#include "ssl_support.h"
#include "sslkx.h"

using sectest::Bytes;
using ssltest::md;

namespace {

// One RSA key on both sides: ours (private and public cells) and OpenSSL's.
struct KeyPair {
  sectool::Workdir dir;
  PKCS1_KeyCell *priv = nullptr, *pub = nullptr;
  EVP_PKEY *ossl = nullptr;
  std::string certDer;
  explicit KeyPair(int bits) {
    EXPECT_TRUE(dir.makeSelfSigned("k", "/CN=kx/C=US", "-sha1", 30, bits));
    priv = dir.loadPrivateKey("k.key");
    pub = PKCS1_PublicFromPrivate(priv);
    std::string pem = sectool::readFile(dir.file("k.key"));
    BIO *bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    ossl = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    certDer = sectool::readFile(dir.file("k.der"));
  }
  ~KeyPair() {
    PKCS1_DestroyKey(priv);
    PKCS1_DestroyKey(pub);
    EVP_PKEY_free(ossl);
  }
  // OpenSSL's PKCS #1 v1.5 operations: decrypt (type 2), encrypt, raw sign
  // (type 1 over the given bytes) and recover; 4 enciphers a whole block
  // as it is, padding included.
  Bytes op(int which, const Bytes &in) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(ossl, nullptr);
    int ok = which == 0 ? EVP_PKEY_decrypt_init(ctx) : which == 1 || which == 4 ? EVP_PKEY_encrypt_init(ctx)
             : which == 2 ? EVP_PKEY_sign_init(ctx) : EVP_PKEY_verify_recover_init(ctx);
    EXPECT_EQ(ok, 1);
    EVP_PKEY_CTX_set_rsa_padding(ctx, which == 4 ? RSA_NO_PADDING : RSA_PKCS1_PADDING);
    size_t n = 1024;
    Bytes out(n);
    int rc = which == 0 ? EVP_PKEY_decrypt(ctx, out.data(), &n, in.data(), in.size())
             : which == 1 || which == 4 ? EVP_PKEY_encrypt(ctx, out.data(), &n, in.data(), in.size())
             : which == 2 ? EVP_PKEY_sign(ctx, out.data(), &n, in.data(), in.size())
                          : EVP_PKEY_verify_recover(ctx, out.data(), &n, in.data(), in.size());
    EVP_PKEY_CTX_free(ctx);
    if (rc != 1) return {};
    out.resize(n);
    return out;
  }
};

Bytes take(uint8_t *p, uint32_t n) {
  Bytes b(p, p + n);
  std::free(p);
  return b;
}

SSLConnection *withRandoms(std::mt19937 &rng, Bytes *cr, Bytes *sr) {
  SSLConnection *c = SSL3_Create(0, SSL_MODE_PROTECT);
  *cr = sectest::randomBytes(rng, 32);
  *sr = sectest::randomBytes(rng, 32);
  std::copy(cr->begin(), cr->end(), c->clientRandom);
  std::copy(sr->begin(), sr->end(), c->serverRandom);
  return c;
}

class SslKeyExchange : public ::testing::TestWithParam<int> {};

TEST_P(SslKeyExchange, PreMasterSecretBothWays) {
  KeyPair k(GetParam());
  SSLConnection *c = SSL3_Create(0, SSL_MODE_PROTECT);
  ASSERT_EQ(SSL3_MakePreMaster(c), 0);
  Bytes pre(c->preMaster.data, c->preMaster.data + c->preMaster.len);
  ASSERT_EQ(pre.size(), 48u);
  EXPECT_EQ(pre[0], 3);
  EXPECT_EQ(pre[1], 0);
  uint8_t *ct = nullptr;
  uint32_t ctLen = 0;
  ASSERT_EQ(SSL3_EncryptPreMaster(c, k.pub, &ct, &ctLen), 0);
  EXPECT_EQ(k.op(0, take(ct, ctLen)), pre);
  // OpenSSL's encipherment deciphered here; wrong versions and sizes refused.
  SSLConnection *s = SSL3_Create(0, SSL_MODE_PROTECT);
  Bytes fromPeer = k.op(1, pre);
  ASSERT_EQ(SSL3_DecryptPreMaster(s, k.priv, fromPeer.data(), uint32_t(fromPeer.size())), 0);
  EXPECT_EQ(Bytes(s->preMaster.data, s->preMaster.data + s->preMaster.len), pre);

  // Blocks that are wrong in any way give a fresh random secret of version
  // 3.0 and no error: the handshake goes on and fails at Finished.
  Bytes v31 = pre, v20 = pre;
  v31[1] = 1;
  v20[0] = 2;
  Bytes block(fromPeer.size(), 0x5A);  // 00 02, padding, 00, the secret
  block[0] = 0;
  block[1] = 2;
  block[block.size() - 49] = 0;
  std::copy(pre.begin(), pre.end(), block.end() - 48);
  Bytes type1 = block, shortPadding = block;
  type1[1] = 1;
  std::fill(shortPadding.begin() + 2, shortPadding.end() - 49, 0x01);
  shortPadding[8] = 0;  // padding of six bytes, then a 00 too early
  const struct {
    const char *what;
    Bytes body;
  } bad[] = {
      {"version 3.1", k.op(1, v31)},
      {"version 2.0", k.op(1, v20)},
      {"47 bytes", k.op(1, Bytes(pre.begin(), pre.end() - 1))},
      {"49 bytes", k.op(1, [&] { Bytes b = pre; b.push_back(7); return b; }())},
      {"block type 1", k.op(4, type1)},
      {"padding cut short", k.op(4, shortPadding)},
      {"no block", Bytes(fromPeer.size(), 0xFF)},
      {"one byte short", Bytes(fromPeer.begin(), fromPeer.end() - 1)},
  };
  ASSERT_EQ(k.op(4, block).size(), fromPeer.size());
  ASSERT_EQ(SSL3_DecryptPreMaster(s, k.priv, k.op(4, block).data(), uint32_t(fromPeer.size())), 0);
  EXPECT_EQ(Bytes(s->preMaster.data, s->preMaster.data + s->preMaster.len), pre) << "a block built here";
  for (const auto &b : bad) {
    SCOPED_TRACE(b.what);
    ASSERT_FALSE(b.body.empty());
    std::set<Bytes> seen;
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(SSL3_DecryptPreMaster(s, k.priv, b.body.data(), uint32_t(b.body.size())), 0);
      Bytes got(s->preMaster.data, s->preMaster.data + s->preMaster.len);
      ASSERT_EQ(got.size(), 48u);
      EXPECT_EQ(got[0], 3);
      EXPECT_EQ(got[1], 0);
      EXPECT_NE(got, pre);
      seen.insert(got);
    }
    EXPECT_EQ(seen.size(), 2u) << "each fault draws a new secret";
  }
  SSL3_Destroy(c, 1);
  SSL3_Destroy(s, 1);
}

TEST_P(SslKeyExchange, SignedServerParamsAndCertificateVerify) {
  KeyPair k(GetParam());
  std::mt19937 rng{uint32_t(GetParam())};
  Bytes cr, sr;
  SSLConnection *c = withRandoms(rng, &cr, &sr);
  Bytes params = sectest::randomBytes(rng, 71);
  Bytes expect = md("MD5", {cr, sr, params});
  Bytes sha = md("SHA1", {cr, sr, params});
  expect.insert(expect.end(), sha.begin(), sha.end());
  uint8_t *sig = nullptr;
  uint32_t sigLen = 0;
  ASSERT_EQ(SSL3_SignParams(c, k.priv, params.data(), uint32_t(params.size()), &sig, &sigLen), 0);
  EXPECT_EQ(k.op(3, take(sig, sigLen)), expect);
  Bytes peerSig = k.op(2, expect);
  EXPECT_EQ(SSL3_VerifyParams(c, k.pub, params.data(), uint32_t(params.size()), peerSig.data(),
                              uint32_t(peerSig.size())), 0);
  params[0] ^= 1;
  EXPECT_EQ(SSL3_VerifyParams(c, k.pub, params.data(), uint32_t(params.size()), peerSig.data(),
                              uint32_t(peerSig.size())), SSL_ERR_VERIFY);

  // CertificateVerify signs the hashes of the log without a sender.
  Bytes master = sectest::randomBytes(rng, 48), log = sectest::randomBytes(rng, 300);
  SSL_SetBytes(&c->masterKey, master.data(), 48);
  SSL3_LogHandshake(c, log.data(), uint32_t(log.size()));
  uint8_t hashes[36];
  SSL3_HandshakeHashes(c, nullptr, hashes);
  ASSERT_EQ(SSL3_SignCertificateVerify(c, k.priv, &sig, &sigLen), 0);
  EXPECT_EQ(k.op(3, take(sig, sigLen)), Bytes(hashes, hashes + 36));
  Bytes cv = k.op(2, Bytes(hashes, hashes + 36));
  EXPECT_EQ(SSL3_VerifyCertificateVerify(c, k.pub, cv.data(), uint32_t(cv.size())), 0);
  cv.back() ^= 1;
  EXPECT_EQ(SSL3_VerifyCertificateVerify(c, k.pub, cv.data(), uint32_t(cv.size())), SSL_ERR_VERIFY);
  SSL3_Destroy(c, 1);
}

TEST_P(SslKeyExchange, Ssl2MasterKeyAndCertificateResponse) {
  KeyPair k(GetParam());
  std::mt19937 rng(7);
  SSLConnection *client = SSL_Create(0, SSL_MODE_PROTECT);
  const uint8_t kind[3] = {2, 0, 0x80};
  std::copy(kind, kind + 3, client->cipherKind);
  Bytes master = sectest::randomBytes(rng, 16);
  SSL_SetBytes(&client->masterKey, master.data(), 16);
  uint8_t *enc = nullptr;
  uint32_t encLen = 0;
  ASSERT_EQ(SSL2_EncryptMasterKey(client, k.pub, 11, &enc, &encLen), 0);
  Bytes secret = k.op(0, take(enc, encLen));
  EXPECT_EQ(secret, Bytes(master.begin() + 11, master.end()));
  // The server joins the clear bytes with what OpenSSL enciphered.
  SSLConnection *server = SSL_Create(0, SSL_MODE_PROTECT);
  std::copy(kind, kind + 3, server->cipherKind);
  Bytes fromPeer = k.op(1, secret);
  ASSERT_EQ(SSL2_DecryptMasterKey(server, k.priv, master.data(), 11, fromPeer.data(),
                                  uint32_t(fromPeer.size())), 0);
  EXPECT_EQ(Bytes(server->masterKey.data, server->masterKey.data + 16), master);
  // A split that does not add up to the kind's length goes on with a random
  // master key of that length.
  ASSERT_EQ(SSL2_DecryptMasterKey(server, k.priv, master.data(), 10, fromPeer.data(),
                                  uint32_t(fromPeer.size())), 0);
  ASSERT_EQ(server->masterKey.len, 16u);
  EXPECT_NE(Bytes(server->masterKey.data, server->masterKey.data + 16), master);

  // The response: MD5 with RSA over key material, challenge and certificate.
  Bytes material = sectest::randomBytes(rng, 32), challenge = sectest::randomBytes(rng, 16);
  Bytes serverCert = sectest::randomBytes(rng, 40);
  SSL_SetBytes(&client->keyMaterial, material.data(), 32);
  SSL_SetBytes(&client->certChallenge, challenge.data(), 16);
  SSL_SetBytes(&client->serverCert, serverCert.data(), 40);
  uint8_t *sig = nullptr;
  uint32_t sigLen = 0;
  ASSERT_EQ(SSL2_SignCertificateResponse(client, k.priv, &sig, &sigLen), 0);
  Bytes response = take(sig, sigLen);
  Bytes signedData = material;
  signedData.insert(signedData.end(), challenge.begin(), challenge.end());
  signedData.insert(signedData.end(), serverCert.begin(), serverCert.end());
  EXPECT_TRUE(sectool::opensslVerify(k.certDer, "MD5", signedData, response));
  EXPECT_EQ(SSL2_VerifyCertificateResponse(client, k.pub, response.data(), uint32_t(response.size())), 0);
  client->certChallenge.data[0] ^= 1;
  EXPECT_LT(SSL2_VerifyCertificateResponse(client, k.pub, response.data(), uint32_t(response.size())), 0);
  SSL_Destroy(client);
  SSL_Destroy(server);
}

INSTANTIATE_TEST_SUITE_P(KeySizes, SslKeyExchange, ::testing::Values(512, 1024));

}  // namespace

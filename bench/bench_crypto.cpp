// The toolkit's digests, ciphers and RSA private-key operation beside
// OpenSSL's, on the same data: MD5, SHA-1, DES-CBC, RC2-CBC and RC4 over
// 8 KiB buffers, and PKCS #1 private-key blocks with 1024- and 2048-bit keys.
// OpenSSL takes the CPU's SHA instructions where it finds them; run with
// OPENSSL_ia32cap=":~0x20000000" to compare SHA-1 with its code for CPUs
// without them.

#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>

#include <array>
#include <vector>

#include "ctoolkit.h"

namespace {

using Bytes = std::vector<unsigned char>;
// A multiple of the 8-byte block of DES and RC2, so each CBC update ends on a block boundary and
// leaves no partial block behind.
constexpr size_t kBuffer = 8192;

// Fills n bytes from a fixed rule, each reduced modulo 256: seed 1 gives 1, 32, 63 and so on,
// passing 255 at index 9, where 280 becomes 24. Both sides of a comparison use the same seed and
// so process identical bytes.
Bytes buffer(size_t n, unsigned char seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(seed + i * 31);
  return b;
}

// The static locals load each provider once per process, however often a benchmark function is
// entered. RC2, RC4 and single DES live in OpenSSL 3's legacy provider. Loading a provider
// explicitly stops the automatic loading of the default one, so that is loaded here too.
void loadProviders() {
  static OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  static OSSL_PROVIDER *fallback = OSSL_PROVIDER_load(nullptr, "default");
  (void)legacy;
  (void)fallback;
}

// ---- digests --------------------------------------------------------------

void toolkitDigest(benchmark::State &state, CT_InfoTypeFn type) {
  Bytes data = buffer(kBuffer, 1);
  CT_AlgObject *obj = nullptr;
  CT_CreateAlgObject(&obj);
  CT_SetAlgInfo(obj, type, nullptr);
  // Initialised once, outside the timed loop: each pass relies on CT_DigestFinal leaving the
  // object ready for the next message.
  CT_DigestInit(obj, nullptr, CT_DigestChooser, nullptr);
  // 20 bytes hold a SHA-1 digest; MD5 fills 16 of them.
  unsigned char out[20];
  uint32_t len = 0;
  for (auto _ : state) {
    CT_DigestUpdate(obj, data.data(), uint32_t(data.size()), nullptr);
    CT_DigestFinal(obj, out, &len, 20, nullptr);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBuffer));
  CT_DestroyAlgObject(&obj);
}

void opensslDigest(benchmark::State &state, const EVP_MD *md) {
  Bytes data = buffer(kBuffer, 1);
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  for (auto _ : state) {
    // A finalised context must be initialised again before its next update, so this call is part
    // of the timed work here.
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, data.data(), data.size());
    EVP_DigestFinal_ex(ctx, out, &len);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBuffer));
  EVP_MD_CTX_free(ctx);
}

void BM_MD5_Toolkit(benchmark::State &s) { toolkitDigest(s, CT_AlgMD5); }
void BM_MD5_OpenSSL(benchmark::State &s) { opensslDigest(s, EVP_md5()); }
void BM_SHA1_Toolkit(benchmark::State &s) { toolkitDigest(s, CT_AlgSHA1); }
void BM_SHA1_OpenSSL(benchmark::State &s) { opensslDigest(s, EVP_sha1()); }

// ---- ciphers --------------------------------------------------------------

unsigned char kIv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
// DES takes the first 8 bytes; RC2 and RC4 take all 16, so a keyLen above 16 would read past the
// array.
unsigned char kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                          0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};

// Times encryption updates alone: key setup comes before the loop and no final call is made. The
// form of info depends on the algorithm: the bare IV for DES, a CT_RC2CBCInfo for RC2, null for
// RC4.
void toolkitCipher(benchmark::State &state, CT_InfoTypeFn type, const void *info,
                   uint32_t keyLen, CT_Chooser chooser) {
  Bytes data = buffer(kBuffer, 2), out(kBuffer);
  CT_AlgObject *obj = nullptr;
  CT_KeyObject *key = nullptr;
  CT_CreateAlgObject(&obj);
  CT_CreateKeyObject(&key);
  CT_Item item{kKey, keyLen};
  CT_SetAlgInfo(obj, type, info);
  CT_SetKeyInfo(key, CT_KeyBytes, &item);
  CT_EncryptInit(obj, key, chooser, nullptr);
  uint32_t len = 0;
  for (auto _ : state) {
    CT_EncryptUpdate(obj, out.data(), &len, uint32_t(out.size()), data.data(),
                     uint32_t(data.size()), nullptr, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBuffer));
  CT_DestroyAlgObject(&obj);
  CT_DestroyKeyObject(&key);
}

void opensslCipher(benchmark::State &state, const EVP_CIPHER *cipher, int keyLen, int rc2Bits) {
  loadProviders();
  Bytes data = buffer(kBuffer, 2), out(kBuffer + 16);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  // Selects the cipher without a key, because the key length and RC2's effective bits must be set
  // before the second init call expands the key.
  EVP_EncryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr);
  EVP_CIPHER_CTX_set_key_length(ctx, keyLen);
  // Zero means the cipher is not RC2 and skips this control.
  if (rc2Bits != 0) EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_SET_RC2_KEY_BITS, rc2Bits, nullptr);
  EVP_EncryptInit_ex(ctx, nullptr, nullptr, kKey, kIv);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int len = 0;
  for (auto _ : state) {
    EVP_EncryptUpdate(ctx, out.data(), &len, data.data(), int(data.size()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBuffer));
  EVP_CIPHER_CTX_free(ctx);
}

// The 128 matches the rc2Bits given to opensslCipher, so both sides run RC2 with the same
// effective key size.
CT_RC2CBCInfo rc2Info{128, kIv};

void BM_DESCBC_Toolkit(benchmark::State &s) {
  toolkitCipher(s, CT_AlgDESCBC, kIv, 8, CT_DESChooser);
}
void BM_DESCBC_OpenSSL(benchmark::State &s) { opensslCipher(s, EVP_des_cbc(), 8, 0); }
void BM_RC2CBC_Toolkit(benchmark::State &s) {
  toolkitCipher(s, CT_AlgRC2CBC, &rc2Info, 16, CT_RC2Chooser);
}
void BM_RC2CBC_OpenSSL(benchmark::State &s) { opensslCipher(s, EVP_rc2_cbc(), 16, 128); }
void BM_RC4_Toolkit(benchmark::State &s) {
  toolkitCipher(s, CT_AlgRC4, nullptr, 16, CT_RC4Chooser);
}
void BM_RC4_OpenSSL(benchmark::State &s) { opensslCipher(s, EVP_rc4(), 16, 0); }

// ---- RSA private-key operation ---------------------------------------------

RSA *keyOfSize(int bits) {
  // Generates a new random key on each call, so the two sides time different keys of equal size.
  // The caller frees the result.
  RSA *rsa = RSA_new();
  BIGNUM *e = BN_new();
  BN_set_word(e, 65537);
  RSA_generate_key_ex(rsa, bits, e, nullptr);
  BN_free(e);
  return rsa;
}

// Big-endian bytes without leading zeros, so a value can come out shorter than its nominal size.
Bytes bnBytes(const BIGNUM *b) {
  Bytes out(size_t(BN_num_bytes(b)));
  BN_bn2bin(b, out.data());
  return out;
}

// A 35-byte block, the size of an MD5 DigestInfo, signed with the key.
void BM_RSAPrivate_Toolkit(benchmark::State &state) {
  RSA *rsa = keyOfSize(int(state.range(0)));
  const BIGNUM *n, *e, *d, *p, *q, *dp, *dq, *qi;
  RSA_get0_key(rsa, &n, &e, &d);
  RSA_get0_factors(rsa, &p, &q);
  RSA_get0_crt_params(rsa, &dp, &dq, &qi);
  // The order must follow the CT_Item fields of CT_RSAPrivateCRTKey from modulus on, since the
  // loop below fills them by position. The items point into these vectors, which live until the
  // function returns.
  std::array<Bytes, 8> parts = {bnBytes(n),  bnBytes(e),  bnBytes(d),  bnBytes(p),
                                bnBytes(q),  bnBytes(dp), bnBytes(dq), bnBytes(qi)};
  CT_RSAPrivateCRTKey info;
  CT_Item *items = &info.modulus;
  for (size_t i = 0; i < 8; ++i) items[i] = {parts[i].data(), uint32_t(parts[i].size())};
  CT_KeyObject *key = nullptr;
  CT_AlgObject *obj = nullptr;
  CT_CreateKeyObject(&key);
  CT_CreateAlgObject(&obj);
  CT_SetKeyInfo(key, CT_KeyRSAPrivateCRT, &info);
  CT_SetAlgInfo(obj, CT_AlgPKCS1RSAPrivate, nullptr);
  CT_EncryptInit(obj, key, CT_KeyChooser, nullptr);
  // 256 bytes hold a 2048-bit result, and a 1024-bit key needs 128; a larger key size needs a
  // larger buffer here and in the OpenSSL counterpart.
  Bytes block = buffer(35, 3), out(256);
  uint32_t len = 0;
  for (auto _ : state) {
    CT_EncryptUpdate(obj, out.data(), &len, 256, block.data(), 35, nullptr, nullptr);
    CT_EncryptFinal(obj, out.data(), &len, 256, nullptr, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  CT_DestroyAlgObject(&obj);
  CT_DestroyKeyObject(&key);
  RSA_free(rsa);
}

void BM_RSAPrivate_OpenSSL(benchmark::State &state) {
  RSA *rsa = keyOfSize(int(state.range(0)));
  RSA_blinding_off(rsa);  // the toolkit does not blind either
  Bytes block = buffer(35, 3), out(256);
  for (auto _ : state) {
    RSA_private_encrypt(35, block.data(), out.data(), rsa, RSA_PKCS1_PADDING);
    benchmark::DoNotOptimize(out.data());
  }
  RSA_free(rsa);
}

}  // namespace

BENCHMARK(BM_MD5_Toolkit);
BENCHMARK(BM_MD5_OpenSSL);
BENCHMARK(BM_SHA1_Toolkit);
BENCHMARK(BM_SHA1_OpenSSL);
BENCHMARK(BM_DESCBC_Toolkit);
BENCHMARK(BM_DESCBC_OpenSSL);
BENCHMARK(BM_RC2CBC_Toolkit);
BENCHMARK(BM_RC2CBC_OpenSSL);
BENCHMARK(BM_RC4_Toolkit);
BENCHMARK(BM_RC4_OpenSSL);
// Each Arg reaches the function as state.range(0), the key size in bits. Keep the sizes equal on
// both lines so that every toolkit row has its OpenSSL counterpart.
BENCHMARK(BM_RSAPrivate_Toolkit)->Arg(1024)->Arg(2048)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RSAPrivate_OpenSSL)->Arg(1024)->Arg(2048)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

// Helpers shared by the security tests.

#include "toolkit_support.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdlib>
#include <mutex>

namespace sectest {

// Runs whole messages through OpenSSL's ciphers and through the toolkit's digests and ciphers, so
// that a test can set one result beside another. Input and output are byte vectors, with hex, text
// and random helpers to make or show them. opensslCipher loads the providers itself, so a test
// needs no setup call first. The toolkit helpers hold their objects in AlgObj and KeyObj, whose
// destructors release them on early returns too.
Bytes fromHex(const std::string &hex) {
  Bytes out;
  int high = -1;
  for (char ch : hex) {
    int v;
    if (ch >= '0' && ch <= '9') v = ch - '0';
    else if (ch >= 'a' && ch <= 'f') v = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F') v = ch - 'A' + 10;
    else continue;
    // high is the first digit of a pair, or -1 between pairs: "4a" stores 4, then pushes 4 << 4 |
    // 10 = 0x4a. Other characters are skipped, so spaced or broken hex works; a last digit without
    // a partner adds nothing.
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<unsigned char>(high << 4 | v));
      high = -1;
    }
  }
  return out;
}

std::string toHex(const Bytes &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

Bytes ascii(const std::string &text) { return Bytes(text.begin(), text.end()); }

Bytes randomBytes(std::mt19937 &rng, size_t n) {
  Bytes out(n);
  // Takes one draw per byte and keeps its low 8 bits, so n bytes move the shared generator on by n
  // and a changed size alters the data drawn after it.
  for (auto &b : out) b = static_cast<unsigned char>(rng());
  return out;
}

namespace {

// The providers stay loaded until the test program ends. They are unloaded
// by an exit handler registered after OpenSSL's own, so it runs before
// OpenSSL cleans up, and the leak checker sees their memory returned.
OSSL_PROVIDER *legacyProvider = nullptr;
OSSL_PROVIDER *defaultProvider = nullptr;

void unloadProviders() {
  // A load that failed leaves its pointer null.
  if (legacyProvider != nullptr) OSSL_PROVIDER_unload(legacyProvider);
  if (defaultProvider != nullptr) OSSL_PROVIDER_unload(defaultProvider);
  legacyProvider = defaultProvider = nullptr;
}

}  // namespace

void loadLegacyProvider() {
  static std::once_flag once;
  std::call_once(once, [] {
    legacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
    // Loading a provider explicitly stops OpenSSL from loading the default one by itself, so it
    // has to be asked for as well.
    defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
    std::atexit(unloadProviders);
  });
}

Bytes opensslCipher(const char *name, const Bytes &key, const Bytes &iv, const Bytes &in,
                    bool encrypt, bool pad, int rc2Bits) {
  loadLegacyProvider();
  EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  EXPECT_NE(cipher, nullptr) << name;
  if (cipher == nullptr) return {};
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  // Names the cipher without a key, because the key length and RC2's effective bits must be set
  // before the key is expanded. The second init keeps this cipher and brings the key and IV.
  EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, encrypt ? 1 : 0, nullptr);
  EVP_CIPHER_CTX_set_key_length(ctx, int(key.size()));
  if (rc2Bits != 0) EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_SET_RC2_KEY_BITS, rc2Bits, nullptr);
  EVP_CipherInit_ex2(ctx, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0,
                     nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0);
  // The spare 16 bytes hold the padding block: 16 bytes through padded DES-CBC come out as 24.
  Bytes out(in.size() + 16);
  int len = 0, tail = 0;
  EVP_CipherUpdate(ctx, out.data(), &len, in.data(), int(in.size()));
  EVP_CipherFinal_ex(ctx, out.data() + len, &tail);
  out.resize(size_t(len + tail));
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  return out;
}

Bytes toolkitDigest(CT_InfoTypeFn type, const Bytes &data) {
  AlgObj a;
  Bytes out(20);
  uint32_t len = 0;
  if (CT_SetAlgInfo(a.obj, type, nullptr) != CT_OK) return {};
  if (CT_DigestInit(a.obj, nullptr, CT_DigestChooser, nullptr) != CT_OK) return {};
  if (CT_DigestUpdate(a.obj, data.data(), uint32_t(data.size()), nullptr) != CT_OK) return {};
  // Final is told the room in out and reports the true length in len, so a 16-byte digest comes
  // back cut to 16.
  if (CT_DigestFinal(a.obj, out.data(), &len, uint32_t(out.size()), nullptr) != CT_OK) return {};
  out.resize(len);
  return out;
}

Bytes toolkitCipher(CT_InfoTypeFn type, const void *algInfo, CT_InfoTypeFn keyType,
                    const void *keyInfo, CT_Chooser chooser, bool encrypt, const Bytes &in,
                    uint32_t *rc) {
  AlgObj a;
  KeyObj k;
  Bytes out(in.size() + 16);
  uint32_t len = 0, tail = 0;
  *rc = CT_SetAlgInfo(a.obj, type, algInfo);
  // Each step runs only while rc is still CT_OK, which is how the first failing code survives to
  // the caller.
  if (*rc == CT_OK) *rc = CT_SetKeyInfo(k.key, keyType, keyInfo);
  if (*rc == CT_OK)
    *rc = encrypt ? CT_EncryptInit(a.obj, k.key, chooser, nullptr)
                  : CT_DecryptInit(a.obj, k.key, chooser, nullptr);
  if (*rc == CT_OK)
    *rc = (encrypt ? CT_EncryptUpdate : CT_DecryptUpdate)(
        a.obj, out.data(), &len, uint32_t(out.size()), in.data(), uint32_t(in.size()), nullptr,
        nullptr);
  if (*rc == CT_OK)
    *rc = (encrypt ? CT_EncryptFinal : CT_DecryptFinal)(a.obj, out.data() + len, &tail,
                                                        uint32_t(out.size() - len), nullptr,
                                                        nullptr);
  // A failure in setup gives an empty result, but after a failing final the output of the update
  // is still here, so rc decides whether the bytes count.
  out.resize(len + tail);
  return out;
}

RandomObj::RandomObj(const std::string &seed) {
  // alg has already created its object when this body runs; the algorithm is set first, then
  // initialised, and only then given the seed.
  CT_SetAlgInfo(alg.obj, CT_AlgMD5Random, nullptr);
  CT_RandomInit(alg.obj, CT_RandomChooser, nullptr);
  CT_RandomUpdate(alg.obj, reinterpret_cast<const unsigned char *>(seed.data()),
                  uint32_t(seed.size()), nullptr);
}

}  // namespace sectest

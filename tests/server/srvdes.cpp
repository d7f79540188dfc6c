// DES for the test server, from OpenSSL's legacy provider: CBC with the
// client's residual-block termination, the password digest, random blocks.
// Holds no keys between calls.

#include "srvdes.h"

#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <cstring>
#include <mutex>

namespace vldsrv {
namespace {

// Loaded once for the process and kept, so the providers stay reachable.
OSSL_PROVIDER *gLegacy = nullptr;
OSSL_PROVIDER *gDefault = nullptr;

bool loadProviders() {
  static std::once_flag once;
  std::call_once(once, [] {
    gLegacy = OSSL_PROVIDER_load(nullptr, "legacy");
    gDefault = OSSL_PROVIDER_load(nullptr, "default");
  });
  return gLegacy != nullptr && gDefault != nullptr;
}

constexpr size_t kBlock = std::tuple_size_v<Block>;  // the DES block

bool run(const char *name, const uint8_t *key, const uint8_t *iv, uint8_t *data, size_t n, bool enc) {
  if (!loadProviders()) return false;
  EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  bool ok = cipher && ctx && EVP_CipherInit_ex2(ctx, cipher, key, iv, enc ? 1 : 0, nullptr) == 1;
  if (ok) EVP_CIPHER_CTX_set_padding(ctx, 0);
  Bytes out(n + kBlock);
  int a = 0, b = 0;
  if (ok && n) ok = EVP_CipherUpdate(ctx, out.data(), &a, data, static_cast<int>(n)) == 1;
  if (ok) ok = EVP_CipherFinal_ex(ctx, out.data() + a, &b) == 1;
  if (ok) std::memcpy(data, out.data(), n);
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  return ok;
}

} // namespace

bool srvDesCbc(const Block &key, const Block &chain, Bytes &data, bool encipher) {
  const size_t full = data.size() / kBlock * kBlock;
  const size_t rest = data.size() - full;
  // A partial tail is XORed with the enciphered last whole cipher block (or
  // the chain): the same step in both directions, taken while the whole
  // blocks are cipher text.
  auto residual = [&] {
    if (!rest) return true;
    Block tail{};
    std::memcpy(tail.data(), full ? data.data() + full - kBlock : chain.data(), kBlock);
    if (!run("DES-ECB", key.data(), nullptr, tail.data(), kBlock, true)) return false;
    for (size_t i = 0; i < rest; ++i) data[full + i] ^= tail[i];
    return true;
  };
  auto whole = [&] { return !full || run("DES-CBC", key.data(), chain.data(), data.data(), full, encipher); };
  return encipher ? whole() && residual() : residual() && whole();
}

Block srvDigest(const DesConstants &k, const std::string &password) {
  Bytes buf(password.begin(), password.end());
  buf.resize((buf.size() + kBlock - 1) / kBlock * kBlock, 0);
  Block out{};
  if (buf.empty() || !srvDesCbc(k.digestKey, k.digestChain, buf, true)) return out;
  std::memcpy(out.data(), buf.data() + buf.size() - kBlock, kBlock);
  return out;
}

Block srvRandomBlock() {
  Block b{};
  RAND_bytes(b.data(), static_cast<int>(b.size()));
  return b;
}

} // namespace vldsrv

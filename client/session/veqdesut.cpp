// DES utilities: the password digest (DES-CBC MAC of the zero-padded data
// under the fixed digest key and chaining value) and the enciphering
// constants, which the server shares and which are kept here only, as
// settings with built-in defaults. Never traces a constant, key or password.

#include "veqdesut.h"

#include "vdmem.h"
#include "vdrc.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Defaults of the shared constants; the server must hold the same values.
constexpr uint8_t kDefaultChain[8] = {0x56, 0x45, 0x4C, 0x44, 0x43, 0x42, 0x43, 0x31};
constexpr uint8_t kDefaultDigestKey[8] = {0x3B, 0x91, 0x5E, 0xC4, 0x07, 0xA2, 0x6D, 0xF8};
constexpr uint8_t kDefaultDigestChain[8] = {0xD1, 0x28, 0x7F, 0x63, 0xB5, 0x0C, 0x9A, 0x44};
constexpr uint8_t kDefaultStoreChain[8] = {0x8E, 0x17, 0xC3, 0x5A, 0x29, 0xF0, 0x64, 0xBD};
constexpr int32_t kDefaultStoreModulus = 99999989;

DesSettings gSettings;
bool gLoaded = false;
std::mutex gMutex;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void readSetting(const char *name, const uint8_t *fallback, uint8_t *out) {
  std::memcpy(out, fallback, 8);
  const char *v = std::getenv(name);
  if (v == nullptr || std::strlen(v) != 16) return;
  uint8_t value[8];
  for (int i = 0; i < 8; ++i) {
    int hi = hexDigit(v[2 * i]), lo = hexDigit(v[2 * i + 1]);
    if (hi < 0 || lo < 0) return;
    value[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  std::memcpy(out, value, 8);
}

void load() {
  readSetting("VLD_DES_CHAIN", kDefaultChain, gSettings.chainValue);
  readSetting("VLD_DES_DIGESTKEY", kDefaultDigestKey, gSettings.digestKey);
  readSetting("VLD_DES_DIGESTIV", kDefaultDigestChain, gSettings.digestChain);
  readSetting("VLD_DES_STORECHAIN", kDefaultStoreChain, gSettings.storedChain);
  gSettings.storedModulus = kDefaultStoreModulus;
  if (const char *m = std::getenv("VLD_DES_STOREMOD")) {
    char *end = nullptr;
    long v = std::strtol(m, &end, 10);
    if (end != m && *end == '\0' && v > 0 && v <= 0x7FFFFFFF) gSettings.storedModulus = static_cast<int32_t>(v);
  }
  gLoaded = true;
}

} // namespace

const DesSettings &desSettings() {
  std::lock_guard<std::mutex> lock(gMutex);
  if (!gLoaded) load();
  return gSettings;
}

void desReloadSettings() {
  std::lock_guard<std::mutex> lock(gMutex);
  load();
}

int desDigest(DesObject *obj, const uint8_t *data, uint32_t length, uint8_t *out) {
  if (length == 0) return RC_INVALID_PARM;
  const uint32_t padded = (length + 7u) & ~7u;
  if (padded < length) return RC_INVALID_PARM;
  auto *buf = static_cast<uint8_t *>(VDMEM_CALLOC(1, padded));
  if (buf == nullptr) return RC_NO_MEMORY;
  std::memcpy(buf, data, length);
  const DesSettings &s = desSettings();
  const int rc = desCrypt(obj, 1, s.digestKey, s.digestChain, buf, padded);
  if (rc == 0) std::memcpy(out, buf + padded - 8, 8);
  std::memset(buf, 0, padded);
  VDMEM_FREE(buf);
  return rc;
}

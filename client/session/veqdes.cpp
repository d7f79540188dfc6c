// The DES object: the DES block cipher of descore.h with the client's
// chaining mode (CBC with residual-block termination, so a buffer
// keeps its length). Owns only the object and its key schedule, which it
// wipes on free; never traces keys, blocks or schedules.

#include "veqdes.h"

#include "descore.h"
#include "vdmem.h"
#include "veqdesut.h"
#include "winbase.h"

#include <cstdlib>
#include <cstring>

namespace {

// Builds the sixteen round subkeys from the key, when it is not the one held.
void schedule(DesObject *obj, const uint8_t *key) {
  if (obj->haveKey && std::memcmp(obj->key, key, 8) == 0) return;
  desCoreSchedule(key, obj->encSubkeys, obj->keyBits);
  desCoreReverse(obj->encSubkeys, obj->decSubkeys);
  std::memcpy(obj->key, key, 8);
  obj->haveKey = true;
}

void cryptBlock(const uint32_t *subkeys, uint8_t block[8]) { desCoreBlock(subkeys, block, block); }

void xor8(uint8_t *dst, const uint8_t *src, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) dst[i] ^= src[i];
}

} // namespace

DesObject *newDesObject() {
  auto *obj = static_cast<DesObject *>(VDMEM_CALLOC(1, sizeof(DesObject)));
  if (obj == nullptr) return nullptr;
  obj->crypt = desCrypt;
  obj->digest = desDigest;
  obj->randomKey = desRandomKey;
  return obj;
}

void freeDesObject(DesObject *obj) {
  if (obj == nullptr) return;
  volatile uint8_t *p = reinterpret_cast<volatile uint8_t *>(obj);
  for (size_t i = 0; i < sizeof(DesObject); ++i) p[i] = 0;
  VDMEM_FREE(obj);
}

void desBlock(DesObject *obj, int encipher, const uint8_t *key, uint8_t block[8]) {
  schedule(obj, key);
  cryptBlock(encipher ? obj->encSubkeys : obj->decSubkeys, block);
}

int desCrypt(DesObject *obj, int encipher, const uint8_t *key, const uint8_t *chain, uint8_t *buffer,
             uint32_t length) {
  schedule(obj, key);
  const uint32_t full = length & ~7u;
  const uint32_t rest = length - full;
  uint8_t tail[8];
  if (encipher) {
    const uint8_t *prev = chain;
    for (uint32_t off = 0; off < full; off += 8) {
      xor8(buffer + off, prev, 8);
      cryptBlock(obj->encSubkeys, buffer + off);
      prev = buffer + off;
    }
    if (rest > 0) {
      std::memcpy(tail, prev, 8);
      cryptBlock(obj->encSubkeys, tail);
      xor8(buffer + full, tail, rest);
    }
  } else {
    if (rest > 0) {
      std::memcpy(tail, full > 0 ? buffer + full - 8 : chain, 8);
      cryptBlock(obj->encSubkeys, tail);
      xor8(buffer + full, tail, rest);
    }
    // Last block first, so each block still sees its predecessor's ciphertext.
    for (uint32_t off = full; off > 0;) {
      off -= 8;
      cryptBlock(obj->decSubkeys, buffer + off);
      xor8(buffer + off, off > 0 ? buffer + off - 8 : chain, 8);
    }
  }
  std::memset(tail, 0, sizeof tail);
  return 0;
}

int desRandomKey(DesObject *obj, uint8_t *out) {
  obj->randomReady = 1;
  // The host source does not fail on a running system; should it, a fixed
  // key would be worse than stopping.
  if (!RtlGenRandom(out, 8)) std::abort();
  return 0;
}

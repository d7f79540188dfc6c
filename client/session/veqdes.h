// The DES object: DES (FIPS 46) in cipher-block-chaining mode with
// residual-block termination, a DES-CBC digest that turns a password into a
// key, and 8 random bytes for session keys and challenges. One object per
// use; it keeps the key schedule of the last key only. It never traces or
// keeps a key beyond the object, and wipes the schedule when freed.
#pragma once

#include "descore.h"

#include <cstddef>
#include <cstdint>

struct DesObject;

typedef int (*DesCryptFn)(DesObject *obj, int encipher, const uint8_t *key, const uint8_t *chain,
                          uint8_t *buffer, uint32_t length);
typedef int (*DesDigestFn)(DesObject *obj, const uint8_t *data, uint32_t length, uint8_t *out);
typedef int (*DesRandomKeyFn)(DesObject *obj, uint8_t *out);

struct DesObject {
  uint32_t keyBits[56];   // working copy of the key bits after the first permutation
  uint32_t encSubkeys[32]; // round subkeys, two words per round
  uint32_t decSubkeys[32]; // the same in reverse round order
  uint8_t key[8];          // the key whose schedule is held
  uint32_t randomReady;    // the random source's one-time set-up
  DesCryptFn crypt;
  DesDigestFn digest;
  DesRandomKeyFn randomKey;
  bool haveKey;            // a schedule is held
};
static_assert(sizeof(DesObject::keyBits) / sizeof(uint32_t) == DES_KEY_BITS);
static_assert(sizeof(DesObject::encSubkeys) / sizeof(uint32_t) == DES_SUBKEY_WORDS);
static_assert(sizeof(DesObject::decSubkeys) / sizeof(uint32_t) == DES_SUBKEY_WORDS);

// A zeroed object with its three operations set (a tracked allocation), or
// null without memory.
[[nodiscard]] DesObject *newDesObject();
// Wipes the object, keys included, and frees it; null is allowed.
void freeDesObject(DesObject *obj);

// The operations, also reachable through the object's slots.
// desCrypt: DES in CBC mode in place over length bytes with the 8-byte key
// and chain; a last partial block is XORed with the enciphered previous
// block (or chain). Always 0.
[[nodiscard]] int desCrypt(DesObject *obj, int encipher, const uint8_t *key, const uint8_t *chain, uint8_t *buffer,
             uint32_t length);
// desRandomKey: 8 random bytes from the host's source into out; always 0
// (the process ends should the source fail, rather than use a weak key).
[[nodiscard]] int desRandomKey(DesObject *obj, uint8_t *out);
// One DES block (ECB) with the object's schedule for `key`.
void desBlock(DesObject *obj, int encipher, const uint8_t *key, uint8_t block[8]);

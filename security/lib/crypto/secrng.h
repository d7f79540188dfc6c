// Random number contexts: the process-wide generator that every random byte
// of the library comes from, created and seeded on first use, stirred with
// call times as it is used, and guarded by the random-generator lock; the
// toolkit calls that draw on it; contexts callers make for themselves.
#pragma once

#include <cstdint>

#include "ctoolkit.h"

// A heap cell holding one toolkit algorithm object (a random generator, or a
// digest for the locked digest contexts).
struct RNG_Context {
  CT_AlgObject *obj;
};

// A new cell whose object is given the algorithm type and started by start,
// under the toolkit lock; NULL when any step fails (nothing is left behind).
RNG_Context *sec_new_context_cell(CT_InfoTypeFn type, uint32_t (*start)(CT_AlgObject *obj));

RNG_Context *RNG_CreateContext();
void RNG_DestroyContext(RNG_Context *context);
void RNG_ProtectedGenRanBytes(unsigned char *buffer, uint32_t length);
int SSL_RandomBytes(unsigned char *buffer, uint32_t length);

// Toolkit calls with the process generator as their random source, under
// the random-generator lock and, inside it, the toolkit lock.
uint32_t RNG_KeyGen(CT_AlgObject *obj, CT_KeyObject *publicKey, CT_KeyObject *privateKey,
                    CT_Surrender *surrender);
uint32_t RNG_EncryptUpdate(CT_AlgObject *obj, unsigned char *out, uint32_t *outLen,
                           uint32_t outMax, const unsigned char *in, uint32_t inLen);
uint32_t RNG_EncryptFinal(CT_AlgObject *obj, unsigned char *out, uint32_t *outLen,
                          uint32_t outMax);

// Stirring: call times are collected; every 300 calls or 301 seconds the
// generator is fed 16 of its own bytes and the whole table.
constexpr uint32_t RNG_CALL_TABLE = 300;
constexpr uint32_t RNG_STIR_SECONDS = 301;
struct RNG_StirState {
  uint32_t lastStir;  // seconds
  uint32_t count;
  uint32_t times[RNG_CALL_TABLE];
};
void RNG_Stir(CT_AlgObject *generator, RNG_StirState *state, uint32_t now);

// Key ring bytes as a seeding source. The key database registers a walker
// that visits every entry (under its own lock) with the entry's label,
// subject, public key, private key and certificate chain.
constexpr uint32_t RNG_KEYRING_FIELDS = 5;
using RNG_KeyRingVisit = void (*)(void *context, const CT_Item fields[RNG_KEYRING_FIELDS]);
using RNG_KeyRingWalker = void (*)(RNG_KeyRingVisit visit, void *context);
void RNG_SetKeyRingWalker(RNG_KeyRingWalker walker);
// Feeds every eighth byte of the fields, one byte per update, starting at
// *offset, and leaves in *offset where the next entry's first field starts.
void RNG_FeedKeyRingFields(CT_AlgObject *generator, const CT_Item fields[RNG_KEYRING_FIELDS],
                           uint32_t *offset);

// Locked digest contexts: MD2, MD5 and SHA-1 through a toolkit digest object
// in a heap cell, every toolkit call made under the library's toolkit lock,
// so that any thread may hash while others use the toolkit. A context itself
// belongs to one thread at a time; it is freed with RNG_DestroyContext.
#pragma once

#include <cstdint>

#include "secrng.h"

constexpr int HASH_MD2 = 1;
constexpr int HASH_MD5 = 2;
constexpr int HASH_SHA1 = 3;

RNG_Context *HASH_CreateContext(int type);
void HASH_Update(RNG_Context *context, const unsigned char *data, uint32_t length);
void HASH_Final16(RNG_Context *context, unsigned char *output, uint32_t *outLen);
void HASH_Final(RNG_Context *context, unsigned char *output, uint32_t *outLen, uint32_t max);

// The MD5-driven deterministic random generator behind random algorithm
// objects: seed material is digested into a 16-byte state, output blocks are
// the digests of the state, which then advances by a fixed increment. Output
// is a pure function of the seeds and requests; the context is wiped when the
// object is destroyed.

#include <cstring>

#include "cthandler.h"

namespace {

constexpr uint32_t kBlock = 16;

struct GeneratorContext {
  uint32_t dirty;      // seed material added since the state was computed
  uint32_t countdown;  // seeding countdown, from 2 to 0
  uint32_t blockLen;
  unsigned char state[kBlock];
  unsigned char increment[kBlock];
  unsigned char output[kBlock];
  uint32_t left;  // output bytes not yet handed out
  void (*update)(CT_MD5Context *c, const unsigned char *data, uint32_t len);
  void (*final)(CT_MD5Context *c, unsigned char out[16]);
  CT_MD5Context md5;
};

// a = a + b as big-endian numbers of kBlock bytes, modulo 2^(8 kBlock).
void addBigEndian(unsigned char *a, const unsigned char *b) {
  unsigned carry = 0;
  for (int i = int(kBlock) - 1; i >= 0; --i) {
    unsigned sum = unsigned(a[i]) + b[i] + carry;
    a[i] = uint8_t(sum);
    carry = sum >> 8;
  }
}

uint32_t genQuery(uint32_t *size) {
  *size = sizeof(GeneratorContext);
  return 0;
}

uint32_t genInit(void *ctx, void *, CT_Surrender *) {
  auto *g = static_cast<GeneratorContext *>(ctx);
  std::memset(g, 0, sizeof(*g));
  g->blockLen = kBlock;
  g->countdown = 2;
  CT_MD5Init(&g->md5);
  g->update = CT_MD5Update;
  g->final = CT_MD5Final;
  return 0;
}

uint32_t genUpdate(void *ctx, const unsigned char *seed, uint32_t len) {
  auto *g = static_cast<GeneratorContext *>(ctx);
  if (g->countdown == 2) {
    g->update(&g->md5, nullptr, 0);
    g->final(&g->md5, g->increment);
    g->increment[kBlock - 1] |= 1;
  }
  if (g->countdown > 0) --g->countdown;
  if (g->countdown == 0 && g->dirty == 0) g->update(&g->md5, g->state, kBlock);
  g->update(&g->md5, seed, len);
  g->dirty = 1;
  return 0;
}

uint32_t genGenerate(void *ctx, unsigned char *out, uint32_t n, CT_Surrender *) {
  auto *g = static_cast<GeneratorContext *>(ctx);
  if (g->dirty != 0) {
    g->dirty = 0;
    g->left = 0;
    g->final(&g->md5, g->state);
  }
  static const unsigned char kOne[kBlock] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  while (g->left < n) {
    CT_MemCpy(out, g->output + kBlock - g->left, g->left);
    out += g->left;
    n -= g->left;
    g->update(&g->md5, g->state, kBlock);
    g->final(&g->md5, g->output);
    g->left = kBlock;
    addBigEndian(g->state, g->countdown != 0 ? kOne : g->increment);
  }
  CT_MemCpy(out, g->output + kBlock - g->left, n);
  g->left -= n;
  return 0;
}

const CT_RandomMethod kGenerator = {genQuery, genInit, genUpdate, genGenerate};

const CT_AlgInfoMethods kRandomTypeMethods = {CT_AddInfoNone, CT_NewRandomHandler, CT_DeriveNone};

}  // namespace

const CT_AlgInfoType CT_TypeMD5Random = {&kRandomTypeMethods, nullptr};
const CT_MethodRecord CT_RecMD5Random = {&CT_TypeMD5Random, 0, nullptr, &kGenerator};

int CT_AlgMD5Random(const void **type) {
  *type = &CT_TypeMD5Random;
  return 0;
}

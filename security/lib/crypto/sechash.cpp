// Locked digest contexts over the toolkit's digest objects. Each call holds
// the toolkit lock only for its own toolkit call. Only creation reports a
// failure; updates and finals on a context that could not be made do nothing.

#include "sechash.h"

#include "secport.h"

RNG_Context *HASH_CreateContext(int type) {
  CT_InfoTypeFn fn = type == HASH_MD2   ? CT_AlgMD2
                     : type == HASH_MD5 ? CT_AlgMD5
                     : type == HASH_SHA1 ? CT_AlgSHA1
                                         : nullptr;
  if (fn == nullptr) return nullptr;
  return sec_new_context_cell(fn, [](CT_AlgObject *obj) {
    return CT_DigestInit(obj, nullptr, CT_DigestChooser, nullptr);
  });
}

void HASH_Update(RNG_Context *context, const unsigned char *data, uint32_t length) {
  if (context == nullptr) return;
  SecLock toolkit(sec_toolkit_mtx);
  CT_DigestUpdate(context->obj, data, length, nullptr);
}

void HASH_Final(RNG_Context *context, unsigned char *output, uint32_t *outLen, uint32_t max) {
  if (context == nullptr) return;
  SecLock toolkit(sec_toolkit_mtx);
  CT_DigestFinal(context->obj, output, outLen, max, nullptr);
}

void HASH_Final16(RNG_Context *context, unsigned char *output, uint32_t *outLen) {
  HASH_Final(context, output, outLen, 16);
}

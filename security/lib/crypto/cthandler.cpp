// Toolkit handlers: the handler head, the choice of a method record from a
// chooser at every init, the start routines that size and start a method
// context, the generic digest, cipher, random and key-pair handlers, and the
// system's choosers. A handler owns its method context and wipes it before it
// is freed; selection never runs a record whose algorithm or direction differs.

#include "cthandler.h"

#include <cstring>

// ---- class marks ----------------------------------------------------------
// Only their addresses matter; they never run.

void CT_CipherClassMark(CT_Handler *) {}
// CT_HandlerInit stores one of these addresses in classMark, so two handler classes that shared a
// function could not be told apart by it.
void CT_DigestClassMark(CT_Handler *) {}
void CT_RandomClassMark(CT_Handler *) {}
void CT_KeyPairClassMark(CT_Handler *) {}
void CT_SignatureClassMark(CT_Handler *) {}

// ---- handler head and method contexts ------------------------------------

void CT_HandlerInit(CT_Handler *h, CT_DestroyFn mark, const void *classTable,
                    const CT_AlgInfoType *type, void *algInfo, CT_StartFn start) {
  // Clears the head only, so a type derived from CT_Handler must have its own fields cleared by
  // its maker. Anything the handler owned before is forgotten here, not freed, so call this on a
  // new or already destroyed handler.
  std::memset(h, 0, sizeof(*h));
  h->classMark = mark;
  h->classTable = classTable;
  h->algType = type;
  h->algInfo = algInfo;
  h->start = start;
}

CT_Handler *CT_NewHandler(size_t size, CT_DestroyFn mark, const void *classTable,
                          const CT_AlgInfoType *type, void *algInfo, CT_StartFn start) {
  auto *h = static_cast<CT_Handler *>(CT_Malloc(static_cast<uint32_t>(size)));
  if (h == nullptr) return nullptr;
  // size may exceed sizeof(CT_Handler), as it does for KeyPairHandler. Clearing all of it starts
  // the extra pointers and sizes at null and zero, the state the first CT_ResizeWiped call on them
  // is given.
  std::memset(static_cast<void *>(h), 0, size);
  CT_HandlerInit(h, mark, classTable, type, algInfo, start);
  return h;
}

namespace {

// A new handler over the object's own info of the given type (none when the
// object holds no such info).
CT_Handler *newHandlerForObject(size_t size, CT_DestroyFn mark, const void *classTable,
                                const CT_AlgInfoType *type, CT_AlgObject *obj,
                                CT_StartFn start) {
  void *info = nullptr;
  // The lookup's result is not checked: info stays null unless the lookup fills it in, and the
  // handler is made either way.
  CT_InfoListFind(&obj->infos, type, &info);
  return CT_NewHandler(size, mark, classTable, type, info, start);
}

}  // namespace

void CT_ReleaseMethodContext(CT_Handler *h) {
  CT_ContextHolder &c = h->ctx;
  // The release hook runs while the context is still whole, because the bytes it is handed are
  // wiped and freed just below.
  if (c.release != nullptr && c.context != nullptr) c.release(c.context);
  c.release = nullptr;
  if (c.context != nullptr) {
    CT_Wipe(c.context, c.size);
    CT_Free(c.context);
  }
  // With the pointer null and the size zero, a second call does nothing and a later CT_SizeContext
  // starts from an empty holder.
  c.context = nullptr;
  c.size = 0;
}

// Makes the context ready for another start. The old method's release hook runs first and is
// dropped, so a start routine must install its own hook after this call.
uint32_t CT_SizeContext(CT_Handler *h, uint32_t size) {
  CT_ContextHolder &c = h->ctx;
  if (c.release != nullptr && c.context != nullptr) c.release(c.context);
  c.release = nullptr;
  // A context of the right size is reused with its old bytes in place; only a newly sized one is
  // zeroed below. A method's init therefore has to set every field it relies on.
  if (c.context != nullptr && c.size == size) return CT_OK;
  uint32_t rc = CT_ResizeWiped(&c.context, &c.size, size);
  // For size 0 one byte is cleared, which counts on CT_ResizeWiped supplying at least one byte in
  // that case.
  if (rc == CT_OK) std::memset(c.context, 0, size == 0 ? 1 : size);
  return rc;
}

// A missing surrender record or callback means carry on; a nonzero answer from the callback means
// stop.
int CT_Surrendered(CT_Surrender *s) {
  return s != nullptr && s->callback != nullptr && s->callback(s->handle) != 0;
}

// Walks the null-ended chooser and keeps the first record that fits and starts. For example, a
// SHA-1 handler with CT_DigestChooser and direction 0 skips the MD2 and MD5 records on algType,
// then starts CT_RecSHA1, which names no key type and so needs no key.
uint32_t CT_SelectMethod(CT_Handler *h, uint32_t direction, CT_KeyObject *key, CT_Chooser c,
                         CT_Surrender *s) {
  // Returned as it stands when the chooser is null or no record fits. Each record that fits but
  // fails replaces it, so the caller sees the reason for the last failure.
  uint32_t remembered = CT_ERR_NO_METHOD;
  if (c == nullptr) return remembered;
  for (const CT_MethodRecord *const *p = c; *p != nullptr; ++p) {
    const CT_MethodRecord *rec = *p;
    // Algorithm types are compared by address, so a record must point at the very CT_AlgInfoType
    // object the handler was made with.
    if (rec->algType != h->algType || rec->direction != direction) continue;
    void *keyInfo = nullptr;
    if (rec->keyType != nullptr) {
      // A missing key rules out only this record; a later one that names no key type can still be
      // chosen.
      uint32_t rc = key == nullptr ? CT_ERR_NO_KEY : CT_GetKeyInternal(&keyInfo, key, rec->keyType);
      if (rc == CT_ERR_NO_MEMORY || rc == CT_ERR_CANCELLED) return rc;
      if (rc != CT_OK) {
        remembered = rc;
        continue;
      }
    }
    uint32_t rc = h->start(h, rec, keyInfo, s);
    if (rc == CT_OK) {
      // The table is kept untyped. The update, final and generate routines cast it back to the
      // type that the handler's start function assumed, so start function and class table must
      // belong together.
      h->chosen = rec->methods;
      return CT_OK;
    }
    // Lack of memory and cancellation end the search at once. After any other failure the next
    // record is tried, and its start passes through CT_SizeContext, which releases or reuses what
    // this attempt left.
    if (rc == CT_ERR_NO_MEMORY || rc == CT_ERR_CANCELLED) return rc;
    remembered = rc;
  }
  return remembered;
}

uint32_t CT_StartCipher(CT_Handler *h, const CT_MethodRecord *rec, void *keyInfo,
                        CT_Surrender *s) {
  auto *m = static_cast<const CT_CipherMethod *>(rec->methods);
  uint32_t size = 0;
  uint32_t rc = CT_MapError(m->query(&size, keyInfo, h->algInfo));
  if (rc != CT_OK) return rc;
  rc = CT_SizeContext(h, size);
  if (rc != CT_OK) return rc;
  // The hook goes in after CT_SizeContext, which would clear it, and before init, so that a
  // context whose init fails halfway is still released through it.
  if (m->installRelease != nullptr) m->installRelease(&h->ctx);
  return CT_MapError(m->init(h->ctx.context, keyInfo, h->algInfo, h->holdBack, s));
}

namespace {

// Starts a method that takes no key: sizes its context and runs its init.
template <typename Method>
uint32_t startKeyless(CT_Handler *h, const CT_MethodRecord *rec, CT_Surrender *s) {
  // Nothing checks this cast: the handler's start function alone decides which table type the
  // record is taken to hold. No release hook is installed on this path.
  auto *m = static_cast<const Method *>(rec->methods);
  uint32_t size = 0;
  uint32_t rc = CT_MapError(m->query(&size));
  if (rc != CT_OK) return rc;
  rc = CT_SizeContext(h, size);
  if (rc != CT_OK) return rc;
  return CT_MapError(m->init(h->ctx.context, h->algInfo, s));
}

}  // namespace

uint32_t CT_StartDigest(CT_Handler *h, const CT_MethodRecord *rec, void *, CT_Surrender *s) {
  return startKeyless<CT_DigestMethod>(h, rec, s);
}

uint32_t CT_StartRandom(CT_Handler *h, const CT_MethodRecord *rec, void *, CT_Surrender *s) {
  return startKeyless<CT_RandomMethod>(h, rec, s);
}

// ---- digest handler -------------------------------------------------------

namespace {

// Frees what the handler owns but not the handler itself, which may be storage set up in place by
// CT_DigestHandlerInit.
void digestDestroy(CT_Handler *h) { CT_ReleaseMethodContext(h); }

uint32_t digestInit(CT_Handler *h, CT_KeyObject *key, CT_Chooser c, CT_Surrender *s) {
  // Digests have no direction; 0 matches the value in the digest records.
  return CT_SelectMethod(h, 0, key, c, s);
}

// Needs an earlier successful digestInit, since chosen is null until then.
uint32_t digestUpdate(CT_Handler *h, const unsigned char *data, uint32_t len, CT_Surrender *) {
  auto *m = static_cast<const CT_DigestMethod *>(h->chosen);
  return CT_MapError(m->update(h->ctx.context, data, len));
}

uint32_t digestFinal(CT_Handler *h, unsigned char *out, uint32_t *outLen, uint32_t outMax,
                     CT_Surrender *) {
  auto *m = static_cast<const CT_DigestMethod *>(h->chosen);
  // For the digests of ctdigest.cpp, too small an output is refused before the digest is finished,
  // so the call can be repeated with a larger buffer. With SHA-1 and outMax 16 the method returns
  // CT_INT_OUTPUT_LEN and the context is unchanged.
  return CT_MapError(m->final(h->ctx.context, out, outLen, outMax));
}

}  // namespace

const CT_DigestClass CT_DigestHandlerClass = {digestDestroy, digestInit, digestUpdate,
                                              digestFinal};

void CT_DigestHandlerInit(CT_Handler *h, const CT_AlgInfoType *type, void *algInfo) {
  CT_HandlerInit(h, CT_DigestClassMark, &CT_DigestHandlerClass, type, algInfo, CT_StartDigest);
}

CT_Handler *CT_NewDigestHandler(const CT_AlgInfoType *type, CT_AlgObject *obj) {
  return newHandlerForObject(sizeof(CT_Handler), CT_DigestClassMark, &CT_DigestHandlerClass, type,
                             obj, CT_StartDigest);
}

// ---- cipher handler -------------------------------------------------------

namespace {

void cipherDestroy(CT_Handler *h) { CT_ReleaseMethodContext(h); }

uint32_t cipherBlockLength(CT_Handler *h, uint32_t *len) {
  auto *m = static_cast<const CT_CipherMethod *>(h->chosen);
  // The method answers from its started context, so there is no block length to report before the
  // first successful init.
  if (m == nullptr) return CT_ERR_NOT_INITIALISED;
  return CT_MapError(m->blockLength(h->ctx.context, len));
}

uint32_t cipherEncryptInit(CT_Handler *h, CT_KeyObject *key, CT_Chooser c, CT_Surrender *s) {
  // Direction 1 selects encryption records and 0 decryption records; cipher records must carry the
  // same values to be found.
  return CT_SelectMethod(h, 1, key, c, s);
}

uint32_t cipherDecryptInit(CT_Handler *h, CT_KeyObject *key, CT_Chooser c, CT_Surrender *s) {
  return CT_SelectMethod(h, 0, key, c, s);
}

uint32_t cipherUpdate(CT_Handler *h, unsigned char *out, uint32_t *outLen, uint32_t outMax,
                      const unsigned char *in, uint32_t inLen, CT_AlgObject *, CT_Surrender *s) {
  auto *m = static_cast<const CT_CipherMethod *>(h->chosen);
  return CT_MapError(m->update(h->ctx.context, out, outLen, outMax, in, inLen, s));
}

uint32_t cipherFinal(CT_Handler *h, unsigned char *out, uint32_t *outLen, uint32_t outMax,
                     CT_AlgObject *, CT_Surrender *s) {
  auto *m = static_cast<const CT_CipherMethod *>(h->chosen);
  return CT_MapError(m->final(h->ctx.context, out, outLen, outMax, s));
}

}  // namespace

// Encryption and decryption share their update and final entries, because the record chosen at
// init already fixed the direction.
const CT_CipherClass CT_CipherHandlerClass = {cipherDestroy,     cipherBlockLength,
                                              cipherEncryptInit, cipherDecryptInit,
                                              cipherUpdate,      cipherUpdate,
                                              cipherFinal,       cipherFinal};

void CT_CipherHandlerInit(CT_Handler *h, const CT_AlgInfoType *type, void *algInfo,
                          uint32_t holdBack) {
  CT_HandlerInit(h, CT_CipherClassMark, &CT_CipherHandlerClass, type, algInfo, CT_StartCipher);
  // Must follow CT_HandlerInit, which zeroes the head. CT_StartCipher passes the value to the
  // method's init; handlers made by CT_NewBlockCipherHandler keep 0.
  h->holdBack = holdBack;
}

CT_Handler *CT_NewBlockCipherHandler(const CT_AlgInfoType *type, CT_AlgObject *obj) {
  return newHandlerForObject(sizeof(CT_Handler), CT_CipherClassMark, &CT_CipherHandlerClass, type,
                             obj, CT_StartCipher);
}

// The IV variant carries a parameter-kind word that nothing reads; it
// behaves as the plain cipher handler.
CT_Handler *CT_NewBlockCipherHandlerIV(const CT_AlgInfoType *type, CT_AlgObject *obj) {
  return CT_NewBlockCipherHandler(type, obj);
}

// ---- random handler -------------------------------------------------------

namespace {

void randomDestroy(CT_Handler *h) { CT_ReleaseMethodContext(h); }

uint32_t randomInit(CT_Handler *h, CT_Chooser c, CT_Surrender *s) {
  // No key is passed, so a random record that named a key type would be passed over with
  // CT_ERR_NO_KEY.
  return CT_SelectMethod(h, 0, nullptr, c, s);
}

uint32_t randomUpdate(CT_Handler *h, const unsigned char *seed, uint32_t len, CT_Surrender *) {
  auto *m = static_cast<const CT_RandomMethod *>(h->chosen);
  return CT_MapError(m->update(h->ctx.context, seed, len));
}

uint32_t randomGenerate(CT_Handler *h, unsigned char *out, uint32_t len, CT_Surrender *s) {
  auto *m = static_cast<const CT_RandomMethod *>(h->chosen);
  return CT_MapError(m->generate(h->ctx.context, out, len, s));
}

const CT_RandomClass kRandomClass = {randomDestroy, randomInit, randomUpdate, randomGenerate};

}  // namespace

CT_Handler *CT_NewRandomHandler(const CT_AlgInfoType *type, CT_AlgObject *obj) {
  return newHandlerForObject(sizeof(CT_Handler), CT_RandomClassMark, &kRandomClass, type, obj,
                             CT_StartRandom);
}

// ---- key-pair generation handler -----------------------------------------

namespace {

// Adds the buffers and key types that key generation needs to the common head. The handler owns
// work and random; randomCount is both the size of the random buffer and the number of bytes drawn
// for each attempt. The key types come from the method's query.
struct KeyPairHandler : CT_Handler {
  void *work;
  uint32_t workSize;
  unsigned char *random;
  uint32_t randomCount;
  const CT_KeyInfoType *privateType;
  const CT_KeyInfoType *publicType;
};

uint32_t keyPairStart(CT_Handler *base, const CT_MethodRecord *rec, void *, CT_Surrender *s) {
  auto *h = static_cast<KeyPairHandler *>(base);
  auto *m = static_cast<const CT_KeyPairMethod *>(rec->methods);
  uint32_t ctxSize = 0, workSize = 0, randomCount = 0;
  uint32_t rc = CT_MapError(m->query(&ctxSize, &workSize, &randomCount, &h->privateType,
                                     &h->publicType, h->algInfo));
  if (rc != CT_OK) return rc;
  rc = CT_SizeContext(h, ctxSize);
  if (rc != CT_OK) return rc;
  uint32_t workRc = CT_ResizeWiped(&h->work, &h->workSize, workSize);
  rc = CT_ResizeWiped(&h->random, &h->randomCount, randomCount);
  // Both buffers are resized before either result is looked at; if both fail, the work area's
  // error is the one returned.
  if (workRc != CT_OK) return workRc;
  if (rc != CT_OK) return rc;
  if (m->installRelease != nullptr) m->installRelease(&h->ctx);
  return CT_MapError(m->init(h->ctx.context, h->work, h->algInfo, s));
}

void keyPairDestroy(CT_Handler *base) {
  auto *h = static_cast<KeyPairHandler *>(base);
  // The context goes first: init was given the work pointer, so the work area has to outlive any
  // release hook.
  CT_ReleaseMethodContext(h);
  CT_Wipe(h->work, h->workSize);
  CT_Free(h->work);
  CT_Wipe(h->random, h->randomCount);
  CT_Free(h->random);
  h->work = nullptr;
  h->random = nullptr;
}

uint32_t keyPairInit(CT_Handler *h, CT_Chooser c, CT_Surrender *s) {
  return CT_SelectMethod(h, 0, nullptr, c, s);
}

uint32_t keyPairGenerate(CT_Handler *base, CT_KeyObject *pub, CT_KeyObject *priv,
                         CT_AlgObject *random, CT_Surrender *s) {
  auto *h = static_cast<KeyPairHandler *>(base);
  // Both types stay null until a query has filled them in, so this also catches a handler that was
  // never initialised.
  if (h->privateType == nullptr || h->publicType == nullptr) return CT_ERR_WRONG_KIND;
  auto *m = static_cast<const CT_KeyPairMethod *>(h->chosen);
  if (random == nullptr) return CT_ERR_RANDOM_OBJECT;
  void *result = nullptr;
  // Each attempt draws a full set of new random bytes. CT_INT_RETRY from the method means these
  // bytes gave no key and leads to another draw, with no limit on the number of attempts; any
  // other error leaves the loop.
  for (;;) {
    uint32_t rc = CT_GenerateRandomBytes(random, h->random, h->randomCount, s);
    if (rc != CT_OK) return rc;
    rc = m->generate(h->ctx.context, &result, h->random, s);
    if (rc == CT_OK) break;
    if (rc != CT_INT_RETRY) return CT_MapError(rc);
  }
  CT_Wipe(h->random, h->randomCount);
  // The private key is stored first, and the public half is then read back from it in the public
  // type and stored in pub. If one of the later steps fails, priv already holds the new key.
  uint32_t rc = CT_SetKeyInternal(priv, h->privateType, result);
  if (rc != CT_OK) return rc;
  void *publicInfo = nullptr;
  rc = CT_GetKeyInternal(&publicInfo, priv, h->publicType);
  if (rc != CT_OK) return rc;
  return CT_SetKeyInternal(pub, h->publicType, publicInfo);
}

const CT_KeyPairClass kKeyPairClass = {keyPairDestroy, keyPairInit, keyPairGenerate};

}  // namespace

CT_Handler *CT_NewKeyPairHandler(const CT_AlgInfoType *type, CT_AlgObject *obj) {
  // The size must be that of KeyPairHandler, because keyPairStart and the other routines cast the
  // head to it and use the fields beyond.
  return newHandlerForObject(sizeof(KeyPairHandler), CT_KeyPairClassMark, &kKeyPairClass, type,
                             obj, keyPairStart);
}

// ---- choosers -------------------------------------------------------------

const CT_MethodRecord *const CT_KeyChooser[] = {
    &CT_RecRSAKeyGen,         &CT_RecRSAPublicEncrypt,  &CT_RecRSAPublicDecrypt,
    &CT_RecRSAPrivateEncrypt, &CT_RecRSAPrivateDecrypt, &CT_RecMD2,
    &CT_RecMD5,               &CT_RecSHA1,              nullptr};
// Only these algorithms can be started through this table; a SHA-1 handler given it gets
// CT_ERR_NO_METHOD. The closing null is what ends the search, so every chooser needs one.
const CT_MethodRecord *const CT_PasswordChooser[] = {&CT_RecMD5, &CT_RecDESEncrypt,
                                                     &CT_RecDESDecrypt, nullptr};
const CT_MethodRecord *const CT_RandomChooser[] = {&CT_RecMD5Random, nullptr};
const CT_MethodRecord *const CT_DigestChooser[] = {&CT_RecMD2, &CT_RecMD5, &CT_RecSHA1, nullptr};
// A cipher needs a record for each direction, since CT_SelectMethod skips a record whose direction
// differs from the one asked for.
const CT_MethodRecord *const CT_DESChooser[] = {&CT_RecDESEncrypt, &CT_RecDESDecrypt, nullptr};
const CT_MethodRecord *const CT_RC2Chooser[] = {&CT_RecRC2Encrypt, &CT_RecRC2Decrypt, nullptr};
const CT_MethodRecord *const CT_RC4Chooser[] = {&CT_RecRC4Encrypt, &CT_RecRC4Decrypt, nullptr};

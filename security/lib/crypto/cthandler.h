// The toolkit's inside: object layouts, memory pools, info lists, info types,
// handlers and their class tables, method records and method tables, and the
// internal operations that algorithm modules build on. Algorithm modules and
// the layers built on the toolkit (password-based encryption) include this;
// ordinary callers include ctoolkit.h only.
#pragma once

#include "ctoolkit.h"

// Internal (method) results, mapped to toolkit codes by CT_MapError.
constexpr uint32_t CT_INT_CANCELLED = 1;
constexpr uint32_t CT_INT_EXPONENT_LEN = 4;   // -> 522 (internal 3 -> 521)
constexpr uint32_t CT_INT_EXPONENT_EVEN = 3;
constexpr uint32_t CT_INT_BAD_DATA = 5;       // -> 524
constexpr uint32_t CT_INT_INPUT_LEN = 6;      // -> 525
constexpr uint32_t CT_INT_SIZE = 7;           // -> 533
constexpr uint32_t CT_INT_RETRY = 8;          // key-pair attempt found nothing
constexpr uint32_t CT_INT_NO_INFO = 9;        // -> 535
constexpr uint32_t CT_INT_OUTPUT_LEN = 10;    // -> 536
constexpr uint32_t CT_INT_STATE = 11;         // -> 534
constexpr uint32_t CT_INT_RC4_KEY = 12;       // -> 528
constexpr uint32_t CT_INT_BAD_ALG_INFO = 15;  // -> 513
constexpr uint32_t CT_INT_NO_MEMORY = 128;    // -> 518

// Memory pool: every block an object owns; released (wiped) with the object.
struct CT_PoolEntry {
  void *block;
  uint32_t size;
  void (*release)(void *block);
};
struct CT_Pool {
  CT_PoolEntry *entries;
  uint32_t count;
  uint32_t capacity;
};

struct CT_InfoPair {
  const void *type;
  void *info;
};
struct CT_InfoList {
  uint32_t count;
  CT_InfoPair *pairs;
};

struct CT_Handler;
struct CT_AlgInfoType;

struct CT_AlgObject {
  CT_Pool pool;
  CT_InfoList infos;
  CT_Handler *handler;
  uint32_t flags;  // bit 0: initialised for the current operation
  const void *tag;
  CT_AlgObject *self;
};
constexpr uint32_t CT_FLAG_INITIALISED = 1;

struct CT_KeyObject {
  CT_Pool pool;
  CT_InfoList infos;
  const void *tag;
  CT_KeyObject *self;
};

// Algorithm info type: a method table first, then type-specific fields.
struct CT_AlgInfoMethods {
  uint32_t (*addInfo)(const CT_AlgInfoType *type, CT_AlgObject *obj, const void *info);
  CT_Handler *(*createHandler)(const CT_AlgInfoType *type, CT_AlgObject *obj);  // may be NULL
  uint32_t (*deriveInfo)(const CT_AlgInfoType *type, void **out, CT_AlgObject *obj);
};
struct CT_AlgInfoType {
  const CT_AlgInfoMethods *methods;
  const void *extra;  // type-specific (digest identifiers, signature types)
};

struct CT_KeyInfoType {
  uint32_t (*set)(CT_KeyObject *key, const void *info);
  uint32_t (*get)(void **out, CT_KeyObject *key);
};

// Method record: one implementation of one algorithm in one direction.
struct CT_MethodRecord {
  const CT_AlgInfoType *algType;
  uint32_t direction;  // 1 encrypt (forward), 0 decrypt and everything else
  const CT_KeyInfoType *keyType;  // NULL: no key wanted
  const void *methods;
};

// Method context holder: the chosen method's state.
struct CT_ContextHolder {
  void *context;
  uint32_t size;
  void (*release)(void *context);
};

// Method tables by kind (results are internal codes).
struct CT_CipherMethod {
  uint32_t (*query)(uint32_t *ctxSize, void *keyInfo, void *algInfo);
  uint32_t (*init)(void *ctx, void *keyInfo, void *algInfo, uint32_t holdBack, CT_Surrender *s);
  uint32_t (*update)(void *ctx, unsigned char *out, uint32_t *outLen, uint32_t outMax,
                     const unsigned char *in, uint32_t inLen, CT_Surrender *s);
  uint32_t (*final)(void *ctx, unsigned char *out, uint32_t *outLen, uint32_t outMax,
                    CT_Surrender *s);
  uint32_t (*outputSize)(void *ctx, uint32_t *outSize, uint32_t inLen);
  uint32_t (*blockLength)(void *ctx, uint32_t *len);
  void (*installRelease)(CT_ContextHolder *holder);  // optional
};
struct CT_DigestMethod {
  uint32_t (*query)(uint32_t *ctxSize);
  uint32_t (*init)(void *ctx, void *algInfo, CT_Surrender *s);
  uint32_t (*update)(void *ctx, const unsigned char *data, uint32_t len);
  uint32_t (*final)(void *ctx, unsigned char *out, uint32_t *outLen, uint32_t outMax);
  uint32_t (*outputLength)(void *ctx, uint32_t *len);
};
struct CT_RandomMethod {
  uint32_t (*query)(uint32_t *ctxSize);
  uint32_t (*init)(void *ctx, void *algInfo, CT_Surrender *s);
  uint32_t (*update)(void *ctx, const unsigned char *seed, uint32_t len);
  uint32_t (*generate)(void *ctx, unsigned char *out, uint32_t len, CT_Surrender *s);
};
struct CT_KeyPairMethod {
  uint32_t (*query)(uint32_t *ctxSize, uint32_t *workSize, uint32_t *randomCount,
                    const CT_KeyInfoType **privateType, const CT_KeyInfoType **publicType,
                    void *algInfo);
  uint32_t (*init)(void *ctx, void *work, void *algInfo, CT_Surrender *s);
  uint32_t (*generate)(void *ctx, void **result, const unsigned char *random, CT_Surrender *s);
  void (*installRelease)(CT_ContextHolder *holder);  // optional
};

// Handler head. The class mark identifies the class; the class table holds
// the slots the operations dispatch to (slot 0 destroy).
using CT_DestroyFn = void (*)(CT_Handler *h);
using CT_StartFn = uint32_t (*)(CT_Handler *h, const CT_MethodRecord *rec, void *keyInfo,
                                CT_Surrender *s);

struct CT_Handler {
  CT_DestroyFn classMark;
  const void *classTable;
  const void *chosen;  // method table of the chosen record
  const CT_AlgInfoType *algType;
  void *algInfo;
  CT_StartFn start;
  CT_ContextHolder ctx;
  uint32_t holdBack;  // cipher handlers: hold-back mode passed to the method's init
};

struct CT_CipherClass {
  CT_DestroyFn destroy;
  uint32_t (*blockLength)(CT_Handler *h, uint32_t *len);
  uint32_t (*encryptInit)(CT_Handler *h, CT_KeyObject *key, CT_Chooser c, CT_Surrender *s);
  uint32_t (*decryptInit)(CT_Handler *h, CT_KeyObject *key, CT_Chooser c, CT_Surrender *s);
  uint32_t (*encryptUpdate)(CT_Handler *h, unsigned char *out, uint32_t *outLen, uint32_t outMax,
                            const unsigned char *in, uint32_t inLen, CT_AlgObject *random,
                            CT_Surrender *s);
  uint32_t (*decryptUpdate)(CT_Handler *h, unsigned char *out, uint32_t *outLen, uint32_t outMax,
                            const unsigned char *in, uint32_t inLen, CT_AlgObject *random,
                            CT_Surrender *s);
  uint32_t (*encryptFinal)(CT_Handler *h, unsigned char *out, uint32_t *outLen, uint32_t outMax,
                           CT_AlgObject *random, CT_Surrender *s);
  uint32_t (*decryptFinal)(CT_Handler *h, unsigned char *out, uint32_t *outLen, uint32_t outMax,
                           CT_AlgObject *random, CT_Surrender *s);
};
struct CT_DigestClass {
  CT_DestroyFn destroy;
  uint32_t (*init)(CT_Handler *h, CT_KeyObject *key, CT_Chooser c, CT_Surrender *s);
  uint32_t (*update)(CT_Handler *h, const unsigned char *data, uint32_t len, CT_Surrender *s);
  uint32_t (*final)(CT_Handler *h, unsigned char *out, uint32_t *outLen, uint32_t outMax,
                    CT_Surrender *s);
};
struct CT_RandomClass {
  CT_DestroyFn destroy;
  uint32_t (*init)(CT_Handler *h, CT_Chooser c, CT_Surrender *s);
  uint32_t (*update)(CT_Handler *h, const unsigned char *seed, uint32_t len, CT_Surrender *s);
  uint32_t (*generate)(CT_Handler *h, unsigned char *out, uint32_t len, CT_Surrender *s);
};
struct CT_KeyPairClass {
  CT_DestroyFn destroy;
  uint32_t (*init)(CT_Handler *h, CT_Chooser c, CT_Surrender *s);
  uint32_t (*generate)(CT_Handler *h, CT_KeyObject *pub, CT_KeyObject *priv,
                       CT_AlgObject *random, CT_Surrender *s);
};
struct CT_SignatureClass {
  CT_DestroyFn destroy;
  uint32_t (*signInit)(CT_Handler *h, CT_KeyObject *key, CT_Chooser c, CT_Surrender *s);
  uint32_t (*verifyInit)(CT_Handler *h, CT_KeyObject *key, CT_Chooser c, CT_Surrender *s);
  uint32_t (*signUpdate)(CT_Handler *h, const unsigned char *data, uint32_t len, CT_Surrender *s);
  uint32_t (*verifyUpdate)(CT_Handler *h, const unsigned char *data, uint32_t len,
                           CT_Surrender *s);
  uint32_t (*signFinal)(CT_Handler *h, unsigned char *sig, uint32_t *sigLen, uint32_t sigMax,
                        CT_AlgObject *random, CT_Surrender *s);
  uint32_t (*verifyFinal)(CT_Handler *h, const unsigned char *sig, uint32_t sigLen,
                          CT_AlgObject *random, CT_Surrender *s);
};

// Class marks (each class's identity).
void CT_CipherClassMark(CT_Handler *h);
void CT_DigestClassMark(CT_Handler *h);
void CT_RandomClassMark(CT_Handler *h);
void CT_KeyPairClassMark(CT_Handler *h);
void CT_SignatureClassMark(CT_Handler *h);

// Pools (an object's pool; the object is an algorithm object, key object or
// any holder of a CT_Pool).
uint32_t CT_PoolAlloc(CT_Pool *pool, void **out, uint32_t size);
uint32_t CT_PoolAllocCopy(CT_Pool *pool, void **out, const void *data, uint32_t size);
uint32_t CT_PoolRegister(CT_Pool *pool, void **block, uint32_t size, void (*release)(void *));
CT_PoolEntry *CT_PoolFind(CT_Pool *pool, const void *block);
uint32_t CT_PoolResize(CT_Pool *pool, void **block, uint32_t size);
void CT_PoolRelease(CT_Pool *pool);
void CT_PoolDestroy(CT_Pool *pool);

// Gives *block exactly want bytes for a buffer that may hold key material:
// a block already that size is kept as it is; otherwise its contents are
// wiped before it is reallocated. On failure the block is gone, *size is 0
// and the result is 518.
template <typename T>
uint32_t CT_ResizeWiped(T **block, uint32_t *size, uint32_t want) {
  if (*block != nullptr && *size == want) return CT_OK;
  if (*block != nullptr) CT_Wipe(*block, *size);
  *block = static_cast<T *>(CT_Realloc(*block, want));
  *size = *block == nullptr ? 0 : want;
  return *block == nullptr ? CT_ERR_NO_MEMORY : CT_OK;
}

// Info lists.
uint32_t CT_InfoListAdd(CT_Pool *pool, CT_InfoList *list, const void *type, void *info);
uint32_t CT_InfoListFind(const CT_InfoList *list, const void *type, void **info);  // 535 on miss

// Resolving access functions.
const CT_AlgInfoType *CT_AlgTypeOf(CT_InfoTypeFn fn);  // NULL for a key info type
const CT_KeyInfoType *CT_KeyTypeOf(CT_InfoTypeFn fn);  // NULL for an algorithm info type

// Internal operations for info types and handlers.
uint32_t CT_AlgInfoGet(CT_AlgObject *obj, void **out, const CT_AlgInfoType *type);
uint32_t CT_AddAlgInfo(CT_AlgObject *obj, const CT_AlgInfoType *type, void *info);
uint32_t CT_SetKeyInternal(CT_KeyObject *key, const CT_KeyInfoType *type, const void *info);
uint32_t CT_GetKeyInternal(void **out, CT_KeyObject *key, const CT_KeyInfoType *type);
uint32_t CT_InfoListAddItem(CT_KeyObject *key, const unsigned char *data, uint32_t len);
uint32_t CT_CopyIntegerItems(CT_Item *dst, const CT_Item *src, uint32_t count, CT_Pool *pool);
uint32_t CT_SetAlgInfoType(CT_AlgObject *obj, const CT_AlgInfoType *type, const void *info);

// Handlers (cthandler.cpp).
CT_Handler *CT_NewHandler(size_t size, CT_DestroyFn mark, const void *classTable,
                          const CT_AlgInfoType *type, void *algInfo, CT_StartFn start);
void CT_HandlerInit(CT_Handler *h, CT_DestroyFn mark, const void *classTable,
                    const CT_AlgInfoType *type, void *algInfo, CT_StartFn start);
void CT_ReleaseMethodContext(CT_Handler *h);
uint32_t CT_SizeContext(CT_Handler *h, uint32_t size);
uint32_t CT_SelectMethod(CT_Handler *h, uint32_t direction, CT_KeyObject *key, CT_Chooser c,
                         CT_Surrender *s);
uint32_t CT_StartCipher(CT_Handler *h, const CT_MethodRecord *rec, void *keyInfo, CT_Surrender *s);
uint32_t CT_StartDigest(CT_Handler *h, const CT_MethodRecord *rec, void *keyInfo, CT_Surrender *s);
uint32_t CT_StartRandom(CT_Handler *h, const CT_MethodRecord *rec, void *keyInfo, CT_Surrender *s);
int CT_Surrendered(CT_Surrender *s);  // nonzero: the caller asked to stop

// The handlers the info types create.
CT_Handler *CT_NewDigestHandler(const CT_AlgInfoType *type, CT_AlgObject *obj);
void CT_DigestHandlerInit(CT_Handler *h, const CT_AlgInfoType *type, void *algInfo);
CT_Handler *CT_NewBlockCipherHandler(const CT_AlgInfoType *type, CT_AlgObject *obj);
CT_Handler *CT_NewBlockCipherHandlerIV(const CT_AlgInfoType *type, CT_AlgObject *obj);
void CT_CipherHandlerInit(CT_Handler *h, const CT_AlgInfoType *type, void *algInfo,
                          uint32_t holdBack);
CT_Handler *CT_NewRandomHandler(const CT_AlgInfoType *type, CT_AlgObject *obj);
CT_Handler *CT_NewKeyPairHandler(const CT_AlgInfoType *type, CT_AlgObject *obj);
CT_Handler *CT_NewPKCS1PrivateFormatter(const CT_AlgInfoType *type, CT_AlgObject *obj);
CT_Handler *CT_NewPKCS1PublicFormatter(const CT_AlgInfoType *type, CT_AlgObject *obj);
CT_Handler *CT_NewRSAHandler(const CT_AlgInfoType *type, CT_AlgObject *obj);
extern const CT_CipherClass CT_CipherHandlerClass;
extern const CT_DigestClass CT_DigestHandlerClass;

// Shared info-type routines.
uint32_t CT_AddInfoNone(const CT_AlgInfoType *type, CT_AlgObject *obj, const void *info);
uint32_t CT_DeriveNone(const CT_AlgInfoType *type, void **out, CT_AlgObject *obj);

// Types and records defined by the algorithm modules, named for the choosers
// and for modules that build on them.
extern const CT_AlgInfoType CT_TypeMD2, CT_TypeMD5, CT_TypeSHA1;
extern const CT_AlgInfoType CT_TypeDESCBC, CT_TypeRC2CBC, CT_TypeRC4;
extern const CT_AlgInfoType CT_TypeRSARawPrivate, CT_TypeRSARawPublic;
extern const CT_AlgInfoType CT_TypePKCS1Private, CT_TypePKCS1Public;
extern const CT_AlgInfoType CT_TypeMD2WithRSA, CT_TypeMD5WithRSA, CT_TypeSHA1WithRSA;
extern const CT_AlgInfoType CT_TypeRSAKeyPairGen, CT_TypeMD5Random;
extern const CT_AlgInfoType CT_TypeMD2Id, CT_TypeMD5Id, CT_TypeSHA1Id;
extern const CT_KeyInfoType CT_KeyTypeBytes, CT_KeyTypeDES, CT_KeyTypeDESMethod;
extern const CT_KeyInfoType CT_KeyTypeRSAPublic, CT_KeyTypeRSAPrivateCRT, CT_KeyTypeRSAPrivate;
extern const CT_MethodRecord CT_RecMD2, CT_RecMD5, CT_RecSHA1;
extern const CT_MethodRecord CT_RecDESEncrypt, CT_RecDESDecrypt;
extern const CT_MethodRecord CT_RecRC2Encrypt, CT_RecRC2Decrypt;
extern const CT_MethodRecord CT_RecRC4Encrypt, CT_RecRC4Decrypt;
extern const CT_MethodRecord CT_RecRSAKeyGen, CT_RecRSAPublicEncrypt, CT_RecRSAPublicDecrypt;
extern const CT_MethodRecord CT_RecRSAPrivateEncrypt, CT_RecRSAPrivateDecrypt;
extern const CT_MethodRecord CT_RecMD5Random;

// Plain digest routines (no objects), used inside the toolkit where a
// digest is a means, not the operation: the random generator and the
// padded DES contexts.
struct CT_MD5Context {
  uint32_t state[4];
  uint32_t bitsLow, bitsHigh;
  unsigned char buffer[64];
};
struct CT_SHA1Context {
  uint32_t state[5];
  uint32_t bytesHigh, bytesLow;
  unsigned char buffer[64];
};
struct CT_MD2Context {
  unsigned char state[16];
  unsigned char checksum[16];
  uint32_t count;
  unsigned char buffer[16];
};
void CT_MD5Init(CT_MD5Context *c);
void CT_MD5Update(CT_MD5Context *c, const unsigned char *data, uint32_t len);
void CT_MD5Final(CT_MD5Context *c, unsigned char out[16]);  // re-initialises
void CT_SHA1Init(CT_SHA1Context *c);
void CT_SHA1Update(CT_SHA1Context *c, const unsigned char *data, uint32_t len);
void CT_SHA1Final(CT_SHA1Context *c, unsigned char out[20]);  // re-initialises
void CT_MD2Init(CT_MD2Context *c);
void CT_MD2Update(CT_MD2Context *c, const unsigned char *data, uint32_t len);
void CT_MD2Final(CT_MD2Context *c, unsigned char out[16]);  // zeroes the context

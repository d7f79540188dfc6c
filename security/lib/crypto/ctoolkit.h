// The cryptographic toolkit as its callers see it: algorithm and key objects,
// the info-type access functions, the generic operations (digest, cipher,
// sign and verify, key pairs, random bytes), the memory routines and the
// toolkit result codes. Callers never reach an algorithm directly; they pass
// a chooser (see cthandler.h) to every init. No global mutable state lives
// here: serialising shared objects is the caller's business (secport.h).
#pragma once

#include <cstddef>
#include <cstdint>

// Toolkit results (0 is success).
constexpr uint32_t CT_OK = 0;
constexpr uint32_t CT_ERR_ALG_SET = 512;          // the object already has an algorithm
constexpr uint32_t CT_ERR_BAD_ALG_INFO = 513;     // bad algorithm info
constexpr uint32_t CT_ERR_NOT_INITIALISED = 514;  // the operation needs an init first
constexpr uint32_t CT_ERR_NO_ALG = 515;           // no algorithm set on the object
constexpr uint32_t CT_ERR_ALG_OBJECT = 516;       // not a live algorithm object
constexpr uint32_t CT_ERR_WRONG_KIND = 517;       // handler of another class, wrong info kind
constexpr uint32_t CT_ERR_NO_MEMORY = 518;
constexpr uint32_t CT_ERR_CANCELLED = 519;        // surrender callback said stop
constexpr uint32_t CT_ERR_INTERNAL = 520;
constexpr uint32_t CT_ERR_EXPONENT_EVEN = 521;
constexpr uint32_t CT_ERR_EXPONENT_LEN = 522;
constexpr uint32_t CT_ERR_BAD_DATA = 524;
constexpr uint32_t CT_ERR_INPUT_LEN = 525;
constexpr uint32_t CT_ERR_KEY_SET = 526;          // the key object already holds a key
constexpr uint32_t CT_ERR_INTERNAL_13 = 527;
constexpr uint32_t CT_ERR_RC4_KEY_LEN = 528;
constexpr uint32_t CT_ERR_NO_KEY = 529;           // the key object holds no key
constexpr uint32_t CT_ERR_KEY_OBJECT = 530;       // not a live key object
constexpr uint32_t CT_ERR_KEY_TYPE_TO_ALG = 531;  // key info type given to CT_SetAlgInfo
constexpr uint32_t CT_ERR_SIZE = 533;             // a size out of range
constexpr uint32_t CT_ERR_STATE = 534;            // not allowed in the current state
constexpr uint32_t CT_ERR_NO_INFO = 535;          // info missing or unsupported
constexpr uint32_t CT_ERR_OUTPUT_LEN = 536;       // output buffer too small
constexpr uint32_t CT_ERR_ASN1_LEN = 537;         // ASN.1 element longer than 32767 bytes
constexpr uint32_t CT_ERR_RANDOM_INIT = 538;      // random object not initialised
constexpr uint32_t CT_ERR_RANDOM_OBJECT = 539;    // not a live random object
constexpr uint32_t CT_ERR_VERIFY = 540;           // the signature does not verify
constexpr uint32_t CT_ERR_INFO_FORM = 541;        // info not available in that form
constexpr uint32_t CT_ERR_KEY_INFO = 542;         // key component missing or wrong
constexpr uint32_t CT_ERR_NO_METHOD = 545;        // no record of the chooser fits

// A byte string: pointer and unsigned 32-bit length.
struct CT_Item {
  unsigned char *data;
  uint32_t len;
};

// Algorithm and key info records handed to CT_SetAlgInfo / CT_SetKeyInfo.
struct CT_RC2CBCInfo {
  uint32_t effectiveBits;
  unsigned char *iv;  // 8 bytes
};
struct CT_RSAKeyGenInfo {
  uint32_t modulusBits;
  CT_Item publicExponent;
};
struct CT_RSAPublicKey {
  CT_Item modulus;
  CT_Item publicExponent;
};
struct CT_RSAPrivateCRTKey {
  CT_Item modulus;
  CT_Item publicExponent;
  CT_Item privateExponent;
  CT_Item prime1;
  CT_Item prime2;
  CT_Item exponent1;    // d mod (p - 1)
  CT_Item exponent2;    // d mod (q - 1)
  CT_Item coefficient;  // q^-1 mod p
};

// Long operations call the callback with the handle; nonzero cancels (519).
struct CT_Surrender {
  int (*callback)(void *handle);
  void *handle;
};

struct CT_AlgObject;
struct CT_KeyObject;
struct CT_MethodRecord;
using CT_Chooser = const CT_MethodRecord *const *;

// Info-type access function: stores the type object and returns 0 for an
// algorithm info type, 1 for a key info type.
using CT_InfoTypeFn = int (*)(const void **type);

int CT_AlgMD2(const void **type);
int CT_AlgMD5(const void **type);
int CT_AlgSHA1(const void **type);
int CT_AlgDESCBC(const void **type);
int CT_AlgRC2CBC(const void **type);
int CT_AlgRC4(const void **type);
int CT_AlgRSAKeyPairGen(const void **type);
int CT_AlgPKCS1RSAPrivate(const void **type);
int CT_AlgPKCS1RSAPublic(const void **type);
int CT_AlgMD2WithRSA(const void **type);
int CT_AlgMD5WithRSA(const void **type);
int CT_AlgSHA1WithRSA(const void **type);
int CT_AlgMD5Random(const void **type);
int CT_KeyBytes(const void **type);
int CT_KeyDES(const void **type);
int CT_KeyRSAPublic(const void **type);
int CT_KeyRSAPrivateCRT(const void **type);

// The system's choosers (constant, NULL-terminated lists of method records).
extern const CT_MethodRecord *const CT_KeyChooser[];
extern const CT_MethodRecord *const CT_PasswordChooser[];
extern const CT_MethodRecord *const CT_RandomChooser[];
extern const CT_MethodRecord *const CT_DigestChooser[];
extern const CT_MethodRecord *const CT_DESChooser[];
extern const CT_MethodRecord *const CT_RC2Chooser[];
extern const CT_MethodRecord *const CT_RC4Chooser[];

// Memory routines used by all toolkit code.
void *CT_Malloc(uint32_t count);
void *CT_Realloc(void *block, uint32_t count);
void CT_Free(void *block);
void CT_MemCpy(void *dst, const void *src, uint32_t count);
void CT_MemMove(void *dst, const void *src, uint32_t count);
void CT_MemSet(void *block, int value, uint32_t count);
int CT_MemCmp(const void *a, const void *b, uint32_t count);
int CT_StrCmp(const char *a, const char *b);
uint32_t CT_StrLen(const char *text);
// Zero fill that the optimiser may not drop (key material before release).
void CT_Wipe(void *block, size_t count);

// Objects.
uint32_t CT_CreateAlgObject(CT_AlgObject **out);
void CT_DestroyAlgObject(CT_AlgObject **cell);
uint32_t CT_SetAlgInfo(CT_AlgObject *obj, CT_InfoTypeFn type, const void *info);
uint32_t CT_CheckAlgObject(const CT_AlgObject *obj);
uint32_t CT_CreateKeyObject(CT_KeyObject **out);
void CT_DestroyKeyObject(CT_KeyObject **cell);
uint32_t CT_SetKeyInfo(CT_KeyObject *key, CT_InfoTypeFn type, const void *info);
uint32_t CT_GetKeyInfo(void **out, CT_KeyObject *key, CT_InfoTypeFn type);
uint32_t CT_CheckKeyObject(const CT_KeyObject *key);

// Operations.
uint32_t CT_GenerateInit(CT_AlgObject *obj, CT_Chooser chooser, CT_Surrender *surrender);
uint32_t CT_GenerateKeypair(CT_AlgObject *obj, CT_KeyObject *publicKey, CT_KeyObject *privateKey,
                            CT_AlgObject *random, CT_Surrender *surrender);
uint32_t CT_EncryptInit(CT_AlgObject *obj, CT_KeyObject *key, CT_Chooser chooser,
                        CT_Surrender *surrender);
uint32_t CT_DecryptInit(CT_AlgObject *obj, CT_KeyObject *key, CT_Chooser chooser,
                        CT_Surrender *surrender);
uint32_t CT_EncryptUpdate(CT_AlgObject *obj, unsigned char *out, uint32_t *outLen, uint32_t outMax,
                          const unsigned char *in, uint32_t inLen, CT_AlgObject *random,
                          CT_Surrender *surrender);
uint32_t CT_DecryptUpdate(CT_AlgObject *obj, unsigned char *out, uint32_t *outLen, uint32_t outMax,
                          const unsigned char *in, uint32_t inLen, CT_AlgObject *random,
                          CT_Surrender *surrender);
uint32_t CT_EncryptFinal(CT_AlgObject *obj, unsigned char *out, uint32_t *outLen, uint32_t outMax,
                         CT_AlgObject *random, CT_Surrender *surrender);
uint32_t CT_DecryptFinal(CT_AlgObject *obj, unsigned char *out, uint32_t *outLen, uint32_t outMax,
                         CT_AlgObject *random, CT_Surrender *surrender);
uint32_t CT_SignInit(CT_AlgObject *obj, CT_KeyObject *key, CT_Chooser chooser,
                     CT_Surrender *surrender);
uint32_t CT_VerifyInit(CT_AlgObject *obj, CT_KeyObject *key, CT_Chooser chooser,
                       CT_Surrender *surrender);
uint32_t CT_SignUpdate(CT_AlgObject *obj, const unsigned char *data, uint32_t len,
                       CT_Surrender *surrender);
uint32_t CT_VerifyUpdate(CT_AlgObject *obj, const unsigned char *data, uint32_t len,
                         CT_Surrender *surrender);
uint32_t CT_SignFinal(CT_AlgObject *obj, unsigned char *sig, uint32_t *sigLen, uint32_t sigMax,
                      CT_AlgObject *random, CT_Surrender *surrender);
uint32_t CT_VerifyFinal(CT_AlgObject *obj, const unsigned char *sig, uint32_t sigLen,
                        CT_AlgObject *random, CT_Surrender *surrender);
uint32_t CT_DigestInit(CT_AlgObject *obj, CT_KeyObject *key, CT_Chooser chooser,
                       CT_Surrender *surrender);
uint32_t CT_DigestUpdate(CT_AlgObject *obj, const unsigned char *data, uint32_t len,
                         CT_Surrender *surrender);
uint32_t CT_DigestFinal(CT_AlgObject *obj, unsigned char *out, uint32_t *outLen, uint32_t outMax,
                        CT_Surrender *surrender);
uint32_t CT_RandomInit(CT_AlgObject *obj, CT_Chooser chooser, CT_Surrender *surrender);
uint32_t CT_RandomUpdate(CT_AlgObject *obj, const unsigned char *seed, uint32_t len,
                         CT_Surrender *surrender);
uint32_t CT_GenerateRandomBytes(CT_AlgObject *obj, unsigned char *out, uint32_t count,
                                CT_Surrender *surrender);

// Result mapping: method (internal) results to toolkit codes, and
// large-integer results to internal results.
uint32_t CT_MapError(uint32_t internal);
uint32_t MP_MapError(uint32_t mpResult);

// PKCS #1 key operations: RSA keys held in key cells, key-pair generation,
// public keys from numbers or from a private key, PKCS #1 DER forms of keys,
// the four PKCS #1 v1.5 block operations, and signing and verifying with MD2,
// MD5 or SHA-1 with RSA. Every toolkit call runs under the toolkit lock.
#pragma once

#include <cstdint>

struct CT_KeyObject;
struct CT_RSAPrivateCRTKey;

// A key cell: one toolkit RSA key object. Made and destroyed only here.
struct PKCS1_KeyCell {
  CT_KeyObject *key;
};

// Signature kinds.
constexpr int PKCS1_SIG_MD2 = 1;
constexpr int PKCS1_SIG_MD5 = 2;
constexpr int PKCS1_SIG_SHA1 = 3;

// Largest modulus generated here, in bits.
constexpr int PKCS1_MAX_GENERATED_BITS = 512;

PKCS1_KeyCell *PKCS1_CreatePrivateKeyBySize(void *random, int bits);
PKCS1_KeyCell *PKCS1_MakePublicKey(const uint8_t *modulus, uint32_t modulusLen,
                                   const uint8_t *exponent, uint32_t exponentLen);
// A private key cell from the eight RSAPrivateKey integers; NULL on failure.
PKCS1_KeyCell *PKCS1_MakePrivateKey(const CT_RSAPrivateCRTKey *info);
PKCS1_KeyCell *PKCS1_PublicFromPrivate(PKCS1_KeyCell *privateKey);
void PKCS1_DestroyKey(PKCS1_KeyCell *cell);
int PKCS1_PrivateKeyBits(PKCS1_KeyCell *cell);
int PKCS1_PublicKeyBits(PKCS1_KeyCell *cell);

// RSAPrivateKey / RSAPublicKey DER: 0 with a new buffer, -1 on failure.
int PKCS1_EncodePrivateKey(uint8_t **der, uint32_t *derLen, PKCS1_KeyCell *cell);
int PKCS1_EncodePublicKey(uint8_t **der, uint32_t *derLen, PKCS1_KeyCell *cell);

// Block operations. out must hold the modulus length; *outLen is 0 on
// failure. Encryption input is at most the modulus length minus 11.
void PKCS1_PublicEncrypt(PKCS1_KeyCell *cell, uint8_t *out, uint32_t *outLen, const uint8_t *in,
                         uint32_t inLen, int spare);
void PKCS1_PrivateEncrypt(PKCS1_KeyCell *cell, uint8_t *out, uint32_t *outLen, const uint8_t *in,
                          uint32_t inLen, int spare);
void PKCS1_PrivateDecrypt(PKCS1_KeyCell *cell, uint8_t *out, uint32_t *outLen, const uint8_t *in,
                          uint32_t inLen);
void PKCS1_PublicDecrypt(PKCS1_KeyCell *cell, uint8_t *out, uint32_t *outLen, const uint8_t *in,
                         uint32_t inLen);
// The private-key operation alone: the whole encryption block, padding
// included (modulus length bytes into out), for callers that read the
// padding themselves; inLen must be the modulus length. *outLen 0 on failure.
void PKCS1_PrivateDecryptBlock(PKCS1_KeyCell *cell, uint8_t *out, uint32_t *outLen, const uint8_t *in,
                               uint32_t inLen);

// A new signature buffer of the modulus length (NULL and 0 on failure).
void PKCS1_Sign(int kind, uint8_t **sig, uint32_t *sigLen, const uint8_t *data, uint32_t dataLen,
                PKCS1_KeyCell *cell);
// 0 when the signature verifies, -1 otherwise.
int PKCS1_Verify(int kind, const uint8_t *data, uint32_t dataLen, const uint8_t *sig,
                 uint32_t sigLen, PKCS1_KeyCell *cell);

// PKCS #8 encrypted private keys: an RSA private key cell to and from an
// EncryptedPrivateKeyInfo under pbeWithMD2AndDES-CBC (8-byte random salt,
// 3 iterations) with the key ring password. Decoding never says why it
// failed, and every intermediate secret is wiped.
#pragma once

#include <cstdint>

struct PKCS1_KeyCell;

constexpr int32_t PKCS8_ITERATIONS = 3;

// 0 with a new DER buffer, -1 (NULL, 0) when the key could not be encoded.
int PKCS8_EncodePrivateKey(uint8_t **der, uint32_t *derLen, const char *password,
                           PKCS1_KeyCell *key);
// A new private key cell, or NULL when the data is not such a key or the
// password is wrong.
PKCS1_KeyCell *PKCS8_DecodePrivateKey(const uint8_t *der, uint32_t derLen, const char *password);

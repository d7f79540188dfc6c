// Password-based encryption (PKCS #5 v1.5): key and vector from an iterated
// digest of password and salt, DES-CBC with n bytes of value n as padding.
// The direct routines here do it with MD2 for PKCS #8; the toolkit algorithm
// CT_AlgPBEWithMD5DESCBC does it with MD5 for the key ring's records.
#pragma once

#include <cstdint>

constexpr uint32_t PBE_SALT_SIZE = 8;
constexpr uint32_t PBE_BLOCK_SIZE = 8;

// The key record of the direct routines (28 bytes, wiped when freed).
struct PBE_Key {
  uint8_t key[8];
  uint8_t salt[8];
  uint8_t iv[8];
  int32_t count;
};
static_assert(sizeof(PBE_Key) == 28, "PBE key record is 28 bytes");

// A new record with key and vector derived with MD2 (count rounds), or NULL
// for a count below 1, a NULL argument or no memory.
PBE_Key *PBE_MD2DeriveKey(const char *password, const uint8_t *salt, int32_t count);
void PBE_FreeKey(PBE_Key *key);
// out must hold plainLen + 8 bytes; *outLen = (plainLen + 8) rounded down to
// a multiple of 8. 0, or -1 (and *outLen 0) when the cipher failed.
int PBE_EncryptDESCBC(PBE_Key *key, const uint8_t *plain, uint32_t *outLen, uint8_t *out,
                      uint32_t plainLen);
// out must hold cipherLen bytes; *outLen = cipherLen minus the padding
// count. -1 (and *outLen 0) for a ciphertext that is not whole blocks or a
// padding count of 0, above 8 or above the data: a failed decryption.
int PBE_DecryptDESCBC(PBE_Key *key, uint8_t *out, uint32_t *outLen, const uint8_t *cipher,
                      uint32_t cipherLen);
// DER SEQUENCE { OCTET STRING salt, INTEGER count }; 0 or -1.
int PBE_EncodeParams(const PBE_Key *key, uint8_t **der, uint32_t *derLen);

// The toolkit algorithm pbeWithMD5AndDES-CBC. Algorithm info: salt and count.
struct CT_PBEInfo {
  unsigned char *salt;  // 8 bytes
  uint32_t iterations;
};
int CT_AlgPBEWithMD5DESCBC(const void **type);

// PKCS #7 content inspection: a read-only walk of the outer layers of a
// ContentInfo that copies its content type and tells where the encrypted
// content lies, which bulk cipher protects it with which IV, how many
// effective key bits that cipher has and how large the recipients' RSA keys
// are. It decrypts nothing and checks no signature.
#pragma once

#include <cstdint>

struct PKCS7_CipherInfo {
  uint32_t contentLength;   // the whole encryptedContent element, header included
  uint32_t contentOffset;   // its content octets, from the start of the inspected data
  uint32_t cipher;          // PKCS7_CIPHER_*
  uint32_t effectiveBits;   // 56 for DES; RC2's effective key bits
  uint32_t recipientBits;   // largest recipient key: 8 x its encryptedKey's length
  uint32_t ivFirst;         // IV bytes 1 to 4, in memory order
  uint32_t ivSecond;        // IV bytes 5 to 8
};
static_assert(sizeof(PKCS7_CipherInfo) == 7 * 4, "seven 32-bit fields");

constexpr uint32_t PKCS7_CIPHER_OTHER = 0;
constexpr uint32_t PKCS7_CIPHER_DES_CBC = 1;
constexpr uint32_t PKCS7_CIPHER_RC2_CBC = 2;

constexpr int PKCS7_INCOMPLETE = -2;  // short or missing part: read more and try again
constexpr int PKCS7_MALFORMED = -3;
constexpr int PKCS7_NO_RECORD = -1;   // no place for a record, or no memory
constexpr int PKCS7_MAX_RECIPIENTS = 10;

// 0, 1 or 2 (2: a recipient key above 512 bits or more than 40 effective
// key bits), or a failure code above. The content type is a heap copy of
// its OID element; the records are new and the caller's, also on failure.
int PKCS7_Inspect(uint8_t **contentType, uint32_t *contentTypeLen, const uint8_t *data, uint32_t len,
                  PKCS7_CipherInfo **record1, PKCS7_CipherInfo **record2);

int PKCS7_EnvelopedData(const uint8_t *elem, uint32_t len, PKCS7_CipherInfo *record, const uint8_t *dataStart);
int PKCS7_SignedAndEnvelopedData(const uint8_t *elem, uint32_t len, PKCS7_CipherInfo *record,
                                 const uint8_t *dataStart);
int PKCS7_EncryptedData(const uint8_t *elem, uint32_t len, PKCS7_CipherInfo *record, const uint8_t *dataStart);
int PKCS7_RecipientKeyBits(const uint8_t *set, uint32_t len, PKCS7_CipherInfo *record);
int PKCS7_ContentCipher(const uint8_t *algId, uint32_t len, PKCS7_CipherInfo *record);
// RC2's effective key bits for a parameter version (RFC 2268); 0 when none.
uint32_t PKCS7_RC2EffectiveBits(int32_t version);

// Certificate and name builders: checks and DER encodings of name
// attributes, Names, validity periods, public-key information, the
// to-be-signed part and the signed X.509 version 1 certificate, plus the
// serial numbers they carry and the exported console password prompt.
// Every builder returns a new heap buffer (NULL, 0 when memory ran out).
#pragma once

#include <cstdint>
#include <ctime>

struct PKCS1_KeyCell;

// String types of attribute values (their DER tags).
constexpr int S_PRINTABLE_STRING = 19;
constexpr int S_T61_STRING = 20;
// S_CheckDNString's allowance that admits a T61String.
constexpr int S_ALLOW_T61 = 256;

// The seven attributes of a built Name, in the order they are encoded.
constexpr int S_NAME_COUNTRY = 0;
constexpr int S_NAME_STATE = 1;
constexpr int S_NAME_LOCALITY = 2;
constexpr int S_NAME_ORGANIZATION = 3;
constexpr int S_NAME_UNIT = 4;
constexpr int S_NAME_COMMON = 5;
constexpr int S_NAME_POSTAL = 6;
constexpr int S_NAME_FIELDS = 7;

struct S_NameField {
  const char *text;  // NULL: the attribute is left out
  int tag;           // S_PRINTABLE_STRING or S_T61_STRING
};

// The last content byte of each attribute's OID (2.5.4.x) and the label the
// checks use, in the order above.
extern const uint8_t S_NAME_OID_LAST[S_NAME_FIELDS];
extern const char *const S_NAME_LABEL[S_NAME_FIELDS];

// A heap copy of the password typed at the console (S_PromptPassword); the
// prompt's own buffer is wiped before this returns. NULL when none.
char *S_GetPassword(const char *prompt);

int S_IsPrintable(const char *text, uint32_t len);
// 19 (printable, length in range), 20 (in range, not printable, allowance
// 256), else 0. The label only names the attribute.
int S_CheckDNString(const char *text, const char *label, int allowance, uint32_t minLen,
                    uint32_t maxLen);

void S_EncodeRDN(uint8_t **out, uint32_t *outLen, const uint8_t *oid, uint32_t oidLen, int tag,
                 const char *text);
void S_EncodeName(uint8_t **out, uint32_t *outLen, const S_NameField fields[S_NAME_FIELDS]);
// notBefore one day before now; notAfter days after now, or 366 days after
// notBefore for 0 days. Times before 2050 are UTCTime, later ones
// GeneralizedTime, both with seconds.
void S_EncodeValidity(uint8_t **out, uint32_t *outLen, time_t now, uint32_t days);
void S_PublicKeyInfo(uint8_t **out, uint32_t *outLen, PKCS1_KeyCell *publicKey);
void S_PublicKeyInfoFromPrivate(uint8_t **out, uint32_t *outLen, PKCS1_KeyCell *privateKey);
// The serial is written as a positive INTEGER.
void S_EncodeTBSCertificate(uint8_t **out, uint32_t *outLen, uint32_t serial, const uint8_t *issuer,
                            uint32_t issuerLen, const uint8_t *validity, uint32_t validityLen,
                            const uint8_t *subject, uint32_t subjectLen, const uint8_t *publicKeyInfo,
                            uint32_t publicKeyInfoLen);
// Signed with MD2 with RSA; NULL when signing failed.
void S_SignCertificate(uint8_t **out, uint32_t *outLen, const uint8_t *tbs, uint32_t tbsLen,
                       PKCS1_KeyCell *privateKey);
// The next serial number for certificates of this issuer: the time in
// seconds, or one more than the last one given for the issuer when that is
// not later; never 0, never repeated within the process.
uint32_t S_NextSerial(const uint8_t *issuer, uint32_t issuerLen, time_t now);

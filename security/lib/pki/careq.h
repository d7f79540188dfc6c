// Request verification and the signing key: loading the certificate
// authority's key and certificate from a key ring, taking apart and checking
// PKCS #10 requests, self-signed request certificates and a browser's
// SignedPublicKeyAndChallenge (SPKAC), and checking the name fields that come
// with an SPKAC. Printed messages go to standard error; the Java road gets
// them through a per-call error text instead.
#pragma once

#include <cstdint>

struct PKCS1_KeyCell;

constexpr int CAREQ_MALFORMED = -15;
constexpr int CAREQ_BAD_SIGNATURE = -14;
constexpr int CAREQ_NO_MEMORY = -20;
constexpr int CAREQ_FIELD_REJECTED = 9;

// The signature algorithms accepted in requests (PKCS #1 signature kinds).
constexpr uint8_t CAREQ_MD2_WITH_RSA[15] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                            0xF7, 0x0D, 0x01, 0x01, 0x02, 0x05, 0x00};
constexpr uint8_t CAREQ_MD5_WITH_RSA[15] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                            0xF7, 0x0D, 0x01, 0x01, 0x04, 0x05, 0x00};

// The private key of the first entry holding an encrypted private key, a
// chain and the trusted-root flag. A NULL password takes the stash file's,
// and when that is wrong or missing asks once at the console unless
// mayPrompt is false (then the road fails with message 14).
PKCS1_KeyCell *LoadSigningKey(const char *keyRing, const char *password, uint8_t **caCert,
                              uint32_t *caCertLen, uint8_t **issuer, uint32_t *issuerLen,
                              bool mayPrompt = true);
int ParseCertRequestInfo(const uint8_t *req, uint32_t len, const uint8_t **subject,
                         uint32_t *subjectLen, const uint8_t **publicKeyInfo, uint32_t *publicKeyInfoLen);
int VerifyCertRequest(const uint8_t *req, uint32_t len);
PKCS1_KeyCell *CheckSelfSignedCert(const uint8_t *cert, uint32_t len, uint8_t **subject,
                                   uint32_t *subjectLen);
int SignatureKind(const uint8_t *algId, uint32_t len);
// *publicKeyInfo is a new heap copy.
int ParseSPKAC(const char *text, uint32_t len, uint8_t **publicKeyInfo, uint32_t *publicKeyInfoLen);

// The name fields of a client certificate: text in, string tag out.
struct CA_ClientField {
  const char *text;  // NULL or empty: absent
  int tag;
};
struct CA_ClientFields {
  CA_ClientField commonName, organization, unit, locality, state, postalCode, country;
};
int CheckClientCertFields(const char *spkac, uint32_t spkacLen, uint8_t **publicKeyInfo,
                          uint32_t *publicKeyInfoLen, CA_ClientFields *fields, const char **errorText);

// X.509 certificates: takes a DER certificate apart into its fields, reads
// its names and validity period, encodes and decodes the subject public key
// and builds the CertInfo summary of a peer certificate. Certificates come
// from peers: every length and tag is checked against the bytes given.
#pragma once

#include <cstdint>
#include <ctime>

#include "x509name.h"

struct PKCS1_KeyCell;

// Result codes.
constexpr int X509_OK = 0;
constexpr int X509_NOT_VALID_NOW = 1;   // outside the validity period
constexpr int X509_MISSING = -1;        // an element that must be present is missing
constexpr int X509_MALFORMED = -15;     // malformed, or unknown signature algorithm
constexpr int X509_NO_MEMORY = -20;     // memory exhausted while copying a field
constexpr int X509_SUMMARY_NO_MEMORY = 5;

// A field the parsers copy out. Set length to any non-zero value to ask for
// the field; it comes back as a new heap copy (caller frees), or NULL with
// length -1 when the optional element is absent. Length 0 means not wanted.
struct X509_Field {
  uint8_t *data;
  int32_t length;
};

// The fields of a certificate in order; X509_ParseCertBody fills version to
// extensions.
struct X509_CertFields {
  X509_Field tbs;              // TBSCertificate, whole
  X509_Field version;          // content of the INTEGER inside [0]
  X509_Field serial;           // content of the serialNumber INTEGER
  X509_Field tbsSignatureAlg;  // AlgorithmIdentifier inside the TBSCertificate, whole
  X509_Field issuer;           // Name, whole
  X509_Field validity;         // SEQUENCE, whole
  X509_Field subject;          // Name, whole
  X509_Field publicKeyInfo;    // SubjectPublicKeyInfo, whole
  X509_Field trailing1;        // the three optional trailing elements: content
  X509_Field trailing2;
  X509_Field trailing3;
  X509_Field signatureAlg;     // outer AlgorithmIdentifier, whole
  X509_Field signature;        // BIT STRING content without the unused-bits octet
};

// Asks for every field of a certificate.
void X509_RequestAllFields(X509_CertFields *f);
// Frees every copied field and clears it.
void X509_FreeFields(X509_CertFields *f);

// Certificate summary, allocated zero-filled by the caller, freed with
// FreeCertMemory.
struct CertSummary {
  X509_AttrRecord issuer[X509_MAX_NAME_ATTRS];
  X509_AttrRecord subject[X509_MAX_NAME_ATTRS];
  uintptr_t reserved1;
  char *notBefore;  // the time text as the certificate holds it (UTCTime or GeneralizedTime)
  char *notAfter;
  uintptr_t reserved2[6];
};

// The fifteen-word summary of a peer certificate handed to the secure-socket
// callers. Every text is its own heap block.
struct CertInfo {
  char *certBase64;        // the certificate in base64, no line breaks
  uintptr_t certBase64Len; // length of that text
  char *serial;            // serial number bytes as "%x" joined by ":"
  char *subjectCN, *subjectL, *subjectST, *subjectC, *subjectO, *subjectOU;
  char *issuerCN, *issuerL, *issuerST, *issuerC, *issuerO, *issuerOU;
};
static_assert(sizeof(CertInfo) == 15 * sizeof(void *), "CertInfo is fifteen words");

// Signature algorithm kinds of certificates (same values as PKCS #1 kinds).
int X509_SignatureKind(const uint8_t *algId, uint32_t len);

int X509_ParseCert(const uint8_t *cert, uint32_t len, X509_CertFields *f);
int X509_ParseCertBody(const uint8_t *tbs, uint32_t len, X509_CertFields *f);
int X509_FindSubjectDER(uint8_t **subject, int32_t *subjectLen, const uint8_t *cert, uint32_t len);
int X509_FindValidity(CertSummary *summary, const uint8_t *cert, uint32_t len);
int X509_FindAllSubject(CertSummary *summary, const uint8_t *cert, uint32_t len);
void FreeCertMemory(CertSummary *summary);

// 0 valid now, 1 not valid now, -15 for a malformed certificate or period, 5
// when memory ran out. Only the validity period is read.
int X509_CheckValidity(const uint8_t *cert, uint32_t len);
// The same against a given time (seconds since 1970, UTC).
int X509_CheckValidityAt(const uint8_t *cert, uint32_t len, time_t now);

// Fills info from a peer certificate (all zero when there is none).
int X509_GetCertInfo(const uint8_t *peerCert, uint32_t peerCertLen, CertInfo *info);
void X509_FreeCertInfo(CertInfo *info);

PKCS1_KeyCell *X509_GetPublicKeyFromCert(const uint8_t *cert, uint32_t len);
PKCS1_KeyCell *X509_GetPublicKeyFromTBS(const uint8_t *tbs, uint32_t len);
int X509_CertKeyBits(const uint8_t *cert, uint32_t len);
int X509_EncodePublicKeyInfo(uint8_t **der, uint32_t *derLen, PKCS1_KeyCell *key);
int X509_DecodePublicKeyInfo(const uint8_t *spki, uint32_t len, const uint8_t **modulus,
                             uint32_t *modulusLen, const uint8_t **exponent, uint32_t *exponentLen);

// The authority kinds of X509_Constraints: an authority carries
// basicConstraints with cA TRUE and, when it carries key usage,
// keyCertSign in it. A certificate without any extensions (the version 1
// form) can say neither; everything else counts as an end entity.
constexpr int X509_AUTHORITY = 1;
constexpr int X509_NO_EXTENSIONS = 0;
constexpr int X509_END_ENTITY = -1;

// What a path check reads from a TBSCertificate's extensions: the
// authority kind; the pathLenConstraint of an authority (the most
// intermediate authorities that may follow it towards the end entity; -1
// for none); whether it carries a critical extension other than
// basicConstraints, key usage and name constraints, the only ones whose
// meaning is enforced (a critical subjectAltName is one of those left
// unread); and, pointing into the TBSCertificate given, the values inside
// the OCTET STRINGs of nameConstraints and subjectAltName (NULL and 0 when
// absent), which the name-constraint check reads.
struct X509_Constraints {
  int kind;
  int32_t pathLen;
  bool unprocessedCritical;
  const uint8_t *nameConstraints;
  uint32_t nameConstraintsLen;
  const uint8_t *altNames;
  uint32_t altNamesLen;
};
// X509_OK, or X509_MALFORMED when the extensions cannot be read or one of
// them occurs twice (the result then says end entity, no limit).
int X509_ReadConstraints(const uint8_t *tbs, uint32_t len, X509_Constraints *out);

// 0 when the certificate's signature verifies with the issuer's public key,
// -15 for an unknown or mismatched signature algorithm or a bad signature.
int X509_CheckSignature(const uint8_t *cert, uint32_t len, PKCS1_KeyCell *issuerKey);

// Length octets limited to the short, 0x81 and 0x82 forms: the length, or -1
// when the form is another or the octets are not all within avail.
int32_t X509_GetLength(const uint8_t *p, uint32_t avail, uint32_t *numOctets);
int X509_SkipElement(const uint8_t **cursor, uint32_t *remaining, uint8_t tag);

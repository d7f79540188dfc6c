// PEM certificate-request messages: the line readers the signing command
// uses on its input (a PKCS #10 block or a privacy-enhanced MIC request), the
// whole-text recognisers the Java natives use, and the writers of the
// replies (a certificate block, or a MIC reply carrying the request's MIC
// text back). Readers never close or rewind their stream; every heap result
// is the caller's to free.
#pragma once

#include <cstdint>
#include <cstdio>

// Kinds given by PEM_ReadType.
constexpr int PEMREQ_PKCS10 = 0;
constexpr int PEMREQ_MIC = 1;
constexpr int PEMREQ_CRL = 2;
constexpr int PEMREQ_CRL_RETRIEVAL = 3;
constexpr int PEMREQ_END = -1;
// Kinds given by PEMType.
constexpr int PEMTYPE_PKCS10 = 1;
constexpr int PEMTYPE_MIC = 2;
constexpr int PEMTYPE_CRL_RETRIEVAL = 3;
constexpr int PEMTYPE_CRL = 4;
constexpr int PEMTYPE_OTHER = -1;
// Codes of the request readers.
constexpr int PEMREQ_BAD_BASE64 = 3;  // ReadCertReqBody
constexpr int PEMREQ_BAD_DOMAIN = 2;
constexpr int PEMREQ_BAD_ORIGINATOR = 3;
constexpr int PEMREQ_BAD_MIC_INFO = 4;
constexpr int PEMREQ_NO_CERT = 7;
constexpr int PEMREQ_NO_MIC = 8;
constexpr int PEMREQ_BAD_CERT_BASE64 = 10;

constexpr int PEMREQ_LINE_MAX = 1999;  // characters read of one line

constexpr char PEM_BEGIN_REQUEST[] = "-----BEGIN NEW CERTIFICATE REQUEST-----";
constexpr char PEM_END_REQUEST[] = "-----END NEW CERTIFICATE REQUEST-----";
constexpr char PEM_BEGIN_MESSAGE[] = "-----BEGIN PRIVACY-ENHANCED MESSAGE-----";
constexpr char PEM_END_MESSAGE[] = "-----END PRIVACY-ENHANCED MESSAGE-----";

// For kind 1 the Proc-Type line as read is appended to *procType.
int ReadPEMType(FILE *in, char **procType);
int ReadCertReqBody(uint8_t **der, uint32_t *derLen, FILE *in);
int ReadPEMCertReq(uint8_t **cert, uint32_t *certLen, char **mic, uint32_t *micLen, FILE *in);
int ReadPEMCRLStorage(FILE *in);
int ReadPEMCRLRetrieval(FILE *in);

// *procTypeLine is set to a constant text for kind 2.
int PEMType(const char *text, const char **procTypeLine);
// Sets *errorText (may be NULL) to message 110 when the end line is missing.
int ExtractCertReq(uint8_t **der, uint32_t *derLen, const char *text, const char **errorText);

int WritePEMCert(FILE *out, const uint8_t *cert, uint32_t certLen);
char *PEMCertText(char **out, const uint8_t *cert, uint32_t certLen);
int WritePEMReply(FILE *out, const uint8_t *caCert, uint32_t caCertLen, const uint8_t *cert,
                  uint32_t certLen, const char *mic, const char *procType);
char *PEMReplyText(char **out, const uint8_t *caCert, uint32_t caCertLen, const uint8_t *cert,
                   uint32_t certLen, const char *mic, const char *procType);

// The lenient decoder of request bodies: a failing group ends the data when
// nothing but white space follows it (then 0), else -1. With strict set any
// failing group gives -1.
int PEM_DecodeBody(uint8_t **out, uint32_t *outLen, const char *text, uint32_t textLen, bool strict);

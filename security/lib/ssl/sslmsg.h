// SSL handshake messages of both versions as bytes: builders write a whole
// message (header included) into a new heap buffer, parsers take a received
// message apart into views of its bytes after checking every length against
// the message. No record, key or connection state is touched here.
#pragma once

#include <cstdint>

// SSL 3.0 handshake message types.
constexpr uint8_t SSL3_MT_HELLO_REQUEST = 0;
constexpr uint8_t SSL3_MT_CLIENT_HELLO = 1;
constexpr uint8_t SSL3_MT_SERVER_HELLO = 2;
constexpr uint8_t SSL3_MT_CERTIFICATE = 11;
constexpr uint8_t SSL3_MT_SERVER_KEY_EXCHANGE = 12;
constexpr uint8_t SSL3_MT_CERTIFICATE_REQUEST = 13;
constexpr uint8_t SSL3_MT_SERVER_DONE = 14;
constexpr uint8_t SSL3_MT_CERTIFICATE_VERIFY = 15;
constexpr uint8_t SSL3_MT_CLIENT_KEY_EXCHANGE = 16;
constexpr uint8_t SSL3_MT_FINISHED = 20;

// SSL 2.0 message types.
constexpr uint8_t SSL2_MT_CLIENT_HELLO = 1;
constexpr uint8_t SSL2_MT_CLIENT_MASTER_KEY = 2;
constexpr uint8_t SSL2_MT_CLIENT_FINISHED = 3;
constexpr uint8_t SSL2_MT_SERVER_HELLO = 4;
constexpr uint8_t SSL2_MT_SERVER_VERIFY = 5;
constexpr uint8_t SSL2_MT_SERVER_FINISHED = 6;
constexpr uint8_t SSL2_MT_REQUEST_CERTIFICATE = 7;
constexpr uint8_t SSL2_MT_CLIENT_CERTIFICATE = 8;
constexpr uint16_t SSL2_VERSION = 0x0002;
constexpr uint16_t SSL3_VERSION = 0x0300;
constexpr uint8_t SSL2_CT_X509_CERTIFICATE = 1;
constexpr uint8_t SSL2_AT_MD5_WITH_RSA = 1;
constexpr uint8_t SSL3_CT_RSA_SIGN = 1;

// Fixed sizes and offsets of the formats.
constexpr uint32_t SSL3_MSG_HEADER = 4;            // type, 24-bit length
constexpr uint32_t SSL3_SESSION_ID_MAX = 32;
constexpr uint32_t SSL3_FINISHED_SIZE = 36;
constexpr uint32_t SSL2_CLIENT_HELLO_FIXED = 9;    // type, version, three lengths
constexpr uint32_t SSL2_SERVER_HELLO_FIXED = 11;   // type, hit, cert type, version, three lengths
constexpr uint32_t SSL2_MASTER_KEY_FIXED = 10;     // type, kind, three lengths
constexpr uint32_t SSL2_CLIENT_CERT_FIXED = 6;     // type, cert type, two lengths
constexpr uint32_t SSL2_REQUEST_CERT_FIXED = 2;    // type, authentication type
constexpr uint32_t SSL2_CHALLENGE_MIN = 16;
constexpr uint32_t SSL2_CHALLENGE_MAX = 32;

// A view of bytes inside a message being parsed.
struct SSL_View {
  const uint8_t *data;
  uint32_t len;
};

// A new message: data and length, freed with SSL_FreeMessage.
struct SSL_Message {
  uint8_t *data;
  uint32_t len;
};
void SSL_FreeMessage(SSL_Message *m);

// ---- SSL 3.0 ----

// A handshake message from its type and body.
int SSL3_BuildMessage(SSL_Message *out, uint8_t type, const uint8_t *body, uint32_t bodyLen);
// The body of a whole message (header checked against the length given).
int SSL3_MessageBody(const uint8_t *msg, uint32_t len, uint8_t *type, SSL_View *body);

// The client's hello in SSL 2.0 format (without the record header): version
// 3.0, each suite as {0, high, low}, no session id, the challenge.
int SSL3_BuildV2ClientHello(SSL_Message *out, const uint8_t *suites, uint32_t suitesLen,
                            const uint8_t *challenge, uint32_t challengeLen);

struct SSL3_ClientHello {
  uint16_t version;
  uint8_t random[32];   // a v2-format challenge is right-aligned, zeros on the left
  SSL_View sessionId;
  uint8_t suites[2 * 64];  // suites of the hello, two bytes each, as offered
  uint32_t suitesLen;
  SSL_View compression;   // SSL 3.0 format only
};
// An SSL 3.0 ClientHello body.
int SSL3_ParseClientHello(const uint8_t *body, uint32_t len, SSL3_ClientHello *hello);
// An SSL 2.0-format CLIENT-HELLO (the record's data); SSL 3.0 suites are the
// specs whose first byte is 0 (at most 64 are kept).
int SSL3_ParseV2ClientHello(const uint8_t *msg, uint32_t len, SSL3_ClientHello *hello);

struct SSL3_ServerHello {
  uint16_t version;
  uint8_t random[32];
  SSL_View sessionId;
  uint16_t suite;
  uint8_t compression;
};
int SSL3_BuildServerHello(SSL_Message *out, const SSL3_ServerHello *hello);
int SSL3_ParseServerHello(const uint8_t *body, uint32_t len, SSL3_ServerHello *hello);

// Certificate: a 24-bit list length, then each certificate behind its own
// 24-bit length. The parser hands the certificates out one by one.
int SSL3_BuildCertificate(SSL_Message *out, const SSL_View *certs, uint32_t count);
int SSL3_CertificateCount(const uint8_t *body, uint32_t len);
int SSL3_CertificateAt(const uint8_t *body, uint32_t len, uint32_t index, SSL_View *cert);

struct SSL3_ServerKeyExchange {
  SSL_View modulus, exponent, signature;
  uint32_t paramsLen;  // bytes of modulus and exponent with their lengths (the signed part)
};
int SSL3_BuildServerKeyExchange(SSL_Message *out, const SSL3_ServerKeyExchange *kx);
int SSL3_ParseServerKeyExchange(const uint8_t *body, uint32_t len, SSL3_ServerKeyExchange *kx);

// CertificateRequest: certificate types behind a 1-byte length, the names
// behind a 2-byte total, each behind its own 2-byte length.
int SSL3_BuildCertificateRequest(SSL_Message *out, const uint8_t *types, uint32_t typesLen,
                                 const SSL_View *names, uint32_t count);
int SSL3_ParseCertificateRequest(const uint8_t *body, uint32_t len, SSL_View *types,
                                 SSL_View *names);

// CertificateVerify: the signature behind a 2-byte length.
int SSL3_BuildCertificateVerify(SSL_Message *out, const uint8_t *sig, uint32_t sigLen);
int SSL3_ParseCertificateVerify(const uint8_t *body, uint32_t len, SSL_View *sig);

// ---- SSL 2.0 ----

struct SSL2_ClientHello {
  uint16_t version;
  SSL_View specs, sessionId, challenge;
};
int SSL2_BuildClientHello(SSL_Message *out, const SSL2_ClientHello *hello);
int SSL2_ParseClientHello(const uint8_t *msg, uint32_t len, SSL2_ClientHello *hello);

struct SSL2_ServerHello {
  uint8_t sessionIdHit;
  uint8_t certificateType;
  uint16_t version;
  SSL_View certificate, specs, connectionId;
};
int SSL2_BuildServerHello(SSL_Message *out, const SSL2_ServerHello *hello);
int SSL2_ParseServerHello(const uint8_t *msg, uint32_t len, SSL2_ServerHello *hello);

struct SSL2_ClientMasterKey {
  uint8_t kind[3];
  SSL_View clearKey, encryptedKey, keyArg;
};
int SSL2_BuildClientMasterKey(SSL_Message *out, const SSL2_ClientMasterKey *cmk);
int SSL2_ParseClientMasterKey(const uint8_t *msg, uint32_t len, SSL2_ClientMasterKey *cmk);

struct SSL2_ClientCertificate {
  uint8_t certificateType;
  SSL_View certificate, response;
};
int SSL2_BuildClientCertificate(SSL_Message *out, const SSL2_ClientCertificate *cc);
int SSL2_ParseClientCertificate(const uint8_t *msg, uint32_t len, SSL2_ClientCertificate *cc);

// The messages that are a type byte and one field: SERVER-VERIFY
// (challenge), CLIENT-FINISHED (connection id), SERVER-FINISHED (session id),
// REQUEST-CERTIFICATE (authentication type byte, then the challenge).
int SSL2_BuildSimple(SSL_Message *out, uint8_t type, const uint8_t *field, uint32_t len);

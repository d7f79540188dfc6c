// Certificate trust and the library's own credentials: the trusted-root
// table built from the key ring's root entries, verification of a peer
// certificate up to a trusted root, loading the own certificate and key
// for a connection, the armored PKCS #7 wrapper and the certificate-request
// composer. A self-signed certificate is trusted only when it is itself a
// trusted root. An intermediate signs only when it is an authority
// (basicConstraints cA TRUE, and keyCertSign where key usage is present),
// or, without extensions, when it is itself a trusted root; and it must
// verify up to a trusted root.
#pragma once

#include <cstdint>

struct PKCS1_KeyCell;

// Verification results (beside the parse codes of the certificate reader).
constexpr int X509_NOT_TRUSTED = -14;    // bad signature, or the issuer is not trusted
constexpr int X509_SELF_SIGNED = -18;    // a self-signed certificate that is a trusted root
                                         // (or, on receiving, one whose own key verifies it)
constexpr int X509_ISSUER_NOT_ROOT = -23;  // server side without a key; or verified through an intermediate
constexpr int X509_EXPIRED = -25;        // good signature, not valid at this time

constexpr int X509_ROOT_SLOTS = 11;
constexpr int X509_CHAIN_DEPTH_MAX = 8;  // intermediates followed at most
constexpr int X509_REQUEST_REFUSED = 9;
constexpr int X509_NO_OWN_ENTRY = 9;

// A connection as this module sees it: the SSL engine registers these slots
// so that verification can tell the side and hand over keys. Ownership of
// keys and certificates passes with the calls.
constexpr int X509_SIDE_CLIENT = 0;
constexpr int X509_SIDE_SERVER = 1;
struct X509_ConnectionOps {
  int (*side)(void *connection);
  void (*setPeerKey)(void *connection, PKCS1_KeyCell *key);
  // Installs the own certificate (a heap copy) and private key of a side;
  // NULL and 0 clear them.
  void (*setOwn)(void *connection, int side, uint8_t *cert, uint32_t certLen, PKCS1_KeyCell *key);
};
void X509_SetConnectionOps(const X509_ConnectionOps *ops);

// followingLen: the bytes readable after the certificate (the rest of an
// SSL 3.0 certificate list); only read when intermediateFollows is set.
int X509_VerifyCertificate(void *connection, const uint8_t *cert, uint32_t certLen,
                           int intermediateFollows, uint32_t followingLen = 0);
// The check of a certificate received into a key ring or presented with a
// certificate request, never of a peer: as X509_VerifyCertificate without a
// connection, except that a self-signed certificate that is not a trusted
// root gives X509_SELF_SIGNED when its own key verifies its signature and it
// is valid now (the caller then decides whether to trust it as a root).
int X509_VerifyToReceive(const uint8_t *cert, uint32_t certLen);
int X509_LoadOwnCertAndKey(int mode, const char *password, const char *label, void *connection);

int X509_RebuildRootTable(int flag);
// A new key cell (caller destroys) of the trusted root that issued the
// TBSCertificate, or NULL.
PKCS1_KeyCell *X509_FindRootKey(const uint8_t *tbs, uint32_t len);
// For the filled slots in order: a 2-byte big-endian length, then the
// subject. A new buffer; NULL and 0 when the table is empty.
void X509_ListRootSubjects(uint8_t **out, uint32_t *outLen);

char *Armored_PKCS7_Certs(const uint8_t *cert, uint32_t len);
int Compose_RFC_Cert_Req(const char *country, const char *state, const char *locality,
                         const char *organization, const char *unit, const char *commonName,
                         const char *zipCode, uint8_t **subject, uint32_t *subjectLen,
                         PKCS1_KeyCell *privateKey, uint8_t **request, uint32_t *requestLen,
                         char **text, uint32_t *textLen);

// The loader of the built-in roots (the project's own authorities).
int Get_Hard_ROOTs();

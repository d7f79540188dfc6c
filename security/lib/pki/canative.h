// The certificate-authority operations behind the Java natives: a client
// certificate for a browser's key-generation result, a server certificate
// for a PEM request, and the authority's certificate written to a file.
// Failures give -1 with the catalogue text of the failing step in a per-call
// error text (a constant, never a shared buffer). These roads never prompt
// at the console: a missing or wrong password fails with its message.
#pragma once

#include <cstdint>
#include <string>

#include "careq.h"

struct PKCS1_KeyCell;

constexpr int CANATIVE_FAILED = -1;
constexpr uint32_t CANATIVE_ARMOR_READ_MAX = 8000;
constexpr uint32_t CANATIVE_ARMOR_NAME_MAX = 255;

// The client's name fields as text; NULL or empty leaves one out.
struct CA_ClientRequest {
  const char *commonName, *organization, *unit, *locality, *state, *postalCode, *country;
};

// *out is one line of base64 (heap; the caller frees).
int MakeClientCert(char **out, uint32_t *outLen, const char *keyRing, const char *spkac,
                   uint32_t spkacLen, const CA_ClientRequest *names, const char *password,
                   const char **errorText);
// *out is a certificate block or a MIC reply (heap).
int MakeServerCert(char **out, uint32_t *outLen, const char *keyRing, const char *password,
                   const char *request, int unused, const char **errorText);
int WriteCACert(const char *format, const char *password, const char *keyRing, const char *outputFile,
                const char **errorText);
PKCS1_KeyCell *ReadArmoredSigningKey(const char *armorFile, uint8_t **issuer, uint32_t *issuerLen,
                                     const char *password);

// The armoured key file of a key ring: ARMORKEYFILENAME, else the ring's
// name with the letters after the dot of its first ".kyr" made "pky". Empty
// when there is none (a name without ".kyr", or one too long).
std::string CA_ArmoredKeyFileName(const char *keyRing);
// Whether a file (a client path) can be opened for reading.
bool CA_FileReadable(const char *clientPath);

// Parsers of the S-HTTP header values that carry nonces, certificates, key
// assignments, MAC information and prearranged keys. Results go into the
// request's HTShttpInfo record or into the process-wide registry of key
// assignments. The parsers read the caller's text and never write into it;
// every text they keep is a copy made by the host (word 42).
#pragma once

#include <cstdint>
#include <string_view>

#include "shttpinfo.h"

// One entry of a cipher list: ecipher_enum number and key-size range.
struct CipherEntry {
  int32_t cipher;
  int32_t min;
  int32_t max;
};

constexpr int kKeyAssignNull = 1;     // null key
constexpr int kKeyAssignCiphers = 2;  // key with a cipher list

struct KeyAssign {
  HWord method;     // ekmethod_enum: 1 INBAND, 2 OUTBAND
  char *name;
  HWord lifetime;   // eklifetime_enum: 1 THIS, 2 REPLY
  HWord kind;
  HWord assigned;   // time of the last assignment, seconds since 1970
  void *ciphers;    // host list of CipherEntry, or none
  char *keyText;
};

// The registry holds at most this many names; a further new name is
// refused (a peer cannot make it grow without bound).
constexpr int kKeyAssignLimit = 256;

// The receivers of certificates from a Certificate-Info value.
using ShttpCertAdder = int (*)(const char *data, int length);

extern "C" {
int parseNonce(HTShttpInfo *record, const char *value);
int parseNonceEcho(HTShttpInfo *record, const char *value);
int parseKeyAssign(HTShttpInfo *record, const char *value);
int parseMACInfo(HTShttpInfo *record, const char *value);
int parsePreKeyInfo(HTShttpInfo *record, const char *value);
int parseCipherList(void **list, const char **cursor, char *delimiter);
}

// Certificate-Info: the format field, then the certificates handed to the
// adder of that format. 0 or -9940.
int shparse_certificate_info(const char *value, ShttpCertAdder addPem, ShttpCertAdder addPkcs7);

// The registry entry of a name, or none.
KeyAssign *shparse_find_key_assign(const char *name);
int shparse_key_assign_count();

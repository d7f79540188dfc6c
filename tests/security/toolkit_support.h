// Helpers shared by the security tests: hex conversion, seeded random test
// data, OpenSSL's legacy provider, and short ways to run a toolkit digest or
// cipher over a whole message.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ctoolkit.h"

namespace sectest {

using Bytes = std::vector<unsigned char>;

Bytes fromHex(const std::string &hex);
std::string toHex(const Bytes &bytes);
Bytes ascii(const std::string &text);

// Deterministic random data for a test (seeded per call site).
Bytes randomBytes(std::mt19937 &rng, size_t n);

// Loads OpenSSL's legacy and default providers once (DES, RC2, RC4).
void loadLegacyProvider();

// OpenSSL's run of a whole message through the named cipher ("DES-CBC",
// "RC2-CBC", "RC4"), legacy provider loaded: iv empty for a stream cipher,
// PKCS #5 padding when pad is set, RC2's effective key bits when rc2Bits is
// not 0.
Bytes opensslCipher(const char *name, const Bytes &key, const Bytes &iv, const Bytes &in,
                    bool encrypt, bool pad, int rc2Bits = 0);

// Runs a whole digest through the toolkit with the digest chooser.
Bytes toolkitDigest(CT_InfoTypeFn type, const Bytes &data);

// Runs a whole cipher message through the toolkit: one update, one final.
// Returns the toolkit code of the first failing step in rc.
Bytes toolkitCipher(CT_InfoTypeFn type, const void *algInfo, CT_InfoTypeFn keyType,
                    const void *keyInfo, CT_Chooser chooser, bool encrypt, const Bytes &in,
                    uint32_t *rc);

// An algorithm object, destroyed at the end of the scope.
struct AlgObj {
  CT_AlgObject *obj = nullptr;
  AlgObj() { CT_CreateAlgObject(&obj); }
  ~AlgObj() { CT_DestroyAlgObject(&obj); }
  AlgObj(const AlgObj &) = delete;
  AlgObj &operator=(const AlgObj &) = delete;
};

struct KeyObj {
  CT_KeyObject *key = nullptr;
  KeyObj() { CT_CreateKeyObject(&key); }
  ~KeyObj() { CT_DestroyKeyObject(&key); }
  KeyObj(const KeyObj &) = delete;
  KeyObj &operator=(const KeyObj &) = delete;
};

// A seeded toolkit random object.
struct RandomObj {
  AlgObj alg;
  explicit RandomObj(const std::string &seed = "test seed");
};

}  // namespace sectest

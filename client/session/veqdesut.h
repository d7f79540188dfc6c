// DES utilities: the password digest (a DES-CBC message authentication code
// of the zero-padded data) and the enciphering constants the client shares
// with the server. The constants are settings read once, in this one place,
// with the defaults below; nothing here ever traces a key or a password.
#pragma once

#include "veqdes.h"

#include <cstdint>

struct DesSettings {
  uint8_t chainValue[8];   // chaining value of the challenge and the password change
  uint8_t digestKey[8];    // key of the password digest
  uint8_t digestChain[8];  // chaining value of the password digest
  uint8_t storedChain[8];  // chaining value of the stored password
  int32_t storedModulus;   // modulus of the stored password's key derivation
};

// Settings VLD_DES_CHAIN, VLD_DES_DIGESTKEY, VLD_DES_DIGESTIV and
// VLD_DES_STORECHAIN (16 hex digits each) and VLD_DES_STOREMOD (a positive
// decimal number); a missing or malformed value keeps the default. Read on first use; desReloadSettings reads them again.
[[nodiscard]] const DesSettings &desSettings();
void desReloadSettings();

// The 8-byte digest of length bytes: 0, 109 when length is 0, 102 when
// memory runs out.
[[nodiscard]] int desDigest(DesObject *obj, const uint8_t *data, uint32_t length, uint8_t *out);

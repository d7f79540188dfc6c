// The test server's side of the password enciphering: DES-CBC through
// OpenSSL (legacy provider), the password digest and the shared constants.
// The constants are the server's own copy; their defaults equal the
// client's, and a test that changes one on the client changes it here too.
#pragma once

#include "srvverbs.h"

#include <array>
#include <string>

namespace vldsrv {

using Block = std::array<uint8_t, 8>;

struct DesConstants {
  Block chain{0x56, 0x45, 0x4C, 0x44, 0x43, 0x42, 0x43, 0x31};
  Block digestKey{0x3B, 0x91, 0x5E, 0xC4, 0x07, 0xA2, 0x6D, 0xF8};
  Block digestChain{0xD1, 0x28, 0x7F, 0x63, 0xB5, 0x0C, 0x9A, 0x44};
};

// CBC over whole blocks (residual-block termination for a partial tail, as
// the client does); false when OpenSSL's DES is not available.
bool srvDesCbc(const Block &key, const Block &chain, Bytes &data, bool encipher);
// The 8-byte digest of a password (already upper case and in the wire code page).
Block srvDigest(const DesConstants &k, const std::string &password);
Block srvRandomBlock();

} // namespace vldsrv

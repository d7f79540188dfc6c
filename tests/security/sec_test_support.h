// Helpers for the security tests: a work folder in which the openssl tool
// makes keys and certificates, file helpers, and OpenSSL-side checks used as
// the independent reference.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testsupport.h"

struct PKCS1_KeyCell;

namespace sectool {

using Bytes = std::vector<uint8_t>;

std::string readFile(const std::string &path);
Bytes readBytes(const std::string &path);
void writeBytes(const std::string &path, const Bytes &b);

// Runs a shell command with its output discarded; true when it exited 0.
bool run(const std::string &command);

class Workdir {
 public:
  Workdir();
  std::string file(const std::string &name) const { return dir_.file(name); }
  const std::string &dir() const { return dir_.path(); }
  // Writes <base>.key (PEM), <base>.pem and <base>.der: a self-signed
  // certificate for subject (openssl -subj form) with the digest flag
  // ("-sha1", "-md5") valid for days, names as PrintableString/T61String.
  bool makeSelfSigned(const std::string &base, const std::string &subject, const std::string &digest,
                      int days, int bits = 1024);
  // A private key cell from a PEM key file of this folder.
  PKCS1_KeyCell *loadPrivateKey(const std::string &name) const;
  const std::string &config() const { return config_; }

 private:
  vldtest::TempDir dir_;
  std::string config_;
};

// A private key cell from a PEM private key text.
PKCS1_KeyCell *privateKeyFromPem(const std::string &pem);
// True when OpenSSL verifies sig over data with the certificate's key and
// the named digest.
bool opensslVerify(const std::string &certDer, const char *digest, const Bytes &data, const Bytes &sig);

} // namespace sectool

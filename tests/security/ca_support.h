// Helpers for the certificate authority tests: a key ring on drive C: that
// holds an authority's signing entry (made from an openssl root), requests
// made by the openssl tool, and running the certutil program.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ring_support.h"
#include "testsupport.h"

namespace catest {

using Bytes = ringtest::Bytes;

constexpr char kRing[] = "C:\\ca.kyr";
constexpr char kPassword[] = "ca secret";

class CaRing : public ringtest::KeyDb {
 protected:
  CaRing() : platform_("C=" + root_.path()) {}
  void SetUp() override;

  // Writes ca.kyr with the authority's entry (password kPassword, the given
  // expiry) and, when stash is set, its stash file.
  void writeRing(bool stash = true, uint32_t expiry = 0);
  // A host path in drive C:'s folder.
  std::string hostFile(const std::string &name) const { return root_.file(name); }
  // An openssl request for subject with a new 1024-bit key <base>.key:
  // PEM text; digest as openssl takes it ("-md5", "-sha1").
  std::string opensslRequest(const std::string &base, const std::string &subject,
                             const std::string &digest = "-md5");

  // The base64 of "openssl spkac" for a new key <base>.key (challenge
  // "hello"); extra goes to openssl (a digest option).
  std::string opensslSpkac(const std::string &base, const std::string &extra = "");

  vldtest::TempDir root_;
  vldtest::ScopedPlatform platform_;
  ringtest::Pki pki_;
  Bytes caCert_;
};

// One DER element: the tag, a short or 0x81/0x82 length and the content.
Bytes tlv(uint8_t tag, const Bytes &content);

// The standard output of a shell command; "(failed)" appended when it did
// not exit with 0.
std::string capture(const std::string &command);

// Runs certutil with the arguments and the input; its standard output goes
// to out, standard error to err; returns the exit status (-1: not run).
int runCertutil(const std::string &args, const std::string &input, std::string *out,
                std::string *err);

}  // namespace catest

// Helpers for the key ring and trust tests: a fixture that empties the key
// database around each test, PKCS #8 keys for entries, the parts of a
// certificate, and certificate hierarchies made by the openssl tool.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sec_test_support.h"

struct PKCS1_KeyCell;
struct webdb_entry;

namespace ringtest {

using Bytes = std::vector<uint8_t>;

// The key database starts and ends each test empty, without password.
class KeyDb : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// An EncryptedPrivateKeyInfo of the key under the password.
Bytes encryptKey(PKCS1_KeyCell *key, const char *password);
// The SubjectPublicKeyInfo of a key's public half.
Bytes publicInfo(PKCS1_KeyCell *privateKey);
Bytes subjectOf(const Bytes &cert);
Bytes issuerOf(const Bytes &cert);
Bytes publicInfoOfCert(const Bytes &cert);
Bytes fieldOf(const webdb_entry *e, int field);
std::string labelOf(const webdb_entry *e);
// The labels of the key database in list order.
std::vector<std::string> labels();
// The certificate's subject and key become a trusted root entry.
void trustAsRoot(const Bytes &cert, const char *label);

// Certificates made by the openssl tool in a work folder: <base>.key,
// <base>.pem, <base>.der.
class Pki : public sectool::Workdir {
 public:
  // A self-signed authority (sha1), valid for days.
  bool root(const std::string &base, const std::string &subject, int days = 365);
  // A self-signed authority (sha1) whose extensions are exactly the given
  // openssl extension lines (such as "basicConstraints=critical,CA:true,pathlen:0").
  bool rootWith(const std::string &base, const std::string &subject,
                const std::vector<std::string> &extensions, int days = 365);
  // A certificate for subject signed by the issuer's key; ca makes it an
  // authority; days -1 gives one that has already expired.
  bool issue(const std::string &base, const std::string &subject, const std::string &issuer,
             bool ca, int days = 365, const std::string &digest = "-sha1");
  // The same with the extension lines given as an openssl extension file;
  // empty gives a version 1 certificate without extensions.
  bool issueWith(const std::string &base, const std::string &subject, const std::string &issuer,
                 const std::string &extensions, int days = 365);
  Bytes der(const std::string &base) const { return sectool::readBytes(file(base + ".der")); }
  PKCS1_KeyCell *key(const std::string &base) const { return loadPrivateKey(base + ".key"); }
  // Makes the folder's certificates with make, once per build of the test
  // program and day: every case of a suite runs in a process of its own, and
  // openssl takes seconds for a large hierarchy. The first process to ask
  // makes it under a lock and keeps a copy in the build folder
  // (VLD_TEST_BINARY_DIR) under name, the date (so that certificates valid
  // for days stay as made) and the program's time; the others copy it. Without VLD_TEST_BINARY_DIR it is made here each time.
  // True when make succeeded, or its copy was taken.
  bool shared(const std::string &name, const std::function<bool(Pki &)> &make);

 private:
  bool issueSigned(const std::string &base, const std::string &subject, const std::string &issuer,
                   const std::string &extensions, int days, const std::string &digest);
  int serial_ = 100;
};

// An SSL 3.0 certificate list: each certificate after a 3-byte length.
Bytes certList(const std::vector<Bytes> &certs);

}  // namespace ringtest

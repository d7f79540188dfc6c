// Helpers for the SSL socket library tests (see plox_support.h).
#include "plox_support.h"

#include <gtest/gtest.h>

#include "pkcs1.h"
#include "ring_support.h"
#include "webdb.h"
#include "keyring.h"
#include "x509trust.h"

namespace ploxtest {

// One key and certificate serve the whole object, so a ring from writeTrustingRing trusts exactly
// the certificate that writeOwnRing stores. A constructor cannot use ASSERT, which returns a
// value-less result, so a failure is only recorded here.
Rings::Rings() {
  EXPECT_TRUE(dir_.makeSelfSigned("own", "/CN=ploxstub test/O=VELD/C=US", "-md5", 30, 512));
  cert_ = sectool::readFile(dir_.file("own.der"));
}

// Uses the process-wide key database as its workspace: whatever the caller had there is lost, and
// it is empty again on return.
bool Rings::writeOwnRing(const char *path, const char *password, bool trustItself) {
  webdb_deletewholedb();
  PKCS1_KeyCell *key = dir_.loadPrivateKey("own.key");
  if (key == nullptr) return false;
  ringtest::Bytes der(cert_.begin(), cert_.end());
  ringtest::Bytes subject = ringtest::subjectOf(der), enc = ringtest::encryptKey(key, password);
  PKCS1_DestroyKey(key);
  // The chain stops at the first failing step, and ok then skips the write while the final
  // clearing still runs.
  bool ok = webdb_addprivatekey(subject.data(), uint32_t(subject.size()), enc.data(), uint32_t(enc.size()),
                                password, "own") == WEBDB_OK &&
            webdb_addcert(der.data(), uint32_t(der.size()), nullptr, nullptr) == 0;
  if (ok && trustItself) {
    ringtest::Bytes pub = ringtest::publicInfoOfCert(der);
    ok = webdb_designateroot(pub.data(), uint32_t(pub.size())) == WEBDB_OK;
  }
  ok = ok && webdb_write(path, password) == WEBDB_OK;
  webdb_deletewholedb();
  return ok;
}

// Trouble inside trustAsRoot shows up as a gtest failure; the result tells only whether the write
// succeeded.
bool Rings::writeTrustingRing(const char *path, const char *password) {
  webdb_deletewholedb();
  ringtest::Bytes der(cert_.begin(), cert_.end());
  ringtest::trustAsRoot(der, "own root");
  bool ok = webdb_write(path, password) == WEBDB_OK;
  webdb_deletewholedb();
  return ok;
}

} // namespace ploxtest

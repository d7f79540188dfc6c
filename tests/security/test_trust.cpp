// Certificate trust: verdicts for roots, intermediates, leaves, expired,
// self-signed and foreign certificates made by the openssl tool; the
// trusted-root table and its rebuilds under load; the built-in roots; the
// own certificate and key of a connection; the PKCS #7 wrapper.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "der.h"
#include "pem.h"
#include "pkcs1.h"
#include "ring_support.h"
#include "webdb.h"
#include "x509.h"
#include "x509trust.h"

using ringtest::Bytes;

namespace {

// A connection as the SSL engine would register it: its side, and what
// verification and the own-credential loader hand over.
struct FakeConnection {
  int side = X509_SIDE_CLIENT;
  PKCS1_KeyCell *peerKey = nullptr;
  int ownSide = -1;
  Bytes ownCert;
  PKCS1_KeyCell *ownKey = nullptr;
  int ownCalls = 0;
  ~FakeConnection() {
    PKCS1_DestroyKey(peerKey);
    PKCS1_DestroyKey(ownKey);
  }
};

const X509_ConnectionOps kOps = {
    [](void *c) { return static_cast<FakeConnection *>(c)->side; },
    [](void *c, PKCS1_KeyCell *key) {
      auto *f = static_cast<FakeConnection *>(c);
      PKCS1_DestroyKey(f->peerKey);
      f->peerKey = key;
    },
    [](void *c, int side, uint8_t *cert, uint32_t len, PKCS1_KeyCell *key) {
      auto *f = static_cast<FakeConnection *>(c);
      f->ownSide = side;
      f->ownCert = cert ? Bytes(cert, cert + len) : Bytes();
      std::free(cert);
      PKCS1_DestroyKey(f->ownKey);
      f->ownKey = key;
      ++f->ownCalls;
    }};

const std::string kAuthority = "basicConstraints = critical,CA:true\nkeyUsage = keyCertSign\n";
const std::string kEndEntity = "basicConstraints = CA:false\n";
// A private extension marked critical: nothing here knows what it asks for.
const std::string kOddCritical = "1.3.6.1.4.1.55555.1 = critical,DER:05:00\n";
const std::string kDnsRule = "nameConstraints = critical,permitted;DNS:good.example,excluded;DNS:bad.good.example\n";

// The certificate with one more extension after its own (its OID in dotted
// form, its value's DER), signed again with the issuer's key file, by
// OpenSSL's library, which, unlike its tool, lets an extension occur twice.
Bytes withExtraExtension(const Bytes &cert, const char *oid, const Bytes &value, const std::string &issuerKey) {
  const unsigned char *p = cert.data();
  X509 *x = d2i_X509(nullptr, &p, long(cert.size()));
  ASN1_OBJECT *obj = OBJ_txt2obj(oid, 1);
  ASN1_OCTET_STRING *octets = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(octets, value.data(), int(value.size()));
  X509_EXTENSION *ext = X509_EXTENSION_create_by_OBJ(nullptr, obj, 0, octets);
  FILE *f = std::fopen(issuerKey.c_str(), "r");
  EVP_PKEY *key = f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
  if (f) std::fclose(f);
  Bytes out;
  unsigned char *der = nullptr;
  int len = 0;
  if (x && ext && key && X509_add_ext(x, ext, -1) == 1 && X509_sign(x, key, EVP_sha1()) > 0 &&
      (len = i2d_X509(x, &der)) > 0)
    out.assign(der, der + len);
  OPENSSL_free(der);
  EVP_PKEY_free(key);
  X509_EXTENSION_free(ext);
  ASN1_OCTET_STRING_free(octets);
  ASN1_OBJECT_free(obj);
  X509_free(x);
  return out;
}

// One hierarchy for the whole suite: openssl is slow enough to share it.
//   root --+-- inter --+-- leaf
//          |           +-- (expired leaf under root)
//          +-- direct
//   rogue (self-signed, not trusted) -- rogueLeaf; fake "inter" -- trapLeaf
class Trust : public ringtest::KeyDb {
 protected:
  static void SetUpTestSuite() {
    pki_ = new ringtest::Pki;
    ok_ = pki_->shared("trust", makeHierarchy);
  }
  static bool makeHierarchy(ringtest::Pki &p) {
    return p.root("root", "/CN=Test Root/O=Trust/C=US") &&
          p.issue("inter", "/CN=Test Intermediate/O=Trust/C=US", "root", true) &&
          p.issue("leaf", "/CN=Leaf/O=Trust/C=US", "inter", false) &&
          p.issue("direct", "/CN=Direct/O=Trust/C=US", "root", false) &&
          p.issue("expired", "/CN=Expired/O=Trust/C=US", "root", false, -1) &&
          p.issue("md5", "/CN=Md5/O=Trust/C=US", "root", false, 30, "-md5") &&
          p.issue("sha256", "/CN=Sha256/O=Trust/C=US", "root", false, 30, "-sha256") &&
          p.root("rogue", "/CN=Rogue/O=Trust/C=US") &&
          p.issue("rogueLeaf", "/CN=Victim/O=Trust/C=US", "rogue", false) &&
          // An attacker's own authority under the intermediate's name.
          p.root("fakeInter", "/CN=Test Intermediate/O=Trust/C=US") &&
          p.issue("trapLeaf", "/CN=Trap/O=Trust/C=US", "fakeInter", false) &&
          // Certificates that must not sign others, each with one it signed.
          p.issueWith("plain", "/CN=localhost/O=Trust/C=US", "root", "") &&
          p.issueWith("underPlain", "/CN=attacker.example/O=Trust/C=US", "plain", "") &&
          p.issueWith("entity", "/CN=Entity/O=Trust/C=US", "root", "basicConstraints = CA:false\n") &&
          p.issueWith("underEntity", "/CN=attacker.example/O=Trust/C=US", "entity", "") &&
          p.issueWith("noFlags", "/CN=No Constraints/O=Trust/C=US", "root", "keyUsage = keyCertSign\n") &&
          p.issueWith("underNoFlags", "/CN=attacker.example/O=Trust/C=US", "noFlags", "") &&
          p.issueWith("noSign", "/CN=No Signing/O=Trust/C=US", "root",
                      "basicConstraints = critical,CA:true\nkeyUsage = digitalSignature\n") &&
          p.issueWith("underNoSign", "/CN=attacker.example/O=Trust/C=US", "noSign", "") &&
          // Authorities: without key usage, and with it.
          p.issueWith("bareCa", "/CN=Bare Authority/O=Trust/C=US", "root", "basicConstraints = CA:true\n") &&
          p.issueWith("underBareCa", "/CN=Served/O=Trust/C=US", "bareCa", "") &&
          // Critical extensions this library does not read, and one that is
          // not critical.
          p.issueWith("oddCa", "/CN=Odd Authority/O=Trust/C=US", "root", kAuthority + kOddCritical) &&
          p.issueWith("underOddCa", "/CN=Under Odd/O=Trust/C=US", "oddCa", kEndEntity) &&
          p.issueWith("oddLeaf", "/CN=Odd Leaf/O=Trust/C=US", "root", kEndEntity + kOddCritical) &&
          p.issueWith("mildLeaf", "/CN=Mild Leaf/O=Trust/C=US", "root",
                      kEndEntity + "1.3.6.1.4.1.55555.1 = DER:05:00\n") &&
          p.issueWith("nameCa", "/CN=Constrained/O=Trust/C=US", "root",
                      kAuthority + "nameConstraints = critical,permitted;DNS:good.example\n") &&
          p.issueWith("outsideName", "/CN=evil.example/O=Trust/C=US", "nameCa",
                      kEndEntity + "subjectAltName = DNS:evil.example\n") &&
          p.issueWith("insideName", "/CN=www.good.example/O=Trust/C=US", "nameCa",
                      kEndEntity + "subjectAltName = DNS:www.good.example\n") &&
          // Name constraints of each form processed, critical and not, and of
          // a form that is not processed; the leaves below them.
          p.issueWith("dnsCa", "/CN=Dns Constrained/O=Trust/C=US", "root", kAuthority + kDnsRule) &&
          p.issueWith("dnsMildCa", "/CN=Dns Mildly Constrained/O=Trust/C=US", "root",
                      kAuthority + "nameConstraints = permitted;DNS:good.example\n") &&
          p.issueWith("dirCa", "/C=US/O=Trust/OU=Allowed/CN=Directory Constrained", "root",
                      kAuthority + "nameConstraints = critical,permitted;dirName:allowed,excluded;dirName:barred\n"
                                   "[allowed]\nC=US\nO=Trust\nOU=Allowed\n"
                                   "[barred]\nC=US\nO=Trust\nOU=Allowed\nCN=Barred\n") &&
          p.issueWith("mailCa", "/CN=Mail Constrained/O=Trust/C=US", "root",
                      kAuthority + "nameConstraints = permitted;email:.good.example,"
                                   "excluded;email:boss@mail.good.example\n") &&
          p.issueWith("ipCa", "/CN=Address Constrained/O=Trust/C=US", "root",
                      kAuthority + "nameConstraints = critical,permitted;IP:10.0.0.0/255.0.0.0,"
                                   "excluded;IP:10.9.0.0/255.255.0.0\n") &&
          p.issueWith("uriCa", "/CN=Uri Constrained/O=Trust/C=US", "root",
                      kAuthority + "nameConstraints = permitted;URI:.good.example\n") &&
          p.issue("subOfDnsCa", "/CN=Sub Of Dns/O=Trust/C=US", "dnsCa", true) &&
          p.issueWith("dnsIn", "/CN=In/O=Trust/C=US", "dnsCa", kEndEntity + "subjectAltName = DNS:www.good.example\n") &&
          p.issueWith("dnsOut", "/CN=Out/O=Trust/C=US", "dnsCa", kEndEntity + "subjectAltName = DNS:www.evil.example\n") &&
          p.issueWith("dnsBarred", "/CN=Barred/O=Trust/C=US", "dnsCa",
                      kEndEntity + "subjectAltName = DNS:www.good.example,DNS:x.bad.good.example\n") &&
          p.issueWith("dnsMildIn", "/CN=In/O=Trust/C=US", "dnsMildCa", kEndEntity + "subjectAltName = DNS:GOOD.example\n") &&
          p.issueWith("dnsMildOut", "/CN=Out/O=Trust/C=US", "dnsMildCa",
                      kEndEntity + "subjectAltName = DNS:notgood.example\n") &&
          p.issueWith("deepOut", "/CN=Deep Out/O=Trust/C=US", "subOfDnsCa",
                      kEndEntity + "subjectAltName = DNS:www.evil.example\n") &&
          p.issueWith("deepIn", "/CN=Deep In/O=Trust/C=US", "subOfDnsCa",
                      kEndEntity + "subjectAltName = DNS:deep.good.example\n") &&
          p.issueWith("dirIn", "/C=US/O=Trust/OU=Allowed/CN=In", "dirCa", kEndEntity) &&
          p.issueWith("dirOut", "/C=US/O=Trust/OU=Other/CN=Out", "dirCa", kEndEntity) &&
          p.issueWith("dirBarred", "/C=US/O=Trust/OU=Allowed/CN=Barred", "dirCa", kEndEntity) &&
          p.issueWith("dirAltOut", "/C=US/O=Trust/OU=Allowed/CN=Alt", "dirCa",
                      kEndEntity + "subjectAltName = dirName:other\n[other]\nC=US\nO=Elsewhere\n") &&
          p.issueWith("mailIn", "/CN=In/O=Trust/C=US", "mailCa", kEndEntity + "subjectAltName = email:a@mail.good.example\n") &&
          p.issueWith("mailOut", "/CN=Out/O=Trust/C=US", "mailCa", kEndEntity + "subjectAltName = email:a@evil.example\n") &&
          p.issueWith("mailBarred", "/CN=Barred/O=Trust/C=US", "mailCa",
                      kEndEntity + "subjectAltName = email:boss@mail.good.example\n") &&
          p.issueWith("mailSubjectOut", "/CN=Subject/O=Trust/C=US/emailAddress=a@evil.example", "mailCa", kEndEntity) &&
          p.issueWith("ipIn", "/CN=In/O=Trust/C=US", "ipCa", kEndEntity + "subjectAltName = IP:10.1.2.3\n") &&
          p.issueWith("ipOut", "/CN=Out/O=Trust/C=US", "ipCa", kEndEntity + "subjectAltName = IP:192.168.1.1\n") &&
          p.issueWith("ipBarred", "/CN=Barred/O=Trust/C=US", "ipCa", kEndEntity + "subjectAltName = IP:10.9.1.1\n") &&
          p.issueWith("ipOther", "/CN=Other/O=Trust/C=US", "ipCa", kEndEntity + "subjectAltName = IP:::1\n") &&
          p.issueWith("underUri", "/CN=In/O=Trust/C=US", "uriCa", kEndEntity + "subjectAltName = DNS:www.good.example\n") &&
          // A root of the ring whose own certificate constrains the names.
          p.rootWith("dnsRoot", "/CN=Dns Root/O=Trust/C=US",
                     {"basicConstraints=critical,CA:true", "keyUsage=keyCertSign",
                      "nameConstraints=critical,permitted;DNS:good.example"}) &&
          p.issueWith("underDnsRootIn", "/CN=In/O=Trust/C=US", "dnsRoot",
                      kEndEntity + "subjectAltName = DNS:www.good.example\n") &&
          p.issueWith("underDnsRootOut", "/CN=Out/O=Trust/C=US", "dnsRoot",
                      kEndEntity + "subjectAltName = DNS:www.evil.example\n") &&
          // Path lengths: at most no authority, and one, below these.
          p.issueWith("zeroCa", "/CN=Zero Below/O=Trust/C=US", "root",
                      "basicConstraints = critical,CA:true,pathlen:0\nkeyUsage = keyCertSign\n") &&
          p.issue("subOfZero", "/CN=Sub Of Zero/O=Trust/C=US", "zeroCa", true) &&
          p.issue("deepUnderZero", "/CN=Deep Under Zero/O=Trust/C=US", "subOfZero", false) &&
          p.issue("underZero", "/CN=Under Zero/O=Trust/C=US", "zeroCa", false) &&
          p.issueWith("oneCa", "/CN=One Below/O=Trust/C=US", "root",
                      "basicConstraints = critical,CA:true,pathlen:1\nkeyUsage = keyCertSign\n") &&
          p.issue("subOfOne", "/CN=Sub Of One/O=Trust/C=US", "oneCa", true) &&
          p.issue("deepUnderOne", "/CN=Deep Under One/O=Trust/C=US", "subOfOne", false) &&
          p.issue("subSubOfOne", "/CN=Sub Sub Of One/O=Trust/C=US", "subOfOne", true) &&
          p.issue("deeperUnderOne", "/CN=Deeper Under One/O=Trust/C=US", "subSubOfOne", false) &&
          // A root of the ring whose own certificate allows no authority below it.
          p.rootWith("zeroRoot", "/CN=Zero Root/O=Trust/C=US",
                     {"basicConstraints=critical,CA:true,pathlen:0", "keyUsage=keyCertSign"}) &&
          p.issue("subOfZeroRoot", "/CN=Sub Of Zero Root/O=Trust/C=US", "zeroRoot", true) &&
          p.issue("deepUnderZeroRoot", "/CN=Deep Under Zero Root/O=Trust/C=US", "subOfZeroRoot", false) &&
          p.issue("underZeroRoot", "/CN=Under Zero Root/O=Trust/C=US", "zeroRoot", false);
  }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(ok_);
    ringtest::KeyDb::SetUp();
    X509_SetConnectionOps(&kOps);
    ringtest::trustAsRoot(der("root"), "test root");
  }
  void TearDown() override {
    X509_SetConnectionOps(nullptr);
    ringtest::KeyDb::TearDown();
  }
  static Bytes der(const char *base) { return pki_->der(base); }
  static int verify(const Bytes &cert, void *conn = nullptr) {
    return X509_VerifyCertificate(conn, cert.data(), uint32_t(cert.size()), 0);
  }
  // Verifies the first certificate of an SSL 3.0 list with the rest after it.
  static int verifyList(const std::vector<Bytes> &certs, void *conn = nullptr) {
    Bytes list = ringtest::certList(certs);
    uint32_t first = uint32_t(certs[0].size());
    return X509_VerifyCertificate(conn, list.data() + 3, first, 1, uint32_t(list.size() - 3 - first));
  }

  // Verifies the first certificate (with the rest of the list after it)
  // on a client and on a server connection: true when both give result,
  // and only a lone certificate that verified hands its key over.
  static ::testing::AssertionResult bothRoles(const std::vector<const char *> &list, int result) {
    std::vector<Bytes> certs;
    for (const char *name : list) certs.push_back(der(name));
    FakeConnection client, server;
    server.side = X509_SIDE_SERVER;
    for (FakeConnection *conn : {&client, &server}) {
      int got = certs.size() == 1 ? verify(certs[0], conn) : verifyList(certs, conn);
      if (got != result)
        return ::testing::AssertionFailure() << got << (conn == &server ? " on a server" : " on a client");
      if ((conn->peerKey != nullptr) != (result == 0 && certs.size() == 1))
        return ::testing::AssertionFailure() << "peer key handed over wrongly";
    }
    return ::testing::AssertionSuccess();
  }

  // A root certificate of the hierarchy held by the ring (its certificate,
  // not only its key) and trusted as a root.
  static void holdRootCertificate(const char *base, const char *label) {
    Bytes cert = der(base);
    char *given = nullptr;
    ASSERT_EQ(webdb_addcert(cert.data(), uint32_t(cert.size()), label, &given), 0);
    std::free(given);
    Bytes key = ringtest::publicInfoOfCert(cert);
    ASSERT_EQ(webdb_designateroot(key.data(), uint32_t(key.size())), WEBDB_OK);
  }
  // Whether `openssl verify` accepts the first certificate of the list with
  // the rest as untrusted intermediates and the root file as the anchor.
  static ::testing::AssertionResult opensslAccepts(const std::vector<const char *> &list, const char *root) {
    std::string command = "openssl verify -auth_level 0 -CAfile " + pki_->file(std::string(root) + ".pem");
    for (size_t i = 1; i < list.size(); ++i) command += " -untrusted " + pki_->file(std::string(list[i]) + ".pem");
    command += " " + pki_->file(std::string(list[0]) + ".pem");
    if (sectool::run(command)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << command;
  }

  static ringtest::Pki *pki_;
  static bool ok_;
};

ringtest::Pki *Trust::pki_ = nullptr;
bool Trust::ok_ = false;

TEST_F(Trust, VerdictsForEachKindOfCertificate) {
  FakeConnection client, server;
  server.side = X509_SIDE_SERVER;
  struct Case {
    const char *name;
    std::vector<const char *> list;  // the certificate, then what follows it
    int none, onClient, onServer;
  } cases[] = {
      {"signed by the root", {"direct"}, 0, 0, 0},
      {"md5 signature", {"md5"}, 0, 0, 0},
      {"the root itself", {"root"}, X509_SELF_SIGNED, X509_SELF_SIGNED, X509_SELF_SIGNED},
      {"self-signed, no root", {"rogue"}, X509_NOT_TRUSTED, X509_NOT_TRUSTED, X509_NOT_TRUSTED},
      {"issuer unknown", {"rogueLeaf"}, X509_NOT_TRUSTED, X509_NOT_TRUSTED, X509_ISSUER_NOT_ROOT},
      {"intermediate not sent", {"leaf"}, X509_NOT_TRUSTED, X509_NOT_TRUSTED, X509_ISSUER_NOT_ROOT},
      {"expired", {"expired"}, X509_EXPIRED, X509_EXPIRED, X509_EXPIRED},
      {"unknown signature algorithm", {"sha256"}, X509_MALFORMED, X509_MALFORMED, X509_MALFORMED},
  };
  for (const Case &c : cases) {
    Bytes cert = der(c.list[0]);
    EXPECT_EQ(verify(cert), c.none) << c.name;
    EXPECT_EQ(verify(cert, &client), c.onClient) << c.name;
    EXPECT_EQ(verify(cert, &server), c.onServer) << c.name;
  }
  // A certificate that verifies hands its key to the connection.
  FakeConnection fresh;
  ASSERT_EQ(verify(der("direct"), &fresh), 0);
  ASSERT_NE(fresh.peerKey, nullptr);
  EXPECT_EQ(ringtest::publicInfoOfCert(der("direct")), [&] {
    uint8_t *spki = nullptr;
    uint32_t n = 0;
    X509_EncodePublicKeyInfo(&spki, &n, fresh.peerKey);
    Bytes b(spki, spki + n);
    std::free(spki);
    return b;
  }());
  FakeConnection refused;
  EXPECT_NE(verify(der("rogue"), &refused), 0);
  EXPECT_EQ(refused.peerKey, nullptr);
}

TEST_F(Trust, IntermediatesMustThemselvesLeadToARoot) {
  FakeConnection conn;
  EXPECT_EQ(verifyList({der("leaf"), der("inter")}, &conn), X509_ISSUER_NOT_ROOT);
  EXPECT_EQ(conn.peerKey, nullptr) << "a certificate with more following is not the peer's key";
  EXPECT_EQ(verifyList({der("inter"), der("root")}), 0);
  // The attacker's authority carries the intermediate's name but leads to no root.
  EXPECT_EQ(verifyList({der("trapLeaf"), der("fakeInter")}), X509_NOT_TRUSTED);
  EXPECT_EQ(verifyList({der("rogueLeaf"), der("rogue")}), X509_NOT_TRUSTED);
  // A following certificate that is not the issuer does not help.
  EXPECT_EQ(verifyList({der("leaf"), der("direct")}), X509_NOT_TRUSTED);
  // Lengths that point past the list are not followed.
  Bytes list = ringtest::certList({der("leaf"), der("inter")});
  uint32_t first = uint32_t(der("leaf").size());
  for (uint32_t cut : {0u, 2u, 3u, 10u, uint32_t(der("inter").size() + 2)})
    EXPECT_EQ(X509_VerifyCertificate(nullptr, list.data() + 3, first, 1, cut), X509_NOT_TRUSTED) << cut;
}

// Only an authority signs: an end-entity certificate issued by the root,
// whatever its form, cannot vouch for another one, on either side.
TEST_F(Trust, OnlyAuthoritiesSignForOthers) {
  struct Case {
    const char *leaf, *intermediate;
    int result;
  } cases[] = {
      {"underPlain", "plain", X509_NOT_TRUSTED},        // version 1, not a root of the ring
      {"underEntity", "entity", X509_NOT_TRUSTED},      // cA FALSE
      {"underNoFlags", "noFlags", X509_NOT_TRUSTED},    // key usage, no basic constraints
      {"underNoSign", "noSign", X509_NOT_TRUSTED},      // authority without keyCertSign
      {"underBareCa", "bareCa", X509_ISSUER_NOT_ROOT},  // authority, no key usage
      {"leaf", "inter", X509_ISSUER_NOT_ROOT},          // authority with keyCertSign
  };
  for (const Case &c : cases) {
    FakeConnection client, server;
    server.side = X509_SIDE_SERVER;
    EXPECT_EQ(verifyList({der(c.leaf), der(c.intermediate)}), c.result) << c.leaf;
    EXPECT_EQ(verifyList({der(c.leaf), der(c.intermediate)}, &client), c.result) << c.leaf;
    EXPECT_EQ(verifyList({der(c.leaf), der(c.intermediate)}, &server), c.result) << c.leaf;
    // The intermediate itself is a good certificate from the root.
    EXPECT_EQ(verifyList({der(c.intermediate), der("root")}, &server), 0) << c.intermediate;
  }
  // A version 1 certificate signs once it is itself a trusted root of the ring.
  ringtest::trustAsRoot(der("plain"), "plain as root");
  EXPECT_EQ(verifyList({der("underPlain"), der("plain")}), 0);
  EXPECT_EQ(verify(der("underPlain")), 0);
}

// A certificate with a critical extension the path check does not read is
// refused wherever it stands in the path, on either side and on receiving.
// An unread extension that is not critical does not matter; a critical
// name-constraints extension is read.
TEST_F(Trust, CriticalExtensionsThatAreNotReadAreRefused) {
  struct Case {
    std::vector<const char *> list;
    int result;
  } cases[] = {
      {{"underOddCa", "oddCa"}, X509_NOT_TRUSTED},
      {{"oddCa", "root"}, X509_NOT_TRUSTED},
      {{"oddLeaf"}, X509_NOT_TRUSTED},
      {{"outsideName", "nameCa"}, X509_NOT_TRUSTED},
      {{"insideName", "nameCa"}, X509_ISSUER_NOT_ROOT},
      {{"mildLeaf"}, 0},
      {{"underBareCa", "bareCa"}, X509_ISSUER_NOT_ROOT},
  };
  for (const Case &c : cases) EXPECT_TRUE(bothRoles(c.list, c.result)) << c.list[0];
  auto receive = [](const Bytes &c) { return X509_VerifyToReceive(c.data(), uint32_t(c.size())); };
  EXPECT_EQ(receive(der("oddLeaf")), X509_NOT_TRUSTED);
  EXPECT_EQ(receive(der("mildLeaf")), 0);
  // A self-signed certificate with one is not offered as a root either.
  ringtest::Pki own;
  ASSERT_TRUE(own.rootWith("odd", "/CN=Odd Root/O=Trust/C=US",
                           {"basicConstraints=critical,CA:true", "1.3.6.1.4.1.55555.1=critical,DER:05:00"}));
  EXPECT_EQ(receive(own.der("odd")), X509_NOT_TRUSTED);
}

// An authority's name constraints bind every certificate below it in the
// path, in either criticality, for each name form a path carries: DNS
// names, directory names (the subject and alternative ones), mail
// addresses (alternative names, or the subject's emailAddress without them)
// and IP addresses; permitted and excluded subtrees; through a further
// authority; and from a root of the ring whose own certificate the ring
// holds. A constraint of a form the check does not process refuses the
// path. openssl's verify agrees wherever it processes the same forms.
TEST_F(Trust, NameConstraintsBindThePathBelow) {
  holdRootCertificate("dnsRoot", "dns root");
  constexpr int kOk = X509_ISSUER_NOT_ROOT;  // verified through an intermediate
  struct Case {
    std::vector<const char *> list;
    int result;
    bool opensslAgrees;
  } cases[] = {
      {{"dnsIn", "dnsCa"}, kOk, true},
      {{"dnsOut", "dnsCa"}, X509_NOT_TRUSTED, true},
      {{"dnsBarred", "dnsCa"}, X509_NOT_TRUSTED, true},
      {{"dnsMildIn", "dnsMildCa"}, kOk, true},
      {{"dnsMildOut", "dnsMildCa"}, X509_NOT_TRUSTED, true},
      {{"deepIn", "subOfDnsCa", "dnsCa"}, kOk, true},
      {{"deepOut", "subOfDnsCa", "dnsCa"}, X509_NOT_TRUSTED, true},
      {{"dirIn", "dirCa"}, kOk, true},
      {{"dirOut", "dirCa"}, X509_NOT_TRUSTED, true},
      {{"dirBarred", "dirCa"}, X509_NOT_TRUSTED, true},
      {{"dirAltOut", "dirCa"}, X509_NOT_TRUSTED, true},
      {{"mailIn", "mailCa"}, kOk, true},
      {{"mailOut", "mailCa"}, X509_NOT_TRUSTED, true},
      {{"mailBarred", "mailCa"}, X509_NOT_TRUSTED, true},
      {{"mailSubjectOut", "mailCa"}, X509_NOT_TRUSTED, true},
      {{"ipIn", "ipCa"}, kOk, true},
      {{"ipOut", "ipCa"}, X509_NOT_TRUSTED, true},
      {{"ipBarred", "ipCa"}, X509_NOT_TRUSTED, true},
      {{"ipOther", "ipCa"}, X509_NOT_TRUSTED, true},  // an IPv6 address is in no IPv4 subtree
      {{"underUri", "uriCa"}, X509_NOT_TRUSTED, false},
      {{"underDnsRootIn"}, 0, true},
      {{"underDnsRootOut"}, X509_NOT_TRUSTED, true},
  };
  for (const Case &c : cases) {
    EXPECT_TRUE(bothRoles(c.list, c.result)) << c.list[0];
    if (!c.opensslAgrees) continue;
    const char *root = std::string(c.list[0]).rfind("underDnsRoot", 0) == 0 ? "dnsRoot" : "root";
    EXPECT_EQ(bool(opensslAccepts(c.list, root)), c.result != X509_NOT_TRUSTED) << c.list[0];
  }
}

// An extension that occurs twice refuses the certificate, wherever it
// stands and whatever the extension: two key usages (the second one would
// otherwise make an authority of a certificate whose first one forbids it
// to sign), two basic constraints, two private extensions.
TEST_F(Trust, AnExtensionThatOccursTwiceRefusesTheCertificate) {
  const Bytes certSign = {0x03, 0x02, 0x02, 0x04};
  const Bytes authority = {0x30, 0x03, 0x01, 0x01, 0xFF};
  Bytes twoUsages = withExtraExtension(der("noSign"), "2.5.29.15", certSign, pki_->file("root.key"));
  Bytes twoBasics = withExtraExtension(der("bareCa"), "2.5.29.19", authority, pki_->file("root.key"));
  Bytes twoPrivate = withExtraExtension(der("mildLeaf"), "1.3.6.1.4.1.55555.1", {0x05, 0x00}, pki_->file("root.key"));
  for (const Bytes *c : {&twoUsages, &twoBasics, &twoPrivate}) ASSERT_FALSE(c->empty());
  // Each once is what they are without the second one.
  EXPECT_TRUE(bothRoles({"underBareCa", "bareCa"}, X509_ISSUER_NOT_ROOT));
  EXPECT_TRUE(bothRoles({"mildLeaf"}, 0));
  struct Case {
    const char *what;
    std::vector<Bytes> list;
    int result;
  } cases[] = {
      {"two key usages above", {der("underNoSign"), twoUsages}, X509_NOT_TRUSTED},
      {"two key usages", {twoUsages}, X509_MALFORMED},
      {"two basic constraints above", {der("underBareCa"), twoBasics}, X509_NOT_TRUSTED},
      {"two private extensions", {twoPrivate}, X509_MALFORMED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FakeConnection client, server;
    server.side = X509_SIDE_SERVER;
    for (FakeConnection *conn : {&client, &server})
      EXPECT_EQ(c.list.size() == 1 ? verify(c.list[0], conn) : verifyList(c.list, conn), c.result);
  }
  EXPECT_EQ(X509_VerifyToReceive(twoPrivate.data(), uint32_t(twoPrivate.size())), X509_MALFORMED);
}

// An authority's pathLenConstraint limits the authorities below it, for
// intermediates sent by the peer and for a root of the ring whose own
// certificate the ring holds; openssl's verify agrees.
TEST_F(Trust, PathLengthLimitsAreHonoured) {
  holdRootCertificate("zeroRoot", "zero root");
  struct Case {
    std::vector<const char *> list;
    int result;
    bool opensslAgrees;  // whether `openssl verify` is run on the case
  } cases[] = {
      {{"deepUnderZero", "subOfZero", "zeroCa"}, X509_NOT_TRUSTED, true},
      {{"underZero", "zeroCa"}, X509_ISSUER_NOT_ROOT, true},
      {{"subOfZero", "zeroCa"}, X509_ISSUER_NOT_ROOT, true},
      {{"deepUnderOne", "subOfOne", "oneCa"}, X509_ISSUER_NOT_ROOT, true},
      {{"deeperUnderOne", "subSubOfOne", "subOfOne", "oneCa"}, X509_NOT_TRUSTED, true},
      {{"deepUnderZeroRoot", "subOfZeroRoot"}, X509_NOT_TRUSTED, false},
      {{"underZeroRoot"}, 0, false},
      {{"subOfZeroRoot"}, 0, false},
  };
  for (const Case &c : cases) {
    EXPECT_TRUE(bothRoles(c.list, c.result)) << c.list[0];
    if (!c.opensslAgrees) continue;
    EXPECT_EQ(bool(opensslAccepts(c.list, "root")), c.result != X509_NOT_TRUSTED) << c.list[0];
  }
}

// Receiving into a key ring: a self-signed certificate whose own key
// verifies it comes back as self-signed for the caller to offer as a root;
// as a peer the same certificate stays untrusted.
TEST_F(Trust, ReceivingASelfSignedCertificateOffersItAsARoot) {
  Bytes rogue = der("rogue");
  auto receive = [](const Bytes &c) { return X509_VerifyToReceive(c.data(), uint32_t(c.size())); };
  EXPECT_EQ(receive(rogue), X509_SELF_SIGNED);
  EXPECT_EQ(receive(der("root")), X509_SELF_SIGNED);
  EXPECT_EQ(receive(der("direct")), 0);
  EXPECT_EQ(receive(der("rogueLeaf")), X509_NOT_TRUSTED);
  EXPECT_EQ(receive(der("expired")), X509_EXPIRED);
  Bytes forged = rogue;
  forged[forged.size() - 5] ^= 0x01;  // in the signature
  EXPECT_EQ(receive(forged), X509_NOT_TRUSTED);
  FakeConnection client, server;
  server.side = X509_SIDE_SERVER;
  EXPECT_EQ(verify(rogue), X509_NOT_TRUSTED);
  EXPECT_EQ(verify(rogue, &client), X509_NOT_TRUSTED);
  EXPECT_EQ(verify(rogue, &server), X509_NOT_TRUSTED);
}

TEST_F(Trust, DamagedCertificatesAreRefused) {
  Bytes direct = der("direct");
  Bytes bad = direct;
  bad[bad.size() - 5] ^= 0x01;  // in the signature
  EXPECT_EQ(verify(bad), X509_NOT_TRUSTED);
  // The signature algorithm with absent rather than NULL parameters.
  X509_CertFields f{};
  f.tbs.length = f.signature.length = -1;
  ASSERT_EQ(X509_ParseCert(direct.data(), uint32_t(direct.size()), &f), X509_OK);
  const uint8_t noParams[] = {0x30, 0x0B, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05};
  Bytes sig(1, 0);
  sig.insert(sig.end(), f.signature.data, f.signature.data + f.signature.length);
  uint8_t *bits = nullptr, *cert = nullptr;
  uint32_t bitsLen = 0, certLen = 0;
  ASSERT_EQ(DER_EncodeElement(&bits, &bitsLen, DER_TAG_BIT_STRING, sig.data(), uint32_t(sig.size())), 0);
  ASSERT_EQ(DER_EncodeConstructed(&cert, &certLen, 0,
                                  {{f.tbs.data, uint32_t(f.tbs.length)}, {noParams, sizeof noParams}, {bits, bitsLen}}),
            0);
  EXPECT_EQ(X509_VerifyCertificate(nullptr, cert, certLen, 0), X509_MALFORMED);
  std::free(bits);
  std::free(cert);
  X509_FreeFields(&f);
  for (size_t n : {size_t(0), size_t(1), direct.size() / 2}) EXPECT_EQ(verify(Bytes(direct.begin(), direct.begin() + long(n))), X509_MALFORMED);
  // The same certificate with its outer length in three octets where two
  // do: DER says one encoding, so it is refused on either side.
  ASSERT_EQ(direct[1], 0x82);
  Bytes longer = {0x30, 0x83, 0x00, direct[2], direct[3]};
  longer.insert(longer.end(), direct.begin() + 4, direct.end());
  FakeConnection client, server;
  server.side = X509_SIDE_SERVER;
  EXPECT_EQ(verify(longer, &client), X509_MALFORMED);
  EXPECT_EQ(verify(longer, &server), X509_MALFORMED);
  EXPECT_EQ(client.peerKey, nullptr);
}

TEST_F(Trust, RootTableFollowsTheKeyRing) {
  Bytes root = der("root");
  PKCS1_KeyCell *k = X509_FindRootKey(nullptr, 0);
  EXPECT_EQ(k, nullptr);
  // The issuer of the direct certificate is found through its TBS.
  X509_CertFields f{};
  f.tbs.length = -1;
  Bytes direct = der("direct");
  ASSERT_EQ(X509_ParseCert(direct.data(), uint32_t(direct.size()), &f), X509_OK);
  k = X509_FindRootKey(f.tbs.data, uint32_t(f.tbs.length));
  ASSERT_NE(k, nullptr);
  PKCS1_DestroyKey(k);
  // Removing the root flag rebuilds the table: the issuer is trusted no more.
  Bytes key = ringtest::publicInfoOfCert(root);
  ASSERT_EQ(webdb_removeroot(key.data(), uint32_t(key.size())), WEBDB_OK);
  EXPECT_EQ(X509_FindRootKey(f.tbs.data, uint32_t(f.tbs.length)), nullptr);
  EXPECT_EQ(verify(direct), X509_NOT_TRUSTED);
  X509_FreeFields(&f);
  uint8_t *list = nullptr;
  uint32_t len = 0;
  X509_ListRootSubjects(&list, &len);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(len, 0u);

  // Eight built-in roots and four more: only the first 11 enter the table.
  ASSERT_EQ(Get_Hard_ROOTs(), 0);
  ASSERT_EQ(webdb_designateroot(key.data(), uint32_t(key.size())), WEBDB_OK);
  for (const char *extra : {"rogue", "md5", "inter"}) ringtest::trustAsRoot(der(extra), extra);
  X509_ListRootSubjects(&list, &len);
  ASSERT_NE(list, nullptr);
  std::vector<Bytes> subjects;
  for (uint32_t at = 0; at + 2 <= len;) {
    uint32_t n = uint32_t(list[at] << 8 | list[at + 1]);
    subjects.emplace_back(list + at + 2, list + at + 2 + n);
    at += 2 + n;
  }
  std::free(list);
  ASSERT_EQ(subjects.size(), 11u);
  EXPECT_EQ(subjects[0], ringtest::subjectOf(der("inter")));  // key ring order: newest first
  // The test root, the twelfth entry in list order, is left out.
  for (const Bytes &s : subjects) EXPECT_NE(s, ringtest::subjectOf(root));
}

TEST_F(Trust, RebuildsWhileOthersVerify) {
  Bytes direct = der("direct"), key = ringtest::publicInfoOfCert(der("root"));
  std::atomic<bool> stop{false};
  std::atomic<int> verdicts{0};
  std::vector<std::thread> checkers;
  for (int t = 0; t < 3; ++t)
    checkers.emplace_back([&] {
      while (!stop) {
        int rc = verify(direct);
        ASSERT_TRUE(rc == 0 || rc == X509_NOT_TRUSTED) << rc;
        ++verdicts;
      }
    });
  for (int i = 0; i < 60; ++i) {
    webdb_removeroot(key.data(), uint32_t(key.size()));
    webdb_designateroot(key.data(), uint32_t(key.size()));
  }
  while (verdicts < 30) std::this_thread::yield();
  stop = true;
  for (auto &t : checkers) t.join();
  EXPECT_EQ(verify(direct), 0);
}

TEST_F(Trust, BuiltInRootsLoadAsTrustedPublicKeys) {
  webdb_deletewholedb();
  ASSERT_EQ(Get_Hard_ROOTs(), 0);
  auto labels = ringtest::labels();
  ASSERT_EQ(labels.size(), 8u);
  EXPECT_EQ(labels.front(), "VELD Primary Certification Authority Class 4");
  EXPECT_EQ(labels.back(), "VELD Personal Certificates Root");
  std::string third = labels[5];
  EXPECT_EQ(third, "VELD Test Authority");
  Bytes thirdSubject;
  webdb_node *cursor = nullptr;
  do {
    webdb_entry *e = webdb_getnext(&cursor);
    if (e == nullptr) break;
    EXPECT_EQ(e->flags & WEBDB_FLAG_ROOT, WEBDB_FLAG_ROOT);
    EXPECT_EQ(e->field[WEBDB_PRIVATE].len, 0);
    EXPECT_EQ(e->field[WEBDB_CHAIN].len, 0);
    EXPECT_EQ(webdb_pksize(e), 2048);
    if (ringtest::labelOf(e) == third) thirdSubject = ringtest::fieldOf(e, WEBDB_SUBJECT);
    webdb_freewebdb(e);
  } while (cursor != nullptr);
  ASSERT_EQ(Get_Hard_ROOTs(), 0);
  EXPECT_EQ(ringtest::labels(), labels);

  // A certificate entry holding the third root's subject stops the loader.
  webdb_deletewholedb();
  webdb_entry *holder = webdb_newentry();
  const uint8_t chain[] = {0x30, 0x00};
  webdb_setfield(holder, WEBDB_LABEL, reinterpret_cast<const uint8_t *>("holder"), 7);
  webdb_setfield(holder, WEBDB_SUBJECT, thirdSubject.data(), uint32_t(thirdSubject.size()));
  webdb_setfield(holder, WEBDB_CHAIN, chain, 2);
  ASSERT_EQ(webdb_additem(holder), WEBDB_OK);
  webdb_freewebdb(holder);
  EXPECT_EQ(Get_Hard_ROOTs(), int(WEBDB_ENTRY_IN_USE));
  EXPECT_EQ(ringtest::labels(), (std::vector<std::string>{"VELD Low Assurance Root",
                                                          "VELD Personal Certificates Root", "holder"}));
}

TEST_F(Trust, OwnCertificateAndKeyForAConnection) {
  PKCS1_KeyCell *key = pki_->key("direct");
  Bytes cert = der("direct"), subject = ringtest::subjectOf(cert);
  Bytes enc = ringtest::encryptKey(key, "pw");
  PKCS1_DestroyKey(key);
  ASSERT_EQ(webdb_addprivatekey(subject.data(), uint32_t(subject.size()), enc.data(), uint32_t(enc.size()),
                                "pw", "me"),
            WEBDB_OK);
  ASSERT_EQ(webdb_addcert(cert.data(), uint32_t(cert.size()), nullptr, nullptr), 0);

  FakeConnection server;
  server.side = X509_SIDE_SERVER;
  EXPECT_EQ(X509_LoadOwnCertAndKey(1, "pw", nullptr, &server), 0);
  EXPECT_EQ(server.ownSide, X509_SIDE_SERVER);
  EXPECT_EQ(server.ownCert, cert);
  EXPECT_NE(server.ownKey, nullptr);
  FakeConnection client;
  EXPECT_EQ(X509_LoadOwnCertAndKey(1, "pw", "C=US, O=Trust, CN=Direct", &client), 0);
  EXPECT_EQ(client.ownSide, X509_SIDE_CLIENT);
  EXPECT_EQ(client.ownCert, cert);

  struct Case {
    const char *password, *label;
    int want;
  } failures[] = {{"wrong", nullptr, int(WEBDB_BAD_PASSWORD)},
                  {"wrong", "C=US, O=Trust, CN=Direct", X509_NO_OWN_ENTRY},
                  {"pw", "CN=Nobody, C=US", X509_NO_OWN_ENTRY},
                  {"wrong", "", X509_NO_OWN_ENTRY}};
  for (const Case &c : failures) {
    FakeConnection conn;
    EXPECT_EQ(X509_LoadOwnCertAndKey(1, c.password, c.label, &conn), c.want) << (c.label ? c.label : "(none)");
    EXPECT_EQ(conn.ownCalls, 1);
    EXPECT_TRUE(conn.ownCert.empty());
    EXPECT_EQ(conn.ownKey, nullptr);
  }
  // Mode 0 without a connection loads the built-in roots into the table.
  EXPECT_EQ(X509_LoadOwnCertAndKey(0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ringtest::labels().size(), 10u);
}

TEST_F(Trust, ArmoredPkcs7CarriesTheCertificate) {
  Bytes cert = der("direct");
  char *text = Armored_PKCS7_Certs(cert.data(), uint32_t(cert.size()));
  ASSERT_NE(text, nullptr);
  std::string t = text;
  std::free(text);
  EXPECT_EQ(t.substr(0, 1), " ");
  EXPECT_EQ(t.substr(t.size() - 2), "\r\n");
  uint8_t *ber = nullptr;
  uint32_t berLen = 0;
  std::string flat;
  for (char c : t)
    if (c != ' ' && c != '\r' && c != '\n') flat += c;
  ASSERT_EQ(S_Base64Decode(&ber, &berLen, flat.data(), uint32_t(flat.size())), 0);
  ASSERT_EQ(berLen, 39 + cert.size() + 12);
  sectool::writeBytes(pki_->file("p7.ber"), Bytes(ber, ber + berLen));
  std::free(ber);
  EXPECT_TRUE(sectool::run("openssl pkcs7 -inform DER -in " + pki_->file("p7.ber") + " -print_certs -out " +
                           pki_->file("p7.pem")));
  EXPECT_EQ(sectool::readFile(pki_->file("p7.pem")).find("subject=CN = Direct") != std::string::npos, true);
}

}  // namespace

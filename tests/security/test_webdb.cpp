// The key database: additions and their conflicts, certificate chains, the
// default entry, passwords and re-encryption, root flags, walks, copies
// that outlive changes, and changes from several threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pkcs1.h"
#include "pkcs8.h"
#include "ring_support.h"
#include "webdb.h"
#include "x509trust.h"

using ringtest::Bytes;

namespace {

class KeyDatabase : public ringtest::KeyDb {
 protected:
  void SetUp() override {
    ringtest::KeyDb::SetUp();
    ASSERT_TRUE(pki_.root("a", "/CN=Alpha/O=Test/C=US"));
    ASSERT_TRUE(pki_.root("b", "/CN=Beta/O=Test/C=US"));
    ASSERT_TRUE(pki_.root("a2", "/CN=Alpha/O=Test/C=US"));  // same subject, other key
    // A second certificate of Alpha with Alpha's own key.
    ASSERT_TRUE(sectool::run("openssl req -config " + pki_.config() + " -x509 -key " +
                             pki_.file("a.key") + " -sha1 -days 20 -subj '/CN=Alpha/O=Test/C=US' -set_serial 77 -outform DER -out " +
                             pki_.file("a-again.der")));
    keyA_ = pki_.key("a");
    ASSERT_NE(keyA_, nullptr);
  }
  void TearDown() override {
    PKCS1_DestroyKey(keyA_);
    ringtest::KeyDb::TearDown();
  }
  int addCert(const Bytes &cert, const char *label, char **outLabel = nullptr) {
    return webdb_addcert(cert.data(), uint32_t(cert.size()), label, outLabel);
  }
  unsigned addKey(const char *label, const char *password, const char *encryptedUnder) {
    Bytes subject = ringtest::subjectOf(pki_.der("a"));
    Bytes enc = ringtest::encryptKey(keyA_, encryptedUnder);
    return webdb_addprivatekey(subject.data(), uint32_t(subject.size()), enc.data(),
                               uint32_t(enc.size()), password, label);
  }
  Bytes chainOf(const char *label) {
    webdb_entry *e = webdb_getentrybylabel(label);
    Bytes chain = e ? ringtest::fieldOf(e, WEBDB_CHAIN) : Bytes();
    webdb_freewebdb(e);
    return chain;
  }
  ringtest::Pki pki_;
  PKCS1_KeyCell *keyA_ = nullptr;
};

Bytes concat(const Bytes &a, const Bytes &b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

TEST_F(KeyDatabase, CertificatesBuildEntriesAndChains) {
  Bytes a = pki_.der("a"), again = sectool::readBytes(pki_.file("a-again.der"));
  EXPECT_EQ(addCert(a, nullptr), int(WEBDB_NEED_LABEL));
  EXPECT_TRUE(ringtest::labels().empty());
  char *label = nullptr;
  ASSERT_EQ(addCert(a, "alpha", &label), 0);
  EXPECT_STREQ(label, "alpha");
  std::free(label);
  ASSERT_EQ(addCert(pki_.der("b"), "beta"), 0);
  EXPECT_EQ(ringtest::labels(), (std::vector<std::string>{"beta", "alpha"}));
  // The same certificate again keeps one copy; a second one comes first.
  ASSERT_EQ(addCert(a, nullptr), 0);
  EXPECT_EQ(chainOf("alpha"), a);
  ASSERT_EQ(addCert(again, nullptr), 0);
  EXPECT_EQ(chainOf("alpha"), concat(again, a));
  ASSERT_EQ(addCert(a, nullptr), 0);
  EXPECT_EQ(chainOf("alpha"), concat(a, again));
  EXPECT_EQ(ringtest::labels(), (std::vector<std::string>{"beta", "alpha"})) << "updated in place";
  // Another key for the same subject.
  EXPECT_EQ(addCert(pki_.der("a2"), nullptr), int(WEBDB_KEY_MISMATCH));
  EXPECT_EQ(chainOf("alpha"), concat(a, again));
  // Bytes that are no certificate.
  const uint8_t junk[] = {0x30, 0x03, 0x02, 0x01, 0x01};
  EXPECT_LT(webdb_addcert(junk, sizeof junk, "junk", nullptr), 0);

  webdb_entry *e = webdb_getentrybylabel("alpha");
  webdb_certref *refs = webdb_listcerts(e);
  ASSERT_NE(refs, nullptr);
  EXPECT_EQ(Bytes(refs[0].cert, refs[0].cert + refs[0].len), a);
  EXPECT_EQ(Bytes(refs[1].cert, refs[1].cert + refs[1].len), again);
  EXPECT_EQ(refs[2].cert, nullptr);
  std::free(refs);
  EXPECT_EQ(webdb_pksize(e), 1024);
  // A chain whose last element overruns it is malformed.
  e->field[WEBDB_CHAIN].len = uint16_t(e->field[WEBDB_CHAIN].len - 1);
  EXPECT_EQ(webdb_listcerts(e), nullptr);
  webdb_freewebdb(e);
}

TEST_F(KeyDatabase, DefaultEntryHoldsKeyAndCertificate) {
  ASSERT_EQ(addCert(pki_.der("b"), "beta"), 0);
  EXPECT_EQ(webdb_defaultentry(), nullptr);
  ASSERT_EQ(addKey("alpha", "pw", "pw"), WEBDB_OK);
  EXPECT_EQ(webdb_defaultentry(), nullptr) << "a key without certificate is no default";
  ASSERT_EQ(addCert(pki_.der("a"), nullptr), 0);
  ASSERT_EQ(addCert(pki_.der("b"), "beta"), 0);
  webdb_entry *d = webdb_defaultentry();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(ringtest::labelOf(d), "alpha");
  webdb_freewebdb(d);

  EXPECT_EQ(webdb_setdefault("nobody"), WEBDB_NOT_FOUND);
  auto before = ringtest::labels();
  EXPECT_EQ(webdb_setdefault(before[0].c_str()), WEBDB_OK);
  EXPECT_EQ(ringtest::labels(), before);
  EXPECT_EQ(webdb_setdefault("beta"), WEBDB_OK);
  EXPECT_EQ(ringtest::labels()[0], "beta");
  char *text = nullptr;
  EXPECT_EQ(X509_LabelTo1485("alpha", &text), 0);
  ASSERT_NE(text, nullptr);
  EXPECT_NE(std::string(text).find("Alpha"), std::string::npos);
  std::free(text);
  EXPECT_EQ(X509_LabelTo1485("nobody", &text), int(WEBDB_NOT_FOUND));
}

// The certificate an authority issues for a request may spell the
// request's name in other string types (UTF8String for PrintableString
// here). Receiving it still completes the request's entry, found by its
// key, so the ring can serve with it; a new entry never takes a label
// that another one has.
TEST_F(KeyDatabase, ReceivedCertificateJoinsTheEntryOfItsKey) {
  std::string cnf = pki_.file("utf8.cnf"), csr = pki_.file("a-utf8.csr"), pem = pki_.file("a-utf8.pem");
  {
    std::FILE *f = std::fopen(cnf.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("[req]\ndistinguished_name = dn\nstring_mask = utf8only\nprompt = no\n[dn]\nCN = unused\n", f);
    std::fclose(f);
  }
  ASSERT_TRUE(sectool::run("openssl req -config " + cnf + " -new -utf8 -key " + pki_.file("a.key") +
                           " -subj '/CN=Alpha/O=Test/C=US' -out " + csr));
  ASSERT_TRUE(sectool::run("openssl x509 -req -in " + csr + " -CA " + pki_.file("b.pem") + " -CAkey " +
                           pki_.file("b.key") + " -sha1 -days 30 -set_serial 9 -out " + pem));
  ASSERT_TRUE(sectool::run("openssl x509 -in " + pem + " -outform DER -out " + pki_.file("a-utf8.der")));
  Bytes issued = sectool::readBytes(pki_.file("a-utf8.der"));
  Bytes requested = ringtest::subjectOf(pki_.der("a")), named = ringtest::subjectOf(issued);
  ASSERT_NE(named, requested) << "the same name in other string types";
  ASSERT_NE(std::find(named.begin(), named.end(), uint8_t(0x0C)), named.end());  // UTF8String

  ASSERT_EQ(addKey("alpha", "pw", "pw"), WEBDB_OK);
  char *label = nullptr;
  ASSERT_EQ(addCert(issued, nullptr, &label), 0);
  EXPECT_STREQ(label, "alpha");
  std::free(label);
  EXPECT_EQ(ringtest::labels(), std::vector<std::string>{"alpha"});
  EXPECT_EQ(chainOf("alpha"), issued);
  // A label typed for it changes nothing: the key decides.
  ASSERT_EQ(addCert(issued, "alpha"), 0);
  EXPECT_EQ(ringtest::labels(), std::vector<std::string>{"alpha"});
  webdb_entry *d = webdb_defaultentry();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(ringtest::labelOf(d), "alpha");
  EXPECT_EQ(ringtest::fieldOf(d, WEBDB_SUBJECT), requested);
  webdb_freewebdb(d);

  // Another key and subject under a label already in the ring.
  EXPECT_EQ(addCert(pki_.der("b"), "alpha"), int(WEBDB_LABEL_EXISTS));
  EXPECT_EQ(ringtest::labels(), std::vector<std::string>{"alpha"});
  EXPECT_EQ(chainOf("alpha"), issued);
  ASSERT_EQ(addCert(pki_.der("b"), "beta"), 0);
  EXPECT_EQ(ringtest::labels(), (std::vector<std::string>{"beta", "alpha"}));
}

TEST_F(KeyDatabase, PrivateKeysAndTheRingPassword) {
  // A ring without password takes the one given with the first key.
  ASSERT_EQ(addKey("k", "first", "first"), WEBDB_OK);
  char *pw = webdb_current_password();
  EXPECT_STREQ(pw, "first");
  webdb_free_password(pw);
  // Neither, or both and different, are refused.
  EXPECT_EQ(addKey("k2", "other", "other"), WEBDB_BAD_PASSWORD);
  // A key under another password does not replace the entry of its label.
  Bytes keptKey;
  {
    webdb_entry *e = webdb_getentrybylabel("k");
    keptKey = ringtest::fieldOf(e, WEBDB_PRIVATE);
    webdb_freewebdb(e);
  }
  EXPECT_EQ(addKey("k", nullptr, "not the ring's"), WEBDB_BAD_PASSWORD);
  webdb_entry *e = webdb_getentrybylabel("k");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(ringtest::fieldOf(e, WEBDB_PRIVATE), keptKey);
  EXPECT_EQ(ringtest::fieldOf(e, WEBDB_PUBLIC), ringtest::publicInfo(keyA_));
  webdb_freewebdb(e);
  EXPECT_EQ(addKey("k", nullptr, "first"), WEBDB_OK);
  EXPECT_EQ(ringtest::labels(), std::vector<std::string>{"k"});

  // Password changes: a wrong old one changes nothing; the same one only
  // the expiry; a new one re-encrypts every private key.
  EXPECT_EQ(webdb_setpasswd("wrong", "second", 5), WEBDB_BAD_PASSWORD);
  EXPECT_EQ(webdb_qpasswdexpire(), 0u);
  EXPECT_EQ(webdb_setpasswd("first", "first", 7), WEBDB_OK);
  EXPECT_EQ(webdb_qpasswdexpire(), 7u);
  ASSERT_EQ(webdb_setpasswd("first", "second", 9), WEBDB_OK);
  EXPECT_EQ(webdb_qpasswdexpire(), 9u);
  e = webdb_getentrybylabel("k");
  Bytes enc = ringtest::fieldOf(e, WEBDB_PRIVATE);
  webdb_freewebdb(e);
  PKCS1_KeyCell *k = PKCS8_DecodePrivateKey(enc.data(), uint32_t(enc.size()), "second");
  EXPECT_NE(k, nullptr);
  PKCS1_DestroyKey(k);
  EXPECT_EQ(PKCS8_DecodePrivateKey(enc.data(), uint32_t(enc.size()), "first"), nullptr);

  // Secret keys need a ring password.
  webdb_deletewholedb();
  const uint8_t subject[] = {0x30, 0x00}, secret[] = {1, 2, 3};
  EXPECT_EQ(webdb_addsecretkey(subject, 2, secret, 3, "s"), WEBDB_BAD_PASSWORD);
  ASSERT_EQ(webdb_setpasswd(nullptr, "pw", 0), WEBDB_OK);
  EXPECT_EQ(webdb_addsecretkey(subject, 2, secret, 3, "s"), WEBDB_OK);
  EXPECT_EQ(webdb_addsecretkey(subject, 2, secret, 2, "s"), WEBDB_OK);
  EXPECT_EQ(ringtest::labels(), std::vector<std::string>{"s"});
}

TEST_F(KeyDatabase, ItemsRootsRemovalAndWalks) {
  auto item = [](const char *label, uint8_t subjectByte, uint8_t keyByte) {
    webdb_entry *e = webdb_newentry();
    const uint8_t subject[] = {0x30, 0x01, subjectByte}, key[] = {0x30, 0x01, keyByte};
    webdb_setfield(e, WEBDB_LABEL, reinterpret_cast<const uint8_t *>(label), uint32_t(std::strlen(label) + 1));
    webdb_setfield(e, WEBDB_SUBJECT, subject, 3);
    webdb_setfield(e, WEBDB_PUBLIC, key, 3);
    unsigned rc = webdb_additem(e);
    webdb_freewebdb(e);
    return rc;
  };
  struct Case {
    const char *label;
    uint8_t subject, key;
    unsigned want;
  } cases[] = {{"one", 1, 1, WEBDB_OK},         {"two", 2, 2, WEBDB_OK},
               {"three", 3, 3, WEBDB_OK},       {"one", 9, 9, WEBDB_LABEL_EXISTS},
               {"four", 2, 9, WEBDB_SUBJECT_EXISTS}, {"four", 9, 3, WEBDB_PUBLIC_KEY_EXISTS}};
  for (const Case &c : cases) EXPECT_EQ(item(c.label, c.subject, c.key), c.want) << c.label;

  // A walk returns three copies and leaves the cursor NULL after the third.
  webdb_node *cursor = nullptr;
  std::vector<webdb_entry *> seen;
  do seen.push_back(webdb_getnext(&cursor));
  while (cursor != nullptr);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(ringtest::labelOf(seen[0]), "three");
  EXPECT_EQ(webdb_getnext(nullptr), nullptr);

  const uint8_t key2[] = {0x30, 0x01, 2}, unknown[] = {0x30, 0x01, 7};
  EXPECT_EQ(webdb_designateroot(unknown, 3), WEBDB_NOT_FOUND);
  EXPECT_EQ(webdb_designateroot(key2, 3), WEBDB_OK);
  webdb_entry *two = webdb_findbypublickey(key2, 3);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->flags & WEBDB_FLAG_ROOT, WEBDB_FLAG_ROOT);
  webdb_freewebdb(two);
  EXPECT_EQ(webdb_removeroot(key2, 3), WEBDB_OK);
  two = webdb_findbypublickey(key2, 3);
  EXPECT_EQ(two->flags & WEBDB_FLAG_ROOT, 0);
  webdb_freewebdb(two);

  // Removing entries: copies handed out stay valid, and a cursor whose
  // entry went ends the walk instead of being followed.
  cursor = nullptr;
  webdb_entry *first = webdb_getnext(&cursor);  // cursor at "two"
  EXPECT_EQ(webdb_delentrybylabel("two"), WEBDB_OK);
  EXPECT_EQ(webdb_delentrybylabel("two"), WEBDB_NOT_FOUND);
  EXPECT_EQ(webdb_getnext(&cursor), nullptr);
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(ringtest::labelOf(first), "three");
  EXPECT_EQ(ringtest::labelOf(seen[1]), "two");
  webdb_freewebdb(first);
  for (webdb_entry *e : seen) webdb_freewebdb(e);
  EXPECT_EQ(ringtest::labels(), (std::vector<std::string>{"three", "one"}));
  EXPECT_EQ(webdb_freewebdb(nullptr), 0);
}

TEST_F(KeyDatabase, ChangesFromSeveralThreadsKeepTheListWhole) {
  ASSERT_EQ(webdb_setpasswd(nullptr, "pw", 0), WEBDB_OK);
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t)
    writers.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        std::string label = "t" + std::to_string(t) + "-" + std::to_string(i % 5);
        const uint8_t subject[] = {0x30, 0x01, uint8_t(t)}, secret[] = {uint8_t(i)};
        webdb_addsecretkey(subject, 3, secret, 1, label.c_str());
        if (i % 3 == 0) webdb_delentrybylabel(label.c_str());
      }
    });
  std::thread walker([&] {
    while (!stop) {
      for (const std::string &l : ringtest::labels()) ASSERT_EQ(l[0], 't');
    }
  });
  for (auto &w : writers) w.join();
  stop = true;
  walker.join();
  EXPECT_LE(ringtest::labels().size(), 15u);
}

}  // namespace

// S-HTTP header parsers: nonces, key assignments and their registry, cipher
// lists, Certificate-Info, MAC-Info and Prearranged-Key-Info.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_support.h"
#include "shcodes.h"
#include "shparse.h"
#include "testsupport.h"

namespace {

// Feeds header values to the parsers and checks what they leave in the record, in the registry of
// key assignments or in a list of the caller. A key assignment is reachable in two ways, by name
// through the registry and through the list of its record, and both lead to the same object. SetUp
// installs the host anew; the tests that count registry entries rely on an empty registry at that
// point.
class HeaderParsers : public ::testing::Test {
 protected:
  void SetUp() override { wshost::install(); }
};

// The list holds untyped pointers, so its objects must be CipherEntry. The entries are copied by
// value and the originals stay in the list.
std::vector<CipherEntry> ciphers(void *list) {
  std::vector<CipherEntry> out;
  for (void *o : wshost::listObjects(list)) out.push_back(*static_cast<CipherEntry *>(o));
  return out;
}

TEST_F(HeaderParsers, NoncesAreCopiedInOrder) {
  wshost::Record rec;
  std::string value = "abc";
  EXPECT_EQ(parseNonce(rec.r, value.c_str()), 0);
  // Overwriting the caller's string would show up in the stored nonce if the parser had kept the
  // pointer instead of a copy.
  value = "changed";
  EXPECT_EQ(parseNonce(rec.r, "def"), 0);
  EXPECT_EQ(parseNonceEcho(rec.r, "echo"), 0);
  EXPECT_EQ(wshost::listTexts(rec->nonces), (std::vector<std::string>{"abc", "def"}));
  EXPECT_EQ(wshost::listTexts(rec->nonceEchoes), std::vector<std::string>{"echo"});
}

TEST_F(HeaderParsers, NullKeyAssignment) {
  wshost::Record rec;
  const std::string value = "INBAND,k1,THIS,null,abc";
  // For the null kind the key text follows a comma; after a cipher list it follows a semicolon, as
  // in the next test.
  ASSERT_EQ(parseKeyAssign(rec.r, value.c_str()), 0);
  EXPECT_EQ(value, "INBAND,k1,THIS,null,abc");  // the caller's text is untouched
  KeyAssign *ka = shparse_find_key_assign("k1");
  ASSERT_NE(ka, nullptr);
  EXPECT_EQ(ka->kind, kKeyAssignNull);
  EXPECT_EQ(ka->method, 1);
  EXPECT_EQ(ka->lifetime, 1);
  EXPECT_STREQ(ka->keyText, "abc");
  EXPECT_GT(ka->assigned, 0);
  // The record lists the registry's own object, not a copy.
  EXPECT_EQ(wshost::listObjects(rec->keyAssigns), std::vector<void *>{ka});
}

TEST_F(HeaderParsers, ExistingNameIsReassignedWithItsCipherList) {
  wshost::Record rec;
  ASSERT_EQ(parseKeyAssign(rec.r, "INBAND,k1,THIS,rc4;old"), 0);
  // The notice about a name already in use goes to stderr, so it must be captured around this one
  // call.
  testing::internal::CaptureStderr();
  ASSERT_EQ(parseKeyAssign(rec.r, "OUTBAND,k1,REPLY,des-cbc,rc2-cbc[40];xyz"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Encountered existing Key-Assign Header name : k1\n");
  KeyAssign *ka = shparse_find_key_assign("k1");
  ASSERT_NE(ka, nullptr);
  // Assigning again reuses the entry: the count stays at 1, and the method, lifetime, ciphers and
  // key text are replaced, with nothing left of rc4 or "old".
  EXPECT_EQ(shparse_key_assign_count(), 1);
  EXPECT_EQ(ka->method, 2);
  EXPECT_EQ(ka->lifetime, 2);
  EXPECT_EQ(ka->kind, kKeyAssignCiphers);
  std::vector<CipherEntry> list = ciphers(ka->ciphers);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].cipher, 21);
  EXPECT_EQ(list[0].min, kRangeLow);
  EXPECT_EQ(list[1].cipher, 27);
  // A single number in brackets sets both ends of the range, while des-cbc without brackets gets
  // the default low end.
  EXPECT_EQ(list[1].min, 40);
  EXPECT_EQ(list[1].max, 40);
  EXPECT_STREQ(ka->keyText, "xyz");
  // Names are compared exactly.
  EXPECT_EQ(shparse_find_key_assign("K1"), nullptr);
}

TEST_F(HeaderParsers, BadKeyAssignmentsAreRefused) {
  struct Case {
    const char *value;
    int rc;
  };
  // Most of these break the field structure: a field is absent or empty, a separator is wrong, a
  // bracket is not closed or a comma promises another cipher. The des-ede3-ecb case is well formed
  // but names a cipher that the parser does not know, hence the different result; des-ede3-ebc is
  // the spelling it accepts.
  const Case cases[] = {
      {"INBAND,k1", kShttpBadSyntax},          {"INBAND,k1,THIS", kShttpBadSyntax},
      {"INBAND,k1,THIS,", kShttpBadSyntax},    {"SIDEBAND,k1,THIS,null", kShttpBadSyntax},
      {"INBAND,k1,ALWAYS,null", kShttpBadSyntax}, {"INBAND;k1,THIS,null", kShttpBadSyntax},
      {"INBAND,k2,THIS,des-ede3-ecb", kShttpUnknownItem},
      {"INBAND,k3,THIS,rc4[40", kShttpBadSyntax},
      {"INBAND,k4,THIS,rc4,", kShttpBadSyntax},
  };
  for (const Case &c : cases) {
    wshost::Record rec;
    EXPECT_EQ(parseKeyAssign(rec.r, c.value), c.rc) << c.value;
  }
}

TEST_F(HeaderParsers, RegistryIsBounded) {
  wshost::Record rec;
  // Loops on the registry's own count, so it stops exactly at the limit.
  for (int i = 0; shparse_key_assign_count() < kKeyAssignLimit; ++i) {
    std::string value = "INBAND,name" + std::to_string(i) + ",THIS,null";
    ASSERT_EQ(parseKeyAssign(rec.r, value.c_str()), 0) << i;
  }
  // A full registry refuses a new name and leaves no trace of it.
  EXPECT_EQ(parseKeyAssign(rec.r, "INBAND,one-more,THIS,null"), kSecMsgNoMemory);
  EXPECT_EQ(shparse_find_key_assign("one-more"), nullptr);
  // Names already known can still be assigned again.
  EXPECT_EQ(parseKeyAssign(rec.r, "OUTBAND,name7,REPLY,null"), 0);
  // Reassigning name7 needs no new slot, so it works at the limit and leaves the count alone.
  EXPECT_EQ(shparse_key_assign_count(), kKeyAssignLimit);
}

TEST_F(HeaderParsers, CipherListStopsAtSemicolon) {
  void *list = nullptr;
  std::string text = "des-ede3-ebc, RC2-CBC[2-40] ; rest";
  const char *cursor = text.c_str();
  char delimiter = 0;
  // The parser moves the cursor just past the delimiter and reports which one it met, so the
  // caller can go on from there; the blank before "rest" is kept. Names match in either case:
  // RC2-CBC gives 27 like rc2-cbc.
  ASSERT_EQ(parseCipherList(&list, &cursor, &delimiter), 0);
  EXPECT_EQ(delimiter, ';');
  EXPECT_STREQ(cursor, " rest");
  std::vector<CipherEntry> got = ciphers(list);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].cipher, 31);
  EXPECT_EQ(got[1].cipher, 27);
  EXPECT_EQ(got[1].min, 2);
  EXPECT_EQ(got[1].max, 40);
  // No record owns this list, so the test frees the entries itself.
  for (void *o : wshost::listObjects(list)) std::free(o);
}

// The two adders below take no context argument, so they log their calls in this shared list,
// which must be cleared before each case.
std::vector<std::string> &added() {
  static std::vector<std::string> v;
  return v;
}
// The text is given with its length, so just that many characters are taken. The prefix tells
// which adder was called.
int addPem(const char *data, int length) {
  added().push_back("pem:" + std::string(data, size_t(length)));
  return 0;
}
int addPkcs7(const char *data, int length) {
  added().push_back("p7:" + std::string(data, size_t(length)));
  return 0;
}

TEST_F(HeaderParsers, CertificateInfo) {
  struct Case {
    const char *value;
    int rc;
    std::vector<std::string> certs;
  };
  // PEM takes several certificates, PKCS7 exactly one, and the kind is matched in either case. A
  // PEM item is added once the comma after it has been seen: in "PEM, AAA, BBB; CCC" the item AAA
  // is already added when the semicolon after BBB makes the header fail, and it is not taken back.
  const Case cases[] = {
      {"PEM, AAA, BBB", 0, {"pem:AAA", "pem:BBB"}},
      {"pem,AAA", 0, {"pem:AAA"}},
      {"PKCS-7, MIIB", 0, {"p7:MIIB"}},
      {"pkcs7,MIIB", 0, {"p7:MIIB"}},
      {"PKCS7, first, second", kShttpBadCertInfo, {}},
      {"PKCS7, first;", kShttpBadCertInfo, {}},
      {"PEM, AAA; BBB", kShttpBadCertInfo, {}},
      {"PEM, AAA, BBB; CCC", kShttpBadCertInfo, {"pem:AAA"}},
      {"PEM,", kShttpBadCertInfo, {}},
      {"PEM", kShttpBadCertInfo, {}},
      {"X509, AAA", kShttpBadCertInfo, {}},
  };
  for (const Case &c : cases) {
    added().clear();
    EXPECT_EQ(shparse_certificate_info(c.value, addPem, addPkcs7), c.rc) << c.value;
    EXPECT_EQ(added(), c.certs) << c.value;
  }
}

TEST_F(HeaderParsers, MacInfo) {
  wshost::Record rec;
  // The time is optional: when the digest name comes first, macTime stays null.
  ASSERT_EQ(parseMACInfo(rec.r, "MD5 0a1b k"), 0);
  EXPECT_EQ(rec->macDigest, 2);
  EXPECT_STREQ(rec->macValue, "0a1b");
  EXPECT_EQ(rec->macTime, nullptr);
  // A word ahead of the digest is taken as the time. Runs of blanks and tabs separate the fields,
  // and text after the key spec is ignored.
  ASSERT_EQ(parseMACInfo(rec.r, "  19970101  RSA-MD2\t ffee  spec extra"), 0);
  EXPECT_STREQ(rec->macTime, "19970101");
  EXPECT_EQ(rec->macDigest, 3);
  EXPECT_STREQ(rec->macValue, "ffee");
  // The digest and its value are not enough; a key spec must follow.
  EXPECT_EQ(parseMACInfo(rec.r, "MD5 only"), kShttpBadSyntax);
}

TEST_F(HeaderParsers, PrearrangedKeyInfo) {
  wshost::Record rec;
  // Three fields: the algorithm with its range, the key text, and the method and name split at the
  // colon. "[40-56]" gives 40 and 56, and OUTBAND gives method 2.
  ASSERT_EQ(parsePreKeyInfo(rec.r, "DES-ECB[40-56] c2VjcmV0 OUTBAND:key-7"), 0);
  EXPECT_EQ(rec->preKeyAlgorithm, 1);
  EXPECT_EQ(rec->preKeyMin, 40);
  EXPECT_EQ(rec->preKeyMax, 56);
  EXPECT_STREQ(rec->preKeyText, "c2VjcmV0");
  EXPECT_EQ(rec->preKeyMethod, 2);
  EXPECT_STREQ(rec->preKeyName, "key-7");
  // A last field without a colon fails with 1, and so does a range that is not a number.
  EXPECT_EQ(parsePreKeyInfo(rec.r, "RC2-ECB secret no-colon"), 1);
  EXPECT_EQ(parsePreKeyInfo(rec.r, "RC2-ECB[x] secret INBAND:k"), 1);
}

}  // namespace

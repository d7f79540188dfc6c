// Distinguished names as text: text to DER checked against names OpenSSL
// builds, the text form back, the error codes, and the attribute searches on
// hostile Names (too many attributes, bad lengths, wrong value types).
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "der.h"
#include "x509name.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes toDer(const char *text, int *rc = nullptr) {
  uint8_t *der = nullptr;
  uint32_t len = 0;
  int r = X509_1485ToDER(&der, &len, text);
  if (rc) *rc = r;
  Bytes b;
  if (der) b.assign(der, der + len);
  std::free(der);
  return b;
}

std::string toText(const Bytes &der, int *rc = nullptr) {
  char *text = nullptr;
  int r = X509_DERTo1485(der.data(), uint32_t(der.size()), &text);
  if (rc) *rc = r;
  std::string s = text ? text : "<null>";
  std::free(text);
  return s;
}

// A Name built by OpenSSL, RDNs in DER order, PrintableString/T61String
// chosen as this system chooses them.
Bytes opensslName(const std::vector<std::pair<const char *, std::string>> &rdns) {
  ASN1_STRING_set_default_mask_asc("nombstr");
  X509_NAME *n = X509_NAME_new();
  for (const auto &r : rdns)
    X509_NAME_add_entry_by_txt(n, r.first, MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>(r.second.c_str()), -1, -1, 0);
  unsigned char *der = nullptr;
  int len = i2d_X509_NAME(n, &der);
  Bytes b;
  // An empty reference would agree with a failed conversion of ours.
  if (len > 2) b.assign(der, der + len);
  else ADD_FAILURE() << "OpenSSL built no Name";
  OPENSSL_free(der);
  X509_NAME_free(n);
  ASN1_STRING_set_default_mask_asc("utf8only");
  return b;
}

TEST(NameText, SingleValuedRdnsMatchOpenSslAndComeBackAsText) {
  Bytes ours = toDer("CN=A, O=B, C=US");
  EXPECT_EQ(ours, opensslName({{"C", "US"}, {"O", "B"}, {"CN", "A"}}));
  EXPECT_EQ(toText(ours), "CN = A, O = B, C = US");

  Bytes all = toDer("CN = Web server, OU=Unit, O=Example, L=Town, PC=12345, ST=State, C=DE");
  EXPECT_EQ(all, opensslName({{"C", "DE"}, {"ST", "State"}, {"postalCode", "12345"}, {"L", "Town"},
                              {"O", "Example"}, {"OU", "Unit"}, {"CN", "Web server"}}));
  EXPECT_EQ(toText(all), "CN = Web server, OU = Unit, O = Example, L = Town, PC = 12345, ST = State, C = DE");
}

TEST(NameText, SemicolonSeparatesLikeComma) {
  // Each conversion is checked on its own: two failures would compare equal.
  int rc = -1;
  Bytes semicolon = toDer("CN=A; O=B", &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(semicolon, opensslName({{"O", "B"}, {"CN", "A"}}));
  Bytes comma = toDer("CN=A, O=B", &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(semicolon, comma);
}

TEST(NameText, QuotedCommaStaysInTheValue) {
  Bytes der = toDer("O=\"Acme, Inc\", C=US");
  EXPECT_EQ(der, opensslName({{"C", "US"}, {"O", "Acme, Inc"}}));
  EXPECT_EQ(toText(der), "O = \"Acme, Inc\", C = US");
}

TEST(NameText, MultiValuedRdnIsOrderedByRank) {
  Bytes der = toDer("CN=A + OU=B");
  // SEQUENCE { SET { {OU, B}, {CN, A} } }
  const Bytes want = {0x30, 0x16, 0x31, 0x14, 0x30, 0x08, 0x06, 0x03, 0x55, 0x04, 0x0B, 0x13,
                      0x01, 'B',  0x30, 0x08, 0x06, 0x03, 0x55, 0x04, 0x03, 0x13, 0x01, 'A'};
  EXPECT_EQ(der, want);
  EXPECT_EQ(toText(der), "CN = A + OU = B");
}

TEST(NameText, ErrorsHaveTheirCodes) {
  struct Case {
    const char *text;
    int rc;
  } cases[] = {
      {"CN=A, C=USA", X509_NAME_BAD_RDN},       {"CN=A, C=U*", X509_NAME_BAD_RDN},
      {"cn=A", X509_NAME_BAD_RDN},              {"CN=A, O", X509_NAME_BAD_RDN},
      {"XX=A", X509_NAME_BAD_RDN},              {"CN=A,", X509_NAME_BAD_RDN},
      {"O=\"abc, C=US", X509_NAME_BAD_QUOTE_COMMA}, {"O=\"a;b", X509_NAME_BAD_QUOTE_SEMI},
      {"CN=A + OU", X509_NAME_BAD_RDN},
  };
  for (const Case &c : cases) {
    uint8_t *der = reinterpret_cast<uint8_t *>(1);
    uint32_t len = 99;
    EXPECT_EQ(X509_1485ToDER(&der, &len, c.text), c.rc) << c.text;
    EXPECT_EQ(der, nullptr) << c.text;
    EXPECT_EQ(len, 0u) << c.text;
  }
}

TEST(NameText, NonPrintableValueBecomesT61AndIsMarked) {
  Bytes der = toDer("CN=J\xFCrgen, C=DE");
  EXPECT_EQ(der, opensslName({{"C", "DE"}, {"CN", "J\xFCrgen"}}));
  // The CN value's tag is T61String.
  const Bytes cnOid = {0x55, 0x04, 0x03};
  auto at = std::search(der.begin(), der.end(), cnOid.begin(), cnOid.end());
  ASSERT_NE(at, der.end());
  EXPECT_EQ(*(at + 3), DER_TAG_T61);
  EXPECT_EQ(toText(der), "CN =<> J\xFCrgen, C = DE");
}

TEST(NameText, EmptyTextIsTheEmptyName) {
  Bytes der = toDer("");
  EXPECT_EQ(der, (Bytes{0x30, 0x00}));
  int rc = -9;
  EXPECT_EQ(toText(der, &rc), "<null>");
  EXPECT_EQ(rc, 0);
  uint8_t *p = reinterpret_cast<uint8_t *>(1);
  uint32_t len = 5;
  EXPECT_EQ(X509_1485ToDER(&p, &len, nullptr), 0);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(len, 0u);
}

TEST(NameText, UnknownAttributesUseTheNumericForm) {
  Bytes der = opensslName({{"emailAddress", "a@b.example"}, {"CN", "x"}});
  EXPECT_EQ(toText(der), "CN = x, OID {42 134 72 134 247 13 1 9 1} =# a@b.example");
  // 2.5.4.65 (pseudonym) has a 2.5.4 prefix but no label.
  Bytes pseudo = opensslName({{"pseudonym", "42"}});
  EXPECT_EQ(toText(pseudo), "OID {85 4 65} =# 42");
  // An OID whose third byte happens to be 3 is not a common name.
  const Bytes odd = {0x30, 0x0C, 0x31, 0x0A, 0x30, 0x08, 0x06, 0x03, 0x2A, 0x86, 0x03, 0x13, 0x01, 'Z'};
  EXPECT_EQ(toText(odd), "OID {42 134 3} =# Z");
}

TEST(NameText, ValuesNeedingQuotesGetThem) {
  struct Case {
    const char *value;
    const char *text;
  } cases[] = {
      {"a+b", "O = \"a+b\""}, {"a=b", "O = \"a=b\""}, {"a;b", "O =<> \"a;b\""},
      {"a#b", "O =<> \"a#b\""}, {" lead", "O = \" lead\""}, {"plain", "O = plain"},
  };
  for (const Case &c : cases) {
    Bytes der = opensslName({{"O", c.value}});
    EXPECT_EQ(toText(der), c.text) << c.value;
  }
}

TEST(NameText, MalformedDerIsRefused) {
  struct Case {
    const char *what;
    Bytes der;
  } cases[] = {
      {"not a sequence", {0x31, 0x00}},
      {"rdn overruns", {0x30, 0x04, 0x31, 0x09, 0x30, 0x00}},
      {"ava with one child", {0x30, 0x07, 0x31, 0x05, 0x30, 0x03, 0x06, 0x01, 0x55}},
      {"short oid", {0x30, 0x0B, 0x31, 0x09, 0x30, 0x07, 0x06, 0x02, 0x55, 0x04, 0x13, 0x01, 'A'}},
      {"empty rdn", {0x30, 0x02, 0x31, 0x00}},
      {"truncated", {0x30, 0x0C, 0x31, 0x0A, 0x30}},
  };
  for (const Case &c : cases) {
    int rc = 0;
    EXPECT_EQ(toText(c.der, &rc), "<null>") << c.what;
    EXPECT_NE(rc, 0) << c.what;
  }
}

// A Name with n OU attributes, one RDN each.
Bytes manyOUs(int n) {
  std::vector<std::pair<const char *, std::string>> rdns;
  for (int i = 0; i < n; i++) rdns.push_back({"OU", "unit" + std::to_string(i)});
  return opensslName(rdns);
}

TEST(NameSearch, CollectsAttributesUpToTheRecordCapacity) {
  const uint8_t cn[] = {0x55, 0x04, 0x03};
  Bytes der = toDer("CN=Host, OU=Dev, O=Corp, C=US");
  X509_AttrRecord recs[X509_MAX_NAME_ATTRS] = {};
  ASSERT_EQ(FindAllAttrInName(recs, X509_MAX_NAME_ATTRS, der.data(), uint32_t(der.size()), cn, 3), 0);
  EXPECT_EQ(recs[0].attr, 6u);
  EXPECT_STREQ(recs[0].value, "US");
  EXPECT_EQ(recs[1].attr, 10u);
  EXPECT_STREQ(recs[1].value, "Corp");
  EXPECT_EQ(recs[2].attr, 11u);
  EXPECT_EQ(recs[3].attr, 3u);
  EXPECT_STREQ(recs[3].value, "Host");
  EXPECT_EQ(recs[4].value, nullptr);
  X509_FreeAttrRecords(recs, X509_MAX_NAME_ATTRS);

  // Exactly forty fit; forty-one are refused without writing past the array.
  Bytes forty = manyOUs(40);
  ASSERT_EQ(FindAllAttrInName(recs, X509_MAX_NAME_ATTRS, forty.data(), uint32_t(forty.size()), cn, 3), 0);
  EXPECT_STREQ(recs[39].value, "unit39");
  X509_FreeAttrRecords(recs, X509_MAX_NAME_ATTRS);
  Bytes fortyOne = manyOUs(41);
  auto *heap = static_cast<X509_AttrRecord *>(std::calloc(X509_MAX_NAME_ATTRS, sizeof(X509_AttrRecord)));
  EXPECT_EQ(FindAllAttrInName(heap, X509_MAX_NAME_ATTRS, fortyOne.data(), uint32_t(fortyOne.size()), cn, 3), -15);
  EXPECT_EQ(heap[0].value, nullptr);  // partial results were released
  std::free(heap);
}

TEST(NameSearch, RefusesOtherValueTypesAndBrokenLengths) {
  const uint8_t cn[] = {0x55, 0x04, 0x03};
  X509_AttrRecord recs[X509_MAX_NAME_ATTRS] = {};
  // An OCTET STRING common name.
  const Bytes octets = {0x30, 0x0C, 0x31, 0x0A, 0x30, 0x08, 0x06, 0x03, 0x55, 0x04, 0x03, 0x04, 0x01, 'A'};
  EXPECT_EQ(FindAllAttrInName(recs, X509_MAX_NAME_ATTRS, octets.data(), uint32_t(octets.size()), cn, 3), -15);
  // Value length past the AVA.
  const Bytes over = {0x30, 0x0C, 0x31, 0x0A, 0x30, 0x08, 0x06, 0x03, 0x55, 0x04, 0x03, 0x13, 0x05, 'A'};
  EXPECT_EQ(FindAllAttrInName(recs, X509_MAX_NAME_ATTRS, over.data(), uint32_t(over.size()), cn, 3), -15);
  EXPECT_EQ(X509_FindAttrInName(over.data(), uint32_t(over.size()), cn, 3), nullptr);
  // Three-octet long length form is not one the search reads.
  const Bytes longForm = {0x30, 0x83, 0x00, 0x00, 0x02, 0x31, 0x00};
  EXPECT_EQ(FindAllAttrInName(recs, X509_MAX_NAME_ATTRS, longForm.data(), uint32_t(longForm.size()), cn, 3), -15);
  // The email attribute (9-byte OID) is not collected and does not fail.
  Bytes mail = opensslName({{"emailAddress", "a@b"}, {"CN", "x"}});
  ASSERT_EQ(FindAllAttrInName(recs, X509_MAX_NAME_ATTRS, mail.data(), uint32_t(mail.size()), cn, 3), 0);
  EXPECT_EQ(recs[0].attr, 3u);
  EXPECT_EQ(recs[1].value, nullptr);
  X509_FreeAttrRecords(recs, X509_MAX_NAME_ATTRS);
}

TEST(NameSearch, FindAttrTakesTheFirstPrintableValue) {
  const uint8_t cn[] = {0x55, 0x04, 0x03};
  const uint8_t ou[] = {0x55, 0x04, 0x0B};
  Bytes der = toDer("CN=first, OU=x, CN=second");
  char *v = X509_FindAttrInName(der.data(), uint32_t(der.size()), cn, 3);
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v, "second");  // the last RDN of the text is the first in DER
  std::free(v);
  v = X509_FindAttrInName(der.data(), uint32_t(der.size()), ou, 3);
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v, "x");
  std::free(v);
  // T61String values are returned as they stand.
  Bytes t61 = toDer("CN=J\xFCrgen");
  char *t = X509_FindAttrInName(t61.data(), uint32_t(t61.size()), cn, 3);
  EXPECT_STREQ(t, "J\xFCrgen");
  std::free(t);
  const uint8_t c[] = {0x55, 0x04, 0x06};
  EXPECT_EQ(X509_FindAttrInName(der.data(), uint32_t(der.size()), c, 3), nullptr);
}

} // namespace

// The value types a name may carry, read as text: the wide ones as UTF-8,
// and a value holding a NUL not at all (its text would end early).
TEST(NameAttributes, ValueTypesAreReadAsText) {
  const uint8_t cn[] = {0x55, 0x04, 0x03};
  auto nameWith = [](uint8_t tag, std::vector<uint8_t> value) {
    std::vector<uint8_t> atv = {0x06, 0x03, 0x55, 0x04, 0x03, tag, uint8_t(value.size())};
    atv.insert(atv.end(), value.begin(), value.end());
    std::vector<uint8_t> seq = {0x30, uint8_t(atv.size())};
    seq.insert(seq.end(), atv.begin(), atv.end());
    std::vector<uint8_t> set = {0x31, uint8_t(seq.size())};
    set.insert(set.end(), seq.begin(), seq.end());
    std::vector<uint8_t> name = {0x30, uint8_t(set.size())};
    name.insert(name.end(), set.begin(), set.end());
    return name;
  };
  struct Case {
    uint8_t tag;
    std::vector<uint8_t> value;
    const char *text;  // nullptr: not shown
  } cases[] = {
      {0x13, {'a', 'b'}, "ab"},
      {0x14, {'a', 0xFC}, "a\xfc"},
      {0x16, {'a', '@'}, "a@"},
      {0x0C, {'M', 0xC3, 0xBC}, "M\xc3\xbc"},
      {0x1E, {0x00, 'M', 0x00, 0xFC, 0x20, 0xAC}, "M\xc3\xbc\xe2\x82\xac"},
      {0x1C, {0, 0, 0, 'M', 0, 0x01, 0xF6, 0x00}, "M\xf0\x9f\x98\x80"},
      {0x1E, {0x00, 'M', 0x00}, nullptr},          // odd length
      {0x1E, {0xD8, 0x00}, nullptr},               // lone surrogate
      {0x1C, {0x00, 0x11, 0x00, 0x00}, nullptr},   // past the last code point
      {0x0C, {'a', 0x00, 'b'}, nullptr},           // NUL inside
      {0x04, {'a', 'b'}, nullptr},                 // not a string type
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> name = nameWith(c.tag, c.value);
    char *got = X509_FindAttrInName(name.data(), uint32_t(name.size()), cn, 3);
    if (c.text == nullptr) {
      EXPECT_EQ(got, nullptr) << int(c.tag);
    } else {
      ASSERT_NE(got, nullptr) << int(c.tag);
      EXPECT_STREQ(got, c.text) << int(c.tag);
    }
    std::free(got);
    X509_AttrRecord records[4] = {};
    int rc = FindAllAttrInName(records, 4, name.data(), uint32_t(name.size()), cn, 3);
    EXPECT_EQ(rc, c.text ? 0 : -15) << int(c.tag);
    if (rc == 0) {
      EXPECT_STREQ(records[0].value, c.text);
    }
    X509_FreeAttrRecords(records, 4);
  }
}


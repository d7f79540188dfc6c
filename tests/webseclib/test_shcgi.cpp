// CGI accessors and the distinguished-name include.
#include <gtest/gtest.h>

#include <cstring>

#include "host_support.h"
#include "shcgi.h"
#include "shcodes.h"
#include "shparse.h"

namespace {

// Sets fields of a host record directly and compares the text that the accessors build from them.
// The HTTPS and key-size calls hand out constant text, while the others fill a cell that
// wshost::take collects. Result 0 means success, 1 that the record has nothing of the kind and -1
// that the call could not answer. The name include is run with a lookup function of the test, so
// it needs no key database.
class Cgi : public ::testing::Test {
 protected:
  void SetUp() override {
    wshost::install();
    // Set by hand because accessors that check this field answer -1 while it is 0.
    rec->hostSetUp = 1;
  }
  wshost::Record rec;
};

TEST_F(Cgi, HttpsAndKeySize) {
  const char *text = nullptr;
  EXPECT_EQ(cgi_getHTTPS(rec.r, &text), 0);
  EXPECT_STREQ(text, "OFF");
  EXPECT_EQ(cgi_getHTTPSKeySize(rec.r, &text), -1);
  EXPECT_EQ(text, nullptr);
  struct Case {
    intptr_t word;
    const char *text;
  };
  // The low byte picks the text: 0x104 reads like 4 and gives "Export [40]". An unknown value such
  // as 8, or 0x100 with its zero low byte, succeeds with null text, and HTTPS is still "ON"
  // because the word is not zero.
  const Case cases[] = {{1, "[128]"}, {3, "[128]"}, {5, "[128]"}, {2, "Export [40]"},
                        {4, "Export [40]"}, {6, "[56]"}, {7, "[192]"}, {0x104, "Export [40]"},
                        {8, nullptr}, {0x100, nullptr}};
  for (const Case &c : cases) {
    rec->msgKeyBits = c.word;
    EXPECT_EQ(cgi_getHTTPSKeySize(rec.r, &text), 0) << c.word;
    if (c.text) {
      EXPECT_STREQ(text, c.text) << c.word;
    }
    else EXPECT_EQ(text, nullptr) << c.word;
    EXPECT_EQ(cgi_getHTTPS(rec.r, &text), 0);
    EXPECT_STREQ(text, "ON");
  }
}

TEST_F(Cgi, AuthenticatedUser) {
  char *cell = nullptr;
  char user[] = "outband:alice";
  rec->outbandUser = user;
  EXPECT_EQ(cgi_getAuthUser(rec.r, &cell), 0);
  EXPECT_EQ(wshost::take(&cell), "alice");
  // The prefix is compared with regard to case, so the capital letter makes the user unknown and
  // the cell is cleared.
  char capital[] = "Outband:alice";
  rec->outbandUser = capital;
  EXPECT_EQ(cgi_getAuthUser(rec.r, &cell), -1);
  EXPECT_EQ(cell, nullptr);
  rec->outbandUser = nullptr;
  EXPECT_EQ(cgi_getAuthUser(rec.r, &cell), -1);
  rec->outbandUser = user;
  // The user is valid again here, so the failure comes from the host field alone.
  rec->hostSetUp = 0;
  EXPECT_EQ(cgi_getAuthUser(rec.r, &cell), -1);
  // The record outlives the local arrays, so the pointer is cleared before they go.
  rec->outbandUser = nullptr;
}

TEST_F(Cgi, NonceEchoesAndHeaderData) {
  char *cell = nullptr;
  // No echo received yet gives 1, not an error. Two echoes are later joined by a comma under a
  // single line end.
  EXPECT_EQ(cgi_getNonceEcho(rec.r, &cell), 1);
  ASSERT_EQ(parseNonceEcho(rec.r, "n1"), 0);
  ASSERT_EQ(parseNonceEcho(rec.r, "n2"), 0);
  EXPECT_EQ(cgi_getNonceEcho(rec.r, &cell), 0);
  EXPECT_EQ(wshost::take(&cell), "n1,n2\r\n");

  EXPECT_EQ(cgi_getHeaderData(rec.r, &cell), 1);
  // The numbers 2 and 40 are printed with the last one first, as "[40-2]".
  rec->peerAnnounced.e[kItemRc2Cbc][1] = {kOptOptional, 2, 40};
  EXPECT_EQ(cgi_getHeaderData(rec.r, &cell), 0);
  EXPECT_EQ(wshost::take(&cell), "SHTTP-symmetric-content-algorithms:recv-optional=RC2-CBC[40-2]\r\n");

  EXPECT_EQ(cgi_getNonceEcho(nullptr, &cell), -1);
  EXPECT_EQ(cgi_getVersion(nullptr, &cell), -1);
  rec->hostSetUp = 0;
  EXPECT_EQ(cgi_getNonceEcho(rec.r, &cell), -1);
  EXPECT_EQ(cgi_getHeaderData(rec.r, &cell), -1);
  EXPECT_EQ(cgi_getProcess(rec.r, &cell), -1);
}

TEST_F(Cgi, Version) {
  char *cell = nullptr;
  // A record without a version is a success with empty text, unlike a null request, which gives
  // -1.
  EXPECT_EQ(cgi_getVersion(rec.r, &cell), 0);
  EXPECT_EQ(wshost::take(&cell), "");
  char version[] = "Secure-HTTP/1.1";
  rec->version = version;
  EXPECT_EQ(cgi_getVersion(rec.r, &cell), 0);
  EXPECT_EQ(wshost::take(&cell), "Secure-HTTP/1.1");
  rec->version = nullptr;
}

TEST_F(Cgi, ProtectionDescription) {
  struct Case {
    const char *what;
    intptr_t domain, flags, cipher, digest;
    const char *text;
  };
  // The flags depend on the domain: flag 1 means encrypted in domain 2 but signed in domain 1.
  // When both apply, the signature text comes first and the encryption text follows. An unknown
  // digest such as 9 falls back to "#200", the text also used for encryption.
  const Case cases[] = {
      {"plain", 2, 0, 0, 0, "#204"},
      {"signed", 2, 2, 0, 5, "#198"},
      {"signed and encrypted", 1, 3, 1, 4, "#198#201"},
      {"encrypted", 2, 1, 2, 0, "#200"},
      {"signed with an unknown digest", 2, 2, 0, 9, "#200"},
      {"PEM flags 1 only sign", 1, 1, 1, 5, "#198"},
  };
  for (const Case &c : cases) {
    rec->privacyDomain = c.domain;
    rec->msgFlags = c.flags;
    rec->msgCipher = c.cipher;
    rec->msgDigest = c.digest;
    char *cell = nullptr;
    EXPECT_EQ(cgi_getProcess(rec.r, &cell), 0) << c.what;
    EXPECT_EQ(wshost::take(&cell), c.text) << c.what;
  }
  rec->privacyDomain = 2;
  rec->msgFlags = 1;
  // Ciphers 1, 2 and 4 have codes of their own; 3 has none and gets 189.
  for (intptr_t cipher : {1, 2, 4, 3}) {
    rec->msgCipher = cipher;
    EXPECT_EQ(shttp_message_codes(rec.r).encryption, cipher == 1 ? 121 : cipher == 2 ? 126 : cipher == 4 ? 127 : 189);
  }
}

// Takes the place of the key-database lookup. On success the name is a heap copy that passes to
// the caller; otherwise the result is nonzero and the name is left alone.
int lookupName(const char *label, char **name) {
  if (std::strcmp(label, "mine") != 0) return 1;
  *name = strdup("CN = \"Bob\" <b&b>, O = Acme");
  return 0;
}

TEST_F(Cgi, DistinguishedNameIsEscapedForThePage) {
  char *cell = nullptr;
  EXPECT_EQ(include_dn_with("mine", &cell, lookupName), 0);
  // The outer quotes are added by the include and stay plain, while those inside the name are
  // escaped. Each ampersand is escaped once: "<b&b>" becomes "&lt;b&amp;b&gt;".
  EXPECT_EQ(wshost::take(&cell), "\"CN = &quot;Bob&quot; &lt;b&amp;b&gt;, O = Acme\"");
  EXPECT_TRUE(wshost::host().reports.empty());
  // A failed lookup still returns 0 with a placeholder name, so the page can be completed; the
  // failure shows only in the report.
  for (const char *label : {"other", ""}) {
    wshost::host().reports.clear();
    EXPECT_EQ(include_dn_with(label, &cell, lookupName), 0);
    EXPECT_EQ(wshost::take(&cell), "\"O = Not Found\"");
    ASSERT_EQ(wshost::host().reports.size(), 1u);
    EXPECT_EQ(wshost::host().reports[0].level, 1);
    EXPECT_EQ(wshost::host().reports[0].text, "#216");
  }
}

TEST_F(Cgi, DistinguishedNameWhileSigningIsOff) {
  // Refusing the first signing default switches signing off. The label "mine" would be found, yet
  // the placeholder appears, with a different report and level from a failed lookup.
  shttp_library_defaults().e[kItemSign][0].value = kOptRefused;
  char *cell = nullptr;
  EXPECT_EQ(include_dn_with("mine", &cell, lookupName), 0);
  EXPECT_EQ(wshost::take(&cell), "\"O = Not Found\"");
  ASSERT_EQ(wshost::host().reports.size(), 1u);
  EXPECT_EQ(wshost::host().reports[0].level, 2);
  EXPECT_EQ(wshost::host().reports[0].text, "#215");
}

}  // namespace

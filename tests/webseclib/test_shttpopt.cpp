// S-HTTP crypto options: keyword tables, option texts parsed into blocks and
// written back as headers, ranges, and the library's process-wide blocks.
#include <gtest/gtest.h>

#include "host_support.h"
#include "shcodes.h"
#include "shttpinfo.h"
#include "shttpopt.h"

namespace {

class ShttpOptions : public ::testing::Test {
 protected:
  // Hooks in the host before each test, since parse failures are reported through it and header
  // texts are handed back in its cells.
  void SetUp() override { wshost::install(); }
};

constexpr int32_t kLow = kRangeLow, kHigh = kRangeHigh;

// Compares the bounds as well as the value, so an entry with the right mode but a wrong range does
// not pass.
bool sameEntry(const DefEntry &e, int32_t value, int32_t min, int32_t max) {
  return e.value == value && e.min == min && e.max == max;
}

// Lookups ignore case and return 0 for an unknown word, while a number outside a table gives its
// INVALID name.
TEST_F(ShttpOptions, NamesAndLookups) {
  EXPECT_EQ(ecryptopt_enum("shttp-privacy-enhancements"), 8);
  EXPECT_EQ(ecryptopt_enum("SHTTP-Symmetric-Content-Algorithms"), 6);
  EXPECT_EQ(ecryptopt_enum("SHTTP-nothing"), 0);
  EXPECT_STREQ(ecryptopt_name(11), "CRYPTOPT-INVALID");
  // Kinds 8 and 9 share this name. Looking the name up gives 8, so option texts reach the items of
  // kind 8, and kind 9 finds none by keyword.
  EXPECT_STREQ(ecryptopt_name(9), "SHTTP-privacy-enhancements");
  EXPECT_EQ(emodeaction_enum("ORIG-REFUSED"), 6);
  EXPECT_STREQ(emodeaction_name(7), "MODEACTION-INVALID");
  EXPECT_STREQ(eitem_name(25), "DES-EDE3-EBC");
  EXPECT_STREQ(eitem_name(33), "ITEM-INVALID");
  struct Case {
    int kind;
    const char *text;
    int item;
  };
  // A word has a meaning only within its kind: "RSA" is item 6 in kind 3, item 10 in kind 4 and
  // unknown in kind 5. Kinds 0 and 11 lie outside the table and find nothing.
  const Case cases[] = {
      {3, "krb-4", 7},   {3, "KRB", 7},       {3, "RSA", 6},        {4, "rsa", 10},
      {5, "md5", 13},    {5, "RSA", 0},       {1, "pkcs-7", 1},     {2, "X.509", 4},
      {7, "DES-EDE3-EBC", 25}, {7, "DES-EDE3-ECB", 0}, {8, "encrypt", 31}, {8, "AUTH", 32},
      {9, "SIGN", 0},    {0, "PEM", 0},       {11, "PEM", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(eitem_lookup(c.kind, c.text), c.item) << c.kind << " " << c.text;
  EXPECT_EQ(eCPD_enum("pkcs-7"), kPrivacyPkcs7);
  EXPECT_EQ(eCTE_enum("BASE64"), 3);
  EXPECT_EQ(ecipher_enum("des-ede3-ecb"), 0);
  // These tables have their own numbering, which must not be mixed with option items: "auth" is 38
  // here but item 32 in the option table.
  EXPECT_EQ(ecipher_enum("des-ede3-ebc"), 31);
  EXPECT_EQ(ecipher_enum("auth"), 38);
  EXPECT_EQ(esha_enum("CDMF-ECB"), 7);
  EXPECT_EQ(emda_enum("rsa-md5"), 4);
}

// Bounds may come in either order and are sorted. "inf" opens the upper end wherever it stands, so
// [INF-2] means 2 and above, and alone it opens both ends. The largest accepted number is
// 2147483647; one more is a syntax error, not a wrapped value.
TEST_F(ShttpOptions, RangesParseAndWrite) {
  struct Case {
    const char *text;
    int rc;
    int32_t min, max;
  };
  const Case cases[] = {
      {"[40]", 0, 40, 40},          {"[inf]", 0, kLow, kHigh},    {"[40-2]", 0, 2, 40},
      {"[2-40]", 0, 2, 40},         {"[2-inf]", 0, 2, kHigh},     {"[INF-2]", 0, 2, kHigh},
      {"[inf-inf]", 0, kLow, kHigh}, {"[ 7 - 9 ]", 0, 7, 9},      {"[2147483647]", 0, kHigh, kHigh},
      {"[2147483648]", kShttpBadSyntax, 0, 0}, {"[99999999999999999999]", kShttpBadSyntax, 0, 0},
      {"[40", kShttpBadSyntax, 0, 0}, {"[]", kShttpBadSyntax, 0, 0}, {"[-4]", kShttpBadSyntax, 0, 0},
      {"[4-]", kShttpBadSyntax, 0, 0}, {"[4x]", kShttpBadSyntax, 0, 0}, {"[4-5-6]", kShttpBadSyntax, 0, 0},
  };
  for (const Case &c : cases) {
    int32_t min = 0, max = 0;
    EXPECT_EQ(opt_parse_range(c.text, &min, &max), c.rc) << c.text;
    // After a failure the bounds are not examined, so nothing may be assumed about them.
    if (c.rc == 0) {
      EXPECT_EQ(min, c.min) << c.text;
      EXPECT_EQ(max, c.max) << c.text;
    }
  }
  // An open range is written as no text at all, which matches the parser: a keyword without
  // brackets gets open bounds.
  EXPECT_EQ(opt_range_text(kLow, kHigh), "");
  EXPECT_EQ(opt_range_text(40, 40), "[40]");
  // A closed range is written with its larger bound first, but an open upper end is written last,
  // as in [2-inf]. The parser reads both forms.
  EXPECT_EQ(opt_range_text(2, 40), "[40-2]");
  EXPECT_EQ(opt_range_text(2, kHigh), "[2-inf]");
}

TEST_F(ShttpOptions, OptionValueSetsEntriesByDirection) {
  defblock b{};
  // "orig" fills direction 0 and "recv" direction 1. A comma continues the clause with the same
  // mode, and a semicolon starts a new one.
  ASSERT_EQ(defblock_parse(&b, "SHTTP-Symmetric-Content-Algorithms",
                           "orig-required=RC2-CBC[40], DES-CBC;recv-refused=RC4"), 0);
  EXPECT_TRUE(sameEntry(b.e[kItemRc2Cbc][0], kOptRequired, 40, 40));
  EXPECT_TRUE(sameEntry(b.e[kItemDesCbc][0], kOptRequired, kLow, kHigh));
  EXPECT_TRUE(sameEntry(b.e[22][1], kOptRefused, kLow, kHigh));
  // The clause named only direction 0, so the opposite entry stays zero, meaning not mentioned.
  EXPECT_TRUE(sameEntry(b.e[kItemRc2Cbc][1], 0, 0, 0));

  defblock p{};
  ASSERT_EQ(defblock_parse(&p, "SHTTP-Privacy-Enhancements", "orig-required=encrypt"), 0);
  EXPECT_EQ(p.e[kItemEncrypt][0].value, kOptRequired);
  // Later entries for the same item and direction replace earlier ones.
  ASSERT_EQ(defblock_parse(&p, "SHTTP-Privacy-Enhancements", "orig-refused=encrypt"), 0);
  EXPECT_EQ(p.e[kItemEncrypt][0].value, kOptRefused);
  // An option with an empty value is accepted, not treated as a syntax error.
  EXPECT_EQ(defblock_parse(&p, "SHTTP-Privacy-Enhancements", ""), 0);
  // "/" ends the option: what follows is not read as another clause.
  defblock q{};
  EXPECT_EQ(defblock_parse(&q, "SHTTP-Privacy-Enhancements", "orig-required=sign/recv-refused=auth"), 0);
  EXPECT_EQ(q.e[kItemSign][0].value, kOptRequired);
  EXPECT_EQ(q.e[kItemAuth][1].value, 0);
}

TEST_F(ShttpOptions, BadOptionTextsFailWithTheirCodeAndAreReported) {
  struct Case {
    const char *text;
    int rc;
  };
  // The rows cover a missing equals sign, an unknown mode word, an unknown option, a keyword from
  // another kind, an unclosed range, a number too large for 32 bits and a missing colon.
  const Case cases[] = {
      {"SHTTP-Message-Digest-Algorithms: orig-required RSA-MD5", kShttpBadSyntax},
      {"SHTTP-Message-Digest-Algorithms: orig-mandatory=RSA-MD5", kShttpBadSyntax},
      {"SHTTP-Unknown: orig-required=RSA-MD5", kShttpUnknownOption},
      {"SHTTP-Message-Digest-Algorithms: orig-required=RSA", kShttpUnknownItem},
      {"SHTTP-Message-Digest-Algorithms: orig-required=RSA-MD5[4", kShttpBadSyntax},
      {"SHTTP-Message-Digest-Algorithms: orig-required=RSA-MD5[5000000000]", kShttpBadSyntax},
      {"SHTTP-Message-Digest-Algorithms", kShttpBadSyntax},
  };
  for (const Case &c : cases) {
    // Cleared for each case, because exactly one report is expected for each failure.
    wshost::host().reports.clear();
    defblock b{};
    // The parser takes a pointer to writable text and moves it along, so it gets a copy that lives
    // through the call.
    std::string text = c.text;
    char *cursor = text.data();
    EXPECT_EQ(cryptopt_parse_all(&cursor, &b), c.rc) << c.text;
    ASSERT_EQ(wshost::host().reports.size(), 1u) << c.text;
    EXPECT_EQ(wshost::host().reports[0].level, 2);
    EXPECT_EQ(wshost::host().reports[0].text, "#" + std::to_string(c.rc + 10206)) << c.text;
  }
}

TEST_F(ShttpOptions, WholeTextWithSeveralOptionsAndLineEnds) {
  defblock b{};
  std::string text =
      " SHTTP-Privacy-Domains: recv-required=PKCS-7\r\n"
      "SHTTP-Key-Exchange-Algorithms: orig-optional=KRB-4,RSA[512]\r\n/";
  char *cursor = text.data();
  ASSERT_EQ(cryptopt_parse_all(&cursor, &b), 0);
  // Line ends and the closing "/" must be consumed too, leaving the cursor on the terminator.
  EXPECT_EQ(*cursor, '\0');
  EXPECT_EQ(b.e[kItemPkcs7][1].value, kOptRequired);
  EXPECT_EQ(b.e[kItemKrb][0].value, kOptOptional);
  EXPECT_TRUE(sameEntry(b.e[kItemRsaKx][0], kOptOptional, 512, 512));
}

TEST_F(ShttpOptions, HeaderTextWritesWhatTheBlockHolds) {
  defblock b{};
  b.e[kItemRc2Cbc][1] = {kOptOptional, 2, 40};
  char *cell = nullptr;
  EXPECT_EQ(cryptopt_header_text(&b, &cell), 0);
  EXPECT_EQ(wshost::take(&cell), "SHTTP-symmetric-content-algorithms:recv-optional=RC2-CBC[40-2]\r\n");

  defblock empty{};
  // A return of 1 with a null cell means that the block had nothing to write; callers must not use
  // the cell in that case.
  EXPECT_EQ(cryptopt_header_text(&empty, &cell), 1);
  EXPECT_EQ(cell, nullptr);

  // Within a header line the receiving direction comes before the originating one, and items that
  // share a mode are joined by commas. The refused entry loses its range of 7 to 9.
  defblock m{};
  m.e[kItemRsaMd2][0] = {kOptRequired, 2, kHigh};
  m.e[kItemRsaMd5][0] = {kOptRequired, kLow, kHigh};
  m.e[14][1] = {kOptRefused, 7, 9};  // refused: written without its range
  m.e[kItemSign][0] = {kOptOptional, kLow, kHigh};
  m.e[kItemAuth][1] = {kOptRequired, 5, 5};
  EXPECT_EQ(cryptopt_header_string(&m),
            "SHTTP-message-digest-algorithms:recv-refused=NIST-SHS;orig-required=RSA-MD2[2-inf],RSA-MD5\r\n"
            "SHTTP-privacy-enhancements:recv-required=AUTH[5];orig-optional=SIGN\r\n");
}

TEST_F(ShttpOptions, HeaderTextRoundTripsThroughTheParser) {
  defblock original = shttp_library_defaults();
  original.e[kItemDesCbc][0] = {kOptRefused, kLow, kHigh};
  original.e[kItemEncrypt][1] = {kOptRequired, kLow, kHigh};
  original.e[kItemRsaKx][1] = {kOptRequired, 2, kHigh};
  std::string text = cryptopt_header_string(&original);
  defblock parsed{};
  std::string work = text;
  char *cursor = work.data();
  ASSERT_EQ(cryptopt_parse_all(&cursor, &parsed), 0) << text;
  for (int item = 1; item <= kOptLastItem; ++item) {
    for (int d = 0; d < 2; ++d) {
      const DefEntry &a = original.e[item][d], &b = parsed.e[item][d];
      EXPECT_EQ(a.value, b.value) << item << "/" << d;
      // Refused entries are written without a range and unmentioned ones are not written at all,
      // so their bounds cannot survive the trip and only the values are compared.
      if (a.value != kOptRefused && a.value != 0) {
        EXPECT_EQ(a.min, b.min) << item << "/" << d;
        EXPECT_EQ(a.max, b.max) << item << "/" << d;
      }
    }
  }
}

// The two blocks play different parts: one holds what the library offers, the other what is
// presumed of a peer. The presumed peer offers in-band but says nothing of RSA-MD2, while the
// library leaves in-band and AUTH unmentioned.
TEST_F(ShttpOptions, LibraryDefaultsAndAssumedPeer) {
  const defblock &d = shttp_library_defaults();
  const defblock &a = shttp_assumed_peer();
  for (int dir = 0; dir < 2; ++dir) {
    EXPECT_TRUE(sameEntry(d.e[kItemRsaKx][dir], kOptOptional, 504, 512));
    EXPECT_TRUE(sameEntry(d.e[kItemRc2Ecb][dir], kOptOptional, 2, 40));
    EXPECT_EQ(d.e[kItemInband][dir].value, 0);
    EXPECT_EQ(d.e[kItemAuth][dir].value, 0);
    EXPECT_EQ(a.e[kItemInband][dir].value, kOptOptional);
    EXPECT_EQ(a.e[kItemRsaMd2][dir].value, 0);
    EXPECT_TRUE(sameEntry(a.e[kItemRc2Cbc][dir], kOptOptional, 2, 40));
  }
  // Checked outside the loop because this entry differs by direction: optional for originating,
  // required for receiving.
  EXPECT_EQ(a.e[kItemEncrypt][0].value, kOptOptional);
  EXPECT_EQ(a.e[kItemEncrypt][1].value, kOptRequired);
  EXPECT_EQ(shttp_sign_allowed(), 1);
}

// Each case runs in a process of its own, so changing the process-wide
// defaults here touches no other test.
TEST_F(ShttpOptions, SecurityStateAdjustsDefaults) {
  struct Case {
    int state;
    bool started;
    int32_t sign0, sign1, enc0, enc1;
    int32_t truth0, truth1;
    size_t reports;
  };
  const Case cases[] = {
      {2, false, kOptRefused, kOptOptional, kOptOptional, kOptRefused, kTruthNo, kTruthYes, 0},
      {0, false, kOptRefused, kOptOptional, kOptOptional, kOptRefused, kTruthNo, kTruthYes, 1},
      {-1, true, kOptOptional, kOptOptional, kOptOptional, kOptOptional, kTruthYes, kTruthYes, 0},
      {-1, false, kOptRefused, kOptRefused, kOptRefused, kOptRefused, kTruthNo, kTruthNo, 1},
  };
  // The default result is not restored between cases: they run in an order
  // in which each sets every truth it is checked for.
  const defblock saved = shttp_library_defaults();
  for (const Case &c : cases) {
    // The adjustment changes the shared block in place, so without this the refusals of one case
    // would carry over into the next.
    shttp_library_defaults() = saved;
    wshost::host().reports.clear();
    shttp_apply_security_state(c.state, c.started);
    const defblock &d = shttp_library_defaults();
    EXPECT_EQ(d.e[kItemSign][0].value, c.sign0) << c.state;
    EXPECT_EQ(d.e[kItemSign][1].value, c.sign1) << c.state;
    EXPECT_EQ(d.e[kItemEncrypt][0].value, c.enc0) << c.state;
    EXPECT_EQ(d.e[kItemEncrypt][1].value, c.enc1) << c.state;
    // The default result follows the options: a refused SIGN becomes "no" and an optional one
    // "yes", separately for each direction.
    EXPECT_EQ(shttp_default_result().c[kKindSign][0].truth, c.truth0) << c.state;
    EXPECT_EQ(shttp_default_result().c[kKindSign][1].truth, c.truth1) << c.state;
    EXPECT_EQ(wshost::host().reports.size(), c.reports) << c.state;
    // Only the originating direction counts. In state 2 signing is still optional for receiving,
    // yet the answer is 0.
    EXPECT_EQ(shttp_sign_allowed(), c.sign0 == kOptOptional ? 1 : 0);
  }
}

}  // namespace

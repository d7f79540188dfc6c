// DER primitives: encoders checked against OpenSSL's DER, the measurer on
// BER indefinite lengths and hostile nesting, and the template decoder's
// optional, odd-tag and truncation rules.
#include <gtest/gtest.h>
#include <openssl/asn1.h>

#include <cstdlib>
#include <vector>

#include "der.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The encoders return a buffer that must be released with free. Copying it first means no later
// failed check can leak it, and the pointer is dead once this returns, so call it once per
// encoding.
Bytes take(uint8_t *buf, uint32_t len) {
  Bytes b(buf, buf + len);
  std::free(buf);
  return b;
}

TEST(DerEncode, HeaderSizesFollowTheLengthForms) {
  struct Case {
    // The lengths sit on both sides of each change of form. Up to 127 the tag and one length octet
    // make 2. From 128 a count octet comes first, so 128 takes 0x81 0x80 and a header of 3, while
    // 16777216 needs four length octets: 1 + 1 + 4 = 6.
    uint32_t len;
    uint32_t header;
  } cases[] = {{0, 2},     {127, 2},   {128, 3},   {255, 3},         {256, 4},
               {65535, 4}, {65536, 5}, {16777215, 5}, {16777216, 6}};
  for (const Case &c : cases) {
    EXPECT_EQ(DER_HeaderSize(c.len), c.header) << c.len;
  }
  // Encoded elements parse with OpenSSL to the same tag and length.
  for (uint32_t len : {0u, 127u, 128u, 255u, 256u, 65535u, 65536u}) {
    Bytes content(len, 0x5A);
    uint8_t *out = nullptr;
    uint32_t outLen = 0;
    ASSERT_EQ(DER_EncodeElement(&out, &outLen, DER_TAG_OCTET_STRING, content.data(), len), 0);
    Bytes enc = take(out, outLen);
    ASSERT_EQ(enc.size(), DER_HeaderSize(len) + len);
    // ASN1_get_object moves p past the header, so the distance from the start of the buffer is the
    // header size OpenSSL saw.
    const unsigned char *p = enc.data();
    long plen = 0;
    int tag = 0, cls = 0;
    int r = ASN1_get_object(&p, &plen, &tag, &cls, long(enc.size()));
    // Bit 0x80 of the result is OpenSSL's error mark; the other bits describe the form of the
    // element.
    EXPECT_EQ(r & 0x80, 0) << len;
    EXPECT_EQ(tag, V_ASN1_OCTET_STRING);
    EXPECT_EQ(plen, long(len));
    EXPECT_EQ(size_t(p - enc.data()), DER_HeaderSize(len));
    uint32_t readLen = 0;
    // The result counts the tag as well as the length octets, so it is also the offset of the
    // content. Zero is the failure answer.
    EXPECT_EQ(BER_DecodeLength(enc.data(), uint32_t(enc.size()), &readLen), DER_HeaderSize(len));
    EXPECT_EQ(readLen, len);
  }
}

TEST(DerEncode, NullContentGivesEmptyElement) {
  uint8_t *out = nullptr;
  uint32_t outLen = 0;
  // A null content pointer is accepted together with length 0, leaving just the tag and a zero
  // length octet.
  ASSERT_EQ(DER_EncodeElement(&out, &outLen, DER_TAG_NULL, nullptr, 0), 0);
  EXPECT_EQ(take(out, outLen), (Bytes{0x05, 0x00}));
}

TEST(DerEncode, IntegersUseFewestOctetsAsOpenSslDoes) {
  // The content is the shortest two's complement form. 127 fits one octet, but 0x80 alone would
  // read as -128, so 128 needs a zero octet in front. The limits are therefore uneven: -128 takes
  // one octet, -129 two.
  struct Case {
    int32_t value;
    uint32_t octets;
  } cases[] = {{0, 1},       {127, 1},   {128, 2},     {-128, 1},      {-129, 2},  {200, 2},
               {32767, 2},   {32768, 3}, {-32768, 2},  {8388607, 3},   {8388608, 4},
               {-8388608, 3}, {-8388609, 4}, {INT32_MAX, 4}, {INT32_MIN, 4}};
  for (const Case &c : cases) {
    uint8_t *out = nullptr;
    uint32_t outLen = 0;
    ASSERT_EQ(DER_EncodeInteger(&out, &outLen, DER_TAG_INTEGER, c.value), 0);
    Bytes ours = take(out, outLen);
    // The content is at most 4 octets, so the header is always a tag and one length octet, and
    // ours[1] can be read directly as the count.
    ASSERT_EQ(ours.size(), 2 + c.octets) << c.value;
    EXPECT_EQ(ours[1], c.octets);

    ASN1_INTEGER *ref = ASN1_INTEGER_new();
    ASN1_INTEGER_set(ref, c.value);
    unsigned char *der = nullptr;
    // With der null on entry, i2d allocates the buffer itself, which is why it goes back through
    // OPENSSL_free and not through take.
    int n = i2d_ASN1_INTEGER(ref, &der);
    Bytes theirs(der, der + n);
    OPENSSL_free(der);
    ASN1_INTEGER_free(ref);
    EXPECT_EQ(ours, theirs) << c.value;
    if (c.value >= 0) {
      EXPECT_EQ(DER_DecodeSmallInteger(ours.data(), uint32_t(ours.size())), c.value);
    }
  }
  // 200 is 0xC8, whose top bit is set, so 0x00 goes in front. -129 is 0xFF7F, and dropping the
  // 0xFF would leave 0x7F, which is 127.
  uint8_t *out = nullptr;
  uint32_t outLen = 0;
  DER_EncodeInteger(&out, &outLen, DER_TAG_INTEGER, 200);
  EXPECT_EQ(take(out, outLen), (Bytes{0x02, 0x02, 0x00, 0xC8}));
  DER_EncodeInteger(&out, &outLen, DER_TAG_INTEGER, -129);
  EXPECT_EQ(take(out, outLen), (Bytes{0x02, 0x02, 0xFF, 0x7F}));
}

TEST(DerEncode, ConstructedWrapsPartsInOrderUntilNullPart) {
  const uint8_t a[] = {0x02, 0x01, 0x01};
  const uint8_t b[] = {0x04, 0x02, 0xAA, 0xBB};
  uint8_t *out = nullptr;
  uint32_t outLen = 0;
  // The null part ends the list, so the last part is not written and the body is 3 + 4 = 7 octets.
  // The third argument picks the outer tag: 0 gives 0x30 here and 1 gives 0x31 below.
  ASSERT_EQ(DER_EncodeConstructed(&out, &outLen, 0, {{a, 3}, {b, 4}, {nullptr, 0}, {a, 3}}), 0);
  EXPECT_EQ(take(out, outLen), (Bytes{0x30, 0x07, 0x02, 0x01, 0x01, 0x04, 0x02, 0xAA, 0xBB}));
  ASSERT_EQ(DER_EncodeConstructed(&out, &outLen, 1, {{a, 3}}), 0);
  EXPECT_EQ(take(out, outLen), (Bytes{0x31, 0x03, 0x02, 0x01, 0x01}));
  // Passing 0x20, the constructed bit itself, still gives 0x30, so the bit is not added a second
  // time.
  ASSERT_EQ(DER_EncodeConstructed(&out, &outLen, 0x20, {{a, 3}}), 0);
  EXPECT_EQ(take(out, outLen)[0], 0x30);

  // A large body gets the long length form, readable by OpenSSL.
  Bytes big(300, 0x11);
  // 300 is 0x012C, too large for one length octet, so 0x82 announces two and the header takes 4
  // octets.
  ASSERT_EQ(DER_EncodeConstructed(&out, &outLen, 0, {{big.data(), uint32_t(big.size())}}), 0);
  Bytes enc = take(out, outLen);
  EXPECT_EQ(Bytes(enc.begin(), enc.begin() + 4), (Bytes{0x30, 0x82, 0x01, 0x2C}));
}

TEST(BerLength, RejectsHeadersThatDoNotFitOrUseTooManyOctets) {
  uint32_t len = 0;
  // The five length octets spell the value 1, yet the header is refused: the count of octets
  // decides, not the value.
  const uint8_t five[] = {0x04, 0x85, 0, 0, 0, 0, 1};
  EXPECT_EQ(BER_DecodeLength(five, sizeof five, &len), 0u);
  // 0x82 promises two length octets and only one is there.
  const uint8_t cut[] = {0x04, 0x82, 0x01};
  EXPECT_EQ(BER_DecodeLength(cut, sizeof cut, &len), 0u);
  const uint8_t one[] = {0x04};
  EXPECT_EQ(BER_DecodeLength(one, 1, &len), 0u);
  // Four length octets are the most accepted. The header is 2 + 4 = 6 and the length is reported
  // although no content follows, so a caller must still compare it with the bytes it has.
  const uint8_t four[] = {0x04, 0x84, 0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(BER_DecodeLength(four, sizeof four, &len), 6u);
  EXPECT_EQ(len, 0x01020304u);
}

TEST(BerLength, IndefiniteSequenceMeasuresAsItsChildren) {
  const uint8_t e[] = {0x30, 0x80, 0x02, 0x01, 0x05, 0x04, 0x02, 0xAA, 0xBB, 0x00, 0x00};
  uint32_t len = 0, eoc = 0;
  // The return value is the header size, len the content without the end marker, and eoc the size
  // of that marker. The children take 3 + 4 = 7 octets, so the whole element is 2 + 7 + 2 = 11.
  EXPECT_EQ(BER_ElementLength(e, &len, sizeof e, &eoc), 2u);
  EXPECT_EQ(len, 7u);
  EXPECT_EQ(eoc, 2u);

  // Nested indefinite elements are walked through.
  const uint8_t nested[] = {0x30, 0x80, 0x30, 0x80, 0x02, 0x01, 0x01, 0x00, 0x00,
                            0x02, 0x01, 0x02, 0x00, 0x00};
  // The inner sequence counts whole, with its own marker: 2 + 3 + 2 = 7. The integer after it adds
  // 3, giving 10. Stopping at the first pair of zeros would have ended the outer element too
  // early.
  EXPECT_EQ(BER_ElementLength(nested, &len, sizeof nested, &eoc), 2u);
  EXPECT_EQ(len, 10u);
  EXPECT_EQ(eoc, 2u);

  // Missing end-of-contents: unresolved, reported as 0.
  const uint8_t open[] = {0x30, 0x80, 0x02, 0x01, 0x05};
  EXPECT_EQ(BER_ElementLength(open, &len, sizeof open, &eoc), 2u);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(eoc, 0u);

  // A definite zero length is just empty; what follows is not scanned.
  const uint8_t nul[] = {0x05, 0x00, 0x02, 0x01, 0x01, 0x00, 0x00};
  // The three answers equal those for the unclosed element above, so a caller that must tell the
  // two apart has to look at the length octet itself.
  EXPECT_EQ(BER_ElementLength(nul, &len, sizeof nul, &eoc), 2u);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(eoc, 0u);
}

TEST(BerLength, DeepIndefiniteNestingIsRefusedWithoutRecursingForever) {
  Bytes bomb;
  // Each opening has its matching end marker further on, so depth is the only ground for refusing
  // this input.
  for (int i = 0; i < 200000; i++) {
    bomb.push_back(0x30);
    bomb.push_back(0x80);
  }
  for (int i = 0; i < 200000; i++) {
    bomb.push_back(0x00);
    bomb.push_back(0x00);
  }
  // Both start at 1 so that the zeros checked below must have been written by the call.
  uint32_t len = 1, eoc = 1;
  EXPECT_EQ(BER_ElementLength(bomb.data(), &len, uint32_t(bomb.size()), &eoc), 2u);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(eoc, 0u);
}

TEST(BerLength, ElementContentStaysWithinTheElement) {
  const uint8_t *c = nullptr;
  uint32_t cl = 99;
  // The trailing 0xCC lies outside the element and must not be counted in the content.
  const uint8_t octets[] = {0x04, 0x02, 0xAA, 0xBB, 0xCC};
  ASSERT_TRUE(BER_ElementContent(octets, sizeof octets, &c, &cl));
  EXPECT_EQ(c, octets + 2);
  EXPECT_EQ(cl, 2u);
  // Indefinite: the content ends before the end-of-contents octets.
  const uint8_t indef[] = {0x30, 0x80, 0x02, 0x01, 0x05, 0x00, 0x00};
  ASSERT_TRUE(BER_ElementContent(indef, sizeof indef, &c, &cl));
  EXPECT_EQ(c, indef + 2);
  EXPECT_EQ(cl, 3u);
  // The element needs 4 bytes, so 3 cut its content short; a single byte does not even hold the
  // length octet.
  EXPECT_FALSE(BER_ElementContent(octets, 3, &c, &cl));
  EXPECT_FALSE(BER_ElementContent(octets, 1, &c, &cl));
  EXPECT_FALSE(BER_ElementContent(nullptr, 4, &c, &cl));
}

TEST(DerTemplate, OptionalEntryIsSkippedWhenItsTagIsAbsent) {
  const uint8_t seq[] = {0x30, 0x06, 0x02, 0x01, 0x07, 0x04, 0x01, 0x09};
  DER_TemplateEntry t[3] = {{DER_OPTIONAL | 0xA0, nullptr, 0},
                            {DER_TAG_INTEGER, nullptr, 0},
                            {DER_TAG_OCTET_STRING, nullptr, 0}};
  // The first child is 0x02, not 0xA0, so entry 0 is passed over without using up the child, which
  // is then tried against entry 1.
  ASSERT_EQ(DER_DecodeSequence(t, 3, 0, seq, sizeof seq), 0);
  EXPECT_EQ(t[0].element, nullptr);
  EXPECT_EQ(t[0].length, 0u);
  // An entry points into the input at the child's tag, and its length covers the header too, here
  // 2 + 1 = 3. The input must therefore outlive the template.
  EXPECT_EQ(t[1].element, seq + 2);
  EXPECT_EQ(t[1].length, 3u);
  EXPECT_EQ(t[2].element, seq + 5);
  EXPECT_EQ(t[2].length, 3u);
}

TEST(DerTemplate, ErrorsAndTheirClearedTemplates) {
  // A result of -1 means a wrong or unreadable outer element or a mandatory tag that does not
  // match; -2 means the children ran out or overran. Running out is no error when the entries left
  // are all optional.
  struct Case {
    const char *what;
    Bytes input;
    std::vector<uint32_t> tags;
    int result;
  } cases[] = {
      {"wrong outer tag", {0x31, 0x03, 0x02, 0x01, 0x01}, {DER_TAG_INTEGER}, -1},
      {"too short", {0x30}, {DER_TAG_INTEGER}, -1},
      {"wrong mandatory tag", {0x30, 0x03, 0x04, 0x01, 0x01}, {DER_TAG_INTEGER}, -1},
      {"zero-length child", {0x30, 0x04, 0x02, 0x01, 0x01, 0x05, 0x00}, {DER_TAG_INTEGER, DER_TAG_NULL, DER_TAG_INTEGER}, -2},
      {"child overruns", {0x30, 0x04, 0x02, 0x05, 0x01, 0x02}, {DER_TAG_INTEGER, DER_TAG_INTEGER}, -2},
      {"template longer than children", {0x30, 0x03, 0x02, 0x01, 0x01}, {DER_TAG_INTEGER, DER_TAG_INTEGER}, -2},
      {"missing entries optional", {0x30, 0x03, 0x02, 0x01, 0x01},
       {DER_TAG_INTEGER, DER_OPTIONAL | 0xA0, DER_OPTIONAL | 0xA1}, 0},
      {"any tag", {0x30, 0x03, 0x0C, 0x01, 0x41}, {DER_ANY_TAG}, 0},
      {"extra children ignored", {0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02}, {DER_TAG_INTEGER}, 0},
      {"outer length beyond input", {0x30, 0x09, 0x02, 0x01, 0x01}, {DER_TAG_INTEGER, DER_TAG_INTEGER}, -2},
  };
  for (const Case &c : cases) {
    // The template is built anew for each case because decoding writes to it, and after -2 even
    // the tags are changed.
    std::vector<DER_TemplateEntry> t;
    for (uint32_t tag : c.tags) t.push_back({tag, nullptr, 0});
    int r = DER_DecodeSequence(t.data(), int(t.size()), 0, c.input.data(), uint32_t(c.input.size()));
    EXPECT_EQ(r, c.result) << c.what;
    if (r == -2) {
      EXPECT_EQ(t.back().tag, 0u) << c.what << ": later entries must be cleared";
    }
  }
}

TEST(DerTemplate, OddTagRuleLandsAnIssuerUniqueIdInTheSecondOptionalEntry) {
  const uint8_t seq[] = {0x30, 0x07, 0x02, 0x01, 0x01, 0x81, 0x02, 0x00, 0xFF};
  DER_TemplateEntry t[4] = {{DER_TAG_INTEGER, nullptr, 0},
                            {DER_OPTIONAL | 0xA0, nullptr, 0},
                            {DER_OPTIONAL | 0xA0, nullptr, 0},
                            {DER_OPTIONAL | 0xA0, nullptr, 0}};
  // All three optional entries carry 0xA0, so only position tells the results apart. The child
  // 0x81 passes the first and lands in the second, with length 2 + 2 = 4, and nothing is left for
  // the third.
  ASSERT_EQ(DER_DecodeSequence(t, 4, 0, seq, sizeof seq), 0);
  EXPECT_EQ(t[1].element, nullptr);
  EXPECT_EQ(t[2].element, seq + 5);
  EXPECT_EQ(t[2].length, 4u);
  EXPECT_EQ(t[3].element, nullptr);

  // Extensions (0xA3) match none of the three.
  const uint8_t ext[] = {0x30, 0x07, 0x02, 0x01, 0x01, 0xA3, 0x02, 0x05, 0x00};
  DER_TemplateEntry u[4] = {{DER_TAG_INTEGER, nullptr, 0},
                            {DER_OPTIONAL | 0xA0, nullptr, 0},
                            {DER_OPTIONAL | 0xA0, nullptr, 0},
                            {DER_OPTIONAL | 0xA0, nullptr, 0}};
  // The result is 0 although the 0xA3 child was matched by no entry, so success does not prove
  // that every child was taken.
  ASSERT_EQ(DER_DecodeSequence(u, 4, 0, ext, sizeof ext), 0);
  EXPECT_EQ(u[1].element, nullptr);
  EXPECT_EQ(u[2].element, nullptr);
  EXPECT_EQ(u[3].element, nullptr);
}

TEST(DerTemplate, SetAndIndefiniteChildren) {
  // The set's 9 octets are an indefinite sequence of 2 + 3 + 2 = 7 and a NULL of 2, which the
  // one-entry template leaves unread.
  const uint8_t set[] = {0x31, 0x09, 0x30, 0x80, 0x02, 0x01, 0x01, 0x00, 0x00, 0x05, 0x00};
  DER_TemplateEntry t[1] = {{DER_TAG_SEQUENCE, nullptr, 0}};
  ASSERT_EQ(DER_DecodeSet(t, 1, 0, set, sizeof set), 0);
  EXPECT_EQ(t[0].element, set + 2);
  EXPECT_EQ(t[0].length, 7u);  // header, content and end-of-contents
  // The same bytes fail as a sequence because the outer tag is 0x31.
  EXPECT_EQ(DER_DecodeSequence(t, 1, 0, set, sizeof set), -1);
}

TEST(DerSmallInteger, ReadsShortFormsOnly) {
  // Zero is the answer for a real zero, but also for an empty integer, a long-form length, another
  // tag or missing content, so it cannot serve as proof of a good read. Five content octets give
  // 0x7FFFFFFF, or -1 when the top bit of the first is set.
  struct Case {
    Bytes in;
    int32_t value;
  } cases[] = {
      {{0x02, 0x01, 0x03}, 3},
      {{0x02, 0x00}, 0},
      {{0x02, 0x81, 0x01, 0x05}, 0},
      {{0x04, 0x01, 0x05}, 0},
      {{0x02, 0x02, 0x01, 0x00}, 256},
      {{0x02, 0x04, 0x7F, 0xFF, 0xFF, 0xFF}, 0x7FFFFFFF},
      {{0x02, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00}, 0x7FFFFFFF},
      {{0x02, 0x05, 0x80, 0x00, 0x00, 0x00, 0x00}, -1},
      {{0x02, 0x03, 0x01}, 0},  // content beyond the bytes given
  };
  for (const Case &c : cases)
    EXPECT_EQ(DER_DecodeSmallInteger(c.in.data(), uint32_t(c.in.size())), c.value);
}

} // namespace

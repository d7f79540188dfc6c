// The ASN.1 coder and digest identifiers: the DER they produce, round trips,
// BER forms they accept, and malformed input refused without overrun.

#include <gtest/gtest.h>

#include "ctasn1.h"
#include "cthandler.h"
#include "toolkit_support.h"

using namespace sectest;

namespace {

// Drives the ASN.1 coder and the digest identifier types of the crypto toolkit with hand-written
// DER and BER, checking exact bytes, lengths and error codes. derivedAlgId and giveAlgId go
// through an algorithm object in opposite directions, one reading an identifier out and the other
// setting one from DER. decodeDigestInfo runs the DigestInfo template over a buffer and copies the
// two members out. The later tests push on limits: output size, total length, nesting depth and
// truncated headers.
Bytes derivedAlgId(const CT_AlgInfoType *digest, const CT_AlgInfoType *id) {
  AlgObj a;
  if (CT_SetAlgInfoType(a.obj, digest, nullptr) != CT_OK) return {};
  void *out = nullptr;
  if (CT_AlgInfoGet(a.obj, &out, id) != CT_OK) return {};
  auto *item = static_cast<CT_Item *>(out);
  // The bytes are copied while the algorithm object they were read from is still alive.
  return Bytes(item->data, item->data + item->len);
}

// Returns the toolkit's status unchanged, so tests can tell a malformed identifier from a
// well-formed one for another digest. The cast is there because CT_Item has a non-const pointer.
uint32_t giveAlgId(const CT_AlgInfoType *id, const Bytes &der) {
  AlgObj a;
  CT_Item item{const_cast<unsigned char *>(der.data()), uint32_t(der.size())};
  return CT_SetAlgInfoType(a.obj, id, &item);
}

// The first record slot, for the outer sequence, is null because its contents are not wanted as
// one item. The outputs are written on success alone; used is not passed back.
uint32_t decodeDigestInfo(const Bytes &in, Bytes *algId, Bytes *digest) {
  CT_Item a{}, d{};
  CT_Item *record[ASN_DIGESTINFO_FIELDS] = {nullptr, &a, &d};
  uint32_t used = 0;
  uint32_t rc = ASN_DecodeTemplate(&used, ASN_DigestInfoTemplate, record, in.data(),
                                   uint32_t(in.size()));
  if (rc == CT_OK) {
    *algId = Bytes(a.data, a.data + a.len);
    *digest = Bytes(d.data, d.data + d.len);
  }
  return rc;
}

TEST(Asn1, DerivedAlgorithmIdentifiers) {
  // The length byte 0c is 12: 10 bytes of object identifier with its header and 2 of NULL. SHA-1
  // has a 7-byte identifier, which gives 09.
  EXPECT_EQ(toHex(derivedAlgId(&CT_TypeMD5, &CT_TypeMD5Id)), "300c06082a864886f70d02050500");
  EXPECT_EQ(toHex(derivedAlgId(&CT_TypeSHA1, &CT_TypeSHA1Id)), "300906052b0e03021a0500");
  EXPECT_EQ(toHex(derivedAlgId(&CT_TypeMD2, &CT_TypeMD2Id)), "300c06082a864886f70d02020500");
  // An object holding another digest cannot give this identifier.
  EXPECT_TRUE(derivedAlgId(&CT_TypeMD2, &CT_TypeMD5Id).empty());
  // derivedAlgId turns every failure into an empty result, so the exact error code needs a direct
  // call.
  AlgObj a;
  CT_SetAlgInfoType(a.obj, &CT_TypeMD2, nullptr);
  void *out = nullptr;
  EXPECT_EQ(CT_AlgInfoGet(a.obj, &out, &CT_TypeMD5Id), CT_ERR_INFO_FORM);
}

TEST(Asn1, DigestIdentifierChecks) {
  EXPECT_EQ(giveAlgId(&CT_TypeMD5Id, fromHex("300c06082a864886f70d02050500")), CT_OK);
  // The identifier is sound DER but names MD2, which is a different error from broken encoding.
  // The next two cases break the parameters instead: the NULL is missing, or it carries one
  // content byte.
  EXPECT_EQ(giveAlgId(&CT_TypeMD5Id, fromHex("300c06082a864886f70d02020500")), CT_ERR_INFO_FORM);
  EXPECT_EQ(giveAlgId(&CT_TypeMD5Id, fromHex("300a06082a864886f70d0205")), CT_ERR_BAD_DATA);
  EXPECT_EQ(giveAlgId(&CT_TypeMD5Id, fromHex("300d06082a864886f70d0205050100")), CT_ERR_BAD_DATA);
  EXPECT_EQ(giveAlgId(&CT_TypeSHA1Id, fromHex("300906052b0e03021a0500")), CT_OK);
  // The object then holds the digest and works as one.
  AlgObj a;
  Bytes der = fromHex("300906052b0e03021a0500");
  CT_Item item{der.data(), uint32_t(der.size())};
  // The same object goes from DER identifier to working digest, checked against the published
  // SHA-1 value for "abc".
  ASSERT_EQ(CT_SetAlgInfoType(a.obj, &CT_TypeSHA1Id, &item), CT_OK);
  ASSERT_EQ(CT_DigestInit(a.obj, nullptr, CT_DigestChooser, nullptr), CT_OK);
  CT_DigestUpdate(a.obj, reinterpret_cast<const unsigned char *>("abc"), 3, nullptr);
  unsigned char out[20];
  uint32_t len = 0;
  ASSERT_EQ(CT_DigestFinal(a.obj, out, &len, 20, nullptr), CT_OK);
  EXPECT_EQ(toHex(Bytes(out, out + len)), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Asn1, DigestInfoEncodingAndRoundTrip) {
  Bytes algId = fromHex("300c06082a864886f70d02050500");
  std::mt19937 rng(31);
  // The sizes cover both length forms. A 200-byte digest needs a 3-byte header, so the contents
  // are 14 + 203 = 217 bytes and the whole is 220, within the 300-byte buffer.
  for (size_t digestLen : {16u, 20u, 1u, 200u}) {
    Bytes digest = randomBytes(rng, digestLen);
    CT_Item a{algId.data(), uint32_t(algId.size())}, d{digest.data(), uint32_t(digest.size())};
    CT_Item *record[ASN_DIGESTINFO_FIELDS] = {nullptr, &a, &d};
    unsigned char out[300];
    uint32_t len = 0;
    ASSERT_EQ(ASN_EncodeToBuffer(out, &len, sizeof(out), ASN_DigestInfoTemplate, record), CT_OK);
    Bytes enc(out, out + len);
    if (digestLen == 16) {
      // The total is 2 + 14 + 2 + 16 = 34, so the outer length byte is 0x20 and the digest starts
      // after 18 bytes.
      EXPECT_EQ(len, 34u);
      EXPECT_EQ(toHex(Bytes(enc.begin(), enc.begin() + 18)),
                "3020300c06082a864886f70d020505000410");
    }
    Bytes a2, d2;
    ASSERT_EQ(decodeDigestInfo(enc, &a2, &d2), CT_OK);
    EXPECT_EQ(a2, algId);
    EXPECT_EQ(d2, digest);
    // The allocating encoder must give the same bytes as the one writing to a caller's buffer; its
    // result is released with CT_Free.
    CT_Item fresh{};
    ASSERT_EQ(ASN_EncodeToNew(&fresh, ASN_DigestInfoTemplate, record), CT_OK);
    EXPECT_EQ(Bytes(fresh.data, fresh.data + fresh.len), enc);
    CT_Free(fresh.data);
  }
  // The SHA-1 DigestInfo prefix of PKCS #1.
  Bytes sha1Id = fromHex("300906052b0e03021a0500"), digest(20, 0xab);
  CT_Item a{sha1Id.data(), uint32_t(sha1Id.size())}, d{digest.data(), 20};
  CT_Item *record[ASN_DIGESTINFO_FIELDS] = {nullptr, &a, &d};
  unsigned char out[64];
  uint32_t len = 0;
  ASSERT_EQ(ASN_EncodeToBuffer(out, &len, sizeof(out), ASN_DigestInfoTemplate, record), CT_OK);
  // The contents are 11 + 2 + 20 = 33 bytes, hence 0x21, and the first 15 bytes are everything
  // before the digest.
  EXPECT_EQ(toHex(Bytes(out, out + 15)), "3021300906052b0e03021a05000414");
}

TEST(Asn1, EncoderLimits) {
  Bytes algId = fromHex("300c06082a864886f70d02050500");
  Bytes digest(16, 1);
  CT_Item a{algId.data(), uint32_t(algId.size())}, d{digest.data(), 16};
  CT_Item *record[ASN_DIGESTINFO_FIELDS] = {nullptr, &a, &d};
  unsigned char out[64];
  uint32_t len = 0;
  // The encoding needs 34 bytes, so a limit of 33 is short by exactly one.
  EXPECT_EQ(ASN_EncodeToBuffer(out, &len, 33, ASN_DigestInfoTemplate, record), CT_ERR_OUTPUT_LEN);
  Bytes huge(40000, 2);
  CT_Item h{huge.data(), uint32_t(huge.size())};
  CT_Item *bigRecord[ASN_DIGESTINFO_FIELDS] = {nullptr, &a, &h};
  CT_Item fresh{};
  EXPECT_EQ(ASN_EncodeToNew(&fresh, ASN_DigestInfoTemplate, bigRecord), CT_ERR_ASN1_LEN);
  // This digest brings the total to 4 + 14 + 4 + 32745 = 32767, the largest length the encoder
  // accepts; one more byte must fail.
  Bytes nearLimit(32767 - 4 - 4 - 14, 3);  // outer header 4, digest header 4
  CT_Item n{nearLimit.data(), uint32_t(nearLimit.size())};
  CT_Item *edgeRecord[ASN_DIGESTINFO_FIELDS] = {nullptr, &a, &n};
  ASSERT_EQ(ASN_EncodeToNew(&fresh, ASN_DigestInfoTemplate, edgeRecord), CT_OK);
  EXPECT_EQ(fresh.len, 32767u);
  CT_Free(fresh.data);
  nearLimit.push_back(0);
  // The item is built afresh because push_back changes the size and may move the storage that the
  // earlier item points to.
  CT_Item n2{nearLimit.data(), uint32_t(nearLimit.size())};
  CT_Item *overRecord[ASN_DIGESTINFO_FIELDS] = {nullptr, &a, &n2};
  EXPECT_EQ(ASN_EncodeToNew(&fresh, ASN_DigestInfoTemplate, overRecord), CT_ERR_ASN1_LEN);
}

TEST(Asn1, AcceptsBerForms) {
  // Indefinite lengths for both sequences, and a long-form length.
  Bytes a, d;
  ASSERT_EQ(decodeDigestInfo(fromHex("3080" "3080" "06052b0e03021a" "0500" "0000"
                                     "0403616263" "0000"),
                             &a, &d),
            CT_OK);
  // The algorithm identifier comes back as it was encoded, with its indefinite length and end
  // marker, and is not rewritten as DER.
  EXPECT_EQ(toHex(a), "308006052b0e03021a05000000");
  EXPECT_EQ(d, ascii("abc"));
  // The outer length 0x13 is 19: 11 bytes of identifier and 8 of digest, whose length 5 is written
  // in the long form 81 05 that DER would not allow.
  ASSERT_EQ(decodeDigestInfo(fromHex("3081133009" "06052b0e03021a0500" "0481056162636465"), &a, &d),
            CT_OK);
  EXPECT_EQ(d, ascii("abcde"));
}

TEST(Asn1, RefusesMalformedInput) {
  const char *cases[] = {
      "",                                                   // nothing
      "30",                                                 // no length
      "3083000000",                                         // length form 0x83
      "3022300906052b0e03021a05000414" "0000",              // length past the end
      "3017300906052b0e03021a0500040461626364" "00",        // surplus byte inside
      "3016300906052b0e03021a050004046162636400",           // surplus after members? (inner)
      "300b300906052b0e03021a0500",                         // digest missing
      "3110300906052b0e03021a05000403616263",               // SET, not SEQUENCE
      "3080300906052b0e03021a05000403616263",               // indefinite without its end
      "3012300906052b0e03021a0500048003616263",             // indefinite primitive
      "301030" "ff" "06052b0e03021a0500" "0403616263",      // inner length past its outer
      "3011300906052b0e03021a05001f81010403616263",         // high tag number instead of OCTETS
  };
  // One error code is expected for the whole table, and the hex text is printed to show which
  // entry failed.
  for (const char *hex : cases) {
    Bytes a, d;
    EXPECT_EQ(decodeDigestInfo(fromHex(hex), &a, &d), CT_ERR_BAD_DATA) << hex;
  }
}

TEST(Asn1, DeepNestingIsRefusedNotRecursedWithoutBound) {
  // Parameters nested far deeper than any real structure, indefinite all the
  // way down (each level needs a scan to find its end).
  Bytes deep = fromHex("3080" "06052b0e03021a");
  // This adds 100,000 open levels in 200,000 bytes and closes none, so a decoder recursing per
  // level without a limit could exhaust the stack.
  for (int i = 0; i < 100000; ++i) deep.insert(deep.end(), {0x30, 0x80});
  CT_Item oid{}, params{};
  CT_Item *record[ASN_ALGID_FIELDS] = {nullptr, &oid, &params};
  uint32_t used = 0;
  EXPECT_EQ(ASN_DecodeTemplate(&used, ASN_AlgorithmIdentifierTemplate, record, deep.data(),
                               uint32_t(deep.size())),
            CT_ERR_BAD_DATA);
  // Moderate nesting that ends properly is fine.
  Bytes ok = fromHex("3080" "06052b0e03021a");
  for (int i = 0; i < 10; ++i) ok.insert(ok.end(), {0x30, 0x80});
  // Eleven end markers close the ten nested sequences and the outer one.
  for (int i = 0; i < 11; ++i) ok.insert(ok.end(), {0x00, 0x00});
  ASSERT_EQ(ASN_DecodeTemplate(&used, ASN_AlgorithmIdentifierTemplate, record, ok.data(),
                               uint32_t(ok.size())),
            CT_OK);
  EXPECT_EQ(used, ok.size());
  // The parameters take in ten 2-byte openings and their ten end markers, 40 bytes; the outer
  // sequence's own marker is not counted.
  EXPECT_EQ(params.len, 10u * 2 + 10u * 2);
}

TEST(Asn1, TagAndLengthPrimitives) {
  uint32_t elementLen = 0, id = 0, extra = 0;
  CT_Item contents{};
  // The tag octet 1f announces a high tag number, here in the two extra octets 81 01. With the
  // length octet and two content bytes the element is 6 bytes long.
  Bytes highTag = fromHex("1f8101020102");
  ASSERT_EQ(ASN_ParseTagLength(&elementLen, &id, &extra, &contents, highTag.data(), 6), 0u);
  EXPECT_EQ(id, 0x1fu);
  EXPECT_EQ(extra, 2u);
  EXPECT_EQ(elementLen, 6u);
  // Two bytes end in the middle of the tag. The same code 6 is expected further down for a
  // complete header whose 256 content bytes are absent, while an indefinite length on a primitive
  // gives 5.
  EXPECT_EQ(ASN_ParseTagLength(&elementLen, &id, &extra, &contents, highTag.data(), 2), 6u);
  Bytes indefPrim = fromHex("0480");
  EXPECT_EQ(ASN_ParseTagLength(&elementLen, &id, &extra, &contents, indefPrim.data(), 2), 5u);
  Bytes twoByte = fromHex("04820100");
  EXPECT_EQ(ASN_ParseTagLength(&elementLen, &id, &extra, &contents, twoByte.data(), 4), 6u);

  unsigned char out[8];
  uint32_t len = 0;
  // The values sit on the edges of the length forms: 127 is the last to fit one octet, 128 to 255
  // need 81 and 256 needs 82.
  for (auto [n, header] : {std::pair<uint32_t, const char *>{5, "0405"}, {127, "047f"},
                           {128, "048180"}, {255, "0481ff"}, {256, "04820100"}}) {
    // With a null buffer the call measures, and the length it reports includes the n content
    // bytes.
    ASSERT_EQ(ASN_WriteTagLength(nullptr, &len, 0, 0x04, nullptr, 0, nullptr, n), 0u);
    EXPECT_EQ(len, fromHex(header).size() + n);
    // The limit has to count the contents although out has room for just the header; the test
    // relies on no content being written.
    ASSERT_EQ(ASN_WriteTagLength(out, &len, sizeof(out) + n, 0x04, nullptr, 0, nullptr, n), 0u);
    EXPECT_EQ(toHex(Bytes(out, out + fromHex(header).size())), header);
  }
  // Five content bytes and their header need 7 bytes, so a limit of 3 is refused.
  EXPECT_EQ(ASN_WriteTagLength(out, &len, 3, 0x04, nullptr, 0, nullptr, 5), 10u);
}

}  // namespace

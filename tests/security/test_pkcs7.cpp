// PKCS #7 content inspection: messages made by "openssl smime -encrypt"
// (their IVs and content positions as "openssl asn1parse" shows them) and
// hand-built ContentInfos for the edge cases.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "ca_support.h"
#include "pkcs7.h"
#include "toolkit_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using catest::tlv;

// Checks PKCS7_Inspect, which reports the cipher, key sizes, IV and content position of an
// encrypted message, and PKCS7_RC2EffectiveBits. The helpers build DER from the inside out:
// parameters go into an algorithm identifier, that into an encrypted content info, and that, with
// any recipients, into a ContentInfo. Inspected runs one inspection in its constructor, holds the
// results for the checks and frees the records at the end of its life. The last test feeds the
// same inspector with messages from the openssl tool and takes the expected IV and positions from
// asn1parse output.
std::string lower(std::string s) {
  for (char &c : s) c = char(std::tolower(uint8_t(c)));
  return s;
}


Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Bytes kPkcs7 = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07};
// The content types used here differ only in their last OID byte. contentType(3) is 06 09, the
// eight bytes of kPkcs7 and 03: eleven bytes, tag and length included.
Bytes contentType(uint8_t last) {
  Bytes oid = kPkcs7;
  oid.push_back(last);
  return tlv(0x06, oid);
}
const Bytes kIv = {1, 2, 3, 4, 5, 6, 7, 8};

// A DER INTEGER is signed, so a version above 127 needs a leading zero byte to stay positive: 160
// becomes 02 02 00 A0, while 58 is 02 01 3A.
Bytes rc2Params(int version) {
  return tlv(0x30, cat({tlv(0x02, version > 127 ? Bytes{0, uint8_t(version)} : Bytes{uint8_t(version)}),
                        tlv(0x04, kIv)}));
}
// Takes the parameters ready encoded, so that a case can pass a bare IV in place of the usual
// SEQUENCE of version and IV.
Bytes rc2(const Bytes &params) {
  return tlv(0x30, cat({tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x03, 0x02}), params}));
}
Bytes des() { return tlv(0x30, cat({tlv(0x06, {0x2B, 0x0E, 0x03, 0x02, 0x07}), tlv(0x04, kIv)})); }

// The inspector's recipientBits follows from the length of the encrypted key, the last field here:
// 64 filler bytes count as 512 bits. The issuer name is empty and the algorithm has no parameters.
Bytes recipient(size_t keyBytes) {
  Bytes issuerSerial = tlv(0x30, cat({tlv(0x30, {}), tlv(0x02, {1})}));
  Bytes alg = tlv(0x30, tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01}));
  return tlv(0x30, cat({tlv(0x02, {0}), issuerSerial, alg, tlv(0x04, Bytes(keyBytes, 0x55))}));
}

// The content is a primitive [0] with a two-byte header and 16 filler bytes. It comes last, so its
// place can be worked out from the end of the message.
Bytes encryptedContentInfo(const Bytes &alg) {
  return tlv(0x30, cat({contentType(1), alg, tlv(0x80, Bytes(16, 0xEE))}));
}

Bytes contentInfo(uint8_t type, const Bytes &inner) { return tlv(0x30, cat({contentType(type), tlv(0xA0, inner)})); }

// Recipients go into the SET in the order given, without DER sorting, because the test for twelve
// recipients depends on which of them come first.
Bytes enveloped(std::initializer_list<size_t> keys, const Bytes &alg) {
  Bytes set;
  for (size_t k : keys) set = cat({set, recipient(k)});
  return contentInfo(3, tlv(0x30, cat({tlv(0x02, {0}), tlv(0x31, set), encryptedContentInfo(alg)})));
}

// Owns r1 and r2 and frees them in its destructor, so objects are built in place and not copied.
struct Inspected {
  int rc = 0;
  Bytes type;
  PKCS7_CipherInfo *r1 = nullptr, *r2 = nullptr;
  explicit Inspected(const Bytes &data, bool places = true) {
    uint8_t *ct = nullptr;
    uint32_t ctLen = 0;
    // With places false both record arguments are null, which is how the PKCS7_NO_RECORD case is
    // made.
    rc = PKCS7_Inspect(&ct, &ctLen, data.data(), uint32_t(data.size()), places ? &r1 : nullptr,
                       places ? &r2 : nullptr);
    type.assign(ct, ct + ctLen);
    std::free(ct);
  }
  ~Inspected() {
    std::free(r1);
    std::free(r2);
  }
  // Copies the two words as they lie in memory, so the result has the message's byte order on any
  // host. Needs a non-null r1.
  Bytes iv() const {
    Bytes out(8);
    std::memcpy(out.data(), &r1->ivFirst, 4);
    std::memcpy(out.data() + 4, &r1->ivSecond, 4);
    return out;
  }
};

TEST(Pkcs7, EnvelopedDataTable) {
  // In these rows rc is 0 when RC2 has at most 40 effective bits and the measured recipient key is
  // 512 bits. A stronger RC2 key, a longer recipient key or DES gives 2. The largest recipient
  // counts: 96 bytes among 64, 96 and 80 give 768 bits.
  struct Case {
    const char *name;
    Bytes data;
    int rc;
    uint32_t cipher, effective, recipient;
  } cases[] = {
      {"rc2-40, 512-bit", enveloped({64}, rc2(rc2Params(160))), 0, 2, 40, 512},
      {"rc2-40, 1024-bit", enveloped({128}, rc2(rc2Params(160))), 2, 2, 40, 1024},
      {"rc2-128, 512-bit", enveloped({64}, rc2(rc2Params(58))), 2, 2, 128, 512},
      {"rc2-64", enveloped({64}, rc2(rc2Params(120))), 2, 2, 64, 512},
      {"rc2 bare IV", enveloped({64}, rc2(tlv(0x04, kIv))), 0, 2, 32, 512},
      {"rc2 unknown version", enveloped({64}, rc2(rc2Params(1))), 0, 2, 0, 512},
      {"des", enveloped({64}, des()), 2, 1, 56, 512},
      {"largest of three", enveloped({64, 96, 80}, rc2(rc2Params(160))), 2, 2, 40, 768},
      // Only the first ten recipients are measured.
      {"twelve", enveloped({64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 256, 256}, rc2(rc2Params(160))), 0, 2, 40,
       512},
  };
  for (const Case &c : cases) {
    Inspected in(c.data);
    EXPECT_EQ(in.rc, c.rc) << c.name;
    EXPECT_EQ(in.type, contentType(3)) << c.name;
    ASSERT_NE(in.r1, nullptr) << c.name;
    EXPECT_EQ(in.r2, nullptr) << c.name;
    EXPECT_EQ(in.r1->cipher, c.cipher) << c.name;
    EXPECT_EQ(in.r1->effectiveBits, c.effective) << c.name;
    EXPECT_EQ(in.r1->recipientBits, c.recipient) << c.name;
    EXPECT_EQ(in.iv(), kIv) << c.name;
    // The encrypted content is the last 18 bytes: a 2-byte header, 16 bytes.
    EXPECT_EQ(in.r1->contentLength, 18u) << c.name;
    // The offset points past the header although contentLength includes it, hence 16 here against
    // 18 above.
    EXPECT_EQ(in.r1->contentOffset, c.data.size() - 16) << c.name;
  }
}

TEST(Pkcs7, OtherContentTypes) {
  Inspected data(contentInfo(1, tlv(0x04, {'h', 'i'})));
  EXPECT_EQ(data.rc, 0);
  EXPECT_EQ(data.type, contentType(1));
  EXPECT_EQ(data.r1, nullptr);

  // This content type has no recipients, so recipientBits stays 0 and rc depends on the cipher
  // alone: 2 for DES, 1 for 40-bit RC2.
  Bytes encrypted = cat({tlv(0x02, {0}), encryptedContentInfo(des())});
  Inspected desData(contentInfo(6, tlv(0x30, encrypted)));
  EXPECT_EQ(desData.rc, 2);
  ASSERT_NE(desData.r1, nullptr);
  EXPECT_EQ(desData.r1->recipientBits, 0u);
  Inspected rc2Data(contentInfo(6, tlv(0x30, cat({tlv(0x02, {0}), encryptedContentInfo(rc2(rc2Params(160)))}))));
  EXPECT_EQ(rc2Data.rc, 1);
  EXPECT_EQ(rc2Data.r1->effectiveBits, 40u);

  // Here a SET of digest algorithms stands between the recipients and the encrypted content, and
  // the inspector has to step over it. This type also yields a second record, whose cipher and
  // recipient size are expected to be 0.
  Bytes sae = tlv(0x30, cat({tlv(0x02, {1}), tlv(0x31, recipient(128)), tlv(0x31, tlv(0x30, {})),
                             encryptedContentInfo(rc2(rc2Params(160)))}));
  Inspected signedAndEnveloped(contentInfo(4, sae));
  EXPECT_EQ(signedAndEnveloped.rc, 2);
  ASSERT_NE(signedAndEnveloped.r2, nullptr);
  EXPECT_EQ(signedAndEnveloped.r1->recipientBits, 1024u);
  EXPECT_EQ(signedAndEnveloped.r2->recipientBits, 0u);
  EXPECT_EQ(signedAndEnveloped.r2->cipher, 0u);

  EXPECT_EQ(Inspected(contentInfo(7, tlv(0x30, {}))).rc, 1);
}

TEST(Pkcs7, BrokenInputs) {
  Bytes whole = enveloped({64}, rc2(rc2Params(160)));
  // Cut off anywhere: more data is needed (never a read past the end).
  for (size_t n = 0; n < whole.size(); n++) {
    Bytes cut(whole.begin(), whole.begin() + long(n));
    EXPECT_EQ(Inspected(cut).rc, PKCS7_INCOMPLETE) << n;
  }
  Bytes notSequence = whole;
  // Turns the outer SEQUENCE tag into a SET tag. The length still fits, so the result must be
  // malformed and not incomplete.
  notSequence[0] = 0x31;
  EXPECT_EQ(Inspected(notSequence).rc, PKCS7_MALFORMED);
  EXPECT_EQ(Inspected(whole, false).rc, PKCS7_NO_RECORD);
}

TEST(Pkcs7, Rc2VersionTable) {
  EXPECT_EQ(PKCS7_RC2EffectiveBits(160), 40u);
  EXPECT_EQ(PKCS7_RC2EffectiveBits(120), 64u);
  EXPECT_EQ(PKCS7_RC2EffectiveBits(58), 128u);
  // -1 and 256 lie just outside the one-byte range of versions.
  EXPECT_EQ(PKCS7_RC2EffectiveBits(-1), 0u);
  EXPECT_EQ(PKCS7_RC2EffectiveBits(256), 0u);
  EXPECT_EQ(PKCS7_RC2EffectiveBits(0xbd), 0u);  // 0 bits: outside 2 to 128
  // Every size from 2 to 128 has its own version.
  std::set<uint32_t> seen;
  for (int v = 0; v < 256; v++) {
    if (uint32_t bits = PKCS7_RC2EffectiveBits(v)) {
      // insert reports false for a size already seen, so two versions sharing a size fail here.
      // Versions that give 0 are skipped.
      EXPECT_TRUE(seen.insert(bits).second) << v;
    }
  }
  // 128 - 2 + 1 = 127 sizes, which leaves 129 of the 256 versions without one.
  EXPECT_EQ(seen.size(), 127u);
}

// Messages encrypted by openssl for one recipient; OpenSSL 3 needs its
// legacy provider for RC2 and DES.
class OpensslMessages : public ::testing::Test, public sectool::Workdir {};

TEST_F(OpensslMessages, InspectionMatchesAsn1parse) {
  struct Case {
    const char *cipher;
    int bits;
    int rc;
    uint32_t kind, effective;
  } cases[] = {
      {"-rc2-40", 512, 0, 2, 40},
      {"-rc2-40", 1024, 2, 2, 40},
      {"-des", 512, 2, 1, 56},
      {"-des", 1024, 2, 1, 56},
  };
  std::ofstream(file("msg.txt")) << "a message for the recipient\n";
  for (const Case &c : cases) {
    std::string base = "r" + std::to_string(c.bits), out = file("msg.der");
    ASSERT_TRUE(makeSelfSigned(base, "/CN=Recipient", "-sha1", 30, c.bits));
    ASSERT_TRUE(sectool::run("openssl smime -encrypt " + std::string(c.cipher) +
                             " -provider legacy -provider default -in " + file("msg.txt") +
                             " -outform DER -out " + out + " " + file(base + ".pem")));
    Bytes data = sectool::readBytes(out);
    std::string parse = catest::capture("openssl asn1parse -inform DER -in " + out);
    // The IV: the last OCTET STRING hex dump; the content: the last line.
    std::smatch m;
    std::string ivHex;
    const std::regex hexDump("\\[HEX DUMP\\]:([0-9A-F]+)");
    // The recipient's encrypted key is an OCTET STRING too and comes before the IV, so each match
    // overwrites the one before and the last remains.
    for (auto it = std::sregex_iterator(parse.begin(), parse.end(), hexDump);
         it != std::sregex_iterator(); ++it)
      ivHex = (*it)[1];
    // The closing newline and $ tie the match to the last line of the output, where the primitive
    // [0] with the content stands.
    ASSERT_TRUE(std::regex_search(parse, m, std::regex(" *([0-9]+):d=[0-9]+ +hl=([0-9]+) l= *([0-9]+) prim: +cont \\[ 0 \\] *\n$")))
        << parse;
    // Start, header length and content length of that element. The 28-byte text is padded to 32
    // bytes, so hl = 2 and l = 32 should give a contentLength of 34 and a contentOffset of at + 2.
    uint32_t at = uint32_t(std::stoul(m[1])), hl = uint32_t(std::stoul(m[2])), l = uint32_t(std::stoul(m[3]));

    Inspected in(data);
    std::string name = std::string(c.cipher) + " " + std::to_string(c.bits);
    EXPECT_EQ(in.rc, c.rc) << name;
    ASSERT_NE(in.r1, nullptr) << name;
    EXPECT_EQ(in.r1->cipher, c.kind) << name;
    EXPECT_EQ(in.r1->effectiveBits, c.effective) << name;
    EXPECT_EQ(in.r1->recipientBits, uint32_t(c.bits)) << name;
    EXPECT_EQ(sectest::toHex(in.iv()), lower(ivHex)) << name;
    EXPECT_EQ(in.r1->contentOffset, at + hl) << name;
    EXPECT_EQ(in.r1->contentLength, hl + l) << name;
  }
}

}  // namespace

// Certificate and name builders: attribute checks, Names, validity periods
// (UTCTime with seconds, GeneralizedTime from 2050), serial numbers, and
// whole certificates and requests that the openssl tool reads and whose
// signatures verify with the signer's key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "certbuild.h"
#include "ctoolkit.h"
#include "pkcs1.h"
#include "ring_support.h"
#include "toolkit_support.h"
#include "webdb.h"
#include "x509.h"
#include "x509trust.h"

using ringtest::Bytes;

namespace {

// Copies a builder's output into a vector and frees the original, so p has to be a malloc block
// that the caller owns, and it dangles afterwards. A null p with n 0 gives an empty vector,
// because free accepts null; the tests can then check for emptiness.
Bytes take(uint8_t *p, uint32_t n) {
  Bytes out(p, p + n);
  std::free(p);
  return out;
}

// Built from the iterator range, so zero bytes inside DER data are kept and do not end the string.
std::string text(const Bytes &b) { return std::string(b.begin(), b.end()); }

TEST(NameBuilder, AttributeChecks) {
  struct Case {
    const char *value;
    int allowance;
    uint32_t min, max;
    // The string type chosen for the value, or 0 when it is refused. "A&B" shows the choice: & is
    // outside the PrintableString set, so the value is refused with allowance 0 and becomes a
    // T61String with S_ALLOW_T61. "USA" has only good characters but is longer than its maximum of
    // 2.
    int want;
  } cases[] = {
      {"US", 0, 2, 2, S_PRINTABLE_STRING},
      {"USA", 0, 2, 2, 0},
      {"Z\xFCrich", S_ALLOW_T61, 1, 128, S_T61_STRING},
      {"A&B", 0, 1, 64, 0},
      {"A&B", S_ALLOW_T61, 1, 64, S_T61_STRING},
      {"", S_ALLOW_T61, 1, 64, 0},
      {"Web server (test) 'a'+b,c-d./:=?", 0, 1, 64, S_PRINTABLE_STRING},
      {"ab", 0, 3, 128, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(S_CheckDNString(c.value, "label", c.allowance, c.min, c.max), c.want) << c.value;
  // An empty run has no bad character and so counts as printable. Refusing an empty value is left
  // to S_CheckDNString, as the row with minimum 1 shows.
  EXPECT_EQ(S_IsPrintable("", 0), 1);
  EXPECT_EQ(S_IsPrintable("a*b", 3), 0);
  // The length is passed explicitly, so the zero byte in the middle is examined too. A check that
  // stopped at the terminator would see just "a" and accept it.
  EXPECT_EQ(S_IsPrintable("a\0b", 3), 0);
}

TEST(NameBuilder, AttributesInTheirFixedOrder) {
  S_NameField fields[S_NAME_FIELDS] = {};
  // The common name is filled in before the country, yet the expected bytes have the country
  // first: the position in the name follows from the encoder, not from the order of assignment.
  fields[S_NAME_COMMON] = {"Server", S_PRINTABLE_STRING};
  fields[S_NAME_COUNTRY] = {"US", S_PRINTABLE_STRING};
  uint8_t *der = nullptr;
  uint32_t len = 0;
  S_EncodeName(&der, &len, fields);
  Bytes name = take(der, len);
  // The outer length 0x1E is 30: the country set takes 2 + 11 = 13 bytes and the common name set 2
  // + 15 = 17. Inside each set, 55 04 06 or 55 04 03 is the attribute's identifier and 0x13 marks
  // a PrintableString.
  const Bytes want = {0x30, 0x1E, 0x31, 0x0B, 0x30, 0x09, 0x06, 0x03, 0x55, 0x04, 0x06, 0x13, 0x02, 'U', 'S',
                      0x31, 0x0F, 0x30, 0x0D, 0x06, 0x03, 0x55, 0x04, 0x03, 0x13, 0x06,
                      'S', 'e', 'r', 'v', 'e', 'r'};
  EXPECT_EQ(name, want);
  // With no field set the result is still valid DER, a SEQUENCE of length 0, and not a null
  // buffer.
  S_NameField none[S_NAME_FIELDS] = {};
  S_EncodeName(&der, &len, none);
  EXPECT_EQ(take(der, len), (Bytes{0x30, 0x00}));
  // Adds a T61 value with a byte above 0x7F between the two printable ones, to see that the
  // converter still gets through the whole name to the common name.
  fields[S_NAME_LOCALITY] = {"Z\xFCrich", S_T61_STRING};
  S_EncodeName(&der, &len, fields);
  Bytes withLocality = take(der, len);
  char *rfc = nullptr;
  ASSERT_EQ(X509_DERTo1485(withLocality.data(), uint32_t(withLocality.size()), &rfc), 0);
  EXPECT_NE(std::string(rfc).find("Server"), std::string::npos);
  std::free(rfc);
}

TEST(ValidityBuilder, PeriodsAndTimeForms) {
  const time_t jan1998 = 883612830;  // 1 January 1998 00:00:30 UTC
  // The period starts one day before now and ends the given number of days after it. With 1 day, 1
  // January 1998 gives 31 December 1997 to 2 January 1998. The row with 0 days expects the same
  // end as the one with 365, so 0 stands for a year.
  struct Case {
    time_t now;
    uint32_t days;
    const char *from, *to;
    uint8_t toTag;
  } cases[] = {
      {jan1998, 365, "971231000030Z", "990101000030Z", 0x17},
      {jan1998, 0, "971231000030Z", "990101000030Z", 0x17},
      {jan1998, 1, "971231000030Z", "980102000030Z", 0x17},
      // 2049-12-02: a year later is past 2049 and written in full.
      {2522016000, 365, "491201000000Z", "20501202000000Z", 0x18},
  };
  for (const Case &c : cases) {
    uint8_t *der = nullptr;
    uint32_t len = 0;
    S_EncodeValidity(&der, &len, c.now, c.days);
    Bytes v = take(der, len);
    ASSERT_GE(v.size(), 2u);
    std::string from = c.from, to = c.to;
    // The 4 counts the tag and length bytes of the two times. Two UTCTimes give 4 + 13 + 13 = 30,
    // and an end in GeneralizedTime gives 4 + 13 + 15 = 32. The first tag is fixed at 0x17 because
    // every start in the table lies before 2050.
    Bytes want = {0x30, uint8_t(4 + from.size() + to.size()), 0x17, uint8_t(from.size())};
    want.insert(want.end(), from.begin(), from.end());
    want.push_back(c.toTag);
    want.push_back(uint8_t(to.size()));
    want.insert(want.end(), to.begin(), to.end());
    EXPECT_EQ(text(v), text(want)) << c.from;
  }
}

TEST(SerialNumbers, PositiveAndUniquePerIssuer) {
  // Returns just the INTEGER element of a TBSCertificate whose other parts are empty sequences.
  // The parts are this small so that the outer length fits one byte: the serial then starts at
  // offset 2 and tbs[3] is its length. For 127 the slice is 02 01 7F.
  auto serialOf = [](uint32_t serial) {
    uint8_t *der = nullptr;
    uint32_t len = 0;
    const uint8_t name[] = {0x30, 0x00};
    S_EncodeTBSCertificate(&der, &len, serial, name, 2, name, 2, name, 2, name, 2);
    Bytes tbs = take(der, len);
    return Bytes(tbs.begin() + 2, tbs.begin() + 2 + 2 + tbs[3]);
  };
  EXPECT_EQ(serialOf(127), (Bytes{0x02, 0x01, 0x7F}));
  // 128 is 0x80, whose top bit would make a DER INTEGER negative, so a zero byte goes in front.
  // 0x80000000 needs five content bytes for the same reason.
  EXPECT_EQ(serialOf(128), (Bytes{0x02, 0x02, 0x00, 0x80}));
  EXPECT_EQ(serialOf(1765000000), (Bytes{0x02, 0x04, 0x69, 0x33, 0xC3, 0x40}));
  EXPECT_EQ(serialOf(0x80000000u), (Bytes{0x02, 0x05, 0x00, 0x80, 0x00, 0x00, 0x00}));

  const uint8_t issuerA[] = {0x30, 0x01, 0x0A}, issuerB[] = {0x30, 0x01, 0x0B};
  const time_t now = 1765000000;
  // Declarators are initialised from left to right, so a1 is drawn before a2 and the expected step
  // of one is well defined.
  uint32_t a1 = S_NextSerial(issuerA, 3, now), a2 = S_NextSerial(issuerA, 3, now);
  uint32_t b1 = S_NextSerial(issuerB, 3, now);
  EXPECT_EQ(a1, uint32_t(now));
  EXPECT_EQ(a2, a1 + 1);
  // Issuer A has used this number already, but B still gets it, since uniqueness is kept for each
  // issuer name separately.
  EXPECT_EQ(b1, uint32_t(now));
  // The last serial for A was 1765000001, so the expected value is 1765000002 although the clock
  // now reads 1764999900.
  EXPECT_EQ(S_NextSerial(issuerA, 3, now - 100), a2 + 1) << "a clock set back repeats nothing";
  EXPECT_NE(S_NextSerial(issuerB, 3, 0), 0u);
}

// Fixture with two key pairs, each with a self-signed certificate: "ca" signs, "subject" is the
// key being certified. Tests fetch keys and certificates by these names, and the helpers put their
// scratch files beside them through pki_.file.
class CertBuild : public ringtest::KeyDb {
 protected:
  // The base set-up runs first. A failed ASSERT here keeps the test body from running, so the
  // tests can rely on both roots.
  void SetUp() override {
    ringtest::KeyDb::SetUp();
    ASSERT_TRUE(pki_.root("ca", "/CN=Builder CA/O=Test/C=US"));
    ASSERT_TRUE(pki_.root("subject", "/CN=Subject/C=US"));
  }
  // openssl's view of a DER certificate: its text, or "" when it fails.
  std::string opensslText(const Bytes &cert) {
    sectool::writeBytes(pki_.file("built.der"), cert);
    // The text goes through a file that later calls reuse. Returning early on failure matters:
    // otherwise the text of a previous certificate could be read as if it belonged to this one.
    if (!sectool::run("openssl x509 -inform DER -in " + pki_.file("built.der") + " -noout -text -out " +
                      pki_.file("built.txt")))
      return "";
    return sectool::readFile(pki_.file("built.txt"));
  }
  // The signature recovered with the signer's public key by openssl must
  // carry the MD2 digest of the TBSCertificate.
  void expectMd2Signature(const Bytes &cert, const std::string &signerPem) {
    X509_CertFields f{};
    // Just the two fields read below get length -1 before the parse; the request test does the
    // same with the serial.
    f.tbs.length = f.signature.length = -1;
    ASSERT_EQ(X509_ParseCert(cert.data(), uint32_t(cert.size()), &f), X509_OK);
    // Both parts are copied out before X509_FreeFields, so nothing below depends on memory held by
    // f.
    Bytes tbs(f.tbs.data, f.tbs.data + f.tbs.length), sig(f.signature.data, f.signature.data + f.signature.length);
    X509_FreeFields(&f);
    sectool::writeBytes(pki_.file("sig.bin"), sig);
    ASSERT_TRUE(sectool::run("openssl x509 -in " + pki_.file(signerPem) + " -pubkey -noout -out " + pki_.file("pub.pem")));
    // Verifyrecover applies the public key, strips the RSA padding and writes out the DigestInfo
    // inside. No digest is named, so openssl need not support MD2; the comparison is made here
    // instead.
    ASSERT_TRUE(sectool::run("openssl pkeyutl -verifyrecover -pubin -inkey " + pki_.file("pub.pem") + " -in " +
                             pki_.file("sig.bin") + " -out " + pki_.file("digestinfo.bin")));
    Bytes info = sectool::readBytes(pki_.file("digestinfo.bin"));
    // DER of a DigestInfo up to the digest itself. Its length 0x20 is 32: 14 bytes of algorithm
    // identifier, 2 of OCTET STRING header and 16 of digest, which makes 34 bytes with the outer
    // header.
    const Bytes md2Prefix = {0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48,
                             0x86, 0xF7, 0x0D, 0x02, 0x02, 0x05, 0x00, 0x04, 0x10};
    // Guards the iterator arithmetic below. It leaves just this helper; the calling test carries
    // on after the failure.
    ASSERT_EQ(info.size(), md2Prefix.size() + 16);
    EXPECT_EQ(Bytes(info.begin(), info.begin() + long(md2Prefix.size())), md2Prefix);
    EXPECT_EQ(Bytes(info.begin() + long(md2Prefix.size()), info.end()), sectest::toolkitDigest(CT_AlgMD2, tbs));
  }
  ringtest::Pki pki_;
};

TEST_F(CertBuild, CertificateReadsInOpensslAndVerifiesWithTheSigner) {
  PKCS1_KeyCell *caKey = pki_.key("ca");
  PKCS1_KeyCell *subjectKey = pki_.key("subject");
  ASSERT_NE(caKey, nullptr);
  ASSERT_NE(subjectKey, nullptr);
  // Copied from the CA's own certificate, not encoded afresh, so the name matches it byte for
  // byte. That is why openssl later shows the issuer as CN, O, C but the built subject as C, O,
  // CN.
  Bytes issuer = ringtest::subjectOf(pki_.der("ca"));
  S_NameField fields[S_NAME_FIELDS] = {};
  fields[S_NAME_COUNTRY] = {"US", S_PRINTABLE_STRING};
  fields[S_NAME_ORGANIZATION] = {"Builders", S_PRINTABLE_STRING};
  fields[S_NAME_COMMON] = {"Built Leaf", S_PRINTABLE_STRING};
  uint8_t *p = nullptr;
  uint32_t n = 0;
  S_EncodeName(&p, &n, fields);
  Bytes subject = take(p, n);
  S_EncodeValidity(&p, &n, std::time(nullptr), 30);
  Bytes validity = take(p, n);
  S_PublicKeyInfoFromPrivate(&p, &n, subjectKey);
  Bytes spki = take(p, n);
  // The key info derived from the private key has to equal the one in the certificate made for the
  // same key.
  EXPECT_EQ(spki, ringtest::publicInfoOfCert(pki_.der("subject")));
  uint32_t serial = S_NextSerial(issuer.data(), uint32_t(issuer.size()), std::time(nullptr));
  S_EncodeTBSCertificate(&p, &n, serial, issuer.data(), uint32_t(issuer.size()), validity.data(),
                         uint32_t(validity.size()), subject.data(), uint32_t(subject.size()), spki.data(),
                         uint32_t(spki.size()));
  Bytes tbs = take(p, n);
  S_SignCertificate(&p, &n, tbs.data(), uint32_t(tbs.size()), caKey);
  Bytes cert = take(p, n);
  ASSERT_FALSE(cert.empty());

  std::string shown = opensslText(cert);
  EXPECT_NE(shown.find("md2WithRSAEncryption"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Subject: C = US, O = Builders, CN = Built Leaf"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Issuer: CN = Builder CA, O = Test, C = US"), std::string::npos) << shown;
  expectMd2Signature(cert, "ca.pem");
  // The trust module takes it once its issuer is a trusted root.
  EXPECT_EQ(X509_VerifyCertificate(nullptr, cert.data(), uint32_t(cert.size()), 0), X509_NOT_TRUSTED);
  // Trusting the CA is the one thing that changes between the two verifications, so the first must
  // come before it.
  ringtest::trustAsRoot(pki_.der("ca"), "ca");
  EXPECT_EQ(X509_VerifyCertificate(nullptr, cert.data(), uint32_t(cert.size()), 0), 0);
  PKCS1_DestroyKey(caKey);
  PKCS1_DestroyKey(subjectKey);
}

// A 512-bit modulus gives a 64-byte signature, and the BIT STRING puts a count of unused bits,
// here 0, in front of it: 65 bytes of content.
TEST_F(CertBuild, SignatureOfA512BitKeyIs65Bytes) {
  PKCS1_KeyCell *key = PKCS1_CreatePrivateKeyBySize(nullptr, 512);
  ASSERT_NE(key, nullptr);
  const uint8_t tbs[] = {0x30, 0x00};
  uint8_t *p = nullptr;
  uint32_t n = 0;
  S_SignCertificate(&p, &n, tbs, sizeof tbs, key);
  Bytes cert = take(p, n);
  // The certificate reader wants a whole TBSCertificate: read the last
  // element by hand instead.
  ASSERT_GE(cert.size(), 2u + 2 + 15 + 2 + 65);
  // 67 is the tag, one length byte and 65 bytes of content; 65 is below 128, so the short length
  // form applies.
  Bytes tail(cert.end() - 67, cert.end());
  EXPECT_EQ(tail[0], 0x03);
  EXPECT_EQ(tail[1], 65);
  EXPECT_EQ(tail[2], 0x00);
  PKCS1_DestroyKey(key);
  // After take, p still holds the freed address and n the old length, so the checks prove that a
  // null key makes the function reset both outputs.
  S_SignCertificate(&p, &n, tbs, sizeof tbs, nullptr);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(n, 0u);
}

TEST_F(CertBuild, RequestComposerChecksFieldsAndSignsItself) {
  PKCS1_KeyCell *key = pki_.key("subject");
  ASSERT_NE(key, nullptr);
  struct Case {
    const char *c, *st, *l, *o, *ou, *cn, *zip;
    int want;
  };
  static const std::string tooLong(65, 'w');
  // Null and empty optional fields are equally acceptable. An organization can stand in for the
  // common name, but a unit alone cannot. An ampersand is accepted in the organization and refused
  // in the country.
  const Case cases[] = {
      {"US", "", "", "", "", "Web server", "", 0},
      {"US", nullptr, nullptr, "Org only", nullptr, nullptr, nullptr, 0},
      {"USA", nullptr, nullptr, nullptr, nullptr, "Web", nullptr, X509_REQUEST_REFUSED},
      {"", nullptr, nullptr, nullptr, nullptr, "Web", nullptr, X509_REQUEST_REFUSED},
      {"US", nullptr, nullptr, nullptr, "Unit only", nullptr, nullptr, X509_REQUEST_REFUSED},
      {"US", "NY", nullptr, nullptr, nullptr, "Web", nullptr, X509_REQUEST_REFUSED},
      {"U&", nullptr, nullptr, nullptr, nullptr, "Web", nullptr, X509_REQUEST_REFUSED},
      {"DE", "Bayern", "M\xFCnchen", "Firma & Co", "IT", "Web", "80331", 0},
      {"US", nullptr, nullptr, nullptr, nullptr, tooLong.c_str(), nullptr, X509_REQUEST_REFUSED},
  };
  for (const Case &c : cases) {
    uint8_t *subject = nullptr, *req = nullptr;
    uint32_t subjectLen = 0, reqLen = 0, textLen = 0;
    char *t = nullptr;
    int rc = Compose_RFC_Cert_Req(c.c, c.st, c.l, c.o, c.ou, c.cn, c.zip, &subject, &subjectLen, key, &req,
                                  &reqLen, &t, &textLen);
    // The common name is null in some rows, and streaming a null char pointer is undefined, hence
    // the fallback to an empty string.
    EXPECT_EQ(rc, c.want) << c.c << " " << (c.cn ? c.cn : "");
    // A refusal leaves no request to read, so the row ends here, before the parsing and freeing
    // below.
    if (rc != 0) {
      EXPECT_EQ(req, nullptr);
      continue;
    }
    Bytes cert(req, req + reqLen), name(subject, subject + subjectLen);
    EXPECT_STREQ(t, "This is an RFC-1424 CSR.\n");
    // The length leaves out the terminating zero: the line is 24 characters and a newline.
    EXPECT_EQ(textLen, 25u);
    EXPECT_EQ(ringtest::subjectOf(cert), name);
    EXPECT_EQ(ringtest::issuerOf(cert), name);
    EXPECT_FALSE(opensslText(cert).empty());
    // The key comes from the request itself, so a passing check shows that the request was signed
    // with the private half of the key it carries.
    PKCS1_KeyCell *pub = X509_GetPublicKeyFromCert(req, reqLen);
    EXPECT_EQ(X509_CheckSignature(req, reqLen, pub), 0);
    PKCS1_DestroyKey(pub);
    std::free(subject);
    std::free(req);
    std::free(t);
  }
  // Two requests for one subject within a second get different serials.
  Bytes serials[2];
  for (Bytes &s : serials) {
    uint8_t *subject = nullptr, *req = nullptr;
    uint32_t subjectLen = 0, reqLen = 0, textLen = 0;
    char *t = nullptr;
    ASSERT_EQ(Compose_RFC_Cert_Req("US", nullptr, nullptr, nullptr, nullptr, "Twice", nullptr, &subject,
                                   &subjectLen, key, &req, &reqLen, &t, &textLen),
              0);
    X509_CertFields f{};
    f.serial.length = -1;
    ASSERT_EQ(X509_ParseCert(req, reqLen, &f), X509_OK);
    s.assign(f.serial.data, f.serial.data + f.serial.length);
    X509_FreeFields(&f);
    std::free(subject);
    std::free(req);
    std::free(t);
  }
  EXPECT_NE(serials[0], serials[1]);
  EXPECT_EQ(serials[0][0] & 0x80, 0) << "positive";
  // The lambda frees the two outputs it does not need and hands the request over through take. The
  // signer is "subject.pem" and not the CA, because a request is signed with its own key.
  expectMd2Signature([&] {
    uint8_t *subject = nullptr, *req = nullptr;
    uint32_t subjectLen = 0, reqLen = 0, textLen = 0;
    char *t = nullptr;
    Compose_RFC_Cert_Req("US", nullptr, nullptr, nullptr, nullptr, "Subject", nullptr, &subject, &subjectLen,
                         key, &req, &reqLen, &t, &textLen);
    std::free(subject);
    std::free(t);
    return take(req, reqLen);
  }(), "subject.pem");
  PKCS1_DestroyKey(key);
}

}  // namespace

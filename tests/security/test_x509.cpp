// X.509 certificates: fields of certificates made by OpenSSL (tool and
// library) against OpenSSL's own reading, summaries and CertInfo, the
// validity window around 2050 in both time forms, public keys and signature
// checks, and malformed or oversized input refused without overrun.
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "pkcs1.h"
#include "sec_test_support.h"
#include "x509.h"

namespace {

using Bytes = std::vector<uint8_t>;

// With a null pointer passed in, i2d_X509_NAME allocates the buffer itself. The bytes are copied
// out and the buffer freed here, so callers own only the vector.
Bytes i2dName(const X509_NAME *n) {
  unsigned char *der = nullptr;
  int len = i2d_X509_NAME(n, &der);
  Bytes b(der, der + len);
  OPENSSL_free(der);
  return b;
}

// Tests data before length, because an absent field carries length -1, which must not reach the
// pointer arithmetic. An absent field therefore compares equal to an empty vector.
Bytes fieldBytes(const X509_Field &f) {
  return f.data ? Bytes(f.data, f.data + f.length) : Bytes();
}

// A certificate built with OpenSSL's library, every field under the test's
// control.
struct CertSpec {
  // The encoded version number is one less than the version's name: 2 means version 3, and 0 means
  // version 1, for which the element is left out.
  long version = 2;
  // Big-endian magnitude. The top bit of 01 is clear, so DER adds no leading 00 and the content
  // octets stay 01 23.
  Bytes serial = {0x01, 0x23};
  std::vector<std::pair<const char *, std::string>> subject = {{"C", "US"}, {"O", "Corp"}, {"CN", "host"}};
  std::vector<std::pair<const char *, std::string>> issuer = {{"C", "US"}, {"O", "CA"}, {"CN", "root"}};
  // Type and text of each time are set separately and go into the certificate unchecked, so a test
  // can pair a tag with any text, even a malformed one.
  int beforeType = V_ASN1_UTCTIME;
  std::string notBefore = "200101000000Z";
  int afterType = V_ASN1_UTCTIME;
  std::string notAfter = "300101000000Z";
  // SHA-1 is one of the digests X509_SignatureKind knows; a certificate signed with SHA-256 still
  // parses, but X509_CheckSignature refuses it.
  const EVP_MD *md = EVP_sha1();
  // "nombstr" rules out BMPString and UTF8String, so the plain ASCII names come out in the narrow
  // string types unless a test picks another mask.
  const char *mask = "nombstr";
};

// Generated on first use and shared by every built certificate, since making an RSA key is slow.
// Callers borrow the pointer and must not free it.
EVP_PKEY *testKey() {
  static EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(1024));
  return key;
}

// Appends each pair as an RDN of its own, in vector order, so index i here is index i in a
// summary. The string type of each value follows OpenSSL's global mask, which must be set before
// this is called. The caller frees the name.
X509_NAME *makeName(const std::vector<std::pair<const char *, std::string>> &rdns) {
  X509_NAME *n = X509_NAME_new();
  for (const auto &r : rdns)
    X509_NAME_add_entry_by_txt(n, r.first, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(r.second.c_str()), -1, -1, 0);
  return n;
}

// Writes the type and the text straight into the string object. OpenSSL's checking setters would
// reject the bad times that the validity tests need. The caller frees the result.
ASN1_TIME *makeTime(int type, const std::string &text) {
  ASN1_TIME *t = ASN1_TIME_new();
  t->type = type;
  ASN1_STRING_set(t, text.data(), int(text.size()));
  return t;
}

// Builds and signs a certificate and returns its DER. The string mask is process-wide state: it
// has to be set before makeName runs, and it is put back at the end so that one test's mask does
// not leak into the next.
Bytes buildCert(const CertSpec &s) {
  ASN1_STRING_set_default_mask_asc(s.mask);
  X509 *x = X509_new();
  X509_set_version(x, s.version);
  // The serial goes through a BIGNUM, so it is taken as a positive number: bytes 8F 01 are encoded
  // as 00 8F 01, and leading zero bytes would vanish.
  BIGNUM *bn = BN_bin2bn(s.serial.data(), int(s.serial.size()), nullptr);
  ASN1_INTEGER *serial = BN_to_ASN1_INTEGER(bn, nullptr);
  X509_set_serialNumber(x, serial);
  // The X509 setters used here copy their argument, so the serial, the names and the times are
  // each freed right after being set.
  ASN1_INTEGER_free(serial);
  BN_free(bn);
  X509_NAME *sub = makeName(s.subject), *iss = makeName(s.issuer);
  X509_set_subject_name(x, sub);
  X509_set_issuer_name(x, iss);
  X509_NAME_free(sub);
  X509_NAME_free(iss);
  ASN1_TIME *nb = makeTime(s.beforeType, s.notBefore), *na = makeTime(s.afterType, s.notAfter);
  X509_set1_notBefore(x, nb);
  X509_set1_notAfter(x, na);
  ASN1_TIME_free(nb);
  ASN1_TIME_free(na);
  X509_set_pubkey(x, testKey());
  // Signing comes last because the signature covers all the fields set above; it also fills in
  // both algorithm identifiers.
  X509_sign(x, testKey(), s.md);
  unsigned char *der = nullptr;
  int len = i2d_X509(x, &der);
  Bytes b(der, der + len);
  OPENSSL_free(der);
  X509_free(x);
  // Back to UTF-8 only, OpenSSL's default mask.
  ASN1_STRING_set_default_mask_asc("utf8only");
  return b;
}

// Takes the full year and a month counted from 1: utc(2026, 6, 1, 0, 0, 0) gives tm_year 126 and
// tm_mon 5. timegm reads the fields as UTC, so the result does not depend on the machine's time
// zone.
time_t utc(int y, int mo, int d, int h, int mi, int s) {
  struct tm t = {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return timegm(&t);
}

// Takes one certificate apart twice, with X509_ParseCert and with OpenSSL, and compares the pieces
// byte for byte. This also fixes which fields hold a whole element and which only its content.
TEST(X509Parse, FieldsOfAToolMadeCertificateMatchOpenSsl) {
  sectool::Workdir w;
  ASSERT_TRUE(w.makeSelfSigned("c", "/C=US/ST=State/L=Town/O=Corp/OU=Dev/CN=www.example.test", "-sha1", 365));
  Bytes der = sectool::readBytes(w.file("c.der"));
  X509_CertFields f{};
  X509_RequestAllFields(&f);
  ASSERT_EQ(X509_ParseCert(der.data(), uint32_t(der.size()), &f), 0);

  // d2i_X509 advances the pointer it is given, so it gets a copy.
  const unsigned char *p = der.data();
  X509 *x = d2i_X509(nullptr, &p, long(der.size()));
  ASSERT_NE(x, nullptr);
  unsigned char *tbs = nullptr;
  // Encodes the signed part anew, with its SEQUENCE header; f.tbs must therefore include the
  // header too.
  int tbsLen = i2d_re_X509_tbs(x, &tbs);
  EXPECT_EQ(fieldBytes(f.tbs), Bytes(tbs, tbs + tbsLen));
  OPENSSL_free(tbs);
  EXPECT_EQ(fieldBytes(f.issuer), i2dName(X509_get_issuer_name(x)));
  EXPECT_EQ(fieldBytes(f.subject), i2dName(X509_get_subject_name(x)));
  unsigned char *spki = nullptr;
  int spkiLen = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x), &spki);
  EXPECT_EQ(fieldBytes(f.publicKeyInfo), Bytes(spki, spki + spkiLen));
  OPENSSL_free(spki);
  const ASN1_BIT_STRING *sig = nullptr;
  const X509_ALGOR *alg = nullptr;
  // The get0 call returns pointers into x. They are not freed, and must be used before X509_free
  // below.
  X509_get0_signature(&sig, &alg, x);
  // OpenSSL's sig->data leaves out the BIT STRING's unused-bits octet, so f.signature must start
  // at the first signature octet.
  EXPECT_EQ(fieldBytes(f.signature), Bytes(sig->data, sig->data + sig->length));
  unsigned char *algDer = nullptr;
  int algLen = i2d_X509_ALGOR(alg, &algDer);
  EXPECT_EQ(fieldBytes(f.signatureAlg), Bytes(algDer, algDer + algLen));
  // X.509 states the algorithm twice, inside and outside the signed part, and both copies must be
  // the same here.
  EXPECT_EQ(fieldBytes(f.tbsSignatureAlg), Bytes(algDer, algDer + algLen));
  EXPECT_EQ(X509_SignatureKind(f.signatureAlg.data, uint32_t(f.signatureAlg.length)), 3);
  OPENSSL_free(algDer);
  // Serial: the INTEGER's content octets.
  const ASN1_INTEGER *serial = X509_get0_serialNumber(x);
  unsigned char *serialDer = nullptr;
  int serialLen = i2d_ASN1_INTEGER(serial, &serialDer);
  // Skips the tag and the single length octet; one octet is enough because a serial is far shorter
  // than 128 octets.
  EXPECT_EQ(fieldBytes(f.serial), Bytes(serialDer + 2, serialDer + serialLen));
  OPENSSL_free(serialDer);
  // Version 3 (the certificate has extensions) carries [0] { INTEGER 2 }.
  EXPECT_EQ(X509_get_version(x), 2);
  // Both wrappers are gone: of A0 03 02 01 02 only the last octet is kept.
  EXPECT_EQ(fieldBytes(f.version), Bytes{0x02});
  X509_free(x);
  X509_FreeFields(&f);

  char *text = nullptr;
  uint8_t *subject = nullptr;
  int32_t subjectLen = 0;
  ASSERT_EQ(X509_FindSubjectDER(&subject, &subjectLen, der.data(), uint32_t(der.size())), 0);
  // The text form runs from the last RDN to the first, so the CN given last to the tool comes out
  // first. Text and subject are both released with std::free, unlike the OpenSSL buffers above.
  ASSERT_EQ(X509_DERTo1485(subject, uint32_t(subjectLen), &text), 0);
  EXPECT_STREQ(text, "CN = www.example.test, OU = Dev, O = Corp, L = Town, ST = State, C = US");
  std::free(text);
  std::free(subject);
}

// The length member works both ways: a nonzero value before the call asks for the field, and
// afterwards it holds the size found. Fields left at zero are not copied.
TEST(X509Parse, OnlyRequestedFieldsAreCopiedAndAbsentOnesAreMarked) {
  CertSpec s;
  s.version = 0;  // version 1: no [0]
  Bytes der = buildCert(s);
  X509_CertFields f{};
  // 65535, -1 and 1 all serve as requests. The number is not taken as the size: the serial comes
  // back with 2 octets.
  f.serial.length = 65535;
  f.version.length = -1;
  f.trailing1.length = 1;
  f.trailing2.length = 1;
  f.trailing3.length = 1;
  ASSERT_EQ(X509_ParseCert(der.data(), uint32_t(der.size()), &f), 0);
  EXPECT_EQ(fieldBytes(f.serial), (Bytes{0x01, 0x23}));
  EXPECT_EQ(f.version.data, nullptr);
  // An absent field that was requested gets -1, which tells it apart from one that was never
  // requested and stays 0.
  EXPECT_EQ(f.version.length, -1);
  EXPECT_EQ(f.trailing1.length, -1);
  EXPECT_EQ(f.trailing2.length, -1);
  EXPECT_EQ(f.trailing3.length, -1);
  EXPECT_EQ(f.tbs.data, nullptr);
  EXPECT_EQ(f.tbs.length, 0);
  EXPECT_EQ(f.subject.data, nullptr);
  X509_FreeFields(&f);
}

TEST(X509Parse, MalformedAndTruncatedCertificatesAreRefused) {
  Bytes der = buildCert(CertSpec());
  // Every truncation fails cleanly.
  for (size_t n = 0; n < der.size(); n++) {
    // Each round starts from a fresh set of fields, and X509_FreeFields runs after the failure
    // too, so whatever a failed parse leaves behind must still be releasable.
    X509_CertFields f{};
    X509_RequestAllFields(&f);
    EXPECT_NE(X509_ParseCert(der.data(), uint32_t(n), &f), 0) << n;
    X509_FreeFields(&f);
  }
  // Every single-byte corruption of the header region either parses or fails
  // without touching memory it does not own (checked by the sanitizers).
  for (size_t i = 0; i < 64 && i < der.size(); i++) {
    // Read as a length octet, 0x00 is empty, 0x80 the indefinite form, 0x84 announces four more
    // octets, and 0xFF is a reserved value.
    for (uint8_t v : {uint8_t(0x00), uint8_t(0x80), uint8_t(0x84), uint8_t(0xFF)}) {
      Bytes bad = der;
      bad[i] = v;
      X509_CertFields f{};
      X509_RequestAllFields(&f);
      X509_ParseCert(bad.data(), uint32_t(bad.size()), &f);
      X509_FreeFields(&f);
    }
  }
  X509_CertFields f{};
  X509_RequestAllFields(&f);
  // The lengths are right but the outer tag is SET (31) instead of SEQUENCE (30).
  const Bytes notSeq = {0x31, 0x03, 0x02, 0x01, 0x00};
  EXPECT_EQ(X509_ParseCert(notSeq.data(), uint32_t(notSeq.size()), &f), X509_MALFORMED);
  // The inner SEQUENCE ends in an INTEGER that claims one octet and has none, and no signature
  // parts follow.
  const Bytes noSignature = {0x30, 0x04, 0x30, 0x02, 0x02, 0x01};
  EXPECT_NE(X509_ParseCert(noSignature.data(), uint32_t(noSignature.size()), &f), 0);
  // The lengths add up here (two elements of 3 octets fill the 6), so the framing is sound and the
  // result is X509_MISSING, not X509_MALFORMED.
  const Bytes missing = {0x30, 0x06, 0x30, 0x01, 0x00, 0x30, 0x01, 0x00};
  EXPECT_EQ(X509_ParseCert(missing.data(), uint32_t(missing.size()), &f), X509_MISSING);
  X509_FreeFields(&f);
}

// The certificate with the length of its TBSCertificate in one octet more
// than it needs (the outer length grows by one).
Bytes innerLonger(const Bytes &der) {
  // The offsets below hold only if both headers take four octets: the outer one at 0 to 3 and the
  // TBSCertificate's at 4 to 7.
  EXPECT_EQ(der[4], 0x30);
  EXPECT_EQ(der[5], 0x82);
  // One octet is inserted inside the outer element, so its length must grow by one; otherwise the
  // certificate would be refused for the wrong reason.
  size_t outer = (size_t(der[2]) << 8 | der[3]) + 1;
  // 83 00 announces three length octets, the first of them zero. The copy resumes at offset 6 with
  // the two original length octets, so the value itself is unchanged.
  Bytes out = {0x30, 0x82, uint8_t(outer >> 8), uint8_t(outer), 0x30, 0x83, 0x00};
  out.insert(out.end(), der.begin() + 6, der.end());
  return out;
}

// The certificate with the length of its version element ([0], three
// content octets) in the long form 0x81 0x03.
Bytes shortInLongForm(const Bytes &der) {
  // The version element is present only in version 3 certificates such as the tool makes; it
  // follows directly after the two four-octet headers.
  EXPECT_EQ(der[8], 0xA0);
  EXPECT_EQ(der[9], 0x03);
  // The extra 81 lies inside both enclosing elements, so both lengths grow by one.
  size_t outer = (size_t(der[2]) << 8 | der[3]) + 1, tbs = (size_t(der[6]) << 8 | der[7]) + 1;
  Bytes out = {0x30, 0x82, uint8_t(outer >> 8), uint8_t(outer), 0x30, 0x82, uint8_t(tbs >> 8), uint8_t(tbs),
               0xA0, 0x81, 0x03};
  // Offset 10 is the first content octet of the version element, just after the A0 03 that was
  // replaced.
  out.insert(out.end(), der.begin() + 10, der.end());
  return out;
}

// The bytes given must be one whole certificate: an outer length that
// claims more than is there, elements after the signature inside it, or
// bytes after it are refused, by the parser and by the checks built on it.
TEST(X509Parse, OuterLengthMustCoverExactlyTheCertificate) {
  sectool::Workdir w;
  ASSERT_TRUE(w.makeSelfSigned("c", "/C=US/O=Corp/CN=whole.example.test", "-sha1", 365));
  Bytes der = sectool::readBytes(w.file("c.der"));
  ASSERT_EQ(der[0], 0x30);
  ASSERT_EQ(der[1], 0x82);  // a two-octet length, as for every key this size
  // Everything after the four header octets, to be given other outer headers below.
  Bytes content(der.begin() + 4, der.end());
  // The header is taken by value and extended. An empty header means that the body already has its
  // own.
  auto withLength = [&](Bytes header, const Bytes &body, const Bytes &after) {
    header.insert(header.end(), body.begin(), body.end());
    header.insert(header.end(), after.begin(), after.end());
    return header;
  };
  // Adds a NULL element behind the signature. The case using it states the enlarged length, so the
  // extra element is the only thing wrong.
  Bytes inner = content;
  inner.insert(inner.end(), {0x05, 0x00});
  // Most cases change one thing and keep the other lengths consistent. In "length one more, one
  // byte after", for example, the outer length does cover the added 00, so a check of the total
  // size alone would let it through.
  const struct {
    const char *what;
    Bytes cert;
  } cases[] = {
      {"length 7FFFFFFF", withLength({0x30, 0x84, 0x7F, 0xFF, 0xFF, 0xFF}, content, {})},
      {"length one more, one byte after", withLength({0x30, 0x82, uint8_t((content.size() + 1) >> 8),
                                                      uint8_t(content.size() + 1)}, content, {0x00})},
      {"bytes after the certificate", withLength({}, der, {0x00, 0x00})},
      {"another certificate after it", withLength({}, der, der)},
      {"an element after the signature", withLength({0x30, 0x82, uint8_t(inner.size() >> 8), uint8_t(inner.size())},
                                                    inner, {})},
      {"indefinite length", withLength({0x30, 0x80}, content, {0x00, 0x00})},
      // DER lengths take the fewest octets, outside and in.
      {"length in three octets", withLength({0x30, 0x83, 0x00, der[2], der[3]}, content, {})},
      {"length in four octets", withLength({0x30, 0x84, 0x00, 0x00, der[2], der[3]}, content, {})},
      {"inner length with a leading zero octet", innerLonger(der)},
      {"short length in the long form", withLength({}, shortInLongForm(der), {})},
  };
  // The unchanged certificate must parse first; without that, the refusals below would prove
  // nothing about the changes.
  X509_CertFields good{};
  X509_RequestAllFields(&good);
  ASSERT_EQ(X509_ParseCert(der.data(), uint32_t(der.size()), &good), X509_OK);
  X509_FreeFields(&good);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    X509_CertFields f{};
    X509_RequestAllFields(&f);
    EXPECT_EQ(X509_ParseCert(c.cert.data(), uint32_t(c.cert.size()), &f), X509_MALFORMED);
    X509_FreeFields(&f);
    uint8_t *subject = nullptr;
    int32_t subjectLen = 0;
    EXPECT_NE(X509_FindSubjectDER(&subject, &subjectLen, c.cert.data(), uint32_t(c.cert.size())), 0);
    // On failure the output pointer stays null, so there is nothing to free.
    EXPECT_EQ(subject, nullptr);
    EXPECT_NE(X509_CheckValidity(c.cert.data(), uint32_t(c.cert.size())), 0);
    EXPECT_EQ(X509_GetPublicKeyFromCert(c.cert.data(), uint32_t(c.cert.size())), nullptr);
  }
}

// Both calls fill one zeroed summary. It is allocated with calloc because FreeCertMemory is the
// only release it gets.
TEST(X509Summary, IssuerSubjectAndTimes) {
  CertSpec s;
  Bytes der = buildCert(s);
  auto *sum = static_cast<CertSummary *>(std::calloc(1, sizeof(CertSummary)));
  ASSERT_EQ(X509_FindValidity(sum, der.data(), uint32_t(der.size())), 0);
  ASSERT_EQ(X509_FindAllSubject(sum, der.data(), uint32_t(der.size())), 0);
  EXPECT_STREQ(sum->notBefore, "200101000000Z");
  EXPECT_STREQ(sum->notAfter, "300101000000Z");
  EXPECT_EQ(sum->issuer[0].attr, 6u);
  EXPECT_STREQ(sum->issuer[0].value, "US");
  EXPECT_EQ(sum->issuer[2].attr, 3u);
  EXPECT_STREQ(sum->issuer[2].value, "root");
  EXPECT_EQ(sum->subject[1].attr, 10u);
  EXPECT_STREQ(sum->subject[1].value, "Corp");
  EXPECT_STREQ(sum->subject[2].value, "host");
  // The slot after the last attribute stays null, which marks the end of the list.
  EXPECT_EQ(sum->subject[3].value, nullptr);
  FreeCertMemory(sum);
  FreeCertMemory(nullptr);

  auto *empty = static_cast<CertSummary *>(std::calloc(1, sizeof(CertSummary)));
  EXPECT_EQ(X509_FindAllSubject(empty, nullptr, 0), X509_MALFORMED);
  const Bytes junk = {0x30, 0x00};
  // An empty SEQUENCE is valid DER but holds no certificate. The summary is still released
  // normally after both refusals.
  EXPECT_EQ(X509_FindValidity(empty, junk.data(), 2), X509_MALFORMED);
  FreeCertMemory(empty);
}

// A name that does not fit is refused as a whole, not cut short, and X509_FindValidity applies the
// same limit as X509_FindAllSubject.
TEST(X509Summary, NamesWithMoreAttributesThanTheSummaryHoldsAreRefused) {
  for (int n : {40, 41, 200}) {
    CertSpec s;
    s.subject.clear();
    s.issuer.clear();
    for (int i = 0; i < n; i++) {
      // The values are u0, u1 and so on for the subject and i0, i1 for the issuer, so a mix-up of
      // the two names would show.
      s.subject.push_back({"OU", std::string(1, 'u').append(std::to_string(i))});
      s.issuer.push_back({"OU", std::string(1, 'i').append(std::to_string(i))});
    }
    Bytes der = buildCert(s);
    auto *sum = static_cast<CertSummary *>(std::calloc(1, sizeof(CertSummary)));
    int want = n <= X509_MAX_NAME_ATTRS ? 0 : X509_MALFORMED;
    EXPECT_EQ(X509_FindAllSubject(sum, der.data(), uint32_t(der.size())), want) << n;
    EXPECT_EQ(X509_FindValidity(sum, der.data(), uint32_t(der.size())), want) << n;
    if (want == 0) {
      // With 40 attributes this is the last one, so none was dropped at the end.
      EXPECT_STREQ(sum->subject[39].value, "u39");
    }
    FreeCertMemory(sum);
  }
}

TEST(X509Validity, TwoTimeFormsAndTheFiftyYearWindow) {
  // A UTCTime has two year digits: 00 to 49 mean 20xx, 50 to 99 mean 19xx. So "491231235959Z"
  // still holds at 23:59 on the last day of 2049 and has ended at the start of 2050, while
  // "500101000000Z" is a start in 1950, before the epoch. GeneralizedTime spells out all four
  // digits.
  struct Case {
    const char *what;
    int beforeType;
    const char *before;
    int afterType;
    const char *after;
    // The moment to check is passed in, so the outcome does not depend on the clock. In "70 is
    // 1970" it equals notBefore exactly: the start belongs to the period.
    time_t now;
    // 0 is inside the period and 1 outside it, on either side; a time that cannot be read gives
    // X509_MALFORMED instead.
    int result;
  } cases[] = {
      {"inside", V_ASN1_UTCTIME, "200101000000Z", V_ASN1_UTCTIME, "300101000000Z", utc(2026, 6, 1, 0, 0, 0), 0},
      {"before start", V_ASN1_UTCTIME, "270101000000Z", V_ASN1_UTCTIME, "300101000000Z", utc(2026, 6, 1, 0, 0, 0), 1},
      {"after end", V_ASN1_UTCTIME, "200101000000Z", V_ASN1_UTCTIME, "250101000000Z", utc(2026, 6, 1, 0, 0, 0), 1},
      {"49 is 2049", V_ASN1_UTCTIME, "200101000000Z", V_ASN1_UTCTIME, "491231235959Z", utc(2049, 12, 31, 23, 59, 0), 0},
      {"past 2049", V_ASN1_UTCTIME, "200101000000Z", V_ASN1_UTCTIME, "491231235959Z", utc(2050, 1, 1, 0, 0, 0), 1},
      {"50 is 1950", V_ASN1_UTCTIME, "500101000000Z", V_ASN1_UTCTIME, "300101000000Z", utc(2026, 6, 1, 0, 0, 0), 0},
      {"69 is 1969", V_ASN1_UTCTIME, "500101000000Z", V_ASN1_UTCTIME, "691231235959Z", utc(2026, 6, 1, 0, 0, 0), 1},
      {"70 is 1970", V_ASN1_UTCTIME, "700101000000Z", V_ASN1_UTCTIME, "491231235959Z", utc(1970, 1, 1, 0, 0, 0), 0},
      {"generalized after 2050", V_ASN1_UTCTIME, "250101000000Z", V_ASN1_GENERALIZEDTIME, "20990101000000Z", utc(2026, 6, 1, 0, 0, 0), 0},
      {"generalized in 2050", V_ASN1_UTCTIME, "250101000000Z", V_ASN1_GENERALIZEDTIME, "20500101000000Z", utc(2049, 12, 31, 0, 0, 0), 0},
      {"generalized ended", V_ASN1_UTCTIME, "250101000000Z", V_ASN1_GENERALIZEDTIME, "20500101000000Z", utc(2050, 1, 1, 0, 0, 1), 1},
      {"generalized start", V_ASN1_GENERALIZEDTIME, "20600101000000Z", V_ASN1_GENERALIZEDTIME, "20700101000000Z", utc(2059, 12, 31, 23, 59, 59), 1},
      {"seconds count at the end", V_ASN1_UTCTIME, "200101000000Z", V_ASN1_UTCTIME, "300101000030Z", utc(2030, 1, 1, 0, 0, 10), 0},
      {"seconds count past the end", V_ASN1_UTCTIME, "200101000000Z", V_ASN1_UTCTIME, "300101000030Z", utc(2030, 1, 1, 0, 0, 31), 1},
      {"no seconds", V_ASN1_UTCTIME, "2001010000Z", V_ASN1_UTCTIME, "3001010000Z", utc(2026, 6, 1, 0, 0, 0), 0},
  };
  for (const Case &c : cases) {
    CertSpec s;
    s.beforeType = c.beforeType;
    s.notBefore = c.before;
    s.afterType = c.afterType;
    s.notAfter = c.after;
    Bytes der = buildCert(s);
    EXPECT_EQ(X509_CheckValidityAt(der.data(), uint32_t(der.size()), c.now), c.result) << c.what;
  }
}

TEST(X509Validity, PeriodDoesNotDependOnTheNames) {
  CertSpec s;
  s.mask = "MASK:0x800";  // every name a BMPString
  // One character, U+00FC, becomes the BMPString 1E 02 00 FC, a pattern short and rare enough to
  // find in the DER below.
  s.issuer = {{"CN", "\xc3\xbc"}};
  Bytes der = buildCert(s);
  // A BMPString holding a lone surrogate cannot be summarised; the period
  // is still read.
  size_t at = 0;
  for (size_t i = 0; i + 4 <= der.size(); ++i)
    if (der[i] == 0x1E && der[i + 1] == 0x02 && der[i + 2] == 0x00 && der[i + 3] == 0xFC) at = i;
  // Offset 0 can stand for "not found", because a certificate starts with 30 and not with 1E.
  ASSERT_NE(at, 0u);
  // 00 FC becomes D8 FC, a high surrogate with no partner. No length changes, so the structure
  // stays intact. The signature no longer matches, which the validity check does not look at.
  der[at + 2] = 0xD8;
  EXPECT_EQ(X509_CheckValidityAt(der.data(), uint32_t(der.size()), utc(2026, 6, 1, 0, 0, 0)), 0);
  auto *sum = static_cast<CertSummary *>(std::calloc(1, sizeof(CertSummary)));
  EXPECT_EQ(X509_FindValidity(sum, der.data(), uint32_t(der.size())), X509_MALFORMED);
  // The refused summary holds no times either: a failure over the names leaves notBefore unset.
  EXPECT_EQ(sum->notBefore, nullptr);
  FreeCertMemory(sum);
}

TEST(X509Validity, MalformedTimesAreRefused) {
  // In order: no final Z, eleven digits where ten or twelve are needed, month 13, day 32, a zone
  // offset instead of Z, and letters among the digits.
  for (const char *bad : {"2001010000", "20010100000Z", "201301000000Z", "200132000000Z", "2001010000+0100",
                          "20AB01000000Z"}) {
    CertSpec s;
    s.notBefore = bad;
    Bytes der = buildCert(s);
    // Must be X509_MALFORMED and not 1, so that an unreadable time is not reported as an expired
    // certificate.
    EXPECT_EQ(X509_CheckValidityAt(der.data(), uint32_t(der.size()), utc(2026, 1, 1, 0, 0, 0)), X509_MALFORMED)
        << bad;
  }
}

TEST(X509Validity, LongLivedToolCertificateIsValidToday) {
  sectool::Workdir w;
  // 40000 days runs well past 2050: OpenSSL writes notAfter as GeneralizedTime.
  ASSERT_TRUE(w.makeSelfSigned("c", "/CN=long/C=US", "-sha1", 40000));
  Bytes der = sectool::readBytes(w.file("c.der"));
  // This variant takes no moment, so the test relies on the machine's clock being right.
  EXPECT_EQ(X509_CheckValidity(der.data(), uint32_t(der.size())), 0);
  auto *sum = static_cast<CertSummary *>(std::calloc(1, sizeof(CertSummary)));
  ASSERT_EQ(X509_FindValidity(sum, der.data(), uint32_t(der.size())), 0);
  EXPECT_EQ(std::strlen(sum->notAfter), 15u);  // YYYYMMDDhhmmssZ
  // 40000 days are about 109 years, which puts the end in the 2100s; the summary keeps all four
  // year digits.
  EXPECT_EQ(std::string(sum->notAfter).substr(0, 2), "21");
  FreeCertMemory(sum);
}

TEST(X509CertInfo, SummaryWordsOfAPeerCertificate) {
  CertSpec s;
  s.serial = {0x8F, 0x01};  // DER puts 00 in front: content 00 8F 01
  s.subject = {{"C", "DE"}, {"ST", "Bayern"}, {"L", "Ort"}, {"O", "Firma"}, {"OU", "IT"}, {"CN", "peer"}};
  Bytes der = buildCert(s);
  // Left without a value on purpose of the call: the null issuerL expected below depends on
  // X509_GetCertInfo writing absent members as well.
  CertInfo info;
  ASSERT_EQ(X509_GetCertInfo(der.data(), uint32_t(der.size()), &info), 0);
  // Base64 turns each started group of 3 bytes into 4 characters: 100 bytes make 34 groups and 136
  // characters. EVP_EncodeBlock also writes a final NUL, which lands on the string's own
  // terminator.
  std::string b64(4 * ((der.size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char *>(b64.data()), der.data(), int(der.size()));
  EXPECT_EQ(std::string(info.certBase64), b64);
  EXPECT_EQ(info.certBase64Len, b64.size());
  // Each content octet is printed in lower-case hex without padding, so 00 8F 01 gives 0, 8f and
  // 1. The sign octet that DER adds is shown too.
  EXPECT_STREQ(info.serial, "0:8f:1");
  EXPECT_STREQ(info.subjectCN, "peer");
  EXPECT_STREQ(info.subjectL, "Ort");
  EXPECT_STREQ(info.subjectST, "Bayern");
  EXPECT_STREQ(info.subjectC, "DE");
  EXPECT_STREQ(info.subjectO, "Firma");
  EXPECT_STREQ(info.subjectOU, "IT");
  EXPECT_STREQ(info.issuerCN, "root");
  EXPECT_STREQ(info.issuerO, "CA");
  // The issuer has no locality; an absent attribute is a null pointer, not an empty string.
  EXPECT_EQ(info.issuerL, nullptr);
  X509_FreeCertInfo(&info);

  // No peer certificate: everything zero.
  ASSERT_EQ(X509_GetCertInfo(nullptr, 0, &info), 0);
  EXPECT_EQ(info.certBase64, nullptr);
  EXPECT_EQ(info.certBase64Len, 0u);
  // Names in the wider string types (OpenSSL writes UTF8String by default)
  // are shown, as UTF-8.
  for (const char *mask : {"utf8only", "MASK:0x800" /* BMPString */}) {
    CertSpec u;
    u.mask = mask;
    // The u-umlaut is C3 BC in UTF-8 but 00 FC in a BMPString, so under the second mask the
    // expected text appears only if the value is converted back.
    u.subject = {{"C", "DE"}, {"ST", "Bayern"}, {"L", "M\xc3\xbcnchen"}, {"O", "Firma"}, {"OU", "IT"}, {"CN", "peer"}};
    Bytes wide = buildCert(u);
    ASSERT_EQ(X509_GetCertInfo(wide.data(), uint32_t(wide.size()), &info), 0) << mask;
    EXPECT_STREQ(info.subjectCN, "peer") << mask;
    EXPECT_STREQ(info.subjectL, "M\xc3\xbcnchen") << mask;
    EXPECT_STREQ(info.subjectST, "Bayern") << mask;
    EXPECT_STREQ(info.subjectO, "Firma") << mask;
    EXPECT_STREQ(info.subjectOU, "IT") << mask;
    EXPECT_STREQ(info.subjectC, "DE") << mask;  // countryName stays PrintableString
    EXPECT_STREQ(info.issuerCN, "root") << mask;
    X509_FreeCertInfo(&info);
    auto *sum = static_cast<CertSummary *>(std::calloc(1, sizeof(CertSummary)));
    EXPECT_EQ(X509_FindAllSubject(sum, wide.data(), uint32_t(wide.size())), 0) << mask;
    FreeCertMemory(sum);
  }
  const Bytes junk = {0x30, 0x03, 0x02, 0x01, 0x00};
  // Bytes that are no certificate are an error, whereas a null certificate above succeeds with
  // zeroed members.
  EXPECT_NE(X509_GetCertInfo(junk.data(), uint32_t(junk.size()), &info), 0);
}

TEST(X509Keys, PublicKeyAndSignaturesOfToolMadeCertificates) {
  sectool::Workdir w;
  ASSERT_TRUE(w.makeSelfSigned("sha", "/CN=sha/C=US", "-sha1", 30));
  // A second digest and a smaller key: 512 bits, against 1024 for the first certificate.
  ASSERT_TRUE(w.makeSelfSigned("md5", "/CN=md5/C=US", "-md5", 30, 512));
  for (const char *base : {"sha", "md5"}) {
    Bytes der = sectool::readBytes(w.file(std::string(base) + ".der"));
    // The key belongs to the caller and is destroyed at the end of each round, after the check on
    // the altered certificate has used it.
    PKCS1_KeyCell *key = X509_GetPublicKeyFromCert(der.data(), uint32_t(der.size()));
    ASSERT_NE(key, nullptr) << base;
    EXPECT_EQ(X509_CertKeyBits(der.data(), uint32_t(der.size())), std::string(base) == "sha" ? 1024 : 512);
    EXPECT_EQ(X509_CheckSignature(der.data(), uint32_t(der.size()), key), 0) << base;

    // The key encodes back to the certificate's SubjectPublicKeyInfo.
    uint8_t *spki = nullptr;
    uint32_t spkiLen = 0;
    ASSERT_EQ(X509_EncodePublicKeyInfo(&spki, &spkiLen, key), 0);
    X509_CertFields f{};
    // Requests this one field only; -1 is as good as any nonzero value.
    f.publicKeyInfo.length = -1;
    ASSERT_EQ(X509_ParseCert(der.data(), uint32_t(der.size()), &f), 0);
    EXPECT_EQ(Bytes(spki, spki + spkiLen), fieldBytes(f.publicKeyInfo)) << base;
    const unsigned char *p = spki;
    // A match with our own parser is not enough, so the encoding is also read by OpenSSL's library
    // and then by its command line tool.
    EVP_PKEY *pk = d2i_PUBKEY(nullptr, &p, long(spkiLen));
    EXPECT_NE(pk, nullptr);
    EVP_PKEY_free(pk);
    sectool::writeBytes(w.file("spki.der"), Bytes(spki, spki + spkiLen));
    EXPECT_TRUE(sectool::run("openssl pkey -pubin -inform DER -noout -in " + w.file("spki.der")));
    std::free(spki);
    X509_FreeFields(&f);

    // A changed signed part no longer verifies.
    Bytes bad = der;
    // The signature is the last element, so a byte one third of the way in belongs to the signed
    // part. The flip may break the structure or just the digest; either way the result must not be
    // 0.
    bad[bad.size() / 3] ^= 0x01;
    EXPECT_NE(X509_CheckSignature(bad.data(), uint32_t(bad.size()), key), 0) << base;
    PKCS1_DestroyKey(key);
  }
  // Another key does not verify it.
  Bytes sha = sectool::readBytes(w.file("sha.der")), md5 = sectool::readBytes(w.file("md5.der"));
  // This key also has the wrong size: 64 octets, against a signature of 128.
  PKCS1_KeyCell *other = X509_GetPublicKeyFromCert(md5.data(), uint32_t(md5.size()));
  EXPECT_EQ(X509_CheckSignature(sha.data(), uint32_t(sha.size()), other), X509_MALFORMED);
  PKCS1_DestroyKey(other);
}

TEST(X509Keys, SignatureKindsAreExactAlgorithmIdentifiers) {
  // SEQUENCE of an object identifier and NULL. Octet 12 is the identifier's last arc, which names
  // the digest, so the variants below change only that: 2 is MD2, 4 MD5 and 11 SHA-256, each with
  // RSA.
  const Bytes md2 = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x02, 0x05, 0x00};
  EXPECT_EQ(X509_SignatureKind(md2.data(), uint32_t(md2.size())), 1);
  Bytes md5 = md2;
  md5[12] = 4;
  EXPECT_EQ(X509_SignatureKind(md5.data(), uint32_t(md5.size())), 2);
  Bytes sha256 = md2;
  sha256[12] = 11;
  EXPECT_EQ(X509_SignatureKind(sha256.data(), uint32_t(sha256.size())), X509_MALFORMED);
  Bytes noParams(md2.begin(), md2.end() - 2);
  // With the NULL's two octets gone the length drops from 0D to 0B. The identifier is then well
  // formed and refused only because the parameters are missing.
  noParams[1] = 0x0B;
  EXPECT_EQ(X509_SignatureKind(noParams.data(), uint32_t(noParams.size())), X509_MALFORMED);
  // A SHA-256 certificate's signature is not checked here.
  CertSpec s;
  s.md = EVP_sha256();
  Bytes der = buildCert(s);
  // Reading the key does not depend on the signature algorithm, so this succeeds and only the
  // check below refuses.
  PKCS1_KeyCell *key = X509_GetPublicKeyFromCert(der.data(), uint32_t(der.size()));
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(X509_CheckSignature(der.data(), uint32_t(der.size()), key), X509_MALFORMED);
  PKCS1_DestroyKey(key);
}

TEST(X509Keys, SubjectPublicKeyInfoDecoding) {
  // SEQUENCE { AlgId, BIT STRING { 00, SEQUENCE { INTEGER 00 C1, INTEGER 03 } } }
  const Bytes good = {0x30, 0x1B, 0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01,
                      0x01, 0x01, 0x05, 0x00, 0x03, 0x0A, 0x00, 0x30, 0x07, 0x02, 0x02, 0x00, 0xC1,
                      0x02, 0x01, 0x03};
  const uint8_t *mod, *exp;
  uint32_t modLen, expLen;
  ASSERT_EQ(X509_DecodePublicKeyInfo(good.data(), uint32_t(good.size()), &mod, &modLen, &exp, &expLen), 0);
  // The modulus comes back as the INTEGER's content, with the leading 00 that keeps C1 from
  // reading as negative.
  EXPECT_EQ(Bytes(mod, mod + modLen), (Bytes{0x00, 0xC1}));
  EXPECT_EQ(Bytes(exp, exp + expLen), (Bytes{0x03}));
  struct Case {
    const char *what;
    // Offset into good of the one octet to change. For example, offset 21 is the length of the
    // inner SEQUENCE: 0x40 claims 64 octets where 7 remain.
    size_t at;
    uint8_t value;
  } cases[] = {{"unused bits", 19, 0x01},  {"outer tag", 0, 0x31},       {"bit string tag", 17, 0x04},
               {"inner length", 21, 0x40}, {"long length form", 1, 0x83}, {"modulus tag", 22, 0x04}};
  for (const Case &c : cases) {
    Bytes bad = good;
    bad[c.at] = c.value;
    EXPECT_EQ(X509_DecodePublicKeyInfo(bad.data(), uint32_t(bad.size()), &mod, &modLen, &exp, &expLen),
              X509_MALFORMED)
        << c.what;
  }
  // Every proper prefix, the empty one included, must be refused.
  for (size_t n = 0; n < good.size(); n++)
    EXPECT_EQ(X509_DecodePublicKeyInfo(good.data(), uint32_t(n), &mod, &modLen, &exp, &expLen), X509_MALFORMED);
}

// X509_GetLength returns the length and stores in n how many octets it took up. X509_SkipElement
// moves a cursor and its remaining count past one element of the expected tag.
TEST(X509Keys, LengthFormsAndSkipping) {
  uint32_t n = 0;
  const uint8_t shortForm[] = {0x05};
  EXPECT_EQ(X509_GetLength(shortForm, 1, &n), 5);
  EXPECT_EQ(n, 1u);
  const uint8_t one[] = {0x81, 0xC8};
  EXPECT_EQ(X509_GetLength(one, 2, &n), 200);
  const uint8_t two[] = {0x82, 0x01, 0x00};
  // 82 announces two octets, 01 00, which make 256; with the 82 itself that is three octets used.
  EXPECT_EQ(X509_GetLength(two, 3, &n), 256);
  EXPECT_EQ(n, 3u);
  const uint8_t three[] = {0x83, 0x01, 0x00, 0x00};
  // All four octets are there, but more than two length octets are not accepted.
  EXPECT_EQ(X509_GetLength(three, 4, &n), -1);
  // 82 needs two further octets and the stated size leaves only one, though the array holds more.
  EXPECT_EQ(X509_GetLength(two, 2, &n), -1);

  const uint8_t two_elems[] = {0x30, 0x01, 0xAA, 0x02, 0x01, 0x05};
  const uint8_t *cur = two_elems;
  uint32_t rem = sizeof two_elems;
  EXPECT_EQ(X509_SkipElement(&cur, &rem, 0x30), 0);
  EXPECT_EQ(rem, 3u);
  // The next tag is 02, so asking for 30 fails. The cursor must stay where it is, or the retry
  // with the right tag would not succeed.
  EXPECT_EQ(X509_SkipElement(&cur, &rem, 0x30), X509_MALFORMED);
  EXPECT_EQ(X509_SkipElement(&cur, &rem, 0x02), 0);
  EXPECT_EQ(rem, 0u);
  // Claims five content octets where one is left.
  const uint8_t over[] = {0x02, 0x05, 0x01};
  cur = over;
  rem = sizeof over;
  EXPECT_EQ(X509_SkipElement(&cur, &rem, 0x02), X509_MALFORMED);
  EXPECT_EQ(cur, over);
}

} // namespace

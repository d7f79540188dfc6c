// Request verification and the signing key: loading the authority's key
// from a key ring, PKCS #10 requests and self-signed certificates made by
// openssl, browser key-generation results (SPKAC) and their name fields.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ca_support.h"
#include "careq.h"
#include "certbuild.h"
#include "keyring.h"
#include "pem.h"
#include "pemreq.h"
#include "pkcs1.h"
#include "webdb.h"

namespace {

using catest::Bytes;
using catest::kPassword;
using catest::kRing;
using catest::tlv;

// Checks how the authority's signing key is loaded from a key ring and how certificate requests
// are verified before anything is signed. Rings, keys and requests come from the CaRing fixture
// and the openssl tool, so results are compared with an independent encoder. load wraps
// LoadSigningKey and checks its outputs on success and failure, leaving a test to compare the
// message. Spkac builds on the same fixture, adding browser key-generation texts, one of them
// assembled by hand.
class SigningKey : public catest::CaRing {
 protected:
  // LoadSigningKey's key (destroyed here), CA certificate and messages.
  bool load(const char *password, std::string *err, bool mayPrompt = false) {
    uint8_t *cert = nullptr, *issuer = nullptr;
    uint32_t certLen = 0, issuerLen = 0;
    // Capture covers just this one call, so the message handed back contains nothing from the
    // ring's set-up.
    testing::internal::CaptureStderr();
    PKCS1_KeyCell *key = LoadSigningKey(kRing, password, &cert, &certLen, &issuer, &issuerLen, mayPrompt);
    *err = testing::internal::GetCapturedStderr();
    // On success the certificate and issuer must match the authority's; on failure both must still
    // be null. Either way the two frees below are valid, since free accepts null.
    if (key != nullptr) {
      EXPECT_EQ(Bytes(cert, cert + certLen), caCert_);
      EXPECT_EQ(Bytes(issuer, issuer + issuerLen), ringtest::subjectOf(caCert_));
      PKCS1_DestroyKey(key);
    } else {
      EXPECT_EQ(cert, nullptr);
      EXPECT_EQ(issuer, nullptr);
    }
    std::free(cert);
    std::free(issuer);
    return key != nullptr;
  }

  // Gives the DER inside a PEM request as a vector and frees the buffer that ExtractCertReq
  // allocated.
  Bytes requestDer(const std::string &pem) {
    uint8_t *der = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(ExtractCertReq(&der, &len, pem.c_str(), nullptr), 0);
    Bytes out(der, der + len);
    std::free(der);
    return out;
  }
};

TEST_F(SigningKey, LastEntryOfTheRingSigns) {
  // Entries before it: a trusted root without a private key.
  ASSERT_TRUE(pki_.root("other", "/CN=Other Root/C=US"));
  writeRing();
  // The database functions work on one set of entries held in memory, so the ring is read in,
  // extended and written back.
  ASSERT_EQ(webdb_read(kRing, kPassword), WEBDB_OK);
  ringtest::trustAsRoot(pki_.der("other"), "other");
  // The test depends on this order: the added root must not be last, or the loads would not show
  // which entry is picked.
  ASSERT_EQ(ringtest::labels().back(), "authority");
  ASSERT_EQ(webdb_write(kRing, kPassword), WEBDB_OK);
  std::string err;
  EXPECT_TRUE(load(nullptr, &err)) << err;  // password from the stash file
  EXPECT_TRUE(load(kPassword, &err)) << err;
  EXPECT_EQ(err, "");
}

TEST_F(SigningKey, FailuresSayWhy) {
  ASSERT_TRUE(pki_.root("other", "/CN=Other Root/C=US"));
  // Just a trusted root goes into this ring, so the right password opens it but there is no key to
  // find. A wrong password gives a different message.
  ringtest::trustAsRoot(pki_.der("other"), "other");
  ASSERT_EQ(webdb_setpasswd(nullptr, kPassword, 0), WEBDB_OK);
  ASSERT_EQ(webdb_write(kRing, kPassword), WEBDB_OK);
  std::string err;
  EXPECT_FALSE(load(kPassword, &err));
  EXPECT_EQ(err, "The key ring holds no certificate authority key.\n");
  EXPECT_FALSE(load("wrong", &err));
  EXPECT_EQ(err, "The key ring could not be read.\n");
  // No stash file and no console to ask at.
  EXPECT_FALSE(load(nullptr, &err));
  EXPECT_EQ(err, "The key ring password is not correct.\n");
}

TEST_F(SigningKey, ExpiredOnlyAFullDayAfterItsTime) {
  // The two ages lie on either side of 24 hours: a password that expired 12 hours ago still loads
  // the key, one that expired 25 hours ago does not.
  struct Case {
    int64_t ago;
    bool loads;
  } cases[] = {{12 * 3600, true}, {25 * 3600, false}};
  for (const Case &c : cases) {
    writeRing(true, uint32_t(std::time(nullptr) - c.ago));
    std::string err;
    EXPECT_EQ(load(nullptr, &err), c.loads) << c.ago;
    EXPECT_EQ(err, c.loads ? "" : "The key ring password has expired.\n");
    // The entries in memory outlive a loop pass, so they are dropped before the next case builds
    // its ring.
    webdb_deletewholedb();
  }
}

TEST_F(SigningKey, Pkcs10RequestsAreVerified) {
  Bytes md5 = requestDer(opensslRequest("a", "/C=CA/CN=Five"));
  ASSERT_TRUE(sectool::run("openssl pkey -in " + pki_.file("a.key") + " -pubout -outform DER -out " +
                           pki_.file("a.pub")));
  Bytes sha1 = requestDer(opensslRequest("b", "/C=CA/CN=One", "-sha1"));
  EXPECT_EQ(VerifyCertRequest(md5.data(), uint32_t(md5.size())), 0);
  // Requests signed with SHA-1 get the code for malformed input, not the one for a failed
  // signature.
  EXPECT_EQ(VerifyCertRequest(sha1.data(), uint32_t(sha1.size())), CAREQ_MALFORMED);
  Bytes tampered = md5;
  // The signature comes last in the request, so this flips one of its bits and leaves the DER
  // structure whole. The expected result is therefore -1 and not CAREQ_MALFORMED.
  tampered[tampered.size() - 5] ^= 1;
  EXPECT_EQ(VerifyCertRequest(tampered.data(), uint32_t(tampered.size())), -1);
  // Cut anywhere, the request is refused without reading past its end.
  for (size_t n = 0; n < md5.size(); n += 7) {
    // The cut request has a vector of its own, so its storage holds n bytes and not the rest of
    // the request. Which error comes back depends on where the cut falls, so the test asks for
    // nonzero.
    Bytes cut(md5.begin(), md5.begin() + long(n));
    EXPECT_NE(VerifyCertRequest(cut.data(), uint32_t(n)), 0) << n;
  }

  const uint8_t *subject, *spki;
  uint32_t subjectLen, spkiLen;
  ASSERT_EQ(ParseCertRequestInfo(md5.data(), uint32_t(md5.size()), &subject, &subjectLen, &spki, &spkiLen), 0);
  // The subject as openssl encodes it: C=CA, CN=Five.
  std::string names(reinterpret_cast<const char *>(subject), subjectLen);
  EXPECT_NE(names.find("CA"), std::string::npos);
  EXPECT_NE(names.find("Five"), std::string::npos);
  // The key is returned as a complete SEQUENCE, header included, which lets it be compared byte
  // for byte with openssl's public key file.
  EXPECT_EQ(spki[0], 0x30);
  EXPECT_EQ(Bytes(spki, spki + spkiLen),
            sectool::readBytes(pki_.file("a.pub")));
  // The buffer ends after 40 bytes, while the lengths inside still describe the full request. The
  // next case is complete but starts with a SET tag.
  EXPECT_EQ(ParseCertRequestInfo(md5.data(), 40, &subject, &subjectLen, &spki, &spkiLen), 1);
  const uint8_t notSeq[] = {0x31, 0x00};
  EXPECT_EQ(ParseCertRequestInfo(notSeq, 2, &subject, &subjectLen, &spki, &spkiLen), 1);
}

TEST_F(SigningKey, SelfSignedCertificatesAreChecked) {
  ASSERT_TRUE(pki_.makeSelfSigned("md5", "/CN=Self/C=CA", "-md5", 30));
  ASSERT_TRUE(pki_.makeSelfSigned("sha1", "/CN=Self/C=CA", "-sha1", 30));
  // The leaf is signed with MD5 so that it passes the algorithm check and is refused for its
  // differing issuer.
  ASSERT_TRUE(pki_.issue("leaf", "/CN=Leaf/C=CA", "ca", false, 30, "-md5"));
  Bytes good = pki_.der("md5"), badSig = good;
  // The flipped bit is in the signature at the end, so the certificate still parses and reaches
  // verification.
  badSig[badSig.size() - 3] ^= 1;
  struct Case {
    const char *name;
    Bytes cert;
    const char *message;
  } cases[] = {
      {"md5", good, ""},
      {"sha1", pki_.der("sha1"), "The request's certificate uses an unsupported signature algorithm.\n"},
      {"issued", pki_.der("leaf"), "The request's certificate is not self-signed: issuer and subject differ.\n"},
      {"bad signature", badSig, "The signature of the request's certificate does not verify.\n"},
      {"garbage", Bytes{0x30, 0x03, 0x02, 0x01}, ""},
  };
  for (const Case &c : cases) {
    uint8_t *subject = nullptr;
    uint32_t subjectLen = 0;
    testing::internal::CaptureStderr();
    PKCS1_KeyCell *key = CheckSelfSignedCert(c.cert.data(), uint32_t(c.cert.size()), &subject, &subjectLen);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.name;
    // An empty message alone does not mean success: the garbage entry, which claims 3 content
    // bytes and has 2, is refused silently. Hence the extra comparison with the good certificate.
    EXPECT_EQ(key != nullptr, *c.message == '\0' && c.cert == good) << c.name;
    if (key != nullptr) {
      EXPECT_EQ(Bytes(subject, subject + subjectLen), ringtest::subjectOf(good));
    }
    PKCS1_DestroyKey(key);
    std::free(subject);
  }
}

// An SPKAC as "openssl spkac" writes it (MD5 with RSA), the base64 alone.
class Spkac : public SigningKey {
 protected:
  std::string make(const std::string &base, const std::string &extra = "") { return opensslSpkac(base, extra); }
  // A signed SPKAC without its challenge, made with our own key operations.
  std::string withoutChallenge() {
    // The signature made here is genuine and covers the whole inner sequence, header included. The
    // result thus differs from an acceptable SPKAC by the absent challenge, and a refusal can be
    // put down to that.
    PKCS1_KeyCell *key = pki_.key("ca");
    Bytes spki = ringtest::publicInfoOfCert(caCert_);
    Bytes body = tlv(0x30, spki);
    uint8_t *sig = nullptr;
    uint32_t sigLen = 0;
    PKCS1_Sign(2, &sig, &sigLen, body.data(), uint32_t(body.size()), key);
    PKCS1_DestroyKey(key);
    // The bit string's unused-bits byte, then the signature.
    Bytes bits(size_t{sigLen} + 1, 0);
    // If signing yields nothing, the bit string keeps just its leading zero byte and the copy is
    // skipped.
    if (sigLen) std::memcpy(bits.data() + 1, sig, sigLen);
    std::free(sig);
    Bytes all = body;
    // The algorithm identifier is a ready-made 15-byte encoding, placed between the signed body
    // and the bit string.
    all.insert(all.end(), CAREQ_MD5_WITH_RSA, CAREQ_MD5_WITH_RSA + 15);
    Bytes bitString = tlv(0x03, bits);
    all.insert(all.end(), bitString.begin(), bitString.end());
    char *text = nullptr;
    Bytes whole = tlv(0x30, all);
    S_Base64Encode(&text, whole.data(), uint32_t(whole.size()));
    std::string out(text);
    std::free(text);
    return out;
  }
};

TEST_F(Spkac, OpensslResultIsTakenApart) {
  std::string text = make("browser");
  ASSERT_FALSE(text.empty());
  uint8_t *spki = nullptr;
  uint32_t spkiLen = 0;
  ASSERT_EQ(ParseSPKAC(text.c_str(), uint32_t(text.size()), &spki, &spkiLen), 0);
  // The public key of the key openssl signed with.
  ASSERT_TRUE(sectool::run("openssl pkey -in " + pki_.file("browser.key") + " -pubout -outform DER -out " +
                           pki_.file("browser.pub")));
  EXPECT_EQ(Bytes(spki, spki + spkiLen), sectool::readBytes(pki_.file("browser.pub")));
  std::free(spki);

  std::string sha = make("sha", "-digest sha1");
  EXPECT_EQ(ParseSPKAC(sha.c_str(), uint32_t(sha.size()), &spki, &spkiLen), CAREQ_MALFORMED);
  std::string tampered = text;
  // Six characters from the end is ahead of any base64 padding, and the replacement is a valid
  // character too. The text still decodes to the same structure, so the signature check is what
  // fails.
  tampered[tampered.size() - 6] = tampered[tampered.size() - 6] == 'A' ? 'B' : 'A';
  EXPECT_EQ(ParseSPKAC(tampered.c_str(), uint32_t(tampered.size()), &spki, &spkiLen), CAREQ_BAD_SIGNATURE);
  std::string noChallenge = withoutChallenge();
  EXPECT_EQ(ParseSPKAC(noChallenge.c_str(), uint32_t(noChallenge.size()), &spki, &spkiLen), CAREQ_MALFORMED);
  EXPECT_EQ(ParseSPKAC("!!!!", 4, &spki, &spkiLen), CAREQ_MALFORMED);
  // Before the failing calls the variable still held the pointer freed above, so null here shows
  // that a failure clears the output.
  EXPECT_EQ(spki, nullptr);
}

TEST_F(Spkac, NameFieldsAreCheckedInOrder) {
  std::string text = make("browser");
  ASSERT_FALSE(text.empty());
  struct Case {
    const char *country, *state, *organization, *commonName;
    int rc;
    const char *message;
  } cases[] = {
      {"CA", nullptr, "X", nullptr, 0, nullptr},
      {"CA", "", nullptr, "Name", 0, nullptr},
      {"CA", nullptr, nullptr, nullptr, 9, "The country and either the common name or the organization are required."},
      {"CAN", nullptr, "X", nullptr, 9, "The country must be two printable characters."},
      {"CA", "ON", "X", nullptr, 9, "The state or province must be 3 to 128 characters."},
      // Every field is examined: the last one rejected names the message.
      {"CAN", "ON", "X", nullptr, 9, "The state or province must be 3 to 128 characters."},
      {"", nullptr, "X", nullptr, 9, "The country and either the common name or the organization are required."},
  };
  // An empty country counts as missing and an empty state as not given. For "CAN" with "ON" both
  // fields are wrong, and the message is the state's because it is checked later.
  for (const Case &c : cases) {
    // Zeroing the structure leaves the fields that a case does not set with null text, which
    // stands for not given.
    CA_ClientFields f = {};
    f.country.text = c.country;
    f.state.text = c.state;
    f.organization.text = c.organization;
    f.commonName.text = c.commonName;
    uint8_t *spki = nullptr;
    uint32_t spkiLen = 0;
    const char *error = nullptr;
    EXPECT_EQ(CheckClientCertFields(text.c_str(), uint32_t(text.size()), &spki, &spkiLen, &f, &error), c.rc)
        << c.country;
    // EXPECT_STREQ treats two null pointers as equal, so for accepted cases this checks that no
    // message was set.
    EXPECT_STREQ(error, c.message) << c.country;
    EXPECT_EQ(spki != nullptr, c.rc == 0);
    if (c.rc == 0) {
      EXPECT_EQ(f.country.tag, S_PRINTABLE_STRING);
    }
    std::free(spki);
  }
  CA_ClientFields f = {};
  f.country.text = "CA";
  f.organization.text = "X";
  const char *error = nullptr;
  uint8_t *spki = nullptr;
  uint32_t spkiLen = 0;
  // The fields are valid here, so the failure comes from the request: "AAAA" decodes to three zero
  // bytes, which do not start a SEQUENCE. It is reported as -1, apart from the 9 used for rejected
  // fields.
  EXPECT_EQ(CheckClientCertFields("AAAA", 4, &spki, &spkiLen, &f, &error), -1);
  EXPECT_STREQ(error, "The certificate request is malformed or its signature does not verify.");
}

}  // namespace

// The certificate-signing command, run as a program: requests made by the
// openssl tool are signed with the authority's key from a key ring; openssl
// shows what was issued and the JDK checks the MD2 signature, which OpenSSL 3
// no longer verifies.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include "ca_support.h"
#include "pem.h"
#include "pkcs1.h"
#include "webdb.h"

namespace {

using catest::Bytes;
using catest::runCertutil;

class Certutil : public catest::CaRing {
 protected:
  // openssl's view of a PEM certificate: the lines of "openssl x509 -noout ...".
  std::string show(const std::string &pem, const std::string &what) {
    std::string file = hostFile("show.pem");
    std::ofstream(file) << pem;
    return catest::capture("openssl x509 -in " + file + " -noout " + what);
  }
};

time_t opensslTime(const std::string &line) {
  struct tm t = {};
  const char *value = line.c_str() + line.find('=') + 1;
  if (strptime(value, "%b %d %H:%M:%S %Y GMT", &t) == nullptr) return 0;
  return timegm(&t);
}

TEST_F(Certutil, Pkcs10RequestIsSignedForTheRequestedDays) {
  writeRing();
  std::string req = opensslRequest("user", "/C=CA/O=Example/CN=Web Server");
  ASSERT_FALSE(req.empty());
  std::string out, err;
  ASSERT_EQ(runCertutil("-P 30 -K C:\\\\ca.kyr", req, &out, &err), 0) << err;
  EXPECT_EQ(out.find("\n-----BEGIN CERTIFICATE-----\n"), 0u) << out;
  EXPECT_EQ(out.find('\r'), std::string::npos);
  EXPECT_EQ(show(out, "-subject"), "subject=C = CA, O = Example, CN = Web Server\n") << out;
  EXPECT_EQ(show(out, "-issuer"), "issuer=CN = Test Authority, O = VELD, C = US\n");
  std::string dates = show(out, "-startdate -enddate");
  size_t nl = dates.find('\n');
  time_t from = opensslTime(dates.substr(0, nl)), to = opensslTime(dates.substr(nl + 1));
  ASSERT_NE(from, 0) << dates;
  EXPECT_EQ(to - from, 31 * 86400) << dates;  // from one day back, 30 days ahead
  EXPECT_NEAR(double(to - std::time(nullptr)), 30.0 * 86400, 120.0);

  // The signature is MD2 with RSA under the authority's key.
  std::ofstream(hostFile("issued.pem")) << out;
  EXPECT_EQ(catest::capture(std::string(VLD_JAVA) + " -cp " VLD_JAVA_HELPERS " VerifyCert " +
                            hostFile("issued.pem") + " " + pki_.file("ca.pem") + " 2>&1"),
            "verified MD2withRSA CN=Web Server,O=Example,C=CA\n");
}

TEST_F(Certutil, RequestWithUnsupportedDigestIsRefused) {
  writeRing();
  std::string req = opensslRequest("user", "/C=CA/CN=Sha One", "-sha1");
  std::string out, err;
  EXPECT_EQ(runCertutil("-k C:\\\\ca.kyr", req, &out, &err), 255);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "The certificate request is malformed or its signature does not verify.\n");
}

TEST_F(Certutil, CommandLineIsChecked) {
  writeRing();
  struct Case {
    const char *args;
    const char *message;
  } cases[] = {
      {"-k", "Wrong number of arguments or unknown option."},
      {"-p 0", "The option -p must be followed by a number of days from 1 to 9999."},
      {"-p 10000", "The option -p must be followed by a number of days from 1 to 9999."},
      {"-p 12x", "The option -p must be followed by a number of days from 1 to 9999."},
      {"-p -5", "The option -p must be followed by a number of days from 1 to 9999."},
      {"-kk C:\\\\ca.kyr", "The option -k must be followed by a key ring file name."},
      {"-x C:\\\\ca.kyr", "Wrong number of arguments or unknown option."},
  };
  for (const Case &c : cases) {
    std::string out, err;
    EXPECT_EQ(runCertutil(c.args, "", &out, &err), 255) << c.args;
    EXPECT_EQ(err.rfind(std::string("\n") + c.message + "\nUsage:", 0), 0u) << c.args << ": " << err;
    EXPECT_EQ(out, "");
  }
  std::string req = opensslRequest("user", "/C=CA/CN=Long"), out, err;
  EXPECT_EQ(runCertutil("-p 9999 -k C:\\\\ca.kyr", req, &out, &err), 0) << err;
}

TEST_F(Certutil, InputWithoutRequestOrWithCrlIsRefused) {
  writeRing();
  std::string out, err;
  EXPECT_EQ(runCertutil("-k C:\\\\ca.kyr", "nothing here\r\n", &out, &err), 255);
  EXPECT_EQ(err,
            "End of input: no certificate request found.\n"
            "No certificate request was found in the input of certutil.\n"
            "No certificate was issued.\n");
  EXPECT_EQ(runCertutil("-k C:\\\\ca.kyr",
                        "-----BEGIN PRIVACY-ENHANCED MESSAGE-----\nProc-Type: 4,CRL\n", &out, &err),
            255);
  EXPECT_EQ(err,
            "ReadPEMCRLStorage> PEM CRL Strorage Request not implemented.\n"
            "certutil> No certificate was issued.\n");
}

TEST_F(Certutil, MissingSigningKeyIsReported) {
  writeRing(false);  // no stash file, and no console to ask at
  std::string out, err;
  EXPECT_EQ(runCertutil("-k C:\\\\ca.kyr", "", &out, &err), 255);
  EXPECT_NE(err.find("The signing key could not be loaded.\n"), std::string::npos) << err;
}

// A MIC request: a self-signed MD5 certificate that the ring trusts, in the
// privacy-enhanced message that WriteOutput makes.
TEST_F(Certutil, MicRequestGetsListingAndReply) {
  ASSERT_TRUE(pki_.makeSelfSigned("req", "/O=Example/CN=Mic User/C=CA", "-md5", 30));
  Bytes reqCert = pki_.der("req");
  ringtest::trustAsRoot(reqCert, "requester");
  writeRing();
  PKCS1_KeyCell *key = pki_.key("req");
  ASSERT_NE(key, nullptr);
  FILE *f = std::fopen(hostFile("mic.txt").c_str(), "wb");
  ASSERT_EQ(WriteOutput(f, reqCert.data(), uint32_t(reqCert.size()), "please sign\n", 0, key), 0);
  std::fclose(f);
  PKCS1_DestroyKey(key);
  std::string request = sectool::readFile(hostFile("mic.txt"));
  std::string out, err;
  ASSERT_EQ(runCertutil("-k C:\\\\ca.kyr -p 10", request, &out, &err), 0) << err;
  size_t issued = out.find(" has been issued.\n\n");
  ASSERT_NE(issued, std::string::npos) << out;
  EXPECT_EQ(out.substr(issued + 19, 68),
            " 3 Common name \t Mic User\n 6 Country \t CA\n10 Organization \t Example\n");
  EXPECT_NE(out.find("\n\nCertificate Issuer:\n\n 3 Common name \t Test Authority\n"), std::string::npos);
  size_t begin = out.find("\n-----BEGIN PRIVACY-ENHANCED MESSAGE-----\nProc-Type: 4,MIC-ONLY\n"
                          "Content-Domain:  RFC822\nOriginator-Certificate:\n ");
  ASSERT_NE(begin, std::string::npos) << out;
  EXPECT_NE(out.find("\nIssuer-Certificate:\n "), std::string::npos);
  // The MIC text comes back as the request had it, up to the end line.
  std::string mic = request.substr(request.find("MIC-Info: RSA-MD5,RSA,\n"));
  EXPECT_EQ(out.substr(out.size() - mic.size()), mic);

  // The reply's originator certificate is the new one, issued to the requester.
  FILE *in = std::fopen(hostFile("reply.txt").c_str(), "wb");
  std::fputs(out.c_str() + begin, in);
  std::fclose(in);
  in = std::fopen(hostFile("reply.txt").c_str(), "rb");
  uint8_t *issuedCert = nullptr;
  uint32_t issuedLen = 0;
  S_ReadCertificate(&issuedCert, &issuedLen, in);
  std::fclose(in);
  ASSERT_NE(issuedCert, nullptr);
  EXPECT_EQ(ringtest::subjectOf(Bytes(issuedCert, issuedCert + issuedLen)), ringtest::subjectOf(reqCert));
  EXPECT_EQ(ringtest::issuerOf(Bytes(issuedCert, issuedCert + issuedLen)), ringtest::subjectOf(caCert_));
  std::free(issuedCert);
}

// A MIC request from a key the authority has never seen: its self-signed
// certificate proves possession of the key and is enough; one whose
// signature its own key does not verify is refused.
TEST_F(Certutil, MicRequestFromANewKeyIsIssuedAndAForgedOneRefused) {
  ASSERT_TRUE(pki_.makeSelfSigned("req", "/CN=Stranger/C=CA", "-md5", 30));
  writeRing();
  Bytes reqCert = pki_.der("req");
  Bytes forged = reqCert;
  forged[forged.size() - 7] ^= 0x10;  // in the signature
  PKCS1_KeyCell *key = pki_.key("req");
  ASSERT_NE(key, nullptr);
  for (const Bytes *cert : {&reqCert, &forged}) {
    FILE *f = std::fopen(hostFile("mic.txt").c_str(), "wb");
    ASSERT_EQ(WriteOutput(f, cert->data(), uint32_t(cert->size()), "x\n", 0, key), 0);
    std::fclose(f);
    std::string out, err;
    int rc = runCertutil("-k C:\\\\ca.kyr", sectool::readFile(hostFile("mic.txt")), &out, &err);
    if (cert == &reqCert) {
      EXPECT_EQ(rc, 0) << err;
      EXPECT_NE(out.find(" has been issued.\n\n"), std::string::npos) << out;
      EXPECT_NE(out.find(" 3 Common name \t Stranger\n"), std::string::npos) << out;
    } else {
      EXPECT_EQ(rc, 253) << out;
      EXPECT_EQ(err.rfind("PEM_REQUEST case, X509_CheckCert error: ", 0), 0u) << err;
    }
  }
  PKCS1_DestroyKey(key);
}

}  // namespace

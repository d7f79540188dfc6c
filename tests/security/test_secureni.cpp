// The Java natives of the certificate authority, run from a small Java
// driver (java/SecureNIDriver.java, compiled by the build) against
// libwebseclib.so, the library the class loads; keytool reads what they issue and the JDK checks the MD2
// signatures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "ca_support.h"
#include "keyring.h"
#include "pem.h"
#include "pkcs1.h"
#include "stash.h"
#include "webdb.h"

namespace {

using catest::Bytes;
using catest::kPassword;

// Each test prepares a key ring and request files on the host side, runs the driver as a child
// process and compares its output, a result line followed by the certificate or an error sentence.
// The ring has to be written before the driver starts, because the child shares nothing with the
// test but files, arguments and environment. Paths handed to the natives use the C: form, and
// hostFile gives the matching place on disk for the test's own reads. Issued certificates are
// saved again and passed to outside tools, so the encoding is judged by other code than the one
// that made it.
class Natives : public catest::CaRing {
 protected:
  // The driver's "rc=N" and text; the sanitizer runtime goes first when
  // the library was built with it (the JVM itself is not instrumented).
  std::string driver(const std::string &args, const std::string &javaOptions = "") {
    std::string preload = VLD_ASAN_RUNTIME;
    // The JVM uses SIGSEGV for its own purposes, so the sanitizer must leave that signal alone.
    // The trailing blank separates the settings from the command.
    std::string env = preload.empty() ? ""
                                      : "LD_PRELOAD=" + preload +
                                            " ASAN_OPTIONS=detect_leaks=0:handle_segv=0:allow_user_segv_handler=1 ";
    // The command passes through a shell: four backslashes in a test's source become two in the
    // string and one in the argument, and an empty argument must be written as ''. Standard error
    // goes to java.err so that it cannot disturb exact comparisons of the output.
    return catest::capture(env + VLD_JAVA + " " + javaOptions + " -Djava.library.path=" + VLD_WEBSECLIB_DIR +
                           " -cp " VLD_JAVA_HELPERS " SecureNIDriver " + args + " 2>" + hostFile("java.err"));
  }

  std::string keytool(const std::string &file) {
    return catest::capture(std::string(VLD_KEYTOOL) + " -printcert -file " + file + " 2>&1");
  }

  // Checks the signature against the authority's own certificate in ca.pem and prints the
  // algorithm and subject, so one comparison covers both.
  std::string verify(const std::string &file) {
    return catest::capture(std::string(VLD_JAVA) + " -cp " VLD_JAVA_HELPERS " VerifyCert " + file + " " +
                           pki_.file("ca.pem") + " 2>&1");
  }

  std::string save(const std::string &name, const std::string &text) {
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before its path is used.
    std::ofstream(hostFile(name), std::ios::binary) << text;
    return hostFile(name);
  }

  // Builds a signed message around a self-signed certificate, signed with that certificate's key.
  // Returns an empty string if the certificate cannot be made. Callers register the certificate as
  // a trusted root before writing the ring.
  std::string micRequest(const std::string &base, const std::string &subject) {
    if (!pki_.makeSelfSigned(base, subject, "-md5", 30)) return {};
    Bytes cert = pki_.der(base);
    PKCS1_KeyCell *key = pki_.key(base);
    FILE *f = std::fopen(hostFile(base + ".mic").c_str(), "wb");
    WriteOutput(f, cert.data(), uint32_t(cert.size()), "server request\n", 0, key);
    // Closing flushes the buffered output, which the read below depends on.
    std::fclose(f);
    PKCS1_DestroyKey(key);
    return sectool::readFile(hostFile(base + ".mic"));
  }
};

TEST_F(Natives, ClientCertificateForOpensslSpkac) {
  writeRing();
  std::string spkac = save("spkac.txt", opensslSpkac("browser"));
  // The @ makes the driver take the argument from a file. The lone - leaves out the password, so
  // the stash file written with the ring has to supply it.
  std::string out = driver("cli Client Org Unit Town Ontario K1A0B1 CA @" + spkac + " C:\\\\ca.kyr - x");
  ASSERT_EQ(out.rfind("rc=0\n", 0), 0u) << out << sectool::readFile(hostFile("java.err"));
  // Drops the five characters of "rc=0\n".
  std::string base64 = out.substr(5);
  EXPECT_EQ(base64.find_first_of("\n \r"), std::string::npos);  // one line
  std::string pem = save("client.pem", "-----BEGIN CERTIFICATE-----\n" + base64 + "\n-----END CERTIFICATE-----\n");
  std::string shown = keytool(pem);
  EXPECT_NE(shown.find("Owner: OID.2.5.4.17=K1A0B1, CN=Client, OU=Unit, O=Org, L=Town, ST=Ontario, C=CA"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Issuer: C=US, O=VELD, CN=Test Authority"), std::string::npos) << shown;
  // The postal code is a PrintableString, as the JDK shows it in hex.
  EXPECT_EQ(verify(pem), "verified MD2withRSA 2.5.4.17=#13064b3141304231,CN=Client,OU=Unit,O=Org,L=Town,ST=Ontario,C=CA\n");
}

TEST_F(Natives, ClientFailuresComeBackInTheBuffer) {
  // Without a stash file, leaving out the password is an error with its own code, -2. The last
  // check repeats the first case with 16 bytes of room, too few for its sentence, so only the
  // result code comes back.
  writeRing(false);
  std::string spkac = "@" + save("spkac.txt", opensslSpkac("browser"));
  struct Case {
    std::string args;
    const char *out;
  } cases[] = {
      {"cli Client Org - - - - '' " + spkac + " C:\\\\ca.kyr '" + kPassword + "' x",
       "rc=-1\nThe country and either the common name or the organization are required."},
      {"cli Client Org - - - - CA " + spkac + " C:\\\\ca.kyr - x",
       "rc=-2\nNo key ring password was given and the key ring has no stash file."},
      {"cli Client Org - - - - CA " + spkac + " C:\\\\ca.kyr wrong x", "rc=-1\nThe key ring password is not correct."},
      {"cli Client Org - - - - CA " + spkac + " C:\\\\ca.kyr pw -", "rc=-1\nA required parameter is missing."},
      {"cli Client Org - - - - CA " + spkac + " - pw x", "rc=-1\nNo key ring file was given."},
      {"cli Client Org - - - - CA - C:\\\\ca.kyr pw x", "rc=-1\nNo key generation result was given."},
      {"cli Client Org - - - - CA " + spkac + " C:\\\\none.kyr pw x", "rc=-1\nThe key ring file cannot be opened."},
  };
  for (const Case &c : cases) EXPECT_EQ(driver(c.args), c.out) << c.args;
  // A buffer too small for the text receives nothing.
  EXPECT_EQ(driver(cases[0].args, "-Dcapacity=16"), "rc=-12\n");
}

TEST_F(Natives, ErrorTextsAreKeptPerCall) {
  writeRing();
  std::string spkac = save("spkac.txt", opensslSpkac("browser"));
  // The driver compares the texts of its threads itself; the test sees only the verdict.
  EXPECT_EQ(driver("threads C:\\\\ca.kyr @" + spkac), "rc=0\nseparate\n");
}

TEST_F(Natives, ServerCertificateForPkcs10Request) {
  writeRing();
  std::string req = save("req.pem", opensslRequest("server", "/C=CA/O=Example/CN=www.example.com"));
  std::string out = driver(std::string("srv C:\\\\ca.kyr '") + kPassword + "' @" + req + " x");
  // The certificate starts after an empty line and its base64 lines begin with a blank. The text
  // is saved as it came, so keytool also shows that this layout can be read.
  ASSERT_EQ(out.rfind("rc=0\n\n-----BEGIN CERTIFICATE-----\n ", 0), 0u) << out;
  std::string pem = save("server.pem", out.substr(5));
  std::string shown = keytool(pem);
  // The tool lists the name from its last part to its first, so a request for C, O, CN appears as
  // CN, O, C.
  EXPECT_NE(shown.find("Owner: CN=www.example.com, O=Example, C=CA"), std::string::npos) << shown;
  EXPECT_EQ(verify(pem), "verified MD2withRSA CN=www.example.com,O=Example,C=CA\n");
  // A request with a digest the authority does not take.
  std::string sha = save("sha.pem", opensslRequest("sha", "/C=CA/CN=x", "-sha1"));
  EXPECT_EQ(driver("srv C:\\\\ca.kyr - @" + sha + " x"),
            "rc=-1\nThe certificate request is malformed or failed its checks.");
}

TEST_F(Natives, ServerCertificateForMicRequest) {
  std::string request = micRequest("req", "/CN=mail.example.com/C=CA");
  // The request's certificate is self-signed, so it is accepted only as a trusted root; it is
  // added before the ring is written.
  ringtest::trustAsRoot(pki_.der("req"), "requester");
  writeRing();
  std::string out = driver("srv C:\\\\ca.kyr - @" + save("mic.txt", request) + " x");
  ASSERT_EQ(out.rfind("rc=0\n\n-----BEGIN PRIVACY-ENHANCED MESSAGE-----\nProc-Type: 4,MIC-ONLY\n"
                      "Content-Domain: RFC822\nOriginator-Certificate:\n ",
                      0),
            0u)
      << out;
  // A DER certificate with a two-byte length starts 30 82 and then a byte below 10 hex, which
  // base64 turns into MII, so this shows that a certificate really follows the heading.
  EXPECT_NE(out.find("\nIssuer-Certificate:\n MII"), std::string::npos) << out;
  FILE *f = std::fopen(save("reply.txt", out.substr(5)).c_str(), "rb");
  uint8_t *cert = nullptr;
  uint32_t len = 0;
  // The reader allocates the certificate, and the test releases it with free after copying it to a
  // file.
  S_ReadCertificate(&cert, &len, f);
  std::fclose(f);
  ASSERT_NE(cert, nullptr);
  sectool::writeBytes(hostFile("issued.der"), Bytes(cert, cert + len));
  std::free(cert);
  EXPECT_NE(keytool(hostFile("issued.der")).find("Owner: C=CA, CN=mail.example.com"), std::string::npos);

  // The Content-Domain line must be written as the reply writes it.
  std::string twoBlanks = request;
  // The 22 is the length of the text searched for; the replacement has one more blank, and that
  // alone must cause the refusal.
  twoBlanks.replace(twoBlanks.find("Content-Domain: RFC822"), 22, "Content-Domain:  RFC822");
  EXPECT_EQ(driver("srv C:\\\\ca.kyr - @" + save("mic2.txt", twoBlanks) + " x"),
            "rc=-1\nThe request has no \"Content-Domain: RFC822\" line.");
}

TEST_F(Natives, ServerKeyFromArmoredKeyFile) {
  std::string request = micRequest("req", "/CN=armored/C=CA");
  ringtest::trustAsRoot(pki_.der("req"), "requester");
  writeRing();
  ASSERT_EQ(webdb_read(catest::kRing, kPassword), WEBDB_OK);
  webdb_entry *ca = webdb_getentrybylabel("authority");
  ASSERT_NE(ca, nullptr);
  char *armored = nullptr;
  // Old and new password are the same, so the key file opens with the password given to the driver
  // below.
  ASSERT_EQ(PK_chgpw_and_armor(ca, &armored, kPassword, kPassword), 0);
  webdb_freewebdb(ca);
  save("ca.pky", std::string(ARMOR_BEGIN) + "\n" + armored + ARMOR_END + "\n");
  std::free(armored);
  // The child process inherits this variable, so it must stay set until the driver has run. No
  // shell handles the value, hence two backslashes here and not four.
  vldtest::ScopedEnv armorFile("ARMORKEYFILENAME", "C:\\ca.pky");
  std::string out = driver(std::string("srv C:\\\\ca.kyr '") + kPassword + "' @" + save("mic.txt", request) + " x");
  ASSERT_EQ(out.rfind("rc=0\n", 0), 0u) << out << sectool::readFile(hostFile("java.err"));
  // With the key taken from the file, the issuer heading is followed directly by MIC-Info: the
  // reply carries no issuer certificate, unlike one made from the ring's entry.
  EXPECT_NE(out.find("\nIssuer-Certificate:\n MIC-Info: RSA-MD5,RSA,\n"), std::string::npos) << out;
}

TEST_F(Natives, AuthorityCertificateInBothForms) {
  writeRing();
  EXPECT_EQ(driver("ca PKCS10 - C:\\\\ca.kyr C:\\\\ca-out.pem"), "rc=0\n");
  EXPECT_NE(keytool(hostFile("ca-out.pem")).find("Owner: C=US, O=VELD, CN=Test Authority"), std::string::npos);
  EXPECT_EQ(driver(std::string("ca BINARY '") + kPassword + "' C:\\\\ca.kyr C:\\\\ca-out.der"), "rc=0\n");
  // The binary form must equal the ring's certificate byte for byte.
  EXPECT_EQ(sectool::readBytes(hostFile("ca-out.der")), caCert_);
  EXPECT_NE(keytool(hostFile("ca-out.der")).find("Owner: C=US, O=VELD, CN=Test Authority"), std::string::npos);

  // The format name is case-sensitive, and a refused name must leave no output behind.
  EXPECT_EQ(driver("ca binary - C:\\\\ca.kyr C:\\\\lower.der"), "rc=-1\nThe format must be PKCS10 or BINARY.");
  EXPECT_EQ(sectool::readFile(hostFile("lower.der")), "");
  EXPECT_EQ(driver("ca PKCS10 - C:\\\\ca.kyr -"), "rc=-1\nNo output file was given.");
  EXPECT_EQ(driver("ca PKCS10 wrong C:\\\\ca.kyr C:\\\\x.pem"), "rc=-1\nThe key ring password is not correct.");
}

TEST_F(Natives, AuthorityCertificateNeverPromptsWithoutPassword) {
  writeRing(false);
  // Input comes from /dev/null, so a prompt would meet end of file and not wait for a person. The
  // missing password is reported here as an incorrect one with -1, not with the -2 of the client
  // call.
  EXPECT_EQ(driver("ca PKCS10 - C:\\\\ca.kyr C:\\\\x.pem </dev/null"), "rc=-1\nThe key ring password is not correct.");
}

}  // namespace

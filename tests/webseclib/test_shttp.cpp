// S-HTTP send and receive with the test host: status lines and their
// headers, received bodies (PKCS #7 made by openssl, PEM texts), the
// send-side negotiation, the headers of a response read back by openssl,
// the PEM body proxy, and certificates from headers.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ca_support.h"
#include "host_support.h"
#include "secstart.h"
#include "shcgi.h"
#include "shcodes.h"
#include "shparse.h"
#include "shttp.h"
#include "webdb.h"

namespace {

using wshost::reportsAt;

// An S-HTTP exchange: a record, a request holding it and an input stream.
struct Exchange {
  wshost::Record rec;
  wshost::Request request{rec.r};
  wshost::Stream stream;
  void body(const std::string &data, size_t buffered = std::string::npos) {
    stream.data = data.substr(0, buffered);
    stream.more = buffered < data.size() ? data.substr(buffered) : "";
    stream.rebuffer();
  }
  int receive() { return shttpReceive(request.words, stream.handle()); }
};

std::string pem(const std::string &body) {
  return std::string(kPemBeginLine) + "\r\n" + body + "\r\n" + kPemEndLine + "\r\n";
}

// SSL's own start is not what these tests look at: it succeeds.
int sslStarted(const SecInitRecord *) { return 0; }

class Shttp : public catest::CaRing {
 protected:
  void SetUp() override {
    catest::CaRing::SetUp();
    wshost::install();
    wshost::host().keyRingPath = catest::kRing;
    sec_set_ssl_start(&sslStarted);
  }
  void TearDown() override {
    sec_set_ssl_start(nullptr);
    catest::CaRing::TearDown();
  }
  // Writes the authority's key ring and runs the start-up, which opens it.
  void openRing() {
    writeRing(true);
    ASSERT_EQ(Re_Security_Initialization(), kSecStateReady);
  }
  // An RC2-40 enveloped message for a 512-bit recipient, in DER.
  std::string envelopedMessage() {
    std::ofstream(pki_.file("msg.txt")) << "a message for the recipient\n";
    EXPECT_TRUE(pki_.makeSelfSigned("r512", "/CN=Recipient", "-sha1", 30, 512));
    EXPECT_TRUE(sectool::run("openssl smime -encrypt -rc2-40 -provider legacy -provider default -in " +
                             pki_.file("msg.txt") + " -outform DER -out " + pki_.file("msg.der") + " " +
                             pki_.file("r512.pem")));
    return sectool::readFile(pki_.file("msg.der"));
  }
};

TEST_F(Shttp, OrdinaryAndOtherStatusLinesReadNoHeaders) {
  Exchange x;
  x.stream.headers = {"Content-Privacy-Domain: PKCS-7"};
  char plain[] = "HTTP/1.0 200 OK";
  EXPECT_EQ(IsThisASHTTPStatusLine(plain, x.request.words, x.stream.handle()), plain);
  EXPECT_STREQ(plain, "HTTP/1.0 200 OK");
  char other[] = "Secure-HTTP/1.1 404 Not-Found";
  EXPECT_EQ(IsThisASHTTPStatusLine(other, x.request.words, x.stream.handle()), other);
  EXPECT_STREQ(other, "Secure-HTTP/1.1");
  EXPECT_EQ(x.stream.headerAt, 0u);
  EXPECT_EQ(IsThisASHTTPStatusLine(nullptr, x.request.words, x.stream.handle()), nullptr);
}

TEST_F(Shttp, HtmlBodyAfterTheHeadersIsNotDecoded) {
  Exchange x;
  x.stream.headers = {"Content-Privacy-Domain: PKCS-7", "no colon here"};
  x.stream.status = "HTTP/1.0 200 OK (from the host)";
  x.body("<html>plain page</html>");
  char line[] = "secure-http/1.1 200 ok";
  EXPECT_EQ(std::string(IsThisASHTTPStatusLine(line, x.request.words, x.stream.handle())),
            "HTTP/1.0 200 OK (from the host)");
  EXPECT_EQ(x.rec->privacyDomain, 2);
  EXPECT_EQ(x.stream.headerAt, 3u);  // both headers and the empty line
  EXPECT_EQ(x.stream.in.request, nullptr);
}

// The host program's exchange: an S-HTTP status line, its headers and a
// PKCS #7 body that arrives in two parts.
TEST_F(Shttp, StatusLineHeadersAndPkcs7BodySetTheRecord) {
  writeRing(true);
  Exchange x;
  x.stream.headers = {"Content-Privacy-Domain: PKCS-7",
                      "MAC-Info: 19991231 MD5 0a1b k",
                      "Prearranged-Key-Info: DES-ECB[40] keytext outband:alice",
                      "Other-Header: ignored"};
  x.stream.status = "HTTP/1.0 200 OK";
  std::string message = envelopedMessage();
  ASSERT_GT(message.size(), 100u);
  x.body(message, 40);
  char line[] = "Secure-HTTP/1.1 200 OK";
  char *status = IsThisASHTTPStatusLine(line, x.request.words, x.stream.handle());
  ASSERT_NE(status, nullptr);
  EXPECT_STREQ(status, "HTTP/1.0 200 OK");
  EXPECT_EQ(x.stream.refills, 1);
  EXPECT_EQ(x.stream.in.request, x.request.words);
  EXPECT_EQ(x.rec->receiveResult, 0);
  EXPECT_EQ(x.rec->privacyDomain, 2);
  EXPECT_EQ(x.rec->transferEncoding, 1);  // "8bit" when none was given
  EXPECT_STREQ(x.rec->macTime, "19991231");
  EXPECT_EQ(x.rec->macDigest, 2);
  EXPECT_STREQ(x.rec->macValue, "0a1b");
  EXPECT_EQ(x.rec->preKeyAlgorithm, 1);
  EXPECT_EQ(x.rec->preKeyMin, 40);
  EXPECT_EQ(x.rec->preKeyMax, 40);
  EXPECT_STREQ(x.rec->preKeyText, "keytext");
  EXPECT_EQ(x.rec->preKeyMethod, 2);
  EXPECT_STREQ(x.rec->preKeyName, "alice");
  // Nothing was decrypted or checked, and the host is told so.
  EXPECT_EQ(reportsAt(kSecReportInfo).back(), "#208");
}

TEST_F(Shttp, ReceivedBodiesAndTheirChecks) {
  struct Case {
    const char *what;
    std::string data;
    intptr_t domain, encoding;
    int result;
    intptr_t encodingAfter;
    bool reported;
  } cases[] = {
      {"PEM encrypted", pem("Proc-Type: 4,ENCRYPTED\r\nContent-Domain: RFC822\r\nabc"), 1, -1,
       kShttpUnexpectedContent, -1, true},
      {"PEM signed", pem("Proc-Type: 4,MIC-ONLY\r\nContent-Domain: RFC822\r\nabc"), 1, -1, 0, 2, false},
      {"PEM as 8bit", pem("Proc-Type: 4,MIC-ONLY\r\nContent-Domain: RFC822\r\nabc"), 1, 1, kShttpBadEncoding,
       1, true},
      {"PEM, unknown encoding", pem("Proc-Type: 4,MIC-ONLY\r\nContent-Domain: RFC822\r\nabc"), 1, 0,
       kShttpBadEncoding, 0, true},
      {"PKCS-7 as 7bit", "", 2, 2, kShttpBadEncoding, 2, true},
      {"PKCS-7 as base64", "", 2, 3, 0, 3, false},
      {"PGP", "", 3, -1, kShttpBadDomain, -1, true},
      {"not PKCS #7", std::string(80, 'x'), 2, -1, kShttpDecodeFailed, -1, true},
      {"too short", std::string(20, 'x'), 2, -1, kShttpDecodeFailed, -1, true},
      {"short page", "<html>", 2, -1, kShttpNeedMore, -1, false},
  };
  std::string message = envelopedMessage();
  for (Case &c : cases) {
    wshost::install();
    Exchange x;
    x.body(c.data.empty() ? message : c.data);
    x.rec->privacyDomain = c.domain;
    x.rec->transferEncoding = c.encoding;
    EXPECT_EQ(x.receive(), c.result) << c.what;
    EXPECT_EQ(x.rec->receiveResult, c.result) << c.what;
    EXPECT_EQ(x.rec->transferEncoding, c.encodingAfter) << c.what;
    EXPECT_EQ(reportsAt(kSecReportError).size(), c.reported ? 1u : 0u) << c.what;
  }
}

TEST_F(Shttp, ReplySideKeepsTheTextOfTheFirstFailure) {
  wshost::install();
  wshost::host().modeWord = 1;
  Exchange x;
  EXPECT_EQ(x.rec->mode, 1);
  x.body(pem("Proc-Type: 4,ENCRYPTED\r\nContent-Domain: RFC822\r\nabc"));
  x.rec->privacyDomain = 1;
  EXPECT_EQ(x.receive(), kShttpUnexpectedContent);
  EXPECT_STREQ(x.rec->errorText, "#209");
  x.body(std::string(80, 'x'));
  EXPECT_EQ(x.receive(), kShttpDecodeFailed);
  EXPECT_STREQ(x.rec->errorText, "#209");
}

TEST_F(Shttp, SendNegotiatesAndRefusesWhatItCannotProtect) {
  Exchange x;
  x.rec->capability = 1;
  EXPECT_EQ(shttpSend(x.request.words), 0);
  EXPECT_EQ(x.rec->sendResult, 0);
  EXPECT_EQ(x.rec->negotiationState, kNegotiationDone);
  EXPECT_EQ(x.rec->messageKind, 3);
  EXPECT_EQ(x.rec->contentType, 2);

  // A prearranged key would need a protected body, which is not built here.
  char key[] = "k";
  x.rec->preKeyText = key;
  EXPECT_EQ(shttpSend(x.request.words), -1);
  EXPECT_EQ(x.rec->sendResult, -1);
  x.rec->preKeyText = nullptr;
}

TEST_F(Shttp, ReplySideFallsBackToTheDefaultResultAfterAFailedReceive) {
  wshost::host().modeWord = 1;
  Exchange x;
  x.rec->receiveResult = kShttpDecodeFailed;
  EXPECT_EQ(shttpCheckNegotiationBeforeSending(x.request.words), 0);
  EXPECT_EQ(x.rec->negotiationState, kNegotiationNone);  // no negotiation ran
  EXPECT_EQ(x.rec->result.c[kKindDomain][0].item, kItemPkcs7);
  EXPECT_EQ(x.rec->contentType, 2);
}

// The headers of a response carry the own certificate chain, which openssl
// reads back.
TEST_F(Shttp, ResponseHeadersCarryTheChainThatOpensslPrints) {
  openRing();
  Exchange x;
  ASSERT_EQ(parseNonce(x.rec.r, "n-1"), 0);
  ASSERT_EQ(parseNonce(x.rec.r, "n-2"), 0);
  char *cell = nullptr;
  EXPECT_EQ(buildEncapsulatedSHTTPHeaders(&cell, x.rec.r), 0);
  std::string headers = wshost::take(&cell);
  EXPECT_EQ(headers.rfind("Security-Scheme: S-HTTP/1.1\r\nNonce-Echo: n-1\r\nNonce-Echo: n-2\r\n", 0), 0u)
      << headers;
  EXPECT_NE(headers.find("SHTTP-privacy-domains:"), std::string::npos) << headers;
  size_t id = headers.find("Encryption-Identity: DN-1485, null-keysel, ");
  ASSERT_NE(id, std::string::npos) << headers;
  EXPECT_NE(headers.find("Test Authority", id), std::string::npos);
  const std::string certInfo = "Certificate-Info: PKCS7, ";
  size_t at = headers.find(certInfo);
  ASSERT_NE(at, std::string::npos) << headers;
  std::string base64 = headers.substr(at + certInfo.size());
  std::ofstream(pki_.file("certs.p7")) << "-----BEGIN PKCS7-----\n" << base64 << "-----END PKCS7-----\n";
  std::string printed = catest::capture("openssl pkcs7 -print_certs -noout -in " + pki_.file("certs.p7"));
  EXPECT_NE(printed.find("subject=CN = Test Authority, O = VELD, C = US"), std::string::npos) << printed;

  // Signing agreed: no identity; the reply side writes no headers at all.
  x.rec->result.c[kKindSign][0].truth = kTruthYes;
  EXPECT_EQ(buildEncapsulatedSHTTPHeaders(&cell, x.rec.r), 0);
  EXPECT_EQ(wshost::take(&cell).find("Certificate-Info"), std::string::npos);
  x.rec->mode = 1;
  EXPECT_EQ(buildEncapsulatedSHTTPHeaders(&cell, x.rec.r), 0);
  EXPECT_EQ(cell, nullptr);
}

TEST_F(Shttp, PageIncludesFromTheKeyDatabase) {
  openRing();
  char *cell = nullptr;
  EXPECT_EQ(include_cert("authority", &cell), 0);
  std::string page = wshost::take(&cell);
  ASSERT_EQ(page.rfind(kIncludeCertsOpen, 0), 0u) << page;
  const std::string close = kIncludeCertsClose;
  ASSERT_EQ(page.substr(page.size() - close.size()), close);
  std::string base64 = page.substr(std::strlen(kIncludeCertsOpen), page.size() - close.size() -
                                                                        std::strlen(kIncludeCertsOpen));
  std::ofstream(pki_.file("inc.p7")) << "-----BEGIN PKCS7-----\n" << base64 << "-----END PKCS7-----\n";
  EXPECT_NE(catest::capture("openssl pkcs7 -print_certs -noout -in " + pki_.file("inc.p7")).find("Test Authority"),
            std::string::npos);

  EXPECT_EQ(include_cert("nobody", &cell), int(WEBDB_NOT_FOUND));
  EXPECT_EQ(cell, nullptr);
  EXPECT_EQ(include_cert("", &cell), int(WEBDB_NOT_FOUND));
  EXPECT_EQ(reportsAt(kSecReportInfo).back(), "#214");

  EXPECT_EQ(include_dn("authority", &cell), 0);
  std::string dn = wshost::take(&cell);
  EXPECT_EQ(dn.front(), '"');
  EXPECT_EQ(dn.back(), '"');
  EXPECT_NE(dn.find("Test Authority"), std::string::npos) << dn;
  EXPECT_EQ(include_dn("nobody", &cell), 0);
  EXPECT_EQ(wshost::take(&cell), "\"O = Not Found\"");
}

TEST_F(Shttp, ProxyCopiesTheEnvelopedBodyFramedByItsLines) {
  struct Case {
    std::vector<std::string> lines;
    int failAfter;
    int result;
    std::string written;
  } cases[] = {
      {{"junk", kPemBeginLine, "Proc-Type: 4,MIC-ONLY", "abc", kPemEndLine, "after"}, -1, 0,
       std::string(kPemBeginLine) + "\r\nProc-Type: 4,MIC-ONLY\r\nabc\r\n" + kPemEndLine + "\r\n"},
      // A host stream that ends is a failed read: no line comes.
      {{"junk", "more junk"}, -1, kSecMsgReadError, ""},
      {{kPemBeginLine, "abc"}, -1, kSecMsgReadError, std::string(kPemBeginLine) + "\r\nabc\r\n"},
      {{kPemBeginLine, "abc", kPemEndLine}, 2, kSecMsgIoError, std::string(kPemBeginLine) + "\r\nabc"},
  };
  for (const Case &c : cases) {
    wshost::install();
    wshost::host().outputFailAfter = c.failAfter;
    wshost::Stream in;
    in.lines = c.lines;
    in.in.count = 1;
    void *outRequest = &in;  // any request of the host
    EXPECT_EQ(shttpProxyBody(nullptr, in.handle(), outRequest), c.result) << c.lines.size();
    ASSERT_EQ(wshost::host().outputs.size(), 1u);
    EXPECT_EQ(wshost::host().outputs[0]->written, c.written);
    EXPECT_TRUE(wshost::host().outputs[0]->ended);
  }
}

// Certificates received in headers: only those that lead to a trusted root
// are added, each as a new untrusted entry; nothing is merged into an entry
// the key database already has.
TEST_F(Shttp, CertificatesFromHeadersNeverBecomeTrustedOrMerged) {
  openRing();
  ASSERT_TRUE(pki_.issue("peer", "/CN=Peer/O=VELD/C=US", "ca", false));
  std::string peer = sectool::readFile(pki_.file("peer.pem"));
  auto base64Of = [](const std::string &pemText) {
    std::string out;
    std::istringstream lines(pemText);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("-----", 0) != 0) out += line;
    return out;
  };
  std::vector<std::string> before = ringtest::labels();
  std::string value = "PEM, " + base64Of(peer);
  EXPECT_EQ(parseCertificateInfo(value.c_str()), 0);
  std::vector<std::string> after = ringtest::labels();
  ASSERT_EQ(after.size(), before.size() + 1);
  webdb_entry *added = webdb_getentrybylabel(after.front().c_str());
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->flags & WEBDB_FLAG_ROOT, 0);
  EXPECT_EQ(added->field[WEBDB_PRIVATE].len, 0);
  webdb_freewebdb(added);

  // The same subject again, or the trusted root itself: refused, nothing
  // changes.
  EXPECT_EQ(addPEMcertificatetodatabase(base64Of(peer).c_str(), int(base64Of(peer).size())),
            kShttpCertSubjectKnown);
  std::string own = base64Of(sectool::readFile(pki_.file("ca.pem")));
  EXPECT_NE(addPEMcertificatetodatabase(own.c_str(), int(own.size())), 0);
  // Another certificate for a subject the database holds, though it
  // verifies, does not join that entry's chain.
  ASSERT_TRUE(pki_.issue("twin", "/CN=Peer/O=VELD/C=US", "ca", false));
  std::string twin = base64Of(sectool::readFile(pki_.file("twin.pem")));
  EXPECT_EQ(addPEMcertificatetodatabase(twin.c_str(), int(twin.size())), kShttpCertSubjectKnown);
  webdb_entry *first = webdb_getentrybylabel(after.front().c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(ringtest::fieldOf(first, WEBDB_CHAIN), pki_.der("peer"));
  webdb_freewebdb(first);
  EXPECT_EQ(ringtest::labels(), after);

  // A certificate that leads to no trusted root is not added.
  ASSERT_TRUE(pki_.root("stranger", "/CN=Stranger/C=US"));
  std::string stranger = base64Of(sectool::readFile(pki_.file("stranger.pem")));
  EXPECT_NE(addcertificatetodatabase("pem", stranger.c_str(), int(stranger.size())), 0);
  EXPECT_EQ(reportsAt(kSecReportError).back(), "#269");
  EXPECT_EQ(ringtest::labels(), after);

  EXPECT_EQ(addcertificatetodatabase("DER", stranger.c_str(), int(stranger.size())), kShttpUnknownCertKind);
}

// A PKCS #7 chain is never reported as added: the message step that would
// read it is not part of this library, and a temporary file that cannot be
// opened is a failure too. The temporary files are removed either way.
TEST_F(Shttp, Pkcs7ChainsAreReportedAsNotRead) {
  openRing();
  std::string chain = "MIIBAgIBATAN";
  vldtest::TempDir outside;
  std::filesystem::create_directories(root_.file("tmp"));
  for (const std::string &tmp : {root_.file("tmp"), outside.path()}) {
    vldtest::ScopedEnv env("TMPDIR", tmp);
    wshost::install();
    std::string value = "pkcs-7, " + chain;
    EXPECT_EQ(parseCertificateInfo(value.c_str()), 0);  // the parser does not check what the adder did
    EXPECT_EQ(addcertificatetodatabase("PKCS7", chain.c_str(), int(chain.size())), kShttpChainUnreadable) << tmp;
    EXPECT_EQ(reportsAt(kSecReportError).back(), "#270") << tmp;
  }
  EXPECT_TRUE(std::filesystem::is_empty(root_.file("tmp")));
}

}  // namespace

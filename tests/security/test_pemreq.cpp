// PEM certificate-request messages: the line readers on a stream, the
// whole-text recogniser and the reply writers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pemreq.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A stream over a text, as the command's standard input.
struct TextStream {
  // The text is copied into text_ because fmemopen reads straight from the given buffer, so the
  // caller's string may be a temporary.
  explicit TextStream(const std::string &text) : text_(text) {
    // A zero size is avoided by opening one byte instead, the terminating NUL that data() also
    // provides for an empty string. The fgetc below consumes that byte, so the next read meets the
    // end of the stream.
    f = fmemopen(text_.data(), text_.size() ? text_.size() : 1, "r");
    if (text_.empty()) std::fgetc(f);  // an empty stream: at its end
  }
  // The stream is closed while text_, its buffer, still exists; members are destroyed after this
  // body has run.
  ~TextStream() { std::fclose(f); }
  // Consumes whatever a reader left behind, which shows exactly where that reader stopped. A
  // second call returns an empty string.
  std::string rest() {
    std::string out;
    // An int, so that a byte 0xFF stays distinct from EOF.
    int c;
    while ((c = std::fgetc(f)) != EOF) out += char(c);
    return out;
  }
  // The buffer behind f. It must not be changed while f is open, and a copied TextStream would
  // close the same f twice.
  std::string text_;
  FILE *f;
};

// Runs a writer against a memory stream and returns all it wrote, so that the stream writers can
// be compared with plain strings.
std::string written(const std::function<void(FILE *)> &write) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  write(f);
  // buf and len are only dependable after a flush or close, so the string is built after this
  // line. The buffer is then the caller's to free.
  std::fclose(f);
  std::string out(buf, len);
  std::free(buf);
  return out;
}

// A request of several megabytes in lines of 64 characters is collected
// whole and decodes to what was encoded (collecting it used to take time in
// the square of its size: minutes for this one).
TEST(PemRequest, MultiMegabyteRequestBodyIsReadWhole) {
  // 4194304 bytes are 1398101 groups of three and one byte over, so the text also ends in a padded
  // group.
  Bytes data(4u << 20);
  // A fixed pattern, the same in each run. The first three bytes are 0x00, 0xBB and 0x77.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t((i * 2654435761u) >> 13);
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  // Four characters for three bytes, one newline for 48 bytes, and 64 more for the padded group,
  // the end line and the text behind it.
  text.reserve(data.size() / 3 * 4 + data.size() / 48 + 64);
  size_t column = 0;
  for (size_t i = 0; i + 3 <= data.size(); i += 3) {  // 4 MiB is a multiple of 3 plus 1
    // Three bytes form one 24-bit number, cut into four six-bit indexes from the top. 0x00BB77
    // gives 0, 11, 45 and 55, which is "ALt3".
    uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
    for (int k = 3; k >= 0; --k) text += kAlphabet[(v >> (6 * k)) & 0x3F];
    // A line is full after 16 groups. The loop leaves 5 groups on the last line, so the padded
    // group makes it 24 characters long.
    if ((column += 4) == 64) {
      text += '\n';
      column = 0;
    }
  }
  // The single byte left over becomes two characters: its upper six bits, then its lower two bits
  // moved up by four. A byte 0xFF would give "/w==".
  uint8_t last = data.back();
  text += kAlphabet[last >> 2];
  text += kAlphabet[(last & 0x03) << 4];
  text += "==\n";
  text += std::string(PEM_END_REQUEST) + "\nafter\n";
  TextStream in(text);
  uint8_t *der = nullptr;
  uint32_t derLen = 0;
  ASSERT_EQ(ReadCertReqBody(&der, &derLen, in.f), 0);
  // Stops the test on a wrong length, since the comparison below reads data.size() bytes from der.
  ASSERT_EQ(derLen, data.size());
  EXPECT_TRUE(std::memcmp(der, data.data(), data.size()) == 0);
  std::free(der);
  // The reader takes the end line with its newline and nothing behind it.
  EXPECT_EQ(in.rest(), "after\n");
}

// Each case gives the input, the kind reported, the Proc-Type line handed back and the text that
// must still be unread. Only the two MIC kinds hand back their line, and they do so as it was
// written, without its line ending.
TEST(PemRequest, ReadTypeTellsTheKindAndStopsBehindItsLine) {
  struct Case {
    const char *input;
    int kind;
    // An empty string here also matches a null pointer from the reader.
    const char *procType;
    const char *rest;
  } cases[] = {
      {"-----BEGIN NEW CERTIFICATE REQUEST----- and more\nAQID\n", PEMREQ_PKCS10, "", "AQID\n"},
      {"noise\r\n-----BEGIN PRIVACY-ENHANCED MESSAGE-----\r\nproc-type: 4, mic-clear\r\nnext\r\n",
       PEMREQ_MIC, "proc-type: 4, mic-clear", "next\r\n"},
      {"-----BEGIN PRIVACY-ENHANCED MESSAGE-----\nProc-Type: 4,MIC-ONLY\n", PEMREQ_MIC,
       "Proc-Type: 4,MIC-ONLY", ""},
      {"-----BEGIN PRIVACY-ENHANCED MESSAGE-----\nProc-Type: 4,CRL\nx\n", PEMREQ_CRL, "", "x\n"},
      {"-----BEGIN PRIVACY-ENHANCED MESSAGE-----\nProc-Type: 4,CRL-RETRIEVAL-REQUEST\n",
       PEMREQ_CRL_RETRIEVAL, "", ""},
      // The line after the begin line is looked at like any other.
      {"-----BEGIN PRIVACY-ENHANCED MESSAGE-----\n-----BEGIN NEW CERTIFICATE REQUEST-----\nz\n",
       PEMREQ_PKCS10, "", "z\n"},
      {"-----BEGIN PRIVACY-ENHANCED MESSAGE-----\nProc-Type: 4,ENCRYPTED\n", PEMREQ_END, "", ""},
      {"", PEMREQ_END, "", ""},
  };
  for (const Case &c : cases) {
    TextStream in(c.input);
    char *procType = nullptr;
    // The capture is closed again in each round, before the next one starts, so err holds the
    // output of this case alone.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReadPEMType(in.f, &procType), c.kind) << c.input;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(procType ? procType : "", std::string(c.procType)) << c.input;
    EXPECT_EQ(in.rest(), c.rest) << c.input;
    // The message is expected exactly when no known kind was found, whether the input was empty or
    // had an unsupported Proc-Type.
    EXPECT_EQ(err, c.kind == PEMREQ_END ? "End of input: no certificate request found.\n" : "");
    std::free(procType);
  }
}

// In the second case AQID and BAUG give six bytes, and the two characters "AQ" at the end of input
// are dropped without an error. A group with a bad character and more text behind it fails the
// whole body instead.
TEST(PemRequest, RequestBodyDropsAnIncompleteLastGroup) {
  struct Case {
    const char *input;
    int rc;
    Bytes bytes;
  } cases[] = {
      {"AQID\r\nBA==\r\n-----END NEW CERTIFICATE REQUEST-----\r\nafter\n", 0, {1, 2, 3, 4}},
      {"AQIDBAUG\nAQ\n", 0, {1, 2, 3, 4, 5, 6}},           // end of input ends the block
      {"AQIDBAUG  \t\n", 0, {1, 2, 3, 4, 5, 6}},
      {"AQ!DBAUG\nAQID\n", PEMREQ_BAD_BASE64, {}},          // a bad group with text behind it
      {"-----END NEW CERTIFICATE REQUEST-----\n", 0, {}},
  };
  for (const Case &c : cases) {
    TextStream in(c.input);
    uint8_t *der = nullptr;
    // Starts away from zero, so the cases without bytes pass only if the reader sets the length
    // itself.
    uint32_t len = 99;
    EXPECT_EQ(ReadCertReqBody(&der, &len, in.f), c.rc) << c.input;
    EXPECT_EQ(Bytes(der, der + len), c.bytes) << c.input;
    std::free(der);
  }
}

// The fields are expected in a fixed order: domain, originator certificate, MIC-Info. The code
// returned names the first one that fails. The end line is optional, as the second case shows by
// stopping right after the MIC-Info line.
TEST(PemRequest, MicRequestIsReadLineByLine) {
  // The certificate spans two continuation lines, one led by a space and one by a tab; joined,
  // they decode to 1, 2, 3, 4.
  const std::string head = "Content-Domain: RFC822\nOriginator-Certificate:\n AQID\n\tBA==\n";
  // One body line ends in CR LF. The expected texts have a plain newline there, so line endings
  // are made uniform in what is returned.
  const std::string mic = "MIC-Info: RSA-MD5,RSA,\n c2ln\n\nbody one\r\nbody two\n";
  const std::string end = "-----END PRIVACY-ENHANCED MESSAGE-----\nignored\n";
  struct Case {
    std::string input;
    int rc;
    Bytes cert;
    // A null pointer means that no text may be returned. The last case does return it along with
    // an error: "AQIDBA" is an incomplete group, which is refused here although ReadCertReqBody
    // drops one at the end.
    const char *mic;
  } cases[] = {
      {head + mic + end, 0, {1, 2, 3, 4}, "MIC-Info: RSA-MD5,RSA,\n c2ln\n\nbody one\nbody two\n"},
      {"Content-Domain:  rfc822\noriginator-certificate:\n AQID\nMIC-Info: RSA-MD2,RSA,\n", 0, {1, 2, 3},
       "MIC-Info: RSA-MD2,RSA,\n"},
      {"Content-Domain: RFC822 text\n" + mic, PEMREQ_BAD_DOMAIN, {}, nullptr},
      {"Content-Domain: RFC822\nOriginator-Certificate: x y\n", PEMREQ_BAD_ORIGINATOR, {}, nullptr},
      {"Content-Domain: RFC822\nIssuer-Certificate:\n", PEMREQ_BAD_ORIGINATOR, {}, nullptr},
      {head + "MIC-Info: RSA-MD5,RSA,c2ln\n\n" + end, PEMREQ_BAD_MIC_INFO, {}, nullptr},
      {"Content-Domain: RFC822\nOriginator-Certificate:\n" + mic, PEMREQ_NO_CERT, {}, nullptr},
      {head, PEMREQ_NO_MIC, {}, nullptr},
      {"Content-Domain: RFC822\nOriginator-Certificate:\n AQIDBA\n" + mic, PEMREQ_BAD_CERT_BASE64, {},
       "MIC-Info: RSA-MD5,RSA,\n c2ln\n\nbody one\nbody two\n"},
  };
  for (const Case &c : cases) {
    TextStream in(c.input);
    uint8_t *cert = nullptr;
    uint32_t certLen = 0, micLen = 0;
    char *micText = nullptr;
    EXPECT_EQ(ReadPEMCertReq(&cert, &certLen, &micText, &micLen, in.f), c.rc) << c.input;
    EXPECT_EQ(Bytes(cert, cert + certLen), c.cert) << c.input;
    // The word "(none)" keeps a null pointer apart from an empty text.
    EXPECT_EQ(micText ? std::string(micText) : "(none)", c.mic ? c.mic : "(none)") << c.input;
    if (micText) {
      // The length does not count the terminating NUL.
      EXPECT_EQ(micLen, std::strlen(micText));
    }
    std::free(cert);
    std::free(micText);
  }
}

TEST(PemRequest, CrlReadersRefuse) {
  // One capture spans both calls, so the expected text also fixes the order of the two messages.
  testing::internal::CaptureStderr();
  EXPECT_EQ(ReadPEMCRLStorage(stdin), 1);
  EXPECT_EQ(ReadPEMCRLRetrieval(stdin), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ReadPEMCRLStorage> PEM CRL Strorage Request not implemented.\n"
            "ReadPEMCRLRetrieval> PEM CRL Retrieval Request not implemented.\n");
}

// The first begin line decides: a certificate marker ahead of a request marker gives
// PEMTYPE_OTHER. A CRL type counts only if the text ends right behind it, while a MIC type may
// have more text after it.
TEST(PemRequest, WholeTextKinds) {
  const std::string pem = "x\n-----BEGIN PRIVACY-ENHANCED MESSAGE-----\n";
  struct Case {
    std::string text;
    int kind;
    // The line comes back in one standard spelling: "4, mic-only and more" yields "4,MIC-ONLY".
    const char *line;
  } cases[] = {
      {"a -----BEGIN NEW CERTIFICATE REQUEST-----\nAQID", PEMTYPE_PKCS10, ""},
      {pem + "Proc-Type: 4,MIC-CLEAR\nContent-Domain: RFC822\n", PEMTYPE_MIC, "Proc-Type: 4,MIC-CLEAR"},
      {pem + "Proc-Type: 4, mic-only and more", PEMTYPE_MIC, "Proc-Type: 4,MIC-ONLY"},
      {pem + "proc-type: 4,MIC-ONLY", PEMTYPE_OTHER, ""},  // the name is looked for as written
      {pem + "Proc-Type: 4,CRL", PEMTYPE_CRL, ""},
      {pem + "Proc-Type: 4,CRL\nmore\n", PEMTYPE_OTHER, ""},
      {pem + "Proc-Type: 4,CRL-RETRIEVAL-REQUEST", PEMTYPE_CRL_RETRIEVAL, ""},
      {pem + "Content-Domain: RFC822\n", PEMTYPE_OTHER, ""},
      {"-----BEGIN CERTIFICATE-----\n-----BEGIN NEW CERTIFICATE REQUEST-----\n", PEMTYPE_OTHER, ""},
      {"nothing", PEMTYPE_OTHER, ""},
  };
  for (const Case &c : cases) {
    // Not freed, unlike the procType that ReadPEMType hands out.
    const char *line = nullptr;
    EXPECT_EQ(PEMType(c.text.c_str(), &line), c.kind) << c.text;
    EXPECT_EQ(line ? line : "", std::string(c.line)) << c.text;
  }
}

TEST(PemRequest, ExtractTakesTheBodyBetweenTheMarkers) {
  uint8_t *der = nullptr;
  uint32_t len = 0;
  const char *error = nullptr;
  // The leading space, the CR LF endings and the line holding only a tab do not disturb the
  // decoding.
  EXPECT_EQ(ExtractCertReq(&der, &len,
                           "-----BEGIN NEW CERTIFICATE REQUEST-----\r\n AQID\r\nBA==\r\n\t\r\n"
                           "-----END NEW CERTIFICATE REQUEST-----\r\n",
                           &error),
            0);
  EXPECT_EQ(Bytes(der, der + len), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(error, nullptr);
  std::free(der);
  // Without an end marker the text is refused, whereas ReadCertReqBody accepts the end of input.
  // der still holds the freed pointer from above, so the check for null proves that the call
  // resets it.
  EXPECT_EQ(ExtractCertReq(&der, &len, "-----BEGIN NEW CERTIFICATE REQUEST-----\nAQID\n", &error), -1);
  EXPECT_EQ(der, nullptr);
  EXPECT_STREQ(error, "The certificate request is malformed or failed its checks.");
}

TEST(PemRequest, RepliesOnStreamAndAsText) {
  // These encode as AQID and BAUG, which makes the two certificates easy to tell apart in the
  // expected texts.
  const Bytes cert = {1, 2, 3}, ca = {4, 5, 6};
  const char *mic = "MIC-Info: RSA-MD5,RSA,\n c2ln\n\nYm9keQ==\n";
  EXPECT_EQ(written([&](FILE *f) { EXPECT_EQ(WritePEMCert(f, cert.data(), 3), 0); }),
            "\n-----BEGIN CERTIFICATE-----\nAQID\n-----END CERTIFICATE-----\n");
  char *text = nullptr;
  // The return value is the same pointer that was stored in text. This form puts a space before
  // the base64 line, and the stream form does not.
  EXPECT_EQ(PEMCertText(&text, cert.data(), 3), text);
  EXPECT_STREQ(text, "\n-----BEGIN CERTIFICATE-----\n AQID\n-----END CERTIFICATE-----\n");
  std::free(text);

  // The part shared by both reply forms. The Content-Domain line is left out because the stream
  // writer puts two spaces after the colon and the text form one.
  const std::string body = "Originator-Certificate:\n AQID\nIssuer-Certificate:\n BAUG\n" + std::string(mic) +
                           "-----END PRIVACY-ENHANCED MESSAGE-----\n";
  // The authority's certificate is passed first but written second, under Issuer-Certificate. The
  // MIC text goes in unchanged between it and the end line.
  EXPECT_EQ(written([&](FILE *f) {
              EXPECT_EQ(WritePEMReply(f, ca.data(), 3, cert.data(), 3, mic, "Proc-Type: 4,MIC-ONLY"), 0);
            }),
            "\n-----BEGIN PRIVACY-ENHANCED MESSAGE-----\nProc-Type: 4,MIC-ONLY\nContent-Domain:  RFC822\n" +
                body);
  ASSERT_NE(PEMReplyText(&text, ca.data(), 3, cert.data(), 3, mic, "Proc-Type: 4,MIC-CLEAR"), nullptr);
  EXPECT_EQ(std::string(text),
            "\n-----BEGIN PRIVACY-ENHANCED MESSAGE-----\nProc-Type: 4,MIC-CLEAR\nContent-Domain: RFC822\n" + body);
  std::free(text);
  // Without the authority's certificate its block is the line prefix alone.
  ASSERT_NE(PEMReplyText(&text, nullptr, 0, cert.data(), 3, mic, "Proc-Type: 4,MIC-ONLY"), nullptr);
  EXPECT_NE(std::string(text).find("Issuer-Certificate:\n MIC-Info: RSA-MD5,RSA,\n"), std::string::npos) << text;
  std::free(text);
}

}  // namespace

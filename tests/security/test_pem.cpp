// Base64 and PEM text routines: encoders and decoder checked against
// OpenSSL's base64, the line layout of the breaking encoders, header-line
// matching, reading armoured certificates made by the openssl tool, and the
// signed MIC-ONLY message verified with OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "pem.h"
#include "pkcs1.h"
#include "ring_support.h"
#include "sec_test_support.h"
#include "webdb.h"
#include "x509trust.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string encode(const Bytes &b) {
  char *out = nullptr;
  S_Base64Encode(&out, b.data(), uint32_t(b.size()));
  std::string s = out ? out : "<null>";
  std::free(out);
  return s;
}

std::string opensslEncode(const Bytes &b) {
  std::string out(4 * ((b.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), b.data(), int(b.size()));
  out.resize(size_t(n));
  return out;
}

int decode(const std::string &text, Bytes *out) {
  uint8_t *bytes = reinterpret_cast<uint8_t *>(1);
  uint32_t len = 77;
  int rc = S_Base64Decode(&bytes, &len, text.data(), uint32_t(text.size()));
  out->clear();
  if (rc == 0) {
    out->assign(bytes, bytes + len);
    std::free(bytes);
  } else {
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(len, 0u);
  }
  return rc;
}

std::string withStream(const std::function<void(FILE *)> &write) {
  char *buf = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&buf, &size);
  write(f);
  std::fclose(f);
  std::string s(buf, size);
  std::free(buf);
  return s;
}

TEST(Base64, GroupsAndPadsLikeOpenSsl) {
  EXPECT_EQ(encode({'a', 'b', 'c'}), "YWJj");
  EXPECT_EQ(encode({'a'}), "YQ==");
  EXPECT_EQ(encode({'a', 'b'}), "YWI=");
  EXPECT_EQ(encode({}), "<null>");
  std::mt19937 rng(7);
  for (size_t len = 1; len < 200; len++) {
    Bytes b(len);
    for (auto &x : b) x = uint8_t(rng());
    ASSERT_EQ(encode(b), opensslEncode(b)) << len;
    Bytes back;
    ASSERT_EQ(decode(opensslEncode(b), &back), 0);
    EXPECT_EQ(back, b);
  }
}

TEST(Base64, BreakingEncodersWriteSixtyFourColumnLines) {
  Bytes b48(48, 0xFB), b49(49, 0xFB);
  std::string line48 = opensslEncode(b48);
  EXPECT_EQ(withStream([&](FILE *f) { S_WriteBase64(f, b48.data(), 48, 1); }), " " + line48 + "\n");
  std::string out49 = withStream([&](FILE *f) { S_WriteBase64(f, b49.data(), 49, 1); });
  EXPECT_EQ(out49, " " + line48 + "\n " + opensslEncode({0xFB}) + "\n");
  EXPECT_EQ(withStream([&](FILE *f) { S_WriteBase64(f, b49.data(), 49, 0); }),
            line48 + "\n" + opensslEncode({0xFB}) + "\n");
  EXPECT_EQ(withStream([&](FILE *f) { S_WriteBase64(f, nullptr, 0, 1); }), " ");
  EXPECT_EQ(withStream([&](FILE *f) { S_WriteBase64(f, nullptr, 0, 0); }), "");

  char *text = S_Base64Text(b49.data(), 49);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), out49);
  std::free(text);
  text = S_Base64Text(nullptr, 0);
  EXPECT_STREQ(text, " ");
  std::free(text);
  Bytes b96(96, 0x01);
  text = S_Base64Text(b96.data(), 96);
  const std::string line = opensslEncode(Bytes(48, 1));
  std::string want = " ";
  want += line;
  want += "\n ";
  want += line;
  want += "\n";
  EXPECT_EQ(std::string(text), want);
  std::free(text);
}

TEST(Base64, DecoderRules) {
  Bytes out;
  EXPECT_EQ(decode("", &out), 0);
  EXPECT_TRUE(out.empty());
  // A group ending in two pads, then a full group: 1 + 3 bytes.
  EXPECT_EQ(decode("YQ==YWJj", &out), 0);
  EXPECT_EQ(out, (Bytes{'a', 'a', 'b', 'c'}));
  // Line breaks and blanks between characters are skipped.
  EXPECT_EQ(decode(" YW\r\n Jj", &out), 0);
  EXPECT_EQ(out, (Bytes{'a', 'b', 'c'}));
  struct Bad {
    const char *text;
  } bad[] = {{"YWJj "}, {"YW"}, {"YWJ"}, {"Y=Jj"}, {"=WJj"}, {"YW*j"}, {"YWJj\n"}};
  for (const Bad &b : bad) EXPECT_EQ(decode(b.text, &out), -1) << b.text;
  // A NUL inside the counted text is not base64.
  EXPECT_EQ(decode(std::string("YW\0j", 4), &out), -1);
}

TEST(Base64, ValueSkipsWhiteSpaceAndConsumesIt) {
  const char *text = "\r\n  Q";
  const char *cur = text;
  uint32_t rem = 5;
  EXPECT_EQ(S_Base64Value(&cur, &rem), 17);
  EXPECT_EQ(rem, 0u);
  EXPECT_EQ(cur, text + 5);
  const char *blank = " ";
  cur = blank;
  rem = 1;
  EXPECT_EQ(S_Base64Value(&cur, &rem), -1);
  const char *pad = "=";
  cur = pad;
  rem = 1;
  EXPECT_EQ(S_Base64Value(&cur, &rem), 0);
}

TEST(PemLines, HeaderMatchAndLineHelpers) {
  EXPECT_EQ(S_HeaderMatch("proc-type:4,crl", "Proc-Type: 4,CRL", 17), 0);
  EXPECT_NE(S_HeaderMatch("Proc-Type: 4,CRL-RETRIEVAL-REQUEST", "Proc-Type: 4,CRL", 17), 0);
  EXPECT_EQ(S_HeaderMatch("Proc-Type: 4,MIC-ONLY and more", "Proc-Type: 4,MIC-ONLY", 21), 0);
  EXPECT_EQ(S_HeaderMatch("Proc", "Proc-Type", 10), -1);
  EXPECT_GT(S_HeaderMatch("Proc-Typex", "Proc-Type", 10), 0);
  EXPECT_EQ(S_HeaderMatch("Proc-Typex", "Proc-Type", 10), 1);

  char line[] = "text\r\n\r\n";
  S_StripLineEnd(line);
  EXPECT_STREQ(line, "text");
  char *t = S_AppendText(nullptr, nullptr);
  EXPECT_STREQ(t, "");
  t = S_AppendText(t, "ab");
  t = S_AppendText(t, nullptr);
  t = S_AppendText(t, "cd");
  EXPECT_STREQ(t, "abcd");
  std::free(t);
}

// A text collected line by line grows its room by doubling: a few dozen
// allocations for megabytes, not one per line.
TEST(PemText, CollectingLinesGrowsTheRoomGeometrically) {
  S_Text t;
  EXPECT_EQ(t.text, nullptr);
  t.append("");
  ASSERT_NE(t.text, nullptr);
  EXPECT_STREQ(t.text, "");
  std::string line(64, 'Q'), expect;
  int growths = 0;
  size_t room = t.cap;
  for (int i = 0; i < 100000; ++i) {
    line[i % 64] = char('A' + i % 26);
    t.append(line.c_str());
    t.append(nullptr);
    expect += line;
    line[i % 64] = 'Q';
    if (t.cap != room) {
      ++growths;
      room = t.cap;
    }
  }
  ASSERT_FALSE(t.failed);
  EXPECT_EQ(t.len, expect.size());
  EXPECT_EQ(std::string(t.text, t.len), expect);
  EXPECT_EQ(std::strlen(t.text), t.len);
  EXPECT_LE(growths, 20) << "6.4 MB in 100000 lines";
  t.release();
  EXPECT_EQ(t.text, nullptr);
  EXPECT_EQ(t.len, 0u);
}

std::string readAll(const std::string &path) { return sectool::readFile(path); }

TEST(PemRead, ReadsCertificatesTheOpensslToolWrites) {
  sectool::Workdir w;
  ASSERT_TRUE(w.makeSelfSigned("cert", "/CN=Reader/O=Test/C=US", "-sha1", 30));
  FILE *f = std::fopen(w.file("cert.pem").c_str(), "r");
  ASSERT_NE(f, nullptr);
  uint8_t *der = nullptr;
  uint32_t len = 0;
  int rc = S_ReadCertificate(&der, &len, f);
  std::fclose(f);
  // The certificate is read for a key ring: self-signed, verified by its own
  // key and no trusted root yet, it is offered as a root.
  EXPECT_EQ(rc, X509_SELF_SIGNED);
  std::string want = readAll(w.file("cert.der"));
  ASSERT_EQ(len, want.size());
  EXPECT_EQ(std::memcmp(der, want.data(), len), 0);
  std::free(der);

  // Made a trusted root, the same certificate is reported as that root.
  webdb_deletewholedb();
  ringtest::Bytes cert(want.begin(), want.end());
  ringtest::trustAsRoot(cert, "reader root");
  f = std::fopen(w.file("cert.pem").c_str(), "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(S_ReadCertificate(&der, &len, f), X509_SELF_SIGNED);
  std::fclose(f);
  std::free(der);
  webdb_deletewholedb();
  X509_RebuildRootTable(1);
}

TEST(PemRead, ArmourWeWriteIsReadByTheOpensslTool) {
  sectool::Workdir w;
  ASSERT_TRUE(w.makeSelfSigned("cert", "/CN=Armour/C=US", "-sha1", 30));
  std::string der = readAll(w.file("cert.der"));
  std::string pem = withStream([&](FILE *f) {
    std::fputs("-----BEGIN CERTIFICATE-----\n", f);
    S_WriteBase64(f, reinterpret_cast<const uint8_t *>(der.data()), uint32_t(der.size()), 0);
    std::fputs("-----END CERTIFICATE-----\n", f);
  });
  vldtest::writeFile(w.file("ours.pem"), pem);
  EXPECT_TRUE(sectool::run("openssl x509 -noout -in " + w.file("ours.pem")));
  EXPECT_EQ(pem, readAll(w.file("cert.pem")));  // OpenSSL writes the same 64-column lines
}

TEST(PemRead, BlockRulesAndMessageForm) {
  sectool::Workdir w;
  ASSERT_TRUE(w.makeSelfSigned("cert", "/CN=Reader/C=US", "-sha1", 30));
  std::string der = readAll(w.file("cert.der"));
  Bytes derBytes(der.begin(), der.end());
  std::string b64 = opensslEncode(derBytes);

  auto readText = [](const std::string &text, Bytes *out) {
    FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    uint8_t *p = nullptr;
    uint32_t n = 0;
    int rc = S_ReadCertificate(&p, &n, f);
    std::fclose(f);
    out->assign(p, p + n);
    std::free(p);
    return rc;
  };
  Bytes out;
  // Either end line closes either kind of block.
  std::string mixed = "junk\n-----BEGIN CERTIFICATE-----\n" + b64.substr(0, 64) + "\n" + b64.substr(64) +
                      "\n-----END NEW CERTIFICATE REQUEST-----\n";
  // Self-signed and not a trusted root: read, and offered as self-signed.
  EXPECT_EQ(readText(mixed, &out), X509_SELF_SIGNED);
  EXPECT_EQ(out, derBytes);
  // Originator certificate of a privacy-enhanced message.
  std::string msg = "-----BEGIN PRIVACY-ENHANCED MESSAGE-----\nProc-Type: 4,MIC-ONLY\n"
                    "ORIGINATOR-Certificate: " + b64.substr(0, 40) + "\n " + b64.substr(40) +
                    "\nMIC-Info: x\n";
  EXPECT_EQ(readText(msg, &out), X509_SELF_SIGNED);
  EXPECT_EQ(out, derBytes);
  // ...whose certificate lines are the last of the stream: not complete.
  std::string cut = "-----BEGIN PRIVACY-ENHANCED MESSAGE-----\nOriginator-Certificate:\n " + b64 + "\n";
  EXPECT_EQ(readText(cut, &out), -15);
  EXPECT_EQ(readText("nothing here\n", &out), -15);
  EXPECT_EQ(readText("-----BEGIN CERTIFICATE-----\n" + b64 + "\n", &out), -15);
  // Bad base64 inside a complete block.
  EXPECT_EQ(readText("-----BEGIN CERTIFICATE-----\n@@@@\n-----END CERTIFICATE-----\n", &out), -1);
  // A block that decodes but is no certificate fails the check.
  EXPECT_NE(readText("-----BEGIN CERTIFICATE-----\nYWJj\n-----END CERTIFICATE-----\n", &out), 0);
}

TEST(PemWrite, MicOnlyMessageVerifiesWithOpenssl) {
  sectool::Workdir w;
  ASSERT_TRUE(w.makeSelfSigned("cert", "/CN=Writer/C=US", "-sha1", 30));
  PKCS1_KeyCell *key = w.loadPrivateKey("cert.key");
  ASSERT_NE(key, nullptr);
  std::string der = readAll(w.file("cert.der"));
  const char *text = "Please sign my request.\n";
  std::string msg = withStream([&](FILE *f) {
    EXPECT_EQ(WriteOutput(f, reinterpret_cast<const uint8_t *>(der.data()), uint32_t(der.size()), text, 0, key), 0);
  });
  PKCS1_DestroyKey(key);

  ASSERT_EQ(msg.rfind("\n-----BEGIN PRIVACY-ENHANCED MESSAGE-----\nProc-Type: 4,MIC-ONLY\n"
                      "Content-Domain: RFC822\nOriginator-Certificate:\n ", 0), 0u);
  size_t mic = msg.find("MIC-Info: RSA-MD5,RSA,\n");
  ASSERT_NE(mic, std::string::npos);
  size_t blank = msg.find("\n\n", mic);
  ASSERT_NE(blank, std::string::npos);
  // Trailing line feeds are not base64: the decoder wants whole groups only.
  std::string sigText = msg.substr(mic + 23, blank - (mic + 23));
  size_t end = msg.find("-----END PRIVACY-ENHANCED MESSAGE-----\n", blank);
  ASSERT_NE(end, std::string::npos);
  std::string bodyText = msg.substr(blank + 2, end - blank - 3);
  Bytes sig, body;
  ASSERT_EQ(decode(sigText, &sig), 0);
  ASSERT_EQ(decode(bodyText, &body), 0);
  EXPECT_EQ(std::string(body.begin(), body.end()), text);
  // The signature is MD5 with RSA over the text, verified by OpenSSL with
  // the certificate's key.
  EXPECT_TRUE(sectool::opensslVerify(der, "MD5", Bytes(text, text + std::strlen(text)), sig));
  // The originator certificate reads back.
  FILE *f = fmemopen(msg.data(), msg.size(), "r");
  uint8_t *back = nullptr;
  uint32_t backLen = 0;
  EXPECT_EQ(S_ReadCertificate(&back, &backLen, f), X509_SELF_SIGNED);  // self-signed, no root yet
  std::fclose(f);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(back), backLen), der);
  std::free(back);
}

TEST(PemWrite, FailedSignatureReportsFailureButWritesTheBlocks) {
  const uint8_t cert[] = {1, 2, 3};
  std::string msg = withStream([&](FILE *f) { EXPECT_EQ(WriteOutput(f, cert, 3, "abc", 0, nullptr), -1); });
  EXPECT_EQ(msg.find("-----BEGIN"), std::string::npos);
  EXPECT_NE(msg.find(" AQID\n"), std::string::npos);
  EXPECT_NE(msg.find("YWJj\n"), std::string::npos);
}

} // namespace

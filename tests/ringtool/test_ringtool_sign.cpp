// An RFC 1424 certificate request made by ringtool, driven as a user drives
// it, is signed by the certificate-signing command: the authority's key
// ring trusts the requester's self-signed certificate, and the reply
// carries a certificate issued to the requester by the authority.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ca_support.h"
#include "pem.h"
#include "ptyrun.h"

namespace {

using catest::Bytes;

// The screen text to wait for, then the keys to type (a password step also
// waits for the password reader's terminal mode).
struct Step {
  std::string expect;
  std::string keys;
  bool password = false;
};

// The first certificate of a PEM file (the originator certificate of a
// privacy-enhanced message); empty when there is none.
Bytes certificateIn(const std::string &path) {
  FILE *in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return {};
  uint8_t *cert = nullptr;
  uint32_t certLen = 0;
  S_ReadCertificate(&cert, &certLen, in);
  std::fclose(in);
  Bytes out(cert, cert + (cert ? certLen : 0));
  std::free(cert);
  return out;
}

class RingToolSigning : public catest::CaRing {
 protected:
  // Runs ringtool in drive C:'s folder through the steps; true when every
  // step was taken and it ended by itself with 0.
  bool drive(const std::vector<Step> &steps) {
    size_t next = 0, pos = 0;
    std::string screen;
    auto driver = [&](int master, const std::string &out) {
      screen.clear();
      for (char c : out)
        if (c != '\r') screen += c;
      if (next == steps.size()) return;
      size_t at = screen.find(steps[next].expect, pos);
      if (at == std::string::npos || (steps[next].password && !vldtest::ptyIsRaw(master))) return;
      pos = at + steps[next].expect.size();
      vldtest::ptyType(master, steps[next].keys);
      ++next;
    };
    std::string dir = root_.path();
    vldtest::PtyRun run = vldtest::runInPty(
        [&] {
          if (chdir(dir.c_str()) != 0) return 126;
          unsetenv("NLSPATH");
          unsetenv("DCEDIR");
          execl(RINGTOOL_FILE, "ringtool", static_cast<char *>(nullptr));
          return 127;
        },
        driver, 100, 40, 60000);
    EXPECT_EQ(next, steps.size()) << "stopped before \"" << (next < steps.size() ? steps[next].expect : "")
                                  << "\":\n" << screen.substr(screen.size() > 1500 ? screen.size() - 1500 : 0);
    return next == steps.size() && run.exitCode == 0;
  }
};

TEST_F(RingToolSigning, RfcRequestFromRingtoolIsSignedByCertutil) {
  const std::string menu = "Choice: ", leave = "leave it out.\n";
  std::vector<Step> steps = {
      {menu, "n\r"}, {"(Enter keeps) keyfile.kyr.\n ", "user.kyr\r"},
      {menu, "p\r"}, {"New password: ", "pw\r", true}, {"New password again: ", "pw\r", true},
      {"Answer Y (yes) or N (no):\n", "n\r"},
      {menu, "k\r"}, {menu, "n\r"}, {menu, "r\r"}, {menu, "e\r"},
      {"Label for the new key:\n", "mine\r"}, {"Choose a key size: ", "2\r"},
      {leave, "www.example.com\r"}, {leave, "Example Org\r"}, {leave, "\r"}, {leave, "\r"},
      {"not abbreviated.\n", "\r"}, {leave, "\r"}, {"country code.\n", "US\r"},
      {menu, "a\r"}, {"File for the certificate request: ", "rfc.txt\r"},
      {"The certificate request was written.\n", ""}, {"Press Enter to continue.", "\r"},
      {menu, "b\r"}, {menu, "s\r"}, {"Key ring saved in", ""}, {menu, "x\r"}};
  ASSERT_TRUE(drive(steps));
  std::string request = sectool::readFile(hostFile("rfc.txt"));
  ASSERT_NE(request.find("Proc-Type: 4,MIC-ONLY"), std::string::npos) << request;

  // The authority trusts the requester's self-signed certificate, as it must
  // before it signs a MIC request.
  Bytes requester = certificateIn(hostFile("rfc.txt"));
  ASSERT_FALSE(requester.empty());
  ringtest::trustAsRoot(requester, "requester");
  writeRing();

  std::string out, err;
  ASSERT_EQ(catest::runCertutil("-k C:\\\\ca.kyr -p 30", request, &out, &err), 0) << err << out;
  EXPECT_NE(out.find(" has been issued.\n\n"), std::string::npos) << out;
  size_t begin = out.find("-----BEGIN PRIVACY-ENHANCED MESSAGE-----\nProc-Type: 4,MIC-ONLY\n");
  ASSERT_NE(begin, std::string::npos) << out;
  FILE *reply = std::fopen(hostFile("reply.txt").c_str(), "wb");
  std::fputs(out.c_str() + begin, reply);
  std::fclose(reply);
  Bytes issuedCert = certificateIn(hostFile("reply.txt"));
  ASSERT_FALSE(issuedCert.empty());
  EXPECT_EQ(ringtest::subjectOf(issuedCert), ringtest::subjectOf(requester));
  EXPECT_EQ(ringtest::issuerOf(issuedCert), ringtest::subjectOf(caCert_));
  EXPECT_EQ(ringtest::publicInfoOfCert(issuedCert), ringtest::publicInfoOfCert(requester));
  // openssl reads the issued certificate's names and key.
  std::ofstream(hostFile("issued.der"), std::ios::binary)
      .write(reinterpret_cast<const char *>(issuedCert.data()), std::streamsize(issuedCert.size()));
  std::string shown = catest::capture("openssl x509 -inform DER -in " + hostFile("issued.der") +
                                      " -noout -subject -issuer");
  EXPECT_NE(shown.find("CN = www.example.com"), std::string::npos) << shown;
  EXPECT_NE(shown.find("issuer=CN = Test Authority"), std::string::npos) << shown;
}

}  // namespace

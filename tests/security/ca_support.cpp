// Helpers for the certificate authority tests (see ca_support.h).
#include "ca_support.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>

#include "pkcs1.h"
#include "keyring.h"
#include "stash.h"
#include "webdb.h"

namespace catest {

// The base SetUp runs first, so the key database is empty before anything is made. The root stays
// in the work folder as files named ca, which pki_.key reads later, and as DER in caCert_, from
// which writeRing takes the subject and public key.
void CaRing::SetUp() {
  ringtest::KeyDb::SetUp();
  ASSERT_TRUE(pki_.root("ca", "/CN=Test Authority/O=VELD/C=US", 3650));
  caCert_ = pki_.der("ca");
}

// Adds the authority to whatever the key database already holds, so a test that wants a further
// trusted root calls trustAsRoot first and writeRing afterwards. A failed ASSERT returns from here
// only: the caller goes on, and the entries stay until TearDown.
void CaRing::writeRing(bool stash, uint32_t expiry) {
  PKCS1_KeyCell *key = pki_.key("ca");
  ASSERT_NE(key, nullptr);
  Bytes subject = ringtest::subjectOf(caCert_), enc = ringtest::encryptKey(key, kPassword);
  PKCS1_DestroyKey(key);
  ASSERT_EQ(webdb_addprivatekey(subject.data(), uint32_t(subject.size()), enc.data(),
                                uint32_t(enc.size()), kPassword, "authority"),
            WEBDB_OK);
  ASSERT_EQ(webdb_addcert(caCert_.data(), uint32_t(caCert_.size()), nullptr, nullptr), 0);
  Bytes pub = ringtest::publicInfoOfCert(caCert_);
  ASSERT_EQ(webdb_designateroot(pub.data(), uint32_t(pub.size())), WEBDB_OK);
  ASSERT_EQ(webdb_setpasswd(kPassword, kPassword, expiry), WEBDB_OK);
  ASSERT_EQ(webdb_write(kRing, kPassword), WEBDB_OK);
  if (stash) {
    ASSERT_EQ(webdb_stash(kRing, kPassword), WEBDB_OK);
  }
  // certutil runs as its own process and opens the ring from the file, so the entries in memory
  // are no longer needed.
  webdb_deletewholedb();
}

std::string CaRing::opensslRequest(const std::string &base, const std::string &subject,
                                   const std::string &digest) {
  std::string key = pki_.file(base + ".key"), csr = pki_.file(base + ".csr");
  if (!sectool::run("openssl req -config " + pki_.config() + " -new -newhdr -newkey rsa:1024 -nodes " + digest +
                    " -keyout " + key + " -out " + csr + " -subj '" + subject + "'"))
    return {};
  return sectool::readFile(csr);
}

std::string CaRing::opensslSpkac(const std::string &base, const std::string &extra) {
  std::string key = pki_.file(base + ".key");
  if (!sectool::run("openssl genrsa -out " + key + " 1024")) return {};
  std::string out = capture("openssl spkac -key " + key + " -challenge hello " + extra);
  size_t eq = out.find('=');
  if (eq == std::string::npos) return {};
  // Cuts at the first '=', because base64 padding may add more of them. For "SPKAC=MIIB\n", eq is
  // 5 and the newline is at 10, so 4 characters are taken.
  return out.substr(eq + 1, out.find('\n') - eq - 1);
}

// 200 content bytes get the length 81 C8, and 300 get 82 01 2C. Content must stay below 65536
// bytes, the limit of two length bytes.
Bytes tlv(uint8_t tag, const Bytes &content) {
  Bytes out = {tag};
  size_t n = content.size();
  if (n < 0x80) {
    out.push_back(uint8_t(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, uint8_t(n)});
  } else {
    out.insert(out.end(), {0x82, uint8_t(n >> 8), uint8_t(n)});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

std::string capture(const std::string &command) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (p == nullptr) return "(failed)";
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (pclose(p) != 0) out += "(failed)";
  return out;
}

int runCertutil(const std::string &args, const std::string &input, std::string *out,
                std::string *err) {
  const char *bin = std::getenv("VLD_TEST_BINARY_DIR");
  vldtest::TempDir io;
  {
    // The inner block closes the stream, so the input is completely on disk before the shell opens
    // it.
    std::ofstream in(io.file("in"), std::ios::binary);
    in << input;
  }
  // The shell parses args, so a backslash must reach it doubled: C:\\ca.kyr here becomes C:\ca.kyr
  // for certutil.
  std::string command = std::string(bin ? bin : ".") + "/security/certutil/certutil " + args + " <" +
                        io.file("in") + " >" + io.file("out") + " 2>" + io.file("err");
  int status = std::system(command.c_str());
  if (out) *out = sectool::readFile(io.file("out"));
  if (err) *err = sectool::readFile(io.file("err"));
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace catest

// Helpers for the security tests: openssl-made keys and certificates in a
// temporary folder, and OpenSSL-side conversions and checks.
#include "sec_test_support.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ctoolkit.h"
#include "pkcs1.h"

namespace sectool {

// A file that cannot be opened gives an empty string, the same as an empty file, so callers check
// for emptiness.
std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Bytes readBytes(const std::string &path) {
  std::string s = readFile(path);
  return Bytes(s.begin(), s.end());
}

void writeBytes(const std::string &path, const Bytes &b) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

// The redirection belongs to the last command in the string, and openssl's messages are discarded.
// True means an exit status of 0.
bool run(const std::string &command) {
  std::string full = command + " >/dev/null 2>&1";
  return std::system(full.c_str()) == 0;
}

Workdir::Workdir() {
  // The file is complete when the constructor returns, before any openssl command can name it.
  // With prompt = no, openssl takes the dn section without asking, and -subj on the command line
  // replaces that name. The v3 section applies only where a command requests it.
  config_ = dir_.file("openssl.cnf");
  std::ofstream cnf(config_);
  cnf << "[req]\ndistinguished_name = dn\nstring_mask = nombstr\nprompt = no\n"
         "[dn]\nCN = unused\n"
         "[v3]\nbasicConstraints = critical,CA:true\nkeyUsage = keyCertSign\n";
}

bool Workdir::makeSelfSigned(const std::string &base, const std::string &subject,
                             const std::string &digest, int days, int bits) {
  std::string key = file(base + ".key"), pem = file(base + ".pem"), der = file(base + ".der");
  return run("openssl req -config " + config_ + " -x509 -newkey rsa:" + std::to_string(bits) +
             " -nodes -keyout " + key + " -out " + pem + " " + digest + " -days " +
             std::to_string(days) + " -subj '" + subject + "' -extensions v3") &&
         run("openssl x509 -in " + pem + " -outform DER -out " + der);
}

// A missing file reads as empty text, which holds no key, and so gives null. The caller destroys
// the returned key with PKCS1_DestroyKey.
PKCS1_KeyCell *Workdir::loadPrivateKey(const std::string &name) const {
  return privateKeyFromPem(readFile(file(name)));
}

PKCS1_KeyCell *privateKeyFromPem(const std::string &pem) {
  BIO *bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
  EVP_PKEY *pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (pkey == nullptr) return nullptr;
  // The order must match the fields of the CT_RSAPrivateCRTKey filled below, because the values
  // are passed on by index alone.
  const char *names[8] = {OSSL_PKEY_PARAM_RSA_N,          OSSL_PKEY_PARAM_RSA_E,
                          OSSL_PKEY_PARAM_RSA_D,          OSSL_PKEY_PARAM_RSA_FACTOR1,
                          OSSL_PKEY_PARAM_RSA_FACTOR2,    OSSL_PKEY_PARAM_RSA_EXPONENT1,
                          OSSL_PKEY_PARAM_RSA_EXPONENT2,  OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
  // Sized once and never grown, so the pointers kept in items stay valid until the key is made.
  std::vector<Bytes> parts(8);
  CT_Item items[8];
  for (int i = 0; i < 8; i++) {
    BIGNUM *bn = nullptr;
    // With bn null, OpenSSL allocates the number, which is freed in each round. A key that is not
    // RSA lacks these parameters and ends here with null.
    if (!EVP_PKEY_get_bn_param(pkey, names[i], &bn)) {
      EVP_PKEY_free(pkey);
      return nullptr;
    }
    // BN_num_bytes counts without leading zeros: an exponent of 65537 becomes the three bytes 01
    // 00 01.
    parts[size_t(i)].resize(size_t(BN_num_bytes(bn)));
    BN_bn2bin(bn, parts[size_t(i)].data());
    BN_clear_free(bn);
    items[i] = {parts[size_t(i)].data(), uint32_t(parts[size_t(i)].size())};
  }
  EVP_PKEY_free(pkey);
  CT_RSAPrivateCRTKey info{items[0], items[1], items[2], items[3],
                           items[4], items[5], items[6], items[7]};
  return PKCS1_MakePrivateKey(&info);
}

bool opensslVerify(const std::string &certDer, const char *digest, const Bytes &data, const Bytes &sig) {
  // d2i_X509 moves the pointer it is given past the certificate, so it gets this separate one.
  const unsigned char *p = reinterpret_cast<const unsigned char *>(certDer.data());
  X509 *x = d2i_X509(nullptr, &p, long(certDer.size()));
  if (x == nullptr) return false;
  // X509_get_pubkey returns a reference of its own, so the certificate can be freed before the key
  // is used.
  EVP_PKEY *pub = X509_get_pubkey(x);
  X509_free(x);
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  // Compared with 1 because a mismatch gives 0 and other errors may give a negative value, which
  // would count as true.
  bool ok = EVP_DigestVerifyInit_ex(ctx, nullptr, digest, nullptr, nullptr, pub, nullptr) == 1 &&
            EVP_DigestVerify(ctx, sig.data(), sig.size(), data.data(), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pub);
  return ok;
}

} // namespace sectool

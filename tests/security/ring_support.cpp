// Helpers for the key ring and trust tests (see ring_support.h).
#include "ring_support.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "pkcs1.h"
#include "pkcs8.h"
#include "webdb.h"
#include "x509.h"
#include "x509trust.h"

namespace ringtest {

// The root table is separate from the database entries, so it is rebuilt after they are deleted;
// the other order would rebuild it while the old entries were still present.
void KeyDb::SetUp() {
  webdb_deletewholedb();
  X509_RebuildRootTable(1);
}

void KeyDb::TearDown() {
  webdb_deletewholedb();
  X509_RebuildRootTable(1);
}

// Gives an empty result when encoding fails. The key stays the caller's to destroy; the encoder's
// buffer is copied and freed here.
Bytes encryptKey(PKCS1_KeyCell *key, const char *password) {
  uint8_t *der = nullptr;
  uint32_t len = 0;
  if (PKCS8_EncodePrivateKey(&der, &len, password, key) != 0) return {};
  Bytes out(der, der + len);
  std::free(der);
  return out;
}

Bytes publicInfo(PKCS1_KeyCell *privateKey) {
  PKCS1_KeyCell *pub = PKCS1_PublicFromPrivate(privateKey);
  uint8_t *der = nullptr;
  uint32_t len = 0;
  X509_EncodePublicKeyInfo(&der, &len, pub);
  PKCS1_DestroyKey(pub);
  Bytes out(der, der + len);
  std::free(der);
  return out;
}

namespace {

// The pointer to member selects the field, so the subject, issuer and key accessors share one
// parse. A certificate that does not parse, or a field without data, gives an empty result.
Bytes certField(const Bytes &cert, X509_Field X509_CertFields::*which) {
  X509_CertFields f{};
  (f.*which).length = -1;
  Bytes out;
  if (X509_ParseCert(cert.data(), uint32_t(cert.size()), &f) == X509_OK && (f.*which).data)
    out.assign((f.*which).data, (f.*which).data + (f.*which).length);
  // Freed only after the bytes were copied into out, so the result does not depend on the parsed
  // fields.
  X509_FreeFields(&f);
  return out;
}

}  // namespace

Bytes subjectOf(const Bytes &cert) { return certField(cert, &X509_CertFields::subject); }
Bytes issuerOf(const Bytes &cert) { return certField(cert, &X509_CertFields::issuer); }
Bytes publicInfoOfCert(const Bytes &cert) { return certField(cert, &X509_CertFields::publicKeyInfo); }

Bytes fieldOf(const webdb_entry *e, int field) {
  const webdb_field &f = e->field[field];
  return f.len ? Bytes(f.data, f.data + f.len) : Bytes();
}

// Drops the last stored byte: a field of length 4 gives a 3-character label. The test for zero
// keeps len - 1 from turning into a huge count.
std::string labelOf(const webdb_entry *e) {
  const webdb_field &f = e->field[WEBDB_LABEL];
  return f.len ? std::string(reinterpret_cast<const char *>(f.data), f.len - 1) : std::string();
}

std::vector<std::string> labels() {
  std::vector<std::string> out;
  webdb_node *cursor = nullptr;
  // The cursor is null both before the first entry and after the last, so it can be tested only
  // after a step. An empty database leaves through the break.
  do {
    webdb_entry *e = webdb_getnext(&cursor);
    if (e == nullptr) break;
    out.push_back(labelOf(e));
    webdb_freewebdb(e);
  } while (cursor != nullptr);
  return out;
}

// Adds to the database without clearing it, and stores only the subject and key, not the
// certificate. The entry must exist before it is designated, and both calls use the same key
// bytes.
void trustAsRoot(const Bytes &cert, const char *label) {
  Bytes subject = subjectOf(cert), key = publicInfoOfCert(cert);
  ASSERT_EQ(webdb_addpublickey(subject.data(), uint32_t(subject.size()), key.data(),
                               uint32_t(key.size()), label),
            WEBDB_OK);
  ASSERT_EQ(webdb_designateroot(key.data(), uint32_t(key.size())), WEBDB_OK);
}

bool Pki::root(const std::string &base, const std::string &subject, int days) {
  return makeSelfSigned(base, subject, "-sha1", days);
}

// Unlike root, this does not ask for the config's v3 section, so CA:true must be among the given
// lines if the test needs it. Each line goes between single quotes for the shell and must not
// contain one.
bool Pki::rootWith(const std::string &base, const std::string &subject,
                   const std::vector<std::string> &extensions, int days) {
  std::string key = file(base + ".key"), pem = file(base + ".pem");
  std::string add;
  for (const std::string &e : extensions) add += " -addext '" + e + "'";
  return sectool::run("openssl req -config " + config() + " -x509 -newkey rsa:1024 -nodes -keyout " + key +
                      " -out " + pem + " -sha1 -days " + std::to_string(days) + " -subj '" + subject + "'" +
                      add) &&
         sectool::run("openssl x509 -in " + pem + " -outform DER -out " + file(base + ".der"));
}

bool Pki::issue(const std::string &base, const std::string &subject, const std::string &issuer,
                bool ca, int days, const std::string &digest) {
  return issueSigned(base, subject, issuer,
                     ca ? "basicConstraints = critical,CA:true\nkeyUsage = keyCertSign\n"
                        : "basicConstraints = CA:false\n",
                     days, digest);
}

bool Pki::issueWith(const std::string &base, const std::string &subject, const std::string &issuer,
                    const std::string &extensions, int days) {
  return issueSigned(base, subject, issuer, extensions, days, "-sha1");
}

// The issuer is the base name of a certificate made earlier in this folder, since its .pem and
// .key files are read here. The first failing openssl command ends the chain with false.
bool Pki::issueSigned(const std::string &base, const std::string &subject, const std::string &issuer,
                      const std::string &extensions, int days, const std::string &digest) {
  std::string key = file(base + ".key"), csr = file(base + ".csr"), pem = file(base + ".pem");
  std::string ext = file(base + ".ext");
  // The stream closes at the end of this block, before openssl reads the file. With no extensions,
  // neither the file nor the -extfile option is used.
  if (!extensions.empty()) {
    std::ofstream e(ext);
    e << extensions;
  }
  // serial_ goes up only once the request was made. It starts at 100, so the first certificate
  // gets 101 and no two issued by this object share a number.
  return sectool::run("openssl req -config " + config() + " -new -newkey rsa:1024 -nodes -keyout " +
                      key + " -out " + csr + " -subj '" + subject + "'") &&
         sectool::run("openssl x509 -req -in " + csr + " -CA " + file(issuer + ".pem") + " -CAkey " +
                      file(issuer + ".key") + " " + digest + " -days " + std::to_string(days) +
                      " -set_serial " + std::to_string(++serial_) +
                      (extensions.empty() ? std::string() : " -extfile " + ext) + " -out " + pem) &&
         sectool::run("openssl x509 -in " + pem + " -outform DER -out " + file(base + ".der"));
}

namespace {

// Copies the regular files of one folder into another, replacing any of the
// same name.
void copyFiles(const std::filesystem::path &from, const std::filesystem::path &to) {
  // Subfolders are skipped. A failing copy throws, as no error_code is passed.
  for (const auto &entry : std::filesystem::directory_iterator(from))
    if (entry.is_regular_file())
      std::filesystem::copy_file(entry.path(), to / entry.path().filename(),
                                 std::filesystem::copy_options::overwrite_existing);
}

}  // namespace

// Either copies a kept hierarchy into this folder or runs make here and keeps the result. In both
// cases the files end up in this object's own folder, so later calls to issue, der and key work
// the same way.
bool Pki::shared(const std::string &name, const std::function<bool(Pki &)> &make) {
  const char *build = std::getenv("VLD_TEST_BINARY_DIR");
  if (build == nullptr || *build == 0) return make(*this);
  char day[16];
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  // UTC keeps the day in the name independent of the time zone a process runs in.
  gmtime_r(&now, &utc);
  std::strftime(day, sizeof day, "%Y-%m-%d", &utc);
  namespace fs = std::filesystem;
  fs::path root = fs::path(build) / "pki-cache";
  std::error_code ec;
  fs::create_directories(root, ec);
  // A rebuilt test program may make another hierarchy: its time is part of
  // the name.
  std::string stamp = name + "-" + day;
  struct stat self{};
  if (::stat("/proc/self/exe", &self) == 0) stamp += "-" + std::to_string(self.st_mtime);
  fs::path kept = root / stamp;
  // One maker at a time; the lock goes with the descriptor.
  int lock = ::open((root / (name + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  // Without the lock the cache is left alone and the hierarchy is made just for this object. The
  // lock file carries only name, so processes of different builds also wait for each other.
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
    if (lock >= 0) ::close(lock);
    return make(*this);
  }
  bool ok;
  // The serial file marks a usable copy, since it is written only after make succeeded.
  if (fs::exists(kept / "serial")) {
    copyFiles(kept, dir());
    // Numbering continues where the maker stopped: after three issued certificates the file holds
    // 103, and the next one gets 104.
    std::ifstream(file("serial")) >> serial_;
    ok = true;
  } else {
    ok = make(*this);
    if (ok) {
      // The temporary stream closes at the end of this statement, so copyFiles below takes the
      // finished file along.
      std::ofstream(file("serial")) << serial_;
      // Made whole beside the cache, then put in place by one rename.
      fs::path part = root / (stamp + ".part");
      // Clears what a process that ended before its rename may have left under this name.
      fs::remove_all(part, ec);
      fs::create_directories(part, ec);
      copyFiles(dir(), part);
      // A failed rename is ignored: this folder already has its files, and the next process finds
      // no copy and makes its own.
      fs::rename(part, kept, ec);
    }
  }
  ::close(lock);
  return ok;
}

// Lengths are big-endian: a 700-byte certificate is preceded by 00 02 BC. No total length is put
// in front, and an empty list gives no bytes.
Bytes certList(const std::vector<Bytes> &certs) {
  Bytes out;
  for (const Bytes &c : certs) {
    out.push_back(uint8_t(c.size() >> 16));
    out.push_back(uint8_t(c.size() >> 8));
    out.push_back(uint8_t(c.size()));
    out.insert(out.end(), c.begin(), c.end());
  }
  return out;
}

}  // namespace ringtest

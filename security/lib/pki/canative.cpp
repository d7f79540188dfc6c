// The certificate-authority operations of the Java natives. Intermediate
// buffers are wiped before they are freed; the signing key is destroyed on
// every road.

#include "canative.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "camsg.h"
#include "certbuild.h"
#include "der.h"
#include "drivetable.h"
#include "keyring.h"
#include "pem.h"
#include "pemreq.h"
#include "pkcs1.h"
#include "pkcs8.h"
#include "stash.h"
#include "webdb.h"
#include "x509.h"
#include "x509trust.h"

namespace {

// Message numbers of the Java road.
constexpr int kMsgNoStashPassword = 86;
// The numbers in this block must match entries of kTexts, or the caller gets an empty error text.
// 88 and 106 share one built-in wording but tell the client road from the server road.
constexpr int kMsgWrongPassword = 87;
constexpr int kMsgNoSigningKey = 88;
constexpr int kMsgNoTbs = 89;
constexpr int kMsgNotSigned = 90;
constexpr int kMsgNotEncoded = 91;
constexpr int kMsgBadRequest = 92;
constexpr int kMsgCannotCreate = 101;
constexpr int kMsgUnreadableMessage = 103;
constexpr int kMsgBadFormat = 104;
constexpr int kMsgNotARequest = 105;
constexpr int kMsgNoServerKey = 106;
constexpr int kMsgNoKyr = 107;
constexpr int kMsgNoContentDomain = 108;
constexpr int kMsgBadCertificate = 109;
constexpr int kMsgRequestRefused = 110;
// The same meaning as 87 under another number; WriteCACert reports this one.
constexpr int kMsgRingWrongPassword = 14;

// Matched byte for byte by strstr, so another case or spacing in the request counts as a missing
// line.
constexpr char kContentDomain[] = "Content-Domain: RFC822";

// A heap buffer that is wiped and freed when the scope ends.
struct Secret {
  uint8_t *data = nullptr;
  // The wipe goes by this length, so it has to be set along with data. The struct has no copy
  // handling: a copy would free the same buffer twice, which is why it is passed by pointer or
  // reference.
  uint32_t len = 0;
  ~Secret() { S_Zfree(data, len); }
};

struct SecretText {
  char *text = nullptr;
  // The length is measured at the end of the scope, so the text must still be terminated then, and
  // the wipe reaches up to the first NUL.
  ~SecretText() { S_Zfree(text, text ? std::strlen(text) : 0); }
};

struct KeyHolder {
  PKCS1_KeyCell *key = nullptr;
  ~KeyHolder() {
    if (key != nullptr) PKCS1_DestroyKey(key);
  }
};

// Returns the failure code itself, so a caller can set the text and leave in a single return
// statement.
int failWith(const char **errorText, int message) {
  ca_set_error(errorText, message);
  return CANATIVE_FAILED;
}

// TBSCertificate and signature: 0, or the message of the failing step.
int issue(Secret *cert, PKCS1_KeyCell *key, const Secret &issuer, const Secret &validity,
          const uint8_t *subject, uint32_t subjectLen, const uint8_t *spki, uint32_t spkiLen) {
  Secret tbs;
  // The serial number is derived from the issuer's name and the current time; no counter is kept
  // here.
  uint32_t serial = S_NextSerial(issuer.data, issuer.len, std::time(nullptr));
  S_EncodeTBSCertificate(&tbs.data, &tbs.len, serial, issuer.data, issuer.len, validity.data, validity.len,
                         subject, subjectLen, spki, spkiLen);
  // The encoder's outcome is read from its output pointer: null means failure. The signing step
  // below is judged in the same way.
  if (tbs.data == nullptr) return kMsgNoTbs;
  S_SignCertificate(&cert->data, &cert->len, tbs.data, tbs.len, key);
  return cert->data == nullptr ? kMsgNotSigned : 0;
}

// The PEM MIC request read through a temporary file made with exclusive
// creation, removed again at once.
int readMicRequestText(const char *text, Secret *cert, SecretText *mic) {
  const char *tmpdir = std::getenv("TMPDIR");
  // With TMPDIR unset or empty the template is "/tmp/vldcareqXXXXXX". mkstemp overwrites the six
  // X's in place, so it needs the string's own writable buffer, and the unlink calls below then
  // see the real name.
  std::string name = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/vldcareqXXXXXX";
  int fd = ::mkstemp(name.data());  // O_EXCL, owner-only
  if (fd < 0) return kMsgCannotCreate;
  FILE *f = ::fdopen(fd, "w+b");
  // Until fdopen succeeds the descriptor belongs to this function and is closed by hand;
  // afterwards fclose closes it together with the stream.
  if (f == nullptr) {
    ::close(fd);
    ::unlink(name.c_str());
    return kMsgCannotCreate;
  }
  ::unlink(name.c_str());  // the open file stays readable; nothing is left behind
  size_t n = std::strlen(text);
  // The flush is part of the test because fwrite may only have filled the stream's buffer; a full
  // disk would otherwise show up later as a truncated request.
  bool written = std::fwrite(text, 1, n, f) == n && std::fflush(f) == 0;
  // Moves back to the start and also provides the repositioning that a stream needs between
  // writing and reading.
  std::rewind(f);
  uint32_t micLen = 0;
  int rc = written ? ReadPEMCertReq(&cert->data, &cert->len, &mic->text, &micLen, f) : -1;
  std::fclose(f);
  return rc == 0 ? 0 : kMsgUnreadableMessage;
}

struct ServerRequest {
  Secret subject, spki;
  SecretText mic;
};

int pkcs10Request(const char *text, ServerRequest *r) {
  Secret der;
  if (ExtractCertReq(&der.data, &der.len, text, nullptr) != 0) return kMsgRequestRefused;
  // Checks the signature with the key inside the request, which shows that the sender holds the
  // private key. This comes before the name and key are taken out for the new certificate.
  if (VerifyCertRequest(der.data, der.len) != 0) return kMsgRequestRefused;
  const uint8_t *subject, *spki;
  uint32_t subjectLen, spkiLen;
  if (ParseCertRequestInfo(der.data, der.len, &subject, &subjectLen, &spki, &spkiLen) != 0) return kMsgBadRequest;
  // subject and spki point into der, which is wiped and freed on return, so both are copied. The
  // lengths count the element headers and are therefore not zero, so null here means that memory
  // ran out.
  r->subject.data = static_cast<uint8_t *>(std::malloc(subjectLen));
  r->spki.data = static_cast<uint8_t *>(std::malloc(spkiLen));
  if (r->subject.data == nullptr || r->spki.data == nullptr) return kMsgBadRequest;
  std::memcpy(r->subject.data, subject, subjectLen);
  std::memcpy(r->spki.data, spki, spkiLen);
  // The lengths are set only once the bytes are in place; until then the destructors see a length
  // of 0.
  r->subject.len = subjectLen;
  r->spki.len = spkiLen;
  return 0;
}

int micRequest(const char *text, ServerRequest *r) {
  const char *domain = std::strstr(text, kContentDomain);
  if (domain == nullptr) return kMsgNoContentDomain;
  Secret cert;
  // Reading starts at the Content-Domain line, so any text in front of it is dropped.
  int msg = readMicRequestText(domain, &cert, &r->mic);
  if (msg != 0) return msg;
  X509_CertFields f;
  X509_RequestAllFields(&f);
  // Parsed for its form alone, so that a malformed certificate gets its own message; the fields
  // are freed unread.
  int rc = X509_ParseCert(cert.data, cert.len, &f);
  X509_FreeFields(&f);
  if (rc != 0) return kMsgBadCertificate;
  // The trusted roots of the key ring this call loaded, not of an earlier one.
  X509_RebuildRootTable(1);
  rc = X509_VerifyToReceive(cert.data, cert.len);
  // A self-signed certificate is the expected case here and is let through, because
  // CheckSelfSignedCert below verifies its signature with its own key.
  if (rc != 0 && rc != X509_SELF_SIGNED) return kMsgRequestRefused;
  KeyHolder key;
  // The subject comes back as a heap buffer that r->subject now owns, while the key lives only
  // until this function returns.
  key.key = CheckSelfSignedCert(cert.data, cert.len, &r->subject.data, &r->subject.len);
  if (key.key == nullptr) return kMsgBadRequest;
  // The key information is encoded anew from the parsed key rather than copied out of the
  // certificate.
  S_PublicKeyInfo(&r->spki.data, &r->spki.len, key.key);
  return r->spki.data == nullptr ? kMsgBadRequest : 0;
}

bool fileExists(const char *clientPath) {
  FILE *f = platFopen(clientPath, "rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

}  // namespace

std::string CA_ArmoredKeyFileName(const char *keyRing) {
  const char *env = std::getenv("ARMORKEYFILENAME");
  std::string name;
  if (env != nullptr && *env != '\0') {
    name = env;
  } else {
    const char *kyr = keyRing ? std::strstr(keyRing, ".kyr") : nullptr;
    if (kyr == nullptr) return {};
    name = keyRing;
    // For "ca.kyr" the match is at offset 2, so the three letters from offset 3 are replaced and
    // the name becomes "ca.pky". The length of the name does not change.
    name.replace(size_t(kyr - keyRing) + 1, 3, "pky");
  }
  // The limit also holds for a name from the environment: 255 characters pass, 256 give an empty
  // name, which MakeServerCert reports with the message for a missing .kyr.
  return name.size() <= CANATIVE_ARMOR_NAME_MAX ? name : std::string();
}

PKCS1_KeyCell *ReadArmoredSigningKey(const char *armorFile, uint8_t **issuer, uint32_t *issuerLen,
                                     const char *password) {
  *issuer = nullptr;
  *issuerLen = 0;
  FILE *f = platFopen(armorFile, "rb");
  if (f == nullptr) return nullptr;
  // One byte more than is read, so the terminator fits even after a full read of 8000. Anything
  // beyond that in the file is ignored.
  char buf[CANATIVE_ARMOR_READ_MAX + 1];
  size_t n = std::fread(buf, 1, CANATIVE_ARMOR_READ_MAX, f);
  std::fclose(f);
  buf[n] = '\0';
  char *cursor = buf, *block = nullptr;
  uint32_t remaining = uint32_t(n), blockLen = 0;
  PKCS1_KeyCell *key = nullptr;
  webdb_entry *entry = nullptr;
  // Asks the same of the entry as isSigningEntry does for a ring: a private key, a chain and the
  // root flag. The order matters, since entry may be looked at only after the dearmouring
  // succeeded.
  if (n > 0 && webdb_findarmorstring(&cursor, &remaining, &block, &blockLen) == 0 &&
      PK_chgpw_and_dearmor(&entry, block, password, password) == 0 &&
      entry->field[WEBDB_PRIVATE].len != 0 && entry->field[WEBDB_CHAIN].len != 0 &&
      (entry->flags & WEBDB_FLAG_ROOT) != 0) {
    const webdb_field &subject = entry->field[WEBDB_SUBJECT];
    *issuer = static_cast<uint8_t *>(std::malloc(subject.len ? subject.len : 1));
    if (*issuer != nullptr) {
      if (subject.len) std::memcpy(*issuer, subject.data, subject.len);
      *issuerLen = subject.len;
      key = PKCS8_DecodePrivateKey(entry->field[WEBDB_PRIVATE].data, entry->field[WEBDB_PRIVATE].len,
                                   password);
    }
  }
  // A null key is the single sign of failure, so the issuer is withdrawn with it and the caller
  // has nothing to free.
  if (key == nullptr) {
    std::free(*issuer);
    *issuer = nullptr;
    *issuerLen = 0;
  }
  if (entry != nullptr) webdb_freewebdb(entry);
  std::memset(buf, 0, sizeof buf);
  return key;
}

int MakeClientCert(char **out, uint32_t *outLen, const char *keyRing, const char *spkac,
                   uint32_t spkacLen, const CA_ClientRequest *names, const char *password,
                   const char **errorText) {
  *out = nullptr;
  *outLen = 0;
  CA_ClientFields fields = {};
  fields.commonName.text = names->commonName;
  fields.organization.text = names->organization;
  fields.unit.text = names->unit;
  fields.locality.text = names->locality;
  fields.state.text = names->state;
  fields.postalCode.text = names->postalCode;
  fields.country.text = names->country;
  Secret spki;
  // The fields are checked before the key ring is opened. The call also turns empty texts into
  // null and fills in the tags that nameFields takes over below.
  if (CheckClientCertFields(spkac, spkacLen, &spki.data, &spki.len, &fields, errorText) != 0)
    return CANATIVE_FAILED;

  SecretText stashed;
  if (password == nullptr) {
    stashed.text = webdb_recoverstash(keyRing);
    if (stashed.text == nullptr) return failWith(errorText, kMsgNoStashPassword);
    password = stashed.text;
  }
  // Read here first to tell a wrong password from other failures, since LoadSigningKey answers
  // both with null. Other read errors are left to that call, which reads the ring again.
  if (webdb_read(keyRing, password) == WEBDB_BAD_PASSWORD) return failWith(errorText, kMsgWrongPassword);
  KeyHolder key;
  Secret caCert, issuer;
  key.key = LoadSigningKey(keyRing, password, &caCert.data, &caCert.len, &issuer.data, &issuer.len, false);
  if (key.key == nullptr) return failWith(errorText, kMsgNoSigningKey);

  Secret validity, subject;
  S_EncodeValidity(&validity.data, &validity.len, std::time(nullptr), 0);
  S_NameField nameFields[S_NAME_FIELDS] = {};
  // This order fixes the order of the parts in the subject name. The loop dereferences every slot,
  // so S_NAME_FIELDS has to equal the number of pointers listed.
  const CA_ClientField *byOrder[S_NAME_FIELDS] = {&fields.country, &fields.state, &fields.locality,
                                                  &fields.organization, &fields.unit, &fields.commonName,
                                                  &fields.postalCode};
  for (int i = 0; i < S_NAME_FIELDS; i++) nameFields[i] = {byOrder[i]->text, byOrder[i]->tag};
  S_EncodeName(&subject.data, &subject.len, nameFields);
  if (validity.data == nullptr || subject.data == nullptr) return failWith(errorText, kMsgNoTbs);

  Secret cert;
  int msg = issue(&cert, key.key, issuer, validity, subject.data, subject.len, spki.data, spki.len);
  if (msg != 0) return failWith(errorText, msg);
  S_Base64Encode(out, cert.data, cert.len);
  if (*out == nullptr) return failWith(errorText, kMsgNotEncoded);
  *outLen = uint32_t(std::strlen(*out));
  return 0;
}

int MakeServerCert(char **out, uint32_t *outLen, const char *keyRing, const char *password,
                   const char *request, int, const char **errorText) {
  *out = nullptr;
  *outLen = 0;
  SecretText stashed;
  if (password == nullptr) {
    stashed.text = webdb_recoverstash(keyRing);
    password = stashed.text;
  }
  std::string armorFile = CA_ArmoredKeyFileName(keyRing);
  if (armorFile.empty()) return failWith(errorText, kMsgNoKyr);
  KeyHolder key;
  Secret caCert, issuer;
  // The armoured key file is tried first. A failure there, be it a missing file or an entry
  // without the root flag, is not reported but leads to the key ring itself.
  key.key = ReadArmoredSigningKey(armorFile.c_str(), &issuer.data, &issuer.len, password);
  if (key.key != nullptr) {
    // The request is still checked against this key ring's trusted roots.
    webdb_read(keyRing, password);
  } else {
    key.key = LoadSigningKey(keyRing, password, &caCert.data, &caCert.len, &issuer.data, &issuer.len, false);
    if (key.key == nullptr) return failWith(errorText, kMsgNoServerKey);
  }
  Secret validity;
  S_EncodeValidity(&validity.data, &validity.len, std::time(nullptr), 0);
  if (validity.data == nullptr) return failWith(errorText, kMsgNoTbs);

  const char *procType = nullptr;
  // The request is examined after the ring has been read, because micRequest builds its root table
  // from that ring.
  int kind = PEMType(request, &procType);
  ServerRequest r;
  int msg = kind == PEMTYPE_PKCS10 ? pkcs10Request(request, &r)
            : kind == PEMTYPE_MIC  ? micRequest(request, &r)
                                   : kMsgNotARequest;
  if (msg != 0) return failWith(errorText, msg);

  Secret cert;
  msg = issue(&cert, key.key, issuer, validity, r.subject.data, r.subject.len, r.spki.data, r.spki.len);
  if (msg != 0) return failWith(errorText, msg);
  if (kind == PEMTYPE_MIC)
    PEMReplyText(out, caCert.data, caCert.len, cert.data, cert.len, r.mic.text, procType);
  else
    PEMCertText(out, cert.data, cert.len);
  if (*out == nullptr) return failWith(errorText, kMsgNotEncoded);
  *outLen = uint32_t(std::strlen(*out));
  return 0;
}

int WriteCACert(const char *format, const char *password, const char *keyRing, const char *outputFile,
                const char **errorText) {
  KeyHolder key;
  Secret caCert, issuer;
  // The key itself is not used here; the call is made for the authority's certificate, and
  // KeyHolder destroys the key.
  key.key = LoadSigningKey(keyRing, password, &caCert.data, &caCert.len, &issuer.data, &issuer.len, false);
  if (key.key == nullptr) {
    // Tell a wrong password from other failures.
    unsigned rc = webdb_read(keyRing, password);
    return failWith(errorText, rc == WEBDB_BAD_PASSWORD ? kMsgRingWrongPassword : kMsgNoSigningKey);
  }
  FILE *f = platFopen(outputFile, "wb");
  if (f == nullptr) return failWith(errorText, kMsgCannotCreate);
  int rc = 0;
  if (format != nullptr && std::strcmp(format, "PKCS10") == 0) {
    char *text = nullptr;
    if (PEMCertText(&text, caCert.data, caCert.len) == nullptr ||
        std::fputs(text, f) < 0)
      rc = failWith(errorText, kMsgCannotCreate);
    std::free(text);
  } else if (format != nullptr && std::strcmp(format, "BINARY") == 0) {
    if (std::fwrite(caCert.data, 1, caCert.len, f) != caCert.len) rc = failWith(errorText, kMsgCannotCreate);
  } else {
    rc = failWith(errorText, kMsgBadFormat);
  }
  // Closing writes out what is still buffered, so a late write error appears here. An earlier
  // failure keeps its own text.
  if (std::fclose(f) != 0 && rc == 0) rc = failWith(errorText, kMsgCannotCreate);
  return rc;
}

bool CA_FileReadable(const char *clientPath) { return fileExists(clientPath); }

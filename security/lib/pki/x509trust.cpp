// Certificate trust and own credentials. The trusted-root table is an
// immutable snapshot: a rebuild makes a new one and swaps it in under a
// small lock, and a verification keeps the snapshot it started with alive,
// so no key is destroyed while another thread checks a signature with it.

#include "x509trust.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "certbuild.h"
#include "pkcs1.h"
#include "pkcs8.h"
#include "secport.h"
#include "stash.h"
#include "webdb.h"
#include "x509.h"
#include "x509name.h"
#include "x509nc.h"

namespace {

using Bytes = std::string;

Bytes bytesOf(const uint8_t *p, uint32_t n) { return Bytes(reinterpret_cast<const char *>(p), n); }
Bytes bytesOf(const X509_Field &f) {
  return f.data ? bytesOf(f.data, uint32_t(f.length)) : Bytes();
}

PKCS1_KeyCell *keyFromInfo(const uint8_t *spki, uint32_t len) {
  const uint8_t *mod = nullptr, *exp = nullptr;
  uint32_t modLen = 0, expLen = 0;
  if (X509_DecodePublicKeyInfo(spki, len, &mod, &modLen, &exp, &expLen) != 0) return nullptr;
  return PKCS1_MakePublicKey(mod, modLen, exp, expLen);
}

struct RootSlot {
  Bytes subject;
  Bytes publicKeyInfo;
  PKCS1_KeyCell *key;
  // The pathLenConstraint of the root's own certificate when the ring holds
  // it (-1: none, or only the key is held).
  int32_t pathLen;
  // The nameConstraints value of that certificate (empty: none).
  Bytes nameConstraints;
};

struct RootTable {
  std::vector<RootSlot> slots;
  RootTable() = default;
  RootTable(const RootTable &) = delete;
  RootTable &operator=(const RootTable &) = delete;
  ~RootTable() {
    for (RootSlot &s : slots) PKCS1_DestroyKey(s.key);
  }
  const RootSlot *byIssuer(const Bytes &issuer) const {
    for (const RootSlot &s : slots)
      if (s.subject == issuer) return &s;
    return nullptr;
  }
};

std::mutex tableLock;
std::shared_ptr<const RootTable> table;  // NULL: never built

const X509_ConnectionOps *connectionOps = nullptr;

std::shared_ptr<const RootTable> currentTable() {
  {
    std::lock_guard<std::mutex> hold(tableLock);
    if (table) return table;
  }
  X509_RebuildRootTable(1);
  std::lock_guard<std::mutex> hold(tableLock);
  return table;
}

int sideOf(void *connection) {
  return connection && connectionOps ? connectionOps->side(connection) : X509_SIDE_CLIENT;
}

// The parts of a certificate verification reads. rc is X509_MALFORMED
// also when the extensions cannot be read.
struct Parsed {
  X509_CertFields f{};
  X509_Constraints rules{};
  int rc;
  Parsed(const uint8_t *cert, uint32_t len) {
    f.tbs.length = f.issuer.length = f.subject.length = f.publicKeyInfo.length = -1;
    f.signatureAlg.length = f.signature.length = -1;
    rc = X509_ParseCert(cert, len, &f);
    if (rc == X509_OK) rc = X509_ReadConstraints(f.tbs.data, uint32_t(f.tbs.length), &rules);
  }
  ~Parsed() { X509_FreeFields(&f); }
  Parsed(const Parsed &) = delete;
  Parsed &operator=(const Parsed &) = delete;
};

// Outcome of one step: the code, and whether it ends at a trusted root.
struct Verdict {
  int code;
  bool anchored;
};

// The certificates of the path below an authority, from the end entity up;
// only those an authority's name constraints apply to (a self-issued
// authority is left out, the end entity never).
using Below = std::vector<const Parsed *>;

Verdict verifyAt(void *connection, const uint8_t *cert, uint32_t certLen, bool follows,
                 uint32_t followingLen, const RootTable &roots, int depth, const Below &below);

// Whether every certificate below an authority keeps to the authority's
// name constraints (none: they all do). A constraint the check does not
// process refuses the path like a name outside it.
bool keepsNames(const uint8_t *constraints, uint32_t len, const Below &below) {
  if (constraints == nullptr) return true;
  for (const Parsed *c : below)
    if (X509_CheckNameConstraints(constraints, len, c->f.subject.data, uint32_t(c->f.subject.length),
                                  c->rules.altNames, c->rules.altNamesLen) != X509_NC_WITHIN)
      return false;
  return true;
}
bool keepsNames(const Bytes &constraints, const Below &below) {
  return constraints.empty() ||
         keepsNames(reinterpret_cast<const uint8_t *>(constraints.data()), uint32_t(constraints.size()), below);
}

// The intermediate after a certificate in an SSL 3.0 list: a 3-byte length
// and a certificate that begins with a SEQUENCE, within the bytes given.
bool nextInList(const uint8_t *after, uint32_t avail, const uint8_t **next, uint32_t *nextLen) {
  if (avail < 3) return false;
  uint32_t len = (uint32_t(after[0]) << 16) | (uint32_t(after[1]) << 8) | after[2];
  if (len == 0 || len > avail - 3 || after[3] != 0x30) return false;
  *next = after + 3;
  *nextLen = len;
  return true;
}

// Whether a certificate may sign others: an authority by its extensions, or
// one without extensions that is itself a trusted root of the ring (same
// subject, same key). An end entity never signs, whatever chains it.
bool maySign(const Parsed &p, const RootTable &roots) {
  switch (p.rules.kind) {
  case X509_AUTHORITY:
    return true;
  case X509_NO_EXTENSIONS: {
    const RootSlot *slot = roots.byIssuer(bytesOf(p.f.subject));
    return slot != nullptr && slot->publicKeyInfo == bytesOf(p.f.publicKeyInfo);
  }
  default:
    return false;
  }
}

// Whether an authority with that path length limit may sign at depth: the
// certificate it signs stands depth steps above the end entity, so depth
// authorities lie between the two (the end entity is depth 0).
bool withinPathLength(int32_t pathLen, int depth) { return pathLen < 0 || depth <= pathLen; }

// A key for the certificate's issuer from the intermediate that follows it,
// only when that intermediate may sign, its path length limit allows the
// authorities below it, it itself verifies up to a trusted root, and the
// certificates below it keep to its name constraints.
PKCS1_KeyCell *keyFromIntermediate(void *connection, const uint8_t *cert, uint32_t certLen,
                                   uint32_t followingLen, const Bytes &issuer,
                                   const RootTable &roots, int depth, const Below &below) {
  const uint8_t *next = nullptr;
  uint32_t nextLen = 0;
  if (depth >= X509_CHAIN_DEPTH_MAX || !nextInList(cert + certLen, followingLen, &next, &nextLen))
    return nullptr;
  Parsed p(next, nextLen);
  if (p.rc != X509_OK || bytesOf(p.f.subject) != issuer || !maySign(p, roots) ||
      !withinPathLength(p.rules.pathLen, depth))
    return nullptr;
  Verdict v = verifyAt(connection, next, nextLen, true, followingLen - 3 - nextLen, roots, depth + 1, below);
  // Its constraints are read once it is known to come from a trusted root.
  if (!v.anchored || !keepsNames(p.rules.nameConstraints, p.rules.nameConstraintsLen, below)) return nullptr;
  return keyFromInfo(p.f.publicKeyInfo.data, uint32_t(p.f.publicKeyInfo.length));
}

Verdict verifyAt(void *connection, const uint8_t *cert, uint32_t certLen, bool follows,
                 uint32_t followingLen, const RootTable &roots, int depth, const Below &below) {
  Parsed p(cert, certLen);
  if (p.rc != X509_OK) return {X509_MALFORMED, false};
  // A critical extension this check does not read may restrict what the
  // certificate is good for in a way nothing here would enforce.
  if (p.rules.unprocessedCritical) return {X509_NOT_TRUSTED, false};
  Bytes issuer = bytesOf(p.f.issuer), subject = bytesOf(p.f.subject);
  bool selfSigned = issuer == subject;
  Below path = below;
  if (depth == 0 || !selfSigned) path.push_back(&p);
  bool chained = false;
  PKCS1_KeyCell *owned = nullptr;  // a key made here, destroyed here
  PKCS1_KeyCell *key = nullptr;
  if (selfSigned) {
    // Trusted only as the very root: same subject and same key.
    const RootSlot *slot = roots.byIssuer(subject);
    if (slot != nullptr && slot->publicKeyInfo == bytesOf(p.f.publicKeyInfo)) key = slot->key;
    else return {X509_NOT_TRUSTED, false};
  } else if (const RootSlot *slot = roots.byIssuer(issuer)) {
    if (!withinPathLength(slot->pathLen, depth) || !keepsNames(slot->nameConstraints, path))
      return {X509_NOT_TRUSTED, false};
    key = slot->key;
  } else if (follows) {
    key = owned = keyFromIntermediate(connection, cert, certLen, followingLen, issuer, roots, depth, path);
    chained = key != nullptr;
  }
  // Without a key a lone certificate on a server connection gives -23; one
  // whose following certificates could not vouch for it is not trusted on
  // either side: the engine reads -23 on a list as "vouched for by the next".
  if (key == nullptr)
    return {sideOf(connection) == X509_SIDE_SERVER && !follows ? X509_ISSUER_NOT_ROOT : X509_NOT_TRUSTED,
            false};
  int kind = X509_SignatureKind(p.f.signatureAlg.data, uint32_t(p.f.signatureAlg.length));
  int sig = kind < 0 ? X509_MALFORMED
                     : PKCS1_Verify(kind, p.f.tbs.data, uint32_t(p.f.tbs.length), p.f.signature.data,
                                    uint32_t(p.f.signature.length), key);
  PKCS1_DestroyKey(owned);
  if (kind < 0) return {X509_MALFORMED, false};
  if (sig != 0) return {X509_NOT_TRUSTED, false};
  if (X509_CheckValidity(cert, certLen) != 0) return {X509_EXPIRED, false};
  if (!follows) {
    PKCS1_KeyCell *peer = keyFromInfo(p.f.publicKeyInfo.data, uint32_t(p.f.publicKeyInfo.length));
    if (peer == nullptr) return {X509_MALFORMED, false};
    if (connection != nullptr && connectionOps != nullptr) connectionOps->setPeerKey(connection, peer);
    else PKCS1_DestroyKey(peer);
  }
  return {selfSigned ? X509_SELF_SIGNED : chained ? X509_ISSUER_NOT_ROOT : X509_OK, true};
}

void installOwn(void *connection, uint8_t *cert, uint32_t certLen, PKCS1_KeyCell *key) {
  if (connection != nullptr && connectionOps != nullptr)
    connectionOps->setOwn(connection, sideOf(connection), cert, certLen, key);
  else {
    std::free(cert);
    PKCS1_DestroyKey(key);
  }
}

// The entry whose own credentials are loaded: by subject for a label text,
// else the default entry.
webdb_entry *ownEntry(const char *label) {
  if (label == nullptr || *label == '\0') return webdb_defaultentry();
  uint8_t *name = nullptr;
  uint32_t nameLen = 0;
  if (X509_1485ToDER(&name, &nameLen, label) != 0) return nullptr;
  webdb_entry *e = webdb_findbysubject(name, nameLen);
  std::free(name);
  return e;
}

// The check of one request field: its string type, or 0 when refused.
struct FieldRule {
  uint32_t minLen, maxLen;
  int allowance;
};
constexpr FieldRule kRequestRules[S_NAME_FIELDS] = {
    {2, 2, 0}, {3, 128, S_ALLOW_T61}, {1, 128, S_ALLOW_T61}, {1, 64, S_ALLOW_T61},
    {1, 64, S_ALLOW_T61}, {1, 64, S_ALLOW_T61}, {1, 64, S_ALLOW_T61}};

constexpr char kRequestText[] = "This is an RFC-1424 CSR.\n";

// The BER layout of the PKCS #7 wrapper around one certificate.
constexpr uint8_t kPkcs7Head[] = {
    0x30, 0x80, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02,  // signedData
    0xA0, 0x80, 0x30, 0x80, 0x02, 0x01, 0x01, 0x31, 0x00,                         // version 1, no digests
    0x30, 0x80, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01,  // data
    0x00, 0x00, 0xA0, 0x80};                                                      // certificates [0]
constexpr uint8_t kPkcs7Tail[] = {0x00, 0x00, 0x31, 0x80, 0x00, 0x00, 0x00, 0x00,
                                  0x00, 0x00, 0x00, 0x00};
static_assert(sizeof kPkcs7Head == 39 && sizeof kPkcs7Tail == 12, "PKCS #7 wrapper layout");

// The path length limit and name constraints of a root entry's own
// certificate: the first certificate of its chain when that one carries
// the entry's key. No limit and no constraints when the ring holds only the
// key, or the certificate sets none.
void ownRules(const webdb_entry *e, RootSlot *slot) {
  webdb_certref *certs = webdb_listcerts(e);
  slot->pathLen = -1;
  if (certs != nullptr && certs[0].cert != nullptr) {
    Parsed p(certs[0].cert, certs[0].len);
    const webdb_field &pub = e->field[WEBDB_PUBLIC];
    if (p.rc == X509_OK && bytesOf(p.f.publicKeyInfo) == bytesOf(pub.data, pub.len)) {
      slot->pathLen = p.rules.pathLen;
      if (p.rules.nameConstraints != nullptr)
        slot->nameConstraints = bytesOf(p.rules.nameConstraints, p.rules.nameConstraintsLen);
    }
  }
  std::free(certs);
}

}  // namespace

void X509_SetConnectionOps(const X509_ConnectionOps *ops) { connectionOps = ops; }

int X509_RebuildRootTable(int flag) {
  if (flag == 0) Get_Hard_ROOTs();
  auto fresh = std::make_shared<RootTable>();
  webdb_node *cursor = nullptr;
  do {
    webdb_entry *e = webdb_getnext(&cursor);
    if (e == nullptr) break;
    if ((e->flags & WEBDB_FLAG_ROOT) != 0 && fresh->slots.size() < X509_ROOT_SLOTS) {
      const webdb_field &pub = e->field[WEBDB_PUBLIC];
      PKCS1_KeyCell *key = pub.len ? keyFromInfo(pub.data, pub.len) : nullptr;
      if (key != nullptr) {
        fresh->slots.push_back({bytesOf(e->field[WEBDB_SUBJECT].data, e->field[WEBDB_SUBJECT].len),
                                bytesOf(pub.data, pub.len), key, -1, Bytes()});
        ownRules(e, &fresh->slots.back());
      }
    }
    webdb_freewebdb(e);
  } while (cursor != nullptr);
  std::lock_guard<std::mutex> hold(tableLock);
  table = std::move(fresh);
  return 0;
}

PKCS1_KeyCell *X509_FindRootKey(const uint8_t *tbs, uint32_t len) {
  X509_CertFields f{};
  f.issuer.length = -1;
  PKCS1_KeyCell *key = nullptr;
  if (X509_ParseCertBody(tbs, len, &f) == X509_OK) {
    auto roots = currentTable();
    if (const RootSlot *slot = roots->byIssuer(bytesOf(f.issuer)))
      key = keyFromInfo(reinterpret_cast<const uint8_t *>(slot->publicKeyInfo.data()),
                        uint32_t(slot->publicKeyInfo.size()));
  }
  X509_FreeFields(&f);
  return key;
}

void X509_ListRootSubjects(uint8_t **out, uint32_t *outLen) {
  *out = nullptr;
  *outLen = 0;
  auto roots = currentTable();
  Bytes list;
  for (const RootSlot &s : roots->slots) {
    list += char(s.subject.size() >> 8);
    list += char(s.subject.size() & 0xFF);
    list += s.subject;
  }
  if (list.empty()) return;
  *out = static_cast<uint8_t *>(std::malloc(list.size()));
  if (*out == nullptr) return;
  std::memcpy(*out, list.data(), list.size());
  *outLen = uint32_t(list.size());
}

int X509_VerifyCertificate(void *connection, const uint8_t *cert, uint32_t certLen,
                           int intermediateFollows, uint32_t followingLen) {
  if (cert == nullptr) return sec_return_error(X509_MALFORMED);
  auto roots = currentTable();
  Verdict v = verifyAt(connection, cert, certLen, intermediateFollows != 0, followingLen, *roots, 0, Below());
  return v.code == X509_OK ? 0 : sec_return_error(v.code);
}

int X509_VerifyToReceive(const uint8_t *cert, uint32_t certLen) {
  int rc = X509_VerifyCertificate(nullptr, cert, certLen, 0);
  if (rc != X509_NOT_TRUSTED) return rc;
  Parsed p(cert, certLen);
  if (p.rc != X509_OK || bytesOf(p.f.issuer) != bytesOf(p.f.subject) || p.rules.unprocessedCritical)
    return rc;
  // Self-signed and not a trusted root: the signature must verify with the
  // certificate's own key, which is all a self-signed certificate proves.
  PKCS1_KeyCell *own = keyFromInfo(p.f.publicKeyInfo.data, uint32_t(p.f.publicKeyInfo.length));
  if (own == nullptr) return sec_return_error(X509_MALFORMED);
  int kind = X509_SignatureKind(p.f.signatureAlg.data, uint32_t(p.f.signatureAlg.length));
  int sig = kind < 0 ? -1
                     : PKCS1_Verify(kind, p.f.tbs.data, uint32_t(p.f.tbs.length), p.f.signature.data,
                                    uint32_t(p.f.signature.length), own);
  PKCS1_DestroyKey(own);
  if (kind < 0) return sec_return_error(X509_MALFORMED);
  if (sig != 0) return sec_return_error(X509_NOT_TRUSTED);
  if (X509_CheckValidity(cert, certLen) != 0) return sec_return_error(X509_EXPIRED);
  return sec_return_error(X509_SELF_SIGNED);
}

int X509_LoadOwnCertAndKey(int mode, const char *password, const char *label, void *connection) {
  bool named = mode == 1 && label != nullptr;
  webdb_entry *e = mode == 1 ? ownEntry(label) : nullptr;
  int rc = 0;
  if (e != nullptr) {
    PKCS1_KeyCell *key = PKCS8_DecodePrivateKey(e->field[WEBDB_PRIVATE].data, e->field[WEBDB_PRIVATE].len,
                                                password);
    webdb_certref *certs = key ? webdb_listcerts(e) : nullptr;
    uint8_t *cert = nullptr;
    uint32_t certLen = 0;
    if (key == nullptr) rc = int(WEBDB_BAD_PASSWORD);
    else if (certs == nullptr || certs[0].cert == nullptr ||
             (cert = static_cast<uint8_t *>(std::malloc(certs[0].len))) == nullptr)
      rc = int(WEBDB_NO_MEMORY);
    if (rc == 0) {
      certLen = certs[0].len;
      std::memcpy(cert, certs[0].cert, certLen);
      rc = X509_CheckValidity(cert, certLen);
      installOwn(connection, cert, certLen, key);
    } else {
      PKCS1_DestroyKey(key);
      installOwn(connection, nullptr, 0, nullptr);
      if (named) rc = X509_NO_OWN_ENTRY;
    }
    std::free(certs);
    webdb_freewebdb(e);
  } else {
    installOwn(connection, nullptr, 0, nullptr);
    rc = named ? X509_NO_OWN_ENTRY : 0;
  }
  if (connection == nullptr) X509_RebuildRootTable(mode);
  return rc == 0 ? 0 : sec_return_error(rc);
}

char *Armored_PKCS7_Certs(const uint8_t *cert, uint32_t len) {
  if (cert == nullptr) return nullptr;
  Bytes ber = bytesOf(kPkcs7Head, sizeof kPkcs7Head) + bytesOf(cert, len) +
              bytesOf(kPkcs7Tail, sizeof kPkcs7Tail);
  char *text = nullptr;
  uint32_t textLen = 0;
  armor_base64(&text, &textLen, reinterpret_cast<const uint8_t *>(ber.data()), uint32_t(ber.size()), 1);
  return text;
}

int Compose_RFC_Cert_Req(const char *country, const char *state, const char *locality,
                         const char *organization, const char *unit, const char *commonName,
                         const char *zipCode, uint8_t **subject, uint32_t *subjectLen,
                         PKCS1_KeyCell *privateKey, uint8_t **request, uint32_t *requestLen,
                         char **text, uint32_t *textLen) {
  *subject = *request = nullptr;
  *subjectLen = *requestLen = 0;
  *text = nullptr;
  *textLen = 0;
  const char *given[S_NAME_FIELDS] = {country, state, locality, organization, unit, commonName, zipCode};
  S_NameField fields[S_NAME_FIELDS] = {};
  for (int i = 0; i < S_NAME_FIELDS; ++i) {
    if (given[i] == nullptr || *given[i] == '\0') continue;
    const FieldRule &r = kRequestRules[i];
    int tag = S_CheckDNString(given[i], S_NAME_LABEL[i], r.allowance, r.minLen, r.maxLen);
    if (tag == 0) return sec_return_error(X509_REQUEST_REFUSED);
    fields[i] = {given[i], tag};
  }
  if (fields[S_NAME_COUNTRY].text == nullptr ||
      (fields[S_NAME_COMMON].text == nullptr && fields[S_NAME_ORGANIZATION].text == nullptr))
    return sec_return_error(X509_REQUEST_REFUSED);

  time_t now = std::time(nullptr);
  uint8_t *validity = nullptr, *name = nullptr, *spki = nullptr, *tbs = nullptr;
  uint32_t validityLen = 0, nameLen = 0, spkiLen = 0, tbsLen = 0;
  S_EncodeValidity(&validity, &validityLen, now, 0);
  S_EncodeName(&name, &nameLen, fields);
  S_PublicKeyInfoFromPrivate(&spki, &spkiLen, privateKey);
  if (validity && name && spki)
    S_EncodeTBSCertificate(&tbs, &tbsLen, S_NextSerial(name, nameLen, now), name, nameLen, validity,
                           validityLen, name, nameLen, spki, spkiLen);
  if (tbs != nullptr) S_SignCertificate(request, requestLen, tbs, tbsLen, privateKey);
  std::free(validity);
  std::free(spki);
  std::free(tbs);
  *text = static_cast<char *>(std::malloc(sizeof kRequestText));
  if (*request == nullptr || *text == nullptr) {
    std::free(name);
    std::free(*request);
    std::free(*text);
    *request = nullptr;
    *requestLen = 0;
    *text = nullptr;
    return sec_return_error(X509_REQUEST_REFUSED);
  }
  std::memcpy(*text, kRequestText, sizeof kRequestText);
  *textLen = uint32_t(sizeof kRequestText - 1);
  *subject = name;
  *subjectLen = nameLen;
  return 0;
}

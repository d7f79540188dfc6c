// X.509 certificates: field extraction (copies the caller asks for),
// issuer/subject summaries, the validity check, SubjectPublicKeyInfo in both
// directions, signature checks against an issuer key and the CertInfo texts
// of a peer certificate. Keeps no state; every copied field belongs to the
// caller, and nothing outside the certificate's bytes is ever read.
#include "x509.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "der.h"
#include "pem.h"
#include "pkcs1.h"

namespace {

// DER of the AlgorithmIdentifiers recognised in certificates (NULL
// parameters included).
constexpr uint8_t kMd2WithRsa[] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                   0xF7, 0x0D, 0x01, 0x01, 0x02, 0x05, 0x00};
constexpr uint8_t kMd5WithRsa[] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                   0xF7, 0x0D, 0x01, 0x01, 0x04, 0x05, 0x00};
constexpr uint8_t kSha1WithRsa[] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                    0xF7, 0x0D, 0x01, 0x01, 0x05, 0x05, 0x00};
// rsaEncryption 1.2.840.113549.1.1.1 with NULL parameters.
constexpr uint8_t kRsaEncryptionAlgId[] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                           0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};

constexpr uint8_t kTagVersion = 0xA0;  // [0] EXPLICIT version, and the trailing optional entries

// The OIDs of the 2.5.4.x attributes CertInfo shows.
constexpr uint8_t kOidCN[] = {0x55, 0x04, 0x03};
constexpr uint8_t kOidC[] = {0x55, 0x04, 0x06};
constexpr uint8_t kOidL[] = {0x55, 0x04, 0x07};
constexpr uint8_t kOidST[] = {0x55, 0x04, 0x08};
constexpr uint8_t kOidO[] = {0x55, 0x04, 0x0A};
constexpr uint8_t kOidOU[] = {0x55, 0x04, 0x0B};

// Outer certificate template.
enum { kCertTbs, kCertAlg, kCertSig, kCertCount };
// TBSCertificate template.
enum {
  // The enumerators index the template array in parseBody, so their order must stay the order of
  // its initialisers, which is the order of the elements in the certificate.
  kTbsVersion, kTbsSerial, kTbsAlg, kTbsIssuer, kTbsValidity, kTbsSubject, kTbsSpki,
  kTbsTrail1, kTbsTrail2, kTbsTrail3, kTbsCount
};

// Copies bytes into the field when the caller asked for it. false only when
// memory ran out.
bool copyField(X509_Field *f, const uint8_t *data, uint32_t len) {
  // On entry length is a request flag: 0 means the caller does not want this field and leaves it
  // untouched, while any other value, normally -1, asks for a copy.
  if (f->length == 0) return true;
  if (data == nullptr) {
    // An absent element ends as NULL with length -1, which keeps it apart from a present but empty
    // one: that gets a non-null buffer and length 0.
    f->data = nullptr;
    f->length = -1;
    return true;
  }
  // malloc(0) may return NULL, which would look like running out of memory, so an empty element
  // still gets one byte.
  uint8_t *copy = static_cast<uint8_t *>(std::malloc(len ? len : 1));
  if (copy == nullptr) return false;
  if (len) std::memcpy(copy, data, len);
  f->data = copy;
  f->length = int32_t(len);
  return true;
}

// Leaves the length alone, unlike X509_FreeFields, so after a failed parse the data pointer and
// not the length tells that nothing is held.
void freeField(X509_Field *f) {
  std::free(f->data);
  f->data = nullptr;
}

// A trailing optional entry: content bytes, or absent.
bool copyTrailing(X509_Field *f, const DER_TemplateEntry &e, bool *malformed) {
  if (e.element == nullptr) return copyField(f, nullptr, 0);
  const uint8_t *c;
  uint32_t cl;
  // The return value is reserved for memory failure, so an unreadable element is reported through
  // the flag and the caller has to test both.
  if (!BER_ElementContent(e.element, e.length, &c, &cl)) {
    *malformed = true;
    return true;
  }
  return copyField(f, c, cl);
}

// Splits a TBSCertificate by template and copies the requested elements. Version, serial and the
// trailing entries are stored as bare content, while the names, validity, algorithm and key info
// keep their tag and length so that they can be decoded again later.
int parseBody(const uint8_t *tbs, uint32_t len, X509_CertFields *f) {
  DER_TemplateEntry t[kTbsCount] = {
      {DER_OPTIONAL | kTagVersion, nullptr, 0}, {DER_TAG_INTEGER, nullptr, 0},
      {DER_TAG_SEQUENCE, nullptr, 0},           {DER_TAG_SEQUENCE, nullptr, 0},
      {DER_TAG_SEQUENCE, nullptr, 0},           {DER_TAG_SEQUENCE, nullptr, 0},
      {DER_TAG_SEQUENCE, nullptr, 0},           {DER_OPTIONAL | kTagVersion, nullptr, 0},
      {DER_OPTIONAL | kTagVersion, nullptr, 0}, {DER_OPTIONAL | kTagVersion, nullptr, 0},
  };
  if (DER_DecodeSequence(t, kTbsCount, 0, tbs, len) != 0) return X509_MALFORMED;

  // Stays NULL when the certificate has no version element, so a requested version then comes back
  // as absent (length -1) and not as a default number.
  const uint8_t *version = nullptr;
  uint32_t versionLen = 0;
  if (t[kTbsVersion].element != nullptr) {
    const uint8_t *inner;
    uint32_t innerLen;
    // The version is wrapped twice: A0 03 02 01 02 opens to 02 01 02, an INTEGER, and opening that
    // leaves the single byte 02. At least two inner bytes are required before the tag is looked
    // at.
    if (!BER_ElementContent(t[kTbsVersion].element, t[kTbsVersion].length, &inner, &innerLen) ||
        innerLen < 2 || inner[0] != DER_TAG_INTEGER ||
        !BER_ElementContent(inner, innerLen, &version, &versionLen))
      return X509_MALFORMED;
  }
  const uint8_t *serial;
  uint32_t serialLen;
  if (!BER_ElementContent(t[kTbsSerial].element, t[kTbsSerial].length, &serial, &serialLen))
    return X509_MALFORMED;

  bool malformed = false;
  // The chain stops at the first failed allocation, but a malformed trailing entry does not stop
  // it; that is why the flag is checked separately below.
  bool ok = copyField(&f->version, version, versionLen) &&
            copyField(&f->serial, serial, serialLen) &&
            copyField(&f->tbsSignatureAlg, t[kTbsAlg].element, t[kTbsAlg].length) &&
            copyField(&f->issuer, t[kTbsIssuer].element, t[kTbsIssuer].length) &&
            copyField(&f->validity, t[kTbsValidity].element, t[kTbsValidity].length) &&
            copyField(&f->subject, t[kTbsSubject].element, t[kTbsSubject].length) &&
            copyField(&f->publicKeyInfo, t[kTbsSpki].element, t[kTbsSpki].length) &&
            copyTrailing(&f->trailing1, t[kTbsTrail1], &malformed) &&
            copyTrailing(&f->trailing2, t[kTbsTrail2], &malformed) &&
            copyTrailing(&f->trailing3, t[kTbsTrail3], &malformed);
  if (!ok || malformed) {
    // Every body field is freed here whether it was requested or not, so the caller must pass data
    // pointers that are NULL (or own heap memory) on entry. An uninitialised field set would break
    // this.
    X509_Field *body[] = {&f->version,  &f->serial,  &f->tbsSignatureAlg, &f->issuer,
                          &f->validity, &f->subject, &f->publicKeyInfo,   &f->trailing1,
                          &f->trailing2, &f->trailing3};
    for (X509_Field *b : body) freeField(b);
    // Running out of memory takes precedence when both conditions hold.
    return ok ? X509_MALFORMED : X509_NO_MEMORY;
  }
  return X509_OK;
}

char *heapText(const std::string &s) {
  char *t = static_cast<char *>(std::malloc(s.size() + 1));
  if (t) std::memcpy(t, s.c_str(), s.size() + 1);
  return t;
}

// Copies counted bytes and adds a NUL. Its one caller, timeText, has already checked that the
// bytes are digits followed by Z, so the text has no NUL inside it.
char *heapBytesText(const uint8_t *data, uint32_t len) {
  char *t = static_cast<char *>(std::malloc(size_t(len) + 1));
  if (t == nullptr) return nullptr;
  if (len) std::memcpy(t, data, len);
  t[len] = '\0';
  return t;
}

// Reads exactly n bytes without a bound of its own, so the caller must have checked the length
// first. The value is written only when all of them are digits; with at most four digits it cannot
// overflow.
bool digits(const uint8_t *p, int n, int *value) {
  int v = 0;
  for (int k = 0; k < n; k++) {
    if (p[k] < '0' || p[k] > '9') return false;
    v = v * 10 + (p[k] - '0');
  }
  *value = v;
  return true;
}

// A UTCTime or GeneralizedTime in Z form, with or without seconds, as the
// sortable text YYYYMMDDhhmmss. UTCTime years 50 to 99 are 19xx and 00 to 49
// are 20xx, as X.509 reads them; later years need the GeneralizedTime form.
bool normaliseTime(uint8_t tag, const uint8_t *t, uint32_t len, char out[15]) {
  int yearDigits;
  if (tag == DER_TAG_UTCTIME)
    yearDigits = 2;
  else if (tag == DER_TAG_GENTIME)
    yearDigits = 4;
  else
    return false;
  // The shortest form is base plus the Z, and seconds add two. A UTCTime is thus 11 or 13 bytes
  // long and a GeneralizedTime 13 or 15, which also refuses fractions and numeric zone offsets.
  uint32_t base = uint32_t(yearDigits) + 8;  // year, month, day, hour, minute
  if (len != base + 1 && len != base + 3) return false;
  if (t[len - 1] != 'Z') return false;
  int year, month, day, hour, minute, second = 0;
  const uint8_t *p = t + yearDigits;
  if (!digits(t, yearDigits, &year) || !digits(p, 2, &month) || !digits(p + 2, 2, &day) ||
      !digits(p + 4, 2, &hour) || !digits(p + 6, 2, &minute))
    return false;
  // Without seconds the initial 0 stands, so 2501011200Z and 250101120000Z both give
  // 20250101120000.
  if (len == base + 3 && !digits(p + 8, 2, &second)) return false;
  // For example 49 becomes 2049 and 50 becomes 1950.
  if (yearDigits == 2) year += year >= 50 ? 1900 : 2000;
  // A second of 60 is let through so that a leap second can be expressed.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
    return false;
  // Every field is range-checked above; the modulo only tells the compiler
  // that the text fits its 15 bytes.
  std::snprintf(out, 15, "%04u%02u%02u%02u%02u%02u", unsigned(year) % 10000u,
                unsigned(month) % 100u, unsigned(day) % 100u, unsigned(hour) % 100u,
                unsigned(minute) % 100u, unsigned(second) % 100u);
  return true;
}

// The two times of a Validity SEQUENCE: tag, content and length of each.
bool splitValidity(const uint8_t *validity, uint32_t len, DER_TemplateEntry times[2]) {
  // Any tag is accepted here because each time may use either form independently; normaliseTime
  // later refuses tags that are not times.
  times[0] = {DER_ANY_TAG, nullptr, 0};
  times[1] = {DER_ANY_TAG, nullptr, 0};
  return DER_DecodeSequence(times, 2, 0, validity, len) == 0;
}

// Returns false only for an unreadable time. When memory runs out it returns true with a NULL
// text, which is how readTimes tells the two failures apart.
bool timeText(const DER_TemplateEntry &e, char **text, char norm[15]) {
  const uint8_t *c;
  uint32_t cl;
  if (!BER_ElementContent(e.element, e.length, &c, &cl) ||
      !normaliseTime(e.element[0], c, cl, norm))
    return false;
  *text = heapBytesText(c, cl);
  return true;
}

// Reads the two times of a certificate's Validity field: their texts as the
// certificate holds them (new heap copies, when asked for) and their sortable
// forms. X509_OK, X509_MALFORMED or X509_NO_MEMORY.
int readTimes(const X509_Field &validity, char before[15], char after[15], char **beforeText,
              char **afterText) {
  int rc = X509_OK;
  DER_TemplateEntry times[2];
  char *t1 = nullptr, *t2 = nullptr;
  // The second time is reached only if the first is readable, so t1 may already hold a copy when
  // the result is malformed; the else branch below releases it.
  if (!splitValidity(validity.data, uint32_t(validity.length), times) ||
      !timeText(times[0], &t1, before) || !timeText(times[1], &t2, after))
    rc = X509_MALFORMED;
  else if (t1 == nullptr || t2 == nullptr)
    rc = X509_NO_MEMORY;
  // The texts change owner only when both pointers were given. X509_CheckValidityAt passes none
  // and uses just the sortable forms, and the copies are freed here.
  if (rc == X509_OK && beforeText && afterText) {
    *beforeText = t1;
    *afterText = t2;
  } else {
    std::free(t1);
    std::free(t2);
  }
  return rc;
}

// The length 3 is fixed, so only the three-byte attribute OIDs defined above may be passed.
char *attrText(const uint8_t *name, uint32_t len, const uint8_t *oid) {
  return X509_FindAttrInName(name, len, oid, 3);
}

// Every field of a certificate's field set.
std::array<X509_Field *, 13> allFields(X509_CertFields *f) {
  // X509_RequestAllFields and X509_FreeFields both work through this list. A field added to the
  // structure must be added here too, or it is neither requested nor released.
  return {&f->tbs,       &f->version,   &f->serial,       &f->tbsSignatureAlg, &f->issuer,
          &f->validity,  &f->subject,   &f->publicKeyInfo, &f->trailing1,      &f->trailing2,
          &f->trailing3, &f->signatureAlg, &f->signature};
}

constexpr uint8_t kTagExtensions = 0xA3;  // [3] EXPLICIT Extensions
constexpr uint8_t kTagBoolean = 0x01;
constexpr uint8_t kOidBasicConstraints[] = {0x55, 0x1D, 0x13};
constexpr uint8_t kOidKeyUsage[] = {0x55, 0x1D, 0x0F};
constexpr uint8_t kOidNameConstraints[] = {0x55, 0x1D, 0x1E};
constexpr uint8_t kOidSubjectAltName[] = {0x55, 0x1D, 0x11};
// KeyUsage bits are numbered from the most significant one: bit 0 is 0x80, so bit 5 is 0x80 >> 5 =
// 0x04.
constexpr uint8_t kKeyCertSign = 0x04;  // bit 5 of the first KeyUsage octet

// Taking the expected OID as a reference to an array of three makes sizeof give its real size; a
// pointer parameter would not. The length test comes first, so shorter input is never read past
// its end.
bool sameOid(const uint8_t *oid, uint32_t len, const uint8_t (&want)[3]) {
  return len == sizeof want && std::memcmp(oid, want, sizeof want) == 0;
}

// The extensions of a TBSCertificate: 1 found (content in *ext), 0 none,
// -1 unreadable.
int findExtensions(const uint8_t *tbs, uint32_t len, const uint8_t **ext, uint32_t *extLen) {
  const uint8_t *cur = tbs, *end = tbs + len, *body;
  uint32_t bodyLen;
  uint8_t tag;
  // Opens the outer SEQUENCE, after which cursor and end are narrowed to its content so that the
  // loop steps over the certificate's fields one by one.
  if (!DER_NextElement(&cur, end, &tag, &body, &bodyLen) || tag != DER_TAG_SEQUENCE) return -1;
  cur = body;
  end = body + bodyLen;
  while (cur < end) {
    const uint8_t *content;
    uint32_t contentLen;
    if (!DER_NextElement(&cur, end, &tag, &content, &contentLen)) return -1;
    if (tag != kTagExtensions) continue;
    // The [3] tag is an explicit wrapper, so the list itself is the SEQUENCE inside it, and its
    // content is what the caller receives.
    const uint8_t *inner = content;
    if (!DER_NextElement(&inner, content + contentLen, &tag, ext, extLen) || tag != DER_TAG_SEQUENCE)
      return -1;
    return 1;
  }
  return 0;
}

} // namespace

// Works out from the extensions whether a certificate may act as an issuer and under which limits.
// The name fields in the result point into the given bytes and last only as long as those do. On
// X509_MALFORMED some members may already be filled in, so the return code must be checked before
// using them.
int X509_ReadConstraints(const uint8_t *tbs, uint32_t len, X509_Constraints *out) {
  *out = X509_Constraints{X509_END_ENTITY, -1, false, nullptr, 0, nullptr, 0};
  if (tbs == nullptr) return X509_MALFORMED;
  const uint8_t *ext;
  uint32_t extLen;
  int found = findExtensions(tbs, len, &ext, &extLen);
  // Having no extensions at all is reported as a kind of its own, so the caller can tell it from a
  // certificate whose extensions do not make it an authority.
  if (found == 0) {
    out->kind = X509_NO_EXTENSIONS;
    return X509_OK;
  }
  if (found < 0) return X509_MALFORMED;
  bool authority = false, keyUsage = false, certSign = false;
  // Every extension's OID, to refuse one that occurs twice: which of two
  // would hold is anyone's guess (RFC 5280 4.2).
  std::vector<std::string_view> seen;
  const uint8_t *cur = ext, *end = ext + extLen;
  while (cur < end) {
    uint8_t tag;
    const uint8_t *one, *oid, *value;
    uint32_t oneLen, oidLen, valueLen;
    if (!DER_NextElement(&cur, end, &tag, &one, &oneLen) || tag != DER_TAG_SEQUENCE) return X509_MALFORMED;
    const uint8_t *in = one, *inEnd = one + oneLen;
    if (!DER_NextElement(&in, inEnd, &tag, &oid, &oidLen) || tag != DER_TAG_OID ||
        !DER_NextElement(&in, inEnd, &tag, &value, &valueLen))
      return X509_MALFORMED;
    // Extension ::= SEQUENCE { extnID, critical BOOLEAN DEFAULT FALSE, extnValue OCTET STRING }
    bool critical = false;
    // The optional BOOLEAN sits before the value: if it is there, it is read and the value is
    // fetched again from the next element; if not, critical keeps its default of false.
    if (tag == kTagBoolean) {
      if (valueLen != 1) return X509_MALFORMED;
      critical = value[0] != 0;
      if (!DER_NextElement(&in, inEnd, &tag, &value, &valueLen)) return X509_MALFORMED;
    }
    // The value must also be the last element, so trailing data inside an extension refuses the
    // certificate.
    if (tag != DER_TAG_OCTET_STRING || in != inEnd) return X509_MALFORMED;
    // A repeated extension may overwrite an earlier result during the loop. That does no harm,
    // because the duplicate test after the loop then fails the whole call.
    seen.emplace_back(reinterpret_cast<const char *>(oid), oidLen);
    const uint8_t *v = value, *vEnd = value + valueLen, *c;
    uint32_t cLen;
    if (sameOid(oid, oidLen, kOidBasicConstraints)) {
      // BasicConstraints ::= SEQUENCE { cA BOOLEAN DEFAULT FALSE,
      //                                 pathLenConstraint INTEGER (0..MAX) OPTIONAL }
      if (!DER_NextElement(&v, vEnd, &tag, &c, &cLen) || tag != DER_TAG_SEQUENCE || v != vEnd)
        return X509_MALFORMED;
      const uint8_t *b = c, *bEnd = c + cLen, *item;
      uint32_t itemLen;
      // cA is optional, so the tag is peeked at before anything is consumed. The content 01 01 FF
      // 02 01 00 gives authority true and a path limit of 0; an empty SEQUENCE leaves both at
      // their defaults.
      if (b < bEnd && *b == kTagBoolean) {
        if (!DER_NextElement(&b, bEnd, &tag, &item, &itemLen) || itemLen != 1) return X509_MALFORMED;
        authority = item[0] != 0;
      }
      if (b < bEnd) {
        if (!DER_NextElement(&b, bEnd, &tag, &item, &itemLen) || tag != DER_TAG_INTEGER || itemLen == 0 ||
            (item[0] & 0x80) != 0 || b != bEnd)
          return X509_MALFORMED;  // anything but one non-negative limit
        uint64_t limit = 0;
        // Clamping at each step, not once at the end, keeps the shift from overflowing however
        // long the INTEGER is. The bytes 01 00 give 1 and then 256; a value that reaches INT32_MAX
        // stays there.
        for (uint32_t k = 0; k < itemLen; k++) limit = std::min<uint64_t>((limit << 8) | item[k], INT32_MAX);
        out->pathLen = int32_t(limit);
      }
    } else if (sameOid(oid, oidLen, kOidKeyUsage)) {
      // KeyUsage ::= BIT STRING; the first content octet counts the unused bits.
      if (!DER_NextElement(&v, vEnd, &tag, &c, &cLen) || tag != DER_TAG_BIT_STRING || v != vEnd)
        return X509_MALFORMED;
      // Presence is recorded apart from the bit, because a KeyUsage that lacks certificate signing
      // denies it, while a missing KeyUsage does not.
      keyUsage = true;
      // Two octets are needed: the unused-bit count and the first octet of flags. With content 01
      // 06 the test is 06 & 04, so signing is allowed.
      certSign = cLen >= 2 && (c[1] & kKeyCertSign) != 0;
    } else if (sameOid(oid, oidLen, kOidNameConstraints)) {
      // Read by the path check in either criticality (x509nc.h).
      out->nameConstraints = value;
      out->nameConstraintsLen = valueLen;
    } else {
      // The alternative names are read for name constraints only; nothing
      // here may rely on what else a critical one says.
      if (sameOid(oid, oidLen, kOidSubjectAltName)) {
        out->altNames = value;
        out->altNamesLen = valueLen;
      }
      // Nothing here reads it, so nothing here may rely on a certificate
      // that says it must be read.
      if (critical) out->unprocessedCritical = true;
    }
  }
  // Sorting brings equal OIDs next to each other, so comparing neighbours finds a repetition
  // wherever the two stood in the list.
  std::sort(seen.begin(), seen.end());
  if (std::adjacent_find(seen.begin(), seen.end()) != seen.end()) return X509_MALFORMED;
  // An authority needs cA true and, if KeyUsage is present, its certificate signing bit. With cA
  // true and KeyUsage 01 06 the result is X509_AUTHORITY; with cA true and a KeyUsage without that
  // bit it is X509_END_ENTITY.
  out->kind = authority && (!keyUsage || certSign) ? X509_AUTHORITY : X509_END_ENTITY;
  // A path limit has meaning only for an authority, so one found in another certificate is dropped
  // and reads as no limit.
  if (out->kind != X509_AUTHORITY) out->pathLen = -1;
  return X509_OK;
}

// Marks all fields as wanted for the next parse. The pointers are overwritten without being freed,
// so call it on a fresh field set or after X509_FreeFields.
void X509_RequestAllFields(X509_CertFields *f) {
  for (X509_Field *x : allFields(f)) {
    x->data = nullptr;
    x->length = -1;
  }
}

// Also sets the lengths to 0, which withdraws the requests: a field set must be marked again
// before it is reused for parsing. A second call is harmless because the pointers are NULL by
// then.
void X509_FreeFields(X509_CertFields *f) {
  for (X509_Field *x : allFields(f)) {
    std::free(x->data);
    x->data = nullptr;
    x->length = 0;
  }
}

// Maps an AlgorithmIdentifier to the number that X509_CheckSignature hands to PKCS1_Verify. The
// three known encodings have the same size, so one length test covers them; the whole encoding is
// compared, so one that leaves out the NULL parameters is not recognised.
int X509_SignatureKind(const uint8_t *algId, uint32_t len) {
  if (algId == nullptr || len != sizeof kMd2WithRsa) return X509_MALFORMED;
  if (std::memcmp(algId, kMd2WithRsa, len) == 0) return 1;
  if (std::memcmp(algId, kMd5WithRsa, len) == 0) return 2;
  if (std::memcmp(algId, kSha1WithRsa, len) == 0) return 3;
  return X509_MALFORMED;
}

// Takes the TBSCertificate alone. The fields tbs, signatureAlg and signature are not filled here
// even if requested; only X509_ParseCert sets them.
int X509_ParseCertBody(const uint8_t *tbs, uint32_t len, X509_CertFields *f) {
  if (tbs == nullptr || f == nullptr) return X509_MALFORMED;
  return parseBody(tbs, len, f);
}

// Checks the outer frame before copying anything: three elements, exact length, strict DER. Only
// then does it let parseBody fill the inner fields, and it adds the outer ones last.
int X509_ParseCert(const uint8_t *cert, uint32_t len, X509_CertFields *f) {
  if (cert == nullptr || f == nullptr) return X509_MALFORMED;
  DER_TemplateEntry t[kCertCount] = {{DER_TAG_SEQUENCE, nullptr, 0},
                                     {DER_TAG_SEQUENCE, nullptr, 0},
                                     {DER_TAG_BIT_STRING, nullptr, 0}};
  int rc = DER_DecodeSequence(t, kCertCount, 0, cert, len);
  // A result of -1 is reported as malformed and any other failure as X509_MISSING, so callers can
  // tell the two apart.
  if (rc == -1) return X509_MALFORMED;
  if (rc != 0) return X509_MISSING;
  // The bytes given are one whole certificate: its outer length is the
  // length of its three elements, and nothing follows it.
  const uint8_t *outer;
  uint32_t outerLen;
  // The indefinite form is refused first because it states no length to compare. The two end
  // checks then tie the outer length and the end of the signature to the end of the input.
  if (BER_IsIndefinite(cert, len) || !BER_ElementContent(cert, len, &outer, &outerLen) ||
      outer + outerLen != cert + len || t[kCertSig].element + t[kCertSig].length != cert + len)
    return X509_MALFORMED;
  // A certificate is DER: one encoding for one content, so that what was
  // signed is what is read. Lengths in more octets than they need (or
  // indefinite ones) anywhere in its structure refuse it.
  if (!DER_IsStrict(cert, len)) return X509_MALFORMED;
  const uint8_t *bits;
  uint32_t bitsLen;
  // The first octet of a BIT STRING counts unused bits and is not part of the signature. It must
  // exist, as the copy below starts after it and takes bitsLen - 1 bytes.
  if (!BER_ElementContent(t[kCertSig].element, t[kCertSig].length, &bits, &bitsLen) || bitsLen < 1)
    return X509_MALFORMED;

  rc = parseBody(t[kCertTbs].element, t[kCertTbs].length, f);
  // parseBody has already released its own copies when it fails, so nothing needs freeing here.
  if (rc != X509_OK) return rc;
  if (!copyField(&f->tbs, t[kCertTbs].element, t[kCertTbs].length) ||
      !copyField(&f->signatureAlg, t[kCertAlg].element, t[kCertAlg].length) ||
      !copyField(&f->signature, bits + 1, bitsLen - 1)) {
    // By now the body fields may hold copies as well, so the whole set is released and not just
    // the three outer fields.
    X509_FreeFields(f);
    return X509_NO_MEMORY;
  }
  return X509_OK;
}

// Hands the caller a heap copy of the subject Name, tag and length included. Only this field is
// requested, so there is nothing else to free and ownership simply passes out through the pointer.
int X509_FindSubjectDER(uint8_t **subject, int32_t *subjectLen, const uint8_t *cert,
                        uint32_t len) {
  X509_CertFields f{};
  f.subject.length = -1;
  int rc = X509_ParseCert(cert, len, &f);
  *subject = f.subject.data;
  *subjectLen = rc == X509_OK ? f.subject.length : 0;
  if (rc != X509_OK) *subject = nullptr;
  return rc;
}

// Fills in the issuer attributes as well as the two validity texts. The issuer records are written
// straight into the summary, while notBefore and notAfter are stored only when everything
// succeeded.
int X509_FindValidity(CertSummary *summary, const uint8_t *cert, uint32_t len) {
  if (summary == nullptr) return X509_MALFORMED;
  X509_CertFields f{};
  f.validity.length = -1;
  f.issuer.length = -1;
  int rc = X509_ParseCert(cert, len, &f);
  char before[15], after[15];
  char *beforeText = nullptr, *afterText = nullptr;
  if (rc == X509_OK) rc = readTimes(f.validity, before, after, &beforeText, &afterText);
  // The name must be read before X509_FreeFields, since it lies in the copied issuer field.
  if (rc == X509_OK && FindAllAttrInName(summary->issuer, X509_MAX_NAME_ATTRS, f.issuer.data,
                                         uint32_t(f.issuer.length), kOidCN, 3) != 0)
    rc = X509_MALFORMED;
  X509_FreeFields(&f);
  if (rc == X509_OK) {
    summary->notBefore = beforeText;
    summary->notAfter = afterText;
    return X509_OK;
  }
  // The texts may exist although the issuer could not be read, and they have not been given to the
  // summary yet.
  std::free(beforeText);
  std::free(afterText);
  return rc == X509_NO_MEMORY ? X509_SUMMARY_NO_MEMORY : X509_MALFORMED;
}

// Fills only the subject records. A parse that fails for any reason, memory included, is returned
// as X509_MALFORMED.
int X509_FindAllSubject(CertSummary *summary, const uint8_t *cert, uint32_t len) {
  if (summary == nullptr || cert == nullptr) return X509_MALFORMED;
  X509_CertFields f{};
  f.subject.length = -1;
  int rc = X509_ParseCert(cert, len, &f);
  if (rc == X509_OK)
    rc = FindAllAttrInName(summary->subject, X509_MAX_NAME_ATTRS, f.subject.data,
                           uint32_t(f.subject.length), kOidCN, 3);
  else
    rc = X509_MALFORMED;
  X509_FreeFields(&f);
  return rc;
}

// Releases the summary structure itself too, so it must have come from malloc or calloc and must
// not be used afterwards.
void FreeCertMemory(CertSummary *summary) {
  if (summary == nullptr) return;
  X509_FreeAttrRecords(summary->issuer, X509_MAX_NAME_ATTRS);
  X509_FreeAttrRecords(summary->subject, X509_MAX_NAME_ATTRS);
  std::free(summary->notBefore);
  std::free(summary->notAfter);
  std::free(summary);
}

// Compares the given moment with the certificate's period as text. A date outside the period
// returns X509_NOT_VALID_NOW, kept apart from a certificate that could not be read.
int X509_CheckValidityAt(const uint8_t *cert, uint32_t len, time_t now) {
  // Only the validity period counts here: a certificate whose names this
  // library cannot summarise still has a well-defined period.
  X509_CertFields f{};
  f.validity.length = -1;
  int rc = X509_ParseCert(cert, len, &f);
  char before[15], after[15];
  if (rc == X509_OK) rc = readTimes(f.validity, before, after, nullptr, nullptr);
  X509_FreeFields(&f);
  if (rc != X509_OK) return rc == X509_NO_MEMORY ? X509_SUMMARY_NO_MEMORY : X509_MALFORMED;
  struct tm tmNow;
  // The certificate times are in Z form, so the moment has to be broken down as UTC; local time
  // would shift the comparison by the zone offset. A moment that cannot be converted counts as not
  // valid.
  if (gmtime_r(&now, &tmNow) == nullptr) return X509_NOT_VALID_NOW;
  char nowText[32];
  std::snprintf(nowText, sizeof nowText, "%04d%02d%02d%02d%02d%02d", tmNow.tm_year + 1900,
                tmNow.tm_mon + 1, tmNow.tm_mday, tmNow.tm_hour, tmNow.tm_min, tmNow.tm_sec);
  // Zero-padded fields from year down to second make text order equal time order. Both ends are
  // included: with notAfter 20250101000000 that very second still passes, and 20250101000001 does
  // not.
  return (std::strcmp(nowText, before) < 0 || std::strcmp(nowText, after) > 0) ? X509_NOT_VALID_NOW
                                                                                 : X509_OK;
}

int X509_CheckValidity(const uint8_t *cert, uint32_t len) {
  return X509_CheckValidityAt(cert, len, std::time(nullptr));
}

// Frees the texts but not the structure, which belongs to the caller, and then clears it so that a
// repeated call has nothing left to free.
void X509_FreeCertInfo(CertInfo *info) {
  if (info == nullptr) return;
  char **texts[] = {&info->certBase64, &info->serial,    &info->subjectCN, &info->subjectL,
                    &info->subjectST,  &info->subjectC,  &info->subjectO,  &info->subjectOU,
                    &info->issuerCN,   &info->issuerL,   &info->issuerST,  &info->issuerC,
                    &info->issuerO,    &info->issuerOU};
  for (char **t : texts) std::free(*t);
  *info = CertInfo{};
}

// Clears the structure without freeing earlier texts, so release a used one with X509_FreeCertInfo
// first. With no peer certificate it succeeds and leaves all texts NULL.
int X509_GetCertInfo(const uint8_t *peerCert, uint32_t peerCertLen, CertInfo *info) {
  *info = CertInfo{};
  if (peerCert == nullptr || peerCertLen == 0) return X509_OK;
  X509_CertFields f{};
  f.serial.length = -1;
  f.issuer.length = -1;
  f.subject.length = -1;
  int rc = X509_ParseCert(peerCert, peerCertLen, &f);
  if (rc != X509_OK) {
    X509_FreeFields(&f);
    return rc;
  }
  S_Base64Encode(&info->certBase64, peerCert, peerCertLen);
  // A failed encoding leaves length 0 for now; the NULL pointer is turned into an error at the
  // end.
  info->certBase64Len = info->certBase64 ? std::strlen(info->certBase64) : 0;
  std::string serial;
  char hex[8];
  for (int32_t k = 0; k < f.serial.length; k++) {
    // Bytes are written without a leading zero and joined by colons: 01 0A FF becomes 1:a:ff.
    std::snprintf(hex, sizeof hex, "%x", f.serial.data[k]);
    if (k) serial += ':';
    serial += hex;
  }
  info->serial = heapText(serial);
  // These pointers refer to the copied fields, so all the attribute lookups must be done before
  // X509_FreeFields below.
  const uint8_t *sub = f.subject.data, *iss = f.issuer.data;
  uint32_t subLen = uint32_t(f.subject.length), issLen = uint32_t(f.issuer.length);
  info->subjectCN = attrText(sub, subLen, kOidCN);
  info->subjectL = attrText(sub, subLen, kOidL);
  info->subjectST = attrText(sub, subLen, kOidST);
  info->subjectC = attrText(sub, subLen, kOidC);
  info->subjectO = attrText(sub, subLen, kOidO);
  info->subjectOU = attrText(sub, subLen, kOidOU);
  info->issuerCN = attrText(iss, issLen, kOidCN);
  info->issuerL = attrText(iss, issLen, kOidL);
  info->issuerST = attrText(iss, issLen, kOidST);
  info->issuerC = attrText(iss, issLen, kOidC);
  info->issuerO = attrText(iss, issLen, kOidO);
  info->issuerOU = attrText(iss, issLen, kOidOU);
  X509_FreeFields(&f);
  // Only the two texts that any readable certificate yields are required. A NULL attribute text is
  // not treated as an error, so users of the structure must expect NULL there.
  if (info->certBase64 == nullptr || info->serial == nullptr) {
    X509_FreeCertInfo(info);
    return X509_NO_MEMORY;
  }
  return X509_OK;
}

// Decodes a BER length at p, returning the content length and setting the number of octets the
// length itself takes. A failure gives -1 and 0 octets.
int32_t X509_GetLength(const uint8_t *p, uint32_t avail, uint32_t *numOctets) {
  *numOctets = 0;
  if (p == nullptr || avail < 1) return -1;
  if (p[0] < 0x80) {
    *numOctets = 1;
    return p[0];
  }
  // The indefinite form is reported as length 0 in one octet, so the return value alone does not
  // tell it from a definite length of 0.
  if (p[0] == 0x80) {
    *numOctets = 1;
    return 0;
  }
  if (p[0] == 0x81 && avail >= 2) {
    *numOctets = 2;
    return p[1];
  }
  if (p[0] == 0x82 && avail >= 3) {
    *numOctets = 3;
    // The octets 82 01 2C give 256 + 44 = 300 and use three octets. Longer forms end in the -1
    // below, so 65535 is the largest length this function returns.
    return (int32_t(p[1]) << 8) | p[2];
  }
  return -1;
}

namespace {

// Steps into the element at the cursor: checks the tag and that it fits,
// leaves *content/contentLen on its content and advances past it.
bool enter(const uint8_t **cursor, uint32_t *remaining, uint8_t tag, const uint8_t **content,
           uint32_t *contentLen) {
  const uint8_t *p = *cursor;
  // Tag and first length octet must both be there before they are read.
  if (*remaining < 2 || p[0] != tag) return false;
  uint32_t n = 0;
  int32_t len = X509_GetLength(p + 1, *remaining - 1, &n);
  // The sum is taken in 64 bits so that it cannot wrap. For 02 01 05 with 3 bytes remaining, 1 + 1
  // + 1 = 3 just fits. Cursor and remaining count change only after this test, so a failed call
  // leaves both where they were.
  if (len < 0 || uint64_t(1) + n + uint32_t(len) > *remaining) return false;
  *content = p + 1 + n;
  *contentLen = uint32_t(len);
  *cursor = p + 1 + n + len;
  *remaining -= 1 + n + uint32_t(len);
  return true;
}

} // namespace

int X509_SkipElement(const uint8_t **cursor, uint32_t *remaining, uint8_t tag) {
  const uint8_t *content;
  uint32_t contentLen;
  return enter(cursor, remaining, tag, &content, &contentLen) ? X509_OK : X509_MALFORMED;
}

// Returns pointers into spki, not copies, so the caller must keep those bytes while using them.
// Both INTEGERs come with any leading zero octet they have, and the outputs stay NULL and 0 unless
// the whole structure was read.
int X509_DecodePublicKeyInfo(const uint8_t *spki, uint32_t len, const uint8_t **modulus,
                             uint32_t *modulusLen, const uint8_t **exponent,
                             uint32_t *exponentLen) {
  *modulus = *exponent = nullptr;
  *modulusLen = *exponentLen = 0;
  if (spki == nullptr) return X509_MALFORMED;
  const uint8_t *cur = spki, *body, *bits, *key, *mod, *exp;
  uint32_t rem = len, bodyLen, bitsLen, keyLen, modLen, expLen;
  if (!enter(&cur, &rem, DER_TAG_SEQUENCE, &body, &bodyLen)) return X509_MALFORMED;
  // The algorithm is stepped over without being examined, so success says only that the key bytes
  // have the shape of two INTEGERs.
  if (X509_SkipElement(&body, &bodyLen, DER_TAG_SEQUENCE) != X509_OK) return X509_MALFORMED;
  // The key is whole bytes, so the unused-bit count must be 0. It is then skipped, and what
  // remains is itself DER: a SEQUENCE of modulus and exponent.
  if (!enter(&body, &bodyLen, DER_TAG_BIT_STRING, &bits, &bitsLen) || bitsLen < 1 || bits[0] != 0)
    return X509_MALFORMED;
  bits++;
  bitsLen--;
  if (!enter(&bits, &bitsLen, DER_TAG_SEQUENCE, &key, &keyLen)) return X509_MALFORMED;
  if (!enter(&key, &keyLen, DER_TAG_INTEGER, &mod, &modLen) || modLen == 0 ||
      !enter(&key, &keyLen, DER_TAG_INTEGER, &exp, &expLen) || expLen == 0)
    return X509_MALFORMED;
  *modulus = mod;
  *modulusLen = modLen;
  *exponent = exp;
  *exponentLen = expLen;
  return X509_OK;
}

// Builds the structure from the inside out: the RSA key, a zero octet before it, the BIT STRING
// around both, then the SEQUENCE with the algorithm. Returns 0 or -1, not the X509 codes, and the
// result belongs to the caller.
int X509_EncodePublicKeyInfo(uint8_t **der, uint32_t *derLen, PKCS1_KeyCell *key) {
  *der = nullptr;
  *derLen = 0;
  uint8_t *rsa = nullptr, *bits = nullptr, *withPad = nullptr;
  uint32_t rsaLen = 0, bitsLen = 0;
  int rc = -1;
  if (PKCS1_EncodePublicKey(&rsa, &rsaLen, key) == 0) {
    withPad = static_cast<uint8_t *>(std::malloc(size_t(rsaLen) + 1));
    if (withPad != nullptr) {
      withPad[0] = 0;  // no unused bits
      std::memcpy(withPad + 1, rsa, rsaLen);
      if (DER_EncodeElement(&bits, &bitsLen, DER_TAG_BIT_STRING, withPad, rsaLen + 1) == 0 &&
          DER_EncodeConstructed(der, derLen, 0,
                                {{kRsaEncryptionAlgId, sizeof kRsaEncryptionAlgId},
                                 {bits, bitsLen}}) == 0)
        rc = 0;
    }
  }
  // The intermediate buffers start as NULL, so these calls serve every path, whichever step
  // failed.
  std::free(rsa);
  std::free(withPad);
  std::free(bits);
  return rc;
}

namespace {

// The key cell of a copied SubjectPublicKeyInfo field, or NULL.
PKCS1_KeyCell *keyOf(const X509_Field &spki) {
  // The decoded pointers refer to the caller's field, which is freed right after this function
  // returns, so the key cell must not depend on them.
  const uint8_t *mod, *exp;
  uint32_t modLen, expLen;
  if (X509_DecodePublicKeyInfo(spki.data, uint32_t(spki.length), &mod, &modLen, &exp, &expLen) !=
      X509_OK)
    return nullptr;
  return PKCS1_MakePublicKey(mod, modLen, exp, expLen);
}

} // namespace

// For callers that have only the TBSCertificate. The checks X509_ParseCert makes on the whole
// certificate, such as strict DER, are not made on this path. The cell belongs to the caller, who
// releases it with PKCS1_DestroyKey; NULL covers every failure.
PKCS1_KeyCell *X509_GetPublicKeyFromTBS(const uint8_t *tbs, uint32_t len) {
  X509_CertFields f{};
  f.publicKeyInfo.length = -1;
  PKCS1_KeyCell *cell = nullptr;
  if (X509_ParseCertBody(tbs, len, &f) == X509_OK) cell = keyOf(f.publicKeyInfo);
  X509_FreeFields(&f);
  return cell;
}

PKCS1_KeyCell *X509_GetPublicKeyFromCert(const uint8_t *cert, uint32_t len) {
  X509_CertFields f{};
  f.publicKeyInfo.length = -1;
  PKCS1_KeyCell *cell = nullptr;
  if (X509_ParseCert(cert, len, &f) == X509_OK) cell = keyOf(f.publicKeyInfo);
  X509_FreeFields(&f);
  return cell;
}

// Returns -1 when no key can be taken from the certificate; the temporary cell is destroyed before
// returning.
int X509_CertKeyBits(const uint8_t *cert, uint32_t len) {
  PKCS1_KeyCell *cell = X509_GetPublicKeyFromCert(cert, len);
  if (cell == nullptr) return -1;
  int bits = PKCS1_PublicKeyBits(cell);
  PKCS1_DestroyKey(cell);
  return bits;
}

int X509_CheckSignature(const uint8_t *cert, uint32_t len, PKCS1_KeyCell *issuerKey) {
  X509_CertFields f{};
  // The signature covers the TBSCertificate with its tag and length, and the tbs field is copied
  // in just that form.
  f.tbs.length = -1;
  f.tbsSignatureAlg.length = -1;
  f.signatureAlg.length = -1;
  f.signature.length = -1;
  int rc = X509_ParseCert(cert, len, &f);
  if (rc == X509_OK) {
    int kind = X509_SignatureKind(f.signatureAlg.data, uint32_t(f.signatureAlg.length));
    // The algorithm named inside the signed part must be the one used.
    bool same = f.tbsSignatureAlg.length == f.signatureAlg.length &&
                std::memcmp(f.tbsSignatureAlg.data, f.signatureAlg.data,
                            size_t(f.signatureAlg.length)) == 0;
    // The order matters: PKCS1_Verify runs only with a recognised algorithm that both places agree
    // on. An unknown algorithm, a disagreement and a wrong signature all give X509_MALFORMED.
    if (kind < 0 || !same ||
        PKCS1_Verify(kind, f.tbs.data, uint32_t(f.tbs.length), f.signature.data,
                     uint32_t(f.signature.length), issuerKey) != 0)
      rc = X509_MALFORMED;
  }
  X509_FreeFields(&f);
  return rc;
}

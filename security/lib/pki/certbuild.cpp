// Certificate and name builders over the DER encoders and the PKCS #1 key
// operations. Builders trust their inputs (the callers check attribute
// texts with S_CheckDNString); intermediate buffers are freed here.

#include "certbuild.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "der.h"
#include "pkcs1.h"
#include "pwprompt.h"
#include "x509.h"

// Indexed by the S_NAME_ constants, in step with S_NAME_LABEL below, so reordering one table means
// reordering the other and the constants. S_EncodeName also writes the attributes in this order.
// Index 5, the common name, holds 3 and gives the OID content 55 04 03.
const uint8_t S_NAME_OID_LAST[S_NAME_FIELDS] = {6, 8, 7, 10, 11, 3, 17};
const char *const S_NAME_LABEL[S_NAME_FIELDS] = {"country name", "state or province", "locality",
                                                 "organization", "organizational unit",
                                                 "common name", "zip code"};

namespace {

// md2WithRSAEncryption with NULL parameters: everything issued here.
constexpr uint8_t kMd2WithRsaAlgId[] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                        0xF7, 0x0D, 0x01, 0x01, 0x02, 0x05, 0x00};
constexpr uint8_t kAttrOidPrefix[2] = {0x55, 0x04};  // 2.5.4

constexpr time_t kDay = 86400;
constexpr time_t kDefaultPeriod = 366 * kDay;
constexpr int kFirstGeneralizedYear = 2050;  // RFC 5280: UTCTime up to 2049
constexpr int kLastUtcBefore = 1950;

// Builders call this first, so an early return leaves NULL and 0, which is how callers recognise
// failure.
void clearOut(uint8_t **out, uint32_t *outLen) {
  *out = nullptr;
  *outLen = 0;
}

// One time of the period: UTCTime YYMMDDhhmmssZ for 1950 to 2049, else
// GeneralizedTime YYYYMMDDhhmmssZ.
bool encodeTime(uint8_t **out, uint32_t *outLen, time_t t) {
  struct tm tm {};
  // The fields are taken in UTC, which the closing Z of both formats asserts; local time would
  // shift the period.
  if (gmtime_r(&t, &tm) == nullptr) return false;
  int year = tm.tm_year + 1900;
  char text[32];
  uint8_t tag;
  // The two-digit year is unambiguous only inside this window: 2049 is written as 49 and 1950 as
  // 50, while 2050 must switch to four digits.
  if (year >= kLastUtcBefore && year < kFirstGeneralizedYear) {
    std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02dZ", year % 100, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    tag = DER_TAG_UTCTIME;
  } else {
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02dZ", year, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    tag = DER_TAG_GENTIME;
  }
  return DER_EncodeElement(out, outLen, tag, reinterpret_cast<const uint8_t *>(text),
                           uint32_t(std::strlen(text))) == 0;
}

// A positive INTEGER: big-endian, fewest bytes, a leading zero when the top
// bit is set.
bool encodeSerial(uint8_t **out, uint32_t *outLen, uint32_t serial) {
  uint8_t content[5];
  uint32_t n = 0;
  // The extra zero octet in front guarantees that a serial with its top bit set can still be
  // written as a positive number.
  content[n++] = 0;
  for (int shift = 24; shift >= 0; shift -= 8) content[n++] = uint8_t(serial >> shift);
  // Drops leading zeros while the next octet keeps the sign bit clear. Serial 0x80 starts as 00 00
  // 00 00 80 and ends as 00 80; serial 1 ends as 01. The n - 1 bound keeps one octet for serial 0.
  uint32_t skip = 0;
  while (skip < n - 1 && content[skip] == 0 && (content[skip + 1] & 0x80) == 0) ++skip;
  return DER_EncodeElement(out, outLen, DER_TAG_INTEGER, content + skip, n - skip) == 0;
}

}  // namespace

// The caller owns the copy and has to free it. An empty entry counts as no password, and a failed
// allocation gives NULL as well.
char *S_GetPassword(const char *prompt) {
  const char *typed = S_PromptPassword(prompt);
  char *copy = nullptr;
  if (typed != nullptr && *typed != '\0') {
    size_t n = std::strlen(typed) + 1;
    copy = static_cast<char *>(std::malloc(n));
    if (copy != nullptr) std::memcpy(copy, typed, n);
  }
  // Must come after the copy, because typed is read until then, and it runs on every path,
  // including the one where nothing was typed.
  S_WipePromptBuffer();
  return copy;
}

// Tests for the PrintableString alphabet by explicit ranges, so the result doesn't depend on the
// locale. Empty text passes; length limits are left to S_CheckDNString.
int S_IsPrintable(const char *text, uint32_t len) {
  static const char kExtra[] = " '()+,-./:=?";
  for (uint32_t i = 0; i < len; ++i) {
    char c = text[i];
    // strchr also finds the terminating zero of kExtra, so without the '\0' test a zero octet
    // inside the text would pass as printable.
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              (c != '\0' && std::strchr(kExtra, c) != nullptr);
    if (!ok) return 0;
  }
  return 1;
}

int S_CheckDNString(const char *text, const char * /*label*/, int allowance, uint32_t minLen,
                    uint32_t maxLen) {
  if (text == nullptr) return 0;
  size_t len = std::strlen(text);
  // The length is compared as size_t, before it is narrowed to 32 bits for S_IsPrintable. The
  // result can go straight into S_NameField.tag, where 0 means rejected.
  if (len < minLen || len > maxLen) return 0;
  if (S_IsPrintable(text, uint32_t(len))) return S_PRINTABLE_STRING;
  return allowance == S_ALLOW_T61 ? S_T61_STRING : 0;
}

// Works from the inside out: OID and value become a SEQUENCE, which becomes the only member of a
// SET. The && chain stops at the first failed allocation, and free accepts the pointers that are
// still NULL.
void S_EncodeRDN(uint8_t **out, uint32_t *outLen, const uint8_t *oid, uint32_t oidLen, int tag,
                 const char *text) {
  clearOut(out, outLen);
  uint8_t *oidElem = nullptr, *value = nullptr, *seq = nullptr;
  uint32_t oidElemLen = 0, valueLen = 0, seqLen = 0;
  if (DER_EncodeElement(&oidElem, &oidElemLen, DER_TAG_OID, oid, oidLen) == 0 &&
      DER_EncodeElement(&value, &valueLen, uint8_t(tag), reinterpret_cast<const uint8_t *>(text),
                        uint32_t(std::strlen(text))) == 0 &&
      DER_EncodeConstructed(&seq, &seqLen, 0, {{oidElem, oidElemLen}, {value, valueLen}}) == 0)
    DER_EncodeConstructed(out, outLen, 1, {{seq, seqLen}});
  std::free(oidElem);
  std::free(value);
  std::free(seq);
}

void S_EncodeName(uint8_t **out, uint32_t *outLen, const S_NameField fields[S_NAME_FIELDS]) {
  clearOut(out, outLen);
  std::string rdns;
  for (int i = 0; i < S_NAME_FIELDS; ++i) {
    // Only a NULL text leaves an attribute out; an empty string is still encoded, with an empty
    // value.
    if (fields[i].text == nullptr) continue;
    const uint8_t oid[3] = {kAttrOidPrefix[0], kAttrOidPrefix[1], S_NAME_OID_LAST[i]};
    uint8_t *rdn = nullptr;
    uint32_t rdnLen = 0;
    S_EncodeRDN(&rdn, &rdnLen, oid, sizeof oid, fields[i].tag, fields[i].text);
    // Gives up on the whole Name when one attribute fails, so a partly built Name is never
    // returned.
    if (rdn == nullptr) return;
    rdns.append(reinterpret_cast<const char *>(rdn), rdnLen);
    std::free(rdn);
  }
  // With all attributes absent this still yields a valid empty SEQUENCE, 30 00.
  DER_EncodeElement(out, outLen, DER_TAG_SEQUENCE, reinterpret_cast<const uint8_t *>(rdns.data()),
                    uint32_t(rdns.size()));
}

void S_EncodeValidity(uint8_t **out, uint32_t *outLen, time_t now, uint32_t days) {
  clearOut(out, outLen);
  time_t notBefore = now - kDay;
  // The added day makes up for notBefore lying one day back. With now at 10 March 12:00 and days
  // 30, notBefore is 9 March 12:00 and 31 days later is 9 April 12:00, exactly 30 days after now.
  time_t notAfter = days != 0 ? notBefore + (time_t(days) + 1) * kDay : notBefore + kDefaultPeriod;
  uint8_t *from = nullptr, *to = nullptr;
  uint32_t fromLen = 0, toLen = 0;
  if (encodeTime(&from, &fromLen, notBefore) && encodeTime(&to, &toLen, notAfter))
    DER_EncodeConstructed(out, outLen, 0, {{from, fromLen}, {to, toLen}});
  std::free(from);
  std::free(to);
}

void S_PublicKeyInfo(uint8_t **out, uint32_t *outLen, PKCS1_KeyCell *publicKey) {
  if (X509_EncodePublicKeyInfo(out, outLen, publicKey) != 0) clearOut(out, outLen);
}

// Derives a temporary public key, encodes it through S_PublicKeyInfo and destroys it again;
// privateKey stays with the caller.
void S_PublicKeyInfoFromPrivate(uint8_t **out, uint32_t *outLen, PKCS1_KeyCell *privateKey) {
  clearOut(out, outLen);
  PKCS1_KeyCell *pub = PKCS1_PublicFromPrivate(privateKey);
  if (pub == nullptr) return;
  S_PublicKeyInfo(out, outLen, pub);
  PKCS1_DestroyKey(pub);
}

void S_EncodeTBSCertificate(uint8_t **out, uint32_t *outLen, uint32_t serial, const uint8_t *issuer,
                            uint32_t issuerLen, const uint8_t *validity, uint32_t validityLen,
                            const uint8_t *subject, uint32_t subjectLen, const uint8_t *publicKeyInfo,
                            uint32_t publicKeyInfoLen) {
  clearOut(out, outLen);
  uint8_t *serialElem = nullptr;
  uint32_t serialLen = 0;
  if (!encodeSerial(&serialElem, &serialLen, serial)) return;
  // The order is fixed by X.509, and a version 1 certificate carries no version field. Issuer,
  // validity, subject and key must already be complete DER elements and not NULL, since
  // DER_EncodeConstructed ends its list at the first NULL part.
  DER_EncodeConstructed(out, outLen, 0,
                        {{serialElem, serialLen},
                         {kMd2WithRsaAlgId, sizeof kMd2WithRsaAlgId},
                         {issuer, issuerLen},
                         {validity, validityLen},
                         {subject, subjectLen},
                         {publicKeyInfo, publicKeyInfoLen}});
  std::free(serialElem);
}

void S_SignCertificate(uint8_t **out, uint32_t *outLen, const uint8_t *tbs, uint32_t tbsLen,
                       PKCS1_KeyCell *privateKey) {
  clearOut(out, outLen);
  uint8_t *sig = nullptr;
  uint32_t sigLen = 0;
  // Success is judged by the signature buffer rather than by a return value. The signature covers
  // the complete tbs element, header included, so exactly the same bytes must be embedded below.
  PKCS1_Sign(PKCS1_SIG_MD2, &sig, &sigLen, tbs, tbsLen, privateKey);
  if (sig == nullptr || sigLen == 0) {
    std::free(sig);
    return;
  }
  auto *bits = static_cast<uint8_t *>(std::malloc(size_t(sigLen) + 1));
  uint8_t *bitString = nullptr;
  uint32_t bitStringLen = 0;
  if (bits != nullptr) {
    bits[0] = 0;  // no unused bits
    std::memcpy(bits + 1, sig, sigLen);
    if (DER_EncodeElement(&bitString, &bitStringLen, DER_TAG_BIT_STRING, bits, sigLen + 1) == 0)
      DER_EncodeConstructed(out, outLen, 0,
                            {{tbs, tbsLen},
                             {kMd2WithRsaAlgId, sizeof kMd2WithRsaAlgId},
                             {bitString, bitStringLen}});
  }
  std::free(bits);
  std::free(bitString);
  std::free(sig);
}

uint32_t S_NextSerial(const uint8_t *issuer, uint32_t issuerLen, time_t now) {
  static std::mutex lock;
  static std::map<std::string, uint32_t> last;  // per issuer Name
  std::lock_guard<std::mutex> hold(lock);
  // An issuer seen for the first time gets an entry of 0. The reference points into the map, so
  // the lock has to be held until prev is updated.
  uint32_t &prev = last[std::string(reinterpret_cast<const char *>(issuer), issuerLen)];
  uint32_t serial = uint32_t(now);
  // Two requests for one issuer in second 1000 get 1000 and 1001; a clock set back also continues
  // from the last serial.
  if (serial <= prev) serial = prev + 1;
  // Reached only when prev was 0xFFFFFFFF and adding one wrapped to 0.
  if (serial == 0) serial = 1;
  prev = serial;
  return serial;
}

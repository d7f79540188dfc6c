// PKCS #7 content inspection. The walk trusts nothing: every child is split
// with the template decoder, which never reads past the bytes it is given.

#include "pkcs7.h"

#include <cstdlib>
#include <cstring>

#include "der.h"
#include "x509.h"

namespace {

// Works out which content type a PKCS #7 message carries and, for encrypted types, records the
// cipher, IV, key sizes and where the content lies. PKCS7_Inspect splits the outer sequence,
// copies the type OID for the caller and passes the inner structure to the function for that type.
// Those functions fill one zeroed record: recipients first where the type has them, then the
// encrypted content. Negative codes separate malformed data from data that is merely incomplete;
// otherwise the result is 0, 1, or 2 when a recorded key size exceeds a limit.
constexpr uint8_t kDesCbc[] = {0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x07};
constexpr uint8_t kRc2Cbc[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x03, 0x02};
constexpr uint32_t kIvSize = 8;
constexpr uint32_t kDesBits = 56;
constexpr uint32_t kBareIvBits = 32;   // an RC2 parameter that is the IV alone
constexpr uint32_t kExportLimit = 40;  // effective key bits
constexpr uint32_t kRecipientLimit = 512;

// Content types by the last byte of their OID.
constexpr uint8_t kData = 1, kSignedData = 2, kEnvelopedData = 3, kSignedAndEnveloped = 4,
                  kDigestedData = 5, kEncryptedData = 6, kSeventh = 7;

// RFC 2268: the parameter version for effective key bits 0 to 128.
constexpr uint8_t kRc2Version[129] = {
    0xbd, 0x56, 0xea, 0xf2, 0xa2, 0xf1, 0xac, 0x2a, 0xb0, 0x93, 0xd1, 0x9c, 0x1b, 0x33, 0xfd, 0xd0,
    0x30, 0x04, 0xb6, 0xdc, 0x7d, 0xdf, 0x32, 0x4b, 0xf7, 0xcb, 0x45, 0x9b, 0x31, 0xbb, 0x21, 0x5a,
    0x41, 0x9f, 0xe1, 0xd9, 0x4a, 0x4d, 0x9e, 0xda, 0xa0, 0x68, 0x2c, 0xc3, 0x27, 0x5f, 0x80, 0x36,
    0x3e, 0xee, 0xfb, 0x95, 0x1a, 0xfe, 0xce, 0xa8, 0x34, 0xa9, 0x13, 0xf0, 0xa6, 0x3f, 0xd8, 0x0c,
    0x78, 0x24, 0xaf, 0x23, 0x52, 0xc1, 0x67, 0x17, 0xf5, 0x66, 0x90, 0xe7, 0xe8, 0x07, 0xb8, 0x60,
    0x48, 0xe6, 0x1e, 0x53, 0xf3, 0x92, 0xa4, 0x72, 0x8c, 0x08, 0x15, 0x6e, 0x86, 0x00, 0x84, 0xfa,
    0xf4, 0x7f, 0x8a, 0x42, 0x19, 0xf6, 0xdb, 0xcd, 0x14, 0x8d, 0x50, 0x12, 0xba, 0x3c, 0x06, 0x4e,
    0xec, 0xb3, 0x35, 0x11, 0xa1, 0x88, 0x8e, 0x2b, 0x94, 0x99, 0xb7, 0x71, 0x74, 0xd3, 0xe4, 0xbf,
    0x3a,
};
// Searches of the table begin at this index, so its first two entries are never matched.
constexpr uint32_t kRc2MinBits = 2;

// Meant for a nonzero decoder result: -1 is malformed, and any other value counts as data that
// stops too early.
int splitResult(int rc) { return rc == -1 ? PKCS7_MALFORMED : PKCS7_INCOMPLETE; }

// Compares the whole element, tag and length octets included, as the OID constants above are
// written. Testing the length first keeps memcmp inside the element and away from a missing one.
bool sameElement(const DER_TemplateEntry &e, const uint8_t *oid, uint32_t len) {
  return e.length == len && std::memcmp(e.element, oid, len) == 0;
}

// The 8 IV bytes behind an element's 2-byte header, when they are there.
bool takeIv(const DER_TemplateEntry &e, PKCS7_CipherInfo *r) {
  // Needs at least 10 bytes, 2 of header and 8 of IV. The header is taken to have a single length
  // octet.
  if (e.element == nullptr || e.length < 2 + kIvSize) return false;
  // Copied as raw bytes in message order, which also avoids any alignment demand on the source.
  std::memcpy(&r->ivFirst, e.element + 2, 4);
  std::memcpy(&r->ivSecond, e.element + 6, 4);
  return true;
}

int encryptedContentInfo(const uint8_t *elem, uint32_t len, PKCS7_CipherInfo *r, const uint8_t *dataStart) {
  DER_TemplateEntry t[3] = {{DER_TAG_OID, nullptr, 0}, {DER_TAG_SEQUENCE, nullptr, 0},
                            {DER_ANY_TAG, nullptr, 0}};
  int rc = DER_DecodeSequence(t, 3, 0, elem, len);
  if (rc != 0) return splitResult(rc);
  if (t[2].element == nullptr) return PKCS7_INCOMPLETE;
  // The result is held back rather than returned at once, so the content position below is still
  // recorded when the cipher parameters could not be read.
  rc = PKCS7_ContentCipher(t[1].element, t[1].length, r);
  uint32_t contentLen = 0;
  uint32_t header = BER_DecodeLength(t[2].element, t[2].length, &contentLen);
  if (header == 0) return PKCS7_INCOMPLETE;
  r->contentLength = t[2].length;
  // Counted from the start of the whole message, not of this structure: an element 120 bytes in
  // with a 2-byte header gives offset 122.
  r->contentOffset = uint32_t(t[2].element - dataStart) + header;
  return rc;
}

}  // namespace

uint32_t PKCS7_RC2EffectiveBits(int32_t version) {
  if (version < 0 || version > 255) return 0;
  // The index in the table is the number of effective bits, so the mapping is reversed by search.
  // A version that matches no searched entry gives 0.
  for (uint32_t bits = kRc2MinBits; bits < sizeof kRc2Version; bits++)
    if (kRc2Version[bits] == version) return bits;
  return 0;
}

int PKCS7_ContentCipher(const uint8_t *algId, uint32_t len, PKCS7_CipherInfo *r) {
  DER_TemplateEntry t[2] = {{DER_TAG_OID, nullptr, 0}, {DER_ANY_TAG, nullptr, 0}};
  int rc = DER_DecodeSequence(t, 2, 0, algId, len);
  if (rc != 0) return splitResult(rc);
  if (t[1].element == nullptr) return PKCS7_INCOMPLETE;
  if (sameElement(t[0], kRc2Cbc, sizeof kRc2Cbc)) {
    r->cipher = PKCS7_CIPHER_RC2_CBC;
    // RC2 parameters come in two shapes: an OCTET STRING is the IV alone and gets the fixed bit
    // count, anything else is split as a sequence of version and IV.
    if (t[1].element[0] == DER_TAG_OCTET_STRING) {
      r->effectiveBits = kBareIvBits;
      return takeIv(t[1], r) ? 0 : PKCS7_INCOMPLETE;
    }
    DER_TemplateEntry p[2] = {{DER_ANY_TAG, nullptr, 0}, {DER_ANY_TAG, nullptr, 0}};
    rc = DER_DecodeSequence(p, 2, 0, t[1].element, t[1].length);
    if (rc != 0) return splitResult(rc);
    if (p[1].element == nullptr) return PKCS7_INCOMPLETE;
    // The size is stored before the IV is checked, so it is present in the record even when the IV
    // turns out to be cut short.
    r->effectiveBits = PKCS7_RC2EffectiveBits(DER_DecodeSmallInteger(p[0].element, p[0].length));
    return takeIv(p[1], r) ? 0 : PKCS7_INCOMPLETE;
  }
  if (sameElement(t[0], kDesCbc, sizeof kDesCbc)) {
    // DES has a fixed key size, and its parameter is the IV itself.
    r->cipher = PKCS7_CIPHER_DES_CBC;
    r->effectiveBits = kDesBits;
    return takeIv(t[1], r) ? 0 : PKCS7_INCOMPLETE;
  }
  // Any other algorithm is not an error: the cipher, key size and IV fields keep the values they
  // had on entry.
  return 0;
}

int PKCS7_RecipientKeyBits(const uint8_t *set, uint32_t len, PKCS7_CipherInfo *r) {
  DER_TemplateEntry infos[PKCS7_MAX_RECIPIENTS];
  // Each slot is optional because the number of recipients is not known in advance; unused slots
  // keep a NULL element, which ends the loop below.
  for (DER_TemplateEntry &e : infos) e = {DER_TAG_SEQUENCE | DER_OPTIONAL, nullptr, 0};
  int rc = DER_DecodeSet(infos, PKCS7_MAX_RECIPIENTS, 0, set, len);
  // Only -1 stops here. With any other result the recipients already split are still examined,
  // provided there is at least one.
  if (rc == -1) return PKCS7_MALFORMED;
  if (infos[0].element == nullptr) return PKCS7_INCOMPLETE;
  for (const DER_TemplateEntry &info : infos) {
    if (info.element == nullptr || info.length == 0) break;
    DER_TemplateEntry t[4] = {{DER_TAG_INTEGER, nullptr, 0}, {DER_TAG_SEQUENCE, nullptr, 0},
                              {DER_TAG_SEQUENCE, nullptr, 0}, {DER_TAG_OCTET_STRING, nullptr, 0}};
    int r4 = DER_DecodeSequence(t, 4, 0, info.element, info.length);
    if (r4 == -1) return PKCS7_MALFORMED;
    // The encrypted key is the last of the four fields, so its presence shows that the recipient
    // was split far enough.
    if (t[3].element == nullptr) return PKCS7_INCOMPLETE;
    uint32_t keyLen = 0, eoc = 0;
    if (BER_ElementLength(t[3].element, &keyLen, t[3].length, &eoc) == 0) return PKCS7_INCOMPLETE;
    // Keeps the largest size over all recipients, so one long key decides for the message. A
    // 64-byte encrypted key counts as 512 bits and a 128-byte one as 1024. The field must be 0
    // before the first call.
    if (8 * keyLen > r->recipientBits) r->recipientBits = 8 * keyLen;
  }
  return 0;
}

int PKCS7_EnvelopedData(const uint8_t *elem, uint32_t len, PKCS7_CipherInfo *r, const uint8_t *dataStart) {
  DER_TemplateEntry t[3] = {{DER_TAG_INTEGER, nullptr, 0}, {DER_TAG_SET, nullptr, 0},
                            {DER_TAG_SEQUENCE, nullptr, 0}};
  int rc = DER_DecodeSequence(t, 3, 0, elem, len);
  if (rc != 0) return splitResult(rc);
  rc = PKCS7_RecipientKeyBits(t[1].element, t[1].length, r);
  // Only negative codes stop the walk; recipient sizes found so far remain in the record.
  if (rc < 0) return rc;
  return encryptedContentInfo(t[2].element, t[2].length, r, dataStart);
}

int PKCS7_SignedAndEnvelopedData(const uint8_t *elem, uint32_t len, PKCS7_CipherInfo *r,
                                 const uint8_t *dataStart) {
  // The third field, a SET of digest algorithms, is split only to reach the encrypted content
  // behind it.
  DER_TemplateEntry t[4] = {{DER_TAG_INTEGER, nullptr, 0}, {DER_TAG_SET, nullptr, 0},
                            {DER_TAG_SET, nullptr, 0}, {DER_TAG_SEQUENCE, nullptr, 0}};
  int rc = DER_DecodeSequence(t, 4, 0, elem, len);
  if (rc != 0) return splitResult(rc);
  rc = PKCS7_RecipientKeyBits(t[1].element, t[1].length, r);
  if (rc < 0) return rc;
  return encryptedContentInfo(t[3].element, t[3].length, r, dataStart);
}

// This type has no recipients, so recipientBits stays 0 and only the cipher's key size can exceed
// a limit.
int PKCS7_EncryptedData(const uint8_t *elem, uint32_t len, PKCS7_CipherInfo *r, const uint8_t *dataStart) {
  DER_TemplateEntry t[2] = {{DER_TAG_INTEGER, nullptr, 0}, {DER_TAG_SEQUENCE, nullptr, 0}};
  int rc = DER_DecodeSequence(t, 2, 0, elem, len);
  if (rc != 0) return splitResult(rc);
  return encryptedContentInfo(t[1].element, t[1].length, r, dataStart);
}

namespace {

// A SEQUENCE whose length octets run past the data: more is to come.
bool headerCutOff(const uint8_t *data, uint32_t len) {
  // Reads two bytes, which PKCS7_Inspect has made sure of. A short-form length is complete in its
  // one octet and so cannot be cut off.
  if (data[0] != DER_TAG_SEQUENCE || (data[1] & 0x80) == 0) return false;
  uint32_t octets = data[1] & 0x7F;
  // For 30 82 01, two length octets are announced but only 3 of the 4 header bytes are there, so
  // it is cut off. A count of 0 or above 4 is not treated as a header awaiting more data.
  return octets >= 1 && octets <= 4 && len < 2 + octets;
}

PKCS7_CipherInfo *newRecord(PKCS7_CipherInfo **place) {
  if (place == nullptr) return nullptr;
  *place = static_cast<PKCS7_CipherInfo *>(std::calloc(1, sizeof(PKCS7_CipherInfo)));
  // NULL means either no place to store a record or no memory; callers answer both with
  // PKCS7_NO_RECORD.
  return *place;
}

}  // namespace

int PKCS7_Inspect(uint8_t **contentType, uint32_t *contentTypeLen, const uint8_t *data, uint32_t len,
                  PKCS7_CipherInfo **record1, PKCS7_CipherInfo **record2) {
  // The record places are optional here, but the encrypted types below need them.
  if (record1) *record1 = nullptr;
  if (record2) *record2 = nullptr;
  *contentType = nullptr;
  *contentTypeLen = 0;
  if (data == nullptr || len < 2) return PKCS7_INCOMPLETE;
  DER_TemplateEntry t[2] = {{DER_TAG_OID, nullptr, 0}, {DER_ANY_TAG, nullptr, 0}};
  int rc = DER_DecodeSequence(t, 2, 0, data, len);
  // A decoder failure is softened to incomplete when the outer length itself has not fully
  // arrived, so a caller feeding data piecemeal can try again with more.
  if (rc == -1) return headerCutOff(data, len) ? PKCS7_INCOMPLETE : PKCS7_MALFORMED;
  if (t[0].element == nullptr || t[0].length == 0) return PKCS7_INCOMPLETE;
  *contentType = static_cast<uint8_t *>(std::malloc(t[0].length));
  // From here on the copied OID stays with the caller, even when a later step returns an error.
  if (*contentType == nullptr) return PKCS7_NO_RECORD;
  std::memcpy(*contentType, t[0].element, t[0].length);
  *contentTypeLen = t[0].length;
  if (t[1].element == nullptr || t[1].length == 0) return PKCS7_INCOMPLETE;

  // The inner structure starts behind the [0] header and may run to the end.
  uint32_t lenOctets = 0;
  // Measured to the end of the data rather than by the element's own length, so that content which
  // has only partly arrived can still be walked.
  uint32_t avail = uint32_t(data + len - t[1].element);
  if (X509_GetLength(t[1].element + 1, avail - 1, &lenOctets) < 0) return PKCS7_MALFORMED;
  // Skips the tag and the length octets: for A0 82 01 00 that is 1 + 3 bytes.
  const uint8_t *inner = t[1].element + 1 + lenOctets;
  uint32_t innerLen = uint32_t(data + len - inner);

  // The zero-length test on the OID above keeps this index valid.
  uint8_t type = t[0].element[t[0].length - 1];
  int result = 0;
  switch (type) {
  // These types are not opened further; they give 0 and leave both record places NULL.
  case kData:
  case kSignedData:
  case kDigestedData:
    break;
  case kEnvelopedData:
    if (newRecord(record1) == nullptr) return PKCS7_NO_RECORD;
    result = PKCS7_EnvelopedData(inner, innerLen, *record1, data);
    break;
  case kSignedAndEnveloped:
    // Both places are required. If the second allocation fails, the first record is already in
    // *record1 and remains the caller's. The walk fills only the first.
    if (newRecord(record1) == nullptr || newRecord(record2) == nullptr) return PKCS7_NO_RECORD;
    result = PKCS7_SignedAndEnvelopedData(inner, innerLen, *record1, data);
    break;
  case kEncryptedData:
    if (newRecord(record1) == nullptr) return PKCS7_NO_RECORD;
    result = PKCS7_EncryptedData(inner, innerLen, *record1, data);
    // Encrypted data reports 1 in place of 0; negative codes pass through unchanged.
    if (result == 0) result = 1;
    break;
  case kSeventh:
    result = 1;
    break;
  default:
    break;
  }
  bool hasRecordType = type == kEnvelopedData || type == kSignedAndEnveloped || type == kEncryptedData ||
                       type == kSeventh;
  // Errors keep their code; otherwise 2 replaces 0 or 1. Both limits are inclusive: RC2 at 40 bits
  // with a 512-bit recipient key passes, while DES at 56 bits or a 65-byte encrypted key, 520
  // bits, gives 2.
  if (result >= 0 && hasRecordType && record1 != nullptr && *record1 != nullptr &&
      ((*record1)->recipientBits > kRecipientLimit || (*record1)->effectiveBits > kExportLimit))
    result = 2;
  return result;
}

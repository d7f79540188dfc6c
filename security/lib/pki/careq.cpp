// Request verification and the signing key. Every length read from a
// request is checked against the bytes given before it is followed.

#include "careq.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "camsg.h"
#include "certbuild.h"
#include "der.h"
#include "keyring.h"
#include "pem.h"
#include "pkcs1.h"
#include "pkcs8.h"
#include "stash.h"
#include "webdb.h"
#include "x509.h"

namespace {

// Checks certificate requests in three forms (PKCS #10, a self-signed certificate and a browser's
// signed key) and loads the key that signs the answers. Each of the three takes the public key
// from the request itself, maps the algorithm through SignatureKind and has PKCS1_Verify check the
// signature over the encoded bytes, so success shows that the sender holds the private key.
// LoadSigningKey runs readRing, ringExpired and findSigningEntry in that order, because the last
// two work on the ring that the first one read. Functions that hand out buffers clear them again
// on failure, so callers free only what a success gave them.
constexpr int64_t kSecondsPerDay = 86400;
// The tag of the challenge string that ParseSPKAC expects after the key.
constexpr uint8_t kTagIA5String = 0x16;

// Message numbers of the signing-key road.
constexpr int kMsgReadFailed = 11;
constexpr int kMsgPrompt = 12;
constexpr int kMsgNoSigningKey = 13;
constexpr int kMsgWrongPassword = 14;
constexpr int kMsgExpired = 112;
constexpr int kMsgNotSelfIssued = 32;
constexpr int kMsgBadAlgorithm = 33;
constexpr int kMsgBadSignature = 34;
// This number and 100 go into a caller's error text; the ones above appear at the console.
constexpr int kMsgBadSpkac = 92;
constexpr int kMsgRequiredFields = 100;

uint8_t *copyOf(const uint8_t *data, uint32_t len) {
  // Asks for one byte when len is 0, so null means that memory ran out and not that the input was
  // empty.
  auto *p = static_cast<uint8_t *>(std::malloc(len ? len : 1));
  if (p != nullptr && len) std::memcpy(p, data, len);
  return p;
}

void wipeText(char *text) { S_Zfree(text, text ? std::strlen(text) : 0); }

// A private key alone is not enough: the entry must also carry a certificate chain and the root
// flag.
bool isSigningEntry(const webdb_entry *e) {
  return e->field[WEBDB_PRIVATE].len != 0 && e->field[WEBDB_CHAIN].len != 0 &&
         (e->flags & WEBDB_FLAG_ROOT) != 0;
}

// Reads the ring, asking once at the console when the stash gave no usable
// password. *used is the password that worked (the caller's or our own).
bool readRing(const char *keyRing, const char *password, char **own, bool mayPrompt) {
  const char *used = password;
  if (password == nullptr) {
    *own = webdb_recoverstash(keyRing);
    used = *own;
  }
  unsigned rc = webdb_read(keyRing, used);
  // Only a password from the stash can lead to the prompt; one given by the caller is not replaced
  // by a typed one.
  if (rc == WEBDB_BAD_PASSWORD && password == nullptr) {
    if (!mayPrompt) {
      ca_print_message(kMsgWrongPassword);
      return false;
    }
    // The stashed password is wiped before the pointer is overwritten, since nothing else refers
    // to it. The typed one takes its place, and LoadSigningKey wipes that at its end.
    wipeText(*own);
    *own = S_GetPassword(ca_message(kMsgPrompt));
    rc = webdb_read(keyRing, *own);
    if (rc == WEBDB_BAD_PASSWORD) {
      ca_print_message(kMsgWrongPassword);
      return false;
    }
  }
  // Catches every other read error. A wrong password from the caller ends here too, as the branch
  // above runs only without one.
  if (rc != WEBDB_OK) {
    ca_print_message(kMsgReadFailed);
    return false;
  }
  return true;
}

bool ringExpired() {
  // With an expiry 3600 seconds ago, -3600 / 86400 gives 0 and the ring still counts as valid; at
  // 86400 seconds ago the result is -1 and it has expired.
  uint32_t expiry = webdb_qpasswdexpire();
  // Zero stands for no expiry; without this test it would be taken for a date in 1970.
  if (expiry == 0) return false;
  // Truncated toward zero: expired only from one full day after the time.
  return (int64_t(expiry) - int64_t(std::time(nullptr))) / kSecondsPerDay < 0;
}

// Entries that do not fit are freed along the way; the one returned belongs to the caller, who
// frees it with webdb_freewebdb.
webdb_entry *findSigningEntry() {
  webdb_node *cursor = nullptr;
  for (;;) {
    webdb_entry *e = webdb_getnext(&cursor);
    if (e == nullptr) return nullptr;
    if (isSigningEntry(e)) return e;
    webdb_freewebdb(e);
    // A null cursor is also the starting value, so another call with it would begin again from the
    // front instead of ending the search.
    if (cursor == nullptr) return nullptr;
  }
}

// Enters the element at *cur with the tag; its content follows.
bool enterElement(const uint8_t **cur, int32_t *remaining, uint8_t tag, const uint8_t **start,
                  uint32_t *whole) {
  // Two bytes are the least an element can have, its tag and one length octet.
  if (*remaining < 2 || **cur != tag) return false;
  uint32_t lenOctets = 0;
  int32_t len = X509_GetLength(*cur + 1, uint32_t(*remaining - 1), &lenOctets);
  if (len < 0) return false;
  int32_t header = 1 + int32_t(lenOctets);
  // For 30 82 01 0A the length takes three octets, so header is 4, len is 266, and 270 bytes must
  // remain. The sum is made in 64 bits so that a huge length cannot wrap. Nothing is moved before
  // this test, so a refusal leaves the cursor where it was.
  if (int64_t(header) + len > *remaining) return false;
  *start = *cur;
  *whole = uint32_t(header + len);
  *cur += header;
  *remaining -= header;
  return true;
}

// Called right after enterElement, when the cursor already stands behind the header, so just the
// content is left to step over.
void skipElement(const uint8_t **cur, int32_t *remaining, uint32_t whole, uint32_t header) {
  *cur += whole - header;
  *remaining -= int32_t(whole - header);
}

PKCS1_KeyCell *keyFromInfo(const uint8_t *spki, uint32_t len, int *rc) {
  const uint8_t *mod, *exp;
  uint32_t modLen, expLen;
  *rc = X509_DecodePublicKeyInfo(spki, len, &mod, &modLen, &exp, &expLen);
  if (*rc != 0) return nullptr;
  // On success the key is the caller's to destroy. On failure *rc holds the decoder's code, or
  // CAREQ_MALFORMED when the parts decoded but made no key.
  PKCS1_KeyCell *key = PKCS1_MakePublicKey(mod, modLen, exp, expLen);
  if (key == nullptr) *rc = CAREQ_MALFORMED;
  return key;
}

// The bytes of a BIT STRING element that has no unused bits.
bool signatureBits(const DER_TemplateEntry &bits, const uint8_t **sig, uint32_t *sigLen) {
  const uint8_t *content;
  uint32_t contentLen;
  if (bits.element == nullptr || bits.element[0] != DER_TAG_BIT_STRING) return false;
  if (!BER_ElementContent(bits.element, bits.length, &content, &contentLen)) return false;
  // The first content octet counts the unused bits, and a signature fills whole octets, so it must
  // be 0. A content of 129 bytes thus gives a signature of 128.
  if (contentLen < 1 || content[0] != 0) return false;
  *sig = content + 1;
  *sigLen = contentLen - 1;
  return true;
}

}  // namespace

PKCS1_KeyCell *LoadSigningKey(const char *keyRing, const char *password, uint8_t **caCert,
                              uint32_t *caCertLen, uint8_t **issuer, uint32_t *issuerLen,
                              bool mayPrompt) {
  *caCert = *issuer = nullptr;
  *caCertLen = *issuerLen = 0;
  char *own = nullptr;
  PKCS1_KeyCell *key = nullptr;
  webdb_entry *entry = nullptr;
  webdb_certref *certs = nullptr;
  const char *used = nullptr;
  // Every failure jumps to the common end, where the null key causes the outputs to be released.
  if (!readRing(keyRing, password, &own, mayPrompt)) goto done;
  if (ringExpired()) {
    ca_print_message(kMsgExpired);
    goto done;
  }
  entry = findSigningEntry();
  if (entry == nullptr) {
    ca_print_message(kMsgNoSigningKey);
    goto done;
  }
  certs = webdb_listcerts(entry);
  // The first certificate of the list is taken as the authority's own. It and the subject are
  // copied, since the entry is freed before the return.
  if (certs == nullptr || certs[0].cert == nullptr) goto done;
  *caCert = copyOf(certs[0].cert, certs[0].len);
  *issuer = copyOf(entry->field[WEBDB_SUBJECT].data, entry->field[WEBDB_SUBJECT].len);
  if (*caCert == nullptr || *issuer == nullptr) goto done;
  *caCertLen = certs[0].len;
  *issuerLen = entry->field[WEBDB_SUBJECT].len;
  // own holds the stashed or the typed password, whichever opened the ring; the private key is
  // decoded with that same one.
  used = password ? password : own;
  key = PKCS8_DecodePrivateKey(entry->field[WEBDB_PRIVATE].data, entry->field[WEBDB_PRIVATE].len,
                               used);
done:
  if (key == nullptr) {
    std::free(*caCert);
    std::free(*issuer);
    *caCert = *issuer = nullptr;
    *caCertLen = *issuerLen = 0;
  }
  std::free(certs);
  if (entry != nullptr) webdb_freewebdb(entry);
  // Wiped only here, because used may point to it until the key has been decoded.
  wipeText(own);
  return key;
}

int ParseCertRequestInfo(const uint8_t *req, uint32_t len, const uint8_t **subject,
                         uint32_t *subjectLen, const uint8_t **publicKeyInfo, uint32_t *publicKeyInfoLen) {
  *subject = *publicKeyInfo = nullptr;
  *subjectLen = *publicKeyInfoLen = 0;
  // The remaining length is kept as a signed 32-bit number, so a longer input is refused before
  // the conversion.
  if (req == nullptr || len > INT32_MAX) return 1;
  const uint8_t *cur = req, *start;
  int32_t remaining = int32_t(len);
  uint32_t whole;
  // The first two calls go into the request and its signed part without skipping anything; the
  // version is then stepped over unread. Subject and key information are returned with their
  // headers, as pointers into req, so req must outlive them.
  if (!enterElement(&cur, &remaining, DER_TAG_SEQUENCE, &start, &whole)) return 1;
  if (!enterElement(&cur, &remaining, DER_TAG_SEQUENCE, &start, &whole)) return 1;
  if (!enterElement(&cur, &remaining, DER_TAG_INTEGER, &start, &whole)) return 1;
  skipElement(&cur, &remaining, whole, uint32_t(cur - start));
  if (!enterElement(&cur, &remaining, DER_TAG_SEQUENCE, &start, &whole)) return 1;
  *subject = start;
  *subjectLen = whole;
  skipElement(&cur, &remaining, whole, uint32_t(cur - start));
  if (!enterElement(&cur, &remaining, DER_TAG_SEQUENCE, &start, &whole)) {
    *subject = nullptr;
    *subjectLen = 0;
    return 1;
  }
  *publicKeyInfo = start;
  *publicKeyInfoLen = whole;
  return 0;
}

int SignatureKind(const uint8_t *algId, uint32_t len) {
  // The whole encoded identifier is compared, parameters included. One size serves for both
  // constants, so they must be of equal length.
  if (algId == nullptr || len != sizeof CAREQ_MD2_WITH_RSA) return -1;
  if (std::memcmp(algId, CAREQ_MD2_WITH_RSA, len) == 0) return 1;
  if (std::memcmp(algId, CAREQ_MD5_WITH_RSA, len) == 0) return 2;
  return -1;
}

int VerifyCertRequest(const uint8_t *req, uint32_t len) {
  DER_TemplateEntry outer[3] = {{DER_ANY_TAG, nullptr, 0}, {DER_ANY_TAG, nullptr, 0},
                                {DER_ANY_TAG, nullptr, 0}};
  if (DER_DecodeSequence(outer, 3, 0, req, len) != 0) return CAREQ_MALFORMED;
  DER_TemplateEntry info[3] = {{DER_ANY_TAG, nullptr, 0}, {DER_ANY_TAG, nullptr, 0},
                               {DER_ANY_TAG, nullptr, 0}};
  if (DER_DecodeSequence(info, 3, 0, outer[0].element, outer[0].length) != 0) return CAREQ_MALFORMED;
  int rc = 0;
  PKCS1_KeyCell *key = keyFromInfo(info[2].element, info[2].length, &rc);
  if (key == nullptr) return rc;
  const uint8_t *sig;
  uint32_t sigLen;
  int kind = SignatureKind(outer[1].element, outer[1].length);
  if (!signatureBits(outer[2], &sig, &sigLen) || kind < 0) {
    rc = CAREQ_MALFORMED;
  } else {
    // The signature is checked over outer[0] exactly as it was received, header included; encoding
    // it again could change the bytes.
    rc = PKCS1_Verify(kind, outer[0].element, outer[0].length, sig, sigLen, key);
  }
  PKCS1_DestroyKey(key);
  return rc;
}

PKCS1_KeyCell *CheckSelfSignedCert(const uint8_t *cert, uint32_t len, uint8_t **subject,
                                   uint32_t *subjectLen) {
  *subject = nullptr;
  *subjectLen = 0;
  X509_CertFields f;
  X509_RequestAllFields(&f);
  PKCS1_KeyCell *key = nullptr;
  int kind;
  if (X509_ParseCert(cert, len, &f) != 0) goto done;
  // The names are compared byte for byte, so a difference in case or string type makes them
  // differ. The length test comes first and keeps memcmp within both buffers.
  if (f.issuer.length != f.subject.length ||
      std::memcmp(f.issuer.data, f.subject.data, size_t(f.subject.length)) != 0) {
    ca_print_message(kMsgNotSelfIssued);
    goto done;
  }
  key = X509_GetPublicKeyFromTBS(f.tbs.data, uint32_t(f.tbs.length));
  if (key == nullptr) goto done;
  kind = SignatureKind(f.signatureAlg.data, uint32_t(f.signatureAlg.length));
  if (kind < 0) {
    ca_print_message(kMsgBadAlgorithm);
  } else if (PKCS1_Verify(kind, f.tbs.data, uint32_t(f.tbs.length), f.signature.data,
                          uint32_t(f.signature.length), key) != 0) {
    ca_print_message(kMsgBadSignature);
  } else {
    *subject = f.subject.data;  // handed over to the caller
    *subjectLen = uint32_t(f.subject.length);
    // Cleared so that X509_FreeFields does not free the subject that the caller now owns.
    f.subject.data = nullptr;
    X509_FreeFields(&f);
    return key;
  }
  PKCS1_DestroyKey(key);
  key = nullptr;
done:
  X509_FreeFields(&f);
  return key;
}

int ParseSPKAC(const char *text, uint32_t len, uint8_t **publicKeyInfo, uint32_t *publicKeyInfoLen) {
  *publicKeyInfo = nullptr;
  *publicKeyInfoLen = 0;
  uint8_t *der = nullptr;
  uint32_t derLen = 0;
  if (text == nullptr || S_Base64Decode(&der, &derLen, text, len) != 0) return CAREQ_MALFORMED;
  // Assumed from the start, so the early jumps to the end report a malformed request without
  // setting a code of their own.
  int rc = CAREQ_MALFORMED;
  PKCS1_KeyCell *key = nullptr;
  DER_TemplateEntry outer[3] = {{DER_TAG_SEQUENCE, nullptr, 0}, {DER_TAG_SEQUENCE, nullptr, 0},
                                {DER_TAG_BIT_STRING, nullptr, 0}};
  DER_TemplateEntry signedPart[2] = {{DER_TAG_SEQUENCE, nullptr, 0},
                                     {kTagIA5String | DER_OPTIONAL, nullptr, 0}};
  const uint8_t *sig;
  uint32_t sigLen;
  int kind;
  if (DER_DecodeSequence(outer, 3, 0, der, derLen) != 0) goto done;
  // Only -1 counts as failure because the challenge is optional to the decoder; its absence is
  // handled after the signature check.
  if (DER_DecodeSequence(signedPart, 2, 0, outer[0].element, outer[0].length) == -1 ||
      signedPart[0].element == nullptr)
    goto done;
  *publicKeyInfo = copyOf(signedPart[0].element, signedPart[0].length);
  if (*publicKeyInfo == nullptr) {
    rc = CAREQ_NO_MEMORY;
    goto done;
  }
  *publicKeyInfoLen = signedPart[0].length;
  key = keyFromInfo(signedPart[0].element, signedPart[0].length, &rc);
  if (key == nullptr) goto done;
  kind = SignatureKind(outer[1].element, outer[1].length);
  if (kind < 0 || !signatureBits(outer[2], &sig, &sigLen)) {
    rc = CAREQ_MALFORMED;
  } else if (PKCS1_Verify(kind, outer[0].element, outer[0].length, sig, sigLen, key) != 0) {
    rc = CAREQ_BAD_SIGNATURE;
  } else {
    // A request without a challenge string is refused even though its signature verified.
    rc = signedPart[1].element != nullptr ? 0 : CAREQ_MALFORMED;
  }
done:
  if (key != nullptr) PKCS1_DestroyKey(key);
  if (rc != 0) {
    // The copy was made before the checks, so any later failure has to take it back.
    S_Zfree(*publicKeyInfo, *publicKeyInfoLen);
    *publicKeyInfo = nullptr;
    *publicKeyInfoLen = 0;
  }
  S_Zfree(der, derLen);
  return rc;
}

int CheckClientCertFields(const char *spkac, uint32_t spkacLen, uint8_t **publicKeyInfo,
                          uint32_t *publicKeyInfoLen, CA_ClientFields *fields, const char **errorText) {
  if (ParseSPKAC(spkac, spkacLen, publicKeyInfo, publicKeyInfoLen) != 0 || *publicKeyInfo == nullptr) {
    ca_set_error(errorText, kMsgBadSpkac);
    return -1;
  }
  struct Check {
    CA_ClientField *field;
    const char *label;
    int allowance;
    uint32_t minLen, maxLen;
    int message;
  };
  // Each row gives the permitted length and the message for one field. The country must have
  // exactly two characters and, unlike the others, gets no T.61 allowance.
  const Check checks[] = {
      {&fields->country, "country", 0, 2, 2, 93},
      {&fields->state, "state or province", S_ALLOW_T61, 3, 128, 94},
      {&fields->locality, "locality", S_ALLOW_T61, 1, 128, 95},
      {&fields->organization, "organization", S_ALLOW_T61, 1, 64, 96},
      {&fields->unit, "organizational unit", S_ALLOW_T61, 1, 64, 97},
      {&fields->commonName, "common name", S_ALLOW_T61, 1, 64, 98},
      {&fields->postalCode, "postal code", S_ALLOW_T61, 1, 64, 99},
  };
  int rc = 0;
  // Every field is examined: the error text ends up naming the last one
  // rejected.
  for (const Check &c : checks) {
    CA_ClientField *f = c.field;
    // Empty counts as absent from here on. The change is made in the caller's struct, so the
    // required-field test below and the name built later both see null.
    if (f->text != nullptr && *f->text == '\0') f->text = nullptr;
    if (f->text == nullptr) continue;
    f->tag = S_CheckDNString(f->text, c.label, c.allowance, c.minLen, c.maxLen);
    // A tag of 0 means that the text was refused. With a bad country and a bad postal code,
    // message 99 replaces 93.
    if (f->tag == 0) {
      ca_set_error(errorText, c.message);
      rc = CAREQ_FIELD_REJECTED;
    }
  }
  // Tests presence only, so a country that was given but rejected does not count as missing. When
  // something is missing, this message replaces any set in the loop.
  if (fields->country.text == nullptr ||
      (fields->commonName.text == nullptr && fields->organization.text == nullptr)) {
    ca_set_error(errorText, kMsgRequiredFields);
    rc = CAREQ_FIELD_REJECTED;
  }
  if (rc != 0) {
    S_Zfree(*publicKeyInfo, *publicKeyInfoLen);
    *publicKeyInfo = nullptr;
    *publicKeyInfoLen = 0;
  }
  return rc;
}

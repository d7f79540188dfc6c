// The certificate-signing command. Standard output receives only the name
// listing and the certificate, so a caller can take the certificate from it;
// every message goes to the standard error stream.

#include "certutil.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "camsg.h"
#include "careq.h"
#include "certbuild.h"
#include "der.h"
#include "pemreq.h"
#include "pkcs1.h"
#include "x509.h"
#include "x509trust.h"

namespace {

constexpr char kProgram[] = "certutil";

// Message numbers of the command.
constexpr int kMsgBadKeyOption = 15;
constexpr int kMsgBadDays = 16;
constexpr int kMsgBadArguments = 17;
constexpr int kMsgNoKey = 18;
constexpr int kMsgBadRequest = 19;
constexpr int kMsgNoRequest = 20;
constexpr int kMsgNotIssued = 21;
constexpr int kMsgIssued = 23;
constexpr int kMsgIssuer = 24;
constexpr int kMsgCertificate = 25;
constexpr int kMsgNotWritten = 26;
constexpr int kMsgUsage = 27;
constexpr int kMsgSubjectList = 35;
constexpr int kMsgIssuerList = 36;
// Slot 3, the common name, therefore uses message 40, and the last slot, 41, uses message 78. The
// message table must keep these in one unbroken run.
constexpr int kMsgFirstAttribute = 37;  // + the attribute's slot

constexpr int kNameSlots = 42;  // attributes 2.5.4.0 to 2.5.4.41
constexpr int kSelfSigned = -18;  // X509_VerifyToReceive: self-signed, verified by its own key

// Never returns, because CertutilUsage ends the process; parseArguments relies on that and has no
// error result of its own.
[[noreturn]] void optionError(const char *program, int message) {
  std::fprintf(stderr, "\n%s\n", ca_message(message));
  CertutilUsage(program);
}

// A number of days from 1 to 9999 with nothing after it; 0 otherwise.
int parseDays(const char *text) {
  if (text[0] == '-') return 0;
  char *end = nullptr;
  long days = std::strtol(text, &end, 10);
  // end == text catches text without digits, and *end catches a tail such as the x in 30x. A
  // number too large for long comes back from strtol as its limit and fails the range test.
  if (end == text || *end != '\0' || days < 1 || days > CERTUTIL_MAX_DAYS) return 0;
  return int(days);
}

// The defaults stand for options not given: a NULL keyRing is passed on to LoadSigningKey, and 0
// days makes S_EncodeValidity use its default period. keyRing points into argv and is not freed.
struct Options {
  const char *keyRing = nullptr;
  uint32_t days = 0;
};

Options parseArguments(int argc, char **argv) {
  const char *program = argc > 0 ? argv[0] : kProgram;
  // Each option takes exactly one value, so one or two options make argc 3 or 5, and 1 means none.
  if (argc != 1 && argc != 3 && argc != 5) optionError(program, kMsgBadArguments);
  Options o;
  // Walks the option and value pairs. Giving the same option twice is accepted, and the later
  // value wins.
  for (int i = 1; i < argc; i += 2) {
    const char *arg = argv[i];
    if (arg[0] != '-') CertutilUsage(program);
    const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
    // For a lone dash this is the terminating zero, which matches no option. arg[2] is read only
    // after a letter has matched, so the read stays inside the string.
    char letter = arg[1];
    if (letter == 'k' || letter == 'K') {
      // Refusing a value that starts with a dash catches a forgotten key ring name, as in -k -p.
      if (arg[2] != '\0' || value == nullptr || value[0] == '-') optionError(program, kMsgBadKeyOption);
      o.keyRing = value;
    } else if (letter == 'p' || letter == 'P') {
      if (arg[2] != '\0') optionError(program, kMsgBadArguments);
      if (value == nullptr) optionError(program, kMsgBadArguments);
      int days = parseDays(value);
      if (days == 0) optionError(program, kMsgBadDays);
      o.days = uint32_t(days);
    } else {
      optionError(program, kMsgBadArguments);
    }
  }
  return o;
}

// The common exit of the command, used for success too, with CERTUTIL_OK. Buffers still held at
// this point are left to the end of the process.
[[noreturn]] void fail(int code) {
  std::fflush(stdout);
  std::exit(code);
}

// The request's subject and public-key information, owned by the caller.
struct Request {
  // Both readers fill these four with heap copies. mic and procType go unchanged into
  // WritePEMReply and matter only for a MIC request.
  uint8_t *subject = nullptr;
  uint32_t subjectLen = 0;
  uint8_t *publicKeyInfo = nullptr;
  uint32_t publicKeyInfoLen = 0;
  char *mic = nullptr;
  char *procType = nullptr;
};

uint8_t *copyOf(const uint8_t *p, uint32_t n) {
  // Asking for at least one byte means NULL can only signal exhausted memory, and since that ends
  // the process, callers need no check.
  auto *out = static_cast<uint8_t *>(std::malloc(n ? n : 1));
  if (out == nullptr) fail(CERTUTIL_FAILED);
  if (n) std::memcpy(out, p, n);
  return out;
}

void readPkcs10(Request *r) {
  uint8_t *der = nullptr;
  uint32_t derLen = 0;
  const uint8_t *subject, *spki;
  uint32_t subjectLen, spkiLen;
  // The order matters: the signature is verified before any field is used, and subject and spki
  // have values only once the parser has succeeded.
  if (ReadCertReqBody(&der, &derLen, stdin) != 0 || VerifyCertRequest(der, derLen) != 0 ||
      ParseCertRequestInfo(der, derLen, &subject, &subjectLen, &spki, &spkiLen) != 0) {
    std::fprintf(stderr, "%s\n", ca_message(kMsgBadRequest));
    fail(CERTUTIL_FAILED);
  }
  // Copied before der is freed, because the parser hands back const pointers rather than buffers
  // to own.
  r->subject = copyOf(subject, subjectLen);
  r->subjectLen = subjectLen;
  r->publicKeyInfo = copyOf(spki, spkiLen);
  r->publicKeyInfoLen = spkiLen;
  std::free(der);
}

void readMicRequest(Request *r) {
  uint8_t *cert = nullptr;
  uint32_t certLen = 0, micLen = 0;
  int rc = ReadPEMCertReq(&cert, &certLen, &r->mic, &micLen, stdin);
  if (rc != 0) {
    ReportRequestError(rc, "ReadREMCertReq", kProgram);
    fail(CERTUTIL_FAILED);
  }
  // The parse serves only as a check that the certificate can be read; the fields are released at
  // once and just the result code is kept.
  X509_CertFields f;
  X509_RequestAllFields(&f);
  rc = X509_ParseCert(cert, certLen, &f);
  X509_FreeFields(&f);
  // Here the exit code is the parser's own value, not one of the CERTUTIL_ codes.
  if (rc != 0) fail(rc);
  rc = X509_VerifyToReceive(cert, certLen);
  // A request certificate is signed with the key it carries, so the self-signed result is expected
  // and let through; any other nonzero code refuses the request.
  if (rc != 0 && rc != kSelfSigned) {
    ReportRequestError(rc, "X509_CheckCert", kProgram);
    fail(CERTUTIL_CERT_REFUSED);
  }
  PKCS1_KeyCell *key = CheckSelfSignedCert(cert, certLen, &r->subject, &r->subjectLen);
  if (key == nullptr) {
    std::fprintf(stderr, "%s> %s\n", kProgram, ca_message(kMsgNotIssued));
    fail(CERTUTIL_FAILED);
  }
  // Encodes the key again instead of copying its bytes from the certificate. A failed encoding
  // shows as NULL, which is tested after the key and certificate are released.
  S_PublicKeyInfo(&r->publicKeyInfo, &r->publicKeyInfoLen, key);
  PKCS1_DestroyKey(key);
  std::free(cert);
  if (r->publicKeyInfo == nullptr) fail(CERTUTIL_FAILED);
}

// Reads the rest of the CRL message from standard input, ignores what was read, and always exits
// with CERTUTIL_FAILED.
[[noreturn]] void refuseCrl(int kind) {
  if (kind == PEMREQ_CRL) ReadPEMCRLStorage(stdin);
  else ReadPEMCRLRetrieval(stdin);
  std::fprintf(stderr, "%s> %s\n", kProgram, ca_message(kMsgNotIssued));
  fail(CERTUTIL_FAILED);
}

// Splits a DER element at p (within end) into its content; false when the
// header or the length does not fit.
bool elementContent(const uint8_t *p, const uint8_t *end, uint8_t tag, const uint8_t **content,
                    uint32_t *contentLen) {
  if (end - p < 2 || p[0] != tag) return false;
  uint32_t lenOctets = 0;
  // X509_GetLength starts at the length octets, hence p + 1, and reports how many there are. For
  // 30 03 02 01 05 it gives 3 with one length octet, so the content starts at p + 2.
  int32_t len = X509_GetLength(p + 1, uint32_t(end - p - 1), &lenOctets);
  if (len < 0 || int64_t(len) > end - p - 1 - int64_t(lenOctets)) return false;
  *content = p + 1 + lenOctets;
  *contentLen = uint32_t(len);
  return true;
}

}  // namespace

// Collects the values into slots first and prints them afterwards, so the listing is ordered by
// attribute number and not by position in the Name. Input that isn't a single SEQUENCE filling len
// exactly prints nothing and returns 0.
int ListDistinguishedName(const uint8_t *name, uint32_t len) {
  const uint8_t *content;
  uint32_t contentLen;
  if (name == nullptr || !elementContent(name, name + len, DER_TAG_SEQUENCE, &content, &contentLen) ||
      content + contentLen != name + len)
    return 0;
  std::string slots[kNameSlots];
  bool filled[kNameSlots] = {};
  const uint8_t *cur = content, *end = content + contentLen;
  const uint8_t *rdn;
  uint32_t rdnLen;
  while (elementContent(cur, end, DER_TAG_SET, &rdn, &rdnLen)) {
    // Moved on before the inner loop, which advances rdn itself and may stop early; the next set
    // is found either way.
    cur = rdn + rdnLen;
    const uint8_t *atv, *oid, *value;
    uint32_t atvLen, oidLen, valueLen;
    const uint8_t *rdnEnd = rdn + rdnLen;
    while (elementContent(rdn, rdnEnd, DER_TAG_SEQUENCE, &atv, &atvLen)) {
      rdn = atv + atvLen;
      const uint8_t *atvEnd = atv + atvLen;
      // An attribute whose value isn't a PrintableString, or that has bytes left over, ends the
      // listing of this set only. The oidLen test protects the read of the last octet below.
      if (!elementContent(atv, atvEnd, DER_TAG_OID, &oid, &oidLen) || oidLen == 0 ||
          !elementContent(oid + oidLen, atvEnd, DER_TAG_PRINTABLE, &value, &valueLen) ||
          value + valueLen != atvEnd)
        break;
      // The last OID octet selects the slot, so 55 04 03 goes to slot 3. When an attribute occurs
      // more than once, the last value replaces the earlier ones.
      int slot = oid[oidLen - 1];
      if (slot >= kNameSlots) continue;
      slots[slot].assign(reinterpret_cast<const char *>(value), valueLen);
      filled[slot] = true;
    }
  }
  int rc = 0;
  for (int slot = 0; slot < kNameSlots; slot++) {
    if (!filled[slot]) continue;
    // One leading blank keeps the one-digit slots in line with the others.
    std::printf(slot < 10 ? " %d %s \t %s\n" : "%d %s \t %s\n", slot,
                ca_message(kMsgFirstAttribute + slot), slots[slot].c_str());
    // A leading blank only sets the result; the remaining slots are still printed.
    if (!slots[slot].empty() && slots[slot][0] == ' ') rc = 2;
  }
  return rc;
}

void ReportRequestError(int code, const char *where, const char *program) {
  struct Row {
    int code, message;
  };
  // Pairs of result code and message number. The codes -15 and -14 are CAREQ_MALFORMED and
  // CAREQ_BAD_SIGNATURE; a code not in the table gets message 10.
  constexpr Row kRows[] = {{2, 1}, {3, 2}, {4, 3}, {7, 4}, {8, 5}, {10, 6}, {-15, 7}, {-14, 8}, {-25, 9}};
  int message = 10;
  for (const Row &r : kRows)
    if (r.code == code) message = r.message;
  std::fprintf(stderr, "PEM_REQUEST case, %s error: ", where);
  std::fprintf(stderr, "%s\n", ca_message(message));
  std::fprintf(stderr, "%s> %s\n", program, ca_message(kMsgNotIssued));
}

void CertutilUsage(const char *program) {
  std::fprintf(stderr, "%s %s \n\n", ca_message(kMsgUsage), program);
  for (int m = 28; m <= 30; m++) std::fprintf(stderr, "%s\n", ca_message(m));
  fail(CERTUTIL_FAILED);
}

// Options, key and validity are settled before any standard input is read, so a wrong option or
// missing key leaves the request untouched.
void certutilmain(int argc, char **argv) {
  Options o = parseArguments(argc, argv);
  std::fflush(stdout);
  uint8_t *caCert = nullptr, *issuer = nullptr;
  uint32_t caCertLen = 0, issuerLen = 0;
  // With no password given and mayPrompt left at its default, a missing or wrong stash file leads
  // to one question at the console.
  PKCS1_KeyCell *key = LoadSigningKey(o.keyRing, nullptr, &caCert, &caCertLen, &issuer, &issuerLen);
  if (key == nullptr) {
    std::fprintf(stderr, "%s\n", ca_message(kMsgNoKey));
    fail(CERTUTIL_FAILED);
  }
  uint8_t *validity = nullptr;
  uint32_t validityLen = 0;
  S_EncodeValidity(&validity, &validityLen, std::time(nullptr), o.days);
  if (validity == nullptr) fail(CERTUTIL_FAILED);

  Request r;
  // Consumes the start of the message to find its kind; the readers below carry on from that
  // position in the same stream.
  int kind = ReadPEMType(stdin, &r.procType);
  switch (kind) {
  case PEMREQ_PKCS10:
    readPkcs10(&r);
    break;
  case PEMREQ_MIC:
    readMicRequest(&r);
    break;
  case PEMREQ_CRL:
  case PEMREQ_CRL_RETRIEVAL:
    // Needs no break, since refuseCrl doesn't return.
    refuseCrl(kind);
  default:
    std::fprintf(stderr, "%s %s.\n", ca_message(kMsgNoRequest), kProgram);
    std::fprintf(stderr, "%s\n", ca_message(kMsgNotIssued));
    fail(CERTUTIL_FAILED);
  }

  // S_NextSerial remembers serials only within the process, and one run issues one certificate, so
  // the serial here is the current time in seconds.
  uint32_t serial = S_NextSerial(issuer, issuerLen, std::time(nullptr));
  uint8_t *tbs = nullptr, *cert = nullptr;
  uint32_t tbsLen = 0, certLen = 0;
  S_EncodeTBSCertificate(&tbs, &tbsLen, serial, issuer, issuerLen, validity, validityLen, r.subject,
                         r.subjectLen, r.publicKeyInfo, r.publicKeyInfoLen);
  // When tbs is NULL, cert stays NULL too, so the single test below covers both failures, and the
  // private key is destroyed before either outcome is handled.
  if (tbs != nullptr) S_SignCertificate(&cert, &certLen, tbs, tbsLen, key);
  PKCS1_DestroyKey(key);
  if (cert == nullptr) {
    std::fprintf(stderr, "%s\n", ca_message(kMsgNotIssued));
    fail(CERTUTIL_FAILED);
  }
  // A PKCS #10 requester gets the certificate alone; the listings and the reply with the
  // authority's certificate belong to MIC requests.
  if (kind == PEMREQ_PKCS10) fail(WritePEMCert(stdout, cert, certLen) == 0 ? CERTUTIL_OK : CERTUTIL_FAILED);

  std::printf("\n\n%s %u %s\n\n", ca_message(kMsgCertificate), serial, ca_message(kMsgIssued));
  // The listing comes first on purpose: a subject value with a leading blank ends the run here
  // with CERTUTIL_LIST_FAILED, before any certificate is written.
  if (ListDistinguishedName(r.subject, r.subjectLen) != 0) {
    std::fprintf(stderr, "%s\n", ca_message(kMsgSubjectList));
    std::fprintf(stderr, "%s %u %s\n", ca_message(kMsgCertificate), serial, ca_message(kMsgNotWritten));
    fail(CERTUTIL_LIST_FAILED);
  }
  std::printf("\n\n%s %s\n\n", ca_message(kMsgCertificate), ca_message(kMsgIssuer));
  if (ListDistinguishedName(issuer, issuerLen) != 0) {
    std::fprintf(stderr, "%s\n", ca_message(kMsgIssuerList));
    fail(CERTUTIL_LIST_FAILED);
  }
  std::printf("\n\n");
  fail(WritePEMReply(stdout, caCert, caCertLen, cert, certLen, r.mic, r.procType) == 0 ? CERTUTIL_OK
                                                                                       : CERTUTIL_FAILED);
}

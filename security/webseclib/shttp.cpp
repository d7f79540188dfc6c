// S-HTTP send and receive. Every entry point that needs keys runs the
// security start-up first. The decoder only inspects what it receives: it
// never keeps anything of the decoded message, and a body it accepts is
// reported to the host as unverified, since nothing here decrypts it or
// checks a signature.
#include "shttp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "drivetable.h"
#include "pem.h"
#include "pkcs7.h"
#include "seccallbk.h"
#include "seccat.h"
#include "secport.h"
#include "secrng.h"
#include "secstart.h"
#include "shcodes.h"
#include "shparse.h"
#include "stash.h"
#include "webdb.h"
#include "x509.h"
#include "x509name.h"
#include "x509trust.h"

extern "C" {
using HostOpenOutputFn = HostOutputStream *(*)(void *request, void *context);
}

namespace {

constexpr const char *kSecureHttp = "Secure-HTTP/";
// Counts the slash but not the version digits, so the status-line check accepts every version:
// Secure-HTTP/1.1 and Secure-HTTP/1.4 both match in their first 12 characters.
constexpr int kSecureHttpLength = 12;
constexpr const char *kProcType = "Proc-Type:";
// The first line of a proxied body may use one byte more than the later ones. The line buffer
// takes its size from this larger constant, so raising kProxyLine above it would overrun the
// buffer.
constexpr int kProxyFirstLine = 1001;
constexpr int kProxyLine = 1000;
// Must equal the width in the sscanf format. The buffer there is one larger, 21 bytes, for the
// terminating NUL.
constexpr int kVersionWord = 20;  // "%20s%d"

// ---- helpers ------------------------------------------------------------

HostInputStream *inputOf(void *stream) { return static_cast<HostInputStream *>(stream); }

// Gives an empty view for a null stream, for missing pointers and for an end before the start, so
// callers can test size or first byte without checking the stream first.
std::string_view buffered(const HostInputStream *in) {
  if (in == nullptr || in->start == nullptr || in->end == nullptr || in->end < in->start) return {};
  return {in->start, size_t(in->end - in->start)};
}

// A body starting with '<' is taken as ordinary markup: the status-line path skips shttpReceive
// for it, and shttpReceive raises no error for it when decoding fails.
bool startsWithTag(const HostInputStream *in) {
  std::string_view data = buffered(in);
  return !data.empty() && data[0] == '<';
}

// Without a host callback nothing happens. Callers therefore have to look at the buffer again
// instead of assuming that it grew.
void readMore(HostInputStream *in) {
  if (auto more = sec_cb<SecCbStreamFn>(kCbReadMore)) more(in);
}

// The text was made by the host, so it goes back through the host's own callback and not through
// std::free.
void releaseHostText(char *text) {
  if (text == nullptr) return;
  if (auto release = sec_cb<SecCbFreeTextFn>(kCbFreeText)) release(text);
}

std::string_view firstWord(std::string_view s) {
  size_t start = 0;
  while (start < s.size() && opt_is_blank(s[start])) ++start;
  size_t end = start;
  while (end < s.size() && !opt_is_blank(s[end])) ++end;
  return s.substr(start, end - start);
}

// The view need not end in a NUL, so its head is copied into a string before the host compares it.
// The length test comes first: a text shorter than the prefix can't match.
bool startsWithNoCase(std::string_view s, const char *prefix) {
  size_t n = std::strlen(prefix);
  return s.size() >= n && sec_host_ncasecmp(std::string(s.substr(0, n)).c_str(), prefix, int(n)) == 0;
}

// ---- decoding a received body ---------------------------------------------

int inspectPkcs7(const uint8_t *data, size_t length) {
  uint8_t *type = nullptr;
  uint32_t typeLength = 0;
  PKCS7_CipherInfo *first = nullptr, *second = nullptr;
  int rc = PKCS7_Inspect(&type, &typeLength, data, uint32_t(length), &first, &second);
  std::free(type);
  std::free(first);
  std::free(second);
  return rc;
}

// The lines of a PEM message without their line ends.
struct Line {
  size_t start;
  size_t end;
};

// The body of a PEM message: after the BEGIN line and its line ends, up to
// the end of the last non-empty line, or of the one before a closing END
// line.
std::string_view pemBody(std::string_view data) {
  // Relies on the caller having checked that the data starts with the BEGIN line; its length is
  // skipped without another look.
  size_t bodyStart = std::strlen(kPemBeginLine);
  while (bodyStart < data.size() && (data[bodyStart] == '\r' || data[bodyStart] == '\n')) ++bodyStart;
  Line last{0, 0}, previous{0, 0};
  bool haveLast = false, havePrevious = false;
  // Remembers the last two non-empty lines. For AAAA, BBBB and an END line, last ends up on END
  // and previous on BBBB, so the result runs from the first A to the last B with the line break
  // between them. A final line without a line feed counts too.
  for (size_t pos = bodyStart; pos < data.size();) {
    size_t eol = data.find('\n', pos);
    size_t next = eol == std::string_view::npos ? data.size() : eol + 1;
    size_t end = eol == std::string_view::npos ? data.size() : eol;
    while (end > pos && data[end - 1] == '\r') --end;
    // Empty lines are passed over, so blank lines after the END line don't hide it from the test
    // below.
    if (end > pos) {
      previous = last;
      havePrevious = haveLast;
      last = {pos, end};
      haveLast = true;
    }
    pos = next;
  }
  if (!haveLast) return {};
  std::string_view lastLine = data.substr(last.start, last.end - last.start);
  if (lastLine.substr(0, std::strlen(kPemEndLine)) == kPemEndLine) {
    // The END line was the only line after BEGIN, so there is no body at all.
    if (!havePrevious) return {};
    last = previous;
  }
  return data.substr(bodyStart, last.end - bodyStart);
}

// One look at the buffered data; *needMore when more data could help.
int decodeOnce(HostInputStream *in, bool *needMore) {
  *needMore = false;
  std::string_view data = buffered(in);
  // Anything that doesn't open with the PEM BEGIN line is inspected as binary PKCS #7, directly
  // from the buffer.
  if (data.substr(0, std::strlen(kPemBeginLine)) != kPemBeginLine) {
    int rc = inspectPkcs7(reinterpret_cast<const uint8_t *>(data.data()), data.size());
    *needMore = rc == kShttpNeedMore;
    return rc;
  }
  std::string_view body = pemBody(data);
  if (body.size() < kShttpMinPemBody) {
    *needMore = true;
    return 0;
  }
  // A Proc-Type header decides the answer at once, without decoding. ENCRYPTED counts only on that
  // first line, not further down in the body; it gives 2, which shttpReceive turns into
  // kShttpUnexpectedContent.
  if (body.substr(0, std::strlen(kProcType)) == kProcType) {
    std::string_view line = body.substr(0, body.find_first_of("\r\n"));
    return line.find("ENCRYPTED") != std::string_view::npos ? 2 : 0;
  }
  uint8_t *bin = nullptr;
  uint32_t binLength = 0;
  int rc = dearmor_to_bin(body.data(), uint32_t(body.size()), &bin, &binLength);
  // A body that can't be dearmored is a final failure: needMore stays false, so no second look
  // follows. After a good conversion the same PKCS #7 inspection as for binary data decides.
  if (rc == 0) {
    rc = inspectPkcs7(bin, binLength);
    *needMore = rc == kShttpNeedMore;
  }
  std::free(bin);
  return rc;
}

// ---- the status line and its headers ---------------------------------

// Splits the line in place into its first three blank-separated words.
void splitWords(char *line, char *words[3]) {
  // "Secure-HTTP/1.1 200 OK" becomes three strings, as the blanks between the words are
  // overwritten with NULs. If words are lacking, the remaining pointers rest on the final NUL and
  // read as empty strings, so the caller can compare all three without checks.
  char *p = line;
  for (int i = 0; i < 3; ++i) {
    words[i] = p;
    while (*p != '\0' && !opt_is_blank(*p)) ++p;
    while (*p != '\0' && opt_is_blank(*p)) *p++ = '\0';
  }
}

// The equal length turns the prefix comparison into one of the whole name: "mac-info" matches
// "MAC-Info", while "MAC-Information" doesn't.
bool isHeader(std::string_view name, const char *known) {
  return name.size() == std::strlen(known) && startsWithNoCase(name, known);
}

// Sorts one header line into the record. Lines without a colon and unknown names are dropped
// silently, and a value its parser rejects is only reported on stderr, so reading goes on with the
// next header.
void takeHeader(HTShttpInfo *record, std::string_view header) {
  size_t colon = header.find(':');
  if (colon == std::string_view::npos || record == nullptr) return;
  std::string_view name = header.substr(0, colon);
  std::string_view rest = header.substr(colon + 1);
  while (!rest.empty() && opt_is_blank(rest.front())) rest.remove_prefix(1);
  // The parsers take C strings, so the value gets its own terminated copy. It may vanish at the
  // end of this call because the parsers copy what they keep.
  std::string value(rest);
  if (isHeader(name, "Content-Privacy-Domain")) {
    // Only the first word is looked up, so blanks or further text behind the name don't disturb
    // the match.
    record->privacyDomain = eCPD_enum(std::string(firstWord(value)).c_str());
  } else if (isHeader(name, "Content-Transfer-Encoding")) {
    record->transferEncoding = eCTE_enum(std::string(firstWord(value)).c_str());
  } else if (isHeader(name, "MAC-Info")) {
    if (parseMACInfo(record, value.c_str()) != 0) msg_fprintf(stderr, "Invalid..... MAC-Info: field\n");
  } else if (isHeader(name, "Prearranged-Key-Info")) {
    if (parsePreKeyInfo(record, value.c_str()) != 0)
      msg_fprintf(stderr, "Invalid..... Prearranged-Key-Info: field\n");
  }
}

// Reads until the host returns null or an empty line. With a null record the lines are still
// fetched and released, which moves the stream past the headers.
void readHeaders(HTShttpInfo *record, void *stream) {
  auto next = sec_cb<SecCbReadLineFn>(kCbNextHeader);
  if (next == nullptr) return;
  for (;;) {
    char *line = next(stream, sec_host_context());
    if (line == nullptr) return;
    // Has to be worked out before the release below, after which the line may no longer be read.
    bool last = line[0] == '\0';
    if (!last) takeHeader(record, line);
    releaseHostText(line);
    if (last) return;
  }
}

// ---- receive checks ---------------------------------------------------

constexpr HWord kEncodingNone = -1;
constexpr HWord kEncodingUnknown = 0;
constexpr HWord kEncoding8bit = 1;
constexpr HWord kEncoding7bit = 2;

// Each domain has its natural encoding: 7bit for PEM, 8bit for PKCS #7. The opposite one and the
// unknown value are refused. If no encoding header came, the record still holds -1 from
// HTShttpInfo_new, and the natural encoding is written into it through the reference.
int checkDomainAndEncoding(HTShttpInfo *record) {
  HWord &encoding = record->transferEncoding;
  if (record->privacyDomain == kPrivacyPem) {
    if (encoding == kEncoding8bit || encoding == kEncodingUnknown) return shttp_error(kShttpBadEncoding, nullptr);
    if (encoding == kEncodingNone) encoding = kEncoding7bit;
    return 0;
  }
  if (record->privacyDomain == kPrivacyPkcs7) {
    if (encoding == kEncoding7bit || encoding == kEncodingUnknown) return shttp_error(kShttpBadEncoding, nullptr);
    if (encoding == kEncodingNone) encoding = kEncoding8bit;
    return 0;
  }
  return shttp_error(kShttpBadDomain, nullptr);
}

// In reply mode the text of the first failure is kept in the record.
void keepErrorText(HTShttpInfo *record, int code) {
  // A text already present is left alone, so a later failure can't hide the one that came first.
  // In mode 0 nothing is stored.
  if (record->mode != 0 && record->errorText == nullptr)
    record->errorText = sec_host_strdup(shttp_error_string(code));
}

// ---- certificates from headers ------------------------------------------

std::string randomLabel() {
  int32_t random = 0;
  // The four bytes are read as a signed number and written in decimal, so a label may begin with a
  // minus sign.
  RNG_ProtectedGenRanBytes(reinterpret_cast<unsigned char *>(&random), sizeof random);
  return std::to_string(random);
}

// A received certificate becomes a new entry of its own: never one more
// certificate of an entry the key database already has, which could be a
// trusted root or this side's own key.
int addReceivedCertificate(const uint8_t *cert, uint32_t length) {
  // The encoded subject name is the key for the lookup. It is needed just for that and is freed
  // before the outcome is examined.
  uint8_t *subject = nullptr;
  int32_t subjectLength = 0;
  if (X509_FindSubjectDER(&subject, &subjectLength, cert, length) != 0 || subject == nullptr) {
    std::free(subject);
    return shttp_error(kShttpCertUnreadable, nullptr);
  }
  // Must come before the insertion: a subject that is already known ends here with a warning and
  // leaves the database as it was. The entry found is the caller's to free.
  webdb_entry *known = webdb_findbysubject(subject, uint32_t(subjectLength));
  std::free(subject);
  if (known != nullptr) {
    webdb_freewebdb(known);
    return shttp_warn(kShttpCertSubjectKnown, nullptr);
  }
  return webdb_addcert(cert, length, randomLabel().c_str(), nullptr);
}

// Takes over the name: the file is deleted and the string freed. The result of the deletion is
// ignored, since the file may never have been created, and a null name is accepted for the paths
// where no name could be made.
void removeTempFile(char *name) {
  if (name == nullptr) return;
  DosDelete(name);
  std::free(name);
}

}  // namespace

// Asks the host for more data at most once. With 40 bytes buffered the refill happens first, and
// if 60 are there afterwards the answer is kShttpNeedMore; with 61 the decoder runs. With 300
// bytes at the start the refill is saved for a decoder that asks for more.
int shttp_decode_body(HostInputStream *in) {
  bool refilled = false;
  if (buffered(in).size() < kShttpMinBody) {
    readMore(in);
    refilled = true;
    if (buffered(in).size() < kShttpMinBody) return kShttpNeedMore;
  }
  bool needMore = false;
  int rc = decodeOnce(in, &needMore);
  if (needMore && !refilled) {
    readMore(in);
    // The second look starts from scratch and fetches the buffer pointers from the stream again,
    // as the refill may have changed them.
    rc = decodeOnce(in, &needMore);
  }
  return rc;
}

// Decodes the body first and compares domain and encoding only if that gave 0. The headers must
// already be in the record by then, because that check reads the fields takeHeader filled.
extern "C" int shttpReceive(void *request, void *stream) {
  Security_Initialization();
  HTShttpInfo *record = shttp_request_info(request);
  HostInputStream *in = inputOf(stream);
  if (record == nullptr || in == nullptr) return shttp_error(kShttpDecodeFailed, nullptr);
  int rc = shttp_decode_body(in);
  if (rc != 0) {
    // A negative decoder result is reported as a decoding failure, a positive one as unexpected
    // content. For a body starting with '<' the decoder's own code is kept and nothing is
    // reported.
    if (!startsWithTag(in)) rc = shttp_error(rc < 0 ? kShttpDecodeFailed : kShttpUnexpectedContent, nullptr);
  } else {
    rc = checkDomainAndEncoding(record);
    // Nothing was decrypted and no signature checked: the host is told.
    if (rc == 0) shttp_warn(kShttpUnverified, nullptr);
  }
  if (rc != 0) keepErrorText(record, rc);
  // Kept for the reply: shttpCheckNegotiationBeforeSending falls back to the default options when
  // this isn't 0.
  record->receiveResult = rc;
  return rc;
}

// The return value has three meanings: the line itself says it isn't an S-HTTP success line, null
// says that it was but the message could not be taken, or that no line was given, and any other
// text is the inner status line supplied by the host.
extern "C" char *IsThisASHTTPStatusLine(char *line, void *request, void *stream) {
  if (line == nullptr) return nullptr;
  // An ordinary line such as "HTTP/1.0 200 OK" yields a word and a number and is returned before
  // splitWords can write into it.
  if (std::strncmp(line, "HTTP/", 5) == 0) {
    char version[kVersionWord + 1];
    int status = 0;
    if (std::sscanf(line, "%20s%d", version, &status) == 2) return line;
  }
  char *words[3];
  splitWords(line, words);
  if (sec_host_ncasecmp(words[0], kSecureHttp, kSecureHttpLength) != 0 || sec_host_casecmp(words[1], "200") != 0 || sec_host_casecmp(words[2], "OK") != 0)
    return line;
  HTShttpInfo *record = shttp_request_info(request);
  // Has to precede shttpReceive, which judges the body by the domain and encoding found in these
  // headers.
  readHeaders(record, stream);
  HostInputStream *in = inputOf(stream);
  if (!startsWithTag(in)) {
    if (shttpReceive(request, stream) != 0) return nullptr;
    in->request = request;
  }
  auto statusLine = sec_cb<SecCbReadLineFn>(kCbStatusLine);
  return statusLine ? statusLine(stream, sec_host_context()) : nullptr;
}

// Negotiates if that hasn't succeeded yet, then turns the result into concrete protection
// settings. A finished negotiation is not repeated. In reply mode an earlier failed attempt or a
// bad received message leads to the default options instead of a new negotiation.
extern "C" int shttpCheckNegotiationBeforeSending(void *request) {
  HTShttpInfo *record = shttp_request_info(request);
  if (record == nullptr) return shttp_error(kShttpNoPrivacyDomain, nullptr);
  int rc = 0;
  HWord state = record->negotiationState;
  if (state == kNegotiationNone || state == kNegotiationAttempted) {
    if (record->mode == 0)
      rc = HTAddCryptoOpToReq(request, nullptr);
    else if (state == kNegotiationAttempted || record->receiveResult != 0)
      optresult_defaults(request);
    else
      rc = HTAddCryptoOpToReq(request, nullptr);
  }
  if (rc == 0) rc = shttp_resolve_protection(record);
  // A reply must still be able to go out, so after a failure the defaults are put in place and
  // resolved. The outcome of that second resolve is dropped: the caller gets the first code, and
  // its text is kept in the record.
  if (rc != 0 && record->mode != 0) {
    optresult_defaults(request);
    shttp_resolve_protection(record);
    keepErrorText(record, rc);
  }
  return rc;
}

extern "C" int shttpSend(void *request) {
  Security_Initialization();
  HTShttpInfo *record = shttp_request_info(request);
  if (record == nullptr) return shttp_error(kShttpNoPrivacyDomain, nullptr);
  int rc = shttpCheckNegotiationBeforeSending(request);
  // A prearranged key or an out-of-band user needs a protected body, which
  // this library does not build.
  if (rc == 0 && (record->preKeyText != nullptr || record->outbandUser != nullptr)) rc = -1;
  // Stored for success and failure alike. Without a record the function has already returned and
  // nothing is stored.
  record->sendResult = rc;
  return rc;
}

// Returns 0 on every path, so the caller can tell what was added only from the cell. Records in
// reply mode get no headers here.
extern "C" int buildEncapsulatedSHTTPHeaders(char **cell, HTShttpInfo *record) {
  Security_Initialization();
  if (cell == nullptr || record == nullptr || record->mode != 0) return 0;
  sec_host_append(cell, "Security-Scheme: S-HTTP/1.1\r\n");
  if (record->nonces != nullptr) {
    // The first node is a list head without a nonce, hence the start at its successor. Each nonce
    // received earlier is echoed on a line of its own.
    for (HostListNode *n = static_cast<HostListNode *>(record->nonces)->next; n; n = n->next) {
      std::string line = std::string("Nonce-Echo: ") + static_cast<const char *>(n->object) + "\r\n";
      sec_host_append(cell, line.c_str());
    }
  }
  std::string options = cryptopt_header_string(&record->own);
  if (!options.empty()) sec_host_append(cell, options.c_str());

  const OptChoice &domain = record->result.c[kKindDomain][0];
  const OptChoice &sign = record->result.c[kKindSign][0];
  // The identity and certificate headers below are left out when PEM was chosen or the message is
  // to be signed. Both choices are read from direction 0 of the negotiated result.
  if (domain.item == kItemPem || sign.truth == kTruthYes) return 0;
  webdb_entry *own = webdb_defaultentry();
  if (own == nullptr) return 0;
  char *name = nullptr;
  char *armored = nullptr;
  const webdb_field &subject = own->field[WEBDB_SUBJECT];
  const webdb_field &chain = own->field[WEBDB_CHAIN];
  // Both texts must exist before anything is appended, so the cell can't receive an identity
  // without its certificates. The armored text is only made once the name has been converted; both
  // pointers start as null, which lets the cleanup serve either outcome.
  if (X509_DERTo1485(subject.data, subject.len, &name) == 0 && name != nullptr &&
      (armored = Armored_PKCS7_Certs(chain.data, chain.len)) != nullptr) {
    std::string identity = std::string("Encryption-Identity: DN-1485, null-keysel, ") + name + "\r\n";
    sec_host_append(cell, identity.c_str());
    sec_host_append(cell, "Certificate-Info: PKCS7, ");
    sec_host_append(cell, armored);
  }
  std::free(name);
  std::free(armored);
  webdb_freewebdb(own);
  return 0;
}

// Copies a PEM-framed body line by line to an output stream opened by the host. Once the stream is
// open, a failure only stops the copying: the stream is still ended before the code is returned.
extern "C" int shttpProxyBody(void *, void *inputStream, void *outputRequest) {
  PemFrameReader reader{secmsg_host_input_methods(kSecMsgText), inputStream, false};
  const MsgStreamMethods *out = secmsg_host_output_methods(kSecMsgText);
  auto open = sec_cb<HostOpenOutputFn>(kCbOpenOutput);
  HostOutputStream *target = open ? open(outputRequest, sec_host_context()) : nullptr;
  if (target == nullptr || target->ops == nullptr) return sec_return_error(kSecMsgIoError);

  char line[kProxyFirstLine];
  int rc = pem_frame_start(&reader, line, kProxyFirstLine);
  if (rc == 0 && out->writeLine(target, line) != 0) rc = kSecMsgIoError;
  while (rc == 0) {
    int read = pem_frame_read_line(&reader, line, kProxyLine);
    // A nonzero read is an error only while the END line hasn't been seen. When the reader has
    // ended, the line is still written, so the END line reaches the output before the loop stops.
    if (read != 0 && !reader.ended) {
      rc = kSecMsgReadError;  // the input ended before the END line
      break;
    }
    if (out->writeLine(target, line) != 0) rc = kSecMsgIoError;
    if (reader.ended) break;
  }
  if (target->ops->end) target->ops->end(target);
  return rc == 0 ? 0 : sec_return_error(rc);
}

extern "C" int addcertificatetodatabase(const char *kind, const char *data, int length) {
  if (Security_Initialization() < 0) return shttp_error(kShttpNoSecurityForCert, nullptr);
  if (kind != nullptr && data != nullptr && length >= 0) {
    // Compares just the leading characters, so text after the format name doesn't matter. PKCS7 is
    // accepted with and without the hyphen.
    if (sec_host_ncasecmp(kind, "PEM", 3) == 0) return addPEMcertificatetodatabase(data, length);
    if (sec_host_ncasecmp(kind, "PKCS7", 5) == 0 || sec_host_ncasecmp(kind, "PKCS-7", 6) == 0)
      return addPKCS7certificatetodatabase(data, length);
  }
  return shttp_error(kShttpUnknownCertKind, nullptr);
}

extern "C" int addPEMcertificatetodatabase(const char *data, int length) {
  if (data == nullptr || length < 0) return shttp_error(kShttpCertUnreadable, nullptr);
  uint8_t *der = nullptr;
  uint32_t derLength = 0;
  // The certificate must lead to a trusted root; it never becomes one.
  int rc = certdearmor(&der, &derLength, data, uint32_t(length));
  if (rc != 0) {
    std::free(der);
    // The report carries the general code, while the caller receives the converter's own code.
    shttp_error(kShttpCertUnreadable, nullptr);
    return rc;
  }
  rc = addReceivedCertificate(der, derLength);
  std::free(der);
  return rc;
}

extern "C" int addPKCS7certificatetodatabase(const char *data, int length) {
  if (data == nullptr || length < 0) return shttp_error(kShttpCertUnreadable, nullptr);
  uint8_t *bin = nullptr;
  uint32_t binLength = 0;
  if (dearmor_to_bin(data, uint32_t(length), &bin, &binLength) != 0) {
    std::free(bin);
    return shttp_error(kShttpCertUnreadable, nullptr);
  }
  // The message reader works on files, so the binary message goes through a temporary one: first
  // receives it, and second is the other name handed to the reader. Missing names end in an error,
  // with the cleanup below still running.
  char *first = shttpMakeTempFileName();
  char *second = shttpMakeTempFileName();
  int rc = 0;
  if (first == nullptr || second == nullptr) {
    rc = shttp_error(kSecMsgNoTempNames, nullptr);
  } else if (FILE *f = platFopen(first, "wb")) {
    bool written = std::fwrite(bin, 1, binLength, f) == binLength;
    // Closing comes first in the expression so that the file is closed even after a short write.
    // Its result counts as well, since buffered bytes may fail to reach the disk only then, and
    // the reader below opens the file by name.
    written = std::fclose(f) == 0 && written;
    if (!written || ReallySimpleReceivePKCSMsg(second, first) != 0)
      rc = shttp_error(kShttpChainUnreadable, nullptr);
  } else {
    // The chain was never looked at: a failure, not a success.
    rc = shttp_error(kShttpChainUnreadable, nullptr);
  }
  removeTempFile(first);
  removeTempFile(second);
  std::free(bin);
  return rc;
}

extern "C" int parseCertificateInfo(const char *value) {
  // Passes the two adders on, so certificates from a header take the same route into the database
  // as those the host adds directly.
  return shparse_certificate_info(value, &addPEMcertificatetodatabase, &addPKCS7certificatetodatabase);
}

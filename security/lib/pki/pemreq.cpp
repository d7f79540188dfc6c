// PEM certificate-request messages: readers, recognisers and reply writers.
// Lines are read at most PEMREQ_LINE_MAX characters at a time and stripped
// of LF or CR LF; header lines are compared with S_HeaderMatch (blanks and
// letter case do not count).

#include "pemreq.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "camsg.h"
#include "der.h"
#include "pem.h"

namespace {

constexpr char kProcCrl[] = "Proc-Type: 4,CRL";
constexpr char kProcCrlRetrieval[] = "Proc-Type: 4,CRL-RETRIEVAL-REQUEST";
constexpr char kProcMicOnly[] = "Proc-Type: 4,MIC-ONLY";
constexpr char kProcMicClear[] = "Proc-Type: 4,MIC-CLEAR";
// WritePEMReply sends this spelling with two blanks, PEMReplyText the one below with a single
// blank; headerIs takes either.
constexpr char kContentDomain[] = "Content-Domain:  RFC822";
constexpr char kContentDomainText[] = "Content-Domain: RFC822";
constexpr char kOriginator[] = "Originator-Certificate:";
constexpr char kIssuer[] = "Issuer-Certificate:";
constexpr char kMicMd2[] = "MIC-Info: RSA-MD2,RSA,";
constexpr char kMicMd5[] = "MIC-Info: RSA-MD5,RSA,";
constexpr char kBeginCert[] = "-----BEGIN CERTIFICATE-----";
constexpr char kEndCert[] = "-----END CERTIFICATE-----";
constexpr char kLineEnd[] = "\n";  // our output text ends lines with LF

// Whole-line match: nothing may follow the expected text.
bool headerIs(const char *line, const char *pattern) {
  // INT_MAX does not run out before the pattern's NUL, so the line must end there as well;
  // trailing blanks still pass.
  return S_HeaderMatch(line, pattern, INT_MAX) == 0;
}

bool isBlankChar(char c) { return c == ' ' || c == '\t'; }

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One line without its line end; false at the end of input. A line longer
// than the buffer comes in pieces, as the stream hands it.
bool readLine(FILE *in, char (&line)[PEMREQ_LINE_MAX + 1]) {
  if (std::fgets(line, sizeof line, in) == nullptr) return false;
  S_StripLineEnd(line);
  return true;
}

bool restIsWhite(const char *p, uint32_t n) {
  for (uint32_t i = 0; i < n; i++)
    if (!isWhite(p[i])) return false;
  return true;
}

// The collected text of a request part; its failure is the collector's
// (the text is freed, and NULL, when memory ran out).
using Collector = S_Text;

}  // namespace

int PEM_DecodeBody(uint8_t **out, uint32_t *outLen, const char *text, uint32_t textLen, bool strict) {
  *out = nullptr;
  *outLen = 0;
  auto *buf = static_cast<uint8_t *>(std::malloc(textLen / 4 * 3 + 3));
  if (buf == nullptr) return -1;
  uint32_t n = 0;
  const char *cursor = text;
  uint32_t remaining = textLen;
  // Unlike S_Base64Decode this allows white space after the last group; a blank or empty text
  // gives a valid buffer and length 0.
  while (!restIsWhite(cursor, remaining)) {
    // All four codes are fetched before any is looked at.
    int c[4];
    for (int &code : c) code = S_Base64Value(&cursor, &remaining);
    // The first two codes must be values, and a pad in third place must be followed by a pad.
    bool bad = c[0] < 1 || c[1] < 1 || c[2] < 0 || c[3] < 0 || (c[2] == 0 && c[3] != 0);
    if (bad) {
      // Without strict, a bad group at the very end is dropped and the bytes before it stand:
      // TWFuT gives the 3 bytes of TWFu, but -1 when strict. With anything but white space behind
      // it, a bad group fails in both modes.
      if (strict || !restIsWhite(cursor, remaining)) {
        std::free(buf);
        return -1;
      }
      break;
    }
    int v[4] = {c[0] - 1, c[1] - 1, c[2] ? c[2] - 1 : 0, c[3] ? c[3] - 1 : 0};
    // TWFu has the values 19, 22, 5, 46 and gives 77, 97 and 110, the text Man.
    buf[n++] = uint8_t(v[0] << 2 | v[1] >> 4);
    if (c[2] != 0) buf[n++] = uint8_t((v[1] & 0x0F) << 4 | v[2] >> 2);
    if (c[3] != 0) buf[n++] = uint8_t((v[2] & 0x03) << 6 | v[3]);
  }
  *out = buf;
  *outLen = n;
  return 0;
}

// Leaves the stream just behind the line that decided: after PEMREQ_MIC the Content-Domain line is
// next, as ReadPEMCertReq expects, and after PEMREQ_PKCS10 the base64 that ReadCertReqBody
// collects.
int ReadPEMType(FILE *in, char **procType) {
  char line[PEMREQ_LINE_MAX + 1];
  bool have = readLine(in, line);
  while (have) {
    if (std::strcmp(line, PEM_BEGIN_MESSAGE) == 0) {
      if (!readLine(in, line)) break;
      if (headerIs(line, kProcCrl)) return PEMREQ_CRL;
      if (headerIs(line, kProcCrlRetrieval)) return PEMREQ_CRL_RETRIEVAL;
      if (headerIs(line, kProcMicOnly) || headerIs(line, kProcMicClear)) {
        // *procType is extended, so it must hold NULL or a heap text on entry; it becomes NULL
        // when memory runs out.
        if (procType != nullptr) *procType = S_AppendText(*procType, line);
        return PEMREQ_MIC;
      }
      // No new line is read here, so a second BEGIN line directly after the first starts a message
      // of its own.
      continue;  // this line is looked at as any other
    }
    if (std::strncmp(line, PEM_BEGIN_REQUEST, sizeof PEM_BEGIN_REQUEST - 1) == 0) return PEMREQ_PKCS10;
    have = readLine(in, line);
  }
  ca_print_message(31);
  return PEMREQ_END;
}

int ReadCertReqBody(uint8_t **der, uint32_t *derLen, FILE *in) {
  *der = nullptr;
  *derLen = 0;
  Collector body;
  char line[PEMREQ_LINE_MAX + 1];
  while (readLine(in, line)) {
    if (std::strncmp(line, PEM_END_REQUEST, sizeof PEM_END_REQUEST - 1) == 0) break;
    body.append(line);
  }
  if (body.failed) return PEMREQ_BAD_BASE64;
  // No lines at all is a success with *der still NULL, so callers must check the pointer too.
  if (body.text == nullptr) return 0;
  int rc = PEM_DecodeBody(der, derLen, body.text, uint32_t(body.len), false);
  body.release();
  return rc == 0 ? 0 : PEMREQ_BAD_BASE64;
}

int ReadPEMCertReq(uint8_t **cert, uint32_t *certLen, char **mic, uint32_t *micLen, FILE *in) {
  // Each state names what the next line should be; in the first three a line that does not fit
  // stops the reading with an error code.
  enum { Domain, Originator, Certificate, Signature, Body, Done } state = Domain;
  Collector certText, micText;
  char line[PEMREQ_LINE_MAX + 1];
  int stop = 0;
  while (stop == 0 && readLine(in, line)) {
    switch (state) {
    case Domain:
      if (headerIs(line, kContentDomain)) state = Originator;
      else stop = PEMREQ_BAD_DOMAIN;
      break;
    case Originator:
      if (headerIs(line, kOriginator)) {
        certText.append(std::strchr(line, ':') + 1);
        state = Certificate;
      } else {
        stop = PEMREQ_BAD_ORIGINATOR;
      }
      break;
    case Certificate:
      if (isBlankChar(line[0])) {
        certText.append(line + 1);
      } else if (headerIs(line, kMicMd2) || headerIs(line, kMicMd5)) {
        // The MIC text keeps this header, the signature lines with their blanks and the body, each
        // line ended with LF, so a reply writer can put it out unchanged.
        micText.append(line);
        micText.append(kLineEnd);
        state = Signature;
      } else {
        stop = PEMREQ_BAD_MIC_INFO;
      }
      break;
    case Signature:
      if (isBlankChar(line[0])) micText.append(line);
      else state = Body;
      // Runs for both cases: the first line without a leading blank is the separator, of which
      // just an empty line is kept.
      micText.append(kLineEnd);
      break;
    case Body:
      if (std::strcmp(line, PEM_END_MESSAGE) == 0) {
        state = Done;
      } else {
        micText.append(line);
        micText.append(kLineEnd);
      }
      break;
    // Lines after the end of the message are read and ignored until the stream ends.
    case Done:
      break;
    }
  }
  // Nothing read yet for a text that ran out of memory: treat as missing.
  if (stop == 0 && (certText.failed || certText.text == nullptr || *certText.text == '\0'))
    stop = PEMREQ_NO_CERT;
  if (stop == 0 && (micText.failed || micText.text == nullptr)) stop = PEMREQ_NO_MIC;
  // On these errors both texts are freed and the caller's four outputs are left as they were.
  if (stop != 0) {
    certText.release();
    micText.release();
    return stop;
  }
  *mic = micText.text;
  *micLen = uint32_t(micText.len);
  // *mic is already handed over at this point, so the caller frees it also when the certificate
  // fails to decode. Strict decoding rejects a cut-off last group.
  int rc = PEM_DecodeBody(cert, certLen, certText.text, uint32_t(certText.len), true);
  certText.release();
  return rc == 0 ? 0 : PEMREQ_BAD_CERT_BASE64;
}

int ReadPEMCRLStorage(FILE *) {
  std::fprintf(stderr, "%s PEM CRL Strorage Request not implemented.\n", "ReadPEMCRLStorage>");
  return 1;
}

int ReadPEMCRLRetrieval(FILE *) {
  std::fprintf(stderr, "%s PEM CRL Retrieval Request not implemented.\n", "ReadPEMCRLRetrieval>");
  return 1;
}

int PEMType(const char *text, const char **procTypeLine) {
  const char *begin = std::strstr(text, "-----BEGIN");
  if (begin == nullptr) return PEMTYPE_OTHER;
  if (std::strncmp(begin, PEM_BEGIN_REQUEST, sizeof PEM_BEGIN_REQUEST - 1) == 0) return PEMTYPE_PKCS10;
  if (std::strncmp(begin, PEM_BEGIN_MESSAGE, sizeof PEM_BEGIN_MESSAGE - 1) != 0) return PEMTYPE_OTHER;
  const char *proc = std::strstr(begin, "Proc-Type");
  if (proc == nullptr) return PEMTYPE_OTHER;
  // The CRL counts take in the end of the text: those match only at its end.
  if (S_HeaderMatch(proc, kProcCrl, sizeof kProcCrl) == 0) return PEMTYPE_CRL;
  if (S_HeaderMatch(proc, kProcCrlRetrieval, sizeof kProcCrlRetrieval) == 0)
    return PEMTYPE_CRL_RETRIEVAL;
  // Here the count leaves out the NUL, because the rest of the message follows the header line.
  bool micClear = S_HeaderMatch(proc, kProcMicClear, sizeof kProcMicClear - 1) == 0;
  if (micClear || S_HeaderMatch(proc, kProcMicOnly, sizeof kProcMicOnly - 1) == 0) {
    // Points to a constant, not into the caller's text: not to be freed, and spelled as here
    // whatever blanks or case the text had.
    if (procTypeLine != nullptr) *procTypeLine = micClear ? kProcMicClear : kProcMicOnly;
    return PEMTYPE_MIC;
  }
  return PEMTYPE_OTHER;
}

int ExtractCertReq(uint8_t **der, uint32_t *derLen, const char *text, const char **errorText) {
  *der = nullptr;
  *derLen = 0;
  const char *begin = std::strstr(text, PEM_BEGIN_REQUEST);
  if (begin == nullptr) {
    ca_set_error(errorText, 110);
    return -1;
  }
  begin += sizeof PEM_BEGIN_REQUEST - 1;
  const char *end = std::strstr(begin, PEM_END_REQUEST);
  if (end == nullptr) {
    ca_set_error(errorText, 110);
    return -1;
  }
  while (begin < end && isWhite(*begin)) begin++;
  while (end > begin && isWhite(end[-1])) end--;
  // White space was trimmed at both ends because this decoder fails on any after the last group.
  // An empty body decodes to 0 bytes and counts as success.
  return S_Base64Decode(der, derLen, begin, uint32_t(end - begin));
}

// ---- writers ---------------------------------------------------------------

namespace {

// Fixed lines are written only while the earlier ones were.
struct LineWriter {
  FILE *out;
  bool ok = true;
  // format needs exactly one %s, as text is its sole argument.
  void line(const char *format, const char *text) {
    if (ok) ok = std::fprintf(out, format, text) >= 0;
  }
};

void writeCertBlock(FILE *out, const uint8_t *data, uint32_t len) {
  // The blank has no line feed; appendCertBlock does the same, so stream and text replies agree.
  if (len == 0) {
    std::fputs(" ", out);
    return;
  }
  S_WriteBase64(out, data, len, 1);
}

bool appendCertBlock(std::string &text, const uint8_t *data, uint32_t len) {
  if (len == 0) {
    text += ' ';
    return true;
  }
  char *block = S_Base64Text(data, len);
  if (block == nullptr) return false;
  text += block;
  std::free(block);
  return true;
}

// Copies the text from std::string to malloc memory, which the caller can free; both *out and the
// result are NULL when there is none.
char *heapCopy(char **out, const std::string &text) {
  *out = static_cast<char *>(std::malloc(text.size() + 1));
  if (*out != nullptr) std::memcpy(*out, text.c_str(), text.size() + 1);
  return *out;
}

}  // namespace

int WritePEMCert(FILE *out, const uint8_t *cert, uint32_t certLen) {
  LineWriter w{out};
  w.line("\n%s\n", kBeginCert);
  // No blank starts these lines, while PEMCertText prefixes each with one; the decoders skip it.
  S_WriteBase64(out, cert, certLen, 0);
  w.line("%s\n", kEndCert);
  return w.ok ? 0 : -1;
}

char *PEMCertText(char **out, const uint8_t *cert, uint32_t certLen) {
  *out = nullptr;
  std::string text = std::string("\n") + kBeginCert + "\n";
  if (!appendCertBlock(text, cert, certLen)) return nullptr;
  text += kEndCert;
  text += '\n';
  return heapCopy(out, text);
}

int WritePEMReply(FILE *out, const uint8_t *caCert, uint32_t caCertLen, const uint8_t *cert,
                  uint32_t certLen, const char *mic, const char *procType) {
  LineWriter w{out};
  w.line("\n%s\n", PEM_BEGIN_MESSAGE);
  w.line("%s\n", procType ? procType : "");
  w.line("%s\n", kContentDomain);
  w.line("%s\n", kOriginator);
  writeCertBlock(out, cert, certLen);
  w.line("%s\n", kIssuer);
  writeCertBlock(out, caCert, caCertLen);
  // No line end is added, since the MIC text from ReadPEMCertReq brings its own.
  w.line("%s", mic ? mic : "");
  w.line("%s\n", PEM_END_MESSAGE);
  return w.ok ? 0 : -1;
}

// Same order of parts as WritePEMReply, built in memory; *out stays NULL when a block or the copy
// cannot be allocated.
char *PEMReplyText(char **out, const uint8_t *caCert, uint32_t caCertLen, const uint8_t *cert,
                   uint32_t certLen, const char *mic, const char *procType) {
  *out = nullptr;
  std::string text = std::string("\n") + PEM_BEGIN_MESSAGE + "\n";
  text += std::string(procType ? procType : "") + "\n";
  text += std::string(kContentDomainText) + "\n";
  text += std::string(kOriginator) + "\n";
  if (!appendCertBlock(text, cert, certLen)) return nullptr;
  text += std::string(kIssuer) + "\n";
  if (!appendCertBlock(text, caCert, caCertLen)) return nullptr;
  text += mic ? mic : "";
  text += std::string(PEM_END_MESSAGE) + "\n";
  return heapCopy(out, text);
}

// S-HTTP header parsers under hostile input: the option text parser and
// header writer, ranges, key assignments with their cipher lists,
// Certificate-Info, MAC-Info, Prearranged-Key-Info and nonces, and a
// negotiation against the parsed options; S-HTTP status lines with their
// header lines, and received bodies. The first byte picks the parser (0xF0
// to 0xF7 a status line, 0xF8 and above a body, else its value modulo 8);
// the rest is the input. Any crash, overrun or leak is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "seccallbk.h"
#include "shcgi.h"
#include "shparse.h"
#include "shttp.h"
#include "shttpinfo.h"
#include "shttpopt.h"

namespace {

// A minimal host: lists and texts on the heap. The library's registry of
// key assignments keeps its list reachable until the process ends.
extern "C" {
void fzListAdd(void *list, void *object, void *) {
  auto *n = static_cast<HostListNode *>(list);
  while (n->next) n = n->next;
  n->next = new HostListNode{object, nullptr};
}
void *fzListNew(void *) { return new HostListNode{nullptr, nullptr}; }
void fzListDelete(void *list, void *) {
  auto *head = static_cast<HostListNode *>(list);
  for (HostListNode *n = head->next, *next; n; n = next) {
    next = n->next;
    delete n;
  }
  delete head;
}
void fzFreeText(char *text) { std::free(text); }
void fzTextSet(char **cell, const char *text) {
  std::free(*cell);
  *cell = strdup(text);
}
int fzCompare(const char *a, const char *b) { return strcasecmp(a, b); }
int fzCompareN(const char *a, const char *b, int n) { return strncasecmp(a, b, size_t(n)); }
int fzReport(const char *, int, int) { return 0; }
int fzAddCert(const char *data, int length) { return data && length >= 0 ? 0 : 1; }
}

// A host input stream: header lines from the input, then its buffered body.
struct FzStream {
  HostInputStream in{};
  std::vector<std::string> headers;
  size_t next = 0;
};
FzStream *fzCurrent = nullptr;
extern "C" {
char *fzNextHeader(void *, void *) {
  if (fzCurrent == nullptr || fzCurrent->next > fzCurrent->headers.size()) return nullptr;
  size_t at = fzCurrent->next++;
  return strdup(at < fzCurrent->headers.size() ? fzCurrent->headers[at].c_str() : "");
}
char *fzStatusLine(void *, void *) {
  static char line[] = "HTTP/1.0 200 OK";
  return line;
}
}

void installHost() {
  static bool done = [] {
    SecCbWord *t = init_callbacks();
    t[kCbListAdd] = reinterpret_cast<SecCbWord>(&fzListAdd);
    t[kCbListNew] = reinterpret_cast<SecCbWord>(&fzListNew);
    t[kCbListDelete] = reinterpret_cast<SecCbWord>(&fzListDelete);
    t[kCbFreeText] = reinterpret_cast<SecCbWord>(&fzFreeText);
    t[kCbTextSet] = reinterpret_cast<SecCbWord>(&fzTextSet);
    t[kCbCompareNoCase] = reinterpret_cast<SecCbWord>(&fzCompare);
    t[kCbCompareNoCaseN] = reinterpret_cast<SecCbWord>(&fzCompareN);
    t[kCbReport] = reinterpret_cast<SecCbWord>(&fzReport);
    t[kCbNextHeader] = reinterpret_cast<SecCbWord>(&fzNextHeader);
    t[kCbStatusLine] = reinterpret_cast<SecCbWord>(&fzStatusLine);
    set_security_callbacks(t);
    std::free(t);
    return true;
  }();
  (void)done;
}

void releaseRecordTexts(HTShttpInfo *r) {
  for (char *text : {r->preKeyText, r->preKeyName, r->macTime, r->macValue}) std::free(text);
  for (void *list : {r->nonces, r->nonceEchoes}) {
    if (list == nullptr) continue;
    for (auto *n = static_cast<HostListNode *>(list)->next; n; n = n->next) std::free(n->object);
    fzListDelete(list, nullptr);
  }
  if (r->keyAssigns) fzListDelete(r->keyAssigns, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  installHost();
  const std::string value(reinterpret_cast<const char *>(data) + 1, size - 1);
  HTShttpInfo *record = HTShttpInfo_new();
  if (record == nullptr) return 0;
  if (data[0] >= 0xF0) {
    // The first line is the status line, the others its headers; the body
    // after them starts with "<", so the status line reader leaves it, and
    // the body decoder gets the input itself.
    FzStream stream;
    HTShttpInfo *request[32] = {};
    request[kRequestInfoWord] = record;
    std::string text = value, body = "<html>";
    stream.in.start = body.data();
    stream.in.end = body.data() + body.size();
    if (data[0] < 0xF8) {
      size_t eol = text.find('\n');
      std::string rest = eol == std::string::npos ? "" : text.substr(eol + 1);
      text = text.substr(0, eol);
      for (size_t at = 0; at < rest.size();) {
        size_t end = rest.find('\n', at);
        if (end == std::string::npos) end = rest.size();
        stream.headers.push_back(rest.substr(at, end - at));
        at = end + 1;
      }
      fzCurrent = &stream;
      IsThisASHTTPStatusLine(text.data(), request, &stream.in);
      fzCurrent = nullptr;
    } else {
      stream.in.start = text.data();
      stream.in.end = text.data() + text.size();
      shttp_decode_body(&stream.in);
    }
    releaseRecordTexts(record);
    HTShttpInfo_delete(record);
    return 0;
  }
  switch (data[0] % 8) {
    case 0: {
      defblock block{};
      std::string text = value;
      char *cursor = text.data();
      if (cryptopt_parse_all(&cursor, &block) == 0) {
        char *header = nullptr;
        cryptopt_header_text(&block, &header);
        std::free(header);
        // The announced options against our own, in both roles.
        HTShttpInfo *request[32] = {};
        request[kRequestInfoWord] = record;
        record->capability = data[0] & 8;
        if (HTAddCryptoOpToReq(request, value.c_str()) == 0) shttp_resolve_protection(record);
        record->mode = 1;
        if (HTAddCryptoOpToReq(request, value.c_str()) == 0) shttp_resolve_protection(record);
      }
      break;
    }
    case 1: {
      int32_t min = 0, max = 0;
      if (opt_parse_range(value, &min, &max) == 0) opt_range_text(min, max);
      break;
    }
    case 2:
      parseKeyAssign(record, value.c_str());
      break;
    case 3:
      shparse_certificate_info(value.c_str(), fzAddCert, fzAddCert);
      break;
    case 4:
      parseMACInfo(record, value.c_str());
      break;
    case 5:
      parsePreKeyInfo(record, value.c_str());
      break;
    case 6: {
      void *list = nullptr;
      const char *cursor = value.c_str();
      char delimiter = 0;
      parseCipherList(&list, &cursor, &delimiter);
      if (list) {
        for (auto *n = static_cast<HostListNode *>(list)->next; n; n = n->next) std::free(n->object);
        fzListDelete(list, nullptr);
      }
      break;
    }
    default: {
      parseNonce(record, value.c_str());
      parseNonceEcho(record, value.c_str());
      record->hostSetUp = 1;
      char *cell = nullptr;
      cgi_getNonceEcho(record, &cell);
      std::free(cell);
      cgi_getHeaderData(record, &cell);
      std::free(cell);
      break;
    }
  }
  releaseRecordTexts(record);
  HTShttpInfo_delete(record);
  return 0;
}

// Certificate-request reader under hostile input: the line readers of the
// signing command on a stream (kind, PKCS #10 body, PEM MIC request), the
// whole-text recogniser and extractor of the Java road, and the checks of
// what they yield (PKCS #10 request, self-signed certificate, SPKAC). The
// first byte picks the road; the rest is the text. Any crash, overrun or
// leak is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "careq.h"
#include "pemreq.h"
#include "pkcs1.h"

namespace {

void checkRequest(const uint8_t *der, uint32_t len) {
  const uint8_t *subject, *spki;
  uint32_t subjectLen, spkiLen;
  VerifyCertRequest(der, len);
  ParseCertRequestInfo(der, len, &subject, &subjectLen, &spki, &spkiLen);
}

void streamRoad(uint8_t road, const std::string &text) {
  FILE *in = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
  if (in == nullptr) return;
  int kind = road % 3 == 0 ? PEMREQ_PKCS10 : road % 3 == 1 ? PEMREQ_MIC : -2;
  // The kind reader reports an input without a request on standard error;
  // it only runs on texts that look like holding one, so that runs stay
  // mostly quiet.
  bool looksLikeRequest = text.find(PEM_BEGIN_REQUEST) != std::string::npos ||
                          text.find("Proc-Type: 4,") != std::string::npos;
  if (kind == -2 && looksLikeRequest) {
    char *procType = nullptr;
    kind = ReadPEMType(in, &procType);
    std::free(procType);
  }
  if (kind == PEMREQ_PKCS10) {
    uint8_t *der = nullptr;
    uint32_t len = 0;
    if (ReadCertReqBody(&der, &len, in) == 0) checkRequest(der, len);
    std::free(der);
  } else if (kind == PEMREQ_MIC) {
    uint8_t *cert = nullptr, *subject = nullptr;
    uint32_t certLen = 0, micLen = 0, subjectLen = 0;
    char *mic = nullptr;
    if (ReadPEMCertReq(&cert, &certLen, &mic, &micLen, in) == 0) {
      PKCS1_KeyCell *key = CheckSelfSignedCert(cert, certLen, &subject, &subjectLen);
      if (key != nullptr) PKCS1_DestroyKey(key);
      std::free(subject);
    }
    std::free(cert);
    std::free(mic);
  }
  std::fclose(in);
}

void textRoad(const std::string &text) {
  const char *procType = nullptr;
  if (PEMType(text.c_str(), &procType) == PEMTYPE_PKCS10) {
    uint8_t *der = nullptr;
    uint32_t len = 0;
    if (ExtractCertReq(&der, &len, text.c_str(), nullptr) == 0) checkRequest(der, len);
    std::free(der);
  }
  uint8_t *spki = nullptr;
  uint32_t spkiLen = 0;
  ParseSPKAC(text.c_str(), uint32_t(text.size()), &spki, &spkiLen);
  std::free(spki);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 0xFFFF) return 0;
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  if (data[0] & 0x80) {
    text = text.c_str();  // the Java road's texts end at their first NUL
    textRoad(text);
  } else {
    streamRoad(data[0], text);
  }
  // The DER checks on the raw bytes as well.
  checkRequest(data, uint32_t(size));
  return 0;
}

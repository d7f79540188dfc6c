// Certificate parser under hostile input: field extraction, summaries,
// validity, CertInfo, the public key and the name text of issuer and
// subject. Any crash, overrun or leak is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pkcs1.h"
#include "x509.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 0xFFFF) return 0;
  uint32_t len = uint32_t(size);

  X509_CertFields f{};
  X509_RequestAllFields(&f);
  if (X509_ParseCert(data, len, &f) == X509_OK) {
    char *text = nullptr;
    if (X509_DERTo1485(f.issuer.data, uint32_t(f.issuer.length), &text) == 0) std::free(text);
    text = nullptr;
    if (X509_DERTo1485(f.subject.data, uint32_t(f.subject.length), &text) == 0) std::free(text);
    X509_CertFields body{};
    X509_RequestAllFields(&body);
    X509_ParseCertBody(f.tbs.data, uint32_t(f.tbs.length), &body);
    X509_FreeFields(&body);
  }
  X509_FreeFields(&f);

  // The name routines on the raw bytes as well.
  char *text = nullptr;
  if (X509_DERTo1485(data, len, &text) == 0) std::free(text);

  auto *sum = static_cast<CertSummary *>(std::calloc(1, sizeof(CertSummary)));
  X509_FindValidity(sum, data, len);
  X509_FindAllSubject(sum, data, len);
  FreeCertMemory(sum);
  X509_CheckValidityAt(data, len, 1800000000);

  CertInfo info;
  if (X509_GetCertInfo(data, len, &info) == X509_OK) X509_FreeCertInfo(&info);

  PKCS1_KeyCell *key = X509_GetPublicKeyFromCert(data, len);
  if (key) {
    X509_CheckSignature(data, len, key);
    PKCS1_DestroyKey(key);
  }
  return 0;
}

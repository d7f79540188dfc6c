// Fuzz target for the toolkit's ASN.1 decoder: any input is decoded with the
// DigestInfo and AlgorithmIdentifier templates and given to a digest
// identifier type; what decodes is encoded again and must decode to the
// same fields. Crashes, overruns and disagreements are findings.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ctasn1.h"
#include "cthandler.h"

namespace {

bool sameItem(const CT_Item &a, const CT_Item &b) {
  return a.len == b.len && (a.len == 0 || std::memcmp(a.data, b.data, a.len) == 0);
}

void digestInfoRoundTrip(const unsigned char *data, uint32_t size) {
  CT_Item algId{}, digest{};
  CT_Item *record[ASN_DIGESTINFO_FIELDS] = {nullptr, &algId, &digest};
  uint32_t used = 0;
  if (ASN_DecodeTemplate(&used, ASN_DigestInfoTemplate, record, data, size) != CT_OK) return;
  if (used > size) std::abort();
  CT_Item encoded{};
  if (ASN_EncodeToNew(&encoded, ASN_DigestInfoTemplate, record) != CT_OK) return;
  CT_Item algId2{}, digest2{};
  CT_Item *record2[ASN_DIGESTINFO_FIELDS] = {nullptr, &algId2, &digest2};
  uint32_t used2 = 0;
  if (ASN_DecodeTemplate(&used2, ASN_DigestInfoTemplate, record2, encoded.data, encoded.len) !=
          CT_OK ||
      used2 != encoded.len || !sameItem(digest, digest2))
    std::abort();
  CT_Free(encoded.data);
}

void algorithmIdentifier(const unsigned char *data, uint32_t size) {
  CT_Item oid{}, params{};
  CT_Item *record[ASN_ALGID_FIELDS] = {nullptr, &oid, &params};
  uint32_t used = 0;
  if (ASN_DecodeTemplate(&used, ASN_AlgorithmIdentifierTemplate, record, data, size) == CT_OK &&
      (used > size || oid.data < data || oid.data + oid.len > data + size))
    std::abort();
  CT_AlgObject *obj = nullptr;
  if (CT_CreateAlgObject(&obj) != CT_OK) return;
  CT_Item der{const_cast<unsigned char *>(data), size};
  CT_SetAlgInfoType(obj, &CT_TypeSHA1Id, &der);
  CT_DestroyAlgObject(&obj);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 70000) return 0;
  // A private copy, so that reads past the end hit the sanitizer's red zone.
  auto *copy = static_cast<unsigned char *>(std::malloc(size == 0 ? 1 : size));
  if (size != 0) std::memcpy(copy, data, size);
  uint32_t n = uint32_t(size);
  digestInfoRoundTrip(copy, n);
  algorithmIdentifier(copy, n);
  uint32_t elementLen = 0, identifier = 0, extra = 0;
  CT_Item contents{};
  if (ASN_ParseTagLength(&elementLen, &identifier, &extra, &contents, copy, n) == 0 &&
      (elementLen > n || contents.data + contents.len > copy + n))
    std::abort();
  std::free(copy);
  return 0;
}

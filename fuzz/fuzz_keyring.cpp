// Key ring reader under hostile input: the file reader with its record
// reader, and the armored-key import on the same bytes. The first byte
// chooses which digests are made to fit (bit 0 the header's verifier, bit 1
// the trailer), so that mutations reach the records and the success path
// instead of stopping at the password check. Any crash, overrun or leak is
// a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "keyring.h"
#include "sechash.h"
#include "stash.h"
#include "webdb.h"

namespace {

constexpr char kPassword[] = "fuzz";

void md5(const uint8_t *data, size_t n, uint8_t out[16]) {
  RNG_Context *ctx = HASH_CreateContext(HASH_MD5);
  if (ctx == nullptr) return;
  HASH_Update(ctx, reinterpret_cast<const unsigned char *>(kPassword), sizeof kPassword - 1);
  if (n != 0) HASH_Update(ctx, data, uint32_t(n));
  uint32_t len = 0;
  HASH_Final16(ctx, out, &len);
  RNG_DestroyContext(ctx);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 64 * 1024) return 0;
  uint8_t mode = data[0];
  std::vector<uint8_t> file(data + 1, data + size);
  uint8_t digest[16] = {};
  if ((mode & 1) && file.size() >= KYR_HEADER_SIZE) {
    md5(file.data(), KYR_VERIFIER, digest);
    std::memcpy(file.data() + KYR_VERIFIER, digest, KYR_VERIFIER_SIZE);
  }
  if ((mode & 2) && file.size() >= KYR_HEADER_SIZE + KYR_END_MARKER_SIZE + KYR_TRAILER_SIZE) {
    md5(file.data(), file.size() - KYR_TRAILER_SIZE, digest);
    std::memcpy(file.data() + file.size() - KYR_TRAILER_SIZE, digest, KYR_TRAILER_SIZE);
  }
  FILE *in = file.empty() ? std::fopen("/dev/null", "rb") : fmemopen(file.data(), file.size(), "rb");
  if (in != nullptr) {
    webdb_read_stream(in, kPassword);
    std::fclose(in);
  }
  webdb_deletewholedb();

  // The same bytes after the header as one armored record.
  if (file.size() > KYR_HEADER_SIZE && (mode & 4)) {
    char *text = nullptr;
    uint32_t len = 0;
    if (armor_base64(&text, &len, file.data() + KYR_HEADER_SIZE, uint32_t(file.size() - KYR_HEADER_SIZE), 0) == 0) {
      webdb_entry *entry = nullptr;
      PK_chgpw_and_dearmor(&entry, text, kPassword, "new");
      webdb_freewebdb(entry);
      std::free(text);
    }
  }
  return 0;
}

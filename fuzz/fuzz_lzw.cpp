// The LZW expander on arbitrary streams, as the server could send them: the
// input is cut into blocks and the output into buffers of sizes taken from
// the input's first bytes. Whatever the stream, the expander must end with
// 121 or a stream error, write only inside its buffers, and, after an error,
// write nothing more.

#include "lzwexpander.h"
#include "vdrc.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  // Block size 1..256 and buffer size 1..4096 from the first two bytes.
  const uint32_t block = 1u + data[0];
  const uint32_t cap = 1u + uint32_t(data[1]) * 16u;
  data += 2;
  size -= 2;

  static LzwExpander *e = lzwNewExpander();
  if (!e || e->init(e, 12) != RC_OK) abort();
  std::vector<uint8_t> out(cap);
  size_t pos = 0;
  uint32_t len = uint32_t(std::min<size_t>(block, size));
  size_t produced = 0;
  // A stream byte stands for at most a few thousand output bytes.
  const size_t callLimit = (size + 1) * 4096 + 16;
  for (size_t calls = 0;; calls++) {
    if (calls > callLimit) abort();  // no progress
    uint32_t n = 0;
    int status = 0;
    int rc = e->expand(e, data + pos, len, out.data(), cap, &n, &status);
    if (rc == RC_FINISHED) break;
    if (rc != RC_OK) {
      if (rc != RC_BAD_STREAM && rc != RC_STREAM_TOO_WIDE) abort();
      if (e->expand(e, data + pos, len, out.data(), cap, &n, &status) != rc || n != 0) abort();
      break;
    }
    if (n > cap) abort();
    if (status == LZW_EXP_OUTPUT_READY) {
      produced += n;
    } else if (status == LZW_EXP_NEED_INPUT) {
      pos += len;
      len = uint32_t(std::min<size_t>(block, size - pos));
    } else {
      abort();
    }
  }
  if (produced > (size + 1) * 4096) abort();
  return 0;
}

// LZW compressor: turns object data into the LZW compressed stream, block by
// block, into output buffers of the caller's choosing. Owns its string table
// (a hash, allocated once, on the first init) and a private resume record; it
// never reads past the input block or writes past the output capacity.
#pragma once

#include <cstdint>

// Status reported by cmCompressData.
constexpr int LZW_NEED_INPUT = 2;    // input consumed: next block, or an empty one at the end
constexpr int LZW_OUTPUT_READY = 3;  // output length bytes handed over: call again, same input
constexpr int LZW_DONE = 4;          // the stream is finished (return code 121)

// Smallest output buffer a caller may pass: one whole group of the widest codes.
constexpr uint32_t CM_LZW_MAX_CMP_BITS = 12;

struct LzwCompPriv;

struct LzwCompressor {
  int (*init)(LzwCompressor *self, int maxBits);
  int (*compress)(LzwCompressor *self, const uint8_t *input, uint32_t inputLength,
                  uint8_t *output, uint32_t outputCapacity, uint32_t *outputLength,
                  int *status);
  void (*term)(LzwCompressor *self);
  LzwCompPriv *priv;
};

// A new compressor, or null when memory is exhausted. Call init before use.
[[nodiscard]] LzwCompressor *lzwNewCompressor();
// term, then frees the object; null is accepted.
void lzwFreeCompressor(LzwCompressor *compressor);

// init: maxBits clamped to 9..12; 0, or 102 when the tables cannot be had.
[[nodiscard]] int lzwInitCompressor(LzwCompressor *compressor, int maxBits);
// term frees the tables and leaves the object to be initialised again.
void lzwTermCompressor(LzwCompressor *compressor);

// One step. Returns 0, 121 once the stream is finished (status 4), 114 when
// the compressor is in no state to compress (not initialised), or 109 for an
// output buffer below CM_LZW_MAX_CMP_BITS bytes.
//
// The output buffer fills across calls: after status 2 pass the next input
// block and the same output buffer (outputLength tells how much of it is
// filled so far); after status 3 the first outputLength bytes belong to the
// caller, and the next call, with the same input, starts a fresh buffer.
[[nodiscard]] int cmCompressData(LzwCompressor *compressor, const uint8_t *input, uint32_t inputLength,
                   uint8_t *output, uint32_t outputCapacity, uint32_t *outputLength,
                   int *status);

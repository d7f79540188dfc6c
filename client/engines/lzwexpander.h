// LZW expander: turns the LZW compressed stream back into object data, block
// by block as it arrives from the server, into output buffers of the caller's
// choosing. Every code comes from outside: a stream that breaks the format
// fails with a stream error and nothing more is written from it.
#pragma once

#include <cstdint>

// Status reported by lzwExpandData.
constexpr int LZW_EXP_NEED_INPUT = 2;    // block consumed: next block, or an empty one at the end
constexpr int LZW_EXP_OUTPUT_READY = 3;  // output length bytes handed over: call again, same input
constexpr int LZW_EXP_DONE = 4;          // the stream is finished (return code 121)

struct LzwExpPriv;

struct LzwExpander {
  int (*init)(LzwExpander *self, int maxBits);
  int (*expand)(LzwExpander *self, const uint8_t *input, uint32_t inputLength, uint8_t *output,
                uint32_t outputCapacity, uint32_t *outputLength, int *status);
  void (*term)(LzwExpander *self);
  LzwExpPriv *priv;
};

// A new expander, or null when memory is exhausted. Call init before use.
[[nodiscard]] LzwExpander *lzwNewExpander();
// term, then frees the object; null is accepted.
void lzwFreeExpander(LzwExpander *expander);

// init: maxBits clamped to 9..12 (the widest stream taken); 0, or 102 when the
// tables cannot be had. Called again for every compressed object.
[[nodiscard]] int lzwInitExpander(LzwExpander *expander, int maxBits);
// term frees the tables (none when never initialised) and leaves the
// object to be initialised again.
void lzwTermExpander(LzwExpander *expander);

// One step. Returns 0; 121 once the stream is finished (status 4); 129 for a
// bad header or a corrupt stream; 130 for a stream wider than init allowed;
// 114 when the expander is in no state to expand (not initialised); 109 for
// an output buffer of no bytes. After an error every further call fails the
// same way until the next init; status is 0 with any error.
//
// The output buffer fills across calls: after status 2 pass the next input
// block (an empty one at the end of the data) and the same output buffer
// (outputLength tells how much of it is filled so far); after status 3 the
// first outputLength bytes belong to the caller, and the next call, with the
// same input, starts a fresh buffer.
[[nodiscard]] int lzwExpandData(LzwExpander *expander, const uint8_t *input, uint32_t inputLength,
                  uint8_t *output, uint32_t outputCapacity, uint32_t *outputLength, int *status);

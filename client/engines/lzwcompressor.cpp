// LZW compressor: an incremental state machine over the caller's input blocks
// and output buffers. Codes are packed into a group of width-many bytes; a
// group that does not fit the output stays pending and goes first into the
// next buffer, so a call never splits a group between two buffers.

#include "lzwcompressor.h"

#include "lzwstream.h"
#include "trace.h"
#include "vdmem.h"
#include "vdrc.h"

#include <algorithm>
#include <cstring>

namespace {

// States of the compressor.
constexpr int kStateStart = 1;          // nothing written yet
constexpr int kStateMoreInput = 2;      // in the input block, prefix pending
constexpr int kStateClearPending = 3;   // output filled, a clear code still to write
constexpr int kStateFinalFlush = 4;     // last code written, group still to flush
constexpr int kStateInputConsumed = 5;  // block consumed, waiting for the next
constexpr int kStateDone = 6;           // stream finished

// The string table is a hash of (byte, prefix code) keys. Each slot holds the
// key in its low 20 bits and the string's code in its high 12; 0 marks a free
// slot (a code is never 0). Two slots per code keep the table at most half
// full and small enough for the first-level cache; linear probing, and a
// multiplicative hash to spread the keys over the slots.
constexpr int kKeyBits = 20;
constexpr uint32_t kKeyMask = (1u << kKeyBits) - 1;
constexpr uint32_t kEmptySlot = 0;
constexpr int kSlotsPerCodeLog2 = 1;
constexpr int32_t kMaxHashSize = kLzwMaxCodeLimit << kSlotsPerCodeLog2;
static_assert(kLzwMaxWidth + 8 <= kKeyBits && kKeyBits + kLzwMaxWidth <= 32,
              "a slot holds a key and a code");

inline uint32_t slotOf(uint32_t key, int hashShift) { return (key * 0x9E3779B1u) >> hashShift; }

constexpr size_t kGroupBufferSize = 16;  // one group of 12 bytes, plus room to pack
static_assert(kGroupBufferSize >= kLzwMaxGroupBytes + 3, "packing writes 3 bytes at the end");

}  // namespace

struct LzwCompPriv {
  int32_t hashSize;
  int width;            // current code width
  int maxWidth;         // 9 to 12
  int32_t maxCode;      // largest code of the current width
  int32_t codeLimit;    // 2 to the maximum width
  int32_t nextFree;     // next free code
  uint8_t *output;      // the caller's output buffer of this call
  uint32_t inPos;       // position in the caller's input block
  uint32_t outPos;      // bytes filled in the output buffer
  uint32_t outCap;      // its capacity
  int groupBits;        // bit offset in the group
  uint32_t *hashTab;    // code << 20 | byte << 12 | prefix code; kEmptySlot when free
  uint32_t groupPending;  // bytes of the group waiting for the next buffer, 0 for none
  int state;
  int hashShift;        // 32 minus the bits of a slot index
  int32_t prefix;       // code of the string matched so far
  uint8_t group[kGroupBufferSize];
};

namespace {

void clearHash(LzwCompPriv *s) { std::fill(s->hashTab, s->hashTab + s->hashSize, kEmptySlot); }

// Copies len bytes of the group to the output, or leaves them pending.
void putGroup(LzwCompPriv *s, uint32_t len) {
  if (s->outCap - s->outPos >= len) {
    std::memcpy(s->output + s->outPos, s->group, len);
    s->outPos += len;
    std::memset(s->group, 0, sizeof s->group);
  } else {
    s->groupPending = len;
  }
}

// Writes the pending group when it fits; false when it still does not.
bool flushPending(LzwCompPriv *s) {
  if (!s->groupPending) return true;
  uint32_t len = s->groupPending;
  s->groupPending = 0;
  putGroup(s, len);
  return s->groupPending == 0;
}

// Packs one code into the group; code -1 writes the used bytes of the group.
// Called only while nothing is pending, and leaves at most one group pending.
void outputCode(LzwCompPriv *s, int32_t code) {
  if (code < 0) {
    if (s->groupBits > 0) putGroup(s, uint32_t(s->groupBits + 7) / 8);
    s->groupBits = 0;
    return;
  }
  uint8_t *bp = s->group + (s->groupBits >> 3);
  uint32_t v = uint32_t(code) << (s->groupBits & 7);
  bp[0] |= uint8_t(v);
  bp[1] = uint8_t(v >> 8);
  bp[2] = uint8_t(v >> 16);
  s->groupBits += s->width;
  if (s->groupBits == s->width * kLzwCodesPerGroup) {
    putGroup(s, uint32_t(s->width));
    s->groupBits = 0;
  }
  if (s->nextFree > s->maxCode || code == kLzwClearCode) {
    // A new width starts a new group: the current one goes out whole.
    if (s->groupBits > 0) putGroup(s, uint32_t(s->width));
    s->groupBits = 0;
    if (code == kLzwClearCode) {
      s->width = kLzwMinWidth;
      s->maxCode = lzwLargestCode(kLzwMinWidth);
    } else {
      s->width++;
      s->maxCode = lzwGrownLargest(s->width, s->maxWidth);
    }
  }
}

// The main loop over the rest of the input block. True when the output
// filled (a group is pending), false when the block is consumed.
bool compressBlock(LzwCompPriv *s, const uint8_t *in, uint32_t len) {
  uint32_t *const htab = s->hashTab;
  const uint32_t mask = uint32_t(s->hashSize) - 1;
  const int shift = s->hashShift;
  int32_t p = s->prefix;
  uint32_t i = s->inPos;
  while (i < len) {
    const int32_t c = in[i++];
    const uint32_t key = uint32_t(c) << kLzwMaxWidth | uint32_t(p);
    uint32_t h = slotOf(key, shift);
    uint32_t e = htab[h];
    while (e != kEmptySlot && (e & kKeyMask) != key) {
      h = (h + 1) & mask;
      e = htab[h];
    }
    if (e != kEmptySlot) {
      p = int32_t(e >> kKeyBits);
      continue;
    }
    // Not in the table: the string so far goes out, c starts the next one.
    outputCode(s, p);
    p = c;
    if (s->nextFree < s->codeLimit) {
      htab[h] = uint32_t(s->nextFree++) << kKeyBits | key;
    } else {
      clearHash(s);
      s->nextFree = kLzwFirstFree;
      if (s->groupPending) {
        s->state = kStateClearPending;
      } else {
        outputCode(s, kLzwClearCode);
      }
    }
    if (s->groupPending) {
      s->inPos = i;
      s->prefix = p;
      return true;
    }
  }
  s->inPos = i;
  s->prefix = p;
  return false;
}

// The end of the data: the last string, then the used part of its group.
// True once everything is out, false when the output filled first.
bool finishStream(LzwCompPriv *s) {
  if (s->state != kStateFinalFlush) {
    s->state = kStateFinalFlush;
    outputCode(s, s->prefix);
    if (s->groupPending) return false;
  }
  if (!flushPending(s)) return false;
  outputCode(s, -1);
  return s->groupPending == 0;
}

int compressStep(LzwCompressor *self, const uint8_t *in, uint32_t len, uint8_t *out, uint32_t cap,
                 uint32_t *outLen, int *status) {
  return cmCompressData(self, in, len, out, cap, outLen, status);
}

}  // namespace

LzwCompressor *lzwNewCompressor() {
  auto *c = static_cast<LzwCompressor *>(VDMEM_CALLOC(1, sizeof(LzwCompressor)));
  if (!c) return nullptr;
  auto *s = static_cast<LzwCompPriv *>(VDMEM_CALLOC(1, sizeof(LzwCompPriv)));
  if (!s) {
    VDMEM_FREE(c);
    return nullptr;
  }
  c->init = lzwInitCompressor;
  c->compress = compressStep;
  c->term = lzwTermCompressor;
  c->priv = s;
  return c;
}

void lzwFreeCompressor(LzwCompressor *compressor) {
  if (!compressor) return;
  lzwTermCompressor(compressor);
  VDMEM_FREE(compressor->priv);
  VDMEM_FREE(compressor);
}

int lzwInitCompressor(LzwCompressor *compressor, int maxBits) {
  LzwCompPriv *s = compressor->priv;
  maxBits = std::clamp(maxBits, kLzwMinWidth, kLzwMaxWidth);
  // A table of the widest kind, so a later init with more bits fits it too.
  if (!s->hashTab)
    s->hashTab = static_cast<uint32_t *>(VDMEM_ALLOC(kMaxHashSize * sizeof(uint32_t)));
  if (!s->hashTab) return RC_NO_MEMORY;
  s->hashSize = int32_t(1) << (maxBits + kSlotsPerCodeLog2);
  s->maxWidth = maxBits;
  s->width = kLzwMinWidth;
  s->maxCode = lzwLargestCode(kLzwMinWidth);
  s->codeLimit = int32_t(1) << maxBits;
  s->nextFree = kLzwFirstFree;
  s->hashShift = 32 - (maxBits + kSlotsPerCodeLog2);
  s->inPos = s->outPos = s->outCap = 0;
  s->output = nullptr;
  s->groupBits = 0;
  s->groupPending = 0;
  s->prefix = 0;
  std::memset(s->group, 0, sizeof s->group);
  s->state = kStateStart;
  clearHash(s);
  return RC_OK;
}

void lzwTermCompressor(LzwCompressor *compressor) {
  LzwCompPriv *s = compressor->priv;
  VDMEM_FREE(s->hashTab);
  s->hashTab = nullptr;
  s->state = 0;
}

int cmCompressData(LzwCompressor *compressor, const uint8_t *input, uint32_t inputLength,
                   uint8_t *output, uint32_t outputCapacity, uint32_t *outputLength,
                   int *status) {
  LzwCompPriv *s = compressor->priv;
  *outputLength = 0;
  if (s->state == kStateDone || (s->state == kStateStart && inputLength == 0)) {
    // An empty input gives an empty stream: not even the header.
    s->state = kStateDone;
    *status = LZW_DONE;
    return RC_FINISHED;
  }
  if (s->state < kStateStart || s->state > kStateDone) {
    if (TR_COMPRESS)
      trPrintf(__FILE__, __LINE__, "cmCompressData: Invalid compress state: compressState = %d\n",
               s->state);
    return RC_BAD_STATE;
  }
  if (outputCapacity < CM_LZW_MAX_CMP_BITS || s->outPos > outputCapacity) return RC_INVALID_PARM;
  s->output = output;
  s->outCap = outputCapacity;

  bool full = false;
  switch (s->state) {
    case kStateStart:
      s->output[kLzwHeaderMagic0] = kLzwMagic0;
      s->output[kLzwHeaderMagic1] = kLzwMagic1;
      s->output[kLzwHeaderFlags] = uint8_t(kLzwFlagAlways | kLzwFlagGrouped | s->maxWidth);
      s->outPos = kLzwHeaderSize;
      s->prefix = input[0];
      s->inPos = 1;
      s->state = kStateMoreInput;
      full = compressBlock(s, input, inputLength);
      break;
    case kStateInputConsumed:
      if (inputLength > 0) {
        s->inPos = 0;
        s->state = kStateMoreInput;
        full = compressBlock(s, input, inputLength);
        break;
      }
      [[fallthrough]];  // an empty block ends the data
    case kStateFinalFlush:
      // The last bytes are handed over with status 3, then comes status 4.
      if (finishStream(s)) s->state = kStateDone;
      full = true;
      break;
    default:  // resuming after status 3, with the same input block
      s->inPos = std::min(s->inPos, inputLength);
      if (!flushPending(s)) {
        full = true;
        break;
      }
      if (s->state == kStateClearPending) {
        s->state = kStateMoreInput;
        outputCode(s, kLzwClearCode);
        if (s->groupPending) {
          full = true;
          break;
        }
      }
      full = compressBlock(s, input, inputLength);
      break;
  }

  *outputLength = s->outPos;
  if (full) {
    // The bytes so far are the caller's; the next call starts a fresh buffer.
    s->outPos = 0;
    *status = LZW_OUTPUT_READY;
  } else {
    s->state = kStateInputConsumed;
    *status = LZW_NEED_INPUT;
  }
  s->output = nullptr;
  return RC_OK;
}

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
#include <bit>
#include <cstring>

namespace {

// States of the compressor.
constexpr int kStateStart = 1;          // nothing written yet
constexpr int kStateMoreInput = 2;      // in the input block, prefix pending
constexpr int kStateClearPending = 3;   // output filled, a clear code still to write
constexpr int kStateFinalFlush = 4;     // last code written, group still to flush
constexpr int kStateInputConsumed = 5;  // block consumed, waiting for the next
constexpr int kStateDone = 6;           // stream finished

// The string table is a hash of (byte, prefix) keys. The codes in it are
// tags: code times an odd constant, modulo 4096, one to one with the codes
// and scattered over their range. Each slot holds the string's tag in its
// high 12 bits and the key, byte << 12 | prefix tag, in its low 20; 0 marks a
// free slot (no string has code 0). Linear probing.
//
// The slot of a key is the prefix tag XOR a scattered value of the byte. The
// byte is read ahead of the lookup, so finding the next string's slot costs a
// shift and an XOR after the previous lookup, which is what bounds the speed;
// the tags keep related strings (a run's growing strings have consecutive
// codes) from filling neighbouring slots. Eight slots per code keep the table
// so sparse that a key is nearly always in its own slot: a collision costs
// more in mispredicted branches than the table costs in the second-level
// cache. The table has at least 4096 slots, so any tag XOR the byte's part is
// a slot.
constexpr int kKeyBits = 20;
constexpr uint32_t kKeyMask = (1u << kKeyBits) - 1;
constexpr uint32_t kEmptySlot = 0;
constexpr int kSlotsPerCodeLog2 = 3;
constexpr int32_t kMaxHashSize = kLzwMaxCodeLimit << kSlotsPerCodeLog2;
static_assert(kLzwMaxWidth + 8 <= kKeyBits && kKeyBits + kLzwMaxWidth <= 32,
              "a slot holds a key and a tag");

constexpr uint32_t kTagMask = kLzwMaxCodeLimit - 1;
constexpr uint32_t kTagFactor = 0x9E3779B1u;  // odd: a tag is one to one with its code
// Its inverse modulo 2 to the 32, by Newton's iteration (each step doubles the
// bits that are right, from 3).
constexpr uint32_t inverseOf(uint32_t a) {
  uint32_t x = a;
  for (int k = 0; k < 4; k++) x *= 2 - a * x;
  return x;
}
constexpr uint32_t kTagInverse = inverseOf(kTagFactor);
static_assert(kTagFactor * kTagInverse == 1u);
constexpr uint32_t tagOf(uint32_t code) { return code * kTagFactor & kTagMask; }
constexpr uint32_t codeOf(uint32_t tag) { return tag * kTagInverse & kTagMask; }
// The tag of code + 1 minus that of code, where a slot holds the tag: the
// sum wraps at 32 bits as the tags do at 12.
constexpr uint32_t kTagStepInSlot = kTagFactor << kKeyBits;
static_assert(kKeyBits + kLzwMaxWidth == 32, "the tag fills the top of a slot");

// Codes found by one run of the fast loop, packed into whole groups after it.
constexpr uint32_t kCodeBatch = 2048;
// The packer stores 8 bytes at a time: it needs that much slack past the
// last byte that counts.
constexpr uint32_t kPackSlack = 8;
// The fast loop runs only with room for a few groups besides.
constexpr uint32_t kFastRoom = kPackSlack + 8 * kLzwMaxGroupBytes;
// A packed group waiting for the next buffer, with the packer's slack.
constexpr size_t kGroupBufferSize = kLzwMaxGroupBytes + kPackSlack;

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
  uint32_t *hashTab;    // tag << 20 | byte << 12 | prefix tag; kEmptySlot when free
  uint32_t groupPending;  // bytes of the group waiting for the next buffer, 0 for none
  int state;
  int32_t prefix;       // code of the string matched so far
  int groupCodes;       // codes of the current group not yet packed, 0 to 7
  uint16_t groupCode[kLzwCodesPerGroup];  // those codes
  uint32_t byteSlot[256];  // the byte's part of a slot index
  uint8_t group[kGroupBufferSize];
};

namespace {

void clearHash(LzwCompPriv *s) { std::fill(s->hashTab, s->hashTab + s->hashSize, kEmptySlot); }

// Stores the low 8 bytes of v little-endian; the bytes past the ones that
// count are overwritten by the next store or lie beyond the data.
inline void store64le(uint8_t *p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, sizeof v);
  } else {
    for (int k = 0; k < 8; k++) p[k] = uint8_t(v >> (8 * k));
  }
}

// Packs count codes of the given width, least significant bit first, from p
// on: (count * width + 7) / 8 bytes, and up to kPackSlack - 1 more written.
uint8_t *packCodes(uint8_t *p, const uint16_t *codes, uint32_t count, int width) {
  uint64_t acc = 0;
  int bits = 0;
  for (uint32_t k = 0; k < count; k++) {
    acc |= uint64_t(codes[k]) << bits;
    bits += width;
    store64le(p, acc);
    p += bits >> 3;
    acc >>= bits & ~7;
    bits &= 7;
  }
  if (bits > 0) {
    store64le(p, acc);
    p++;
  }
  return p;
}

// Copies len bytes of the group to the output, or leaves them pending.
void putGroup(LzwCompPriv *s, uint32_t len) {
  if (s->outCap - s->outPos >= len) {
    std::memcpy(s->output + s->outPos, s->group, len);
    s->outPos += len;
  } else {
    s->groupPending = len;
  }
}

// Packs the codes of the current group and writes len bytes of it; a group
// cut short goes out padded with zero bits.
void putCurrentGroup(LzwCompPriv *s, uint32_t len) {
  std::memset(s->group, 0, sizeof s->group);
  packCodes(s->group, s->groupCode, uint32_t(s->groupCodes), s->width);
  s->groupCodes = 0;
  putGroup(s, len);
}

// Writes the pending group when it fits; false when it still does not.
bool flushPending(LzwCompPriv *s) {
  if (!s->groupPending) return true;
  uint32_t len = s->groupPending;
  s->groupPending = 0;
  putGroup(s, len);
  return s->groupPending == 0;
}

// Adds one code to the group; code -1 writes the used bytes of the group.
// Called only while nothing is pending, and leaves at most one group pending.
void outputCode(LzwCompPriv *s, int32_t code) {
  if (code < 0) {
    if (s->groupCodes > 0) putCurrentGroup(s, uint32_t(s->groupCodes * s->width + 7) / 8);
    return;
  }
  s->groupCode[s->groupCodes++] = uint16_t(code);
  if (s->groupCodes == kLzwCodesPerGroup) putCurrentGroup(s, uint32_t(s->width));
  if (s->nextFree > s->maxCode || code == kLzwClearCode) {
    // A new width starts a new group: the current one goes out whole.
    if (s->groupCodes > 0) putCurrentGroup(s, uint32_t(s->width));
    if (code == kLzwClearCode) {
      s->width = kLzwMinWidth;
      s->maxCode = lzwLargestCode(kLzwMinWidth);
    } else {
      s->width++;
      s->maxCode = lzwGrownLargest(s->width, s->maxWidth);
    }
  }
}

// Asks for the slot's cache line ahead of its use, where the compiler can.
inline void prefetchSlot(const uint32_t *slot) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(slot);
#else
  (void)slot;
#endif
}

// The slot of key, or the free slot where it goes.
inline uint32_t probe(const uint32_t *htab, uint32_t h, uint32_t key, uint32_t mask) {
  uint32_t e = htab[h];
  while (e != kEmptySlot && (e & kKeyMask) != key) {
    h = (h + 1) & mask;
    e = htab[h];
  }
  return h;
}

// The fast loop: strings over the input from s->inPos while only plain codes
// come out (the table grows, the width stays) and their groups surely fit the
// output. At most maxCodes new codes; every whole group goes straight to the
// output, the codes of a group begun stay in s->groupCode.
void compressFast(LzwCompPriv *s, const uint8_t *in, uint32_t len, uint32_t maxCodes) {
  // The tags of the codes, turned back into codes before they are packed.
  uint16_t tags[kLzwCodesPerGroup + kCodeBatch];
  uint32_t n = uint32_t(s->groupCodes);
  for (uint32_t k = 0; k < n; k++) tags[k] = uint16_t(tagOf(s->groupCode[k]));
  const uint32_t n0 = n;
  const uint32_t nEnd = n + maxCodes;

  uint32_t *const htab = s->hashTab;
  const uint32_t *const byteSlot = s->byteSlot;
  const uint32_t mask = uint32_t(s->hashSize) - 1;
  // The prefix tag comes in two parts, one of them 0: the tag found in the
  // table and the tag of the byte that missed. Kept apart, each part meets
  // the next byte's slot part on its own, which takes a step off the path
  // from one lookup to the next.
  uint32_t found = tagOf(uint32_t(s->prefix));
  uint32_t restart = 0;
  uint32_t freeInSlot = tagOf(uint32_t(s->nextFree)) << kKeyBits;  // next free code's tag
  uint32_t i = s->inPos;
  while (i < len && n < nEnd) {
    // A byte gives at most one code: no count to check within a run.
    const uint32_t runEnd = i + std::min(len - i, nEnd - n);
    for (; i < runEnd; i++) {
      const uint32_t c = in[i];
      // Should this byte miss, the next string starts from it: its slot for
      // the next byte is known now, long before the lookup would need it.
      prefetchSlot(&htab[tagOf(c) ^ byteSlot[in[std::min(i + 1, len - 1)]]]);
      const uint32_t t = found | restart;
      const uint32_t key = c << kLzwMaxWidth | t;
      uint32_t h = (found ^ byteSlot[c]) ^ restart;
      uint32_t e = htab[h];
      // Found or not must not be a branch: the processor would mispredict it
      // about once a code. So one branch, for the rare slot taken by another
      // key (the product is nonzero only when the slot is in use and its key
      // differs), and the rest in arithmetic: a miss writes the prefix out,
      // gives the new string the next free code and starts over from the
      // byte; on a miss e is 0, so e's tag part is 0 too.
      if (uint64_t((e ^ key) << kLzwMaxWidth) * e != 0) [[unlikely]] {
        h = probe(htab, h, key, mask);
        e = htab[h];
      }
      const uint32_t miss = uint32_t((uint64_t(e) - 1) >> 63);
      const uint32_t missMask = 0u - miss;
      tags[n] = uint16_t(t);
      htab[h] = e | ((freeInSlot | key) & missMask);
      n += miss;
      freeInSlot += kTagStepInSlot & missMask;
      found = e >> kKeyBits;
      restart = tagOf(c) & missMask;
    }
  }
  const uint32_t t = found | restart;
  s->inPos = i;
  s->prefix = int32_t(codeOf(t));
  s->nextFree += int32_t(n - n0);

  uint16_t *const codes = tags;
  for (uint32_t k = 0; k < n; k++) codes[k] = uint16_t(codeOf(tags[k]));
  const uint32_t whole = n - n % kLzwCodesPerGroup;
  uint8_t *const out = s->output + s->outPos;
  s->outPos += uint32_t(packCodes(out, codes, whole, s->width) - out);
  s->groupCodes = int(n - whole);
  std::copy(codes + whole, codes + n, s->groupCode);
}

// Codes the fast loop may write in one run from here: none when the next
// miss changes the width or fills the table, or when the output is short.
uint32_t fastCodes(const LzwCompPriv *s) {
  const int32_t plain = std::min(s->maxCode + 1, s->codeLimit) - s->nextFree;
  const uint32_t room = s->outCap - s->outPos;
  if (plain <= 0 || room < kFastRoom) return 0;
  const uint32_t groups = (room - kPackSlack) / uint32_t(s->width);
  const uint32_t fit = groups * kLzwCodesPerGroup - uint32_t(s->groupCodes);
  return std::min({uint32_t(plain), fit, kCodeBatch});
}

// Strings over the input until one code comes out, with everything that
// code brings: the width growing, the table clearing. False when the input
// ran out first.
bool compressOneCode(LzwCompPriv *s, const uint8_t *in, uint32_t len) {
  uint32_t *const htab = s->hashTab;
  const uint32_t mask = uint32_t(s->hashSize) - 1;
  int32_t p = s->prefix;
  uint32_t i = s->inPos;
  while (i < len) {
    const uint32_t c = in[i++];
    const uint32_t t = tagOf(uint32_t(p));
    const uint32_t key = c << kLzwMaxWidth | t;
    const uint32_t h = probe(htab, t ^ s->byteSlot[c], key, mask);
    const uint32_t e = htab[h];
    if (e != kEmptySlot) {
      p = int32_t(codeOf(e >> kKeyBits));
      continue;
    }
    // Not in the table: the string so far goes out, c starts the next one.
    outputCode(s, p);
    s->inPos = i;
    s->prefix = int32_t(c);
    if (s->nextFree < s->codeLimit) {
      htab[h] = tagOf(uint32_t(s->nextFree++)) << kKeyBits | key;
    } else {
      clearHash(s);
      s->nextFree = kLzwFirstFree;
      if (s->groupPending) {
        s->state = kStateClearPending;
      } else {
        outputCode(s, kLzwClearCode);
      }
    }
    return true;
  }
  s->inPos = i;
  s->prefix = p;
  return false;
}

// The main loop over the rest of the input block. True when the output
// filled (a group is pending), false when the block is consumed.
bool compressBlock(LzwCompPriv *s, const uint8_t *in, uint32_t len) {
  while (!s->groupPending) {
    if (uint32_t maxCodes = fastCodes(s)) {
      compressFast(s, in, len, maxCodes);
      if (s->inPos == len) return false;
    }
    if (!compressOneCode(s, in, len)) return false;
  }
  return true;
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
  s->hashSize = std::max(kLzwMaxCodeLimit, int32_t(1) << (maxBits + kSlotsPerCodeLog2));
  s->maxWidth = maxBits;
  s->width = kLzwMinWidth;
  s->maxCode = lzwLargestCode(kLzwMinWidth);
  s->codeLimit = int32_t(1) << maxBits;
  s->nextFree = kLzwFirstFree;
  // Any scattering of the bytes over the slot bits does; this is a
  // multiplicative hash of the byte.
  const int hashShift = 32 - std::countr_zero(uint32_t(s->hashSize));
  for (uint32_t c = 0; c < 256; c++) s->byteSlot[c] = ((c + 1) * 0x9E3779B1u) >> hashShift;
  s->inPos = s->outPos = s->outCap = 0;
  s->output = nullptr;
  s->groupCodes = 0;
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

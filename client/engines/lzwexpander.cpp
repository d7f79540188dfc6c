// LZW expander: an incremental state machine over the caller's input blocks
// and output buffers. Codes are read a group at a time: a group split between
// two input blocks is held until it is whole. Strings are written straight
// into the output when they fit, else through the stack, which the next call
// empties first. A string already written whole earlier in the same output
// is copied from there rather than rebuilt from the table. Every code is
// checked against the table before it is used.

#include "lzwexpander.h"

#include "lzwstream.h"
#include "trace.h"
#include "vdmem.h"
#include "vdrc.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// States of the expander.
constexpr int kStateStart = 1;          // collecting the header
constexpr int kStateNeedInput = 2;      // block consumed with a group held in part
constexpr int kStateBlockConsumed = 3;  // block consumed at a group boundary
constexpr int kStateOutputFull = 4;     // output handed over, same block continues
constexpr int kStateEnd = 5;            // last bytes handed over
constexpr int kStateFailed = 6;         // the stream was refused; init starts again

constexpr int32_t kNoCode = -1;
constexpr uint32_t kNotInOutput = UINT32_MAX;  // a string not written whole in the output
constexpr size_t kGroupBufferSize = 16;  // one group of 12 bytes, plus room to read
static_assert(kGroupBufferSize >= kLzwMaxGroupBytes + 3, "a code is read as 3 bytes");

// What decoding stopped on.
enum class Stop { OutputFull, NeedInput, End, Corrupt };

}  // namespace

struct LzwExpPriv {
  int width;              // current code width
  int maxWidth;           // of the stream; at most initWidth
  int32_t maxCode;        // largest code of the current width
  int32_t codeLimit;      // 2 to the maximum width
  int32_t nextFree;       // next free code
  int clearFlag;          // a clear code ended the group: the next code starts a new one
  const uint8_t *input;   // the caller's block of this call
  uint32_t inLen;
  uint32_t inPos;
  uint8_t header[kLzwHeaderSize];
  uint32_t headerLen;     // header bytes collected so far
  int state;
  uint16_t *prefixTab;    // code of the string less its last byte
  uint8_t *suffixTab;     // its last byte
  uint16_t *lengthTab;    // its length in bytes
  uint32_t *copyAt;       // where in the output the string already stands (see decode)
  uint32_t *copyCall;     // the decode call that wrote it there
  uint32_t call;          // decode calls so far
  uint8_t *stack;         // a string that did not fit the output
  uint32_t stackPos;      // next byte of it to hand out
  uint32_t stackTop;      // its end
  int32_t prevCode;       // the code before, kNoCode at the start and after a clear
  uint8_t firstByte;      // first byte of the previous code's string
  uint8_t group[kGroupBufferSize];
  int groupBits;          // bits of the group read
  uint32_t groupFill;     // bytes of the group held
  long codeCount;         // codes read, for the report of a corrupt one
  int initWidth;          // the widest stream init allowed
  int endOfData;          // the empty block that ends the data has come
  uint32_t outPos;        // bytes filled in the output buffer
  int failRc;             // the error of a refused stream
};

namespace {

int fail(LzwExpPriv *s, int rc) {
  s->state = kStateFailed;
  s->failRc = rc;
  return rc;
}

void startGroup(LzwExpPriv *s) {
  s->groupFill = 0;
  s->groupBits = 0;
}

// The next code: 1 with *code set, 0 when the group needs more input, -1 at
// the end of the data.
inline int readCode(LzwExpPriv *s, int32_t *code) {
  if (s->clearFlag) {
    s->clearFlag = 0;
    s->width = kLzwMinWidth;
    s->maxCode = lzwLargestCode(kLzwMinWidth);
    startGroup(s);
  } else if (s->nextFree > s->maxCode) {
    // The compressor wrote the rest of the group whole and went wider.
    s->width++;
    s->maxCode = lzwGrownLargest(s->width, s->maxWidth);
    startGroup(s);
  }
  const uint32_t w = uint32_t(s->width);
  if (s->groupFill == w && uint32_t(s->groupBits) + w > w * 8) startGroup(s);
  if (s->groupFill < w && !s->endOfData) {
    uint32_t n = std::min(w - s->groupFill, s->inLen - s->inPos);
    if (n) std::memcpy(s->group + s->groupFill, s->input + s->inPos, n);
    s->groupFill += n;
    s->inPos += n;
    if (s->groupFill < w) return 0;
  }
  // At the end of the data the last group may be short: only whole codes count.
  if (uint32_t(s->groupBits) + w > s->groupFill * 8) return -1;
  const uint8_t *bp = s->group + (s->groupBits >> 3);
  uint32_t v = uint32_t(bp[0]) | uint32_t(bp[1]) << 8 | uint32_t(bp[2]) << 16;
  *code = int32_t((v >> (s->groupBits & 7)) & ((1u << w) - 1));
  s->groupBits += int(w);
  s->codeCount++;
  return 1;
}

// Hands out as much of the stack as fits; true when it is empty.
bool drainStack(LzwExpPriv *s, uint8_t *out, uint32_t cap) {
  uint32_t n = std::min(s->stackTop - s->stackPos, cap - s->outPos);
  if (n) std::memcpy(out + s->outPos, s->stack + s->stackPos, n);
  s->outPos += n;
  s->stackPos += n;
  return s->stackPos == s->stackTop;
}

// Writes the string of code (len bytes) at dst, last byte first, and returns
// its first byte. A code equal to the next free code is the previous string
// plus that string's own first byte. The tables are read through locals:
// the bytes written could otherwise be any of them, and the compiler would
// load each table's address again for every byte.
inline uint8_t unwind(const LzwExpPriv *s, int32_t code, uint32_t len, uint8_t *dst) {
  const uint16_t *const prefix = s->prefixTab;
  const uint8_t *const suffix = s->suffixTab;
  uint8_t *p = dst + len - 1;
  if (code == s->nextFree) {
    *p-- = s->firstByte;
    code = s->prevCode;
  }
  while (code > kLzwLastByteCode) {
    *p-- = suffix[code];
    code = prefix[code];
  }
  *p = uint8_t(code);
  return uint8_t(code);
}

// Copies len bytes from earlier in the output to its end in 16-byte pieces;
// the caller has checked that the source ends before the destination starts
// and that 16 bytes past the end of the copy are inside the buffer. The
// bytes written past len are overwritten by the strings that follow.
inline void copyEarlier(uint8_t *out, uint32_t from, uint32_t to, uint32_t len) {
  for (uint32_t k = 0; k < len; k += 16) {
    uint8_t piece[16];
    std::memcpy(piece, out + from + k, 16);
    std::memcpy(out + to + k, piece, 16);
  }
}

Stop corrupt(LzwExpPriv *s, int32_t code) {
  if (TR_COMPRESS)
    trPrintf(__FILE__, __LINE__,
             "The %ldth code was found to be out of sequence.\n"
             "The code (%d) was greater than (%d), the next available slot in the string table.\n",
             s->codeCount, int(code), int(s->nextFree));
  return Stop::Corrupt;
}

// Decodes codes into the output until it is full, the input runs out, the
// data ends or a code breaks the format.
Stop decode(LzwExpPriv *s, uint8_t *out, uint32_t cap) {
  if (!drainStack(s, out, cap)) return Stop::OutputFull;
  // Strings are copied only from this call's output: the caller may hand a
  // new buffer, or the same one refilled, on the next call.
  if (++s->call == 0) {
    std::fill_n(s->copyCall, kLzwMaxCodeLimit, 0u);
    s->call = 1;
  }
  // Where the previous code's string starts in this call's output.
  uint32_t prevAt = kNotInOutput;
  for (;;) {
    if (s->outPos == cap) return Stop::OutputFull;
    int32_t code;
    int r = readCode(s, &code);
    if (r == 0) return Stop::NeedInput;
    if (r < 0) return Stop::End;
    if (code == kLzwClearCode) {
      // A clear in the first place, or twice in a row, names no string.
      if (s->prevCode == kNoCode) return corrupt(s, code);
      s->nextFree = kLzwFirstFree;
      s->prevCode = kNoCode;
      s->clearFlag = 1;
      prevAt = kNotInOutput;
      continue;
    }
    if (s->prevCode == kNoCode) {
      // The first code after the start or a clear is a plain byte.
      if (code > kLzwLastByteCode) return corrupt(s, code);
      prevAt = s->outPos;
      out[s->outPos++] = uint8_t(code);
      s->prevCode = code;
      s->firstByte = uint8_t(code);
      continue;
    }
    if (code > s->nextFree || code >= s->codeLimit) return corrupt(s, code);
    const int32_t nextFree = s->nextFree;
    const int32_t prevCode = s->prevCode;
    const uint32_t prevLen = s->lengthTab[prevCode];
    const uint32_t len = code == nextFree ? prevLen + 1 : s->lengthTab[code];
    const uint32_t at = s->outPos;
    const bool direct = cap - at >= len;
    uint8_t first;
    if (direct) {
      // A string met before in this call stands whole earlier in the
      // output: it is copied from there instead of walking its chain, one
      // dependent load per byte. The next free code is the previous string
      // and its own first byte, which the copy brings along.
      const uint32_t from = code == nextFree ? prevAt : s->copyAt[code];
      const bool earlier = code == nextFree ? prevAt != kNotInOutput
                                            : s->copyCall[code] == s->call;
      if (earlier && cap - at - len >= 16) {
        copyEarlier(out, from, at, len);
        if (code == nextFree) out[at + len - 1] = out[from];
        first = out[at];
      } else {
        first = unwind(s, code, len, out + at);
      }
      s->outPos = at + len;
    } else {
      first = unwind(s, code, len, s->stack);
      s->stackPos = 0;
      s->stackTop = len;
      drainStack(s, out, cap);
    }
    if (nextFree < s->codeLimit) {
      s->prefixTab[nextFree] = uint16_t(prevCode);
      s->suffixTab[nextFree] = first;
      s->lengthTab[nextFree] = uint16_t(prevLen + 1);
      // The new string is the previous one and the first byte of this one:
      // both whole in the output, one after the other, when both went there.
      const bool whole = prevAt != kNotInOutput && direct;
      s->copyAt[nextFree] = prevAt;
      s->copyCall[nextFree] = whole ? s->call : 0;
      s->nextFree = nextFree + 1;
    }
    prevAt = direct ? at : kNotInOutput;
    s->prevCode = code;
    s->firstByte = first;
    if (s->stackPos != s->stackTop) return Stop::OutputFull;
  }
}

// Collects the header, across calls, and sets the stream up by it.
// 0 when ready, 1 when more header bytes are needed, else the error.
int takeHeader(LzwExpPriv *s) {
  uint32_t n = std::min(uint32_t(kLzwHeaderSize) - s->headerLen, s->inLen - s->inPos);
  std::memcpy(s->header + s->headerLen, s->input + s->inPos, n);
  s->headerLen += n;
  s->inPos += n;
  if (s->headerLen < kLzwHeaderSize) return 1;
  if (s->header[kLzwHeaderMagic0] != kLzwMagic0 || s->header[kLzwHeaderMagic1] != kLzwMagic1)
    return RC_BAD_STREAM;
  const uint8_t flags = s->header[kLzwHeaderFlags];
  const int width = flags & kLzwWidthMask;
  if (width > s->initWidth) {
    if (TR_COMPRESS)
      trPrintf(__FILE__, __LINE__, "lzwExpandData: stream of %d-bit codes, at most %d taken\n",
               width, s->initWidth);
    return RC_STREAM_TOO_WIDE;
  }
  // Narrower than 9 bits names no stream; codes outside groups are never
  // written by our compressor and are not read.
  if (width < kLzwMinWidth || !(flags & kLzwFlagGrouped)) return RC_BAD_STREAM;
  s->maxWidth = width;
  s->codeLimit = int32_t(1) << width;
  return 0;
}

int expandStep(LzwExpander *self, const uint8_t *in, uint32_t len, uint8_t *out, uint32_t cap,
               uint32_t *outLen, int *status) {
  return lzwExpandData(self, in, len, out, cap, outLen, status);
}

}  // namespace

LzwExpander *lzwNewExpander() {
  auto *e = static_cast<LzwExpander *>(VDMEM_CALLOC(1, sizeof(LzwExpander)));
  if (!e) return nullptr;
  auto *s = static_cast<LzwExpPriv *>(VDMEM_CALLOC(1, sizeof(LzwExpPriv)));
  if (!s) {
    VDMEM_FREE(e);
    return nullptr;
  }
  e->init = lzwInitExpander;
  e->expand = expandStep;
  e->term = lzwTermExpander;
  e->priv = s;
  return e;
}

void lzwFreeExpander(LzwExpander *expander) {
  if (!expander) return;
  lzwTermExpander(expander);
  VDMEM_FREE(expander->priv);
  VDMEM_FREE(expander);
}

int lzwInitExpander(LzwExpander *expander, int maxBits) {
  LzwExpPriv *s = expander->priv;
  maxBits = std::clamp(maxBits, kLzwMinWidth, kLzwMaxWidth);
  // Tables of the widest kind, so a later init with more bits fits them too.
  constexpr size_t n = kLzwMaxCodeLimit;
  if (!s->prefixTab) s->prefixTab = static_cast<uint16_t *>(VDMEM_ALLOC(n * sizeof(uint16_t)));
  if (!s->suffixTab) s->suffixTab = static_cast<uint8_t *>(VDMEM_ALLOC(n));
  if (!s->lengthTab) s->lengthTab = static_cast<uint16_t *>(VDMEM_ALLOC(n * sizeof(uint16_t)));
  if (!s->stack) s->stack = static_cast<uint8_t *>(VDMEM_ALLOC(n));
  if (!s->copyAt) s->copyAt = static_cast<uint32_t *>(VDMEM_ALLOC(n * sizeof(uint32_t)));
  if (!s->copyCall) s->copyCall = static_cast<uint32_t *>(VDMEM_ALLOC(n * sizeof(uint32_t)));
  if (!s->prefixTab || !s->suffixTab || !s->lengthTab || !s->stack || !s->copyAt || !s->copyCall)
    return RC_NO_MEMORY;
  // Call 0 is none: no string is known to stand in the output yet.
  std::fill_n(s->copyCall, n, 0u);
  s->call = 0;
  for (int c = 0; c < 256; c++) {
    s->suffixTab[c] = uint8_t(c);
    s->prefixTab[c] = 0;
    s->lengthTab[c] = 1;
  }
  s->initWidth = maxBits;
  s->maxWidth = maxBits;
  s->codeLimit = int32_t(1) << maxBits;
  s->width = kLzwMinWidth;
  s->maxCode = lzwLargestCode(kLzwMinWidth);
  s->nextFree = kLzwFirstFree;
  s->clearFlag = 0;
  s->input = nullptr;
  s->inLen = s->inPos = 0;
  s->headerLen = 0;
  s->stackPos = s->stackTop = 0;
  s->prevCode = kNoCode;
  s->firstByte = 0;
  startGroup(s);
  s->codeCount = 0;
  s->endOfData = 0;
  s->outPos = 0;
  s->failRc = 0;
  s->state = kStateStart;
  return RC_OK;
}

void lzwTermExpander(LzwExpander *expander) {
  LzwExpPriv *s = expander->priv;
  // Tables come with the first init: an expander never initialised, or
  // ended before, has none to free.
  if (s->prefixTab) VDMEM_FREE(s->prefixTab);
  if (s->suffixTab) VDMEM_FREE(s->suffixTab);
  if (s->lengthTab) VDMEM_FREE(s->lengthTab);
  if (s->stack) VDMEM_FREE(s->stack);
  if (s->copyAt) VDMEM_FREE(s->copyAt);
  if (s->copyCall) VDMEM_FREE(s->copyCall);
  s->copyAt = nullptr;
  s->copyCall = nullptr;
  s->prefixTab = nullptr;
  s->suffixTab = nullptr;
  s->lengthTab = nullptr;
  s->stack = nullptr;
  s->state = 0;
}

int lzwExpandData(LzwExpander *expander, const uint8_t *input, uint32_t inputLength,
                  uint8_t *output, uint32_t outputCapacity, uint32_t *outputLength, int *status) {
  LzwExpPriv *s = expander->priv;
  *outputLength = 0;
  *status = 0;
  switch (s->state) {
    case kStateFailed:
      return s->failRc;
    case kStateEnd:
      *status = LZW_EXP_DONE;
      return RC_FINISHED;
    case kStateStart:
    case kStateNeedInput:
    case kStateBlockConsumed:
    case kStateOutputFull:
      break;
    default:
      if (TR_COMPRESS)
        trPrintf(__FILE__, __LINE__, "lzwExpandData: Invalid expand state: expandState = %d\n",
                 s->state);
      return RC_BAD_STATE;
  }
  if (outputCapacity == 0 || s->outPos > outputCapacity) return RC_INVALID_PARM;

  // A new block after status 2 (an empty one ends the data); the same block
  // again after status 3.
  if (s->state == kStateOutputFull) {
    s->inPos = std::min(s->inPos, inputLength);
  } else {
    s->inPos = 0;
    if (inputLength == 0) {
      if (s->state == kStateStart) {
        if (s->headerLen > 0) return fail(s, RC_BAD_STREAM);  // the header was cut short
        s->state = kStateEnd;
        *status = LZW_EXP_DONE;
        return RC_FINISHED;
      }
      s->endOfData = 1;
    }
  }
  s->input = input;
  s->inLen = inputLength;

  if (s->state == kStateStart) {
    int rc = takeHeader(s);
    if (rc == 1) {
      s->input = nullptr;
      *status = LZW_EXP_NEED_INPUT;
      return RC_OK;
    }
    if (rc != 0) return fail(s, rc);
  }

  Stop stop = decode(s, output, outputCapacity);
  s->input = nullptr;
  if (stop == Stop::Corrupt) return fail(s, RC_BAD_STREAM);
  *outputLength = s->outPos;
  if (stop == Stop::NeedInput) {
    s->state = s->groupFill > 0 ? kStateNeedInput : kStateBlockConsumed;
    *status = LZW_EXP_NEED_INPUT;
    return RC_OK;
  }
  // The bytes so far are the caller's; the next call starts a fresh buffer.
  s->state = stop == Stop::End ? kStateEnd : kStateOutputFull;
  s->outPos = 0;
  *status = LZW_EXP_OUTPUT_READY;
  return RC_OK;
}

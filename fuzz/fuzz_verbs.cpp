// Feeds arbitrary bytes as server replies to the session's verb reception
// and to the sign-on reply parsers: any input must end in a return code,
// never in a read past a buffer. The first byte of each round picks the
// parser; the rest of the input is what the "server" sends.

#include "cucommon.h"
#include "procopts.h"
#include "session.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

const uint8_t *gData;
size_t gSize, gPos;

int fuzzRead(CommObj *, uint8_t *buf, uint32_t len) {
  if (gSize - gPos < len) {
    gPos = gSize;
    return -50;
  }
  std::memcpy(buf, gData + gPos, len);
  gPos += len;
  return 0;
}
int fuzzWrite(CommObj *, const uint8_t *, uint32_t) { return 0; }
int fuzzOk(CommObj *) { return 0; }

int fuzzLoad(CommObj *c, int code) {
  c->slots = {};
  c->slots.read = fuzzRead;
  c->slots.write = fuzzWrite;
  c->slots.flush = fuzzOk;
  c->slots.close = fuzzOk;
  c->methodCode = code;
  return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // One options object with its defaults for the whole run, as a program has.
  static optionObject *options = [] {
    optionObject *o = new_optionObject(ctCLBackup, nullptr);
    if (o) optSetDefaults(o, 1);
    return o;
  }();
  if (!options) return 0;
  sessObj *s = sessNew(options->values);
  if (!s) return 0;
  s->sessGetCommObj(s)->commFunc.commLoad = fuzzLoad;
  gData = data;
  gSize = size;
  gPos = 0;
  s->sessInit(s);
  s->sessOpen(s);
  for (int round = 0; round < 64 && gPos < gSize; ++round) {
    const uint8_t pick = gData[gPos++];
    if (pick & 0x80) s->sessSetByte(s, sessServerCodePage, 22);
    switch (pick % 7) {
    case 0: cuIdentifyResp(s); break;
    case 1: cuGetSignOnResp(s); break;
    case 2: cuSignOnResp(s); break;
    case 3: cuAuthResult(s); break;
    case 4: cuPing(s); break;
    case 5: s->sessRecvVerb(s, s->sessGetVerbBuffer(s)); break;
    case 6: {
      uint8_t small[64];
      sessRecvVerbN(s, small, sizeof small);
      break;
    }
    }
    if (s->sessIsTransErr(s)) s->sessInit(s);
    if (s->sessIsInit(s)) s->sessOpen(s);
  }
  sessDelete(s);
  return 0;
}

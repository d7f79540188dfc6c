// Feeds arbitrary bytes as server replies to the session's verb reception,
// the sign-on reply parsers, the backup, archive and file-space query
// responses, the file layer's reading of their attribute data, the
// restartable-restore and access-rule listings, the readers of the object
// framing and the drains of a given-up restore: any input
// must end in a return code, never in a read past a buffer. The first byte
// of each round picks the parser; the rest of the input is what the
// "server" sends.

#include "cuauth.h"
#include "cucommon.h"
#include "cufs.h"
#include "cuqattr.h"
#include "cumisc.h"
#include "cuqrepos.h"
#include "curestor.h"
#include "fmname.h"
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
    if (o && optSetDefaults(o, 1) != 0) std::abort();  // the set-up must hold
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
    switch (pick % 17) {
    case 0: cuIdentifyResp(s); break;
    case 1: cuGetSignOnResp(s); break;
    case 2: cuSignOnResp(s); break;
    case 3: cuAuthResult(s); break;
    case 4: cuPing(s); break;
    case 5: s->sessRecvVerb(s, s->sessGetVerbBuffer(s)); break;
    case 6: {
      uint8_t small[64];
      (void)sessRecvVerbN(s, small, sizeof small);  // any answer will do: only a crash counts
      break;
    }
    case 7:
    case 8: {
      char hl[QR_NAME_SIZE], ll[QR_NAME_SIZE], descr[QR_DESCR_SIZE];
      SrvAttrib srv;
      QryRespInfo info;
      int32_t fs = 0;
      cuReadQryResp(s, pick % 17 == 7 ? QR_BACKUP : QR_ARCHIVE, &fs, hl, ll, &srv, &info, descr);
      break;
    }
    case 9:
    case 10: {
      char hl[QR_NAME_SIZE], ll[QR_NAME_SIZE], descr[QR_DESCR_SIZE];
      FioAttrib attrib;
      SrvAttrib srv;
      int32_t fs = 0;
      if (pick % 17 == 9) cuGetBackQryResp(s, &fs, hl, ll, &attrib, &srv);
      else cuGetArchQryResp(s, &fs, hl, ll, &attrib, &srv, descr);
      break;
    }
    case 11: {
      char name[CU_FSNAME_SIZE], type[CU_FSTYPE_SIZE], delim;
      uint8_t attr[FS_ATTR_SIZE];
      uint16_t attrLen, codePage;
      int32_t fs;
      ServerDate start, end;
      cuFSQryResp(s, name, &fs, type, attr, &attrLen, &delim, &codePage, &start, &end);
      break;
    }
    case 12: {
      char first[CU_RESTORE_TEXT_SIZE], second[CU_RESTORE_TEXT_SIZE];
      RestoreSpec rs;
      const uint8_t *blob = nullptr;
      uint16_t blobLen = 0;
      if (cuGetVBRestoreQryResp(s, first, second, &rs, &blob, &blobLen) == 0 && blobLen) {
        volatile uint8_t sink = blob[blobLen - 1];  // the blob lies inside the verb
        (void)sink;
      }
      break;
    }
    case 13: {
      char node[CU_AUTH_NAME_SIZE], owner[CU_AUTH_NAME_SIZE];
      uint32_t id;
      uint8_t kind;
      FileSpec *spec = fmNewFileSpec("C:", "", "");
      if (spec) cuGetAuthQryResp(s, &id, &kind, node, owner, spec);
      fmDeleteFileSpec(spec);
      break;
    }
    case 14: {
      uint8_t *vb = s->sessGetVerbBuffer(s);
      if (s->sessRecvVerb(s, vb) != 0) break;
      const uint32_t total = sessVerbLength(vb);
      Num64 id;
      uint8_t status;
      // The readers are fed any verb; only that they stay inside it counts.
      (void)cuParseBeginObjData(vb, total, &id);
      (void)cuParseEndObjData(vb, total, &id, &status);
      (void)cuParseEndNoQueryRestore(vb, total, &status);
      break;
    }
    case 15: cuWaitEndTxn(s); break;
    case 16:
      s->sessSetULong(s, sessRestoreMount, pick & 0x40 ? 1 : 0);
      cuWaitEndNoQueryRestore(s);
      break;
    }
    if (s->sessIsTransErr(s)) s->sessInit(s);
    if (s->sessIsInit(s)) s->sessOpen(s);
  }
  sessDelete(s);
  return 0;
}

// Sending one object: the insert or update verb with the object's attribute
// data and size estimate, then its data stream in data verbs, plain or LZW
// compressed, with confirm verbs at timed intervals, and the check that the
// object did not change while it was read.

#include "cuarch.h"
#include "cubackup.h"
#include "cutxn.h"
#include "lzwcompressor.h"
#include "numutils.h"
#include "sesswire.h"
#include "trace.h"
#include "txnlist.h"
#include "vdrc.h"
#include "veqpsqry.h"
#include "wntattr.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kVerbData = VB_Data;
constexpr uint32_t kVerbExtendedData = VB_ExtendedData;
// Flags a re-read attribute record takes over from the old one: the
// include/exclude result and bit 7.
constexpr uint32_t kFlagBit7 = 0x80u;
constexpr uint32_t kCarriedFlags = POL_BIND_MASK | kFlagBit7;
constexpr uint32_t kDataSize = 32764;
constexpr uint32_t kLargeDataSize = 65536;
constexpr uint32_t kLargeInput = 1048564;
constexpr int64_t kVerbSizeUnit = 1024;  // SENDVERBSIZE counts kilobytes
constexpr int kLzwMaxBits = 12;          // the code width the compressor grows to

// The size estimate sent with an object: its size rounded up to the next
// whole block (one more block when it is a whole number of blocks), plus a
// margin when the object is marked to grow.
constexpr uint64_t kEstimateBlock = 1024;
constexpr uint64_t kEstimateBoost = 100 * 1024;

// When confirm verbs are due, in seconds: the first after the initial
// period, then one every confirm period. A server that says it waits at most
// kLongestShortTimeout seconds for the client gets one kTimeoutMargin seconds
// before its time-out instead.
constexpr uint32_t kConfirmInitialSeconds = 10;
constexpr uint32_t kConfirmPeriodSeconds = 45;
constexpr uint32_t kLongestShortTimeout = 54;
constexpr uint32_t kTimeoutMargin = 10;
static_assert(kLongestShortTimeout - kTimeoutMargin < kConfirmPeriodSeconds,
              "a short server time-out must bring the confirm forward, never put it off");

bool largeVerbs(sessObj *s) { return s->sessGetULong(s, sessLargeBuffers) != 0; }

void setDataHeader(uint8_t *vb, size_t total, bool large) {
  if (!large) {
    sessSetVerbHeader(vb, total, kVerbData);
    return;
  }
  sessSet2(vb + vhdr::kLength, 0);
  vb[vhdr::kCode] = kVerbExtended;
  vb[vhdr::kMagic] = kVerbMagic;
  sessSet4(vb + vhdr::kExtType, kVerbExtendedData);
  sessSet4(vb + vhdr::kExtLength, static_cast<uint32_t>(total));
}

double microsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t).count();
}

int progress(BackupStatusFn cb, void *user, uint32_t subKind, uint64_t bytes, double micros, uint8_t phase) {
  if (!cb) return RC_CONTINUE;
  ProgressRecord p{subKind, 0, U64ToNum64(bytes), micros, phase};
  return cb(cgMsgTimer, &p, user);
}

// A confirm verb when the timer says one is due: 0, 157 refused, or the error.
int confirmIfDue(sessObj *s, ConfirmSettings *c) {
  if (!c || !vdConfirmDue(c)) return 0;
  vdConfirmCount(c);
  const int rc = cuConfirm(s);
  if (rc != 0) return rc;
  vdConfirmStartTimer(c);
  return 0;
}

int sendDataVerb(sessObj *s, uint8_t *vb, size_t total, bool large, BackupStatusFn cb, void *user, uint8_t phase) {
  setDataHeader(vb, total, large);
  const auto t0 = std::chrono::steady_clock::now();
  int rc = s->sessSendVerb(s, vb);
  if (rc != 0) return rc;
  rc = progress(cb, user, PROG_VERB_SENT, total, microsSince(t0), phase);
  return rc == RC_CONTINUE ? 0 : rc;
}

// Data bytes per verb: SENDVERBSIZE (in KB) replaces the large-verb size
// when it fits the largest verb; never more than the verb buffer holds.
uint32_t verbDataSize(sessObj *s) {
  if (!largeVerbs(s)) return kDataSize;
  uint32_t size = kLargeDataSize;
  if (TEST_FLAG_ON(TSF_SENDVERBSIZE)) {
    const int64_t asked = static_cast<int64_t>(TEST_FLAG_VALUE(TSF_SENDVERBSIZE)) * kVerbSizeUnit;
    if (asked > 0 && asked <= kLargeInput) size = static_cast<uint32_t>(asked);
  }
  const uint32_t room = sessVerbBufferSize(s) > kVerbHeaderExtSize ? sessVerbBufferSize(s) - kVerbHeaderExtSize : 0;
  return size < room ? size : room;
}

} // namespace

// ---- Confirm settings ----

ConfirmSettings *vdNewConfirmSettings(int32_t compressionMode, uint32_t serverTimeout, int extendedVerbs) {
  auto *c = new (std::nothrow) ConfirmSettings{};
  if (!c) return nullptr;
  c->compressionMode = compressionMode;
  c->serverTimeout = serverTimeout;
  c->extendedVerbs = extendedVerbs;
  return c;
}

void vdSetupConfirmThesholds(ConfirmSettings *c) {
  c->inTxn = 0;
  if (c->timer) vdTimerFree(c->timer);
  c->timer = vdTimerNew();
  c->armed = c->timer != nullptr;
  c->initial = TEST_FLAG_ON(TSF_CONFIRMINIT) ? static_cast<uint32_t>(std::max(0, TEST_FLAG_VALUE(TSF_CONFIRMINIT)))
                                             : kConfirmInitialSeconds;
  if (TEST_FLAG_ON(TSF_CONFIRMTXNTIME)) {
    const int32_t v = TEST_FLAG_VALUE(TSF_CONFIRMTXNTIME);
    c->period = v > 0 ? static_cast<uint32_t>(v) : kConfirmPeriodSeconds;
  } else {
    c->period = kConfirmPeriodSeconds;
    if (c->serverTimeout >= 1 && c->serverTimeout <= kLongestShortTimeout) c->period = c->serverTimeout - kTimeoutMargin;
  }
  if (TR_FLAG(TF_CONFIRM))
    trPrintf(__FILE__, __LINE__, "Confirm: initial %u s, period %u s, compression %d, extended verbs %d\n",
             c->initial, c->period, c->compressionMode, c->extendedVerbs);
}

void vdDestroyConfirmSettings(ConfirmSettings *c) {
  if (!c) return;
  if (TR_FLAG(TF_CONFIRM)) trPrintf(__FILE__, __LINE__, "Confirm: %u confirms in all\n", c->total);
  if (c->timer) vdTimerFree(c->timer);
  delete c;
}

void vdConfirmStartTimer(ConfirmSettings *c) {
  if (!c || !c->timer) return;
  vdTimerArm(c->timer, c->initialDone ? c->period : c->initial);
  c->armed = 1;
}

bool vdConfirmDue(ConfirmSettings *c) {
  if (!c || !c->timer || !c->armed) return false;
  // A timer of 0 seconds never runs out: an initial period of 0 means the
  // first confirm is due at once, not never.
  if (!c->initialDone && c->initial == 0) {
    c->initialDone = 1;
    return true;
  }
  if (!vdTimerExpired(c->timer)) return false;
  c->initialDone = 1;
  return true;
}

void vdConfirmCount(ConfirmSettings *c) {
  c->inTxn++;
  c->total++;
}
uint32_t vdConfirmsInTxn(const ConfirmSettings *c) { return c ? c->inTxn : 0; }
void vdConfirmClearTxn(ConfirmSettings *c) {
  if (c) c->inTxn = 0;
}

// ---- Attribute data ----

// The generic block this client writes: form 6, at the offsets of wntattr.h,
// with a zero byte after the reader's header; the platform block follows.
constexpr size_t kBlobKind = 1;             // repeats the form
constexpr size_t kBlobPad = kBlob56HeaderSize;
constexpr size_t kBlobSize = kBlob56HeaderSize + 1;
// Flag bits 6-10 of the attribute record travel in bits 1-5; bit 0 stays 0.
constexpr uint32_t kBlobFlagsSent = ATTR_BLOB_FLAG_MASK & ~1u;
static_assert(kBlobSize == 20 && kBlob56ObjType + 2 == kBlob56Flags);

size_t tlBuildAttrData(const FileSpec *spec, const FioAttrib *a, uint8_t *out) {
  out[kBlobForm] = ATTR_BLOB_FORM6;
  out[kBlobKind] = ATTR_BLOB_FORM6;
  out[kBlob56PlatOff] = static_cast<uint8_t>(kBlobSize);
  sessSet2(out + kBlob56PlatLen, static_cast<uint16_t>(FIO_DEP_SIZE));
  out[kBlob56Kind] = a->recordKind;
  out[kBlob56FsType] = a->fsType;
  out[kBlob56Version] = a->version;
  sessSet4(out + kBlob56SizeHi, a->size.hi);
  sessSet4(out + kBlob56SizeLo, a->size.lo);
  sessSet2(out + kBlob56ObjType, a->objType);
  out[kBlob56Flags] = static_cast<uint8_t>((a->srvFlags >> ATTR_BLOB_FLAG_SHIFT) & kBlobFlagsSent);
  out[kBlobPad] = 0;
  size_t n = kBlobSize + static_cast<size_t>(copyWinAttrib(out + kBlobSize, a->dep));
  char hl[FIO_ENTRY_NAME_MAX * 5] = "", ll[FIO_ENTRY_NAME_MAX + 2] = "";
  std::snprintf(hl, sizeof hl, "%s", spec->hl ? spec->hl : "");
  std::snprintf(ll, sizeof ll, "%s", spec->ll ? spec->ll : "");
  size_t hlLen = 0, llLen = 0;
  fioEncodeNameCase(hl, out + n + 1, &hlLen);
  out[n] = static_cast<uint8_t>(hlLen);
  n += 1 + hlLen;
  fioEncodeNameCase(ll, out + n, &llLen);
  return n + llLen;
}

Num64 tlSizeEstimate(const FioAttrib *attrib, uint32_t sizeBoost) {
  if (TEST_FLAG_ON(TSF_NODATA)) return U64ToNum64(0);
  const uint64_t size = Num64ToU64(fioGetDataSize(attrib));
  if (size == 0) return U64ToNum64(0);
  uint64_t est = (size / kEstimateBlock + 1) * kEstimateBlock;
  if (sizeBoost) est += kEstimateBoost;
  return U64ToNum64(est);
}

// ---- The streaming loops ----

static int UncompressedFileSend(sessObj *s, FioHandle *h, BackupStatusFn cb, void *user, ConfirmSettings *confirm,
                                uint64_t *sent) {
  const bool large = largeVerbs(s);
  const size_t header = large ? kVerbHeaderExtSize : kVerbHeaderSize;
  const uint32_t dataSize = verbDataSize(s);
  uint8_t *vb = s->sessGetVerbBuffer(s);
  *sent = 0;
  // The first verb starts with the indicator byte (plain data).
  uint32_t got = 0;
  int rc = fioRead(h, vb + header + 1, dataSize - 1, &got);
  if (rc == RC_FINISHED) got = 0;
  else if (rc != 0) return rc;
  vb[header] = 0;
  got += 1;
  for (;;) {
    *sent += got;
    rc = sendDataVerb(s, vb, header + got, large, cb, user, PHASE_PLAIN);
    if (rc == 0) rc = confirmIfDue(s, confirm);
    if (rc != 0) return rc;
    do {
      rc = fioRead(h, vb + header, dataSize, &got);
      if (rc == RC_FINISHED) return 0;
      if (rc != 0) return rc;
    } while (got == 0);
  }
}

static int CompressedFileSend(sessObj *s, FioHandle *h, uint8_t indicator, int compressAlways, BackupStatusFn cb,
                              void *user, ConfirmSettings *confirm, uint64_t *before, uint64_t *sent) {
  const bool large = largeVerbs(s);
  const size_t header = large ? kVerbHeaderExtSize : kVerbHeaderSize;
  const uint32_t dataSize = verbDataSize(s);
  const uint32_t inSize = large ? kLargeInput : kDataSize;
  uint8_t *vb = s->sessGetVerbBuffer(s);
  *before = 0;
  *sent = 0;
  std::unique_ptr<LzwCompressor, void (*)(LzwCompressor *)> cm(lzwNewCompressor(), lzwFreeCompressor);
  if (!cm || lzwInitCompressor(cm.get(), kLzwMaxBits) != 0) return RC_NO_COMPRESSOR;
  std::vector<uint8_t> in;
  try {
    in.resize(inSize);
  } catch (...) {
    return RC_NO_COMPRESSOR;
  }
  uint32_t inLen = 0;
  auto readBlock = [&]() -> int {
    const int rc0 = fioRead(h, in.data(), inSize, &inLen);
    if (rc0 == RC_FINISHED) {
      inLen = 0;
      return 0;
    }
    if (rc0 != 0) return rc0;
    *before += inLen;
    const int reply = progress(cb, user, PROG_TICK, inLen, 0, PHASE_COMP_READ);
    return reply == RC_CONTINUE ? 0 : reply;
  };
  int rc = readBlock();
  if (rc != 0) return rc;
  bool first = true;
  for (;;) {
    uint8_t *out = vb + header + (first ? 1 : 0);
    const uint32_t room = dataSize - (first ? 1 : 0);
    uint32_t outLen = 0;
    int status = 0;
    rc = cmCompressData(cm.get(), in.data(), inLen, out, room, &outLen, &status);
    if (rc != 0 && rc != RC_FINISHED) return rc;
    if (status == LZW_NEED_INPUT) {
      rc = readBlock();
      if (rc == 0) rc = confirmIfDue(s, confirm);
      if (rc != 0) return rc;
      continue;
    }
    if (status == LZW_OUTPUT_READY || (status == LZW_DONE && outLen > 0)) {
      if (first) {
        if (outLen > *before && !compressAlways) return RC_COMPRESS_GREW;
        vb[header] = indicator;
        *sent += 1;
      }
      *sent += outLen;
      if (*sent > *before && !compressAlways) return RC_COMPRESS_GREW;
      rc = sendDataVerb(s, vb, header + outLen + (first ? 1 : 0), large, cb, user, PHASE_COMP_SEND);
      if (rc != 0) return rc;
      first = false;
      if (status == LZW_DONE) return 0;
      continue;
    }
    if (status == LZW_DONE) return 0;
    return RC_SYSTEM_ERROR;
  }
}

// ---- One object ----

int SendFileData(sessObj *s, FileSpec *spec, FioAttrib *attrib, uint8_t compression, int compressAlways,
                 BackupStatusFn cb, void *user, Num64 /*estimate*/, Num64 *bytesBefore, Num64 *bytesSent,
                 uint32_t kind, ConfirmSettings *confirm) {
  const bool archive = kind == TXK_ARCHIVE_FILE || kind == TXK_ARCHIVE_DELFILE || kind == TXK_ARCHIVE_DIR;
  const CopyGroup *cg = attrib->mgmtClass ? (archive ? attrib->mgmtClass->archiveCG : attrib->mgmtClass->backupCG)
                                          : nullptr;
  const uint8_t serialization = cg ? cg->serialization : 0;
  FioHandle *h = nullptr;
  int rc = fioOpen(spec, attrib, serialization == CG_SERIAL_STATIC ? FIO_OPEN_READ_ONLY : FIO_OPEN_READ_SHARED, &h);
  if (rc != 0) {
    trPrintf(__FILE__, __LINE__, "SendFileData: fioOpen of %s%s gave %d\n", spec->hl, spec->ll, rc);
    return rc;
  }
  uint64_t before = 0, sent = 0;
  if (compression) {
    rc = CompressedFileSend(s, h, compression, compressAlways, cb, user, confirm, &before, &sent);
    if (rc == RC_COMPRESS_GREW && sent == 0) {
      rc = fioRewind(h);
      if (rc == 0) {
        rc = UncompressedFileSend(s, h, cb, user, confirm, &sent);
        before = sent;
      }
    }
  } else {
    rc = UncompressedFileSend(s, h, cb, user, confirm, &sent);
    before = sent;
  }
  *bytesBefore = U64ToNum64(before);
  *bytesSent = U64ToNum64(sent);
  if (rc != 0) {
    static_cast<void>(fioClose(h));  // giving up a read that failed
    return rc;
  }
  // The object as it is now, its status and the list of its metadata items
  // read through the handle its data came from (no name looked up for
  // them): a change made while it was read shows, a removal too.
  FioAttrib now{};
  rc = fioGetOpenAttrib(h, &now);
  const int closed = fioClose(h);
  if (closed != 0) return closed;
  if (rc == RC_NOT_FOUND) return RC_OBJ_VANISHED;
  if (rc != 0) return rc;
  now.mgmtClass = attrib->mgmtClass;
  now.mcId = attrib->mcId;
  now.cgId = attrib->cgId;
  now.insDate = attrib->insDate;
  now.srvFlags = (now.srvFlags & ~kCarriedFlags) | (attrib->srvFlags & kCarriedFlags);
  const bool specialClass = fioObjSubclass(attrib->objType) == FIO_SUBCLASS_SPECIAL || fioObjSubclass(now.objType) == FIO_SUBCLASS_SPECIAL;
  if (fioCmpAttribs(attrib, &now) != ATTRIBS_EQUAL && !specialClass) {
    *attrib = now;
    return RC_OBJ_CHANGED;
  }
  if (TR_FLAG(TF_TXN) && before > 0)
    trPrintf(__FILE__, __LINE__, "%s%s: compressed by %d%%\n", spec->hl, spec->ll,
             static_cast<int>(100 - sent * 100 / before));
  return 0;
}

int tlSendObject(sessObj *s, TxnEntry *e, BackupStatusFn cb, void *user, ConfirmSettings *confirm,
                 int compressAlways) {
  uint8_t attr[TL_ATTR_MAX];
  const size_t attrLen = tlBuildAttrData(e->spec, &e->attrib, attr);
  uint8_t objType = 0;
  if (e->kind == TXK_BACKUP_FILE || e->kind == TXK_ARCHIVE_FILE || e->kind == TXK_ARCHIVE_DELFILE)
    objType = CU_OBJ_FILE;
  else if (e->kind == TXK_BACKUP_DIR || e->kind == TXK_ARCHIVE_DIR)
    objType = CU_OBJ_DIR;
  else if (e->kind == TXK_BACKUP_C10 || e->kind == TXK_BACKUP_C28)
    objType = fioObjClass(e->attrib.objType) == FIO_CLASS_DIR ? CU_OBJ_DIR : CU_OBJ_FILE;
  e->bytesSent = num64Zero;
  e->bytesBefore = num64Zero;
  if (e->kind == TXK_UPDATE) {
    const uint8_t t = (fioObjClass(e->attrib.objType) == FIO_CLASS_DIR && fioObjSubclass(e->attrib.objType) == FIO_SUBCLASS_ORDINARY) ? CU_OBJ_DIR : CU_OBJ_FILE;
    return cuBackUpd(s, e->spec, t, e->attrib.cgId, nullptr, attr, static_cast<uint16_t>(attrLen), 1);
  }
  const Num64 est = tlSizeEstimate(&e->attrib, e->sizeBoost);
  const bool archive = e->kind == TXK_ARCHIVE_FILE || e->kind == TXK_ARCHIVE_DELFILE || e->kind == TXK_ARCHIVE_DIR;
  const CopyGroup *cg = e->attrib.mgmtClass
                            ? (archive ? e->attrib.mgmtClass->archiveCG : e->attrib.mgmtClass->backupCG)
                            : nullptr;
  const uint32_t cgId = cg ? cg->id : e->attrib.cgId;
  int rc = archive ? cuArchIns(s, e->spec, objType, e->attrib.mcId, cgId, nullptr, e->description, attr,
                               static_cast<uint16_t>(attrLen), est.hi, est.lo, static_cast<uint8_t>(e->waitFlag))
                   : cuBackIns(s, e->spec, objType, e->attrib.mcId, cgId, nullptr, attr,
                               static_cast<uint16_t>(attrLen), est.hi, est.lo, static_cast<uint8_t>(e->waitFlag));
  if (rc != 0) return rc;
  if (Num64ToU64(est) == 0) return 0;
  return SendFileData(s, e->spec, &e->attrib, e->compression, compressAlways, cb, user, est, &e->bytesBefore,
                      &e->bytesSent, e->kind, confirm);
}

// Restore processing: orders the restore list as the server reads its
// volumes (or directories first on one kind of file space), drops the
// versions LATEST does not want, cuts the list into retrieval transactions
// within the server's limits and reads the objects back, falling back to
// one request per object when a group fails. The list is always freed at
// the end of a run, whatever its result.

#include "cumisc.h"
#include "cutxn.h"
#include "lzwexpander.h"
#include "pshooks.h"
#include "restint.h"
#include "sesscntl.h"
#include "trace.h"
#include "vdrc.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

constexpr size_t kMigrEndStatus = 4;  // MigrEndData: the object's status byte
constexpr uint8_t kReasonDropCurrent = 5;
constexpr uint8_t kTsaSchema = FM_TSA_DIRECTORY;  // the tree that carries a ".Schema" object

const char *str(const char *p) { return p ? p : ""; }

int compareNames(const restEntry *a, const restEntry *b) {
  psYield(0);
  if (a->fsID != b->fsID) return a->fsID < b->fsID ? -1 : 1;
  int c = restNameICmp(a->hl, b->hl);
  if (c == 0) c = restNameICmp(a->ll, b->ll);
  if (c != 0) return c;
  // Newer copies first. Dates hold whole seconds: of two copies stored in
  // the same second the active one is the newer, then the one the server
  // stored later (its object ids grow with every insertion).
  c = std::memcmp(&a->attrib.insDate, &b->attrib.insDate, sizeof(ServerDate));
  if (c != 0) return -c;
  if ((a->active != 0) != (b->active != 0)) return a->active ? -1 : 1;
  const uint64_t ida = Num64ToU64(a->objectId), idb = Num64ToU64(b->objectId);
  return ida == idb ? 0 : ida > idb ? -1 : 1;
}

bool sameName(const restEntry *a, const restEntry *b) {
  return a->fsID == b->fsID && restNameICmp(a->hl, b->hl) == 0 && restNameICmp(a->ll, b->ll) == 0;
}

int compareOrder(const restEntry *a, const restEntry *b) {
  psYield(0);
  for (int i = 0; i < 5; i++)
    if (a->restoreOrder.word[i] != b->restoreOrder.word[i])
      return a->restoreOrder.word[i] < b->restoreOrder.word[i] ? -1 : 1;
  return 0;
}

void sortBy(restEntry **first, restEntry **last, int (*cmp)(const restEntry *, const restEntry *)) {
  std::stable_sort(first, last, [cmp](const restEntry *a, const restEntry *b) { return cmp(a, b) < 0; });
}

void restDropDuplicates(restEntry **list, uint32_t count, bool dirsOnly) {
  uint32_t i = 0;
  while (i < count) {
    uint32_t j = i + 1;
    while (j < count && sameName(list[i], list[j])) j++;
    uint32_t keep = i;
    while (keep < j && list[keep]->done) keep++;
    for (uint32_t k = keep + 1; k < j; k++)
      if (!dirsOnly || restIsDir(&list[k]->attrib)) list[k]->done = 1;
    i = j;
  }
}

void restSortSchemaFirst(restObj *ctx) {
  restEntry **l = ctx->list;
  const uint32_t n = ctx->count;
  std::stable_partition(l, l + n, [](const restEntry *e) { return restIsDir(&e->attrib); });
  uint32_t dirs = 0;
  while (dirs < n && restIsDir(&l[dirs]->attrib)) dirs++;
  std::stable_sort(l, l + dirs, [](const restEntry *a, const restEntry *b) {
    int c = std::strcoll(a->hl, b->hl);
    return (c ? c : std::strcoll(a->ll, b->ll)) < 0;
  });
  for (uint32_t i = dirs; i-- > 0;) {
    const char *ll = str(l[i]->destLl);
    if (*ll == '\\' || *ll == '/') ll++;
    if (strcasecmp(ll, ".SCHEMA") == 0) {
      if (i != 0) std::rotate(l, l + i, l + i + 1);
      break;
    }
  }
  sortBy(l + dirs, l + n, compareOrder);
}

// The wait for a volume in a query restore.
int restMediaWait(restObj *ctx, int serverCode) {
  int decision = ctx->mediaReply;
  if (decision == RC_WAIT_ASK || decision == RST_SKIP_MOUNT) decision = restCallback(ctx, cgMsgRestWait, serverCode);
  switch (decision) {
  case RC_ABORT_BY_USER:
    ctx->mediaReply = RC_ABORT_BY_USER;
    return RC_ABORT_BY_USER;
  case RC_WAIT_ASK:
  case RC_WAIT_NOASK: {
    const int reply = restCallback(ctx, cgMsgWaitMsg, serverCode);
    ctx->mediaReply = reply == RC_CONTINUE ? decision : reply;
    return reply == RC_CONTINUE ? RST_RETRY_MOUNT : reply;
  }
  case RST_SKIP_MOUNT:
  case RC_SKIP_WAITING:
    ctx->mediaReply = decision;
    // A report of the object given up; the reply already decided what follows.
    static_cast<void>(restCallback(ctx, cgMsgRestFailed, RC_SKIP_OBJECT));
    return RST_SKIP_OBJECT;
  default:
    // 911 has no meaning in a query restore: asked again next time.
    ctx->mediaReply = RC_WAIT_ASK;
    return RST_RETRY_MOUNT;
  }
}

void freeObjectSpecs(RecvState *st) {
  if (st->destination) fmDeleteFileSpec(st->destination);
  st->destination = nullptr;
  if (st->source) fmDeleteFileSpec(st->source);
  st->source = nullptr;
}

// Reads the verbs of one retrieval transaction. *ended tells whether the
// server's EndTxn was read.
int restReceiveObjects(restObj *ctx, restRequest *req, RecvState *st, restEntry **group, uint32_t count,
                       bool *ended) {
  sessObj *s = ctx->session;
  *ended = false;
  int result = 0;
  while (result == 0) {
    int rc = rcoreRecvVerb(ctx, st);
    if (rc != 0) {
      result = rc;
      break;
    }
    switch (st->verbCode) {
    case VB_Data:
    case VB_ExtendedData:
      result = rcoreDataIn(ctx, req, st);
      break;
    case VB_Confirm:
      result = cuConfirmResp(s, TXN_VOTE_COMMIT);
      break;
    case VB_EndTxn:
      *ended = true;
      vdTimerStamp(&st->txnEnd);
      if (st->verbLength > endtxn::kReason && st->verb[endtxn::kVote] == TXN_VOTE_ABORT) {
        result = st->verb[endtxn::kReason];
        if (TR_FLAG(TF_TXN)) trPrintf(__FILE__, __LINE__, "restReceiveObjects: transaction aborted, reason %d\n", result);
        if (result == kReasonDropCurrent && st->current) st->current->done = 1;
      }
      goto out;
    case VB_BeginObjData: {
      Num64 id{};
      if (cuParseBeginObjData(st->verb, st->verbLength, &id) != 0) {
        result = RC_PROTOCOL_VIOLATION;
        break;
      }
      st->current = nullptr;
      for (uint32_t i = 0; i < count && !st->current; i++)
        if (!group[i]->done && group[i]->objectId.hi == id.hi && group[i]->objectId.lo == id.lo) st->current = group[i];
      if (!st->current) {
        result = RC_PROTOCOL_VIOLATION;  // the server named an object it was not asked for
        break;
      }
      freeObjectSpecs(st);
      st->destination = restEntryDestSpec(req, st->current);
      if (!st->destination) {
        result = RC_NO_MEMORY;
        break;
      }
      st->attrib = st->current->attrib;
      restSetStatusEntry(ctx, req, st->current);
      ctx->status->destination = st->destination;
      if (req->kind == REST_KIND_RESTORE && restAlone(&st->attrib)) {
        result = RST_RETRY;
        break;
      }
      st->newObject = 1;
      st->accepting = 1;
      st->skipped = 0;
      break;
    }
    case VB_MigrBeginData:
      st->newObject = 1;
      st->accepting = 1;
      break;
    case VB_EndObjData:
    case VB_MigrEndData: {
      Num64 id{};
      uint8_t status = 0;
      if (st->verbCode == VB_EndObjData) {
        if (cuParseEndObjData(st->verb, st->verbLength, &id, &status) != 0 || !st->current ||
            id.hi != st->current->objectId.hi || id.lo != st->current->objectId.lo) {
          result = RC_PROTOCOL_VIOLATION;
          break;
        }
      } else {
        status = st->verbLength > kMigrEndStatus ? st->verb[kMigrEndStatus] : 0;
      }
      if (!st->current) {
        result = RC_PROTOCOL_VIOLATION;
        break;
      }
      if (st->handle && st->compressed && st->accepting) {
        st->flushOnly = 1;
        rc = rcoreDataVerb(ctx, req, st);
        st->flushOnly = 0;
        if (rc != 0 && rc != RC_FINISHED) {
          result = rc;
          break;
        }
      }
      bool made = false;  // the object had no data: made empty
      if (status == objdata::kStatusNoData && Num64ToU64(st->attrib.size) == 0 && !st->handle) {
        made = true;
      } else if (status != 0) {
        result = status;
      } else if (st->newObject && !st->handle) {
        // An object that ended without any data verb: made empty.
        made = true;
      }
      if (made) {
        rc = rcoreEmptyObject(ctx, req, st);
        result = rc == RC_CONTINUE ? 0 : rc;
      }
      if (made && result == RC_ACCESS_DENIED && restIsDir(&st->attrib)) {
        // A folder there already that cannot be written: not restored,
        // reported, and the transaction goes on with the objects after it.
        st->current->done = 1;
        st->accepting = 0;
        st->newObject = 0;
        const int reply = restCallback(ctx, cgMsgRestFailed, result);
        freeObjectSpecs(st);
        result = reply == RC_CONTINUE ? 0 : reply;
        break;
      }
      if (result != 0) break;
      if (st->handle) {
        rc = rcoreCommit(st);
        if (rc != 0) {
          st->current->done = 1;
          st->accepting = 0;
          // Skipped at the question a name taken meanwhile raised: reported.
          const int reply = rc == RC_SKIP_OBJECT        ? RC_CONTINUE
                            : rc == RC_ABORT_BY_USER ? rc
                            : rc == RC_DATA_UNAVAILABLE ? rcoreDataMissing(ctx)
                                                     : restCallback(ctx, cgMsgRestFailed, rc);
          freeObjectSpecs(st);
          if (reply != RC_CONTINUE) result = reply;
          break;
        }
      }
      st->current->done = 1;
      st->accepting = 0;
      st->newObject = 0;
      const int reply = restCallback(ctx, cgMsgRestored, 0);
      freeObjectSpecs(st);
      if (reply != RC_CONTINUE) result = reply;
      break;
    }
    default:
      trPrintf(__FILE__, __LINE__, "restReceiveObjects: unexpected verb 0x%x\n", st->verbCode);
      result = RC_SYSTEM_ERROR;
      break;
    }
  }
out:
  // A stream that cannot be expanded fails the same way when asked again:
  // the object was reported and is not requested once more.
  if (st->current && (result == RC_BAD_STREAM || result == RC_STREAM_TOO_WIDE)) st->current->done = 1;
  rcoreDiscard(st);
  freeObjectSpecs(st);
  return result;
}

// One retrieval transaction for the ids of the entries not yet done.
// targetSeen: -1, or whether the destination of the one object asked for
// was there when the processing looked.
int retrieve(restObj *ctx, restRequest *req, restEntry **group, uint32_t count, int targetSeen = -1) {
  sessObj *s = ctx->session;
  RecvState st;
  rcoreInitState(ctx, req, &st);
  if (count == 1 && targetSeen >= 0) {
    st.targetKnown = 1;
    st.targetSeen = targetSeen;
  }
  std::vector<Num64> ids;
  std::vector<restEntry *> open;
  for (uint32_t i = 0; i < count; i++) {
    psYield(0);
    if (!group[i]->done) {
      ids.push_back(group[i]->objectId);
      open.push_back(group[i]);
    }
  }
  if (ids.empty()) return 0;
  vdTimerStamp(&st.txnStart);
  int rc = cuBeginTxn(s);
  if (rc != 0) {
    trPrintf(__FILE__, __LINE__, "restore: BeginTxn failed, rc %d\n", rc);
    return rc;
  }
  const uint8_t repo = req->kind == REST_KIND_RESTORE ? RTRV_BACKUP : RTRV_ARCHIVE;
  rc = cuObjRtrv(s, ids.data(), static_cast<uint16_t>(ids.size()), repo, open[0]->waitForMount ? TXN_MOUNT_WAIT : TXN_MOUNT_NO_WAIT);
  if (rc != 0) {
    trPrintf(__FILE__, __LINE__, "restore: ObjRtrv failed, rc %d\n", rc);
    return rc;
  }
  bool ended = false;
  rc = restReceiveObjects(ctx, req, &st, open.data(), static_cast<uint32_t>(open.size()), &ended);
  if (rc != 0 && rc > 0 && !ended) {
    const int drain = cuWaitEndTxn(s);
    if (drain != 0) rc = drain;
  }
  return rc;
}

bool inRange(int rc, int lo, int hi) { return rc >= lo && rc <= hi; }
template <size_t N> bool inList(int rc, const int (&codes)[N]) { return std::find(codes, codes + N, rc) != codes + N; }

// How a retrieve's result is taken: the server's reasons (the plain numbers
// below 100) and the client's return codes (by name), in the classes the
// restore order gives them. The server ending the object stream early counts
// as done.
constexpr int kStreamEndedEarly = RC_STREAM_ENDED_EARLY;
// One object: returned as they are; given up while the run goes on;
// reported with type 4 first.
constexpr int kOneReturned[] = {1, 3, 4, 6, 7, 8, 10, 11, 12, 13, 15, RC_ABORT_BY_USER, RC_NOT_FOUND,
                                FIO_RC_NOT_A_DIRECTORY, RST_RETRY};
constexpr int kOneGivenUp[] = {5,
                               RC_BAD_COMPONENT,
                               RC_ACCESS_DENIED,
                               RC_TOO_MANY_OPEN,
                               RC_INVALID_PARM,
                               RC_BAD_HANDLE,
                               RC_OBJECT_FAILED,
                               RC_ACCESS_DENIED_OTHER,
                               RC_DIR_FULL,
                               RC_CLASS_NOT_SENT,
                               RC_NAME_TOO_LONG,
                               RC_BAD_ATTRIB_DATA,
                               RC_PATH_TOO_LONG,
                               RC_BAD_STREAM,
                               RC_STREAM_TOO_WIDE,
                               RC_AUTH_FAILURE,
                               RC_UNKNOWN_STREAM_VERSION,
                               RC_DEVICE_ERROR,
                               FIO_RC_WRITE_ERROR,
                               RC_FILE_TOO_LARGE};
constexpr int kOneReported[] = {RC_OBJ_EXISTS, RST_SKIP_OBJECT, RC_SKIP_OBJECT, FIO_RC_MKDIR_REFUSED};
// A group: returned as they are; the first unfinished object was skipped;
// every object asked for again alone (besides the codes from
// RC_BAD_COMPONENT to RC_OBJECT_FAILED).
constexpr int kGroupReturned[] = {1, 3, 6, 7, 8, 11, 12, 13, RC_ABORT_BY_USER, FIO_RC_NOT_A_DIRECTORY};
constexpr int kGroupFirstSkipped[] = {RST_SKIP_OBJECT, RC_SKIP_OBJECT, FIO_RC_MKDIR_REFUSED};
constexpr int kGroupEachAlone[] = {2,
                                   4,
                                   5,
                                   9,
                                   10,
                                   14,
                                   15,
                                   RC_ACCESS_DENIED_OTHER,
                                   RC_DIR_FULL,
                                   RC_CLASS_NOT_SENT,
                                   RC_NAME_TOO_LONG,
                                   RC_BAD_ATTRIB_DATA,
                                   RC_DISK_FULL_OTHER,
                                   RC_PATH_TOO_LONG,
                                   RC_BAD_STREAM,
                                   RC_STREAM_TOO_WIDE,
                                   RC_AUTH_FAILURE,
                                   RST_RETRY,
                                   RC_UNKNOWN_STREAM_VERSION,
                                   RC_DEVICE_ERROR,
                                   FIO_RC_WRITE_ERROR,
                                   RC_FILE_TOO_LARGE,
                                   kStreamEndedEarly};
constexpr int kGroupEachAloneFrom = RC_BAD_COMPONENT, kGroupEachAloneTo = RC_OBJECT_FAILED;

int restRequestOne(restObj *ctx, restRequest *req, restEntry *e) {
  RestSpecPtr target(restEntryDestSpec(req, e));
  if (!target) return RC_NO_MEMORY;
  restSetStatusEntry(ctx, req, e);
  RestoreStatus *status = ctx->status;
  status->destination = target.get();
  int seen = -1;
  if (req->replaceMode == RMODE_ASK && restFileLike(&e->attrib))
    seen = fioCheckAccess(target.get(), FIO_ACCESS_EXISTS) == 0 ? 1 : 0;
  if (seen == 1) {
    // Not to be replaced, whatever the answer: failed without a question.
    const int conflict = rcoreTargetConflict(ctx, target.get());
    if (conflict != 0) {
      e->done = 1;
      const int reply = restCallback(ctx, cgMsgRestFailed, conflict);
      return reply == RC_CONTINUE ? 0 : reply;
    }
  }
  if (seen == 1) {
    const int reply = restCallback(ctx, cgMsgFileExists, RC_OBJ_EXISTS);
    switch (reply) {
    case RC_ABORT_BY_USER: return RC_ABORT_BY_USER;
    case RST_SKIP: return 0;
    case RST_REPLACE: req->replaceMode = RMODE_REPLACE; break;
    case RST_ALL:
      req->replaceMode = RMODE_REPLACE;
      req->replaceOption = REPL_ALL;
      status->replaceMode = REPL_ALL;
      break;
    case RST_SKIP_ALL:
      status->replaceMode = RMODE_SKIP;
      req->replaceMode = RMODE_SKIP;
      req->replaceOption = REPL_NEVER;
      return 0;
    default: return reply;
    }
  }
  int rc = retrieve(ctx, req, &e, 1, seen);
  if (rc != 0) trPrintf(__FILE__, __LINE__, "restRequestOne: rc %d\n", rc);
  sessObj *s = ctx->session;
  if (rc == 0 || rc == kStreamEndedEarly) return 0;
  if (inList(rc, kOneReturned)) return rc;
  if (rc == RC_ABORT_NO_MATCH) {
    restSetStatusEntry(ctx, req, e);
    const int reply = restCallback(ctx, cgMsgRestFailed, rc);
    return reply == RC_CONTINUE ? rc : reply;
  }
  if (inList(rc, kOneGivenUp)) return 0;
  int out;
  if (rc == RC_NEEDS_VOLUME) {
    out = restMediaWait(ctx, rc);
    if (out == RST_RETRY_MOUNT) {
      e->waitForMount = 1;
      if (TR_FLAG(TF_TXN)) trPrintf(__FILE__, __LINE__, "restRequestOne: waiting for the volume\n");
      return RST_RETRY;
    }
    if (out == RST_SKIP_OBJECT) out = 0;
  } else if (rc == RC_DATA_UNAVAILABLE) {
    restSetStatusEntry(ctx, req, e);
    out = rcoreDataMissing(ctx);
    if (out == RC_CONTINUE) {
      e->waitForMount = 0;
      out = 0;
    }
  } else if (inList(rc, kOneReported)) {
    restSetStatusEntry(ctx, req, e);
    const int reply = restCallback(ctx, cgMsgRestFailed, rc);
    out = reply == RC_CONTINUE ? 0 : reply;
  } else if (rc == RC_DISK_FULL || rc == RC_DISK_FULL_OTHER) {
    return rc;  // the disk-full question was asked while writing
  } else if (rc == RC_NULL_SYMLINK) {
    const int reply = restCallback(ctx, cgMsgNullSymlink, 0);
    return reply == RC_CONTINUE ? 0 : reply;
  } else {
    out = TEST_FLAG_ON(TSF_CONTINUERESTORE) ? 0 : rc;
  }
  s->sessFlushEvent(s);
  return (out == RC_CONTINUE || out == RST_SKIP_OBJECT) ? 0 : out;
}

int restRequestGroup(restObj *ctx, restRequest *req, restEntry **group, uint32_t count) {
  int rc = retrieve(ctx, req, group, count);
  if (rc == 0) return 0;
  if (inList(rc, kGroupReturned)) return rc;
  if (inList(rc, kGroupFirstSkipped)) {
    // The object that was skipped has been reported; the others go alone.
    for (uint32_t i = 0; i < count; i++) {
      if (group[i]->done) continue;
      group[i]->done = 1;
      restSetStatusEntry(ctx, req, group[i]);
      const int reply = restCallback(ctx, cgMsgRestFailed, rc);
      if (reply != RC_CONTINUE) return reply;
      break;
    }
  } else if (!(inList(rc, kGroupEachAlone) || inRange(rc, kGroupEachAloneFrom, kGroupEachAloneTo) ||
               TEST_FLAG_ON(TSF_CONTINUERESTORE))) {
    return rc;
  }
  for (uint32_t i = 0; i < count; i++) {
    if (group[i]->done) continue;
    int one;
    do one = restRequestOne(ctx, req, group[i]);
    while (one == RST_RETRY || one == RST_RETRY_MOUNT);
    rcoreResetReplace(req);
    group[i]->done = 1;
    if (one != 0) return one;
  }
  return 0;
}

// A negative result: the session broke. 0 when it is back (ask again).
int reconnect(restObj *ctx, int *rc) {
  const int back = reconnectSession(ctx->session, rcoreReconnectCallback, ctx);
  if (back == 0) return 0;
  if (back != RC_NO_RECONNECT) *rc = back;
  return -1;
}

int restoreAlone(restObj *ctx, restRequest *req, restEntry *e) {
  int rc;
  for (;;) {
    do rc = restRequestOne(ctx, req, e);
    while (rc == RST_RETRY || rc == RST_RETRY_MOUNT);
    if (rc >= 0) break;
    if (reconnect(ctx, &rc) != 0) break;
  }
  rcoreResetReplace(req);
  e->done = 1;
  return rc;
}

int processLoop(restObj *ctx, restRequest *req) {
  sessObj *s = ctx->session;
  const OptionValues *o = s->sessGetOptions(s);
  const uint64_t byteLimit = o ? static_cast<uint64_t>(o->maxTxnByteLimit) : OPT_DEFAULT_TXN_BYTE_LIMIT;
  const uint32_t maxObjects = std::max<uint32_t>(1, cuObjRtrvMaxIds(s));
  std::vector<restEntry *> group;
  group.reserve(maxObjects);
  uint32_t start = 0;
  int rc = 0;
  while (rc == 0 && start < ctx->count) {
    group.clear();
    uint64_t total = 0;
    restEntry *alone = nullptr;
    uint32_t i = start;
    for (; i < ctx->count; i++) {
      restEntry *e = ctx->list[i];
      psYield(0);
      if (e->done) continue;
      if (req->kind == REST_KIND_RESTORE && restAlone(&e->attrib)) {
        alone = e;
        break;
      }
      if (!restSizeSupported(&e->attrib)) {
        e->done = 1;
        restSetStatusEntry(ctx, req, e);
        const int reply = restCallback(ctx, cgMsgSizeExceeded, 0);
        if (reply != RC_CONTINUE) rc = reply;
        i++;
        break;
      }
      total += Num64ToU64(e->attrib.size);
      if (!group.empty() && (total > byteLimit || group.size() >= maxObjects)) break;
      group.push_back(e);
    }
    if (rc != 0) break;
    if (group.size() == 1) {
      rc = restoreAlone(ctx, req, group[0]);
    } else if (!group.empty()) {
      do rc = restRequestGroup(ctx, req, group.data(), static_cast<uint32_t>(group.size()));
      while (rc == RST_RETRY || rc == RST_RETRY_MOUNT);
      rcoreResetReplace(req);
      if (rc < 0 && reconnect(ctx, &rc) == 0) {
        rc = 0;
        continue;  // the same start again: what is done is passed over
      }
    }
    if (rc == 0 && alone) {
      rc = restoreAlone(ctx, req, alone);
      while (i < ctx->count && ctx->list[i] != alone) i++;
      i++;
    }
    start = i;
  }
  return rc;
}

} // namespace

void restSetStatusEntry(restObj *ctx, restRequest *req, restEntry *e) {
  RestoreStatus *st = ctx->status;
  st->fsID = e->fsID;
  st->hl = e->hl;
  st->ll = e->ll;
  st->fs = e->fs;
  st->destHl = e->destHl;
  st->destLl = e->destLl;
  st->attrib = &e->attrib;
  st->replaceMode = req->replaceOption;
  st->session = ctx->session;
  st->hasDestination = req->destination != nullptr;
  st->destination = req->destination;
  st->volumeSkipAllowed = 0;
  st->objectSkipAllowed = 1;
  st->volume = st->volumeLocation = "N/A";
}

FileSpec *restEntryDestSpec(const restRequest *req, const restEntry *e) {
  const FileSpec *base = req->destination ? req->destination : req->source;
  FileSpec *f = fioCopySpec(base);
  if (!f) return nullptr;
  if (fmSetFs(f, e->fs) != 0 || fmSetHl(f, e->destHl) != 0 || fmSetLl(f, e->destLl) != 0) {
    fmDeleteFileSpec(f);
    return nullptr;
  }
  fmSetFsID(f, static_cast<int32_t>(e->fsID));
  fmSetTsaType(f, e->tsaType);
  fmSetConnection(f, e->connection);
  fmSetRestoreFlags(f, base->restoreFlags);
  f->destination = e->hasDestination;
  return f;
}

void restSortList(restObj *ctx) {
  if (ctx->list) sortBy(ctx->list, ctx->list + ctx->count, compareNames);
}

int restProcess(restObj *ctx, restRequest *req) {
  if (ctx->busy) return RC_RESTORE_BUSY;
  if (ctx->count == 0) return 0;
  ctx->busy = 1;
  restFreeNameTable(ctx->nameTable);
  ctx->nameTable = nullptr;
  if (TR_FLAG(TF_GENERAL)) trPrintf(__FILE__, __LINE__, "restProcess: %u objects in the restore list\n", ctx->count);
  restSetStatusEntry(ctx, req, ctx->list[0]);
  int rc = restCallback(ctx, cgMsgRestStart, 0);
  if (rc == RC_ABORT_BY_USER) {
    restEndRun(ctx);
    return RC_ABORT_BY_USER;
  }
  if (req->latest) {
    restSortList(ctx);
    restDropDuplicates(ctx->list, ctx->count, false);
  } else if (ctx->kind == REST_KIND_RETRIEVE) {
    restSortList(ctx);
    restDropDuplicates(ctx->list, ctx->count, true);
  }
  if (ctx->list[0]->tsaType == kTsaSchema)
    restSortSchemaFirst(ctx);
  else
    sortBy(ctx->list, ctx->list + ctx->count, compareOrder);
  rcoreResetReplace(req);
  rc = processLoop(ctx, req);
  rcoreApplyDirAttribs(ctx);
  // The run is over: the report of its end asks for no answer.
  if (rc != RC_ABORT_BY_USER) static_cast<void>(restCallback(ctx, cgMsgFinished, rc));
  restEndRun(ctx);
  if (rc != 0) trPrintf(__FILE__, __LINE__, "restProcess: ended with %d\n", rc);
  return rc == RC_CONTINUE ? 0 : rc;
}

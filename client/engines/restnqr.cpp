// The no-query restore: the whole specification goes to the server in one
// verb and the objects come back as a stream of object headers, data and
// object ends, with transaction ends, confirms and volume requests between
// them. A lost session is re-established and the restore restarted; the
// objects before the one that was interrupted are passed over by name.
// Every name and text of a header is checked against its buffer (136).

#include "cubackup.h"
#include "cucommon.h"
#include "cumisc.h"
#include "cuqattr.h"
#include "cutxn.h"
#include "pshooks.h"
#include "psstr.h"
#include "restint.h"
#include "sesscntl.h"
#include "trace.h"
#include "vdmsgnum.h"
#include "vdrc.h"
#include "veqnls.h"
#include "veqpsqry.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint8_t kNqrFixedByte = 2;  // the option record's constant byte (offset 16)
constexpr uint8_t kMountYes = 1, kMountCancel = 2, kMountSkip = 3, kMountStopAsking = 4;

namespace insnorm {
constexpr size_t kHl = 22, kLl = 26, kClass = 34, kAttr = 42, kFixed = 66;
}
namespace mountv {
constexpr size_t kVolume = 4, kLocation = 8, kHl = 12, kLl = 16, kFixed = 36;
}

const char *str(const char *p) { return p ? p : ""; }

// a followed by b into out (size bytes with its terminator), cut to fit as
// snprintf cuts: the names of every object are copied without a pass
// through the formatter.
void joinText(char *out, size_t size, const char *a, const char *b = "") {
  size_t at = 0;
  for (const char *t : {a, b}) {
    const size_t n = std::min(std::strlen(t), size - 1 - at);
    std::memcpy(out + at, t, n);
    at += n;
  }
  out[at] = '\0';
}

char delimOf(const FileSpec *f) { return f && f->dirDelim ? f->dirDelim : '\\'; }

// A text of the verb into out (size bytes with its terminator); false when
// it runs past the verb or does not fit. One that lies within the verb but
// does not fit sets *tooLong (when given) and is cut to fit.
bool verbText(sessObj *s, const RecvState *st, size_t fixed, size_t desc, char *out, size_t size,
              bool *tooLong = nullptr) {
  const uint8_t *t = nullptr;
  size_t n = 0;
  if (!cuVerbText(st->verb, st->verbLength, fixed, desc, &t, &n)) return false;
  const bool fits = n < size;
  if (!fits) {
    if (!tooLong) return false;
    *tooLong = true;
    n = size - 1;
  }
  std::memcpy(out, t, n);
  out[n] = '\0';
  cuTextFromServer(s->sessGetByte(s, sessServerCodePage), out, n);
  return fits;
}

// The server's name pair in local form: the high-level name's last
// character moves to the front of the low-level name. 0; RC_PATH_TOO_LONG
// for names that lie within the verb but are longer than the client takes
// (they are cut to fit, for the object's report); RC_PROTOCOL_VIOLATION
// for names that run past the verb.
int readNames(sessObj *s, RecvState *st, size_t fixed, size_t hlDesc, size_t llDesc) {
  char ll[REST_LL_SIZE];
  bool tooLong = false;
  const bool hlRead = verbText(s, st, fixed, hlDesc, st->hlText, sizeof st->hlText, &tooLong);
  if (!hlRead && !tooLong) return RC_PROTOCOL_VIOLATION;
  const bool llRead = verbText(s, st, fixed, llDesc, ll, sizeof ll - 1, &tooLong);
  if (!llRead && !tooLong) return RC_PROTOCOL_VIOLATION;
  const size_t hlLen = std::strlen(st->hlText);
  st->llText[0] = '\0';
  if (hlLen > 0) {
    st->llText[0] = st->hlText[hlLen - 1];
    st->hlText[hlLen - 1] = '\0';
    st->llText[1] = '\0';
  }
  // The low-level name follows its delimiter, cut to what the field holds.
  const size_t have = std::strlen(st->llText);
  const size_t take = std::min(std::strlen(ll), sizeof st->llText - 1 - have);
  std::memcpy(st->llText + have, ll, take);
  st->llText[have + take] = '\0';
  if (std::strlen(st->hlText) + std::strlen(st->llText) >= sizeof st->fullName) tooLong = true;
  joinText(st->fullName, sizeof st->fullName, st->hlText, st->llText);
  return tooLong ? RC_PATH_TOO_LONG : 0;
}

void freeObjectSpecs(RecvState *st) {
  if (!st->destination) return;
  // A report after the object (the run's end) names it by the names
  // received, never by the file specification freed here.
  RestoreStatus *rs = st->ctx ? st->ctx->status : nullptr;
  if (rs && rs->destination == st->destination) {
    rs->fs = st->req && st->req->source ? st->req->source->fs : nullptr;
    rs->destHl = st->hlText;
    rs->destLl = st->llText;
    rs->destination = nullptr;
  }
  fmDeleteFileSpec(st->destination);
  st->destination = nullptr;
}

void nqrSetStatus(restObj *ctx, restRequest *req, RecvState *st) {
  RestoreStatus *rs = ctx->status;
  rs->fsID = static_cast<uint32_t>(req->source->fsID);
  rs->hl = st->hlText;
  rs->ll = st->llText;
  rs->fs = st->destination ? st->destination->fs : req->source->fs;
  rs->destHl = st->destination ? st->destination->hl : st->hlText;
  rs->destLl = st->destination ? st->destination->ll : st->llText;
  rs->attrib = &st->attrib;
  rs->hasDestination = req->destination != nullptr;
  rs->destination = st->destination;
  rs->replaceMode = req->replaceOption;
  rs->volumeSkipAllowed = 1;
  rs->objectSkipAllowed = 1;
  rs->session = ctx->session;
  rs->volume = rs->volumeLocation = "N/A";
}

// 1 process the object, 0 pass over it (a restart before its restart point).
int nqrRestartSkip(RecvState *st) {
  if (st->lastName[0] == '\0') {
    st->restart = 0;
    joinText(st->lastName, sizeof st->lastName, st->fullName);
    return 1;
  }
  if (std::strcmp(st->fullName, st->lastName) == 0) {
    st->restart = 0;
    st->restartReached = 1;
    return 1;
  }
  return 0;
}

int nqrFilterRc(restObj *ctx, RecvState *st, int rc) {
  // Failures of one object that end only that object (the server ending
  // the object stream early among them).
  struct Range {
    int low, high;
  };
  static constexpr Range kObjectOnly[] = {{RC_NOT_FOUND, RC_BAD_HANDLE},
                                          {RC_ACCESS_DENIED_OTHER, RC_NAME_TOO_LONG},
                                          {RC_BAD_ATTRIB_DATA, RC_BAD_ATTRIB_DATA},
                                          {RC_PATH_TOO_LONG, RC_STREAM_TOO_WIDE},
                                          {RC_AUTH_FAILURE, RC_AUTH_FAILURE},
                                          {RC_UNKNOWN_STREAM_VERSION, RC_UNKNOWN_STREAM_VERSION},
                                          {RC_DEVICE_ERROR, FIO_RC_MKDIR_REFUSED},
                                          {RC_STREAM_ENDED_EARLY, RC_STREAM_ENDED_EARLY}};
  for (const Range &r : kObjectOnly)
    if (rc >= r.low && rc <= r.high) return 0;
  if (rc == RST_SKIP_OBJECT || rc == RC_SKIP_OBJECT) {
    if (st->accepting && !st->objectFailed) st->accepting = 0;
    if (st->handle || st->temp) {
      rcoreDiscard(st);
      // A report of the object given up; the object is skipped either way.
      static_cast<void>(restCallback(ctx, cgMsgRestFailed, rc));
    }
    return 0;
  }
  return TEST_FLAG_ON(TSF_CONTINUERESTORE) ? 0 : rc;
}

// Reports an object that fails before its data (its line, then the
// failure): 0 for the run to go on, or the front end's reply.
int objectFailed(restObj *ctx, int rc) {
  int reply = restCallback(ctx, cgMsgRestoring, 0);
  if (reply == RC_CONTINUE) reply = restCallback(ctx, cgMsgRestFailed, rc);
  return reply == RC_CONTINUE ? 0 : reply;
}

int MigrInsNorm(restObj *ctx, restRequest *req, RecvState *st) {
  sessObj *s = ctx->session;
  rcoreDiscard(st);
  freeObjectSpecs(st);
  st->accepting = 1;
  st->newObject = 0;
  st->skipped = 0;
  st->objectFailed = 0;
  st->targetKnown = 0;
  rcoreResetReplace(req);
  const int named = readNames(s, st, insnorm::kFixed, insnorm::kHl, insnorm::kLl);
  if (named == RC_PROTOCOL_VIOLATION) return named;
  if (named != 0) {
    // A name longer than the client takes fails its object alone: its data
    // is passed over and the run goes on with the objects after it.
    joinText(st->lastName, sizeof st->lastName, st->fullName);
    st->accepting = 0;
    st->objectFailed = 1;
    nqrSetStatus(ctx, req, st);
    return objectFailed(ctx, named);
  }
  if (st->restart && !nqrRestartSkip(st)) {
    st->accepting = 0;
    return 0;
  }
  joinText(st->lastName, sizeof st->lastName, st->fullName);
  std::memset(&st->attrib, 0, sizeof st->attrib);
  char cls[REST_NODE_SIZE * 2] = {};
  if (!verbText(s, st, insnorm::kFixed, insnorm::kClass, cls, sizeof cls)) return RC_PROTOCOL_VIOLATION;
  if (auto *policy = static_cast<PolicySetObj *>(s->sessGetPolicyObj(s)); policy && *cls)
    st->attrib.mgmtClass = polClassByName(policy, cls, 0);
  const uint8_t *attr = nullptr;
  size_t attrLen = 0;
  if (!cuVerbText(st->verb, st->verbLength, insnorm::kFixed, insnorm::kAttr, &attr, &attrLen))
    return RC_PROTOCOL_VIOLATION;
  MgmtClass *mc = st->attrib.mgmtClass;
  const int unpacked = cuUnpackObjAttrib(&st->attrib, attr, attrLen);
  st->attrib.mgmtClass = mc;
  if (unpacked == 0) cuApplyNameCase(attr, attrLen, st->hlText, st->llText, st->attrib.recordKind);
  joinText(st->fullName, sizeof st->fullName, st->hlText, st->llText);
  st->destination = nqrDestSpec(req, st->hlText, st->llText);
  if (!st->destination) {
    st->accepting = 0;
    return RC_NO_MEMORY;
  }
  nqrSetStatus(ctx, req, st);
  if (unpacked != 0) {
    trPrintf(__FILE__, __LINE__, "MigrInsNorm: attribute data of '%s%s' in '%s' not taken\n", st->hlText, st->llText,
             str(req->source->fs));
    st->accepting = 0;
    const int reply = restCallback(ctx, cgMsgRestoring, RC_BAD_ATTRIB_DATA);
    return reply == RC_CONTINUE ? RC_BAD_ATTRIB_DATA : reply;
  }
  if (!restSizeSupported(&st->attrib)) {
    st->accepting = 0;
    const int reply = restCallback(ctx, cgMsgSizeExceeded, 0);
    return reply == RC_CONTINUE ? 0 : reply;
  }
  if (restFileLike(&st->attrib)) {
    if (req->ifNewer) {
      FioAttrib local{};
      if (fioGetAttrib(st->destination, &local) == 0 && !fioAttribIsNewer(&st->attrib, &local)) {
        st->skipped = 1;
        st->accepting = 0;
        ctx->status->replaceMode = RMODE_SKIP;
        const int reply = restCallback(ctx, cgMsgFileExists, RST_SKIP_OBJECT);
        return reply == RC_ABORT_BY_USER ? reply : 0;
      }
    }
    if (st->accepting && req->replaceMode == RMODE_ASK) {
      const bool seen = rcoreTargetExists(st->destination);
      const int conflict = seen ? rcoreTargetConflict(ctx, st->destination) : 0;
      if (conflict != 0) {
        // Not to be replaced, whatever the answer: failed without a question.
        st->accepting = 0;
        st->objectFailed = 1;
        return objectFailed(ctx, conflict);
      }
      if (seen) {
        const int rc = rcoreFileExists(ctx, req, st);
        if (rc == RC_SKIP_OBJECT) return 0;  // skipped as the user chose: nothing more to report
        if (rc != 0) return rc;
      }
      // The object's first open takes this answer instead of looking again.
      st->targetKnown = 1;
      st->targetSeen = seen ? 1 : 0;
    }
  } else if (restIsDir(&st->attrib) &&
             !restIncludeDir(req, req->destination, st->destination, st->hlText, st->llText) && !req->dirsOnly) {
    st->accepting = 0;
    return 0;
  }
  st->newObject = 1;
  return 0;
}

int nqrEndObject(restObj *ctx, restRequest *req, RecvState *st) {
  int result = 0;
  if (st->accepting && st->handle && st->compressed) {
    st->flushOnly = 1;
    const int rc = rcoreDataVerb(ctx, req, st);
    st->flushOnly = 0;
    if (rc != 0 && rc != RC_FINISHED) {
      trPrintf(__FILE__, __LINE__, "nqrEndObject: flush ends with %d\n", rc);
      result = rc;
    }
  }
  uint8_t status = 0;
  Num64 id{};
  if (cuParseEndObjData(st->verb, st->verbLength, &id, &status) != 0) return RC_PROTOCOL_VIOLATION;
  const bool wanted = st->accepting && !st->skipped && !st->objectFailed && result == 0;
  if (result == 0 && status == 0) {
    st->accepting = 0;
    if (wanted) {
      int rc = 0;
      bool asked = false;  // skipped or stopped at the question a name taken meanwhile raised
      if (st->handle || st->temp) {
        rc = rcoreCommit(st);
        asked = rc == RC_SKIP_OBJECT || rc == RC_ABORT_BY_USER;
      } else if (st->newObject && restFileLike(&st->attrib) && Num64ToU64(st->attrib.size) > 0) {
        rc = RC_DATA_UNAVAILABLE;  // a file with a size, and no data came for it
      } else if (st->newObject) {
        rc = rcoreEmptyObject(ctx, req, st);  // no data verb came: made empty
        rc = rc == RC_CONTINUE ? 0 : rc;
      }
      st->newObject = 0;
      if (asked) {
        result = rc == RC_SKIP_OBJECT ? 0 : rc;  // the skip was reported at the question
      } else if (rc == RC_DATA_UNAVAILABLE) {
        const int reply = rcoreDataMissing(ctx);
        result = reply == RC_CONTINUE ? 0 : reply;
      } else if (rc != 0) {
        const int reply = restCallback(ctx, cgMsgRestFailed, rc);
        result = reply == RC_CONTINUE ? 0 : reply;
      } else if (restFileLike(&st->attrib) || restIsDir(&st->attrib)) {
        const int reply = restCallback(ctx, cgMsgRestored, 0);
        result = reply == RC_CONTINUE ? 0 : reply;
      }
    }
  } else if (result == 0 && status == objdata::kStatusNoData) {
    int rc = 0;
    bool skipped = false;  // at the question a name taken meanwhile raised (reported there)
    if (wanted && !st->handle && Num64ToU64(st->attrib.size) == 0) {
      rc = rcoreEmptyObject(ctx, req, st);
    } else if (wanted && !st->handle && !st->temp && restFileLike(&st->attrib)) {
      rc = RC_DATA_UNAVAILABLE;  // stored without data, yet it has a size: its data is missing
    } else if (wanted) {
      rc = rcoreCommit(st);
      skipped = rc == RC_SKIP_OBJECT;
    }
    st->accepting = 0;
    st->newObject = 0;
    if (!wanted || skipped) {
      result = 0;
    } else if (rc == 0 || rc == RC_CONTINUE) {
      const int reply = restCallback(ctx, cgMsgRestored, 0);
      result = reply == RC_CONTINUE ? 0 : reply;
    } else if (rc == RC_ABORT_BY_USER) {
      result = rc;
    } else if (rc == RC_DATA_UNAVAILABLE) {
      const int reply = rcoreDataMissing(ctx);
      result = reply == RC_CONTINUE ? 0 : reply;
    } else {
      const int reply = restCallback(ctx, cgMsgRestFailed, rc);
      result = reply == RC_CONTINUE ? 0 : reply;
    }
  } else if (result == 0 && status == RC_DATA_UNAVAILABLE) {
    // The server's copy is damaged or missing: whatever came of it is
    // removed, and the object is reported as such; the restore goes on.
    rcoreDiscard(st);
    st->accepting = 0;
    st->newObject = 0;
    if (wanted) {
      const int reply = rcoreDataMissing(ctx);
      result = reply == RC_CONTINUE ? 0 : reply;
    }
  } else if (result == 0) {
    trPrintf(__FILE__, __LINE__, "nqrEndObject: object status %u\n", status);
    result = status;
  }
  rcoreDiscard(st);
  freeObjectSpecs(st);
  return result;
}

int nqrMediaMount(restObj *ctx, restRequest *req, RecvState *st) {
  sessObj *s = ctx->session;
  char volume[REST_VOLUME_SIZE], location[REST_VOLLOC_SIZE];
  if (!verbText(s, st, mountv::kFixed, mountv::kVolume, volume, sizeof volume) ||
      !verbText(s, st, mountv::kFixed, mountv::kLocation, location, sizeof location) ||
      readNames(s, st, mountv::kFixed, mountv::kHl, mountv::kLl) != 0)
    return RC_PROTOCOL_VIOLATION;
  const bool prompting = s->sessGetULong(s, sessRestoreMount) != 0;
  freeObjectSpecs(st);
  st->destination = nqrDestSpec(req, st->hlText, st->llText);
  if (!st->destination) return RC_NO_MEMORY;
  nqrSetStatus(ctx, req, st);
  ctx->status->volume = volume;
  ctx->status->volumeLocation = location;
  auto respond = [&](uint8_t vote) {
    if (!prompting) return;
    if (cuMediaMountResp(s, vote) != 0) trPrintf(__FILE__, __LINE__, "nqrMediaMount: reply not sent\n");
  };
  if (st->restart) {
    RecvState probe = *st;
    if (!nqrRestartSkip(&probe)) {
      respond(kMountSkip);
      return 0;
    }
  }
  joinText(st->lastName, sizeof st->lastName, st->fullName);
  int decision = ctx->mediaReply;
  const bool sameVolume = !std::strcmp(volume, ctx->skipVolume) && !std::strcmp(location, ctx->skipVolumeLocation);
  if (decision == RST_SKIP_VOLUME && !sameVolume) decision = RC_WAIT_ASK;
  if ((decision == RC_WAIT_ASK || decision == RST_SKIP_MOUNT) && prompting) {
    decision = restCallback(ctx, cgMsgRestWait, 0);
    if (decision == RST_SKIP_VOLUME) {
      std::snprintf(ctx->skipVolume, sizeof ctx->skipVolume, "%s", volume);
      std::snprintf(ctx->skipVolumeLocation, sizeof ctx->skipVolumeLocation, "%s", location);
    }
  }
  int result = 0;
  switch (decision) {
  case RC_WAIT_ASK:
    respond(kMountYes);
    result = restCallback(ctx, cgMsgWaitMsg, 0);
    break;
  case RC_WAIT_NOASK:
    respond(kMountStopAsking);
    s->sessSetULong(s, sessRestoreMount, 0);
    result = restCallback(ctx, cgMsgWaitMsg, 0);
    break;
  case RST_SKIP_MOUNT:
  case RC_SKIP_WAITING:
  case RST_SKIP_VOLUME:
    respond(kMountSkip);
    // Reports of the volume skipped; the reply already decided what follows.
    static_cast<void>(restCallback(ctx, cgMsgRestFailed, RC_SKIP_OBJECT));
    static_cast<void>(restCallback(ctx, cgMsgWakeup, 0, {0, 0}, st->elapsed, REST_WAKEUP_SKIPPED_VOLUME));
    break;
  case RC_ABORT_BY_USER:
    respond(kMountCancel);
    result = RC_ABORT_BY_USER;
    break;
  default:
    decision = RC_WAIT_ASK;
    break;
  }
  if (decision == RC_ABORT_BY_USER || decision == RST_SKIP_MOUNT || decision == RC_SKIP_WAITING ||
      decision == RST_SKIP_VOLUME)
    rcoreDiscard(st);
  ctx->mediaReply = decision;
  freeObjectSpecs(st);
  return result == RC_CONTINUE ? 0 : result;
}

int nqrReceive(restObj *ctx, restRequest *req, RecvState *st, char *restartName) {
  sessObj *s = ctx->session;
  rcoreInitState(ctx, req, st);
  std::snprintf(st->lastName, sizeof st->lastName, "%s", restartName);
  bool endSeen = false;
  int result = 0;
  while (result == 0) {
    int rc = rcoreRecvVerb(ctx, st);
    if (rc != 0) {
      trPrintf(__FILE__, __LINE__, "nqrReceive: receive failed, rc %d\n", rc);
      result = rc;
      break;
    }
    switch (st->verbCode) {
    case VB_Data:
    case VB_ExtendedData: rc = rcoreDataIn(ctx, req, st); break;
    case VB_Confirm:
      // The answer tells the server how many objects ended since the last
      // one: they are dealt with (written, or given up as the user or the
      // filter chose), and its restart point may pass them.
      if (cuConfirmRespNum(s, TXN_VOTE_COMMIT, static_cast<uint16_t>(std::min<uint32_t>(st->endedSinceAnswer, 0xFFFF))) != 0)
        trPrintf(__FILE__, __LINE__, "nqrReceive: confirm not sent\n");
      st->endedSinceAnswer = 0;
      break;
    case VB_BeginTxn: break;
    case VB_EndTxn:
      if (st->verbLength > endtxn::kReason && st->verb[endtxn::kVote] == TXN_VOTE_ABORT)
        trPrintf(__FILE__, __LINE__, "nqrReceive: transaction end, reason %u\n", st->verb[endtxn::kReason]);
      s->sessFlushEvent(s);
      rc = cuEndTxnResp(s, TXN_VOTE_COMMIT, 0);
      st->endedSinceAnswer = 0;
      break;
    case VB_EndObjData:
      if (st->destination) rc = nqrEndObject(ctx, req, st);
      ++st->endedSinceAnswer;
      break;
    case VB_EndNoQueryRestore: {
      uint8_t status = 0;
      vdTimerStamp(&st->txnEnd);
      rc = cuParseEndNoQueryRestore(st->verb, st->verbLength, &status);
      if (rc == 0) rc = status;
      if (rc != 0) trPrintf(__FILE__, __LINE__, "nqrReceive: restore ends with %d\n", rc);
      endSeen = true;
      break;
    }
    case VB_MediaMount: rc = nqrMediaMount(ctx, req, st); break;
    case VB_BackInsNorm: rc = MigrInsNorm(ctx, req, st); break;
    default:
      trPrintf(__FILE__, __LINE__, "nqrReceive: unexpected verb 0x%x\n", st->verbCode);
      rc = RC_SYSTEM_ERROR;
      break;
    }
    if (endSeen) {
      result = rc;
      break;
    }
    if (rc != 0) result = nqrFilterRc(ctx, st, rc);
  }
  std::snprintf(restartName, REST_FULL_SIZE, "%s", st->lastName);
  // Draining the rest of the restore after a failure; the failure is the result.
  if (!endSeen && result > 0) static_cast<void>(cuWaitEndNoQueryRestore(s));
  rcoreDiscard(st);
  if (result == RC_DATA_UNAVAILABLE) static_cast<void>(restCallback(ctx, cgMsgDataUnavailable, RC_DATA_UNAVAILABLE));
  freeObjectSpecs(st);
  return result;
}

// A restart is not sent the objects before the server's restart point.
// The folders come first, so the cut run made them and never lived to put
// their times and attributes on them at its end. They are asked of the
// server now, and each one that is there at its target waits with this
// run's folders for the end of the run.
int nqrRestartFolders(restObj *ctx, const restRequest *req) {
  if (req->filesOnly || !req->source) return 0;
  restObj *q = restNewCtx(ctx->session, ctx->kind, nullptr, nullptr);
  if (!q) return RC_NO_MEMORY;
  restRequest dirs;
  int rc = restInitRequest(q, &dirs, req->source, req->destination, req->kind);
  if (rc == 0) {
    std::snprintf(dirs.node, sizeof dirs.node, "%s", req->node);
    std::snprintf(dirs.owner, sizeof dirs.owner, "%s", req->owner);
    dirs.subdir = req->subdir;
    dirs.preservePath = req->preservePath;
    dirs.pitDate = req->pitDate;
    dirs.pitDateSet = req->pitDateSet;
    dirs.dirsOnly = 1;
    rc = restPrepareRequest(q, &dirs);
    if (rc == 0) rc = restQuery(q, &dirs);
    for (uint32_t i = 0; rc == 0 && i < q->count; ++i) {
      const restEntry *e = q->list[i];
      if (!restIsDir(&e->attrib)) continue;
      FileSpec *target = restEntryDestSpec(&dirs, e);
      if (!target) {
        rc = RC_NO_MEMORY;
        break;
      }
      FioAttrib there{};
      if (fioGetAttrib(target, &there) == 0 && restIsDir(&there)) rcoreDeferDirAttrib(ctx, target, &e->attrib);
      fmDeleteFileSpec(target);
    }
  }
  restFreeRequestSpecs(&dirs);
  restFreeCtx(q);
  return rc == RC_ABORT_NO_MATCH ? 0 : rc;
}

// A restore that ran whole to its end has done what an earlier cut restore
// of the same source into the same destination (the same PRESERVEPATH and
// SUBDIR) left undone: the server's restartable entries of that restore are cancelled,
// so that they are no longer offered.
void nqrForgetSuperseded(restObj *ctx, const restRequest *req) {
  std::vector<uint8_t> block(2 * REST_FULL_SIZE + 8);
  size_t blockLen = 0;
  if (nqrBuildSpecBlock(req, req->source, block.data(), block.size(), &blockLen) != 0) return;
  using namespace specblk;
  const size_t l1 = (static_cast<size_t>(block[kSourceLength]) << 8) | block[kSourceLength + 1];
  const std::string src(reinterpret_cast<const char *>(block.data() + kSource));
  const size_t at = kSource + l1;
  const size_t l2 = (static_cast<size_t>(block[at]) << 8) | block[at + 1];
  const std::string dst = l2 ? std::string(reinterpret_cast<const char *>(block.data() + at + kLengthSize)) : "";
  rList *list = rlNew();
  if (!list) return;
  sessObj *s = ctx->session;
  if (rlQueryRestartable(s, req->node, *req->owner ? req->owner : "*", list) == 0) {
    for (int i = 0; i < list->rlCount(list); ++i) {
      const rListEntry *e = list->rlGet(list, i);
      // What REPLACE chose decides only over files that are there already:
      // a run to the end leaves every object of the restore in place.
      if (!e || src != e->sourceText || dst != e->destinationText || e->subdir != block[kSubdir] ||
          e->preservePath != block[kPreservePath])
        continue;
      const RestartEntry entry{e->id, e->startDate};
      const int rc = cuCancelRestore(s, &entry);
      if (rc != 0) trPrintf(__FILE__, __LINE__, "nqrRestore: restartable restore %u not cancelled, rc %d\n", e->id, rc);
    }
  }
  rlFree(list);
}

void nqrFillOptions(restObj *ctx, restRequest *req, RestoreSpec *rs) {
  std::memset(rs, 0, sizeof *rs);
  const OptionValues *o = ctx->session->sessGetOptions(ctx->session);
  rs->opt1 = static_cast<uint8_t>(ctx->objectTypeFilter);
  rs->opt2 = static_cast<uint8_t>(req->promptMode);
  rs->opt3 = kNqrFixedByte;
  rs->word1 = o ? static_cast<uint32_t>(o->maxTxnByteLimit) : 0;
  rs->word2 = 0;
  if (req->pitDateSet) rs->secondDate = req->pitDate;
}

} // namespace

FileSpec *nqrDestSpec(const restRequest *req, const char *hl, const char *ll) {
  const FileSpec *dest = req->destination;
  FileSpec *f = fioCopySpec(dest ? dest : req->source);
  if (!f) return nullptr;
  std::string thl = dest ? str(dest->hl) : hl;
  const std::string tll = restNamesFile(dest) ? dest->ll : ll;
  if (dest && *ll) {
    const char *src = str(req->source->hl);
    const size_t recv = std::strlen(hl);
    switch (req->preservePath) {
    case PP_COMPLETE: thl += hl; break;
    case PP_SUBTREE: {
      const char *last = psStrVector()->strRChr(src, static_cast<unsigned char>(delimOf(req->source)));
      const size_t from = last ? static_cast<size_t>(last - src) : 0;
      if (from < recv) thl += hl + from;
      break;
    }
    case PP_NOBASE: {
      const size_t srcLength = std::strlen(src);
      if (srcLength < recv) thl += hl + srcLength;
      break;
    }
    default: break;
    }
  }
  if (fmSetHl(f, thl.c_str()) != 0 || fmSetLl(f, tll.c_str()) != 0) {
    fmDeleteFileSpec(f);
    return nullptr;
  }
  f->destination = dest != nullptr;
  return f;
}

int nqrBuildSpecBlock(const restRequest *req, const FileSpec *source, uint8_t *out, size_t size, size_t *length) {
  const std::string fsText = *req->filespaceText ? req->filespaceText : str(source->fs);
  const std::string src = "{\"" + fsText + "\"}" + str(source->hl) + str(source->ll);
  std::string dst;
  if (const FileSpec *d = req->destination) {
    dst = std::string(str(d->fs)) + str(d->hl) + str(d->ll);
    if (!restNamesFile(d) && d->hl && *d->hl && (dst.empty() || dst.back() != delimOf(d))) dst += delimOf(d);
  }
  const size_t l1 = src.size() + 1, l2 = req->destination ? dst.size() + 1 : 0;
  using namespace specblk;
  if (l1 > kMaxText || l2 > kMaxText || kSource + l1 + kLengthSize + l2 > size) return RC_STRING_TOO_LONG;
  size_t at = 0;
  out[at++] = static_cast<uint8_t>(req->preservePath);
  out[at++] = req->replaceOption;
  out[at++] = static_cast<uint8_t>(req->subdir);
  out[at++] = static_cast<uint8_t>(l1 >> 8);
  out[at++] = static_cast<uint8_t>(l1);
  std::memcpy(out + at, src.c_str(), l1);
  at += l1;
  out[at++] = static_cast<uint8_t>(l2 >> 8);
  out[at++] = static_cast<uint8_t>(l2);
  if (l2) std::memcpy(out + at, dst.c_str(), l2);
  *length = at + l2;
  return 0;
}

int nqrRestore(restObj *ctx, restRequest *req) {
  sessObj *s = ctx->session;
  ctx->failedCount = 0;
  if (restCallback(ctx, cgMsgRestStart, 0) == RC_ABORT_BY_USER) return RC_ABORT_BY_USER;
  if (ctx->objectTypeFilter == REST_TYPES_ALL) ctx->objectTypeFilter = REST_TYPES_NQR_ALL;
  const OptionValues *o = s->sessGetOptions(s);
  const bool prompt = o && o->tapePrompt && o->msgMode != 0;
  req->promptMode = prompt ? REST_PROMPT_ASK : REST_PROMPT_SERVER_WAITS;
  s->sessSetULong(s, sessRestoreMount, prompt ? 1 : 0);
  RestoreSpec rs;
  nqrFillOptions(ctx, req, &rs);
  RestSpecPtr source(fioCopySpec(req->source));
  if (!source) return RC_NO_MEMORY;
  if (req->subdir) {
    const std::string hl = std::string(str(source->hl)) + delimOf(source.get()) + "*";
    if (fmSetHl(source.get(), hl.c_str()) != 0) return RC_NO_MEMORY;
  }
  rcoreResetReplace(req);
  char restartName[REST_FULL_SIZE] = "";
  uint32_t restarts = 0;
  const bool restartRequest = req->restart != 0;
  bool fresh = true, fromScratch = false;
  int rc;
  std::vector<uint8_t> block(2 * REST_FULL_SIZE + 8);
  for (;;) {
    if (fresh) {
      req->restart = restartRequest && !fromScratch ? 1 : 0;
      restartName[0] = '\0';
      fresh = false;
    } else {
      s->sessSetULong(s, sessRestoreMount, req->promptMode == REST_PROMPT_ASK ? 1 : 0);
      req->restart = 1;
      ++restarts;
      if (TR_FLAG(TF_GENERAL)) trPrintf(__FILE__, __LINE__, "nqrRestore: restart %u\n", restarts);
    }
    size_t blockLen = 0;
    rc = nqrBuildSpecBlock(req, req->source, block.data(), block.size(), &blockLen);
    if (rc != 0) break;
    rc = cuNoQueryRestore(s, source.get(), req->node, *req->owner ? req->owner : "*", &rs,
                          static_cast<uint8_t>(req->restart), block.data(), static_cast<uint16_t>(blockLen),
                          req->pitDateSet ? &req->pitDate : nullptr);
    if (rc != 0) {
      trPrintf(__FILE__, __LINE__, "nqrRestore: the restore could not be sent, rc %d\n", rc);
    } else if (restCallback(ctx, cgMsgWaitForFiles, 0) == RC_ABORT_BY_USER) {
      return RC_ABORT_BY_USER;
    } else {
      RecvState st;
      rc = nqrReceive(ctx, req, &st, restartName);
    }
    if (rc < 0) {
      const int back = reconnectSession(s, rcoreReconnectCallback, ctx);
      rc = back == 0 ? RST_RETRY : back;
    }
    if (rc == RC_RESTART_IMPOSSIBLE) {
      rc = restCallback(ctx, cgMsgRestartNotPossible, RC_RESTART_IMPOSSIBLE);
      if (rc == RST_RETRY) {
        if (TR_FLAG(TF_GENERAL)) trPrintf(__FILE__, __LINE__, "nqrRestore: starting again from the beginning\n");
        fresh = fromScratch = true;
        continue;
      }
    }
    if (rc != RST_RETRY) break;
  }
  req->restart = restartRequest ? 1 : 0;
  if (rc == 0 && (restartRequest || restarts > 0)) {
    // Folders the times of which cannot be had keep the times they have.
    const int folders = nqrRestartFolders(ctx, req);
    if (folders != 0) trPrintf(__FILE__, __LINE__, "nqrRestore: the folders' attributes not asked for, rc %d\n", folders);
  }
  rcoreApplyDirAttribs(ctx);
  if (rc == 0 && ctx->failedCount == 0) nqrForgetSuperseded(ctx, req);
  if (rc != RC_ABORT_BY_USER && rc != RC_ABORT_NO_MATCH) {
    if (ctx->objectTypeFilter == REST_TYPES_DIRS)
      nlPrintf(MSG_1095_RESTORE_OF_DIRECTORIES_HAS);
    else
      static_cast<void>(restCallback(ctx, cgMsgFinished, rc));  // the end's report asks for no answer
  }
  // The run went to its end; that objects failed (each reported) is told
  // to the caller after the end's report.
  if (rc == 0 && ctx->failedCount > 0) rc = RC_SOME_FAILED;
  if (rc != 0) trPrintf(__FILE__, __LINE__, "nqrRestore: ended with %d\n", rc);
  return rc;
}

// The restore engine's context and request: their creation, preparation and
// release, the status callback every step reports through, and the name
// table that keeps each high-level and file-space name of the restore list
// once. The table hashes the whole string, so many similar directory names
// do not crowd into a few chains.

#include "cubackup.h"
#include "lzwexpander.h"
#include "mempool.h"
#include "procopts.h"
#include "restint.h"
#include "vdrc.h"

#include <cstring>
#include <new>
#include <string_view>
#include <unordered_set>

struct RestNameTable {
  std::unordered_set<std::string_view> names;
};

RestNameTable *restNewNameTable() { return new (std::nothrow) RestNameTable(); }
void restFreeNameTable(RestNameTable *t) { delete t; }

const char *restInternName(RestNameTable *t, int pool, const char *name) {
  const std::string_view key(name);
  auto it = t->names.find(key);
  if (it != t->names.end()) return it->data();
  char *copy = mempoolStrdup(pool, name);
  if (!copy) return nullptr;
  try {
    t->names.insert(std::string_view(copy, key.size()));
  } catch (...) {
    return nullptr;
  }
  return copy;
}

int restCallback(restObj *ctx, int type, int32_t rc, Num64 value, double seconds, int32_t mode) {
  if (type == cgMsgRestFailed || type == cgMsgDataUnavailable) ctx->failedCount++;
  if (!ctx->statusCallback) return RC_CONTINUE;
  return ctx->statusCallback(type, ctx->status, ctx->userData, rc, value, seconds, mode);
}

bool restVerbose(sessObj *s) {
  const OptionValues *o = s->sessGetOptions(s);
  return o && o->msgMode != 0;
}

restObj *restNewCtx(sessObj *s, int32_t kind, RestoreStatusFn callback, void *userData) {
  auto *ctx = new (std::nothrow) restObj{};
  if (!ctx) return nullptr;
  ctx->session = s;
  ctx->kind = kind;
  ctx->activeSelection = 1;
  ctx->objectTypeFilter = REST_TYPES_ALL;
  ctx->entryPool = -1;
  ctx->userData = userData;
  ctx->statusCallback = callback;
  ctx->status = new (std::nothrow) RestoreStatus{};
  ctx->expander = lzwNewExpander();
  ctx->recvBufferSize = s->sessGetULong(s, sessLargeBuffers) ? REST_RECV_LARGE : REST_RECV_SMALL;
  ctx->recvBuffer = new (std::nothrow) uint8_t[ctx->recvBufferSize];
  if (!ctx->status || !ctx->expander || !ctx->recvBuffer) {
    restFreeCtx(ctx);
    return nullptr;
  }
  const OptionValues *o = s->sessGetOptions(s);
  ctx->mediaReply = (o && o->tapePrompt && o->msgMode != 0) ? RC_WAIT_ASK : RC_WAIT_NOASK;
  return ctx;
}

void restFreeCtx(restObj *ctx) {
  if (!ctx) return;
  ctx->busy = 0;
  // With busy cleared the list is always freed.
  static_cast<void>(restFreeList(ctx));
  delete ctx->status;
  lzwFreeExpander(ctx->expander);
  delete[] ctx->recvBuffer;
  if (ctx->dirTree) dtDestroy(ctx->dirTree);
  rcoreFreeDirAttribs(ctx);
  delete ctx;
}

int restInitRequest(restObj *ctx, restRequest *req, const FileSpec *source, const FileSpec *destination,
                    int32_t kind) {
  std::memset(req, 0, sizeof *req);
  sessObj *s = ctx->session;
  const char *node = s->sessGetString(s, sessQueryNode);
  const char *owner = s->sessGetString(s, sessQueryOwner);
  std::snprintf(req->node, sizeof req->node, "%s", node ? node : "");
  std::snprintf(req->owner, sizeof req->owner, "%s", owner ? owner : "");
  req->source = source ? fioCopySpec(source) : nullptr;
  req->destination = destination ? fioCopySpec(destination) : nullptr;
  req->kind = kind;
  req->preservePath = PP_SUBTREE;
  req->replaceOption = REPL_ASK;
  // No source is a request still to be filled (RESTART RESTORE takes it
  // from the restartable restore); only a copy that failed is an error.
  if ((source && !req->source) || (destination && !req->destination)) {
    restFreeRequestSpecs(req);
    return RC_NO_MEMORY;
  }
  const OptionValues *o = s->sessGetOptions(s);
  if (req->source && o && o->owner) {
    uint32_t flags = 0;
    if (optGetEnvFlags(o->owner, &flags) == 0 && (flags & ENV_WINNT) && fmResolveFsName(req->source) != RC_OK) {
      restFreeRequestSpecs(req);
      return RC_NO_MEMORY;
    }
  }
  return 0;
}

int restPrepareRequest(restObj *ctx, restRequest *req) {
  ctx->activeSelection = (req->inactive || req->latest) ? CU_SEL_BOTH : CU_SEL_ACTIVE;
  if (req->kind == REST_KIND_DELARCH && !(req->wholeDirectory && req->subdir)) req->filesOnly = 1;
  ctx->objectTypeFilter = req->dirsOnly ? REST_TYPES_DIRS : req->filesOnly ? REST_TYPES_FILES : REST_TYPES_ALL;
  if (!ctx->dirTree) {
    ctx->dirTree = dtCreate(req->source->fsID, req->source->fs);
    if (!ctx->dirTree) return RC_NO_MEMORY;
  }
  if (req->description[0] == '\0') std::strcpy(req->description, "*");
  // Only the length is wanted here; the result says whether all of it exists,
  // or that memory ran out.
  if (restExistingPrefix(req->source, req->destination, &req->existingPrefixLength) == RC_NO_MEMORY)
    return RC_NO_MEMORY;
  return 0;
}

void restFreeRequestSpecs(restRequest *req) {
  if (req->source) fmDeleteFileSpec(req->source);
  if (req->destination) fmDeleteFileSpec(req->destination);
  req->source = req->destination = nullptr;
}

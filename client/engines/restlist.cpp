// Restartable restores and the deletion of archive copies. The server keeps
// no-query restores that did not finish; the client lists them (rList),
// turns one back into a request the no-query restore continues, and the
// front ends cancel them by the identifier and start date listed here.
// DELETE ARCHIVE sends the copies its query listed through a transaction
// list. Every text of a listed restore is checked against its record.

#include "cumisc.h"
#include "cutxn.h"
#include "mempool.h"
#include "restint.h"
#include "trace.h"
#include "vdassert.h"
#include "vdlnklst.h"
#include "vdparse.h"
#include "vdrc.h"

#include <cstring>
#include <string>

// Unfinished restores travel from server response to request through one entry type.
// rlQueryRestartable passes each response to rlAdd, which unpacks the file-name block with
// splitSpecBlock and fills an entry taken from the list's pool. The linked list and the index both
// point at that entry, and counting and lookup go through the index. restRequestFromRestartable
// later reads one entry into a request and sets the context to match, so the list must not be
// reset or freed before then. restDeleteArchive uses none of this: it walks the context's own
// restore list while holding the busy flag.
struct rListPriv {
  LnkList *entries;
  int pool;
  std::vector<rListEntry *> *index;
};

namespace {

constexpr int kListPoolKB = 2;
// An entry whose pitDate equals this all-zero value has no point in time, so
// restRequestFromRestartable leaves pitDateSet off.
constexpr ServerDate kLowest{{0, 0}, 0, 0, 0, 0, 0};

// The texts of a file-name block: false when its lengths do not fit
// the block or the entry's fields.
bool splitSpecBlock(const uint8_t *block, uint16_t len, uint8_t opts[specblk::kOptionCount], std::string *source,
                    std::string *dest) {
  using namespace specblk;
  // High byte first: bytes 0x01 0x04 give 260. It checks no bounds itself, so each call must
  // follow a test that both bytes lie inside the block.
  auto length = [block](size_t at) { return (static_cast<size_t>(block[at]) << 8) | block[at + 1]; };
  if (!block || len < kSource) return false;
  std::memcpy(opts, block + kOptions, kOptionCount);
  const size_t l1 = length(kSourceLength);
  // The second length has no fixed place; it follows the source text. With a source of 3 counted
  // bytes it sits at offset 8 and the destination text starts at 10, so a destination of 1 byte
  // needs a block of at least 11.
  const size_t destLength = kSource + l1, dest0 = destLength + kLengthSize;
  // dest0 within the block proves that both bytes of the second length are there before they are
  // read.
  if (l1 > REST_HL_SIZE || dest0 > len) return false;
  const size_t l2 = length(destLength);
  if (l2 > REST_HL_SIZE || dest0 + l2 > len) return false;
  // The counted length includes the terminator, so the text is cut at its first zero byte; a text
  // without one is taken whole.
  auto text = [](const uint8_t *p, size_t n) {
    std::string t(reinterpret_cast<const char *>(p), n);
    const size_t nul = t.find('\0');
    if (nul != std::string::npos) t.resize(nul);
    return t;
  };
  *source = text(block + kSource, l1);
  *dest = text(block + dest0, l2);
  // A length equal to REST_HL_SIZE passes the earlier tests because it may count the terminator.
  // Here the text itself must be shorter, which refuses one that fills the whole size with no zero
  // byte.
  return source->size() < REST_HL_SIZE && dest->size() < REST_HL_SIZE;
}

int rlCountImpl(rList *list) { return static_cast<int>(list->priv->index->size()); }

rListEntry *rlGetImpl(rList *list, int index) {
  auto &v = *list->priv->index;
  // The sign is tested before the cast, since a negative index would otherwise become a huge
  // unsigned one.
  return index >= 0 && static_cast<size_t>(index) < v.size() ? v[static_cast<size_t>(index)] : nullptr;
}

// Returns null when the block is malformed, a name is too long or memory runs out. The entry
// belongs to the list's pool, so the caller must not free it. Block and names are checked before
// anything is allocated, so a refused record leaves the list unchanged.
rListEntry *rlAddImpl(rList *list, const RestoreSpec *fixed, const uint8_t *block, uint16_t blockLen,
                      const char *node, const char *owner) {
  uint8_t opts[specblk::kOptionCount];
  std::string source, dest;
  if (!splitSpecBlock(block, blockLen, opts, &source, &dest) || std::strlen(node) >= REST_NODE_SIZE ||
      std::strlen(owner) >= REST_NODE_SIZE)
    return nullptr;
  auto *e = static_cast<rListEntry *>(mempoolAlloc(list->priv->pool, sizeof(rListEntry)));
  if (!e) return nullptr;
  std::memset(e, 0, sizeof *e);
  std::snprintf(e->node, sizeof e->node, "%s", node);
  std::snprintf(e->owner, sizeof e->owner, "%s", owner);
  e->startDate = fixed->firstDate;
  e->pitDate = fixed->secondDate;
  e->objectTypeFilter = fixed->opt1;
  e->promptMode = fixed->opt2;
  e->bytes[0] = fixed->opt3;
  e->bytes[1] = fixed->opt4;
  e->bytes[2] = fixed->opt5;
  e->bytes[3] = fixed->opt6;
  e->values[0] = fixed->word1;
  e->values[1] = fixed->word2;
  e->preservePath = opts[specblk::kPreservePath];
  e->replaceOption = opts[specblk::kReplace];
  e->subdir = opts[specblk::kSubdir];
  e->id = fixed->value;
  std::snprintf(e->sourceText, sizeof e->sourceText, "%s", source.c_str());
  std::snprintf(e->destinationText, sizeof e->destinationText, "%s", dest.c_str());
  e->appendResult = lnkAppend(list->priv->entries, e) != nullptr ? 0 : -1;
  if (e->appendResult != 0) return nullptr;
  try {
    list->priv->index->push_back(e);
  } catch (...) {
    return nullptr;
  }
  return e;
}

} // namespace

rList *rlNew() {
  auto *l = new (std::nothrow) rList{};
  auto *p = new (std::nothrow) rListPriv{};
  if (!l || !p) {
    delete l;
    delete p;
    return nullptr;
  }
  l->priv = p;
  l->rlCount = rlCountImpl;
  l->rlGet = rlGetImpl;
  l->rlAdd = rlAddImpl;
  p->entries = new_LnkList(nullptr);
  p->pool = mempoolCreate(kListPoolKB);
  p->index = new (std::nothrow) std::vector<rListEntry *>();
  if (!p->entries || p->pool < 0 || !p->index) {
    // rlFree copes with a half-built list: it skips a null linked list and a negative pool number,
    // and deleting a null index does nothing.
    rlFree(l);
    return nullptr;
  }
  return l;
}

void rlFree(rList *list) {
  VD_ASSERT(list != nullptr);
  VD_ASSERT(list->priv != nullptr);
  rListPriv *p = list->priv;
  if (p->entries) delete_LnkList(p->entries);
  if (p->pool >= 0) mempoolDestroy(p->pool);
  delete p->index;
  delete p;
  delete list;
}

// Empties the list for reuse. Entries live in the pool destroyed here, so pointers obtained
// earlier from rlGet or rlAdd must not be used afterwards.
void rlReset(rList *list) {
  VD_ASSERT(list != nullptr);
  rListPriv *p = list->priv;
  if (p->pool >= 0) mempoolDestroy(p->pool);
  p->pool = mempoolCreate(kListPoolKB);
  if (p->entries) delete_LnkList(p->entries);
  p->entries = new_LnkList(nullptr);
  p->index->clear();
}

// Adds to whatever the list already holds; it does not reset it. Returns 0 when at least one
// restore was added, RC_ABORT_NO_MATCH when the server had none, -1 when a record could not be
// kept, and otherwise the failing call's code.
int rlQueryRestartable(sessObj *s, const char *node, const char *owner, rList *list) {
  int rc = cuBeginTxn(s);
  if (rc != 0) return rc;
  // An empty owner is sent as the wildcard "*".
  rc = cuVBRestoreQry(s, node, *owner ? owner : "*");
  if (rc != 0) return rc;
  std::string first(CU_RESTORE_TEXT_SIZE, '\0'), second(CU_RESTORE_TEXT_SIZE, '\0');
  bool added = false;
  for (;;) {
    RestoreSpec rs{};
    const uint8_t *blob = nullptr;
    uint16_t blobLen = 0;
    rc = cuGetVBRestoreQryResp(s, first.data(), second.data(), &rs, &blob, &blobLen);
    if (rc != 0) break;
    if (!list->rlAdd(list, &rs, blob, blobLen, first.c_str(), second.c_str())) {
      trPrintf(__FILE__, __LINE__, "rlQueryRestartable: a listed restore could not be kept\n");
      // Draining the rest of the list after a failure; the failure is the result.
      static_cast<void>(cuWaitEndTxn(s));
      return -1;
    }
    added = true;
  }
  // The end of the responses can arrive as either code, so what decides the result is whether
  // anything was added: a no-match code after two entries still gives 0.
  if (rc == RC_FINISHED || rc == RC_ABORT_NO_MATCH) return added ? 0 : RC_ABORT_NO_MATCH;
  return rc;
}

// Node, owner and file-space text may already be overwritten when this fails, so a request that
// got an error must not be run.
int restRequestFromRestartable(restObj *ctx, restRequest *req, const rListEntry *entry, ctObject *fsTable) {
  std::snprintf(req->node, sizeof req->node, "%s", entry->node);
  std::snprintf(req->owner, sizeof req->owner, "%s", entry->owner);
  // The parser takes a writable buffer, so it works on a copy and the listed entry stays as it
  // was.
  std::string text = entry->sourceText;
  FileSpec *source = parseRestOperand(text.data(), entry->node, req->filespaceText, fsTable,
                                      reinterpret_cast<sessionObject *>(ctx->session));
  // The old source is released only after the new one has parsed and has a file-space id, so a
  // failure here leaves the request's specs in place.
  if (!source || source->fsID == 0) {
    if (source) fmDeleteFileSpec(source);
    return RC_NO_SUCH_FS;
  }
  if (req->source) fmDeleteFileSpec(req->source);
  req->source = source;
  if (req->destination) fmDeleteFileSpec(req->destination);
  req->destination = nullptr;
  if (entry->destinationText[0]) {
    req->destination = parseDestOperand(source, entry->destinationText);
    if (!req->destination) return RC_NO_SUCH_FS;
  }
  req->pitDate = entry->pitDate;
  req->pitDateSet = dateCompare(&entry->pitDate, &kLowest) != 0;
  req->preservePath = entry->preservePath;
  req->promptMode = entry->promptMode;
  req->replaceOption = entry->replaceOption;
  req->subdir = entry->subdir == 1;
  rcoreResetReplace(req);
  // dirsOnly is cleared too because it is tested first when the object type filter is chosen
  // below; left set, it would win over filesOnly.
  if (req->preservePath == PP_NONE) {
    req->filesOnly = 1;
    req->dirsOnly = 0;
  }
  ctx->objectTypeFilter = req->dirsOnly ? REST_TYPES_DIRS : req->filesOnly ? REST_TYPES_FILES : REST_TYPES_ALL;
  req->restart = 1;
  sessObj *s = ctx->session;
  // The session option and the context's media reply both follow the entry's prompt mode and must
  // agree.
  s->sessSetULong(s, sessRestoreMount, req->promptMode == REST_PROMPT_ASK ? 1 : 0);
  ctx->mediaReply = req->promptMode == REST_PROMPT_ASK ? RC_WAIT_ASK : RC_WAIT_NOASK;
  return 0;
}

// Returns RC_RESTORE_BUSY during another run and 0 for an empty list, leaving the context
// untouched in both cases. Otherwise the list is consumed: restEndRun frees it whether the
// deletion worked or not, so a retry needs a new query.
int restDeleteArchive(restObj *ctx, restRequest *req, BackupStatusFn callback, void *userData) {
  (void)req;
  if (ctx->busy) return RC_RESTORE_BUSY;
  if (ctx->count == 0) return 0;
  ctx->busy = 1;
  // Freeing the table leaves the names themselves in their pool, so the entries' hl and ll can
  // still be read below.
  restFreeNameTable(ctx->nameTable);
  ctx->nameTable = nullptr;
  if (TR_FLAG(TF_GENERAL)) trPrintf(__FILE__, __LINE__, "restDeleteArchive: %u archive copies\n", ctx->count);
  sessObj *s = ctx->session;
  TxnList *tl = tlCreate(s, callback, 0, userData);
  int rc = tl ? 0 : RC_NO_MEMORY;
  if (tl) {
    const OptionValues *o = s->sessGetOptions(s);
    rc = tlSetLimits(tl, o ? static_cast<uint32_t>(o->maxTxnByteLimit) : OPT_DEFAULT_TXN_BYTE_LIMIT, s->sessGetUShort(s, sessObjectsPerTxn),
                     static_cast<uint8_t>(o ? o->msgMode : 0));
    tlSetMode(tl, TL_MODE_ARCHDEL);
    if (rc == 0) rc = tlReset(tl);
  }
  // The first error stops the loop and also skips the final commit. A missing transaction list
  // takes the same path, since rc is then already RC_NO_MEMORY.
  for (uint32_t i = 0; rc == 0 && i < ctx->count; i++) {
    const restEntry *e = ctx->list[i];
    if (e->done) continue;
    RestSpecPtr spec(fmNewFileSpec(e->fs, e->hl, e->ll));
    if (!spec) {
      rc = RC_NO_MEMORY;
      break;
    }
    fmSetFsID(spec.get(), static_cast<int32_t>(e->fsID));
    rc = tlAddArchDelete(tl, spec.get(), &e->attrib, e->objectId.hi, e->objectId.lo);
  }
  if (rc == 0) rc = tlCommitFinal(tl);
  restEndRun(ctx);
  if (tl) tlDestroy(tl);
  if (rc != 0) trPrintf(__FILE__, __LINE__, "restDeleteArchive: ended with %d\n", rc);
  return rc;
}

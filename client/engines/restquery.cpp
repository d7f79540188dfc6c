// The restore query: asks the server which stored copies match the
// request, works out the name each will be written under (PRESERVEPATH),
// drops what the date and replace rules exclude, and collects the rest with
// the directories they need into the context's restore list. Entries and
// their names live in one pool that is released as a whole.

#include "cuarch.h"
#include "cuauth.h"
#include "cubackup.h"
#include "cuqattr.h"
#include "cumisc.h"
#include "cutxn.h"
#include "mempool.h"
#include "pshooks.h"
#include "psstr.h"
#include "restint.h"
#include "speccheck.h"
#include "trace.h"
#include "vdassert.h"
#include "vdparse.h"
#include "vdrc.h"

#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

namespace {

// Open ends for the date ranges: sendQuery passes these where the request has no date of its own
// set.
constexpr ServerDate kLowest{{0, 0}, 0, 0, 0, 0, 0};
constexpr ServerDate kHighest{{0xFF, 0xFF}, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr int kEntryPoolKB = 52;
// Counts responses received, not entries kept, so progress still moves while the filters drop
// everything.
constexpr uint32_t kCountEvery = 1000;
constexpr int32_t kNameSpaceVolInfo = FM_NS_VOLINFO;

// A spec without a delimiter of its own is treated as using the backslash.
char delimOf(const FileSpec *f) { return f->dirDelim ? f->dirDelim : '\\'; }
// Null names become empty strings here, because strlen and std::string must not be given a null
// pointer.
const char *str(const char *p) { return p ? p : ""; }

// Where in a received high-level name the part "from the source's last
// directory on" starts: the position of the source's last delimiter.
size_t tailOffset(const FileSpec *source) {
  // With / as delimiter, source "/a/b" gives 2, so a received "/a/b/c" has the tail "/b/c".
  // Without a delimiter the offset is 0 and the whole received name is the tail.
  const char *hl = str(source->hl);
  const char *last = psStrVector()->strRChr(hl, static_cast<unsigned char>(delimOf(source)));
  return last ? static_cast<size_t>(last - hl) : 0;
}

// The length test keeps the pointer inside the string: a received name no longer than the offset
// yields an empty tail.
std::string tailOf(const char *hl, size_t off) {
  const size_t n = std::strlen(hl);
  return off < n ? std::string(hl + off) : std::string();
}

// The target names of one response (PRESERVEPATH), into target.
int restBuildDestSpec(restRequest *req, const char *hl, const char *ll, const FileSpec *dest, FileSpec *target,
                      size_t tailOff) {
  // Only the two names of target are replaced; its file space, connection and name space stay as
  // the caller set them. As a side effect the function may set req->singleTarget, which it never
  // clears, so the flag outlives the call and steers restIncludeDir and the tree collection.
  std::string thl, tll;
  if (!dest) {
    thl = hl;
    tll = ll;
    if (!req->wildcarded && !req->subdir) req->singleTarget = 1;
  } else if (restNamesFile(dest)) {
    thl = str(dest->hl);
    tll = dest->ll;
    // The destination that restAddVolumeInfo builds must not mark the request as having a single
    // target, since directories queried afterwards are judged by that flag.
    if (dest->nameSpace != kNameSpaceVolInfo) req->singleTarget = 1;
  } else {
    thl = str(dest->hl);
    tll = ll;
    if (req->wildcarded || req->subdir) {
      const std::string tail = tailOf(hl, tailOff);
      // Example with / as delimiter, source "/a/b", received "/a/b/c" and destination "/x":
      // PP_SUBTREE gives "/x/b/c", PP_COMPLETE gives "/x/a/b/c", PP_NOBASE gives "/x/c", and the
      // default leaves "/x".
      switch (req->preservePath) {
      case PP_SUBTREE: thl += tail; break;
      case PP_COMPLETE: thl += hl; break;
      case PP_NOBASE: {
        // The next delimiter between characters (a trail byte may have its value).
        const char *sep = tail.size() > 1 ? psStrVector()->strChr(tail.c_str() + 1, static_cast<unsigned char>(delimOf(dest))) : nullptr;
        // The search began at index 1 to step over the leading delimiter. For the tail "/b/c" it
        // stops at index 2 and appends "/c"; the tail "/b" has no second delimiter, so the object
        // goes straight into the destination directory.
        if (sep) thl += tail.substr(static_cast<size_t>(sep - tail.c_str()));
        break;
      }
      default: break;
      }
    } else if (req->preservePath == PP_COMPLETE) {
      thl += hl;
    } else {
      // One plain object goes into the destination directory under its own low-level name, so
      // there is just one target.
      req->singleTarget = 1;
    }
  }
  if (fmSetHl(target, thl.c_str()) != 0 || fmSetLl(target, tll.c_str()) != 0) return RC_NO_MEMORY;
  return 0;
}

// Strictly before: equal dates give false, which makes both ends of the range test in
// restReadResponses inclusive.
bool dateBefore(const ServerDate &a, const ServerDate &b) { return dateCompare(&a, &b) < 0; }

// The query verb of one pass (transaction opened here).
int sendQuery(restObj *ctx, restRequest *req, const FileSpec *spec, int32_t kind, uint8_t types) {
  // On success the transaction is left open with responses pending. The caller must read up to
  // RC_FINISHED, or drain with cuWaitEndTxn if it stops early for a reason of its own.
  sessObj *s = ctx->session;
  int rc = cuBeginTxn(s);
  if (rc != 0) return rc;
  // An empty owner in the request is sent as the wildcard.
  const char *owner = *req->owner ? req->owner : "*";
  if (kind == REST_KIND_RESTORE)
    return cuBackQry(s, req->node, spec, types, 0, 0, owner, static_cast<uint8_t>(ctx->activeSelection), CU_QRY_YES,
                     req->pitDateSet ? &req->pitDate : &kLowest);
  // For archives the request's from and to dates go out with the query, while the second date
  // range is left open at both ends. The restore query above has no such range, so
  // restReadResponses applies those dates itself.
  return cuArchQry(s, req->node, spec, types, 0, 0, owner, kind == REST_KIND_DELARCH ? CU_QRY_NO : CU_QRY_YES,
                   req->fromDateSet ? &req->fromDate : &kLowest, req->toDateSet ? &req->toDate : &kHighest,
                   &kLowest, &kHighest, req->description);
}

// Reads the responses of one query into the list.
int restReadResponses(restObj *ctx, restRequest *req, const FileSpec *source, const FileSpec *dest, DirTree *tree,
                      int32_t queryKind) {
  sessObj *s = ctx->session;
  // One target spec serves the whole loop; restBuildDestSpec overwrites its names for each
  // response, and restListInsert stores copies of them.
  RestSpecPtr target(fioCopySpec(dest ? dest : source));
  auto hl = std::make_unique<char[]>(QR_NAME_SIZE);
  auto ll = std::make_unique<char[]>(QR_NAME_SIZE);
  auto descr = std::make_unique<char[]>(QR_DESCR_SIZE);
  if (!target || !hl || !ll) return RC_NO_MEMORY;
  const size_t tailOff = tailOffset(req->source);
  RestoreStatus *st = ctx->status;
  uint64_t count = 0;
  for (;;) {
    int32_t fsID = source->fsID;
    FioAttrib attrib{};
    SrvAttrib srv{};
    int rc = queryKind == REST_KIND_RESTORE ? cuGetBackQryResp(s, &fsID, hl.get(), ll.get(), &attrib, &srv)
                                            : cuGetArchQryResp(s, &fsID, hl.get(), ll.get(), &attrib, &srv, descr.get());
    if (rc == RC_FINISHED) return 0;
    if (rc != 0) return rc;
    if (TR_FLAG(TF_GENERAL)) {
      trPrintf(__FILE__, __LINE__, "Received query response for file '%s' '%s' '%s'\n", str(source->fs), hl.get(),
               ll.get());
      if (queryKind != REST_KIND_RESTORE) trPrintf(__FILE__, __LINE__, "with description: '%s'\n", descr.get());
    }
    // The target name is needed before any filter runs, because the replace checks look at the
    // local object and restIncludeDir measures the target's length.
    rc = restBuildDestSpec(req, hl.get(), ll.get(), dest, target.get(), tailOff);
    if (rc != 0) {
      // Draining the rest of the list after a failure; the failure is the result.
      static_cast<void>(cuWaitEndTxn(s));
      return rc;
    }
    if (++count % kCountEvery == 0) {
      st->count = U64ToNum64(count);
      if (restCallback(ctx, cgMsgFilesProcessed, 0) == RC_ABORT_BY_USER) {
        // Draining the rest of the list after the user stopped.
        static_cast<void>(cuWaitEndTxn(s));
        return RC_ABORT_BY_USER;
      }
    }
    // Only restore queries are filtered by insertion date here; archive queries already carried
    // the range. An object dated exactly on either limit is kept.
    if (queryKind == REST_KIND_RESTORE && ((req->fromDateSet && dateBefore(srv.insDate, req->fromDate)) ||
                                           (req->toDateSet && dateBefore(req->toDate, srv.insDate))))
      continue;
    if (restFileLike(&attrib)) {
      FioAttrib local{};
      // If the local attributes cannot be read, for instance because no such file exists, the
      // stored copy is not held back by this test.
      const bool notNewer = req->ifNewer && fioGetAttrib(target.get(), &local) == 0 && !fioAttribIsNewer(&attrib, &local);
      // The never-replace rule covers objects of class file only, and only where the target
      // already exists.
      const bool never = req->replaceOption == REPL_NEVER && (attrib.objType & FIO_CLASS_MASK) == FIO_CLASS_FILE &&
                         fioCheckAccess(target.get(), FIO_ACCESS_EXISTS) == 0;
      // The skipped object is reported through the status before the loop moves on. The running
      // total is kept in the local count, so resetting the status does not lose it.
      if (notNewer || never) {
        *st = RestoreStatus{};
        st->fsID = static_cast<uint32_t>(fsID);
        // The status borrows these buffers, the target's names and the loop's own attrib, all of
        // which change or vanish with the next response. A callback that wants to keep any of them
        // must copy it.
        st->hl = hl.get();
        st->ll = ll.get();
        st->fs = target->fs;
        st->destHl = target->hl;
        st->destLl = target->ll;
        st->attrib = &attrib;
        // When both reasons apply, being not newer wins and the object is reported as a skip.
        st->replaceMode = notNewer ? RMODE_SKIP : req->replaceOption;
        st->session = s;
        st->hasDestination = dest != nullptr;
        st->destination = target.get();
        st->objectSkipAllowed = 1;
        st->volume = st->volumeLocation = "N/A";
        if (restCallback(ctx, cgMsgFileExists, notNewer ? RST_SKIP_OBJECT : 0) == RC_ABORT_BY_USER) {
          // Draining the rest of the list after the user stopped.
          static_cast<void>(cuWaitEndTxn(s));
          return RC_ABORT_BY_USER;
        }
        continue;
      }
    }
    // Directories pass a test of their own, so that those above the wanted part, or already
    // covered by the existing prefix, stay out of the list.
    if (restIsDir(&attrib) && !restIncludeDir(req, dest, target.get(), hl.get(), ll.get())) continue;
    if (TR_FLAG(TF_GENERAL)) {
      trPrintf(__FILE__, __LINE__, "Requesting restore/retrieve of fsID: %lu\n\t",
               static_cast<unsigned long>(static_cast<uint32_t>(fsID)));
      trPrintf(__FILE__, __LINE__, "'%s' '%s' '%s' as '%s' '%s' '%s'\n", str(source->fs), hl.get(), ll.get(),
               str(target->fs), str(target->hl), str(target->ll));
    }
    rc = restListInsert(ctx, req, static_cast<uint32_t>(fsID), hl.get(), ll.get(), target->connection,
                        static_cast<uint8_t>(source->tsaType), static_cast<uint8_t>(source->nameSpace),
                        target->fs, target->hl, target->ll, &attrib, &srv);
    if (rc != 0) {
      // Draining the rest of the list after a failure; the failure is the result.
      static_cast<void>(cuWaitEndTxn(s));
      return rc;
    }
    // Remembers the directory of each listed object for restAddTreeDirs. With a destination and a
    // single target the source's directories play no part in the result, and an empty high-level
    // name has no directory to record.
    if (tree && (!dest || !req->singleTarget) && *hl.get()) {
      // Only -1 (no memory) is a failure here.
      if (dtAddDir(tree, hl.get(), nullptr, nullptr) < 0) {
        static_cast<void>(cuWaitEndTxn(s));  // draining the list after the failure
        return RC_NO_MEMORY;
      }
    }
    // Set only once an entry is in the list; restQuery adds volume information and directories
    // only if this happened.
    req->found = 1;
  }
}

// Asks for one directory (object type 2) and lists what comes back.
int queryDirectory(restObj *ctx, restRequest *req, const FileSpec *spec, const FileSpec *dest) {
  // No tree is passed on, so these lookups do not feed the tree that may have caused them. A
  // directory the server has no copy of is not an error: it is just not listed.
  int rc = sendQuery(ctx, req, spec, req->kind, CU_OBJ_DIR);
  if (rc != 0) return rc;
  rc = restReadResponses(ctx, req, spec, dest, nullptr, req->kind);
  return rc == RC_ABORT_NO_MATCH ? 0 : rc;
}

bool targetDirExists(const FileSpec *target) {
  // A failed copy counts as missing, so the caller asks the server for the directory instead of
  // silently leaving it out.
  RestSpecPtr t(fioCopySpec(target));
  if (!t) return false;
  return fioCheckAccess(t.get(), FIO_ACCESS_EXISTS) == 0;
}

// The directories above the source, from the nearest up, while they are
// wanted and missing locally.
int restAddParentDirs(restObj *ctx, restRequest *req, const FileSpec *source, const FileSpec *dest) {
  if (req->filesOnly || !source->hl || !*source->hl) return 0;
  RestSpecPtr spec(fioCopySpec(source));
  RestSpecPtr target(fioCopySpec(dest ? dest : source));
  if (!spec || !target) return RC_NO_MEMORY;
  const size_t tailOff = tailOffset(req->source);
  while (spec->hl && *spec->hl) {
    // Each round moves one level up: the last component leaves hl and becomes ll, so "/a/b" is
    // looked up as "/a" with "/b". The loop ends when hl is empty.
    if (fmSplitHl(spec.get()) != 0) return RC_NO_MEMORY;
    int rc = restBuildDestSpec(req, spec->hl, spec->ll, dest, target.get(), tailOff);
    if (rc != 0) return rc;
    // Stops instead of skipping, since the levels further up have shorter names still.
    if (!restIncludeDir(req, dest, target.get(), spec->hl, spec->ll)) break;
    RestSpecPtr dir(fioCopySpec(target.get()));
    if (!dir) return RC_NO_MEMORY;
    // The whole path goes into the high-level name with an empty low-level name, so the access
    // check is made on the directory as such.
    std::string path = std::string(str(dir->hl)) + str(dir->ll);
    if (fmSetNames(dir.get(), path.c_str(), "") != RC_OK) return RC_NO_MEMORY;
    // A directory already present locally is neither queried nor listed.
    if (!targetDirExists(dir.get())) {
      rc = queryDirectory(ctx, req, spec.get(), dest);
      if (rc != 0) return rc;
    }
  }
  return 0;
}

// The directories of every path the query collected in the tree.
int restAddTreeDirs(restObj *ctx, restRequest *req, const FileSpec *source, const FileSpec *dest) {
  if (req->filesOnly) return 0;
  auto path = std::make_unique<char[]>(DT_ITER_PATH_SIZE);
  RestSpecPtr spec(fioCopySpec(source));
  RestSpecPtr target(fioCopySpec(dest ? dest : source));
  if (!path || !spec || !target) return RC_NO_MEMORY;
  const size_t tailOff = tailOffset(req->source);
  const char d = delimOf(source);
  // The paths are copied out first, since the iterator reuses one path buffer, and the queries
  // start only after the walk is over.
  std::vector<std::pair<std::string, std::string>> dirs;
  const char *name = nullptr;
  const SrvAttrib *srv = nullptr;
  DirTree *first = ctx->dirTree;
  for (;;) {
    const int rc = dtNextDirPath(first, path.get(), &name, nullptr, &srv, nullptr, nullptr);
    // Only the first call names the tree; null on later calls continues the same walk.
    first = nullptr;
    if (rc == RC_FINISHED) break;
    if (rc != 0) return rc;
    // Keeps only named entries that carry no server attributes yet.
    if (srv || !name || !*name) continue;
    std::string ll = name;
    // Path and name are simply joined further down, so the name must bring its own delimiter: "/a"
    // and "b" become "/a" and "/b", joined as "/a/b".
    if (ll[0] != d) ll.insert(ll.begin(), d);
    dirs.emplace_back(path.get(), ll);
  }
  for (const auto &[hl, ll] : dirs) {
    if (fmSetNames(spec.get(), hl.c_str(), ll.c_str()) != RC_OK) return RC_NO_MEMORY;
    int rc = restBuildDestSpec(req, hl.c_str(), ll.c_str(), dest, target.get(), tailOff);
    if (rc != 0) return rc;
    // Skips just this directory, unlike the upward walk in restAddParentDirs, because the
    // collected paths can lie in different branches.
    if (!restIncludeDir(req, dest, target.get(), hl.c_str(), ll.c_str())) continue;
    RestSpecPtr dir(fioCopySpec(target.get()));
    if (!dir) return RC_NO_MEMORY;
    const std::string full = std::string(str(dir->hl)) + str(dir->ll);
    if (fmSetNames(dir.get(), full.c_str(), "") != RC_OK) return RC_NO_MEMORY;
    if (targetDirExists(dir.get())) continue;
    rc = queryDirectory(ctx, req, spec.get(), dest);
    if (rc != 0) return rc;
  }
  return 0;
}

// The file space's own root object, when asked for: 0, or RC_NO_MEMORY. The
// root object is an extra: a server that does not answer for it stops nothing.
int restAddVolumeInfo(restObj *ctx, restRequest *req, const FileSpec *source, const FileSpec *dest) {
  RestSpecPtr src(fioCopySpec(source));
  RestSpecPtr dst(dest ? fioCopySpec(dest) : nullptr);
  // A null dst is a failure only if a destination was given; without one, null is the normal value
  // passed on.
  if (!src || (dest && !dst)) return RC_NO_MEMORY;
  const char delim[2] = {delimOf(source), '\0'};
  if (fmSetNames(src.get(), "", delim) != RC_OK) return RC_NO_MEMORY;
  fmSetNameSpace(src.get(), kNameSpaceVolInfo);
  if (dst) {
    if (fmSetNames(dst.get(), "", delim) != RC_OK) return RC_NO_MEMORY;
    fmSetNameSpace(dst.get(), kNameSpaceVolInfo);
  }
  // The request's own PRESERVEPATH setting is put aside for this one query and must be put back,
  // as the directory queries that follow build their target names with it.
  const int32_t saved = req->preservePath;
  req->preservePath = PP_NOBASE;
  if (sendQuery(ctx, req, src.get(), req->kind, CU_OBJ_DIR) == 0)
    restReadResponses(ctx, req, src.get(), dst.get(), nullptr, req->kind);
  req->preservePath = saved;
  return 0;
}

// Runs one query and reads its answer. Deletion takes the short loop below, with no target names,
// date test or replace rules; the other kinds go through restReadResponses.
int runQueryPass(restObj *ctx, restRequest *req, const FileSpec *source, const FileSpec *dest) {
  int rc = sendQuery(ctx, req, source, req->kind, static_cast<uint8_t>(ctx->objectTypeFilter));
  if (rc != 0) return rc;
  if (req->kind == REST_KIND_DELARCH) {
    auto hl = std::make_unique<char[]>(QR_NAME_SIZE);
    auto ll = std::make_unique<char[]>(QR_NAME_SIZE);
    for (;;) {
      int32_t fsID = source->fsID;
      FioAttrib attrib{};
      SrvAttrib srv{};
      rc = cuGetArchQryResp(ctx->session, &fsID, hl.get(), ll.get(), &attrib, &srv, nullptr);
      if (rc == RC_FINISHED) return 0;
      if (rc != 0) return rc;
      // The null target names make restListInsert use the stored names for both sides.
      rc = restListInsert(ctx, req, static_cast<uint32_t>(fsID), hl.get(), ll.get(), source->connection,
                          static_cast<uint8_t>(source->tsaType), static_cast<uint8_t>(source->nameSpace), source->fs,
                          nullptr, nullptr, &attrib, &srv);
      if (rc != 0) {
        // Draining the rest of the list after a failure; the failure is the result.
        static_cast<void>(cuWaitEndTxn(ctx->session));
        return rc;
      }
      req->found = 1;
    }
  }
  // The tree is handed over only if the request collects directories that way; otherwise
  // restAddParentDirs finds them later.
  return restReadResponses(ctx, req, source, dest, req->useDirTree ? ctx->dirTree : nullptr, req->kind);
}

} // namespace

// Prefers the comparison of the national language vector and falls back to strcasecmp where the
// vector or its function is not there.
int restNameICmp(const char *a, const char *b) {
  NlsStrVector *v = psStrVector();
  if (v && v->strICmp) return v->strICmp(a, b);
  return strcasecmp(a, b);
}

bool restSizeSupported(const FioAttrib *a) {
  // A size the server does not know: the low word all ones, the high word
  // zero or all ones too.
  constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
  // The unknown-size marks are accepted without asking fioIsFilesizeSupported, which would
  // otherwise judge them as real, huge sizes.
  const bool unknown = (a->size.hi == 0 && a->size.lo == kAllOnes) || (a->size.hi == kAllOnes && a->size.lo == kAllOnes);
  return unknown || fioIsFilesizeSupported(a);
}

// Decides mostly by comparing lengths, not text, so it relies on the received name lying on the
// source's own path. With source hl "/a/b" (4), a received "/a/b" plus "/c" has length 6 and lies
// below it, "/a" plus "/b" has 4 and is the source directory itself, and anything shorter lies
// above.
bool restIncludeDir(const restRequest *req, const FileSpec *dest, const FileSpec *target, const char *hl,
                    const char *ll) {
  if (target->nameSpace == kNameSpaceVolInfo) return true;
  const size_t received = std::strlen(hl) + std::strlen(ll);
  const size_t sourceHl = std::strlen(str(req->source->hl));
  const size_t targetLen = std::strlen(str(target->hl)) + std::strlen(str(target->ll));
  const size_t prefix = static_cast<size_t>(req->existingPrefixLength);
  if (!req->singleTarget) {
    // Without path preservation a destination gets no directories at all. Without a destination,
    // only those beyond the part that already exists locally are wanted.
    if (req->preservePath == PP_NONE) return !dest && targetLen > prefix;
    if (received > sourceHl) return true;
    if (req->preservePath == PP_COMPLETE) return true;
    // With an existing prefix "/a" (2), the directory "/a/b" (4) is wanted and "/a" is not.
    if (!dest) return targetLen > prefix;
    // The source directory itself is kept only under PP_SUBTREE, the mode that repeats its name
    // below the destination.
    return req->preservePath == PP_SUBTREE && received == sourceHl;
  }
  if (!dest || req->preservePath == PP_COMPLETE) return true;
  // With a single target and a destination, the only directory wanted is the one the request
  // names, compared here by its full text.
  return std::string(hl) + ll == std::string(str(req->source->hl)) + str(req->source->ll);
}

// Returns 1 if the whole directory path exists and 0 if only a part or nothing does, with length
// telling how much; RC_NO_MEMORY is the failure. For "/a/b/c" with only "/a" present it tries
// "/a/b", then "/a", and returns 0 with length 2.
int restExistingPrefix(const FileSpec *source, const FileSpec *destination, int32_t *length) {
  *length = 0;
  RestSpecPtr t(fioCopySpec(destination ? destination : source));
  // The low-level name is emptied so that the checks are made on the directory and not on a file
  // in it.
  if (!t || fmSetLl(t.get(), "") != RC_OK) return RC_NO_MEMORY;
  std::string hl = str(t->hl);
  const char d = delimOf(t.get());
  if (fioCheckAccess(t.get(), FIO_ACCESS_EXISTS) == 0) {
    *length = static_cast<int32_t>(hl.size());
    return 1;
  }
  while (!hl.empty()) {
    const char *at = psStrVector()->strRChr(hl.c_str(), static_cast<unsigned char>(d));
    const size_t cut = at ? static_cast<size_t>(at - hl.c_str()) : std::string::npos;
    // A leading delimiter or none at all leaves an empty name, which ends the search with length
    // 0.
    hl.resize(cut == std::string::npos ? 0 : cut);
    if (hl.empty()) break;
    if (fmSetHl(t.get(), hl.c_str()) != RC_OK) return RC_NO_MEMORY;
    if (fioCheckAccess(t.get(), FIO_ACCESS_EXISTS) == 0) {
      *length = static_cast<int32_t>(hl.size());
      return 0;
    }
  }
  return 0;
}

// Appends one entry, creating list, pool and name table on first use. Running out of memory frees
// the whole list, earlier entries included, so a caller must not go on with entries it added
// before.
int restListInsert(restObj *ctx, restRequest *req, uint32_t fsID, const char *hl, const char *ll,
                   int32_t connection, uint8_t tsaType, uint8_t nameSpace, const char *fs, const char *destHl,
                   const char *destLl, const FioAttrib *attrib, const SrvAttrib *srv) {
  if (ctx->busy) {
    // A caller that fills the list while a run goes over it (from one of
    // the run's callbacks) is stopped here in a debug build.
    VD_ASSERT(!ctx->busy);
    trPrintf(__FILE__, __LINE__, "restListInsert: the list is being processed\n");
    return RC_SYSTEM_ERROR;
  }
  if (!ctx->list) {
    ctx->entryPool = mempoolCreate(kEntryPoolKB);
    ctx->list = static_cast<restEntry **>(std::calloc(REST_LIST_STEP, sizeof(restEntry *)));
    ctx->nameTable = restNewNameTable();
    ctx->capacity = REST_LIST_STEP;
    ctx->count = 0;
    if (ctx->entryPool < 0 || !ctx->list || !ctx->nameTable) {
      ctx->busy = 0;
      static_cast<void>(restFreeList(ctx));  // not busy here: always freed
      return RC_NO_MEMORY;
    }
  }
  if (ctx->count == ctx->capacity) {
    // The result goes into its own variable: when realloc fails the old block is still valid and
    // restFreeList can release it.
    auto *grown = static_cast<restEntry **>(
        std::realloc(ctx->list, (static_cast<size_t>(ctx->capacity) + REST_LIST_STEP) * sizeof(restEntry *)));
    if (!grown) {
      static_cast<void>(restFreeList(ctx));  // not busy here: always freed
      return RC_NO_MEMORY;
    }
    ctx->list = grown;
    ctx->capacity += REST_LIST_STEP;
  }
  auto *e = static_cast<restEntry *>(mempoolAlloc(ctx->entryPool, sizeof(restEntry)));
  bool ok = e != nullptr;
  if (ok) {
    // Pool memory is cleared first, so fields not set below read as zero.
    std::memset(e, 0, sizeof *e);
    e->objectId = srv->objId;
    e->restoreOrder = srv->restOrder;
    e->attrib = *attrib;
    e->waitForMount = restVerbose(ctx->session) ? 0 : 1;
    e->active = srv->state == SRV_STATE_ACTIVE;
    e->fsID = fsID;
    // File space and high-level names repeat across many entries and are shared through the name
    // table; low-level names are copied one by one.
    e->fs = restInternName(ctx->nameTable, ctx->entryPool, str(fs));
    e->hl = restInternName(ctx->nameTable, ctx->entryPool, hl);
    e->ll = mempoolStrdup(ctx->entryPool, ll);
    e->connection = connection;
    e->tsaType = tsaType;
    e->nameSpace = nameSpace;
    e->hasDestination = req->destination != nullptr;
    // When source and target names agree, the entry points to the same strings twice. Names are
    // therefore never freed singly, only with the pool.
    const bool same = destHl && destLl && !std::strcmp(destHl, hl) && !std::strcmp(destLl, ll);
    if (!destHl || !destLl || same) {
      e->destHl = e->hl;
      e->destLl = e->ll;
    } else {
      e->destHl = restInternName(ctx->nameTable, ctx->entryPool, destHl);
      e->destLl = mempoolStrdup(ctx->entryPool, destLl);
    }
    // One check covers all the name allocations above, so a half-filled entry never reaches the
    // list.
    ok = e->fs && e->hl && e->ll && e->destHl && e->destLl;
  }
  if (!ok) {
    static_cast<void>(restFreeList(ctx));  // not busy here: always freed
    return RC_NO_MEMORY;
  }
  ctx->list[ctx->count++] = e;
  return 0;
}

void restEndRun(restObj *ctx) {
  // Only a run that set the flag ends one: a second end would free a list
  // that another run may have filled since.
  VD_ASSERT(ctx->busy);
  ctx->busy = 0;
  static_cast<void>(restFreeList(ctx));  // not busy now: always freed
}

int restFreeList(restObj *ctx) {
  // A list being processed is left untouched, and the caller learns it from the return code.
  if (ctx->busy) return RC_RESTORE_BUSY;
  std::free(ctx->list);
  ctx->list = nullptr;
  // The table goes before the pool, since the names it was used to share live in that pool.
  restFreeNameTable(ctx->nameTable);
  ctx->nameTable = nullptr;
  // A negative number means no pool, and resetting to -1 makes a repeated call harmless. A context
  // must also start out with a negative value here, as 0 counts as a pool.
  if (ctx->entryPool >= 0) mempoolDestroy(ctx->entryPool);
  ctx->entryPool = -1;
  ctx->count = ctx->capacity = 0;
  return 0;
}

int restQuery(restObj *ctx, restRequest *req) {
  RestSpecPtr source(fioCopySpec(req->source));
  RestSpecPtr dest(req->destination ? fioCopySpec(req->destination) : nullptr);
  if (!source || (req->destination && !dest)) return RC_NO_MEMORY;
  // The directory tree works without regard to case during the query; the guard object below
  // restores the former mode on every return path.
  const int savedCase = dtSetCaseMode(DT_CASE_INSENSITIVE);
  struct CaseBack {
    int mode;
    ~CaseBack() { dtSetCaseMode(mode); }
  } caseBack{savedCase};
  req->useDirTree = !req->wholeDirectory && !req->filesOnly && req->subdir;
  if (TR_FLAG(TF_GENERAL)) {
    trPrintf(__FILE__, __LINE__, "Issuing query for node:'%s' owner:'%s'\n\t", req->node, req->owner);
    trPrintf(__FILE__, __LINE__, "fsID: %lu\n\tfs:'%s' hl:'%s' ll:'%s'\n", static_cast<unsigned long>(source->fsID),
             str(source->fs), str(source->hl), str(source->ll));
  }
  int rc = runQueryPass(ctx, req, source.get(), dest.get());
  // No match in this pass is not the end: the pass over the lower levels may still find something.
  if (rc != 0 && rc != RC_ABORT_NO_MATCH) return rc;
  if (req->subdir && (req->kind != REST_KIND_DELARCH || !req->dirsOnly)) {
    const std::string hl = std::string(str(source->hl)) + delimOf(source.get()) + "*";
    RestSpecPtr below(fioCopySpec(source.get()));
    if (!below || fmSetHl(below.get(), hl.c_str()) != 0) return RC_NO_MEMORY;
    rc = runQueryPass(ctx, req, below.get(), dest.get());
    if (rc != 0 && rc != RC_ABORT_NO_MATCH) return rc;
  }
  // Deletion needs no surrounding directories, so it is finished here.
  if (req->kind == REST_KIND_DELARCH) return 0;
  // The folders that hold what matched come along with it; when nothing
  // matched there is nothing to hold, and nothing is restored.
  if (!req->found) return 0;
  // The root object is left out when the request takes a whole directory from the very top, where
  // the source's high-level name is empty.
  if (req->volInformation && !req->filesOnly && !(req->wholeDirectory && !*str(source->hl))) {
    rc = restAddVolumeInfo(ctx, req, source.get(), dest.get());
    if (rc != 0) return rc;
  }
  if (req->useDirTree) {
    // Adds the source's own directory, which the tree lacks if matches came only from below it. It
    // has to happen before restAddTreeDirs walks the tree.
    if (req->subdir && !req->filesOnly && *str(source->hl)) {
      // Only -1 (no memory) is a failure here.
      if (dtAddDir(ctx->dirTree, source->hl, nullptr, nullptr) < 0) return RC_NO_MEMORY;
    }
    rc = restAddTreeDirs(ctx, req, source.get(), dest.get());
  } else {
    // Without the tree, only the chain of directories above the source is looked at.
    rc = restAddParentDirs(ctx, req, source.get(), dest.get());
  }
  return rc == RC_ABORT_NO_MATCH ? 0 : rc;
}

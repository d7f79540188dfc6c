// Receiving and writing restored objects: the receive state of one
// transaction, the data verbs (plain or LZW expanded) handed to the file
// layer's object data stream (plain data after an object's first verb
// received straight into the stream's write buffer), and the three
// questions writing can raise
// (file exists, access denied, disk full). Every file is written under a
// temporary name in its target's directory and takes the target's name
// only when its data and attributes are complete, so a failed, skipped or
// corrupt object leaves what was there untouched and removes only its own
// temporary file, and a run killed in the middle of a file leaves no part
// of it under the file's name. A file whose target did not exist is made
// without any name where the host can, and linked to its target's name
// when complete (a killed run then leaves nothing of it); either way it
// takes the name without replacing anything: a file made there meanwhile
// is an existing target, handled as the restore's REPLACE rule says.

#include "drivetable.h"
#include "lzwexpander.h"
#include "lzwstream.h"
#include "pshooks.h"
#include "mempool.h"
#include "procopts.h"
#include "psstr.h"
#include "restint.h"
#include "trace.h"
#include "vdrc.h"
#include "winfile.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <csignal>
#include <cerrno>
#include <set>
#include <chrono>
#include <cstring>
#include <pthread.h>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>
#include <unistd.h>

namespace {

std::atomic<uint32_t> gTempCounter{0};

// The process id in the temporary names, read once per process (a forked
// child reads its own).
std::atomic<pid_t> gTempPid{0};

void forgetTempPid() { gTempPid.store(0); }

pid_t tempPid() {
  pid_t pid = gTempPid.load();
  if (pid != 0) return pid;
  static const int registered = ::pthread_atfork(nullptr, nullptr, forgetTempPid);
  (void)registered;
  pid = ::getpid();
  gTempPid.store(pid);
  return pid;
}

bool envNoDirAttrib(sessObj *s) {
  const OptionValues *o = s ? s->sessGetOptions(s) : nullptr;
  uint32_t flags = 0;
  return o && o->owner && optGetEnvFlags(o->owner, &flags) == 0 && (flags & ENV_WINNT);
}

// Whether a file can be made in the folder (its full name): a file of the
// temporary form is made there and removed again. RC_ACCESS_DENIED when the
// folder refuses it (read-only, immutable, on a drive that cannot be
// written); any other failure is not taken as a refusal: 0.
int folderTakesFiles(std::string folder, char delim) {
  if (folder.empty() || folder.back() != delim) folder += delim;
  const std::string name = folder + "~vldrst" + std::to_string(tempPid()) + "-" +
                           std::to_string(gTempCounter.fetch_add(1)) + ".tmp";
  HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT ? RC_ACCESS_DENIED : 0;
  }
  CloseHandle(h);
  DeleteFileA(name.c_str());
  return 0;
}

// The directory the object names, made whole, with its attributes when the
// environment asks for them at creation. Its times are put on it again at
// the end of the run (rcoreApplyDirAttribs), when nothing is written into
// it any more. A folder there already is the object's only when the run
// can write into it: one that takes no file is left as it is and the
// object is not restored (RC_ACCESS_DENIED).
int makeDirectory(FileSpec *target, const FioAttrib *attrib, bool setAttrib) {
  RestSpecPtr dir(fioCopySpec(target));
  if (!dir) return RC_NO_MEMORY;
  std::string full = std::string(dir->hl ? dir->hl : "") + (dir->ll ? dir->ll : "");
  // The file space's root (low-level name a lone delimiter) restored below a
  // destination folder is that folder itself: \out, never \out\ (which
  // the path maker finds existing once it made \out, and fails).
  const char delim = target->dirDelim ? target->dirDelim : '\\';
  if (full.size() > 1 && full.back() == delim) full.pop_back();
  if (fmSetHl(dir.get(), full.c_str()) != 0 || fmSetLl(dir.get(), "") != 0) return RC_NO_MEMORY;
  const char *name = fmGetFullName(dir.get());
  if (!name) return RC_NO_MEMORY;
  const DWORD there = GetFileAttributesA(name);
  if (there != INVALID_FILE_ATTRIBUTES && (there & FILE_ATTRIBUTE_DIRECTORY)) {
    const int refused = folderTakesFiles(name, delim);
    if (refused != 0) return refused;
  }
  const int rc = fioMkDirPath(dir.get(), nullptr);
  if (rc != 0) return rc;
  // The directory is made; attributes that cannot be set leave it as made.
  if (setAttrib) static_cast<void>(FIOChgAttrib(target, attrib));
  return 0;
}

// A name beside the target that no restore of this process uses twice.
FileSpec *tempSpecFor(const FileSpec *target) {
  FileSpec *t = fioCopySpec(target);
  if (!t) return nullptr;
  const char d = target->dirDelim ? target->dirDelim : '\\';
  // Made for every file: written in place, with no text put together.
  static constexpr char kPrefix[] = "~vldrst", kSuffix[] = ".tmp";
  char ll[64];
  char *at = ll, *const end = ll + sizeof ll - sizeof kSuffix;
  *at++ = d;
  at = std::copy(kPrefix, kPrefix + sizeof kPrefix - 1, at);
  at = std::to_chars(at, end, tempPid()).ptr;
  *at++ = '-';
  at = std::to_chars(at, end, gTempCounter.fetch_add(1)).ptr;
  std::copy(kSuffix, kSuffix + sizeof kSuffix, at);
  if (fmSetLl(t, ll) != 0) {
    fmDeleteFileSpec(t);
    return nullptr;
  }
  return t;
}

void dropTemp(RecvState *st);

// Opens the object's data exclusively under `name` (taken over by the
// state as its temp); unnamed: without a name where the host can, so that
// it takes the target's name at its close (rcoreCommit) and no one sees it
// before. On failure the name is let go, not removed: what is there belongs
// to someone else.
int openNewAs(FileSpec *name, RecvState *st, bool unnamed) {
  dropTemp(st);
  st->temp = name;
  if (!st->temp) return RC_NO_MEMORY;
  int rc = unnamed ? fioOpenUnnamed(st->temp, &st->attrib, &st->handle)
                   : fioOpenNew(st->temp, &st->attrib, &st->handle);
  if (rc == RC_CONTINUE) rc = 0;
  if (rc != 0) {
    fmDeleteFileSpec(st->temp);
    st->temp = nullptr;
  }
  return rc;
}

// Opens a fresh temporary name beside the target (unnamed: see openNewAs). The name is made to be
// new, so it is created exclusively rather than looked at first: a name
// that is taken after all (a file left by an earlier process with the same
// id) gives way to the next one.
int openTemp(const FileSpec *target, RecvState *st, bool unnamed) {
  constexpr int kTempTries = 8;
  int rc = RC_OBJ_EXISTS;
  for (int i = 0; i < kTempTries && rc == RC_OBJ_EXISTS; ++i) rc = openNewAs(tempSpecFor(target), st, unnamed);
  return rc;
}

void dropTemp(RecvState *st) {
  if (!st->temp) return;
  // Best-effort removal of a temporary copy that is given up.
  static_cast<void>(fioSetAttribNormal(st->temp));
  static_cast<void>(fioDelete(st->temp));
  fmDeleteFileSpec(st->temp);
  st->temp = nullptr;
}

int progress(restObj *ctx, RecvState *st, uint64_t bytes, int32_t mode) {
  if (!st->progressOn) return RC_CONTINUE;
  return restCallback(ctx, cgMsgWakeup, 0, U64ToNum64(bytes), st->elapsed, mode);
}

// A write of the object's data that failed: refused access asks the user,
// whose retry starts the object again in the mode the reply chose
// (RST_RETRY); else the failure.
int writeFailed(restObj *ctx, restRequest *req, RecvState *st, int rc) {
  if (rc == RC_ACCESS_DENIED) rc = rcoreAccessDenied(ctx, req, st);
  while (rc == RST_RETRY) {
    rcoreDiscard(st);
    rc = rcoreOpen(req, st);
    if (rc == 0) return RST_RETRY;
  }
  return rc;
}

// Writes bytes to the object, asking the user when access is refused.
int writeAll(restObj *ctx, restRequest *req, RecvState *st, const uint8_t *data, uint32_t length) {
  uint32_t done = 0;
  while (done < length) {
    uint32_t n = 0;
    int rc = st->handle ? fioWrite(st->handle, data + done, length - done, &n) : RC_BAD_STATE;
    if (rc != 0) rc = writeFailed(ctx, req, st, rc);
    if (rc != 0) return rc;
    if (n == 0) return FIO_RC_WRITE_ERROR;
    done += n;
  }
  st->written += length;
  return 0;
}

// Reads what is left of the current verb's body into the verb buffer, where
// a verb received whole has it.
int takeBody(restObj *ctx, RecvState *st) {
  const uint32_t n = st->bodyLeft;
  if (n == 0) return 0;
  st->bodyLeft = 0;
  const int rc = sessRecvVerbRest(ctx->session, st->verb + st->verbLength - n, n);
  rcoreStamp(&st->recvEnd);
  if (rc != 0) st->recvFailed = 1;
  return rc;
}

// Whether the object takes the data of the verb as it comes, plain: it is
// open, past its first verb, not expanded, and not given up.
bool takesPlainData(const RecvState *st) {
  return st->accepting && st->handle && !st->newObject && !st->compressed && !st->flushOnly;
}

// The body of a data verb of plain data, received where the file layer
// writes from (fioWriteRoom): a byte that arrives is written with no copy
// in between. What the room does not take (a block header, another block,
// what follows the file's data) is read into the verb buffer and written
// from there. A write that fails leaves the rest of the verb read.
int receiveAndWrite(restObj *ctx, restRequest *req, RecvState *st) {
  while (st->bodyLeft > 0) {
    uint8_t *at = nullptr;
    const uint32_t room = st->handle ? fioWriteRoom(st->handle, &at) : 0;
    if (room == 0) {
      const uint32_t n = st->bodyLeft;
      const int rc = takeBody(ctx, st);
      return rc != 0 ? rc : writeAll(ctx, req, st, st->verb + st->verbLength - n, n);
    }
    const uint32_t n = std::min(room, st->bodyLeft);
    int rc = sessRecvVerbRest(ctx->session, at, n);
    if (rc != 0) {
      st->bodyLeft = 0;
      st->recvFailed = 1;
      return rc;
    }
    st->bodyLeft -= n;
    rc = fioWriteLanded(st->handle, n);
    if (rc != 0) {
      const int taken = takeBody(ctx, st);
      if (taken != 0) return taken;
      rc = writeFailed(ctx, req, st, rc);
      return rc != 0 ? rc : FIO_RC_WRITE_ERROR;
    }
    st->written += n;
  }
  return 0;
}

int expandAndWrite(restObj *ctx, restRequest *req, RecvState *st, const uint8_t *in, uint32_t inLen) {
  LzwExpander *x = ctx->expander;
  for (;;) {
    uint32_t outLen = 0;
    int status = 0;
    int rc = lzwExpandData(x, in, inLen, ctx->recvBuffer, ctx->recvBufferSize, &outLen, &status);
    st->expanderState = status;
    if (rc != 0) return rc;
    if (status != LZW_EXP_OUTPUT_READY) return 0;
    st->expandedLength = outLen;
    const int reply = progress(ctx, st, outLen, REST_WAKEUP_EXPANDED);
    if (reply == RC_SKIP_OBJECT) return RST_SKIP_OBJECT;
    if (reply != RC_CONTINUE) return reply;
    rc = writeAll(ctx, req, st, ctx->recvBuffer, outLen);
    if (rc != 0) return rc;
  }
}

// Opens the target of a new object, with the user's decisions.
int openNewObject(restObj *ctx, restRequest *req, RecvState *st) {
  int rc;
  do {
    if (st->progressOn) {
      const int reply = restCallback(ctx, cgMsgRestoring, 0);
      if (reply != RC_CONTINUE) return reply;
    }
    rc = rcoreOpen(req, st);
    // A folder is merged with what is there, never replaced: one that
    // cannot be written is reported failed without a question.
    const bool folderRefused = rc == RC_ACCESS_DENIED && restIsDir(&st->attrib);
    if (!folderRefused && (rc == RC_ACCESS_DENIED || rc == RC_ACCESS_DENIED_OTHER || rc == RC_DRIVE_LOCKED)) {
      rc = rcoreAccessDenied(ctx, req, st);
    } else if (rc == RC_DISK_FULL) {
      rc = rcoreDiskFull(ctx, req, st);
    } else if (rc == RC_NET_NAME_NOT_FOUND) {
      const int reply = restCallback(ctx, cgMsgRestFailed, rc);
      if (reply != RC_CONTINUE) return reply;
    } else if (rc == FIO_RC_MKDIR_REFUSED || rc == FIO_RC_NOT_A_DIRECTORY || rc == RC_FOLDER_IN_PLACE ||
               rc == RC_TWIN_RESTORED || folderRefused) {
      const int reply = restCallback(ctx, cgMsgRestFailed, rc);
      // Reported and given up: a group that goes on object by object after
      // this must not ask for it, and report it, a second time. A folder
      // that cannot be made where a file of its name is, or a file whose
      // name a folder or a twin written by this run holds, fails alone:
      // the run goes on with the objects after it.
      if (st->current) st->current->done = 1;
      rc = reply == RC_CONTINUE ? RC_ACCESS_DENIED : reply;
    } else if (rc == FIO_RC_PATH_TOO_LONG || rc == RC_BAD_COMPONENT) {
      // A target the client cannot name (a path past the length it takes, a
      // part of the path that cannot be a name): the callers give such an
      // object up without a word, so it is reported here, under its own
      // name and reason, and the run counts it failed.
      const int reply = restCallback(ctx, cgMsgRestFailed, rc);
      if (st->current) st->current->done = 1;
      if (reply != RC_CONTINUE) return reply;
    }
  } while (rc == RST_RETRY);
  rcoreResetReplace(req);
  return rc;
}

} // namespace

void rcoreStamp(VdClockStamp *stamp) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  // Whole days are dropped: the difference of two stamps adds one back
  // when the later one wrapped.
  const auto inDay = static_cast<uint64_t>(micros) % (86400ull * 1000000ull);
  stamp->seconds = static_cast<uint32_t>(inDay / 1000000);
  stamp->microseconds = static_cast<uint32_t>(inDay % 1000000);
}

void rcoreInitState(restObj *ctx, restRequest *req, RecvState *st) {
  std::memset(st, 0, sizeof *st);
  st->restart = req->restart;
  st->progressOn = 1;
  st->verb = ctx->session->sessGetVerbBuffer(ctx->session);
  st->req = req;
  ctx->status->replaceMode = req->replaceOption;
  ctx->status->session = ctx->session;
  st->ctx = ctx;
}

// The folders whose attributes wait for the end of the run. Their names are
// kept in one pool: a pool per folder would use up the process's pool table
// (a few hundred entries) on a tree of more folders than that.
struct RestPendingDirs {
  int pool = MEMPOOL_INVALID;
  std::vector<std::pair<FileSpec *, FioAttrib>> dirs;
  std::set<std::string> swept;  // folders already cleared of leftovers this run
  std::string lastSwept;        // the one of them the last object went to
  // What this run wrote (folders made, files renamed into place), by full
  // name, found without regard to case: a later object of the run whose
  // name only differs in case is not written over it. Names are hashed and
  // compared in their compare form (psFoldText), folded into a buffer kept
  // for the next name: a look-up folds the name once instead of comparing
  // it without regard to case at every step of a tree's descent.
  struct Folded {
    std::string buffer;
    std::string_view of(const std::string &name) {
      buffer.assign(name);
      psFoldText(buffer.data(), buffer.size());
      return buffer;
    }
  };
  struct FoldHash {
    size_t operator()(const std::string &name) const {
      thread_local Folded folded;
      return std::hash<std::string_view>()(folded.of(name));
    }
  };
  struct FoldEqual {
    bool operator()(const std::string &a, const std::string &b) const {
      if (a.size() != b.size()) return false;  // the compare form keeps the length
      if (a == b) return true;
      thread_local Folded left, right;
      return left.of(a) == right.of(b);
    }
  };
  std::unordered_set<std::string, FoldHash, FoldEqual> made;
  ~RestPendingDirs() {
    if (pool != MEMPOOL_INVALID) mempoolDestroy(pool);
  }
};

namespace {

// The process id in a temporary name of this engine ("~vldrstPID-N.tmp"),
// or 0 when the name is not one.
pid_t tempNameOwner(const char *name) {
  static constexpr char kPrefix[] = "~vldrst";
  if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0) return 0;
  const char *p = name + sizeof kPrefix - 1;
  char *end = nullptr;
  const long pid = std::strtol(p, &end, 10);
  if (end == p || *end != '-' || pid <= 0) return 0;
  p = end + 1;
  std::strtoul(p, &end, 10);
  if (end == p || std::strcmp(end, ".tmp") != 0) return 0;
  return static_cast<pid_t>(pid);
}

// A process that no longer exists (one that exists but is not ours to
// signal still counts as alive).
bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Removes the temporary files a killed restore left in the target's folder:
// names of this engine's form whose process is gone. Once per folder and run.
void sweepLeftovers(restObj *ctx, FileSpec *target) {
  if (!ctx) return;
  if (!ctx->pendingDirs) ctx->pendingDirs = new (std::nothrow) RestPendingDirs;
  if (!ctx->pendingDirs) return;
  const char *full = fmGetFullName(target);
  if (!full) return;
  const char delim = target->dirDelim ? target->dirDelim : '\\';
  const char *at = psStrVector()->strRChr(full, static_cast<unsigned char>(delim));
  if (!at) return;
  // Objects come folder by folder: the folder of the one before is known
  // without a copy of the name.
  RestPendingDirs *p = ctx->pendingDirs;
  const size_t length = static_cast<size_t>(at - full) + 1;
  if (p->lastSwept.size() == length && std::memcmp(p->lastSwept.data(), full, length) == 0) return;
  p->lastSwept.assign(full, length);
  const std::string &folder = p->lastSwept;
  if (!p->swept.insert(folder).second) return;
  WIN32_FIND_DATAA found{};
  HANDLE h = FindFirstFileA((folder + "~vldrst*.tmp").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return;
  std::vector<std::string> gone;
  do {
    const pid_t pid = tempNameOwner(found.cFileName);
    if (pid != 0 && pid != tempPid() && !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && processGone(pid))
      gone.push_back(folder + found.cFileName);
  } while (FindNextFileA(h, &found));
  FindClose(h);
  for (const std::string &name : gone) {
    if (TR_FLAG(TF_GENERAL)) trPrintf(__FILE__, __LINE__, "Removing '%s', left by a restore that ended\n", name.c_str());
    DeleteFileA(name.c_str());
  }
}

RestPendingDirs *pendingOf(restObj *ctx) {
  if (ctx && !ctx->pendingDirs) ctx->pendingDirs = new (std::nothrow) RestPendingDirs;
  return ctx ? ctx->pendingDirs : nullptr;
}

// Remembers an object this run wrote (see RestPendingDirs::made).
void noteMade(restObj *ctx, FileSpec *target) {
  RestPendingDirs *p = pendingOf(ctx);
  const char *full = target ? fmGetFullName(target) : nullptr;
  if (!p || !full) return;
  try {
    p->made.insert(full);
  } catch (const std::bad_alloc &) {
    // Not remembered: a twin of it met later is asked about as before.
  }
}

} // namespace

int rcoreTargetConflict(restObj *ctx, FileSpec *target) {
  const char *full = fmGetFullName(target);
  if (!full) return 0;
  if (ctx && ctx->pendingDirs) {
    const auto &made = ctx->pendingDirs->made;
    const auto it = made.find(full);
    if (it != made.end() && *it != full) return RC_TWIN_RESTORED;
  }
  FioAttrib there{};
  if (fioGetAttrib(target, &there) == 0 && (fioAttribWinAttrs(&there) & FILE_ATTRIBUTE_DIRECTORY))
    return RC_FOLDER_IN_PLACE;
  return 0;
}

void rcoreDeferDirAttrib(restObj *ctx, const FileSpec *target, const FioAttrib *attrib) {
  if (!ctx) return;
  if (!ctx->pendingDirs) ctx->pendingDirs = new (std::nothrow) RestPendingDirs;
  if (!ctx->pendingDirs) return;
  RestPendingDirs *p = ctx->pendingDirs;
  if (p->pool == MEMPOOL_INVALID) p->pool = mempoolCreate(4);
  FileSpec *copy = fmCopyFileSpecToPool(p->pool, target);
  if (copy) p->dirs.emplace_back(copy, *attrib);
}

void rcoreApplyDirAttribs(restObj *ctx) {
  if (!ctx || !ctx->pendingDirs) return;
  auto &dirs = ctx->pendingDirs->dirs;
  // A folder is made before what it holds: the reverse order sets the
  // deepest first, though setting times never changes a parent's.
  // The folders and their contents are restored; attributes that cannot be
  // set leave a folder as it was made.
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) static_cast<void>(FIOChgAttrib(it->first, &it->second));
  dirs.clear();
}

void rcoreFreeDirAttribs(restObj *ctx) {
  if (!ctx) return;
  delete ctx->pendingDirs;
  ctx->pendingDirs = nullptr;
}

void rcoreResetReplace(restRequest *req) {
  req->replaceMode = req->replaceOption == REPL_ALL ? RMODE_REPLACE
                     : req->replaceOption == REPL_FORCE ? RMODE_FORCE
                                                        : RMODE_ASK;
}

bool rcoreTargetExists(FileSpec *target) {
  const char *full = fmGetFullName(target);
  // Asked for every file: the name is copied into a buffer kept for the next.
  thread_local std::string name;
  if (full && platListedFree(name.assign(full))) return false;
  return fioCheckAccess(target, FIO_ACCESS_EXISTS) == 0;
}

int rcoreOpen(restRequest *req, RecvState *st) {
  FileSpec *target = st->destination;
  if (!target) return RC_BAD_STATE;
  if (restIsDir(&st->attrib)) {
    const int rc = makeDirectory(target, &st->attrib, !envNoDirAttrib(st->ctx ? st->ctx->session : nullptr));
    if (rc != 0) return rc;
    noteMade(st->ctx, target);
    rcoreDeferDirAttrib(st->ctx, target, &st->attrib);
    const int open = fioOpen(target, &st->attrib, FIO_OPEN_REPLACE, &st->handle);
    return open == RC_CONTINUE ? 0 : open;
  }
  sweepLeftovers(st->ctx, target);
  // The processing's answer serves the first open of the object only: a
  // retry of the open looks again.
  const bool exists = st->targetKnown ? st->targetSeen != 0 : rcoreTargetExists(target);
  st->targetKnown = 0;
  if (!exists) {
    // Written under a temporary name all the same: the name is taken, never
    // replaced, when the file is complete (rcoreCommit).
    st->targetExisted = 0;
    return openTemp(target, st, true);
  }
  const int conflict = rcoreTargetConflict(st->ctx, target);
  if (conflict != 0) return conflict;
  if (req->replaceMode == RMODE_REPLACE) {
    if (fioCheckAccess(target, FIO_ACCESS_WRITE) == RC_ACCESS_DENIED) return RC_ACCESS_DENIED;
  } else if (req->replaceMode == RMODE_FORCE) {
    // The old object may be read-only: it must be replaceable by the rename.
    if (fioCheckAccess(target, FIO_ACCESS_WRITE) == RC_ACCESS_DENIED && fioSetAttribNormal(target) != 0)
      return RC_ACCESS_DENIED;
  } else {
    return RC_OBJ_EXISTS;
  }
  st->targetExisted = 1;
  return openTemp(target, st, false);
}

int rcoreClose(RecvState *st) {
  const int rc = st->handle ? fioClose(st->handle) : 0;
  st->handle = nullptr;
  return rc;
}

namespace {
// Flushes a closed file's data to the disk. Read access is enough: the
// restored attributes may already have made the file read-only.
bool syncFile(const std::string &name) {
  HANDLE h = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const BOOL flushed = FlushFileBuffers(h);
  const DWORD error = GetLastError();
  CloseHandle(h);
  if (!flushed) SetLastError(error);
  return flushed != FALSE;
}

// A file of the target's name was made while a new file's data was
// written: it is an existing target. 0 when the REPLACE rule (or the
// user's answer) replaces it; RC_SKIP_OBJECT when it is skipped (the answer
// was reported), RC_ABORT_BY_USER, RC_ACCESS_DENIED, or RC_OBJ_EXISTS when
// there is no run to ask.
int targetMadeMeanwhile(RecvState *st) {
  restRequest *req = st->req;
  if (!req) return RC_OBJ_EXISTS;
  if (req->replaceMode != RMODE_REPLACE && req->replaceMode != RMODE_FORCE) {
    if (!st->ctx) return RC_OBJ_EXISTS;
    const int rc = rcoreFileExists(st->ctx, req, st);
    if (rc != 0) return rc;
  }
  const uint8_t mode = req->replaceMode;
  rcoreResetReplace(req);
  FileSpec *target = st->destination;
  if (fioCheckAccess(target, FIO_ACCESS_WRITE) != RC_ACCESS_DENIED) return 0;
  return mode == RMODE_FORCE && fioSetAttribNormal(target) == 0 ? 0 : RC_ACCESS_DENIED;
}
} // namespace

namespace {
int commitTarget(RecvState *st);
}

int rcoreCommit(RecvState *st) {
  const int rc = commitTarget(st);
  if (rc == 0) noteMade(st->ctx, st->destination);
  return rc;
}

namespace {
int commitTarget(RecvState *st) {
  FioHandle *h = st->handle;
  st->handle = nullptr;
  if (h && !fioStreamWhole(h)) {
    // Less data came than the object holds: the server's copy is damaged
    // or missing. Nothing takes the target's name.
    trPrintf(__FILE__, __LINE__, "rcoreCommit: the data of '%s' ended short of its size\n",
             st->destination ? fmGetFullName(st->destination) : "");
    static_cast<void>(fioClose(h));  // given up: what the close answers changes nothing
    dropTemp(st);
    return RC_DATA_UNAVAILABLE;
  }
  // The target's name lies in the destination spec, which nothing below
  // changes: it is copied only for the ways that go on past the close.
  const char *to = st->temp ? fmGetFullName(st->destination) : nullptr;
  // A new file made without a name takes its target's name at the close,
  // complete, if no object has that name; else it is left under its
  // temporary name and goes on from there.
  int took = 0;
  if (h && to && !st->targetExisted) fioNameOnClose(h, to, &took);
  const int closed = h ? fioClose(h) : 0;
  if (!st->temp) return closed;
  if (took) {
    fmDeleteFileSpec(st->temp);
    st->temp = nullptr;
    return closed;
  }
  const std::string toName = to ? to : "";
  if (closed != 0) {
    dropTemp(st);
    return closed;
  }
  const char *from = fmGetFullName(st->temp);
  if (!from || !to) {
    dropTemp(st);
    return RC_NO_MEMORY;
  }
  const std::string fromName = from;
  if (!st->targetExisted) {
    // A new file takes a free name only. It is not synced first: the name
    // holds the whole file or nothing after the process ends at any point
    // (a killed run leaves its temporary file, removed by a later restore);
    // only a crash of the system could leave it short, and then nothing
    // that was there is lost. The name is taken as spelled: one made
    // meanwhile under another spelling is not looked for again and stays
    // as it is, beside the restored file.
    if (platMoveToFreeName(fromName.c_str(), toName.c_str())) {
      fmDeleteFileSpec(st->temp);
      st->temp = nullptr;
      return 0;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
      trPrintf(__FILE__, __LINE__, "rcoreCommit: '%s' could not take the name '%s' (%lu)\n", fromName.c_str(),
               toName.c_str(), static_cast<unsigned long>(error));
      dropTemp(st);
      return RC_TEMP_NOT_RENAMED;
    }
    const int rc = targetMadeMeanwhile(st);
    if (rc != 0) {
      dropTemp(st);
      return rc;
    }
    st->targetExisted = 1;
  }
  // A file that replaces an existing one is on the disk before it takes its
  // name: a crash after the rename must not leave the user an empty or
  // partial file where a good one was.
  if (!syncFile(fromName)) {
    trPrintf(__FILE__, __LINE__, "rcoreCommit: '%s' could not be synced (%lu)\n", fromName.c_str(),
             static_cast<unsigned long>(GetLastError()));
    dropTemp(st);
    return RC_TEMP_NOT_RENAMED;
  }
  if (!MoveFileExA(fromName.c_str(), toName.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    trPrintf(__FILE__, __LINE__, "rcoreCommit: '%s' could not take the name '%s' (%lu)\n", fromName.c_str(),
             toName.c_str(), static_cast<unsigned long>(GetLastError()));
    dropTemp(st);
    return RC_TEMP_NOT_RENAMED;
  }
  fmDeleteFileSpec(st->temp);
  st->temp = nullptr;
  return 0;
}
} // namespace

int rcoreDataMissing(restObj *ctx) { return restCallback(ctx, cgMsgDataUnavailable, RC_DATA_UNAVAILABLE); }

void rcoreDiscard(RecvState *st) {
  // Discarding: what the close answers changes nothing.
  static_cast<void>(rcoreClose(st));
  dropTemp(st);
}

int rcoreEmptyObject(restObj *ctx, restRequest *req, RecvState *st) {
  if (st->progressOn == 1) {
    const int reply = restCallback(ctx, cgMsgRestoring, 0);
    if (reply != RC_CONTINUE) return reply;
  }
  if (restIsDir(&st->attrib)) {
    const int rc = makeDirectory(st->destination, &st->attrib, !envNoDirAttrib(ctx->session));
    if (rc != 0) return rc;
    rcoreDeferDirAttrib(ctx, st->destination, &st->attrib);
    return RC_CONTINUE;
  } else {
    int rc;
    do {
      rc = rcoreOpen(req, st);
      if (rc == RC_ACCESS_DENIED && st->progressOn) rc = rcoreAccessDenied(ctx, req, st);
    } while (rc == RST_RETRY);
    if (rc != 0) return rc;
    // An empty object whose data cannot be created is not restored.
    if (st->handle && (rc = fioCreateFileData(st->handle)) != 0) {
      rcoreDiscard(st);
      return rc;
    }
    rc = rcoreCommit(st);
    if (rc != 0) return rc;
  }
  // The data is restored; attributes that cannot be set leave the object's own.
  static_cast<void>(FIOChgAttrib(st->destination, &st->attrib));
  return RC_CONTINUE;
}

int rcoreAccessDenied(restObj *ctx, restRequest *req, RecvState *st) {
  ctx->status->destination = st->destination;
  const int reply = restCallback(ctx, cgMsgAccessDenied, RC_ACCESS_DENIED);
  switch (reply) {
  case RC_CONTINUE:
  case RST_SKIP_OBJECT:
    st->accepting = 0;
    st->objectFailed = 1;
    return RC_SKIP_OBJECT;
  case RST_RETRY:
    req->replaceMode = RMODE_FORCE;
    return RST_RETRY;
  case RST_ALL:
    req->replaceOption = REPL_FORCE;
    req->replaceMode = RMODE_FORCE;
    return RST_RETRY;
  case RST_SKIP_ALL:
    ctx->status->skipAllDenied = 1;
    req->replaceMode = RMODE_ASK;
    st->accepting = 0;
    return RC_SKIP_OBJECT;
  default:
    st->accepting = 0;
    return reply;
  }
}

int rcoreDiskFull(restObj *ctx, restRequest *req, RecvState *st) {
  (void)req;
  if (!st->progressOn) return RC_DISK_FULL;
  const int reply = restCallback(ctx, cgMsgDiskFull, RC_DISK_FULL);
  switch (reply) {
  case RC_ABORT_BY_USER:
    st->accepting = 0;
    return RC_ABORT_BY_USER;
  case RC_DISK_FULL:
  case RST_RETRY: return reply;
  case RST_SKIP_ALL:
    // Every later object the full disk refuses is skipped without a question.
    ctx->status->skipAllDiskFull = 1;
    [[fallthrough]];
  case RST_SKIP_OBJECT:
    rcoreDiscard(st);
    st->accepting = 0;
    return RC_SKIP_OBJECT;
  default:
    st->accepting = 0;
    return RST_SKIP_OBJECT;
  }
}

int rcoreFileExists(restObj *ctx, restRequest *req, RecvState *st) {
  ctx->status->destination = st->destination;
  const int reply = restCallback(ctx, cgMsgFileExists, RC_OBJ_EXISTS);
  switch (reply) {
  case RST_REPLACE:
    req->replaceMode = RMODE_REPLACE;
    st->accepting = 1;
    return 0;
  case RST_ALL:
    st->accepting = 1;
    req->replaceMode = RMODE_REPLACE;
    req->replaceOption = REPL_ALL;
    ctx->status->replaceMode = REPL_ALL;
    return 0;
  case RST_SKIP_ALL:
    req->replaceMode = RMODE_ASK;
    req->replaceOption = REPL_NEVER;
    ctx->status->replaceMode = 0;
    st->skipped = 1;
    st->accepting = 0;
    return RC_SKIP_OBJECT;
  case RST_SKIP:
    st->skipped = 1;
    st->accepting = 0;
    return RC_SKIP_OBJECT;
  case RC_ABORT_BY_USER:
    st->accepting = 0;
    return RC_ABORT_BY_USER;
  default:
    st->accepting = 0;
    return RC_SKIP_OBJECT;
  }
}

int rcoreRecvVerb(restObj *ctx, RecvState *st) {
  sessObj *s = ctx->session;
  rcoreStamp(&st->recvStart);
  st->bodyLeft = 0;
  st->recvFailed = 0;
  int rc = sessRecvVerbHead(s, st->verb, sessVerbBufferSize(s));
  rcoreStamp(&st->recvEnd);
  if (rc != 0) return rc;
  st->verbCode = sessVerbCode(st->verb);
  st->verbLength = sessVerbLength(st->verb);
  st->extended = st->verb[vhdr::kCode] == kVerbExtended;
  st->headerSize = st->extended ? kVerbHeaderExtSize : kVerbHeaderSize;
  st->bodyLeft = st->verbLength - st->headerSize;
  // The plain data of an object being written is received where the file
  // layer writes from (rcoreDataVerb); every other verb whole, here.
  if ((st->verbCode == VB_Data || st->verbCode == VB_ExtendedData) && takesPlainData(st)) return 0;
  rc = takeBody(ctx, st);
  st->recvFailed = 0;
  return rc;
}

int rcoreDataIn(restObj *ctx, restRequest *req, RecvState *st) {
  if (!st->accepting) {
    const int rc = takeBody(ctx, st);
    psYield(0);
    return rc;
  }
  int rc = rcoreDataVerb(ctx, req, st);
  // However the verb ended, the rest of it is read: the next verb follows.
  const int taken = takeBody(ctx, st);
  if (taken != 0) rc = taken;
  return rc == RC_FINISHED ? 0 : rc;
}

int rcoreDataVerb(restObj *ctx, restRequest *req, RecvState *st) {
  // A body left unread by rcoreRecvVerb goes straight to the file when the
  // object takes its plain data now; else it is read into the verb buffer.
  const bool direct = st->bodyLeft > 0 && takesPlainData(st);
  if (!direct) {
    const int rc = takeBody(ctx, st);
    if (rc != 0) return rc;
  }
  st->data = st->verb + st->headerSize;
  const uint32_t payload = st->verbLength > st->headerSize ? st->verbLength - st->headerSize : 0;
  if (st->newObject) {
    st->objectFailed = 1;
    st->accepting = 0;
    int reply = restCallback(ctx, cgMsgWakeup, 0);
    if (reply != RC_CONTINUE) return reply;
    int rc = openNewObject(ctx, req, st);
    if (rc == RST_SKIP_OBJECT) {
      st->skipped = 1;
      return RST_SKIP_OBJECT;
    }
    if (rc != 0) return rc;
    st->objectFailed = 0;
    st->accepting = 1;
    st->firstData = 1;
    st->compressed = payload > 0 && st->data[0] != 0;
    if (st->compressed) {
      rc = lzwInitExpander(ctx->expander, kLzwMaxWidth);
      if (rc != 0 && rc != RC_CONTINUE) return rc;
    }
    st->flushOnly = 0;
    st->newObject = 0;
  }
  // A data verb's transfer time is its receive plus the write of the data
  // before it: the data moves from the network to the disk, and a receive
  // alone finds the data already waiting while the disk is the slower.
  st->elapsed = vdTimerDiffUsec(&st->recvEnd, &st->recvStart) + st->writeMicros;
  st->writeMicros = 0;
  VdClockStamp writeStart;
  rcoreStamp(&writeStart);
  int rc = 0;
  if (!st->flushOnly) {
    const int reply = progress(ctx, st, st->verbLength, st->compressed ? REST_WAKEUP_COMPRESSED : REST_WAKEUP_PLAIN);
    if (reply != RC_CONTINUE) return reply;
  }
  const uint32_t skip = st->flushOnly ? 0 : (st->firstData && payload > 0 ? 1 : 0);
  const uint8_t *in = st->flushOnly ? nullptr : st->data + skip;
  const uint32_t inLen = st->flushOnly ? 0 : payload - skip;
  if (direct) {
    rc = receiveAndWrite(ctx, req, st);
  } else if (!st->compressed) {
    rc = inLen ? writeAll(ctx, req, st, in, inLen) : 0;
  } else if (inLen > 0 || st->flushOnly) {
    // An empty block would tell the expander that the data ended: a first
    // verb that carries only the marker byte expands nothing yet.
    rc = expandAndWrite(ctx, req, st, in, inLen);
    if (rc != 0 && rc != RC_FINISHED) {
      if (rc == RST_SKIP_OBJECT || rc == RC_SKIP_OBJECT) {
        rcoreDiscard(st);
        st->accepting = 0;
        return RC_SKIP_OBJECT;
      }
      if (rc == RC_BAD_STREAM) {
        if (TR_FLAG(TF_GENERAL) || TR_FLAG(TF_COMPRESS)) trPrintf(__FILE__, __LINE__, "rcoreDataVerb: corrupt compressed data\n");
        st->compressed = 0;
      } else if (rc == RC_STREAM_TOO_WIDE && (TR_FLAG(TF_GENERAL) || TR_FLAG(TF_COMPRESS))) {
        trPrintf(__FILE__, __LINE__, "rcoreDataVerb: compressed data wider than taken\n");
      }
      st->accepting = 0;
    }
  }
  VdClockStamp writeEnd;
  rcoreStamp(&writeEnd);
  st->writeMicros += vdTimerDiffUsec(&writeEnd, &writeStart);
  st->firstData = 0;
  if (rc == RC_FINISHED || rc == 0) return 0;
  trPrintf(__FILE__, __LINE__, "rcoreDataVerb: object ends with %d\n", rc);
  if (st->recvFailed) {
    // The connection failed in the verb: the object is given up as when a
    // verb cannot be received at all, and the failure ends the receive.
    st->accepting = 0;
    rcoreDiscard(st);
    return rc;
  }
  if (rc == RST_SKIP_OBJECT || rc == RC_SKIP_OBJECT) {
    rcoreDiscard(st);
    st->accepting = 0;
    return rc;
  }
  if (rc == RC_DISK_FULL) return rcoreDiskFull(ctx, req, st);
  if (rc == RST_RETRY) return rc;
  st->accepting = 0;
  st->objectFailed = 1;
  rcoreDiscard(st);
  // A stop the user chose (at a question about this object, which was its
  // report, or at its progress): the run ends with the stop, as it does when
  // the stop comes before the data.
  if (rc == RC_ABORT_BY_USER) return rc;
  const int reply = restCallback(ctx, cgMsgRestFailed, rc);
  return reply == RC_CONTINUE ? rc : reply;
}

int rcoreReconnectCallback(sessObj *s, int phase, void *user, char *text, uint32_t value) {
  (void)s;
  auto *ctx = static_cast<restObj *>(user);
  ctx->status->reconnectValue = value;
  std::snprintf(ctx->status->reconnectText, sizeof ctx->status->reconnectText, "%s", text ? text : "");
  // A progress report of the reconnection; the reconnection goes on.
  static_cast<void>(restCallback(ctx, cgMsgReconnect1 + phase - 1, 0));
  return RC_CONTINUE;
}

// The backup driver and its walks: the incremental merge of each local
// directory with the server's active inventory, the by-date rule, and the
// selective and archive rules that send what is selected whatever the
// server holds.

#include "incr.h"

#include "corrtabs.h"
#include "cubackup.h"
#include "cucommon.h"
#include "cutxn.h"
#include "fileio.h"
#include "highlev.h"
#include "matchx.h"
#include "mempool.h"
#include "ntreg.h"
#include "ntutil.h"
#include "numutils.h"
#include "psparse.h"
#include "psplatinfo.h"
#include "psevtlog.h"
#include "psstr.h"
#include "reg95.h"
#include "pshooks.h"
#include "sesscntl.h"
#include "vdmsgnum.h"
#include "vdparse.h"
#include "trace.h"
#include "vdrc.h"
#include "veqnls.h"
#include "veqpsqry.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// The longest folder path a backup takes: the one the restore makes again.
constexpr size_t kPathLimit = FIO_MKDIR_PATH_MAX;

// The root object of a directory-services file space.
constexpr const char *kSchemaName = ".Schema";
constexpr int32_t kSchemaNameSpace = FM_NS_SCHEMA;
// What FillDirTree loads into the tree.
constexpr int kFillFiles = 1;
constexpr int kFillDirs = 2;
// The server is pinged after this many inspected objects; a timer tick goes
// to the front end after every this many query responses.
constexpr uint32_t kPingAfterObjects = 500;
constexpr uint32_t kTickEveryResponses = 100;

enum MergeMode { MERGE_INCR = 0, MERGE_BYDATE = 1, MERGE_SELECT = 2 };

// What incrCompareEntry tells the merge to take next: the server's next
// entry (the server's one was gone locally), both lists' next entries (a
// pair was decided) or the local list's next entry (the local one is new).
enum Advance { ADVANCE_SERVER = 0, ADVANCE_BOTH = 1, ADVANCE_LOCAL = 2 };

// Name comparison of the merge (incrCompareEntry's case mode): the
// incremental walk compares without regard to case.
constexpr int kCaseIgnored = 0;
// BackQry's yes/no byte.
constexpr uint8_t kQueryFlagYes = 1;
// dtAddDir: the directory was there with its attributes already.
constexpr int kDirAlreadyKnown = 1;
// polGetPolicySet: the set the run works with (another node's when one was
// fetched, else the node's own).
constexpr int kPolicySetOfRun = 1;
// wildcardMatch: the name matches.
constexpr int kWildcardMatches = 1;
// The platform-information record's resolveNames word: names resolved again.
constexpr int32_t kResolveNamesOn = 1;
// The transaction list's send-parents flag: on.
constexpr int kSendParentsOn = 1;
// Increment of the walk's two memory pools for one directory's lists, in KB.
constexpr int kWalkPoolKB = 32;
// dtOpenDir: the directory is in the tree.
constexpr int kDirInTree = 1;
// The file-space table's look-up by name: no id to match.
constexpr int32_t kAnyFsID = 0;
// fioGetDirList's choices for the walk: the whole directory is listed, and
// both lists come sorted by name.
constexpr int32_t kWholeDirectory = 1;
constexpr int kSorted = 1;
// hlQueryServerCopy's yes/no byte of the backup query.
constexpr int kCopyQueryFlagYes = 1;
// Message 83 of the system-drive step: before the registry is staged, and
// after it with or without success; the record's first two words are fixed.
constexpr uint32_t kSysDriveOne = 1, kSysDriveZero = 0;
constexpr uint32_t kSysDriveStaging = 4, kSysDriveStaged = 5, kSysDriveNotStaged = 6;

// One server object of the directory being merged: its name (with its
// leading delimiter) and its record in the packed form of the walk's store
// (SrvStore), both kept until the next directory is listed.
struct SrvEntry {
  const char *name;
  const unsigned char *packed;
};

// The server's objects of the directory being merged, kept small: a large
// folder's answers are mostly alike, so each record is kept as the bytes
// where it differs from the first record the folder's answers brought (a
// file's size and times, mostly), each name once beside it. The room comes
// in blocks that never move, so what add hands out stays valid until
// clear; clear keeps a few blocks for the next folder.
class SrvStore {
 public:
  // Forgets every name and record.
  void clear() {
    haveBase_ = false;
    if (blocks_.size() > kKeptBlocks) blocks_.resize(kKeptBlocks);
    block_ = 0;
    used_ = 0;
  }
  // A copy of the name, or null without memory.
  const char *addName(const char *name) {
    const size_t n = std::strlen(name) + 1;
    char *at = room(n);
    if (at) std::memcpy(at, name, n);
    return at;
  }
  // The record in packed form, or null without memory.
  const unsigned char *addRecord(const FioAttrib &a) {
    if (!haveBase_) {
      std::memcpy(&base_, &a, sizeof base_);
      haveBase_ = true;
    }
    unsigned char packed[kMostPacked];
    const size_t n = pack(a, packed);
    auto *at = reinterpret_cast<unsigned char *>(room(n));
    if (at) std::memcpy(at, packed, n);
    return at;
  }
  // The record as it was added.
  void unpack(const unsigned char *packed, FioAttrib *out) const {
    auto *bytes = reinterpret_cast<unsigned char *>(out);
    std::memcpy(bytes, &base_, sizeof base_);
    size_t at = 0;
    for (const unsigned char *p = packed; *p != kEnd;) {
      at += *p++;
      const size_t len = *p++;
      std::memcpy(bytes + at, p, len);
      p += len;
      at += len;
    }
  }

 private:
  static_assert(std::is_trivially_copyable_v<FioAttrib>, "records are kept as their bytes");
  static_assert(sizeof(FioAttrib) < 255, "a run's start and length are one byte each");
  // The packed form: runs of a byte of equal bytes to skip, a byte of
  // length and that many bytes of the record, ended by kEnd. Equal bytes
  // between two runs are taken into one run when that is no longer.
  static constexpr unsigned char kEnd = 0xFF;
  static constexpr size_t kMostPacked = 2 + sizeof(FioAttrib) + 1;
  static constexpr size_t kBlockBytes = 64 * 1024;
  static constexpr size_t kKeptBlocks = 4;

  size_t pack(const FioAttrib &a, unsigned char *out) const {
    const auto *now = reinterpret_cast<const unsigned char *>(&a);
    const auto *was = reinterpret_cast<const unsigned char *>(&base_);
    constexpr size_t size = sizeof(FioAttrib);
    size_t n = 0, done = 0;
    for (size_t i = 0; i < size;) {
      if (now[i] == was[i]) {
        ++i;
        continue;
      }
      // A run from i to the first place where three bytes in a row are
      // equal again (or the end).
      size_t end = i + 1;
      while (end < size) {
        size_t same = 0;
        while (end + same < size && same < 3 && now[end + same] == was[end + same]) ++same;
        if (same == 3 || end + same == size) break;
        end += same + 1;
      }
      out[n++] = static_cast<unsigned char>(i - done);
      out[n++] = static_cast<unsigned char>(end - i);
      std::memcpy(out + n, now + i, end - i);
      n += end - i;
      done = i = end;
    }
    out[n++] = kEnd;
    return n;
  }
  char *room(size_t n) {
    try {
      while (block_ < blocks_.size() && used_ + n > blocks_[block_].size) {
        ++block_;
        used_ = 0;
      }
      if (block_ == blocks_.size()) {
        const size_t size = std::max(n, kBlockBytes);
        blocks_.push_back(Block{std::make_unique<char[]>(size), size});
        used_ = 0;
      }
    } catch (const std::bad_alloc &) {
      return nullptr;
    }
    char *at = blocks_[block_].bytes.get() + used_;
    used_ += n;
    return at;
  }
  struct Block {
    std::unique_ptr<char[]> bytes;
    size_t size;
  };
  std::vector<Block> blocks_;
  size_t block_ = 0, used_ = 0;
  FioAttrib base_{};
  bool haveBase_ = false;
};

struct SpecDeleter {
  void operator()(FileSpec *f) const { fmDeleteFileSpec(f); }
};
using SpecPtr = std::unique_ptr<FileSpec, SpecDeleter>;

PolicySetObj *policyOf(IncrDriver *d) { return static_cast<PolicySetObj *>(d->session->sessGetPolicyObj(d->session)); }

// Through the list when there is one, so that the front end can ask it
// about its entries (tlUnfinishedEntries).
int callback(IncrDriver *d, int type, void *record) {
  if (d->list && d->list->callback == d->callback && d->list->userData == d->userData)
    return tlCallback(d->list, type, record);
  return d->callback ? d->callback(type, record, d->userData) : RC_CONTINUE;
}

// Message 68 for one inspected object, and the ping every 501 objects.
int inspected(IncrDriver *d, FileSpec *spec, const FioAttrib *attrib) {
  TxnEntry seen{};
  seen.kind = TXK_BACKUP_FILE;
  seen.spec = spec;
  seen.attrib = *attrib;
  const int reply = callback(d, cgMsgProcessed, &seen);
  if (reply != RC_CONTINUE) return reply;
  if (++d->inspected > kPingAfterObjects) {
    d->inspected = 0;
    const int rc = cuPing(d->session);
    if (rc != 0) return rc;
  }
  return 0;
}

void setPattern(IncrDriver *d, const char *ll) {
  delete[] d->pattern;
  d->pattern = nullptr;
  const size_t n = std::strlen(ll ? ll : "");
  d->pattern = new (std::nothrow) char[n + 1];
  if (!d->pattern) return;
  for (size_t i = 0; i <= n; ++i) {
    char c = ll[i];
    if (c == '*') c = MX_VERB_ANY;
    else if (c == '?') c = MX_VERB_ONE;
    d->pattern[i] = c;
  }
  // Pattern and names compare in the one fold of names, by character.
  psFoldText(d->pattern, n);
}

bool matchesPattern(IncrDriver *d, IncrRequest *r, const char *ll) {
  if (r->wholeFs || !d->pattern) return true;
  std::string folded = ll;
  psFoldText(folded.data(), folded.size());
  return wildcardMatch(folded.c_str(), folded.size(), d->pattern, std::strlen(d->pattern)) == kWildcardMatches;
}

bool hasBackupCg(const FioAttrib *a) { return a->mgmtClass && a->mgmtClass->backupCG; }
uint16_t subclassOf(const FioAttrib *a) { return fioObjSubclass(a->objType); }
uint16_t classOf(const FioAttrib *a) { return fioObjClass(a->objType); }

void bindDir(IncrDriver *d, FioAttrib *a, int opKind) {
  PolicySetObj *policy = policyOf(d);
  if (!policy) return;
  PolBinding b{a->mgmtClass, a->mcId, a->cgId, a->srvFlags, a->recordKind};
  polBindDirMgmtClass(policy, &b, opKind);
  a->mgmtClass = b.mc;
  a->mcId = b.mcId;
  a->cgId = b.cgId;
  a->srvFlags = (a->srvFlags & ~POL_BIND_MASK) | (b.flags & POL_BIND_MASK);
}

int incrQueueBackup(IncrDriver *d, FileSpec *spec, const FioAttrib *a) {
  const uint16_t sub = subclassOf(a), cls = classOf(a);
  uint32_t kind;
  if (sub == FIO_SUBCLASS_ORDINARY && (cls == FIO_CLASS_FILE || cls == FIO_CLASS_FILELIKE)) kind = TXK_BACKUP_FILE;
  else if (sub == FIO_SUBCLASS_ORDINARY && cls == FIO_CLASS_DIR) kind = TXK_BACKUP_DIR;
  else if (sub == FIO_SUBCLASS_ALONE) kind = TXK_BACKUP_C10;
  else if (sub == FIO_SUBCLASS_SPECIAL) kind = TXK_BACKUP_C28;
  else if (sub == FIO_SUBCLASS_DIR3 || sub == FIO_SUBCLASS_DIR4) kind = TXK_BACKUP_DIR;
  else {
    if (TR_FLAG(TF_INCR)) trPrintf(__FILE__, __LINE__, "Not queued: %s%s type 0x%x\n", spec->hl, spec->ll, a->objType);
    return 0;
  }
  return tlAddBackup(d->list, kind, spec, a);
}

// Reads every response of an open query, handing each to take(hl, ll,
// attrib, server record); 0 at the end of the list. When take refuses one
// (no memory) or the front end stops the load, the rest of the list is read
// and dropped, so that the session stays in step, and that code is returned.
template <class Take>
int readResponses(IncrDriver *d, Take &&take) {
  static thread_local char hl[QR_NAME_SIZE], ll[QR_NAME_SIZE];
  uint32_t n = 0;
  for (;;) {
    int32_t fs = 0;
    FioAttrib a{};
    SrvAttrib srv{};
    const int rc = cuGetBackQryResp(d->session, &fs, hl, ll, &a, &srv);
    if (rc == RC_FINISHED || rc == RC_ABORT_NO_MATCH) return 0;
    if (rc != 0) return rc;
    int stop = take(static_cast<const char *>(hl), static_cast<const char *>(ll), a, srv);
    if (stop == 0 && ++n % kTickEveryResponses == 0) {
      ProgressRecord p{PROG_TICK, 0, num64Zero, 0, 0};
      const int reply = callback(d, cgMsgTimer, &p);
      if (reply != RC_CONTINUE) stop = reply;
    }
    if (stop != 0) {
      FioAttrib skip{};
      SrvAttrib skipSrv{};
      while (cuGetBackQryResp(d->session, &fs, hl, ll, &skip, &skipSrv) == 0) {
      }
      return stop;
    }
    psYield(0);
  }
}

// Sends the query for the server objects of hl and ll (patterns), type,
// active only; their answers are read with readResponses.
int sendQuery(IncrDriver *d, FileSpec *base, const std::string &hl, const char *ll, uint8_t type) {
  sessObj *s = d->session;
  SpecPtr q(fioCopySpec(base));
  if (!q || fmSetNames(q.get(), hl.c_str(), ll) != RC_OK) return RC_NO_MEMORY;
  const char *owner = s->sessGetString(s, sessOwner);
  int rc = cuBeginTxn(s);
  if (rc != 0) {
    trLogMsg(__FILE__, __LINE__, TF_INCR, MSG_21803_INVENTORY_LOAD_COULD_NOT, rc);
    return rc;
  }
  ServerDate pit{};
  return cuBackQry(s, s->sessGetString(s, sessNodeName), q.get(), type, 0, 0, owner && *owner ? owner : "*",
                   CU_SEL_ACTIVE, kQueryFlagYes, &pit);
}

// The server objects of one query, each handed to take as it arrives.
template <class Take>
int queryServer(IncrDriver *d, FileSpec *base, const std::string &hl, const char *ll, uint8_t type, Take &&take) {
  int rc = sendQuery(d, base, hl, ll, type);
  if (rc == 0) rc = readResponses(d, take);
  if (rc != 0 && rc != RC_ABORT_BY_USER)
    trLogMsg(__FILE__, __LINE__, TF_INCR, MSG_21804_SERVERS_INVENTORY_OF_COULD, hl.c_str(), ll, rc);
  return rc;
}

// Runs load again after a lost session (a negative code) once the list has
// reconnected; when the reconnection gives up, the first code is returned.
template <class Load>
int withReconnect(IncrDriver *d, Load &&load) {
  int rc = load();
  const int first = rc;
  while (rc < 0) {
    const int back = tlReconnect(d->list);
    if (back != 0) return back == RC_NO_RECONNECT ? first : back;
    rc = load();
  }
  return rc;
}

bool isSchema(const std::string &name) {
  const std::string bare = !name.empty() && (name[0] == '\\' || name[0] == '/') ? name.substr(1) : name;
  return psStrVector()->strICmp(bare.c_str(), kSchemaName) == 0;
}

int nameCompare(const char *a, const char *b, int caseMode) {
  const NlsStrVector *vec = psStrVector();
  return caseMode == kCaseIgnored ? vec->strICmp(a, b) : vec->strCmp(a, b);
}

// Root directory object of the server, kept beside the tree, and the
// directory whose server objects the tree holds now.
struct WalkState {
  FioAttrib serverRoot{};
  bool haveServerRoot = false;
  bool listed = false;
  std::string listedHl;
  // The folders from the start of the walk down to the one being walked,
  // by host device and inode, with their client names.
  struct Folder {
    uint64_t device, inode;
    std::string name;
  };
  std::vector<Folder> path;
  // With FOLLOWSYMBOLIC YES: every folder the walk went into, by host device
  // and inode, with the client name it was walked under first; and the
  // links to folders met on the way, walked once the walk of real folders
  // is done, so that a folder is walked by its own name when the walk
  // reaches it there, and at most once however many links lead to it.
  std::map<std::pair<uint64_t, uint64_t>, std::string> walked;
  std::vector<Folder> links;  // the link's high-level name in name
  // The server's objects of the folder being merged, in the tree's order:
  // its folders from the tree, its files as the server's answers brought
  // them (takeDirectory), their records in the store. They live here rather
  // than in each folder's call so that their room is reused from folder to
  // folder (cleared, not freed): a walk that freed them at every folder
  // would have the C library give the memory back to the kernel and take
  // it again.
  std::vector<SrvEntry> srvDirs, srvFiles;
  SrvStore store;
};

// One server object into a tree: a file into its directory's list, a
// directory by its full path. The root directory's own object is kept beside
// the tree and a directory-services file space's ".Schema" directory is left
// out. 0, or 102 when the tree has no memory for it.
int addToTree(DirTree *tree, IncrRequest *r, WalkState *ws, bool file, const char *hl, const char *ll,
              const FioAttrib &a, const SrvAttrib &srv) {
  int added;
  if (file) {
    added = dtAddFile(tree, hl, ll, &a);
  } else if (!*hl && std::strcmp(ll, r->spec->dirDelimStr) == 0) {
    if (ws) {
      ws->serverRoot = a;
      ws->haveServerRoot = true;
    }
    return 0;
  } else if (r->spec->tsaType == FM_TSA_DIRECTORY && isSchema(ll)) {
    return 0;
  } else {
    added = dtAddDir(tree, (std::string(hl) + ll).c_str(), &a, &srv);
    if (added == kDirAlreadyKnown) added = 0;
  }
  return added == 0 ? 0 : RC_NO_MEMORY;
}

int FillDirTreeOnce(IncrDriver *d, int what, IncrRequest *r, WalkState *ws) {
  sessObj *s = d->session;
  const char *owner = s->sessGetString(s, sessOwner);
  const bool noOwner = !owner || !*owner;
  const bool files = what == kFillFiles;
  auto take = [&](const char *hl, const char *ll, const FioAttrib &a, const SrvAttrib &srv) {
    return addToTree(d->tree, r, ws, files, hl, ll, a, srv);
  };
  if (TR_FLAG(TF_INCR))
    trPrintf(__FILE__, __LINE__, "FillDirTree: Building list with known %s...\n", files ? "files" : "directories");
  int rc;
  const uint8_t type = files ? CU_OBJ_FILE : CU_OBJ_DIR;
  if (noOwner && r->wholeFs && (r->fillMode == INCR_FILL_WHOLE || what == kFillDirs)) {
    rc = cuBeginTxn(s);
    if (rc != 0) {
      trLogMsg(__FILE__, __LINE__, TF_INCR, MSG_21803_INVENTORY_LOAD_COULD_NOT, rc);
      return rc;
    }
    rc = cuBackActiveQry(s, r->spec->fsID, type);
    if (rc == 0) rc = readResponses(d, take);
    if (rc != 0 && rc != RC_ABORT_BY_USER) trLogMsg(__FILE__, __LINE__, TF_INCR, MSG_21804_SERVERS_INVENTORY_OF_COULD, r->spec->fs, "", rc);
    return rc;
  }
  r->fillMode = INCR_FILL_BYDIR;
  std::string hl = r->spec->hl ? r->spec->hl : "";
  if (hl == r->spec->dirDelimStr) hl.clear();
  const std::string any = std::string(r->spec->dirDelimStr) + "*";
  rc = queryServer(d, r->spec, hl, any.c_str(), type, take);
  if (rc == 0 && what == kFillDirs && r->subdirs) rc = queryServer(d, r->spec, hl + any, any.c_str(), type, take);
  return rc;
}

// FillDirTree with reconnection after a lost session.
int FillDirTree(IncrDriver *d, int what, IncrRequest *r, WalkState *ws) {
  return withReconnect(d, [&] { return FillDirTreeOnce(d, what, r, ws); });
}

// The query for the server's objects of one directory: its subdirectories
// and files.
uint8_t directoryQueryType(const IncrRequest *r) { return r->dirsOnly ? CU_OBJ_DIR : CU_OBJ_ANY; }
std::string anyBelow(const IncrRequest *r) { return std::string(r->spec->dirDelimStr) + "*"; }

// Puts a folder's files, as the server's answers brought them, in the
// tree's order: by name without regard to case, a name that folds as an
// earlier one's counted once, under the spelling that came first and with
// the record that came last (as the tree takes a file added again).
void orderFiles(std::vector<SrvEntry> *files) {
  const auto before = [](const SrvEntry &a, const SrvEntry &b) { return nameCompare(a.name, b.name, kCaseIgnored) < 0; };
  if (!std::is_sorted(files->begin(), files->end(), before)) std::stable_sort(files->begin(), files->end(), before);
  size_t kept = 0;
  for (size_t i = 0; i < files->size(); ++i) {
    if (kept > 0 && nameCompare((*files)[kept - 1].name, (*files)[i].name, kCaseIgnored) == 0)
      (*files)[kept - 1].packed = (*files)[i].packed;
    else
      (*files)[kept++] = (*files)[i];
  }
  files->resize(kept);
}

// Empties the tree and reads the answers of a directory's query: its
// folders into the tree, its files into the walk's store and srvFiles, so
// that neither ever holds more than one directory of the file space. expect
// is about how many files the folder holds (the local listing's count, or
// 0 when not known): their list's room is taken once. When the tree cannot
// be made the answers are still read, so that the session stays in step.
int takeDirectory(IncrDriver *d, IncrRequest *r, const std::string &hl, WalkState *ws, size_t expect = 0) {
  ws->listed = false;
  ws->srvFiles.clear();
  ws->srvDirs.clear();
  ws->store.clear();
  d->heldFiles = 0;
  if (d->tree) dtDestroy(d->tree);
  d->tree = dtCreate(r->spec->fsID, r->spec->fs);
  int rc;
  if (!d->tree)
    rc = readResponses(d, [](const char *, const char *, const FioAttrib &, const SrvAttrib &) { return RC_NO_MEMORY; });
  else
    rc = readResponses(d, [&](const char *shl, const char *sll, const FioAttrib &a, const SrvAttrib &srv) {
      if (srv.objType != SRV_OBJ_FILE && srv.objType != SRV_OBJ_DIR) return 0;
      if (srv.objType == SRV_OBJ_DIR) return addToTree(d->tree, r, ws, false, shl, sll, a, srv);
      // A file of another folder than the one asked for is not this
      // folder's: the tree, which reads a path by its components, would
      // have put it in a folder of its own.
      if (nameCompare(shl, hl.c_str(), kCaseIgnored) != 0) {
        DirTreeNode *asked = nullptr, *its = nullptr;
        if (dtFind(d->tree, hl.c_str(), &asked, DT_FIND_CREATE, 0) != 0 ||
            dtFind(d->tree, shl, &its, DT_FIND_CREATE, 0) != 0)
          return RC_NO_MEMORY;
        if (its != asked) return 0;
      }
      const char *name = ws->store.addName(sll);
      const unsigned char *packed = name ? ws->store.addRecord(a) : nullptr;
      if (!packed) return RC_NO_MEMORY;
      try {
        if (ws->srvFiles.empty()) ws->srvFiles.reserve(expect);
        ws->srvFiles.push_back(SrvEntry{name, packed});
      } catch (const std::bad_alloc &) {
        return RC_NO_MEMORY;
      }
      return 0;
    });
  if (rc == 0) orderFiles(&ws->srvFiles);
  d->heldFiles = ws->srvFiles.size();
  if (rc != 0 && rc != RC_ABORT_BY_USER)
    trLogMsg(__FILE__, __LINE__, TF_INCR, MSG_21804_SERVERS_INVENTORY_OF_COULD, hl.c_str(), anyBelow(r).c_str(), rc);
  if (rc != 0) return rc;
  ws->listed = true;
  ws->listedHl = hl;
  return 0;
}

// The server's objects of one directory, as the walk reaches it, asked for
// and read at once.
int listDirectory(IncrDriver *d, IncrRequest *r, const std::string &hl, WalkState *ws, size_t expect = 0) {
  ws->listed = false;
  return withReconnect(d, [&] {
    const int rc = sendQuery(d, r->spec, hl, anyBelow(r).c_str(), directoryQueryType(r));
    if (rc != 0) {
      trLogMsg(__FILE__, __LINE__, TF_INCR, MSG_21804_SERVERS_INVENTORY_OF_COULD, hl.c_str(), anyBelow(r).c_str(), rc);
      return rc;
    }
    return takeDirectory(d, r, hl, ws, expect);
  });
}

// Asks for the server's objects of a directory the walk is about to list,
// without waiting: the server looks them up while the client reads the
// directory, and takeDirectory reads them right after. False when the query
// did not go out; the walk then asks again the usual way, which also
// reconnects a lost session.
bool askDirectory(IncrDriver *d, IncrRequest *r, const std::string &hl) {
  if (sendQuery(d, r->spec, hl, anyBelow(r).c_str(), directoryQueryType(r)) != 0) return false;
  return d->session->sessFlushVerb(d->session) == 0;
}

// Expiry of one server object that no longer exists locally.
int expire(IncrDriver *d, FileSpec *spec, const FioAttrib *a) {
  if (a->mcId == 0) return 0;
  return tlAddBackup(d->list, TXK_EXPIRE, spec, a);
}

// The server's objects below a directory that is gone, in the order they
// expire: from the server's answers to a query for the directory's contents
// and one for every level below it, in the order they arrive; with the whole
// file space's fill, in the order of the tree they make instead: each
// directory's files, then each subdirectory's contents followed by the
// subdirectory (objects other than files and directories are not in that
// tree).
int collectSubtree(IncrDriver *d, IncrRequest *r, FileSpec *spec, const char *name,
                   std::vector<std::pair<std::string, std::string>> *names, std::vector<FioAttrib> *attribs) {
  names->clear();
  attribs->clear();
  const std::string dirPath = std::string(spec->hl) + name;
  const std::string any = std::string(spec->dirDelimStr) + "*";
  const bool treeOrder = r->fillMode == INCR_FILL_WHOLE;
  DirTree *below = nullptr;
  if (treeOrder && !(below = dtCreate(spec->fsID, spec->fs))) return RC_NO_MEMORY;
  struct TreeGone {
    DirTree *t;
    ~TreeGone() {
      if (t) dtDestroy(t);
    }
  } gone{below};
  auto take = [&](const char *hl, const char *ll, const FioAttrib &a, const SrvAttrib &srv) {
    if (!treeOrder) {
      names->emplace_back(hl, ll);
      attribs->push_back(a);
      return 0;
    }
    if (srv.objType != SRV_OBJ_FILE && srv.objType != SRV_OBJ_DIR) return 0;
    return addToTree(below, r, nullptr, srv.objType == SRV_OBJ_FILE, hl, ll, a, srv);
  };
  int rc = queryServer(d, spec, dirPath, any.c_str(), CU_OBJ_ANY, take);
  if (rc == 0) rc = queryServer(d, spec, dirPath + any, any.c_str(), CU_OBJ_ANY, take);
  if (rc != 0 || !treeOrder) return rc;
  struct Collect {
    std::vector<std::pair<std::string, std::string>> *names;
    std::vector<FioAttrib> *attribs;
  } c{names, attribs};
  // A walk that fails (no memory) would leave objects below the directory
  // unexpired: its code is the result.
  return dtWalk(below, spec->hl, name,
         [](void *u, int32_t, const char *, const char *dp, const char *n, const FioAttrib *a) {
           auto *cc = static_cast<Collect *>(u);
           if (!a) return 0;
           cc->names->emplace_back(dp, n);
           cc->attribs->push_back(*a);
           return 0;
         },
         &c);
}

// Everything the server holds below a directory that is gone, then the
// directory itself.
int expireSubtree(IncrDriver *d, IncrRequest *r, FileSpec *spec, const char *name, const FioAttrib *dirAttrib) {
  SpecPtr work(fioCopySpec(spec));
  if (!work) return RC_NO_MEMORY;
  std::vector<std::pair<std::string, std::string>> names;
  std::vector<FioAttrib> attribs;
  int rc = withReconnect(d, [&] { return collectSubtree(d, r, spec, name, &names, &attribs); });
  if (rc != 0) return rc;
  // Queueing may commit, which needs the session: the queries are done.
  for (size_t i = 0; i < names.size(); ++i) {
    if (fmSetNames(work.get(), names[i].first.c_str(), names[i].second.c_str()) != RC_OK) return RC_NO_MEMORY;
    rc = expire(d, work.get(), &attribs[i]);
    if (rc != 0) return rc;
  }
  if (fmSetNames(work.get(), spec->hl, name) != RC_OK) return RC_NO_MEMORY;
  return expire(d, work.get(), dirAttrib);
}

// Sets the file specification's low-level name unless it holds that name
// already: the merge names each entry as it meets it, and a copy made again
// would take the file specification's pool more room for every entry of a
// large folder.
int setLl(FileSpec *spec, const char *name) {
  return spec->ll && std::strcmp(spec->ll, name) == 0 ? RC_OK : fmSetLl(spec, name);
}

// The incremental decision for one pair.
int incrCompareEntry(IncrDriver *d, IncrRequest *r, FileSpec *spec, const char *localName, FioAttrib *local,
                     const char *serverName, const FioAttrib *server, int caseMode, int *advance) {
  int cmp;
  if (!localName) cmp = 1;
  else if (!serverName) cmp = -1;
  else cmp = nameCompare(localName, serverName, caseMode);
  if (cmp == 0) {
    *advance = ADVANCE_BOTH;
    if (setLl(spec, localName) != RC_OK) return RC_NO_MEMORY;
    if (hasBackupCg(local)) {
      const CopyGroup *cg = local->mgmtClass->backupCG;
      const bool match = matchesPattern(d, r, localName);
      int changed = fioCmpAttribs(server, local);
      const int ns = spec->nameSpace;
      if (ns == FM_NS_ALWAYS_CHANGED_6 || ns == FM_NS_DOTTED || ns == FM_NS_ALWAYS_CHANGED_9) changed = ATTRIBS_BACKUP;
      if (caseMode == kCaseIgnored && std::strcmp(localName, serverName) != 0) {
        if (TR_FLAG(TF_FIOATTRIBS))
          trPrintf(__FILE__, __LINE__, "File names don't compare!, client= %s, server= %s \n", localName, serverName);
        changed = ATTRIBS_BACKUP;
      }
      local->cgId = cg->id;
      ServerDate now{};
      d->session->sessGetDate(d->session, sessServerDate, reinterpret_cast<uint8_t *>(&now));
      const uint32_t days = dateDiffDays(&now, &server->insDate);
      if (days >= cg->frequency && (changed == ATTRIBS_BACKUP || cg->mode == CG_MODE_ABSOLUTE) && match)
        return incrQueueBackup(d, spec, local);
      if (!match) return 0;
      if (changed == ATTRIBS_UPDATE) {
        const int rc = tlAddBackup(d->list, TXK_UPDATE, spec, local);
        if (rc != 0) return rc;
      }
      if (local->mcId != server->mcId) return tlAddRebind(d->list, spec, server, local->mcId);
      return 0;
    }
    if (server->mcId != 0) {
      PolicySetData *set = policyOf(d) ? polGetPolicySet(policyOf(d), kPolicySetOfRun) : nullptr;
      if (set) return tlAddRebind(d->list, spec, server, set->defaultId);
    }
    return 0;
  }
  if (cmp < 0) {
    *advance = ADVANCE_LOCAL;
    if (!matchesPattern(d, r, localName)) return 0;
    if (setLl(spec, localName) != RC_OK) return RC_NO_MEMORY;
    return incrQueueBackup(d, spec, local);
  }
  *advance = ADVANCE_SERVER;
  if (!matchesPattern(d, r, serverName)) return 0;
  if (classOf(server) == FIO_CLASS_DIR) return expireSubtree(d, r, spec, serverName, server);
  if (fmSetLl(spec, serverName) != RC_OK) return RC_NO_MEMORY;
  return expire(d, spec, server);
}

// By date: a local object changed after the date (or under an absolute
// copy group) is queued; nothing is ever expired.
int incrByDateDecide(IncrDriver *d, IncrRequest *r, FileSpec *spec, const char *name, FioAttrib *a,
                     const ServerDate *date) {
  if (!hasBackupCg(a) || !matchesPattern(d, r, name)) return 0;
  if (fmSetLl(spec, name) != RC_OK) return RC_NO_MEMORY;
  if (a->mgmtClass->backupCG->mode == CG_MODE_ABSOLUTE) return incrQueueBackup(d, spec, a);
  ServerDate changed{};
  fioGetAttribDate(a, &changed, FIO_DATE_WRITE);
  const bool send = dateCompare(&changed, date) > 0;
  if (TR_FLAG(TF_INCR)) {
    char t1[32], t2[32];
    trPrintf(__FILE__, __LINE__, "Compare last incr %s %s vs. date of %s %s %s", dateFormatDateTime(date, t1), "",
             spec->ll, dateFormatDateTime(&changed, t2), send ? " = send\n" : " = skip\n");
  }
  return send ? incrQueueBackup(d, spec, a) : 0;
}

int incrSelectiveDecide(IncrDriver *d, IncrRequest *r, FileSpec *spec, const char *name, FioAttrib *a) {
  if (!matchesPattern(d, r, name)) return 0;
  if (fmSetLl(spec, name) != RC_OK) return RC_NO_MEMORY;
  const uint16_t sub = subclassOf(a);
  if ((sub != FIO_SUBCLASS_ORDINARY && sub != FIO_SUBCLASS_SPECIAL && sub != FIO_SUBCLASS_ALONE) || classOf(a) == FIO_CLASS_NONE || (a->objType & FIO_OBJFLAG_NO_SELECTIVE)) {
    trPrintf(__FILE__, __LINE__, "Skipped: %s%s type 0x%x\n", spec->hl, spec->ll, a->objType);
    if (sub == FIO_SUBCLASS_REFUSED) {
      TxnEntry e{};
      e.kind = TXK_BACKUP_FILE;
      e.spec = spec;
      e.attrib = *a;
      e.rc = RC_CLASS_NOT_SENT;
      const int reply = callback(d, cgMsgFailed, &e);
      if (reply != RC_CONTINUE) return reply;
    }
    return 0;
  }
  r->selected = 1;
  if (r->kind == INCR_KIND_SELECTIVE) {
    uint32_t kind = TXK_BACKUP_FILE;
    if (sub == FIO_SUBCLASS_ALONE) kind = TXK_BACKUP_C10;
    else if (sub == FIO_SUBCLASS_SPECIAL) kind = TXK_BACKUP_C28;
    else if (classOf(a) == FIO_CLASS_DIR) kind = TXK_BACKUP_DIR;
    return tlAddBackup(d->list, kind, spec, a);
  }
  if (classOf(a) == FIO_CLASS_DIR) return tlAddArchive(d->list, TXK_ARCHIVE_DIR, spec, a, r->description);
  return tlAddArchive(d->list, r->deleteFiles ? TXK_ARCHIVE_DELFILE : TXK_ARCHIVE_FILE, spec, a, r->description);
}

// Name resolution of an object found through a wildcard operand: its full
// name parsed again as a backup operand; when that names it otherwise, the
// object takes the parsed file space and names, and the file space's id on
// the server. The parse keeps the letter case the disk stores, so an object
// resolves to the name the walk found and is not taken for a renamed one.
// 0, or the session's or the parser's code.
int incrResolveName(IncrDriver *d, FileSpec *spec) {
  sessObj *s = d->session;
  int rc = checkSession(s, 0);
  if (rc != 0) return rc;
  std::string full = fmGetFullName(spec);
  std::vector<char> text(full.begin(), full.end());
  text.push_back('\0');
  SpecPtr parsed(ParseBackOperand(text.data(), &rc));
  if (!parsed) return rc == RC_NO_MEMORY ? rc : 0;
  if (std::strcmp(fmGetFullName(parsed.get()), full.c_str()) == 0) return 0;
  if (fmSetFs(spec, parsed->fs) != 0 || fmSetHl(spec, parsed->hl) != 0 || fmSetLl(spec, parsed->ll) != 0)
    return RC_NO_MEMORY;
  ctObject *table = ctNewServerTable(s, s->sessGetString(s, sessNodeName));
  if (!table) return RC_NO_MEMORY;
  rc = table->ctLoad(table);
  corrEntry *e = rc == 0 ? table->ctFind(table, kAnyFsID, parsed->fs) : nullptr;
  fmSetFsID(spec, e ? table->ctGetFsID(table, e) : 0);
  ctFreeServerTable(table);
  return rc == RC_ABORT_NO_MATCH ? 0 : rc;
}

bool isCaseTwin(const FioDirEntry *e) { return e->flags & FIO_ENTRY_CASE_TWIN; }

// Case twins of the folder a walk is in: the high-level names of host
// folders that a Windows name does not tell from it, which the walk leaves
// out (fioCaseTwinOrder). What the server holds below the name may have come
// from any of them (a twin backed up before the walked folder was made, or
// by an earlier client), so an object the walked folder lacks is not expired
// while a twin holds it: nothing is expired because of a twin.
using TwinDirs = std::vector<std::string>;

// Whether the host holds the object hl + name: 0 (with *found, and *dir when
// it is a folder) or 102.
int hostHolds(const FileSpec *spec, const std::string &hl, const char *name, bool *found, bool *dir = nullptr) {
  *found = false;
  SpecPtr probe(fioCopySpec(spec));
  if (!probe || fmSetNames(probe.get(), hl.c_str(), name) != RC_OK) return RC_NO_MEMORY;
  FioAttrib a{};
  if (fioGetAttrib(probe.get(), &a) != 0) return 0;
  *found = true;
  if (dir) *dir = fioAttribWinAttrs(&a) & FILE_ATTRIBUTE_DIRECTORY;
  return 0;
}

// Whether a twin folder holds a server object's name: 0 or 102.
int heldByTwin(const FileSpec *spec, const TwinDirs &twins, const char *name, bool *held) {
  *held = false;
  for (const std::string &twin : twins) {
    const int rc = hostHolds(spec, twin, name, held);
    if (rc != 0 || *held) return rc;
  }
  return 0;
}

// The twins of a subfolder the walk goes into: the case twins listed beside
// it (in the sorted list, from the first name that folds as it does), and
// its namesakes in the twins of the folder it lies in. 0 or 102.
int subfolderTwins(const FileSpec *spec, const std::string &hl, const FioDirEntry *group, const FioDirEntry *sub,
                   const TwinDirs &twins, TwinDirs *out) {
  out->clear();
  const NlsStrVector *vec = psStrVector();
  for (const FioDirEntry *t = group; t && vec->strICmp(t->name, sub->name) == 0; t = t->next)
    if (t != sub && isCaseTwin(t)) out->push_back(hl + &t->delim);
  for (const std::string &twin : twins) {
    bool found = false, dir = false;
    const int rc = hostHolds(spec, twin, &sub->delim, &found, &dir);
    if (rc != 0) return rc;
    if (found && dir) out->push_back(twin + &sub->delim);
  }
  return 0;
}

// The twins of the folder a walk starts in, found from the top of the file
// space down: at each level the folder's twins in its parent, and its
// namesakes in the twins of its parent. 0 or 102.
int operandTwins(const FileSpec *spec, const std::string &hl, TwinDirs *out) {
  out->clear();
  const char delim = spec->dirDelim ? spec->dirDelim : '\\';
  const NlsStrVector *vec = psStrVector();
  std::string walked;
  for (size_t i = 0; i < hl.size();) {
    if (hl[i] == delim) ++i;
    // The next delimiter between characters (a trail byte may have its value).
    const char *sep = vec->strChr(hl.c_str() + i, static_cast<unsigned char>(delim));
    const size_t end = sep ? static_cast<size_t>(sep - hl.c_str()) : hl.size();
    if (end == i) break;
    const std::string name = hl.substr(i, end - i), entry = delim + name;
    TwinDirs next;
    SpecPtr folder(fioCopySpec(spec));
    if (!folder || fmSetNames(folder.get(), walked.c_str(), (std::string(1, delim) + "*").c_str()) != RC_OK)
      return RC_NO_MEMORY;
    WIN32_FIND_DATAA fd{};
    HANDLE h = FindFirstFileA(fmGetFullName(folder.get()), &fd);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && vec->strICmp(fd.cFileName, name.c_str()) == 0 &&
            name != fd.cFileName)
          next.push_back(walked + delim + fd.cFileName);
      } while (FindNextFileA(h, &fd));
      FindClose(h);
    }
    for (const std::string &twin : *out) {
      bool found = false, dir = false;
      const int rc = hostHolds(spec, twin, entry.c_str(), &found, &dir);
      if (rc != 0) return rc;
      if (found && dir) next.push_back(twin + entry);
    }
    out->swap(next);
    walked += entry;
    i = end;
  }
  return 0;
}

// Reports a directory whose contents could not be listed, or an object
// that could not be looked at (dir false), as a failed object (said
// already: see TXS_SAID); the walk goes on unless the front end says to
// stop.
int unreadableDirectory(IncrDriver *d, const IncrRequest *r, FileSpec *dir, const FioAttrib *attrib = nullptr,
                        bool isDir = true, bool said = false) {
  TxnEntry e{};
  e.kind = r->kind == INCR_KIND_ARCHIVE ? (isDir ? TXK_ARCHIVE_DIR : TXK_ARCHIVE_FILE)
                                        : (isDir ? TXK_BACKUP_DIR : TXK_BACKUP_FILE);
  e.spec = dir;
  if (attrib) e.attrib = *attrib;
  e.rc = RC_ACCESS_DENIED;
  if (said) e.state |= TXS_SAID;
  const int reply = callback(d, cgMsgFailed, &e);
  return reply == RC_CONTINUE ? 0 : reply;
}

bool notListable(const FioDirEntry *e) { return e->flags & FIO_ENTRY_NOT_LISTABLE; }

// An entry that is listed but cannot be looked at (its folder may be read
// but not entered, or it went away meanwhile). Its kind is not known, so
// it stands in both lists; the list that reports it (reports) says it once
// as a failed object and counts it inspected once. Nothing is sent for it,
// and neither list expires the server's copy of its name: what it is now
// is not known. An entry left out for its kind (a name no Windows name can
// hold, a FIFO, a link not followed) was said when it was listed and is no
// object: it is passed over as before.
bool unreadable(const FioDirEntry *e) {
  return (e->flags & FIO_ENTRY_UNREADABLE) && !(e->flags & FIO_ENTRY_SKIPPED_KIND);
}
bool leftOut(const FioDirEntry *e) {
  return (e->flags & FIO_ENTRY_UNREADABLE) && (e->flags & FIO_ENTRY_SKIPPED_KIND);
}
// An entry that cannot be looked at whose failure the listing said with
// its reason (a name the page cannot hold).
bool saidWhenListed(const FioDirEntry *e) { return (e->flags & FIO_ENTRY_FAILURE_SAID) != 0; }

// Marks the folders of a list that the walk would go into but whose
// contents cannot be listed, so that each is decided as a failed object
// when it is met, rather than sent and then failed when it is gone into.
// 0 or 102.
int markNotListable(FileSpec *spec, FioDirEntry *dirs) {
  for (FioDirEntry *e = dirs; e; e = e->next) {
    if (e->flags & (FIO_ENTRY_UNREADABLE | FIO_ENTRY_CASE_TWIN)) continue;
    if (fmSetLl(spec, &e->delim) != RC_OK) return RC_NO_MEMORY;
    const char *name = fmGetFullName(spec);
    if (name && !platCanListFolder(name)) e->flags |= FIO_ENTRY_NOT_LISTABLE;
  }
  return 0;
}

// Whether the object of a twin's name comes after the twin in its list:
// the spelling the server holds may sort after the one that appeared later.
bool objectFollows(const FioDirEntry *twin) {
  const NlsStrVector *vec = psStrVector();
  for (const FioDirEntry *t = twin->next; t && vec->strICmp(t->name, twin->name) == 0; t = t->next)
    if (!isCaseTwin(t) && !leftOut(t)) return true;
  return false;
}

// Merges one local list (directories: what 1, objects: 2) with the server's.
int incrMergeList(IncrDriver *d, IncrRequest *r, FileSpec *spec, FioDirEntry *local,
                  const std::vector<SrvEntry> &server, const SrvStore &store, const ServerDate *date, int mode,
                  const TwinDirs &twins, bool reports) {
  size_t si = 0;
  FioAttrib serverRecord{};
  FioDirEntry *le = local;
  // A resolved name holds for its own object only: each object starts from
  // the directory's names.
  const bool resolve = mode == MERGE_INCR && psGetPlatformInfo()->resolveNames == kResolveNamesOn && r->wildcard;
  const std::string dirFs = spec->fs ? spec->fs : "", dirHl = spec->hl ? spec->hl : "";
  const int32_t dirFsID = spec->fsID;
  // A local entry stays while server entries before it are expired: it is
  // inspected once, when it is first met.
  const FioDirEntry *counted = nullptr, *reported = nullptr;
  while (le || si < server.size()) {
    if (le && (leftOut(le) || (unreadable(le) && !reports && mode != MERGE_INCR))) {
      le = le->next;
      continue;
    }
    int advance = ADVANCE_LOCAL;
    int rc = 0;
    if (mode == MERGE_INCR) {
      const char *ln = le ? &le->delim : nullptr;
      const SrvEntry *se = si < server.size() ? &server[si] : nullptr;
      if (le) {
        if (fmSetLl(spec, ln) != RC_OK) return RC_NO_MEMORY;
        if (resolve) {
          if (fmSetFs(spec, dirFs.c_str()) || fmSetHl(spec, dirHl.c_str())) return RC_NO_MEMORY;
          fmSetFsID(spec, dirFsID);
          rc = incrResolveName(d, spec);
          if (rc != 0) return rc;
        }
        if (le != counted && (reports || !unreadable(le))) {
          rc = inspected(d, spec, &le->attrib);
          if (rc != 0) return rc;
          counted = le;
        }
      }
      const int cmp = !le ? 1 : !se ? -1 : nameCompare(ln, se->name, kCaseIgnored);
      bool held = false;
      if (cmp > 0 && !twins.empty()) {
        rc = heldByTwin(spec, twins, se->name, &held);
        if (rc != 0) return rc;
      }
      if (held) {
        // Gone from the walked folder but held by one of its twins: kept.
        advance = ADVANCE_SERVER;
      } else if (le && notListable(le) && cmp <= 0) {
        // A folder that cannot be gone into is one failed object: it is not
        // sent, and neither its server copy nor anything below it is
        // expired, since what it holds now is not known.
        rc = unreadableDirectory(d, r, spec, &le->attrib);
        advance = cmp == 0 ? ADVANCE_BOTH : ADVANCE_LOCAL;
      } else if (le && unreadable(le) && cmp <= 0) {
        if (reports && le != reported) rc = unreadableDirectory(d, r, spec, &le->attrib, false, saidWhenListed(le));
        reported = le;
        advance = cmp == 0 ? ADVANCE_BOTH : ADVANCE_LOCAL;
      } else if (le && isCaseTwin(le) && cmp <= 0) {
        // A case twin is no object: nothing is sent for it, and the server's
        // copy of its name (sent for the object of the other list, or by an
        // earlier client) is left as it is, never expired for it. A server
        // entry before it is decided as usual; one of its name stays for
        // the object of this list when that follows the twin.
        advance = cmp == 0 && !objectFollows(le) ? ADVANCE_BOTH : ADVANCE_LOCAL;
      } else {
        if (se) store.unpack(se->packed, &serverRecord);
        rc = incrCompareEntry(d, r, spec, ln, le ? &le->attrib : nullptr, se ? se->name : nullptr,
                              se ? &serverRecord : nullptr, kCaseIgnored, &advance);
      }
    } else if (le) {
      if (fmSetLl(spec, &le->delim) != RC_OK) return RC_NO_MEMORY;
      rc = inspected(d, spec, &le->attrib);
      if (rc == 0 && unreadable(le))
        rc = unreadableDirectory(d, r, spec, &le->attrib, false, saidWhenListed(le));
      else if (rc == 0 && notListable(le))
        rc = unreadableDirectory(d, r, spec, &le->attrib);
      else if (rc == 0 && !isCaseTwin(le))
        rc = mode == MERGE_BYDATE ? incrByDateDecide(d, r, spec, &le->delim, &le->attrib, date)
                                  : incrSelectiveDecide(d, r, spec, &le->delim, &le->attrib);
    } else {
      break;
    }
    if (rc != 0) return rc;
    if (advance != ADVANCE_SERVER) le = le->next;
    if (advance != ADVANCE_LOCAL) si++;
    psYield(0);
  }
  return 0;
}

// Drops what the walk does not take; each dropped entry is reported.
int filterList(IncrDriver *d, FileSpec *spec, FioDirEntry **list, bool dirs) {
  FioDirEntry **link = list;
  while (*link) {
    FioDirEntry *e = *link;
    const FioAttrib &a = e->attrib;
    // One that could not be looked at goes to the merge (see unreadable()).
    const bool keep = unreadable(e) ||
                      (dirs ? (subclassOf(&a) == FIO_SUBCLASS_ORDINARY && (a.objType & FIO_OBJFLAG_WALK))
                            : (classOf(&a) == FIO_CLASS_FILE && (a.srvFlags & POL_BIND_MASK) != 0));
    if (keep) {
      link = &e->next;
      continue;
    }
    if (fmSetLl(spec, &e->delim) != RC_OK) return RC_NO_MEMORY;
    const int rc = inspected(d, spec, &a);
    if (rc != 0) return rc;
    *link = e->next;
  }
  return 0;
}

struct PoolGuard {
  int handle;
  explicit PoolGuard(int kb) : handle(mempoolCreate(kb)) {}
  ~PoolGuard() { release(); }
  void release() {
    if (handle >= 0) mempoolDestroy(handle);
    handle = -1;
  }
};

// Takes out of a directory list the directories whose path is longer than
// a path the client carries (what lies below them would be longer still):
// each is inspected and reported as a failed object, and the walk goes on
// with the others.
int dropTooLong(IncrDriver *d, const IncrRequest *r, FileSpec *spec, const std::string &hl, FioDirEntry **list) {
  FioDirEntry **link = list;
  while (*link) {
    FioDirEntry *e = *link;
    if (unreadable(e) || hl.size() + 1 + std::strlen(e->name) <= kPathLimit) {
      link = &e->next;
      continue;
    }
    if (fmSetLl(spec, &e->delim) != RC_OK) return RC_NO_MEMORY;
    int rc = inspected(d, spec, &e->attrib);
    if (rc != 0) return rc;
    TxnEntry failed{};
    failed.kind = r->kind == INCR_KIND_ARCHIVE ? TXK_ARCHIVE_DIR : TXK_BACKUP_DIR;
    failed.spec = spec;
    failed.attrib = e->attrib;
    failed.rc = RC_PATH_TOO_LONG;
    rc = callback(d, cgMsgFailed, &failed);
    if (rc != RC_CONTINUE) return rc;
    *link = e->next;
  }
  return 0;
}

// With FOLLOWSYMBOLIC YES a link to a folder is walked as that folder. A
// link that leads back to a folder on the walk's own path (the folder
// being walked or one above it) would walk the same tree again and again:
// such a directory entry is said once and left out.
int dropLinkLoops(FileSpec *spec, FioDirEntry **list, const WalkState *ws) {
  const OptionValues *opts = optGetCurrentValues();
  if (!opts || opts->followsym != 1 || ws->path.empty()) return 0;
  FioDirEntry **link = list;
  while (*link) {
    FioDirEntry *e = *link;
    if (fmSetLl(spec, &e->delim) != RC_OK) return RC_NO_MEMORY;
    const char *name = fmGetFullName(spec);
    uint64_t device = 0, inode = 0;
    const WalkState::Folder *above = nullptr;
    if (name && platObjectIdentity(name, &device, &inode))
      for (const auto &f : ws->path)
        if (f.device == device && f.inode == inode) above = &f;
    if (!above) {
      link = &e->next;
      continue;
    }
    nlPrintf(MSG_1481_IS_NOT_FOLLOWED, name, above->name.c_str());
    *link = e->next;
  }
  return 0;
}

// Puts the walked folder on the walk's path for as long as it is walked.
struct OnWalkPath {
  WalkState *ws;
  bool pushed = false;
  OnWalkPath(WalkState *w, FileSpec *spec) : ws(w) {
    const OptionValues *opts = optGetCurrentValues();
    if (!opts || opts->followsym != 1) return;
    const char *name = fmGetFullName(spec);
    uint64_t device = 0, inode = 0;
    if (!name || !platObjectIdentity(name, &device, &inode)) return;
    ws->path.push_back({device, inode, name});
    ws->walked.emplace(std::make_pair(device, inode), name);
    pushed = true;
  }
  ~OnWalkPath() {
    if (pushed) ws->path.pop_back();
  }
  OnWalkPath(const OnWalkPath &) = delete;
  OnWalkPath &operator=(const OnWalkPath &) = delete;
};

// Marks the case twins of a folder's listing once the server's objects of
// the folder are known: of names that fold to one, the spelling the server
// holds stays the object (decision of fioMarkCaseTwins). 0 or 102.
int markTwinsByServer(FileSpec *spec, FioDirEntry *dirs, FioDirEntry *objs, const std::vector<SrvEntry> &srvDirs,
                      const std::vector<SrvEntry> &srvFiles) {
  struct Held {
    const std::vector<SrvEntry> *lists[2];
  } held{{&srvDirs, &srvFiles}};
  const char *dirName = fmGetDirName(spec);
  if (!dirName) return RC_NO_MEMORY;
  return fioMarkCaseTwins(
      dirs, objs, dirName, true,
      [](const char *name, void *user) {
        // Each list is in the tree's order, without regard to case, and
        // holds each folded name once: the one place the name can be is
        // found by halving, however many twins a large folder has.
        const auto before = [](const SrvEntry &e, const char *n) { return nameCompare(e.name, n, kCaseIgnored) < 0; };
        for (const std::vector<SrvEntry> *list : static_cast<Held *>(user)->lists) {
          const auto at = std::lower_bound(list->begin(), list->end(), name, before);
          if (at != list->end() && std::strcmp(at->name, name) == 0) return true;
        }
        return false;
      },
      &held);
}

// The server's subdirectories of the folder hl, as the tree holds them, in
// its order, their records packed in the walk's store. 0 or 102.
int heldFolders(DirTree *tree, const std::string &hl, WalkState *ws) {
  std::vector<SrvEntry> &out = ws->srvDirs;
  out.clear();
  if (dtOpenDir(tree, hl.c_str()) != kDirInTree) return 0;
  const FioAttrib *a = nullptr;
  try {
    while (const char *n = dtNextEntryHeld(tree, DT_NEXT_DIR, &a)) {
      const unsigned char *packed = ws->store.addRecord(*a);
      if (!packed) return RC_NO_MEMORY;
      out.push_back(SrvEntry{n, packed});
    }
  } catch (const std::bad_alloc &) {
    return RC_NO_MEMORY;
  }
  return 0;
}

// The entries of a local list.
size_t countOf(const FioDirEntry *list) {
  size_t n = 0;
  for (; list; list = list->next) ++n;
  return n;
}

int walkDir(IncrDriver *d, IncrRequest *r, const std::string &hl, const ServerDate *date, int mode, WalkState *ws,
            const TwinDirs &twins) {
  PoolGuard dirPool(kWalkPoolKB), objPool(kWalkPoolKB);
  SpecPtr spec(fioCopySpec(r->spec));
  if (dirPool.handle < 0 || objPool.handle < 0 || !spec) return RC_NO_MEMORY;
  if (fmSetNames(spec.get(), hl.c_str(), "") != RC_OK) return RC_NO_MEMORY;
  FioDirEntry *dirs = nullptr, *objs = nullptr;
  const bool asked = mode == MERGE_INCR && (!ws->listed || ws->listedHl != hl) && askDirectory(d, r, hl);
  int rc = fioGetDirList(policyOf(d), dirPool.handle, objPool.handle, spec.get(), &dirs, &objs,
                         mode == MERGE_SELECT && r->kind == INCR_KIND_ARCHIVE
                             ? POL_OP_ARCHIVE | FIO_LIST_KEEP_UNREADABLE
                             : 0,
                         kWholeDirectory,
                         kSorted, kSorted, false, mode == MERGE_INCR);
  if (asked) {
    // The answers are read before anything else goes to the server. A
    // session lost meanwhile is left to the usual query below.
    const int taken = takeDirectory(d, r, hl, ws, countOf(objs));
    if (taken > 0) return taken;
  }
  if (rc != 0 && rc != RC_BAD_COMPONENT) {
    // A directory gone since its parent was listed is skipped. One that
    // cannot be read is skipped too, leaving what the server holds below it
    // as it is, but reported as a failed object (its one report): its
    // contents were not backed up, and the run must not end as if they were.
    if (rc == RC_ACCESS_DENIED) return unreadableDirectory(d, r, spec.get());
    if (rc == RC_NOT_FOUND) return 0;
    trLogMsg(__FILE__, __LINE__, TF_INCR, MSG_21808_DIRECTORY_COULD_NOT_BE, rc, hl.c_str(), spec->ll);
    return rc;
  }
  std::vector<SrvEntry> &srvDirs = ws->srvDirs, &srvFiles = ws->srvFiles;
  if (mode != MERGE_INCR) {
    srvDirs.clear();
    srvFiles.clear();
  } else {
    if (!ws->listed || ws->listedHl != hl) {
      rc = listDirectory(d, r, hl, ws, countOf(objs));
      if (rc != 0) return rc;
    }
    rc = heldFolders(d->tree, hl, ws);
    if (rc != 0) return rc;
    if (r->dirsOnly) srvFiles.clear();
    // The tree and the store stay until the next directory is listed.
    ws->listed = false;
    rc = markTwinsByServer(spec.get(), dirs, objs, srvDirs, srvFiles);
    if (rc != 0) return rc;
  }
  rc = filterList(d, spec.get(), &dirs, true);
  if (rc == 0) rc = filterList(d, spec.get(), &objs, false);
  if (rc == 0) rc = dropTooLong(d, r, spec.get(), hl, &dirs);
  if (rc != 0) return rc;
  if (fmSetLl(spec.get(), "") != RC_OK) return RC_NO_MEMORY;
  const OnWalkPath onPath(ws, spec.get());
  rc = dropLinkLoops(spec.get(), &dirs, ws);
  if (rc == 0 && r->subdirs && !r->filesOnly) rc = markNotListable(spec.get(), dirs);
  if (rc != 0) return rc;
  if (fmSetLl(spec.get(), "") != RC_OK) return RC_NO_MEMORY;

  if (!r->filesOnly) {
    rc = incrMergeList(d, r, spec.get(), dirs, srvDirs, ws->store, date, mode, twins, r->dirsOnly);
    if (rc != 0) return rc;
  }
  if (!r->dirsOnly) {
    rc = incrMergeList(d, r, spec.get(), objs, srvFiles, ws->store, date, mode, twins, true);
    if (rc != 0) return rc;
  }
  // Only the subdirectory list stays for the walk below.
  srvDirs.clear();
  srvFiles.clear();
  objPool.release();
  if (!r->subdirs) return 0;
  const OptionValues *opts = optGetCurrentValues();
  const bool followed = opts && opts->followsym == 1;
  const FioDirEntry *group = dirs;  // the first of the names that fold as e's does
  for (FioDirEntry *e = dirs; e; e = e->next) {
    if (psStrVector()->strICmp(group->name, e->name) != 0) group = e;
    if (e->flags & (FIO_ENTRY_UNREADABLE | FIO_ENTRY_CASE_TWIN | FIO_ENTRY_NOT_LISTABLE)) continue;
    const std::string sub = hl + &e->delim;
    if (sub.size() > kPathLimit) continue;  // reported when it was listed
    if (followed && (e->flags & FIO_ENTRY_LINK)) {
      // Walked once the real folders are (walkLinks).
      if (fmSetLl(spec.get(), &e->delim) != RC_OK) return RC_NO_MEMORY;
      const char *name = fmGetFullName(spec.get());
      uint64_t device = 0, inode = 0;
      if (name && platObjectIdentity(name, &device, &inode)) {
        ws->links.push_back({device, inode, sub});
        continue;
      }
    }
    TwinDirs subTwins;
    if (mode == MERGE_INCR) {
      rc = subfolderTwins(spec.get(), hl, group, e, twins, &subTwins);
      if (rc != 0) return rc;
    }
    rc = walkDir(d, r, sub, date, mode, ws, subTwins);
    if (rc != 0) return rc;
  }
  return 0;
}

// The links to folders the walk met, each walked when no walk went into
// its folder yet, else said once and left (see WalkState::walked). A link
// walked may lead to more links: they are taken in turn.
int walkLinks(IncrDriver *d, IncrRequest *r, const ServerDate *date, int mode, WalkState *ws) {
  for (size_t i = 0; i < ws->links.size(); ++i) {
    const WalkState::Folder link = ws->links[i];
    const auto seen = ws->walked.find({link.device, link.inode});
    if (seen != ws->walked.end()) {
      SpecPtr shown(fioCopySpec(r->spec));
      if (!shown || fmSetNames(shown.get(), link.name.c_str(), "") != RC_OK) return RC_NO_MEMORY;
      const char *name = fmGetDirName(shown.get());
      nlPrintf(MSG_1482_IS_NOT_FOLLOWED, name ? name : link.name.c_str(), seen->second.c_str());
      continue;
    }
    const int rc = walkDir(d, r, link.name, date, mode, ws, TwinDirs{});
    if (rc != 0) return rc;
  }
  ws->links.clear();
  return 0;
}

// The root directory's own object.
int incrVolumeInfo(IncrDriver *d, IncrRequest *r, int mode, const ServerDate *date, WalkState *ws) {
  if (r->spec->tsaType == FM_TSA_BINDERY || r->spec->tsaType == FM_TSA_SERVER_INFO || psGetPlatformInfo()->win9x) return 0;
  SpecPtr root(fioCopySpec(r->spec));
  if (!root || fmSetNames(root.get(), "", r->spec->dirDelimStr) != RC_OK) return RC_NO_MEMORY;
  fmSetNameSpace(root.get(), FM_NS_VOLINFO);
  FioAttrib a{};
  int rc = fioGetAttrib(root.get(), &a);
  if (rc == RC_NOT_FOUND || rc == RC_ACCESS_DENIED) return 0;
  if (rc != 0) return rc;
  bindDir(d, &a, r->kind == INCR_KIND_ARCHIVE ? POL_OP_ARCHIVE : 0);
  rc = inspected(d, root.get(), &a);
  if (rc != 0) return rc;
  if (mode == MERGE_INCR) {
    if (!ws->haveServerRoot || fioChangedSince(&ws->serverRoot, &a, nullptr)) return incrQueueBackup(d, root.get(), &a);
    return 0;
  }
  if (mode == MERGE_BYDATE) return fioChangedSince(&a, &a, date) ? incrQueueBackup(d, root.get(), &a) : 0;
  r->selected = 1;
  if (r->kind == INCR_KIND_ARCHIVE) return tlAddArchive(d->list, TXK_ARCHIVE_DIR, root.get(), &a, r->description);
  return tlAddBackup(d->list, TXK_BACKUP_DIR, root.get(), &a);
}

// The root object ".Schema" of a directory-services file space: read,
// bound, reported and queued in every mode (by date: when changed since).
int incrSchemaObject(IncrDriver *d, IncrRequest *r, int mode, const ServerDate *date) {
  if (r->spec->tsaType != FM_TSA_DIRECTORY) return 0;
  SpecPtr obj(fioCopySpec(r->spec));
  if (!obj || fmSetNames(obj.get(), "", (std::string(r->spec->dirDelimStr) + kSchemaName).c_str()) != RC_OK)
    return RC_NO_MEMORY;
  fmSetNameSpace(obj.get(), kSchemaNameSpace);
  FioAttrib a{};
  int rc = fioGetAttrib(obj.get(), &a);
  if (rc == RC_NOT_FOUND || rc == RC_ACCESS_DENIED) return 0;
  if (rc != 0) return rc;
  bindDir(d, &a, r->kind == INCR_KIND_ARCHIVE ? POL_OP_ARCHIVE : 0);
  rc = inspected(d, obj.get(), &a);
  if (rc != 0) return rc;
  if (mode == MERGE_BYDATE && !fioChangedSince(&a, &a, date)) return 0;
  if (mode == MERGE_SELECT) {
    r->selected = 1;
    if (r->kind == INCR_KIND_ARCHIVE) return tlAddArchive(d->list, TXK_ARCHIVE_DIR, obj.get(), &a, r->description);
    return tlAddBackup(d->list, classOf(&a) == FIO_CLASS_DIR ? TXK_BACKUP_DIR : TXK_BACKUP_FILE, obj.get(), &a);
  }
  return incrQueueBackup(d, obj.get(), &a);
}

// Where the last delimiter of a path is, by character: a double-byte
// character whose second byte is the delimiter's (表 is 95 5C in 932) is no
// delimiter. npos when there is none.
size_t lastDelimiter(const std::string &path, char delim) {
  const char *at = psStrVector()->strRChr(path.c_str(), static_cast<unsigned char>(delim));
  return at ? static_cast<size_t>(at - path.c_str()) : std::string::npos;
}

// The operand's own directory: 1 when it exists only on the server and has
// been expired with everything below it.
int incrOperandDir(IncrDriver *d, IncrRequest *r, int mode, const ServerDate *date, WalkState *ws, bool *goneOnly) {
  *goneOnly = false;
  const std::string hl = r->spec->hl;
  const size_t cut = lastDelimiter(hl, r->spec->dirDelim);
  if (cut == std::string::npos || hl == r->spec->dirDelimStr) return 0;
  SpecPtr dir(fioCopySpec(r->spec));
  if (!dir || fmSetNames(dir.get(), hl.substr(0, cut).c_str(), hl.substr(cut).c_str()) != RC_OK)
    return RC_NO_MEMORY;
  FioAttrib local{};
  const bool haveLocal = fioGetAttrib(dir.get(), &local) == 0;
  if (haveLocal) {
    bindDir(d, &local, r->kind == INCR_KIND_ARCHIVE ? POL_OP_ARCHIVE : 0);
    if (r->kind != INCR_KIND_ARCHIVE) {
      const int rc = inspected(d, dir.get(), &local);
      if (rc != 0) return rc;
    }
  }
  if (mode == MERGE_BYDATE) return haveLocal ? incrByDateDecide(d, r, dir.get(), dir->ll, &local, date) : 0;
  if (mode == MERGE_SELECT) {
    if (!haveLocal) return 0;
    r->selected = 1;
    return tlAddBackup(d->list, TXK_BACKUP_DIR, dir.get(), &local);
  }
  SpecPtr q(fioCopySpec(dir.get()));
  FioAttrib server{};
  SrvAttrib srv{};
  if (!q) return RC_NO_MEMORY;
  int rc = hlQueryServerCopy(d->session, HL_BACKUP, q.get(), CU_SEL_ACTIVE, nullptr, "*", kCopyQueryFlagYes, &server,
                             &srv, nullptr);
  if (rc != 0 && rc != RC_ABORT_NO_MATCH) return rc;
  const bool haveServer = rc == 0 && Num64ToU64(srv.objId) != 0;
  if (!haveServer && !haveLocal) return 0;
  if (haveServer) {
    // Only -1 (no memory) is a failure here.
    const int added = dtAddDir(d->tree, hl.c_str(), &server, &srv);
    if (added < 0) return RC_NO_MEMORY;
    if (!haveLocal && !r->subdirs) {
      r->subdirs = 1;
      r->fillMode = INCR_FILL_BYDIR;
      rc = FillDirTree(d, kFillDirs, r, ws);
      if (rc != 0) return rc;
    }
  }
  int advance = ADVANCE_SERVER;
  const std::string name = dir->ll;
  rc = incrCompareEntry(d, r, dir.get(), haveLocal ? name.c_str() : nullptr, &local,
                        haveServer ? name.c_str() : nullptr, &server, kCaseIgnored, &advance);
  *goneOnly = haveServer && !haveLocal;
  return rc;
}

// The folder an operand names has case twins on the host: the spelling the
// server holds stays the object (a twin that appeared later is left out),
// so the walk starts in that one whichever spelling was typed. 0, or the
// code of the query.
int startInHeldSpelling(IncrDriver *d, IncrRequest *r) {
  const std::string hl = r->spec->hl ? r->spec->hl : "";
  const size_t cut = lastDelimiter(hl, r->spec->dirDelim);
  if (cut == std::string::npos || hl == r->spec->dirDelimStr) return 0;
  TwinDirs twins;
  int rc = operandTwins(r->spec, hl, &twins);
  if (rc != 0 || twins.empty()) return rc;
  SpecPtr q(fioCopySpec(r->spec));
  if (!q || fmSetNames(q.get(), hl.substr(0, cut).c_str(), hl.substr(cut).c_str()) != RC_OK) return RC_NO_MEMORY;
  FioAttrib server{};
  SrvAttrib srv{};
  rc = hlQueryServerCopy(d->session, HL_BACKUP, q.get(), CU_SEL_ACTIVE, nullptr, "*", kCopyQueryFlagYes, &server,
                         &srv, nullptr);
  if (rc == RC_ABORT_NO_MATCH || (rc == 0 && Num64ToU64(srv.objId) == 0)) return 0;
  if (rc != 0) return rc;
  const std::string held = std::string(q->hl ? q->hl : "") + (q->ll ? q->ll : "");
  if (held == hl || std::find(twins.begin(), twins.end(), held) == twins.end()) return 0;
  return fmSetHl(r->spec, held.c_str()) == RC_OK ? 0 : RC_NO_MEMORY;
}

struct CaseModes {
  int dt, fio;
  CaseModes() : dt(dtSetCaseMode(DT_CASE_INSENSITIVE)), fio(fioSetCaseMode(FIO_CASE_INSENSITIVE)) {}
  ~CaseModes() {
    dtSetCaseMode(dt);
    fioSetCaseMode(fio);
  }
};

// The operand names every object of a directory below the root: the root
// itself (an empty high-level name, or only the delimiter) has no parent to
// name it by and is the volume-information object instead.
bool selectsDirectory(const IncrRequest *r) {
  const char *hl = r->spec->hl ? r->spec->hl : "";
  const bool belowRoot = *hl && std::strcmp(hl, r->spec->dirDelimStr) != 0;
  return !r->wholeFs && r->allObjects && !r->filesOnly && !r->noHl && belowRoot;
}

int finish(IncrDriver *d, int rc) {
  if (rc == 0) return tlCommitFinal(d->list);
  if (rc != RC_ABORT_BY_USER) tlFailUnsent(d->list, rc);
  tlAbort(d->list);
  return rc;
}

int runIncremental(IncrDriver *d, IncrRequest *r, const ServerDate *date) {
  const int mode = date ? MERGE_BYDATE : MERGE_INCR;
  CaseModes cases;
  tlSetMode(d->list, TL_MODE_BACKUP);
  tlSetSendParents(d->list, r->sendParents);
  if (tlReset(d->list) != 0) return RC_NO_MEMORY;
  int rc = incrSystemDriveStep(r, r->spec->localEntry, d);
  if (rc != 0) return rc;
  WalkState ws;
  if (mode == MERGE_INCR) {
    d->tree = dtCreate(r->spec->fsID, r->spec->fs);
    if (!d->tree) return RC_NO_MEMORY;
  }
  const auto t0 = std::chrono::steady_clock::now();
  struct TreeGuard {
    IncrDriver *d;
    ~TreeGuard() {
      if (d->tree) dtDestroy(d->tree);
      d->tree = nullptr;
      d->heldFiles = 0;
    }
  } guard{d};
  if (!r->wholeFs && mode == MERGE_INCR) {
    rc = startInHeldSpelling(d, r);
    if (rc != 0) return finish(d, rc);
  }
  if (!r->wholeFs) {
    if (selectsDirectory(r)) {
      bool goneOnly = false;
      rc = incrOperandDir(d, r, mode, date, &ws, &goneOnly);
      if (rc != 0) return finish(d, rc);
      if (goneOnly) return tlCommitFinal(d->list);
      rc = tlCommit(d->list);
      if (rc != 0) return rc;
      if (d->list->entryPool < 0 && tlReset(d->list) != 0) return RC_NO_MEMORY;
    }
    setPattern(d, r->spec->ll);
    tlSetSendParents(d->list, kSendParentsOn);
    rc = tlAddParentDirs(d->list, d->session, r->spec, TXK_BACKUP_PARENT, nullptr);
    if (rc != 0) return rc;
    if (mode == MERGE_BYDATE) {
      rc = tlCommit(d->list);
      if (rc != 0) return rc;
      if (d->list->entryPool < 0 && tlReset(d->list) != 0) return RC_NO_MEMORY;
    }
  }
  std::string hl = r->wholeFs ? "" : r->spec->hl;
  if (hl == r->spec->dirDelimStr) hl.clear();
  if (mode == MERGE_INCR) {
    // The whole file space's fill needs the quick inventory query, which
    // knows no owner.
    const char *owner = d->session->sessGetString(d->session, sessOwner);
    if (!r->wholeFs || (owner && *owner)) r->fillMode = INCR_FILL_BYDIR;
    // The server's objects come directory by directory as the walk reaches
    // them; the first directory's come now, with the root directory's own
    // object when the walk starts at the root.
    rc = listDirectory(d, r, hl, &ws);
    if (rc != 0) return finish(d, rc);
    if (TR_FLAG(TF_DIROPS) || TR_FLAG(TF_DIRDETAIL)) {
      trPrintf(__FILE__, __LINE__, "\nBuilt the following directory tree...\n");
      dtDump(d->tree);
    }
  }
  if (r->volInfo) {
    rc = incrVolumeInfo(d, r, mode, date, &ws);
    if (rc == 0) rc = incrSchemaObject(d, r, mode, date);
    if (rc != 0) return finish(d, rc);
  }
  TwinDirs twins;
  if (mode == MERGE_INCR) {
    rc = operandTwins(r->spec, hl, &twins);
    if (rc != 0) return finish(d, rc);
  }
  const auto loaded = std::chrono::steady_clock::now();
  rc = walkDir(d, r, hl, date, mode, &ws, twins);
  if (rc == 0) rc = walkLinks(d, r, date, mode, &ws);
  rc = finish(d, rc);
  if (TR_FLAG(TF_INCR)) {
    const auto end = std::chrono::steady_clock::now();
    trPrintf(__FILE__, __LINE__, "Incremental: loading %.3f s, in all %.3f s\n",
             std::chrono::duration<double>(loaded - t0).count(), std::chrono::duration<double>(end - t0).count());
  }
  return rc;
}

RegistryStagerFn g_stager = nullptr;

} // namespace

IncrDriver *incrNewDriver(sessObj *s, BackupStatusFn cb, void *userData) {
  auto *d = new (std::nothrow) IncrDriver{};
  if (!d) return nullptr;
  d->session = s;
  d->callback = cb;
  d->userData = userData;
  d->list = tlCreate(s, cb, kSendParentsOn, userData);
  if (!d->list) {
    delete d;
    return nullptr;
  }
  const OptionValues *o = s->sessGetOptions(s);
  if (tlSetLimits(d->list, static_cast<uint32_t>(o->maxTxnByteLimit), s->sessGetUShort(s, sessObjectsPerTxn),
                  static_cast<uint8_t>(o->msgMode)) != 0) {
    incrFreeDriver(d);
    return nullptr;
  }
  return d;
}

void incrFreeDriver(IncrDriver *d) {
  if (!d) return;
  delete[] d->pattern;
  tlDestroy(d->list);
  delete d;
}

void incrInitRequest(IncrRequest *r, FileSpec *spec, int32_t kind) {
  *r = IncrRequest{};
  r->spec = spec;
  r->kind = kind;
  r->sendParents = kSendParentsOn;
  r->fillMode = INCR_FILL_BYDIR;
}

int incrBackup(IncrDriver *d, IncrRequest *r) { return runIncremental(d, r, nullptr); }

int incrBackupByDate(IncrDriver *d, IncrRequest *r, const ServerDate *date) {
  static const ServerDate kLowest{};
  return runIncremental(d, r, date ? date : &kLowest);
}

int incrSelective(IncrDriver *d, IncrRequest *r) {
  if (r->kind == INCR_KIND_ARCHIVE && r->description && *r->description &&
      std::strpbrk(r->description, "*?"))
    return RC_DESCR_WILDCARD;
  CaseModes cases;
  int rc = tlReset(d->list);
  if (rc != 0) return rc;
  setPattern(d, r->spec->ll);
  tlSetMode(d->list, r->kind == INCR_KIND_ARCHIVE ? TL_MODE_ARCHIVE : TL_MODE_SELECTIVE);
  tlSetSendParents(d->list, r->sendParents);
  WalkState ws;
  if (r->volInfo) {
    rc = incrVolumeInfo(d, r, MERGE_SELECT, nullptr, &ws);
    if (rc == 0) rc = incrSchemaObject(d, r, MERGE_SELECT, nullptr);
    if (rc != 0) return finish(d, rc);
  }
  if (r->kind == INCR_KIND_SELECTIVE && selectsDirectory(r)) {
    bool goneOnly = false;
    rc = incrOperandDir(d, r, MERGE_SELECT, nullptr, &ws, &goneOnly);
    if (rc == 0) rc = tlCommit(d->list);
    if (rc != 0) return rc;
    if (d->list->entryPool < 0 && tlReset(d->list) != 0) return RC_NO_MEMORY;
  }
  if (r->sendParents) {
    rc = tlAddParentDirs(d->list, d->session, r->spec,
                         r->kind == INCR_KIND_ARCHIVE ? TXK_ARCHIVE_PARENT : TXK_BACKUP_PARENT, r->description);
    if (rc != 0) return rc;
  }
  std::string hl = r->noHl ? "" : r->spec->hl;
  if (hl == r->spec->dirDelimStr) hl.clear();
  rc = walkDir(d, r, hl, nullptr, MERGE_SELECT, &ws, TwinDirs{});
  if (rc == 0) rc = walkLinks(d, r, nullptr, MERGE_SELECT, &ws);
  return finish(d, rc);
}

void incrSetRegistryStager(RegistryStagerFn fn) { g_stager = fn; }

int psPrepareSystemDriveForBackup() {
  if (g_stager) return g_stager() == 0 ? 0 : RC_REGISTRY_NOT_SAVED;
  // The registry's keys as hive files below the system drive's staging
  // root, where the walk of the drive finds them.
  const bool nt = psIsWinNT() != 0;
  const int flag = nt ? TF_NTREGISTRY : TF_95REGISTRY;
  if (trFlags[flag]) trPrintf(__FILE__, __LINE__, "psPrepareSystemDriveForBackup(): Entry.\n");
  char root[64];
  regStagingRoot(nt ? NTREG_STAGING_ROOT : (psIsWin98() ? REG98_STAGING_ROOT : REG95_STAGING_ROOT), root, sizeof root);
  if (trFlags[flag]) trPrintf(__FILE__, __LINE__, "psPrepareSystemDriveForBackup(): Creating VELD Registry directory ...\n");
  char *computer = nullptr, *machine = nullptr, *users = nullptr, *user = nullptr;
  int rc = nt ? NTmkRegistryDirPath(root, REG_DIR, &computer, &machine, &users, &user)
              : mk95RegistryDirPath(root, REG_DIR, &computer, &machine, &users, nullptr);
  if (rc == 0) {
    if (trFlags[flag]) trPrintf(__FILE__, __LINE__, "psPrepareSystemDriveForBackup(): Saving Registry Key(s) ...\n");
    char *names[14] = {};
    RegFileList files{names, nt ? 10 : 14, 0};
    NTRegBackupRequest req{nt ? NTREG_ENTIRE : REG95_ENTIRE, machine, users, nt ? user : users, &files, nullptr,
                           nullptr};
    rc = nt ? NTBackupRegistry(&req) : Backup95Registry(&req);
    regFreeFileList(&files);
  }
  for (char *p : {computer, machine, users, user})
    if (p) VDMEM_FREE(p);
  const OptionValues *opts = optGetCurrentValues();
  if (nt && psRunningAsService() && opts && opts->bEventLogging)
    LogMsgToEventLog(rc == 0 ? "Registry Backup Successful." : "Registry Backup failed.",
                     rc == 0 ? EVT_SEV_INFO : EVT_SEV_ERROR);
  return rc == 0 ? 0 : RC_REGISTRY_NOT_SAVED;
}

int incrSystemDriveStep(IncrRequest *r, const ctClientEntry *local, IncrDriver *d) {
  if (!r->wholeFs || !local || !local->driveLetter) return 0;
  const char sys = psGetSystemDrive();
  auto upper = [](char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); };
  if (upper(sys) != upper(local->driveLetter)) return 0;
  if (!d->session->sessGetOptions(d->session)->bBackupReg) return 0;
  SystemDriveStatus st{kSysDriveOne, kSysDriveZero, kSysDriveStaging};
  int reply = callback(d, cgMsgStatus, &st);
  if (reply != RC_CONTINUE) return reply;
  st.status = psPrepareSystemDriveForBackup() == 0 ? kSysDriveStaged : kSysDriveNotStaged;
  reply = callback(d, cgMsgStatus, &st);
  return reply == RC_CONTINUE ? 0 : reply;
}

int incrDeleteArchivedFile(const TxnEntry *e) {
  if (!e || e->kind != TXK_ARCHIVE_DELFILE) return RC_INVALID_PARM;
  if (e->changeResends > 0) return RC_OBJ_CHANGED;
  FioAttrib now{};
  const int rc = fioGetAttrib(e->spec, &now);
  if (rc != 0) return rc;
  if (fioCmpAttribs(&e->attrib, &now) != ATTRIBS_EQUAL) return RC_OBJ_CHANGED;
  return fioDelete(e->spec);
}

// The local and server data sources.

#include "guisrc.h"

#include "guicodes.h"
#include "corrtabc.h"
#include "corrtabs.h"
#include "cuarch.h"
#include "cubackup.h"
#include "cuqattr.h"
#include "cuqrepos.h"
#include "cutxn.h"
#include "dirtree.h"
#include "fileio.h"
#include "fmname.h"
#include "guictl.h"
#include "guirc.h"
#include "guiutil.h"
#include "highlev.h"
#include "mempool.h"
#include "ntfileio.h"
#include "numutils.h"
#include "pshooks.h"
#include "session.h"
#include "sesscntl.h"
#include "trace.h"
#include "vddate.h"
#include "vdmsgnum.h"
#include "vdparse.h"
#include "vdrc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

namespace {

constexpr int kLoadDirs = 1, kLoadFiles = 2;
constexpr int kStrGroupFixed = 15127, kStrGroupRemovable = 15128, kStrGroupRemote = 15129;
constexpr int kListPoolKB = 4;

// A pool that goes with the scope.
struct ScopedPool {
  int handle;
  explicit ScopedPool(bool wanted) : handle(wanted ? mempoolCreate(kListPoolKB) : MEMPOOL_INVALID) {}
  ~ScopedPool() {
    if (handle != MEMPOOL_INVALID) mempoolDestroy(handle);
  }
};

// File space and path of a node for the progress texts: the path alone
// under the root file space "\".
std::string progressText(const char *fs, const char *path) {
  return std::strcmp(fs, "\\") == 0 ? std::string(path) : std::string(fs) + path;
}

std::string entryName(const FioDirEntry *e) { return std::string(1, e->delim ? e->delim : '\\') + e->name; }

}  // namespace

int fioDirHasEntries(FileSpec *spec, int anyEntry) {
  if (!spec) return 0;
  // The copy lives in a pool of its own and goes with it.
  const int pool = mempoolCreate(kListPoolKB);
  GuiSpecPtr scanSpec(pool == MEMPOOL_INVALID ? nullptr : fmCopyFileSpecToPool(pool, spec));
  if (!scanSpec && pool != MEMPOOL_INVALID) mempoolDestroy(pool);
  auto path = std::make_unique<char[]>(FIO_SCAN_PATH_SIZE);
  auto entry = std::make_unique<char[]>(sizeof(FioDirEntry));
  if (!scanSpec || !path || !entry) return 0;
  // A look for the expand button: what a backup would leave out of the
  // folder is the backup's to report, not the window's.
  const uint8_t flags = FIO_SCAN_QUIET | (anyEntry == 1 ? FIO_SCAN_DIRS | FIO_SCAN_OBJECTS : FIO_SCAN_DIRS);
  const char *dirName = fmResolveFsName(scanSpec.get()) == RC_OK ? fmGetDirName(scanSpec.get()) : nullptr;
  const size_t dirLen = dirName ? std::strlen(dirName) : FIO_SCAN_PATH_SIZE;
  if (dirLen + 2 + FIO_ENTRY_NAME_MAX >= FIO_SCAN_PATH_SIZE) return 0;
  std::memcpy(path.get(), dirName, dirLen + 1);
  FioDirScan *scan = nullptr;
  if (fioOpenDirScan(scanSpec.get(), 1, path.get(), static_cast<uint16_t>(dirLen), flags, &scan) != 0 || !scan)
    return 0;
  size_t length = 0;
  auto *first = reinterpret_cast<FioDirEntry *>(entry.get());
  first->name[0] = '\0';
  const int rc = fioScanDirEntry(scanSpec.get(), first, &length, scan);
  fioCloseDirScan(scan);
  // An entry that cannot be read is still an entry.
  return rc == 0 || (rc == RC_ACCESS_DENIED && first->name[0]) ? 1 : 0;
}

// ------------------------------------------------------------ local source

DLocalTreeData::DLocalTreeData(int kind, PolicySetObj *policy)
    : DTreeDataSource(kind), table_(ctNewClientTable()), policy_(policy) {}

DLocalTreeData::~DLocalTreeData() {
  cgDeleteAll();
  if (table_) ctFreeClientTable(table_);
}

int DLocalTreeData::cgGetFileSpaceName(TreeNode n, char *buffer, size_t size, void **entry) {
  DTreeItem *it = cgGetItem(n);
  auto *e = it ? static_cast<ctClientEntry *>(it->fsEntry) : nullptr;
  if (entry) *entry = e;
  return copyFileSpaceName(e && e->fsName ? e->fsName : cgGetItemName(n), buffer, size);
}

DTreeItem *DLocalTreeData::cgNewLocalFileSpaceItem(ctClientEntry *entry, int type) {
  if (!entry) return nullptr;
  DTreeItem *it = cgNewFileSpaceItem(entry->fsName ? entry->fsName : entry->localName, type);
  if (it) it->fsEntry = entry;
  return it;
}

int DLocalTreeData::addGroups(TreeNode n) {
  const int type = cgGetSelType(n);
  // Added at the head one after the other: the last comes first.
  DTreeItem *groups[] = {cgNewGroup6Item(guiGetMessageText(kStrGroupRemote), type),
                         cgNewGroup5Item(guiGetMessageText(kStrGroupRemovable), type),
                         cgNewGroup4Item(guiGetMessageText(kStrGroupFixed), type)};
  for (DTreeItem *g : groups) {
    if (!g || !cgAddChild(n, g)) {
      delete g;
      return RC_NO_MEMORY;
    }
  }
  return 0;
}

int DLocalTreeData::cgLoadFileSpaces(TreeNode group) {
  if (!table_) return RC_NO_MEMORY;
  const uint8_t kind = cgGetItemKind(group);
  const int filter = kind == GUI_ITEM_GROUP6 ? CTC_REMOTE : kind == GUI_ITEM_GROUP5 ? CTC_REMOVABLE : CTC_FIXED;
  progress(cgGetItemName(group), 0);
  if (!tableLoaded_) {
    const int rc = table_->ctcLoad(table_, CTC_ALL);
    if (rc != 0) return rc;
    tableLoaded_ = true;
  }
  const int type = cgGetSelType(group);
  long count = 0;
  TreeNode last = nullptr;
  // A load that stops midway takes back the drives it added, so that the
  // next opening lists each of them once.
  for (ctClientEntry *e = table_->ctcNext(table_, nullptr, filter); e; e = table_->ctcNext(table_, e, filter)) {
    DTreeItem *it = cgNewLocalFileSpaceItem(e, type);
    TreeNode added = appendItem(group, &last, it, false);
    int rc = added ? 0 : RC_NO_MEMORY;
    if (rc == 0 && progress(cgGetItemName(added), ++count) == RC_ABORT_BY_USER) rc = RC_ABORT_BY_USER;
    if (rc != 0) {
      dropAdded(group, last, false);
      return rc;
    }
  }
  return 0;
}

int DLocalTreeData::cgLoadChildren(TreeNode n, int mode) {
  ScopedPool dirPool((mode & kLoadDirs) != 0), objPool((mode & kLoadFiles) != 0);
  if (((mode & kLoadDirs) && dirPool.handle == MEMPOOL_INVALID) ||
      ((mode & kLoadFiles) && objPool.handle == MEMPOOL_INVALID))
    return RC_NO_MEMORY;
  char fs[GUI_FS_NAME_MAX + 1] = "", path[GUI_NAME_PATH_MAX + 1] = "";
  void *entry = nullptr;
  int rc = cgGetPathParts(n, 0, fs, sizeof fs, path, sizeof path, nullptr, 0, &entry);
  if (rc != 0) return rc;
  const std::string text = progressText(fs, path);
  progress(text.c_str(), 0);
  GuiSpecPtr spec(fmNewFileSpec(fs, path, ""));
  if (!spec) return RC_NO_MEMORY;
  if (entry) fmSetLocalEntry(spec.get(), static_cast<ctClientEntry *>(entry));
  if (DcgController *t = target()) {
    char status[GUI_MSG_TEXT_MAX + 1];
    const NlArg args[] = {nlArg(text.c_str())};
    guiFormatMessage(MSG_15784_READING, status, sizeof status, args, 1);
    t->cgMessage(runcode::kStatusText, reinterpret_cast<intptr_t>(status));
  }
  // "Reading ..." holds only while the folder is read: however the reading
  // ends, the status line is cleared (a caller may then say what it loaded).
  struct ClearStatus {
    const DLocalTreeData *source;
    ~ClearStatus() {
      if (DcgController *t = source->target()) t->cgMessage(runcode::kStatusText, reinterpret_cast<intptr_t>(""));
    }
  } clearStatus{this};
  FioDirEntry *dirs = nullptr, *objs = nullptr;
  rc = fioGetDirList(policy_, dirPool.handle, objPool.handle, spec.get(), (mode & kLoadDirs) ? &dirs : nullptr,
                     (mode & kLoadFiles) ? &objs : nullptr, cgGetKind(), 1, 1, 1, true);
  if (rc != 0) return rc;
  const int type = cgGetSelType(n);
  long count = 0;
  TreeNode last = nullptr, lastDir = nullptr;
  // A read that stops midway takes back what it added: the next opening
  // reads the folder again from the start, with nothing twice.
  struct TakeBack {
    DLocalTreeData *source;
    TreeNode node;
    TreeNode *dirs, *files;
    bool done = false;
    ~TakeBack() {
      if (done) return;
      source->dropAdded(node, *dirs, false);
      source->dropAdded(node, *files, true);
    }
  } takeBack{this, n, &lastDir, &last};
  // Links, FIFOs, sockets and devices a backup does not take are not shown,
  // nor names that only a case twin's letter case tells from a shown one
  // (the backup itself reports them).
  for (FioDirEntry *d = dirs; d; d = d->next) {
    if (d->flags & (FIO_ENTRY_SKIPPED_KIND | FIO_ENTRY_CASE_TWIN)) continue;
    const std::string name = entryName(d);
    int hasEntries = 1;
    if (!(cgGetOptions() & GUI_OPT_ALWAYS_EXPANDABLE)) {
      if (fmSetHl(spec.get(), (std::string(path) + name).c_str()) != RC_OK) return RC_NO_MEMORY;
      hasEntries = fioDirHasEntries(spec.get(), (cgGetOptions() & GUI_OPT_ANY_ENTRY) ? 1 : 0);
    }
    DTreeItem *it = cgNewDirItem(name.c_str(), &d->attrib, nullptr, hasEntries, type);
    if (!it) continue;
    TreeNode added = appendItem(n, &lastDir, it, false);
    if (!added) return RC_NO_MEMORY;
    if (progress(text.c_str(), ++count) == RC_ABORT_BY_USER) return RC_ABORT_BY_USER;
  }
  spec.reset();
  for (FioDirEntry *o = objs; o; o = o->next) {
    if (o->flags & (FIO_ENTRY_SKIPPED_KIND | FIO_ENTRY_CASE_TWIN)) continue;
    DTreeItem *it = cgNewFileItem(entryName(o).c_str(), &o->attrib, nullptr, type);
    TreeNode added = appendItem(n, &last, it, true);
    if (!added) return RC_NO_MEMORY;
    if (progress(text.c_str(), ++count) == RC_ABORT_BY_USER) return RC_ABORT_BY_USER;
  }
  takeBack.done = true;
  return 0;
}

int DLocalTreeData::cgExpandByKind(TreeNode n, int mode) {
  switch (cgGetItemKind(n)) {
  case GUI_ITEM_FILESPACE: {
    auto *e = static_cast<ctClientEntry *>(cgGetItem(n)->fsEntry);
    if (e && !e->hasLabel && std::strcmp(e->fsName ? e->fsName : "", guiGetMessageText(MSG_11308_NO_LABEL)) == 0) {
      guiMessageBox(MSG_5165_DRIVE_HAS_NO_LABEL, GUI_MB_ERROR);
      return 0;
    }
    if (e && !e->valid) {
      guiMessageBox(MSG_5164_DRIVE_IS_NOT_AVAILABLE, GUI_MB_ERROR);
      return 0;
    }
    return cgLoadChildren(n, mode);
  }
  case GUI_ITEM_DIR:
  case GUI_ITEM_FILE: return cgLoadChildren(n, mode);
  case GUI_ITEM_GROUP4:
  case GUI_ITEM_GROUP5:
  case GUI_ITEM_GROUP6: return cgLoadFileSpaces(n);
  case GUI_ITEM_NODE: return addGroups(n);
  default: return RC_SYSTEM_ERROR;
  }
}

int DLocalTreeData::cgPrepareRun() {
  TreeNode root = cgGetRoot();
  if (!root || cgGetSelType(root) != GUI_SEL_WHOLE) return 0;
  int rc = cgExpand(root, 0, 0);
  if (rc != 0) return rc;
  cgSetSelType(root, GUI_SEL_ALL_BELOW, 0);
  for (TreeNode c = cgGetFirstChild(root); c; c = cgGetNext(c)) {
    if (cgGetSelType(c) != GUI_SEL_WHOLE) continue;
    if ((rc = cgExpand(c, 0, 0)) != 0) return rc;
    cgSetSelType(c, GUI_SEL_ALL_BELOW, 0);
  }
  return 0;
}

// ------------------------------------------------------------ server source

namespace {

// A query's end: 0 (nothing more), 2 (nothing matched) and 121 are success.
int queryEnd(int rc) { return rc == 0 || rc == RC_ABORT_NO_MATCH || rc == RC_FINISHED ? 0 : rc; }

bool later(const SrvAttrib &a, const SrvAttrib &b) { return std::memcmp(&a.insDate, &b.insDate, sizeof a.insDate) > 0; }

const char *orStar(const char *owner) { return owner && *owner ? owner : "*"; }

}  // namespace

// ------------------------------------------------ server directory tree

namespace {

constexpr int kYieldEvery = 50;          // replies between two yields

// The tree being walked; one per process, as its walk is.
DirTree *gServerDirTree = nullptr;
// What the walk calls between replies: the core's yield hook, unless a test
// put its own in place.
void (*gReplyYield)(int) = nullptr;

void replyYield() {
  if (gReplyYield) gReplyYield(0);
  else psYield(0);
}

void dropServerDirTree() {
  if (gServerDirTree) dtDestroy(gServerDirTree);
  gServerDirTree = nullptr;
}

// What every query of one build names.
struct DirTreeQuery {
  sessObj *session;
  int kind;
  int32_t fsId;
  uint8_t state;
  const char *node, *owner;
  const ServerDate *date;
};

// A directory with the records of one of its copies. A directory already
// in the tree keeps its records unless this copy is later; then the later
// copy's records both replace the earlier ones, so that attributes and
// server facts stay of one copy.
int addServerDir(DirTree *tree, const char *path, const FioAttrib *attrib, const SrvAttrib *srv) {
  DirTreeNode *node = nullptr;
  const bool replaces = dtFind(tree, path, &node, DT_FIND_ONLY, 0) == 0 && (node->flags & DT_ATTRIB_VALID) &&
                        node->srvAttrib && dateCompare(&srv->insDate, &node->srvAttrib->insDate) > 0;
  const int rc = dtAddDir(tree, path, attrib, srv);
  if (rc == -1) return RC_NO_MEMORY;
  if (rc != 0) return rc;
  if (replaces) node->attrib = *attrib;
  return 0;
}

// Runs one query (a backup query of objType, or an archive directory query
// with every date range open) with hl and the low-level name "*", and hands
// each reply to add (its path and name, records). *found tells whether any
// reply came. A failing add stops the adding; the replies are read off all
// the same, so that the session stays in step.
template <class Add>
int runDirTreeQuery(const DirTreeQuery &q, const char *hl, uint8_t objType, Add add, bool *found) {
  static const ServerDate kLowest{};
  static const ServerDate kHighest{{0xFF, 0xFF}, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  *found = false;
  GuiSpecPtr spec(fmNewFileSpec("", hl, "*"));
  if (!spec) return RC_NO_MEMORY;
  fmSetFsID(spec.get(), q.fsId);
  const bool archive = q.kind == HL_ARCHIVE;
  int rc = cuBeginTxn(q.session);
  if (rc == 0)
    rc = archive ? cuArchQry(q.session, q.node, spec.get(), objType, 0, 0, q.owner, 1, &kLowest, &kHighest,
                             &kLowest, &kHighest, "*")
                 : cuBackQry(q.session, q.node, spec.get(), objType, 0, 0, q.owner, q.state, 1, q.date);
  if (rc != 0) return rc;
  auto rhl = std::make_unique<char[]>(QR_NAME_SIZE);
  auto rll = std::make_unique<char[]>(QR_NAME_SIZE);
  auto descr = std::make_unique<char[]>(QR_DESCR_SIZE);
  int failed = 0;
  long replies = 0;
  for (;;) {
    FioAttrib attrib{};
    SrvAttrib srv{};
    int32_t id = q.fsId;
    rc = archive ? cuGetArchQryResp(q.session, &id, rhl.get(), rll.get(), &attrib, &srv, descr.get())
                 : cuGetBackQryResp(q.session, &id, rhl.get(), rll.get(), &attrib, &srv);
    if (rc != 0) break;
    *found = true;
    if (!failed) failed = add(rhl.get(), rll.get(), attrib, srv);
    if (++replies % kYieldEvery == 0) replyYield();
  }
  if (failed) return failed;
  if (rc == RC_ABORT_NO_MATCH) *found = false;
  return rc == RC_FINISHED || rc == RC_ABORT_NO_MATCH ? 0 : rc;
}

bool fastDirTreeMode(const DirTreeQuery &q) {
  if (q.kind != HL_BACKUP) return false;
  const char *owner = q.session->sessGetString(q.session, sessOwner);
  const OptionValues *options = q.session->sessGetOptions ? q.session->sessGetOptions(q.session) : nullptr;
  return (!owner || !*owner) && options && q.node && strcasecmp(q.node, options->machineName) == 0;
}

// Fills the tree: for a backup the directories below path with their
// records, in the path's own level and then every level below it; in slow
// mode, or for an archive, also the directories that hold what the owner
// may see (the folders of the backed-up files; the archived directories),
// as paths alone, since a node may be granted files whose folders it was
// not granted. 2 when a backup below a path found nothing in any query.
int fillServerDirTree(DirTree *tree, const DirTreeQuery &q, const std::string &path) {
  const bool backup = q.kind == HL_BACKUP;
  const bool fast = fastDirTreeMode(q);
  const std::string first = path.empty() ? "*" : path;
  if (TR_DIROPS)
    trPrintMsg(__FILE__, __LINE__, MSG_21907_HLBUILDSERVERDIRTREE, static_cast<int>(q.fsId), first.c_str(), "*",
               q.owner ? q.owner : "", q.node ? q.node : "", fast ? "Fast" : "Slow",
               backup ? "Backup" : q.kind == HL_ARCHIVE ? "Archive" : "ERROR");
  if (!backup && q.kind != HL_ARCHIVE) return RC_INVALID_PARM;
  auto withRecords = [tree](const char *hl, const char *ll, const FioAttrib &a, const SrvAttrib &srv) {
    return addServerDir(tree, (std::string(hl) + ll).c_str(), &a, &srv);
  };
  bool anything = false, found = false;
  int rc = 0;
  if (backup) {
    if ((rc = runDirTreeQuery(q, first.c_str(), CU_OBJ_DIR, withRecords, &found)) != 0) return rc;
    anything |= found;
    if (!path.empty()) {
      if ((rc = runDirTreeQuery(q, (path + "\\*").c_str(), CU_OBJ_DIR, withRecords, &found)) != 0) return rc;
      anything |= found;
    }
  }
  if (!fast) {
    // A file gives the folder it lies in; an archived directory itself.
    auto pathOnly = [tree, backup](const char *hl, const char *ll, const FioAttrib &, const SrvAttrib &) {
      const int r = dtAddDir(tree, backup ? hl : (std::string(hl) + ll).c_str(), nullptr, nullptr);
      return r == -1 ? RC_NO_MEMORY : r == 1 ? 0 : r;
    };
    const std::string all = path.empty() ? "*" : path + "\\*";
    if ((rc = runDirTreeQuery(q, all.c_str(), backup ? CU_OBJ_FILE : CU_OBJ_DIR, pathOnly, &found)) != 0) return rc;
    anything |= found;
  }
  return backup && !fast && !path.empty() && !anything ? RC_ABORT_NO_MATCH : 0;
}

// The file space's root directory, as the tree's root entry. Nothing is
// added when the server holds no copy of it.
int addServerRootDir(DirTree *tree, const DirTreeQuery &q) {
  GuiSpecPtr spec(fmNewFileSpec("", "", "\\"));
  if (!spec) return RC_NO_MEMORY;
  fmSetFsID(spec.get(), q.fsId);
  FioAttrib attrib{};
  SrvAttrib srv{};
  // The point in time bounds this query as the date bounds the others.
  const ServerDate none{};
  const bool bounded = q.date && dateCompare(q.date, &none) != 0;
  if (bounded) hlSetPitDate(q.date);
  const int rc = hlQueryServerCopy(q.session, HL_BACKUP, spec.get(), q.state, q.node, q.owner, 1, &attrib, &srv,
                                   nullptr);
  if (bounded) hlClearPitDate();
  if (rc == RC_ABORT_NO_MATCH || (rc == 0 && Num64ToU64(srv.objId) == 0)) return 0;
  if (rc != 0) return rc;
  return addServerDir(tree, "", &attrib, &srv) == 0 ? 0 : RC_NO_MEMORY;
}

int positionServerDirTree(HlServerDirEntry *entry, DirTree *start) {
  return dtNextDirPath(start, entry->path, &entry->name, &entry->attrib, &entry->srv, &entry->depth, &entry->last);
}

}  // namespace

int hlBuildServerDirTree(sessObj *s, int kind, int32_t fsId, uint8_t state, const char *path,
                         HlServerDirEntry *entry, long *nodeCount, const char *node, const char *owner,
                         const ServerDate *date) {
  // "\\" names the file space itself, as an empty path does.
  const std::string below = !path || std::strcmp(path, "\\") == 0 ? std::string() : std::string(path);
  if (TR_DIROPS) trPrintMsg(__FILE__, __LINE__, MSG_21901_HLBUILDSERVERDIRTREE, static_cast<int>(fsId), below.c_str());
  dropServerDirTree();
  gServerDirTree = dtCreate(fsId, nullptr);
  if (!gServerDirTree) return RC_NO_MEMORY;
  const DirTreeQuery q{s, kind, fsId, state, node, owner, date};
  int rc = fillServerDirTree(gServerDirTree, q, below);
  if (rc == 0 && kind == HL_BACKUP && below.empty()) rc = addServerRootDir(gServerDirTree, q);
  if (rc == 0) rc = positionServerDirTree(entry, gServerDirTree);
  if (rc != 0) {
    dropServerDirTree();
    return rc;
  }
  if (nodeCount) *nodeCount = dtCountNodes(gServerDirTree);
  return 0;
}

void hlSetReplyYield(void (*yield)(int)) { gReplyYield = yield; }

int hlNextServerDirEntry(HlServerDirEntry *entry) {
  if (!gServerDirTree) return RC_FINISHED;
  const int rc = positionServerDirTree(entry, nullptr);
  if (rc != 0) dropServerDirTree();
  return rc;
}

DServerTreeData::DServerTreeData(sessObj *session, int kind)
    : DTreeDataSource(kind), session_(session),
      table_(session ? ctNewServerTable(session, session->sessGetString(session, sessQueryNode)) : nullptr) {}

DServerTreeData::~DServerTreeData() {
  cgDeleteAll();
  if (table_) ctFreeServerTable(table_);
}

void DServerTreeData::cgSetQueryFilter(uint8_t state, const ServerDate &pointInTime) {
  state_ = state;
  pit_ = pointInTime;
}

int DServerTreeData::actingForOther() {
  const char *qn = session_->sessGetString(session_, sessQueryNode);
  const char *qo = session_->sessGetString(session_, sessQueryOwner);
  const char *n = session_->sessGetString(session_, sessNodeName);
  const char *o = session_->sessGetString(session_, sessOwner);
  return std::strcmp(qn ? qn : "", n ? n : "") != 0 || std::strcmp(qo ? qo : "", o ? o : "") != 0;
}

int DServerTreeData::cgGetFileSpaceName(TreeNode n, char *buffer, size_t size, void **entry) {
  DTreeItem *it = cgGetItem(n);
  auto *e = it ? static_cast<corrEntry *>(it->fsEntry) : nullptr;
  if (entry) *entry = e;
  return copyFileSpaceName(e && e->name ? e->name : cgGetItemName(n), buffer, size);
}

DTreeItem *DServerTreeData::cgNewServerFileSpaceItem(corrEntry *entry, int type) {
  if (!entry) return nullptr;
  DTreeItem *it = cgNewFileSpaceItem(entry->displayName ? entry->displayName : entry->name, type);
  if (it) it->fsEntry = entry;
  return it;
}

int DServerTreeData::cgLoadFileSpaces(TreeNode n) {
  if (!table_) return RC_NO_MEMORY;
  progress(cgGetItemName(n), 0);
  if (!tableLoaded_) {
    const int rc = table_->ctLoad(table_);
    if (rc != 0) return rc;
    tableLoaded_ = true;
  }
  const int type = cgGetSelType(n);
  long count = 0;
  TreeNode last = nullptr;
  // A load that stops midway takes back the file spaces it added, so that
  // the next opening lists each of them once.
  for (corrEntry *e = table_->ctNext(table_, nullptr); e; e = table_->ctNext(table_, e)) {
    DTreeItem *it = cgNewServerFileSpaceItem(e, type);
    TreeNode added = appendItem(n, &last, it, false);
    int rc = added ? 0 : RC_NO_MEMORY;
    if (rc == 0 && progress(cgGetItemName(added), ++count) == RC_ABORT_BY_USER) rc = RC_ABORT_BY_USER;
    if (rc != 0) {
      dropAdded(n, last, false);
      return rc;
    }
  }
  return 0;
}

// One level of folders (CU_OBJ_DIR) or the files (CU_OBJ_FILE) of a node
// by a backup query: folders for every owner, files for the owner acted
// for. Versions of one folder show as one, with the later version's facts;
// what a stopped load left behind is not added twice. Whatever ends the
// load early, the rest of the replies is read off first, so that the
// session stays in step.
int DServerTreeData::loadByQuery(TreeNode n, const char *fs, const char *path, int32_t fsId, uint8_t objType) {
  const bool dirs = objType == CU_OBJ_DIR;
  GuiSpecPtr spec(fmNewFileSpec(fs, path, "\\*"));
  if (!spec) return RC_NO_MEMORY;
  fmSetFsID(spec.get(), fsId);
  const char *owner = dirs ? "*" : orStar(session_->sessGetString(session_, sessQueryOwner));
  int rc = cuBeginTxn(session_);
  if (rc == 0)
    rc = cuBackQry(session_, session_->sessGetString(session_, sessQueryNode), spec.get(), objType, 0, 0, owner,
                   state_, 1, &pit_);
  if (rc != 0) return rc;
  auto hl = std::make_unique<char[]>(QR_NAME_SIZE);
  auto ll = std::make_unique<char[]>(QR_NAME_SIZE);
  FioAttrib attrib{};
  SrvAttrib srv{};
  int32_t id = fsId;
  auto readOff = [&] {
    while (cuGetBackQryResp(session_, &id, hl.get(), ll.get(), &attrib, &srv) == 0) {
    }
  };
  const int type = cgGetSelType(n);
  const std::string text = progressText(fs, path);
  long count = 0;
  TreeNode last = nullptr;
  const bool again = (dirs ? cgGetFirstChild(n) : cgGetFirstLeaf(n)) != nullptr;
  for (;;) {
    attrib = FioAttrib{};
    srv = SrvAttrib{};
    id = fsId;
    rc = cuGetBackQryResp(session_, &id, hl.get(), ll.get(), &attrib, &srv);
    if (rc != 0) break;
    if (dirs && (state_ == CU_SEL_BOTH || again)) {
      if (TreeNode seen = cgFindChild(n, ll.get())) {
        DTreeItem *it = cgGetItem(seen);
        if (it->srvAttributes && it->attributes && later(srv, *it->srvAttributes)) {
          *it->srvAttributes = srv;
          *it->attributes = attrib;
        }
        continue;
      }
    } else if (!dirs && again && hasLeaf(n, ll.get())) {
      continue;
    }
    DTreeItem *it = dirs ? cgNewDirItem(ll.get(), &attrib, &srv, 1, type) : cgNewFileItem(ll.get(), &attrib, &srv, type);
    // A folder reply named "\" (the file space's own root) makes no item.
    if (!it && dirs) continue;
    TreeNode added = appendItem(n, &last, it, !dirs);
    if (!added) {
      readOff();
      return RC_NO_MEMORY;
    }
    if (const int p = progress(text.c_str(), ++count); p != 0) {
      readOff();
      return p;
    }
  }
  return queryEnd(rc);
}

// Acting for another node: every folder of the file space at once, from
// the server directory tree, each placed below its parent folder and
// marked as having its folders. The tree's root is the file space itself,
// which the node already stands for. Folders a stopped load left behind
// are found again, not added twice. Whatever ends the walk early, the rest
// of the tree is read off, so that it goes.
int DServerTreeData::loadDirTreeOfOther(TreeNode n, int32_t fsId) {
  char fs[GUI_FS_NAME_MAX + 1] = "";
  cgGetPathParts(n, 0, fs, sizeof fs, nullptr, 0, nullptr, 0, nullptr);
  auto entry = std::make_unique<HlServerDirEntry>();
  int rc = hlBuildServerDirTree(session_, HL_BACKUP, fsId, state_, "", entry.get(), nullptr,
                                session_->sessGetString(session_, sessQueryNode),
                                orStar(session_->sessGetString(session_, sessQueryOwner)), &pit_);
  if (rc != 0) return queryEnd(rc);
  auto readOff = [&] {
    while (hlNextServerDirEntry(entry.get()) == 0) {
    }
  };
  // Per depth d: the item below which the entries of depth d + 1 go, the
  // last one added there, and whether it had children before this load.
  struct Level {
    TreeNode item, last;
    bool hadChildren;
  };
  std::vector<Level> levels{{n, nullptr, cgGetFirstChild(n) != nullptr}};
  const int type = cgGetSelType(n);
  long count = 0;
  for (; rc == 0; rc = hlNextServerDirEntry(entry.get())) {
    const HlServerDirEntry &e = *entry;
    if (e.depth < 1 || static_cast<size_t>(e.depth) > levels.size()) continue;
    levels.resize(static_cast<size_t>(e.depth));
    Level &up = levels.back();
    TreeNode node = up.hadChildren ? cgFindChild(up.item, e.name) : nullptr;
    const bool existed = node != nullptr;
    if (!node) node = appendItem(up.item, &up.last, cgNewDirItem(e.name, e.attrib, e.srv, 1, type), false);
    if (!node) {
      readOff();
      return RC_NO_MEMORY;
    }
    cgGetItem(node)->flags |= GUI_ITEM_DIRS_LOADED;
    levels.push_back({node, nullptr, existed && cgGetFirstChild(node) != nullptr});
    const std::string path = progressText(fs, (std::string(e.path) + e.name).c_str());
    if (const int p = progress(path.c_str(), ++count); p != 0) {
      readOff();
      return p;
    }
  }
  return rc == RC_FINISHED ? 0 : rc;
}

bool DServerTreeData::hasLeaf(TreeNode n, const char *name) {
  for (TreeNode l = cgGetFirstLeaf(n); l; l = cgGetNext(l))
    if (pathCompare(cgGetItemName(l), name) == 0) return true;
  return false;
}

int DServerTreeData::cgLoadChildren(TreeNode n, int mode) {
  char fs[GUI_FS_NAME_MAX + 1] = "", path[GUI_NAME_PATH_MAX + 1] = "";
  void *entry = nullptr;
  int rc = cgGetPathParts(n, 0, fs, sizeof fs, path, sizeof path, nullptr, 0, &entry);
  if (rc != 0) return rc;
  progress(progressText(fs, path).c_str(), 0);
  const int32_t fsId = entry && table_ ? table_->ctGetFsID(table_, static_cast<corrEntry *>(entry)) : 0;
  if (mode & kLoadDirs) {
    rc = actingForOther() && cgGetItemKind(n) == GUI_ITEM_FILESPACE ? loadDirTreeOfOther(n, fsId)
                                                                     : loadByQuery(n, fs, path, fsId, CU_OBJ_DIR);
    if (rc != 0) return rc;
  }
  if (mode & kLoadFiles) return loadByQuery(n, fs, path, fsId, CU_OBJ_FILE);
  return 0;
}

int DServerTreeData::cgExpandByKind(TreeNode n, int mode) {
  if (!session_) return RC_NO_MEMORY;
  const int rc = checkSession(session_, 1);
  if (rc != 0) return rc;
  switch (cgGetItemKind(n)) {
  case GUI_ITEM_FILESPACE:
  case GUI_ITEM_DIR:
  case GUI_ITEM_FILE: return cgLoadChildren(n, mode);
  case GUI_ITEM_NODE: return cgLoadFileSpaces(n);
  default: return RC_SYSTEM_ERROR;
  }
}

int DServerTreeData::cgPrepareRun() {
  TreeNode root = cgGetRoot();
  if (!root || cgGetSelType(root) != GUI_SEL_WHOLE) return 0;
  const int rc = cgExpand(root, 0, 0);
  if (rc != 0) return rc;
  cgSetSelType(root, GUI_SEL_ALL_BELOW, 0);
  return 0;
}

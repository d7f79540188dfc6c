// The data sources that fill a selection model: the local source (this
// computer's drives in three groups, folders by directory scans) and the
// server source (the node's file spaces on the server, folders and files by
// backup queries, or the whole folder tree at once when acting for another
// node). Both load lazily, a node at a time, and never twice.
#pragma once

#include "dirtree.h"
#include "guitree.h"

struct ctClientObject;
struct ctClientEntry;
struct ctObject;
struct corrEntry;
struct PolicySetObj;
struct sessObj;

// 1 when the folder the FileSpec names holds a sub-folder (or, with
// anyEntry 1, any entry); 0 otherwise, also when it cannot be read.
int fioDirHasEntries(FileSpec *spec, int anyEntry);

// One directory of the server directory tree, as the walk gives them:
// depth first, each parent before its children, children in name order,
// the tree's root (the file space itself: depth 0, empty name) first.
struct HlServerDirEntry {
  char path[DT_ITER_PATH_SIZE];  // the directory that holds it
  const char *name;              // with its leading delimiter
  const FioAttrib *attrib;       // both null for a directory known only
  const SrvAttrib *srv;          // from the paths of what lies below it
  int depth;
  int last;                      // 1 for the last child of its parent
};

// Builds, in one go, the tree of the directories that the server holds of
// file space fsId below path (empty or "\\": the whole file space, with the
// root directory's own copy as the root entry) and gives its first entry.
// kind is HL_BACKUP or HL_ARCHIVE; state, date, node and owner go into the
// queries as they stand. nodeCount (may be null) gets the number of
// entries. One tree at a time in the process: a new build drops the one
// before. 0; 2 when a backup build below a path found nothing at all (no
// tree is left then); 102; 109 for an unknown kind; or a query's code.
int hlBuildServerDirTree(sessObj *s, int kind, int32_t fsId, uint8_t state, const char *path,
                         HlServerDirEntry *entry, long *nodeCount, const char *node, const char *owner,
                         const ServerDate *date);
// The next entry of the tree; 121 at the end, when the tree is dropped.
int hlNextServerDirEntry(HlServerDirEntry *entry);
// What a build calls after every 50th reply in place of the core's yield
// hook (tests count the build's own yields with it); null puts the hook back.
void hlSetReplyYield(void (*yield)(int));

class DLocalTreeData : public DTreeDataSource {
 public:
  // policy (may be null) decides what the listings leave out; it stays the
  // caller's and must outlive the source. The source owns its drive table
  // (nullptr when memory ran out: every load then gives RC_NO_MEMORY).
  explicit DLocalTreeData(int kind, PolicySetObj *policy = nullptr);
  ~DLocalTreeData() override;

  // cgExpandByKind loads by the node's kind: a node its three drive groups, a
  // group its drives, a drive or folder its folders and files (mode: 1
  // folders, 2 files); RC_SYSTEM_ERROR for another kind. A drive without a
  // label or not available shows its error box and gives 0 with nothing
  // loaded. cgPrepareRun: a wholly selected node loads its groups and stands
  // for them (0, or the load's code). cgGetFileSpaceName: the drive's table
  // name (else the item's), as DTreeDataSource's.
  int cgExpandByKind(TreeNode n, int mode) override;
  int cgPrepareRun() override;
  int cgGetFileSpaceName(TreeNode n, char *buffer, size_t size, void **entry) override;

  // The drive table, owned by the source; nullptr when it could not be made.
  virtual ctClientObject *cgGetLocalTable() { return table_; }
  // Reads the folder (mode: 1 folders, 2 files), leaving out what a backup
  // does not take, and adds an item per entry: 0; RC_NO_MEMORY; the read's
  // code; or RC_ABORT_BY_USER from the progress callback. A read that stops
  // midway takes back everything it added.
  virtual int cgLoadChildren(TreeNode n, int mode);
  // Adds the drives of the group's kind from the drive table (read once): 0;
  // RC_NO_MEMORY; the table's code; or RC_ABORT_BY_USER. On failure nothing
  // stays added.
  virtual int cgLoadFileSpaces(TreeNode group);
  // A file-space item for a table entry (which stays the table's); nullptr
  // for a null entry or when memory runs out.
  virtual DTreeItem *cgNewLocalFileSpaceItem(ctClientEntry *entry, int type);

 private:
  int addGroups(TreeNode n);
  ctClientObject *table_;
  PolicySetObj *policy_;
  bool tableLoaded_ = false;
};

class DServerTreeData : public DTreeDataSource {
 public:
  // The session stays the caller's and must outlive the source; the source
  // owns its file-space table (nullptr without a session or memory: every
  // load then gives RC_NO_MEMORY).
  DServerTreeData(sessObj *session, int kind);
  ~DServerTreeData() override;

  // cgExpandByKind: after checking the session (its code on failure), a node
  // loads its file spaces, a file space or folder its folders and files (mode:
  // 1 folders, 2 files); RC_SYSTEM_ERROR for another kind. cgPrepareRun: a
  // wholly selected node loads its file spaces and stands for them (0, or the
  // load's code). cgGetFileSpaceName: the table entry's name (else the item's).
  int cgExpandByKind(TreeNode n, int mode) override;
  int cgPrepareRun() override;
  int cgGetFileSpaceName(TreeNode n, char *buffer, size_t size, void **entry) override;

  // The file-space table, owned by the source; nullptr when it could not be made.
  virtual ctObject *cgGetServerTable() { return table_; }
  // By backup queries under the query filter: folders of every owner, files of
  // the owner acted for; acting for another node, a file space's whole folder
  // tree at once. 0 (also when nothing matched); RC_NO_MEMORY; a query's code;
  // or the progress callback's stop code. What a stopped load added stays, and
  // the next load adds nothing twice; the session stays in step.
  virtual int cgLoadChildren(TreeNode n, int mode);
  // Adds the node's file spaces from the server's table (read once): 0;
  // RC_NO_MEMORY; the table's code; or RC_ABORT_BY_USER. On failure nothing
  // stays added.
  virtual int cgLoadFileSpaces(TreeNode n);
  // A file-space item named by the entry's display name, for a table entry
  // (which stays the table's); nullptr for a null entry or when memory runs out.
  virtual DTreeItem *cgNewServerFileSpaceItem(corrEntry *entry, int type);
  // State byte (1 active copies, 255 all) and the point in time.
  virtual void cgSetQueryFilter(uint8_t state, const ServerDate &pointInTime);

 protected:
  sessObj *session() const { return session_; }
  uint8_t state() const { return state_; }
  const ServerDate &pointInTime() const { return pit_; }
  // 1 when the queries name another node or owner than the session's own.
  int actingForOther();

 private:
  int loadByQuery(TreeNode n, const char *fs, const char *path, int32_t fsId, uint8_t objType);
  int loadDirTreeOfOther(TreeNode n, int32_t fsId);
  bool hasLeaf(TreeNode n, const char *name);
  sessObj *session_;
  uint8_t state_ = 1;
  ServerDate pit_{};
  ctObject *table_;
  bool tableLoaded_ = false;
};

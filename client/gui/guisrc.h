// The data sources that fill a selection model: the local source (this
// computer's drives in three groups, folders by directory scans) and the
// server source (the node's file spaces on the server, folders and files by
// backup queries, or the whole folder tree at once when acting for another
// node). Both load lazily, a node at a time, and never twice.
#pragma once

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

class DLocalTreeData : public DTreeDataSource {
 public:
  // policy (may be null) decides what the listings leave out.
  explicit DLocalTreeData(int kind, PolicySetObj *policy = nullptr);
  ~DLocalTreeData() override;

  int cgExpandByKind(TreeNode n, int mode) override;
  int cgPrepareRun() override;
  int cgGetFileSpaceName(TreeNode n, char *buffer, size_t size, void **entry) override;

  virtual ctClientObject *cgGetLocalTable() { return table_; }
  virtual int cgLoadChildren(TreeNode n, int mode);
  virtual int cgLoadFileSpaces(TreeNode group);
  virtual DTreeItem *cgNewLocalFileSpaceItem(ctClientEntry *entry, int type);

 private:
  int addGroups(TreeNode n);
  ctClientObject *table_;
  PolicySetObj *policy_;
  bool tableLoaded_ = false;
};

class DServerTreeData : public DTreeDataSource {
 public:
  DServerTreeData(sessObj *session, int kind);
  ~DServerTreeData() override;

  int cgExpandByKind(TreeNode n, int mode) override;
  int cgPrepareRun() override;
  int cgGetFileSpaceName(TreeNode n, char *buffer, size_t size, void **entry) override;

  virtual ctObject *cgGetServerTable() { return table_; }
  virtual int cgLoadChildren(TreeNode n, int mode);
  virtual int cgLoadFileSpaces(TreeNode n);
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

// The selection data model of the selection windows: the tree container
// (nodes from one memory pool, freed only with the store), the selection
// record of a node, the model with its flags, selection types, propagation
// and busy lock, and the data-source base that makes items, loads a node's
// children, builds paths and walks the selection for a run. A node handle
// is never owned by a caller; items are owned by the model.
#pragma once

#include "vddate.h"

#include <cstddef>
#include <cstdint>

struct FioAttrib;
struct SrvAttrib;
struct FileSpec;
class DTreeSearch;

// ---------------------------------------------------------- tree container

struct DcgTreeNode {
  DcgTreeNode *parent;
  DcgTreeNode *next;
  DcgTreeNode *firstChild;
  DcgTreeNode *firstLeaf;
  uint16_t depth;
  void *data;
};
typedef DcgTreeNode *TreeNode;

// Which list of a parent cgReorder and Relink rebuild.
constexpr int GUI_LIST_CHILDREN = 1, GUI_LIST_LEAVES = 2;

class DcgTreeStore {
 public:
  // The nodes come from the store's own pool and go only with the store; a
  // store whose pool could not be made adds nothing (every add gives null).
  DcgTreeStore();
  virtual ~DcgTreeStore();
  DcgTreeStore(const DcgTreeStore &) = delete;
  DcgTreeStore &operator=(const DcgTreeStore &) = delete;
  // AddChild puts the node first among the parent's children (a null parent:
  // first top node), AddSibling right after the sibling (null: first top
  // node), AddLeaf first among the parent's leaves (null parent: nothing). The
  // data stays the caller's.
  // Every add gives null when the pool is exhausted.
  virtual TreeNode AddChild(TreeNode parent, void *data);
  virtual TreeNode AddSibling(TreeNode sibling, void *data);
  virtual TreeNode AddLeaf(TreeNode parent, void *data);
  // Navigation and the node's data: a null node gives null (depth 0), and
  // SetData on a null node does nothing.
  virtual void *GetData(TreeNode n) const { return n ? n->data : nullptr; }
  virtual void SetData(TreeNode n, void *data) {
    if (n) n->data = data;
  }
  virtual TreeNode FirstTop() const { return top_; }
  virtual TreeNode FirstChild(TreeNode n) const { return n ? n->firstChild : nullptr; }
  virtual TreeNode Next(TreeNode n) const { return n ? n->next : nullptr; }
  virtual TreeNode Parent(TreeNode n) const { return n ? n->parent : nullptr; }
  virtual TreeNode FirstLeaf(TreeNode n) const { return n ? n->firstLeaf : nullptr; }
  virtual uint16_t Depth(TreeNode n) const { return n ? n->depth : 0; }
  // Makes the array, in its order, the child list (GUI_LIST_CHILDREN) or
  // leaf list of the first node's parent; the last node.
  virtual TreeNode Relink(TreeNode *nodes, size_t count, int list);

 private:
  TreeNode newNode(TreeNode parent, uint16_t depth, void *data);
  int pool_;
  TreeNode top_ = nullptr;
};

// -------------------------------------------------------- selection record

// Item kinds.
constexpr uint8_t GUI_ITEM_FILESPACE = 1, GUI_ITEM_DIR = 2, GUI_ITEM_FILE = 3, GUI_ITEM_GROUP4 = 4,
                  GUI_ITEM_GROUP5 = 5, GUI_ITEM_GROUP6 = 6, GUI_ITEM_NODE = 7, GUI_ITEM_DESCRIPTION = 8;

// Item flags.
constexpr uint16_t GUI_ITEM_WAS_OPENED = 0x01, GUI_ITEM_HAS_CHILDREN = 0x02, GUI_ITEM_OPEN = 0x04,
                   GUI_ITEM_LOADED = 0x08, GUI_ITEM_DIRS_LOADED = 0x10, GUI_ITEM_FILES_LOADED = 0x20,
                   GUI_ITEM_SHOWN = 0x40, GUI_ITEM_FOUND = 0x80;

// Selection types: 2 and 3 both count as selected.
constexpr int GUI_SEL_NONE = 0, GUI_SEL_PARTLY = 1, GUI_SEL_ALL_BELOW = 2, GUI_SEL_WHOLE = 3;

struct DTreeItem {
  uint8_t kind;
  const char *name;  // in the source's name pool; paths keep their leading "\"
  uint16_t flags;
  int32_t selType;
  // Kind-dependent.
  void *fsEntry;             // file space: the local or server table entry
  FioAttrib *attributes;     // directory, file: copy in the name pool, or null
  SrvAttrib *srvAttributes;  // directory, file: copy in the name pool, or null
  intptr_t nodeContext;      // node
  uint8_t descFlag;          // archive description
  ServerDate descDate;
};

// ------------------------------------------------------------------ model

// Model kinds: which window and which data source.
constexpr int GUI_MODEL_BACKUP = 0, GUI_MODEL_ARCHIVE = 3, GUI_MODEL_ARCHIVE_DELETE = 4, GUI_MODEL_RESTORE = 5,
              GUI_MODEL_RETRIEVE = 6, GUI_MODEL_FS_DELETE = 9;
// Option bits: a directory with any entry is expandable; every directory is.
constexpr uint32_t GUI_OPT_ANY_ENTRY = 1, GUI_OPT_ALWAYS_EXPANDABLE = 2;

class DTreeAttachment {
 public:
  virtual ~DTreeAttachment() = default;
};

class DTreeData {
 public:
  // A model of one kind (GUI_MODEL_...) over an empty store of its own. The
  // destructor frees every item, the store and the attached objects.
  explicit DTreeData(int kind);
  virtual ~DTreeData();
  DTreeData(const DTreeData &) = delete;
  DTreeData &operator=(const DTreeData &) = delete;

  // The GUI_OPT_... bits and the model kind.
  void cgSetOptions(uint32_t options) { options_ = options; }
  uint32_t cgGetOptions() const { return options_; }
  int cgGetKind() const { return kind_; }

  // The object attached at the index (taken modulo 10), owned by the model;
  // nullptr when none. The search, owned by the model, nullptr in the model alone.
  virtual DTreeAttachment *cgGetSubObjectByRef(const uint8_t *index) { return cgGetSubObject(*index); }
  virtual DTreeAttachment *cgGetSubObject(int index) { return attachments_[static_cast<uint8_t>(index) % 10]; }
  virtual DTreeSearch *cgGetSearch() { return search_; }
  // Attaches object at index 0 to 9: the index, or -1 out of range. The
  // model deletes what is attached when it goes; an object replaced at its
  // index is not deleted and goes back to the caller.
  virtual int cgSetSubObject(int index, DTreeAttachment *object);
  // The adds go to the store (see DcgTreeStore): once added the item is the
  // model's and goes with cgDeleteSubtree, cgDeleteAll or the model; null when
  // the store is exhausted, the item then still the caller's. The getters
  // give null (depth 0) for a null node.
  virtual TreeNode cgAddChild(TreeNode parent, DTreeItem *item) { return store_->AddChild(parent, item); }
  virtual TreeNode cgAddSibling(TreeNode node, DTreeItem *item) { return store_->AddSibling(node, item); }
  virtual TreeNode cgAddLeaf(TreeNode parent, DTreeItem *item) { return store_->AddLeaf(parent, item); }
  virtual DTreeItem *cgGetItem(TreeNode n) { return static_cast<DTreeItem *>(store_->GetData(n)); }
  virtual void cgSetItem(TreeNode n, DTreeItem *item) { store_->SetData(n, item); }
  virtual TreeNode cgGetRoot() { return store_->FirstTop(); }
  virtual TreeNode cgGetFirstChild(TreeNode n) { return store_->FirstChild(n); }
  virtual TreeNode cgGetNext(TreeNode n) { return store_->Next(n); }
  virtual TreeNode cgGetParent(TreeNode n) { return store_->Parent(n); }
  virtual TreeNode cgGetFirstLeaf(TreeNode n) { return store_->FirstLeaf(n); }
  virtual uint16_t cgGetDepth(TreeNode n) { return store_->Depth(n); }
  // The node's item kind, 0 without an item.
  virtual uint8_t cgGetItemKind(TreeNode n);
  // The node's name, owned by its item; "" without one.
  virtual const char *cgGetItemName(TreeNode n);
  // The node's path into out (always terminated); the model alone has none
  // and gives "" and 0.
  virtual int cgGetFullPath(TreeNode n, char *out, size_t size);
  // Sets the node's selection; with propagate its subtree takes it and its
  // ancestors follow. A node without an item is left alone.
  virtual void cgSetSelType(TreeNode n, int type, int propagate);
  // The node's selection, GUI_SEL_NONE without an item.
  virtual int cgGetSelType(TreeNode n);
  // One flag of the node's item (GUI_ITEM_...): 1 or 0, 0 without an item;
  // the setters leave a node without an item alone.
  virtual int cgIsExpanded(TreeNode n) { return flag(n, GUI_ITEM_OPEN); }
  virtual int cgHasChildren(TreeNode n) { return flag(n, GUI_ITEM_HAS_CHILDREN); }
  virtual int cgIsLoaded(TreeNode n) { return flag(n, GUI_ITEM_LOADED); }
  virtual int cgIsShown(TreeNode n) { return flag(n, GUI_ITEM_SHOWN); }
  virtual void cgSetShown(TreeNode n, int on) { setFlag(n, GUI_ITEM_SHOWN, on); }
  virtual int cgIsFound(TreeNode n) { return flag(n, GUI_ITEM_FOUND); }
  virtual void cgSetFound(TreeNode n, int on) { setFlag(n, GUI_ITEM_FOUND, on); }
  virtual int cgWasExpanded(TreeNode n) { return flag(n, GUI_ITEM_WAS_OPENED); }
  // Marks the node open or closed; once opened it stays "was opened".
  virtual void cgSetExpanded(TreeNode n, int on);
  virtual void cgSetHasChildren(TreeNode n, int on) { setFlag(n, GUI_ITEM_HAS_CHILDREN, on); }
  // Loads the node's children; the model alone has nothing to load (131).
  virtual int cgExpand(TreeNode n, int showProgress, int directoriesOnly);
  // Loads every node not yet loaded under n (cgLoadSubtree), and also marks
  // them open (cgExpandSubtree): 0, or the first failed load's code, with
  // what was loaded before it kept.
  virtual int cgLoadSubtree(TreeNode n, int showProgress);
  virtual int cgExpandSubtree(TreeNode n);
  // Marks n and its loaded descendants closed; always 0.
  virtual int cgCollapseSubtree(TreeNode n);
  // The node's path as the server names it into out; the model alone
  // writes nothing and gives 0.
  virtual int cgBuildPath(TreeNode n, int unused, char *out, size_t size);
  // DcgTreeStore::Relink; null for no nodes.
  virtual TreeNode cgReorder(TreeNode *nodes, size_t count, int list) { return store_->Relink(nodes, count, list); }
  // 0 when already locked, else locks and gives 1.
  virtual int cgLock();
  // Releases the lock whoever took it; cgIsLocked gives 1 while it is held.
  virtual void cgUnlock() { busy_ = 0; }
  virtual int cgIsLocked() { return busy_; }
  // The model alone propagates nothing; a data source does (see below).
  virtual void cgPropagateDown(TreeNode, int) {}
  virtual void cgPropagateUp(TreeNode, int) {}
  // Frees the items of every node (cgDeleteAll) or of n and its subtree;
  // the nodes stay in the store without items until it goes.
  virtual void cgDeleteAll();
  virtual void cgDeleteSubtree(TreeNode n);

 protected:
  int flag(TreeNode n, uint16_t bit);
  void setFlag(TreeNode n, uint16_t bit, int on);
  // Frees an item made by a factory.
  virtual void freeItem(DTreeItem *item);
  DTreeSearch *search_ = nullptr;

 private:
  DcgTreeStore *store_;
  DTreeAttachment *attachments_[10] = {};
  uint32_t options_ = 0;
  int kind_;
  int busy_ = 0;
};

// ------------------------------------------------------ data-source base

// Progress of a load: (text, running count, user value); 101 cancels.
typedef int (*GuiProgressCallback)(const char *text, long count, intptr_t user);

// Path limits of the sources (characters).
constexpr size_t GUI_PATH_MAX = 1537, GUI_NAME_PATH_MAX = 1025, GUI_FS_NAME_MAX = 512;

class DcgController;

class DTreeDataSource : public DTreeData {
 public:
  // A source with its own name pool and search; when the pool could not be
  // made every factory gives nullptr. It frees its search, items and pool.
  explicit DTreeDataSource(int kind);
  ~DTreeDataSource() override;

  // A filter is in force when the search's criteria restrict what is shown.
  virtual int cgIsUnrestricted();
  // 1 when the search (if any) takes the node in; 0 without a search.
  virtual int cgInSearchScope(TreeNode n);
  // The node's file space, directory path and name into the buffers (each
  // may be null) and its file-space entry: 0, or 128 when a part is longer
  // than its limit or its buffer (the buffers are then incomplete).
  virtual int cgGetPathParts(TreeNode n, int unused, char *fs, size_t fsSize, char *path, size_t pathSize,
                             char *name, size_t nameSize, void **entry);
  // Fills the caller's spec (and *kind) from the node's path parts: 0, 128,
  // or the file layer's code when a name cannot be set.
  virtual int cgMakeFileSpec(TreeNode n, FileSpec *spec, uint8_t *kind, void **entry);
  // The entry of the file space above (or at) the node, owned by the
  // source; nullptr outside a file space.
  virtual void *cgGetFileSpaceEntry(TreeNode n);
  // Loads the node's children of one kind; the base source has nothing to
  // load (131).
  virtual int cgExpandByKind(TreeNode n, int mode);
  // The factories give a new item the caller adds to the tree (the tree
  // then owns it), with its name copied into the source's name pool;
  // nullptr when memory runs out.
  virtual DTreeItem *cgNewFileSpaceItem(const char *name, int type);
  virtual DTreeItem *cgNewDirItem(const char *name, const FioAttrib *attributes, const SrvAttrib *srv,
                                  int hasEntries, int type);
  virtual DTreeItem *cgNewFileItem(const char *name, const FioAttrib *attributes, const SrvAttrib *srv, int type);
  virtual DTreeItem *cgNewGroup4Item(const char *name, int type) { return newItem(GUI_ITEM_GROUP4, name, type); }
  virtual DTreeItem *cgNewGroup5Item(const char *name, int type) { return newItem(GUI_ITEM_GROUP5, name, type); }
  virtual DTreeItem *cgNewGroup6Item(const char *name, int type) { return newItem(GUI_ITEM_GROUP6, name, type); }
  // A new item's selection is GUI_SEL_WHOLE when type is GUI_SEL_WHOLE or
  // GUI_SEL_ALL_BELOW (the parent's), else GUI_SEL_NONE. cgNewDirItem gives
  // nullptr for the name "\", and copies the attribute records given into the
  // name pool; a file item is never expandable.
  virtual DTreeItem *cgNewNodeItem(const char *name, int type);
  // 1 and the next selected node in *cursor, or 0 at the end.
  virtual int cgNextSelected(TreeNode *cursor, int descend);
  // The node of a file space, group or description named by path (loading
  // what it must), hint choosing among descriptions; nullptr when none.
  virtual TreeNode cgFindByPath(const char *path, TreeNode hint);
  // Where loads report progress (the callback's RC_ABORT_BY_USER cancels a
  // load) and the controller that shows the status text; both stay the
  // caller's.
  virtual void cgSetProgressCallback(GuiProgressCallback callback, intptr_t user) {
    progress_ = callback;
    progressUser_ = user;
  }
  virtual void cgSetProgressTarget(DcgController *target) { target_ = target; }
  // Walks path (its first character is the separator) down from n, adding
  // the directories that are missing (loaded when mark); the deepest node
  // reached, which is short of the end when an add fails. *created tells
  // whether anything was added.
  virtual TreeNode cgEnsurePath(TreeNode n, const char *path, int *created, int mark);
  // Readies the selection for a run: a source's own result; the base gives -1.
  virtual int cgPrepareRun() { return -1; }
  // 1 and the next selected node of the subtree at *cursor (its selected
  // files first with checkFiles), or 0 when it has none.
  virtual int cgNextSelectedInSubtree(TreeNode *cursor, int checkFiles, int descend);
  // 1 and the first wholly selected leaf of *cursor in *cursor, else 0.
  virtual int cgFirstSelectedLeaf(TreeNode *cursor);
  // The node's name as a file-space name, and its entry: 0, or 128 when it
  // is too long (the buffer untouched).
  virtual int cgGetFileSpaceName(TreeNode n, char *buffer, size_t size, void **entry);
  // Appends the node's name to path: 0, or 128 when it would not fit.
  virtual int cgAppendName(TreeNode n, char *path, size_t size);
  // The node's name, cut to the buffer; always 0.
  virtual int cgCopyName(TreeNode n, char *buffer, size_t size);
  // The child named name (as the file system compares names), else nullptr.
  virtual TreeNode cgFindChild(TreeNode n, const char *name);

  // cgGetFullPath: the node's file space and path into out (0, or
  // RC_PATH_TOO_LONG with out unchanged when it does not fit). cgExpand: loads what is not loaded yet
  // (cgExpandByKind) and, with showProgress, shows where and moves the search
  // on; 0 for a node without an item, GUI_RC_BUSY while a load runs, else the
  // load's code with the node's load flags unchanged. cgBuildPath: the names
  // from the top node down to n joined (0, or RC_PATH_TOO_LONG with out
  // incomplete). cgPropagateDown gives a shown (or found) node and its shown
  // subtree GUI_SEL_NONE or GUI_SEL_WHOLE (other types are refused);
  // cgPropagateUp sets each ancestor from its children (mixed: partly).
  int cgGetFullPath(TreeNode n, char *out, size_t size) override;
  int cgExpand(TreeNode n, int showProgress, int directoriesOnly) override;
  int cgBuildPath(TreeNode n, int unused, char *out, size_t size) override;
  void cgPropagateDown(TreeNode n, int type) override;
  void cgPropagateUp(TreeNode n, int type) override;

  // 1 when something is selected; without a progress target always 1.
  // With nothing selected it shows the error box and clears the status text.
  int cgHasSelection();

 protected:
  DTreeItem *newItem(uint8_t kind, const char *name, int type);
  // Adds the item after *last, or as the node's first child (leaf: first
  // leaf) while *last is null, and moves *last to it. Null, with the item
  // freed, when it cannot be added; null also for a null item.
  TreeNode appendItem(TreeNode n, TreeNode *last, DTreeItem *item, bool leaf);
  // Takes back the entries appendItem added to n's children (leaf: leaves)
  // up to last, with their items; nothing for a null last.
  void dropAdded(TreeNode n, TreeNode last, bool leaf);
  int progress(const char *text, long count) { return progress_ ? progress_(text, count, progressUser_) : 0; }
  DcgController *target() const { return target_; }
  int namePool() const { return namePool_; }
  // Copies a file-space name: 128 when it is longer than 512 characters or
  // does not fit.
  static int copyFileSpaceName(const char *name, char *buffer, size_t size);

 private:
  TreeNode examineSelected(TreeNode n, int unrestricted, int descend);
  int namePool_;
  int expanding_ = 0;
  GuiProgressCallback progress_ = nullptr;
  intptr_t progressUser_ = 0;
  DcgController *target_ = nullptr;
};

// ------------------------------------------------------------ date value

// One server date with its display text (date, a blank, time in the
// client's formats); no text until a value is set.
class DcgDateTime {
 public:
  // The text is the object's, freed with it or by the next cgSetDateTime.
  DcgDateTime() = default;
  virtual ~DcgDateTime();
  DcgDateTime(const DcgDateTime &) = delete;
  DcgDateTime &operator=(const DcgDateTime &) = delete;
  // Stores the date and gives its new text (null when it cannot be made).
  virtual const char *cgSetDateTime(ServerDate date);
  // Copies the stored date into *out and gives out (nullptr: nothing copied).
  virtual ServerDate *cgGetDateTime(ServerDate *out) const;
  virtual const char *cgGetText() const { return text_; }

 private:
  ServerDate value_{};
  char *text_ = nullptr;
};

// The tree container, the selection model and the data-source base.

#include "guitree.h"

#include "guicodes.h"
#include "guictl.h"
#include "guirc.h"
#include "guisearch.h"
#include "mempool.h"
#include "vdmem.h"
#include "cuqrepos.h"
#include "ntfileio.h"
#include "vdmsgnum.h"
#include "vdparse.h"
#include "fmname.h"
#include "vdrc.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr int kStorePoolKB = 4, kNamePoolKB = 8;
// These are bits of one mode word: cgExpand adds up what is still missing, so 3 asks
// cgExpandByKind for folders and files together.
constexpr int kLoadDirs = 1, kLoadFiles = 2;

// Copies text into out (size bytes) when it fits with room for the
// sources' margin of four; else 128 and out unchanged.
int copyChecked(char *out, size_t size, const std::string &text, size_t limit) {
  // With a limit of 260 the longest text accepted has 256 characters. The second test is separate
  // and covers the caller's real buffer, terminator included.
  if (text.size() + 4 > limit || text.size() + 1 > size) return RC_PATH_TOO_LONG;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return 0;
}

// A partly selected node does not count as selected here; cgPropagateUp relies on that to call its
// parent mixed.
bool isSelected(int type) { return type == GUI_SEL_ALL_BELOW || type == GUI_SEL_WHOLE; }

}  // namespace

// ---------------------------------------------------------- tree container

DcgTreeStore::DcgTreeStore() : pool_(mempoolCreate(kStorePoolKB)) {}

DcgTreeStore::~DcgTreeStore() {
  // Destroying the pool frees all nodes at once. The items the nodes point to are not touched, so
  // the owner of the store must free those first.
  if (pool_ != MEMPOOL_INVALID) mempoolDestroy(pool_);
}

TreeNode DcgTreeStore::newNode(TreeNode parent, uint16_t depth, void *data) {
  if (pool_ == MEMPOOL_INVALID) return nullptr;
  auto *n = static_cast<TreeNode>(mempoolAlloc(pool_, sizeof(DcgTreeNode)));
  if (!n) return nullptr;
  *n = DcgTreeNode{parent, nullptr, nullptr, nullptr, depth, data};
  return n;
}

TreeNode DcgTreeStore::AddChild(TreeNode parent, void *data) {
  // A null parent makes a top-level node instead of failing.
  if (!parent) return AddSibling(nullptr, data);
  TreeNode n = newNode(parent, static_cast<uint16_t>(parent->depth + 1), data);
  if (!n) return nullptr;
  // The new node goes to the head of the list, so repeated calls give reverse order. To keep the
  // order of arrival, add the first entry here and each later one with AddSibling after the one
  // before, as appendItem does.
  n->next = parent->firstChild;
  parent->firstChild = n;
  return n;
}

TreeNode DcgTreeStore::AddSibling(TreeNode sibling, void *data) {
  // Without a sibling the node becomes the new first top-level node, at depth 1.
  if (!sibling) {
    TreeNode n = newNode(nullptr, 1, data);
    if (!n) return nullptr;
    n->next = top_;
    top_ = n;
    return n;
  }
  TreeNode n = newNode(sibling->parent, sibling->depth, data);
  if (!n) return nullptr;
  n->next = sibling->next;
  sibling->next = n;
  return n;
}

TreeNode DcgTreeStore::AddLeaf(TreeNode parent, void *data) {
  // There is no top-level list of leaves, so a null parent fails here, unlike in AddChild. Leaves
  // hang in a list of their own under firstLeaf but use the same next link as children.
  if (!parent) return nullptr;
  TreeNode n = newNode(parent, static_cast<uint16_t>(parent->depth + 1), data);
  if (!n) return nullptr;
  n->next = parent->firstLeaf;
  parent->firstLeaf = n;
  return n;
}

TreeNode DcgTreeStore::Relink(TreeNode *nodes, size_t count, int list) {
  // The array must hold every node of one sibling list, in the wanted order: a node left out can
  // no longer be reached from the head. For the array B, A, C the head becomes B, the chain B, A,
  // C, and C is returned as the new last node.
  if (!nodes || count == 0) return nullptr;
  TreeNode parent = nodes[0]->parent;
  // Top-level nodes have just the one list, so the list argument counts only below a parent.
  TreeNode *head = !parent ? &top_ : list == GUI_LIST_CHILDREN ? &parent->firstChild : &parent->firstLeaf;
  *head = nodes[0];
  for (size_t i = 0; i + 1 < count; ++i) nodes[i]->next = nodes[i + 1];
  nodes[count - 1]->next = nullptr;
  return nodes[count - 1];
}

// ------------------------------------------------------------------ model

DTreeData::DTreeData(int kind) : store_(new DcgTreeStore), kind_(kind) {}

DTreeData::~DTreeData() {
  // The items are found by walking the nodes, so this must come before the store is deleted. Items
  // that a derived destructor has already freed are null by now, and deleting null does nothing.
  cgDeleteAll();
  delete store_;
  for (DTreeAttachment *&a : attachments_) {
    delete a;
    a = nullptr;
  }
}

int DTreeData::cgSetSubObject(int index, DTreeAttachment *object) {
  // Only the low byte of the index counts: 256 means slot 0, while -1 becomes 255 and is refused.
  // An attachment that is accepted belongs to the model, whose destructor deletes it.
  const int i = static_cast<uint8_t>(index);
  if (i >= 10) return -1;
  attachments_[i] = object;
  return i;
}

uint8_t DTreeData::cgGetItemKind(TreeNode n) {
  DTreeItem *it = cgGetItem(n);
  return it ? it->kind : 0;
}

const char *DTreeData::cgGetItemName(TreeNode n) {
  DTreeItem *it = cgGetItem(n);
  return it && it->name ? it->name : "";
}

int DTreeData::cgGetFullPath(TreeNode, char *out, size_t size) {
  if (out && size) out[0] = '\0';
  return 0;
}

int DTreeData::cgBuildPath(TreeNode, int, char *, size_t) { return 0; }

int DTreeData::flag(TreeNode n, uint16_t bit) {
  DTreeItem *it = cgGetItem(n);
  return it && (it->flags & bit) ? 1 : 0;
}

void DTreeData::setFlag(TreeNode n, uint16_t bit, int on) {
  DTreeItem *it = cgGetItem(n);
  if (!it) return;
  if (on) it->flags = static_cast<uint16_t>(it->flags | bit);
  else it->flags = static_cast<uint16_t>(it->flags & ~bit);
}

void DTreeData::cgSetExpanded(TreeNode n, int on) {
  setFlag(n, GUI_ITEM_OPEN, on);
  // This flag is not cleared on collapse, so it still tells that the node was open at some time.
  if (on) setFlag(n, GUI_ITEM_WAS_OPENED, 1);
}

int DTreeData::cgGetSelType(TreeNode n) {
  DTreeItem *it = cgGetItem(n);
  return it ? it->selType : GUI_SEL_NONE;
}

void DTreeData::cgSetSelType(TreeNode n, int type, int propagate) {
  DTreeItem *it = cgGetItem(n);
  if (!it) return;
  // Without propagation just this one item changes; the caller then has to bring ancestors and
  // descendants into line.
  if (!propagate) {
    it->selType = type;
    return;
  }
  cgPropagateDown(n, type);
  // The ancestors follow the type the node really has now: a node that
  // refused the change (hidden, or a derived type) leaves them as they are.
  cgPropagateUp(cgGetParent(n), it->selType);
}

int DTreeData::cgExpand(TreeNode, int, int) { return GUI_RC_NOTHING_TO_LOAD; }

int DTreeData::cgLoadSubtree(TreeNode n, int showProgress) {
  if (!n) return 0;
  // Nodes already loaded are not read again, so a walk that stopped on an error can be repeated
  // and goes on where it failed.
  if (!cgIsLoaded(n)) {
    const int rc = cgExpand(n, showProgress, 0);
    if (rc != 0) return rc;
  }
  for (TreeNode c = cgGetFirstChild(n); c; c = cgGetNext(c)) {
    const int rc = cgLoadSubtree(c, showProgress);
    if (rc != 0) return rc;
  }
  return 0;
}

int DTreeData::cgExpandSubtree(TreeNode n) {
  if (!n) return 0;
  if (!cgIsLoaded(n)) {
    const int rc = cgExpand(n, 1, 0);
    if (rc != 0) return rc;
  }
  // A node is marked open only after its load succeeded; on an error the nodes opened so far stay
  // open.
  if (!cgIsExpanded(n)) cgSetExpanded(n, 1);
  for (TreeNode c = cgGetFirstChild(n); c; c = cgGetNext(c)) {
    const int rc = cgExpandSubtree(c);
    if (rc != 0) return rc;
  }
  return 0;
}

int DTreeData::cgCollapseSubtree(TreeNode n) {
  // The walk ends at a node that is not loaded, and nothing below it is visited.
  if (!n || !cgIsLoaded(n)) return 0;
  if (cgIsExpanded(n)) cgSetExpanded(n, 0);
  for (TreeNode c = cgGetFirstChild(n); c; c = cgGetNext(c)) cgCollapseSubtree(c);
  return 0;
}

int DTreeData::cgLock() {
  // This is a plain flag that does not wait: 1 means the caller now holds it, 0 that it was
  // already held.
  if (busy_) return 0;
  busy_ = 1;
  return 1;
}

void DTreeData::freeItem(DTreeItem *item) { delete item; }

void DTreeData::cgDeleteAll() {
  for (TreeNode n = cgGetRoot(); n; n = cgGetNext(n)) cgDeleteSubtree(n);
}

void DTreeData::cgDeleteSubtree(TreeNode n) {
  if (!n) return;
  // Only the items are freed. The nodes stay linked, with null items, until the store's pool goes,
  // so a second pass over the same subtree finds nothing left to free.
  for (TreeNode l = cgGetFirstLeaf(n); l; l = cgGetNext(l)) {
    freeItem(cgGetItem(l));
    cgSetItem(l, nullptr);
  }
  for (TreeNode c = cgGetFirstChild(n); c; c = cgGetNext(c)) cgDeleteSubtree(c);
  freeItem(cgGetItem(n));
  cgSetItem(n, nullptr);
}

// ------------------------------------------------------ data-source base

DTreeDataSource::DTreeDataSource(int kind) : DTreeData(kind), namePool_(mempoolCreate(kNamePoolKB)) {
  search_ = new DTreeSearch(this);
}

DTreeDataSource::~DTreeDataSource() {
  // The search object was built with a pointer to this source, so it goes first. The null pointer
  // then sends later search_ tests down their branch for no search.
  delete search_;
  search_ = nullptr;
  // The items go before the pool that holds their names.
  cgDeleteAll();
  if (namePool_ != MEMPOOL_INVALID) mempoolDestroy(namePool_);
}

// Without a search object nothing is filtered, so every node counts as unrestricted, while
// cgInSearchScope reports no node as in scope.
int DTreeDataSource::cgIsUnrestricted() { return search_ ? search_->cgIsUnrestricted() : 1; }

int DTreeDataSource::cgInSearchScope(TreeNode n) { return search_ ? search_->cgInScope(n) : 0; }

DTreeItem *DTreeDataSource::newItem(uint8_t kind, const char *name, int type) {
  if (namePool_ == MEMPOOL_INVALID) return nullptr;
  // The name is copied into the pool, so the caller may pass a temporary buffer. The copy lives as
  // long as the pool, not the item, which is why deleting an item leaves its name alone.
  char *copy = mempoolStrdup(namePool_, name ? name : "");
  if (!copy) return nullptr;
  auto *it = new (std::nothrow) DTreeItem{};
  if (!it) return nullptr;
  it->kind = kind;
  it->name = copy;
  // The item is taken to have children until cgExpand finds neither child nor leaf and removes the
  // flag. The folder and file makers replace this default with their own flags.
  it->flags = GUI_ITEM_SHOWN | GUI_ITEM_HAS_CHILDREN;
  // A child takes the user's own choice of its parent (none or whole). A
  // partly selected parent gives none; a parent selected through all its
  // children gives whole, so that loading more children keeps it full.
  it->selType = type == GUI_SEL_WHOLE || type == GUI_SEL_ALL_BELOW ? GUI_SEL_WHOLE : GUI_SEL_NONE;
  return it;
}

DTreeItem *DTreeDataSource::cgNewFileSpaceItem(const char *name, int type) {
  return newItem(GUI_ITEM_FILESPACE, name, type);
}

namespace {
template <typename T>
T *poolCopy(int pool, const T *from) {
  // Null in gives null out, the same result as a failed allocation; withRecords tells the two
  // apart by looking at the source pointer again.
  if (!from) return nullptr;
  auto *to = static_cast<T *>(mempoolAlloc(pool, sizeof(T)));
  if (to) std::memcpy(static_cast<void *>(to), from, sizeof(T));
  return to;
}

// Gives the item its copies of the records in the pool; null, with the
// item freed, when a copy cannot be made.
DTreeItem *withRecords(int pool, DTreeItem *it, const FioAttrib *attributes, const SrvAttrib *srv) {
  it->attributes = poolCopy(pool, attributes);
  it->srvAttributes = poolCopy(pool, srv);
  if ((attributes && !it->attributes) || (srv && !it->srvAttributes)) {
    delete it;
    return nullptr;
  }
  return it;
}
}  // namespace

DTreeItem *DTreeDataSource::cgNewDirItem(const char *name, const FioAttrib *attributes, const SrvAttrib *srv,
                                         int hasEntries, int type) {
  // A name that is just the delimiter gets no item, and the caller sees the same nullptr as when
  // memory runs out.
  if (name && std::strcmp(name, "\\") == 0) return nullptr;
  DTreeItem *it = newItem(GUI_ITEM_DIR, name, type);
  if (!it) return nullptr;
  // Only the lowest bit counts: 1 or 3 makes the folder expandable, 0 or 2 does not.
  it->flags = (hasEntries & 1) ? GUI_ITEM_SHOWN | GUI_ITEM_HAS_CHILDREN : GUI_ITEM_SHOWN;
  return withRecords(namePool_, it, attributes, srv);
}

DTreeItem *DTreeDataSource::cgNewFileItem(const char *name, const FioAttrib *attributes, const SrvAttrib *srv,
                                          int type) {
  DTreeItem *it = newItem(GUI_ITEM_FILE, name, type);
  if (!it) return nullptr;
  it->flags = GUI_ITEM_SHOWN;
  return withRecords(namePool_, it, attributes, srv);
}

TreeNode DTreeDataSource::appendItem(TreeNode n, TreeNode *last, DTreeItem *item, bool leaf) {
  if (!item) return nullptr;
  // The caller starts with *last null, which puts the first item at the head of the list, before
  // entries already there. Each later one goes right after *last, so a batch keeps its order and
  // forms an unbroken run from the head; dropAdded depends on that.
  TreeNode added = *last ? cgAddSibling(*last, item) : leaf ? cgAddLeaf(n, item) : cgAddChild(n, item);
  if (!added) {
    // The item is taken over in every case: when no node can be made it is deleted here, and the
    // caller must not free it again. *last keeps its value.
    delete item;
    return nullptr;
  }
  *last = added;
  return added;
}

void DTreeDataSource::dropAdded(TreeNode n, TreeNode last, bool leaf) {
  // A null last means that the batch added nothing, so there is nothing to take back.
  if (!n || !last) return;
  TreeNode &head = leaf ? n->firstLeaf : n->firstChild;
  // Everything from the head up to and including last is dropped. With A, B, C added before an
  // older X and last at C, the items of A, B and C are freed and X becomes the head again.
  const TreeNode after = cgGetNext(last);
  for (TreeNode c = head; c;) {
    const TreeNode next = cgGetNext(c);
    cgDeleteSubtree(c);
    if (c == last) break;
    c = next;
  }
  head = after;
}

DTreeItem *DTreeDataSource::cgNewNodeItem(const char *name, int type) { return newItem(GUI_ITEM_NODE, name, type); }

// ---- names and paths

int DTreeDataSource::cgGetFileSpaceName(TreeNode n, char *buffer, size_t size, void **entry) {
  DTreeItem *it = cgGetItem(n);
  // The entry is handed out before the name is copied, so it is set even when the name turns out
  // too long.
  if (entry) *entry = it ? it->fsEntry : nullptr;
  return copyFileSpaceName(cgGetItemName(n), buffer, size);
}

int DTreeDataSource::copyFileSpaceName(const char *name, char *buffer, size_t size) {
  // A null buffer is no error, so a caller can ask for the table entry alone.
  if (!buffer) return 0;
  const size_t len = std::strlen(name ? name : "");
  if (len > GUI_FS_NAME_MAX || len + 1 > size) return RC_PATH_TOO_LONG;
  std::memcpy(buffer, name ? name : "", len + 1);
  return 0;
}

int DTreeDataSource::cgAppendName(TreeNode n, char *path, size_t size) {
  if (!path) return 0;
  // No delimiter is put in between, so a folder's name has to bring its own: "\a" and "\b" give
  // "\a\b". The sum is built in a separate string, and path is unchanged when it does not fit.
  return copyChecked(path, size, std::string(path) + cgGetItemName(n), GUI_NAME_PATH_MAX);
}

int DTreeDataSource::cgCopyName(TreeNode n, char *buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  // Unlike cgAppendName, this cuts a name that is too long to the buffer's size and still gives 0.
  std::snprintf(buffer, size, "%s", cgGetItemName(n));
  return 0;
}

int DTreeDataSource::cgGetPathParts(TreeNode n, int unused, char *fs, size_t fsSize, char *path, size_t pathSize,
                                    char *name, size_t nameSize, void **entry) {
  if (!n) return 0;
  // The recursion climbs to the root first, which clears the buffers, and each level then adds its
  // part on the way back down. For a file below folders "\a" and "\b" that gives the file space in
  // fs, "\a\b" in path and the file in name. *entry is written only at a file space, so the caller
  // should preset it.
  if (TreeNode parent = cgGetParent(n)) {
    if (cgGetPathParts(parent, unused, fs, fsSize, path, pathSize, name, nameSize, entry) != 0) return RC_PATH_TOO_LONG;
  } else {
    if (fs && fsSize) fs[0] = '\0';
    if (path && pathSize) path[0] = '\0';
    if (name && nameSize) name[0] = '\0';
  }
  switch (cgGetItemKind(n)) {
  case GUI_ITEM_FILESPACE: return cgGetFileSpaceName(n, fs, fsSize, entry);
  case GUI_ITEM_DIR: return cgAppendName(n, path, pathSize);
  case GUI_ITEM_FILE: return cgCopyName(n, name, nameSize);
  // Nodes, groups and other kinds are no part of a file's path and add nothing.
  default: return 0;
  }
}

int DTreeDataSource::cgGetFullPath(TreeNode n, char *out, size_t size) {
  char fs[GUI_FS_NAME_MAX + 1], path[GUI_NAME_PATH_MAX + 1];
  // No name buffer is passed, so for a file this gives the path of the folder that holds it.
  const int rc = cgGetPathParts(n, 0, fs, sizeof fs, path, sizeof path, nullptr, 0, nullptr);
  if (rc != 0) return rc;
  return copyChecked(out, size, std::string(fs) + path, GUI_PATH_MAX);
}

int DTreeDataSource::cgBuildPath(TreeNode n, int unused, char *out, size_t size) {
  if (!out || size == 0) return 0;
  std::string parentPath;
  if (TreeNode parent = cgGetParent(n)) {
    const int rc = cgBuildPath(parent, unused, out, size);
    if (rc != 0) return rc;
    // out doubles as the work buffer of every level, so the parent's text is copied before it is
    // overwritten. Unlike cgGetFullPath, this joins the names of all levels, files and containers
    // above the file space included.
    parentPath = out;
  }
  return copyChecked(out, size, parentPath + cgGetItemName(n), GUI_PATH_MAX);
}

int DTreeDataSource::cgMakeFileSpec(TreeNode n, FileSpec *spec, uint8_t *kind, void **entry) {
  char fs[GUI_FS_NAME_MAX + 1], path[GUI_NAME_PATH_MAX + 1], name[GUI_NAME_PATH_MAX + 1];
  const int rc = cgGetPathParts(n, 0, fs, sizeof fs, path, sizeof path, name, sizeof name, entry);
  if (rc != 0) return rc;
  if (kind) *kind = cgGetItemKind(n);
  if (spec) {
    // The three parts are set in order and the first code that is not 0 ends it, so after a
    // failure the spec may be partly filled.
    int set = fmSetFs(spec, fs);
    if (set == 0) set = fmSetHl(spec, path);
    if (set == 0) set = fmSetLl(spec, name);
    if (set != 0) return set;
  }
  return 0;
}

void *DTreeDataSource::cgGetFileSpaceEntry(TreeNode n) {
  // The search starts with n itself, so a file space gives its own entry; a node above all file
  // spaces gives nullptr.
  for (; n; n = cgGetParent(n))
    if (cgGetItemKind(n) == GUI_ITEM_FILESPACE) return cgGetItem(n)->fsEntry;
  return nullptr;
}

TreeNode DTreeDataSource::cgFindChild(TreeNode n, const char *name) {
  // Only the child list is searched. Files hang in the leaf list, so a caller that also wants
  // those must walk it itself, as cgFindByPath does.
  for (TreeNode c = cgGetFirstChild(n); c; c = cgGetNext(c))
    if (pathCompare(cgGetItemName(c), name ? name : "") == 0) return c;
  return nullptr;
}

// ---- loading

int DTreeDataSource::cgExpandByKind(TreeNode, int) { return GUI_RC_NOTHING_TO_LOAD; }

int DTreeDataSource::cgExpand(TreeNode n, int showProgress, int directoriesOnly) {
  // One load at a time for the whole source: a call that comes back in here while a load is
  // running, for whatever node, is turned away.
  if (expanding_) return GUI_RC_BUSY;
  DTreeItem *it = cgGetItem(n);
  if (!it) return 0;
  expanding_ = 1;
  int rc = 0;
  if (!(it->flags & GUI_ITEM_LOADED)) {
    DWaitCursor *wait = guiWaitCursor();
    // The cursor's owner and state are saved and put back afterwards, so a wait cursor already on
    // before this call stays on.
    const intptr_t owner = wait ? wait->GetOwner() : 0;
    const int wasOn = wait ? wait->IsOn() : 0;
    if (wait) wait->Set(1);
    // Only the missing half is asked for: with folders loaded earlier and files not, mode is 2.
    // With directoriesOnly set in that case mode is 0, nothing is read and the node stays not
    // fully loaded.
    int mode = 0;
    if (!(it->flags & GUI_ITEM_DIRS_LOADED)) mode |= kLoadDirs;
    if (!(it->flags & GUI_ITEM_FILES_LOADED) && !directoriesOnly) mode |= kLoadFiles;
    rc = mode ? cgExpandByKind(n, mode) : 0;
    // The loaded flags are set only after success, so a failed load is tried again at the next
    // call.
    if (rc == 0) {
      if (showProgress && target_) {
        char fs[GUI_FS_NAME_MAX + 1] = "", path[GUI_NAME_PATH_MAX + 1] = "";
        cgGetPathParts(n, 0, fs, sizeof fs, path, sizeof path, nullptr, 0, nullptr);
        // A file space named just "\" is left out of the text, since the path brings its own
        // leading delimiter: "\a" is shown, not "\\a".
        const std::string where = std::strcmp(fs, "\\") == 0 ? std::string(path) : std::string(fs) + path;
        char text[GUI_MSG_TEXT_MAX + 1];
        const NlArg args[] = {nlArg(where.c_str())};
        guiFormatMessage(MSG_15785, text, sizeof text, args, 1);
        target_->cgMessage(runcode::kStatusText, reinterpret_cast<intptr_t>(text));
      }
      if (showProgress && search_) search_->cgFindNext(n);
      if (mode & kLoadDirs) it->flags |= GUI_ITEM_DIRS_LOADED;
      if (mode & kLoadFiles) it->flags |= GUI_ITEM_FILES_LOADED;
      // A node counts as loaded only when both halves are in; until then cgExpand fetches the
      // other half on demand.
      if ((it->flags & GUI_ITEM_DIRS_LOADED) && (it->flags & GUI_ITEM_FILES_LOADED)) it->flags |= GUI_ITEM_LOADED;
    }
    if (wait) {
      wait->SetOwner(owner);
      wait->Set(wasOn);
    }
  }
  expanding_ = 0;
  if (!(cgGetOptions() & GUI_OPT_ALWAYS_EXPANDABLE) && !cgGetFirstChild(n) && !cgGetFirstLeaf(n))
    it->flags = static_cast<uint16_t>(it->flags & ~GUI_ITEM_HAS_CHILDREN);
  return rc;
}

// ---- selection

void DTreeDataSource::cgPropagateDown(TreeNode n, int type) {
  DTreeItem *it = cgGetItem(n);
  // Hidden items refuse the change, and cgSetSelType then reads the type that is really there
  // before it goes up to the ancestors.
  if (!it || !(it->flags & (GUI_ITEM_SHOWN | GUI_ITEM_FOUND))) return;
  // Only none and whole can be pushed down; partly and all-below are worked out from the children.
  // A node that already has the type ends the descent, so what lies below it must agree with it
  // already.
  if (type == it->selType || (type != GUI_SEL_NONE && type != GUI_SEL_WHOLE)) return;
  it->selType = type;
  if (it->kind == GUI_ITEM_FILE) return;
  for (TreeNode c = cgGetFirstChild(n); c; c = cgGetNext(c))
    if (cgIsShown(c)) cgPropagateDown(c, type);
  // Only loaded entries are reached. Those loaded later take their type from the parent in
  // newItem.
  for (TreeNode l = cgGetFirstLeaf(n); l; l = cgGetNext(l))
    if (DTreeItem *li = cgGetItem(l); li && (li->flags & (GUI_ITEM_SHOWN | GUI_ITEM_FOUND))) li->selType = type;
}

void DTreeDataSource::cgPropagateUp(TreeNode n, int type) {
  for (; n; n = cgGetParent(n)) {
    DTreeItem *it = cgGetItem(n);
    if (!it) return;
    // One partly selected child is enough to settle every ancestor, so no siblings are looked at.
    if (type == GUI_SEL_PARTLY) {
      it->selType = GUI_SEL_PARTLY;
    } else {
      bool mixed = false;
      for (TreeNode c = cgGetFirstChild(n); c && !mixed; c = cgGetNext(c)) {
        const int t = cgGetSelType(c);
        // One child that disagrees with the new type makes the parent mixed: of three folders, one
        // set to whole and two at none give partly. When all are selected the parent gets
        // all-below, not whole, which keeps the user's own choice of a folder apart from one that
        // came about through its children.
        mixed = type == GUI_SEL_NONE ? t != GUI_SEL_NONE : !isSelected(t);
      }
      for (TreeNode l = cgGetFirstLeaf(n); l && !mixed; l = cgGetNext(l)) {
        const int t = cgGetSelType(l);
        mixed = type == GUI_SEL_NONE ? isSelected(t) : t == GUI_SEL_NONE;
      }
      it->selType = mixed ? GUI_SEL_PARTLY : isSelected(type) ? GUI_SEL_ALL_BELOW : GUI_SEL_NONE;
    }
    // The next level is judged by what this one became, not by the type first set.
    type = it->selType;
  }
}

int DTreeDataSource::cgFirstSelectedLeaf(TreeNode *cursor) {
  for (TreeNode l = cgGetFirstLeaf(*cursor); l; l = cgGetNext(l))
    if (cgGetSelType(l) == GUI_SEL_WHOLE) {
      *cursor = l;
      return 1;
    }
  return 0;
}

int DTreeDataSource::cgNextSelectedInSubtree(TreeNode *cursor, int checkFiles, int descend) {
  TreeNode n = *cursor;
  const int unrestricted = cgIsUnrestricted();
  // With a filter or descend the answer lies inside the folder, so its contents must be loaded.
  // Otherwise the loaded nodes are enough, because a folder selected whole stands for whatever is
  // not loaded below it.
  if (!unrestricted || descend) cgExpand(n, 1, 0);
  // Files come before sub-folders. cgNextSelected passes 0 here when it has just finished a
  // folder's files, so that they are not given twice.
  if (checkFiles) {
    TreeNode c = n;
    if (cgFirstSelectedLeaf(&c)) {
      *cursor = c;
      return 1;
    }
  }
  for (TreeNode c = cgGetFirstChild(n); c; c = cgGetNext(c))
    if (TreeNode hit = examineSelected(c, unrestricted, descend)) {
      *cursor = hit;
      return 1;
    }
  return 0;
}

// A node selected whole stands for itself (unless a filter or descend asks
// for what is inside); a partly or fully selected one is searched inside.
TreeNode DTreeDataSource::examineSelected(TreeNode n, int unrestricted, int descend) {
  const int t = cgGetSelType(n);
  if (t == GUI_SEL_NONE) return nullptr;
  if (t == GUI_SEL_WHOLE && ((unrestricted && !descend) || cgGetItemKind(n) == GUI_ITEM_FILE)) return n;
  TreeNode inside = n;
  // A folder with nothing selected inside gives nullptr, and the caller goes on with its next
  // sibling.
  return cgNextSelectedInSubtree(&inside, 1, descend) ? inside : nullptr;
}

int DTreeDataSource::cgNextSelected(TreeNode *cursor, int descend) {
  const TreeNode start = *cursor;
  // A null cursor starts at the first top-level node, which is itself examined; otherwise the walk
  // goes on behind the node given last. The caller passes the same cursor back until 0 is
  // returned, and at that point it is unchanged.
  TreeNode level = start ? start : cgGetRoot();
  TreeNode n = start ? cgGetNext(start) : level;
  bool firstAscent = true;
  const int unrestricted = cgIsUnrestricted();
  for (;;) {
    for (; n; n = cgGetNext(n))
      if (TreeNode hit = examineSelected(n, unrestricted, descend)) {
        *cursor = hit;
        return 1;
      }
    TreeNode parent = cgGetParent(level);
    if (!parent) return 0;
    // After the last file of a folder come its sub-folders.
    if (firstAscent && start && cgGetItemKind(start) == GUI_ITEM_FILE) {
      // For a folder D with files f1 and f2 and sub-folder S, the order is f1, f2, what is
      // selected in S, then D's next sibling.
      TreeNode inside = parent;
      if (cgNextSelectedInSubtree(&inside, 0, descend)) {
        *cursor = inside;
        return 1;
      }
    }
    // Further up the walk comes out of a folder, not a file. That level's files were given before
    // its folders, so only the following siblings remain.
    firstAscent = false;
    level = parent;
    n = cgGetNext(parent);
  }
}

int DTreeDataSource::cgHasSelection() {
  // Without a target to report to, the check is skipped and the answer is yes.
  if (!target_) return 1;
  TreeNode cursor = nullptr;
  if (cgNextSelected(&cursor, 0)) return 1;
  guiMessageBoxText(guiGetMessageText(MSG_15124_NOTHING_IS_SELECTED), GUI_MB_ERROR);
  // The search may have loaded nodes with progress shown, so the status text is cleared.
  target_->cgMessage(runcode::kStatusText, reinterpret_cast<intptr_t>(""));
  return 0;
}

// ---- paths to nodes

TreeNode DTreeDataSource::cgEnsurePath(TreeNode n, const char *path, int *created, int mark) {
  if (created) *created = 0;
  if (!n || !path || !*path) return n;
  // The first character of the path serves as the separator, and each part keeps it in front, as
  // the item names do: "\a\b" gives "\a" and "\b".
  const char sep = path[0];
  std::vector<std::string> parts;
  for (const char *p = path; *p;) {
    const char *e = std::strchr(p + 1, sep);
    const size_t len = e ? static_cast<size_t>(e - p) : std::strlen(p);
    // A part that is only a separator is dropped, so a doubled or trailing one creates no folder.
    if (len > 1) parts.emplace_back(p, len);
    p += len;
  }
  for (const std::string &part : parts) {
    if (TreeNode c = cgFindChild(n, part.c_str())) {
      n = c;
      continue;
    }
    DTreeItem *it = cgNewDirItem(part.c_str(), nullptr, nullptr, 1, GUI_SEL_NONE);
    // When memory runs out the deepest node reached is returned, not null, and folders made before
    // it stay in the tree.
    if (!it) return n;
    // Marked as fully loaded, the new folder is never read by cgExpand and holds only what is
    // added to it by hand.
    if (mark) it->flags |= GUI_ITEM_LOADED | GUI_ITEM_DIRS_LOADED | GUI_ITEM_FILES_LOADED;
    TreeNode c = cgAddChild(n, it);
    if (!c) {
      freeItem(it);
      return n;
    }
    if (created) *created = 1;
    n = c;
  }
  return n;
}

TreeNode DTreeDataSource::cgFindByPath(const char *pathText, TreeNode hint) {
  TreeNode root = cgGetRoot();
  if (!root || !pathText) return nullptr;
  std::string path = pathText;
  if (path == cgGetItemName(root)) return root;
  std::string braced;
  if (path.size() > 1 && path[0] == '{') {
    const size_t close = path.find("}:");
    // For "{abc}:\x" this takes out "abc", which is compared with the file spaces' table names
    // further down.
    if (close != std::string::npos) braced = path.substr(1, close - 1);
  }
  cgExpand(root, 1, 0);
  // The containers that hold the file spaces: groups, descriptions, or the
  // root itself.
  std::vector<TreeNode> holders;
  TreeNode first = cgGetFirstChild(root);
  const uint8_t firstKind = cgGetItemKind(first);
  if (firstKind >= GUI_ITEM_GROUP4 && firstKind <= GUI_ITEM_GROUP6) {
    for (TreeNode g = first; g; g = cgGetNext(g)) holders.push_back(g);
    // For this kind the groups are searched from last to first. The order matters because the
    // first exact match returns at once, and of two equally long prefixes the one met first is
    // kept.
    if (firstKind == GUI_ITEM_GROUP6) holders.assign(holders.rbegin(), holders.rend());
    for (TreeNode g : holders)
      if (path == cgGetItemName(g)) return g;
  } else if (firstKind == GUI_ITEM_DESCRIPTION) {
    TreeNode d = first;
    // The description above the hint is used, or the first one when there is no hint. The loop
    // runs on to the top, so the outermost one would win.
    if (hint && hint != root)
      for (TreeNode h = hint; h; h = cgGetParent(h))
        if (cgGetItemKind(h) == GUI_ITEM_DESCRIPTION) d = h;
    if (path == cgGetItemName(d)) return d;
    holders.push_back(d);
  } else {
    holders.push_back(root);
  }
  TreeNode best = nullptr;
  size_t bestLen = 0;
  for (TreeNode h : holders) {
    // Holders are loaded one by one as the search reaches them, so an exact match in an early one
    // spares loading the rest.
    if (h != root) cgExpand(h, 1, 0);
    for (TreeNode fs = cgGetFirstChild(h); fs; fs = cgGetNext(fs)) {
      const std::string name = cgGetItemName(fs);
      if (!braced.empty()) {
        char entryName[GUI_FS_NAME_MAX + 1] = "";
        void *entry = nullptr;
        cgGetFileSpaceName(fs, entryName, sizeof entryName, &entry);
        if (pathCompare(braced.c_str(), entryName) == 0) {
          const size_t slash = path.find('\\');
          // The braced form is rewritten once with the name the item shows: "{abc}:\x" becomes
          // "D:\x" when the item for abc is named "D:". From then on the ordinary comparison
          // applies.
          path = name + (slash == std::string::npos ? std::string() : path.substr(slash));
          braced.clear();
        }
      }
      if (pathCompare(path.c_str(), name.c_str()) == 0) return fs;
      // The prefix must end where a path part ends: "D:" fits "D:\tmp" but not "D:x". A name of
      // one character is exempt, since there the delimiter is the name itself.
      const bool prefix = name.size() <= path.size() && pathCompare(path.substr(0, name.size()).c_str(), name.c_str()) == 0 &&
                          (name.size() == 1 || (name.size() < path.size() && path[name.size()] == '\\'));
      // The longest name wins, so with file spaces "D:" and "D:\mnt" the path "D:\mnt\x" goes to
      // the second.
      if (prefix && name.size() > bestLen) {
        best = fs;
        bestLen = name.size();
      }
    }
  }
  if (!best) return nullptr;
  // For the file space "\" the path stays whole: cutting its one character from "\a" would leave
  // "a", and the loop below needs the leading delimiter.
  std::string rest = std::string(cgGetItemName(best)) == "\\" ? path : path.substr(bestLen);
  TreeNode n = best;
  while (!rest.empty() && rest[0] == '\\') {
    const size_t next = rest.find('\\', 1);
    const std::string part = rest.substr(0, next);
    rest = next == std::string::npos ? std::string() : rest.substr(next);
    // An error code is passed over when the node is already loaded, because its entries can be
    // searched all the same.
    if (cgExpand(n, 1, 0) != 0 && !cgIsLoaded(n)) return nullptr;
    TreeNode c = cgFindChild(n, part.c_str());
    if (!c) {
      // Files are tried only when no folder has the name, so a folder wins over a file of the same
      // name.
      for (TreeNode l = cgGetFirstLeaf(n); l; l = cgGetNext(l))
        if (pathCompare(cgGetItemName(l), part.c_str()) == 0) c = l;
    }
    if (!c) return nullptr;
    n = c;
  }
  return n;
}

// ------------------------------------------------------------ date value

DcgDateTime::~DcgDateTime() {
  if (text_) VDMEM_FREE(text_);
}

const char *DcgDateTime::cgSetDateTime(ServerDate date) {
  value_ = date;
  // The old text is freed here, so a pointer returned by an earlier call must not be used any
  // more.
  if (text_) VDMEM_FREE(text_);
  text_ = nullptr;
  char day[DATE_TEXT_SIZE + 1] = "", time[DATE_TEXT_SIZE + 1] = "";
  dateFormat(&value_, day, time);
  // The 2 is for the blank between the parts and the terminator: a day of 10 and a time of 8
  // characters need 20 bytes.
  const size_t size = std::strlen(day) + std::strlen(time) + 2;
  text_ = static_cast<char *>(VDMEM_ALLOC(size));
  // When the allocation fails nullptr is returned, but the date itself is already stored and
  // cgGetDateTime gives it.
  if (text_) std::snprintf(text_, size, "%s %s", day, time);
  return text_;
}

ServerDate *DcgDateTime::cgGetDateTime(ServerDate *out) const {
  if (out) *out = value_;
  return out;
}

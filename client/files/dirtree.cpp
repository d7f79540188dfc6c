// Directory tree: sorted sibling lists with per-directory search hints, sorted
// file lists with a tail pointer, a search tree beside each list, the path walk with its remembered-path
// shortcut, and the walks over the tree (entries of one directory, subtree
// visits, the pre-order directory iteration, the dump). All memory comes from
// the tree's pools; nothing here frees a piece.

#include "dirtree.h"

#include "mempool.h"
#include "psstr.h"
#include "trace.h"
#include "vdparse.h"
#include "vdrc.h"

#include <cstddef>
#include <cstring>
#include <string>

namespace {

constexpr int kPoolIncrementKB = 32;

int g_caseMode = DT_CASE_SENSITIVE;

typedef int (*NameCmp)(const char *a, const char *b);

// The comparison of the current mode, taken once per operation.
NameCmp nameCmp() {
  const NlsStrVector *vec = psStrVector();
  return g_caseMode == DT_CASE_INSENSITIVE ? vec->strICmp : vec->strCmp;
}

// The next delimiter at or after p, or the end of the text (multibyte-safe).
const char *nextDelimiter(const char *p, char delimiter) {
  const char *d = psStrVector()->strChr(p, static_cast<unsigned char>(delimiter));
  return d ? d : p + std::strlen(p);
}

// ---- Allocation ----

// Priority of a name in the search trees: a hash of its bytes, so that the
// trees' shape, and the number of comparisons an insert makes, depend only
// on the names and not on where the pool put them.
uint32_t namePriority(const char *name, size_t len) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < len; i++) h = (h ^ static_cast<unsigned char>(name[i])) * 16777619u;
  h ^= h >> 15;
  h *= 0x2c1b3c6du;
  h ^= h >> 12;
  return h;
}

DirTreeNode *newNode(int pool, const char *name, size_t len) {
  size_t bytes = offsetof(DirTreeNode, name) + len + 1;
  auto *node = static_cast<DirTreeNode *>(mempoolAlloc(pool, static_cast<long>(bytes)));
  if (!node) return nullptr;
  std::memset(node, 0, bytes);
  std::memcpy(node->name, name, len);
  node->prio = namePriority(name, len);
  return node;
}

DirTreeFile *newFile(int pool, const char *name, const FioAttrib *attrib) {
  size_t len = std::strlen(name);
  size_t bytes = offsetof(DirTreeFile, name) + len + 1;
  auto *file = static_cast<DirTreeFile *>(mempoolAlloc(pool, static_cast<long>(bytes)));
  if (!file) return nullptr;
  file->next = nullptr;
  file->left = nullptr;
  file->right = nullptr;
  file->prio = namePriority(name, len);
  file->attrib = *attrib;
  std::memcpy(file->name, name, len + 1);
  return file;
}

// ---- Search trees beside the sorted lists ----
//
// Each sorted list (a directory's children, a directory's files) has a treap
// over the same entries: ordered by name like the list, a parent's priority
// never below its children's. The list stays the order callers see; the
// treap only finds an entry, or the entry before a gap, in O(log n) expected
// steps, where the list would take O(n).

// The entry equal to comp, or null; *pred gets the last entry before comp
// (before the match when there is one), or null.
template <class T>
T *indexFind(T *root, const char *comp, NameCmp cmp, T **pred) {
  *pred = nullptr;
  for (T *n = root; n;) {
    int c = cmp(comp, n->name);
    if (c == 0) {
      if (n->left) {
        T *p = n->left;
        while (p->right) p = p->right;
        *pred = p;
      }
      return n;
    }
    if (c < 0) {
      n = n->left;
    } else {
      *pred = n;
      n = n->right;
    }
  }
  return nullptr;
}

// Where a new entry goes relative to the entries already there: after all
// of them, before all of them, or somewhere the names decide.
enum class Place { kLast, kFirst, kAmong };

// Adds an entry that is not in the treap yet. At either end no name needs
// comparing, so appends in name order stay free of comparisons.
template <class T>
void indexInsert(T **root, T *node, NameCmp cmp, Place place) {
  auto after = [&](const T *t) {
    return place == Place::kLast || (place == Place::kAmong && cmp(node->name, t->name) > 0);
  };
  T **link = root;
  while (*link && (*link)->prio >= node->prio) link = after(*link) ? &(*link)->right : &(*link)->left;
  // Split the subtree at link around the new name: smaller entries go
  // left of the new entry, larger ones right.
  T *t = *link;
  T **l = &node->left;
  T **r = &node->right;
  while (t) {
    if (after(t)) {
      *l = t;
      l = &t->right;
      t = t->right;
    } else {
      *r = t;
      r = &t->left;
      t = t->left;
    }
  }
  *l = nullptr;
  *r = nullptr;
  *link = node;
}

// ---- Sibling search ----

// Where a component belongs among one directory's children.
struct ChildSlot {
  DirTreeNode *match;  // the equal child, or null
  DirTreeNode *prev;   // the child before the match or the gap, or null
  bool stepped;        // the search went along siblings or appended
};

// First guesses from the hint block: the hint node, then the tail; true when
// they settle the search.
bool consultHints(const DirTreeHints *h, const char *comp, NameCmp cmp, bool useHint,
                  ChildSlot *slot) {
  if (useHint && h->hint) {
    int c = cmp(comp, h->hintName);
    if (c == 0) {
      slot->match = h->hint;
      slot->prev = h->beforeHint;
      return true;
    }
    if (c < 0) return false;  // the tail is no smaller than the hint: no help there
    slot->prev = h->hint;
    if (h->hint == h->tail) return true;  // after the tail
  }
  int c = cmp(comp, h->tailName);
  if (c == 0) {
    slot->match = h->tail;
    slot->prev = h->beforeTail;
    return true;
  }
  if (c > 0) {
    slot->prev = h->tail;
    return true;
  }
  return false;
}

ChildSlot findSlot(const DirTreeNode *parent, const char *comp, NameCmp cmp, bool useHint) {
  ChildSlot slot = {nullptr, nullptr, false};
  DirTreeNode *head = parent->firstChild;
  if (!head) return slot;
  if (consultHints(&head->hints, comp, cmp, useHint, &slot)) {
    if (!slot.match) slot.stepped = true;  // an append
    return slot;
  }
  // The hints did not settle it: the head may (a name before every other),
  // else the search tree does, whatever the gap.
  slot.prev = nullptr;
  int c = cmp(comp, head->name);
  if (c <= 0) {
    if (c == 0) slot.match = head;
  } else {
    slot.match = indexFind(parent->childIndex, comp, cmp, &slot.prev);
  }
  slot.stepped = true;
  return slot;
}

// Links a new child into the gap the slot gives and keeps the hint block
// (which lives in the first child) true.
void linkChild(DirTreeNode *parent, DirTreeNode *node, DirTreeNode *prev, NameCmp cmp) {
  DirTreeNode *head = parent->firstChild;
  if (!head) {
    parent->firstChild = node;
    parent->childIndex = node;
    node->hints.tail = node;
    node->hints.tailName = node->name;
    return;
  }
  if (!prev) {
    node->next = head;
    parent->firstChild = node;
    node->hints = head->hints;
    head->hints = DirTreeHints{};
  } else {
    node->next = prev->next;
    prev->next = node;
  }
  DirTreeHints *h = &parent->firstChild->hints;
  indexInsert(&parent->childIndex, node, cmp,
              prev == h->tail ? Place::kLast : !prev ? Place::kFirst : Place::kAmong);
  if (prev == h->tail) {
    h->beforeTail = prev;
    h->tail = node;
    h->tailName = node->name;
  } else if (node->next == h->tail) {
    h->beforeTail = node;
  }
  if (node->next == h->hint) h->beforeHint = node;
}

// One component looked up (and created in DT_FIND_CREATE) below parent.
int findChild(DirTree *tree, DirTreeNode *parent, const char *comp, size_t len, int mode,
              NameCmp cmp, bool *useHints, DirTreeNode **out) {
  ChildSlot slot = findSlot(parent, comp, cmp, *useHints);
  if (slot.stepped) *useHints = false;
  DirTreeNode *node = slot.match;
  if (!node) {
    if (mode != DT_FIND_CREATE) return 1;
    node = newNode(tree->nodePool, comp, len);
    if (!node) {
      trLogMsg(__FILE__, __LINE__, TF_DIRDETAIL, MSG_DT_NO_NODE, comp);
      return RC_NO_MEMORY;
    }
    linkChild(parent, node, slot.prev, cmp);
    *useHints = false;
  }
  DirTreeHints *h = &parent->firstChild->hints;
  h->hint = node;
  h->beforeHint = slot.prev;
  h->hintName = node->name;
  *out = node;
  return 0;
}

// ---- Remembered path ----

void forget(DirTree *tree) {
  tree->rememberedPath = nullptr;
  tree->rememberedNode = nullptr;
  tree->rememberedParent = nullptr;
}

// True when path is the remembered path without its last component.
bool isRememberedParentPath(DirTree *tree, const char *path, size_t len, NameCmp cmp) {
  if (!tree->rememberedPath || !tree->rememberedParent || len != tree->rememberedCut) return false;
  char *buf = tree->rememberedPath;
  char saved = buf[len];
  buf[len] = '\0';
  bool same = cmp(path, buf) == 0;
  buf[len] = saved;
  return same;
}

void remember(DirTree *tree, const char *path, size_t len, size_t cut, DirTreeNode *parent,
              DirTreeNode *node) {
  if (!tree->pathBuffer) {
    // One buffer for the tree's life: remembering must not grow the pool.
    tree->pathBuffer = static_cast<char *>(mempoolAlloc(tree->nodePool, DT_PATH_MAX + 1));
    if (!tree->pathBuffer) {
      forget(tree);
      return;
    }
  }
  std::memcpy(tree->pathBuffer, path, len + 1);
  tree->rememberedPath = tree->pathBuffer;
  tree->rememberedCut = cut;
  tree->rememberedParent = parent;
  tree->rememberedNode = node;
}

// ---- File list ----

int insertFile(DirTree *tree, DirTreeNode *dir, const char *name, const FioAttrib *attrib,
               NameCmp cmp) {
  DirTreeFile *prev = nullptr;
  Place place = Place::kAmong;
  if (!dir->lastFile || cmp(name, dir->lastFile->name) > 0) {
    place = Place::kLast;
    prev = dir->lastFile;
  } else if (int c = cmp(name, dir->files->name); c <= 0) {
    if (c == 0) {
      dir->files->attrib = *attrib;
      return 0;
    }
    place = Place::kFirst;
  } else if (DirTreeFile *same = indexFind(dir->fileIndex, name, cmp, &prev)) {
    same->attrib = *attrib;
    return 0;
  }
  DirTreeFile *file = newFile(tree->filePool, name, attrib);
  if (!file) return -1;
  if (prev) {
    file->next = prev->next;
    prev->next = file;
  } else {
    file->next = dir->files;
    dir->files = file;
  }
  if (!file->next) dir->lastFile = file;
  indexInsert(&dir->fileIndex, file, cmp, place);
  return 0;
}

// ---- Subtree visit ----

struct WalkState {
  DirTree *tree;
  DtWalkCallback callback;
  void *userData;
  char path[DT_PATH_MAX + 1];
  size_t len;
};

int visit(WalkState *w, const DirTreeNode *dir) {
  for (const DirTreeFile *f = dir->files; f; f = f->next) {
    int rc = w->callback(w->userData, w->tree->treeId, w->tree->treeName, w->path, f->name,
                         &f->attrib);
    if (rc) return rc;
  }
  for (const DirTreeNode *sub = dir->firstChild; sub; sub = sub->next) {
    size_t len = w->len;
    size_t add = std::strlen(sub->name);
    // The tree holds no path longer than its limit; the check keeps the
    // buffer safe all the same.
    if (len + add > DT_PATH_MAX) continue;
    std::memcpy(w->path + len, sub->name, add + 1);
    w->len = len + add;
    int rc = visit(w, sub);
    w->len = len;
    w->path[len] = '\0';
    if (rc) return rc;
    if (sub->flags & DT_ATTRIB_VALID) {
      rc = w->callback(w->userData, w->tree->treeId, w->tree->treeName, w->path, sub->name,
                       &sub->attrib);
      if (rc) return rc;
    }
  }
  return 0;
}

// ---- Directory iteration (one per process) ----

// The root's level, one per directory level, and the (empty) level below the
// deepest directory.
constexpr int kIterLevels = DT_MAX_DEPTH + 2;
static_assert(DT_PATH_MAX < DT_ITER_PATH_SIZE, "the iterator's path holds any tree path");

struct DirIteration {
  DirTree *tree;           // the tree it runs on, null when none
  DirTreeNode **stack;     // per level: the node to give next
  char *path;              // names of the nodes above the current level
  size_t pathLen;
  int level;
};
DirIteration g_iter = {};

void dumpNode(const DirTreeNode *node, int depth, std::string *line) {
  line->assign(static_cast<size_t>(depth) * 3, ' ');
  line->append(node->name);
  line->push_back('\n');
  trPrintf(__FILE__, __LINE__, "%s", line->c_str());
  for (const DirTreeNode *c = node->firstChild; c; c = c->next) dumpNode(c, depth + 1, line);
}

}  // namespace

DirTree *dtCreate(int32_t treeId, const char *name) {
  if (TR_DIRDETAIL) trPrintMsg(__FILE__, __LINE__, MSG_DT_CREATE, static_cast<int>(treeId));
  int pool = mempoolCreate(kPoolIncrementKB);
  if (pool == MEMPOOL_INVALID) {
    trLogMsg(__FILE__, __LINE__, TF_DIRDETAIL, MSG_DT_NO_POOL);
    return nullptr;
  }
  auto *tree = static_cast<DirTree *>(mempoolAlloc(pool, sizeof(DirTree)));
  if (!tree) {
    trLogMsg(__FILE__, __LINE__, TF_DIRDETAIL, MSG_DT_NO_TREE);
    mempoolDestroy(pool);
    return nullptr;
  }
  std::memset(tree, 0, sizeof *tree);
  tree->root = newNode(pool, "", 0);
  if (!tree->root) {
    trLogMsg(__FILE__, __LINE__, TF_DIRDETAIL, MSG_DT_NO_ROOT);
    mempoolDestroy(pool);
    return nullptr;
  }
  tree->filePool = pool;
  tree->nodePool = pool;
  tree->treeId = treeId;
  if (name) {
    tree->treeName = mempoolStrdup(pool, name);
    if (!tree->treeName) trLogMsg(__FILE__, __LINE__, TF_DIRDETAIL, MSG_DT_NO_NAME, name);
  }
  return tree;
}

void dtDestroy(DirTree *tree) {
  if (!tree) return;
  if (TR_DIRDETAIL) trPrintMsg(__FILE__, __LINE__, MSG_DT_DESTROY, static_cast<int>(tree->treeId));
  if (g_iter.tree == tree) g_iter = DirIteration{};
  // The tree's own pool, whatever pool dtSetPool left in place: a caller's
  // pool stays the caller's.
  mempoolDestroy(tree->nodePool);
}

int dtSetPool(DirTree *tree, int pool) {
  int previous = tree->filePool;
  tree->filePool = pool;
  return previous;
}

int dtSetCaseMode(int mode) {
  int previous = g_caseMode;
  if (mode == DT_CASE_SENSITIVE) {
    if (TR_DIRDETAIL) trPrintMsg(__FILE__, __LINE__, MSG_DT_CASE_SENSITIVE);
  } else if (mode == DT_CASE_INSENSITIVE) {
    if (TR_DIRDETAIL) trPrintMsg(__FILE__, __LINE__, MSG_DT_CASE_INSENSITIVE);
  } else {
    trLogMsg(__FILE__, __LINE__, TF_DIRDETAIL, MSG_DT_BAD_CASE_MODE, mode);
    return previous;
  }
  g_caseMode = mode;
  return previous;
}

int dtFind(DirTree *tree, const char *path, DirTreeNode **out, int mode, int remember) {
  if (!path || !path[0] || !path[1]) {
    forget(tree);
    *out = tree->root;
    return 0;
  }
  size_t len = std::strlen(path);
  if (len > DT_PATH_MAX) return RC_STRING_TOO_LONG;
  NameCmp cmp = nameCmp();
  if (remember && isRememberedParentPath(tree, path, len, cmp)) {
    *out = tree->rememberedParent;
    return 0;
  }
  char comp[DT_PATH_MAX + 1];
  const char delimiter = path[0];
  DirTreeNode *node = tree->root;
  DirTreeNode *parent = nullptr;
  size_t lastStart = 0;
  bool useHints = true;
  for (const char *p = path; *p;) {
    const char *end = nextDelimiter(p + 1, delimiter);
    size_t n = static_cast<size_t>(end - p);
    // An empty component (doubled or trailing delimiter) names nothing.
    if (n > 1) {
      std::memcpy(comp, p, n);
      comp[n] = '\0';
      DirTreeNode *child;
      int rc = findChild(tree, node, comp, n, mode, cmp, &useHints, &child);
      if (rc) return rc;
      parent = node;
      node = child;
      lastStart = static_cast<size_t>(p - path);
    }
    p = end;
  }
  if (remember) {
    if (parent)
      ::remember(tree, path, len, lastStart, parent, node);
    else
      forget(tree);
  }
  *out = node;
  return 0;
}

int dtAddDir(DirTree *tree, const char *path, const FioAttrib *attrib, const SrvAttrib *srv) {
  DirTreeNode *node;
  int rc = dtFind(tree, path, &node, DT_FIND_CREATE, 1);
  if (rc) return rc;
  if (node->flags & DT_ATTRIB_VALID) {
    if (!srv) return 1;
    if (!node->srvAttrib) {
      node->srvAttrib = static_cast<SrvAttrib *>(mempoolAlloc(tree->filePool, sizeof(SrvAttrib)));
      if (!node->srvAttrib) return -1;
      *node->srvAttrib = *srv;
    } else if (dateCompare(&srv->insDate, &node->srvAttrib->insDate) > 0) {
      *node->srvAttrib = *srv;
    }
    return 0;
  }
  node->srvAttrib = nullptr;
  if (srv) {
    auto *copy = static_cast<SrvAttrib *>(mempoolAlloc(tree->filePool, sizeof(SrvAttrib)));
    if (!copy) return -1;
    *copy = *srv;
    node->srvAttrib = copy;
  }
  if (attrib) {
    node->attrib = *attrib;
    node->flags |= DT_ATTRIB_VALID;
  } else {
    node->flags &= ~DT_ATTRIB_VALID;
  }
  return 0;
}

int dtAddFile(DirTree *tree, const char *dirPath, const char *name, const FioAttrib *attrib) {
  if (!name || !attrib) return RC_INVALID_PARM;
  if (TR_DIRDETAIL)
    trPrintMsg(__FILE__, __LINE__, MSG_DT_ADD_FILE, dirPath ? dirPath : "", name);
  NameCmp cmp = nameCmp();
  DirTreeNode *dir = nullptr;
  if (tree->rememberedPath && tree->rememberedNode && dirPath &&
      cmp(dirPath, tree->rememberedPath) == 0) {
    dir = tree->rememberedNode;
  } else {
    forget(tree);
    int rc = dtFind(tree, dirPath, &dir, DT_FIND_CREATE, 1);
    if (rc) return rc;
  }
  return insertFile(tree, dir, name, attrib, cmp);
}

int dtFindPath(DirTree *tree, const char *path, char *text) {
  text[0] = '\0';
  if (!path) return 0;
  ParsePathState state;
  parsePath(&state, path);
  if (state.error) return RC_STRING_TOO_LONG;
  NameCmp cmp = nameCmp();
  size_t textLen = 0;
  const DirTreeNode *node = tree->root;
  while (const char *comp = parsePath(&state, nullptr)) {
    if (comp[1] == '\0') continue;  // an empty component
    size_t n = std::strlen(comp);
    std::memcpy(text + textLen, comp, n + 1);
    textLen += n;
    const DirTreeNode *found = nullptr;
    for (const DirTreeNode *c = node->childIndex; c;) {
      int r = cmp(comp, c->name);
      if (TR_DIRDETAIL) trPrintMsg(__FILE__, __LINE__, MSG_DT_FIND_PATH_CMP, comp, c->name);
      if (r == 0) {
        found = c;
        break;
      }
      c = r < 0 ? c->left : c->right;
    }
    if (!found || !(found->flags & DT_ATTRIB_VALID)) return RC_BAD_COMPONENT;
    node = found;
  }
  if (state.error) return RC_STRING_TOO_LONG;
  text[0] = '\0';
  return 0;
}

int dtOpenDir(DirTree *tree, const char *path) {
  if (TR_DIRDETAIL) trPrintMsg(__FILE__, __LINE__, MSG_DT_OPEN_DIR, path ? path : "Null");
  if (!path) {
    tree->childCursor = tree->root;
    tree->fileCursor = nullptr;
    return 1;
  }
  DirTreeNode *dir;
  if (dtFind(tree, path, &dir, DT_FIND_ONLY, 1) != 0) {
    tree->childCursor = nullptr;
    tree->fileCursor = nullptr;
    return 0;
  }
  tree->childCursor = dir->firstChild;
  tree->fileCursor = dir->files;
  return 1;
}

const char *dtNextEntryHeld(DirTree *tree, int kind, const FioAttrib **attrib) {
  if (kind == DT_NEXT_DIR) {
    DirTreeNode *node = tree->childCursor;
    if (!node) return nullptr;
    if (attrib) *attrib = &node->attrib;
    tree->childCursor = node->next;
    return node->name;
  }
  if (kind == DT_NEXT_FILE) {
    DirTreeFile *file = tree->fileCursor;
    if (!file) return nullptr;
    if (attrib) *attrib = &file->attrib;
    tree->fileCursor = file->next;
    return file->name;
  }
  trLogMsg(__FILE__, __LINE__, TF_DIRDETAIL, MSG_DT_BAD_KIND, kind);
  return nullptr;
}

const char *dtNextEntry(DirTree *tree, int kind, FioAttrib *attrib) {
  const FioAttrib *held = nullptr;
  const char *name = dtNextEntryHeld(tree, kind, &held);
  if (name && attrib) *attrib = *held;
  return name;
}

int dtWalk(DirTree *tree, const char *dirPath, const char *name, DtWalkCallback callback,
           void *userData) {
  if (!dirPath) dirPath = "";
  if (!name) name = "";
  if (TR_DIRDETAIL) trPrintMsg(__FILE__, __LINE__, MSG_DT_WALK, dirPath, name);
  WalkState w;
  size_t dirLen = std::strlen(dirPath);
  size_t nameLen = std::strlen(name);
  if (dirLen + nameLen > DT_PATH_MAX) return 0;  // no such path in the tree
  std::memcpy(w.path, dirPath, dirLen);
  std::memcpy(w.path + dirLen, name, nameLen + 1);
  w.len = dirLen + nameLen;
  DirTreeNode *start;
  if (dtFind(tree, w.path, &start, DT_FIND_ONLY, 0) != 0) return 0;
  w.tree = tree;
  w.callback = callback;
  w.userData = userData;
  return visit(&w, start);
}

int dtNextDirPath(DirTree *tree, char *path, const char **name, const FioAttrib **attrib,
                  const SrvAttrib **srv, int *depth, int *last) {
  if (tree) {
    g_iter = DirIteration{};
    auto *stack = static_cast<DirTreeNode **>(
        mempoolAlloc(tree->filePool, static_cast<long>(kIterLevels * sizeof(DirTreeNode *))));
    auto *buf = static_cast<char *>(mempoolAlloc(tree->filePool, DT_ITER_PATH_SIZE));
    if (!stack || !buf) {
      trLogMsg(__FILE__, __LINE__, TF_DIRDETAIL, MSG_DT_NO_ITER_MEMORY);
      return RC_NO_MEMORY;
    }
    g_iter.tree = tree;
    g_iter.stack = stack;
    g_iter.path = buf;
    g_iter.path[0] = '\0';
    g_iter.stack[0] = tree->root;
  }
  if (!g_iter.tree) return RC_FINISHED;
  DirIteration &it = g_iter;
  // Climb out of exhausted levels, dropping each parent's name from the path.
  while (!it.stack[it.level]) {
    if (it.level == 0) {
      it.tree = nullptr;
      return RC_FINISHED;
    }
    --it.level;
    DirTreeNode *parent = it.stack[it.level];
    it.pathLen -= std::strlen(parent->name);
    it.path[it.pathLen] = '\0';
    it.stack[it.level] = parent->next;
  }
  DirTreeNode *node = it.stack[it.level];
  std::memcpy(path, it.path, it.pathLen + 1);
  bool valid = (node->flags & DT_ATTRIB_VALID) != 0;
  if (name) *name = node->name;
  if (attrib) *attrib = valid ? &node->attrib : nullptr;
  if (srv) *srv = valid ? node->srvAttrib : nullptr;
  if (depth) *depth = it.level;
  if (last) *last = node->next == nullptr;
  size_t add = std::strlen(node->name);
  std::memcpy(it.path + it.pathLen, node->name, add + 1);
  it.pathLen += add;
  it.stack[++it.level] = node->firstChild;
  return 0;
}

namespace {

// A node and everything below it. Recursion goes one level per directory
// level, which the path limit bounds.
long countBelow(const DirTreeNode *node) {
  long count = 1;
  for (const DirTreeNode *c = node->firstChild; c; c = c->next) count += countBelow(c);
  return count;
}

long filesBelow(const DirTreeNode *node) {
  long count = 0;
  for (const DirTreeFile *f = node->files; f; f = f->next) ++count;
  for (const DirTreeNode *c = node->firstChild; c; c = c->next) count += filesBelow(c);
  return count;
}

}  // namespace

long dtCountNodes(const DirTree *tree) { return tree && tree->root ? countBelow(tree->root) : 0; }

long dtCountFiles(const DirTree *tree) { return tree && tree->root ? filesBelow(tree->root) : 0; }

void dtDump(DirTree *tree) {
  std::string line;
  dumpNode(tree->root, 0, &line);
}

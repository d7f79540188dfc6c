// Directory tree: the in-memory tree of directories and files in which the
// backup engine holds the server's inventory of a file space and the restore
// selection keeps what the server holds. Directories are nodes with sorted
// child lists, each with a sorted list of its files; everything lives in the
// tree's own memory pool and goes with dtDestroy, nothing is freed one by
// one. Appends in ascending name order cost constant time; every other
// insert and every lookup goes through a search tree kept beside each sorted
// list (a treap whose priorities are hashes of the names, so its shape
// depends only on the names), in logarithmic time on average.
#pragma once

#include "cuqrepos.h"
#include "ntfileio.h"

#include <cstddef>
#include <cstdint>

// Longest path the tree takes (callers refuse longer ones; the tree answers
// 113 for them). Every name is one path component with its leading
// delimiter, so a directory lies at most DT_PATH_MAX / 2 levels deep.
constexpr size_t DT_PATH_MAX = 1024;
constexpr int DT_MAX_DEPTH = static_cast<int>(DT_PATH_MAX / 2);
// Size of the out path of dtNextDirPath and of the out text of dtFindPath.
constexpr size_t DT_ITER_PATH_SIZE = 1281;
constexpr size_t DT_FIND_PATH_SIZE = DT_PATH_MAX + 1;

// dtFind modes.
constexpr int DT_FIND_ONLY = 1;
constexpr int DT_FIND_CREATE = 2;
// Comparison modes (dtSetCaseMode), process-wide; the first is the default.
constexpr int DT_CASE_SENSITIVE = 1;
constexpr int DT_CASE_INSENSITIVE = 2;
// dtNextEntry kinds.
constexpr int DT_NEXT_DIR = 1;
constexpr int DT_NEXT_FILE = 2;
// Node flags.
constexpr uint32_t DT_ATTRIB_VALID = 0x1;

// Message numbers of this module. Inserts are int or const char *.
constexpr int MSG_DT_CREATE = 20464;          // tree id
constexpr int MSG_DT_NO_POOL = 20465;
constexpr int MSG_DT_NO_TREE = 20466;
constexpr int MSG_DT_NO_ROOT = 20467;
constexpr int MSG_DT_NO_NAME = 20468;         // tree name
constexpr int MSG_DT_ADD_FILE = 20469;        // directory path, file name
constexpr int MSG_DT_OPEN_DIR = 20471;        // path or "Null"
constexpr int MSG_DT_BAD_KIND = 20472;        // kind
constexpr int MSG_DT_DESTROY = 20473;         // tree id
constexpr int MSG_DT_WALK = 20474;            // directory path, name
constexpr int MSG_DT_NO_ITER_MEMORY = 20475;
constexpr int MSG_DT_CASE_SENSITIVE = 20476;
constexpr int MSG_DT_CASE_INSENSITIVE = 20477;
constexpr int MSG_DT_BAD_CASE_MODE = 20478;   // mode
constexpr int MSG_DT_NO_NODE = 20480;         // name
constexpr int MSG_DT_FIND_PATH_CMP = 22140;   // component, node name

struct DirTreeNode;
struct DirTreeFile;

// Search hints of one directory's children, kept in its first child. They
// only make a search faster, never change its result.
struct DirTreeHints {
  DirTreeNode *tail;        // last child
  DirTreeNode *beforeTail;  // the node before the tail, or null
  DirTreeNode *hint;        // the child found or inserted last
  DirTreeNode *beforeHint;  // the node before the hint, or null
  const char *hintName;
  const char *tailName;
};

struct DirTreeNode {
  DirTreeNode *next;        // next sibling
  DirTreeNode *firstChild;
  DirTreeNode *left;        // this node's place in its parent's child index
  DirTreeNode *right;
  DirTreeNode *childIndex;  // root of the search tree over the children
  DirTreeFile *fileIndex;   // root of the search tree over the files
  uint32_t prio;            // hash of the name: the search tree's priority
  DirTreeHints hints;       // used in a first child only
  DirTreeFile *files;       // head of the file list
  DirTreeFile *lastFile;
  FioAttrib attrib;         // meaningful when DT_ATTRIB_VALID is set
  SrvAttrib *srvAttrib;     // or null
  uint32_t flags;           // DT_ATTRIB_VALID
  char name[];              // e.g. "\docs"; empty for the root
};

struct DirTreeFile {
  DirTreeFile *next;
  DirTreeFile *left;        // this file's place in its directory's file index
  DirTreeFile *right;
  uint32_t prio;            // hash of the name: the search tree's priority
  FioAttrib attrib;
  char name[];              // with its leading delimiter
};

struct DirTree {
  DirTreeNode *root;
  int filePool;               // file entries, server records, iterator buffers
  int nodePool;               // the tree's own pool
  DirTreeNode *rememberedNode;  // where the last remembering walk ended
  DirTreeNode *childCursor;   // dtNextEntry kind 1
  DirTreeFile *fileCursor;    // dtNextEntry kind 2
  char *rememberedPath;       // the last path walked with remembering, or null
  DirTreeNode *rememberedParent;  // the node holding that path's last component
  size_t rememberedCut;       // length of that path without its last component
  char *pathBuffer;           // DT_PATH_MAX + 1 bytes for the remembered path
  int32_t treeId;
  char *treeName;             // or null
};

// Called by dtWalk for every entry: 0 to go on, anything else stops the
// walk and becomes its result.
typedef int (*DtWalkCallback)(void *userData, int32_t treeId, const char *treeName,
                              const char *dirPath, const char *name, const FioAttrib *attrib);

// An empty tree in a pool of its own, or null without memory (logged). A
// name that cannot be copied leaves the tree without one.
[[nodiscard]] DirTree *dtCreate(int32_t treeId, const char *name);
// Frees the tree's own pool (a pool set with dtSetPool stays its owner's)
// and ends an iteration over it; null is allowed.
void dtDestroy(DirTree *tree);
// Pool for file entries, server records and iterator buffers; returns the
// previous one.
[[nodiscard]] int dtSetPool(DirTree *tree, int pool);
// DT_CASE_*; returns the previous mode. Applies to every tree.
int dtSetCaseMode(int mode);

// Finds or creates the directory. 0, 1 (it had attributes and no server
// record was given: nothing changed), -1 (no memory for the server record),
// or dtFind's code.
[[nodiscard]] int dtAddDir(DirTree *tree, const char *path, const FioAttrib *attrib, const SrvAttrib *srv);
// Adds the file to the directory (created when missing); a file already
// there takes the new record. 0, -1 (no memory), 109 (no name or record) or
// dtFind's code.
[[nodiscard]] int dtAddFile(DirTree *tree, const char *dirPath, const char *name, const FioAttrib *attrib);
// 0 found or created, 1 not found (DT_FIND_ONLY), 102 no memory, 113 path
// longer than DT_PATH_MAX. remember: keep the path for the next calls'
// shortcuts.
[[nodiscard]] int dtFind(DirTree *tree, const char *path, DirTreeNode **out, int mode, int remember);
// 0 when every component exists with valid attributes (text emptied); 105
// with the components up to the first missing one in text; 113 for a path
// or component past its limit. text holds DT_FIND_PATH_SIZE bytes.
[[nodiscard]] int dtFindPath(DirTree *tree, const char *path, char *text);
// 1 found, 0 not found. A null path lists the root itself as the one
// subdirectory entry.
[[nodiscard]] int dtOpenDir(DirTree *tree, const char *path);
// The next subdirectory (DT_NEXT_DIR) or file (DT_NEXT_FILE) of the opened
// directory: its name, with its record copied to attrib (may be null); null
// at the end.
[[nodiscard]] const char *dtNextEntry(DirTree *tree, int kind, FioAttrib *attrib);
// The same entry without a copy: *attrib points at the record the tree
// holds. Name and record stay valid until the tree is destroyed.
[[nodiscard]] const char *dtNextEntryHeld(DirTree *tree, int kind, const FioAttrib **attrib);
// Visits every entry below dirPath + name: 0, or the callback's first
// non-zero result. A path not in the tree visits nothing.
[[nodiscard]] int dtWalk(DirTree *tree, const char *dirPath, const char *name, DtWalkCallback callback,
           void *userData);
// All directories in pre-order, the root first: pass the tree on the first
// call, null afterwards. One iteration at a time in the process. path
// (DT_ITER_PATH_SIZE bytes) gets the containing directory's path. 0, 121
// at the end, 102 no memory.
[[nodiscard]] int dtNextDirPath(DirTree *tree, char *path, const char **name, const FioAttrib **attrib,
                  const SrvAttrib **srv, int *depth, int *last);
// One trace line per node, indented by depth.
void dtDump(DirTree *tree);
// The nodes of the tree, its root included.
[[nodiscard]] long dtCountNodes(const DirTree *tree);
// The files of the tree, in every directory.
[[nodiscard]] long dtCountFiles(const DirTree *tree);

// The server file-space table. A load lists every file space of the node
// ("*") and keeps those of this platform (delimiter 0 or the backslash); a
// registration adds the file space it registered. Name lookups compare
// exactly on NTFS (and unknown types) and for the programming interface,
// without case elsewhere.

#include "corrtabs.h"

#include "cufs.h"
#include "cubackup.h"
#include "filespac.h"
#include "mempool.h"
#include "procopts.h"
#include "psfsinfo.h"
#include "psstr.h"
#include "trace.h"
#include "vdlnklst.h"
#include "vdmem.h"
#include "vdrc.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

ctPrivate *priv(ctObject *t) {
  CU_ASSERT(t != nullptr);
  CU_ASSERT(t->privData != nullptr);
  CU_ASSERT(t->privData->list != nullptr);
  return t->privData;
}

// The common form in which a listing and a registration hand a file space to addEntry. The
// pointers are borrowed; addEntry makes its own copies.
struct EntryFacts {
  const char *name;
  int32_t fsID;
  const char *type;
  char delimiter;
  uint16_t codePage;
  ServerDate start, end;
  uint8_t attr[8];
};

// Appends without looking for an entry with the same id, so that check is up to the caller. On
// failure nothing is listed, though memory already taken stays in the pool until it is destroyed.
int addEntry(ctObject *t, const EntryFacts &f) {
  ctPrivate *p = priv(t);
  auto *e = static_cast<corrEntry *>(mempoolAlloc(p->pool, sizeof(corrEntry)));
  if (!e) return RC_NO_MEMORY;
  std::memset(e, 0, sizeof *e);
  std::string name(f.name ? f.name : "");
  if (name.size() > CT_NAME_MAX) name.resize(CT_NAME_MAX);
  e->name = mempoolStrdup(p->pool, name.c_str());
  e->fsType = mempoolStrdup(p->pool, f.type ? f.type : "");
  e->fsID = f.fsID;
  e->delimiter = f.delimiter;
  e->codePage = f.codePage;
  e->backupStart = f.start;
  e->backupEnd = f.end;
  std::memcpy(e->attr, f.attr, sizeof e->attr);
  // A name that starts with two backslashes is a UNC name and is shown as it is, sharing one
  // string with name. Otherwise the drive number in the attributes gives the text: 3 becomes "C:",
  // while 0 or 27 becomes "?:".
  if (name.size() >= 2 && name[0] == '\\' && name[1] == '\\') {
    e->displayName = e->name;
  } else {
    const uint8_t drive = e->attr[FS_ATTR_DRIVE];
    const char display[3] = {static_cast<char>(drive >= 1 && drive <= 26 ? 'A' + drive - 1 : '?'), ':', '\0'};
    e->displayName = mempoolStrdup(p->pool, display);
  }
  if (!e->name || !e->fsType || !e->displayName) return RC_NO_MEMORY;
  e->node = lnkAppend(p->list, e);
  return e->node ? 0 : RC_NO_MEMORY;
}

// Replaces the whole content, so entry pointers from before the call are invalid afterwards. The
// table ends up either complete or empty: a failure partway through the answers clears what was
// already stored.
int ctLoad(ctObject *t) {
  ctPrivate *p = priv(t);
  if (!lnkIsEmpty(p->list)) t->ctClear(t);
  int rc = cuFSQry(p->session, p->node, "*");
  if (rc != 0) {
    trPrintf(__FILE__, __LINE__, "ctLoad: cuFSQry failed, rc %d\n", rc);
    return rc;
  }
  auto name = std::make_unique<char[]>(CU_FSNAME_SIZE);
  char type[CU_FSTYPE_SIZE];
  for (;;) {
    EntryFacts f{};
    uint16_t attrLen = 0;
    rc = cuFSQryResp(p->session, name.get(), &f.fsID, type, f.attr, &attrLen, &f.delimiter, &f.codePage, &f.start,
                     &f.end);
    // A node without file spaces and the end of the listing both count as success; the first
    // simply leaves the table empty.
    if (rc == RC_ABORT_NO_MATCH || rc == RC_FINISHED) return 0;
    if (rc != 0) {
      t->ctClear(t);
      trPrintf(__FILE__, __LINE__, "ctLoad: cuFSQryResp failed, rc %d\n", rc);
      return rc;
    }
    // Only skips storing; the loop must still read the remaining answers.
    if (!psIsDirDelimOrEnd(f.delimiter)) continue;  // a file space of another platform
    f.name = name.get();
    f.type = type;
    if (addEntry(t, f) != 0) {
      trPrintf(__FILE__, __LINE__, "ctLoad: no memory for file space %s\n", name.get());
      t->ctClear(t);
      // The listing goes on to its end so that the session stays in step.
      while (cuFSQryResp(p->session, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr) == 0) {
      }
      return RC_NO_MEMORY;
    }
  }
}

// The entries live in the pool, so it is replaced together with the list's nodes. Session and node
// name stay, which lets ctLoad clear first and then query with them.
int ctClear(ctObject *t) {
  ctPrivate *p = priv(t);
  if (p->pool != -1) mempoolDestroy(p->pool);
  p->pool = mempoolCreate(1);
  if (!lnkIsEmpty(p->list)) lnkClear(p->list);
  return 0;
}

uint32_t ctCount(ctObject *t) { return lnkCount(priv(t)->list); }

// A null e gives the first entry. Otherwise e must still be in the list, since the walk goes on
// from its node.
corrEntry *ctNext(ctObject *t, corrEntry *e) {
  ctPrivate *p = priv(t);
  LnkNode *n = e ? lnkNext(p->list, e->node) : p->list->head;
  return n ? static_cast<corrEntry *>(lnkGetData(p->list, n)) : nullptr;
}

// A nonzero fsID decides alone and name is then ignored; 0 means search by name. The first match
// in list order is returned.
corrEntry *ctFind(ctObject *t, int32_t fsID, const char *name) {
  ctPrivate *p = priv(t);
  if (lnkIsEmpty(p->list)) return nullptr;
  if (fsID == 0 && !name) {
    trPrintf(__FILE__, __LINE__, "ctFind: neither an id nor a name\n");
    return nullptr;
  }
  int clientType = 0;
  if (optionObject *o = optGetCurrentObj()) (void)optGetClientType(o, &clientType);  // a failure leaves 0, the console client
  NlsStrVector *sv = psStrVector();
  for (corrEntry *e = ctNext(t, nullptr); e; e = ctNext(t, e)) {
    if (fsID != 0) {
      if (e->fsID == fsID) return e;
      continue;
    }
    // The rule is chosen for each entry by its own type, so one search can mix both: looking for
    // \\srv\data finds \\SRV\Data on a FAT32 entry but not on an NTFS one.
    const bool exact = std::strcmp(e->fsType, "NTFS") == 0 || e->fsType[0] == '\0' || clientType == ctCLAPI;
    if ((exact ? sv->strCmp(e->name, name) : sv->strICmp(e->name, name)) == 0) return e;
  }
  return nullptr;
}

// Asks the server on every call, even for a name already in the table, and then brings the table
// into line with the answer. fsID is filled before the result is checked, so it means something
// only when 0 is returned.
int ctFindOrRegister(ctObject *t, const char *name, int drive, int32_t *fsID, FileSpec *spec) {
  ctPrivate *p = priv(t);
  FsRegRecord reg{};
  reg.fsName = name;
  reg.drive = drive;
  reg.delimiter = spec->dirDelim;
  int rc = fsRegister(p->session, &reg, spec);
  if (fsID) *fsID = reg.fsID;
  if (rc == RC_ABORT_NO_MATCH) return RC_FS_NOT_AVAILABLE;
  if (rc != 0) return rc;
  corrEntry *existing = ctFind(t, reg.fsID, nullptr);
  // If the server has just created the file space, an entry with the same id describes an earlier
  // one. It is unlinked and replaced by a new entry built from the reply; its memory stays in the
  // pool until the next clear.
  if (reg.newlyAdded && existing) {
    // A node found in the list is always removed; the result says only that.
    static_cast<void>(lnkRemove(p->list, existing->node));
    existing = nullptr;
  }
  // A file space that was known before keeps its entry unchanged; the reply's dates and attributes
  // are not copied into it.
  if (!existing) {
    EntryFacts f{name, reg.fsID, reg.fsType, reg.delimiter, reg.codePage, reg.backupStart, reg.backupEnd, {}};
    std::memcpy(f.attr, reg.attr, sizeof f.attr);
    if (addEntry(t, f) != 0) return RC_NO_MEMORY;
  }
  return 0;
}

int32_t ctGetFsID(ctObject *, corrEntry *e) { return e ? e->fsID : 0; }
const char *ctGetName(ctObject *, corrEntry *e) { return e ? e->name : nullptr; }
const char *ctGetDisplayName(ctObject *, corrEntry *e) { return e ? e->displayName : nullptr; }
const char *ctGetFsType(ctObject *, corrEntry *e) { return e ? e->fsType : nullptr; }

// Goes by the attribute byte even for a UNC name, so the result can differ from the display name.
// buf3 must hold three characters.
char *ctGetDrive(ctObject *, corrEntry *e, char *buf3) {
  CU_ASSERT(e != nullptr);
  const uint8_t drive = e->attr[FS_ATTR_DRIVE];
  buf3[0] = static_cast<char>(drive >= 1 && drive <= 26 ? 'A' + drive - 1 : '?');
  buf3[1] = ':';
  buf3[2] = '\0';
  return buf3;
}

int ctGetBackupStartDate(ServerDate *out, ctObject *, corrEntry *e) {
  CU_ASSERT(e != nullptr);
  *out = e->backupStart;
  return 0;
}

int ctGetBackupEndDate(ServerDate *out, ctObject *, corrEntry *e) {
  CU_ASSERT(e != nullptr);
  *out = e->backupEnd;
  return 0;
}

// The caller frees the array with VDMEM_FREE but not the entries, which still belong to the table;
// the length comes from ctCount. Clearing or reloading the table leaves the pointers stale.
corrEntry **ctSortedArray(ctObject *t) {
  const uint32_t n = ctCount(t);
  // At least one slot is requested, so that null means no memory and not an empty table.
  auto **arr = static_cast<corrEntry **>(VDMEM_CALLOC(n ? n : 1, sizeof(corrEntry *)));
  if (!arr) return nullptr;
  uint32_t i = 0;
  for (corrEntry *e = ctNext(t, nullptr); e && i < n; e = ctNext(t, e)) arr[i++] = e;
  // Compares by character code, so case counts: "Z" (90) comes before "a" (97).
  std::sort(arr, arr + i, [](const corrEntry *a, const corrEntry *b) { return std::strcmp(a->name, b->name) < 0; });
  return arr;
}

} // namespace

ctObject *ctNewServerTable(sessObj *session, const char *node) {
  auto *t = static_cast<ctObject *>(VDMEM_CALLOC(1, sizeof(ctObject)));
  auto *p = static_cast<ctPrivate *>(VDMEM_CALLOC(1, sizeof(ctPrivate)));
  LnkList *list = new_LnkList(nullptr);
  const int pool = mempoolCreate(1);
  char *copy = VDMEM_STRDUP(node ? node : "");
  if (!t || !p || !list || pool == -1 || !copy) {
    if (copy) VDMEM_FREE(copy);
    if (pool != -1) mempoolDestroy(pool);
    if (list) delete_LnkList(list);
    if (p) VDMEM_FREE(p);
    if (t) VDMEM_FREE(t);
    return nullptr;
  }
  p->list = list;
  p->pool = pool;
  p->session = session;
  p->node = copy;
  t->ctLoad = ctLoad;
  t->ctClear = ctClear;
  t->ctFindOrRegister = ctFindOrRegister;
  t->ctCount = ctCount;
  t->ctNext = ctNext;
  t->ctFind = ctFind;
  t->ctGetFsID = ctGetFsID;
  t->ctGetName = ctGetName;
  t->ctGetDisplayName = ctGetDisplayName;
  t->ctGetFsType = ctGetFsType;
  t->ctGetDrive = ctGetDrive;
  t->ctGetBackupStartDate = ctGetBackupStartDate;
  t->ctGetBackupEndDate = ctGetBackupEndDate;
  t->ctSortedArray = ctSortedArray;
  t->privData = p;
  return t;
}

// The session is only borrowed and is left open for its owner.
void ctFreeServerTable(ctObject *t) {
  if (!t) return;
  ctPrivate *p = priv(t);
  lnkClear(p->list);
  delete_LnkList(p->list);
  if (p->pool != -1) mempoolDestroy(p->pool);
  VDMEM_FREE(p->node);
  VDMEM_FREE(p);
  VDMEM_FREE(t);
}

// Entries already loaded are not touched: they still describe the previous node until ctLoad is
// called.
const char *ctSetServerNode(ctObject *t, sessObj *session, const char *node) {
  ctPrivate *p = priv(t);
  p->session = session;
  char *copy = VDMEM_STRDUP(node ? node : "");
  if (!copy) return nullptr;
  // The old name is freed only after the copy succeeded, so node may even point to the table's own
  // name.
  VDMEM_FREE(p->node);
  p->node = copy;
  return copy;
}

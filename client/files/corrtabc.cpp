// The local file-space table. Entries are made from the file-system
// information records; two labelled file systems that would register under
// one name are both flagged as duplicates.

#include "corrtabc.h"

#include "cubackup.h"
#include "fmname.h"
#include "mempool.h"
#include "psfsinfo.h"
#include "psstr.h"
#include "trace.h"
#include "vdlnklst.h"
#include "vdmem.h"
#include "vdmsgnum.h"
#include "vdrc.h"
#include "veqnls.h"

#include <cstring>
#include <memory>

namespace {


ctcPrivate *priv(ctClientObject *t) {
  CU_ASSERT(t != nullptr);
  CU_ASSERT(t->privData != nullptr);
  return t->privData;
}

bool sameText(const char *a, const char *b) { return psStrVector()->strICmp(a, b) == 0; }

// Puts an entry in exactly one kind, testing remote before removable: an entry with both flags set
// passes CTC_REMOTE (2) but not CTC_REMOVABLE (4).
bool passes(const ctClientEntry *e, int filter) {
  if (e->remote) return (filter & CTC_REMOTE) != 0;
  if (e->removable) return (filter & CTC_REMOVABLE) != 0;
  return (filter & CTC_FIXED) != 0;
}

// The table keeps no cursor: a null e starts at the head, otherwise the walk resumes after e's own
// node, so e must still be in this table's list. Filter 5 (CTC_FIXED plus CTC_REMOVABLE) steps
// over the remote entries.
ctClientEntry *next(ctClientObject *t, ctClientEntry *e, int filter) {
  ctcPrivate *p = priv(t);
  for (LnkNode *n = e ? lnkNext(p->list, e->node) : p->list->head; n; n = lnkNext(p->list, n)) {
    auto *c = static_cast<ctClientEntry *>(lnkGetData(p->list, n));
    if (passes(c, filter)) return c;
  }
  return nullptr;
}

// Flags every other entry that registers under e's name from another local name.
void markDuplicates(ctClientObject *t, ctClientEntry *e) {
  for (ctClientEntry *o = next(t, nullptr, CTC_ALL); o; o = next(t, o, CTC_ALL)) {
    // Equal local names mean one file system entered twice, which is no clash. If C: registers as
    // DATA and D: as data, both are flagged; the flag is not taken back later.
    if (o == e || !sameText(o->fsName, e->fsName) || sameText(o->localName, e->localName)) continue;
    o->duplicate = 1;
    e->duplicate = 1;
  }
}

// Copies the strings into the pool, so the caller may reuse spec and info for the next file
// system. An entry that fails halfway is not listed, and its memory stays in the pool until that
// is destroyed.
int addEntry(ctClientObject *t, FileSpec *spec, const FsStatInfo &info, uint32_t *id) {
  ctcPrivate *p = priv(t);
  auto *e = static_cast<ctClientEntry *>(mempoolAlloc(p->pool, sizeof(ctClientEntry)));
  if (!e) return RC_NO_MEMORY;
  std::memset(e, 0, sizeof *e);
  // Ids start at 1, because ctcPrivate is allocated zeroed, and ctcClear does not reset the
  // counter: after three entries and a clear, the next id is 4.
  e->id = ++p->nextId;
  auto name = std::make_unique<char[]>(FS_NAME_SIZE);
  ctcFileSpaceName(&info, name.get(), FS_NAME_SIZE);
  e->fsName = mempoolStrdup(p->pool, name.get());
  e->fsType = mempoolStrdup(p->pool, info.fsTypeName);
  e->localName = mempoolStrdup(p->pool, spec->fs);
  e->delimiter = info.delimiter;
  e->codePage = info.codePage;
  e->driveLetter = info.driveLetter;
  e->capacity = info.fsCapacity;
  e->occupancy = info.fsOccupancy;
  e->guiCapacity = info.fsGUICapacity;
  e->clusterSize = info.clusterSize;
  e->percentUsed = info.fsPercntUsed;
  e->remote = info.remote;
  e->removable = info.removable;
  e->valid = info.valid;
  e->hasLabel = info.hasLabel;
  e->alias = info.alias;
  // Checked before the append, because the list walks compare these strings without testing them
  // for null.
  if (!e->fsName || !e->fsType || !e->localName) return RC_NO_MEMORY;
  e->node = lnkAppend(p->list, e);
  if (!e->node) return RC_NO_MEMORY;
  if (id) *id = e->id;
  fmSetLocalEntry(spec, e);
  // Unlabelled removable drives all take the text of message 11308 as their name, so checking them
  // too would flag drives that merely lack a label.
  if (e->hasLabel) markDuplicates(t, e);
  return 0;
}

// Entries and their strings go with the old pool, so an entry pointer kept from before the call
// must not be used afterwards.
int ctcClear(ctClientObject *t) {
  ctcPrivate *p = priv(t);
  if (p->pool != -1) mempoolDestroy(p->pool);
  p->pool = mempoolCreate(1);
  if (!lnkIsEmpty(p->list)) lnkClear(p->list);
  return 0;
}

// Appends to what the table already holds without looking for known local names, so a reload needs
// ctcClear first. After an error the entries added so far remain.
int ctcLoad(ctClientObject *t, int kindFlags) {
  struct SpecDel {
    void operator()(FileSpec *f) const { fmDeleteFileSpec(f); }
  };
  std::unique_ptr<FileSpec, SpecDel> spec(fmNewFileSpec("", "", ""));
  FsEnumObj *en = psNewFsEnum(kindFlags);
  if (!spec || !en) {
    if (en) psFreeFsEnum(en);
    return RC_NO_MEMORY;
  }
  int rc = 0;
  for (;;) {
    FsStatInfo info{};
    rc = en->psFsEnumNext(en, &info, spec.get());
    if (rc != 0) break;
    if ((rc = addEntry(t, spec.get(), info, nullptr)) != 0) break;
  }
  psFreeFsEnum(en);
  // RC_FINISHED is the enumerator's normal end, not a failure.
  return rc == RC_FINISHED ? 0 : rc;
}

// A given e is handed straight back if the table has entries. Otherwise fsName decides when it is
// set and localName is then ignored; the first match in list order wins, without regard to case.
ctClientEntry *ctcFind(ctClientObject *t, ctClientEntry *e, const char *fsName, const char *localName) {
  ctcPrivate *p = priv(t);
  if (!p->list) {
    trPrintf(__FILE__, __LINE__, "Corr Table Handle is NULL\n");
    return nullptr;
  }
  if (lnkIsEmpty(p->list)) return nullptr;
  if (e) return e;
  if (!fsName && !localName) {
    trPrintf(__FILE__, __LINE__, "ctcFind: neither a name nor a local name\n");
    return nullptr;
  }
  for (ctClientEntry *c = next(t, nullptr, CTC_ALL); c; c = next(t, c, CTC_ALL))
    if (fsName ? sameText(c->fsName, fsName) : sameText(c->localName, localName)) return c;
  return nullptr;
}

// Searches by local name first, so a second operand on the same file system reuses its entry; on
// both paths spec is tied to the entry and id is filled if wanted.
int ctcFindOrAdd(ctClientObject *t, FileSpec *spec, uint32_t *id) {
  if (ctClientEntry *e = ctcFind(t, nullptr, nullptr, spec->fs)) {
    if (id) *id = e->id;
    fmSetLocalEntry(spec, e);
    return 0;
  }
  FsStatInfo info{};
  const int rc = fioStatFS(spec, &info);
  // A drive that is an alias still gets an entry; every other failure is reported as CTC_RC_NO_FS.
  if (rc != 0 && rc != RC_DOS_DEVICE_ALIAS) return CTC_RC_NO_FS;
  return addEntry(t, spec, info, id);
}

uint32_t ctcCount(ctClientObject *t) { return lnkCount(priv(t)->list); }

ctClientEntry *ctcGetEntry(ctClientObject *t, uint32_t id) {
  for (ctClientEntry *c = next(t, nullptr, CTC_ALL); c; c = next(t, c, CTC_ALL))
    if (c->id == id) return c;
  return nullptr;
}

const char *ctcGetName(ctClientObject *, ctClientEntry *e) { return e ? e->fsName : nullptr; }
const char *ctcGetLocalName(ctClientObject *, ctClientEntry *e) { return e ? e->localName : nullptr; }
const char *ctcGetFsType(ctClientObject *, ctClientEntry *e) { return e ? e->fsType : nullptr; }

// buf3 must hold three characters. Unlike the getters above, this one requires an entry.
char *ctcGetDrive(ctClientObject *, ctClientEntry *e, char *buf3) {
  CU_ASSERT(e != nullptr);
  buf3[0] = e->driveLetter;
  buf3[1] = ':';
  buf3[2] = '\0';
  return buf3;
}

uint32_t ctcGetMark(ctClientObject *, ctClientEntry *e) { return e ? e->mark : 0; }
void ctcSetMark(ctClientObject *, ctClientEntry *e, uint32_t value) {
  if (e) e->mark = value;
}

} // namespace

// Validity is tested first, so a drive without usable media gets a message text even if it has a
// label. A fixed drive without a label still uses the record's own name; size must be at least 1.
void ctcFileSpaceName(const FsStatInfo *info, char *out, size_t size) {
  out[0] = '\0';
  if (!info->valid) {
    const char letter[2] = {info->trueDrive[0], '\0'};
    if (info->alias) nlGetMsg(MSG_11310_DRIVE_ALIAS, out, size, static_cast<const char *>(letter));
    else nlGetMsg(MSG_11309_NO_MEDIA, out, size);
  } else if (info->hasLabel || !info->removable) {
    std::snprintf(out, size, "%s", info->fsName);
  } else {
    nlGetMsg(MSG_11308_NO_LABEL, out, size);
  }
}

ctClientObject *ctNewClientTable() {
  auto *t = static_cast<ctClientObject *>(VDMEM_CALLOC(1, sizeof(ctClientObject)));
  auto *p = static_cast<ctcPrivate *>(VDMEM_CALLOC(1, sizeof(ctcPrivate)));
  LnkList *list = new_LnkList(nullptr);
  const int pool = mempoolCreate(1);
  // All four pieces are tried before the check, so the clean-up tests each one by itself.
  if (!t || !p || !list || pool == -1) {
    if (pool != -1) mempoolDestroy(pool);
    if (list) delete_LnkList(list);
    if (p) VDMEM_FREE(p);
    if (t) VDMEM_FREE(t);
    return nullptr;
  }
  p->list = list;
  p->pool = pool;
  t->ctcLoad = ctcLoad;
  t->ctcClear = ctcClear;
  t->ctcFindOrAdd = ctcFindOrAdd;
  t->ctcCount = ctcCount;
  t->ctcNext = next;
  t->ctcFind = ctcFind;
  t->ctcGetEntry = ctcGetEntry;
  t->ctcGetName = ctcGetName;
  t->ctcGetLocalName = ctcGetLocalName;
  t->ctcGetFsType = ctcGetFsType;
  t->ctcGetDrive = ctcGetDrive;
  t->ctcGetMark = ctcGetMark;
  t->ctcSetMark = ctcSetMark;
  t->privData = p;
  return t;
}

void ctFreeClientTable(ctClientObject *t) {
  if (!t) return;
  ctcPrivate *p = priv(t);
  lnkClear(p->list);
  delete_LnkList(p->list);
  if (p->pool != -1) mempoolDestroy(p->pool);
  VDMEM_FREE(p);
  VDMEM_FREE(t);
}

int ctAddLocalFileSystems(optionObject *obj, int (*add)(optionObject *obj, const char *name)) {
  ctClientObject *t = ctNewClientTable();
  if (!t) return 1;
  int rc = t->ctcLoad(t, CTC_FIXED) == 0 ? 0 : 1;
  // Stops at the first name that add refuses. The name belongs to the temporary table and is gone
  // once that is freed below.
  for (ctClientEntry *e = rc == 0 ? next(t, nullptr, CTC_FIXED) : nullptr; e && rc == 0; e = next(t, e, CTC_FIXED))
    if (add(obj, e->fsName) != 0) rc = 1;
  ctFreeClientTable(t);
  return rc;
}

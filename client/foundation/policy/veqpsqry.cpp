// The policy set object: builds classes and copy groups from the items of
// the server's response in a memory pool of the set's own, resolves ARCHMC, DIRMC, the archive directory class
// and the INCLUDE classes, and binds names to classes. Every item length is
// checked against the data it lies in before the item is read; a set that
// fails is dropped whole, never kept half built.

#include "veqpsqry.h"

#include "matchx.h"
#include "mempool.h"
#include "ntutil.h"
#include "optdeps.h"
#include "psstr.h"
#include "trace.h"
#include "vdmem.h"
#include "vdmsgnum.h"
#include "vdrc.h"
#include "veqnls.h"

#include <algorithm>
#include <cstring>
#include <string>

// Turns a server response into a policy set and answers which management class a file or directory
// belongs to. polLoadPolicySet empties the slot, has buildSet, parseClass and parseCopyGroup walk
// the nested items through one Builder, stores the set, and for this node resolves the class names
// held in the options. This struct is the shared state: two set slots, the stale flag, and
// pointers into the caller's option values, which are borrowed and must outlive the object.
// Binding reads the mcP pointers that the resolve step left in those options, so a load for this
// node has to come before binding.
struct PolPrivate {
  int32_t stale;
  PolicySetData *mine;
  PolicySetData *other;
  InclExclEntry **inclExcl;     // kind 1
  ExclPatternEntry **exclDir;   // kind 2
  ExclPatternEntry **exclFs;    // kind 3
  McRef *archMC;                // kind 6
  McRef *dirMC;                 // kind 7
  McRef *dirArchMC;             // kind 8
  const char *machineName;
};

namespace {

constexpr const char *kUnknownName = "<Unknown>";
constexpr const char *kGraceName = "<Grace Period>";
// Serves twice: as the name given to the copied default class, and as a name polClassByName
// accepts for that copy.
constexpr const char *kDefaultName = "DEFAULT";
// Two bytes of length, then two of type. The length counts these four bytes too.
constexpr size_t kItemHead = 4;

// Item types.
enum : uint16_t {
  IT_NAME1 = 2010, IT_NAME2 = 2020, IT_DATE = 2030, IT_DEFAULT_NAME = 2040, IT_DEFAULT_ID = 2050,
  IT_GRACE_ID = 2060, IT_GRACE_BACKUP = 2070, IT_GRACE_ARCHIVE = 2080,
  IT_CLASS = 3000, IT_CL_NAME = 3010, IT_CL_ID = 3020, IT_CL_DESC = 3030, IT_CL_TECH = 3040,
  IT_CL_MIGRATE_DAYS = 3050, IT_CL_BACKUP_FIRST = 3060, IT_CL_MIGRATE_DEST = 3070,
  IT_BACKUP_CG = 4000, IT_ARCHIVE_CG = 4001, IT_CG_NAME = 4010, IT_CG_ID = 4020,
  IT_CG_FREQUENCY = 4030, IT_CG_VER_EXIST = 4040, IT_CG_VER_DELETED = 4050, IT_CG_RETAIN_EXTRA = 4060,
  IT_CG_RETAIN_ONLY = 4070, IT_CG_RETAIN_VER = 4080, IT_CG_SERIAL = 4090, IT_CG_MODE = 4100, IT_CG_DEST = 4110,
};

// data points into the response buffer, so anything kept beyond the walk has to be copied, as
// Builder::text does.
struct Item {
  uint16_t type;
  const uint8_t *data;
  size_t len;
};

// Walks a sequence of items. next() is false at the end; bad() tells a
// malformed item (a length below the head or past the data) from the end.
class ItemWalk {
 public:
  ItemWalk(const uint8_t *p, size_t n) : p_(p), n_(n) {}
  // Steps over one item, for example a length of 6 yields 2 data bytes and moves pos_ by 6. The
  // length is compared with what remains, not added to the position first, so a bad length cannot
  // run past the end. Once fail() has been called, each later call returns false too, which is why
  // callers ask bad() after their loop.
  bool next(Item &it) {
    if (pos_ == n_ || bad_) return false;
    if (n_ - pos_ < kItemHead) return fail();
    const size_t len = GetTwo(p_ + pos_);
    if (len < kItemHead || len > n_ - pos_) return fail();
    it.type = GetTwo(p_ + pos_ + 2);
    it.data = p_ + pos_ + kItemHead;
    it.len = len - kItemHead;
    pos_ += len;
    return true;
  }
  bool bad() const { return bad_; }

 private:
  bool fail() {
    bad_ = true;
    return false;
  }
  const uint8_t *p_;
  size_t n_, pos_ = 0;
  bool bad_ = false;
};

// Reading one item; a numeric item shorter than its number is malformed.
struct Builder {
  int pool;
  uint8_t codePage;
  SrvTextFn fromServer;
  // Holds the first failure and is not overwritten by the helpers below. The parse loops test it
  // before each item, so a helper may return 0 or null on failure and leave its caller to stop at
  // the next test.
  int rc = 0;

  // Copies the item into the set's pool with a terminator, since server texts carry a length
  // instead. The conversion runs in place over it.len bytes and does not cover the terminator. The
  // text lives as long as the pool and is not released singly.
  char *text(const Item &it) {
    char *t = static_cast<char *>(mempoolAlloc(pool, static_cast<long>(it.len + 1)));
    if (!t) return noMemory();
    std::memcpy(t, it.data, it.len);
    t[it.len] = '\0';
    if (fromServer) fromServer(codePage, t, it.len);
    return t;
  }
  // Reads the number high byte first: the bytes 01 2C with width 2 give 0x012C, which is 300.
  // Bytes beyond the width are ignored; too few record a protocol violation and leave out
  // unchanged, so the wrappers below return 0.
  bool num(const Item &it, size_t width, uint32_t &out) {
    if (it.len < width) {
      malformed();
      return false;
    }
    out = 0;
    for (size_t i = 0; i < width; ++i) out = (out << 8) | it.data[i];
    return true;
  }
  uint8_t u8(const Item &it) { uint32_t v = 0; num(it, 1, v); return static_cast<uint8_t>(v); }
  uint16_t u16(const Item &it) { uint32_t v = 0; num(it, 2, v); return static_cast<uint16_t>(v); }
  uint32_t u32(const Item &it) { uint32_t v = 0; num(it, 4, v); return v; }
  // Logs and records only when nothing failed earlier, so one shortage gives one message. The null
  // result lets text() return it directly.
  char *noMemory() {
    if (rc == 0) {
      trLogMsg(__FILE__, __LINE__, TF_POLICY, MSG_20307_OUT_OF_MEMORY_WHILE);
      rc = RC_NO_MEMORY;
    }
    return nullptr;
  }
  void malformed() {
    if (rc == 0) {
      if (TR_POLICY) trPrintf(__FILE__, __LINE__, "policy set: malformed item refused\n");
      rc = RC_PROTOCOL_VIOLATION;
    }
  }
  // Zeroing matters because items are optional: a number that does not arrive reads as 0, and a
  // missing text or copy group as null. T must be a plain type, as no constructor runs.
  template <typename T> T *alloc() {
    T *p = static_cast<T *>(mempoolAlloc(pool, sizeof(T)));
    if (!p) {
      noMemory();
      return nullptr;
    }
    std::memset(static_cast<void *>(p), 0, sizeof(T));
    return p;
  }
};

// A repeated item replaces the earlier value and an unknown type is skipped, so new item types do
// not break the parse. A failure yields null, but the real signal is b.rc; the partly filled group
// stays in the pool until that is destroyed.
CopyGroup *parseCopyGroup(Builder &b, const Item &group) {
  CopyGroup *cg = b.alloc<CopyGroup>();
  if (!cg) return nullptr;
  ItemWalk w(group.data, group.len);
  Item it;
  while (b.rc == 0 && w.next(it)) {
    switch (it.type) {
      case IT_CG_NAME: cg->name = b.text(it); break;
      case IT_CG_ID: cg->id = b.u32(it); break;
      case IT_CG_FREQUENCY: cg->frequency = b.u16(it); break;
      case IT_CG_VER_EXIST: cg->versionsExist = b.u16(it); break;
      case IT_CG_VER_DELETED: cg->versionsDeleted = b.u16(it); break;
      case IT_CG_RETAIN_EXTRA: cg->retainExtra = b.u16(it); break;
      case IT_CG_RETAIN_ONLY: cg->retainOnly = b.u16(it); break;
      case IT_CG_RETAIN_VER: cg->retainVersion = b.u16(it); break;
      case IT_CG_SERIAL: cg->serialization = b.u8(it); break;
      case IT_CG_MODE: cg->mode = b.u8(it); break;
      case IT_CG_DEST: cg->destination = b.text(it); break;
      default: break;
    }
  }
  if (w.bad()) b.malformed();
  return b.rc == 0 ? cg : nullptr;
}

// Walks the class's own data, and each copy group in it is a further nested sequence handed to
// parseCopyGroup with the same Builder. A failure at either depth therefore ends the outer loops
// as well.
MgmtClass *parseClass(Builder &b, PolicySetData *set, const Item &group) {
  MgmtClass *mc = b.alloc<MgmtClass>();
  if (!mc) return nullptr;
  ItemWalk w(group.data, group.len);
  Item it;
  while (b.rc == 0 && w.next(it)) {
    switch (it.type) {
      case IT_CL_NAME:
        mc->name = b.text(it);
        // Measured after the code page conversion, on the text as it will be shown. buildSet's
        // caller starts longestName at the length of the grace name, 14, so shorter class names
        // leave it alone.
        if (mc->name && std::strlen(mc->name) > set->longestName)
          set->longestName = static_cast<uint16_t>(std::min<size_t>(std::strlen(mc->name), 0xFFFF));
        break;
      case IT_CL_ID: mc->id = b.u32(it); break;
      case IT_CL_DESC: mc->description = b.text(it); break;
      case IT_CL_TECH: mc->technique = b.u8(it); break;
      case IT_CL_MIGRATE_DAYS: mc->migrateAfterDays = b.u16(it); break;
      case IT_CL_BACKUP_FIRST: mc->backupBeforeMigrate = b.u8(it) == 1 ? 1 : 0; break;
      case IT_CL_MIGRATE_DEST: mc->migrationDestination = b.text(it); break;
      case IT_BACKUP_CG:
        // A second backup group fails the whole set instead of replacing the first. The name in
        // the message is empty when the name item has not arrived yet, since item order within a
        // class is not fixed.
        if (mc->backupCG) {
          trLogMsg(__FILE__, __LINE__, TF_POLICY, MSG_20308_MANAGEMENT_CLASS_HAS_MORE, mc->name ? mc->name : "");
          b.rc = RC_DUP_BACKUP_CG;
          break;
        }
        mc->backupCG = parseCopyGroup(b, it);
        set->hasBackupCG = 1;
        break;
      case IT_ARCHIVE_CG:
        if (mc->archiveCG) {
          trLogMsg(__FILE__, __LINE__, TF_POLICY, MSG_20309_MANAGEMENT_CLASS_HAS_MORE, mc->name ? mc->name : "");
          b.rc = RC_DUP_ARCHIVE_CG;
          break;
        }
        mc->archiveCG = parseCopyGroup(b, it);
        set->hasArchiveCG = 1;
        break;
      default: break;
    }
  }
  if (w.bad()) b.malformed();
  // Lookups, the sort and the dump use the name without a null test, so a class without a name
  // item gets an empty one. The literal is outside the pool and must not be written to.
  if (b.rc == 0 && !mc->name) mc->name = const_cast<char *>("");
  return b.rc == 0 ? mc : nullptr;
}

// Makes an entry that stands outside classList and has no copy groups, so binding to it gives a
// class id but a copy group id of 0.
MgmtClass *makeEntry(Builder &b, const char *name, uint32_t id) {
  MgmtClass *mc = b.alloc<MgmtClass>();
  if (!mc) return nullptr;
  mc->name = mempoolStrdup(b.pool, name);
  if (!mc->name) return static_cast<MgmtClass *>(static_cast<void *>(b.noMemory()));
  mc->id = id;
  return mc;
}

// Fills the set from the items; b.rc holds the first failure.
void buildSet(Builder &b, PolicySetData *set, const uint8_t *data, size_t len) {
  ItemWalk w(data, len);
  Item it;
  while (b.rc == 0 && w.next(it)) {
    switch (it.type) {
      case IT_NAME1: set->firstName = b.text(it); break;
      case IT_NAME2: set->secondName = b.text(it); break;
      case IT_DATE:
        // The date is copied as raw bytes into ServerDate, so a shorter item would read past its
        // data. Extra bytes are ignored.
        if (it.len < sizeof(ServerDate)) b.malformed();
        else std::memcpy(&set->activation, it.data, sizeof(ServerDate));
        break;
      case IT_DEFAULT_NAME: set->defaultName = b.text(it); break;
      case IT_DEFAULT_ID: set->defaultId = b.u32(it); break;
      case IT_GRACE_ID: set->graceId = b.u32(it); break;
      case IT_GRACE_BACKUP: set->graceBackupRetain = b.u16(it); break;
      case IT_GRACE_ARCHIVE: set->graceArchiveRetain = b.u16(it); break;
      case IT_CLASS: {
        MgmtClass *mc = parseClass(b, set, it);
        if (!mc) break;
        // Classes are put at the front, so the list runs opposite to arrival. This decides ties in
        // the two directory class choosers below.
        mc->next = set->classList;
        set->classList = mc;
        ++set->classCount;
        // The default class name must arrive before its class.
        if (!set->defaultEntry && set->defaultName && std::strcmp(mc->name, set->defaultName) == 0) {
          // The default class is kept as a renamed copy next to the listed original. It shares the
          // original's texts and copy groups, which is possible because both live in the same
          // pool. Its id is taken from defaultId at this moment, so the default id item has to
          // precede the class as well.
          MgmtClass *copy = b.alloc<MgmtClass>();
          if (!copy) break;
          *copy = *mc;
          copy->next = nullptr;
          copy->id = set->defaultId;
          copy->name = mempoolStrdup(b.pool, kDefaultName);
          if (!copy->name) {
            b.noMemory();
            break;
          }
          set->defaultEntry = copy;
        }
        break;
      }
      default: break;
    }
  }
  if (w.bad()) b.malformed();
}

// The set itself was allocated from the pool it names, so destroying the pool frees the set with
// its classes and texts. Taking the pointer by reference lets the slot be nulled in the same step.
void destroySet(PolicySetData *&set) {
  if (!set) return;
  mempoolDestroy(set->pool);
  set = nullptr;
}

// Drops the sets a fetch for a node replaces (this node's replaces both,
// another node's only the other one) and returns the slot it goes into.
PolicySetData *&clearSlot(PolPrivate *p, bool mine) {
  destroySet(p->other);
  if (mine) destroySet(p->mine);
  return mine ? p->mine : p->other;
}

// A nonzero which asks for the other node's set but falls back to this node's when none is loaded.
// The result is null when neither is there.
PolicySetData *chooseSet(PolicySetObj *obj, int which) {
  PolPrivate *p = obj->priv;
  if (which != 0 && p->other) return p->other;
  return p->mine;
}

// A null or empty node means this node. Otherwise the match is exact, including case, and without
// a known machine name a given node counts as another one.
bool isThisNode(PolPrivate *p, const char *node) {
  if (!node || !*node) return true;
  return p->machineName && std::strcmp(node, p->machineName) == 0;
}

void traceChosen(const MgmtClass *mc) {
  if (!TR_POLICY && !TR_CONFIG) return;
  if (mc) trPrintMsg(__FILE__, __LINE__, MSG_20303_DIRECTORIES_ARE_BOUND_TO, mc->name);
  else trPrintMsg(__FILE__, __LINE__, MSG_20302_NO_MANAGEMENT_CLASS_QUALIFIES);
}

// Picks the class whose archive group has the largest retainVersion. The comparison is strict, so
// on equal values the class nearer the list head wins, which is the one received later.
MgmtClass *chooseArchiveDirClass(PolicySetData *set) {
  MgmtClass *best = nullptr;
  for (MgmtClass *mc = set->classList; mc; mc = mc->next)
    if (mc->archiveCG && (!best || mc->archiveCG->retainVersion > best->archiveCG->retainVersion)) best = mc;
  return best;
}

// Prefers a class whose backup mode is not 2, with the largest retainOnly among those. A mode 2
// class is returned only when no other kind has a backup group. With A (mode 1, 30), B (mode 2,
// 90) and C (mode 1, 60) in list order, A becomes the candidate, B goes to fallback, C beats A on
// 60 over 30, and C is returned.
MgmtClass *chooseDirClass(PolicySetData *set) {
  MgmtClass *candidate = nullptr, *fallback = nullptr;
  for (MgmtClass *mc = set->classList; mc; mc = mc->next) {
    if (!mc->backupCG) continue;
    if (!candidate) {
      if (mc->backupCG->mode == 2) fallback = mc;
      else candidate = mc;
    } else if (mc->backupCG->retainOnly > candidate->backupCG->retainOnly) {
      if (mc->backupCG->mode == 2) fallback = mc;
      else candidate = mc;
    }
  }
  return candidate ? candidate : fallback;
}

// Resolves the class names of the options against this node's set.
int resolveOptionClasses(PolicySetObj *obj) {
  PolPrivate *p = obj->priv;
  int result = 0;
  // Option names are upper-cased first because polClassByName compares exactly. An unknown ARCHMC
  // is remembered in result and the work goes on.
  if (p->archMC && p->archMC->mcName && *p->archMC->mcName) {
    p->archMC->mcP = polClassByName(obj, optUpper(p->archMC->mcName).c_str(), 0);
    if (!p->archMC->mcP) result = RC_ARCHMC_UNKNOWN;
  }
  // With no name given, a class is picked from the set itself. No class with an archive group
  // leaves mcP null, and bindDir then clears the record.
  if (p->dirArchMC && !(p->dirArchMC->mcName && *p->dirArchMC->mcName)) {
    p->dirArchMC->mcP = chooseArchiveDirClass(p->mine);
    traceChosen(p->dirArchMC->mcP);
  }
  if (p->dirMC) {
    if (p->dirMC->mcName && *p->dirMC->mcName) {
      const std::string name = optUpper(p->dirMC->mcName);
      MgmtClass *mc = polClassByName(obj, name.c_str(), 0);
      if (!mc || !mc->backupCG) {
        trLogMsg(__FILE__, __LINE__, TF_POLICY, MSG_20305_DIRMC_OPTION_NAMES_MANAGEMENT, name.c_str());
        // A bad DIRMC returns at once, before the INCLUDE entries are looked at, and its code
        // takes the place of an ARCHMC failure. The code tells an unknown class from one without a
        // backup group.
        return mc ? RC_DIRMC_NO_BACKUP_CG : RC_DIRMC_UNKNOWN;
      }
      p->dirMC->mcP = mc;
    } else {
      p->dirMC->mcP = chooseDirClass(p->mine);
      traceChosen(p->dirMC->mcP);
    }
  }
  for (InclExclEntry *e = p->inclExcl ? *p->inclExcl : nullptr; e; e = e->nextP) {
    // Only entries of mode 1 carry a class to resolve.
    if (e->mode != 1) continue;
    e->mcP = polClassByName(obj, e->mcName, 0);
    if (!e->mcP) {
      trLogMsg(__FILE__, __LINE__, TF_POLICY, MSG_20306_MANAGEMENT_CLASS_NAMED_BY, e->mcName ? e->mcName : "",
               e->rawForm ? e->rawForm : "");
      // An INCLUDE naming an unknown class is logged and bound to the default class. It does not
      // change the returned code.
      e->mcP = polClassByName(obj, nullptr, 0);
    }
  }
  return result;
}

// Stores the reference without resolving it; its mcP is filled by the next load for this node. A
// null ref unbinds the kind.
int polSetNameRefImpl(PolicySetObj *obj, int kind, McRef *ref) {
  switch (kind) {
    case POL_REF_ARCHMC: obj->priv->archMC = ref; return 0;
    case POL_REF_DIRMC: obj->priv->dirMC = ref; return 0;
    case POL_REF_DIRARCHMC: obj->priv->dirArchMC = ref; return 0;
    default: return RC_INVALID_PARM;
  }
}
McRef *polGetNameRefImpl(PolicySetObj *obj, int kind) {
  switch (kind) {
    case POL_REF_ARCHMC: return obj->priv->archMC;
    case POL_REF_DIRMC: return obj->priv->dirMC;
    case POL_REF_DIRARCHMC: return obj->priv->dirArchMC;
    default: return nullptr;
  }
}
int polSetInclExclRefImpl(PolicySetObj *obj, int kind, InclExclEntry **ref) {
  if (kind != POL_REF_INCLEXCL) return RC_INVALID_PARM;
  obj->priv->inclExcl = ref;
  return 0;
}
// Reads the list head through the stored pointer at each call, so a list the options change later
// is seen without binding again.
InclExclEntry *polGetInclExclImpl(PolicySetObj *obj, int kind) {
  if (kind != POL_REF_INCLEXCL || !obj->priv->inclExcl) return nullptr;
  return *obj->priv->inclExcl;
}
int polSetExcludeRefImpl(PolicySetObj *obj, int kind, ExclPatternEntry **ref) {
  if (kind == POL_REF_EXCLDIR) obj->priv->exclDir = ref;
  else if (kind == POL_REF_EXCLFS) obj->priv->exclFs = ref;
  else return RC_INVALID_PARM;
  return 0;
}
ExclPatternEntry *polGetExcludeImpl(PolicySetObj *obj, int kind) {
  ExclPatternEntry **ref = kind == POL_REF_EXCLDIR ? obj->priv->exclDir
                           : kind == POL_REF_EXCLFS ? obj->priv->exclFs : nullptr;
  return ref ? *ref : nullptr;
}
// Keeps the addresses of the list heads and class references, not copies, so the resolve step
// writes its results into the caller's option values. Null values leave the present bindings as
// they are.
void polBindOptionsImpl(PolicySetObj *obj, OptionValues *v) {
  if (!v) return;
  obj->priv->inclExcl = &v->fileInExList;
  obj->priv->exclDir = &v->dirExList;
  obj->priv->exclFs = &v->fsExList;
  obj->priv->archMC = &v->archMC;
  obj->priv->dirMC = &v->dirMC;
  obj->priv->dirArchMC = &v->dirArchMC;
  obj->priv->machineName = v->machineName;
}

const char *techniqueName(uint8_t t) {
  switch (t) {
    case 1: return "Auto";
    case 2: return "Selective";
    case 3: return "None";
    default: return "Not supported - old server";
  }
}
const char *serialName(uint8_t s) {
  switch (s) {
    case 1: return "Static";
    case 2: return "Shared Static";
    case 3: return "Shared Dynamic";
    default: return "Dynamic";
  }
}
const char *modeName(uint8_t m) { return m == 1 ? "Modified" : "Absolute"; }
const char *txt(const char *s) { return s ? s : "<NULL>"; }

} // namespace

// Returns null with nothing left allocated when either allocation fails. The object starts stale
// because it has no set yet, and null values give an object without bindings.
PolicySetObj *new_PolicySetObj(OptionValues *values) {
  PolicySetObj *obj = static_cast<PolicySetObj *>(VDMEM_CALLOC(1, sizeof(PolicySetObj)));
  if (!obj) return nullptr;
  obj->priv = static_cast<PolPrivate *>(VDMEM_CALLOC(1, sizeof(PolPrivate)));
  if (!obj->priv) {
    VDMEM_FREE(obj);
    return nullptr;
  }
  obj->polMarkStale = polMarkStale;
  obj->polMarkFresh = polMarkFresh;
  obj->polClassByName = polClassByName;
  obj->polClassById = polClassById;
  obj->polClassNameById = polClassNameById;
  obj->polGetPolicySet = polGetPolicySet;
  obj->polSortedClassNames = polSortedClassNames;
  obj->polSetNameRef = polSetNameRefImpl;
  obj->polGetNameRef = polGetNameRefImpl;
  obj->polSetInclExclRef = polSetInclExclRefImpl;
  obj->polGetInclExcl = polGetInclExclImpl;
  obj->polSetExcludeRef = polSetExcludeRefImpl;
  obj->polGetExclude = polGetExcludeImpl;
  obj->polBindOptions = polBindOptionsImpl;
  obj->priv->stale = 1;
  polBindOptionsImpl(obj, values);
  return obj;
}

// Frees both sets through their pools, then the object. Classes and names handed out earlier point
// into those pools and end with them; the option values are not freed.
void delete_PolicySetObj(PolicySetObj *obj) {
  if (!obj) return;
  destroySet(obj->priv->mine);
  destroySet(obj->priv->other);
  VDMEM_FREE(obj->priv);
  VDMEM_FREE(obj);
}

// Loading a set does not touch this flag. The caller has to mark the object fresh after a
// successful load.
void polMarkStale(PolicySetObj *obj) { obj->priv->stale = 1; }
void polMarkFresh(PolicySetObj *obj) { obj->priv->stale = 0; }
int polIsStale(PolicySetObj *obj) { return obj->priv->stale; }

void polClearSlot(PolicySetObj *obj, const char *node) { clearSlot(obj->priv, isThisNode(obj->priv, node)); }

int polLoadPolicySet(PolicySetObj *obj, const char *node, const uint8_t *data, size_t len,
                     uint8_t codePage, SrvTextFn fromServer) {
  PolPrivate *p = obj->priv;
  const bool mine = isThisNode(p, node);
  // The old set goes before the new one is built, so a failed load leaves this slot empty. A load
  // for this node also drops the other node's set, while one for another node keeps this node's.
  PolicySetData *&slot = clearSlot(p, mine);

  const int pool = mempoolCreate(1);
  if (pool == MEMPOOL_INVALID) {
    trLogMsg(__FILE__, __LINE__, TF_POLICY, MSG_20307_OUT_OF_MEMORY_WHILE);
    return RC_NO_MEMORY;
  }
  Builder b{pool, codePage, fromServer};
  PolicySetData *set = b.alloc<PolicySetData>();
  if (!set) {
    mempoolDestroy(pool);
    return RC_NO_MEMORY;
  }
  set->pool = pool;
  set->longestName = static_cast<uint16_t>(std::strlen(kGraceName));
  // Empty data is not an error by itself, but it leaves the set without a default entry and so
  // ends in RC_NO_DEFAULT_CLASS below.
  if (data && len) buildSet(b, set, data, len);
  if (b.rc == 0) set->unknownEntry = makeEntry(b, kUnknownName, 0);
  if (b.rc == 0) set->graceEntry = makeEntry(b, kGraceName, set->graceId);
  int rc = b.rc;
  // defaultEntry exists only if some class matched the announced default name. Refusing the set
  // here lets lookups in a stored set rely on it.
  if (rc == 0 && !set->defaultEntry) rc = RC_NO_DEFAULT_CLASS;
  if (rc != 0) {
    mempoolDestroy(pool);
    return rc;
  }
  // The slot is filled only now, when nothing in the set can fail any more, and must be filled
  // before resolveOptionClasses, which looks classes up through it.
  slot = set;
  if (TR_POLICY) {
    trPrintMsg(__FILE__, __LINE__, MSG_20301_POLICY_SET_RECEIVED_FOR, node && *node ? node : (p->machineName ? p->machineName : ""));
    polDumpPolicySet(set, node);
  }
  if (!mine) return 0;
  // A nonzero code from here concerns the class names in the options. The set itself stays loaded
  // and usable for lookups.
  return resolveOptionClasses(obj);
}

// A null or empty name means the default class, as does DEFAULT. Any other name is compared
// exactly, and null is returned when it is not found, unlike polClassById.
MgmtClass *polClassByName(PolicySetObj *obj, const char *name, int which) {
  PolicySetData *set = chooseSet(obj, which);
  if (!set) return nullptr;
  if (!name || !*name || std::strcmp(name, kDefaultName) == 0) return set->defaultEntry;
  for (MgmtClass *mc = set->classList; mc; mc = mc->next)
    if (std::strcmp(mc->name, name) == 0) return mc;
  return nullptr;
}

MgmtClass *polClassById(PolicySetObj *obj, uint32_t id, int which) {
  PolicySetData *set = chooseSet(obj, which);
  if (!set) return nullptr;
  // The default id is tested before the list, so it gives the entry named DEFAULT and not the
  // listed class it was copied from. An id found nowhere gives the unknown entry, so null means
  // that no set is loaded.
  if (set->defaultEntry && id == set->defaultEntry->id) return set->defaultEntry;
  if (id == set->graceId) return set->graceEntry;
  for (MgmtClass *mc = set->classList; mc; mc = mc->next)
    if (mc->id == id) return mc;
  return set->unknownEntry;
}

const char *polClassNameById(PolicySetObj *obj, uint32_t id, int which) {
  PolicySetData *set = chooseSet(obj, which);
  if (!set) return nullptr;
  if (id == set->graceId) return kGraceName;
  MgmtClass *mc = polClassById(obj, id, which);
  return mc ? mc->name : nullptr;
}

PolicySetData *polGetPolicySet(PolicySetObj *obj, int which) { return chooseSet(obj, which); }

// The extra zeroed element ends the array with a null pointer, so without a set the result is an
// empty array, and null means out of memory. The caller owns the array, but the names belong to
// the set's pool and last only as long as the set. The order follows the current locale through
// strcoll.
char **polSortedClassNames(PolicySetObj *obj, int which) {
  PolicySetData *set = chooseSet(obj, which);
  const size_t count = set ? set->classCount : 0;
  char **names = static_cast<char **>(VDMEM_CALLOC(count + 1, sizeof(char *)));
  if (!names) return nullptr;
  size_t i = 0;
  for (MgmtClass *mc = set ? set->classList : nullptr; mc && i < count; mc = mc->next) names[i++] = mc->name;
  std::sort(names, names + i, [](const char *a, const char *b) { return std::strcoll(a, b) < 0; });
  return names;
}

void polDumpPolicySet(const PolicySetData *set, const char *node) {
  (void)node;
  if (!set) return;
  char date[DATE_TIME_TEXT_SIZE];
  dateFormatDateTime(&set->activation, date);
  trPrintMsg(__FILE__, __LINE__, MSG_20310_POLICY_SET, txt(set->firstName), txt(set->secondName), txt(set->defaultName),
             date, static_cast<int>(set->classCount), static_cast<int>(set->longestName),
             set->hasBackupCG ? "True" : "False", set->hasArchiveCG ? "True" : "False");
  for (const MgmtClass *mc = set->classList; mc; mc = mc->next) {
    trPrintMsg(__FILE__, __LINE__, MSG_20311_CLASS_ID, mc->name, static_cast<unsigned>(mc->id), txt(mc->description),
               techniqueName(mc->technique), mc->backupBeforeMigrate ? "Yes" : "No", txt(mc->migrationDestination));
    if (const CopyGroup *cg = mc->backupCG)
      trPrintMsg(__FILE__, __LINE__, MSG_20312_BACKUP_COPY_GROUP_ID, txt(cg->name), static_cast<unsigned>(cg->id),
                 static_cast<int>(cg->frequency), static_cast<int>(cg->versionsExist), static_cast<int>(cg->versionsDeleted),
                 static_cast<int>(cg->retainExtra), static_cast<int>(cg->retainOnly), serialName(cg->serialization),
                 modeName(cg->mode), txt(cg->destination));
    if (const CopyGroup *cg = mc->archiveCG)
      trPrintMsg(__FILE__, __LINE__, MSG_20313_ARCHIVE_COPY_GROUP_ID, txt(cg->name), static_cast<unsigned>(cg->id),
                 static_cast<int>(cg->frequency), static_cast<int>(cg->retainVersion), serialName(cg->serialization),
                 modeName(cg->mode), txt(cg->destination));
  }
}

// ---- Binding ----

int polMatchInclExcl(PolicySetObj *obj, const char *name, MgmtClass **mc, int opKind, int /*recordKind*/) {
  static specialChars syntax;
  static bool haveSyntax = false;
  if (!haveSyntax) {
    // The syntax table is kept across calls; a failed fetch is tried again on the next one.
    haveSyntax = mxGetSyntax(MX_SYNTAX_WINNT, &syntax) == 0;
  }
  // The name is folded for the patterns only when there are any.
  InclExclEntry *first = polGetInclExclImpl(obj, POL_REF_INCLEXCL);
  char work[1284];
  if (first) {
    std::strncpy(work, name ? name : "", sizeof work - 1);
    // strncpy writes no terminator when the name fills the buffer. Names are thus matched on their
    // first 1283 bytes.
    work[sizeof work - 1] = '\0';
    psFoldText(work, sizeof work);
  }
  for (InclExclEntry *e = first; e; e = e->nextP) {
    if (e->mode == 2 && opKind == POL_OP_ARCHIVE) continue;
    if (!mxMatch(e->pattern, work, &syntax)) continue;
    if (e->mode == 1) {
      *mc = e->mcP;
      return POL_BIND_INCLUDED;
    }
    if (e->func == 1 || (e->func == 3 && (opKind == 0 || opKind == 1)) ||
        (e->func == 4 && opKind == POL_OP_SPACEMGMT))
      return POL_BIND_EXCLUDED;
    if (e->func == 5 && opKind == POL_OP_SPACEMGMT) return POL_BIND_SPACEMGMT_EXCLUDED;
  }
  *mc = polClassByName(obj, nullptr, 0);
  return POL_BIND_DEFAULT;
}

// The return value depends on the operation: archive gives the class id or the exclusion code,
// space management the same, and the remaining operations give 0 when the file is not excluded.
// Callers must take the operation into account when reading it.
uint32_t polBindFileMgmtClass(PolicySetObj *obj, const char *name, PolBinding *rec, int opKind) {
  const int result = polMatchInclExcl(obj, name, &rec->mc, opKind, rec->kind);
  // Replaces only the bits under POL_BIND_MASK; the record's other flags survive.
  rec->flags = (rec->flags & ~POL_BIND_MASK) | static_cast<uint32_t>(result);
  const bool excluded = result == POL_BIND_EXCLUDED || result == POL_BIND_SPACEMGMT_EXCLUDED;
  if (excluded) rec->mc = polClassByName(obj, nullptr, 0);
  if (opKind == POL_OP_ARCHIVE || opKind == POL_OP_ARCHIVE2) {
    McRef *arch = polGetNameRefImpl(obj, POL_REF_ARCHMC);
    // A resolved ARCHMC overrides the INCLUDE and default classes for archive, so it must come
    // after the match and before the ids are taken.
    if (arch && arch->mcP) rec->mc = arch->mcP;
    rec->mcId = rec->mc ? rec->mc->id : 0;
    rec->cgId = rec->mc && rec->mc->archiveCG ? rec->mc->archiveCG->id : 0;
    // The record is bound, but an excluded file reports its exclusion.
    return excluded ? static_cast<uint32_t>(result) : rec->mcId;
  }
  // Here the record has its new flags and the default class, but mcId and cgId keep the values
  // they came with.
  if (excluded) return static_cast<uint32_t>(result);
  if (opKind == POL_OP_SPACEMGMT) {
    rec->mcId = rec->mc ? rec->mc->id : 0;
    if (!rec->mc) rec->cgId = 0;
    return rec->mcId;
  }
  rec->mcId = rec->mc ? rec->mc->id : 0;
  rec->cgId = rec->mc && rec->mc->backupCG ? rec->mc->backupCG->id : 0;
  return 0;
}

namespace {
// Directories skip the include and exclude patterns: their class comes from the DIRMC reference,
// or from the archive directory reference for both archive operations. Without a resolved class
// the ids and binding bits are cleared, so no earlier binding remains. A class lacking the
// matching copy group still binds, with cgId 0.
void bindDir(PolicySetObj *obj, PolBinding *rec, int opKind) {
  const bool archive = opKind == POL_OP_ARCHIVE || opKind == POL_OP_ARCHIVE2;
  McRef *ref = polGetNameRefImpl(obj, archive ? POL_REF_DIRARCHMC : POL_REF_DIRMC);
  MgmtClass *mc = ref ? ref->mcP : nullptr;
  if (!mc) {
    rec->mc = nullptr;
    rec->mcId = rec->cgId = 0;
    rec->flags &= ~POL_BIND_MASK;
    return;
  }
  const CopyGroup *cg = archive ? mc->archiveCG : mc->backupCG;
  rec->mc = mc;
  rec->mcId = mc->id;
  rec->cgId = cg ? cg->id : 0;
  rec->flags = (rec->flags & ~POL_BIND_MASK) | POL_BIND_DEFAULT;
}
} // namespace

void polBindDirMgmtClass(PolicySetObj *obj, PolBinding *rec, int opKind) { bindDir(obj, rec, opKind); }
void polBindScanDirMgmtClass(PolicySetObj *obj, void *, PolBinding *rec, int opKind) { bindDir(obj, rec, opKind); }

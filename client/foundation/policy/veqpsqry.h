// The policy set of the node: management classes with their backup and
// archive copy groups, built from the server's response (the session layer
// fetches it once per session, or again when marked stale), kept in a
// memory pool per fetched set, resolved against the class names the options
// give, and the binding of files and directories to classes through the
// include/exclude list.
#pragma once

#include "procopts.h"
#include "vddate.h"
#include "veqopqry.h"

#include <cstddef>
#include <cstdint>

// A copy group. Backup groups use the five values 4030-4070, archive
// groups 4030 and 4080.
// Copy-group modes: modified sends only changed objects, absolute every
// object once the frequency has elapsed.
constexpr uint8_t CG_MODE_MODIFIED = 1;
constexpr uint8_t CG_MODE_ABSOLUTE = 2;
// Copy-group serialization: what a backup does with an object that changes
// while it is read.
constexpr uint8_t CG_SERIAL_STATIC = 1;
constexpr uint8_t CG_SERIAL_SHARED_STATIC = 2;
constexpr uint8_t CG_SERIAL_SHARED_DYNAMIC = 3;
constexpr uint8_t CG_SERIAL_DYNAMIC = 4;

struct CopyGroup {
  char *name;          // 4010
  uint32_t id;         // 4020
  uint16_t frequency;       // 4030: copy frequency (days)
  uint16_t versionsExist;   // 4040: versions kept while the data exists
  uint16_t versionsDeleted; // 4050: versions kept after the data is deleted
  uint16_t retainExtra;     // 4060: days an extra version is retained
  uint16_t retainOnly;      // 4070: days the only version is retained
  uint16_t retainVersion;   // 4080: days an archive copy is retained
  uint8_t serialization; // 4090: 1 Static, 2 Shared Static, 3 Shared Dynamic, else Dynamic
  uint8_t mode;          // 4100: CG_MODE_MODIFIED or CG_MODE_ABSOLUTE
  char *destination;     // 4110
  CopyGroup *next;
};

struct MgmtClass {
  CopyGroup *backupCG;
  CopyGroup *archiveCG;
  uint32_t id;          // 3020
  char *name;           // 3010
  char *description;    // 3030
  uint8_t technique;    // 3040
  uint16_t migrateAfterDays;     // 3050: auto-migrate on non-use (days)
  int32_t backupBeforeMigrate;   // 3060: backup required before migration; 1 when the item's byte is 1
  char *migrationDestination;    // 3070: destination for migrated files; NULL when absent
  MgmtClass *next;
};

struct PolicySetData {
  char *firstName;      // 2010
  char *secondName;     // 2020
  char *defaultName;    // 2040
  uint32_t defaultId;   // 2050
  uint32_t graceId;     // 2060
  uint16_t graceBackupRetain, graceArchiveRetain;  // 2070, 2080: grace-period retention (days)
  ServerDate activation; // 2030
  uint16_t classCount;
  uint16_t longestName;  // at least 14, the length of "<Grace Period>"
  int32_t hasBackupCG;
  int32_t hasArchiveCG;
  MgmtClass *classList;  // reverse order of arrival
  MgmtClass *defaultEntry;
  MgmtClass *unknownEntry;
  MgmtClass *graceEntry;
  int32_t pool;
};

// Reference kinds into the option values.
constexpr int POL_REF_INCLEXCL = 1, POL_REF_EXCLDIR = 2, POL_REF_EXCLFS = 3, POL_REF_ARCHMC = 6,
              POL_REF_DIRMC = 7, POL_REF_DIRARCHMC = 8;

struct sessObj;
struct PolPrivate;

struct PolicySetObj {
  // The fetch talks to the server: the session layer, which has it, fills
  // this slot when it creates the object; NULL in an object made without.
  int (*polQueryPolicySet)(PolicySetObj *, sessObj *session, const char *node);
  void (*polMarkStale)(PolicySetObj *);
  void (*polMarkFresh)(PolicySetObj *);
  MgmtClass *(*polClassByName)(PolicySetObj *, const char *name, int which);
  MgmtClass *(*polClassById)(PolicySetObj *, uint32_t id, int which);
  const char *(*polClassNameById)(PolicySetObj *, uint32_t id, int which);
  PolicySetData *(*polGetPolicySet)(PolicySetObj *, int which);
  char **(*polSortedClassNames)(PolicySetObj *, int which);
  int (*polSetNameRef)(PolicySetObj *, int kind, McRef *ref);
  McRef *(*polGetNameRef)(PolicySetObj *, int kind);
  int (*polSetInclExclRef)(PolicySetObj *, int kind, InclExclEntry **ref);
  InclExclEntry *(*polGetInclExcl)(PolicySetObj *, int kind);
  int (*polSetExcludeRef)(PolicySetObj *, int kind, ExclPatternEntry **ref);
  ExclPatternEntry *(*polGetExclude)(PolicySetObj *, int kind);
  void (*polBindOptions)(PolicySetObj *, OptionValues *values);
  PolPrivate *priv;
};

// A new object (stale, no set yet) bound to the option values (not owned;
// they must outlive it), the caller's to delete; null without memory.
[[nodiscard]] PolicySetObj *new_PolicySetObj(OptionValues *values);
// Frees both sets and the object; null does nothing.
void delete_PolicySetObj(PolicySetObj *obj);

// Whether the set must be asked for again before it is used.
void polMarkStale(PolicySetObj *obj);
void polMarkFresh(PolicySetObj *obj);
[[nodiscard]] int polIsStale(PolicySetObj *obj);
// Destroys the set in the slot a query for node goes into (this node's slot
// also drops another node's set), so that a failed query leaves it empty.
void polClearSlot(PolicySetObj *obj, const char *node);
// Lookups in this node's set (which 0) or another node's (which non-zero,
// this node's when there is none); everything returned is owned by the set
// and lives until it is replaced. ByName: the default class for a null,
// empty or default name; null for an unknown name or no set. ById: the
// grace class for its id and the "unknown" entry for an unknown id; null
// without a set.
[[nodiscard]] MgmtClass *polClassByName(PolicySetObj *obj, const char *name, int which);
[[nodiscard]] MgmtClass *polClassById(PolicySetObj *obj, uint32_t id, int which);
[[nodiscard]] const char *polClassNameById(PolicySetObj *obj, uint32_t id, int which);
[[nodiscard]] PolicySetData *polGetPolicySet(PolicySetObj *obj, int which);
// The class names sorted, in a null-ended array the caller frees with
// VDMEM_FREE (the names stay the set's); null without memory.
[[nodiscard]] char **polSortedClassNames(PolicySetObj *obj, int which);
// Writes the set to the trace.
void polDumpPolicySet(const PolicySetData *set, const char *node);

// Builds a set from the items of a policy-set response (data, len) whose
// texts are in the code page codePage (converted with fromServer), into the
// slot for node, and resolves the option class names as a query does. The
// query calls it with the data it received; 136 for an item whose length is
// below its header or runs past the data.
[[nodiscard]] int polLoadPolicySet(PolicySetObj *obj, const char *node, const uint8_t *data, size_t len,
                     uint8_t codePage, SrvTextFn fromServer);

// ---- Management-class binding ----
// Operation kinds: 3 and 4 archive (3 also ignores EXCLUDE statements), 0
// and 1 are subject to backup-only excludes, 7 space management.
constexpr int POL_OP_ARCHIVE = 3, POL_OP_ARCHIVE2 = 4, POL_OP_SPACEMGMT = 7;
// Binding results (the low 3 bits of the record's flag word).
constexpr uint32_t POL_BIND_EXCLUDED = 0, POL_BIND_INCLUDED = 1, POL_BIND_DEFAULT = 2,
                   POL_BIND_SPACEMGMT_EXCLUDED = 4;
constexpr uint32_t POL_BIND_MASK = 7;

// The binding fields of a caller's record (a scan entry or a directory's
// attribute record).
struct PolBinding {
  MgmtClass *mc;
  uint32_t mcId;
  uint32_t cgId;
  uint32_t flags;    // low 3 bits: the binding result
  uint8_t kind;      // the record kind
};

// The first include/exclude statement of the list that matches
// the upper-cased name decides: POL_BIND_INCLUDED with its class in *mc,
// POL_BIND_EXCLUDED or POL_BIND_SPACEMGMT_EXCLUDED as the operation kind
// takes it (*mc untouched); none: POL_BIND_DEFAULT with the default class.
[[nodiscard]] int polMatchInclExcl(PolicySetObj *obj, const char *name, MgmtClass **mc, int opKind, int recordKind);
// Binds a file's record: the result in its flags, the class and copy group
// (an excluded file: the default class; archive: ARCHMC when set). Returns
// the result for an excluded file, else 0 for a backup and the class id for
// an archive or space management; callers read the flags.
[[nodiscard]] uint32_t polBindFileMgmtClass(PolicySetObj *obj, const char *name, PolBinding *rec, int opKind);
// Binds a directory to DIRMC (archive: its archive class), default result;
// without one the record is cleared (no class, result 0).
void polBindDirMgmtClass(PolicySetObj *obj, PolBinding *rec, int opKind);
void polBindScanDirMgmtClass(PolicySetObj *obj, void *unused, PolBinding *rec, int opKind);

// The local file-space table: the file systems of this computer that a
// command works on (all that the enumerator finds, or single ones added for
// the operands a user names), with the facts of their information records,
// the names under which they are known locally and on the server, a mark
// word for the caller and a duplicate flag for two file systems that would
// register under one name. Entries live in the table's pool.
#pragma once

#include "numutils.h"
#include "vdrc.h"

#include <cstddef>
#include <cstdint>

struct FileSpec;
struct FsStatInfo;
struct optionObject;
struct LnkList;
struct LnkNode;

// Filter flags of ctcNext (and kind flags of ctcLoad, with the same bits).
constexpr int CTC_FIXED = 1;
constexpr int CTC_REMOTE = 2;
constexpr int CTC_REMOVABLE = 4;
constexpr int CTC_ALL = 255;

struct ctClientEntry {
  LnkNode *node;
  uint32_t id;
  char *fsName;         // the name registered on the server
  char *fsType;
  char delimiter;
  uint16_t codePage;
  char driveLetter;
  Num64 capacity;
  Num64 occupancy;
  double guiCapacity;
  uint32_t clusterSize;
  uint32_t percentUsed;
  int32_t remote;
  int32_t removable;
  int32_t valid;
  int32_t hasLabel;
  int32_t duplicate;    // another entry has the same fsName under another local name
  int32_t alias;
  int32_t reserved[4];
  uint32_t mark;
  char *localName;      // the enumerator's name: "C:" or the share path
};

struct ctcPrivate {
  LnkList *list;
  int pool;             // -1 when none
  uint32_t nextId;
};

struct ctClientObject {
  int (*ctcLoad)(ctClientObject *t, int kindFlags);
  int (*ctcClear)(ctClientObject *t);
  int (*ctcFindOrAdd)(ctClientObject *t, FileSpec *spec, uint32_t *id);
  uint32_t (*ctcCount)(ctClientObject *t);
  ctClientEntry *(*ctcNext)(ctClientObject *t, ctClientEntry *e, int filter);
  ctClientEntry *(*ctcFind)(ctClientObject *t, ctClientEntry *e, const char *fsName, const char *localName);
  ctClientEntry *(*ctcGetEntry)(ctClientObject *t, uint32_t id);
  const char *(*ctcGetName)(ctClientObject *t, ctClientEntry *e);
  const char *(*ctcGetLocalName)(ctClientObject *t, ctClientEntry *e);
  const char *(*ctcGetFsType)(ctClientObject *t, ctClientEntry *e);
  char *(*ctcGetDrive)(ctClientObject *t, ctClientEntry *e, char *buf3);
  uint32_t (*ctcGetMark)(ctClientObject *t, ctClientEntry *e);
  void (*ctcSetMark)(ctClientObject *t, ctClientEntry *e, uint32_t value);
  ctcPrivate *privData;
};

// An empty table with its own pool (tracked allocations), or null without
// memory (nothing kept); the free releases it all, null allowed.
[[nodiscard]] ctClientObject *ctNewClientTable();
void ctFreeClientTable(ctClientObject *t);
// The name a file system registers under on the server, by the rules of
// the information record (its own name, or the text of message 11308,
// 11309 or 11310); out holds size bytes.
void ctcFileSpaceName(const FsStatInfo *info, char *out, size_t size);

// The walker behind DOMAIN ALL-LOCAL (optSetLocalFsWalker): a table of the
// local fixed file systems is loaded and add(obj, name) is called with the
// file-space name of each, then the table is freed. 0, or 1 when the table
// cannot be made or loaded or an entry cannot be added.
[[nodiscard]] int ctAddLocalFileSystems(optionObject *obj, int (*add)(optionObject *obj, const char *name));

// The server file-space table: the client's picture of the file spaces the
// server holds for one node (names, ids, types, delimiters, the dates of
// the last full incremental backup), loaded with a file-space listing and
// kept in step when the client registers a file space. Entries live in the
// table's memory pool and go with it.
#pragma once

#include "session.h"
#include "vddate.h"

#include <cstddef>
#include <cstdint>

struct FileSpec;
struct LnkList;
struct LnkNode;

// Names longer than this are cut when stored.
constexpr size_t CT_NAME_MAX = 1025;

struct corrEntry {
  LnkNode *node;          // the entry's node in the list
  int32_t fsID;
  char *name;
  char *displayName;      // a UNC name itself, else the drive ("C:")
  char *fsType;
  char delimiter;
  uint16_t codePage;
  ServerDate backupStart;
  ServerDate backupEnd;
  uint8_t attr[8];        // the first 8 bytes of the file-space attribute data
  uint32_t reserved;
};

struct ctPrivate {
  LnkList *list;
  int pool;               // -1 when none
  sessObj *session;
  char *node;             // tracked copy of the node name
};

struct ctObject {
  int (*ctLoad)(ctObject *t);
  int (*ctClear)(ctObject *t);
  int (*ctFindOrRegister)(ctObject *t, const char *name, int drive, int32_t *fsID, FileSpec *spec);
  uint32_t (*ctCount)(ctObject *t);
  corrEntry *(*ctNext)(ctObject *t, corrEntry *e);
  corrEntry *(*ctFind)(ctObject *t, int32_t fsID, const char *name);
  int32_t (*ctGetFsID)(ctObject *t, corrEntry *e);
  const char *(*ctGetName)(ctObject *t, corrEntry *e);
  const char *(*ctGetDisplayName)(ctObject *t, corrEntry *e);
  const char *(*ctGetFsType)(ctObject *t, corrEntry *e);
  char *(*ctGetDrive)(ctObject *t, corrEntry *e, char *buf3);
  int (*ctGetBackupStartDate)(ServerDate *out, ctObject *t, corrEntry *e);
  int (*ctGetBackupEndDate)(ServerDate *out, ctObject *t, corrEntry *e);
  corrEntry **(*ctSortedArray)(ctObject *t);
  ctPrivate *privData;
};

// An empty table for the node's file spaces (a copy of node; the session
// is borrowed), or null without memory (nothing kept); the free releases
// it all, null allowed.
[[nodiscard]] ctObject *ctNewServerTable(sessObj *session, const char *node);
void ctFreeServerTable(ctObject *t);
// Sets the session and a copy of node: the table's copy, or null without
// memory (the table then keeps its old node, the new session).
[[nodiscard]] const char *ctSetServerNode(ctObject *t, sessObj *session, const char *node);

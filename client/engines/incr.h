// The backup driver: incremental backup (the local disk merged with the
// server's active inventory), incremental by date, selective backup and
// archive, one request per operand, everything reported through the backup
// status callback and sent through the driver's transaction list.
#pragma once

#include "corrtabc.h"
#include "dirtree.h"
#include "txnlist.h"

#include <cstddef>
#include <cstdint>

struct IncrRequest {
  FileSpec *spec;
  int32_t kind;          // INCR_KIND_*
  int32_t allObjects;    // the operand selects everything in its directory
  int32_t wildcard;      // the operand's name holds '*' or '?'
  int32_t subdirs;
  int32_t volInfo;       // handle the root directory's own object
  int32_t dirsOnly;
  int32_t filesOnly;
  int32_t sendParents;
  const char *description;
  int32_t deleteFiles;
  int32_t selected;      // written: something was queued (selective, archive)
  int32_t wholeFs;
  int32_t noHl;
  uint8_t fillMode;      // INCR_FILL_*
};

constexpr int32_t INCR_KIND_INCR = 0, INCR_KIND_BYDATE = 1, INCR_KIND_SELECTIVE = 2, INCR_KIND_ARCHIVE = 3;
constexpr uint8_t INCR_FILL_WHOLE = 1, INCR_FILL_BYDIR = 2;

struct IncrDriver {
  sessObj *session;
  BackupStatusFn callback;
  void *userData;
  TxnList *list;
  uint16_t inspected;
  DirTree *tree;
  // The server's files of the folder being merged, held beside the tree
  // (which holds the folders) until the next folder is listed.
  size_t heldFiles;
  char *pattern;
};

// A driver over the session with its own transaction list, owned by the
// caller (incrFreeDriver); the session and the callback stay the caller's.
// nullptr when memory runs out.
[[nodiscard]] IncrDriver *incrNewDriver(sessObj *s, BackupStatusFn callback, void *userData);
// Frees the driver and its list; nullptr does nothing.
void incrFreeDriver(IncrDriver *d);
// A request with the defaults for one operand; spec stays the caller's.
void incrInitRequest(IncrRequest *r, FileSpec *spec, int32_t kind);

// One operand from start to end, every object reported through the
// callback: 0 with everything committed; else the code that ended the run,
// what was queued and not sent reported failed (unless the user stopped it)
// and the list given up. incrBackupByDate with a null date takes every
// object as changed.
[[nodiscard]] int incrBackup(IncrDriver *d, IncrRequest *r);
[[nodiscard]] int incrBackupByDate(IncrDriver *d, IncrRequest *r, const ServerDate *date);
// Selective backup or archive of the operand (an archive description with
// a wildcard is refused at once); r->selected tells whether anything was
// queued. Results as incrBackup.
[[nodiscard]] int incrSelective(IncrDriver *d, IncrRequest *r);

// The system-drive step before a full incremental of the system drive:
// messages 83 around the staging of the registry. 0, or the front end's
// reply when it is not 140.
[[nodiscard]] int incrSystemDriveStep(IncrRequest *r, const ctClientEntry *local, IncrDriver *d);
// Stages the registry for the walk: 0, or 265 when it was not saved. The
// staging itself is supplied by the system-objects layer through
// incrSetRegistryStager; without one nothing is saved (265).
[[nodiscard]] int psPrepareSystemDriveForBackup();
// The system-objects layer's staging of the registry (nullptr: none).
typedef int (*RegistryStagerFn)();
// Sets the staging psPrepareSystemDriveForBackup calls in place of its own
// (tests, the system-objects layer); its non-zero result gives
// RC_REGISTRY_NOT_SAVED.
void incrSetRegistryStager(RegistryStagerFn fn);

// For the front ends after message 65 of an archive-and-delete entry: deletes
// the archived file unless its sent copy may be fuzzy (it changed while it
// was read) or its attributes no longer equal those sent. 0 deleted; 153
// kept because it changed; or the code of the attribute read or deletion.
[[nodiscard]] int incrDeleteArchivedFile(const TxnEntry *e);

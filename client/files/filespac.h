// File-space registration: asks the server for a file space by name, adds it
// when missing, updates its figures when present, first renames a file
// space an older client registered under the drive's volume label, and
// tells the server when a full incremental backup starts and completes.
// Also keeps the options' drive-label list in step with the drives present
// and refuses two drives with one label (600).
#pragma once

#include "cufs.h"
#include "psfsinfo.h"
#include "session.h"
#include "vddate.h"
#include "vdrc.h"

#include <cstddef>
#include <cstdint>

struct FileSpec;

struct FsRegRecord {
  const char *fsName;         // in
  int drive;                  // in: 1 = A: ... 26 = Z:, 0 for none
  int32_t fsID;               // out
  char fsType[CU_FSTYPE_SIZE]; // out
  uint8_t attr[FS_ATTR_SIZE]; // out
  ServerDate backupStart;     // out
  ServerDate backupEnd;       // out
  char delimiter;             // in/out
  uint16_t codePage;          // out
  int newlyAdded;             // out: 1 when this call added the file space
};

// Kinds of fsUpdateBackupDate.
constexpr int FS_BACKUP_START = 8;
constexpr int FS_BACKUP_END = 16;

// Labels of the drive-label list are cut to this length.
constexpr size_t FS_LABEL_MAX = 511;

[[nodiscard]] int fsRegister(sessObj *s, FsRegRecord *reg, FileSpec *spec);
[[nodiscard]] int fsMigrateName(sessObj *s, FileSpec *spec, const FsStatInfo *info);
// date: nullptr when the recorded date is not wanted.
[[nodiscard]] int fsUpdateBackupDate(sessObj *s, int32_t fsID, const char *fsName, int kind, ServerDate *date);
// buffer holds FS_NAME_SIZE bytes.
[[nodiscard]] int fsGetFsName(const char *path, char *buffer);

[[nodiscard]] int fsAddDriveLabel(char drive, const char *label);
[[nodiscard]] int fsRefreshDriveLabels();
[[nodiscard]] int fsSetDriveLabel(char drive, const char *label);
[[nodiscard]] int fsRemoveDriveLabel(char drive);

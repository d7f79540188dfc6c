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

// Looks the file space up on the server and adds it when it is not there
// (newlyAdded then 1), filling the record's outputs; a fixed drive's file
// space registered under its volume label is renamed first. 0, or the code
// of the local look-up or of the verb that failed.
[[nodiscard]] int fsRegister(sessObj *s, FsRegRecord *reg, FileSpec *spec);
// Renames a file space the server knows by the drive's volume label to the
// drive's name when it is the same drive and the new name is free: 0 (also
// when there is nothing to rename), or the verb's code.
[[nodiscard]] int fsMigrateName(sessObj *s, FileSpec *spec, const FsStatInfo *info);
// date: nullptr when the recorded date is not wanted.
[[nodiscard]] int fsUpdateBackupDate(sessObj *s, int32_t fsID, const char *fsName, int kind, ServerDate *date);
// buffer holds FS_NAME_SIZE bytes.
[[nodiscard]] int fsGetFsName(const char *path, char *buffer);

// The drive-label list of the current options object (labels copied, cut
// to FS_LABEL_MAX). Add records the drive's label and reads the list anew:
// 0, 600 when two drives have the label, or 102. Refresh reads every
// drive's label anew, dropping drives that are gone: 0 or 102. Set replaces
// or adds the drive's label: 0 or 102. Remove: always 0.
[[nodiscard]] int fsAddDriveLabel(char drive, const char *label);
[[nodiscard]] int fsRefreshDriveLabels();
[[nodiscard]] int fsSetDriveLabel(char drive, const char *label);
[[nodiscard]] int fsRemoveDriveLabel(char drive);

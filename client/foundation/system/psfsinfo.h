// File-system information: what a local file system is (label, serial,
// type, remote or removable, capacity and occupancy) and the name under
// which it is a file space on the server; the enumerator of local file
// systems (drive letters A to Z, then this computer's shares); the network
// name of a mapped drive.
#pragma once

#include "numutils.h"

#include <cstddef>
#include <cstdint>

struct FileSpec;

// Type codes of a file system.
constexpr int16_t FS_TYPE_FAT_SHORT = 20;
constexpr int16_t FS_TYPE_FAT_LONG = 28;
constexpr int16_t FS_TYPE_HPFS = 21;
constexpr int16_t FS_TYPE_CDFS = 5;
constexpr int16_t FS_TYPE_NTFS = 27;
constexpr int16_t FS_TYPE_OTHER = -2;

// Enumerator kind flags.
constexpr int FS_ENUM_FIXED = 1;
constexpr int FS_ENUM_REMOTE = 2;   // remote drives and shared directories
constexpr int FS_ENUM_REMOVABLE = 4;

// GetUniversalName scopes.
constexpr int PS_UNC_CONNECTED = 1;
constexpr int PS_UNC_REMEMBERED = 3;
constexpr size_t PS_UNC_NAME_SIZE = 1025;

constexpr size_t FS_NAME_SIZE = 1025;
constexpr size_t FS_TYPENAME_SIZE = 57;

struct FsStatInfo {
  char delimiter;             // always a backslash
  uint16_t codePage;          // the process's ANSI code page
  Num64 fsCapacity;           // total bytes
  Num64 fsOccupancy;          // used bytes
  double fsGUICapacity;       // capacity / 1024 + 0.5, or 0
  uint32_t clusterSize;
  uint32_t fsPercntUsed;
  char driveLetter;           // 0 for a UNC file space
  int32_t hasLabel;
  int32_t valid;              // 1 when filled completely
  int32_t alias;              // the drive is a DOS-device alias
  int32_t remote;
  int32_t removable;          // removable media and CD-ROM
  char volumeLabel[FS_NAME_SIZE];
  char fsName[FS_NAME_SIZE];  // the name to register on the server
  char fsTypeName[FS_TYPENAME_SIZE];
  int32_t isNTFS;
  uint32_t fsFlags;
  uint32_t maxNameLength;
  int16_t fsType;
  char trueDrive[4];          // for an alias: the drive root it stands for
  uint32_t serialNumber;
  uint32_t sectorsPerCluster;
  uint32_t bytesPerSector;
  uint32_t freeClusters;
  uint32_t totalClusters;
  int32_t systemDrive;
};

struct FsEnumPriv;
struct FsEnumObj {
  int (*psFsEnumNext)(FsEnumObj *obj, FsStatInfo *info, FileSpec *spec);
  FsEnumPriv *priv;
};

// 0, 170 (filled; the drive is an alias), 131 (drive type not usable),
// 133 (no such drive), 162 (not available, excluded, or no network name) or
// 102 (no memory for the file-space name).
[[nodiscard]] int fioStatFS(FileSpec *spec, FsStatInfo *info);

// An enumerator of the file systems of the kinds asked for, the caller's
// to free with psFreeFsEnum (null allowed); null without memory.
[[nodiscard]] FsEnumObj *psNewFsEnum(int kindFlags);
// 0 with both records filled for the next file system; 121 when none is
// left; for a shared directory, the result of stating it.
[[nodiscard]] int psFsEnumNext(FsEnumObj *obj, FsStatInfo *info, FileSpec *spec);
void psFreeFsEnum(FsEnumObj *obj);

// 1 with the network name ("\\server\share", lower case) of the drive whose
// letter starts driveName, else 0. The output holds outSize bytes.
[[nodiscard]] int GetUniversalName(char *out, const char *driveName, int scope,
                     size_t outSize = PS_UNC_NAME_SIZE);

// True for the end of a string or a backslash.
[[nodiscard]] int psIsDirDelimOrEnd(char c);

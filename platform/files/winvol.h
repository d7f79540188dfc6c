// Drives and volumes as Win32 shows them: the logical drive strings, drive
// types, volume information, free space, DOS-device names and the process
// error mode (the attributes of a path are in winfile.h). Every fact comes
// from the drive table (drivetable.h) and, for sizes, from statvfs of the
// drive's host folder.
// Nothing here writes to a volume.
#pragma once

#include "winfile.h"
#include "wintypes.h"

constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_REMOVABLE = 2;
constexpr UINT DRIVE_FIXED = 3;
constexpr UINT DRIVE_REMOTE = 4;
constexpr UINT DRIVE_CDROM = 5;
constexpr UINT DRIVE_RAMDISK = 6;

constexpr UINT SEM_FAILCRITICALERRORS = 0x0001;
constexpr UINT SEM_NOGPFAULTERRORBOX = 0x0002;
constexpr UINT SEM_NOOPENFILEERRORBOX = 0x8000;

// File-system flags a volume reports.
constexpr DWORD FS_CASE_SENSITIVE = 0x00000001;
constexpr DWORD FS_CASE_IS_PRESERVED = 0x00000002;
constexpr DWORD FS_UNICODE_STORED_ON_DISK = 0x00000004;
constexpr DWORD FS_PERSISTENT_ACLS = 0x00000008;
constexpr DWORD FS_FILE_COMPRESSION = 0x00000010;

// "A:\<nul>C:\<nul><nul>" for the drives of the table. Returns the length
// written without the final terminator, or the size needed (with it) when
// the buffer is too small.
DWORD GetLogicalDriveStringsA(DWORD size, LPSTR buffer);
// Bit 0 for A: ... bit 25 for Z:.
DWORD GetLogicalDrives();

// Type of the drive whose root is given ("X:\" or "X:"; NULL for the drive
// of the current directory; "\\server\share\" for a network name).
// DRIVE_NO_ROOT_DIR for a drive or name that does not exist.
UINT GetDriveTypeA(LPCSTR root);

// Label, serial, maximum component length, flags and file-system name of
// the volume at a root ("X:\" or "\\server\share\"). A path below a root
// fails with ERROR_DIR_NOT_ROOT (144); a removable or CD-ROM drive without
// a medium fails with ERROR_NOT_READY (21), without asking the user.
BOOL GetVolumeInformationA(LPCSTR root, LPSTR label, DWORD labelSize, LPDWORD serial,
                           LPDWORD maxComponentLength, LPDWORD flags, LPSTR fsName,
                           DWORD fsNameSize);

// The four counts of a volume. Bytes per sector is 512; the cluster is made
// large enough that the total cluster count fits 32 bits.
BOOL GetDiskFreeSpaceA(LPCSTR root, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                       LPDWORD freeClusters, LPDWORD totalClusters);

// The device a drive name ("X:") stands for, as a list of texts ended by an
// empty one. An alias drive gives "\DosDevices\" followed by the path it
// stands for. Returns the characters stored (both terminators counted), 0
// on failure (ERROR_FILE_NOT_FOUND for an unknown name,
// ERROR_INSUFFICIENT_BUFFER for a buffer too small).
DWORD QueryDosDeviceA(LPCSTR deviceName, LPSTR target, DWORD size);

// The process error mode; returns the previous one. The platform never asks
// the user about a critical error, so the mode is only kept and reported.
UINT SetErrorMode(UINT mode);

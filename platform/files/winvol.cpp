// Drives and volumes over the drive table: drive strings and types, volume
// information, free space from statvfs, DOS-device names and the error mode.
// Owns only the process error mode.

#include "winvol.h"

#include "drivetable.h"
#include "platsettings.h"
#include "winbase.h"
#include "windir.h"
#include "winerr.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Atomic so that SetErrorMode can swap it from several threads without a lock; it starts at 0.
std::atomic<UINT> g_errorMode{0};

bool isSep(char c) { return c == '\\' || c == '/'; }

// A root as the volume calls take it: a drive letter, or a network name.
struct RootName {
  // True with a null drive means the name is well formed but no drive stands behind it. Callers
  // test valid first to tell a bad name from an unknown drive.
  bool valid = false;  // a drive or network name could be read
  bool isRoot = false; // nothing follows the root but one delimiter
  bool network = false; // a network name, not a drive letter
  const PlatDrive *drive = nullptr;
};

// Null text means the current directory's drive. A result with valid false covers both unreadable
// text and a failed directory query.
RootName parseRoot(LPCSTR text) {
  RootName r;
  std::string p;
  if (text) {
    p = text;
  } else {
    char cwd[1026];
    DWORD n = GetCurrentDirectoryA(sizeof cwd, cwd);
    // GetCurrentDirectoryA returns 0 on failure and the size it needs when the buffer is too
    // small, so both cases end here.
    if (n == 0 || n >= sizeof cwd) return r;
    // Keeps only the root, so "C:\work\x" becomes "C:\" and passes the isRoot test below.
    p = std::string(cwd, 3);
  }
  if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') {
    r.valid = true;
    // "C:" and "C:\" are roots; "C:\dir" and "C:dir" are not.
    r.isRoot = p.size() == 2 || (p.size() == 3 && isSep(p[2]));
    r.drive = platFindDrive(p[0]);
    return r;
  }
  std::string server, share, rest;
  if (platSplitNetName(p, &server, &share, &rest)) {
    r.valid = true;
    r.network = true;
    r.isRoot = rest.size() <= 1;
    r.drive = platDriveForNetName(server, share);
  }
  return r;
}

// Only removable, CD-ROM and remote drives depend on the table's medium flag; other types count as
// always present.
bool hasMedium(const PlatDrive &d) {
  unsigned t = platDriveType(d);
  return d.medium || (t != DRIVE_REMOVABLE && t != DRIVE_CDROM && t != DRIVE_REMOTE);
}

// A null buffer means the caller does not want this text, which is a success. The size must cover
// the terminator: "NTFS" needs 5.
BOOL copyText(const std::string &text, LPSTR buffer, DWORD size) {
  if (!buffer) return TRUE;
  if (size < text.size() + 1) return platFail(ERROR_BAD_LENGTH);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return TRUE;
}

DWORD volumeFlags(const std::string &fsType) {
  if (strcasecmp(fsType.c_str(), "NTFS") == 0)
    return FS_CASE_IS_PRESERVED | FS_UNICODE_STORED_ON_DISK | FS_PERSISTENT_ACLS |
           FS_FILE_COMPRESSION;
  if (strcasecmp(fsType.c_str(), "CDFS") == 0) return FS_CASE_IS_PRESERVED;
  return FS_CASE_IS_PRESERVED | FS_UNICODE_STORED_ON_DISK;
}

} // namespace

// Each drive takes four bytes. With two drives the list is 8 bytes and need is 9: a short or null
// buffer returns 9, a filled one returns 8.
DWORD GetLogicalDriveStringsA(DWORD size, LPSTR buffer) {
  std::string all;
  for (const auto &d : platDrives()) {
    all += d.letter;
    all += ":\\";
    // Added as a single char, because appending a string literal would stop at its nul.
    all += '\0';
  }
  DWORD need = static_cast<DWORD>(all.size() + 1);
  if (!buffer || size < need) return need;
  std::memcpy(buffer, all.data(), all.size());
  buffer[all.size()] = '\0';
  return need - 1;
}

DWORD GetLogicalDrives() {
  DWORD mask = 0;
  // Relies on upper-case letters in the table: C gives 1 << 2, which is 4.
  for (const auto &d : platDrives()) mask |= 1u << (d.letter - 'A');
  return mask;
}

UINT GetDriveTypeA(LPCSTR root) {
  RootName r = parseRoot(root);
  if (!r.valid || !r.isRoot || !r.drive) return DRIVE_NO_ROOT_DIR;
  // A network name is a remote drive whatever disk lies behind it.
  if (r.network) return DRIVE_REMOTE;
  return platDriveType(*r.drive);
}

BOOL GetVolumeInformationA(LPCSTR root, LPSTR label, DWORD labelSize, LPDWORD serial,
                           LPDWORD maxComponentLength, LPDWORD flags, LPSTR fsName,
                           DWORD fsNameSize) {
  RootName r = parseRoot(root);
  if (!r.valid) return platFail(ERROR_INVALID_NAME);
  // Tested before isRoot, so a path below an unknown drive reports the missing drive, not
  // ERROR_DIR_NOT_ROOT.
  if (!r.drive) return platFail(r.network ? ERROR_BAD_NETPATH : ERROR_PATH_NOT_FOUND);
  if (!r.isRoot) return platFail(ERROR_DIR_NOT_ROOT);
  const PlatDrive &d = *r.drive;
  if (!hasMedium(d)) return platFail(ERROR_NOT_READY);
  struct stat st;
  // A host folder that cannot be reached is reported like a drive without a medium.
  if (stat(d.root.c_str(), &st) != 0) return platFail(ERROR_NOT_READY);
  // The texts go first: a buffer too short fails the call before any number is stored, though the
  // label may already be written when fsName fails.
  if (!copyText(d.label, label, labelSize)) return FALSE;
  if (!copyText(d.fsType, fsName, fsNameSize)) return FALSE;
  if (serial) *serial = d.serial;
  if (maxComponentLength) *maxComponentLength = d.maxName;
  if (flags) *flags = volumeFlags(d.fsType);
  return TRUE;
}

BOOL GetDiskFreeSpaceA(LPCSTR root, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                       LPDWORD freeClusters, LPDWORD totalClusters) {
  // Unlike GetVolumeInformationA, isRoot is not tested, so a path below a root gives the figures
  // of its volume.
  RootName r = parseRoot(root);
  if (!r.valid) return platFail(ERROR_INVALID_NAME);
  if (!r.drive) return platFail(r.network ? ERROR_BAD_NETPATH : ERROR_PATH_NOT_FOUND);
  if (!hasMedium(*r.drive)) return platFail(ERROR_NOT_READY);
  struct statvfs vfs;
  if (statvfs(r.drive->root.c_str(), &vfs) != 0) return platFailErrno();
  constexpr uint64_t kSector = 512;
  // statvfs counts blocks in f_frsize units; f_bsize serves only when that is 0.
  uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  uint64_t totalBytes = static_cast<uint64_t>(vfs.f_blocks) * unit;
  // f_bavail leaves out blocks reserved for privileged users.
  uint64_t freeBytes = static_cast<uint64_t>(vfs.f_bavail) * unit;
  // A 4096-byte unit gives 8 sectors per cluster. For 2^45 bytes that makes 2^33 clusters, so the
  // loop doubles twice, to 32 sectors and 2^31 clusters, which fits a DWORD.
  uint64_t perCluster = unit >= kSector ? unit / kSector : 1;
  while (totalBytes / (perCluster * kSector) > 0xFFFFFFFFull) perCluster *= 2;
  uint64_t cluster = perCluster * kSector;
  if (sectorsPerCluster) *sectorsPerCluster = static_cast<DWORD>(perCluster);
  if (bytesPerSector) *bytesPerSector = static_cast<DWORD>(kSector);
  if (totalClusters) *totalClusters = static_cast<DWORD>(totalBytes / cluster);
  if (freeClusters) *freeClusters = static_cast<DWORD>(freeBytes / cluster);
  return TRUE;
}

DWORD QueryDosDeviceA(LPCSTR deviceName, LPSTR target, DWORD size) {
  // Exactly a letter and a colon are accepted: "C:\" and a null name both fail as not found.
  if (!deviceName || std::strlen(deviceName) != 2 || deviceName[1] != ':' ||
      !std::isalpha(static_cast<unsigned char>(deviceName[0]))) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  const PlatDrive *d = platFindDrive(deviceName[0]);
  if (!d) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  std::string dev;
  // An alias wins over the drive type.
  if (!d->alias.empty()) {
    dev = "\\DosDevices\\" + d->alias;
  } else {
    switch (platDriveType(*d)) {
    case DRIVE_REMOVABLE: dev = "\\Device\\Floppy0"; break;
    case DRIVE_CDROM: dev = "\\Device\\CdRom0"; break;
    case DRIVE_REMOTE:
      dev = std::string("\\Device\\LanmanRedirector\\;") + d->letter + ":0" + d->remote;
      break;
    case DRIVE_RAMDISK: dev = "\\Device\\Ramdisk0"; break;
    default:
      // Numbered by letter, so C: gives HarddiskVolume3.
      dev = std::string("\\Device\\HarddiskVolume") + std::to_string(d->letter - 'A' + 1);
      break;
    }
  }
  // Room for the text's terminator and the empty text ending the list: "\Device\Floppy0" has 15
  // characters and needs 17.
  DWORD need = static_cast<DWORD>(dev.size() + 2);
  if (!target || size < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(target, dev.c_str(), dev.size() + 1);
  target[dev.size() + 1] = '\0';
  return need;
}

// The exchange reads and replaces in one step, so concurrent callers never receive the same
// replaced value twice. The mode is stored unchecked.
UINT SetErrorMode(UINT mode) { return g_errorMode.exchange(mode); }

// File-system information over the platform's volume calls, the local
// file-system enumerator and the network names of mapped drives. Owns the
// enumerator's registry keys. Restores the process error mode before every
// return and never writes past a record's fixed texts.

#include "psfsinfo.h"

#include "fmname.h"
#include "ntrc.h"
#include "ntsec.h"
#include "ntutil.h"
#include "procopts.h"
#include "psparse.h"
#include "psstr.h"
#include "trace.h"
#include "vdmem.h"
#include "vdrc.h"
#include "winapi.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

// Describes one volume at a time and walks the volumes of this computer. fioStatFS turns a
// FileSpec into a root path, classifies the drive and fills one FsStatInfo in stages, and later
// stages read what earlier ones stored. An enumerator from psNewFsEnum keeps its place in this
// record: psFsEnumNext steps through the drive letters first and the values of the shares key
// after them, stating each candidate with fioStatFS. psFreeFsEnum ends the sequence by closing the
// keys and freeing both allocations.
struct FsEnumPriv {
  int kindFlags;
  int driveCounter;         // 1 for A: ... 26 for Z:, 27 and above when done
  HKEY rootKey;             // the computer's HKEY_LOCAL_MACHINE, or null
  HKEY sharesKey;           // the shares key, or null
  DWORD shareIndex;
};

namespace {

constexpr const char *kSharesKey = "SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Shares";
constexpr size_t kComputerNameSize = 512;
constexpr size_t kLabelSize = 512;
constexpr size_t kTypeNameSize = 1024;
constexpr size_t kDosDeviceSize = 1024;
// One backslash, the ten letters of DosDevices and one more backslash make 12. It serves both as
// the compare length and as the offset of the true name, so it must change together with the
// prefix text.
constexpr size_t kDosDevicesPrefixLen = 12;  // "\DosDevices\"
constexpr size_t kWin9xRootLimit = 60;
// Only a starting size: GetUniversalName grows its buffer when a single entry does not fit.
constexpr DWORD kEnumBufferSize = 1600;

// Keeps critical errors from reaching the user while a volume is asked
// about, and puts the previous mode back on every path.
struct ErrorModeGuard {
  UINT previous;
  // The constructor's call both sets the new mode and yields the old one, so the guard must be
  // constructed before the first volume call it is to cover.
  ErrorModeGuard() : previous(SetErrorMode(SEM_FAILCRITICALERRORS)) {}
  ~ErrorModeGuard() { SetErrorMode(previous); }
};

bool isWinNT() { return psIsWinNT() != 0; }

// The client type of the options object; false when there is none.
bool clientType(int *type) { return optGetClientType(optGetCurrentObj(), type) == RC_OK; }

// Cuts text that is too long and always ends it with a null; a null pointer gives an empty string.
// The size must be that of the whole output array, terminator included.
void copyText(char *out, size_t size, const char *text) {
  std::snprintf(out, size, "%s", text ? text : "");
}

const char *yesNo(int v) { return v ? "Yes" : "No"; }

// The alias test: asks for the device behind "X:" and, when it is another
// path ("\DosDevices\..."), records the drive root it stands for.
int setDosDevTrueName(const char *root, FsStatInfo *info) {
  // QueryDosDevice wants the bare device name, so only the letter and colon are taken from the
  // root, without its backslash.
  char device[3] = {root[0], ':', '\0'};
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "dosDevTrueName(%s): Entry.\n", device);
  if (TR_FILEOPS)
    trPrintf(__FILE__, __LINE__, "setDosDevTrueName: Querying DOS Device name for %s ...\n",
             device);
  auto *target = static_cast<char *>(vdmemAlloc(kDosDeviceSize, __FILE__, __LINE__));
  if (!target) {
    if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "dosDevTrueName(): No memory to allocate buffer.\n");
    return RC_FS_NOT_AVAILABLE;
  }
  int rc = RC_OK;
  // A success may return several strings one after another. The first is the current mapping, and
  // it is the only one the string calls below look at.
  if (QueryDosDeviceA(device, target, kDosDeviceSize - 1) == 0) {
    if (TR_FILEOPS)
      trPrintf(__FILE__, __LINE__, "dosDevTrueName(): QueryDosDevice: Win32 RC=%d\n",
               static_cast<int>(GetLastError()));
    rc = RC_FS_NOT_AVAILABLE;
  } else {
    target[kDosDeviceSize - 1] = '\0';
    // For "\DosDevices\D:\data" the length is 19, so the pointer lands on "D:\data". The length
    // test keeps the pointer inside the text for short targets such as an empty string.
    const char *trueName = std::strlen(target) > kDosDevicesPrefixLen ? target + kDosDevicesPrefixLen : "";
    if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "setDosDevTrueName: Dos Device name is '%s'\n", target);
    if (strncasecmp(target, "\\DosDevices\\", kDosDevicesPrefixLen) == 0) {
      if (TR_FILEOPS)
        trPrintf(__FILE__, __LINE__, "setDosDevTrueName: Drive is alias, Truename is '%s'\n",
                 trueName);
      info->alias = 1;
      // The precision of three takes just the root, "D:\" out of "D:\data", which with its
      // terminator exactly fills the four bytes of trueDrive.
      std::snprintf(info->trueDrive, sizeof info->trueDrive, "%.3s", trueName);
      // This code is not zero although nothing failed. Callers of fioStatFS that test only for
      // RC_OK therefore treat an alias as a drive to pass over.
      rc = RC_DOS_DEVICE_ALIAS;
    }
  }
  vdmemFree(target, __FILE__, __LINE__);
  return rc;
}

// The comparison is exact and case-sensitive, and a name that is not listed gives FS_TYPE_OTHER.
// The NTFS flag is cleared first so that every return leaves it defined.
int16_t typeCode(const char *typeName, uint32_t maxName, int32_t *isNTFS) {
  *isNTFS = 0;
  // An 8.3 name has at most 8 + 1 + 3 = 12 characters, so a volume whose limit is below 13 holds
  // short names only. A limit of 255 gives the long-name code.
  if (std::strcmp(typeName, "FAT") == 0) return maxName < 13 ? FS_TYPE_FAT_SHORT : FS_TYPE_FAT_LONG;
  if (std::strcmp(typeName, "HPFS") == 0) return FS_TYPE_HPFS;
  if (std::strcmp(typeName, "CDFS") == 0) return FS_TYPE_CDFS;
  if (std::strcmp(typeName, "NTFS") == 0) {
    *isNTFS = 1;
    return FS_TYPE_NTFS;
  }
  return FS_TYPE_OTHER;
}

// Capacity, occupancy and their derived figures from the four counts.
void computeSizes(FsStatInfo *info) {
  uint16_t overflow = 0;
  Num64 cluster = Make64Lo(info->sectorsPerCluster * info->bytesPerSector);
  info->fsCapacity = Mul64(Make64Lo(info->totalClusters), cluster, &overflow);
  Num64 freeBytes = Mul64(Make64Lo(info->freeClusters), cluster, &overflow);
  info->fsOccupancy = Sub64(info->fsCapacity, freeBytes);
  bool empty = info->fsCapacity.hi == 0 && info->fsCapacity.lo == 0;
  // The high word counts units of 2 to the 32nd bytes. 4096000 bytes give 4000.0 + 0.5 = 4000.5,
  // the half making a later truncation round to the nearest unit; a volume without a size stays at
  // 0.0 instead of showing 0.5.
  info->fsGUICapacity = empty ? 0.0
                              : (static_cast<double>(info->fsCapacity.hi) * 4294967296.0 +
                                 info->fsCapacity.lo) / 1024.0 + 0.5;
  info->fsPercntUsed = Percent64(info->fsOccupancy, info->fsCapacity);
  if (TR_GENERAL) {
    trPrintf(__FILE__, __LINE__, "fsCapacity.lo = %ld, fsCapacity.hi = %ld\n",
             static_cast<long>(info->fsCapacity.lo), static_cast<long>(info->fsCapacity.hi));
    trPrintf(__FILE__, __LINE__, "fsGUICapacity = %8.2f\n", info->fsGUICapacity);
    trPrintf(__FILE__, __LINE__, "fsOccupancy.lo = %ld, fsOccupancy.hi = %ld\n",
             static_cast<long>(info->fsOccupancy.lo), static_cast<long>(info->fsOccupancy.hi));
    trPrintf(__FILE__, __LINE__, "fsPercntUsed = %d\n", static_cast<int>(info->fsPercntUsed));
  }
}

// Step 2: the root path to ask about, with the FileSpec's drive letter set:
// RC_OK, or RC_NO_MEMORY when the file-space name cannot be resolved.
int buildRoot(FileSpec *spec, char *root, size_t size, const char *computer) {
  const char *fs = spec->fs;
  // The lead-byte test comes before the colon test because the first byte of a double-byte
  // character is no drive letter. An empty name stops at the first test, so the second byte is not
  // read.
  if (fs[0] && !IsDBCSLeadByte(static_cast<BYTE>(fs[0])) && fs[1] == ':') {
    fmSetDriveLetter(spec, fs[0]);
    std::snprintf(root, size, "%c:\\", spec->driveLetter);
    return RC_OK;
  }
  if (spec->driveLetter) {
    std::snprintf(root, size, "%c:\\", spec->driveLetter);
    return RC_OK;
  }
  // The flag is set before the name is resolved, and nameFileSpace later reads it to decide
  // whether the name in the FileSpec can be used as it stands.
  fmSetFixedDrive(spec, 1);
  if (fmResolveFsName(spec) != RC_OK) return RC_NO_MEMORY;
  // A name on this very computer that has a drive letter is asked about through the local drive,
  // "c:\", and not over the network. In the other case a backslash is added, since volume calls
  // expect a root such as "\\server\share\" to end in one.
  if (strcasecmp(spec->serverName, computer) == 0 && spec->driveLetter)
    std::snprintf(root, size, "%c:\\", spec->driveLetter);
  else
    std::snprintf(root, size, "%s\\", spec->fs);
  return RC_OK;
}

int statVolume(FileSpec *spec, FsStatInfo *info, const char *root, bool nt) {
  char label[kLabelSize] = "";
  char typeName[kTypeNameSize] = "";
  DWORD serial = 0, maxName = 0, flags = 0;
  BOOL ok = GetVolumeInformationA(root, label, sizeof label - 1, &serial, &maxName, &flags,
                                  typeName, sizeof typeName - 1);
  // The retry needs all four conditions: this exact error, a root without a drive letter, and an
  // NT system, on top of the failed call. GetLastError is read directly after the failure, before
  // another call can replace it.
  if (!ok && GetLastError() == ERROR_DIR_NOT_ROOT && spec->driveLetter == 0 && nt) {
    // A share below a volume's root: ask again without backup semantics.
    // The second ask is made whether or not the privileges could be dropped.
    static_cast<void>(psDisablePrivilege(SE_BACKUP_NAME));
    static_cast<void>(psDisablePrivilege(SE_RESTORE_NAME));
    ok = GetVolumeInformationA(root, label, sizeof label - 1, &serial, &maxName, &flags,
                               typeName, sizeof typeName - 1);
    // The error of the second ask is saved here because the privilege calls that follow may
    // overwrite it, and put back afterwards so that the trace below reports the volume's error and
    // not theirs.
    DWORD err = GetLastError();
    // A privilege not given back shows as access denied on the next object
    // opened with it, and is reported there.
    static_cast<void>(psEnablePrivilege(SE_BACKUP_NAME));
    static_cast<void>(psEnablePrivilege(SE_RESTORE_NAME));
    SetLastError(err);
  }
  if (!ok) {
    if (TR_FILEOPS) {
      trPrintf(__FILE__, __LINE__, "fioStatFS(): GetVolumeInformation: RC=%d\n",
               static_cast<int>(GetLastError()));
      trPrintf(__FILE__, __LINE__, "fioStatFS(): Invalid File system\n");
    }
    return RC_FS_NOT_AVAILABLE;
  }
  // The record is written only after a successful query, so a failed one leaves these fields at
  // the zeros fioStatFS put there.
  info->serialNumber = serial;
  info->fsFlags = flags;
  info->maxNameLength = maxName;
  copyText(info->volumeLabel, sizeof info->volumeLabel, label);
  info->hasLabel = label[0] != '\0';
  copyText(info->fsTypeName, sizeof info->fsTypeName, typeName);
  return RC_OK;
}

// Chooses the name the file space is known by. It must run after statVolume, since for removable
// media that name is the volume label, and an unlabelled disk therefore gets an empty name.
int nameFileSpace(FileSpec *spec, FsStatInfo *info, const char *root, const char *computer,
                  bool nt) {
  if (info->remote) {
    if (spec->fixedDrive) {
      copyText(info->fsName, sizeof info->fsName, spec->fs);
    } else if (!GetUniversalName(info->fsName, root, PS_UNC_CONNECTED, sizeof info->fsName) &&
               !GetUniversalName(info->fsName, root, PS_UNC_REMEMBERED, sizeof info->fsName)) {
      info->fsName[0] = '\0';
      return RC_FS_NOT_AVAILABLE;
    }
  } else if (info->removable) {
    copyText(info->fsName, sizeof info->fsName, info->volumeLabel);
  } else {
    const OptionValues *opts = optGetCurrentValues();
    // The universal form is used when the option asks for it on NT, or whenever the FileSpec is
    // not marked as a fixed drive. For computer "alpha" and drive C it reads "\\alpha\c$"; without
    // a drive letter the FileSpec's own name is kept.
    bool unc = (opts && opts->bUseUNCNames && nt) || !spec->fixedDrive;
    if (unc && spec->driveLetter)
      std::snprintf(info->fsName, sizeof info->fsName, "\\\\%s\\%c$", computer,
                    std::tolower(static_cast<unsigned char>(spec->driveLetter)));
    else
      copyText(info->fsName, sizeof info->fsName, spec->fs);
  }
  return RC_OK;
}

// When the counts are not to be asked for, they keep the zeros of the cleared record, and
// computeSizes turns them into a capacity and occupancy of zero. The record is still marked valid
// in that case.
int diskSpace(FsStatInfo *info, const char *root, bool noCounts) {
  if (!noCounts) {
    DWORD spc = 0, bps = 0, freeC = 0, total = 0;
    if (!GetDiskFreeSpaceA(root, &spc, &bps, &freeC, &total)) {
      if (TR_FILEOPS) {
        trPrintf(__FILE__, __LINE__, "fioStatFS(): GetDiskFreeSpace: RC=%d\n",
                 static_cast<int>(GetLastError()));
        trPrintf(__FILE__, __LINE__, "fioStatFS(): File system not available\n");
      }
      return RC_FS_NOT_AVAILABLE;
    }
    info->sectorsPerCluster = spc;
    info->bytesPerSector = bps;
    info->freeClusters = freeC;
    info->totalClusters = total;
  }
  info->valid = 1;
  computeSizes(info);
  info->clusterSize = info->bytesPerSector * info->sectorsPerCluster;
  return RC_OK;
}

} // namespace

int psIsDirDelimOrEnd(char c) { return c == '\0' || c == '\\'; }

// The steps depend on each other: the root must exist before the drive can be classified, the
// volume query must precede naming and the type code, and the counts come last. A return before
// the record is cleared leaves the caller's old contents in it, so its fields mean nothing after
// RC_NO_MEMORY.
int fioStatFS(FileSpec *spec, FsStatInfo *info) {
  ErrorModeGuard errorMode;
  const bool nt = isWinNT();
  char computer[kComputerNameSize];
  psLowerComputerName(computer, sizeof computer);

  char root[FS_NAME_SIZE + 2];
  if (buildRoot(spec, root, sizeof root, computer) != RC_OK) return RC_NO_MEMORY;
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "fioStatFS(%s): Entry.\n", root);

  std::memset(info, 0, sizeof *info);
  info->delimiter = '\\';
  info->codePage = static_cast<uint16_t>(GetACP());
  // Taken from the FileSpec after buildRoot, which may just have set the letter from a name such
  // as "c:". It is zero for a file space that is reached only by its network name.
  info->driveLetter = spec->driveLetter;

  // On systems other than NT a root longer than 60 characters is not passed to the drive-type call
  // at all and ends as RC_NO_SUCH_DRIVE.
  UINT type = !nt && std::strlen(root) > kWin9xRootLimit ? DRIVE_UNKNOWN : GetDriveTypeA(root);
  switch (type) {
  case DRIVE_REMOVABLE:
  case DRIVE_CDROM: info->removable = 1; break;
  case DRIVE_FIXED: break;
  case DRIVE_REMOTE: info->remote = 1; break;
  case DRIVE_UNKNOWN:
  case DRIVE_NO_ROOT_DIR:
    if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "fioStatFS(): Invalid File system\n");
    return RC_NO_SUCH_DRIVE;
  default:
    if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "fioStatFS(): Invalid File system\n");
    return RC_SYSTEM_ERROR;
  }

  // Both exclusions are tested before the volume is queried, so an excluded network drive or an
  // empty removable drive costs no access to the medium.
  if (info->remote && TEST_FLAG_ON(TSF_EXCLUDENETWORKFS)) {
    trLogPrintf(__FILE__, __LINE__, TF_FILEOPS,
                "fioStatFS(): Remote file system '%s' excluded.\n", root);
    return RC_FS_NOT_AVAILABLE;
  }
  if (info->removable && TEST_FLAG_ON(TSF_EXCLUDEREMOVABLEFS)) {
    trLogPrintf(__FILE__, __LINE__, TF_FILEOPS,
                "fioStatFS(): Removable file system '%s' excluded.\n", root);
    return RC_FS_NOT_AVAILABLE;
  }

  int rc = statVolume(spec, info, root, nt);
  if (rc) return rc;
  rc = nameFileSpace(spec, info, root, computer, nt);
  if (rc) return rc;
  info->fsType = typeCode(info->fsTypeName, info->maxNameLength, &info->isNTFS);
  // Only a root without a drive letter on a system other than NT goes without the disk-space call.
  rc = diskSpace(info, root, spec->driveLetter == 0 && !nt);
  if (rc) return rc;
  if (TR_FILEOPS) {
    trPrintf(__FILE__, __LINE__, "fioStatFS():  File system '%s': Name      = %s\n", root,
             info->volumeLabel);
    trPrintf(__FILE__, __LINE__, "fioStatFS():                    Type      = %s\n",
             info->fsTypeName);
    trPrintf(__FILE__, __LINE__, "fioStatFS():                    Remote    = %s\n",
             yesNo(info->remote));
    trPrintf(__FILE__, __LINE__, "fioStatFS():                    Removable = %s\n",
             yesNo(info->removable));
  }

  // Only roots with a drive letter can be aliases, so UNC roots skip this. The result becomes the
  // return code although the record is already filled, which is why an alias comes back as
  // RC_DOS_DEVICE_ALIAS with valid set.
  if (nt && root[0] && root[1] == ':') rc = setDosDevTrueName(root, info);

  info->systemDrive = info->driveLetter && psGetSystemDrive() == info->driveLetter;
  return rc;
}

int GetUniversalName(char *out, const char *driveName, int scope, size_t outSize) {
  if (!out || !driveName || !driveName[0] || outSize == 0) return 0;
  // Only the first character counts, so "c:" and "C:\" ask for the same drive. Each local name is
  // folded the same way before it is compared.
  char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(driveName[0])));
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "GetUniversalName(%c): Entry.\n", letter);
  if (TR_FILEOPS)
    trPrintf(__FILE__, __LINE__, "GetUniversalName(): Checking %s Resources.\n",
             scope == PS_UNC_CONNECTED ? "Connected" : "Remembered");
  int type = 0;
  int rc = optGetClientType(optGetCurrentObj(), &type);
  if (rc) {
    trLogPrintf(__FILE__, __LINE__, TF_FILEOPS,
                "GetUniversalName(): optGetClientType: RC=%d .\n", rc);
    return 0;
  }
  HANDLE h = nullptr;
  DWORD err = WNetOpenEnumA(static_cast<DWORD>(scope), RESOURCETYPE_DISK, 0, nullptr, &h);
  if (err != ERROR_SUCCESS) {
    trLogPrintf(__FILE__, __LINE__, TF_FILEOPS,
                "GetUniversalName(): WNetOpenEnum: Win32 RC=%d .\n", static_cast<int>(err));
    return 0;
  }
  DWORD size = kEnumBufferSize;
  auto *buffer = static_cast<char *>(vdmemAlloc(size, __FILE__, __LINE__));
  if (!buffer) {
    trLogPrintf(__FILE__, __LINE__, TF_FILEOPS,
                "GetUniversalName(): No Memory for buffer allocation. \n");
    WNetCloseEnum(h);
    return 0;
  }
  int found = 0;
  for (;;) {
    // All bits set asks for as many entries as the buffer can hold. The call replaces both the
    // count and the size, so both are set again on every round.
    DWORD count = 0xFFFFFFFFu;
    DWORD asked = size;
    err = WNetEnumResourceA(h, &count, buffer, &asked);
    if (err == ERROR_MORE_DATA) {
      // On this error the call has stored the size it needs in asked. The result goes into a
      // separate pointer, so that buffer still names the block to free if the growth fails; after
      // success the same request is repeated.
      auto *bigger = static_cast<char *>(vdmemRealloc(buffer, asked, __FILE__, __LINE__));
      if (!bigger) {
        trLogPrintf(__FILE__, __LINE__, TF_FILEOPS,
                    "GetUniversalName(): No Memory for buffer reallocation. \n");
        break;
      }
      buffer = bigger;
      size = asked;
      continue;
    }
    if (err != ERROR_SUCCESS) {
      if (err != ERROR_NO_MORE_ITEMS)
        trLogPrintf(__FILE__, __LINE__, TF_FILEOPS,
                    "GetUniversalName(): WNetEnumResource: Win32 RC=%d .\n",
                    static_cast<int>(err));
      else if (!found && TR_FILEOPS)
        trPrintf(__FILE__, __LINE__, "GetUniversalName(): Resource name not found.\n");
      break;
    }
    NETRESOURCEA entry;
    for (DWORD i = 0; i < count; ++i) {
      // The strings of an entry lie in the enumeration buffer, not in the copied structure. They
      // must be used before the next round refills that buffer.
      std::memcpy(&entry, buffer + i * sizeof(NETRESOURCEA), sizeof entry);
      if (!entry.lpLocalName || !entry.lpRemoteName ||
          std::toupper(static_cast<unsigned char>(entry.lpLocalName[0])) != letter)
        continue;
      size_t len = std::strlen(entry.lpRemoteName);
      while (len > 0 && entry.lpRemoteName[len - 1] == '\\') --len;
      // The extra one is the terminator: a name of 1024 characters fits the default size of 1025,
      // and a longer one is passed over. Trailing backslashes are already gone from the length by
      // then.
      if (len + 1 > outSize) continue;  // a name that does not fit is no name
      std::memcpy(out, entry.lpRemoteName, len);
      out[len] = '\0';
      psStrVector()->strLwr(out);
      found = 1;
      if (TR_FILEOPS)
        trPrintf(__FILE__, __LINE__, "GetUniversalName(): UNC Name for '%c' = '%s' \n", letter,
                 out);
    }
    // The batch is finished before this test, so if it holds several entries for the letter, the
    // last one that fits is the result.
    if (found) break;
  }
  vdmemFree(buffer, __FILE__, __LINE__);
  WNetCloseEnum(h);
  return found;
}

FsEnumObj *psNewFsEnum(int kindFlags) {
  auto *obj = static_cast<FsEnumObj *>(vdmemAlloc(sizeof(FsEnumObj), __FILE__, __LINE__));
  if (!obj) return nullptr;
  auto *priv = static_cast<FsEnumPriv *>(vdmemAlloc(sizeof(FsEnumPriv), __FILE__, __LINE__));
  if (!priv) {
    vdmemFree(obj, __FILE__, __LINE__);
    return nullptr;
  }
  std::memset(priv, 0, sizeof *priv);
  priv->kindFlags = kindFlags;
  priv->driveCounter = 1;
  obj->psFsEnumNext = psFsEnumNext;
  obj->priv = priv;
  int type = 0;
  // Only remote enumeration by a client of another type than ctCLAPI opens the registry. Failure
  // to open a key is not an error here: sharesKey stays null and the enumerator ends after the
  // drive letters.
  if ((kindFlags & FS_ENUM_REMOTE) && clientType(&type) && type != ctCLAPI) {
    char computer[kComputerNameSize];
    psLowerComputerName(computer, sizeof computer);
    HKEY rootKey = nullptr, shares = nullptr;
    DWORD win32rc = 0;
    if (RegConnectRoot(computer, HKEY_LOCAL_MACHINE, &rootKey, &win32rc)) {
      if (RegOpenPathEx(rootKey, kSharesKey, &shares, &win32rc)) {
        // From here the enumerator owns both keys. They are stored together or not at all, which
        // is why the other branch closes the root key at once.
        priv->rootKey = rootKey;
        priv->sharesKey = shares;
      } else {
        RegCloseKey(rootKey);
      }
    }
  }
  return obj;
}

namespace {

// Kind of a drive for the enumerator: 4 removable or CD-ROM, 1 fixed (and a
// remote drive named for this computer), 2 remote, 0 not a candidate.
int psGetDriveKind(const char *root, const FileSpec *spec, const char *computer) {
  switch (GetDriveTypeA(root)) {
  case DRIVE_REMOVABLE:
  case DRIVE_CDROM: return FS_ENUM_REMOVABLE;
  case DRIVE_FIXED: return FS_ENUM_FIXED;
  case DRIVE_REMOTE:
    return strcasecmp(spec->serverName, computer) == 0 ? FS_ENUM_FIXED : FS_ENUM_REMOTE;
  default: return 0;
  }
}

// The shared directory of a share value: the text after the first '=' of
// the second string of the data; false when the data hold none.
bool sharedDirectory(const char *data, DWORD size, char *out, size_t outSize) {
  size_t first = 0;
  while (first < size && data[first] != '\0') ++first;
  size_t start = first + 1;
  if (start >= size) return false;
  size_t end = start;
  while (end < size && data[end] != '\0') ++end;
  const char *eq = static_cast<const char *>(std::memchr(data + start, '=', end - start));
  if (!eq) return false;
  size_t len = static_cast<size_t>(data + end - (eq + 1));
  if (len + 1 > outSize) return false;
  std::memcpy(out, eq + 1, len);
  out[len] = '\0';
  return true;
}

int nextShare(FsEnumPriv *priv, FsStatInfo *info, FileSpec *spec) {
  int type = 0;
  bool api = clientType(&type) && type == ctCLAPI;
  if (!isWinNT() || api || !(priv->kindFlags & FS_ENUM_REMOTE) || !priv->sharesKey)
    return RC_FINISHED;
  char computer[kComputerNameSize];
  psLowerComputerName(computer, sizeof computer);
  for (;;) {
    char name[256];
    char data[1025];
    DWORD nameSize = 255, dataSize = 1024, valueType = 0;
    // The index moves on before the result is looked at, so a value that is too large for the
    // buffers is skipped and not read again.
    LONG rc = RegEnumValueA(priv->sharesKey, priv->shareIndex++, name, &nameSize, nullptr, &valueType,
                            reinterpret_cast<LPBYTE>(data), &dataSize);
    if (rc == ERROR_NO_MORE_ITEMS) return RC_FINISHED;
    if (rc != ERROR_SUCCESS) continue;
    name[nameSize < 255 ? nameSize : 255] = '\0';
    char path[kComputerNameSize + 260];
    std::snprintf(path, sizeof path, "\\\\%s\\%s", computer, name);
    // Access denied still proves that the share exists, so only other failures drop it.
    if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES && GetLastError() != ERROR_ACCESS_DENIED)
      continue;
    char directory[1025];
    if (!sharedDirectory(data, dataSize, directory, sizeof directory)) continue;
    if (fmSetFs(spec, path) || fmSetServerName(spec, computer) || fmSetVolume(spec, name) ||
        fmSetTargetService(spec, directory))
      return RC_NO_MEMORY;
    fmSetFixedDrive(spec, 1);
    // Clearing the letter matters because the FileSpec may still carry one from a drive stated
    // earlier, and buildRoot would then ask about that drive and not about the share.
    fmSetDriveLetter(spec, '\0');
    // The result goes to the caller as it is. A share that cannot be stated thus ends this call
    // with its error, but not the enumeration: the next call continues with the following value.
    return fioStatFS(spec, info);
  }
}

} // namespace

int psFsEnumNext(FsEnumObj *obj, FsStatInfo *info, FileSpec *spec) {
  if (!obj || !obj->priv || !info || !spec) return RC_INVALID_PARM;
  FsEnumPriv *priv = obj->priv;
  char computer[kComputerNameSize];
  psLowerComputerName(computer, sizeof computer);
  while (priv->driveCounter <= 26) {
    char name[3] = {static_cast<char>('A' + priv->driveCounter - 1), ':', '\0'};
    char root[4] = {name[0], ':', '\\', '\0'};
    // Advanced before the first continue, so a skipped drive is not tried again and the next call
    // resumes after the one returned. After Z: the counter is 27 and only shares remain.
    ++priv->driveCounter;
    int kind = psGetDriveKind(root, spec, computer);
    if (!kind || !(priv->kindFlags & kind)) continue;
    if (fmSetFs(spec, name)) return RC_NO_MEMORY;
    // A drive that is empty, excluded or a DOS-device alias gives a code other than RC_OK and is
    // passed over silently.
    if (fioStatFS(spec, info) != RC_OK) continue;
    // Removable media are handed back under the drive form, such as "A:", since their file-space
    // name is only the label of the medium; others take the name fioStatFS chose.
    if (info->removable) {
      char driveForm[3] = {info->driveLetter, ':', '\0'};
      if (fmSetFs(spec, driveForm)) return RC_NO_MEMORY;
    } else if (fmSetFs(spec, info->fsName)) {
      return RC_NO_MEMORY;
    }
    return RC_OK;
  }
  return nextShare(priv, info, spec);
}

void psFreeFsEnum(FsEnumObj *obj) {
  if (!obj) return;
  if (obj->priv) {
    // Either key may be null, as when the drives alone were asked for. The keys must be closed
    // before the record that holds them is freed.
    if (obj->priv->sharesKey) RegCloseKey(obj->priv->sharesKey);
    if (obj->priv->rootKey) RegCloseKey(obj->priv->rootKey);
    vdmemFree(obj->priv, __FILE__, __LINE__);
  }
  vdmemFree(obj, __FILE__, __LINE__);
}

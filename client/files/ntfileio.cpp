// Object attributes: fills the attribute record from the disk, compares a
// stored record with a fresh one (send again, update the attributes, or
// leave), puts attributes and times back on restored objects, and keeps the
// process-wide cache of file-system types per drive and share. A failed
// lookup never leaves a record that looks valid: its object type says so.

#include "ntfileio.h"

#include "fmname.h"
#include "ntrc.h"
#include "ntutil.h"
#include "procopts.h"
#include "psfsinfo.h"
#include "trace.h"
#include "vdmem.h"
#include "vdrc.h"
#include "winapi.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

constexpr DWORD kWin32FileNotFound = 2;
constexpr DWORD kWin32PathNotFound = 3;
constexpr DWORD kWin32NetNameDeleted = 67;
constexpr DWORD kWin32MoreData = 234;   // a find-first quirk, reported as ...
constexpr DWORD kWin32RemapMoreData = 206;  // ... a name too long
constexpr DWORD kWin32PrivilegeNotHeld = 1314;

// The order is a contract: fillStreamSizes uses one index for this table, for its sizes array and
// for the id passed to GetStreamSize, whose name table must therefore list the streams in the same
// order.
constexpr size_t kDepStreamSize[FIO_AFP_STREAM_COUNT] = {
    kDepAfpResource, kDepAfpAfpInfo, kDepAfpInfo, kDepAfpIndIndex, kDepAfpDeskTop};
// Order is owner, group, DACL, SACL. putSecurity writes the sizes by this index and
// traceComparison labels them by it, so a reordering here would silently file one part's size
// under another.
constexpr size_t kDepSecSize[4] = {kDepOwnerSize, kDepGroupSize, kDepDaclSize, kDepSaclSize};

// Data-stream framing counted by fioGetDataSize.
constexpr uint64_t kStreamVersionByte = 1;
constexpr uint64_t kBlockHeader = 9;
constexpr uint64_t kSecurityBlockFields = 16;
constexpr uint64_t kShareBlockFields = 20;

// Reads only the record, so fsType must be filled before this is asked. On a stored record it
// tells where the object lived when the record was made, not where it is now.
bool onNtfsUnderNT(const FioAttrib *a) {
  return a->fsType == static_cast<uint8_t>(FS_TYPE_NTFS) && psIsWinNT();
}

bool skipNTPermissions() {
  OptionValues *v = optGetCurrentValues();
  return v && v->skipNTPermissions;
}

// The parts of a FileSpec may be null, and a null pointer for %s is undefined in the printf
// family; every trace of a name goes through here.
const char *safe(const char *s) { return s ? s : ""; }

}  // namespace

// ---- Filling the record ----

void fioStoreFindData(FioAttrib *a, const WIN32_FIND_DATAA &fd) {
  // This is the size of the unnamed data stream alone. fillStreamSizes later splits it into the
  // record and then adds the resource stream to it, so it has to be stored first.
  a->size = Make64(fd.nFileSizeHigh, fd.nFileSizeLow);
  fioDepPut32(a->dep, kDepWinAttrs, fd.dwFileAttributes);
  fioDepPutTime(a->dep, kDepCreateTime, fd.ftCreationTime);
  fioDepPutTime(a->dep, kDepAccessTime, fd.ftLastAccessTime);
  fioDepPutTime(a->dep, kDepWriteTime, fd.ftLastWriteTime);
  // The DOS pair holds local time, unlike the three UTC times above. Both conversions must succeed
  // before either half is written; otherwise the fields keep what they had, which is zero in a
  // record from startRecord.
  FILETIME local{};
  WORD dosDate = 0, dosTime = 0;
  if (FileTimeToLocalFileTime(&fd.ftLastWriteTime, &local) &&
      FileTimeToDosDateTime(&local, &dosDate, &dosTime)) {
    fioDepPut16(a->dep, kDepDosTime, dosTime);
    fioDepPut16(a->dep, kDepDosDate, dosDate);
  }
  a->dep[kDepForm] = FIO_DEP_FORM;
  a->recordKind = FIO_KIND_WINNT;
  // The object type rests on the directory bit alone. Setting it here is what makes the record
  // count as valid; failedLookUp and the root branch of fioGetAttrib set the invalid type instead.
  a->objType = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FIO_OBJTYPE_DIR : FIO_OBJTYPE_FILE;
}

namespace {

// The lookup of a non-root object; the Win32 code of a failure. With
// `kept`, the find stays open on success (*kept, closed by the caller), so
// that the object's security and streams are read from what the lookup
// already read of it.
DWORD lookUpObject(const char *path, WIN32_FIND_DATAA *fd, HANDLE *kept = nullptr) {
  DWORD code = 0;
  HANDLE h = fioFindFirst(path, fd, &code);
  // A failure must not come back as 0, because callers take 0 as found. A find that fails without
  // a code is therefore reported as file not found.
  if (h == INVALID_HANDLE_VALUE) return code ? code : kWin32FileNotFound;
  // An entry the scan saw but could not examine carries no attributes.
  code = platFindEntryError(*fd);
  // The handle is handed over only on full success. An entry that was found but could not be
  // examined has its find closed here, so a caller that gets a non-zero code has nothing to close.
  if (kept && code == 0)
    *kept = h;
  else
    FindClose(h);
  return code;
}

// Closes a find on every way out of a scope.
struct FindCloser {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~FindCloser() {
    if (h != INVALID_HANDLE_VALUE) FindClose(h);
  }
};

// Marks the record invalid, logs, and turns the Win32 code into a client return code. A missing
// file or path is an ordinary answer, for example for an object deleted since it was listed, so
// those two codes are not logged here.
int failedLookUp(FileSpec *spec, FioAttrib *a, DWORD code) {
  a->objType = FIO_OBJTYPE_INVALID;
  if (code != kWin32FileNotFound && code != kWin32PathNotFound)
    trLogPrintf(__FILE__, __LINE__, TF_GENERAL, "fioGetAttrib(%s%s%s) failed.\n", safe(spec->fs),
                safe(spec->hl), safe(spec->ll));
  // The remapping has to come before TransWin32RC, so that the caller gets the translation of 206
  // (name too long) and not that of 234.
  if (code == kWin32MoreData) {
    trLogPrintf(__FILE__, __LINE__, TF_GENERAL,
                "fioGetAttrib(): FindFirst: Win32 API Bug, remapping rc=%d to rc=%d\n",
                static_cast<int>(kWin32MoreData), static_cast<int>(kWin32RemapMoreData));
    code = kWin32RemapMoreData;
  } else if (code == kWin32NetNameDeleted) {
    trLogPrintf(__FILE__, __LINE__, TF_GENERAL,
                "fioGetAttrib(): FindFirst: Share path name %s is no longer exists\n",
                safe(spec->fs));
  }
  return TransWin32RC(code, "fioGetAttrib():FindFirstFile");
}

// any: whether the object has a named stream at all.
void fillStreamSizes(FioAttrib *a, const char *path, bool any) {
  // The data size is taken from a->size before that field is raised below. A size of 5 GB,
  // 0x140000000, is stored as high part 1 and low part 0x40000000.
  uint64_t dataSize = Num64ToU64(a->size);
  fioDepPut32(a->dep, kDepDataSizeHi, static_cast<uint32_t>(dataSize >> 32));
  fioDepPut32(a->dep, kDepDataSizeLo, static_cast<uint32_t>(dataSize));
  // Sizes start at zero, so an object without named streams gets five zero fields and is spared
  // five attempts to open a stream.
  uint32_t sizes[FIO_AFP_STREAM_COUNT] = {};
  for (int i = 0; i < FIO_AFP_STREAM_COUNT; i++) {
    if (any) sizes[i] = GetStreamSize(path, i);
    fioDepPut32(a->dep, kDepStreamSize[i], sizes[i]);
  }
  // From here on a->size covers the data and the resource stream together: 1000 bytes of data with
  // a 200-byte resource stream give 1200. Running this twice on one record would add the resource
  // stream twice, so the record must come fresh from fioStoreFindData.
  a->size = U64ToNum64(dataSize + sizes[FIO_AFP_RESOURCE]);
  if (TR_FILEOPS)
    trPrintf(__FILE__, __LINE__,
             "fioGetAttrib(): Alternate Stream Sizes:\n\n    AfpResource  =  %hu \n    AfpAfpInfo   =  "
             "%hu \n    AfpInfo      =  %hu \n    AfpIndIndex  =  %hu \n    AfpDesktop   =  %hu \n\n",
             static_cast<unsigned short>(sizes[0]), static_cast<unsigned short>(sizes[1]),
             static_cast<unsigned short>(sizes[2]), static_cast<unsigned short>(sizes[3]),
             static_cast<unsigned short>(sizes[4]));
}

}  // namespace

// Needs a record already filled by fioStoreFindData, since the data size is read from it and then
// raised.
void fioFillStreamSizes(FioAttrib *a, const char *path) {
  // One look-up tells whether the object has any named stream at all.
  fillStreamSizes(a, path, platHasNamedStreams(path));
}

// Does the same as fioFillStreamSizes, but asks the open find whether there are named streams. The
// find must still be open; it stays the caller's to close.
void fioFillFoundStreamSizes(FioAttrib *a, HANDLE find, const char *path) {
  fillStreamSizes(a, path, platFoundHasNamedStreams(find, path));
}

namespace {

// ---- The file-system type caches ----

constexpr int kDriveCount = 26;
constexpr size_t kUncNameMax = 512;

struct UncTypeEntry {
  char name[kUncNameMax + 1];
  int16_t type;
};

// Drives are indexed by letter, while share names fill their table from the front. Entries are not
// removed one by one, so the first empty name marks the end of the used part.
struct FsTypeCache {
  bool ready = false;
  int16_t drive[kDriveCount];
  UncTypeEntry unc[kDriveCount];
};

FsTypeCache g_fsTypes;

// Drives are set to -1 because 0 could not be told from a real type. For a share, the empty name
// alone says that the entry is free, so its type needs no such mark.
void readyFsTypeCache() {
  if (g_fsTypes.ready) return;
  for (int i = 0; i < kDriveCount; i++) {
    g_fsTypes.drive[i] = -1;
    g_fsTypes.unc[i].name[0] = '\0';
    g_fsTypes.unc[i].type = 0;
  }
  g_fsTypes.ready = true;
}

// Asks the file system of a scratch spec for its type; 1 with *type, else 0.
int statFsType(const char *fsName, bool fixed, int16_t *type) {
  FileSpec *scratch = fmNewFileSpec(fsName, "", "");
  if (!scratch) return 0;
  if (fixed) fmSetFixedDrive(scratch, 1);
  FsStatInfo info;
  std::memset(&info, 0, sizeof info);
  int rc = fioStatFS(scratch, &info);
  fmDeleteFileSpec(scratch);
  if (rc != 0) return 0;
  *type = info.fsType;
  return 1;
}

// The letter must already be an upper-case A to Z, which fioGetFsType ensures, since it indexes
// the table directly: 'C' is slot 2. A failed query is not stored, so a drive that was not ready
// is asked again next time.
int driveFsType(char letter, int16_t *type) {
  int slot = letter - 'A';
  if (g_fsTypes.drive[slot] != -1) {
    *type = g_fsTypes.drive[slot];
    return 1;
  }
  char root[4] = {letter, ':', '\\', '\0'};
  if (!statFsType(root, false, type)) return 0;
  g_fsTypes.drive[slot] = *type;
  return 1;
}

int uncFsType(const char *fsName, int16_t *type) {
  // A name longer than an entry holds is asked for every time, never cut.
  bool cacheable = std::strlen(fsName) <= kUncNameMax;
  UncTypeEntry *free = nullptr;
  // Share names are compared without regard to case. The scan stops at the first empty entry,
  // which is both the proof that the name is not cached and the place where it will be stored.
  for (UncTypeEntry &e : g_fsTypes.unc) {
    if (e.name[0] == '\0') {
      free = &e;
      break;
    }
    if (strcasecmp(e.name, fsName) == 0) {
      *type = e.type;
      return 1;
    }
  }
  if (cacheable && !free) return 0;
  if (!statFsType(fsName, true, type)) return 0;
  if (cacheable) {
    // The entry is filled only after the query has succeeded. The copy cannot be cut, because a
    // cacheable name has at most 512 characters and the field holds 513 bytes.
    std::snprintf(free->name, sizeof free->name, "%s", fsName);
    free->type = *type;
  }
  return 1;
}

// ---- Comparison ----

struct CmpMarks {
  bool dateTime = false;
  bool size = false;
  bool attrs = false;
  bool secSizes = false;
  bool secCrc = false;
  bool streams = false;
  bool share = false;
};

// Finds each kind of difference on its own and leaves the verdict to fioCmpAttribs, so that the
// trace can name every one. The first argument is the stored record, and its file-system type
// chooses how times and checksums are compared.
CmpMarks compareRecords(const FioAttrib *s, const FioAttrib *n) {
  CmpMarks m;
  if (onNtfsUnderNT(s)) {
    FILETIME sw = fioDepGetTime(s->dep, kDepWriteTime), nw = fioDepGetTime(n->dep, kDepWriteTime);
    m.dateTime = CompareFileTime(&sw, &nw) != 0;
  } else {
    // Away from NTFS only the packed DOS date and time are compared. They count in steps of two
    // seconds, so a finer difference that a file system with coarse times cannot hold does not
    // make the object look changed.
    m.dateTime = fioDepGet16(s->dep, kDepDosDate) != fioDepGet16(n->dep, kDepDosDate) ||
                 fioDepGet16(s->dep, kDepDosTime) != fioDepGet16(n->dep, kDepDosTime);
  }
  m.size = Num64ToU64(s->size) != Num64ToU64(n->size);
  m.attrs = fioAttribWinAttrs(s) != fioAttribWinAttrs(n);
  // With permissions skipped both security marks stay false. Otherwise records made without
  // security data would differ from older ones that have it, and unchanged objects would be sent
  // again.
  if (!skipNTPermissions()) {
    for (size_t off : kDepSecSize)
      if (fioDepGet32(s->dep, off) != fioDepGet32(n->dep, off)) m.secSizes = true;
    uint32_t crc = fioDepGet32(s->dep, kDepSecCrc);
    // A stored checksum of 0 counts as none recorded and is not compared; the sizes above still
    // are. The checksum catches an access list that was edited without changing its length.
    m.secCrc = crc != 0 && onNtfsUnderNT(s) && crc != fioDepGet32(n->dep, kDepSecCrc);
  }
  for (size_t off : kDepStreamSize)
    if (fioDepGet32(s->dep, off) != fioDepGet32(n->dep, off)) m.streams = true;
  // fillRecord writes share data for roots only. Other objects have 0 on both sides, because
  // startRecord clears the record, and so show no difference here.
  m.share = psIsWinNT() && fioDepGet32(s->dep, kDepShareCrc) != fioDepGet32(n->dep, kDepShareCrc);
  return m;
}

void traceMark(bool changed, const char *what) {
  trPrintf(__FILE__, __LINE__, "fioCmpAttribs(): %s %s since backup\n", what,
           changed ? "changed" : "unchanged");
}

// The time is printed in UTC, as month/day/year: for example 3/07/2001  14:05:09. A time that does
// not convert prints as zeros, since st starts cleared.
void formatWriteTime(const FioAttrib *a, char *out, size_t size) {
  FILETIME ft = fioDepGetTime(a->dep, kDepWriteTime);
  SYSTEMTIME st{};
  FileTimeToSystemTime(&ft, &st);
  std::snprintf(out, size, "%d/%02d/%d  %02d:%02d:%02d", st.wMonth, st.wDay, st.wYear, st.wHour,
                st.wMinute, st.wSecond);
}

// Reads the marks and does not compare again, so the trace cannot disagree with the result. The
// details of old and new values are printed only for what changed.
void traceComparison(const FioAttrib *s, const FioAttrib *n, const CmpMarks &m) {
  traceMark(m.size, "File Size");
  if (m.size) {
    char olds[24], news[24];
    trPrintf(__FILE__, __LINE__, "fioCmpAttribs():    Old Size = %s, New Size = %s\n",
             Format64(s->size, olds, 10), Format64(n->size, news, 10));
  }
  traceMark(m.dateTime, "File Date/Time");
  if (m.dateTime) {
    char text[48];
    formatWriteTime(s, text, sizeof text);
    trPrintf(__FILE__, __LINE__, "fioCmpAttribs():    Old Date/Time = %s\n", text);
    formatWriteTime(n, text, sizeof text);
    trPrintf(__FILE__, __LINE__, "fioCmpAttribs():    New Date/Time = %s\n", text);
  }
  traceMark(m.attrs, "File Attributes");
  if (m.attrs) {
    char letters[FIO_ATTRIB_LETTERS_SIZE];
    fioAttribLetters(fioAttribWinAttrs(s), letters);
    trPrintf(__FILE__, __LINE__, "fioCmpAttribs():    Old Attrib's: '%s'\n", letters);
    fioAttribLetters(fioAttribWinAttrs(n), letters);
    trPrintf(__FILE__, __LINE__, "fioCmpAttribs():    New Attrib's: '%s'\n", letters);
  }
  traceMark(m.secSizes || m.secCrc, "File Security");
  if (m.secSizes) {
    static const char *const kParts[4] = {"Owner", "Group", "DACL", "SACL"};
    for (int i = 0; i < 4; i++)
      trPrintf(__FILE__, __LINE__, "fioCmpAttribs():    Old %s Size = %u, New %s Size = %u\n",
               kParts[i], fioDepGet32(s->dep, kDepSecSize[i]), kParts[i],
               fioDepGet32(n->dep, kDepSecSize[i]));
  }
  traceMark(m.share, "File Share");
}

// ---- Putting attributes back ----

int setDirTimes(const char *path, const FioAttrib *a) {
  HANDLE dir = INVALID_HANDLE_VALUE;
  DWORD code = getDirectoryHandle(path, &dir);
  if (code != 0) return TransWin32RC(code, "fioSetDirAttrib(): getDirectoryHandle()");
  FILETIME write = fioDepGetTime(a->dep, kDepWriteTime);
  int rc = 0;
  // For other file systems the write time is rebuilt from the DOS fields, which hold local time,
  // so it must be turned into UTC before SetFileTime. The creation and access times are used as
  // recorded.
  if (a->fsType != static_cast<uint8_t>(FS_TYPE_NTFS)) {
    FILETIME local{};
    if (!DosDateTimeToFileTime(fioDepGet16(a->dep, kDepDosDate), fioDepGet16(a->dep, kDepDosTime),
                               &local))
      rc = TransWin32RC(GetLastError(), "fioSetDirAttrib(): DosDateTimeToFileTime");
    else if (!LocalFileTimeToFileTime(&local, &write))
      rc = TransWin32RC(GetLastError(), "fioSetDirAttrib(): LocalFileTimeToFileTime");
  }
  if (rc == 0) {
    FILETIME create = fioDepGetTime(a->dep, kDepCreateTime);
    FILETIME access = fioDepGetTime(a->dep, kDepAccessTime);
    if (!SetFileTime(dir, &create, &access, &write))
      rc = TransWin32RC(GetLastError(), "fioSetDirAttrib(): SetFileTime");
  }
  CloseHandle(dir);
  return rc;
}

// What fioGetAttrib and fioGetAttribOpen fill once the object's find data
// is read: found is the find that read it (INVALID_HANDLE_VALUE for a
// root), streamsSeen as fioGetAttribOpen takes it.
int fillRecord(FileSpec *spec, const char *path, const WIN32_FIND_DATAA &fd, HANDLE found, int streamsSeen,
               FioAttrib *attrib) {
  // The order matters: the find data first, since the stream step reads the size from it, then the
  // file-system type, since both NTFS tests below depend on it. If the type cannot be found,
  // fsType keeps the zero from startRecord.
  fioStoreFindData(attrib, fd);
  int16_t fsType = 0;
  if (fioGetFsType(spec, &fsType)) attrib->fsType = static_cast<uint8_t>(fsType);

  // A root has no find, so its security is read by path. For other objects the open find is used,
  // which saves looking the object up again.
  if (onNtfsUnderNT(attrib) && !skipNTPermissions()) {
    DWORD code = static_cast<DWORD>(found != INVALID_HANDLE_VALUE ? fioFillFoundSecurity(attrib, found, path)
                                                                 : fioFillSecurity(attrib, path));
    if (code != 0) {
      trLogPrintf(__FILE__, __LINE__, TF_FILEOPS, "fioGetAttrib(): getFileSecurityInfo(%s%s%s) failed\n",
                  safe(spec->fs), safe(spec->hl), safe(spec->ll));
      // Traces the Win32 code; the two return codes below say more than its translation.
      (void)TransWin32RC(code, "NtSecurityRead(): getSecurityDescriptor() for SACL SD");
      // A missing privilege gets a code of its own, so that a caller can tell it from an
      // unreadable descriptor. Either way the streams and the share fields have not been filled
      // when this returns.
      return code == kWin32PrivilegeNotHeld ? FIO_RC_PRIVILEGE_MISSING : FIO_RC_SECURITY_READ;
    }
  }
  // A negative streamsSeen means the caller does not know, so the find is asked. Zero means no
  // named stream, and a positive value means there is at least one; both spare that question.
  if (onNtfsUnderNT(attrib) && !spec->root) {
    if (streamsSeen < 0)
      fioFillFoundStreamSizes(attrib, found, path);
    else
      fillStreamSizes(attrib, path, streamsSeen > 0);
  }
  if (psIsWinNT() && spec->root) {
    uint32_t m = 0, n = 0, v = 0, crc = 0;
    // A root that is not shared records zero sizes and checksum.
    static_cast<void>(getFileShareInfo(spec, &m, &n, &v, &crc, nullptr, true));
    fioDepPut32(attrib->dep, kDepShareCrc, crc);
    fioDepPut32(attrib->dep, kDepShareMachLen, m);
    fioDepPut32(attrib->dep, kDepShareNameLen, n);
    fioDepPut32(attrib->dep, kDepShareDataLen, v);
  }
  return 0;
}

// The start of both fills: an empty record of this version, and the
// object's full name (null when there is no memory for it).
const char *startRecord(FileSpec *spec, FioAttrib *attrib) {
  std::memset(attrib, 0, sizeof *attrib);
  attrib->version = FIO_RECORD_VERSION;
  if (fmResolveFsName(spec) != RC_OK) return nullptr;
  return fmGetFullName(spec);
}

}  // namespace

// ---- Public operations ----

int fioGetAttrib(FileSpec *spec, FioAttrib *attrib) {
  if (TR_ENTER)
    trPrintf(__FILE__, __LINE__, "fioGetAttrib(%s%s%s): Entry.\n", safe(spec->fs), safe(spec->hl),
             safe(spec->ll));
  // Keeps Windows from stopping the process with a dialog, such as one asking for a disk in an
  // empty drive; the lookup then fails with a code instead. The earlier mode returns when the
  // guard leaves scope.
  FioCritErrGuard quiet;
  const char *path = startRecord(spec, attrib);
  if (!path) return RC_NO_MEMORY;

  WIN32_FIND_DATAA fd;
  std::memset(&fd, 0, sizeof fd);
  if (spec->root) {
    DWORD code = 0;
    getRootAttrib(path, &fd, &code);
    // getRootAttrib reports a missing root as RC_SYSTEM_ERROR in the same variable that otherwise
    // carries a Win32 code. It is already a client code and must be returned as it is, not
    // translated.
    if (code == RC_SYSTEM_ERROR) {
      attrib->objType = FIO_OBJTYPE_INVALID;
      return RC_SYSTEM_ERROR;
    }
    if (code != 0) {
      attrib->objType = FIO_OBJTYPE_INVALID;
      return TransWin32RC(code, "fioGetAttrib():getRootAttrib");
    }
  }
  FindCloser found;
  if (!spec->root) {
    DWORD code = lookUpObject(path, &fd, &found.h);
    if (code != 0) {
      std::memset(&fd, 0, sizeof fd);
      return failedLookUp(spec, attrib, code);
    }
  }
  return fillRecord(spec, path, fd, found.h, -1, attrib);
}

// Fills the record from a file the caller already has open; that handle is not closed here. Roots
// and calls without a handle take the ordinary path by name.
int fioGetAttribOpen(FileSpec *spec, HANDLE file, int streamsSeen, FioAttrib *attrib) {
  if (spec->root || file == INVALID_HANDLE_VALUE) return fioGetAttrib(spec, attrib);
  FioCritErrGuard quiet;
  const char *path = startRecord(spec, attrib);
  if (!path) return RC_NO_MEMORY;
  WIN32_FIND_DATAA fd;
  std::memset(&fd, 0, sizeof fd);
  FindCloser found;
  found.h = platFindOpenFile(file, path, &fd);
  if (found.h == INVALID_HANDLE_VALUE) {
    // The code is taken at once, before another call can replace it. Not found is a final answer;
    // after any other failure the lookup by name is tried, and it starts by clearing the record
    // again.
    const DWORD code = GetLastError();
    if (code == kWin32FileNotFound) return failedLookUp(spec, attrib, code);
    return fioGetAttrib(spec, attrib);
  }
  return fillRecord(spec, path, fd, found.h, streamsSeen, attrib);
}

namespace {

// The callers come here only after a successful read, so a failed one leaves the security fields
// untouched instead of half written.
void putSecurity(FioAttrib *a, const uint32_t sizes[FIO_SEC_PARTS], uint32_t crc) {
  for (int i = 0; i < FIO_SEC_PARTS; i++) fioDepPut32(a->dep, kDepSecSize[i], sizes[i]);
  fioDepPut32(a->dep, kDepSecCrc, crc);
}

}  // namespace

int fioFillSecurity(FioAttrib *a, const char *path) {
  uint32_t sizes[FIO_SEC_PARTS] = {};
  uint32_t crc = 0;
  int rc = getFileSecurityInfo(path, sizes, &crc);
  if (rc == 0) putSecurity(a, sizes, crc);
  return rc;
}

int fioFillFoundSecurity(FioAttrib *a, HANDLE find, const char *path) {
  uint32_t sizes[FIO_SEC_PARTS] = {};
  uint32_t crc = 0;
  int rc = getFoundSecurityInfo(find, path, sizes, &crc);
  if (rc == 0) putSecurity(a, sizes, crc);
  return rc;
}

// A difference in content, time, security, streams or share means the object is sent again, and
// that outranks everything else. Attributes alone, such as a cleared archive bit, need only an
// update. So does a stored record flagged as old form, even when nothing differs.
int fioCmpAttribs(const FioAttrib *stored, const FioAttrib *current) {
  CmpMarks m = compareRecords(stored, current);
  int result = ATTRIBS_EQUAL;
  if (m.size || m.dateTime || m.secSizes || m.secCrc || m.streams || m.share)
    result = ATTRIBS_BACKUP;
  else if (m.attrs || (stored->srvFlags & FIO_SRVFLAG_OLD_FORM))
    result = ATTRIBS_UPDATE;
  if (TR_FIOATTRIBS) {
    traceComparison(stored, current, m);
    trPrintf(__FILE__, __LINE__, "fioCmpAttribs(): returning %s\n",
             result == ATTRIBS_BACKUP   ? "ATTRIBS_BACKUP"
             : result == ATTRIBS_UPDATE ? "ATTRIBS_UPDATE"
                                        : "ATTRIBS_EQUAL");
  }
  return result;
}

// Without a date the full comparison decides. With one, only the write time counts, so a change of
// security or attributes alone does not make the object changed. The write time is compared as
// local time, and only a strictly later one qualifies.
bool fioChangedSince(const FioAttrib *stored, const FioAttrib *current, const ServerDate *date) {
  if (!date) return fioCmpAttribs(stored, current) != ATTRIBS_EQUAL;
  ServerDate written{};
  fioGetAttribDate(current, &written, FIO_DATE_WRITE);
  return dateCompare(&written, date) > 0;
}

// The comparison is strict: equal write times give 0, whichever way round the records are passed.
int fioAttribIsNewer(const FioAttrib *a, const FioAttrib *b) {
  FILETIME aw = fioDepGetTime(a->dep, kDepWriteTime), bw = fioDepGetTime(b->dep, kDepWriteTime);
  return CompareFileTime(&aw, &bw) > 0 ? 1 : 0;
}

// Gives the chosen time in local time. The result is 0 in each case, also for an unknown selector
// or a failed conversion, when *out is left as it was; a caller must therefore set *out
// beforehand, as fioChangedSince does.
int fioGetAttribDate(const FioAttrib *attrib, ServerDate *out, int which) {
  size_t off;
  switch (which) {
    case FIO_DATE_WRITE: off = kDepWriteTime; break;
    case FIO_DATE_CREATE: off = kDepCreateTime; break;
    case FIO_DATE_ACCESS: off = kDepAccessTime; break;
    default: return 0;
  }
  FILETIME utc = fioDepGetTime(attrib->dep, off), local{};
  SYSTEMTIME st{};
  // A time that does not convert leaves the date as it was.
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st)) return 0;
  dateSetYear(out, st.wYear);
  out->month = static_cast<uint8_t>(st.wMonth);
  out->day = static_cast<uint8_t>(st.wDay);
  out->hour = static_cast<uint8_t>(st.wHour);
  out->minute = static_cast<uint8_t>(st.wMinute);
  out->second = static_cast<uint8_t>(st.wSecond);
  return 0;
}

// Adds up the bytes of the stream with its framing. A 1000-byte file off NTFS, with no share,
// gives 1000 + 9 + 1 = 1010. On NTFS with owner 28, group 28, DACL 100 and no SACL, the security
// block adds 156 + 9 + 16 = 181, for 1191 in all.
Num64 fioGetDataSize(const FioAttrib *attrib) {
  uint64_t sum = 0;
  uint64_t size = Num64ToU64(attrib->size);
  if (fioAttribClass(attrib) != FIO_CLASS_DIR && size > 0) sum += size + kBlockHeader;
  if (onNtfsUnderNT(attrib)) {
    // The security block goes with the owner, group and DACL. The SACL is
    // counted when there is one but may be empty: without the security
    // privilege audit lists are left out, and the stream still carries the
    // rest. Counting the block only with all four would give a folder of
    // an unprivileged user (it has no other data) no stream at all, and
    // its restore would leave it open to everyone.
    uint64_t sec = 0;
    bool present = true;
    for (size_t off : kDepSecSize) {
      uint32_t part = fioDepGet32(attrib->dep, off);
      if (part == 0 && off != kDepSaclSize) present = false;
      sec += part;
    }
    if (present) sum += sec + kBlockHeader + kSecurityBlockFields;
  }
  if (psIsWinNT() && fioDepGet32(attrib->dep, kDepShareNameLen) != 0)
    sum += static_cast<uint64_t>(fioDepGet32(attrib->dep, kDepShareMachLen)) +
           fioDepGet32(attrib->dep, kDepShareNameLen) + fioDepGet32(attrib->dep, kDepShareDataLen) +
           kBlockHeader + kShareBlockFields;
  // The version byte is counted only if there is something to send, so an object with no data at
  // all keeps a size of exactly 0.
  if (sum > 0) sum += kStreamVersionByte;
  return U64ToNum64(sum);
}

int fioSetAttrib(FileSpec *spec, uint32_t winAttrs) {
  // The attributes of a root are left alone, and the call still succeeds, so callers need no
  // special case for roots.
  if (spec->root) return 0;
  const char *path = fmGetFullName(spec);
  if (!path) return RC_NO_MEMORY;
  FioCritErrGuard quiet;
  DWORD code = 0;
  if (!fioSetFileAttributes(path, winAttrs, &code)) {
    if (TR_FILEOPS || TR_DIROPS)
      trPrintf(__FILE__, __LINE__, "fioSetAttrib(): SetFileAttributes: RC=%d\n",
               static_cast<int>(code));
    return TransWin32RC(code, "fioSetAttrib(): SetFileAttributes");
  }
  return 0;
}

int fioSetAttribNormal(FileSpec *spec) { return fioSetAttrib(spec, FILE_ATTRIBUTE_NORMAL); }

// Off Windows NT the times are skipped, as getDirectoryHandle cannot open a directory there. If
// setting the times fails, the attributes are not set either.
int fioSetDirAttrib(FileSpec *spec, const FioAttrib *attrib) {
  if (spec->root) return 0;
  const char *path = fmGetFullName(spec);
  if (!path) return RC_NO_MEMORY;
  if (psIsWinNT()) {
    FioCritErrGuard quiet;
    int rc = setDirTimes(path, attrib);
    if (rc != 0) return rc;
  }
  return fioSetAttrib(spec, fioAttribWinAttrs(attrib));
}

// Failures are traced but not returned: the result is 0 in each case. Anything that is not of the
// file class goes the directory way, which also restores the times.
int FIOChgAttrib(FileSpec *spec, const FioAttrib *attrib) {
  if (!attrib) return 0;
  if (fioAttribClass(attrib) == FIO_CLASS_FILE) {
    int rc = fioSetAttrib(spec, fioAttribWinAttrs(attrib));
    if (rc != 0 && (TR_GENERAL || TR_DIROPS))
      trPrintf(__FILE__, __LINE__, "FIOChgAttrib(): fioSetAttribs(): rc = %d\n", rc);
  } else {
    int rc = fioSetDirAttrib(spec, attrib);
    if (rc != 0 && (TR_GENERAL || TR_DIROPS))
      trPrintf(__FILE__, __LINE__, "FIOChgAttrib(): fioSetDirAttribs(): rc = %d\n", rc);
  }
  return 0;
}

int fioDelete(FileSpec *spec) {
  FioAttrib attrib;
  int rc = fioGetAttrib(spec, &attrib);
  if (rc != 0) return rc;
  // A directory is left in place and the call returns 0, so success does not prove that the object
  // is gone.
  if (fioAttribClass(&attrib) == FIO_CLASS_DIR) {
    if (TR_FILEOPS)
      trPrintf(__FILE__, __LINE__, "fioDelete(): '%s%s%s' is a Directory. Can't delete.\n",
               safe(spec->fs), safe(spec->hl), safe(spec->ll));
    return 0;
  }
  const char *path = fmGetFullName(spec);
  if (!path) return RC_NO_MEMORY;
  FioCritErrGuard quiet;
  DWORD code = 0;
  // DeleteFile refuses a read-only file, so the attributes are reset first.
  if (!fioSetFileAttributes(path, FILE_ATTRIBUTE_NORMAL, &code))
    return TransWin32RC(code, "fioDelete(): SetFileAttributes");
  if (!fioDeleteFile(path, &code)) return TransWin32RC(code, "fioDelete(): DeleteFile");
  return 0;
}

// Returns 1 with *type set, or 0 if the type is unknown. A share name with a drive letter assigned
// is looked up by that letter; one without goes to the share table. So "c:" uses slot 2, and a
// first character such as '1' gives 0.
int fioGetFsType(FileSpec *spec, int16_t *type) {
  readyFsTypeCache();
  const char *fs = safe(spec->fs);
  bool unc = fs[0] == '\\' && fs[1] == '\\';
  char letter = unc ? spec->driveLetter : fs[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter != '\0' && (letter < 'A' || letter > 'Z')) return 0;
  if (letter != '\0') return driveFsType(letter, type);
  return uncFsType(fs, type);
}

// Only drops the flag; the tables are cleared by the next fioGetFsType, through readyFsTypeCache.
void fioResetFsTypeCache() { g_fsTypes.ready = false; }

// The buffer must hold FIO_ATTRIB_LETTERS_SIZE bytes, the terminator included, which the copy
// brings along. A hidden, read-only file gives "---H-R".
void fioAttribLetters(uint32_t winAttrs, char *text) {
  std::memcpy(text, "------", FIO_ATTRIB_LETTERS_SIZE);
  if (winAttrs & FILE_ATTRIBUTE_COMPRESSED) text[0] = 'C';
  if (winAttrs & FILE_ATTRIBUTE_ARCHIVE) text[1] = 'A';
  if (winAttrs & FILE_ATTRIBUTE_DIRECTORY) text[2] = 'D';
  if (winAttrs & FILE_ATTRIBUTE_HIDDEN) text[3] = 'H';
  if (winAttrs & FILE_ATTRIBUTE_SYSTEM) text[4] = 'S';
  if (winAttrs & FILE_ATTRIBUTE_READONLY) text[5] = 'R';
}

// ---- Named streams ----

uint32_t GetStreamSize(const char *path, int streamId) {
  static const char *const kStreamNames[FIO_AFP_STREAM_COUNT] = {
      "AFP_Resource", "AFP_AFPInfo", "AFP_Info", "AFP_IndIndex", "AFP_DeskTop"};
  if (streamId < 0 || streamId >= FIO_AFP_STREAM_COUNT) return 0;
  char name[MAX_PATH * 2];
  int n = std::snprintf(name, sizeof name, "%s:%s", path, kStreamNames[streamId]);
  if (n < 0 || static_cast<size_t>(n) >= sizeof name) return 0;
  DWORD code = 0;
  // The right to the audit list is requested only when it is allowed, because without the
  // privilege the whole open would be refused. Backup semantics are needed since the object may be
  // a directory.
  HANDLE h = fioCreateFile(name, GENERIC_READ | (fioAuditListsAllowed() ? ACCESS_SYSTEM_SECURITY : 0),
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS |
                               FILE_ATTRIBUTE_NORMAL,
                           nullptr, &code);
  if (h == INVALID_HANDLE_VALUE) {
    if (code == kWin32FileNotFound || code == kWin32PathNotFound) {
      if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "GetStreamSize(): Stream '%s' doesn't exists\n", name);
    } else {
      trLogPrintf(__FILE__, __LINE__, TF_FILEOPS, "AltStreamSize(): CreateFile: Win32 RC=%d\n",
                  static_cast<int>(code));
    }
    return 0;
  }
  DWORD high = 0;
  DWORD size = GetFileSize(h, &high);
  uint32_t result = size;
  // INVALID_FILE_SIZE is also a possible low half of a real size, so only a last error other than
  // 0 makes it a failure.
  if (size == INVALID_FILE_SIZE && GetLastError() != 0) {
    trLogPrintf(__FILE__, __LINE__, TF_FILEOPS, "GetStreamSize(): GetFileSize: Win32 RC=%d",
                static_cast<int>(GetLastError()));
    result = 0;
  }
  CloseHandle(h);
  return result;
}

// ---- Name forms: the wrappers ----

namespace {

constexpr UINT kSemFailCriticalErrors = 0x0001;
constexpr DWORD kWin32AccessDenied = 5;
constexpr DWORD kWin32NotSupported = 120;
constexpr DWORD kWin32NameTooLong = 206;
constexpr DWORD kDirHandleAccess = 0xC0000000u;  // read and write; the audit list with the privilege

int g_unicodeMode = 0;
psMutex g_fioLock;
bool g_fioLockMade = false;

// In the Unicode file-name mode the names go through UTF-16 with a fixed
// room; a name that does not fit is refused, never cut (a cut name would
// address another object). The host's narrow calls take the same UTF-8
// names, so the name itself is passed on unchanged.
bool wideNameFits(const char *name, size_t room, DWORD *code) {
  // The check applies only in Unicode mode and is lifted while TSF_DISPLAYNATIVECP is on; in those
  // cases the length of the name is left to the system call.
  if (!g_unicodeMode || TEST_FLAG_ON(TSF_DISPLAYNATIVECP)) return true;
  size_t units = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; p++) {
    // Continuation bytes are skipped, so each character counts once by its lead byte: the two
    // bytes C3 A9 are one unit, the four bytes F0 9F 98 80 are two.
    if ((*p & 0xC0) != 0x80) units += (*p >= 0xF0) ? 2 : 1;  // four-byte forms need a pair
  }
  // The test is strict because the terminator needs a unit too: a room of 260 takes names of at
  // most 259 units.
  if (units < room) return true;
  *code = kWin32NameTooLong;
  return false;
}

// The wrappers report failure through *code, and callers such as getRootAttrib test only that. A
// failed call that left no last error must therefore still give a non-zero code.
DWORD lastErrorOr(DWORD fallback) {
  DWORD e = GetLastError();
  return e ? e : fallback;
}

}  // namespace

// The error mode belongs to the process, so the old value is kept and put back. Nested guards work
// because they are destroyed in reverse order; fioDelete, for one, takes its own after
// fioGetAttrib has released its guard.
FioCritErrGuard::FioCritErrGuard() : previous_(SetErrorMode(kSemFailCriticalErrors)) {}
FioCritErrGuard::~FioCritErrGuard() { SetErrorMode(previous_); }

HANDLE fioCreateFile(const char *name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                     DWORD disposition, DWORD flags, HANDLE templateFile, DWORD *code) {
  *code = 0;
  if (!wideNameFits(name, FIO_WIDE_CREATE_ROOM, code)) return INVALID_HANDLE_VALUE;
  HANDLE h = CreateFileA(name, access, share, security, disposition, flags, templateFile);
  if (h == INVALID_HANDLE_VALUE) *code = lastErrorOr(kWin32FileNotFound);
  return h;
}

// Follows the same contract as fioCreateFile: *code is 0 on success, and a name that does not fit
// fails with 206 before the system is asked.
HANDLE fioCreateNewExact(const char *name, DWORD access, DWORD share, DWORD flags, DWORD *code) {
  *code = 0;
  if (!wideNameFits(name, FIO_WIDE_CREATE_ROOM, code)) return INVALID_HANDLE_VALUE;
  HANDLE h = platCreateNewExact(name, access, share, flags);
  if (h == INVALID_HANDLE_VALUE) *code = lastErrorOr(kWin32FileNotFound);
  return h;
}

HANDLE fioCreateUnnamed(const char *name, DWORD access, DWORD share, DWORD flags, DWORD *code) {
  *code = 0;
  if (!wideNameFits(name, FIO_WIDE_CREATE_ROOM, code)) return INVALID_HANDLE_VALUE;
  HANDLE h = platCreateUnnamed(name, access, share, flags);
  if (h == INVALID_HANDLE_VALUE) *code = lastErrorOr(kWin32FileNotFound);
  return h;
}

BOOL fioDeleteFile(const char *name, DWORD *code) {
  *code = 0;
  if (!wideNameFits(name, FIO_WIDE_NAME_ROOM, code)) return FALSE;
  BOOL ok = DeleteFileA(name);
  if (!ok) *code = lastErrorOr(kWin32FileNotFound);
  return ok;
}

HANDLE fioFindFirst(const char *name, WIN32_FIND_DATAA *data, DWORD *code) {
  *code = 0;
  if (!wideNameFits(name, FIO_WIDE_NAME_ROOM, code)) return INVALID_HANDLE_VALUE;
  HANDLE h = FindFirstFileA(name, data);
  if (h == INVALID_HANDLE_VALUE) *code = lastErrorOr(kWin32FileNotFound);
  return h;
}

BOOL fioFindNext(HANDLE find, WIN32_FIND_DATAA *data, DWORD *code) {
  *code = 0;
  BOOL ok = FindNextFileA(find, data);
  // The code is passed on as it stands, with no fallback. FALSE also comes at the normal end of a
  // listing, so the caller has to look at *code to tell the end from an error.
  if (!ok) *code = GetLastError();
  return ok;
}

BOOL fioSetFileAttributes(const char *name, DWORD attributes, DWORD *code) {
  *code = 0;
  if (!wideNameFits(name, FIO_WIDE_NAME_ROOM, code)) return FALSE;
  BOOL ok = SetFileAttributesA(name, attributes);
  if (!ok) *code = lastErrorOr(kWin32FileNotFound);
  return ok;
}

DWORD fioGetFileAttributes(const char *name, DWORD *code) {
  *code = 0;
  if (!wideNameFits(name, FIO_WIDE_NAME_ROOM, code)) return INVALID_FILE_ATTRIBUTES;
  DWORD attrs = GetFileAttributesA(name);
  if (attrs == INVALID_FILE_ATTRIBUTES) *code = lastErrorOr(kWin32FileNotFound);
  return attrs;
}

BOOL fioCreateDirectory(const char *name, LPSECURITY_ATTRIBUTES security, DWORD *code) {
  *code = 0;
  if (!wideNameFits(name, FIO_WIDE_NAME_ROOM, code)) return FALSE;
  // The narrow form passes no security attributes.
  BOOL ok = CreateDirectoryA(name, g_unicodeMode ? security : nullptr);
  if (!ok) *code = lastErrorOr(kWin32PathNotFound);
  return ok;
}

// ---- Small file services ----

void fioSetUnicodeFilenameMode(int mode) {
  // Any non-zero mode counts as 1. On Windows 9x the mode stays off whatever is asked, so
  // fioGetUnicodeFilenameMode may differ from the value set.
  g_unicodeMode = (mode && !psIsWin9x()) ? 1 : 0;
  if (TR_FILEOPS)
    trPrintf(__FILE__, __LINE__, "fioSetUnicodeFilenameMode(): Unicode filename mode set to %s .\n",
             g_unicodeMode ? "On" : "Off");
}

int fioGetUnicodeFilenameMode() { return g_unicodeMode; }

bool fioFileExists(const char *path, DWORD *code) {
  std::string copy = safe(path);
  // The answer is in *code; the attributes themselves are not wanted.
  static_cast<void>(fioGetFileAttributes(copy.c_str(), code));
  // Access denied means that something is there, so it counts as existing, but *code keeps the 5.
  // A plain absence returns false with *code 0, while any other failure returns false with its
  // code.
  if (*code == 0 || *code == kWin32AccessDenied) return true;
  if (*code == kWin32FileNotFound || *code == kWin32PathNotFound) *code = 0;
  return false;
}

// Works like the C access call: 0, or -1 with the reason in errno. The branches below bring each
// kind of lookup down to one Win32 code, which is then turned into ENOENT or EACCES.
int ntFileAccess(FileSpec *spec, int mode) {
  const char *path = fmResolveFsName(spec) == RC_OK ? fmGetFullName(spec) : nullptr;
  if (!path) {
    errno = ENOMEM;
    return -1;
  }
  if (TR_FILEOPS)
    trPrintf(__FILE__, __LINE__, "ntFileAccess(): Entry, File '%s', access mode '%d' ", path, mode);
  DWORD code = 0;
  WIN32_FIND_DATAA fd;
  std::memset(&fd, 0, sizeof fd);
  if (mode == FIO_ACCESS_EXISTS) {
    // fioFileExists reports a plain absence with code 0, which the test below would take for
    // success, so it is turned back into not found.
    if (!fioFileExists(path, &code) && code == 0) code = kWin32FileNotFound;
  } else if (spec->root) {
    getRootAttrib(path, &fd, &code);
  } else {
    code = lookUpObject(path, &fd);
  }
  if (code == 0) {
    bool writing = mode == FIO_ACCESS_WRITE || mode == FIO_ACCESS_READWRITE;
    // In the existence mode fd stays zero, but this test is for the writing modes only, and those
    // have filled it from the root or the lookup.
    if (writing && (fd.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
      if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "ntFileAccess(): Access to r/o file '%s' denied.", path);
      errno = EACCES;
      return -1;
    }
    return 0;
  }
  if (code == kWin32FileNotFound || code == kWin32PathNotFound) {
    if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "ntFileAccess(): File '%s' not found.", path);
    errno = ENOENT;
    return -1;
  }
  if (TR_FILEOPS)
    trPrintf(__FILE__, __LINE__, "ntFileAccess(): FindFirstFile(%s): Win32 RC=%d.\n", path,
             static_cast<int>(code));
  errno = EACCES;
  return -1;
}

int fioCheckAccess(FileSpec *spec, int mode) {
  FioCritErrGuard quiet;
  if (ntFileAccess(spec, mode) == 0) return 0;
  // The reason is read from errno, so no call that could change it may be put between ntFileAccess
  // and this line.
  return errno == EACCES ? RC_ACCESS_DENIED : RC_NOT_FOUND;
}

bool fioIsFilesizeSupported(const FioAttrib *attrib) {
  bool win95 = psIsWin9x() && !psIsWin98();
  // The limit applies to Windows 95 only, and psIsWin9x has to be narrowed because it covers
  // Windows 98 as well. A size of 2147483647 bytes passes there, and one byte more does not.
  bool ok = !(win95 && Num64ToU64(attrib->size) > 0x7FFFFFFFu);
  if (!ok)
    trLogPrintf(__FILE__, __LINE__, TF_FILEOPS,
                "fioIsFileSizeSupported():\nFile sizes greater than 2 Gigabytes are not supported on "
                "Windows 95.\n");
  if (TR_FILEOPS)
    trPrintf(__FILE__, __LINE__, "fioIsFilesizeSupported(): Returning %s.\n", ok ? "True" : "False");
  return ok;
}

// Roots are asked for their attributes because a find does not work on a root directory. Only
// dwFileAttributes is filled; the size and times stay zero, and so they end up in the record.
void getRootAttrib(const char *path, WIN32_FIND_DATAA *data, DWORD *code) {
  std::memset(data, 0, sizeof *data);
  DWORD attrs = fioGetFileAttributes(path, code);
  if (*code == kWin32FileNotFound || *code == kWin32PathNotFound) {
    trLogPrintf(__FILE__, __LINE__, TF_FILEOPS, "getRootAttrib(): Root directory %s not found\n", path);
    *code = RC_SYSTEM_ERROR;
    return;
  }
  // Any other failure keeps its Win32 code: the all-ones failure value is
  // no set of attributes.
  if (*code != 0) return;
  data->dwFileAttributes = attrs;
}

// Creates the last part of the path only; its parent must exist. A directory that is already there
// is a failure too, reported through the translated code.
int fioMakeDirectory(const char *path) {
  if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "fioMakeDirectory(%s): Entry.\n", path);
  FioCritErrGuard quiet;
  DWORD code = 0;
  if (!fioCreateDirectory(path, nullptr, &code)) {
    trLogPrintf(__FILE__, __LINE__, TF_FILEOPS, "CreateDirectory(): Win32 RC=%d .\n",
                static_cast<int>(code));
    return TransWin32RC(code, "fioMakeDirectory:uc_CreateDirectory");
  }
  return 0;
}

// Returns a raw Win32 code, which setDirTimes translates. On 0 the caller owns the handle and must
// close it; otherwise *handle is the invalid value. Backup semantics are what allows a directory
// to be opened at all.
DWORD getDirectoryHandle(const char *path, HANDLE *handle) {
  *handle = INVALID_HANDLE_VALUE;
  if (!psIsWinNT()) return kWin32NotSupported;
  DWORD code = 0;
  const DWORD access = kDirHandleAccess | (fioAuditListsAllowed() ? ACCESS_SYSTEM_SECURITY : 0);
  *handle = fioCreateFile(path, access, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS, nullptr, &code);
  return *handle == INVALID_HANDLE_VALUE ? code : 0;
}

void fioInitLock() {
  // Nothing of the layer takes the lock; with locking off it is not made.
  if (psNoLocking || g_fioLockMade) return;
  psMutexInit(&g_fioLock);
  g_fioLockMade = true;
}

// Destroys only what fioInitLock made, so a call without a lock or a second call does nothing, and
// the lock can be made again afterwards.
void fioTermLock() {
  if (!g_fioLockMade) return;
  psMutexDestroy(&g_fioLock);
  g_fioLockMade = false;
}

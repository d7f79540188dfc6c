// Objects opened for their data stream: HlOpen and HlClose (which puts back
// times, compression, attributes and the held-back security after a
// restore), the handlers of the unnamed data block and of the five named
// streams. At most one Win32 handle of an object is open at a time, kept in
// its HlObject; no handler trusts a count beyond the buffer it was given.

#include "ntfileio.h"

#include "fmname.h"
#include "mempool.h"
#include "ntrc.h"
#include "ntutil.h"
#include "procopts.h"
#include "psfsinfo.h"
#include "trace.h"
#include "vdmem.h"
#include "vdrc.h"
#include "winapi.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr UINT kSemFailCriticalErrors = 0x0001;
constexpr DWORD kWin32FileNotFound = 2;
constexpr DWORD kWin32PathNotFound = 3;
constexpr DWORD kWin32AccessDenied = 5;
constexpr DWORD kWin32FileExists = 80;
constexpr int kRcDeviceError = RC_DEVICE_ERROR;  // TransWin32RC of a device error
constexpr uint32_t kFileMarker = 0x46494C45;
constexpr uint32_t kDeadMarker = 0xFFFFFFFFu;

std::atomic<uint32_t> g_seqNum{0};
std::atomic<uint32_t> g_handleId{0};

const char *safe(const char *s) { return s ? s : ""; }

bool isReadMode(uint16_t m) { return m == FIO_OPEN_READ_SHARED || m == FIO_OPEN_READ_ONLY; }
bool isRestoreMode(uint16_t m) { return m == FIO_OPEN_REPLACE || m == FIO_OPEN_NEW; }

const char *fullName(HlObject *o) { return fmGetFullName(o->spec); }

// Size of the data block: the unnamed stream alone when the record counts
// an "AFP_Resource" stream into the object's size.
uint64_t dataBlockSize(const FioAttrib *a, bool namedStreams) {
  if (namedStreams && fioDepGet32(a->dep, kDepAfpResource) != 0)
    return (static_cast<uint64_t>(fioDepGet32(a->dep, kDepDataSizeHi)) << 32) |
           fioDepGet32(a->dep, kDepDataSizeLo);
  return Num64ToU64(a->size);
}

struct OpenParams {
  DWORD access, share, disposition;
};
OpenParams paramsFor(uint16_t mode) {
  switch (mode) {
    case FIO_OPEN_READ_SHARED: return {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING};
    case FIO_OPEN_READ_ONLY: return {GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING};
    case FIO_OPEN_REPLACE: return {GENERIC_WRITE, 0, CREATE_ALWAYS};
    default: return {GENERIC_WRITE, 0, CREATE_NEW};
  }
}

// The object's directory exists (restore modes).
bool directoryExists(FileSpec *spec) {
  FileSpec *dir = fioCopySpec(spec);
  if (!dir) return false;
  bool ok = fmSetLl(dir, "") == 0 && fioCheckAccess(dir, FIO_ACCESS_EXISTS) == 0;
  fmDeleteFileSpec(dir);
  return ok;
}

// Mode 2: a hidden or system object is made normal, so it can be replaced.
int clearHiddenSystem(const char *path) {
  DWORD code = 0;
  DWORD attrs = fioGetFileAttributes(path, &code);
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    if (code == kWin32FileNotFound || code == kWin32PathNotFound) return 0;
    return TransWin32RC(code, "HlOpen(): GetFileAttributes");
  }
  if (!(attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))) return 0;
  if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "HlOpen(): Resetting file attributes on file '%s'\n", path);
  if (!fioSetFileAttributes(path, FILE_ATTRIBUTE_NORMAL, &code))
    return TransWin32RC(code, "HlOpen(): SetFileAttributes");
  return 0;
}

} // namespace

FileSpec *fioCopySpec(const FileSpec *spec) {
  int pool = mempoolCreate(4);
  if (pool == MEMPOOL_INVALID) return nullptr;
  FileSpec *copy = fmCopyFileSpecToPool(pool, spec);
  if (!copy) mempoolDestroy(pool);
  return copy;
}

namespace {

// HlOpen; checkFolder: a restore mode first makes sure the object's folder exists.
int openObject(FileSpec *spec, const FioAttrib *attrib, uint16_t mode, Num64 *size, HlObject **object,
               bool checkFolder) {
  *object = nullptr;
  const char *path = fmGetFullName(spec);
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "HlOpen(%s): Entry.\n", safe(path));
  if (mode != FIO_OPEN_READ_SHARED && mode != FIO_OPEN_READ_ONLY && !isRestoreMode(mode))
    return RC_INVALID_PARM;
  if (!attrib && isReadMode(mode)) return RC_INVALID_PARM;
  if (!path) return RC_NO_MEMORY;
  UINT previous = SetErrorMode(kSemFailCriticalErrors);
  int16_t fsType = 0;
  // The type is in fsType (0 when it cannot be read: handled as not NTFS).
  static_cast<void>(fioGetFsType(spec, &fsType));
  bool nt = fsType == FS_TYPE_NTFS && psIsWinNT();

  if (isReadMode(mode)) {
    if (size) *size = U64ToNum64(dataBlockSize(attrib, nt));
    if (TR_FILEOPS)
      trPrintf(__FILE__, __LINE__,
               mode == FIO_OPEN_READ_SHARED
                   ? "HlOpen(): Opening file '%s' in Shared R/W Mode for Reading\n"
                   : "HlOpen(): Opening file '%s' in Shared Read-Only Mode for Reading\n",
               path);
  } else {
    if (checkFolder && !directoryExists(spec)) {
      SetErrorMode(previous);
      return RC_NOT_FOUND;
    }
    if (mode == FIO_OPEN_REPLACE) {
      if (TR_FILEOPS)
        trPrintf(__FILE__, __LINE__,
                 "HlOpen(): Opening file '%s' in Non-Shared mode for write with replace.\n", path);
      int rc = clearHiddenSystem(path);
      if (rc != 0) {
        SetErrorMode(previous);
        return rc;
      }
    } else if (TR_FILEOPS) {
      trPrintf(__FILE__, __LINE__,
               "HlOpen(): Opening file '%s' in Non-Shared mode for write without replace.\n", path);
    }
  }

  auto *o = static_cast<HlObject *>(VDMEM_CALLOC(1, sizeof(HlObject)));
  if (!o) {
    SetErrorMode(previous);
    return RC_NO_MEMORY;
  }
  o->marker = HL_OBJECT_MARKER;
  o->seqNum = ++g_seqNum;
  o->stream = INVALID_HANDLE_VALUE;
  o->written = INVALID_HANDLE_VALUE;
  o->made = INVALID_HANDLE_VALUE;
  o->mode = mode;
  if (attrib) o->attrib = *attrib;
  o->noRecord = attrib ? 0 : 1;
  o->fsType = fsType;
  o->directory = attrib && fioAttribClass(attrib) == FIO_CLASS_DIR;
  OpenParams p = paramsFor(mode);
  // The system access list comes with the object only to a holder of the
  // security privilege; without it the open asks for what it may have.
  o->access = p.access | (nt && fioAuditListsAllowed() ? ACCESS_SYSTEM_SECURITY : 0);
  o->share = p.share;
  o->disposition = p.disposition;
  o->flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS |
             (psIsWinNT() ? FILE_FLAG_SEQUENTIAL_SCAN : 0);
  o->ntSecurity = nt;
  o->namedStreams = nt;
  o->streamsSeen = -1;
  o->root = spec->root != 0;
  o->prevErrorMode = previous;
  o->spec = spec;
  o->options = optGetCurrentValues();
  *object = o;
  if (TR_FILEOPS)
    trPrintf(__FILE__, __LINE__, "HlOpen(): File successfully openened, seqNum: %ld\n",
             static_cast<long>(o->seqNum));
  return 0;
}

// An object that never held anything on the disk, freed without the close's steps.
void discardObject(HlObject *o) {
  o->marker = kDeadMarker;
  SetErrorMode(o->prevErrorMode);
  VDMEM_FREE(o);
}

} // namespace

int HlOpen(FileSpec *spec, const FioAttrib *attrib, uint16_t mode, Num64 *size, HlObject **object) {
  return openObject(spec, attrib, mode, size, object, true);
}

int HlCreateNew(FileSpec *spec, const FioAttrib *attrib, HlObject **object, bool unnamed) {
  *object = nullptr;
  if (!attrib) return RC_INVALID_PARM;
  // The exclusive create below answers whether the name or its folder is
  // missing: nothing is looked at before it, nor is a name differing from
  // it only in case looked for (the name is the caller's own, made new).
  HlObject *o = nullptr;
  int rc = openObject(spec, attrib, FIO_OPEN_NEW, nullptr, &o, false);
  if (rc != 0) return rc;
  DWORD code = 0;
  HANDLE h = unnamed ? fioCreateUnnamed(fullName(o), o->access, o->share, o->flags, &code)
                     : fioCreateNewExact(fullName(o), o->access, o->share, o->flags, &code);
  if (h == INVALID_HANDLE_VALUE) {
    if (code == kWin32FileNotFound || code == kWin32PathNotFound || code == kWin32FileExists) {
      discardObject(o);
      return code == kWin32FileExists ? RC_OBJ_EXISTS : RC_NOT_FOUND;
    }
    // Any other failure is reported where a file made with its data would
    // report it: the first data block creates the file again.
    if (TR_FILEOPS)
      trPrintf(__FILE__, __LINE__, "HlCreateNew(): CreateFile: Win32 RC=%d, left to the data\n",
               static_cast<int>(code));
  }
  o->made = h;
  o->unnamed = unnamed && h != INVALID_HANDLE_VALUE;
  *object = o;
  return 0;
}

void HlNameOnClose(HlObject *object, const char *name, int *took) {
  // A file that took its own name for its named streams is past this.
  if (!object || object->marker != HL_OBJECT_MARKER || !object->unnamed) return;
  object->nameOnClose = name;
  object->tookName = took;
}

namespace {

// The data block's handle kept for the times, closed.
int closeWritten(HlObject *o) {
  if (o->written == INVALID_HANDLE_VALUE) return 0;
  int rc = CloseHandle(o->written) ? 0 : TransWin32RC(GetLastError(), "HlClose(): CloseHandle");
  o->written = INVALID_HANDLE_VALUE;
  return rc;
}

// The handle the close puts things back through: the one the file's data
// was written with (kept open for this), else one opened here.
HANDLE closingHandle(HlObject *o, const char *path, int *rc) {
  HANDLE h = o->written;
  o->written = INVALID_HANDLE_VALUE;
  if (h != INVALID_HANDLE_VALUE) return h;
  DWORD code = 0;
  h = fioCreateFile(path, o->access, o->share, nullptr, OPEN_ALWAYS, FILE_FLAG_BACKUP_SEMANTICS, nullptr, &code);
  if (h == INVALID_HANDLE_VALUE) *rc = TransWin32RC(code, "HlClose(): CreateFile");
  return h;
}

// Step 1 and 2 of the close: times, and compression through the open object.
int putBackTimes(HlObject *o, const char *path, HANDLE h) {
  int rc = 0;
  const uint8_t *dep = o->attrib.dep;
  FILETIME write = fioDepGetTime(dep, kDepWriteTime);
  // NTFS takes the exact FILETIME; other file systems the DOS stamp.
  if (!(o->fsType == FS_TYPE_NTFS && psIsWinNT())) {
    FILETIME local{};
    if (!DosDateTimeToFileTime(fioDepGet16(dep, kDepDosDate), fioDepGet16(dep, kDepDosTime), &local))
      rc = TransWin32RC(GetLastError(), "hlClose(): DosDateTimeToFileTime");
    else if (!LocalFileTimeToFileTime(&local, &write))
      rc = TransWin32RC(GetLastError(), "hlClose(): LocalFileTimeToFileTime");
  }
  FILETIME create = fioDepGetTime(dep, kDepCreateTime), access = fioDepGetTime(dep, kDepAccessTime);
  if (rc == 0 && !SetFileTime(h, &create, &access, &write))
    rc = TransWin32RC(GetLastError(), "hlClose(): SetFileTime");
  if (TR_FILEOPS)
    trPrintf(__FILE__, __LINE__, rc == 0 ? "HLClose(): Original date/time reset.\n"
                                         : "HLClose(): Unable to reset original date/time.\n");
  if (o->ntSecurity && (fioAttribWinAttrs(&o->attrib) & FILE_ATTRIBUTE_COMPRESSED)) {
    if (!platSetFileCompression(path, TRUE))
      trLogPrintf(__FILE__, __LINE__, TF_FILEOPS,
                  "hlClose(): Compression of  '%s' failed, DeviceIoControl: Win32 RC=%d .\n", path,
                  static_cast<int>(GetLastError()));
    else if (TR_FILEOPS)
      trPrintf(__FILE__, __LINE__, "hlClose(): Compressed  '%s' .\n", path);
  }
  return rc;
}

// h: the object's handle, or none to set them by name.
int putBackAttributes(HlObject *o, const char *path, HANDLE h) {
  DWORD code = 0;
  int rc = 0;
  const DWORD attrs = fioAttribWinAttrs(&o->attrib);
  if (h != INVALID_HANDLE_VALUE) {
    if (!platSetFileAttributesOn(h, attrs)) rc = TransWin32RC(GetLastError(), "HlClose(): SetFileAttributes");
  } else if (!fioSetFileAttributes(path, attrs, &code)) {
    rc = TransWin32RC(code, "HlClose(): SetFileAttributes");
  }
  if (TR_FILEOPS)
    trPrintf(__FILE__, __LINE__, rc == 0 ? "HLClose(): Original standard attributes reset.\n"
                                         : "HLClose(): Unable to reset original standard attributes.\n");
  return rc;
}

// h: the object's handle, or none to set it by name. *later: the handle
// could not set it, it goes by name once the handle is closed.
int putBackSecurity(HlObject *o, const char *path, HANDLE h, bool *later) {
  DWORD code;
  *later = false;
  if (h != INVALID_HANDLE_VALUE) {
    code = setFileSecurityInformationOn(h, o->deferredSecurity);
    if (code == kWin32AccessDenied) {
      *later = true;
      return 0;
    }
  } else {
    code = setFileSecurityInformation(path, o->deferredSecurity);
  }
  fioFreeSecurityParts(&o->deferredSecurity);
  if (code == 0) return 0;
  int rc = TransWin32RC(code, "HlClose(): setFileSecurityInformation");
  if (code == 5)
    trLogPrintf(__FILE__, __LINE__, TF_FILEOPS,
                "hlClose(): Access denied attempting to restore NTFS Security Attributes on object "
                "'%s'.\n", path);
  else if (code == 1314)
    trLogPrintf(__FILE__, __LINE__, TF_FILEOPS,
                "hlClose(): A required privilege is not held for restoring NTFS Security Attributes "
                "on object '%s'.\n", path);
  else
    trLogPrintf(__FILE__, __LINE__, TF_FILEOPS,
                "hlClose(): Win32 RC %d occured restoring NTFS Security Attributes on object '%s'.\n",
                static_cast<int>(code), path);
  trLogPrintf(__FILE__, __LINE__, TF_FILEOPS, "hlClose(): Default NTFS Security Attributes have been set. \n");
  return rc;
}

} // namespace

int HlClose(HlObject *o) {
  if (!o || o->marker != HL_OBJECT_MARKER) return RC_BAD_HANDLE;
  // A file made by the open that no data block took is empty and complete.
  if (o->made != INVALID_HANDLE_VALUE) {
    if (o->written == INVALID_HANDLE_VALUE && !(o->noRecord & 1)) {
      o->written = o->made;
    } else {
      CloseHandle(o->made);
    }
    o->made = INVALID_HANDLE_VALUE;
  }
  int result = 0;
  if (isRestoreMode(o->mode) && !(o->noRecord & 1)) {
    const char *path = fullName(o);
    if (!path) {
      result = RC_NO_MEMORY;
    } else {
      bool times = !o->root && !(o->directory && !psIsWinNT());
      HANDLE h = INVALID_HANDLE_VALUE;
      if (times) {
        int rc = 0;
        h = closingHandle(o, path, &rc);
        if (h != INVALID_HANDLE_VALUE) rc = putBackTimes(o, path, h);
        if (rc) result = rc;
      }
      if (h != INVALID_HANDLE_VALUE) {
        // Through the open handle, no name looked up: the security first,
        // the attributes last, so that a read-only attribute stops nothing.
        bool securityByName = false;
        if (o->deferredSecurity && psIsWinNT()) {
          int rc = putBackSecurity(o, path, h, &securityByName);
          if (rc) result = rc;
        }
        if (!o->root) {
          int rc = putBackAttributes(o, path, h);
          if (rc) result = rc;
        }
        // Complete: a file made without a name takes the one it was meant
        // for; otherwise its close names it as it was made.
        if (o->nameOnClose && result == 0 && !securityByName && platLinkUnnamed(h, o->nameOnClose) && o->tookName)
          *o->tookName = 1;
        CloseHandle(h);
        if (o->deferredSecurity && (securityByName || !psIsWinNT())) {
          int rc = putBackSecurity(o, path, INVALID_HANDLE_VALUE, &securityByName);
          if (rc) result = rc;
        }
      } else {
        if (!o->root) {
          int rc = putBackAttributes(o, path, INVALID_HANDLE_VALUE);
          if (rc) result = rc;
        }
        if (o->deferredSecurity) {
          bool later = false;
          int rc = putBackSecurity(o, path, INVALID_HANDLE_VALUE, &later);
          if (rc) result = rc;
        }
      }
    }
  }
  fioFreeSecurityParts(&o->deferredSecurity);
  int closed = closeWritten(o);
  if (closed != 0 && result == 0) result = closed;
  if (o->stream != INVALID_HANDLE_VALUE) CloseHandle(o->stream);
  o->marker = kDeadMarker;
  SetErrorMode(o->prevErrorMode);
  VDMEM_FREE(o);
  return result;
}

// ---- The unnamed data (block type 2) ----

namespace {

struct FileStream {
  uint32_t marker;
  uint32_t id;
  HlObject *object;
  uint16_t mode;
  uint64_t transferred;
  int16_t fsType;
  FioAttrib attrib;
  uint32_t noRecord;
  // The file was made empty by its open and is only written forward from
  // there, so it ends where the writing ended.
  bool endsAtWrite;
};

FileStream *fileStreamOf(void *h) {
  auto *f = static_cast<FileStream *>(h);
  return f && f->marker == kFileMarker && f->object && f->object->marker == HL_OBJECT_MARKER ? f
                                                                                             : nullptr;
}

} // namespace

int FileOpen(FileSpec *, const FioAttrib *, uint16_t, Num64 *size, void **stream, HlObject *o) {
  *stream = nullptr;
  if (!o || o->marker != HL_OBJECT_MARKER) return RC_BAD_HANDLE;
  if (isReadMode(o->mode)) {
    uint64_t n = o->noRecord ? 0 : dataBlockSize(&o->attrib, o->namedStreams);
    if (size) *size = U64ToNum64(n);
    if (n == 0) return 0;
  } else if (size) {
    *size = Make64Lo(0);
  }
  // A directory has no data to move: its block is consumed without effect.
  if (o->directory) return 0;
  const char *path = fullName(o);
  if (!path) return RC_NO_MEMORY;
  // A second data block replaces the first: the handle of the first goes.
  closeWritten(o);
  HANDLE h = o->made;
  o->made = INVALID_HANDLE_VALUE;
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = 0;
    h = fioCreateFile(path, o->access, o->share, nullptr, o->disposition, o->flags, nullptr, &code);
    if (h == INVALID_HANDLE_VALUE) return TransWin32RC(code, "HlOpen(): CreateFile");
  }
  auto *f = static_cast<FileStream *>(VDMEM_CALLOC(1, sizeof(FileStream)));
  if (!f) {
    CloseHandle(h);
    return RC_NO_MEMORY;
  }
  o->stream = h;
  f->marker = kFileMarker;
  f->id = ++g_handleId;
  f->object = o;
  f->mode = o->mode;
  f->fsType = o->fsType;
  f->attrib = o->attrib;
  f->noRecord = o->noRecord;
  f->endsAtWrite = isRestoreMode(o->mode) && (o->disposition == CREATE_NEW || o->disposition == CREATE_ALWAYS);
  *stream = f;
  if (TR_FILEOPS)
    trPrintf(__FILE__, __LINE__, "FileOpen(): Open Successful, seqNum: %ld.%ld\n",
             static_cast<long>(o->seqNum), static_cast<long>(f->id));
  return 0;
}

int FileRead(void *stream, uint8_t *buffer, uint32_t length, uint32_t *count) {
  *count = 0;
  FileStream *f = fileStreamOf(stream);
  if (!f) return RC_BAD_HANDLE;
  if (!isReadMode(f->object->mode)) return RC_ACCESS_DENIED;
  if (f->object->root) return 0;
  DWORD got = 0;
  if (!ReadFile(f->object->stream, buffer, length, &got, nullptr)) {
    int rc = TransWin32RC(GetLastError(), "FileRead(): ReadFile");
    return rc == kRcDeviceError ? FIO_RC_READ_ERROR : rc;
  }
  *count = got;
  f->transferred += got;
  return 0;
}

namespace {

// The write of a data or named-stream block; device errors are logged.
int writeData(HlObject *o, const uint8_t *data, uint32_t length, uint32_t *count, const char *where) {
  DWORD put = 0;
  if (!WriteFile(o->stream, data, length, &put, nullptr)) {
    int rc = TransWin32RC(GetLastError(), where);
    if (rc != kRcDeviceError) return rc;
    trLogPrintf(__FILE__, __LINE__, TF_FILEOPS, "File IO Error on file '%s%s%s' from WriteFile\n",
                safe(o->spec->fs), safe(o->spec->hl), safe(o->spec->ll));
    return FIO_RC_WRITE_ERROR;
  }
  *count = put;
  return put < length ? FIO_RC_DISK_FULL : 0;
}

} // namespace

int FileWrite(void *stream, const uint8_t *data, uint32_t length, uint32_t *count) {
  *count = 0;
  FileStream *f = fileStreamOf(stream);
  if (!f) return RC_BAD_HANDLE;
  if (!isRestoreMode(f->object->mode)) return RC_ACCESS_DENIED;
  int rc = writeData(f->object, data, length, count, "FileWrite(): WriteFile");
  f->transferred += *count;
  return rc;
}

int FileClose(void *stream) {
  FileStream *f = fileStreamOf(stream);
  if (!f) return RC_BAD_HANDLE;
  HlObject *o = f->object;
  int rc = 0;
  if (!o->root && o->stream != INVALID_HANDLE_VALUE) {
    const bool restoring = isRestoreMode(o->mode);
    if (restoring && !f->endsAtWrite && !SetEndOfFile(o->stream))
      rc = TransWin32RC(GetLastError(), "FileClose(): SetEndOfFile");
    if ((restoring && rc == 0 && !(o->noRecord & 1)) || isReadMode(o->mode)) {
      // Kept: a restore's HlClose puts the times back through it, a read's
      // caller checks through it whether the object changed while it was read.
      o->written = o->stream;
    } else if (!CloseHandle(o->stream) && rc == 0) {
      rc = TransWin32RC(GetLastError(), "FileClose(): CloseHandle");
    }
    o->stream = INVALID_HANDLE_VALUE;
  }
  if (TR_FILEOPS)
    trPrintf(__FILE__, __LINE__, "FileClose(): Closing seqNum: %ld.%ld, filePtr=%ld\n",
             static_cast<long>(o->seqNum), static_cast<long>(f->id), static_cast<long>(f->transferred));
  f->marker = kDeadMarker;
  VDMEM_FREE(f);
  return rc;
}

// ---- Named streams (block types 19 to 23) ----

namespace {

constexpr const char *kStreamNames[] = {"AFP_AFPInfo", "AFP_Info", "AFP_Resource", "AFP_DeskTop",
                                        "AFP_IndIndex"};
constexpr int kStreamCount = 5;

// Named-stream header, little-endian.
constexpr size_t kHdrLength = 0;    // 1: name length + 14
constexpr size_t kHdrVersion = 1;   // 2: 1
constexpr size_t kHdrMarker = 3;    // 4: FIO_STREAM_HEADER_MARKER
constexpr size_t kHdrDataSize = 7;  // 4: low 32 bits of the data size
constexpr size_t kHdrStreamId = 11; // 2
constexpr size_t kHdrName = 13;     // the name, terminated
constexpr size_t kHdrFixed = 14;    // everything but the name's characters
constexpr size_t kHdrMax = 255;     // the length is one byte

struct AltStream {
  uint32_t marker;
  uint32_t id;
  bool nothingToDo;
  bool headerDone;
  uint32_t headerPassed;
  uint16_t streamId;
  HlObject *object;
  uint8_t *header;      // kHdrMax bytes in restore modes
  uint32_t headerLen;
};

AltStream *altStreamOf(void *h) {
  auto *s = static_cast<AltStream *>(h);
  return s && s->marker == FIO_STREAM_HEADER_MARKER && s->object &&
                 s->object->marker == HL_OBJECT_MARKER
             ? s
             : nullptr;
}

} // namespace

int AltStreamOpen(FileSpec *, const FioAttrib *, uint16_t, Num64 *size, void **stream, HlObject *o,
                  int streamId) {
  *stream = nullptr;
  if (size) *size = Make64Lo(0);
  if (!o || o->marker != HL_OBJECT_MARKER) return RC_BAD_HANDLE;
  if (streamId < 0 || streamId >= kStreamCount) {
    if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "AltStreamOpen(): Invalid Stream Id '%02x'\n", streamId);
    return RC_INVALID_PARM;
  }
  if (!o->namedStreams || o->root) {
    if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "AltStreamOpen(): Skipping Alternate Stream Processing\n");
    return 0;
  }
  const char *path = fullName(o);
  if (!path) return RC_NO_MEMORY;
  bool reading = isReadMode(o->mode);
  if (!reading && o->unnamed) {
    // Named streams are kept by their file's name: a file made without one
    // takes its own name now, and goes on as HlCreateNew would have made it.
    const HANDLE file = o->written != INVALID_HANDLE_VALUE ? o->written : o->made;
    if (file != INVALID_HANDLE_VALUE && !platLinkUnnamed(file, path))
      return TransWin32RC(GetLastError(), "AltStreamOpen(): naming the file");
    o->unnamed = false;
  }
  // Reading, an object without any named stream has none of the five: one
  // look-up for the object instead of a failing open per stream.
  if (reading && o->streamsSeen < 0) o->streamsSeen = platHasNamedStreams(path) ? 1 : 0;
  if (reading && o->streamsSeen == 0) {
    if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "AltStreamOpen(): '%s' has no named streams.\n", path);
    return 0;
  }
  const char *streamName = kStreamNames[streamId];
  std::string name = std::string(path) + ":" + streamName;
  DWORD code = 0;
  HANDLE h = fioCreateFile(name.c_str(), o->access, o->share, nullptr,
                           reading ? o->disposition : CREATE_ALWAYS, o->flags, nullptr, &code);
  bool missing = h == INVALID_HANDLE_VALUE && (code == kWin32FileNotFound || code == kWin32PathNotFound);
  if (missing) {
    if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "AltStreamOpen(): Stream '%s' not found.\n", name.c_str());
    if (reading) return 0;
  } else if (h == INVALID_HANDLE_VALUE) {
    return TransWin32RC(code, "AltStreamOpen(): CreateFile");
  }
  size_t nameLen = std::strlen(streamName);
  auto *header = static_cast<uint8_t *>(VDMEM_CALLOC(1, reading ? nameLen + kHdrFixed : kHdrMax + 1));
  if (!header) {
    if (!missing) CloseHandle(h);
    return RC_NO_MEMORY;
  }
  uint32_t headerLen = 0;
  if (reading) {
    DWORD high = 0;
    DWORD low = GetFileSize(h, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != 0) {
      int rc = TransWin32RC(GetLastError(), "AltStreamOpen(): GetFileSize");
      CloseHandle(h);
      VDMEM_FREE(header);
      return rc;
    }
    headerLen = static_cast<uint32_t>(nameLen + kHdrFixed);
    header[kHdrLength] = static_cast<uint8_t>(headerLen);
    fioDepPut16(header, kHdrVersion, 1);
    fioDepPut32(header, kHdrMarker, FIO_STREAM_HEADER_MARKER);
    fioDepPut32(header, kHdrDataSize, low);
    fioDepPut16(header, kHdrStreamId, static_cast<uint16_t>(streamId));
    std::memcpy(header + kHdrName, streamName, nameLen + 1);
    if (size) *size = U64ToNum64(headerLen + ((static_cast<uint64_t>(high) << 32) | low));
  }
  auto *s = static_cast<AltStream *>(VDMEM_CALLOC(1, sizeof(AltStream)));
  if (!s) {
    VDMEM_FREE(header);
    if (!missing) CloseHandle(h);
    return RC_NO_MEMORY;
  }
  s->marker = FIO_STREAM_HEADER_MARKER;
  s->id = ++g_handleId;
  s->nothingToDo = missing;
  s->streamId = static_cast<uint16_t>(streamId);
  s->object = o;
  s->header = header;
  s->headerLen = headerLen;
  if (!missing) o->stream = h;
  *stream = s;
  if (TR_FILEOPS)
    trPrintf(__FILE__, __LINE__, "AltStreamOpen(): Open Successful, seqNum: %ld.%ld\n",
             static_cast<long>(o->seqNum), static_cast<long>(s->id));
  return 0;
}

namespace {

int openerFor(const char *who, int id, FileSpec *spec, const FioAttrib *attrib, uint16_t mode,
              Num64 *size, void **stream, HlObject *object) {
  int rc = AltStreamOpen(spec, attrib, mode, size, stream, object, id);
  if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "%s(): AltStreamOpen: RC=%d.\n", who, rc);
  return rc;
}

} // namespace

int AfpAfpInfoOpen(FileSpec *spec, const FioAttrib *a, uint16_t mode, Num64 *size, void **stream,
                   HlObject *o) {
  return openerFor("AfpAfpInfoOpen", FIO_STREAM_AFPAFPINFO, spec, a, mode, size, stream, o);
}
int AfpInfoOpen(FileSpec *spec, const FioAttrib *a, uint16_t mode, Num64 *size, void **stream,
                HlObject *o) {
  return openerFor("AfpInfoOpen", FIO_STREAM_AFPINFO, spec, a, mode, size, stream, o);
}
int AfpResourceOpen(FileSpec *spec, const FioAttrib *a, uint16_t mode, Num64 *size, void **stream,
                    HlObject *o) {
  return openerFor("AfpResourceOpen", FIO_STREAM_AFPRESOURCE, spec, a, mode, size, stream, o);
}
int AfpDeskTopOpen(FileSpec *spec, const FioAttrib *a, uint16_t mode, Num64 *size, void **stream,
                   HlObject *o) {
  return openerFor("AfpDeskTopOpen", FIO_STREAM_AFPDESKTOP, spec, a, mode, size, stream, o);
}
int AfpIndIndexOpen(FileSpec *spec, const FioAttrib *a, uint16_t mode, Num64 *size, void **stream,
                    HlObject *o) {
  return openerFor("AfpIndIndexOpen", FIO_STREAM_AFPINDINDEX, spec, a, mode, size, stream, o);
}

int AltStreamRead(void *stream, uint8_t *buffer, uint32_t length, uint32_t *count) {
  *count = 0;
  AltStream *s = altStreamOf(stream);
  if (!s) return RC_BAD_HANDLE;
  HlObject *o = s->object;
  if (!isReadMode(o->mode)) return RC_ACCESS_DENIED;
  if (s->nothingToDo || !o->namedStreams || o->root || !s->header) return 0;
  uint32_t n = std::min(length, s->headerLen - s->headerPassed);
  std::memcpy(buffer, s->header + s->headerPassed, n);
  s->headerPassed += n;
  DWORD got = 0;
  if (n < length && !ReadFile(o->stream, buffer + n, length - n, &got, nullptr)) {
    int rc = TransWin32RC(GetLastError(), "AltStreamRead(): ReadFile");
    *count = n;
    return rc == kRcDeviceError ? FIO_RC_READ_ERROR : rc;
  }
  *count = n + got;
  return 0;
}

int AltStreamWrite(void *stream, const uint8_t *data, uint32_t length, uint32_t *count) {
  *count = 0;
  AltStream *s = altStreamOf(stream);
  if (!s) return RC_BAD_HANDLE;
  HlObject *o = s->object;
  if (!isRestoreMode(o->mode)) return RC_ACCESS_DENIED;
  if (!s->nothingToDo && !o->namedStreams) {
    if (TR_FILEOPS)
      trPrintf(__FILE__, __LINE__,
               "AltStreamWrite(): Platform/File System doesn't support alternate streams, skipping.\n");
    s->nothingToDo = true;
  }
  if (s->nothingToDo) {
    *count = length;
    return 0;
  }
  uint32_t used = 0;
  if (!s->headerDone && length > 0) {
    // The first byte is the header's whole length, itself included.
    uint32_t want = s->headerPassed == 0 ? std::max<uint32_t>(data[0], 1)
                                         : std::max<uint32_t>(s->header[kHdrLength], 1);
    uint32_t n = std::min(length, want - s->headerPassed);
    std::memcpy(s->header + s->headerPassed, data, n);
    s->headerPassed += n;
    used = n;
    if (s->headerPassed >= want) s->headerDone = true;
    if (TR_FILEOPS)
      trPrintf(__FILE__, __LINE__, "AltStreamWrite(): %d of %d SDB Header Bytes Copied.\n",
               static_cast<int>(s->headerPassed), static_cast<int>(want));
  }
  if (used == length) {
    *count = used;
    return 0;
  }
  uint32_t put = 0;
  int rc = writeData(o, data + used, length - used, &put, "AltStreamWrite(): WriteFile");
  *count = used + put;
  return rc;
}

int AltStreamClose(void *stream) {
  AltStream *s = altStreamOf(stream);
  if (!s) return RC_BAD_HANDLE;
  HlObject *o = s->object;
  int rc = 0;
  if (o->namedStreams && !s->nothingToDo && o->stream != INVALID_HANDLE_VALUE) {
    if (TR_FILEOPS)
      trPrintf(__FILE__, __LINE__, "AltStreamClose(): Closing '%s:%s' .\n", safe(fullName(o)),
               kStreamNames[s->streamId]);
    if (!CloseHandle(o->stream)) rc = TransWin32RC(GetLastError(), "AltStreamClose(): CloseHandle");
    o->stream = INVALID_HANDLE_VALUE;
  }
  VDMEM_FREE(s->header);
  s->marker = kDeadMarker;
  VDMEM_FREE(s);
  return rc;
}

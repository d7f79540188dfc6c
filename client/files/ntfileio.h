// Object attributes: the attribute record (FioAttrib) that describes every
// object the client backs up, compares or restores, its dependent-attribute
// block that travels to and from the server byte for byte, and the functions
// that fill it from the disk, compare two of them, and put attributes and
// times back on restored objects. Nothing here ever changes the block's
// layout: the server keeps it as raw bytes.
#pragma once

#include "fioobjtype.h"
#include "numutils.h"
#include "vdrc.h"
#include "vddate.h"
#include "winapi.h"

#include <cstddef>
#include <cstdint>

struct FileSpec;
struct OptionValues;
struct MgmtClass;

// ---- Record header values ----
constexpr uint8_t FIO_KIND_WINNT = 22;     // record kind of this client platform
constexpr uint8_t FIO_RECORD_VERSION = 1;  // record version of records built here

// Object type: the fields and words of fioobjtype.h.

// Server flag word: bit 3 marks attributes the server stored in an older form.
constexpr uint32_t FIO_SRVFLAG_OLD_FORM = 0x8;

// ---- The dependent-attribute block (form 3) ----
// A wire format: offsets from the block's start, every integer little-endian
// (the block is carried as raw bytes). Read and write it only through the
// accessors below.
constexpr size_t FIO_DEP_SIZE = 119;
constexpr uint8_t FIO_DEP_FORM = 3;

constexpr size_t kDepForm = 0;          // 1: form, 3
constexpr size_t kDepSecCrc = 1;        // 4: CRC-32 of the four descriptors; 0 when not computed
constexpr size_t kDepOwnerSize = 5;     // 4: size of the owner descriptor
constexpr size_t kDepGroupSize = 9;     // 4: group descriptor
constexpr size_t kDepDaclSize = 13;     // 4: DACL descriptor
constexpr size_t kDepSaclSize = 17;     // 4: SACL descriptor
constexpr size_t kDepWinAttrs = 21;     // 4: Win32 file attributes
constexpr size_t kDepCreateTime = 25;   // 8: FILETIME, low word then high word
constexpr size_t kDepAccessTime = 33;   // 8: FILETIME
constexpr size_t kDepWriteTime = 41;    // 8: FILETIME
constexpr size_t kDepDosTime = 49;      // 2: last-write time as a DOS time, local
constexpr size_t kDepDosDate = 51;      // 2: last-write date as a DOS date, local
constexpr size_t kDepDataSizeHi = 53;   // 4: unnamed stream's size, high word first
constexpr size_t kDepDataSizeLo = 57;   // 4: ... then the low word
constexpr size_t kDepAfpResource = 61;  // 4: size of "AFP_Resource"
constexpr size_t kDepAfpAfpInfo = 65;   // 4: "AFP_AFPInfo"
constexpr size_t kDepAfpInfo = 69;      // 4: "AFP_Info"
constexpr size_t kDepAfpIndIndex = 73;  // 4: "AFP_IndIndex"
constexpr size_t kDepAfpDeskTop = 77;   // 4: "AFP_DeskTop"
constexpr size_t kDepReserved = 81;     // 8: zero here; carried from the older form 2
constexpr size_t kDepShareCrc = 89;     // 4: CRC-32 of the share's registry value data
constexpr size_t kDepShareMachLen = 93; // 4: share machine-name length
constexpr size_t kDepShareNameLen = 97; // 4: share value-name length
constexpr size_t kDepShareDataLen = 101;// 4: share value-data length
constexpr size_t kDepShortName = 105;   // 14: 8.3 name, zero-terminated (older forms only)
constexpr size_t kDepShortNameSize = 14;
static_assert(kDepShortName + kDepShortNameSize == FIO_DEP_SIZE,
              "the short name ends the dependent-attribute block");

// The five named streams whose sizes the block carries, in block order.
constexpr int FIO_AFP_STREAM_COUNT = 5;

// ---- The attribute record ----
// A value: callers embed it in their own records and copy it whole.
struct FioAttrib {
  uint8_t recordKind;   // FIO_KIND_WINNT for records built here
  uint8_t fsType;       // FS_TYPE_* of the object's drive (-2 stored as 254), 0 unknown
  uint8_t version;      // FIO_RECORD_VERSION
  Num64 size;           // unnamed stream plus "AFP_Resource": the size the server sees
  uint16_t objType;     // FIO_OBJTYPE_* or what the server sent
  // Server-side fields, filled by the query-response parser; zero from the disk.
  MgmtClass *mgmtClass;
  uint32_t mcId;
  uint32_t cgId;
  ServerDate insDate;
  uint32_t srvFlags;    // FIO_SRVFLAG_*
  uint8_t dep[FIO_DEP_SIZE];  // the dependent-attribute block
};

// Little-endian accessors of a dependent-attribute block (FioAttrib::dep).
[[nodiscard]] inline uint16_t fioDepGet16(const uint8_t *dep, size_t off) {
  return static_cast<uint16_t>(dep[off] | (dep[off + 1] << 8));
}
[[nodiscard]] inline uint32_t fioDepGet32(const uint8_t *dep, size_t off) {
  return static_cast<uint32_t>(dep[off]) | (static_cast<uint32_t>(dep[off + 1]) << 8) |
         (static_cast<uint32_t>(dep[off + 2]) << 16) | (static_cast<uint32_t>(dep[off + 3]) << 24);
}
inline void fioDepPut16(uint8_t *dep, size_t off, uint16_t v) {
  dep[off] = static_cast<uint8_t>(v);
  dep[off + 1] = static_cast<uint8_t>(v >> 8);
}
inline void fioDepPut32(uint8_t *dep, size_t off, uint32_t v) {
  for (size_t i = 0; i < 4; i++) dep[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
[[nodiscard]] inline FILETIME fioDepGetTime(const uint8_t *dep, size_t off) {
  return FILETIME{fioDepGet32(dep, off), fioDepGet32(dep, off + 4)};
}
inline void fioDepPutTime(uint8_t *dep, size_t off, FILETIME ft) {
  fioDepPut32(dep, off, ft.dwLowDateTime);
  fioDepPut32(dep, off + 4, ft.dwHighDateTime);
}
[[nodiscard]] inline uint32_t fioAttribWinAttrs(const FioAttrib *a) { return fioDepGet32(a->dep, kDepWinAttrs); }
[[nodiscard]] inline uint16_t fioAttribClass(const FioAttrib *a) { return a->objType & FIO_CLASS_MASK; }

// ---- Results of fioCmpAttribs ----
constexpr int ATTRIBS_BACKUP = 1;
constexpr int ATTRIBS_EQUAL = 0;
constexpr int ATTRIBS_UPDATE = -1;

// fioGetAttribDate selectors.
constexpr int FIO_DATE_WRITE = 1;
constexpr int FIO_DATE_CREATE = 2;
constexpr int FIO_DATE_ACCESS = 3;

// Size of the text fioAttribLetters writes.
constexpr size_t FIO_ATTRIB_LETTERS_SIZE = 7;

// ---- Operations (int results are client return codes, 0 success) ----
// Fills the record for the object the FileSpec names: 0, the translated Win32
// code of the lookup, 268 (security sizes: privilege missing) or 267.
[[nodiscard]] int fioGetAttrib(FileSpec *spec, FioAttrib *attrib);
// The same record for the object an open file handle is on (the one the
// FileSpec names, as it was opened): its status and the list of its items
// read through the handle, no name looked up for them. streamsSeen: -1
// unknown, else whether the read found any named stream (not asked again).
// A handle that cannot be read so falls back to fioGetAttrib.
[[nodiscard]] int fioGetAttribOpen(FileSpec *spec, HANDLE file, int streamsSeen, FioAttrib *attrib);
// The parts of a record that a find entry gives: size, attributes, the three
// times and the DOS stamp, form, record kind and object type. Directory
// scans fill their entries with the same two steps as fioGetAttrib.
void fioStoreFindData(FioAttrib *attrib, const WIN32_FIND_DATAA &fd);
// NTFS under Windows NT, not a root: the unnamed stream's size and the five
// named streams of path; "AFP_Resource" counts toward the size the server sees.
void fioFillStreamSizes(FioAttrib *attrib, const char *path);
// NTFS under Windows NT: the four security sizes and the checksum of path;
// 0 or the Win32 code of getFileSecurityInfo (the record is left as it was).
[[nodiscard]] int fioFillSecurity(FioAttrib *attrib, const char *path);
// The same two fills for the entry that a scan's find handle handed out
// last, which path names: what the find already read of the entry is not
// read again. The records are the ones the two calls above give.
void fioFillFoundStreamSizes(FioAttrib *attrib, HANDLE find, const char *path);
[[nodiscard]] int fioFillFoundSecurity(FioAttrib *attrib, HANDLE find, const char *path);
// Stored (earlier) record against the current one: ATTRIBS_*.
[[nodiscard]] int fioCmpAttribs(const FioAttrib *stored, const FioAttrib *current);
// Without a date: the two differ. With one: current's last-write date is later.
[[nodiscard]] bool fioChangedSince(const FioAttrib *stored, const FioAttrib *current, const ServerDate *date);
// 1 when a's last-write FILETIME is later than b's, else 0.
[[nodiscard]] int fioAttribIsNewer(const FioAttrib *a, const FioAttrib *b);
// One of the three times in local time; other selectors leave out alone. 0.
int fioGetAttribDate(const FioAttrib *attrib, ServerDate *out, int which);
// Expected size of the object's data stream.
[[nodiscard]] Num64 fioGetDataSize(const FioAttrib *attrib);
// Sets the object's Win32 attributes: 0 (a root is left alone), 102 when
// the full name cannot be had, or the translated code of the failed set.
[[nodiscard]] int fioSetAttrib(FileSpec *spec, uint32_t winAttrs);
// fioSetAttrib with FILE_ATTRIBUTE_NORMAL.
[[nodiscard]] int fioSetAttribNormal(FileSpec *spec);
// A directory's three times from the record (Windows NT only; off NTFS the
// DOS stamp stands for the write time), then its attributes. 0 for a root;
// a failed time stops before the attributes and gives its translated code.
[[nodiscard]] int fioSetDirAttrib(FileSpec *spec, const FioAttrib *attrib);
// Puts a restored object's attributes back; failures are traced only. 0.
[[nodiscard]] int FIOChgAttrib(FileSpec *spec, const FioAttrib *attrib);
// Deletes a file, read-only or not (its attributes are made normal first):
// 0, fioGetAttrib's code, or the translated code of the failed step. A
// directory is not deleted, and gives 0 all the same.
[[nodiscard]] int fioDelete(FileSpec *spec);
// 1 with the type of the object's drive or share in *type, 0 when unknown.
[[nodiscard]] int fioGetFsType(FileSpec *spec, int16_t *type);
// Forgets the cached file-system types (the drive table changed).
void fioResetFsTypeCache();
// "CADHSR" letters, '-' where the attribute is off; text holds 7 bytes.
void fioAttribLetters(uint32_t winAttrs, char *text);

// ---- Named streams measured for the record ----
// Stream ids, in the block's order.
constexpr int FIO_AFP_RESOURCE = 0;
constexpr int FIO_AFP_AFPINFO = 1;
constexpr int FIO_AFP_INFO = 2;
constexpr int FIO_AFP_INDINDEX = 3;
constexpr int FIO_AFP_DESKTOP = 4;
// Size of one named stream of path; 0 when it is missing, cannot be
// measured, or the id is not one of the five.
[[nodiscard]] uint32_t GetStreamSize(const char *path, int streamId);

// ---- Name forms and small file services ----
// Every file operation of the layer keeps the system from asking the user
// about critical errors for its duration.
class FioCritErrGuard {
 public:
  FioCritErrGuard();
  ~FioCritErrGuard();
  FioCritErrGuard(const FioCritErrGuard &) = delete;
  FioCritErrGuard &operator=(const FioCritErrGuard &) = delete;

 private:
  UINT previous_;
};

// Room for a name in the Unicode file-name mode, in UTF-16 units.
constexpr size_t FIO_WIDE_NAME_ROOM = 260;
constexpr size_t FIO_WIDE_CREATE_ROOM = 360;

// The wrappers: the name, then the Win32 code out (0 first, the system's
// last error on failure); each returns what its Win32 call returns.
[[nodiscard]] HANDLE fioCreateFile(const char *name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                     DWORD disposition, DWORD flags, HANDLE templateFile, DWORD *code);
// platCreateNewExact: a name made to be new, created exactly as spelled.
[[nodiscard]] HANDLE fioCreateNewExact(const char *name, DWORD access, DWORD share, DWORD flags, DWORD *code);
// platCreateUnnamed: the same file, without a name until it is complete.
[[nodiscard]] HANDLE fioCreateUnnamed(const char *name, DWORD access, DWORD share, DWORD flags, DWORD *code);
[[nodiscard]] BOOL fioDeleteFile(const char *name, DWORD *code);
[[nodiscard]] HANDLE fioFindFirst(const char *name, WIN32_FIND_DATAA *data, DWORD *code);
[[nodiscard]] BOOL fioFindNext(HANDLE find, WIN32_FIND_DATAA *data, DWORD *code);
[[nodiscard]] BOOL fioSetFileAttributes(const char *name, DWORD attributes, DWORD *code);
[[nodiscard]] DWORD fioGetFileAttributes(const char *name, DWORD *code);
[[nodiscard]] BOOL fioCreateDirectory(const char *name, LPSECURITY_ATTRIBUTES security, DWORD *code);

// Unicode file-name mode: 0 or 1; always 0 under Windows 95/98.
void fioSetUnicodeFilenameMode(int mode);
[[nodiscard]] int fioGetUnicodeFilenameMode();

// True when the path's attributes can be read, or reading them is refused
// (*code 5); not found gives false with *code 0, anything else false with it.
[[nodiscard]] bool fioFileExists(const char *path, DWORD *code);
// Access modes of ntFileAccess.
constexpr int FIO_ACCESS_EXISTS = 0;
constexpr int FIO_ACCESS_WRITE = 2;
constexpr int FIO_ACCESS_READ = 4;
constexpr int FIO_ACCESS_READWRITE = 6;
// 0 allowed; -1 refused with errno EACCES or ENOENT.
[[nodiscard]] int ntFileAccess(FileSpec *spec, int mode);
// 0, 106 (refused) or 104 (anything else, not found included).
[[nodiscard]] int fioCheckAccess(FileSpec *spec, int mode);
// False under Windows 95 for objects above 0x7FFFFFFF bytes.
[[nodiscard]] bool fioIsFilesizeSupported(const FioAttrib *attrib);
// The attributes of a drive or share root into data (times, size and names
// zero). *code: 0; 131 when the root is not there; otherwise the Win32 code
// of the failed read (the attributes are then left zero, never all ones).
void getRootAttrib(const char *path, WIN32_FIND_DATAA *data, DWORD *code);
// 0 or a translated code.
[[nodiscard]] int fioMakeDirectory(const char *path);
// 0 with a handle for setting the directory's times, or a Win32 code.
[[nodiscard]] DWORD getDirectoryHandle(const char *path, HANDLE *handle);
// The layer's start and end hooks (no state of their own to set up).
void fioInitLock();
void fioTermLock();

// ---- Objects opened for their data stream ----
// Results of the block handlers beside the shared codes (vdrc.h).
constexpr int FIO_RC_DISK_FULL = RC_DISK_FULL;  // fewer bytes written than given

// Open modes (fioOpen passes them on).
constexpr uint16_t FIO_OPEN_READ_SHARED = 1;  // backup, shared for reading and writing
constexpr uint16_t FIO_OPEN_REPLACE = 2;      // restore over an existing object
constexpr uint16_t FIO_OPEN_NEW = 4;          // restore only when the object is missing
constexpr uint16_t FIO_OPEN_READ_ONLY = 8;    // backup, shared for reading only
constexpr uint16_t FIO_OPEN_FORCE = 64;       // restore even over a read-only object

// The four security descriptors of an object: owner, group, DACL, SACL.
constexpr int FIO_SEC_PARTS = 4;
struct FioSecurityParts {
  uint32_t size[FIO_SEC_PARTS];
  // Tracked allocations, or null for an absent part; with packed, the parts
  // lie in the record's own block, after it, and go with it.
  uint8_t *desc[FIO_SEC_PARTS];
  bool packed;
};

// A share definition as the registry of the sharing computer keeps it.
struct FioShareParts {
  uint32_t machLen;
  uint32_t nameLen;
  uint32_t dataLen;
  uint32_t type;     // registry value type
  char *mach;        // tracked allocations without terminators, or null
  char *name;
  uint8_t *data;
};

constexpr uint32_t HL_OBJECT_MARKER = 0x11112222;

// One object from HlOpen to HlClose. Block streams are opened one at a time
// inside it and keep their Win32 handle here.
struct HlObject {
  uint32_t marker;
  uint32_t seqNum;
  HANDLE stream;           // INVALID_HANDLE_VALUE when no block stream is open
  HANDLE written;          // the closed data block's handle, kept: a restore puts the times back
                           // through it, a read checks the object through it after the send
  HANDLE made;             // HlCreateNew: the file it created, taken by the first data block
  uint16_t mode;
  FioAttrib attrib;
  uint32_t noRecord;       // bit 0: no record was given
  int16_t fsType;
  bool directory;
  DWORD access, share, disposition, flags;
  bool ntSecurity;         // NTFS under Windows NT
  bool namedStreams;       // the same
  int8_t streamsSeen;      // reading: -1 not asked yet, else whether the object has any named stream
  bool root;
  UINT prevErrorMode;
  FileSpec *spec;          // the caller's, alive while the object is open
  FioSecurityParts *deferredSecurity;  // applied by HlClose
  OptionValues *options;
  bool unnamed;            // HlCreateNew made the file without a name (platCreateUnnamed)
  const char *nameOnClose; // HlNameOnClose: the name the file takes at the close, the caller's
  int *tookName;           // set to 1 when it took it
};

// The signatures of the block handlers of the data stream. open reports the
// block's size through size when asked (0: the object has no such block, and
// nothing stays open); it may succeed without a stream in a restore mode.
typedef int (*FioBlockOpen)(FileSpec *spec, const FioAttrib *attrib, uint16_t mode, Num64 *size,
                            void **stream, HlObject *object);
typedef int (*FioBlockClose)(void *stream);
typedef int (*FioBlockRead)(void *stream, uint8_t *buffer, uint32_t length, uint32_t *count);
typedef int (*FioBlockWrite)(void *stream, const uint8_t *data, uint32_t length, uint32_t *count);

// A copy of a FileSpec in a pool of its own, so that fmDeleteFileSpec on it
// leaves the original alone (fmCopyFileSpec shares the original's pool).
[[nodiscard]] FileSpec *fioCopySpec(const FileSpec *spec);

// Opens the object for its blocks: 0 with *object, a tracked allocation
// HlClose frees (the caller's spec must outlive it); else *object null and
// 109 for another mode or a read without attrib, 102, 104 in a restore mode
// when the folder is missing, or the code of making a hidden or system
// object normal (mode 2). Reading, *size (when given) receives the data
// block's size. Nothing is opened on the disk yet: the block opens do that.
[[nodiscard]] int HlOpen(FileSpec *spec, const FioAttrib *attrib, uint16_t mode, Num64 *size, HlObject **object);
// HlOpen in mode 4 for a file that is created here, exclusively, without
// looking at the name or its folder first: 108 when the name exists, 104
// when the folder is missing. A create that fails otherwise is tried again
// by the first data block, which reports it. attrib is the file's record.
[[nodiscard]] int HlCreateNew(FileSpec *spec, const FioAttrib *attrib, HlObject **object, bool unnamed = false);
// For an object HlCreateNew made without a name: at the close, once its
// times, security and attributes are put back without a failure, the file
// takes the name (a full client name, kept by the caller until the close)
// if no object has it, and *took becomes 1. A file that does not take it
// takes the name of its file specification, as HlCreateNew would have made it.
void HlNameOnClose(HlObject *object, const char *name, int *took);
// Ends the object and frees it (also on failure): in a restore mode with a
// record, puts back the times, the deferred security and the attributes.
// 0, 110 for a handle that is not an open object (nothing is freed), or the
// code of the last step that failed; the other steps are still tried.
[[nodiscard]] int HlClose(HlObject *object);

// Unnamed data (block type 2). The block functions all give 110 for a
// stream or object that is not theirs, and 0 or a translated code otherwise.
// FileOpen: reading, *size is the data's size, and 0 with no stream when it
// is empty; a directory gives 0 with no stream in every mode. The stream is
// a tracked allocation that FileClose frees; the object keeps the handle.
[[nodiscard]] int FileOpen(FileSpec *spec, const FioAttrib *attrib, uint16_t mode, Num64 *size, void **stream,
             HlObject *object);
// Frees the stream. Restoring, the file ends where it was written (unless
// the open made it empty) and its handle stays with the object for HlClose.
[[nodiscard]] int FileClose(void *stream);
// *count bytes read (0 for a root); 106 when the object is open for restore;
// a device error gives FIO_RC_READ_ERROR.
[[nodiscard]] int FileRead(void *stream, uint8_t *buffer, uint32_t length, uint32_t *count);
// *count bytes written; 106 when the object is open for reading;
// FIO_RC_DISK_FULL when fewer went out, FIO_RC_WRITE_ERROR for a device error.
[[nodiscard]] int FileWrite(void *stream, const uint8_t *data, uint32_t length, uint32_t *count);

// Named streams (block types 19 to 23, stream ids 0 to 4 of the named-stream
// header; not the order of the record's size fields).
constexpr int FIO_STREAM_AFPAFPINFO = 0;
constexpr int FIO_STREAM_AFPINFO = 1;
constexpr int FIO_STREAM_AFPRESOURCE = 2;
constexpr int FIO_STREAM_AFPDESKTOP = 3;
constexpr int FIO_STREAM_AFPINDINDEX = 4;
constexpr uint32_t FIO_STREAM_HEADER_MARKER = 0x03171962;
// Opens stream streamId of the object: 109 for another id; 0 with no
// stream when the object has no named streams (not NTFS, a root, or none
// on the disk) or, reading, the stream is missing. Reading, *size is the
// stream's header plus its data. A restore to a name whose folder is
// missing gives a stream that takes its writes without effect. The stream
// is a tracked allocation AltStreamClose frees.
[[nodiscard]] int AltStreamOpen(FileSpec *spec, const FioAttrib *attrib, uint16_t mode, Num64 *size,
                  void **stream, HlObject *object, int streamId);
// AltStreamOpen for each of the five streams, by name.
[[nodiscard]] int AfpAfpInfoOpen(FileSpec *spec, const FioAttrib *attrib, uint16_t mode, Num64 *size,
                   void **stream, HlObject *object);
[[nodiscard]] int AfpInfoOpen(FileSpec *spec, const FioAttrib *attrib, uint16_t mode, Num64 *size, void **stream,
                HlObject *object);
[[nodiscard]] int AfpResourceOpen(FileSpec *spec, const FioAttrib *attrib, uint16_t mode, Num64 *size,
                    void **stream, HlObject *object);
[[nodiscard]] int AfpDeskTopOpen(FileSpec *spec, const FioAttrib *attrib, uint16_t mode, Num64 *size,
                   void **stream, HlObject *object);
[[nodiscard]] int AfpIndIndexOpen(FileSpec *spec, const FioAttrib *attrib, uint16_t mode, Num64 *size,
                    void **stream, HlObject *object);
// Closes the stream's handle and frees it; 0 or the close's translated code.
[[nodiscard]] int AltStreamClose(void *stream);
// The made-up header first, then the stream's data; 106 when the object is
// open for restore; a device error gives FIO_RC_READ_ERROR.
[[nodiscard]] int AltStreamRead(void *stream, uint8_t *buffer, uint32_t length, uint32_t *count);
// Takes the header (its first byte is its length), then writes the data;
// without named streams every byte is taken without effect. 106 when the
// object is open for reading; write failures as FileWrite.
[[nodiscard]] int AltStreamWrite(void *stream, const uint8_t *data, uint32_t length, uint32_t *count);

// ---- NT security (block type 14) ----
// Block content: four little-endian sizes (owner, group, DACL, SACL), then
// the four descriptors in that order.
constexpr uint32_t FIO_SEC_BLOCK_FIELDS = 16;
// Reading: 0 with no stream off NTFS, off Windows NT, without a record or
// with skipNTPermissions; else *size is the block the record announces. The
// stream is a tracked allocation NtSecurityClose frees; 110 or 102.
[[nodiscard]] int NtSecurityOpen(FileSpec *spec, const FioAttrib *attrib, uint16_t mode, Num64 *size,
                   void **stream, HlObject *object);
// Frees the stream; parts that a write handed to the object stay for HlClose. 0 or 110.
[[nodiscard]] int NtSecurityClose(void *stream);
// The whole block in one read, then 0 bytes: 106 when open for restore; the
// owner's read failing gives its translated code, a later part's 268
// (privilege missing) or 267, a buffer too small 267. Without the security
// privilege the SACL goes as an empty part (said once, fioNoteAuditListsLeftOut).
[[nodiscard]] int NtSecurityRead(void *stream, uint8_t *buffer, uint32_t length, uint32_t *count);
// Takes the whole block in one write and defers it to HlClose (the object
// owns the parts then). Off NTFS, off NT or with skipNTPermissions every byte
// is taken without effect; 136 for a block whose sizes do not add up
// (nothing applied); 106 when the object is open for reading; 102.
[[nodiscard]] int NtSecurityWrite(void *stream, const uint8_t *data, uint32_t length, uint32_t *count);
// Sizes of the four parts and the CRC-32 of their concatenation (0 with
// skipNTSecurityCRC): 0 or the Win32 code of the first failing part (102
// when no work record can be had).
[[nodiscard]] int getFileSecurityInfo(const char *path, uint32_t sizes[FIO_SEC_PARTS], uint32_t *checksum);
// The same for the entry a scan's find handle handed out last (path names it).
[[nodiscard]] int getFoundSecurityInfo(HANDLE find, const char *path, uint32_t sizes[FIO_SEC_PARTS],
                         uint32_t *checksum);
// One part (selector 1, 2, 4 or 8). sizeOnly: *size receives the size and
// nothing is allocated; otherwise *size 0 asks for the size first, and
// *descriptor receives a tracked allocation. 0 or a Win32 code.
[[nodiscard]] int getFileSecurityDescriptor(const char *path, DWORD selector, uint8_t **descriptor,
                              uint32_t *size, bool sizeOnly);
// One part read by name into buffer: true, or false with the Win32 code in
// *code (*needed the size wanted when the buffer is short; 120 off NT). A
// refusal (5) is tried once more through getFileObjectSecurity.
[[nodiscard]] bool getNTFileSecurity(const char *path, DWORD selector, uint8_t *buffer, uint32_t length,
                       uint32_t *needed, DWORD *code);
// One part set by name: true, or false with the Win32 code (120 off NT); a
// refusal (5) is tried once more through setFileObjectSecurity.
[[nodiscard]] bool setNTFileSecurity(const char *path, DWORD selector, const uint8_t *descriptor, DWORD *code);
// The same two through a handle opened with backup semantics (the bypass of
// the file system's own checks): false with the open's or the call's code.
[[nodiscard]] bool getFileObjectSecurity(const char *path, DWORD selector, uint8_t *buffer, uint32_t length,
                           uint32_t *needed, DWORD *code);
[[nodiscard]] bool setFileObjectSecurity(const char *path, DWORD selector, const uint8_t *descriptor,
                           DWORD *code);
// Applies the parts present in turn; 0 or the Win32 code of the failing one
// (1338 for a descriptor that is not well formed within its size).
[[nodiscard]] DWORD setFileSecurityInformation(const char *path, const FioSecurityParts *parts);
// The same through a handle open on the object with ACCESS_SYSTEM_SECURITY
// (no name looked up). 5 (access denied) when the handle cannot set a part:
// the caller then sets them by name once the handle is closed.
[[nodiscard]] DWORD setFileSecurityInformationOn(HANDLE file, const FioSecurityParts *parts);
// Writes the block: the four sizes, then each part present (an absent part
// still takes its size in room). buffer holds FIO_SEC_BLOCK_FIELDS plus the sizes.
void fioPackSecurity(uint8_t *buffer, const uint32_t sizes[FIO_SEC_PARTS],
                     uint8_t *const desc[FIO_SEC_PARTS]);
// Splits a block of length bytes into a new packed record, the record and
// a copy of its parts in one tracked block (free it with
// fioFreeSecurityParts, or hand it on); null when its parts do not add up
// to the length or memory runs out.
[[nodiscard]] FioSecurityParts *fioUnpackSecurity(const uint8_t *block, uint32_t length);
// Frees a tracked record and its parts and nulls *parts; null is allowed.
void fioFreeSecurityParts(FioSecurityParts **parts);
// Whether this process may read and set system access lists (SACL): only
// with the security privilege enabled. Without it, backups carry the owner,
// group and DACL with an empty SACL, and restores leave the SACL alone.
[[nodiscard]] bool fioAuditListsAllowed();
// Says once per process, on the console and in the trace, that audit lists
// are left out (the first time one is); fioResetAuditListsNote makes the
// next one say it again.
void fioNoteAuditListsLeftOut();
void fioResetAuditListsNote();

// ---- NT share information (block type 26) ----
constexpr uint32_t FIO_SHARE_BLOCK_FIELDS = 20;
constexpr const char *FIO_SHARES_KEY = "SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Shares";
// Summary mode fills the lengths and the checksum; otherwise parts. Always 0
// but for memory (102); registry failures are logged and leave nothing filled.
[[nodiscard]] int getFileShareInfo(FileSpec *spec, uint32_t *machLen, uint32_t *nameLen, uint32_t *dataLen,
                     uint32_t *checksum, FioShareParts *parts, bool summary);
// Writes the share's registry value on the computer the file specification names. Always 0: a
// registry that cannot be opened or written is logged and left as it was.
[[nodiscard]] int setFileShareInfo(FileSpec *spec, const FioShareParts *parts);
// 0 with no stream when the record carries no share (checksum 0); reading,
// *size is the block the record announces. The stream is a tracked
// allocation NtShareClose frees; 110 or 102.
[[nodiscard]] int NtShareOpen(FileSpec *spec, const FioAttrib *attrib, uint16_t mode, Num64 *size, void **stream,
                HlObject *object);
// Frees the stream and its parts. 0 or 110.
[[nodiscard]] int NtShareClose(void *stream);
// The whole block in one read, then 0 bytes; none when the share has gone
// since the scan. 106 when open for restore, 131 when the buffer is short.
[[nodiscard]] int NtShareRead(void *stream, uint8_t *buffer, uint32_t length, uint32_t *count);
// Takes the whole block; the registry is written only when the block names
// this very computer and share, and a failure there is logged, not returned.
// 136 for lengths that do not add up (nothing taken); 106 when open for reading; 102.
[[nodiscard]] int NTShareWrite(void *stream, const uint8_t *data, uint32_t length, uint32_t *count);
// Writes the share block: format, version, the three lengths, the value
// type, then the three pieces without terminators.
void fioPackShare(uint8_t *buffer, uint32_t machLen, uint32_t nameLen, uint32_t dataLen,
                  uint32_t type, const char *mach, const char *name, const uint8_t *data);
// false when the lengths do not add up to the block's length (nothing is
// kept) or a copy cannot be had.
// On success parts' earlier pieces are freed and it owns tracked copies.
[[nodiscard]] bool fioUnpackShare(const uint8_t *block, uint32_t length, FioShareParts *parts);
// Frees a tracked record and its pieces and nulls *parts; null is allowed.
void fioFreeShareParts(FioShareParts **parts);

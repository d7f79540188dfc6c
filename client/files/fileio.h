// Directory scans and listings: the scan of one directory entry by entry,
// the listing of a directory into pool-held lists of subdirectories and
// other objects (EXCLUDE.DIR applied, a management class bound to each),
// the lists' sort order, and the case bitmaps that let upper-cased names
// travel to the server and back with their letter case. An entry that
// cannot be read is marked and the scan goes on behind it.
#pragma once

#include "ntfileio.h"
#include "winapi.h"

#include <cstddef>
#include <cstdint>

struct FileSpec;
struct PolicySetObj;

// Longest name an entry holds, without its terminator.
constexpr size_t FIO_ENTRY_NAME_MAX = 255;
// Size of the path buffer a scan writes into: a directory name of up to
// 1024 characters, the delimiter, the entry's name and the terminator.
constexpr size_t FIO_SCAN_PATH_SIZE = 1284;

// Scan flags.
constexpr uint8_t FIO_SCAN_DIRS = 1;
constexpr uint8_t FIO_SCAN_OBJECTS = 2;
constexpr uint8_t FIO_SCAN_KIND3 = 4;
constexpr uint8_t FIO_SCAN_QUIET = 8;  // entries skipped for their kind are not reported

// Entry flags.
constexpr uint32_t FIO_ENTRY_UNREADABLE = 1;
constexpr uint32_t FIO_ENTRY_SKIPPED_KIND = 2;  // a link, FIFO, socket or device that is not backed up
// A name that differs only in letter case from one before it in the folder's
// order (fioCaseTwinOrder): not an object of its own. It stays listed, so a
// walk can tell the server's copy of the name from one gone locally.
constexpr uint32_t FIO_ENTRY_CASE_TWIN = 4;
// A folder whose contents cannot be listed (access denied): set by a walk
// that asked, before deciding on the folder, whether it can go into it.
constexpr uint32_t FIO_ENTRY_NOT_LISTABLE = 8;
// A symbolic link the scan follows (FOLLOWSYMBOLIC YES): the entry
// describes the object it leads to.
constexpr uint32_t FIO_ENTRY_LINK = 16;
// A failed object whose failure the listing said with its reason (a host
// name with a character the client's page cannot hold).
constexpr uint32_t FIO_ENTRY_FAILURE_SAID = 32;

// Listing kinds with a meaning here.
constexpr int FIO_LIST_NO_UNREADABLE = 3;  // unreadable entries stay out of the lists
constexpr int FIO_LIST_NO_BINDING = 10;    // objects are listed without a class
// Added to a listing kind: unreadable entries are listed whatever the kind.
// The kind also names the binding operation, and the archive's (3) is the
// same number as FIO_LIST_NO_UNREADABLE: an archive walk must still see, and
// report, what it cannot read.
constexpr int FIO_LIST_KEEP_UNREADABLE = 0x100;

// Case modes of the sort order.
constexpr int FIO_CASE_SENSITIVE = 1;
constexpr int FIO_CASE_INSENSITIVE = 2;

// One entry of a scan or a listing. Entries in the lists are copied only up
// to the name's terminator plus one spare byte (fioDirEntryLength): never
// copy a listed entry whole, and never read its name past the terminator.
struct FioDirEntry {
  FioDirEntry *next;  // the lists are linked through their first word
  FioAttrib attrib;
  uint32_t flags;     // FIO_ENTRY_*
  char delim;         // the directory delimiter; the name follows at once
  char name[FIO_ENTRY_NAME_MAX + 1];
};

// Room one entry takes for a name of nameLen characters.
[[nodiscard]] constexpr size_t fioDirEntryLength(size_t nameLen) {
  return offsetof(FioDirEntry, name) + nameLen + 2;
}

// The state of one scan, from fioOpenDirScan to fioCloseDirScan.
struct FioDirScan {
  char *path;         // the caller's buffer, FIO_SCAN_PATH_SIZE bytes
  uint16_t pathLen;   // length of the directory part
  uint8_t scanFlags;  // FIO_SCAN_*
  int32_t wholeDir;   // 1: every entry; else the FileSpec's low-level name
  int32_t firstCall;
  HANDLE find;        // INVALID_HANDLE_VALUE when none is open
  int16_t fsType;
};

// 0, or 102 (*scan null) when the record cannot be allocated.
[[nodiscard]] int fioOpenDirScan(FileSpec *spec, int32_t wholeDir, char *path, uint16_t pathLen,
                   uint8_t scanFlags, FioDirScan **scan);
// 0 with the next entry and its length; 121 at the end; 106 for a
// directory that cannot be listed, or for an entry that cannot be read (the
// entry then carries its name and the scan goes on with the next call); or
// a translated Win32 code.
[[nodiscard]] int fioScanDirEntry(FileSpec *spec, FioDirEntry *entry, size_t *entryLen, FioDirScan *scan);
// Ends the scan and frees its record; nullptr does nothing.
void fioCloseDirScan(FioDirScan *scan);

// Lists the directory the FileSpec names. Either list may be null, and both may
// be the same list (subdirectories then go into the object pool). Entries
// skipped for their kind are listed as unreadable and marked
// FIO_ENTRY_SKIPPED_KIND; each is reported by a message unless quiet is set
// (a listing for browsing rather than for a backup). Of names in both lists
// that fold to one, every one but the first in fioCaseTwinOrder is marked
// FIO_ENTRY_CASE_TWIN and reported the same way, naming the one kept.
// With twinsLater the case twins are left for the caller to mark
// (fioMarkCaseTwins), once it knows which spellings its server holds.
[[nodiscard]] int fioGetDirList(PolicySetObj *policy, int dirPool, int objPool, FileSpec *spec,
                  FioDirEntry **dirList, FioDirEntry **objList, int listKind, int32_t wholeDir,
                  int sortObjects, int sortDirs, bool quiet = false, bool twinsLater = false);
// Whether the server holds an object of the folder under this spelling
// (the name with its leading delimiter), exactly as spelled.
typedef bool (*FioNameHeldFn)(const char *name, void *user);
// Marks and reports the case twins of a listing fioGetDirList made with
// twinsLater (dirPath: the folder's name as the reports show it; bound: the
// listing bound its objects). Of names that fold to one, the first in
// fioCaseTwinOrder that held says the server holds is the object (the first
// of all when it holds none, or held is null); each other is marked
// FIO_ENTRY_CASE_TWIN and said once, naming the one kept. 0 or 102.
[[nodiscard]] int fioMarkCaseTwins(FioDirEntry *dirList, FioDirEntry *objList, const char *dirPath, bool bound,
                                   FioNameHeldFn held, void *user);
// 0 when an EXCLUDE.DIR pattern matches the path, 3 when none does.
[[nodiscard]] int fioIsDirExcluded(PolicySetObj *policy, const char *path);
// Copies length bytes of the entry into the pool behind *tail: 0 or 102.
[[nodiscard]] int fioListAppend(int pool, FioDirEntry **head, FioDirEntry **tail, const FioDirEntry *entry,
                  size_t length);
// Order of two entries by delimiter and name under the case mode.
[[nodiscard]] int fioEntryCompare(const FioDirEntry *a, const FioDirEntry *b);
// The folder's order of names for case twins: without regard to case, and
// names that fold to one by their bytes ("A.txt" before "a.txt"), so the
// same name comes first in every run whatever order the host lists them in.
[[nodiscard]] int fioCaseTwinOrder(const char *a, const char *b);
// The previous mode; a mode other than 1 or 2 changes nothing.
int fioSetCaseMode(int mode);

// Case bitmaps. Forms (bits 0-1 of the first byte):
constexpr uint8_t FIO_CASE_UPPER = 0;   // no lower-case letter: nothing to restore
constexpr uint8_t FIO_CASE_BITMAP = 1;  // one bit per letter follows
constexpr uint8_t FIO_CASE_LOWER = 2;   // lower-case letters only
constexpr uint8_t FIO_CASE_FORM_MASK = 3;
// Largest bitmap: six letters in the first byte, eight in every further one.
constexpr size_t FIO_CASE_BITMAP_MAX = 1 + (FIO_ENTRY_NAME_MAX - 6 + 7) / 8;

// Upper-cases name in place; bitmap receives up to FIO_CASE_BITMAP_MAX
// bytes (names longer than FIO_ENTRY_NAME_MAX letters keep the case of the
// letters beyond).
void fioEncodeNameCase(char *name, uint8_t *bitmap, size_t *length);
// Gives an upper-cased name its case back; bitmapLen bounds what is read.
void fioDecodeNameCase(char *name, const uint8_t *bitmap, size_t bitmapLen);

// ---- Restore helpers ----
// Longest folder path below its file space that fioMkDirPath takes, the
// longest a backup takes too; the error path it fills holds one byte more
// (a longer path is cut there).
constexpr size_t FIO_MKDIR_PATH_MAX = 1024;
constexpr size_t FIO_MKDIR_ERRPATH_SIZE = FIO_MKDIR_PATH_MAX + 1;

// Results of fioMkDirPath beside 0 and the codes it passes on: FIO_RC_* in vdrc.h.
constexpr int FIO_RC_PATH_TOO_LONG = RC_PATH_TOO_LONG;  // longer than FIO_MKDIR_PATH_MAX

// Makes the directory path (file space and high-level name) exist, creating
// the missing components from the shortest up. For 128, 126 and a failed
// creation the path concerned goes to errPath (FIO_MKDIR_ERRPATH_SIZE
// bytes) when one is given.
[[nodiscard]] int fioMkDirPath(FileSpec *spec, char *errPath);
// Rewrites the high-level name in the letter case the file system stores,
// folder by folder from the top: 0; or, at the first folder that cannot be
// looked up, the code of that look-up (105 for one that is not there), the
// folders above it cased and the rest left as they were.
[[nodiscard]] int fioPathCase(FileSpec *spec);
// Looks path up and copies the name the system reports over component (the
// path's last component, inside the same buffer); a reported name of
// another length leaves the component as it is. 0, 105 or a translated code.
[[nodiscard]] int NameCase(const char *path, char *component);

// Stops the process on a broken invariant, naming the expression.
[[noreturn]] void fioAssertFailed(const char *expr, const char *file, int line);

// ---- The object data stream ----
// One object's content as a typed byte stream: a version byte (4 when
// written here; only when a block follows), then blocks of a type byte, a
// size (versions 2-4: high then low 32-bit word, big-endian; version 1: one
// 32-bit word) and the content. No end marker. Block types:
constexpr uint8_t FIO_BLOCK_EOF = 0;       // never written; refused
constexpr uint8_t FIO_BLOCK_UNKNOWN = 1;   // the row of every type not listed
constexpr uint8_t FIO_BLOCK_DATA = 2;
constexpr uint8_t FIO_BLOCK_SECURITY = 14;
constexpr uint8_t FIO_BLOCK_AFP_AFPINFO = 19;
constexpr uint8_t FIO_BLOCK_AFP_INFO = 20;
constexpr uint8_t FIO_BLOCK_AFP_RESOURCE = 21;
constexpr uint8_t FIO_BLOCK_AFP_DESKTOP = 22;
constexpr uint8_t FIO_BLOCK_AFP_INDINDEX = 23;
constexpr uint8_t FIO_BLOCK_SHARE = 26;

constexpr uint8_t FIO_STREAM_VERSION = 4;
constexpr size_t FIO_BLOCK_HEADER = 9;      // versions 2 to 4
constexpr size_t FIO_BLOCK_HEADER_V1 = 5;
constexpr size_t FIO_STREAM_BUFFER = 256 * 1024;  // buffered blocks (security, share)
constexpr uint32_t FIO_HANDLE_MARKER = 0x89abcdef;

// FioHandle flags.
constexpr uint32_t FIO_HF_NO_RECORD = 0x1;
constexpr uint32_t FIO_HF_STREAM_OPEN = 0x2;
constexpr uint32_t FIO_HF_OBJECT_OPEN = 0x4;
constexpr uint32_t FIO_HF_VERSION_DONE = 0x8;
constexpr uint32_t FIO_HF_HEADER_DONE = 0x10;
constexpr uint32_t FIO_HF_DATA_PENDING = 0x20;  // restore: the file data is not made yet

// Rows of the stream-handler table: what a block type applies to and how it
// is read and written.
constexpr int FIO_APPLIES_FILES = 1;
constexpr int FIO_APPLIES_DIRS = 2;
constexpr int FIO_APPLIES_ALL = 3;
constexpr int FIO_IO_END = 0;       // reading stops here
constexpr int FIO_IO_SKIP = 1;
constexpr int FIO_IO_STREAM = 2;    // piece by piece, straight to or from the caller
constexpr int FIO_IO_BUFFER = 3;    // whole, through the 256 KiB buffer

struct FioHandlerRow {
  uint8_t type;
  int appliesTo;
  int readMode;
  int writeMode;
  FioBlockOpen open;
  FioBlockClose close;
  FioBlockRead read;
  FioBlockWrite write;
};

struct FioHandle {
  uint32_t marker;
  uint16_t mode;
  FioAttrib attrib;
  uint32_t row;
  uint32_t flags;
  HlObject *object;
  void *stream;
  uint64_t remaining;
  uint8_t *buffer;          // FIO_STREAM_BUFFER bytes once needed
  uint32_t bufferPos;       // read position (reading) or fill (writing)
  uint8_t header[FIO_BLOCK_HEADER];
  uint8_t version;
  uint8_t headerLen;
  uint8_t headerGot;
  FileSpec *spec;           // the caller's, alive while the handle is
  uint64_t dataWritten;     // restore: the bytes of the file's data block written
};

// 0 with *handle, or a code with *handle null.
[[nodiscard]] int fioOpen(FileSpec *spec, const FioAttrib *attrib, uint16_t mode, FioHandle **handle);
// Mode 4 (new only) for a file whose name was made to be new (a temporary
// name): nothing is looked at first, the file is created exclusively at
// once (108 when the name is taken after all; missing folders are made;
// other failures of the create are the first write's, as with fioOpen)
// and its data is written through the handle made here. Objects other
// than files open as fioOpen opens them.
[[nodiscard]] int fioOpenNew(FileSpec *spec, const FioAttrib *attrib, FioHandle **handle);
// fioOpenNew for a file that no one sees before it is complete: it is made
// without a name where the host can (platCreateUnnamed) and takes the
// name of its file specification at the close, or the name fioNameOnClose
// gives it.
[[nodiscard]] int fioOpenUnnamed(FileSpec *spec, const FioAttrib *attrib, FioHandle **handle);
// For a file fioOpenUnnamed made without a name: the close, once the file
// is complete, gives it the full client name (kept by the caller until the
// close) if no object has it, and sets *took to 1; a file that does not
// take it (a name taken, a file made with a name) is left under the name
// of its file specification. Nothing for other handles.
void fioNameOnClose(FioHandle *h, const char *name, int *took);
// 0 with *count bytes of stream (there may be more), 121 when the stream is
// complete and nothing was written. Give at least 10 bytes of room.
[[nodiscard]] int fioRead(FioHandle *h, uint8_t *buffer, uint32_t length, uint32_t *count);
// 0 with *count bytes consumed; a partial block header waits for the next call.
[[nodiscard]] int fioWrite(FioHandle *h, const uint8_t *data, uint32_t length, uint32_t *count);
// Room for the next bytes of a file's data to be put straight into the
// buffer its data is written from (received there, with no copy between):
// while a file's data block is being written, its header taken and bytes
// of it still to come, the free part of the piece being gathered, at most
// what the block still holds, *at where it begins. 0 (and *at null)
// anywhere else: a block header, another block, the end of the stream;
// the bytes then go to fioWrite.
[[nodiscard]] uint32_t fioWriteRoom(FioHandle *h, uint8_t **at);
// Takes n bytes (at most the room) put where fioWriteRoom pointed, as
// fioWrite takes the same bytes: a full piece, or the block's last byte,
// is written to the host. 0 or the write's failure (the bytes are then not
// counted); RC_INVALID_PARM for more than the room.
[[nodiscard]] int fioWriteLanded(FioHandle *h, uint32_t n);
// Whether the stream written so far is whole: it stops at no block's middle
// and, for a file, holds as many bytes of file data as its record gives as
// its size. A stream that was cut short is not (its object is not restored).
[[nodiscard]] bool fioStreamWhole(const FioHandle *h);
// Closes and opens the object again at the start of its stream: 0, 110 for
// a handle that is not valid, or the code of the close or open that failed
// (the handle then has no object open; fioClose still frees it).
[[nodiscard]] int fioRewind(FioHandle *h);
// The handle is gone either way.
// After a read: the record of the object as it is now, read through the
// handle the data was read with (fioGetAttribOpen), else by its name.
[[nodiscard]] int fioGetOpenAttrib(FioHandle *h, FioAttrib *attrib);
[[nodiscard]] int fioClose(FioHandle *h);
// The first row of the type, else the row of every unknown type.
[[nodiscard]] uint32_t fioFindHandlerRow(uint8_t type);
// The handler row by its index (static data); nullptr past the table.
[[nodiscard]] const FioHandlerRow *fioHandlerRow(uint32_t row);
// Makes the object's (empty) file data with its attributes.
[[nodiscard]] int fioCreateFileData(FioHandle *h);

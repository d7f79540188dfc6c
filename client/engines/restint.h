// What the restore engine's modules share among themselves and nobody else
// uses: the name table, small helpers over names and the session, and the
// steps one module runs for another.
#pragma once

#include "restore.h"

#include <memory>

// An empty name table (the caller deletes it with restFreeNameTable), or
// null without memory. Freeing leaves the names, which live in their pool;
// null is allowed.
[[nodiscard]] RestNameTable *restNewNameTable();
void restFreeNameTable(RestNameTable *t);
// The table's copy of name (stored once in pool); null when memory runs out.
[[nodiscard]] const char *restInternName(RestNameTable *t, int pool, const char *name);
// The QUIET/VERBOSE word says VERBOSE.
[[nodiscard]] bool restVerbose(sessObj *s);

// Frees a spec held by a std::unique_ptr; null is allowed.
struct RestSpecDeleter {
  void operator()(FileSpec *f) const { if (f) fmDeleteFileSpec(f); }
};
using RestSpecPtr = std::unique_ptr<FileSpec, RestSpecDeleter>;

// Object types the engine treats as files (type 1 or 4, or the flag bit 8).
[[nodiscard]] inline bool restFileLike(const FioAttrib *a) {
  const uint16_t c = a->objType & FIO_CLASS_MASK;
  return c == FIO_CLASS_FILE || c == FIO_CLASS_FILELIKE || (a->objType & FIO_OBJFLAG_FILELIKE) != 0;
}
// The object is a directory.
[[nodiscard]] inline bool restIsDir(const FioAttrib *a) { return (a->objType & FIO_CLASS_MASK) == FIO_CLASS_DIR; }
// Objects of this subclass a query restore retrieves alone.
[[nodiscard]] inline bool restAlone(const FioAttrib *a) { return fioObjSubclass(a->objType) == FIO_SUBCLASS_ALONE; }
// The file-name block of a no-query restore and of a restartable restore:
// three option bytes (preserve path, replace, subdirectories), then the
// source and the destination name, each as a 16-bit big-endian length with
// its terminator counted, followed by the text.
namespace specblk {
constexpr size_t kOptions = 0, kOptionCount = 3;
constexpr size_t kPreservePath = 0, kReplace = 1, kSubdir = 2;  // within the options
constexpr size_t kLengthSize = 2;
constexpr size_t kSourceLength = kOptions + kOptionCount;
constexpr size_t kSource = kSourceLength + kLengthSize;
constexpr size_t kMaxText = 0xFFFF;
static_assert(kSource == 5);
} // namespace specblk

// False for a size the local file system cannot hold (unknown sizes pass).
[[nodiscard]] bool restSizeSupported(const FioAttrib *a);

// Whether a directory the query returned (hl, ll) gets its own entry, by the
// request's preserve-path mode, single target and destination.
[[nodiscard]] bool restIncludeDir(const restRequest *req, const FileSpec *dest, const FileSpec *target, const char *hl,
                    const char *ll);
// Adds one entry (the names copied into the list's pool; no destination,
// or the same names, means the source's): 0; 131 while a run goes over the
// list (nothing added); 102, and then the whole list is freed.
[[nodiscard]] int restListInsert(restObj *ctx, restRequest *req, uint32_t fsID, const char *hl, const char *ll,
                   int32_t connection, uint8_t tsaType, uint8_t nameSpace, const char *fs, const char *destHl,
                   const char *destLl, const FioAttrib *attrib, const SrvAttrib *srv);
// Points the run's status record at the entry and the request (borrowed:
// valid while the entry is listed).
void restSetStatusEntry(restObj *ctx, restRequest *req, restEntry *e);
// The end of a run over the list (restProcess, restDeleteArchive): the busy
// flag that the run set is cleared and the list freed.
void restEndRun(restObj *ctx);
// A new spec (the caller frees it with fmDeleteFileSpec) for the entry's
// destination, copied from the request's destination (else its source)
// with the entry's names and ids; nullptr when memory runs out.
[[nodiscard]] FileSpec *restEntryDestSpec(const restRequest *req, const restEntry *e);
// The destination names a file: a low-level name beyond the delimiter alone.
[[nodiscard]] inline bool restNamesFile(const FileSpec *dest) {
  return dest && dest->ll && dest->ll[0] && !(dest->ll[0] == (dest->dirDelim ? dest->dirDelim : '\\') && !dest->ll[1]);
}
// Case-insensitive name compare of the string vector (strcasecmp without
// one): below, at or above 0 as strcmp.
[[nodiscard]] int restNameICmp(const char *a, const char *b);

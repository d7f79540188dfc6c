// File specifications: the name of one object as client and server know it
// (file space, high-level and low-level name, server-side id, naming family,
// delimiters, local drive facts), and FsNameInfo, the parsed form of a
// file-space name. Each spec lives in a memory pool that holds the record
// and all its strings; deleting the FileSpec releases the pool.
#pragma once

#include <cstdint>

struct ctClientEntry;

// Naming families (tsaType).
constexpr int16_t FM_TSA_SERVER_PREFIXED = 0;
constexpr int16_t FM_TSA_DIRECTORY = 6;
constexpr int16_t FM_TSA_BINDERY = 7;
constexpr int16_t FM_TSA_SERVER_INFO = 8;
constexpr int16_t FM_TSA_LOCAL = 9;

// Name-space types.
constexpr int32_t FM_NS_DEFAULT = 0;
constexpr int32_t FM_NS_COLON = 1;
constexpr int32_t FM_NS_DOTTED = 8;
constexpr int32_t FM_NS_VOLINFO = 7;  // the file space's root directory object
constexpr int32_t FM_NS_SCHEMA = 10;  // the ".Schema" root object of a directory tree
// Name spaces whose objects an incremental backup always counts as changed
// (besides FM_NS_DOTTED).
constexpr int32_t FM_NS_ALWAYS_CHANGED_6 = 6;
constexpr int32_t FM_NS_ALWAYS_CHANGED_9 = 9;

// fmAppendName kinds.
constexpr int FM_APPEND_HL = 1;
constexpr int FM_APPEND_LL = 2;

struct FileSpec {
  int pool;                 // holds this record and every string below
  int32_t fsID;             // server file-space id; 0 until known
  char *name;               // further name, kept empty
  char *fs;                 // file-space name, or the delimiter alone
  char *hl;                 // high-level name: "\dir\sub" or empty
  char *ll;                 // low-level name: "\file.txt" or empty
  char dirDelim;
  char dirDelimStr[2];
  char fsDelim[3];
  char serverDelim;
  char serverDelimStr[2];
  char *volume;
  char *serverName;
  char *targetService;
  int32_t connection;
  int16_t tsaType;
  int32_t nameSpace;
  char *fullName;
  int32_t fullNameValid;
  char *dirName;
  int32_t dirNameValid;
  int32_t destination;      // 1: names a restore destination
  int32_t dotted;           // 1 after fmSetDelimiters with name-space 8
  int32_t restoreFlags;     // carried from spec to spec within one restore
  ctClientEntry *localEntry;
  int32_t fsContext;        // always 0 on this platform
  char driveLetter;         // upper case; 0 when none
  int32_t fixedDrive;       // fixed or network drive, not removable media
  int32_t local;            // on this computer: names print in drive form
  int32_t root;             // the names denote the file-space root
};

struct FsNameInfo {
  int pool;
  int32_t id;
  char *fsName;
  char dirDelim;
  char fsDelim[3];
  char delimStr[2];
  char *volume;             // share
  char *serverName;         // computer
  char *targetService;
  int32_t connection;
  int16_t tsaType;
  int32_t nameSpace;
  int32_t fixedDrive;
  int32_t local;
  char driveLetter;
};

// A new spec in a pool of its own (the caller frees it with
// fmDeleteFileSpec; null texts count as empty); null when the names do not
// fit. When no pool can be had at all the process ends after message 1075.
[[nodiscard]] FileSpec *fmNewFileSpec(const char *fs, const char *hl, const char *ll);
// A new spec in the caller's pool, which owns it (never fmDeleteFileSpec
// it); null for MEMPOOL_INVALID or when the pool is full.
[[nodiscard]] FileSpec *fmNewFileSpecInPool(int pool, const char *name, const char *fs, const char *hl,
                              const char *ll);
// Destroys the pool and with it the record, its strings and every copy
// made into the same pool; null does nothing.
void fmDeleteFileSpec(FileSpec *spec);
void fmDeleteFileSpec(FsNameInfo *info);
// A copy in the original's own pool: it goes with the original, and only
// one of the two may be deleted. Null for a null spec or a full pool.
[[nodiscard]] FileSpec *fmCopyFileSpec(const FileSpec *spec);
// A copy whose record and strings live in pool (the caller's, which frees
// it with the pool); null for a null spec, MEMPOOL_INVALID or a full pool.
[[nodiscard]] FileSpec *fmCopyFileSpecToPool(int pool, const FileSpec *spec);

// Setters: 0, or 102 when the pool cannot hold the copy (the old value
// stays). A null text counts as empty.
[[nodiscard]] int fmSetFs(FileSpec *spec, const char *text);
[[nodiscard]] int fmSetHl(FileSpec *spec, const char *text);
[[nodiscard]] int fmSetLl(FileSpec *spec, const char *text);
[[nodiscard]] int fmSetHlLen(FileSpec *spec, const char *bytes, int length);
[[nodiscard]] int fmSetLlLen(FileSpec *spec, const char *bytes, int length);
// Both names at once: 0, or 102 with neither set.
[[nodiscard]] int fmSetNames(FileSpec *spec, const char *hl, const char *ll);
// Appends text to hl (FM_APPEND_HL) or ll (FM_APPEND_LL); another kind
// or an empty text changes nothing. 0, or RC_NO_MEMORY with the name
// unchanged.
[[nodiscard]] int fmAppendName(FileSpec *spec, const char *text, int kind);
// The plain setters store the value as given (the drive letter upper-cased)
// and always give 0; the delimiter setters also drop the cached names.
int fmSetFsID(FileSpec *spec, int32_t id);
int fmSetConnection(FileSpec *spec, int32_t connection);
int fmSetTsaType(FileSpec *spec, int16_t type);
int fmSetNameSpace(FileSpec *spec, int32_t nameSpace);
int fmSetRestoreFlags(FileSpec *spec, int32_t value);
int fmSetLocalEntry(FileSpec *spec, ctClientEntry *entry);
int fmSetFsContext(FileSpec *spec, int32_t context);
int fmSetFixedDrive(FileSpec *spec, int32_t fixed);
int fmSetLocal(FileSpec *spec, int32_t local);
int fmSetRoot(FileSpec *spec, int32_t root);
// Text setters as fmSetFs: 0, or RC_NO_MEMORY with the old value kept.
[[nodiscard]] int fmSetVolume(FileSpec *spec, const char *text);
[[nodiscard]] int fmSetServerName(FileSpec *spec, const char *text);
[[nodiscard]] int fmSetTargetService(FileSpec *spec, const char *text);
// Plain setters again (always 0).
int fmSetDriveLetter(FileSpec *spec, char letter);
int fmSetDirDelimiter(FileSpec *spec, char delimiter);
int fmSetServerDelimiter(FileSpec *spec, char delimiter);
int fmSetFsDelimiter(FileSpec *spec, const char *text);
// The delimiters of a name space: ':' and "::" for FM_NS_COLON, '.' and "."
// (and dotted) for FM_NS_DOTTED, else '/' and ":"; a local spec keeps its
// own. Always 0.
int fmSetDelimiters(FileSpec *spec, int32_t nameSpace);

// The setters above with the copy made in another pool, which must then live
// as long as the file specification: 0, or RC_NO_MEMORY with the old value
// kept.
[[nodiscard]] int fmPoolSetName(int pool, FileSpec *spec, const char *text);
[[nodiscard]] int fmPoolSetFs(int pool, FileSpec *spec, const char *text);
[[nodiscard]] int fmPoolSetHl(int pool, FileSpec *spec, const char *text);
[[nodiscard]] int fmPoolSetLl(int pool, FileSpec *spec, const char *text);
[[nodiscard]] int fmPoolSetVolume(int pool, FileSpec *spec, const char *text);
[[nodiscard]] int fmPoolSetServerName(int pool, FileSpec *spec, const char *text);
[[nodiscard]] int fmPoolSetTargetService(int pool, FileSpec *spec, const char *text);

// Cached names, built on demand in the FileSpec's pool; null when memory is short.
[[nodiscard]] const char *fmGetFullName(FileSpec *spec);
[[nodiscard]] const char *fmGetDirName(FileSpec *spec);
// Moves the last component of hl into ll (dotted names read reversed): 0
// (also when hl has none), or RC_NO_MEMORY with the file specification
// unchanged.
[[nodiscard]] int fmSplitHl(FileSpec *spec);
// Rewrites dotted names with their "."-led pieces in reverse order, in place:
// 0 (null does nothing), or RC_NO_MEMORY with the text unchanged.
[[nodiscard]] int fmReverseDotted(char *text);
// Fills the drive facts from the file-space name (nothing when the volume
// is already known, nor when the name cannot be parsed): 0, or 102 when
// memory runs out (the FileSpec stays as it was).
[[nodiscard]] int fmResolveFsName(FileSpec *spec);
// Writes every field to the trace.
void fmDumpFileSpec(const FileSpec *spec);

// A new record for fsName in a pool of its own (fmDeleteFileSpec frees it),
// local naming, "\" delimiters; null when the name does not fit. No pool at
// all ends the process as fmNewFileSpec does. The setters are as the
// FileSpec's.
[[nodiscard]] FsNameInfo *fmNewFsNameInfo(const char *fsName);
[[nodiscard]] int fmInfoSetFsName(FsNameInfo *info, const char *text);
[[nodiscard]] int fmInfoSetVolume(FsNameInfo *info, const char *text);
[[nodiscard]] int fmInfoSetServerName(FsNameInfo *info, const char *text);
int fmInfoSetDriveLetter(FsNameInfo *info, char letter);
int fmInfoSetFixedDrive(FsNameInfo *info, int32_t fixed);
int fmInfoSetLocal(FsNameInfo *info, int32_t local);

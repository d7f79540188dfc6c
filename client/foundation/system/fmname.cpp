// File specifications and file-space name records in their own memory
// pools. Owns each spec's pool and the cached full and directory names.
// Never writes into a string it did not just copy: an empty string may be
// the pools' shared empty text.

#include "fmname.h"

#include "mempool.h"
#include "psparse.h"
#include "psstr.h"
#include "trace.h"
#include "vdmem.h"
#include "vdmsgnum.h"
#include "vdrc.h"
#include "veqnls.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Passed to mempoolCreate for the pool that each FileSpec from fmNewFileSpec gets to itself.
constexpr int kSpecPoolIncrementKB = 4;
constexpr int kInfoPoolIncrementKB = 1;
constexpr size_t kResolveBufferSize = 1028;

// Stands in for empty text in specs of all pools. It is static, so a field pointing here needs no
// pool memory and outlives any pool; it must keep its single zero byte, since many fields can
// share it at once.
char g_empty[1] = {'\0'};

// A pool copy of length bytes of text, terminated; the shared empty text for
// no bytes; null when the pool is exhausted.
char *poolCopy(int pool, const char *text, size_t length) {
  // Null or empty text costs no pool memory and cannot fail, so a null result from this function
  // means only that the pool had no room.
  if (!text || length == 0) return g_empty;
  auto *out = static_cast<char *>(mempoolAlloc(pool, static_cast<long>(length + 1)));
  if (!out) return nullptr;
  std::memcpy(out, text, length);
  out[length] = '\0';
  return out;
}

char *poolCopy(int pool, const char *text) {
  return poolCopy(pool, text, text ? std::strlen(text) : 0);
}

// The field changes only once the copy exists, so on failure it keeps its old text, and text may
// even be the field's current value. The replaced string is not released here; it stays in its
// pool.
int setString(int pool, char **field, const char *text) {
  char *copy = poolCopy(pool, text);
  if (!copy) return RC_NO_MEMORY;
  *field = copy;
  return RC_OK;
}

// Only the flags are cleared. The next fmGetFullName or fmGetDirName builds a fresh string in the
// pool and leaves the earlier one untouched, so a pointer handed out before still shows the old
// name.
void invalidateBoth(FileSpec *spec) {
  spec->fullNameValid = 0;
  spec->dirNameValid = 0;
}

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char above 127 can be.
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// Ends the process, so the callers go on without checking the pool again.
[[noreturn]] void noPool() {
  nlFprintf(stderr, MSG_1075_THERE_IS_NOT_ENOUGH);
  std::exit(-1);
}

// Every text field points at the empty string instead of being null, so the rest of the module can
// call strlen and strcmp on them without checks. The memset also clears both name-valid flags, the
// drive letter and the local flag.
void setDefaults(FileSpec *spec, int pool) {
  std::memset(spec, 0, sizeof *spec);
  spec->pool = pool;
  spec->name = spec->fs = spec->hl = spec->ll = g_empty;
  spec->volume = spec->serverName = spec->targetService = g_empty;
  spec->fullName = spec->dirName = g_empty;
  spec->dirDelim = '\\';
  std::strcpy(spec->dirDelimStr, "\\");
  std::strcpy(spec->fsDelim, ":");
  spec->serverDelim = '\\';
  std::strcpy(spec->serverDelimStr, "\\");
  spec->tsaType = FM_TSA_LOCAL;
}

// On failure the record and any strings already copied stay in the pool, because the pool may be
// the caller's; fmNewFileSpec, which made its own, destroys it.
FileSpec *newSpecIn(int pool, const char *name, const char *fs, const char *hl, const char *ll) {
  auto *spec = static_cast<FileSpec *>(mempoolAlloc(pool, sizeof(FileSpec)));
  if (!spec) return nullptr;
  setDefaults(spec, pool);
  if (setString(pool, &spec->name, name) || setString(pool, &spec->fs, fs) ||
      setString(pool, &spec->hl, hl) || setString(pool, &spec->ll, ll))
    return nullptr;
  return spec;
}

// Whether the file-space part is left out of the built names: the
// placeholder file space in front of a high-level name that is rooted.
bool omitFsPart(const FileSpec *spec) {
  // With fs "\" and hl "\dir" the built name is "\dir" and not "\\dir". An hl of "dir" does not
  // start with the delimiter, so this returns false for it.
  return std::strcmp(spec->fs, spec->dirDelimStr) == 0 && spec->hl[0] == spec->dirDelim;
}

// The file-space part as the built names show it: the drive form "D:" for
// a local drive, else the file-space name. driveForm holds 3 bytes.
const char *fsPartOf(const FileSpec *spec, char *driveForm) {
  // The result is either the spec's own fs or the caller's buffer, so it must not be used after
  // that buffer goes out of scope. With local set and drive letter D it is "D:", whatever fs
  // holds.
  if (!spec->local || !spec->driveLetter) return spec->fs;
  driveForm[0] = spec->driveLetter;
  driveForm[1] = ':';
  driveForm[2] = '\0';
  return driveForm;
}

} // namespace

// The record lives inside the pool it owns, together with its strings and built names. Failing to
// create the pool ends the process; running out of room in it returns null after the pool is
// destroyed.
FileSpec *fmNewFileSpec(const char *fs, const char *hl, const char *ll) {
  int pool = mempoolCreate(kSpecPoolIncrementKB);
  if (pool == MEMPOOL_INVALID) noPool();
  FileSpec *spec = newSpecIn(pool, "", fs, hl, ll);
  if (!spec) mempoolDestroy(pool);
  return spec;
}

// The spec records the caller's pool as its own. Do not pass it to fmDeleteFileSpec unless the
// whole pool may go, since that destroys everything else allocated there too.
FileSpec *fmNewFileSpecInPool(int pool, const char *name, const char *fs, const char *hl,
                              const char *ll) {
  if (pool == MEMPOOL_INVALID) return nullptr;
  return newSpecIn(pool, name, fs, hl, ll);
}

// Destroying the pool frees the record itself, its strings, every name the getters returned from
// it, and any copy fmCopyFileSpec made, as those share the pool.
void fmDeleteFileSpec(FileSpec *spec) {
  if (spec) mempoolDestroy(spec->pool);
}

void fmDeleteFileSpec(FsNameInfo *info) {
  if (info) mempoolDestroy(info->pool);
}

// Copies into a pool that may outlive the source's. The strings are duplicated, but localEntry is
// copied as a pointer, so both specs refer to the same entry.
FileSpec *fmCopyFileSpecToPool(int pool, const FileSpec *spec) {
  if (!spec || pool == MEMPOOL_INVALID) return nullptr;
  // The record and its strings in one piece of the pool: a restore copies a
  // spec for every object, and each piece asked of a pool costs a lock.
  const char *const texts[] = {spec->name,   spec->fs,         spec->hl,
                               spec->ll,     spec->volume,     spec->serverName,
                               spec->targetService,
                               spec->fullNameValid ? spec->fullName : nullptr,
                               spec->dirNameValid ? spec->dirName : nullptr};
  constexpr size_t kTexts = sizeof texts / sizeof texts[0];
  size_t lengths[kTexts];
  size_t total = sizeof(FileSpec);
  for (size_t i = 0; i < kTexts; i++) {
    // A built name that is not valid counts as length 0; its field then becomes the empty text
    // while the copied flag stays 0, so the copy builds it again when asked.
    lengths[i] = texts[i] ? std::strlen(texts[i]) : 0;
    // Empty texts take no space. With only hl "\dir" and ll "\f" set, the piece is
    // sizeof(FileSpec) + 5 + 3 bytes.
    if (lengths[i]) total += lengths[i] + 1;
  }
  void *piece = mempoolAlloc(pool, static_cast<long>(total));
  if (!piece) return nullptr;
  // The assignment brings over the flags, delimiters and ids, but also the source's pool and
  // string pointers. The pool is therefore set after it, and the loop below replaces every string
  // pointer.
  auto *copy = static_cast<FileSpec *>(piece);
  *copy = *spec;
  copy->pool = pool;
  // Must list the fields in the same order as texts; the assertion checks only that the counts
  // agree.
  char **const fields[] = {&copy->name,   &copy->fs,         &copy->hl,
                           &copy->ll,     &copy->volume,     &copy->serverName,
                           &copy->targetService, &copy->fullName, &copy->dirName};
  static_assert(sizeof fields / sizeof fields[0] == kTexts, "a field for every text");
  char *at = static_cast<char *>(piece) + sizeof(FileSpec);
  for (size_t i = 0; i < kTexts; i++) {
    if (lengths[i] == 0) {
      *fields[i] = g_empty;
      continue;
    }
    std::memcpy(at, texts[i], lengths[i]);
    at[lengths[i]] = '\0';
    *fields[i] = at;
    at += lengths[i] + 1;
  }
  return copy;
}

// The copy shares the original's pool, so the two live and die together: deleting either one frees
// both.
FileSpec *fmCopyFileSpec(const FileSpec *spec) {
  if (!spec) return nullptr;
  return fmCopyFileSpecToPool(spec->pool, spec);
}

// The fmPoolSet functions may put the string in a pool other than the spec's; that pool must then
// last as long as the spec uses the text. The name field is not part of either built name, so
// nothing is invalidated.
int fmPoolSetName(int pool, FileSpec *spec, const char *text) {
  return setString(pool, &spec->name, text);
}

int fmPoolSetFs(int pool, FileSpec *spec, const char *text) {
  int rc = setString(pool, &spec->fs, text);
  if (!rc) invalidateBoth(spec);
  return rc;
}

int fmPoolSetHl(int pool, FileSpec *spec, const char *text) {
  int rc = setString(pool, &spec->hl, text);
  if (!rc) invalidateBoth(spec);
  return rc;
}

int fmPoolSetLl(int pool, FileSpec *spec, const char *text) {
  int rc = setString(pool, &spec->ll, text);
  // The directory name does not contain ll, so it stays valid.
  if (!rc) spec->fullNameValid = 0;
  return rc;
}

int fmPoolSetVolume(int pool, FileSpec *spec, const char *text) {
  return setString(pool, &spec->volume, text);
}

int fmPoolSetServerName(int pool, FileSpec *spec, const char *text) {
  return setString(pool, &spec->serverName, text);
}

int fmPoolSetTargetService(int pool, FileSpec *spec, const char *text) {
  return setString(pool, &spec->targetService, text);
}

int fmSetFs(FileSpec *spec, const char *text) { return fmPoolSetFs(spec->pool, spec, text); }
int fmSetHl(FileSpec *spec, const char *text) { return fmPoolSetHl(spec->pool, spec, text); }
int fmSetLl(FileSpec *spec, const char *text) { return fmPoolSetLl(spec->pool, spec, text); }

// The bytes need no terminator, but length of them must be readable. Null bytes or a length of
// zero or less set an empty hl.
int fmSetHlLen(FileSpec *spec, const char *bytes, int length) {
  char *copy = poolCopy(spec->pool, bytes, bytes && length > 0 ? static_cast<size_t>(length) : 0);
  if (!copy) return RC_NO_MEMORY;
  spec->hl = copy;
  invalidateBoth(spec);
  return RC_OK;
}

int fmSetLlLen(FileSpec *spec, const char *bytes, int length) {
  char *copy = poolCopy(spec->pool, bytes, bytes && length > 0 ? static_cast<size_t>(length) : 0);
  if (!copy) return RC_NO_MEMORY;
  spec->ll = copy;
  spec->fullNameValid = 0;
  return RC_OK;
}

// Both copies are made before either field is set, so a full pool never leaves a new hl beside an
// old ll.
int fmSetNames(FileSpec *spec, const char *hl, const char *ll) {
  char *hlCopy = poolCopy(spec->pool, hl);
  char *llCopy = poolCopy(spec->pool, ll);
  if (!hlCopy || !llCopy) return RC_NO_MEMORY;
  spec->hl = hlCopy;
  spec->ll = llCopy;
  invalidateBoth(spec);
  return RC_OK;
}

// A kind other than FM_APPEND_HL or FM_APPEND_LL changes no text and only drops the cached full
// name. Null or empty text also succeeds without a change.
int fmAppendName(FileSpec *spec, const char *text, int kind) {
  spec->fullNameValid = 0;
  char **field = kind == FM_APPEND_HL ? &spec->hl : kind == FM_APPEND_LL ? &spec->ll : nullptr;
  if (!field) return RC_OK;
  size_t a = std::strlen(*field), b = text ? std::strlen(text) : 0;
  if (b == 0) return RC_OK;
  // Always a new buffer: the current string may be the shared empty text, which must not be
  // written, and has no spare room otherwise. Copying b + 1 bytes of text brings its terminator
  // along.
  auto *joined = static_cast<char *>(mempoolAlloc(spec->pool, static_cast<long>(a + b + 1)));
  if (!joined) return RC_NO_MEMORY;
  std::memcpy(joined, *field, a);
  std::memcpy(joined + a, text, b + 1);
  *field = joined;
  if (kind == FM_APPEND_HL) spec->dirNameValid = 0;
  return RC_OK;
}

int fmSetFsID(FileSpec *spec, int32_t id) { spec->fsID = id; return RC_OK; }
int fmSetConnection(FileSpec *spec, int32_t c) { spec->connection = c; return RC_OK; }
int fmSetTsaType(FileSpec *spec, int16_t t) { spec->tsaType = t; return RC_OK; }
int fmSetNameSpace(FileSpec *spec, int32_t ns) { spec->nameSpace = ns; return RC_OK; }
int fmSetRestoreFlags(FileSpec *spec, int32_t v) { spec->restoreFlags = v; return RC_OK; }
// Stores the pointer only; the entry is neither copied nor freed here.
int fmSetLocalEntry(FileSpec *spec, ctClientEntry *e) { spec->localEntry = e; return RC_OK; }
int fmSetFsContext(FileSpec *spec, int32_t c) { spec->fsContext = c; return RC_OK; }
int fmSetFixedDrive(FileSpec *spec, int32_t f) { spec->fixedDrive = f; return RC_OK; }
int fmSetLocal(FileSpec *spec, int32_t l) { spec->local = l; return RC_OK; }
// Holds only until fmGetFullName or fmGetDirName next builds a name, as each then works out root
// again.
int fmSetRoot(FileSpec *spec, int32_t r) { spec->root = r; return RC_OK; }

int fmSetVolume(FileSpec *spec, const char *text) {
  return setString(spec->pool, &spec->volume, text);
}
int fmSetServerName(FileSpec *spec, const char *text) {
  return setString(spec->pool, &spec->serverName, text);
}
int fmSetTargetService(FileSpec *spec, const char *text) {
  return setString(spec->pool, &spec->targetService, text);
}

int fmSetDriveLetter(FileSpec *spec, char letter) {
  spec->driveLetter = upper(letter);
  return RC_OK;
}

// The delimiter is kept as a character and as a string, which must agree: omitFsPart compares the
// string with fs and the character with the start of hl.
int fmSetDirDelimiter(FileSpec *spec, char delimiter) {
  spec->dirDelim = delimiter;
  spec->dirDelimStr[0] = delimiter;
  spec->dirDelimStr[1] = '\0';
  invalidateBoth(spec);
  return RC_OK;
}

int fmSetServerDelimiter(FileSpec *spec, char delimiter) {
  spec->serverDelim = delimiter;
  spec->serverDelimStr[0] = delimiter;
  spec->serverDelimStr[1] = '\0';
  invalidateBoth(spec);
  return RC_OK;
}

// Text too long for the field is cut to fit, and null gives an empty delimiter.
int fmSetFsDelimiter(FileSpec *spec, const char *text) {
  std::snprintf(spec->fsDelim, sizeof spec->fsDelim, "%s", text ? text : "");
  invalidateBoth(spec);
  return RC_OK;
}

// A local spec keeps its delimiters whatever nameSpace says. The argument is not stored in the
// spec; fmSetNameSpace does that, and the code that builds and splits names looks at the stored
// value.
int fmSetDelimiters(FileSpec *spec, int32_t nameSpace) {
  if (spec->tsaType == FM_TSA_LOCAL) return RC_OK;
  if (nameSpace == FM_NS_COLON) {
    fmSetDirDelimiter(spec, ':');
    fmSetFsDelimiter(spec, "::");
  } else if (nameSpace == FM_NS_DOTTED) {
    fmSetDirDelimiter(spec, '.');
    fmSetFsDelimiter(spec, ".");
    spec->dotted = 1;
  } else {
    fmSetDirDelimiter(spec, '/');
    fmSetFsDelimiter(spec, ":");
    spec->dotted = 0;
  }
  return RC_OK;
}

// Reverses the components in place: ".a.b.c" becomes ".c.b.a", and a second call restores it. The
// text has to begin with a dot, because whatever stands before the first dot is not carried over.
int fmReverseDotted(char *text) {
  if (!text) return RC_OK;
  char *work = vdmemStrdup(text, __FILE__, __LINE__);
  if (!work) return RC_NO_MEMORY;
  // The output never grows past the input: only pieces of it are moved.
  size_t out = 0;
  char *dot;
  // Each pass moves the last component, dot included, to the output and cuts it off the working
  // copy. For ".a.b.c" the passes write ".c", ".b" and ".a".
  while ((dot = std::strrchr(work, '.')) != nullptr) {
    size_t len = std::strlen(dot);
    std::memcpy(text + out, dot, len);
    out += len;
    *dot = '\0';
  }
  text[out] = '\0';
  vdmemFree(work, __FILE__, __LINE__);
  return RC_OK;
}

// Builds the name on first use and then returns the cached string until a setter invalidates it.
// For local drive D, hl "\dir" and ll "\f.txt" it allocates 2 + 4 + 6 + 1 bytes and gives
// "D:\dir\f.txt". Null means no memory, and the cache stays invalid.
const char *fmGetFullName(FileSpec *spec) {
  if (spec->fullNameValid) return spec->fullName;
  char driveForm[3];
  const char *prefix = omitFsPart(spec) ? "" : fsPartOf(spec, driveForm);
  size_t lp = std::strlen(prefix), lh = std::strlen(spec->hl), ll = std::strlen(spec->ll);
  auto *out = static_cast<char *>(mempoolAlloc(spec->pool, static_cast<long>(lp + lh + ll + 1)));
  if (!out) return nullptr;
  // The parts joined by copies: this runs for every object a restore makes.
  const bool delimiterOnly = std::strcmp(prefix, spec->dirDelimStr) == 0;
  // With nothing after it, the delimiter is itself the name: fs "\" with empty hl and ll gives
  // "\". The buffer has room, since lp is still 1 in the size above.
  if (delimiterOnly && lh + ll == 0) {
    std::strcpy(out, spec->dirDelimStr);
  } else {
    if (delimiterOnly) lp = 0;  // a file space of the delimiter alone is not written
    std::memcpy(out, prefix, lp);
    std::memcpy(out + lp, spec->hl, lh);
    std::memcpy(out + lp + lh, spec->ll, ll);
    out[lp + lh + ll] = '\0';
  }
  // Reversed before the name is cached, so a failure here does not leave a half-made name marked
  // valid.
  if (spec->nameSpace == FM_NS_DOTTED && fmReverseDotted(out) != RC_OK) return nullptr;
  spec->fullName = out;
  spec->fullNameValid = 1;
  // Root means that neither part is longer than one character, as with hl "\" and an empty ll.
  spec->root = lh <= 1 && ll <= 1;
  return out;
}

// Joins server name, server delimiter, file-space part and hl, without ll. Which of the first
// three appear depends on tsaType; only the last branch, for the remaining types, uses the drive
// form. The result is cached like the full name.
const char *fmGetDirName(FileSpec *spec) {
  if (spec->dirNameValid) return spec->dirName;
  bool writeFs = !omitFsPart(spec);
  char driveForm[3];
  const char *fsPart = "";
  const char *server = "";
  const char *serverDelim = "";
  if (spec->tsaType == FM_TSA_SERVER_PREFIXED) {
    server = spec->serverName;
    serverDelim = spec->serverDelimStr;
    if (writeFs) fsPart = spec->fs;
  } else if (spec->tsaType == FM_TSA_DIRECTORY) {
    server = spec->serverName;
    serverDelim = spec->serverDelimStr;
    fsPart = "DIRECTORY:";
  } else if (writeFs) {
    fsPart = fsPartOf(spec, driveForm);
  }
  size_t size = std::strlen(server) + std::strlen(serverDelim) + std::strlen(fsPart) +
                std::strlen(spec->hl) + 1;
  auto *out = static_cast<char *>(mempoolAlloc(spec->pool, static_cast<long>(size)));
  if (!out) return nullptr;
  std::snprintf(out, size, "%s%s%s", server, serverDelim, fsPart);
  // If all that precedes hl is a lone delimiter, hl replaces it: fs "\" with hl "dir" gives "dir".
  // With an empty hl the delimiter stays as the name.
  if (std::strcmp(out, spec->dirDelimStr) == 0 && spec->hl[0] != '\0')
    std::snprintf(out, size, "%s", spec->hl);
  else
    std::strncat(out, spec->hl, size - std::strlen(out) - 1);
  spec->dirName = out;
  spec->dirNameValid = 1;
  spec->root = std::strlen(spec->hl) <= 1;
  return out;
}

// Moves the last component of hl into ll, replacing the old ll: hl "\a\b" becomes hl "\a" and ll
// "\b", and "\a" leaves hl empty. An hl without the delimiter is left alone and still returns
// RC_OK.
int fmSplitHl(FileSpec *spec) {
  if (spec->nameSpace != FM_NS_DOTTED) {
    const char *last = psStrVector()->strRChr(spec->hl, static_cast<unsigned char>(spec->dirDelim));
    if (!last) return RC_OK;
    char *ll = poolCopy(spec->pool, last);
    char *hl = poolCopy(spec->pool, spec->hl, static_cast<size_t>(last - spec->hl));
    if (!ll || !hl) return RC_NO_MEMORY;
    spec->ll = ll;
    spec->hl = hl;
    invalidateBoth(spec);
    return RC_OK;
  }
  // Dotted names are stored with the last component first, so hl is reversed, split at the end and
  // reversed back: ".c.b.a" turns into ".a.b.c", gives ll ".c", and the remaining ".a.b" becomes
  // hl ".b.a". The work is done on a copy, so hl is intact if a step fails.
  char *work = poolCopy(spec->pool, spec->hl);
  if (!work) return RC_NO_MEMORY;
  // An empty copy is the shared empty text, so this returns before anything below writes to it.
  if (work[0] == '\0') return RC_OK;
  if (fmReverseDotted(work) != RC_OK) return RC_NO_MEMORY;
  char *last = psStrVector()->strRChr(work, static_cast<unsigned char>(spec->dirDelim));
  if (!last) return RC_OK;
  // Copied before the string is cut at last, which would otherwise leave ll empty.
  char *ll = poolCopy(spec->pool, last);
  if (!ll) return RC_NO_MEMORY;
  *last = '\0';
  if (fmReverseDotted(work) != RC_OK) return RC_NO_MEMORY;
  spec->ll = ll;
  spec->hl = work[0] ? work : g_empty;
  invalidateBoth(spec);
  return RC_OK;
}

// Splits fs into file-space name, server and volume and takes over the drive details. A non-empty
// volume marks the spec as already resolved, so further calls do nothing.
int fmResolveFsName(FileSpec *spec) {
  if (spec->volume[0] != '\0') return RC_OK;
  // A temporary record with its own pool. Its strings vanish when it is deleted, so they are
  // copied to the spec's pool first, and each exit below has to delete it.
  FsNameInfo *info = fmNewFsNameInfo(spec->fs);
  if (!info) return RC_NO_MEMORY;
  char fsName[kResolveBufferSize];
  char rest[kResolveBufferSize];
  // A name that cannot be parsed leaves the FileSpec as it is: the parser empties
  // its results then, and setting them would wipe its file space.
  if (psParseFsName(spec->fs, fsName, rest, info) != RC_OK) {
    fmDeleteFileSpec(info);
    return RC_OK;
  }
  // All three names are copied before any is set: a copy the pool cannot hold
  // leaves the FileSpec as it was.
  char *fs = poolCopy(spec->pool, fsName);
  char *server = poolCopy(spec->pool, info->serverName);
  char *volume = poolCopy(spec->pool, info->volume);
  if (!fs || !server || !volume) {
    fmDeleteFileSpec(info);
    return RC_NO_MEMORY;
  }
  spec->fs = fs;
  spec->serverName = server;
  spec->volume = volume;
  // Also covers the drive letter and local flag set next, which decide whether the names begin
  // with the drive form.
  invalidateBoth(spec);
  fmSetDriveLetter(spec, info->driveLetter);
  fmSetFixedDrive(spec, info->fixedDrive);
  fmSetLocal(spec, info->local);
  fmDeleteFileSpec(info);
  return RC_OK;
}

// Needs a non-null spec. The built names are left out, so tracing neither builds them nor changes
// the spec.
void fmDumpFileSpec(const FileSpec *spec) {
  trPrintf(__FILE__, __LINE__, "FileSpec\n");
  trPrintf(__FILE__, __LINE__, "fsID          %d\n", spec->fsID);
  trPrintf(__FILE__, __LINE__, "fs            %s\n", spec->fs);
  trPrintf(__FILE__, __LINE__, "hl            %s\n", spec->hl);
  trPrintf(__FILE__, __LINE__, "ll            %s\n", spec->ll);
  trPrintf(__FILE__, __LINE__, "volume        %s\n", spec->volume);
  trPrintf(__FILE__, __LINE__, "serverName    %s\n", spec->serverName);
  trPrintf(__FILE__, __LINE__, "targetService %s\n", spec->targetService);
  trPrintf(__FILE__, __LINE__, "connection    %d\n", spec->connection);
  trPrintf(__FILE__, __LINE__, "tsaType       %d\n", spec->tsaType);
}

// Like a FileSpec, the record sits in a pool of its own and is released with the fmDeleteFileSpec
// overload for it. A null fsName is stored as empty text.
FsNameInfo *fmNewFsNameInfo(const char *fsName) {
  int pool = mempoolCreate(kInfoPoolIncrementKB);
  if (pool == MEMPOOL_INVALID) noPool();
  auto *info = static_cast<FsNameInfo *>(mempoolAlloc(pool, sizeof(FsNameInfo)));
  if (!info) {
    mempoolDestroy(pool);
    return nullptr;
  }
  std::memset(info, 0, sizeof *info);
  info->pool = pool;
  info->fsName = info->volume = info->serverName = info->targetService = g_empty;
  info->dirDelim = '\\';
  std::strcpy(info->fsDelim, ":");
  std::strcpy(info->delimStr, "\\");
  info->tsaType = FM_TSA_LOCAL;
  // Destroying the pool also frees info, which lies in it.
  if (setString(pool, &info->fsName, fsName)) {
    mempoolDestroy(pool);
    return nullptr;
  }
  return info;
}

// The text setters copy into the record's own pool, so the caller's string may go away afterwards.
int fmInfoSetFsName(FsNameInfo *info, const char *text) {
  return setString(info->pool, &info->fsName, text);
}
int fmInfoSetVolume(FsNameInfo *info, const char *text) {
  return setString(info->pool, &info->volume, text);
}
int fmInfoSetServerName(FsNameInfo *info, const char *text) {
  return setString(info->pool, &info->serverName, text);
}
int fmInfoSetDriveLetter(FsNameInfo *info, char letter) {
  info->driveLetter = upper(letter);
  return RC_OK;
}
int fmInfoSetFixedDrive(FsNameInfo *info, int32_t fixed) {
  info->fixedDrive = fixed;
  return RC_OK;
}
// Non-zero, together with a drive letter, makes a spec resolved from this record show its file
// space as the drive form.
int fmInfoSetLocal(FsNameInfo *info, int32_t local) {
  info->local = local;
  return RC_OK;
}

// Directory scans and listings over the platform's find calls. A scan owns
// its find handle and closes it when a find fails; an entry that the find
// reports but could not examine comes back as 106 with its name while the
// handle stays open, so the rest of the directory is still listed. Listings
// live in the caller's memory pools and are freed with them.

#include "fileio.h"

#include "codepage.h"
#include "vdmsgnum.h"

#include "fmname.h"
#include "matchx.h"
#include "mempool.h"
#include "ntrc.h"
#include "ntutil.h"
#include "pktsd.h"
#include "psfsinfo.h"
#include "psstr.h"
#include "pshooks.h"
#include "procopts.h"
#include "trace.h"
#include "vdlnklst.h"
#include "vdmem.h"
#include "vdrc.h"
#include "veqnls.h"
#include "veqpsqry.h"
#include "winapi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr DWORD kWin32FileNotFound = 2;
constexpr DWORD kWin32PathNotFound = 3;
constexpr DWORD kWin32NoMoreFiles = 18;
constexpr DWORD kWin32NameTooLong = 206;
constexpr DWORD kWin32NoUnicodeTranslation = 1113;
constexpr DWORD kWin32DirectoryName = 267;

constexpr int kNotExcluded = 3;

constexpr DWORD kWin32MoreData = 234;

int g_caseMode = FIO_CASE_SENSITIVE;

const char *safe(const char *s) { return s ? s : ""; }

bool isDotEntry(const char *name) { return !std::strcmp(name, ".") || !std::strcmp(name, ".."); }

bool isDirectory(const WIN32_FIND_DATAA &fd) { return fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY; }

// ---- The scan ----

// The find's first step: the pattern behind the directory part, the drive's
// type, and the first entry. Win32 code of a failure, 0 when found.
DWORD startFind(FileSpec *spec, FioDirScan *scan, WIN32_FIND_DATAA *fd) {
  scan->firstCall = 0;
  const char *tail = scan->wholeDir == 1 ? "\\*" : safe(spec->ll);
  if (scan->pathLen + std::strlen(tail) >= FIO_SCAN_PATH_SIZE) return kWin32NameTooLong;
  std::strcpy(scan->path + scan->pathLen, tail);
  int16_t type = 0;
  if (fioGetFsType(spec, &type)) scan->fsType = type;
  DWORD code = 0;
  scan->find = fioFindFirst(scan->path, fd, &code);
  if (scan->find == INVALID_HANDLE_VALUE) return code ? code : kWin32FileNotFound;
  return 0;
}

DWORD findNext(FioDirScan *scan, WIN32_FIND_DATAA *fd) {
  DWORD code = 0;
  if (fioFindNext(scan->find, fd, &code)) return 0;
  return code ? code : kWin32NoMoreFiles;
}

void closeFind(FioDirScan *scan) {
  if (scan->find != INVALID_HANDLE_VALUE) FindClose(scan->find);
  scan->find = INVALID_HANDLE_VALUE;
}

// The first find failed: the directory cannot be listed, or it is empty.
int firstFindFailed(FileSpec *spec, FioDirScan *scan, DWORD code) {
  closeFind(scan);
  if (code == kWin32NoMoreFiles || code == kWin32NameTooLong || code == kWin32PathNotFound)
    return RC_FINISHED;
  if (code == kWin32FileNotFound) {
    if (spec->root) return RC_FINISHED;
    if (scan->wholeDir == 1)
      trLogPrintf(__FILE__, __LINE__, TF_GENERAL,
                  "fioScanDirEntry(): *** Skipping unreadable directory: '%s%s'\n", safe(spec->fs),
                  safe(spec->hl));
    return RC_ACCESS_DENIED;
  }
  if (code == kWin32DirectoryName) {
    trLogPrintf(__FILE__, __LINE__, TF_GENERAL,
                "fioScanDirEntry(): *** Skipping unreadable directory: '%s%s'\n", safe(spec->fs),
                safe(spec->hl));
    return RC_ACCESS_DENIED;
  }
  return TransWin32RC(code, "fioScanDirEntry(): FindFirstFile");
}

// A later find failed: the scan ends here.
int nextFindFailed(FioDirScan *scan, DWORD code) {
  closeFind(scan);
  if (code == kWin32NoMoreFiles) return RC_FINISHED;
  if (code == kWin32FileNotFound || code == kWin32PathNotFound || code == kWin32DirectoryName) {
    trLogPrintf(__FILE__, __LINE__, TF_FILEOPS,
                "fioScanDirEntry(): *** Skipping unreadable file/directory: '%s'\n", scan->path);
    return RC_ACCESS_DENIED;
  }
  return TransWin32RC(code, "FioGetOneDirEntry(): FindNextFile");
}


// A path as the console and the error log show it: a control character
// (a newline, an escape) is written as "^" and its letter, as "cat -v" does,
// so that a name cannot break a record of the log in two or send commands
// to the terminal.
std::string shownPath(const char *path) {
  std::string out;
  for (const char *p = path; *p; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F) {
      out += '^';
      out += static_cast<char>(c ^ 0x40);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Whether the host's name of an entry can be carried as a Windows name. The
// host allows characters there that a Windows name cannot hold: a path
// built from such a name would act as a pattern ("*", "?"), name another
// object ("\" as a separator, ":" as a stream) or be refused by every later
// call, so the object is left out instead. Characters of more than one byte
// are stepped over whole.
bool carriableName(const char *name) {
  // The single-byte characters no Windows name holds, by value.
  static const auto refused = [] {
    std::array<bool, 128> t{};
    for (int c = 0; c < 32; ++c) t[c] = true;
    for (const char *c = "*?\\/:<>|\""; *c; ++c) t[static_cast<unsigned char>(*c)] = true;
    return t;
  }();
  const NlsStrVector *vec = psStrVector();
  for (const char *p = name; *p;) {
    const int len = vec->charLen(p);
    if (len > 1) {
      for (int i = 0; i < len && *p; ++i) ++p;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(*p++);
    if (c < refused.size() && refused[c]) return false;
  }
  return true;
}

// The message of an entry skipped for its kind, 0 for one that is scanned:
// FIFOs, sockets and devices are never opened; symbolic links are followed
// only with FOLLOWSYMBOLIC YES, and one whose target is missing, or that
// leads back to itself through links, has nothing to follow.
int skippedKind(const WIN32_FIND_DATAA &fd) {
  const DWORD kind = platFindEntryKind(fd);
  if (kind & PLAT_ENTRY_LINK) {
    if (platFindEntryError(fd) == ERROR_CANT_RESOLVE_FILENAME) return MSG_1477_IS_NOT_BACKED_UP;
    if (platFindEntryError(fd)) return MSG_1472_IS_NOT_BACKED_UP;
    const OptionValues *opts = optGetCurrentValues();
    if (!opts || opts->followsym != 1) return MSG_1469_IS_NOT_BACKED_UP;
  }
  if ((kind & PLAT_ENTRY_SPECIAL) && !platFindEntryError(fd)) return MSG_1455_IS_NOT_BACKED_UP;
  return 0;
}

bool wanted(const FioDirScan *scan, const WIN32_FIND_DATAA &fd) {
  if (isDotEntry(fd.cFileName)) return false;
  return isDirectory(fd) ? (scan->scanFlags & FIO_SCAN_DIRS) : (scan->scanFlags & FIO_SCAN_OBJECTS);
}

// The entry's record from the find data; the path buffer names the entry.
void fillEntry(FileSpec *spec, FioDirScan *scan, const WIN32_FIND_DATAA &fd, FioDirEntry *entry) {
  std::memset(&entry->attrib, 0, sizeof entry->attrib);
  entry->attrib.version = FIO_RECORD_VERSION;
  entry->attrib.fsType = static_cast<uint8_t>(scan->fsType);
  if (platFindEntryError(fd)) {
    // Nothing but the name and the kind of object is known.
    entry->attrib.recordKind = FIO_KIND_WINNT;
    fioDepPut32(entry->attrib.dep, kDepWinAttrs, fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    entry->attrib.objType = isDirectory(fd) ? FIO_OBJTYPE_DIR : FIO_OBJTYPE_FILE;
    return;
  }
  fioStoreFindData(&entry->attrib, fd);
  if (entry->attrib.fsType != static_cast<uint8_t>(FS_TYPE_NTFS) || !psIsWinNT()) return;
  // Security that cannot be read only leaves the sizes zero: the entry is
  // returned all the same. Entries of a root carry no stream sizes.
  OptionValues *opts = optGetCurrentValues();
  if (!(opts && opts->skipNTPermissions)) {
    int rc = fioFillFoundSecurity(&entry->attrib, scan->find, scan->path);
    if (rc != 0 && TR_FILEOPS)
      trPrintf(__FILE__, __LINE__,
               "fioScanDirEntry(): Error accessing file security information for NTFS object "
               "'%s%s%s'\n", safe(spec->fs), safe(spec->hl), entry->name);
  }
  if (!spec->root) fioFillFoundStreamSizes(&entry->attrib, scan->find, scan->path);
}

}  // namespace

void fioAssertFailed(const char *expr, const char *file, int line) {
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expr, file, line);
  std::fflush(stderr);
  std::abort();
}

int fioOpenDirScan(FileSpec *spec, int32_t wholeDir, char *path, uint16_t pathLen, uint8_t scanFlags,
                   FioDirScan **scan) {
  (void)spec;
  *scan = static_cast<FioDirScan *>(vdmemAlloc(sizeof(FioDirScan), __FILE__, __LINE__));
  if (!*scan) return RC_NO_MEMORY;
  FioDirScan *s = *scan;
  s->path = path;
  s->pathLen = pathLen < FIO_SCAN_PATH_SIZE ? pathLen : static_cast<uint16_t>(FIO_SCAN_PATH_SIZE - 1);
  s->scanFlags = scanFlags;
  s->wholeDir = wholeDir;
  s->firstCall = 1;
  s->find = INVALID_HANDLE_VALUE;
  s->fsType = 0;
  return 0;
}

int fioScanDirEntry(FileSpec *spec, FioDirEntry *entry, size_t *entryLen, FioDirScan *scan) {
  FioCritErrGuard quiet;
  WIN32_FIND_DATAA fd;
  std::memset(&fd, 0, sizeof fd);
  if (scan->firstCall) {
    if (TR_ENTER)
      trPrintf(__FILE__, __LINE__, "fioGetOneDirEntry(%s%s%s): Entry.\n", safe(spec->fs), safe(spec->hl),
               safe(spec->ll));
    DWORD code = startFind(spec, scan, &fd);
    if (code) return firstFindFailed(spec, scan, code);
    if (TR_FILEOPS)
      trPrintf(__FILE__, __LINE__, "fioScanDirEntry(): Directory '%s%s' opened\n", safe(spec->fs),
               safe(spec->hl));
  } else {
    if (TR_ENTER) trPrintf(__FILE__, __LINE__, "fioGetOneDirEntry(NULL): Entry.\n");
    // A find that failed ended the scan.
    if (scan->find == INVALID_HANDLE_VALUE) return RC_FINISHED;
    DWORD code = findNext(scan, &fd);
    if (code) return nextFindFailed(scan, code);
  }
  while (!wanted(scan, fd)) {
    DWORD code = findNext(scan, &fd);
    if (code) return nextFindFailed(scan, code);
  }

  size_t nameLen = std::strlen(fd.cFileName);
  if (nameLen > FIO_ENTRY_NAME_MAX || scan->pathLen + 1 + nameLen >= FIO_SCAN_PATH_SIZE) {
    // Too long to name here; reported like any entry that cannot be read.
    nameLen = std::min(nameLen, FIO_ENTRY_NAME_MAX);
    fd.dwReserved0 = kWin32NameTooLong;
  }
  entry->flags = 0;
  entry->delim = '\\';
  std::memcpy(entry->name, fd.cFileName, nameLen);
  entry->name[nameLen] = '\0';
  *entryLen = fioDirEntryLength(nameLen);
  scan->path[scan->pathLen] = '\\';
  // The path names the entry, cut where the buffer ends.
  const size_t room = FIO_SCAN_PATH_SIZE - scan->pathLen - 1;
  const size_t pathPart = std::min(nameLen, room - 1);
  std::memcpy(scan->path + scan->pathLen + 1, entry->name, pathPart);
  scan->path[scan->pathLen + 1 + pathPart] = '\0';

  if (platFindEntryError(fd) == kWin32NoUnicodeTranslation) {
    // A host name the client's page cannot hold names nothing the client
    // can reach: a failed object, said with its reason, never a name that
    // might stand for another object.
    fillEntry(spec, scan, fd, entry);
    if (!(scan->scanFlags & FIO_SCAN_QUIET)) {
      nlPrintf(MSG_1479_IS_NOT_BACKED_UP, shownPath(scan->path).c_str(), GetACP());
      entry->flags |= FIO_ENTRY_FAILURE_SAID;
    }
    return RC_ACCESS_DENIED;
  }
  if (!carriableName(entry->name)) {
    // Only the kind of the object is recorded: nothing else is read by a
    // name that cannot be carried. Said for the object on the console and
    // in the error log; the scan goes on behind it.
    std::memset(&entry->attrib, 0, sizeof entry->attrib);
    entry->attrib.version = FIO_RECORD_VERSION;
    entry->attrib.fsType = static_cast<uint8_t>(scan->fsType);
    entry->attrib.recordKind = FIO_KIND_WINNT;
    fioDepPut32(entry->attrib.dep, kDepWinAttrs, fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    entry->attrib.objType = isDirectory(fd) ? FIO_OBJTYPE_DIR : FIO_OBJTYPE_FILE;
    entry->flags |= FIO_ENTRY_SKIPPED_KIND;
    if (!(scan->scanFlags & FIO_SCAN_QUIET)) nlPrintf(MSG_1476_IS_NOT_BACKED_UP, shownPath(scan->path).c_str());
    return RC_ACCESS_DENIED;
  }
  fillEntry(spec, scan, fd, entry);
  if (int msg = skippedKind(fd)) {
    // Said for the object on the console and in the error log, once; the
    // scan goes on behind it.
    entry->flags |= FIO_ENTRY_SKIPPED_KIND;
    if (!(scan->scanFlags & FIO_SCAN_QUIET)) nlPrintf(msg, scan->path);
    return RC_ACCESS_DENIED;
  }
  if (platFindEntryError(fd)) {
    // Traced only: the walk that asked reports the object it cannot read,
    // once, under its own name (a browsing listing shows it as it is).
    if (TR_FILEOPS)
      trPrintf(__FILE__, __LINE__, "fioScanDirEntry(): *** Skipping unreadable file/directory: '%s'\n", scan->path);
    return RC_ACCESS_DENIED;
  }
  if (platFindEntryKind(fd) & PLAT_ENTRY_LINK) entry->flags |= FIO_ENTRY_LINK;
  return 0;
}

void fioCloseDirScan(FioDirScan *scan) {
  if (!scan) return;
  closeFind(scan);
  vdmemFree(scan, __FILE__, __LINE__);
}

// ---- Lists ----

int fioListAppend(int pool, FioDirEntry **head, FioDirEntry **tail, const FioDirEntry *entry,
                  size_t length) {
  if (pool == MEMPOOL_INVALID) fioAssertFailed("memPool != MEMPOOL_INVALID", __FILE__, __LINE__);
  auto *copy = static_cast<FioDirEntry *>(mempoolAlloc(pool, static_cast<long>(length)));
  if (!copy) return RC_NO_MEMORY;
  std::memcpy(copy, entry, length);
  copy->next = nullptr;
  if (*head && *tail) (*tail)->next = copy;
  else *head = copy;
  *tail = copy;
  return 0;
}

int fioEntryCompare(const FioDirEntry *a, const FioDirEntry *b) {
  // The delimiter and the name form one string. Without regard to case,
  // names that fold to one keep the folder's order of case twins, the
  // object before its twins.
  if (g_caseMode == FIO_CASE_INSENSITIVE) return fioCaseTwinOrder(&a->delim, &b->delim);
  return psStrVector()->strCmp(&a->delim, &b->delim);
}

int fioCaseTwinOrder(const char *a, const char *b) {
  const int folded = psStrVector()->strICmp(a, b);
  return folded != 0 ? folded : std::strcmp(a, b);
}

int fioSetCaseMode(int mode) {
  const int previous = g_caseMode;
  if (mode == FIO_CASE_SENSITIVE) {
    g_caseMode = mode;
    trPrintMsgIf(__FILE__, __LINE__, TF_FILEOPS, MSG_22120_DIRECTORY_LISTINGS_NOW_SORT);
  } else if (mode == FIO_CASE_INSENSITIVE) {
    g_caseMode = mode;
    trPrintMsgIf(__FILE__, __LINE__, TF_FILEOPS, MSG_22121_DIRECTORY_LISTINGS_NOW_SORT);
  } else {
    trPrintMsgIf(__FILE__, __LINE__, TF_FILEOPS, MSG_22122_DIRECTORY_LISTING_SORT_MODE, mode);
  }
  return previous;
}

int fioIsDirExcluded(PolicySetObj *policy, const char *path) {
  static specialChars syntax;
  static bool haveSyntax = false;
  if (!haveSyntax) {
    haveSyntax = mxGetSyntax(MX_SYNTAX_WINNT, &syntax) == 0;
  }
  if (!policy || !policy->polGetExclude) return kNotExcluded;
  ExclPatternEntry *first = policy->polGetExclude(policy, POL_REF_EXCLDIR);
  if (!first) return kNotExcluded;
  char work[FIO_SCAN_PATH_SIZE];
  std::snprintf(work, sizeof work, "%s", safe(path));
  psFoldText(work, sizeof work);
  for (ExclPatternEntry *e = first; e; e = e->next)
    if (mxMatch(e->pattern, work, &syntax)) return 0;
  return kNotExcluded;
}

namespace {

int compareEntries(void *a, void *b, void *) {
  return fioEntryCompare(static_cast<const FioDirEntry *>(a), static_cast<const FioDirEntry *>(b));
}

void copyBinding(FioAttrib *a, const PolBinding &bind) {
  a->mgmtClass = bind.mc;
  a->mcId = bind.mcId;
  a->cgId = bind.cgId;
  a->srvFlags = (a->srvFlags & ~POL_BIND_MASK) | (bind.flags & POL_BIND_MASK);
}

PolBinding bindingOf(const FioAttrib &a) {
  return PolBinding{a.mgmtClass, a.mcId, a.cgId, a.srvFlags, a.recordKind};
}

// Where the listing puts what it is given.
struct Listing {
  PolicySetObj *policy;
  int dirPool, objPool;
  FioDirEntry **dirList, **objList;
  FioDirEntry *dirTail = nullptr, *objTail = nullptr;
  int kind;
  bool keepUnreadable;
  bool same() const { return dirList && dirList == objList; }
};

int appendDir(Listing &l, const FioDirEntry *e, size_t len) {
  return l.same() ? fioListAppend(l.objPool, l.objList, &l.objTail, e, len)
                  : fioListAppend(l.dirPool, l.dirList, &l.dirTail, e, len);
}

// An entry that could not be read: listed, marked, without a class.
int listUnreadable(Listing &l, FioDirEntry *e, size_t len) {
  e->flags |= FIO_ENTRY_UNREADABLE;
  if (l.kind == FIO_LIST_NO_UNREADABLE && !l.keepUnreadable) return 0;
  if (l.objList) {
    int rc = fioListAppend(l.objPool, l.objList, &l.objTail, e, len);
    if (rc) return rc;
  }
  if (l.dirList && !l.same()) return fioListAppend(l.dirPool, l.dirList, &l.dirTail, e, len);
  return 0;
}

int listReadable(Listing &l, FioDirEntry *e, size_t len, const char *path) {
  e->flags &= ~FIO_ENTRY_UNREADABLE;
  PolBinding bind = bindingOf(e->attrib);
  if (fioAttribWinAttrs(&e->attrib) & FILE_ATTRIBUTE_DIRECTORY) {
    if (!l.dirList) return 0;
    if (l.policy) {
      polBindScanDirMgmtClass(l.policy, nullptr, &bind, l.kind);
      copyBinding(&e->attrib, bind);
    }
    return appendDir(l, e, len);
  }
  if (!l.objList) return 0;
  if (l.policy && l.kind != FIO_LIST_NO_BINDING) {
    // The binding record is filled whatever class was chosen (the default
    // when none matches); the class number itself is read from it below.
    static_cast<void>(polBindFileMgmtClass(l.policy, path, &bind, l.kind));
    copyBinding(&e->attrib, bind);
  }
  return fioListAppend(l.objPool, l.objList, &l.objTail, e, len);
}

// Marks the case twins of one listing (see fioGetDirList). Host names are
// free to differ only in letter case; the names the client keeps on the
// server are not, so only one of them is the object and the others are
// left out, each said once on the console and in the error log. Entries
// skipped for their kind are no objects and take no part. A twin that an
// EXCLUDE statement leaves out (bound: the listing bound its objects) is not
// said: the statement names every spelling alike, so neither is backed up.
// 0, or 102.
int markCaseTwins(FioDirEntry *dirs, FioDirEntry *objs, const std::string &dirPath, bool quiet, bool bound,
                  FioNameHeldFn held, void *user) {
  std::vector<FioDirEntry *> all;
  size_t dirCount = 0;
  try {
    // Counted first, so that a large folder's room is taken once rather
    // than grown step by step beside its lists.
    size_t count = 0;
    for (FioDirEntry *list : {dirs, objs})
      for (FioDirEntry *e = list; e; e = e->next) ++count;
    all.reserve(count);
    for (FioDirEntry *list : {dirs, objs}) {
      for (FioDirEntry *e = list; e; e = e->next)
        if (!(e->flags & FIO_ENTRY_SKIPPED_KIND)) all.push_back(e);
      if (list == dirs) dirCount = all.size();
    }
  } catch (const std::bad_alloc &) {
    return RC_NO_MEMORY;
  }
  // Each list mostly comes in this order already: each is sorted only when
  // it is not, and the two are then merged.
  const auto less = [](const FioDirEntry *a, const FioDirEntry *b) { return fioCaseTwinOrder(a->name, b->name) < 0; };
  const auto mid = all.begin() + static_cast<std::ptrdiff_t>(dirCount);
  if (!std::is_sorted(all.begin(), mid, less)) std::sort(all.begin(), mid, less);
  if (!std::is_sorted(mid, all.end(), less)) std::sort(mid, all.end(), less);
  std::inplace_merge(all.begin(), mid, all.end(), less);
  const NlsStrVector *vec = psStrVector();
  for (size_t first = 0, end = 0; first < all.size(); first = end) {
    end = first + 1;
    while (end < all.size() && vec->strICmp(all[first]->name, all[end]->name) == 0) ++end;
    if (all[end - 1] == all[first] || std::strcmp(all[first]->name, all[end - 1]->name) == 0) continue;
    // The spelling the server holds stays the object while it exists; a
    // twin that appeared later is the one left out. Else the first in order.
    size_t kept = first;
    for (size_t i = first; held && i < end; ++i)
      if (held(&all[i]->delim, user)) {
        kept = i;
        break;
      }
    for (size_t i = first; i < end; ++i) {
      // One entry in both lists: one that could not be looked at is listed
      // as an object and as a folder, its kind unknown. It is no twin of
      // itself, and is kept or left out as its other listing is.
      if (i > first && std::strcmp(all[i - 1]->name, all[i]->name) == 0) {
        all[i]->flags |= all[i - 1]->flags & FIO_ENTRY_CASE_TWIN;
        continue;
      }
      if (std::strcmp(all[i]->name, all[kept]->name) == 0) continue;
      all[i]->flags |= FIO_ENTRY_CASE_TWIN;
      // Folders are bound no class and unreadable entries none: only a file
      // that was looked at carries the statements' answer.
      const bool excluded = bound && !(all[i]->flags & FIO_ENTRY_UNREADABLE) &&
                            !(fioAttribWinAttrs(&all[i]->attrib) & FILE_ATTRIBUTE_DIRECTORY) &&
                            (all[i]->attrib.srvFlags & POL_BIND_MASK) == POL_BIND_EXCLUDED;
      if (!quiet && !excluded)
        nlPrintf(MSG_1480_IS_NOT_BACKED_UP, (dirPath + '\\' + all[i]->name).c_str(),
                 (dirPath + '\\' + all[kept]->name).c_str());
    }
  }
  return 0;
}

}  // namespace

int fioGetDirList(PolicySetObj *policy, int dirPool, int objPool, FileSpec *spec, FioDirEntry **dirList,
                  FioDirEntry **objList, int listKind, int32_t wholeDir, int sortObjects, int sortDirs,
                  bool quiet, bool twinsLater) {
  if (dirList) {
    if (dirPool == MEMPOOL_INVALID) fioAssertFailed("memPoolDir != MEMPOOL_INVALID", __FILE__, __LINE__);
    *dirList = nullptr;
  }
  if (objList) {
    if (objPool == MEMPOOL_INVALID) fioAssertFailed("memPoolObj != MEMPOOL_INVALID", __FILE__, __LINE__);
    *objList = nullptr;
  }
  const bool keepUnreadable = listKind & FIO_LIST_KEEP_UNREADABLE;
  listKind &= ~FIO_LIST_KEEP_UNREADABLE;
  uint8_t flags = 0;
  if (dirList) flags |= FIO_SCAN_DIRS;
  if (objList) flags |= FIO_SCAN_OBJECTS;
  if (listKind == FIO_LIST_NO_UNREADABLE) flags |= FIO_SCAN_KIND3;
  if (quiet) flags |= FIO_SCAN_QUIET;

  if (fmResolveFsName(spec) != RC_OK) return RC_NO_MEMORY;
  const char *dirName = fmGetDirName(spec);
  if (!dirName) return RC_NO_MEMORY;
  char path[FIO_SCAN_PATH_SIZE];
  const size_t dirLen = std::strlen(dirName);
  if (dirLen > FIO_SCAN_PATH_SIZE - 1 - 1 - FIO_ENTRY_NAME_MAX - 1) return RC_STRING_TOO_LONG;
  std::memcpy(path, dirName, dirLen + 1);
  std::unique_ptr<FioDirEntry> entry(new (std::nothrow) FioDirEntry());
  if (!entry) return RC_NO_MEMORY;
  FioDirScan *scan = nullptr;
  int rc = fioOpenDirScan(spec, wholeDir, path, static_cast<uint16_t>(dirLen), flags, &scan);
  if (rc) return rc;

  size_t len = 0;
  rc = fioScanDirEntry(spec, entry.get(), &len, scan);
  // The directory itself could not be listed: nothing was found to list.
  if ((rc == RC_NOT_FOUND || rc == RC_ACCESS_DENIED) && scan->find == INVALID_HANDLE_VALUE) {
    trPrintMsgIf(__FILE__, __LINE__, TF_FILEOPS, MSG_20521_DIRECTORY_COULD_NOT_BE,
                 wholeDir == 1 ? path : safe(fmGetFullName(spec)), rc);
    fioCloseDirScan(scan);
    return rc;
  }
  Listing l{policy, dirPool, objPool, dirList, objList, nullptr, nullptr, listKind, keepUnreadable};
  while (rc == 0 || rc == RC_NOT_FOUND || rc == RC_ACCESS_DENIED) {
    psYield(0);
    const bool dir = fioAttribWinAttrs(&entry->attrib) & FILE_ATTRIBUTE_DIRECTORY;
    int added = 0;
    if (dir && fioIsDirExcluded(policy, path) == 0) {
      // EXCLUDE.DIR: neither listed nor bound.
    } else if (rc == 0) {
      added = listReadable(l, entry.get(), len, path);
    } else if (*entry->name) {
      added = listUnreadable(l, entry.get(), len);
    }
    if (added) {
      fioCloseDirScan(scan);
      return RC_NO_MEMORY;
    }
    *entry = FioDirEntry();
    rc = fioScanDirEntry(spec, entry.get(), &len, scan);
  }
  fioCloseDirScan(scan);
  if (rc == RC_FINISHED) rc = 0;
  if (rc) return rc;
  if (objList && sortObjects == 1)
    *objList = static_cast<FioDirEntry *>(sortLinkedList(*objList, compareEntries, nullptr));
  if (dirList && sortDirs == 1 && !(l.same() && objList && sortObjects == 1))
    *dirList = static_cast<FioDirEntry *>(sortLinkedList(*dirList, compareEntries, nullptr));
  if (twinsLater) return 0;
  return markCaseTwins(dirList ? *dirList : nullptr, l.same() || !objList ? nullptr : *objList,
                       std::string(path, dirLen), quiet, policy && listKind != FIO_LIST_NO_BINDING, nullptr,
                       nullptr);
}

int fioMarkCaseTwins(FioDirEntry *dirList, FioDirEntry *objList, const char *dirPath, bool bound,
                     FioNameHeldFn held, void *user) {
  return markCaseTwins(dirList, objList, dirPath ? dirPath : "", false, bound, held, user);
}

// ---- Case bitmaps ----

namespace {

// Walks the letters of name (characters that have a case, whatever their
// length in bytes), one call per letter with its position among the letters.
template <typename Visit>
void forEachLetter(char *name, Visit visit) {
  const NlsStrVector *vec = psStrVector();
  size_t letter = 0;
  for (char *p = name; *p;) {
    int len = vec->charLen(p);
    if (len < 1) len = 1;
    const int kind = psCharCaseClass(p, static_cast<size_t>(len));
    if (kind != PLAT_CASE_NONE) visit(p, letter++, kind == PLAT_CASE_LOWER);
    for (int i = 0; i < len && *p; i++) p++;
  }
}

// Byte and bit of a letter in form 1.
constexpr size_t kFirstByteLetters = 6;
size_t bitByte(size_t letter) {
  return letter < kFirstByteLetters ? 0 : 1 + (letter - kFirstByteLetters) / 8;
}
uint8_t bitMask(size_t letter) {
  return static_cast<uint8_t>(letter < kFirstByteLetters ? 1u << (letter + 2)
                                                         : 1u << ((letter - kFirstByteLetters) % 8));
}

}  // namespace

void fioEncodeNameCase(char *name, uint8_t *bitmap, size_t *length) {
  std::memset(bitmap, 0, FIO_CASE_BITMAP_MAX);
  bool anyLower = false, anyUpper = false;
  size_t letters = 0;
  forEachLetter(name, [&](char *p, size_t letter, bool lower) {
    letters = letter + 1;
    if (!lower) {
      anyUpper = true;
      return;
    }
    anyLower = true;
    static_cast<void>(psCaseChar(p, 4, true));
    if (bitByte(letter) < FIO_CASE_BITMAP_MAX) bitmap[bitByte(letter)] |= bitMask(letter);
  });
  if (anyLower && !anyUpper) {
    bitmap[0] = FIO_CASE_LOWER;
    *length = 1;
  } else if (!anyLower && anyUpper) {
    bitmap[0] = FIO_CASE_UPPER;
    *length = 1;
  } else {
    bitmap[0] |= FIO_CASE_BITMAP;
    *length = letters == 0 ? 1 : std::min(bitByte(letters - 1) + 1, FIO_CASE_BITMAP_MAX);
  }
}

void fioDecodeNameCase(char *name, const uint8_t *bitmap, size_t bitmapLen) {
  if (!bitmapLen) return;
  const uint8_t form = bitmap[0] & FIO_CASE_FORM_MASK;
  if (form == FIO_CASE_LOWER) {
    pkStrLower(name);
    return;
  }
  if (form != FIO_CASE_BITMAP) return;
  forEachLetter(name, [&](char *p, size_t letter, bool) {
    const size_t at = bitByte(letter);
    if (at < bitmapLen && (bitmap[at] & bitMask(letter))) static_cast<void>(psCaseChar(p, 4, false));
  });
}

// ---- Directory paths for a restore ----

namespace {

// A spec of its own pool naming the same file space the same way.
FileSpec *newScratchSpec(const FileSpec *from) {
  FileSpec *s = fmNewFileSpec(from->fs, from->hl, "");
  if (!s) return nullptr;
  fmSetConnection(s, from->connection);
  fmSetTsaType(s, from->tsaType);
  fmSetNameSpace(s, from->nameSpace);
  fmSetDirDelimiter(s, from->dirDelim);
  fmSetServerDelimiter(s, from->serverDelim);
  if (fmSetFsDelimiter(s, from->fsDelim)) {
    fmDeleteFileSpec(s);
    return nullptr;
  }
  s->driveLetter = from->driveLetter;
  s->fixedDrive = from->fixedDrive;
  s->local = from->local;
  return s;
}

struct ScratchSpec {
  FileSpec *spec;
  explicit ScratchSpec(FileSpec *from) : spec(newScratchSpec(from)) {}
  ~ScratchSpec() {
    if (spec) fmDeleteFileSpec(spec);
  }
  ScratchSpec(const ScratchSpec &) = delete;
  ScratchSpec &operator=(const ScratchSpec &) = delete;
};

void copyErrPath(char *errPath, const char *path) {
  if (!errPath) return;
  const size_t len = std::min(std::strlen(path), FIO_MKDIR_ERRPATH_SIZE - 1);
  std::memcpy(errPath, path, len);
  errPath[len] = '\0';
}

bool isRetryableLookup(int rc) { return rc == RC_NOT_FOUND || rc == RC_BAD_COMPONENT || rc == RC_ACCESS_DENIED; }

// Length of the file-space part in front of the high-level name.
size_t fsPrefixLength(FileSpec *spec, const char *dirName) {
  const size_t dirLen = std::strlen(dirName), hlLen = std::strlen(safe(spec->hl));
  return dirLen >= hlLen ? dirLen - hlLen : 0;
}

}  // namespace

int fioMkDirPath(FileSpec *spec, char *errPath) {
  const char *dirName = fmGetDirName(spec);
  if (!dirName) return RC_NO_MEMORY;
  trPrintMsgIf(__FILE__, __LINE__, TF_FILEOPS, MSG_20522_MAKING_DIRECTORY_PATH, dirName);
  if (spec->root || !*safe(spec->hl)) return 0;
  const size_t dirLen = std::strlen(dirName);
  // The limit is the backup's: a folder path below its file space of up to
  // FIO_MKDIR_PATH_MAX bytes, whatever the file space's own name adds, so
  // that every folder a backup takes can be made again in its place.
  if (std::strlen(safe(spec->hl)) > FIO_MKDIR_PATH_MAX) {
    copyErrPath(errPath, dirName);
    return FIO_RC_PATH_TOO_LONG;
  }
  const size_t prefix = fsPrefixLength(spec, dirName);
  // Two terminators: the creations below walk the cuts back to the second.
  std::vector<char> workBuffer(dirLen + 2, '\0');
  char *work = workBuffer.data();
  std::memcpy(work, dirName, dirLen + 1);
  const char delim = spec->dirDelim ? spec->dirDelim : '\\';

  ScratchSpec scratch(spec);
  if (!scratch.spec) return RC_NO_MEMORY;
  if (fmSetHl(scratch.spec, work + prefix)) return RC_NO_MEMORY;
  FioAttrib attrib;
  int rc = fioGetAttrib(scratch.spec, &attrib);
  std::vector<size_t> cuts(dirLen + 1);
  size_t cutCount = 0;
  bool reachedPrefix = false;
  while (isRetryableLookup(rc)) {
    char *cut = psStrVector()->strRChr(work, static_cast<unsigned char>(delim));
    if (!cut) return FIO_RC_NO_DELIMITER;
    *cut = '\0';
    cuts[cutCount++] = static_cast<size_t>(cut - work);
    if (static_cast<size_t>(cut - work) <= prefix) {
      reachedPrefix = true;
      break;
    }
    if (fmSetHl(scratch.spec, work + prefix)) return RC_NO_MEMORY;
    rc = fioGetAttrib(scratch.spec, &attrib);
  }
  if (rc != 0 && rc != RC_NOT_FOUND && rc != RC_BAD_COMPONENT) return rc;
  if (!reachedPrefix && rc == 0 && !(fioAttribWinAttrs(&attrib) & FILE_ATTRIBUTE_DIRECTORY)) {
    copyErrPath(errPath, work);
    return FIO_RC_NOT_A_DIRECTORY;
  }

  // Put the delimiters back one by one, creating each longer path.
  while (cutCount > 0) {
    work[cuts[--cutCount]] = delim;
    rc = fioMakeDirectory(work);
    if (rc) {
      if (TR_GENERAL || TR_FILEOPS) trPrintMsg(__FILE__, __LINE__, MSG_20523_DIRECTORY_COULD_NOT_BE, rc, work);
      copyErrPath(errPath, work);
      return rc == RC_ACCESS_DENIED ? FIO_RC_MKDIR_REFUSED : rc;
    }
  }
  return 0;
}

// Bytes of a path's component up to the next backslash between characters
// (in a double-byte page a trail byte may be 0x5C).
static size_t componentLength(const char *p) {
  const char *sep = psStrVector()->strChr(p, '\\');
  return sep ? static_cast<size_t>(sep - p) : std::strlen(p);
}

int NameCase(const char *path, char *component) {
  FioCritErrGuard quiet;
  WIN32_FIND_DATAA fd;
  std::memset(&fd, 0, sizeof fd);
  DWORD code = 0;
  HANDLE h = fioFindFirst(path, &fd, &code);
  if (h != INVALID_HANDLE_VALUE) {
    FindClose(h);
    const size_t len = std::strlen(fd.cFileName);
    // Another length would be an alias of the name; the typed one stays.
    if (len == componentLength(component)) std::memcpy(component, fd.cFileName, len);
    return 0;
  }
  if (code == kWin32FileNotFound || code == kWin32PathNotFound || code == 0) {
    if (TR_FILEOPS || TR_DIROPS) trPrintf(__FILE__, __LINE__, "NameCase(): file '%s' not found.\n", path);
    return RC_BAD_COMPONENT;
  }
  if (code == kWin32MoreData) {
    trPrintf(__FILE__, __LINE__,
             "fioGetAttrib(): FindFirst: Win32 API Bug, remapping ERROR_MORE_DATA to "
             "ERROR_FILENAME_EXCED_RANGE\n");
    code = kWin32NameTooLong;
  }
  return TransWin32RC(code, "NameCase(): FindFirstFile");
}

int fioPathCase(FileSpec *spec) {
  if (!*safe(spec->hl)) return 0;
  if (!spec->fixedDrive) {
    const char *fs = safe(spec->fs);
    if (std::strlen(fs) != 2 || fs[1] != ':') return RC_BAD_COMPONENT;
    spec->fs[0] = static_cast<char>(psStrVector()->charUpper(static_cast<unsigned char>(fs[0])));
  }
  const char *dirName = fmGetDirName(spec);
  if (!dirName) return RC_NO_MEMORY;
  char work[FIO_SCAN_PATH_SIZE];
  const size_t dirLen = std::strlen(dirName);
  if (dirLen >= sizeof work) return RC_STRING_TOO_LONG;
  std::memcpy(work, dirName, dirLen + 1);
  const size_t prefix = fsPrefixLength(spec, dirName);
  const char delim = spec->dirDelim ? spec->dirDelim : '\\';

  size_t start = 2;
  if (spec->fixedDrive && work[0] == '\\' && work[1] == '\\') {
    // Keep the server and share components as they are.
    const char *server = std::strchr(work + 2, '\\');
    const char *share = server ? std::strchr(server + 1, '\\') : nullptr;
    start = share ? static_cast<size_t>(share - work) : dirLen;
  }
  if (TR_FILEOPS || TR_DIROPS)
    trPrintf(__FILE__, __LINE__, "fioPathCase: Casing '%s%s'\n", safe(spec->fs), safe(spec->hl));
  for (size_t i = start; i < dirLen;) {
    if (work[i] == delim) i++;
    const size_t end = i + componentLength(work + i);
    if (end == i) break;
    const char saved = work[end];
    work[end] = '\0';
    const int rc = NameCase(work, work + i);
    work[end] = saved;
    if (rc) {
      if (TR_FILEOPS || TR_DIROPS || TR_GENERAL)
        trPrintf(__FILE__, __LINE__, "fioPathCase: Failed: '%s%s', rc = %d (dec)\n", safe(spec->fs),
                 safe(spec->hl), rc);
      // The folders found so far keep the case they were found in.
      return fmSetHl(spec, work + prefix) ? RC_NO_MEMORY : rc;
    }
    i = end;
  }
  if (fmSetHl(spec, work + prefix)) return RC_NO_MEMORY;
  if (TR_FILEOPS || TR_DIROPS)
    trPrintf(__FILE__, __LINE__, "fioPathCase: Cased to '%s%s'\n", safe(spec->fs), safe(spec->hl));
  return 0;
}

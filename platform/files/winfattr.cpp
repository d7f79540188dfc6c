// The Windows view of files over the host: client names checked and
// translated, DOS attributes and the three times of an object built from its
// host status and the metadata kept beside it, FAT's time steps, the rules of
// each file-system type, and the attribute calls by name.

#include "codepage.h"
#include "winfobj.h"
#include "winfmeta.h"

#include "winbase.h"
#include "windir.h"
#include "winproc.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <dirent.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

namespace platfile {

constexpr const char *kMetaAttrib = "attrib";
constexpr const char *kMetaCreation = "ctime";

// Attributes each file system keeps beside the object (read-only of a file
// and directory are not stored: they come from the mode and the type).
constexpr DWORD kFatStored =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
constexpr DWORD kNtfsStored = kFatStored | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                              FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_COMPRESSED;

bool isFat(const std::string &fs) { return strncasecmp(fs.c_str(), "FAT", 3) == 0; }

// ---- names ------------------------------------------------------------------

// Length of the part of a client path that names the drive or share
// ("X:", "\\server\share"); 0 for a path on the current drive.
size_t prefixLength(const std::string &p) {
  if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') return 2;
  if (p.size() >= 2 && isSep(p[0]) && isSep(p[1])) {
    size_t s1 = p.find_first_of("\\/", 2);
    if (s1 == std::string::npos) return p.size();
    size_t s2 = p.find_first_of("\\/", s1 + 1);
    return s2 == std::string::npos ? p.size() : s2;
  }
  return 0;
}

// The drive a client path lies on (the current directory's for a path
// without drive or share).
const PlatDrive *driveOf(const std::string &p) {
  if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':')
    return platFindDrive(p[0]);
  if (platIsHostForm(p)) return platHostFormDrive(p);
  std::string server, share, rest;
  if (platSplitNetName(p, &server, &share, &rest)) return platDriveForNetName(server, share);
  char cwd[1026];
  DWORD n = GetCurrentDirectoryA(sizeof cwd, cwd);
  if (n == 0 || n >= sizeof cwd) return nullptr;
  return platFindDrive(cwd[0]);
}

// Checks the characters of the names after the drive or share. Wildcards
// are allowed in the last component when asked; a colon there marks a named
// stream and is reported through streamAt (npos when none).
DWORD checkName(const std::string &p, bool wildLast, size_t *streamAt) {
  size_t start = prefixLength(p);
  size_t lastSep = platFindLastOf(p, "\\/");
  size_t lastStart = lastSep == std::string::npos || lastSep < start ? start : lastSep + 1;
  if (streamAt) *streamAt = std::string::npos;
  // Each byte's kind from a table: a path is checked on every call of the
  // file layer, most bytes of it plain.
  enum : unsigned char { kPlain, kBad, kWild, kColon };
  static const auto kinds = [] {
    std::array<unsigned char, 256> k{};
    for (int c = 0; c < 32; ++c) k[c] = kBad;
    for (unsigned char c : {'<', '>', '"', '|'}) k[c] = kBad;
    for (int c = 0; c < 256; ++c)
      if (isWild(static_cast<char>(c))) k[c] = kWild;
    k[':'] = kColon;
    return k;
  }();
  for (size_t i = start; i < p.size(); ++i) {
    const unsigned char kind = kinds[static_cast<unsigned char>(p[i])];
    if (kind == kPlain) continue;
    const bool last = i >= lastStart;
    if (kind == kBad) return ERROR_INVALID_NAME;
    if (kind == kWild && !(wildLast && last)) return ERROR_INVALID_NAME;
    if (kind == kColon) {
      if (!last || !streamAt || *streamAt != std::string::npos) return ERROR_INVALID_NAME;
      *streamAt = i;
    }
  }
  return ERROR_SUCCESS;
}

// Translates a client path; the Win32 error when it cannot be.
DWORD resolve(LPCSTR path, Target *t, bool keptOk) {
  if (!path || !*path) return ERROR_PATH_NOT_FOUND;
  std::string p(path);
  DWORD rc = checkName(p, false, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  t->drive = driveOf(p);
  PlatLookup l;
  const bool found = platLookup(p, &l, keptOk);
  t->missing = found && l.missing;
  t->kept = found && l.kept;
  t->statted = found && l.statted;
  if (t->statted) t->sx = l.sx;
  if (!t->drive || !found) return ERROR_PATH_NOT_FOUND;
  t->host = std::move(l.host);
  t->fs = t->drive->fsType;
  size_t pre = prefixLength(p);
  bool onlySeps = pre > 0 && std::all_of(p.begin() + static_cast<long>(pre), p.end(), isSep);
  t->root = onlySeps || t->host == t->drive->root;
  return ERROR_SUCCESS;
}

bool staleKept(const Target &t, int err) {
  if (!t.kept || (err != ENOENT && err != ENOTDIR)) return false;
  platNoteFolderGone(t.host);
  return true;
}

std::string parentOf(const std::string &host) {
  size_t s = host.find_last_of('/');
  if (s == std::string::npos) return ".";
  if (s == 0) return "/";
  return host.substr(0, s);
}

std::string baseOf(const std::string &host) {
  size_t s = host.find_last_of('/');
  return s == std::string::npos ? host : host.substr(s + 1);
}

// The error for a name that does not exist: 2 when its folder does, 3 when
// the folder is missing too.
DWORD missingError(const std::string &host) {
  struct stat st;
  if (::stat(parentOf(host).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_FILE_NOT_FOUND;
  return ERROR_PATH_NOT_FOUND;
}

DWORD statError(const std::string &host, int err) {
  if (err == ENOENT) return missingError(host);
  return platErrnoToWin32(err);
}

// ---- attributes and times -------------------------------------------------

bool hostStat(const std::string &host, HostInfo *info) {
  return ::statx(AT_FDCWD, host.c_str(), 0, kPlatStatxMask, &info->sx) == 0;
}

bool mayHoldMeta(const HostInfo *info, const char *name) {
  if (!info || !info->metaListed) return true;
  const std::string &n = info->metaNames;
  for (size_t at = 0; at < n.size();) {
    if (std::strcmp(n.c_str() + at, name) == 0) return true;
    size_t end = n.find('\0', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return false;
}

DWORD storedMask(const std::string &fs) { return isFat(fs) ? kFatStored : kNtfsStored; }

// The stored attribute word; false when the object never had one.
bool storedAttributes(const std::string &host, DWORD *attrs, const HostInfo *info) {
  if (!mayHoldMeta(info, kMetaAttrib)) return false;
  std::string v;
  DWORD rc = info ? platGetFileMetaOf(host, kMetaAttrib, &v, isPlain(*info))
                  : platGetFileMeta(host, kMetaAttrib, &v);
  return rc == ERROR_SUCCESS && parseAttributes(v, attrs);
}

bool parseAttributes(const std::string &v, DWORD *attrs) {
  char *end = nullptr;
  unsigned long x = std::strtoul(v.c_str(), &end, 16);
  if (v.empty() || *end != '\0') return false;
  *attrs = static_cast<DWORD>(x);
  return true;
}

namespace {
std::string attributeText(DWORD attrs) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", attrs);
  return buf;
}
} // namespace

DWORD storeAttributes(const std::string &host, DWORD attrs) {
  return platSetFileMeta(host, kMetaAttrib, attributeText(attrs));
}

DWORD storeAttributesOn(int fd, const std::string &host, DWORD attrs) {
  return platSetFileMetaOn(fd, host, kMetaAttrib, attributeText(attrs));
}

DWORD attributesOf(const std::string &host, const HostInfo &info, const std::string &fs) {
  DWORD stored = 0;
  bool has = storedAttributes(host, &stored, &info);
  DWORD a;
  if (isDir(info)) {
    a = FILE_ATTRIBUTE_DIRECTORY | (has ? stored & (storedMask(fs) | FILE_ATTRIBUTE_READONLY) : 0);
  } else {
    a = has ? stored & storedMask(fs) : FILE_ATTRIBUTE_ARCHIVE;
    if ((info.sx.stx_mode & 0222) == 0) a |= FILE_ATTRIBUTE_READONLY;
  }
  if (platFsIsReadOnly(fs)) a |= FILE_ATTRIBUTE_READONLY;
  return a == 0 ? FILE_ATTRIBUTE_NORMAL : a;
}

uint64_t ticksOf(const struct statx_timestamp &ts) {
  return platUnixToFileTime(ts.tv_sec, ts.tv_nsec);
}

void setFt(FILETIME *ft, uint64_t t) {
  ft->dwLowDateTime = static_cast<DWORD>(t);
  ft->dwHighDateTime = static_cast<DWORD>(t >> 32);
}

uint64_t getFt(const FILETIME *ft) {
  return (static_cast<uint64_t>(ft->dwHighDateTime) << 32) | ft->dwLowDateTime;
}

// FAT's resolutions: last write in two-second steps (rounded up, as the FAT
// driver stores it), creation in 10 ms, last access as the local day.
uint64_t fatWriteTime(uint64_t t) {
  const uint64_t step = 2 * kTicksPerSecond;
  return (t + step - 1) / step * step;
}
uint64_t fatCreationTime(uint64_t t) {
  const uint64_t step = kTicksPerSecond / 100;
  return t / step * step;
}
uint64_t fatAccessTime(uint64_t t) {
  FILETIME utc, local, back;
  setFt(&utc, t);
  if (!FileTimeToLocalFileTime(&utc, &local)) return t;
  const uint64_t day = 86400 * kTicksPerSecond;
  setFt(&local, getFt(&local) / day * day);
  if (!LocalFileTimeToFileTime(&local, &back)) return t;
  return getFt(&back);
}

Times timesOf(const std::string &host, const HostInfo &info, const std::string &fs) {
  Times t;
  t.access = ticksOf(info.sx.stx_atime);
  t.write = ticksOf(info.sx.stx_mtime);
  std::string v;
  if (mayHoldMeta(&info, kMetaCreation) &&
      platGetFileMetaOf(host, kMetaCreation, &v, isPlain(info)) == ERROR_SUCCESS && !v.empty())
    t.creation = std::strtoull(v.c_str(), nullptr, 10);
  else if (info.sx.stx_mask & STATX_BTIME)
    t.creation = ticksOf(info.sx.stx_btime);
  else
    t.creation = t.write;
  if (isFat(fs)) {
    t.write = fatWriteTime(t.write);
    t.creation = fatCreationTime(t.creation);
    t.access = fatAccessTime(t.access);
  }
  return t;
}

void fillAttributeData(const std::string &host, const HostInfo &info, const std::string &fs,
                       WIN32_FILE_ATTRIBUTE_DATA *d) {
  d->dwFileAttributes = attributesOf(host, info, fs);
  Times t = timesOf(host, info, fs);
  setFt(&d->ftCreationTime, t.creation);
  setFt(&d->ftLastAccessTime, t.access);
  setFt(&d->ftLastWriteTime, t.write);
  uint64_t size = isDir(info) ? 0 : info.sx.stx_size;
  d->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  d->nFileSizeLow = static_cast<DWORD>(size);
}

void fillFindData(const std::string &host, const HostInfo &info, const std::string &fs,
                  const std::string &name, WIN32_FIND_DATAA *d) {
  std::memset(d, 0, sizeof *d);
  WIN32_FILE_ATTRIBUTE_DATA a;
  fillAttributeData(host, info, fs, &a);
  d->dwFileAttributes = a.dwFileAttributes;
  d->ftCreationTime = a.ftCreationTime;
  d->ftLastAccessTime = a.ftLastAccessTime;
  d->ftLastWriteTime = a.ftLastWriteTime;
  d->nFileSizeHigh = a.nFileSizeHigh;
  d->nFileSizeLow = a.nFileSizeLow;
  copyFindName(name, d);
}

void copyFindName(const std::string &name, WIN32_FIND_DATAA *d) {
  const size_t n = std::min(name.size(), sizeof d->cFileName - 1);
  std::memcpy(d->cFileName, name.data(), n);
  d->cFileName[n] = '\0';
}

DWORD resolveExisting(LPCSTR path, Target *t, HostInfo *info) {
  for (bool keptOk : {true, false}) {
    *t = Target();
    DWORD rc = resolve(path, t, keptOk);
    if (rc != ERROR_SUCCESS) return rc;
    // The translation already looked for the name in its folder: asking the
    // host again (and the folder for the error) would find what it found.
    if (t->missing) return ERROR_FILE_NOT_FOUND;
    if (t->statted) {
      info->sx = t->sx;
      return ERROR_SUCCESS;
    }
    if (hostStat(t->host, info)) return ERROR_SUCCESS;
    const int err = errno;
    if (!staleKept(*t, err)) return statError(t->host, err);
  }
  return statError(t->host, errno);
}

DWORD storeCreationTime(const std::string &host, uint64_t t, int fd) {
  return platSetFileMetaOn(fd, host, kMetaCreation, std::to_string(t));
}

} // namespace platfile

using namespace platfile;

// ---- file-system rules --------------------------------------------------------

bool platFsHasStreams(const std::string &fsType) { return strcasecmp(fsType.c_str(), "NTFS") == 0; }
bool platFsHasCompression(const std::string &fsType) {
  return strcasecmp(fsType.c_str(), "NTFS") == 0;
}
bool platFsIsReadOnly(const std::string &fsType) { return strcasecmp(fsType.c_str(), "CDFS") == 0; }

std::string platFileSystemOf(LPCSTR path) {
  const PlatDrive *d = path ? driveOf(path) : nullptr;
  return d ? d->fsType : std::string("NTFS");
}

bool platObjectIdentity(LPCSTR path, uint64_t *device, uint64_t *inode) {
  std::optional<std::string> host;
  if (path && *path) host = platToHostPath(path);
  struct stat st;
  if (!host || ::stat(host->c_str(), &st) != 0) return false;
  *device = static_cast<uint64_t>(st.st_dev);
  *inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

bool platCanListFolder(LPCSTR path) {
  std::optional<std::string> host;
  if (path && *path) host = platToHostPath(path);
  if (!host) return true;
  DIR *d = ::opendir(host->c_str());
  if (d) {
    ::closedir(d);
    return true;
  }
  return errno != EACCES && errno != EPERM;
}

// ---- attributes by name ---------------------------------------------------------

namespace {

// What setting the attributes changes on an object with status hi whose
// stored word is old (had: it has one).
struct AttributeChange {
  DWORD stored;
  bool store;  // the stored word differs
  mode_t mode;
  bool chmod;  // the read-only mode differs
};

AttributeChange attributeChange(DWORD attributes, bool had, DWORD old, const HostInfo &hi, const std::string &fs) {
  AttributeChange c{};
  // Compression is not an attribute SetFileAttributes changes; keep it.
  DWORD keep = had ? old & FILE_ATTRIBUTE_COMPRESSED : 0;
  DWORD mask = storedMask(fs) & ~FILE_ATTRIBUTE_COMPRESSED;
  c.stored = (attributes & mask) | keep;
  if (isDir(hi)) c.stored |= attributes & FILE_ATTRIBUTE_READONLY;
  // A word already stored so is not written again: a restore sets what the
  // new file got at its creation, and each rewrite costs the host a
  // metadata update.
  c.store = !(had && old == c.stored);
  if (!isDir(hi)) {
    mode_t mode = hi.sx.stx_mode & 07777;
    c.mode = mode;
    if (attributes & FILE_ATTRIBUTE_READONLY) c.mode = mode & ~static_cast<mode_t>(0222);
    else if ((mode & 0222) == 0) c.mode = mode | S_IWUSR;
    c.chmod = c.mode != mode;
  }
  return c;
}

} // namespace

BOOL GetFileAttributesExA(LPCSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
  if (level != GetFileExInfoStandard || !info) return platFail(ERROR_INVALID_PARAMETER);
  Target t;
  HostInfo hi;
  DWORD rc = resolveExisting(path, &t, &hi);
  if (rc != ERROR_SUCCESS) return platFail(rc);
  fillAttributeData(t.host, hi, t.fs, static_cast<WIN32_FILE_ATTRIBUTE_DATA *>(info));
  return TRUE;
}

// The attribute word alone: the times (a stored creation time among them)
// are not read.
DWORD GetFileAttributesA(LPCSTR path) {
  Target t;
  HostInfo hi;
  DWORD rc = resolveExisting(path, &t, &hi);
  if (rc != ERROR_SUCCESS) {
    platFail(rc);
    return INVALID_FILE_ATTRIBUTES;
  }
  return attributesOf(t.host, hi, t.fs);
}

BOOL SetFileAttributesA(LPCSTR path, DWORD attributes) {
  Target t;
  HostInfo hi;
  DWORD rc = resolveExisting(path, &t, &hi);
  if (rc != ERROR_SUCCESS) return platFail(rc);
  if (platFsIsReadOnly(t.fs)) return platFail(ERROR_ACCESS_DENIED);
  DWORD old = 0;
  bool had = storedAttributes(t.host, &old);
  AttributeChange c = attributeChange(attributes, had, old, hi, t.fs);
  rc = c.store ? storeAttributes(t.host, c.stored) : ERROR_SUCCESS;
  if (rc != ERROR_SUCCESS) return platFail(rc);
  if (c.chmod) {
    const int failed = ::chmod(t.host.c_str(), c.mode);
    noteMetaChanged();
    if (failed != 0) return platFailErrno();
  }
  return TRUE;
}

BOOL platSetFileCompression(LPCSTR path, BOOL compressed) {
  Target t;
  HostInfo hi;
  DWORD rc = resolveExisting(path, &t, &hi);
  if (rc != ERROR_SUCCESS) return platFail(rc);
  if (!platFsHasCompression(t.fs)) return platFail(ERROR_INVALID_FUNCTION);
  DWORD stored = 0;
  if (!storedAttributes(t.host, &stored)) stored = isDir(hi) ? 0 : FILE_ATTRIBUTE_ARCHIVE;
  stored = compressed ? stored | FILE_ATTRIBUTE_COMPRESSED : stored & ~FILE_ATTRIBUTE_COMPRESSED;
  rc = storeAttributes(t.host, stored);
  return rc == ERROR_SUCCESS ? TRUE : platFail(rc);
}

// ---- attributes through an open handle ------------------------------------------

BOOL platSetFileAttributesOn(HANDLE file, DWORD attributes) {
  const std::string *hostOf = nullptr, *fsOf = nullptr;
  DWORD access = 0;
  auto *object = platObject<PlatFdObject>(file);
  if (!object || !fileHandleRefs(file, &hostOf, &fsOf, &access)) return platFail(ERROR_INVALID_HANDLE);
  const std::string &host = *hostOf, &fs = *fsOf;
  if (!(access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_ATTRIBUTES)) || platFsIsReadOnly(fs))
    return platFail(ERROR_ACCESS_DENIED);
  const int fd = object->fd;
  HandleFacts *facts = handleFacts(file);
  const uint64_t before = metaGeneration();
  // The status and the stored word the handle already has are not asked
  // for again: nothing of this process changed them since (see HandleFacts).
  HostInfo hi;
  if (const struct statx *known = currentStatus(facts)) hi.sx = *known;
  else if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &hi.sx) != 0) return platFailErrno();
  DWORD old = 0;
  bool had;
  if (facts && facts->attrsKnown && facts->generation == before) {
    had = facts->attrsHad;
    old = facts->attrs;
  } else {
    std::string v;
    had = platGetFileMetaOn(fd, host, kMetaAttrib, &v, isPlain(hi)) == ERROR_SUCCESS &&
          parseAttributes(v, &old);
  }
  AttributeChange c = attributeChange(attributes, had, old, hi, fs);
  uint64_t own = 0;
  // The word goes before the mode: a read-only mode would refuse it.
  if (c.store) {
    DWORD rc = platSetFileMetaOn(fd, host, kMetaAttrib, attributeText(c.stored));
    ++own;
    if (rc != ERROR_SUCCESS) return platFail(rc);
  }
  if (c.chmod) {
    const int failed = ::fchmod(fd, c.mode);
    noteMetaChanged();
    ++own;
    if (failed != 0) return platFailErrno();
    hi.sx.stx_mode = static_cast<uint16_t>((hi.sx.stx_mode & S_IFMT) | c.mode);
  }
  const DWORD now = c.store ? c.stored : old;
  keepFacts(facts, before, own, &hi.sx, &now, c.store || had);
  return TRUE;
}

// Files and directories over the host file system, through the drive table:
// find handles, DOS attributes, file handles with share modes, creation,
// deletion and renaming. Owns the find and file handle objects and the
// process's table of open files (for share modes). It never writes a
// Windows-only attribute anywhere but through platSetFileMeta, so nothing
// is dropped on a host that refuses extended attributes.

#include "winfile.h"

#include "drivetable.h"
#include "winbase.h"
#include "winfmeta.h"
#include "winproc.h"
#include "winsec.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <strings.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {

// Answers Win32 file calls by turning a client path into a host path and drive (resolve), reading
// the host's facts with statx, and merging them with two records kept beside the object: the
// attribute word and the creation time. The drive's file system type shapes the answers: FAT times
// are rounded and CDFS objects show as read-only. An open file joins g_open under g_openLock,
// which later opens, deletions and renames consult for share conflicts within this process. A find
// handle instead holds a list of names taken once by FindFirstFileA.
constexpr const char *kMetaAttrib = "attrib";
// Kept as decimal FILETIME ticks, where the attribute word is eight hex digits. timesOf must keep
// reading what setTimes writes, and storedAttributes what storeAttributes writes.
constexpr const char *kMetaCreation = "ctime";

constexpr uint64_t kTicksPerSecond = 10000000ull;

// Attributes each file system keeps beside the object (read-only of a file
// and directory are not stored: they come from the mode and the type).
constexpr DWORD kFatStored =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
constexpr DWORD kNtfsStored = kFatStored | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                              FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_COMPRESSED;

bool isSep(char c) { return c == '\\' || c == '/'; }
bool isWild(char c) { return c == '*' || c == '?'; }

bool isFat(const std::string &fs) { return strncasecmp(fs.c_str(), "FAT", 3) == 0; }

// ---- names ------------------------------------------------------------------

// Length of the part of a client path that names the drive or share
// ("X:", "\\server\share"); 0 for a path on the current drive.
size_t prefixLength(const std::string &p) {
  // "C:\a" gives 2; "\\srv\pub\a" gives 9, the index of the separator after the share. A server or
  // share name with nothing behind it takes the whole string.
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
  size_t lastSep = p.find_last_of("\\/");
  // Start of the last component, never inside the prefix: "C:name" has no separator, so it is 2
  // and the drive's own colon is not scanned. In "C:\a.txt:s" it is 3, and the colon at 8 is
  // reported as the stream mark.
  size_t lastStart = lastSep == std::string::npos || lastSep < start ? start : lastSep + 1;
  if (streamAt) *streamAt = std::string::npos;
  for (size_t i = start; i < p.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    bool last = i >= lastStart;
    if (c < 32 || c == '<' || c == '>' || c == '"' || c == '|') return ERROR_INVALID_NAME;
    if (isWild(static_cast<char>(c)) && !(wildLast && last)) return ERROR_INVALID_NAME;
    if (c == ':') {
      // A colon fails in an earlier component, when the caller does not ask about streams, or when
      // it is the second one.
      if (!last || !streamAt || *streamAt != std::string::npos) return ERROR_INVALID_NAME;
      *streamAt = i;
    }
  }
  return ERROR_SUCCESS;
}

struct Target {
  std::string host;
  std::string fs = "NTFS";
  const PlatDrive *drive = nullptr;
  bool root = false; // the root of its drive or share
};

// Translates a client path; the Win32 error when it cannot be.
DWORD resolve(LPCSTR path, Target *t) {
  if (!path || !*path) return ERROR_PATH_NOT_FOUND;
  std::string p(path);
  DWORD rc = checkName(p, false, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  t->drive = driveOf(p);
  auto host = platToHostPath(p);
  if (!t->drive || !host) return ERROR_PATH_NOT_FOUND;
  t->host = *host;
  t->fs = t->drive->fsType;
  size_t pre = prefixLength(p);
  bool onlySeps = pre > 0 && std::all_of(p.begin() + static_cast<long>(pre), p.end(), isSep);
  // A path such as "\" has no prefix, so onlySeps is false and the comparison with the drive's
  // host root decides. RemoveDirectoryA refuses a root, and FindFirstFileA leaves out its dot
  // entries.
  t->root = onlySeps || t->host == t->drive->root;
  return ERROR_SUCCESS;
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

struct HostInfo {
  struct statx sx;
};

bool hostStat(const std::string &host, HostInfo *info) {
  // Follows symbolic links, so a link shows as what it points to. On false the reason is in errno,
  // which callers must read before another call can overwrite it.
  return ::statx(AT_FDCWD, host.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info->sx) == 0;
}

bool isDir(const HostInfo &i) { return S_ISDIR(i.sx.stx_mode); }

DWORD storedMask(const std::string &fs) { return isFat(fs) ? kFatStored : kNtfsStored; }

// The stored attribute word; false when the object never had one.
bool storedAttributes(const std::string &host, DWORD *attrs) {
  std::string v;
  if (platGetFileMeta(host, kMetaAttrib, &v) != ERROR_SUCCESS) return false;
  char *end = nullptr;
  unsigned long x = std::strtoul(v.c_str(), &end, 16);
  // A record that is empty or does not read as hex to its end counts as missing, which makes
  // attributesOf fall back to its defaults.
  if (v.empty() || *end != '\0') return false;
  *attrs = static_cast<DWORD>(x);
  return true;
}

DWORD storeAttributes(const std::string &host, DWORD attrs) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", attrs);
  return platSetFileMeta(host, kMetaAttrib, buf);
}

DWORD attributesOf(const std::string &host, const HostInfo &info, const std::string &fs) {
  DWORD stored = 0;
  bool has = storedAttributes(host, &stored);
  DWORD a;
  if (isDir(info)) {
    // For a directory the read-only flag comes from the record, where SetFileAttributesA puts it;
    // for a file it comes from the mode, when no write bit is left. The mask drops what the file
    // system could not hold, such as compressed on FAT.
    a = FILE_ATTRIBUTE_DIRECTORY | (has ? stored & (storedMask(fs) | FILE_ATTRIBUTE_READONLY) : 0);
  } else {
    // A file without a record shows as archive. Once a record exists its word counts, so a stored
    // 0 no longer implies archive.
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
  // Adding step - 1 before the division rounds up: 3 s (30,000,000 ticks) becomes 4 s, while an
  // exact 4 s stays.
  return (t + step - 1) / step * step;
}
uint64_t fatCreationTime(uint64_t t) {
  const uint64_t step = kTicksPerSecond / 100;
  // Rounds down to 100,000 ticks: 123,456,789 becomes 123,400,000.
  return t / step * step;
}
uint64_t fatAccessTime(uint64_t t) {
  FILETIME utc, local, back;
  setFt(&utc, t);
  // The day is cut in local time, because midnight UTC can fall in the middle of a local day. If
  // either conversion fails, the time is returned unrounded.
  if (!FileTimeToLocalFileTime(&utc, &local)) return t;
  const uint64_t day = 86400 * kTicksPerSecond;
  setFt(&local, getFt(&local) / day * day);
  if (!LocalFileTimeToFileTime(&local, &back)) return t;
  return getFt(&back);
}

struct Times {
  uint64_t creation, access, write;
};

Times timesOf(const std::string &host, const HostInfo &info, const std::string &fs) {
  Times t;
  t.access = ticksOf(info.sx.stx_atime);
  t.write = ticksOf(info.sx.stx_mtime);
  std::string v;
  // Three sources in order: the recorded creation time, which SetFileTime leaves; the host's birth
  // time where statx supplies it; else the last write. The last one copies the write time before
  // FAT rounding, so each value is rounded once and by its own rule.
  if (platGetFileMeta(host, kMetaCreation, &v) == ERROR_SUCCESS && !v.empty())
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
  // Zeroing leaves dwReserved0 at 0, which tells an examined entry from the ones where nextEntry
  // puts an error code there.
  std::memset(d, 0, sizeof *d);
  WIN32_FILE_ATTRIBUTE_DATA a;
  fillAttributeData(host, info, fs, &a);
  d->dwFileAttributes = a.dwFileAttributes;
  d->ftCreationTime = a.ftCreationTime;
  d->ftLastAccessTime = a.ftLastAccessTime;
  d->ftLastWriteTime = a.ftLastWriteTime;
  d->nFileSizeHigh = a.nFileSizeHigh;
  d->nFileSizeLow = a.nFileSizeLow;
  std::snprintf(d->cFileName, sizeof d->cFileName, "%s", name.c_str());
}

// ---- patterns -----------------------------------------------------------------

char up(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool matchAt(const std::string &pat, size_t pi, const std::string &name, size_t ni) {
  while (pi < pat.size()) {
    char c = pat[pi];
    if (c == '*') {
      // A star directly before a dot may end only at the name's last dot: "a*.txt" takes "a.b.txt"
      // with the star covering ".b". If the name has no dot from ni on, each position is tried.
      bool dosStar = pi + 1 < pat.size() && pat[pi + 1] == '.';
      size_t lastDot = name.rfind('.');
      for (size_t k = ni; k <= name.size(); ++k) {
        // Before a dot of the pattern the star stops at the name's last dot
        // (or runs to the end of a name without one further on).
        if (dosStar && k < name.size() && lastDot != std::string::npos && lastDot >= ni &&
            k != lastDot)
          continue;
        // Without this the end of the name would satisfy a trailing dot of the pattern, and "*."
        // would accept "a.txt" as well as "readme".
        if (dosStar && k == name.size() && lastDot != std::string::npos && lastDot >= ni)
          continue;
        if (matchAt(pat, pi + 1, name, k)) return true;
      }
      return false;
    }
    if (c == '?') {
      if (ni < name.size() && name[ni] != '.') {
        ++pi;
        ++ni;
        continue;
      }
      // At a dot or the end of the name a run of '?' matches nothing.
      while (pi < pat.size() && pat[pi] == '?') ++pi;
      continue;
    }
    if (c == '.') {
      bool dosDot = pi + 1 < pat.size() && isWild(pat[pi + 1]);
      bool trailing = pi + 1 == pat.size();
      if (ni < name.size() && name[ni] == '.') {
        ++pi;
        ++ni;
        continue;
      }
      // At the end of the name a dot may match nothing when it ends the pattern or a wildcard
      // follows it, which lets "foo.*" take "foo".
      if (ni == name.size() && (dosDot || trailing)) {
        ++pi;
        continue;
      }
      return false;
    }
    if (ni >= name.size() || up(c) != up(name[ni])) return false;
    ++pi;
    ++ni;
  }
  // The whole name has to be used up, so the pattern "a" does not take "ab".
  return ni == name.size();
}

bool matchPattern(const std::string &pat, const std::string &name) {
  if (pat == "*" || pat == "*.*") return true;
  return matchAt(pat, 0, name, 0);
}

// ---- find handles -------------------------------------------------------------

struct FindEntry {
  std::string name;
  bool dirHint; // what the directory listing says, for an entry that cannot be examined
};

// Names are collected once by FindFirstFileA, while attributes, sizes and times are read when an
// entry is handed out. A file made after the listing does not appear; one deleted since is passed
// over.
struct PlatFind : PlatObject {
  std::string dir; // host folder
  std::string fs;
  std::vector<FindEntry> entries;
  size_t next = 0;
};

// Fills the next entry that still exists; false at the end.
bool nextEntry(PlatFind *f, WIN32_FIND_DATAA *d) {
  while (f->next < f->entries.size()) {
    const FindEntry &e = f->entries[f->next++];
    std::string host = e.name == "." ? f->dir
                       : e.name == ".." ? parentOf(f->dir)
                                        : (f->dir == "/" ? "" : f->dir) + "/" + e.name;
    HostInfo info;
    if (hostStat(host, &info)) {
      fillFindData(host, info, f->fs, e.name, d);
      return true;
    }
    // Saved before lstat can overwrite it. An entry that exists but cannot be examined, a dangling
    // symbolic link for one, is still listed: with its name, the type hint and the error in
    // dwReserved0, and with sizes and times zero.
    int err = errno;
    struct stat lst;
    if (err == ENOENT && ::lstat(host.c_str(), &lst) != 0) continue; // gone since the listing
    std::memset(d, 0, sizeof *d);
    d->dwFileAttributes = e.dirHint ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    d->dwReserved0 = platErrnoToWin32(err);
    std::snprintf(d->cFileName, sizeof d->cFileName, "%s", e.name.c_str());
    return true;
  }
  return false;
}

bool lessEntry(const FindEntry &a, const FindEntry &b) {
  // "." and ".." first, then by the upper-cased name.
  bool ad = a.name == "." || a.name == "..", bd = b.name == "." || b.name == "..";
  if (ad != bd) return ad;
  // Upper-cased as NTFS collates, so "_" sorts after the letters.
  size_t n = std::min(a.name.size(), b.name.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(up(a.name[i]));
    unsigned char y = static_cast<unsigned char>(up(b.name[i]));
    if (x != y) return x < y;
  }
  if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
  // Names equal apart from case are told apart by their raw bytes, so "A" comes before "a" and the
  // order is the same from one listing to the next.
  return a.name < b.name;
}

// ---- open files and share modes ----------------------------------------------

bool wantsRead(DWORD access) {
  return access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA);
}
bool wantsWrite(DWORD access) {
  return access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA);
}
bool wantsAttributeWrite(DWORD access) {
  return access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_ATTRIBUTES);
}
bool wantsDelete(DWORD access) { return access & (DELETE | GENERIC_ALL); }

struct PlatFile;
std::mutex g_openLock;
// Raw pointers without ownership: CreateFileA adds a handle once it has passed the share check,
// and the handle's destructor takes it out.
std::vector<PlatFile *> g_open;

struct PlatFile : PlatFdObject {
  PlatFile() : PlatFdObject(-1) {}
  std::string host;
  std::string fs;
  DWORD serial = 0;
  DWORD access = 0;
  DWORD share = 0;
  bool directory = false;
  bool deleteOnClose = false;
  dev_t dev = 0;
  ino_t ino = 0;
  // Takes g_openLock, so a PlatFile must not be deleted while that lock is held. A handle refused
  // for a share conflict was never in g_open, and the erase then finds nothing.
  ~PlatFile() override {
    {
      std::lock_guard<std::mutex> g(g_openLock);
      g_open.erase(std::remove(g_open.begin(), g_open.end(), this), g_open.end());
    }
    if (deleteOnClose) {
      // Taken before the unlink, while the path still leads to the object whose record is to be
      // forgotten. The record goes only if the unlink succeeds.
      PlatMetaOwner owner = platMetaOwnerOf(host);
      if (::unlink(host.c_str()) == 0) platForgetRemovedObject(owner);
    }
  }
  DWORD mayTransfer(bool write) const override {
    if (directory) return ERROR_ACCESS_DENIED;
    return (write ? wantsWrite(access) : wantsRead(access)) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
  }
};

// True when a new open of the object with this access and share mode
// conflicts with a handle the process holds on it.
bool shareConflict(dev_t dev, ino_t ino, DWORD access, DWORD share) {
  for (const PlatFile *o : g_open) {
    if (o->dev != dev || o->ino != ino) continue;
    if (wantsRead(access) && !(o->share & FILE_SHARE_READ)) return true;
    if (wantsWrite(access) && !(o->share & FILE_SHARE_WRITE)) return true;
    if (wantsDelete(access) && !(o->share & FILE_SHARE_DELETE)) return true;
    if (wantsRead(o->access) && !(share & FILE_SHARE_READ)) return true;
    if (wantsWrite(o->access) && !(share & FILE_SHARE_WRITE)) return true;
    if (wantsDelete(o->access) && !(share & FILE_SHARE_DELETE)) return true;
  }
  return false;
}

// True when a handle the process holds on the object does not let it be
// deleted or renamed.
bool heldAgainstDelete(const std::string &host) {
  struct stat st;
  // Objects are compared by device and inode, so a handle opened under another spelling or hard
  // link is found as well. A name that cannot be examined counts as not held.
  if (::stat(host.c_str(), &st) != 0) return false;
  std::lock_guard<std::mutex> g(g_openLock);
  for (const PlatFile *o : g_open)
    if (o->dev == st.st_dev && o->ino == st.st_ino && !(o->share & FILE_SHARE_DELETE)) return true;
  return false;
}

PlatFile *fileOf(HANDLE h) { return platObject<PlatFile>(h); }

HANDLE failHandle(DWORD code) {
  SetLastError(code);
  return INVALID_HANDLE_VALUE;
}

// The stored attribute word of a new file: what the caller asked for, with
// archive as Windows gives every new file.
DWORD newFileAttributes(DWORD flags, const std::string &fs) {
  // The mask throws out the open flags that share this word, and read-only too, which CreateFileA
  // expresses through the mode. Compressed is taken out because platSetFileCompression is the call
  // that switches it on.
  return ((flags & storedMask(fs)) | FILE_ATTRIBUTE_ARCHIVE) & ~FILE_ATTRIBUTE_COMPRESSED;
}

DWORD setTimes(PlatFile *f, const FILETIME *creation, const FILETIME *access,
               const FILETIME *write) {
  bool fat = isFat(f->fs);
  struct timespec ts[2];
  // UTIME_OMIT makes futimens leave a time alone, so a null pointer means unchanged, not the
  // current time.
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1].tv_nsec = UTIME_OMIT;
  auto toSpec = [](uint64_t t, struct timespec *s) {
    uint32_t ns = 0;
    s->tv_sec = static_cast<time_t>(platFileTimeToUnix(t, &ns));
    s->tv_nsec = static_cast<long>(ns);
  };
  if (access) toSpec(fat ? fatAccessTime(getFt(access)) : getFt(access), &ts[0]);
  if (write) toSpec(fat ? fatWriteTime(getFt(write)) : getFt(write), &ts[1]);
  if ((access || write) && ::futimens(f->fd, ts) != 0) return platErrnoToWin32(errno);
  if (creation) {
    uint64_t c = fat ? fatCreationTime(getFt(creation)) : getFt(creation);
    // The host offers no call to set a birth time, so the value goes into a record that timesOf
    // prefers. It is written last: if this fails, the access and write times have already changed.
    DWORD rc = platSetFileMeta(f->host, kMetaCreation, std::to_string(c));
    if (rc != ERROR_SUCCESS) return rc;
  }
  return ERROR_SUCCESS;
}

} // namespace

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

// ---- find -------------------------------------------------------------------------

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
  if (!pattern || !data) return failHandle(ERROR_INVALID_PARAMETER);
  std::string p(pattern);
  DWORD rc = checkName(p, true, nullptr);
  if (rc != ERROR_SUCCESS) return failHandle(rc);
  size_t pre = prefixLength(p);
  size_t sep = p.find_last_of("\\/");
  std::string dirPart, name;
  // Splits the folder from the pattern. "C:\a\*.c" gives "C:\a\" and "*.c"; "C:*.c" has no
  // separator, so its prefix "C:" is the folder; "*.c" alone searches ".".
  if (sep == std::string::npos || sep < pre) {
    dirPart = p.substr(0, pre);
    name = p.substr(pre);
    if (dirPart.empty()) dirPart = ".";
  } else {
    dirPart = p.substr(0, sep + 1);
    name = p.substr(sep + 1);
  }
  if (name.empty()) return failHandle(ERROR_FILE_NOT_FOUND);

  Target dir;
  rc = resolve(dirPart.c_str(), &dir);
  if (rc != ERROR_SUCCESS) return failHandle(rc);
  HostInfo dirInfo;
  if (!hostStat(dir.host, &dirInfo))
    return failHandle(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                          : platErrnoToWin32(errno));
  if (!isDir(dirInfo)) return failHandle(ERROR_DIRECTORY);

  auto *f = new PlatFind;
  f->dir = dir.host;
  f->fs = dir.fs;
  bool wild = name.find_first_of("*?") != std::string::npos;
  if (!wild) {
    // One name: look it up directly (without regard to case) rather than
    // reading what may be a very large folder.
    auto host = platToHostPath(p);
    HostInfo info;
    if (!host || !hostStat(*host, &info)) {
      DWORD code = !host ? ERROR_PATH_NOT_FOUND : statError(*host, errno);
      delete f;
      return failHandle(code);
    }
    // The name comes from the host path, so the caller gets the spelling found there and not the
    // one it typed.
    f->entries.push_back({baseOf(*host), isDir(info)});
  } else {
    DIR *d = ::opendir(dir.host.c_str());
    if (!d) {
      DWORD code = platErrnoToWin32(errno);
      delete f;
      return failHandle(code);
    }
    while (dirent *e = ::readdir(d)) {
      std::string n = e->d_name;
      bool dots = n == "." || n == "..";
      if (dots && dir.root) continue; // a root has no "." and ".."
      if (!matchPattern(name, n)) continue;
      // File systems may leave d_type unknown, and the hint is then false. It matters only if
      // nextEntry cannot examine the entry; otherwise the type comes from statx.
      f->entries.push_back({n, e->d_type == DT_DIR});
    }
    ::closedir(d);
    std::sort(f->entries.begin(), f->entries.end(), lessEntry);
  }
  if (!nextEntry(f, data)) {
    delete f;
    return failHandle(ERROR_FILE_NOT_FOUND);
  }
  SetLastError(ERROR_SUCCESS);
  return f;
}

BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data) {
  PlatFind *f = platObject<PlatFind>(find);
  if (!f) return platFail(ERROR_INVALID_HANDLE);
  if (!data) return platFail(ERROR_INVALID_PARAMETER);
  if (!nextEntry(f, data)) return platFail(ERROR_NO_MORE_FILES);
  return TRUE;
}

BOOL FindClose(HANDLE find) {
  PlatFind *f = platObject<PlatFind>(find);
  if (!f) return platFail(ERROR_INVALID_HANDLE);
  delete f;
  return TRUE;
}

// ---- attributes by name ---------------------------------------------------------

BOOL GetFileAttributesExA(LPCSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
  if (level != GetFileExInfoStandard || !info) return platFail(ERROR_INVALID_PARAMETER);
  Target t;
  DWORD rc = resolve(path, &t);
  if (rc != ERROR_SUCCESS) return platFail(rc);
  HostInfo hi;
  if (!hostStat(t.host, &hi)) return platFail(statError(t.host, errno));
  fillAttributeData(t.host, hi, t.fs, static_cast<WIN32_FILE_ATTRIBUTE_DATA *>(info));
  return TRUE;
}

DWORD GetFileAttributesA(LPCSTR path) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &d)) return INVALID_FILE_ATTRIBUTES;
  return d.dwFileAttributes;
}

BOOL SetFileAttributesA(LPCSTR path, DWORD attributes) {
  Target t;
  DWORD rc = resolve(path, &t);
  if (rc != ERROR_SUCCESS) return platFail(rc);
  HostInfo hi;
  if (!hostStat(t.host, &hi)) return platFail(statError(t.host, errno));
  if (platFsIsReadOnly(t.fs)) return platFail(ERROR_ACCESS_DENIED);
  DWORD old = 0;
  bool had = storedAttributes(t.host, &old);
  // Compression is not an attribute SetFileAttributes changes; keep it.
  DWORD keep = had ? old & FILE_ATTRIBUTE_COMPRESSED : 0;
  DWORD mask = storedMask(t.fs) & ~FILE_ATTRIBUTE_COMPRESSED;
  // Bits outside the mask are dropped without an error, so FILE_ATTRIBUTE_NORMAL alone clears the
  // earlier attributes, apart from compressed.
  DWORD stored = (attributes & mask) | keep;
  if (isDir(hi)) stored |= attributes & FILE_ATTRIBUTE_READONLY;
  rc = storeAttributes(t.host, stored);
  if (rc != ERROR_SUCCESS) return platFail(rc);
  if (!isDir(hi)) {
    mode_t mode = hi.sx.stx_mode & 07777;
    mode_t want = mode;
    // Read-only clears all three write bits, 0644 to 0444. Taking it away gives back the owner's
    // alone, 0444 to 0644, and only when no write bit is set, so 0464 keeps its mode.
    if (attributes & FILE_ATTRIBUTE_READONLY) want = mode & ~static_cast<mode_t>(0222);
    else if ((mode & 0222) == 0) want = mode | S_IWUSR;
    if (want != mode && ::chmod(t.host.c_str(), want) != 0) return platFailErrno();
  }
  return TRUE;
}

BOOL platSetFileCompression(LPCSTR path, BOOL compressed) {
  Target t;
  DWORD rc = resolve(path, &t);
  if (rc != ERROR_SUCCESS) return platFail(rc);
  HostInfo hi;
  if (!hostStat(t.host, &hi)) return platFail(statError(t.host, errno));
  if (!platFsHasCompression(t.fs)) return platFail(ERROR_INVALID_FUNCTION);
  DWORD stored = 0;
  // A new record ends the archive default that attributesOf gives a file without one, so archive
  // is put in explicitly; otherwise switching compression would also clear it.
  if (!storedAttributes(t.host, &stored)) stored = isDir(hi) ? 0 : FILE_ATTRIBUTE_ARCHIVE;
  // Only the flag is recorded; the file's data is left as it is.
  stored = compressed ? stored | FILE_ATTRIBUTE_COMPRESSED : stored & ~FILE_ATTRIBUTE_COMPRESSED;
  rc = storeAttributes(t.host, stored);
  return rc == ERROR_SUCCESS ? TRUE : platFail(rc);
}

// ---- file handles ---------------------------------------------------------------

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES,
                   DWORD disposition, DWORD flags, HANDLE) {
  if (!path || !*path) return failHandle(ERROR_PATH_NOT_FOUND);
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING)
    return failHandle(ERROR_INVALID_PARAMETER);
  std::string p(path);
  size_t streamAt = std::string::npos;
  DWORD rc = checkName(p, false, &streamAt);
  if (rc != ERROR_SUCCESS) return failHandle(rc);
  // Named streams are not kept: an open that needs one to exist finds none, and one that would
  // create it is not implemented. The base file is looked up first, so its own absence is reported
  // as such.
  if (streamAt != std::string::npos) {
    const PlatDrive *d = driveOf(p);
    if (!d || !platFsHasStreams(d->fsType)) return failHandle(ERROR_INVALID_NAME);
    Target base;
    rc = resolve(p.substr(0, streamAt).c_str(), &base);
    if (rc != ERROR_SUCCESS) return failHandle(rc);
    struct stat st;
    if (::stat(base.host.c_str(), &st) != 0) return failHandle(statError(base.host, errno));
    bool opens = disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING;
    return failHandle(opens ? ERROR_FILE_NOT_FOUND : ERROR_CALL_NOT_IMPLEMENTED);
  }
  Target t;
  rc = resolve(path, &t);
  if (rc != ERROR_SUCCESS) return failHandle(rc);
  // The system access list is open only to a holder of the security privilege.
  if ((access & ACCESS_SYSTEM_SECURITY) && !platPrivilegeEnabled(SE_SECURITY_NAME))
    return failHandle(ERROR_PRIVILEGE_NOT_HELD);
  bool readOnlyFs = platFsIsReadOnly(t.fs);
  bool write = wantsWrite(access);
  bool replace = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;

  HostInfo hi;
  bool exists = hostStat(t.host, &hi);
  // ENOENT is the one failure that means a new file may be made. Others, such as a folder that may
  // not be searched, end the call here.
  if (!exists && errno != ENOENT) return failHandle(platErrnoToWin32(errno));
  if (exists) {
    if (disposition == CREATE_NEW) return failHandle(ERROR_FILE_EXISTS);
    if (isDir(hi)) {
      // A directory opens only for backup semantics; asking for write access
      // is how its times are set, its data cannot be written.
      if (!(flags & FILE_FLAG_BACKUP_SEMANTICS) || replace) return failHandle(ERROR_ACCESS_DENIED);
    } else {
      DWORD attrs = attributesOf(t.host, hi, t.fs);
      if ((write || replace) && (attrs & FILE_ATTRIBUTE_READONLY))
        return failHandle(ERROR_ACCESS_DENIED);
      // Replacing a hidden or system file needs those attributes asked for.
      DWORD hs = attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
      // For a hidden file flags must include hidden. The comparison asks for each of the two bits
      // the file has, and passes when it has neither.
      if (disposition == CREATE_ALWAYS && (flags & hs) != hs) return failHandle(ERROR_ACCESS_DENIED);
    }
  } else {
    if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)
      return failHandle(missingError(t.host));
    if (readOnlyFs) return failHandle(ERROR_ACCESS_DENIED);
    // The new name keeps the case it was given (platToHostPath keeps the
    // spelling of components that do not exist yet).
  }

  // Close-on-exec keeps programs started later from inheriting the descriptor. Access that asks
  // for neither reading nor writing, such as attributes alone, still opens read-only, since statx
  // and futimens need a descriptor.
  int oflags = O_CLOEXEC;
  if (exists && isDir(hi)) oflags |= O_RDONLY | O_DIRECTORY;
  else if (write && wantsRead(access)) oflags |= O_RDWR;
  else if (write) oflags |= O_WRONLY;
  else oflags |= O_RDONLY;
  bool created = false;
  int fd = -1;
  if (!exists) {
    // The mode binds later opens, not this one: a new file asked to be read-only gets 0444 and can
    // still be written through the descriptor that created it.
    mode_t mode = (flags & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    // O_EXCL makes the open fail if the name has appeared since the check above, so created is
    // true only for a file that this call made and may unlink again.
    fd = ::open(t.host.c_str(), oflags | O_CREAT | O_EXCL, mode);
    created = fd >= 0;
  } else {
    fd = ::open(t.host.c_str(), oflags);
  }
  if (fd < 0) return failHandle(errno == ENOENT ? missingError(t.host) : platErrnoToWin32(errno));

  auto *f = new PlatFile;
  f->fd = fd;
  f->host = t.host;
  f->fs = t.fs;
  f->serial = t.drive->serial;
  f->access = access;
  f->share = share;
  f->directory = exists && isDir(hi);
  struct stat st;
  ::fstat(fd, &st);
  f->dev = st.st_dev;
  f->ino = st.st_ino;
  bool conflict;
  {
    // Check and entry share one lock; split, two threads with conflicting modes could both pass.
    // Device and inode come from fstat on the open descriptor, so different names of one file meet
    // here.
    std::lock_guard<std::mutex> g(g_openLock);
    conflict = shareConflict(f->dev, f->ino, access, share);
    if (!conflict) g_open.push_back(f);
  }
  if (conflict) {
    delete f;
    if (created) ::unlink(t.host.c_str());
    return failHandle(ERROR_SHARING_VIOLATION);
  }
  if (created) platDropFileMeta(t.host); // a record of an earlier object on this inode
  // Has to follow the drop above, which would otherwise take the fresh record away. OPEN_ALWAYS on
  // an existing file leaves its attributes alone, while CREATE_ALWAYS gives it new ones.
  if (created || disposition == CREATE_ALWAYS) {
    DWORD code = storeAttributes(t.host, newFileAttributes(flags, t.fs));
    if (code == ERROR_SUCCESS && exists && (flags & FILE_ATTRIBUTE_READONLY))
      code = ::fchmod(fd, st.st_mode & 07555) == 0 ? ERROR_SUCCESS : platErrnoToWin32(errno);
    if (code != ERROR_SUCCESS) {
      delete f;
      if (created) ::unlink(t.host.c_str());
      return failHandle(code);
    }
  }
  // Truncation waits until the share check has passed; O_TRUNC in the open would already have
  // emptied a file that the call then refuses.
  if (exists && replace && !f->directory && ::ftruncate(fd, 0) != 0) {
    DWORD code = platErrnoToWin32(errno);
    delete f;
    return failHandle(code);
  }
  // Set last, so the failure paths above can delete the handle object without its destructor
  // unlinking the file.
  f->deleteOnClose = (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0;
  // Success with ERROR_ALREADY_EXISTS is how the caller learns that the file was there before; the
  // other dispositions leave 0.
  bool reportExisting = exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
  SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return f;
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) {
  PlatFile *f = fileOf(file);
  if (!f) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  // With a high word the two halves form one signed 64-bit distance: high -1 and low -10 make -10,
  // high 1 and low 0 make 4,294,967,296. Without it the low word alone is signed and reaches about
  // 2 GiB either way.
  int64_t move = distanceHigh ? static_cast<int64_t>((static_cast<uint64_t>(
                                    static_cast<uint32_t>(*distanceHigh)) << 32) |
                                                     static_cast<uint32_t>(distance))
                              : static_cast<int64_t>(distance);
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : SEEK_END;
  if (method > FILE_END) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  off_t base = whence == SEEK_SET ? 0 : ::lseek(f->fd, 0, whence);
  if (base < 0 || base + move < 0) {
    SetLastError(base < 0 ? platErrnoToWin32(errno) : ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  off_t pos = ::lseek(f->fd, static_cast<off_t>(base + move), SEEK_SET);
  if (pos < 0) {
    SetLastError(platErrnoToWin32(errno));
    return INVALID_SET_FILE_POINTER;
  }
  if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(pos) >> 32);
  // A valid low word can equal INVALID_SET_FILE_POINTER, as at position 4,294,967,295, so the
  // error is cleared for callers to tell the two apart.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(pos);
}

BOOL SetEndOfFile(HANDLE file) {
  PlatFile *f = fileOf(file);
  if (!f) return platFail(ERROR_INVALID_HANDLE);
  if (!wantsWrite(f->access)) return platFail(ERROR_ACCESS_DENIED);
  // Cuts or extends the file at the current position, which SetFilePointer sets; an extension
  // reads as zeros.
  off_t pos = ::lseek(f->fd, 0, SEEK_CUR);
  if (pos < 0 || ::ftruncate(f->fd, pos) != 0) return platFailErrno();
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
  PlatFile *f = fileOf(file);
  if (!f) return platFail(ERROR_INVALID_HANDLE);
  if (::fsync(f->fd) != 0) return platFailErrno();
  return TRUE;
}

DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh) {
  PlatFile *f = fileOf(file);
  struct stat st;
  if (!f || ::fstat(f->fd, &st) != 0) {
    SetLastError(f ? platErrnoToWin32(errno) : ERROR_INVALID_HANDLE);
    return INVALID_FILE_SIZE;
  }
  uint64_t size = f->directory ? 0 : static_cast<uint64_t>(st.st_size);
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size);
}

BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite) {
  PlatFile *f = fileOf(file);
  if (!f) return platFail(ERROR_INVALID_HANDLE);
  HostInfo hi;
  // Asks the descriptor itself, so the host's times are those of the opened object; the recorded
  // creation time is looked up through the path kept from the open.
  if (::statx(f->fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &hi.sx) != 0)
    return platFailErrno();
  Times t = timesOf(f->host, hi, f->fs);
  if (creation) setFt(creation, t.creation);
  if (lastAccess) setFt(lastAccess, t.access);
  if (lastWrite) setFt(lastWrite, t.write);
  return TRUE;
}

BOOL SetFileTime(HANDLE file, const FILETIME *creation, const FILETIME *lastAccess,
                 const FILETIME *lastWrite) {
  PlatFile *f = fileOf(file);
  if (!f) return platFail(ERROR_INVALID_HANDLE);
  // Attribute access is enough, without write access to the data: for explicit times futimens goes
  // by the file's owner, not by how the descriptor was opened.
  if (!wantsAttributeWrite(f->access) || platFsIsReadOnly(f->fs))
    return platFail(ERROR_ACCESS_DENIED);
  DWORD rc = setTimes(f, creation, lastAccess, lastWrite);
  return rc == ERROR_SUCCESS ? TRUE : platFail(rc);
}

BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
  PlatFile *f = fileOf(file);
  if (!f) return platFail(ERROR_INVALID_HANDLE);
  if (!info) return platFail(ERROR_INVALID_PARAMETER);
  HostInfo hi;
  if (::statx(f->fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &hi.sx) != 0)
    return platFailErrno();
  WIN32_FILE_ATTRIBUTE_DATA d;
  fillAttributeData(f->host, hi, f->fs, &d);
  info->dwFileAttributes = d.dwFileAttributes;
  info->ftCreationTime = d.ftCreationTime;
  info->ftLastAccessTime = d.ftLastAccessTime;
  info->ftLastWriteTime = d.ftLastWriteTime;
  info->dwVolumeSerialNumber = f->serial;
  info->nFileSizeHigh = d.nFileSizeHigh;
  info->nFileSizeLow = d.nFileSizeLow;
  info->nNumberOfLinks = static_cast<DWORD>(hi.sx.stx_nlink);
  // The inode number split in halves; together with the volume serial number it lets a caller see
  // that two handles are on one file.
  info->nFileIndexHigh = static_cast<DWORD>(hi.sx.stx_ino >> 32);
  info->nFileIndexLow = static_cast<DWORD>(hi.sx.stx_ino);
  return TRUE;
}

// ---- names ------------------------------------------------------------------------

BOOL DeleteFileA(LPCSTR path) {
  Target t;
  DWORD rc = resolve(path, &t);
  if (rc != ERROR_SUCCESS) return platFail(rc);
  HostInfo hi;
  if (!hostStat(t.host, &hi)) return platFail(statError(t.host, errno));
  if (isDir(hi) || platFsIsReadOnly(t.fs)) return platFail(ERROR_ACCESS_DENIED);
  // On the host the right to delete lies with the folder, so the file's read-only attribute has to
  // be tested here; unlink would not heed it.
  if (attributesOf(t.host, hi, t.fs) & FILE_ATTRIBUTE_READONLY) return platFail(ERROR_ACCESS_DENIED);
  // The host would let an open file be unlinked, so share modes are enforced here, for the handles
  // of this process only.
  if (heldAgainstDelete(t.host)) return platFail(ERROR_SHARING_VIOLATION);
  PlatMetaOwner owner = platMetaOwnerOf(t.host);
  if (::unlink(t.host.c_str()) != 0) return platFailErrno();
  platForgetRemovedObject(owner);
  return TRUE;
}

BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES) {
  Target t;
  DWORD rc = resolve(path, &t);
  if (rc != ERROR_SUCCESS) return platFail(rc);
  struct stat st;
  if (::stat(t.host.c_str(), &st) == 0) return platFail(ERROR_ALREADY_EXISTS);
  if (platFsIsReadOnly(t.fs)) return platFail(ERROR_ACCESS_DENIED);
  // ENOENT from mkdir means that a folder on the way is missing, since the new name itself need
  // not exist.
  if (::mkdir(t.host.c_str(), 0777) != 0)
    return platFail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : platErrnoToWin32(errno));
  platDropFileMeta(t.host); // a record of an earlier object on this inode
  return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR path) {
  Target t;
  DWORD rc = resolve(path, &t);
  if (rc != ERROR_SUCCESS) return platFail(rc);
  HostInfo hi;
  if (!hostStat(t.host, &hi)) return platFail(statError(t.host, errno));
  if (!isDir(hi)) return platFail(ERROR_DIRECTORY);
  if (platFsIsReadOnly(t.fs) || t.root) return platFail(ERROR_ACCESS_DENIED);
  if (attributesOf(t.host, hi, t.fs) & FILE_ATTRIBUTE_READONLY) return platFail(ERROR_ACCESS_DENIED);
  PlatMetaOwner owner = platMetaOwnerOf(t.host);
  // rmdir removes empty directories only, so a folder with contents makes the call fail with
  // nothing lost.
  if (::rmdir(t.host.c_str()) != 0) return platFailErrno();
  platForgetRemovedObject(owner);
  return TRUE;
}

BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) {
  Target src;
  DWORD rc = resolve(from, &src);
  if (rc != ERROR_SUCCESS) return platFail(rc);
  HostInfo si;
  if (!hostStat(src.host, &si)) return platFail(statError(src.host, errno));
  if (!to || !*to) return platFail(ERROR_PATH_NOT_FOUND);
  std::string dst(to);
  rc = checkName(dst, false, nullptr);
  if (rc != ERROR_SUCCESS) return platFail(rc);
  // The new name as written, in a folder found without regard to case.
  size_t sep = dst.find_last_of("\\/");
  size_t pre = prefixLength(dst);
  std::string dirPart = sep == std::string::npos || sep < pre ? dst.substr(0, pre) : dst.substr(0, sep + 1);
  std::string leaf = sep == std::string::npos || sep < pre ? dst.substr(pre) : dst.substr(sep + 1);
  if (leaf.empty()) return platFail(ERROR_INVALID_NAME);
  Target dir;
  rc = resolve(dirPart.empty() ? "." : dirPart.c_str(), &dir);
  if (rc != ERROR_SUCCESS) return platFail(rc);
  struct stat dst_st;
  if (::stat(dir.host.c_str(), &dst_st) != 0 || !S_ISDIR(dst_st.st_mode))
    return platFail(ERROR_PATH_NOT_FOUND);
  if (platFsIsReadOnly(src.fs) || platFsIsReadOnly(dir.fs)) return platFail(ERROR_ACCESS_DENIED);
  std::string target = (dir.host == "/" ? "" : dir.host) + "/" + leaf;
  auto existing = platToHostPath(dst);
  struct stat es;
  PlatMetaOwner replaced;
  if (existing && ::stat(existing->c_str(), &es) == 0) {
    // The new name may lead to the source itself, as when "a.txt" becomes "A.txt" and the lookup
    // ignores case. Device and inode tell this from a real collision, so a change of case passes
    // without MOVEFILE_REPLACE_EXISTING.
    bool same = es.st_dev == makedev(si.sx.stx_dev_major, si.sx.stx_dev_minor) &&
                es.st_ino == si.sx.stx_ino;
    if (!same) {
      if (!(flags & MOVEFILE_REPLACE_EXISTING) || S_ISDIR(es.st_mode) || isDir(si))
        return platFail(ERROR_ALREADY_EXISTS);
      if ((es.st_mode & 0222) == 0 || heldAgainstDelete(*existing))
        return platFail(ERROR_ACCESS_DENIED);
      replaced = platMetaOwnerOf(*existing);
      // The old file may be spelled differently from the new name: the
      // rename below then does not replace it, so it goes first.
      if (*existing != target) {
        if (::unlink(existing->c_str()) != 0) return platFailErrno();
        platForgetRemovedObject(replaced);
        // Emptied because this record has just been forgotten; the call after the rename is meant
        // for a file that the rename itself replaced.
        replaced = PlatMetaOwner();
      }
    }
  }
  if (heldAgainstDelete(src.host)) return platFail(ERROR_SHARING_VIOLATION);
  // EXDEV is reported and not worked around: there is no copy and delete between file systems.
  if (::rename(src.host.c_str(), target.c_str()) != 0)
    return platFail(errno == EXDEV ? ERROR_NOT_SAME_DEVICE : platErrnoToWin32(errno));
  platForgetRemovedObject(replaced);
  return TRUE;
}

BOOL MoveFileA(LPCSTR from, LPCSTR to) { return MoveFileExA(from, to, 0); }

DWORD GetFullPathNameA(LPCSTR name, DWORD size, LPSTR buffer, LPSTR *filePart) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  std::string p(name);
  for (char &c : p)
    if (c == '/') c = '\\';
  char cwdBuf[1026];
  DWORD n = GetCurrentDirectoryA(sizeof cwdBuf, cwdBuf);
  std::string cwd = n > 0 && n < sizeof cwdBuf ? std::string(cwdBuf, n) : std::string("C:\\");
  std::string full;
  size_t rootLen;
  if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\') {
    full = p;
    rootLen = prefixLength(p);
  } else if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') {
    // With "C:\work" current, "d:\x" becomes "D:\x", "c:x" becomes "C:\work\x", and "d:x" becomes
    // "D:\x", since no current directory is kept for other drives.
    char letter = up(p[0]);
    std::string rest = p.substr(2);
    if (!rest.empty() && rest[0] == '\\') full = std::string(1, letter) + ":" + rest;
    else if (up(cwd[0]) == letter) full = cwd + "\\" + rest;
    else full = std::string(1, letter) + ":\\" + rest;
    rootLen = 2;
  } else if (p[0] == '\\') {
    full = cwd.substr(0, 2) + p;
    rootLen = 2;
  } else {
    full = cwd + "\\" + p;
    rootLen = 2;
  }
  // Fold "." and "..", never climbing above the drive or share.
  std::vector<std::string> parts;
  size_t pos = rootLen;
  while (pos <= full.size()) {
    size_t next = full.find('\\', pos);
    if (next == std::string::npos) next = full.size();
    std::string comp = full.substr(pos, next - pos);
    pos = next + 1;
    if (comp.empty() || comp == ".") continue;
    // From "C:\work", "..\a.txt" drops work and gives "C:\a.txt"; one more ".." finds parts empty
    // and is ignored.
    if (comp == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(comp);
  }
  // A separator or "\." at the end of the input marks a folder and is kept as a closing backslash;
  // a bare root gets one too.
  bool trailing = isSep(p.back()) || (p.size() >= 2 && p.compare(p.size() - 2, 2, "\\.") == 0);
  std::string out = full.substr(0, rootLen);
  for (const auto &c : parts) out += "\\" + c;
  if (parts.empty() || trailing) out += "\\";
  // The result has two meanings: the space needed with the terminating null when the buffer is
  // null or too small, else the length without it. "C:\a.txt" has 8 characters, so size 8 returns
  // 9 and size 9 returns 8. filePart is not set in the first case.
  if (!buffer || size <= out.size()) return static_cast<DWORD>(out.size() + 1);
  std::memcpy(buffer, out.c_str(), out.size() + 1);
  if (filePart) {
    // A path that ends in a backslash has no file part, so the pointer is null; otherwise it leads
    // into buffer and lives as long as that does.
    size_t last = out.find_last_of('\\');
    *filePart = last + 1 < out.size() ? buffer + last + 1 : nullptr;
  }
  return static_cast<DWORD>(out.size());
}

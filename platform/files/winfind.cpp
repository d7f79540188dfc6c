// Find handles: a folder's names read once and sorted as NTFS orders them,
// filtered by a Windows pattern, each examined when it is handed out. Owns
// the find objects; each keeps what it read of the entry it handed out last,
// so that a scan's further calls on that entry do not read it again.

#include "codepage.h"
#include "hostnames.h"
#include "winfmeta.h"
#include "winfobj.h"
#include "winproc.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string_view>
#include <set>
#include <sys/stat.h>
#include <utility>
#include <vector>

using namespace platfile;

namespace {

// ---- patterns -----------------------------------------------------------------

bool matchAt(const std::string &pat, size_t pi, const std::string &name, size_t ni) {
  while (pi < pat.size()) {
    char c = pat[pi];
    if (c == '*') {
      bool dosStar = pi + 1 < pat.size() && pat[pi + 1] == '.';
      size_t lastDot = name.rfind('.');
      for (size_t k = ni; k <= name.size(); ++k) {
        // Before a dot of the pattern the star stops at the name's last dot
        // (or runs to the end of a name without one further on).
        if (dosStar && k < name.size() && lastDot != std::string::npos && lastDot >= ni &&
            k != lastDot)
          continue;
        if (dosStar && k == name.size() && lastDot != std::string::npos && lastDot >= ni)
          continue;
        if (matchAt(pat, pi + 1, name, k)) return true;
      }
      return false;
    }
    if (c == '?') {
      if (ni < name.size() && name[ni] != '.') {
        // One character, all of its bytes.
        ++pi;
        ni += static_cast<size_t>(platCharLength(CP_ACP, name.data() + ni, name.size() - ni));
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
  return ni == name.size();
}

// Pattern and name are compared upper-cased by character.
bool matchPattern(const std::string &pat, std::string_view name) {
  if (pat == "*" || pat == "*.*") return true;
  return matchAt(platFoldCase(CP_ACP, pat.data(), pat.size(), true), 0,
                 platFoldCase(CP_ACP, name.data(), name.size(), true), 0);
}

// ---- find handles -------------------------------------------------------------

// What an entry of few holds beside its name: the client's name where it
// differs from the host's, the path where the entry lies when that is not
// the listed folder (lengths 0 when not), both in the find's text.
struct FindExtra {
  uint32_t clientAt = 0, clientLen = 0;
  uint32_t hostAt = 0, hostLen = 0;
};

// The names of a find's entries, one after the other, each ended by a zero
// byte, and the extras of the entries that have them: a large folder's
// listing is one block of names and one of small fixed records, not a
// string or three per entry.
struct FindText {
  std::string bytes;
  std::vector<FindExtra> extras;
  // Where a copy of s begins.
  uint32_t add(std::string_view s) {
    const auto at = static_cast<uint32_t>(bytes.size());
    bytes.append(s);
    bytes.push_back('\0');
    return at;
  }
  std::string_view view(uint32_t at, uint32_t len) const { return std::string_view(bytes.data() + at, len); }
  const char *str(uint32_t at) const { return bytes.c_str() + at; }
};

// One entry of a listing: its name in the find's text, its extras there
// when it has any.
struct FindEntry {
  uint64_t keyHead = 0;  // the first eight bytes of the sort key as one number (sortEntries)
  uint32_t nameAt = 0;   // the host's name (a host name is at most 255 bytes)
  uint32_t extra = 0;    // 1 + its place in the find's extras, or 0
  uint16_t nameLen = 0;
  unsigned char type = DT_UNKNOWN; // the listing's type of the entry itself
  bool dirHint = false; // what the directory listing says, for an entry that cannot be examined
  bool statted = false;  // the find's oneStatus holds the status hostStat would read
  bool unheld = false;   // the client's page cannot hold the name
};

std::string_view hostName(const FindText &t, const FindEntry &e) { return t.view(e.nameAt, e.nameLen); }
const FindExtra *extraOf(const FindText &t, const FindEntry &e) { return e.extra ? &t.extras[e.extra - 1] : nullptr; }
std::string_view clientName(const FindText &t, const FindEntry &e) {
  const FindExtra *x = extraOf(t, e);
  return x && x->clientLen ? t.view(x->clientAt, x->clientLen) : hostName(t, e);
}
// The path where the entry lies; empty when that is the listed folder.
std::string_view hostPath(const FindText &t, const FindEntry &e) {
  const FindExtra *x = extraOf(t, e);
  return x ? t.view(x->hostAt, x->hostLen) : std::string_view();
}
bool hasHost(const FindText &t, const FindEntry &e) { return !hostPath(t, e).empty(); }

// An entry of the host's name, with the path where it lies when that is not
// the listed folder, and its client name where names are converted.
FindEntry newEntry(FindText &t, std::string_view name, bool dirHint, unsigned char type,
                   std::string_view host = std::string_view()) {
  FindEntry e;
  e.nameAt = t.add(name);
  e.nameLen = static_cast<uint16_t>(name.size());
  e.dirHint = dirHint;
  e.type = type;
  FindExtra x;
  if (!host.empty()) {
    x.hostAt = t.add(host);
    x.hostLen = static_cast<uint32_t>(host.size());
  }
  if (platHostNamesConverted()) {
    thread_local std::string client;
    client.clear();
    e.unheld = !platHostNameToClient(name, &client);
    if (!client.empty() && client != name) {
      x.clientAt = t.add(client);
      x.clientLen = static_cast<uint32_t>(client.size());
    }
  }
  if (x.hostLen || x.clientLen) {
    t.extras.push_back(x);
    e.extra = static_cast<uint32_t>(t.extras.size());
  }
  return e;
}

// Takes back the names of the entry added last, which the listing leaves out.
void dropLast(FindText &t, const FindEntry &e) {
  t.bytes.resize(e.nameAt);
  if (e.extra) t.extras.pop_back();
}

// Whether the entry is a symbolic link: from the listing's type, else asked.
bool isLink(const FindEntry &e, const std::string &host) {
  if (e.type != DT_UNKNOWN) return e.type == DT_LNK;
  struct stat lst;
  return ::lstat(host.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
}

// A listing's entry list and names are kept by the thread between finds: a
// walk lists folder after folder, and a list made and freed for each would
// have the C library give the memory back to the kernel at one folder and
// fault it in again at the next. Each is kept while it holds up to
// kSpareBytes (a folder of some 8,000 entries): what a larger folder took
// goes back, rather than stay beside the lists the walk makes of it.
constexpr size_t kSpareBytes = 256 * 1024;
thread_local std::vector<FindEntry> t_spareEntries;
thread_local std::string t_spareText;

struct PlatFind : PlatObject {
  std::string dir; // host folder
  std::string fs;
  std::string clientDir; // the folder part of the pattern, as given
  std::vector<FindEntry> entries;
  FindText text;
  size_t next = 0;
  bool wild = false;
  FoundEntry last;      // the entry handed out last
  std::string shown;    // its client name, as the find data shows it
  bool haveLast = false;
  // The status of the one entry of a find that named one object, read when
  // the find was made (the entry says so with statted). It is kept here, not
  // in each entry, so that a large folder's list stays small.
  struct statx oneStatus {};
  // The listed folder, kept open while its entries are handed out: each is
  // read relative to it, by its name alone, not by a path the host walks
  // again from the root.
  DIR *listed = nullptr;
  ~PlatFind() override {
    if (listed) ::closedir(listed);
    entries.clear();
    if (entries.capacity() * sizeof(FindEntry) <= kSpareBytes && entries.capacity() > t_spareEntries.capacity())
      t_spareEntries.swap(entries);
    text.bytes.clear();
    if (text.bytes.capacity() <= kSpareBytes && text.bytes.capacity() > t_spareText.capacity())
      t_spareText.swap(text.bytes);
  }
};

// A folder's size on the host grows with the names it holds (some 16 to 32
// bytes a name on the common file systems, its names' bytes and more): room
// for about that many entries and names is reserved before the folder is
// read, so that a large folder's list is not copied into larger and larger
// places as it is read. Room reserved and never written takes no memory.
constexpr uint64_t kBytesPerNameGuess = 16;
constexpr uint64_t kMostEntriesReserved = 1u << 20;
void reserveFor(PlatFind *f, const HostInfo &dir) {
  const uint64_t names = std::min<uint64_t>(dir.sx.stx_size / kBytesPerNameGuess, kMostEntriesReserved);
  f->entries.reserve(static_cast<size_t>(names));
  f->text.bytes.reserve(static_cast<size_t>(std::min<uint64_t>(dir.sx.stx_size, kMostEntriesReserved * kBytesPerNameGuess)));
}

bool isDots(std::string_view name) {
  return !name.empty() && name[0] == '.' && (name.size() == 1 || (name.size() == 2 && name[1] == '.'));
}

// The entry's host status: through the listed folder when it lies there
// (dots: the entry is "." or "..").
bool entryStat(const PlatFind *f, const FindEntry &e, bool dots, const std::string &host, HostInfo *info) {
  if (!f->listed || hasHost(f->text, e) || dots) return hostStat(host, info);
  return ::statx(dirfd(f->listed), f->text.str(e.nameAt), 0, kPlatStatxMask, &info->sx) == 0;
}

// The devices known to keep user extended attributes. A file system keeps
// them or not for all its objects, so one question answers for a device
// for the life of the process; a device that refuses them is asked again
// each time (it is rare, and a refusal may be lifted).
std::mutex g_xattrDevicesLock;
std::set<std::pair<uint32_t, uint32_t>> g_xattrDevices;

bool keepsXattrs(const std::string &host, const HostInfo &info) {
  const std::pair<uint32_t, uint32_t> dev{info.sx.stx_dev_major, info.sx.stx_dev_minor};
  {
    std::lock_guard<std::mutex> g(g_xattrDevicesLock);
    if (g_xattrDevices.count(dev)) return true;
  }
  if (!platKeepsXattrs(host)) return false;
  std::lock_guard<std::mutex> g(g_xattrDevicesLock);
  g_xattrDevices.insert(dev);
  return true;
}

// One listing of the entry's metadata items in place of a look-up per item
// (a host that refuses the listing leaves it unlisted: each item is then
// looked up where that host keeps it).
void listMeta(const PlatFind *f, const FindEntry &e, bool dots, const std::string &host, HostInfo *info) {
  if (!isPlain(*info) || !keepsXattrs(host, *info)) return;
  // An entry of the listed folder by its name relative to it, as its
  // status was read.
  info->metaListed = f->listed && !hasHost(f->text, e) && !dots
                         ? platListFileMetaAt(dirfd(f->listed), f->text.str(e.nameAt), host, &info->metaNames)
                         : platListFileMeta(host, &info->metaNames);
}

// Fills the next entry that still exists; false at the end.
bool nextEntry(PlatFind *f, WIN32_FIND_DATAA *d) {
  while (f->next < f->entries.size()) {
    const FindEntry &e = f->entries[f->next++];
    const std::string_view name = hostName(f->text, e);
    const bool dots = isDots(name);
    f->haveLast = false;
    FoundEntry &last = f->last;
    // The entry's host path, built where the last one was: its buffer is
    // reused from one entry to the next.
    std::string &host = last.host;
    if (hasHost(f->text, e)) {
      host.assign(hostPath(f->text, e));
    } else if (dots && name.size() == 1) {
      host = f->dir;
    } else if (dots) {
      host = parentOf(f->dir);
    } else {
      host.assign(f->dir == "/" ? std::string_view() : std::string_view(f->dir));
      host += '/';
      host += name;
    }
    last.info.metaListed = false;
    const DWORD link = !dots && isLink(e, host) ? PLAT_ENTRY_LINK : 0;
    if (e.statted) last.info.sx = f->oneStatus;
    if (e.statted || entryStat(f, e, dots, host, &last.info)) {
      listMeta(f, e, dots, host, &last.info);
      f->shown.assign(clientName(f->text, e));
      fillFindData(host, last.info, f->fs, f->shown, d);
      const mode_t mode = last.info.sx.stx_mode;
      d->dwReserved1 = link | (S_ISREG(mode) || S_ISDIR(mode) ? 0 : PLAT_ENTRY_SPECIAL);
      // A name the client's page cannot hold names nothing the client can
      // reach: the entry is shown, with the reason, and never looked at.
      if (e.unheld) d->dwReserved0 = ERROR_NO_UNICODE_TRANSLATION;
      f->haveLast = !e.unheld;
      return true;
    }
    int err = errno;
    struct stat lst;
    if (err == ENOENT && ::lstat(host.c_str(), &lst) != 0) continue; // gone since the listing
    std::memset(d, 0, sizeof *d);
    d->dwFileAttributes = e.dirHint ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    // A link whose target leads back through links never reaches an object:
    // told apart from a target that does not exist.
    d->dwReserved0 = err == ELOOP ? ERROR_CANT_RESOLVE_FILENAME : platErrnoToWin32(err);
    d->dwReserved1 = link;
    if (e.unheld) d->dwReserved0 = ERROR_NO_UNICODE_TRANSLATION;
    f->shown.assign(clientName(f->text, e));
    copyFindName(f->shown, d);
    return true;
  }
  return false;
}

// Sorts a folder's entries: "." and ".." first, then by the upper-cased
// name (as NTFS collates, so "_" sorts after the letters), then by the name
// as it is. The entries are small records sorted in place; most names of a
// folder differ in their first eight bytes, which one number per entry
// compares, and only names that begin alike are compared further.
void sortEntries(PlatFind *f) {
  const FindText &t = f->text;
  for (FindEntry &e : f->entries) {
    const std::string_view name = clientName(t, e);
    // "." and ".." take the two lowest numbers. Any other name's number has
    // its first upper-cased byte highest, and a shorter name's missing
    // bytes count as zero, below every byte of a name: the numbers order as
    // the upper-cased names do.
    if (isDots(name)) {
      e.keyHead = name.size() - 1;
      continue;
    }
    e.keyHead = 0;
    for (size_t k = 0; k < 8; ++k)
      e.keyHead = e.keyHead << 8 | (k < name.size() ? static_cast<unsigned char>(up(name[k])) : 0u);
  }
  std::sort(f->entries.begin(), f->entries.end(), [&t](const FindEntry &x, const FindEntry &y) {
    if (x.keyHead != y.keyHead) return x.keyHead < y.keyHead;
    const std::string_view a = clientName(t, x), b = clientName(t, y);
    for (size_t k = 8; k < a.size() && k < b.size(); ++k) {
      const auto ca = static_cast<unsigned char>(up(a[k])), cb = static_cast<unsigned char>(up(b[k]));
      if (ca != cb) return ca < cb;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
  });
}

HANDLE failHandle(DWORD code) {
  SetLastError(code);
  return INVALID_HANDLE_VALUE;
}

// A find of one name that exists: the translation of the whole path, then
// one status read of the object itself (and one more through a symbolic
// link), rather than reading its folder and the object apart. Null when
// the name does not simply name an existing object (missing, a root, a
// dangling link, a translation that fails): the caller's full look-up then
// finds the answer and its error.
PlatFind *findOne(const std::string &p, const std::string &dirPart) {
  Target t;
  if (resolve(p.c_str(), &t, false) != ERROR_SUCCESS || t.missing || t.root) return nullptr;
  struct statx sx;
  if (::statx(AT_FDCWD, t.host.c_str(), AT_SYMLINK_NOFOLLOW, kPlatStatxMask, &sx) != 0) return nullptr;
  const bool link = S_ISLNK(sx.stx_mode);
  if (link && ::statx(AT_FDCWD, t.host.c_str(), 0, kPlatStatxMask, &sx) != 0) return nullptr;
  auto *f = new PlatFind;
  f->dir = parentOf(t.host);
  f->fs = t.fs;
  f->last.fs = t.fs;
  f->clientDir = dirPart;
  FindEntry e = newEntry(f->text, baseOf(t.host), S_ISDIR(sx.stx_mode),
                         static_cast<unsigned char>(link ? DT_LNK : S_ISDIR(sx.stx_mode) ? DT_DIR : DT_REG), t.host);
  e.statted = true;
  f->oneStatus = sx;
  f->entries.push_back(e);
  return f;
}

} // namespace

namespace platfile {

void listMetaOn(HANDLE h, int fd, const std::string &host, HostInfo *info) {
  info->metaListed = false;
  info->metaNames.clear();
  if (!isPlain(*info) || !keepsXattrs(host, *info)) return;
  HandleFacts *facts = handleFacts(h);
  const uint64_t before = metaGeneration();
  const struct statx_timestamp &ctime = info->sx.stx_ctime;
  if (facts && facts->metaListed && facts->metaListedAt == before && facts->metaCtime.tv_sec == ctime.tv_sec &&
      facts->metaCtime.tv_nsec == ctime.tv_nsec) {
    info->metaListed = true;
    info->metaNames = facts->metaNames;
    return;
  }
  info->metaListed = platListFileMetaOn(fd, &info->metaNames);
  if (!facts) return;
  facts->metaListed = info->metaListed && metaGeneration() == before;
  if (!facts->metaListed) return;
  facts->metaNames = info->metaNames;
  facts->metaCtime = ctime;
  facts->metaListedAt = before;
}

FoundEntry *foundEntry(HANDLE find, LPCSTR path) {
  PlatFind *f = platObject<PlatFind>(find);
  if (!f || !f->haveLast || !path) return nullptr;
  // The name must be the one the scan built: the folder as the pattern gave
  // it, then the entry's own name, which a look-up by name would resolve to
  // this very object.
  size_t dirLen = f->clientDir.size();
  if (dirLen == 0 || !isSep(f->clientDir.back())) return nullptr;
  if (std::strncmp(path, f->clientDir.c_str(), dirLen) != 0) return nullptr;
  const char *name = path + dirLen;
  if (!*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return nullptr;
  const std::string &host = f->last.host;
  size_t nameLen = std::strlen(name);
  if (platHostNamesConverted()) {
    // The entry's host name in the client's form.
    std::string client;
    if (std::strpbrk(name, "\\/") || !platHostNameToClient(baseOf(host), &client) || client != name) return nullptr;
  } else if (std::strpbrk(name, "\\/") || host.size() <= nameLen || host[host.size() - nameLen - 1] != '/' ||
             host.compare(host.size() - nameLen, nameLen, name) != 0) {
    return nullptr;
  }
  // The folder part is the find's own, checked when the find began: only
  // the name is checked here, by the rules of a path's last name.
  for (const char *c = name; *c; ++c) {
    const unsigned char u = static_cast<unsigned char>(*c);
    if (u < 32 || u == '<' || u == '>' || u == '"' || u == '|' || u == ':' || isWild(*c)) return nullptr;
  }
  return &f->last;
}

} // namespace platfile

// ---- find -------------------------------------------------------------------------

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
  if (!pattern || !data) return failHandle(ERROR_INVALID_PARAMETER);
  std::string p(pattern);
  DWORD rc = checkName(p, true, nullptr);
  if (rc != ERROR_SUCCESS) return failHandle(rc);
  size_t pre = prefixLength(p);
  size_t sep = platFindLastOf(p, "\\/");
  std::string dirPart, name;
  if (sep == std::string::npos || sep < pre) {
    dirPart = p.substr(0, pre);
    name = p.substr(pre);
    if (dirPart.empty()) dirPart.assign(1, '.');
  } else {
    dirPart = p.substr(0, sep + 1);
    name = p.substr(sep + 1);
  }
  if (name.empty()) return failHandle(ERROR_FILE_NOT_FOUND);
  if (name.find_first_of("*?") == std::string::npos) {
    if (PlatFind *f = findOne(p, dirPart)) {
      if (nextEntry(f, data)) {
        SetLastError(ERROR_SUCCESS);
        return f;
      }
      delete f;
    }
  }

  Target dir;
  HostInfo dirInfo;
  for (bool keptOk : {true, false}) {
    dir = Target();
    rc = resolve(dirPart.c_str(), &dir, keptOk);
    if (rc != ERROR_SUCCESS) return failHandle(rc);
    if (dir.statted) dirInfo.sx = dir.sx;
    if (dir.statted || hostStat(dir.host, &dirInfo)) break;
    const int err = errno;
    if (staleKept(dir, err)) continue;
    return failHandle(err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : platErrnoToWin32(err));
  }
  if (!isDir(dirInfo)) return failHandle(ERROR_DIRECTORY);

  auto *f = new PlatFind;
  f->dir = dir.host;
  f->fs = dir.fs;
  f->last.fs = dir.fs;
  f->clientDir = dirPart;
  f->wild = name.find_first_of("*?") != std::string::npos;
  if (!f->wild) {
    // One name: look it up directly (without regard to case) rather than
    // reading what may be a very large folder.
    auto host = platToHostPath(p);
    HostInfo info;
    if (!host || !hostStat(*host, &info)) {
      DWORD code = !host ? ERROR_PATH_NOT_FOUND : statError(*host, errno);
      delete f;
      return failHandle(code);
    }
    f->entries.push_back(newEntry(f->text, baseOf(*host), isDir(info), DT_UNKNOWN, *host));
  } else {
    forgetStreamStore();
    DIR *d = ::opendir(dir.host.c_str());
    if (!d) {
      DWORD code = platErrnoToWin32(errno);
      delete f;
      return failHandle(code);
    }
    const bool driveRoot = dir.drive && dir.host == dir.drive->root;
    f->entries.swap(t_spareEntries);
    f->text.bytes.swap(t_spareText);
    reserveFor(f, dirInfo);
    while (dirent *e = ::readdir(d)) {
      const std::string_view n = e->d_name;
      bool dots = n == "." || n == "..";
      if (dots && dir.root) continue; // a root has no "." and ".."
      const FindEntry entry = newEntry(f->text, n, e->d_type == DT_DIR, e->d_type);
      // A staging folder of the drive that lies in the state folder is
      // listed from there (below), not from the host's root.
      if (!matchPattern(name, clientName(f->text, entry)) ||
          (driveRoot && !platStagingHome(dir.drive->letter, std::string(n)).empty())) {
        dropLast(f->text, entry);
        continue;
      }
      f->entries.push_back(entry);
    }
    f->listed = d;
    if (dir.drive && dir.host == dir.drive->root) {
      for (const char *staging : {"veld.sys", "veld95.sys", "veld98.sys"}) {
        const std::string home = platStagingHome(dir.drive->letter, staging);
        if (home.empty()) continue;
        const auto found = platToHostPath(std::string(1, dir.drive->letter) + ":\\" + staging);
        struct stat st;
        if (!found || ::lstat(found->c_str(), &st) != 0) continue;
        const std::string n = baseOf(*found);
        if (matchPattern(name, n)) f->entries.push_back(newEntry(f->text, n, S_ISDIR(st.st_mode), DT_UNKNOWN, *found));
      }
    }
    sortEntries(f);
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

HANDLE platFindOpenFile(HANDLE file, LPCSTR path, LPWIN32_FIND_DATAA data) {
  if (!path || !data) return failHandle(ERROR_INVALID_PARAMETER);
  std::string host, fs;
  DWORD access = 0;
  auto *object = platObject<PlatFdObject>(file);
  if (!object || !fileHandleInfo(file, &host, &fs, &access)) return failHandle(ERROR_INVALID_HANDLE);
  const std::string p(path);
  const size_t sep = platFindLastOf(p, "\\/");
  auto *f = new PlatFind;
  f->dir = parentOf(host);
  f->fs = fs;
  f->last.fs = fs;
  // The folder part as a find of path would keep it: foundEntry then takes
  // path for this entry exactly when it names the object by its host name.
  f->clientDir = sep == std::string::npos ? std::string() : p.substr(0, sep + 1);
  HostInfo &info = f->last.info;
  if (::statx(object->fd, "", AT_EMPTY_PATH, kPlatStatxMask, &info.sx) != 0) {
    const DWORD code = platErrnoToWin32(errno);
    delete f;
    return failHandle(code);
  }
  // An object removed since it was opened has no name a find could give.
  if (info.sx.stx_nlink == 0) {
    delete f;
    return failHandle(ERROR_FILE_NOT_FOUND);
  }
  listMetaOn(file, object->fd, host, &info);
  std::string name = baseOf(host);
  if (platHostNamesConverted()) {
    std::string client;
    if (!platHostNameToClient(name, &client)) {
      delete f;
      return failHandle(ERROR_NO_UNICODE_TRANSLATION);
    }
    name = std::move(client);
  }
  fillFindData(host, info, fs, name, data);
  const mode_t mode = info.sx.stx_mode;
  data->dwReserved1 = S_ISREG(mode) || S_ISDIR(mode) ? 0 : PLAT_ENTRY_SPECIAL;
  f->last.host = std::move(host);
  f->haveLast = true;
  SetLastError(ERROR_SUCCESS);
  return f;
}

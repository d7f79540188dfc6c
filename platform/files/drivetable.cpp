// Drive table parsing and client/host path translation.

#include "drivetable.h"

#include "codepage.h"
#include "hostnames.h"
#include "platsettings.h"
#include "winbase.h"
#include "windir.h"
#include "winreg.h"
#include "winvol.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <string_view>
#include <strings.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

constexpr const char *kSharesKey = "SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Shares";

std::mutex g_lock;
std::vector<PlatDrive> g_drives;
std::string g_parsedFrom;
bool g_parsed = false;

bool isSep(char c) { return c == '\\' || c == '/'; }

// The first separator at or after from that starts a character: in a
// double-byte page a backslash may be the trail byte of a character.
size_t findSep(const std::string &s, size_t from) { return platFindFirstOf(s, "\\/", from); }

std::string trimSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

unsigned defaultSerial(char letter, const std::string &root) {
  // A stable serial per drive: FNV-1a of the letter and the root.
  unsigned h = 2166136261u;
  auto mix = [&h](unsigned char c) { h = (h ^ c) * 16777619u; };
  mix(static_cast<unsigned char>(letter));
  for (unsigned char c : root) mix(c);
  return h;
}

void parseEntry(const std::string &entry, std::vector<PlatDrive> &out) {
  auto eq = entry.find('=');
  if (eq != 1 || !std::isalpha(static_cast<unsigned char>(entry[0]))) return;
  PlatDrive d;
  d.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(entry[0])));
  std::string rest = entry.substr(2);
  size_t pos = 0;
  bool first = true;
  while (pos <= rest.size()) {
    size_t comma = rest.find(',', pos);
    if (comma == std::string::npos) comma = rest.size();
    std::string item = rest.substr(pos, comma - pos);
    if (first) {
      d.root = trimSlash(item);
      first = false;
    } else {
      auto e = item.find('=');
      std::string key = item.substr(0, e);
      std::string val = e == std::string::npos ? "" : item.substr(e + 1);
      if (key == "label") d.label = val;
      else if (key == "type") d.fsType = val;
      else if (key == "kind") d.kind = val;
      else if (key == "serial") d.serial = static_cast<unsigned>(std::strtoul(val.c_str(), nullptr, 16));
      else if (key == "medium") d.medium = val != "no" && val != "0";
      else if (key == "alias") d.alias = val;
      else if (key == "remote") d.remote = val;
      else if (key == "maxname") d.maxName = static_cast<unsigned>(std::strtoul(val.c_str(), nullptr, 10));
    }
    pos = comma + 1;
  }
  if (d.serial == 0) d.serial = defaultSerial(d.letter, d.root);
  out.erase(std::remove_if(out.begin(), out.end(),
                           [&](const PlatDrive &o) { return o.letter == d.letter; }),
            out.end());
  out.push_back(d);
}

void ensureParsed() {
  const std::string &text = platSettings().drives;
  if (g_parsed && text == g_parsedFrom) return;
  g_drives.clear();
  std::string spec = text.empty() ? std::string("C=/") : text;
  size_t pos = 0;
  while (pos <= spec.size()) {
    size_t semi = spec.find(';', pos);
    if (semi == std::string::npos) semi = spec.size();
    std::string entry = spec.substr(pos, semi - pos);
    if (!entry.empty()) parseEntry(entry, g_drives);
    pos = semi + 1;
  }
  std::sort(g_drives.begin(), g_drives.end(),
            [](const PlatDrive &a, const PlatDrive &b) { return a.letter < b.letter; });
  g_parsedFrom = text;
  g_parsed = true;
}

// ---- case-insensitive look-up ------------------------------------------------
//
// A name that does not exist as spelled is looked for in its folder without
// regard to case. Reading the folder for each such name makes a restore into
// a large folder quadratic, so the spellings of recently read folders are
// kept: folded name -> the spellings it has, in the order the folder listed
// them. The layer's own makes, removes and renames update a kept listing in
// place (platNoteNameMade, platNoteNameRemoved), so a restore keeps its
// folder's listing. Changes made beside the layer are noticed in one of two
// ways:
// - watched: the host's change notification (inotify) watches the folder
//   and every folder above it. A name made, removed or renamed in any of
//   them is reported on one queue of this process, read before a watched
//   listing is used: one read, which finds the queue empty while nothing
//   changed. Reports of the layer's own changes are expected and change
//   nothing; any other drops the listing it touches (and every listing and
//   kept folder translation below a folder renamed or removed).
// - stamped: where the host cannot watch (no notification, a folder that
//   cannot be watched, a path through a symbolic link, whose target could
//   change with no report here, a network or user-space file system that
//   others change with no report here), a listing is used only while the folder
//   shows the status it had when it was read (device, inode, change and
//   modification times, size, links): any entry made or removed moves its
//   change time.

struct FolderStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  struct timespec mtime = {};
  struct timespec ctime = {};
  off_t size = 0;
  nlink_t links = 0;
  bool operator==(const FolderStamp &o) const {
    return dev == o.dev && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec && size == o.size &&
           links == o.links;
  }
};

struct FolderListing {
  FolderStamp stamp;
  std::unordered_map<std::string, std::vector<std::string>> spellings;
  uint64_t lastUse = 0;
  // The watches the listing holds: its folder's first, then the folders
  // above it. Empty: the listing is stamped.
  std::vector<int> watches;
  bool watched() const { return !watches.empty(); }
};

constexpr size_t kMaxListings = 32;
std::mutex g_listLock;
// Looked up by a folder's part of a path, without copying it out.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
std::unordered_map<std::string, FolderListing, TextHash, std::equal_to<>> g_listings;
uint64_t g_listClock = 0;

// The notification queue and its watches (under g_listLock).
constexpr uint32_t kWatchMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
struct Watch {
  std::string folder; // host folder, "" for "/"
  int refs = 0;       // listings holding it
};
struct ExpectedReport {
  int wd;
  std::string name;
  bool made; // made (or renamed to), else removed (or renamed away)
};
int g_notifyFd = -1;
bool g_notifyTried = false;
std::unordered_map<int, Watch> g_watches;
std::vector<ExpectedReport> g_expected;
// Reports come in the order the changes were noted: the entries of
// g_expected before this one were all taken (their wd is -1), so taking
// one neither searches past them nor moves the rest.
size_t g_expectedFrom = 0;
std::atomic<unsigned long> g_reportReads{0}; // reads of the queue, for platChangeQueueReads
constexpr size_t kMaxExpected = 64;
// A forked child shares the parent's queue: it lets go of it (and of all it
// kept) before it looks at anything, and opens its own when it needs one.
std::atomic<bool> g_forked{false};
const int g_notifyForkHook = pthread_atfork(nullptr, nullptr, [] { g_forked.store(true); });

// A name lower-cased by character, as names are compared without case.
std::string folded(const std::string &name) { return platFoldCase(CP_ACP, name.data(), name.size(), false); }

// The key a host name is listed under: its client name lower-cased. A name
// the client cannot name (its page lacks a character of it) gets no key
// that a client name could fold to.
std::string listKey(const std::string &hostName) {
  if (!platHostNamesConverted()) return folded(hostName);
  std::string client;
  if (!platHostNameToClient(hostName, &client)) return std::string();
  return folded(client);
}

// The host spelling of a client name that is looked up or made: the name
// itself unless names are converted (buf then holds the host's form).
const std::string &hostSpelling(const std::string &comp, std::string *buf) {
  if (!platHostNamesConverted()) return comp;
  *buf = platClientNameToHost(comp);
  return *buf;
}

bool stampOf(const std::string &folder, FolderStamp *s) {
  struct stat st;
  if (::stat(folder.empty() ? "/" : folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  s->dev = st.st_dev;
  s->ino = st.st_ino;
  s->mtime = st.st_mtim;
  s->ctime = st.st_ctim;
  s->size = st.st_size;
  s->links = st.st_nlink;
  return true;
}

// Reads a folder's names into a listing; false when it cannot be read.
bool readListing(const std::string &folder, FolderListing *l) {
  DIR *dir = ::opendir(folder.empty() ? "/" : folder.c_str());
  if (!dir) return false;
  while (dirent *e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    l->spellings[listKey(e->d_name)].emplace_back(e->d_name);
  }
  ::closedir(dir);
  return true;
}

void releaseWatches(FolderListing &l) {
  for (int wd : l.watches) {
    auto w = g_watches.find(wd);
    if (w == g_watches.end() || --w->second.refs > 0) continue;
    ::inotify_rm_watch(g_notifyFd, wd);
    g_watches.erase(w);
  }
  l.watches.clear();
}

void dropListing(decltype(g_listings)::iterator it) {
  releaseWatches(it->second);
  g_listings.erase(it);
}

// After a fork, in the child: the queue and its watches are the parent's.
void settleFork() {
  if (!g_forked.exchange(false)) return;
  if (g_notifyFd >= 0) ::close(g_notifyFd);
  g_notifyFd = -1;
  g_notifyTried = false;
  g_watches.clear();
  g_expected.clear();
  g_expectedFrom = 0;
  g_listings.clear();
}

// Whether the folder lies on a file system of this host, where every
// change is made through this host's kernel and so reported. A network or
// user-space file system (NFS, SMB, FUSE, ...) changes under other hosts'
// or programs' hands without a report: its listings stay stamped.
bool reportsEveryChange(const std::string &folder) {
  struct statfs fs;
  if (::statfs(folder.empty() ? "/" : folder.c_str(), &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
  case 0xEF53:     // ext2, ext3, ext4
  case 0x58465342: // xfs
  case 0x9123683E: // btrfs
  case 0x01021994: // tmpfs
  case 0x858458F6: // ramfs
  case 0xF2F52010: // f2fs
  case 0x2FC12FC1: // zfs
  case 0xCA451A4E: // bcachefs
  case 0x3153464A: // jfs
  case 0x52654973: // reiserfs
  case 0x4D44:     // vfat
  case 0x2011BAB0: // exfat
  case 0x7366746E: // ntfs3
  case 0x794C7630: // overlay (its layers are changed only through it)
    return true;
  default:
    return false;
  }
}

// Watches a folder and every folder above it for a listing; false (with
// nothing held) when the host cannot.
bool watchFolder(const std::string &folder, std::vector<int> *held) {
  if (!reportsEveryChange(folder)) return false;
  if (!g_notifyTried) {
    g_notifyTried = true;
    g_notifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  }
  if (g_notifyFd < 0) return false;
  FolderListing taken;
  // The folder first, then up to "/". Each is watched by its own path
  // without following a link in its last component, and the path up to it
  // was watched just before, so no link lies on the way.
  std::string at = folder;
  std::vector<std::string> chain;
  for (;;) {
    chain.push_back(at);
    if (at.empty()) break;
    size_t slash = at.find_last_of('/');
    at = slash == std::string::npos ? std::string() : at.substr(0, slash);
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const int wd = ::inotify_add_watch(g_notifyFd, it->empty() ? "/" : it->c_str(), kWatchMask);
    Watch *w = nullptr;
    if (wd >= 0) {
      auto [pos, fresh] = g_watches.try_emplace(wd);
      w = &pos->second;
      if (fresh) w->folder = *it;
    }
    // One folder reached by two paths (a bind mount) is one watch: not used.
    if (!w || w->folder != *it) {
      if (w && w->refs == 0) {
        ::inotify_rm_watch(g_notifyFd, wd);
        g_watches.erase(wd);
      }
      releaseWatches(taken);
      return false;
    }
    ++w->refs;
    taken.watches.push_back(wd);
  }
  std::reverse(taken.watches.begin(), taken.watches.end());
  *held = std::move(taken.watches);
  return true;
}

bool atOrBelow(const std::string &path, const std::string &folder) {
  return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

void dropKeptFoldersBelow(const std::string &hostPath);

// A folder renamed, removed or replaced beside the layer: what is kept at
// and below it goes.
void dropAllBelow(const std::string &folder) {
  for (auto it = g_listings.begin(); it != g_listings.end();) {
    auto next = std::next(it);
    if (atOrBelow(it->first, folder)) dropListing(it);
    it = next;
  }
  dropKeptFoldersBelow(folder.empty() ? std::string("/") : folder);
}

void takeReport(const inotify_event &e) {
  if (e.mask & IN_Q_OVERFLOW) {
    // Reports were lost: nothing watched can be trusted.
    dropAllBelow(std::string());
    return;
  }
  auto w = g_watches.find(e.wd);
  if (w == g_watches.end()) return; // a watch let go of before its report was read
  if (e.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
    const std::string folder = w->second.folder;
    // The host has let go of the watch: it is not removed again.
    if (e.mask & (IN_IGNORED | IN_UNMOUNT)) g_watches.erase(w);
    dropAllBelow(folder);
    return;
  }
  if (e.len == 0) return;
  // Most reports are of the layer's own changes, one per restored file:
  // they are matched without a copy of the folder or the name.
  const std::string_view name(e.name);
  const bool made = (e.mask & (IN_CREATE | IN_MOVED_TO)) != 0;
  for (size_t i = g_expectedFrom; i < g_expected.size(); ++i) {
    ExpectedReport &x = g_expected[i];
    if (x.wd == e.wd && x.made == made && x.name == name) {
      x.wd = -1; // taken
      while (g_expectedFrom < g_expected.size() && g_expected[g_expectedFrom].wd == -1) ++g_expectedFrom;
      return;
    }
  }
  // Dropping listings lets go of watches: the folder is copied first.
  const std::string folder = w->second.folder;
  auto own = g_listings.find(folder);
  if (own != g_listings.end() && own->second.watched()) dropListing(own);
  std::string below = folder;
  below += '/';
  below += name;
  dropAllBelow(below);
}

// Reads the queue and drops what it shows was changed beside the layer.
// Every change the layer noted was reported before it was noted, so what is
// still expected once the queue is empty never comes.
void readReports() {
  if (g_notifyFd < 0 || g_watches.empty()) return;
  alignas(inotify_event) char buf[8192];
  for (;;) {
    g_reportReads.fetch_add(1, std::memory_order_relaxed);
    const ssize_t n = ::read(g_notifyFd, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      takeReport(*e);
    }
    // Room was left for another report: the queue was empty.
    if (static_cast<size_t>(n) + sizeof(inotify_event) + NAME_MAX + 16 <= sizeof buf) break;
  }
  g_expected.clear();
  g_expectedFrom = 0;
}

// readReports for a caller that holds no lock.
void takeQueuedReports() {
  std::lock_guard<std::mutex> g(g_listLock);
  settleFork();
  readReports();
}

// Keeps a listing, making room by dropping the one used longest ago.
void keepListing(const std::string &folder, FolderListing &&l) {
  auto had = g_listings.find(folder);
  if (had != g_listings.end()) {
    dropListing(had);
  } else if (g_listings.size() >= kMaxListings) {
    auto oldest = g_listings.begin();
    for (auto it = g_listings.begin(); it != g_listings.end(); ++it)
      if (it->second.lastUse < oldest->second.lastUse) oldest = it;
    dropListing(oldest);
  }
  g_listings.emplace(folder, std::move(l));
}

// The entry of a host folder whose name equals a component without regard
// to case; the component itself when one is spelled exactly so, empty when
// none matches. Of several spellings (case twins the host allows) the first
// in byte order is taken, as the client's scan takes it for the object, so
// the answer never depends on the order the folder lists them in.
// folderSeen: set when the folder was found to be a folder.
std::string findIgnoringCase(const std::string &folder, const std::string &comp, bool *folderSeen = nullptr) {
  const std::string key = folded(comp);
  std::string spelledBuf;
  const std::string &spelled = hostSpelling(comp, &spelledBuf);
  auto answer = [&](const FolderListing &l) {
    auto it = l.spellings.find(key);
    if (it == l.spellings.end()) return std::string();
    for (const std::string &n : it->second)
      if (n == spelled) return spelled;
    return *std::min_element(it->second.begin(), it->second.end());
  };
  if (folderSeen) *folderSeen = false;
  {
    std::lock_guard<std::mutex> g(g_listLock);
    settleFork();
    auto cached = g_listings.find(folder);
    if (cached != g_listings.end() && cached->second.watched()) {
      readReports();
      cached = g_listings.find(folder);
      if (cached != g_listings.end()) {
        // Still watched and nothing reported: the folder is where it was.
        if (folderSeen) *folderSeen = true;
        cached->second.lastUse = ++g_listClock;
        return answer(cached->second);
      }
    }
  }
  FolderStamp before;
  if (!stampOf(folder, &before)) return std::string();
  if (folderSeen) *folderSeen = true;
  std::lock_guard<std::mutex> g(g_listLock);
  settleFork();
  // Reports queued until now are of changes the read below will see: they
  // are taken first, so that they drop what was kept before them and not
  // the listing read after them.
  readReports();
  auto cached = g_listings.find(folder);
  if (cached != g_listings.end() && !cached->second.watched() && cached->second.stamp == before) {
    cached->second.lastUse = ++g_listClock;
    return answer(cached->second);
  }
  // Watched from before it is read, so no change after the read goes
  // unreported.
  FolderListing l;
  const bool watched = watchFolder(folder, &l.watches);
  if (!readListing(folder, &l)) {
    releaseWatches(l);
    return std::string();
  }
  std::string found = answer(l);
  l.lastUse = ++g_listClock;
  if (watched) {
    keepListing(folder, std::move(l));
    // What was reported during the read drops it again.
    readReports();
    return found;
  }
  // A folder that changed while it was read is not kept.
  FolderStamp after;
  if (stampOf(folder, &after) && after == before) {
    l.stamp = before;
    keepListing(folder, std::move(l));
  } else if (cached != g_listings.end()) {
    dropListing(cached);
  }
  return found;
}

// One change of noteNames, with g_listLock held.
void noteChange(FolderListing &l, const std::string &name, bool made) {
  std::string key = listKey(name);
  if (made) {
    // One look-up for a name made, which is mostly new to the listing.
    auto [names, fresh] = l.spellings.try_emplace(std::move(key));
    if (fresh || std::find(names->second.begin(), names->second.end(), name) == names->second.end())
      names->second.push_back(name);
  } else if (auto names = l.spellings.find(key); names != l.spellings.end()) {
    auto at = std::find(names->second.begin(), names->second.end(), name);
    if (at != names->second.end()) names->second.erase(at);
    if (names->second.empty()) l.spellings.erase(names);
  }
  if (l.watched()) g_expected.push_back({l.watches.front(), name, made});
}

// The kept listing of a folder, for a change the layer made in it: null
// when none is kept, or when a stamped one shows the folder replaced (it is
// dropped then).
FolderListing *listingToChange(std::string_view folder) {
  auto it = g_listings.find(folder);
  if (it == g_listings.end()) return nullptr;
  FolderListing &l = it->second;
  if (!l.watched()) {
    FolderStamp now;
    if (!stampOf(it->first, &now) || now.dev != l.stamp.dev || now.ino != l.stamp.ino) {
      dropListing(it);
      return nullptr;
    }
    l.stamp = now;
  }
  return &l;
}

// Applies changes the layer made to names of one kept listing. A watched
// listing expects their reports; a stamped one takes the folder's new
// status once for all of them.
void noteNames(const std::string &folder, const std::vector<std::pair<std::string, bool>> &changes) {
  std::lock_guard<std::mutex> g(g_listLock);
  settleFork();
  FolderListing *l = listingToChange(folder);
  if (!l) return;
  for (const auto &[name, made] : changes) noteChange(*l, name, made);
  // Changes with no look-up between them (a file opened again and again to
  // append to it reports nothing): the queue is read now and then rather
  // than remembering more.
  if (g_expected.size() >= kMaxExpected) readReports();
}

bool splitHost(const std::string &hostPath, std::string *folder, std::string *name) {
  size_t slash = hostPath.find_last_of('/');
  if (slash == std::string::npos || slash + 1 >= hostPath.size()) return false;
  *folder = hostPath.substr(0, slash);
  *name = hostPath.substr(slash + 1);
  return true;
}

// A name made or removed: one per restored file, so without the list
// noteNames takes.
void noteName(const std::string &hostPath, bool made) {
  const size_t slash = hostPath.find_last_of('/');
  if (slash == std::string::npos || slash + 1 >= hostPath.size()) return;
  const std::string name = hostPath.substr(slash + 1);
  std::lock_guard<std::mutex> g(g_listLock);
  settleFork();
  FolderListing *l = listingToChange(std::string_view(hostPath.data(), slash));
  if (!l) return;
  noteChange(*l, name, made);
  if (g_expected.size() >= kMaxExpected) readReports();
}

// Whether a kept listing of the folder holds the name in this exact
// spelling: -1 when no listing is kept. The answer is what the folder held
// when last looked at; the caller proves it before relying on it.
int listedExactly(const std::string &folder, const std::string &name) {
  std::lock_guard<std::mutex> g(g_listLock);
  settleFork();
  auto it = g_listings.find(folder);
  if (it == g_listings.end()) return -1;
  auto names = it->second.spellings.find(listKey(name));
  if (names == it->second.spellings.end()) return 0;
  return std::find(names->second.begin(), names->second.end(), name) != names->second.end() ? 1 : 0;
}

// ---- folder translations -----------------------------------------------------
//
// Each call of the file layer translates its path, and a restore makes
// several calls per file, each walking every component of the same folder.
// The host folder that a client folder (below one root, its components as
// written) came to is kept when every component was found exactly as
// written. While that host folder is still a folder, the walk would give it
// again: each of its components still exists as written and is taken as it
// stands. So the host call that reads a name in the folder (or the folder's
// status, for a name it does not hold) stands for the walk, whatever was
// changed on the host meanwhile. A path naming a kept folder itself is
// answered without any host call for callers that say they take it so
// (platLookup): the call they make on it shows whether the folder is still
// there, and when it fails with ENOENT or ENOTDIR they drop it and translate
// again. A folder found through another spelling is not kept (a name of the
// exact spelling made later would win the walk). Folders the layer removes
// or renames drop what is kept at and below them.

constexpr size_t kMaxFolders = 256;
std::mutex g_folderLock;
std::unordered_map<std::string, std::string> g_folders; // root '\0' client folder -> host folder
std::atomic<uint64_t> g_foldersGeneration{0};             // changes of g_folders

std::string folderKey(const std::string &root, const std::vector<std::string> &comps, size_t n) {
  std::string key = root;
  key += '\0';
  for (size_t i = 0; i < n; ++i) {
    key += comps[i];
    key += '\\';
  }
  return key;
}

bool isFolder(const std::string &host) {
  struct stat st;
  return ::stat(host.empty() ? "/" : host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> keptFolder(const std::string &key) {
  std::lock_guard<std::mutex> g(g_folderLock);
  auto it = g_folders.find(key);
  if (it == g_folders.end()) return std::nullopt;
  return it->second;
}

void dropKeptFolder(const std::string &key) {
  std::lock_guard<std::mutex> g(g_folderLock);
  g_foldersGeneration.fetch_add(1, std::memory_order_acq_rel);
  g_folders.erase(key);
}

// The last component of a path in a kept host folder, when the folder is
// still a folder (which proves the translation kept for it); false when it
// is not. A name the folder's listing holds as spelled (or any name when
// no listing is kept) is read with the status the file calls need, which
// proves both; any other name costs one status read of the folder, which
// tells whether its listing still holds. keptOk: a name the listing holds
// as spelled is taken without a host call, as a kept folder is (the
// caller's own host call on it proves it, or it translates again).
bool joinInKept(const std::string &folder, const std::string &comp, PlatLookup *out, bool keptOk) {
  std::string spelledBuf;
  const std::string &spelled = hostSpelling(comp, &spelledBuf);
  const std::string exact = folder + "/" + spelled;
  const int listed = listedExactly(folder, spelled);
  if (keptOk && listed == 1) {
    out->host = exact;
    out->kept = true;
    return true;
  }
  if (listed != 0 && ::statx(AT_FDCWD, exact.c_str(), 0, kPlatStatxMask, &out->sx) == 0) {
    out->host = exact;
    out->statted = true;
    return true;
  }
  bool seen = false;
  const std::string found = findIgnoringCase(folder, comp, &seen);
  if (!seen) return false;
  out->missing = found.empty();
  out->host = folder + "/" + (found.empty() ? spelled : found);
  return true;
}

void dropKeptFoldersBelow(const std::string &hostPath) {
  std::lock_guard<std::mutex> g(g_folderLock);
  g_foldersGeneration.fetch_add(1, std::memory_order_acq_rel);
  if (hostPath == "/") {
    g_folders.clear();
    return;
  }
  for (auto it = g_folders.begin(); it != g_folders.end();)
    it = atOrBelow(it->second, hostPath) ? g_folders.erase(it) : std::next(it);
}

void keepFolder(std::string key, const std::string &host) {
  std::lock_guard<std::mutex> g(g_folderLock);
  g_foldersGeneration.fetch_add(1, std::memory_order_acq_rel);
  if (g_folders.size() >= kMaxFolders) g_folders.clear();
  g_folders[std::move(key)] = host;
}

// Joins the components of a client path below a root, refusing "..". Names
// are looked up without regard to case, as on the client's file systems:
// each component that exists under another spelling takes the host's
// spelling; from the first component that does not exist on, the rest is
// kept as written (a file or folder about to be made). out->missing tells
// whether the last component was found in no spelling in a folder that
// exists (what a status read of the result would find again).
// The kept translations of a path below root, asked before the path is
// split into its components (a restore asks for the same few folders for
// every file it makes): the whole path as a kept folder (keptOk), or its
// last name in its kept folder. *asked: the kept folders were looked up
// (false for a path holding ".." or none of them, which the walk handles).
bool joinKept(const std::string &root, const std::string &rest, PlatLookup *out, bool keptOk, bool *asked) {
  *asked = false;
  std::string key = root;
  key += '\0';
  size_t lastAt = std::string::npos, lastLength = 0, count = 0;
  for (size_t pos = 0; pos < rest.size();) {
    size_t next = findSep(rest, pos);
    if (next == std::string::npos) next = rest.size();
    const size_t n = next - pos;
    const bool dot = n == 1 && rest[pos] == '.';
    if (n == 2 && rest[pos] == '.' && rest[pos + 1] == '.') return false;
    if (n > 0 && !dot) {
      lastAt = key.size();
      lastLength = n;
      key.append(rest, pos, n);
      key += '\\';
      ++count;
    }
    pos = next + 1;
  }
  if (count == 0) return false;
  *asked = true;
  if (keptOk) {
    if (auto kept = keptFolder(key)) {
      out->host = *kept;
      out->kept = true;
      return true;
    }
  }
  if (count < 2) return false;
  const std::string last = key.substr(lastAt, lastLength);
  key.resize(lastAt);
  if (auto kept = keptFolder(key)) {
    if (joinInKept(*kept, last, out, keptOk)) return true;
    dropKeptFolder(key);
  }
  return false;
}

bool joinBelow(const std::string &root, const std::string &rest, PlatLookup *out, bool keptOk) {
  bool asked = false;
  if (joinKept(root, rest, out, keptOk, &asked)) return true;
  std::vector<std::string> comps;
  size_t pos = 0;
  while (pos < rest.size()) {
    size_t next = findSep(rest, pos);
    if (next == std::string::npos) next = rest.size();
    std::string comp = rest.substr(pos, next - pos);
    pos = next + 1;
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") return false;
    comps.push_back(std::move(comp));
  }
  std::string walked = root == "/" ? std::string() : root;
  bool lookUp = true, exactSoFar = true;
  const size_t folderComps = comps.empty() ? 0 : comps.size() - 1;
  std::string key;
  if (!asked && keptOk && !comps.empty()) {
    if (auto kept = keptFolder(folderKey(root, comps, comps.size()))) {
      out->host = *kept;
      out->kept = true;
      return true;
    }
  }
  if (folderComps > 0) {
    key = folderKey(root, comps, folderComps);
    if (auto kept = asked ? std::nullopt : keptFolder(key)) {
      if (joinInKept(*kept, comps.back(), out, keptOk)) return true;
      dropKeptFolder(key);
    }
  }
  for (size_t i = 0; i < comps.size(); ++i) {
    std::string &comp = comps[i];
    // From here on the name is the host's: its client form converted (the
    // spelling it is made in), or the spelling the folder holds it in.
    std::string client;
    if (platHostNamesConverted()) {
      client = comp;
      comp = platClientNameToHost(client);
    }
    if (lookUp) {
      struct stat st;
      std::string exact = walked + "/" + comp;
      if (::lstat(exact.c_str(), &st) != 0) {
        exactSoFar = false;
        bool seen = false;
        std::string found = findIgnoringCase(walked, client.empty() ? comp : client, &seen);
        if (found.empty()) {
          lookUp = false;
          if (seen && i + 1 == comps.size()) out->missing = true;
        } else {
          comp = found;
        }
      }
    }
    walked += '/';
    walked += comp;
    if (i + 1 == folderComps && exactSoFar && isFolder(walked)) {
      // Reports queued until now are of changes this walk has seen: taken
      // first, they cannot drop the folder it keeps.
      takeQueuedReports();
      keepFolder(key, walked);
    }
  }
  out->host = walked.empty() ? std::string(1, '/') : walked;
  return true;
}

// The current directory in the client's view ("C:\dir"); nothing when no
// drive holds it.
std::optional<std::string> currentDirectory() {
  char cwd[1026];
  DWORD n = GetCurrentDirectoryA(sizeof cwd, cwd);
  if (n == 0 || n >= sizeof cwd) return std::nullopt;
  return std::string(cwd, n);
}

} // namespace

unsigned platDriveType(const PlatDrive &d) {
  if (d.kind == "removable") return DRIVE_REMOVABLE;
  if (d.kind == "fixed") return DRIVE_FIXED;
  if (d.kind == "remote") return DRIVE_REMOTE;
  if (d.kind == "cdrom") return DRIVE_CDROM;
  if (d.kind == "ramdisk") return DRIVE_RAMDISK;
  return DRIVE_UNKNOWN;
}

const std::vector<PlatDrive> &platDrives() {
  std::lock_guard<std::mutex> g(g_lock);
  ensureParsed();
  return g_drives;
}

const PlatDrive *platFindDrive(char letter) {
  const auto &drives = platDrives();
  char up = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  for (const auto &d : drives)
    if (d.letter == up) return &d;
  return nullptr;
}

const PlatDrive *platDriveForNetName(const std::string &server, const std::string &share) {
  if (server.empty() || share.empty()) return nullptr;
  if (platIsThisComputer(server.c_str())) {
    if (share.size() == 2 && share[1] == '$') return platFindDrive(share[0]);
    auto shared = platLocalSharePath(share);
    if (!shared || shared->size() < 2 || (*shared)[1] != ':') return nullptr;
    return platFindDrive((*shared)[0]);
  }
  std::string unc = "\\\\" + server + "\\" + share;
  for (const auto &d : platDrives())
    if (platDriveType(d) == DRIVE_REMOTE && strcasecmp(d.remote.c_str(), unc.c_str()) == 0) return &d;
  return nullptr;
}

bool platSplitNetName(const std::string &path, std::string *server, std::string *share,
                      std::string *rest) {
  if (path.size() < 2 || !isSep(path[0]) || !isSep(path[1])) return false;
  size_t s1 = path.find_first_of("\\/", 2);
  if (s1 == std::string::npos) return false;
  size_t s2 = path.find_first_of("\\/", s1 + 1);
  *server = path.substr(2, s1 - 2);
  *share = path.substr(s1 + 1, s2 == std::string::npos ? std::string::npos : s2 - s1 - 1);
  *rest = s2 == std::string::npos ? std::string() : path.substr(s2);
  return !server->empty() && !share->empty();
}

std::optional<std::string> platLocalSharePath(const std::string &share) {
  // The server service keeps one value per share, named after it, whose
  // multi-string data holds "Path=<folder>" among its settings.
  if (share.empty() || share.size() > PLAT_REG_MAX_NAME) return std::nullopt;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSharesKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return std::nullopt;
  std::vector<char> data(4096);
  DWORD type = 0, size = static_cast<DWORD>(data.size());
  LONG rc = RegQueryValueExA(key, share.c_str(), nullptr, &type,
                             reinterpret_cast<LPBYTE>(data.data()), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_MULTI_SZ) return std::nullopt;
  size_t pos = 0;
  while (pos < size && data[pos] != '\0') {
    size_t end = pos;
    while (end < size && data[end] != '\0') ++end;
    std::string item(data.data() + pos, end - pos);
    if (item.size() > 5 && strncasecmp(item.c_str(), "Path=", 5) == 0) return item.substr(5);
    pos = end + 1;
  }
  return std::nullopt;
}

namespace {

std::string hostSlashes(const std::string &p) {
  std::string host = p;
  for (size_t i = 0; i < host.size(); i += static_cast<size_t>(platCharLength(CP_ACP, host.data() + i, host.size() - i)))
    if (host[i] == '\\') host[i] = '/';
  return host;
}

// Joins a path below a drive's root; the staging folders of the system
// objects on the default system drive lie in the state folder (see
// platStagingHome).
// The host folder a path below a drive's root starts from: the drive's
// root, or the staging home its first name leads to.
std::string driveRootFor(const PlatDrive &d, const std::string &rest) {
  size_t start = 0;
  while (start < rest.size() && isSep(rest[start])) ++start;
  const size_t end = findSep(rest, start);
  const std::string first = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // Only a staging folder's name can lead elsewhere: looked at first, as
  // every translation of a path on the drive passes here.
  if (!platIsStagingName(first)) return d.root;
  const std::string home = platStagingHome(d.letter, first);
  return home.empty() ? d.root : home;
}

bool joinOnDrive(const PlatDrive &d, const std::string &rest, PlatLookup *out, bool keptOk) {
  return joinBelow(driveRootFor(d, rest), rest, out, keptOk);
}

bool lookupPath(const std::string &clientPath, PlatLookup *out, bool keptOk) {
  const std::string &p = clientPath;
  if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') {
    const PlatDrive *d = platFindDrive(p[0]);
    if (!d) return false;
    std::string rest = p.substr(2);
    if (!rest.empty() && !isSep(rest[0])) {
      // Drive-relative path: relative to the current directory when it is
      // on the same drive, else to the drive's root.
      auto cwd = currentDirectory();
      if (cwd && std::toupper(static_cast<unsigned char>((*cwd)[0])) == d->letter)
        rest = cwd->substr(2) + "\\" + rest;
    }
    return joinOnDrive(*d, rest, out, keptOk);
  }
  if (p.size() >= 2 && isSep(p[0]) && isSep(p[1])) {
    // \\server\share\rest: one of this computer's shares, or another
    // computer's share through the remote drive connected to it.
    std::string server, share, rest;
    if (!platSplitNetName(p, &server, &share, &rest)) return false;
    bool local = platIsThisComputer(server.c_str());
    if (local && !(share.size() == 2 && share[1] == '$')) {
      auto shared = platLocalSharePath(share);
      if (!shared || shared->size() < 2 || (*shared)[1] != ':') return false;
      return lookupPath(*shared + "\\" + rest, out, keptOk);
    }
    const PlatDrive *d = platDriveForNetName(server, share);
    if (!d) return false;
    return joinOnDrive(*d, rest, out, keptOk);
  }
  if (platIsHostForm(p)) {
    std::string host = hostSlashes(p);
    if (auto client = platToClientPath(host)) return lookupPath(*client, out, keptOk);
    return joinBelow("/", host, out, keptOk);
  }
  // A host folder that no drive holds as the current directory: names
  // relative to it are host names below it, as the user's shell means them.
  if (!p.empty() && !isSep(p[0])) {
    char host[4096];
    if (::getcwd(host, sizeof host) && !platToClientPath(host))
      return joinBelow("/", hostSlashes(std::string(host) + "/" + p), out, keptOk);
  }
  auto cwd = currentDirectory();
  if (!cwd) return false;
  // Rooted on the current drive, or relative to the current directory.
  if (!p.empty() && isSep(p[0])) return lookupPath(cwd->substr(0, 2) + p, out, keptOk);
  return lookupPath(*cwd + "\\" + p, out, keptOk);
}

} // namespace

bool platIsStagingName(const std::string &name) {
  for (const char *staging : {"veld.sys", "veld95.sys", "veld98.sys"})
    if (strcasecmp(name.c_str(), staging) == 0) return true;
  return false;
}

char platSystemDriveLetter() {
  const auto &drives = platDrives();
  for (const auto &d : drives)
    if (platDriveType(d) == DRIVE_FIXED) return d.letter;
  return drives.empty() ? 'C' : drives.front().letter;
}

bool platStagingInState() { return platSettings().drives.empty() || !platFindDrive('C'); }

std::string platStagingHome(char letter, const std::string &name) {
  if (!platStagingInState() || std::toupper(static_cast<unsigned char>(letter)) != platSystemDriveLetter() ||
      !platIsStagingName(name))
    return std::string();
  // The state folder is the platform's own: made when missing, so that the
  // staging folder can be made in it.
  const std::string home = platStateSubdir("");
  if (home.empty()) return std::string();
  return home.size() > 1 && home.back() == '/' ? home.substr(0, home.size() - 1) : home;
}

bool platIsHostForm(const std::string &path) {
  return !path.empty() && path[0] == '/' && (path.size() == 1 || !isSep(path[1]));
}

const PlatDrive *platHostFormDrive(const std::string &path) {
  const std::string host = hostSlashes(path);
  if (auto client = platToClientPath(host)) return platFindDrive((*client)[0]);
  thread_local PlatDrive hostDrive;
  const PlatDrive *system = platFindDrive('C');
  hostDrive = system ? *system : PlatDrive();
  hostDrive.root = "/";
  hostDrive.label.clear();
  hostDrive.alias.clear();
  hostDrive.remote.clear();
  hostDrive.kind = "fixed";
  hostDrive.medium = true;
  return &hostDrive;
}

bool platLookup(const std::string &clientPath, PlatLookup *out, bool keptOk) {
  *out = PlatLookup();
  return lookupPath(clientPath, out, keptOk);
}

std::optional<std::string> platToHostPath(const std::string &clientPath, bool *missing) {
  PlatLookup l;
  const bool ok = platLookup(clientPath, &l, false);
  if (missing) *missing = ok && l.missing;
  if (!ok) return std::nullopt;
  return l.host;
}

FILE *platFopen(const char *clientPath, const char *mode) {
  std::optional<std::string> host;
  if (clientPath && *clientPath && mode) host = platToHostPath(clientPath);
  if (!host) {
    errno = ENOENT;
    return nullptr;
  }
  FILE *f = std::fopen(host->c_str(), mode);
  if (f && std::strpbrk(mode, "wa")) platNoteNameMade(*host);
  return f;
}

FILE *platFopenLocked(const char *clientPath, const char *mode, int waitMs) {
  const std::optional<std::string> host = clientPath && *clientPath ? platToHostPath(clientPath) : std::nullopt;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs);
  // Opened close-on-exec: a program started while the stream is open would
  // otherwise hold its lock for as long as it runs.
  std::string closing = mode ? mode : "";
  if (closing.find('e') == std::string::npos) closing += 'e';
  // Each round that finds the file replaced follows a replacement another
  // process made while this one waited; they end when the replacements do.
  for (;;) {
    FILE *f = platFopen(clientPath, closing.c_str());
    if (!f || !host) return f;
    int rc;
    if (waitMs < 0) {
      do rc = ::flock(fileno(f), LOCK_EX);
      while (rc != 0 && errno == EINTR);
    } else {
      while ((rc = ::flock(fileno(f), LOCK_EX | LOCK_NB)) != 0 && (errno == EWOULDBLOCK || errno == EINTR) &&
             std::chrono::steady_clock::now() < until)
        ::usleep(10000);
    }
    if (rc != 0) return f;
    struct stat held {}, named {};
    if (::fstat(fileno(f), &held) != 0) return f;
    if (::stat(host->c_str(), &named) != 0) {
      if (errno != ENOENT) return f;
    } else if (held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      return f;
    }
    std::fclose(f);
  }
}

bool platListedFree(const std::string &clientPath) {
  const std::string &p = clientPath;
  if (p.size() < 4 || !std::isalpha(static_cast<unsigned char>(p[0])) || p[1] != ':' || !isSep(p[2])) return false;
  // Asked once per restored file: the folder's key (as joinBelow makes it,
  // see folderKey) and the last name are taken in one pass over the path.
  // A path joinBelow would read in any other way (empty, "." or ".."
  // components) is left to it.
  const size_t first = findSep(p, 3);
  if (first == std::string::npos) return false; // no folder below the root
  size_t pos = 3, last = 0;
  for (;;) {
    size_t next = findSep(p, pos);
    const size_t end = next == std::string::npos ? p.size() : next;
    const size_t n = end - pos;
    if (n == 0 || (n == 1 && p[pos] == '.') || (n == 2 && p[pos] == '.' && p[pos + 1] == '.')) return false;
    if (next == std::string::npos) {
      last = pos;
      break;
    }
    pos = next + 1;
  }
  // A restore asks for the names of one folder after another: the host
  // folder found for the last folder part is taken again while the settings
  // and the kept folders are as they were then (any change of either counts).
  struct LastFolder {
    std::string client; // the path up to its last name, as given
    uint64_t settings = 0, folders = 0;
    std::string host;
  };
  thread_local LastFolder lastFolder;
  const uint64_t settings = platSettingsGeneration(), folders = g_foldersGeneration.load(std::memory_order_acquire);
  if (lastFolder.client.empty() || lastFolder.settings != settings || lastFolder.folders != folders ||
      lastFolder.client.size() != last || p.compare(0, last, lastFolder.client) != 0) {
    const PlatDrive *d = platFindDrive(p[0]);
    if (!d) return false;
    std::string key = driveRootFor(*d, p.substr(2, first - 2));
    key += '\0';
    for (size_t at = 3; at < last;) {
      const size_t next = findSep(p, at);
      key.append(p, at, next - at);
      key += '\\';
      at = next + 1;
    }
    auto folder = keptFolder(key);
    if (!folder) return false;
    lastFolder.client.assign(p, 0, last);
    lastFolder.settings = settings;
    lastFolder.folders = folders;
    lastFolder.host = std::move(*folder);
  }
  const std::string &folder = lastFolder.host;
  const std::string name = folded(p.substr(last));
  std::lock_guard<std::mutex> g(g_listLock);
  settleFork();
  auto it = g_listings.find(folder);
  if (it == g_listings.end() || !it->second.watched()) return false;
  return it->second.spellings.find(name) == it->second.spellings.end();
}

unsigned long platChangeQueueReads() { return g_reportReads.load(std::memory_order_relaxed); }

void platNoteNameMade(const std::string &hostPath) { noteName(hostPath, true); }

void platNoteNameRemoved(const std::string &hostPath) { noteName(hostPath, false); }

void platNoteNameMoved(const std::string &fromHost, const std::string &toHost) {
  std::string fromFolder, fromName, toFolder, toName;
  if (!splitHost(fromHost, &fromFolder, &fromName) || !splitHost(toHost, &toFolder, &toName)) {
    noteName(fromHost, false);
    noteName(toHost, true);
  } else if (fromFolder == toFolder) {
    noteNames(fromFolder, {{fromName, false}, {toName, true}});
  } else {
    noteNames(fromFolder, {{fromName, false}});
    noteNames(toFolder, {{toName, true}});
  }
}

void platNoteFolderGone(const std::string &hostPath) { dropKeptFoldersBelow(hostPath); }

uint64_t platKeptFoldersGeneration() { return g_foldersGeneration.load(std::memory_order_acquire); }

std::optional<std::string> platToClientPath(const std::string &hostPath) {
  if (platStagingInState()) {
    // A staging folder of the system drive, in the state folder.
    const std::string &state = platSettings().stateDir;
    if (!state.empty() && hostPath.size() > state.size() + 1 && hostPath.compare(0, state.size(), state) == 0 &&
        hostPath[state.size()] == '/') {
      const std::string rest = hostPath.substr(state.size());
      const size_t end = rest.find('/', 1);
      if (platIsStagingName(rest.substr(1, end == std::string::npos ? std::string::npos : end - 1))) {
        std::string out = std::string(1, platSystemDriveLetter()) + ":";
        for (char c : rest) out += c == '/' ? '\\' : c;
        return out;
      }
    }
  }
  const auto &drives = platDrives();
  const PlatDrive *best = nullptr;
  for (const auto &d : drives) {
    const std::string &r = d.root;
    bool prefix = r == "/" || (hostPath.compare(0, r.size(), r) == 0 &&
                               (hostPath.size() == r.size() || hostPath[r.size()] == '/'));
    if (prefix && (!best || r.size() > best->root.size())) best = &d;
  }
  if (!best) return std::nullopt;
  std::string rest = best->root == "/" ? hostPath : hostPath.substr(best->root.size());
  std::string out(1, best->letter);
  out += ':';
  if (platHostNamesConverted()) {
    // Each name in the client's page; a path through a name the page
    // cannot hold has no client form.
    for (size_t pos = 0; pos < rest.size();) {
      size_t end = rest.find('/', pos);
      if (end == std::string::npos) end = rest.size();
      if (end > pos) {
        std::string name;
        if (!platHostNameToClient(std::string_view(rest).substr(pos, end - pos), &name)) return std::nullopt;
        out += name;
      }
      if (end < rest.size()) out += '\\';
      pos = end + 1;
    }
  } else {
    for (char c : rest) out += c == '/' ? '\\' : c;
  }
  if (out.size() == 2) out += '\\';
  return out;
}

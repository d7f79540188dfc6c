// Metadata kept beside host objects: "user.vld.<name>" extended attributes,
// and the side store that takes their place on a file system that refuses
// them. The side store is one small file per object under the state folder,
// named after the object's device and inode and stamped with its birth time,
// so a record left behind by an object deleted outside the layer is not
// taken for the attributes of a new object that reuses the inode. It never
// drops an item: a write that neither place accepts fails.

#include "winfile.h"
#include "winfmeta.h"
#include "winfobj.h"

#include "platreplace.h"
#include "platsettings.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr const char *kXattrPrefix = "user.vld.";
constexpr const char *kStoreFolder = "filemeta";
constexpr const char *kStoreMagic = "vldmeta1";

std::atomic<bool> g_refuseXattrs{false};
std::atomic<uint64_t> g_metaChanges{0};

using Items = std::vector<std::pair<std::string, std::string>>;

struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t bornSec = 0; // zero when the host does not report a birth time
  uint32_t bornNsec = 0;
  bool plainObject = false; // a regular file or a directory
};

bool identify(const std::string &host, Identity *id) {
  struct statx sx;
  if (statx(AT_FDCWD, host.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
  id->dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  id->ino = sx.stx_ino;
  if (sx.stx_mask & STATX_BTIME) {
    id->bornSec = sx.stx_btime.tv_sec;
    id->bornNsec = sx.stx_btime.tv_nsec;
  }
  id->plainObject = S_ISREG(sx.stx_mode) || S_ISDIR(sx.stx_mode);
  return true;
}

// Errors by which a file system says it keeps no user extended attributes
// (or none on this kind of object).
bool isRefusal(int err) { return err == ENOTSUP || err == EOPNOTSUPP || err == EPERM; }

std::string storePath(const Identity &id, bool create) {
  std::string folder = create ? platStateSubdir(kStoreFolder)
                              : platSettings().stateDir + "/" + kStoreFolder;
  if (folder.empty()) return std::string();
  char name[64];
  std::snprintf(name, sizeof name, "/%llx-%llx", static_cast<unsigned long long>(id.dev),
                static_cast<unsigned long long>(id.ino));
  return folder + name;
}

// Reads an object's side record: "vldmeta1 <born>.<ns>\n" then per item
// "<name> <length>\n<bytes>\n". A record of another object (its birth time
// differs) or a damaged one counts as empty.
Items readStore(const Identity &id) {
  Items items;
  std::string path = storePath(id, false);
  if (path.empty()) return items;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return items;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  char header[64];
  std::snprintf(header, sizeof header, "%s %lld.%u\n", kStoreMagic,
                static_cast<long long>(id.bornSec), id.bornNsec);
  if (text.compare(0, std::strlen(header), header) != 0) return items;
  size_t pos = std::strlen(header);
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) return Items();
    std::string line = text.substr(pos, nl - pos);
    size_t sp = line.rfind(' ');
    if (sp == std::string::npos || sp == 0) return Items();
    char *end = nullptr;
    unsigned long long len = std::strtoull(line.c_str() + sp + 1, &end, 10);
    if (*end != '\0' || len > text.size() - nl - 1 || text.size() - nl - 1 - len < 1 ||
        text[nl + 1 + len] != '\n')
      return Items();
    items.emplace_back(line.substr(0, sp), text.substr(nl + 1, len));
    pos = nl + 1 + len + 1;
  }
  return items;
}

// Replaces the side record through a temporary file, so a crash leaves
// either the old record or the new one.
DWORD writeStore(const Identity &id, const Items &items) {
  std::string path = storePath(id, true);
  if (path.empty()) return ERROR_ACCESS_DENIED;
  std::string text;
  char header[64];
  std::snprintf(header, sizeof header, "%s %lld.%u\n", kStoreMagic,
                static_cast<long long>(id.bornSec), id.bornNsec);
  text = header;
  for (const auto &it : items) {
    text += it.first + " " + std::to_string(it.second.size()) + "\n";
    text += it.second;
    text += '\n';
  }
  const int e = platReplaceFile(path, text, 0600);
  return e == 0 ? ERROR_SUCCESS : platErrnoToWin32(e);
}

// setxattr with the write permission that user attributes need: an owner
// whose object has no write bit (a read-only file) gets it for the call.
int setXattrWritable(const std::string &host, const std::string &key, const std::string &value) {
  if (::setxattr(host.c_str(), key.c_str(), value.data(), value.size(), 0) == 0) return 0;
  if (errno != EACCES) return -1;
  struct stat st;
  if (::stat(host.c_str(), &st) != 0 || st.st_uid != ::geteuid()) {
    errno = EACCES;
    return -1;
  }
  if (::chmod(host.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0) return -1;
  int rc = ::setxattr(host.c_str(), key.c_str(), value.data(), value.size(), 0);
  int saved = errno;
  ::chmod(host.c_str(), st.st_mode & 07777);
  errno = saved;
  return rc;
}

} // namespace

void platRefuseXattrsForTest(bool refuse) { g_refuseXattrs = refuse; }

uint64_t platfile::metaGeneration() { return g_metaChanges.load(); }
uint64_t platfile::noteMetaChanged() { return g_metaChanges.fetch_add(1) + 1; }

namespace {

// plainKnown: -1 unknown, else whether the object is a plain file or folder.
DWORD getMeta(const std::string &hostPath, const char *name, std::string *value, int plainKnown) {
  std::string key = std::string(kXattrPrefix) + name;
  bool refused = g_refuseXattrs.load();
  if (!refused) {
    char buf[256];
    ssize_t n = ::getxattr(hostPath.c_str(), key.c_str(), buf, sizeof buf);
    if (n < 0 && errno == ERANGE) {
      ssize_t need = ::getxattr(hostPath.c_str(), key.c_str(), nullptr, 0);
      if (need >= 0) {
        std::string big(static_cast<size_t>(need), '\0');
        n = ::getxattr(hostPath.c_str(), key.c_str(), big.data(), big.size());
        if (n >= 0) {
          big.resize(static_cast<size_t>(n));
          *value = big;
          return ERROR_SUCCESS;
        }
      }
    }
    if (n >= 0) {
      value->assign(buf, static_cast<size_t>(n));
      return ERROR_SUCCESS;
    }
    if (errno == ENOENT || errno == ENOTDIR) return platErrnoToWin32(errno);
    refused = isRefusal(errno);
    if (!refused && errno != ENODATA) return platErrnoToWin32(errno);
  }
  // A plain object on a file system that keeps extended attributes has
  // nothing in the side store; only refused objects are looked up there.
  if (!refused && plainKnown == 1) return ERROR_FILE_NOT_FOUND;
  Identity id;
  if (!identify(hostPath, &id)) return platErrnoToWin32(errno);
  if (!refused && id.plainObject) return ERROR_FILE_NOT_FOUND;
  for (const auto &it : readStore(id))
    if (it.first == name) {
      *value = it.second;
      return ERROR_SUCCESS;
    }
  return ERROR_FILE_NOT_FOUND;
}

} // namespace

DWORD platGetFileMeta(const std::string &hostPath, const char *name, std::string *value) {
  return getMeta(hostPath, name, value, -1);
}

DWORD platGetFileMetaOf(const std::string &hostPath, const char *name, std::string *value,
                        bool plainObject) {
  return getMeta(hostPath, name, value, plainObject ? 1 : 0);
}

bool platKeepsXattrs(const std::string &hostPath) {
  if (g_refuseXattrs.load()) return false;
  std::string key = std::string(kXattrPrefix) + "attrib";
  if (::getxattr(hostPath.c_str(), key.c_str(), nullptr, 0) >= 0) return true;
  return errno == ENODATA || errno == ERANGE;
}

bool platKeepsXattrsOn(int fd, uint64_t dev) {
  if (g_refuseXattrs.load()) return false;
  static std::mutex lock;
  static std::vector<std::pair<uint64_t, bool>> known;
  std::lock_guard<std::mutex> g(lock);
  for (const auto &k : known)
    if (k.first == dev) return k.second;
  const std::string key = std::string(kXattrPrefix) + "attrib";
  const bool keeps = ::fgetxattr(fd, key.c_str(), nullptr, 0) >= 0 || errno == ENODATA || errno == ERANGE;
  known.emplace_back(dev, keeps);
  return keeps;
}

namespace {

// The "user.vld." names of a listing of n bytes, each followed by a NUL.
bool keepListedMeta(const char *buf, ssize_t n, std::string *names) {
  if (n < 0) return false;
  const size_t prefix = std::strlen(kXattrPrefix);
  for (ssize_t at = 0; at < n;) {
    const char *name = buf + at;
    size_t len = strnlen(name, static_cast<size_t>(n - at));
    if (len > prefix && std::strncmp(name, kXattrPrefix, prefix) == 0) {
      names->append(name + prefix, len - prefix);
      names->push_back('\0');
    }
    at += static_cast<ssize_t>(len) + 1;
  }
  return true;
}

} // namespace

bool platListFileMeta(const std::string &hostPath, std::string *names) {
  names->clear();
  if (g_refuseXattrs.load()) return false;
  char buf[1024];
  return keepListedMeta(buf, ::listxattr(hostPath.c_str(), buf, sizeof buf), names);
}

namespace {

// The host's listing of a name's extended attributes relative to an open
// folder (the symbolic link followed, as listxattr does). Older hosts do
// not know the call: that is noted once, and every listing then goes by the
// full path.
constexpr long kListXattrAt = 465;
std::atomic<bool> g_noListXattrAt{false};

ssize_t listXattrAt(int dirFd, const char *name, const std::string &hostPath, char *buf, size_t size) {
  if (!g_noListXattrAt.load(std::memory_order_relaxed)) {
    const long n = ::syscall(kListXattrAt, dirFd, name, 0u, buf, size);
    if (n >= 0 || errno != ENOSYS) return static_cast<ssize_t>(n);
    g_noListXattrAt.store(true, std::memory_order_relaxed);
  }
  return ::listxattr(hostPath.c_str(), buf, size);
}

} // namespace

bool platListFileMetaAt(int dirFd, const char *name, const std::string &hostPath, std::string *names) {
  names->clear();
  if (g_refuseXattrs.load() || dirFd < 0) return false;
  char buf[1024];
  return keepListedMeta(buf, listXattrAt(dirFd, name, hostPath, buf, sizeof buf), names);
}

bool platListFileMetaOn(int fd, std::string *names) {
  names->clear();
  if (g_refuseXattrs.load() || fd < 0) return false;
  char buf[1024];
  return keepListedMeta(buf, ::flistxattr(fd, buf, sizeof buf), names);
}

DWORD platSetFileMeta(const std::string &hostPath, const char *name, const std::string &value) {
  // Counted once the item is written (or not), whichever way it goes.
  struct Counted {
    ~Counted() { platfile::noteMetaChanged(); }
  } counted;
  std::string key = std::string(kXattrPrefix) + name;
  if (!g_refuseXattrs.load()) {
    if (setXattrWritable(hostPath, key, value) == 0) return ERROR_SUCCESS;
    if (!isRefusal(errno)) return platErrnoToWin32(errno);
  }
  Identity id;
  if (!identify(hostPath, &id)) return platErrnoToWin32(errno);
  Items items = readStore(id);
  bool found = false;
  for (auto &it : items)
    if (it.first == name) {
      it.second = value;
      found = true;
    }
  if (!found) items.emplace_back(name, value);
  return writeStore(id, items);
}

DWORD platSetFileMetaOn(int fd, const std::string &hostPath, const char *name, const std::string &value) {
  // A read-only object or a host that refuses user attributes takes the
  // path's way, which knows what to do about each.
  if (fd >= 0 && !g_refuseXattrs.load()) {
    const std::string key = std::string(kXattrPrefix) + name;
    if (::fsetxattr(fd, key.c_str(), value.data(), value.size(), 0) == 0) {
      platfile::noteMetaChanged();
      return ERROR_SUCCESS;
    }
  }
  return platSetFileMeta(hostPath, name, value);
}

void platDropFileMeta(const std::string &hostPath) {
  Identity id;
  if (!identify(hostPath, &id)) return;
  std::string path = storePath(id, false);
  if (!path.empty()) ::unlink(path.c_str());
  platfile::dropStreams(id.dev, id.ino);
}

PlatMetaOwner platMetaOwnerOf(const std::string &hostPath) {
  PlatMetaOwner o;
  struct stat st;
  if (::stat(hostPath.c_str(), &st) != 0) return o;
  o.dev = st.st_dev;
  o.ino = st.st_ino;
  o.links = st.st_nlink;
  o.directory = S_ISDIR(st.st_mode);
  o.valid = true;
  return o;
}

void platForgetRemovedObject(const PlatMetaOwner &owner) {
  // A file with another name left keeps its record (a directory's link count
  // counts its subfolders, not names).
  if (!owner.valid || (!owner.directory && owner.links > 1)) return;
  Identity id;
  id.dev = static_cast<dev_t>(owner.dev);
  id.ino = static_cast<ino_t>(owner.ino);
  std::string path = storePath(id, false);
  if (!path.empty()) ::unlink(path.c_str());
  platfile::dropStreams(owner.dev, owner.ino);
}

// ---- through an open descriptor ----------------------------------------------

DWORD platGetFileMetaOn(int fd, const std::string &hostPath, const char *name, std::string *value,
                        bool plainObject) {
  if (fd >= 0 && !g_refuseXattrs.load()) {
    const std::string key = std::string(kXattrPrefix) + name;
    char buf[256];
    const ssize_t n = ::fgetxattr(fd, key.c_str(), buf, sizeof buf);
    if (n >= 0) {
      value->assign(buf, static_cast<size_t>(n));
      return ERROR_SUCCESS;
    }
    // A plain object on a file system that keeps extended attributes has
    // nothing in the side store.
    if (errno == ENODATA && plainObject) return ERROR_FILE_NOT_FOUND;
  }
  // A large item, a refusing host or another kind of object: by the path.
  return platGetFileMetaOf(hostPath, name, value, plainObject);
}

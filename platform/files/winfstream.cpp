// Named streams ("file:stream" on NTFS drives): kept in the layer's own
// side store, one folder per object under the state folder named after the
// object's device and inode, holding one host file per stream (the stream's
// name upper-cased, since stream names ignore case) and a ".born" stamp of
// the object's birth time. A folder whose stamp does not match belongs to an
// object deleted outside the layer and is never taken for a new object's.

#include "winfobj.h"

#include "platreplace.h"
#include "platsettings.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr const char *kStreamFolder = "streams";
constexpr const char *kBornStamp = "/.born";
constexpr mode_t kStampMode = 0600;

struct ObjectId {
  unsigned long long dev = 0, ino = 0;
  std::string born;
};

void idOf(const struct statx &sx, ObjectId *id) {
  id->dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  id->ino = sx.stx_ino;
  char born[48] = "0.0";
  if (sx.stx_mask & STATX_BTIME)
    std::snprintf(born, sizeof born, "%lld.%u", static_cast<long long>(sx.stx_btime.tv_sec),
                  sx.stx_btime.tv_nsec);
  id->born = born;
}

bool objectId(const std::string &host, ObjectId *id) {
  struct statx sx;
  if (statx(AT_FDCWD, host.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
  idOf(sx, id);
  return true;
}

// Whether the side store exists: -1 not known, 0 it did not when last
// asked, 1 it did; for the store at g_storePath. Until some object has a
// named stream there is no store, and every object's question would be the
// same look-up failing again: a missing store is taken as missing until this
// process makes it or a find lists a folder (which asks again, for a store
// another process made).
std::mutex g_storeLock;
int g_storeSeen = -1;
std::string g_storePath;

bool streamStoreExists() {
  const std::string store = platSettings().stateDir + "/" + kStreamFolder;
  {
    std::lock_guard<std::mutex> g(g_storeLock);
    if (g_storeSeen == 0 && g_storePath == store) return false;
  }
  struct stat st;
  const bool exists = ::stat(store.c_str(), &st) == 0;
  std::lock_guard<std::mutex> g(g_storeLock);
  g_storeSeen = exists ? 1 : 0;
  g_storePath = store;
  return exists;
}

// The store may exist from now on.
void noteStoreMade() {
  std::lock_guard<std::mutex> g(g_storeLock);
  g_storeSeen = -1;
}

std::string folderName(unsigned long long dev, unsigned long long ino) {
  char name[64];
  std::snprintf(name, sizeof name, "/%llx-%llx", dev, ino);
  return name;
}

std::string readStamp(const std::string &folder) {
  FILE *f = std::fopen((folder + kBornStamp).c_str(), "rb");
  if (!f) return std::string();
  char buf[64];
  size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  return std::string(buf, n);
}

void removeFolder(const std::string &folder) {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

} // namespace

namespace platfile {

namespace {

std::string folderOf(const ObjectId &id, bool create) {
  std::string base = create ? platStateSubdir(kStreamFolder)
                            : platSettings().stateDir + "/" + kStreamFolder;
  if (base.empty()) return std::string();
  if (create) noteStoreMade();
  std::string folder = base + folderName(id.dev, id.ino);
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0) {
    if (readStamp(folder) == id.born) return folder;
    if (!create) return std::string();
    removeFolder(folder); // left by an earlier object on this inode
  } else if (!create) {
    return std::string();
  }
  if (::mkdir(folder.c_str(), 0700) != 0) return std::string();
  // The stamp is synced in place before the folder is taken as the
  // object's: a folder without a whole stamp is never one.
  if (platReplaceFile(folder + kBornStamp, id.born, kStampMode) != 0) {
    removeFolder(folder);
    return std::string();
  }
  return folder;
}

} // namespace

std::string streamFolder(const std::string &host, bool create) {
  ObjectId id;
  if (!objectId(host, &id)) return std::string();
  return folderOf(id, create);
}

std::string existingStreamFolder(const struct statx &sx) {
  ObjectId id;
  idOf(sx, &id);
  return folderOf(id, false);
}

void dropStreams(unsigned long long dev, unsigned long long ino) {
  std::string base = platSettings().stateDir + "/" + kStreamFolder;
  removeFolder(base + folderName(dev, ino));
}

void forgetStreamStore() { noteStoreMade(); }

} // namespace platfile

bool platHasNamedStreams(LPCSTR path) {
  // While no object has a named stream, one look-up answers for all.
  if (!streamStoreExists()) return false;
  platfile::Target t;
  if (!path || platfile::resolve(path, &t) != ERROR_SUCCESS) return false;
  if (!platFsHasStreams(t.fs)) return false;
  return !platfile::streamFolder(t.host, false).empty();
}

bool platFoundHasNamedStreams(HANDLE find, LPCSTR path) {
  platfile::FoundEntry *e = platfile::foundEntry(find, path);
  if (!e) return platHasNamedStreams(path);
  if (e->streamStore < 0) e->streamStore = streamStoreExists() ? 1 : 0;
  if (e->streamStore == 0 || !platFsHasStreams(e->fs)) return false;
  return !platfile::existingStreamFolder(e->info.sx).empty();
}

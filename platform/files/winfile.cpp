// File handles with share modes, creation, deletion and renaming of names,
// full path names. Owns the file handle objects and the process's table of
// open files (for share modes). Windows-only attributes are written only
// through platSetFileMeta, so nothing is dropped on a host that refuses
// extended attributes; the side record of a removed object goes with it.

#include "codepage.h"
#include "hostnames.h"
#include "winfobj.h"

#include "platsettings.h"
#include "winbase.h"
#include "windir.h"
#include "winfmeta.h"
#include "winpipe.h"
#include "winproc.h"
#include "winsec.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <strings.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

using namespace platfile;

namespace {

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
  HandleFacts facts;
  // Made without a name (platCreateUnnamed): host is the name it takes at
  // the close unless platLinkUnnamed gave it one before.
  bool unnamed = false;
  bool born = false; // the host gave the object's birth time at the open
  // An unnamed file: the folder part of the client path it was made for,
  // as given (up to and with its last separator), which host's folder
  // translates; empty when the path has none.
  std::string madeIn;
  ~PlatFile() override {
    {
      std::lock_guard<std::mutex> g(g_openLock);
      g_open.erase(std::remove(g_open.begin(), g_open.end(), this), g_open.end());
    }
    if (unnamed) nameAtClose();
    if (deleteOnClose) {
      PlatMetaOwner owner = platMetaOwnerOf(host);
      if (::unlink(host.c_str()) == 0) {
        platForgetRemovedObject(owner);
        platNoteNameRemoved(host);
      }
    }
  }
  void nameAtClose();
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
bool heldAgainstDelete(dev_t dev, ino_t ino) {
  std::lock_guard<std::mutex> g(g_openLock);
  for (const PlatFile *o : g_open)
    if (o->dev == dev && o->ino == ino && !(o->share & FILE_SHARE_DELETE)) return true;
  return false;
}

bool heldAgainstDelete(const std::string &host) {
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) return false;
  return heldAgainstDelete(st.st_dev, st.st_ino);
}

PlatFile *fileOf(HANDLE h) { return platObject<PlatFile>(h); }

// ---- files made without a name ------------------------------------------------

// The errno the host's open of a file without a name gives for a test (0:
// the host answers).
std::atomic<int> g_refuseUnnamed{0};

// How a file without a name is linked to a name: not known yet, by its
// descriptor (AT_EMPTY_PATH), through its entry under /proc, or not at all
// (files are then made under their name at once).
enum class LinkWay { unknown, descriptor, proc, none };
std::atomic<LinkWay> g_linkWay{LinkWay::unknown};

int linkByProc(int fd, const std::string &to) {
  char proc[48];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, proc, AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW);
}

// Gives the open file without a name the host name to, never replacing an
// object there (EEXIST). 0, or -1 with errno set.
int linkHost(int fd, const std::string &to) {
  const LinkWay way = g_linkWay.load();
  if (way == LinkWay::proc) return linkByProc(fd, to);
  if (way == LinkWay::none) {
    errno = EOPNOTSUPP;
    return -1;
  }
  if (::linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0) {
    g_linkWay.store(LinkWay::descriptor);
    return 0;
  }
  // Without the right to link by descriptor the host answers ENOENT (or
  // EPERM): the /proc entry links the file all the same.
  if (way == LinkWay::descriptor || (errno != ENOENT && errno != EPERM)) return -1;
  if (linkByProc(fd, to) == 0) {
    g_linkWay.store(LinkWay::proc);
    return 0;
  }
  return -1;
}

} // namespace

void PlatFile::nameAtClose() {
  unnamed = false;
  // The file's content and metadata are complete as they are: it takes the
  // name it was made for, as if it had been made under it. Where it cannot,
  // it goes with the descriptor, and the caller finds no file under that
  // name.
  if (linkHost(fd, host) == 0) platNoteNameMade(host);
}

void platRefuseUnnamedForTest(int err) { g_refuseUnnamed.store(err); }

namespace {

} // namespace

bool platfile::fileHandleInfo(HANDLE h, std::string *host, std::string *fs, DWORD *access) {
  PlatFile *f = fileOf(h);
  if (!f) return false;
  *host = f->host;
  *fs = f->fs;
  *access = f->access;
  return true;
}

bool platfile::fileHandleRefs(HANDLE h, const std::string **host, const std::string **fs, DWORD *access) {
  PlatFile *f = fileOf(h);
  if (!f) return false;
  *host = &f->host;
  *fs = &f->fs;
  *access = f->access;
  return true;
}

// ---- what a handle knows of its object ------------------------------------------

HandleFacts *platfile::handleFacts(HANDLE h) {
  PlatFile *f = fileOf(h);
  return f ? &f->facts : nullptr;
}

const struct statx *platfile::currentStatus(const HandleFacts *f) {
  if (!f || !f->statusKnown || f->generation != metaGeneration()) return nullptr;
  // A write or a change of owner clears set-id bits without a count.
  if (f->sx.stx_mode & (S_ISUID | S_ISGID)) return nullptr;
  return &f->sx;
}

void platfile::keepFacts(HandleFacts *f, uint64_t before, uint64_t own, const struct statx *sx,
                         const DWORD *attrs, bool attrsHad) {
  if (!f) return;
  const uint64_t now = metaGeneration();
  if (now != before + own) {
    *f = HandleFacts();
    return;
  }
  const bool current = f->generation == before;
  if (sx) f->sx = *sx;
  f->statusKnown = sx || (current && f->statusKnown);
  if (attrs) {
    f->attrs = *attrs;
    f->attrsHad = attrsHad;
  }
  f->attrsKnown = attrs || (current && f->attrsKnown);
  f->securityUnset = current && f->securityUnset;
  f->generation = now;
}

void platfile::keepOpenFacts(HANDLE h, const struct statx &sx, const DWORD *storedAttrs, bool made) {
  PlatFile *f = fileOf(h);
  if (!f) return;
  f->facts = HandleFacts();
  f->facts.generation = metaGeneration();
  f->facts.securityUnset = made;
  keepFacts(&f->facts, f->facts.generation, 0, &sx, storedAttrs);
}

namespace {

HANDLE failHandle(DWORD code) {
  SetLastError(code);
  return INVALID_HANDLE_VALUE;
}

// The stored attribute word of a new file: what the caller asked for, with
// archive as Windows gives every new file.
DWORD newFileAttributes(DWORD flags, const std::string &fs) {
  return ((flags & storedMask(fs)) | FILE_ATTRIBUTE_ARCHIVE) & ~FILE_ATTRIBUTE_COMPRESSED;
}

DWORD setTimes(PlatFile *f, const FILETIME *creation, const FILETIME *access,
               const FILETIME *write) {
  bool fat = isFat(f->fs);
  // As on the client's own systems, a time of zero leaves that time as it
  // is: an object whose stored record carries no time (the volume object of
  // a drive's root) must not set 1601 or an overflowed host time.
  if (creation && getFt(creation) == 0) creation = nullptr;
  if (access && getFt(access) == 0) access = nullptr;
  if (write && getFt(write) == 0) write = nullptr;
  struct timespec ts[2];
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
    // The creation time is no fact the handle keeps: storing it leaves them.
    const uint64_t before = metaGeneration();
    DWORD rc = storeCreationTime(f->host, c, f->fd);
    if (rc != ERROR_SUCCESS) return rc;
    keepFacts(&f->facts, before, 1, nullptr);
  }
  return ERROR_SUCCESS;
}

} // namespace

// ---- file handles ---------------------------------------------------------------

namespace {

// What an open names on the host: the object, or the side file of one of
// its named streams.
struct OpenTarget {
  Target t;
  bool stream = false;
  // A new file made without a name in t.host's folder (platCreateUnnamed).
  bool unnamed = false;
};

// The side file of a named stream ("file:stream") of an existing object.
DWORD resolveStream(const std::string &p, size_t streamAt, DWORD access, DWORD disposition, Target *t) {
  const PlatDrive *d = driveOf(p);
  std::string name = p.substr(streamAt + 1);
  if (!d || !platFsHasStreams(d->fsType) || name.empty()) return ERROR_INVALID_NAME;
  DWORD rc = resolve(p.substr(0, streamAt).c_str(), t);
  if (rc != ERROR_SUCCESS) return rc;
  HostInfo base;
  if (!hostStat(t->host, &base)) return statError(t->host, errno);
  // The streams of a read-only file are read-only too.
  if ((wantsWrite(access) || disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) &&
      !isDir(base) && (attributesOf(t->host, base, t->fs) & FILE_ATTRIBUTE_READONLY))
    return ERROR_ACCESS_DENIED;
  bool opens = disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING;
  std::string folder = streamFolder(t->host, !opens);
  if (folder.empty()) return opens ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
  for (char &c : name) c = up(c);
  t->host = folder + "/" + name;
  t->root = false;
  t->missing = false;
  t->statted = false;
  return ERROR_SUCCESS;
}

// Step 1 of an open: checks and translates the client path.
DWORD resolveOpen(LPCSTR path, DWORD access, DWORD disposition, OpenTarget *o) {
  std::string p(path);
  size_t streamAt = std::string::npos;
  DWORD rc = checkName(p, false, &streamAt);
  if (rc != ERROR_SUCCESS) return rc;
  o->stream = streamAt != std::string::npos;
  return o->stream ? resolveStream(p, streamAt, access, disposition, &o->t) : resolve(path, &o->t);
}

// Step 2: whether the object, found or missing (*exists, its status in
// *hi), may be opened as asked.
DWORD checkOpen(const OpenTarget &o, DWORD access, DWORD disposition, DWORD flags, HostInfo *hi, bool *exists) {
  const Target &t = o.t;
  // The system access list is open only to a holder of the security privilege.
  if ((access & ACCESS_SYSTEM_SECURITY) && !platPrivilegeEnabled(SE_SECURITY_NAME)) return ERROR_PRIVILEGE_NOT_HELD;
  bool write = wantsWrite(access);
  bool replace = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  // A name the translation found missing in its folder is not looked for
  // again, nor one whose status it read.
  if (t.statted) hi->sx = t.sx;
  *exists = t.statted || (!t.missing && hostStat(t.host, hi));
  if (!*exists && !t.missing && errno != ENOENT) return platErrnoToWin32(errno);
  if (!*exists) {
    if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)
      return o.stream || t.missing ? ERROR_FILE_NOT_FOUND : missingError(t.host);
    // The new name keeps the case it was given (platToHostPath keeps the
    // spelling of components that do not exist yet).
    return platFsIsReadOnly(t.fs) ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
  }
  if (disposition == CREATE_NEW) return ERROR_FILE_EXISTS;
  // A FIFO, socket or device is never opened: it is no file, and reading
  // one may wait for ever.
  if (!isDir(*hi) && !S_ISREG(hi->sx.stx_mode)) return ERROR_ACCESS_DENIED;
  if (isDir(*hi)) {
    // A directory opens only for backup semantics; asking for write access
    // is how its times are set, its data cannot be written.
    return !(flags & FILE_FLAG_BACKUP_SEMANTICS) || replace ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
  }
  // An open that leaves the file as it is (a backup's read) needs nothing
  // of its attribute word: it is not read.
  if (!write && !replace) return ERROR_SUCCESS;
  DWORD attrs = attributesOf(t.host, *hi, t.fs);
  if (attrs & FILE_ATTRIBUTE_READONLY) return ERROR_ACCESS_DENIED;
  // Replacing a hidden or system file needs those attributes asked for.
  DWORD hs = attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  if (disposition == CREATE_ALWAYS && (flags & hs) != hs) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

// Step 3: opens the host object, creating it when it does not exist
// (*created). -1 with errno set on failure.
int openHost(const std::string &host, bool existingDir, bool exists, DWORD access, DWORD flags, bool *created,
             bool unnamed = false) {
  bool write = wantsWrite(access);
  int oflags = O_CLOEXEC;
  if (existingDir) oflags |= O_RDONLY | O_DIRECTORY;
  else if (write && wantsRead(access)) oflags |= O_RDWR;
  else if (write) oflags |= O_WRONLY;
  else oflags |= O_RDONLY;
  *created = false;
  if (exists) return ::open(host.c_str(), oflags);
  mode_t mode = (flags & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  int fd;
  if (unnamed) {
    const int refused = g_refuseUnnamed.load();
    if (refused != 0) {
      errno = refused;
      return -1;
    }
    // Made for every restored file: its folder's name goes in a buffer kept
    // for the next (as parentOf gives it).
    thread_local std::string folder;
    const size_t slash = host.find_last_of('/');
    if (slash == std::string::npos) folder = ".";
    else if (slash == 0) folder = "/";
    else folder.assign(host, 0, slash);
    fd = ::open(folder.c_str(), oflags | O_TMPFILE, mode);
  } else {
    fd = ::open(host.c_str(), oflags | O_CREAT | O_EXCL, mode);
  }
  *created = fd >= 0;
  return fd;
}

// Undoes an open that fails after the host object was opened: the handle
// goes (closing the descriptor), and with it a file the open created.
class OpenUndo {
 public:
  OpenUndo(PlatFile *f, bool created) : f_(f), created_(created) {}
  OpenUndo(const OpenUndo &) = delete;
  OpenUndo &operator=(const OpenUndo &) = delete;
  ~OpenUndo() {
    if (!f_) return;
    const std::string host = f_->host;
    delete f_;
    if (created_) ::unlink(host.c_str());
  }
  // The open went well: the handle is the caller's.
  PlatFile *release() {
    PlatFile *f = f_;
    f_ = nullptr;
    return f;
  }

 private:
  PlatFile *f_;
  bool created_;
};

// Step 4: the handle's identity, read from the open descriptor, and its
// place in the process's table of open files.
DWORD registerHandle(PlatFile *f, struct statx *sx) {
  if (::statx(f->fd, "", AT_EMPTY_PATH, kPlatStatxMask, sx) != 0) return platErrnoToWin32(errno);
  f->dev = makedev(sx->stx_dev_major, sx->stx_dev_minor);
  f->ino = sx->stx_ino;
  f->regularFile = S_ISREG(sx->stx_mode);
  std::lock_guard<std::mutex> g(g_openLock);
  if (shareConflict(f->dev, f->ino, f->access, f->share)) return ERROR_SHARING_VIOLATION;
  g_open.push_back(f);
  return ERROR_SUCCESS;
}

// Step 5: the state a new or replaced file starts with: its attribute
// word, read-only mode, and no data left of a replaced one.
DWORD startFile(PlatFile *f, const OpenTarget &o, const struct statx &sx, bool created, bool exists,
                DWORD disposition, DWORD flags) {
  const std::string &host = o.t.host;
  // A record of an earlier object on this inode: the side stores stamp
  // theirs with the object's birth time, so where the host gives one, none
  // can be taken for the new file's.
  if (created && !o.stream && !(sx.stx_mask & STATX_BTIME)) platDropFileMeta(host);
  if (!o.stream && (created || disposition == CREATE_ALWAYS)) {
    // A file just made has no stored word (see above), and none reads as
    // archive alone: that word is not written for it.
    const DWORD attrs = newFileAttributes(flags, o.t.fs);
    DWORD code = created && attrs == FILE_ATTRIBUTE_ARCHIVE ? ERROR_SUCCESS : storeAttributesOn(f->fd, host, attrs);
    if (code == ERROR_SUCCESS && exists && (flags & FILE_ATTRIBUTE_READONLY))
      code = ::fchmod(f->fd, sx.stx_mode & 07555) == 0 ? ERROR_SUCCESS : platErrnoToWin32(errno);
    if (code != ERROR_SUCCESS) return code;
  }
  // A file made here: its status and attribute word are what this call just
  // gave it, so the handle's setters need not read them back.
  if (created && !o.stream) {
    const DWORD stored = newFileAttributes(flags, o.t.fs);
    keepOpenFacts(f, sx, &stored, true);
  }
  const bool replace = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  if (exists && replace && !f->directory && ::ftruncate(f->fd, 0) != 0) return platErrnoToWin32(errno);
  return ERROR_SUCCESS;
}

// Steps 3 to 5 of an open whose target is translated and checked. When the
// host open itself fails, *hostErrno takes its errno (the caller decides
// what that means) and nothing is left; any later failure sets the last
// error and leaves *hostErrno 0.
HANDLE finishOpen(const OpenTarget &o, const HostInfo &hi, bool exists, DWORD access, DWORD share,
                  DWORD disposition, DWORD flags, int *hostErrno) {
  *hostErrno = 0;
  const Target &t = o.t;
  const bool directory = exists && isDir(hi);
  bool created = false;
  const int fd = openHost(t.host, directory, exists, access, flags, &created, o.unnamed);
  if (fd < 0) {
    *hostErrno = errno;
    return INVALID_HANDLE_VALUE;
  }
  auto *f = new PlatFile;
  f->fd = fd;
  f->host = t.host;
  f->fs = t.fs;
  f->serial = t.drive->serial;
  f->access = access;
  f->share = share;
  f->directory = directory;
  OpenUndo undo(f, created && !o.unnamed);
  struct statx sx;
  DWORD rc = registerHandle(f, &sx);
  if (rc == ERROR_SUCCESS) rc = startFile(f, o, sx, created, exists, disposition, flags);
  if (rc != ERROR_SUCCESS) return failHandle(rc);
  // A handle that cannot change its object keeps the status just read: the
  // reads through it that need it (its security, as a backup reads it
  // first) do not ask again.
  if (!created && !wantsWrite(access) && !wantsAttributeWrite(access) && !wantsDelete(access))
    keepOpenFacts(f, sx, nullptr);
  f->deleteOnClose = (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0;
  if (created && !o.stream && !o.unnamed) platNoteNameMade(t.host);
  f->unnamed = created && o.unnamed;
  f->born = (sx.stx_mask & STATX_BTIME) != 0;
  bool reportExisting = exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
  SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return undo.release();
}

// Steps 2 to 5 of an open whose target is translated: *exists tells
// whether the object was there, *hostErrno is finishOpen's.
HANDLE openTarget(const OpenTarget &o, DWORD access, DWORD share, DWORD disposition, DWORD flags, bool *exists,
                  int *hostErrno) {
  *hostErrno = 0;
  HostInfo hi;
  const DWORD rc = checkOpen(o, access, disposition, flags, &hi, exists);
  if (rc != ERROR_SUCCESS) return failHandle(rc);
  return finishOpen(o, hi, *exists, access, share, disposition, flags, hostErrno);
}

HANDLE createFile(LPCSTR path, DWORD access, DWORD share, DWORD disposition, DWORD flags, bool retried) {
  OpenTarget o;
  DWORD rc = resolveOpen(path, access, disposition, &o);
  if (rc != ERROR_SUCCESS) return failHandle(rc);
  bool exists = false;
  int hostErrno = 0;
  HANDLE h = openTarget(o, access, share, disposition, flags, &exists, &hostErrno);
  if (h != INVALID_HANDLE_VALUE || hostErrno == 0) return h;
  // A name made beside us since it was looked up: the call is made again,
  // now finding it (a new file is not made over it).
  if (hostErrno == EEXIST && !exists && !retried && disposition != CREATE_NEW)
    return createFile(path, access, share, disposition, flags, true);
  return failHandle(hostErrno == ENOENT ? missingError(o.t.host) : platErrnoToWin32(hostErrno));
}

// Where the last name of a client path starts, past its last separator;
// npos when no separator follows the path's prefix (splitLeaf's folder part
// is then the prefix alone).
size_t folderEnd(const std::string &path) {
  const size_t sep = platFindLastOf(path, "\\/");
  return sep == std::string::npos || sep < prefixLength(path) ? std::string::npos : sep + 1;
}

// The folder part and the last name of a client path; false when there is
// no last name.
bool splitLeaf(const std::string &path, std::string *dirPart, std::string *leaf) {
  const size_t end = folderEnd(path);
  const size_t at = end == std::string::npos ? prefixLength(path) : end;
  *dirPart = path.substr(0, at);
  *leaf = path.substr(at);
  if (dirPart->empty()) dirPart->assign(1, '.');
  return !leaf->empty();
}

} // namespace

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES,
                   DWORD disposition, DWORD flags, HANDLE) {
  if (!path || !*path) return failHandle(ERROR_PATH_NOT_FOUND);
  if (platIsPipeName(path)) return platOpenPipeClient(path);
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING)
    return failHandle(ERROR_INVALID_PARAMETER);
  return createFile(path, access, share, disposition, flags, false);
}

namespace {

// The folder the thread made its last new file in, as resolve translated
// it from a remembered folder (kept): a restore makes its files folder after
// folder, and the translation is the one resolve would give again while the
// settings and the remembered folders are the same. Like any kept
// translation it is proved by the create (see staleKept).
struct LastFolder {
  bool valid = false;
  std::string client;  // the folder part of the path, as given
  uint64_t settings = 0, folders = 0;
  Target dir;
};

LastFolder &lastFolder() {
  thread_local LastFolder last;
  return last;
}

// The translation of a folder part with keptOk, through the thread's last
// folder: the one kept there when dirPart is that folder's (compared
// without copying it out of the path), else resolve's into *dir, kept for
// the next call when it came from a remembered folder. Null, with *rc,
// when the folder does not translate.
const Target *resolveFolderKept(const std::string &path, size_t dirLength, Target *dir, DWORD *rc) {
  LastFolder &last = lastFolder();
  const uint64_t settings = platSettingsGeneration(), folders = platKeptFoldersGeneration();
  *rc = ERROR_SUCCESS;
  if (last.valid && last.settings == settings && last.folders == folders && last.client.size() == dirLength &&
      path.compare(0, dirLength, last.client) == 0)
    return &last.dir;
  last.valid = false;
  const std::string dirPart = path.substr(0, dirLength);
  *rc = resolve(dirPart.c_str(), dir, true);
  if (*rc != ERROR_SUCCESS) return nullptr;
  if (!dir->kept) return dir;
  last.client = dirPart;
  last.settings = settings;
  last.folders = folders;
  last.dir = *dir;
  last.valid = true;
  return &last.dir;
}

// platCreateNewExact, or with unnamed platCreateUnnamed's host open.
// *folderPart: the length of the path's folder part where a separator ends
// it (see folderEnd), else npos.
HANDLE createNewIn(LPCSTR path, DWORD access, DWORD share, DWORD flags, bool unnamed, size_t *folderPart = nullptr) {
  if (!path || !*path) return failHandle(ERROR_PATH_NOT_FOUND);
  std::string p(path);
  size_t streamAt = std::string::npos;
  DWORD rc = checkName(p, false, &streamAt);
  if (rc != ERROR_SUCCESS) return failHandle(rc);
  if (streamAt != std::string::npos) return failHandle(ERROR_INVALID_NAME);
  // The folder part and the last name: read in place where a separator
  // parts them; a bare name after the drive goes splitLeaf's way.
  std::string dirPart, leaf;
  size_t dirLength = folderEnd(p);
  if (folderPart) *folderPart = dirLength;
  if (dirLength == std::string::npos) {
    if (!splitLeaf(p, &dirPart, &leaf)) return failHandle(ERROR_INVALID_NAME);
    // The folder part written out ("." for a name alone) at the path's
    // start, so that it is read in place as any other.
    p = dirPart + leaf;
    dirLength = dirPart.size();
  } else if (dirLength == p.size()) {
    return failHandle(ERROR_INVALID_NAME);
  }
  // The folder as CreateFileA finds it; a remembered one is taken without a
  // host call, and translated again once when the create shows it gone.
  for (bool keptOk : {true, false}) {
    OpenTarget o;
    Target dir;
    const Target *folder = &dir;
    if (keptOk) {
      folder = resolveFolderKept(p, dirLength, &dir, &rc);
    } else {
      rc = resolve(p.substr(0, dirLength).c_str(), &dir, false);
    }
    if (rc != ERROR_SUCCESS) return failHandle(rc);
    std::string &host = o.t.host;
    host.reserve(folder->host.size() + 1 + p.size() - dirLength);
    if (folder->host != "/") host = folder->host;
    host += '/';
    if (platHostNamesConverted())
      host += platClientNameToHost(std::string_view(p).substr(dirLength));
    else
      host.append(p, dirLength, std::string::npos);
    o.t.fs = folder->fs;
    o.t.drive = folder->drive;
    o.t.missing = true; // not looked for: the exclusive create tells
    o.unnamed = unnamed;
    bool exists = false;
    int hostErrno = 0;
    HANDLE h = openTarget(o, access, share, CREATE_NEW, flags, &exists, &hostErrno);
    if (h != INVALID_HANDLE_VALUE || hostErrno == 0) return h;
    if (keptOk && staleKept(*folder, hostErrno)) continue;
    // A host or file system that makes no file without a name: the caller
    // makes it under its name.
    if (unnamed && (hostErrno == EOPNOTSUPP || hostErrno == EISDIR || hostErrno == EINVAL))
      return failHandle(ERROR_NOT_SUPPORTED);
    if (hostErrno == EEXIST) return failHandle(ERROR_FILE_EXISTS);
    if (hostErrno == ENOENT || hostErrno == ENOTDIR) return failHandle(ERROR_PATH_NOT_FOUND);
    return failHandle(platErrnoToWin32(hostErrno));
  }
  return failHandle(ERROR_PATH_NOT_FOUND);
}

} // namespace

HANDLE platCreateNewExact(LPCSTR path, DWORD access, DWORD share, DWORD flags) {
  return createNewIn(path, access, share, flags, false);
}

HANDLE platCreateUnnamed(LPCSTR path, DWORD access, DWORD share, DWORD flags) {
  if (!wantsWrite(access) || g_linkWay.load() == LinkWay::none) return platCreateNewExact(path, access, share, flags);
  size_t folderPart = std::string::npos;
  HANDLE h = createNewIn(path, access, share, flags, true, &folderPart);
  if (h == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_NOT_SUPPORTED ? platCreateNewExact(path, access, share, flags) : h;
  }
  PlatFile *f = fileOf(h);
  // The file is named at once (and then stays as platCreateNewExact makes
  // it) where metadata is not kept with it alone: where the host gives no
  // birth time, or keeps no extended attributes; and the first time in the
  // process, which proves that such a file can be named at all.
  if (g_linkWay.load() != LinkWay::unknown && f->born && platKeepsXattrsOn(f->fd, f->dev)) {
    if (folderPart != std::string::npos) f->madeIn.assign(path, folderPart);
    return h;
  }
  f->unnamed = false;
  if (linkHost(f->fd, f->host) != 0) {
    const int err = errno;
    CloseHandle(h);
    if (err == EEXIST) return failHandle(ERROR_FILE_EXISTS);
    if (err == ENOENT || err == ENOTDIR) return failHandle(ERROR_PATH_NOT_FOUND);
    // No way to name such a file: files are made under their names.
    g_linkWay.store(LinkWay::none);
    return platCreateNewExact(path, access, share, flags);
  }
  platNoteNameMade(f->host);
  if (!f->born) platDropFileMeta(f->host);
  return h;
}

BOOL platLinkUnnamed(HANDLE file, LPCSTR to) {
  PlatFile *f = fileOf(file);
  if (!f) return platFail(ERROR_INVALID_HANDLE);
  if (!f->unnamed) return platFail(ERROR_NOT_SUPPORTED);
  if (!to || !*to) return platFail(ERROR_PATH_NOT_FOUND);
  // A name for every restored file: the path and the host name it comes to
  // are put together in buffers kept for the next.
  thread_local std::string dst, target;
  dst.assign(to);
  DWORD rc = checkName(dst, false, nullptr);
  if (rc != ERROR_SUCCESS) return platFail(rc);
  auto named = [f](const std::string &name) {
    f->unnamed = false;
    f->host = name;
    platNoteNameMade(name);
    return TRUE;
  };
  // A name in the folder the file was made in, as given then (a restore
  // makes it under a temporary name and gives it the target's beside it):
  // that folder's translation serves as it is. Anything but a taken name is
  // looked at again the full way, which finds a folder gone or made anew.
  const size_t end = folderEnd(dst);
  if (end != std::string::npos && end < dst.size() && end == f->madeIn.size() &&
      dst.compare(0, end, f->madeIn) == 0 && !platFsIsReadOnly(f->fs)) {
    target.assign(f->host, 0, f->host.find_last_of('/') + 1);
    if (platHostNamesConverted())
      target += platClientNameToHost(std::string_view(dst).substr(end));
    else
      target.append(dst, end, std::string::npos);
    if (linkHost(f->fd, target) == 0) return named(target);
    if (errno == EEXIST) return platFail(ERROR_ALREADY_EXISTS);
  }
  std::string dirPart, leaf;
  if (!splitLeaf(dst, &dirPart, &leaf)) return platFail(ERROR_INVALID_NAME);
  for (bool keptOk : {true, false}) {
    Target dir;
    rc = resolve(dirPart.c_str(), &dir, keptOk);
    if (rc != ERROR_SUCCESS) return platFail(rc);
    if (platFsIsReadOnly(dir.fs)) return platFail(ERROR_ACCESS_DENIED);
    target = (dir.host == "/" ? "" : dir.host) + "/" + platClientNameToHost(leaf);
    if (linkHost(f->fd, target) != 0) {
      const int err = errno;
      if (keptOk && staleKept(dir, err)) continue;
      if (err == EEXIST) return platFail(ERROR_ALREADY_EXISTS);
      if (err == EXDEV) return platFail(ERROR_NOT_SAME_DEVICE);
      if (err == ENOENT || err == ENOTDIR) return platFail(ERROR_PATH_NOT_FOUND);
      return platFail(platErrnoToWin32(err));
    }
    return named(target);
  }
  return platFail(ERROR_PATH_NOT_FOUND);
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) {
  PlatFile *f = fileOf(file);
  if (!f) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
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
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(pos);
}

BOOL SetEndOfFile(HANDLE file) {
  PlatFile *f = fileOf(file);
  if (!f) return platFail(ERROR_INVALID_HANDLE);
  if (!wantsWrite(f->access)) return platFail(ERROR_ACCESS_DENIED);
  off_t pos = ::lseek(f->fd, 0, SEEK_CUR);
  if (pos < 0 || ::ftruncate(f->fd, pos) != 0) return platFailErrno();
  return TRUE;
}

namespace {
std::atomic<unsigned long> g_flushes{0};
}

BOOL FlushFileBuffers(HANDLE file) {
  PlatFile *f = fileOf(file);
  if (!f) return platFail(ERROR_INVALID_HANDLE);
  if (::fsync(f->fd) != 0) return platFailErrno();
  g_flushes.fetch_add(1, std::memory_order_relaxed);
  return TRUE;
}

unsigned long platFlushCount() { return g_flushes.load(std::memory_order_relaxed); }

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
  info->nFileIndexHigh = static_cast<DWORD>(hi.sx.stx_ino >> 32);
  info->nFileIndexLow = static_cast<DWORD>(hi.sx.stx_ino);
  return TRUE;
}

// ---- names ------------------------------------------------------------------------

BOOL DeleteFileA(LPCSTR path) {
  Target t;
  HostInfo hi;
  DWORD rc = resolveExisting(path, &t, &hi);
  if (rc != ERROR_SUCCESS) return platFail(rc);
  if (isDir(hi) || platFsIsReadOnly(t.fs)) return platFail(ERROR_ACCESS_DENIED);
  if (attributesOf(t.host, hi, t.fs) & FILE_ATTRIBUTE_READONLY) return platFail(ERROR_ACCESS_DENIED);
  if (heldAgainstDelete(t.host)) return platFail(ERROR_SHARING_VIOLATION);
  PlatMetaOwner owner = platMetaOwnerOf(t.host);
  if (::unlink(t.host.c_str()) != 0) return platFailErrno();
  platForgetRemovedObject(owner);
  platNoteNameRemoved(t.host);
  return TRUE;
}

BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES) {
  Target t;
  DWORD rc = resolve(path, &t);
  if (rc != ERROR_SUCCESS) return platFail(rc);
  struct stat st;
  if (::stat(t.host.c_str(), &st) == 0) return platFail(ERROR_ALREADY_EXISTS);
  if (platFsIsReadOnly(t.fs)) return platFail(ERROR_ACCESS_DENIED);
  if (::mkdir(t.host.c_str(), 0777) != 0)
    return platFail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : platErrnoToWin32(errno));
  platNoteNameMade(t.host);
  platDropFileMeta(t.host); // a record of an earlier object on this inode
  return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR path) {
  Target t;
  HostInfo hi;
  DWORD rc = resolveExisting(path, &t, &hi);
  if (rc != ERROR_SUCCESS) return platFail(rc);
  if (!isDir(hi)) return platFail(ERROR_DIRECTORY);
  if (platFsIsReadOnly(t.fs) || t.root) return platFail(ERROR_ACCESS_DENIED);
  if (attributesOf(t.host, hi, t.fs) & FILE_ATTRIBUTE_READONLY) return platFail(ERROR_ACCESS_DENIED);
  PlatMetaOwner owner = platMetaOwnerOf(t.host);
  if (::rmdir(t.host.c_str()) != 0) return platFailErrno();
  platForgetRemovedObject(owner);
  platNoteNameRemoved(t.host);
  platNoteFolderGone(t.host);
  return TRUE;
}

namespace {

// True when a handle the process holds on any object does not let it be
// deleted or renamed.
bool anyHeldAgainstDelete() {
  std::lock_guard<std::mutex> g(g_openLock);
  for (const PlatFile *o : g_open)
    if (!(o->share & FILE_SHARE_DELETE)) return true;
  return false;
}

// rename(2); keepExisting: the new name must still be free, so a file made
// under it since it was looked up is never replaced (EEXIST). A file system
// that cannot rename that way gets a plain rename.
int renameHost(const std::string &from, const std::string &to, bool keepExisting) {
  if (keepExisting) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
  }
  return ::rename(from.c_str(), to.c_str());
}

} // namespace

BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) {
  // A source its folder's remembered listing holds as spelled is not read
  // first: the rename proves it. Its status is read when a check needs it,
  // and before any failure is reported, so that a missing or changed source
  // gives the errors and the outcome a read first would have given.
  Target src;
  HostInfo si;
  bool known = false;
  DWORD rc = resolve(from, &src, true);
  if (rc != ERROR_SUCCESS) return platFail(rc);
  if (src.missing) return platFail(ERROR_FILE_NOT_FOUND);
  if (src.statted) {
    si.sx = src.sx;
    known = true;
  }
  auto readSource = [&]() -> DWORD {
    if (known) return ERROR_SUCCESS;
    const DWORD r = resolveExisting(from, &src, &si);
    known = r == ERROR_SUCCESS;
    return r;
  };
  if (!src.kept && (rc = readSource()) != ERROR_SUCCESS) return platFail(rc);
  auto fail = [&](DWORD code) {
    const DWORD r = readSource();
    return platFail(r != ERROR_SUCCESS ? r : code);
  };
  if (!to || !*to) return fail(ERROR_PATH_NOT_FOUND);
  std::string dst(to);
  rc = checkName(dst, false, nullptr);
  if (rc != ERROR_SUCCESS) return fail(rc);
  // The new name as written, in a folder found without regard to case.
  size_t sep = platFindLastOf(dst, "\\/");
  size_t pre = prefixLength(dst);
  std::string dirPart = sep == std::string::npos || sep < pre ? dst.substr(0, pre) : dst.substr(0, sep + 1);
  std::string leaf = sep == std::string::npos || sep < pre ? dst.substr(pre) : dst.substr(sep + 1);
  if (leaf.empty()) return fail(ERROR_INVALID_NAME);
  if (dirPart.empty()) dirPart.assign(1, '.');
  // The folder is not read first: the rename tells when it is missing (or
  // when a remembered one has gone, which is translated again once). A
  // rename that fails while the source was not read is made again after
  // reading it.
  for (bool again = true; again;) {
    again = false;
    for (bool keptOk : {true, false}) {
      Target dir;
      rc = resolve(dirPart.c_str(), &dir, keptOk);
      if (rc != ERROR_SUCCESS) return fail(rc);
      // Whether the folder of the new name is missing, for the errors that
      // come after that one.
      auto dirMissing = [&dir] {
        struct stat ds;
        return ::stat(dir.host.c_str(), &ds) != 0 || !S_ISDIR(ds.st_mode);
      };
      if (platFsIsReadOnly(src.fs) || platFsIsReadOnly(dir.fs)) {
        if ((rc = readSource()) != ERROR_SUCCESS) return platFail(rc);
        return platFail(dirMissing() ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
      }
      std::string target = (dir.host == "/" ? "" : dir.host) + "/" + platClientNameToHost(leaf);
      PlatLookup existing;
      struct statx es;
      bool exists = platLookup(dst, &existing, false) && !existing.missing;
      if (exists && existing.statted) es = existing.sx;
      else if (exists) exists = ::statx(AT_FDCWD, existing.host.c_str(), 0, kPlatStatxMask, &es) == 0;
      PlatMetaOwner replaced;
      if (exists) {
        if ((rc = readSource()) != ERROR_SUCCESS) return platFail(rc);
        const dev_t esDev = makedev(es.stx_dev_major, es.stx_dev_minor);
        bool same = esDev == makedev(si.sx.stx_dev_major, si.sx.stx_dev_minor) && es.stx_ino == si.sx.stx_ino;
        if (!same) {
          if (!(flags & MOVEFILE_REPLACE_EXISTING) || S_ISDIR(es.stx_mode) || isDir(si))
            return platFail(ERROR_ALREADY_EXISTS);
          if ((es.stx_mode & 0222) == 0 || heldAgainstDelete(esDev, es.stx_ino))
            return platFail(ERROR_ACCESS_DENIED);
          replaced = platMetaOwnerOf(existing.host);
          // The old file may be spelled differently from the new name: the
          // rename below then does not replace it, so it goes first.
          if (existing.host != target) {
            if (::unlink(existing.host.c_str()) != 0) return platFailErrno();
            platForgetRemovedObject(replaced);
            platNoteNameRemoved(existing.host);
            replaced = PlatMetaOwner();
          }
        }
      }
      if (known || anyHeldAgainstDelete()) {
        if ((rc = readSource()) != ERROR_SUCCESS) return platFail(rc);
        if (heldAgainstDelete(makedev(si.sx.stx_dev_major, si.sx.stx_dev_minor), si.sx.stx_ino))
          return platFail(dirMissing() ? ERROR_PATH_NOT_FOUND : ERROR_SHARING_VIOLATION);
      }
      if (renameHost(src.host, target, !exists && !(flags & MOVEFILE_REPLACE_EXISTING)) != 0) {
        const int err = errno;
        if (!known) {
          if ((rc = readSource()) != ERROR_SUCCESS) return platFail(rc);
          again = true;
          break;
        }
        if (staleKept(dir, err)) continue;
        if (err == EXDEV) return platFail(ERROR_NOT_SAME_DEVICE);
        if ((err == ENOENT || err == ENOTDIR) && dirMissing()) return platFail(ERROR_PATH_NOT_FOUND);
        return platFail(platErrnoToWin32(err));
      }
      platForgetRemovedObject(replaced);
      platNoteNameMoved(src.host, target);
      // A source not read may have been a folder.
      if (!known || isDir(si)) platNoteFolderGone(src.host);
      return TRUE;
    }
    if (!again) return platFail(ERROR_PATH_NOT_FOUND);
  }
  return platFail(ERROR_PATH_NOT_FOUND);
}

BOOL MoveFileA(LPCSTR from, LPCSTR to) { return MoveFileExA(from, to, 0); }

BOOL platMoveToFreeName(LPCSTR from, LPCSTR to) {
  if (!from || !*from || !to || !*to) return MoveFileExA(from, to, 0);
  // Only a source and a folder both remembered, and nothing open that
  // refuses a rename, are taken without a host call; anything else goes
  // the full way, which reads what it needs.
  std::string dst(to), dirPart, leaf;
  Target src, dir;
  if (checkName(dst, false, nullptr) != ERROR_SUCCESS || !splitLeaf(dst, &dirPart, &leaf) ||
      resolve(from, &src, true) != ERROR_SUCCESS || !src.kept || resolve(dirPart.c_str(), &dir, true) != ERROR_SUCCESS ||
      platFsIsReadOnly(src.fs) || platFsIsReadOnly(dir.fs) || anyHeldAgainstDelete())
    return MoveFileExA(from, to, 0);
  const std::string target = (dir.host == "/" ? "" : dir.host) + "/" + platClientNameToHost(leaf);
  if (::renameat2(AT_FDCWD, src.host.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return platFail(ERROR_ALREADY_EXISTS);
    // A folder or source that has gone, or a host that cannot rename
    // without replacing: the full way finds out which.
    return MoveFileExA(from, to, 0);
  }
  platNoteNameMoved(src.host, target);
  return TRUE;
}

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
    size_t next = platFindFirstOf(full, "\\", pos);
    if (next == std::string::npos) next = full.size();
    std::string comp = full.substr(pos, next - pos);
    pos = next + 1;
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(comp);
  }
  bool trailing = isSep(p.back()) || (p.size() >= 2 && p.compare(p.size() - 2, 2, "\\.") == 0);
  std::string out = full.substr(0, rootLen);
  for (const auto &c : parts) out += "\\" + c;
  if (parts.empty() || trailing) out += "\\";
  if (!buffer || size <= out.size()) return static_cast<DWORD>(out.size() + 1);
  std::memcpy(buffer, out.c_str(), out.size() + 1);
  if (filePart) {
    size_t last = platFindLastOf(out, "\\");
    *filePart = last + 1 < out.size() ? buffer + last + 1 : nullptr;
  }
  return static_cast<DWORD>(out.size());
}

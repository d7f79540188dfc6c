// Replacing a host file by a synced temporary file of a unique name and a
// rename, with the folder synced after it.

#include "platreplace.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<unsigned> g_serial{0};
std::atomic<unsigned long> g_fileSyncs{0};
std::atomic<unsigned long> g_folderSyncs{0};
constexpr mode_t kOwnerOnly = 0600;

std::string folderOf(const std::string &path) {
  const std::string::size_type slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void closeQuietly(PlatReplace *r) {
  if (r->stream) std::fclose(r->stream);
  else if (r->fd >= 0) ::close(r->fd);
  r->stream = nullptr;
  r->fd = -1;
}

// Takes the open temporary file into the record and gives it its rights:
// owner-only when asked, else the old file's when there is one.
int adopt(PlatReplace *r, int fd, std::string temp, const std::string &hostPath, const struct stat *old,
          unsigned flags) {
  r->fd = fd;
  r->tempPath = std::move(temp);
  r->targetPath = hostPath;
  int rc = 0;
  if (flags & kPlatReplaceOwnerOnly) rc = ::fchmod(fd, kOwnerOnly);
  else if (old) rc = ::fchmod(fd, old->st_mode & 07777);
  if (rc != 0) {
    const int e = errno;
    platReplaceAbandon(r);
    return e;
  }
  return 0;
}

} // namespace

int platReplaceOpen(PlatReplace *r, const std::string &hostPath, mode_t newMode, unsigned flags) {
  *r = PlatReplace{};
  if (hostPath.empty() || hostPath.back() == '/') return EINVAL;
  struct stat old {};
  const bool hadFile = ::stat(hostPath.c_str(), &old) == 0;
  // The process id and a serial keep two writers apart, in one process or
  // in two; O_EXCL refuses a name that is taken all the same.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = hostPath + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(g_serial++);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, newMode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return errno;
    }
    return adopt(r, fd, std::move(temp), hostPath, hadFile ? &old : nullptr, flags);
  }
  return EEXIST;
}

int platReplaceOpenNamed(PlatReplace *r, const std::string &hostPath, const std::string &tempHostPath, mode_t newMode,
                         unsigned flags) {
  *r = PlatReplace{};
  if (hostPath.empty() || hostPath.back() == '/' || tempHostPath.empty() || tempHostPath == hostPath) return EINVAL;
  struct stat old {};
  const bool hadFile = ::stat(hostPath.c_str(), &old) == 0;
  const int fd = ::open(tempHostPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, newMode);
  if (fd < 0) return errno;
  return adopt(r, fd, tempHostPath, hostPath, hadFile ? &old : nullptr, flags);
}

FILE *platReplaceStream(PlatReplace *r) {
  if (!r->stream && r->fd >= 0) r->stream = ::fdopen(r->fd, "wb");
  return r->stream;
}

int platReplaceWrite(PlatReplace *r, const void *data, size_t size) {
  if (r->fd < 0) return EBADF;
  // Bytes already buffered in the stream go first.
  if (r->stream && std::fflush(r->stream) != 0) return errno ? errno : EIO;
  const char *p = static_cast<const char *>(data);
  while (size > 0) {
    const ssize_t n = ::write(r->fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

int platReplaceCommit(PlatReplace *r) {
  if (r->fd < 0) return EBADF;
  int e = 0;
  if (r->stream && (std::fflush(r->stream) != 0 || std::ferror(r->stream))) e = errno ? errno : EIO;
  if (e == 0) {
    if (::fsync(r->fd) == 0) ++g_fileSyncs;
    else e = errno;
  }
  const int closed = r->stream ? std::fclose(r->stream) : ::close(r->fd);
  if (closed != 0 && e == 0) e = errno;
  r->stream = nullptr;
  r->fd = -1;
  if (e == 0 && ::rename(r->tempPath.c_str(), r->targetPath.c_str()) != 0) e = errno;
  if (e != 0) {
    ::unlink(r->tempPath.c_str());
    *r = PlatReplace{};
    return e;
  }
  // The rename itself reaches the disc with the folder. The file is
  // replaced by now whatever this sync gives, so its failure is not the
  // replacement's.
  const int dir = ::open(folderOf(r->targetPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    if (::fsync(dir) == 0) ++g_folderSyncs;
    ::close(dir);
  }
  *r = PlatReplace{};
  return 0;
}

void platReplaceAbandon(PlatReplace *r) {
  closeQuietly(r);
  if (!r->tempPath.empty()) ::unlink(r->tempPath.c_str());
  *r = PlatReplace{};
}

int platReplaceFile(const std::string &hostPath, std::string_view contents, mode_t newMode, unsigned flags) {
  PlatReplace r;
  int e = platReplaceOpen(&r, hostPath, newMode, flags);
  if (e != 0) return e;
  e = platReplaceWrite(&r, contents.data(), contents.size());
  if (e != 0) {
    platReplaceAbandon(&r);
    return e;
  }
  return platReplaceCommit(&r);
}

PlatReplaceSyncs platReplaceSyncs() {
  PlatReplaceSyncs s;
  s.files = g_fileSyncs.load();
  s.folders = g_folderSyncs.load();
  return s;
}

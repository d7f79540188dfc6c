// Replacing a host file by a synced temporary file of a unique name and a
// rename, with the folder synced after it.

#include "platreplace.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<unsigned> g_serial{0};

std::string folderOf(const std::string &path) {
  const std::string::size_type slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void closeQuietly(PlatReplace *r) {
  if (r->fd >= 0) ::close(r->fd);
  r->fd = -1;
}

} // namespace

int platReplaceOpen(PlatReplace *r, const std::string &hostPath, mode_t newMode) {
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
    r->fd = fd;
    r->tempPath = std::move(temp);
    r->targetPath = hostPath;
    if (hadFile && ::fchmod(fd, old.st_mode & 07777) != 0) {
      const int e = errno;
      platReplaceAbandon(r);
      return e;
    }
    return 0;
  }
  return EEXIST;
}

int platReplaceWrite(PlatReplace *r, const void *data, size_t size) {
  if (r->fd < 0) return EBADF;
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
  if (::fsync(r->fd) != 0) e = errno;
  if (::close(r->fd) != 0 && e == 0) e = errno;
  r->fd = -1;
  if (e == 0 && ::rename(r->tempPath.c_str(), r->targetPath.c_str()) != 0) e = errno;
  if (e != 0) {
    ::unlink(r->tempPath.c_str());
    *r = PlatReplace{};
    return e;
  }
  // The rename itself reaches the disc with the folder.
  const int dir = ::open(folderOf(r->targetPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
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

int platReplaceFile(const std::string &hostPath, std::string_view contents, mode_t newMode) {
  PlatReplace r;
  int e = platReplaceOpen(&r, hostPath, newMode);
  if (e != 0) return e;
  e = platReplaceWrite(&r, contents.data(), contents.size());
  if (e != 0) {
    platReplaceAbandon(&r);
    return e;
  }
  return platReplaceCommit(&r);
}

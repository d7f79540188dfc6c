// Named pipes on sequenced-packet Unix-domain sockets (see winpipe.h).
// Layout of a pipe's folder: "<k>.owner" marks instance k as made (the
// owner's process id and default wait), "<k>.sock" is its socket while it
// waits for a client; the socket file goes away when a client is taken, so
// a busy instance is one with an owner and no socket. Sockets are reached
// through /proc/self/fd/<folder>/ so that long state folders stay within
// the socket path limit. Owns every descriptor of its handles.

#include "winpipe.h"

#include "platsettings.h"
#include "plattable.h"
#include "winbase.h"
#include "winerr.h"
#include "winhandle.h"
#include "winproc.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr DWORD kWaitStepMs = 10;
constexpr size_t kMaxEncodedName = 200;
constexpr DWORD kDefaultWaitMs = 50;

HANDLE failHandle(DWORD code) {
  SetLastError(code);
  return INVALID_HANDLE_VALUE;
}

// The pipe's own name (after "PIPE\"), lower-cased; an error for a name
// that is not a local pipe.
DWORD parsePipeName(const char *path, std::string &name) {
  if (!path) return ERROR_INVALID_NAME;
  std::string p(path);
  std::string server;
  size_t at;
  if (p.rfind("\\\\", 0) == 0) {
    size_t slash = p.find('\\', 2);
    if (slash == std::string::npos) return ERROR_INVALID_NAME;
    server = p.substr(2, slash - 2);
    at = slash;
  } else {
    at = 0;
  }
  if (p.size() < at + 6 || strncasecmp(p.c_str() + at, "\\PIPE\\", 6) != 0) return ERROR_INVALID_NAME;
  if (!server.empty() && server != "." && !platIsThisComputer(server.c_str())) return ERROR_BAD_NETPATH;
  name = p.substr(at + 6);
  if (name.empty()) return ERROR_INVALID_NAME;
  for (auto &ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return ERROR_SUCCESS;
}

// A file name standing for the pipe name: letters, digits, '-' and '_' as
// they are, every other byte as %XX (so no name reaches another folder).
std::string encodeName(const std::string &name) {
  std::string out;
  char b[4];
  for (unsigned char ch : name) {
    if (std::isalnum(ch) || ch == '-' || ch == '_') {
      out += static_cast<char>(ch);
    } else {
      std::snprintf(b, sizeof b, "%%%02X", ch);
      out += b;
    }
  }
  return out;
}

DWORD pipeFolder(const char *path, std::string &dir) {
  std::string name;
  DWORD rc = parsePipeName(path, name);
  if (rc != ERROR_SUCCESS) return rc;
  std::string enc = encodeName(name);
  if (enc.size() > kMaxEncodedName) return ERROR_INVALID_NAME;
  std::string root = platStateSubdir("pipe");
  if (root.empty()) return ERROR_PATH_NOT_FOUND;
  dir = root + "/" + enc;
  return ERROR_SUCCESS;
}

// A socket address for a file of the folder open as dirFd.
sockaddr_un socketAddress(int dirFd, int index, const char *suffix = "") {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "/proc/self/fd/%d/%d.sock%s", dirFd, index, suffix);
  return a;
}

// A hook the tests use to stop a server between making its socket and
// offering it under the instance's name.
void (*g_beforeOffer)() = nullptr;

std::string ownerFile(const std::string &dir, int k) { return dir + "/" + std::to_string(k) + ".owner"; }
std::string sockFile(const std::string &dir, int k) { return dir + "/" + std::to_string(k) + ".sock"; }

struct Owner {
  long pid = 0;
  DWORD defaultWait = kDefaultWaitMs;
};

bool readOwner(const std::string &file, Owner &o) {
  FILE *f = std::fopen(file.c_str(), "r");
  if (!f) return false;
  unsigned long wait = kDefaultWaitMs;
  int n = std::fscanf(f, "%ld %lu", &o.pid, &wait);
  std::fclose(f);
  o.defaultWait = static_cast<DWORD>(wait);
  return n >= 1 && o.pid > 0;
}

// The instances of a folder whose owner is alive; stale ones are left out.
std::vector<std::pair<int, Owner>> liveInstances(const std::string &dir) {
  std::vector<std::pair<int, Owner>> out;
  DIR *d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent *e = readdir(d)) {
    int k;
    char tail[16];
    if (std::sscanf(e->d_name, "%d.%15s", &k, tail) != 2 || std::strcmp(tail, "owner") != 0) continue;
    Owner o;
    if (readOwner(ownerFile(dir, k), o) && platProcessAlive(o.pid)) {
      out.emplace_back(k, o);
    }
  }
  closedir(d);
  std::sort(out.begin(), out.end(), [](auto &a, auto &b) { return a.first < b.first; });
  return out;
}

struct PipeObject : PlatFdObject {
  PipeObject() : PlatFdObject(-1) {}
  ~PipeObject() override {
    if (listenFd >= 0) ::close(listenFd);
    if (server) {
      ::unlink(sockFile(dir, index).c_str());
      ::unlink(ownerFile(dir, index).c_str());
      ::rmdir(dir.c_str()); // the last instance takes the folder with it
    }
  }

  int readOwn(LPVOID buffer, DWORD bytes, LPDWORD got) override {
    if (got) *got = 0;
    if (fd < 0) return platFail(ERROR_PIPE_NOT_CONNECTED);
    if (restPos >= rest.size()) {
      rest.clear();
      restPos = 0;
      ssize_t len;
      do {
        len = ::recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC);
      } while (len < 0 && errno == EINTR);
      if (len < 0) return platFail(errno == ECONNRESET ? ERROR_BROKEN_PIPE : platErrnoToWin32(errno));
      if (len == 0) return platFail(ERROR_BROKEN_PIPE); // the other end closed
      rest.resize(static_cast<size_t>(len));
      ssize_t n;
      do {
        n = ::recv(fd, rest.data(), rest.size(), 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) {
        rest.clear();
        return platFail(n == 0 ? ERROR_BROKEN_PIPE : platErrnoToWin32(errno));
      }
      rest.resize(static_cast<size_t>(n));
    }
    const size_t n = std::min<size_t>(bytes, rest.size() - restPos);
    if (n) std::memcpy(buffer, rest.data() + restPos, n);
    restPos += n;
    if (got) *got = static_cast<DWORD>(n);
    if (restPos < rest.size()) return platFail(ERROR_MORE_DATA);
    return TRUE;
  }

  int writeOwn(LPCVOID buffer, DWORD bytes, LPDWORD put) override {
    if (put) *put = 0;
    if (fd < 0) return platFail(ERROR_PIPE_NOT_CONNECTED);
    if (bytes == 0) return TRUE;
    ssize_t n;
    do {
      n = ::send(fd, buffer, bytes, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return platFail(errno == EPIPE || errno == ECONNRESET ? ERROR_NO_DATA : platErrnoToWin32(errno));
    if (put) *put = static_cast<DWORD>(n);
    return TRUE;
  }

  // Binds and listens on the instance's socket: the instance is free.
  DWORD listenNow() {
    int dirFd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return platErrnoToWin32(errno);
    int s = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    DWORD rc = ERROR_SUCCESS;
    if (s < 0) {
      rc = platErrnoToWin32(errno);
    } else {
      ::unlink(sockFile(dir, index).c_str());
      // The socket is made and listening under a name of its own first and
      // only then renamed to the instance's name: a client that waited for
      // the name (WaitNamedPipeA) never finds it before it takes connections.
      const std::string made = sockFile(dir, index) + ".new";
      ::unlink(made.c_str());
      sockaddr_un a = socketAddress(dirFd, index, ".new");
      // Backlog 0: one client at most waits for the accept; the next finds
      // the instance busy.
      if (::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(s, 0) != 0) {
        rc = platErrnoToWin32(errno);
        ::close(s);
        ::unlink(made.c_str());
      } else {
        if (g_beforeOffer) g_beforeOffer();
        if (::rename(made.c_str(), sockFile(dir, index).c_str()) != 0) {
          rc = platErrnoToWin32(errno);
          ::close(s);
          ::unlink(made.c_str());
        } else {
          listenFd = s;
        }
      }
    }
    ::close(dirFd);
    return rc;
  }

  bool server = false;
  bool cut = false; // the client was cut off
  std::string dir;
  int index = -1;
  int listenFd = -1;
  std::vector<uint8_t> rest; // the unread part of the last message
  size_t restPos = 0;
};

} // namespace

void platPipeSetBeforeOfferForTest(void (*hook)()) { g_beforeOffer = hook; }

bool platIsPipeName(LPCSTR path) {
  std::string name;
  DWORD rc = parsePipeName(path, name);
  return rc == ERROR_SUCCESS || rc == ERROR_BAD_NETPATH;
}

HANDLE CreateNamedPipeA(LPCSTR name, DWORD, DWORD pipeMode, DWORD maxInstances, DWORD, DWORD, DWORD defaultTimeout,
                        LPSECURITY_ATTRIBUTES) {
  if (!(pipeMode & PIPE_TYPE_MESSAGE) || maxInstances == 0 || maxInstances > PIPE_UNLIMITED_INSTANCES)
    return failHandle(ERROR_INVALID_PARAMETER);
  std::string dir;
  DWORD rc = pipeFolder(name, dir);
  if (rc != ERROR_SUCCESS) return failHandle(rc);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return failHandle(platErrnoToWin32(errno));
  for (int k = 0; k < static_cast<int>(maxInstances); ++k) {
    const std::string of = ownerFile(dir, k);
    int f = ::open(of.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (f < 0 && errno == EEXIST) {
      Owner o;
      // An instance left by a process that has gone is taken over.
      if (readOwner(of, o) && platProcessAlive(o.pid)) continue;
      ::unlink(of.c_str());
      f = ::open(of.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    if (f < 0) continue;
    const std::string text =
        std::to_string(getpid()) + " " + std::to_string(defaultTimeout ? defaultTimeout : kDefaultWaitMs) + "\n";
    const bool written = ::write(f, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(f);
    auto *p = new PipeObject;
    p->server = true;
    p->dir = dir;
    p->index = k;
    rc = written ? p->listenNow() : ERROR_WRITE_PROTECT;
    if (rc != ERROR_SUCCESS) {
      delete p;
      return failHandle(rc);
    }
    return static_cast<HANDLE>(static_cast<PlatObject *>(p));
  }
  return failHandle(ERROR_PIPE_BUSY);
}

BOOL ConnectNamedPipe(HANDLE h, LPVOID) {
  auto *p = platObject<PipeObject>(h);
  if (!p || !p->server) return platFail(ERROR_INVALID_HANDLE);
  if (p->fd >= 0 && !p->cut) return platFail(ERROR_PIPE_CONNECTED);
  if (p->fd >= 0) { // given back by DisconnectNamedPipe: the old client goes
    ::close(p->fd);
    p->fd = -1;
    p->cut = false;
  }
  if (p->listenFd < 0) {
    DWORD rc = p->listenNow();
    if (rc != ERROR_SUCCESS) return platFail(rc);
  }
  int c;
  do {
    c = ::accept4(p->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  } while (c < 0 && errno == EINTR);
  if (c < 0) return platFailErrno();
  // The instance is taken: no other client reaches it until it is offered again.
  ::close(p->listenFd);
  p->listenFd = -1;
  ::unlink(sockFile(p->dir, p->index).c_str());
  p->fd = c;
  p->rest.clear();
  p->restPos = 0;
  return TRUE;
}

BOOL DisconnectNamedPipe(HANDLE h) {
  auto *p = platObject<PipeObject>(h);
  if (!p || !p->server) return platFail(ERROR_INVALID_HANDLE);
  if (p->fd >= 0) {
    ::shutdown(p->fd, SHUT_RDWR); // the descriptor goes at the next connect or close
    p->cut = true;
  }
  p->rest.clear();
  p->restPos = 0;
  return TRUE;
}

BOOL WaitNamedPipeA(LPCSTR name, DWORD timeout) {
  std::string dir;
  DWORD rc = pipeFolder(name, dir);
  if (rc != ERROR_SUCCESS) return platFail(rc);
  const uint64_t start = platElapsedMs();
  for (;;) {
    auto live = liveInstances(dir);
    if (live.empty()) return platFail(ERROR_FILE_NOT_FOUND);
    struct stat st;
    for (auto &inst : live)
      if (::stat(sockFile(dir, inst.first).c_str(), &st) == 0) return TRUE;
    DWORD limit = timeout == NMPWAIT_USE_DEFAULT_WAIT ? live.front().second.defaultWait : timeout;
    if (limit != NMPWAIT_WAIT_FOREVER && platElapsedMs() - start >= limit) return platFail(ERROR_SEM_TIMEOUT);
    Sleep(kWaitStepMs);
  }
}

HANDLE platOpenPipeClient(LPCSTR path) {
  std::string dir;
  DWORD rc = pipeFolder(path, dir);
  if (rc != ERROR_SUCCESS) return failHandle(rc);
  auto live = liveInstances(dir);
  if (live.empty()) return failHandle(ERROR_FILE_NOT_FOUND);
  int dirFd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return failHandle(ERROR_FILE_NOT_FOUND);
  int connected = -1;
  for (auto &inst : live) {
    int s = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) break;
    sockaddr_un a = socketAddress(dirFd, inst.first);
    if (::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
      int fl = fcntl(s, F_GETFL);
      fcntl(s, F_SETFL, fl & ~O_NONBLOCK);
      connected = s;
      break;
    }
    ::close(s); // taken, or not offered at the moment: the next instance
  }
  ::close(dirFd);
  if (connected < 0) return failHandle(ERROR_PIPE_BUSY);
  auto *p = new PipeObject;
  p->fd = connected;
  return static_cast<HANDLE>(static_cast<PlatObject *>(p));
}

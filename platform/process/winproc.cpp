// Pipes, processes and standard handles over POSIX descriptors and
// posix_spawn. Pipe ends and child processes are objects of the layer, checked
// on every call and freed by CloseHandle. A program is never run through a
// shell, and the current directory is never searched for one.

#include "winproc.h"
#include "winsync.h"

#include "winbase.h"
#include "winerr.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Maps Win32 pipe, process and standard-handle calls onto descriptors and child pids. Calls
// resolve a HANDLE to a typed layer object first; fdOf falls back to the console descriptors when
// it is not a descriptor object. CreateProcessA splits the command line, finds the program, spawns
// it and hands back a ProcessObject, which the wait and exit-code calls then reap. A child's
// status can be collected from the kernel only once, so that object keeps it for later calls.
extern char **environ;

namespace {

// A child process; the handle reaps it once it has ended, so that it leaves
// no zombie behind.
struct ProcessObject : PlatObject {
  explicit ProcessObject(pid_t p) : pid(p) {}
  // Collects the child if it has already ended but does not block, so closing the handle of a
  // running child neither waits for it nor ends it.
  ~ProcessObject() override { reap(false); }
  void reap(bool wait) {
    // Once collected, the pid may be given to a new process, so it must not be waited on again.
    if (reaped) return;
    int status = 0;
    if (waitpid(pid, &status, wait ? 0 : WNOHANG) == pid) {
      reaped = true;
      // A child ended by a signal gets 128 plus the signal number, as shells report it: SIGKILL
      // (9) gives 137.
      exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }
  pid_t pid;
  bool reaped = false;
  int exitCode = 0;
};

// The primary thread of a child: nothing to do but be closed.
struct ThreadObject : PlatObject {};

// The descriptor behind a pipe end or a standard handle, or -1.
int fdOf(HANDLE h) {
  if (auto *o = platObject<PlatFdObject>(h)) return o->fd;
  return platConsoleFd(h);
}

// The index is also the POSIX descriptor number, which SetStdHandle relies on when it passes it to
// dup2.
int stdIndex(DWORD which) {
  if (which == STD_INPUT_HANDLE) return 0;
  if (which == STD_OUTPUT_HANDLE) return 1;
  if (which == STD_ERROR_HANDLE) return 2;
  return -1;
}

bool executable(const std::string &path) { return access(path.c_str(), X_OK) == 0; }

// The program's path: as given when it holds a slash, else from this
// program's directory or PATH. Empty when not found.
std::string findProgram(std::string name) {
  // Windows callers name programs with ".exe", which host files lack: "tool.EXE" becomes "tool". A
  // name that is only ".exe" is left whole.
  if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0)
    name.resize(name.size() - 4);
  if (name.empty()) return std::string();
  if (name.find('/') != std::string::npos) return executable(name) ? name : std::string();
  std::string self = platProgramDirectory();
  // This program's own directory comes before PATH, so a helper installed beside it wins over one
  // of the same name elsewhere.
  if (!self.empty() && executable(self + "/" + name)) return self + "/" + name;
  const char *path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // An empty PATH entry means the current directory, just as "." does, so both are skipped: in
    // "/usr/bin::/bin" only the two named folders are tried.
    if (!dir.empty() && dir != "." && executable(dir + "/" + name)) return dir + "/" + name;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return std::string();
}

// Splits a command line into words: blanks separate, double quotes group.
std::vector<std::string> splitCommandLine(const char *line) {
  std::vector<std::string> words;
  std::string cur;
  // have records that a word has begun even if it holds no characters, so a "" argument survives:
  // a "" b gives three words. Quotes may also open inside a word: x"a b"y gives the single word xa
  // by. Backslashes are ordinary characters, and an unclosed quote runs to the end of the line.
  bool inQuote = false, have = false;
  for (const char *p = line; *p; p++) {
    if (*p == '"') {
      inQuote = !inQuote;
      have = true;
    } else if ((*p == ' ' || *p == '\t') && !inQuote) {
      if (have) words.push_back(cur);
      cur.clear();
      have = false;
    } else {
      cur += *p;
      have = true;
    }
  }
  if (have) words.push_back(cur);
  return words;
}

}  // namespace

std::string platProgramDirectory() {
  char buf[PATH_MAX];
  // readlink adds no terminator, so one byte is held back for it. Failure gives an empty string,
  // which callers must check before joining a file name to it.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  buf[n] = '\0';
  std::string path(buf);
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The object owns its descriptor; a negative fd means there is none to close.
PlatFdObject::~PlatFdObject() {
  if (fd >= 0) close(fd);
}

BOOL CreatePipe(PHANDLE readPipe, PHANDLE writePipe, LPSECURITY_ATTRIBUTES sa, DWORD) {
  if (!readPipe || !writePipe) return platFail(ERROR_INVALID_PARAMETER);
  int fds[2];
  bool inherit = sa && sa->bInheritHandle;
  // Without inheritance both ends are close-on-exec. A child that kept a copy of the write end
  // would stop the reader from ever seeing end of file. pipe2 sets the flag as the pipe is made,
  // so a spawn on another thread cannot slip in between.
  if (pipe2(fds, inherit ? 0 : O_CLOEXEC) != 0) return platFailErrno();
  *readPipe = new PlatFdObject(fds[0]);
  *writePipe = new PlatFdObject(fds[1]);
  return TRUE;
}

BOOL SetHandleInformation(HANDLE h, DWORD mask, DWORD flags) {
  int fd = fdOf(h);
  if (fd < 0) return platFail(ERROR_INVALID_HANDLE);
  if (mask & HANDLE_FLAG_INHERIT) {
    int cur = fcntl(fd, F_GETFD);
    if (cur < 0) return platFailErrno();
    // The flags have opposite senses: inheritable means FD_CLOEXEC is clear. mask selects what to
    // change and flags gives the new value, so other mask bits are accepted without effect.
    int next = (flags & HANDLE_FLAG_INHERIT) ? (cur & ~FD_CLOEXEC) : (cur | FD_CLOEXEC);
    if (fcntl(fd, F_SETFD, next) != 0) return platFailErrno();
  }
  return TRUE;
}

BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES,
                    LPSECURITY_ATTRIBUTES, BOOL inheritHandles, DWORD, LPVOID, LPCSTR currentDirectory,
                    LPSTARTUPINFOA si, LPPROCESS_INFORMATION pi) {
  if (!pi || (!applicationName && !commandLine)) return platFail(ERROR_INVALID_PARAMETER);
  std::vector<std::string> words = splitCommandLine(commandLine ? commandLine : "");
  // applicationName decides which file runs, but the child's argv[0] stays the first word of the
  // command line. With no words at all, the program name fills in as argv[0].
  std::string program = applicationName ? applicationName : (words.empty() ? "" : words[0]);
  if (words.empty()) words.push_back(program);
  std::string path = findProgram(program);
  if (path.empty()) return platFail(ERROR_FILE_NOT_FOUND);
  // A start directory is refused rather than ignored, so the child never runs in an unexpected
  // place. Returning before the file actions are set up leaves nothing to release.
  if (currentDirectory) return platFail(ERROR_NOT_SUPPORTED);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (si && (si->dwFlags & STARTF_USESTDHANDLES) && inheritHandles) {
    HANDLE std[3] = {si->hStdInput, si->hStdOutput, si->hStdError};
    for (int i = 0; i < 3; i++) {
      int fd = fdOf(std[i]);
      // The copy made by dup2 does not carry close-on-exec, so a pipe end that is itself not
      // inheritable still reaches the child as descriptor 0, 1 or 2.
      if (fd >= 0 && fd != i) posix_spawn_file_actions_adddup2(&actions, fd, i);
    }
  }
  std::vector<char *> argv;
  // These pointers refer into words, which must stay unchanged until posix_spawn returns.
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number, so errno is not consulted here.
  if (rc != 0) return platFail(platErrnoToWin32(rc));
  // The caller receives two separate handles and has to close both.
  pi->hProcess = new ProcessObject(pid);
  pi->hThread = new ThreadObject();
  pi->dwProcessId = static_cast<DWORD>(pid);
  // On Linux the first thread of a process has the process id as its thread id.
  pi->dwThreadId = static_cast<DWORD>(pid);
  return TRUE;
}

BOOL SetStdHandle(DWORD which, HANDLE h) {
  int i = stdIndex(which);
  int fd = fdOf(h);
  if (i < 0 || fd < 0) return platFail(ERROR_INVALID_HANDLE);
  if (fd == i) return TRUE;
  // Text still buffered in stdio belongs to the old target, so it is flushed before the descriptor
  // is switched.
  if (i == 1) std::fflush(stdout);
  if (i == 2) std::fflush(stderr);
  // Replaces the descriptor itself, so stdio and children started later follow it. The caller's
  // handle keeps its own descriptor and can be closed independently.
  if (dup2(fd, i) < 0) return platFailErrno();
  return TRUE;
}

BOOL WriteFile(HANDLE h, LPCVOID buffer, DWORD bytes, LPDWORD written, LPVOID) {
  // An object may do the transfer itself: a result of 0 or more from writeOwn is the final answer,
  // and a negative one passes the write on to the descriptor below.
  if (auto *o = platObject<PlatFdObject>(h); o && o->mayTransfer(true) == ERROR_SUCCESS)
    if (int r = o->writeOwn(buffer, bytes, written); r >= 0) return r;
  int fd = fdOf(h);
  if (written) *written = 0;
  if (fd < 0) return platFail(ERROR_INVALID_HANDLE);
  auto *object = platObject<PlatFdObject>(h);
  if (object && object->mayTransfer(true) != ERROR_SUCCESS) return platFail(object->mayTransfer(true));
  // A reader that went away must give ERROR_BROKEN_PIPE, not kill the
  // process: SIGPIPE is held for the write and a pending one is taken back.
  // A regular file has no reader to lose.
  const bool holdPipe = !(object && object->regularFile);
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  if (holdPipe) pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  const char *p = static_cast<const char *>(buffer);
  DWORD done = 0;
  int err = 0;
  // write may accept only part of the data, so the loop continues from done until all bytes are
  // out or an error occurs.
  while (done < bytes) {
    ssize_t n = write(fd, p + done, bytes - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<DWORD>(n);
  }
  // This has to come before the old mask is restored, or the pending SIGPIPE would be delivered
  // then. The zero timeout keeps the call from blocking when no signal is pending, for instance
  // because SIGPIPE is ignored.
  if (holdPipe && err == EPIPE) {
    struct timespec zero = {0, 0};
    sigtimedwait(&pipeSet, nullptr, &zero);
  }
  if (holdPipe) pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // The count is reported on failure too: if 3000 of 8192 bytes went out before the reader closed,
  // *written is 3000 and the error is ERROR_BROKEN_PIPE.
  if (written) *written = done;
  if (err) return platFail(platErrnoToWin32(err));
  return TRUE;
}

BOOL ReadFile(HANDLE h, LPVOID buffer, DWORD bytes, LPDWORD read, LPVOID) {
  if (auto *o = platObject<PlatFdObject>(h); o && o->mayTransfer(false) == ERROR_SUCCESS)
    if (int r = o->readOwn(buffer, bytes, read); r >= 0) return r;
  int fd = fdOf(h);
  if (read) *read = 0;
  if (fd < 0) return platFail(ERROR_INVALID_HANDLE);
  if (auto *o = platObject<PlatFdObject>(h); o && o->mayTransfer(false) != ERROR_SUCCESS)
    return platFail(o->mayTransfer(false));
  ssize_t n;
  do {
    // One successful read is enough, so fewer bytes than asked is normal, and end of file is TRUE
    // with *read at 0. The :: is needed because the parameter named read hides the function.
    n = ::read(fd, buffer, bytes);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return platFailErrno();
  if (read) *read = static_cast<DWORD>(n);
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds) {
  if (platIsEvent(h)) return platWaitEvent(h, milliseconds);
  auto *p = platObject<ProcessObject>(h);
  if (!p) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  if (milliseconds == INFINITE) {
    p->reap(true);
    return WAIT_OBJECT_0;
  }
  // The full-width clock is used because GetTickCount wraps, which could put the deadline in the
  // past.
  uint64_t until = platElapsedMs() + milliseconds;
  for (;;) {
    // Checking the child before the clock lets a timeout of 0 work as a single poll, and reports a
    // child that ended just as the time ran out. The 5 ms pause means a wait can overrun slightly.
    p->reap(false);
    if (p->reaped) return WAIT_OBJECT_0;
    if (platElapsedMs() >= until) return WAIT_TIMEOUT;
    Sleep(5);
  }
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  auto *p = platObject<ProcessObject>(process);
  if (!p || !exitCode) return platFail(ERROR_INVALID_HANDLE);
  // Picks up the status without blocking, so this works without a prior wait. Host exit codes stop
  // at 255, so a finished child cannot be mistaken for STILL_ACTIVE (259).
  p->reap(false);
  constexpr DWORD STILL_ACTIVE = 259;
  *exitCode = p->reaped ? static_cast<DWORD>(p->exitCode) : STILL_ACTIVE;
  return TRUE;
}

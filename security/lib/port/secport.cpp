// The Dos functions over POSIX threads and files, the library's six locks and
// the system helpers. Mutexes are recursive for their owner as Win32's are,
// and an owner that died holding one leaves it acquirable. Files that hold
// secrets are created owner-only; nothing here ever widens a file's access.

#include "secport.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "winapi.h"

int sec_return_error(int code) { return code; }

// ---- mutexes --------------------------------------------------------------

namespace {

constexpr uint32_t kMutexMagic = 0x4d555458;  // "MUTX"
constexpr uint32_t kEventMagic = 0x45564e54;  // "EVNT"

// The handle given to callers is a pointer to this heap cell. DosEvent also begins with its magic
// word, so a mutex handle passed to an event call, or the reverse, is recognised by reading that
// first word.
struct DosMutex {
  uint32_t magic;
  pthread_mutex_t m;
};

// The flag, not the condition variable, holds the state: m guards it and cv merely wakes threads
// to look at it again. A post made before anyone waits is therefore kept.
struct DosEvent {
  uint32_t magic;
  pthread_mutex_t m;
  pthread_cond_t cv;
  bool signalled;
};

// Gives null for a null handle or a cell of another kind, and the callers test for that. The cell
// itself must still be allocated, as its first word is read.
DosMutex *mutexOf(HMTX h) {
  auto *m = static_cast<DosMutex *>(h);
  return m != nullptr && m->magic == kMutexMagic ? m : nullptr;
}

DosEvent *eventOf(HEV h) {
  auto *e = static_cast<DosEvent *>(h);
  return e != nullptr && e->magic == kEventMagic ? e : nullptr;
}

// Builds the absolute time that the pthread timed calls expect, with the nanoseconds kept below
// one second as they require. With 1500 ms and a clock at 10 s + 700000000 ns, the sum is 11 s +
// 1200000000 ns, which the carry turns into 12 s + 200000000 ns.
timespec deadlineAfter(clockid_t clock, SEC_ULONG ms) {
  timespec ts{};
  clock_gettime(clock, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += long(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

}  // namespace

// The name and the third argument are ignored, so two calls with the same name give two unrelated
// mutexes. The handle is written only on success, and DosCloseMutexSem frees the cell.
SEC_ULONG DosCreateMutexSem(const char *, HMTX *out, SEC_ULONG, int initiallyOwned) {
  if (out == nullptr) return DOS_FAILED;
  auto *m = new (std::nothrow) DosMutex;
  if (m == nullptr) return DOS_FAILED;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  // Robust mode makes the next locker receive EOWNERDEAD when the owning thread ended without
  // unlocking; without it that locker would block forever. DosRequestMutexSem handles that result.
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  int rc = pthread_mutex_init(&m->m, &attr);
  pthread_mutexattr_destroy(&attr);
  if (rc != 0) {
    delete m;
    return DOS_FAILED;
  }
  m->magic = kMutexMagic;
  if (initiallyOwned) pthread_mutex_lock(&m->m);
  *out = m;
  return DOS_OK;
}

// A null or foreign handle is ignored and still reports DOS_OK. No thread may hold the mutex or
// wait on it here, since the cell is destroyed and freed.
SEC_ULONG DosCloseMutexSem(HMTX mutex) {
  DosMutex *m = mutexOf(mutex);
  if (m != nullptr) {
    m->magic = 0;
    pthread_mutex_destroy(&m->m);
    delete m;
  }
  return DOS_OK;
}

// The mutex is recursive, so a thread that already owns it succeeds at once, and each successful
// request needs its own release. A timeout of 0 only tries the lock, and a busy mutex then gives
// DOS_TIMEOUT.
SEC_ULONG DosRequestMutexSem(HMTX mutex, SEC_ULONG timeoutMs) {
  DosMutex *m = mutexOf(mutex);
  if (m == nullptr) return DOS_FAILED;
  int rc;
  if (timeoutMs == DOS_WAIT_FOREVER) {
    rc = pthread_mutex_lock(&m->m);
  } else if (timeoutMs == 0) {
    rc = pthread_mutex_trylock(&m->m);
  } else {
    // pthread_mutex_timedlock measures against CLOCK_REALTIME, so the deadline must come from that
    // clock and not from the monotonic one used for events.
    timespec deadline = deadlineAfter(CLOCK_REALTIME, timeoutMs);
    rc = pthread_mutex_timedlock(&m->m, &deadline);
  }
  // With EOWNERDEAD the caller does hold the lock, but it must be marked consistent before it is
  // unlocked, or later requests would fail with ENOTRECOVERABLE. The data it protects may have
  // been left half changed by the dead owner.
  if (rc == EOWNERDEAD) {
    // An abandoned mutex counts as acquired.
    pthread_mutex_consistent(&m->m);
    return DOS_OK;
  }
  if (rc == 0) return DOS_OK;
  if (rc == EBUSY || rc == ETIMEDOUT) return DOS_TIMEOUT;
  return DOS_FAILED;
}

// A recursive mutex checks its owner, so a release by a thread that does not hold it gives
// DOS_FAILED and leaves the lock as it was.
SEC_ULONG DosReleaseMutexSem(HMTX mutex) {
  DosMutex *m = mutexOf(mutex);
  if (m == nullptr) return DOS_FAILED;
  return pthread_mutex_unlock(&m->m) == 0 ? DOS_OK : DOS_FAILED;
}

// ---- events (manual reset) ------------------------------------------------

SEC_ULONG DosCreateEventSem(const char *, HEV *out, SEC_ULONG, int initialState) {
  if (out == nullptr) return DOS_FAILED;
  auto *e = new (std::nothrow) DosEvent;
  if (e == nullptr) return DOS_FAILED;
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // Timed waits on this condition variable then use the monotonic clock, matching the deadline in
  // DosWaitEventSem. Setting the wall clock cannot lengthen or shorten a wait.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  bool ok = pthread_mutex_init(&e->m, nullptr) == 0;
  // If the condition variable fails, the mutex already made is destroyed here, so the common exit
  // below has just the memory left to free.
  if (ok && pthread_cond_init(&e->cv, &attr) != 0) {
    pthread_mutex_destroy(&e->m);
    ok = false;
  }
  pthread_condattr_destroy(&attr);
  if (!ok) {
    delete e;
    return DOS_FAILED;
  }
  e->magic = kEventMagic;
  e->signalled = initialState != 0;
  *out = e;
  return DOS_OK;
}

SEC_ULONG DosCloseEventSem(HEV event) {
  DosEvent *e = eventOf(event);
  if (e != nullptr) {
    e->magic = 0;
    pthread_cond_destroy(&e->cv);
    pthread_mutex_destroy(&e->m);
    delete e;
  }
  return DOS_OK;
}

// Wakes all current waiters and leaves the event set, so later waits return at once until
// DosResetEventSem clears it. Posting an event that is already set changes nothing.
SEC_ULONG DosPostEventSem(HEV event) {
  DosEvent *e = eventOf(event);
  if (e == nullptr) return DOS_FAILED;
  pthread_mutex_lock(&e->m);
  e->signalled = true;
  pthread_cond_broadcast(&e->cv);
  pthread_mutex_unlock(&e->m);
  return DOS_OK;
}

// The count is the state, 1 for set and 0 for clear, and not the number of posts.
SEC_ULONG DosQueryEventSem(HEV event, SEC_ULONG *count) {
  DosEvent *e = eventOf(event);
  if (e == nullptr || count == nullptr) return DOS_FAILED;
  pthread_mutex_lock(&e->m);
  *count = e->signalled ? 1 : 0;
  pthread_mutex_unlock(&e->m);
  return DOS_OK;
}

// Reports the state before the reset. Reading and clearing under one lock means a post from
// another thread falls wholly before or wholly after the reset and is not lost between the two
// steps.
SEC_ULONG DosResetEventSem(HEV event, SEC_ULONG *count) {
  DosEvent *e = eventOf(event);
  if (e == nullptr || count == nullptr) return DOS_FAILED;
  pthread_mutex_lock(&e->m);
  *count = e->signalled ? 1 : 0;
  e->signalled = false;
  pthread_mutex_unlock(&e->m);
  return DOS_OK;
}

SEC_ULONG DosWaitEventSem(HEV event, SEC_ULONG timeoutMs) {
  DosEvent *e = eventOf(event);
  if (e == nullptr) return DOS_FAILED;
  timespec deadline = deadlineAfter(CLOCK_MONOTONIC, timeoutMs);
  pthread_mutex_lock(&e->m);
  int rc = 0;
  // The flag is tested again after every wake because condition variables may wake without a post.
  // An event that is already set skips the loop, so even a timeout of 0 then succeeds.
  while (!e->signalled && rc == 0) {
    if (timeoutMs == DOS_WAIT_FOREVER) rc = pthread_cond_wait(&e->cv, &e->m);
    else if (timeoutMs == 0) rc = ETIMEDOUT;
    else rc = pthread_cond_timedwait(&e->cv, &e->m, &deadline);
  }
  // The flag is read before the lock is dropped and takes precedence over rc, so a post that
  // arrives just as the wait times out still counts as success.
  bool signalled = e->signalled;
  pthread_mutex_unlock(&e->m);
  if (signalled) return DOS_OK;
  return rc == ETIMEDOUT ? DOS_TIMEOUT : DOS_FAILED;
}

// ---- files, pipes, sleeping ----------------------------------------------

namespace {

// Maps a client path to a host path through platToHostPath. A null, empty or unmappable path gives
// false and leaves *out untouched.
bool hostPath(const char *clientPath, std::string *out) {
  if (clientPath == nullptr || *clientPath == '\0') return false;
  auto host = platToHostPath(clientPath);
  if (!host) return false;
  *out = *host;
  return true;
}

}  // namespace

SEC_ULONG DosSleep(SEC_ULONG ms) {
  Sleep(ms);
  return DOS_OK;
}

// Without DOS_COPY_REPLACE an existing target makes the copy fail. A source that is missing or is
// not a regular file, such as a directory, fails before the target is touched.
SEC_ULONG DosCopy(const char *source, const char *target, SEC_ULONG options) {
  std::string from, to;
  if (!hostPath(source, &from) || !hostPath(target, &to)) return DOS_FAILED;
  namespace fs = std::filesystem;
  std::error_code ec;
  auto how = (options & DOS_COPY_REPLACE) != 0 ? fs::copy_options::overwrite_existing
                                               : fs::copy_options::none;
  if (!fs::is_regular_file(from, ec)) return DOS_FAILED;
  return fs::copy_file(from, to, how, ec) && !ec ? DOS_OK : DOS_FAILED;
}

SEC_ULONG DosDelete(const char *path) {
  std::string host;
  if (!hostPath(path, &host)) return DOS_FAILED;
  return ::unlink(host.c_str()) == 0 ? DOS_OK : DOS_FAILED;
}

// Failures give DOS_PIPE_FAILED rather than DOS_FAILED, and neither output is written then. The
// caller owns both descriptors and closes them.
SEC_ULONG DosCreatePipe(HFILE *readEnd, HFILE *writeEnd, SEC_ULONG) {
  if (readEnd == nullptr || writeEnd == nullptr) return DOS_PIPE_FAILED;
  int fds[2];
  if (::pipe(fds) != 0) return DOS_PIPE_FAILED;  // inheritable, as asked
  *readEnd = fds[0];
  *writeEnd = fds[1];
  return DOS_OK;
}

// Tries the directories in list order and returns the first regular file, in client form and not
// as the mapped host path. For "C:\a;;D:\b\" and "x.txt" it tries C:\a\x.txt, skips the empty
// item, then tries D:\b\x.txt.
SEC_ULONG DosSearchPath(SEC_ULONG, const char *pathList, const char *fileName, char *result,
                        SEC_ULONG resultLen) {
  if (pathList == nullptr || fileName == nullptr || result == nullptr || resultLen == 0)
    return DOS_FAILED;
  std::string list = pathList;
  size_t start = 0;
  // After the last item start becomes size + 1, which ends the loop. The comparison is <= because
  // start equals size after a trailing semicolon, which merely yields one more empty item.
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
    std::string candidate = dir + fileName;
    std::string host;
    struct stat st {};
    if (hostPath(candidate.c_str(), &host) && ::stat(host.c_str(), &st) == 0 &&
        S_ISREG(st.st_mode)) {
      // A hit that does not fit with its terminator ends the search as a failure; later
      // directories are not tried and the buffer is left alone.
      if (candidate.size() + 1 > resultLen) return DOS_FAILED;
      std::memcpy(result, candidate.c_str(), candidate.size() + 1);
      return DOS_OK;
    }
  }
  return DOS_FAILED;
}

// ---- directory search -----------------------------------------------------

namespace {

// A search handle points to this record. The names are collected once by DosFindFirst, so files
// created or deleted later do not disturb the position in next.
struct FindRecord {
  SEC_ULONG mask;
  std::vector<std::pair<std::string, SEC_ULONG>> entries;  // name, attribute word
  size_t next;
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Windows wildcard match, case-insensitive: '*' any run, '?' one character;
// "*.*" also matches names without a dot.
bool wildcardMatch(const char *p, const char *n) {
  if (std::strcmp(p, "*.*") == 0) return true;
  // star marks the last '*' seen and resume the place in the name where its run currently ends. On
  // a mismatch the run grows by one character and matching restarts after the star. With "*a.txt"
  // and "aa.txt", the first 'a' matches, '.' fails against the second 'a', the star then takes one
  // character and the rest matches.
  const char *star = nullptr, *resume = nullptr;
  while (*n != '\0') {
    if (*p == '*') {
      star = p++;
      resume = n;
    } else if (*p == '?' || lower(*p) == lower(*n)) {
      ++p;
      ++n;
    } else if (star != nullptr) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  return *p == '\0';
}

// Follows symbolic links, as stat does. An entry that cannot be examined, for instance a dangling
// link, gets 0.
SEC_ULONG attributesOf(const std::string &hostPath) {
  struct stat st {};
  if (::stat(hostPath.c_str(), &st) != 0) return 0;
  if (S_ISDIR(st.st_mode)) return DOS_ATTR_DIRECTORY;
  SEC_ULONG attrs = DOS_ATTR_ARCHIVE;
  if ((st.st_mode & S_IWUSR) == 0) attrs |= 0x01;  // read-only
  return attrs;
}

// An entry whose attribute word is exactly the archive bit passes whatever the mask is, whereas a
// directory needs a mask of exactly DOS_ATTR_DIRECTORY.
bool matches(SEC_ULONG mask, SEC_ULONG attrs) {
  return attrs == DOS_ATTR_ARCHIVE || (mask == DOS_ATTR_DIRECTORY && attrs == DOS_ATTR_DIRECTORY);
}

// Writes the next matching entry; false when there is none.
bool nextMatch(FindRecord *rec, void *result, SEC_ULONG resultLen) {
  while (rec->next < rec->entries.size()) {
    const auto &[name, attrs] = rec->entries[rec->next++];
    if (!matches(rec->mask, attrs)) continue;
    // Longer names are cut to DOS_FIND_NAME_MAX before the size check, so the check concerns the
    // bytes really written. Nothing but the name is stored; the bytes in front of
    // DOS_FIND_NAME_OFFSET stay as the caller left them.
    size_t len = name.size() < DOS_FIND_NAME_MAX ? name.size() : DOS_FIND_NAME_MAX;
    if (resultLen < DOS_FIND_NAME_OFFSET + len + 1) return false;
    auto *out = static_cast<char *>(result) + DOS_FIND_NAME_OFFSET;
    std::memcpy(out, name.data(), len);
    out[len] = '\0';
    return true;
  }
  return false;
}

}  // namespace

// Splits the pattern at its last separator, reads the whole directory into a record and returns
// the first match. On success the caller owns the handle and must pass it to DosFindClose; when
// nothing matches the record is freed and the handle is null.
SEC_ULONG DosFindFirst(const char *pattern, HDIR *handle, SEC_ULONG attrMask, void *result,
                       SEC_ULONG resultLen, SEC_ULONG *count) {
  if (pattern == nullptr || handle == nullptr || result == nullptr || resultLen == 0)
    return DOS_FAILED;
  std::string client = pattern;
  size_t slash = client.find_last_of("\\/");
  // The separator stays with the directory, so "C:\*.txt" searches "C:\" and not the bare "C:". A
  // pattern without a separator searches the current directory.
  std::string dir = slash == std::string::npos ? "." : client.substr(0, slash + 1);
  std::string wild = slash == std::string::npos ? client : client.substr(slash + 1);
  std::string hostDir;
  if (!hostPath(dir.c_str(), &hostDir)) return DOS_FAILED;
  auto *rec = new (std::nothrow) FindRecord{attrMask, {}, 0};
  if (rec == nullptr) return DOS_FAILED;
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator(hostDir, ec)) {
    std::string name = entry.path().filename().string();
    if (wildcardMatch(wild.c_str(), name.c_str()))
      rec->entries.emplace_back(name, attributesOf(entry.path().string()));
  }
  if (ec || !nextMatch(rec, result, resultLen)) {
    delete rec;
    *handle = nullptr;
    return DOS_FAILED;
  }
  *handle = rec;
  if (count != nullptr) *count = 1;
  return DOS_OK;
}

// Continues from the position kept in the record. When the entries run out it fails with a count
// of 0 but keeps the record, so the handle must still be closed.
SEC_ULONG DosFindNext(HDIR handle, void *result, SEC_ULONG resultLen, SEC_ULONG *count) {
  auto *rec = static_cast<FindRecord *>(handle);
  bool found = rec != nullptr && result != nullptr && nextMatch(rec, result, resultLen);
  if (count != nullptr) *count = found ? 1 : 0;
  return found ? DOS_OK : DOS_FAILED;
}

SEC_ULONG DosFindClose(HDIR handle) {
  if (handle == nullptr) return DOS_FAILED;
  delete static_cast<FindRecord *>(handle);
  return DOS_OK;
}

// ---- processes ------------------------------------------------------------

namespace {

// Splits a command line as the Windows runtime does for the common cases:
// blanks separate arguments, double quotes group, \" is a quote.
std::vector<std::string> splitCommandLine(const std::string &line) {
  std::vector<std::string> args;
  std::string cur;
  // have records that an argument has begun even if it holds no characters, which keeps an empty
  // pair of quotes as an argument. The line: a "" "b c" gives three arguments: a, an empty one,
  // and b c.
  bool inQuotes = false, have = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    // A backslash is special only directly before a quote. In other places it is an ordinary
    // character, so paths such as C:\dir\prog come through unchanged.
    if (c == '\\' && i + 1 < line.size() && line[i + 1] == '"') {
      cur += '"';
      have = true;
      ++i;
    } else if (c == '"') {
      inQuotes = !inQuotes;
      have = true;
    } else if ((c == ' ' || c == '\t') && !inQuotes) {
      if (have) args.push_back(cur);
      cur.clear();
      have = false;
    } else {
      cur += c;
      have = true;
    }
  }
  if (have) args.push_back(cur);
  return args;
}

// Starts the program (its name mapped through the drive table) with no
// inherited descriptors beyond the standard three, in its own process group.
// Returns the pid, or -1 with the Win32 error in *error.
pid_t spawnCommand(const std::string &commandLine, DWORD *error) {
  std::vector<std::string> args = splitCommandLine(commandLine);
  *error = ERROR_FILE_NOT_FOUND;
  if (args.empty()) return -1;
  auto program = platToHostPath(args[0]);
  // Checked before the fork so that a missing or non-executable program is reported to the caller.
  // A failure of execv itself shows up only as exit status 127 of the child.
  if (!program || ::access(program->c_str(), X_OK) != 0) return -1;
  // The array points into the strings of args, which must stay alive and unchanged until execv. It
  // is built before the fork because the child of a threaded process should not allocate memory:
  // another thread may have held the allocator's lock.
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return -1;
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    ::execv(program->c_str(), argv.data());
    ::_exit(127);
  }
  *error = 0;
  return pid;
}

}  // namespace

SEC_ULONG DosStartSession(const STARTDATA *start, SEC_ULONG *sessionId, SEC_ULONG *processId) {
  if (start == nullptr || start->pgmName == nullptr) return DOS_FAILED;
  std::string name = start->pgmName;
  std::string inputs = start->pgmInputs != nullptr ? start->pgmInputs : "";
  if (name.size() + inputs.size() + 10 >= DOS_SESSION_LINE_MAX) return DOS_FAILED;
  // Platform 2 is the Windows NT family. There a name without a drive and root is taken relative
  // to BASEDIR; if that variable is unset or empty, the name stays as given.
  if (sec_os_platform() == 2 && name.find(":\\") == std::string::npos) {
    const char *base = std::getenv("BASEDIR");
    std::string prefix = base != nullptr ? base : "";
    if (!prefix.empty() && prefix.back() != '\\') prefix += '\\';
    name = prefix + name;
  }
  DWORD error = 0;
  pid_t pid = spawnCommand(name + " " + inputs, &error);
  if (pid < 0) return DOS_FAILED;
  // There is no separate session number here, so both outputs receive the pid.
  if (sessionId != nullptr) *sessionId = SEC_ULONG(pid);
  if (processId != nullptr) *processId = SEC_ULONG(pid);
  return DOS_OK;
}

// Waits for the program to end and returns 1 whatever its exit status. A failure to start returns
// a Win32 error code, which is also non-zero, so callers must compare with 1.
uint32_t sec_run_hidden(const char *commandLine) {
  if (commandLine == nullptr) return ERROR_INVALID_PARAMETER;
  DWORD error = 0;
  pid_t pid = spawnCommand(commandLine, &error);
  if (pid < 0) return error;
  int status = 0;
  // A signal handler can interrupt the wait with EINTR; the loop resumes it so that the call does
  // not return while the program is still running.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return 1;
}

// Priority is a hint: the call asks the host for what the process may have
// and reports success as the interface always has.
SEC_ULONG DosSetPriority(SEC_ULONG scope, SEC_ULONG priorityClass, long delta, void *handle) {
  if (handle != nullptr) return DOS_OK;  // other processes' priorities are not ours to set
  if (scope == 1) {
    ::setpriority(PRIO_PROCESS, 0, priorityClass == 4 ? -10 : 0);
  } else if (scope == 2) {
    // Maps the delta to a nice value, where lower means more processor time: 31 gives -15, other
    // positive values -5, 0 gives 0 and negative values 5. Linux keeps nice values per thread, so
    // the thread id limits the change to the caller.
    int nice = delta == 31 ? -15 : delta > 0 ? -5 : delta == 0 ? 0 : 5;
    ::setpriority(PRIO_PROCESS, id_t(::gettid()), nice);
  }
  return DOS_OK;
}

// Frequency and duration are ignored. The terminal test keeps the bell character out of a
// redirected error log.
SEC_ULONG DosBeep(SEC_ULONG, SEC_ULONG) {
  if (::isatty(STDERR_FILENO)) {
    ssize_t ignored = ::write(STDERR_FILENO, "\a", 1);
    (void)ignored;
  }
  return DOS_OK;
}

SEC_ULONG DosKillThread(void *) { return DOS_FAILED; }

// Reports success without writing to either block, so callers must not read results from them.
SEC_ULONG DosGetInfoBlocks(void *, void *) { return DOS_OK; }
SEC_ULONG DosSetProcessCp(SEC_ULONG) { return DOS_OK; }

// ---- library locks --------------------------------------------------------

SecMutex *sec_ssl3_cache_mtx = nullptr;
// The lock pointers stay null until sec_create_mutexes fills them, which SecLock triggers on first
// use. Their cells are not freed in this module.
SecMutex *sec_ssl2_cache_mtx = nullptr;
SecMutex *sec_keyring_mtx = nullptr;
SecMutex *secrng_mtx = nullptr;
SecMutex *sec_toolkit_mtx = nullptr;
SecMutex *sec_spare_mtx = nullptr;

SecMutex *sec_mutex_create() {
  auto *cell = static_cast<SecMutex *>(std::malloc(sizeof(SecMutex)));
  if (cell == nullptr) return nullptr;
  if (DosCreateMutexSem(nullptr, &cell->handle, 0, 0) != DOS_OK) {
    std::free(cell);
    return nullptr;
  }
  return cell;
}

namespace {

// Guards setUpDone and the creation of the six locks. std::mutex is initialised at compile time,
// so it can be used even from constructors that run before main.
std::mutex setUpGuard;
bool setUpDone = false;

}  // namespace

// May be called repeatedly and from several threads. If some locks could not be created it returns
// -1 and keeps the others; a later call then creates just the missing ones, so a lock already in
// use is never replaced.
int sec_create_mutexes() {
  std::lock_guard<std::mutex> guard(setUpGuard);
  if (setUpDone) return 0;
  SecMutex **cells[] = {&sec_ssl3_cache_mtx, &sec_ssl2_cache_mtx, &sec_keyring_mtx,
                        &secrng_mtx,         &sec_toolkit_mtx,    &sec_spare_mtx};
  int result = 0;
  for (SecMutex **cell : cells) {
    if (*cell == nullptr) *cell = sec_mutex_create();
    if (*cell == nullptr) result = -1;
  }
  setUpDone = result == 0;
  return result;
}

void sec_mutex_request(SecMutex *cell) {
  if (cell != nullptr) DosRequestMutexSem(cell->handle, DOS_WAIT_FOREVER);
}

void sec_mutex_release(SecMutex *cell) {
  if (cell != nullptr) DosReleaseMutexSem(cell->handle);
}

// Takes a reference to the pointer variable rather than its value, because the variable may still
// be null on entry and must be read again after creation. The copy in cell_ makes the destructor
// release the same lock.
SecLock::SecLock(SecMutex *const &cell) {
  {
    std::lock_guard<std::mutex> guard(setUpGuard);
    cell_ = cell;
  }
  // setUpGuard must be free here, since sec_create_mutexes takes it and std::mutex is not
  // recursive. It is also dropped before the request below, so waiting for one library lock does
  // not hold up threads after another.
  if (cell_ == nullptr) {
    sec_create_mutexes();
    std::lock_guard<std::mutex> guard(setUpGuard);
    cell_ = cell;
  }
  sec_mutex_request(cell_);
}

SecLock::~SecLock() { sec_mutex_release(cell_); }

// ---- system helpers -------------------------------------------------------

namespace {

constexpr size_t kTempNameSize = 260;
// Where the server installation keeps its configuration folder ("ETCpath").
constexpr const char *kEtcPathKey = "SOFTWARE\\NEB\\Nerrow Server\\4.1.1";

// Accepts only values that start with '/', as the result is a host path. A client-style value such
// as C:\Temp is passed over for the next variable, and /tmp is the last resort.
std::string hostTempDir() {
  for (const char *var : {"TMPDIR", "TMP", "TEMP"}) {
    const char *v = std::getenv(var);
    if (v != nullptr && *v == '/') return v;
  }
  return "/tmp";
}

// Removes one separator: "C:\a\" becomes "C:\a". A drive root such as "C:\" is kept, because "C:"
// alone means the current directory of that drive, and a lone separator is kept too.
std::string stripTrailingSeparator(const std::string &path) {
  if (path.size() == 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) return path;
  if (path.size() > 1 && (path.back() == '\\' || path.back() == '/'))
    return path.substr(0, path.size() - 1);
  return path;
}

}  // namespace

// Returns the length without the terminator, or 0 with the buffer untouched. The result ends in a
// backslash so a file name can be appended: "C:\T" becomes "C:\T\", which needs a size of 6 and
// returns 5.
uint32_t sec_temp_dir(uint32_t size, char *buffer) {
  auto client = platToClientPath(hostTempDir());
  if (!client || buffer == nullptr) return 0;
  std::string dir = *client;
  if (dir.back() != '\\') dir += '\\';
  if (dir.size() + 1 > size) return 0;
  std::memcpy(buffer, dir.c_str(), dir.size() + 1);
  return uint32_t(dir.size());
}

uint32_t sec_windows_dir(char *buffer, uint32_t size) {
  if (buffer == nullptr) return 0;
  UINT n = GetWindowsDirectoryA(buffer, size);
  // When the buffer is too small the system call returns the size it needs rather than a length;
  // such a value is not below size and becomes 0.
  return n < size ? n : 0;
}

uint32_t sec_etc_path(char *buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kEtcPathKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  DWORD type = 0, length = size;
  LONG rc = RegQueryValueExA(key, "ETCpath", nullptr, &type, reinterpret_cast<LPBYTE>(buffer),
                             &length);
  RegCloseKey(key);
  // Only a text that fits with its terminator is a path.
  const bool text = rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ);
  // Registry text may be stored without a terminator. With a size of 8, a value of 7 bytes gets
  // its zero at index 7, while one of 8 bytes is accepted only if its last byte is already zero.
  if (text && length < size) {
    buffer[length] = '\0';
  } else if (!text || buffer[size - 1] != '\0') {
    buffer[0] = '\0';
    return 0;
  }
  // Measured again because the registry length may include the terminator.
  return uint32_t(std::strlen(buffer));
}

int sec_os_platform() {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (!GetVersionExA(&info)) return -2;
  return int(info.dwPlatformId);
}

// Returns 1 for NTFS, 0 for another file system and -1 when it cannot tell, so the result must not
// be used as a plain truth value. A current directory without a drive letter, such as a network
// path, gives -1.
int sec_is_ntfs() {
  char cwd[MAX_PATH];
  DWORD n = GetCurrentDirectoryA(sizeof(cwd), cwd);
  if (n == 0 || n >= sizeof(cwd) || cwd[1] != ':') return -1;
  const char root[] = {cwd[0], ':', '\\', '\0'};
  char fsName[MAX_PATH] = "";
  if (!GetVolumeInformationA(root, nullptr, 0, nullptr, nullptr, nullptr, fsName, sizeof fsName))
    return -1;
  return std::strstr(fsName, "NTFS") != nullptr ? 1 : 0;
}

// Replaces the whole mode, so group and others lose any access they had. A mask of 0xC0000000,
// generic read and write, gives 0600; a mask with none of the listed bits gives 0. Returns 1 on
// success and 0 on failure, unlike the Dos calls.
int sec_owner_only(const char *path, uint32_t accessMask) {
  std::string host;
  if (!hostPath(path, &host)) return 0;
  constexpr uint32_t kGenericAll = 0x10000000, kGenericRead = 0x80000000,
                     kGenericWrite = 0x40000000, kReadData = 0x1, kWriteData = 0x2;
  mode_t mode = 0;
  if (accessMask & (kGenericAll | kGenericRead | kReadData)) mode |= S_IRUSR;
  if (accessMask & (kGenericAll | kGenericWrite | kWriteData)) mode |= S_IWUSR;
  return ::chmod(host.c_str(), mode) == 0 ? 1 : 0;
}

int sec_stat_path(const char *path, struct stat *status) {
  if (path == nullptr || status == nullptr) return -1;
  std::string host;
  if (!hostPath(stripTrailingSeparator(path).c_str(), &host)) {
    // A path that cannot be mapped looks like a missing file to callers that examine errno after
    // the -1.
    errno = ENOENT;
    return -1;
  }
  return ::stat(host.c_str(), status);
}

FILE *sec_fopen_owner_only(const char *path, const char *mode) {
  std::string host;
  if (!hostPath(path, &host) || mode == nullptr) return nullptr;
  int flags = O_CREAT | O_CLOEXEC;
  bool plus = std::strchr(mode, '+') != nullptr;
  switch (mode[0]) {
    case 'w': flags |= O_TRUNC | (plus ? O_RDWR : O_WRONLY); break;
    case 'a': flags |= O_APPEND | (plus ? O_RDWR : O_WRONLY); break;
    default: return nullptr;  // only writers create files
  }
  // O_CLOEXEC keeps the descriptor from programs started later. The mode given here applies only
  // when the file is created.
  int fd = ::open(host.c_str(), flags, S_IRUSR | S_IWUSR);
  if (fd < 0) return nullptr;
  // An existing file keeps its old mode through open, so it is narrowed to the owner here, before
  // the caller can write anything to it.
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
    ::close(fd);
    return nullptr;
  }
  // On success the stream owns the descriptor and fclose closes it; on failure it still belongs to
  // this function.
  FILE *f = ::fdopen(fd, mode);
  if (f == nullptr) ::close(fd);
  return f;
}

// Creates an empty file and returns its client-form name, or the host name if it cannot be mapped.
// The file stays on disk to reserve the name. The caller frees the string and removes the file.
char *shttpMakeTempFileName() {
  std::string dir = hostTempDir();
  if (dir.size() > kTempNameSize - 1) dir = ".";
  std::string pattern = dir + "/xXXXXXX.tmp";
  std::string buf = pattern;
  // The 4 is the length of ".tmp", which tells mkstemps to replace the six X's in front of it.
  // Creation is exclusive, so an existing file is not reused.
  int fd = ::mkstemps(buf.data(), 4);  // created 0600
  if (fd < 0) return nullptr;
  ::close(fd);
  auto client = platToClientPath(buf);
  std::string name = client ? *client : buf;
  // Checked after mapping, because the client form can differ in length from the host path. This
  // exit and the one below remove the file, since the caller would have no name to delete it by.
  if (name.size() + 1 > kTempNameSize) {
    ::unlink(buf.c_str());
    return nullptr;
  }
  auto *out = static_cast<char *>(std::calloc(kTempNameSize, 1));
  if (out == nullptr) {
    ::unlink(buf.c_str());
    return nullptr;
  }
  std::memcpy(out, name.c_str(), name.size() + 1);
  return out;
}

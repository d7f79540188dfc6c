// Process-level Win32 services over POSIX: last error, errno translation,
// critical sections, sleeping, version, names, environment and clocks.

#include "winbase.h"

#include "platsettings.h"

#include <sys/random.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Implements Win32 process services on POSIX calls, with failures passing through a per-thread
// last-error code. Most failing BOOL calls go through platFail, which stores the code and returns
// FALSE, so a caller must read GetLastError on the same thread before another call replaces it.
// Tick counts come from a steady clock measured against one start point, while the calendar calls
// read the real-time clock. Version answers follow the system chosen in platSettings, not the
// host.
thread_local DWORD t_lastError = 0;

// Set while this file's statics are initialised and never changed, so threads can read it without
// a lock. A steady clock keeps elapsed time from jumping when the system date is changed.
const auto g_processStart = std::chrono::steady_clock::now();

// 11644473600 seconds lie between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDeltaSeconds = 11644473600LL;
// A FILETIME tick is 100 nanoseconds, hence ten million a second.
constexpr int64_t kTicksPerSecond = 10000000LL;

// Copies the whole name or nothing. The size needed includes the terminator: for "PC" it is 3, so
// a size of 2 fails with *size set to 3 for the retry. On success *size becomes 3 if
// countTerminator is set, else 2.
BOOL copyName(const std::string &name, LPSTR buffer, LPDWORD size, DWORD tooSmall,
              bool countTerminator) {
  if (!size) return platFail(ERROR_INVALID_PARAMETER);
  DWORD need = static_cast<DWORD>(name.size() + 1);
  if (!buffer || *size < need) {
    *size = need;
    return platFail(tooSmall);
  }
  std::memcpy(buffer, name.c_str(), need);
  *size = countTerminator ? need : need - 1;
  return TRUE;
}

// struct tm counts years from 1900 and months from 0, so both are shifted; weekdays start with
// Sunday as 0 in both forms. Nanoseconds are cut, not rounded: 999999999 gives 999, so the field
// never reaches 1000.
void fillSystemTime(const struct tm &tm, long nanos, LPSYSTEMTIME st) {
  st->wYear = static_cast<WORD>(tm.tm_year + 1900);
  st->wMonth = static_cast<WORD>(tm.tm_mon + 1);
  st->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  st->wDay = static_cast<WORD>(tm.tm_mday);
  st->wHour = static_cast<WORD>(tm.tm_hour);
  st->wMinute = static_cast<WORD>(tm.tm_min);
  st->wSecond = static_cast<WORD>(tm.tm_sec);
  st->wMilliseconds = static_cast<WORD>(nanos / 1000000);
}

} // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

// Takes the error number as an argument because some calls, such as posix_spawn, return it and
// leave errno alone. Several host errors share one Win32 code, so the mapping cannot be reversed,
// and an unlisted number becomes ERROR_INVALID_FUNCTION.
DWORD platErrnoToWin32(int err) {
  switch (err) {
  case 0: return ERROR_SUCCESS;
  case ENOENT: return ERROR_FILE_NOT_FOUND;
  case ENOTDIR: return ERROR_PATH_NOT_FOUND;
  case EMFILE:
  case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
  case EACCES:
  case EPERM: return ERROR_ACCESS_DENIED;
  case EBADF: return ERROR_INVALID_HANDLE;
  case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
  case EROFS: return ERROR_WRITE_PROTECT;
  case EBUSY: return ERROR_SHARING_VIOLATION;
  case EEXIST: return ERROR_ALREADY_EXISTS;
  case EINVAL: return ERROR_INVALID_PARAMETER;
  case EPIPE: return ERROR_BROKEN_PIPE;
  case ENOSPC: return ERROR_DISK_FULL;
  case EFBIG: return ERROR_DISK_FULL;
  case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
  case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
  case EISDIR: return ERROR_ACCESS_DENIED;
  case EXDEV: return ERROR_NOT_SAME_DEVICE;
  case ENOSYS:
  case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
  case ELOOP: return ERROR_INVALID_NAME;
  case EIO: return ERROR_NOT_READY;
  default: return ERROR_INVALID_FUNCTION;
  }
}

// Must directly follow the failed call, since any library call in between may overwrite errno.
BOOL platFailErrno() { return platFail(platErrnoToWin32(errno)); }

BOOL platFail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // The default mutex type may deadlock when its owner locks it again; the recursive type counts
  // the entries, and needs one leave for each enter.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&cs->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  cs->initialised = true;
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  // The flag makes a second delete do nothing, as destroying a mutex twice is undefined. Enter and
  // Leave do not look at it, so the section must be initialised before they are used.
  if (!cs->initialised) return;
  pthread_mutex_destroy(&cs->mutex);
  cs->initialised = false;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_lock(&cs->mutex); }
void LeaveCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_unlock(&cs->mutex); }

void Sleep(DWORD milliseconds) {
  struct timespec ts;
  ts.tv_sec = milliseconds / 1000;
  ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // When a signal interrupts the sleep, nanosleep writes the time left into ts, so the loop sleeps
  // only the remainder rather than starting over.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

uint64_t platElapsedMs() {
  auto d = std::chrono::steady_clock::now() - g_processStart;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

DWORD GetTickCount() { return static_cast<DWORD>(platElapsedMs()); }

// The kernel's thread id, which for the main thread equals the process id.
DWORD GetCurrentThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

DWORD GetVersion() {
  switch (platSettings().os) {
  // The high word joins the top bits 0xC000 with the build: 950 is 0x3B6, giving 0xC3B6. The low
  // word 0x0004 is minor 0, major 4.
  case PlatOs::Win95: return 0xC3B60004u;  // 4.0, build 950, Windows bit set
  case PlatOs::Win98: return 0xC0000A04u;  // 4.10
  case PlatOs::NT:
  // 1381 is 0x565, and the top bit stays clear, which is how callers tell NT from Windows 95/98.
  default: return 0x05650004u;             // 4.0, build 1381
  }
}

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
  if (!info || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOA))
    return platFail(ERROR_INSUFFICIENT_BUFFER);
  // Clears everything after the size member, which belongs to the caller, so szCSDVersion is an
  // empty string unless the NT case fills it.
  std::memset(&info->dwMajorVersion, 0, sizeof(OSVERSIONINFOA) - sizeof(DWORD));
  switch (platSettings().os) {
  case PlatOs::Win95:
    info->dwMajorVersion = 4;
    info->dwMinorVersion = 0;
    info->dwBuildNumber = 950;
    info->dwPlatformId = VER_PLATFORM_WIN32_WINDOWS;
    break;
  case PlatOs::Win98:
    info->dwMajorVersion = 4;
    info->dwMinorVersion = 10;
    info->dwBuildNumber = 1998;
    info->dwPlatformId = VER_PLATFORM_WIN32_WINDOWS;
    break;
  case PlatOs::NT:
    info->dwMajorVersion = 4;
    info->dwMinorVersion = 0;
    info->dwBuildNumber = 1381;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    std::strcpy(info->szCSDVersion, "Service Pack 6");
    break;
  }
  return TRUE;
}

BOOL GetComputerNameA(LPSTR buffer, LPDWORD size) {
  std::string name = platSettings().computer;
  // The cast to unsigned char is required: toupper is undefined for the negative values a plain
  // char may hold.
  for (auto &c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return copyName(name, buffer, size, ERROR_BUFFER_OVERFLOW, false);
}

BOOL GetUserNameA(LPSTR buffer, LPDWORD size) {
  // GetUserName counts the terminator in the size it returns.
  return copyName(platSettings().user, buffer, size, ERROR_INSUFFICIENT_BUFFER, true);
}

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
  const char *v = name ? std::getenv(name) : nullptr;
  if (!v) {
    SetLastError(203);  // ERROR_ENVVAR_NOT_FOUND
    return 0;
  }
  DWORD need = static_cast<DWORD>(std::strlen(v) + 1);
  // The two results differ by the terminator: for the value "abc" a size of 3 returns 4 and copies
  // nothing, while a size of 4 returns 3. A result not below the size passed therefore means "too
  // small". The last error is left untouched here.
  if (!buffer || size < need) return need;
  std::memcpy(buffer, v, need);
  return need - 1;
}

BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value) {
  if (!name || !*name) return platFail(ERROR_INVALID_PARAMETER);
  // A null value removes the variable, while an empty string keeps it set but empty. The 1 makes
  // setenv replace an existing value.
  int rc = value ? setenv(name, value, 1) : unsetenv(name);
  return rc == 0 ? TRUE : platFailErrno();
}

void GetSystemTime(LPSYSTEMTIME st) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  gmtime_r(&ts.tv_sec, &tm);
  fillSystemTime(tm, ts.tv_nsec, st);
}

void GetLocalTime(LPSYSTEMTIME st) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  fillSystemTime(tm, ts.tv_nsec, st);
}

uint64_t platUnixToFileTime(int64_t seconds, uint32_t nanoseconds) {
  // Unix time 0 becomes 116444736000000000 ticks. Nanoseconds below a full tick are dropped: 150
  // adds one tick.
  return static_cast<uint64_t>((seconds + kEpochDeltaSeconds) * kTicksPerSecond +
                               nanoseconds / 100);
}

int64_t platFileTimeToUnix(uint64_t ticks, uint32_t *nanoseconds) {
  // Dates before 1970 give negative seconds, with the nanoseconds still counting forward: 0 ticks
  // is -11644473600 seconds and 0 nanoseconds.
  int64_t secs = static_cast<int64_t>(ticks / kTicksPerSecond) - kEpochDeltaSeconds;
  if (nanoseconds) *nanoseconds = static_cast<uint32_t>((ticks % kTicksPerSecond) * 100);
  return secs;
}

void GetSystemTimeAsFileTime(LPFILETIME ft) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  uint64_t t = platUnixToFileTime(ts.tv_sec, static_cast<uint32_t>(ts.tv_nsec));
  ft->dwLowDateTime = static_cast<DWORD>(t);
  ft->dwHighDateTime = static_cast<DWORD>(t >> 32);
}

BOOL RtlGenRandom(PVOID buffer, ULONG length) {
  auto *p = static_cast<unsigned char *>(buffer);
  size_t left = length;
  while (left > 0) {
    // getrandom may deliver fewer bytes than asked, so the loop moves on by what it got. On FALSE
    // the buffer may be partly filled and must not be used; the last error is not set.
    ssize_t got = getrandom(p, left, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return FALSE;
    }
    p += got;
    left -= static_cast<size_t>(got);
  }
  return TRUE;
}

// Process-level Win32 services on the host: critical sections, sleeping,
// version, computer and user names, directories, environment, the
// elapsed-time clock, thread and process ids.
#pragma once

#include "winerr.h"
#include "wintypes.h"

#include <pthread.h>

// A recursive lock, as a Win32 critical section is re-entrant on its owner.
struct CRITICAL_SECTION {
  pthread_mutex_t mutex;
  bool initialised;
};
typedef CRITICAL_SECTION *LPCRITICAL_SECTION;

void InitializeCriticalSection(LPCRITICAL_SECTION cs);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
void LeaveCriticalSection(LPCRITICAL_SECTION cs);

void Sleep(DWORD milliseconds);

// Milliseconds since the process started (decision: the client's process
// clock is an elapsed-time clock). Wraps after 49.7 days like the original.
DWORD GetTickCount();
// The same clock in milliseconds at full width.
uint64_t platElapsedMs();

DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};
typedef OSVERSIONINFOA *LPOSVERSIONINFOA;

constexpr DWORD VER_PLATFORM_WIN32s = 0;
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

// Low byte: major version, next byte: minor version; the top bit is set on
// Windows 95/98. NT 4.0 gives 0x05650004-style values with the build number
// in the high word.
DWORD GetVersion();
BOOL GetVersionExA(LPOSVERSIONINFOA info);

constexpr DWORD MAX_COMPUTERNAME_LENGTH = 15;
constexpr DWORD UNLEN = 256;

// size is in and out: buffer size in, characters written (without the
// terminator) out; ERROR_BUFFER_OVERFLOW (computer) or
// ERROR_INSUFFICIENT_BUFFER (user) with the needed size when too small.
BOOL GetComputerNameA(LPSTR buffer, LPDWORD size);
BOOL GetUserNameA(LPSTR buffer, LPDWORD size);

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);
BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value);

void GetSystemTime(LPSYSTEMTIME st);
void GetLocalTime(LPSYSTEMTIME st);
void GetSystemTimeAsFileTime(LPFILETIME ft);

// 1601-based FILETIME ticks from host time and back.
uint64_t platUnixToFileTime(int64_t seconds, uint32_t nanoseconds);
int64_t platFileTimeToUnix(uint64_t ticks, uint32_t *nanoseconds);

// Fills a buffer from the host's cryptographically strong random source
// (the Win32 name of this service is RtlGenRandom). FALSE when the source
// cannot deliver.
BOOL RtlGenRandom(PVOID buffer, ULONG length);

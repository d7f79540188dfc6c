// The security library's portability layer: the Dos mutex, event, file and
// pipe functions with their argument orders and result codes (0 success,
// 1 failure, 640 time-out), the library's six process-wide locks, the error
// funnel sec_return_error, and the system helpers for temporary files, the
// Windows and temporary directories, file status and owner-only files.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>

using SEC_ULONG = uint32_t;
using HMTX = void *;
using HEV = void *;
using HFILE = intptr_t;

constexpr SEC_ULONG DOS_OK = 0;
constexpr SEC_ULONG DOS_FAILED = 1;
constexpr SEC_ULONG DOS_PIPE_FAILED = 8;
constexpr SEC_ULONG DOS_TIMEOUT = 640;
constexpr SEC_ULONG DOS_WAIT_FOREVER = 0xFFFFFFFFu;  // -1
constexpr SEC_ULONG DOS_COPY_REPLACE = 1;            // DosCopy option bit 0

// Every error return of the library passes through here, unchanged.
int sec_return_error(int code);

// The Dos functions keep C linkage: the shared libraries export them by
// their plain names.
extern "C" {
SEC_ULONG DosCreateMutexSem(const char *name, HMTX *out, SEC_ULONG flags, int initiallyOwned);
SEC_ULONG DosCloseMutexSem(HMTX mutex);
SEC_ULONG DosRequestMutexSem(HMTX mutex, SEC_ULONG timeoutMs);
SEC_ULONG DosReleaseMutexSem(HMTX mutex);

SEC_ULONG DosCreateEventSem(const char *name, HEV *out, SEC_ULONG flags, int initialState);
SEC_ULONG DosCloseEventSem(HEV event);
SEC_ULONG DosPostEventSem(HEV event);
SEC_ULONG DosQueryEventSem(HEV event, SEC_ULONG *count);
SEC_ULONG DosResetEventSem(HEV event, SEC_ULONG *count);
SEC_ULONG DosWaitEventSem(HEV event, SEC_ULONG timeoutMs);

SEC_ULONG DosSleep(SEC_ULONG ms);
SEC_ULONG DosCopy(const char *source, const char *target, SEC_ULONG options);
SEC_ULONG DosDelete(const char *path);
SEC_ULONG DosCreatePipe(HFILE *readEnd, HFILE *writeEnd, SEC_ULONG size);
SEC_ULONG DosSearchPath(SEC_ULONG control, const char *pathList, const char *fileName,
                        char *result, SEC_ULONG resultLen);
// Directory search: entries whose attribute word is exactly archive (0x20),
// or exactly directory (0x10) when the mask asked for is exactly 0x10. The
// entry's name is written at byte 29 of the result buffer.
using HDIR = void *;
constexpr SEC_ULONG DOS_FIND_NAME_OFFSET = 29;
constexpr SEC_ULONG DOS_FIND_NAME_MAX = 255;
constexpr SEC_ULONG DOS_ATTR_DIRECTORY = 0x10;
constexpr SEC_ULONG DOS_ATTR_ARCHIVE = 0x20;
SEC_ULONG DosFindFirst(const char *pattern, HDIR *handle, SEC_ULONG attrMask, void *result,
                       SEC_ULONG resultLen, SEC_ULONG *count);
SEC_ULONG DosFindNext(HDIR handle, void *result, SEC_ULONG resultLen, SEC_ULONG *count);
SEC_ULONG DosFindClose(HDIR handle);
// Session start data: only the program name and the program inputs are read.
struct STARTDATA {
  uint16_t length;
  uint16_t related;
  uint16_t fgbg;
  uint16_t traceOpt;
  char *pgmTitle;
  char *pgmName;
  char *pgmInputs;
};
constexpr size_t DOS_SESSION_LINE_MAX = 512;
// Starts the program in a new session (process group) without inheriting
// handles; both out values receive the new process's handle (its id).
SEC_ULONG DosStartSession(const STARTDATA *start, SEC_ULONG *sessionId, SEC_ULONG *processId);
SEC_ULONG DosSetPriority(SEC_ULONG scope, SEC_ULONG priorityClass, long delta, void *handle);
SEC_ULONG DosBeep(SEC_ULONG frequency, SEC_ULONG durationMs);
// Threads cannot be ended from outside on this host: always fails.
SEC_ULONG DosKillThread(void *thread);
SEC_ULONG DosGetInfoBlocks(void *, void *);
SEC_ULONG DosSetProcessCp(SEC_ULONG);
}  // extern "C"

// A mutex cell: one mutex handle in a small heap block, never freed.
struct SecMutex {
  HMTX handle;
};

SecMutex *sec_mutex_create();
// Makes the six library locks. The first successful set stays in force: a
// later call keeps it, so that no thread ever waits on a lock that another
// thread no longer takes. Returns 0, or -1 when a lock could not be made.
int sec_create_mutexes();
void sec_mutex_request(SecMutex *cell);
void sec_mutex_release(SecMutex *cell);

// The library's locks, in the order they are made. Lock order where two are
// held: random generator before toolkit, random generator before key ring.
extern SecMutex *sec_ssl3_cache_mtx;
extern SecMutex *sec_ssl2_cache_mtx;
extern SecMutex *sec_keyring_mtx;
extern "C" SecMutex *secrng_mtx;  // exported by its plain name
extern SecMutex *sec_toolkit_mtx;
extern SecMutex *sec_spare_mtx;

// Holds a library lock for a scope (made on first use if nobody has yet).
class SecLock {
 public:
  explicit SecLock(SecMutex *const &cell);
  ~SecLock();
  SecLock(const SecLock &) = delete;
  SecLock &operator=(const SecLock &) = delete;

 private:
  SecMutex *cell_;
};

// System helpers. Paths are the client's ("C:\dir\file"), mapped through the
// platform's drive table.
// Runs a command line and waits for it; nonzero: 1 when it ran, else the
// Win32 error of the start (2 when the program does not exist).
uint32_t sec_run_hidden(const char *commandLine);
extern "C" char *shttpMakeTempFileName();  // new empty owner-only file; caller frees (free)
uint32_t sec_temp_dir(uint32_t size, char *buffer);
uint32_t sec_windows_dir(char *buffer, uint32_t size);
uint32_t sec_etc_path(char *buffer, uint32_t size);
int sec_os_platform();
int sec_is_ntfs();
int sec_owner_only(const char *path, uint32_t accessMask);
int sec_stat_path(const char *path, struct stat *status);
// Opens a file for writing that is readable and writable by its owner only
// from the moment it exists; an existing file is restricted as well.
FILE *sec_fopen_owner_only(const char *path, const char *mode);

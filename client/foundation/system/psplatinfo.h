// Platform information and command execution: the process-wide record of
// who and where the client runs, the start of operating-system commands for
// the scheduler, and the small platform hooks the core calls by name.
#pragma once

#include <cstdint>
#include <functional>

struct PlatformInfo {
  int32_t initialised;      // 1 once filled
  char osLevel[14];         // "%d.%02d" of the Windows version ("4.00", "4.10")
  int32_t runAsService;     // copy of RUNASSERVICE, refreshed on every call
  int32_t administrator;    // the token lists the Administrators group
  int32_t win9x;            // Windows 95 or 98
  int32_t win98;            // Windows 98
  int32_t winNT;            // Windows NT
  int32_t resolveNames;     // 1: objects of a wildcard operand get their names resolved again (never set here)
  char userName[255];
  char computerName[255];
};

// Wait modes of psRunCommand.
constexpr int PS_RUN_WAIT = 1;
constexpr int PS_RUN_NOWAIT = 0;
// Longest command text an asynchronous start takes.
constexpr int PS_MAX_COMMAND = 1280;

// The record, filled on the first call; callers read it, never free it.
[[nodiscard]] PlatformInfo *psGetPlatformInfo();
// -1 when running as a service, else 0.
[[nodiscard]] int psRunningAsService();
// Wait mode 1: runs the command through the shell and returns its exit
// status, or -1 when the shell could not be run. Any other mode starts the
// command interpreter (ComSpec, else /bin/sh) on the command without
// waiting: 0 when started, 901 when it could not be (also for a command
// longer than PS_MAX_COMMAND, which is never cut short).
[[nodiscard]] int psRunCommand(const char *command, int waitMode);
// Wait mode 1, watched: `stop` is asked about every tenth of a second while
// the command runs; when it says so, the command and whatever it started
// are ended and PS_RUN_STOPPED is returned.
constexpr int PS_RUN_STOPPED = -2;
[[nodiscard]] int psRunCommandWatched(const char *command, const std::function<bool()> &stop);
// Ends the watched command running now, if any, from any thread.
void psEndWatchedCommand();
// The owner name reported to the server: always empty here.
char *psGetOwnerName(char *buffer);
// Stores 0 in the context word; the pool is not used.
[[nodiscard]] int psInitFsContext(int32_t *context, int poolHandle);
// The session's memory pool with the given increment in KB.
[[nodiscard]] int psCreateMemPool(int incrementKB, int unused);

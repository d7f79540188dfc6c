// Windows NT event-log staging: saves the Application, Security and System
// logs into files of a staging directory on the system drive, from which
// the file backup sends them. A restore only brings such files back; the
// live logs are never replaced. Owns no state between calls.
#pragma once

#include "ntreg.h"

#include <cstdint>

// Log flags.
constexpr uint32_t EVTLOG_APPLICATION = 0x8000000;
constexpr uint32_t EVTLOG_SECURITY = 0x4000000;
constexpr uint32_t EVTLOG_SYSTEM = 0x2000000;
constexpr uint32_t EVTLOG_ENTIRE = 0xe000000;

constexpr const char *EVTLOG_DIR = "\\EventLog";
constexpr const char *EVTLOG_RESTORE_DIR = "\\EventLog.Res";

// log name, file path, phase (REG_PHASE_SAVING, _SAVED or _SAVE_FAILED).
typedef void (*EventLogProgressFn)(const char *log, const char *file, int phase, void *data);

struct NTEventLogRequest {
  uint32_t logs;
  const char *dir;
  RegFileList *files;
  EventLogProgressFn progress;
  void *data;
};

// Creates root + dirName and gives its path newly allocated: 0, 102 or the
// code of the directory creation.
[[nodiscard]] int NTmkEventLogDirPath(const char *root, const char *dirName, char **dir);
// Application, Security, System in that order, stopping at the first
// failure: 0, 131 or 102. Every path produced is appended to the list.
[[nodiscard]] int NTBackupEventLog(NTEventLogRequest *req);
// dir + "\" + the flag's file (for EVTLOG_ENTIRE "*.*"), newly allocated;
// false for an unknown flag or no memory.
[[nodiscard]] bool buildEventLogFilePath(uint32_t flag, const char *dir, char **path);
// 1 when the log was saved into the file, else 0.
[[nodiscard]] int backupEventLogFile(const char *logName, const char *file);

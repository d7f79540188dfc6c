// Event-log staging: one file per log ("Application.Evt", "Security.Evt",
// "System.Evt") directly in the staging directory, each replacing an older
// one. A log that could not be saved leaves no file of its own behind.

#include "eventlog.h"

#include "fmname.h"
#include "fileio.h"
#include "ntfileio.h"
#include "trace.h"
#include "vdmem.h"
#include "vdrc.h"

#include <string>

namespace {

struct LogRow {
  uint32_t flag;
  const char *log;    // the name OpenEventLog takes
  const char *label;  // as the trace names it
  const char *file;
};
constexpr LogRow kLogs[] = {
    {EVTLOG_APPLICATION, "APPLICATION", "Application", "Application.Evt"},
    {EVTLOG_SECURITY, "SECURITY", "Security", "Security.Evt"},
    {EVTLOG_SYSTEM, "SYSTEM", "System", "System.Evt"},
};


} // namespace

int NTmkEventLogDirPath(const char *root, const char *dirName, char **dir) {
  *dir = nullptr;
  const std::string path = std::string(root) + dirName;
  if (TR_EVENTLOG) trPrintf(__FILE__, __LINE__, "NTmkEventLogDirPath(): making '%s'\n", path.c_str());
  const int rc = regMakeDir(path.c_str());
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TF_EVENTLOG, "NTmkEventLogDirPath(): fioMkDirPath(): rc=%d\n", rc);
    return rc;
  }
  *dir = VDMEM_STRDUP(path.c_str());
  if (!*dir) {
    trLogPrintf(__FILE__, __LINE__, TF_EVENTLOG, "NTmkEventLogDirPath(): no memory to allocate string\n");
    return RC_NO_MEMORY;
  }
  return 0;
}

bool buildEventLogFilePath(uint32_t flag, const char *dir, char **path) {
  *path = nullptr;
  const char *file = flag == EVTLOG_ENTIRE ? "*.*" : nullptr;
  for (const LogRow &r : kLogs)
    if (r.flag == flag) file = r.file;
  if (!file) return false;
  *path = VDMEM_STRDUP((std::string(dir) + "\\" + file).c_str());
  if (!*path) trLogPrintf(__FILE__, __LINE__, TF_EVENTLOG, "buildEventLogFilePath(): No memory to allocate string\n");
  return *path != nullptr;
}

int backupEventLogFile(const char *logName, const char *file) {
  if (!regRemoveFile(file, TF_EVENTLOG, "backupEventLogFile")) return 0;
  if (TR_EVENTLOG) trPrintf(__FILE__, __LINE__, "backupEventLogFile(): Opening '%s' Event Log...\n", logName);
  HANDLE log = OpenEventLogA(nullptr, logName);
  if (!log) {
    trLogPrintf(__FILE__, __LINE__, TF_EVENTLOG, "backupEventLogFile(): OpenEventLog: rc=%d\n",
                static_cast<int>(GetLastError()));
    return 0;
  }
  int result = 1;
  if (TR_EVENTLOG) trPrintf(__FILE__, __LINE__, "backupEventLogFile(): Saving '%s' Event Log to file '%s'\n", logName, file);
  if (!BackupEventLogA(log, file)) {
    trLogPrintf(__FILE__, __LINE__, TF_EVENTLOG, "backupEventLogFile(): BackupEventLog: rc=%d\n",
                static_cast<int>(GetLastError()));
    result = 0;
  }
  if (TR_EVENTLOG) trPrintf(__FILE__, __LINE__, "backupEventLogFile(): Closing '%s' Event Log...\n", logName);
  if (!CloseEventLog(log)) {
    trLogPrintf(__FILE__, __LINE__, TF_EVENTLOG, "backupEventLogFile(): CloseEventLog: rc=%d\n",
                static_cast<int>(GetLastError()));
    result = 0;
  }
  // Best-effort clean-up of a copy that already failed; the failure is the result.
  if (!result) static_cast<void>(regRemoveFile(file, TF_EVENTLOG, "backupEventLogFile"));
  return result;
}

int NTBackupEventLog(NTEventLogRequest *req) {
  int result = 0;
  for (const LogRow &row : kLogs) {
    if (!(req->logs & row.flag) || result != 0) continue;
    if (TR_EVENTLOG) trPrintf(__FILE__, __LINE__, "NTBackupEventLog(): Saving %s Event Log ...\n", row.label);
    char *path = nullptr;
    if (!buildEventLogFilePath(row.flag, req->dir, &path)) return RC_NO_MEMORY;
    if (req->progress) req->progress(row.log, path, REG_PHASE_SAVING, req->data);
    const bool saved = backupEventLogFile(row.log, path) == 1;
    if (req->progress) req->progress(row.log, path, saved ? REG_PHASE_SAVED : REG_PHASE_SAVE_FAILED, req->data);
    if (!saved) result = RC_SYSTEM_ERROR;
    // A saved log the file list has no room for would never be sent: the run fails.
    if (!regAppendFile(req->files, path)) result = RC_SYSTEM_ERROR;
  }
  return result;
}

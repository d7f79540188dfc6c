// The registry and event-log controllers of the graphical client: the
// chosen keys or logs are staged as files below the system drive's staging
// root, sent to the server as a selective backup, and brought back from it
// (event logs into a folder the user chooses, registry hives into their
// staging places, from where the live keys are replaced at the next start).
// Every failing step shows its message and ends the run; nothing is sent
// or replaced after a failure.
#pragma once

#include "backwin.h"
#include "guictl.h"
#include "restwin.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct restObj;
struct RestoreStatus;

// Codes of the two controllers.
constexpr int GUI_CODE_REG_BACKUP = 4200, GUI_CODE_REG_RESTORE = 4201, GUI_CODE_EVT_BACKUP = 4202,
              GUI_CODE_EVT_RESTORE = 4203;

// The dialogs the controllers ask; each returns 0 (OK, outputs set) or 101.
// The window side installs them; without them the controllers are not
// offered. The destination dialog (the restore windows' own) edits the
// event-log record; when it is missing the default destination is used as
// it stands.
struct GuiSysObjDialogs {
  int (*backupRegistry)(uint32_t *keys);
  int (*backup95Registry)(uint32_t *keys);
  int (*backupEventLog)(uint32_t *logs);
  int (*restoreRegistry)(uint32_t *keys, uint32_t *activate);
  int (*restore95Registry)(uint32_t *keys, uint32_t *activate);
  int (*restoreEventLog)(uint32_t *logs);
  int (*restoreDestination)(DcgRestoreDestination *destination);
};
void guiSetSysObjDialogs(const GuiSysObjDialogs *dialogs);

// A list of staged file names, ended by a null entry: room for up to
// `capacity` names. Owns the names.
class GuiFileList {
 public:
  explicit GuiFileList(int capacity);
  ~GuiFileList();
  GuiFileList(const GuiFileList &) = delete;
  GuiFileList &operator=(const GuiFileList &) = delete;
  // false (nothing added) when the list is full.
  bool add(const std::string &name);
  int count() const { return count_; }
  char **names() { return names_; }
  const char *at(int i) const { return i >= 0 && i < count_ ? names_[i] : nullptr; }

 private:
  char **names_;
  int capacity_, count_ = 0;
};

// root + "\" + "Application" / "Security" / "System" + ".Evt" for each
// chosen log in that order: 1, or 0 when a name cannot be added.
int buildEventLogRestoreList(uint32_t logs, const char *localRoot, GuiFileList *list);
// The staged hive files of the chosen keys, in the order of the key flags
// (the current user's hive and then its ".Key" file last): 1, or 0 when a
// name cannot be made or added.
int buildNtRegistryRestoreList(uint32_t keys, const char *machineDir, const char *usersDir, const char *userDir,
                               GuiFileList *list);
int build95RegistryRestoreList(uint32_t keys, const char *machineDir, const char *usersDir, const char *userDir,
                               GuiFileList *list);

// What both controllers share: the run's statistics and holder, and the
// transfer steps.
class DcgSysObjController : public DcgController {
 public:
  ~DcgSysObjController() override;
  // 3500, 3501, 3502, 3900.
  int cgMessage(int code, intptr_t arg) override;

  // Sends the files as a selective backup; shows the result's message.
  // The run's return code.
  int cgSendSavedFiles(GuiFileList *list);
  // Restores the files from the server: into destination (null: back to
  // where they were saved) with that PRESERVEPATH value. Shows nothing;
  // the run's return code (2: a file space the server does not hold; -2: a
  // file the server does not hold, already reported).
  int cgRestoreFiles(GuiFileList *list, const char *destination, int preservePath);
  // The result box of a restore.
  static void cgShowRestoreResult(int rc);

  DcgBackupStats *BackupStats() const { return backStats_; }
  int RestoredCount() const { return restored_; }
  int FailedRestoreCount() const { return restoreFailed_; }
  // The activity line of the run (the holder's status text).
  const std::string &ActivityText() const { return activity_; }
  void cgSetActivity(int message, const char *insert = nullptr);

 protected:
  DcgSysObjController(DcgActionController *dispatcher, sessObj *session) : dispatcher_(dispatcher), session_(session) {}
  // Statistics and holder of a backup run (mode 0) or a restore run (1).
  void startRun(int restore);
  void endRun();
  // The session checked (signed on again when needed): 0, or the code
  // after its message.
  int sessionReady();
  static int restoreStatus(int type, RestoreStatus *status, void *userData, int32_t rc, struct Num64 value,
                           double seconds, int32_t mode);

  DcgActionController *dispatcher_;
  sessObj *session_;
  DcgProgressHolder *holder_ = nullptr;
  DcgBackupStats *backStats_ = nullptr;
  DcgFailedListTarget *failedWindow_ = nullptr;
  int restoring_ = 0, restored_ = 0, restoreFailed_ = 0;
  std::string activity_;
};

class DcgEventLogController : public DcgSysObjController {
 public:
  DcgEventLogController(DcgActionController *dispatcher, sessObj *session);
  int cgMessage(int code, intptr_t arg) override;
  // mode 0 backup, 1 restore; the run's return code.
  virtual int cgRunEventLog(uint32_t logs, int mode);
  // Where restored event logs go: "x:\veld.sys\EventLog.Res" on the
  // system drive until the user chooses another folder.
  DcgRestoreDestination &Destination() { return destination_; }

 private:
  uint32_t logs_ = 0;
  DcgRestoreDestination destination_{};
};

class DcgRegistryController : public DcgSysObjController {
 public:
  DcgRegistryController(DcgActionController *dispatcher, sessObj *session);
  int cgMessage(int code, intptr_t arg) override;
  virtual int cgRunNtRegistry(uint32_t keys, int mode, int activate);
  virtual int cgRun95Registry(uint32_t keys, int mode, int activate);

 private:
  int run(bool nt, uint32_t keys, int mode, int activate);
  uint32_t keys_ = 0;
  int activate_ = 0;
};

// The progress callbacks of the staging routines; data is the controller.
void cgEventLogProgress(const char *log, const char *file, int status, void *controller);
void cgNtRegistryProgress(const char *root, const char *key, const char *file, int status, void *controller);
void cg95RegistryProgress(const char *root, const char *key, const char *file, int status, void *controller);

DcgController *guiNewEventLogController(DcgActionController *dispatcher, CWinApp *owner, DBaseWindow *hubView,
                                        sessObj *session);
DcgController *guiNewRegistryController(DcgActionController *dispatcher, CWinApp *owner, DBaseWindow *hubView,
                                        sessObj *session);

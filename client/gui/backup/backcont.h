// The backup controller: the backup selection window with its local model,
// the backup options the server forces, and the runs of the selected
// objects (incremental, by date or selective) or of every file space of the
// DOMAIN option through the incremental driver, reported through the
// backup statistics. Owns the model and, for one run, the statistics.
#pragma once

#include "guicodes.h"
#include "backwin.h"
#include "guictl.h"
#include "guirunctl.h"

#include <cstdint>
#include <functional>
#include <string>

class DcgActionController;
class DLocalTreeData;
class DcgEstimate;
struct IncrDriver;
struct TxnList;
struct sessObj;
struct ctClientObject;
struct ctClientEntry;
struct ctObject;
struct FileSpec;

struct DcgBackupChoices {
  uint32_t forcedMask;       // 0x1 compression, 0x2 compress always, 0x4 memory-efficient fixed by the server
  uint32_t compression;
  uint32_t compressAlways;
  uint32_t memoryEfficient;
  uint8_t typeIndex;
  struct {
    uint32_t message;
    uint32_t kind;
  } types[3];
  uint32_t skipNtPermissions;
  uint32_t skipNtSecurityCrc;
};

// Window and event codes of the backup controller.
namespace bcode {
constexpr int kOpen = 3200, kBackup = 3201, kClose = 3205, kSaveScript = 3207, kIncremental = 3208;
}  // namespace bcode

// Codes of the archive and archive-delete controllers.
namespace acode {
constexpr int kOpen = 3400, kArchive = 3401, kClose = 3402, kDeleteOpen = 3600, kDelete = 3601,
              kDeleteClose = 3602;
}  // namespace acode

// The backup side of the run controllers' base: the backup, archive and
// archive-delete controllers' window, holder and statistics, the start of
// their runs and the codes only their progress window sends.
class DcgBackupRunBase : public DcgRunController {
 protected:
  // closeCode and closedCode as for the run controllers' base.
  DcgBackupRunBase(DcgActionController *dispatcher, sessObj *session, int closeCode, int closedCode);
  ~DcgBackupRunBase() override;
  // The shared codes and 3204 and 3502; -1 for any other code.
  int runMessage(int code, intptr_t arg);
  void startRun(int runKind);
  // The session and copy-group checks before a run: false (with *rc) after
  // their message and the close code.
  bool readyToRun(int archive, int noClassMessage, int *rc);
  // The archive controllers take the display from an attached holder
  // before showing the progress again; the backup controller does not.
  bool detachBeforeShow_ = false;
  void closeWindow() override;
  void endRun() override;
  void closeFailedList();
  DcgRunWindow *runWindow() const override { return window_; }
  DcgRunHolder *runHolder() const override { return holder_; }
  DcgRunStatistics *runStatistics() const override { return stats_; }

  DcgSelectionWindow *window_ = nullptr;
  DcgProgressHolder *holder_ = nullptr;
  DTreeDataSource *model_ = nullptr;
  DcgBackupStats *stats_ = nullptr;
  DcgEstimate *estimate_ = nullptr;

 public:
  DcgBackupStats *Stats() const { return stats_; }
};

class DcgBackupController : public DcgBackupRunBase {
 public:
  DcgBackupController(DcgActionController *dispatcher, sessObj *session);
  int cgMessage(int code, intptr_t arg) override;
  virtual int cgBackupSelection();
  virtual int cgIncrementalDomain();
  virtual int cgRunSelection(int kind, const DcgBackupChoices &choices);

  const DcgBackupChoices &Choices() const { return choices_; }

 private:
  void cgReadForcedOptions();
  int cgFillBackupWindow();
  void showResult(int rc, bool domain, const char *lastFs);
  int prepareDomainEntry(const std::string &text, ctClientObject *local, ctObject *table, FileSpec **spec,
                         ctClientEntry **entry);
  DLocalTreeData *localModel() const;

  DcgBackupChoices choices_{};
};

// The code every controller of a run sends to itself for the result box.
// 1 when the session's policy set has a class with a copy group of that
// kind (backup 0, archive 1).
int guiHasCopyGroup(sessObj *session, int archive);
// The transaction list's compression for a run (compression choice and
// compress-always) as the session's compression attribute allows.
void tlSetCompression(TxnList *list, int compression, int compressAlways);
void incrSetCompression(IncrDriver *driver, int compression, int compressAlways);

// One run over the objects selected in a local model, request by request
// through the incremental driver, each followed by the statistics' end of
// request; nodes done are deselected. The run's return code.
struct GuiSelectedRun {
  sessObj *session = nullptr;
  DLocalTreeData *model = nullptr;
  DcgBackupStats *stats = nullptr;
  DcgProgressHolder *holder = nullptr;
  int kind = 0;  // INCR_KIND_*
  int compression = 0, compressAlways = 0, memoryEfficient = 0;
  const char *description = nullptr;  // archive
  int deleteFiles = 0;                // archive
  std::function<void()> beforeRun;    // after the driver is made
};
int guiRunSelected(const GuiSelectedRun &run);

DcgController *guiNewBackupController(DcgActionController *dispatcher, CWinApp *owner, DBaseWindow *hubView,
                                      sessObj *session);

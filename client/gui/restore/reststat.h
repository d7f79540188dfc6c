// Restore statistics: the graphical client's receiver of the restore
// engine's status callback for restore and retrieve runs. It counts, keeps
// the display record the restore progress windows show and hands it by
// value with a mask of the changed fields, lists the failed objects, asks
// the user where the engine needs a decision (replace, media, restart) and
// writes the run's statistics as client events at the end. Windows are
// reached only through the display target and the prompt hooks.
#pragma once

#include "guirunctl.h"
#include "guirunrec.h"
#include "numutils.h"
#include "vddate.h"
#include "restore.h"

#include <cstdint>
#include <string>
#include <vector>

class DcgController;
class DcgEstimate;
struct ctObject;
struct sessObj;

// Run kinds of the restore side (they choose the progress window's title).
constexpr int GUI_RUN_RESTORE = 5, GUI_RUN_RETRIEVE = 6;

struct DcgRestoreDisplay {
  uint32_t runKind;
  uint32_t inspectedCount;
  uint32_t restoredCount;
  uint32_t failedCount;
  const std::vector<DcgFailedObject> *failedList;  // null until the first failure
  ServerDate elapsed;   // hour, minute and second only
  double elapsedTotal;  // microseconds
  double networkTime;   // microseconds receiving data
  Num64 bytesTransferred;
  Num64 objectSize;
  char fsDisplayName[513];
  char highLevelName[1025];
  char lowLevelName[257];
  char lastErrorText[500];
  char statusText[3585];
  uint32_t objectPercent;
};

// Update-mask bits: the windows show exactly the fields whose bit is set.
namespace rmask {
constexpr uint32_t kInspected = 0x1, kLastError = 0x2, kRestored = 0x4, kFailed = 0x8, kElapsed = 0x20,
                   kFsName = 0x40, kHlName = 0x80, kLlName = 0x100, kObjectSize = 0x200, kBytes = 0x400,
                   kRates = 0x800, kBarReset = 0x1000, kObjectPercent = 0x2000, kStatus = 0x4000;
constexpr uint32_t kFull = 0x6fff;
}  // namespace rmask

// What the statistics need of the activity holder and its progress window.
class DcgRestoreDisplayTarget {
 public:
  virtual ~DcgRestoreDisplayTarget() = default;
  // 140 go on, 101 once the user asked to stop.
  virtual int cgUpdateRestore(DcgRestoreDisplay display, uint32_t mask) = 0;
  virtual void cgSetRunKind(int runKind) = 0;
  virtual void cgCloseProgress() = 0;
  virtual void cgNetActivity(int phase) = 0;
  // The wait-for-media prompt: 908 to 912 or 101.
  virtual int cgWaitForMedia(const char *name, const char *volume, const char *location, int enableSkipObject,
                             int enableSkipVolume) = 0;
};

class DcgRestoreStats : public DcgRunStatistics {
 public:
  // table: the server file-space table of the run's model (names the
  // server copy in the replace prompt), or null.
  DcgRestoreStats(DcgController *controller, sessObj *session, int runKind, ctObject *table);
  ~DcgRestoreStats() override;
  DcgRestoreStats(const DcgRestoreStats &) = delete;
  DcgRestoreStats &operator=(const DcgRestoreStats &) = delete;

  void cgSetFailedList(DcgFailedListTarget *window) override { failedWindow_ = window; }
  virtual void cgAttachDisplay(DcgRestoreDisplayTarget *holder);
  void cgDetachDisplay() override;
  virtual void cgInitRestoreStatus(int message);
  virtual void cgEndRestoreStatus();
  // 159 when the user agrees to skip the object being received, else 0.
  virtual int cgAskSkip(const char *name, int replacePrompt);
  void cgRefreshDisplay() override;

  // The callback's work: the reply to the engine.
  int cgDispatch(int type, RestoreStatus *record, int32_t rc, Num64 value, double seconds, int32_t mode);
  void cgSetEstimate(DcgEstimate *estimate) { estimate_ = estimate; }

  const DcgRestoreDisplay &Display() const { return d_; }
  const std::vector<DcgFailedObject> *FailedList() const override { return failed_; }
  int Aborted() const { return aborted_; }

 private:
  int cgMsgStart();
  int cgMsgRestoring(const RestoreStatus *r);
  int cgMsgRestored(const RestoreStatus *r);
  int cgMsgFailed(const RestoreStatus *r, int32_t rc);
  int cgMsgFileExists(const RestoreStatus *r);
  int cgMsgDiskFull(const RestoreStatus *r, int32_t rc);
  int cgMsgAccessDenied(const RestoreStatus *r, int32_t rc);
  int cgMsgWait(const RestoreStatus *r);
  int cgMsgWakeup(Num64 value, double seconds, int32_t mode);
  int cgMsgDataUnavailable(const RestoreStatus *r, int32_t rc);
  int cgMsgFileReadonly(const RestoreStatus *r, int32_t rc);
  int cgMsgSizeExceeded(const RestoreStatus *r, int32_t rc);
  int cgMsgWaitForFiles();
  int cgMsgRestartNotPossible();
  int cgMsgReopen(int type, const RestoreStatus *r);

  int send(uint32_t mask);
  void forcedPump();
  void updateElapsed();
  std::string objectName(const RestoreStatus *r) const;
  // Lists a failure with message code (the text of rc is the last error
  // when the list cannot be made).
  void recordFailure(const RestoreStatus *r, int32_t rc, int code);
  void reportEvent(const RestoreStatus *r, int message);
  // The replace prompt of types 5 (variant 0) and 7 (variant 1).
  int askReplace(const RestoreStatus *r, int variant);
  void writeStatistics(uint8_t flags);

  DcgRestoreDisplay d_{};
  DcgRestoreDisplayTarget *display_ = nullptr;
  DcgFailedListTarget *failedWindow_ = nullptr;
  ctObject *table_;
  sessObj *session_;
  DcgEstimate *estimate_ = nullptr;
  std::vector<DcgFailedObject> *failed_ = nullptr;
  VdClockStamp start_{};
  double callbackTime_ = 0;
  int waitMsgFlag_ = 0;
  int mediaReply_ = 0;
  Num64 objectBytes_{};
  int lastType_ = 0;
  int largeObject_ = 1;
  int diskFullSeen_ = 0;
  int phase_ = 0;
  int aborted_ = 0;
  int skipAccepted_ = 0;
  // The object now restored was counted failed at a question (access
  // denied, disk full, read-only, too large); the report of it given up
  // that follows counts nothing more.
  bool countedAtQuestion_ = false;
  int fileExistsSeen_ = 0;
};

// The plain entry the engine calls; user data is the DcgRestoreStats.
int cgRestoreStatusCallback(int type, RestoreStatus *record, void *userData, int32_t rc, Num64 value,
                            double seconds, int32_t mode);

// The replace prompt: the file's name, the local copy's path, date and
// size, the server copy's path, date and size, and the variant (0 the file
// exists, 1 access to it was denied). 141 replace, 904 replace all, 142
// skip, 905 skip all, 101 cancel.
typedef int (*GuiReplacePromptFn)(const char *name, const char *localPath, const char *localDate,
                                  const char *localSize, const char *serverPath, const char *serverDate,
                                  const char *serverSize, int variant);
int guiPromptReplace(const char *name, const char *localPath, const char *localDate, const char *localSize,
                     const char *serverPath, const char *serverDate, const char *serverSize, int variant);
// Test seam and window layer: who answers the replace prompt (null: the
// dialog).
void guiSetReplacePrompt(GuiReplacePromptFn prompt);

// Backup statistics: the graphical client's receiver of the backup and
// archive status callback. It counts, keeps the display record the progress
// windows show and sends it by value with a mask of the changed fields,
// lists the failed objects, writes the run's statistics as client events at
// the end of every request and feeds the learned rates to the estimate. The
// windows are reached only through the two small interfaces below.
#pragma once

#include "guirunctl.h"
#include "guirunrec.h"
#include "numutils.h"
#include "vddate.h"
#include "vdrc.h"
#include "vdtimer.h"

#include <cstdint>
#include <string>
#include <vector>

struct sessObj;
struct FileSpec;
class DcgController;
class DcgEstimate;

// Run kinds (they choose the progress window's title).
constexpr int GUI_RUN_BACKUP = 2, GUI_RUN_ARCHIVE = 3, GUI_RUN_ARCHIVE_DELETE = 4;

struct DcgBackupDisplay {
  int32_t runKind;
  uint32_t inspectedCount;
  uint32_t kind5Count;
  uint32_t sentCount;
  uint32_t failedCount;
  const std::vector<DcgFailedObject> *failedList;  // null until the first failure
  uint32_t kind7Count;
  uint32_t kind8Count;
  uint32_t kind9Count;
  ServerDate elapsed;  // hour, minute and second only
  double elapsedTotal;  // microseconds
  double networkTime;   // microseconds
  Num64 bytesTransferred;
  Num64 objectSize;
  Num64 postCompressBytes;
  Num64 preCompressBytes;
  char fsDisplayName[513];
  char highLevelName[1025];
  char lowLevelName[257];
  char lastErrorText[501];
  char statusText[3585];
  int32_t objectPercent;
  int32_t compressionPercent;
};

// Update-mask bits: the windows show exactly the fields whose bit is set.
namespace bmask {
constexpr uint32_t kInspected = 0x1, kKind5 = 0x2, kSent = 0x4, kFailed = 0x8, kElapsed = 0x20, kFsName = 0x40,
                   kHlName = 0x80, kLlName = 0x100, kObjectSize = 0x200, kBytes = 0x400, kRates = 0x800,
                   kRestart = 0x1000, kObjectPercent = 0x2000, kCompression = 0x4000, kLastError = 0x8000,
                   kStatus = 0x10000, kKind9 = 0x20000, kKind8 = 0x40000, kKind7 = 0x80000;
constexpr uint32_t kFull = 0xfefff;
}  // namespace bmask

// What the statistics need of the activity holder and its progress window.
class DcgBackupDisplayTarget {
 public:
  virtual ~DcgBackupDisplayTarget() = default;
  // 140 go on, 101 once the user asked to stop, 0 when no window shows it.
  virtual int cgUpdateBackup(DcgBackupDisplay display, uint32_t mask) = 0;
  virtual void cgSetRunKind(int runKind) = 0;
  virtual void cgCloseProgress() = 0;
  // The session's network activity while the display is attached.
  virtual void cgNetActivity(int phase) = 0;
  // The wait-for-media prompt: 908 to 912 or 101.
  virtual int cgWaitForMedia(const char *name, const char *text1, const char *text2, int enableSkipObject,
                             int enableSkipVolume) = 0;
};

class DcgBackupStats : public DcgRunStatistics {
 public:
  DcgBackupStats(DcgController *controller, sessObj *session, int runKind);
  ~DcgBackupStats() override;
  DcgBackupStats(const DcgBackupStats &) = delete;
  DcgBackupStats &operator=(const DcgBackupStats &) = delete;

  virtual void cgAttachDisplay(DcgBackupDisplayTarget *holder);
  void cgDetachDisplay() override;
  void cgSetFailedList(DcgFailedListTarget *window) override { failedWindow_ = window; }
  virtual void cgInitBackupStatus();
  virtual void cgEndBackupStatus();
  // 159 when the user agrees to skip the object being sent, else 0.
  virtual int cgAskSkip(const char *name);
  void cgRefreshDisplay() override;

  // The callback's work: the reply to the engine.
  int cgDispatch(int type, void *record);
  // Where the learned rates go (null: nowhere).
  void cgSetEstimate(DcgEstimate *estimate) { estimate_ = estimate; }

  const DcgBackupDisplay &Display() const { return d_; }
  const std::vector<DcgFailedObject> *FailedList() const override { return failed_; }

 private:
  int cgMsgStart(void *record);
  int cgMsgCommitted(void *record);
  int cgMsgFailed(void *record);
  int cgMsgTimer(void *record);
  int cgMsgProcessed(void *record);
  int cgMsgSent(void *record);
  int cgMsgWait(void *record);
  int cgMsgReopen(int type, void *record);
  int cgMsgStatus(void *record);

  int send(uint32_t mask);
  void updateElapsed();
  void copyNames(const FileSpec *spec);
  // Lists a failure (the object and the return code); 102 when the list
  // cannot be made, else 0.
  int addFailure(int rc, FileSpec *spec);
  void writeStatistics(uint8_t flags);

  DcgBackupDisplay d_{};
  DcgBackupDisplayTarget *display_ = nullptr;
  DcgFailedListTarget *failedWindow_ = nullptr;
  sessObj *session_;
  DcgEstimate *estimate_ = nullptr;
  std::vector<DcgFailedObject> *failed_ = nullptr;
  Num64 threshold_;
  VdClockStamp start_{};
  uint32_t lastNameCount_ = 0;
  int waiting_ = 0;
  int lastWaitReply_ = RC_CONTINUE;
  int state_ = 0;
  Num64 objectBytes_{};
  int lastType_ = 0;
  uint32_t lastSubKind_ = 0;  // of the last progress tick
  int bigObject_ = 1;
  int abort_ = 0;
  int skip_ = 0;
};

// The plain entry the engine calls; user data is the DcgBackupStats.
int cgBackupStatusCallback(int type, void *record, void *userData);
// Moves the estimate's rates towards what a backup measured; a run that
// ended with an error teaches nothing.
void guiStoreBackupRates(DcgEstimate *estimate, const DcgBackupDisplay &display);

// Test seam: what makes the failed list (null means out of memory); null
// restores the default.
typedef std::vector<DcgFailedObject> *(*GuiFailedListMaker)();
void guiSetFailedListMaker(GuiFailedListMaker maker);

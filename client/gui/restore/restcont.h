// The restore controller: the restore selection window with its server
// model (active or all versions, optionally as of a point in time), the
// restore run of the selected objects (a no-query restore where one
// directory or file space alone is chosen), and the restart or deletion
// of an interrupted restore. The part it shares with the retrieve
// controller (the window, holder and statistics, the run's request per
// selected item) is the restore side of the run controllers' base. Owns the model, the
// records and, for one run, the holder and the statistics.
#pragma once

#include "guicodes.h"
#include "guictl.h"
#include "guirunctl.h"
#include "guitree.h"
#include "restore.h"
#include "restwin.h"

#include <cstdint>
#include <memory>

class DcgEstimate;
class DServerTreeData;
struct sessObj;

// Window and event codes of the restore and retrieve controllers.
namespace rcode {
constexpr int kOpen = 3600, kRun = 3601, kClose = 3602, kAllVersions = 3604, kNewPointInTime = 3609,
              kNothing = 3610, kRestart = 4000;
}  // namespace rcode

class DcgRestoreRunBase : public DcgRunController {
 public:
  ~DcgRestoreRunBase() override;
  DcgRestoreStats *Stats() const { return stats_; }
  const DcgRestoreOptions &Options() const { return options_; }
  DcgRestoreDestination &Destination() { return destination_; }

 protected:
  DcgRestoreRunBase(DcgActionController *dispatcher, sessObj *session, int runKind, int closedCode);
  // The shared codes and 3204, 3206 and 3502; -1 for any other.
  int runMessage(int code, intptr_t arg);
  void closeWindow() override;
  void endRun() override;
  DcgRunWindow *runWindow() const override { return window_; }
  DcgRunHolder *runHolder() const override { return holder_; }
  DcgRunStatistics *runStatistics() const override { return stats_; }
  // What the run does per selected item and at the end.
  struct RunPlan {
    int32_t requestKind;  // REST_KIND_RESTORE or REST_KIND_RETRIEVE
    int noQuery;          // one no-query restore of the one item
    int messageDone, messageStopped, messageNoMemory;
    int messageErrors;  // the run went to its end, but objects failed
  };
  // The run of the selected items through the engine: 0 or the run's code
  // (the result box shown). Everything but the holder and statistics is
  // freed before it returns.
  int runSelection(const RunPlan &plan);
  // Ends a run: result box, reopen flag on a stop when asked.
  void showResult(int rc, const RunPlan &plan, bool reopenOnStop);
  // Request fields of one item (kind from the model); the source FileSpec
  // may have its low-level name changed: 0, or RC_NO_MEMORY when it cannot
  // take it.
  [[nodiscard]] virtual int fillRequest(restRequest &req, uint8_t kind, FileSpec *source);
  // The item's archive description (retrieve only); empty otherwise.
  virtual void itemDescription(TreeNode, char *text, size_t size) { if (size) text[0] = '\0'; }
  // Request fields the kind of controller adds (versions, point in time).
  virtual void extraRequestFields(restRequest &) {}
  // The start of a run's display, the one way every restore-side run
  // begins: showHolder shows the restore progress over the window (null:
  // over the hub), making the holder first when there is none, and gives
  // the holder or null; startDisplay sets the statistics going in their
  // preparing state, reporting to the holder.
  DcgRestoreHolder *showHolder(DcgRestoreWindow *over);
  void startDisplay();
  // The session check before a run: 0, or its code after the error box and
  // the close.
  int checkSessionOrClose();
  // The model's root: the node acted for, its file spaces loaded.
  void addNodeRoot(DServerTreeData *model);

  int runKind_;
  DcgRestoreWindow *window_ = nullptr;
  DcgRestoreHolder *holder_ = nullptr;
  DcgRestoreOptions options_{};
  DcgRestoreDestination destination_{};
  DServerTreeData *model_ = nullptr;
  DcgRestoreStats *stats_ = nullptr;
  DcgEstimate *estimate_ = nullptr;
  int preservePath_ = PP_SUBTREE;

 private:
  int oneItem(restObj *ctx, restRequest &req, TreeNode item, FileSpec *source, FileSpec *dest, bool first,
              const RunPlan &plan);
  int queryItem(restObj *ctx, restRequest &req, FileSpec *source, FileSpec *dest, bool first, uint8_t kind,
                const char *description, const RunPlan &plan);
};

class DcgRestoreController : public DcgRestoreRunBase {
 public:
  DcgRestoreController(DcgActionController *dispatcher, sessObj *session);
  int cgMessage(int code, intptr_t arg) override;

  int AllVersions() const { return allVersions_; }
  int PointInTimeOn() const { return pitOn_; }
  DcgDateTime &PointInTime() { return pitDate_; }
  DServerTreeData *Model() const { return model_; }

 protected:
  void extraRequestFields(restRequest &req) override;

 private:
  void reset();
  void readDefaults();
  int open();
  int fill();
  int restoreSelection();
  int restartInterrupted();
  // The no-query restore serves the run.
  bool noQueryChoice();

  DcgDateTime pitDate_;
  int pitSupported_ = 0;
  int pitOn_ = 0;
  int allVersions_ = 0;
  int filled_ = 0;
};

DcgController *guiNewRestoreController(DcgActionController *dispatcher, CWinApp *owner, DBaseWindow *hubView,
                                       sessObj *session);

// The retrieve controller: its window, its archive model and the retrieve
// run through the restore run it shares with the restore controller.

#include "retrcont.h"

#include "guiarch.h"
#include "guirc.h"
#include "procopts.h"
#include "sesscntl.h"
#include "session.h"
#include "trace.h"
#include "vdrc.h"
#include "veqopqry.h"

namespace {

// Runs the retrieve side: opening creates the window, then fill() builds the archive model and
// hands over options and model. A run code leads through selection, session and destination checks
// to the shared restore run. Codes not handled here go to the base class.
constexpr uint16_t kOptReplace = 334, kOptIfNewer = 412;

}  // namespace

DcgController *guiNewRetrieveController(DcgActionController *dispatcher, CWinApp *, DBaseWindow *,
                                        sessObj *session) {
  // No controller exists until guiInstallRestoreWindows() has registered a window set; callers
  // must expect null.
  if (!guiRestoreWindows()) return nullptr;
  return new DcgRetrieveController(dispatcher, session);
}

DcgRetrieveController::DcgRetrieveController(DcgActionController *dispatcher, sessObj *session)
    : DcgRestoreRunBase(dispatcher, session, GUI_RUN_RETRIEVE, gcode::kRetrieveClosed) {
  optionObject *o = optGetCurrentObj();
  int sum = 0, forced = 0;
  // Return codes are added up and only logged: 5 and 7 would appear as 12. Without an option
  // object both queries are skipped and nothing is marked as forced.
  sum += o ? optIsServerForced(o, kOptReplace, &forced) : 0;
  if (forced) options_.forcedMask |= GUI_FORCED_REPLACE;
  forced = 0;
  sum += o ? optIsServerForced(o, kOptIfNewer, &forced) : 0;
  if (forced) options_.forcedMask |= GUI_FORCED_IFNEWER;
  if (sum != 0) trLogPrintf(__FILE__, __LINE__, TF_ERROR, "Error %d obtaining server force setting for options.\n", sum);
}

void DcgRetrieveController::itemDescription(TreeNode item, char *text, size_t size) {
  // The cast relies on fill() having stored a DArchiveTreeData in model_.
  static_cast<DArchiveTreeData *>(model_)->cgGetDescription(item, text, size, nullptr);
}

int DcgRetrieveController::open() {
  // A second open only raises the window; model and selection stay.
  if (window_) {
    window_->cgBringToTop();
    return 0;
  }
  DcgRestoreWindows *windows = guiRestoreWindows();
  window_ = windows ? windows->cgOpenRestoreWindow(GUI_MODEL_RETRIEVE, this) : nullptr;
  return window_ ? fill() : RC_NO_MEMORY;
}

int DcgRetrieveController::fill() {
  auto *model = new DArchiveTreeData(session_, GUI_MODEL_RETRIEVE);
  // fill() follows directly on opening a new window, so that window's panes cannot still hold the
  // old model.
  delete model_;
  model_ = model;
  addNodeRoot(model);
  window_->cgSetChoices(&options_);
  window_->cgSetDataModel(model_, 0);
  return 0;
}

int DcgRetrieveController::retrieveSelection() {
  if (!model_ || !model_->cgHasSelection()) return 0;
  // The session is checked before the user is asked for a destination. Cancelling that dialog
  // returns 0, just like an empty selection.
  if (const int rc = checkSessionOrClose()) return rc;
  DcgRestoreWindows *windows = guiRestoreWindows();
  if (!windows || windows->cgRunDestinationDialog(&destination_) != 0) return 0;
  return runSelection(RunPlan{REST_KIND_RETRIEVE, 0, 5024, 5022, 5023, 5008});
}

int DcgRetrieveController::cgMessage(int code, intptr_t arg) {
  switch (code) {
  case rcode::kOpen: return open();
  case rcode::kRun: retrieveSelection(); return 0;
  default: {
    const int rc = runMessage(code, arg);
    // Negative results become 0, so -1 gives 0 while 8 stays 8.
    return rc < 0 ? 0 : rc;
  }
  }
}

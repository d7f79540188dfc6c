// The restore controller and the run shared with the retrieve controller:
// window codes, the request per selected item, the no-query choice, the
// end of a run and the restart or deletion of an interrupted restore.

#include "restcont.h"

#include "corrtabs.h"
#include "curestor.h"
#include "estimat.h"
#include "fmname.h"
#include "guirc.h"
#include "guiutil.h"
#include "guisrc.h"
#include "pktsd.h"
#include "procopts.h"
#include "psparse.h"
#include "pshooks.h"
#include "sesscntl.h"
#include "session.h"
#include "speccheck.h"
#include "trace.h"
#include "vdmsgnum.h"
#include "vdrc.h"
#include "veqopqry.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// These option numbers go to optIsServerForced in readDefaults, which pairs them by position with
// the GUI_FORCED bits.
constexpr uint16_t kOptReplace = 334, kOptIfNewer = 412, kOptSkipNtPermissions = 429, kOptSkipNtSecurityCrc = 430;
// One server capability decides two things: whether the point in time can be used and whether
// noQueryChoice may pick the no-query restore.
constexpr int kPitCapability = 6;
constexpr int kStatePreparing = 15183;
constexpr uint8_t kStateActive = 1, kStateAll = 255;

// Stays null until guiSetRestoreWindows is called. While it is null no restore controller is made,
// and showHolder cannot make a holder.
DcgRestoreWindows *g_windows = nullptr;

void waitCursor(int on) {
  if (DWaitCursor *w = guiWaitCursor()) w->Set(on);
}

// Gives null when there is no current option object, so every caller tests the result before
// reading a field.
OptionValues *values() {
  optionObject *o = optGetCurrentObj();
  return o ? optGetValues(o) : nullptr;
}

struct InfoDeleter {
  void operator()(FsNameInfo *i) const { if (i) fmDeleteFileSpec(i); }
};
struct ListDeleter {
  void operator()(rList *l) const { if (l) rlFree(l); }
};

// The request's FileSpec copies go with the request, whatever ends the run.
struct RequestGuard {
  // Declare the guard after the request it points to: locals are destroyed in reverse order, so
  // the request is still there when its specs are freed.
  restRequest *req;
  ~RequestGuard() { restFreeRequestSpecs(req); }
};

// The session's query node wins, and its node name stands in when that is null or empty. A null
// session gives an empty string, so callers can use c_str() without a test.
std::string queryNode(sessObj *s) {
  const char *n = s ? s->sessGetString(s, sessQueryNode) : nullptr;
  if (!n || !*n) n = s ? s->sessGetString(s, sessNodeName) : nullptr;
  return n ? n : "";
}

std::string queryOwner(sessObj *s) {
  const char *o = s ? s->sessGetString(s, sessQueryOwner) : nullptr;
  return o ? o : "";
}

// Names as the server keeps them: the query's names in upper case.
int upperNames(FileSpec *spec) {
  // The names are copied, raised in the copies and then set again. A null name counts as empty,
  // and the low-level name is set only when the high-level one was taken. The file space name
  // keeps its case.
  std::string hl = spec->hl ? spec->hl : "", ll = spec->ll ? spec->ll : "";
  pkStrUpper(hl.data());
  pkStrUpper(ll.data());
  int rc = fmSetHl(spec, hl.c_str());
  return rc ? rc : fmSetLl(spec, ll.c_str());
}

// The destination FileSpec of a chosen directory (drive or UNC form).
int fillDestination(const char *path, FileSpec *dest, FsNameInfo *, bool retrieve) {
  // The path is split into a file space name and the rest, which becomes the high-level name. The
  // parser also fills the info record the setters below read from.
  std::vector<char> fs(PS_FSNAME_BUFSIZE), rest(PS_FSNAME_BUFSIZE);
  std::unique_ptr<FsNameInfo, InfoDeleter> info(fmNewFsNameInfo(""));
  if (!info) return RC_NO_MEMORY;
  int rc = psParseFsName(path, fs.data(), rest.data(), info.get());
  if (rc != 0) return rc;
  const FsNameInfo &i = *info;
  // Each || stops at the first setter that fails, and rc then holds that setter's code.
  if ((rc = fmSetFs(dest, fs.data())) != 0 || (rc = fmSetHl(dest, rest.data())) != 0 ||
      (rc = fmSetServerName(dest, i.serverName)) != 0 || (rc = fmSetTargetService(dest, i.targetService)) != 0 ||
      (rc = fmSetTsaType(dest, i.tsaType)) != 0 || (rc = fmSetNameSpace(dest, i.nameSpace)) != 0 ||
      (rc = fmSetDelimiters(dest, i.nameSpace)) != 0 || (rc = fmSetVolume(dest, i.volume)) != 0)
    return rc;
  // Drive letter, fixed-drive flag and local flag are set for a restore only; a retrieve
  // destination is complete here.
  if (retrieve) return 0;
  if ((rc = fmSetDriveLetter(dest, i.driveLetter)) != 0 || (rc = fmSetFixedDrive(dest, i.fixedDrive)) != 0) return rc;
  return fmSetLocal(dest, i.local);
}

}  // namespace

void guiSetRestoreWindows(DcgRestoreWindows *windows) { g_windows = windows; }
DcgRestoreWindows *guiRestoreWindows() { return g_windows; }

// The prompt choice is tested first and wins over the other fields. replaceAll counts only beside
// replaceYes: yes 1 and all 1 give REPL_FORCE, yes 0 and all 1 give REPL_NEVER.
int guiReplaceFromOptions(const DcgRestoreOptions &o) {
  if (o.replacePrompt == 1) return REPL_ASK;
  if (o.replaceYes != 1) return REPL_NEVER;
  return o.replaceAll == 1 ? REPL_FORCE : REPL_ALL;
}

// The reverse of guiReplaceFromOptions: REPL_FORCE sets yes 1, prompt 0 and all 1, which reads
// back as REPL_FORCE. A value other than REPL_ALL, REPL_FORCE or REPL_ASK clears all three fields
// and reads back as REPL_NEVER.
void guiReplaceToOptions(int replace, DcgRestoreOptions *o) {
  o->replaceYes = replace == REPL_ALL || replace == REPL_FORCE ? 1 : 0;
  o->replacePrompt = replace == REPL_ASK ? 1 : 0;
  o->replaceAll = replace == REPL_FORCE ? 1 : 0;
}

// Several fields may be set at once, so the order of the tests decides: complete path, then
// subtree, then no base. Leaving out the base needs a single selected directory; with noBase set
// and two items selected the result is PP_SUBTREE.
int guiPreservePath(const DcgRestoreDestination &d, bool singleDirectory) {
  if (d.completePath == 1) return PP_COMPLETE;
  if (d.subtreePath == 1) return PP_SUBTREE;
  if (d.noBase == 1) return singleDirectory ? PP_NOBASE : PP_SUBTREE;
  return PP_NONE;
}

// ------------------------------------------------------------ the shared run

DcgRestoreRunBase::DcgRestoreRunBase(DcgActionController *dispatcher, sessObj *session, int runKind,
                                     int closedCode)
    : DcgRunController(dispatcher, session, rcode::kClose, closedCode), runKind_(runKind) {
  // A new controller starts with the replace choice of the current options, the original location
  // as destination and the path kept from the selected folder on.
  options_.runKind = static_cast<uint32_t>(runKind);
  options_.firstChoice = 1;
  const OptionValues *v = values();
  guiReplaceToOptions(v ? v->replace : 0, &options_);
  destination_.runKind = runKind;
  destination_.inPlace = 1;
  destination_.subtreePath = 1;
}

// The statistics report to the holder, so they are detached before either of the two is deleted.
DcgRestoreRunBase::~DcgRestoreRunBase() {
  if (stats_) stats_->cgDetachDisplay();
  delete stats_;
  delete holder_;
  delete estimate_;
  delete model_;
}

// A missing session is reported as RC_NO_MEMORY. The wait cursor is taken off before the error box
// opens, and the controller then sends itself the close code, so a caller has to stop on a nonzero
// result.
int DcgRestoreRunBase::checkSessionOrClose() {
  waitCursor(1);
  const int rc = session_ ? checkSession(session_, 0) : RC_NO_MEMORY;
  waitCursor(0);
  if (rc != 0) {
    guiRcMessageBox(rc);
    cgMessage(rcode::kClose, 0);
  }
  return rc;
}

void DcgRestoreRunBase::addNodeRoot(DServerTreeData *model) {
  model->cgSetProgressTarget(this);
  TreeNode root = model->cgAddSibling(nullptr, model->cgNewNodeItem(queryNode(session_).c_str(), 0));
  model->cgExpand(root, 0, 0);
  model->cgSetExpanded(root, 1);
}

// The order matters: the failed list is closed through the holder, and the statistics are detached
// from it, while the holder still exists. The cleared pointers let the next run make its own pair.
void DcgRestoreRunBase::endRun() {
  if (failedList_ && holder_) holder_->cgCloseFailedList();
  failedList_ = nullptr;
  if (stats_) stats_->cgDetachDisplay();
  delete holder_;
  holder_ = nullptr;
  delete stats_;
  stats_ = nullptr;
}

// The window was given the model in its data panes, so it is closed before the model is deleted.
void DcgRestoreRunBase::closeWindow() {
  if (window_) window_->cgClose();
  window_ = nullptr;
  delete model_;
  model_ = nullptr;
}

// An existing holder is shown again rather than replaced, which lets kShowProgress bring back the
// display of a run already going.
DcgRestoreHolder *DcgRestoreRunBase::showHolder(DcgRestoreWindow *over) {
  if (!holder_ && g_windows) holder_ = g_windows->cgNewHolder(this);
  if (holder_) holder_->cgShowRestoreProgress(over);
  return holder_;
}

// Needs stats_ to exist and showHolder to have been called, since the statistics are attached to
// whatever holder_ is at this point.
void DcgRestoreRunBase::startDisplay() {
  stats_->cgInitRestoreStatus(kStatePreparing);
  stats_->cgAttachDisplay(holder_);
}

int DcgRestoreRunBase::runMessage(int code, intptr_t arg) {
  switch (code) {
  // Without statistics there is no run to show. They are detached first and attached again after
  // showHolder, so they end up tied to the holder now on screen.
  case runcode::kShowProgress:
    if (!stats_) return 0;
    if (holder_) stats_->cgDetachDisplay();
    if (!showHolder(window_)) return 0;
    stats_->cgAttachDisplay(holder_);
    return 0;
  case runcode::kEstimate:
    if (model_ && model_->cgHasSelection() && g_windows) g_windows->cgEstimate(window_, model_);
    return 0;
  case runcode::kSkip:
    // The argument carries a pointer to text in an intptr_t. The answer of the question is the
    // result of the message, and 0 when no statistics exist.
    return stats_ ? stats_->cgAskSkip(reinterpret_cast<const char *>(arg), static_cast<int>(options_.replacePrompt))
                  : 0;
  default: return DcgRunController::runMessage(code, arg);
  }
}

int DcgRestoreRunBase::fillRequest(restRequest &req, uint8_t kind, FileSpec *source) {
  req.dirsOnly = static_cast<int32_t>(options_.dirsOnly);
  req.filesOnly = static_cast<int32_t>(options_.filesOnly);
  req.preservePath = preservePath_;
  req.replaceOption = static_cast<uint8_t>(guiReplaceFromOptions(options_));
  // The mode follows from the replace option: 1 for REPL_ALL, 2 for REPL_FORCE and 0 for the rest.
  req.replaceMode = req.replaceOption == REPL_ALL ? 1 : req.replaceOption == REPL_FORCE ? 2 : 0;
  req.ifNewer = static_cast<int32_t>(options_.ifNewer);
  extraRequestFields(req);
  // File spaces, folders and descriptions are taken with all that lies under them; a single file
  // keeps its own low-level name and has the three flags at 0.
  const bool whole = kind == GUI_ITEM_FILESPACE || kind == GUI_ITEM_DIR || kind == GUI_ITEM_DESCRIPTION;
  req.wholeDirectory = req.wildcarded = req.subdir = whole ? 1 : 0;
  req.volInformation = kind == GUI_ITEM_FILESPACE || kind == GUI_ITEM_DESCRIPTION ? 1 : 0;
  // A whole item gets its directory delimiter and a star as low-level name: with the delimiter "\"
  // that is "\*". The caller passes the request's own source, so the FileSpec made from the model
  // stays unchanged.
  return whole ? fmSetLl(source, (std::string(source->dirDelimStr) + "*").c_str()) : 0;
}

// One file space, folder or file of the run: its request, and its query
// unless the no-query restore will take it.
int DcgRestoreRunBase::queryItem(restObj *ctx, restRequest &req, FileSpec *source, FileSpec *dest, bool first,
                                 uint8_t kind, const char *description, const RunPlan &plan) {
  // One request object serves all items in turn. The specs of the item before are freed here, and
  // those of the last item by the RequestGuard in runSelection.
  if (!first) restFreeRequestSpecs(&req);
  // A null destination stands for the original location.
  int rc = restInitRequest(ctx, &req, source, destination_.inPlace == 1 ? nullptr : dest, plan.requestKind);
  if (rc != 0) return rc;
  std::snprintf(req.filespaceText, sizeof req.filespaceText, "%s", source->fs ? source->fs : "");
  if (description && *description) std::snprintf(req.description, sizeof req.description, "%s", description);
  if ((rc = fillRequest(req, kind, req.source)) != 0) return rc;
  if ((rc = restPrepareRequest(ctx, &req)) != 0) return rc;
  // The no-query restore stops here, with names in their own case, and leaves the filled request
  // for nqrRestore at the end of runSelection.
  if (plan.noQuery) return 0;
  // A file picked in the window is asked for by its own name: the query
  // gives its copy and the folders above it, as a whole folder's would.
  if ((rc = upperNames(req.source)) != 0) return rc;
  return restQuery(ctx, &req);
}

// Turns one selected node into one or more requests. The FileSpec source is filled by the model
// and reused, so its fsID is set anew after each cgMakeFileSpec, with 0 when the node has no table
// entry.
int DcgRestoreRunBase::oneItem(restObj *ctx, restRequest &req, TreeNode item, FileSpec *source, FileSpec *dest,
                               bool first, const RunPlan &plan) {
  waitCursor(1);
  uint8_t kind = 0;
  void *entry = nullptr;
  int rc = model_->cgMakeFileSpec(item, source, &kind, &entry);
  if (rc != 0) return rc;
  char description[REST_DESCR_SIZE];
  itemDescription(item, description, sizeof description);
  if (kind == GUI_ITEM_DESCRIPTION) {
    // A description stands for everything archived under it: each of its
    // file spaces is one request.
    if ((rc = model_->cgExpand(item, 0, 0)) != 0) return rc;
    // cgMakeFileSpec overwrites kind with that of the child, which is why queryItem is given
    // GUI_ITEM_DESCRIPTION outright. After the first child first becomes false, so the next call
    // frees the specs this one set.
    for (TreeNode fs = model_->cgGetFirstChild(item); fs; fs = model_->cgGetNext(fs)) {
      if ((rc = model_->cgMakeFileSpec(fs, source, &kind, &entry)) != 0) return rc;
      auto *e = static_cast<corrEntry *>(entry);
      fmSetFsID(source, e ? e->fsID : 0);
      if ((rc = queryItem(ctx, req, source, dest, first, GUI_ITEM_DESCRIPTION, description, plan)) != 0) return rc;
      first = false;
    }
    return 0;
  }
  auto *e = static_cast<corrEntry *>(entry);
  fmSetFsID(source, e ? e->fsID : 0);
  return queryItem(ctx, req, source, dest, first, kind, description, plan);
}

// A run has two stages that share one context: every selected item is made into a request and,
// unless the plan is no-query, queried; then a single engine call handles the outcome. An error in
// the first stage skips the second, but the end of the function is reached all the same, so the
// user gets a result box.
int DcgRestoreRunBase::runSelection(const RunPlan &plan) {
  const bool restore = plan.requestKind == REST_KIND_RESTORE;
  waitCursor(1);
  if (window_) window_->cgHide();
  std::unique_ptr<FsNameInfo, InfoDeleter> info(fmNewFsNameInfo(""));
  GuiSpecPtr source(fmNewFileSpec("", "", "")), dest(fmNewFileSpec("", "", ""));
  showHolder(window_);
  delete stats_;
  // The statistics have to exist before the context, because restNewCtx takes them as the argument
  // of the status callback.
  stats_ = new DcgRestoreStats(this, session_, runKind_, model_ ? model_->cgGetServerTable() : nullptr);
  std::unique_ptr<restObj, GuiRestCtxDeleter> ctx(
      restNewCtx(session_, restore ? 0 : 1, cgRestoreStatusCallback, stats_));
  // All allocations are tested together. On failure the statistics are detached before the holder
  // goes, and both pointers are cleared because the object lives on.
  if (!info || !source || !dest || !holder_ || !ctx) {
    waitCursor(0);
    guiMessageBox(guiRcToMessage(RC_NO_MEMORY), GUI_MB_ERROR);
    stats_->cgDetachDisplay();
    delete stats_;
    stats_ = nullptr;
    delete holder_;
    holder_ = nullptr;
    cgMessage(rcode::kClose, 0);
    return RC_NO_MEMORY;
  }
  // PRESERVEPATH looks at the selection: one directory alone may leave out
  // its own name.
  TreeNode cursor = nullptr;
  int selected = 0;
  bool singleDirectory = false;
  // Two items are enough to know that the selection is not a single one, so the search ends there.
  // singleDirectory describes the last item seen and is used only when selected is 1.
  while (model_->cgNextSelected(&cursor, 0) && selected < 2) {
    ++selected;
    singleDirectory = model_->cgGetItemKind(cursor) == GUI_ITEM_DIR;
  }
  preservePath_ = guiPreservePath(destination_, selected == 1 && singleDirectory);
  int rc = 0;
  // A destination that cannot be parsed sets rc, which keeps the steps below from querying or
  // restoring anything.
  if (destination_.inPlace == 0) rc = fillDestination(destination_.path, dest.get(), info.get(), !restore);
  // The estimate is kept from one run to the next and goes with the controller, unlike the
  // statistics, which are new for each run.
  if (!estimate_) estimate_ = new DcgEstimate(nullptr, guiEstimateServer(session_).c_str());
  stats_->cgSetEstimate(estimate_);
  startDisplay();
  if (restore) {
    // The dialog's two NT security choices are written into the current options before any request
    // is made.
    if (OptionValues *v = values()) {
      v->skipNTPermissions = static_cast<int32_t>(options_.skipNtPermissions);
      v->skipNTSecurityCRC = static_cast<int32_t>(options_.skipNtSecurityCrc);
    }
  }
  waitCursor(1);
  if (rc == 0 && restore) rc = model_->cgPrepareRun();
  restRequest req{};
  // Declared after the context, so the request's specs are freed before the context is, on
  // whichever path the function ends.
  RequestGuard guard{&req};
  // The cursor was moved by the count above and has to start from null again to reach the first
  // selected item.
  cursor = nullptr;
  bool first = true;
  while (rc == 0 && model_->cgNextSelected(&cursor, 0)) {
    rc = oneItem(ctx.get(), req, cursor, source.get(), dest.get(), first, plan);
    first = false;
  }
  waitCursor(0);
  // first is still true when no item was processed, and then the engine is not called. The
  // no-query call uses the one request filled by queryItem; restProcess works from the queries
  // gathered in the context.
  if (rc == 0 && !first) {
    rc = plan.noQuery ? nqrRestore(ctx.get(), &req) : restProcess(ctx.get(), &req);
    stats_->cgEndRestoreStatus();
  }
  if (holder_) holder_->cgRunEnded();
  psYield(1);
  showResult(rc, plan, true);
  return rc;
}

void DcgRestoreRunBase::showResult(int rc, const RunPlan &plan, bool reopenOnStop) {
  // A run with failed objects went to its end, but it is no success: the
  // box says so, and the progress window lists the objects.
  const bool failures = rc == RC_SOME_FAILED || (rc == 0 && stats_ && stats_->Display().failedCount > 0);
  // A code of 0 is not enough for success: with rc 0 and a failedCount of 3 the error box appears,
  // not the one for a finished run.
  if (failures) {
    guiMessageBox(plan.messageErrors, GUI_MB_ERROR);
  } else if (rc == 0) {
    guiMessageBox(plan.messageDone, GUI_MB_INFO);
  } else if (rc == RC_ABORT_BY_USER) {
    guiMessageBox(plan.messageStopped, GUI_MB_ERROR);
    // Only a stop by the user asks for the selection window again, and only when the caller wants
    // it.
    if (reopenOnStop) reopenWindow_ = 1;
  } else if (rc == RC_NO_MEMORY) {
    guiMessageBox(plan.messageNoMemory, GUI_MB_ERROR);
  } else {
    guiRcMessageBox(rc);
  }
}

// -------------------------------------------------------- the restore controller

DcgController *guiNewRestoreController(DcgActionController *dispatcher, CWinApp *, DBaseWindow *,
                                       sessObj *session) {
  // Without its windows the restore is not part of this client.
  if (!g_windows) return nullptr;
  return new DcgRestoreController(dispatcher, session);
}

DcgRestoreController::DcgRestoreController(DcgActionController *dispatcher, sessObj *session)
    : DcgRestoreRunBase(dispatcher, session, GUI_RUN_RESTORE, gcode::kRestoreClosed) {
  pitSupported_ = session_ && session_->sessTestServerCap(session_, kPitCapability) ? 1 : 0;
  reset();
  readDefaults();
}

// Puts the controller in the state of one never opened: active versions only, point in time off
// but preset to now, and filled_ at 0 so that fill treats the next window as new.
void DcgRestoreController::reset() {
  window_ = nullptr;
  holder_ = nullptr;
  failedList_ = nullptr;
  delete model_;
  model_ = nullptr;
  delete stats_;
  stats_ = nullptr;
  allVersions_ = filled_ = pitOn_ = 0;
  readReopenOption();
  ServerDate now{};
  dateNow(&now);
  pitDate_.cgSetDateTime(now);
}

void DcgRestoreController::readDefaults() {
  const OptionValues *v = values();
  options_.skipNtPermissions = v ? static_cast<uint32_t>(v->skipNTPermissions) : 0;
  options_.skipNtSecurityCrc = v ? static_cast<uint32_t>(v->skipNTSecurityCRC) : 0;
  optionObject *o = optGetCurrentObj();
  // The two arrays go together by position: the option at ids[i] sets bits[i]. An option added to
  // one has to be added at the same place in the other.
  const uint16_t ids[4] = {kOptSkipNtPermissions, kOptSkipNtSecurityCrc, kOptReplace, kOptIfNewer};
  const uint32_t bits[4] = {GUI_FORCED_SKIPNTPERM, GUI_FORCED_SKIPNTCRC, GUI_FORCED_REPLACE, GUI_FORCED_IFNEWER};
  int sum = 0;
  for (int i = 0; i < 4; ++i) {
    int forced = 0;
    // Return codes are added up, so the log shows a total and not a single code: 3 and 5 would be
    // logged as 8. forced starts at 0 for each option.
    sum += o ? optIsServerForced(o, ids[i], &forced) : 0;
    if (forced) options_.forcedMask |= bits[i];
  }
  if (sum != 0) trLogPrintf(__FILE__, __LINE__, TF_ERROR, "Error %d obtaining server force setting for options.\n", sum);
}

int DcgRestoreController::open() {
  // A second open only raises the window that is there, without a reset, so its model and
  // selection stay.
  if (window_) {
    window_->cgBringToTop();
    return 0;
  }
  reset();
  window_ = g_windows ? g_windows->cgOpenRestoreWindow(GUI_MODEL_RESTORE, this) : nullptr;
  return window_ ? fill() : RC_NO_MEMORY;
}

// Builds a new model for the current version and date choices. It serves the first opening as well
// as each later change of those choices, and filled_ tells the two apart.
int DcgRestoreController::fill() {
  if (filled_) window_->cgResetPanes();
  auto *model = new DServerTreeData(session_, GUI_MODEL_RESTORE);
  delete model_;
  model_ = model;
  ServerDate when{};
  if (pitOn_ == 1) pitDate_.cgGetDateTime(&when);
  else dateSetLowest(&when);
  // The filter has to be in place before addNodeRoot, which already expands the root. With the
  // point in time off, the lowest date is passed.
  model->cgSetQueryFilter(allVersions_ == 1 ? kStateAll : kStateActive, when);
  addNodeRoot(model);
  // The window gets the addresses of the controller's own fields, and only on the first fill; a
  // refill changes the model alone.
  if (!filled_) {
    window_->cgSetChoices(&options_);
    window_->cgSetPointInTime(&pitDate_, &pitOn_, pitSupported_);
  }
  // filled_ is passed before it is set, so the window sees 0 for its first model and 1 for each
  // one after it.
  window_->cgSetDataModel(model_, filled_);
  filled_ = 1;
  return 0;
}

void DcgRestoreController::extraRequestFields(restRequest &req) {
  req.inactive = allVersions_;
  // The date is filled in even with the point in time off; pitDateSet tells whether it applies.
  // Without server support both fields keep their values.
  if (pitSupported_ == 1) {
    pitDate_.cgGetDateTime(&req.pitDate);
    req.pitDateSet = pitOn_;
  }
}

// All conditions must hold: server capability, active versions only, the test flag off, and one
// file space or directory outside a search scope as the whole selection. One folder gives true;
// one file, or a folder and a file, give false.
bool DcgRestoreController::noQueryChoice() {
  if (!session_ || !session_->sessTestServerCap(session_, kPitCapability) || allVersions_ != 0 ||
      trTestFlags[TSF_DISABLENQR].on)
    return false;
  TreeNode first = nullptr;
  if (!model_->cgNextSelected(&first, 0)) return false;
  const uint8_t kind = model_->cgGetItemKind(first);
  if (kind != GUI_ITEM_FILESPACE && kind != GUI_ITEM_DIR) return false;
  if (model_->cgInSearchScope(first) != 0) return false;
  // The second search goes on from a copy of the first cursor, so anything it finds is a further
  // selected item.
  TreeNode second = first;
  return !model_->cgNextSelected(&second, 0);
}

// An empty selection or a cancelled destination dialog ends quietly with 0. The session is checked
// before the dialog, so the user does not fill it in for a run that cannot start.
int DcgRestoreController::restoreSelection() {
  if (!model_ || !model_->cgHasSelection()) return 0;
  readReopenOption();
  if (const int rc = checkSessionOrClose()) return rc;
  if (!g_windows || g_windows->cgRunDestinationDialog(&destination_) != 0) return 0;
  // The numbers are, in the order of RunPlan, the messages for done, stopped, no memory and failed
  // objects.
  RunPlan plan{REST_KIND_RESTORE, noQueryChoice() ? 1 : 0, 5017, 5015, 5016, 5005};
  return runSelection(plan);
}

// Works without a selection window. The result tells whether a progress holder was left on screen:
// 0 if so, otherwise -1, which also covers cancelling and deleting. cgMessage hands this value on
// unchanged.
int DcgRestoreController::restartInterrupted() {
  reset();
  int rc = checkSessionOrClose();
  if (rc != 0) return -1;
  const std::string node = queryNode(session_), owner = queryOwner(session_);
  stats_ = new DcgRestoreStats(this, session_, GUI_RUN_RESTORE, nullptr);
  std::unique_ptr<rList, ListDeleter> list(rlNew());
  std::unique_ptr<ctObject, GuiServerTableDeleter> table(ctNewServerTable(session_, node.c_str()));
  std::unique_ptr<restObj, GuiRestCtxDeleter> ctx(restNewCtx(session_, 0, cgRestoreStatusCallback, stats_));
  restRequest req{};
  RequestGuard guard{&req};
  if (!list || !table || !ctx) {
    guiMessageBox(guiRcToMessage(RC_NO_MEMORY), GUI_MB_ERROR);
    rc = RC_NO_MEMORY;
  } else {
    rc = rlQueryRestartable(session_, node.c_str(), owner.c_str(), list.get());
    if (rc == RC_ABORT_NO_MATCH) guiMessageBox(MSG_5147_SERVER_HOLDS_NO_INTERRUPTED, GUI_MB_INFO);
  }
  if (rc == 0) {
    std::vector<DcgRestartRow> rows;
    for (int i = 0; i < list->rlCount(list.get()); ++i) {
      const rListEntry *e = list->rlGet(list.get(), i);
      // Empty entries are skipped, so a row carries its place in the list and not its place among
      // the rows: with entry 1 of three empty, the rows have the indexes 0 and 2.
      if (!e) continue;
      DcgRestartRow row{};
      row.index = static_cast<uint32_t>(i);
      row.owner = e->owner;
      // Options 1 to 4 map to the texts 15030 to 15033, for example 3 to 15032; a value outside
      // that range shows 15030.
      row.replaceText = e->replaceOption >= 1 && e->replaceOption <= 4 ? 15029u + e->replaceOption : 15030u;
      static const uint32_t pathTexts[4] = {15035, 15036, 15034, 15039};
      // A path value of 4 or more is shown with the text of value 1, which keeps the index inside
      // the table.
      row.pathText = pathTexts[e->preservePath < 4 ? e->preservePath : 1];
      row.subdirText = e->subdir ? 15037 : 15038;
      row.source = e->sourceText;
      row.destination = e->destinationText;
      row.started = e->startDate;
      rows.push_back(row);
    }
    uint32_t index = 0;
    const int choice = g_windows ? g_windows->cgChooseRestartable(rows, &index) : GUI_RESTART_CANCELLED;
    // The index chosen is looked up in the list again; a null entry is then handled like a
    // cancelled choice.
    const rListEntry *chosen = choice != GUI_RESTART_CANCELLED ? list->rlGet(list.get(), static_cast<int>(index))
                                                               : nullptr;
    if (!chosen) {
      rc = GUI_RESTART_CANCELLED;
    } else if (choice == GUI_RESTART_DELETE) {
      // The user is told how the deletion went, either way.
      const RestartEntry entry{chosen->id, chosen->startDate};
      rc = cuCancelRestore(session_, &entry);
      if (rc == 0) guiMessageBox(MSG_5150_INTERRUPTED_RESTORE_WAS_DELETED, GUI_MB_INFO);
      else guiRcMessageBox(rc);
    } else {
      // The holder comes first because startDisplay attaches the statistics to it.
      showHolder(nullptr);
      startDisplay();
      // The entry names its file space in braces: the lookup finds it in
      // the server's table.
      fsInstallServerTableLookup();
      rc = restRequestFromRestartable(ctx.get(), &req, chosen, table.get());
      if (rc == 0) rc = nqrRestore(ctx.get(), &req);
      if (holder_) holder_->cgRunEnded();
      stats_->cgEndRestoreStatus();
      psYield(1);
      // The last argument is false because no selection window was open that a stop could bring
      // back.
      showResult(rc, RunPlan{REST_KIND_RESTORE, 1, 5017, 5015, 5016, 5005}, false);
    }
  }
  // With a holder on screen the statistics have to stay for it, and endRun frees both later.
  // Without one they are freed here.
  if (!holder_) {
    delete stats_;
    stats_ = nullptr;
  }
  return holder_ ? 0 : -1;
}

int DcgRestoreController::cgMessage(int code, intptr_t arg) {
  switch (code) {
  case rcode::kOpen: return open();
  case rcode::kRun: restoreSelection(); return 0;
  case rcode::kAllVersions:
    // Switches between 0 and 1, then falls through to the refill, since a model holds the versions
    // of one filter only.
    allVersions_ = 1 - allVersions_;
    [[fallthrough]];
  case rcode::kNewPointInTime:
    if (window_) fill();
    return 0;
  case rcode::kNothing: return 0;
  case rcode::kRestart: return restartInterrupted();
  default: {
    const int rc = runMessage(code, arg);
    // runMessage gives -1 for a code it does not know; the caller of cgMessage sees 0 instead.
    return rc < 0 ? 0 : rc;
  }
  }
}

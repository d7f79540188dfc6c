// The backup controller: its window codes, the forced options, and the
// selection run through the incremental driver.

#include "backcont.h"

#include "corrtabc.h"
#include "corrtabs.h"
#include "estimat.h"
#include "filespac.h"
#include "fmname.h"
#include "guirc.h"
#include "guiutil.h"
#include "guisrc.h"
#include "incr.h"
#include "optparse.h"
#include "vdmsgnum.h"
#include "vdparse.h"
#include "vdrc.h"
#include "veqpsqry.h"
#include "procopts.h"
#include "pshooks.h"
#include "sesscntl.h"
#include "session.h"
#include "trace.h"
#include "veqopqry.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint16_t kOptCompressAlways = 148, kOptMemoryEfficient = 264, kOptSlowIncremental = 355,
                   kOptSkipNtPermissions = 429, kOptSkipNtSecurityCrc = 430;
// The value of the session's compression attribute under which the user's own setting counts;
// tlSetCompression ignores the caller's choice for other values, and cgReadForcedOptions marks the
// choice as forced.
constexpr uint8_t kCompressionClientDecides = 3;

// A borrowed pointer handed in through guiSetWorkWindows and not deleted here. It may be null, so
// the code tests it before opening a window, making a holder or starting an estimate.
DcgWorkWindows *g_windows = nullptr;

void waitCursor(int on) {
  if (DWaitCursor *w = guiWaitCursor()) w->Set(on);
}

// Null when there is no current option object, so callers test the result before reading or
// writing an option.
OptionValues *values() {
  optionObject *o = optGetCurrentObj();
  return o ? optGetValues(o) : nullptr;
}

// Lets a unique_ptr own the client table, so the early returns in cgIncrementalDomain free it too.
struct ClientTableDeleter {
  void operator()(ctClientObject *t) const { ctFreeClientTable(t); }
};

// The request's option words by the node's kind (file space, directory,
// file).
void setRequestWords(IncrRequest &r, uint8_t nodeKind) {
  // A file space sets the subtree words and the whole-file-space words, a directory just the
  // subtree words, and a file neither. For a directory, for example, allObjects, wildcard and
  // subdirs become 1 while volInfo, wholeFs and noHl stay 0. The wholeFs word later decides
  // whether guiRunSelected records backup dates.
  const bool fs = nodeKind == GUI_ITEM_FILESPACE, dir = nodeKind == GUI_ITEM_DIR;
  r.allObjects = r.wildcard = r.subdirs = (fs || dir) ? 1 : 0;
  r.volInfo = fs ? 1 : 0;
  r.dirsOnly = r.filesOnly = r.sendParents = 0;
  r.wholeFs = r.noHl = fs ? 1 : 0;
}

}  // namespace

void guiSetWorkWindows(DcgWorkWindows *windows) { g_windows = windows; }
DcgWorkWindows *guiWorkWindows() { return g_windows; }

// Makes the holder on first use and shows the existing one after that, so repeated show requests
// within a run share one holder. The caller owns what is stored in *holder. The result is null
// when no work windows are set or they return no holder.
DcgProgressHolder *guiShowBackupHolder(DcgController *controller, DcgSelectionWindow *window,
                                       DcgProgressHolder **holder) {
  if (!*holder && g_windows) *holder = g_windows->cgNewHolder(controller);
  if (*holder) (*holder)->cgShowBackupProgress(window);
  return *holder;
}

// Returns statistics that the caller owns and gives back through guiEndBackupRun. The display is
// attached last, after the estimate is set and the status initialised. When no holder could be
// made, the statistics report to noHolder, which may itself be null.
DcgBackupStats *guiStartBackupRun(DcgController *controller, sessObj *session, int runKind,
                                  DcgSelectionWindow *window, DcgProgressHolder **holder, DcgEstimate *estimate,
                                  DcgBackupDisplayTarget *noHolder) {
  guiShowBackupHolder(controller, window, holder);
  auto *stats = new DcgBackupStats(controller, session, runKind);
  stats->cgSetEstimate(estimate);
  stats->cgInitBackupStatus();
  stats->cgAttachDisplay(*holder ? static_cast<DcgBackupDisplayTarget *>(*holder) : noHolder);
  return stats;
}

// The statistics point at the holder as their display, so they are detached and deleted before the
// holder goes. Both pointers are cleared, which makes a second call harmless: deleting null does
// nothing.
void guiEndBackupRun(DcgBackupStats **stats, DcgProgressHolder **holder) {
  if (*stats) (*stats)->cgDetachDisplay();
  delete *stats;
  *stats = nullptr;
  delete *holder;
  *holder = nullptr;
}

void tlSetCompression(TxnList *list, int compression, int compressAlways) {
  // The session's attribute outranks the user's choice. With 3, the argument decides: compression
  // 1 gives 2 and compression 0 gives 0. With 1 the list gets 2 whatever was asked, and with
  // another value, or without a session, it gets 0.
  const uint8_t attr = list->session ? list->session->sessGetByte(list->session, sessCompression) : 0;
  if (attr == kCompressionClientDecides) list->compression = compression ? 2 : 0;
  else list->compression = attr == 1 ? 2 : 0;
  // Stored as passed, whatever the attribute says; the attribute governs just the compression
  // field.
  list->compressAlways = compressAlways;
}

// Does nothing when the driver or its transaction list is missing, so the caller need not test for
// the list.
void incrSetCompression(IncrDriver *driver, int compression, int compressAlways) {
  if (driver && driver->list) tlSetCompression(driver->list, compression, compressAlways);
}

// Walks the management classes of the policy set at index 0 and stops at the first with a copy
// group of the wanted kind: archive when the flag is nonzero, else backup. A missing session,
// policy object or policy set counts as having none, which makes readyToRun refuse the run.
int guiHasCopyGroup(sessObj *session, int archive) {
  auto *policy = session ? static_cast<PolicySetObj *>(session->sessGetPolicyObj(session)) : nullptr;
  PolicySetData *data = policy ? polGetPolicySet(policy, 0) : nullptr;
  if (!data) return 0;
  for (MgmtClass *c = data->classList; c; c = c->next)
    if (archive ? c->archiveCG != nullptr : c->backupCG != nullptr) return 1;
  return 0;
}

// The backup side of the run controllers' base.

bool DcgBackupRunBase::readyToRun(int archive, int noClassMessage, int *rc) {
  // On success the wait cursor stays on, because the caller still has to build its driver and
  // tables; the run code turns it off once that is done. Each refusal here turns it off before the
  // message box.
  waitCursor(1);
  *rc = session_ ? checkSession(session_, 1) : RC_NO_MEMORY;
  if (*rc != 0) {
    waitCursor(0);
    guiRcMessageBox(*rc);
    // The controller closes itself through its own close code, so the derived class's handling
    // applies. Callers must return at once after a false result.
    cgMessage(closeCode_, 0);
    return false;
  }
  // In this refusal *rc is still 0 from the session check, so a caller has to go by the bool and
  // not by *rc to learn whether the run may start.
  if (!guiHasCopyGroup(session_, archive)) {
    waitCursor(0);
    guiMessageBox(noClassMessage, GUI_MB_ERROR);
    cgMessage(closeCode_, 0);
    return false;
  }
  return true;
}

DcgBackupRunBase::DcgBackupRunBase(DcgActionController *dispatcher, sessObj *session, int closeCode,
                                   int closedCode)
    : DcgRunController(dispatcher, session, closeCode, closedCode) {}

// Releases what a run or an open window may have left. The failed list goes first because closing
// it also unhooks it from the statistics, and the statistics are detached from the holder before
// either is deleted.
DcgBackupRunBase::~DcgBackupRunBase() {
  closeFailedList();
  if (stats_) stats_->cgDetachDisplay();
  delete stats_;
  delete holder_;
  delete estimate_;
  delete model_;
}

// The list does not outlive the run it shows: it would report its end to
// a controller that may be gone.
void DcgBackupRunBase::closeFailedList() {
  // Works on a local copy of the pointer, so the member may change while the list closes.
  // Afterwards both the member and the statistics' reference are cleared, leaving nothing that
  // points at the closed list.
  DcgFailedListTarget *list = failedList_;
  if (!list) return;
  list->cgCloseFailedList();
  failedList_ = nullptr;
  if (stats_) stats_->cgSetFailedList(nullptr);
}

// Ends one run but keeps the window, the model and the estimate, which startRun reuses for the
// next run.
void DcgBackupRunBase::endRun() {
  closeFailedList();
  guiEndBackupRun(&stats_, &holder_);
  failedList_ = nullptr;
}

// The window is closed before the model it shows is deleted. With window_ null again, the next
// open code builds a new window and a new model.
void DcgBackupRunBase::closeWindow() {
  if (window_) window_->cgClose();
  window_ = nullptr;
  delete model_;
  model_ = nullptr;
}

void DcgBackupRunBase::startRun(int runKind) {
  delete stats_;
  stats_ = nullptr;
  // The estimate is made once and lives until the controller is destroyed, so successive runs
  // share it.
  if (!estimate_) estimate_ = new DcgEstimate(nullptr, guiEstimateServer(session_).c_str());
  stats_ = guiStartBackupRun(this, session_, runKind, window_, &holder_, estimate_, nullptr);
}

int DcgBackupRunBase::runMessage(int code, intptr_t arg) {
  switch (code) {
  case runcode::kShowProgress:
    // When detachBeforeShow_ is set, the display is taken off before the holder is shown again and
    // attached anew below. Without a holder or statistics there is nothing to detach.
    if (detachBeforeShow_ && holder_ && stats_) stats_->cgDetachDisplay();
    if (!guiShowBackupHolder(this, window_, &holder_)) return 0;
    if (stats_) stats_->cgAttachDisplay(holder_);
    return 0;
  // The argument carries a text pointer for the statistics to ask about. Without a run the answer
  // is 0.
  case runcode::kSkip: return stats_ ? stats_->cgAskSkip(reinterpret_cast<const char *>(arg)) : 0;
  default: return DcgRunController::runMessage(code, arg);
  }
}

DcgController *guiNewBackupController(DcgActionController *dispatcher, CWinApp *, DBaseWindow *, sessObj *session) {
  // Without its windows the backup is not part of this client.
  if (!g_windows || !g_windows->cgOffersSelection(GUI_MODEL_BACKUP)) return nullptr;
  return new DcgBackupController(dispatcher, session);
}

DcgBackupController::DcgBackupController(DcgActionController *dispatcher, sessObj *session)
    : DcgBackupRunBase(dispatcher, session, bcode::kClose, gcode::kBackupClosed) {
  cgReadForcedOptions();
}

DLocalTreeData *DcgBackupController::localModel() const { return static_cast<DLocalTreeData *>(model_); }

void DcgBackupController::cgReadForcedOptions() {
  optionObject *o = optGetCurrentObj();
  const OptionValues *v = values();
  // The two arrays run in parallel: forced[i] receives the answer for ids[i], and the mask bits
  // below rely on that order.
  int forced[6] = {};
  const uint16_t ids[6] = {OPT_COMPRESSION, kOptCompressAlways, kOptMemoryEfficient, kOptSlowIncremental,
                           kOptSkipNtPermissions, kOptSkipNtSecurityCrc};
  int sum = 0;
  for (int i = 0; i < 6; ++i) sum += o ? optIsServerForced(o, ids[i], &forced[i]) : 0;
  // Without a session the attribute is taken as the client's decision, so compression is not
  // masked on that ground.
  const uint8_t attr = session_ ? session_->sessGetByte(session_, sessCompression) : kCompressionClientDecides;
  choices_ = DcgBackupChoices{};
  // Compression counts as fixed either when the option is forced or when the session's attribute
  // does not leave it to the client. An attribute of 1, for example, sets bit 0x1 even if
  // forced[0] is 0.
  if (forced[0] || attr != kCompressionClientDecides) choices_.forcedMask |= 0x1;
  if (forced[1]) choices_.forcedMask |= 0x2;
  // Two options share one bit because the window offers a single memory-efficient choice for them:
  // forcing either one fixes it.
  if (forced[2] || forced[3]) choices_.forcedMask |= 0x4;
  if (forced[4]) choices_.forcedMask |= 0x8;
  if (forced[5]) choices_.forcedMask |= 0x10;
  // Without option values the choices keep the zeros from the reset above, while the mask and the
  // types are still filled.
  if (v) {
    choices_.compression = v->compression == 1 ? 1 : 0;
    choices_.compressAlways = static_cast<uint32_t>(v->compressal);
    choices_.memoryEfficient = static_cast<uint32_t>(v->slowIncr);
    choices_.skipNtPermissions = static_cast<uint32_t>(v->skipNTPermissions);
    choices_.skipNtSecurityCrc = static_cast<uint32_t>(v->skipNTSecurityCRC);
  }
  // The position in this table is what the window returns as typeIndex; cgBackupSelection looks
  // the run kind up by it. Reordering the entries changes the order offered, and the bound of 3
  // there must follow the table's length.
  choices_.types[0] = {15004, INCR_KIND_INCR};
  choices_.types[1] = {15005, INCR_KIND_BYDATE};
  choices_.types[2] = {15006, INCR_KIND_SELECTIVE};
  if (sum != 0) trLogPrintf(__FILE__, __LINE__, TF_ERROR, "Error %d obtaining server force setting for options.\n", sum);
}

// Builds the local tree under one root item named after the node and expands it before the window
// gets the model. It expects window_ to be set, and model_ takes ownership of the model until
// closeWindow or the destructor.
int DcgBackupController::cgFillBackupWindow() {
  auto *policy = session_ ? static_cast<PolicySetObj *>(session_->sessGetPolicyObj(session_)) : nullptr;
  auto *model = new DLocalTreeData(GUI_MODEL_BACKUP, policy);
  model_ = model;
  model->cgSetProgressTarget(this);
  const char *node = session_ ? session_->sessGetString(session_, sessNodeName) : "";
  TreeNode root = model->cgAddSibling(nullptr, model->cgNewNodeItem(node ? node : "", 0));
  model->cgExpand(root, 0, 0);
  model->cgSetExpanded(root, 1);
  // The choices go to the window before the model does, so they are in place when the tree is
  // handed over.
  window_->cgSetBackupChoices(choices_);
  window_->cgSetModel(model_);
  return 0;
}

int DcgBackupController::cgMessage(int code, intptr_t arg) {
  switch (code) {
  case bcode::kOpen:
    // A second open request raises the existing window and leaves its model, and with it the
    // user's selection, untouched.
    if (window_) {
      window_->cgBringToTop();
      return 0;
    }
    window_ = g_windows ? g_windows->cgOpenSelection(GUI_MODEL_BACKUP, this) : nullptr;
    return window_ ? cgFillBackupWindow() : RC_NO_MEMORY;
  case bcode::kBackup: cgBackupSelection(); return 0;
  case runcode::kEstimate:
    if (model_ && model_->cgHasSelection() && g_windows) g_windows->cgEstimate(window_, model_);
    return 0;
  case bcode::kSaveScript: guiMessageBoxText("Save script dialog goes here", GUI_MB_INFO); return 0;
  case bcode::kIncremental: cgIncrementalDomain(); return 0;
  default: {
    // Codes not handled above go to the shared run handling. A negative result from there is
    // turned into 0, so the sender sees just 0 or a positive code.
    const int rc = runMessage(code, arg);
    return rc < 0 ? 0 : rc;
  }
  }
}

int DcgBackupController::cgBackupSelection() {
  // An empty selection ends quietly with 0, before the session is checked or the window hidden.
  if (!model_ || !model_->cgHasSelection()) return 0;
  int rc = 0;
  if (!readyToRun(0, MSG_5006_NO_MANAGEMENT_CLASS_OF, &rc)) return rc;
  // Read while the window is still there and before the run starts, so the run uses what the user
  // last set.
  if (window_) window_->cgGetBackupChoices(&choices_);
  // An index outside the types table falls back to entry 0, the incremental backup; 3 or 255, for
  // example, both give 0.
  const uint8_t index = choices_.typeIndex < 3 ? choices_.typeIndex : 0;
  if (window_) window_->cgHide();
  startRun(GUI_RUN_BACKUP);
  return cgRunSelection(static_cast<int>(choices_.types[index].kind), choices_);
}

// The shared walk for a run over selected nodes. It builds a driver, a server table and one
// FileSpec reused for each node, then takes a node, registers its file space, runs it and
// deselects it until none is left or an error stops it. The caller supplies the session, model and
// statistics, which are used without a null test, and shows the result.
int guiRunSelected(const GuiSelectedRun &run) {
  std::unique_ptr<IncrDriver, GuiDriverDeleter> driver(incrNewDriver(run.session, cgBackupStatusCallback, run.stats));
  const char *node = run.session->sessGetString(run.session, sessNodeName);
  std::unique_ptr<ctObject, GuiServerTableDeleter> table(ctNewServerTable(run.session, node ? node : ""));
  GuiSpecPtr spec(fmNewFileSpec("", "", ""));
  if (!driver || !table || !spec) {
    waitCursor(0);
    guiMessageBox(guiRcToMessage(RC_NO_MEMORY), GUI_MB_ERROR);
    return RC_NO_MEMORY;
  }
  incrSetCompression(driver.get(), run.compression, run.compressAlways);
  // Runs after the driver exists but before the model is prepared or an object is sent; the backup
  // uses it to write its NT security settings into the current options.
  if (run.beforeRun) run.beforeRun();
  DLocalTreeData *model = run.model;
  // The mark of a local entry caches the server's file space id for this run. Clearing it first
  // keeps an id from an earlier run from being taken for a current one.
  if (ctClientObject *local = model->cgGetLocalTable())
    for (ctClientEntry *e = local->ctcNext(local, nullptr, 0); e; e = local->ctcNext(local, e, 0)) e->mark = 0;

  int rc = model->cgPrepareRun();
  waitCursor(0);
  const std::string noName = guiGetMessageText(MSG_11308_NO_LABEL);
  const int kind = run.kind;
  TreeNode cursor = nullptr, done = nullptr;
  // A null cursor starts the search at the top. With A and B selected, A runs and is deselected,
  // the next search yields B, and a third finds nothing. Should A come back instead, it equals
  // done and the loop ends rather than backing it up again.
  while (rc == 0 && model->cgNextSelected(&cursor, 0) && cursor != done) {
    uint8_t nodeKind = 0;
    void *entryPtr = nullptr;
    if ((rc = model->cgMakeFileSpec(cursor, spec.get(), &nodeKind, &entryPtr)) != 0) break;
    auto *entry = static_cast<ctClientEntry *>(model->cgGetFileSpaceEntry(cursor));
    if (!entry) {
      rc = RC_NO_SUCH_DRIVE;
      break;
    }
    // An unlabelled volume shows the "no label" text as its name. Registering that would create a
    // server file space under a placeholder, so the run stops with its own code.
    if (!entry->hasLabel && noName == (entry->fsName ? entry->fsName : "")) {
      rc = RC_NO_VOLUME_LABEL;
      break;
    }
    // Two volumes with the same label would map to one file space name on the server, so the run
    // stops before registering either.
    if (entry->duplicate) {
      rc = RC_DUPLICATE_LABEL;
      break;
    }
    int32_t id = static_cast<int32_t>(entry->mark);
    // The file space is looked up or registered just for its first selected node; later nodes on
    // the same drive find the id in the mark and skip this block.
    if (id == 0) {
      fmSetDriveLetter(spec.get(), 0);
      if (fmSetVolume(spec.get(), "") != 0) {
        rc = RC_NO_MEMORY;
        break;
      }
      // Turns the letter into a number counted from 1: 'C' is 67, so it gives 3. An entry without
      // a letter gives 0.
      const int drive = entry->driveLetter ? entry->driveLetter - 64 : 0;
      if ((rc = table->ctFindOrRegister(table.get(), entry->fsName, drive, &id, spec.get())) != 0) break;
      entry->mark = static_cast<uint32_t>(id);
    }
    fmSetFsID(spec.get(), id);
    // A fresh request for each node, so words set for a folder do not carry over to a file that
    // follows.
    IncrRequest r;
    incrInitRequest(&r, spec.get(), kind);
    setRequestWords(r, nodeKind);
    if (kind == INCR_KIND_ARCHIVE) {
      r.description = run.description;
      r.deleteFiles = run.deleteFiles;
      // An archived folder is listed by its path: the folder and the
      // folders above it go with it, as they do from the command line.
      r.sendParents = 1;
    }
    // A file space or folder stands for everything in it: the driver takes
    // the low-level name as the pattern of the names it selects there.
    if (nodeKind == GUI_ITEM_FILESPACE) rc = fmSetLl(spec.get(), spec->dirDelimStr);
    if (nodeKind == GUI_ITEM_DIR) rc = fmSetLl(spec.get(), (std::string(spec->dirDelimStr) + "*").c_str());
    if (rc != 0) break;
    // Dates describe a complete pass over a file space, so they are written just for a whole file
    // space in an incremental or by-date run. A folder, a selective backup or an archive leaves
    // them alone.
    const bool dates = r.wholeFs == 1 && (kind == INCR_KIND_INCR || kind == INCR_KIND_BYDATE);
    // The file space's dates are a record for queries: the backup's own result stands.
    if (dates) static_cast<void>(fsUpdateBackupDate(run.session, id, entry->fsName, FS_BACKUP_START, nullptr));
    if (kind == INCR_KIND_INCR) {
      // The whole file space is filled at once just when a file space node runs with the
      // memory-efficient choice off. A folder goes by directory whatever the choice.
      r.fillMode = nodeKind == GUI_ITEM_FILESPACE && run.memoryEfficient == 0 ? INCR_FILL_WHOLE : INCR_FILL_BYDIR;
      rc = incrBackup(driver.get(), &r);
    } else if (kind == INCR_KIND_BYDATE) {
      // The by-date run needs the end date of the last backup, taken from the server's entry for
      // this id; without that entry there is no date to compare with and the run stops.
      corrEntry *srv = table->ctFind(table.get(), id, nullptr);
      ServerDate last{};
      if (!srv) rc = RC_NO_SUCH_DRIVE;
      else {
        table->ctGetBackupEndDate(&last, table.get(), srv);
        rc = incrBackupByDate(driver.get(), &r, &last);
      }
    } else {
      // Takes both the selective backup and the archive; the archive differs by the description,
      // deletion and parent words set above.
      rc = incrSelective(driver.get(), &r);
    }
    run.stats->cgEndBackupStatus();
    // Leaves before the end date is written and before the node is deselected, so a failed file
    // space has a start date but no new end date, and the node stays selected.
    if (rc != 0) break;
    // The file space's dates are a record for queries: the backup's own result stands.
    if (dates) static_cast<void>(fsUpdateBackupDate(run.session, id, entry->fsName, FS_BACKUP_END, nullptr));
    // Deselected, the node no longer leads the walk: it starts again from
    // the top (and stops should the node refuse to be deselected).
    model->cgSetSelType(cursor, GUI_SEL_NONE, 1);
    done = cursor;
    cursor = nullptr;
  }
  if (run.holder) run.holder->cgRunEnded();
  psYield(1);
  return rc;
}

int DcgBackupController::cgRunSelection(int kind, const DcgBackupChoices &choices) {
  GuiSelectedRun run;
  run.session = session_;
  run.model = localModel();
  run.stats = stats_;
  run.holder = holder_;
  run.kind = kind;
  run.compression = static_cast<int>(choices.compression);
  run.compressAlways = static_cast<int>(choices.compressAlways);
  run.memoryEfficient = static_cast<int>(choices.memoryEfficient);
  // Captures the choices by reference, which holds because guiRunSelected calls this before it
  // returns and does not keep it.
  run.beforeRun = [&choices] {
    if (OptionValues *v = values()) {
      v->skipNTPermissions = static_cast<int32_t>(choices.skipNtPermissions);
      v->skipNTSecurityCRC = static_cast<int32_t>(choices.skipNtSecurityCrc);
    }
  };
  const int rc = guiRunSelected(run);
  showResult(rc, false, nullptr);
  return rc;
}

// Shows one message for the run's result. After a user stop or an unavailable file space, a
// selection run sets reopenWindow_, as its window was hidden; a domain run clears it.
void DcgBackupController::showResult(int rc, bool domain, const char *lastFs) {
  switch (rc) {
  case 0: guiMessageBox(MSG_5014_BACKUP_COMPLETED, GUI_MB_INFO); break;
  case GUI_RC_ENDED_WITH_ERRORS: guiMessageBox(MSG_5012_BACKUP_ENDED_WITH_ERRORS, GUI_MB_ERROR); break;
  case RC_ABORT_BY_USER:
    guiMessageBox(MSG_5011_BACKUP_WAS_STOPPED_BY, GUI_MB_ERROR);
    reopenWindow_ = domain ? 0 : 1;
    break;
  case RC_NO_MEMORY: guiMessageBox(MSG_5013_BACKUP_ENDED_BECAUSE_MEMORY, GUI_MB_ERROR); break;
  case RC_FS_NOT_AVAILABLE:
    guiRcMessageBox(rc);
    reopenWindow_ = domain ? 0 : 1;
    break;
  default:
    if (domain && rc == RC_DOS_DEVICE_ALIAS) guiMessageBox(MSG_1135_FILE_SYSTEM_OF_CANNOT, GUI_MB_ERROR, nullptr, lastFs, lastFs);
    else if (domain && rc == RC_NO_VOLUME_LABEL) guiMessageBox(MSG_1072_DRIVE_OF_HAS_NO, GUI_MB_ERROR, nullptr, lastFs);
    else guiRcMessageBox(rc);
    break;
  }
}

// One file space of the DOMAIN option, ready for its request: its local
// entry and the server's id set into its FileSpec. 0, or the message
// shown (the entry is then skipped).
int DcgBackupController::prepareDomainEntry(const std::string &text, ctClientObject *local, ctObject *table,
                                            FileSpec **specOut, ctClientEntry **entryOut) {
  // The parser gets a writable, null-terminated copy, so the text in the domain list is left as it
  // was for the messages.
  std::vector<char> copy(text.begin(), text.end());
  copy.push_back('\0');
  FileSpec *spec = ParseBackOperand(copy.data());
  if (!spec || !spec->fs || !*spec->fs) {
    if (spec) fmDeleteFileSpec(spec);
    guiMessageBox(MSG_1071_NAMES_NO_FILE_SPACE, GUI_MB_ERROR, nullptr, text.c_str());
    return MSG_1071_NAMES_NO_FILE_SPACE;
  }
  // From here the spec is owned, so each early return frees it; it is released to the caller just
  // on success.
  GuiSpecPtr held(spec);
  uint32_t id = 0;
  const int rc = local->ctcFindOrAdd(local, spec, &id);
  ctClientEntry *entry = rc == 0 ? local->ctcGetEntry(local, id) : nullptr;
  // A result of 0 without an entry is treated like an unknown file space, so the code below can
  // rely on entry.
  if (rc == CTC_RC_NO_FS || (rc == 0 && !entry)) {
    guiMessageBox(MSG_1071_NAMES_NO_FILE_SPACE, GUI_MB_ERROR, nullptr, spec->fs);
    return MSG_1071_NAMES_NO_FILE_SPACE;
  }
  if (rc != 0) {
    guiRcMessageBox(rc);
    return guiRcToMessage(rc);
  }
  const std::string noName = guiGetMessageText(MSG_11308_NO_LABEL);
  // Removable media are refused in a domain run unless the volume is remote.
  if (entry->removable && !entry->remote) {
    guiMessageBox(MSG_1135_FILE_SYSTEM_OF_CANNOT, GUI_MB_ERROR, nullptr, spec->fs);
    return MSG_1135_FILE_SYSTEM_OF_CANNOT;
  }
  if (!entry->hasLabel && noName == (entry->fsName ? entry->fsName : "")) {
    guiMessageBox(MSG_1072_DRIVE_OF_HAS_NO, GUI_MB_ERROR, nullptr, spec->fs);
    return MSG_1072_DRIVE_OF_HAS_NO;
  }
  const char letter = spec->driveLetter ? spec->driveLetter : 0;
  int32_t fsId = 0;
  const int reg = table->ctFindOrRegister(table, entry->fsName, letter ? letter - 64 : 0, &fsId, spec);
  if (reg != 0) {
    guiRcMessageBox(reg);
    return guiRcToMessage(reg);
  }
  // Stores the server's id in both the local entry and the spec, since the loop in
  // cgIncrementalDomain passes spec->fsID to the date updates.
  entry->mark = static_cast<uint32_t>(fsId);
  fmSetFsID(spec, fsId);
  fmSetLocalEntry(spec, entry);
  *specOut = held.release();
  *entryOut = entry;
  return 0;
}

int DcgBackupController::cgIncrementalDomain() {
  int rc = 0;
  if (!readyToRun(0, MSG_5006_NO_MANAGEMENT_CLASS_OF, &rc)) return rc;
  optionObject *o = optGetCurrentObj();
  const OptionValues *v = values();
  if (o) {
    // The domain has to be expanded before its list is read below; a failure closes the
    // controller's window instead of running a partial domain.
    if ((rc = optExpandAllLocal(o)) != 0) {
      waitCursor(0);
      guiRcMessageBox(rc);
      cgMessage(bcode::kClose, 0);
      return rc;
    }
  }
  // The names are copied out of the option list, so the run does not depend on that list staying
  // unchanged.
  std::vector<std::string> domain;
  for (const DomainEntry *d = v ? v->domainList : nullptr; d; d = d->next)
    if (d->name) domain.emplace_back(d->name);
  if (domain.empty()) {
    waitCursor(0);
    guiMessageBox(MSG_5073_DOMAIN_OPTION_NAMES_NO, GUI_MB_ERROR);
    cgMessage(bcode::kClose, 0);
    return MSG_5073_DOMAIN_OPTION_NAMES_NO;
  }
  if (TR_GENERAL) {
    trPrintMsg(__FILE__, __LINE__, MSG_21950_DOMAIN_ENTRIES_OF_INCREMENTAL);
    for (const std::string &d : domain) trPrintMsg(__FILE__, __LINE__, MSG_21951, d.c_str());
    trPrintf(__FILE__, __LINE__, "\n");
  }

  startRun(GUI_RUN_BACKUP);
  std::unique_ptr<IncrDriver, GuiDriverDeleter> driver(incrNewDriver(session_, cgBackupStatusCallback, stats_));
  const char *node = session_->sessGetString(session_, sessNodeName);
  std::unique_ptr<ctObject, GuiServerTableDeleter> table(ctNewServerTable(session_, node ? node : ""));
  std::unique_ptr<ctClientObject, ClientTableDeleter> local(ctNewClientTable());
  if (!driver || !table || !local) {
    waitCursor(0);
    // startRun has already shown the holder, so it is told that the run is over before the message
    // appears.
    if (holder_) holder_->cgRunEnded();
    guiMessageBox(guiRcToMessage(RC_NO_MEMORY), GUI_MB_ERROR);
    return RC_NO_MEMORY;
  }
  incrSetCompression(driver.get(), static_cast<int>(choices_.compression),
                     static_cast<int>(choices_.compressAlways));
  waitCursor(0);

  std::string lastFs;
  for (const std::string &text : domain) {
    FileSpec *raw = nullptr;
    ctClientEntry *entry = nullptr;
    // A refused entry has shown its own message and leaves rc as it was, so the remaining file
    // spaces still run.
    if (prepareDomainEntry(text, local.get(), table.get(), &raw, &entry) != 0) continue;
    GuiSpecPtr spec(raw);
    // Set before the backup starts, so after a break it names the file space that failed, which
    // showResult puts into its message.
    lastFs = spec->fs ? spec->fs : "";
    // The whole file space: its root and everything below it.
    if (fmSetNames(spec.get(), "", spec->dirDelimStr) != 0) {
      rc = RC_NO_MEMORY;
      break;
    }
    IncrRequest r;
    incrInitRequest(&r, spec.get(), INCR_KIND_INCR);
    setRequestWords(r, GUI_ITEM_FILESPACE);
    // The file space's dates are a record for queries: the backup's own result stands.
    static_cast<void>(fsUpdateBackupDate(session_, spec->fsID, entry->fsName, FS_BACKUP_START, nullptr));
    r.fillMode = choices_.memoryEfficient ? INCR_FILL_BYDIR : INCR_FILL_WHOLE;
    rc = incrBackup(driver.get(), &r);
    stats_->cgEndBackupStatus();
    if (rc != 0) break;
    // The file space's dates are a record for queries: the backup's own result stands.
    static_cast<void>(fsUpdateBackupDate(session_, spec->fsID, entry->fsName, FS_BACKUP_END, nullptr));
  }
  if (holder_) holder_->cgRunEnded();
  psYield(1);
  showResult(rc, true, lastFs.c_str());
  return rc;
}

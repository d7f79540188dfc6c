// The archive and archive-delete controllers.

#include "archcont.h"

#include "cuarch.h"
#include "cutxn.h"
#include "estimat.h"
#include "guiarch.h"
#include "guirc.h"
#include "guisrc.h"
#include "incr.h"
#include "nltext.h"
#include "procopts.h"
#include "pshooks.h"
#include "sesscntl.h"
#include "session.h"
#include "trace.h"
#include "vdmem.h"
#include "veqopqry.h"
#include "veqpsqry.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace {

// Drives the archive and archive-delete selection windows. In both controllers cgMessage receives
// numbered codes: an open code creates the window and a tree model rooted at the node name, a run
// code works on the model's selected nodes, and a close code closes the window and then tells the
// dispatcher. A run checks the session, hides the window, calls startRun, does the work and turns
// the result code into a message box. Archive hands its selection to guiRunSelected, while delete
// first gathers object ids from the tree and then removes them in one transaction.
constexpr uint16_t kOptCompressAlways = 148;
// Any other value of the session's compression attribute sets the forced bit in
// cgReadArchiveOptions. It is also the value assumed without a session, so a null session forces
// nothing.
constexpr uint8_t kCompressionClientDecides = 3;
constexpr int kRcNoMemory = 102, kRcErrors = 11, kRcStopped = 101, kRcRestartNeeded = 162,
              kRcNoDescriptions = 906, kRcDescrWildcard = 924, kRcNothingToLoad = 131;
constexpr int kMsgNoArchiveClass = 5007, kMsgArchNoMemory = 5018, kMsgArchStopped = 5019, kMsgArchErrors = 5020,
              kMsgArchDone = 5021, kMsgDelStopped = 5135, kMsgDelNoMemory = 5136, kMsgDelDone = 5138,
              kMsgDelQuestion = 5140, kMsgClassText = 15008;

// Null when there is no current option object, so callers test the result before they read or
// write through it.
OptionValues *values() {
  optionObject *o = optGetCurrentObj();
  return o ? optGetValues(o) : nullptr;
}

void waitCursor(int on) {
  if (DWaitCursor *w = guiWaitCursor()) w->Set(on);
}

PolicySetObj *policyOf(sessObj *s) { return s ? static_cast<PolicySetObj *>(s->sessGetPolicyObj(s)) : nullptr; }

// Changes a to z and nothing else, so other bytes, accented letters included, stay as they are
// whatever the locale.
std::string upper(std::string s) {
  for (char &c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

DcgController *guiNewArchiveController(DcgActionController *dispatcher, CWinApp *, DBaseWindow *, sessObj *session) {
  // Yields no controller when the work windows are not installed or do not offer the archive
  // selection. The delete factory below tests just the first condition; a selection window that
  // cannot be opened shows up later, as result 102 of kDeleteOpen.
  if (!guiWorkWindows() || !guiWorkWindows()->cgOffersSelection(GUI_MODEL_ARCHIVE)) return nullptr;
  return new DcgArchiveController(dispatcher, session);
}

DcgController *guiNewArchiveDeleteController(DcgActionController *dispatcher, CWinApp *, DBaseWindow *,
                                             sessObj *session) {
  if (!guiWorkWindows()) return nullptr;
  return new DcgArchiveDeleteController(dispatcher, session);
}

// ---------------------------------------------------------------- archive

DcgArchiveController::DcgArchiveController(DcgActionController *dispatcher, sessObj *session)
    : DcgRunController(dispatcher, session) {
  detachBeforeShow_ = true;
  cgReadArchiveOptions();
}

// Bit 0 of forcedMask stands for compression and bit 1 for compress-always. Compression counts as
// forced when either the option says so or the session attribute is not 3: attribute 1 together
// with a forced compress-always gives mask 3.
void DcgArchiveController::cgReadArchiveOptions() {
  optionObject *o = optGetCurrentObj();
  OptionValues *v = values();
  int forcedCompression = 0, forcedAlways = 0;
  int sum = 0;
  if (o) {
    sum += optIsServerForced(o, OPT_COMPRESSION, &forcedCompression);
    sum += optIsServerForced(o, kOptCompressAlways, &forcedAlways);
  }
  if (sum != 0) trLogPrintf(__FILE__, __LINE__, TF_ERROR, "Error %d obtaining server force setting for options.\n", sum);
  const uint8_t attr = session_ ? session_->sessGetByte(session_, sessCompression) : kCompressionClientDecides;
  if (forcedCompression || attr != kCompressionClientDecides) choices_.forcedMask |= 0x1;
  if (forcedAlways) choices_.forcedMask |= 0x2;
  if (v) {
    // Only the value 1 counts as on; any other option value becomes 0.
    choices_.compression = v->compression == 1 ? 1 : 0;
    choices_.compressAlways = static_cast<uint32_t>(v->compressal);
    // A class given for an earlier archive does not carry over.
    if (v->archMC.mcName) vdmemFree(v->archMC.mcName, __FILE__, __LINE__);
    // Cleared right after the free, because cgArchiveSelection frees whatever non-null name it
    // finds here and would otherwise free this one twice.
    v->archMC.mcName = nullptr;
    v->archMC.mcP = nullptr;
  }
  char stamp[64];
  // The date stamp becomes the first entry; cgFillArchiveWindow appends the server's descriptions
  // behind it.
  choices_.descriptions.push_back(fmtDateStamp(stamp, sizeof stamp));
  choices_.descriptionQuery = session_ && session_->sessTestServerCap(session_, GUI_CAP_DESCRIPTIONS) ? 1 : 0;
}

std::string DcgArchiveController::cgClassName(uint16_t index) const {
  // The index is a position in classNames_, not a row of the window. Anything out of range falls
  // back to the default class.
  if (index == GUI_DEFAULT_CLASS || index >= classNames_.size()) return "DEFAULT";
  return upper(classNames_[index]);
}

// Fills choices_.classes and classIndex_ in step, so a row of the window leads back to its name.
// classNames_ keeps all names, even those not offered: with A, B, C where B has no archive copy
// group, and a default class that has one, the rows are DEFAULT, A, C and classIndex_ is
// GUI_DEFAULT_CLASS, 0, 2. Row 2 thus gives classNames_[2], which is C.
void DcgArchiveController::cgBuildClassList() {
  choices_.classes.clear();
  classIndex_.clear();
  classNames_.clear();
  PolicySetObj *policy = policyOf(session_);
  PolicySetData *data = policy ? polGetPolicySet(policy, 0) : nullptr;
  // The three lists were cleared above, so without a policy set they stay empty instead of keeping
  // rows of an earlier fill.
  if (!data) return;
  if (char **names = polSortedClassNames(policy, 0))
    for (char **n = names; *n; ++n) classNames_.push_back(*n);
  auto add = [&](MgmtClass *c, const char *shown, uint16_t index) {
    // Both lists are skipped together here; adding to just one of them would shift the rows
    // against their indexes.
    if (!c || !c->archiveCG) return;
    char text[512];
    const NlArg args[] = {nlArg(shown), nlArg(static_cast<int>(c->archiveCG->v4030))};
    guiFormatMessage(kMsgClassText, text, sizeof text, args, 2);
    choices_.classes.push_back(text);
    classIndex_.push_back(index);
  };
  // Added first so that classIndex 0, which cgFillArchiveWindow presets, means the default class
  // whenever that class has an archive copy group.
  add(data->defaultEntry, "DEFAULT", GUI_DEFAULT_CLASS);
  for (size_t i = 0; i < classNames_.size(); ++i)
    add(polClassByName(policy, classNames_[i].c_str(), 0), classNames_[i].c_str(), static_cast<uint16_t>(i));
}

// Builds the tree, the descriptions and the class list, and gives them to the window at the end. A
// failing description query returns before that, with the window still empty, and kOpen then
// closes it.
int DcgArchiveController::cgFillArchiveWindow() {
  auto *model = new DLocalTreeData(GUI_MODEL_ARCHIVE, policyOf(session_));
  model_ = model;
  model->cgSetProgressTarget(this);
  const char *node = session_ ? session_->sessGetString(session_, sessNodeName) : "";
  TreeNode root = model->cgAddSibling(nullptr, model->cgNewNodeItem(node ? node : "", 0));
  model->cgExpand(root, 0, 0);
  model->cgSetExpanded(root, 1);
  if (choices_.descriptionQuery == 1) {
    std::vector<ArchDescRecord> list;
    const char *owner = session_->sessGetString(session_, sessOwner);
    const int rc = hlQueryArchDescriptions(session_, &list, "*", node ? node : "", owner ? owner : "", 1);
    // Having no descriptions on the server is a normal state, so 906 goes on with the date stamp
    // alone.
    if (rc != 0 && rc != kRcNoDescriptions) {
      guiMessageBox(guiRcToMessage(rc), GUI_MB_ERROR);
      return rc;
    }
    // Keeps the server's order and drops duplicates, including a description equal to the date
    // stamp already in the list.
    for (const ArchDescRecord &r : list)
      if (std::find(choices_.descriptions.begin(), choices_.descriptions.end(), r.description) ==
          choices_.descriptions.end())
        choices_.descriptions.push_back(r.description);
  }
  cgBuildClassList();
  choices_.classIndex = 0;
  window_->cgSetArchiveChoices(choices_);
  window_->cgSetModel(model_);
  return 0;
}

// Codes not listed here go to runMessage, which also gets this controller's own close code. A
// negative result from there is reported as 0.
int DcgArchiveController::cgMessage(int code, intptr_t arg) {
  switch (code) {
  case acode::kEstimate:
    if (model_ && model_->cgHasSelection() && guiWorkWindows()) guiWorkWindows()->cgEstimate(window_, model_);
    return 0;
  case acode::kOpen: {
    // A second open raises the existing window, so the controller has one selection window at a
    // time.
    if (window_) {
      window_->cgBringToTop();
      return 0;
    }
    window_ = guiWorkWindows() ? guiWorkWindows()->cgOpenSelection(GUI_MODEL_ARCHIVE, this) : nullptr;
    if (!window_) return kRcNoMemory;
    const int rc = cgFillArchiveWindow();
    // Closing by way of kClose also tells the dispatcher. The code is already kept in rc, so the
    // caller still learns why the opening failed.
    if (rc != 0) cgMessage(acode::kClose, 0);
    return rc;
  }
  case acode::kArchive: cgArchiveSelection(); return 0;
  case acode::kClose:
    closeWindow();
    if (dispatcher_) dispatcher_->cgMessage(gcode::kArchiveClosed, 0);
    return 0;
  default: {
    const int rc = runMessage(code, arg, acode::kClose);
    return rc < 0 ? 0 : rc;
  }
  }
}

// An empty selection ends quietly with 0. Otherwise the steps run in order: check, read the
// choices, hide the window, start the run, set the class, archive, report.
int DcgArchiveController::cgArchiveSelection() {
  if (!model_ || !model_->cgHasSelection()) return 0;
  int check = 0;
  if (!readyToRun(1, kMsgNoArchiveClass, acode::kClose, &check)) return check;
  if (window_) window_->cgGetArchiveChoices(&choices_);
  // The description never runs past its field, whatever the window gave.
  choices_.description[GUI_DESCRIPTION_MAX] = '\0';
  // Trailing blanks are dropped and an empty rest is replaced by the date stamp: "May  " is stored
  // as "May", while a field of blanks alone gets the stamp.
  std::string description = choices_.description;
  while (!description.empty() && description.back() == ' ') description.pop_back();
  if (description.empty()) {
    char stamp[64];
    description = fmtDateStamp(stamp, sizeof stamp);
  }
  if (window_) window_->cgHide();
  startRun(GUI_RUN_ARCHIVE);

  // classIndex is the row chosen in the window and classIndex_ turns it into a class index. The
  // bound check covers an empty class list, in which case the archMC option is left alone.
  if (choices_.classChosen == 1 && choices_.classIndex < classIndex_.size()) {
    PolicySetObj *policy = policyOf(session_);
    const std::string name = cgClassName(classIndex_[choices_.classIndex]);
    MgmtClass *mc = nullptr;
    if (PolicySetData *data = policy ? polGetPolicySet(policy, 0) : nullptr)
      mc = name == "DEFAULT" ? data->defaultEntry : polClassByName(policy, name.c_str(), 0);
    if (OptionValues *v = values()) {
      if (v->archMC.mcName) vdmemFree(v->archMC.mcName, __FILE__, __LINE__);
      // The option gets its own copy because name ends with this block. That copy is freed by the
      // next archive that chooses a class or by the next controller's cgReadArchiveOptions.
      v->archMC.mcName = vdmemStrdup(name.c_str(), __FILE__, __LINE__);
      v->archMC.mcP = mc;
    }
  }

  GuiSelectedRun run;
  run.session = session_;
  run.model = static_cast<DLocalTreeData *>(model_);
  run.stats = stats_;
  run.holder = holder_;
  run.kind = INCR_KIND_ARCHIVE;
  run.compression = static_cast<int>(choices_.compression);
  run.compressAlways = static_cast<int>(choices_.compressAlways);
  // Points into the local string, which must therefore stay unchanged until guiRunSelected
  // returns.
  run.description = description.c_str();
  run.deleteFiles = static_cast<int>(choices_.deleteFiles);
  const int rc = guiRunSelected(run);
  switch (rc) {
  case 0: guiMessageBox(kMsgArchDone, GUI_MB_INFO); break;
  case kRcErrors: guiMessageBox(kMsgArchErrors, GUI_MB_ERROR); break;
  case kRcStopped:
    guiMessageBox(kMsgArchStopped, GUI_MB_ERROR);
    showAgain_ = 1;
    break;
  case kRcNoMemory: guiMessageBox(kMsgArchNoMemory, GUI_MB_ERROR); break;
  // Like a stop by the user, these two results set showAgain_; the other failures just show their
  // message.
  case kRcRestartNeeded:
  case kRcDescrWildcard:
    guiMessageBox(guiRcToMessage(rc), GUI_MB_ERROR);
    showAgain_ = 1;
    break;
  default: guiMessageBox(guiRcToMessage(rc), GUI_MB_ERROR); break;
  }
  return rc;
}

// --------------------------------------------------------- archive delete

DcgArchiveDeleteController::DcgArchiveDeleteController(DcgActionController *dispatcher, sessObj *session)
    : DcgRunController(dispatcher, session) {
  detachBeforeShow_ = true;
}

int DcgArchiveDeleteController::cgMessage(int code, intptr_t arg) {
  switch (code) {
  case acode::kEstimate:
    if (guiWorkWindows()) guiWorkWindows()->cgEstimate(window_, model_);
    return 0;
  case acode::kDeleteOpen: {
    if (window_) {
      window_->cgBringToTop();
      return 0;
    }
    window_ = guiWorkWindows() ? guiWorkWindows()->cgOpenSelection(GUI_MODEL_ARCHIVE_DELETE, this) : nullptr;
    if (!window_) return kRcNoMemory;
    auto *model = new DArchiveTreeData(session_, GUI_MODEL_ARCHIVE_DELETE);
    model_ = model;
    model->cgSetProgressTarget(this);
    // The root carries the session's query node here, whereas the archive tree uses the node name.
    const char *node = session_ ? session_->sessGetString(session_, sessQueryNode) : "";
    TreeNode root = model->cgAddSibling(nullptr, model->cgNewNodeItem(node ? node : "", 0));
    model->cgExpand(root, 0, 0);
    model->cgSetExpanded(root, 1);
    window_->cgSetModel(model_);
    return 0;
  }
  case acode::kDelete: cgDeleteSelection(); return 0;
  case acode::kDeleteClose:
    closeWindow();
    if (dispatcher_) dispatcher_->cgMessage(gcode::kArchiveDeleteClosed, 0);
    return 0;
  default: {
    const int rc = runMessage(code, arg, acode::kDeleteClose);
    return rc < 0 ? 0 : rc;
  }
  }
}

int DcgArchiveDeleteController::cgDeleteSelection() {
  if (!model_) return 0;
  // Declining the question deletes nothing and sets showAgain_, as a stopped run does.
  if (!guiMessageBox(kMsgDelQuestion, GUI_MB_YESNO)) {
    showAgain_ = 1;
    return 0;
  }
  waitCursor(1);
  // A missing session is treated as code 102 and takes the same way out as a failed check:
  // message, close, return the code.
  const int check = session_ ? checkSession(session_, 1) : kRcNoMemory;
  if (check != 0) {
    waitCursor(0);
    guiMessageBox(guiRcToMessage(check), GUI_MB_ERROR);
    cgMessage(acode::kDeleteClose, 0);
    return check;
  }
  if (window_) window_->cgHide();
  startRun(GUI_RUN_ARCHIVE_DELETE);

  // Every archived copy inside the selection: its id and its name.
  int rc = model_->cgPrepareRun();
  // The whole list is gathered before the first deletion. If an expand fails halfway, rc is
  // nonzero, deleteObjects is skipped and nothing has been deleted.
  std::vector<std::pair<Num64, std::string>> objects;
  // Ends the loop when the model returns a node it has already given, which would otherwise repeat
  // for ever.
  std::set<TreeNode> seen;
  TreeNode cursor = nullptr;
  while (rc == 0 && model_->cgNextSelected(&cursor, 0) && seen.insert(cursor).second)
    rc = collect(cursor, &objects);
  waitCursor(0);
  if (rc == 0) rc = deleteObjects(objects);
  // Reached on success and failure alike, so the status and the holder are told of the end before
  // a message box appears.
  stats_->cgEndBackupStatus();
  if (holder_) holder_->cgRunEnded();
  psYield(1);
  switch (rc) {
  case 0: guiMessageBox(kMsgDelDone, GUI_MB_INFO); break;
  case kRcStopped:
    guiMessageBox(kMsgDelStopped, GUI_MB_ERROR);
    showAgain_ = 1;
    break;
  case kRcNoMemory: guiMessageBox(kMsgDelNoMemory, GUI_MB_ERROR); break;
  default: guiMessageBox(guiRcToMessage(rc), GUI_MB_ERROR); break;
  }
  return rc;
}

// The copies of a selected node and of everything below it.
int DcgArchiveDeleteController::collect(TreeNode n, std::vector<std::pair<Num64, std::string>> *objects) {
  auto add = [&](TreeNode x) {
    const DTreeItem *item = model_->cgGetItem(x);
    // Nodes without server attributes have no object id to delete. They are passed over, but
    // collect still descends below them.
    if (!item || !item->srvAttributes) return;
    char path[GUI_PATH_MAX + 1] = "";
    model_->cgGetFullPath(x, path, sizeof path);
    objects->emplace_back(item->srvAttributes->objId, std::string(path) + model_->cgGetItemName(x));
  };
  add(n);
  if (model_->cgGetItemKind(n) == GUI_ITEM_FILE) return 0;
  // A node with nothing to load below it is not a failure; any other is,
  // or copies the user chose would silently stay.
  const int rc = model_->cgExpand(n, 0, 0);
  if (rc != 0 && rc != kRcNothingToLoad) return rc;
  // Leaves are added directly. Child nodes go through collect again, which adds the child itself
  // and then what lies below it, and the first error ends the walk.
  for (TreeNode leaf = model_->cgGetFirstLeaf(n); leaf; leaf = model_->cgGetNext(leaf)) add(leaf);
  for (TreeNode c = model_->cgGetFirstChild(n); c; c = model_->cgGetNext(c))
    if (int sub = collect(c, objects)) return sub;
  return 0;
}

// Deletes the copies in one transaction, reporting each through the
// statistics as inspected and, once the server committed, as deleted.
int DcgArchiveDeleteController::deleteObjects(const std::vector<std::pair<Num64, std::string>> &objects) {
  // With nothing to delete no transaction is opened, and the result is success.
  if (objects.empty()) return 0;
  TxnEntry entry{};
  entry.kind = TXK_ARCH_DELETE;
  int rc = cuBeginTxn(session_);
  for (const auto &o : objects) {
    if (rc != 0) break;
    // The progress reply is how a user's stop gets into this loop. If it arrives at the third of
    // five objects, two deletions have been requested, the vote becomes abort and none is reported
    // as committed.
    const int reply = cgBackupStatusCallback(cgMsgProcessed, &entry, stats_);
    if (reply == kRcStopped) rc = kRcStopped;
    else rc = cuArchDel(session_, o.first.hi, o.first.lo);
  }
  uint8_t vote = rc == 0 ? TXN_VOTE_COMMIT : TXN_VOTE_ABORT, reason = 0;
  const int end = cuEndTxn(session_, &vote, &reason);
  // The first error of the loop outranks whatever ending the transaction returned.
  if (rc != 0) return rc;
  if (end != 0) return end;
  // cuEndTxn gets the vote by address, so it is tested again afterwards. A changed vote without a
  // reason becomes 11, since returning 0 would look like success.
  if (vote != TXN_VOTE_COMMIT) return reason ? reason : kRcErrors;
  for (size_t i = 0; i < objects.size(); ++i) cgBackupStatusCallback(cgMsgCommitted, &entry, stats_);
  return 0;
}

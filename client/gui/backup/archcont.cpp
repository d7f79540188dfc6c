// The archive and archive-delete controllers.

#include "archcont.h"

#include "cuarch.h"
#include "fmname.h"
#include "estimat.h"
#include "guiarch.h"
#include "guirc.h"
#include "guiutil.h"
#include "guisrc.h"
#include "incr.h"
#include "nltext.h"
#include "procopts.h"
#include "restore.h"
#include "pshooks.h"
#include "sesscntl.h"
#include "session.h"
#include "trace.h"
#include "vdmsgnum.h"
#include "vdrc.h"
#include "vdmem.h"
#include "veqopqry.h"
#include "veqpsqry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

namespace {

// Runs archive and archive-delete jobs for their selection windows. In each controller cgMessage
// opens the window and gives it a tree model, starts the job on the run code, and leaves codes it
// does not know to runMessage. An archive gathers its choices from the options, the server and the
// policy before the window gets them, then reads them back when the run starts. A delete first
// queries the server for the copies under each selected node into one restore context, then
// deletes them with a single call. Both jobs hide the window first and report the result in a
// message box.
constexpr uint16_t kOptCompressAlways = 148;
constexpr uint8_t kCompressionClientDecides = 3;

// Null when there is no current options object, so callers test the result before they use it.
OptionValues *values() {
  optionObject *o = optGetCurrentObj();
  return o ? optGetValues(o) : nullptr;
}

void waitCursor(int on) {
  if (DWaitCursor *w = guiWaitCursor()) w->Set(on);
}

PolicySetObj *policyOf(sessObj *s) { return s ? static_cast<PolicySetObj *>(s->sessGetPolicyObj(s)) : nullptr; }


std::string upper(std::string s) {
  for (char &c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

// Null when there are no work windows or they do not offer archive selection, so the caller must
// expect no controller. The delete variant below tests only for the work windows.
DcgController *guiNewArchiveController(DcgActionController *dispatcher, CWinApp *, DBaseWindow *, sessObj *session) {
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
    : DcgBackupRunBase(dispatcher, session, acode::kClose, gcode::kArchiveClosed) {
  detachBeforeShow_ = true;
  cgReadArchiveOptions();
}

void DcgArchiveController::cgReadArchiveOptions() {
  optionObject *o = optGetCurrentObj();
  OptionValues *v = values();
  int forcedCompression = 0, forcedAlways = 0;
  int sum = 0;
  if (o) {
    sum += optIsServerForced(o, OPT_COMPRESSION, &forcedCompression);
    sum += optIsServerForced(o, kOptCompressAlways, &forcedAlways);
  }
  // The number logged is the sum of both return codes, not one of them. A failure does not stop
  // the setup; the forced flags are used as they stand.
  if (sum != 0) trLogPrintf(__FILE__, __LINE__, TF_ERROR, "Error %d obtaining server force setting for options.\n", sum);
  const uint8_t attr = session_ ? session_->sessGetByte(session_, sessCompression) : kCompressionClientDecides;
  // Compression counts as forced if the option is forced or if the session's setting is anything
  // but the client's own choice. Without a session that setting defaults to the client's choice,
  // so only the option can set the bit.
  if (forcedCompression || attr != kCompressionClientDecides) choices_.forcedMask |= 0x1;
  if (forcedAlways) choices_.forcedMask |= 0x2;
  if (v) {
    choices_.compression = v->compression == 1 ? 1 : 0;
    choices_.compressAlways = static_cast<uint32_t>(v->compressal);
    // A class given for an earlier archive does not carry over.
    if (v->archMC.mcName) vdmemFree(v->archMC.mcName, __FILE__, __LINE__);
    // Cleared because the name was just freed: cgArchiveSelection frees whatever it finds here
    // before it stores a new class.
    v->archMC.mcName = nullptr;
    v->archMC.mcP = nullptr;
  }
  char stamp[64];
  // The date stamp goes in first, so the list of descriptions has an entry even when the server is
  // not asked or has none.
  choices_.descriptions.push_back(fmtDateStamp(stamp, sizeof stamp));
  choices_.descriptionQuery = session_ && session_->sessTestServerCap(session_, GUI_CAP_DESCRIPTIONS) ? 1 : 0;
}

std::string DcgArchiveController::cgClassName(uint16_t index) const {
  // An index past the end falls back to the default class instead of reading outside the list.
  if (index == GUI_DEFAULT_CLASS || index >= classNames_.size()) return "DEFAULT";
  return upper(classNames_[index]);
}

void DcgArchiveController::cgBuildClassList() {
  choices_.classes.clear();
  classIndex_.clear();
  classNames_.clear();
  PolicySetObj *policy = policyOf(session_);
  PolicySetData *data = policy ? polGetPolicySet(policy, 0) : nullptr;
  // Without policy data all lists stay empty. cgArchiveSelection then finds no valid row and
  // leaves the class in the options alone.
  if (!data) return;
  if (char **names = polSortedClassNames(policy, 0))
    for (char **n = names; *n; ++n) classNames_.push_back(*n);
  // Adds a row to choices_.classes and its name index to classIndex_ together, so the two stay
  // parallel. Classes without an archive copy group are skipped, so a row is not a name index.
  // With names A, B, C, where only B lacks the group, the rows are DEFAULT, A, C and row 2 leads
  // to classNames_[2].
  auto add = [&](MgmtClass *c, const char *shown, uint16_t index) {
    if (!c || !c->archiveCG) return;
    char text[512];
    const NlArg args[] = {nlArg(shown), nlArg(static_cast<int>(c->archiveCG->retainVersion))};
    guiFormatMessage(MSG_15008_KEPT_DAYS, text, sizeof text, args, 2);
    choices_.classes.push_back(text);
    classIndex_.push_back(index);
  };
  add(data->defaultEntry, "DEFAULT", GUI_DEFAULT_CLASS);
  for (size_t i = 0; i < classNames_.size(); ++i)
    add(polClassByName(policy, classNames_[i].c_str(), 0), classNames_[i].c_str(), static_cast<uint16_t>(i));
}

// The server may stop at a confirmation when the node has many
// descriptions: the user decides whether the list is read in full.
int DcgArchiveController::cgQueryDescriptions(std::vector<ArchDescRecord> *list, const char *node,
                                              const char *owner) {
  int keepGoing = 0;
  for (;;) {
    // Each pass starts with an empty list, so what a stopped query had already delivered does not
    // appear twice after the repeat.
    list->clear();
    const int rc = hlQueryArchDescriptions(session_, list, "*", node, owner, keepGoing);
    if (rc != RC_QUERY_STOPPED) return rc;
    // A refusal becomes RC_ABORT_BY_USER, which cgFillArchiveWindow reports like other failures;
    // cgMessage then closes the window it has just opened.
    if (!guiMessageBox(MSG_5148_SERVER_HOLDS_MANY_ARCHIVE, GUI_MB_YESNO)) return RC_ABORT_BY_USER;
    guiMessageBox(MSG_15126_ALL_ARCHIVE_DESCRIPTIONS_ARE, GUI_MB_INFO);
    keepGoing = 1;
  }
}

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
    // The session is not tested here because cgReadArchiveOptions sets descriptionQuery to 1 only
    // when there is one.
    const char *owner = session_->sessGetString(session_, sessOwner);
    const int rc = cgQueryDescriptions(&list, node ? node : "", owner ? owner : "");
    // Having no descriptions on the server is not a failure: the list just keeps the date stamp.
    if (rc != 0 && rc != RC_NO_DESCRIPTIONS) {
      guiRcMessageBox(rc);
      return rc;
    }
    // Keeps the server's order behind the date stamp and skips a description that is already
    // listed.
    for (const ArchDescRecord &r : list)
      if (std::find(choices_.descriptions.begin(), choices_.descriptions.end(), r.description) ==
          choices_.descriptions.end())
        choices_.descriptions.push_back(r.description);
  }
  cgBuildClassList();
  choices_.classIndex = 0;
  // The choices are handed over only now because the descriptions and class rows had to be
  // complete first.
  window_->cgSetArchiveChoices(choices_);
  window_->cgSetModel(model_);
  return 0;
}

int DcgArchiveController::cgMessage(int code, intptr_t arg) {
  switch (code) {
  case runcode::kEstimate:
    if (model_ && model_->cgHasSelection() && guiWorkWindows()) guiWorkWindows()->cgEstimate(window_, model_);
    return 0;
  case acode::kOpen: {
    if (window_) {
      window_->cgBringToTop();
      return 0;
    }
    window_ = guiWorkWindows() ? guiWorkWindows()->cgOpenSelection(GUI_MODEL_ARCHIVE, this) : nullptr;
    if (!window_) return RC_NO_MEMORY;
    const int rc = cgFillArchiveWindow();
    // Closes through the normal close code, so the window does not stay open half filled. The
    // caller still gets the original error.
    if (rc != 0) cgMessage(acode::kClose, 0);
    return rc;
  }
  // The result of the run is dropped here; cgArchiveSelection has already shown it to the user.
  case acode::kArchive: cgArchiveSelection(); return 0;
  default: {
    const int rc = runMessage(code, arg);
    return rc < 0 ? 0 : rc;
  }
  }
}

int DcgArchiveController::cgArchiveSelection() {
  if (!model_ || !model_->cgHasSelection()) return 0;
  int check = 0;
  if (!readyToRun(1, MSG_5007_NO_MANAGEMENT_CLASS_OF, &check)) return check;
  if (window_) window_->cgGetArchiveChoices(&choices_);
  // The description never runs past its field, whatever the window gave.
  choices_.description[GUI_DESCRIPTION_MAX] = '\0';
  // Only trailing spaces are removed, so "July  " becomes "July", while a text of nothing but
  // spaces becomes empty and gets a date stamp below.
  std::string description = choices_.description;
  while (!description.empty() && description.back() == ' ') description.pop_back();
  if (description.empty()) {
    char stamp[64];
    description = fmtDateStamp(stamp, sizeof stamp);
  }
  if (window_) window_->cgHide();
  startRun(GUI_RUN_ARCHIVE);

  // The row is checked against classIndex_ because it comes from the window and the list may be
  // empty. It is then mapped twice, from row to name index and from index to name.
  if (choices_.classChosen == 1 && choices_.classIndex < classIndex_.size()) {
    PolicySetObj *policy = policyOf(session_);
    const std::string name = cgClassName(classIndex_[choices_.classIndex]);
    MgmtClass *mc = nullptr;
    if (PolicySetData *data = policy ? polGetPolicySet(policy, 0) : nullptr)
      mc = name == "DEFAULT" ? data->defaultEntry : polClassByName(policy, name.c_str(), 0);
    if (OptionValues *v = values()) {
      // The options own this name, so the old one is freed before it is replaced. The new one is
      // not removed after the run; cgReadArchiveOptions clears it when the next archive controller
      // is constructed.
      if (v->archMC.mcName) vdmemFree(v->archMC.mcName, __FILE__, __LINE__);
      v->archMC.mcName = vdmemStrdup(name.c_str(), __FILE__, __LINE__);
      v->archMC.mcP = mc;
    }
  }

  GuiSelectedRun run;
  run.session = session_;
  // The cast relies on the model being the DLocalTreeData that cgFillArchiveWindow created.
  run.model = static_cast<DLocalTreeData *>(model_);
  run.stats = stats_;
  run.holder = holder_;
  run.kind = INCR_KIND_ARCHIVE;
  run.compression = static_cast<int>(choices_.compression);
  run.compressAlways = static_cast<int>(choices_.compressAlways);
  // Only the pointer is passed, so the description string must stay alive and unchanged until
  // guiRunSelected returns.
  run.description = description.c_str();
  run.deleteFiles = static_cast<int>(choices_.deleteFiles);
  const int rc = guiRunSelected(run);
  // Besides the message, a stop by the user, an unavailable file space and a wildcard in the
  // description also set reopenWindow_; the other results leave it as it was.
  switch (rc) {
  case 0: guiMessageBox(MSG_5021_ARCHIVE_COMPLETED, GUI_MB_INFO); break;
  case GUI_RC_ENDED_WITH_ERRORS: guiMessageBox(MSG_5020_ARCHIVE_ENDED_WITH_ERRORS, GUI_MB_ERROR); break;
  case RC_ABORT_BY_USER:
    guiMessageBox(MSG_5019_ARCHIVE_WAS_STOPPED_BY, GUI_MB_ERROR);
    reopenWindow_ = 1;
    break;
  case RC_NO_MEMORY: guiMessageBox(MSG_5018_ARCHIVE_ENDED_BECAUSE_MEMORY, GUI_MB_ERROR); break;
  case RC_FS_NOT_AVAILABLE:
  case RC_DESCR_WILDCARD:
    guiRcMessageBox(rc);
    reopenWindow_ = 1;
    break;
  default: guiRcMessageBox(rc); break;
  }
  return rc;
}

// --------------------------------------------------------- archive delete

DcgArchiveDeleteController::DcgArchiveDeleteController(DcgActionController *dispatcher, sessObj *session)
    : DcgBackupRunBase(dispatcher, session, acode::kDeleteClose, gcode::kArchiveDeleteClosed) {
  detachBeforeShow_ = true;
}

int DcgArchiveDeleteController::cgMessage(int code, intptr_t arg) {
  switch (code) {
  case runcode::kEstimate:
    if (guiWorkWindows()) guiWorkWindows()->cgEstimate(window_, model_);
    return 0;
  case acode::kDeleteOpen: {
    if (window_) {
      window_->cgBringToTop();
      return 0;
    }
    window_ = guiWorkWindows() ? guiWorkWindows()->cgOpenSelection(GUI_MODEL_ARCHIVE_DELETE, this) : nullptr;
    if (!window_) return RC_NO_MEMORY;
    // querySpec casts model_ back to this type to read a node's description, so another model
    // class here would break the query.
    auto *model = new DArchiveTreeData(session_, GUI_MODEL_ARCHIVE_DELETE);
    model_ = model;
    model->cgSetProgressTarget(this);
    const char *node = session_ ? session_->sessGetString(session_, sessQueryNode) : "";
    TreeNode root = model->cgAddSibling(nullptr, model->cgNewNodeItem(node ? node : "", 0));
    model->cgExpand(root, 0, 0);
    model->cgSetExpanded(root, 1);
    window_->cgSetModel(model_);
    return 0;
  }
  case acode::kDelete: cgDeleteSelection(); return 0;
  default: {
    const int rc = runMessage(code, arg);
    return rc < 0 ? 0 : rc;
  }
  }
}

int DcgArchiveDeleteController::cgDeleteSelection() {
  if (!model_) return 0;
  // The question comes before the session check, the hiding of the window and the start of the
  // run, so a refusal leaves nothing to undo.
  if (!guiMessageBox(MSG_5140_DELETE_SELECTED_ARCHIVED_OBJECTS, GUI_MB_YESNO_DEFAULT_NO)) {
    reopenWindow_ = 1;
    return 0;
  }
  waitCursor(1);
  // A missing session is reported with the same code as lack of memory. Any failure here closes
  // the window and ends before a run is started.
  const int check = session_ ? checkSession(session_, 1) : RC_NO_MEMORY;
  if (check != 0) {
    waitCursor(0);
    guiRcMessageBox(check);
    cgMessage(acode::kDeleteClose, 0);
    return check;
  }
  if (window_) window_->cgHide();
  startRun(GUI_RUN_ARCHIVE_DELETE);

  // The server is asked for every archived copy inside the selection; the
  // copies it names are then deleted in one go.
  GuiSpecPtr source(fmNewFileSpec("", "", ""));
  std::unique_ptr<restObj, GuiRestCtxDeleter> ctx(restNewCtx(session_, REST_KIND_DELARCH, nullptr, nullptr));
  // The model is prepared only if both the file spec and the context could be made; otherwise the
  // queries and the delete are skipped and the shared ending below still runs.
  int rc = source && ctx ? model_->cgPrepareRun() : RC_NO_MEMORY;
  bool found = false;
  std::set<TreeNode> seen;
  TreeNode cursor = nullptr;
  // Stops at the first error, at the end of the selection, or when a node comes back a second
  // time. If the walk gave A, B, A, it would query A and B and then end instead of going round for
  // ever.
  while (rc == 0 && model_->cgNextSelected(&cursor, 0) && seen.insert(cursor).second)
    rc = queryNode(ctx.get(), cursor, source.get(), &found);
  waitCursor(0);
  // Nothing on the server matched: nothing was deleted, and the user is
  // told so rather than that the copies are gone.
  if (rc == 0 && !found) rc = RC_ABORT_NO_MATCH;
  if (rc == 0) {
    // The copies to delete are already in the context's list, so the request passed along stays
    // empty.
    restRequest unused{};
    rc = restDeleteArchive(ctx.get(), &unused, cgBackupStatusCallback, stats_);
  }
  // These steps run whatever the result, so a failed query also ends the progress display before
  // the message box appears.
  stats_->cgEndBackupStatus();
  if (holder_) holder_->cgRunEnded();
  psYield(1);
  switch (rc) {
  case 0: guiMessageBox(MSG_5138_ARCHIVED_OBJECTS_WERE_DELETED, GUI_MB_INFO); break;
  case RC_ABORT_BY_USER:
    guiMessageBox(MSG_5135_DELETION_OF_ARCHIVED_OBJECTS, GUI_MB_ERROR);
    reopenWindow_ = 1;
    break;
  case RC_NO_MEMORY: guiMessageBox(MSG_5136_DELETION_OF_ARCHIVED_OBJECTS, GUI_MB_ERROR); break;
  default: guiRcMessageBox(rc); break;
  }
  return rc;
}

// Queries the archived copies a selected node stands for into the
// context's list. A description (or the node above them) stands for
// everything under it, file space by file space, the drive's own root
// entry included; a file space or folder for everything in it, and a
// folder for its own entry too.
int DcgArchiveDeleteController::queryNode(restObj *ctx, TreeNode n, FileSpec *source, bool *found) {
  uint8_t kind = 0;
  void *entry = nullptr;
  int rc = model_->cgMakeFileSpec(n, source, &kind, &entry);
  if (rc != 0) return rc;
  // Nodes above the file spaces have no path to query, so their children are loaded and queried
  // one by one, to whatever depth is needed. GUI_RC_NOTHING_TO_LOAD is no failure here; the loop
  // simply takes the children that are there.
  if (kind != GUI_ITEM_FILESPACE && kind != GUI_ITEM_DIR && kind != GUI_ITEM_FILE) {
    rc = model_->cgExpand(n, 0, 0);
    if (rc != 0 && rc != GUI_RC_NOTHING_TO_LOAD) return rc;
    for (TreeNode c = model_->cgGetFirstChild(n); c; c = model_->cgGetNext(c))
      if ((rc = queryNode(ctx, c, source, found)) != 0) return rc;
    return 0;
  }
  auto *e = static_cast<corrEntry *>(entry);
  // The same spec serves node after node, so the file space id is set each time, to 0 without an
  // entry, or the previous node's id could remain.
  fmSetFsID(source, e ? e->fsID : 0);
  rc = querySpec(ctx, n, source, kind, false, found);
  if (rc != 0 || kind != GUI_ITEM_DIR) return rc;
  // What is inside a folder does not match the folder itself: its entry
  // is asked for by name in the folder above, folders only.
  const std::string path = source->hl ? source->hl : "";
  // Splits the folder's path at its last delimiter, which stays with the name: \docs\old becomes
  // \docs and \old. A path that is empty or ends in the delimiter has no name to ask for, so only
  // the first query is made. The path is a copy because fmSetHl replaces the text it came from.
  const size_t cut = path.find_last_of(source->dirDelimStr[0] ? source->dirDelimStr : "\\");
  if (cut == std::string::npos || cut + 1 >= path.size()) return 0;
  rc = fmSetHl(source, path.substr(0, cut).c_str());
  if (rc == 0) rc = fmSetLl(source, path.substr(cut).c_str());
  // Passing the file kind keeps the query to this one name instead of the folder's contents.
  if (rc == 0) rc = querySpec(ctx, n, source, GUI_ITEM_FILE, true, found);
  return rc;
}

// One query of the archived copies under node n's description: source
// names a file (or with folderEntry a folder's own entry), or with kind a
// file space or folder, everything inside it.
int DcgArchiveDeleteController::querySpec(restObj *ctx, TreeNode n, FileSpec *source, uint8_t kind, bool folderEntry,
                                          bool *found) {
  restRequest req{};
  int rc = restInitRequest(ctx, &req, source, nullptr, REST_KIND_DELARCH);
  if (rc != 0) return rc;
  std::snprintf(req.filespaceText, sizeof req.filespaceText, "%s", source->fs ? source->fs : "");
  static_cast<DArchiveTreeData *>(model_)->cgGetDescription(n, req.description, sizeof req.description, nullptr);
  // A file space or folder is queried with its subfolders and the pattern set below, such as \*
  // with a backslash as delimiter. A file or a folder's own entry keeps its exact name.
  const bool whole = kind != GUI_ITEM_FILE;
  req.wholeDirectory = req.wildcarded = req.subdir = whole ? 1 : 0;
  req.volInformation = kind == GUI_ITEM_FILESPACE ? 1 : 0;
  req.dirsOnly = folderEntry ? 1 : 0;
  if (whole) rc = fmSetLl(req.source, (std::string(req.source->dirDelimStr) + "*").c_str());
  if (rc == 0) rc = restPrepareRequest(ctx, &req);
  // Path and name are changed to upper case after the request is prepared and before the query
  // uses them. Only a to z change; other characters and the file space name stay as they are.
  if (rc == 0) rc = fmSetHl(req.source, upper(req.source->hl ? req.source->hl : "").c_str());
  if (rc == 0) rc = fmSetLl(req.source, upper(req.source->ll ? req.source->ll : "").c_str());
  if (rc == 0) rc = restQuery(ctx, &req);
  // The flag is only ever set, so one match anywhere in the selection is enough for
  // cgDeleteSelection to go on to the delete.
  if (rc == 0 && req.found) *found = true;
  restFreeRequestSpecs(&req);
  return rc;
}

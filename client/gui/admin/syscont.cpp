// The registry and event-log controllers: the staging through the file
// layer's registry and event-log routines, the selective backup of the
// staged files, and their restore from the server.

#include "syscont.h"

#include "guicodes.h"
#include "authcont.h"
#include "backcont.h"
#include "corrtabs.h"
#include "eventlog.h"
#include "fmname.h"
#include "guirc.h"
#include "guiutil.h"
#include "incr.h"
#include "ntreg.h"
#include "ntutil.h"
#include "pshooks.h"
#include "psparse.h"
#include "reg95.h"
#include "restore.h"
#include "sesscntl.h"
#include "session.h"
#include "speccheck.h"
#include "trace.h"
#include "vdmem.h"
#include "vdmsgnum.h"
#include "vdparse.h"
#include "vdrc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <strings.h>

namespace {

// Below every code: the run already told the user that nothing matched.
constexpr int kRcNotFoundReported = -2;
// Name slots for one run. The fullest NT restore list needs 7 (six rows, the user row adding two),
// the fullest 95 list 10 and the event logs 3. Arrays handed to the staging routines are declared
// one slot longer and zeroed.
constexpr int kNtFileRoom = 10, k95FileRoom = 14, kEventFileRoom = 5;
constexpr size_t kFsTextSize = REST_HL_SIZE;
// Restores of system objects run as restores (not retrieves).
constexpr int32_t kEventLogRunKind = 5;

// Only the pointer is kept, so the installed table must outlive the controllers. While it is null
// the two factories return null and the backup and restore codes reply RC_ABORT_BY_USER.
const GuiSysObjDialogs *g_dialogs = nullptr;

void waitCursor(int on) {
  if (DWaitCursor *w = guiWaitCursor()) w->Set(on);
}

// The four directories a registry staging tree gives back.
struct StagingDirs {
  // Owned buffers, still null where a path routine gave nothing. The destructor skips null ones,
  // so run() can return at any step; copying is deleted because two owners would free the same
  // buffers.
  char *computer = nullptr, *machine = nullptr, *users = nullptr, *user = nullptr;
  StagingDirs() = default;
  StagingDirs(const StagingDirs &) = delete;
  StagingDirs &operator=(const StagingDirs &) = delete;
  ~StagingDirs() {
    for (char *p : {computer, machine, users, user})
      if (p) VDMEM_FREE(p);
  }
  // Windows 95/98 keeps the user's hive in the Users directory.
  const char *userDir() const { return user ? user : users; }
};

// A message's text with its one text insert (empty when none is given).
std::string messageText(int number, const char *insert = nullptr) {
  char text[GUI_MSG_TEXT_MAX + 1] = "";
  // A null insert becomes an empty string, so nlArg gets a real string in each case. The empty
  // second entry closes the array and is not part of the count of 1 passed on.
  const NlArg args[] = {nlArg(insert ? insert : ""), NlArg{}};
  guiFormatMessage(number, text, sizeof text, args, 1);
  return text;
}

// One key row of the restore lists: its flag, the directory (0 machine,
// 1 users, 2 the user's) and the file (null: the user file name).
struct RestoreRow {
  uint32_t flag;
  int dir;
  const char *file;
};
// Row order is the order of the names in the list, and so the order of the restore requests. A run
// stops at its first failing file, so rows further down are then not fetched.
constexpr RestoreRow kNtRestoreRows[] = {
    {NTREG_SOFTWARE, 0, "Software"}, {NTREG_SYSTEM, 0, "System"}, {NTREG_SECURITY, 0, "Security"},
    {NTREG_SAM, 0, "Sam"},           {NTREG_DEFAULT, 1, "Default"}, {NTREG_CURUSER, 2, nullptr},
};
constexpr RestoreRow k95RestoreRows[] = {
    {REG95_CONFIG, 0, "Config"},     {REG95_ENUM, 0, "Enum"},     {REG95_HARDWARE, 0, "Hardware"},
    {REG95_NETWORK, 0, "Network"},   {REG95_SECURITY, 0, "Security"}, {REG95_SOFTWARE, 0, "Software"},
    {REG95_SYSTEM, 0, "System"},     {REG95_DEFAULT, 1, "Default"}, {REG95_CURUSER, 2, nullptr},
};

// Gives up at the first chosen row that cannot be named or added; names added before that stay in
// the list, so a caller must drop the list on 0. Example: the flags NTREG_SYSTEM and NTREG_CURUSER
// give machineDir\System, then userDir\NAME and userDir\NAME.Key, where NAME comes from
// getUserFileName.
int buildRegistryList(const RestoreRow *rows, size_t n, uint32_t keys, const char *machineDir, const char *usersDir,
                      const char *userDir, GuiFileList *list) {
  for (size_t i = 0; i < n; ++i) {
    const RestoreRow &r = rows[i];
    if (!(keys & r.flag)) continue;
    const char *dir = r.dir == 0 ? machineDir : r.dir == 1 ? usersDir : userDir;
    // Tested only for chosen rows: a null directory does no harm as long as no flag in keys needs
    // it.
    if (!dir) return 0;
    if (r.file) {
      if (!list->add(std::string(dir) + "\\" + r.file)) return 0;
      continue;
    }
    // The user's row has no fixed file name. It yields two entries, and both must fit or the whole
    // list counts as failed.
    char user[REG_USER_FILE_SIZE] = "";
    if (!getUserFileName(user, sizeof user)) return 0;
    const std::string hive = std::string(dir) + "\\" + user;
    if (!list->add(hive) || !list->add(hive + ".Key")) return 0;
  }
  return 1;
}

// The activity-line messages of a key by its name: save and replace.
struct KeyMessages {
  const char *key;  // null: any key under HKEY_USERS other than .DEFAULT
  int save, replace;
};
// Searched only for roots other than HKEY_USERS; the messages for user keys are picked by number
// in registryProgress.
constexpr KeyMessages kNtKeyMessages[] = {
    {"SYSTEM", 7646, 7653}, {"SOFTWARE", 7649, 7656}, {"SAM", 7647, 7654}, {"SECURITY", 7648, 7655},
};
constexpr KeyMessages k95KeyMessages[] = {
    {"SYSTEM", 7716, 7723},   {"SOFTWARE", 7715, 7722}, {"SECURITY", 7714, 7721}, {"CONFIG", 7710, 7717},
    {"ENUM", 7711, 7718},     {"HARDWARE", 7712, 7719}, {"NETWORK", 7713, 7720},
};

// Shared by both registry callbacks, which differ in the table they pass. Examples: root
// HKEY_USERS with key ".default" while saving gives 7644, another user key while replacing gives
// 7652, and "SAM" from the NT table while saving gives 7647.
void registryProgress(const KeyMessages *table, size_t n, const char *root, const char *key, int status,
                      void *controller) {
  auto *c = static_cast<DcgSysObjController *>(controller);
  const char *k = key ? key : "";
  // The two failure phases are handled before the controller is used, so their boxes appear even
  // when it is null.
  if (status == REG_PHASE_SAVE_FAILED) {
    guiMessageBox(MSG_7643_REGISTRY_KEY_COULD_NOT, GUI_MB_ERROR, nullptr, k);
    return;
  }
  if (status == REG_PHASE_REPLACE_FAILED) {
    guiMessageBox(MSG_7650_REGISTRY_KEY_COULD_NOT, GUI_MB_ERROR, nullptr, k);
    return;
  }
  // Any other status is ignored and leaves the activity line as it was.
  if (status != REG_PHASE_SAVING && status != REG_PHASE_REPLACING) return;
  const bool save = status == REG_PHASE_SAVING;
  int message = 0;
  // Names compare without regard to case. A null root takes the table branch, like any root that
  // is not HKEY_USERS.
  if (root && strcasecmp(root, "HKEY_USERS") == 0) {
    message = strcasecmp(k, ".DEFAULT") == 0 ? (save ? 7644 : 7651) : (save ? 7645 : 7652);
  } else {
    for (size_t i = 0; i < n; ++i)
      if (strcasecmp(k, table[i].key) == 0) message = save ? table[i].save : table[i].replace;
  }
  // A key missing from the table leaves message at 0, and the previous activity text stays.
  if (message && c) c->cgSetActivity(message, k);
}

// Stands in for the progress window while none is offered: the run goes on
// and a volume the server waits for ends it.
class QuietDisplay : public DcgBackupDisplayTarget {
 public:
  int cgUpdateBackup(DcgBackupDisplay, uint32_t) override { return RC_CONTINUE; }
  void cgSetRunKind(int) override {}
  void cgCloseProgress() override {}
  void cgNetActivity(int) override {}
  int cgWaitForMedia(const char *, const char *, const char *, int, int) override { return RC_ABORT_BY_USER; }
};
// One instance can serve all controllers because it keeps no state. It has static lifetime, so a
// holder may keep pointing at it between runs.
QuietDisplay g_quiet;

}  // namespace

// ------------------------------------------------------------- helpers

void guiSetSysObjDialogs(const GuiSysObjDialogs *dialogs) { g_dialogs = dialogs; }

// The extra slot and the zeroing "()" keep the array ended by a null entry, even when the list is
// empty.
GuiFileList::GuiFileList(int capacity) : names_(new char *[capacity + 1]()), capacity_(capacity) {}

// Entries must stay the buffers made by add(), since each is released with delete[]. Code that
// writes through names() must not put other pointers there.
GuiFileList::~GuiFileList() {
  for (int i = 0; i < count_; ++i) delete[] names_[i];
  delete[] names_;
}

// Stores its own copy, closing null included, so the caller's string may go away. With capacity 5
// the fifth name fills slot 4 and sets slot 5 to null; a sixth returns false and changes nothing.
bool GuiFileList::add(const std::string &name) {
  if (count_ >= capacity_) return false;
  char *copy = new char[name.size() + 1];
  std::memcpy(copy, name.c_str(), name.size() + 1);
  names_[count_++] = copy;
  names_[count_] = nullptr;
  return true;
}

// The root is checked first because building a std::string from a null pointer is undefined. For
// the Application and System flags and root "c:\x" the list becomes "c:\x\Application.Evt" and
// "c:\x\System.Evt". On 0 the names added so far remain in the list.
int buildEventLogRestoreList(uint32_t logs, const char *localRoot, GuiFileList *list) {
  if (!localRoot) {
    trLogPrintf(__FILE__, __LINE__, TF_ERROR, "Assertion failed: szLocalRoot != NULL\n");
    return 0;
  }
  static const std::pair<uint32_t, const char *> kLogs[] = {
      {EVTLOG_APPLICATION, "Application"}, {EVTLOG_SECURITY, "Security"}, {EVTLOG_SYSTEM, "System"}};
  for (const auto &l : kLogs)
    if ((logs & l.first) && !list->add(std::string(localRoot) + "\\" + l.second + ".Evt")) return 0;
  return 1;
}

int buildNtRegistryRestoreList(uint32_t keys, const char *machineDir, const char *usersDir, const char *userDir,
                               GuiFileList *list) {
  return buildRegistryList(kNtRestoreRows, std::size(kNtRestoreRows), keys, machineDir, usersDir, userDir, list);
}

int build95RegistryRestoreList(uint32_t keys, const char *machineDir, const char *usersDir, const char *userDir,
                               GuiFileList *list) {
  return buildRegistryList(k95RestoreRows, std::size(k95RestoreRows), keys, machineDir, usersDir, userDir, list);
}

// Saving sets an activity line for the three known logs, and another name leaves the line
// unchanged. The two failure boxes need no controller; other phases, replacing included, show
// nothing.
void cgEventLogProgress(const char *log, const char *, int status, void *controller) {
  auto *c = static_cast<DcgSysObjController *>(controller);
  if (status == REG_PHASE_SAVING) {
    const char *l = log ? log : "";
    const int message = strcasecmp(l, "APPLICATION") == 0 ? 7733
                        : strcasecmp(l, "SECURITY") == 0  ? 7734
                        : strcasecmp(l, "SYSTEM") == 0    ? 7735
                                                          : 0;
    if (message && c) c->cgSetActivity(message);
  } else if (status == REG_PHASE_SAVE_FAILED) {
    guiMessageBox(MSG_7730_EVENT_LOG_COULD_NOT, GUI_MB_ERROR);
  } else if (status == REG_PHASE_REPLACE_FAILED) {
    guiMessageBox(MSG_7731_EVENT_LOG_COULD_NOT, GUI_MB_ERROR);
  }
}

// Fits the staging routine's callback signature to registryProgress: the file name is dropped and
// the NT table is chosen.
void cgNtRegistryProgress(const char *root, const char *key, const char *, int status, void *controller) {
  registryProgress(kNtKeyMessages, std::size(kNtKeyMessages), root, key, status, controller);
}

void cg95RegistryProgress(const char *root, const char *key, const char *, int status, void *controller) {
  registryProgress(k95KeyMessages, std::size(k95KeyMessages), root, key, status, controller);
}

// ------------------------------------------------------ the shared part

DcgSysObjController::~DcgSysObjController() { endRun(); }

// The text is kept in activity_ for every run, but goes to the holder only during a backup that
// has both holder and statistics. A restore's line can be read through ActivityText() alone.
void DcgSysObjController::cgSetActivity(int message, const char *insert) {
  activity_ = messageText(message, insert);
  if (holder_ && backStats_ && !restoring_) {
    // d is a local copy, so the status text is written for this one update and not into the
    // display the statistics return.
    DcgBackupDisplay d = backStats_->Display();
    std::snprintf(d.statusText, sizeof d.statusText, "%s", activity_.c_str());
    holder_->cgUpdateBackup(d, bmask::kStatus);
  }
  psYield(1);
}

// The previous run is ended first, because a new backup overwrites the statistics and holder
// pointers. The counters must restart at zero: a leftover restoreFailed_ would make the next
// restore report RC_SOME_FAILED. A restore gets no statistics or holder here.
void DcgSysObjController::startRun(int restore) {
  endRun();
  restoring_ = restore;
  restored_ = restoreFailed_ = 0;
  activity_.clear();
  if (restore) return;
  backStats_ = guiStartBackupRun(this, session_, GUI_RUN_BACKUP, nullptr, &holder_, nullptr, &g_quiet);
}

// Also called by the destructor, by startRun and when the progress window closes, so it has to
// cope with a run that was not started. The failed-files window is only forgotten here, not
// closed.
void DcgSysObjController::endRun() {
  guiEndBackupRun(&backStats_, &holder_);
  failedWindow_ = nullptr;
}

int DcgSysObjController::cgMessage(int code, intptr_t arg) {
  switch (code) {
  case runcode::kProgressClosed:
    endRun();
    return 0;
  case runcode::kFailedList:
    // At most one failed-files window per run: while failedWindow_ is set, further requests do
    // nothing.
    if (!failedWindow_) failedWindow_ = guiOpenRunFailedList(holder_, this, backStats_);
    return 0;
  // arg carries a pointer to a C string. Without statistics the reply is 0.
  case runcode::kSkip: return backStats_ ? backStats_->cgAskSkip(reinterpret_cast<const char *>(arg)) : 0;
  case runcode::kFailedClosed:
    // Both references to the closed window are dropped, here and in the statistics, so nothing
    // writes to it later and the next kFailedList can open a new one.
    failedWindow_ = nullptr;
    if (backStats_) backStats_->cgSetFailedList(nullptr);
    return 0;
  default: return 0;
  }
}

int DcgSysObjController::sessionReady() {
  waitCursor(1);
  // A controller without a session reports RC_NO_MEMORY. The wait cursor is switched off before
  // the message box comes up.
  const int rc = session_ ? checkSession(session_, 1) : RC_NO_MEMORY;
  waitCursor(0);
  if (rc != 0) guiRcMessageBox(rc);
  return rc;
}

// Needs startRun(0) first, since the statistics made there feed the driver's callback. It sends
// one selective request per file, stops at the first error and closes with a single result box. A
// session failure returns at once, because sessionReady has already shown its message.
int DcgSysObjController::cgSendSavedFiles(GuiFileList *list) {
  int rc = sessionReady();
  if (rc != 0) return rc;
  if (!guiHasCopyGroup(session_, 0)) {
    guiMessageBox(MSG_5006_NO_MANAGEMENT_CLASS_OF, GUI_MB_ERROR);
    return GUI_RC_ENDED_WITH_ERRORS;
  }
  const char *node = session_->sessGetString(session_, sessNodeName);
  // One driver and one file space table serve all files of the run. The driver passes backStats_
  // to its callback, so the statistics must outlive it, and endRun must not run before this method
  // returns.
  std::unique_ptr<IncrDriver, GuiDriverDeleter> driver(incrNewDriver(session_, cgBackupStatusCallback, backStats_));
  std::unique_ptr<ctObject, GuiServerTableDeleter> table(ctNewServerTable(session_, node ? node : ""));
  // A null backStats_ means no backup run is open; it is reported like a failed allocation.
  if (!driver || !table || !backStats_) {
    guiMessageBox(guiRcToMessage(RC_NO_MEMORY), GUI_MB_ERROR);
    return RC_NO_MEMORY;
  }
  // Turns the drive letter into a number, A being 1: 'c' is 0x63, clearing 0x20 gives 0x43 (67),
  // less 64 is 3, the same as for 'C'. An empty list or a name without a drive gives 0. The first
  // file decides for the whole list, so all names must lie on one drive, as files below one
  // staging root do.
  const char *first = list->at(0);
  const int drive = first && first[0] && first[1] == ':' ? (first[0] & ~0x20) - 64 : 0;
  for (int i = 0; rc == 0 && i < list->count(); ++i) {
    // A copy, because the parser gets a writable buffer; the list entry stays intact.
    std::string operand = list->at(i);
    int prc = 0;
    GuiSpecPtr spec(ParseBackOperand(operand.data(), &prc));
    if (!spec) {
      // The parser can fail without setting a code. RC_INVALID_PARM then keeps rc from staying 0,
      // which would end in the box for a completed backup.
      rc = prc ? prc : RC_INVALID_PARM;
      break;
    }
    int32_t id = 0;
    // The table yields the file space's id, registering the space if need be. It has to be in the
    // spec before the request is built from that spec.
    if ((rc = table->ctFindOrRegister(table.get(), spec->fs, drive, &id, spec.get())) != 0) break;
    fmSetFsID(spec.get(), id);
    IncrRequest r;
    incrInitRequest(&r, spec.get(), INCR_KIND_SELECTIVE);
    // Set after incrInitRequest, which fills the request first. Each request stands for exactly
    // one staged file, so wildcard, subdirectory and whole-file-space handling are off, while the
    // parent directories are sent along.
    r.allObjects = r.wildcard = r.subdirs = r.volInfo = r.dirsOnly = r.filesOnly = 0;
    r.sendParents = 1;
    r.wholeFs = 0;
    rc = incrSelective(driver.get(), &r);
  }
  // A file that failed need not show in rc, so the statistics are asked as well: with rc 0 and
  // failedCount 1 the run becomes GUI_RC_ENDED_WITH_ERRORS and gets the error box.
  if (rc == 0) {
    backStats_->cgEndBackupStatus();
    if (backStats_->Display().failedCount > 0) rc = GUI_RC_ENDED_WITH_ERRORS;
  }
  // Reached after success and after a failure in the loop alike, so the holder learns that the run
  // is over before the result box is shown.
  if (holder_) holder_->cgRunEnded();
  psYield(1);
  switch (rc) {
  case 0: guiMessageBox(MSG_5014_BACKUP_COMPLETED, GUI_MB_INFO); break;
  case GUI_RC_ENDED_WITH_ERRORS: guiMessageBox(MSG_5012_BACKUP_ENDED_WITH_ERRORS, GUI_MB_ERROR); break;
  case RC_ABORT_BY_USER: guiMessageBox(MSG_5011_BACKUP_WAS_STOPPED_BY, GUI_MB_ERROR); break;
  case RC_NO_MEMORY: guiMessageBox(MSG_5013_BACKUP_ENDED_BECAUSE_MEMORY, GUI_MB_ERROR); break;
  default: guiRcMessageBox(rc); break;
  }
  return rc;
}

// Static because restNewCtx takes a plain function; the controller comes back through userData.
// The return value is the answer to the restore code. For a read-only file restoreFailed_ goes up
// by one and RST_SKIP is returned, and that count later turns a zero rc into RC_SOME_FAILED.
int DcgSysObjController::restoreStatus(int type, RestoreStatus *, void *userData, int32_t, Num64, double,
                                       int32_t) {
  auto *c = static_cast<DcgSysObjController *>(userData);
  switch (type) {
  case cgMsgRestored: ++c->restored_; return RC_CONTINUE;
  case cgMsgRestFailed: ++c->restoreFailed_; return RC_CONTINUE;
  // The staged files are this client's own copies: a restored one replaces
  // the one there.
  case cgMsgFileExists: return RST_REPLACE;
  case cgMsgDiskFull:
  case cgMsgAccessDenied:
  case cgMsgFileReadonly: ++c->restoreFailed_; return RST_SKIP;
  case cgMsgRestartNotPossible: return RC_ABORT_BY_USER;
  default: psYield(0); return RC_CONTINUE;
  }
}

// Call startRun(1) first so the counters start at zero, and pass the result to
// cgShowRestoreResult. Each file goes through parse, prepare, query and process in turn, and the
// loop ends at the first non-zero rc, leaving the remaining files alone.
int DcgSysObjController::cgRestoreFiles(GuiFileList *list, const char *destination, int preservePath) {
  int rc = sessionReady();
  if (rc != 0) return rc;
  const char *node = session_->sessGetString(session_, sessNodeName);
  std::unique_ptr<restObj, GuiRestCtxDeleter> ctx(restNewCtx(session_, REST_KIND_RESTORE, restoreStatus, this));
  std::unique_ptr<ctObject, GuiServerTableDeleter> table(ctNewServerTable(session_, node ? node : ""));
  if (!ctx || !table) return RC_NO_MEMORY;
  cgSetActivity(MSG_15183_PREPARING);
  fsInstallServerTableLookup();
  for (int i = 0; rc == 0 && i < list->count(); ++i) {
    std::string operand = list->at(i);
    char fsName[kFsTextSize] = "";
    int prc = 0;
    // Loaded for each name before parseRestOperand, which resolves the name's file space with this
    // table.
    if ((rc = table->ctLoad(table.get())) != 0) break;
    GuiSpecPtr source(parseRestOperand(operand.data(), node ? node : "", fsName, table.get(),
                                    reinterpret_cast<sessionObject *>(session_), &prc));
    if (!source) {
      rc = prc ? prc : RC_INVALID_PARM;
      break;
    }
    // The name parsed, but its file space has no id from the server. RC_ABORT_NO_MATCH makes
    // cgShowRestoreResult say that the server holds no such file.
    if (source->fsID == 0) {
      rc = RC_ABORT_NO_MATCH;
      break;
    }
    GuiSpecPtr dest;
    if (destination) {
      // The added backslash marks the destination as a folder: "c:\logs" is parsed as "c:\logs\".
      // With a null destination dest stays empty and the file goes back to where it was saved.
      dest.reset(parseDestOperand(source.get(), (std::string(destination) + "\\").c_str(), &prc));
      if (!dest) {
        rc = prc ? prc : RC_INVALID_PARM;
        break;
      }
      // An ll that is just the delimiter, such as "\", is cut to an empty string; a longer one
      // such as "\a" is kept.
      if (dest->ll && dest->ll[0] == dest->dirDelim && !dest->ll[1] && fmSetLl(dest.get(), "") != RC_OK) {
        rc = RC_NO_MEMORY;
        break;
      }
    }
    restRequest req{};
    if ((rc = restInitRequest(ctx.get(), &req, source.get(), dest.get(), REST_KIND_RESTORE)) != 0) break;
    // These fields come after restInitRequest and before restPrepareRequest, so the defaults
    // cannot overwrite them and the preparation sees them. Replacing everything agrees with the
    // RST_REPLACE answer in restoreStatus.
    req.preservePath = preservePath;
    req.replaceOption = REPL_ALL;
    req.replaceMode = RMODE_REPLACE;
    req.promptMode = 2;
    req.filesOnly = 1;
    std::snprintf(req.filespaceText, sizeof req.filespaceText, "%s", fsName);
    rc = restPrepareRequest(ctx.get(), &req);
    if (rc == 0) rc = restQuery(ctx.get(), &req);
    // The query can succeed and still find nothing. The box is shown here, where the file name is
    // known, and the -2 result keeps cgShowRestoreResult silent about it.
    if (rc == 0 && !req.found) {
      guiMessageBox(MSG_1092_NO_OBJECTS_MATCH, GUI_MB_ERROR, nullptr, list->at(i));
      rc = kRcNotFoundReported;
    }
    if (rc == 0) rc = restProcess(ctx.get(), &req);
    // restProcess may return 0 although the callback counted failures. The check turns that into
    // an error, which stops the loop and keeps run() from replacing keys with an incomplete set.
    if (rc == 0 && restoreFailed_ > 0) rc = RC_SOME_FAILED;
    restFreeRequestSpecs(&req);
  }
  session_->sessFlushEvent(session_);
  psYield(1);
  return rc;
}

// Static, as it depends on the code alone. RC_SOME_FAILED has no case of its own and goes to the
// general box for return codes.
void DcgSysObjController::cgShowRestoreResult(int rc) {
  switch (rc) {
  case 0: guiMessageBox(MSG_5017_FILES_WERE_RESTORED_SUCCESSFULLY, GUI_MB_INFO); break;
  case kRcNotFoundReported: break;
  case RC_ABORT_NO_MATCH: guiMessageBox(MSG_15791_SERVER_HOLDS_NO_FILE, GUI_MB_ERROR); break;
  case RC_ABORT_BY_USER: guiMessageBox(MSG_5015_RESTORE_WAS_STOPPED, GUI_MB_ERROR); break;
  case RC_NO_MEMORY: guiMessageBox(MSG_5016_THERE_IS_NOT_ENOUGH, GUI_MB_ERROR); break;
  default: guiRcMessageBox(rc); break;
  }
}

// ------------------------------------------------------------ event logs

DcgEventLogController::DcgEventLogController(DcgActionController *dispatcher, sessObj *session)
    : DcgSysObjController(dispatcher, session) {
  // The default destination is set up once per controller. The destination dialog edits this same
  // record, so a folder chosen for one restore is the starting value for the next.
  char root[64];
  regStagingRoot(NTREG_STAGING_ROOT, root, sizeof root);
  destination_.runKind = kEventLogRunKind;
  destination_.inPlace = 1;
  std::snprintf(destination_.path, sizeof destination_.path, "%s%s", root, EVTLOG_RESTORE_DIR);
  destination_.completePath = 0;
  destination_.subtreePath = 1;
  destination_.flatten = 0;
  destination_.noBase = 0;
  destination_.labelVariant = 1;
}

// A reply of 0 means the dialog was accepted and the run took place, not that it succeeded; the
// outcome reaches the user through message boxes. A non-zero dialog result is passed back
// unchanged and nothing runs.
int DcgEventLogController::cgMessage(int code, intptr_t arg) {
  if (code == GUI_CODE_EVT_BACKUP || code == GUI_CODE_EVT_RESTORE) {
    const bool restore = code == GUI_CODE_EVT_RESTORE;
    int (*dialog)(uint32_t *) = !g_dialogs ? nullptr : restore ? g_dialogs->restoreEventLog : g_dialogs->backupEventLog;
    if (!dialog) return RC_ABORT_BY_USER;
    uint32_t logs = 0;
    const int rc = dialog(&logs);
    if (rc != 0) return rc;
    logs_ = logs;
    cgRunEventLog(logs, restore ? 1 : 0);
    return 0;
  }
  return DcgSysObjController::cgMessage(code, arg);
}

int DcgEventLogController::cgRunEventLog(uint32_t logs, int mode) {
  if (mode == 1) {
    // Asked before startRun, so cancelling leaves the previous run's statistics and counters as
    // they are.
    if (g_dialogs && g_dialogs->restoreDestination && g_dialogs->restoreDestination(&destination_) != 0)
      return RC_ABORT_BY_USER;
  }
  startRun(mode);
  char root[64];
  regStagingRoot(NTREG_STAGING_ROOT, root, sizeof root);
  char *dir = nullptr;
  // dir is allocated by the routine and owned by this method, which frees it after either branch.
  int rc = NTmkEventLogDirPath(root, EVTLOG_DIR, &dir);
  if (rc != 0) {
    guiMessageBox(MSG_7732_EVENT_LOG_STAGING_DIRECTORY, GUI_MB_ERROR);
    endRun();
    return rc;
  }
  GuiFileList list(kEventFileRoom);
  if (mode == 1) {
    // The destination folder is made before anything arrives.
    const std::string target = destination_.path;
    // The names use the staging directory, because that is the path under which the logs were sent
    // to the server. Only the destination argument leads them into the chosen folder.
    if (!buildEventLogRestoreList(logs, dir, &list)) {
      rc = RC_NO_MEMORY;
      cgShowRestoreResult(rc);
    } else if ((rc = regMakeDir(target.c_str())) != 0) {
      guiMessageBox(MSG_7732_EVENT_LOG_STAGING_DIRECTORY, GUI_MB_ERROR);
    } else {
      // The logs come back into one folder: "no base" keeps its own value.
      rc = cgRestoreFiles(&list, target.c_str(), guiPreservePath(destination_, true));
      cgShowRestoreResult(rc);
    }
  } else {
    char *names[kEventFileRoom + 1] = {};
    RegFileList files{names, kEventFileRoom, 0};
    NTEventLogRequest req{logs, dir, &files, cgEventLogProgress, this};
    rc = NTBackupEventLog(&req);
    // The names are copied and the routine's own ones released before rc is examined, so they are
    // freed after a failed staging too. In that case nothing is sent and only the holder is told
    // that the run ended.
    for (int i = 0; i < files.count; ++i) list.add(files.names[i]);
    regFreeFileList(&files);
    if (rc == 0) rc = cgSendSavedFiles(&list);
    else if (holder_) holder_->cgRunEnded();
  }
  VDMEM_FREE(dir);
  return rc;
}

// -------------------------------------------------------------- registry

DcgRegistryController::DcgRegistryController(DcgActionController *dispatcher, sessObj *session)
    : DcgSysObjController(dispatcher, session) {}

int DcgRegistryController::cgMessage(int code, intptr_t arg) {
  if (code == GUI_CODE_REG_BACKUP || code == GUI_CODE_REG_RESTORE) {
    const bool win9x = !psIsWinNT();
    if (!g_dialogs) return RC_ABORT_BY_USER;
    uint32_t keys = 0, activate = 0;
    // Stays in force when the installed table lacks the dialog for this system, so the code is
    // answered like a cancelled one.
    int rc = RC_ABORT_BY_USER;
    if (code == GUI_CODE_REG_BACKUP) {
      int (*dialog)(uint32_t *) = win9x ? g_dialogs->backup95Registry : g_dialogs->backupRegistry;
      if (dialog) rc = dialog(&keys);
    } else {
      int (*dialog)(uint32_t *, uint32_t *) = win9x ? g_dialogs->restore95Registry : g_dialogs->restoreRegistry;
      if (dialog) rc = dialog(&keys, &activate);
    }
    if (rc != 0) return rc;
    keys_ = keys;
    // Only the restore dialogs set activate; for a backup it is still 0.
    activate_ = static_cast<int>(activate);
    const int mode = code == GUI_CODE_REG_RESTORE ? 1 : 0;
    if (win9x) cgRun95Registry(keys, mode, activate_);
    else cgRunNtRegistry(keys, mode, activate_);
    return 0;
  }
  return DcgSysObjController::cgMessage(code, arg);
}

int DcgRegistryController::cgRunNtRegistry(uint32_t keys, int mode, int activate) { return run(true, keys, mode, activate); }
int DcgRegistryController::cgRun95Registry(uint32_t keys, int mode, int activate) { return run(false, keys, mode, activate); }

// One path for both registry families; nt picks the staging root, path routine, callback and
// staging calls. Backup stages the hives and then sends them. Restore brings the files back into
// the staging directories and, if activate is set, asks for the live keys to be replaced from
// there.
int DcgRegistryController::run(bool nt, uint32_t keys, int mode, int activate) {
  startRun(mode);
  const char *rootName = nt ? NTREG_STAGING_ROOT : psIsWin98() ? REG98_STAGING_ROOT : REG95_STAGING_ROOT;
  char root[64];
  regStagingRoot(rootName, root, sizeof root);
  // reg is the staging tree used in both modes, sav the second tree that only the replace step
  // takes, so its paths are requested for restores alone.
  StagingDirs reg, sav;
  // The 95 routine is given no place for a user directory, so reg.user stays null and userDir()
  // falls back to the users directory.
  int rc = nt ? NTmkRegistryDirPath(root, REG_DIR, &reg.computer, &reg.machine, &reg.users, &reg.user)
              : mk95RegistryDirPath(root, REG_DIR, &reg.computer, &reg.machine, &reg.users, nullptr);
  if (rc == 0 && mode == 1)
    rc = nt ? NTmkRegistryDirPath(root, REG_SAVE_DIR, &sav.computer, &sav.machine, &sav.users, &sav.user)
            : mk95RegistryDirPath(root, REG_SAVE_DIR, &sav.computer, &sav.machine, &sav.users, nullptr);
  if (rc != 0) {
    guiMessageBox(MSG_7642_REGISTRY_STAGING_DIRECTORIES_COULD, GUI_MB_ERROR);
    endRun();
    return rc;
  }
  const RegProgressFn progress = nt ? cgNtRegistryProgress : cg95RegistryProgress;
  if (mode == 0) {
    char *names[k95FileRoom + 1] = {};
    RegFileList files{names, nt ? kNtFileRoom : k95FileRoom, 0};
    NTRegBackupRequest req{keys, reg.machine, reg.users, reg.userDir(), &files, progress, this};
    rc = nt ? NTBackupRegistry(&req) : Backup95Registry(&req);
    // The larger room is used for both families: 14 slots hold the 10 names an NT backup may
    // return, so add() does not run out of space.
    GuiFileList list(k95FileRoom);
    for (int i = 0; i < files.count; ++i) list.add(files.names[i]);
    regFreeFileList(&files);
    if (rc != 0) {
      // The failed key was shown by the progress callback.
      if (holder_) holder_->cgRunEnded();
      return rc;
    }
    if (list.count() == 0) guiMessageBox(MSG_1447_NONE_OF_SELECTED_REGISTRY, GUI_MB_INFO);
    return cgSendSavedFiles(&list);
  }
  GuiFileList list(nt ? kNtFileRoom : k95FileRoom);
  const int built = nt ? buildNtRegistryRestoreList(keys, reg.machine, reg.users, reg.userDir(), &list)
                       : build95RegistryRestoreList(keys, reg.machine, reg.users, reg.userDir(), &list);
  // The null destination matters: the hives must return to the staging directories they were saved
  // from, since the replace request below reads them there. A list that could not be built skips
  // the transfer and counts as lack of memory.
  rc = built ? cgRestoreFiles(&list, nullptr, PP_NONE) : RC_NO_MEMORY;
  cgShowRestoreResult(rc);
  // Keys are replaced only from files that all came back.
  if (rc != 0 || !activate) return rc;
  // Each staging directory is followed by its counterpart in the save tree; the order of these
  // pairs must match the request structure.
  NTRegRestoreRequest req{keys, reg.machine, sav.machine, reg.users, sav.users, reg.userDir(), sav.userDir(),
                          progress, this};
  rc = nt ? NTRestoreRegistry(&req) : Restore95Registry(&req);
  if (rc != 0) {
    guiMessageBox(MSG_7660_REGISTRY_KEYS_COULD_NOT, GUI_MB_ERROR);
    return rc;
  }
  guiMessageBox(MSG_7659_REGISTRY_KEYS_WERE_REPLACED, GUI_MB_INFO);
  guiMessageBox(MSG_7657_RESTORED_REGISTRY_KEYS_BECOME, GUI_MB_INFO);
  return 0;
}

// Null while no dialogs are installed, so callers must test the result. The new controller belongs
// to the caller; the application and window arguments are not used.
DcgController *guiNewEventLogController(DcgActionController *dispatcher, CWinApp *, DBaseWindow *, sessObj *session) {
  if (!g_dialogs) return nullptr;
  return new DcgEventLogController(dispatcher, session);
}

DcgController *guiNewRegistryController(DcgActionController *dispatcher, CWinApp *, DBaseWindow *, sessObj *session) {
  if (!g_dialogs) return nullptr;
  return new DcgRegistryController(dispatcher, session);
}

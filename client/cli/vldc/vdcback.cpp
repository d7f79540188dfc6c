// INCREMENTAL, SELECTIVE and ARCHIVE: one backup driver per command with
// the console's status callback, one request per operand. An operand that
// fails is reported and marks the command failed (4) while the others run;
// a lost connection (results 1 to 50 and 69) ends the operand loop. This
// client never runs as a service, so nothing goes to the event log.

#include "vdcback.h"

#include "corrtabc.h"
#include "corrtabs.h"
#include "filespac.h"
#include "fmname.h"
#include "incr.h"
#include "mempool.h"
#include "ntfileio.h"
#include "ntutil.h"
#include "optparse.h"
#include "psevtlog.h"
#include "psplatinfo.h"
#include "procopts.h"
#include "sesscntl.h"
#include "session.h"
#include "trace.h"
#include "vdcbreak.h"
#include "vdcbstat.h"
#include "vdcctx.h"
#include "vdcutil.h"
#include "vdmsgnum.h"
#include "vdparse.h"
#include "vdrc.h"
#include "veqnls.h"
#include "veqpsqry.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kFsNameSize = 1025;
constexpr uint8_t kVerboseMode = 4;

constexpr size_t kEventTextSize = 1024;

// Running as a Windows NT service with EVENTLOGGING: each operand's outcome
// also goes to the event log.
bool serviceEventLogging() {
  const OptionValues *v = optGetCurrentValues();
  return psIsWinNT() && psRunningAsService() && v && v->bEventLogging;
}

bool verbose() {
  const CmdContext *c = vdcContext();
  return c->options && c->options->values && c->options->values->msgMode == kVerboseMode;
}

OptionValues *values() {
  const CmdContext *c = vdcContext();
  return c->options ? c->options->values : nullptr;
}

// The session's default class has the copy group the command needs.
bool defaultHasCopyGroup(sessObj *s, bool archive) {
  auto *pol = static_cast<PolicySetObj *>(s->sessGetPolicyObj(s));
  PolicySetData *set = pol ? polGetPolicySet(pol, 0) : nullptr;
  const MgmtClass *mc = set ? set->defaultEntry : nullptr;
  return mc && (archive ? mc->archiveCG : mc->backupCG);
}

bool isLostSession(int rc) { return (rc >= 1 && rc <= 50) || rc == 69; }

bool hasWildcard(const char *text) { return text && std::strpbrk(text, "*?") != nullptr; }

// The low-level name is the delimiter followed by '*'.
bool selectsAll(const FileSpec *spec) {
  return spec->ll && spec->ll[0] == spec->dirDelim && std::strcmp(spec->ll + 1, "*") == 0;
}

bool wholeFileSpace(const FileSpec *spec) {
  return (!*spec->hl && !*spec->ll) || spec->tsaType == 7;
}

// What one command keeps while it runs; everything goes in the destructor.
struct BackupRun {
  sessObj *session;
  BackupStatsRecord stats{};
  int32_t allSucceeded = 1;
  int32_t flag = 0;
  IncrDriver *driver = nullptr;
  ctClientObject *local = nullptr;
  ctObject *server = nullptr;
  int pool = -1;

  explicit BackupRun(sessObj *s) : session(s) {}
  ~BackupRun() {
    if (driver) incrFreeDriver(driver);
    if (local) ctFreeClientTable(local);
    if (server) ctFreeServerTable(server);
    if (pool != -1) mempoolDestroy(pool);
    cgFreeBackupStatus(&stats);
  }
  // 0, or the code the command ends with after the report.
  int start() {
    if (!cgInitBackupStatus(&stats, session, &allSucceeded, &flag)) return fail();
    driver = incrNewDriver(session, VdcBackupCallback, &stats);
    local = ctNewClientTable();
    server = ctNewServerTable(session, session->sessGetString(session, sessNodeName));
    pool = mempoolCreate(5);
    if (!driver || !local || !server || pool == -1) return fail();
    return 0;
  }
  int fail() {
    ProcessError(RC_NO_MEMORY, session, "", "", "", nullptr, __FILE__, __LINE__);
    return RC_NO_MEMORY;
  }
};

struct SpecHolder {
  FileSpec *spec = nullptr;
  ~SpecHolder() {
    if (spec) fmDeleteFileSpec(spec);
  }
};

// The operand's directory, or the operand itself, must be readable.
int checkAccess(FileSpec *spec, bool wildcard) {
  if (!wildcard) return fioCheckAccess(spec, FIO_ACCESS_READ);
  FileSpec *dir = fmNewFileSpec(spec->fs, "", spec->hl);
  if (!dir) return RC_NO_MEMORY;
  fmSetLocalEntry(dir, spec->localEntry);
  const int rc = fioCheckAccess(dir, FIO_ACCESS_READ);
  fmDeleteFileSpec(dir);
  return rc;
}

// The request fields every kind shares.
void fillSelection(IncrRequest &r, const CmdContext *c, const char *operand) {
  r.wildcard = hasWildcard(operand) ? 1 : 0;
  r.allObjects = r.wildcard && selectsAll(r.spec) ? 1 : 0;
  r.dirsOnly = c->dirsOnly;
  r.filesOnly = c->filesOnly || (r.wildcard && !r.allObjects && !c->dirsOnly) ? 1 : 0;
  const OptionValues *v = values();
  r.subdirs = v && v->subdir == 1 ? 1 : 0;
}

// The parsed operand is one the command cannot take: no file space for an
// incremental; for selective and archive, a whole file space named other
// than by its drive or the root.
bool refusedSpec(const FileSpec *spec, bool incremental) {
  if (!spec) return true;
  if (incremental) return !spec->fs || !*spec->fs;
  return wholeFileSpace(spec) && !spec->fixedDrive && std::strcmp(spec->fs, spec->dirDelimStr);
}

// The operand's file system as this machine knows it; nullptr after the
// refusal was shown.
ctClientEntry *localFileSpace(ctClientObject *local, FileSpec *spec, const char *operand) {
  uint32_t id = 0;
  ctClientEntry *entry = nullptr;
  if (local->ctcFindOrAdd(local, spec, &id) == 0) entry = local->ctcGetEntry(local, id);
  if (!entry) {
    nlFprintf(stderr, MSG_1134_IS_NOT_FILE_SYSTEM, spec->fs);
    return nullptr;
  }
  if (entry->remote && !entry->hasLabel) {
    nlFprintf(stderr, MSG_1135_FILE_SYSTEM_OF_CANNOT, spec->fs);
    return nullptr;
  }
  char unknown[256] = "";
  nlGetMsg(MSG_11308_NO_LABEL, unknown, sizeof unknown);
  if (!entry->fsName || !*entry->fsName || std::strcmp(entry->fsName, unknown) == 0) {
    nlFprintf(stderr, MSG_1072_DRIVE_OF_HAS_NO, operand);
    return nullptr;
  }
  return entry;
}

// What the operands' text and this machine can tell, checked before the
// sign-on so that nobody is asked for a password to hear that an operand
// is wrong. Each refused operand is shown; the others are kept in
// `accepted`. 0, or RC_NO_MEMORY after its report.
int checkOperandsLocally(sessObj *s, const std::vector<std::string> &operands, bool incremental,
                         std::vector<std::string> *accepted) {
  ctClientObject *local = ctNewClientTable();
  if (!local) {
    ProcessError(RC_NO_MEMORY, s, "", "", "", nullptr, __FILE__, __LINE__);
    return RC_NO_MEMORY;
  }
  for (const std::string &operand : operands) {
    std::vector<char> text(operand.begin(), operand.end());
    text.push_back('\0');
    SpecHolder h;
    h.spec = ParseBackOperand(text.data());
    if (refusedSpec(h.spec, incremental)) {
      nlFprintf(stderr, incremental ? MSG_1071_NAMES_NO_FILE_SPACE : MSG_1081_IS_NOT_VALID_FILE, operand.c_str());
      continue;
    }
    if (!localFileSpace(local, h.spec, operand.c_str())) continue;
    accepted->push_back(operand);
  }
  ctFreeClientTable(local);
  return 0;
}

// SELECTIVE and ARCHIVE share everything but their kind and messages.
int selectiveOrArchive(sessObj *s, bool archive) {
  CmdContext *c = vdcContext();
  if (c->operandCount == 0) {
    nlFprintf(stderr, MSG_1079_COMMAND_NEEDS_OPERAND);
    return -1;
  }
  std::vector<std::string> operands;
  if (checkOperandsLocally(s, std::vector<std::string>(c->operands, c->operands + c->operandCount), false,
                           &operands) != 0)
    return -1;
  bool failed = operands.size() != static_cast<size_t>(c->operandCount);
  if (operands.empty()) return 4;  // every operand refused: nothing for the server
  if (verbose()) nlPrintf(archive ? MSG_11147_ARCHIVE_FUNCTION_INVOKED : MSG_11149_SELECTIVE_BACKUP_FUNCTION_INVOKED);
  if (int rc = checkSession(s, 1)) {
    ProcessError(rc, s, "", "", "", nullptr, __FILE__, __LINE__);
    return rc;  // the sign-on's cause is the command's status
  }
  if (!defaultHasCopyGroup(s, archive)) {
    nlFprintf(stderr, archive ? MSG_1264_DEFAULT_MANAGEMENT_CLASS_HAS : MSG_1263_DEFAULT_MANAGEMENT_CLASS_HAS);
    return -1;
  }
  BackupRun run(s);
  if (int rc = run.start()) return rc == RC_NO_MEMORY ? -1 : rc;
  for (const std::string &kept : operands) {
    const char *operand = kept.c_str();
    std::vector<char> text(operand, operand + std::strlen(operand) + 1);
    SpecHolder h;
    h.spec = ParseBackOperand(text.data());
    if (refusedSpec(h.spec, false)) {
      nlFprintf(stderr, MSG_1081_IS_NOT_VALID_FILE, operand);
      failed = true;
      continue;
    }
    if (wholeFileSpace(h.spec)) {
      const char all[3] = {h.spec->dirDelim, '*', '\0'};
      if (fmSetNames(h.spec, "", all) != RC_OK) {
        ProcessError(RC_NO_MEMORY, s, "", "", "", nullptr, __FILE__, __LINE__);
        return -1;
      }
    }
    char fsName[kFsNameSize];
    const int prc = VdcPrepareFileSpace(s, run.local, run.server, h.spec, fsName, operand);
    if (prc == RC_DUPLICATE_LABEL) return -1;
    if (prc != 0) {
      failed = true;
      continue;
    }
    IncrRequest r;
    incrInitRequest(&r, h.spec, archive ? INCR_KIND_ARCHIVE : INCR_KIND_SELECTIVE);
    fillSelection(r, c, fmGetFullName(h.spec));
    r.volInfo = c->volInformation || !*h.spec->hl ? 1 : 0;
    if (archive) {
      r.description = c->description;
      r.deleteFiles = c->deleteFiles;
    }
    run.stats.operandFailures = 0;
    run.allSucceeded = 1;
    const int rc = incrSelective(run.driver, &r);
    if (rc != 0) {
      ProcessError(rc, s, operand, "", "", nullptr, __FILE__, __LINE__);
      if (rc != RC_ABORT_BY_USER) {
        // The operand stopped short: the objects not yet reached are not counted anywhere.
        nlPrintf(archive ? MSG_1803_ARCHIVE_OF_DID_NOT : MSG_1804_SELECTIVE_BACKUP_OF_DID, operand);
        nlPrintf(MSG_1817_RUN_STOPPED_BEFORE_IT, operand);
      }
      failed = true;
      if (isLostSession(rc)) break;
      continue;
    }
    // An object the operand reached but could not back up is a failure of
    // its own, said with its reason: the operand matched.
    if (run.stats.operandFailures > 0) {
      nlPrintf(archive ? MSG_1803_ARCHIVE_OF_DID_NOT : MSG_1804_SELECTIVE_BACKUP_OF_DID, operand);
      failed = true;
    } else if (!r.selected) {
      // An operand that matches nothing is no success.
      nlPrintf(MSG_1092_NO_OBJECTS_MATCH, operand);
      nlPrintf(archive ? MSG_1803_ARCHIVE_OF_DID_NOT : MSG_1804_SELECTIVE_BACKUP_OF_DID, operand);
      failed = true;
    } else if (verbose()) {
      nlPrintf(archive ? MSG_11330_SUCCESSFUL_ARCHIVE_OF : MSG_11331_SUCCESSFUL_SELECTIVE_BACKUP_OF, operand);
    }
  }
  return failed ? 4 : 0;
}

} // namespace

int VdcPrepareFileSpace(sessObj *s, ctClientObject *local, ctObject *server, FileSpec *spec, char *nameOut,
                        const char *operand) {
  nameOut[0] = '\0';
  ctClientEntry *entry = localFileSpace(local, spec, operand);
  if (!entry) return -1;
  const char letter = spec->driveLetter ? spec->driveLetter : entry->driveLetter;
  int rc = 0;
  if (letter) {
    const char drive[3] = {letter, ':', '\0'};
    rc = fsGetFsName(drive, nameOut);
  } else {
    std::snprintf(nameOut, kFsNameSize, "%s", spec->fs);
  }
  if (rc != 0) {
    ProcessError(rc, s, operand, "", "", nullptr, __FILE__, __LINE__);
    return RC_DUPLICATE_LABEL;
  }
  // The node is set on the table; its copy is not needed here.
  static_cast<void>(ctSetServerNode(server, s, s->sessGetString(s, sessNodeName)));
  int32_t fsID = 0;
  rc = server->ctFindOrRegister(server, nameOut, letter ? letter - 64 : 0, &fsID, spec);
  if (rc != 0) {
    ProcessError(rc, s, operand, "", "", nullptr, __FILE__, __LINE__);
    nlPrintf(MSG_1817_RUN_STOPPED_BEFORE_IT, operand);  // the server stopped the operand before its first object
    return -1;
  }
  fmSetFsID(spec, fsID);
  fmSetLocalEntry(spec, entry);
  return 0;
}

static int incrementalRun(sessObj *s) {
  CmdContext *c = vdcContext();
  std::vector<std::string> operands;
  bool failed = false;
  if (c->operandCount > 0) {
    // The domain comes from the options, which the server may add to: only
    // operands typed on the command line are checked before the sign-on.
    if (checkOperandsLocally(s, std::vector<std::string>(c->operands, c->operands + c->operandCount), true,
                             &operands) != 0)
      return -1;
    failed = operands.size() != static_cast<size_t>(c->operandCount);
    if (operands.empty()) return 4;  // every operand refused: nothing for the server
  }
  if (int rc = checkSession(s, 1)) {
    ProcessError(rc, s, "", "", "", nullptr, __FILE__, __LINE__);
    return rc;  // the sign-on's cause is the command's status
  }
  if (!defaultHasCopyGroup(s, false)) {
    nlFprintf(stderr, MSG_1263_DEFAULT_MANAGEMENT_CLASS_HAS);
    return -1;
  }
  if (c->operandCount == 0) {
    if (optExpandAllLocal(c->options) != 0) return -1;
    for (const DomainEntry *d = values() ? values()->domainList : nullptr; d; d = d->next)
      if (d->name) operands.emplace_back(d->name);
    if (operands.empty()) {
      nlFprintf(stderr, MSG_1149_NOTHING_TO_BACK_UP);
      return 1;
    }
    if (TR_GENERAL)
      for (const std::string &d : operands) trPrintf(__FILE__, __LINE__, "Domain entry: %s\n", d.c_str());
  }
  BackupRun run(s);
  if (int rc = run.start()) return rc;
  for (const std::string &operand : operands) {
    if (!isSessionAlive(s)) return 1;
    std::vector<char> text(operand.begin(), operand.end());
    text.push_back('\0');
    SpecHolder h;
    h.spec = ParseBackOperand(text.data());
    if (refusedSpec(h.spec, true)) {
      nlFprintf(stderr, MSG_1071_NAMES_NO_FILE_SPACE, operand.c_str());
      failed = true;
      continue;
    }
    if (verbose()) nlPrintf(c->incrByDate ? MSG_11157_INCREMENTAL_BY_DATE_BACKUP : MSG_11153_INCREMENTAL_BACKUP_OF_VOLUME, operand.c_str());
    char fsName[kFsNameSize];
    const int prc = VdcPrepareFileSpace(s, run.local, run.server, h.spec, fsName, operand.c_str());
    if (prc != 0) {
      failed = true;
      continue;
    }
    IncrRequest r;
    incrInitRequest(&r, h.spec, INCR_KIND_INCR);
    fillSelection(r, c, fmGetFullName(h.spec));
    r.volInfo = c->volInformation;
    const OptionValues *v = values();
    r.fillMode = v && v->slowIncr == 1 ? INCR_FILL_BYDIR : INCR_FILL_WHOLE;
    const bool whole = wholeFileSpace(h.spec);
    if (whole) {
      r.subdirs = r.wholeFs = r.volInfo = r.allObjects = r.wildcard = 1;
      r.noHl = 1;
    } else {
      r.wholeFs = 0;
      r.fillMode = INCR_FILL_BYDIR;
      if (!*h.spec->hl) r.noHl = 1;
    }
    if (*h.spec->hl && checkAccess(h.spec, r.wildcard) != 0) {
      nlFprintf(stderr, MSG_1076_NAME_OR_PATH_COMPONENT);
      failed = true;
      continue;
    }
    // The file space's dates are a record for queries: the backup's own result stands.
    if (whole) static_cast<void>(fsUpdateBackupDate(s, h.spec->fsID, fsName, FS_BACKUP_START, nullptr));
    run.stats.operandFailures = 0;
    int rc;
    if (c->incrByDate) {
      ServerDate last{};
      corrEntry *e = run.server->ctFind(run.server, h.spec->fsID, nullptr);
      if (e) run.server->ctGetBackupEndDate(&last, run.server, e);
      rc = incrBackupByDate(run.driver, &r, &last);
    } else {
      rc = incrBackup(run.driver, &r);
    }
    if (rc != 0) {
      ProcessError(rc, s, operand.c_str(), "", "", nullptr, __FILE__, __LINE__);
      if (serviceEventLogging()) {
        char event[kEventTextSize];
        std::snprintf(event, sizeof event, "Incremental backup of drive '%s' failed to complete, rc=%d .",
                      operand.c_str(), rc);
        LogMsgToEventLog(event, EVT_SEV_ERROR);
      }
      if (rc != RC_ABORT_BY_USER) {
        // The operand stopped short: the objects not yet reached are not counted anywhere.
        nlPrintf(MSG_1802_INCREMENTAL_BACKUP_OF_FINISHED, operand.c_str(), static_cast<int>(run.stats.operandFailures));
        nlPrintf(MSG_1817_RUN_STOPPED_BEFORE_IT, operand.c_str());
      }
      failed = true;
      if (isLostSession(rc) || rc == RC_ABORT_BY_USER) break;
      continue;
    }
    // The file space's dates are a record for queries: the backup's own result stands.
    if (whole) static_cast<void>(fsUpdateBackupDate(s, h.spec->fsID, fsName, FS_BACKUP_END, nullptr));
    if (run.stats.operandFailures > 0) {
      nlPrintf(MSG_1802_INCREMENTAL_BACKUP_OF_FINISHED, operand.c_str(), static_cast<int>(run.stats.operandFailures));
      if (serviceEventLogging())
        LogMsgToEventLog(nlGetMsgPtr(MSG_1802_INCREMENTAL_BACKUP_OF_FINISHED, operand.c_str(),
                                     static_cast<int>(run.stats.operandFailures)),
                         EVT_SEV_INFO);
      failed = true;
    } else {
      if (verbose()) nlPrintf(MSG_11145_SUCCESSFUL_INCREMENTAL_BACKUP_OF, operand.c_str());
      if (serviceEventLogging())
        LogMsgToEventLog(nlGetMsgPtr(MSG_11145_SUCCESSFUL_INCREMENTAL_BACKUP_OF, operand.c_str()), EVT_SEV_INFO);
    }
  }
  return failed ? 4 : 0;
}

namespace {

// While a backup command runs, a break waits for its status callback.
struct BreakToCallbacks {
  BreakToCallbacks() { vdcSetBreakDeferred(1); }
  ~BreakToCallbacks() { vdcSetBreakDeferred(0); }
};

} // namespace

int VdcIncremental(sessObj *s) {
  BreakToCallbacks deferred;
  return incrementalRun(s);
}

int VdcSelBack(sessObj *s) {
  BreakToCallbacks deferred;
  return selectiveOrArchive(s, false);
}

int VdcArchive(sessObj *s) {
  BreakToCallbacks deferred;
  return selectiveOrArchive(s, true);
}

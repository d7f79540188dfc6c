// REGBACK, REGREST, EVENTBACK and EVENTREST: operand checks and key masks
// from one table per system, the staging through the file layer's system
// objects, and the inner selective backup or restore over the staged files.
// Never leaves the operand list, the command or the REPLACE and SUBDIR
// options changed behind the command.

#include "vdcsysobj.h"

#include "cmdstats.h"
#include "eventlog.h"
#include "ntreg.h"
#include "ntutil.h"
#include "procopts.h"
#include "psevtlog.h"
#include "psplatinfo.h"
#include "reg95.h"
#include "trace.h"
#include "vdcback.h"
#include "vdcrest.h"
#include "vdmem.h"
#include "vdmsgnum.h"
#include "vdparse.h"
#include "vdrc.h"
#include "veqnls.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The longest key name, in characters, that showKey still prints with the short message; a name of
// 16 characters takes the long one.
constexpr size_t kShortName = 15;
constexpr int kReplaceAll = 2;
// Slots in the lists of staged file names. registryBackup sizes its array by k95FileRoom for both
// systems and passes the system's own room as the limit, so k95FileRoom must stay at least as
// large as kNtFileRoom.
constexpr int kNtFileRoom = 10, k95FileRoom = 14, kEventFileRoom = 5;
constexpr const char *kNtOnly = "\nThis Command is only Supported for Windows NT.\n";

// One operand form and its flag word; a null second is a form of one word.
struct MaskRow {
  const char *first;
  const char *second;
  uint32_t mask;
};
// The words are compared by strcmp with operands already upper-cased, so they must be written in
// capitals and stay shorter than VDC_SYSOBJ_WORD_SIZE. A mask must not be 0, because maskOf
// returns 0 for "no such row".
constexpr MaskRow kNtKeys[] = {
    {"ENTIRE", nullptr, NTREG_ENTIRE},       {"MACHINE", "SOFTWARE", NTREG_SOFTWARE},
    {"MACHINE", "SYSTEM", NTREG_SYSTEM},     {"MACHINE", "SECURITY", NTREG_SECURITY},
    {"MACHINE", "SAM", NTREG_SAM},           {"USER", "DEFAULT", NTREG_DEFAULT},
    {"USER", "CURUSER", NTREG_CURUSER},
};
// There is no CURUSER row, so USER CURUSER, which the NT table accepts, is refused here as an
// invalid second word.
constexpr MaskRow k95Keys[] = {
    {"ENTIRE", nullptr, REG95_ENTIRE},       {"MACHINE", "SOFTWARE", REG95_SOFTWARE},
    {"MACHINE", "SYSTEM", REG95_SYSTEM},     {"MACHINE", "SECURITY", REG95_SECURITY},
    {"MACHINE", "CONFIG", REG95_CONFIG},     {"MACHINE", "ENUM", REG95_ENUM},
    {"MACHINE", "HARDWARE", REG95_HARDWARE}, {"MACHINE", "NETWORK", REG95_NETWORK},
    {"USER", "DEFAULT", REG95_DEFAULT},
};
constexpr MaskRow kLogs[] = {
    {"ENTIRE", nullptr, EVTLOG_ENTIRE},
    {"LOG", "APPLICATION", EVTLOG_APPLICATION},
    {"LOG", "SECURITY", EVTLOG_SECURITY},
    {"LOG", "SYSTEM", EVTLOG_SYSTEM},
};

struct MaskTable {
  const MaskRow *rows;
  size_t count;
};
constexpr MaskTable kNtTable{kNtKeys, std::size(kNtKeys)};
constexpr MaskTable k95Table{k95Keys, std::size(k95Keys)};
constexpr MaskTable kLogTable{kLogs, std::size(kLogs)};

// The messages of an operand family and the command names by mode.
struct OperandMessages {
  // Message numbers. The missing message takes the command name or the first keyword, extra takes
  // the last operand that was accepted, and invalid takes the operand as the user typed it.
  int missing, extra, invalid;
  // Index 0 names the backup command and index 1 the restore command; parseOperands picks one by
  // comparing the mode with VDC_SYSOBJ_RESTORE.
  int commandName[2];
};
constexpr OperandMessages kRegMessages{1432, 1433, 1434, {11075, 11076}};
constexpr OperandMessages kLogMessages{1441, 1442, 1443, {11215, 11216}};

// The operand upper-cased into out; false when it is too long to be a keyword.
bool keyword(const char *operand, char *out) {
  const size_t n = std::strlen(operand);
  // The buffer holds 15 characters and the terminator. On refusal out is not touched, so the
  // caller must have emptied it beforehand, as parseOperands does.
  if (n >= VDC_SYSOBJ_WORD_SIZE) return false;
  // The loop runs to n inclusive so that the terminator is copied too. The cast to unsigned char
  // is needed because toupper is undefined for negative values, which a plain char above 127 can
  // give.
  for (size_t i = 0; i <= n; ++i) out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(operand[i])));
  return true;
}

uint32_t maskOf(const MaskTable &t, const char *first, const char *second) {
  for (size_t i = 0; i < t.count; ++i) {
    const MaskRow &r = t.rows[i];
    if (std::strcmp(r.first, first) != 0) continue;
    // A one-word row matches only when the second word is null or empty, a two-word row only when
    // it is equal. So ENTIRE alone gives its mask, while ENTIRE with SAM, or USER with nothing,
    // gives 0.
    if (!r.second ? !vdcNonEmpty(second) : (second && std::strcmp(r.second, second) == 0)) return r.mask;
  }
  return 0;
}

bool parseOperands(const MaskTable &t, const OperandMessages &m, char **ops, int count, char *first, char *second,
                   int mode, const char **destination) {
  // Both words are emptied first, so that a refusal at any later point leaves valid strings
  // behind, even when keyword() wrote nothing.
  first[0] = second[0] = '\0';
  if (destination) *destination = nullptr;
  const char *name = nlGetMsgPtr(m.commandName[mode == VDC_SYSOBJ_RESTORE]);
  const std::string command = name ? name : "";
  if (count < 1) {
    nlFprintf(stderr, m.missing, command.c_str());
    return false;
  }
  // The table itself decides how many words a form has: known means that some row starts with the
  // first word, single that such a row has no second word. A new keyword therefore needs only a
  // new row.
  bool known = false, single = false;
  if (keyword(ops[0], first)) {
    for (size_t i = 0; i < t.count; ++i)
      if (std::strcmp(t.rows[i].first, first) == 0) {
        known = true;
        single = single || !t.rows[i].second;
      }
  }
  if (!known) {
    nlFprintf(stderr, m.invalid, ops[0]);
    return false;
  }
  int used = 1;
  if (!single) {
    if (count < 2) {
      nlFprintf(stderr, m.missing, first);
      return false;
    }
    // The length test comes first, so maskOf sees a complete second word. A word valid under
    // another first keyword is still refused: USER SAM finds no row, although MACHINE SAM does.
    if (!keyword(ops[1], second) || maskOf(t, first, second) == 0) {
      nlFprintf(stderr, m.invalid, ops[1]);
      // keyword() may already have copied a word that no row holds; it is cleared so that the
      // caller does not receive it as accepted.
      second[0] = '\0';
      return false;
    }
    used = 2;
  }
  // From here, used counts the operands consumed and last is the one quoted if more follow. For
  // "machine sam x" used is 2, count is 3, and the extra message names SAM.
  const char *last = used == 1 ? first : second;
  // Only a restore whose caller asked for a destination takes one more operand. "log system
  // d:\out" has used 2 and count 3, so ops[2] becomes the destination and used becomes 3; a fourth
  // operand would then be reported as extra after "d:\out".
  if (count > used && destination && mode == VDC_SYSOBJ_RESTORE) last = *destination = ops[used++];
  if (count > used) {
    nlFprintf(stderr, m.extra, last);
    return false;
  }
  return true;
}

// Replaces the operand list by the given paths (the list does not own them).
int setOperands(CmdContext *c, char *const *paths, int n) {
  void **array = reinterpret_cast<void **>(c->operands);
  // Setting used equal to the capacity presents the array to parseGrowArray as full; the same is
  // done after each round, until n paths fit. A null array goes through the loop even when n is 0.
  int used = c->operandCapacity, capacity = c->operandCapacity;
  while (capacity < n || !array) {
    if (parseGrowArray(&array, &used, &capacity) != 0) {
      // After a failed growth the context holds no array and a capacity of 0, so a later call
      // starts again from an empty list.
      c->operands = nullptr;
      c->operandCapacity = c->operandCount = 0;
      nlFprintf(stderr, MSG_1075_THERE_IS_NOT_ENOUGH);
      return RC_NO_MEMORY;
    }
    used = capacity;
  }
  c->operands = reinterpret_cast<char **>(array);
  c->operandCapacity = capacity;
  // Only pointers are stored. The strings must outlive the inner command, and callers set
  // operandCount back to 0 before they free them.
  for (int i = 0; i < n; ++i) c->operands[i] = paths[i];
  c->operandCount = n;
  return 0;
}

void logToEventLog(bool ok, const char *good, const char *bad) {
  const OptionValues *v = optGetCurrentValues();
  // Both texts are passed in and ok selects one. Nothing is logged unless the client runs as a
  // service and its options have event logging on; an interactive run has just the console
  // messages.
  if (psRunningAsService() && v && v->bEventLogging) LogMsgToEventLog(ok ? good : bad, ok ? EVT_SEV_INFO : EVT_SEV_ERROR);
}

void showKey(int *count, const char *name, int shortMsg, int longMsg) {
  const char *n = name ? name : "";
  // The counter is advanced before printing, so the first key is shown as number 1.
  ++*count;
  nlPrintf(std::strlen(n) <= kShortName ? shortMsg : longMsg, *count, n);
}

// The engine behind vdcSysObjRestore, shared by the registry and event-log restores;
// vdcSetSysObjRestore replaces it for the whole process.
VdcSysObjRunFn g_restore = vdcRestoreForSysObj;

// ---- the registry, NT and 95/98 ----

struct StagingDirs {
  char *computer = nullptr, *machine = nullptr, *users = nullptr, *user = nullptr;
  ~StagingDirs() {
    for (char *p : {computer, machine, users, user})
      if (p) VDMEM_FREE(p);
  }
  // Windows 95/98 keeps the user's hive in the Users directory.
  const char *userDir() const { return user ? user : users; }
};

// What differs between NT and 95/98, so that registryCommand, registryBackup and registryRestore
// can serve both. The function pointers must belong to the same system as the masks, since the
// mask from one is handed to the others.
struct RegSystem {
  // Decides whether results also go to logToEventLog.
  bool nt;
  int traceFlag;
  const char *fn;
  const char *root;
  // Must not exceed k95FileRoom, the size of the array in registryBackup.
  int fileRoom;
  bool (*parse)(char **, int, char *, char *, int);
  uint32_t (*mask)(const char *, const char *);
  RegProgressFn progress;
  int (*mkdir)(const char *, const char *, char **, char **, char **, char **);
  int (*backup)(NTRegBackupRequest *);
  int (*restore)(NTRegRestoreRequest *);
  bool (*path)(uint32_t, const char *, const char *, const char *, const char *, char **);
  uint32_t entire, curUser;
};

int registryBackup(CmdContext *c, const RegSystem &sys, uint32_t mask, const StagingDirs &reg) {
  char *names[k95FileRoom] = {};
  RegFileList files{names, sys.fileRoom, 0};
  int count = 0;
  // The backup function receives the mask and the staging directories and reports the files it
  // wrote through files; count is the running number that the progress callback prints.
  NTRegBackupRequest req{mask, reg.machine, reg.users, reg.userDir(), &files, sys.progress, &count};
  int rc = sys.backup(&req);
  if (trFlags[sys.traceFlag]) trPrintf(__FILE__, __LINE__, "%s(): saving the keys: RC=%d\n", sys.fn, rc);
  std::printf("\n\n");
  if (rc != 0) {
    nlFprintf(stderr, MSG_1428_REGISTRY_BACKUP_FAILED);
    if (sys.nt) logToEventLog(false, "Registry Backup Successful.", "Registry Backup failed.");
    // Names collected before the failure are released as well. The operand list does not point at
    // them yet, because setOperands has not run.
    regFreeFileList(&files);
    return VDC_SYSOBJ_REFUSED;
  }
  // Saving went well but produced no file: the command says so and ends with 0, without starting a
  // selective backup over an empty operand list.
  if (files.count == 0) {
    nlPrintf(MSG_1447_NONE_OF_SELECTED_REGISTRY);
    return 0;
  }
  rc = setOperands(c, files.names, files.count);
  // Runs only when the operands were set; a memory failure keeps its own code and falls through to
  // the same failure message and clean-up.
  if (rc == 0) rc = VdcSelBack(c->session);
  if (trFlags[sys.traceFlag]) trPrintf(__FILE__, __LINE__, "%s(): VdcSelBack(): RC=%d\n", sys.fn, rc);
  if (rc == 0) nlPrintf(MSG_1427_REGISTRY_BACKUP_COMPLETED_SUCCESSFULLY);
  else nlFprintf(stderr, MSG_1428_REGISTRY_BACKUP_FAILED);
  if (sys.nt) logToEventLog(rc == 0, "Registry Backup Successful.", "Registry Backup failed.");
  // The operands point into files, so the list is emptied before the names are freed.
  c->operandCount = 0;
  regFreeFileList(&files);
  return rc;
}

int registryRestore(CmdContext *c, const RegSystem &sys, uint32_t mask, const StagingDirs &reg,
                    const StagingDirs &sav) {
  // The staged files to bring back: the user's whole directory for the
  // current user (hive and key file), the computer's tree for everything.
  std::string path;
  char *built = nullptr;
  // Only the exact current-user mask takes this branch. With a user directory of "C:\stage\joe"
  // the operand becomes "C:\stage\joe\*.*"; other masks get their path from the system's own
  // builder.
  if (mask == sys.curUser) {
    path = std::string(reg.userDir()) + "\\*.*";
  } else if (sys.path(mask, reg.computer, reg.machine, reg.users, reg.userDir(), &built)) {
    path = built;
    VDMEM_FREE(built);
  } else {
    nlFprintf(stderr, MSG_1075_THERE_IS_NOT_ENOUGH);
    return RC_NO_MEMORY;
  }
  // The operand points into path, which therefore must stay alive and unchanged until the inner
  // restore has returned.
  char *operand = path.data();
  int rc = setOperands(c, &operand, 1);
  if (rc != 0) return rc;
  OptionValues *v = optGetCurrentValues();
  // Saved only after setOperands succeeded, so the early return above has nothing to put back.
  // Without current options the two zeros are placeholders that are never written back.
  const int32_t command = c->command, replace = v ? v->replace : 0, subdir = v ? v->subdir : 0;
  c->command = VDC_RESTORE;
  if (v) {
    // The staged files may exist from an earlier run, so the inner restore must replace them;
    // subdir lets it descend below the directory named in the operand.
    v->replace = kReplaceAll;
    v->subdir = 1;
  }
  if (trFlags[sys.traceFlag])
    trPrintf(__FILE__, __LINE__, "%s(): Invoking VdcRestore() to restore Registry Files ...\n", sys.fn);
  rc = vdcSysObjRestore(c);
  // The caller's command and options are put back before the result is looked at, so success and
  // failure leave them alike.
  c->command = command;
  if (v) {
    v->replace = replace;
    v->subdir = subdir;
  }
  c->operandCount = 0;
  if (trFlags[sys.traceFlag]) trPrintf(__FILE__, __LINE__, "%s(): VdcRestore(): RC=%d\n", sys.fn, rc);
  // vdcSysObjRestore gives 0 only if at least one object came back, so the live keys are not
  // touched when the staging area received nothing new.
  if (rc == 0) {
    nlPrintf(MSG_11349_REGISTRY_FILES_WERE_RESTORED);
    int count = 0;
    // Each directory of the staged tree is paired with its counterpart in the second tree, which
    // registryCommand created under REG_SAVE_DIR.
    NTRegRestoreRequest req{mask, reg.machine, sav.machine, reg.users, sav.users, reg.userDir(), sav.userDir(),
                            sys.progress, &count};
    rc = sys.restore(&req);
    if (trFlags[sys.traceFlag]) trPrintf(__FILE__, __LINE__, "%s(): replacing the keys: RC=%d\n", sys.fn, rc);
  }
  // Reached with the result of either step: a failed file restore and a failed key replacement
  // both end in the same message.
  if (rc == 0) {
    nlPrintf(MSG_1429_REGISTRY_KEYS_WERE_RESTORED);
    nlPrintf(MSG_1430_RESTORED_REGISTRY_KEYS_BECOME);
  } else {
    nlFprintf(stderr, MSG_1431_REGISTRY_RESTORE_FAILED);
  }
  if (sys.nt)
    logToEventLog(rc == 0, "Registry successfully restored and will be activated on next reboot.",
                  "Registry restore failed.");
  return rc;
}

int registryCommand(CmdContext *c, int mode, const RegSystem &sys) {
  if (trFlags[sys.traceFlag]) trPrintf(__FILE__, __LINE__, "%s(): Entry.\n", sys.fn);
  char first[VDC_SYSOBJ_WORD_SIZE], second[VDC_SYSOBJ_WORD_SIZE];
  // The operands are checked before any directory is made, so a mistyped command changes nothing
  // on disk.
  if (!sys.parse(c->operands, c->operandCount, first, second, mode)) {
    c->operandCount = 0;
    return VDC_SYSOBJ_REFUSED;
  }
  const uint32_t mask = sys.mask(first, second);
  char root[64];
  regStagingRoot(sys.root, root, sizeof root);
  StagingDirs reg, sav;
  int rc = sys.mkdir(root, REG_DIR, &reg.computer, &reg.machine, &reg.users, &reg.user);
  // The second tree is needed for a restore only. mode must be one of the two constants: this line
  // tests for RESTORE, while the dispatch below treats whatever is not BACKUP as a restore.
  if (rc == 0 && mode == VDC_SYSOBJ_RESTORE)
    rc = sys.mkdir(root, REG_SAVE_DIR, &sav.computer, &sav.machine, &sav.users, &sav.user);
  if (rc != 0) {
    nlFprintf(stderr, MSG_1426_STAGING_DIRECTORIES_FOR_REGISTRY);
    c->operandCount = 0;
    return VDC_SYSOBJ_REFUSED;
  }
  rc = mode == VDC_SYSOBJ_BACKUP ? registryBackup(c, sys, mask, reg) : registryRestore(c, sys, mask, reg, sav);
  c->operandCount = 0;
  return rc;
}

int mkNt(const char *root, const char *dir, char **computer, char **machine, char **users, char **user) {
  return NTmkRegistryDirPath(root, dir, computer, machine, users, user);
}

int mk95(const char *root, const char *dir, char **computer, char **machine, char **users, char **) {
  // The user parameter is ignored and stays null in StagingDirs, which makes userDir() fall back
  // to the Users directory.
  return mk95RegistryDirPath(root, dir, computer, machine, users, nullptr);
}

// ---- event logs ----

int eventBackup(CmdContext *c, uint32_t mask, const char *dir) {
  char *names[kEventFileRoom] = {};
  RegFileList files{names, kEventFileRoom, 0};
  int count = 0;
  NTEventLogRequest req{mask, dir, &files, vdcEventLogProgress, &count};
  int rc = NTBackupEventLog(&req);
  if (TR_EVENTLOG) trPrintf(__FILE__, __LINE__, "VdcProcessEventLog(): NTBackupEventLog(): RC=%d\n", rc);
  std::printf("\n\n");
  if (rc != 0) {
    // No console message is printed here; vdcEventLogProgress prints one when it is told of a
    // failed save.
    logToEventLog(false, "Event Log Backup Successful.", "Event Log Backup failed.");
    regFreeFileList(&files);
    return VDC_SYSOBJ_REFUSED;
  }
  rc = setOperands(c, files.names, files.count);
  if (rc == 0) rc = VdcSelBack(c->session);
  if (TR_EVENTLOG) trPrintf(__FILE__, __LINE__, "VdcProcessEventLog(): VdcSelBack(): RC=%d\n", rc);
  if (rc == 0) nlPrintf(MSG_1437_EVENT_LOG_BACKUP_COMPLETED);
  else nlFprintf(stderr, MSG_1438_EVENT_LOG_BACKUP_FAILED);
  logToEventLog(rc == 0, "Event Log Backup Successful.", "Event Log Backup failed.");
  // As with the registry, the list must let go of the names before they are freed.
  c->operandCount = 0;
  regFreeFileList(&files);
  return rc;
}

int eventRestore(CmdContext *c, uint32_t mask, const char *dir, const std::string &target) {
  char *source = nullptr;
  if (!buildEventLogFilePath(mask, dir, &source)) {
    nlFprintf(stderr, MSG_1075_THERE_IS_NOT_ENOUGH);
    return RC_NO_MEMORY;
  }
  // The operand list takes non-const pointers, so the target is copied into a local string that
  // lives until the inner restore is over.
  std::string targetCopy = target;
  // Unlike the registry restore, this one names a source and a target: the logs are written to the
  // target folder instead of the place they were backed up from.
  char *ops[2] = {source, targetCopy.data()};
  int rc = setOperands(c, ops, 2);
  if (rc != 0) {
    VDMEM_FREE(source);
    return rc;
  }
  OptionValues *v = optGetCurrentValues();
  const int32_t command = c->command, replace = v ? v->replace : 0, subdir = v ? v->subdir : 0;
  // These two fields belong to the command context, not to the options, so they are saved and put
  // back even when there are no current options.
  const uint8_t filesOnly = c->filesOnly;
  const int16_t preservePath = c->preservePath;
  c->command = VDC_RESTORE;
  c->filesOnly = 1;
  c->preservePath = 0;  // NONE: the files go straight into the target
  if (v) {
    v->replace = kReplaceAll;
    v->subdir = 0;
  }
  rc = vdcSysObjRestore(c);
  c->command = command;
  c->filesOnly = filesOnly;
  c->preservePath = preservePath;
  if (v) {
    v->replace = replace;
    v->subdir = subdir;
  }
  // Must come before source is freed, since the first operand still points at it.
  c->operandCount = 0;
  VDMEM_FREE(source);
  if (TR_EVENTLOG) trPrintf(__FILE__, __LINE__, "VdcProcessEventLog(): VdcRestore(): RC=%d\n", rc);
  if (rc == 0) nlPrintf(MSG_1439_EVENT_LOGS_WERE_RESTORED);
  else nlFprintf(stderr, MSG_1440_EVENT_LOG_RESTORE_FAILED);
  logToEventLog(rc == 0, "Event Log successfully restored.", "EventLog restore failed.");
  return rc;
}

} // namespace

bool vdcNonEmpty(const char *text) { return text && *text; }

bool vdcParseRegOperands(char **operands, int count, char *first, char *second, int mode) {
  // The null destination makes a trailing operand an error for REGREST too; a registry restore
  // takes no target.
  return parseOperands(kNtTable, kRegMessages, operands, count, first, second, mode, nullptr);
}

bool vdcParse95RegOperands(char **operands, int count, char *first, char *second, int mode) {
  return parseOperands(k95Table, kRegMessages, operands, count, first, second, mode, nullptr);
}

bool vdcParseEventOperands(char **operands, int count, char *first, char *second, int mode,
                           const char **destination) {
  return parseOperands(kLogTable, kLogMessages, operands, count, first, second, mode, destination);
}

uint32_t vdcRegKeyMask(const char *first, const char *second) { return maskOf(kNtTable, first, second); }
uint32_t vdc95RegKeyMask(const char *first, const char *second) { return maskOf(k95Table, first, second); }
uint32_t vdcEventLogMask(const char *first, const char *second) { return maskOf(kLogTable, first, second); }

void vdcRegProgress(const char *, const char *key, const char *, int phase, void *data) {
  // data must point to an int that lives through the whole save or replace call. Only the two
  // "started" phases advance it; the failure phases leave the number alone.
  int *count = static_cast<int *>(data);
  switch (phase) {
  case REG_PHASE_SAVING: showKey(count, key, MSG_11077_BACKING_UP_REGISTRY_KEY, MSG_11078_BACKING_UP_REGISTRY_KEY); break;
  case REG_PHASE_SAVE_FAILED: nlFprintf(stderr, MSG_1435_REGISTRY_KEY_COULD_NOT, key ? key : ""); break;
  case REG_PHASE_REPLACING: showKey(count, key, MSG_11079_REPLACING_REGISTRY_KEY, MSG_11080_REPLACING_REGISTRY_KEY); break;
  case REG_PHASE_REPLACE_FAILED: nlFprintf(stderr, MSG_1436_REGISTRY_KEY_COULD_NOT, key ? key : ""); break;
  default: break;
  }
  // The failures go to stderr and the progress to stdout, which may be buffered; flushing after
  // each call keeps the two in step on the screen.
  std::fflush(stdout);
}

void vdc95RegProgress(const char *root, const char *key, const char *file, int phase, void *data) {
  vdcRegProgress(root, key, file, phase, data);
}

void vdcEventLogProgress(const char *, const char *, int phase, void *data) {
  int *count = static_cast<int *>(data);
  // Only the running number is shown, not the log's name.
  if (phase == REG_PHASE_SAVING) nlPrintf(MSG_11218_BACKING_UP_EVENT_LOG, ++*count);
  else if (phase == REG_PHASE_SAVE_FAILED) nlFprintf(stderr, MSG_1438_EVENT_LOG_BACKUP_FAILED);
  else if (phase == REG_PHASE_REPLACE_FAILED) nlFprintf(stderr, MSG_1440_EVENT_LOG_RESTORE_FAILED);
  std::fflush(stdout);
}

int VdcProcessRegistry(CmdContext *c, int mode) {
  if (!psIsWinNT()) {
    std::printf("%s", kNtOnly);
    c->operandCount = 0;
    return VDC_SYSOBJ_REFUSED;
  }
  static const RegSystem nt{true, TF_NTREGISTRY, "VdcProcessRegistry", NTREG_STAGING_ROOT, kNtFileRoom,
                            vdcParseRegOperands, vdcRegKeyMask, vdcRegProgress, mkNt, NTBackupRegistry,
                            NTRestoreRegistry, buildRegFilePath, NTREG_ENTIRE, NTREG_CURUSER};
  return registryCommand(c, mode, nt);
}

int VdcProcess95Registry(CmdContext *c, int mode) {
  static const RegSystem win9x{false, TF_95REGISTRY, "VdcProcess95Registry", REG95_STAGING_ROOT, k95FileRoom,
                               vdcParse95RegOperands, vdc95RegKeyMask, vdc95RegProgress, mk95, Backup95Registry,
                               Restore95Registry, build95RegFilePath, REG95_ENTIRE, REG95_CURUSER};
  // The 95 description is copied so that the Windows 98 staging root can be set without changing
  // the shared static one.
  RegSystem sys = win9x;
  if (psIsWin98()) sys.root = REG98_STAGING_ROOT;
  return registryCommand(c, mode, sys);
}

int VdcProcessEventLog(CmdContext *c, int mode) {
  if (TR_EVENTLOG) trPrintf(__FILE__, __LINE__, "VdcProcessEventLog(): Entry.\n");
  if (!psIsWinNT()) {
    std::printf("%s", kNtOnly);
    c->operandCount = 0;
    return VDC_SYSOBJ_REFUSED;
  }
  char first[VDC_SYSOBJ_WORD_SIZE], second[VDC_SYSOBJ_WORD_SIZE];
  const char *destination = nullptr;
  if (!vdcParseEventOperands(c->operands, c->operandCount, first, second, mode, &destination)) {
    c->operandCount = 0;
    return VDC_SYSOBJ_REFUSED;
  }
  // The destination names a folder, with or without its closing backslash:
  // the logs go into it (made when missing), never onto a file of its name.
  std::string target = vdcNonEmpty(destination) ? destination : "";
  // "D:\logs" becomes "D:\logs\", while "D:\logs\" and "D:/logs/" stay as they are. An empty
  // target is left empty, because that is the sign below to use the default folder.
  if (!target.empty() && target.back() != '\\' && target.back() != '/') target += '\\';
  const uint32_t mask = vdcEventLogMask(first, second);
  char root[64];
  regStagingRoot(NTREG_STAGING_ROOT, root, sizeof root);
  char *dir = nullptr, *restored = nullptr;
  int rc = NTmkEventLogDirPath(root, EVTLOG_DIR, &dir);
  // The default restore folder is made only when the user gave no destination; otherwise restored
  // stays null and is not used.
  if (rc == 0 && mode == VDC_SYSOBJ_RESTORE && target.empty())
    rc = NTmkEventLogDirPath(root, EVTLOG_RESTORE_DIR, &restored);
  if (rc != 0) {
    nlFprintf(stderr, MSG_1444_STAGING_DIRECTORY_FOR_EVENT);
    rc = VDC_SYSOBJ_REFUSED;
  } else if (mode == VDC_SYSOBJ_BACKUP) {
    rc = eventBackup(c, mask, dir);
  } else {
    // restored is dereferenced only when target is empty, the same condition under which it was
    // created above.
    rc = eventRestore(c, mask, dir, target.empty() ? std::string(restored) + "\\" : target);
  }
  if (dir) VDMEM_FREE(dir);
  if (restored) VDMEM_FREE(restored);
  c->operandCount = 0;
  return rc;
}

// Takes effect from the next restore; null makes vdcSysObjRestore refuse with
// VDC_RC_NOT_AVAILABLE.
void vdcSetSysObjRestore(VdcSysObjRunFn fn) { g_restore = fn; }

int vdcSysObjRestore(CmdContext *c) {
  if (!g_restore) {
    nlFprintf(stderr, MSG_11997_COMMAND_IS_NOT_AVAILABLE, "RESTORE");
    return VDC_RC_NOT_AVAILABLE;
  }
  // A restore that finds nothing ends well for RESTORE itself; here it would
  // let the keys be replaced from whatever an earlier run left staged, so it
  // counts as a failure of the command.
  const uint32_t before = vdcStatistics()->objectsRestored;
  const int rc = g_restore(c);
  return rc == 0 && vdcStatistics()->objectsRestored == before ? RC_ABORT_NO_MATCH : rc;
}

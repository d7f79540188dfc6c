// The options object: creation and destruction, the value record and its
// defaults, the environment variables (and, for the programming-interface
// client, the registry value) that locate the client's files, the
// accessors, the source byte of every option and the drive-label list.
// The object owns its private data, its lookup object and, when it made it,
// its value record with every list and string hanging off it.

#include "procopts.h"
#include "vdmsgnum.h"
#include "veqopqry.h"

#include "optdeps.h"
#include "optfile.h"
#include "optinclex.h"
#include "ntrc.h"
#include "optparse.h"
#include "trace.h"
#include "veqnls.h"
#include "vdrc.h"
#include "winapi.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The object whose values feed the log settings and the trace hook. It is borrowed, not owned:
// optSetCurrentObj sets it, and delete_optionObject resets it when the object being deleted is the
// current one.
optionObject *g_current = nullptr;

// Where the installation of the programming-interface client records its
// folder (value "Path").
constexpr const char *kApiKeyPath = "SOFTWARE\\NEB\\VELD\\CurrentVersion\\Api";


// The CLIENT_ bit of each client type index.
constexpr uint32_t kClientBits[] = {CLIENT_BACKUP, CLIENT_ADMIN,    CLIENT_GUIBACKUP,
                                    CLIENT_GUIADMIN, CLIENT_GUISCHED, CLIENT_API,
                                    CLIENT_SPACEMGT, CLIENT_DICAD,    CLIENT_DIAGENT};

// The weaker of the two object tests, enough for accessors that touch only the private data. Code
// that reads the value record or the arrays indexed by id needs optObjUsable.
bool hasPrivate(const optionObject *obj) { return obj != nullptr && obj->priv != nullptr; }

// Fills the private data of a new object and returns 0 or a return code. It frees nothing but its
// own two arrays on failure; new_optionObject then hands the half-built object to
// delete_optionObject.
int optInitPrivate(optionObject *obj, int clientType) {
  OptPrivate *p = obj->priv;
  std::memset(p, 0, sizeof *p);
  // Has to come before the lookup in kClientBits, which has no bounds test of its own. It comes
  // after the clearing, so a refused type leaves null pointers for delete_optionObject.
  if (clientType < ctCLBackup || clientType > ctDIAgent) return RC_INVALID_PARM;
  p->clitype = clientType;
  // clitype is the index and clientType the mask bit. The bit can't be computed by shifting: index
  // 5 gives CLIENT_API (0x40) and index 6 gives CLIENT_SPACEMGT (0x20).
  p->clientType = kClientBits[clientType];
  p->validMode = VALID_COMBINED;
  p->currentSource = SRC_NONE_GIVEN;
  p->environment = OPT_ENVIRONMENT;
  // Counts the closing row of id 999 as well.
  p->optionCount = static_cast<int32_t>(optDefTableRows);
  // One element for each id from 0 to 999, so an option id serves directly as the index into both
  // arrays.
  p->sourceBytes = static_cast<uint8_t *>(optAlloc(OPT_INDEX_SIZE));
  p->defIndex = static_cast<const OptDefEntry **>(optAlloc(OPT_INDEX_SIZE * sizeof(OptDefEntry *)));
  if (p->sourceBytes == nullptr || p->defIndex == nullptr) {
    optFreeMem(p->sourceBytes);
    optFreeMem(p->defIndex);
    // Both members are nulled after the release because delete_optionObject runs next on this
    // object and would otherwise free the same blocks a second time.
    p->sourceBytes = nullptr;
    p->defIndex = nullptr;
    return RC_NO_MEMORY;
  }
  // An id without a definition row keeps a null row pointer, and an option that nothing has set
  // yet reads as source 0.
  std::memset(p->sourceBytes, 0, OPT_INDEX_SIZE);
  std::memset(p->defIndex, 0, OPT_INDEX_SIZE * sizeof(OptDefEntry *));
  // Turns the table into an index by id. Should an id occur in two rows, the later row wins. The
  // store comes before the end test, so the row of id 999 is indexed too, and no id in the table
  // may exceed 999.
  for (size_t i = 0; i < optDefTableRows; ++i) {
    p->defIndex[optDefTable[i].id] = &optDefTable[i];
    if (optDefTable[i].id >= OPT_ID_LAST) break;
  }
  return 0;
}

// Takes the successor before the entry is released, since optFreeInclExclEntry frees the memory
// that holds nextP. The caller still has to null its head pointer.
void freeInclExclList(InclExclEntry *e) {
  while (e) {
    InclExclEntry *next = e->nextP;
    optFreeInclExclEntry(e);
    e = next;
  }
}

// Each entry owns its raw text, which goes first because the pointer to it lies in the entry. As
// with the include/exclude list, the caller nulls the head.
void freePatternList(ExclPatternEntry *e) {
  while (e) {
    ExclPatternEntry *next = e->next;
    optFreeMem(e->raw);
    optFreeMem(e);
    e = next;
  }
}

// ---- Defaults ----
// The defaults as a table: one row per field, a number, an empty text, a
// text, bytes of zero or a cleared list head. The fields that only a full
// reset sets, and those that depend on the object, are set in storeDefaults.
using StoreFn = void (*)(OptionValues *);
// Field and value are template arguments, so each instantiation is a plain function that fits
// StoreFn without any captured state. For example, defNumber<&OptionValues::tcpPortNum, 1500> is a
// function that does v->tcpPortNum = 1500.
template <auto Field, auto Value>
void defNumber(OptionValues *v) {
  v->*Field = Value;
}
// Value-initialises the field, which makes a pointer null. It releases nothing, so whatever the
// field owns has to be freed first, as optSetDefaults does through optFreeValues.
template <auto Field>
void defClear(OptionValues *v) {
  v->*Field = {};
}
// Writes only the terminator; on a reset that is not full, the characters behind it keep their old
// content.
template <auto Field>
void defEmpty(OptionValues *v) {
  (v->*Field)[0] = 0;
}
// Clears the whole field, not just its first byte. The field has to be an array member, because
// sizeof on a pointer would give the size of the pointer and not of the data.
template <auto Field>
void defZero(OptionValues *v) {
  std::memset(v->*Field, 0, sizeof(v->*Field));
}
// Relies on the field being a character array, whose size limits the copy; a longer text would be
// cut by optCopy.
template <auto Field, const char *Text>
void defText(OptionValues *v) {
  optCopy(v->*Field, sizeof(v->*Field), Text);
}

// A string literal can't be a template argument, so each default text that defText takes is a
// named array with static storage.
constexpr char kPipeNameDefault[] = "\\PIPE\\RERERIZ";
constexpr char kNetbiosNameDefault[] = "VELD";
constexpr char kServerbiosNameDefault[] = "VELDSERV1";
constexpr char kServerNameDefault[] = "RERERIZ";
constexpr char kVldcDefaultCommandDefault[] = "LOOP";

// A field without a row here, such as vd_dir or vd_log, survives a reset that is not full. A new
// option whose default must come back on each reset needs a row; one that only a full reset sets
// belongs in storeDefaults.
constexpr StoreFn kDefaults[] = {
    defNumber<&OptionValues::commMethod, 1>,
    defNumber<&OptionValues::compression, 0>,
    defNumber<&OptionValues::compressal, 1>,
    defNumber<&OptionValues::lanAdapter, 0>,
    defEmpty<&OptionValues::machineName>,
    defNumber<&OptionValues::msgMode, 4>,
    defText<&OptionValues::pipeName, kPipeNameDefault>,
    defText<&OptionValues::netbiosName, kNetbiosNameDefault>,
    defText<&OptionValues::serverbiosName, kServerbiosNameDefault>,
    defNumber<&OptionValues::netbiosBufSize, 16384>,
    defNumber<&OptionValues::netbiosTimeout, 60>,
    defNumber<&OptionValues::replace, 1>,
    defText<&OptionValues::serverName, kServerNameDefault>,
    defNumber<&OptionValues::followsym, 2>,
    defNumber<&OptionValues::subdir, 2>,
    defNumber<&OptionValues::tcpPortNum, 1500>,
    defNumber<&OptionValues::shmPortNum, 1510>,
    defEmpty<&OptionValues::tcpServerAddr>,
    defNumber<&OptionValues::tcpWindowSize, 32768>,
    defNumber<&OptionValues::tcpBuffSize, 31744>,
    defNumber<&OptionValues::tcpDebug, 0>,
    defNumber<&OptionValues::tcpDelay, 0>,
    defZero<&OptionValues::ipxServerNet>,
    defZero<&OptionValues::ipxServerNode>,
    defNumber<&OptionValues::ipxServerSock0, 0x85>,
    defNumber<&OptionValues::ipxServerSock1, 0x22>,
    defNumber<&OptionValues::ipxBuffSize, 16384>,
    defClear<&OptionValues::fileInExList>,
    defClear<&OptionValues::fsnameList>,
    defClear<&OptionValues::domainList>,
    defEmpty<&OptionValues::client_use>,
    defNumber<&OptionValues::endTxnWait, 0>,
    defNumber<&OptionValues::maxTxnByteLimit, OPT_DEFAULT_TXN_BYTE_LIMIT>,
    defNumber<&OptionValues::comfirmFileSize, 2097152>,
    defNumber<&OptionValues::confirmBtwDataVerb, 0>,
    defNumber<&OptionValues::maxRetries, 4>,
    defNumber<&OptionValues::maxTraceLength, 0>,
    defNumber<&OptionValues::slowIncr, 0>,
    defNumber<&OptionValues::doSparseFile, 1>,
    defNumber<&OptionValues::displayLogo, 1>,
    defNumber<&OptionValues::guiStatistics, 0>,
    defNumber<&OptionValues::guiTreeViewAfterBackup, 0>,
    defClear<&OptionValues::dirExList>,
    defClear<&OptionValues::fsExList>,
    defText<&OptionValues::vldcDefaultCommand, kVldcDefaultCommandDefault>,
    defClear<&OptionValues::fileSpaceList>,
    defClear<&OptionValues::automountList>,
    defClear<&OptionValues::groups>,
    defClear<&OptionValues::users>,
    defEmpty<&OptionValues::mailprog>,
    defEmpty<&OptionValues::errorprog>,
    defClear<&OptionValues::inclExcl>,
    defNumber<&OptionValues::virtualMachine, 0>,
    defNumber<&OptionValues::virutalRootUser, 1>,
    defNumber<&OptionValues::dotDirCheck, 1>,
    defNumber<&OptionValues::MatchAllChar, '*'>,
    defNumber<&OptionValues::MatchOneChar, '?'>,
    defNumber<&OptionValues::tapePrompt, 0>,
    defNumber<&OptionValues::schedCompleteAction, 0>,
    defEmpty<&OptionValues::curVerifier>,
    defEmpty<&OptionValues::sym_dest_name>,
    defEmpty<&OptionValues::partner_LU_name>,
    defEmpty<&OptionValues::TP_name>,
    defEmpty<&OptionValues::modeName>,
    defNumber<&OptionValues::dCPICBufSize, 31744>,
    defNumber<&OptionValues::tcpOverSLIP, 0>,
    defNumber<&OptionValues::comPort, 1>,
    defNumber<&OptionValues::dialMode, 0>,
    defNumber<&OptionValues::dteSpeed, 19200>,
    // Options of a dial-up environment this client never runs in: empty.
    defEmpty<&OptionValues::modemType>,
    defEmpty<&OptionValues::phoneNumber>,
    defEmpty<&OptionValues::slipDestAddress>,
    defEmpty<&OptionValues::slipHostAddress>,
    defEmpty<&OptionValues::slipInterface>,
    defNumber<&OptionValues::scheduledRuns, 10000>,
    defNumber<&OptionValues::schedLogRetDays, 10000>,
    defNumber<&OptionValues::schedLogDisposition, 'D'>,
    defNumber<&OptionValues::errorLogRetDays, 10000>,
    defNumber<&OptionValues::errorLogDisposition, 'D'>,
    defEmpty<&OptionValues::optFileName>,
    defClear<&OptionValues::errorList>,
    defNumber<&OptionValues::ViewerBufferSize, 8192>,
    defNumber<&OptionValues::allLocal, 0>,
    defNumber<&OptionValues::editor, 1>,
    defNumber<&OptionValues::maxCmdRetries, 2>,
    defNumber<&OptionValues::retryPeriod, 20>,
    defNumber<&OptionValues::querySchedPeriod, 12>,
    defNumber<&OptionValues::schedMode, 1>,
    defNumber<&OptionValues::tcpClientPortNum, 1501>,
    defEmpty<&OptionValues::tcpClientAddr>,
    defEmpty<&OptionValues::preScheduleCmd>,
    defEmpty<&OptionValues::preNScheduleCmd>,
    defEmpty<&OptionValues::postScheduleCmd>,
    defEmpty<&OptionValues::postNScheduleCmd>,
    defNumber<&OptionValues::waitforPreCmd, 0>,
    defNumber<&OptionValues::waitforPostCmd, 0>,
    defNumber<&OptionValues::blockCmd, 0>,
    defNumber<&OptionValues::S_preScheduleCmd, 0>,
    defNumber<&OptionValues::S_postScheduleCmd, 0>,
    defNumber<&OptionValues::S_waitforPreCmd, 0>,
    defNumber<&OptionValues::S_waitforPostCmd, 0>,
    defNumber<&OptionValues::S_PreCmd, 0>,
    defNumber<&OptionValues::S_PostCmd, 0>,
    defEmpty<&OptionValues::booksCmd>,
    defClear<&OptionValues::archMC>,
    defClear<&OptionValues::dirMC>,
    defClear<&OptionValues::dirArchMC>,
    defNumber<&OptionValues::nwWaitOnError, 1>,
    defClear<&OptionValues::nwPasswords>,
    defNumber<&OptionValues::nwpwfile, 1>,
    defNumber<&OptionValues::nwIgnoreCompress, 0>,
    defNumber<&OptionValues::PromptOnScroll, 0>,
    defNumber<&OptionValues::ScrollLines, 20>,
    defNumber<&OptionValues::filterFS, 1>,
    defZero<&OptionValues::FSTypes>,
    defNumber<&OptionValues::ShortOptForm, 0>,
    defNumber<&OptionValues::checkThresholds, 5>,
    defNumber<&OptionValues::reconcileInterval, 24>,
    defNumber<&OptionValues::maxThresholdProc, 3>,
    defNumber<&OptionValues::maxReconcileProce, 3>,
    defNumber<&OptionValues::minRecallDaemons, 3>,
    defNumber<&OptionValues::maxRecallDaemons, 20>,
    defNumber<&OptionValues::migFileExpiration, 7>,
    defNumber<&OptionValues::mfsDevFd, -1>,
    defNumber<&OptionValues::migfsck, 0>,
    defNumber<&OptionValues::kernelMessages, 1>,
    defNumber<&OptionValues::restoreMigState, 1>,
    defNumber<&OptionValues::overlapRecall, 0>,
    defNumber<&OptionValues::minMigFileSize, 0>,
    defNumber<&OptionValues::maxTimeSlice, 0>,
    defNumber<&OptionValues::bBackupReg, 1>,
    defClear<&OptionValues::regBackupRootDir>,
    defClear<&OptionValues::regSaveRootDir>,
    defNumber<&OptionValues::bRunAsService, 0>,
    defNumber<&OptionValues::bEventLogging, 0>,
    defNumber<&OptionValues::bUseUNCNames, 0>,
    defNumber<&OptionValues::skipNTPermissions, 0>,
    defNumber<&OptionValues::skipNTSecurityCRC, 0>,
    defNumber<&OptionValues::bBackupEventLog, 0>,
    defClear<&OptionValues::eventBackupRootDir>,
    defClear<&OptionValues::eventRestoreRootDir>,
    defNumber<&OptionValues::commRestartDuration, 60>,
    defNumber<&OptionValues::commRestartInterval, 15>,
    defNumber<&OptionValues::NFStimeout, 10>,
    defNumber<&OptionValues::useExtendedDataVerb, 0>,
    defNumber<&OptionValues::recalldSlave, 0>,
    defNumber<&OptionValues::stubNotify, -1>,
    defNumber<&OptionValues::adminPromptNl, 0>,
    defNumber<&OptionValues::fastQueryBackup, 2>,
    defNumber<&OptionValues::allowWildcardCh, 2>,
    defNumber<&OptionValues::httpPort, 1581>,
    defNumber<&OptionValues::httpsPort, 0>,
    defNumber<&OptionValues::remoteAccessMask, 0xFFFF>,
};

// Stores every default. With full, the record starts from zero; without it,
// the fields that only a full reset sets keep their values.
void storeDefaults(optionObject *obj, OptionValues *v, int full) {
  if (full) {
    // Drops pointers without freeing them. optSetDefaults therefore releases the lists first, and
    // a record passed to new_optionObject by its caller loses whatever it held before.
    std::memset(v, 0, sizeof *v);
    // Only the bare file name; optSetPathsFromEnv later replaces it with a path in the client's
    // directory.
    optCopy(v->language, sizeof v->language, "vdcameng.txt");
    optCopy(v->servqueueName, sizeof v->servqueueName, "\\QUEUES\\VELD\\RERERIZ");
    v->date_format = v->time_format = v->number_format = 0;
  }
  v->owner = obj;
  // Follows the client type at the moment of the reset. A later optSetClientType does not change
  // it; the next reset does.
  v->passwordAccess = obj->priv->clitype == ctCLSpaceMGT ? 1 : 0;
  for (const StoreFn store : kDefaults) store(v);
}

// Lets callers reach the functions through the object. A slot that has no line here stays null
// from the clearing in new_optionObject, so a new function needs both the member and an
// assignment.
void fillSlots(optionObject *obj) {
  obj->new_optionObject = new_optionObject;
  obj->delete_optionObject = delete_optionObject;
  obj->optGetClientType = optGetClientType;
  obj->optSetClientType = optSetClientType;
  obj->optSetClientAny = optSetClientAny;
  obj->optGetEnvFlags = optGetEnvFlags;
  obj->optGetValidMode = optGetValidMode;
  obj->optSetValidMode = optSetValidMode;
  obj->optGetValues = optGetValues;
  obj->optGetLookup = optGetLookup;
  obj->optSetPathsFromEnv = optSetPathsFromEnv;
  obj->optSetPathsFromEnvArg = optSetPathsFromEnvArg;
  obj->optShowInclExcl = optShowInclExcl;
  obj->optTraceOption = optTraceOption;
  obj->optTraceAll = optTraceAll;
  obj->optDumpPrivate = optDumpPrivate;
  obj->optDumpValues = optDumpValues;
  obj->optIsServerForced = optIsServerForced;
  obj->optApplyServerOption = optApplyServerOption;
  obj->optParseOptionLine = optParseOptionLine;
  obj->optParseLineAnyClient = optParseLineAnyClient;
  obj->optParseOption = optParseOption;
  obj->optSetPassword = optSetPassword;
  obj->optSetDefaults = optSetDefaults;
  obj->optOpenUserOptionFile = optOpenUserOptionFile;
  obj->optOpenSysOptionFile = optOpenSysOptionFile;
  obj->optReadOptionFile = optReadOptionFile;
  obj->optAddInclExcl = optAddInclExcl;
  obj->optExpandAllLocal = optExpandAllLocal;
  obj->optSetMethods = optSetMethods;
  obj->optGetSource = optGetSource;
  obj->optAddExcludeDir = optAddExcludeDir;
  obj->optAddExcludeFs = optAddExcludeFs;
  obj->optCheckFsExclude = optCheckFsExclude;
  obj->optHasInvalidChars = optHasInvalidChars;
  obj->optAddDriveLabel = optAddDriveLabel;
  obj->optChkDupFsName = optChkDupFsName;
  obj->optFreeInclExcl = optFreeInclExcl;
}

// Removes one trailing backslash.
void dropTrailingBackslash(char *p) {
  size_t n = std::strlen(p);
  // The length test keeps p[n - 1] inside the buffer for an empty text. "C:\" becomes "C:", and
  // optJoinPath puts the separator back when it appends a file name.
  if (n > 0 && p[n - 1] == '\\') p[n - 1] = 0;
}

// Returns a copy, because the storage behind getenv may change with later changes to the
// environment. An unset variable and an empty one both give an empty string, so callers can't tell
// them apart.
std::string envValue(const char *name) {
  const char *v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

} // namespace

// ---------------------------------------------------------------------------

void optCopy(char *dest, size_t size, const char *text) {
  // With size 0 there is no room even for the terminator, and size - 1 below would wrap to a huge
  // number.
  if (size == 0) return;
  size_t n = std::strlen(text);
  // Cuts silently: a field of 26 bytes takes at most 25 characters and the terminator. Callers
  // that must notice a cut have to compare lengths themselves. The text must not be null.
  if (n >= size) n = size - 1;
  // memmove and not memcpy, so the text may overlap the destination.
  std::memmove(dest, text, n);
  dest[n] = 0;
}

// Frees one entry with its two strings and does not follow nextP. The caller has to save the
// successor and unlink the entry first.
void optFreeInclExclEntry(InclExclEntry *e) {
  if (e == nullptr) return;
  optFreeMem(e->mcName);
  optFreeMem(e->rawForm);
  optFreeMem(e);
}

// Releases what hangs off the record but not the record itself, so optSetDefaults can go on using
// it while delete_optionObject frees it afterwards. Each head is nulled, which keeps a later call
// from freeing the same list again.
void optFreeValues(OptionValues *v) {
  if (v == nullptr) return;
  freeInclExclList(v->fileInExList);
  v->fileInExList = nullptr;
  freePatternList(v->dirExList);
  v->dirExList = nullptr;
  freePatternList(v->fsExList);
  v->fsExList = nullptr;
  for (DomainEntry *d = v->domainList; d;) {
    DomainEntry *next = d->next;
    optFreeMem(d->name);
    optFreeMem(d);
    d = next;
  }
  v->domainList = nullptr;
  // The label is stored inside the entry, so one release per entry is enough, unlike the domain
  // entries with their separate name.
  for (DriveLabelEntry *d = v->fsnameList; d;) {
    DriveLabelEntry *next = d->next;
    optFreeMem(d);
    d = next;
  }
  v->fsnameList = nullptr;
  // Holds the addresses of the fields, not their values, so that the loop can null each field
  // after freeing it. A further string owned by the record has to be added here, or it leaks at
  // each reset.
  char **strings[] = {&v->inclExcl, &v->dirMC.mcName, &v->regBackupRootDir, &v->regSaveRootDir,
                      &v->eventBackupRootDir, &v->eventRestoreRootDir};
  for (char **s : strings) {
    optFreeMem(*s);
    *s = nullptr;
  }
}

// The full test: private data, value record and both arrays indexed by id. Functions that parse or
// store options can rely on all four pointers after it.
bool optObjUsable(const optionObject *obj) {
  return obj != nullptr && obj->priv != nullptr && obj->values != nullptr &&
         obj->priv->sourceBytes != nullptr && obj->priv->defIndex != nullptr;
}

// Undoes the offset by one: valuePlace 1 is the field at offset 0, and 41 the field at offset 40.
// The result is untyped, so the caller has to read it according to the row's dataKind.
void *optValuePtr(OptionValues *values, const OptDefEntry *def) {
  if (values == nullptr || def == nullptr || def->valuePlace == 0) return nullptr;
  return reinterpret_cast<char *>(values) + (def->valuePlace - 1);
}

// Fills the character set on first use and keeps it in the object. If mxGetSyntax fails, the flag
// stays 0 and the next call tries again, while the pointer is returned all the same. The object
// and its private data must exist.
const specialChars *optSpecChars(optionObject *obj) {
  if (!obj->priv->gotSpecChars) {
    obj->priv->gotSpecChars = mxGetSyntax(MX_SYNTAX_WINNT, &obj->priv->specChars) == 0 ? 1 : 0;
  }
  return &obj->priv->specChars;
}

// Builds the object in an order that lets delete_optionObject clean up after any failed step. A
// null values argument makes the object allocate and own its record; a record given by the caller
// is filled with defaults but stays the caller's to free.
optionObject *new_optionObject(int clientType, OptionValues *values) {
  auto *obj = static_cast<optionObject *>(optAlloc(sizeof(optionObject)));
  if (obj == nullptr) return nullptr;
  // delete_optionObject tests or passes on these pointers, so they must be null before the first
  // step that can fail.
  std::memset(obj, 0, sizeof *obj);
  obj->lookup = new_OptLookup();
  obj->priv = static_cast<OptPrivate *>(optAlloc(sizeof(OptPrivate)));
  // Cleared at once: when the lookup could not be made, the private data is
  // released without having been initialised.
  if (obj->priv) std::memset(obj->priv, 0, sizeof *obj->priv);
  // The short circuit matters: optInitPrivate writes through obj->priv without a test of its own
  // and must not run when that allocation failed.
  if (obj->lookup == nullptr || obj->priv == nullptr || optInitPrivate(obj, clientType) != 0) {
    delete_optionObject(obj);
    return nullptr;
  }
  optSetMethods(obj);
  if (values == nullptr) {
    values = static_cast<OptionValues *>(optAlloc(sizeof(OptionValues)));
    if (values == nullptr) {
      delete_optionObject(obj);
      return nullptr;
    }
    // Marks the record as owned. Without this flag delete_optionObject leaves the record and its
    // lists alone.
    obj->priv->optionsAllocated = 1;
  }
  obj->values = values;
  // Must follow optInitPrivate, since the default of passwordAccess depends on the client type
  // stored there.
  storeDefaults(obj, values, 1);
  // A later optSetDefaults without full may raise this to 1, depending on the language it finds.
  values->useUnicodeFileNames = 0;
  return obj;
}

// Accepts null and objects that are only partly built. A record supplied by the caller is left as
// it is, lists included, so the caller has to release those with optFreeValues.
void delete_optionObject(optionObject *obj) {
  if (obj == nullptr) return;
  if (obj->priv) {
    optFreeMem(obj->priv->sourceBytes);
    optFreeMem(obj->priv->defIndex);
    if (obj->priv->optionsAllocated && obj->values) {
      optFreeValues(obj->values);
      optFreeMem(obj->values);
    }
  }
  // Withdraws the pointers that publishSettings gave to the log code; they lead into this object's
  // values and private data and would dangle after the release.
  if (g_current == obj) optSetCurrentObj(nullptr);
  delete_OptLookup(obj->lookup);
  optFreeMem(obj->priv);
  optFreeMem(obj);
}

int optGetClientType(optionObject *obj, int *out) {
  if (!hasPrivate(obj) || out == nullptr) return RC_INVALID_PARM;
  *out = obj->priv->clitype;
  return 0;
}

// Changes index and bit together, which also undoes an earlier optSetClientAny. A type out of
// range changes nothing.
int optSetClientType(optionObject *obj, int type) {
  if (!hasPrivate(obj) || type < ctCLBackup || type > ctDIAgent) return RC_INVALID_PARM;
  obj->priv->clitype = type;
  obj->priv->clientType = kClientBits[type];
  return 0;
}

// Widens only the mask; optGetClientType still reports the real type. As optSetPathsFromEnv
// compares the mask with CLIENT_API exactly, a programming-interface client in this state is
// treated there like the other clients.
int optSetClientAny(optionObject *obj) {
  if (!hasPrivate(obj)) return RC_INVALID_PARM;
  obj->priv->clientType = CLIENT_ANY;
  return 0;
}

int optGetEnvFlags(optionObject *obj, uint32_t *out) {
  if (!hasPrivate(obj) || out == nullptr) return RC_INVALID_PARM;
  *out = obj->priv->environment;
  return 0;
}

int optGetValidMode(optionObject *obj, uint32_t *out) {
  if (!hasPrivate(obj) || out == nullptr) return RC_INVALID_PARM;
  *out = obj->priv->validMode;
  return 0;
}

int optSetValidMode(optionObject *obj, uint32_t mode) {
  if (!hasPrivate(obj)) return RC_INVALID_PARM;
  // 0x1F joins the five VALID_ bits (1 + 2 + 4 + 8 + 16 = 31). Mode 6, system and user file,
  // passes; 0 and 0x20 are refused because they name no place at all. One known bit is enough, and
  // the mode is stored as given.
  if (mode != VALID_ANY && (mode & 0x1F) == 0) return RC_INVALID_PARM;
  obj->priv->validMode = mode;
  return 0;
}

OptionValues *optGetValues(optionObject *obj) { return obj ? obj->values : nullptr; }

// Gives null until the object has a value record. The lookup stays the object's property and goes
// away with it.
OptLookup *optGetLookup(optionObject *obj) {
  return (obj && obj->values) ? obj->lookup : nullptr;
}

// The second argument is ignored; this form exists beside the other with the same result.
int optSetPathsFromEnvArg(optionObject *obj, const char *) { return optSetPathsFromEnv(obj); }

// Sets vd_dir, language, vd_log and error_log in that order, because each later path is built from
// an earlier one: the log directory falls back to the client directory, and the error log lies in
// the log directory.
int optSetPathsFromEnv(optionObject *obj) {
  if (!optObjUsable(obj)) return RC_INVALID_PARM;
  OptionValues *v = obj->values;
  const bool api = obj->priv->clientType == CLIENT_API;
  std::string dir, log;
  if (api) {
    // For the programming interface a directory already in the record wins over VLDI_DIR, and the
    // registry is asked only when both are empty. A second call therefore keeps the first result,
    // whereas the other clients read their variables anew each time.
    dir = v->vd_dir[0] ? std::string(v->vd_dir) : envValue("VLDI_DIR");
    if (dir.empty()) {
      char path[OPT_DIR_SIZE] = "";
      psGetApiPath(path, sizeof path);
      dir = path;
    }
    if (!v->vd_config[0]) optCopy(v->vd_config, sizeof v->vd_config, envValue("VLDI_CONFIG").c_str());
    log = v->vd_log[0] ? std::string(v->vd_log) : envValue("VLDI_LOG");
  } else {
    dir = envValue("VLD_DIR");
    log = envValue("VLD_LOG");
  }
  optTraceConfigMsg(MSG_21312_READING_ENVIRONMENT_FOR_CLIENTS, nullptr);
  if (!dir.empty()) {
    optTraceConfigMsg(MSG_21314_CLIENT_DIRECTORY_FROM_ENVIRONMENT, dir.c_str());
    optCopy(v->vd_dir, sizeof v->vd_dir, dir.c_str());
    dropTrailingBackslash(v->vd_dir);
  } else {
    v->vd_dir[0] = 0;
  }
  char file[32];
  std::strcpy(file, "vdcameng.txt");
  optLowerInPlace(file);
  // Overwrites any language file stored before, so a LANGUAGE option has to be handled after this
  // call to last. With "C:\veld" the result is "C:\veld\vdcameng.txt"; with no directory it is the
  // bare file name.
  optJoinPath(v->language, sizeof v->language, v->vd_dir, '\\', file);

  if (!log.empty()) {
    optTraceConfigMsg(MSG_21315_LOG_DIRECTORY_FROM_ENVIRONMENT, log.c_str());
    optCopy(v->vd_log, sizeof v->vd_log, log.c_str());
    dropTrailingBackslash(v->vd_log);
  } else if (v->vd_dir[0]) {
    optTraceConfigMsg(MSG_21315_LOG_DIRECTORY_FROM_ENVIRONMENT, v->vd_dir);
    // vd_dir has already lost its trailing backslash above, so the copy needs no trimming.
    optCopy(v->vd_log, sizeof v->vd_log, v->vd_dir);
  } else {
    v->vd_log[0] = 0;
  }
  std::strcpy(file, api ? "vdierror.log" : "vlderror.log");
  optJoinPath(v->error_log, sizeof v->error_log, v->vd_log, '\\', file);
  return 0;
}

int optSetPassword(optionObject *obj, char *text) {
  if (!optObjUsable(obj) || text == nullptr) return RC_INVALID_PARM;
  // Changes the caller's buffer, which must be writable and stays upper case afterwards. The cast
  // is needed because toupper is undefined for negative char values other than EOF.
  for (char *p = text; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  optCopy(obj->values->curVerifier, sizeof obj->values->curVerifier, text);
  return 0;
}

// Resets the record of an existing object. A full reset also empties the directories and the paths
// built from them, so optSetPathsFromEnv has to run again after it.
int optSetDefaults(optionObject *obj, int full) {
  if (!optObjUsable(obj)) return RC_INVALID_PARM;
  // The lists and strings of the record are released before their heads are
  // cleared; nothing else references them.
  optFreeValues(obj->values);
  storeDefaults(obj, obj->values, full);
  // A full reset is finished here: its clearing has left useUnicodeFileNames at 0.
  if (full) return 0;
  obj->values->useUnicodeFileNames = 1;
  char code[LANG_OUT_SIZE];
  // Only a language that was actually read and differs from "ameng", in whatever case, turns the
  // setting off. When no language can be read, it stays 1.
  if (optGetLanguageFromFile(code, sizeof code) == 1 && strcasecmp(code, "ameng") != 0)
    obj->values->useUnicodeFileNames = 0;
  return 0;
}

optionObject *optSetMethods(optionObject *obj) {
  if (obj) fillSlots(obj);
  return obj;
}

// Returns 1 for success and 0 for failure, the reverse of the return codes around it. Ids 0 to 998
// are accepted, the closing id 999 is not, and on failure *out keeps its value.
int optGetSource(optionObject *obj, int id, uint8_t *out) {
  if (!hasPrivate(obj) || obj->priv->sourceBytes == nullptr || out == nullptr || id < 0 ||
      id >= OPT_ID_LAST)
    return 0;
  *out = obj->priv->sourceBytes[id];
  return 1;
}

// Appends an entry to the list at head. Entries on the record's fsnameList are released by
// optFreeValues; for a list elsewhere the caller has to do it.
int optAddDriveLabel(optionObject *obj, const char *driveSpec, const char *label,
                     DriveLabelEntry **head) {
  if (obj == nullptr || driveSpec == nullptr || label == nullptr || head == nullptr)
    return RC_INVALID_PARM;
  auto *e = static_cast<DriveLabelEntry *>(optAlloc(sizeof(DriveLabelEntry)));
  if (e == nullptr) {
    optTraceConfigMsg(MSG_21316_OUT_OF_MEMORY_FOR, driveSpec);
    return 1;
  }
  // Also gives the new entry a null next, which makes it a proper end of the list, and a duplicate
  // mark of 0.
  std::memset(e, 0, sizeof *e);
  // Stored in upper case, so "c:" and "C:" name the same drive; optChkDupFsName folds its argument
  // in the same way before comparing.
  e->drive = static_cast<char>(std::toupper(static_cast<unsigned char>(driveSpec[0])));
  optCopy(e->label, sizeof e->label, label);
  // Walks over the links rather than the entries, so an empty list needs no special case and the
  // entries keep the order in which they were added.
  DriveLabelEntry **tail = head;
  while (*tail) tail = &(*tail)->next;
  *tail = e;
  return 0;
}

// Marks the entries whose label the given drive shares and returns 1 if there are some. With C:
// and D: both labelled DATA, a call for "d:" and "DATA" takes D: as the own entry, marks C:, and
// then marks D: as well.
int optChkDupFsName(optionObject *obj, const char *driveSpec, const char *label,
                    DriveLabelEntry **head) {
  if (obj == nullptr || driveSpec == nullptr || label == nullptr || head == nullptr) return 0;
  const char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(driveSpec[0])));
  bool found = false;
  DriveLabelEntry *own = nullptr;
  for (DriveLabelEntry *e = *head; e; e = e->next) {
    if (e->drive == drive) {
      // The drive's own entry would match its own label, so it is set aside and judged only after
      // the whole list has been seen.
      own = e;
      continue;
    }
    if (std::strcmp(e->label, label) == 0) {
      e->duplicate = 1;
      found = true;
    }
  }
  // own is null when the drive is not on the list yet; the other entries are marked even then.
  // Marks are only set here, never taken back.
  if (found && own) own->duplicate = 1;
  if (found && TR_FILELISTS) {
    trPrintf(__FILE__, __LINE__, "optChkDupFsName(): Duplicate Drive Labels Detected\n");
    trPrintf(__FILE__, __LINE__, "                 %c: %s:\n", drive, label);
    for (DriveLabelEntry *e = *head; e; e = e->next)
      if (e->drive != drive && std::strcmp(e->label, label) == 0)
        trPrintf(__FILE__, __LINE__, "                 %c: %s:\n\n", e->drive, e->label);
  }
  return found ? 1 : 0;
}

// Reports failure through an empty out, which is why out is emptied before the registry is
// touched. A value too long for out is cut.
void psGetApiPath(char *out, size_t size) {
  if (out == nullptr || size == 0) return;
  out[0] = '\0';
  HKEY key = nullptr;
  DWORD win32rc = 0;
  if (!RegOpenPathEx(HKEY_LOCAL_MACHINE, kApiKeyPath, &key, &win32rc)) return;
  // One byte more than the length offered to getRegValue, since a registry string need not be
  // stored with its terminator and one is added below.
  unsigned char buffer[NT_REG_MAX_VALUE + 1] = {};
  DWORD type = 0, length = NT_REG_MAX_VALUE;
  if (getRegValue(key, "Path", buffer, &type, &length, &win32rc) && type == REG_SZ) {
    // The length is limited to NT_REG_MAX_VALUE, the last index of the buffer, so the terminator
    // stays within it.
    buffer[length < NT_REG_MAX_VALUE ? length : NT_REG_MAX_VALUE] = 0;
    std::snprintf(out, size, "%s", reinterpret_cast<const char *>(buffer));
  }
  RegCloseKey(key);
}

// What the logs and the trace take from the current object's values, and
// where the message repository's default formats go.
static NlsLogSettings g_logSettings;

// Hook for the trace. It looks at the current object on each call, so a change by optSetClientType
// shows at once; without an object it answers 0.
static int currentClientType() { return g_current && g_current->priv ? g_current->priv->clitype : 0; }

// Connects the log code with the current object, or disconnects it when the object is missing or
// incomplete. It has to run again if another record is put into the object, since the pointers
// would still lead to the old one.
static void publishSettings() {
  if (!optObjUsable(g_current)) {
    nlSetLogSettings(nullptr);
    return;
  }
  // Pointers into the current object's values, never copies of them.
  const OptionValues *v = g_current->values;
  g_logSettings.errorLogRetention = &v->errorLogRetDays;
  g_logSettings.errorLogSave = &v->errorLogDisposition;
  g_logSettings.schedLogName = v->schedLogName;
  g_logSettings.clientType = &g_current->priv->clitype;
  g_logSettings.dateFormat = &g_current->values->date_format;
  g_logSettings.timeFormat = &g_current->values->time_format;
  g_logSettings.numberFormat = &g_current->values->number_format;
  // The log code receives the address of the structure, which is why g_logSettings is static and
  // not a local.
  nlSetLogSettings(&g_logSettings);
}

// Takes no ownership; null withdraws the current object. g_current must be set first, because
// publishSettings reads it.
void optSetCurrentObj(optionObject *obj) {
  g_current = obj;
  trSetClientTypeHook(obj ? currentClientType : nullptr);
  publishSettings();
}
optionObject *optGetCurrentObj() { return g_current; }
// Null without a current object, so callers have to test the result before reading an option.
OptionValues *optGetCurrentValues() { return g_current ? g_current->values : nullptr; }

// Joins in a string of its own, so dest may be the same buffer as dir. With '\' as separator,
// "C:\veld" and "a.txt" give "C:\veld\a.txt", while "/opt/veld" gives "/opt/veld/a.txt".
void optJoinPath(char *dest, size_t destSize, const char *dir, char sep, const char *file) {
  std::string out = dir ? dir : "";
  // A folder the host names (with '/' and no '\\') is joined as the host
  // joins, so that one name never mixes the two separators.
  if (sep == '\\' && out.find('/') != std::string::npos && out.find('\\') == std::string::npos) sep = '/';
  // Adds no separator to an empty folder, which would turn a bare file name into a path from the
  // root, nor a second one where the folder already ends in it. A sep of 0 joins the two texts
  // directly.
  if (!out.empty() && sep && out.back() != sep) out += sep;
  out += file ? file : "";
  optCopy(dest, destSize, out.c_str());
}

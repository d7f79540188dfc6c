// The options object: owns the value record of every option, knows the
// client type, the kind of file being read and the environment, records for
// every option where its value came from, and offers the option operations
// through its slots. One object per process, installed by the front end.
// It never prints; parsing, files and lists live in their own modules.
#pragma once

#include "matchx.h"
#include "optshtab.h"
#include "vdmem.h"

#include <cstdint>
#include <cstdio>

// Where a value came from (one byte per option id; bits accumulate).
constexpr uint8_t SRC_DEFAULT = 0;
constexpr uint8_t SRC_FILE = 1;
constexpr uint8_t SRC_SERVER = 2;
constexpr uint8_t SRC_SRVFORCE = 4;
constexpr uint8_t SRC_APPL = 8;
constexpr uint8_t SRC_EDITOR = 16;
constexpr uint8_t SRC_UPDUSR = 32;
constexpr uint8_t SRC_UPDSYS = 64;
constexpr uint8_t SRC_NONE_GIVEN = 128;  // currentSource: nothing given, record SRC_FILE

// Client type indexes.
enum OptClientType : int32_t {
  ctCLBackup = 0,
  ctCLAdmin = 1,
  ctGUIBackup = 2,
  ctGUIAdmin = 3,
  ctGUISched = 4,
  ctCLAPI = 5,
  ctCLSpaceMGT = 6,
  ctDICAD = 7,
  ctDIAgent = 8,
};

// The running environment of this client; nothing changes it.
constexpr uint32_t OPT_ENVIRONMENT = ENV_WINNT | ENV_MBCS | ENV_LARGEBUFFERS;
// TXNBYTELIMIT when nothing sets it (2024 KB), in bytes.
constexpr int32_t OPT_DEFAULT_TXN_BYTE_LIMIT = 2072576;

// Field sizes of the value record.
constexpr size_t OPT_PATH_SIZE = 1281;
constexpr size_t OPT_DIR_SIZE = 1024;
constexpr size_t OPT_NAME_SIZE = 65;
constexpr size_t OPT_LANG_SIZE = 1025;
constexpr size_t OPT_PATTERN_MAX = 1024;   // raw pattern text
constexpr size_t OPT_CODE_SIZE = 2048;     // compiled pattern

// An include/exclude statement, compiled.
struct MgmtClass;
struct InclExclEntry {
  InclExclEntry *nextP;
  char *mcName;          // include: class name, upper case ("" for none); exclude: NULL
  MgmtClass *mcP;        // resolved by the policy set
  int32_t lineNumber;
  int32_t mode;          // 1 include, 2 exclude
  int32_t func;          // 1 all, 2 archive, 3 backup, 4 space mgmt, 5 implicit space mgmt
  uint8_t source;
  char *rawForm;
  size_t patternLen;
  uint8_t pattern[1];    // compiled code, patternLen bytes (allocated to fit)
};

// An EXCLUDE.DIR or EXCLUDE.FS pattern.
struct ExclPatternEntry {
  ExclPatternEntry *next;
  char *raw;             // kept only in ENV_RBSGUI environments; NULL here
  size_t patternLen;
  uint8_t pattern[1];
};

struct DomainEntry {
  DomainEntry *next;
  char *name;
};

struct DriveLabelEntry {
  DriveLabelEntry *next;
  int32_t duplicate;
  char drive;
  char label[512];
};

struct McRef {
  char *mcName;
  MgmtClass *mcP;
};

// The value of every option this client knows.
struct OptionValues {
  int32_t commMethod;
  int32_t compression;
  int32_t compressal;
  int32_t lanAdapter;
  char languageCode[26];
  char language[OPT_LANG_SIZE];
  char error_log[OPT_PATH_SIZE];
  char vd_dir[OPT_DIR_SIZE];
  char vd_log[OPT_DIR_SIZE];
  char vd_pw[OPT_DIR_SIZE];
  char machineName[OPT_NAME_SIZE];
  int32_t msgMode;
  char pipeName[64];
  char netbiosName[17];
  char serverbiosName[17];
  int32_t netbiosBufSize;
  int32_t netbiosTimeout;
  int32_t passwordAccess;
  char servqueueName[32];
  int32_t replace;
  char serverName[OPT_NAME_SIZE];
  char defaultServerName[OPT_NAME_SIZE];
  char backupServerName[OPT_NAME_SIZE];
  char archiveServerName[OPT_NAME_SIZE];
  char migrateServerName[OPT_NAME_SIZE];
  int32_t followsym;
  int32_t subdir;
  int32_t tcpPortNum;
  int32_t shmPortNum;
  char tcpServerAddr[OPT_NAME_SIZE];
  int32_t tcpWindowSize;
  uint32_t tcpBuffSize;
  int32_t tcpDebug;
  int32_t tcpDelay;
  uint8_t ipxServerNet[4];
  uint8_t ipxServerNode[6];
  uint8_t ipxServerSock0;
  uint8_t ipxServerSock1;
  uint32_t ipxBuffSize;
  InclExclEntry *fileInExList;
  DriveLabelEntry *fsnameList;
  DomainEntry *domainList;
  char client_use[1025];
  int32_t endTxnWait;
  int32_t maxTxnByteLimit;
  int32_t comfirmFileSize;
  uint16_t confirmBtwDataVerb;
  int32_t maxRetries;
  char traceFileName[1025];
  int32_t maxTraceLength;
  int32_t slowIncr;
  int32_t doSparseFile;
  int32_t displayLogo;
  int32_t guiStatistics;
  int32_t guiTreeViewAfterBackup;
  ExclPatternEntry *dirExList;
  ExclPatternEntry *fsExList;
  char vldcDefaultCommand[21];
  void *fileSpaceList;
  void *automountList;
  void *groups;
  void *users;
  char mailprog[128];
  char errorprog[128];
  char *inclExcl;
  int32_t virtualMachine;
  int32_t virutalRootUser;
  int32_t dotDirCheck;
  char MatchAllChar;
  char MatchOneChar;
  int32_t tapePrompt;
  uint8_t schedCompleteAction;
  char curVerifier[OPT_NAME_SIZE];
  char sym_dest_name[9];
  char partner_LU_name[18];
  char TP_name[OPT_NAME_SIZE];
  char modeName[9];
  int32_t dCPICBufSize;
  int32_t tcpOverSLIP;
  uint16_t comPort;
  uint16_t dialMode;
  uint16_t dteSpeed;
  char modemType[11];
  char phoneNumber[41];
  char slipDestAddress[16];
  char slipHostAddress[16];
  char slipInterface[4];
  uint16_t scheduledRuns;
  uint16_t schedLogRetDays;
  int32_t schedLogDisposition;
  uint16_t errorLogRetDays;
  int32_t errorLogDisposition;
  char vd_config[OPT_DIR_SIZE];
  char optFileName[OPT_PATH_SIZE];
  void *errorList;
  int32_t ViewerBufferSize;
  int32_t allLocal;
  int32_t date_format;
  int32_t time_format;
  int32_t number_format;
  int32_t editor;
  int16_t maxCmdRetries;
  int16_t retryPeriod;
  int16_t querySchedPeriod;
  char schedLogName[OPT_PATH_SIZE];
  int32_t schedMode;
  int32_t tcpClientPortNum;
  char tcpClientAddr[OPT_NAME_SIZE];
  char preScheduleCmd[OPT_PATH_SIZE];
  char preNScheduleCmd[OPT_PATH_SIZE];
  char postScheduleCmd[OPT_PATH_SIZE];
  char postNScheduleCmd[OPT_PATH_SIZE];
  int32_t waitforPreCmd;
  int32_t waitforPostCmd;
  int32_t blockCmd;
  int32_t S_preScheduleCmd;
  int32_t S_postScheduleCmd;
  int32_t S_waitforPreCmd;
  int32_t S_waitforPostCmd;
  int32_t S_PreCmd;
  int32_t S_PostCmd;
  char booksCmd[OPT_PATH_SIZE];
  McRef archMC;
  McRef dirMC;
  McRef dirArchMC;
  int32_t nwWaitOnError;
  void *nwPasswords;
  int32_t nwpwfile;
  int32_t nwIgnoreCompress;
  int32_t PromptOnScroll;
  int32_t ScrollLines;
  int32_t filterFS;
  void *FSTypes[3];
  int32_t ShortOptForm;
  int32_t checkThresholds;
  int32_t reconcileInterval;
  int32_t maxThresholdProc;
  int32_t maxReconcileProce;
  int32_t minRecallDaemons;
  int32_t maxRecallDaemons;
  int32_t migFileExpiration;
  int32_t mfsDevFd;
  int32_t migfsck;
  int32_t kernelMessages;
  int32_t restoreMigState;
  int32_t overlapRecall;
  uint32_t minMigFileSize;
  int32_t maxTimeSlice;
  int32_t bBackupReg;
  char *regBackupRootDir;
  char *regSaveRootDir;
  int32_t bRunAsService;
  int32_t bEventLogging;
  int32_t bUseUNCNames;
  int32_t skipNTPermissions;
  int32_t skipNTSecurityCRC;
  int32_t bBackupEventLog;
  char *eventBackupRootDir;
  char *eventRestoreRootDir;
  uint16_t commRestartDuration;
  uint16_t commRestartInterval;
  int32_t NFStimeout;
  int32_t useExtendedDataVerb;
  int32_t recalldSlave;
  int32_t stubNotify;
  int32_t adminPromptNl;
  char fromNode[OPT_NAME_SIZE];
  char fromOwner[OPT_NAME_SIZE];
  int32_t fastQueryBackup;
  int32_t allowWildcardCh;
  int32_t useUnicodeFileNames;
  optionObject *owner;
  int32_t httpPort;
  int32_t httpsPort;
  uint16_t remoteAccessMask;
};

// The object's private data.
struct OptPrivate {
  int32_t clitype;
  uint32_t clientType;
  uint32_t validMode;
  uint32_t environment;
  uint8_t currentSource;
  int32_t optionsAllocated;
  int32_t GetAllLocal;
  int32_t gotSpecChars;
  int32_t hitInclExcl;
  specialChars specChars;
  int32_t gotAllLocal;
  int32_t LastNotAllLocal;
  int32_t optionCount;
  uint8_t *sourceBytes;          // OPT_INDEX_SIZE bytes
  const OptDefEntry **defIndex;  // OPT_INDEX_SIZE rows
};

struct OptErrRec;

// The options object; every slot takes the object first.
struct optionObject {
  OptionValues *values;
  OptLookup *lookup;
  optionObject *(*new_optionObject)(int clientType, OptionValues *values);
  void (*delete_optionObject)(optionObject *obj);
  int (*optGetClientType)(optionObject *obj, int *out);
  int (*optSetClientType)(optionObject *obj, int type);
  int (*optSetClientAny)(optionObject *obj);
  int (*optGetEnvFlags)(optionObject *obj, uint32_t *out);
  int (*optGetValidMode)(optionObject *obj, uint32_t *out);
  int (*optSetValidMode)(optionObject *obj, uint32_t mode);
  OptionValues *(*optGetValues)(optionObject *obj);
  OptLookup *(*optGetLookup)(optionObject *obj);
  void *reserved12;
  int (*optSetPathsFromEnv)(optionObject *obj);
  int (*optSetPathsFromEnvArg)(optionObject *obj, const char *programPath);
  // Slots 15, 17, 28 to 31 belong to the server option set and the option
  // dumps; that module fills them. Callers test them for NULL.
  void (*optTraceAll)(optionObject *obj);
  int (*optShowInclExcl)(optionObject *obj, const char *pattern);
  void (*optTraceOption)(optionObject *obj, int id, const char *value, int withSource);
  int (*optParseOptionLine)(optionObject *obj, const char *line, int store, uint8_t source);
  int (*optParseLineAnyClient)(optionObject *obj, const char *line, int store, uint8_t source);
  int (*optParseOption)(optionObject *obj, char *rest, char *name, int lineNumber, int store,
                        uint8_t source);
  int (*optSetPassword)(optionObject *obj, char *text);
  int (*optSetDefaults)(optionObject *obj, int full);
  FILE *(*optOpenUserOptionFile)(optionObject *obj, char *path, size_t pathSize, const char *mode);
  FILE *(*optOpenSysOptionFile)(optionObject *obj, char *path, size_t pathSize, const char *mode);
  int (*optReadOptionFile)(optionObject *obj, int kind, const char *path, uint8_t source,
                           OptErrRec *err);
  int (*optAddInclExcl)(optionObject *obj, int store, const char *pattern, int mode, int func);
  int (*optExpandAllLocal)(optionObject *obj);
  void (*optDumpPrivate)(optionObject *obj, FILE *stream);
  void (*optDumpValues)(optionObject *obj, FILE *stream);
  int (*optIsServerForced)(optionObject *obj, int id, int *out);
  int (*optApplyServerOption)(optionObject *obj, int id, const char *value, int force);
  optionObject *(*optSetMethods)(optionObject *obj);
  int (*optGetSource)(optionObject *obj, int id, uint8_t *out);
  int (*optAddExcludeDir)(optionObject *obj, const char *pattern);
  int (*optAddExcludeFs)(optionObject *obj, const char *pattern);
  int (*optCheckFsExclude)(optionObject *obj, const char *fsName);
  int (*optHasInvalidChars)(optionObject *obj, const char *text);
  int (*optAddDriveLabel)(optionObject *obj, const char *driveSpec, const char *label,
                          DriveLabelEntry **head);
  int (*optChkDupFsName)(optionObject *obj, const char *driveSpec, const char *label,
                         DriveLabelEntry **head);
  int (*optFreeInclExcl)(optionObject *obj, uint8_t sourceMask);
  OptPrivate *priv;
};

// A new object for the client type with its defaults stored, the caller's
// to delete (delete_optionObject). values (may be null: the object makes
// and owns its own) stays the caller's and must outlive the object. Null
// when memory runs out or the type is unknown (nothing kept).
optionObject *new_optionObject(int clientType, OptionValues *values);
// Frees the object, and its values when it made them; the current object
// is unset when it is this one. Null does nothing.
void delete_optionObject(optionObject *obj);
// The accessors: 0, or RC_INVALID_PARM for an object without its private
// part, a null out, a client type out of range or a valid mode with no
// mode bit (nothing changed).
[[nodiscard]] int optGetClientType(optionObject *obj, int *out);
[[nodiscard]] int optSetClientType(optionObject *obj, int type);
[[nodiscard]] int optSetClientAny(optionObject *obj);
[[nodiscard]] int optGetEnvFlags(optionObject *obj, uint32_t *out);
[[nodiscard]] int optGetValidMode(optionObject *obj, uint32_t *out);
[[nodiscard]] int optSetValidMode(optionObject *obj, uint32_t mode);
// The object's value record and lookup (owned by it); null for a null
// object (the lookup also without values).
OptionValues *optGetValues(optionObject *obj);
OptLookup *optGetLookup(optionObject *obj);
// The client folder, the log folder, the message repository and the error
// log names from VLD_DIR and VLD_LOG (the programming-interface client:
// its own values first, VLDI_DIR, VLDI_CONFIG, VLDI_LOG, the registry): 0,
// or RC_INVALID_PARM for an unusable object. The program path is not used.
[[nodiscard]] int optSetPathsFromEnv(optionObject *obj);
[[nodiscard]] int optSetPathsFromEnvArg(optionObject *obj, const char *programPath);
// Upper-cases text in place (the caller's buffer) and keeps a copy as the
// current password: 0, or RC_INVALID_PARM.
[[nodiscard]] int optSetPassword(optionObject *obj, char *text);
// Frees the value record's lists and stores the defaults again (full 0 also
// chooses Unicode file names by the language): 0, or RC_INVALID_PARM.
[[nodiscard]] int optSetDefaults(optionObject *obj, int full);
// Fills the object's function slots; gives obj back.
optionObject *optSetMethods(optionObject *obj);
// 1 and the source the option id was last set from in *out, else 0.
[[nodiscard]] int optGetSource(optionObject *obj, int id, uint8_t *out);
// Appends a drive's label to the list (owned by the list's owner): 0,
// RC_INVALID_PARM for a null argument, 1 when memory runs out.
[[nodiscard]] int optAddDriveLabel(optionObject *obj, const char *driveSpec, const char *label,
                     DriveLabelEntry **head);
// 1 when another drive of the list has the label (both marked duplicate),
// else 0.
[[nodiscard]] int optChkDupFsName(optionObject *obj, const char *driveSpec, const char *label,
                    DriveLabelEntry **head);

// The programming-interface client's folder: the "Path" value under its
// Api key of the local machine's registry, copied into out (size bytes, at
// least 255 to hold any value). out is left empty when the key or value is
// absent.
void psGetApiPath(char *out, size_t size);

// The process-wide object the front end installs.
// Installing the object also hands the message layer where its log
// settings live (retention, schedule log name, client type, formats): the
// logs read the object's values at each use, so every later change counts.
void optSetCurrentObj(optionObject *obj);
// The installed object (not owned) and its values; null when none.
optionObject *optGetCurrentObj();
OptionValues *optGetCurrentValues();

// dest := dir, sep (when dir is not empty and sep is not 0), file; bounded by destSize.
void optJoinPath(char *dest, size_t destSize, const char *dir, char sep, const char *file);

// Private helpers shared by the option modules.
bool optObjUsable(const optionObject *obj);
// The field of the value record that a definition row stores into, or NULL.
void *optValuePtr(OptionValues *values, const OptDefEntry *def);
// The pattern syntax record of the object, filled on first use.
const specialChars *optSpecChars(optionObject *obj);

// Allocation of the option modules (one place, so that every allocation of
// the options carries its owner).
#define optAlloc(size) vdmemAlloc(static_cast<long>(size), __FILE__, __LINE__)
inline void optFreeAt(void *p, const char *file, int line) {
  if (p) vdmemFree(p, file, line);
}
#define optFreeMem(p) optFreeAt((p), __FILE__, __LINE__)
#define optStrdup(text) vdmemStrdup((text), __FILE__, __LINE__)
// Frees the record's lists and strings and sets their heads to NULL.
void optFreeValues(OptionValues *values);
// Frees one include/exclude statement with its class name and raw form.
void optFreeInclExclEntry(InclExclEntry *e);
// Copies text into a field of size bytes, truncating; always terminates.
void optCopy(char *dest, size_t size, const char *text);

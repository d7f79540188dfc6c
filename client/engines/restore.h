// The restore engine: restore of backup copies, retrieve of archive copies,
// the no-query restore, restartable restores and the deletion of archive
// copies. A front end makes one restObj per command, one restRequest per
// operand, and hears of every event through one status callback. A restored
// file that replaces an existing one is written under a temporary name
// beside its target and takes the target's name only when its data ended
// well; a failed object never damages the file that was there before. A
// file with no target yet is made under its own name and removed again
// when it fails.
//
// Order of calls for a query restore or retrieve (vldc RESTORE, RETRIEVE):
//   ctx = restNewCtx(session, kind, callback, user)
//   restInitRequest(ctx, &req, source, destination, kind); fill the options
//   restPrepareRequest(ctx, &req); restQuery(ctx, &req)
//   (optional pick list: restSortList, mark entries done)
//   restProcess(ctx, &req); restFreeRequestSpecs(&req); restFreeCtx(ctx)
// A no-query restore replaces restQuery and restProcess by nqrRestore; a
// RESTART RESTORE fills the request with restRequestFromRestartable first.
// DELETE ARCHIVE runs restQuery with kind 2, then restDeleteArchive.
#pragma once

#include "corrtabc.h"
#include "corrtabs.h"
#include "cuqrepos.h"
#include "curestor.h"
#include "dirtree.h"
#include "fileio.h"
#include "fmname.h"
#include "ntfileio.h"
#include "txnlist.h"
#include "vdtimer.h"

#include <cstddef>
#include <cstdint>

struct LzwExpander;
struct RestNameTable;

// ---- Status callback message types ----
constexpr int cgMsgRestStart = 1;
constexpr int cgMsgRestoring = 2;
constexpr int cgMsgRestored = 3;
constexpr int cgMsgRestFailed = 4;
constexpr int cgMsgFileExists = 5;
constexpr int cgMsgDiskFull = 6;
constexpr int cgMsgAccessDenied = 7;
constexpr int cgMsgRestWait = 8;
constexpr int cgMsgFinished = 9;
constexpr int cgMsgWakeup = 10;
constexpr int cgMsgDataUnavailable = 11;
constexpr int cgMsgFileReadonly = 12;
constexpr int cgMsgDirRest = 13;
constexpr int cgMsgSizeExceeded = 14;
constexpr int cgMsgWaitMsg = 15;
constexpr int cgMsgWaitForFiles = 16;
constexpr int cgMsgRestartNotPossible = 17;
constexpr int cgMsgFilesProcessed = 18;
constexpr int cgMsgNullSymlink = 19;
constexpr int cgMsgReconnect1 = 20;  // 20 to 24: reconnect phases 1 to 5

// ---- Replies and internal results ----
// The restore's replies and results are in vdrc.h (RST_..., and the ones it
// shares with the backup side: RC_SKIP_OBJECT, RC_WAIT_ASK, RC_WAIT_NOASK,
// RC_SKIP_WAITING).

// Return codes of the restore beside the shared ones: in vdrc.h.
constexpr int RC_TEMP_NOT_RENAMED = FIO_RC_WRITE_ERROR;  // the finished object could not take its name
constexpr int RC_NO_SUCH_FS = RC_NO_SUCH_DRIVE;

// Request kinds.
constexpr int32_t REST_KIND_RESTORE = 0, REST_KIND_RETRIEVE = 1, REST_KIND_DELARCH = 2;
// REPLACE settings (replaceOption) and modes (replaceMode).
constexpr uint8_t REPL_ASK = 1, REPL_ALL = 2, REPL_NEVER = 3, REPL_FORCE = 4;
constexpr uint8_t RMODE_ASK = 0, RMODE_REPLACE = 1, RMODE_FORCE = 2, RMODE_SKIP = 3;
// PRESERVEPATH.
constexpr int32_t PP_NONE = 0, PP_SUBTREE = 1, PP_COMPLETE = 2, PP_NOBASE = 3;
// Object type filters.
constexpr int32_t REST_TYPES_FILES = 1, REST_TYPES_DIRS = 2, REST_TYPES_ALL = 255, REST_TYPES_NQR_ALL = 5;
// Mount handling of a request (promptMode): the server asks the client with
// MediaMount, or it waits for mounts itself.
constexpr int32_t REST_PROMPT_ASK = 1, REST_PROMPT_SERVER_WAITS = 2;
// The mode of a progress report (cgMsgWakeup): plain data received,
// expanded output written, compressed data received; a skipped volume is
// reported in the compressed data's mode.
constexpr int32_t REST_WAKEUP_PLAIN = 1, REST_WAKEUP_EXPANDED = 2, REST_WAKEUP_COMPRESSED = 3;
constexpr int32_t REST_WAKEUP_SKIPPED_VOLUME = REST_WAKEUP_COMPRESSED;

constexpr size_t REST_VOLUME_SIZE = 101, REST_VOLLOC_SIZE = 105;
// A high-level name as the server sends it holds a folder path of up to the
// 1,024 bytes a backup takes, then its delimiter, then the terminator.
constexpr size_t REST_HL_SIZE = 1026, REST_LL_SIZE = 257, REST_FULL_SIZE = 1281;
constexpr size_t REST_NODE_SIZE = 65, REST_DESCR_SIZE = 255;
constexpr uint32_t REST_LIST_STEP = 1024;
constexpr uint32_t REST_RECV_LARGE = 0xFFFF4, REST_RECV_SMALL = 32768;

#pragma pack(push, 1)
// Passed with every status callback; valid only during the call.
struct RestoreStatus {
  uint32_t fsID;
  const char *hl, *ll;
  const char *fs;
  const char *destHl, *destLl;
  const FioAttrib *attrib;
  Num64 count;
  uint8_t replaceMode;
  int32_t skipAllDenied;
  int32_t volumeSkipAllowed;
  int32_t objectSkipAllowed;
  const char *volume, *volumeLocation;
  sessObj *session;
  uint32_t reconnectValue;  // the reconnection's attempt (at a tick the one it waits for)
  char reconnectText[16];   // the reconnection's countdown to its next attempt ("00:00:05")
  int32_t hasDestination;
  FileSpec *destination;
  // Set when the user chose to skip every object the full disk refuses:
  // the front end asks no more and reports each such object as failed.
  int32_t skipAllDiskFull;
};
#pragma pack(pop)

// callback(type, status, userData, rc, value, seconds, mode): the reply.
typedef int (*RestoreStatusFn)(int type, RestoreStatus *status, void *userData, int32_t rc, Num64 value,
                               double seconds, int32_t mode);

struct restEntry {
  Num64 objectId;
  RestoreOrder restoreOrder;
  FioAttrib attrib;
  uint32_t fsID;
  const char *hl;
  const char *ll;
  const char *fs;
  const char *destHl, *destLl;
  int32_t connection;
  uint8_t tsaType;
  uint8_t nameSpace;
  int32_t done;
  int32_t waitForMount;
  int32_t active;
  int32_t hasDestination;
};

struct restObj {
  sessObj *session;
  int32_t kind;
  int32_t activeSelection;
  int32_t objectTypeFilter;
  restEntry **list;
  RestNameTable *nameTable;
  RestoreStatus *status;
  void *userData;
  int32_t busy;
  uint32_t count, capacity;
  int entryPool;
  LzwExpander *expander;
  uint8_t *recvBuffer;
  uint32_t recvBufferSize;
  DirTree *dirTree;
  int32_t mediaReply;
  char skipVolume[REST_VOLUME_SIZE];
  char skipVolumeLocation[REST_VOLLOC_SIZE];
  RestoreStatusFn statusCallback;
  uint32_t failedCount;  // objects reported failed (type 4, or 11: data unavailable) since the run began
  // Folders restored in this run whose times and attributes are put on them
  // once their contents are written (writing into a folder changes its times).
  struct RestPendingDirs *pendingDirs;
};

struct restRequest {
  FileSpec *source;
  FileSpec *destination;
  int32_t kind;
  uint8_t replaceOption;
  uint8_t replaceMode;
  int32_t promptMode;
  int32_t subdir;
  int32_t volInformation;
  int32_t pick;
  int32_t latest;
  int32_t inactive;
  int32_t filesOnly, dirsOnly;
  int32_t ifNewer;
  int32_t restart;
  int32_t wildcarded;
  int32_t wholeDirectory;
  int32_t fromDateSet, toDateSet, pitDateSet;
  ServerDate fromDate, toDate, pitDate;
  int32_t preservePath;
  int32_t found;
  int32_t singleTarget;
  int32_t useDirTree;
  int32_t existingPrefixLength;
  char description[REST_DESCR_SIZE];
  char node[REST_NODE_SIZE], owner[REST_NODE_SIZE];
  char filespaceText[REST_HL_SIZE];
};

// One transaction's receive state (on the caller's stack).
struct RecvState {
  uint32_t verbCode;
  uint8_t *verb;
  uint32_t verbLength;
  int32_t extended;
  uint32_t headerSize;
  uint32_t expandedLength;
  VdClockStamp recvEnd, recvStart, txnStart, txnEnd;
  uint8_t firstData;
  const uint8_t *data;
  int32_t expanderState;
  uint32_t written;
  int32_t compressed;
  char hlText[REST_HL_SIZE], llText[REST_LL_SIZE], fullName[REST_FULL_SIZE];
  FioAttrib attrib;
  FioHandle *handle;
  FileSpec *source, *destination;
  FileSpec *temp;          // the temporary name the data goes to, given the destination's name at
                           // the end; removed on failure
  int32_t targetExisted;   // the destination existed when the temporary file was opened
  int32_t newObject;
  int32_t accepting;
  int32_t restart;
  int32_t restartReached;
  int32_t skipped;
  double elapsed;
  double writeMicros;      // writing the data of verbs already reported: counts with the next verb
  char lastName[REST_FULL_SIZE];
  int32_t progressOn;
  int32_t objectFailed;
  int32_t flushOnly;
  restEntry *current;      // the query restore's entry being received
  // Set when the processing already looked for the destination of the next
  // object (targetSeen: whether it was there): the open uses that answer
  // once instead of asking the disk again.
  int32_t targetKnown;
  int32_t targetSeen;
  restObj *ctx;            // the run the object belongs to
  restRequest *req;        // its request (a name taken while the data was written asks its REPLACE rule)
  // No-query restore: objects whose end the server sent since the client
  // last answered a Confirm or an EndTxn of the stream (all dealt with: the
  // server's restart point may pass them).
  uint32_t endedSinceAnswer;
  // Bytes of the current verb's body not read yet: a data verb whose plain
  // data goes straight to the file is read as it is written (rcoreDataVerb).
  uint32_t bodyLeft;
  int32_t recvFailed;      // the connection failed while the verb was read
};

// ---- Context and request (creation and release) ----
// A new context, or null when memory runs out (the front end reports 102).
[[nodiscard]] restObj *restNewCtx(sessObj *s, int32_t kind, RestoreStatusFn callback, void *userData);
// Frees the context with its list, status record, expander, receive buffer
// and kept folder attributes, busy or not; the session and the callback
// stay the caller's. Null does nothing.
void restFreeCtx(restObj *ctx);
// 0, or 102 when a FileSpec copy cannot be made. destination may be null;
// so may source, for a request that restRequestFromRestartable fills.
[[nodiscard]] int restInitRequest(restObj *ctx, restRequest *req, const FileSpec *source, const FileSpec *destination,
                    int32_t kind);
// After the front end filled the options: 0 or 102.
[[nodiscard]] int restPrepareRequest(restObj *ctx, restRequest *req);
// Frees the request's source and destination copies and nulls them.
void restFreeRequestSpecs(restRequest *req);

// ---- Query and list ----
// 0 or the error of a verb or step; req->found says whether anything matched.
[[nodiscard]] int restQuery(restObj *ctx, restRequest *req);
// 0, or 113 while busy.
[[nodiscard]] int restFreeList(restObj *ctx);
// The length of the longest existing prefix of the target's high-level name
// in *length; 1 when the full path exists, else 0; RC_NO_MEMORY (length 0)
// when memory runs out.
[[nodiscard]] int restExistingPrefix(const FileSpec *source, const FileSpec *destination, int32_t *length);
// Sorts the whole list by name (the pick list shows it in this order).
void restSortList(restObj *ctx);

// ---- Processing (query restore) ----
// 0 when every object was handled, 101 aborted, 113 busy, else the code that
// ended the run. Raises types 1 and 9 around the run; frees the list.
[[nodiscard]] int restProcess(restObj *ctx, restRequest *req);

// ---- Receiving (shared by both restores) ----
// Clears st for a run of req over the session's verb buffer (borrowed).
void rcoreInitState(restObj *ctx, restRequest *req, RecvState *st);
// One data verb of the current object: its first opens the object (after
// the wake-up report) and starts the expander for compressed data; the
// data is written or expanded. 0; RST_SKIP_OBJECT or RC_SKIP_OBJECT for an
// object skipped (its temporary file removed); RST_RETRY; the disk-full
// question's answer; the callback's reply when it stops; the receive's
// error when the connection fails in the verb (the object discarded, not
// reported, as when a verb cannot be received); else the write's code, the
// object then discarded and reported failed (type 4).
[[nodiscard]] int rcoreDataVerb(restObj *ctx, restRequest *req, RecvState *st);
// Reads the next verb of the transaction into the verb buffer and notes its
// code, length and header size, with the receive's time stamps: 0 or the
// receive's error. Both restores read every verb through it. The body of a
// data verb that the open object takes as plain data is left to
// rcoreDataIn, which reads it into the file layer's write buffer.
[[nodiscard]] int rcoreRecvVerb(restObj *ctx, RecvState *st);
// A Data or ExtendedData verb: written while the current object is
// accepted, else read and dropped; its body is read whole either way. 0,
// the receive's error, or the writing's error (the end of the expander's
// data counts as 0).
[[nodiscard]] int rcoreDataIn(restObj *ctx, restRequest *req, RecvState *st);
// A stamp of a steady clock to the microsecond, for the receive times: one
// verb arrives well within the millisecond that vdTimerStamp counts in.
void rcoreStamp(VdClockStamp *stamp);
// Whether a file's target is there in any spelling. A name its folder's
// kept listing shows free is taken as free without a look-up: a file made
// there meanwhile is found by the exclusive rename of rcoreCommit and
// handled as an existing target.
[[nodiscard]] bool rcoreTargetExists(FileSpec *target);
// Whether a file's existing target is one it must not replace, whatever
// the REPLACE rule says, and is not asked about: a folder
// (RC_FOLDER_IN_PLACE), or an object this run wrote under a name that
// differs from the target's only in letter case (RC_TWIN_RESTORED: the
// server holds both, and the one written first stays). 0 otherwise.
[[nodiscard]] int rcoreTargetConflict(restObj *ctx, FileSpec *target);
// Opens the object's target: a folder is made (its attributes kept for
// the end of the run), a file is opened under a temporary name beside its
// target. 0; RC_BAD_STATE without a target; the code of
// rcoreTargetConflict; RC_OBJ_EXISTS when the target exists and the
// replace mode asks; RC_ACCESS_DENIED when it cannot be
// replaced; or the file layer's code. Nothing is made on failure.
[[nodiscard]] int rcoreOpen(restRequest *req, RecvState *st);
// An object without data: a folder is made, a file created empty and
// committed, then its attributes set. RC_CONTINUE when restored; else the
// callback's reply or the code of the step that failed (a file's
// temporary file removed).
[[nodiscard]] int rcoreEmptyObject(restObj *ctx, restRequest *req, RecvState *st);
// Closes the object's handle (none: 0) and forgets it: the close's code.
[[nodiscard]] int rcoreClose(RecvState *st);
// Ends an object whose data ended well: closes it and gives its temporary
// file the target's name (a new file never over a file made meanwhile:
// that one is asked about as an existing target). 0, RC_SKIP_OBJECT when the
// object was skipped at that question (reported), RC_ABORT_BY_USER, or the
// code of the failed rename. A file whose data came short of the size its
// attributes give takes no name: its temporary file is removed and the
// result is RC_DATA_UNAVAILABLE (the server's copy is damaged or missing).
[[nodiscard]] int rcoreCommit(RecvState *st);
// An object whose data the server does not have whole (damaged or
// missing): reported and counted as failed (type 11), and the restore goes
// on with the other objects however many are damaged: RC_CONTINUE, else the
// reply.
[[nodiscard]] int rcoreDataMissing(restObj *ctx);
// Ends an object given up: closes it and removes only the file it made (its
// temporary file).
void rcoreDiscard(RecvState *st);
// The questions on an object (types 7, 6 and 5) and what their answer
// sets in the request. Access denied: RST_RETRY with the replace mode
// forced (RST_ALL: for the rest of the run too), RC_SKIP_OBJECT for a skip,
// else the reply. Disk full: without progress reports RC_DISK_FULL at once;
// RST_RETRY or RC_DISK_FULL as answered, RC_ABORT_BY_USER, RC_SKIP_OBJECT
// with the temporary file removed (RST_SKIP_ALL: the status's
// skipAllDiskFull set for every later one too), or RST_SKIP_OBJECT for any other reply
// (the object left open for the caller to discard). File exists: 0 to
// replace (RST_ALL: every later one too), RC_SKIP_OBJECT to skip (RST_SKIP_ALL:
// every later one too), RC_ABORT_BY_USER.
[[nodiscard]] int rcoreAccessDenied(restObj *ctx, restRequest *req, RecvState *st);
[[nodiscard]] int rcoreDiskFull(restObj *ctx, restRequest *req, RecvState *st);
[[nodiscard]] int rcoreFileExists(restObj *ctx, restRequest *req, RecvState *st);
// Sets the replace mode of the next object from the REPLACE setting.
void rcoreResetReplace(restRequest *req);
// A restored folder's times and attributes, kept for the end of the run:
// whatever is written into a folder after it was made changes its times.
void rcoreDeferDirAttrib(restObj *ctx, const FileSpec *target, const FioAttrib *attrib);
// Puts the kept times and attributes on their folders, deepest last made
// first, and forgets them.
void rcoreApplyDirAttribs(restObj *ctx);
// Forgets the kept folder attributes without setting them; null allowed.
void rcoreFreeDirAttribs(restObj *ctx);
// The session's reconnection hook for a restore (ctx is the restObj):
// reports phase 1 to 5 as types 20 to 24, with the attempt as
// reconnectValue, and always lets it go on (RC_CONTINUE).
[[nodiscard]] int rcoreReconnectCallback(sessObj *s, int phase, void *ctx, char *text, uint32_t value);
// The status callback of the context (140 when there is none).
[[nodiscard]] int restCallback(restObj *ctx, int type, int32_t rc, Num64 value = {0, 0}, double seconds = 0, int32_t mode = 0);

// ---- No-query restore ----
// 0, 2 (nothing restored), 101, or the code that ended the restore. A
// restore in which objects failed ends with 4 (their codes were reported).
[[nodiscard]] int nqrRestore(restObj *ctx, restRequest *req);
// The file-name block sent with the restore (and kept by the server
// for a restart). 0 with *length, or 113 when a text does not fit.
[[nodiscard]] int nqrBuildSpecBlock(const restRequest *req, const FileSpec *source, uint8_t *out, size_t size, size_t *length);
// The target of an object of a no-query restore; null when memory runs out.
[[nodiscard]] FileSpec *nqrDestSpec(const restRequest *req, const char *hl, const char *ll);

// ---- Restartable restores ----
struct rListEntry {
  int32_t appendResult;
  uint8_t unused[2];
  char node[REST_NODE_SIZE];
  char owner[REST_NODE_SIZE];
  ServerDate pitDate;
  ServerDate startDate;
  uint8_t objectTypeFilter;
  uint8_t promptMode;
  uint8_t bytes[4];
  uint32_t values[2];
  uint8_t preservePath, replaceOption, subdir;
  uint32_t id;                           // the server's identifier of the restore
  char sourceText[REST_HL_SIZE];
  char destinationText[REST_HL_SIZE];
};

struct rListPriv;
struct rList {
  int (*rlCount)(rList *list);
  rListEntry *(*rlGet)(rList *list, int index);
  rListEntry *(*rlAdd)(rList *list, const RestoreSpec *fixed, const uint8_t *block, uint16_t blockLen,
                       const char *node, const char *owner);
  rListPriv *priv;
};

// A new, empty list owned by the caller (rlFree); nullptr when memory runs out.
[[nodiscard]] rList *rlNew();
// Frees the list with its entries (which live in its pool).
void rlFree(rList *list);
// Empties the list into a fresh pool; entries handed out before are gone.
void rlReset(rList *list);
// 0 when at least one entry was added, 2 when none, -1 when an entry could
// not be added (or the server sent a record whose texts do not fit), or the
// error of the query.
[[nodiscard]] int rlQueryRestartable(sessObj *s, const char *node, const char *owner, rList *list);
// RESTART RESTORE: 0, or 133 when the source does not name a known file space.
[[nodiscard]] int restRequestFromRestartable(restObj *ctx, restRequest *req, const rListEntry *entry, ctObject *fsTable);

// ---- Deletion of archive copies ----
// After restQuery with kind 2: 0, 102, 113, or the code that ended it.
[[nodiscard]] int restDeleteArchive(restObj *ctx, restRequest *req, BackupStatusFn callback, void *userData);

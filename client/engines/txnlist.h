// Transaction list: groups what the backup engine decides to send, expire,
// rebind, update or delete into server transactions within the server's
// object limit and the client's byte limit, commits them, retries what a
// failed transaction held, reconnects after a lost session and reports the
// fate of every object through the backup status callback. Also the send of
// one object's attribute data and data (compressed or not) with its timed
// confirm verbs. Entries live in memory only.
#pragma once

#include "dirtree.h"
#include "fileio.h"
#include "fmname.h"
#include "ntfileio.h"
#include "session.h"
#include "vdtimer.h"

#include <cstdint>
#include <vector>

// ---- The backup status callback ----
// callback(type, record, userData): the reply.
typedef int (*BackupStatusFn)(int type, void *record, void *userData);

constexpr int cgMsgStart = 64;       // an object is about to be sent (TxnEntry)
constexpr int cgMsgCommitted = 65;   // its transaction was committed (TxnEntry)
constexpr int cgMsgFailed = 66;      // it failed; its result code says why (TxnEntry)
constexpr int cgMsgTimer = 67;       // progress (ProgressRecord)
constexpr int cgMsgProcessed = 68;   // an object was inspected (TxnEntry layout)
constexpr int cgMsgSent = 69;        // an object's send finished (TxnEntry)
constexpr int cgMsgWait = 70;        // the server waits for a volume (TxnEntry)
constexpr int cgMsgTxnFailed = 71;   // the list gave up (TxnFailNotice)
constexpr int cgMsgReopen = 72;      // 72, 73, 80, 81, 82: reconnection (ReconnectRecord)
constexpr int cgMsgReopenTick = 73;
constexpr int cgMsgReopenSignOn = 80;
constexpr int cgMsgReopenDone = 81;
constexpr int cgMsgReopenFailed = 82;
constexpr int cgMsgStatus = 83;      // the system-drive step (SystemDriveStatus)

// Replies beside 140 (continue) and 101 (abort), and the results of sending
// an object: in vdrc.h.

// Progress sub-kinds and phases.
constexpr uint32_t PROG_VERB_SENT = 16, PROG_TXN_END = 17, PROG_TICK = 18;
constexpr uint8_t PHASE_PLAIN = 1, PHASE_COMP_READ = 2, PHASE_COMP_SEND = 3;

struct ProgressRecord {
  uint32_t subKind;
  uint32_t zero;
  Num64 bytes;
  double micros;
  uint8_t phase;
};
struct TxnFailNotice {
  uint32_t zero1, zero2;
  uint32_t rc;
};
// The attempt is the reconnection's count (at a tick the attempt the wait
// leads to); the text the time left to it (type 73), empty otherwise.
struct ReconnectRecord {
  uint32_t attempt;
  void *word2, *word3;
  const char *text;
};
struct SystemDriveStatus {
  uint32_t one, zero, status;
};

// ---- Entries ----
constexpr uint32_t TXK_BACKUP_FILE = 1, TXK_BACKUP_DIR = 2, TXK_BACKUP_C10 = 4, TXK_EXPIRE = 5,
                   TXK_ARCHIVE_FILE = 6, TXK_ARCH_DELETE = 7, TXK_REBIND = 8, TXK_UPDATE = 9,
                   TXK_ARCHIVE_PARENT = 10, TXK_BACKUP_PARENT = 11, TXK_ARCHIVE_DELFILE = 25,
                   TXK_ARCHIVE_DIR = 29, TXK_BACKUP_C28 = 30;

constexpr uint32_t TXS_PENDING = 0x01, TXS_DONE = 0x02, TXS_NEW_TXN = 0x04, TXS_ALONE = 0x08,
                   TXS_FAILED = 0x10, TXS_FATAL = 0x40, TXS_SENT = 0x80;
// A failed object whose failure was said with its reason when its folder
// was listed (a name the page cannot hold): counted, not said again.
constexpr uint32_t TXS_SAID = 0x20;

// List modes.
constexpr int TL_MODE_BACKUP = 1, TL_MODE_SELECTIVE = 2, TL_MODE_ARCHIVE = 3, TL_MODE_ARCHDEL = 5;

struct TxnEntry {
  uint32_t kind;
  int32_t retries;
  FileSpec *spec;
  FioAttrib attrib;
  uint32_t newClass;
  int32_t rc;
  Num64 bytesSent;
  Num64 bytesBefore;
  char *description;
  uint32_t objIdHi, objIdLo;
  uint8_t compression;
  uint32_t state;
  uint32_t waitFlag;
  int32_t changeResends;
  uint8_t serialization;
  uint32_t sizeBoost;
};

// ---- Confirm timing ----
struct ConfirmSettings {
  uint32_t period;         // seconds between confirms after the first
  uint32_t initial;        // seconds before the first confirm of the list
  VdTimer *timer;
  int armed;
  int32_t compressionMode;
  int extendedVerbs;
  int initialDone;
  uint32_t inTxn, total;
  uint32_t serverTimeout;
};
// New settings owned by the caller (vdDestroyConfirmSettings), without a
// timer until vdSetupConfirmThesholds; nullptr when memory runs out.
[[nodiscard]] ConfirmSettings *vdNewConfirmSettings(int32_t compressionMode, uint32_t serverTimeout, int extendedVerbs);
// Makes the timer and sets the initial period and the period from the
// defaults, the server's time-out and the test flags; clears the count of
// the transaction. Without memory for the timer no confirm is ever due.
void vdSetupConfirmThesholds(ConfirmSettings *c);
// Frees the settings and their timer; nullptr does nothing.
void vdDestroyConfirmSettings(ConfirmSettings *c);
// Starts the wait for the next confirm: the initial period until the first
// confirm was due, the period after it.
void vdConfirmStartTimer(ConfirmSettings *c);
// Whether a confirm verb is due now (the timers' clock, vdTimerNow); false
// without settings or a started timer.
[[nodiscard]] bool vdConfirmDue(ConfirmSettings *c);
// Counts a confirm sent, in the transaction and in all.
void vdConfirmCount(ConfirmSettings *c);
// The confirms sent in the open transaction (0 without settings).
[[nodiscard]] uint32_t vdConfirmsInTxn(const ConfirmSettings *c);
// A new transaction: its confirm count starts at 0.
void vdConfirmClearTxn(ConfirmSettings *c);

// ---- The list ----
struct ParentTree {
  int32_t fsID;
  DirTree *tree;
};

struct TxnList {
  sessObj *session;
  BackupStatusFn callback;
  void *userData;
  int mode;
  TxnFailNotice failNotice;
  ProgressRecord endProgress;
  TxnEntry *entries;
  uint16_t count;
  Num64 txnBytes;
  int entryPool;
  char *destination;
  int txnOpen;
  uint32_t byteLimit;
  uint16_t maxObjects;
  uint8_t msgMode;
  uint8_t compression;
  int compressAlways;
  Num64 largest, smallest;
  int spaceRetries;
  Num64 totalSent;
  uint32_t committedObjects;
  Num64 totalBefore;
  uint32_t serverTimeout;
  int retryWaitingAlone;
  int enhancedBegin;
  int mediaWaitMode;
  int mediaWaitAsked;
  ConfirmSettings *confirm;
  int sendParents;
  std::vector<ParentTree> *parentTrees;
  // Set while an archived directory is queued as its own parent: the walk
  // that found it has reported it as inspected already.
  int parentSeen;
};

// A missing callback answers 140.
[[nodiscard]] int tlCallback(TxnList *l, int type, void *record);
// Called from a list's callback: how many of that list's entries are not
// done yet (neither committed nor reported failed), the entry the callback
// is about among them. 0 outside a callback. A front end that ends the run
// there counts them as not backed up.
[[nodiscard]] uint32_t tlUnfinishedEntries();
// Re-establishes a lost session, reporting through messages 72, 73, 80, 81
// and 82; the open transaction is gone. 0, or what the reconnection gave.
[[nodiscard]] int tlReconnect(TxnList *l);

// A new list over the session, owned by the caller (tlDestroy); the session
// and the callback stay the caller's. It takes the compression and the
// server's time-out from the session. nullptr when memory runs out. Before
// the first add: tlSetLimits, then tlReset.
[[nodiscard]] TxnList *tlCreate(sessObj *s, BackupStatusFn callback, int sendParents, void *userData);
// Frees the list, its entries and everything it copied; nullptr does nothing.
// An open transaction is not ended (tlAbort or a commit does that).
void tlDestroy(TxnList *l);
// Sets the byte and object limits of one transaction (0 objects counts as 1)
// and makes the entry array anew for them, so it is called while nothing is
// queued: 0, or 102 with no entry array.
[[nodiscard]] int tlSetLimits(TxnList *l, uint32_t byteLimit, uint16_t maxObjects, uint8_t msgMode);
// Empties the list (without reporting its entries) into a fresh entry pool:
// 0, or 102 with no pool (every add then fails with 102).
[[nodiscard]] int tlReset(TxnList *l);
// The list mode (TL_MODE_...), and whether the adds first queue the parent
// directories; both take effect at the next add.
void tlSetMode(TxnList *l, int mode);
void tlSetSendParents(TxnList *l, int flag);
// The adds queue a copy of the name and attributes (the caller keeps its
// own), first committing what the list holds when the object would not fit.
// 0 when queued or refused by the rules (reported as failed through message
// 66); else the code with which the list gave up (message 71, everything
// unsent reported failed and the list emptied).
// tlAddBackup: a backup, expiry or update entry; with sendParents, first the
// parent directories the server lacks.
[[nodiscard]] int tlAddBackup(TxnList *l, uint32_t kind, const FileSpec *spec, const FioAttrib *attrib);
// An archive entry with its description (copied); with sendParents, first
// the parent directories.
[[nodiscard]] int tlAddArchive(TxnList *l, uint32_t kind, const FileSpec *spec, const FioAttrib *attrib, const char *description);
// The deletion of one archive copy by its object id.
[[nodiscard]] int tlAddArchDelete(TxnList *l, const FileSpec *spec, const FioAttrib *attrib, uint32_t objIdHi, uint32_t objIdLo);
// The rebinding of an object to management class newClass.
[[nodiscard]] int tlAddRebind(TxnList *l, const FileSpec *spec, const FioAttrib *attrib, uint32_t newClass);
// Queues the parent directories of spec not yet handled in this run (and,
// for a backup, not on the server), each reported through message 68. A
// parent whose attributes cannot be read ends the walk with 0.
[[nodiscard]] int tlAddParentDirs(TxnList *l, sessObj *s, const FileSpec *spec, uint32_t kind, const char *description);
// Sends what the list holds in as many transactions as it takes and
// reconnects after a lost session: 0 with every entry committed or reported
// failed and the list empty; else the code with which it gave up.
[[nodiscard]] int tlCommit(TxnList *l);
// tlCommit for the last time: the parent record and the entry pool are freed
// whatever the result (tlReset before adding again).
[[nodiscard]] int tlCommitFinal(TxnList *l);
// Gives the list up without reporting its entries: the queue and the parent
// record are dropped and an open transaction is ended with an abort vote.
void tlAbort(TxnList *l);
// Reports every object of the list not yet committed as failed with `rc`
// (message 66): what a list given up by an error leaves unsent is counted.
void tlFailUnsent(TxnList *l, int rc);
// Frees the record of the parent directories already handled.
void tlFreeParentTrees(TxnList *l);

// ---- Sending one object ----
// Object attribute data: the generic block, the platform block and the
// names' case records. out holds TL_ATTR_MAX bytes; returns the length.
constexpr size_t TL_ATTR_MAX = 20 + FIO_DEP_SIZE + 1 + 2 * FIO_CASE_BITMAP_MAX;
[[nodiscard]] size_t tlBuildAttrData(const FileSpec *spec, const FioAttrib *attrib, uint8_t *out);
// The size estimate for the insert verb.
[[nodiscard]] Num64 tlSizeEstimate(const FioAttrib *attrib, uint32_t sizeBoost);
// Sends one entry in the open transaction: its insert (or update) verb and,
// for an object with data, the data with confirm verbs when due. Fills the
// entry's byte counts. 0, or the code of the step that failed (the
// transaction is the caller's to end).
[[nodiscard]] int tlSendObject(sessObj *s, TxnEntry *e, BackupStatusFn callback, void *userData, ConfirmSettings *confirm,
                 int compressAlways);
// Opens the object, sends its data verbs (compressed when asked and smaller)
// and closes it: 0 with *bytesBefore and *bytesSent set, or the code of the
// open, read or send that failed (155 when compression would grow it and
// compressAlways is off: the caller sends it again plain).
[[nodiscard]] int SendFileData(sessObj *s, FileSpec *spec, FioAttrib *attrib, uint8_t compression, int compressAlways,
                 BackupStatusFn callback, void *userData, Num64 estimate, Num64 *bytesBefore, Num64 *bytesSent,
                 uint32_t kind, ConfirmSettings *confirm);

// The test server's inventory: file spaces, backup objects with their active
// and inactive versions, archive copies and the data as received, kept in the
// SQLite store; object data is appended to a data file beside the database
// (a temporary file for an in-memory one) and the rows hold where it lies:
// one run of the file, or several where sessions appended side by side. Serves the file-space, backup and archive verbs inside the
// transactions of a connection; every change of an update transaction lands
// only when both sides commit. Names reach SQL only as bound parameters.
#pragma once

#include "srvpolicy.h"
#include "srvverbs.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vldsrv {

// Inventory verb codes.
enum InvVerbCode : uint32_t {
  vData = 0x07,
  vArchDescQryResp = 0x0F,
  vArchDescQry = 0x45,
  vArchQryResp = 0x0D,
  vBackQryResp = 0x0E,
  vArchQry = 0x46,
  vBackQry = 0x47,
  vBackQryRespEnhanced2 = 0x59,
  vBackActiveQry = 0x60,
  vBackActiveQryResp = 0x61,
  vArchDel = 0x88,
  vArchIns = 0x89,
  vBackDel = 0x8C,
  vBackIns = 0x8D,
  vBackRebind = 0x90,
  vBackUpd = 0x91,
  vFSAdd = 0xB0,
  vFSUpd = 0xB1,
  vFSDel = 0xB2,
  vFSQry = 0xB3,
  vFSQryResp = 0xB4,
  vArchQryRespEnhanced2 = 0xC3,
};
// The name of an inventory verb, or nullptr.
const char *invVerbName(uint32_t code);

using ServerDate7 = std::array<uint8_t, 7>;
ServerDate7 toServerDate(std::time_t t);
std::time_t fromServerDate(const ServerDate7 &d);

// Reasons of the server's refusals.
constexpr uint8_t kReasonNoMatch = 2;         // nothing matched a query
constexpr uint8_t kReasonFsExists = 19;       // FSAdd of a name already registered
constexpr uint8_t kReasonNoSuchFs = 20;       // FSUpd, FSDel or an object verb for an unknown id
constexpr uint8_t kReasonNoSuchObject = 21;   // BackUpd, BackDel, BackRebind, ArchDel of nothing
constexpr uint8_t kReasonMalformed = 22;      // a request whose fields do not fit it

struct FileSpaceRow {
  uint32_t id = 0;
  std::string node, name, type;
  std::string attr;  // the attribute data as registered
  uint8_t delimiter = 0;
  uint16_t codePage = 0;
  uint64_t occupancy = 0, capacity = 0;
  ServerDate7 backupStart{}, backupEnd{};
};

struct ObjectRow {
  uint64_t id = 0;
  uint32_t fsId = 0;
  uint8_t repo = 11;  // 11 backup, 10 archive
  uint8_t type = 0;
  std::string hl, ll; // server form, upper case
  uint32_t copyGroup = 0, mgmtClass = 0;
  std::string owner;
  std::string attr;   // the attribute data, byte for byte
  uint64_t size = 0;  // the estimated size the client sent
  uint8_t state = 1;  // 1 active, 2 inactive (archive copies: 1)
  ServerDate7 inserted{}, deactivated{};
  std::string description;
  std::string data;   // Data verbs' payloads as received
};

// A run of bytes in the data file: where it starts and how long it is.
struct DataRun {
  int64_t off = 0, len = 0;
};
// Where an object's data lies, in the object's order: one run, or several
// where other sessions appended to the data file between its pieces.
using DataRuns = std::vector<DataRun>;

// What one transaction appended to the data file, for its commit: whether
// it appended anything (the data file then reaches the disk before the
// rows that point into it), and from where its appends have not yet been
// handed to the disk's writeback.
struct DataAppends {
  bool any = false;
  int64_t writebackFrom = -1;
  int error = 0;  // the errno of an append that failed: the rest of the transaction's data is not written
};

// Settings and faults of the inventory.
struct InventorySettings {
  bool enhancedResponses = false;  // BackQryRespEnhanced2 / ArchQryRespEnhanced2
  Bytes queryStreamHead;           // sent as it is before the replies of every object query
  int queryAbortReason = -1;       // >= 0: object and file-space queries end with vote 2 and it
  bool descConfirm = false;        // a Confirm ahead of every descriptions query's replies
  // >= 0: the data file takes no byte past this size; an append that would
  // go past it fails as on a full disk (ENOSPC), after writing what fits.
  int64_t dataLimit = -1;
};

// The reason a transaction is aborted with when the store could not keep
// it: out of space for a full disk, else the general refusal.
uint8_t storeFailureReason(int error);

// The rows the expiration pass before every query looks at: archive copies
// and inactive backup copies. An index holds just these rows; the pass's
// query names the same condition, word for word, so that SQLite uses it
// instead of reading every row of the file space.
inline constexpr const char *kExpirableRows = "repo = 10 OR state = 2";

struct QueryListing;

// The read-only connections of the database file that queries have ended
// with, each with its prepared statements, for the next query to take.
class ReaderPool {
 public:
  ReaderPool() = default;
  ~ReaderPool();
  ReaderPool(const ReaderPool &) = delete;
  ReaderPool &operator=(const ReaderPool &) = delete;
  // An idle connection, else a new one of the file at path; null when it
  // cannot be opened.
  sqlite3 *take(const std::string &path);
  // Keeps a connection outside any transaction for the next query (up to
  // a few), else closes it.
  void give(sqlite3 *db, bool reusable);

 private:
  static constexpr size_t kIdleMax = 8;
  static void close(sqlite3 *db);
  std::mutex mu_;
  std::vector<sqlite3 *> idle_;
};

class Inventory {
 public:
  Inventory() = default;
  ~Inventory();
  Inventory(const Inventory &) = delete;
  Inventory &operator=(const Inventory &) = delete;
  // Creates the tables in db (kept open by the store) and opens the data
  // file. False on failure. SQL on the connection reads an object's data
  // as objdata(id).
  bool open(sqlite3 *db, std::string &err);
  InventorySettings &settings() { return settings_; }
  // Fixes the server's clock (tests of expiration); nullopt: the system clock.
  void setClock(std::optional<std::time_t> now) { clock_ = now; }
  std::time_t now() const { return clock_ ? *clock_ : std::time(nullptr); }

  // The database file: an object query reads it through a read-only
  // connection of its own, a snapshot, and lets the other sessions have the
  // shared one while it streams. Empty (an in-memory database): queries
  // read through the shared connection.
  void setReaderPath(const std::string &path) { readerPath_ = path; }

  // Transaction boundaries of a connection. endTxn says whether the
  // transaction's changes are kept: false after a rollback, asked for or
  // forced by a failed sync or commit.
  void beginTxn();
  bool endTxn(bool commit);

  // Appends object data to the data file, from any connection's thread,
  // inside a transaction or not: the bytes land as one run at the file's
  // end, added to `runs` (joined to its last run where they follow it).
  // False when the write fails.
  bool appendData(const uint8_t *p, size_t n, DataRuns &runs, DataAppends &t);
  // Makes every byte appended so far durable (a database file: one
  // fdatasync). From any thread. A failure leaves its errno in *error.
  bool syncData(int *error = nullptr);
  // Why the last endTxn that was asked to commit did not: the errno of the
  // sync or commit that failed (ENOSPC for a full disk), 0 when it committed.
  int commitError() const { return commitError_; }
  // The errno of the open transaction's append that failed (0: none).
  int txnError() const { return txnAppends_.error; }
  // The errno a failed SQLite write of the inventory stands for (ENOSPC for
  // a full disk).
  int storeErrno() const;
  // The end of the data the committed objects point at: every run of every
  // object lies before it. The size of the data file as it is now.
  int64_t dataEnd();
  int64_t dataFileSize() const;

  // The syncs of the data file made in the background while data came in
  // (see startWriteback), for tests.
  unsigned long backgroundSyncs() const { return backgroundSyncs_.load(); }
  // The object the open transaction inserted last gets the data its
  // connection appended for it beforehand (nothing happens when that insert
  // was refused). With `durable` false the commit syncs the data file first.
  void placeData(DataRuns runs, bool durable);
  // The open transaction's commit syncs the data file first (a sync of its
  // appends that failed: the commit tries again and fails with it).
  void syncBeforeCommit() { txnAppends_.any = true; }

  // Whether a rule of `of` (the node whose objects they are) opens to the
  // node and owner asking the objects of repository `repo` (0: either) in
  // file space `fsId` named hl/ll (both null: any object of it).
  using AccessCheck = std::function<bool(const std::string &of, const std::string &node, const std::string &owner,
                                         uint8_t repo, uint32_t fsId, const std::string *hl, const std::string *ll)>;
  struct Request {
    std::string node;          // the signed-on node
    uint8_t codePage = 21;     // for texts (not object names)
    const PolicyDef *policy = nullptr;
    std::function<bool(const Bytes &)> send;
    std::string owner;         // the signed-on owner
    // Queries naming another node list only what this grants; without it
    // they list nothing of another node.
    AccessCheck mayRead;
    // The rules of node `of` read once, as a check that reads the database
    // no more: what a query streaming without the shared database asks.
    // Empty: mayRead is asked.
    std::function<AccessCheck(const std::string &of)> rulesOf;
    // Lets the other sessions have the shared database: a query on a
    // database file calls it once its own snapshot holds its first row, and
    // streams the rest from there. Empty: the database is held to the end.
    std::function<void()> releaseStore;
  };
  enum class Outcome { NotMine, Done, Refused, Failed };
  // Handles one verb inside a transaction. Refused: the update transaction
  // must end with vote 2 and `reason`. Failed: the connection ends (`why`).
  // A query sends its replies and its closing EndTxn itself; `txnOver` says so.
  Outcome handle(const Request &r, const Verb &v, uint8_t &reason, bool &txnOver, std::string &why);

  // Direct views for tests.
  std::vector<FileSpaceRow> fileSpaces(const std::string &node);
  std::vector<ObjectRow> objects(uint32_t fsId);
  // The data stored for an object, as received.
  std::string objectData(uint64_t id);

  // Reads the stored data of many objects, one after another, for one
  // restore stream: its statement is prepared once, and small objects that
  // lie one after another in the data file come from one read of it (the
  // file is only ever appended to, so bytes once read stay valid). It must
  // not outlive the stream, nor the inventory's database.
  class DataReader {
   public:
    // Reads the objects' places through `db`, a connection of the same
    // database (none: the inventory's own).
    explicit DataReader(Inventory &inv, sqlite3 *db = nullptr);
    ~DataReader();
    DataReader(const DataReader &) = delete;
    DataReader &operator=(const DataReader &) = delete;
    // Looks up object `id`: the size of its data (0 when there is no such
    // object). Its bytes then come through take().
    size_t seek(uint64_t id);
    // Bytes [from, from + n) of the object sought last (fewer where the
    // data file ends early); valid until the next call.
    std::string_view take(size_t from, size_t n);
    // Whether the object sought last has lost data: it was marked lost, or
    // part of it lies past the data file's end.
    bool damaged() const { return damaged_; }

   private:
    Inventory &inv_;
    sqlite3 *db_;
    sqlite3_stmt *st_ = nullptr;
    DataRuns runs_;          // where the object's data lies in the data file (none: inline_)
    size_t size_ = 0;
    size_t runAt_ = 0;       // the run take() found last, and the object's byte it starts at
    size_t runStart_ = 0;
    std::string inline_;     // the data of an object kept in the database
    std::string window_;     // data file bytes from winOff_ on
    int64_t winOff_ = -1;
    std::string piece_;      // a piece too large for the window
    bool damaged_ = false;   // see damaged()
    int64_t fileSize_ = -1;  // the data file's size when last looked at
  };

 private:
  Outcome fsAdd(const Request &r, const Verb &v, uint8_t &reason);
  Outcome fsUpd(const Request &r, const Verb &v, uint8_t &reason);
  Outcome fsDel(const Request &r, const Verb &v, uint8_t &reason);
  Outcome fsQry(const Request &r, const Verb &v, std::string &why);
  Outcome objIns(const Request &r, const Verb &v, bool archive, uint8_t &reason);
  Outcome backUpd(const Request &r, const Verb &v, uint8_t &reason);
  Outcome backDel(const Request &r, const Verb &v, uint8_t &reason);
  Outcome backRebind(const Request &r, const Verb &v, uint8_t &reason);
  Outcome archDel(const Request &r, const Verb &v, uint8_t &reason);
  Outcome backQry(const Request &r, const Verb &v, std::string &why);
  Outcome archQry(const Request &r, const Verb &v, std::string &why);
  Outcome archDescQry(const Request &r, const Verb &v, std::string &why);
  Outcome activeQry(const Request &r, const Verb &v, std::string &why);
  Outcome data(const Verb &v, uint8_t &reason);
  bool endQuery(const Request &r, bool any, bool otherNode = false);
  // The node a query names (the signed-on node when it names none), upper-cased.
  std::string askedNode(const Request &r, const std::string &wire) const;
  // Whether the asking node may see the object of node `of` (its own
  // always), by `check` (see accessFor).
  bool visible(const Request &r, const AccessCheck &check, const std::string &of, uint8_t repo, uint32_t fsId,
               const std::string *hl, const std::string *ll) const;
  // The check of another node's objects a query asks while it streams.
  AccessCheck accessFor(const Request &r, const std::string &of) const;
  // Whether a query streams without the shared database (see releaseStore).
  bool apart(const Request &r) const { return !readerPath_.empty() && r.releaseStore; }
  // Opens the objects of a file space a query lists (repository, type,
  // high-level pattern, active copies only) and reads the first one: apart,
  // once what the query wrote is committed, through a snapshot of its own,
  // the shared database then released. False when the snapshot cannot be
  // opened.
  bool openListing(const Request &r, QueryListing &l, uint32_t fsId, uint8_t repo, uint8_t type,
                   const std::string &hlPattern, bool activeOnly = false);
  // Ends a query's use of the shared database before it sends: commits
  // what it wrote (expiration) and releases the database. Nothing when it
  // is not apart.
  void letGo(const Request &r);

  std::optional<FileSpaceRow> fsById(const std::string &node, uint32_t id);
  // Whether the node has a file space of that id.
  bool fsExists(const std::string &node, uint32_t id);
  // The code page a file space's names are in (65001 when it is unknown),
  // and that of the file space an object verb names.
  uint16_t fsCodePage(uint32_t fsId);
  uint16_t namePage(const Verb &v);
  // A file space's owner and code page as the open transaction sees them:
  // every object verb asks for them, so the last one read is kept until
  // the transaction ends or a file-space verb runs (no other connection
  // writes while the transaction is open).
  struct FsSeen {
    uint32_t id = 0;
    bool found = false;
    std::string node;
    uint16_t codePage = 65001;
  };
  FsSeen fsLookup(uint32_t id);
  // The objects of a file space without their data.
  std::vector<ObjectRow> rows(uint32_t fsId);
  bool openDataFile(std::string &err);
  // Hands what the transaction appended up to `end` to the disk's writeback
  // once it makes a step, and has the data file synced in the background
  // once more has come in since the last such sync.
  void startWriteback(DataAppends &t, int64_t end);
  // The background syncs: asked for, made by a thread of their own.
  void askBackgroundSync();
  void backgroundSyncLoop();
  // Writes where the data of the object being received lies.
  bool flushPending();
  std::vector<ObjectRow> select(const char *where, const std::function<void(sqlite3_stmt *)> &bind);
  bool exec(const char *sql);
  // Applies the copy-group rules to the versions of one object name.
  void applyRetention(const Request &r, uint32_t fsId, uint8_t type, const std::string &hl, const std::string &ll,
                      bool deleted);
  void expire(const Request &r, uint32_t fsId);
  const CopyGroupDef *group(const Request &r, uint32_t mgmtClass, bool archive) const;

  sqlite3 *db_ = nullptr;
  InventorySettings settings_;
  std::optional<std::time_t> clock_;
  bool inTxn_ = false;       // an SQLite transaction is open
  int64_t dataTarget_ = 0;  // the object the Data verbs of this transaction extend
  int dataFd_ = -1;
  bool durable_ = false;      // a database file: commits sync the data file
  // Appends to the data file, from every connection: a write and the
  // reading back of where it landed go together.
  std::mutex dataMu_;
  // The background syncs (durable_ only): what was handed to writeback
  // since the last one was asked for, and the thread that makes them,
  // started at the first.
  std::atomic<int64_t> sinceBackgroundSync_{0};
  std::atomic<unsigned long> backgroundSyncs_{0};
  std::mutex syncMu_;
  std::condition_variable syncCv_;
  bool syncWanted_ = false, syncStop_ = false;
  std::thread syncer_;
  DataAppends txnAppends_;    // what the open transaction appended itself
  int64_t txnDataEnd_ = 0;    // where the data the open transaction placed ends
  int commitError_ = 0;       // see commitError
  DataRuns pendingRuns_;      // where dataTarget_'s data lies so far
  std::optional<FsSeen> fsSeen_;  // see fsLookup
  std::string readerPath_;   // see setReaderPath
  ReaderPool readers_;       // the queries' own connections of readerPath_
};

// Marks every object of the database whose data lies past dataSize (the
// size of its data file) as lost: a restore reports its data as missing.
// The count marked, or -1 with err.
long markLostData(sqlite3 *db, int64_t dataSize, std::string &err);

// Pattern match with the wire's wildcards: 0x18 any run of characters
// (delimiters included), 0x19 exactly one; `fold` compares without case.
bool invMatch(std::string_view pattern, std::string_view text, bool fold);

// Inventory settings of the configuration file; false when the key is not one.
bool parseInventorySetting(const std::string &key, const std::vector<std::string> &args, InventorySettings &s,
                           std::string &err);
extern const char *const kInventoryHelp;

} // namespace vldsrv

// The test server's restore side: object retrieval streams (ObjRtrv), the
// no-query restore stream with its confirms, transaction ends and mount
// requests, the restartable-restore records, and the access rules another
// node's requests are checked against. Rules and restartable restores live
// in the SQLite store beside the inventory; names reach SQL only as bound
// parameters, and every length a client sends is checked before use.
#pragma once

#include "srvinv.h"
#include "srvpolicy.h"
#include "srvverbs.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct sqlite3;

namespace vldsrv {

enum RestoreVerbCode : uint32_t {
  vAuthDel = 0x03,
  vAuthQry = 0x04,
  vObjRtrv = 0x48,
  vBeginObjData = 0x50,
  vEndObjData = 0x51,
  vNoQueryRestore = 0x53,
  vEndNoQueryRestore = 0x55,
  vMediaMount = 0x57,
  vMediaMountResp = 0x58,
  vRestoreQry = 0x62,
  vRestoreQryResp = 0x63,
  vCancelRestore = 0x64,
  vBackInsNorm = 0x8F,
  vAuthDef = 0xC1,
  vAuthQryResp = 0xC2,
};
// The name of a restore or authorisation verb, or nullptr.
const char *restoreVerbName(uint32_t code);

// Layouts this server and the client agree on (offsets from the verb's
// first byte). BeginObjData: the object id, high word then low word.
// EndObjData: the same id and a status byte. EndNoQueryRestore: a status.
namespace rsv {
constexpr size_t kObjIdHi = 4, kObjIdLo = 8, kBeginObjLen = 12, kObjStatus = 12, kEndObjLen = 13;
constexpr size_t kNqrStatus = 4, kEndNqrLen = 5;
}

// Reasons and statuses of the restore side.
constexpr uint8_t kStatusOk = 0;
constexpr uint8_t kStatusNoData = 5;          // EndObjData of an object stored without data
constexpr uint8_t kStatusDataMissing = 14;    // EndObjData of an object whose stored data is damaged or missing
constexpr uint8_t kStatusRestartImpossible = 37;  // EndNoQueryRestore: no restore to resume
constexpr uint8_t kReasonNoSuchRestore = 23;  // CancelRestore of no listed restore
constexpr uint8_t kReasonNoSuchRule = 24;     // AuthDel of no rule of the node
constexpr uint8_t kReasonConfirmDeclined = 25;  // the client said no to a Confirm of ObjRtrv
constexpr uint8_t kReasonUnknownNode = 28;    // AuthDef naming a node the server does not know

struct RestoreSettings {
  size_t chunk = 0;          // data bytes per Data/ExtendedData verb; 0: the most one verb takes
  int confirmEvery = 0;      // > 0: a Confirm after every n objects
  int endTxnEvery = 0;       // > 0: a no-query restore sends EndTxn after every n objects
  int mountEvery = 0;        // > 0: a no-query restore sends MediaMount before every nth object
  int dropAfter = -1;        // >= 0: a no-query restore, not a restart, is cut after n objects
  int dropInObject = 0;      // > 0: the connection is cut half-way through the data of the nth object
                             // any restore stream sends (counted over the server's life, 1 the first)
  bool cutInVerb = false;    // the cut of dropInObject comes inside a data verb: its head and half of
                             // its data are sent, not the rest
  int holdInObject = 0;      // > 0: the data of the nth object (counted as for dropInObject) stops half-way
                             // and the server waits until the client's side of the connection closes
  int shortInObject = 0;     // > 0: the nth object (counted as for dropInObject) is sent with half of its
                             // data and ended as if whole, as a server that lost data without noticing
  // Called with n before the data of the nth object any restore stream
  // sends (counted as for dropInObject); a test holds a stream there.
  std::function<void(int)> objectHook;
};

struct AuthRule {
  uint32_t id = 0;
  std::string node;          // the node whose objects the rule opens
  uint8_t kind = 11;         // 11 backup, 10 archive
  std::string toNode, toOwner;  // patterns as received (0x18, 0x19 marks)
  uint32_t fsId = 0;
  std::string hl, ll;        // server form: hl ends with the delimiter, ll lacks it
};

struct RestartRecord {
  uint32_t id = 0;           // sent at offset 53 of VB_RestoreQryResp; CancelRestore names it
  std::string node, requester, owner;
  ServerDate7 started{}, pit{};
  uint8_t opt[6] = {};       // option bytes 1 to 6
  uint32_t word1 = 0, word2 = 0;
  uint32_t fsId = 0;
  std::string spec;          // the restart data as the client sent it
  std::string lastName;      // the restart point: high-level name, a zero byte, low-level name of the
                             // last object the client said it finished (empty: none yet)
};

class Restorer {
 public:
  bool open(sqlite3 *db, std::string &err);
  RestoreSettings &settings() { return settings_; }
  // Where an object's data is read from when it is sent (the inventory's
  // data file), so that a query never carries the data of what it lists.
  // None: objects are sent without data.
  void setDataSource(Inventory *inv) { inv_ = inv; }
  // Where the restore side's notes go (an object whose data is missing, a
  // restore it could not make restartable).
  void setNote(std::function<void(const std::string &)> note) { note_ = std::move(note); }
  // The database file: a no-query restore reads it through a read-only
  // connection of its own, a snapshot, while other sessions write. Empty
  // (an in-memory database): it reads through the shared connection.
  void setReaderPath(const std::string &path) { readerPath_ = path; }

  struct Request {
    std::string node, owner;   // the signed-on node and owner
    uint8_t codePage = 21;
    bool largeBuffers = false; // the client takes ExtendedData
    const PolicyDef *policy = nullptr;
    std::function<bool(const Bytes &)> send;
    // Reads the client's next verb (recorded); false when the connection fails.
    std::function<bool(Verb &)> recv;
    std::function<bool(const std::string &)> nodeKnown;
    // Sends verbs laid end to end in one write, each recorded as a verb of
    // its own; `ends` holds where each one ends in `run`. When empty, they
    // go one send each.
    std::function<bool(const Bytes &run, const std::vector<size_t> &ends)> sendRun;
    // The shared database, for a no-query restore that reads through a
    // connection of its own: takeStore gets it (false when it stayed busy),
    // releaseStore lets the other sessions have it. Empty: the database
    // is held for the whole request.
    std::function<bool()> takeStore;
    std::function<void()> releaseStore;
  };
  using Outcome = Inventory::Outcome;
  // As Inventory::handle; inTxn says whether a BeginTxn is open.
  Outcome handle(const Request &r, const Verb &v, bool inTxn, uint8_t &reason, bool &txnOver, std::string &why);
  void beginTxn() { pending_.clear(); }
  // Applies the rule and restart changes of the transaction when it commits.
  void endTxn(bool commit);

  // Whether a rule of node `of` opens to `node` signed on with `owner` the
  // objects of repository `repo` (0: either) in file space fsId named
  // hl/ll (server form; both null: any object of the file space).
  bool grants(const std::string &of, const std::string &node, const std::string &owner, uint8_t repo, uint32_t fsId,
              const std::string *hl, const std::string *ll);
  // As above, with the rules of the node read beforehand (rules()).
  static bool grants(const std::vector<AuthRule> &rules, const std::string &node, const std::string &owner,
                     uint8_t repo, uint32_t fsId, const std::string *hl, const std::string *ll);

  // Direct views for tests.
  std::vector<AuthRule> rules(const std::string &node);
  std::vector<RestartRecord> restarts(const std::string &node);

 private:
  struct Object;
  Outcome objRtrv(const Request &r, const Verb &v, std::string &why);
  Outcome noQueryRestore(const Request &r, const Verb &v, std::string &why);
  Outcome restoreQry(const Request &r, const Verb &v, std::string &why);
  Outcome cancelRestore(const Request &r, const Verb &v, uint8_t &reason);
  Outcome authDef(const Request &r, const Verb &v, uint8_t &reason);
  Outcome authDel(const Request &r, const Verb &v, uint8_t &reason);
  Outcome authQry(const Request &r, std::string &why);
  bool mayRead(const Request &r, const Object &o);
  // As mayRead, with the rules of the object's node read beforehand.
  static bool mayRead(const Request &r, const Object &o, const std::vector<AuthRule> &rulesOfNode);
  static bool sameNode(const std::string &a, const std::string &b);
  static void readObject(sqlite3_stmt *st, Object &o);
  // The verbs of one restore stream, gathered into writes of a bounded size.
  class Stream;
  size_t chunkSize(const Request &r) const;
  // The head of a Data or ExtendedData verb of n data bytes, as the client
  // takes it; its length.
  static size_t dataHead(const Request &r, size_t n, uint8_t *head);
  bool sendData(Stream &out, const char *data, size_t size);
  // Adds the verb that opens the object (`lead`, leadLen bytes), its data
  // and its EndObjData, and nothing else; or sends the cut of dropInObject
  // when this object is the one.
  bool sendObjectData(Stream &out, const uint8_t *lead, size_t leadLen, const Object &o, std::string &why);
  bool awaitReply(const Request &r, uint32_t want, Verb &got);
  std::vector<RestartRecord> selectRestarts(const char *where, const std::function<void(sqlite3_stmt *)> &bind);

  sqlite3 *db_ = nullptr;
  Inventory *inv_ = nullptr;
  std::string readerPath_;
  RestoreSettings settings_;
  std::vector<std::function<void()>> pending_;
  std::atomic<int> objectsSent_{0};
  std::function<void(const std::string &)> note_;
  void note(const std::string &text) const {
    if (note_) note_(text);
  }
};

bool parseRestoreSetting(const std::string &key, const std::vector<std::string> &args, RestoreSettings &s,
                         std::string &err);
extern const char *const kRestoreHelp;

} // namespace vldsrv

// A small VELD server for tests and the demo: listens on loopback, serves
// every connection on a thread of its own, side by side, keeps its state in
// the SQLite store, records every verb received and sent, and injects faults
// on demand. It owns its listening socket, its threads and its store; it
// never listens on anything but 127.0.0.1.
//
// The connections share one database connection through a gate: a
// connection holds it for one verb, or from a transaction's first verb that
// needs the database to the transaction's end, so the writes of a
// transaction land together. An update transaction of inventory requests
// (a backup's) needs it only at its end: its requests are kept with the
// connection as they come, its objects' data goes to the data file at
// once, and its EndTxn takes the gate to apply the requests in one short
// SQLite transaction. So no session holds the gate while its client is
// busy or waits for its user, and a reader waits for at most the applying
// of one transaction of another session. A no-query restore on a database
// file holds it only while it starts and at each restart point: it reads
// through a snapshot of its own. A session that cannot get the gate within
// `busyWaitMs` gets the server's busy answer (sign-on reason 1, or the
// transaction's EndTxn with vote 2 and reason 15) instead of waiting on.
#pragma once

#include "srvpolicy.h"
#include "srvdes.h"
#include "srvfaults.h"
#include "srvinv.h"
#include "srvrestore.h"
#include "srvsched.h"
#include "srvstore.h"
#include "srvverbs.h"

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vldsrv {

constexpr uint8_t kCompressAlways = 1, kCompressNever = 2, kCompressClientDecides = 3;
// "yes", "no" or "client" as the setting; false for any other word.
bool parseCompression(const std::string &word, uint8_t &setting);

struct ServerConfig {
  uint16_t port = 0;           // 0: the system picks one
  std::string database;        // empty: in memory
  std::string serverName = "VLDTEST";
  std::string serverText = "VELD test server";
  uint16_t version = 5, release = 1, level = 0, sublevel = 0;
  uint8_t codePage = kCodePageAscii;
  std::vector<unsigned> capabilities = {5, 6}; // server capability bits announced
  uint8_t authentication = 0;  // SignOnResp byte 15: 1 runs the DES challenge
  DesConstants des;            // the enciphering constants shared with the client
  bool registrationOpen = false;
  // SignOnResp byte 10, the compression setting: 1 the client compresses,
  // 2 it never does, 3 the client decides (its COMPRESSION option).
  uint8_t compression = kCompressClientDecides;
  // Objects per transaction: enough that the client's byte limit (2 MB by
  // default) closes a transaction of small files, not this count; each
  // transaction costs two round trips and a sync of the data and the log.
  uint16_t objectsPerTxn = 1024;
  uint32_t commTimeout = 60;   // SignOnEResp word
  Bytes eventVector = Bytes(125, 0);
  std::string signOnText = "Welcome";
  int forcedReason = -1;       // >= 0: every SignOnResp carries this reason
  int forcedEReason = -1;      // >= 0: SignOnEResp carries this reason
  std::vector<NodeRecord> nodes;
  // The option set every node gets; with optionSet false a node has none
  // (the query ends with vote 2, reason 2).
  bool optionSet = true;
  std::vector<ServerOption> options;
  size_t optionItemsPerResp = 4;       // items per OptQryResp verb
  // Policy domains by name; a node's domain is NodeRecord::domain, the
  // default domain for nodes without one.
  std::vector<PolicyDef> policies = {standardPolicy()};
  std::string defaultDomain = "STANDARD";
  // Faults on demand: bytes appended to the option data or the policy data
  // as they are (malformed items), a second PSQryResp, and the vote and
  // reason an update transaction ends with (vote 2 aborts).
  Bytes extraOptionBytes;
  Bytes extraPolicyBytes;
  // Sent as they are at the head of the option set's reply stream (a
  // malformed or an unexpected verb); the responses and the closing EndTxn
  // follow as usual.
  Bytes optionStreamHead;
  bool secondPolicyResp = false;
  uint8_t txnVote = 1, txnReason = 0;
  uint8_t confirmVote = 1;
  // File spaces and objects: response forms and query faults.
  InventorySettings inventory;
  // Restore streams: chunking, interleaved verbs, a cut restore.
  RestoreSettings restore;
  // Keeps the exchange for record() and exchange(); a server that nobody
  // asks (the program) goes without.
  bool record = true;
  // How long a session waits for the database before the busy answer.
  int busyWaitMs = 60000;
  // The server's notes (a transaction it could not keep, data it found
  // missing) also go to standard error, each as a line "vldserver: ...".
  bool log = false;
  // Called with n once the nth update transaction that landed is committed,
  // before its EndTxn is answered (a test stops its client there).
  std::function<void(int)> committedHook;
  // Called with the code of every verb a client sends as it arrives, on
  // its connection's thread, before it is handled (a test holds the
  // connection there: the client's sends then wait once the connection's
  // buffers are full).
  std::function<void(uint32_t)> verbHook;
  // > 0: the receive buffer of every connection (SO_RCVBUF), which bounds
  // what a client can send ahead of the server's reading.
  int receiveBuffer = 0;
};

// The reasons of the busy answer: a sign-on refused because the server has
// no resources for another session now, and a transaction to be tried again.
constexpr uint8_t kSignOnBusyReason = 1;
constexpr uint8_t kTxnBusyReason = 15;

// Reads the text form of the configuration ("key value" lines, '#' starts a
// comment). Returns false and fills err with the line at fault.
bool parseConfig(const std::string &text, ServerConfig &cfg, std::string &err);
extern const char *const kConfigHelp;

struct RecordedVerb {
  int connection = 0;   // 1 for the first connection served
  bool fromClient = false;
  uint32_t code = 0;
  Bytes bytes;          // the client's data verbs: their header only
};

class TestServer {
 public:
  explicit TestServer(ServerConfig cfg = {});
  ~TestServer();
  TestServer(const TestServer &) = delete;
  TestServer &operator=(const TestServer &) = delete;

  // Opens the store, binds 127.0.0.1 on the configured port and starts
  // serving. Returns false and fills error() on failure.
  bool start();
  void stop();
  uint16_t port() const { return port_; }
  const std::string &error() const { return error_; }
  Store &store() { return store_; }
  Inventory &inventory() { return inv_; }
  Restorer &restorer() { return rest_; }
  Scheduler &scheduler() { return sched_; }

  // Faults. Counting is over the server's whole life; nth = 1 is the first
  // verb of that code (code 0 matches any verb).
  // Close the connection, without a reply, when the nth verb of `code` arrives.
  void dropAt(uint32_t code, int nth = 1);
  // Answer the nth verb of `code` with exactly these bytes instead of the
  // normal reply (a chosen verb or malformed bytes); with thenClose the
  // connection is closed right after them.
  void replyWith(uint32_t code, Bytes reply, int nth = 1, bool thenClose = false);
  // Update transactions the server aborts (and rolls back) on purpose.
  TxnFaults &txnFaults() { return txnFaults_; }

  // Closes the connections being served now (as a network failure would).
  void dropConnection();
  // Takes the database as a session's transaction would, until the hold
  // goes (a test of the busy answer).
  class DatabaseHold {
   public:
    explicit DatabaseHold(TestServer &s) : s_(s) { s_.takeGate(24 * 3600 * 1000); }
    ~DatabaseHold() { s_.releaseGate(); }
    DatabaseHold(const DatabaseHold &) = delete;
    DatabaseHold &operator=(const DatabaseHold &) = delete;

   private:
    TestServer &s_;
  };
  std::unique_ptr<DatabaseHold> holdDatabase() { return std::make_unique<DatabaseHold>(*this); }
  // Busy answers given over the server's life.
  int busyAnswers() const { return busy_.load(); }
  // Counts of the challenge's outcomes over the server's life.
  int authFailures() const { return authFailures_.load(); }

  std::vector<RecordedVerb> record() const;
  // The exchange in order as "C:Identify", "S:IdentifyResp", ... .
  std::vector<std::string> exchange() const;
  void clearRecord();
  int connectionsServed() const { return connections_.load(); }
  // Waits (at most ms) until the server thread sits in its accept loop with
  // no connection open. A test that forks must do so only then: a thread that
  // holds an allocator lock at the fork leaves the child deadlocked.
  bool waitIdle(int ms = 10000) const;
  // Waits up to `ms` milliseconds until `n` connections have ended.
  bool waitClosed(int n, int ms = 5000) const;
  // Why the last connection ended: "signoff", "peer closed", "bad check byte",
  // "bad length", "malformed SignOn", "unexpected verb", "fault drop", ...
  std::string lastClose() const;
  // What the server noted: a transaction aborted for want of space, an
  // object whose data is missing, a restore it could not make restartable.
  std::vector<std::string> notes() const;
  // The events the client logged through EventLog verbs, in order.
  std::vector<EventRecord> events() const;

 private:
  struct Conn;
  void run();
  void serve(int fd, int number);
  // Whether the verb reads or writes the store (it then needs the gate).
  static bool needsStore(const Conn &c, const Verb &v);
  // Whether the verb is kept with the connection until its transaction
  // takes the gate: an inventory update request, or data, of a transaction
  // that has not needed the database yet.
  static bool keeps(const Conn &c, const Verb &v);
  bool keep(Conn &c, const Verb &v, std::string &why);
  // The connection's transaction has just taken the gate: it begins on the
  // inventory and the restore side, and the requests it kept are applied in
  // order, as on arrival. `dataSynced`: the data they appended has been
  // synced since. False ends the connection.
  bool applyKept(Conn &c, bool dataSynced, std::string &why);
  static void dropKept(Conn &c);
  // A request to the inventory on behalf of the connection.
  Inventory::Request invRequest(Conn &c, std::string &why);
  // A verb of a transaction that did not get the database: update requests
  // are dropped, the EndTxn or a query gets the busy answer.
  bool handleDenied(Conn &c, const Verb &v, std::string &why);
  void reapWorkers(bool all);
  // Handles one verb; false ends the connection with `why` set.
  bool handle(Conn &c, const Verb &v, std::string &why);
  // Records and writes one verb; false, with `why` set, when the write fails.
  bool send(Conn &c, const Bytes &b, std::string &why);
  // Verbs laid end to end (`ends`: where each ends) in one write, each
  // recorded as a verb of its own.
  bool sendRun(Conn &c, const Bytes &run, const std::vector<size_t> &ends, std::string &why);
  // Adds a verb to the connection's run, written once it holds about 64 KB.
  bool gather(Conn &c, const Bytes &b, std::string &why);
  // Writes what the run holds.
  bool flushRun(Conn &c, std::string &why);
  bool sendSignOnReplies(Conn &c, std::string &why);
  bool handleSignOnAuth(Conn &c, const Verb &v, std::string &why);
  // Keeps this sign-on as the node's last access; gives the one before it.
  std::array<uint8_t, 7> noteSignOn(const Conn &c);
  bool handleTxnVerb(Conn &c, const Verb &v, std::string &why);
  const PolicyDef *policyFor(const std::string &node);
  void recordVerb(int conn, bool fromClient, uint32_t code, const Bytes &b);
  static RecordedVerb recorded(int conn, bool fromClient, uint32_t code, const uint8_t *p, size_t n);

  ServerConfig cfg_;
  Store store_;
  Inventory inv_;
  Restorer rest_;
  Scheduler sched_;
  std::string error_;
  int listenFd_ = -1;
  std::vector<int> lockFds_;  // the database and data files, locked while this server serves them
  bool lockDatabase();
  void unlockDatabase();
  std::mutex connMu_;       // guards live_ against close and reuse
  std::map<int, int> live_; // connection number -> descriptor, while served
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> workers_;  // the accept thread's alone
  // The database, see above: taken or not, waited for on the condition.
  // (A flag under a mutex rather than a timed mutex, whose timed wait the
  // thread sanitizer does not follow.)
  std::mutex gateMu_;
  std::condition_variable gateFree_;
  bool gateTaken_ = false;
  // Releases the gate the connection holds (nothing when it holds none).
  void letStoreGo(Conn &c);
  // Takes the gate within ms milliseconds; false when it stayed taken.
  bool takeGate(int ms);
  void releaseGate();
  std::atomic<int> busy_{0};
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<bool> idle_{false};
  std::atomic<int> closed_{0};
  std::atomic<int> authFailures_{0};
  std::atomic<int> committed_{0};  // update transactions committed (see committedHook)

  mutable std::mutex mu_;
  std::vector<RecordedVerb> record_;
  std::vector<std::string> notes_;
  void note(const std::string &text);
  // The files a start made (removed again when the start fails).
  std::vector<std::string> made_;
  bool startServing();
  bool dataFileWhole();
  void removeMade();
  std::vector<EventRecord> events_;
  std::string lastClose_;
  std::map<uint32_t, int> seen_; // verbs received per code
  int seenAny_ = 0;
  struct DropFault { uint32_t code; int nth; };
  struct ReplyFault { uint32_t code; int nth; Bytes reply; bool thenClose; };
  std::vector<DropFault> drops_;
  std::vector<ReplyFault> replies_;
  TxnFaults txnFaults_;
};

} // namespace vldsrv

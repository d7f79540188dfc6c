// The test server: loopback listener, connection threads, sign-on
// sequence, verb record and fault injection. Every connection is served on
// a thread of its own; the store is shared through the gate (see the
// header), the record and the fault lists under a lock.

#include "testserver.h"
#include "srvnames.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <arpa/inet.h>
#include <chrono>
#include <thread>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace vldsrv {

namespace {

// Acknowledges at once everything received so far, before the connection
// waits for more. A client that holds back a small write until its last one
// is acknowledged (Nagle's rule, TCPNODELAY off, the default) would
// otherwise wait for the delayed acknowledgement (40 ms and more) while this
// side waits for the very bytes it holds: at the end of every transaction,
// where the last short write carries the EndTxn. A failure only leaves the
// acknowledgement delayed.
void acknowledgeReceived(int fd) {
  int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

// Reads the client's verbs through a buffer: many small verbs come in one
// receive, and the body of a large one is received straight into the verb.
// Checks the header as readVerb does.
class VerbReader {
 public:
  bool buffered() const { return end_ > start_; }
  // Takes what has arrived without waiting. True when that was anything
  // or the receive failed: while data stream in, the next verb is read
  // without a poll first. A failure is kept for next() to report (the
  // socket does not report it twice); a close is left to next() too.
  bool takeArrived(int fd) {
    if (start_ == end_) start_ = end_ = 0;
    if (end_ == buf_.size()) return false;
    ssize_t r;
    do r = ::recv(fd, buf_.data() + end_, buf_.size() - end_, MSG_DONTWAIT);
    while (r < 0 && errno == EINTR);
    if (r < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
      failed_ = true;
      return true;
    }
    if (r == 0) return false;
    end_ += static_cast<size_t>(r);
    return true;
  }
  ReadResult next(int fd, Verb &out) {
    ReadResult rr = need(fd, kHeaderSize);
    if (rr != ReadResult::Ok) return rr;
    const uint8_t *h = buf_.data() + start_;
    if (h[srvname::kHdrCheck] != kCheckByte) return ReadResult::BadCheckByte;
    size_t headerSize = kHeaderSize;
    uint32_t code = h[srvname::kHdrCode];
    size_t total = get16(h);
    if (h[srvname::kHdrCode] == kExtendedMarker) {
      rr = need(fd, kExtHeaderSize);
      if (rr != ReadResult::Ok) return rr;
      h = buf_.data() + start_;
      headerSize = kExtHeaderSize;
      code = get32(h + srvname::kHdrExtCode);
      total = get32(h + srvname::kHdrExtLength);
    }
    if (total < headerSize || total > kMaxVerb) return ReadResult::BadLength;
    out.code = code;
    const size_t have = std::min(total, end_ - start_);
    out.bytes.assign(buf_.data() + start_, buf_.data() + start_ + have);
    start_ += have;
    if (have == total) return ReadResult::Ok;
    out.bytes.resize(total);
    return recvAll(fd, out.bytes.data() + have, total - have);
  }

 private:
  // At least n bytes buffered.
  ReadResult need(int fd, size_t n) {
    if (end_ - start_ >= n) return ReadResult::Ok;
    if (failed_) return ReadResult::IoError;
    if (start_ > 0) {
      std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    while (end_ < n) {
      acknowledgeReceived(fd);
      const ssize_t r = ::recv(fd, buf_.data() + end_, buf_.size() - end_, 0);
      if (r == 0) return ReadResult::Closed;
      if (r < 0) {
        if (errno == EINTR) continue;
        return ReadResult::IoError;
      }
      end_ += static_cast<size_t>(r);
    }
    return ReadResult::Ok;
  }
  static ReadResult recvAll(int fd, uint8_t *p, size_t n) {
    while (n > 0) {
      acknowledgeReceived(fd);
      const ssize_t r = ::recv(fd, p, n, MSG_WAITALL);
      if (r == 0) return ReadResult::Closed;
      if (r < 0) {
        if (errno == EINTR) continue;
        return ReadResult::IoError;
      }
      p += r;
      n -= static_cast<size_t>(r);
    }
    return ReadResult::Ok;
  }
  std::vector<uint8_t> buf_ = std::vector<uint8_t>(64 * 1024);
  size_t start_ = 0, end_ = 0;
  bool failed_ = false;  // a receive without waiting failed
};

// Where a connection is in the DES challenge of SignOnAuth.
constexpr int kAuthNone = 0;
constexpr int kAuthChallengeDue = 1;  // the client's K and R1 come next
constexpr int kAuthAnswerDue = 2;     // the client's R2 comes next

} // namespace

struct TestServer::Conn {
  int fd = -1;
  int number = 0;
  VerbReader reader;
  bool identified = false;
  bool awaitingEnhanced = false; // SignOn read, SignOnEnhanced expected next
  bool signedOn = false;
  SignOnReq signOn;
  int authStage = kAuthNone;
  Block sessionKey{};   // K, from the client's challenge
  Block challenge{};    // R2, the server's challenge
  bool authenticated = false; // the challenge succeeded: VerUpd is enciphered
  bool inTxn = false;
  bool holdsGate = false;   // this connection has the database (see needsStore)
  bool denied = false;      // the verb being handled did not get the database
  bool signOnDenied = false;  // the SignOn did not get it: its SignOnEnhanced is answered busy at once
  bool txnDenied = false;   // the open transaction did not get it
  // An update transaction that has not needed the database yet keeps its
  // inventory requests here, without their data, which went to the data
  // file as it came (see keeps()); they are applied once it takes the gate.
  struct Kept {
    Verb verb;
    DataRuns data;  // an insert's data, where it landed
  };
  bool keeping = false;
  std::vector<Kept> kept;
  size_t keptBytes = 0;
  DataAppends keptAppends;
  bool queryEnded = false;  // the last verb was a query the server's EndTxn closed
  uint8_t vote = srvname::kVoteCommit, reason = srvname::kTxnReasonNone; // the verdict the server's EndTxn carries
  int storeError = 0;       // the errno of a write of the open transaction that failed
  Bytes run;                // verbs gathered for one write, and where each ends
  std::vector<size_t> ends;
};

// The capability bits the server announces in IdentifyResp.
static std::array<uint8_t, 16> announcedCaps(const ServerConfig &cfg) {
  std::array<uint8_t, 16> caps{};
  for (unsigned bit : cfg.capabilities) setCapBit(caps, bit);
  return caps;
}

TestServer::TestServer(ServerConfig cfg) : cfg_(std::move(cfg)) {}

TestServer::~TestServer() { stop(); }

// A database file is served by one server at a time: the server holds an
// exclusive lock on the database file and on its data file for as long as
// it serves, and a second one on either refuses to start. Two servers would
// each append to the data file and record the objects' places in it for
// themselves, and two names of one file (a symbolic or hard link, another
// spelling of the path) would give each its own log beside it. The lock is
// taken on the files themselves, so every name of them finds it; the data
// file is the one beside the database's real path, where the inventory
// opens it. Administration from another process (srvadmin) never takes
// these locks.
namespace {
// The files the servers of this process hold locked. A lock is looked up
// here before the file is opened: closing a descriptor of the database file
// would drop the locks SQLite holds on it for this process's connections,
// so a second server in this process never opens the file a first one
// serves.
std::mutex gLockedMu;
std::set<std::pair<dev_t, ino_t>> gLocked;
} // namespace

bool TestServer::lockDatabase() {
  if (cfg_.database.empty() || cfg_.database == ":memory:") return true;
  auto lockOne = [this](const std::string &path, bool &taken) {
    taken = false;
    std::lock_guard<std::mutex> g(gLockedMu);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && gLocked.count({st.st_dev, st.st_ino})) {
      taken = true;
      return false;
    }
    // Made here when it is not there: exclusively, so that a start that
    // fails knows which files it made and removes them again.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) made_.push_back(path);
    else if (errno == EEXIST) fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      error_ = "cannot open " + path + ": " + std::strerror(errno);
      return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0) {
      lockFds_.push_back(fd);
      gLocked.insert({st.st_dev, st.st_ino});
      return true;
    }
    const int e = errno;
    ::close(fd);
    if (e != EWOULDBLOCK) {
      error_ = "cannot lock " + path + ": " + std::strerror(e);
      return false;
    }
    taken = true;
    return false;
  };
  bool taken = false;
  if (lockOne(cfg_.database, taken)) {
    char *real = ::realpath(cfg_.database.c_str(), nullptr);
    const std::string data = (real ? std::string(real) : cfg_.database) + "-data";
    std::free(real);
    if (lockOne(data, taken)) return true;
  }
  unlockDatabase();
  if (!taken) return false;
  Store other;
  const std::string who = other.openExisting(cfg_.database, true) ? other.server() : "";
  error_ = cfg_.database + " is served by another vldserver" + (who.empty() ? "" : " (" + who + ")") +
           "; a database file is served by one server at a time";
  return false;
}

void TestServer::unlockDatabase() {
  std::lock_guard<std::mutex> g(gLockedMu);
  for (int fd : lockFds_) {
    struct stat st {};
    if (::fstat(fd, &st) == 0) gLocked.erase({st.st_dev, st.st_ino});
    ::close(fd);
  }
  lockFds_.clear();
}

// A start that fails leaves nothing behind: the files it made are removed
// (with SQLite's log and index of a database it made) and the database
// file is let go.
bool TestServer::start() {
  made_.clear();
  if (startServing()) return true;
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
  store_.close();
  removeMade();
  unlockDatabase();
  return false;
}

// The data file holds every byte the database's objects point at: one that
// is missing or shorter (cut, or not the file that belongs to this
// database) would have a restore send what is not there, so the server
// does not start on it.
bool TestServer::dataFileWhole() {
  const int64_t end = inv_.dataEnd(), size = inv_.dataFileSize();
  if (end <= size) return true;
  const std::string data = cfg_.database + "-data";
  const bool missing = std::find_if(made_.begin(), made_.end(), [&](const std::string &p) {
                         return p.size() >= 5 && p.compare(p.size() - 5, 5, "-data") == 0;
                       }) != made_.end();
  error_ = (missing ? data + " is missing" : data + " holds " + std::to_string(size) + " bytes") +
           ", but the objects of " + cfg_.database + " have their data in it up to byte " + std::to_string(end) +
           ". Put back the data file that was copied with the database, or mark the objects whose data is gone "
           "as lost (vldserver --db " + cfg_.database + " data lost); the server does not start until then";
  return false;
}

void TestServer::removeMade() {
  for (const std::string &path : made_) {
    ::unlink(path.c_str());
    if (path == cfg_.database) {
      ::unlink((path + "-wal").c_str());
      ::unlink((path + "-shm").c_str());
    }
  }
  made_.clear();
}

bool TestServer::startServing() {
  if (!lockDatabase()) return false;
  const bool onFile = !lockFds_.empty();
  struct stat dbStat {};
  if (onFile && std::find(made_.begin(), made_.end(), cfg_.database) == made_.end() &&
      ::stat(cfg_.database.c_str(), &dbStat) == 0 && dbStat.st_size == 0)
    note(cfg_.database + " is an empty file: a new store is made in it");
  if (!store_.open(cfg_.database)) {
    error_ = "cannot open the store: " + store_.error();
    return false;
  }
  // Another process's write lock on the database is waited for as long as
  // a session waits for the database.
  sqlite3_busy_timeout(store_.handle(), cfg_.busyWaitMs);
  std::string invErr;
  if (!inv_.open(store_.handle(), invErr)) {
    error_ = "cannot open the inventory: " + invErr;
    return false;
  }
  if (onFile && !dataFileWhole()) return false;
  inv_.settings() = cfg_.inventory;
  if (!rest_.open(store_.handle(), invErr)) {
    error_ = "cannot open the restore tables: " + invErr;
    return false;
  }
  rest_.settings() = cfg_.restore;
  rest_.setDataSource(&inv_);
  rest_.setNote([this](const std::string &text) { note(text); });
  if (!lockFds_.empty()) {
    rest_.setReaderPath(cfg_.database);
    inv_.setReaderPath(cfg_.database);
  }
  if (!sched_.open(store_.handle(), invErr)) {
    error_ = "cannot open the schedule tables: " + invErr;
    return false;
  }
  for (const auto &n : cfg_.nodes)
    if (!store_.putNode(n)) {
      error_ = "cannot store node " + n.name + ": " + store_.error();
      return false;
    }
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) {
    error_ = "socket failed";
    return false;
  }
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(cfg_.port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listenFd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(listenFd_, 16) != 0) {
    error_ = "cannot listen on 127.0.0.1 port " + std::to_string(cfg_.port);
    ::close(listenFd_);
    listenFd_ = -1;
    return false;
  }
  socklen_t len = sizeof a;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr *>(&a), &len);
  port_ = ntohs(a.sin_port);
  if (!lockFds_.empty()) store_.setServer(static_cast<long>(::getpid()), port_);
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
  return true;
}

void TestServer::stop() {
  if (!thread_.joinable()) {
    unlockDatabase();  // a start that failed after the lock
    return;
  }
  stopping_ = true;
  dropConnection();
  thread_.join();
  reapWorkers(true);
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
  unlockDatabase();
}

bool TestServer::waitIdle(int ms) const {
  for (int waited = 0; waited < ms; waited += 5) {
    if (idle_) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return idle_;
}

// Joins the connection threads that have ended (all of them, once the
// connections were shut down, when `all`).
void TestServer::reapWorkers(bool all) {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (all || it->done->load()) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void TestServer::run() {
  while (!stopping_) {
    reapWorkers(false);
    pollfd p{listenFd_, POLLIN, 0};
    idle_ = workers_.empty();
    if (::poll(&p, 1, 50) <= 0) continue;
    idle_ = false;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A reply is several verbs written one by one (BeginObjData, data,
    // EndObjData, EndTxn): without this the small ones wait for the
    // client's delayed acknowledgement.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (cfg_.receiveBuffer > 0)
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &cfg_.receiveBuffer, sizeof cfg_.receiveBuffer);
    int number = ++connections_;
    {
      std::lock_guard<std::mutex> g(connMu_);
      live_[number] = fd;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back({std::thread([this, fd, number, done] {
                          serve(fd, number);
                          {
                            // Forgotten and closed under the lock, so that a shutdown
                            // from another thread never reaches a descriptor number
                            // already reused.
                            std::lock_guard<std::mutex> g(connMu_);
                            live_.erase(number);
                            ::close(fd);
                          }
                          done->store(true);
                        }),
                        done});
  }
}

bool TestServer::takeGate(int ms) {
  std::unique_lock<std::mutex> g(gateMu_);
  if (!gateFree_.wait_for(g, std::chrono::milliseconds(ms), [this] { return !gateTaken_; })) return false;
  gateTaken_ = true;
  return true;
}

void TestServer::releaseGate() {
  {
    std::lock_guard<std::mutex> g(gateMu_);
    gateTaken_ = false;
  }
  gateFree_.notify_one();
}

bool TestServer::needsStore(const Conn &c, const Verb &v) {
  if (c.txnDenied || keeps(c, v)) return false;
  switch (v.code) {
  case vSignOff:
  case vPing:
  case vEventLog:
  case vIdentify:
    return false;
  case vSignOn:  // SignOnEnhanced follows: the store is read then
    return !c.awaitingEnhanced && !c.signedOn;
  case vBeginTxn:  // the transaction takes the store at its first verb that needs it
  case vBeginTxnEnhanced:
    return false;
  case vEndTxn:  // the client's abort of a transaction that kept its requests, or one whose
                 // data could not be written: nothing to undo
    return !(c.keeping && v.bytes.size() >= srvname::kEndTxnSize &&
             (v.bytes[srvname::kEndTxnVote] == srvname::kVoteAbort || c.keptAppends.error));
  default:
    return true;
  }
}

// What one transaction may keep of its requests: far more than the client's
// transactions hold (a few hundred bytes an object); one that keeps sending
// beyond it takes the gate and goes on as on the database.
constexpr size_t kKeptBound = 16 * 1024 * 1024;

bool TestServer::keeps(const Conn &c, const Verb &v) {
  if (!c.keeping || c.holdsGate || c.txnDenied) return false;
  switch (v.code) {
  case vData:
  case vExtendedData:
    return true;
  case vFSAdd: case vFSUpd: case vFSDel: case vBackIns: case vArchIns: case vBackUpd: case vBackDel:
  case vBackRebind: case vArchDel:
    return c.keptBytes < kKeptBound;
  default:
    return false;
  }
}

bool TestServer::keep(Conn &c, const Verb &v, std::string &why) {
  if (v.code == vData || v.code == vExtendedData) {
    // Data that follows no insert belongs to no object: dropped, as the
    // inventory drops it. An insert's data lands now, where it is kept
    // whether or not the insert is taken at the end.
    const bool insert = !c.kept.empty() && (c.kept.back().verb.code == vBackIns || c.kept.back().verb.code == vArchIns);
    const size_t head = v.code == vExtendedData ? kExtHeaderSize : kHeaderSize;
    if (!insert) return true;
    if (v.bytes.size() < head) {
      why = "inventory failure";
      return false;
    }
    // Data that cannot be written (a full disk) ends the transaction with
    // the reason at its end: keptAppends holds the error, and the rest of
    // its data is not written.
    (void)inv_.appendData(v.bytes.data() + head, v.bytes.size() - head, c.kept.back().data, c.keptAppends);
    return true;
  }
  c.keptBytes += v.bytes.size() + sizeof(Conn::Kept);
  c.kept.push_back({v, {}});
  return true;
}

bool TestServer::applyKept(Conn &c, bool dataSynced, std::string &why) {
  c.keeping = false;
  inv_.beginTxn();
  rest_.beginTxn();
  // A query transaction kept nothing: no request to make.
  if (c.kept.empty()) {
    dropKept(c);
    return true;
  }
  const Inventory::Request req = invRequest(c, why);
  for (Conn::Kept &k : c.kept) {
    uint8_t reason = 0;
    bool over = false;
    Inventory::Outcome o = inv_.handle(req, k.verb, reason, over, why);
    const int failure = o == Inventory::Outcome::Failed ? inv_.storeErrno() : 0;
    if (failure == ENOSPC || failure == EBUSY) {
      // The database has no room for the rows, or another process held it
      // longer than the busy wait: the transaction is refused with the
      // reason (the busy answer for the latter).
      o = Inventory::Outcome::Refused;
      reason = storeFailureReason(failure);
      c.storeError = failure;
    }
    if (o == Inventory::Outcome::Failed) {
      if (why.empty()) why = "inventory failure";
      dropKept(c);
      return false;
    }
    if (o == Inventory::Outcome::Refused) {
      c.vote = srvname::kVoteAbort;
      c.reason = reason;
    }
    inv_.placeData(std::move(k.data), dataSynced);
    // Each further request would wait as long again.
    if (failure == EBUSY) {
      ++busy_;
      break;
    }
  }
  dropKept(c);
  return true;
}

void TestServer::dropKept(Conn &c) {
  c.keeping = false;
  c.kept.clear();
  c.kept.shrink_to_fit();
  c.keptBytes = 0;
  c.keptAppends = {};
}

void TestServer::serve(int fd, int number) {
  Conn c;
  c.fd = fd;
  c.number = number;
  std::string why;
  Verb v;
  while (!stopping_) {
    // Waits only when nothing is buffered or has arrived, so that stop() is
    // seen.
    if (!c.reader.buffered() && !c.reader.takeArrived(fd)) {
      acknowledgeReceived(fd);
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, 50);
      if (r == 0) continue;
      if (r < 0) {
        why = "poll failed";
        break;
      }
    }
    ReadResult rr = c.reader.next(fd, v);
    if (rr != ReadResult::Ok) {
      why = rr == ReadResult::Closed ? "peer closed"
            : rr == ReadResult::BadCheckByte ? "bad check byte"
            : rr == ReadResult::BadLength    ? "bad length"
                                             : "read error";
      break;
    }
    recordVerb(number, true, v.code, v.bytes);
    c.denied = false;
    bool ok = true;
    if (c.signOnDenied && v.code == vSignOnEnhanced) {
      // One sign-on waits once: the busy answer follows the first wait.
      c.denied = true;
    } else if (!c.holdsGate && needsStore(c, v)) {
      // A transaction that kept its requests commits now. The data they
      // appended is synced on a thread of its own while this one waits for
      // the gate and writes the kept requests' rows (none of them counts
      // before the commit); the commit waits for that sync, and a sync that
      // failed is tried again by the commit, which fails with it.
      std::thread dataSync;
      bool synced = false;
      if (c.keeping && v.code == vEndTxn && c.keptAppends.any)
        dataSync = std::thread([this, &synced] { synced = inv_.syncData(); });
      if (takeGate(cfg_.busyWaitMs)) {
        c.holdsGate = true;
        if (c.keeping) ok = applyKept(c, true, why);
        if (dataSync.joinable()) {
          dataSync.join();
          if (!synced) inv_.syncBeforeCommit();
        }
      } else {
        c.denied = true;
        c.signOnDenied = v.code == vSignOn;
        ++busy_;
        if (c.inTxn) {
          // The transaction ends busy (handleDenied); what it kept is dropped.
          dropKept(c);
          c.txnDenied = true;
        }
      }
      if (dataSync.joinable()) dataSync.join();
    }
    if (ok) ok = c.txnDenied ? handleDenied(c, v, why) : handle(c, v, why);
    // The gate stays with an open transaction until its end.
    if (c.holdsGate && (!c.inTxn || !ok)) {
      if (!ok) {
        inv_.endTxn(false);  // a transaction cut off by the connection's end lands nowhere
        rest_.endTxn(false);
      }
      c.holdsGate = false;
      releaseGate();
    }
    if (!ok) break;
  }
  if (why.empty()) why = "server stopped";
  dropKept(c);  // a transaction cut off before it took the database: nothing to undo
  if (c.holdsGate) {
    inv_.endTxn(false);
    rest_.endTxn(false);
    c.holdsGate = false;
    releaseGate();
  }
  std::lock_guard<std::mutex> g(mu_);
  lastClose_ = why;
  ++closed_;
}

// The update requests of a transaction: no reply before the EndTxn.
static bool isUpdateRequest(uint32_t code) {
  switch (code) {
  case vFSAdd: case vFSUpd: case vFSDel: case vArchDel: case vArchIns: case vBackDel: case vBackIns:
  case vBackRebind: case vBackUpd: case vData: case vExtendedData: case vAuthDef: case vAuthDel:
  case vCancelRestore: case vVerUpd: case vOpenReg: case vConfirmResp: case vConfirmRespNum:
  case vEndTxnResp: case vMediaMountResp:
    return true;
  default:
    return false;
  }
}

bool TestServer::handleDenied(Conn &c, const Verb &v, std::string &why) {
  switch (v.code) {
  case vSignOff:
    why = "signoff";
    return false;
  case vPing:
    return send(c, encodeHeaderOnly(vPing), why);
  case vEventLog:
    return handle(c, v, why);
  default:
    break;
  }
  if (isUpdateRequest(v.code)) return true;
  // The EndTxn, or a query that the server's EndTxn closes.
  c.inTxn = false;
  c.txnDenied = false;
  c.queryEnded = v.code != vEndTxn;
  return send(c, encodeEndTxn(srvname::kVoteAbort, kTxnBusyReason), why);
}

bool TestServer::waitClosed(int n, int ms) const {
  for (int waited = 0; closed_.load() < n; waited += 10) {
    if (waited >= ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The code of a verb the server sends.
static uint32_t sentCode(const uint8_t *p, size_t n) {
  uint32_t code = n >= kHeaderSize ? p[srvname::kHdrCode] : 0;
  if (code == kExtendedMarker && n >= kExtHeaderSize) code = get32(p + srvname::kHdrExtCode);
  return code;
}
static uint32_t sentCode(const Bytes &b) { return sentCode(b.data(), b.size()); }

bool TestServer::send(Conn &c, const Bytes &b, std::string &why) {
  recordVerb(c.number, false, sentCode(b), b);
  if (writeAll(c.fd, b.data(), b.size())) return true;
  why = "send failed";
  return false;
}

bool TestServer::sendRun(Conn &c, const Bytes &run, const std::vector<size_t> &ends, std::string &why) {
  if (cfg_.record) {
    std::lock_guard<std::mutex> g(mu_);
    size_t from = 0;
    for (size_t end : ends) {
      const uint8_t *p = run.data() + from;
      record_.push_back(recorded(c.number, false, sentCode(p, end - from), p, end - from));
      from = end;
    }
  }
  if (writeAll(c.fd, run.data(), run.size())) return true;
  why = "send failed";
  return false;
}

bool TestServer::gather(Conn &c, const Bytes &b, std::string &why) {
  constexpr size_t kRunBound = 64 * 1024;
  c.run.insert(c.run.end(), b.begin(), b.end());
  c.ends.push_back(c.run.size());
  return c.run.size() < kRunBound || flushRun(c, why);
}

bool TestServer::flushRun(Conn &c, std::string &why) {
  if (c.run.empty()) return true;
  const bool ok = sendRun(c, c.run, c.ends, why);
  c.run.clear();
  c.ends.clear();
  return ok;
}

bool TestServer::handle(Conn &c, const Verb &v, std::string &why) {
  // Faults first: they apply to whatever verb arrives.
  bool drop = false;
  std::optional<Bytes> injected;
  bool closeAfter = false;
  {
    std::lock_guard<std::mutex> g(mu_);
    const int nCode = ++seen_[v.code];
    const int nAny = ++seenAny_;
    // A fault of code 0 counts every verb; one of a code, that code's verbs.
    auto due = [&](uint32_t code, int nth) {
      return (code == 0 && nth == nAny) || (code == v.code && nth == nCode);
    };
    for (const auto &d : drops_)
      if (due(d.code, d.nth)) drop = true;
    for (const auto &f : replies_)
      if (due(f.code, f.nth)) {
        injected = f.reply;
        closeAfter = f.thenClose;
      }
  }
  if (cfg_.verbHook) cfg_.verbHook(v.code);
  if (drop) {
    why = "fault drop";
    return false;
  }
  if (injected) {
    if (!send(c, *injected, why)) return false;
    if (closeAfter) {
      why = "fault close after reply";
      return false;
    }
    return true;
  }

  // Verbs accepted at any point of a connection.
  switch (v.code) {
  case vSignOff:
    why = "signoff";
    return false;
  case vPing:
    return send(c, encodeHeaderOnly(vPing), why);
  case vEventLog: {
    auto e = decodeEventLog(v);
    if (!e) {
      why = "malformed EventLog";
      return false;
    }
    std::lock_guard<std::mutex> g(mu_);
    events_.push_back(*e);
    return true;
  }
  default:
    break;
  }

  // Without the database only a sign-on (refused as busy) or a transaction
  // (answered busy at its end) goes on; anything else ends the connection.
  if (c.denied && v.code != vSignOn && v.code != vSignOnEnhanced && v.code != vBeginTxn &&
      v.code != vBeginTxnEnhanced) {
    why = "server busy";
    return false;
  }

  if (c.authStage != kAuthNone) {
    if (v.code != vSignOnAuth) {
      why = "unexpected verb";
      return false;
    }
    return handleSignOnAuth(c, v, why);
  }

  if (c.awaitingEnhanced) {
    if (v.code != vSignOnEnhanced) {
      why = "unexpected verb";
      return false;
    }
    if (!decodeSignOnEnhanced(v, cfg_.codePage)) {
      why = "malformed SignOnEnhanced";
      return false;
    }
    c.awaitingEnhanced = false;
    const uint8_t eReason = cfg_.forcedEReason >= 0 ? static_cast<uint8_t>(cfg_.forcedEReason) : 0;
    if (!send(c, encodeSignOnEResp(eReason, cfg_.eventVector, cfg_.commTimeout), why)) return false;
    if (eReason != 0) return true; // the client gives up; it closes the connection
    return sendSignOnReplies(c, why);
  }

  if (c.signedOn) return handleTxnVerb(c, v, why);

  switch (v.code) {
  case vIdentify: {
    if (c.identified) {
      why = "unexpected verb";
      return false;
    }
    c.identified = true;
    IdentifyInfo info;
    info.codePage = cfg_.codePage;
    info.date = serverDateNow();
    info.name = cfg_.serverName;
    info.text = cfg_.serverText;
    info.version = cfg_.version;
    info.release = cfg_.release;
    info.level = cfg_.level;
    info.sublevel = cfg_.sublevel;
    info.caps = announcedCaps(cfg_);
    return send(c, encodeIdentifyResp(info), why);
  }
  case vSignOn: {
    if (!c.identified || c.signedOn) {
      why = "unexpected verb";
      return false;
    }
    auto req = decodeSignOn(v, cfg_.codePage);
    if (!req) {
      why = "malformed SignOn";
      return false;
    }
    c.signOn = *req;
    // A node sign-on to a server that announces capability 6 goes on with
    // SignOnEnhanced; its reply comes before SignOnResp.
    if (testCapBit(announcedCaps(cfg_), srvname::kCapEnhanced) && req->adminFlag == srvname::kSignOnNode) {
      c.awaitingEnhanced = true;
      return true;
    }
    return sendSignOnReplies(c, why);
  }
  default:
    why = "unexpected verb";
    return false;
  }
}

bool TestServer::sendSignOnReplies(Conn &c, std::string &why) {
  SignOnReply r;
  r.text = cfg_.signOnText;
  r.registration = cfg_.registrationOpen ? 1 : 0;
  r.compression = cfg_.compression;
  r.setting11 = srvname::kSettingNo;
  r.setting13 = srvname::kSettingYes;
  r.setting14 = srvname::kSettingYes;
  r.setting15 = srvname::kSettingYes;
  r.authentication = cfg_.authentication;
  r.objectsPerTxn = cfg_.objectsPerTxn;
  if (cfg_.forcedReason >= 0) {
    r.reason = static_cast<uint8_t>(cfg_.forcedReason);
  } else if (c.denied) {
    r.reason = kSignOnBusyReason;
  } else {
    auto node = store_.findNode(c.signOn.node);
    const bool verifier = c.signOn.sessionType == srvname::kSessionVerifier || c.signOn.sessionType == srvname::kSessionVerifierAlt;
    const bool registering = c.signOn.sessionType == srvname::kSessionRegister;
    if (!node && !(registering && cfg_.registrationOpen)) r.reason = srvname::kSignOnUnknownNode;
    else if (node && node->expired && !verifier) r.reason = srvname::kSignOnExpired;
  }
  if (!send(c, encodeSignOnResp(r, cfg_.codePage), why)) return false;
  const bool accepted = r.reason == srvname::kSignOnAccepted || r.reason == srvname::kSignOnAcceptedStop;
  if (!accepted) return true;
  c.signedOn = true;
  // Open registration ends without AuthResult; with authentication off the
  // client still reads one, and it must say success.
  if (c.signOn.sessionType == srvname::kSessionRegister) return true;
  if (r.authentication == srvname::kAuthOn) {
    c.authStage = kAuthChallengeDue; // the client's SignOnAuth comes next
    return true;
  }
  if (r.authentication != srvname::kAuthOff) return true;
  return send(c, encodeAuthResult(noteSignOn(c), srvname::kAuthPassed), why);
}

// The date AuthResult carries on success: the node's last access, that is
// its previous accepted sign-on, which this one then replaces in the store.
// A node's first sign-on has no earlier one: it gets the present time. The
// write is one row under the gate the sign-on already holds.
std::array<uint8_t, 7> TestServer::noteSignOn(const Conn &c) {
  const int64_t now = std::time(nullptr);
  return toServerDate(store_.noteAccess(c.signOn.node, now).value_or(now));
}

// A query's replies leave in runs, not a write each (the inventory never
// waits for the client in the middle of its replies); what is gathered is
// written before the outcome is acted on.
Inventory::Request TestServer::invRequest(Conn &c, std::string &why) {
  Inventory::Request r{c.signOn.node, cfg_.codePage, policyFor(c.signOn.node),
                       [this, &c, &why](const Bytes &b) { return gather(c, b, why); }, c.signOn.owner,
                       [this](const std::string &of, const std::string &node, const std::string &owner, uint8_t repo,
                              uint32_t fsId, const std::string *hl, const std::string *ll) {
                         return rest_.grants(of, node, owner, repo, fsId, hl, ll);
                       },
                       [this](const std::string &of) -> Inventory::AccessCheck {
                         return [rules = rest_.rules(of)](const std::string &, const std::string &node,
                                                          const std::string &owner, uint8_t repo, uint32_t fsId,
                                                          const std::string *hl, const std::string *ll) {
                           return Restorer::grants(rules, node, owner, repo, fsId, hl, ll);
                         };
                       },
                       {}};
  // A query streams for as long as its client reads: on a database file it
  // lets the other sessions have the database meanwhile.
  r.releaseStore = [this, &c] { letStoreGo(c); };
  return r;
}

void TestServer::letStoreGo(Conn &c) {
  if (!c.holdsGate) return;
  c.holdsGate = false;
  releaseGate();
}

const PolicyDef *TestServer::policyFor(const std::string &nodeName) {
  auto node = store_.findNode(nodeName);
  if (!node) return nullptr;
  const std::string domain = node->domain.empty() ? cfg_.defaultDomain : node->domain;
  for (const PolicyDef &p : cfg_.policies)
    if (p.domain == domain) return &p;
  return nullptr;
}

// After sign-on: transactions. A query transaction is BeginTxn, the query,
// the replies and the server's EndTxn; an update transaction is BeginTxn,
// the requests and the client's EndTxn, which the server answers with its
// own vote.
bool TestServer::handleTxnVerb(Conn &c, const Verb &v, std::string &why) {
  auto fail = [&](const char *w) {
    why = w;
    return false;
  };
  auto out = [&](const Bytes &b) { return send(c, b, why); };
  const bool queryJustEnded = c.queryEnded;
  c.queryEnded = false;
  if (keeps(c, v)) return keep(c, v, why);
  if (Scheduler::handles(v.code)) {
    bool endsTxn = false;
    const bool ok = sched_.handle(c.signOn.node, cfg_.codePage, v, c.inTxn, &endsTxn, out, why);
    if (endsTxn) c.inTxn = false;
    return ok;
  }
  switch (v.code) {
  case vBeginTxn:
  case vBeginTxnEnhanced:
    if (c.inTxn) return fail("unexpected verb");
    c.inTxn = true;
    c.vote = srvname::kVoteCommit;
    c.reason = srvname::kTxnReasonNone;
    c.storeError = 0;
    // Nothing is taken yet: the transaction keeps its requests until one
    // needs the database, or until its end (applyKept begins it then).
    c.keeping = true;
    return true;
  case vOptQry: {
    if (!c.inTxn) return fail("unexpected verb");
    c.inTxn = false;
    if (!cfg_.optionStreamHead.empty() && !out(cfg_.optionStreamHead)) return false;
    if (!cfg_.optionSet) return out(encodeEndTxn(srvname::kVoteAbort, srvname::kTxnReasonRefused));
    std::vector<Bytes> items;
    for (const ServerOption &o : cfg_.options) items.push_back(optionItem(o.id, o.force, o.text, cfg_.codePage));
    const size_t per = cfg_.optionItemsPerResp ? cfg_.optionItemsPerResp : 1;
    for (size_t i = 0; i < items.size(); i += per) {
      Bytes data;
      for (size_t k = i; k < items.size() && k < i + per; ++k) data.insert(data.end(), items[k].begin(), items[k].end());
      if (!out(encodeOptQryResp(data))) return false;
    }
    if (!cfg_.extraOptionBytes.empty() && !out(encodeOptQryResp(cfg_.extraOptionBytes))) return false;
    return out(encodeEndTxn(srvname::kVoteCommit, srvname::kTxnReasonNone));
  }
  case vPSQry: {
    if (!c.inTxn) return fail("unexpected verb");
    c.inTxn = false;
    auto node = decodePSQry(v, cfg_.codePage);
    if (!node) return fail("malformed PSQry");
    const PolicyDef *p = policyFor(*node);
    if (!p) return out(encodeEndTxn(srvname::kVoteAbort, srvname::kTxnReasonRefused));
    Bytes data = policyItems(*p, cfg_.codePage);
    data.insert(data.end(), cfg_.extraPolicyBytes.begin(), cfg_.extraPolicyBytes.end());
    if (!out(encodePSQryResp(data))) return false;
    if (cfg_.secondPolicyResp && !out(encodePSQryResp(data))) return false;
    return out(encodeEndTxn(srvname::kVoteCommit, srvname::kTxnReasonNone));
  }
  case vEndTxn: {
    // A client may also close a query the server's EndTxn already ended.
    if (!c.inTxn && queryJustEnded && v.bytes.size() >= srvname::kEndTxnSize) return out(encodeEndTxn(srvname::kVoteCommit, srvname::kTxnReasonNone));
    if (!c.inTxn || v.bytes.size() < srvname::kEndTxnSize) return fail("unexpected verb");
    c.inTxn = false;
    // The client's abort stands, then a refusal of a request inside the
    // transaction, else the server's configured vote.
    using namespace srvname;
    const bool clientAborts = v.bytes[kEndTxnVote] == kVoteAbort;
    uint8_t vote = clientAborts ? kVoteAbort : c.vote == kVoteAbort ? kVoteAbort : cfg_.txnVote;
    uint8_t reason = clientAborts          ? v.bytes[kEndTxnReason]
                     : c.vote == kVoteAbort ? c.reason
                     : vote == kVoteAbort   ? cfg_.txnReason
                                            : kTxnReasonNone;
    if (vote == kVoteCommit && txnFaults_.next(&reason)) vote = kVoteAbort;
    // Data that could not be written (a full disk): the transaction is
    // refused with the reason, and nothing of it lands.
    if (c.keeping && c.keptAppends.error) c.storeError = c.keptAppends.error;
    if (!clientAborts && c.storeError) {
      vote = kVoteAbort;
      reason = storeFailureReason(c.storeError);
    }
    if (c.keeping) {
      dropKept(c);  // the client's abort before anything reached the database
    } else {
      // A commit that did not hold (its data or its rows could not be made
      // durable) was rolled back: the client hears an abort, not a commit.
      const bool kept = inv_.endTxn(vote == kVoteCommit);
      rest_.endTxn(kept);
      if (kept && cfg_.committedHook) cfg_.committedHook(++committed_);
      if (vote == kVoteCommit && !kept) {
        vote = kVoteAbort;
        c.storeError = inv_.commitError() ? inv_.commitError() : EIO;
        reason = storeFailureReason(c.storeError);
      }
    }
    if (!clientAborts && c.storeError)
      note("the transaction of node " + c.signOn.node + " could not be stored (" +
           (cfg_.database.empty() ? std::string("the data file") : cfg_.database) + ": " +
           std::strerror(c.storeError) + "); it ends with reason " + std::to_string(reason) +
           (reason == kTxnReasonNoSpace ? ", the server is out of space"
            : reason == kTxnReasonBusy  ? ", another process held the database longer than the busy wait"
                                        : ""));
    c.storeError = 0;
    return out(encodeEndTxn(vote, reason));
  }
  case vVerUpd:
  case vOpenReg: {
    if (!c.inTxn) break;
    // two descriptors: password, contact or new password
    constexpr size_t kFirst = 4, kSecond = kFirst + srvname::kDescSize, kFixed = kSecond + srvname::kDescSize;
    auto firstText = readText(v, kFixed, kFirst), secondText = readText(v, kFixed, kSecond);
    if (!firstText || !secondText) {
      why = "malformed password verb";
      return false;
    }
    Bytes first(firstText->begin(), firstText->end());
    Bytes second(secondText->begin(), secondText->end());
    if (v.code == vVerUpd) {
      if (c.authenticated) {
        srvDesCbc(c.sessionKey, cfg_.des.chain, first, false);
        srvDesCbc(c.sessionKey, cfg_.des.chain, second, false);
      }
      const std::string current = fromWire(cfg_.codePage, std::string(first.begin(), first.end()));
      const std::string fresh = fromWire(cfg_.codePage, std::string(second.begin(), second.end()));
      auto node = store_.findNode(c.signOn.node);
      if (!node || upperAscii(current) != node->password || fresh.empty()) {
        c.vote = srvname::kVoteAbort;
        c.reason = srvname::kTxnReasonRefused;
        return true;
      }
      node->password = upperAscii(fresh);
      node->expired = false;
      store_.putNode(*node);
      return true;
    }
    const std::string password = fromWire(cfg_.codePage, std::string(first.begin(), first.end()));
    const std::string contact = fromWire(cfg_.codePage, std::string(second.begin(), second.end()));
    if (c.signOn.sessionType != srvname::kSessionRegister || !cfg_.registrationOpen || password.empty() || store_.findNode(c.signOn.node)) {
      c.vote = srvname::kVoteAbort;
      c.reason = srvname::kTxnReasonNotAllowed;
      return true;
    }
    store_.putNode({upperAscii(c.signOn.node), upperAscii(password), false, contact, ""});
    return true;
  }
  case vConfirm:
    return out(encodeConfirmResp(cfg_.confirmVote));
  case vConfirmResp:
  case vConfirmRespNum:
  case vEndTxnResp:
  case vMediaMountResp:
    return true;
  default: {
    uint8_t reason = 0;
    bool over = false;
    Inventory::Outcome outcome = Inventory::Outcome::NotMine;
    if (c.inTxn) {
      outcome = inv_.handle(invRequest(c, why), v, reason, over, why);
      if (outcome == Inventory::Outcome::Failed && !over && inv_.storeErrno() == ENOSPC) {
        outcome = Inventory::Outcome::Refused;  // no room for the rows: the transaction is refused
        reason = srvname::kTxnReasonNoSpace;
        c.storeError = ENOSPC;
      } else if (outcome == Inventory::Outcome::Refused && inv_.txnError()) {
        c.storeError = inv_.txnError();  // its data could not be written
      }
      std::string flushWhy;
      if (!flushRun(c, flushWhy) && outcome != Inventory::Outcome::Failed) {
        why = flushWhy;
        return false;
      }
    }
    if (outcome == Inventory::Outcome::NotMine) {
      // A client with large buffers clears no bit 0x01 of its first capability byte.
      const bool large = (c.signOn.caps[0] & srvname::kClientLargeBuffers) && testCapBit(announcedCaps(cfg_), srvname::kCapLargeBuffers);
      auto readReply = [&](Verb &next) {
        if (c.reader.next(c.fd, next) != ReadResult::Ok) return false;
        recordVerb(c.number, true, next.code, next.bytes);
        return true;
      };
      Restorer::Request req{c.signOn.node, c.signOn.owner, cfg_.codePage, large, policyFor(c.signOn.node), out,
                            readReply, [this](const std::string &n) { return store_.findNode(n).has_value(); },
                            [&](const Bytes &run, const std::vector<size_t> &ends) { return sendRun(c, run, ends, why); },
                            {}, {}};
      // A no-query restore streams for as long as its client reads; it
      // lets the other sessions have the database meanwhile.
      if (v.code == vNoQueryRestore && !c.inTxn) {
        req.takeStore = [this, &c] {
          if (c.holdsGate) return true;
          if (!takeGate(cfg_.busyWaitMs)) {
            ++busy_;
            return false;
          }
          c.holdsGate = true;
          return true;
        };
        req.releaseStore = [this, &c] { letStoreGo(c); };
      }
      outcome = rest_.handle(req, v, c.inTxn, reason, over, why);
    }
    switch (outcome) {
    case Inventory::Outcome::NotMine: break;
    case Inventory::Outcome::Failed:
      if (why.empty()) why = "inventory failure";
      return false;
    case Inventory::Outcome::Refused:
      c.vote = srvname::kVoteAbort;
      c.reason = reason;
      return true;
    case Inventory::Outcome::Done:
      if (over) {
        c.inTxn = false;
        c.queryEnded = true;
        // A query that let the database go has ended its transaction itself.
        if (c.holdsGate) {
          inv_.endTxn(true);
          rest_.endTxn(true);
        }
      }
      return true;
    }
    break;
  }
  }
  return fail("unexpected verb");
}

std::vector<EventRecord> TestServer::events() const {
  std::lock_guard<std::mutex> g(mu_);
  return events_;
}

// The DES challenge. The client sends K and R1 under the password's digest;
// the server answers R1 and its own R2 under K; the client sends R2 under K.
// A client that knows another password gets R2 wrong, and AuthResult says no.
bool TestServer::handleSignOnAuth(Conn &c, const Verb &v, std::string &why) {
  constexpr size_t kOffset = 4, kData = kOffset + srvname::kDescSize; // one descriptor, then the data
  const auto sent = readText(v, kData, kOffset);
  const size_t want = c.authStage == kAuthChallengeDue ? srvname::kChallengeFirst : srvname::kChallengeAnswer;
  if (!sent || sent->size() != want) {
    why = "malformed SignOnAuth";
    return false;
  }
  Bytes data(sent->begin(), sent->end());
  if (c.authStage == kAuthChallengeDue) {
    auto node = store_.findNode(c.signOn.node);
    const Block p = srvDigest(cfg_.des, toWire(cfg_.codePage, node ? node->password : std::string()));
    if (!srvDesCbc(p, cfg_.des.chain, data, false)) {
      why = "no DES";
      return false;
    }
    constexpr size_t kBlock = srvname::kDesBlock;
    std::memcpy(c.sessionKey.data(), data.data(), kBlock);
    c.challenge = srvRandomBlock();
    // R1 as the server read it, then the server's own challenge.
    Bytes reply(kBlock + c.challenge.size());
    std::copy(data.begin() + kBlock, data.begin() + 2 * kBlock, reply.begin());
    std::copy(c.challenge.begin(), c.challenge.end(), reply.begin() + kBlock);
    srvDesCbc(c.sessionKey, cfg_.des.chain, reply, true);
    VerbBuilder vb(vSignOnAuth, kData);
    vb.text(kOffset, std::string(reply.begin(), reply.end()));
    c.authStage = kAuthAnswerDue;
    return send(c, vb.finish(), why);
  }
  srvDesCbc(c.sessionKey, cfg_.des.chain, data, false);
  const bool ok = std::memcmp(data.data(), c.challenge.data(), srvname::kDesBlock) == 0;
  c.authStage = kAuthNone;
  if (!ok) {
    ++authFailures_;
    c.signedOn = false;
  }
  c.authenticated = ok;
  return send(c, encodeAuthResult(ok ? noteSignOn(c) : serverDateNow(), ok ? srvname::kAuthPassed : srvname::kAuthFailed),
              why);
}

void TestServer::dropConnection() {
  std::lock_guard<std::mutex> g(connMu_);
  for (const auto &[number, fd] : live_) ::shutdown(fd, SHUT_RDWR);
}

// Data verbs are kept without their data, either way: the inventory keeps
// what the client sent, and a copy of every byte restored would bound the
// rate (and hold a whole large restore in memory).
RecordedVerb TestServer::recorded(int conn, bool fromClient, uint32_t code, const uint8_t *p, size_t n) {
  const bool data = code == vData || code == vExtendedData;
  const size_t keep = data ? std::min(n, code == vExtendedData ? kExtHeaderSize : kHeaderSize) : n;
  return {conn, fromClient, code, Bytes(p, p + keep)};
}

void TestServer::recordVerb(int conn, bool fromClient, uint32_t code, const Bytes &b) {
  if (!cfg_.record) return;
  RecordedVerb v = recorded(conn, fromClient, code, b.data(), b.size());
  std::lock_guard<std::mutex> g(mu_);
  record_.push_back(std::move(v));
}

void TestServer::dropAt(uint32_t code, int nth) {
  std::lock_guard<std::mutex> g(mu_);
  drops_.push_back({code, nth});
}

void TestServer::replyWith(uint32_t code, Bytes reply, int nth, bool thenClose) {
  std::lock_guard<std::mutex> g(mu_);
  replies_.push_back({code, nth, std::move(reply), thenClose});
}

std::vector<RecordedVerb> TestServer::record() const {
  std::lock_guard<std::mutex> g(mu_);
  return record_;
}

std::vector<std::string> TestServer::exchange() const {
  std::lock_guard<std::mutex> g(mu_);
  std::vector<std::string> r;
  for (const auto &v : record_) r.push_back(std::string(v.fromClient ? "C:" : "S:") + verbName(v.code));
  return r;
}

void TestServer::clearRecord() {
  std::lock_guard<std::mutex> g(mu_);
  record_.clear();
}

std::string TestServer::lastClose() const {
  std::lock_guard<std::mutex> g(mu_);
  return lastClose_;
}

std::vector<std::string> TestServer::notes() const {
  std::lock_guard<std::mutex> g(mu_);
  return notes_;
}

void TestServer::note(const std::string &text) {
  constexpr size_t kNotesKept = 256;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (notes_.size() >= kNotesKept) notes_.erase(notes_.begin());
    notes_.push_back(text);
  }
  if (cfg_.log) std::fprintf(stderr, "vldserver: %s\n", text.c_str());
}

const char *const kConfigHelp =
    "Configuration file: one setting per line, '#' starts a comment.\n"
    "  port N                  loopback port (0: any free port)\n"
    "  database PATH           SQLite file (default: in memory)\n"
    "  servername TEXT         server name sent in IdentifyResp\n"
    "  servertext TEXT         server text sent in IdentifyResp\n"
    "  version V R L S         server version, release, level, sublevel\n"
    "  codepage 21|22          announce ASCII (21) or EBCDIC (22)\n"
    "  capabilities N ...      server capability bits (default 5 6)\n"
    "  authentication on|off   on: every node sign-on runs the DES challenge\n"
    "  registration open|closed\n"
    "  objects N               objects per transaction\n"
    "  compression client|yes|no  client (default): the client's COMPRESSION option\n"
    "                          decides; yes: the client compresses every object; no: never\n"
    "  busywait N              seconds a session waits for the database before the busy\n"
    "                          answer (default 60)\n"
    "  timeout N               communication time-out sent in SignOnEResp\n"
    "  reason N                refuse every sign-on with reason N\n"
    "  node NAME PASSWORD [expired]\n"
    "  option ID force|supply VALUE   an option of the nodes' option set\n"
    "  nooptionset             the nodes have no option set\n";

bool parseCompression(const std::string &word, uint8_t &setting) {
  if (word == "yes") setting = kCompressAlways;
  else if (word == "no") setting = kCompressNever;
  else if (word == "client") setting = kCompressClientDecides;
  else return false;
  return true;
}

bool parseConfig(const std::string &text, ServerConfig &cfg, std::string &err) {
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  auto bad = [&](const std::string &why) {
    err = "line " + std::to_string(lineNo) + ": " + why;
    return false;
  };
  auto number = [](const std::string &s, unsigned long max, unsigned long &out) {
    if (s.empty() || s.size() > 10 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::stoul(s);
    return out <= max;
  };
  while (std::getline(in, line)) {
    ++lineNo;
    if (auto h = line.find('#'); h != std::string::npos) line.erase(h);
    std::istringstream ls(line);
    std::string key;
    if (!(ls >> key)) continue;
    std::vector<std::string> args;
    for (std::string a; ls >> a;) args.push_back(a);
    unsigned long n = 0;
    // The words from `from` on, joined by single spaces.
    auto rest = [&](size_t from = 0) {
      std::string s;
      for (size_t i = from; i < args.size(); ++i) s += (i > from ? " " : "") + args[i];
      return s;
    };
    if (key == "port") {
      if (args.size() != 1 || !number(args[0], 65535, n)) return bad("port needs a number 0-65535");
      cfg.port = static_cast<uint16_t>(n);
    } else if (key == "database") {
      if (args.size() != 1) return bad("database needs one path");
      cfg.database = args[0];
    } else if (key == "servername") {
      if (args.empty() || rest().size() > 64) return bad("servername needs a text of at most 64 characters");
      cfg.serverName = rest();
    } else if (key == "servertext") {
      if (args.empty() || rest().size() > 32) return bad("servertext needs a text of at most 32 characters");
      cfg.serverText = rest();
    } else if (key == "version") {
      uint16_t v[4];
      if (args.size() != 4) return bad("version needs four numbers");
      for (int i = 0; i < 4; ++i) {
        if (!number(args[i], 65535, n)) return bad("version needs four numbers 0-65535");
        v[i] = static_cast<uint16_t>(n);
      }
      cfg.version = v[0], cfg.release = v[1], cfg.level = v[2], cfg.sublevel = v[3];
    } else if (key == "codepage") {
      if (args.size() != 1 || (args[0] != std::to_string(kCodePageAscii) && args[0] != std::to_string(kCodePageEbcdic)))
        return bad("codepage is 21 or 22");
      cfg.codePage = static_cast<uint8_t>(std::stoi(args[0]));
    } else if (key == "capabilities") {
      cfg.capabilities.clear();
      for (const auto &a : args) {
        if (!number(a, 127, n)) return bad("capability bits are 0-127");
        cfg.capabilities.push_back(static_cast<unsigned>(n));
      }
    } else if (key == "authentication") {
      if (args.size() != 1 || (args[0] != "on" && args[0] != "off")) return bad("authentication on|off");
      cfg.authentication = args[0] == "on" ? srvname::kAuthOn : srvname::kAuthOff;
    } else if (key == "registration") {
      if (args.size() != 1 || (args[0] != "open" && args[0] != "closed")) return bad("registration open|closed");
      cfg.registrationOpen = args[0] == "open";
    } else if (key == "busywait") {
      if (args.size() != 1 || !number(args[0], 86400, n)) return bad("busywait needs a number of seconds");
      cfg.busyWaitMs = static_cast<int>(n) * 1000;
    } else if (key == "compression") {
      if (args.size() != 1 || !parseCompression(args[0], cfg.compression)) return bad("compression client|yes|no");
    } else if (key == "objects") {
      if (args.size() != 1 || !number(args[0], 65535, n)) return bad("objects needs a number");
      cfg.objectsPerTxn = static_cast<uint16_t>(n);
    } else if (key == "timeout") {
      if (args.size() != 1 || !number(args[0], 0xFFFFFFFFul, n)) return bad("timeout needs a number");
      cfg.commTimeout = static_cast<uint32_t>(n);
    } else if (key == "reason") {
      if (args.size() != 1 || !number(args[0], 255, n)) return bad("reason needs a number 0-255");
      cfg.forcedReason = static_cast<int>(n);
    } else if (key == "node") {
      if (args.size() < 2 || args.size() > 3 || (args.size() == 3 && args[2] != "expired"))
        return bad("node NAME PASSWORD [expired]");
      if (args[0].size() > 64 || args[1].size() > 64) return bad("node names and passwords are at most 64 bytes");
      cfg.nodes.push_back({args[0], args[1], args.size() == 3, "", ""});
    } else if (key == "option") {
      if (args.size() < 3 || (args[1] != "force" && args[1] != "supply") || !number(args[0], 998, n))
        return bad("option ID force|supply VALUE");
      cfg.options.push_back({static_cast<uint16_t>(n), args[1] == "force", rest(2)});
    } else if (key == "nooptionset") {
      cfg.optionSet = false;
    } else {
      std::string invErr;
      if (!parseInventorySetting(key, args, cfg.inventory, invErr) && !parseRestoreSetting(key, args, cfg.restore, invErr))
        return bad("unknown setting '" + key + "'");
      if (!invErr.empty()) return bad(invErr);
    }
  }
  return true;
}

} // namespace vldsrv

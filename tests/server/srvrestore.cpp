// The restore side of the test server. ObjRtrv and the no-query restore
// stream each object as a header verb, its stored data cut into chunks of
// the configured size, and EndObjData; a no-query restore is remembered as
// restartable until its stream has ended, so a connection cut in the middle
// leaves it listed. Rule and restart changes land when the transaction
// commits.

#include "srvrestore.h"
#include "srvnames.h"

#include "srvstore.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>

namespace vldsrv {

namespace {

constexpr uint8_t kMarkStar = 0x18;
constexpr uint8_t kRepoArchive = 10, kRepoBackup = 11, kRepoAll = 1;
constexpr size_t kDataMax = 32772;        // the most a Data verb carries to a 32 KiB client buffer
constexpr size_t kDataDefault = 32764;    // what the client's own Data verbs carry
constexpr size_t kExtDefault = 65536;     // ExtendedData payload by default
constexpr size_t kExtMax = kMaxVerb - kExtHeaderSize;
constexpr size_t kSlice = 1024 * 1024;    // the most of an object's data read at once
// A no-query restore asks the client for its restart point after this many
// objects unless a confirm interval is set.
constexpr size_t kPointObjects = 64;
// ConfirmResp and ConfirmRespNum: the vote; ConfirmRespNum's 16-bit count;
// EndTxnResp's vote is at the same place.
constexpr size_t kConfirmVote = 4, kConfirmCount = 5;

// ObjRtrv: repository, flag, list offset and length; ids follow, 8 bytes each.
namespace rtrv {
constexpr size_t kRepo = 4, kFlag [[maybe_unused]] = 5, kListOffset = 6, kListLength = 8, kFixed = 10;
}
// NoQueryRestore.
namespace nqr {
constexpr size_t kNode = 4, kFsId = 8, kOpt1 = 12, kOwner = 13, kDate = 17, kOpt5 = 24, kOpt4 = 25, kOpt6 = 26,
                 kOpt2 = 27, kPairs = 28, kListOffset = 30, kOpt3 = 32, kRestart = 33, kWord1 = 34, kWord2 = 38,
                 kRestartData = 42, kFixed = 58;
}
namespace rqry {
constexpr size_t kNode = 4, kOwner = 8, kFixed = 20;
}
namespace rqresp {
constexpr size_t kFirst = 4, kOpt1 = 12, kSecond = 13, kFirstDate = 17, kSecondDate = 24, kOpt5 = 31, kOpt4 = 32,
                 kOpt6 = 33, kOpt2 = 34, kOpt3 = 39, kWord1 = 41, kWord2 = 45, kBlob = 49, kValue = 53, kFixed = 65;
}
namespace cancel {
constexpr size_t kId = 4, kDate = 8, kMin = 15;
}
namespace adef {
constexpr size_t kKind = 4, kNode = 5, kOwner = 9, kFsId = 13, kHl = 17, kLl = 21, kFixed = 25;
}
namespace adel {
constexpr size_t kId = 4, kLen = 8;
}
namespace aresp {
constexpr size_t kId = 4, kKind = 8, kNode = 9, kOwner = 13, kFsId = 17, kHl = 21, kLl = 25, kFixed = 29;
}
// BackInsNorm as this server sends it: file-space id, type and object id
// in front; the names, the class name and the attribute data by descriptor.
namespace insnorm {
constexpr size_t kFsId = 4, kType = 8, kIdHi = 12, kIdLo = 16, kHl = 22, kLl = 26, kClass = 34, kAttr = 42,
                 kFixed = 66;
}
namespace mount {
constexpr size_t kVolume = 4, kLocation = 8, kHl = 12, kLl = 16, kFixed = 36;
}

// One prepared statement from the connection's cache, given back with its scope.
using Stmt = CachedStmt;

std::string blob(sqlite3_stmt *st, int col) {
  const void *p = sqlite3_column_blob(st, col);
  return p ? std::string(static_cast<const char *>(p), sqlite3_column_bytes(st, col)) : std::string();
}
void bindBlob(sqlite3_stmt *st, int i, const std::string &s) {
  sqlite3_bind_blob(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}
ServerDate7 date7(const std::string &s) {
  ServerDate7 d{};
  std::memcpy(d.data(), s.data(), std::min(s.size(), d.size()));
  return d;
}
std::string fromDate(const ServerDate7 &d) { return std::string(d.begin(), d.end()); }

bool hasWildcard(const std::string &s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    return static_cast<uint8_t>(c) == srvname::kWildAny || static_cast<uint8_t>(c) == srvname::kWildOne;
  });
}

// BeginObjData (no status) or EndObjData, laid out in a buffer of the caller.
struct ObjFrame {
  uint8_t b[rsv::kEndObjLen] = {};
  size_t size;
  ObjFrame(uint8_t code, uint64_t id, std::optional<uint8_t> status)
      : size(status ? rsv::kEndObjLen : rsv::kBeginObjLen) {
    put16(b, static_cast<uint16_t>(size));
    b[2] = code;
    b[3] = kCheckByte;
    put32(b + rsv::kObjIdHi, static_cast<uint32_t>(id >> 32));
    put32(b + rsv::kObjIdLo, static_cast<uint32_t>(id));
    if (status) b[rsv::kObjStatus] = *status;
  }
};

Bytes endNoQueryRestore(uint8_t status) {
  Bytes b(rsv::kEndNqrLen, 0);
  put16(b, 0, static_cast<uint16_t>(b.size()));
  b[2] = static_cast<uint8_t>(vEndNoQueryRestore);
  b[3] = kCheckByte;
  b[rsv::kNqrStatus] = status;
  return b;
}

const char *kRestoreSchema =
    "CREATE TABLE IF NOT EXISTS authrules ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, node TEXT NOT NULL, kind INTEGER NOT NULL, tonode BLOB NOT NULL,"
    " toowner BLOB NOT NULL, fsid INTEGER NOT NULL, hl BLOB NOT NULL, ll BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS restarts ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, node TEXT NOT NULL, requester TEXT NOT NULL, owner BLOB NOT NULL,"
    " started BLOB NOT NULL, pit BLOB NOT NULL, opts BLOB NOT NULL, word1 INTEGER NOT NULL, word2 INTEGER NOT NULL,"
    " fsid INTEGER NOT NULL, spec BLOB NOT NULL, lastname BLOB NOT NULL);";

const char *kRestartColumns = "id, node, requester, owner, started, pit, opts, word1, word2, fsid, spec, lastname";

} // namespace

struct Restorer::Object {
  uint64_t id = 0;
  uint32_t fsId = 0;
  uint8_t repo = 0, type = 0, state = 0;
  std::string hl, ll, owner, attr, node;
  uint32_t mgmtClass = 0;
  ServerDate7 inserted{}, deactivated{};
};

const char *restoreVerbName(uint32_t code) {
  switch (code) {
  case vAuthDel: return "AuthDel";
  case vAuthQry: return "AuthQry";
  case vObjRtrv: return "ObjRtrv";
  case vBeginObjData: return "BeginObjData";
  case vEndObjData: return "EndObjData";
  case vNoQueryRestore: return "NoQueryRestore";
  case vEndNoQueryRestore: return "EndNoQueryRestore";
  case vMediaMount: return "MediaMount";
  case vMediaMountResp: return "MediaMountResp";
  case vRestoreQry: return "VB_RestoreQry";
  case vRestoreQryResp: return "VB_RestoreQryResp";
  case vCancelRestore: return "CancelRestore";
  case vBackInsNorm: return "BackInsNorm";
  case vAuthDef: return "AuthDef";
  case vAuthQryResp: return "AuthQryResp";
  default: return nullptr;
  }
}

bool Restorer::open(sqlite3 *db, std::string &err) {
  db_ = db;
  char *msg = nullptr;
  if (sqlite3_exec(db_, kRestoreSchema, nullptr, nullptr, &msg) != SQLITE_OK) {
    err = msg ? msg : "cannot create the restore tables";
    sqlite3_free(msg);
    return false;
  }
  return true;
}

void Restorer::endTxn(bool commit) {
  if (commit)
    for (auto &op : pending_) op();
  pending_.clear();
}

Restorer::Outcome Restorer::handle(const Request &r, const Verb &v, bool inTxn, uint8_t &reason, bool &txnOver,
                                   std::string &why) {
  txnOver = false;
  if (!inTxn) return v.code == vNoQueryRestore ? noQueryRestore(r, v, why) : Outcome::NotMine;
  switch (v.code) {
  case vObjRtrv: txnOver = true; return objRtrv(r, v, why);
  case vRestoreQry: txnOver = true; return restoreQry(r, v, why);
  case vAuthQry: txnOver = true; return authQry(r, why);
  case vCancelRestore: return cancelRestore(r, v, reason);
  case vAuthDef: return authDef(r, v, reason);
  case vAuthDel: return authDel(r, v, reason);
  default: return Outcome::NotMine;
  }
}

// ---- objects

// The columns readObject takes, in its order.
constexpr const char *kObjectSelect =
    "SELECT o.id, o.fsid, o.repo, o.type, o.state, o.hl, o.ll, o.owner, o.attr, f.node, o.mc, o.ins, o.deact"
    " FROM objects o JOIN filespaces f ON f.id = o.fsid WHERE ";

// Fills o from a row of kObjectSelect, reusing o's storage.
void Restorer::readObject(sqlite3_stmt *st, Object &o) {
  auto text = [st](int col, std::string &into) {
    const void *p = sqlite3_column_blob(st, col);
    into.assign(p ? static_cast<const char *>(p) : "", p ? static_cast<size_t>(sqlite3_column_bytes(st, col)) : 0);
  };
  auto date = [st](int col, ServerDate7 &into) {
    into = {};
    if (const void *p = sqlite3_column_blob(st, col))
      std::memcpy(into.data(), p, std::min(static_cast<size_t>(sqlite3_column_bytes(st, col)), into.size()));
  };
  o.id = static_cast<uint64_t>(sqlite3_column_int64(st, 0));
  o.fsId = static_cast<uint32_t>(sqlite3_column_int64(st, 1));
  o.repo = static_cast<uint8_t>(sqlite3_column_int(st, 2));
  o.type = static_cast<uint8_t>(sqlite3_column_int(st, 3));
  o.state = static_cast<uint8_t>(sqlite3_column_int(st, 4));
  text(5, o.hl);
  text(6, o.ll);
  text(7, o.owner);
  text(8, o.attr);
  text(9, o.node);
  o.mgmtClass = static_cast<uint32_t>(sqlite3_column_int64(st, 10));
  date(11, o.inserted);
  date(12, o.deactivated);
}

// A node reads its own objects; another node only through a rule of the
// owning node for that repository, file space and name.
bool Restorer::sameNode(const std::string &a, const std::string &b) {
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) { return upper(x) == upper(y); });
}

bool Restorer::mayRead(const Request &r, const Object &o) {
  if (sameNode(o.node, r.node)) return true;
  return grants(o.node, r.node, r.owner, o.repo, o.fsId, &o.hl, &o.ll);
}

bool Restorer::mayRead(const Request &r, const Object &o, const std::vector<AuthRule> &rulesOfNode) {
  return sameNode(o.node, r.node) || grants(rulesOfNode, r.node, r.owner, o.repo, o.fsId, &o.hl, &o.ll);
}

bool Restorer::grants(const std::string &of, const std::string &node, const std::string &owner, uint8_t repo,
                      uint32_t fsId, const std::string *hl, const std::string *ll) {
  return grants(rules(of), node, owner, repo, fsId, hl, ll);
}

bool Restorer::grants(const std::vector<AuthRule> &rules, const std::string &node, const std::string &owner,
                      uint8_t repo, uint32_t fsId, const std::string *hl, const std::string *ll) {
  for (const AuthRule &rule : rules) {
    if ((repo != 0 && rule.kind != repo) || rule.fsId != fsId) continue;
    if (!invMatch(rule.toNode, node, true) || !invMatch(rule.toOwner, owner, true)) continue;
    if (!hl || (invMatch(rule.hl, *hl, true) && ll && invMatch(rule.ll, *ll, true))) return true;
  }
  return false;
}

// The verbs of one restore stream laid end to end and written a run at a
// time: the verbs of many small objects leave in one write instead of a
// write each, and the bytes on the wire are the same either way. A run is
// written once it reaches kBound, before the server waits for a reply, and
// at the stream's end. The stream also holds the data reader that one
// object after another is read through.
class Restorer::Stream {
 public:
  Stream(const Request &r, Inventory *inv, sqlite3 *db = nullptr) : r_(r) {
    if (inv) reader_.emplace(*inv, db);
    run_.reserve(2 * kBound);
  }
  const Request &request() const { return r_; }
  bool add(const Bytes &b) { return add(b.data(), b.size(), nullptr, 0); }
  bool add(const ObjFrame &f) { return add(f.b, f.size, nullptr, 0); }
  // One verb: its head and the data that follows it.
  bool add(const uint8_t *head, size_t headLen, const char *data, size_t dataLen) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(data);
    run_.insert(run_.end(), head, head + headLen);
    run_.insert(run_.end(), bytes, bytes + dataLen);
    ends_.push_back(run_.size());
    return run_.size() < kBound || flush();
  }
  bool flush() {
    if (run_.empty()) return true;
    bool ok = true;
    if (r_.sendRun) {
      ok = r_.sendRun(run_, ends_);
    } else {
      size_t from = 0;
      for (size_t end : ends_) {
        if (ok) ok = r_.send(Bytes(run_.data() + from, run_.data() + end));
        from = end;
      }
    }
    run_.clear();
    ends_.clear();
    return ok;
  }
  // The size of the object's stored data (0 without a data source).
  size_t seek(uint64_t id) { return sought_ = reader_ ? reader_->seek(id) : 0; }
  // Whether the data of the object sought last is damaged or missing.
  bool damaged() const { return reader_ && reader_->damaged(); }
  // The size of the object sought last.
  size_t size() const { return sought_; }
  // Bytes [from, from + n) of the object sought last.
  std::string_view take(size_t from, size_t n) { return reader_ ? reader_->take(from, n) : std::string_view(); }

 private:
  static constexpr size_t kBound = 64 * 1024;
  const Request &r_;
  Bytes run_;
  std::vector<size_t> ends_;
  std::optional<Inventory::DataReader> reader_;
  size_t sought_ = 0;
};

// Data bytes per Data or ExtendedData verb.
size_t Restorer::chunkSize(const Request &r) const {
  const size_t most = r.largeBuffers ? kExtMax : kDataMax;
  return std::min(settings_.chunk ? settings_.chunk : (r.largeBuffers ? kExtDefault : kDataDefault), most);
}

// Data cut into chunks: Data verbs, or ExtendedData verbs for a client
// with large buffers.
bool Restorer::sendData(Stream &out, const char *data, size_t size) {
  const Request &r = out.request();
  const size_t chunk = chunkSize(r);
  uint8_t head[kExtHeaderSize] = {};
  for (size_t at = 0; at < size; at += chunk) {
    const size_t n = std::min(chunk, size - at);
    if (!out.add(head, dataHead(r, n, head), data + at, n)) return false;
  }
  return true;
}

size_t Restorer::dataHead(const Request &r, size_t n, uint8_t *head) {
  if (r.largeBuffers) {
    head[0] = head[1] = 0;
    head[2] = kExtendedMarker;
    head[3] = kCheckByte;
    put32(head + 4, vExtendedData);
    put32(head + 8, static_cast<uint32_t>(kExtHeaderSize + n));
    return kExtHeaderSize;
  }
  put16(head, static_cast<uint16_t>(kHeaderSize + n));
  head[2] = static_cast<uint8_t>(vData);
  head[3] = kCheckByte;
  return kHeaderSize;
}

// Reads client verbs until `want` (a reply the stream waits for); a
// MediaMountResp, EventLog or Ping on the way is taken as it comes.
bool Restorer::awaitReply(const Request &r, uint32_t want, Verb &got) {
  for (;;) {
    if (!r.recv(got)) return false;
    if (got.code == want || (want == vConfirmRespNum && got.code == vConfirmResp)) return true;
    if (got.code == vPing) {
      if (!r.send(encodeHeaderOnly(vPing))) return false;
    } else if (got.code != vMediaMountResp && got.code != vEventLog) {
      return false;
    }
  }
}

bool Restorer::sendObjectData(Stream &out, const uint8_t *lead, size_t leadLen, const Object &o, std::string &why) {
  const size_t size = out.seek(o.id);
  if (!out.add(lead, leadLen, nullptr, 0)) return false;
  const int nth = settings_.dropInObject > 0 || settings_.holdInObject > 0 || settings_.shortInObject > 0 ||
                          settings_.objectHook
                      ? ++objectsSent_
                      : 0;
  if (nth > 0 && settings_.objectHook) settings_.objectHook(nth);
  if (nth > 0 && (nth == settings_.dropInObject || nth == settings_.holdInObject)) {
    const std::string_view half = out.take(0, size / 2);
    bool sent = sendData(out, half.data(), half.size());
    if (sent && settings_.cutInVerb) {
      const std::string_view next = out.take(half.size(), chunkSize(out.request()));
      uint8_t head[kExtHeaderSize] = {};
      sent = out.add(head, dataHead(out.request(), next.size(), head), next.data(), next.size() / 2);
    }
    if (sent) out.flush();
    // Held: the client has half of the object and waits for the rest until
    // it goes away (a test kills it there).
    Verb ignored;
    if (nth == settings_.holdInObject)
      while (out.request().recv(ignored)) {
      }
    why = nth == settings_.holdInObject ? "fault hold in object" : "fault drop in object";
    return false;
  }
  // An object whose data is not all in the data file (the file was cut
  // short or replaced, or the data was marked lost) is sent without it and
  // ended with its own status: the client reports the object as damaged on
  // the server instead of writing part of it.
  auto missing = [&](size_t had) {
    note("the data of " + o.hl + o.ll + " (object " + std::to_string(o.id) + ", " + std::to_string(size) +
         " bytes) is " + (had == 0 ? "missing" : "cut short after " + std::to_string(had) + " bytes") +
         " in the data file: sent as damaged");
    return out.add(ObjFrame(vEndObjData, o.id, kStatusDataMissing));
  };
  if (out.damaged()) return missing(0);
  if (nth > 0 && nth == settings_.shortInObject) {
    const std::string_view half = out.take(0, size / 2);
    return sendData(out, half.data(), half.size()) && out.add(ObjFrame(vEndObjData, o.id, kStatusOk));
  }
  // A large object is read a slice at a time, never whole; a slice is a
  // whole number of chunks, so the verbs are the same as in one piece.
  const size_t chunk = chunkSize(out.request());
  const size_t slice = chunk * std::max<size_t>(1, kSlice / chunk);
  size_t sent = 0;
  while (sent < size) {
    const size_t want = std::min(slice, size - sent);
    const std::string_view piece = out.take(sent, want);
    if (!sendData(out, piece.data(), piece.size())) return false;
    sent += piece.size();
    if (piece.size() < want) return missing(sent);  // the data file ends early
  }
  return out.add(ObjFrame(vEndObjData, o.id, sent == 0 ? kStatusNoData : kStatusOk));
}

Restorer::Outcome Restorer::objRtrv(const Request &r, const Verb &v, std::string &why) {
  const Bytes &b = v.bytes;
  if (b.size() < rtrv::kFixed) {
    why = "malformed ObjRtrv";
    return Outcome::Failed;
  }
  const size_t off = get16(&b[rtrv::kListOffset]), len = get16(&b[rtrv::kListLength]);
  if (len % 8 != 0 || off > b.size() - rtrv::kFixed || len > b.size() - rtrv::kFixed - off) {
    why = "malformed ObjRtrv";
    return Outcome::Failed;
  }
  const uint8_t repo = b[rtrv::kRepo];
  // One statement and one object record for the whole list.
  const std::string sql = std::string(kObjectSelect) + "o.id = ?1";
  Stmt q(db_, sql.c_str());
  Stream out(r, inv_);
  Object o;
  int sent = 0;
  for (size_t at = rtrv::kFixed + off; at < rtrv::kFixed + off + len; at += 8) {
    const uint64_t id = (static_cast<uint64_t>(get32(&b[at])) << 32) | get32(&b[at + 4]);
    bool found = false;
    if (q.st) {
      sqlite3_reset(q.st);
      sqlite3_bind_int64(q.st, 1, static_cast<int64_t>(id));
      found = sqlite3_step(q.st) == SQLITE_ROW;
      if (found) readObject(q.st, o);
      sqlite3_reset(q.st);
    }
    if (!found || (repo != kRepoAll && o.repo != repo) || !mayRead(r, o))
      return out.add(encodeEndTxn(srvname::kVoteAbort, kReasonNoSuchObject)) && out.flush() ? Outcome::Done : Outcome::Failed;
    const ObjFrame lead(vBeginObjData, o.id, std::nullopt);
    if (!sendObjectData(out, lead.b, lead.size, o, why)) return Outcome::Failed;
    if (settings_.confirmEvery > 0 && ++sent % settings_.confirmEvery == 0) {
      Verb reply;
      if (!out.add(encodeHeaderOnly(vConfirm)) || !out.flush() || !awaitReply(r, vConfirmResp, reply)) {
        why = "no ConfirmResp";
        return Outcome::Failed;
      }
      if (reply.bytes.size() <= srvname::kConfirmVote || reply.bytes[srvname::kConfirmVote] != srvname::kVoteCommit)
        return out.add(encodeEndTxn(srvname::kVoteAbort, kReasonConfirmDeclined)) && out.flush() ? Outcome::Done : Outcome::Failed;
    }
  }
  return out.add(encodeEndTxn(srvname::kVoteCommit, srvname::kTxnReasonNone)) && out.flush() ? Outcome::Done : Outcome::Failed;
}

// ---- the no-query restore

// The restart point naming the object of these names.
static std::string pointOf(const std::string &hl, const std::string &ll) { return hl + '\0' + ll; }

// Whether the object of these names is sent at or after the restart point
// (none: every object).
static bool notBefore(const std::string &hl, const std::string &ll, const std::string &point) {
  if (point.empty()) return true;
  const size_t cut = point.find('\0');
  if (cut == std::string::npos) return hl + ll >= point;  // a point kept as one joined name
  const int byHl = hl.compare(0, std::string::npos, point, 0, cut);
  return byHl > 0 || (byHl == 0 && ll.compare(0, std::string::npos, point, cut + 1, std::string::npos) >= 0);
}

// The object-type byte of a no-query restore: 1 files, 2 directories, else all.
static bool typeWanted(uint8_t types, uint8_t objType) {
  if (types == srvname::kTypesFiles) return objType != srvname::kObjDir;
  if (types == srvname::kTypesDirs) return objType == srvname::kObjDir;
  return true;
}

Restorer::Outcome Restorer::noQueryRestore(const Request &r, const Verb &v, std::string &why) {
  using namespace nqr;
  const Bytes &b = v.bytes;
  auto node = readText(v, kFixed, kNode), owner = readText(v, kFixed, kOwner), spec = readText(v, kFixed, kRestartData);
  if (!node || !owner || !spec || get16(&b[kPairs]) != 1) {
    why = "malformed NoQueryRestore";
    return Outcome::Failed;
  }
  // The name pair: a 16-bit length before each name.
  size_t at = kFixed + get16(&b[kListOffset]);
  std::string names[2];
  for (std::string &n : names) {
    if (at > b.size() || b.size() - at < 2 || b.size() - at - 2 < get16(&b[at])) {
      why = "malformed NoQueryRestore";
      return Outcome::Failed;
    }
    n.assign(b.begin() + static_cast<std::ptrdiff_t>(at + 2), b.begin() + static_cast<std::ptrdiff_t>(at + 2 + get16(&b[at])));
    at += 2 + n.size();
  }
  RestartRecord rec;
  rec.node = upperAscii(fromWire(r.codePage, *node));
  rec.requester = upperAscii(r.node);
  rec.owner = fromWire(r.codePage, *owner);
  std::memcpy(rec.pit.data(), &b[kDate], 7);
  const size_t optAt[6] = {kOpt1, kOpt2, kOpt3, kOpt4, kOpt5, kOpt6};
  for (int i = 0; i < 6; ++i) rec.opt[i] = b[optAt[i]];
  rec.word1 = get32(&b[kWord1]);
  rec.word2 = get32(&b[kWord2]);
  rec.fsId = get32(&b[kFsId]);
  rec.spec = *spec;
  rec.started = toServerDate(std::time(nullptr));

  // A restart resumes with the last object the client finished (it passes
  // over what it already holds up to the one it was working on). The point
  // is kept as the high-level name, a zero byte and the low-level name, and
  // compared as that pair, in the order the objects are sent: as one joined
  // name "\a\z" would sort after "\a\b\c", which is sent after it.
  std::string resumeAt;
  if (b[kRestart] == srvname::kRestartYes) {
    // The client rebuilds the restart data from the listed texts, in its own
    // letter case and name forms: the restore is the newest one of the
    // node and requester in the same file space.
    auto found = selectRestarts("node = ?1 AND requester = ?2 AND fsid = ?3 ORDER BY id DESC", [&](sqlite3_stmt *st) {
      sqlite3_bind_text(st, 1, rec.node.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 2, rec.requester.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(st, 3, rec.fsId);
    });
    if (found.empty()) return r.send(endNoQueryRestore(kStatusRestartImpossible)) ? Outcome::Done : Outcome::Failed;
    rec.id = found[0].id;
    resumeAt = found[0].lastName;
  } else {
    Stmt ins(db_, "INSERT INTO restarts (node, requester, owner, started, pit, opts, word1, word2, fsid, spec, lastname)"
                  " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, x'')");
    sqlite3_bind_text(ins.st, 1, rec.node.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins.st, 2, rec.requester.c_str(), -1, SQLITE_TRANSIENT);
    bindBlob(ins.st, 3, rec.owner);
    bindBlob(ins.st, 4, fromDate(rec.started));
    bindBlob(ins.st, 5, fromDate(rec.pit));
    bindBlob(ins.st, 6, std::string(reinterpret_cast<const char *>(rec.opt), 6));
    sqlite3_bind_int64(ins.st, 7, rec.word1);
    sqlite3_bind_int64(ins.st, 8, rec.word2);
    sqlite3_bind_int64(ins.st, 9, rec.fsId);
    bindBlob(ins.st, 10, rec.spec);
    if (sqlite3_step(ins.st) == SQLITE_DONE) {
      rec.id = static_cast<uint32_t>(sqlite3_last_insert_rowid(db_));
    } else {
      // A restore goes on without its record (a full disk): it cannot be
      // restarted where it stopped, but what is stored can be read back.
      note("the restore of node " + rec.node + " is not restartable: " + sqlite3_errmsg(db_));
    }
  }

  // Backup copies of the node's file space whose names match, as they stood
  // at the date given (none: the active copies). They are read a row at a
  // time as they are sent, never gathered first: the server's memory stays
  // the same however many objects a restore sends. The objects' name index
  // gives them in the order sent, without a sort.
  const bool pit = std::any_of(rec.pit.begin(), rec.pit.end(), [](uint8_t c) { return c != 0; });
  const std::time_t when = pit ? fromServerDate(rec.pit) : 0;
  // Another node's objects are read under its rules, read once here.
  const std::vector<AuthRule> rulesOfNode = sameNode(rec.node, r.node) ? std::vector<AuthRule>{} : rules(rec.node);
  auto wanted = [&](const Object &o) {
    const bool deact = std::any_of(o.deactivated.begin(), o.deactivated.end(), [](uint8_t c) { return c != 0; });
    const bool current = pit ? fromServerDate(o.inserted) <= when && (!deact || fromServerDate(o.deactivated) > when)
                             : o.state == srvname::kStateActive;
    return current && invMatch(names[0], o.hl, true) && invMatch(names[1], o.ll, true) &&
           invMatch(rec.owner, o.owner, true) && notBefore(o.hl, o.ll, resumeAt) && typeWanted(rec.opt[0], o.type) &&
           mayRead(r, o, rulesOfNode);
  };
  // A database file is read through a connection of the stream's own, in
  // one read transaction: a snapshot of the committed objects that other
  // sessions' transactions go on beside, the shared database left to them
  // (taken again only to keep the restart point). In memory, the shared
  // connection is read and the database held to the stream's end.
  struct Reader {
    sqlite3 *db = nullptr;
    ~Reader() {
      if (!db) return;
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      sqlite3_close(db);
    }
  } own;
  const bool apart = !readerPath_.empty() && r.takeStore && r.releaseStore;
  if (apart && (sqlite3_open_v2(readerPath_.c_str(), &own.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
                sqlite3_busy_timeout(own.db, 10000) != SQLITE_OK ||
                sqlite3_exec(own.db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)) {
    why = "cannot read the database for the restore";
    return Outcome::Failed;
  }
  sqlite3 *const rd = apart ? own.db : db_;
  // Finalized before the reader closes (declared after it).
  struct Query {
    sqlite3_stmt *st = nullptr;
    ~Query() { sqlite3_finalize(st); }
  } q;
  const std::string sql =
      std::string(kObjectSelect) + "o.fsid = ?1 AND o.repo = 11 AND f.node = ?2 ORDER BY o.hl, o.ll, o.id";
  if (sqlite3_prepare_v2(rd, sql.c_str(), -1, &q.st, nullptr) != SQLITE_OK) {
    why = "cannot read the objects for the restore";
    return Outcome::Failed;
  }
  sqlite3_bind_int64(q.st, 1, rec.fsId);
  sqlite3_bind_text(q.st, 2, rec.node.c_str(), -1, SQLITE_TRANSIENT);
  // The first row fixes the snapshot; from then on the stream needs nothing
  // of the shared database but the restart point.
  int stepped = sqlite3_step(q.st);
  if (apart) r.releaseStore();
  // The point's writes: with the shared database held for them alone, and
  // without a sync of their own (see below).
  auto withStore = [&](const std::function<void()> &write) {
    if (!apart) return write();
    if (!r.takeStore()) return;  // busy: this point is left out, a later one is kept
    sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    write();
    sqlite3_exec(db_, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    r.releaseStore();
  };

  // The restart point is the last object the client has said it finished,
  // never merely one written to the connection: a client cut off may not
  // have taken what was still on its way. The client says so when it
  // answers a Confirm (ConfirmRespNum: yes, and how many objects it ended
  // since its previous answer) or an EndTxn of the stream (EndTxnResp: yes,
  // everything before it). A Confirm is sent after every `confirmEvery`
  // objects, or by default after kPointObjects objects or the client's
  // transaction byte limit of data, and once more after the last object
  // when any went unasked; the record goes only when every object was
  // answered for. The stream does not stop at a Confirm: the answer to one
  // is read when the next is sent (the client gave it when it reached that
  // Confirm, which lies a point's worth of objects back in the stream), so
  // the client finds the next objects waiting instead of the server's turn
  // round the connection. Every answer is read before an EndTxn and at the
  // stream's end. The point is not synced on its own (a restart from an
  // earlier point restores a few objects twice, nothing is lost), so a
  // restore of many small objects makes no sync per point. The database's
  // usual commit mode comes back when the stream ends.
  struct LightCommits {
    sqlite3 *db;
    explicit LightCommits(sqlite3 *d) : db(d) {
      if (db) sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    }
    ~LightCommits() {
      if (db) sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    }
  } light(apart ? nullptr : db_);
  Stream out(r, inv_, rd);
  std::vector<std::string> unanswered;  // names of the objects sent and not answered for, in order
  std::deque<size_t> asked;             // Confirms not yet answered: how many objects were unanswered when each went
  Stmt up(db_, "UPDATE restarts SET lastname = ?1 WHERE id = ?2");
  auto answered = [&](size_t count) {
    count = std::min(count, unanswered.size());
    if (count == 0) return;
    withStore([&] {
      sqlite3_reset(up.st);
      bindBlob(up.st, 1, unanswered[count - 1]);
      sqlite3_bind_int64(up.st, 2, rec.id);
      sqlite3_step(up.st);
    });
    unanswered.erase(unanswered.begin(), unanswered.begin() + static_cast<std::ptrdiff_t>(count));
    for (size_t &before : asked) before -= std::min(before, count);
  };
  // Reads the answer to the oldest Confirm not answered: false when none came.
  auto takeAnswer = [&]() {
    Verb reply;
    if (!awaitReply(r, vConfirmRespNum, reply)) return false;
    const size_t before = asked.front();
    asked.pop_front();
    const Bytes &a = reply.bytes;
    if (a.size() > kConfirmVote && a[kConfirmVote] == srvname::kVoteCommit)
      answered(reply.code == vConfirmResp ? before
                                          : a.size() >= kConfirmCount + 2 ? get16(&a[kConfirmCount]) : 0);
    return true;
  };
  auto takeAnswers = [&]() {
    while (!asked.empty())
      if (!takeAnswer()) return false;
    return true;
  };
  // Sends Confirm and takes the answer to the one before it: false when none came.
  auto confirm = [&]() {
    if (!out.add(encodeHeaderOnly(vConfirm)) || !out.flush()) return false;
    asked.push_back(unanswered.size());
    return asked.size() < 2 || takeAnswer();
  };
  const size_t pointObjects = settings_.confirmEvery > 0 ? static_cast<size_t>(settings_.confirmEvery) : kPointObjects;
  const uint64_t pointBytes = settings_.confirmEvery > 0 ? 0 : rec.word1;
  uint64_t bytesSince = 0;
  size_t sinceAsked = 0;
  int n = 0;
  Object o;
  for (; stepped == SQLITE_ROW; stepped = sqlite3_step(q.st)) {
    readObject(q.st, o);
    if (!wanted(o)) continue;
    // The faults that cut the stream come after the client's answers to the
    // Confirms it was sent (a test's restart point is the same each run).
    const int nextObject = objectsSent_ + 1;
    const bool cutInNext = (settings_.dropInObject > 0 && nextObject == settings_.dropInObject) ||
                           (settings_.holdInObject > 0 && nextObject == settings_.holdInObject);
    if (b[kRestart] != srvname::kRestartYes && settings_.dropAfter >= 0 && n == settings_.dropAfter) {
      out.flush();
      takeAnswers();
      why = "fault drop in restore";
      return Outcome::Failed;
    }
    ++n;
    if (settings_.mountEvery > 0 && (n - 1) % settings_.mountEvery == 0) {
      VerbBuilder m(static_cast<uint8_t>(vMediaMount), mount::kFixed);
      m.text(mount::kVolume, "VOL" + std::to_string(1 + (n - 1) / settings_.mountEvery));
      m.text(mount::kLocation, "");
      m.text(mount::kHl, o.hl);
      m.text(mount::kLl, o.ll);
      if (!out.add(m.finish())) return Outcome::Failed;
    }
    VerbBuilder h(static_cast<uint8_t>(vBackInsNorm), insnorm::kFixed);
    h.u32At(insnorm::kFsId, o.fsId);
    h.byteAt(insnorm::kType, o.type);
    h.u32At(insnorm::kIdHi, static_cast<uint32_t>(o.id >> 32));
    h.u32At(insnorm::kIdLo, static_cast<uint32_t>(o.id));
    h.text(insnorm::kHl, o.hl);
    h.text(insnorm::kLl, o.ll);
    std::string cls;
    if (r.policy) {
      cls = r.policy->defaultClass;
      for (const ClassDef &c : r.policy->classes)
        if (c.id == o.mgmtClass) cls = c.name;
    }
    h.text(insnorm::kClass, cls);
    h.text(insnorm::kAttr, o.attr);
    const Bytes lead = h.finish();
    if (cutInNext && !(out.flush() && takeAnswers())) return Outcome::Failed;
    if (!sendObjectData(out, lead.data(), lead.size(), o, why)) return Outcome::Failed;
    unanswered.push_back(pointOf(o.hl, o.ll));
    ++sinceAsked;
    bytesSince += out.size();
    if (sinceAsked >= pointObjects || (pointBytes > 0 && bytesSince >= pointBytes)) {
      if (!confirm()) {
        why = "no ConfirmRespNum";
        return Outcome::Failed;
      }
      sinceAsked = 0;
      bytesSince = 0;
    }
    Verb reply;
    if (settings_.endTxnEvery > 0 && n % settings_.endTxnEvery == 0) {
      if (!takeAnswers() || !out.add(encodeEndTxn(srvname::kVoteCommit, srvname::kTxnReasonNone)) || !out.flush() ||
          !awaitReply(r, vEndTxnResp, reply)) {
        why = "no EndTxnResp";
        return Outcome::Failed;
      }
      if (reply.bytes.size() > kConfirmVote && reply.bytes[kConfirmVote] == srvname::kVoteCommit) answered(unanswered.size());
      sinceAsked = 0;
      bytesSince = 0;
    }
  }
  if ((sinceAsked > 0 && !confirm()) || !takeAnswers()) {
    why = "no ConfirmRespNum";
    return Outcome::Failed;
  }
  if (stepped != SQLITE_DONE) {
    why = "cannot read the objects for the restore";
    return Outcome::Failed;
  }
  if (!out.flush()) return Outcome::Failed;
  if (unanswered.empty()) {
    withStore([&] {
      Stmt del(db_, "DELETE FROM restarts WHERE id = ?1");
      sqlite3_bind_int64(del.st, 1, rec.id);
      sqlite3_step(del.st);
    });
  }
  return out.add(endNoQueryRestore(n == 0 ? kReasonNoMatch : kStatusOk)) && out.flush() ? Outcome::Done
                                                                                       : Outcome::Failed;
}

// ---- restartable restores

std::vector<RestartRecord> Restorer::selectRestarts(const char *where,
                                                    const std::function<void(sqlite3_stmt *)> &bind) {
  const std::string sql = std::string("SELECT ") + kRestartColumns + " FROM restarts WHERE " + where;
  Stmt q(db_, sql.c_str());
  std::vector<RestartRecord> out;
  if (!q.st) return out;
  bind(q.st);
  while (sqlite3_step(q.st) == SQLITE_ROW) {
    RestartRecord rec;
    rec.id = static_cast<uint32_t>(sqlite3_column_int64(q.st, 0));
    rec.node = blob(q.st, 1);
    rec.requester = blob(q.st, 2);
    rec.owner = blob(q.st, 3);
    rec.started = date7(blob(q.st, 4));
    rec.pit = date7(blob(q.st, 5));
    const std::string opts = blob(q.st, 6);
    std::memcpy(rec.opt, opts.data(), std::min<size_t>(opts.size(), 6));
    rec.word1 = static_cast<uint32_t>(sqlite3_column_int64(q.st, 7));
    rec.word2 = static_cast<uint32_t>(sqlite3_column_int64(q.st, 8));
    rec.fsId = static_cast<uint32_t>(sqlite3_column_int64(q.st, 9));
    rec.spec = blob(q.st, 10);
    rec.lastName = blob(q.st, 11);
    out.push_back(std::move(rec));
  }
  return out;
}

std::vector<RestartRecord> Restorer::restarts(const std::string &node) {
  return selectRestarts("node = ?1 ORDER BY id",
                        [&](sqlite3_stmt *st) { sqlite3_bind_text(st, 1, upperAscii(node).c_str(), -1, SQLITE_TRANSIENT); });
}

Restorer::Outcome Restorer::restoreQry(const Request &r, const Verb &v, std::string &why) {
  auto node = readText(v, rqry::kFixed, rqry::kNode), owner = readText(v, rqry::kFixed, rqry::kOwner);
  if (!node || !owner) {
    why = "malformed VB_RestoreQry";
    return Outcome::Failed;
  }
  const std::string who = node->empty() ? upperAscii(r.node) : upperAscii(fromWire(r.codePage, *node));
  const std::string pattern = owner->empty() ? std::string(1, static_cast<char>(kMarkStar)) : fromWire(r.codePage, *owner);
  bool any = false;
  for (const RestartRecord &rec : restarts(who)) {
    if (rec.requester != upperAscii(r.node) && rec.node != upperAscii(r.node)) continue;
    if (!invMatch(pattern, rec.owner, true) && pattern != rec.owner) continue;
    using namespace rqresp;
    VerbBuilder b(static_cast<uint8_t>(vRestoreQryResp), kFixed);
    b.text(kFirst, toWire(r.codePage, rec.node));
    b.text(kSecond, toWire(r.codePage, rec.owner));
    b.byteAt(kOpt1, rec.opt[0]);
    b.byteAt(kOpt2, rec.opt[1]);
    b.byteAt(kOpt3, rec.opt[2]);
    b.byteAt(kOpt4, rec.opt[3]);
    b.byteAt(kOpt5, rec.opt[4]);
    b.byteAt(kOpt6, rec.opt[5]);
    b.bytesAt(kFirstDate, rec.started.data(), 7);
    b.bytesAt(kSecondDate, rec.pit.data(), 7);
    b.u32At(kWord1, rec.word1);
    b.u32At(kWord2, rec.word2);
    b.text(kBlob, rec.spec);
    b.u32At(kValue, rec.id);
    if (!r.send(b.finish())) return Outcome::Failed;
    any = true;
  }
  return r.send(any ? encodeEndTxn(srvname::kVoteCommit, srvname::kTxnReasonNone) : encodeEndTxn(srvname::kVoteAbort, kReasonNoMatch)) ? Outcome::Done : Outcome::Failed;
}

Restorer::Outcome Restorer::cancelRestore(const Request &r, const Verb &v, uint8_t &reason) {
  if (v.bytes.size() < cancel::kMin) {
    reason = kReasonMalformed;
    return Outcome::Refused;
  }
  const uint32_t id = get32(&v.bytes[cancel::kId]);
  const std::string date(v.bytes.begin() + cancel::kDate, v.bytes.begin() + cancel::kDate + 7);
  const std::string me = upperAscii(r.node);
  auto found = selectRestarts("id = ?1 AND started = ?2 AND (node = ?3 OR requester = ?3)", [&](sqlite3_stmt *st) {
    sqlite3_bind_int64(st, 1, id);
    bindBlob(st, 2, date);
    sqlite3_bind_text(st, 3, me.c_str(), -1, SQLITE_TRANSIENT);
  });
  if (found.empty()) {
    reason = kReasonNoSuchRestore;
    return Outcome::Refused;
  }
  pending_.push_back([this, id] {
    Stmt del(db_, "DELETE FROM restarts WHERE id = ?1");
    sqlite3_bind_int64(del.st, 1, id);
    sqlite3_step(del.st);
  });
  return Outcome::Done;
}

// ---- access rules

std::vector<AuthRule> Restorer::rules(const std::string &node) {
  Stmt q(db_, "SELECT id, node, kind, tonode, toowner, fsid, hl, ll FROM authrules WHERE node = ?1 ORDER BY id");
  std::vector<AuthRule> out;
  if (!q.st) return out;
  sqlite3_bind_text(q.st, 1, upperAscii(node).c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(q.st) == SQLITE_ROW) {
    AuthRule a;
    a.id = static_cast<uint32_t>(sqlite3_column_int64(q.st, 0));
    a.node = blob(q.st, 1);
    a.kind = static_cast<uint8_t>(sqlite3_column_int(q.st, 2));
    a.toNode = blob(q.st, 3);
    a.toOwner = blob(q.st, 4);
    a.fsId = static_cast<uint32_t>(sqlite3_column_int64(q.st, 5));
    a.hl = blob(q.st, 6);
    a.ll = blob(q.st, 7);
    out.push_back(std::move(a));
  }
  return out;
}

Restorer::Outcome Restorer::authDef(const Request &r, const Verb &v, uint8_t &reason) {
  using namespace adef;
  auto node = readText(v, kFixed, kNode), owner = readText(v, kFixed, kOwner), hl = readText(v, kFixed, kHl),
       ll = readText(v, kFixed, kLl);
  if (!node || !owner || !hl || !ll || hl->empty() || node->empty() ||
      (v.bytes[kKind] != kRepoArchive && v.bytes[kKind] != kRepoBackup)) {
    reason = kReasonMalformed;
    return Outcome::Refused;
  }
  AuthRule a;
  a.node = upperAscii(r.node);
  a.kind = v.bytes[kKind];
  a.toNode = upperAscii(fromWire(r.codePage, *node));
  a.toOwner = owner->empty() ? std::string(1, static_cast<char>(kMarkStar)) : fromWire(r.codePage, *owner);
  a.fsId = get32(&v.bytes[kFsId]);
  a.hl = *hl;
  a.ll = *ll;
  Stmt fs(db_, "SELECT 1 FROM filespaces WHERE id = ?1 AND node = ?2");
  sqlite3_bind_int64(fs.st, 1, a.fsId);
  sqlite3_bind_text(fs.st, 2, a.node.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(fs.st) != SQLITE_ROW) {
    reason = kReasonNoSuchFs;
    return Outcome::Refused;
  }
  if (!hasWildcard(a.toNode) && r.nodeKnown && !r.nodeKnown(a.toNode)) {
    reason = kReasonUnknownNode;
    return Outcome::Refused;
  }
  pending_.push_back([this, a] {
    Stmt ins(db_, "INSERT INTO authrules (node, kind, tonode, toowner, fsid, hl, ll) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    sqlite3_bind_text(ins.st, 1, a.node.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(ins.st, 2, a.kind);
    bindBlob(ins.st, 3, a.toNode);
    bindBlob(ins.st, 4, a.toOwner);
    sqlite3_bind_int64(ins.st, 5, a.fsId);
    bindBlob(ins.st, 6, a.hl);
    bindBlob(ins.st, 7, a.ll);
    sqlite3_step(ins.st);
  });
  return Outcome::Done;
}

Restorer::Outcome Restorer::authDel(const Request &r, const Verb &v, uint8_t &reason) {
  if (v.bytes.size() < adel::kLen) {
    reason = kReasonMalformed;
    return Outcome::Refused;
  }
  const uint32_t id = get32(&v.bytes[adel::kId]);
  const auto mine = rules(r.node);
  if (std::none_of(mine.begin(), mine.end(), [id](const AuthRule &a) { return a.id == id; })) {
    reason = kReasonNoSuchRule;
    return Outcome::Refused;
  }
  pending_.push_back([this, id] {
    Stmt del(db_, "DELETE FROM authrules WHERE id = ?1");
    sqlite3_bind_int64(del.st, 1, id);
    sqlite3_step(del.st);
  });
  return Outcome::Done;
}

Restorer::Outcome Restorer::authQry(const Request &r, std::string &) {
  const auto mine = rules(r.node);
  for (const AuthRule &a : mine) {
    using namespace aresp;
    VerbBuilder b(static_cast<uint8_t>(vAuthQryResp), kFixed);
    b.u32At(kId, a.id);
    b.byteAt(kKind, a.kind);
    b.text(kNode, toWire(r.codePage, a.toNode));
    b.text(kOwner, toWire(r.codePage, a.toOwner));
    b.u32At(kFsId, a.fsId);
    b.text(kHl, a.hl);  // the low-level text right after it: the client reads its delimiter
    b.text(kLl, a.ll);
    if (!r.send(b.finish())) return Outcome::Failed;
  }
  return r.send(mine.empty() ? encodeEndTxn(srvname::kVoteAbort, kReasonNoMatch) : encodeEndTxn(srvname::kVoteCommit, srvname::kTxnReasonNone)) ? Outcome::Done
                                                                                      : Outcome::Failed;
}

// ---- settings

const char *const kRestoreHelp =
    "restore settings:\n"
    "  restorechunk N      data bytes per Data/ExtendedData verb of a restore (0: the most a verb takes)\n"
    "  restoreconfirm N    a Confirm after every N restored objects\n"
    "  restoreendtxn N     a no-query restore sends EndTxn after every N objects\n"
    "  restoremount N      a no-query restore sends MediaMount before every Nth object\n"
    "  restoredrop N       a no-query restore (not a restart) is cut after N objects; it stays restartable\n"
    "  restorecut N        the connection is cut half-way through the data of the Nth object restored\n";

bool parseRestoreSetting(const std::string &key, const std::vector<std::string> &args, RestoreSettings &s,
                         std::string &err) {
  const char *keys[] = {"restorechunk", "restoreconfirm", "restoreendtxn", "restoremount", "restoredrop", "restorecut"};
  if (std::find_if(std::begin(keys), std::end(keys), [&](const char *k) { return key == k; }) == std::end(keys))
    return false;
  char *end = nullptr;
  const long n = args.size() == 1 ? std::strtol(args[0].c_str(), &end, 10) : -1;
  if (args.size() != 1 || *end || n < 0 || n > 1000000) {
    err = key + " needs a number 0-1000000";
    return true;
  }
  if (key == "restorechunk") s.chunk = static_cast<size_t>(n);
  else if (key == "restoreconfirm") s.confirmEvery = static_cast<int>(n);
  else if (key == "restoreendtxn") s.endTxnEvery = static_cast<int>(n);
  else if (key == "restoremount") s.mountEvery = static_cast<int>(n);
  else if (key == "restorecut") s.dropInObject = static_cast<int>(n);
  else s.dropAfter = static_cast<int>(n);
  return true;
}

} // namespace vldsrv

// The test server's inventory: decoders of the file-space, backup and archive
// requests, encoders of their responses, and the copy-group rules applied as
// objects are inserted, deactivated and expired. Each connection's update
// transaction is one SQLite transaction: the client's or the server's abort
// rolls every change of it back.

#include "srvinv.h"
#include "srvnames.h"
#include "srvstore.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

namespace vldsrv {

namespace {

constexpr uint8_t kStar = 0x18, kQuestion = 0x19;
constexpr uint8_t kRepoBackup = 11, kRepoArchive = 10;
constexpr uint8_t kTypeAny = 255;
constexpr uint8_t kMediaFixed = 0x10;
constexpr uint8_t kStateActive = 1, kStateInactive = 2;
constexpr uint16_t kFsUpdRename = 1, kFsUpdStart = 8, kFsUpdEnd = 16, kFsUpdFigures = 0x20 | 0x40 | 0x80;
constexpr uint8_t kFsDelAll = 1, kFsDelArchive = 10, kFsDelBackup = 11;
constexpr std::time_t kDay = 24 * 60 * 60;

// Request layouts (offsets from the verb's first byte).
namespace fsadd { constexpr size_t kName = 4, kType = 8, kAttr = 12, kDelim = 16, kCodePage = 17, kOcc = 19, kCap = 27, kFixed = 35; }
namespace fsupd { constexpr size_t kId = 4, kFlags = 8, kName = 10, kType = 14, kAttr = 18, kDelim = 22, kOcc = 23, kCap = 31, kFixed = 39; }
namespace fsdel { constexpr size_t kId = 4, kKind = 8, kLen = 9; }
namespace fsqry { constexpr size_t kNode = 4, kPattern = 8, kFixed = 12; }
namespace fsresp { constexpr size_t kName = 4, kId = 8, kType = 12, kAttr = 16, kDelim = 20, kCodePage = 21, kStart = 23, kEnd = 30, kFixed = 53; }
// The four object verbs share their head.
namespace obj { constexpr size_t kFsId = 4, kType = 8, kHl = 9, kLl = 13, kCopyGroup = 17; }
namespace bins { constexpr size_t kMgmtClass = 21, kOwner = 25, kAttr = 29, kSize = 33, kFixed = 43; }
namespace ains { constexpr size_t kMgmtClass = 21, kOwner = 25, kDescr = 29, kAttr = 33, kSize = 37, kFixed = 47; }
namespace bupd { constexpr size_t kKind [[maybe_unused]] = 21, kOwner = 23, kAttr = 27, kFixed = 31; }
namespace bdel { constexpr size_t kFixed = 21; }
namespace breb { constexpr size_t kNewClass = 21, kFixed = 25; }
namespace bact { constexpr size_t kFsId = 4, kType = 8, kLen = 9; }
namespace bqry { constexpr size_t kNode = 4, kFsId = 8, kType = 12, kHl = 13, kLl = 17, kOwner = 29, kSelect = 33, kPit = 36, kFixed = 43; }
namespace aqry { constexpr size_t kNode = 4, kFsId = 8, kType = 12, kHl = 13, kLl = 17, kOwner = 29, kInsLo = 34, kInsHi = 41, kExpLo = 48, kExpHi = 55, kDescr = 62, kFixed = 67; }
// The archive descriptions query and its reply: one reply per description
// and file space, dated by its newest copy.
namespace adq { constexpr size_t kNode = 4, kDescr = 8, kOwner = 12, kInsLo = 16, kInsHi = 23, kFixed = 46; }
namespace adqresp { constexpr size_t kText1 = 4, kText2 = 8, kFsId = 12, kText3 = 16, kDate = 20, kFlag = 27, kFixed = 44; }
namespace adel { constexpr size_t kIdHi = 4, kIdLo [[maybe_unused]] = 8, kLen = 12; }
// Response layouts.
namespace resp { constexpr size_t kFsId = 4, kType = 8, kHl = 9, kLl = 13, kCopyGroup = 17, kMgmtClass = 21, kText = 25, kIdHi = 29, kIdLo = 33, kOrder = 37; }
namespace bresp { constexpr size_t kMedia = 45, kState = 46, kIns = 47, kSecond = 54, kFlag = 61, kAttr = 62, kFixed = 66; }
namespace bresp2 { constexpr size_t kMedia = 57, kState = 58, kIns = 59, kSecond = 66, kFlag = 73, kAttr = 74, kFixed = 94; }
namespace aresp { constexpr size_t kMedia = 45, kIns = 46, kSecond = 53, kDescr = 60, kFlag = 64, kAttr = 65, kFixed = 69; }
namespace aresp2 { constexpr size_t kMedia = 57, kIns = 58, kSecond = 65, kDescr = 72, kFlag = 76, kAttr = 77, kFixed = 97; }
namespace actresp { constexpr size_t kHl = 4, kLl = 8, kCopyGroup = 12, kMgmtClass = 16, kText = 20, kIns = 24, kFlag = 31, kAttr = 32, kFixed = 36; }

uint64_t get64(const uint8_t *p) { return (static_cast<uint64_t>(get32(p)) << 32) | get32(p + 4); }

ServerDate7 dateAt(const uint8_t *p) {
  ServerDate7 d;
  std::memcpy(d.data(), p, 7);
  return d;
}

bool isZero(const ServerDate7 &d) {
  return std::all_of(d.begin(), d.end(), [](uint8_t b) { return b == 0; });
}

std::string upper(std::string s) {
  for (auto &c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string blobText(sqlite3_stmt *st, int col) {
  const void *p = sqlite3_column_blob(st, col);
  const int n = sqlite3_column_bytes(st, col);
  return p ? std::string(static_cast<const char *>(p), static_cast<size_t>(n)) : std::string();
}

ServerDate7 blobDate(sqlite3_stmt *st, int col) {
  ServerDate7 d{};
  const std::string b = blobText(st, col);
  if (b.size() == 7) std::memcpy(d.data(), b.data(), 7);
  return d;
}

void bindBlob(sqlite3_stmt *st, int i, const std::string &s) {
  sqlite3_bind_blob(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}
// One run of a prepared change, made ready for its next bindings; true
// when it ran to its end.
bool stepDone(sqlite3_stmt *st) {
  const int rc = sqlite3_step(st);
  sqlite3_reset(st);
  return rc == SQLITE_DONE;
}
void bindDate(sqlite3_stmt *st, int i, const ServerDate7 &d) {
  sqlite3_bind_blob(st, i, d.data(), 7, SQLITE_TRANSIENT);
}

// One prepared statement from the connection's cache, given back with its scope.
using Stmt = CachedStmt;

// The data is not among them: it is read from the data file on demand.
constexpr const char *kObjectColumns =
    "id, fsid, repo, type, hl, ll, cg, mc, owner, attr, size, state, ins, deact, descr, x''";

ObjectRow objectFrom(sqlite3_stmt *st) {
  ObjectRow o;
  o.id = static_cast<uint64_t>(sqlite3_column_int64(st, 0));
  o.fsId = static_cast<uint32_t>(sqlite3_column_int64(st, 1));
  o.repo = static_cast<uint8_t>(sqlite3_column_int(st, 2));
  o.type = static_cast<uint8_t>(sqlite3_column_int(st, 3));
  o.hl = blobText(st, 4);
  o.ll = blobText(st, 5);
  o.copyGroup = static_cast<uint32_t>(sqlite3_column_int64(st, 6));
  o.mgmtClass = static_cast<uint32_t>(sqlite3_column_int64(st, 7));
  o.owner = blobText(st, 8);
  o.attr = blobText(st, 9);
  o.size = static_cast<uint64_t>(sqlite3_column_int64(st, 10));
  o.state = static_cast<uint8_t>(sqlite3_column_int(st, 11));
  o.inserted = blobDate(st, 12);
  o.deactivated = blobDate(st, 13);
  o.description = blobText(st, 14);
  o.data = blobText(st, 15);
  return o;
}

// One object as a listing reads it from its statement: the texts point
// into SQLite's copy of the row, valid until the statement steps again.
struct ObjectView {
  uint64_t id = 0;
  uint32_t fsId = 0;
  uint8_t repo = kRepoBackup, type = 0, state = kStateActive;
  std::string_view hl, ll, owner, attr, description;
  uint32_t copyGroup = 0, mgmtClass = 0;
  ServerDate7 inserted{}, deactivated{};
};

// A reply laid out in a buffer that keeps its capacity from one reply to
// the next (the bytes are those VerbBuilder makes).
class ReplyBuilder {
 public:
  ReplyBuilder(Bytes &out, uint8_t code, size_t fixed) : b_(out), code_(code), fixed_(fixed) { b_.assign(fixed, 0); }
  void byteAt(size_t off, uint8_t v) { b_[off] = v; }
  void u32At(size_t off, uint32_t v) { put32(&b_[off], v); }
  void bytesAt(size_t off, const uint8_t *p, size_t n) { std::memcpy(&b_[off], p, n); }
  void text(size_t descOff, std::string_view s) {
    put16(&b_[descOff], static_cast<uint16_t>(b_.size() - fixed_));
    put16(&b_[descOff + 2], static_cast<uint16_t>(s.size()));
    b_.insert(b_.end(), s.begin(), s.end());
  }
  const Bytes &finish() {
    put16(&b_[0], static_cast<uint16_t>(b_.size()));
    b_[2] = code_;
    b_[3] = kCheckByte;
    return b_;
  }

 private:
  Bytes &b_;
  uint8_t code_;
  size_t fixed_;
};

// The restore-order key of a copy: its id's two words in the last two.
void putOrder(ReplyBuilder &vb, size_t at, uint64_t id, bool fiveWords) {
  if (fiveWords) at += 12;
  vb.u32At(at, static_cast<uint32_t>(id >> 32));
  vb.u32At(at + 4, static_cast<uint32_t>(id));
}

const Bytes &encodeObjectResp(const ObjectView &o, bool enhanced, const ServerDate7 &second, Bytes &out) {
  const bool archive = o.repo == kRepoArchive;
  const size_t fixed = archive ? (enhanced ? aresp2::kFixed : aresp::kFixed) : (enhanced ? bresp2::kFixed : bresp::kFixed);
  const uint8_t code = static_cast<uint8_t>(archive ? (enhanced ? vArchQryRespEnhanced2 : vArchQryResp)
                                                    : (enhanced ? vBackQryRespEnhanced2 : vBackQryResp));
  ReplyBuilder vb(out, code, fixed);
  vb.u32At(resp::kFsId, o.fsId);
  vb.byteAt(resp::kType, o.type);
  vb.text(resp::kHl, o.hl);
  vb.text(resp::kLl, o.ll);
  vb.u32At(resp::kCopyGroup, o.copyGroup);
  vb.u32At(resp::kMgmtClass, o.mgmtClass);
  vb.text(resp::kText, "");
  vb.u32At(resp::kIdHi, static_cast<uint32_t>(o.id >> 32));
  vb.u32At(resp::kIdLo, static_cast<uint32_t>(o.id));
  putOrder(vb, resp::kOrder, o.id, enhanced);
  if (archive) {
    vb.byteAt(enhanced ? aresp2::kMedia : aresp::kMedia, kMediaFixed);
    vb.bytesAt(enhanced ? aresp2::kIns : aresp::kIns, o.inserted.data(), 7);
    vb.bytesAt(enhanced ? aresp2::kSecond : aresp::kSecond, second.data(), 7);
    vb.text(enhanced ? aresp2::kDescr : aresp::kDescr, o.description);
    vb.byteAt(enhanced ? aresp2::kFlag : aresp::kFlag, 1);
    vb.text(enhanced ? aresp2::kAttr : aresp::kAttr, o.attr);
  } else {
    vb.byteAt(enhanced ? bresp2::kMedia : bresp::kMedia, kMediaFixed);
    vb.byteAt(enhanced ? bresp2::kState : bresp::kState, o.state);
    vb.bytesAt(enhanced ? bresp2::kIns : bresp::kIns, o.inserted.data(), 7);
    vb.bytesAt(enhanced ? bresp2::kSecond : bresp::kSecond, second.data(), 7);
    vb.byteAt(enhanced ? bresp2::kFlag : bresp::kFlag, 1);
    vb.text(enhanced ? bresp2::kAttr : bresp::kAttr, o.attr);
  }
  return vb.finish();
}

const Bytes &encodeActiveResp(const ObjectView &o, Bytes &out) {
  ReplyBuilder vb(out, vBackActiveQryResp, actresp::kFixed);
  vb.text(actresp::kHl, o.hl);
  vb.text(actresp::kLl, o.ll);
  vb.u32At(actresp::kCopyGroup, o.copyGroup);
  vb.u32At(actresp::kMgmtClass, o.mgmtClass);
  vb.text(actresp::kText, "");
  vb.bytesAt(actresp::kIns, o.inserted.data(), 7);
  vb.byteAt(actresp::kFlag, 1);
  vb.text(actresp::kAttr, o.attr);
  return vb.finish();
}

Bytes encodeFsResp(const FileSpaceRow &f, uint8_t cp) {
  VerbBuilder vb(vFSQryResp, fsresp::kFixed);
  vb.text(fsresp::kName, toWire(cp, f.name));
  vb.u32At(fsresp::kId, f.id);
  vb.text(fsresp::kType, toWire(cp, f.type));
  vb.text(fsresp::kAttr, f.attr);
  vb.byteAt(fsresp::kDelim, f.delimiter);
  vb.u16At(fsresp::kCodePage, f.codePage);
  vb.bytesAt(fsresp::kStart, f.backupStart.data(), 7);
  vb.bytesAt(fsresp::kEnd, f.backupEnd.data(), 7);
  return vb.finish();
}

std::string_view blobView(sqlite3_stmt *st, int col) {
  const void *p = sqlite3_column_blob(st, col);
  return p ? std::string_view(static_cast<const char *>(p), static_cast<size_t>(sqlite3_column_bytes(st, col)))
           : std::string_view();
}

ServerDate7 dateView(sqlite3_stmt *st, int col) {
  ServerDate7 d{};
  const std::string_view b = blobView(st, col);
  if (b.size() == 7) std::memcpy(d.data(), b.data(), 7);
  return d;
}

// Holds the connection's mutex (there is none when SQLite runs without
// one) over the reading of one row, so that the calls inside re-enter it
// instead of each taking and releasing it.
class DbLock {
 public:
  explicit DbLock(sqlite3 *db) : mu_(sqlite3_db_mutex(db)) { sqlite3_mutex_enter(mu_); }
  ~DbLock() { sqlite3_mutex_leave(mu_); }
  DbLock(const DbLock &) = delete;
  DbLock &operator=(const DbLock &) = delete;

 private:
  sqlite3_mutex *mu_;
};

// The objects of one repository of a file space that a query's type and
// high-level pattern can match (a pattern without wildcards through the
// name index), in id order, read a row at a time as the replies go out:
// the index on (fsid, repo) keeps them in id order without a sort.
class Listing {
 public:
  Listing(sqlite3 *db, uint32_t fsId, uint8_t repo, uint8_t type, const std::string &hlPattern, bool activeOnly = false)
      : fsId_(fsId), repo_(repo) {
    // A name with a letter that has another stored spelling (final sigma
    // beside sigma) is matched row by row, in the compare form.
    const bool exact = hlPattern.find_first_of(std::string{static_cast<char>(kStar), static_cast<char>(kQuestion)}) ==
                           std::string::npos &&
                       hasOneSpelling(hlPattern);
    // One high-level name: the ids of its few rows from the name index
    // alone, each row then read by its id in id order (only the ids are
    // sorted), not every row of the file space in id order.
    std::string sql = "SELECT id, type, hl, ll, cg, mc, owner, attr, state, ins, deact, descr FROM objects WHERE ";
    sql += exact ? "id IN (SELECT id FROM objects INDEXED BY objects_name WHERE fsid = ?1 AND repo = ?2 AND hl = ?4)"
                 : "fsid = ?1 AND repo = ?2";
    sql += " AND (?3 = 255 OR type = ?3)";
    if (activeOnly) sql += " AND state = 1";
    sql += " ORDER BY id";
    db_ = db;
    sql_ = sql;
    st_ = takeStatement(db, sql.c_str());
    if (!st_) return;
    sqlite3_bind_int64(st_, 1, fsId);
    sqlite3_bind_int(st_, 2, repo);
    sqlite3_bind_int(st_, 3, type);
    if (exact) sqlite3_bind_blob(st_, 4, hlPattern.data(), static_cast<int>(hlPattern.size()), SQLITE_TRANSIENT);
  }
  ~Listing() { giveStatement(db_, sql_.c_str(), st_); }
  Listing(const Listing &) = delete;
  Listing &operator=(const Listing &) = delete;

  // Steps to the first object now (a read transaction's snapshot is fixed
  // then); next() gives it first.
  void prime() {
    more_ = step();
    primed_ = true;
  }
  // Steps to the next object; false at the end.
  bool next() {
    if (primed_) {
      primed_ = false;
      return more_;
    }
    return step();
  }
  ObjectView &row() { return row_; }

 private:
  bool step() {
    if (!st_ || sqlite3_step(st_) != SQLITE_ROW) return false;
    row_.id = static_cast<uint64_t>(sqlite3_column_int64(st_, 0));
    row_.fsId = fsId_;
    row_.repo = repo_;
    row_.type = static_cast<uint8_t>(sqlite3_column_int(st_, 1));
    row_.hl = blobView(st_, 2);
    row_.ll = blobView(st_, 3);
    row_.copyGroup = static_cast<uint32_t>(sqlite3_column_int64(st_, 4));
    row_.mgmtClass = static_cast<uint32_t>(sqlite3_column_int64(st_, 5));
    row_.owner = blobView(st_, 6);
    row_.attr = blobView(st_, 7);
    row_.state = static_cast<uint8_t>(sqlite3_column_int(st_, 8));
    row_.inserted = dateView(st_, 9);
    row_.deactivated = dateView(st_, 10);
    row_.description = blobView(st_, 11);
    return true;
  }

  sqlite3 *db_ = nullptr;
  std::string sql_;
  sqlite3_stmt *st_ = nullptr;
  uint32_t fsId_;
  uint8_t repo_;
  ObjectView row_;
  bool primed_ = false, more_ = false;
};


// The object names of a request: the two texts as the client laid them out.
struct Names {
  std::string hl, ll;
};
std::optional<Names> names(const Verb &v, size_t fixed, size_t hlDesc, size_t llDesc, uint16_t codePage) {
  auto hl = readText(v, fixed, hlDesc), ll = readText(v, fixed, llDesc);
  if (!hl || !ll) return std::nullopt;
  return Names{foldName(*hl, codePage), foldName(*ll, codePage)};
}

// The end of a change to exactly the named objects: refused when none was there.
Inventory::Outcome changed(Stmt &q, uint8_t &reason) {
  if (!q.done()) return Inventory::Outcome::Failed;
  if (sqlite3_changes(sqlite3_db_handle(q.st)) == 0) {
    reason = kReasonNoSuchObject;
    return Inventory::Outcome::Refused;
  }
  return Inventory::Outcome::Done;
}

// Binds the key of an object's versions (file space, type, names) to the
// parameters first to first + 3.
void bindKey(sqlite3_stmt *st, int first, uint32_t fsId, uint8_t type, const Names &n) {
  sqlite3_bind_int64(st, first, fsId);
  sqlite3_bind_int(st, first + 1, type);
  bindBlob(st, first + 2, n.hl);
  bindBlob(st, first + 3, n.ll);
}

bool dateBetween(const ServerDate7 &d, const ServerDate7 &lo, const ServerDate7 &hi) { return lo <= d && d <= hi; }

} // namespace

const char *invVerbName(uint32_t code) {
  switch (code) {
  case vData: return "Data";
  case vArchQryResp: return "ArchQryResp";
  case vBackQryResp: return "BackQryResp";
  case vArchQry: return "ArchQry";
  case vArchDescQry: return "ArchDescQry";
  case vArchDescQryResp: return "ArchDescQryResp";
  case vBackQry: return "BackQry";
  case vBackQryRespEnhanced2: return "BackQryRespEnhanced2";
  case vBackActiveQry: return "BackActiveQry";
  case vBackActiveQryResp: return "BackActiveQryResp";
  case vArchDel: return "ArchDel";
  case vArchIns: return "ArchIns";
  case vBackDel: return "BackDel";
  case vBackIns: return "BackIns";
  case vBackRebind: return "BackRebind";
  case vBackUpd: return "BackUpd";
  case vFSAdd: return "FSAdd";
  case vFSUpd: return "FSUpd";
  case vFSDel: return "FSDel";
  case vFSQry: return "FSQry";
  case vFSQryResp: return "FSQryResp";
  case vArchQryRespEnhanced2: return "ArchQryRespEnhanced2";
  default: return nullptr;
  }
}

ServerDate7 toServerDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  const unsigned year = static_cast<unsigned>(tm.tm_year + 1900);
  return {static_cast<uint8_t>(year >> 8), static_cast<uint8_t>(year), static_cast<uint8_t>(tm.tm_mon + 1),
          static_cast<uint8_t>(tm.tm_mday), static_cast<uint8_t>(tm.tm_hour), static_cast<uint8_t>(tm.tm_min),
          static_cast<uint8_t>(tm.tm_sec)};
}

std::time_t fromServerDate(const ServerDate7 &d) {
  std::tm tm{};
  tm.tm_year = ((d[0] << 8) | d[1]) - 1900;
  tm.tm_mon = d[2] - 1;
  tm.tm_mday = d[3];
  tm.tm_hour = d[4];
  tm.tm_min = d[5];
  tm.tm_sec = d[6];
  return timegm(&tm);
}

// Bytes of the character at s[i]: a whole UTF-8 sequence, else one byte.
static size_t charSize(std::string_view s, size_t i) {
  const auto b = static_cast<uint8_t>(s[i]);
  const size_t n = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : 1;
  if (i + n > s.size()) return 1;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

// Whether the characters at pattern[p] and text[t], of n bytes each, are
// one: the same bytes, or with fold the same compare form.
static bool sameChar(std::string_view pattern, size_t p, std::string_view text, size_t t, size_t n, bool fold) {
  if (pattern.substr(p, n) == text.substr(t, n)) return true;
  if (!fold) return false;
  if (n == 1) {
    const auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; };
    return up(pattern[p]) == up(text[t]);
  }
  return compareName(std::string(pattern.substr(p, n))) == compareName(std::string(text.substr(t, n)));
}

bool invMatch(std::string_view pattern, std::string_view text, bool fold) {
  // Nothing but 0x18: every text matches, folded or not.
  if (!pattern.empty() && pattern.find_first_not_of(static_cast<char>(kStar)) == std::string_view::npos) return true;
  // Iterative matching with one back-tracking point for the last 0x18; 0x19
  // and a literal take one character, all its bytes.
  size_t p = 0, t = 0, starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    const size_t tn = charSize(text, t);
    if (p < pattern.size() && static_cast<uint8_t>(pattern[p]) == kStar) {
      starP = p++;
      starT = t;
    } else if (p < pattern.size() && static_cast<uint8_t>(pattern[p]) == kQuestion) {
      ++p;
      t += tn;
    } else if (p < pattern.size() && charSize(pattern, p) == tn && sameChar(pattern, p, text, t, tn, fold)) {
      p += tn;
      t += tn;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      t = (starT += charSize(text, starT));
    } else {
      return false;
    }
  }
  while (p < pattern.size() && static_cast<uint8_t>(pattern[p]) == kStar) ++p;
  return p == pattern.size();
}

// Adds a column to the objects table unless it has it already: false with
// SQLite's error when the table cannot be read or changed.
static bool addColumn(sqlite3 *db, const char *column, const char *declaration, std::string &err) {
  sqlite3_stmt *st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT 1 FROM pragma_table_info('objects') WHERE name = ?1", -1, &st, nullptr) !=
      SQLITE_OK) {
    err = sqlite3_errmsg(db);
    return false;
  }
  sqlite3_bind_text(st, 1, column, -1, SQLITE_STATIC);
  const int rc = sqlite3_step(st);
  sqlite3_finalize(st);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) {
    err = sqlite3_errmsg(db);
    return false;
  }
  const std::string sql = std::string("ALTER TABLE objects ADD COLUMN ") + column + " " + declaration;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    err = std::string("cannot add the column ") + column + " to the inventory: " + sqlite3_errmsg(db);
    return false;
  }
  return true;
}

uint8_t storeFailureReason(int error) {
  if (error == EBUSY) return srvname::kTxnReasonBusy;
  return error == ENOSPC || error == EDQUOT || error == EFBIG ? srvname::kTxnReasonNoSpace : srvname::kTxnReasonRefused;
}

namespace {

constexpr size_t kRunBytes = 16;  // one run in the druns column
// doff of an object whose data was lost (marked by the administration).
constexpr int64_t kDataLost = -2;

int64_t getBig64(const uint8_t *p) { return static_cast<int64_t>(get64(p)); }

// Where the data of the row (doff, dlen, druns at columns c, c+1, c+2) ends
// in the data file; 0 for data kept in the row or lost.
int64_t rowDataEnd(sqlite3_stmt *st, int c) {
  const int64_t off = sqlite3_column_int64(st, c), len = sqlite3_column_int64(st, c + 1);
  if (off < 0) return 0;
  const auto *p = static_cast<const uint8_t *>(sqlite3_column_blob(st, c + 2));
  const size_t n = p ? static_cast<size_t>(sqlite3_column_bytes(st, c + 2)) / kRunBytes : 0;
  if (n == 0) return off + len;
  int64_t end = 0;
  for (size_t i = 0; i < n; ++i)
    end = std::max(end, getBig64(p + i * kRunBytes) + getBig64(p + i * kRunBytes + 8));
  return end;
}

// The end of the data the committed objects point at is kept as a row of
// its own, raised by every commit that placed data further on: a start-up
// compares it with the data file without reading every object. A database
// of an earlier version has it reckoned from its objects once.
bool noteDataEnd(sqlite3 *db, std::string &err) {
  sqlite3_stmt *st = nullptr;
  bool known = false;
  if (sqlite3_prepare_v2(db, "SELECT 1 FROM inv_meta WHERE key = 'dataend'", -1, &st, nullptr) == SQLITE_OK)
    known = sqlite3_step(st) == SQLITE_ROW;
  sqlite3_finalize(st);
  if (known) return true;
  int64_t end = 0;
  if (sqlite3_prepare_v2(db, "SELECT doff, dlen, druns FROM objects WHERE doff >= 0", -1, &st, nullptr) != SQLITE_OK) {
    err = sqlite3_errmsg(db);
    return false;
  }
  while (sqlite3_step(st) == SQLITE_ROW) end = std::max(end, rowDataEnd(st, 0));
  sqlite3_finalize(st);
  if (sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO inv_meta(key, value) VALUES('dataend', ?1)", -1, &st, nullptr) !=
      SQLITE_OK) {
    err = sqlite3_errmsg(db);
    return false;
  }
  sqlite3_bind_int64(st, 1, end);
  const bool ok = sqlite3_step(st) == SQLITE_DONE;
  if (!ok) err = sqlite3_errmsg(db);
  sqlite3_finalize(st);
  return ok;
}

// The errno a failed SQLite write stands for: a full disk, the database
// held by another process beyond the busy wait, else an error of the device.
int sqliteErrno(sqlite3 *db) {
  const int code = sqlite3_errcode(db) & 0xFF;
  return code == SQLITE_FULL ? ENOSPC : code == SQLITE_BUSY || code == SQLITE_LOCKED ? EBUSY : EIO;
}

} // namespace

// Names stored by earlier versions were upper-cased in ASCII only; once per
// database they are folded as names are folded now, so that a name asked for
// by character finds them. A marker row says the database has been folded.
static bool foldStoredNames(sqlite3 *db, std::string &err) {
  auto fail = [&]() {
    err = sqlite3_errmsg(db);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  };
  if (sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS inv_meta (key TEXT PRIMARY KEY, value INTEGER NOT NULL)", nullptr,
                   nullptr, nullptr) != SQLITE_OK)
    return fail();
  sqlite3_stmt *st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT 1 FROM inv_meta WHERE key = 'namefold'", -1, &st, nullptr) != SQLITE_OK) return fail();
  const bool done = sqlite3_step(st) == SQLITE_ROW;
  sqlite3_finalize(st);
  if (done) return true;
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return fail();
  std::vector<std::tuple<int64_t, std::string, std::string>> changed;
  if (sqlite3_prepare_v2(db,
                         "SELECT o.id, o.hl, o.ll, coalesce(f.codepage, 65001) FROM objects o"
                         " LEFT JOIN filespaces f ON f.id = o.fsid",
                         -1, &st, nullptr) != SQLITE_OK)
    return fail();
  int step;
  while ((step = sqlite3_step(st)) == SQLITE_ROW) {
    const std::string hl = blobText(st, 1), ll = blobText(st, 2);
    const auto page = static_cast<uint16_t>(sqlite3_column_int(st, 3));
    std::string fh = foldName(hl, page), fl = foldName(ll, page);
    if (fh != hl || fl != ll) changed.emplace_back(sqlite3_column_int64(st, 0), std::move(fh), std::move(fl));
  }
  sqlite3_finalize(st);
  // A read that stopped short would mark a database folded that is not.
  if (step != SQLITE_DONE) return fail();
  if (sqlite3_prepare_v2(db, "UPDATE objects SET hl = ?1, ll = ?2 WHERE id = ?3", -1, &st, nullptr) != SQLITE_OK)
    return fail();
  for (const auto &[id, hl, ll] : changed) {
    bindBlob(st, 1, hl);
    bindBlob(st, 2, ll);
    sqlite3_bind_int64(st, 3, id);
    if (!stepDone(st)) {
      sqlite3_finalize(st);
      return fail();
    }
  }
  sqlite3_finalize(st);
  if (sqlite3_exec(db, "INSERT INTO inv_meta(key, value) VALUES('namefold', 1); COMMIT", nullptr, nullptr, nullptr) !=
      SQLITE_OK)
    return fail();
  return true;
}

bool Inventory::exec(const char *sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

bool Inventory::open(sqlite3 *db, std::string &err) {
  db_ = db;
  const char *schema =
      "CREATE TABLE IF NOT EXISTS filespaces ("
      " id INTEGER PRIMARY KEY AUTOINCREMENT, node TEXT NOT NULL, name BLOB NOT NULL, type BLOB NOT NULL,"
      " attr BLOB NOT NULL, delim INTEGER NOT NULL, codepage INTEGER NOT NULL, occupancy INTEGER NOT NULL,"
      " capacity INTEGER NOT NULL, start BLOB NOT NULL, finish BLOB NOT NULL, UNIQUE(node, name));"
      "CREATE TABLE IF NOT EXISTS objects ("
      " id INTEGER PRIMARY KEY AUTOINCREMENT, fsid INTEGER NOT NULL, repo INTEGER NOT NULL, type INTEGER NOT NULL,"
      " hl BLOB NOT NULL, ll BLOB NOT NULL, cg INTEGER NOT NULL, mc INTEGER NOT NULL, owner BLOB NOT NULL,"
      " attr BLOB NOT NULL, size INTEGER NOT NULL, state INTEGER NOT NULL, ins BLOB NOT NULL, deact BLOB NOT NULL,"
      " descr BLOB NOT NULL, data BLOB NOT NULL);"
      "CREATE INDEX IF NOT EXISTS objects_name ON objects(fsid, repo, hl, ll);"
      // A listing of a repository in id order walks this one without a sort.
      "CREATE INDEX IF NOT EXISTS objects_listing ON objects(fsid, repo);";
  const std::string expirable =
      std::string("CREATE INDEX IF NOT EXISTS objects_expirable ON objects(fsid) WHERE ") + kExpirableRows;
  char *msg = nullptr;
  if (sqlite3_exec(db_, schema, nullptr, nullptr, &msg) != SQLITE_OK ||
      sqlite3_exec(db_, expirable.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
    err = msg ? msg : "cannot create the inventory tables";
    sqlite3_free(msg);
    return false;
  }
  // Where an object's data lies in the data file; -1: in the data column
  // (a database of an earlier run).
  // The runs of an object whose data lies in more than one (dlen is their
  // sum, doff where the first starts): 16 bytes each, offset and length,
  // big-endian. Empty: one run, doff and dlen.
  // A database of an earlier version gets the columns it lacks; an upgrade
  // that fails stops the start with SQLite's error.
  if (!addColumn(db_, "doff", "INTEGER NOT NULL DEFAULT -1", err) ||
      !addColumn(db_, "dlen", "INTEGER NOT NULL DEFAULT 0", err) ||
      !addColumn(db_, "druns", "BLOB NOT NULL DEFAULT x''", err))
    return false;
  if (!foldStoredNames(db_, err)) return false;
  if (!noteDataEnd(db_, err)) return false;
  auto objdata = [](sqlite3_context *ctx, int, sqlite3_value **argv) {
    auto *inv = static_cast<Inventory *>(sqlite3_user_data(ctx));
    const std::string d = inv->objectData(static_cast<uint64_t>(sqlite3_value_int64(argv[0])));
    sqlite3_result_blob64(ctx, d.data(), d.size(), SQLITE_TRANSIENT);
  };
  if (sqlite3_create_function(db_, "objdata", 1, SQLITE_UTF8, this, objdata, nullptr, nullptr) != SQLITE_OK) {
    err = sqlite3_errmsg(db_);
    return false;
  }
  return openDataFile(err);
}

Inventory::~Inventory() {
  if (syncer_.joinable()) {
    {
      std::lock_guard<std::mutex> g(syncMu_);
      syncStop_ = true;
    }
    syncCv_.notify_one();
    syncer_.join();
  }
  if (dataFd_ >= 0) ::close(dataFd_);
}

bool Inventory::openDataFile(std::string &err) {
  const char *dbPath = sqlite3_db_filename(db_, "main");
  if (dbPath && *dbPath) {
    const std::string path = std::string(dbPath) + "-data";
    dataFd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    durable_ = true;
  } else {
    // An in-memory database: a data file that goes with the process.
    const char *dir = std::getenv("TMPDIR");
    std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/vldserver-data-XXXXXX";
    dataFd_ = ::mkostemp(tmpl.data(), O_APPEND | O_CLOEXEC);
    if (dataFd_ >= 0) ::unlink(tmpl.c_str());
  }
  if (dataFd_ < 0) {
    err = std::string("cannot open the data file: ") + std::strerror(errno);
    return false;
  }
  return true;
}

namespace {
// Appended data is handed to the disk's writeback in steps of this size.
constexpr int64_t kWritebackStep = 512 * 1024;
// And the data file is synced in the background each time this much more
// has been handed to it.
constexpr int64_t kBackgroundSyncStep = 32 * 1024 * 1024;

void putBig64(std::string &out, int64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>(static_cast<uint64_t>(v) >> shift);
}
} // namespace

// The data file is opened for appending: every write lands at the file's
// end as the file has it, and where it landed is read back from the file
// after the write, never reckoned from an earlier length (a length kept
// here would go wrong as soon as anything else added to the file). The
// connections append side by side, each the data of its own objects, so
// one object's pieces may lie apart: each piece is recorded where it
// landed, and pieces that follow one another make one run.
// A write that fails (a full disk) leaves its errno in t: the transaction
// writes nothing more, and its end is answered with the reason.
bool Inventory::appendData(const uint8_t *p, size_t n, DataRuns &runs, DataAppends &t) {
  if (t.error) return false;
  if (n == 0) return true;
  int64_t end = 0;
  {
    std::lock_guard<std::mutex> g(dataMu_);
    while (n > 0) {
      size_t want = n;
      if (settings_.dataLimit >= 0) {
        const int64_t at = ::lseek(dataFd_, 0, SEEK_END);
        want = at < settings_.dataLimit ? std::min<size_t>(n, static_cast<size_t>(settings_.dataLimit - at)) : 0;
      }
      const ssize_t w = want ? ::write(dataFd_, p, want) : (errno = ENOSPC, -1);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        t.error = w < 0 ? errno : ENOSPC;
        return false;
      }
      end = ::lseek(dataFd_, 0, SEEK_CUR);
      if (end < w) return false;
      const int64_t at = end - w;
      if (!runs.empty() && runs.back().off + runs.back().len == at) runs.back().len += w;
      else runs.push_back({at, w});
      if (t.writebackFrom < 0) t.writebackFrom = at;
      p += w;
      n -= static_cast<size_t>(w);
    }
  }
  t.any = true;
  startWriteback(t, end);
  return true;
}

bool Inventory::syncData(int *error) {
  if (!durable_ || ::fdatasync(dataFd_) == 0) return true;
  if (error) *error = errno;
  return false;
}

int Inventory::storeErrno() const { return sqliteErrno(db_); }

int64_t Inventory::dataEnd() {
  CachedStmt q(db_, "SELECT value FROM inv_meta WHERE key = 'dataend'");
  return q.st && sqlite3_step(q.st) == SQLITE_ROW ? sqlite3_column_int64(q.st, 0) : 0;
}

int64_t Inventory::dataFileSize() const {
  struct stat st {};
  return dataFd_ >= 0 && ::fstat(dataFd_, &st) == 0 ? st.st_size : 0;
}

long markLostData(sqlite3 *db, int64_t dataSize, std::string &err) {
  auto fail = [&] {
    err = sqlite3_errmsg(db);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return -1L;
  };
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return fail();
  std::vector<int64_t> lost;
  sqlite3_stmt *st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT id, doff, dlen, druns FROM objects WHERE doff >= 0", -1, &st, nullptr) !=
      SQLITE_OK)
    return fail();
  while (sqlite3_step(st) == SQLITE_ROW)
    if (rowDataEnd(st, 1) > dataSize) lost.push_back(sqlite3_column_int64(st, 0));
  sqlite3_finalize(st);
  if (sqlite3_prepare_v2(db, "UPDATE objects SET doff = ?1, dlen = 0, druns = x'' WHERE id = ?2", -1, &st, nullptr) !=
      SQLITE_OK)
    return fail();
  for (int64_t id : lost) {
    sqlite3_bind_int64(st, 1, kDataLost);
    sqlite3_bind_int64(st, 2, id);
    if (!stepDone(st)) {
      sqlite3_finalize(st);
      return fail();
    }
  }
  sqlite3_finalize(st);
  if (sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO inv_meta(key, value) VALUES('dataend', ?1)", -1, &st, nullptr) !=
      SQLITE_OK)
    return fail();
  sqlite3_bind_int64(st, 1, dataSize);
  const int rc = sqlite3_step(st);
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE || sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return fail();
  return static_cast<long>(lost.size());
}

// Starts writing the appended data to the disk without waiting for it, a
// step at a time, so that the sync at the transaction's end finds most of a
// large object's data already written instead of writing it all while the
// client waits. What the sync guarantees is unchanged: it still waits for
// every byte. (The range may hold other sessions' data too: that only
// starts their writeback early.)
//
// Started writeback is not yet durable: where the disk keeps a cache of its
// own (a virtual disk's host keeps the data in memory), the sync at the end
// still waits for all of it to be flushed, about as long as the transfer
// itself for a large object. So the data file is also synced in the
// background every kBackgroundSyncStep: the sync at the end then finds
// little left, and a large backup's transfer and flush overlap. The syncs
// in the background promise nothing; the one at the end still does.
void Inventory::startWriteback(DataAppends &t, int64_t end) {
  if (!durable_ || t.writebackFrom < 0 || end - t.writebackFrom < kWritebackStep) return;
  // A failure only leaves the writing to the sync.
  (void)::sync_file_range(dataFd_, t.writebackFrom, end - t.writebackFrom, SYNC_FILE_RANGE_WRITE);
  const int64_t handed = end - t.writebackFrom;
  t.writebackFrom = end;
  if (sinceBackgroundSync_.fetch_add(handed) + handed >= kBackgroundSyncStep) {
    sinceBackgroundSync_.store(0);
    askBackgroundSync();
  }
}

void Inventory::askBackgroundSync() {
  {
    std::lock_guard<std::mutex> g(syncMu_);
    if (syncStop_) return;
    syncWanted_ = true;
    if (!syncer_.joinable()) syncer_ = std::thread([this] { backgroundSyncLoop(); });
  }
  syncCv_.notify_one();
}

void Inventory::backgroundSyncLoop() {
  std::unique_lock<std::mutex> g(syncMu_);
  for (;;) {
    syncCv_.wait(g, [this] { return syncWanted_ || syncStop_; });
    if (syncStop_) return;
    syncWanted_ = false;
    g.unlock();
    // A failure is left to the sync at the transaction's end, which reports it.
    (void)::fdatasync(dataFd_);
    backgroundSyncs_.fetch_add(1);
    g.lock();
  }
}

bool Inventory::flushPending() {
  if (dataTarget_ == 0 || pendingRuns_.empty()) return true;
  int64_t total = 0;
  std::string runs;
  for (const DataRun &r : pendingRuns_) {
    total += r.len;
    txnDataEnd_ = std::max(txnDataEnd_, r.off + r.len);
    if (pendingRuns_.size() > 1) {
      putBig64(runs, r.off);
      putBig64(runs, r.len);
    }
  }
  Stmt q(db_, "UPDATE objects SET doff = ?1, dlen = ?2, druns = ?3 WHERE id = ?4");
  sqlite3_bind_int64(q.st, 1, pendingRuns_.front().off);
  sqlite3_bind_int64(q.st, 2, total);
  bindBlob(q.st, 3, runs);
  sqlite3_bind_int64(q.st, 4, dataTarget_);
  return q.done();
}

void Inventory::placeData(DataRuns runs, bool durable) {
  if (dataTarget_ == 0 || runs.empty()) return;
  pendingRuns_ = std::move(runs);
  if (!durable) txnAppends_.any = true;
}

namespace {

constexpr const char *kDataWhere = "SELECT doff, dlen, data, druns FROM objects WHERE id = ?1";
// Objects up to this size are read with the ones stored after them.
constexpr size_t kReadAhead = 256 * 1024;

// Reads up to n bytes at off; the count read (short at the file's end).
size_t readAt(int fd, int64_t off, char *p, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, p + got, n - got, off + static_cast<int64_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

} // namespace

std::string Inventory::objectData(uint64_t id) {
  DataReader reader(*this);
  return std::string(reader.take(0, reader.seek(id)));
}

Inventory::DataReader::DataReader(Inventory &inv, sqlite3 *db) : inv_(inv), db_(db ? db : inv.db_) {
  st_ = takeStatement(db_, kDataWhere);
}

Inventory::DataReader::~DataReader() { giveStatement(db_, kDataWhere, st_); }

size_t Inventory::DataReader::seek(uint64_t id) {
  runs_.clear();
  size_ = 0;
  damaged_ = false;
  runAt_ = runStart_ = 0;
  inline_.clear();
  // The object being received in the inventory's own open transaction.
  if (db_ == inv_.db_ && static_cast<int64_t>(id) == inv_.dataTarget_ && !inv_.flushPending()) return 0;
  if (!st_) return 0;
  sqlite3_reset(st_);
  sqlite3_bind_int64(st_, 1, static_cast<int64_t>(id));
  if (sqlite3_step(st_) != SQLITE_ROW) return 0;
  const int64_t off = sqlite3_column_int64(st_, 0), len = sqlite3_column_int64(st_, 1);
  if (off == kDataLost) {
    damaged_ = true;
  } else if (off < 0) {
    if (const void *p = sqlite3_column_blob(st_, 2))
      inline_.assign(static_cast<const char *>(p), static_cast<size_t>(sqlite3_column_bytes(st_, 2)));
    size_ = inline_.size();
  } else if (const auto *p = static_cast<const uint8_t *>(sqlite3_column_blob(st_, 3))) {
    // Several runs; a partial one at the end (a damaged row) is left out.
    const size_t n = static_cast<size_t>(sqlite3_column_bytes(st_, 3)) / kRunBytes;
    for (size_t i = 0; i < n; ++i) {
      const DataRun r{getBig64(p + i * kRunBytes), getBig64(p + i * kRunBytes + 8)};
      if (r.off < 0 || r.len <= 0) continue;
      runs_.push_back(r);
      size_ += static_cast<size_t>(r.len);
    }
  } else if (len > 0) {
    runs_.push_back({off, len});
    size_ = static_cast<size_t>(len);
  }
  sqlite3_reset(st_);
  // Data that lies past the data file's end is gone (the file was cut short
  // or replaced): the size is looked at again only when a run goes past the
  // size seen last, as the file only grows while the server runs.
  for (const DataRun &r : runs_) {
    if (r.off + r.len <= fileSize_) continue;
    fileSize_ = inv_.dataFileSize();
    if (r.off + r.len > fileSize_) damaged_ = true;
  }
  return size_;
}

std::string_view Inventory::DataReader::take(size_t from, size_t n) {
  if (from >= size_) return {};
  n = std::min(n, size_ - from);
  if (runs_.empty()) return std::string_view(inline_).substr(from, n);
  // The run that holds byte `from` (reads go forward: from the last one found).
  if (from < runStart_) runAt_ = runStart_ = 0;
  while (from - runStart_ >= static_cast<size_t>(runs_[runAt_].len)) runStart_ += static_cast<size_t>(runs_[runAt_++].len);
  const int64_t off = runs_[runAt_].off + static_cast<int64_t>(from - runStart_);
  if (n > static_cast<size_t>(runs_[runAt_].len) - (from - runStart_)) {
    // The bytes lie in more than one run: pieced together.
    piece_.clear();
    size_t start = runStart_;
    for (size_t i = runAt_; i < runs_.size() && piece_.size() < n; start += static_cast<size_t>(runs_[i++].len)) {
      const size_t skip = from + piece_.size() - start;
      const size_t want = std::min(n - piece_.size(), static_cast<size_t>(runs_[i].len) - skip);
      const size_t had = piece_.size();
      piece_.resize(had + want);
      const size_t got = readAt(inv_.dataFd_, runs_[i].off + static_cast<int64_t>(skip), piece_.data() + had, want);
      piece_.resize(had + got);
      if (got < want) break;  // the data file ends early
    }
    return piece_;
  }
  auto inWindow = [&] {
    return winOff_ >= 0 && off >= winOff_ && off - winOff_ <= static_cast<int64_t>(window_.size()) &&
           window_.size() - static_cast<size_t>(off - winOff_) >= n;
  };
  if (!inWindow() && n <= kReadAhead / 2) {
    window_.resize(kReadAhead);
    window_.resize(readAt(inv_.dataFd_, off, window_.data(), kReadAhead));
    winOff_ = off;
  }
  if (inWindow()) return std::string_view(window_).substr(static_cast<size_t>(off - winOff_), n);
  piece_.resize(n);
  piece_.resize(readAt(inv_.dataFd_, off, piece_.data(), n));
  return piece_;
}

// The SQLite transaction begins with the first inventory verb, so that a
// transaction of other verbs (the option and policy sets, passwords) never
// holds the database or has its writes undone here.
void Inventory::beginTxn() {
  if (inTxn_) exec("ROLLBACK");  // one cut off without its EndTxn
  inTxn_ = false;
  fsSeen_.reset();
  dataTarget_ = 0;
  pendingRuns_.clear();
  txnAppends_ = {};
  txnDataEnd_ = 0;
}

// A query's own read-only connection of the database file, in one read
// transaction: the snapshot its listing streams from while other sessions
// write beside it. The connection comes from the inventory's idle ones and
// goes back there when the query ends, its prepared statements kept with
// it, so that a query per folder does not open the file, read its schema
// and compile its statement each time.
class QueryReader {
 public:
  QueryReader() = default;
  ~QueryReader() {
    if (!db_) return;
    const bool ended = run("COMMIT");
    pool_->give(db_, ended);
  }
  QueryReader(const QueryReader &) = delete;
  QueryReader &operator=(const QueryReader &) = delete;
  bool open(ReaderPool &pool, const std::string &path) {
    pool_ = &pool;
    db_ = pool.take(path);
    if (db_ && run("BEGIN")) return true;
    if (db_) pool.give(db_, false);
    db_ = nullptr;
    return false;
  }
  sqlite3 *db() const { return db_; }

 private:
  // The connection's own compiled statement: a query per folder begins and
  // ends a transaction each time.
  bool run(const char *sql) {
    CachedStmt q(db_, sql);
    return q.done();
  }

  ReaderPool *pool_ = nullptr;
  sqlite3 *db_ = nullptr;
};

sqlite3 *ReaderPool::take(const std::string &path) {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (!idle_.empty()) {
      sqlite3 *db = idle_.back();
      idle_.pop_back();
      return db;
    }
  }
  sqlite3 *db = nullptr;
  // A reader serves one query at a time, on that query's thread: it needs
  // no mutex of its own around every call.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK ||
      sqlite3_busy_timeout(db, 10000) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  keepStatements(db);
  return db;
}

void ReaderPool::give(sqlite3 *db, bool reusable) {
  if (reusable && sqlite3_get_autocommit(db)) {
    std::lock_guard<std::mutex> g(mu_);
    if (idle_.size() < kIdleMax) {
      idle_.push_back(db);
      return;
    }
  }
  close(db);
}

void ReaderPool::close(sqlite3 *db) {
  dropStatements(db);
  sqlite3_close(db);
}

ReaderPool::~ReaderPool() {
  for (sqlite3 *db : idle_) close(db);
}

// The rows a query streams and the connection they come through (see
// Inventory::openListing).
struct QueryListing {
  QueryReader reader;           // the query's own snapshot, when it is apart
  std::optional<Listing> rows;  // after the reader: finalized before it closes
  sqlite3 *db = nullptr;
};

bool Inventory::openListing(const Request &r, QueryListing &l, uint32_t fsId, uint8_t repo, uint8_t type,
                            const std::string &hlPattern, bool activeOnly) {
  l.db = db_;
  if (apart(r)) {
    endTxn(true);  // a failed commit leaves the copies expiration would drop: they are listed
    if (!l.reader.open(readers_, readerPath_)) return false;
    l.db = l.reader.db();
  }
  l.rows.emplace(l.db, fsId, repo, type, hlPattern, activeOnly);
  l.rows->prime();
  if (l.db != db_) r.releaseStore();
  return true;
}

// A commit makes the transaction durable once: the object data it appended
// reaches the disk first (one fdatasync of the data file, unless its
// connection synced it already), then the rows that point at it (one sync
// of the database's log), and only then is the EndTxn answered. Nothing is
// synced per object.
bool Inventory::endTxn(bool commit) {
  commitError_ = 0;
  if (inTxn_ && commit && txnAppends_.error) {
    commitError_ = txnAppends_.error;
    commit = false;
  }
  if (inTxn_ && commit && !flushPending()) {
    commitError_ = sqliteErrno(db_);
    commit = false;
  }
  if (inTxn_ && commit && txnAppends_.any && !syncData(&commitError_)) commit = false;
  if (inTxn_ && commit && txnDataEnd_ > 0) {
    CachedStmt q(db_, "UPDATE inv_meta SET value = max(value, ?1) WHERE key = 'dataend'");
    if (q.st) sqlite3_bind_int64(q.st, 1, txnDataEnd_);
    if (!q.done()) {
      commitError_ = sqliteErrno(db_);
      commit = false;
    }
  }
  if (inTxn_ && commit && !exec("COMMIT")) {
    commitError_ = sqliteErrno(db_);
    commit = false;
  }
  // A commit that failed leaves the transaction open: it is undone.
  if (inTxn_ && !commit) exec("ROLLBACK");
  inTxn_ = false;
  fsSeen_.reset();
  dataTarget_ = 0;
  pendingRuns_.clear();
  txnAppends_ = {};
  txnDataEnd_ = 0;
  return commit;
}

void Inventory::letGo(const Request &r) {
  if (!apart(r)) return;
  endTxn(true);  // a failed commit leaves the copies expiration would drop: they are listed
  r.releaseStore();
}

Inventory::FsSeen Inventory::fsLookup(uint32_t id) {
  if (inTxn_ && fsSeen_ && fsSeen_->id == id) return *fsSeen_;
  FsSeen f;
  f.id = id;
  Stmt q(db_, "SELECT node, codepage FROM filespaces WHERE id = ?1");
  sqlite3_bind_int64(q.st, 1, id);
  if (sqlite3_step(q.st) == SQLITE_ROW) {
    f.found = true;
    if (const unsigned char *n = sqlite3_column_text(q.st, 0)) f.node = reinterpret_cast<const char *>(n);
    f.codePage = static_cast<uint16_t>(sqlite3_column_int(q.st, 1));
  }
  if (inTxn_) fsSeen_ = f;
  return f;
}

uint16_t Inventory::fsCodePage(uint32_t fsId) { return fsLookup(fsId).codePage; }

uint16_t Inventory::namePage(const Verb &v) {
  return v.bytes.size() >= obj::kFsId + 4 ? fsCodePage(get32(v.bytes.data() + obj::kFsId)) : 65001;
}

std::optional<FileSpaceRow> Inventory::fsById(const std::string &node, uint32_t id) {
  for (auto &f : fileSpaces(node))
    if (f.id == id) return f;
  return std::nullopt;
}

bool Inventory::fsExists(const std::string &node, uint32_t id) {
  // Asked for every object a transaction inserts: one row looked up by its
  // key, once per transaction.
  const FsSeen f = fsLookup(id);
  return f.found && f.node == upper(node);
}

std::vector<FileSpaceRow> Inventory::fileSpaces(const std::string &node) {
  std::vector<FileSpaceRow> out;
  Stmt q(db_, "SELECT id, name, type, attr, delim, codepage, occupancy, capacity, start, finish FROM filespaces"
              " WHERE node = ?1 ORDER BY id");
  const std::string n = upper(node);
  sqlite3_bind_text(q.st, 1, n.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(q.st) == SQLITE_ROW) {
    FileSpaceRow f;
    f.id = static_cast<uint32_t>(sqlite3_column_int64(q.st, 0));
    f.node = n;
    f.name = blobText(q.st, 1);
    f.type = blobText(q.st, 2);
    f.attr = blobText(q.st, 3);
    f.delimiter = static_cast<uint8_t>(sqlite3_column_int(q.st, 4));
    f.codePage = static_cast<uint16_t>(sqlite3_column_int(q.st, 5));
    f.occupancy = static_cast<uint64_t>(sqlite3_column_int64(q.st, 6));
    f.capacity = static_cast<uint64_t>(sqlite3_column_int64(q.st, 7));
    f.backupStart = blobDate(q.st, 8);
    f.backupEnd = blobDate(q.st, 9);
    out.push_back(f);
  }
  return out;
}

std::vector<ObjectRow> Inventory::select(const char *where, const std::function<void(sqlite3_stmt *)> &bind) {
  const std::string sql = std::string("SELECT ") + kObjectColumns + " FROM objects WHERE " + where + " ORDER BY id";
  Stmt q(db_, sql.c_str());
  std::vector<ObjectRow> out;
  if (!q.st) return out;
  bind(q.st);
  while (sqlite3_step(q.st) == SQLITE_ROW) out.push_back(objectFrom(q.st));
  return out;
}

std::vector<ObjectRow> Inventory::rows(uint32_t fsId) {
  return select("fsid = ?1", [&](sqlite3_stmt *st) { sqlite3_bind_int64(st, 1, fsId); });
}

std::vector<ObjectRow> Inventory::objects(uint32_t fsId) {
  std::vector<ObjectRow> out = rows(fsId);
  for (auto &o : out) o.data = objectData(o.id);
  return out;
}

const CopyGroupDef *Inventory::group(const Request &r, uint32_t mgmtClass, bool archive) const {
  if (!r.policy) return nullptr;
  // The object's class, else the domain's default class.
  const ClassDef *chosen = nullptr;
  for (const ClassDef &c : r.policy->classes)
    if (c.id == mgmtClass || (!chosen && c.name == r.policy->defaultClass)) chosen = &c;
  for (const ClassDef &c : r.policy->classes)
    if (c.id == mgmtClass) chosen = &c;
  if (!chosen) return nullptr;
  const auto &g = archive ? chosen->archive : chosen->backup;
  return g ? &*g : nullptr;
}

Inventory::Outcome Inventory::handle(const Request &r, const Verb &v, uint8_t &reason, bool &txnOver,
                                     std::string &why) {
  txnOver = false;
  if (v.code != vExtendedData && !invVerbName(v.code)) return Outcome::NotMine;
  if (!inTxn_) {
    inTxn_ = exec("BEGIN IMMEDIATE");
    txnAppends_ = {};
    fsSeen_.reset();
  }
  if (v.code == vData || v.code == vExtendedData) return data(v, reason);
  if (!flushPending()) return Outcome::Failed;
  dataTarget_ = 0;
  pendingRuns_.clear();
  Outcome o = Outcome::NotMine;
  if (v.code == vFSAdd || v.code == vFSUpd || v.code == vFSDel) {
    // It may change the file space fsLookup kept (which it looks up itself).
    o = v.code == vFSAdd ? fsAdd(r, v, reason) : v.code == vFSUpd ? fsUpd(r, v, reason) : fsDel(r, v, reason);
    fsSeen_.reset();
    return o;
  }
  switch (v.code) {
  case vBackIns: return objIns(r, v, false, reason);
  case vArchIns: return objIns(r, v, true, reason);
  case vBackUpd: return backUpd(r, v, reason);
  case vBackDel: return backDel(r, v, reason);
  case vBackRebind: return backRebind(r, v, reason);
  case vArchDel: return archDel(r, v, reason);
  case vFSQry: o = fsQry(r, v, why); break;
  case vBackQry: o = backQry(r, v, why); break;
  case vArchQry: o = archQry(r, v, why); break;
  case vArchDescQry: o = archDescQry(r, v, why); break;
  case vBackActiveQry: o = activeQry(r, v, why); break;
  default: return Outcome::NotMine;
  }
  txnOver = true;
  return o;
}

Inventory::Outcome Inventory::data(const Verb &v, uint8_t &reason) {
  if (dataTarget_ == 0) return Outcome::Done;  // data of a refused insert: dropped
  const size_t head = v.code == vExtendedData ? kExtHeaderSize : kHeaderSize;
  if (v.bytes.size() < head) return Outcome::Failed;
  if (appendData(v.bytes.data() + head, v.bytes.size() - head, pendingRuns_, txnAppends_)) return Outcome::Done;
  // The data cannot be kept (a full disk): the transaction ends with the
  // reason, and the rest of its data is dropped.
  reason = storeFailureReason(txnAppends_.error);
  return Outcome::Refused;
}

// ---- File spaces ----

Inventory::Outcome Inventory::fsAdd(const Request &r, const Verb &v, uint8_t &reason) {
  using namespace fsadd;
  auto name = readText(v, kFixed, kName), type = readText(v, kFixed, kType), attr = readText(v, kFixed, kAttr);
  if (v.bytes.size() < kFixed || !name || !type || !attr || name->empty()) {
    reason = kReasonMalformed;
    return Outcome::Refused;
  }
  const uint8_t *b = v.bytes.data();
  const std::string n = fromWire(r.codePage, *name);
  for (const auto &f : fileSpaces(r.node))
    if (f.name == n) {
      reason = kReasonFsExists;
      return Outcome::Refused;
    }
  Stmt q(db_, "INSERT INTO filespaces(node, name, type, attr, delim, codepage, occupancy, capacity, start, finish)"
              " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9)");
  const std::string node = upper(r.node);
  sqlite3_bind_text(q.st, 1, node.c_str(), -1, SQLITE_TRANSIENT);
  bindBlob(q.st, 2, n);
  bindBlob(q.st, 3, fromWire(r.codePage, *type));
  bindBlob(q.st, 4, *attr);
  sqlite3_bind_int(q.st, 5, b[kDelim]);
  sqlite3_bind_int(q.st, 6, get16(b + kCodePage));
  sqlite3_bind_int64(q.st, 7, static_cast<int64_t>(get64(b + kOcc)));
  sqlite3_bind_int64(q.st, 8, static_cast<int64_t>(get64(b + kCap)));
  bindDate(q.st, 9, ServerDate7{});
  return q.done() ? Outcome::Done : Outcome::Failed;
}

Inventory::Outcome Inventory::fsUpd(const Request &r, const Verb &v, uint8_t &reason) {
  using namespace fsupd;
  if (v.bytes.size() < kFixed) {
    reason = kReasonMalformed;
    return Outcome::Refused;
  }
  const uint8_t *b = v.bytes.data();
  auto fs = fsById(r.node, get32(b + kId));
  if (!fs) {
    reason = kReasonNoSuchFs;
    return Outcome::Refused;
  }
  const uint16_t flags = get16(b + kFlags);
  auto name = readText(v, kFixed, kName), type = readText(v, kFixed, kType), attr = readText(v, kFixed, kAttr);
  if (!name || !type || !attr) {
    reason = kReasonMalformed;
    return Outcome::Refused;
  }
  // Only the flags tell which fields are given; a text of length 0 is absent.
  if (flags & kFsUpdRename) {
    const std::string n = fromWire(r.codePage, *name);
    if (n.empty()) {
      reason = kReasonMalformed;
      return Outcome::Refused;
    }
    for (const auto &f : fileSpaces(r.node))
      if (f.name == n && f.id != fs->id) {
        reason = kReasonFsExists;
        return Outcome::Refused;
      }
    fs->name = n;
  }
  if (!type->empty()) fs->type = fromWire(r.codePage, *type);
  if (!attr->empty()) fs->attr = *attr;
  if ((flags & kFsUpdFigures) == kFsUpdFigures) {
    fs->delimiter = b[kDelim];
    fs->occupancy = get64(b + kOcc);
    fs->capacity = get64(b + kCap);
  }
  if (flags & kFsUpdStart) fs->backupStart = toServerDate(now());
  if (flags & kFsUpdEnd) fs->backupEnd = toServerDate(now());
  Stmt q(db_, "UPDATE filespaces SET name = ?1, type = ?2, attr = ?3, delim = ?4, occupancy = ?5, capacity = ?6,"
              " start = ?7, finish = ?8 WHERE id = ?9");
  bindBlob(q.st, 1, fs->name);
  bindBlob(q.st, 2, fs->type);
  bindBlob(q.st, 3, fs->attr);
  sqlite3_bind_int(q.st, 4, fs->delimiter);
  sqlite3_bind_int64(q.st, 5, static_cast<int64_t>(fs->occupancy));
  sqlite3_bind_int64(q.st, 6, static_cast<int64_t>(fs->capacity));
  bindDate(q.st, 7, fs->backupStart);
  bindDate(q.st, 8, fs->backupEnd);
  sqlite3_bind_int64(q.st, 9, fs->id);
  return q.done() ? Outcome::Done : Outcome::Failed;
}

Inventory::Outcome Inventory::fsDel(const Request &r, const Verb &v, uint8_t &reason) {
  using namespace fsdel;
  if (v.bytes.size() < kLen) {
    reason = kReasonMalformed;
    return Outcome::Refused;
  }
  const uint32_t id = get32(v.bytes.data() + kId);
  const uint8_t kind = v.bytes[kKind];
  if (!fsExists(r.node, id)) {
    reason = kReasonNoSuchFs;
    return Outcome::Refused;
  }
  // ALL and ANYMATCH delete every object; BACKUP and ARCHIVE their own
  // repository. The file space goes when no object is left in it.
  {
    const char *sql = kind == kFsDelBackup    ? "DELETE FROM objects WHERE fsid = ?1 AND repo = 11"
                      : kind == kFsDelArchive ? "DELETE FROM objects WHERE fsid = ?1 AND repo = 10"
                                              : "DELETE FROM objects WHERE fsid = ?1";
    Stmt q(db_, sql);
    sqlite3_bind_int64(q.st, 1, id);
    if (!q.done()) return Outcome::Failed;
  }
  if (kind == kFsDelAll || rows(id).empty()) {
    Stmt q(db_, "DELETE FROM filespaces WHERE id = ?1");
    sqlite3_bind_int64(q.st, 1, id);
    if (!q.done()) return Outcome::Failed;
  }
  return Outcome::Done;
}

bool Inventory::endQuery(const Request &r, bool any, bool otherNode) {
  if (settings_.queryAbortReason >= 0) return r.send(encodeEndTxn(srvname::kVoteAbort, static_cast<uint8_t>(settings_.queryAbortReason)));
  // Another node's listing that shows nothing is refused as "nothing
  // matched", whether no rule opens it or nothing under a rule matched: the
  // asking node learns nothing of what it may not read.
  if (otherNode && !any) return r.send(encodeEndTxn(srvname::kVoteAbort, kReasonNoMatch));
  // An empty list of the node's own also ends with a commit: the client
  // tells it by the responses it saw.
  return r.send(encodeEndTxn(srvname::kVoteCommit, srvname::kTxnReasonNone));
}

std::string Inventory::askedNode(const Request &r, const std::string &wire) const {
  return wire.empty() ? upper(r.node) : upper(fromWire(r.codePage, wire));
}

bool Inventory::visible(const Request &r, const AccessCheck &check, const std::string &of, uint8_t repo,
                        uint32_t fsId, const std::string *hl, const std::string *ll) const {
  if (of == upper(r.node)) return true;
  return check && check(of, upper(r.node), r.owner, repo, fsId, hl, ll);
}

Inventory::AccessCheck Inventory::accessFor(const Request &r, const std::string &of) const {
  return of != upper(r.node) && r.rulesOf ? r.rulesOf(of) : r.mayRead;
}

Inventory::Outcome Inventory::fsQry(const Request &r, const Verb &v, std::string &why) {
  using namespace fsqry;
  auto node = readText(v, kFixed, kNode), pattern = readText(v, kFixed, kPattern);
  if (!node || !pattern) {
    why = "malformed FSQry";
    return Outcome::Failed;
  }
  // The node's own file spaces; another node's only those a rule of that
  // node opens to the asking node and owner (for either repository).
  const std::string asked = askedNode(r, *node);
  bool any = false;
  if (settings_.queryAbortReason < 0) {
    const std::string pat = fromWire(r.codePage, *pattern);
    std::vector<FileSpaceRow> shown = fileSpaces(asked);
    std::erase_if(shown, [&](const FileSpaceRow &f) {
      return !invMatch(pat, f.name, false) || !visible(r, r.mayRead, asked, 0, f.id, nullptr, nullptr);
    });
    // Read under the database; sent without it.
    letGo(r);
    for (const auto &f : shown) {
      if (!r.send(encodeFsResp(f, r.codePage))) return Outcome::Failed;
      any = true;
    }
  }
  return endQuery(r, any, asked != upper(r.node)) ? Outcome::Done : Outcome::Failed;
}

// ---- Backup and archive objects ----

Inventory::Outcome Inventory::objIns(const Request &r, const Verb &v, bool archive, uint8_t &reason) {
  const size_t fixed = archive ? ains::kFixed : bins::kFixed;
  const size_t mcAt = archive ? ains::kMgmtClass : bins::kMgmtClass;
  const size_t ownerAt = archive ? ains::kOwner : bins::kOwner;
  const size_t attrAt = archive ? ains::kAttr : bins::kAttr;
  const size_t sizeAt = archive ? ains::kSize : bins::kSize;
  auto n = names(v, fixed, obj::kHl, obj::kLl, namePage(v));
  auto owner = readText(v, fixed, ownerAt), attr = readText(v, fixed, attrAt);
  std::optional<std::string> descr = archive ? readText(v, fixed, ains::kDescr) : std::string();
  if (!n || !owner || !attr || !descr) {
    reason = kReasonMalformed;
    return Outcome::Refused;
  }
  const uint8_t *b = v.bytes.data();
  const uint32_t fsId = get32(b + obj::kFsId);
  if (!fsExists(r.node, fsId)) {
    reason = kReasonNoSuchFs;
    return Outcome::Refused;
  }
  const uint8_t type = b[obj::kType];
  const ServerDate7 today = toServerDate(now());
  if (!archive) {
    // The copy stored so far stops being the active one.
    Stmt q(db_, "UPDATE objects SET state = 2, deact = ?1 WHERE fsid = ?2 AND repo = 11 AND type = ?3 AND hl = ?4"
                " AND ll = ?5 AND state = 1");
    bindDate(q.st, 1, today);
    bindKey(q.st, 2, fsId, type, *n);
    if (!q.done()) return Outcome::Failed;
  }
  Stmt q(db_, "INSERT INTO objects(fsid, repo, type, hl, ll, cg, mc, owner, attr, size, state, ins, deact, descr, data)"
              " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 1, ?11, ?12, ?13, x'')");
  sqlite3_bind_int64(q.st, 1, fsId);
  sqlite3_bind_int(q.st, 2, archive ? kRepoArchive : kRepoBackup);
  sqlite3_bind_int(q.st, 3, type);
  bindBlob(q.st, 4, n->hl);
  bindBlob(q.st, 5, n->ll);
  sqlite3_bind_int64(q.st, 6, get32(b + obj::kCopyGroup));
  sqlite3_bind_int64(q.st, 7, get32(b + mcAt));
  bindBlob(q.st, 8, fromWire(r.codePage, *owner));
  bindBlob(q.st, 9, *attr);
  sqlite3_bind_int64(q.st, 10, static_cast<int64_t>(get64(b + sizeAt)));
  bindDate(q.st, 11, today);
  bindDate(q.st, 12, ServerDate7{});
  bindBlob(q.st, 13, *descr);
  if (!q.done()) return Outcome::Failed;
  dataTarget_ = sqlite3_last_insert_rowid(db_);
  pendingRuns_.clear();  // where the Data verbs land
  if (!archive) applyRetention(r, fsId, type, n->hl, n->ll, false);
  return Outcome::Done;
}

Inventory::Outcome Inventory::backUpd(const Request &r, const Verb &v, uint8_t &reason) {
  auto n = names(v, bupd::kFixed, obj::kHl, obj::kLl, namePage(v));
  auto owner = readText(v, bupd::kFixed, bupd::kOwner), attr = readText(v, bupd::kFixed, bupd::kAttr);
  if (!n || !owner || !attr) {
    reason = kReasonMalformed;
    return Outcome::Refused;
  }
  const uint8_t *b = v.bytes.data();
  // A text of length 0 is one the client did not give.
  Stmt q(db_, "UPDATE objects SET owner = CASE WHEN length(?1) > 0 THEN ?1 ELSE owner END,"
              " attr = CASE WHEN length(?2) > 0 THEN ?2 ELSE attr END"
              " WHERE fsid = ?3 AND repo = 11 AND type = ?4 AND hl = ?5 AND ll = ?6 AND state = 1");
  bindBlob(q.st, 1, fromWire(r.codePage, *owner));
  bindBlob(q.st, 2, *attr);
  bindKey(q.st, 3, get32(b + obj::kFsId), b[obj::kType], *n);
  return changed(q, reason);
}

Inventory::Outcome Inventory::backDel(const Request &r, const Verb &v, uint8_t &reason) {
  auto n = names(v, bdel::kFixed, obj::kHl, obj::kLl, namePage(v));
  if (!n) {
    reason = kReasonMalformed;
    return Outcome::Refused;
  }
  const uint8_t *b = v.bytes.data();
  const uint32_t fsId = get32(b + obj::kFsId);
  Stmt q(db_, "UPDATE objects SET state = 2, deact = ?1 WHERE fsid = ?2 AND repo = 11 AND type = ?3 AND hl = ?4"
              " AND ll = ?5 AND state = 1");
  bindDate(q.st, 1, toServerDate(now()));
  bindKey(q.st, 2, fsId, b[obj::kType], *n);
  const Outcome o = changed(q, reason);
  if (o == Outcome::Refused) {
    // No active copy: another session of the node (two backups of one
    // file space at once) deactivated it a moment ago. What the request
    // asks for holds already; only an object the file space never held is
    // unknown.
    Stmt known(db_, "SELECT 1 FROM objects WHERE fsid = ?1 AND repo = 11 AND type = ?2 AND hl = ?3 AND ll = ?4"
                    " LIMIT 1");
    bindKey(known.st, 1, fsId, b[obj::kType], *n);
    if (sqlite3_step(known.st) == SQLITE_ROW) {
      reason = 0;
      return Outcome::Done;
    }
    return o;
  }
  if (o != Outcome::Done) return o;
  applyRetention(r, fsId, b[obj::kType], n->hl, n->ll, true);
  return Outcome::Done;
}

Inventory::Outcome Inventory::backRebind(const Request &, const Verb &v, uint8_t &reason) {
  auto n = names(v, breb::kFixed, obj::kHl, obj::kLl, namePage(v));
  if (!n) {
    reason = kReasonMalformed;
    return Outcome::Refused;
  }
  const uint8_t *b = v.bytes.data();
  Stmt q(db_, "UPDATE objects SET mc = ?1 WHERE fsid = ?2 AND repo = 11 AND type = ?3 AND hl = ?4 AND ll = ?5");
  sqlite3_bind_int64(q.st, 1, get32(b + breb::kNewClass));
  bindKey(q.st, 2, get32(b + obj::kFsId), b[obj::kType], *n);
  return changed(q, reason);
}

Inventory::Outcome Inventory::archDel(const Request &r, const Verb &v, uint8_t &reason) {
  if (v.bytes.size() < adel::kLen) {
    reason = kReasonMalformed;
    return Outcome::Refused;
  }
  const uint64_t id = get64(v.bytes.data() + adel::kIdHi);
  // Only a copy in one of the node's own file spaces.
  Stmt q(db_, "DELETE FROM objects WHERE id = ?1 AND repo = 10 AND fsid IN (SELECT id FROM filespaces WHERE node = ?2)");
  sqlite3_bind_int64(q.st, 1, static_cast<int64_t>(id));
  const std::string node = upper(r.node);
  sqlite3_bind_text(q.st, 2, node.c_str(), -1, SQLITE_TRANSIENT);
  return changed(q, reason);
}

// Versions kept: while the file exists at most versionsExist copies (the
// active one included); after its deletion at most versionsDeleted inactive
// ones. The oldest inactive copies go first.
void Inventory::applyRetention(const Request &r, uint32_t fsId, uint8_t type, const std::string &hl,
                               const std::string &ll, bool deleted) {
  // Only inactive copies are ever dropped: a file without one (every file
  // of a first backup) needs none of its copies read.
  {
    Stmt any(db_, "SELECT 1 FROM objects WHERE fsid = ?1 AND type = ?2 AND hl = ?3 AND ll = ?4 AND repo = 11"
                  " AND state <> 1 LIMIT 1");
    bindKey(any.st, 1, fsId, type, Names{hl, ll});
    if (sqlite3_step(any.st) != SQLITE_ROW) return;
  }
  auto versions = select("fsid = ?1 AND type = ?2 AND hl = ?3 AND ll = ?4 AND repo = 11",
                         [&](sqlite3_stmt *st) { bindKey(st, 1, fsId, type, Names{hl, ll}); });
  if (versions.empty()) return;
  const CopyGroupDef *g = group(r, versions.back().mgmtClass, false);
  if (!g) return;
  const size_t keep = deleted ? g->versionsDeleted : g->versionsExist;
  std::vector<ObjectRow> inactive;
  size_t active = 0;
  for (const auto &o : versions) {
    if (o.state == kStateActive) ++active;
    else inactive.push_back(o);
  }
  // Oldest first: by deactivation date, then by id.
  std::sort(inactive.begin(), inactive.end(), [](const ObjectRow &a, const ObjectRow &b) {
    return a.deactivated != b.deactivated ? a.deactivated < b.deactivated : a.id < b.id;
  });
  const size_t room = keep > active ? keep - active : 0;
  for (size_t i = 0; i + room < inactive.size(); ++i) {
    Stmt q(db_, "DELETE FROM objects WHERE id = ?1");
    sqlite3_bind_int64(q.st, 1, static_cast<int64_t>(inactive[i].id));
    q.done();
  }
}

// Expiration by days: an inactive copy goes retainExtra days after its
// deactivation; the last inactive copy of a deleted file (no active copy
// left) goes retainOnly days after it. An archive copy goes retainArchive
// days after its insertion.
void Inventory::expire(const Request &r, uint32_t fsId) {
  const std::time_t t = now();
  // Only archive copies and inactive backup copies can go; an active copy
  // matters only for whether an inactive one is the last of its name.
  std::map<std::string, std::vector<ObjectRow>> byName;
  const std::string where = std::string("fsid = ?1 AND (") + kExpirableRows + ")";
  for (auto &o : select(where.c_str(),
                        [&](sqlite3_stmt *st) { sqlite3_bind_int64(st, 1, fsId); }))
    byName[std::string(1, static_cast<char>(o.type)) + o.hl + '\0' + o.ll + '\0' + static_cast<char>(o.repo)]
        .push_back(o);
  std::vector<uint64_t> gone;
  for (auto &[key, list] : byName) {
    bool hasActive = false;
    if (list.front().repo == kRepoBackup) {
      Stmt q(db_, "SELECT 1 FROM objects WHERE fsid = ?1 AND repo = 11 AND type = ?2 AND hl = ?3 AND ll = ?4"
                  " AND state = 1 LIMIT 1");
      bindKey(q.st, 1, fsId, list.front().type, Names{list.front().hl, list.front().ll});
      hasActive = q.st && sqlite3_step(q.st) == SQLITE_ROW;
    }
    uint64_t newestInactive = 0;
    ServerDate7 newestDate{};
    for (const auto &o : list)
      if (o.repo == kRepoBackup && o.state == kStateInactive && o.deactivated >= newestDate) {
        newestDate = o.deactivated;
        newestInactive = o.id;
      }
    for (const auto &o : list) {
      const CopyGroupDef *g = group(r, o.mgmtClass, o.repo == kRepoArchive);
      if (!g) continue;
      if (o.repo == kRepoArchive) {
        if (t - fromServerDate(o.inserted) > g->retainArchive * kDay) gone.push_back(o.id);
      } else if (o.state == kStateInactive) {
        const bool only = !hasActive && o.id == newestInactive;
        const int days = only ? g->retainOnly : g->retainExtra;
        if (t - fromServerDate(o.deactivated) > days * kDay) gone.push_back(o.id);
      }
    }
  }
  for (uint64_t id : gone) {
    Stmt q(db_, "DELETE FROM objects WHERE id = ?1");
    sqlite3_bind_int64(q.st, 1, static_cast<int64_t>(id));
    q.done();
  }
}

Inventory::Outcome Inventory::backQry(const Request &r, const Verb &v, std::string &why) {
  using namespace bqry;
  auto node = readText(v, kFixed, kNode), hl = readText(v, kFixed, kHl), ll = readText(v, kFixed, kLl),
       owner = readText(v, kFixed, kOwner);
  if (!node || !hl || !ll || !owner) {
    why = "malformed BackQry";
    return Outcome::Failed;
  }
  const uint8_t *b = v.bytes.data();
  const uint32_t fsId = get32(b + kFsId);
  const uint8_t type = b[kType], selection = b[kSelect];
  const ServerDate7 pit = dateAt(b + kPit);
  if (!settings_.queryStreamHead.empty() && !r.send(settings_.queryStreamHead)) return Outcome::Failed;
  bool any = false;
  // The node named: the signed-on one, or another whose rules say what the
  // asking node sees.
  const std::string asked = askedNode(r, *node);
  if (settings_.queryAbortReason < 0 && fsExists(asked, fsId)) {
    expire(r, fsId);
    const uint16_t page = fsCodePage(fsId);
    const std::string ownerPat = fromWire(r.codePage, *owner), hlPat = foldName(*hl, page), llPat = foldName(*ll, page);
    const bool own = asked == upper(r.node), atPit = !isZero(pit);
    const AccessCheck check = accessFor(r, asked);
    QueryListing q;
    if (!openListing(r, q, fsId, kRepoBackup, type, hlPat)) {
      why = "cannot read the database for the query";
      return Outcome::Failed;
    }
    Bytes buf;
    for (;;) {
      const Bytes *reply = nullptr;
      {
        DbLock lock(q.db);
        if (!q.rows->next()) break;
        ObjectView &o = q.rows->row();
        if (!invMatch(hlPat, o.hl, true) || !invMatch(llPat, o.ll, true) || !invMatch(ownerPat, o.owner, true))
          continue;
        if (!own) {
          const std::string h(o.hl), l(o.ll);
          if (!visible(r, check, asked, kRepoBackup, fsId, &h, &l)) continue;
        }
        uint8_t state = o.state;
        if (atPit) {
          // As the inventory stood at the point in time: copies stored by then,
          // active when no deactivation had come yet.
          if (o.inserted > pit) continue;
          state = o.state == kStateActive || o.deactivated > pit ? kStateActive : kStateInactive;
        }
        if (selection != kTypeAny && selection != state) continue;
        o.state = state;
        reply = &encodeObjectResp(o, settings_.enhancedResponses, o.deactivated, buf);
      }
      if (!r.send(*reply)) return Outcome::Failed;
      any = true;
    }
  }
  return endQuery(r, any, asked != upper(r.node)) ? Outcome::Done : Outcome::Failed;
}

Inventory::Outcome Inventory::archQry(const Request &r, const Verb &v, std::string &why) {
  using namespace aqry;
  auto node = readText(v, kFixed, kNode), hl = readText(v, kFixed, kHl), ll = readText(v, kFixed, kLl),
       owner = readText(v, kFixed, kOwner), descr = readText(v, kFixed, kDescr);
  if (!node || !hl || !ll || !owner || !descr) {
    why = "malformed ArchQry";
    return Outcome::Failed;
  }
  const uint8_t *b = v.bytes.data();
  const uint32_t fsId = get32(b + kFsId);
  const uint8_t type = b[kType];
  if (!settings_.queryStreamHead.empty() && !r.send(settings_.queryStreamHead)) return Outcome::Failed;
  bool any = false;
  const std::string asked = askedNode(r, *node);
  if (settings_.queryAbortReason < 0 && fsExists(asked, fsId)) {
    expire(r, fsId);
    const uint16_t page = fsCodePage(fsId);
    const std::string ownerPat = fromWire(r.codePage, *owner), hlPat = foldName(*hl, page), llPat = foldName(*ll, page);
    const bool own = asked == upper(r.node);
    const ServerDate7 insLo = dateAt(b + kInsLo), insHi = dateAt(b + kInsHi), expLo = dateAt(b + kExpLo),
                      expHi = dateAt(b + kExpHi);
    const AccessCheck check = accessFor(r, asked);
    QueryListing q;
    if (!openListing(r, q, fsId, kRepoArchive, type, hlPat)) {
      why = "cannot read the database for the query";
      return Outcome::Failed;
    }
    Bytes buf;
    for (;;) {
      const Bytes *reply = nullptr;
      {
        DbLock lock(q.db);
        if (!q.rows->next()) break;
        const ObjectView &o = q.rows->row();
        if (!invMatch(hlPat, o.hl, true) || !invMatch(llPat, o.ll, true) || !invMatch(ownerPat, o.owner, true) ||
            !invMatch(*descr, o.description, false))
          continue;
        if (!own) {
          const std::string h(o.hl), l(o.ll);
          if (!visible(r, check, asked, kRepoArchive, fsId, &h, &l)) continue;
        }
        // The first range bounds the insert date, the second the expiration date.
        const CopyGroupDef *g = group(r, o.mgmtClass, true);
        const ServerDate7 expires = toServerDate(fromServerDate(o.inserted) + (g ? g->retainArchive : 0) * kDay);
        if (!dateBetween(o.inserted, insLo, insHi) || !dateBetween(expires, expLo, expHi)) continue;
        reply = &encodeObjectResp(o, settings_.enhancedResponses, expires, buf);
      }
      if (!r.send(*reply)) return Outcome::Failed;
      any = true;
    }
  }
  return endQuery(r, any, asked != upper(r.node)) ? Outcome::Done : Outcome::Failed;
}

Inventory::Outcome Inventory::archDescQry(const Request &r, const Verb &v, std::string &why) {
  using namespace adq;
  auto node = readText(v, kFixed, kNode), descr = readText(v, kFixed, kDescr), owner = readText(v, kFixed, kOwner);
  if (!node || !descr || !owner) {
    why = "malformed ArchDescQry";
    return Outcome::Failed;
  }
  const uint8_t *b = v.bytes.data();
  // The client's vote comes back as a ConfirmResp that the connection takes
  // in passing; the replies follow either way.
  if (settings_.descConfirm && !r.send(encodeHeaderOnly(vConfirm))) return Outcome::Failed;
  bool any = false;
  const std::string asked = askedNode(r, *node);
  if (settings_.queryAbortReason < 0) {
    const std::string ownerPat = fromWire(r.codePage, *owner);
    struct Found {
      std::string description;
      uint32_t fsId;
      ServerDate7 newest;
    };
    std::vector<Found> found;
    const bool own = asked == upper(r.node);
    for (const FileSpaceRow &fs : fileSpaces(asked)) {
      expire(r, fs.id);
      Listing q(db_, fs.id, kRepoArchive, kTypeAny, std::string(1, static_cast<char>(kStar)));
      while (q.next()) {
        const ObjectView &o = q.row();
        if (!invMatch(*descr, o.description, false) || !invMatch(ownerPat, o.owner, true) ||
            !dateBetween(o.inserted, dateAt(b + kInsLo), dateAt(b + kInsHi)))
          continue;
        if (!own) {
          const std::string h(o.hl), l(o.ll);
          if (!visible(r, r.mayRead, asked, kRepoArchive, fs.id, &h, &l)) continue;
        }
        auto at = std::find_if(found.begin(), found.end(),
                               [&](const Found &f) { return f.description == o.description && f.fsId == fs.id; });
        if (at == found.end()) found.push_back({std::string(o.description), fs.id, o.inserted});
        else if (at->newest < o.inserted) at->newest = o.inserted;
      }
    }
    // Read under the database; sent without it.
    letGo(r);
    for (const Found &f : found) {
      VerbBuilder vb(vArchDescQryResp, adqresp::kFixed);
      vb.text(adqresp::kText1, f.description);
      vb.text(adqresp::kText2, toWire(r.codePage, asked));
      vb.u32At(adqresp::kFsId, f.fsId);
      vb.text(adqresp::kText3, "");
      vb.bytesAt(adqresp::kDate, f.newest.data(), 7);
      vb.byteAt(adqresp::kFlag, 1);
      if (!r.send(vb.finish())) return Outcome::Failed;
      any = true;
    }
  }
  return endQuery(r, any, asked != upper(r.node)) ? Outcome::Done : Outcome::Failed;
}

Inventory::Outcome Inventory::activeQry(const Request &r, const Verb &v, std::string &why) {
  if (v.bytes.size() < bact::kLen) {
    why = "malformed BackActiveQry";
    return Outcome::Failed;
  }
  const uint32_t fsId = get32(v.bytes.data() + bact::kFsId);
  const uint8_t type = v.bytes[bact::kType];
  if (!settings_.queryStreamHead.empty() && !r.send(settings_.queryStreamHead)) return Outcome::Failed;
  bool any = false;
  if (settings_.queryAbortReason < 0 && fsExists(r.node, fsId)) {
    expire(r, fsId);
    QueryListing q;
    if (!openListing(r, q, fsId, kRepoBackup, type, std::string(1, static_cast<char>(kStar)), true)) {
      why = "cannot read the database for the query";
      return Outcome::Failed;
    }
    Bytes buf;
    for (;;) {
      {
        DbLock lock(q.db);
        if (!q.rows->next()) break;
        encodeActiveResp(q.rows->row(), buf);
      }
      if (!r.send(buf)) return Outcome::Failed;
      any = true;
    }
  }
  return endQuery(r, any) ? Outcome::Done : Outcome::Failed;
}

bool parseInventorySetting(const std::string &key, const std::vector<std::string> &args, InventorySettings &s,
                           std::string &err) {
  if (key == "responses") {
    if (args.size() != 1 || (args[0] != "plain" && args[0] != "enhanced")) err = "responses plain|enhanced";
    else s.enhancedResponses = args[0] == "enhanced";
    return true;
  }
  if (key == "queryabort") {
    if (args.size() != 1 || args[0].empty() || args[0].size() > 3 ||
        args[0].find_first_not_of("0123456789") != std::string::npos || std::stoi(args[0]) > 255)
      err = "queryabort needs a reason 0-255";
    else s.queryAbortReason = std::stoi(args[0]);
    return true;
  }
  if (key == "datalimit") {
    char *end = nullptr;
    const long long v = args.size() == 1 ? std::strtoll(args[0].c_str(), &end, 10) : -1;
    if (args.size() != 1 || args[0].empty() || *end || v < 0) err = "datalimit needs a size in bytes";
    else s.dataLimit = v;
    return true;
  }
  return false;
}

const char *const kInventoryHelp =
    "  responses plain|enhanced  object query replies as BackQryResp/ArchQryResp (plain,\n"
    "                          the default) or their Enhanced2 forms\n"
    "  queryabort N            every file-space and object query ends with vote 2, reason N\n"
    "  datalimit BYTES         the data file grows to BYTES at most: a write past it fails as on a\n"
    "                          full disk (the transaction ends with reason 11, out of space)\n"
    "\n"
    "Inventory (kept in the database; a --db file keeps it between runs):\n"
    "  File spaces per node, ids from 1 up; FSAdd of a name the node has gives reason 19.\n"
    "  Names: file-space names compare exactly; object names are stored and compared\n"
    "  upper-cased (their case travels in the attribute data); owners without case.\n"
    "  Wildcards: '*' matches any run of characters, delimiters included, '?' one character;\n"
    "  the high- and low-level patterns are matched each against its own name.\n"
    "  A query of another node lists only what that node's access rules open to the asking node\n"
    "  and owner; when it lists nothing it ends with vote 2, reason 2, as a refusal does.\n"
    "  BackIns makes the copy active and the previous active one inactive; BackDel makes the\n"
    "  active copy inactive. Versions kept: VEREXISTS copies while the file exists,\n"
    "  VERDELETED inactive copies after BackDel, oldest inactive copies go first.\n"
    "  Expiration: an inactive copy goes RETEXTRA days after its deactivation, the last one\n"
    "  of a deleted file RETONLY days after it; an archive copy RETVER days after insertion.\n"
    "  Point in time (BackQry): copies stored by then, active when not yet deactivated then.\n"
    "  ArchQry: the first date range bounds the insert date, the second the expiration date.\n"
    "  Data verbs after BackIns/ArchIns are the object's data, stored as received.\n"
    "  Changes of an update transaction land when both sides commit.\n";

} // namespace vldsrv

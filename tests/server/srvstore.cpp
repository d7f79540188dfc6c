// SQLite store of the test server: the schema and the node records.

#include "srvstore.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <locale.h>
#include <wctype.h>

#include <map>
#include <mutex>
#include <utility>

namespace vldsrv {

std::string upperAscii(std::string s) {
  for (auto &c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

namespace {

locale_t utf8Locale() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

uint32_t caseOf(uint32_t c, bool upper) {
  if (c < 0x80) {
    if (upper) return c >= 'a' && c <= 'z' ? c - 0x20 : c;
    return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
  }
  const locale_t l = utf8Locale();
  if (!l) return c;
  return static_cast<uint32_t>(upper ? towupper_l(static_cast<wint_t>(c), l) : towlower_l(static_cast<wint_t>(c), l));
}

size_t utf8Size(uint32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// The UTF-8 character at s[i]: its code point and length, or length 0 for
// a byte that starts no valid character.
size_t utf8Char(const std::string &s, size_t i, uint32_t &cp) {
  const auto b = static_cast<uint8_t>(s[i]);
  size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  cp = n == 1 ? b : b & (0xFF >> (n + 1));
  for (size_t k = 1; k < n; ++k) {
    const auto c = static_cast<uint8_t>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  if (utf8Size(cp) != n || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

bool dbcsLead(uint16_t page, uint8_t b) {
  if (page == 932) return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
  return b >= 0x81 && b <= 0xFE;  // 936, 949, 950
}

// At most this many idle statements per connection: texts built per call
// (a pattern, a column list) cannot fill the memory.
constexpr size_t kIdleStatementsMax = 128;

std::mutex g_stmtLock;
std::map<std::pair<sqlite3 *, std::string>, std::vector<sqlite3_stmt *>> g_idle;
// The connections whose statements are kept: the store's own, which it
// finalizes before it closes. Any other connection's statements are
// finalized as they are given back.
std::map<sqlite3 *, size_t> g_idleCount;

} // namespace

namespace {

void putUtf8(std::string &s, size_t i, size_t n, uint32_t v) {
  for (size_t k = n - 1; k > 0; --k) {
    s[i + k] = static_cast<char>(0x80 | (v & 0x3F));
    v >>= 6;
  }
  static const uint8_t kLead[5] = {0, 0, 0xC0, 0xE0, 0xF0};
  s[i] = static_cast<char>(kLead[n] | v);
}

// The upper case foldName stores: only a partner of as many bytes that
// leads back to the character.
uint32_t storedUpper(uint32_t cp) {
  const uint32_t up = caseOf(cp, true);
  return up != cp && caseOf(up, false) == cp && utf8Size(up) == utf8Size(cp) ? up : cp;
}

// The upper case names compare in: any partner of as many bytes.
uint32_t compareUpper(uint32_t cp) {
  const uint32_t up = caseOf(cp, true);
  return utf8Size(up) == utf8Size(cp) ? up : cp;
}

// Changes every character of s by change; a double-byte page's two-byte
// characters stay whole and only its ASCII letters change.
template <typename Change>
std::string changeChars(std::string s, uint16_t codePage, Change change) {
  const bool dbcs = codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950;
  for (size_t i = 0; i < s.size();) {
    if (dbcs) {
      const auto b = static_cast<uint8_t>(s[i]);
      if (dbcsLead(codePage, b) && i + 1 < s.size()) {
        i += 2;
        continue;
      }
      if (b >= 'a' && b <= 'z') s[i] = static_cast<char>(b - 0x20);
      ++i;
      continue;
    }
    uint32_t cp = 0;
    const size_t n = utf8Char(s, i, cp);
    if (n == 0) {
      ++i;  // not a character: left as it is
      continue;
    }
    const uint32_t to = change(cp);
    if (to != cp) putUtf8(s, i, n, to);
    i += n;
  }
  return s;
}

} // namespace

std::string foldName(std::string s, uint16_t codePage) { return changeChars(std::move(s), codePage, storedUpper); }

std::string compareName(std::string s, uint16_t codePage) {
  return changeChars(std::move(s), codePage, compareUpper);
}

bool hasOneSpelling(std::string_view folded) {
  // The characters that share their compare form with another stored
  // spelling: each whose stored and compare forms differ, and that compare
  // form. Case pairs lie below U+20000.
  static const std::vector<bool> joined = [] {
    std::vector<bool> j(0x20000, false);
    for (uint32_t cp = 0x80; cp < j.size(); ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      const uint32_t c = compareUpper(cp);
      if (c == storedUpper(cp)) continue;
      j[cp] = true;
      if (c < j.size()) j[c] = true;
    }
    return j;
  }();
  const std::string s(folded);
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    const size_t n = utf8Char(s, i, cp);
    if (n == 0) {
      ++i;
      continue;
    }
    if (cp < joined.size() && joined[cp]) return false;
    i += n;
  }
  return true;
}

sqlite3_stmt *takeStatement(sqlite3 *db, const char *sql) {
  if (!db || !sql) return nullptr;
  {
    std::lock_guard<std::mutex> g(g_stmtLock);
    auto it = g_idle.find({db, sql});
    if (it != g_idle.end() && !it->second.empty()) {
      sqlite3_stmt *st = it->second.back();
      it->second.pop_back();
      --g_idleCount.at(db);
      return st;
    }
  }
  sqlite3_stmt *st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return nullptr;
  }
  return st;
}

void giveStatement(sqlite3 *db, const char *sql, sqlite3_stmt *st) {
  if (!st) return;
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  {
    std::lock_guard<std::mutex> g(g_stmtLock);
    auto kept = g_idleCount.find(db);
    if (kept != g_idleCount.end() && kept->second < kIdleStatementsMax) {
      g_idle[{db, sql}].push_back(st);
      ++kept->second;
      return;
    }
  }
  sqlite3_finalize(st);
}

void keepStatements(sqlite3 *db) {
  std::lock_guard<std::mutex> g(g_stmtLock);
  g_idleCount.emplace(db, 0);
}

void dropStatements(sqlite3 *db) {
  std::lock_guard<std::mutex> g(g_stmtLock);
  for (auto it = g_idle.begin(); it != g_idle.end();) {
    if (it->first.first != db) {
      ++it;
      continue;
    }
    for (sqlite3_stmt *st : it->second) sqlite3_finalize(st);
    it = g_idle.erase(it);
  }
  g_idleCount.erase(db);
}

bool CachedStmt::done() { return st && sqlite3_step(st) == SQLITE_DONE; }

Store::~Store() { close(); }

void Store::close() {
  if (!db_) return;
  dropStatements(db_);
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

bool Store::exec(const char *sql) {
  char *msg = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    error_ = msg ? msg : "sqlite error";
    sqlite3_free(msg);
    return false;
  }
  return true;
}

bool Store::open(const std::string &path) {
  const std::string p = path.empty() ? ":memory:" : path;
  if (sqlite3_open(p.c_str(), &db_) != SQLITE_OK) {
    error_ = db_ ? sqlite3_errmsg(db_) : "cannot open database";
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  // A database file is kept in write-ahead-log mode: a commit is one sync
  // of the log (FULL: before the commit is answered), and readers of the
  // file (the command-line administration, sqlite3) never block the
  // server's writes. Another process that holds the file busy is waited for
  // a while, not failed at once.
  sqlite3_busy_timeout(db_, 10000);
  keepStatements(db_);
  if (p != ":memory:" && (!exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA synchronous=FULL"))) return false;
  if (!exec("CREATE TABLE IF NOT EXISTS nodes ("
            " name TEXT PRIMARY KEY, password TEXT NOT NULL,"
            " expired INTEGER NOT NULL DEFAULT 0, contact TEXT NOT NULL DEFAULT '',"
            " domain TEXT NOT NULL DEFAULT '')"))
    return false;
  // A database of an earlier run may lack the policy domain column.
  sqlite3_exec(db_, "ALTER TABLE nodes ADD COLUMN domain TEXT NOT NULL DEFAULT ''", nullptr, nullptr, nullptr);
  // Each node's last access, apart from the node's own row: a node the
  // configuration or the administration puts again keeps it. A database
  // of an earlier run gains the table here.
  return exec("CREATE TABLE IF NOT EXISTS node_access (name TEXT PRIMARY KEY, last INTEGER NOT NULL)");
}

bool Store::openExisting(const std::string &path, bool readOnly) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error_ = "no database " + path + " (a server started with --db " + path + " makes one)";
    return false;
  }
  const int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  int found = openAndProbe(path, flags);
  // A file in write-ahead-log mode is read through its shared-memory index,
  // which a reader makes beside the file. In a folder the user may not
  // write, with no log left (no server on it), the file alone holds every
  // row: it is read as it stands.
  if (found == SQLITE_READONLY && readOnly && ::stat((path + "-wal").c_str(), &st) != 0) {
    std::string uri = "file:";
    for (unsigned char c : path) {
      static const char hex[] = "0123456789ABCDEF";
      if (c == '%' || c == '?' || c == '#' || c < 0x20 || c >= 0x7F) uri += {'%', hex[c >> 4], hex[c & 15]};
      else uri += static_cast<char>(c);
    }
    found = openAndProbe(uri + "?immutable=1", flags | SQLITE_OPEN_URI);
  }
  if (found == SQLITE_ROW) return true;
  if (found == SQLITE_DONE) error_ = path + " is no database of this server";
  else error_ = "cannot open " + path + ": " + (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(found));
  return false;
}

// Opens the file and reads whether it holds the server's tables: SQLITE_ROW
// when it does, SQLITE_DONE when not, else the failure's primary code.
int Store::openAndProbe(const std::string &name, int flags) {
  if (db_) {
    dropStatements(db_);
    sqlite3_close(db_);
    db_ = nullptr;
  }
  const int rc = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) return rc & 0xFF;
  sqlite3_busy_timeout(db_, 10000);
  keepStatements(db_);
  sqlite3_stmt *q = nullptr;
  int r = sqlite3_prepare_v2(db_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'nodes'", -1, &q,
                             nullptr);
  if (r == SQLITE_OK) r = sqlite3_step(q);
  sqlite3_finalize(q);
  return r == SQLITE_ROW || r == SQLITE_DONE ? r : r & 0xFF;
}

bool Store::putNode(const NodeRecord &n) {
  if (!db_) return false;
  CachedStmt q(db_, "INSERT OR REPLACE INTO nodes(name, password, expired, contact, domain) VALUES(?1, ?2, ?3, ?4, ?5)");
  sqlite3_stmt *st = q.st;
  if (!st) {
    error_ = sqlite3_errmsg(db_);
    return false;
  }
  const std::string name = upperAscii(n.name), pw = upperAscii(n.password);
  sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, pw.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(st, 3, n.expired ? 1 : 0);
  sqlite3_bind_text(st, 4, n.contact.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 5, n.domain.c_str(), -1, SQLITE_TRANSIENT);
  const bool ok = sqlite3_step(st) == SQLITE_DONE;
  if (!ok) error_ = sqlite3_errmsg(db_);
  return ok;
}

std::optional<NodeRecord> Store::findNode(const std::string &name) {
  if (!db_) return std::nullopt;
  // Read for every verb of a session (its policy): compiled once per connection.
  CachedStmt q(db_, "SELECT name, password, expired, contact, domain FROM nodes WHERE name = ?1");
  sqlite3_stmt *st = q.st;
  if (!st) return std::nullopt;
  const std::string key = upperAscii(name);
  sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
  std::optional<NodeRecord> r;
  if (sqlite3_step(st) == SQLITE_ROW) {
    NodeRecord n;
    n.name = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
    n.password = reinterpret_cast<const char *>(sqlite3_column_text(st, 1));
    n.expired = sqlite3_column_int(st, 2) != 0;
    n.contact = reinterpret_cast<const char *>(sqlite3_column_text(st, 3));
    n.domain = reinterpret_cast<const char *>(sqlite3_column_text(st, 4));
    r = n;
  }
  return r;
}

int Store::nodeCount() {
  if (!db_) return 0;
  CachedStmt q(db_, "SELECT COUNT(*) FROM nodes");
  return q.st && sqlite3_step(q.st) == SQLITE_ROW ? sqlite3_column_int(q.st, 0) : 0;
}

bool Store::removeNode(const std::string &name) {
  if (!db_) return false;
  CachedStmt q(db_, "DELETE FROM nodes WHERE name = ?1");
  sqlite3_stmt *st = q.st;
  if (!st) return false;
  const std::string key = upperAscii(name);
  sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
  const bool removed = sqlite3_step(st) == SQLITE_DONE && sqlite3_changes(db_) > 0;
  // A node defined again later has not signed on yet. (A database of an
  // earlier run, opened as it stands, may have no such table.)
  if (removed) {
    CachedStmt a(db_, "DELETE FROM node_access WHERE name = ?1");
    if (a.st) {
      sqlite3_bind_text(a.st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
      a.done();
    }
  }
  return removed;
}

std::optional<int64_t> Store::lastAccess(const std::string &name) {
  if (!db_) return std::nullopt;
  CachedStmt q(db_, "SELECT last FROM node_access WHERE name = ?1");
  if (!q.st) return std::nullopt;
  const std::string key = upperAscii(name);
  sqlite3_bind_text(q.st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(q.st) != SQLITE_ROW) return std::nullopt;
  return sqlite3_column_int64(q.st, 0);
}

std::optional<int64_t> Store::noteAccess(const std::string &name, int64_t when) {
  const std::optional<int64_t> before = lastAccess(name);
  if (!db_) return before;
  CachedStmt q(db_, "INSERT INTO node_access(name, last) VALUES(?1, ?2)"
                    " ON CONFLICT(name) DO UPDATE SET last = excluded.last");
  if (!q.st) {
    error_ = sqlite3_errmsg(db_);
    return before;
  }
  const std::string key = upperAscii(name);
  sqlite3_bind_text(q.st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(q.st, 2, when);
  if (!q.done()) error_ = sqlite3_errmsg(db_);
  return before;
}

std::vector<NodeRecord> Store::nodes() {
  std::vector<NodeRecord> r;
  if (!db_) return r;
  CachedStmt q(db_, "SELECT name, expired, contact, domain FROM nodes ORDER BY name");
  sqlite3_stmt *st = q.st;
  if (!st) return r;
  auto text = [&](int c) {
    const unsigned char *t = sqlite3_column_text(st, c);
    return std::string(t ? reinterpret_cast<const char *>(t) : "");
  };
  while (sqlite3_step(st) == SQLITE_ROW) r.push_back({text(0), "", sqlite3_column_int(st, 1) != 0, text(2), text(3)});
  return r;
}

bool Store::setServer(long pid, unsigned port) {
  if (!db_ || !exec("CREATE TABLE IF NOT EXISTS server (pid INTEGER NOT NULL, port INTEGER NOT NULL)") ||
      !exec("DELETE FROM server"))
    return false;
  CachedStmt q(db_, "INSERT INTO server(pid, port) VALUES(?1, ?2)");
  if (!q.st) return false;
  sqlite3_bind_int64(q.st, 1, pid);
  sqlite3_bind_int64(q.st, 2, port);
  return q.done();
}

std::string Store::server() {
  if (!db_) return "";
  CachedStmt q(db_, "SELECT pid, port FROM server");
  if (!q.st || sqlite3_step(q.st) != SQLITE_ROW) return "";
  return "process " + std::to_string(sqlite3_column_int64(q.st, 0)) + ", port " +
         std::to_string(sqlite3_column_int64(q.st, 1));
}

} // namespace vldsrv

// The test server's state in an embedded SQLite database: in memory for
// tests, a file for the demo so that a later run finds what an earlier one
// stored. Owns the database connection; every value reaches SQL only as a
// bound parameter, never as part of the statement text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vldsrv {

struct NodeRecord {
  std::string name;     // upper case
  std::string password; // upper case
  bool expired = false;
  std::string contact;
  std::string domain;   // policy domain; empty: the server's default
};

class Store {
 public:
  Store() = default;
  ~Store();
  Store(const Store &) = delete;
  Store &operator=(const Store &) = delete;

  // path ":memory:" or empty opens an in-memory database. Returns false and
  // fills error() when the database cannot be opened or set up.
  bool open(const std::string &path);
  // Opens a database file that exists, creating nothing and changing
  // nothing in it; readOnly: for reading alone (a file the user may only
  // read). false, with error() naming the file, when there is none.
  bool openExisting(const std::string &path, bool readOnly);
  const std::string &error() const { return error_; }
  // Closes the database (nothing when none is open).
  void close();

  // Adds or replaces a node (names and passwords are kept upper-cased).
  bool putNode(const NodeRecord &n);
  std::optional<NodeRecord> findNode(const std::string &name);
  int nodeCount();
  // False when there was no such node.
  bool removeNode(const std::string &name);
  std::vector<NodeRecord> nodes();
  // A node's last access: the time (seconds since 1970) of its latest
  // accepted sign-on, or nothing when it has never signed on.
  std::optional<int64_t> lastAccess(const std::string &name);
  // Keeps `when` as the node's last access and gives the one it replaces.
  std::optional<int64_t> noteAccess(const std::string &name, int64_t when);
  // The server that serves the file: its process and port, written once it
  // listens, read by another that finds the file taken.
  bool setServer(long pid, unsigned port);
  std::string server();
  // The open database, for the modules that keep tables of their own in it.
  sqlite3 *handle() { return db_; }

 private:
  bool exec(const char *sql);
  int openAndProbe(const std::string &name, int flags);
  sqlite3 *db_ = nullptr;
  std::string error_;
};

std::string upperAscii(std::string s);

// An object name as the server keeps and compares it: upper-cased by
// character. A UTF-8 character takes its upper case only where that has as
// many bytes and gives the character back as its lower case; a byte that is
// no UTF-8 character by itself changes only when it is an ASCII letter. A
// double-byte code page's name (932, 936, 949, 950) has its ASCII letters
// upper-cased and its two-byte characters kept whole.
std::string foldName(std::string s, uint16_t codePage = 65001);
// The form in which names are compared without regard to case, over the
// form foldName stores: a UTF-8 character takes its upper case wherever that
// has as many bytes, also where the upper case does not give the character
// back, so final sigma, the micro sign, the Greek symbol forms and the
// title-case digraphs compare as their letters (ς, σ and Σ are one), as the
// client compares them. Stored names keep their bytes; only comparisons use
// this form. Double-byte pages as foldName.
std::string compareName(std::string s, uint16_t codePage = 65001);
// True when no character of a stored (folded) name compares equal to another
// stored spelling: looking the name up by its bytes then finds every name
// that compares equal to it.
bool hasOneSpelling(std::string_view folded);

// Prepared statements kept per connection and text, so that the statements
// a verb runs for every object are compiled once. keepStatements starts
// keeping them for a connection; takeStatement gives a statement no one else
// holds (a new one when all of that text are in use, or nullptr when it does
// not compile); giveStatement resets it, clears its bindings and keeps it for
// the next taker (or finalizes it when its connection keeps none);
// dropStatements finalizes every kept statement of a connection and stops
// keeping them (before the connection closes).
void keepStatements(sqlite3 *db);
sqlite3_stmt *takeStatement(sqlite3 *db, const char *sql);
void giveStatement(sqlite3 *db, const char *sql, sqlite3_stmt *st);
void dropStatements(sqlite3 *db);

// One statement from the cache, given back with its scope.
struct CachedStmt {
  CachedStmt(sqlite3 *db, const char *sql) : db_(db), sql_(sql), st(takeStatement(db, sql)) {}
  ~CachedStmt() { giveStatement(db_, sql_.c_str(), st); }
  CachedStmt(const CachedStmt &) = delete;
  CachedStmt &operator=(const CachedStmt &) = delete;
  bool done();
  sqlite3 *db_;
  std::string sql_;
  sqlite3_stmt *st;
};

} // namespace vldsrv

// The test server's state in an embedded SQLite database: in memory for
// tests, a file for the demo so that a later run finds what an earlier one
// stored. Owns the database connection; every value reaches SQL only as a
// bound parameter, never as part of the statement text.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct sqlite3;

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
  const std::string &error() const { return error_; }

  // Adds or replaces a node (names and passwords are kept upper-cased).
  bool putNode(const NodeRecord &n);
  std::optional<NodeRecord> findNode(const std::string &name);
  int nodeCount();
  // False when there was no such node.
  bool removeNode(const std::string &name);
  std::vector<NodeRecord> nodes();
  // The open database, for the modules that keep tables of their own in it.
  sqlite3 *handle() { return db_; }

 private:
  bool exec(const char *sql);
  sqlite3 *db_ = nullptr;
  std::string error_;
};

std::string upperAscii(std::string s);

} // namespace vldsrv

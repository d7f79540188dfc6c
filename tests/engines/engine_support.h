// Helpers of the backup-engine tests: a temporary tree mapped as drive D:
// through the drive table, a test server with a signed-on session and a
// registered file space, the policy set fetched, and a status callback that
// records every message it is given.
#pragma once

#include "incr.h"
#include "inv_support.h"
#include "files_support.h"
#include "testsupport.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace enginetest {

struct Event {
  int type;
  std::string name;  // hl + ll of the entry, when the record is an entry
  int rc;
  uint32_t kind;
};

class Recorder {
 public:
  static int callback(int type, void *record, void *user);
  std::vector<Event> events;
  // Replies by message type; 140 when none is set. A function, when set,
  // decides instead.
  std::function<int(const Event &)> reply;
  std::vector<std::string> named(int type) const;
  size_t count(int type) const;
  void clear() { events.clear(); }
};

class EngineFixture {
 public:
  explicit EngineFixture(vldsrv::ServerConfig cfg = {});
  ~EngineFixture();
  bool start();
  sessObj *session() { return ss.session(); }
  // Path of a file under the tree (a/b with forward slashes).
  std::string path(const std::string &rel) const;
  void write(const std::string &rel, const std::string &content);
  // Sets the last write time of a file or folder (seconds since 1970).
  void stamp(const std::string &rel, int64_t seconds);
  // Runs one operand through a fresh driver.
  int incremental(const char *hl = "", const char *ll = "", uint8_t fill = INCR_FILL_WHOLE);
  int run(int32_t kind, const char *hl, const char *ll, const std::function<void(IncrRequest &)> &adjust,
          const ServerDate *date = nullptr);
  // Active backup copies as "HL|LL" in server form, and the archive copies.
  std::set<std::string> active();
  std::vector<vldsrv::ObjectRow> rows();

  filestest::CurrentOptions options;
  filestest::SecurityPrivilege privilege;
  vldtest::TempDir tree;
  std::unique_ptr<vldtest::ScopedPlatform> platform;
  filestest::ServerSession ss;
  Recorder rec;
  int32_t fsID = 0;
  // The driver of the run in progress (for the callback's look at its
  // state), null between runs.
  IncrDriver *driver = nullptr;
};

} // namespace enginetest

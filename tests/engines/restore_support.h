// Helpers of the restore-engine tests: a status callback that records every
// restore message and answers as a test says, one call that runs a query
// restore or retrieve of one operand from start to end, and the comparison
// of two trees as the restore must leave them.
#pragma once

#include "engine_support.h"
#include "restore.h"

#include <functional>
#include <string>
#include <vector>

namespace enginetest {

struct RestEvent {
  int type;
  int32_t rc;
  std::string source;  // hl + ll as stored
  std::string target;  // destHl + destLl
  uint32_t reconnectValue = 0;  // of the reconnection's messages
};

class RestRecorder {
 public:
  static int callback(int type, RestoreStatus *st, void *user, int32_t rc, Num64 value, double seconds,
                      int32_t mode);
  std::vector<RestEvent> events;
  // Replies by event; 140 when unset.
  std::function<int(const RestEvent &)> reply;
  std::vector<std::string> targets(int type) const;
  size_t count(int type) const;
  void clear() { events.clear(); }
};

struct RestoreRun {
  const char *hl = "";
  const char *ll = "\\*";
  const char *destFs = nullptr;   // null: restore in place
  const char *destHl = "";
  const char *destLl = "";
  int32_t kind = REST_KIND_RESTORE;
  // Called on the filled request before it is prepared.
  std::function<void(restRequest &)> adjust;
};

// Runs the query and the processing: the result of the first step that
// fails, else restProcess's. *found gets the request's flag when given.
int runQueryRestore(EngineFixture &f, RestRecorder &rec, const RestoreRun &run, int32_t *found = nullptr);
// The same operand through the no-query restore.
int runNoQueryRestore(EngineFixture &f, RestRecorder &rec, const RestoreRun &run);

// Compares the host trees under two paths: the same names, file contents,
// attribute records (times, attributes, security, stream sizes) and named
// streams. Directories are compared by attributes but not times (their
// times change as their contents are restored). Failures go to gtest.
// The trees are D: + fromHl and D: + toHl ("\\src").
void expectSameTree(const std::string &fromHl, const std::string &toHl, const std::string &fromHost,
                    const std::string &toHost);
// The bytes of a named stream ("-" when it does not exist).
std::string namedStream(const std::string &path);
void writeNamedStream(const std::string &path, const std::string &data);
// Names of files under a host folder whose name looks like a restore's
// temporary file.
std::vector<std::string> leftoverTemps(const std::string &hostDir);

} // namespace enginetest

// The test server's scheduler: schedules and their node associations in
// the SQLite store, the pending-schedule query (CSQryPending), the start
// and result notices of an event (CSStartOp, CSResults), the schedule
// listing (CSQrySchedules), and the prompted mode's call-back, which
// connects to the address and port a prompted client gave and sends the
// prompt verb. Windows are computed on a clock the test may replace, so a
// test opens a window "now" and moves time on without sleeping. Faults:
// refuse a start or a result, send a chosen schedule mode or action.
#pragma once

#include "srvverbs.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <string>
#include <vector>

struct sqlite3;

namespace vldsrv {

enum SchedVerb : uint32_t {
  vCSQryPending = 0x20,
  vCSQryPendResp = 0x21,
  vCSStartOp = 0x22,
  vCSResults = 0x23,
  vCSQrySchedules = 0x24,
  vCSQrySchedResp = 0x25,
  vCSPrompt = 0x26,
};
const char *schedVerbName(uint32_t code);

struct ScheduleDef {
  std::string name;          // upper case
  std::string description;
  uint32_t action = 0;       // 0 Incremental ... 5 Macro, 6 Command
  std::string options, objects;
  int64_t start = 0;         // the first window's start, seconds on the server's clock
  int64_t period = 0;        // seconds between windows; 0: one window
  int64_t duration = 3600;   // each window's length in seconds
  uint16_t priority = 5;
};

struct SchedSettings {
  // Sent in every CSQryPendResp (negative: not sent).
  int16_t maxCmdRetries = -1, retryPeriod = -1, querySchedPeriod = -1;
  uint32_t mode = 0;               // the server's schedule mode in CSQryPendResp
  std::optional<uint32_t> action;  // replaces the schedule's action code on the wire
  int refuseStarts = 0;            // the next n CSStartOp are refused (-1: all)
  int refuseResults = 0;           // the next n CSResults are refused (-1: all)
};

struct SchedResult {
  std::string node, schedule;
  int64_t window = 0;    // the window's start
  uint16_t success = 0;
  int32_t result = 0;
};

// A prompted client as its last query named it.
struct PromptedClient {
  std::string node, address, port;
};

class Scheduler {
 public:
  bool open(sqlite3 *db, std::string &err);
  SchedSettings &settings() { return settings_; }
  // The clock the windows are computed on (default: time()).
  void setClock(std::function<int64_t()> clock);
  int64_t now() const;

  bool addSchedule(const ScheduleDef &def);
  bool associate(const std::string &node, const std::string &schedule);
  // False when there was no such schedule or association.
  bool removeSchedule(const std::string &name);
  bool dissociate(const std::string &node, const std::string &schedule);
  // Every schedule by name, with the nodes associated with it.
  std::vector<std::pair<ScheduleDef, std::vector<std::string>>> schedules();
  // Forgets the node's associations (the node is removed).
  void forgetNode(const std::string &node);

  static bool handles(uint32_t code);
  // One schedule verb of a signed-on node; `out` sends a reply. *endsTxn
  // is set when the reply closed the transaction. False ends the
  // connection (why set).
  bool handle(const std::string &node, uint8_t codePage, const Verb &v, bool inTxn, bool *endsTxn,
              const std::function<bool(const Bytes &)> &out, std::string &why);

  std::vector<SchedResult> results();
  std::vector<std::string> starts();
  int pendingQueries() const;
  // The address the node's prompted client last gave; kept in the store
  // too, so that another process on the same database (the command-line
  // prompt) reaches it.
  std::optional<PromptedClient> promptedClient(const std::string &node) const;
  // Connects to the prompted client's listener (loopback only) and sends
  // the prompt verb naming `asNode` (the node itself when empty). False
  // when no prompted client is known or it cannot be reached.
  bool prompt(const std::string &node, const std::string &asNode = "");

 private:
  struct Window {
    ScheduleDef def;
    int64_t start = 0;
  };
  std::optional<Window> nextWindow(const std::string &node);
  std::vector<ScheduleDef> schedulesOf(const std::string &node);
  bool windowDone(const std::string &node, const std::string &schedule, int64_t window);
  std::optional<int64_t> windowOf(const std::string &node, const std::string &schedule, const uint8_t *date);

  sqlite3 *db_ = nullptr;
  SchedSettings settings_;
  std::function<int64_t()> clock_;
  mutable std::mutex mu_;
  std::vector<std::string> starts_;
  std::vector<PromptedClient> prompted_;
  int pendingQueries_ = 0;
};

} // namespace vldsrv

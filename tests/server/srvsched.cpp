// The test server's scheduler (see srvsched.h). A node's next event is the
// earliest window of its schedules that is open now or opens later and has
// not been started; a window that is open gives 0 minutes. CSStartOp marks
// the window started; CSResults records the result. Values reach SQL only
// as bound parameters.

#include "srvsched.h"
#include "srvnames.h"

#include "srvinv.h"
#include "srvpolicy.h"
#include "srvstore.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <ctime>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vldsrv {

namespace {

namespace pend {
// Offsets count from the verb's first byte, and kFixed is where the fixed part ends. The handlers
// compare the verb's size with it before they read any numeric field.
constexpr size_t kNode = 4, kMode = 8, kAddress = 12, kPort = 16, kFixed = 20;
}
namespace presp {
constexpr size_t kName = 8, kStart = 12, kMinutes = 19, kUnused = 23, kAction = 27, kOptions = 31, kObjects = 35,
                 kMaxRetries = 39, kRetryPeriod = 41, kQueryPeriod = 43, kMode = 45, kFixed = 49;
}
namespace event {
// Both event verbs share the layout up to 19. CSStartOp ends its fixed part there, while CSResults
// goes on with a two-byte success at 19 and a four-byte result at 21, which makes 25.
constexpr size_t kNode = 4, kName = 8, kStart = 12, kFixed = 19, kSuccess = 19, kResult = 21, kResultFixed = 25;
}
namespace list {
constexpr size_t kNode = 4, kFixed = 8;
}
namespace lresp {
constexpr size_t kName = 8, kDescription = 12, kDuration = 16, kAction = 20, kOptions = 24, kObjects = 28,
                 kPriority = 32, kP1Count = 34, kP1Unit = 38, kP2Count = 42, kP2Unit = 46, kDay = 50, kExpire = 54,
                 kFixed = 61;
}
namespace prompt {
constexpr size_t kNode = 4, kFixed = 8;
}

constexpr uint32_t kUnitSeconds = 0, kUnitMinutes = 1, kUnitHours = 2, kUnitDays = 4;

// A statement with its parameters bound as texts and numbers.
class Stmt {
 public:
  // A failed prepare leaves st_ null. The binds then do nothing useful, and step() and run()
  // return false, so an SQL error shows up as "no row" or "not done" and never as an exception.
  Stmt(sqlite3 *db, const char *sql) { sqlite3_prepare_v2(db, sql, -1, &st_, nullptr); }
  ~Stmt() { sqlite3_finalize(st_); }
  Stmt &text(int i, const std::string &s) {
    // SQLITE_TRANSIENT makes SQLite take its own copy. Callers such as schedulesOf() bind the
    // temporary from upperAscii() and step in a later statement, when that temporary is gone. The
    // length of -1 ends the text at its first zero byte.
    sqlite3_bind_text(st_, i, s.c_str(), -1, SQLITE_TRANSIENT);
    return *this;
  }
  Stmt &num(int i, int64_t v) {
    sqlite3_bind_int64(st_, i, v);
    return *this;
  }
  // True for a row only; the end of the rows and an error both give false. run() is the
  // counterpart for statements that return no rows.
  bool step() { return st_ && sqlite3_step(st_) == SQLITE_ROW; }
  bool run() { return st_ && sqlite3_step(st_) == SQLITE_DONE; }
  std::string col(int i) {
    const unsigned char *t = sqlite3_column_text(st_, i);
    return t ? reinterpret_cast<const char *>(t) : "";
  }
  int64_t coln(int i) { return sqlite3_column_int64(st_, i); }

 private:
  sqlite3_stmt *st_ = nullptr;
};

// For schedule names only. Descriptions, options and objects go through toWire() directly and so
// keep their case.
std::string wireText(uint8_t codePage, const std::string &s) { return toWire(codePage, upperAscii(s)); }

// The largest unit that divides the period evenly.
void periodUnits(int64_t period, uint32_t *count, uint32_t *unit) {
  // The tests must run from the largest unit down, since a whole day also divides by 3600 and 60.
  // 86400 gives 1 day, 5400 gives 90 minutes, 90 gives 90 seconds, and 0 falls through to 0
  // seconds.
  if (period > 0 && period % 86400 == 0) *count = static_cast<uint32_t>(period / 86400), *unit = kUnitDays;
  else if (period > 0 && period % 3600 == 0) *count = static_cast<uint32_t>(period / 3600), *unit = kUnitHours;
  else if (period > 0 && period % 60 == 0) *count = static_cast<uint32_t>(period / 60), *unit = kUnitMinutes;
  else *count = static_cast<uint32_t>(period), *unit = kUnitSeconds;
}

} // namespace

const char *schedVerbName(uint32_t code) {
  switch (code) {
  case vCSQryPending: return "CSQryPending";
  case vCSQryPendResp: return "CSQryPendResp";
  case vCSStartOp: return "CSStartOp";
  case vCSResults: return "CSResults";
  case vCSQrySchedules: return "CSQrySchedules";
  case vCSQrySchedResp: return "CSQrySchedResp";
  case vCSPrompt: return "CSPrompt";
  default: return nullptr;
  }
}

bool Scheduler::open(sqlite3 *db, std::string &err) {
  db_ = db;
  // The key of sched_start holds one row per node, schedule and window, which is what windowDone()
  // looks up. sched_result has a running number instead, so repeated results for one window are
  // all kept in order of arrival.
  const char *sql =
      "CREATE TABLE IF NOT EXISTS sched_schedule (name TEXT PRIMARY KEY, description TEXT, action INTEGER,"
      " options TEXT, objects TEXT, start INTEGER, period INTEGER, duration INTEGER, priority INTEGER);"
      "CREATE TABLE IF NOT EXISTS sched_assoc (node TEXT, schedule TEXT, PRIMARY KEY (node, schedule));"
      "CREATE TABLE IF NOT EXISTS sched_start (node TEXT, schedule TEXT, window INTEGER,"
      " PRIMARY KEY (node, schedule, window));"
      "CREATE TABLE IF NOT EXISTS sched_result (seq INTEGER PRIMARY KEY AUTOINCREMENT, node TEXT, schedule TEXT,"
      " window INTEGER, success INTEGER, result INTEGER);"
      "CREATE TABLE IF NOT EXISTS sched_prompted (node TEXT PRIMARY KEY, address TEXT, port TEXT);";
  char *msg = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    err = msg ? msg : "sqlite error";
    sqlite3_free(msg);
    return false;
  }
  return true;
}

void Scheduler::setClock(std::function<int64_t()> clock) {
  std::lock_guard<std::mutex> g(mu_);
  clock_ = std::move(clock);
}

// The clock runs with mu_ held, and mu_ is not recursive. A clock function must therefore not call
// back into methods that lock it, and nobody may call now() or nextWindow() while holding it.
int64_t Scheduler::now() const {
  std::lock_guard<std::mutex> g(mu_);
  return clock_ ? clock_() : static_cast<int64_t>(std::time(nullptr));
}

// Replaces a schedule of the same name, compared in upper case. Its associations and started
// windows live in other tables and stay, so a window already started remains passed over if the
// new definition has the same start.
bool Scheduler::addSchedule(const ScheduleDef &d) {
  return Stmt(db_, "INSERT OR REPLACE INTO sched_schedule VALUES (?,?,?,?,?,?,?,?,?)")
      .text(1, upperAscii(d.name))
      .text(2, d.description)
      .num(3, d.action)
      .text(4, d.options)
      .text(5, d.objects)
      .num(6, d.start)
      .num(7, d.period)
      .num(8, d.duration)
      .num(9, d.priority)
      .run();
}

// Neither name is checked for existence. An association with an undefined schedule has no effect
// until the schedule is added, because schedulesOf() joins the two tables.
bool Scheduler::associate(const std::string &node, const std::string &schedule) {
  return Stmt(db_, "INSERT OR REPLACE INTO sched_assoc VALUES (?,?)")
      .text(1, upperAscii(node))
      .text(2, upperAscii(schedule))
      .run();
}

// The associations go first because sqlite3_changes() reports the latest statement only: the
// result must say whether the schedule itself existed. Rows in sched_start and sched_result stay.
bool Scheduler::removeSchedule(const std::string &name) {
  Stmt(db_, "DELETE FROM sched_assoc WHERE schedule = ?").text(1, upperAscii(name)).run();
  return Stmt(db_, "DELETE FROM sched_schedule WHERE name = ?").text(1, upperAscii(name)).run() &&
         sqlite3_changes(db_) > 0;
}

bool Scheduler::dissociate(const std::string &node, const std::string &schedule) {
  return Stmt(db_, "DELETE FROM sched_assoc WHERE node = ? AND schedule = ?")
             .text(1, upperAscii(node))
             .text(2, upperAscii(schedule))
             .run() &&
         sqlite3_changes(db_) > 0;
}

// The prompt address has to go from the table and from prompted_, since promptedClient() looks in
// both. Records of starts and results are kept.
void Scheduler::forgetNode(const std::string &node) {
  Stmt(db_, "DELETE FROM sched_assoc WHERE node = ?").text(1, upperAscii(node)).run();
  Stmt(db_, "DELETE FROM sched_prompted WHERE node = ?").text(1, upperAscii(node)).run();
  std::lock_guard<std::mutex> g(mu_);
  std::erase_if(prompted_, [&](const PromptedClient &p) { return p.node == upperAscii(node); });
}

std::vector<std::pair<ScheduleDef, std::vector<std::string>>> Scheduler::schedules() {
  std::vector<std::pair<ScheduleDef, std::vector<std::string>>> r;
  Stmt q(db_, "SELECT name, description, action, options, objects, start, period, duration, priority"
              " FROM sched_schedule ORDER BY name");
  while (q.step())
    r.push_back({{q.col(0), q.col(1), static_cast<uint32_t>(q.coln(2)), q.col(3), q.col(4), q.coln(5), q.coln(6),
                  q.coln(7), static_cast<uint16_t>(q.coln(8))},
                 {}});
  // The nodes are filled in by a second pass, so a schedule without any node still appears, with
  // an empty list.
  for (auto &[def, nodes] : r) {
    Stmt a(db_, "SELECT node FROM sched_assoc WHERE schedule = ? ORDER BY node");
    a.text(1, def.name);
    while (a.step()) nodes.push_back(a.col(0));
  }
  return r;
}

std::vector<ScheduleDef> Scheduler::schedulesOf(const std::string &node) {
  std::vector<ScheduleDef> r;
  Stmt q(db_,
         "SELECT s.name, s.description, s.action, s.options, s.objects, s.start, s.period, s.duration, s.priority"
         " FROM sched_schedule s JOIN sched_assoc a ON a.schedule = s.name WHERE a.node = ? ORDER BY s.name");
  q.text(1, upperAscii(node));
  while (q.step())
    r.push_back({q.col(0), q.col(1), static_cast<uint32_t>(q.coln(2)), q.col(3), q.col(4), q.coln(5), q.coln(6),
                 q.coln(7), static_cast<uint16_t>(q.coln(8))});
  return r;
}

// The schedule name is bound as given, so it must already be in upper case, as the names read from
// sched_schedule are.
bool Scheduler::windowDone(const std::string &node, const std::string &schedule, int64_t window) {
  return Stmt(db_, "SELECT 1 FROM sched_start WHERE node = ? AND schedule = ? AND window = ?")
      .text(1, upperAscii(node))
      .text(2, schedule)
      .num(3, window)
      .step();
}

std::optional<Scheduler::Window> Scheduler::nextWindow(const std::string &node) {
  const int64_t t = now();
  std::optional<Window> best;
  for (const ScheduleDef &d : schedulesOf(node)) {
    int64_t w = d.start;
    // Jumps to the latest window that has begun, by whole periods. With start 1000, period 3600
    // and time 9000, 8000 / 3600 is 2, so w becomes 8200.
    if (t > w && d.period > 0) w += (t - w) / d.period * d.period;
    // Windows that closed or were started already are passed over.
    for (int guard = 0; guard < 1000; ++guard) {
      // The end is exclusive. In the example above, a duration of 600 closes the window at 8800,
      // so at 9000 the loop moves on to 11800; a duration of 900 leaves 8200 open unless it was
      // started.
      const bool closed = t >= w + d.duration;
      if (!closed && !windowDone(node, d.name, w)) break;
      // A schedule that does not repeat has no further window. The -1 takes it out of the choice
      // below.
      if (d.period <= 0) {
        w = -1;
        break;
      }
      w += d.period;
    }
    if (w < 0) continue;
    // The strict comparison keeps the first of two equal starts, which is the first by name
    // because schedulesOf() sorts that way.
    if (!best || w < best->start) best = Window{d, w};
  }
  return best;
}

// Lists only the verbs a client sends; the two response verbs and CSPrompt go the other way.
bool Scheduler::handles(uint32_t code) {
  return code == vCSQryPending || code == vCSStartOp || code == vCSResults || code == vCSQrySchedules;
}

// A malformed or misplaced verb gives false with a reason in why. False also comes back when out()
// fails, and then why is left alone. Only CSQrySchedules sets endsTxn; it must come inside a
// transaction, and CSQryPending must come outside one.
bool Scheduler::handle(const std::string &node, uint8_t codePage, const Verb &v, bool inTxn, bool *endsTxn,
                       const std::function<bool(const Bytes &)> &out, std::string &why) {
  *endsTxn = false;
  auto fail = [&](const char *w) {
    why = w;
    return false;
  };
  switch (v.code) {
  case vCSQryPending: {
    if (inTxn || v.bytes.size() < pend::kFixed) return fail("malformed CSQryPending");
    auto named = readText(v, pend::kFixed, pend::kNode);
    if (!named || upperAscii(fromWire(codePage, *named)) != upperAscii(node)) return fail("malformed CSQryPending");
    const uint32_t mode = get32(&v.bytes[pend::kMode]);
    if (mode == srvname::kSchedModePrompted) {
      auto address = readText(v, pend::kFixed, pend::kAddress), port = readText(v, pend::kFixed, pend::kPort);
      if (!address || !port) return fail("malformed CSQryPending");
      const PromptedClient client{upperAscii(node), fromWire(codePage, *address), fromWire(codePage, *port)};
      // Stored in the table as well as in memory, so that promptedClient() can still find the
      // address after the server reopens the same database.
      Stmt(db_, "INSERT OR REPLACE INTO sched_prompted VALUES (?,?,?)")
          .text(1, client.node)
          .text(2, client.address)
          .text(3, client.port)
          .run();
      std::lock_guard<std::mutex> g(mu_);
      // Removing the old entry first keeps one entry per node, so the latest address wins.
      std::erase_if(prompted_, [&](const PromptedClient &p) { return p.node == client.node; });
      prompted_.push_back(client);
    }
    {
      // This block limits the lock to the counter. nextWindow() and now() below lock mu_
      // themselves and would deadlock if it were still held.
      std::lock_guard<std::mutex> g(mu_);
      ++pendingQueries_;
    }
    VerbBuilder b(vCSQryPendResp, presp::kFixed);
    const auto w = nextWindow(node);
    const int64_t t = now();
    b.text(presp::kName, w ? wireText(codePage, w->def.name) : "");
    if (w) {
      // The date names the window: CSStartOp brings a date back, and windowDone() matches it to
      // the second against the start computed by nextWindow().
      const auto date = toServerDate(static_cast<std::time_t>(w->start));
      b.bytesAt(presp::kStart, date.data(), date.size());
      // Rounds up, so a client is not told 0 before the window opens: 1 second gives 1 minute, 60
      // give 1, 61 give 2.
      b.u32At(presp::kMinutes, w->start <= t ? 0 : static_cast<uint32_t>((w->start - t + 59) / 60));
      b.u32At(presp::kAction, settings_.action.value_or(w->def.action));
      b.text(presp::kOptions, toWire(codePage, w->def.options));
      b.text(presp::kObjects, toWire(codePage, w->def.objects));
    } else {
      b.u32At(presp::kAction, settings_.action.value_or(0));
      b.text(presp::kOptions, "");
      b.text(presp::kObjects, "");
    }
    b.u32At(presp::kUnused, 0);
    b.u16At(presp::kMaxRetries, static_cast<uint16_t>(settings_.maxCmdRetries));
    b.u16At(presp::kRetryPeriod, static_cast<uint16_t>(settings_.retryPeriod));
    b.u16At(presp::kQueryPeriod, static_cast<uint16_t>(settings_.querySchedPeriod));
    b.u32At(presp::kMode, settings_.mode);
    return out(b.finish());
  }
  case vCSStartOp:
  case vCSResults: {
    const bool result = v.code == vCSResults;
    const size_t fixed = result ? event::kResultFixed : event::kFixed;
    if (v.bytes.size() < fixed) return fail("malformed schedule event verb");
    auto name = readText(v, fixed, event::kName), named = readText(v, fixed, event::kNode);
    if (!name || !named || upperAscii(fromWire(codePage, *named)) != upperAscii(node))
      return fail("malformed schedule event verb");
    const std::string schedule = upperAscii(fromWire(codePage, *name));
    ServerDate7 date{};
    // Reads bytes 12 to 18, which the size check above covers for both verbs, as the smaller fixed
    // part is 19.
    std::copy(v.bytes.begin() + event::kStart, v.bytes.begin() + event::kStart + 7, date.begin());
    const int64_t window = static_cast<int64_t>(fromServerDate(date));
    // A reference, so that counting down changes the setting itself. A positive n refuses the next
    // n verbs, a negative value refuses without end, and 0 refuses none.
    int &refusals = result ? settings_.refuseResults : settings_.refuseStarts;
    bool known = false;
    for (const ScheduleDef &d : schedulesOf(node)) known = known || d.name == schedule;
    // A schedule not associated with the node is refused too, and that also uses up one of the
    // counted refusals. A refusal is an answer, not an error: the return value is that of the
    // send.
    if (!known || refusals != 0) {
      if (refusals > 0) --refusals;
      return out(encodeConfirmResp(2));
    }
    if (!result) {
      // A repeated CSStartOp leaves a single row here, yet adds another entry to starts_ below.
      Stmt(db_, "INSERT OR REPLACE INTO sched_start VALUES (?,?,?)")
          .text(1, upperAscii(node))
          .text(2, schedule)
          .num(3, window)
          .run();
      std::lock_guard<std::mutex> g(mu_);
      starts_.push_back(schedule);
    } else {
      // No earlier CSStartOp is required. The result is stored as signed, so 0xFFFFFFFF on the
      // wire is read back as -1, while success stays an unsigned 16-bit number.
      Stmt(db_, "INSERT INTO sched_result (node, schedule, window, success, result) VALUES (?,?,?,?,?)")
          .text(1, upperAscii(node))
          .text(2, schedule)
          .num(3, window)
          .num(4, get16(&v.bytes[event::kSuccess]))
          .num(5, static_cast<int32_t>(get32(&v.bytes[event::kResult])))
          .run();
    }
    return out(encodeConfirmResp(1));
  }
  case vCSQrySchedules: {
    if (!inTxn || v.bytes.size() < list::kFixed) return fail("unexpected verb");
    auto named = readText(v, list::kFixed, list::kNode);
    if (!named) return fail("malformed CSQrySchedules");
    *endsTxn = true;
    for (const ScheduleDef &d : schedulesOf(fromWire(codePage, *named))) {
      VerbBuilder b(vCSQrySchedResp, lresp::kFixed);
      b.text(lresp::kName, wireText(codePage, d.name));
      b.text(lresp::kDescription, toWire(codePage, d.description));
      // Sent in whole minutes, with the remainder dropped: 90 seconds go out as 1.
      b.u32At(lresp::kDuration, static_cast<uint32_t>(d.duration / 60));
      b.u32At(lresp::kAction, settings_.action.value_or(d.action));
      b.text(lresp::kOptions, toWire(codePage, d.options));
      b.text(lresp::kObjects, toWire(codePage, d.objects));
      b.u16At(lresp::kPriority, d.priority);
      uint32_t count = 0, unit = 0;
      periodUnits(d.period, &count, &unit);
      b.u32At(lresp::kP1Count, count);
      // periodUnits() would report seconds for a period of 0, so a schedule that does not repeat
      // gets unit 7 here instead.
      b.u32At(lresp::kP1Unit, d.period > 0 ? unit : 7);
      b.u32At(lresp::kP2Count, 0);
      b.u32At(lresp::kP2Unit, 8);
      b.u32At(lresp::kDay, 0);
      const uint8_t never[7] = {0xFF, 0xFF, 0, 0, 0, 0, 0};
      b.bytesAt(lresp::kExpire, never, sizeof never);
      if (!out(b.finish())) return false;
    }
    // The abort vote with the list-end reason is the normal end of the list. A node without
    // schedules gets this verb alone.
    return out(encodeEndTxn(srvname::kVoteAbort, srvname::kTxnReasonListEnd));
  }
  default: return fail("unexpected verb");
  }
}

std::vector<SchedResult> Scheduler::results() {
  std::vector<SchedResult> r;
  Stmt q(db_, "SELECT node, schedule, window, success, result FROM sched_result ORDER BY seq");
  while (q.step())
    r.push_back({q.col(0), q.col(1), q.coln(2), static_cast<uint16_t>(q.coln(3)), static_cast<int32_t>(q.coln(4))});
  return r;
}

// Returns a copy taken under the lock. The list lives in memory only and starts empty with each
// Scheduler, unlike sched_start.
std::vector<std::string> Scheduler::starts() {
  std::lock_guard<std::mutex> g(mu_);
  return starts_;
}

int Scheduler::pendingQueries() const {
  std::lock_guard<std::mutex> g(mu_);
  return pendingQueries_;
}

// Memory is asked first, then the table. The inner scope drops the lock before any SQL runs, and
// the check of db_ allows a call before open().
std::optional<PromptedClient> Scheduler::promptedClient(const std::string &node) const {
  {
    std::lock_guard<std::mutex> g(mu_);
    for (const PromptedClient &p : prompted_)
      if (p.node == upperAscii(node)) return p;
  }
  if (!db_) return std::nullopt;
  Stmt q(db_, "SELECT node, address, port FROM sched_prompted WHERE node = ?");
  q.text(1, upperAscii(node));
  if (!q.step()) return std::nullopt;
  return PromptedClient{q.col(0), q.col(1), q.col(2)};
}

// Connects to the address and port the node registered in prompted mode and sends one CSPrompt. It
// names asNode if given, otherwise the node itself. A node that never registered gives false.
bool Scheduler::prompt(const std::string &node, const std::string &asNode) {
  auto client = promptedClient(node);
  if (!client) return false;
  // The test server reaches out to loopback only: an empty address is the
  // client's own host, any other must be a loopback address.
  in_addr addr{};
  addr.s_addr = htonl(INADDR_LOOPBACK);
  // inet_pton() takes dotted IPv4 only, so host names are refused. ntohl() brings the network part
  // to the top byte: 127 passes, 10 does not. An empty address keeps the loopback default set
  // above.
  if (!client->address.empty() && (inet_pton(AF_INET, client->address.c_str(), &addr) != 1 ||
                                   (ntohl(addr.s_addr) >> 24) != IN_LOOPBACKNET))
    return false;
  char *end = nullptr;
  // The whole text must be a number from 1 to 65535. The test of *end refuses trailing characters,
  // as in "1500x".
  const unsigned long port = std::strtoul(client->port.c_str(), &end, 10);
  if (client->port.empty() || *end || port == 0 || port > 65535) return false;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr = addr;
  bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
  if (ok) {
    VerbBuilder b(vCSPrompt, prompt::kFixed);
    b.text(prompt::kNode, upperAscii(asNode.empty() ? node : asNode));
    const Bytes verb = b.finish();
    ok = writeAll(fd, verb.data(), verb.size());
    // Wait for the client to close its end, so the prompt was read.
    uint8_t byte = 0;
    // Bytes the client sends are discarded. Its close (0) or a receive error (-1) ends the loop,
    // and neither changes ok; the call blocks until one of them happens.
    while (ok && ::recv(fd, &byte, 1, 0) > 0) {
    }
  }
  ::close(fd);
  return ok;
}

} // namespace vldsrv

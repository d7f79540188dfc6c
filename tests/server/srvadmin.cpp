// Command-line administration of the test server's database: nodes,
// schedules and their associations, and the prompt of a prompted client.

#include "srvadmin.h"

#include "srvinv.h"
#include "srvnames.h"
#include "srvsched.h"
#include "srvstore.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <istream>
#include <iterator>
#include <ostream>
#include <string_view>
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vldsrv {

namespace {

// Carries out one administration command on the server's SQLite database and returns the exit
// status of the process. runAdmin first tries the server's file locks to refuse a wrong name for
// the database, then opens the store and the scheduler on one shared connection and passes the
// words to the Admin method for the command. Those methods print results to out and reasons to
// err, and read passwords from in. The small parsers ahead of them turn command words into
// numbers, times and spans, and back into text for listings.
constexpr uint32_t kActionMacro = 5;
// The position in this table is the action number kept in a schedule, so "macro" must stay at 5,
// as kActionMacro says, and "command" last, as the assertion checks. Reordering the names would
// change what schedules already stored do.
const char *const kActions[] = {"incremental", "selective", "archive", "restore", "retrieve", "macro", "command"};
static_assert(std::size(kActions) == srvname::kActionCommand + 1);

std::string lower(std::string s) {
  // Changes ASCII letters only, whatever the locale.
  for (auto &c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool number(const std::string &s, int64_t max, int64_t &out) {
  // At most 12 digits are let through, so stoll can neither overflow nor throw, and a sign or
  // blank is refused. out is also written when the value is above max, so it counts only when the
  // result is true.
  if (s.empty() || s.size() > 12 || s.find_first_not_of("0123456789") != std::string::npos) return false;
  out = std::stoll(s);
  return out <= max;
}

// "now", "+MINUTES" or "YYYY-MM-DD HH:MM[:SS]" (also with a 'T'), in UTC
// as the server's dates are.
bool parseStart(const std::string &s, int64_t &out) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  if (s == "now") {
    out = now;
    return true;
  }
  int64_t minutes = 0;
  // "+90" gives now + 5400 seconds; the limit of 525600 minutes is 365 days. Text that fails here
  // goes on to the date pattern below, which refuses it.
  if (s.size() > 1 && s[0] == '+' && number(s.substr(1), 525600, minutes)) {
    out = now + minutes * 60;
    return true;
  }
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  char sep = 0, tail = 0;
  // n tells the forms apart: "2024-05-01 08:30" fills 6 fields and leaves sec at 0, and with ":15"
  // it fills 7. tail is there to catch text after the seconds, which makes n 8 and is refused.
  const int n = std::sscanf(s.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%c", &y, &mo, &d, &sep, &h, &mi, &sec, &tail);
  if ((n != 6 && n != 7) || (sep != ' ' && sep != 'T') || y < 1970 || y > 9999 || mo < 1 || mo > 12 || d < 1 ||
      d > 31 || h > 23 || mi > 59 || sec > 59 || h < 0 || mi < 0 || sec < 0)
    return false;
  std::tm tm{};
  // tm counts years from 1900 and months from 0, so 2024-05 is stored as 124 and 4.
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  // timegm reads the fields as UTC; mktime would apply the local time zone.
  out = static_cast<int64_t>(timegm(&tm));
  return true;
}

// MINUTES, or a count with the unit m, h or d; 0: one window only.
bool parseSpan(const std::string &s, int64_t &seconds) {
  if (s.empty()) return false;
  int64_t unit = 60;
  std::string digits = s;
  // The unit letter is cut off and sets the factor: "12h" becomes 12 * 3600 = 43200, while a bare
  // "30" keeps the factor of 60 and becomes 1800.
  switch (s.back()) {
  case 'm': digits.pop_back(); break;
  case 'h': unit = 3600, digits.pop_back(); break;
  case 'd': unit = 86400, digits.pop_back(); break;
  default: break;
  }
  int64_t n = 0;
  // The limit applies to the count before the unit, and even that many days fit in 64 bits. A lone
  // "h" leaves no digits, which number refuses.
  if (!number(digits, 5256000, n)) return false;
  seconds = n * unit;
  return true;
}

std::string when(int64_t t) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  // The same form that parseStart reads, so a start shown in a listing can be given back to
  // --start.
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string span(int64_t seconds) {
  if (seconds == 0) return "0";
  // Picks the largest unit that divides evenly: 86400 is "1d", 129600 is "36h" and 5400 is "90m".
  // parseSpan makes whole minutes only, so its values lose nothing in the last line.
  if (seconds % 86400 == 0) return std::to_string(seconds / 86400) + "d";
  if (seconds % 3600 == 0) return std::to_string(seconds / 3600) + "h";
  return std::to_string(seconds / 60) + "m";
}

// A node name or password as the server keeps them: 1 to 64 printable
// characters without blanks.
bool goodWord(const std::string &s) {
  if (s.empty() || s.size() > 64) return false;
  // Taken as unsigned, bytes from 0x80 up fall under the upper test, so only ASCII passes.
  for (unsigned char c : s)
    if (c <= ' ' || c >= 0x7F) return false;
  return true;
}

// What one command works with. runAdmin fills it by position, so the order of the fields matters
// there. sched works on the store's connection and is declared after it, so it is destroyed first,
// while the store still exists.
struct Admin {
  Store store;
  Scheduler sched;
  std::istream &in;
  std::ostream &out, &err;

  // For words that are wrong in themselves; failed is for a well-formed command that could not be
  // carried out. Scripts tell the two apart by the exit status.
  int usage(const std::string &why) {
    err << "vldserver: " << why << " (see vldserver --help)\n";
    return srvname::kExitUsage;
  }
  int failed(const std::string &why) {
    err << "vldserver: " << why << "\n";
    return srvname::kExitFailed;
  }
  // Reads the password line; empty, with why, when there is no good one.
  std::string readPassword(std::string &why) {
    std::string pw;
    if (!std::getline(in, pw)) pw.clear();
    // getline leaves the carriage return of a line ended by CR LF, which would otherwise count as
    // part of the password.
    if (!pw.empty() && pw.back() == '\r') pw.pop_back();
    // The tests run from the particular to the general, so that the length and the blanks get
    // messages of their own before goodWord decides on the rest. Empty can stand for failure
    // because an empty password is refused.
    if (pw.empty()) why = "no password on standard input (one line, 1 to 64 characters, no blanks)";
    else if (pw.size() > 64) why = "the password is " + std::to_string(pw.size()) + " characters long; at most 64";
    else if (pw.find(' ') != std::string::npos || pw.find('\t') != std::string::npos)
      why = "the password has a blank; a password has none";
    else if (!goodWord(pw)) why = "the password has a control character; a password has none";
    else return pw;
    return "";
  }

  // data lost: the objects whose data lies past the end of the data file
  // (cut short or lost) are marked lost, so that the server starts and a
  // restore reports each of them as damaged instead of sending part of it.
  int data(const std::vector<std::string> &a, const std::string &database) {
    if (a.size() != 2 || a[1] != "lost") return usage("data needs lost");
    const std::string path = database + "-data";
    struct stat st {};
    int64_t size = 0;
    // A missing data file counts as 0 bytes, so the objects with data in it are beyond its end.
    // Other errors stop the command, since a guessed size could mark intact objects as lost.
    if (::stat(path.c_str(), &st) == 0) size = st.st_size;
    else if (errno != ENOENT) return failed("cannot read " + path + ": " + std::strerror(errno));
    std::string why;
    const long n = markLostData(store.handle(), size, why);
    if (n < 0) return failed("cannot mark the lost objects of " + database + ": " + why);
    out << n << (n == 1 ? " object" : " objects") << " of " << database << " had data past the end of " << path
        << " (" << size << " bytes) and " << (n == 1 ? "is" : "are") << " marked lost\n";
    return 0;
  }

  int node(const std::vector<std::string> &a) {
    if (a.size() < 2) return usage("node needs add, remove, password or list");
    const std::string &verb = a[1];
    if (verb == "list") {
      if (a.size() > 2) return usage("node list takes nothing more");
      for (const NodeRecord &n : store.nodes()) {
        out << n.name << (n.domain.empty() ? "" : "  domain " + n.domain) << (n.expired ? "  password expired" : "");
        // Associations are held by schedule, so a node's schedules are found by searching the node
        // list of every schedule.
        for (const auto &[def, nodes] : sched.schedules())
          for (const auto &x : nodes)
            if (x == n.name) out << "  schedule " << def.name;
        out << "\n";
      }
      return 0;
    }
    if (verb != "add" && verb != "password" && verb != "remove")
      return usage("unknown node command '" + verb + "' (add, remove, password or list)");
    if (a.size() < 3) return usage("node " + verb + " needs a node name");
    // The count includes the command and the verb: "node add N D" has 4 words, with the name in
    // a[2] and the domain in a[3].
    if (verb == "add" && a.size() > 4) return usage("node add takes a node name and at most a policy domain");
    if (verb != "add" && a.size() > 3) return usage("node " + verb + " takes one node name");
    // Names are upper-cased before they are checked, looked up or stored, so "alpha" and "ALPHA"
    // are one node. The schedule and prompt commands do the same.
    const std::string name = upperAscii(a[2]);
    if (!goodWord(name)) return usage("a node name is 1 to 64 characters without blanks");
    if (verb == "add" && (a.size() == 3 || a.size() == 4)) {
      // Checked before the password is read, so a name already taken fails without waiting for
      // input. It also keeps add from reaching putNode for an existing node, since the password
      // command stores its changed record through that same call.
      if (store.findNode(name)) return failed("node " + name + " is registered already");
      std::string why;
      const std::string pw = readPassword(why);
      if (pw.empty()) return failed(why);
      if (!store.putNode({name, pw, false, "", a.size() == 4 ? upperAscii(a[3]) : ""}))
        return failed(store.error());
      out << "node " << name << " registered\n";
      return 0;
    }
    if (verb == "password" && a.size() == 3) {
      auto n = store.findNode(name);
      if (!n) return failed("no node " + name);
      std::string why;
      const std::string pw = readPassword(why);
      if (pw.empty()) return failed(why);
      // Changes the record just read and writes it back whole, so that the domain and other fields
      // survive. A new password also ends the expired state.
      n->password = pw;
      n->expired = false;
      if (!store.putNode(*n)) return failed(store.error());
      out << "password of node " << name << " set\n";
      return 0;
    }
    if (verb == "remove" && a.size() == 3) {
      // The store goes first: for an unknown name the command stops here and the scheduler is not
      // touched.
      if (!store.removeNode(name)) return failed("no node " + name);
      sched.forgetNode(name);
      out << "node " << name << " removed (its file spaces and objects stay)\n";
      return 0;
    }
    return usage("unknown node command");
  }

  int schedule(const std::vector<std::string> &a) {
    if (a.size() < 2) return usage("schedule needs define, list, delete, associate or dissociate");
    const std::string &verb = a[1];
    if (verb == "list") {
      if (a.size() > 2) return usage("schedule list takes nothing more");
      for (const auto &[d, nodes] : sched.schedules()) {
        // The action comes from the database and may lie outside the table, so it is checked
        // before it is used as an index.
        out << d.name << "  " << (d.action < std::size(kActions) ? kActions[d.action] : "?") << "  start " << when(d.start)
            << " UTC  window " << span(d.duration) << "  period " << span(d.period);
        if (!d.objects.empty()) out << "  objects \"" << d.objects << "\"";
        if (!d.options.empty()) out << "  options \"" << d.options << "\"";
        out << "  nodes";
        for (const auto &n : nodes) out << " " << n;
        out << "\n";
      }
      return 0;
    }
    if (verb != "define" && verb != "delete" && verb != "associate" && verb != "dissociate")
      return usage("unknown schedule command '" + verb + "' (define, list, delete, associate or dissociate)");
    if (a.size() < 3) return usage("schedule " + verb + " needs a schedule name");
    const std::string name = upperAscii(a[2]);
    // goodWord allows 64 characters; schedule names have the tighter limit of 30.
    if (!goodWord(name) || name.size() > 30) return usage("a schedule name is 1 to 30 characters without blanks");
    if (verb == "define") {
      if (a.size() < 4) return usage("schedule define needs an action");
      ScheduleDef d;
      d.name = name;
      // The start when no --start is given; the loop below overwrites it otherwise.
      d.start = static_cast<int64_t>(std::time(nullptr));
      bool found = false;
      // The index of the matching name becomes the action number, so "Macro" in any case gives 5.
      for (uint32_t i = 0; i < std::size(kActions); ++i)
        if (lower(a[3]) == kActions[i]) d.action = i, found = true;
      if (!found) return usage("unknown action '" + a[3] + "'");
      // Settings come in pairs from a[4] on, the name at i and its value at i + 1, so a last name
      // without a value must be caught before a[i + 1] is read. A setting given twice keeps the
      // later value.
      for (size_t i = 4; i < a.size(); i += 2) {
        if (i + 1 >= a.size()) return usage(a[i] + " needs a value");
        const std::string &k = a[i], &v = a[i + 1];
        int64_t n = 0;
        // Both settings fill the same field: for a command schedule, objects holds the command to
        // run. If both are given, the later one stands.
        if (k == "--objects" || k == "--command") {
          if (v.size() > 511) return usage("objects are at most 511 characters");
          d.objects = v;
        } else if (k == "--options") {
          if (v.size() > 511) return usage("options are at most 511 characters");
          d.options = v;
        } else if (k == "--description") {
          d.description = v;
        } else if (k == "--start") {
          if (!parseStart(v, d.start)) return usage("--start takes now, +MINUTES or YYYY-MM-DD HH:MM[:SS] (UTC)");
        } else if (k == "--window") {
          // Zero parses as a span but is refused here, since a window needs a length; for --period
          // it is valid and means a single window.
          if (!parseSpan(v, d.duration) || d.duration == 0) return usage("--window takes MINUTES or Nm, Nh, Nd");
        } else if (k == "--period") {
          if (!parseSpan(v, d.period)) return usage("--period takes MINUTES or Nm, Nh, Nd (0: once)");
        } else if (k == "--priority") {
          // number has already refused signs and values above 9, so the second test only has 0
          // left to catch, and the cast below cannot cut anything off.
          if (!number(v, 9, n) || n < 1) return usage("--priority takes 1 to 9");
          d.priority = static_cast<uint16_t>(n);
        } else {
          return usage("unknown schedule setting '" + k + "'");
        }
      }
      // Checked after the loop because the settings may come in any order, and objects is known
      // only once they have all been read.
      if (d.action == srvname::kActionCommand && d.objects.empty()) return usage("a command schedule needs --command");
      if (d.action == kActionMacro && d.objects.empty())
        return usage("a macro schedule needs --objects naming the macro file");
      // sqlite3_errmsg describes the latest call on this connection, so it has to be read before
      // anything else uses the handle.
      if (!sched.addSchedule(d)) return failed(sqlite3_errmsg(store.handle()));
      out << "schedule " << name << " defined\n";
      return 0;
    }
    if (verb == "delete") {
      if (a.size() > 3) return usage("schedule delete takes one schedule name");
      if (!sched.removeSchedule(name)) return failed("no schedule " + name);
      out << "schedule " << name << " deleted\n";
      return 0;
    }
    if (a.size() < 4) return usage("schedule " + verb + " needs a schedule name and at least one node name");
    bool known = false;
    // Looked up first so that a mistyped schedule name is reported as such, and not as a node that
    // is not associated.
    for (const auto &[d, nodes] : sched.schedules()) known = known || d.name == name;
    if (!known) return failed("no schedule " + name);
    // Every node named must be known before any is associated.
    for (size_t i = 3; verb == "associate" && i < a.size(); ++i)
      if (!store.findNode(upperAscii(a[i]))) return failed("no node " + upperAscii(a[i]));
    // Works through the nodes one by one and stops at the first failure; by then the lines for the
    // nodes before it have been printed.
    for (size_t i = 3; i < a.size(); ++i) {
      const std::string node = upperAscii(a[i]);
      if (verb == "associate") {
        if (!sched.associate(node, name)) return failed(sqlite3_errmsg(store.handle()));
        out << "node " << node << " associated with schedule " << name << "\n";
      } else {
        if (!sched.dissociate(node, name)) return failed("node " + node + " is not associated with " + name);
        out << "node " << node << " no longer associated with schedule " << name << "\n";
      }
    }
    return 0;
  }

  int prompt(const std::vector<std::string> &a) {
    if (a.size() != 2) return usage("prompt needs one node name");
    const std::string node = upperAscii(a[1]);
    if (!store.findNode(node)) return failed("no node " + node);
    // Fetched before the prompt is sent because the failure message below needs its address and
    // port. An empty address is shown as 127.0.0.1.
    auto client = sched.promptedClient(node);
    if (!client) return failed("node " + node + " has no prompted client waiting (it starts one with SCHEDMODE PROMPTED)");
    if (!sched.prompt(node)) return failed("the prompted client of " + node + " at " + (client->address.empty() ? "127.0.0.1" : client->address) +
                                           " port " + client->port + " cannot be reached");
    out << "node " << node << " prompted\n";
    return 0;
  }
};

} // namespace

// Whether a server serves the database under another name of the file (a
// hard link): the server holds the database file locked, and the data
// file beside the database's real path, as it names it. SQLite keeps its
// log beside the name it is given, so changes made through another name
// would go to a log the server never reads. Each lock is only tried and let
// go at once; nothing here is held while the commands run.
namespace {
// Whether a server holds the file locked.
bool taken(const std::string &path) {
  // A file that cannot be opened counts as not taken, so a missing database gets past the lock
  // checks and is reported by openExisting.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A shared lock is refused only while another holder has an exclusive one, so two commands
  // trying at the same moment do not take each other for a server. errno is read before close can
  // change it, and closing the descriptor lets the lock go.
  const bool busy = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return busy;
}

// The database whose data file `path` is, when a server serves it: the
// name without "-data" (empty when it is no such file).
std::string servedDatabaseOfData(const std::string &path) {
  constexpr std::string_view kData = "-data";
  // The name must be longer than the suffix, so "-data" alone is refused and the database name
  // cannot come out empty.
  if (path.size() <= kData.size() || path.compare(path.size() - kData.size(), kData.size(), kData) != 0) return "";
  const std::string db = path.substr(0, path.size() - kData.size());
  // Both files must be locked: a database that merely has a name ending in "-data" is not turned
  // away.
  return taken(db) && taken(path) ? db : "";
}

bool servedUnderAnotherName(const std::string &database) {
  // The lock belongs to the file itself and shows through any hard link, while the data file's
  // name follows the path the server uses. With a server on a.db and b.db a hard link to it, b.db
  // is taken but b.db-data is not, so the answer is true.
  if (!taken(database)) return false;
  // Resolves symbolic links, so a symbolic link to the served database leads to the right data
  // file and is not refused. If it fails, the name is used as given, and free accepts the null.
  char *real = ::realpath(database.c_str(), nullptr);
  const std::string data = (real ? std::string(real) : database) + "-data";
  std::free(real);
  return !taken(data);
}
} // namespace

// These words must match the dispatch at the end of runAdmin, where whatever is not node, data or
// schedule is run as prompt. A new word needs a branch there too.
bool isAdminCommand(const std::string &word) {
  return word == "node" || word == "schedule" || word == "prompt" || word == "data";
}

// args must hold at least the command word, since args[0] is read without a check; the Admin
// methods test the number of words after it.
int runAdmin(const std::string &database, const std::vector<std::string> &args, std::istream &in, std::ostream &out,
             std::ostream &err) {
  if (database.empty()) {
    err << "vldserver: administration needs --db FILE, the server's database\n";
    return srvname::kExitUsage;
  }
  Admin a{{}, {}, in, out, err};
  std::string why;
  // Only a server makes a database: a command on a file that is not there
  // (a mistyped --db) fails instead of starting an empty one. A listing
  // only reads, so it works on a file the user may only read.
  const bool listing = args.size() >= 2 && args[1] == "list" && args[0] != "prompt";
  // Both lock checks come before the store is opened, so SQLite is not given a name that is then
  // refused.
  if (const std::string db = servedDatabaseOfData(database); !db.empty())
    return a.failed(database + " is the data file of " + db + ", which a vldserver serves; run the administration "
                               "on " + db);
  if (servedUnderAnotherName(database))
    return a.failed(database + " is served by a vldserver under another name of the file (a hard link); run the "
                               "administration on the name the server was started with");
  // listing is false for "prompt list", where "list" is the name of a node.
  if (!a.store.openExisting(database, listing)) return a.failed(a.store.error());
  // Needs the store open, because the scheduler uses its connection instead of opening a second
  // one.
  if (!a.sched.open(a.store.handle(), why)) return a.failed("cannot open " + database + ": " + why);
  if (args[0] == "node") return a.node(args);
  if (args[0] == "data") return a.data(args, database);
  if (args[0] == "schedule") return a.schedule(args);
  return a.prompt(args);
}

// The action and setting names repeat those in kActions and schedule, and nothing checks that they
// agree, so a change there has to be made here as well.
const char *const kAdminHelp =
    "Administration (on the database file a server made; the server may be running on\n"
    "it, and no session of it is reset; a missing file is not made):\n"
    "  vldserver --db FILE node add NAME [DOMAIN]   register a node; its password is read\n"
    "                                               from standard input (one line)\n"
    "  vldserver --db FILE node password NAME       set a node's password (standard input)\n"
    "  vldserver --db FILE node remove NAME         remove a node (its data stays)\n"
    "  vldserver --db FILE node list\n"
    "  vldserver --db FILE schedule define NAME ACTION [SETTING VALUE]...\n"
    "      ACTION: incremental, selective, archive, restore, retrieve, macro or command\n"
    "      --objects TEXT      the objects (file specifications, a macro file)\n"
    "      --command TEXT      the command a command schedule runs\n"
    "      --options TEXT      options for the action (e.g. \"-subdir=yes\")\n"
    "      --start WHEN        now (default), +MINUTES or \"YYYY-MM-DD HH:MM[:SS]\" in UTC\n"
    "      --window SPAN       length of each start window (default 1h)\n"
    "      --period SPAN       time between windows; 0 (default): one window only\n"
    "      --description TEXT, --priority 1-9\n"
    "      SPAN: MINUTES, or a number with m, h or d (30m, 12h, 1d)\n"
    "    Defining a schedule of an existing name replaces it.\n"
    "  vldserver --db FILE schedule list\n"
    "  vldserver --db FILE schedule delete NAME\n"
    "  vldserver --db FILE schedule associate NAME NODE...\n"
    "  vldserver --db FILE schedule dissociate NAME NODE...\n"
    "  vldserver --db FILE data lost                mark the objects whose data lies past the\n"
    "                                               end of FILE-data (cut short or missing) as\n"
    "                                               lost: the server then starts, and a restore\n"
    "                                               reports each of them as damaged on the server\n"
    "  vldserver --db FILE prompt NODE              contact the node's scheduler waiting in\n"
    "                                               prompted mode now; it then asks for its\n"
    "                                               next schedule and runs what is due\n"
    "Exit status: 0 done, 1 the command failed, 2 a usage error.\n\n";

} // namespace vldsrv

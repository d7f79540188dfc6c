// QUERY: signs on when needed and runs the sub-command. Listings go
// through the paged output; a quit at the scroll prompt is no error: the
// rest of the server's replies is read and dropped so that the session
// stays usable.

#include "vdcquery.h"

#include "corrtabs.h"
#include "cuarch.h"
#include "cuauth.h"
#include "cubackup.h"
#include "cumisc.h"
#include "cuqattr.h"
#include "cutxn.h"
#include "fmname.h"
#include "fmtutil.h"
#include "optinclex.h"
#include "procopts.h"
#include "psparse.h"
#include "sesscntl.h"
#include "session.h"
#include "speccheck.h"
#include "trace.h"
#include "vdcctx.h"
#include "vdcsched.h"
#include "vdcutil.h"
#include "vdmsgnum.h"
#include "vdparse.h"
#include "vdrc.h"
#include "veqnls.h"
#include "veqopqry.h"
#include "veqpsqry.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// The code vdcPagedOutput gives when the user stops at the scroll prompt. It travels up as a
// result of its own, so that callers can tell a quit from a failure.
constexpr int kQuit = RC_ABORT_BY_USER;
constexpr size_t kWorkSize = 1028;
// Start value of the line counters. A counter still at this value after a query means that nothing
// was listed.
constexpr int kNoLinesYet = 0;
// An expiration date with this year is shown as the text of message 11040 instead of a date.
constexpr uint16_t kNeverYear = 0xFFFF;
constexpr int kPitCapability = 6;

// Ties a table to ctFreeServerTable, so that the many early returns below release it without code
// of their own.
struct TableDeleter {
  void operator()(ctObject *t) const { ctFreeServerTable(t); }
};
using TablePtr = std::unique_ptr<ctObject, TableDeleter>;

struct SpecDeleter {
  void operator()(FileSpec *s) const { fmDeleteFileSpec(s); }
};
using SpecPtr = std::unique_ptr<FileSpec, SpecDeleter>;

// A null name becomes an empty string. The file and line passed on are those of this helper,
// whichever function called it.
void report(int rc, sessObj *s, const char *name = "") {
  ProcessError(rc, s, name ? name : "", "", "", nullptr, __FILE__, __LINE__);
}

// Never returns null: a missing table, an unknown file space or a missing name gives "", which can
// go straight into a %s.
const char *fsNameOf(ctObject *table, int32_t fsID) {
  corrEntry *e = table ? table->ctFind(table, fsID, nullptr) : nullptr;
  const char *name = e ? table->ctGetName(table, e) : nullptr;
  return name ? name : "";
}

// Leading blanks are removed because the callers align the number themselves with a field width.
std::string grouped(Num64 n) {
  char buf[64];
  fmtU64Grouped(n.hi, n.lo, buf, sizeof buf);
  const char *p = buf;
  while (*p == ' ') ++p;
  return p;
}

// Trailing newlines are cut so that the text can stand inside a longer line.
std::string message(int number) {
  char buf[512] = "";
  nlGetMsg(number, buf, sizeof buf);
  std::string t = buf;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  return t;
}

// The paged output stopped: the rest of the replies is read and dropped.
int stopListing(sessObj *s) {
  // Returns kQuit when the remaining replies were read without trouble, otherwise the error met
  // while reading them, so that a broken session isn't passed off as a plain quit.
  nlPrintf(MSG_11323_STOPPING_LISTING);
  const int rc = cuWaitEndTxn(s);
  nlPrintf(MSG_11324_LISTING_WAS_STOPPED);
  return rc == 0 ? kQuit : rc;
}

// ---- Backup and archive copies ----

struct ObjectQuery {
  // All pointers are borrowed and must outlive the query. policy may be null, which leaves the
  // management class column blank.
  sessObj *session;
  int kind;  // 1 backup, 2 archive
  PolicySetObj *policy;
  ctObject *table;
};

// Lists the objects of the open query. A line in `shown` (the same object
// and version, listed by the query before) is passed over; each line listed
// is kept in `keep`. Either may be null.
int listObjects(const ObjectQuery &q, const CmdContext *c, int *lineCount, const std::set<std::string> *shown,
                std::set<std::string> *keep) {
  // One set of name buffers serves all replies, so each line has to be formatted before the next
  // reply is fetched.
  std::vector<char> hl(QR_NAME_SIZE), ll(QR_NAME_SIZE), descr(QR_DESCR_SIZE);
  for (;;) {
    int32_t fsID = 0;
    FioAttrib attrib{};
    SrvAttrib srv{};
    const int rc = q.kind == 1 ? cuGetBackQryResp(q.session, &fsID, hl.data(), ll.data(), &attrib, &srv)
                               : cuGetArchQryResp(q.session, &fsID, hl.data(), ll.data(), &attrib, &srv,
                                                  descr.data());
    // RC_FINISHED is the normal end. Other codes go up unchanged, RC_ABORT_NO_MATCH among them,
    // which vdcQueryObjects does not treat as a failure.
    if (rc == RC_FINISHED) return 0;
    if (rc != 0) return rc;
    // Both limits are inclusive. For backup copies this is the only place the from and to dates
    // take effect, since sendObjectQuery sends them for archive copies alone.
    if (c->fromDateGiven && dateCompare(&srv.insDate, &c->fromDate) < 0) continue;
    if (c->toDateGiven && dateCompare(&srv.insDate, &c->toDate) > 0) continue;
    char date[DATE_TEXT_SIZE], time[DATE_TEXT_SIZE];
    dateFormat(&srv.insDate, date, time);
    const std::string size = grouped(attrib.size);
    const char *fs = fsNameOf(q.table, fsID);
    char line[4096];
    if (q.kind == 1) {
      const char *mc = q.policy ? polClassNameById(q.policy, attrib.mcId, 0) : nullptr;
      // The state letter stands in the middle of its three-wide column, so
      // that the name starts under its heading.
      std::snprintf(line, sizeof line, "%17s  %10s %-10s  %-10.10s   %c   %s%s%s", size.c_str(), date, time,
                    mc ? mc : "", srv.state == SRV_STATE_ACTIVE ? 'A' : 'I', fs, hl.data(), ll.data());
    } else {
      std::string expires;
      if (dateGetYear(&srv.secondDate) == kNeverYear) {
        expires = message(11040);
      } else {
        char ed[DATE_TEXT_SIZE], et[DATE_TEXT_SIZE];
        dateFormat(&srv.secondDate, ed, et);
        // Only the date is shown; the time of expiration is dropped.
        expires = ed;
      }
      std::snprintf(line, sizeof line, "%17s  %10s %-10s  %s%s%s %s %s", size.c_str(), date, time, fs, hl.data(),
                    ll.data(), expires.c_str(), descr.data());
    }
    // The whole formatted line is the key, so two entries count as the same only when size, dates,
    // class, state and name all agree. A skipped line doesn't reach the line counter.
    if (shown && shown->count(line)) continue;
    if (keep) keep->insert(line);
    if (vdcPagedOutput(line, 0, lineCount) == kQuit) return stopListing(q.session);
  }
}

// Opens the transaction and sends the query; the replies are then read by listObjects. A nonzero
// result means there is nothing to read.
int sendObjectQuery(const ObjectQuery &q, const CmdContext *c, const char *node, FileSpec *spec, uint8_t objType) {
  ServerDate lowest{}, highest{};
  dateSetLowest(&lowest);
  dateSetHighest(&highest);
  int rc = cuBeginTxn(q.session);
  if (rc != 0) return rc;
  if (q.kind == 1) {
    // Without the inactive option the query asks with selection 1, with it 255. The point-in-time
    // date is sent when given, the lowest date otherwise.
    const uint8_t selection = c->inactive ? 255 : 1;
    return cuBackQry(q.session, node, spec, objType, 0, 0, c->fromOwner, selection, 2,
                     c->pitDateGiven ? &c->pitDate : &lowest);
  }
  // No description given means the pattern "*", so that the description doesn't narrow the query.
  const char *description = c->description[0] ? c->description : "*";
  return cuArchQry(q.session, node, spec, objType, 0, 0, c->fromOwner, 2, c->fromDateGiven ? &c->fromDate : &lowest,
                   c->toDateGiven ? &c->toDate : &highest, &lowest, &highest, description);
}

// ---- Access rules ----

struct AccessRun {
  // Collects the rule ids in the order listed: the rule shown with number n has its id in ids[n -
  // 1], which is how deleteChosenRules finds it.
  sessObj *session;
  int deleteMode;
  std::vector<uint32_t> ids;
};

// The common exit of vdcAccessList. A quit by the user counts as completed; other failures are
// reported. The code is returned unchanged either way.
int accessDone(const AccessRun &a, int rc) {
  if (rc != 0 && rc != kQuit) report(rc, a.session);
  else nlPrintf(MSG_1148_COMPLETED, a.deleteMode ? "Delete Access" : "Query Access");
  return rc;
}

std::string accessLine(ctObject *table, const AccessRun &a, int number, uint8_t kind, const char *node,
                       const char *owner, const FileSpec *spec) {
  std::string object;
  // A file space id of 0 is shown as "*". A name that starts with a backslash stands as it is,
  // while others get their drive in front.
  if (spec->fsID != 0) {
    corrEntry *e = table ? table->ctFind(table, spec->fsID, nullptr) : nullptr;
    std::string name = e && table->ctGetName(table, e) ? table->ctGetName(table, e) : "";
    if (!name.empty() && name[0] != '\\') {
      char drive[3] = "";
      if (e) table->ctGetDrive(table, e, drive);
      name = std::string(drive) + name;
    }
    object = name;
  } else {
    object = "*";
  }
  const std::string hl = spec->hl ? spec->hl : "", ll = spec->ll ? spec->ll : "";
  // A rule for everything in a file space is shortened: \\srv\data with "*" and "\*" shows as
  // \\srv\data* and not as \\srv\data*\*.
  if (hl == "*" && ll == "\\*") object += "*";
  else object += hl + ll;
  char head[16] = "";
  // The number column appears only for DELETE ACCESS; for QUERY ACCESS the head stays empty.
  if (a.deleteMode) std::snprintf(head, sizeof head, "%3d   ", number);
  char line[4096];
  std::snprintf(line, sizeof line, "%s%-8s %-10s %-10s  %s", head, message(kind == AUTH_BACKUP ? 11013 : 11014).c_str(),
                node, owner, object.c_str());
  return line;
}

// DELETE ACCESS: the user names the rules to delete by number.
int deleteChosenRules(AccessRun &a) {
  nlPrintf(MSG_11319_ENTER_NUMBERS_OF_RULES);
  std::fflush(stdout);
  char reply[129];
  if (vdcReadReply(reply, sizeof reply) < 0) {
    nlFprintf(stderr, MSG_1116_INPUT_FROM_CONSOLE_FAILED);
    return 0;
  }
  // Each word is carried out as it is read, so "1 q" deletes rule 1 and then cancels the rest. The
  // ids are not renumbered after a deletion: "2 3" means the second and third rule as listed.
  for (char *word = std::strtok(reply, " ,\t\n"); word; word = std::strtok(nullptr, " ,\t\n")) {
    if (word[0] == 'q' || word[0] == 'Q') {
      nlPrintf(MSG_1074_OPERATION_WAS_CANCELLED_BY);
      return 0;
    }
    long n = 0;
    if (vdcParseNumber(word, &n) == 0 && n >= 1 && n <= static_cast<long>(a.ids.size())) {
      // The first failed deletion ends the run and its code goes back to the caller. Words that
      // are not a listed number only cause a message.
      if (int rc = cuAuthDel(a.session, a.ids[static_cast<size_t>(n - 1)])) return rc;
    } else {
      nlPrintf(MSG_1137_IS_NOT_NUMBER_FROM, word);
    }
  }
  return 0;
}

} // namespace

// An empty query node counts as not set, and the session's own node name is used.
std::string vdcQueryNodeName(sessObj *s) {
  const char *q = s->sessGetString(s, sessQueryNode);
  if (q && *q) return q;
  const char *n = s->sessGetString(s, sessNodeName);
  return n ? n : "";
}

// On success the caller owns the table and must free it. On failure the result is null, *rc holds
// the reason, and a table already created is freed here.
ctObject *vdcLoadFsTable(sessObj *s, int *rc) {
  TablePtr t(ctNewServerTable(s, vdcQueryNodeName(s).c_str()));
  if (!t) {
    *rc = RC_NO_MEMORY;
    return nullptr;
  }
  *rc = t->ctLoad(t.get());
  return *rc == 0 ? t.release() : nullptr;
}

// Lists the rules and, in delete mode, goes on to ask which to delete. The table is loaded before
// the rule query starts, as its names are needed while the replies are being read.
int vdcAccessList(int deleteMode) {
  CmdContext *c = vdcContext();
  sessObj *s = c->session;
  AccessRun a{s, deleteMode, {}};
  int rc = checkSession(s, 0);
  if (rc != 0) return accessDone(a, rc);
  TablePtr table(vdcLoadFsTable(s, &rc));
  if (!table) return accessDone(a, 0);
  if ((rc = cuAuthQry(s)) != 0) {
    if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "vdcAccessList: the rule query failed, rc %d\n", rc);
    return accessDone(a, rc);
  }
  SpecPtr spec(fmNewFileSpec("", "", ""));
  if (!spec) return accessDone(a, RC_NO_MEMORY);
  int lines = kNoLinesYet;
  for (;;) {
    uint32_t id = 0;
    uint8_t kind = 0;
    char node[CU_AUTH_NAME_SIZE] = "", owner[CU_AUTH_NAME_SIZE] = "";
    // The same FileSpec is filled for every reply, so the id is reset to keep a file space of the
    // previous rule from showing up in this one.
    spec->fsID = 0;
    rc = cuGetAuthQryResp(s, &id, &kind, node, owner, spec.get());
    if (rc == RC_FINISHED || rc == RC_ABORT_NO_MATCH) break;  // the node has no rules
    if (rc != 0) return accessDone(a, rc);
    // Stored before the line is built, so the size of ids is already this rule's number, starting
    // at 1.
    a.ids.push_back(id);
    const std::string line =
        accessLine(table.get(), a, static_cast<int>(a.ids.size()), kind, node, owner, spec.get());
    // Quitting the listing also skips the deletion prompt in delete mode.
    if (vdcPagedOutput(line.c_str(), 0, &lines) == kQuit) return accessDone(a, stopListing(s));
  }
  std::printf("\n");
  if (!deleteMode) return accessDone(a, 0);
  return accessDone(a, deleteChosenRules(a));
}

// Resolves the operand to a file space and name pattern, then runs one query, or two with the
// subdir option. kind 1 lists backup copies, 2 archive copies. A quit by the user returns 0.
int vdcQueryObjects(int kind) {
  CmdContext *c = vdcContext();
  sessObj *s = c->session;
  const int fileOperand = 1;  // operand 0 is the sub-command word
  if (c->operandCount <= fileOperand) {
    nlFprintf(stderr, MSG_1079_COMMAND_NEEDS_OPERAND);
    return -1;
  }
  if (int rc = checkSession(s, 1)) {
    report(rc, s);
    return rc;
  }
  // Refused before the query is sent, because a point-in-time date is usable only with a server
  // that has this capability.
  if (c->pitDateGiven && !s->sessTestServerCap(s, kPitCapability)) {
    nlPrintf(MSG_1093_SERVER_DOES_NOT_TAKE);
    return -1;
  }
  fsInstallServerTableLookup();
  const std::string node = vdcQueryNodeName(s);
  TablePtr table(ctNewServerTable(s, node.c_str()));
  if (!table) return RC_NO_MEMORY;
  const char *operand = c->operands[fileOperand];
  std::string given = operand;
  // A drive alone ("d:") lists the drive, as "d:\*" does.
  if (given.size() == 2 && given[1] == ':' && std::isalpha(static_cast<unsigned char>(given[0]))) given += "\\*";
  // parseRestOperand takes a writable string, so it gets a terminated copy and the operand itself
  // stays intact for the messages.
  std::vector<char> text(given.begin(), given.end());
  text.push_back('\0');
  char fsName[kWorkSize] = "";
  SpecPtr spec(parseRestOperand(text.data(), node.c_str(), fsName, table.get(),
                                reinterpret_cast<sessionObject *>(s)));
  if (!spec) {
    nlFprintf(stderr, MSG_1081_IS_NOT_VALID_FILE, operand);
    return -1;
  }
  // The operand could be parsed, but no file space id was found for it, so there is nothing to
  // query.
  if (spec->fsID == 0) {
    nlFprintf(stderr, kind == 1 ? MSG_1084_NO_BACKED_UP_OBJECTS : MSG_1083_NO_ARCHIVED_OBJECTS_ON, operand);
    return -1;
  }
  // 1 asks for files, 2 for directories, 255 for both. If both options are set, files win.
  const uint8_t objType = c->filesOnly ? 1 : c->dirsOnly ? 2 : 255;
  const OptionValues *v = c->options ? c->options->values : nullptr;
  const bool subdir = v && v->subdir == 1;
  ObjectQuery q{s, kind, static_cast<PolicySetObj *>(s->sessGetPolicyObj(s)), table.get()};
  // Kept as a copy because fmSetHl replaces the folder in spec, and the second pass has to start
  // again from the original.
  const std::string baseHl = spec->hl ? spec->hl : "";
  int lines = kNoLinesYet;
  // A folder pattern with a wildcard finds folders at every level, so the
  // query of the levels below can meet objects the first one listed: each
  // is listed once.
  std::set<std::string> listed;
  // With subdir, a folder "\docs" is queried as it is first and then as "\docs\*". For directories
  // of a backup query the first pass uses "\docs*", so that the folder's own level is widened too.
  for (int pass = 0; pass < (subdir ? 2 : 1); ++pass) {
    std::string hl = baseHl;
    if (pass == 1) hl += std::string(1, spec->dirDelim) + "*";  // every level below
    else if (kind == 1 && c->dirsOnly && subdir) hl += "*";
    if (fmSetHl(spec.get(), hl.c_str()) != RC_OK) {
      report(RC_NO_MEMORY, s, operand);
      return -1;
    }
    if (sendObjectQuery(q, c, node.c_str(), spec.get(), objType) != 0) {
      nlPrintf(MSG_1091_QUERY_COULD_NOT_BE);
      return -1;
    }
    // The first pass fills the set and the second skips what is in it. Without subdir there is one
    // pass and no set is kept.
    const int rc = listObjects(q, c, &lines, pass == 1 ? &listed : nullptr, subdir && pass == 0 ? &listed : nullptr);
    if (rc == kQuit) return 0;
    // No match in one pass is no failure, as the other may still find objects. Only when neither
    // has listed a line does the message after the loop appear.
    if (rc != 0 && rc != RC_ABORT_NO_MATCH) {
      report(rc, s, operand);
      return -1;
    }
  }
  if (lines == kNoLinesYet) nlPrintf(MSG_1092_NO_OBJECTS_MATCH, operand);
  return 0;
}

// Prints the numbered table of file spaces with its own paging instead of vdcPagedOutput, so that
// the headings can be repeated on each page. Returns kQuit when the user stops.
int vdcPickFilespace(ctObject *table, corrEntry **sorted, uint32_t count) {
  CmdContext *c = vdcContext();
  const OptionValues *v = c->options ? c->options->values : nullptr;
  int rows = 0, cols = 0;
  vdcConsoleSize(&rows, &cols);
  // When the console gives no width, lines are broken at 79 columns.
  const size_t width = cols > 0 ? static_cast<size_t>(cols) : 79;
  nlPrintf(MSG_11002_NUM_LAST_INCR_DATE);
  nlPrintf(MSG_11003);
  // Counts the two heading lines just printed; each new page starts from the same value.
  int lines = 2;
  const bool redirected = ntStdoutRedirected() != 0;
  for (uint32_t i = 0; i < count; ++i) {
    corrEntry *e = sorted[i];
    ServerDate last{};
    table->ctGetBackupEndDate(&last, table, e);
    char date[DATE_TEXT_SIZE] = "", time[DATE_TEXT_SIZE] = "";
    // A file space never backed up incrementally has no date: its column
    // stays, blank.
    std::string when;
    if (dateGetYear(&last) != 0) {
      dateFormat(&last, date, time);
      when = std::string(date) + " " + time;
    }
    char line[2048];
    int n = std::snprintf(line, sizeof line, "%3u   %-19s  %-6s   %-12s", i + 1, when.c_str(),
                          table->ctGetFsType(table, e), table->ctGetName(table, e));
    // The id is added while tracing only if the line was not cut off: n can exceed the buffer when
    // snprintf truncates, and the remaining size would then wrap.
    if ((TR_GENERAL || TR_FILEOPS) && n > 0 && static_cast<size_t>(n) < sizeof line)
      std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " fsID: %d", table->ctGetFsID(table, e));
    const int limit = v && v->ScrollLines > 0 ? v->ScrollLines : rows - 4;
    // Pauses only on a real console, with prompting on and no earlier choice to scroll on. The
    // limit is the ScrollLines option or, without it, the console height less four.
    if (!redirected && v && v->PromptOnScroll && !c->scrollContinuous && lines >= limit) {
      nlPrintf(MSG_11320_MORE_FOLLOWS);
      const int reply = vdcPrompt(MSG_11320_MORE_FOLLOWS);
      // End of input counts as a quit, so that a closed input cannot leave the listing waiting.
      if (reply == 1 || reply == VDC_REPLY_EOF) return kQuit;
      if (reply == 2) {
        nlPrintf(MSG_11322_REST_OF_LISTING_FOLLOWS);
        // Kept in the command context and not in a local variable, so the choice holds for the
        // rest of this listing without another prompt.
        c->scrollContinuous = 1;
      }
      vdcClearScreen();
      nlPrintf(MSG_11002_NUM_LAST_INCR_DATE);
      nlPrintf(MSG_11003);
      lines = 2;
    }
    const std::string text = line;
    // Wraps at the console width: 200 characters at width 80 come out as pieces of 80, 80 and 40.
    // The test for pos == 0 lets an empty line print once.
    for (size_t pos = 0; pos < text.size() || pos == 0; pos += width) {
      std::printf("%s\n", text.substr(pos, width).c_str());
      if (text.empty()) break;
    }
    ++lines;
  }
  std::fflush(stdout);
  return 0;
}

// On success *table may still be null, which means the server holds no file spaces and the user
// has been told. Otherwise the caller owns the table and must free it; sorted and count are
// meaningful only then.
int vdcLoadFilespaces(sessObj *s, const char *queryNode, ctObject **table, corrEntry ***sorted, uint32_t *count) {
  *table = nullptr;
  int rc = checkSession(s, 0);
  if (rc != 0) {
    report(rc, s);
    return rc;
  }
  // A null queryNode leaves the session's current query node in place.
  if (queryNode) s->sessSetString(s, sessQueryNode, queryNode);
  TablePtr t(vdcLoadFsTable(s, &rc));
  if (!t) return -1;
  *count = t->ctCount(t.get());
  if (*count == 0) {
    nlPrintf(MSG_11318_SERVER_HOLDS_NO_FILE, vdcQueryNodeName(s).c_str());
    return 0;
  }
  *sorted = t->ctSortedArray(t.get());
  // The table is handed over only after the sorted array exists, so on this return it is freed
  // here and *table stays null.
  if (!*sorted) return -1;
  *table = t.release();
  return 0;
}

int vdcQueryFilespace() {
  ctObject *raw = nullptr;
  corrEntry **sorted = nullptr;
  uint32_t count = 0;
  const int rc = vdcLoadFilespaces(vdcContext()->session, nullptr, &raw, &sorted, &count);
  // Takes ownership right away, so the table is freed after the listing. The listing's own result
  // is dropped: quitting it is no error of the command.
  TablePtr table(raw);
  if (table) vdcPickFilespace(table.get(), sorted, count);
  return rc;
}

namespace {

void showValue(int number, uint16_t value) {
  // The value 10000 is shown as the text of message 11206. The messages come in pairs: number
  // takes a figure and number + 1 a text, as with 11181 and 11182.
  if (value == 10000) nlPrintf(number + 1, message(11206).c_str());
  else nlPrintf(number, static_cast<int>(value));
}

void showCopyMode(uint8_t mode) {
  static constexpr int kModeLines[] = {MSG_11189_COPY_MODE, MSG_11190_COPY_MODE, MSG_11191_COPY_MODE,
                                       MSG_11192_COPY_MODE};
  // Modes 1 to 4 pick the line by position; any other value prints nothing, which also keeps the
  // index inside the table.
  if (mode >= 1 && mode <= 4) {
    const int line = kModeLines[mode - 1];
    nlPrintf(line);
  }
}

void showSerialization(uint8_t serialization) {
  if (serialization == 1 || serialization == 2) {
    const int line = serialization == 1 ? MSG_11193_COPY_SERIALIZATION : MSG_11194_COPY_SERIALIZATION;
    nlPrintf(line);
  }
}

// A null class returns -1, which ends the loop in vdcQueryMgmtClass. Without detail only name and
// description are printed.
int showMgmtClass(const MgmtClass *mc, bool detail) {
  if (!mc) {
    nlPrintf(MSG_1103_MANAGEMENT_CLASS_NAMED_BY);
    return -1;
  }
  nlPrintf(MSG_11175_MGMT_CLASS_NAME, mc->name ? mc->name : "");
  nlPrintf(MSG_11176_DESCRIPTION, mc->description ? mc->description : "");
  if (!detail) return 0;
  // Techniques 1 to 3 map to messages 11211 to 11213; every other value falls to 11214.
  const int technique = mc->technique >= 1 && mc->technique <= 3 ? 11210 + mc->technique : 11214;
  nlPrintf(MSG_11207_SPACE_MANAGEMENT_TECHNIQUE, message(technique).c_str());
  nlPrintf(MSG_11208_AUTO_MIGRATE_ON_NON, static_cast<int>(mc->migrateAfterDays));
  nlPrintf(MSG_11209_BACKUP_REQUIRED_BEFORE_MIGRATION, message(mc->backupBeforeMigrate == 0 ? 11089 : 11088).c_str());
  nlPrintf(MSG_11210_DESTINATION_FOR_MIGRATED_FILES, mc->migrationDestination ? mc->migrationDestination : "<NULL>");
  nlPrintf(MSG_11177_COPY_GROUPS);
  for (const CopyGroup *g = mc->backupCG; g; g = g->next) {
    nlPrintf(MSG_11178_COPY_GROUP_NAME, g->name ? g->name : "");
    nlPrintf(MSG_11179_COPY_TYPE);
    nlPrintf(MSG_11180_COPY_FREQUENCY_DAYS, static_cast<int>(g->frequency));
    showValue(11181, g->versionsExist);
    showValue(11183, g->versionsDeleted);
    showValue(11185, g->retainExtra);
    showValue(11187, g->retainOnly);
    showCopyMode(g->mode);
    showSerialization(g->serialization);
    nlPrintf(MSG_11195_COPY_DESTINATION, g->destination ? g->destination : "");
  }
  // Archive copy groups have a single retention value instead of the four of a backup group. It
  // follows the rule of showValue, with the pair 11198 and 11199.
  for (const CopyGroup *g = mc->archiveCG; g; g = g->next) {
    nlPrintf(MSG_11178_COPY_GROUP_NAME, g->name ? g->name : "");
    nlPrintf(MSG_11196_COPY_TYPE);
    nlPrintf(MSG_11197_COPY_FREQUENCY_DAYS, static_cast<int>(g->frequency));
    if (g->retainVersion == 10000) nlPrintf(MSG_11199_RETAIN_VERSION_DAYS, message(11206).c_str());
    else nlPrintf(MSG_11198_RETAIN_VERSION_DAYS, static_cast<int>(g->retainVersion));
    showCopyMode(g->mode);
    showSerialization(g->serialization);
    nlPrintf(MSG_11195_COPY_DESTINATION, g->destination ? g->destination : "");
  }
  return 0;
}

} // namespace

int vdcQueryMgmtClass() {
  CmdContext *c = vdcContext();
  sessObj *s = c->session;
  if (int rc = checkSession(s, 1)) {
    report(rc, s);
    return rc;
  }
  auto *pol = static_cast<PolicySetObj *>(s->sessGetPolicyObj(s));
  // 1 selects the policy set used when another node was named, 0 the one used otherwise. The names
  // and the classes must be looked up with the same value, or a listed name might not be found.
  const int which = c->fromNode[0] ? 1 : 0;
  PolicySetData *set = pol ? polGetPolicySet(pol, which) : nullptr;
  if (!set) {
    nlPrintf(MSG_1103_MANAGEMENT_CLASS_NAMED_BY);
    return -1;
  }
  char date[DATE_TEXT_SIZE], time[DATE_TEXT_SIZE];
  dateFormat(&set->activation, date, time);
  nlPrintf(MSG_11200_POLICY_DOMAIN_NAME, set->firstName ? set->firstName : "");
  nlPrintf(MSG_11201_POLICY_SET_NAME, set->secondName ? set->secondName : "");
  nlPrintf(MSG_11202_ACTIVATION_DATE_AND_TIME, date, time);
  nlPrintf(MSG_11203_DEFAULT_MGMT_CLASS, set->defaultName ? set->defaultName : "");
  nlPrintf(MSG_11204_GRACE_PERIOD_BACKUP_RETENTION, static_cast<int>(set->graceBackupRetain));
  nlPrintf(MSG_11205_GRACE_PERIOD_ARCHIVE_RETENTION, static_cast<int>(set->graceArchiveRetain));
  char **names = polSortedClassNames(pol, which);
  // The name array ends with a null pointer, and a null array lists nothing. The first class that
  // cannot be shown ends the command.
  for (char **n = names; n && *n; ++n)
    if (int rc = showMgmtClass(polClassByName(pol, *n, which), c->detail != 0)) return rc;
  return 0;
}

// The block holds three option bytes, then one or two texts, each behind a two-byte length. Bytes
// 0 1 1 0 3 and "abc" give replace and subdir 1, the source "abc" and an empty destination. On
// false, out may be partly filled.
bool vdcParseRestartBlock(const uint8_t *blob, uint16_t length, VdcRestartable *out) {
  constexpr size_t kHead = 3;
  if (!blob || length < kHead + 2) return false;
  out->preservePath = blob[0];
  out->replace = blob[1];
  out->subdir = blob[2];
  size_t pos = kHead;
  auto text = [&](std::string *into) {
    if (pos + 2 > length) return false;
    // The high byte comes first: 1 and 2 make 258. Both the length field and the text are checked
    // against the end of the block before they are read.
    const size_t n = static_cast<size_t>(blob[pos] << 8 | blob[pos + 1]);
    pos += 2;
    if (pos + n > length) return false;
    into->assign(reinterpret_cast<const char *>(blob + pos), n);
    pos += n;
    return true;
  };
  if (!text(&out->source)) return false;
  out->destination.clear();
  // The second text is optional, but leftover bytes must form a complete one: a single stray byte
  // fails the block.
  if (pos < length && !text(&out->destination)) return false;
  return true;
}

// Reads the whole list before returning, so the session is free again when the user is shown the
// entries.
int vdcQueryRestartable(sessObj *s, const char *node, const char *owner, std::vector<VdcRestartable> *out) {
  out->clear();
  int rc = cuBeginTxn(s);
  if (rc == 0) rc = cuVBRestoreQry(s, node, owner);
  if (rc != 0) return rc;
  std::vector<char> first(CU_RESTORE_TEXT_SIZE), second(CU_RESTORE_TEXT_SIZE);
  for (;;) {
    RestoreSpec rs{};
    const uint8_t *blob = nullptr;
    uint16_t blobLen = 0;
    rc = cuGetVBRestoreQryResp(s, first.data(), second.data(), &rs, &blob, &blobLen);
    if (rc != 0) break;
    VdcRestartable r;
    r.entry.id = rs.value;
    r.entry.start = rs.firstDate;
    r.start = rs.firstDate;
    // Copied into strings here, as first and second are overwritten by the next reply.
    r.node = first.data();
    r.owner = second.data();
    if (!vdcParseRestartBlock(blob, blobLen, &r)) {
      // Draining the rest of the list after a failure; the failure is the result.
      static_cast<void>(cuWaitEndTxn(s));
      return RC_PROTOCOL_VIOLATION;
    }
    out->push_back(std::move(r));
  }
  // A normal end with nothing found is turned into RC_ABORT_NO_MATCH, so callers have one code to
  // test for an empty list. After any other failure, out may hold the entries read so far.
  if (rc == RC_FINISHED || rc == RC_ABORT_NO_MATCH) return out->empty() ? RC_ABORT_NO_MATCH : 0;
  return rc;
}

// Entries are numbered from 1 in list order. A quit needs no stopListing here, because all replies
// were read before the listing began.
int vdcShowRestartable(const std::vector<VdcRestartable> &list) {
  int lines = kNoLinesYet;
  for (size_t i = 0; i < list.size(); ++i) {
    const VdcRestartable &r = list[i];
    char date[DATE_TEXT_SIZE], time[DATE_TEXT_SIZE], buf[2048];
    dateFormat(&r.start, date, time);
    std::vector<std::string> texts;
    nlGetMsg(MSG_11561_RESTARTABLE_RESTORE_NUMBER, buf, sizeof buf, static_cast<int>(i + 1));
    texts.emplace_back(buf);
    nlGetMsg(MSG_11562_STARTED, buf, sizeof buf, date, time);
    texts.emplace_back(buf);
    nlGetMsg(MSG_11564_SOURCE, buf, sizeof buf, r.source.c_str());
    texts.emplace_back(buf);
    if (r.destination.empty()) nlGetMsg(MSG_11566_DESTINATION, buf, sizeof buf);
    else nlGetMsg(MSG_11565_DESTINATION, buf, sizeof buf, r.destination.c_str());
    texts.emplace_back(buf);
    for (const std::string &t : texts)
      if (vdcPagedOutput(t.c_str(), 0, &lines) == kQuit) return kQuit;
    std::printf("\n");
    // The blank line bypasses vdcPagedOutput, so it is counted by hand to keep the page length
    // right.
    ++lines;
  }
  return 0;
}

// Returns 0 only with at least one entry in the list. Each other result has already been explained
// to the user, so the caller just stops.
int vdcLoadRestartable(sessObj *s, std::vector<VdcRestartable> *list) {
  if (int rc = checkSession(s, 1)) {
    report(rc, s);
    return rc;
  }
  const std::string node = vdcQueryNodeName(s);
  const char *owner = s->sessGetString(s, sessQueryOwner);
  if (TR_GENERAL)
    trPrintf(__FILE__, __LINE__, "Querying restartable restores for node %s, owner %s\n", node.c_str(),
             owner ? owner : "");
  const int rc = vdcQueryRestartable(s, node.c_str(), owner, list);
  if (rc == RC_ABORT_NO_MATCH) {
    nlPrintf(MSG_11046_NO_RESTARTABLE_RESTORES_WERE);
    // Differs from a failure code, but is still nonzero, so that callers don't go on with an empty
    // list.
    return RC_FINISHED;
  }
  if (rc != 0) report(rc, s);
  return rc;
}

int vdcQueryRestore() {
  std::vector<VdcRestartable> list;
  const int rc = vdcLoadRestartable(vdcContext()->session, &list);
  if (rc != 0) return rc;
  // The result is ignored because quitting the listing is not an error.
  vdcShowRestartable(list);
  return 0;
}

int vdcQuerySchedule() {
  sessObj *s = vdcContext()->session;
  const int rc = schedQuerySchedules(s);
  if (rc == 0) return 0;
  ProcessError(rc, s, nullptr, nullptr, nullptr, nullptr, __FILE__, __LINE__);
  // Every failure becomes 1; the real code goes only to ProcessError.
  return 1;
}

int vdcQuery(CmdContext *c) {
  sessObj *s = c->session;
  // The operands are checked before signing on: a refusal never asks for
  // a password or reaches the server.
  if ((c->subcommand == VDC_SUB_BACKUP || c->subcommand == VDC_SUB_ARCHIVE) && c->operandCount <= 1) {
    nlFprintf(stderr, MSG_1079_COMMAND_NEEDS_OPERAND);
    return -1;
  }
  // Reads operand 1, which is present because the count was checked just before.
  if ((c->subcommand == VDC_SUB_BACKUP || c->subcommand == VDC_SUB_ARCHIVE) && vdcCheckBraces(c->operands[1]) != 0)
    return -1;
  int rc = checkSession(s, 1);
  if (rc != 0) {
    report(rc, s);
    return rc;
  }
  // Set before the dispatch because the sub-commands read these values back from the session. An
  // empty fromNode also clears the node of an earlier query, and vdcQueryNodeName then falls back
  // to the session's own.
  s->sessSetString(s, sessQueryNode, c->fromNode);
  s->sessSetString(s, sessQueryOwner, c->fromOwner);
  switch (c->subcommand) {
  case VDC_SUB_ACCESS: return vdcAccessList(0);
  case VDC_SUB_ARCHIVE: return vdcQueryObjects(2);
  case VDC_SUB_BACKUP: return vdcQueryObjects(1);
  case VDC_SUB_FILESPACE: return vdcQueryFilespace();
  case VDC_SUB_MGMTCLASS: return vdcQueryMgmtClass();
  case VDC_SUB_OPTIONS: optTraceAll(c->options); return 0;
  case VDC_SUB_RESTORE: return vdcQueryRestore();
  case VDC_SUB_SCHEDULE: return vdcQuerySchedule();
  case VDC_SUB_SESSION: showSessionInfo(s); return 0;
  case VDC_SUB_INCLEXCL: optShowInclExcl(c->options, nullptr); return 0;
  case VDC_SUB_TSA: nlPrintf(MSG_11567_THIS_CLIENT_USES_NO); return 0;
  case VDC_SUB_TRACESTATUS: {
    // trShowFlags takes a string, so the single state character gets a terminator.
    const char selector[2] = {c->traceState, '\0'};
    trShowFlags(selector);
    return 0;
  }
  default: return VDC_RC_NOT_AVAILABLE;
  }
}

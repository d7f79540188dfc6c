// Trace facility. Owns the process-wide trace object, the trace and test
// flag arrays, the trace file (plain or wrapping) and the instrumentation
// tables. Writers return at once while tracing is not active; a disabled
// category costs its caller one byte test. The trace never allocates from
// the tracked allocator while writing, because the allocator traces itself.

#include "trace.h"

#include "drivetable.h"
#include "pktsd.h"
#include "pshooks.h"
#include "vddate.h"
#include "vdmem.h"
#include "winbase.h"
#include "winproc.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

// Indexed by the TF_ constants, one byte per category, zero meaning off. An index that comes from
// a caller goes through flagIsOn, which checks the range first; the tables here index the array
// directly.
uint8_t trFlags[TR_FLAG_COUNT];
TestFlag trTestFlags[TR_TEST_FLAG_COUNT];

namespace {

// ---- Tables ----

struct FlagRow {
  const char *name;
  int index;
  // True for the flags that anyCommFlagOn looks at. trSetTraceFlags turns the result into
  // g_tr.commTrace, which trIsCommTraceOn hands out.
  bool comm;
};

// Names must be in upper case: parseFlagList raises each word to upper case and applyFlagWord then
// compares exactly. The row order is also the order in which trShowFlags and trShowSettings list
// the names.
const FlagRow kFlagRows[] = {
    {"ADMIN", TF_ADMIN, false}, {"API", TF_API, false}, {"AUDIT", TF_AUDIT, false},
    {"COMM", TF_COMM, true}, {"COMMDETAIL", TF_COMMDETAIL, true},
    {"COMMFULL", TF_COMMFULL, true}, {"COMPRESS", TF_COMPRESS, false},
    {"CONFIG", TF_CONFIG, false}, {"DIRDETAIL", TF_DIRDETAIL, false},
    {"DIROPS", TF_DIROPS, false}, {"ENTER", TF_ENTER, false}, {"ERROR", TF_ERROR, false},
    {"EXIT", TF_EXIT, false}, {"FILELISTS", TF_FILELISTS, false},
    {"FILEOPS", TF_FILEOPS, false}, {"FIOATTRIBS", TF_FIOATTRIBS, false}, {"FS", TF_FS, false},
    {"GENERAL", TF_GENERAL, false}, {"INCR", TF_INCR, false}, {"INSTR", TF_INSTR, false},
    {"INSTR_CLIENT", TF_INSTR_CLIENT, false}, {"INSTR_VERBOSE", TF_INSTR_VERBOSE, false},
    {"INSTR_CLIENT_DETAIL", TF_INSTR_CLIENT_DETAIL, false}, {"LINK", TF_LINK, false},
    {"MEMDETAIL", TF_MEMDETAIL, false}, {"MEMORY", TF_MEMORY, false},
    {"MESSAGES", TF_MESSAGES, false}, {"NLS", TF_NLS, false},
    {"NTREGISTRY", TF_NTREGISTRY, false}, {"PID", TF_PID, false}, {"POLICY", TF_POLICY, false},
    {"PREFIX", TF_PREFIX, false}, {"SESSION", TF_SESSION, false},
    {"SESSVERB", TF_SESSVERB, false}, {"SM", TF_SM, false}, {"SMSDEBUG", TF_SMSDEBUG, false},
    {"SMVERBOSE", TF_SMVERBOSE, false}, {"TIMESTAMP", TF_TIMESTAMP, false},
    {"TRUSTED", TF_TRUSTED, false}, {"TXN", TF_TXN, false}, {"VERBADMIN", TF_VERBADMIN, false},
    {"VERBINFO", TF_VERBINFO, false}, {"WINUAETRAP", TF_WINUAETRAP, false},
    {"INSTR_API", TF_INSTR_API, false}, {"FSPS", TF_FSPS, false}, {"TEST", TF_TEST, false},
    {"STATS", TF_STATS, false}, {"CONFIRM", TF_CONFIRM, false}, {"EVENT", TF_EVENT, false},
    {"SMLOG", TF_SMLOG, false}, {"DMI", TF_DMI, false}, {"THREAD", TF_THREAD, false},
    {"95REGISTRY", TF_95REGISTRY, false}, {"EVENTLOG", TF_EVENTLOG, false},
    {"TID", TF_TID, false},
};

struct GroupRow {
  const char *name;
  const char *members;
};

// The member text goes back through parseFlagList, so a group may name other groups, but a group
// that reached itself would recurse without end. Words act from left to right: "ALL -NLS" sets the
// flags first and then clears one. When a group is switched off, its "-" members are cleared too,
// because a minus only ever clears.
const GroupRow kGroups[] = {
    {"ALLCOMM", "COMM"},
    {"ALLSESS", "SESSION VERBINFO SESSVERB VERBADMIN"},
    {"ALLFILE", "DIROPS FILEOPS FIOATTRIBS"},
    {"ALLBACK", "INCR TXN POLICY"},
    {"ALLPROC", "ALLBACK ALLFILE ALLSESS"},
    {"NETWARE", "SMSDEBUG"},
    {"SERVICE", "ALL -NLS -COMMDETAIL -COMMFULL -DIRDETAIL -MEMORY -MEMDETAIL"},
    {"DEVELOP", "SERVICE -TIMESTAMP"},
    {"OPTIONS", "CONFIG"},
    {"PERFORM", "CONFIG STATS INSTR_CLIENT_DETAIL"},
};

struct TestRow {
  const char *name;
  int slot;
};

// Slots index trTestFlags. RETURNRC stands here twice with the same slot, so it does not matter
// that the lookup keeps the last match. Slot 0, NONE, is the one slot that the word ALL leaves
// alone.
const TestRow kTestRows[] = {
    {"NONE", 0}, {"NODATA", 1}, {"BUMPDAYS", 2}, {"VDTASTOP", 3}, {"CLIENTSTOP", 4},
    {"RC2FILE", 5}, {"ENDTXN", 6}, {"NODETACH", 7}, {"RETURNRC", 8}, {"DISABLENQR", 9},
    {"CONFIRMBYTES", 10}, {"CONFIRMREADS", 11}, {"CONFIRMINIT", 12}, {"CONFIRMOBJTIME", 13},
    {"CONFIRMTXNTIME", 14}, {"NOREADBUFF", 15}, {"PERFORMANCE", 16}, {"RANDOM", 17},
    {"CONTINUERESTORE", 18}, {"NOSIGMASK", 19}, {"WEBEVENTLOG", 20}, {"DISPLAYNATIVECP", 21},
    {"DISABLENONBLOCKING", 22}, {"POLLDELAYTIME", 23}, {"USESPX", 24}, {"ALLOWNETBIOS", 25},
    {"ALLOWNAMEDPIPES", 26}, {"MAXTCPRECVSIZE", 27}, {"AGENTTIMEOUT", 28},
    {"USEOEMCODEPAGE", 29}, {"EXCLUDENETWORKFS", 30}, {"EXCLUDEREMOVABLEFS", 31},
    {"CADTCPPORT", 32}, {"ASCIIOBJNAMES", 33}, {"EBCDICOBJNAMES", 34}, {"SENDVERBSIZE", 35},
    {"RETURNRC", 8}, {"IGNORESOCKETS", 37}, {"DIAGENTTCPPORT", 38}, {"INSTALLCONSOLE", 39},
    {"OEMNLSREPOS", 40}, {"ANSINLSREPOS", 41}, {"OEMLOGMSGS", 42}, {"ANSILOGMSGS", 43},
    {"OEMDISPLAY", 44}, {"ANSIDISPLAY", 45},
};

// Repository messages written by the trace.
constexpr int MSG_BAD_TRACE_FLAG = 1823;
constexpr int MSG_TRACE_NAME_TOO_LONG = 1824;
constexpr int MSG_TRACE_CLOSE_FAILED = 1825;
constexpr int MSG_TRACE_OPEN_FAILED = 1826;
constexpr int MSG_TRACE_WRITE_FAILED = 1830;
constexpr int MSG_FLAGS_ENABLED = 11230;
constexpr int MSG_FLAGS_DISABLED = 11231;
constexpr int MSG_FLAGS_ALL = 11232;
constexpr int MSG_FLAG_ON = 11233;
constexpr int MSG_FLAG_OFF = 11234;
constexpr int MSG_SETTINGS_HEAD = 11284;
constexpr int MSG_SETTINGS_NO_FLAGS = 11285;
constexpr int MSG_OUTPUT_STDERR = 11286;
constexpr int MSG_OUTPUT_STDOUT = 11287;
constexpr int MSG_OUTPUT_FILE = 11288;
constexpr int MSG_OUTPUT_OPENED_AT = 11289;
constexpr int MSG_WRAP_SIZE_KB = 11339;
constexpr int MSG_TIMING = 20279;
constexpr int MSG_CLIENT_VERSION = 21335;

// The client's version, release, level, sublevel and suffix.
constexpr int kVersion = 3, kRelease = 1, kLevel = 0, kSublevel = 6;
constexpr const char *kSuffix = "Q";

// ---- Wrapping trace file layout ----
constexpr const char *kWrapMark = "VELD trace";
// The header columns hang together: 10 characters of mark and 2 blanks put the next offset at 12,
// its 12 characters put the maximum at 24, and that field's 10 characters plus a line feed end at
// 35. Changing one width means changing the constants after it and the format in writeNewHeader.
constexpr long kWrapMarkLen = 10;
constexpr long kNextOffsetPos = 12;   // "%-12lu"
constexpr long kMaxSizePos = 24;      // "%-10lu"
constexpr long kMaxSizeLen = 10;
constexpr long kNextOffsetLen = 12;
// The header line with its line end; records start right after it. Line
// ends are single LF on this platform, so the first record and the restart
// after a wrap both begin at offset 35.
constexpr long kFirstRecord = 35;
// Room kept behind a record before the maximum is reached. It covers the line end that may be
// added (1) and the 13 characters of kEndOfData, so a record that passes the test in wrapCheck
// stays inside the maximum together with its marker.
constexpr long kWrapReserve = 18;
// A stored maximum below this makes openWrapFile start the file afresh instead of continuing it.
constexpr uint32_t kMinReusedMax = 10240;
constexpr const char *kEndOfData = "end of data\n\n";
// Longest argument trOpenTraceFile accepts. TraceObj::fileName has one character more for the
// terminator, so an accepted name is not cut when it is stored.
constexpr size_t kMaxNameLen = 80;

struct TimeStamp {
  long seconds;
  long micros;
};

// State shared by the functions below. trInit sets the whole object to zero, so a field added here
// starts as 0 or null unless trInit gives it another value.
struct TraceObj {
  // Current output. Null after trInit and while one output is being swapped for another; writeOut
  // returns 0 then. A stream other than stdout and stderr belongs to the trace and is closed by
  // closeTraceFile or trTerm.
  FILE *out;
  // Held for the whole of trOpenTraceFile, which prints its opening lines through trPrintMsg
  // meanwhile. The writers on that path therefore do not take it themselves.
  psMutex lock;
  // Thread that wrote the latest line under TID. linePrefix compares it with the running thread to
  // decide whether to announce a change.
  DWORD owner;
  int restartTiming;
  int commTrace;
  int wrap;
  // Set by trInit, so that the first trSetTraceFlags call afterwards applies the default flags
  // once.
  int firstFlags;
  char fileName[kMaxNameLen + 1];
  // Zero point of the elapsed times. timingLine and both instrumentation functions measure from
  // it, so state 0 of either function moves it for timingLine as well.
  TimeStamp base;
  // Elapsed microseconds since base at the previous sample; the next sample subtracts it to get
  // its difference.
  double lastElapsed;
  int32_t prevDetailState;
  uint32_t maxSize;
  // Makes the first nonzero size stick: trSetMaxSize ignores later calls until resetKeepingFile
  // clears this.
  int maxSizeGiven;
  // Goes up with each flag or test flag call and each reset, so a change can be noticed by
  // comparing values. It is 16 bits wide and returns to 0 after 65535.
  uint16_t changeCount;
  int enabled;
  // Set when the callback accepted kind 0 in trOpenTraceFile. While it is set, writeOut and
  // trDumpBuffer send text to the callback instead of the stream.
  int callbackActive;
  TrOutputCallback callback;
  void *callbackData;
};

// The trace object is static storage: a core that is started again in the
// same process (tests, a front end's restart) never meets a stale object.
TraceObj g_tr;
bool g_trReady = false;
// False until the first trSetTestFlags call after trInit. That call clears the array; later calls
// add to what is there.
bool g_testFlagsTouched = false;

// Each hook may be null. Without formatMsg the message writers produce nothing, without showMsg
// the user sees no message, and without logLine the error log counts as written with code 0.
TrMessageHooks g_hooks = {nullptr, nullptr, nullptr};
TrClientTypeFn g_clientType = nullptr;

// ---- Small helpers ----

bool isTraceFile(FILE *f) { return f && f != stdout && f != stderr; }

// Takes whichever of the two separators comes later, so both "a/b/c.cpp" and "a\b\c.cpp" give
// "c.cpp". A null path gives an empty name and a path without a separator is returned whole. The
// result points into the argument.
const char *baseName(const char *path) {
  if (!path) return "";
  const char *slash = std::strrchr(path, '/');
  const char *back = std::strrchr(path, '\\');
  if (back > slash) slash = back;
  return slash ? slash + 1 : path;
}

// Formats into the stack buffer first and allocates only when the text does not fit: 1023
// characters still fit, 1024 need the second pass. The first pass works on a copy because
// vsnprintf uses up its va_list and the second pass needs the arguments again. A formatting error
// gives an empty string.
std::string vformat(const char *format, va_list ap) {
  char small[1024];
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), format, ap);
  big.resize(static_cast<size_t>(n));
  return big;
}

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vformat(fmt, ap);
  va_end(ap);
  return s;
}

// The file-and-line prefix written under PREFIX.
std::string sourcePrefix(const char *file, unsigned line) {
  // The name is padded to 10 and the line number to 4 characters, so trace.cpp and 42 give
  // "trace.cpp (  42): ". Longer values widen the field and are not cut.
  return format("%-10s(%4u): ", baseName(file), line);
}

// A flag index named by a caller is on; an index outside the table is off.
bool flagIsOn(int flag) { return flag >= 0 && flag < TR_FLAG_COUNT && trFlags[flag]; }

// The text of a repository message; false when the message layer cannot
// give it.
bool messageText(std::string &out, int msgNum, va_list ap) {
  if (!g_hooks.formatMsg) return false;
  char buf[4096];
  va_list copy;
  va_copy(copy, ap);
  int n = g_hooks.formatMsg(buf, sizeof buf, msgNum, copy);
  va_end(copy);
  if (n < 0) return false;
  // Ends the text even if the hook filled the whole buffer, so the assign below cannot run past
  // it. A message is thus limited to 4095 characters.
  buf[sizeof buf - 1] = '\0';
  out.assign(buf);
  return true;
}

bool messageTextOf(std::string &out, int msgNum, ...) {
  va_list ap;
  va_start(ap, msgNum);
  bool ok = messageText(out, msgNum, ap);
  va_end(ap);
  return ok;
}

// A message for the user (through the message layer's own output).
void showMessage(int msgNum, ...) {
  if (!g_hooks.showMsg) return;
  va_list ap;
  va_start(ap, msgNum);
  g_hooks.showMsg(msgNum, ap);
  va_end(ap);
}

int logToErrorLog(const std::string &text) {
  if (!g_hooks.logLine) return 0;
  return g_hooks.logLine(text.c_str());
}

// Uses the steady clock, so setting the system time does not disturb measured intervals. The value
// has no relation to the date; it is meant for diffMicros.
TimeStamp now() {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                .count();
  return {static_cast<long>(us / 1000000), static_cast<long>(us % 1000000)};
}

// Borrowing between the fields needs no extra step, since the parts are subtracted as doubles: 5 s
// 200000 against 4 s 900000 gives 1000000 - 700000 = 300000 microseconds.
double diffMicros(const TimeStamp &later, const TimeStamp &earlier) {
  return (static_cast<double>(later.seconds) - earlier.seconds) * 1e6 +
         (static_cast<double>(later.micros) - earlier.micros);
}

// The local date and time in the client's locale formats; the time is cut
// at its first blank.
void localDateTime(std::string &date, std::string &time) {
  ServerDate now;
  dateNow(&now);
  char d[DATE_TEXT_SIZE], t[DATE_TEXT_SIZE];
  dateFormat(&now, d, t);
  date = d;
  time = t;
  size_t blank = time.find(' ');
  // linePrefix puts a point and the milliseconds straight after the time, so anything that follows
  // a blank, such as an AM or PM mark, has to go.
  if (blank != std::string::npos) time.resize(blank);
}

bool anyCommFlagOn() {
  for (const FlagRow &r : kFlagRows)
    if (r.comm && trFlags[r.index]) return true;
  return false;
}

// TIMESTAMP and PREFIX survive a reset. They shape the lines rather than choose what is traced,
// and trSetTraceFlags sets their default only once after trInit.
void clearFlags() {
  for (int i = 0; i < TR_FLAG_COUNT; i++) {
    if (i == TF_TIMESTAMP || i == TF_PREFIX) continue;
    trFlags[i] = 0;
    psYield(0);
  }
}

// trReset without touching an open trace file: the callers that hold one
// close it themselves.
void resetKeepingFile() {
  // Overwrites g_tr.out without closing it, so callers must have closed or saved an open file
  // first. enabled and the callback stay as they are: a trace that was running goes on at standard
  // error.
  clearFlags();
  g_tr.out = stderr;
  g_tr.fileName[0] = '\0';
  g_tr.wrap = 0;
  g_tr.maxSize = 0;
  g_tr.maxSizeGiven = 0;
  g_tr.changeCount++;
}

// Standard output and standard error are left open. The null left in g_tr.out keeps writers from
// using the closed stream until the caller sets a new one.
void closeTraceFile() {
  if (isTraceFile(g_tr.out)) std::fclose(g_tr.out);
  g_tr.out = nullptr;
}

// ---- Writing ----

// A write to the trace file failed: close it, fall back to standard error
// with all flags reset, and tell the user.
void writeFailed() {
  // Copied before the reset, which empties fileName, because the message below still needs it.
  std::string name = g_tr.fileName;
  closeTraceFile();
  resetKeepingFile();
  showMessage(MSG_TRACE_WRITE_FAILED, name.c_str());
}

// Makes room for a record of n characters at the current position of a
// wrapping file and returns the offset right after it.
long wrapCheck(long n, bool addsLineEnd) {
  // Example with a maximum of 10240: at offset 10200 a record of 30 characters gives 10200 + 30 +
  // 18 = 10248, which is too much. Offsets 10200 to 10239 are filled with blanks, the record goes
  // to 35, and with an added line end the result is 35 + 30 + 1 = 66. On return the file stands
  // where the record must start.
  FILE *f = g_tr.out;
  long p = std::ftell(f);
  // Keeps records out of the header if the stream stands inside it.
  if (p < kFirstRecord) p = kFirstRecord;
  long m = static_cast<long>(g_tr.maxSize);
  if (p + n + kWrapReserve > m) {
    // Blanks out the rest of the file, so that the old marker and remains of older records do not
    // look like current data behind the last record before the wrap.
    std::fseek(f, p, SEEK_SET);
    for (long i = p; i < m; i++) {
      psYield(0);
      std::fputc(' ', f);
    }
    std::fflush(f);
    p = kFirstRecord;
  }
  long next = p + n + (addsLineEnd ? 1 : 0);
  // The header learns the next offset before the record is written; openWrapFile reads it to
  // continue there. The number is padded to the full 12 characters, so rewriting it leaves the
  // maximum behind it untouched.
  std::fseek(f, kNextOffsetPos, SEEK_SET);
  std::fprintf(f, "%-12lu", static_cast<unsigned long>(next));
  std::fflush(f);
  std::fseek(f, p, SEEK_SET);
  return next;
}

bool endsWithLineEnd(const std::string &s) { return !s.empty() && s.back() == '\n'; }

// Writes prefix and text to the current output. Returns the characters
// written, 0 when nothing was.
int writeOut(const std::string &prefix, const std::string &text, bool raw) {
  FILE *f = g_tr.out;
  if (!f) return 0;
  // The callback takes the place of the stream and gets prefix and text as separate calls of kind
  // 1. The null test above comes first, so even console output needs g_tr.out to be set;
  // trOpenTraceFile sets it to stderr for that case.
  if (g_tr.callbackActive && g_tr.callback) {
    if (!raw && !prefix.empty()) {
      int rc = g_tr.callback(1, prefix.c_str(), g_tr.callbackData);
      if (rc != 0) return rc;
    }
    if (g_tr.callback(1, text.c_str(), g_tr.callbackData) != 0) return 0;
    return static_cast<int>(prefix.size() + text.size());
  }
  std::string record = prefix + text;
  // Write errors on the standard streams are ignored. Standard error is itself what writeFailed
  // falls back to, so there is nowhere further to go.
  if (!isTraceFile(f)) {
    std::fputs(record.c_str(), f);
    std::fflush(f);
    return static_cast<int>(record.size());
  }
  bool ok;
  if (g_tr.wrap) {
    // Each record ends with exactly one line end; the marker behind it is
    // overwritten by the next record.
    bool addLineEnd = !endsWithLineEnd(record);
    long next = wrapCheck(static_cast<long>(record.size()), addLineEnd);
    if (addLineEnd) record += '\n';
    ok = std::fputs(record.c_str(), f) >= 0 && std::fputs(kEndOfData, f) >= 0;
    ok = std::fflush(f) == 0 && ok;
    // Moves back from behind the marker to its first character, so the next record covers it.
    // After a 30-character record at 35 with an added line end, the marker fills 66 to 78 and the
    // stream is put at 66.
    std::fseek(f, next, SEEK_SET);
  } else {
    ok = std::fputs(record.c_str(), f) >= 0;
    ok = std::fflush(f) == 0 && ok;
  }
  // The failed record is not repeated on the fallback stream; tracing continues there with the
  // next one.
  if (!ok) {
    writeFailed();
    return 0;
  }
  return static_cast<int>(record.size());
}

std::string linePrefix() {
  std::string prefix;
  if (TR_TIMESTAMP) {
    std::string date, time;
    localDateTime(date, time);
    prefix += format("%s %s.%04lu ", date.c_str(), time.c_str(),
                     static_cast<unsigned long>(platElapsedMs() % 1000));
  }
  if (TR_TID) {
    DWORD tid = GetCurrentThreadId();
    // trInit stores its own thread as owner, so a thread is announced only when it differs from
    // the one that wrote the previous line under TID. The tags are all 8 characters wide to keep
    // the arrow in one column.
    if (tid != g_tr.owner) {
      g_tr.owner = tid;
      int type = g_clientType ? g_clientType() : 0;
      const char *tag = type == 7 ? "(CAD)   " : type == 8 ? "(Agent) " : "        ";
      if (g_tr.out) {
        std::fprintf(g_tr.out, "%32s%s%s%s\n", "New", " thread ", tag, "================>");
        std::fflush(g_tr.out);
      }
    }
    prefix += format("[%u] ", static_cast<unsigned>(tid));
  }
  if (TR_TIMESTAMP || TR_PID || TR_TID) prefix += ": ";
  return prefix;
}

int writeLine(const std::string &text) { return writeOut(linePrefix(), text, false); }
int writeRaw(const std::string &text) { return writeOut(std::string(), text, true); }

// The timing line under INSTR: elapsed seconds and the difference to the
// previous timing line in milliseconds.
void timingLine(bool messageForm) {
  // The first call after trInit or trResetElapsed sets the zero point and reports 0 for both
  // values. Later calls at 2.0 s and 2.5 s after it report an elapsed time of 2.500 sec and a
  // difference of 500.0 msec for the second.
  TimeStamp t = now();
  double elapsed = 0, diff = 0;
  if (g_tr.restartTiming) {
    g_tr.base = t;
    g_tr.lastElapsed = 0;
    g_tr.restartTiming = 0;
  } else {
    elapsed = diffMicros(t, g_tr.base);
    diff = elapsed - g_tr.lastElapsed;
    g_tr.lastElapsed = elapsed;
  }
  std::string text;
  if (!messageForm) {
    text = format("Time: %9.3lf sec  Diff: %9.1lf msec,\n", elapsed / 1000000, diff / 1000);
  } else if (!messageTextOf(text, MSG_TIMING, elapsed / 1000000, diff / 1000)) {
    // The sample has already been stored by now, so the next difference counts from this call
    // although no line was written for it.
    return;
  }
  writeRaw(text);
}

// A text with the file-and-line prefix when PREFIX is on.
int writeWithSource(const char *file, unsigned line, const std::string &text, bool withSource) {
  // The source prefix goes out through writeLine and so carries the time and thread; the text
  // follows raw so that these are not repeated. In a wrapping file the two are separate records,
  // each with its own space check.
  if (TR_PREFIX && withSource) {
    int n = writeLine(sourcePrefix(file, line));
    return n + writeRaw(text);
  }
  return writeLine(text);
}

// Both are needed: g_trReady says trInit has run and trTerm has not, while enabled is the switch
// that trEnable, trDisable and the set-up calls move.
bool active() { return g_trReady && g_tr.enabled; }

// ---- Flag lists ----

std::string upper(const std::string &s) {
  std::string u = s;
  for (char &c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// Declared ahead because applyFlagWord calls it for the members of a group, while it calls
// applyFlagWord for each word.
int parseFlagList(const char *list, bool on);

// The next word of a list separated by blanks and tabs, with p moved behind
// it; false at the end of the list.
bool nextWord(const char *&p, std::string &word) {
  while (*p == ' ' || *p == '\t') p++;
  if (!*p) return false;
  const char *start = p;
  while (*p && *p != ' ' && *p != '\t') p++;
  word.assign(start, static_cast<size_t>(p - start));
  return true;
}

// Expects a word from nextWord, which is never empty, so word[0] can be read. A flag is set only
// when the list is being switched on and the word has no minus. A lone "-" leaves an empty name,
// which matches no row and is reported as a bad flag.
int applyFlagWord(const std::string &word, bool on) {
  bool negated = word[0] == '-';
  std::string name = negated ? word.substr(1) : word;
  uint8_t value = (on && !negated) ? 1 : 0;
  if (name == "ALL") {
    for (int i = 0; i < TR_FLAG_COUNT; i++)
      if (i != TF_TIMESTAMP && i != TF_PREFIX) trFlags[i] = value;
    // ALL leaves these four off, even if they were on before, so they have to be named after it,
    // as in "ALL INSTR". TIMESTAMP and PREFIX keep their state.
    trFlags[TF_INSTR] = trFlags[TF_INSTR_CLIENT] = 0;
    trFlags[TF_INSTR_VERBOSE] = trFlags[TF_INSTR_CLIENT_DETAIL] = 0;
    return 0;
  }
  // Groups are searched before single flags, so a group with the name of a flag would hide that
  // flag.
  for (const GroupRow &g : kGroups)
    if (name == g.name) return parseFlagList(g.members, value != 0);
  for (const FlagRow &r : kFlagRows) {
    if (name == r.name) {
      trFlags[r.index] = value;
      return 0;
    }
  }
  showMessage(MSG_BAD_TRACE_FLAG, word.c_str());
  return -1;
}

// Stops at the first unknown word and returns -1; the words before it have already taken effect. A
// null list counts as empty and succeeds.
int parseFlagList(const char *list, bool on) {
  const char *p = list ? list : "";
  std::string word;
  while (nextWord(p, word))
    if (applyFlagWord(upper(word), on) != 0) return -1;
  return 0;
}

// ---- Opening the trace file ----

std::string takeToken(const char *name) {
  const char *p = name;
  while (*p == ' ' || *p == '\t') p++;
  if (*p == '"' || *p == '\'') {
    // A quoted name may contain blanks and ends at the same kind of quote that opened it. Without
    // a closing quote the rest of the text is the name. Whatever follows the name is ignored.
    char quote = *p++;
    const char *end = std::strchr(p, quote);
    return end ? std::string(p, static_cast<size_t>(end - p)) : std::string(p);
  }
  const char *start = p;
  while (*p && *p != ' ' && *p != '\t') p++;
  return std::string(start, static_cast<size_t>(p - start));
}

bool writeNewHeader(FILE *f) {
  std::fseek(f, 0, SEEK_SET);
  // The literal 35 is the next offset of an empty file and must equal kFirstRecord. With the line
  // feed the header is 35 characters long as long as the maximum has at most 10 digits, which any
  // 32-bit value satisfies.
  int n = std::fprintf(f, "VELD trace  35          %-10lu\n",
                       static_cast<unsigned long>(g_tr.maxSize));
  std::fflush(f);
  return n > 0 && std::fseek(f, kFirstRecord, SEEK_SET) == 0;
}

FILE *createWrapFile(const std::string &name) {
  // Mode "w+" empties a file that already exists, which is how openWrapFile discards contents it
  // cannot continue.
  FILE *f = platFopen(name.c_str(), "w+");
  if (!f) return nullptr;
  if (!writeNewHeader(f)) {
    std::fclose(f);
    return nullptr;
  }
  return f;
}

// Reads a decimal field of the header; -1 when it holds no number.
long headerNumber(const char *field, size_t len) {
  std::string s(field, len);
  size_t i = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') i++;
  if (i == 0) return -1;
  for (size_t j = i; j < s.size(); j++)
    if (s[j] != ' ') return -1;
  errno = 0;
  long v = std::strtol(s.c_str(), nullptr, 10);
  return errno ? -1 : v;
}

FILE *openWrapFile(const std::string &name) {
  // Mode "r+" keeps the contents and allows writing at any offset, which append mode would not. It
  // fails for a file that does not exist, hence the step to createWrapFile.
  FILE *f = platFopen(name.c_str(), "r+");
  if (!f) return createWrapFile(name);
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  char head[kFirstRecord] = {};
  std::fseek(f, 0, SEEK_SET);
  size_t got = std::fread(head, 1, sizeof head, f);
  long m = static_cast<long>(g_tr.maxSize);
  // The mark alone is not enough: both number fields must have been read, so at least 34 bytes are
  // required.
  bool isTrace = got >= static_cast<size_t>(kMaxSizePos + kMaxSizeLen) &&
                 std::memcmp(head, kWrapMark, kWrapMarkLen) == 0;
  if (!isTrace) {
    // Without the mark, a file larger than the maximum is emptied and started again. A smaller one
    // keeps its length, and the header replaces its first 35 bytes.
    if (size > m) {
      std::fclose(f);
      return createWrapFile(name);
    }
    if (!writeNewHeader(f)) {
      std::fclose(f);
      return nullptr;
    }
    return f;
  }
  // The stored maximum may be smaller than the one now asked for, since the file can still grow,
  // but not larger. The next offset has to lie within the file, or the seek below would leave a
  // gap.
  long storedMax = headerNumber(head + kMaxSizePos, kMaxSizeLen);
  long next = headerNumber(head + kNextOffsetPos, kNextOffsetLen);
  // A header whose numbers do not describe this file is not reused.
  if (storedMax < 0 || storedMax > m || storedMax < static_cast<long>(kMinReusedMax) ||
      size > m || next < 0 || next > size) {
    std::fclose(f);
    return createWrapFile(name);
  }
  // Records the new maximum in place. The field keeps its 10 characters, so the line end behind it
  // stays where it is.
  std::fseek(f, kMaxSizePos, SEEK_SET);
  std::fprintf(f, "%-10lu", static_cast<unsigned long>(m));
  std::fflush(f);
  if (next < kFirstRecord) next = kFirstRecord;
  std::fseek(f, next, SEEK_SET);
  return f;
}

// ---- Instrumentation ----

struct Section {
  const char *name;
  double total;
  double entered;
  unsigned count;
};

struct DetailState {
  // Name of the sample point. charged is the section that receives the time just ended, and
  // entered is the section whose clock starts now; both index g_detailSections.
  const char *name;
  int charged;  // -1: reset
  int entered;
};

Section g_clientSections[4] = {
    {"Client        ", 0, 0, 0},
    {"Server        ", 0, 0, 0},
    {"Network Send  ", 0, 0, 0},
    {"Network Recv  ", 0, 0, 0},
};
const char *const kClientStates[6] = {
    "Entry               ", "Before Network Send ", "After Network Send  ",
    "Before Network Recv ", "After Network Recv  ", "Exit                ",
};
// Section that receives the time since the previous state. The span between After Network Send (2)
// and Before Network Recv (3) is charged to section 1, Server, as the client is waiting then.
// State 0 returns before the lookup, so -1 is not used as an index.
const int kClientCharged[6] = {-1, 0, 2, 1, 3, 0};

Section g_detailSections[13] = {
    {"Client        ", 0, 0, 0}, {"Client Setup  ", 0, 0, 0}, {"Process Dirs  ", 0, 0, 0},
    {"Solve Tree    ", 0, 0, 0}, {"Compute       ", 0, 0, 0}, {"Transaction   ", 0, 0, 0},
    {"BeginTxn Verb ", 0, 0, 0}, {"File I/O      ", 0, 0, 0}, {"Compression   ", 0, 0, 0},
    {"Data Verb     ", 0, 0, 0}, {"Confirm Verb  ", 0, 0, 0}, {"EndTxn Verb   ", 0, 0, 0},
    {"Client Cleanup", 0, 0, 0},
};
constexpr int kTransaction = 5;
constexpr int kClientSetup = 1;
// Transaction, section 5, is the frame around the others: a Before state charges it and enters the
// inner section, and the matching After state charges the inner section and enters 5 again. The
// row number is the state passed to trInstrClientDetail, so rows must not be reordered.
const DetailState kDetailStates[20] = {
    {"Entry               ", -1, 1},
    {"Before Process Dirs ", 5, 2}, {"After Process Dirs  ", 2, 5},
    {"Before Solve Tree   ", 5, 3}, {"After Solve Tree    ", 3, 5},
    {"Before Compute      ", 5, 4}, {"After Compute       ", 4, 5},
    {"Before BeginTxn Verb", 5, 6}, {"After BeginTxn Verb ", 6, 5},
    {"Before File I/O     ", 5, 7}, {"After File I/O      ", 7, 5},
    {"Before Compression  ", 5, 8}, {"After Compression   ", 8, 5},
    {"Before Data Verb    ", 5, 9}, {"After Data Verb     ", 9, 5},
    {"Before Confirm Verb ", 5, 10}, {"After Confirm Verb  ", 10, 5},
    {"Before EndTxn Verb  ", 5, 11}, {"After EndTxn Verb   ", 11, 5},
    {"Exit                ", 12, 0},
};

const std::string kDashes = "\n" + std::string(66, '-') + "\n";

void instrHeader() {
  if (!TR_INSTR_VERBOSE) return;
  writeRaw("\nTimes (sec) and difference from previous time (msec):\n");
  writeRaw("Sample                   Current   Difference  Updated Section  Updated Time\n");
  writeRaw(kDashes);
  writeRaw("Entry\n");
}

// Prints the sections from first to last, both included. With a total of 3000000 microseconds and
// a count of 4 the line shows 3.000 sec and an average of 750.0 msec; a section that was not used
// shows 0 instead of dividing by zero.
void instrSummary(const char *title, double elapsed, Section *sections, int first, int last,
                  bool detailed) {
  writeRaw(kDashes);
  writeRaw(format("%s: %9.3lf sec\n", title, elapsed / 1000000));
  writeRaw("\nSection      Total Time(sec)  Average Time(msec)  Frequency used\n");
  writeRaw(kDashes);
  for (int i = first; i <= last; i++) {
    const Section &s = sections[i];
    double avg = s.count ? s.total / 1000 / s.count : 0;
    writeRaw(format(detailed ? "%s  %9.3lf      %9.1lf      %9u\n"
                             : "%s  %9.3lf      %9.1lf       %9u\n",
                    s.name, s.total / 1000000, avg, s.count));
  }
  writeRaw(kDashes);
}

void resetSections(Section *sections, int count) {
  for (int i = 0; i < count; i++) {
    sections[i].total = 0;
    sections[i].entered = 0;
    sections[i].count = 0;
  }
}

// Receives the pieces of a dump from pkTraceDump; ctx must be the std::string that trDumpBuffer
// passes along.
void appendDump(const char *text, void *ctx) { static_cast<std::string *>(ctx)->append(text); }

}  // namespace

// ---- Set-up and control ----

const char *trFlagName(int idx) {
  for (const FlagRow &r : kFlagRows)
    if (r.index == idx) return r.name;
  return "UNKNOWN";
}

// Does nothing when the trace is already set up. Otherwise it drops the earlier output pointer and
// callback, so trSetOutputCallback has to come after it. The flag array is not cleared, and
// tracing stays off until a flag, open or enable call.
int trInit() {
  if (g_trReady) return 0;
  g_tr = TraceObj{};
  psMutexInit(&g_tr.lock);
  g_tr.owner = GetCurrentThreadId();
  g_tr.restartTiming = 1;
  g_tr.firstFlags = 1;
  g_testFlagsTouched = false;
  g_trReady = true;
  return 0;
}

void trReset() {
  // An open trace file is closed here, so that no stream is ever dropped
  // while still open.
  if (isTraceFile(g_tr.out)) closeTraceFile();
  resetKeepingFile();
}

int trSetTraceFlags(const char *list) {
  // The defaults are set before the list is read, so that a first list such as "ALL -PREFIX" can
  // still take one of them off.
  if (g_tr.firstFlags) {
    trFlags[TF_TIMESTAMP] = 1;
    trFlags[TF_PREFIX] = 1;
    g_tr.firstFlags = 0;
  }
  int rc = parseFlagList(list, true);
  // Computed from the whole array after parsing, because the list may also have cleared
  // communication flags. This and the enabling happen even if the list held a bad word; only the
  // return code tells.
  g_tr.commTrace = anyCommFlagOn() ? 1 : 0;
  g_tr.changeCount++;
  g_tr.enabled = 1;
  return rc;
}

// Words have the form NAME or NAME:number. "POLLDELAYTIME:30 NODATA" stores {1, 30} in slot 23 and
// {1, 0} in slot 1. Text after the colon that is no number counts as 0. An unknown name ends the
// call with -1, and the slots set before it keep their values.
int trSetTestFlags(const char *list) {
  if (!g_testFlagsTouched) {
    for (TestFlag &t : trTestFlags) t = {0, 0};
    g_testFlagsTouched = true;
  }
  std::string all = upper(list ? list : "");
  const char *p = all.c_str();
  int rc = 0;
  std::string word;
  while (nextWord(p, word)) {
    std::string name = word;
    int32_t value = 0;
    size_t colon = word.find(':');
    if (colon != std::string::npos) {
      name = word.substr(0, colon);
      long v = std::strtol(word.c_str() + colon + 1, nullptr, 10);
      // Limits the number to the 32 bits of the stored value, where long is wider, instead of
      // letting the cast cut off its upper bits.
      value = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
    }
    if (name == "ALL") {
      for (int i = 1; i < TR_TEST_FLAG_COUNT; i++) trTestFlags[i] = {1, value};
      continue;
    }
    int slot = -1;
    for (const TestRow &r : kTestRows)
      if (name == r.name) slot = r.slot;
    if (slot < 0) {
      std::fprintf(stderr, "Trace flag: '%s' not a valid trace flag\n", name.c_str());
      rc = -1;
      break;
    }
    trTestFlags[slot] = {1, value};
  }
  g_tr.changeCount++;
  return rc;
}

// Needs trInit first, for the lock. Only a name that is too long gives -1; a file that cannot be
// opened is shown to the user, the trace falls back to standard error, and the result is still 0.
int trOpenTraceFile(const char *nameArg) {
  const char *given = nameArg ? nameArg : "";
  // Measures the argument as given, including blanks and quotes, before takeToken shortens it.
  if (std::strlen(given) > kMaxNameLen) {
    showMessage(MSG_TRACE_NAME_TOO_LONG, given);
    return -1;
  }
  psMutexLock(&g_tr.lock);
  std::string name = takeToken(given);
  FILE *opened = nullptr;
  if (strcasecmp(name.c_str(), "CONSOLE") == 0) {
    // The console has no file name. The empty name leads into the standard error branch below,
    // which supplies the stream that writeOut requires even if the callback takes the text.
    name.clear();
    if (g_tr.callback)
      g_tr.callbackActive = g_tr.callback(0, nullptr, g_tr.callbackData) == 0 ? 1 : 0;
  }
  if (name == "STDOUT") {
    closeTraceFile();
    g_tr.wrap = 0;
    g_tr.out = stdout;
    trPrintMsg(__FILE__, __LINE__, MSG_OUTPUT_STDOUT);
  } else if (name.empty()) {
    closeTraceFile();
    g_tr.out = stderr;
    trPrintMsg(__FILE__, __LINE__, MSG_OUTPUT_STDERR);
  } else {
    // The old file is closed before the new one is opened, so its buffered text is on disk when
    // the same name is opened again, as trSetMaxSize does.
    closeTraceFile();
    FILE *f = g_tr.wrap ? openWrapFile(name) : platFopen(name.c_str(), "a");
    if (!f) {
      showMessage(MSG_TRACE_OPEN_FAILED, name.c_str());
      resetKeepingFile();
      psMutexUnlock(&g_tr.lock);
      return 0;
    }
    g_tr.out = f;
    opened = f;
    std::snprintf(g_tr.fileName, sizeof g_tr.fileName, "%s", name.c_str());
    // With a size limit given, tracing is switched on before the opening lines so that they reach
    // the file. Otherwise those lines appear only if tracing was already enabled, because enabled
    // is set after them.
    if (g_tr.maxSizeGiven) {
      g_tr.enabled = 1;
      trFlags[TF_TIMESTAMP] = 1;
      trFlags[TF_PREFIX] = 1;
    }
    std::string date, time;
    localDateTime(date, time);
    trPrintMsg(__FILE__, __LINE__, MSG_OUTPUT_FILE, name.c_str());
    trPrintMsg(__FILE__, __LINE__, MSG_WRAP_SIZE_KB, static_cast<int>(g_tr.maxSize / 1024));
    trPrintMsg(__FILE__, __LINE__, MSG_OUTPUT_OPENED_AT, date.c_str(), time.c_str());
  }
  g_tr.enabled = 1;
  trPrintMsg(__FILE__, __LINE__, MSG_CLIENT_VERSION, kVersion, kRelease, kLevel, kSublevel,
             kSuffix);
  // A file that failed while the opening lines were written is gone again.
  if (!opened || g_tr.out == opened)
    std::snprintf(g_tr.fileName, sizeof g_tr.fileName, "%s", name.c_str());
  psMutexUnlock(&g_tr.lock);
  return 0;
}

// The size is in bytes and turns on wrapping. A file already in use is opened again through
// trOpenTraceFile, so that it gets, or is checked for, a wrap header.
void trSetMaxSize(uint32_t bytes) {
  if (g_tr.maxSizeGiven) return;
  if (bytes > 0) {
    g_tr.maxSize = bytes;
    g_tr.wrap = 1;
    g_tr.maxSizeGiven = 1;
  }
  if (isTraceFile(g_tr.out)) {
    std::string name = g_tr.fileName;
    // Reopening the file in use: a failure leaves the trace on its fallback stream.
    static_cast<void>(trOpenTraceFile(name.c_str()));
  }
}

// Only stores the pair. The callback starts to receive text once trOpenTraceFile is called with
// CONSOLE and the call of kind 0 returns 0.
void trSetOutputCallback(TrOutputCallback callback, void *userData) {
  g_tr.callback = callback;
  g_tr.callbackData = userData;
}

void trEnable() { g_tr.enabled = 1; }
void trDisable() { g_tr.enabled = 0; }
int trIsEnabled() { return g_tr.enabled; }
int trIsActive() { return active() ? 1 : 0; }
int trIsCommTraceOn() { return g_tr.commTrace; }
FILE *trGetFile() { return g_tr.out; }
// Hands the stream to the trace: unless it is stdout or stderr, closeTraceFile or trTerm will
// close it. The previous stream is not closed here, so a caller that replaces one can fetch it
// first with trGetFile.
void trSetFile(FILE *stream) { g_tr.out = stream; }
void trResetElapsed() { g_tr.restartTiming = 1; }

// The stream and name are saved first because the reset clears both. The callback then hears kind
// 2 whether or not it was active, and the file is closed last, when g_tr.out no longer refers to
// it. After this the lock is gone, and trInit must run before a file can be opened again.
void trTerm() {
  FILE *f = g_tr.out;
  std::string name = g_tr.fileName;
  if (g_tr.wrap && isTraceFile(f)) {
    std::fputs("end of data - close\n\n", f);
  }
  g_tr.out = nullptr;  // the file is closed below, not by the reset
  resetKeepingFile();
  if (g_tr.callback) {
    g_tr.callback(2, nullptr, g_tr.callbackData);
    g_tr.callbackActive = 0;
  }
  if (isTraceFile(f)) {
    bool ok = std::fflush(f) == 0;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) showMessage(MSG_TRACE_CLOSE_FAILED, name.c_str());
  }
  g_tr.out = stderr;
  psMutexDestroy(&g_tr.lock);
  g_trReady = false;
}

void trShowFlags(const char *selector) {
  if (!active() || !selector) return;
  // Only the first letter counts, in either case: e lists the flags that are on, f those that are
  // off, and g the state of them all. The lists go to standard output, not to the trace.
  char sel = static_cast<char>(std::tolower(static_cast<unsigned char>(selector[0])));
  if (sel == 'e' || sel == 'f') {
    showMessage(sel == 'e' ? MSG_FLAGS_ENABLED : MSG_FLAGS_DISABLED);
    for (const FlagRow &r : kFlagRows)
      if ((trFlags[r.index] != 0) == (sel == 'e')) std::printf("          %s\n", r.name);
  } else if (sel == 'g') {
    showMessage(MSG_FLAGS_ALL);
    for (int i = 0; i < TR_FLAG_COUNT; i++) {
      showMessage(trFlags[i] ? MSG_FLAG_ON : MSG_FLAG_OFF, trFlagName(i));
      std::fputs(i % 2 == 0 ? "        " : "\n", stdout);
    }
    std::fputs("\n", stdout);
  }
  std::fflush(stdout);
}

void trShowSettings() {
  if (!active()) return;
  std::string text;
  if (messageTextOf(text, MSG_SETTINGS_HEAD)) writeLine(text);
  bool any = false;
  for (const FlagRow &r : kFlagRows) {
    if (!trFlags[r.index]) continue;
    // The first name opens the list on a new indented line and later ones follow a comma, as in
    // "API, COMM". any also records afterwards whether a flag was on at all.
    writeRaw(format(any ? ", %s" : "\n  %s", r.name));
    any = true;
  }
  bool ok;
  if (any) {
    writeRaw("\n\n");
    if (g_tr.out == stderr)
      ok = messageTextOf(text, MSG_OUTPUT_STDERR);
    else if (g_tr.out == stdout)
      ok = messageTextOf(text, MSG_OUTPUT_STDOUT);
    else
      ok = messageTextOf(text, MSG_OUTPUT_FILE, g_tr.fileName);
  } else {
    ok = messageTextOf(text, MSG_SETTINGS_NO_FLAGS);
  }
  if (ok) writeRaw(text);
}

// ---- Writers ----

int trPrintf(const char *file, unsigned line, const char *fmt, ...) {
  // Tested before formatting, so a call on an inactive trace does not pay for building the text.
  if (!g_tr.out || !active()) return 0;
  va_list ap;
  va_start(ap, fmt);
  std::string text = vformat(fmt, ap);
  va_end(ap);
  // The timing line goes out ahead of the text it belongs to.
  if (TR_INSTR) timingLine(false);
  return writeWithSource(file, line, text, true);
}

int trPrintMsg(const char *file, unsigned line, int msgNum, ...) {
  if (!active()) return 0;
  va_list ap;
  va_start(ap, msgNum);
  std::string text;
  bool ok = messageText(text, msgNum, ap);
  va_end(ap);
  if (!ok) return 0;
  if (TR_INSTR) timingLine(true);
  return writeWithSource(file, line, text, true);
}

int trPrintMsgIf(const char *file, unsigned line, int flag, int msgNum, ...) {
  // The flag is tested before the message text is fetched. A null file or a line of 0 below
  // suppresses the source prefix even under PREFIX.
  if (!flagIsOn(flag) || !g_tr.out || !active()) return 0;
  va_list ap;
  va_start(ap, msgNum);
  std::string text;
  bool ok = messageText(text, msgNum, ap);
  va_end(ap);
  if (!ok) return 0;
  if (TR_INSTR) timingLine(false);
  return writeWithSource(file, line, text, file && line);
}

namespace {

// The error-log copy and the trace line of trLogPrintf and of trLogMsg for
// message numbers of 10000 and above. Returns the error log's return code.
int logAndTrace(const char *file, unsigned line, int flag, const std::string &body,
                int *written) {
  std::string text;
  if (TR_PREFIX) text = sourcePrefix(file, line);
  text += body;
  int rc = logToErrorLog(text);
  *written = 0;
  if (active() && (TR_ERROR || flagIsOn(flag))) *written = writeLine(text);
  return rc;
}

}  // namespace

int trLogPrintf(const char *file, unsigned line, int flag, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string body = vformat(fmt, ap);
  va_end(ap);
  int written;
  logAndTrace(file, line, flag, body, &written);
  return written;
}

int trLogMsg(const char *file, unsigned line, int flag, int msgNum, ...) {
  va_list ap;
  va_start(ap, msgNum);
  std::string text;
  bool ok = messageText(text, msgNum, ap);
  va_end(ap);
  if (!ok) return 0;
  // Numbers from 10000 go to the error log and perhaps the trace; smaller ones go to the trace
  // alone. For the first group an error log code of 5 is returned as -5, but while the trace is
  // inactive the result is 0.
  if (msgNum >= 10000) {
    int written;
    int rc = logAndTrace(file, line, flag, text, &written);
    if (!active()) return 0;
    return rc != 0 ? -rc : static_cast<int>(text.size());
  }
  // Passed as an argument to "%s", so that percent signs in the message text are not read as
  // format directives.
  if (TR_ERROR || flagIsOn(flag)) trPrintf(file, line, "%s", text.c_str());
  return static_cast<int>(text.size());
}

int trPrintfRaw(const char *fmt, ...) {
  if (!g_tr.out || !active()) return 0;
  va_list ap;
  va_start(ap, fmt);
  std::string text = vformat(fmt, ap);
  va_end(ap);
  return writeRaw(text);
}

int trDumpBuffer(const void *data, size_t length, int mode) {
  if (!g_tr.out || !active() || !data) return 0;
  std::string text;
  pkTraceDump(data, length, mode, appendDump, &text);
  if (g_tr.callbackActive && g_tr.callback) {
    g_tr.callback(1, text.c_str(), g_tr.callbackData);
    return static_cast<int>(text.size());
  }
  FILE *f = g_tr.out;
  if (g_tr.wrap && isTraceFile(f)) {
    long n = static_cast<long>(length);
    // Length the dump is expected to take: two characters per byte in modes 2 and 3, and in mode 3
    // also a separator between groups of 4 and of 32 bytes. For 40 bytes in mode 3 that is 80 + 9
    // + 1 = 90. The next offset comes from this number, not from the text, so it has to be kept in
    // step with the layout pkTraceDump produces.
    long estimate = n;
    if (mode == 2) {
      estimate = 2 * n;
    } else if (mode == 3) {
      estimate = 2 * n;
      if (n > 4) estimate += (n - 1) / 4;
      if (n > 32) estimate += (n - 1) / 32;
    }
    long next = wrapCheck(estimate, false);
    bool ok = std::fputs(text.c_str(), f) >= 0;
    ok = std::fflush(f) == 0 && ok;
    std::fseek(f, next, SEEK_SET);
    if (!ok) {
      writeFailed();
      return 0;
    }
    return static_cast<int>(text.size());
  }
  return writeRaw(text);
}

// ---- Instrumentation ----

void trInstrClient(unsigned state) {
  if (!active()) return;
  if (state > 5) {
    writeLine(format("wrong state: %u for trace INSTR_CLIENT\n", state));
    return;
  }
  if (state == 0) {
    g_tr.base = now();
    g_tr.lastElapsed = 0;
    resetSections(g_clientSections, 4);
    instrHeader();
    return;
  }
  double elapsed = diffMicros(now(), g_tr.base);
  double diff = elapsed - g_tr.lastElapsed;
  g_tr.lastElapsed = elapsed;
  Section &s = g_clientSections[kClientCharged[state]];
  s.total += diff;
  s.count++;
  if (TR_INSTR_VERBOSE)
    writeRaw(format("%s: %9.3lf   %9.1lf    %s   %9.3lf\n", kClientStates[state],
                    elapsed / 1000000, diff / 1000, s.name, s.total / 1000000));
  if (state == 5)
    instrSummary("\n\nFinal Instrumentation statistics\n\nElapsed time", elapsed,
                 g_clientSections, 0, 3, false);
}

void trInstrClientDetail(unsigned state) {
  if (!active()) return;
  if (state > 19) {
    writeLine(format("wrong state: %u for trace INSTR_CLIENT_DETAIL\n", state));
    return;
  }
  if (state == 0) {
    g_tr.base = now();
    resetSections(g_detailSections, 13);
    g_tr.prevDetailState = 0;
    instrHeader();
    return;
  }
  const DetailState &st = kDetailStates[state];
  double elapsed = diffMicros(now(), g_tr.base);
  // The first state after Entry closes the setup phase, so its time goes to Client Setup whatever
  // the table says. Example: Entry at 0, state 9 at 100 ms and state 10 at 130 ms charge 100 ms to
  // setup and 30 ms to File I/O, and Transaction is entered at 130.
  int charged = g_tr.prevDetailState == 0 ? kClientSetup : st.charged;
  // No state enters Client Cleanup, so at Exit its time is counted from the last return to
  // Transaction.
  double from = state == 19 ? g_detailSections[kTransaction].entered
                            : g_detailSections[charged].entered;
  double diff = elapsed - from;
  Section &s = g_detailSections[charged];
  s.total += diff;
  s.count++;
  g_detailSections[st.entered].entered = elapsed;
  g_tr.prevDetailState = static_cast<int32_t>(state);
  if (TR_INSTR_VERBOSE)
    writeRaw(format("%s  %9.3lf   %9.1lf    %s   %9.3lf\n", st.name, elapsed / 1000000,
                    diff / 1000, s.name, s.total / 1000000));
  if (state == 19)
    instrSummary("\n\nFinal Detailed Instrumentation statistics\n\nElapsed time", elapsed,
                 g_detailSections, 1, 12, true);
}

// ---- Trace console ----

namespace {
// Write end of the pipe that feeds the console program's standard input. It is owned here and
// closed by kind 2 of psTraceConsoleSink or by the next start.
HANDLE g_consolePipe = nullptr;
constexpr const char *kConsoleProgram = "tailpane.exe";
constexpr const char *kConsoleGreeting = "VELD Trace Started\r\n";
}  // namespace

int psStartTraceConsole() {
  if (g_consolePipe) {  // a console started before is let go
    CloseHandle(g_consolePipe);
    g_consolePipe = nullptr;
  }
  SECURITY_ATTRIBUTES sa = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return 0;
  // The pipe was created with both ends inheritable. The write end must not reach the child:
  // holding it itself, the child would not see the end of its input when this process closes the
  // pipe.
  if (!SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0)) {
    CloseHandle(readEnd);
    CloseHandle(writeEnd);
    return 0;
  }
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = readEnd;
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi = {};
  char commandLine[32];
  std::snprintf(commandLine, sizeof commandLine, "%s", kConsoleProgram);
  // Handle inheritance is switched on here because the child has to receive the read end as its
  // standard input.
  if (!CreateProcessA(nullptr, commandLine, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                      &pi)) {
    CloseHandle(readEnd);
    CloseHandle(writeEnd);
    return 0;
  }
  g_consolePipe = writeEnd;
  // Done after the child was created, so the child keeps the earlier standard error handle while
  // this process now points to the pipe.
  bool ok = SetStdHandle(STD_ERROR_HANDLE, writeEnd) != 0;
  DWORD written = 0;
  DWORD len = static_cast<DWORD>(std::strlen(kConsoleGreeting));
  ok = WriteFile(writeEnd, kConsoleGreeting, len, &written, nullptr) && ok;
  // Closing these handles does not end the console program; it only gives up this process's
  // references. The read end goes too, so that writes fail once the child is gone instead of
  // filling a pipe nobody reads.
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  CloseHandle(readEnd);
  return ok ? 1 : 0;
}

// Has the form of an output callback: kind 0 starts the console, 1 writes text and 2 closes the
// pipe. It returns 0 for success, which trOpenTraceFile takes as the sign to make the callback
// active. Kind 2 may be repeated, since the handle is set to null.
int psTraceConsoleSink(int kind, const char *text, void *) {
  switch (kind) {
    case 0:
      return psStartTraceConsole() ? 0 : -1;
    case 1: {
      if (!text || !g_consolePipe) return -1;
      DWORD len = static_cast<DWORD>(std::strlen(text));
      DWORD written = 0;
      return WriteFile(g_consolePipe, text, len, &written, nullptr) ? 0 : -1;
    }
    case 2:
      if (g_consolePipe) CloseHandle(g_consolePipe);
      g_consolePipe = nullptr;
      return 0;
    default:
      return -1;
  }
}

// ---- Seams ----

void trSetMessageHooks(const TrMessageHooks *hooks) {
  // The structure is copied, so the caller need not keep it. Null removes the hooks.
  g_hooks = hooks ? *hooks : TrMessageHooks{nullptr, nullptr, nullptr};
}

// Null is allowed; linePrefix then uses type 0 and leaves the tag blank.
void trSetClientTypeHook(TrClientTypeFn fn) { g_clientType = fn; }

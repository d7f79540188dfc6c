// The error log, the schedule log and client event records. Both logs are
// opened, appended to and closed for every line so that they survive a crash.
// The error log is pruned by age once per run; the pruned log is complete on
// disk before it replaces the old one, so a failure at any step leaves a
// whole log behind. Event records never grow past the caller's buffer.

#include "veqnls.h"

#include "drivetable.h"
#include "nlsfmt.h"
#include "nltext.h"
#include "ntutil.h"
#include "platreplace.h"
#include "pshooks.h"
#include "trace.h"
#include "vdmem.h"
#include "vdrc.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kPruneChunk = 512;     // pieces of up to 511 characters
constexpr size_t kSchedTextMax = 1023;  // schedule-log text after conversion
constexpr size_t kDateChars = 10;
const char kPruneTempName[] = "vldprune.log";
const char kPruneSaveName[] = "vlderlog.pru";
constexpr mode_t kNewLogMode = 0666;  // less the umask, as a log made by appending

nlsPrivData *priv() { return nlGetGlobal()->privData; }

// The part of a client path after its last backslash (or slash).
std::string fileNameOf(const std::string &path) {
  size_t p = path.find_last_of("\\/");
  return p == std::string::npos ? path : path.substr(p + 1);
}

// The client path's directory with its final separator, empty when none.
std::string dirOf(const std::string &path) {
  size_t p = path.find_last_of("\\/");
  return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

// Pruning runs of this process: a pruning yields to the front end line
// after line while it holds the log's lock, and what the front end does
// then (a window message it pumps) may log a line. Such a line does not
// wait for a lock this process may hold itself: it is written at once.
std::atomic<int> g_pruning{0};

// Opens the path, else its file name in the current directory; *opened,
// when given, receives the name of the one opened. The logs are shared by
// every client process on the machine (the scheduler, the console, the
// window client), and one of them may replace a log with its pruned copy:
// each open holds the log's lock until it is closed, so a line waits while
// the log is pruned and lands in the pruned copy, and two pruners take
// turns.
// The error log may hold what a user would not show everyone (names of
// files, of nodes, what failed): a log this process makes is readable and
// writable by its owner only. A log that exists keeps the mode it has.
void createOwnerOnly(const std::string &clientPath) {
  const auto host = platToHostPath(clientPath);
  if (!host) return;
  const int fd = ::open(host->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

FILE *openWithFallback(const std::string &path, const char *mode, std::string *opened = nullptr,
                       bool ownerOnly = false) {
  std::string name = path;
  const int waitMs = g_pruning.load() > 0 ? 0 : -1;
  if (ownerOnly) createOwnerOnly(name);
  FILE *f = platFopenLocked(name.c_str(), mode, waitMs);
  if (!f) {
    name = fileNameOf(path);
    if (ownerOnly) createOwnerOnly(name);
    f = platFopenLocked(name.c_str(), mode, waitMs);
    // A log written somewhere else than where it was asked for is said so,
    // once for each log in the process. The log is let go while it is said
    // (a front end may show the warning and wait for the user), and opened
    // again after.
    static std::set<std::string> told;
    if (f && mode[0] != 'r' && name != path && told.insert(path).second) {
      std::fclose(f);
      char line[1400];
      std::snprintf(line, sizeof line,
                    "VEQ0116W The log file '%s' cannot be written there (its folder may not exist); it is "
                    "written to '%s' in the current folder.\n",
                    path.c_str(), name.c_str());
      nlSendToOutput(NL_SEV_WARNING, line);
      f = platFopenLocked(name.c_str(), mode, waitMs);
    }
  }
  if (f && opened) *opened = name;
  return f;
}

int eventSeverity(int severity) {
  switch (severity) {
  case 1: return 7;
  case 4: return 2;
  case 5: return 3;
  case 6: return 4;
  case 7: return 5;
  default: return 0;
  }
}

} // namespace

uint16_t nlLogRetentionDays(const NlsLogSettings *settings) {
  return settings && settings->errorLogRetention ? *settings->errorLogRetention : NL_RETENTION_NEVER;
}

char nlLogSaveSelector(const NlsLogSettings *settings) {
  return settings && settings->errorLogSave ? static_cast<char>(*settings->errorLogSave) : 'D';
}

int nlLogClientType(const NlsLogSettings *settings) {
  return settings && settings->clientType ? *settings->clientType : 0;
}

void nlSetErrorLogPath(const char *path) {
  nlsPrivData *pd = priv();
  if (!pd || !path) return;
  size_t n = std::strlen(path) + 1;
  char *copy = static_cast<char *>(vdmemAlloc(static_cast<long>(n), __FILE__, __LINE__));
  if (!copy) return;
  std::memcpy(copy, path, n);
  if (pd->errorLogPath) vdmemFree(pd->errorLogPath, __FILE__, __LINE__);
  pd->errorLogPath = copy;
}

int LogMsg(const char *text) {
  nlsPrivData *pd = priv();
  const NlsLogSettings *settings = nlGetLogSettings();
  if (!pd || !settings || !nlGetLogging()) return 0;
  if (!pd->errorLogPath) return RC_LOG_NO_NAME;
  if (!text) text = "";
  std::string path = pd->errorLogPath;

  FILE *f = openWithFallback(path, "a", nullptr, true);
  if (!f) {
    if (!pd->openFailureReported) {
      pd->openFailureReported = 1;
      char line[1400];
      std::snprintf(line, sizeof line,
                    "\nVEQ0110E LogMsg: Unable to open error log file '%s' for output.\n",
                    fileNameOf(path).c_str());
      int err = errno;
      nlSendToOutput(NL_SEV_ERROR, line);
      if (nlLogClientType(settings) != NL_CLIENT_TYPE_API) {
        errno = err;
        std::perror("LogMsg");
      }
      if (TR_NLS) trPrintf(__FILE__, __LINE__, "%s", line);
    }
    return RC_LOG_CANT_OPEN;
  }
  pd->errorLog = f;

  if (!pd->prunedThisRun) {
    if (nlLogRetentionDays(settings) == NL_RETENTION_NEVER) {
      if (TR_GENERAL)
        trPrintf(__FILE__, __LINE__, "Error log not pruned: errorlogret set to no pruning\n");
      pd->prunedThisRun = 1;
    } else {
      if (nlPruneErrorLog() == -1) return RC_LOG_CANT_OPEN;
      f = openWithFallback(path, "a", nullptr, true);
      if (!f) {
        if (TR_GENERAL)
          trPrintf(__FILE__, __LINE__, "Couldn't open <%s> for logging after pruning.\n",
                   path.c_str());
        return RC_LOG_CANT_OPEN;
      }
      pd->errorLog = f;
    }
  }

  char date[32], time[32];
  nlTextNow(date, sizeof date, time, sizeof time);
  size_t len = std::strlen(text);
  bool hasNewline = len > 0 && text[len - 1] == '\n';
  int written = std::fprintf(f, hasNewline ? "%s %s %s" : "%s %s %s\n", date, time, text);
  bool failed = written < 0 || std::fflush(f) != 0 || std::ferror(f);
  if (std::fclose(f) != 0) failed = true;
  pd->errorLog = nullptr;
  return failed ? RC_LOG_WRITE_FAILED : written;
}

int LogSchedMsg(const char *text) {
  nlsPrivData *pd = priv();
  const NlsLogSettings *settings = nlGetLogSettings();
  if (!pd || !settings || !nlGetLogging()) return 0;
  std::string path = settings->schedLogName ? settings->schedLogName : "";
  FILE *f = path.empty() ? nullptr : openWithFallback(path, "a");
  if (!f) {
    char line[1400];
    std::snprintf(line, sizeof line,
                  "VEQ0118E LogSchedMsg: Unable to open schedule log file '%s' for output.\n",
                  fileNameOf(path).c_str());
    nlSendToOutput(NL_SEV_ERROR, line);
    if (TR_NLS) trPrintf(__FILE__, __LINE__, "%s", line);
    return 1;
  }
  pd->schedLog = f;
  bool failed = false;
  if (pd->schedAtLineStart == 1) {
    char date[32], time[32];
    nlTextNow(date, sizeof date, time, sizeof time);
    failed = std::fprintf(f, "%s %s ", date, time) < 0;
  }
  // Longer texts are cut to the schedule log's line limit.
  char oem[kSchedTextMax + 1];
  nlTextToOem(text ? text : "", oem, sizeof oem);
  size_t len = std::strlen(oem);
  if (len > 0 && oem[len - 1] == '\n') {
    oem[len - 1] = '\0';
    failed = std::fprintf(f, "%s\n", oem) < 0 || failed;
    pd->schedAtLineStart = 1;
  } else {
    failed = std::fprintf(f, "%s", oem) < 0 || failed;
    pd->schedAtLineStart = 0;
  }
  // A line the disk did not take is a failure, as a log that cannot be
  // opened is.
  failed = std::fflush(f) != 0 || std::ferror(f) || failed;
  if (std::fclose(f) != 0) failed = true;
  pd->schedLog = nullptr;
  return failed ? 1 : 0;
}

namespace {

// How long a line written at once waits for a log another process holds:
// the process is ending, and a pruner elsewhere must not keep it.
constexpr int kAtOnceWaitMs = 500;

// One dated line to a log, for a process that ends at once: no pruning,
// no fallback message, none of the state the other writers keep.
int logLineAtOnce(const char *path, const char *text) {
  FILE *f = platFopenLocked(path, "a", kAtOnceWaitMs);
  if (!f) f = platFopenLocked(fileNameOf(path).c_str(), "a", kAtOnceWaitMs);
  if (!f) return 1;
  char date[32], time[32];
  nlTextNow(date, sizeof date, time, sizeof time);
  const size_t len = std::strlen(text);
  std::fprintf(f, len > 0 && text[len - 1] == '\n' ? "%s %s %s" : "%s %s %s\n", date, time, text);
  std::fclose(f);
  return 0;
}

} // namespace

int nlSchedLogLineAtOnce(const char *text) {
  const NlsLogSettings *settings = nlGetLogSettings();
  if (!settings || !nlGetLogging() || !settings->schedLogName || !settings->schedLogName[0] || !text) return 0;
  return logLineAtOnce(settings->schedLogName, text);
}

int nlErrorLogLineAtOnce(const char *text) {
  nlsPrivData *pd = priv();
  if (!pd || !nlGetLogSettings() || !nlGetLogging() || !pd->errorLogPath || !text) return 0;
  createOwnerOnly(pd->errorLogPath);
  return logLineAtOnce(pd->errorLogPath, text);
}

namespace {

// Makes a file the pruner writes with the mode the log has, so that a
// pruned copy or the saved lines are never readable by more users than the
// log was.
FILE *openWithMode(const std::string &clientPath, const char *mode, mode_t perm) {
  const auto host = platToHostPath(clientPath);
  if (!host) return nullptr;
  const int fd = ::open(host->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, perm);
  if (fd >= 0) ::close(fd);
  FILE *f = platFopen(clientPath.c_str(), mode);
  if (f && mode[0] == 'w') static_cast<void>(::fchmod(fileno(f), perm));
  return f;
}

} // namespace

int nlPruneLog(const char *path, const char *tempName, const char *saveName, unsigned days, NlPruneResult *out,
               bool traceSteps) {
  NlPruneResult r;
  // The log that was opened (the path or its fallback) is the one replaced.
  FILE *log = openWithFallback(path ? path : "", "r", &r.logPath);
  if (!log) {
    if (out) *out = r;
    return NL_PRUNE_NO_LOG;
  }
  struct Pruning {
    Pruning() { ++g_pruning; }
    ~Pruning() { --g_pruning; }
  } pruning;
  std::string dir = dirOf(r.logPath);
  r.tempPath = dir + tempName;
  if (saveName) r.savePath = dir + saveName;
  struct stat logStat {};
  const mode_t perm = ::fstat(fileno(log), &logStat) == 0 ? (logStat.st_mode & 0777) : 0600;
  FILE *save = nullptr;
  if (saveName) {
    save = openWithMode(r.savePath, "a", perm);
    if (!save) {
      std::fclose(log);
      if (out) *out = r;
      return NL_PRUNE_NO_SAVE;
    }
  }
  // The pruned copy replaces the log in one step, synced before and after
  // its rename, so a crash leaves the old log or the new one, never neither
  // nor an empty one. The log's lock keeps two pruners off the one name.
  PlatReplace replace;
  FILE *temp = nullptr;
  auto hostTemp = platToHostPath(r.tempPath);
  auto hostLog = platToHostPath(r.logPath);
  if (hostTemp && hostLog && platReplaceOpenNamed(&replace, *hostLog, *hostTemp, kNewLogMode) == 0) {
    temp = platReplaceStream(&replace);
    if (!temp) platReplaceAbandon(&replace);
  }
  if (!temp) {
    std::fclose(log);
    if (save) std::fclose(save);
    if (out) *out = r;
    return NL_PRUNE_NO_TEMP;
  }
  if (traceSteps && TR_GENERAL) {
    trPrintf(__FILE__, __LINE__, "Error log file <%s> opened for pruning.\n", r.logPath.c_str());
    trPrintf(__FILE__, __LINE__, "Temporary error file <%s> opened for pruning.\n", r.tempPath.c_str());
  }
  bool recentSeen = false, writeFailed = false;
  char piece[kPruneChunk];
  while (std::fgets(piece, sizeof piece, log)) {
    char date[kDateChars + 1];
    size_t plen = std::strlen(piece);
    if (plen < kDateChars) {
      std::snprintf(date, sizeof date, "NotADate");
    } else {
      std::memcpy(date, piece, kDateChars);
      date[kDateChars] = '\0';
    }
    long age;
    bool keep;
    if (nlTextDaysSince(date, &age)) {
      keep = age < static_cast<long>(days);
      if (keep) recentSeen = true;
    } else {
      keep = recentSeen;
    }
    if (keep) {
      if (std::fputs(piece, temp) < 0) writeFailed = true;
    } else {
      if (save && std::fputs(piece, save) < 0) writeFailed = true;
      ++r.pruned;
    }
    ++r.processed;
    psYield();
  }
  // The log stays open, and so locked, until its pruned copy has replaced
  // it: a line another process writes meanwhile waits, then goes to the
  // copy.
  bool readFailed = std::ferror(log) != 0;
  if (std::fflush(temp) != 0 || std::ferror(temp)) writeFailed = true;
  if (save) {
    if (std::fflush(save) != 0) writeFailed = true;
    long saveSize = std::ftell(save);
    std::fclose(save);
    if (saveSize < 8) {
      auto hostSave = platToHostPath(r.savePath);
      const int removed = hostSave && std::remove(hostSave->c_str()) == 0 ? 0 : errno;
      if (traceSteps && TR_GENERAL) {
        if (removed == 0) trPrintf(__FILE__, __LINE__, "Empty prune log deleted from directory\n");
        else trPrintf(__FILE__, __LINE__, "Couldn't remove empty pruned error log. rc = %d\n", removed);
      }
    }
  }
  if (out) *out = r;
  // A pruned copy that could not be read or written whole never replaces
  // the log.
  if (readFailed || writeFailed) {
    platReplaceAbandon(&replace);
    std::fclose(log);
    return NL_PRUNE_WRITE;
  }
  if (const int committed = platReplaceCommit(&replace); committed != 0) {
    r.hostError = committed;
    if (out) *out = r;
    std::fclose(log);
    return NL_PRUNE_RENAME;
  }
  std::fclose(log);
  return NL_PRUNE_OK;
}

int nlPruneErrorLog() {
  nlsPrivData *pd = priv();
  const NlsLogSettings *settings = nlGetLogSettings();
  if (!pd || !settings || !pd->errorLogPath) return -1;
  pd->prunedThisRun = 1;
  if (TR_GENERAL) {
    trPrintf(__FILE__, __LINE__, "Error Log Pruner started.\n");
    trPrintf(__FILE__, __LINE__, "Error Log Retention Days = %u.\n",
             static_cast<unsigned>(nlLogRetentionDays(settings)));
  }
  if (pd->errorLog) {
    std::fclose(pd->errorLog);
    pd->errorLog = nullptr;
  }
  NlPruneResult r;
  const int rc = nlPruneLog(pd->errorLogPath, kPruneTempName, nlLogSaveSelector(settings) == 'S' ? kPruneSaveName : nullptr,
                            nlLogRetentionDays(settings), &r, true);
  if (TR_GENERAL) {
    switch (rc) {
    case NL_PRUNE_OK:
      trPrintf(__FILE__, __LINE__, "Error Log Pruner: %lu lines processed. %lu lines pruned.\n", r.processed,
               r.pruned);
      trPrintf(__FILE__, __LINE__, "Error Log Pruner finished.\n");
      break;
    case NL_PRUNE_NO_LOG: trPrintf(__FILE__, __LINE__, "Couldn't open <%s> for pruning.\n", pd->errorLogPath); break;
    case NL_PRUNE_NO_SAVE:
      trPrintf(__FILE__, __LINE__, "Couldn't open save file <%s> to save pruned error log entries.\n",
               r.savePath.c_str());
      break;
    case NL_PRUNE_NO_TEMP:
      trPrintf(__FILE__, __LINE__, "Couldn't open temp file <%s> for pruning.\n", r.tempPath.c_str());
      break;
    case NL_PRUNE_WRITE:
      trPrintf(__FILE__, __LINE__, "Couldn't write temp error log <%s>; error log %s kept.\n", r.tempPath.c_str(),
               r.logPath.c_str());
      break;
    default:
      trPrintf(__FILE__, __LINE__, "Couldn't rename temp error log to %s.  rc = %d\n", r.logPath.c_str(),
               r.hostError);
      break;
    }
  }
  return rc == NL_PRUNE_NO_LOG ? -1 : 0;
}

int nlInsertItem(uint8_t **cursor, const uint8_t *end, int type, const void *value) {
  if (!cursor || !*cursor || !end) return -1;
  uint8_t data[4];
  const uint8_t *src = data;
  size_t n = 0;
  switch (type) {
  case NL_ITEM_CHAR:
    data[0] = static_cast<uint8_t>(*static_cast<const char *>(value));
    n = 1;
    break;
  case NL_ITEM_SHORT:
    SetTwo(data, *static_cast<const uint16_t *>(value));
    n = 2;
    break;
  case NL_ITEM_INT:
    SetFour(data, static_cast<uint32_t>(*static_cast<const int32_t *>(value)));
    n = 4;
    break;
  case NL_ITEM_STRING:
    src = static_cast<const uint8_t *>(value);
    n = std::strlen(static_cast<const char *>(value));
    break;
  default:
    if (TR_EVENT) trPrintf(__FILE__, __LINE__, "nlInsertItem: unsupported type %d\n", type);
    n = 0;
    break;
  }
  // The item length field is 16 bits wide and the item must fit the buffer.
  if (n + 4 > 0xFFFF || static_cast<size_t>(end - *cursor) < n + 4) return -1;
  SetTwo(*cursor, static_cast<uint16_t>(n + 4));
  SetTwo(*cursor + 2, static_cast<uint16_t>(type));
  if (n) std::memcpy(*cursor + 4, src, n);
  *cursor += n + 4;
  return 0;
}

namespace {

// Builds the insert items of a plain (printf) message from its conversions.
bool plainItems(const char *format, NlArgSource &args, uint8_t **cur, const uint8_t *end,
                int *count) {
  const char *p = format, *fend = format + std::strlen(format);
  while (p < fend) {
    if (*p != '%') {
      ++p;
      continue;
    }
    NlConv c;
    if (!nlParseConv(p, fend, &c)) return false;
    p += c.specLen;
    if (c.conv == '%') continue;
    NlArg a;
    for (int i = 0; i < c.stars; ++i)
      if (!args.take(NL_ARG_INT, &a)) return false;
    ++*count;
    if (TR_EVENT) trPrintf(__FILE__, __LINE__, "parsing out inserts:\n");
    NlArgKind kind = nlConvArgKind(c);
    if (!args.take(kind, &a)) return false;
    int rc = 0;
    switch (kind) {
    case NL_ARG_INT:
    case NL_ARG_UINT:
    case NL_ARG_LONG:
    case NL_ARG_ULONG:
    case NL_ARG_LLONG:
    case NL_ARG_ULLONG: {
      int32_t v = static_cast<int32_t>(nlArgAsSigned(a));
      if (c.conv == 'c') {
        char ch = static_cast<char>(v);
        if (TR_EVENT) trPrintf(__FILE__, __LINE__, "   found char '%c'\n", ch);
        rc = nlInsertItem(cur, end, NL_ITEM_CHAR, &ch);
      } else {
        // Every integer travels whole as a 32-bit item.
        if (TR_EVENT) {
          if (c.conv == 'u')
            trPrintf(__FILE__, __LINE__, "   found short '%u'\n", static_cast<unsigned>(v));
          else
            trPrintf(__FILE__, __LINE__, "   found int '%d'\n", v);
        }
        rc = nlInsertItem(cur, end, NL_ITEM_INT, &v);
      }
      break;
    }
    case NL_ARG_STRING: {
      const char *s = a.s ? a.s : "(null)";
      if (TR_EVENT) trPrintf(__FILE__, __LINE__, "   found string '%s'\n", s);
      rc = nlInsertItem(cur, end, NL_ITEM_STRING, s);
      break;
    }
    case NL_ARG_POINTER: {
      char text[32];
      std::snprintf(text, sizeof text, "%p", nlArgPointer(a));
      rc = nlInsertItem(cur, end, NL_ITEM_STRING, text);
      break;
    }
    case NL_ARG_DOUBLE: break;  // no item for a floating insert
    case NL_ARG_NONE: return false;
    }
    if (rc != 0) return false;
  }
  return true;
}

// The same for a structured message: arguments in call order, each for the
// descriptor its order byte names.
bool structuredItems(const char *text, size_t len, NlArgSource &args, uint8_t **cur,
                     const uint8_t *end, int *count) {
  NlStructParts parts;
  if (nlParseStructured(text, len, &parts) < 0) return false;
  const int n = parts.n;
  *count += n;
  for (int d = 0; d < n; ++d) {
    const auto &ds = parts.desc[parts.order[d]];
    NlArg a;
    for (int i = 0; i < ds.count; ++i)
      if (!args.take(NL_ARG_INT, &a)) return false;
    int rc = 0;
    if (ds.type == 0) {
      if (!args.take(NL_ARG_STRING, &a)) return false;
      const char *s = a.s ? a.s : "(null)";
      if (TR_TEST) trPrintf(__FILE__, __LINE__, "found string '%s'\n", s);
      rc = nlInsertItem(cur, end, NL_ITEM_STRING, s);
    } else if (ds.type == 1 || ds.type == 2) {
      if (!args.take(NL_ARG_INT, &a)) return false;
      int32_t v = static_cast<int32_t>(nlArgAsSigned(a));
      if (TR_TEST) trPrintf(__FILE__, __LINE__, "found int '%d'\n", v);
      rc = nlInsertItem(cur, end, NL_ITEM_INT, &v);
    } else if (ds.type == 3) {
      if (!args.take(NL_ARG_DOUBLE, &a)) return false;
      if (TR_TEST) trPrintf(__FILE__, __LINE__, "found fdouble\n");
    }
    if (rc != 0) return false;
  }
  return true;
}

} // namespace

int nlLogPrintfArgs(NlEventHeader *header, uint8_t *buffer, size_t avail, const NlArg *args,
                    size_t count) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Enter: nlLogPrintf\n");
  nlsPrivData *pd = priv();
  if (!header || !buffer || !pd) return 0;
  if (TR_EVENT) trPrintf(__FILE__, __LINE__, "nlLogPrintf: msg number = %d\n", header->msgNumber);
  nlLock();
  nlsMsg *m = nlFindMsg(header->msgNumber);
  long formatted = m ? nlFormatMsgArgs(m, pd->work, sizeof pd->work, args, count) : -1;
  if (formatted < 0) {
    std::snprintf(pd->work, sizeof pd->work, "?????");
    nlUnlock();
    return 0;
  }
  size_t msgSize = static_cast<size_t>(formatted);
  header->msgSize = static_cast<uint16_t>(msgSize);

  uint8_t *cur = buffer;
  const uint8_t *end = buffer + avail;
  if (header->flags & NL_EVT_ITEMS) {
    header->severity = static_cast<uint8_t>(eventSeverity(m->severity));
    header->insertCount = 0;
    size_t pfx = nlMsgPrefixLen(m);
    const char *stored = m->text + pfx;
    int items = 0;
    NlArraySource src(args, count);
    bool ok;
    if (stored[0] != '\0') {
      if (TR_ENTER) trPrintf(__FILE__, __LINE__, "fastpath\n");
      ok = plainItems(stored + 1, src, &cur, end, &items);
    } else {
      if (TR_ENTER) trPrintf(__FILE__, __LINE__, "non-fastpath\n");
      ok = structuredItems(stored, m->textLen - pfx, src, &cur, end, &items);
    }
    header->insertCount = static_cast<uint8_t>(items);
    if (!ok) {
      if (TR_ERROR)
        trPrintf(__FILE__, __LINE__, "nlLogPrintf(): msgSize(%d) greater than avail(%d); returning.\n",
                 static_cast<int>(msgSize), static_cast<int>(end - cur));
      nlUnlock();
      return 0;
    }
  }
  // The text must fit after the items.
  if (msgSize > static_cast<size_t>(end - cur)) {
    if (TR_ERROR)
      trPrintf(__FILE__, __LINE__, "nlLogPrintf(): msgSize(%d) greater than avail(%d); returning.\n",
               static_cast<int>(msgSize), static_cast<int>(end - cur));
    nlUnlock();
    return 0;
  }
  std::memcpy(cur, pd->work, msgSize);
  cur += msgSize;

  // A text that already ends its line gets no second line end: the console
  // and the error log would show an empty line after it.
  if ((header->flags & NL_EVT_NEWLINE) && !(msgSize > 0 && pd->work[msgSize - 1] == '\n')) {
    if (TR_TEST) trPrintf(__FILE__, __LINE__, "adding newline character to buffer\n");
    if (msgSize + 1 < sizeof pd->work) {
      pd->work[msgSize] = '\n';
      pd->work[msgSize + 1] = '\0';
    }
  }
  if (header->flags & NL_EVT_STDOUT) {
    nlCallPrefixedHook(m->severity);
    nlPutText(pd->work, stdout);
  }
  if (header->flags & NL_EVT_ERRORLOG) LogMsg(pd->work);
  if (nlGetGlobal()->schedulerMode == 1 && nlGetLogSettings()) LogSchedMsg(pd->work);
  if (header->flags & NL_EVT_CALLBACK) nlSendToOutput(m->severity, pd->work);
  nlUnlock();
  return static_cast<int>(cur - buffer);
}

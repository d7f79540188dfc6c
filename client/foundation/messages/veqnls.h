// Messages by number: the message repository file (header, index, chained
// records), the cache of parsed messages, the formatting of a message with
// its inserts, and the message calls that route the text to the front end,
// the error log and the schedule log. Owns the process-wide NLS global and
// its private data. A message text comes from an outside file: it is checked
// before use and formatted only with the inserts it declares.
#pragma once

#include "nlsfmt.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>

// ---- Repository file format ----
constexpr size_t NL_RECORD_SIZE = 64;        // records are numbered from 1
constexpr size_t NL_HEADER_SIZE = 64;
constexpr size_t NL_MARK_OFFSET = 0;         // control record mark, 4 bytes
constexpr uint8_t NL_MARK[4] = {0x31, 0x52, 0x33, 0x56};
constexpr size_t NL_DATEFMT_OFFSET = 20;     // signed 8-bit
constexpr size_t NL_TIMEFMT_OFFSET = 21;     // unsigned 8-bit
constexpr size_t NL_NUMFMT_OFFSET = 22;      // unsigned 8-bit, 1-6
constexpr int NL_NUMFMT_FIRST = 1;
constexpr int NL_NUMFMT_LAST = 6;
constexpr size_t NL_INDEX_BASE = 62;         // entry of message n at 62 + 2n
// Segment header word (little-endian).
constexpr uint16_t NL_SEG_LEN_MASK = 0x01FF;   // text bytes, 0-511
constexpr int NL_SEG_RESP_SHIFT = 9;           // response letters, 0-7
constexpr uint16_t NL_SEG_RESP_MASK = 0x7;
constexpr int NL_SEG_SEV_SHIFT = 12;           // severity, 0-7
constexpr uint16_t NL_SEG_SEV_MASK = 0x7;
constexpr uint16_t NL_SEG_MORE = 0x8000;       // another segment follows
constexpr size_t NL_WORK_SIZE = 3584;          // work buffer and insert area
constexpr int NL_MAX_INSERTS = 12;
constexpr size_t NL_PREFIX_LEN = 9;            // "VEQ%04u%c "
constexpr size_t NL_MAX_RESPONSE = 7;
// Severity letters by number.
constexpr char NL_SEVERITY_LETTERS[] = "ZTRKIWESL";
constexpr int NL_SEV_COUNT = 9;
constexpr int NL_SEV_INFO = 4;
constexpr int NL_SEV_WARNING = 5;
constexpr int NL_SEV_ERROR = 6;
constexpr int NL_SEV_SEVERE = 7;

// ---- Cached message ----
struct nlsMsg {
  nlsMsg *prev;
  nlsMsg *next;
  uint16_t number;
  uint8_t severity;
  char response[NL_MAX_RESPONSE + 1];
  int argCount;     // inserts the text takes (nlCheckMsgText), counted when it was read
  size_t textLen;   // bytes of text, prefix included, terminator excluded
  char text[1];     // prefix (severities 3-7) then the stored text bytes
};

// ---- The NLS global ----
typedef void (*NlsOutputFn)(const char *text);
struct NlsStrVector;  // the string-function vector of the text layer
struct nlsPrivData;

struct NlsGlobal {
  int32_t schedulerMode;      // 1: message output also goes to the schedule log
  int32_t quiet;              // non-zero: all calls but nlPrintf/nlVPrintf do nothing
  int32_t numberFormatGiven;  // the user gave NUMBERFORMAT, DATEFORMAT, TIMEFORMAT
  int32_t dateFormatGiven;
  int32_t timeFormatGiven;
  NlsOutputFn callbacks[NL_SEV_COUNT];  // per severity; null means standard output
  NlsStrVector *strVector;
  int32_t filesInOem;
  int32_t reposInOem;
  int32_t displayInOem;
  nlsPrivData *privData;
};

// What the message layer shares with the option values: what the log
// writers take from them, and where NLInit stores the repository's default
// formats. The options layer owns the record and installs it with
// nlSetLogSettings; until it does, the logs behave as without option values
// (nothing written, result 0) and the defaults reach the string vector only.
// Every field points into the option values and is read at each use, so a
// value the command line or an editor sets after the options file counts at
// once; a null pointer stands for the default.
struct NlsLogSettings {
  const uint16_t *errorLogRetention = nullptr;  // days; 10000 (and null) never prunes
  const int32_t *errorLogSave = nullptr;        // 'S' keeps pruned lines in "vlderlog.pru"
  const char *schedLogName = "vldsched.log";
  const int32_t *clientType = nullptr;          // 5: the programming-interface client
  int32_t *dateFormat = nullptr;                // the DATEFORMAT, TIMEFORMAT and
  int32_t *timeFormat = nullptr;                // NUMBERFORMAT option values
  int32_t *numberFormat = nullptr;
};
constexpr uint16_t NL_RETENTION_NEVER = 10000;
constexpr int NL_CLIENT_TYPE_API = 5;
// The settings' values as they stand now, the defaults for null fields.
uint16_t nlLogRetentionDays(const NlsLogSettings *settings);
char nlLogSaveSelector(const NlsLogSettings *settings);
int nlLogClientType(const NlsLogSettings *settings);

// The process-wide global (never null; its private data is null before
// nlGlobalInit and after nlGlobalTerm, and every call then does nothing).
NlsGlobal *nlGetGlobal();
// Clears the global, copies the per-severity callbacks (null: all standard
// output), makes the private data (null when memory runs out) and the lock,
// turns log writing on and routes the trace's messages here.
NlsGlobal *nlGlobalInit(const NlsOutputFn callbacks[NL_SEV_COUNT]);
// Frees the cache, the repository and the private data; the global stays.
void nlGlobalTerm();
// The settings stay the caller's and must outlive their use (null: none).
void nlSetLogSettings(const NlsLogSettings *settings);
const NlsLogSettings *nlGetLogSettings();
// The error-log writing switch, process-wide and on from start-up: while it
// is off, LogMsg and LogSchedMsg write nothing (and so nothing that message
// formatting routes to the logs), whatever the log settings say.
void nlSetLogging(int on);
int nlGetLogging();
// Turns the error-log writing off while it lives and puts the switch back
// as it found it on every way out.
class NlErrorLogOff {
 public:
  NlErrorLogOff() : saved_(nlGetLogging()) { nlSetLogging(0); }
  ~NlErrorLogOff() { nlSetLogging(saved_); }
  NlErrorLogOff(const NlErrorLogOff &) = delete;
  NlErrorLogOff &operator=(const NlErrorLogOff &) = delete;

 private:
  int saved_;
};

// ---- Repository ----
// Opens the repository (copies of both paths are kept; cacheSize at least
// 1 message) and takes its default formats: 0, or RC_NLS_CANT_OPEN,
// RC_NLS_BAD_HEADER, RC_NLS_BAD_CONTROL with the reason shown and no
// repository open.
int NLInit(const char *reposPath, int cacheSize, const char *errorLogPath, void *unused = nullptr);
// Closes the repository and forgets both paths; the cache stays.
void NLTerm();
// The cached message (read in when missing), owned by the cache and valid
// until the next lookup may drop it: call under nlLock. Null when there is
// no repository or the message is unknown or damaged (reported).
nlsMsg *nlFindMsg(int number);
// The message's response letters into buffer: 0, or -1 when unknown.
[[nodiscard]] int nlGetMsgResponse(int number, char *buffer, size_t size);
// The first record of a message from the index, 0 when it has none.
uint16_t ReadIndex(unsigned number);
// Reads a message's chained records into a new block the caller frees
// with vdmemFree (nlFindMsg caches it); null when damaged (reported).
nlsMsg *ReadMsg(unsigned number, unsigned record);
// The repository's default formats as read by the last NLInit (0 before).
void nlGetReposDefaults(int *dateFormat, int *timeFormat, int *numberFormat);

// ---- Message texts ----
// Checks a stored message text (the bytes after any prefix, len bytes, the
// terminator of the last piece included). Returns the number of arguments a
// caller passes for it (inserts plus "*" widths), or -1 when the text is not
// a well-formed plain or structured message whose conversions fit their
// declared types. Used by the reader and by the repository compiler.
[[nodiscard]] int nlCheckMsgText(const char *text, size_t len);
// The arguments a caller passes for a cached message, -1 when malformed.
int nlMsgArgCount(const nlsMsg *msg);
// The kinds of those arguments in call order (at most max of them are
// stored); returns the count as nlMsgArgCount does.
[[nodiscard]] int nlMsgArgKinds(const nlsMsg *msg, NlArgKind *kinds, size_t max);
// Formats a cached message with its inserts into out (size bytes, always
// terminated, cut to fit). The va_list form trusts the caller to pass what
// the text declares (the trace's message writers); the counted form refuses
// too few inserts or one of another kind, with an error line saying why,
// and ignores inserts beyond the declared ones. Both return the length
// written, or -1 when the inserts were refused (out is then empty).
long nlFormatMsg(const nlsMsg *msg, char *out, size_t size, va_list inserts);
long nlFormatMsgArgs(const nlsMsg *msg, char *out, size_t size, const NlArg *args, size_t count);
// Looks message number up and formats it with the counted inserts, refused
// as nlFormatMsgArgs refuses them, without routing the text anywhere (no
// front end, no log): for writers that route their lines themselves, such
// as the session layer's trace and error-log lines. The length written, or
// -1 when there is no repository, the message is unknown or the inserts were
// refused (out is then empty).
long nlFormatMsgNumber(int number, char *out, size_t size, const NlArg *args, size_t count);

// ---- Message calls ----
// The calls take their inserts as typed values: each insert's C++ type says
// what it is, and a message whose text declares more inserts or others of
// another kind is refused like a message that cannot be read (surplus
// inserts are ignored). Buffers passed in carry their size: a text that
// does not fit is cut.
template <typename T>
NlArg nlArg(T v) {
  NlArg a{};
  if constexpr (std::is_same_v<T, const char *> || std::is_same_v<T, char *>) {
    a.kind = NL_ARG_STRING;
    a.s = v;
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    a.kind = NL_ARG_STRING;
    a.s = nullptr;
  } else if constexpr (std::is_floating_point_v<T>) {
    a.kind = NL_ARG_DOUBLE;
    a.d = static_cast<double>(v);
  } else if constexpr (std::is_enum_v<T>) {
    a.kind = NL_ARG_INT;
    a.i = static_cast<long long>(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    a.kind = sizeof(T) > sizeof(long) ? NL_ARG_LLONG : sizeof(T) > sizeof(int) ? NL_ARG_LONG : NL_ARG_INT;
    a.i = static_cast<long long>(v);
  } else if constexpr (std::is_integral_v<T>) {
    a.kind = sizeof(T) > sizeof(long) ? NL_ARG_ULLONG : sizeof(T) > sizeof(int) ? NL_ARG_ULONG : NL_ARG_UINT;
    a.u = static_cast<unsigned long long>(v);
  } else if constexpr (std::is_pointer_v<T>) {
    a.kind = NL_ARG_POINTER;
    a.p = static_cast<const void *>(v);
  } else {
    static_assert(std::is_pointer_v<T>, "message inserts are numbers, texts or pointers");
  }
  return a;
}

// Print: to the front end by severity; Fprintf: to stream; Sprintf: into
// buffer. Each also copies the text to the logs the severity and the
// scheduler mode ask for, and gives the length written, or 0 when the
// message is unknown or refused (nothing written) or, but for Print, in
// quiet mode. GetMsg: into buffer, 0, or -1 with a stand-in text. GetMsgPtr:
// the layer's work buffer (valid until the next message call; the stand-in
// text when unknown), null in quiet mode.
int nlPrintfArgs(int number, const NlArg *args, size_t count);
int nlFprintfArgs(FILE *stream, int number, const NlArg *args, size_t count);
int nlSprintfArgs(char *buffer, size_t size, int number, const NlArg *args, size_t count);
int nlGetMsgArgs(int number, char *buffer, size_t size, const NlArg *args, size_t count);
const char *nlGetMsgPtrArgs(int number, const NlArg *args, size_t count);

template <typename... A>
int nlPrintf(int number, A... inserts) {
  const NlArg v[] = {nlArg(inserts)..., NlArg{}};
  return nlPrintfArgs(number, v, sizeof...(A));
}
template <typename... A>
int nlFprintf(FILE *stream, int number, A... inserts) {
  const NlArg v[] = {nlArg(inserts)..., NlArg{}};
  return nlFprintfArgs(stream, number, v, sizeof...(A));
}
template <typename... A>
int nlSprintf(char *buffer, size_t size, int number, A... inserts) {
  const NlArg v[] = {nlArg(inserts)..., NlArg{}};
  return nlSprintfArgs(buffer, size, number, v, sizeof...(A));
}
template <typename... A>
int nlGetMsg(int number, char *buffer, size_t size, A... inserts) {
  const NlArg v[] = {nlArg(inserts)..., NlArg{}};
  return nlGetMsgArgs(number, buffer, size, v, sizeof...(A));
}
template <typename... A>
const char *nlGetMsgPtr(int number, A... inserts) {
  const NlArg v[] = {nlArg(inserts)..., NlArg{}};
  return nlGetMsgPtrArgs(number, v, sizeof...(A));
}
// A message kept for the lines of a run that writes it again and again
// (the per-object lines of a restore): looked up and split once, then
// formatted with its text inserts as nlGetMsg and nlPrintf format it, to
// the same bytes and routed the same way. nlKeepMsg keeps only a message of
// literal text and text inserts whose buffer calls route nowhere (severity
// informational or less) and only while the layer is not quiet; false, and
// nothing kept, otherwise. A kept text stays as it was read: keep it again
// after the repository is opened anew.
struct NlKeptMsg {
  int number = 0;
  int severity = 0;
  NlTextTemplate text;
};
bool nlKeepMsg(int number, NlKeptMsg *kept);
// As nlGetMsg with the texts: the length written, or -1 when the kept
// message cannot stand in for the call (nothing kept, the layer quiet or
// closed, too few texts); the caller then makes the call itself.
long nlGetKept(const NlKeptMsg &kept, const char *const *texts, size_t count, char *buffer, size_t size);
// As nlPrintf with the texts: the length written, or -1 as nlGetKept.
long nlPrintKept(const NlKeptMsg &kept, const char *const *texts, size_t count);
// The va_list forms, for callers that receive C variadic inserts.
int nlVPrintf(FILE *stream, int number, va_list inserts);
int nlVSprintf(char *buffer, size_t size, int number, va_list inserts);

// ---- Error log, schedule log, event records (nllog) ----
// One dated line to the error log (pruned first once per run): the length
// written; 0 with writing off or no settings; RC_LOG_NO_NAME without a
// path; RC_LOG_CANT_OPEN (said once to the user); RC_LOG_WRITE_FAILED.
int LogMsg(const char *text);
// Text to the schedule log, dated at the start of each line and cut to the
// line limit: 0, also with writing off or no settings; 1 when the log cannot
// be opened (said to the user) or the text not written.
int LogSchedMsg(const char *text);
// One whole line to the schedule log, dated, touching none of the state
// LogSchedMsg keeps: for a process that ends at once from another thread
// while its main thread may be inside the message layer.
int nlSchedLogLineAtOnce(const char *text);
// The same to the error log (never pruned here): 0, or 1 when it cannot be
// opened.
int nlErrorLogLineAtOnce(const char *text);
// Keeps a copy of the error log's path; null (or no memory) keeps the old.
void nlSetErrorLogPath(const char *path);
// Prunes the error log by the retention settings: 0, also when only the
// save or the rename failed (the log then stays as it was); -1 without
// settings or path, or when the log cannot be opened.
int nlPruneErrorLog();
// Prunes the log at path in place: dated lines `days` or more before today
// go (appended to saveName when given, a file removed again when it stays
// under 8 bytes), undated lines stay once a younger dated line was kept.
// The kept lines are written to tempName in the log's directory, flushed,
// synced and renamed over the log, so a failure leaves the old log whole.
// The pruned copy and the saved lines get the log's own mode. traceSteps:
// the error-log pruner's GENERAL trace lines of the steps inside.
struct NlPruneResult {
  unsigned long processed = 0, pruned = 0;
  std::string logPath, tempPath, savePath;
  int hostError = 0;  // NL_PRUNE_RENAME: the host's error
};
enum { NL_PRUNE_OK = 0, NL_PRUNE_NO_LOG, NL_PRUNE_NO_SAVE, NL_PRUNE_NO_TEMP, NL_PRUNE_WRITE, NL_PRUNE_RENAME };
int nlPruneLog(const char *path, const char *tempName, const char *saveName, unsigned days, NlPruneResult *out,
               bool traceSteps = false);

// Client event record header: in, out, out, out, in.
struct NlEventHeader {
  uint16_t msgNumber;
  uint16_t msgSize;
  uint8_t severity;
  uint8_t insertCount;
  uint8_t flags;
};
constexpr uint8_t NL_EVT_NEWLINE = 0x01;
constexpr uint8_t NL_EVT_STDOUT = 0x02;
constexpr uint8_t NL_EVT_ERRORLOG = 0x04;
constexpr uint8_t NL_EVT_ITEMS = 0x08;
constexpr uint8_t NL_EVT_VERBMODE = 0x10;
constexpr uint8_t NL_EVT_CALLBACK = 0x20;
// Item types.
constexpr uint16_t NL_ITEM_CHAR = 1;
constexpr uint16_t NL_ITEM_SHORT = 2;
constexpr uint16_t NL_ITEM_INT = 3;
constexpr uint16_t NL_ITEM_STRING = 5;

// Formats the header's message into an event record in buffer (the items
// first when asked, then the text), filling the header's out fields, and
// routes the text as the flags ask. The record's length, or 0 when the
// message is unknown or refused or the record does not fit in avail bytes.
int nlLogPrintfArgs(NlEventHeader *header, uint8_t *buffer, size_t avail, const NlArg *args,
                    size_t count);
template <typename... A>
int nlLogPrintf(NlEventHeader *header, uint8_t *buffer, size_t avail, A... inserts) {
  const NlArg v[] = {nlArg(inserts)..., NlArg{}};
  return nlLogPrintfArgs(header, buffer, avail, v, sizeof...(A));
}
// Appends one item at *cursor; end bounds the buffer. Returns 0, or -1 when
// the item does not fit (nothing written).
int nlInsertItem(uint8_t **cursor, const uint8_t *end, int type, const void *value);

// ---- Internal, shared by veqnls and nllog ----
struct nlsPrivData {
  nlsMsg *cacheHead;
  FILE *errorLog;
  FILE *schedLog;
  FILE *repos;
  char *reposPath;          // own copy, for the error texts
  char work[NL_WORK_SIZE];
  int cacheSize;
  char *errorLogPath;
  char inserts[NL_WORK_SIZE];
  const char *insertTable[NL_MAX_INSERTS];
  int openFailureReported;
  int prunedThisRun;
  int schedAtLineStart;
  int reposDateFormat;
  int reposTimeFormat;
  int reposNumberFormat;
};
// The layer's lock (a no-op before nlGlobalInit).
void nlLock();
void nlUnlock();
// Bytes of the "VEQnnnnX " prefix in front of a cached message's stored
// text (severities 3-7), else 0.
size_t nlMsgPrefixLen(const nlsMsg *msg);
// A structured text split into its parts: the insert count, the order
// bytes, each insert's descriptor and the text pieces around the inserts.
struct NlStructParts {
  int n;
  const uint8_t *order;
  struct Desc {
    int count;  // "*" widths and precisions
    int type;   // 0 text, 1 and 2 32-bit number, 3 double, other: the previous value again
    const char *conv;
    size_t convLen;
  } desc[NL_MAX_INSERTS];
  const char *piece[NL_MAX_INSERTS + 1];
  size_t pieceLen[NL_MAX_INSERTS + 1];
};
// Walks and checks a structured text (len bytes): fills parts and returns
// the number of arguments a caller passes for it, or -1 when malformed.
int nlParseStructured(const char *text, size_t len, NlStructParts *parts);
// Writes the text through the front end's callback for the severity, or to
// standard output.
void nlSendToOutput(int severity, const char *text);
// Called before a message that carries its prefix (severities K to S) goes
// to standard output or standard error, so that a front end that left a
// line of its own open (a progress line) can end it first; null: none.
typedef void (*NlsPrefixedHook)();
void nlSetPrefixedHook(NlsPrefixedHook hook);
// Runs that hook when a message of the severity carries its prefix.
void nlCallPrefixedHook(int severity);

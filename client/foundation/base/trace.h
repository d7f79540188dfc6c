// Trace facility: the client core's diagnostic output. One process-wide trace
// object, named trace flags tested by the callers (one byte test when a
// category is off), test flags, plain and wrapping trace files, an output
// callback, timing and instrumentation tables.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Trace flag indexes. Indexes 0, 1, 12 and 58 have no name.
enum TraceFlagIndex {
  TF_ADMIN = 2, TF_API = 3, TF_AUDIT = 4, TF_COMM = 5, TF_COMMDETAIL = 6,
  TF_COMMFULL = 7, TF_COMPRESS = 8, TF_CONFIG = 9, TF_DIRDETAIL = 10,
  TF_DIROPS = 11, TF_ENTER = 13, TF_ERROR = 14, TF_EXIT = 15,
  TF_FILELISTS = 16, TF_FILEOPS = 17, TF_FIOATTRIBS = 18, TF_FS = 19,
  TF_GENERAL = 20, TF_INCR = 21, TF_INSTR = 22, TF_INSTR_CLIENT = 23,
  TF_INSTR_VERBOSE = 24, TF_INSTR_CLIENT_DETAIL = 25, TF_LINK = 26,
  TF_MEMDETAIL = 27, TF_MEMORY = 28, TF_MESSAGES = 29, TF_NLS = 30,
  TF_NTREGISTRY = 31, TF_PID = 32, TF_POLICY = 33, TF_PREFIX = 34,
  TF_SESSION = 35, TF_SESSVERB = 36, TF_SM = 37, TF_SMSDEBUG = 38,
  TF_SMVERBOSE = 39, TF_TIMESTAMP = 40, TF_TRUSTED = 41, TF_TXN = 42,
  TF_VERBADMIN = 43, TF_VERBINFO = 44, TF_WINUAETRAP = 45, TF_INSTR_API = 46,
  TF_FSPS = 47, TF_TEST = 48, TF_STATS = 49, TF_CONFIRM = 50, TF_EVENT = 51,
  TF_SMLOG = 52, TF_DMI = 53, TF_THREAD = 54, TF_95REGISTRY = 55,
  TF_EVENTLOG = 56, TF_TID = 57,
};
constexpr int TR_FLAG_COUNT = 59;

// The flags themselves: 1 on, 0 off. Callers test a category with one byte
// load, e.g. `if (TR_MEMORY) trPrintf(...)`.
extern uint8_t trFlags[TR_FLAG_COUNT];

#define TR_FLAG(idx) (trFlags[(idx)] != 0)
#define TR_ADMIN TR_FLAG(TF_ADMIN)
#define TR_API TR_FLAG(TF_API)
#define TR_AUDIT TR_FLAG(TF_AUDIT)
#define TR_COMM TR_FLAG(TF_COMM)
#define TR_COMMDETAIL TR_FLAG(TF_COMMDETAIL)
#define TR_COMMFULL TR_FLAG(TF_COMMFULL)
#define TR_COMPRESS TR_FLAG(TF_COMPRESS)
#define TR_CONFIG TR_FLAG(TF_CONFIG)
#define TR_DIRDETAIL TR_FLAG(TF_DIRDETAIL)
#define TR_DIROPS TR_FLAG(TF_DIROPS)
#define TR_ENTER TR_FLAG(TF_ENTER)
#define TR_ERROR TR_FLAG(TF_ERROR)
#define TR_EXIT TR_FLAG(TF_EXIT)
#define TR_FILELISTS TR_FLAG(TF_FILELISTS)
#define TR_FILEOPS TR_FLAG(TF_FILEOPS)
#define TR_FIOATTRIBS TR_FLAG(TF_FIOATTRIBS)
#define TR_FS TR_FLAG(TF_FS)
#define TR_GENERAL TR_FLAG(TF_GENERAL)
#define TR_INCR TR_FLAG(TF_INCR)
#define TR_INSTR TR_FLAG(TF_INSTR)
#define TR_INSTR_CLIENT TR_FLAG(TF_INSTR_CLIENT)
#define TR_INSTR_VERBOSE TR_FLAG(TF_INSTR_VERBOSE)
#define TR_INSTR_CLIENT_DETAIL TR_FLAG(TF_INSTR_CLIENT_DETAIL)
#define TR_LINK TR_FLAG(TF_LINK)
#define TR_MEMDETAIL TR_FLAG(TF_MEMDETAIL)
#define TR_MEMORY TR_FLAG(TF_MEMORY)
#define TR_MESSAGES TR_FLAG(TF_MESSAGES)
#define TR_NLS TR_FLAG(TF_NLS)
#define TR_NTREGISTRY TR_FLAG(TF_NTREGISTRY)
#define TR_PID TR_FLAG(TF_PID)
#define TR_POLICY TR_FLAG(TF_POLICY)
#define TR_PREFIX TR_FLAG(TF_PREFIX)
#define TR_SESSION TR_FLAG(TF_SESSION)
#define TR_SESSVERB TR_FLAG(TF_SESSVERB)
#define TR_SM TR_FLAG(TF_SM)
#define TR_SMSDEBUG TR_FLAG(TF_SMSDEBUG)
#define TR_SMVERBOSE TR_FLAG(TF_SMVERBOSE)
#define TR_TIMESTAMP TR_FLAG(TF_TIMESTAMP)
#define TR_TRUSTED TR_FLAG(TF_TRUSTED)
#define TR_TXN TR_FLAG(TF_TXN)
#define TR_VERBADMIN TR_FLAG(TF_VERBADMIN)
#define TR_VERBINFO TR_FLAG(TF_VERBINFO)
#define TR_WINUAETRAP TR_FLAG(TF_WINUAETRAP)
#define TR_INSTR_API TR_FLAG(TF_INSTR_API)
#define TR_FSPS TR_FLAG(TF_FSPS)
#define TR_TEST TR_FLAG(TF_TEST)
#define TR_STATS TR_FLAG(TF_STATS)
#define TR_CONFIRM TR_FLAG(TF_CONFIRM)
#define TR_EVENT TR_FLAG(TF_EVENT)
#define TR_SMLOG TR_FLAG(TF_SMLOG)
#define TR_DMI TR_FLAG(TF_DMI)
#define TR_THREAD TR_FLAG(TF_THREAD)
#define TR_95REGISTRY TR_FLAG(TF_95REGISTRY)
#define TR_EVENTLOG TR_FLAG(TF_EVENTLOG)
#define TR_TID TR_FLAG(TF_TID)

// The name of a trace flag index, "UNKNOWN" for one without a name.
[[nodiscard]] const char *trFlagName(int idx);

// Test flag slots. Slot 36 has no name.
enum TestFlagSlot {
  TSF_NONE = 0, TSF_NODATA = 1, TSF_BUMPDAYS = 2, TSF_VDTASTOP = 3,
  TSF_CLIENTSTOP = 4, TSF_RC2FILE = 5, TSF_ENDTXN = 6, TSF_NODETACH = 7,
  TSF_RETURNRC = 8, TSF_DISABLENQR = 9, TSF_CONFIRMBYTES = 10,
  TSF_CONFIRMREADS = 11, TSF_CONFIRMINIT = 12, TSF_CONFIRMOBJTIME = 13,
  TSF_CONFIRMTXNTIME = 14, TSF_NOREADBUFF = 15, TSF_PERFORMANCE = 16,
  TSF_RANDOM = 17, TSF_CONTINUERESTORE = 18, TSF_NOSIGMASK = 19,
  TSF_WEBEVENTLOG = 20, TSF_DISPLAYNATIVECP = 21, TSF_DISABLENONBLOCKING = 22,
  TSF_POLLDELAYTIME = 23, TSF_USESPX = 24, TSF_ALLOWNETBIOS = 25,
  TSF_ALLOWNAMEDPIPES = 26, TSF_MAXTCPRECVSIZE = 27, TSF_AGENTTIMEOUT = 28,
  TSF_USEOEMCODEPAGE = 29, TSF_EXCLUDENETWORKFS = 30,
  TSF_EXCLUDEREMOVABLEFS = 31, TSF_CADTCPPORT = 32, TSF_ASCIIOBJNAMES = 33,
  TSF_EBCDICOBJNAMES = 34, TSF_SENDVERBSIZE = 35, TSF_IGNORESOCKETS = 37,
  TSF_DIAGENTTCPPORT = 38, TSF_INSTALLCONSOLE = 39, TSF_OEMNLSREPOS = 40,
  TSF_ANSINLSREPOS = 41, TSF_OEMLOGMSGS = 42, TSF_ANSILOGMSGS = 43,
  TSF_OEMDISPLAY = 44, TSF_ANSIDISPLAY = 45,
};
constexpr int TR_TEST_FLAG_COUNT = 46;

struct TestFlag {
  uint8_t on;
  int32_t value;
};
extern TestFlag trTestFlags[TR_TEST_FLAG_COUNT];

#define TEST_FLAG_ON(slot) (trTestFlags[(slot)].on != 0)
#define TEST_FLAG_VALUE(slot) (trTestFlags[(slot)].value)

// Output callback: kind 0 opens, 1 writes the text, 2 closes; 0 is success.
typedef int (*TrOutputCallback)(int kind, const char *text, void *userData);

// ---- Set-up and control ----
// Sets the facility up once (again after trTerm); always 0.
int trInit();
// Closes a trace file and puts every setting back to its start value.
void trReset();
// Applies a list of flag names and groups ("-NAME" turns one off) and
// enables the trace: 0, or -1 at the first unknown name (shown to the
// user), the names before it applied.
[[nodiscard]] int trSetTraceFlags(const char *list);
// Applies a list of test flags ("NAME" or "NAME:value"); the first call
// clears them all first. 0, or -1 when a name is unknown (the rest applied).
[[nodiscard]] int trSetTestFlags(const char *list);
// Sends the trace to the file named (appended; wrapped at the maximum size
// once one is set), "STDOUT", or standard error for "" or "CONSOLE" (which
// also starts the output callback). -1 for a name over the limit (nothing
// changed); else 0, also when the file cannot be opened: the failure is
// shown and the trace falls back to standard error.
[[nodiscard]] int trOpenTraceFile(const char *name);
// The wrap size, kept from the first call with a size; an open trace file
// is reopened under it.
void trSetMaxSize(uint32_t bytes);
// The console sink (see TrOutputCallback); userData stays the caller's.
void trSetOutputCallback(TrOutputCallback callback, void *userData);
// The switch the writers look at; trIsActive also needs an output.
void trEnable();
void trDisable();
[[nodiscard]] int trIsEnabled();
[[nodiscard]] int trIsActive();
// 1 while a communication flag is on.
[[nodiscard]] int trIsCommTraceOn();
// The stream written to (the facility's own, not to be closed by the
// caller); trSetFile puts a caller's stream in its place, still the caller's.
[[nodiscard]] FILE *trGetFile();
void trSetFile(FILE *stream);
// The next line's elapsed time starts from now.
void trResetElapsed();
// Closes the output (a close failure is shown), ends the console sink and
// resets; trInit sets the facility up again.
void trTerm();
// Lists the flags on ('e'), off ('f') or all ('g') on standard output.
void trShowFlags(const char *selector);
// Writes the flags on and the output in use to the trace.
void trShowSettings();

// ---- Writers: the number of characters written, or 0 ----
int trPrintf(const char *file, unsigned line, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int trPrintMsg(const char *file, unsigned line, int msgNum, ...);
int trPrintMsgIf(const char *file, unsigned line, int flag, int msgNum, ...);
int trLogPrintf(const char *file, unsigned line, int flag, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
// Messages 10000 and above go to the error log and the trace: a failed log
// write gives the log's code negated. Lower numbers only to the trace.
int trLogMsg(const char *file, unsigned line, int flag, int msgNum, ...);
int trPrintfRaw(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The bytes in one of the dump modes of pkDumpBytes.
int trDumpBuffer(const void *data, size_t length, int mode);

// ---- Trace console (the console client's output callback) ----
// Installed with trSetOutputCallback: kind 0 starts the console program,
// kind 1 writes the text to it, kind 2 closes the pipe. 0 or -1.
int psTraceConsoleSink(int kind, const char *text, void *userData);
// Starts "tailpane.exe" reading from a pipe that becomes this process's
// standard error. 1 when started, 0 when any step failed.
[[nodiscard]] int psStartTraceConsole();

// ---- Instrumentation ----
// Timing lines of the client's phases (0 starts the clock); a state out of
// range writes a line saying so and changes nothing.
void trInstrClient(unsigned state);
void trInstrClientDetail(unsigned state);

// ---- Seams to modules that come later ----
// Messages by number and the error log belong to the message layer. Until it
// installs its functions here, message writers produce nothing and the error
// log copy of trLogPrintf/trLogMsg is skipped.
struct TrMessageHooks {
  // Formats message msgNum with its inserts into buf (cap bytes, always
  // terminated); returns the text length, or -1 when it cannot.
  int (*formatMsg)(char *buf, size_t cap, int msgNum, va_list inserts);
  // Writes message msgNum for the user (standard output route).
  void (*showMsg)(int msgNum, va_list inserts);
  // Appends one line to the error log; returns the error log's return code.
  int (*logLine)(const char *text);
};
// Copies the hooks (null removes them all).
void trSetMessageHooks(const TrMessageHooks *hooks);

// Client type for the thread banner (options layer); 0 until installed.
typedef int (*TrClientTypeFn)();
void trSetClientTypeHook(TrClientTypeFn fn);


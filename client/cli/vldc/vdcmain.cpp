// The console client's process: the ordered start-up of the client core
// and the console front end, the main loop, the run-command callback of the
// scheduler, the orderly termination and the break path. Owns the one
// CmdContext. The break path runs only on the main thread (the signal
// handlers just record the event); the program does not sign on at start:
// each command that needs the server does.

#include "vdcmain.h"

#include "console.h"
#include "corehooks.h"
#include "coreinit.h"
#include "mempool.h"
#include "ntsec.h"
#include "ntutil.h"
#include "optfile.h"
#include "opterr.h"
#include "optparse.h"
#include "pktsd.h"
#include "procopts.h"
#include "pshooks.h"
#include "psplatinfo.h"
#include "psstr.h"
#include "session.h"
#include "trace.h"
#include "vdcbreak.h"
#include "vdcdisp.h"
#include "vdchelp.h"
#include "vdcloop.h"
#include "vdcparse.h"
#include "vdcsched.h"
#include "vdcutil.h"
#include "vdmem.h"
#include "vdmsgnum.h"
#include "vdrc.h"
#include "veqnls.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <unistd.h>

namespace {

constexpr size_t kTitleSize = 256;

CmdContext g_context;
bool g_banner = false;
// The break message, made ready while the message layer may be called: a
// break noticed inside the core shows it without calling that layer.
char g_breakText[512] = "";
// Set once the break message is shown: the clean-up's own calls into the
// core may notice the same break again.
std::atomic<bool> g_breakShown{false};

// The break message, where the message layer may be in the middle of a
// call (on the watchdog's thread, or noticed inside the core): written
// straight to the console's error stream and as one line to each log,
// once.
void showBreakAtOnce() {
  if (!g_breakText[0] || g_breakShown.exchange(true)) return;
  ssize_t ignored = write(STDERR_FILENO, "\n", 1);
  ignored = write(STDERR_FILENO, g_breakText, std::strlen(g_breakText));
  (void)ignored;
  if (nlGetGlobal()->schedulerMode == 1) nlSchedLogLineAtOnce(g_breakText);
  nlErrorLogLineAtOnce(g_breakText);
}

constexpr int kExitCritical = -1;
constexpr int kExitNoRepository = 11;
constexpr int kExitNoLanguage = 13;
constexpr int kExitOptions = 4;
constexpr int kCacheFirst = 10;
constexpr int kCacheConfigured = 50;

// Pre-parse rows.
enum { kPreOptFile, kPreLargeBuffers, kPreLargeComm, kPreTraceMax, kPreTraceFile, kPreRows };

void freeKeywords(ParseKeyword *table) {
  for (ParseKeyword *k = table; k->name; ++k) {
    if (k->value) vdmemFree(k->value, __FILE__, __LINE__);
    k->value = nullptr;
  }
}

// The one options file of this client, which holds every option. Without a
// file named (OPTFILE or VLD_CONFIG) a missing default file leaves the
// defaults in effect.
int readUserFile(CmdContext *c, const char *named) {
  int rc = optReadOptionFile(c->options, OPT_FILE_USER, named ? named : "", SRC_FILE, c->optErr);
  const char *config = std::getenv("VLD_CONFIG");
  if (rc == OPT_RC_FILE_NOT_FOUND && !(named && *named) && !(config && *config)) rc = 0;
  return rc;
}

// Step 12: the options file, the named one or else the default.
int readOptionsFile(CmdContext *c, const char *named) {
  OptionValues *v = c->options->values;
  if (named && *named) std::snprintf(v->optFileName, sizeof v->optFileName, "%s", named);
  int rc = readUserFile(c, named);
  // A named file that is missing gives way to the default one; a named
  // file that holds a mistake is reported and ends the program: the user
  // asked for its settings, not for another file's.
  if (rc == OPT_RC_FILE_NOT_FOUND && named && *named) {
    nlFprintf(stderr, MSG_1838_OPTIONS_FILE_CANNOT_BE, named);
    nlFprintf(stderr, MSG_1841_DEFAULT_OPTIONS_FILE_IS);
    std::fputs("\n", stderr);
    v->optFileName[0] = '\0';
    rc = readUserFile(c, "");
  }
  // The command line's options are checked as lines of the one options
  // file this client has.
  c->options->priv->validMode = VALID_COMBINED;
  if (rc != 0) {
    const OptErrRec *e = c->optErr;
    vdcOptionFileError(rc, e->lineNumber, e->optionText, e->lineText, e->fileName);
  }
  return rc;
}

// Steps 9 to 12: the options the command line gives before the options file.
int preParseAndReadOptions(CmdContext *c, int argc, char **argv) {
  ParseKeyword pre[kPreRows + 1] = {{"OPTFILE", nullptr, 7},         {"USELARGEBUFFERS", nullptr, 6},
                                    {"LARGECOMMBUFFERS", nullptr, 8}, {"TRACEMAX", nullptr, 6},
                                    {"TRACEFILE", nullptr, 7},        {nullptr, nullptr, 0}};
  vdcParse(argc, argv, pre);
  int largeBuffers = PK_NOT_YES_NO;
  if (char *word = pre[kPreLargeComm].value ? pre[kPreLargeComm].value : pre[kPreLargeBuffers].value)
    largeBuffers = pkYesNoValue(word, 1, 0);
  char name[16];
  if (pre[kPreTraceMax].value) {
    std::strcpy(name, "TRACEMAX");
    if (optParseOption(c->options, pre[kPreTraceMax].value, name, 0, 1, SRC_APPL) != 0) trReset();
  }
  if (pre[kPreTraceFile].value) {
    std::strcpy(name, "TRACEFILE");
    OptionValues *v = c->options->values;
    if (optParseOption(c->options, pre[kPreTraceFile].value, name, 0, 1, SRC_APPL) != 0) trReset();
    std::snprintf(v->traceFileName, sizeof v->traceFileName, "%s", pre[kPreTraceFile].value);
  }
  const int rc = readOptionsFile(c, pre[kPreOptFile].value);
  if (rc == 0 && largeBuffers != PK_NOT_YES_NO) c->options->values->useExtendedDataVerb = largeBuffers;
  freeKeywords(pre);
  return rc;
}

// Once per process the console's title names the client, or its scheduler.
void setConsoleTitle(const CmdContext *c) {
  if (c->titleSet) return;
  g_context.titleSet = 1;
  char title[kTitleSize] = "";
  char oem[kTitleSize] = "";
  const int message = c->command == VDC_SCHEDULE ? MSG_7417_VELD_BACKUP_CLIENT_SCHEDULER : MSG_7416_VELD_BACKUP_CLIENT;
  nlGetMsg(message, title, sizeof title);
  // The message's own line end is no part of a title.
  title[std::strcspn(title, "\r\n")] = '\0';
  psAnsiToOem(oem, title);
  static_cast<void>(SetConsoleTitleA(oem));  // a title the terminal cannot show changes nothing else
}

void freeOperands(CmdContext *c) {
  if (c->operands) vdmemFree(c->operands, __FILE__, __LINE__);
  c->operands = nullptr;
  c->operandCount = c->operandCapacity = 0;
}

void closeMacros(CmdContext *c) {
  while (c->macroDepth > 0) {
    std::fclose(c->macroFiles[--c->macroDepth]);
    c->macroFiles[c->macroDepth] = nullptr;
  }
  c->input = stdin;
}

// The session's and the program's objects, in the order the termination
// and the break path free them.
void endSessionObjects(CmdContext *c, bool signOff) {
  if (c->session) {
    if (signOff && c->session->sessIsSignedOn(c->session)) c->session->sessClose(c->session);
    c->session->sessTerminate(c->session);
    sessDelete(c->session);
    c->session = nullptr;
  }
  c->fsTable = nullptr;
  freeOperands(c);
}

// SCHEDULE: the scheduler runs until it stops; the result is that of its
// start, not of the events it ran.
int runScheduler(CmdContext *c) {
  c->waitCallback = reinterpret_cast<void *>(&vdcSchedWait);
  c->waitData = c;
  SchedObj *sched = new_SchedObj(c->session, vdcSchedCallback, c, vdcSchedWait, c);
  if (!sched) {
    nlFprintf(stderr, MSG_1075_THERE_IS_NOT_ENOUGH);
    return RC_NO_MEMORY;
  }
  nlGetGlobal()->schedulerMode = 1;
  c->sched = sched;
  const int rc = sched->schedStart(sched);
  if (rc == 0) {
    if (c->operandCount > 0 && c->operands[0]) sched->schedReadFile(sched, c->operands[0]);
    sched->schedRun(sched);
  }
  c->sched = nullptr;
  free_SchedObj(sched);
  nlGetGlobal()->schedulerMode = 0;
  return rc;
}

int dispatch(CmdContext *c) { return vdcDispatch(c); }

void runParsedCommand(CmdContext *c, int *result) {
  if (c->command == VDC_SCHEDULE) {
    if (c->loopMode == 1) {
      nlFprintf(stderr, MSG_1818_SCHEDULE_CANNOT_BE_RUN);
      *result = 0;
    } else {
      *result = vdcGuard(runScheduler, c);
    }
    return;
  }
  *result = vdcGuard(dispatch, c);
}

[[noreturn]] void internalError(const char *what) {
  char text[1024];
  if (nlSprintf(text, sizeof text, MSG_11998_INTERNAL_ERROR_ENDED_PROGRAM, what) > 0) {
    std::fputs(text, stderr);
    LogMsg(text);
  } else {
    std::fprintf(stderr, "An internal error ended the program (%s).\n", what);
  }
  if (trIsActive()) trLogPrintf(__FILE__, __LINE__, TR_GENERAL, "Internal error: %s\n", what);
  ntRemoveConsoleHandler();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(VDC_RC_INTERNAL);
}

} // namespace

CmdContext *vdcContext() { return &g_context; }

int vdcGuard(int (*run)(CmdContext *), CmdContext *c) {
  try {
    return run(c);
  } catch (const std::exception &e) {
    internalError(e.what());
  } catch (...) {
    internalError("unknown exception");
  }
}

void vdcInitContext(CmdContext *c) {
  std::memset(c, 0, sizeof *c);
  c->verbose = 1;
  c->preservePath = 1;
  c->traceState = 'g';
  c->input = stdin;
  c->stdoutRedirected = ntStdoutRedirected();
  vdcConsoleSize(&c->consoleRows, &c->consoleCols);
}

int vdcExitStatus(int result) {
  struct Row {
    int result;
    int status;
  };
  // Results a POSIX exit status cannot carry (it holds 0..255).
  static const Row kTable[] = {{-1, 255}, {400, 254}, {500, 253}};
  if (result >= 0 && result <= 251) return result;
  for (const Row &r : kTable)
    if (r.result == result) return r.status;
  return 252;  // any other result outside 0..251
}

void ntExitProcess(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(vdcExitStatus(code == -1 ? VDC_BREAK_EXIT : code));
}

void vdcCriticalError(int line) {
  std::printf("CRITICAL ERROR: unable to allocate memory for VELD initialization.\n");
  std::printf("                file (%s), line (%d)\n", "vdc.c", line);
  std::fflush(stdout);
  coreGlobalTerm();
  std::_Exit(vdcExitStatus(kExitCritical));
}

int ntEnableBackupPrivileges() {
  if (psIsWinNT()) {
    // Best effort: without them, objects that need them fail one by one and are reported.
    static_cast<void>(psEnablePrivilege("SeSecurityPrivilege"));
    static_cast<void>(psEnablePrivilege("SeBackupPrivilege"));
    static_cast<void>(psEnablePrivilege("SeRestorePrivilege"));
  }
  return 0;
}

void vdcTerm(CmdContext *c) {
  if (c->cleanedUp) return;
  edDestroy(c->editor);
  c->editor = nullptr;
  closeMacros(c);
  endSessionObjects(c, true);
  hlpUnload();
  psYield(0);
  if (c->options) {
    optSetCurrentObj(nullptr);
    delete_optionObject(c->options);
    c->options = nullptr;
  }
  if (c->optErr) delete_OptErrRec(c->optErr);
  c->optErr = nullptr;
  trTerm();
  NLTerm();
  ntRemoveConsoleHandler();
  coreGlobalTerm();
  c->cleanedUp = 1;
}

void CleanUp() {
  CmdContext *c = &g_context;
  if (c->cleanedUp) ntExitProcess(VDC_BREAK_EXIT);
  // Noticed inside the core (its yield hook): the session, the trace and
  // the message layer may be in the middle of a call, so the connection is
  // severed by ending the process and nothing is called back.
  if (vdcBreakInCore()) {
    c->cleanedUp = 1;
    // The core only waits for a connection there: the message goes through
    // the message layer, to the console and the schedule log alike.
    if (vdcCoreWaitOnly() && c->messagesReady && !g_breakShown) {
      g_breakShown = true;
      std::fputc('\n', stdout);
      std::fflush(stdout);
      nlFprintf(stderr, MSG_11159_PROCESS_WAS_INTERRUPTED);
    }
    showBreakAtOnce();
    ntRemoveConsoleHandler();
    std::_Exit(VDC_BREAK_EXIT);
  }
  if (c->messagesReady) {
    g_breakShown = true;
    nlFprintf(stderr, MSG_11159_PROCESS_WAS_INTERRUPTED);
    if (trIsActive())
      trLogPrintf(__FILE__, __LINE__, TR_GENERAL, "CleanUp: Process Interrupted!!  Severing connection. (break) \n");
  }
  if (c->session && c->session->sessIsSignedOn(c->session)) {
    c->session->sessClose(c->session);
    // The counts so far, with or without -quiet (which leaves out the
    // object lines only, as at a run's normal end).
    {
      const CmdStatistics st = *vdcStatistics();
      if (c->command == VDC_ARCHIVE || c->command == VDC_INCREMENTAL || c->command == VDC_SELECTIVE)
        vdcShowBackupStats(st, c->session, c->command);
      else if (c->command == VDC_RESTORE || c->command == VDC_RETRIEVE)
        vdcShowRestoreStats(st, c->session, c->command);
    }
  }
  edDestroy(c->editor);
  c->editor = nullptr;
  closeMacros(c);
  endSessionObjects(c, false);
  psYield(0);
  if (c->options) {
    optSetCurrentObj(nullptr);
    delete_optionObject(c->options);
    c->options = nullptr;
  }
  mempoolDestroyAll();
  vdmemTerm();
  c->cleanedUp = 1;
  ntRemoveConsoleHandler();
  ntExitProcess(VDC_BREAK_EXIT);
}

// A process ended at once leaves no schedule command of its own running,
// and still says why it ended: on the console and in its logs.
static void breakAtOnce() {
  psEndWatchedCommand();
  showBreakAtOnce();
}

int vdcInit(int argc, char **argv) {
  CmdContext *c = &g_context;
  coreInstallHooks();
  if (coreGlobalInit() == RC_NO_MEMORY) vdcCriticalError(__LINE__);
  const NlsGlobal *g = nlGetGlobal();
  if (!g || !g->strVector) vdcCriticalError(__LINE__);
  // A message with a prefix never continues an open progress line.
  nlSetPrefixedHook(vdcEndOpenLine);
  OptErrRec *err = new_OptErrRec();
  if (!err) vdcCriticalError(__LINE__);
  if (trInit() == RC_NO_MEMORY) vdcCriticalError(__LINE__);
  if (ntInitBreakHandling(argc, argv, CleanUp) == RC_NO_MEMORY) vdcCriticalError(__LINE__);
  vdcSetBreakAtOnceHook(breakAtOnce);
  vdcInitContext(c);
  c->optErr = err;
  c->options = new_optionObject(ctCLBackup, nullptr);
  if (!c->options) vdcCriticalError(__LINE__);
  optSetCurrentObj(c->options);
  OptionValues *v = optGetValues(c->options);
  if (optSetPathsFromEnv(c->options) != RC_OK) vdcCriticalError(__LINE__);
  if (NLInit(v->language, kCacheFirst, v->error_log) != RC_OK) {
    vdcTerm(c);
    ntExitProcess(kExitNoRepository);
  }
  c->messagesReady = 1;
  trReset();
  if (preParseAndReadOptions(c, argc, argv) != 0) {
    vdcTerm(c);
    ntExitProcess(kExitOptions);
  }
  vdcSetRunAsService(psRunningAsService() ? 1 : 0);
  c->messagesReady = 0;
  if (NLInit(v->language, kCacheConfigured, v->error_log) != RC_OK) {
    vdcTerm(c);
    ntExitProcess(kExitNoLanguage);
  }
  c->messagesReady = 1;
  {
    // Only the text is wanted here, for the break path; formatting an error
    // message would otherwise copy it into the error log at every start.
    NlErrorLogOff quiet;
    if (nlSprintf(g_breakText, sizeof g_breakText, MSG_11159_PROCESS_WAS_INTERRUPTED) < 0) g_breakText[0] = '\0';
  }
  if (!g_banner) nlPrintf(MSG_11000_VELD_BACKUP_ARCHIVE_COMMAND, 3, 1, 0, 6, "Q");
  g_banner = true;
  const bool editorOn = psIsWin9x() && v->editor && !ntStdinRedirected();
  edCreate(&c->editor, editorOn ? 0 : 1);
  if (ntEnableBackupPrivileges() != 0) {
    vdcTerm(c);
    ntExitProcess(kExitOptions);
  }
  int rc = vdcParse(argc, argv, nullptr);
  if (rc == 0 && c->command == 0) {
    // A command line without a command runs the default command.
    std::snprintf(c->line, sizeof c->line, "%s", v->vldcDefaultCommand);
    rc = vdcParse(0, nullptr, nullptr);
  }
  if (rc != 0) {
    psStubZero();
    vdcTerm(c);
    ntExitProcess(rc);
  }
  c->session = sessNew(v);
  if (!c->session) {
    nlFprintf(stderr, MSG_1030_CLIENT_RAN_OUT_OF);
    vdcTerm(c);
    ntExitProcess(kExitNoRepository);
  }
  char owner[VDC_NAME_SIZE] = "";
  psGetOwnerName(owner);
  c->session->sessSetString(c->session, sessOwner, owner);
  c->session->sessSetULong(c->session, 44, 0);
  return 0;
}

void vdcResetCommand() {
  CmdContext *c = &g_context;
  if (c->session) {
    const char *node = c->session->sessGetString(c->session, sessNodeName);
    const char *owner = c->session->sessGetString(c->session, sessOwner);
    if (node) c->session->sessSetString(c->session, sessQueryNode, node);
    if (owner) c->session->sessSetString(c->session, sessQueryOwner, owner);
  }
  c->description[0] = '\0';
  c->scrollContinuous = 0;
  c->fsTable = nullptr;
  for (int i = 0; i < c->operandCapacity; ++i) c->operands[i] = nullptr;
  c->operandCount = 0;
  if (trIsActive()) trResetElapsed();
}

int vdcRun(int argc, char **argv) {
  CmdContext *c = &g_context;
  int result = 0;
  do {
    const OptionValues *v = c->session->sessGetOptions(c->session);
    if (c->fromNode[0] == '\0' && v) std::snprintf(c->fromNode, sizeof c->fromNode, "%s", v->machineName);
    // Trace lines only: the error log never holds the operands.
    if (TR_GENERAL) {
      trPrintf(__FILE__, __LINE__, "\nCommand line operands are:\n");
      for (int i = 0; i < c->operandCount; ++i)
        trPrintf(__FILE__, __LINE__, "\toperand[%d] is '%s'\n", i, vdcShownOperand(c, i));
    }
    if (v && v->tcpDebug) nlPrintf(MSG_11290_TCP_IP_DEBUGGING_IS);
    setConsoleTitle(c);
    if (c->command != 0) {
      runParsedCommand(c, &result);
      // The command's instrumentation ends with its summary table.
      if (TR_INSTR_CLIENT) trInstrClient(5);
      if (TR_INSTR_CLIENT_DETAIL && c->command != VDC_LOOP && c->command != VDC_SCHEDULE && c->command != VDC_QUIT)
        trInstrClientDetail(19);
    }
    vdcCheckBreak();
    if (c->loopMode == 1 || c->macroDepth > 0) {
      vdcResetCommand();
      // Lines are read and parsed until one holds a command; a refused line
      // has shown its message.
      for (;;) {
        const int rc = vdcParse(argc, argv, nullptr);
        if (rc == 0 && (c->command != 0 || !(c->loopMode == 1 || c->macroDepth > 0))) break;
      }
    }
  } while (c->loopMode == 1 || c->macroDepth > 0);
  psStubZero();
  vdcTerm(c);
  return result;
}

int vdcSchedCallback(const char *commandText) {
  CmdContext *c = &g_context;
  if (TR_GENERAL)
    trPrintf(__FILE__, __LINE__, "Arrived at vdc callback, cmd = %s\n", vdcShownLine(commandText).c_str());
  char *args[1] = {const_cast<char *>(commandText)};
  int result = 0;
  do {
    result = vdcParse(1, args, nullptr);
    if (result == 0) {
      if (c->fromNode[0] == '\0' && c->session)
        std::snprintf(c->fromNode, sizeof c->fromNode, "%s", c->session->sessGetString(c->session, sessNodeName));
      result = vdcGuard(dispatch, c);
    }
    vdcResetCommand();
  } while (result == 0 && c->macroDepth > 0);
  return result;
}

int vdcMain(int argc, char **argv) {
  const int rc = vdcInit(argc, argv);
  if (rc != 0) return vdcExitStatus(rc);
  return vdcExitStatus(vdcRun(argc, argv));
}

// The scheduler of the console client: SCHEDULE turns the client into an
// unattended runner of the server's scheduled events. It asks the server
// for the node's next event (polling, every QUERYSCHEDPERIOD hours) or
// waits for the server to call it (prompted mode, through the acceptor),
// waits for the event's window, runs the event through the console client's
// parser and dispatcher, reports the result and keeps the schedule log. A
// state machine of eight states on one thread; every wait blocks that
// thread in one-second ticks.
//
// Test hook: the waits read the timers' clock (vdTimerSetClock) and sleep
// through schedSetTickHook's function, so a test drives hours of waiting
// with a clock of its own and no real sleep.
#pragma once

#include "schedrec.h"
#include "vdtimer.h"

#include <cstddef>
#include <cstdint>

struct sessObj;
struct AcceptorObj;
struct SchedObj;

// States.
constexpr int32_t SCHED_WAIT_QUERY = 1;   // wait QUERYSCHEDPERIOD
constexpr int32_t SCHED_WAIT_WINDOW = 2;  // wait for the event's window
constexpr int32_t SCHED_WAIT_RETRY = 3;   // wait RETRYPERIOD after an error
constexpr int32_t SCHED_QUERY = 4;        // ask the server
constexpr int32_t SCHED_RUN = 5;          // run the event
constexpr int32_t SCHED_PROMPTED = 6;     // wait for the server's prompt
constexpr int32_t SCHED_WRITE_FILE = 7;   // write the next-schedule file
constexpr int32_t SCHED_STOP = 8;

// Modes (SCHEDMODE).
constexpr int16_t SCHED_MODE_POLLING = 1;
constexpr int16_t SCHED_MODE_PROMPTED = 2;

constexpr size_t SCHED_ADDRESS_SIZE = 65;
constexpr size_t SCHED_PORT_SIZE = 33;
constexpr size_t SCHED_COMMAND_SIZE = 1281;
constexpr size_t SCHED_LINE_SIZE = 2048;

// Runs one command line through the console client's parser and dispatcher.
typedef int (*SchedRunCommandFn)(const char *commandText);

struct SchedState {
  int32_t state;
  ScheduleRecord schedule;
  int16_t mode;
  int16_t serverMode;
  int32_t lastModeOption;
  int16_t maxRetries;
  int16_t retryPeriod;   // minutes
  int16_t queryPeriod;   // hours
  int32_t running;
  uint32_t waitMinutes;
  uint32_t waitSeconds;  // the coming wait to the second (waitMinutes is it rounded up)
  VdTimer *timer;
  int32_t waitWithDisplay;
  int32_t fileMode;
  char *filePath;
  int32_t fileExecute;
  sessObj *session;
  SchedRunCommandFn runCommand;
  void *runData;
  VdTimerCallback waitCallback;
  void *waitData;
  char address[SCHED_ADDRESS_SIZE];
  char port[SCHED_PORT_SIZE];
  AcceptorObj *acceptor;
  char preCommand[SCHED_COMMAND_SIZE];
  char postCommand[SCHED_COMMAND_SIZE];
  // The last event run: its name, its window's start and when it ran (the
  // timers' clock). A server that offers that window again is not obeyed,
  // and no event runs twice within RETRYPERIOD.
  int32_t haveLastRun;
  char lastRunName[SCHED_NAME_MAX + 1];
  ServerDate lastRunStart;
  time_t lastRunAt;
  // Set when a schedule command was ended because the scheduler was
  // stopped (Q, or a break) while it ran.
  int32_t commandStopped;
  // When the pending event's window opens, on the timers' clock (0: no
  // event known). A wait after a failed query ends then.
  time_t windowAt;
  // Set when the last query or result found no server (rather than an
  // answer it could not use): the wait after it ends once the server answers.
  int32_t unreached;
  // The lock of the node's one scheduler on this machine, held from the
  // start until the object is freed (-1: none).
  int32_t nodeLockFd;
};

struct SchedObj {
  int (*schedStart)(SchedObj *);
  void (*schedRun)(SchedObj *);
  int (*schedStep)(SchedObj *);
  int (*schedExecute)(SchedObj *);
  int (*QueryPendingSchedule)(SchedObj *);
  const ScheduleRecord *(*schedGetState)(SchedObj *);
  void (*schedSetWaitDisplay)(SchedObj *, int flag);
  int (*schedReadFile)(SchedObj *, const char *path);
  int (*schedQuerySchedules)(sessObj *);
  SchedState *priv;
};

SchedObj *new_SchedObj(sessObj *session, SchedRunCommandFn runCommand, void *runData, VdTimerCallback waitCallback,
                       void *waitData);
void free_SchedObj(SchedObj *obj);
// SCHEDMODE from the option values: 0, or the acceptor's failure (the
// scheduler then polls).
int schedSetMode(SchedObj *obj);
// Asks the server for the node's next event into the state's record: 0 or
// a return code (303 to 305 for a scheduling mode the two sides disagree on).
int QueryPendingSchedule(SchedObj *obj);
// The console client's wait callback (data: the CmdContext): the countdown,
// and Q or q to stop waiting.
int vdcSchedWait(int kind, VdTimer *timer, void *data);
// The interactive wait of `minutes` (its length shown first): 1 when it
// ran out, 0 when it was interrupted.
int schedInteractiveWait(SchedState *st, uint32_t minutes);
// The same wait given to the second; the length shown is in whole minutes,
// rounded up.
int schedInteractiveWaitSeconds(SchedState *st, uint32_t seconds);
// What a retry wait waits for. While it waits it asks the server for its
// pending event (while the server cannot be reached, a bare connection
// every SCHED_PROBE_SECONDS, nothing shown), and it ends as soon as the
// scheduler can act; it never outlasts its length.
//  QUERY: the query failed; ends when the window of the event last heard
//    of opens, and, when the server was not reached, once it answers.
//  UNREACHED: a try of the pending event's window found no server; ends
//    when the server offers that window open again (try it now) or offers
//    anything else (the window has closed).
//  FAILED: a try ran and failed; ends when the next window the server
//    offers opens (the failed one is then given up).
//  REPORT: the result could not be sent; when the server was not reached,
//    ends once it answers.
enum SchedRetryFor : int { SCHED_RETRY_QUERY, SCHED_RETRY_UNREACHED, SCHED_RETRY_FAILED, SCHED_RETRY_REPORT };
// How a retry wait ended.
enum SchedRetryEnd : int {
  SCHED_RETRY_STOPPED = 0,      // interrupted (Q)
  SCHED_RETRY_DUE = 1,          // its full length passed
  SCHED_RETRY_SERVER_BACK = 2,  // the server answers (for UNREACHED: the window is open)
  SCHED_RETRY_WINDOW_CLOSED = 3,
  SCHED_RETRY_NEXT_WINDOW = 4,
};
// The retry wait of `seconds` (its length shown first, as the interactive
// wait shows it): a SchedRetryEnd.
int schedRetryWait(SchedState *st, int waitFor, uint32_t seconds);
// Seconds between the quiet questions of a retry wait while the server
// cannot be reached, and while it answers with nothing to act on yet.
constexpr uint32_t SCHED_PROBE_SECONDS = 10;
constexpr uint32_t SCHED_PROBE_ANSWERED_SECONDS = 60;
// The session slot that restarts a scheduled event's session.
int schedSessionRestart(sessObj *session);
// The session made ready for the server's inbound connection: 0 or a code.
int schedInitSession(sessObj *session);
void schedPromptedWait(SchedState *st);
// Ends the session: closed when signed on, then terminated.
void schedEndSession(sessObj *session);

// Test hook: called for each tick of a wait instead of sleeping `seconds`;
// a result of 101 ends the wait in progress as the Q key does. nullptr puts
// the real sleep back.
typedef int (*SchedTickFn)(unsigned seconds);
void schedSetTickHook(SchedTickFn tick);
// One tick: the hook, or a real sleep of `seconds`.
void schedTick(unsigned seconds);

// Writes message `number` with the event's name and its date and time to
// the schedule log (the dispatcher's framing of a scheduled file command).
void schedLogFrame(SchedObj *obj, int number);

// Execution, results and logs (vdcschex.cpp).
int schedExecute(SchedObj *obj);
int schedRunEvent(SchedState *st);
int schedRunOsCommand(SchedState *st, const char *command, int wait);
int schedReportResult(SchedState *st, sessObj *session, int rc, int retry);
void schedCompleteAction(SchedState *st, sessObj *session);
int schedPruneLog(SchedState *st);
void schedShowNext(SchedState *st, const ScheduleRecord *rec);
void ProcessGetSchedErr(SchedState *st, int rc);
int schedWriteFile(SchedState *st);
int schedQuerySchedules(sessObj *session);
struct SchedListEntry;
void schedShowListEntry(const SchedListEntry *entry);
char *schedIntervalText(uint32_t count, uint32_t unit, int singular, char *buffer, size_t size);
char *schedDayText(uint32_t day, char *buffer, size_t size);
char *schedDateText(const ServerDate *date, char *buffer, size_t size);
uint32_t schedDayNumber(const ServerDate *date);

// The temporary file the schedule log is pruned into and the file that keeps
// pruned lines (in the schedule log's directory).
constexpr const char *SCHED_PRUNE_TEMP = "vldschpr.tmp";
constexpr const char *SCHED_PRUNE_SAVE = "vldsched.pru";

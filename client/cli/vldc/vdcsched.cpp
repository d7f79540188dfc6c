// The scheduler object, its eight states and its waits, the pending-schedule
// query, the prompted wait and the console client's wait callback (see
// vdcsched.h). Server and network errors never end the scheduler: they are
// shown and asked again after RETRYPERIOD; only a password or registration
// problem, the user's Q, SCHEDCOMPLETEACTION QUIT or the end of the
// next-schedule file mode stop it.

#include "vdcsched.h"

#include "acceptor.h"
#include "cusched.h"
#include "ntutil.h"
#include "procopts.h"
#include "sesscntl.h"
#include "session.h"
#include "srvsets.h"
#include "trace.h"
#include "vdcbreak.h"
#include "vdcctx.h"
#include "vdmem.h"
#include "vdmsgnum.h"
#include "vdrc.h"
#include "veqnls.h"

#include "platsettings.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr uint8_t kSessTypeScheduled = 5;
constexpr uint8_t kSessTypeBackup = 4;
constexpr unsigned kListenRetrySeconds = 5;
constexpr uint32_t kMinWaitMinutes = 1;
// Clocks of two zones differ by a whole number of quarter hours.
constexpr int64_t kZoneStepSeconds = 900;
constexpr uint32_t kRecheckSeconds = 5;

SchedTickFn g_tick = nullptr;
bool g_tickStop = false;

optionObject *options() { return optGetCurrentObj(); }
OptionValues *values() {
  optionObject *o = options();
  return o ? o->values : nullptr;
}

void logSched(int number) {
  char text[512];
  if (nlSprintf(text, sizeof text, number) >= 0) LogSchedMsg(text);
}

void takeOptionPeriods(SchedState *st) {
  if (const OptionValues *v = values()) {
    st->queryPeriod = v->querySchedPeriod;
    st->maxRetries = v->maxCmdRetries;
    st->retryPeriod = v->retryPeriod;
  }
}

// The coming wait, to the second; the minutes shown are rounded up.
void setWait(SchedState *st, uint32_t seconds) {
  st->waitSeconds = seconds;
  st->waitMinutes = (seconds + 59) / 60;
}

uint32_t retryMinutes(const SchedState *st) {
  return st->retryPeriod > 0 ? static_cast<uint32_t>(st->retryPeriod) : kMinWaitMinutes;
}

// The period between queries in minutes. A QUERYSCHEDPERIOD of 0 (a server
// may send it) would ask again at once, for ever: the scheduler then asks
// again after RETRYPERIOD.
uint32_t queryMinutes(const SchedState *st) {
  return st->queryPeriod > 0 ? static_cast<uint32_t>(st->queryPeriod) * 60 : retryMinutes(st);
}

void freeAcceptor(SchedState *st) {
  if (!st->acceptor) return;
  st->acceptor->acceptorTerm(st->acceptor);
  free_AcceptorObj(st->acceptor);
  st->acceptor = nullptr;
}

// States 1 to 3: the wait of waitSeconds, then `next`. The wait after an
// error (state 3) ends early once the scheduler can act.
int waitState(SchedState *st, int message, int next) {
  if (!st->timer) {
    nlPrintf(message);
    st->timer = vdTimerNew();
    if (!st->timer) {
      st->running = 0;
      return SCHED_STOP;
    }
    vdTimerArm(st->timer, st->waitSeconds);
    if (st->waitWithDisplay) {
      st->running = st->state == SCHED_WAIT_RETRY ? schedRetryWait(st, SCHED_RETRY_QUERY, st->waitSeconds) != 0
                                                  : schedInteractiveWaitSeconds(st, st->waitSeconds);
      vdTimerFree(st->timer);
      st->timer = nullptr;
      return st->running ? next : st->state;
    }
  }
  if (!st->running || vdTimerExpired(st->timer)) {
    vdTimerFree(st->timer);
    st->timer = nullptr;
    return st->running ? next : st->state;
  }
  return st->state;
}

bool sameEvent(const SchedState *st) {
  return st->haveLastRun && std::strcmp(st->lastRunName, st->schedule.name) == 0;
}

// Seconds until the pending event's window opens, or 0 when this machine's
// clock cannot tell. The server gives whole minutes, rounded up; waiting
// them would start the event up to a minute into its window, later with
// every cycle. The window's start read on this machine's clock gives the
// seconds: a server in another time zone is a whole number of quarter hours
// away and is brought back within the server's minutes. The seconds count
// only when they agree with the server's minutes.
uint32_t secondsToWindow(const ScheduleRecord &r) {
  const int64_t upper = static_cast<int64_t>(r.minutesToWindow) * 60;
  if (upper == 0) return 0;
  struct tm tm {};
  dateToTm(&r.start, &tm);
  tm.tm_isdst = -1;
  const time_t start = std::mktime(&tm);
  if (start == static_cast<time_t>(-1)) return 0;
  int64_t seconds = static_cast<int64_t>(start) - static_cast<int64_t>(vdTimerNow());
  const double zones = std::round(static_cast<double>(upper - 30 - seconds) / static_cast<double>(kZoneStepSeconds));
  seconds += static_cast<int64_t>(zones) * kZoneStepSeconds;
  if (seconds > upper || seconds <= upper - 60) return 0;
  return static_cast<uint32_t>(seconds);
}

// The seconds to the window's start; when this clock cannot tell them, the
// fewest the server's minutes allow.
uint32_t fewestSecondsToWindow(const ScheduleRecord &r) {
  const uint32_t exact = secondsToWindow(r);
  return exact > 0 || r.minutesToWindow == 0 ? exact : r.minutesToWindow * 60 - 59;
}

// Seconds from one window's start to another's, both on the server's clock
// (-1 when they cannot be told).
int64_t secondsBetween(const ServerDate &from, const ServerDate &to) {
  struct tm a {}, b {};
  dateToTm(&from, &a);
  dateToTm(&to, &b);
  a.tm_isdst = b.tm_isdst = -1;
  const time_t x = std::mktime(&a), y = std::mktime(&b);
  if (x == static_cast<time_t>(-1) || y == static_cast<time_t>(-1)) return -1;
  return static_cast<int64_t>(y) - static_cast<int64_t>(x);
}

// 0 when the pending event may run now, else the seconds to wait first. A
// window that opens RETRYPERIOD or more after the last run's window runs at
// its start, however late the last run began: counted from that run, a late
// start would make every later window as late.
uint32_t secondsBeforeRerun(const SchedState *st) {
  if (!sameEvent(st)) return 0;
  const uint32_t retry = retryMinutes(st) * 60;
  if (std::memcmp(&st->lastRunStart, &st->schedule.start, sizeof st->lastRunStart) == 0) return retry;
  if (secondsBetween(st->lastRunStart, st->schedule.start) >= static_cast<int64_t>(retry)) return 0;
  const time_t since = vdTimerNow() - st->lastRunAt;
  if (since < 0) return 0;  // the clock went back: the time since cannot be told
  if (since >= static_cast<time_t>(retry)) return 0;
  return static_cast<uint32_t>(static_cast<time_t>(retry) - since);
}

void rememberRun(SchedState *st) {
  st->haveLastRun = 1;
  std::snprintf(st->lastRunName, sizeof st->lastRunName, "%s", st->schedule.name);
  st->lastRunStart = st->schedule.start;
  st->lastRunAt = vdTimerNow();
}

int queryState(SchedObj *obj) {
  SchedState *st = obj->priv;
  nlPrintf(MSG_11235_QUERYING_SERVER_FOR_NEXT);
  const int rc = QueryPendingSchedule(obj);
  switch (rc) {
  case 0:
    if (st->schedule.nameLength > 0) schedShowNext(st, &st->schedule);
    else nlPrintf(MSG_11246_SERVER_HAS_NO_SCHEDULED);
    break;
  case RC_SIGNON_PASSWORD_EXPIRED: nlPrintf(MSG_11344_PASSWORD_OF_THIS_NODE); break;
  case RC_SCHED_MODE_OFF: nlPrintf(MSG_1819_SERVER_DOES_NOT_RUN); break;
  case RC_SCHED_MODE_PROMPTED: nlPrintf(MSG_11336_SERVER_RUNS_THIS_NODES); break;
  case RC_SCHED_MODE_POLLING: nlPrintf(MSG_11337_SERVER_RUNS_THIS_NODES); break;
  default: break;
  }
  if (rc == 0) {
    takeOptionPeriods(st);
    const bool event = st->schedule.nameLength > 0;
    st->windowAt = event ? vdTimerNow() + static_cast<time_t>(fewestSecondsToWindow(st->schedule)) : 0;
    if (event && !st->fileExecute) {
      // A window already run (the server saw no start: the command was
      // blocked, the start refused) or an event that ran less than
      // RETRYPERIOD before its next window opens: wait and ask again.
      // (The window's seconds, when this clock cannot tell them, are taken
      // as the fewest the server's minutes allow.)
      const uint32_t wait = secondsBeforeRerun(st);
      if (wait > fewestSecondsToWindow(st->schedule)) {
        schedEndSession(st->session);
        setWait(st, wait);
        return SCHED_WAIT_QUERY;
      }
    }
    if ((event && st->schedule.minutesToWindow == 0) || st->fileExecute) {
      st->fileExecute = 0;
      return SCHED_RUN;
    }
    if (st->serverMode == SCHED_MODE_PROMPTED) return SCHED_PROMPTED;
    schedEndSession(st->session);
    if (!event || st->schedule.minutesToWindow > queryMinutes(st)) {
      setWait(st, queryMinutes(st) * 60);
      if (st->fileMode) {
        st->fileExecute = 0;
        return SCHED_WRITE_FILE;
      }
      return SCHED_WAIT_QUERY;
    }
    const uint32_t seconds = secondsToWindow(st->schedule);
    setWait(st, seconds > 0 ? seconds : st->schedule.minutesToWindow * 60);
    if (st->fileMode) {
      st->fileExecute = 1;
      return SCHED_WRITE_FILE;
    }
    if (seconds > 0) return SCHED_WAIT_WINDOW;
    // This clock and the server's disagree: the server is asked again a
    // minute before the window (a few seconds before it in the last
    // minute), and the event runs once the server says the window is open.
    setWait(st, st->waitSeconds > 60 ? st->waitSeconds - 60 : kRecheckSeconds);
    return SCHED_WAIT_QUERY;
  }
  if (rc == RC_SIGNON_PASSWORD_EXPIRED || rc == RC_SIGNON_NOT_REGISTERED || rc == RC_AUTH_FAILURE) {
    st->running = 0;
    return SCHED_STOP;
  }
  ProcessGetSchedErr(st, rc);
  schedEndSession(st->session);
  setWait(st, retryMinutes(st) * 60);
  return SCHED_WAIT_RETRY;
}

// The lock file of a node's scheduler: one per node name in the platform's
// state folder, its name the node's letters with every other byte as %XX.
std::string nodeLockPath(const char *node) {
  const std::string folder = platStateSubdir("scheduler");
  if (folder.empty()) return "";
  std::string name;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(node); *p; ++p) {
    if (std::isalnum(*p) || *p == '-' || *p == '_') {
      name += static_cast<char>(std::toupper(*p));
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", *p);
      name += hex;
    }
  }
  return folder + "/" + name + ".lock";
}

// One scheduler per node on this machine, as one server per database file:
// the first holds the node's lock file for as long as it runs, with its
// process id in it; a second one is refused with the first one's id. The
// lock goes with the process, however it ends. A lock that cannot be taken
// for another reason (no state folder) does not stop the scheduler.
int takeNodeLock(SchedState *st) {
  sessObj *s = st->session;
  const char *named = s->sessGetString(s, sessNodeName);
  const OptionValues *v = values();
  const char *node = named && *named ? named : v ? v->machineName : "";
  const std::string path = nodeLockPath(node);
  if (path.empty()) return 0;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    const std::string pid = std::to_string(static_cast<long>(::getpid())) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
      if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "takeNodeLock: cannot write %s\n", path.c_str());
    }
    st->nodeLockFd = fd;
    return 0;
  }
  const int err = errno;
  char text[32] = "";
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  ::close(fd);
  if (err != EWOULDBLOCK) return 0;
  text[n > 0 ? n : 0] = '\0';
  text[std::strcspn(text, "\n")] = '\0';
  nlFprintf(stderr, MSG_1907_ANOTHER_SCHEDULER_OF_NODE, node, text[0] ? text : "?");
  return RC_SCHED_NODE_RUNNING;
}

int schedStart(SchedObj *obj) {
  SchedState *st = obj->priv;
  if (const int rc = takeNodeLock(st)) {
    st->running = 0;
    return rc;
  }
  if (OptionValues *v = values()) v->tapePrompt = 0;
  takeOptionPeriods(st);
  sessObj *s = st->session;
  s->sessSetByte(s, sessSessionType, kSessTypeScheduled);
  s->sessSetHookPtr(s, sessSchedHook, obj);
  s->unused13 = reinterpret_cast<void *>(&schedSessionRestart);
  schedSetMode(obj);
  st->state = SCHED_QUERY;
  return 0;
}

int schedStep(SchedObj *obj) {
  SchedState *st = obj->priv;
  int next = st->state;
  switch (st->state) {
  case SCHED_WAIT_QUERY: next = waitState(st, 11239, SCHED_QUERY); break;
  case SCHED_WAIT_WINDOW: next = waitState(st, 11237, SCHED_RUN); break;
  case SCHED_WAIT_RETRY: next = waitState(st, 11236, SCHED_QUERY); break;
  case SCHED_QUERY: next = queryState(obj); break;
  case SCHED_RUN:
    if (st->schedule.nameLength > 0) rememberRun(st);
    if (st->running) obj->schedExecute(obj);
    next = SCHED_QUERY;
    break;
  case SCHED_PROMPTED:
    nlPrintf(MSG_11338_WAITING_FOR_SERVER_TO);
    schedPromptedWait(st);
    next = SCHED_QUERY;
    break;
  case SCHED_WRITE_FILE:
    schedWriteFile(st);
    next = SCHED_STOP;
    break;
  default:
    st->running = 0;
    break;
  }
  st->state = next;
  return 0;
}

void schedRun(SchedObj *obj) {
  while (obj->priv->running == 1) schedStep(obj);
  nlPrintf(MSG_11276_SCHEDULER_HAS_STOPPED);
}

const ScheduleRecord *schedGetState(SchedObj *obj) { return &obj->priv->schedule; }

void schedSetWaitDisplay(SchedObj *obj, int flag) { obj->priv->waitWithDisplay = flag; }

int schedReadFile(SchedObj *obj, const char *path) {
  SchedState *st = obj->priv;
  st->fileMode = 1;
  if (st->filePath) vdmemFree(st->filePath, __FILE__, __LINE__);
  st->filePath = vdmemStrdup(path ? path : "", __FILE__, __LINE__);
  st->fileExecute = 0;
  FILE *f = st->filePath ? std::fopen(st->filePath, "r") : nullptr;
  if (!f) return 0;
  char line[10] = "";
  if (std::fgets(line, sizeof line, f)) {
    char word[10] = "";
    std::sscanf(line, "%9s", word);
    for (char *p = word; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    if (std::strcmp(word, "EXECUTE") == 0) st->fileExecute = 1;
  }
  return std::fclose(f);
}

}  // namespace

int QueryPendingSchedule(SchedObj *obj) {
  SchedState *st = obj->priv;
  sessObj *s = st->session;
  int rc = checkSession(s, 0);
  st->unreached = rc != 0;
  if (rc != 0) {
    if (TR_SESSION) trPrintf(__FILE__, __LINE__, "QueryPendingSchedule: checkSession rc %d\n", rc);
    return rc;
  }
  if (s->sessTestServerCap(s, 6)) {
    rc = optSendQuery(s);
    if (rc != 0 && rc != RC_ABORT_NO_MATCH) return rc;
  }
  if (const OptionValues *v = values()) {
    if (v->schedMode != st->mode && v->schedMode != st->lastModeOption) schedSetMode(obj);
    st->lastModeOption = v->schedMode;
  }
  logSched(11430);
  rc = GetSchedCmd(s, &st->schedule, static_cast<uint32_t>(st->mode), st->port, st->address);
  if (rc == 0) {
    ScheduleRecord &r = st->schedule;
    OptionValues *v = values();
    if (r.maxCmdRetries >= 0) {
      st->maxRetries = r.maxCmdRetries;
      if (v) v->maxCmdRetries = r.maxCmdRetries;
    }
    if (r.retryPeriod >= 0) {
      st->retryPeriod = r.retryPeriod;
      if (v) v->retryPeriod = r.retryPeriod;
    }
    if (r.querySchedPeriod >= 0) {
      st->queryPeriod = r.querySchedPeriod;
      if (v) v->querySchedPeriod = r.querySchedPeriod;
    }
    if (st->mode == SCHED_MODE_POLLING) {
      if (r.schedMode != 0 && r.schedMode != 1) rc = r.schedMode == 3 ? RC_SCHED_MODE_OFF : RC_SCHED_MODE_PROMPTED;
      else st->serverMode = SCHED_MODE_POLLING;
    } else {
      if (r.schedMode != 0 && r.schedMode != 2) rc = RC_SCHED_MODE_POLLING;
      else st->serverMode = SCHED_MODE_PROMPTED;
    }
  }
  logSched(11431);
  return rc;
}

int schedSetMode(SchedObj *obj) {
  SchedState *st = obj->priv;
  const OptionValues *v = values();
  const int32_t wanted = v ? v->schedMode : SCHED_MODE_POLLING;
  int rc = 0;
  if (wanted == SCHED_MODE_PROMPTED) {
    if (v->commMethod != COMM_TCPIP) {
      nlPrintf(MSG_11334_PROMPTED_SCHEDULING_NEEDS_TCP);
      nlPrintf(MSG_11335_SCHEDULER_RUNS_IN_POLLING);
    } else if (!st->acceptor) {
      const int nonBlocking = TEST_FLAG_ON(TSF_DISABLENONBLOCKING) ? 0 : 1;
      st->acceptor = new_AcceptorObj(obj, nullptr, v->commMethod, nonBlocking, v);
      rc = st->acceptor ? st->acceptor->acceptorInit(st->acceptor, nullptr) : RC_NO_MEMORY;
      if (rc == 0) {
        st->mode = SCHED_MODE_PROMPTED;
        st->acceptor->acceptorInfo(st->acceptor, 1, st->address);
        st->acceptor->acceptorInfo(st->acceptor, 2, st->port);
        return 0;
      }
      if (st->acceptor) free_AcceptorObj(st->acceptor);
      st->acceptor = nullptr;
      nlPrintf(MSG_11335_SCHEDULER_RUNS_IN_POLLING);
    } else {
      st->mode = SCHED_MODE_PROMPTED;
      return 0;
    }
  } else if (wanted == SCHED_MODE_POLLING) {
    freeAcceptor(st);
  } else {
    freeAcceptor(st);
    nlPrintf(MSG_1816_SCHEDMODE_OPTION_HAS_VALUE);
    nlPrintf(MSG_11335_SCHEDULER_RUNS_IN_POLLING);
  }
  st->mode = SCHED_MODE_POLLING;
  return rc;
}

SchedObj *new_SchedObj(sessObj *session, SchedRunCommandFn runCommand, void *runData, VdTimerCallback waitCallback,
                       void *waitData) {
  auto *obj = static_cast<SchedObj *>(vdmemCalloc(1, sizeof(SchedObj), __FILE__, __LINE__));
  auto *st = static_cast<SchedState *>(vdmemCalloc(1, sizeof(SchedState), __FILE__, __LINE__));
  if (!obj || !st) {
    if (obj) vdmemFree(obj, __FILE__, __LINE__);
    if (st) vdmemFree(st, __FILE__, __LINE__);
    return nullptr;
  }
  st->running = 1;
  st->waitWithDisplay = 1;
  st->nodeLockFd = -1;
  st->session = session;
  st->runCommand = runCommand;
  st->runData = runData;
  st->waitCallback = waitCallback;
  st->waitData = waitData;
  obj->schedStart = schedStart;
  obj->schedRun = schedRun;
  obj->schedStep = schedStep;
  obj->schedExecute = schedExecute;
  obj->QueryPendingSchedule = QueryPendingSchedule;
  obj->schedGetState = schedGetState;
  obj->schedSetWaitDisplay = schedSetWaitDisplay;
  obj->schedReadFile = schedReadFile;
  obj->schedQuerySchedules = schedQuerySchedules;
  obj->priv = st;
  return obj;
}

void free_SchedObj(SchedObj *obj) {
  if (!obj) return;
  if (SchedState *st = obj->priv) {
    if (st->filePath) vdmemFree(st->filePath, __FILE__, __LINE__);
    freeAcceptor(st);
    vdTimerFree(st->timer);
    if (st->nodeLockFd >= 0) ::close(st->nodeLockFd);
    if (st->session && st->session->sessGetHookPtr(st->session, sessSchedHook) == obj) {
      st->session->sessSetHookPtr(st->session, sessSchedHook, nullptr);
      st->session->unused13 = nullptr;
    }
    vdmemFree(st, __FILE__, __LINE__);
  }
  vdmemFree(obj, __FILE__, __LINE__);
}

void schedEndSession(sessObj *s) {
  if (!s) return;
  if (s->sessIsSignedOn(s)) s->sessClose(s);
  if (!s->sessIsUninit(s)) s->sessTerminate(s);
}

int schedInteractiveWait(SchedState *st, uint32_t minutes) { return schedInteractiveWaitSeconds(st, minutes * 60); }

namespace {

void showWaitLength(uint32_t minutes) {
  if (minutes >= 60) {
    const uint32_t hours = minutes / 60, rest = minutes % 60;
    if (hours == 1) nlPrintf(MSG_11268_WAITING_1_HOUR);
    else nlPrintf(MSG_11269_WAITING_HOURS, hours);
    if (rest == 0) nlPrintf(MSG_11272);
    else if (rest == 1) nlPrintf(MSG_11270_AND_1_MINUTE);
    else nlPrintf(MSG_11271_AND_MINUTES, rest);
  } else if (minutes == 1) {
    nlPrintf(MSG_11244_WAITING_1_MINUTE);
  } else {
    nlPrintf(MSG_11245_WAITING_MINUTES, minutes);
  }
}

}  // namespace

int schedInteractiveWaitSeconds(SchedState *st, uint32_t seconds) {
  showWaitLength((seconds + 59) / 60);
  return vdTimerWait(seconds, st->waitCallback, st->waitData);
}

namespace {

// What the server offers when asked quietly during a retry wait.
struct Offer {
  bool reached = false;
  bool sameOpen = false;  // the pending event's window, open
  bool other = false;     // another event or window
  time_t otherAt = 0;     // when that one opens (the timers' clock)
};

// Whether the server takes a connection, found without signing on (a
// sign-on shows the node's name on the console each time).
bool serverListens(sessObj *s) {
  schedEndSession(s);
  if (schedInitSession(s) != 0) return false;
  const bool open = s->sessOpen(s) == 0;
  if (open) {
    // Nothing was said on the connection: no SignOff either.
    s->sessSetByte(s, sessCommError, 1);
    s->sessClose(s);
    s->sessSetByte(s, sessCommError, 0);
  }
  schedEndSession(s);
  return open;
}

Offer askServer(SchedState *st) {
  Offer o;
  sessObj *s = st->session;
  auto *rec = static_cast<ScheduleRecord *>(vdmemCalloc(1, sizeof(ScheduleRecord), __FILE__, __LINE__));
  if (rec && serverListens(s) && checkSession(s, 0) == 0 &&
      GetSchedCmd(s, rec, static_cast<uint32_t>(st->mode), st->port, st->address) == 0) {
    o.reached = true;
    const ScheduleRecord &cur = st->schedule;
    o.sameOpen = rec->nameLength > 0 && cur.nameLength > 0 && std::strcmp(rec->name, cur.name) == 0 &&
                 std::memcmp(&rec->start, &cur.start, sizeof rec->start) == 0 && rec->minutesToWindow == 0;
    if (!o.sameOpen && rec->nameLength > 0) {
      o.other = true;
      o.otherAt = vdTimerNow() + static_cast<time_t>(fewestSecondsToWindow(*rec));
    }
  }
  if (TR_GENERAL)
    trPrintf(__FILE__, __LINE__, "schedRetryWait: server %s, window %s\n", o.reached ? "answers" : "not reached",
             o.sameOpen ? "open" : o.other ? "another" : "none");
  if (rec) vdmemFree(rec, __FILE__, __LINE__);
  schedEndSession(s);
  return o;
}

struct RetryWatch {
  SchedState *st;
  int waitFor;
  time_t nextAsk;  // 0: asks no more
  time_t wakeAt;   // 0: none
  int wakeEnd;
  int ended;       // a SchedRetryEnd once decided, else 0
};

// What one quiet question decides: a SchedRetryEnd, or 0 to wait on (the
// next question and wake-up planned).
int decide(RetryWatch *w, time_t now) {
  const Offer o = askServer(w->st);
  w->nextAsk = now + static_cast<time_t>(o.reached ? SCHED_PROBE_ANSWERED_SECONDS : SCHED_PROBE_SECONDS);
  if (!o.reached) return 0;
  switch (w->waitFor) {
  case SCHED_RETRY_UNREACHED: return o.sameOpen ? SCHED_RETRY_SERVER_BACK : SCHED_RETRY_WINDOW_CLOSED;
  case SCHED_RETRY_FAILED:
    if (o.sameOpen) return 0;
    if (!o.other) {
      w->nextAsk = 0;  // nothing will open: the retry comes at its time
      return 0;
    }
    if (o.otherAt <= now) return SCHED_RETRY_NEXT_WINDOW;
    w->nextAsk = 0;
    w->wakeAt = o.otherAt;
    w->wakeEnd = SCHED_RETRY_NEXT_WINDOW;
    return 0;
  default: return SCHED_RETRY_SERVER_BACK;
  }
}

int retryWatch(int kind, VdTimer *timer, void *data) {
  auto *w = static_cast<RetryWatch *>(data);
  SchedState *st = w->st;
  // A wait decided to end has no further tick.
  if (kind == VDTIMER_AFTER_PROGRESS && w->ended) return RC_CONTINUE;
  const int rc = st->waitCallback ? st->waitCallback(kind, timer, st->waitData) : RC_CONTINUE;
  if (kind != VDTIMER_POLL || rc == RC_ABORT_BY_USER || w->ended) return rc;
  const time_t now = vdTimerNow();
  int end = 0;
  if (w->wakeAt && now >= w->wakeAt) end = w->wakeEnd;
  else if (w->nextAsk && now >= w->nextAsk) end = decide(w, now);
  if (end) {
    w->ended = end;
    vdTimerExpireNow(timer);
  }
  return rc;
}

}  // namespace

int schedRetryWait(SchedState *st, int waitFor, uint32_t seconds) {
  const time_t now = vdTimerNow();
  // The server just failed: it is asked again after a pause, except after a
  // failed try, when it may well answer and tell the next window.
  // A server that answered with an error is not asked again before its
  // time: the wait after it is spent in full.
  const bool ask = waitFor == SCHED_RETRY_FAILED || waitFor == SCHED_RETRY_UNREACHED || st->unreached;
  RetryWatch w{st, waitFor, ask ? now + static_cast<time_t>(waitFor == SCHED_RETRY_FAILED ? 0 : SCHED_PROBE_SECONDS) : 0,
               0, 0, 0};
  if (waitFor == SCHED_RETRY_QUERY && st->schedule.nameLength > 0 && st->windowAt > now) {
    w.wakeAt = st->windowAt;
    w.wakeEnd = SCHED_RETRY_DUE;
  }
  const uint32_t minutes = (seconds + 59) / 60;
  showWaitLength(minutes);
  if (!vdTimerWait(seconds, retryWatch, &w)) return SCHED_RETRY_STOPPED;
  return w.ended ? w.ended : SCHED_RETRY_DUE;
}

void schedSetTickHook(SchedTickFn tick) {
  g_tick = tick;
  g_tickStop = false;
}

void schedTick(unsigned seconds) {
  if (g_tick) {
    if (g_tick(seconds) == RC_ABORT_BY_USER) g_tickStop = true;
    return;
  }
  psSleepSeconds(seconds);
}

int vdcSchedWait(int kind, VdTimer *timer, void *data) {
  const auto *c = static_cast<const CmdContext *>(data);
  const bool shown = c && c->verbose && !c->stdoutRedirected;
  switch (kind) {
  case VDTIMER_START:
    if (shown) {
      nlPrintf(MSG_11073_WAITING);
      std::fflush(stdout);
    }
    break;
  case VDTIMER_POLL: {
    // A break (Ctrl-C, a closed terminal) ends the wait within its tick:
    // the countdown's line is ended and the break path shows and logs its
    // message and ends the process.
    if (vdcBreakPending() >= 0) {
      if (shown) {
        std::putchar('\n');
        std::fflush(stdout);
      }
      vdcCheckBreak();
    }
    if (g_tickStop) {
      g_tickStop = false;
      return RC_ABORT_BY_USER;
    }
    int key = 0;
    if (shown && psKeyPressed(&key) && (key == 'Q' || key == 'q')) return RC_ABORT_BY_USER;
    break;
  }
  case VDTIMER_PROGRESS:
    if (shown) {
      unsigned h = 0, m = 0, sec = 0;
      vdTimerSplitHms(vdTimerRemaining(timer), &h, &m, &sec);
      char text[128];
      if (nlSprintf(text, sizeof text, MSG_11074_TIME_REMAINING, h, m, sec) > 0) {
        const size_t n = std::strlen(text);
        for (size_t i = 0; i < n; ++i) std::putchar(text[i]);
        for (size_t i = 0; i < n; ++i) std::putchar('\b');
        std::fflush(stdout);
      }
    }
    break;
  case VDTIMER_INTERRUPTED:
    // The countdown's line is ended first: the message begins a line of
    // its own with its prefix.
    if (shown) {
      std::putchar('\n');
      nlPrintf(MSG_11347_WAIT_WAS_INTERRUPTED);
    }
    break;
  case VDTIMER_AFTER_PROGRESS: schedTick(1); break;
  default: break;
  }
  return RC_CONTINUE;
}

int schedSessionRestart(sessObj *s) {
  int rc = checkSession(s, 0);
  if (rc != 0) return rc;
  auto *obj = static_cast<SchedObj *>(s->sessGetHookPtr(s, sessSchedHook));
  if (!obj) return RC_INVALID_PARM;
  const ScheduleRecord *rec = &obj->priv->schedule;
  if (cuSendSchedStart(s, rec, s->sessGetString(s, sessNodeName)) == 0) return 0;
  schedEndSession(s);
  s->sessSetByte(s, sessSessionType, kSessTypeBackup);
  rc = checkSession(s, 0);
  if (rc == 0) {
    uint8_t verb[1024];
    NlEventHeader h{14900, 0, 0, 0, 0};
    if (nlLogPrintf(&h, verb, sizeof verb, rec->name) > 0) s->sessCacheEvent(s, verb);
    s->sessFlushVerb(s);
    return 0;
  }
  s->sessSetByte(s, sessSessionType, kSessTypeScheduled);
  return rc;
}

int schedInitSession(sessObj *s) {
  const OptionValues *v = s->sessGetOptions(s);
  if (!v) return RC_INVALID_PARM;
  s->sessSetConnParams(s, v->tcpServerAddr, static_cast<uint32_t>(v->tcpPortNum), v->machineName,
                       static_cast<uint16_t>(v->commMethod), static_cast<uint32_t>(v->useExtendedDataVerb),
                       v->language);
  const int rc = s->sessInit(s);
  if (rc != 0) schedEndSession(s);
  return rc;
}

namespace {

// The session made ready when it is not, then one accepted connection.
int acceptInto(AcceptorObj *a, sessObj *s) {
  if (!s->sessIsInit(s)) {
    const int rc = schedInitSession(s);
    if (rc != 0) return rc;
  }
  vdcSetCoreWaitOnly(1);
  const int rc = a->acceptOne(a, s->sessGetCommObj(s));
  vdcSetCoreWaitOnly(0);
  return rc;
}

}  // namespace

void schedPromptedWait(SchedState *st) {
  sessObj *s = st->session;
  AcceptorObj *a = st->acceptor;
  schedEndSession(s);
  // Without an acceptor (the mode went back to polling) the server is
  // simply asked again.
  if (!a) return;
  int rc = acceptInto(a, s);
  while (rc != RC_ABORT_BY_USER) {
    if (rc != 0) {
      // The listener failed: listen anew after a pause.
      a->acceptorTerm(a);
      schedTick(kListenRetrySeconds);
      if (g_tickStop) {
        g_tickStop = false;
        break;
      }
      rc = a->acceptorInit(a, nullptr);
      if (rc == 0) rc = acceptInto(a, s);
      continue;
    }
    LogSchedMsg("TCP/IP accepted connection from server.\n");
    s->sessSetOpened(s);
    rc = cuReceivePrompt(s, s->sessGetString(s, sessNodeName));
    // The server expects no SignOff on this connection.
    s->sessSetByte(s, sessCommError, 1);
    s->sessClose(s);
    s->sessSetByte(s, sessCommError, 0);
    if (rc == 0) {
      schedEndSession(s);
      return;
    }
    if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "schedPromptedWait: prompt refused, rc %d\n", rc);
    rc = acceptInto(a, s);
  }
  st->running = 0;
  schedEndSession(s);
}

// What the scheduler does with one event: the pre-schedule command, the
// event's command line through the console client's parser and dispatcher
// (or an operating-system command), retries, the post-schedule command, the
// result to the server, the schedule log's pruning and SCHEDCOMPLETEACTION;
// also the display of the next event, the next-schedule file, the QUERY
// SCHEDULE listing and the messages for schedule-query errors.
//
// Every command the server gives is shown, and so written to the schedule
// log, before it runs; a schedule command option set to an empty value
// blocks them all. A "Command" event's result is the command's exit status.
// Reporting a result is tried MAXCMDRETRIES + 1 times, then logged and
// given up, so a server that never takes it cannot stop later events.

#include "vdcsched.h"
#include "vdmsgnum.h"

#include "cusched.h"
#include "cutxn.h"
#include "ntutil.h"
#include "procopts.h"
#include "psplatinfo.h"
#include "sesscntl.h"
#include "session.h"
#include "trace.h"
#include "vdcbreak.h"
#include "vdcutil.h"
#include "vddate.h"
#include "vdmem.h"
#include "vdparse.h"
#include "vdrc.h"
#include "veqnls.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr uint8_t kSessTypeScheduled = 5;
constexpr uint8_t kSessTypeBackup = 4;
constexpr uint16_t kNoPruning = 10000;

OptionValues *values() {
  optionObject *o = optGetCurrentObj();
  return o ? o->values : nullptr;
}

const char *nodeOf(sessObj *s) {
  const char *n = s->sessGetString(s, sessNodeName);
  return n ? n : "";
}

uint32_t retrySeconds(const SchedState *st) {
  return (st->retryPeriod > 0 ? static_cast<uint32_t>(st->retryPeriod) : 1) * 60;
}

enum class WindowState { Open, Closed, Unknown };

// Whether the server still offers the event's window as open, asked after a
// retry wait; unknown when the server cannot be asked.
WindowState windowState(SchedState *st) {
  sessObj *s = st->session;
  if (checkSession(s, 0) != 0) return WindowState::Unknown;
  ScheduleRecord now{};
  if (GetSchedCmd(s, &now, static_cast<uint32_t>(st->mode), st->port, st->address) != 0) return WindowState::Unknown;
  const bool open = now.nameLength > 0 && std::strcmp(now.name, st->schedule.name) == 0 &&
                    std::memcmp(&now.start, &st->schedule.start, sizeof now.start) == 0 && now.minutesToWindow == 0;
  return open ? WindowState::Open : WindowState::Closed;
}

enum class NextTry { Again, Interrupted, WindowClosed, None };

// A try that ran and failed, with tries left: the retry wait, which gives
// the event up when the next window the server offers opens first.
NextTry afterFailure(SchedState *st) {
  schedEndSession(st->session);
  nlPrintf(MSG_11240_SCHEDULED_COMMAND_FAILED);
  const int end = schedRetryWait(st, SCHED_RETRY_FAILED, retrySeconds(st));
  if (end == SCHED_RETRY_STOPPED) return NextTry::Interrupted;
  if (end == SCHED_RETRY_NEXT_WINDOW) {
    nlPrintf(MSG_11356_WINDOW_OF_SCHEDULED_EVENT, st->schedule.name);
    return NextTry::WindowClosed;
  }
  nlPrintf(MSG_11241_TRYING_SCHEDULED_EVENT_AGAIN, st->schedule.name);
  return NextTry::Again;
}

// A try the server could not be reached for: its cause is shown as a
// command shows it (and so goes to the schedule log). With tries left, the
// retry wait, which ends as soon as the server answers: a window it no
// longer offers open is dropped at once, one it offers open is tried then.
// After a full wait the try is announced only for a window the server says
// is still open (one it cannot be asked about is tried, and the try says
// why it fails).
NextTry afterUnreachable(SchedState *st, int rc, bool triesLeft) {
  ProcessError(rc, st->session, nullptr, nullptr, nullptr, nullptr, __FILE__, __LINE__);
  if (!triesLeft) return NextTry::None;
  schedEndSession(st->session);
  nlPrintf(MSG_11357_SERVER_COULD_NOT_BE);
  const int end = schedRetryWait(st, SCHED_RETRY_UNREACHED, retrySeconds(st));
  if (end == SCHED_RETRY_STOPPED) return NextTry::Interrupted;
  const WindowState window = end == SCHED_RETRY_SERVER_BACK     ? WindowState::Open
                             : end == SCHED_RETRY_WINDOW_CLOSED ? WindowState::Closed
                                                                : windowState(st);
  if (window == WindowState::Closed) {
    nlPrintf(MSG_11356_WINDOW_OF_SCHEDULED_EVENT, st->schedule.name);
    return NextTry::WindowClosed;
  }
  if (window == WindowState::Open) nlPrintf(MSG_11241_TRYING_SCHEDULED_EVENT_AGAIN, st->schedule.name);
  return NextTry::Again;
}

struct ScheduleCommand {
  const char *text = "";
  bool wait = false;
};

// The pre- or post-command: the event's own (its wait flag from the form it
// came in), else the waited option, else the option not waited for.
ScheduleCommand pickCommand(const char *fromEvent, bool eventWaits, const char *waited, const char *notWaited) {
  if (fromEvent && *fromEvent) return {fromEvent, eventWaits};
  if (waited && *waited) return {waited, true};
  if (notWaited && *notWaited) return {notWaited, false};
  return {};
}

void runScheduleCommand(SchedState *st, const ScheduleCommand &cmd) {
  if (!*cmd.text) return;
  nlPrintf(MSG_11282_EXECUTING_OPERATING_SYSTEM_COMMAND, cmd.text);
  const int rc = schedRunOsCommand(st, cmd.text, cmd.wait ? PS_RUN_WAIT : PS_RUN_NOWAIT);
  if (cmd.wait && !st->commandStopped) nlPrintf(MSG_11283_COMMAND_FINISHED_WITH_RETURN, rc);
}

// The event's pre- and post-commands named in its options.
void eventCommands(SchedState *st, const char *optionsText, bool *preWaits, bool *postWaits) {
  ParseKeyword table[] = {{"PRENSCHEDULECMD", nullptr, 4},
                          {"PRESCHEDULECMD", nullptr, 4},
                          {"POSTNSCHEDULECMD", nullptr, 5},
                          {"POSTSCHEDULECMD", nullptr, 5},
                          {nullptr, nullptr, 0}};
  st->preCommand[0] = st->postCommand[0] = '\0';
  *preWaits = *postWaits = false;
  const char *cursor = optionsText;
  if (parseKeywordArgs(&cursor, table) == 0) {
    if (const char *pre = table[1].value ? table[1].value : table[0].value) {
      std::snprintf(st->preCommand, sizeof st->preCommand, "%s", pre);
      *preWaits = table[1].value != nullptr;
    }
    if (const char *post = table[3].value ? table[3].value : table[2].value) {
      std::snprintf(st->postCommand, sizeof st->postCommand, "%s", post);
      *postWaits = table[3].value != nullptr;
    }
  }
  for (ParseKeyword *k = table; k->name; ++k)
    if (k->value) vdmemFree(k->value, __FILE__, __LINE__);
}

// CSStartOp when signed on: false when the server refused the event.
bool startOnServer(SchedState *st, sessObj *s) {
  if (!s->sessIsSignedOn(s)) return true;
  if (cuSendSchedStart(s, &st->schedule, nodeOf(s)) == 0) return true;
  schedEndSession(s);
  nlPrintf(MSG_1814_SERVER_DID_NOT_ALLOW, st->schedule.name);
  nlPrintf(MSG_1815_SCHEDULED_EVENT_WAS_NOT);
  return false;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

void schedLogFrame(SchedObj *obj, int number) {
  const ScheduleRecord *rec = obj->schedGetState(obj);
  char when[64] = "", text[512];
  dateFormatDateTime(&rec->start, when);
  if (nlSprintf(text, sizeof text, number, rec->name, when) > 0) LogSchedMsg(text);
}

int schedExecute(SchedObj *obj) {
  SchedState *st = obj->priv;
  nlPrintf(MSG_11238_EXECUTING_SCHEDULED_EVENT_NOW);
  st->running = schedRunEvent(st);
  schedPruneLog(st);
  if (st->running) schedCompleteAction(st, st->session);
  return 0;
}

int schedRunEvent(SchedState *st) {
  sessObj *s = st->session;
  const ScheduleRecord &ev = st->schedule;
  const OptionValues *v = values();
  const char *opts = ev.options;
  while (isBlank(*opts)) ++opts;
  if (*opts && *opts != '-' && *opts != '/' && *opts != '\n') {
    nlPrintf(MSG_1038_VALUE_IS_NOT_VALID, ev.options);
    nlPrintf(MSG_1820_THIS_COMMAND_TAKES_NO);
    return schedReportResult(st, s, SCHED_RC_BAD_OPTIONS, 1);
  }
  const bool isCommand = std::strcmp(ev.action, "Command") == 0;
  std::string line = std::string(ev.action) + " " + ev.options + " ";
  if (!isCommand) line += ev.objects;
  if (line.size() >= SCHED_LINE_SIZE) line.resize(SCHED_LINE_SIZE - 1);

  bool preWaits = false, postWaits = false;
  eventCommands(st, ev.options, &preWaits, &postWaits);
  const bool blocked = v && v->blockCmd;
  st->commandStopped = 0;
  if (!blocked && v)
    runScheduleCommand(st, pickCommand(st->preCommand, preWaits, v->preScheduleCmd, v->preNScheduleCmd));
  if (st->commandStopped) return 0;

  int result = 0;
  bool interrupted = false;
  // The event never reached the server: its failure is reported with one
  // try, without retry waits that would hold up the next window.
  bool unreached = false;
  if (!isCommand) {
    for (int tries = (st->maxRetries > 0 ? st->maxRetries : 0) + 1; tries > 0; --tries) {
      const int rc = checkSession(s, 0);
      unreached = rc != 0;
      if (rc != 0) {
        result = rc;
        const NextTry next = afterUnreachable(st, rc, tries > 1);
        interrupted = next == NextTry::Interrupted;
        if (next != NextTry::Again) break;
        continue;
      }
      if (!startOnServer(st, s)) return 1;
      result = st->runCommand(line.c_str());
      if (s->sessGetByte(s, sessSessionType) == kSessTypeBackup) {
        schedEndSession(s);
        s->sessSetByte(s, sessSessionType, kSessTypeScheduled);
      }
      if (result == 0 || result == RC_SOME_FAILED || tries == 1) break;
      const NextTry next = afterFailure(st);
      interrupted = next == NextTry::Interrupted;
      if (next != NextTry::Again) break;
    }
  } else if (blocked) {
    // A blocked command is not run, and the event did not do its work.
    nlPrintf(MSG_11342_SERVERS_COMMAND_WAS_NOT, ev.objects);
    result = RC_NOT_CARRIED_OUT;
  } else if (ev.objects[0]) {
    bool closed = false;
    for (int tries = (st->maxRetries > 0 ? st->maxRetries : 0) + 1; tries > 0; --tries) {
      const int rc = checkSession(s, 0);
      unreached = rc != 0;
      if (rc == 0) break;
      result = rc;
      const NextTry next = afterUnreachable(st, rc, tries > 1);
      interrupted = next == NextTry::Interrupted;
      closed = next == NextTry::WindowClosed;
      if (next != NextTry::Again) break;
    }
    // A command whose tries never reached the server is not run: the
    // server never started the event, and its window may have closed.
    if (!interrupted && !closed && !unreached) {
      if (!startOnServer(st, s)) return 1;
      nlPrintf(MSG_11282_EXECUTING_OPERATING_SYSTEM_COMMAND, ev.objects);
      result = schedRunOsCommand(st, ev.objects, PS_RUN_WAIT);
      if (st->commandStopped) return 0;
      nlPrintf(MSG_11283_COMMAND_FINISHED_WITH_RETURN, result);
    }
  }

  if (!blocked && v)
    runScheduleCommand(st, pickCommand(st->postCommand, postWaits, v->postScheduleCmd, v->postNScheduleCmd));
  if (interrupted || st->commandStopped) return 0;
  return schedReportResult(st, s, result, unreached ? 0 : 1);
}

int schedRunOsCommand(SchedState *st, const char *command, int wait) {
  int rc;
  if (wait == PS_RUN_WAIT) {
    // A command waited for is watched: Q or a break stops the scheduler,
    // and the command with whatever it started is ended first.
    rc = psRunCommandWatched(command, [] {
      int key = 0;
      return vdcBreakPending() >= 0 || (psKeyPressed(&key) && (key == 'q' || key == 'Q'));
    });
    if (rc == PS_RUN_STOPPED) {
      nlPrintf(MSG_11358_SCHEDULER_WAS_STOPPED, command);
      if (st) st->commandStopped = 1;
      vdcCheckBreak();  // a break ends the process here, with its own message
      return rc;
    }
  } else {
    rc = psRunCommand(command, wait);
  }
  // A command that could not be started is a failure of its own, never a
  // success: the shell that did not run reports -1.
  if (rc == RC_CMD_NOT_STARTED || (wait == PS_RUN_WAIT && rc == -1)) {
    nlPrintf(MSG_1821_COMMAND_COULD_NOT_BE, command);
    rc = RC_CMD_NOT_STARTED;
  }
  return rc;
}

int schedReportResult(SchedState *st, sessObj *s, int rc, int retry) {
  const char *name = st->schedule.name;
  if (rc != 0) nlPrintf(MSG_1512_SCHEDULED_EVENT_FAILED, name, rc);
  else nlPrintf(MSG_11266_SCHEDULED_EVENT_COMPLETED_SUCCESSFULLY, name);
  nlPrintf(MSG_11267_SENDING_RESULT_OF_SCHEDULED, name);
  const int tries = retry ? (st->maxRetries > 0 ? st->maxRetries : 0) + 1 : 1;
  bool reported = false;
  for (int t = 1; t <= tries; ++t) {
    int sent = checkSession(s, 0);
    st->unreached = sent != 0;
    if (sent == 0) sent = cuSendSchedResult(s, &st->schedule, nodeOf(s), rc);
    if (sent == 0) {
      reported = true;
      break;
    }
    if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "schedReportResult: try %d of %d, rc %d\n", t, tries, sent);
    if (t == tries) break;
    schedEndSession(s);
    nlPrintf(MSG_11242_RESULT_COULD_NOT_BE);
    if (schedRetryWait(st, SCHED_RETRY_REPORT, retrySeconds(st)) == SCHED_RETRY_STOPPED) return 0;
    nlPrintf(MSG_11243_SENDING_RESULT_OF_SCHEDULED, name);
  }
  schedEndSession(s);
  if (!reported) {
    // Given up: the next events must not wait for this one.
    char text[512];
    if (nlSprintf(text, sizeof text, MSG_11343_RESULT_OF_SCHEDULED_EVENT, name, rc) > 0) {
      std::fputs(text, stderr);
      LogSchedMsg(text);
      LogMsg(text);
    }
    return 1;
  }
  nlPrintf(MSG_11333_SERVER_HAS_RESULT_OF, name);
  return 1;
}

void schedCompleteAction(SchedState *st, sessObj *s) {
  const OptionValues *v = values();
  const int action = v ? v->schedCompleteAction : 0;
  if (action == 1) st->running = 0;
  else if (action == 2) schedEndSession(s);
}

int schedPruneLog(SchedState *) {
  const OptionValues *v = values();
  if (!v || v->schedLogRetDays == kNoPruning) return 0;
  if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "Schedule log retention days = %u\n", v->schedLogRetDays);
  nlPrintf(MSG_1483_PRUNING_SCHEDULE_LOG);
  const bool keep = v->schedLogDisposition == 'S';
  NlPruneResult r;
  const int rc = nlPruneLog(v->schedLogName, SCHED_PRUNE_TEMP, keep ? SCHED_PRUNE_SAVE : nullptr,
                            v->schedLogRetDays, &r);
  if (rc != NL_PRUNE_OK) {
    nlPrintf(MSG_1485_SCHEDULE_LOG_COULD_NOT);
    return -1;
  }
  char what[128] = "";
  nlGetMsg(MSG_11081_SCHEDULE_LOG_PRUNING, what, sizeof what);
  nlPrintf(MSG_11082_LINES_READ_LINES_PRUNED, what, r.processed, r.pruned);
  if (keep) nlPrintf(MSG_1488_PRUNED_SCHEDULE_LOG_LINES, r.savePath.c_str());
  nlPrintf(MSG_1484_SCHEDULE_LOG_PRUNING_FINISHED);
  return 0;
}

void schedShowNext(SchedState *, const ScheduleRecord *rec) {
  char date[32] = "", time[32] = "";
  dateFormat(&rec->start, date, time);
  nlPrintf(MSG_11247_NEXT_SCHEDULED_EVENT);
  nlPrintf(MSG_11248);
  nlPrintf(MSG_11249_SCHEDULE_NAME, rec->name);
  nlPrintf(MSG_11250_ACTION, rec->action);
  nlPrintf(MSG_11251_OBJECTS, rec->objects);
  nlPrintf(MSG_11252_OPTIONS, rec->options);
  nlPrintf(MSG_11253_WINDOW_START, date, time);
  nlPrintf(MSG_11248);
}

void ProcessGetSchedErr(SchedState *st, int rc) {
  struct Row {
    int rc, msg;
  };
  static const Row kRows[] = {{51, 1351}, {52, 1352}, {53, 1353}, {54, 1354}, {55, 1355}, {56, 1356}, {57, 1357},
                              {58, 1358}, {59, 1359}, {61, 1361}, {62, 1362}, {63, 1363}, {64, 1365}, {65, 1364},
                              {66, 1366}, {67, 1368}, {69, 1369}, {70, 1367}, {174, 1023}, {-50, 1017}};
  int msg = 1029;
  for (const Row &r : kRows)
    if (r.rc == rc) msg = r.msg;
  if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "ProcessGetSchedErr: rc=%d\n", rc);
  vdcReportConnection(rc, st->session, nullptr);
  nlFprintf(stderr, msg);
}

int schedWriteFile(SchedState *st) {
  FILE *f = st->filePath ? std::fopen(st->filePath, "w") : nullptr;
  if (!f) return -1;
  const ScheduleRecord &r = st->schedule;
  char date[32] = "", time[32] = "";
  dateFormat(&r.start, date, time);
  std::fprintf(f, "%lu", static_cast<unsigned long>(st->waitMinutes));
  if (st->fileExecute) std::fprintf(f, " %s\n", "EXECUTE");
  else std::fprintf(f, "\n");
  std::fprintf(f, "%s\n%s\n%s\n%s\n%s %s\n", r.name, r.action, r.objects, r.options, date, time);
  return std::fclose(f) == 0 ? 0 : -1;
}

namespace {

// The listing gives each schedule's periods but no dates: the node's next
// event and its window's start come from the pending-schedule query. A
// server that will not answer it (another scheduling mode) leaves them out.
void showNextStart(sessObj *s) {
  auto *rec = static_cast<ScheduleRecord *>(vdmemCalloc(1, sizeof(ScheduleRecord), __FILE__, __LINE__));
  if (!rec) return;
  const int rc = GetSchedCmd(s, rec, SCHED_MODE_POLLING, "", "");
  if (rc == 0 && rec->nameLength > 0 && (rec->schedMode == 0 || rec->schedMode == 1)) {
    char date[32] = "", time[32] = "";
    dateFormat(&rec->start, date, time);
    nlPrintf(MSG_11247_NEXT_SCHEDULED_EVENT);
    nlPrintf(MSG_11249_SCHEDULE_NAME, rec->name);
    nlPrintf(MSG_11253_WINDOW_START, date, time);
  } else if (TR_GENERAL) {
    trPrintf(__FILE__, __LINE__, "schedQuerySchedules: no next event, rc %d\n", rc);
  }
  vdmemFree(rec, __FILE__, __LINE__);
}

}  // namespace

int schedQuerySchedules(sessObj *s) {
  int rc = checkSession(s, 0);
  if (rc == 0) rc = cuBeginTxn(s);
  if (rc == 0) rc = cuSendSchedListQuery(s, nodeOf(s));
  if (rc != 0) {
    if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "schedQuerySchedules: rc %d\n", rc);
    return -1;
  }
  int shown = 0;
  SchedListEntry e{};
  while ((rc = cuReceiveSchedListEntry(s, &e)) == 0) {
    schedShowListEntry(&e);
    ++shown;
  }
  if (shown == 0) nlPrintf(MSG_11273_SERVER_HAS_NO_SCHEDULES);
  if (rc != RC_FINISHED && TR_GENERAL) trPrintf(__FILE__, __LINE__, "schedQuerySchedules: rc %d\n", rc);
  if (rc != RC_FINISHED) return -1;
  if (shown > 0) showNextStart(s);
  return 0;
}

void schedShowListEntry(const SchedListEntry *e) {
  static const int kActionMsgs[SCHED_ACTION_COUNT] = {11041, 11042, 11043, 11139, 11140, 11169, 11170};
  char action[64] = "";
  nlGetMsg(kActionMsgs[e->action < SCHED_ACTION_COUNT ? e->action : 0], action, sizeof action);
  nlPrintf(MSG_11254_SCHEDULE_NAME, e->name);
  nlPrintf(MSG_11255_DESCRIPTION, e->description);
  nlPrintf(MSG_11256_ACTION, action);
  nlPrintf(MSG_11257_OPTIONS, e->options);
  nlPrintf(MSG_11258_OBJECTS, e->objects);
  nlPrintf(MSG_11259_PRIORITY, static_cast<unsigned>(e->priority));
  const uint32_t minutes = e->duration;
  if (minutes >= 60) {
    const uint32_t hours = minutes / 60, rest = minutes % 60;
    if (hours == 1) nlPrintf(MSG_11277_DURATION);
    else nlPrintf(MSG_11278_DURATION, hours);
    if (rest == 0) nlPrintf(MSG_11281);
    else if (rest == 1) nlPrintf(MSG_11279_AND_1_MINUTE);
    else nlPrintf(MSG_11280_AND_MINUTES, rest);
  } else if (minutes == 1) {
    nlPrintf(MSG_11260_DURATION);
  } else {
    nlPrintf(MSG_11261_DURATION, minutes);
  }
  char text[128];
  nlPrintf(MSG_11262_PERIOD, schedIntervalText(e->period1Count, e->period1Unit, 1, text, sizeof text));
  // A second period of no count is none: it is not shown.
  if (e->period2Count > 0) nlPrintf(MSG_11263_PERIOD_SECOND, schedIntervalText(e->period2Count, e->period2Unit, 1, text, sizeof text));
  nlPrintf(MSG_11264_DAY_OF_WEEK, schedDayText(e->dayOfWeek, text, sizeof text));
  nlPrintf(MSG_11265_EXPIRATION, schedDateText(&e->expiration, text, sizeof text));
}

char *schedIntervalText(uint32_t count, uint32_t unit, int, char *buffer, size_t size) {
  static const int kOne[] = {11063, 11066, 11069, 11072, 11049, 11052, 11032};
  static const int kMany[] = {11065, 11068, 11071, 11048, 11051, 11031, 11034};
  char word[64] = "";
  if (unit <= 6) {
    const int msg = count == 1 ? kOne[unit] : kMany[unit];
    nlGetMsg(msg, word, sizeof word);
    std::snprintf(buffer, size, count == 1 && unit >= 3 ? "%ld %s  " : "%ld %s ", static_cast<long>(count), word);
  } else if (unit == 7 || unit == 8) {
    nlGetMsg(unit == 7 ? MSG_11037_ONCE : MSG_11035_ON_DEMAND, buffer, size);
  } else {
    nlGetMsg(MSG_11039_UNKNOWN_UNIT, word, sizeof word);
    std::snprintf(buffer, size, "%s%d)", word, static_cast<int>(unit));
  }
  return buffer;
}

char *schedDayText(uint32_t day, char *buffer, size_t size) {
  struct Row {
    uint32_t day;
    int msg;
  };
  static const Row kRows[] = {{0, 11058},  {1, 11023},  {2, 11053},   {3, 11054},   {4, 11055},
                              {5, 11056},  {6, 11057},  {99, 11059},  {100, 11060}, {101, 11061}};
  int msg = 11062;
  for (const Row &r : kRows)
    if (r.day == day) msg = r.msg;
  nlGetMsg(msg, buffer, size);
  return buffer;
}

char *schedDateText(const ServerDate *d, char *buffer, size_t size) {
  const uint16_t year = dateGetYear(d);
  if (year != 0 && year != 0xFFFF)
    std::snprintf(buffer, size, "%02d/%02d/%4d %02d:%02d", d->month, d->day, year, d->hour, d->minute);
  else
    nlGetMsg(MSG_11040_NEVER, buffer, size);
  return buffer;
}

uint32_t schedDayNumber(const ServerDate *d) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (d->month > 12) return 0;
  const uint32_t year = dateGetYear(d);
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  uint32_t day = d->day;
  for (int m = 1; m < d->month; ++m) day += kDays[m - 1] + (m == 2 && leap ? 1 : 0);
  return (year << 16) | (day & 0xFFFF);
}

// The dispatcher of the console client: clears the statistics, runs the
// command the parser left in the CmdContext through its front end, frames
// file commands in the schedule log under the scheduler, and prints the
// end-of-command statistics of backups and restores (also to the server's
// event log while the session is alive). Commands whose front ends this
// client does not have yet are refused with a clear message.

#include "vdcdisp.h"

#include "cmdstats.h"
#include "cuopt.h"
#include "ntutil.h"
#include "sesscntl.h"
#include "session.h"
#include "trace.h"
#include "vdcctx.h"
#include "vdcback.h"
#include "vdccmds.h"
#include "vdchelp.h"
#include "vdcloop.h"
#include "vdcquery.h"
#include "vdcrest.h"
#include "vdcsysobj.h"
#include "vdcsched.h"
#include "vdcutil.h"
#include "vddate.h"
#include "vdmsgnum.h"
#include "veqnls.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint8_t kToServer = 10;
constexpr uint8_t kToConsole = 2;
constexpr int kCountWidth = 35;

bool isBackup(int command) {
  return command == VDC_ARCHIVE || command == VDC_INCREMENTAL || command == VDC_SELECTIVE;
}
bool isRestore(int command) { return command == VDC_RESTORE || command == VDC_RETRIEVE; }

int escapeRequest(CmdContext *c) {
  nlPrintf(MSG_11325_DO_YOU_WANT_TO);
  if (vdcPrompt(MSG_11325_DO_YOU_WANT_TO) == 1) c->loopMode = 0;
  nlPrintf(MSG_11326);
  return 0;
}

int macroCommand(CmdContext *c) {
  return vdcPushMacro(c, c->operandCount > 0 ? c->operands[0] : nullptr);
}

// One statistics line: its message and its one text insert.
struct StatLine {
  int msg;
  std::string text;
};

std::string count(uint32_t n) {
  char buf[64];
  numFormatULong(n, buf, kCountWidth, 0);
  return buf + std::strspn(buf, " ");
}

// A rate only from a time of at least a hundredth of a second, the least
// the transfer time line shows: below it the time is too short a measure
// to divide by, and the rate field stays empty.
std::string rateText(Num64 bytes, double micros) {
  if (micros < 10000.0) return std::string();
  char out[NUM_RATE_TEXT_SIZE];
  return numFormatRate(bytes, micros, out);
}

void commonLines(const CmdStatistics &st, std::vector<StatLine> *lines) {
  char buf[64];
  lines->push_back({14961, numFormatBytes(st.bytesTransferred, buf, sizeof buf, 0)});
  numFormatULong(static_cast<unsigned long>(st.transferMicros / 10000.0), buf, kCountWidth, 2);
  lines->push_back({14963, buf + std::strspn(buf, " ")});
  lines->push_back({14966, rateText(st.bytesTransferred, st.transferMicros)});
  lines->push_back({14967, rateText(st.bytesTransferred, st.elapsedMicros)});
}

std::string elapsedLine(const CmdStatistics &st) {
  char elapsed[48];
  vdcFormatElapsed(st.elapsedMicros, elapsed, sizeof elapsed);
  return elapsed;
}

// The lines go to the console, and to the server's event log while the
// session is alive; the STATS trace repeats each by its message number.
void showLines(uint8_t flags, sessObj *s, const std::vector<StatLine> &lines) {
  for (const StatLine &l : lines) cuLogEvent(flags, s, l.msg, l.text.c_str());
  if (TR_STATS)
    for (const StatLine &l : lines) trPrintMsg(__FILE__, __LINE__, l.msg, l.text.c_str());
}

} // namespace

void vdcFormatElapsed(double micros, char *out, size_t size) {
  const unsigned long secs = static_cast<unsigned long>(micros / 1000000.0);
  ServerDate zero{};
  char sample[16] = "00:00:00";
  numFormatTime(&zero, sample);
  const char sep = sample[2] ? sample[2] : ':';
  if (trIsActive()) trLogPrintf(__FILE__, __LINE__, TR_TEST, "the time_sep is '%c'\n", sep);
  std::snprintf(out, size, "%02lu%c%02lu%c%02lu", secs / 3600, sep, secs / 60 % 60, sep, secs % 60);
}

void vdcClearStatistics() { std::memset(vdcStatistics(), 0, sizeof(CmdStatistics)); }

int vdcShowBackupStats(CmdStatistics st, sessObj *s, int command) {
  if (st.objectsInspected == 0) return 0;
  const bool alive = s && isSessionAlive(s);
  const uint8_t flags = alive ? kToServer : kToConsole;
  vdTimerStamp(&st.endStamp);
  st.elapsedMicros = vdTimerDiffUsec(&st.endStamp, &st.startStamp);
  std::printf("\n");
  std::vector<StatLine> lines = {
      {14952, count(st.objectsInspected)}, {command == VDC_ARCHIVE ? 14953 : 14954, count(st.objectsBackedUp)},
      {14958, count(st.objectsUpdated)},   {14960, count(st.objectsRebound)},
      {14957, count(st.objectsDeleted)},   {14959, count(st.objectsFailed)}};
  commonLines(st, &lines);
  long compression = 0;
  if (Num64ToU64(st.bytesBeforeCompression) != 0) {
    uint32_t pct = Percent64(st.bytesAfterCompression, st.bytesBeforeCompression);
    if (pct == 0) pct = 1;
    compression = 100 - static_cast<long>(pct);
  }
  char buf[64];
  numFormatLong(compression, buf, kCountWidth, 0);
  lines.push_back({14968, buf + std::strspn(buf, " ")});
  lines.push_back({14964, elapsedLine(st)});
  showLines(flags, s, lines);
  if (TR_STATS) {
    trPrintf(__FILE__, __LINE__, "Total number of bytes pre-compress:  %8s\n",
             std::to_string(Num64ToU64(st.bytesBeforeCompression)).c_str());
    trPrintf(__FILE__, __LINE__, "Total number of bytes post-compress: %8s\n",
             std::to_string(Num64ToU64(st.bytesAfterCompression)).c_str());
    if (st.objectsBackedUp != 0) {
      const Num64 average = Div64(st.bytesBeforeCompression, Make64Lo(st.objectsBackedUp), nullptr);
      trPrintMsg(__FILE__, __LINE__, MSG_14962_AVERAGE_FILE_SIZE, numFormatBytes(average, buf, sizeof buf, 0));
    }
  }
  std::fflush(stdout);
  return alive ? s->sessFlushVerb(s) : 0;
}

int vdcShowRestoreStats(CmdStatistics st, sessObj *s, int command) {
  if (st.objectsRestored == 0 && st.objectsFailed == 0) return 0;
  const bool alive = s && isSessionAlive(s);
  if (alive) s->sessFlushEvent(s);
  const uint8_t flags = alive ? kToServer : kToConsole;
  vdTimerStamp(&st.endStamp);
  st.elapsedMicros = vdTimerDiffUsec(&st.endStamp, &st.startStamp);
  std::printf("\n");
  std::vector<StatLine> lines = {{command == VDC_RESTORE ? 14955 : 14956, count(st.objectsRestored)},
                                 {14959, count(st.objectsFailed)}};
  commonLines(st, &lines);
  lines.push_back({14964, elapsedLine(st)});
  showLines(flags, s, lines);
  std::fflush(stdout);
  return alive ? s->sessFlushVerb(s) : 0;
}

int16_t vdcDispatch(CmdContext *c) {
  vdcClearStatistics();
  CmdStatistics *st = vdcStatistics();
  vdTimerStamp(&st->startStamp);
  c->commandRunning = 1;
  if (TR_INSTR_CLIENT) trInstrClient(0);
  if (TR_INSTR_CLIENT_DETAIL) trInstrClientDetail(0);
  // Under the scheduler a file command's work is framed in the schedule log.
  const bool framed = nlGetGlobal()->schedulerMode == 1 && c->sched && (isBackup(c->command) || isRestore(c->command));
  if (framed) schedLogFrame(static_cast<SchedObj *>(c->sched), MSG_11432_SCHEDULED_EVENT_OF_BEGINS);
  int rc = 0;
  switch (c->command) {
  case VDC_HELP:
    rc = c->operandCount > 0 ? vdcHelpFor(c->operands[0], c->operandCount > 1 ? c->operands[1] : nullptr)
                             : vdcHelp(1);
    break;
  case VDC_QUERY:
    rc = vdcQuery(c);
    break;
  case VDC_LOOP: c->loopMode = 1; break;
  case VDC_MACRO: rc = macroCommand(c); break;
  case VDC_ESCAPE: rc = escapeRequest(c); break;
  case VDC_QUIT: c->loopMode = 0; break;
  case VDC_INCREMENTAL: rc = VdcIncremental(c->session); break;
  case VDC_SELECTIVE: rc = VdcSelBack(c->session); break;
  case VDC_ARCHIVE: rc = VdcArchive(c->session); break;
  case VDC_DELETE:
    rc = c->subcommand == VDC_SUB_ARCHIVE ? VdcDeleteArchive(c->session) : vdcDelete();
    break;
  case VDC_SET: rc = vdcSet(); break;
  case VDC_CANCEL: rc = vdcCancel(); break;
  case VDC_RESTORE: rc = VdcRestore(c->session); break;
  case VDC_RETRIEVE: rc = VdcRetrieve(c->session); break;
  case VDC_RESTART: rc = vdcRestart(); break;
  case VDC_REGBACK:
  case VDC_REGREST: {
    const int mode = c->command == VDC_REGREST ? VDC_SYSOBJ_RESTORE : VDC_SYSOBJ_BACKUP;
    rc = psIsWinNT() ? VdcProcessRegistry(c, mode) : VdcProcess95Registry(c, mode);
    break;
  }
  case VDC_EVENTBACK:
  case VDC_EVENTREST:
    rc = VdcProcessEventLog(c, c->command == VDC_EVENTREST ? VDC_SYSOBJ_RESTORE : VDC_SYSOBJ_BACKUP);
    break;
  default: break;
  }
  if (framed) LogSchedMsg(nlGetMsgPtr(MSG_11433_SCHEDULED_COMMANDS_WORK_HAS));
  if (framed) LogSchedMsg(nlGetMsgPtr(MSG_11434_STATISTICS_OF_SCHEDULED_COMMAND));
  if (isBackup(c->command)) vdcShowBackupStats(*st, c->session, c->command);
  else if (isRestore(c->command)) vdcShowRestoreStats(*st, c->session, c->command);
  if (framed) LogSchedMsg(nlGetMsgPtr(MSG_11435_END_OF_STATISTICS));
  c->commandRunning = 0;
  return static_cast<int16_t>(rc);
}

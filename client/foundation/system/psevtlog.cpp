// Event-log writers over the platform's event log: each event registers the
// source "VeldClientService", reports with the process user's SID when it
// can be found, and deregisters. Owns nothing between calls; never returns
// a failure to the caller and never writes more than 19 inserts.

#include "psevtlog.h"

#include "fmtutil.h"
#include "procopts.h"
#include "psstr.h"
#include "trace.h"
#include "vddate.h"
#include "vdrc.h"
#include "veqnls.h"
#include "winapi.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct RcMessage {
  int rc;
  int msg;
};

// Return codes with a message of their own; codes 1-18, 20-23, 26, 29,
// 51-59, 61-63 and 66 are 1300 plus the code and are not listed.
constexpr RcMessage kRcMessages[] = {
    {24, 1238}, {25, 1237}, {27, 1353}, {30, 1362}, {64, 1365}, {65, 1364}, {67, 1368}, {70, 1367},
    {101, 1074}, {102, 1030}, {104, 1086}, {105, 1076}, {106, 1087}, {107, 1231}, {108, 1232},
    {110, 1233}, {111, 1227}, {112, 1147}, {113, 1234}, {114, 1235}, {115, 1236}, {116, 1241},
    {117, 1227}, {118, 1242}, {119, 1243}, {120, 1244}, {122, 1245}, {125, 1221}, {126, 1201},
    {127, 1222}, {128, 1089}, {129, 1223}, {130, 1224}, {131, 1028}, {132, 1220}, {136, 1026},
    {137, 1025}, {152, 11116}, {153, 11117}, {154, 1225}, {155, 11118}, {156, 1000},
    {162, 1251}, {163, 1252}, {164, 1253}, {165, 1254}, {166, 1255}, {167, 1256},
    {171, 1230}, {173, 1116}, {174, 1023}, {178, 1265}, {179, 1266},
    {184, 1105}, {185, 1115}, {186, 1104}, {187, 1103}, {188, 1096}, {189, 1128}, {190, 1129},
    {191, 1267}, {192, 1268}, {210, 1410}, {211, 1411}, {255, 1412}, {500, 1029}, {600, 1131},
    {601, 1130}, {816, 1807}, {821, 1269}, {828, 1260},
    {-50, 1017}, {-51, 1031}, {-52, 1032}, {-53, 1033}, {-54, 1034}, {-55, 1024},
    {-151, 1010}, {-152, 1011}, {-153, 1012}, {-155, 1014}, {-158, 1018}, {-159, 1019},
    {-160, 1020}, {-161, 1021}, {-190, 1865},
    {-214, 1857}, {-215, 1856}, {-216, 1858}, {-218, 1859}, {-219, 1860}, {-226, 1861},
    {-305, 1048}, {-306, 1047}, {-307, 1049},
    {-401, 1452}, {-402, 1453}, {-406, 1450}, {-407, 1464}, {-408, 1460}, {-409, 1461},
    {-410, 1462}, {-411, 1463}, {-412, 1456}, {-413, 1459}, {-414, 1451}, {-415, 1458},
    {-416, 1457}, {-417, 1465}, {-418, 1467}, {-419, 1468}, {-420, 1470}, {-421, 1471},
    {-422, 1466}, {-450, 1473}, {-451, 1474},
};

constexpr int kNoEntryMessage = 1078;

bool isPlainCode(int rc) {
  return (rc >= 1 && rc <= 18) || (rc >= 20 && rc <= 23) || rc == 26 || rc == 29 ||
         (rc >= 51 && rc <= 59) || (rc >= 61 && rc <= 63) || rc == 66;
}

// The SID of the account that runs the process, into sid (sidSize bytes);
// false when it cannot be found or is not a usable account.
bool processUserSid(BYTE *sid, DWORD sidSize) {
  char user[256], domain[256];
  DWORD userSize = sizeof user, domainSize = sizeof domain;
  if (!GetUserNameA(user, &userSize)) return false;
  SID_NAME_USE use;
  if (!LookupAccountNameA(nullptr, user, sid, &sidSize, domain, &domainSize, &use)) return false;
  return use != SidTypeDeletedAccount && use != SidTypeInvalid && use != SidTypeUnknown;
}

void eventTypeAndId(int severity, int kind, WORD &type, DWORD &id) {
  switch (severity) {
    case EVT_SEV_INFO: type = EVENTLOG_INFORMATION_TYPE; id = EVT_ID_INFO; break;
    case EVT_SEV_WARNING: type = EVENTLOG_WARNING_TYPE; id = EVT_ID_WARNING; break;
    default: type = EVENTLOG_ERROR_TYPE; id = EVT_ID_ERROR; break;
  }
  switch (kind) {
    case EVT_KIND_SCHEDULE: id = EVT_ID_SCHEDULE; break;
    case EVT_KIND_BACKUP: id = EVT_ID_BACKUP; break;
    case EVT_KIND_RESTORE: id = EVT_ID_RESTORE; break;
    default: break;
  }
}

CmdStatistics gStatistics;
EvtCompressionFn gCompressionFn = nullptr;
void *gCompressionData = nullptr;

// Session compression attribute values.
constexpr int kCompressionOn = 1;
constexpr int kCompressionClientChoice = 3;

std::string orNone(const char *text) { return text && *text ? text : "(none)"; }

// A fixed-size text field of a record, also when it fills the field.
template <size_t N> std::string fieldText(const char (&field)[N]) { return std::string(field, strnlen(field, N)); }

// A number with the locale's grouping and decimal point, without padding;
// its last `decimals` digits are the fraction.
std::string groupedNumber(uint64_t value, int decimals) {
  char text[48];
  const Num64 n = U64ToNum64(value);
  const char *shown = fmtU64Fixed(Get64Hi(n), Get64Lo(n), text, sizeof text, decimals);
  return shown ? shown : "";
}

std::string groupedCount(uint64_t value) { return groupedNumber(value, 0); }

std::string byteCountText(Num64 count) {
  char text[64];
  return FormatByteCount(text, sizeof text, count, 8);
}

// Stamps the command's end and keeps its elapsed time in the block.
void stopElapsed(CmdStatistics *stats) {
  vdTimerStamp(&stats->endStamp);
  stats->elapsedMicros = vdTimerDiffUsec(&stats->endStamp, &stats->startStamp);
}

// Hours, minutes and seconds with the locale's time separator; the line
// end the text carries becomes a blank in the event.
std::string elapsedText(double micros) {
  const unsigned long secs = micros > 0 ? static_cast<unsigned long>(micros / 1000000.0) : 0;
  const char sep = psStrVector() && psStrVector()->timeSep ? psStrVector()->timeSep : ':';
  char text[64];
  std::snprintf(text, sizeof text, "%.1lu%c%.2lu%c%.2lu\n", secs / 3600, sep, secs / 60 % 60, sep, secs % 60);
  return text;
}

bool compressionInEffect() {
  const int attr = gCompressionFn ? gCompressionFn(gCompressionData) : 0;
  if (attr == kCompressionOn) return true;
  if (attr != kCompressionClientChoice) return false;
  const OptionValues *opts = optGetCurrentValues();
  return opts && opts->compression;
}

// 100 minus the share the compressed bytes are of the bytes before
// compression, as a whole number; negative when compression grew the data.
std::string compressionText(const CmdStatistics &stats) {
  const uint64_t before = Num64ToU64(stats.bytesBeforeCompression);
  if (!compressionInEffect() || before == 0) return "(none)";
  const unsigned __int128 share = static_cast<unsigned __int128>(Num64ToU64(stats.bytesAfterCompression)) * 100 / before;
  const __int128 percent = 100 - static_cast<__int128>(share);
  char text[48];
  std::snprintf(text, sizeof text, "%lld%%", static_cast<long long>(percent));
  return text;
}

// Writes the texts as one event; they are copies, so the blanks that
// replace their newlines touch nothing of the caller's.
void reportTexts(std::vector<std::string> &texts, int severity, int kind) {
  std::vector<char *> inserts;
  for (std::string &t : texts) inserts.push_back(t.data());
  inserts.push_back(nullptr);
  ReportToEventLog(inserts.data(), severity, kind);
}

} // namespace

CmdStatistics *vdcStatistics() { return &gStatistics; }

void psSetEventCompressionSource(EvtCompressionFn fn, void *data) {
  gCompressionFn = fn;
  gCompressionData = data;
}

void LogSchedToEventLog(const char *serverName, const char *serverText, const ScheduleRecord *sched) {
  if (!sched) return;
  char date[DATE_TEXT_SIZE], time[DATE_TEXT_SIZE];
  dateFormat(&sched->start, date, time);
  std::vector<std::string> texts;
  texts.push_back(std::string(serverName ? serverName : "") + " (" + (serverText ? serverText : "") + ")");
  texts.push_back(fieldText(sched->name));
  texts.push_back(orNone(fieldText(sched->action).c_str()));
  texts.push_back(orNone(fieldText(sched->objects).c_str()));
  texts.push_back(orNone(fieldText(sched->options).c_str()));
  texts.push_back(std::string(time) + " on " + date);
  reportTexts(texts, EVT_SEV_INFO, EVT_KIND_SCHEDULE);
}

void LogBackStatsToEventLog(const char *cmdText) {
  CmdStatistics *stats = vdcStatistics();
  stopElapsed(stats);
  // The counters in the order of the command-line summary.
  std::vector<std::string> texts = {
      orNone(cmdText),
      groupedCount(stats->objectsInspected),
      groupedCount(stats->objectsBackedUp),
      groupedCount(stats->objectsUpdated),
      groupedCount(stats->objectsRebound),
      groupedCount(stats->objectsDeleted),
      groupedCount(stats->objectsFailed),
      byteCountText(stats->bytesTransferred),
      compressionText(*stats),
      elapsedText(stats->elapsedMicros),
  };
  reportTexts(texts, EVT_SEV_INFO, EVT_KIND_BACKUP);
}

void LogRestStatsToEventLog(const char *cmdText) {
  CmdStatistics *stats = vdcStatistics();
  stopElapsed(stats);
  std::vector<std::string> texts = {
      orNone(cmdText),
      groupedCount(stats->objectsRestored),
      byteCountText(stats->bytesTransferred),
      groupedCount(stats->objectsFailed),
      elapsedText(stats->elapsedMicros),
  };
  reportTexts(texts, EVT_SEV_INFO, EVT_KIND_RESTORE);
}

void ReportToEventLog(char **inserts, int severity, int kind) {
  BYTE sid[64];
  const bool haveSid = processUserSid(sid, sizeof sid);
  int count = 0;
  if (inserts) {
    for (; count < EVT_MAX_INSERTS && inserts[count]; ++count)
      for (char *p = inserts[count]; *p; ++p)
        if (*p == '\n') *p = ' ';
  }
  WORD type;
  DWORD id;
  eventTypeAndId(severity, kind, type, id);
  HANDLE source = RegisterEventSourceA(nullptr, EVT_SOURCE_NAME);
  if (!source) return;
  ReportEventA(source, type, 0, id, haveSid ? sid : nullptr, static_cast<WORD>(count), 0,
               const_cast<LPCSTR *>(inserts), nullptr);
  DeregisterEventSource(source);
}

void LogMsgToEventLog(const char *text, int severity) {
  std::string copy = text ? text : "";
  char *inserts[2] = {copy.data(), nullptr};
  ReportToEventLog(inserts, severity, EVT_KIND_NONE);
}

int evtMessageForRc(int rc) {
  switch (rc) {
    case 0: case RC_FINISHED: case CTC_RC_NO_FS: case RC_NO_SUCH_DRIVE: case RC_WRITE_PROTECTED: case RC_SKIP_OBJECT: return 0;
    default: break;
  }
  if (isPlainCode(rc)) return 1300 + rc;
  if (rc >= -213 && rc <= -201) return 1842 + (rc + 201) * -1;
  if (rc >= -304 && rc <= -300) return 1400 + (rc + 300) * -1;
  for (const RcMessage &m : kRcMessages)
    if (m.rc == rc) return m.msg;
  return kNoEntryMessage;
}

void LogErrorToEventLog(int rc, int /*unused*/, int fromLine) {
  if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "LogErrorToEventLog(): rc=%d, fromLine=%d\n", rc, fromLine);
  const int msg = evtMessageForRc(rc);
  if (msg == 0) return;
  char text[256];
  if (msg == kNoEntryMessage)
    nlGetMsg(kNoEntryMessage, text, sizeof text, rc);
  else
    nlGetMsg(msg, text, sizeof text);
  LogMsgToEventLog(text, EVT_SEV_ERROR);
}

char *FormatByteCount(char *buffer, size_t size, Num64 count, int width) {
  if (!buffer || size == 0) return buffer;
  const uint64_t n = Num64ToU64(count);
  constexpr uint64_t kKB = 1024, kMB = kKB * 1024, kGB = kMB * 1024;
  uint64_t shown;
  int decimals = 1;
  const char *unit;
  if (n < 10240) {
    shown = n;
    decimals = 0;
    unit = "";
  } else if (n < 10 * kMB) {
    shown = n * 10 / kKB;  // tenths, truncated
    unit = " KB";
  } else if (n < kGB) {
    shown = n * 10 / kMB;
    unit = " MB";
  } else {
    shown = n / kGB;
    decimals = 0;
    unit = " GB";
  }
  std::snprintf(buffer, size, "%*s%s", width, groupedNumber(shown, decimals).c_str(), unit);
  return buffer;
}

// Bridge from the message layer to the text layer (code pages, the
// string-function vector, console-aware output, date formats). Until the
// text layer is linked in, the date and time formats are the defaults of
// DATEFORMAT and TIMEFORMAT 1 (or the repository's codes), output goes
// through the runtime, and texts are not converted between code pages.

#include "nltext.h"

#include <cstring>
#include <ctime>

namespace {

char g_dateFormat[12] = "%m/%d/%Y";
char g_timeFormat[12] = "%H:%M:%S";

void setFormat(char *dst, const char *src) {
  std::strncpy(dst, src, 11);
  dst[11] = '\0';
}

long daysFromCivil(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}

} // namespace

NlsStrVector *nlTextNewVector() { return nullptr; }
void nlTextFreeVector(NlsStrVector *) {}
void nlTextSetCodePageFlags(NlsGlobal *) {}

void nlTextSetDateFormat(int code) {
  switch (code) {
  case 0:
  case 1: setFormat(g_dateFormat, "%m/%d/%Y"); break;
  case 2: setFormat(g_dateFormat, "%d-%m-%Y"); break;
  case 3: setFormat(g_dateFormat, "%Y-%m-%d"); break;
  case 4: setFormat(g_dateFormat, "%d.%m.%Y"); break;
  case 5: setFormat(g_dateFormat, "%Y.%m.%d"); break;
  default: break;
  }
}

void nlTextSetTimeFormat(int code) {
  switch (code) {
  case 0:
  case 1: setFormat(g_timeFormat, "%H:%M:%S"); break;
  case 2: setFormat(g_timeFormat, "%H,%M,%S"); break;
  case 3: setFormat(g_timeFormat, "%H.%M.%S"); break;
  case 4: setFormat(g_timeFormat, "%I:%M:%S%p"); break;
  default: break;
  }
}

void nlTextSetNumberFormat(int) {}
void nlTextConvertRepos(char *) {}

void nlTextToOem(const char *text, char *out, size_t size) {
  if (!out || size == 0) return;
  std::snprintf(out, size, "%s", text ? text : "");
}

void nlPutText(const char *text, FILE *stream) {
  if (text && stream) std::fputs(text, stream);
}

void nlTextNow(char *date, size_t dateSize, char *time, size_t timeSize) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  if (!std::strftime(date, dateSize, g_dateFormat, &tm) && dateSize) date[0] = '\0';
  if (!std::strftime(time, timeSize, g_timeFormat, &tm) && timeSize) time[0] = '\0';
}

bool nlTextParseDate(const char *text, long *dayNumber) {
  if (!text) return false;
  std::tm tm{};
  const char *end = strptime(text, g_dateFormat, &tm);
  if (!end) return false;
  int year = tm.tm_year + 1900;
  unsigned month = static_cast<unsigned>(tm.tm_mon + 1), day = static_cast<unsigned>(tm.tm_mday);
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  *dayNumber = daysFromCivil(year, month, day);
  return true;
}

long nlTextToday() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return daysFromCivil(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                       static_cast<unsigned>(tm.tm_mday));
}

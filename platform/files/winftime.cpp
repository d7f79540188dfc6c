// FILETIME conversions: to and from local time, calendar time and DOS date
// and time. Pure arithmetic over the host's time-zone rules; no state.

#include "winbase.h"
#include "winfile.h"

#include <ctime>

namespace {

// A FILETIME counts 100-nanosecond ticks since 1601-01-01 UTC, so one second is ten million ticks.
constexpr uint64_t kTicksPerSecond = 10000000ull;
constexpr uint64_t kTicksPerMs = 10000ull;
// Days from 1601-01-01 to 1970-01-01.
constexpr int64_t kDaysTo1970 = 134774;
// SYSTEMTIME covers years 1601 to 30827.
constexpr WORD kMaxYear = 30827;

// The high half is widened to 64 bits before the shift; shifting a 32-bit value by 32 would be
// undefined.
uint64_t ticksOf(const FILETIME *ft) {
  return (static_cast<uint64_t>(ft->dwHighDateTime) << 32) | ft->dwLowDateTime;
}

void setTicks(LPFILETIME ft, uint64_t t) {
  ft->dwLowDateTime = static_cast<DWORD>(t);
  ft->dwHighDateTime = static_cast<DWORD>(t >> 32);
}

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int64_t y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so a leap day falls at its end and January and February belong
  // to the year before. For 1601-01-01 that gives year 1600, era 4, yoe 0, doy 306, and 4 * 146097
  // + 306 - 719468 = -134774, the negative of kDaysTo1970.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil: -134774 gives era 4 and doe 306, then yoe 0, mp 10 and so
// 1601-01-01.
void civilFromDays(int64_t z, int64_t *y, unsigned *m, unsigned *d) {
  z += 719468;
  // Division in C++ rounds toward zero, so a negative day count is moved down first to get the era
  // below it.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days passed so far in the era, so that dividing by 365 gives the whole
  // years.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

// The host's offset from UTC, in seconds, at a UTC instant.
int64_t offsetAtUtc(int64_t unixSeconds) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm tm;
  // An instant the host cannot convert counts as UTC, with offset 0.
  if (!localtime_r(&t, &tm)) return 0;
  return tm.tm_gmtoff;
}

// Moves a time by an offset in seconds; a result before 1601 is refused.
BOOL shiftTicks(uint64_t t, int64_t offsetSeconds, LPFILETIME out) {
  // The sum is signed so that a result below zero can be seen: 01:00 on 1601-01-01 moved by -7200
  // seconds gives -36000000000 ticks and is refused.
  int64_t shifted = static_cast<int64_t>(t) + offsetSeconds * static_cast<int64_t>(kTicksPerSecond);
  if (shifted < 0) return platFail(ERROR_INVALID_PARAMETER);
  setTicks(out, static_cast<uint64_t>(shifted));
  return TRUE;
}

} // namespace

BOOL FileTimeToLocalFileTime(const FILETIME *utc, LPFILETIME local) {
  if (!utc || !local) return platFail(ERROR_INVALID_PARAMETER);
  uint64_t t = ticksOf(utc);
  // The offset is the one in force at the given instant, not the one in force now, so a winter
  // time read in summer keeps its winter offset.
  return shiftTicks(t, offsetAtUtc(platFileTimeToUnix(t, nullptr)), local);
}

BOOL LocalFileTimeToFileTime(const FILETIME *local, LPFILETIME utc) {
  if (!local || !utc) return platFail(ERROR_INVALID_PARAMETER);
  uint64_t t = ticksOf(local);
  int64_t localSecs = platFileTimeToUnix(t, nullptr);
  // The offset at the local reading taken as UTC, then corrected once with
  // the offset at the instant found: the offset in force at that local time
  // (standard time for the hour that is repeated when summer time ends).
  int64_t offset = offsetAtUtc(localSecs);
  // Central European example, on the night summer time ends: local 01:30 read as UTC gives +1
  // hour, which leads to 00:30 UTC, where +2 still holds; the result is 23:30 UTC.
  offset = offsetAtUtc(localSecs - offset);
  return shiftTicks(t, -offset, utc);
}

BOOL FileTimeToSystemTime(const FILETIME *ft, LPSYSTEMTIME st) {
  if (!ft || !st) return platFail(ERROR_INVALID_PARAMETER);
  uint64_t t = ticksOf(ft);
  // Times with the top bit set are refused; the years that remain fit in a WORD.
  if (t >> 63) return platFail(ERROR_INVALID_PARAMETER);
  uint64_t secs = t / kTicksPerSecond;
  int64_t days = static_cast<int64_t>(secs / 86400) - kDaysTo1970;
  uint64_t rem = secs % 86400;
  int64_t y;
  unsigned m, d;
  civilFromDays(days, &y, &m, &d);
  st->wYear = static_cast<WORD>(y);
  st->wMonth = static_cast<WORD>(m);
  st->wDay = static_cast<WORD>(d);
  // 1601-01-01 was a Monday.
  st->wDayOfWeek = static_cast<WORD>((days + kDaysTo1970 + 1) % 7);
  st->wHour = static_cast<WORD>(rem / 3600);
  st->wMinute = static_cast<WORD>(rem / 60 % 60);
  st->wSecond = static_cast<WORD>(rem % 60);
  // Ticks below a millisecond are cut off, not rounded: 2345678 ticks into a second give 234.
  st->wMilliseconds = static_cast<WORD>(t % kTicksPerSecond / kTicksPerMs);
  return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME *st, LPFILETIME ft) {
  if (!st || !ft) return platFail(ERROR_INVALID_PARAMETER);
  // The month is checked before daysInMonth uses it as a table index, so the order matters.
  // wDayOfWeek is not looked at.
  if (st->wYear < 1601 || st->wYear > kMaxYear || st->wMonth < 1 || st->wMonth > 12 ||
      st->wDay < 1 || st->wDay > daysInMonth(st->wYear, st->wMonth) || st->wHour > 23 ||
      st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999)
    return platFail(ERROR_INVALID_PARAMETER);
  int64_t days = daysFromCivil(st->wYear, st->wMonth, st->wDay) + kDaysTo1970;
  uint64_t secs = static_cast<uint64_t>(days) * 86400 + st->wHour * 3600u + st->wMinute * 60u +
                  st->wSecond;
  setTicks(ft, secs * kTicksPerSecond + st->wMilliseconds * kTicksPerMs);
  return TRUE;
}

// Compares the whole 64-bit values as unsigned numbers. Neither pointer may be null.
LONG CompareFileTime(const FILETIME *a, const FILETIME *b) {
  uint64_t x = ticksOf(a), y = ticksOf(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

BOOL FileTimeToDosDateTime(const FILETIME *ft, WORD *dosDate, WORD *dosTime) {
  SYSTEMTIME st;
  if (!dosDate || !dosTime || !FileTimeToSystemTime(ft, &st))
    return platFail(ERROR_INVALID_PARAMETER);
  // The DOS year has seven bits counted from 1980, hence the limit 2107. Seconds are stored
  // halved, so an odd one is lost: 59 is kept as 29 and reads back as 58.
  if (st.wYear < 1980 || st.wYear > 2107) return platFail(ERROR_INVALID_PARAMETER);
  *dosDate = static_cast<WORD>(((st.wYear - 1980) << 9) | (st.wMonth << 5) | st.wDay);
  *dosTime = static_cast<WORD>((st.wHour << 11) | (st.wMinute << 5) | (st.wSecond / 2));
  return TRUE;
}

// The bit fields can hold values that are no date or time, such as month 0 or a seconds field of
// 30 (60 seconds); SystemTimeToFileTime refuses them.
BOOL DosDateTimeToFileTime(WORD dosDate, WORD dosTime, LPFILETIME ft) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(1980 + (dosDate >> 9));
  st.wMonth = static_cast<WORD>((dosDate >> 5) & 0x0F);
  st.wDay = static_cast<WORD>(dosDate & 0x1F);
  st.wHour = static_cast<WORD>(dosTime >> 11);
  st.wMinute = static_cast<WORD>((dosTime >> 5) & 0x3F);
  st.wSecond = static_cast<WORD>((dosTime & 0x1F) * 2);
  return SystemTimeToFileTime(&st, ft);
}

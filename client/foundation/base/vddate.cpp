// ServerDate operations (current time, comparison, day arithmetic, parsing
// and formatting by the locale formats of the string-function vector) and
// the number formatting of statistics lines. Parsers return 2 for any text
// that is no valid date or time and leave the output alone; formatters never
// write outside the buffer they are given.

#include "vddate.h"

#include "fmtutil.h"
#include "ntutil.h"
#include "psstr.h"
#include "trace.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// Days of the year that lie before the first of each month, row 1 for leap years. Months count
// from 1, so column 0 is only a filler. 1 March of a leap year is day 60 + 1 = 61.
const uint16_t kDaysBefore[2][13] = {
    {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
};

bool isLeap(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
unsigned yearLength(unsigned year) { return isLeap(year) ? 366 : 365; }

// The month is used as an index, so it must already be known to lie in 1 to 12; dateParseFmt
// checks that before it calls here.
unsigned monthLength(unsigned year, unsigned month) {
  static const uint8_t kLength[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kLength[month];
}

// One "%d" of the runtime's scanner: blanks, an optional sign and at least
// one digit. A number beyond the int range is no number.
bool scanInt(const char *&p, int *value) {
  // Works on a copy of the position, so a failed scan leaves the caller's pointer where it was.
  const char *s = p;
  while (std::isspace(static_cast<unsigned char>(*s))) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
  long long v = 0;
  while (std::isdigit(static_cast<unsigned char>(*s))) {
    v = v * 10 + (*s++ - '0');
    // Tested after each digit, so v cannot overflow however long the number is. The sign is
    // applied later, which means -2147483648 is refused as well.
    if (v > INT_MAX) return false;
  }
  *value = static_cast<int>(negative ? -v : v);
  p = s;
  return true;
}

// "%d<sep>%d<sep>%d": the number of integers read.
int scanThree(const char *&p, char sep, int values[3]) {
  int count = 0;
  for (; count < 3; ++count) {
    if (count > 0) {
      // The separator must follow the number directly, while blanks after it are skipped by
      // scanInt: "10: 30" reads on, "10 :30" stops at one number.
      if (*p != sep) break;
      ++p;
    }
    if (!scanInt(p, &values[count])) break;
  }
  return count;
}

// "%5s": up to five characters after blanks; false when nothing is left.
bool scanWord(const char *p, char word[6]) {
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  if (!*p) return false;
  int n = 0;
  while (*p && !std::isspace(static_cast<unsigned char>(*p)) && n < 5) word[n++] = *p++;
  word[n] = 0;
  return true;
}

// Leaves p on the terminator or the blank, which is where timeParseFmt goes on to look for the AM
// or PM word.
bool digitsThenEnd(const char *&p) {
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
  return *p == 0 || *p == ' ';
}

// Moves a (year, day of the year) pair by whole years until the day lies
// inside its year, and fills year, month and day of out.
void normaliseInto(long long year, long long day, ServerDate *out) {
  // Whole 400-year cycles first so that long spans cost no time.
  const long long kCycle = 146097;
  if (day > kCycle || day < -kCycle) {
    // The division truncates towards zero, so the remainder keeps the sign of day and one of the
    // two loops below finishes the job. 400 years hold 400 * 365 + 97 = 146097 days.
    long long cycles = day / kCycle;
    year += 400 * cycles;
    day -= cycles * kCycle;
  }
  // Steps back first and then adds the length of the year arrived at: day 0 of 2024 becomes day
  // 365 of 2023, 31 December.
  while (day < 1) {
    --year;
    day += yearLength(static_cast<unsigned>(year < 0 ? 0 : year));
  }
  // Takes off the length of the year being left before moving on: day 367 of 2024 becomes day 1 of
  // 2025.
  while (day > yearLength(static_cast<unsigned>(year < 0 ? 0 : year))) {
    day -= yearLength(static_cast<unsigned>(year < 0 ? 0 : year));
    ++year;
  }
  if (year < 0) year = 0;
  if (year > 0xFFFF) year = 0xFFFF;
  unsigned y = static_cast<unsigned>(year);
  int leap = isLeap(y) ? 1 : 0;
  // Searches down for the last month that starts before the day. Day 60 is 29 February in a leap
  // year (60 - 31) and 1 March in any other (60 - 59).
  unsigned month = 12;
  while (month > 1 && kDaysBefore[leap][month] >= day) --month;
  dateSetYear(out, static_cast<uint16_t>(y));
  out->month = static_cast<uint8_t>(month);
  out->day = static_cast<uint8_t>(day - kDaysBefore[leap][month]);
}

unsigned long clampToULong(double r) {
  if (!(r > 0)) return 0;  // also NaN
  // As a double this literal is rounded up to 2 to the power 64, so >= is needed: converting a
  // value the target type cannot hold is undefined.
  if (r >= 18446744073709551615.0) return ULONG_MAX;
  return static_cast<unsigned long>(r);
}

} // namespace

uint16_t dateGetYear(const ServerDate *d) { return GetTwo(d->year); }

void dateSetYear(ServerDate *d, uint16_t year) { SetTwo(d->year, year); }

void dateFromTm(const struct tm *tm, ServerDate *out) {
  // struct tm counts years from 1900 and months from 0, ServerDate uses the full year and months
  // from 1; dateToTm reverses both shifts.
  dateSetYear(out, static_cast<uint16_t>(tm->tm_year + 1900));
  out->month = static_cast<uint8_t>(tm->tm_mon + 1);
  out->day = static_cast<uint8_t>(tm->tm_mday);
  out->hour = static_cast<uint8_t>(tm->tm_hour);
  out->minute = static_cast<uint8_t>(tm->tm_min);
  out->second = static_cast<uint8_t>(tm->tm_sec);
}

void dateNow(ServerDate *out) {
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  dateFromTm(&tm, out);
}

void dateToTm(const ServerDate *d, struct tm *tm) {
  std::memset(tm, 0, sizeof *tm);
  tm->tm_sec = d->second;
  tm->tm_min = d->minute;
  tm->tm_hour = d->hour;
  tm->tm_mday = d->day;
  tm->tm_mon = d->month - 1;
  tm->tm_year = dateGetYear(d) - 1900;
  // The weekday and the day of the year are not worked out, so a format applied to this result can
  // rely only on the date and time of day fields.
  tm->tm_wday = 0;
  tm->tm_yday = 0;
  tm->tm_isdst = 1;
}

int dateCompare(const ServerDate *a, const ServerDate *b) {
  uint16_t ya = dateGetYear(a), yb = dateGetYear(b);
  if (ya != yb) return ya < yb ? -1 : 1;
  // Compares month, day, hour, minute and second in one go. This depends on the five being single
  // bytes next to each other in that order, most significant first. The year is compared as a
  // number beforehand.
  int c = std::memcmp(&a->month, &b->month, 5);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Packs the year into the upper 16 bits and the day of the year into the lower 16; 1 March 2024 is
// (2024 << 16) + 61. Such numbers sort by date, but their difference is not a count of days across
// years, which is why dateDiffDays exists. A month outside 1 to 12 gives 0.
uint32_t dateToDayNumber(const ServerDate *d) {
  if (d->month < 1 || d->month > 12) return 0;
  unsigned year = dateGetYear(d);
  return (year << 16) + d->day + kDaysBefore[isLeap(year) ? 1 : 0][d->month];
}

// Sets year, month and day only; the time of day already in out stays.
void dayNumberToDate(uint32_t dayNumber, ServerDate *out) {
  normaliseInto(dayNumber >> 16, dayNumber & 0xFFFF, out);
}

ServerDate *dateAddDays(const ServerDate *src, int n, ServerDate *out) {
  // The copy lets src and out be the same object. It also carries the time of day over, since
  // normaliseInto fills in only the date. A negative n goes back in time.
  ServerDate copy = *src;
  uint32_t start = dateToDayNumber(&copy);
  *out = copy;
  // Year and day kept apart, so that no count of days spills into the year.
  normaliseInto(start >> 16, static_cast<long long>(start & 0xFFFF) + n, out);
  return out;
}

uint32_t dateDiffDays(const ServerDate *a, const ServerDate *b) {
  uint32_t x = dateToDayNumber(a), y = dateToDayNumber(b);
  if (x < y) return 0;
  // Starts with the day within the later year, adds the full length of each year from the earlier
  // one up to it, then takes off the earlier day. From 31 December 2023 to 1 March 2024: 61 + 365
  // - 365 = 61. An earlier a gives 0, not a negative count.
  uint32_t days = x & 0xFFFF;
  for (uint32_t year = y >> 16; year < (x >> 16); ++year) days += yearLength(year);
  return days - (y & 0xFFFF);
}

int dateParse(const char *text, ServerDate *out) {
  if (!text) return 2;
  // A leading plus means days from today, so "+7" is a week ahead and "+-3" three days back. This
  // form replaces every field of out, whereas a date read by dateParseFmt leaves the time of day
  // alone.
  if (text[0] == '+') {
    // Read like atoi (no digits is 0), but a count beyond any ServerDate
    // is held at the end of the range rather than overflowing.
    long days = std::strtol(text + 1, nullptr, 10);
    // 65535 * 366 is 23985810, which fits an int, so the cast in the call below loses nothing.
    const long kSpan = 0xFFFFL * 366;
    if (days > kSpan) days = kSpan;
    if (days < -kSpan) days = -kSpan;
    ServerDate now;
    dateNow(&now);
    dateAddDays(&now, static_cast<int>(days), out);  // time of day included
    return 0;
  }
  return dateParseFmt(text, psStrVector()->dateFormat, out);
}

int dateParseFmt(const char *text, const char *format, ServerDate *out) {
  if (!text || !format) return 2;
  enum { kNone, kYear, kMonth, kDay };
  // Records which field each of the first three conversions stands for: "%m/%d/%Y" gives month,
  // day, year. The literal characters of the format are ignored, as the separator expected in the
  // text comes from the vector.
  int role[3] = {kNone, kNone, kNone};
  int n = 0;
  for (const char *f = format; *f && n < 3; ++f) {
    if (*f != '%' || !f[1]) continue;
    ++f;
    if (*f == 'Y' || *f == 'y') role[n] = kYear;
    else if (*f == 'd') role[n] = kDay;
    else if (*f == 'm') role[n] = kMonth;
    ++n;
  }
  int values[3] = {0, 0, 0};
  const char *p = text;
  if (scanThree(p, psStrVector()->dateSep, values) < 3) return 2;
  int year = 0, month = 0, day = 0;
  for (int i = 0; i < 3; ++i) {
    if (role[i] == kYear) year = values[i];
    else if (role[i] == kMonth) month = values[i];
    else if (role[i] == kDay) day = values[i];
  }
  // Two-digit years are split at 90: 89 becomes 2089 and 90 becomes 1990. Years from 100 to 1989
  // are refused.
  if (year < 0 || (year >= 100 && year < 1990) || year > 0xFFFF) return 2;
  if (year < 90) year += 2000;
  else if (year < 100) year += 1900;
  // Must come before the day check, which uses the month as a table index. A format that names no
  // month leaves it 0 and fails here.
  if (month < 1 || month > 12) return 2;
  if (day < 1 || static_cast<unsigned>(day) > monthLength(static_cast<unsigned>(year), static_cast<unsigned>(month)))
    return 2;
  // Reached only when all checks have passed, so a refused text leaves out untouched.
  dateSetYear(out, static_cast<uint16_t>(year));
  out->month = static_cast<uint8_t>(month);
  out->day = static_cast<uint8_t>(day);
  return 0;
}

int timeParse(const char *text, ServerDate *out) {
  return timeParseFmt(text, psStrVector()->timeFormat, out);
}

int timeParseFmt(const char *text, const char *format, ServerDate *out) {
  if (!text || !format) return 2;
  const NlsStrVector *vec = psStrVector();
  enum { kNone, kHour, kMinute, kSecond };
  int role[3] = {kNone, kNone, kNone};
  bool twelveHour = false, wantWord = false;
  int conversions = 0, position = 0;
  for (const char *f = format; *f && conversions < 4; ++f) {
    if (*f != '%' || !f[1]) continue;
    ++f;
    ++conversions;
    // The AM/PM conversion takes no number position, so in "%I:%M:%S %p" the three numbers keep
    // positions 0 to 2. It does count towards the four conversions examined.
    if (*f == 'p') {
      wantWord = true;
      continue;
    }
    if (position >= 3) continue;
    if (*f == 'H') role[position] = kHour;
    else if (*f == 'I') {
      role[position] = kHour;
      twelveHour = true;
    } else if (*f == 'M') role[position] = kMinute;
    else if (*f == 'S') role[position] = kSecond;
    ++position;
  }

  int values[3] = {0, 0, 0};
  const char *p = text;
  int count = scanThree(p, vec->timeSep, values);
  char word[6] = "";
  bool haveWord = false;
  if (count == 3 && wantWord) haveWord = scanWord(p, word);

  // Short forms such as "9", "9 PM" or "9:30" are checked again from the start of the text and
  // more strictly: it must begin with a digit, and the last number must be followed by a blank or
  // the end. "9:" is therefore refused.
  if (count < 3) {
    const char *q = text;
    if (count == 1) {
      if (!digitsThenEnd(q)) return 2;
      values[1] = values[2] = 0;
    } else if (count == 2) {
      if (!std::isdigit(static_cast<unsigned char>(*q))) return 2;
      while (std::isdigit(static_cast<unsigned char>(*q))) ++q;
      if (*q++ != vec->timeSep || !digitsThenEnd(q)) return 2;
      // Two numbers are taken only as hour and minute, so the format must begin with these in that
      // order.
      if (role[0] != kHour || role[1] != kMinute) return 2;
      values[2] = 0;
      // The positions after hour and minute take the two values and zero.
    } else {
      return 2;
    }
    if (count == 1) {
      // The single number is the hour wherever the format puts it.
      int hour = values[0];
      values[0] = values[1] = values[2] = 0;
      for (int i = 0; i < 3; ++i)
        if (role[i] == kHour) values[i] = hour;
    }
    // The fields left out are zero and count as read, so that the item count below works for short
    // and full forms alike.
    count = 3;
    if (twelveHour && *q) haveWord = scanWord(q, word);
  }
  int items = count + (haveWord ? 1 : 0);
  // A 12-hour format needs three numbers and the word, a 24-hour format exactly three numbers.
  // "3:05:00" under "%I:%M:%S %p" has three items instead of four and is refused.
  if (items != (twelveHour ? 4 : 3)) return 2;

  int hour = 0, minute = 0, second = 0;
  for (int i = 0; i < 3; ++i) {
    if (role[i] == kHour) hour = values[i];
    else if (role[i] == kMinute) minute = values[i];
    else if (role[i] == kSecond) second = values[i];
  }
  if (twelveHour ? (hour < 1 || hour > 12) : (hour < 0 || hour > 23)) return 2;
  if (minute < 0 || minute > 59 || second < 0 || second > 59) return 2;
  if (twelveHour) {
    // 12 AM is hour 0 and 12 PM stays 12; other PM hours gain 12, so 3 PM becomes 15. Case does
    // not matter, but a word matching neither text is an error.
    if (vec->amString[0] && strcasecmp(word, vec->amString) == 0) {
      if (hour == 12) hour = 0;
    } else if (vec->pmString[0] && strcasecmp(word, vec->pmString) == 0) {
      if (hour < 12) hour += 12;
    } else {
      return 2;
    }
  }
  out->hour = static_cast<uint8_t>(hour);
  out->minute = static_cast<uint8_t>(minute);
  out->second = static_cast<uint8_t>(second);
  return 0;
}

void dateFormatLocale(const ServerDate *d, char *dateText, char *timeText) {
  const NlsStrVector *vec = psStrVector();
  struct tm tm;
  dateToTm(d, &tm);
  if (dateText) {
    // strftime returns 0 when the text does not fit and leaves the buffer's contents undefined,
    // hence the explicit empty string.
    if (std::strftime(dateText, DATE_TEXT_SIZE, vec->dateFormat, &tm) == 0) dateText[0] = 0;
    // Widens a short date: an eight-character one comes out as ten characters, so callers see
    // trailing blanks. The buffer needs room for at least 11 bytes.
    if (std::strlen(dateText) <= 8) std::strcat(dateText, "  ");
  }
  if (timeText) {
    // %p of the runtime is the locale's; the vector's AM and PM texts are
    // what the client shows and parses.
    char format[sizeof vec->timeFormat + sizeof vec->amString];
    // A private copy, because the AM or PM text is written over %p and the vector's own format
    // must stay as it is.
    std::snprintf(format, sizeof format, "%s", vec->timeFormat);
    if (char *pm = std::strstr(format, "%p")) {
      const char *word = d->hour < 12 ? vec->amString : vec->pmString;
      std::snprintf(pm, sizeof format - static_cast<size_t>(pm - format), "%s", word);
    }
    if (std::strftime(timeText, DATE_TEXT_SIZE, format, &tm) == 0) timeText[0] = 0;
  }
}

void dateFormat(const ServerDate *d, char *dateText, char *timeText) {
  dateFormatLocale(d, dateText, timeText);
}

// Needs DATE_TIME_TEXT_SIZE bytes at out. The blanks dateFormatLocale adds to a short date remain
// between the two parts.
char *dateFormatDateTime(const ServerDate *d, char *out) {
  char date[DATE_TEXT_SIZE], time[DATE_TEXT_SIZE];
  dateFormatLocale(d, date, time);
  std::snprintf(out, DATE_TIME_TEXT_SIZE, "%s %s", date, time);
  return out;
}

void dateSetLowest(ServerDate *d) { std::memset(d, 0, sizeof *d); }

// Month and day stay 0, so this sorts above every date of an earlier year in dateCompare. Use it,
// like the lowest value, for comparison only: dateToDayNumber returns 0 for a month of 0.
void dateSetHighest(ServerDate *d) {
  std::memset(d, 0, sizeof *d);
  dateSetYear(d, 0xFFFF);
}

// Builds the number right-aligned in the buffer and returns a pointer to its first character,
// which is usually not the start of the buffer. On failure it returns null and leaves a code in
// the first byte: 1, 2 and 4 combined for bad arguments, 16 for a number that does not fit.
char *numGroupDigits(const char *digits, char *buffer, int length, int decimals) {
  if (!buffer) return nullptr;
  // Only the low byte of the length counts, so 256 is treated as 0 and refused.
  unsigned L = static_cast<uint8_t>(length);
  unsigned k = static_cast<uint8_t>(decimals);
  int error = 0;
  if (!digits) error |= 1;
  else if (std::strlen(digits) > 34) error |= 2;
  if (L < 2) error |= 4;
  if (error) {
    if (L >= 1) buffer[0] = static_cast<char>(error);
    return nullptr;
  }
  const NlsStrVector *vec = psStrVector();
  std::memset(buffer, ' ', L - 1);
  buffer[L - 1] = 0;

  // Sign and digits, padded with zeros so that a fraction has an integer
  // digit in front of it (5 with two decimals is 0.05).
  char work[40];
  bool negative = digits[0] == '-';
  const char *body = negative ? digits + 1 : digits;
  size_t len = std::strlen(body);
  size_t pad = (k > 0 && len <= k) ? k + 1 - len : 0;
  std::memset(work, '0', pad);
  std::memcpy(work + pad, body, len);
  len += pad;

  // Filling runs backwards from the terminator, last digit first. 1234567 with two decimals puts
  // down 67, the decimal point, 345, a separator and 12, which reads 12,345.67 with a comma and a
  // point.
  char *p = buffer + L - 1;
  auto put = [&](char c) -> bool {
    if (p == buffer) return false;
    *--p = c;
    return true;
  };
  size_t i = len;
  bool ok = true;
  for (unsigned copied = 0; copied < k && i > 0 && ok; ++copied) ok = put(work[--i]);
  if (ok && k > 0) ok = put(vec->decimalPoint);
  for (unsigned integer = 0; ok && i > 0; ++integer) {
    // A separator goes in only when another digit follows it, so 123456 does not start with one.
    if (integer > 0 && integer % 3 == 0) ok = put(vec->thousandsSep);
    if (ok) ok = put(work[--i]);
  }
  if (ok && negative) ok = put('-');
  if (!ok) {
    buffer[0] = 16;
    return nullptr;
  }
  return p;
}

// The value is taken in units of the last decimal: 12345 with two decimals shows as 123.45. A null
// buffer or a length below 2 returns null with nothing written.
char *numFormatLong(long value, char *buffer, int length, int decimals) {
  if (!buffer || static_cast<uint8_t>(length) < 2) return nullptr;
  char digits[24];
  std::snprintf(digits, sizeof digits, "%ld", value);
  return numGroupDigits(digits, buffer, length, decimals);
}

char *numFormatULong(unsigned long value, char *buffer, int length, int decimals) {
  if (!buffer || static_cast<uint8_t>(length) < 2) return nullptr;
  char digits[24];
  std::snprintf(digits, sizeof digits, "%lu", value);
  return numGroupDigits(digits, buffer, length, decimals);
}

// Picks the largest unit that gives at least 1 and passes the figure on in hundredths. The text is
// padded on the left to width in buffer, while the returned pointer skips the leading blanks; use
// buffer for columns and the result for running text.
char *numFormatBytes(Num64 count, char *buffer, size_t size, int width) {
  if (!buffer || size == 0) return nullptr;
  uint64_t n = Num64ToU64(count);
  unsigned long figure;
  int decimals = 2;
  const char *format;
  if (n < 1024) {
    figure = n;
    decimals = 0;
    format = "%*s";
  } else if (n < (1ull << 20)) {
    // Integer division cuts off instead of rounding: 1536 gives 150, shown as 1.50 KB, and 1048575
    // gives 102399, so the figure never reads 1024.00 KB.
    figure = n * 100 / 1024;
    format = "%*s KB";
  } else if (n < (1ull << 30)) {
    figure = n * 100 / (1ull << 20);
    format = "%*s MB";
  } else if (n < (1ull << 40)) {
    double gb = Div64byU32(count, 1u << 30);
    if (TR_TXN) trPrintf(__FILE__, __LINE__, "total number of bytes after Div64byU32() = %8.2f\n", gb);
    figure = clampToULong(gb * 100);
    format = "%*s GB";
  } else {
    // Hundredths of n over the unit without leaving 64 bits.
    unsigned shift = n < (1ull << 50) ? 40 : 50;
    uint64_t unit = 1ull << shift;
    // Whole units and the remainder are scaled separately. For one and a half TB the first part is
    // 100 and the second 50, together 150, shown as 1.50.
    figure = (n >> shift) * 100 + (n & (unit - 1)) * 100 / unit;
    format = shift == 40 ? "%*s TB" : "%*s PB";
  }
  char field[17];
  char *text = numFormatULong(figure, field, sizeof field, decimals);
  if (!text) text = field + std::strlen(field);  // cannot happen: 17 holds any figure here
  std::snprintf(buffer, size, format, width, text);
  const NlsStrVector *vec = psStrVector();
  char *p = buffer;
  while (*p && vec->isSpace(p)) p = vec->charNext(p);
  return p;
}

char *numFormatRate(Num64 count, double microseconds, char *out) {
  uint64_t n = Num64ToU64(count);
  double kilobytes = static_cast<double>(n) / 1024.0;
  double seconds = microseconds / 1000000.0;
  if (TR_TXN) {
    trPrintf(__FILE__, __LINE__, "xferTime/1000000 = %8.2f, Kbytes = %8.2f\n", seconds, kilobytes);
    trPrintf(__FILE__, __LINE__, "kilobytes / xferTime * 100 = %8.2f\n",
             seconds != 0 ? kilobytes / seconds * 100 : 0.0);
  }
  // Hundredths of a kilobyte per second: 2048000 bytes in 2000000 microseconds are 2000 KB in 2
  // seconds, so r is 100000 and stands for 1000.00. A time of zero gives a rate of 0 instead of a
  // division by zero.
  uint64_t r = seconds != 0 ? clampToULong(kilobytes / seconds * 100) : 0;
  char field[79];
  const char *text = fmtU64Fixed(static_cast<uint32_t>(r >> 32), static_cast<uint32_t>(r), field,
                                 sizeof field, 2);
  std::snprintf(out, NUM_RATE_TEXT_SIZE, "%s", text ? text : "");
  return out;
}

char *numFormatTime(const ServerDate *d, char *buffer) {
  char sep = psStrVector()->timeSep;
  // The remainders hold each field to two digits, so the text is always eight characters and the
  // terminator. Only the separator comes from the vector; the hour is shown as stored, without AM
  // or PM.
  std::snprintf(buffer, 9, "%.2d%c%.2d%c%.2d", d->hour % 100, sep, d->minute % 100, sep,
                d->second % 100);
  return buffer;
}

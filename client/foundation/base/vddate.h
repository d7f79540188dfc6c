// Dates and times as the client exchanges them with the server (ServerDate,
// seven bytes, year big-endian), their arithmetic, parsing and formatting by
// the locale formats, and the number formatting of statistics and progress
// lines (grouped numbers, byte counts, rates, clock times).
#pragma once

#include "numutils.h"

#include <cstddef>
#include <cstdint>
#include <ctime>

struct ServerDate {
  uint8_t year[2];  // big-endian, the full year
  uint8_t month;    // 1 to 12
  uint8_t day;      // 1 to 31
  uint8_t hour;     // 0 to 23
  uint8_t minute;   // 0 to 59
  uint8_t second;   // 0 to 59
};
static_assert(sizeof(ServerDate) == 7, "ServerDate is seven bytes on the wire");

// Size a date or time text buffer must have (dateFormat), and the buffer of
// dateFormatDateTime.
constexpr size_t DATE_TEXT_SIZE = 12;
constexpr size_t DATE_TIME_TEXT_SIZE = 2 * DATE_TEXT_SIZE + 1;

// The year field in its wire order.
[[nodiscard]] uint16_t dateGetYear(const ServerDate *d);
void dateSetYear(ServerDate *d, uint16_t year);

// The local time now.
void dateNow(ServerDate *out);
// Field by field, no checks. dateToTm leaves the weekday and day of the
// year 0 and the daylight flag set: for formatting; a caller that hands the
// result to mktime sets tm_isdst itself.
void dateFromTm(const struct tm *tm, ServerDate *out);
void dateToTm(const ServerDate *d, struct tm *tm);
// -1, 0 or 1 (1: a is later); the year first, then month to second.
[[nodiscard]] int dateCompare(const ServerDate *a, const ServerDate *b);
// out := src with its date moved by n days, time of day unchanged.
ServerDate *dateAddDays(const ServerDate *src, int n, ServerDate *out);
// Whole calendar days from b's date to a's date; 0 when a is earlier.
[[nodiscard]] uint32_t dateDiffDays(const ServerDate *a, const ServerDate *b);
// year × 65536 + day of the year (from 1); 0 for a month outside 1 to 12.
[[nodiscard]] uint32_t dateToDayNumber(const ServerDate *d);
// Year, month and day of out from a day number.
void dayNumberToDate(uint32_t dayNumber, ServerDate *out);

// "+n" is today plus n days (time included); anything else is a date in the
// locale date format. 0, or 2 for a text that is no valid date.
[[nodiscard]] int dateParse(const char *text, ServerDate *out);
// The same in a strftime-style format given: 0, or 2.
[[nodiscard]] int dateParseFmt(const char *text, const char *format, ServerDate *out);
// A time in the locale time format; only hour, minute and second change.
[[nodiscard]] int timeParse(const char *text, ServerDate *out);
// The same in a strftime-style format given: 0, or 2.
[[nodiscard]] int timeParseFmt(const char *text, const char *format, ServerDate *out);

// Date and time texts in the locale formats; either buffer may be NULL; each
// holds DATE_TEXT_SIZE bytes; a text the format cannot give is empty, and a
// short date is padded with two blanks.
void dateFormat(const ServerDate *d, char *dateText, char *timeText);
void dateFormatLocale(const ServerDate *d, char *dateText, char *timeText);
// "date time" into out (DATE_TIME_TEXT_SIZE bytes); returns out.
char *dateFormatDateTime(const ServerDate *d, char *out);
// All zero, and all zero with year 65535: the open ends of a date range.
void dateSetLowest(ServerDate *d);
void dateSetHighest(ServerDate *d);

// Grouped, right-aligned numbers: see numGroupDigits. length and decimals
// are taken as bytes.
char *numFormatLong(long value, char *buffer, int length, int decimals);
char *numFormatULong(unsigned long value, char *buffer, int length, int decimals);
// digits into a field of length bytes with the locale's separators; the
// last `decimals` digits are the fraction. NULL on failure, with an error
// code in the first byte of the buffer (1 no digits, 2 more than 34
// characters, 4 length below 2, added; 16 the text does not fit).
char *numGroupDigits(const char *digits, char *buffer, int length, int decimals);
// Byte count scaled to KB ... PB with two decimals, right-aligned in width
// characters, into buffer (size bytes); returns its first non-blank
// character.
char *numFormatBytes(Num64 count, char *buffer, size_t size, int width);
// Kilobytes per second with two decimals and grouping, no unit, into out
// (NUM_RATE_TEXT_SIZE bytes).
constexpr size_t NUM_RATE_TEXT_SIZE = 32;
char *numFormatRate(Num64 count, double microseconds, char *out);
// "hh:mm:ss" with the locale time separator (9 bytes).
char *numFormatTime(const ServerDate *d, char *buffer);

// ServerDate arithmetic against <chrono> over a wide range of dates, parsing
// and formatting in every locale format with round trips, and the number
// formatting of statistics lines.

#include "vddate.h"

#include "psstr.h"

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>

namespace chr = std::chrono;

namespace {

// The year goes in through dateSetYear because it is stored high byte first; the other fields are
// single bytes and are assigned directly. Nothing is range-checked, so a test can also build
// values that are no calendar date, such as the all-zero date of a duration.
ServerDate makeDate(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0) {
  ServerDate s;
  dateSetYear(&s, static_cast<uint16_t>(y));
  s.month = static_cast<uint8_t>(m);
  s.day = static_cast<uint8_t>(d);
  s.hour = static_cast<uint8_t>(hh);
  s.minute = static_cast<uint8_t>(mm);
  s.second = static_cast<uint8_t>(ss);
  return s;
}

// Drops the time of day, so comparisons made through this helper concern the calendar day alone;
// tests that care about the time check those fields separately.
chr::year_month_day ymdOf(const ServerDate &s) {
  return chr::year_month_day{chr::year{dateGetYear(&s)}, chr::month{s.month}, chr::day{s.day}};
}

// Sets the vector's date, time and number formats for a test and puts the
// defaults back afterwards.
struct Formats {
  // The formats are set on the vector that psStrVector returns, which the parse and format calls
  // of a test then follow. The object must therefore stay alive for as long as a test relies on
  // its formats.
  Formats(int date, int time, int number = 1) {
    NlsStrVector *v = psStrVector();
    v->setDateFormat(v, date);
    v->setTimeFormat(v, time);
    EXPECT_EQ(0, psSetNumberFormat(v, number));
  }
  // Puts back format 1 for all three settings, not the values found at construction. When two of
  // these objects overlap, the end of the inner one leaves the outer one's scope on format 1.
  ~Formats() {
    NlsStrVector *v = psStrVector();
    v->setDateFormat(v, 1);
    v->setTimeFormat(v, 1);
    EXPECT_EQ(0, psSetNumberFormat(v, 1));
  }
};

} // namespace

TEST(DateArithmetic, AgreesWithChronoOverAWideRange) {
  // The fixed seed repeats the same sequence in each run, so a failing date can be reproduced.
  std::mt19937 rng(1998);
  const chr::sys_days lo = chr::sys_days{chr::year{1600} / 1 / 1};
  const chr::sys_days hi = chr::sys_days{chr::year{9999} / 12 / 31};
  const int span = (hi - lo).count();
  for (int i = 0; i < 100000; ++i) {
    // The remainder is below span, so the start day runs from 1 January 1600 to the day before hi.
    // Adding up to 2999 days can carry the result past the year 9999.
    chr::sys_days a = lo + chr::days{static_cast<int>(rng() % span)};
    int n = static_cast<int>(rng() % 3000);
    chr::year_month_day ya{a};
    ServerDate sa = makeDate(int(ya.year()), unsigned(ya.month()), unsigned(ya.day()), 13, 14, 15);
    // The low 16 bits of the day number hold the day of the year, counted from 1. For 1 March 2000
    // chrono gives 60 days since 1 January, so 61 is expected.
    ASSERT_EQ(dateToDayNumber(&sa) & 0xFFFF,
              static_cast<uint32_t>((a - chr::sys_days{ya.year() / 1 / 1}).count() + 1));
    ServerDate out;
    dateAddDays(&sa, n, &out);
    chr::year_month_day expect{a + chr::days{n}};
    ASSERT_EQ(ymdOf(out), expect) << int(ya.year()) << "-" << unsigned(ya.month()) << "-"
                                  << unsigned(ya.day()) << " + " << n;
    ASSERT_EQ(out.hour, 13);
    ASSERT_EQ(out.second, 15);
    // The difference is the first date minus the second. It is unsigned and stops at 0 when the
    // first date is the earlier one, which the swapped call below checks.
    ASSERT_EQ(dateDiffDays(&out, &sa), static_cast<uint32_t>(n));
    if (n > 0) {
      ASSERT_EQ(dateDiffDays(&sa, &out), 0u);
    }
    // Going back lands on the start again.
    ServerDate back;
    dateAddDays(&out, -n, &back);
    ASSERT_EQ(ymdOf(back), ya);
  }
}

TEST(DateArithmetic, CenturyAndLeapEdges) {
  // 2000 is a leap year and 1900 is not, so the same step from 28 February lands on the 29th in
  // one case and on 1 March in the other. From 31 December 2100, 60 days are 31 for January, 28
  // for February and one more, giving 1 March 2101.
  struct Case { ServerDate from; int n; ServerDate to; } cases[] = {
      {makeDate(1999, 12, 31), 1, makeDate(2000, 1, 1)},
      {makeDate(2000, 2, 28), 1, makeDate(2000, 2, 29)},
      {makeDate(1900, 2, 28), 1, makeDate(1900, 3, 1)},
      {makeDate(2100, 12, 31), 60, makeDate(2101, 3, 1)},
      {makeDate(2000, 1, 1), 65000, makeDate(2177, 12, 18)},  // past the 16-bit day field
  };
  for (const auto &c : cases) {
    ServerDate out;
    dateAddDays(&c.from, c.n, &out);
    EXPECT_EQ(ymdOf(out), ymdOf(c.to));
  }
  ServerDate a = makeDate(2000, 3, 1), b = makeDate(1999, 3, 1);
  // The span from 1 March 1999 to 1 March 2000 contains 29 February 2000, hence 366 and not 365.
  EXPECT_EQ(dateDiffDays(&a, &b), 366u);
  EXPECT_EQ(dateDiffDays(&b, &a), 0u);
}

TEST(DateCompare, YearDecidesBeforeTheOtherBytes) {
  // Every field of a except the year is larger than or equal to that of b, so a comparison that
  // gave month, day or time precedence over the year would return the wrong sign.
  ServerDate a = makeDate(1999, 12, 31, 23, 59, 59), b = makeDate(2000, 1, 1);
  EXPECT_EQ(dateCompare(&a, &b), -1);
  EXPECT_EQ(dateCompare(&b, &a), 1);
  EXPECT_EQ(dateCompare(&a, &a), 0);
  ServerDate c = makeDate(2000, 1, 1, 0, 0, 1);
  EXPECT_EQ(dateCompare(&c, &b), 1);
  ServerDate lowest, highest;
  dateSetLowest(&lowest);
  dateSetHighest(&highest);
  EXPECT_EQ(dateCompare(&lowest, &b), -1);
  EXPECT_EQ(dateCompare(&highest, &b), 1);
  // The year is big-endian on the wire.
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(&b)[0], 0x07);
  // 0x07 * 256 + 0xD0 is 1792 + 208 = 2000. The check reads the raw bytes, so it holds the layout
  // itself and not just what the accessors return.
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(&b)[1], 0xD0);
}

TEST(DateParse, LocaleFieldOrderAndYearRules) {
  // Return code 0 means accepted and 2 refused. Two-digit years split at 90: "90" becomes 1990
  // while "89" becomes 2089. A year written in full is taken as it stands, and 1989 is refused as
  // too early.
  struct Case { int format; const char *text; int rc; int y, m, d; } cases[] = {
      {4, "29.02.99", 2, 0, 0, 0},          // 1999 is no leap year
      {4, "29.02.2000", 0, 2000, 2, 29},
      {4, "31.12.89", 0, 2089, 12, 31},
      {4, "1.1.1989", 2, 0, 0, 0},
      {4, "1.1.90", 0, 1990, 1, 1},
      {4, "31.04.2001", 2, 0, 0, 0},
      {4, "1.13.2001", 2, 0, 0, 0},
      {4, "1.1", 2, 0, 0, 0},
      {4, "1/1/2001", 2, 0, 0, 0},          // wrong separator
      {1, "12/31/1999", 0, 1999, 12, 31},
      {2, "31-12-1999", 0, 1999, 12, 31},
      {3, "1999-12-31", 0, 1999, 12, 31},
      {5, "1999.12.31", 0, 1999, 12, 31},
      {3, "-5-1-1", 2, 0, 0, 0},
      {3, "99999999999-1-1", 2, 0, 0, 0},   // beyond any number
  };
  for (const auto &c : cases) {
    Formats f(c.format, 1);
    // The odd time 7:08:09 makes any write to the time fields visible, and the copy lets the
    // refused cases be compared byte for byte.
    ServerDate out = makeDate(1, 1, 1, 7, 8, 9);
    ServerDate before = out;
    EXPECT_EQ(dateParse(c.text, &out), c.rc) << c.text;
    if (c.rc == 0) {
      EXPECT_EQ(ymdOf(out), (chr::year{c.y} / c.m / c.d)) << c.text;
      EXPECT_EQ(out.hour, 7);  // the time is not touched
    } else {
      // A refused text must leave the whole structure as it was, including fields that were read
      // correctly before the error, as with the day in "1.13.2001".
      EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0) << c.text;
    }
  }
}

TEST(DateParse, PlusDaysIsRelativeToNow) {
  ServerDate now, plus0, plus3, bare;
  dateNow(&now);
  ASSERT_EQ(dateParse("+0", &plus0), 0);
  ASSERT_EQ(dateParse("+3", &plus3), 0);
  // A lone plus sign is accepted and counts as zero days.
  ASSERT_EQ(dateParse("+", &bare), 0);
  EXPECT_LE(dateDiffDays(&plus0, &now), 1u);  // midnight may pass between the calls
  EXPECT_EQ(dateDiffDays(&plus3, &plus0), 3u);
  EXPECT_EQ(dateDiffDays(&bare, &plus0), 0u);
}

TEST(TimeParse, TwentyFourAndTwelveHourFormsWithShortForms) {
  // In format 4, 12 AM is hour 0, 12 PM stays 12, and other PM hours gain 12, so "9 PM" is 21. The
  // suffix is required, may be lower case, and may follow with or without a blank. Left-out
  // minutes and seconds become 0.
  struct Case { int format; const char *text; int rc; int h, m, s; } cases[] = {
      {4, "9 PM", 0, 21, 0, 0},
      {4, "12:30 AM", 0, 0, 30, 0},
      {4, "12:30 PM", 0, 12, 30, 0},
      {4, "13:00:00PM", 2, 0, 0, 0},
      {4, "11:59:59pm", 0, 23, 59, 59},
      {4, "9", 2, 0, 0, 0},                 // no AM or PM
      {4, "9 XM", 2, 0, 0, 0},
      {1, "7", 0, 7, 0, 0},
      {1, "7:15", 0, 7, 15, 0},
      {1, "23:59:59", 0, 23, 59, 59},
      {1, "24:00:00", 2, 0, 0, 0},
      {1, "7:60", 2, 0, 0, 0},
      {1, "7x", 2, 0, 0, 0},
      {1, " 7", 2, 0, 0, 0},
      {1, "", 2, 0, 0, 0},
      {2, "7,15,30", 0, 7, 15, 30},
      {3, "7.15", 0, 7, 15, 0},
  };
  for (const auto &c : cases) {
    Formats f(1, c.format);
    // Minute 5 and second 6 are preset so that a short form such as "7" has to overwrite them with
    // 0 to pass.
    ServerDate out = makeDate(2001, 2, 3, 4, 5, 6);
    EXPECT_EQ(timeParse(c.text, &out), c.rc) << c.text;
    if (c.rc == 0) {
      EXPECT_EQ(out.hour, c.h) << c.text;
      EXPECT_EQ(out.minute, c.m) << c.text;
      EXPECT_EQ(out.second, c.s) << c.text;
      EXPECT_EQ(out.day, 3);
    } else {
      EXPECT_EQ(out.hour, 4) << c.text;
    }
  }
}

TEST(DateFormat, EveryDateAndTimeFormatRoundTrips) {
  std::mt19937 rng(42);
  for (int df = 1; df <= 5; ++df) {
    for (int tf = 1; tf <= 4; ++tf) {
      Formats f(df, tf);
      for (int i = 0; i < 2000; ++i) {
        // The parser takes four-digit years from 1990 on.
        ServerDate d = makeDate(1990 + static_cast<int>(rng() % 8000), 1 + rng() % 12, 1,
                                rng() % 24, rng() % 60, rng() % 60);
        // The day is drawn last because its upper limit depends on the year and month already
        // chosen; chrono supplies that limit, so 29 February occurs in leap years only.
        d.day = static_cast<uint8_t>(1 + rng() % unsigned(chr::year_month_day_last{
                                               chr::year{dateGetYear(&d)} / chr::month{d.month} / chr::last}
                                                               .day()));
        char date[DATE_TEXT_SIZE], time[DATE_TEXT_SIZE];
        dateFormat(&d, date, time);
        // Both parsers fill the same structure, each its own half. Only if neither disturbs the
        // other's fields can the final comparison of all bytes succeed.
        ServerDate back = makeDate(1, 1, 1);
        ASSERT_EQ(dateParse(date, &back), 0) << date;
        ASSERT_EQ(timeParse(time, &back), 0) << time;
        ASSERT_EQ(std::memcmp(&back, &d, sizeof d), 0) << date << " " << time;
      }
    }
  }
}

TEST(DateFormat, TextsAndBlankPadding) {
  Formats f(3, 4);
  ServerDate d = makeDate(1998, 7, 4, 0, 5, 9);
  char date[DATE_TEXT_SIZE], time[DATE_TEXT_SIZE], both[DATE_TIME_TEXT_SIZE];
  dateFormat(&d, date, time);
  EXPECT_STREQ(date, "1998-07-04");
  EXPECT_STREQ(time, "12:05:09AM");
  // Either text pointer may be null, and that half is then left out.
  dateFormat(&d, nullptr, time);
  EXPECT_STREQ(dateFormatDateTime(&d, both), "1998-07-04 12:05:09AM");
  // A date text of eight characters or fewer gets two blanks.
  ServerDate old = makeDate(99, 1, 2);
  // Year 99 prints as two digits, so the text has eight characters; the two blanks bring it to the
  // ten of a date with a four-digit year.
  dateFormat(&old, date, nullptr);
  EXPECT_STREQ(date, "99-01-02  ");
  char clock[9];
  ServerDate duration = makeDate(0, 0, 0, 1, 2, 3);
  EXPECT_STREQ(numFormatTime(&duration, clock), "01:02:03");
}

TEST(NumberFormat, GroupedFieldsWithDecimalsAndErrors) {
  Formats f(1, 1, 1);
  char buf[17];
  EXPECT_STREQ(numFormatULong(1234567, buf, 17, 0), "1,234,567");
  // The last argument is the number of decimals, and the value is an integer scaled to match: 5
  // with two decimals is 0.05, with the missing zeros filled in.
  EXPECT_STREQ(numFormatULong(5, buf, 17, 2), "0.05");
  EXPECT_STREQ(numFormatULong(1234567, buf, 17, 2), "12,345.67");
  EXPECT_STREQ(numFormatLong(-1234567, buf, 17, 0), "-1,234,567");
  // The sign must not count as a digit, or a separator would appear between it and the first full
  // group.
  EXPECT_STREQ(numFormatLong(-123456, buf, 17, 0), "-123,456");
  EXPECT_STREQ(numFormatLong(-5, buf, 17, 2), "-0.05");
  char *p = numFormatULong(42, buf, 17, 0);
  // With 17 bytes the terminator sits at index 16, so the two digits of 42 start at 14. Callers
  // must use the returned pointer, not the start of the buffer.
  EXPECT_EQ(p, buf + 14);  // right-aligned before the terminator
  EXPECT_EQ(numFormatULong(1, nullptr, 17, 0), nullptr);
  EXPECT_EQ(numFormatULong(1, buf, 1, 0), nullptr);
  EXPECT_EQ(numFormatULong(1, buf, 256 + 1, 0), nullptr);  // the length is a byte
  char small[5];
  // "12,345" needs seven bytes with its terminator and only five are there. On such errors the
  // result is null and the first byte of the buffer holds an error code instead of text.
  EXPECT_EQ(numFormatULong(12345, small, sizeof small, 0), nullptr);
  EXPECT_EQ(small[0], 16);
  EXPECT_EQ(numGroupDigits(nullptr, buf, 1, 0), nullptr);
  EXPECT_EQ(buf[0], 5);
  EXPECT_EQ(numGroupDigits("12345678901234567890123456789012345", buf, 17, 0), nullptr);
  EXPECT_EQ(buf[0], 2);
  // Takes over the number format while f is still alive; here the apostrophe groups the digits and
  // the comma marks the decimals.
  Formats swiss(1, 1, 6);
  EXPECT_STREQ(numFormatULong(1234567, buf, 17, 2), "12'345,67");
}

TEST(NumberFormat, ByteCountsScaleToTheirUnit) {
  Formats f(1, 1, 1);
  // Below 1024 the count prints without unit or decimals. Above that, decimals are cut and not
  // rounded: the largest value lies just under 16,384 PB and prints as 16,383.99.
  struct Case { uint64_t n; const char *text; } cases[] = {
      {0, "0"},
      {1023, "1,023"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {(1ull << 20) * 5 / 2, "2.50 MB"},
      {(1ull << 30) * 3, "3.00 GB"},
      {(1ull << 40) * 3 / 2, "1.50 TB"},
      {(1ull << 50) * 2, "2.00 PB"},
      {~0ull, "16,383.99 PB"},
  };
  for (const auto &c : cases) {
    char buf[40];
    char *p = numFormatBytes(Make64(static_cast<uint32_t>(c.n >> 32), static_cast<uint32_t>(c.n)),
                             buf, sizeof buf, 20);
    EXPECT_STREQ(p, c.text) << c.n;
  }
  // "1.50 KB" needs eight bytes with its terminator, so six cannot hold it and the result is an
  // empty text, not a null pointer.
  char tiny[6];
  EXPECT_STREQ(numFormatBytes(Make64Lo(1536), tiny, sizeof tiny, 20), "");  // cut, not overrun
}

TEST(NumberFormat, RatesInKilobytesPerSecond) {
  Formats f(1, 1, 1);
  char out[NUM_RATE_TEXT_SIZE];
  // The time is in microseconds: 2,048,000 bytes are 2,000 KB, and over 2e6, or two seconds, that
  // makes 1,000 KB per second.
  EXPECT_STREQ(numFormatRate(Make64Lo(2048 * 1000), 2e6, out), "1,000.00");
  EXPECT_STREQ(numFormatRate(Make64Lo(1536), 1e6, out), "1.50");
  // A zero time gives a rate of zero instead of a division by zero.
  EXPECT_STREQ(numFormatRate(Make64Lo(1536), 0, out), "0.00");
}

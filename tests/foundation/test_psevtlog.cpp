// Event-log writers: event type and id from severity and kind, inserts with
// their newlines made blanks, the return-code messages, and the byte-count
// text, and the schedule, backup and restore statistics events.

#include "psevtlog.h"
#include "vdmsgnum.h"

#include "nls_support.h"
#include "nltext.h"
#include "scoped_options.h"
#include "testsupport.h"
#include "vddate.h"
#include "veqnls.h"
#include "winapi.h"

#include <gtest/gtest.h>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

using nltest::ScopedNls;
using vldtest::ScopedPlatform;

namespace {

// Reads the records back from the stored "Application" log, so the tests judge what was written
// and not what the writer was given. Callers hold a ScopedPlatform, compare exact record counts
// and index the result in the order of their calls, so the log has to be empty when a test starts.
std::vector<PlatEventRecord> appLog() {
  std::vector<PlatEventRecord> recs;
  platReadEventLogFile(platEventLogPath("Application"), recs);
  return recs;
}

} // namespace

// With kind 0 the severity picks the id: 0 gives 1001, 1 gives 1002, and both 2 and 9 give 1003.
// Kinds 1 to 3 have ids of their own, 1004 to 1006. The type follows the severity even then:
// severity 1 with kind 3 is a warning under id 0x40001006.
TEST(EventWriters, TypeAndIdFromSeverityAndKind) {
  ScopedPlatform plat;
  struct Case {
    int severity, kind;
    WORD type;
    DWORD id;
  } cases[] = {
      {0, 0, EVENTLOG_INFORMATION_TYPE, 0x40001001}, {1, 0, EVENTLOG_WARNING_TYPE, 0x80001002},
      {2, 0, EVENTLOG_ERROR_TYPE, 0xC0001003},       {9, 0, EVENTLOG_ERROR_TYPE, 0xC0001003},
      {0, 1, EVENTLOG_INFORMATION_TYPE, 0x40001004}, {0, 2, EVENTLOG_INFORMATION_TYPE, 0x40001005},
      {1, 3, EVENTLOG_WARNING_TYPE, 0x40001006},
  };
  // The insert list ends at a null pointer, and its text is a fresh writable array on each turn
  // because the writer edits inserts in place.
  for (const Case &c : cases) {
    char text[] = "x";
    char *inserts[] = {text, nullptr};
    ReportToEventLog(inserts, c.severity, c.kind);
  }
  auto recs = appLog();
  // The loop below pairs record i with case i, so a differing count has to stop the test before
  // cases is indexed.
  ASSERT_EQ(recs.size(), std::size(cases));
  for (size_t i = 0; i < recs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(recs[i].eventType, cases[i].type);
    EXPECT_EQ(recs[i].eventId, cases[i].id);
    EXPECT_EQ(recs[i].category, 0);
    EXPECT_EQ(recs[i].source, "VeldClientService");
    EXPECT_TRUE(recs[i].data.empty());
    // The process account is found, so each event carries its SID.
    EXPECT_FALSE(recs[i].userSid.empty());
  }
}

TEST(EventWriters, NewlinesBecomeBlanksInTheCallersInserts) {
  ScopedPlatform plat;
  // These must be arrays and not literals, since the newlines are overwritten in the caller's own
  // memory. The newline at the end counts too, which leaves a trailing blank.
  char a[] = "line one\nline two\n", b[] = "plain";
  char *inserts[] = {a, b, nullptr};
  ReportToEventLog(inserts, 0, 0);
  EXPECT_STREQ(a, "line one line two ");
  // A literal may not be written to, so here the blank can only be looked for in the record.
  // Severity 1 leads to the same warning id as ReportToEventLog with kind 0.
  LogMsgToEventLog("one\ntwo", 1);
  auto recs = appLog();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].strings, (std::vector<std::string>{"line one line two ", "plain"}));
  EXPECT_EQ(recs[1].strings, (std::vector<std::string>{"one two"}));
  EXPECT_EQ(recs[1].eventId, 0x80001002u);
}

TEST(EventWriters, AtMostNineteenInserts) {
  ScopedPlatform plat;
  std::vector<std::string> texts(25, "i");
  std::vector<char *> inserts;
  // The pointers refer to the strings held in texts, which is complete before the first one is
  // taken and outlives the call. Of the 25 inserts the first 19 fill the event and the rest are
  // dropped without failing it.
  for (auto &t : texts) inserts.push_back(t.data());
  inserts.push_back(nullptr);
  ReportToEventLog(inserts.data(), 0, 0);
  auto recs = appLog();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].strings.size(), 19u);
}

// Message 0 means that the code is not worth an event. Codes without a message of their own share
// 1078, as 19 and 268 do, while 24 has its own message, 1238. Both facts are used by the next
// test.
TEST(EventWriters, ReturnCodeMessages) {
  struct Case {
    int rc, msg;
  } cases[] = {{0, 0},      {121, 0},     {124, 0},    {133, 0},    {158, 0},     {159, 0},
               {1, 1301},   {18, 1318},   {19, 1078},  {66, 1366},  {24, 1238},   {136, 1026},
               {188, 1096}, {-201, 1842}, {-213, 1854}, {-300, 1400}, {-304, 1404}, {-451, 1474},
               {268, 1078}, {163, 1252}};
  for (const Case &c : cases) EXPECT_EQ(evtMessageForRc(c.rc), c.msg) << c.rc;
}

TEST(EventWriters, ErrorEventsCarryTheRepositoryText) {
  ScopedNls nls;
  ASSERT_EQ(NLInit(nltest::builtRepository().c_str(), 1000, nullptr), 0);
  ScopedPlatform plat;
  // Code 121 maps to message 0, so the log must still be empty here. The check has to come before
  // the two calls that do write.
  LogErrorToEventLog(121, 0, __LINE__);
  EXPECT_TRUE(appLog().empty());
  LogErrorToEventLog(24, 0, __LINE__);
  LogErrorToEventLog(268, 0, __LINE__);
  auto recs = appLog();
  ASSERT_EQ(recs.size(), 2u);
  char expect[256];
  // The expected text is fetched from the repository under the number that code 24 maps to, then
  // given blanks for newlines as the writer does, so a reworded message does not break the
  // comparison.
  nlGetMsg(MSG_1238_EVENT_LOG_IS_FULL, expect, sizeof expect);
  std::string want = expect;
  for (auto &c : want) if (c == '\n') c = ' ';
  EXPECT_NE(want.find("event log is full"), std::string::npos);
  EXPECT_EQ(recs[0].strings, std::vector<std::string>{want});
  EXPECT_EQ(recs[0].eventType, EVENTLOG_ERROR_TYPE);
  // The shared message names the return code it stands for, so only the number is searched for.
  EXPECT_NE(recs[1].strings.at(0).find("268"), std::string::npos);
}

// The unit changes at 10 KB, 10 MB and 1 GB: 10239 is still plain bytes and 10240 becomes 10.0 KB.
// KB and MB show one truncated tenth, so 10485759 stays at 10,239.9 KB, while GB is a whole
// number. The width pads the number alone, with the unit added after it: width 8 gives four
// blanks, "10.0" and then " KB".
TEST(EventWriters, FormatByteCount) {
  struct Case {
    uint64_t n;
    int width;
    const char *text;
  } cases[] = {
      {0, 1, "0"},
      {10239, 8, "  10,239"},
      {10240, 8, "    10.0 KB"},
      {10291, 1, "10.0 KB"},              // 10.049 KB: tenths truncated
      {10485759, 1, "10,239.9 KB"},
      {10485760, 1, "10.0 MB"},
      {1073741823, 1, "1,023.9 MB"},
      {1073741824, 8, "       1 GB"},
      {5368709120ull * 3, 1, "15 GB"},
  };
  for (const Case &c : cases) {
    char buf[64];
    FormatByteCount(buf, sizeof buf, Make64(static_cast<uint32_t>(c.n >> 32), static_cast<uint32_t>(c.n)), c.width);
    EXPECT_STREQ(buf, c.text) << c.n;
  }
}

namespace {

Num64 n64(uint64_t v) { return Make64(static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)); }

// A command that started `seconds` ago by the process clock. The clock
// counts from process start, so the start lies on the previous day and the
// stamp difference takes the day wrap.
void startedAgo(CmdStatistics *stats, uint32_t seconds) {
  VdClockStamp now;
  vdTimerStamp(&now);
  // With the clock at 100 and 3725 seconds wanted, the start becomes 82775. The difference is then
  // negative, and adding one day brings it back to 3725. Without the added day a young process
  // would need a start before zero.
  stats->startStamp.seconds = now.seconds + 86400 - seconds;
  stats->startStamp.microseconds = now.microseconds;
}

// The fixture registers the address of this variable, so a test changes the attribute by
// assignment without installing the callback again.
int gCompressionAttr = 0;
int compressionAttr(void *data) { return *static_cast<int *>(data); }

// A backup statistics block as a real incremental leaves it, plus the
// installed session compression attribute, with a comma time separator.
class StatsEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(NLInit(nltest::builtRepository().c_str(), 1000, nullptr), 0);
    nlTextSetTimeFormat(2);  // "%H,%M,%S"
    *vdcStatistics() = CmdStatistics{};
    psSetEventCompressionSource(compressionAttr, &gCompressionAttr);
    gCompressionAttr = 0;
  }
  // The callback and the statistics block are shared by the whole process. Both are reset here so
  // that a later test does not find this one's counts or a leftover source.
  void TearDown() override {
    psSetEventCompressionSource(nullptr, nullptr);
    *vdcStatistics() = CmdStatistics{};
  }
  // The members are built before SetUp runs and destroyed after TearDown, so the message, platform
  // and option scopes surround both.
  ScopedNls nls;
  ScopedPlatform plat;
  vldtest::ScopedOptions options;
};

} // namespace

TEST_F(StatsEvents, BackupEventCarriesTheSummaryInOrder) {
  CmdStatistics *s = vdcStatistics();
  // Each count has a different value, so two inserts that change places show up in the comparison.
  s->objectsInspected = 1234567;
  s->objectsBackedUp = 2000;
  s->objectsUpdated = 3;
  s->objectsRebound = 4;
  s->objectsDeleted = 5;
  s->objectsFailed = 6;
  s->bytesTransferred = n64(10240);
  // The start is stamped last, just before the event, to keep the measured time close to 3725
  // seconds.
  startedAgo(s, 3725);
  LogBackStatsToEventLog("incremental c:\\data\\*\nextra");
  auto recs = appLog();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].eventType, EVENTLOG_INFORMATION_TYPE);
  EXPECT_EQ(recs[0].eventId, 0x40001005u);
  // The elapsed time is kept in the block; it spans 3725 seconds plus the
  // moment the call took.
  EXPECT_GE(s->elapsedMicros, 3725e6);
  EXPECT_LT(s->elapsedMicros, 3727e6);
  // 3725 seconds are 1 hour, 2 minutes and 5 seconds. If the call itself passes a second boundary
  // the text is one second later, so the stored time decides which text to expect. The text ends
  // in a blank.
  const std::string elapsed = s->elapsedMicros < 3726e6 ? "1,02,05 " : "1,02,06 ";
  EXPECT_EQ(recs[0].strings,
            (std::vector<std::string>{"incremental c:\\data\\* extra", "1,234,567", "2,000", "3", "4", "5", "6",
                                      "    10.0 KB", "(none)", elapsed}));
}

// The saving is 100 minus the truncated share: 250 of 1000 gives 25 and so 75%, 1 of 3 gives 33
// and so 67%, and 1100 of 1000 gives 110 and so -10%. Attribute 1 ignores the client's option, 3
// follows it, and 0 and 2 report no compression. A size of zero before compression gives "(none)",
// which also avoids dividing by it.
TEST_F(StatsEvents, CompressionOnlyWhenTheSessionUsesIt) {
  struct Case {
    int attr;
    bool option;
    uint64_t before, after;
    const char *text;
  } cases[] = {
      {0, true, 1000, 250, "(none)"},  // server: no compression
      {2, true, 1000, 250, "(none)"},
      {1, false, 1000, 250, "75%"},    // server: compression on
      {3, false, 1000, 250, "(none)"}, // client's choice, option off
      {3, true, 1000, 250, "75%"},
      {1, true, 0, 0, "(none)"},       // nothing was compressed
      {1, true, 3, 1, "67%"},          // 33.3% of the size: the share is truncated
      {1, true, 1000, 1100, "-10%"},   // compression grew the data
      {1, true, 1ull << 62, 1ull << 61, "50%"},  // no overflow in after x 100
  };
  for (const Case &c : cases) {
    gCompressionAttr = c.attr;
    options.values()->compression = c.option ? 1 : 0;
    CmdStatistics *s = vdcStatistics();
    *s = CmdStatistics{};
    s->objectsInspected = 1;
    s->bytesBeforeCompression = n64(c.before);
    s->bytesAfterCompression = n64(c.after);
    // Stamping the start right before the event makes the elapsed text come out as "0,00,00 ".
    vdTimerStamp(&s->startStamp);
    LogBackStatsToEventLog(nullptr);
  }
  auto recs = appLog();
  ASSERT_EQ(recs.size(), std::size(cases));
  for (size_t i = 0; i < recs.size(); ++i) {
    SCOPED_TRACE(i);
    // Inserts 8 and 9 are read directly below, so the count must be certain first. A null
    // description still takes up its place, as "(none)".
    ASSERT_EQ(recs[i].strings.size(), 10u);
    EXPECT_EQ(recs[i].strings[0], "(none)");
    EXPECT_EQ(recs[i].strings[8], cases[i].text);
    EXPECT_EQ(recs[i].strings[9], "0,00,00 ");
  }
}

// The order differs from the backup event: the byte count stands before the failures. An empty
// description is reported as "(none)", just as a null one is.
TEST_F(StatsEvents, RestoreEvent) {
  CmdStatistics *s = vdcStatistics();
  s->objectsRestored = 42;
  s->objectsFailed = 1001;
  s->bytesTransferred = n64(1073741824ull * 3);
  s->objectsInspected = 99;  // not part of the restore event
  startedAgo(s, 59);
  LogRestStatsToEventLog("");
  auto recs = appLog();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].eventId, 0x40001006u);
  EXPECT_EQ(recs[0].eventType, EVENTLOG_INFORMATION_TYPE);
  const std::string elapsed = s->elapsedMicros < 60e6 ? "0,00,59 " : "0,01,00 ";
  EXPECT_EQ(recs[0].strings,
            (std::vector<std::string>{"(none)", "42", "       3 GB", "1,001", elapsed}));
}

TEST_F(StatsEvents, ScheduleEvent) {
  ScheduleRecord rec{};
  // A name that fills its field: the event takes exactly the field.
  std::memset(rec.name, 'N', sizeof rec.name);
  // The field holds no terminating null, so the length has to come from nameLength. Reading on to
  // a null would run into the next field.
  rec.nameLength = sizeof rec.name;
  std::snprintf(rec.action, sizeof rec.action, "Incremental");
  std::snprintf(rec.objects, sizeof rec.objects, "c:\\data\\* d:");
  struct tm tm{};
  // tm counts years from 1900 and months from 0, so 126 and 11 stand for December 2026.
  tm.tm_year = 126;
  tm.tm_mon = 11;
  tm.tm_mday = 14;
  tm.tm_hour = 21;
  tm.tm_min = 5;
  tm.tm_sec = 9;
  dateFromTm(&tm, &rec.start);
  nlTextSetDateFormat(3);  // "%Y-%m-%d"
  // Server name and description are joined into one insert, with the newline made a blank. The
  // fifth insert is "(none)" because the rest of the record was left zeroed.
  LogSchedToEventLog("SERVER1", "Veld server\nfor tests", &rec);
  LogSchedToEventLog(nullptr, nullptr, nullptr);  // nothing to report
  auto recs = appLog();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].eventId, 0x40001004u);
  EXPECT_EQ(recs[0].eventType, EVENTLOG_INFORMATION_TYPE);
  EXPECT_EQ(recs[0].strings,
            (std::vector<std::string>{"SERVER1 (Veld server for tests)", std::string(sizeof rec.name, 'N'),
                                      "Incremental", "c:\\data\\* d:", "(none)", "21,05,09 on 2026-12-14"}));
}

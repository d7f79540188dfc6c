// Event-log writers: event type and id from severity and kind, inserts with
// their newlines made blanks, the return-code messages, and the byte-count
// text of the statistics events.

#include "psevtlog.h"

#include "nls_support.h"
#include "testsupport.h"
#include "veqnls.h"
#include "winapi.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using nltest::ScopedNls;
using vldtest::ScopedPlatform;

namespace {

std::vector<PlatEventRecord> appLog() {
  std::vector<PlatEventRecord> recs;
  platReadEventLogFile(platEventLogPath("Application"), recs);
  return recs;
}

} // namespace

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
  for (const Case &c : cases) {
    char text[] = "x";
    char *inserts[] = {text, nullptr};
    ReportToEventLog(inserts, c.severity, c.kind);
  }
  auto recs = appLog();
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
  char a[] = "line one\nline two\n", b[] = "plain";
  char *inserts[] = {a, b, nullptr};
  ReportToEventLog(inserts, 0, 0);
  EXPECT_STREQ(a, "line one line two ");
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
  for (auto &t : texts) inserts.push_back(t.data());
  inserts.push_back(nullptr);
  ReportToEventLog(inserts.data(), 0, 0);
  auto recs = appLog();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].strings.size(), 19u);
}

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
  LogErrorToEventLog(121, 0, __LINE__);
  EXPECT_TRUE(appLog().empty());
  LogErrorToEventLog(24, 0, __LINE__);
  LogErrorToEventLog(268, 0, __LINE__);
  auto recs = appLog();
  ASSERT_EQ(recs.size(), 2u);
  char expect[256];
  nlGetMsg(1238, expect, sizeof expect);
  std::string want = expect;
  for (auto &c : want) if (c == '\n') c = ' ';
  EXPECT_NE(want.find("event log is full"), std::string::npos);
  EXPECT_EQ(recs[0].strings, std::vector<std::string>{want});
  EXPECT_EQ(recs[0].eventType, EVENTLOG_ERROR_TYPE);
  EXPECT_NE(recs[1].strings.at(0).find("268"), std::string::npos);
}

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

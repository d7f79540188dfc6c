// The platform event log: records appended by ReportEvent and read back
// whole, sources registered on the local computer only, backups that never
// overwrite, the Security log behind its privilege, and a damaged file.

#include "winapi.h"

#include "testsupport.h"

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

using vldtest::ScopedPlatform;

namespace {

// These tests drive the Win32-style event calls (register a source, report, deregister, open, back
// up) and check the outcome mostly by parsing the log's host file, so what the writer stores and
// what the reader understands are tested against each other. A ScopedPlatform comes before the
// first event call in each test, and the exact record counts rely on the log starting empty under
// it. The helper here turns a log name into its path and parses it; a failed parse is only a
// non-fatal failure, so callers assert the record count before they index the result.
std::vector<PlatEventRecord> readLog(const char *name) {
  std::vector<PlatEventRecord> recs;
  EXPECT_TRUE(platReadEventLogFile(platEventLogPath(name), recs));
  return recs;
}

} // namespace

TEST(EventLog, ReportAppendsRecordsReadBackInOrder) {
  ScopedPlatform plat;
  HANDLE src = RegisterEventSourceA(nullptr, "VeldClientService");
  ASSERT_NE(src, nullptr);
  const char *two[] = {"first", "second insert"};
  BYTE data[3] = {1, 2, 3};
  // The counts 2 and 3 must match the lengths of the two arrays, since the call cannot see them.
  // The next report passes null for both arrays, which is accepted because both of its counts are
  // 0.
  ASSERT_TRUE(ReportEventA(src, EVENTLOG_WARNING_TYPE, 7, 0x80001002, nullptr, 2, 3, two, data));
  ASSERT_TRUE(ReportEventA(src, EVENTLOG_ERROR_TYPE, 0, 0xC0001003, nullptr, 0, 0, nullptr, nullptr));
  ASSERT_TRUE(DeregisterEventSource(src));

  auto recs = readLog("Application");
  ASSERT_EQ(recs.size(), 2u);
  // Record numbers start at 1 and go up by one for each report.
  EXPECT_EQ(recs[0].recordNumber, 1u);
  EXPECT_EQ(recs[0].eventType, EVENTLOG_WARNING_TYPE);
  EXPECT_EQ(recs[0].category, 7);
  // The whole 32-bit id must survive, including the top two bits, which hold the severity on
  // Windows: 0x80001002 gives 2 (warning) and 0xC0001003 gives 3 (error).
  EXPECT_EQ(recs[0].eventId, 0x80001002u);
  EXPECT_EQ(recs[0].source, "VeldClientService");
  EXPECT_EQ(recs[0].strings, (std::vector<std::string>{"first", "second insert"}));
  EXPECT_EQ(recs[0].data, (std::vector<BYTE>{1, 2, 3}));
  EXPECT_TRUE(recs[0].userSid.empty());
  EXPECT_EQ(recs[1].recordNumber, 2u);
  EXPECT_EQ(recs[1].eventId, 0xC0001003u);
  EXPECT_TRUE(recs[1].strings.empty());
}

TEST(EventLog, SourceHandlesAndArgumentsChecked) {
  ScopedPlatform plat;
  EXPECT_EQ(RegisterEventSourceA("\\\\someotherhost", "VeldClientService"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_BAD_NETPATH);
  EXPECT_EQ(RegisterEventSourceA(nullptr, ""), nullptr);
  HANDLE src = RegisterEventSourceA(nullptr, "S");
  ASSERT_NE(src, nullptr);
  // One insert string is announced but the array is null, so the call must refuse it instead of
  // reading through the pointer.
  EXPECT_FALSE(ReportEventA(src, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  ASSERT_TRUE(DeregisterEventSource(src));
  // A handle once deregistered is refused.
  const char *one[] = {"x"};
  // The arguments are valid this time, so the stale handle is the one reason left to fail.
  EXPECT_FALSE(ReportEventA(src, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, one, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(DeregisterEventSource(src));
}

TEST(EventLog, UserSidOfTheProcessAccount) {
  ScopedPlatform plat;
  char user[256];
  DWORD size = sizeof user;
  ASSERT_TRUE(GetUserNameA(user, &size));
  BYTE sid[64];
  char domain[256];
  DWORD sidSize = sizeof sid, domainSize = sizeof domain;
  SID_NAME_USE use;
  ASSERT_TRUE(LookupAccountNameA(nullptr, user, sid, &sidSize, domain, &domainSize, &use));
  EXPECT_EQ(use, SidTypeUser);
  // The uid is the subauthority at index 1 of the account's SID.
  EXPECT_EQ(*GetSidSubAuthority(sid, 1), static_cast<DWORD>(geteuid()));
  // Four bytes cannot hold a SID. The call fails but stores the length it needs in the size
  // argument, and that must equal the length of the SID found above. The sizes are both input and
  // output, so they are set again before each further call.
  DWORD small = 4;
  domainSize = sizeof domain;
  EXPECT_FALSE(LookupAccountNameA(nullptr, user, sid, &small, domain, &domainSize, &use));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(small, GetLengthSid(sid));
  sidSize = sizeof sid;
  EXPECT_FALSE(LookupAccountNameA(nullptr, "nobody-such-user", sid, &sidSize, domain, &domainSize, &use));
  EXPECT_EQ(GetLastError(), ERROR_NONE_MAPPED);

  HANDLE src = RegisterEventSourceA(nullptr, "S");
  ASSERT_TRUE(ReportEventA(src, EVENTLOG_INFORMATION_TYPE, 0, 5, sid, 0, 0, nullptr, nullptr));
  DeregisterEventSource(src);
  auto recs = readLog("Application");
  ASSERT_EQ(recs.size(), 1u);
  // Only the SID's own length is compared, not the 64 bytes of the buffer around it.
  EXPECT_EQ(recs[0].userSid, std::vector<BYTE>(sid, sid + GetLengthSid(sid)));
}

TEST(EventLog, BackupCopiesAndNeverOverwrites) {
  vldtest::TempDir drive;
  // This maps drive C: to the temporary folder, so a backup to C:\app.evt can be read on the host
  // as app.evt in that folder.
  ScopedPlatform plat("C=" + drive.path());
  HANDLE src = RegisterEventSourceA(nullptr, "S");
  const char *one[] = {"kept"};
  ASSERT_TRUE(ReportEventA(src, EVENTLOG_INFORMATION_TYPE, 0, 9, nullptr, 1, 0, one, nullptr));
  DeregisterEventSource(src);

  // The lower-case name must open the same log that the report above went to as "Application".
  HANDLE log = OpenEventLogA(nullptr, "application");
  ASSERT_NE(log, nullptr);
  ASSERT_TRUE(BackupEventLogA(log, "C:\\app.evt"));
  std::vector<PlatEventRecord> copy;
  ASSERT_TRUE(platReadEventLogFile(drive.path() + "/app.evt", copy));
  ASSERT_EQ(copy.size(), 1u);
  EXPECT_EQ(copy[0].strings[0], "kept");
  // The existing backup stays as it is.
  vldtest::writeFile(drive.path() + "/other.evt", "mine");
  EXPECT_FALSE(BackupEventLogA(log, "C:\\other.evt"));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(vldtest::readFile(drive.path() + "/other.evt"), "mine");
  // A log without records backs up as an empty file.
  HANDLE sys = OpenEventLogA(nullptr, "System");
  ASSERT_TRUE(BackupEventLogA(sys, "C:\\sys.evt"));
  EXPECT_EQ(vldtest::readFile(drive.path() + "/sys.evt"), "");
  CloseEventLog(sys);
  EXPECT_TRUE(CloseEventLog(log));
  EXPECT_EQ(OpenEventLogA(nullptr, "NoSuchLog"), nullptr);
}

TEST(EventLog, SecurityLogNeedsThePrivilege) {
  if (geteuid() == 0) GTEST_SKIP() << "an administrator may enable the privilege";
  ScopedPlatform plat;
  EXPECT_EQ(OpenEventLogA(nullptr, "Security"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PRIVILEGE_NOT_HELD);
}

TEST(EventLog, DamagedFileIsRefusedKeepingTheRecordsBefore) {
  ScopedPlatform plat;
  HANDLE src = RegisterEventSourceA(nullptr, "S");
  ASSERT_TRUE(ReportEventA(src, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 0, 0, nullptr, nullptr));
  DeregisterEventSource(src);
  const std::string path = platEventLogPath("Application");
  std::string good = vldtest::readFile(path);
  // A second record whose length runs past the end of the file.
  std::string bad = good;
  // Read as a little-endian number, these two bytes give 0x0FFF, or 4095, which is more than is
  // left for a record without strings or data.
  bad[0] = static_cast<char>(0xFF);
  bad[1] = static_cast<char>(0x0F);
  vldtest::writeFile(path, good + bad);
  std::vector<PlatEventRecord> recs;
  // The read as a whole fails, yet the intact record in front of the damage is still handed back.
  EXPECT_FALSE(platReadEventLogFile(path, recs));
  EXPECT_EQ(recs.size(), 1u);
  // A truncated record.
  vldtest::writeFile(path, good + good.substr(0, good.size() - 1));
  // Emptied so that the count below comes from this read alone.
  recs.clear();
  EXPECT_FALSE(platReadEventLogFile(path, recs));
  EXPECT_EQ(recs.size(), 1u);
}

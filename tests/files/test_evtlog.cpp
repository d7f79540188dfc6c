// Event-log staging: the logs chosen are saved in their order into the
// staging directory, an old file is replaced, and a log that cannot be read
// ends the run after its failed callback.

#include "reg_support.h"

#include "eventlog.h"
#include "ntsec.h"
#include "vdmem.h"
#include "winapi.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace regtest;

namespace {

// Holds the staging root and the event-log directory path built from it. Declare it after the
// RegMachine, so the path is made while the test's drive C: is set up and freed before that
// machine goes away.
struct LogStaging {
  char root[64];
  char *dir = nullptr;
  LogStaging() {
    regStagingRoot(NTREG_STAGING_ROOT, root, sizeof root);
    EXPECT_EQ(NTmkEventLogDirPath(root, EVTLOG_DIR, &dir), 0);
  }
  ~LogStaging() {
    // The path stays null if the constructor's call failed without setting it.
    if (dir) VDMEM_FREE(dir);
  }
};

// The ASSERT macros return from this helper alone, so after a failure here the calling test still
// runs on.
void reportOne(const char *text) {
  HANDLE src = RegisterEventSourceA(nullptr, "VeldTest");
  ASSERT_NE(src, nullptr);
  LPCSTR strings[] = {text};
  ASSERT_TRUE(ReportEventA(src, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr));
  DeregisterEventSource(src);
}

} // namespace

TEST(EventLogStaging, ApplicationAndSystemAreSavedAndSecurityLeftAlone) {
  RegMachine m;
  BackupPrivileges privileges;
  reportOne("first event");
  LogStaging s;
  EXPECT_STREQ(s.dir, "C:\\veld.sys\\EventLog");
  // An old System.Evt is replaced by the new one.
  vldtest::writeFile(m.host("veld.sys/EventLog/System.Evt"), "old contents");
  FileList files;
  Progress progress;
  // The request only borrows the path, the list and the recorder, so all three must outlive the
  // call. Naming System first has no effect: Application is still saved first.
  NTEventLogRequest req{EVTLOG_SYSTEM | EVTLOG_APPLICATION, s.dir, &files.list, Progress::eventCallback, &progress};
  ASSERT_EQ(NTBackupEventLog(&req), 0);
  EXPECT_EQ(files.names(), (std::vector<std::string>{"C:\\veld.sys\\EventLog\\Application.Evt",
                                                    "C:\\veld.sys\\EventLog\\System.Evt"}));
  // Each log saved gives phase 0 and then phase 1, so two logs give 0, 1, 0, 1.
  EXPECT_EQ(progress.phases(), (std::vector<int>{0, 1, 0, 1}));
  EXPECT_EQ(progress.calls[0].key, "APPLICATION");
  std::vector<PlatEventRecord> records;
  ASSERT_TRUE(platReadEventLogFile(m.host("veld.sys/EventLog/Application.Evt"), records));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].strings.at(0), "first event");
  EXPECT_NE(vldtest::readFile(m.host("veld.sys/EventLog/System.Evt")), "old contents");
  EXPECT_FALSE(std::filesystem::exists(m.host("veld.sys/EventLog/Security.Evt")));
}

TEST(EventLogStaging, SecurityWithoutThePrivilegeEndsTheRun) {
  RegMachine m;
  BackupPrivileges privileges;
  LogStaging s;
  // This must follow BackupPrivileges, which would otherwise enable the privilege again.
  static_cast<void>(psDisablePrivilege(SE_SECURITY_NAME));
  FileList files;
  Progress progress;
  NTEventLogRequest req{EVTLOG_ENTIRE, s.dir, &files.list, Progress::eventCallback, &progress};
  EXPECT_EQ(NTBackupEventLog(&req), 131);
  // Application gives 0, 1 and Security gives 0, 2, where 2 is the failed callback. No third pair
  // follows, so the run stopped before System.
  EXPECT_EQ(progress.phases(), (std::vector<int>{0, 1, 0, 2})) << "System is not saved";
  EXPECT_EQ(files.list.count, 2) << "the failed log's path is listed too";
  EXPECT_FALSE(std::filesystem::exists(m.host("veld.sys/EventLog/Security.Evt")));
  EXPECT_FALSE(std::filesystem::exists(m.host("veld.sys/EventLog/System.Evt")));
}

TEST(EventLogStaging, FilePathsOfTheFlags) {
  struct Case {
    uint32_t flag;
    const char *path;
  } cases[] = {{EVTLOG_APPLICATION, "D\\Application.Evt"}, {EVTLOG_SECURITY, "D\\Security.Evt"},
               {EVTLOG_SYSTEM, "D\\System.Evt"},           {EVTLOG_ENTIRE, "D\\*.*"},
               {0x1000000, nullptr}};
  for (const Case &c : cases) {
    // Starts null so that the unknown flag, which must yield no path, leaves nothing to free
    // below.
    char *path = nullptr;
    EXPECT_EQ(buildEventLogFilePath(c.flag, "D", &path), c.path != nullptr);
    if (c.path) {
      EXPECT_STREQ(path, c.path);
    }
    if (path) VDMEM_FREE(path);
  }
}

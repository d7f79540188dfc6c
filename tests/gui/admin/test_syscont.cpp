// The registry and event-log controllers against the test server: logs and
// a key staged, backed up and restored (the key replaced only at the next
// start, and only from files that all came back); the restore lists; the
// activity lines of the staging; and failing steps that end the run after
// their message with nothing sent or replaced.

#include "admin_support.h"
#include "eventlog.h"
#include "guirc.h"
#include "ntreg.h"
#include "reg95.h"
#include "reg_support.h"
#include "syscont.h"
#include "testsupport.h"
#include "winevt.h"
#include "winreg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

using admintest::has;
using admintest::messageText;

namespace {

// What the stand-in dialogs answer.
struct Answers {
  // Zero means the choice was confirmed. Any other value is handed back as it is, and the dialog's
  // outputs stay unwritten; the tests use 101 for a cancelled dialog.
  int result = 0;
  uint32_t choice = 0;
  uint32_t activate = 0;
  std::string destination;  // empty: the destination stays as it is
  int destinationResult = 0;
  // Counts the choice dialogs only; chooseDestination does not add to it.
  int asked = 0;
};
// Global because the dialog table holds plain functions that cannot carry state. SetUp resets it,
// so no answer passes from one test to the next.
Answers g_answers;

// Writes the choice only on success, so a controller that went on after a cancel would work with
// whatever it had put there itself.
int choose(uint32_t *choice) {
  ++g_answers.asked;
  if (g_answers.result == 0) *choice = g_answers.choice;
  return g_answers.result;
}
int chooseWithActivate(uint32_t *choice, uint32_t *activate) {
  ++g_answers.asked;
  if (g_answers.result == 0) {
    *choice = g_answers.choice;
    *activate = g_answers.activate;
  }
  return g_answers.result;
}
// With no destination set it returns success and leaves the structure alone, so the controller's
// own default applies. Otherwise it turns inPlace off and copies the path, cut to the size of the
// buffer if need be.
int chooseDestination(DcgRestoreDestination *d) {
  if (g_answers.destinationResult == 0 && !g_answers.destination.empty()) {
    d->inPlace = 0;
    std::snprintf(d->path, sizeof d->path, "%s", g_answers.destination.c_str());
  }
  return g_answers.destinationResult;
}
// The same function fills several slots, so g_answers.asked tells how many dialogs were opened but
// not which ones.
const GuiSysObjDialogs kDialogs{choose, choose, choose, chooseWithActivate, chooseWithActivate, choose,
                                chooseDestination};

class SysObjControllers : public admintest::AdminTest {
 protected:
  // The test computer comes after the repository is open: its drive
  // table has no drive for the build folder.
  void SetUp() override {
    admintest::AdminTest::SetUp();
    machinePtr = std::make_unique<regtest::RegMachine>();
    std::filesystem::create_directories(machine().host("logs"));
    // The operand parsers read the current directory: it is on drive C:.
    oldCwd = std::filesystem::current_path();
    // The working directory belongs to the whole process. TearDown puts it back while the test
    // computer's folder still exists, since machinePtr is destroyed only with the fixture.
    std::filesystem::current_path(machine().host(""));
    g_answers = Answers{};
    guiSetSysObjDialogs(&kDialogs);
  }
  void TearDown() override {
    guiSetSysObjDialogs(nullptr);
    std::filesystem::current_path(oldCwd);
    admintest::AdminTest::TearDown();
  }

  // The objects the server holds for NODE1, as "FS|HL\|LL" (the server
  // keeps the delimiter with the high-level name).
  std::vector<std::string> serverObjects() {
    // Rows whose state is not 1 are left out, so an empty result means that no object in state 1
    // exists, not that the server has no rows.
    std::vector<std::string> out;
    for (const auto &fs : server().inventory().fileSpaces("NODE1"))
      for (const auto &row : server().inventory().objects(fs.id))
        if (row.state == 1) out.push_back(fs.name + "|" + row.hl + "|" + row.ll);
    return out;
  }
  // Pass the high-level name without its closing delimiter, which is added here. For
  // "\\VELD.SYS\\EVENTLOG" and "SYSTEM.EVT" the text looked for is
  // "|\VELD.SYS\EVENTLOG\|SYSTEM.EVT"; the leading bar ties it to the start of the high-level
  // name.
  bool serverHolds(const std::string &hl, const std::string &ll) {
    for (const std::string &o : serverObjects())
      if (has(o, "|" + hl + "\\|" + ll)) return true;
    return false;
  }
  // Looks through all boxes since the test began, for an exact text. A check that a box was not
  // shown therefore has to come before the step that shows it.
  bool boxShown(int number) {
    const std::string want = messageText(number);
    for (const std::string &t : texts())
      if (t == want) return true;
    return false;
  }

  regtest::RegMachine &machine() { return *machinePtr; }
  // A pointer, so that SetUp can create the computer after the base class has finished its own
  // set-up instead of at construction.
  std::unique_ptr<regtest::RegMachine> machinePtr;
  std::filesystem::path oldCwd;
  regtest::BackupPrivileges privileges;
};

TEST_F(SysObjControllers, EventLogsAreBackedUpAndRestoredIntoTheChosenFolderOnly) {
  if (geteuid() != 0) GTEST_SKIP() << "the Security log needs SeSecurityPrivilege (an administrator)";
  HANDLE src = RegisterEventSourceA(nullptr, "VeldGuiTest");
  LPCSTR strings[] = {"an event before the backup"};
  // The event gives the log a known last record, by which the restored file is recognised further
  // down.
  ASSERT_TRUE(ReportEventA(src, EVENTLOG_INFORMATION_TYPE, 0, 7, nullptr, 1, 0, strings, nullptr));
  DeregisterEventSource(src);

  DcgEventLogController c(nullptr, S());
  g_answers.choice = EVTLOG_ENTIRE;
  EXPECT_EQ(c.cgMessage(GUI_CODE_EVT_BACKUP, 0), 0);
  EXPECT_TRUE(boxShown(5014)) << ::testing::PrintToString(texts());
  for (const char *f : {"APPLICATION.EVT", "SECURITY.EVT", "SYSTEM.EVT"})
    EXPECT_TRUE(serverHolds("\\VELD.SYS\\EVENTLOG", f)) << f << ::testing::PrintToString(serverObjects());
  // The logs are saved in the order Application, Security, System, so the line left at the end is
  // the one for System.
  EXPECT_EQ(c.ActivityText(), messageText(7735)) << "the last log saved names itself";

  // Read after the backup and before the restore, to prove later that restoring a file leaves the
  // log in use alone.
  const std::string liveApplication = vldtest::readFile(platEventLogPath("Application"));
  // With the staged copies gone, whatever the restore brings back has to come from the server.
  std::filesystem::remove_all(machine().host("veld.sys/EventLog"));
  g_answers.choice = EVTLOG_APPLICATION;
  g_answers.destination = "C:\\logs";
  EXPECT_EQ(c.cgMessage(GUI_CODE_EVT_RESTORE, 0), 0);
  EXPECT_TRUE(boxShown(5017)) << ::testing::PrintToString(texts());
  EXPECT_EQ(c.RestoredCount(), 1);
  std::vector<PlatEventRecord> records;
  ASSERT_TRUE(platReadEventLogFile(machine().host("logs/Application.Evt"), records));
  ASSERT_FALSE(records.empty());
  // The last record is the event reported at the start of the test, so the restored file has the
  // content of the backup and not just its name.
  EXPECT_EQ(records.back().strings.at(0), "an event before the backup");
  EXPECT_FALSE(std::filesystem::exists(machine().host("logs/System.Evt"))) << "only the chosen log comes back";
  EXPECT_EQ(vldtest::readFile(platEventLogPath("Application")), liveApplication) << "the live log is untouched";
}

TEST_F(SysObjControllers, CancelledDialogsLeaveEverythingAsItWas) {
  DcgEventLogController events(nullptr, S());
  DcgRegistryController registry(nullptr, S());
  // The dialogs' own result must come back from cgMessage unchanged, for both commands of both
  // controllers.
  g_answers.result = 101;
  EXPECT_EQ(events.cgMessage(GUI_CODE_EVT_BACKUP, 0), 101);
  EXPECT_EQ(events.cgMessage(GUI_CODE_EVT_RESTORE, 0), 101);
  EXPECT_EQ(registry.cgMessage(GUI_CODE_REG_BACKUP, 0), 101);
  EXPECT_EQ(registry.cgMessage(GUI_CODE_REG_RESTORE, 0), 101);
  // One choice dialog for each of the four commands; a cancel must not lead to a second question.
  EXPECT_EQ(g_answers.asked, 4);
  // The destination dialog cancelled after the logs were chosen.
  g_answers.result = 0;
  g_answers.choice = EVTLOG_SYSTEM;
  // Here the choice succeeds and only the second dialog is cancelled, which must be as free of
  // effects as cancelling the first.
  g_answers.destinationResult = 101;
  events.cgMessage(GUI_CODE_EVT_RESTORE, 0);
  EXPECT_TRUE(texts().empty()) << ::testing::PrintToString(texts());
  EXPECT_TRUE(serverObjects().empty());
  // The staging folder does not exist at all, so the cancel took effect before any step that
  // writes.
  EXPECT_FALSE(std::filesystem::exists(machine().host("veld.sys")));
}

TEST_F(SysObjControllers, RegistryKeyIsBackedUpRestoredAndReplacedAtTheNextStart) {
  if (geteuid() != 0) GTEST_SKIP() << "saving hives needs SeBackupPrivilege (an administrator)";
  regtest::makeKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Veld", "Mode", "backed up");
  DcgRegistryController c(nullptr, S());
  g_answers.choice = NTREG_SOFTWARE;
  EXPECT_EQ(c.cgMessage(GUI_CODE_REG_BACKUP, 0), 0);
  EXPECT_TRUE(boxShown(5014)) << ::testing::PrintToString(texts());
  EXPECT_TRUE(serverHolds("\\VELD.SYS\\REGISTRY\\TESTPC\\MACHINE", "SOFTWARE"))
      << ::testing::PrintToString(serverObjects());
  EXPECT_EQ(c.ActivityText(), messageText(7649));
  const std::string staged = machine().host("veld.sys/Registry/TESTPC/Machine/Software");
  // Kept in memory because the staged file is removed twice below; a restored file has to match
  // these bytes.
  const std::string hive = vldtest::readFile(staged);

  // Without activation the file comes back and no key changes.
  regtest::makeKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Veld", "Mode", "changed later");
  std::filesystem::remove(staged);
  g_answers.activate = 0;
  EXPECT_EQ(c.cgMessage(GUI_CODE_REG_RESTORE, 0), 0);
  EXPECT_EQ(vldtest::readFile(staged), hive);
  // Must be checked before the restore with activation, as boxShown searches every box of the test
  // and that restore shows 7659.
  EXPECT_FALSE(boxShown(7659));
  // Stands for the next start of the computer, where a pending replacement would take effect. None
  // was asked for, so the later value has to survive it.
  platRegRestart();
  EXPECT_EQ(regtest::keyValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Veld", "Mode"), "changed later");

  // With activation the key is replaced at the next start, the old one kept.
  std::filesystem::remove(staged);
  g_answers.activate = 1;
  EXPECT_EQ(c.cgMessage(GUI_CODE_REG_RESTORE, 0), 0);
  const auto shown = texts();
  // Guards the indexing from the end below: with fewer than three texts the unsigned subtraction
  // would wrap round.
  ASSERT_GE(shown.size(), 3u);
  // The last three boxes are checked by position, because the restore has to be reported before
  // anything is said about replacing the key.
  EXPECT_EQ(shown[shown.size() - 3], messageText(5017));
  EXPECT_EQ(shown[shown.size() - 2], messageText(7659));
  EXPECT_EQ(shown[shown.size() - 1], messageText(7657));
  EXPECT_EQ(c.ActivityText(), messageText(7656));
  // The replacement is only prepared at this point: the running registry still has the later
  // value, and the key being replaced is already kept under Registry.Sav. The value changes with
  // the restart below.
  EXPECT_EQ(regtest::keyValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Veld", "Mode"), "changed later");
  EXPECT_TRUE(std::filesystem::exists(machine().host("veld.sys/Registry.Sav/TESTPC/Machine/Software")));
  platRegRestart();
  EXPECT_EQ(regtest::keyValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Veld", "Mode"), "backed up");
}

// A failing step shows its message and ends the run: nothing is sent and
// no key is replaced.
TEST_F(SysObjControllers, FailingStepsEndTheRunAfterTheirMessage) {
  DcgRegistryController registry(nullptr, S());
  DcgEventLogController events(nullptr, S());
  // The staging root is a file: no directory can be made below it.
  { std::ofstream(machine().host("veld.sys")) << "in the way"; }
  // Both controllers read their answer from the one choice field, each with its own set of flags,
  // so it has to be set again before the other controller is used.
  g_answers.choice = NTREG_SOFTWARE;
  registry.cgMessage(GUI_CODE_REG_BACKUP, 0);
  g_answers.choice = EVTLOG_APPLICATION;
  events.cgMessage(GUI_CODE_EVT_BACKUP, 0);
  events.cgMessage(GUI_CODE_EVT_RESTORE, 0);
  // The exact list shows that each of the three commands stopped at its first message; a step
  // carried on after a failure would add another.
  EXPECT_EQ(texts(), (std::vector<std::string>{messageText(7642), messageText(7732), messageText(7732)}));
  EXPECT_TRUE(serverObjects().empty());

  // The server holds no staged hive: the restore fails and no key is touched.
  std::filesystem::remove(machine().host("veld.sys"));
  regtest::makeKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Veld", "Mode", "live");
  g_answers.choice = NTREG_SOFTWARE;
  g_answers.activate = 1;
  // Three boxes are already there; the failed restore may add exactly one.
  const size_t before = texts().size();
  registry.cgMessage(GUI_CODE_REG_RESTORE, 0);
  const auto shown = texts();
  ASSERT_EQ(shown.size(), before + 1) << ::testing::PrintToString(shown);
  EXPECT_EQ(shown.back(), messageText(15791));
  EXPECT_FALSE(std::filesystem::exists(machine().host("veld.sys/Registry.Sav/TESTPC/Machine/Software")));
  // A replacement left pending by mistake would show only after a restart, so the value is read
  // after one.
  platRegRestart();
  EXPECT_EQ(regtest::keyValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Veld", "Mode"), "live");
}

TEST(SysObjRestoreLists, HoldTheChosenFilesInTheirOrder) {
  // This test has no fixture and makes its own computer. The name tester turns up in the lists
  // below as teste000: its first five letters followed by 000.
  regtest::RegMachine machine("NT", "TESTPC", "tester");
  struct Case {
    const char *what;
    // A plain function pointer. The lambdas below capture nothing and bring builders with
    // different numbers of folder arguments to this one signature.
    int (*build)(uint32_t, GuiFileList *);
    uint32_t flags;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"security log only",
       [](uint32_t f, GuiFileList *l) { return buildEventLogRestoreList(f, "C:\\veld.sys\\EventLog", l); },
       EVTLOG_SECURITY, {"C:\\veld.sys\\EventLog\\Security.Evt"}},
      {"every log",
       [](uint32_t f, GuiFileList *l) { return buildEventLogRestoreList(f, "R", l); },
       EVTLOG_ENTIRE, {"R\\Application.Evt", "R\\Security.Evt", "R\\System.Evt"}},
      {"every NT key",
       [](uint32_t f, GuiFileList *l) { return buildNtRegistryRestoreList(f, "M", "U", "C", l); },
       NTREG_ENTIRE,
       {"M\\Software", "M\\System", "M\\Security", "M\\Sam", "U\\Default", "C\\teste000", "C\\teste000.Key"}},
      {"NT default user",
       [](uint32_t f, GuiFileList *l) { return buildNtRegistryRestoreList(f, "M", "U", "C", l); },
       NTREG_DEFAULT, {"U\\Default"}},
      {"every 95 key",
       [](uint32_t f, GuiFileList *l) { return build95RegistryRestoreList(f, "M", "U", "U", l); },
       REG95_ENTIRE | REG95_CURUSER,
       {"M\\Config", "M\\Enum", "M\\Hardware", "M\\Network", "M\\Security", "M\\Software", "M\\System",
        "U\\Default", "U\\teste000", "U\\teste000.Key"}},
  };
  for (const Case &c : cases) {
    // Room for 14 names, more than the ten of the longest case, so no case here runs into the
    // limit.
    GuiFileList list(14);
    ASSERT_EQ(c.build(c.flags, &list), 1) << c.what;
    std::vector<std::string> got;
    for (int i = 0; i < list.count(); ++i) got.push_back(list.at(i));
    EXPECT_EQ(got, c.names) << c.what;
    EXPECT_EQ(list.names()[list.count()], nullptr) << c.what << ": ended by a null entry";
  }
  // A list too small for the names refuses, never overruns.
  GuiFileList small(2);
  // Three names are wanted and two fit: the builder returns 0, and the two names that fitted stay
  // in the list. A caller has to go by the result and not by the count.
  EXPECT_EQ(buildEventLogRestoreList(EVTLOG_ENTIRE, "R", &small), 0);
  EXPECT_EQ(small.count(), 2);
  EXPECT_EQ(buildEventLogRestoreList(EVTLOG_ENTIRE, nullptr, &small), 0);
}

TEST_F(SysObjControllers, StagingProgressSetsTheActivityLineByKeyAndShowsFailures) {
  DcgRegistryController c(nullptr, S());
  struct Case {
    // The progress functions take the controller as an untyped last argument, which is why the
    // calls below pass &c.
    void (*fn)(const char *, const char *, const char *, int, void *);
    const char *root, *key;
    int status, message;
  };
  // The key names come in mixed case on purpose of the check: "software" and "SYSTEM" have to
  // match whatever their case. A key under HKEY_USERS other than .default, such as S-1-5-21-7,
  // gets the line of the user's own key.
  const Case cases[] = {
      {cgNtRegistryProgress, "HKEY_LOCAL_MACHINE", "software", REG_PHASE_SAVING, 7649},
      {cgNtRegistryProgress, "HKEY_LOCAL_MACHINE", "SAM", REG_PHASE_REPLACING, 7654},
      {cgNtRegistryProgress, "HKEY_USERS", ".default", REG_PHASE_SAVING, 7644},
      {cgNtRegistryProgress, "HKEY_USERS", "S-1-5-21-7", REG_PHASE_REPLACING, 7652},
      {cg95RegistryProgress, "HKEY_LOCAL_MACHINE", "Config", REG_PHASE_SAVING, 7710},
      {cg95RegistryProgress, "HKEY_LOCAL_MACHINE", "SYSTEM", REG_PHASE_REPLACING, 7723},
  };
  for (const Case &k : cases) {
    k.fn(k.root, k.key, "file", k.status, &c);
    // Only the first 20 characters are compared, so the rest of the line may differ from the
    // message text.
    EXPECT_TRUE(has(c.ActivityText(), messageText(k.message).substr(0, 20))) << k.key << ": " << c.ActivityText();
  }
  const std::string last = c.ActivityText();
  // CONFIG is a key that the 95 function knows and the NT one does not; the next call has a known
  // key but a phase without a line of its own. Neither may touch the text.
  cgNtRegistryProgress("HKEY_LOCAL_MACHINE", "CONFIG", "file", REG_PHASE_SAVING, &c);
  cgNtRegistryProgress("HKEY_LOCAL_MACHINE", "SOFTWARE", "file", REG_PHASE_SAVED, &c);
  EXPECT_EQ(c.ActivityText(), last) << "other keys and phases change nothing";
  EXPECT_TRUE(texts().empty());
  // Failures go to message boxes and not to the activity line. The registry message has to name
  // the key, while the event log has a separate message for each log, here the one for System.
  cgNtRegistryProgress("HKEY_LOCAL_MACHINE", "SAM", "file", REG_PHASE_SAVE_FAILED, &c);
  cgEventLogProgress("System", "file", REG_PHASE_SAVE_FAILED, &c);
  ASSERT_EQ(texts().size(), 2u);
  EXPECT_TRUE(has(texts()[0], "SAM")) << texts()[0];
  EXPECT_EQ(texts()[1], messageText(7730));
  cgEventLogProgress("security", "file", REG_PHASE_SAVING, &c);
  EXPECT_EQ(c.ActivityText(), messageText(7734));
}

}  // namespace

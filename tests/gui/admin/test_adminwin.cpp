// The administrative dialogs under Xvfb, driven by the robot: the registry
// and event-log choices (their bit sets, the refusal of an empty choice,
// the 95/98 current-user box that is never part of the result), and the
// node-name dialog (its three endings and the limit of its edit).

#include "admin_support.h"
#include "admwin.h"
#include "app_support.h"
#include "cuauth.h"
#include "cubackup.h"
#include "coreinit.h"
#include "fmname.h"
#include "fsdelwin.h"
#include "guisrc.h"
#include "restdlg.h"
#include "mempool.h"
#include "ntfileio.h"
#include "session.h"
#include "veqnls.h"
#include "guiapp.h"
#include "guiprompt.h"
#include "guiseldir.h"
#include "sysdlgs.h"
#include "testserver.h"
#include "winevt.h"
#include "winreg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

using vldguitest::GuiRun;
using vldguitest::Script;

namespace {

bool has(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

CWnd *active() { return CTestRobot::Active(); }

std::string title() {
  CString t;
  if (CWnd *w = active()) w->GetWindowText(t);
  return t.str();
}

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%X", v);
  return b;
}

// Saves the active window's picture where the screenshots are kept, when
// that folder is given.
void picture(const char *name) {
  const char *dir = std::getenv("VLD_SHOTS_DIR");
  if (!dir) return;
  const std::string path = std::string(dir) + "/dialog-" + name + ".png";
  // The toolkit paints on its frame clock: give a newly shown window a
  // few frames before its picture is taken.
  for (int i = 0; i < 20; ++i) {
    AfxPumpPending();
    usleep(20000);
  }
  AfxSaveWindowPicture(active(), path.c_str());
}

class AdminDialogs : public ::testing::Test {
 protected:
  vldguitest::GuiRunner runner;
};

// One choice dialog: its runner and the bits an OK at once gives.
struct ChoiceCase {
  const char *name;
  int (*run)(uint32_t *, uint32_t *);
  uint32_t all;
  UINT okId, cancelId, computerId;
};
const ChoiceCase kChoices[] = {
    {"backup-registry", [](uint32_t *c, uint32_t *) { return DBackupRegistry::RunModal(nullptr, c); }, 0xFC00000, 1635,
     1790, 1639},
    {"backup-registry95", [](uint32_t *c, uint32_t *) { return DBackup95Registry::RunModal(nullptr, c); }, 0xFE80000,
     1635, 1790, 1639},
    {"backup-eventlog", [](uint32_t *c, uint32_t *) { return DBackupEventLog::RunModal(nullptr, c); }, 0xE000000, 1862,
     1863, 1857},
    {"restore-registry", cgRunRestoreRegistryDialog, 0xFC00000, 1663, 1794, 1659},
    {"restore-registry95", cgRunRestore95RegistryDialog, 0xFE80000, 1663, 1794, 1659},
    {"restore-eventlog", [](uint32_t *c, uint32_t *) { return cgRunRestoreEventLogDialog(c); }, 0xE000000, 1872, 1873,
     1867},
};

TEST_F(AdminDialogs, ChoiceDialogsGiveTheCheckedBitsAndCancelLeavesTheResult) {
  GuiRun run = runner.runDialogs([](Script &s) {
    for (const ChoiceCase &c : kChoices) {
      s.robot->Then([s, &c]() {
        s.note(std::string(c.name) + " TITLE " + title() + " COMPUTER " +
               vldguitest::dialogText(static_cast<int>(c.computerId)));
        CTestRobot::Click(active(), c.okId);
      });
      s.robot->Then([&c]() { CTestRobot::Click(active(), c.cancelId); });
      uint32_t choice = 0x1, activate = 7;
      int rc = c.run(&choice, &activate);
      s.note(std::string(c.name) + " OK rc=" + std::to_string(rc) + " bits=" + hex(choice) +
             " activate=" + std::to_string(activate));
      choice = 0x5;
      rc = c.run(&choice, &activate);
      s.note(std::string(c.name) + " CANCEL rc=" + std::to_string(rc) + " bits=" + hex(choice));
    }
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  for (const ChoiceCase &c : kChoices) {
    const bool restoreRegistry = c.okId == 1663;
    EXPECT_TRUE(has(run.log, std::string(c.name) + " OK rc=0 bits=" + hex(c.all) + " activate=" +
                                 (restoreRegistry ? "1" : "7")))
        << c.name << "\n" << run.log;
    EXPECT_TRUE(has(run.log, std::string(c.name) + " CANCEL rc=101 bits=5")) << c.name << "\n" << run.log;
    EXPECT_TRUE(has(run.log, std::string(c.name) + " TITLE ")) << run.log;
  }
  EXPECT_TRUE(has(run.log, "backup-registry TITLE Back Up Registry COMPUTER ")) << run.log;
  EXPECT_TRUE(has(run.log, "restore-eventlog TITLE Restore Event Logs")) << run.log;
  EXPECT_FALSE(has(run.log, "BOX")) << run.log;
}

// The restore destination's Browse pressed and the directory chooser it
// opens cancelled by its button, under a window manager: the focus is back
// on Browse, and Escape pressed on the keyboard (through the display
// server) cancels the destination dialog.
TEST_F(AdminDialogs, AfterTheChooserIsCancelledTheFocusIsOnBrowseAndEscapeCancels) {
  vldguitest::WindowManager manager;
  ASSERT_TRUE(manager.ready()) << "openbox is needed on the test's display (scripts/deps installs it)";
  GuiRun run = runner.runDialogs([](Script &s) {
    guiSetBrowseDirectory([](const char *, char *out, size_t size) { return guiBrowseDirectory(out, size, nullptr); });
    // Browse pressed (the focus on it, as a click leaves it).
    s.robot->Then([s]() {
      CWnd *browse = CTestRobot::Find(active(), restids::kDestBrowse);
      if (browse) browse->SetFocus();
      s.note(std::string("BROWSE ") + (CTestRobot::Click(active(), restids::kDestBrowse) ? "clicked" : "not clicked"));
    });
    // In the chooser.
    s.robot->Then([s]() {
      s.note("CHOOSER " + title());
      s.note(std::string("CANCEL ") + (CTestRobot::Click(active(), IDCANCEL) ? "clicked" : "not clicked"));
    });
    // Back in the destination dialog, once the window manager gave it the
    // keyboard again.
    s.robot->Then([s]() {
      CWnd *browse = CTestRobot::Find(active(), restids::kDestBrowse);
      for (int i = 0; i < 1000 && CWnd::GetFocus() != browse; ++i) {
        AfxPumpPending();
        usleep(10000);
      }
      CWnd *focus = CWnd::GetFocus();
      s.note("FOCUS " + (focus ? std::to_string(focus->GetDlgCtrlID()) : std::string("none")));
      s.note(std::string("ESCAPE ") + (AfxTestHostKey(VK_ESCAPE) ? "pressed" : "not pressed"));
    });
    DcgRestoreDestination d{};
    d.runKind = GUI_RUN_RESTORE;
    d.inPlace = 0;
    s.note("ENDED " + std::to_string(cgRunRestoreDestinationDialog(&d)));
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  // The chooser runs inside the click on Browse: its notes come first.
  EXPECT_TRUE(has(run.log, "CHOOSER ")) << run.log;
  EXPECT_TRUE(has(run.log, "BROWSE clicked\n")) << run.log;
  EXPECT_TRUE(has(run.log, "CANCEL clicked\n")) << run.log;
  EXPECT_TRUE(has(run.log, "FOCUS " + std::to_string(restids::kDestBrowse) + "\n")) << run.log;
  EXPECT_TRUE(has(run.log, "ESCAPE pressed\nENDED 101\n")) << run.log;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
}

// Nothing checked: the box of 7666 and the dialog stays; one box checked
// again gives just its bit. The 95/98 current-user box is checked and
// disabled, and the activate box of a restore can be cleared.
TEST_F(AdminDialogs, EmptyChoiceIsRefusedAndOneBoxGivesItsBit) {
  GuiRun run = runner.runDialogs([](Script &s) {
    s.robot->Then([]() {
      for (UINT id : {1836, 1837, 1838, 1839, 1840, 1841, 1842, 1843}) CTestRobot::Click(active(), id);
      CTestRobot::Click(active(), 1635);
    });
    s.robot->Then([s]() {
      CWnd *user = CTestRobot::Find(active(), 1844);
      s.note("STILL-OPEN " + title() + " CURUSER checked=" +
             std::to_string(active()->IsDlgButtonChecked(1844)) + " enabled=" +
             std::to_string(user && user->IsWindowEnabled()));
      CTestRobot::Click(active(), 1843);
      CTestRobot::Click(active(), 1635);
    });
    uint32_t keys = 0;
    int rc = DBackup95Registry::RunModal(nullptr, &keys);
    s.note("95 rc=" + std::to_string(rc) + " bits=" + hex(keys));

    s.robot->Then([]() {
      for (UINT id : {1650, 1651, 1652, 1653, 1654}) CTestRobot::Click(active(), id);
      CTestRobot::Click(active(), 1656);
      CTestRobot::Click(active(), 1663);
    });
    uint32_t activate = 9;
    rc = cgRunRestoreRegistryDialog(&keys, &activate);
    s.note("NT rc=" + std::to_string(rc) + " bits=" + hex(keys) + " activate=" + std::to_string(activate));
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "BOX Backup-Archive Client|VEQ7666E Select at least one item.")) << run.log;
  EXPECT_TRUE(has(run.log, "STILL-OPEN Back Up Registry CURUSER checked=1 enabled=0")) << run.log;
  EXPECT_TRUE(has(run.log, "95 rc=0 bits=80000")) << run.log;
  EXPECT_TRUE(has(run.log, "NT rc=0 bits=400000 activate=0")) << run.log;
}

TEST_F(AdminDialogs, NodeNameDialogAcceptsReturnsToOwnNodeCancelsAndLimitsTheEdit) {
  GuiRun run = runner.runDialogs([](Script &s) {
    // Accepted unchanged: the same text; the whole text selected at first.
    s.robot->Then([s]() {
      s.note("TITLE " + title() + " EDIT " + vldguitest::dialogText(guiids::kNodeNameEdit));
      CWnd *edit = CTestRobot::Find(active(), guiids::kNodeNameEdit);
      s.note(std::string("FOCUS ") + (CWnd::GetFocus() == edit ? "edit" : "elsewhere"));
      CTestRobot::Click(active(), guiids::kNodeNameOk);
    });
    char node[8] = "NODE1";
    int rc = cgRunNodeNameDialog(node, sizeof node, "owner");
    s.note("SAME rc=" + std::to_string(rc) + " node=" + node);

    // The edit takes what the buffer holds (7 characters and the
    // terminator) and never more.
    s.robot->Then([s]() {
      CTestRobot::Type(active(), guiids::kNodeNameEdit, "ABCDEFGHIJKLMN");
      s.note("LONG-IN-EDIT " + std::to_string(vldguitest::dialogText(guiids::kNodeNameEdit).size() <= 7));
      CTestRobot::Type(active(), guiids::kNodeNameEdit, "ABCDEFG");
      CTestRobot::Click(active(), guiids::kNodeNameOk);
    });
    rc = cgRunNodeNameDialog(node, sizeof node, "owner");
    s.note("FULL rc=" + std::to_string(rc) + " node=" + node + " len=" + std::to_string(std::strlen(node)));

    s.robot->Then([]() { CTestRobot::Click(active(), guiids::kNodeNameOwn); });
    rc = cgRunNodeNameDialog(node, sizeof node, "owner");
    s.note("OWN rc=" + std::to_string(rc));

    s.robot->Then([]() {
      CTestRobot::Type(active(), guiids::kNodeNameEdit, "OTHER");
      CTestRobot::Click(active(), guiids::kNodeNameCancel);
    });
    rc = cgRunNodeNameDialog(node, sizeof node, "owner");
    s.note("CANCEL rc=" + std::to_string(rc) + " node=" + node);

    // Closed from the system menu (Escape): cancelled, buffer unchanged.
    s.robot->Then([]() {
      CTestRobot::Type(active(), guiids::kNodeNameEdit, "OTHER");
      CTestRobot::Key(active(), VK_ESCAPE);
    });
    rc = cgRunNodeNameDialog(node, sizeof node, "owner");
    s.note("CLOSED rc=" + std::to_string(rc) + " node=" + node);
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "TITLE Act on Another Node EDIT NODE1")) << run.log;
  EXPECT_TRUE(has(run.log, "FOCUS edit")) << run.log;
  EXPECT_TRUE(has(run.log, "SAME rc=0 node=NODE1")) << run.log;
  EXPECT_TRUE(has(run.log, "LONG-IN-EDIT 1")) << run.log;
  EXPECT_TRUE(has(run.log, "FULL rc=0 node=ABCDEFG len=7")) << run.log;
  EXPECT_TRUE(has(run.log, "OWN rc=140")) << run.log;
  EXPECT_TRUE(has(run.log, "CANCEL rc=101 node=ABCDEFG")) << run.log;
  EXPECT_TRUE(has(run.log, "CLOSED rc=101 node=ABCDEFG")) << run.log;
}

// The restartable restores listed by source: Restart and Delete give the
// chosen row's entry; a click on the date column sorts by date; either
// button without a chosen row, and Close, give 101.
TEST_F(AdminDialogs, RestartableRestoresAreChosenForRestartOrDelete) {
  GuiRun run = runner.runDialogs([](Script &s) {
    ServerDate early{}, late{};
    dateSetYear(&early, 2026);
    early.month = 1;
    early.day = 2;
    dateSetYear(&late, 2026);
    late.month = 3;
    late.day = 4;
    const std::vector<DRestartDialogRow> rows = {{"\\\\pc\\c$\\b\\*", early, 7}, {"\\\\pc\\c$\\a\\*", late, 3}};
    auto list = []() { return dynamic_cast<CListCtrl *>(CTestRobot::Find(active(), guiids::kRestartList)); };
    s.robot->Then([s, list]() {
      s.note("TITLE " + title() + " FIRST " + list()->GetItemText(0, 0).str());
      list()->SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
      CTestRobot::Click(active(), guiids::kRestartRestart);
    });
    int index = -1;
    int rc = cgRunRestartableRestoreDialog(nullptr, nullptr, rows, &index);
    s.note("RESTART rc=" + std::to_string(rc) + " index=" + std::to_string(index));

    s.robot->Then([s, list]() {
      CTestRobot::ClickColumn(active(), guiids::kRestartList, 1);
      s.note("BY-DATE FIRST " + list()->GetItemText(0, 0).str());
      list()->SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
      CTestRobot::Click(active(), guiids::kRestartDelete);
    });
    rc = cgRunRestartableRestoreDialog(nullptr, nullptr, rows, &index);
    s.note("DELETE rc=" + std::to_string(rc) + " index=" + std::to_string(index));

    s.robot->Then([]() { CTestRobot::Click(active(), guiids::kRestartRestart); });
    index = -1;
    rc = cgRunRestartableRestoreDialog(nullptr, nullptr, rows, &index);
    s.note("NONE rc=" + std::to_string(rc) + " index=" + std::to_string(index));
    s.robot->Then([]() { CTestRobot::Click(active(), guiids::kRestartClose); });
    rc = cgRunRestartableRestoreDialog(nullptr, nullptr, rows, &index);
    s.note("CLOSE rc=" + std::to_string(rc));
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "TITLE Restartable Restores FIRST \\\\pc\\c$\\a\\*")) << run.log;
  EXPECT_TRUE(has(run.log, "RESTART rc=0 index=3")) << run.log;
  EXPECT_TRUE(has(run.log, "BY-DATE FIRST \\\\pc\\c$\\b\\*")) << run.log;
  EXPECT_TRUE(has(run.log, "DELETE rc=923 index=7")) << run.log;
  EXPECT_TRUE(has(run.log, "NONE rc=101 index=-1")) << run.log;
  EXPECT_TRUE(has(run.log, "CLOSE rc=101")) << run.log;
}

// ---------------------------------------------------------- end to end

std::unique_ptr<vldsrv::TestServer> startServer() {
  vldsrv::ServerConfig cfg;
  cfg.authentication = 1;
  cfg.nodes.push_back({"NODE1", "SECRET", false, "", ""});
  cfg.nodes.push_back({"OTHER", "PW2", false, "", ""});
  for (uint16_t port = static_cast<uint16_t>(21000 + getpid() % 9000); port < 32767; ++port) {
    cfg.port = port;
    auto server = std::make_unique<vldsrv::TestServer>(cfg);
    if (server->start()) return server;
  }
  return nullptr;
}

CWnd *mainFrame() { return AfxGetMainWnd(); }

// A host path as drive D: (the host's root) names it.
std::string onD(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return "D:" + path;
}

int occurrences(const std::string &text, const std::string &part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The boxes of the log that show an error message ("|VEQnnnnE").
int errorBoxes(const std::string &log) {
  int n = 0;
  for (size_t at = log.find("|VEQ"); at != std::string::npos; at = log.find("|VEQ", at + 1))
    if (at + 8 < log.size() && log[at + 8] == 'E') ++n;
  return n;
}

class AdminEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    server = startServer();
    ASSERT_TRUE(server);
    // Drive C: is the client's folder (its current directory, with the
    // Windows directory that makes it the system drive); D: reaches the
    // build and source folders.
    std::filesystem::create_directories(runner.file("WINNT"));
    runner.setEnv("VLDPLAT_DRIVES", "C=" + runner.file("") + ";D=/");
    // The client's own files, named through drive D:.
    const char *bin = std::getenv("VLD_TEST_BINARY_DIR");
    runner.setEnv("VLD_DIR", onD(bin ? bin : "."));
    runner.setEnv("VLD_CONFIG", onD(runner.file("vld.opt")));
    runner.setEnv("VLDPLAT_OS", "NT");
    runner.setEnv("VLDPLAT_COMPUTER", "TESTPC");
    runner.setEnv("VLDPLAT_USER", "tester");
    runner.writeOptions("LANGUAGE AMENG\nNODENAME node1\nTCPSERVERADDRESS 127.0.0.1\nTCPPORT " +
                        std::to_string(server->port()) + "\n");
  }
  bool serverHolds(const std::string &hl, const std::string &ll) {
    for (const auto &fs : server->inventory().fileSpaces("NODE1"))
      for (const auto &row : server->inventory().objects(fs.id))
        if (row.state == 1 && row.hl == hl + "\\" && row.ll == ll) return true;
    return false;
  }
  static void signOn(Script &s) {
    s.robot->Then([]() {
      CTestRobot::Type(CTestRobot::Active(), guiids::kPasswordEdit, "secret");
      CTestRobot::Click(CTestRobot::Active(), IDOK);
    });
  }
  vldguitest::GuiRunner runner;
  std::unique_ptr<vldsrv::TestServer> server;
};

// The event logs and one registry key backed up from the menu and restored:
// the logs into the folder chosen in the destination dialog, the key's hive
// back to its staging place and scheduled to replace the live key.
TEST_F(AdminEndToEnd, EventLogsAndARegistryKeyAreBackedUpAndRestoredFromTheMenu) {
  if (geteuid() != 0) GTEST_SKIP() << "the hives and the Security log need an administrator";
  GuiRun run = runner.run({}, [&](Script &s) {
    HKEY k = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Veld", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) ==
        ERROR_SUCCESS) {
      const char v[] = "backed up";
      RegSetValueExA(k, "Mode", 0, REG_SZ, reinterpret_cast<const BYTE *>(v), sizeof v);
      RegCloseKey(k);
    }
    signOn(s);
    // The four commands are items of the main menu, under their texts.
    s.robot->Then([s]() {
      CMenu *menu = mainFrame()->GetMenu();
      std::string items;
      for (UINT id : {32826u, 32827u, 32838u, 32839u}) {
        CString text;
        if (menu && menu->GetMenuString(id, text, MF_BYCOMMAND) > 0) items += text.str() + "|";
      }
      s.note("MENU " + items);
    });
    s.robot->Then([]() { CTestRobot::Menu(mainFrame(), 32838); });
    s.robot->Then([s]() {
      s.note("EVENT-BACKUP " + title());
      CTestRobot::Click(active(), 1862);
    });
    s.robot->Then([]() { CTestRobot::Menu(mainFrame(), 32839); });
    s.robot->Then([s]() {
      s.note("EVENT-RESTORE " + title());
      CTestRobot::Click(active(), 1870);  // the Security log stays on the server
      CTestRobot::Click(active(), 1871);
      CTestRobot::Click(active(), 1872);
    });
    // The logs go to a folder of the user's choice, made in the directory
    // chooser that Browse opens (the next step runs in it).
    s.robot->Then([s]() {
      CWnd *destination = active();
      s.note("DESTINATION " + title());
      CTestRobot::Click(destination, restids::kDestOther);
      CTestRobot::Click(destination, restids::kDestBrowse);
      CTestRobot::Click(destination, restids::kDestOk);
    });
    s.robot->Then([]() {
      CTestRobot::Click(active(), guiids::kSelDirNew);
      CTestRobot::Type(active(), guiids::kSelDirNewPath, "C:\\evtres");
      CTestRobot::Click(active(), IDOK);
    });
    s.robot->Then([]() { CTestRobot::Menu(mainFrame(), 32826); });
    s.robot->Then([]() {
      for (UINT id : {1646, 1644, 1643, 1647, 1648}) CTestRobot::Click(active(), id);
      CTestRobot::Click(active(), 1635);
    });
    s.robot->Then([]() { CTestRobot::Menu(mainFrame(), 32827); });
    s.robot->Then([s]() {
      s.note("REGISTRY-RESTORE " + title());
      for (UINT id : {1650, 1651, 1653, 1654, 1655}) CTestRobot::Click(active(), id);
      CTestRobot::Click(active(), 1663);
    });
    s.robot->Then([s]() {
      platRegRestart();
      char value[32] = "";
      DWORD size = sizeof value;
      HKEY key = nullptr;
      if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Veld", 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
        RegQueryValueExA(key, "Mode", nullptr, nullptr, reinterpret_cast<BYTE *>(value), &size);
        RegCloseKey(key);
      }
      s.note(std::string("AFTER-RESTART ") + value);
      CTestRobot::Menu(mainFrame(), 57665);
    });
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "EVENT-BACKUP Back Up Event Logs")) << run.log;
  EXPECT_TRUE(has(run.log, "EVENT-RESTORE Restore Event Logs")) << run.log;
  EXPECT_TRUE(has(run.log, "REGISTRY-RESTORE Restore Registry")) << run.log;
  EXPECT_TRUE(has(run.log, "|VEQ5014I")) << run.log;
  EXPECT_TRUE(has(run.log, "|VEQ5017I")) << run.log;
  EXPECT_TRUE(has(run.log, "|VEQ7659I")) << run.log;
  EXPECT_TRUE(has(run.log, "|VEQ7657I")) << run.log;
  EXPECT_EQ(errorBoxes(run.log), 0) << run.log;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
  for (const char *log : {"APPLICATION.EVT", "SECURITY.EVT", "SYSTEM.EVT"})
    EXPECT_TRUE(serverHolds("\\VELD.SYS\\EVENTLOG", log)) << log;
  EXPECT_TRUE(serverHolds("\\VELD.SYS\\REGISTRY\\TESTPC\\MACHINE", "SOFTWARE"));
  EXPECT_TRUE(has(run.log, "MENU Back Up Re&gistry...|Restore R&egistry...|Back Up E&vent Logs...|"
                           "Restore Even&t Logs...|"))
      << run.log;
  EXPECT_TRUE(has(run.log, "DESTINATION Restore Destination")) << run.log;
  EXPECT_TRUE(std::filesystem::exists(runner.file("evtres/Application.Evt")));
  EXPECT_FALSE(std::filesystem::exists(runner.file("evtres/Security.Evt")));
  EXPECT_FALSE(std::filesystem::exists(runner.file("veld.sys/EventLog.Res/Application.Evt")))
      << "the default folder is used only when the user keeps it";
  EXPECT_TRUE(has(run.log, "AFTER-RESTART backed up")) << run.log;
}

// The access and policy windows against a server that a client of this
// process filled: a file space with a folder and a file, and a rule that a
// user of another node was granted.
class AdminWindows : public admintest::AdminTest {
 protected:
  // A second class, with an archive copy group only, beside STANDARD.
  void configure(vldsrv::ServerConfig &cfg) override {
    vldsrv::ClassDef archiveOnly;
    archiveOnly.name = "ARCHONLY";
    archiveOnly.id = 5;
    archiveOnly.description = "Archive only";
    vldsrv::CopyGroupDef ar;
    ar.id = 51;
    ar.name = "ARCH";
    ar.retainArchive = 400;
    archiveOnly.archive = ar;
    cfg.policies.at(0).classes.push_back(archiveOnly);
    // The inventory outlives the server the test's own session fills.
    cfg.database = db.file("server.db");
    // A node whose name is longer than the node column's first width.
    cfg.nodes.push_back({"OTHERKNOWNNODE1", "PW3", false, "", ""});
  }
  void SetUp() override {
    admintest::AdminTest::SetUp();
    fs = addFileSpace(kFs);
    backIns(fs, "", "\\docs", CU_OBJ_DIR);
    backIns(fs, "\\docs", "\\a.txt", CU_OBJ_FILE);
    std::unique_ptr<FileSpec, void (*)(FileSpec *)> spec(fmNewFileSpec(kFs, "\\DOCS", "\\A.TXT"),
                                                          [](FileSpec *p) { fmDeleteFileSpec(p); });
    fmSetFsID(spec.get(), fs);
    ASSERT_EQ(cuAuthDef(S(), AUTH_BACKUP, "OTHER", "alice", spec.get()), 0);
    aliceOwner = server().restorer().rules("NODE1").at(0).toOwner;
    fill();
    // The client runs in a child of this process: the test's session and
    // its server end here, and a server on the same inventory (on a port
    // the client's TCPPORT option takes, up to 32767) serves the client.
    vldsrv::ServerConfig cfg = ss.config();
    ss.disconnect();
    for (uint16_t port = static_cast<uint16_t>(22000 + getpid() % 9000); port < 32767 && !gui; ++port) {
      cfg.port = port;
      auto candidate = std::make_unique<vldsrv::TestServer>(cfg);
      if (candidate->start()) gui = std::move(candidate);
    }
    ASSERT_TRUE(gui);
    runner.writeOptions("LANGUAGE AMENG\nNODENAME node1\nTCPSERVERADDRESS 127.0.0.1\nTCPPORT " +
                        std::to_string(gui->port()) + "\n");
  }
  void TearDown() override {
    if (gui) gui->stop();
    admintest::AdminTest::TearDown();
  }
  // More of the node's data, put on the server before the client starts.
  virtual void fill() {}
  // The sign-on dialog, when the client shows one, confirmed as it stands.
  static void signOn(Script &s) {
    s.robot->Then([]() {
      if (CTestRobot::Find(active(), guiids::kNodeEdit)) CTestRobot::Click(active(), IDOK);
    });
  }
  static CView *activeView() {
    auto *mdi = dynamic_cast<CMDIFrameWnd *>(AfxGetMainWnd());
    CMDIChildWnd *child = mdi ? mdi->MDIGetActive() : nullptr;
    return child ? child->GetActiveView() : nullptr;
  }
  static std::string rows(CListCtrl *list) {
    std::string out;
    for (int i = 0; list && i < list->GetItemCount(); ++i) {
      for (int c = 0; c < 6; ++c) out += list->GetItemText(i, c).str() + (c < 5 ? "," : ";");
    }
    return out;
  }
  // The rows whose text in column is wider than the column shows, as
  // "'text' width<need " each; "" when every text fits.
  static std::string cutTexts(CListCtrl &list, int column) {
    CHeaderCtrl *header = list.GetHeaderCtrl();
    HDITEM item{};
    item.mask = HDI_WIDTH;
    if (!header || !header->GetItem(column, &item)) return "no column";
    CClientDC dc(&list);
    if (CFont *font = list.GetFont()) dc.SelectObject(font);
    std::string cut;
    for (int i = 0; i < list.GetItemCount(); ++i) {
      const std::string text = list.GetItemText(i, column).str();
      const int need = static_cast<int>(dc.GetTextExtent(text.c_str()).cx) + 12;
      if (item.cxy < need) cut += "'" + text + "' " + std::to_string(item.cxy) + "<" + std::to_string(need) + " ";
    }
    return cut;
  }
  static constexpr const char *kFs = "\\\\testpc\\d$";
  vldtest::TempDir db;
  std::unique_ptr<vldsrv::TestServer> gui;
  int32_t fs = 0;
  std::string aliceOwner;
  vldguitest::GuiRunner runner;
};

// Add a rule and commit: the server holds it. Remove one and close without
// committing: the server still holds it. Replace the granted rule and
// commit: the replacement keeps the user it was granted to.
TEST_F(AdminWindows, AccessRulesAreAddedRemovedAndReplacedThroughTheWindow) {
  const std::string shot = std::getenv("VLD_SHOTS_DIR") ? std::string(std::getenv("VLD_SHOTS_DIR")) : "";
  GuiRun run = runner.run({}, [&](Script &s) {
    signOn(s);
    s.robot->Then([]() { CTestRobot::Menu(mainFrame(), 32790); });
    s.robot->Then([s, shot]() {
      auto *view = dynamic_cast<DAuthorisationAccessWindow *>(activeView());
      if (!view) {
        s.note("NO-ACCESS-WINDOW");
        return;
      }
      s.note("OPENED " + rows(&view->list_) + " NODE-FIELD " + vldguitest::dialogText(guiids::kAccessNode));
      s.note("CUT-COLUMNS " + vldguitest::cutColumns(view->list_));
      CString title;
      view->GetParentFrame()->GetWindowText(title);
      s.note("FRAME " + title.str());
      CTestRobot::Type(view, guiids::kAccessNode, "OTHER");
      CTestRobot::Type(view, guiids::kAccessFs, "\\\\testpc\\d$");
      CTestRobot::Type(view, guiids::kAccessDrive, "D:");
      CTestRobot::Type(view, guiids::kAccessPath, "\\docs");
      CTestRobot::Type(view, guiids::kAccessFile, "*");
      CTestRobot::Click(view, guiids::kAccessBackup);
      CTestRobot::Click(view, guiids::kAccessAdd);
      s.note("ADDED " + rows(&view->list_));
    });
    s.robot->Then([]() {
      if (auto *view = dynamic_cast<DAuthorisationAccessWindow *>(activeView()))
        CTestRobot::Click(view, guiids::kAccessCommit);
    });
    // Removed and closed without commit.
    s.robot->Then([]() { CTestRobot::Menu(mainFrame(), 32790); });
    s.robot->Then([s]() {
      auto *view = dynamic_cast<DAuthorisationAccessWindow *>(activeView());
      if (!view) return s.note("NO-ACCESS-WINDOW");
      view->list_.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
      CTestRobot::Click(view, guiids::kAccessRemove);
      s.note("REMOVED " + rows(&view->list_));
      CTestRobot::Click(view, guiids::kAccessCancel);
    });
    s.robot->Then([s]() { s.note(std::string("AFTER-CANCEL ") + (dynamic_cast<DAuthorisationAccessWindow *>(activeView()) ? "open" : "closed")); });
    // The granted rule (file A.TXT) replaced by one for B.TXT, committed.
    s.robot->Then([]() { CTestRobot::Menu(mainFrame(), 32790); });
    s.robot->Then([s]() {
      auto *view = dynamic_cast<DAuthorisationAccessWindow *>(activeView());
      if (!view) return s.note("NO-ACCESS-WINDOW");
      for (int i = 0; i < view->list_.GetItemCount(); ++i) {
        if (view->list_.GetItemText(i, 5).str() != "A.TXT" && view->list_.GetItemText(i, 5).str() != "\\A.TXT") continue;
        CRect r;
        view->list_.GetItemRect(i, &r, LVIR_BOUNDS);
        CTestRobot::ClickAt(&view->list_, CPoint(r.left + 5, r.top + r.Height() / 2));
        s.note("CLICKED row=" + std::to_string(i) + " FILE-FIELD " + vldguitest::dialogText(guiids::kAccessFile));
      }
      CTestRobot::Type(view, guiids::kAccessFile, "A.*");
      CTestRobot::Click(view, guiids::kAccessReplace);
      s.note("REPLACED " + rows(&view->list_));
      CTestRobot::Click(view, guiids::kAccessCommit);
    });
    // The window once more for its picture, taken in the last step: the
    // picture pumps the queue, which would run any step after it.
    s.robot->Then([]() { CTestRobot::Menu(mainFrame(), 32790); });
    s.robot->Then([s, shot]() {
      auto *view = dynamic_cast<DAuthorisationAccessWindow *>(activeView());
      if (view && !shot.empty())
        s.note("PICTURE " + std::to_string(AfxSaveWindowPicture(view, (shot + "/access-window.png").c_str())));
      CTestRobot::Menu(mainFrame(), 57665);
    });
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_FALSE(has(run.log, "NO-ACCESS-WINDOW")) << run.log;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
  EXPECT_TRUE(has(run.log, "FRAME Access Authorisation")) << run.log;
  EXPECT_TRUE(has(run.log, "OPENED Backup,OTHER,")) << run.log;
  EXPECT_TRUE(has(run.log, "NODE-FIELD OTHER")) << run.log << "the first rule is shown in the fields";
  EXPECT_TRUE(has(run.log, "CUT-COLUMNS \n")) << run.log << "every column as wide as its header";
  EXPECT_TRUE(has(run.log, "AFTER-CANCEL closed")) << run.log;
  if (!shot.empty()) {
    EXPECT_TRUE(has(run.log, "PICTURE 1")) << run.log;
  }
  EXPECT_EQ(errorBoxes(run.log), 0) << run.log;
  const auto held = gui->restorer().rules("NODE1");
  // The added rule stays (its removal was never committed); the granted
  // rule was replaced by one that keeps its user.
  ASSERT_EQ(held.size(), 2u) << run.log;
  int granted = 0;
  for (const auto &r : held) {
    EXPECT_EQ(r.toNode, "OTHER");
    if (r.toOwner == aliceOwner) ++granted;
  }
  EXPECT_EQ(granted, 1) << "the replaced rule keeps the user it was granted to";
}

// A rule written in the window (the file space by its name in Space, a
// path in mixed case, a file pattern) is read back after the window is
// opened again with every field as written, in the field it was written
// in and in its case; the node column is wide enough for the node's name.
// The read-back rule, edited and added as a new rule, is committed.
TEST_F(AdminWindows, ARuleIsReadBackAsWrittenAndAReadBackRuleCanBeEditedAndAdded) {
  GuiRun run = runner.run({}, [&](Script &s) {
    signOn(s);
    s.robot->Then([]() { CTestRobot::Menu(mainFrame(), 32790); });
    s.robot->Then([s]() {
      auto *view = dynamic_cast<DAuthorisationAccessWindow *>(activeView());
      if (!view) return s.note("NO-ACCESS-WINDOW");
      CTestRobot::Type(view, guiids::kAccessNode, "OTHERKNOWNNODE1");
      CTestRobot::Type(view, guiids::kAccessFs, "\\\\testpc\\d$");
      CTestRobot::Type(view, guiids::kAccessDrive, "");
      CTestRobot::Type(view, guiids::kAccessPath, "\\Docs");
      CTestRobot::Type(view, guiids::kAccessFile, "*.Txt");
      CTestRobot::Click(view, guiids::kAccessBackup);
      CTestRobot::Click(view, guiids::kAccessAdd);
      CTestRobot::Click(view, guiids::kAccessCommit);
    });
    s.robot->Then([]() { CTestRobot::Menu(mainFrame(), 32790); });
    s.robot->Then([s]() {
      auto *view = dynamic_cast<DAuthorisationAccessWindow *>(activeView());
      if (!view) return s.note("NO-ACCESS-WINDOW");
      s.note("REOPENED " + rows(&view->list_));
      s.note("CUT-NODE " + cutTexts(view->list_, 1));
      for (int i = 0; i < view->list_.GetItemCount(); ++i) {
        if (view->list_.GetItemText(i, 1).str() != "OTHERKNOWNNODE1") continue;
        CRect r;
        view->list_.GetItemRect(i, &r, LVIR_BOUNDS);
        CTestRobot::ClickAt(&view->list_, CPoint(r.left + 5, r.top + r.Height() / 2));
      }
      std::string fields;
      for (int id : {guiids::kAccessNode, guiids::kAccessFs, guiids::kAccessDrive, guiids::kAccessPath,
                     guiids::kAccessFile})
        fields += "[" + vldguitest::dialogText(id) + "]";
      s.note("FIELDS " + fields);
      // The read-back rule edited: another file pattern, added as a rule.
      CTestRobot::Type(view, guiids::kAccessFile, "a.*");
      CTestRobot::Click(view, guiids::kAccessAdd);
      s.note("EDITED " + rows(&view->list_));
      CTestRobot::Click(view, guiids::kAccessCommit);
    });
    s.robot->Then([s]() {
      s.note(std::string("AFTER-COMMIT ") + (dynamic_cast<DAuthorisationAccessWindow *>(activeView()) ? "open" : "closed"));
      CTestRobot::Menu(mainFrame(), 57665);
    });
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_FALSE(has(run.log, "NO-ACCESS-WINDOW")) << run.log;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
  EXPECT_TRUE(has(run.log, "REOPENED ")) << run.log;
  EXPECT_TRUE(has(run.log, "Backup,OTHERKNOWNNODE1,\\\\testpc\\d$,,\\Docs,*.Txt;")) << run.log;
  EXPECT_TRUE(has(run.log, "CUT-NODE \n")) << run.log << "the node column shows whole names";
  EXPECT_TRUE(has(run.log, "FIELDS [OTHERKNOWNNODE1][\\\\testpc\\d$][][\\Docs][*.Txt]\n")) << run.log;
  EXPECT_TRUE(has(run.log, "Backup,OTHERKNOWNNODE1,\\\\testpc\\d$,,\\Docs,a.*;")) << run.log;
  EXPECT_TRUE(has(run.log, "AFTER-COMMIT closed")) << run.log;
  EXPECT_EQ(errorBoxes(run.log), 0) << run.log;
  int mine = 0;
  for (const auto &r : gui->restorer().rules("NODE1"))
    if (r.toNode == "OTHERKNOWNNODE1") ++mine;
  EXPECT_EQ(mine, 2) << run.log;
}

// A rule for a node the server does not know is refused at the commit
// with the console's words, naming the kind and the node; a specification
// the server cannot take names the fields it was made of.
TEST_F(AdminWindows, RefusedRulesSayWhyAndNameTheNodeOrTheFields) {
  GuiRun run = runner.run({}, [&](Script &s) {
    signOn(s);
    s.robot->Then([]() { CTestRobot::Menu(mainFrame(), 32790); });
    s.robot->Then([s]() {
      auto *view = dynamic_cast<DAuthorisationAccessWindow *>(activeView());
      if (!view) return s.note("NO-ACCESS-WINDOW");
      const char *const fields[][4] = {{"", "{'d:", "", ""}, {"\\\\testpc\\d$", "D:", "\\docs", "*"}};
      for (const auto &f : fields) {
        CTestRobot::Type(view, guiids::kAccessNode, "OTHERNODE");
        CTestRobot::Type(view, guiids::kAccessFs, f[0]);
        CTestRobot::Type(view, guiids::kAccessDrive, f[1]);
        CTestRobot::Type(view, guiids::kAccessPath, f[2]);
        CTestRobot::Type(view, guiids::kAccessFile, f[3]);
        CTestRobot::Click(view, guiids::kAccessBackup);
        CTestRobot::Click(view, guiids::kAccessAdd);
      }
      s.note("ADDED " + rows(&view->list_));
      // A rule not committed yet: Escape does not throw it away.
      CTestRobot::Key(CTestRobot::Find(view, guiids::kAccessNode), VK_ESCAPE);
    });
    s.robot->Then([s]() {
      auto *view = dynamic_cast<DAuthorisationAccessWindow *>(activeView());
      s.note(std::string("AFTER-ESCAPE ") + (view ? "open" : "closed"));
      if (view) CTestRobot::Click(view, guiids::kAccessCommit);
    });
    s.robot->Then([s]() {
      auto *view = dynamic_cast<DAuthorisationAccessWindow *>(activeView());
      s.note(std::string("AFTER-COMMIT ") + (view ? "open" : "closed"));
      if (view) CTestRobot::Click(view, guiids::kAccessCancel);
    });
    // The child leaves at once with what the boxes said: its exit would
    // report the pool of the session this fixture made before the fork.
    s.robot->Then([s]() {
      for (const auto &b : s.boxes->Records()) {
        std::string text = b.text;
        for (char &c : text)
          if (c == '\n') c = ' ';
        s.note("BOX " + b.caption + "|" + text);
      }
      _exit(0);
    });
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "BOX Backup-Archive Client|VEQ1132E Backup access was not set: the server does not know the node OTHERNODE."))
      << run.log;
  EXPECT_FALSE(has(run.log, "VEQ5064E")) << run.log;
  EXPECT_TRUE(has(run.log, "BOX Backup-Archive Client|VEQ5082E The file specification is not valid.")) << run.log;
  EXPECT_TRUE(has(run.log, "{'d:\\ Drive: {'d:\n")) << run.log << "the field and what it holds";
  EXPECT_TRUE(has(run.log, "AFTER-ESCAPE open")) << run.log;
  EXPECT_TRUE(has(run.log, "AFTER-COMMIT open")) << run.log;
}

// The policy window shows the node's policy set and the copy-group lines
// of the class chosen in its list.
TEST_F(AdminWindows, PolicyWindowShowsThePolicySetAndSwitchesTheLinesPerClass) {
  const std::string shot = std::getenv("VLD_SHOTS_DIR") ? std::string(std::getenv("VLD_SHOTS_DIR")) : "";
  GuiRun run = runner.run({}, [&](Script &s) {
    signOn(s);
    s.robot->Then([]() { CTestRobot::Menu(mainFrame(), 32792); });
    s.robot->Then([s, shot]() {
      auto *view = dynamic_cast<DPolicyInfo *>(activeView());
      if (!view) return s.note("NO-POLICY-WINDOW");
      s.note("DOMAIN " + vldguitest::dialogText(guiids::kPolicyDomain) + " SET " +
             vldguitest::dialogText(guiids::kPolicySet) + " DEFAULT " + vldguitest::dialogText(guiids::kPolicyDefault));
      auto *combo = dynamic_cast<CComboBox *>(view->GetDlgItem(guiids::kPolicyClasses));
      auto *lines = dynamic_cast<CListBox *>(view->GetDlgItem(guiids::kPolicyLines));
      s.note("CLASSES " + std::to_string(combo ? combo->GetCount() : -1) + " LINES " +
             std::to_string(lines ? lines->GetCount() : -1));
      std::string first;
      for (int i = 0; lines && i < lines->GetCount(); ++i) {
        CString t;
        lines->GetText(i, t);
        first += t.str() + "|";
      }
      s.note("FIRST-LINES " + first);
      const int other = combo && combo->GetCount() > 1 ? (combo->GetCurSel() == 0 ? 1 : 0) : -1;
      if (other >= 0) CTestRobot::Select(view, guiids::kPolicyClasses, other);
      std::string second;
      for (int i = 0; lines && i < lines->GetCount(); ++i) {
        CString t;
        lines->GetText(i, t);
        second += t.str() + "|";
      }
      s.note("SECOND-LINES " + second);
      s.note(std::string("SWITCHED ") + (other >= 0 && second != first ? "yes" : "no"));
    });
    s.robot->Then([]() {
      if (auto *view = dynamic_cast<DPolicyInfo *>(activeView())) view->GetParentFrame()->SendMessage(WM_CLOSE);
    });
    s.robot->Then([s]() {
      s.note(std::string("AFTER-CLOSE ") + (dynamic_cast<DPolicyInfo *>(activeView()) ? "open" : "closed"));
      CTestRobot::Menu(mainFrame(), 32792);
    });
    // The picture in the last step: it pumps the queue.
    s.robot->Then([s, shot]() {
      auto *view = dynamic_cast<DPolicyInfo *>(activeView());
      if (view && !shot.empty())
        s.note("PICTURE " + std::to_string(AfxSaveWindowPicture(view, (shot + "/policy-window.png").c_str())));
      CTestRobot::Menu(mainFrame(), 57665);
    });
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_FALSE(has(run.log, "NO-POLICY-WINDOW")) << run.log;
  EXPECT_TRUE(has(run.log, "DOMAIN STANDARD")) << run.log;
  EXPECT_TRUE(has(run.log, "SWITCHED yes")) << run.log;
  EXPECT_TRUE(has(run.log, "AFTER-CLOSE closed")) << run.log;
  if (!shot.empty()) {
    EXPECT_TRUE(has(run.log, "PICTURE 1")) << run.log;
  }
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
}

// The file-space delete window over the node's file spaces on the server.
// The client runs with three: d$ (with the access fixture's folder), E$ of
// the node's name in capitals and c$.
class FsDeleteWindow : public AdminWindows {
 protected:
  void fill() override {
    for (const char *name : {"\\\\TESTPC\\E$", "\\\\testpc\\c$"}) backIns(addFileSpace(name), "", "\\f.txt", CU_OBJ_FILE);
  }
  std::string held() {
    std::vector<std::string> names;
    for (const auto &f : gui->inventory().fileSpaces("NODE1")) names.push_back(f.name);
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string &n : names) out += n + "|";
    return out;
  }
  // "G" for each grey position of the main menu, "-" for the others.
  static std::string greyMenus() {
    CMenu *menu = mainFrame()->GetMenu();
    std::string grey;
    for (UINT pos = 0; menu && pos < 7; ++pos) grey += (menu->GetMenuState(pos, MF_BYPOSITION) & MF_GRAYED) ? "G" : "-";
    return grey;
  }
  static DChildDeleteFilespaceDialogFrame *window() {
    auto *mdi = dynamic_cast<CMDIFrameWnd *>(AfxGetMainWnd());
    return mdi ? dynamic_cast<DChildDeleteFilespaceDialogFrame *>(mdi->MDIGetActive()) : nullptr;
  }
  // The items below the node: "text=state picture|" each, in tree order.
  static std::string items(DChildDeleteFilespaceDialogFrame *w) {
    CTreeCtrl &t = w->tree->GetTreeCtrl();
    HTREEITEM root = t.GetRootItem();
    std::string out = std::string(t.GetItemState(root, TVIS_EXPANDED) & TVIS_EXPANDED ? "open " : "closed ");
    for (HTREEITEM h = t.GetChildItem(root); h; h = t.GetNextSiblingItem(h))
      out += t.GetItemText(h).str() + "=" + std::to_string(t.GetItemState(h, TVIS_STATEIMAGEMASK) >> 12) + "|";
    return out;
  }
  // Ticks the file space with the space bar on its item.
  static void tick(DChildDeleteFilespaceDialogFrame *w, const std::string &name) {
    CTreeCtrl &t = w->tree->GetTreeCtrl();
    for (HTREEITEM h = t.GetChildItem(t.GetRootItem()); h; h = t.GetNextSiblingItem(h))
      if (t.GetItemText(h).str() == name) {
        w->tree->SetFocus();
        t.SelectItem(h);
        CTestRobot::Key(w->tree, VK_SPACE);
      }
  }
  // One run of the window: tick the file space, press the button.
  void runOnce(Script &s, const std::string &tag, const std::string &name, UINT button) {
    s.robot->Then([]() { CTestRobot::Menu(mainFrame(), 32793); });
    s.robot->Then([s, tag, name, button]() {
      DChildDeleteFilespaceDialogFrame *w = window();
      if (!w || !w->tree) return s.note("NO-FSDELETE-WINDOW");
      tick(w, name);
      s.note(tag + " " + items(w));
      CTestRobot::Click(w->actions, static_cast<int>(button));
    });
    s.robot->Then([s, tag]() { s.note(tag + "-AFTER " + (window() ? "open" : "closed")); });
  }
};

// The file spaces show sorted by name whatever their case, below the open
// node, none ticked, while the main menu's positions are grey and the
// frame's close button does not end the window; the frame's commands tick
// and clear them all. Yes deletes the ticked
// file space; No keeps it, and so does Cancel.
TEST_F(FsDeleteWindow, TickedFileSpaceIsDeletedAfterYesAndKeptAfterNoOrCancel) {
  const std::string shot = std::getenv("VLD_SHOTS_DIR") ? std::string(std::getenv("VLD_SHOTS_DIR")) : "";
  GuiRun run = runner.run(
      {},
      [&](Script &s) {
        signOn(s);
        s.robot->Then([]() { CTestRobot::Menu(mainFrame(), 32793); });
        s.robot->Then([s, shot]() {
          DChildDeleteFilespaceDialogFrame *w = window();
          if (!w || !w->tree) return s.note("NO-FSDELETE-WINDOW");
          CString t;
          w->GetWindowText(t);
          s.note("OPENED " + t.str() + " " + items(w) + " LABEL " + vldguitest::dialogText(1538));
          s.note("MENUS " + greyMenus());
          CTestRobot::Menu(mainFrame(), fsdelids::kSelectAll);
          s.note("ALL " + items(w));
          CTestRobot::Menu(mainFrame(), fsdelids::kDeselectAll);
          s.note("NONE " + items(w));
          w->SendMessage(WM_CLOSE);
          s.note(std::string("AFTER-CLOSE ") + (window() == w ? "open" : "closed"));
          // A tiny window keeps the texts and the buttons; the tree gives way.
          w->OnSize(SIZE_RESTORED, 300, 40);
          int top = 0, topMin = 0, middle = 0, middleMin = 0;
          w->splitter.GetRowInfo(0, top, topMin);
          w->splitter.GetRowInfo(1, middle, middleMin);
          s.note("TINY top=" + std::to_string(top) + (top == w->topHeight && top > 0 ? " kept" : " lost") +
                 " middle=" + std::to_string(middle));
          CRect r;
          w->GetClientRect(&r);
          w->OnSize(SIZE_RESTORED, r.Width(), r.Height());
          CTestRobot::Click(w->actions, fsdelids::kCancel);
        });
        s.robot->Then([s]() {
          s.note("CANCELLED " + std::string(window() ? "open" : "closed") + " MENUS " + greyMenus());
        });
        runOnce(s, "YES", "\\\\testpc\\c$", fsdelids::kDelete);
        runOnce(s, "NO", "\\\\TESTPC\\E$", fsdelids::kDelete);
        runOnce(s, "CANCEL", "\\\\TESTPC\\E$", fsdelids::kCancel);
        // The window once more for its picture, taken in the last step: the
        // picture pumps the queue, which would run any step after it.
        s.robot->Then([]() { CTestRobot::Menu(mainFrame(), 32793); });
        s.robot->Then([s, shot]() {
          if (DChildDeleteFilespaceDialogFrame *w = window(); w && !shot.empty()) {
            tick(w, "\\\\testpc\\d$");
            s.note("PICTURE " +
                   std::to_string(AfxSaveWindowPicture(mainFrame(), (shot + "/filespace-delete-window.png").c_str())));
          }
          CTestRobot::Menu(mainFrame(), 57665);
        });
      },
      {IDYES, IDOK, IDNO, IDOK});
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_FALSE(has(run.log, "NO-FSDELETE-WINDOW")) << run.log;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
  EXPECT_TRUE(has(run.log, "OPENED Delete File Spaces open \\\\testpc\\c$=3|\\\\testpc\\d$=3|\\\\TESTPC\\E$=3|"))
      << run.log;
  EXPECT_TRUE(has(run.log, "LABEL File spaces of this node on the server:")) << run.log;
  EXPECT_TRUE(has(run.log, "MENUS -GGG-G-")) << run.log;
  EXPECT_TRUE(has(run.log, "ALL open \\\\testpc\\c$=1|\\\\testpc\\d$=1|\\\\TESTPC\\E$=1|")) << run.log;
  EXPECT_TRUE(has(run.log, "NONE open \\\\testpc\\c$=3|\\\\testpc\\d$=3|\\\\TESTPC\\E$=3|")) << run.log;
  EXPECT_TRUE(has(run.log, "AFTER-CLOSE open")) << run.log;
  EXPECT_TRUE(has(run.log, "TINY top=")) << run.log;
  EXPECT_TRUE(has(run.log, " kept middle=0")) << run.log;
  EXPECT_TRUE(has(run.log, "CANCELLED closed MENUS -------")) << run.log;
  EXPECT_TRUE(has(run.log, "YES open \\\\testpc\\c$=1|\\\\testpc\\d$=3|\\\\TESTPC\\E$=3|")) << run.log;
  EXPECT_TRUE(has(run.log, "YES-AFTER closed")) << run.log;
  EXPECT_TRUE(has(run.log, "NO open \\\\testpc\\d$=3|\\\\TESTPC\\E$=1|")) << run.log << "c$ is gone";
  EXPECT_TRUE(has(run.log, "NO-AFTER closed")) << run.log;
  EXPECT_TRUE(has(run.log, "CANCEL-AFTER closed")) << run.log;
  // The boxes: the question and the deletion for c$, the question and the
  // stop for E$, nothing for the cancelled run.
  EXPECT_EQ(occurrences(run.log, "|VEQ5142K"), 2) << run.log << "Cancel asks nothing and deletes nothing";
  EXPECT_TRUE(has(run.log, "|VEQ5133I")) << run.log;
  EXPECT_TRUE(has(run.log, "|VEQ5132I")) << run.log;
  EXPECT_EQ(errorBoxes(run.log), 0) << run.log;
  if (!shot.empty()) {
    EXPECT_TRUE(has(run.log, "PICTURE 1")) << run.log;
  }
  EXPECT_EQ(held(), "\\\\TESTPC\\E$|\\\\testpc\\d$|") << run.log;
}

// With the keys, on the screen and under a window manager, as a person
// presses them: Enter at the question whether to delete a ticked file
// space answers No (the question's default), and Escape in the window is
// its Cancel. The file space stays both times.
TEST_F(FsDeleteWindow, EnterAtTheDeleteQuestionSaysNoAndEscapeCancelsTheWindow) {
  vldguitest::WindowManager manager;
  ASSERT_TRUE(manager.ready()) << "openbox is needed on the test's display (scripts/deps installs it)";
  GuiRun run = runner.run(
      {},
      [&](Script &s) {
        s.boxes->ShowOnScreen(TRUE);
        signOn(s);
        s.robot->Then([]() { CTestRobot::Menu(mainFrame(), 32793); });
        s.robot->Then([s]() {
          DChildDeleteFilespaceDialogFrame *w = window();
          if (!w || !w->tree) return s.note("NO-FSDELETE-WINDOW");
          tick(w, "\\\\testpc\\c$");
          s.note("ENTER " + items(w));
          CTestRobot::Click(w->actions, fsdelids::kDelete);
        });
        // Run by the question's box, once it is the active window.
        s.robot->Then([s]() { s.note(std::string("RETURN ") + (AfxTestHostKey(VK_RETURN) ? "pressed" : "not pressed")); });
        s.robot->Then([s]() {
          s.note(std::string("ENTER-AFTER ") + (window() ? "open" : "closed"));
          CTestRobot::Menu(mainFrame(), 32793);
        });
        s.robot->Then([s]() {
          DChildDeleteFilespaceDialogFrame *w = window();
          if (!w || !w->tree) return s.note("NO-FSDELETE-WINDOW");
          tick(w, "\\\\testpc\\c$");
          s.note("ESCAPE " + items(w));
          s.note(std::string("ESCAPE ") + (AfxTestHostKey(VK_ESCAPE) ? "pressed" : "not pressed"));
        });
        s.robot->Then([s]() {
          s.note(std::string("ESCAPE-AFTER ") + (window() ? "open" : "closed"));
          CTestRobot::Menu(mainFrame(), 57665);
        });
      },
      {CTestMessageBoxes::kByRobot, IDOK});
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_FALSE(has(run.log, "NO-FSDELETE-WINDOW")) << run.log;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
  EXPECT_TRUE(has(run.log, "ENTER open \\\\testpc\\c$=1|")) << run.log;
  EXPECT_TRUE(has(run.log, "RETURN pressed")) << run.log;
  EXPECT_TRUE(has(run.log, "|VEQ5132I")) << run.log << "the deletion was stopped";
  EXPECT_FALSE(has(run.log, "|VEQ5133I")) << run.log << "nothing was deleted";
  EXPECT_TRUE(has(run.log, "ENTER-AFTER closed")) << run.log;
  EXPECT_TRUE(has(run.log, "ESCAPE open \\\\testpc\\c$=1|")) << run.log;
  EXPECT_TRUE(has(run.log, "ESCAPE pressed")) << run.log;
  EXPECT_TRUE(has(run.log, "ESCAPE-AFTER closed")) << run.log;
  EXPECT_EQ(occurrences(run.log, "|VEQ5142K"), 1) << run.log << "Escape asks nothing";
  EXPECT_EQ(held(), "\\\\TESTPC\\E$|\\\\testpc\\c$|\\\\testpc\\d$|") << run.log;
}

// Acting for another node from the menu: the node-name dialog takes the
// node, and work on the node's own data (its file spaces) asks first
// whether to act for the own node again; No leaves the other node chosen.
TEST_F(FsDeleteWindow, ActingForAnotherNodeIsAskedBackBeforeFileSpacesAreShown) {
  GuiRun run = runner.run(
      {},
      [&](Script &s) {
        signOn(s);
        s.robot->Then([]() { CTestRobot::Menu(mainFrame(), 32791); });
        s.robot->Then([s]() {
          s.note("NODE-DIALOG " + title());
          CTestRobot::Type(active(), guiids::kNodeNameEdit, "OTHER");
          CTestRobot::Click(active(), guiids::kNodeNameOk);
        });
        s.robot->Then([s]() {
          char node[67] = "", owner[67] = "";
          guiStatObj()->GetNodeOwner(node, owner);
          s.note(std::string("ACTING ") + node);
          CTestRobot::Menu(mainFrame(), 32793);
        });
        s.robot->Then([s]() {
          char node[67] = "", owner[67] = "";
          guiStatObj()->GetNodeOwner(node, owner);
          s.note(std::string("AFTER-NO ") + (window() ? "open " : "closed ") + node);
          CTestRobot::Menu(mainFrame(), 57665);
        });
      },
      {IDNO});
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
  EXPECT_TRUE(has(run.log, "NODE-DIALOG Act on Another Node")) << run.log;
  EXPECT_TRUE(has(run.log, "ACTING OTHER")) << run.log;
  EXPECT_TRUE(has(run.log, "|VEQ5146K")) << run.log;
  EXPECT_TRUE(has(run.log, "AFTER-NO closed OTHER")) << run.log;
  EXPECT_EQ(held(), "\\\\TESTPC\\E$|\\\\testpc\\c$|\\\\testpc\\d$|");
}

// The object information dialog over a local model: a file space sets its
// own two labels, a file afterwards the labels of files again, with the
// file's attribute text; without an item every text is "-".
TEST_F(AdminDialogs, ObjectInformationShowsAFileSpaceAndThenAFile) {
  vldtest::TempDir tree;
  const std::string d = tree.file("c");
  std::filesystem::create_directories(d + "/docs");
  vldtest::writeFile(d + "/top.txt", "top");
  vldtest::writeFile(d + "/plain.txt", "plain");
  const std::string shot = std::getenv("VLD_SHOTS_DIR") ? std::string(std::getenv("VLD_SHOTS_DIR")) : "";
  GuiRun run = runner.runDialogs([&](Script &s) {
    vldtest::ScopedPlatform platform("C=" + d + ",type=NTFS", "NT");
    fioResetFsTypeCache();
    mempoolInit();
    filestest::CurrentOptions options;
    SetFileAttributesA("C:\\top.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
    DLocalTreeData m(GUI_MODEL_BACKUP);
    TreeNode root = m.cgAddSibling(nullptr, m.cgNewNodeItem("NODE1", 0));
    m.cgExpand(root, 0, 0);
    TreeNode fixed = m.cgGetFirstChild(root);
    m.cgExpand(fixed, 0, 0);
    TreeNode c = m.cgGetFirstChild(fixed);
    m.cgExpand(c, 0, 0);
    auto texts = [](DObjInformation *dlg) {
      std::string out;
      for (int id : {1742, 1902, 1265, 1900, 1747}) {
        CString t;
        dlg->GetDlgItemText(id, t);
        out += t.str() + "|";
      }
      return out;
    };
    DObjInformation *dlg = DObjInformation::Create(nullptr);
    if (!dlg) return s.note("NO-DIALOG");
    s.note("EMPTY " + texts(dlg));
    dlg->Show(c, 0, &m);
    s.note("SPACE " + texts(dlg));
    for (TreeNode f = m.cgGetFirstLeaf(c); f; f = m.cgGetNext(f)) {
      dlg->Show(f, 0, &m);
      s.note("FILE " + texts(dlg));
    }
    if (!shot.empty()) AfxSaveWindowPicture(dlg, (shot + "/object-information.png").c_str());
    dlg->SendMessage(WM_CLOSE);
    AfxPumpPending();
    s.note("CLOSED");
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  // Without an item the labels keep the texts they opened with.
  EXPECT_TRUE(has(run.log, "EMPTY -|-|Path:||-|")) << run.log;
  EXPECT_TRUE(has(run.log, "|Space:|Registered:|-|")) << run.log;
  EXPECT_TRUE(has(run.log, "FILE \\top.txt|File|Path:|Backed up:|Hidden Read-only|")) << run.log;
  EXPECT_TRUE(has(run.log, "FILE \\plain.txt|File|Path:|Backed up:|")) << run.log;
  EXPECT_FALSE(has(run.log, "plain.txt|File|Path:|Backed up:|Hidden")) << run.log;
  EXPECT_TRUE(has(run.log, "CLOSED")) << run.log;
}

TEST(AttributeText, NamesEachBitInItsOrderAndDashForNone) {
  coreGlobalInit();
  const char *bin = std::getenv("VLD_TEST_BINARY_DIR");
  ASSERT_EQ(NLInit((std::string(bin ? bin : ".") + "/vdcameng.txt").c_str(), 30, nullptr), 0);
  const struct {
    uint32_t bits;
    const char *text;
  } cases[] = {
      {0, "-"},
      {0x10, "-"},
      {0x02 | 0x01, "Hidden Read-only"},
      {0x20 | 0x04, "Archive System"},
      {0x27, "Archive Hidden Read-only System"},
  };
  for (const auto &c : cases) EXPECT_EQ(guiAttributeText(c.bits), c.text) << c.bits;
  EXPECT_LE(guiAttributeText(0x27).size(), 49u);
  NLTerm();
  coreGlobalTerm();
}

// The pictures of the dialogs, one child each (a dialog shown after another
// in the same display is not always painted before its picture is taken).
TEST_F(AdminDialogs, PicturesOfTheDialogs) {
  if (!std::getenv("VLD_SHOTS_DIR")) GTEST_SKIP() << "VLD_SHOTS_DIR names no folder for the pictures";
  for (const ChoiceCase &c : kChoices) {
    GuiRun run = runner.runDialogs([&c](Script &s) {
      s.robot->Then([&c]() {
        picture(c.name);
        CTestRobot::Click(active(), c.cancelId);
      });
      uint32_t choice = 0, activate = 0;
      c.run(&choice, &activate);
    });
    EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
    EXPECT_TRUE(std::filesystem::exists(std::string(std::getenv("VLD_SHOTS_DIR")) + "/dialog-" + c.name + ".png"));
  }
  GuiRun run = runner.runDialogs([](Script &s) {
    s.robot->Then([]() {
      picture("nodename");
      CTestRobot::Click(active(), guiids::kNodeNameCancel);
    });
    char node[65] = "NODE1";
    cgRunNodeNameDialog(node, sizeof node, "");
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
}

}  // namespace

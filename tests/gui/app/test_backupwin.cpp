// The backup window end to end, under Xvfb against the test server: the
// user opens Backup, ticks a folder of a temporary drive in the tree, picks
// the selective backup and presses Backup; the server then holds the
// folder's files and nothing else.

#include "activwin.h"
#include "app_support.h"
#include "guibackw.h"
#include "guihooks.h"
#include "guirc.h"
#include "guiwin.h"
#include "guiprompt.h"
#include "srvinv.h"
#include "testserver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using vldguitest::GuiRun;
using vldguitest::Script;

namespace {

bool has(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

DChildBackupTreeFrame *backupFrame() {
  auto *mdi = dynamic_cast<CMDIFrameWnd *>(AfxGetMainWnd());
  return mdi ? dynamic_cast<DChildBackupTreeFrame *>(mdi->MDIGetActive()) : nullptr;
}

HTREEITEM childNamed(CTreeCtrl &t, HTREEITEM parent, const std::string &part) {
  for (HTREEITEM h = t.GetChildItem(parent); h; h = t.GetNextSiblingItem(h))
    if (t.GetItemText(h).str().find(part) != std::string::npos) return h;
  return nullptr;
}

// The item of the fixed drives' group under the node.
HTREEITEM fixedGroup(DHierArrayView *tree) {
  CTreeCtrl &t = tree->GetTreeCtrl();
  for (HTREEITEM h = t.GetChildItem(t.GetRootItem()); h; h = t.GetNextSiblingItem(h))
    if (tree->Model()->cgGetItemKind(tree->NodeOf(h)) == GUI_ITEM_GROUP4) return h;
  return nullptr;
}

bool stateIconPoint(CTreeCtrl &t, HTREEITEM item, CPoint &out) {
  RECT row{};
  if (!t.GetItemRect(item, &row, FALSE)) return false;
  for (int x = 0; x < row.right; ++x) {
    UINT flags = 0;
    const CPoint p(x, (row.top + row.bottom) / 2);
    if (t.HitTest(p, &flags) == item && (flags & TVHT_ONITEMSTATEICON)) {
      out = p;
      return true;
    }
  }
  return false;
}

// How the backup's detailed status window stands in its tab: "fits" when
// every control is inside the window's client area and the form starts at
// its top (not scrolled), else what is wrong.
std::string statusWindowLooks() {
  auto *mdi = dynamic_cast<CMDIFrameWnd *>(AfxGetMainWnd());
  CMDIChildWnd *child = mdi ? mdi->MDIGetActive() : nullptr;
  auto *view = child ? dynamic_cast<DActivityHigh *>(child->GetActiveView()) : nullptr;
  if (!view) return "none";
  AfxPumpPending();
  CRect client;
  view->GetClientRect(&client);
  CPoint origin(0, 0);
  view->ClientToScreen(&origin);
  std::string faults;
  int top = 1 << 20;
  for (CWnd *c : view->GetChildren()) {
    if (!c->IsWindowVisible()) continue;
    CRect r;
    c->GetWindowRect(&r);
    top = std::min(top, static_cast<int>(r.top - origin.y));
    if (r.bottom - origin.y > client.bottom || r.right - origin.x > client.right)
      faults += " " + std::to_string(c->GetDlgCtrlID()) + " cut";
  }
  if (top < 4) faults += " scrolled (top " + std::to_string(top) + ")";
  return faults.empty() ? "fits" : faults;
}

TEST(BackupWindowTest, TickAFolderAndRunASelectiveBackup) {
  auto server = vldguitest::startTestServer(21000);
  ASSERT_TRUE(server);
  vldguitest::GuiRunner runner;
  const std::string drive = runner.file("c");
  std::filesystem::create_directories(drive + "/data/deep");
  std::filesystem::create_directories(drive + "/other");
  vldtest::writeFile(drive + "/data/f1.txt", "first file");
  vldtest::writeFile(drive + "/data/deep/f2.txt", "second file");
  vldtest::writeFile(drive + "/other/skip.txt", "not chosen");
  runner.setEnv("VLDPLAT_DRIVES", "C=/,label=SYSTEM;D=" + drive + ",type=NTFS,label=DATA");
  runner.writeOptions("LANGUAGE AMENG\nNODENAME node1\nTCPSERVERADDRESS 127.0.0.1\nTCPPORT " +
                      std::to_string(server->port()) + "\nPASSWORDACCESS PROMPT\n");
  // A picture of the window, when VLD_SHOTS_DIR names a folder for it.
  const char *shots = std::getenv("VLD_SHOTS_DIR");
  const std::string picture = shots ? std::string(shots) + "/backup-window.png" : std::string();

  GuiRun run = runner.run({}, [&](Script &s) {
    s.robot->Then([]() {
      CTestRobot::Type(CTestRobot::Active(), guiids::kPasswordEdit, "secret");
      CTestRobot::Click(CTestRobot::Active(), IDOK);
    });
    s.robot->Then([]() { CTestRobot::Menu(AfxGetMainWnd(), 32784); });
    // The window is open: open the fixed drives and drive D:.
    s.robot->Then([s]() {
      DChildBackupTreeFrame *f = backupFrame();
      if (!f || !f->treePane) return s.note("NO-WINDOW");
      CString title;
      f->GetWindowText(title);
      s.note("WINDOW " + title.str());
      CTreeCtrl &t = f->treePane->GetTreeCtrl();
      HTREEITEM fixed = fixedGroup(f->treePane);
      if (!fixed) return s.note("NO-GROUP");
      t.Expand(fixed, TVE_EXPAND);
      if (HTREEITEM d = childNamed(t, fixed, "(D:)")) t.Expand(d, TVE_EXPAND);
    });
    // A click on the folder's state picture, then Selective and Backup.
    // Each step queues the next itself: a picture or a run pumps the
    // messages, and the robot would play a queued step in the middle.
    s.robot->Then([s, picture]() {
      DChildBackupTreeFrame *f = backupFrame();
      if (!f) return s.note("NO-WINDOW");
      CTreeCtrl &t = f->treePane->GetTreeCtrl();
      HTREEITEM data = childNamed(t, childNamed(t, fixedGroup(f->treePane), "(D:)"), "data");
      CPoint box;
      if (!data || !stateIconPoint(t, data, box)) return s.note("NO-FOLDER");
      // The folders are read: the status line no longer says it reads them.
      s.note("STATUS '" + f->statusBar.GetPaneText(0).str() + "'");
      CTestRobot::ClickAt(f->treePane, box);
      s.note("TICKED " + std::to_string(t.GetItemState(data, TVIS_STATEIMAGEMASK) >> 12));
      CComboBox *combo = dynamic_cast<CComboBox *>(f->dialogBar.GetDlgItem(bwid::kTypeCombo));
      s.note("TYPES " + std::to_string(combo ? combo->GetCount() : -1));
      CTestRobot::Select(&f->dialogBar, bwid::kTypeCombo, 2);
      if (!picture.empty()) AfxSaveWindowPicture(AfxGetMainWnd(), picture.c_str());
      s.robot->Then([s]() {
        DChildBackupTreeFrame *frame = backupFrame();
        if (!frame) return s.note("NO-WINDOW");
        CTestRobot::Click(&frame->dialogBar, bwid::kBackup);
        s.note("RAN");
        s.note("STATUS-WINDOW " + statusWindowLooks());
        if (const char *shotsDir = std::getenv("VLD_SHOTS_DIR"))
          AfxSaveWindowPicture(AfxGetMainWnd(), (std::string(shotsDir) + "/backup-status-end.png").c_str());
        s.robot->Then([]() { CTestRobot::Menu(AfxGetMainWnd(), 57665); });
      });
    });
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "WINDOW Backup")) << run.log;
  EXPECT_TRUE(has(run.log, "TICKED 1")) << run.log;
  EXPECT_TRUE(has(run.log, "TYPES 3")) << run.log;
  EXPECT_TRUE(has(run.log, "RAN")) << run.log;
  EXPECT_TRUE(has(run.log, "STATUS-WINDOW fits\n")) << run.log;
  EXPECT_TRUE(has(run.log, "STATUS '")) << run.log;
  EXPECT_FALSE(has(run.log, "STATUS 'Reading")) << run.log;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;

  std::set<std::string> active;
  for (const auto &fs : server->inventory().fileSpaces("NODE1"))
    for (const auto &r : server->inventory().objects(fs.id))
      if (r.repo == 11 && r.state == 1) active.insert(r.hl + "|" + r.ll);
  // The folder, its subfolder and their files; nothing of the other folder.
  EXPECT_EQ(active, (std::set<std::string>{"\\|DATA", "\\DATA\\|DEEP", "\\DATA\\|F1.TXT",
                                           "\\DATA\\DEEP\\|F2.TXT"}));
}

// The main frame's status line, or "-" without one.
std::string mainStatus() {
  auto *main = dynamic_cast<DMainFrame *>(AfxGetMainWnd());
  return main && main->m_wndStatusBar.GetSafeHwnd() ? main->m_wndStatusBar.GetPaneText(0).str() : "-";
}

// The backup window's tree shows a path in the main status line while the
// window is open; closed, the window takes its text with it and the line is
// idle (empty) again.
TEST(BackupWindowTest, TheStatusLineForgetsAClosedWindow) {
  auto server = vldguitest::startTestServer(21000);
  ASSERT_TRUE(server);
  vldguitest::GuiRunner runner;
  const std::string drive = runner.file("c");
  std::filesystem::create_directories(drive + "/data");
  runner.setEnv("VLDPLAT_DRIVES", "C=/,label=SYSTEM;D=" + drive + ",type=NTFS,label=DATA");
  runner.writeOptions(vldguitest::serverOptions(*server) + "PASSWORDACCESS PROMPT\n");
  GuiRun run = runner.run({}, [&](Script &s) {
    s.robot->Then([s]() {
      s.note("HUB-STATUS '" + mainStatus() + "'");
      CTestRobot::Type(CTestRobot::Active(), guiids::kPasswordEdit, "secret");
      CTestRobot::Click(CTestRobot::Active(), IDOK);
    });
    s.robot->Then([]() { CTestRobot::Menu(AfxGetMainWnd(), 32784); });
    s.robot->Then([s]() {
      DChildBackupTreeFrame *f = backupFrame();
      if (!f || !f->treePane) return s.note("NO-WINDOW");
      CTreeCtrl &t = f->treePane->GetTreeCtrl();
      HTREEITEM fixed = fixedGroup(f->treePane);
      if (!fixed) return s.note("NO-GROUP");
      t.Expand(fixed, TVE_EXPAND);
      if (HTREEITEM d = childNamed(t, fixed, "(D:)")) t.Expand(d, TVE_EXPAND);
      s.note("OPEN-STATUS '" + mainStatus() + "'");
      // Hidden, as behind the progress of its run, it says nothing there.
      f->form->Hide();
      s.note("HIDDEN-STATUS '" + mainStatus() + "'");
      f->form->Show();
      CTestRobot::Menu(AfxGetMainWnd(), ID_FILE_CLOSE);
      vldguitest::whenReady(s, []() { return backupFrame() == nullptr; }, [s]() {
        s.note("CLOSED-STATUS '" + mainStatus() + "'");
        s.robot->Then([]() { CTestRobot::Menu(AfxGetMainWnd(), 57665); });
      }, "the backup window to close");
    });
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "HUB-STATUS ''\n")) << run.log;
  EXPECT_TRUE(has(run.log, "OPEN-STATUS '")) << run.log;
  EXPECT_FALSE(has(run.log, "OPEN-STATUS ''")) << "the open window shows where it is; " << run.log;
  EXPECT_TRUE(has(run.log, "HIDDEN-STATUS ''\n")) << run.log;
  EXPECT_TRUE(has(run.log, "CLOSED-STATUS ''\n")) << run.log;
  EXPECT_FALSE(has(run.log, "GAVE UP")) << run.log;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
}

// The user signs on, opens Backup, ticks folder "data" of drive D: and
// picks the selective backup; then presses Backup, and `after` runs once
// the run, which ends inside the click, is over.
void backUpTheDataFolder(Script s, std::function<void()> after) {
  s.robot->Then([]() {
    CTestRobot::Type(CTestRobot::Active(), guiids::kPasswordEdit, "secret");
    CTestRobot::Click(CTestRobot::Active(), IDOK);
  });
  s.robot->Then([]() { CTestRobot::Menu(AfxGetMainWnd(), 32784); });
  s.robot->Then([s, after]() {
    DChildBackupTreeFrame *f = backupFrame();
    if (!f || !f->treePane) return s.note("NO-WINDOW");
    CTreeCtrl &t = f->treePane->GetTreeCtrl();
    HTREEITEM fixed = fixedGroup(f->treePane);
    if (!fixed) return s.note("NO-GROUP");
    t.Expand(fixed, TVE_EXPAND);
    if (HTREEITEM d = childNamed(t, fixed, "(D:)")) t.Expand(d, TVE_EXPAND);
    s.robot->Then([s, after]() {
      DChildBackupTreeFrame *frame = backupFrame();
      if (!frame) return s.note("NO-WINDOW");
      CTreeCtrl &tree = frame->treePane->GetTreeCtrl();
      HTREEITEM data = childNamed(tree, childNamed(tree, fixedGroup(frame->treePane), "(D:)"), "data");
      CPoint box;
      if (!data || !stateIconPoint(tree, data, box)) return s.note("NO-FOLDER");
      CTestRobot::ClickAt(frame->treePane, box);
      CTestRobot::Select(&frame->dialogBar, bwid::kTypeCombo, 2);
      s.robot->Then([s, after]() {
        DChildBackupTreeFrame *w = backupFrame();
        if (!w) return s.note("NO-WINDOW");
        CTestRobot::Click(&w->dialogBar, bwid::kBackup);
        s.note("RAN");
        after();
      });
    });
  });
}

// The rates a backup teaches the estimate are in "vld.ini" as soon as the
// run ends: a client killed afterwards loses none of them, and the user's
// own lines of the file stay.
TEST(BackupWindowTest, RatesLearnedByABackupOutliveAKilledClient) {
  auto server = vldguitest::startTestServer(21000);
  ASSERT_TRUE(server);
  vldguitest::GuiRunner runner;
  const std::string drive = runner.file("c");
  std::filesystem::create_directories(drive + "/data");
  for (int i = 0; i < 20; ++i) vldtest::writeFile(drive + "/data/f" + std::to_string(i) + ".txt", std::string(5000, 'x'));
  vldtest::writeFile(runner.file("vld.ini"), "# kept by the user\nOTHER.transferRate=77\n");
  runner.setEnv("VLDPLAT_DRIVES", "C=/,label=SYSTEM;D=" + drive + ",type=NTFS,label=DATA");
  runner.writeOptions(vldguitest::serverOptions(*server) + "PASSWORDACCESS PROMPT\n");
  GuiRun run = runner.run({}, [&](Script &s) { backUpTheDataFolder(s, []() { kill(getpid(), SIGKILL); }); });
  EXPECT_EQ(run.exitCode, -1) << "killed; " << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "RAN")) << run.log;
  EXPECT_FALSE(has(run.log, "NO-")) << run.log;
  std::set<std::string> objects;
  for (const auto &fs : server->inventory().fileSpaces("NODE1"))
    for (const auto &r : server->inventory().objects(fs.id))
      if (r.repo == 11 && r.state == 1) objects.insert(r.ll);
  EXPECT_TRUE(objects.count("F19.TXT")) << "the backup ran to its end";
  const std::string ini = vldtest::readFile(runner.file("vld.ini"));
  EXPECT_EQ(ini.rfind("# kept by the user\nOTHER.transferRate=77\n", 0), 0u) << ini;
  for (const char *key : {".readWriteRate=", ".startTime=", ".dataBaseTime=", ".runWeight="})
    EXPECT_TRUE(has(ini, key)) << key << " missing from:\n" << ini;
  EXPECT_FALSE(std::filesystem::exists(runner.file("vld.ini.tmp")));
}

// A home folder holds links, a link whose target is gone, a FIFO and a
// socket. Opening it raises no message box, and the tree and the list show
// what a backup would take: with FOLLOWSYMBOLIC NO the links stay out, and
// the FIFO and the socket are never objects to back up.
TEST(BackupWindowTest, OpeningAFolderWithLinksAndSpecialFilesRaisesNoBox) {
  auto server = vldguitest::startTestServer(21000);
  ASSERT_TRUE(server);
  vldguitest::GuiRunner runner;
  const std::string drive = runner.file("c");
  const std::string home = drive + "/home";
  std::filesystem::create_directories(home + "/sub");
  vldtest::writeFile(home + "/plain.txt", "a file");
  vldtest::writeFile(home + "/sub/inner.txt", "a file below");
  std::filesystem::create_symlink(home + "/plain.txt", home + "/link.txt");
  std::filesystem::create_symlink(home + "/nowhere", home + "/gone");
  std::filesystem::create_directory_symlink(home + "/sub", home + "/sublink");
  ASSERT_EQ(::mkfifo((home + "/pipe").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = home + "/sock";
  if (sockPath.size() < sizeof addr.sun_path) {
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sockPath.c_str());
    EXPECT_EQ(::bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  }
  runner.setEnv("VLDPLAT_DRIVES", "C=/,label=SYSTEM;D=" + drive + ",type=NTFS,label=DATA");
  runner.writeOptions("LANGUAGE AMENG\nNODENAME node1\nTCPSERVERADDRESS 127.0.0.1\nTCPPORT " +
                      std::to_string(server->port()) + "\nPASSWORDACCESS PROMPT\n");

  GuiRun run = runner.run({}, [&](Script &s) {
    s.robot->Then([]() {
      CTestRobot::Type(CTestRobot::Active(), guiids::kPasswordEdit, "secret");
      CTestRobot::Click(CTestRobot::Active(), IDOK);
    });
    s.robot->Then([]() { CTestRobot::Menu(AfxGetMainWnd(), 32784); });
    s.robot->Then([s]() {
      DChildBackupTreeFrame *f = backupFrame();
      if (!f || !f->treePane) return s.note("NO-WINDOW");
      CTreeCtrl &t = f->treePane->GetTreeCtrl();
      HTREEITEM fixed = fixedGroup(f->treePane);
      if (!fixed) return s.note("NO-GROUP");
      t.Expand(fixed, TVE_EXPAND);
      HTREEITEM d = childNamed(t, fixed, "(D:)");
      if (!d) return s.note("NO-DRIVE");
      t.Expand(d, TVE_EXPAND);
      HTREEITEM h = childNamed(t, d, "home");
      if (!h) return s.note("NO-HOME");
      t.Expand(h, TVE_EXPAND);
      // A click on the folder's name shows its contents in the list.
      RECT text{};
      if (!t.GetItemRect(h, &text, TRUE)) return s.note("NO-RECT");
      CTestRobot::ClickAt(f->treePane, CPoint((text.left + text.right) / 2, (text.top + text.bottom) / 2));
      auto listed = []() {
        DChildBackupTreeFrame *frame = backupFrame();
        return frame && frame->listPane && frame->listPane->GetListCtrl().GetItemCount() > 0;
      };
      vldguitest::whenReady(s, listed, [s]() {
        DChildBackupTreeFrame *frame = backupFrame();
        if (!frame) return s.note("NO-WINDOW");
        CTreeCtrl &tree = frame->treePane->GetTreeCtrl();
        HTREEITEM homeItem = childNamed(tree, childNamed(tree, fixedGroup(frame->treePane), "(D:)"), "home");
        for (HTREEITEM c = tree.GetChildItem(homeItem); c; c = tree.GetNextSiblingItem(c))
          s.note("TREE " + tree.GetItemText(c).str());
        CListCtrl &list = frame->listPane->GetListCtrl();
        for (int i = 0; i < list.GetItemCount(); ++i) s.note("LIST " + list.GetItemText(i, 0).str());
        s.note("LISTED");
        s.robot->Then([]() { CTestRobot::Menu(AfxGetMainWnd(), 57665); });
      }, "the folder's list");
    });
  });
  ::close(sock);
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "LISTED")) << run.log;
  EXPECT_FALSE(has(run.log, "BOX ")) << run.log;
  std::set<std::string> tree, list;
  std::istringstream lines(run.log);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("TREE ", 0) == 0) tree.insert(line.substr(5));
    if (line.rfind("LIST ", 0) == 0) list.insert(line.substr(5));
  }
  EXPECT_EQ(tree, (std::set<std::string>{"sub"})) << run.log;
  EXPECT_EQ(list, (std::set<std::string>{"plain.txt"})) << "folders are in the tree; " << run.log;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
}

// The vldserver program in a process of its own, on the first port from
// firstPort on that it can listen on (the client's TCPPORT takes 1000 to
// 32767), with node NODE1 (password SECRET) and the challenge on. Stopped
// (and waited for) at the latest when the object goes.
class ServerProcess {
 public:
  ServerProcess(const std::string &dir, uint16_t firstPort) {
    const std::string config = dir + "/server.cfg", out = dir + "/server.out";
    vldtest::writeFile(config, "authentication on\nnode NODE1 SECRET\n");
    for (uint32_t p = firstPort + static_cast<uint32_t>(getpid()) % 2000u; p < 32767 && port_ == 0; ++p) {
      std::remove(out.c_str());
      pid_ = fork();
      if (pid_ == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        const std::string port = std::to_string(p);
        ::execl(VLDSERVER_FILE, VLDSERVER_FILE, "--port", port.c_str(), "--config", config.c_str(),
                static_cast<char *>(nullptr));
        ::_exit(127);
      }
      // It says where it listens, or ends when the port is taken.
      for (;;) {
        if (vldtest::readFile(out).find("listening on 127.0.0.1 port " + std::to_string(p)) != std::string::npos) {
          port_ = static_cast<uint16_t>(p);
          break;
        }
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }
  ~ServerProcess() { stop(); }
  ServerProcess(const ServerProcess &) = delete;
  ServerProcess &operator=(const ServerProcess &) = delete;
  uint16_t port() const { return port_; }
  // Stops the server as its operator would (SIGTERM) and waits until it has
  // ended: from then on every connection to its port is refused.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

// The detailed or the summary progress window of the run, or null.
DActivityWindow *activityWindow() {
  auto *mdi = dynamic_cast<CMDIFrameWnd *>(AfxGetMainWnd());
  CMDIChildWnd *child = mdi ? mdi->MDIGetActive() : nullptr;
  return child ? dynamic_cast<DActivityWindow *>(child->GetActiveView()) : nullptr;
}

// The status line and the Stop button of the detailed and of the summary
// window.
constexpr UINT kHighStatus = 1543, kHighStop = 1228, kLowStatus = 1880, kLowStop = 1188;

// What the run's pumps look at while the backup runs in the child: each new
// text of the progress window's status line is noted; once the window says
// the first object is being sent, the test process is asked to stop the
// server and the run waits until it has; once the status has counted
// `stopAt` reconnection attempts (or, should it never count, after many
// pumps of reconnection texts) the user presses Stop.
struct ReconnectWatch {
  std::function<void(const std::string &)> note;
  std::string sending, reconnecting, last;
  int askFd = -1, doneFd = -1;
  bool serverStopped = false, stopPressed = false;
  int stopAt = 3, reconnectPumps = 0;
};
ReconnectWatch g_watch;

int watchReconnection() {
  ReconnectWatch &w = g_watch;
  if (DActivityWindow *view = activityWindow()) {
    // The texts as the client's repository words them (read once it is
    // open); the attempt's text comes with a number already put in.
    if (w.sending.empty()) {
      w.sending = guiGetMessageText(15180);
      const std::string attempt = guiGetMessageText(15189);
      w.reconnecting = attempt.substr(0, attempt.find_first_of("0123456789%"));
    }
    const bool high = view->GetDlgItem(kHighStatus) != nullptr;
    CString text;
    if (CWnd *line = view->GetDlgItem(high ? kHighStatus : kLowStatus)) line->GetWindowText(text);
    const std::string status = text.str();
    if (status != w.last) {
      w.last = status;
      w.note("STATUS " + status);
    }
    if (!w.serverStopped && status == w.sending) {
      w.serverStopped = true;
      char c = 's';
      if (::write(w.askFd, &c, 1) != 1 || ::read(w.doneFd, &c, 1) != 1) w.note("NO-STOP");
      w.note("SERVER-STOPPED");
    }
    if (!w.stopPressed && status.rfind(w.reconnecting, 0) == 0) {
      const int attempt = std::atoi(status.c_str() + w.reconnecting.size());
      if (attempt >= w.stopAt || ++w.reconnectPumps > 300) {
        w.stopPressed = true;
        // A picture of the window as it counts, when VLD_SHOTS_DIR names a folder for it.
        if (const char *shots = std::getenv("VLD_SHOTS_DIR"))
          AfxSaveWindowPicture(AfxGetMainWnd(), (std::string(shots) + "/backup-reconnecting.png").c_str());
        CTestRobot::Click(view, high ? kHighStop : kLowStop);
        w.note("STOP-PRESSED");
      }
    }
  }
  return AfxHasPendingMessage() ? 1 : 0;
}

// The attempt numbers the status line showed, in order.
std::vector<int> attemptsShown(const std::string &log) {
  static const std::string kPrefix = "STATUS Reconnecting to the server, attempt ";
  std::vector<int> shown;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(kPrefix, 0) == 0) shown.push_back(std::atoi(line.c_str() + kPrefix.size()));
  return shown;
}

// The server goes down while a backup runs: the progress window's status
// counts the reconnection attempts 1, 2, 3 as they are made (the wait before
// each is cut short through VLD_RESTART_INTERVAL_MS); Stop ends the run and
// the client stays up.
TEST(BackupWindowTest, AServerStoppedDuringARunIsRetriedWithTheAttemptsCounted) {
  vldguitest::GuiRunner runner;
  std::filesystem::create_directories(runner.file("server"));
  ServerProcess server(runner.file("server"), 21500);
  ASSERT_NE(server.port(), 0);
  const std::string drive = runner.file("c");
  std::filesystem::create_directories(drive + "/data");
  for (int i = 0; i < 20; ++i) vldtest::writeFile(drive + "/data/f" + std::to_string(i) + ".txt", "some data");
  runner.setEnv("VLDPLAT_DRIVES", "C=/,label=SYSTEM;D=" + drive + ",type=NTFS,label=DATA");
  // A connection the server cut is noticed at once, and each attempt is
  // made after a twentieth of a second instead of fifteen seconds.
  runner.setEnv("VLDPLAT_ZEROREADWAIT", "200");
  runner.setEnv("VLD_RESTART_INTERVAL_MS", "50");
  runner.writeOptions("LANGUAGE AMENG\nNODENAME node1\nTCPSERVERADDRESS 127.0.0.1\nTCPPORT " +
                      std::to_string(server.port()) + "\nPASSWORDACCESS PROMPT\nCOMMRESTARTDURATION 9999\n");

  // The child asks through one pipe for the server to be stopped, and
  // learns through the other that it has.
  int ask[2], done[2];
  ASSERT_EQ(::pipe(ask), 0);
  ASSERT_EQ(::pipe(done), 0);
  std::thread stopper([&] {
    char c;
    while (::read(ask[0], &c, 1) == 1 && c == 's') {
      server.stop();
      if (::write(done[1], &c, 1) != 1) break;
    }
  });

  GuiRun run = runner.run({}, [&](Script &s) {
    g_watch.note = s.note;
    g_watch.askFd = ask[1];
    g_watch.doneFd = done[0];
    guiSetYieldSeams({nullptr, watchReconnection, nullptr});
    // The run, the stopped server and the reconnection all happen inside
    // the click on Backup.
    backUpTheDataFolder(s, [s]() { s.robot->Then([]() { CTestRobot::Menu(AfxGetMainWnd(), 57665); }); });
  });
  char quit = 'q';
  EXPECT_EQ(::write(ask[1], &quit, 1), 1);
  stopper.join();
  for (int fd : {ask[0], ask[1], done[0], done[1]}) ::close(fd);

  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "SERVER-STOPPED")) << run.log;
  EXPECT_TRUE(has(run.log, "STOP-PRESSED")) << run.log;
  EXPECT_TRUE(has(run.log, "RAN")) << run.log;
  // Counted from 1, one more for each attempt.
  const std::vector<int> shown = attemptsShown(run.log);
  ASSERT_GE(shown.size(), 3u) << run.log;
  for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], static_cast<int>(i) + 1) << run.log;
  EXPECT_FALSE(has(run.log, "NO-")) << run.log;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
}

}  // namespace

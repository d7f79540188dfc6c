// The backup windows under Xvfb: the client runs in a child process against
// the test server and the robot plays the user. The incremental backup of
// the DOMAIN option from the menu with its progress window counting as the
// run goes and the estimate learned from it; the progress windows driven
// through their holder (stop, skip, switching, failures, the failed list);
// the archive-delete window after Yes and after No; the wait-for-media and
// estimation dialogs on their own.

#include "activwin.h"
#include "adelwin.h"
#include "app_support.h"
#include "backcont.h"
#include "cuarch.h"
#include "cufs.h"
#include "cutxn.h"
#include "estdlg.h"
#include "failview.h"
#include "files_support.h"
#include "guisrc.h"
#include "guiprompt.h"
#include "inv_support.h"
#include "mediadlg.h"
#include "session.h"
#include "cucommon.h"
#include "srvinv.h"
#include "vdrc.h"
#include "window_support.h"
#include "workwin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using vldguitest::GuiRun;
using vldguitest::Script;
using selwintest::enabledOf;
using selwintest::textOf;

namespace {

bool has(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

// Where pictures of the windows go: the folder named by VLDGUI_BACKUP_PICTURES,
// else the run's own folder.
std::string pictureFolder(vldguitest::GuiRunner &runner) { return selwintest::pictureFolder(runner.file("")); }

// The test server with NODE1 (no password) and the client's drives: C: the
// computer's root (the client's folder and files are there), D: the tree
// to back up. Archived copies are put into the server through a
// session that is closed again before the client starts: nothing of it may
// live on in the client's process.
class BackupWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vldsrv::ServerConfig cfg = selwintest::nodeServerConfig();
    server = selwintest::startServer(cfg, 20000, 10000);
    ASSERT_TRUE(server) << "no port for the test server";
    const std::string c = tree.file("c");
    std::filesystem::create_directories(c + "/docs");
    std::filesystem::create_directories(c + "/other");
    for (int i = 0; i < 12; ++i)
      vldtest::writeFile(c + "/docs/f" + std::to_string(i) + ".txt", std::string(2000 + 100 * i, 'a' + i));
    // Large enough that sending it takes measurable time: a rate is learned
    // only from a transfer time that can carry it.
    std::string xray;
    for (int i = 0; i < (16 << 20) / 4; ++i) xray += "xray";
    vldtest::writeFile(c + "/other/x.txt", xray);
    runner.setEnv("VLDPLAT_DRIVES", "C=/,type=NTFS;D=" + c + ",type=NTFS");
    runner.setEnv("VLDPLAT_OS", "NT");
    runner.setEnv("VLDPLAT_COMPUTER", "TESTPC");
    runner.setEnv("VLDPLAT_USER", "tester");
    runner.writeOptions(selwintest::clientOptions(server->port()) + "DOMAIN D:\n");
  }
  void TearDown() override {
    if (server) server->stop();
  }
  std::set<std::string> active() {
    std::set<std::string> out;
    for (const auto &fs : server->inventory().fileSpaces("NODE1"))
      for (const auto &r : server->inventory().objects(fs.id))
        if (r.repo == 11 && r.state == 1) out.insert(r.hl + "|" + r.ll);
    return out;
  }
  std::multiset<std::string> archived() {
    std::multiset<std::string> out;
    for (const auto &fs : server->inventory().fileSpaces("NODE1"))
      for (const auto &r : server->inventory().objects(fs.id))
        if (r.repo == 10) out.insert(r.description + " " + r.hl + r.ll);
    return out;
  }
  // A file space of NODE1 with archived objects: (high-level, low-level,
  // description) each, and a fourth entry for a folder. The sessions run in processes of their own: what
  // they leave in memory must not be inherited by the client's process.
  void archive(const char *fsName, const std::vector<std::vector<std::string>> &files) {
    inSession([&](sessObj *s) {
      uint8_t attr[8] = {0, 0, 0, 0, 0, 0, 0, 4};
      ASSERT_EQ(cuFSAdd(s, fsName, "NTFS", attr, 8, '\\', 1252, 0, 0, 0, 0), 0);
    });
    int32_t fs = 0;
    for (const auto &f : server->inventory().fileSpaces("NODE1"))
      if (f.name == fsName) fs = static_cast<int32_t>(f.id);
    ASSERT_NE(fs, 0);
    inSession([&](sessObj *s) {
      for (const auto &file : files) {
        std::unique_ptr<FileSpec, void (*)(FileSpec *)> f(fmNewFileSpec("D:", file[0].c_str(), file[1].c_str()),
                                                           [](FileSpec *p) { fmDeleteFileSpec(p); });
        fmSetFsID(f.get(), fs);
        const uint8_t type = file.size() > 3 ? CU_OBJ_DIR : CU_OBJ_FILE;
        const auto data = filestest::attributeData(file[0], file[1], 0, type);
        ASSERT_EQ(cuBeginTxn(s), 0);
        ASSERT_EQ(cuArchIns(s, f.get(), type, 1, 12, nullptr, file[2].c_str(), data.data(),
                            static_cast<uint16_t>(data.size()), 0, 0, 1),
                  0);
        uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
        ASSERT_EQ(cuEndTxn(s, &vote, &reason), 0);
        ASSERT_EQ(vote, TXN_VOTE_COMMIT);
      }
    });
  }
  void inSession(const std::function<void(sessObj *)> &work) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      signedOn(work);
      std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the session's work failed";
  }
  void signedOn(const std::function<void(sessObj *)> &work) {
    filestest::CurrentOptions options;
    OptionValues *v = options.values();
    v->tcpPortNum = server->port();
    std::snprintf(v->tcpServerAddr, sizeof v->tcpServerAddr, "127.0.0.1");
    std::snprintf(v->machineName, sizeof v->machineName, "node1");
    sessObj *s = sessNew(v);
    ASSERT_NE(s, nullptr);
    vldtest::ScopeExit close([s] {
      s->sessClose(s);
      sessDelete(s);
    });
    s->sessSetPassword(s, "SECRET");
    s->sessSetConnParams(s, v->tcpServerAddr, static_cast<uint32_t>(v->tcpPortNum), v->machineName, 1, 0,
                         v->language);
    ASSERT_TRUE(s->sessInit(s) == 0 && s->sessOpen(s) == 0 && cuIdentify(s) == 0 && cuIdentifyResp(s) == 0 &&
                cuSignOn(s) == 0);
    if (s->sessGetByte(s, sessSignOnKind) == 2 && s->sessTestServerCap(s, 6)) {
      ASSERT_TRUE(cuSignOnEhanched(s) == 0 && cuSignOnResp(s) == 0);
    }
    ASSERT_TRUE(cuGetSignOnResp(s) == 0 && cuAuthResult(s) == 0);
    work(s);
  }

  std::unique_ptr<vldsrv::TestServer> server;
  vldtest::TempDir tree;
  vldguitest::GuiRunner runner;
};

// ---------------------------------------------------------------- stand-ins

// The holder the client makes, noting what the detailed window shows after
// each update and taking its picture once the run is well under way.
class WatchingHolder : public DcgActivityController {
 public:
  WatchingHolder(DcgController *owner, Script s, std::string picture)
      : DcgActivityController(owner), s_(s), picture_(std::move(picture)) {}
  int cgUpdateBackup(DcgBackupDisplay d, uint32_t mask) override {
    const int reply = DcgActivityController::cgUpdateBackup(d, mask);
    DActivityWindow *v = CurrentView();
    const std::string sent = textOf(v, 1205);
    if (v && sent != lastSent_) {
      s_.note("RUNNING sent=" + sent + " inspected=" + textOf(v, 1204));
      lastSent_ = sent;
    }
    if (v && !pictured_ && d.sentCount >= 8) {
      pictured_ = true;
      AfxSaveWindowPicture(AfxGetMainWnd(), picture_.c_str());
      s_.note("PICTURE running");
    }
    return reply;
  }

 private:
  Script s_;
  std::string picture_, lastSent_;
  bool pictured_ = false;
};

class WatchingWindows : public DcgWorkWindows {
 public:
  WatchingWindows(Script s, std::string picture) : s_(s), picture_(std::move(picture)) {}
  DcgSelectionWindow *cgOpenSelection(int kind, DcgController *c) override {
    return guiWorkWindowSet()->cgOpenSelection(kind, c);
  }
  // The backup controller is offered: its incremental run needs no
  // selection window.
  int cgOffersSelection(int) override { return 1; }
  DcgProgressHolder *cgNewHolder(DcgController *c) override { return new WatchingHolder(c, s_, picture_); }
  void cgEstimate(DcgSelectionWindow *owner, DTreeDataSource *m) override {
    guiWorkWindowSet()->cgEstimate(owner, m);
  }

 private:
  Script s_;
  std::string picture_;
};

// A controller that answers its progress windows: the failed list opened
// on 3501 and filled from a list, the skip accepted or refused, and every
// code noted.
class AnsweringController : public DcgController {
 public:
  int cgMessage(int code, intptr_t arg) override {
    codes.push_back(code);
    if (code == runcode::kSkip) {
      skipName = reinterpret_cast<const char *>(arg);
      return skipReply;
    }
    if (code == runcode::kFailedList && holder && !failedList) {
      failedList = holder->cgOpenFailedList(this);
      for (const DcgFailedObject &f : failures)
        if (failedList) failedList->cgAddFailed(f);
    }
    if (code == runcode::kFailedClosed) failedList = nullptr;
    return 0;
  }
  DcgActivityController *holder = nullptr;
  DcgFailedListTarget *failedList = nullptr;
  std::vector<DcgFailedObject> failures;
  std::vector<int> codes;
  std::string skipName;
  int skipReply = 0;
};

CView *activeView() {
  auto *mdi = dynamic_cast<CMDIFrameWnd *>(AfxGetMainWnd());
  CMDIChildWnd *child = mdi ? mdi->MDIGetActive() : nullptr;
  return child ? child->GetActiveView() : nullptr;
}

// Signs on as NODE1 in the sign-on dialog, then runs step once the hub is
// up (start-up runs loops of its own before it).
void whenHubShown(Script s, std::function<void()> step);
void signOnThen(Script s, std::function<void()> step) {
  s.robot->Then([s, step]() {
    CTestRobot::Type(CTestRobot::Active(), guiids::kPasswordEdit, "secret");
    CTestRobot::Click(CTestRobot::Active(), IDOK);
    whenHubShown(s, step);
  });
}

void whenHubShown(Script s, std::function<void()> step) {
  vldguitest::whenReady(
      s, [] { CView *v = activeView(); return v && v->IsKindOf(RUNTIME_CLASS(DHubNormalView)); }, std::move(step),
      "the hub");
}

DcgBackupDisplay record(uint32_t sent, uint32_t failed, const char *name, int runKind = 2) {
  DcgBackupDisplay d{};
  d.runKind = runKind;
  d.inspectedCount = sent + failed;
  d.sentCount = sent;
  d.failedCount = failed;
  std::snprintf(d.fsDisplayName, sizeof d.fsDisplayName, "%s", "\\\\testpc\\c$");
  std::snprintf(d.highLevelName, sizeof d.highLevelName, "%s", "\\docs");
  std::snprintf(d.lowLevelName, sizeof d.lowLevelName, "%s", name);
  std::snprintf(d.statusText, sizeof d.statusText, "%s", "Sending...");
  if (failed) std::snprintf(d.lastErrorText, sizeof d.lastErrorText, "%s", "access denied");
  return d;
}

// ------------------------------------------------------------------ tests

// The hub's incremental backup: the progress window counts as the files go
// (its picture is taken in the middle of the run), ends with the totals and
// its close button; the server holds the files; the rates learned are kept
// under the server's name in "vld.ini", and the estimate of a selection
// shows a time made from them.
TEST_F(BackupWindowsTest, IncrementalFromTheMenuShowsItsProgressAndTeachesTheEstimate) {
  const std::string pictures = pictureFolder(runner);
  const std::string running = pictures + "/backup-progress-running.png", done = pictures + "/backup-progress-done.png",
                    estimate = pictures + "/backup-estimate.png";
  const std::string c = tree.file("c");
  GuiRun run = runner.run({}, [&](Script &s) {
    static WatchingWindows *watching = nullptr;
    signOnThen(s, [s, running, done, estimate, c]() mutable {
      watching = new WatchingWindows(s, running);
      guiSetWorkWindows(watching);
      CTestRobot::Menu(AfxGetMainWnd(), 32837);
      s.robot->Then([s, done, estimate, c]() mutable {
        auto *mdi = dynamic_cast<CMDIFrameWnd *>(AfxGetMainWnd());
        CMDIChildWnd *child = mdi ? mdi->MDIGetActive() : nullptr;
        CView *view = child ? child->GetActiveView() : nullptr;
        s.note(std::string("VIEW ") + (view ? view->GetRuntimeClass()->m_lpszClassName : "none"));
        CString title;
        if (child) child->GetWindowText(title);
        s.note("TITLE " + title.str());
        s.note("DONE sent=" + textOf(view, 1205) + " inspected=" + textOf(view, 1204) + " failed=" +
               textOf(view, 1207) + " caption=" + textOf(view, 1203) + " status=" + textOf(view, 1543));
        s.note("BUTTONS stop=" + textOf(view, 1228) + "/" + enabledOf(view, 1228) + " skip=" +
               enabledOf(view, 1227) + " summary=" + enabledOf(view, 1221) + " failed=" + enabledOf(view, 1211));
        AfxSaveWindowPicture(AfxGetMainWnd(), done.c_str());
        CTestRobot::Click(view, 1228);
        s.robot->Then([s, estimate, c]() mutable {
          auto *frame = dynamic_cast<CMDIFrameWnd *>(AfxGetMainWnd());
          CMDIChildWnd *active = frame ? frame->MDIGetActive() : nullptr;
          CView *shown = active ? active->GetActiveView() : nullptr;
          s.note(std::string("AFTER ") + (shown ? shown->GetRuntimeClass()->m_lpszClassName : "none"));
          // A selection of the docs folder, estimated from what was learned.
          auto *model = new DLocalTreeData(GUI_MODEL_BACKUP, nullptr);
          TreeNode root = model->cgAddSibling(nullptr, model->cgNewNodeItem("NODE1", 0));
          model->cgExpand(root, 0, 0);
          TreeNode fixed = model->cgGetFirstChild(root);
          model->cgExpand(fixed, 0, 0);
          TreeNode drive = model->cgGetFirstChild(fixed);
          while (drive && !has(model->cgGetItemName(drive), "D:") && !has(model->cgGetItemName(drive), "d$"))
            drive = model->cgGetNext(drive);
          model->cgExpand(drive, 0, 0);
          TreeNode docs = model->cgFindChild(drive, "\\docs");
          if (docs) model->cgSetSelType(docs, GUI_SEL_WHOLE, 1);
          s.robot->Then([s, estimate]() mutable {
            CWnd *d = CTestRobot::Active();
            s.note("ESTIMATE count=" + textOf(d, estids::kCount) + " size=" + textOf(d, estids::kSize) +
                   " time=" + textOf(d, estids::kTime) + " forget=" + enabledOf(d, estids::kForget));
            AfxPumpPending();
            s.note(std::string("ESTIMATE picture=") + (AfxSaveWindowPicture(d, estimate.c_str()) ? "saved" : "failed"));
            CTestRobot::Click(d, estids::kStop);
          });
          const int rc = cgRunEstimationDialog(nullptr, model);
          s.note("ESTIMATE rc=" + std::to_string(rc));
          delete model;
          CTestRobot::Menu(AfxGetMainWnd(), 57665);
        });
      });
    });
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
  // Counting as it went: more than one intermediate state, the picture
  // taken while the run was on.
  std::regex runningLine(R"(RUNNING sent=(\d+) )");
  std::set<int> seen;
  for (std::sregex_iterator it(run.log.begin(), run.log.end(), runningLine), end; it != end; ++it)
    seen.insert(std::stoi((*it)[1]));
  EXPECT_GE(seen.size(), 5u) << run.log;
  EXPECT_TRUE(has(run.log, "PICTURE running")) << run.log;
  const size_t files = active().size();
  ASSERT_GE(files, 15u) << "the drive's folders and files";
  EXPECT_TRUE(active().count("\\DOCS\\|F11.TXT"));
  const std::string n = std::to_string(files);
  EXPECT_TRUE(has(run.log, "VIEW DActivityHigh")) << run.log;
  EXPECT_TRUE(has(run.log, "TITLE Backup Status")) << run.log;
  EXPECT_TRUE(has(run.log, "DONE sent=" + n + " inspected=" + n + " failed=0 caption=Objects backed up:"))
      << run.log;
  EXPECT_TRUE(has(run.log, "BUTTONS stop=OK/on skip=off summary=off failed=off")) << run.log;
  EXPECT_TRUE(has(run.log, "|VEQ5014I The backup completed.")) << run.log;
  // Closing the finished run brings the hub back.
  EXPECT_TRUE(has(run.log, "AFTER DHubNormalView")) << run.log;
  // Learned under the server's name as the session gives it, kept when the
  // client ends.
  const std::string ini = vldtest::readFile(runner.file("vld.ini"));
  EXPECT_TRUE(std::regex_search(ini, std::regex(R"((^|\n)\S+\.transferRate=[1-9]\d*\n)"))) << ini;
  EXPECT_TRUE(std::regex_search(ini, std::regex(R"((^|\n)\S+\.dataBaseTime=)"))) << ini;
  EXPECT_TRUE(std::regex_search(run.log, std::regex(R"(ESTIMATE count=13 size=[0-9,.]+ time=\d\d:\d\d:\d\d forget=on)")))
      << run.log;
  EXPECT_TRUE(has(run.log, "ESTIMATE rc=0")) << run.log;
  EXPECT_TRUE(has(run.log, "ESTIMATE picture=saved")) << run.log;
}

// The progress windows as the statistics drive them: counts and names,
// the failed count red and the list of failures opened from the button,
// a stop that replies 101 at the next update, a skip the controller
// accepts or refuses, the switch to the summary and back keeping the
// state, an archive deletion without a skip, and the close after the end.
TEST_F(BackupWindowsTest, ProgressWindowsFollowTheirUpdatesAndButtons) {
  const std::string pictures = pictureFolder(runner);
  const std::string summary = pictures + "/backup-progress-summary.png", failed = pictures + "/backup-failed-list.png";
  GuiRun run = runner.run({}, [&](Script &s) {
    signOnThen(s, [s, summary, failed]() mutable {
      auto *owner = new AnsweringController;
      auto *holder = new DcgActivityController(owner);
      owner->holder = holder;
      holder->cgShowBackupProgress(nullptr);
      holder->cgSetRunKind(GUI_RUN_BACKUP);
      DActivityWindow *v = holder->CurrentView();
      s.note(std::string("OPEN ") + (v ? v->GetRuntimeClass()->m_lpszClassName : "none"));
      // A full refresh carries the deletions' count too, which would stand
      // in the sent count's place: the first update is the sending one.
      int reply = holder->cgUpdateBackup(record(3, 0, "\\f1.txt"), (bmask::kFull & ~bmask::kKind7) | bmask::kRestart);
      s.note("UPDATE reply=" + std::to_string(reply) + " sent=" + textOf(v, 1205) + " name=" + textOf(v, 1217) +
             " dir=" + textOf(v, 1215) + " failedlist=" + enabledOf(v, 1211));
      // A rate only over a time that can carry it: a few bytes in a few
      // microseconds give no figure, shown as "-".
      DcgBackupDisplay tiny = record(3, 0, "\\f1.txt");
      tiny.bytesTransferred = Num64{0, 932};
      tiny.networkTime = 1;
      tiny.elapsedTotal = 5000;
      holder->cgUpdateBackup(tiny, bmask::kRates);
      s.note("RATES tiny net='" + textOf(v, 1196) + "' all='" + textOf(v, 1541) + "'");
      DcgBackupDisplay timed = tiny;
      timed.bytesTransferred = Num64{0, 1024000};
      timed.networkTime = 20000;
      timed.elapsedTotal = 2000000;
      holder->cgUpdateBackup(timed, bmask::kRates);
      s.note("RATES timed net='" + textOf(v, 1196) + "' all='" + textOf(v, 1541) + "'");
      // Both the sent and the deletion counts: the deletions stay.
      DcgBackupDisplay both = record(3, 0, "\\f1.txt");
      both.kind7Count = 42;
      holder->cgUpdateBackup(both, bmask::kSent | bmask::kKind7);
      s.note("BOTH sent=" + textOf(v, 1205));
      holder->cgUpdateBackup(record(4, 2, "\\f2.txt"), bmask::kFull);
      AfxPumpPending();
      const COLORREF red = RGB(255, 0, 0);
      s.note("FAILED count=" + textOf(v, 1207) + " error=" + textOf(v, 1501) + " list=" + enabledOf(v, 1211) +
             " red=" + (AfxTestControlColour(CTestRobot::Find(v, 1207), FALSE) == red ? "yes" : "no"));
      // The failed list from the button, with the failures so far; one more
      // arrives at the bottom.
      owner->failures = {{5127, "first failure", "C:\\docs\\f2.txt"}, {5127, "second failure", "C:\\docs\\f3.txt"}};
      CTestRobot::Click(v, 1211);
      AfxPumpPending();
      auto *list = dynamic_cast<DFailedListView *>(owner->failedList);
      if (list) list->cgAddFailure({5097, "third failure", "C:\\docs\\f4.txt"});
      CListCtrl *rows = list ? list->List() : nullptr;
      std::string shown;
      for (int i = 0; rows && i < rows->GetItemCount(); ++i)
        shown += "[" + rows->GetItemText(i, 0).str() + "|" + rows->GetItemText(i, 1).str() + "]";
      s.note("LIST " + shown);
      AfxPumpPending();
      if (list) AfxSaveWindowPicture(AfxGetMainWnd(), failed.c_str());
      if (list) list->GetParentFrame()->SendMessage(WM_CLOSE);
      AfxPumpPending();
      s.note(std::string("LIST closed=") + (owner->failedList ? "no" : "yes"));

      // Skip refused, then accepted: the buttons wait for the next update.
      owner->skipReply = 0;
      CTestRobot::Click(v, 1227);
      s.note("SKIP refused asked=" + owner->skipName + " skip=" + textOf(v, 1227) + "/" + enabledOf(v, 1227));
      owner->skipReply = RC_SKIP_OBJECT;
      CTestRobot::Click(v, 1227);
      s.note("SKIP accepted skip=" + textOf(v, 1227) + "/" + enabledOf(v, 1227) + " stop=" + enabledOf(v, 1228));
      reply = holder->cgUpdateBackup(record(5, 2, "\\f3.txt"), bmask::kLlName);
      s.note("SKIP after reply=" + std::to_string(reply) + " skip=" + textOf(v, 1227) + "/" + enabledOf(v, 1227) +
             " stop=" + enabledOf(v, 1228));

      // Stop: nothing at once, 101 at the next update.
      CTestRobot::Click(v, 1228);
      s.note("STOP button=" + textOf(v, 1228) + "/" + enabledOf(v, 1228));
      reply = holder->cgUpdateBackup(record(5, 2, "\\f3.txt"), bmask::kInspected);
      s.note("STOP reply=" + std::to_string(reply));
      reply = holder->cgUpdateBackup(record(5, 2, "\\f3.txt"), bmask::kInspected);
      s.note("STOP then=" + std::to_string(reply));

      // To the summary and back: the state goes along, the controller is
      // asked for a full refresh each time.
      owner->codes.clear();
      CTestRobot::Click(v, 1221);
      AfxPumpPending();
      DActivityWindow *low = holder->CurrentView();
      holder->cgUpdateBackup(record(6, 2, "\\f4.txt"), bmask::kFull);
      AfxPumpPending();
      s.note(std::string("SUMMARY ") + (low ? low->GetRuntimeClass()->m_lpszClassName : "none") +
             " failed=" + textOf(low, 1878) + " fs=" + textOf(low, 1876) + " status=" + textOf(low, 1880) +
             " list=" + enabledOf(low, 1882) + " codes=" + std::to_string(owner->codes.size()) +
             (owner->codes.size() == 1 && owner->codes[0] == runcode::kRefresh ? " refresh" : ""));
      AfxPumpPending();
      AfxSaveWindowPicture(AfxGetMainWnd(), summary.c_str());
      holder->cgRunEnded();
      s.note("SUMMARY ended stop=" + textOf(low, 1188) + "/" + enabledOf(low, 1188) + " detail=" +
             enabledOf(low, 1183));
      owner->codes.clear();
      CTestRobot::Click(low, 1188);
      AfxPumpPending();
      s.note("CLOSE codes=" + std::to_string(owner->codes.size()) +
             (owner->codes.size() == 1 && owner->codes[0] == runcode::kProgressClosed ? " 3500" : ""));

      // An archive deletion: no skip, also when a phase text arrives.
      holder->cgShowBackupProgress(nullptr);
      holder->cgSetRunKind(GUI_RUN_ARCHIVE_DELETE);
      v = holder->CurrentView();
      holder->cgUpdateBackup(record(1, 0, "\\f1.txt", GUI_RUN_ARCHIVE_DELETE), bmask::kFull);
      CString title;
      if (v) v->GetParentFrame()->GetWindowText(title);
      s.note("DELETE skip=" + enabledOf(v, 1227) + " caption=" + textOf(v, 1203) + " title=" + title.str());
      delete holder;
      delete owner;
      AfxPumpPending();
      CTestRobot::Menu(AfxGetMainWnd(), 57665);
    });
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
  EXPECT_TRUE(has(run.log, "OPEN DActivityHigh")) << run.log;
  EXPECT_TRUE(has(run.log, "UPDATE reply=140 sent=3 name=f1.txt dir=\\\\testpc\\c$\\docs failedlist=off")) << run.log;
  EXPECT_TRUE(has(run.log, "RATES tiny net='-' all='-'")) << run.log;
  EXPECT_TRUE(has(run.log, "RATES timed net='50,000.00' all='500.00'")) << run.log;
  EXPECT_TRUE(has(run.log, "BOTH sent=42")) << run.log;
  EXPECT_TRUE(has(run.log, "FAILED count=2 error=access denied list=on red=yes")) << run.log;
  EXPECT_TRUE(has(run.log, "LIST [first failure|C:\\docs\\f2.txt][second failure|C:\\docs\\f3.txt]"
                           "[third failure|C:\\docs\\f4.txt]"))
      << run.log;
  EXPECT_TRUE(has(run.log, "LIST closed=yes")) << run.log;
  EXPECT_TRUE(has(run.log, "SKIP refused asked=f2.txt skip=Skip/on")) << run.log;
  EXPECT_TRUE(has(run.log, "SKIP accepted skip=Skipping.../off stop=off")) << run.log;
  EXPECT_TRUE(has(run.log, "SKIP after reply=140 skip=Skip/on stop=on")) << run.log;
  EXPECT_TRUE(has(run.log, "STOP button=Stopping.../off")) << run.log;
  EXPECT_TRUE(has(run.log, "STOP reply=101")) << run.log;
  EXPECT_TRUE(has(run.log, "STOP then=140")) << run.log;
  EXPECT_TRUE(has(run.log, "SUMMARY DActivityLow failed=2 fs=\\\\testpc\\c$ status=Sending... list=on codes=1 refresh"))
      << run.log;
  EXPECT_TRUE(has(run.log, "SUMMARY ended stop=OK/on detail=off")) << run.log;
  EXPECT_TRUE(has(run.log, "CLOSE codes=1 3500")) << run.log;
  EXPECT_TRUE(has(run.log, "DELETE skip=off caption=Objects deleted: title=Archive Delete Status")) << run.log;
}

// The control of the status window that has the keyboard's focus: its id,
// "window" for the window itself, or "elsewhere".
std::string focusIn(CWnd *view) {
  CWnd *focus = CWnd::GetFocus();
  for (CWnd *w = focus; w; w = w->GetParent())
    if (w == view) return focus == view ? "window" : std::to_string(focus->GetDlgCtrlID());
  return "elsewhere";
}

// At the end of a run the Skip button, which may hold the keyboard's focus,
// goes grey: the focus goes to OK, in the status and in the summary, so that
// a keyboard user ends the window with Enter or Escape.
TEST_F(BackupWindowsTest, TheEndOfARunPutsTheFocusOnOk) {
  GuiRun run = runner.run({}, [&](Script &s) {
    signOnThen(s, [s]() mutable {
      auto *owner = new AnsweringController;
      auto *holder = new DcgActivityController(owner);
      owner->holder = holder;
      for (const char *view : {"status", "summary"}) {
        holder->cgShowBackupProgress(nullptr);
        holder->cgSetRunKind(GUI_RUN_BACKUP);
        holder->cgUpdateBackup(record(3, 0, "\\f1.txt"), bmask::kFull);
        AfxPumpPending();
        if (std::string(view) == "summary") {
          CTestRobot::Click(holder->CurrentView(), 1221);
          AfxPumpPending();
        }
        DActivityWindow *v = holder->CurrentView();
        const int busy = std::string(view) == "summary" ? 1183 : 1227;
        if (CWnd *button = v ? v->GetDlgItem(busy) : nullptr) button->SetFocus();
        AfxPumpPending();
        s.note(std::string(view) + " BEFORE " + focusIn(v));
        holder->cgRunEnded();
        AfxPumpPending();
        s.note(std::string(view) + " AFTER " + focusIn(v));
        CTestRobot::Click(v, std::string(view) == "summary" ? 1188 : 1228);
        AfxPumpPending();
      }
      delete holder;
      delete owner;
      AfxPumpPending();
      CTestRobot::Menu(AfxGetMainWnd(), 57665);
    });
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "status BEFORE 1227\n")) << run.log;
  EXPECT_TRUE(has(run.log, "status AFTER 1228\n")) << run.log;
  EXPECT_TRUE(has(run.log, "summary BEFORE 1183\n")) << run.log;
  EXPECT_TRUE(has(run.log, "summary AFTER 1188\n")) << run.log;
}

// Archive-delete from the menu: the window with its bar; the chosen
// description goes only after a Yes, nothing is sent after a No.
TEST_F(BackupWindowsTest, ArchiveDeleteSendsNothingAfterNoAndDeletesAfterYes) {
  archive("\\\\testpc\\d$", {{"", "\\Reports", "tax 2020", "folder"},
                                 {"", "\\Pics", "holiday", "folder"},
                                 {"\\Reports", "\\q1.doc", "tax 2020"},
                                 {"\\Reports", "\\q2.doc", "tax 2020"},
                                 {"\\Pics", "\\a.jpg", "holiday"}});
  const auto before = archived();
  const std::string picture = pictureFolder(runner) + "/archive-delete-by-description.png";

  // The user picks "tax 2020" in the window's model and presses Delete.
  auto choose = [](Script &s) {
    auto *mdi = dynamic_cast<CMDIFrameWnd *>(AfxGetMainWnd());
    CMDIChildWnd *child = mdi ? mdi->MDIGetActive() : nullptr;
    auto *frame = child ? dynamic_cast<DChildArchiveDeleteTreeFrame *>(child) : nullptr;
    auto *view = frame ? dynamic_cast<DArchiveDeleteByTree *>(frame->form) : nullptr;
    DTreeDataSource *m = view ? view->Model() : nullptr;
    TreeNode tax = m ? m->cgFindChild(m->cgGetRoot(), "tax 2020") : nullptr;
    s.note(std::string("WINDOW ") + (view ? "yes" : "no") + " description=" + (tax ? "found" : "missing"));
    if (tax) m->cgSetSelType(tax, GUI_SEL_WHOLE, 1);
    return child;
  };
  GuiRun run = runner.run(
      {},
      [&](Script &s) {
        signOnThen(s, [s, choose, picture]() mutable {
          CTestRobot::Menu(AfxGetMainWnd(), 32825);
          s.robot->Then([s, choose, picture]() mutable {
            CMDIChildWnd *frame = choose(s);
            CString title;
            if (frame) frame->GetWindowText(title);
            auto *f = dynamic_cast<DChildArchiveDeleteTreeFrame *>(frame);
            s.note("TITLE " + title.str() + " bar=" + textOf(f ? &f->dialogBar : nullptr, adelids::kEstimate) + "," +
                   textOf(f ? &f->dialogBar : nullptr, adelids::kDelete) + "," +
                   textOf(f ? &f->dialogBar : nullptr, adelids::kHelp));
            s.note(std::string("PICTURE ") + (AfxSaveWindowPicture(AfxGetMainWnd(), picture.c_str()) ? "saved" : "failed"));
            // No first.
            CTestRobot::Click(f ? &f->dialogBar : nullptr, adelids::kDelete);
            s.note("AFTER-NO");
            s.robot->Then([s, f]() mutable {
              CTestRobot::Click(f ? &f->dialogBar : nullptr, adelids::kDelete);
              s.note("AFTER-YES");
              s.robot->Then([s]() mutable {
                auto *mdi = dynamic_cast<CMDIFrameWnd *>(AfxGetMainWnd());
                CMDIChildWnd *child = mdi ? mdi->MDIGetActive() : nullptr;
                CView *view = child ? child->GetActiveView() : nullptr;
                s.note(std::string("PROGRESS ") + (view ? view->GetRuntimeClass()->m_lpszClassName : "none") +
                       " deleted=" + textOf(view, 1205) + " caption=" + textOf(view, 1203));
                CTestRobot::Menu(AfxGetMainWnd(), 57665);
              });
            });
          });
        });
      },
      {IDNO, IDYES});
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
  EXPECT_TRUE(has(run.log, "WINDOW yes description=found")) << run.log;
  EXPECT_TRUE(has(run.log, "PICTURE saved")) << run.log;
  EXPECT_TRUE(has(run.log, "TITLE Delete Archive Data bar=Estimate...,Delete,Help")) << run.log;
  const size_t no = run.log.find("AFTER-NO"), yes = run.log.find("AFTER-YES");
  ASSERT_NE(no, std::string::npos) << run.log;
  ASSERT_NE(yes, std::string::npos) << run.log;
  EXPECT_TRUE(has(run.log, "|Delete the selected archived objects from the server?")) << run.log;
  EXPECT_TRUE(has(run.log, "|VEQ5138I The archived objects were deleted.")) << run.log;
  EXPECT_TRUE(has(run.log, "PROGRESS DActivityHigh deleted=")) << run.log;
  EXPECT_TRUE(has(run.log, "caption=Objects deleted:")) << run.log;
  const auto after = archived();
  EXPECT_EQ(after.count("holiday \\PICS\\A.JPG"), 1u) << ::testing::PrintToString(after);
  for (const auto &a : after) EXPECT_EQ(a.rfind("tax 2020", 0), std::string::npos) << a;
  EXPECT_EQ(before.size(), 5u) << ::testing::PrintToString(before);
}

// The wait-for-media prompt: the choices and what each replies; with both
// flags off the two skip choices cannot be taken; OK without a choice
// waits; Escape asks whether to stop the run and otherwise waits, never a
// disabled choice.
struct MediaCase {
  const char *name;
  int skipObject, skipVolume;
  int click;            // the radio button clicked before OK, 0 for none
  bool escape;          // Escape instead of OK
  std::vector<int> answers;
  int reply;
};

// The case by its name in test names and reports.
void PrintTo(const MediaCase &c, std::ostream *os) { *os << c.name; }

// A case (and a client run) per way of answering the dialog.
class WaitForMediaTest : public BackupWindowsTest, public ::testing::WithParamInterface<MediaCase> {};

TEST_P(WaitForMediaTest, RepliesByChoiceAndEscapeNeverTakesADisabledOne) {
  const MediaCase &c = GetParam();
  const std::string picture = pictureFolder(runner) + "/wait-for-media.png";
  GuiRun run = runner.runDialogs(
      [&](Script &s) {
        s.robot->Then([s, c, picture]() mutable {
          CWnd *d = CTestRobot::Active();
          s.note("OBJECT " + textOf(d, mediaids::kObject) + " DETAIL " + textOf(d, mediaids::kDetail1));
          s.note("ENABLED 1762=" + enabledOf(d, 1762) + " 1763=" + enabledOf(d, 1763));
          if (std::string(c.name) == "ok-without-choice") AfxSaveWindowPicture(d, picture.c_str());
          if (c.click) CTestRobot::Click(d, c.click);
          if (c.escape) CTestRobot::Key(d, VK_ESCAPE);
          else CTestRobot::Click(d, mediaids::kOk);
        });
        const int reply = cgRunWaitForMediaDialog("\\\\testpc\\c$\\docs\\f1.txt", "Not available", "Not available",
                                                  c.skipObject, c.skipVolume);
        s.note("REPLY " + std::to_string(reply));
      },
      c.answers);
  SCOPED_TRACE(c.name);
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
  EXPECT_TRUE(has(run.log, "OBJECT \\\\testpc\\c$\\docs\\f1.txt DETAIL Not available")) << run.log;
  EXPECT_TRUE(has(run.log, std::string("ENABLED 1762=") + (c.skipObject ? "on" : "off") +
                               " 1763=" + (c.skipVolume ? "on" : "off")))
      << run.log;
  EXPECT_TRUE(has(run.log, "REPLY " + std::to_string(c.reply) + "\n")) << run.log;
  EXPECT_EQ(has(run.log, "|Stop the run?"), c.escape) << run.log;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, WaitForMediaTest,
    ::testing::Values(MediaCase{"ok-without-choice", 0, 0, 0, false, {}, 908},
                      MediaCase{"wait-quietly", 0, 0, 1761, false, {}, 909},
                      MediaCase{"disabled-skip-object", 0, 0, 1762, false, {}, 908},
                      MediaCase{"skip-object", 1, 0, 1762, false, {}, 910},
                      MediaCase{"skip-volume", 1, 1, 1763, false, {}, 911},
                      MediaCase{"skip-all", 0, 0, 1764, false, {}, 912},
                      MediaCase{"abort", 0, 0, 1765, false, {}, 101},
                      MediaCase{"escape-then-stop", 0, 0, 0, true, {IDYES}, 101},
                      MediaCase{"escape-then-wait", 0, 0, 0, true, {IDNO}, 908}),
    [](const ::testing::TestParamInfo<MediaCase> &p) {
      std::string name = p.param.name;
      for (char &ch : name)
        if (ch == '-') ch = '_';
      return name;
    });

// The estimation dialog over an archive-delete model: the objects are
// counted but no time is given (message "Not available") and the rates
// cannot be forgotten from it.
TEST_F(BackupWindowsTest, EstimateOfAnArchiveDeletionCountsButGivesNoTime) {
  GuiRun run = runner.runDialogs([&](Script &s) {
    DTreeDataSource model(GUI_MODEL_ARCHIVE_DELETE);
    TreeNode root = model.cgAddSibling(nullptr, model.cgNewNodeItem("NODE1", 0));
    s.robot->Then([s]() mutable {
      CWnd *d = CTestRobot::Active();
      CString caption;
      d->GetWindowText(caption);
      s.note("ESTIMATE caption=" + caption.str() + " count=" + textOf(d, estids::kCount) + " time=" +
             textOf(d, estids::kTime) + " forget=" + enabledOf(d, estids::kForget) + " close=" +
             textOf(d, estids::kStop));
      CTestRobot::Click(d, estids::kStop);
    });
    (void)root;
    s.note("RC " + std::to_string(cgRunEstimationDialog(nullptr, &model)));
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
  EXPECT_TRUE(has(run.log, "ESTIMATE caption=Estimate - Delete Archive Data count=0 time=Not available forget=off "
                           "close=Close"))
      << run.log;
  EXPECT_TRUE(has(run.log, "RC -1")) << run.log;
}

}  // namespace

// The restore and retrieve windows end to end: the client runs in a child
// process under Xvfb against the test server and the robot plays the user.
// A tree is backed up and deleted, then one folder comes back through the
// restore window (as a no-query restore), a file is put back over a changed
// one with "replace all", a folder goes to another place with its complete
// path, and archived files are retrieved to a chosen folder; interrupted
// restores are restarted and deleted from their list. Every restored tree
// is compared with its source, and both windows are saved as pictures.

// Each step of a scenario looks its window, model and tree up afresh under
// the same names as the step around it.
#pragma GCC diagnostic ignored "-Wshadow"

#include "app_support.h"
#include "archcont.h"
#include "backcont.h"
#include "backup_support.h"
#include "failview.h"
#include "guifind.h"
#include "guiprompt.h"
#include "guiseldir.h"
#include "guisrc.h"
#include "restcont.h"
#include "restdlg.h"
#include "restore_support.h"
#include "restprmt.h"
#include "restprog.h"
#include "retrview.h"
#include "sysdlgs.h"
#include "testserver.h"
#include "window_support.h"
#include "workwin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <strings.h>
#include <unistd.h>

namespace fs = std::filesystem;
using vldguitest::GuiRun;
using vldguitest::Script;
using selwintest::enabledOf;
using selwintest::textOf;

namespace {

bool has(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

CMDIChildWnd *activeChild() {
  auto *mdi = dynamic_cast<CMDIFrameWnd *>(AfxGetMainWnd());
  return mdi ? mdi->MDIGetActive() : nullptr;
}

DRestoreByTree *openWindow() {
  auto *frame = dynamic_cast<DChildRestoreTreeFrame *>(activeChild());
  return frame ? frame->RestoreForm() : nullptr;
}

// Runs step once cond holds, letting the client's loops run between tries.
void when(Script s, std::function<bool()> cond, std::function<void()> step) {
  vldguitest::whenReady(s, std::move(cond), std::move(step), "the window's state");
}

bool hubShown() {
  CMDIChildWnd *c = activeChild();
  CView *v = c ? c->GetActiveView() : nullptr;
  return v && v->IsKindOf(RUNTIME_CLASS(DHubNormalView)) && c->IsWindowVisible();
}

void signOnThen(Script s, std::function<void()> step) {
  s.robot->Then([s, step]() {
    CTestRobot::Type(CTestRobot::Active(), guiids::kPasswordEdit, "secret");
    CTestRobot::Click(CTestRobot::Active(), IDOK);
    when(s, hubShown, step);
  });
}

// Saves the main window as restore-story-<name>.png in the pictures folder,
// once the window system has had a moment to draw it.
void picture(Script s, const std::string &folder, const std::string &name) {
  if (folder.empty()) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
  while (std::chrono::steady_clock::now() < until) AfxPumpPending();
  const bool saved = AfxSaveWindowPicture(AfxGetMainWnd(), (folder + "/restore-story-" + name + ".png").c_str());
  s.note("PICTURE " + name + (saved ? " saved" : " failed"));
}

// The item below n whose name is name (any case), its children loaded.
TreeNode childOf(DTreeDataSource *m, TreeNode n, const char *name) {
  if (!m || !n) return nullptr;
  m->cgExpand(n, 0, 0);
  for (TreeNode k = m->cgGetFirstChild(n); k; k = m->cgGetNext(k))
    if (strcasecmp(m->cgGetItemName(k), name) == 0) return k;
  for (TreeNode k = m->cgGetFirstLeaf(n); k; k = m->cgGetNext(k))
    if (strcasecmp(m->cgGetItemName(k), name) == 0) return k;
  return nullptr;
}

// Ticks the item at the path below the model's first file space.
bool tick(Script s, DTreeDataSource *m, std::initializer_list<const char *> path) {
  TreeNode n = m ? m->cgGetFirstChild(m->cgGetRoot()) : nullptr;
  for (const char *p : path) n = childOf(m, n, p);
  if (!n) {
    std::string names;
    TreeNode space = m ? m->cgGetFirstChild(m->cgGetRoot()) : nullptr;
    for (TreeNode k = space; k; k = m->cgGetNext(k)) names += std::string(" space=") + m->cgGetItemName(k);
    for (TreeNode k = space ? m->cgGetFirstChild(space) : nullptr; k; k = m->cgGetNext(k))
      names += std::string(" ") + m->cgGetItemName(k);
    s.note("NOT FOUND " + std::string(*path.begin()) + names);
    return false;
  }
  m->cgSetSelType(n, GUI_SEL_WHOLE, 1);
  return true;
}

// The detailed progress window of a finished run, closed by its button;
// then next, once the client is back at the hub.
void closeProgressThen(Script s, const std::string &what, std::function<void()> next) {
  when(
      s,
      [] {
        CMDIChildWnd *c = activeChild();
        auto *v = c ? dynamic_cast<DRestActivityWindow *>(c->GetActiveView()) : nullptr;
        return v && v->ended_;
      },
      [s, what, next]() {
        CMDIChildWnd *c = activeChild();
        CView *v = c ? c->GetActiveView() : nullptr;
        s.note(what + " progress restored=" + textOf(v, 1362) + " failed=" + textOf(v, 1364));
        CTestRobot::Click(v, restids::kHighStop);
        when(s, hubShown, next);
      });
}

// In the destination dialog: another place, chosen through the directory
// chooser.
void chooseFolder(Script s, CWnd *d, const char *path) {
  s.robot->Then([path]() {
    CTestRobot::Type(CTestRobot::Active(), guiids::kSelDirCurrent, path);
    CTestRobot::Click(CTestRobot::Active(), IDOK);
  });
  CTestRobot::Click(d, restids::kDestOther);
  CTestRobot::Click(d, restids::kDestBrowse);
}

// A restore run from the open window: the destination dialog answered by
// destination, then the progress window closed.
void runRestore(Script s, UINT runButton, const std::string &what, std::function<void(Script, CWnd *)> destination,
                std::function<void()> next) {
  DRestoreByTree *w = openWindow();
  s.robot->Then([s, destination, what]() {
    CWnd *d = CTestRobot::Active();
    s.note(what + " destination caption=" + (d ? std::to_string(d->GetDlgCtrlID()) : "none"));
    destination(s, d);
    CTestRobot::Click(d, restids::kDestOk);
  });
  if (!w || !w->dialogBar) {
    s.note(what + " NO WINDOW");
    return;
  }
  CTestRobot::Click(w->dialogBar, runButton);
  closeProgressThen(s, what, next);
}

// Signs on, backs the DOMAIN drive up from the hub and closes the
// backup's progress; then step, once the hub is back.
void backedUpThen(Script s, std::function<void()> step) {
  signOnThen(s, [s, step]() mutable {
    CTestRobot::Menu(AfxGetMainWnd(), 32837);
    when(
        s, [] { return activeChild() && activeChild()->GetActiveView() &&
                       !activeChild()->GetActiveView()->IsKindOf(RUNTIME_CLASS(DHubNormalView)); },
        [s, step]() mutable {
          CMDIChildWnd *child = activeChild();
          CTestRobot::Click(child ? child->GetActiveView() : nullptr, 1228);
          when(s, hubShown, step);
        });
  });
}

// Closes the client.
void quit() { CTestRobot::Menu(AfxGetMainWnd(), 57665); }

// A controller that keeps the codes the windows send it.
struct CodeRecorder : DcgController {
  int cgMessage(int code, intptr_t) override {
    codes.push_back(code);
    return 0;
  }
  std::vector<int> codes;
};

}  // namespace

class RestoreStoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vldsrv::ServerConfig cfg = selwintest::nodeServerConfig();
    server = selwintest::startServer(cfg, 21000, 10000);
    ASSERT_TRUE(server) << "no port for the test server";
    c = tree.file("c");
    const std::string src = tree.file("source");
    // The folders the runs to another place go to.
    fs::create_directories(c + "/elsewhere");
    fs::create_directories(c + "/got");
    for (const std::string &root : {c, src}) {
      fs::create_directories(root + "/docs/sub");
      fs::create_directories(root + "/other");
      fs::create_directories(root + "/deep/a/b");
      for (int i = 0; i < 6; ++i)
        vldtest::writeFile(root + "/docs/f" + std::to_string(i) + ".txt", std::string(1500 + 70 * i, 'a' + i));
      vldtest::writeFile(root + "/docs/sub/inner.txt", "inner text");
      vldtest::writeFile(root + "/other/x.txt", "xray");
      vldtest::writeFile(root + "/other/y.txt", "yankee");
      vldtest::writeFile(root + "/deep/a/b/leaf.txt", "leaf");
      vldtest::writeFile(root + "/deep/a/top.txt", "top");
    }
    runner.setEnv("VLDPLAT_DRIVES", "C=/,type=NTFS;D=" + c + ",type=NTFS");
    runner.setEnv("VLDPLAT_OS", "NT");
    runner.setEnv("VLDPLAT_COMPUTER", "TESTPC");
    runner.setEnv("VLDPLAT_USER", "tester");
    options = selwintest::clientOptions(server->port()) + "DOMAIN D:\n";
    runner.writeOptions(options);
    const char *shots = std::getenv("VLD_SHOTS_DIR");
    shots_ = shots ? shots : "";
  }
  void TearDown() override {
    if (server) server->stop();
  }
  std::vector<std::string> differences(const std::string &a, const std::string &b) {
    return restoretest::treeDifferences(tree.file(a), tree.file(b));
  }
  int clientVerbs(const std::string &name) {
    int n = 0;
    for (const std::string &v : server->exchange()) n += v == "C:" + name ? 1 : 0;
    return n;
  }
  // What every run of the stories must show: the client ended well, the
  // robot found every control and every item, no wait gave up, and the
  // restore and retrieve commands were offered.
  void expectWholeRun(const GuiRun &run) {
    EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
    EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
    EXPECT_FALSE(has(run.log, "NOT FOUND")) << run.log;
    EXPECT_FALSE(has(run.log, "GAVE UP")) << run.log;
    EXPECT_FALSE(has(run.log, "not available in this client")) << "restore and retrieve are offered";
  }
  // The state the restart story starts from, made by the client: the
  // drive backed up, docs and other deleted, and two restores (of docs and
  // of other) cut by the server after one object each; the client gives up
  // on a cut restore instead of reconnecting, and sees the cut without
  // waiting long for late data. What came back before a cut is replaced
  // when the restore is restarted. Returns the run.
  GuiRun twoRestoresCut();

  std::unique_ptr<vldsrv::TestServer> server;
  vldtest::TempDir tree;
  vldguitest::GuiRunner runner;
  std::string c, options, shots_;
};

// Each stage of the restore story is a case of its own on a drive the
// client has just backed up: a deleted folder comes back in place (as a
// no-query restore), a changed file is put back with "replace all", a
// folder goes to another place with its complete path, and archived files
// are retrieved to a chosen folder.

TEST_F(RestoreStoryTest, ADeletedFolderComesBackInPlaceWithoutQueries) {
  const std::string c = this->c;
  GuiRun run = runner.run({}, [&](Script &s) {
    backedUpThen(s, [s, c]() mutable {
      fs::remove_all(c + "/docs");
      CTestRobot::Menu(AfxGetMainWnd(), 32785);
      s.robot->Then([s]() mutable {
        DRestoreByTree *w = openWindow();
        if (!w) {
          s.note("NO RESTORE WINDOW");
          return;
        }
        CFrameWnd *f = w->GetParentFrame();
        CString title;
        f->GetWindowText(title);
        CListCtrl &list = w->Frame()->listPane->GetListCtrl();
        s.note("RESTORE title=" + title.str() + " run=" + textOf(w->dialogBar, 1280) + " pit=" +
               textOf(w->dialogBar, 1737) + "/" + enabledOf(w->dialogBar, 1737) + " pittext=[" +
               textOf(w->dialogBar, 1740) + "]");
        s.note("BAR restore " + selwintest::barLayoutFaults(w->dialogBar, f));
        DTreeDataSource *m = w->Model();
        // The file space open in the tree, a folder's files in the list.
        TreeNode space = m ? m->cgGetFirstChild(m->cgGetRoot()) : nullptr;
        TreeNode other = childOf(m, space, "\\other");
        DHierArrayView *tree = w->Frame()->treePane;
        if (HTREEITEM item = tree->cgFindItem(space)) tree->GetTreeCtrl().Expand(item, TVE_EXPAND);
        if (HTREEITEM item = tree->cgFindItem(other)) tree->cgOnItemAction(item, 2);
        s.note("LIST rows=" + std::to_string(list.GetItemCount()) + " first=" +
               (list.GetItemCount() ? list.GetItemText(0, 0).str() : std::string()) +
               " backed=" + (list.GetItemCount() ? list.GetItemText(0, 4).str() : std::string()) + ".");
        // The run once the window has taken in what the list asked for.
        s.robot->Then([s]() mutable {
          DRestoreByTree *w = openWindow();
          tick(s, w ? w->Model() : nullptr, {"\\docs"});
          runRestore(s, rwid::kRestore, "DOCS", [](Script, CWnd *) {}, quit);
        });
      });
    });
  });
  expectWholeRun(run);
  EXPECT_TRUE(has(run.log, "RESTORE title=Restore run=Restore... pit=Point in Time.../on pittext=[ ]")) << run.log;
  // The list shows the folder's file with the date it was backed up.
  EXPECT_TRUE(std::regex_search(run.log, std::regex(R"(LIST rows=2 first=x\.txt backed=\S+ \S+\.)"))) << run.log;
  // The bar fits the window as it opens, its options button wide enough
  // for the icon beside its text.
  EXPECT_TRUE(has(run.log, "BAR restore none\n")) << run.log;
  EXPECT_TRUE(has(run.log, "VEQ5017I")) << run.log;
  // One folder alone comes back without queries.
  EXPECT_EQ(clientVerbs("NoQueryRestore"), 1) << ::testing::PrintToString(server->exchange());
  EXPECT_EQ(differences("source/docs", "c/docs"), std::vector<std::string>{});
}

TEST_F(RestoreStoryTest, AChangedFileIsPutBackWithReplaceAll) {
  const std::string c = this->c;
  GuiRun run = runner.run({}, [&](Script &s) {
    backedUpThen(s, [s, c]() mutable {
      vldtest::writeFile(c + "/other/x.txt", "changed locally");
      CTestRobot::Menu(AfxGetMainWnd(), 32785);
      s.robot->Then([s]() mutable {
        DRestoreByTree *w = openWindow();
        tick(s, w ? w->Model() : nullptr, {"\\other", "\\x.txt"});
        s.robot->Then([s]() {
          CWnd *d = CTestRobot::Active();
          CTestRobot::Click(d, restids::kOptReplaceYes);
          CTestRobot::Click(d, restids::kOptReplaceAll);
          CTestRobot::Click(d, restids::kOptOk);
        });
        if (w && w->dialogBar) CTestRobot::Click(w->dialogBar, rwid::kOptions);
        s.note("OPTIONS replace=" + std::to_string(w && w->cgGetChoices() ? w->cgGetChoices()->replaceAll : -1));
        runRestore(s, rwid::kRestore, "REPLACE", [](Script, CWnd *) {}, quit);
      });
    });
  });
  expectWholeRun(run);
  EXPECT_TRUE(has(run.log, "OPTIONS replace=1")) << run.log;
  EXPECT_TRUE(has(run.log, "VEQ5017I")) << run.log;
  // A single file is queried.
  EXPECT_EQ(clientVerbs("NoQueryRestore"), 0) << ::testing::PrintToString(server->exchange());
  EXPECT_EQ(vldtest::readFile(c + "/other/x.txt"), "xray");
}

TEST_F(RestoreStoryTest, AFolderGoesToAnotherPlaceWithItsCompletePath) {
  GuiRun run = runner.run({}, [&](Script &s) {
    backedUpThen(s, [s]() mutable {
      CTestRobot::Menu(AfxGetMainWnd(), 32785);
      s.robot->Then([s]() mutable {
        DRestoreByTree *w = openWindow();
        tick(s, w ? w->Model() : nullptr, {"\\deep", "\\a"});
        runRestore(
            s, rwid::kRestore, "ELSEWHERE",
            [](Script s, CWnd *d) {
              chooseFolder(s, d, "D:\\elsewhere");
              CTestRobot::Click(d, restids::kDestComplete);
            },
            quit);
      });
    });
  });
  expectWholeRun(run);
  EXPECT_TRUE(has(run.log, "VEQ5017I")) << run.log;
  // One folder alone comes back without queries, to another place too.
  EXPECT_EQ(clientVerbs("NoQueryRestore"), 1) << ::testing::PrintToString(server->exchange());
  EXPECT_EQ(differences("source/deep/a", "c/elsewhere/deep/a"), std::vector<std::string>{});
}


// The whole drive restored into a folder that cannot be written, the file
// at its top skipped at the access-denied question: nothing is written,
// and nothing counts as restored, the drive's own folder (which would go
// to the chosen folder itself) as little as the objects below it: every
// object counts as failed.
TEST_F(RestoreStoryTest, ARestoreIntoAFolderThatCannotBeWrittenCountsNothingRestored) {
  vldtest::writeFile(c + "/top.txt", "at the top of the drive");
  const std::string locked = c + "/elsewhere";
  if (!vldtest::makeUnwritable(locked, true)) GTEST_SKIP() << "the file system here has no immutable flag";
  struct Unlock {
    std::string path;
    ~Unlock() { vldtest::makeUnwritable(path, false); }
  } unlock{locked};
  // The drive's own folder and everything below it.
  size_t objects = 1;
  for (auto it = fs::recursive_directory_iterator(c); it != fs::recursive_directory_iterator(); ++it) ++objects;
  GuiRun run = runner.run({}, [&](Script &s) {
    backedUpThen(s, [s]() mutable {
      CTestRobot::Menu(AfxGetMainWnd(), 32785);
      s.robot->Then([s]() mutable {
        DRestoreByTree *w = openWindow();
        tick(s, w ? w->Model() : nullptr, {});
        runRestore(
            s, rwid::kRestore, "LOCKED",
            [](Script s, CWnd *d) {
              chooseFolder(s, d, "D:\\elsewhere");
              s.robot->Then([s]() {
                CWnd *prompt = CTestRobot::Active();
                s.note("DENIED " + textOf(prompt, restids::kReplaceName));
                CTestRobot::Click(prompt, restids::kSkip);
              });
            },
            quit);
      });
    });
  });
  expectWholeRun(run);
  EXPECT_TRUE(has(run.log, "DENIED top.txt\n")) << run.log;
  EXPECT_TRUE(has(run.log, "LOCKED progress restored=0 failed=" + std::to_string(objects) + "\n")) << run.log;
  EXPECT_TRUE(fs::is_empty(locked));
}

// The failed-objects button of a restore's progress opens the list of the
// failures in a window of its own, filled with what failed so far and with
// each failure after; closing the progress closes it too.
TEST_F(RestoreStoryTest, TheFailedObjectsButtonOpensTheListOfFailures) {
  GuiRun run = runner.run({}, [&](Script &s) {
    signOnThen(s, [s]() mutable {
      static CodeRecorder controller;
      auto *holder = new DRestoreProgressHolder(&controller);
      holder->cgShowRestoreProgress(nullptr);
      AfxPumpPending();
      CRect mainBefore;
      AfxGetMainWnd()->GetWindowRect(&mainBefore);
      DcgFailedListTarget *target = holder->cgOpenFailedList(&controller);
      auto *list = dynamic_cast<DFailedListView *>(target);
      s.note(std::string("LIST ") + (list ? "open" : "none"));
      if (list) {
        const std::string longText = "VEQ1256E A folder cannot be read: the access is denied.";
        target->cgAddFailed({1256, longText, "\\\\pc\\d$\\got\\one.txt"});
        target->cgAddFailed({14007, "VEQ14007E second", "\\\\pc\\d$\\got\\two.txt"});
        AfxPumpPending();
        AfxPumpPending();
        // The list fills its window, its message column takes the whole
        // message, and the main window keeps its width.
        CRect mainAfter, view, shown;
        AfxGetMainWnd()->GetWindowRect(&mainAfter);
        list->GetClientRect(&view);
        list->List()->GetWindowRect(&shown);
        CPoint origin(0, 0);
        list->ClientToScreen(&origin);
        shown = CRect(shown.left - origin.x, shown.top - origin.y, shown.right - origin.x, shown.bottom - origin.y);
        HDITEM column{};
        column.mask = HDI_WIDTH;
        list->List()->GetHeaderCtrl()->GetItem(0, &column);
        CClientDC dc(list->List());
        if (CFont *font = list->List()->GetFont()) dc.SelectObject(font);
        const int need = static_cast<int>(dc.GetTextExtent(longText.c_str()).cx);
        s.note(std::string("LOOKS main-width ") + (mainAfter.Width() == mainBefore.Width() ? "kept" : "changed") + " " +
               std::to_string(mainBefore.Width()) + "->" + std::to_string(mainAfter.Width()) + " list " +
               (shown.left <= 1 && shown.top <= 1 && shown.right >= view.right - 1 && shown.bottom >= view.bottom - 1
                    ? "fills"
                    : "part") +
               " " + std::to_string(shown.Width()) + "x" + std::to_string(shown.Height()) + " of " +
               std::to_string(view.Width()) + "x" + std::to_string(view.Height()) + " message " +
               (column.cxy > need ? "whole" : "cut") + " " + std::to_string(column.cxy) + "/" + std::to_string(need));
        if (const char *shots = std::getenv("VLD_SHOTS_DIR"))
          AfxSaveWindowPicture(AfxGetMainWnd(), (std::string(shots) + "/failed-objects.png").c_str());
        CString title;
        list->GetParentFrame()->GetWindowText(title);
        std::string rows;
        for (int i = 0; i < list->List()->GetItemCount(); ++i) rows += "[" + list->List()->GetItemText(i, 1).str() + "]";
        s.note("LIST title=" + title.str() + " shown=" + (list->GetParentFrame()->IsWindowVisible() ? "yes" : "no") +
               " rows=" + rows);
      }
      holder->cgCloseFailedList();
      AfxPumpPending();
      s.note("CLOSED codes=" + std::to_string(controller.codes.size()) +
             (controller.codes.empty() ? "" : " last=" + std::to_string(controller.codes.back())));
      delete holder;
      quit();
    });
  });
  expectWholeRun(run);
  EXPECT_TRUE(has(run.log, "LIST open")) << run.log;
  EXPECT_TRUE(has(run.log, "LIST title=Failed Objects shown=yes rows=[\\\\pc\\d$\\got\\one.txt][\\\\pc\\d$\\got\\two.txt]"))
      << run.log;
  EXPECT_TRUE(has(run.log, "CLOSED codes=1 last=3900")) << run.log;
  EXPECT_TRUE(has(run.log, "LOOKS main-width kept ")) << run.log;
  EXPECT_TRUE(has(run.log, " list fills ")) << run.log;
  EXPECT_TRUE(has(run.log, " message whole ")) << run.log;
}

// Escape in the failed-objects list closes it as Window > Close does: the
// list holds nothing the user typed.
TEST_F(RestoreStoryTest, EscapeClosesTheListOfFailures) {
  GuiRun run = runner.run({}, [&](Script &s) {
    signOnThen(s, [s]() mutable {
      static CodeRecorder controller;
      auto *holder = new DRestoreProgressHolder(&controller);
      holder->cgShowRestoreProgress(nullptr);
      AfxPumpPending();
      auto *list = dynamic_cast<DFailedListView *>(holder->cgOpenFailedList(&controller));
      if (!list) {
        s.note("LIST none");
        delete holder;
        return quit();
      }
      list->cgAddFailed({14007, "VEQ14007E one", "\\\\pc\\d$\\got\\one.txt"});
      AfxPumpPending();
      CTestRobot::Key(list->List(), VK_ESCAPE);
      AfxPumpPending();
      AfxPumpPending();
      s.note("AFTER-ESCAPE codes=" + std::to_string(controller.codes.size()) +
             (controller.codes.empty() ? "" : " last=" + std::to_string(controller.codes.back())));
      delete holder;
      quit();
    });
  });
  expectWholeRun(run);
  EXPECT_TRUE(has(run.log, "AFTER-ESCAPE codes=1 last=3900")) << run.log;
}

// Escape in a restore progress window leaves it alone while the run goes
// on and closes it, as its OK does, once the run has ended; the end puts
// the keyboard's focus on OK.
TEST_F(RestoreStoryTest, EscapeClosesTheProgressWindowOnceTheRunEnded) {
  GuiRun run = runner.run({}, [&](Script &s) {
    signOnThen(s, [s]() mutable {
      static CodeRecorder controller;
      auto *holder = new DRestoreProgressHolder(&controller);
      holder->cgShowRestoreProgress(nullptr);
      AfxPumpPending();
      DRestActivityWindow *view = holder->View();
      if (!view) {
        s.note("PROGRESS none");
        delete holder;
        return quit();
      }
      const auto escape = [view]() {
        CWnd *focus = CWnd::GetFocus();
        CTestRobot::Key(focus && focus->GetParentFrame() == view->GetParentFrame() ? focus : view, VK_ESCAPE);
        AfxPumpPending();
        AfxPumpPending();
      };
      escape();
      s.note("RUNNING codes=" + std::to_string(controller.codes.size()));
      // Skip had the keyboard's focus; it goes grey at the end, and the
      // focus goes to OK.
      if (CWnd *skip = view->GetDlgItem(1373)) skip->SetFocus();
      AfxPumpPending();
      holder->cgRunEnded();
      AfxPumpPending();
      s.note(std::string("FOCUS ") + (CWnd::GetFocus() && CWnd::GetFocus() == view->GetDlgItem(1374) ? "ok" : "elsewhere"));
      escape();
      s.note("ENDED codes=" + std::to_string(controller.codes.size()) +
             (controller.codes.empty() ? "" : " last=" + std::to_string(controller.codes.back())));
      delete holder;
      quit();
    });
  });
  expectWholeRun(run);
  EXPECT_TRUE(has(run.log, "RUNNING codes=0\n")) << run.log;
  EXPECT_TRUE(has(run.log, "FOCUS ok\n")) << run.log;
  EXPECT_TRUE(has(run.log, "ENDED codes=1 last=" + std::to_string(runcode::kProgressClosed) + "\n")) << run.log;
}

TEST_F(RestoreStoryTest, ArchivedFilesAreRetrievedToAChosenFolder) {
  const std::string shots = shots_;
  GuiRun run = runner.run({}, [&](Script &s) {
    signOnThen(s, [s, shots]() mutable {
      // The docs folder archived under "tax" by the archive controller.
      auto *fake = new backuptest::FakeWindows;
      guiSetWorkWindows(fake);
      DcgController *a =
          guiMakeController(GUI_WORK_ARCHIVE, nullptr, nullptr, nullptr, guiStatObj()->GetSession());
      a->cgMessage(acode::kOpen, 0);
      DTreeDataSource *m = fake->selection.model;
      TreeNode fixed = m->cgGetFirstChild(m->cgGetRoot());
      m->cgExpand(fixed, 0, 0);
      TreeNode drive = m->cgGetFirstChild(fixed);
      while (drive && !has(m->cgGetItemName(drive), "D:") && !has(m->cgGetItemName(drive), "d$"))
        drive = m->cgGetNext(drive);
      TreeNode docs = childOf(m, drive, "\\docs");
      if (docs) m->cgSetSelType(docs, GUI_SEL_WHOLE, 1);
      else s.note("NOT FOUND \\docs to archive");
      std::snprintf(fake->selection.archive.description, sizeof fake->selection.archive.description, "%s", "tax");
      a->cgMessage(acode::kArchive, 0);
      delete a;
      guiSetWorkWindows(guiWorkWindowSet());
      delete fake;
      // The retrieve window, the description ticked and opened.
      CTestRobot::Menu(AfxGetMainWnd(), 32788);
      s.robot->Then([s, shots]() {
        DRestoreByTree *w = openWindow();
        CString title;
        if (w) w->GetParentFrame()->GetWindowText(title);
        s.note(std::string("RETRIEVE kind=") +
               (w && w->IsKindOf(RUNTIME_CLASS(DRetrieveByTree)) ? "retrieve" : "other") + " title=" + title.str() +
               " run=" + textOf(w ? w->dialogBar : nullptr, rtid::kRetrieve));
        s.note("BAR retrieve " +
               selwintest::barLayoutFaults(w ? w->dialogBar : nullptr, w ? w->GetParentFrame() : nullptr));
        DTreeDataSource *m = w ? w->Model() : nullptr;
        TreeNode tax = m ? childOf(m, m->cgGetRoot(), "tax") : nullptr;
        if (tax) m->cgSetSelType(tax, GUI_SEL_WHOLE, 1);
        else s.note("NO DESCRIPTION");
        DHierArrayView *tree = w ? w->Frame()->treePane : nullptr;
        if (tree) {
          if (HTREEITEM item = tree->cgFindItem(tax)) tree->GetTreeCtrl().Expand(item, TVE_EXPAND);
        }
        // The picture once the window has drawn what it shows. Saving it
        // runs the window system's loop, which would run the next steps
        // inside it: they are queued only after it.
        s.robot->Then([s, shots]() {
          picture(s, shots, "retrieve");
          runRestore(
              s, rtid::kRetrieve, "RETRIEVE", [](Script s, CWnd *d) { chooseFolder(s, d, "D:\\got"); }, quit);
        });
      });
    });
  });
  expectWholeRun(run);
  EXPECT_FALSE(has(run.log, "NO DESCRIPTION")) << run.log;
  EXPECT_TRUE(has(run.log, "RETRIEVE kind=retrieve title=Retrieve run=Retrieve...")) << run.log;
  EXPECT_TRUE(has(run.log, "BAR retrieve none\n")) << run.log;
  EXPECT_TRUE(has(run.log, "VEQ5024I")) << run.log;
  // A retrieve is queried.
  EXPECT_EQ(clientVerbs("NoQueryRestore"), 0) << ::testing::PrintToString(server->exchange());
  EXPECT_EQ(differences("source/docs", "c/got/docs"), std::vector<std::string>{});
  if (!shots_.empty()) {
    EXPECT_TRUE(has(run.log, "PICTURE retrieve saved")) << run.log;
  }
}

namespace {

// In the open list of interrupted restores: picks the row whose source
// names folder and presses button.
void pickRestart(Script s, const std::string &folder, UINT button, const std::string &what) {
  CWnd *d = CTestRobot::Active();
  auto *list = dynamic_cast<CListCtrl *>(CTestRobot::Find(d, guiids::kRestartList));
  int row = -1;
  for (int i = 0; list && i < list->GetItemCount(); ++i)
    if (strcasestr(list->GetItemText(i, 0).str().c_str(), folder.c_str())) row = i;
  std::string texts;
  for (int i = 0; list && i < list->GetItemCount(); ++i) texts += " [" + list->GetItemText(i, 0).str() + "]";
  s.note(what + " rows=" + std::to_string(list ? list->GetItemCount() : -1) + " row=" + std::to_string(row) + texts);
  if (row >= 0) list->SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
  CTestRobot::Click(d, button);
}

}  // namespace

GuiRun RestoreStoryTest::twoRestoresCut() {
  const std::string c = this->c, shots = shots_;
  server->restorer().settings().dropAfter = 1;
  runner.writeOptions(options + "COMMRESTARTDURATION 0\nREPLACE ALL\n");
  runner.setEnv("VLDPLAT_ZEROREADWAIT", "200");
  GuiRun cut = runner.run({}, [&](Script &s) {
    backedUpThen(s, [s, c, shots]() mutable {
      fs::remove_all(c + "/docs");
      fs::remove_all(c + "/other");
      CTestRobot::Menu(AfxGetMainWnd(), 32785);
      s.robot->Then([s, shots]() {
        // The window with the docs folder's files in the list.
        DRestoreByTree *w = openWindow();
        DTreeDataSource *m = w ? w->Model() : nullptr;
        TreeNode space = m ? m->cgGetFirstChild(m->cgGetRoot()) : nullptr;
        TreeNode docs = childOf(m, space, "\\docs");
        DHierArrayView *tree = w ? w->Frame()->treePane : nullptr;
        if (HTREEITEM item = tree ? tree->cgFindItem(space) : nullptr) tree->GetTreeCtrl().Expand(item, TVE_EXPAND);
        if (HTREEITEM item = tree ? tree->cgFindItem(docs) : nullptr) tree->cgOnItemAction(item, 2);
        s.robot->Then([s, shots]() {
          picture(s, shots, "restore");
          DRestoreByTree *w = openWindow();
          tick(s, w ? w->Model() : nullptr, {"\\docs"});
          runRestore(s, rwid::kRestore, "CUT DOCS", [](Script, CWnd *) {}, [s]() {
            CTestRobot::Menu(AfxGetMainWnd(), 32785);
            s.robot->Then([s]() {
              DRestoreByTree *w = openWindow();
              tick(s, w ? w->Model() : nullptr, {"\\other"});
              runRestore(s, rwid::kRestore, "CUT OTHER", [](Script, CWnd *) {}, quit);
            });
          });
        });
      });
    });
  });
  server->restorer().settings().dropAfter = -1;
  runner.writeOptions(options + "REPLACE ALL\n");
  return cut;
}

// Two restores cut by the server are left as interrupted restores.
TEST_F(RestoreStoryTest, RestoresCutByTheServerAreLeftAsInterruptedRestores) {
  GuiRun cut = twoRestoresCut();
  EXPECT_EQ(cut.exitCode, 0) << cut.log << cut.stderrText;
  if (!shots_.empty()) {
    EXPECT_TRUE(has(cut.log, "PICTURE restore saved")) << cut.log;
  }
  EXPECT_FALSE(has(cut.log, "ROBOT")) << cut.log;
  EXPECT_FALSE(has(cut.log, "NOT FOUND")) << cut.log;
  EXPECT_EQ(server->restorer().restarts("NODE1").size(), 2u) << cut.log;
}

// Of the two interrupted restores, the one of the docs folder is restarted
// from the list and completes the folder; the other is deleted from the
// list and from the server.
TEST_F(RestoreStoryTest, InterruptedRestoresAreRestartedAndDeletedFromTheirList) {
  const std::string c = this->c;
  GuiRun cut = twoRestoresCut();
  ASSERT_EQ(cut.exitCode, 0) << cut.log << cut.stderrText;
  const std::string node = "NODE1";
  ASSERT_EQ(server->restorer().restarts(node).size(), 2u) << cut.log;

  GuiRun again = runner.run({}, [&](Script &s) {
    signOnThen(s, [s]() {
      s.robot->Then([s]() { pickRestart(s, "other", guiids::kRestartDelete, "DELETE"); });
      CTestRobot::Menu(AfxGetMainWnd(), 32828);
      when(s, hubShown, [s]() {
        s.robot->Then([s]() { pickRestart(s, "docs", guiids::kRestartRestart, "RESTART"); });
        CTestRobot::Menu(AfxGetMainWnd(), 32828);
        closeProgressThen(s, "RESTARTED", quit);
      });
    });
  });
  EXPECT_EQ(again.exitCode, 0) << again.log << again.stderrText;
  EXPECT_FALSE(has(again.log, "ROBOT")) << again.log;
  EXPECT_TRUE(has(again.log, "DELETE rows=2 row=")) << again.log;
  EXPECT_TRUE(has(again.log, "RESTART rows=1 row=0")) << again.log;
  EXPECT_TRUE(has(again.log, "VEQ5017I")) << again.log;
  EXPECT_TRUE(has(again.log, "VEQ5150I")) << again.log;
  EXPECT_TRUE(server->restorer().restarts(node).empty());
  EXPECT_EQ(differences("source/docs", "c/docs"), std::vector<std::string>{});
  // The cut run brought the first file of \other back; the deleted restore
  // never brings the second.
  EXPECT_TRUE(fs::exists(c + "/other/x.txt"));
  EXPECT_FALSE(fs::exists(c + "/other/y.txt"));
}

// The restore window's own work: a point in time chosen in its dialog is
// shown in the bar and refills the window; the switch to all versions asks
// first and does nothing after No; the Restore button does nothing while
// the model is busy; a second Find raises the open dialog; closing the
// frame closes the dialog with the window.
TEST_F(RestoreStoryTest, RestoreWindowFollowsItsButtonsAndMenus) {
  GuiRun run = runner.run(
      {},
      [&](Script &s) {
        signOnThen(s, [s]() {
          CTestRobot::Menu(AfxGetMainWnd(), 32837);
          when(
              s, [] { return activeChild() && activeChild()->GetActiveView() &&
                             !activeChild()->GetActiveView()->IsKindOf(RUNTIME_CLASS(DHubNormalView)); },
              [s]() {
                CMDIChildWnd *child = activeChild();
                CTestRobot::Click(child ? child->GetActiveView() : nullptr, 1228);
                when(s, hubShown, [s]() {
                  CTestRobot::Menu(AfxGetMainWnd(), 32785);
                  s.robot->Then([s]() {
                    DRestoreByTree *w = openWindow();
                    auto *r = w ? dynamic_cast<DcgRestoreController *>(w->controller) : nullptr;
                    if (!w || !r) {
                      s.note("NO RESTORE WINDOW");
                      return;
                    }
                    // The point in time, used from now on.
                    DTreeDataSource *before = w->Model();
                    s.robot->Then([]() {
                      CTestRobot::Click(CTestRobot::Active(), restids::kChoiceUse);
                      CTestRobot::Click(CTestRobot::Active(), restids::kChoiceOk);
                    });
                    CTestRobot::Click(w->dialogBar, rwid::kPointInTime);
                    const char *date = r->PointInTime().cgGetText();
                    s.note(std::string("PIT on=") + std::to_string(r->PointInTimeOn()) + " shown=" +
                           (date && textOf(w->dialogBar, rwid::kPitText) == date ? "date" : "other:" +
                                textOf(w->dialogBar, rwid::kPitText)) +
                           " refilled=" + (w->Model() != before ? "yes" : "no"));

                    // All versions: No leaves everything, Yes refills.
                    before = w->Model();
                    CTestRobot::Menu(AfxGetMainWnd(), rwid::kShowAll);
                    s.note("NO all=" + std::to_string(r->AllVersions()) +
                           " refilled=" + (w->Model() != before ? "yes" : "no"));
                    CTestRobot::Menu(AfxGetMainWnd(), rwid::kShowAll);
                    CMenu *menu = AfxGetMainWnd()->GetMenu();
                    const bool allChecked = menu && (menu->GetMenuState(rwid::kShowAll, MF_BYCOMMAND) & MF_CHECKED);
                    const bool activeChecked =
                        menu && (menu->GetMenuState(rwid::kShowActive, MF_BYCOMMAND) & MF_CHECKED);
                    s.note("YES all=" + std::to_string(r->AllVersions()) +
                           " refilled=" + (w->Model() != before ? "yes" : "no") +
                           " checks=" + (allChecked ? "all" : "") + (activeChecked ? "active" : ""));

                    // Busy: the Restore button is dropped (a destination
                    // dialog would find no step and fail the run).
                    tick(s, w->Model(), {"\\docs"});
                    w->Model()->cgLock();
                    CTestRobot::Click(w->dialogBar, rwid::kRestore);
                    s.note(std::string("BUSY still locked=") + (w->Model()->cgIsLocked() ? "yes" : "no"));
                    w->Model()->cgUnlock();

                    // Find twice: one dialog.
                    CTestRobot::Menu(AfxGetMainWnd(), rwid::kFind);
                    DFindDialog *first = w->FindDialog();
                    CTestRobot::Menu(AfxGetMainWnd(), rwid::kFind);
                    s.note(std::string("FIND open=") + (first ? "yes" : "no") +
                           " same=" + (first && w->FindDialog() == first ? "yes" : "no"));
                    w->GetParentFrame()->SendMessage(WM_CLOSE);
                    when(s, hubShown, [s]() {
                      s.note(std::string("CLOSED restore window=") + (openWindow() ? "open" : "gone"));
                      // A new window starts with the active versions again.
                      CTestRobot::Menu(AfxGetMainWnd(), 32785);
                      s.robot->Then([s]() {
                        CMenu *menu = AfxGetMainWnd()->GetMenu();
                        const bool all = menu && (menu->GetMenuState(rwid::kShowAll, MF_BYCOMMAND) & MF_CHECKED);
                        const bool active =
                            menu && (menu->GetMenuState(rwid::kShowActive, MF_BYCOMMAND) & MF_CHECKED);
                        s.note(std::string("REOPENED checks=") + (all ? "all" : "") + (active ? "active" : ""));
                        if (DRestoreByTree *w = openWindow()) w->GetParentFrame()->SendMessage(WM_CLOSE);
                        when(s, hubShown, [s]() { CTestRobot::Menu(AfxGetMainWnd(), 57665); });
                      });
                    });
                  });
                });
              });
        });
      },
      {IDOK, IDNO, IDYES});
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
  EXPECT_TRUE(has(run.log, "PIT on=1 shown=date refilled=yes")) << run.log;
  EXPECT_TRUE(has(run.log, "NO all=0 refilled=no")) << run.log;
  EXPECT_TRUE(has(run.log, "YES all=1 refilled=yes checks=all")) << run.log;
  EXPECT_TRUE(has(run.log, "BUSY still locked=yes")) << run.log;
  EXPECT_TRUE(has(run.log, "FIND open=yes same=yes")) << run.log;
  EXPECT_TRUE(has(run.log, "CLOSED restore window=gone")) << run.log;
  EXPECT_TRUE(has(run.log, "REOPENED checks=active")) << run.log;
  // The question was asked twice, with its text.
  size_t asked = 0;
  for (size_t at = run.log.find("Continue?"); at != std::string::npos; at = run.log.find("Continue?", at + 1)) ++asked;
  EXPECT_EQ(asked, 2u) << run.log;
}

// A folder of 20,000 files in the backup window under Xvfb, the client in
// a child process against the test server and the robot as the user: the
// window keeps answering while the folder is read (the robot's next step
// runs during the read), Cancel stops the read and leaves the folder to be
// read again, and the list then shows every file in name order with the
// sort mark on the name column, asking for the texts of the rows it draws
// only; a click on the size column puts the rows in size order and moves
// the mark, a second click reverses them under the descending mark and a
// third puts them back. Keys: Tab and Shift+Tab go round every control of the window,
// and the list follows a folder chosen with the keys.

#include "app_support.h"
#include "guibackw.h"
#include "guiwin.h"
#include "ntfileio.h"
#include "numutils.h"
#include "testserver.h"
#include "window_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using vldguitest::GuiRun;
using vldguitest::Script;
using selwintest::activeFrame;
using selwintest::childNamed;
using selwintest::has;
using selwintest::lineOf;
using selwintest::signOnThen;

namespace {

constexpr UINT kExitCommand = 57665, kBackupWindowCommand = 32784;
constexpr int kBigFolderFiles = 20000;

// Drive D: opened in the tree, and its folder named part.
HTREEITEM folderItem(DHierArrayView *pane, const std::string &part) {
  CTreeCtrl &t = pane->GetTreeCtrl();
  HTREEITEM d = nullptr;
  for (HTREEITEM g = t.GetChildItem(t.GetRootItem()); g && !d; g = t.GetNextSiblingItem(g)) {
    t.Expand(g, TVE_EXPAND);
    d = childNamed(t, g, "(D:)");
  }
  if (!d) return nullptr;
  t.Expand(d, TVE_EXPAND);
  return childNamed(t, d, part);
}

// A click in the middle of the item's text, as the user picks it.
bool clickLabel(DHierArrayView *pane, HTREEITEM item) {
  RECT text{};
  if (!item || !pane->GetTreeCtrl().GetItemRect(item, &text, TRUE)) return false;
  return CTestRobot::ClickAt(pane, CPoint((text.left + text.right) / 2, (text.top + text.bottom) / 2));
}

// The column whose header shows a sort mark ("up"/"down" after it), or
// "none".
std::string sortMark(CListCtrl &list) {
  CHeaderCtrl *h = list.GetHeaderCtrl();
  for (int c = 0; h && c < h->GetItemCount(); ++c) {
    HDITEM item{};
    item.mask = HDI_FORMAT;
    if (!h->GetItem(c, &item)) continue;
    if (item.fmt & HDF_SORTUP) return std::to_string(c) + " up";
    if (item.fmt & HDF_SORTDOWN) return std::to_string(c) + " down";
  }
  return "none";
}

// Whether the list's rows stand in the order of column (0 names, 1 sizes),
// ascending or descending, read from the model's records of the rows (the
// rows' texts are not asked for, so the check costs the list nothing).
bool inOrder(CListCtrl &list, DTreeDataSource *model, int column, bool descending = false) {
  auto key = [&](int row) {
    DTreeItem *it = model->cgGetItem(reinterpret_cast<TreeNode>(list.GetItemData(row)));
    return std::make_pair(column == 1 && it && it->attributes ? Num64ToU64(it->attributes->size) : 0,
                          std::string(column == 0 && it && it->name ? it->name : ""));
  };
  for (int i = 1; i < list.GetItemCount(); ++i)
    if (descending ? key(i - 1) < key(i) : key(i) < key(i - 1)) return false;
  return true;
}

// Where the focus is in the window: a pane or a bar control.
std::string focusIn(DChildBackupTreeFrame *f) {
  CWnd *focus = CWnd::GetFocus();
  if (!focus) return "none";
  for (CWnd *w = focus; w; w = w->GetParent()) {
    if (w == f->treePane) return "tree";
    if (w == f->listPane) return "list";
    if (w->GetParent() == &f->dialogBar) return "bar:" + std::to_string(w->GetDlgCtrlID());
  }
  return "other";
}

// Where the text of control id starts in its top-level window's picture
// (the first column with a dark pixel inside the control), or -1.
int textStart(CWnd *dialog, const AfxWindowPicture &shot, int id) {
  CWnd *c = dialog->GetDlgItem(id);
  if (!c) return -1;
  CRect r;
  c->GetWindowRect(&r);
  CPoint origin(0, 0);
  dialog->ClientToScreen(&origin);
  r = CRect(r.left - origin.x, r.top - origin.y, r.right - origin.x, r.bottom - origin.y);
  for (int x = std::max(0, static_cast<int>(r.left)); x < std::min(shot.width, static_cast<int>(r.right)); ++x)
    for (int y = std::max(0, static_cast<int>(r.top)); y < std::min(shot.height, static_cast<int>(r.bottom)); ++y) {
      const COLORREF p = shot.pixels[static_cast<size_t>(y) * static_cast<size_t>(shot.width) + static_cast<size_t>(x)];
      if (GetRValue(p) + GetGValue(p) + GetBValue(p) < 300) return x;
    }
  return -1;
}

// The count of a status text (what stands between the last "(" and ")")
// as it is written: digits and separators; "" without one.
std::string writtenCount(const std::string &text) {
  const size_t open = text.rfind('('), close = text.rfind(')');
  return open != std::string::npos && close != std::string::npos && close > open ? text.substr(open + 1, close - open - 1)
                                                                                  : "";
}

// The text of the window's own status line, or of the main window's that
// it uses.
std::string statusText(DChildBackupTreeFrame *f) {
  auto *main = dynamic_cast<DMainFrame *>(AfxGetMainWnd());
  return f->statusBar.GetSafeHwnd()                ? f->statusBar.GetPaneText(0).str()
         : main && main->m_wndStatusBar.GetSafeHwnd() ? main->m_wndStatusBar.GetPaneText(0).str()
                                                      : "";
}

// The step during the big folder's read (see the test).
void duringTheRead(Script s, DChildBackupTreeFrame *f, DTreeDataSource *model, const std::string &picture) {
  DLoadActivity *load = DLoadActivity::Current();
  CWnd *w = load ? load->Window() : nullptr;
  const std::string count = selwintest::textOf(w, static_cast<int>(loadids::kCount));
  const std::string status = statusText(f);
  if (w && count.size() < 5) {
    s.robot->Then([s, f, model, picture]() { duringTheRead(s, f, model, picture); });
    return;
  }
  s.note(std::string("DURING busy=") + (model->cgIsLocked() ? "yes" : "no") +
         " window=" + (w && w->IsWindowVisible() ? "shown" : "none") + " count=" + count);
  if (w) {
    AfxWindowPicture shot;
    AfxTakeWindowPicture(w, &shot);
    s.note("VALUES-START what=" + std::to_string(textStart(w, shot, static_cast<int>(loadids::kWhat))) +
           " count=" + std::to_string(textStart(w, shot, static_cast<int>(loadids::kCount))));
    s.note("COUNTS window=" + count + " status=" + writtenCount(status) + " (" + status + ")");
    AfxSaveWindowPicture(AfxGetMainWnd(), picture.c_str());
    CTestRobot::Click(w, IDCANCEL);
  }
}

class SelectionLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vldsrv::ServerConfig cfg = selwintest::nodeServerConfig();
    server = selwintest::startServer(cfg, 24000, 8000);
    ASSERT_TRUE(server) << "no port for the test server";
    const std::string d = runner.file("d");
    std::filesystem::create_directories(d + "/big");
    std::filesystem::create_directories(d + "/docs/inner");
    // Names written out of order, sizes not in name order.
    for (int i = 0; i < kBigFolderFiles; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/big/f%05d.txt", (i * 7919) % kBigFolderFiles);
      std::ofstream(d + name) << std::string(static_cast<size_t>(i % 97), 'x');
    }
    vldtest::writeFile(d + "/docs/q1.txt", "first quarter");
    vldtest::writeFile(d + "/docs/inner/deep.txt", "deep");
    selwintest::useDataDrive(runner, d, server->port());
  }
  void TearDown() override {
    if (server) server->stop();
  }
  std::unique_ptr<vldsrv::TestServer> server;
  vldguitest::GuiRunner runner;
};

TEST_F(SelectionLoadTest, ABigFolderIsReadWhileTheWindowAnswersCancelStopsItAndTheListSortsByColumn) {
  const std::string picture = selwintest::pictureFolder(runner.file("")) + "/reading-big-folder.png";
  GuiRun run = runner.run({}, [picture](Script &s) {
    signOnThen(s, [s, picture]() mutable {
      CTestRobot::Menu(AfxGetMainWnd(), kBackupWindowCommand);
      s.robot->Then([s, picture]() mutable {
        auto *f = activeFrame<DChildBackupTreeFrame>();
        if (!f || !f->treePane || !f->listPane) return s.note("NO-WINDOW");
        HTREEITEM big = folderItem(f->treePane, "big");
        if (!big) return s.note("NO-FOLDER");
        DTreeDataSource *model = f->treePane->Model();
        TreeNode node = f->treePane->NodeOf(big);
        // This step runs while the read goes on, as the user's click would:
        // the model is busy, the reading window shows its count, Cancel.
        // Once the count has four digits, the reading window and the status
        // line are looked at first: where the two values start, and how
        // each writes the count.
        s.robot->Then([s, f, model, picture]() mutable { duringTheRead(s, f, model, picture); });
        clickLabel(f->treePane, big);
        CListCtrl &list = f->listPane->GetListCtrl();
        long leaves = 0;
        for (TreeNode l = model->cgGetFirstLeaf(node); l; l = model->cgGetNext(l)) ++leaves;
        s.note("CANCELLED rows=" + std::to_string(list.GetItemCount()) + " loaded=" +
               std::to_string(model->cgIsLoaded(node)) + " leaves=" + std::to_string(leaves) + " window=" +
               (DLoadActivity::Current() ? "left" : "gone"));
        s.note("STATUS-AFTER-CANCEL " + statusText(f));

        // Read again to the end: every file, in name order, the mark on the
        // name column, texts asked only for the rows drawn.
        const long asked = AfxListDisplayRequests();
        clickLabel(f->treePane, big);
        AfxPumpPending();
        const int rows = list.GetItemCount();
        const long readAsked = AfxListDisplayRequests() - asked;
        s.note("READ rows=" + std::to_string(rows) + " asked=" + std::to_string(readAsked) +
               " first=" + (rows ? list.GetItemText(0, 0).str() : "") +
               " last=" + (rows ? list.GetItemText(rows - 1, 0).str() : "") +
               " ordered=" + (inOrder(list, model, 0) ? "yes" : "no") + " mark=" + sortMark(list));
        s.note("STATUS-AFTER-READ " + statusText(f));
        const long beforeSort = AfxListDisplayRequests();
        CTestRobot::ClickColumn(&f->splitter, AFX_IDW_PANE_FIRST + 1, 1);
        AfxPumpPending();
        const long sortAsked = AfxListDisplayRequests() - beforeSort;
        s.note("SORTED rows=" + std::to_string(list.GetItemCount()) + " asked=" + std::to_string(sortAsked) +
               " bysize=" + (inOrder(list, model, 1) ? "yes" : "no") +
               " mark=" + sortMark(list));
        // A second click on the same header turns the order over, a third
        // turns it back.
        const long beforeReverse = AfxListDisplayRequests();
        CTestRobot::ClickColumn(&f->splitter, AFX_IDW_PANE_FIRST + 1, 1);
        AfxPumpPending();
        s.note("REVERSED rows=" + std::to_string(list.GetItemCount()) +
               " asked=" + std::to_string(AfxListDisplayRequests() - beforeReverse) +
               " bysize=" + (inOrder(list, model, 1, true) ? "descending" : "no") + " mark=" + sortMark(list));
        CTestRobot::ClickColumn(&f->splitter, AFX_IDW_PANE_FIRST + 1, 1);
        AfxPumpPending();
        s.note("TURNED-BACK rows=" + std::to_string(list.GetItemCount()) +
               " bysize=" + (inOrder(list, model, 1) ? "yes" : "no") + " mark=" + sortMark(list));
        CTestRobot::Menu(AfxGetMainWnd(), kExitCommand);
      });
    });
    // Two reads of 20,000 files and a sort under the sanitizers: on a busy
    // machine that took more than five minutes, so the run gets nine (the
    // test's own limit is ten).
  }, {}, 540000);
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
  // The step ran during the read, with the count shown so far.
  const std::string count = lineOf(run.log, "DURING busy=yes window=shown count=");
  EXPECT_TRUE(!count.empty() && count != "<missing>" && count != "<none>") << run.log;
  EXPECT_EQ(lineOf(run.log, "CANCELLED "), "rows=0 loaded=0 leaves=0 window=gone") << run.log;
  // Once a read ends, cancelled or whole, the status line no longer says
  // it is reading.
  for (const char *when : {"STATUS-AFTER-CANCEL ", "STATUS-AFTER-READ "}) {
    const std::string status = lineOf(run.log, when);
    EXPECT_NE(status, "<missing>") << when << run.log;
    EXPECT_EQ(status.find("Reading"), std::string::npos) << when << status;
    EXPECT_EQ(status.find("Scanning"), std::string::npos) << when << status;
  }
  // The reading window's two values start at one x, and the window and the
  // status line write the count alike (digits grouped by thousands).
  const std::string starts = lineOf(run.log, "VALUES-START what=");
  const size_t mid = starts.find(" count=");
  ASSERT_NE(mid, std::string::npos) << run.log;
  const int whatX = std::stoi(starts.substr(0, mid)), countX = std::stoi(starts.substr(mid + 7));
  EXPECT_GE(whatX, 0) << run.log;
  EXPECT_LE(std::abs(whatX - countX), 3) << run.log;  // the glyphs' own margins
  const std::string counts = lineOf(run.log, "COUNTS window=");
  EXPECT_TRUE(has(counts.substr(0, counts.find(' ')), ",")) << run.log;
  const size_t st = counts.find(" status=");
  ASSERT_NE(st, std::string::npos) << run.log;
  EXPECT_TRUE(has(counts.substr(st + 8, counts.find(' ', st + 8) - st - 8), ",")) << run.log;
  const std::string read = lineOf(run.log, "READ ");
  EXPECT_TRUE(has(read, "rows=20000 ")) << run.log;
  EXPECT_TRUE(has(read, " first=f00000.txt last=f19999.txt ordered=yes mark=0 up")) << run.log;
  // A screenful of rows, a few columns each: nowhere near one per row.
  const size_t at = read.find("asked=");
  ASSERT_NE(at, std::string::npos) << run.log;
  EXPECT_LT(std::stol(read.substr(at + 6)), 2000) << run.log;
  const std::string sorted = lineOf(run.log, "SORTED ");
  EXPECT_TRUE(has(sorted, "rows=20000 ")) << run.log;
  EXPECT_TRUE(has(sorted, " bysize=yes mark=1 up")) << run.log;
  const size_t sat = sorted.find("asked=");
  ASSERT_NE(sat, std::string::npos) << run.log;
  EXPECT_LT(std::stol(sorted.substr(sat + 6)), 2000) << run.log;
  const std::string reversed = lineOf(run.log, "REVERSED ");
  EXPECT_TRUE(has(reversed, "rows=20000 ")) << run.log;
  EXPECT_TRUE(has(reversed, " bysize=descending mark=1 down")) << run.log;
  const size_t rat = reversed.find("asked=");
  ASSERT_NE(rat, std::string::npos) << run.log;
  EXPECT_LT(std::stol(reversed.substr(rat + 6)), 2000) << run.log;
  EXPECT_EQ(lineOf(run.log, "TURNED-BACK "), "rows=20000 bysize=yes mark=1 up") << run.log;
}

// The window closed while a folder is read (File > Close, as Ctrl+F4,
// Window > Close and Escape ask it): the read runs under the request, so
// the window and what it reads into stay until the read is over; then the
// window closes when asked.
TEST_F(SelectionLoadTest, AWindowAskedToCloseDuringAReadStaysUntilTheReadIsOver) {
  GuiRun run = runner.run({}, [](Script &s) {
    signOnThen(s, [s]() mutable {
      CTestRobot::Menu(AfxGetMainWnd(), kBackupWindowCommand);
      s.robot->Then([s]() mutable {
        auto *f = activeFrame<DChildBackupTreeFrame>();
        if (!f || !f->treePane) return s.note("NO-WINDOW");
        HTREEITEM big = folderItem(f->treePane, "big");
        if (!big) return s.note("NO-FOLDER");
        // This step runs during the read: the close, then Cancel.
        s.robot->Then([s]() {
          DLoadActivity *load = DLoadActivity::Current();
          s.note(std::string("DURING read=") + (load ? "yes" : "no"));
          CTestRobot::Menu(AfxGetMainWnd(), ID_FILE_CLOSE);
          AfxPumpPending();
          s.note(std::string("ASKED window=") + (activeFrame<DChildBackupTreeFrame>() ? "open" : "gone"));
          if (DLoadActivity *still = DLoadActivity::Current()) still->cgCancel();
        });
        clickLabel(f->treePane, big);
        s.note(std::string("READ-OVER window=") + (activeFrame<DChildBackupTreeFrame>() ? "open" : "gone"));
        CTestRobot::Menu(AfxGetMainWnd(), ID_FILE_CLOSE);
        s.robot->Then([s]() {
          s.note(std::string("CLOSED window=") + (activeFrame<DChildBackupTreeFrame>() ? "open" : "gone"));
          CTestRobot::Menu(AfxGetMainWnd(), kExitCommand);
        });
      });
    });
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
  EXPECT_TRUE(has(run.log, "DURING read=yes\nASKED window=open\nREAD-OVER window=open\nCLOSED window=gone\n")) << run.log;
}

TEST_F(SelectionLoadTest, TabGoesRoundEveryControlAndTheListFollowsAFolderChosenWithTheKeys) {
  GuiRun run = runner.run({}, [](Script &s) {
    signOnThen(s, [s]() mutable {
      CTestRobot::Menu(AfxGetMainWnd(), kBackupWindowCommand);
      s.robot->Then([s]() mutable {
        auto *f = activeFrame<DChildBackupTreeFrame>();
        if (!f || !f->treePane || !f->listPane) return s.note("NO-WINDOW");
        // Eight Tabs from the list, then eight Shift+Tabs.
        f->listPane->SetFocus();
        std::string forward, back;
        for (int i = 0; i < 8; ++i) {
          CWnd *from = CWnd::GetFocus();
          CTestRobot::Key(from ? from : f->listPane, VK_TAB);
          AfxPumpPending();
          forward += " " + focusIn(f);
          if (i == 5) {
            CTreeCtrl &t = f->treePane->GetTreeCtrl();
            HTREEITEM caret = t.GetSelectedItem();
            s.note(std::string("TREE caret=") +
                   (caret && (t.GetItemState(caret, TVIS_SELECTED) & TVIS_SELECTED) ? "shown" : "none"));
          }
        }
        for (int i = 0; i < 8; ++i) {
          CWnd *from = CWnd::GetFocus();
          CTestRobot::Key(from ? from : f->listPane, VK_TAB, MK_SHIFT);
          AfxPumpPending();
          back += " " + focusIn(f);
        }
        s.note("FORWARD" + forward);
        s.note("BACK" + back);

        // A folder reached with the keys (the caret put on it, then Right,
        // as a key that moves the caret leaves it): the list shows its
        // files once the user pauses.
        CTestClock clock;
        HTREEITEM docs = folderItem(f->treePane, "docs");
        if (!docs) return s.note("NO-FOLDER");
        f->treePane->GetTreeCtrl().SelectItem(docs);
        f->treePane->SetFocus();
        CTestRobot::Key(f->treePane, VK_RIGHT);
        clock.Advance(2000);
        AfxPumpPending();
        CListCtrl &list = f->listPane->GetListCtrl();
        s.note("KEYED rows=" + std::to_string(list.GetItemCount()) +
               " first=" + (list.GetItemCount() ? list.GetItemText(0, 0).str() : ""));
        CTestRobot::Menu(AfxGetMainWnd(), kExitCommand);
      });
    });
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
  const std::string combo = "bar:" + std::to_string(bwid::kTypeCombo), backup = "bar:" + std::to_string(bwid::kBackup),
                    options = "bar:" + std::to_string(bwid::kOptions),
                    estimate = "bar:" + std::to_string(bwid::kEstimate), help = "bar:" + std::to_string(bwid::kHelp);
  EXPECT_EQ(lineOf(run.log, "FORWARD "),
            combo + " " + backup + " " + options + " " + estimate + " " + help + " tree list " + combo)
      << run.log;
  EXPECT_EQ(lineOf(run.log, "BACK "),
            "list tree " + help + " " + estimate + " " + options + " " + backup + " " + combo + " list")
      << run.log;
  EXPECT_EQ(lineOf(run.log, "TREE caret="), "shown") << run.log;
  EXPECT_EQ(lineOf(run.log, "KEYED "), "rows=1 first=q1.txt") << run.log;
}

}  // namespace

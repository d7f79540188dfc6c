// The find dialog over a tree of 1,000 files, driven by the robot in a
// child process under Xvfb: the rows and status text of what it finds, the
// boxes when nothing matches or the folder to look in is missing, the
// filter through the window's own search, and closing through the owner.

#include "app_support.h"
#include "options_support.h"
#include "findres.h"
#include "guibackw.h"
#include "guifind.h"
#include "ntfileio.h"
#include "psstr.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <unistd.h>

namespace {

using vldguitest::GuiRun;
using vldguitest::Script;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// A local time as the file time of an object.
FILETIME localFileTime(int year, int month, int day, int hour) {
  struct tm local {};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_isdst = -1;
  const uint64_t ticks = platUnixToFileTime(mktime(&local), 0);
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// NODE1 > C: > \d0 .. \d9, each with ten files and nine folders \s1 .. \s9
// of ten files each: 1,000 files. In every folder the file \report.doc is
// one of the ten; \f0.txt .. \f8.txt are the others. Everything below \dN
// was last written on 15 March of 2020 + N at noon; a report has 1,536
// bytes, \fK.txt K MB and 10 bytes.
class TableSource : public DTreeDataSource {
 public:
  TableSource() : DTreeDataSource(GUI_MODEL_BACKUP) {
    for (int d = 0; d < 10; ++d) {
      const std::string top = "C:\\d" + std::to_string(d);
      dirs["C:"].push_back("\\d" + std::to_string(d));
      fill(top);
      for (int s = 1; s <= 9; ++s) {
        dirs[top].push_back("\\s" + std::to_string(s));
        fill(top + "\\s" + std::to_string(s));
      }
    }
  }
  int cgExpandByKind(TreeNode n, int mode) override {
    char full[GUI_PATH_MAX + 1];
    cgGetFullPath(n, full, sizeof full);
    const std::string key = full;
    const int type = cgGetSelType(n);
    if (mode & 1)
      for (const std::string &d : dirs[key])
        cgAddChild(n, cgNewDirItem(d.c_str(), nullptr, nullptr, dirs.count(key + d) ? 1 : 0, type));
    if (mode & 2) {
      FioAttrib attrs{};
      fioDepPutTime(attrs.dep, kDepWriteTime, localFileTime(2020 + (key[4] - '0'), 3, 15, 12));
      for (const std::string &f : files[key]) {
        const uint64_t size = f == "\\report.doc" ? 1536 : (uint64_t(f[2] - '0') << 20) + 10;
        attrs.size = Num64{static_cast<uint32_t>(size >> 32), static_cast<uint32_t>(size)};
        cgAddLeaf(n, cgNewFileItem(f.c_str(), &attrs, nullptr, type));
      }
    }
    return 0;
  }
  std::map<std::string, std::vector<std::string>> dirs, files;

 private:
  void fill(const std::string &folder) {
    files[folder].push_back("\\report.doc");
    for (int f = 0; f < 9; ++f) files[folder].push_back("\\f" + std::to_string(f) + ".txt");
  }
};

// The selection window's side: notes the codes and closes the dialog when
// asked to, as the window does.
class Owner : public DcgController {
 public:
  explicit Owner(Script s) : s_(s) {}
  int cgMessage(int code, intptr_t arg) override {
    auto *dlg = reinterpret_cast<DFindDialog *>(arg);
    s_.note("OWNER " + std::to_string(code));
    if (code == GUI_FIND_SHOW_RESULTS) {
      TableSource *model = static_cast<TableSource *>(dlg->OwnSearch()->cgGetModel());
      TreeNode start = dlg->OwnSearch()->cgGetCurrentNode();
      const std::vector<TreeNode> rows = guiFindResultNodes(model, start);
      // A row shows the object's name and the path it lies in.
      auto row = [model](TreeNode n) {
        char path[GUI_PATH_MAX + 1] = "";
        model->cgGetFullPath(n, path, sizeof path);
        return std::string(path) + " " + model->cgGetItemName(n);
      };
      s_.note("ROWS " + std::to_string(rows.size()) + " " + (rows.empty() ? "" : row(rows.front()) + " .. " + row(rows.back())));
      s_.note("STATUS " + guiFindStatusText(model, start, rows.size()));
    }
    if (code == GUI_FIND_CLOSE) {
      dlg->Close();
      closed = true;
    }
    return 0;
  }
  bool closed = false;

 private:
  Script s_;
};

// The tree under NODE1 > C:, the owner, and the dialog looking in C:; the
// loop runs until the owner has closed the dialog.
struct FindSetup {
  explicit FindSetup(Script s) : owner(s) {
    root = model.cgAddSibling(nullptr, model.cgNewNodeItem("NODE1", 0));
    fs = model.cgAddChild(root, model.cgNewFileSpaceItem("C:", 0));
    dlg = DFindDialog::Create(&owner, model.cgGetSearch(), nullptr);
    if (dlg) dlg->SetStartNode(fs);
  }
  void pumpUntilClosed() {
    for (int i = 0; i < 4000 && !owner.closed; ++i) {
      AfxPumpPending();
      usleep(2000);
    }
  }
  TableSource model;
  TreeNode root = nullptr, fs = nullptr;
  Owner owner;
  DFindDialog *dlg = nullptr;
};

class FindTest : public ::testing::Test {
 protected:
  vldguitest::GuiRunner runner;
};

TEST_F(FindTest, FindOverAThousandFilesGivesTheRowsAndStatusTexts) {
  GuiRun run = runner.runDialogs([](Script &s) {
    FindSetup f(s);
    DFindDialog *dlg = f.dlg;
    if (!dlg) return s.note("NO-DIALOG");
    const std::string shot = optguitest::shotPrefix(std::string()) + "find.png";
    auto criteria = [s, dlg]() mutable {
      CWnd *d = dlg;
      CString caption, lookIn, date1;
      d->GetWindowText(caption);
      d->GetDlgItemText(guiids::kFindLookIn, lookIn);
      d->GetDlgItemText(guiids::kFindDate1Text, date1);
      s.note("DIALOG " + caption.str() + " in " + lookIn.str() + " date " + date1.str());
      CTestRobot::Type(d, guiids::kFindPattern, "report*");
      CTestRobot::Select(d, guiids::kFindMode, 1);  // matching
      CTestRobot::Click(d, guiids::kFindButton);
      // One folder's worth: the nine files of \d3\s4 that are not reports.
      CTestRobot::Type(d, guiids::kFindLookIn, "c:\\d3\\s4");
      CTestRobot::Type(d, guiids::kFindPattern, ".txt");
      CTestRobot::Select(d, guiids::kFindMode, 3);  // ending with
      CTestRobot::Click(d, guiids::kFindButton);
      CTestRobot::Type(d, guiids::kFindPattern, "f0.txt");
      CTestRobot::Select(d, guiids::kFindMode, 5);  // equal to
      CTestRobot::Click(d, guiids::kFindButton);
      CTestRobot::Type(d, guiids::kFindPattern, "nothing");
      CTestRobot::Click(d, guiids::kFindButton);
      CTestRobot::Type(d, guiids::kFindLookIn, "C:\\NOPE");
      CTestRobot::Click(d, guiids::kFindButton);
      // A size that is no number counts as 0: at least 0 KB.
      CTestRobot::Type(d, guiids::kFindLookIn, "C:\\d3\\s4");
      CTestRobot::Type(d, guiids::kFindPattern, "f0.txt");
      CTestRobot::Type(d, guiids::kFindSize, "12x");
      s.note("SIZE-FIND");
      CTestRobot::Click(d, guiids::kFindButton);
      CTestRobot::Key(d, VK_ESCAPE);
    };
    optguitest::afterPainting(s, [s, dlg, shot, criteria]() mutable {
      if (shot != "find.png") s.note(AfxSaveWindowPicture(dlg, shot.c_str()) ? "PICTURE" : "NO-PICTURE");
      s.robot->Then(criteria);
    });
    f.pumpUntilClosed();
    s.note(std::string("CLOSED ") + (f.owner.closed ? "yes" : "no"));
  });
  ASSERT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "DIALOG Find Files (Backup) in C: date Any date")) << run.log;
  EXPECT_TRUE(has(run.log, "OWNER 3607\nROWS 100 C:\\d9 \\report.doc .. C:\\d0\\s1 \\report.doc\n"
                           "STATUS 100 objects found in C:\n"))
      << run.log;
  EXPECT_TRUE(has(run.log, "ROWS 9 C:\\d3\\s4 \\f8.txt .. C:\\d3\\s4 \\f0.txt\nSTATUS 9 objects found in C:\\d3\\s4\n"))
      << run.log;
  EXPECT_TRUE(has(run.log, "ROWS 1 C:\\d3\\s4 \\f0.txt .. C:\\d3\\s4 \\f0.txt\nSTATUS One object found in C:\\d3\\s4\n"))
      << run.log;
  EXPECT_TRUE(has(run.log, "BOX Backup-Archive Client|No object matches the criteria.")) << run.log;
  EXPECT_TRUE(has(run.log, "BOX Backup-Archive Client|The folder to look in was not found.")) << run.log;
  EXPECT_TRUE(has(run.log, "SIZE-FIND\nOWNER 3607\nROWS 1 ")) << run.log;
  EXPECT_TRUE(has(run.log, "OWNER 3605\nCLOSED yes")) << run.log;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
}

// Filter applies the criteria to the window's own search: the files that
// do not match are hidden below the folder looked in; over a selection it
// asks first, and No leaves the window's search as it was.
TEST_F(FindTest, FilterNarrowsTheWindowsOwnSearch) {
  GuiRun run = runner.runDialogs(
      [](Script &s) {
        FindSetup f(s);
        DFindDialog *dlg = f.dlg;
        if (!dlg) return s.note("NO-DIALOG");
        TableSource &model = f.model;
        TreeNode root = f.root;
        auto shown = [&model](const char *path) {
          TreeNode folder = model.cgFindByPath(path, nullptr);
          int n = 0;
          for (TreeNode l = folder ? model.cgGetFirstLeaf(folder) : nullptr; l; l = model.cgGetNext(l))
            n += model.cgIsShown(l) ? 1 : 0;
          return std::to_string(n);
        };
        s.robot->Then([s, dlg, shown, &model, root]() mutable {
          CTestRobot::Type(dlg, guiids::kFindLookIn, "C:\\d2");
          CTestRobot::Type(dlg, guiids::kFindPattern, "report*");
          CTestRobot::Select(dlg, guiids::kFindMode, 1);
          CTestRobot::Click(dlg, guiids::kFilterButton);
          s.note("SHOWN " + shown("C:\\D2") + " of 10");
          model.cgSetSelType(root, 3, 1);
          CTestRobot::Type(dlg, guiids::kFindPattern, "f1*");
          CTestRobot::Click(dlg, guiids::kFilterButton);
          uint8_t mode = 0;
          s.note(std::string("PATTERN ") + model.cgGetSearch()->cgGetPattern(&mode));
          CTestRobot::Key(dlg, VK_ESCAPE);
        });
        f.pumpUntilClosed();
      },
      {IDNO});
  ASSERT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "SHOWN 1 of 10")) << run.log;
  EXPECT_TRUE(has(run.log, "PATTERN report*")) << run.log;
  EXPECT_TRUE(has(run.log, "BOX Backup-Archive Client|Objects are selected already.")) << run.log;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
}

// The progress of a find shows the folder and the counts grouped as the
// number format says; Stop closes it and the next report ends the walk.
TEST_F(FindTest, ProgressShowsTheCountsAndStopEndsTheWalk) {
  const std::string shot = optguitest::shotPrefix(runner.file("")) + "findprogress.png";
  GuiRun run = runner.runDialogs([shot](Script &s) {
    FindSetup f(s);
    DFindDialog *dlg = f.dlg;
    if (!dlg) return s.note("NO-DIALOG");
    EXPECT_EQ(0, psSetNumberFormat(psStrVector(), 5));  // NUMBERFORMAT 5: 1.234.567,89
    s.note("NO-PROGRESS " + std::to_string(cgSearchProgress("C:", 10, 1, reinterpret_cast<intptr_t>(dlg))));
    dlg->OpenProgress();
    const intptr_t user = reinterpret_cast<intptr_t>(dlg);
    s.note("GO-ON " + std::to_string(cgSearchProgress("C:\\d1\\s2", 12345, 1234567, user)));
    optguitest::afterPainting(s, [s, dlg, shot, user]() mutable {
      DSearchActivity *a = dlg->Activity();
      if (!a) return s.note("NO-ACTIVITY");
      CString path, tested, found;
      a->GetDlgItemText(guiids::kActivityPath, path);
      a->GetDlgItemText(guiids::kActivityTested, tested);
      a->GetDlgItemText(guiids::kActivityFound, found);
      s.note("SHOWN " + path.str() + " " + tested.str() + " " + found.str());
      s.note(AfxSaveWindowPicture(a, shot.c_str()) ? "PICTURE" : "NO-PICTURE");
      CTestRobot::Click(a, guiids::kActivityStop);
      s.note(std::string("AFTER-STOP ") + (dlg->Activity() ? "open" : "closed") + " " +
             std::to_string(cgSearchProgress("C:\\d2", 20, 2, user)));
      CTestRobot::Key(dlg, VK_ESCAPE);
    });
    f.pumpUntilClosed();
  });
  ASSERT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "NO-PROGRESS 0\nGO-ON 1\n")) << run.log;
  EXPECT_TRUE(has(run.log, "SHOWN C:\\d1\\s2 12.345 1.234.567\n")) << run.log;
  EXPECT_TRUE(has(run.log, "AFTER-STOP closed 0\n")) << run.log;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
}

// The backup window's Find command over the 1,000 files: the dialog takes
// two last-write ranges (after 1 June 2024, before 1 January 2028) and the
// results list the 30 reports of \d5 to \d7 with name, path, size and date
// in the regional formats of the options file, the status line counting
// them. A column click sorts ascending, a second one descending and a
// third ascending again, the header marked each time; the toggle command ticks
// the found objects in the window's model; closing the results frame
// clears the found marks. The results window, filled as it opens, leaves
// the toolkit nothing to complain about on stderr.
TEST_F(FindTest, ResultsOfTheBackupWindowListWhatTheRangesLetThrough) {
  runner.writeOptions("LANGUAGE AMENG\nNODENAME NODE1\nDATEFORMAT 3\nTIMEFORMAT 1\nNUMBERFORMAT 5\n");
  const std::string shot = optguitest::shotPrefix(runner.file("")) + "findresults.png";
  GuiRun run = runner.run({}, [shot](Script &s) {
    // The sign-on is declined: the hub comes up without a session.
    s.robot->Then([]() { CTestRobot::Click(CTestRobot::Active(), IDCANCEL); });
    s.robot->Then([s, shot]() mutable {
      static TableSource *model = new TableSource;
      TreeNode root = model->cgAddSibling(nullptr, model->cgNewNodeItem("NODE1", 0));
      model->cgAddChild(root, model->cgNewFileSpaceItem("C:", 0));
      DBackupByTree *w = cgOpenBackupWindow(AfxGetMainWnd());
      if (!w) return s.note("NO-WINDOW");
      w->cgSetDataModel(model);
      // A size limit of 2,048 KB in the window's search shows grouped in
      // the dialog and comes back whole; at most that size, the reports and
      // \f0.txt and \f1.txt pass it.
      model->cgGetSearch()->cgSetSizeFilter(2048, GUI_SIZE_AT_MOST);
      CTreeCtrl &t = w->Frame()->treePane->GetTreeCtrl();
      t.Expand(t.GetRootItem(), TVE_EXPAND);
      t.SelectItem(t.GetChildItem(t.GetRootItem()));
      CTestRobot::Menu(AfxGetMainWnd(), frcmd::kFind);
      DFindDialog *dlg = w->find.findDialog;
      if (!dlg) return s.note("NO-DIALOG");
      CString lookIn, size;
      dlg->GetDlgItemText(guiids::kFindLookIn, lookIn);
      dlg->GetDlgItemText(guiids::kFindSize, size);
      s.note("DIALOG in " + lookIn.str() + " size " + size.str());
      CTestRobot::Type(dlg, guiids::kFindPattern, "report*");
      CTestRobot::Select(dlg, guiids::kFindMode, 1);
      auto range = [s](int mode, const char *year, int month) mutable {
        s.robot->Then([mode, year, month]() {
          CWnd *d = CTestRobot::Active();
          CTestRobot::Select(d, guiids::kDateMode, mode);
          CTestRobot::Type(d, guiids::kFromYear, year);
          CTestRobot::Select(d, guiids::kFromMonth, month);
          CTestRobot::Type(d, guiids::kFromDay, "1");
          CTestRobot::Type(d, guiids::kFromHour, "0");
          CTestRobot::Type(d, guiids::kFromMinute, "0");
          CTestRobot::Click(d, IDOK);
        });
      };
      range(2, "2024", 5);  // after 1 June 2024
      CTestRobot::Click(dlg, guiids::kFindDate1);
      range(1, "2028", 0);  // before 1 January 2028
      CTestRobot::Click(dlg, guiids::kFindDate2);
      CString text1, text2;
      dlg->GetDlgItemText(guiids::kFindDate1Text, text1);
      dlg->GetDlgItemText(guiids::kFindDate2Text, text2);
      s.note("RANGES " + text1.str() + " | " + text2.str());
      CTestRobot::Click(dlg, guiids::kFindButton);
      DFindResults *r = w->find.findResults;
      s.note(std::string("DIALOG-AFTER ") + (w->find.findDialog ? "open" : "closed"));
      if (!r) return s.note("NO-RESULTS");
      auto *frame = dynamic_cast<DChildFindResultsFrame *>(r->GetParentFrame());
      CString title, status;
      frame->GetWindowText(title);
      if (CStatusBar *bar = r->StatusBar()) status = bar->GetPaneText(0);
      s.note("RESULTS " + title.str() + " rows " + std::to_string(r->RowCount()) + " status " + status.str());
      CListCtrl &list = r->GetListCtrl();
      s.note("CUT-COLUMNS " + vldguitest::cutColumns(list));
      auto row = [&list](int i) {
        return list.GetItemText(i, 0).str() + "|" + list.GetItemText(i, 1).str() + "|" + list.GetItemText(i, 2).str() +
               "|" + list.GetItemText(i, 3).str();
      };
      std::set<std::string> paths;
      for (int i = 0; i < list.GetItemCount(); ++i) paths.insert(list.GetItemText(i, 1).str().substr(0, 5));
      std::string tops;
      for (const std::string &p : paths) tops += p + " ";
      s.note("TOPS " + tops);
      // The column whose header shows a sort mark, and which mark.
      auto mark = [&list]() {
        CHeaderCtrl *h = list.GetHeaderCtrl();
        for (int c = 0; h && c < h->GetItemCount(); ++c) {
          HDITEM item{};
          item.mask = HDI_FORMAT;
          if (!h->GetItem(c, &item)) continue;
          if (item.fmt & HDF_SORTUP) return std::to_string(c) + " up";
          if (item.fmt & HDF_SORTDOWN) return std::to_string(c) + " down";
        }
        return std::string("none");
      };
      s.note("MARK-BEFORE " + mark());
      for (int click = 0; click < 3; ++click) {
        CTestRobot::ClickColumn(frame, AFX_IDW_PANE_FIRST, 1);
        s.note("BY-PATH " + row(0) + " .. " + list.GetItemText(list.GetItemCount() - 1, 1).str() + " mark " + mark());
      }
      // Toggle found, chosen from the results window's own Edit menu.
      CTestRobot::OpenMenu(AfxGetMainWnd(), 1);
      CMenu *bar = AfxGetMainWnd()->GetMenu();
      const UINT toggle = bar ? bar->GetMenuState(frcmd::kToggleFound, MF_BYCOMMAND) : 0xFFFFFFFFu;
      s.note(std::string("TOGGLE-ITEM ") + (toggle == 0xFFFFFFFFu ? "missing" : toggle & MF_GRAYED ? "grey" : "on"));
      CTestRobot::Menu(AfxGetMainWnd(), frcmd::kToggleFound);
      TreeNode first = r->NodeOf(0);
      s.note("TICKED " + std::to_string(model->cgGetSelType(first)) + " state " +
             std::to_string(list.GetItemState(0, LVIS_STATEIMAGEMASK) >> 12));
      CMenu *menu = AfxGetMainWnd()->GetMenu();
      s.note(std::string("WINDOW-MENU ") + (menu->GetMenuState(5, MF_BYPOSITION) & MF_GRAYED ? "grey" : "on"));
      s.note(AfxSaveWindowPicture(AfxGetMainWnd(), shot.c_str()) ? "PICTURE" : "NO-PICTURE");
      s.robot->Then([s, w, first]() mutable {
        // Find again while the results are open: they show the new rows
        // and the dialog stays. The command goes to the active window.
        w->GetParentFrame()->ActivateFrame();
        CTestRobot::Menu(AfxGetMainWnd(), frcmd::kFind);
        DFindDialog *again = w->find.findDialog;
        if (!again) return s.note("NO-DIALOG-AGAIN");
        CTestRobot::Type(again, guiids::kFindLookIn, "C:\\d6");
        CTestRobot::Type(again, guiids::kFindPattern, "f1.txt");
        CTestRobot::Select(again, guiids::kFindMode, 5);
        CTestRobot::Click(again, guiids::kFindButton);
        DFindResults *rows = w->find.findResults;
        s.note("AGAIN rows " + std::to_string(rows ? rows->RowCount() : -1) + " status " + (rows ? rows->StatusText() : "") +
               " dialog " + (w->find.findDialog ? "open" : "closed"));
        CTestRobot::Key(again, VK_ESCAPE);
        s.note(std::string("DIALOG-ESC ") + (w->find.findDialog ? "open" : "closed"));
        first = rows ? rows->NodeOf(0) : nullptr;
        if (CFrameWnd *f = w->find.findResults ? w->find.findResults->GetParentFrame() : nullptr)
          f->SendMessage(WM_CLOSE);
        s.note(std::string("CLOSED ") + (w->find.findResults ? "no" : "yes") + " found-mark " +
               std::to_string(model->cgIsFound(first)));
        CMenu *windowMenu = AfxGetMainWnd()->GetMenu();
        s.note(std::string("WINDOW-MENU ") + (windowMenu->GetMenuState(5, MF_BYPOSITION) & MF_GRAYED ? "grey" : "on"));
        // The results took their count with them: the main status line is
        // idle again (the window gave no text of its own here).
        auto *main = dynamic_cast<DMainFrame *>(AfxGetMainWnd());
        s.note("STATUS-AFTER '" + (main ? main->m_wndStatusBar.GetPaneText(0).str() : std::string("-")) + "'");
        // The window goes before its model.
        w->cgCloseWindow();
        s.robot->Then([]() {
          delete model;
          CTestRobot::Menu(AfxGetMainWnd(), 57665);
        });
      });
    });
  });
  ASSERT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_FALSE(has(run.stderrText, "Gtk-")) << run.stderrText;
  EXPECT_TRUE(has(run.log, "DIALOG in C: size 2.048\n")) << run.log;
  EXPECT_TRUE(has(run.log, "RANGES After 2024-06-01 00:00:00 | Before 2028-01-01 00:00:00\n")) << run.log;
  EXPECT_TRUE(has(run.log, "DIALOG-AFTER closed\n")) << run.log;
  EXPECT_TRUE(has(run.log, "RESULTS Find Results (Backup) rows 30 status 30 objects found in C:\n")) << run.log;
  EXPECT_TRUE(has(run.log, "CUT-COLUMNS \n")) << run.log << "every column as wide as its header, dates whole";
  EXPECT_TRUE(has(run.log, "TOPS C:\\d5 C:\\d6 C:\\d7 \n")) << run.log;
  // A first click sorts ascending, a second on the same header descending,
  // a third ascending again, each with its mark; before any click the rows
  // stand in the tree's order, unmarked.
  EXPECT_TRUE(has(run.log, "MARK-BEFORE none\n")) << run.log;
  const std::string byPath = "BY-PATH report.doc|C:\\d5|1,50 KB|2025-03-15 12:00:00 .. C:\\d7\\s9 mark 1 up\n";
  const size_t first = run.log.find(byPath);
  ASSERT_NE(first, std::string::npos) << run.log;
  const size_t secondEnd = run.log.find('\n', first + byPath.size());
  const std::string second = run.log.substr(first + byPath.size(), secondEnd - first - byPath.size());
  EXPECT_TRUE(has(second, "BY-PATH ") && has(second, "|C:\\d7\\s9|") && has(second, " .. C:\\d5 mark 1 down"))
      << second << "\n" << run.log;
  EXPECT_EQ(run.log.substr(secondEnd + 1, byPath.size()), byPath) << run.log;
  EXPECT_TRUE(has(run.log, "TOGGLE-ITEM on\nTICKED 3 state 2\n")) << run.log;
  EXPECT_TRUE(has(run.log, "WINDOW-MENU on\nPICTURE\n")) << run.log;
  EXPECT_TRUE(has(run.log, "AGAIN rows 10 status 10 objects found in C:\\d6 dialog open\nDIALOG-ESC closed\n"))
      << run.log;
  // The Window menu stays for the backup window the results belonged to.
  EXPECT_TRUE(has(run.log, "CLOSED yes found-mark 0\nWINDOW-MENU on\nSTATUS-AFTER ''\n")) << run.log;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
}

}  // namespace

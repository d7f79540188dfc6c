// The find dialog over a tree of 1,000 files, driven by the robot in a
// child process under Xvfb: the rows and status text of what it finds, the
// boxes when nothing matches or the folder to look in is missing, the
// filter through the window's own search, and closing through the owner.

#include "app_support.h"
#include "options_support.h"
#include "guifind.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <map>
#include <unistd.h>

namespace {

using vldguitest::GuiRun;
using vldguitest::Script;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// NODE1 > C: > \d0 .. \d9, each with ten files and nine folders \s1 .. \s9
// of ten files each: 1,000 files. In every folder the file \report.doc is
// one of the ten; \f0.txt .. \f8.txt are the others.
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
    if (mode & 2)
      for (const std::string &f : files[key]) cgAddLeaf(n, cgNewFileItem(f.c_str(), nullptr, nullptr, type));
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

}  // namespace

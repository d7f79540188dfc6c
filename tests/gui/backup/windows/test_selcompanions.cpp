// The companions of the backup and archive windows under Xvfb, the client
// in a child process against the test server and the robot as the user:
// object information follows the focused object and a pane click, and
// goes with its window; the backup window's Options dialog changes the
// choices the controller reads only on OK; the archive window's find and
// object-information commands open their dialogs.

#include "app_support.h"
#include "archwin.h"
#include "guibackw.h"
#include "guiprompt.h"
#include "guirunopt.h"
#include "guiview.h"
#include "winfile.h"
#include "testserver.h"
#include "window_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <unistd.h>

using vldguitest::GuiRun;
using vldguitest::Script;
using selwintest::activeFrame;
using selwintest::childNamed;
using selwintest::has;
using selwintest::lineOf;
using selwintest::signOnThen;

namespace {

// Both ids go to the main window through CTestRobot::Menu. The exit command is sent only in a
// script's last step, since it ends the client and nothing queued after it could be relied on to
// run.
constexpr UINT kObjectInfoCommand = 32800, kExitCommand = 57665;
// The memory-efficient box: the test server fixes compression, so its
// boxes are disabled.
constexpr int kMemoryEfficientBox = 1242;

std::string infoName(DObjInformation *dialog) {
  CWnd *w = dialog ? CTestRobot::Find(dialog, guiids::kInfoName) : nullptr;
  if (!w) return "<none>";
  CString s;
  w->GetWindowText(s);
  return s.str();
}

// Drive D: in the tree (the drives' group opened), and its folder named
// part (D: opened) when part is not empty.
HTREEITEM driveItem(DHierArrayView *pane, const std::string &part) {
  CTreeCtrl &t = pane->GetTreeCtrl();
  HTREEITEM d = nullptr;
  // The loop walks the root's children and stops at the first group that holds a "(D:)" item. Each
  // group is expanded before it is searched, so that children filled in on expansion can be found.
  for (HTREEITEM g = t.GetChildItem(t.GetRootItem()); g && !d; g = t.GetNextSiblingItem(g)) {
    t.Expand(g, TVE_EXPAND);
    d = childNamed(t, g, "(D:)");
  }
  // A null result means that no group had the drive. With an empty part the drive item itself is
  // the answer, and the drive is left unexpanded.
  if (!d || part.empty()) return d;
  t.Expand(d, TVE_EXPAND);
  return childNamed(t, d, part);
}

// A click in the middle of the item's text, as the user picks it.
bool clickLabel(DHierArrayView *pane, HTREEITEM item) {
  RECT text{};
  // TRUE asks for the rectangle of the text alone, not the whole row, so the middle point lies on
  // the label: left 40 and right 100 give x = 70. A null item from driveItem, or one with no
  // visible rectangle, gives false. The tests ignore that result and notice a missed click through
  // the names they log afterwards.
  if (!item || !pane->GetTreeCtrl().GetItemRect(item, &text, TRUE)) return false;
  return CTestRobot::ClickAt(pane, CPoint((text.left + text.right) / 2, (text.top + text.bottom) / 2));
}

// Gives each test its own server, a data drive with the folders docs and other, and a folder for
// pictures. The folder names matter: the tests find tree items by them and expect them back in the
// object information.
class SelectionCompanionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vldsrv::ServerConfig cfg = selwintest::nodeServerConfig();
    cfg.compression = vldsrv::kCompressNever;  // the server fixes compression
    server = selwintest::startServer(cfg, 24000, 8000);
    // A failed ASSERT leaves SetUp at once and the test body is skipped, but TearDown still runs.
    ASSERT_TRUE(server) << "no port for the test server";
    const std::string d = runner.file("d");
    std::filesystem::create_directories(d + "/docs");
    std::filesystem::create_directories(d + "/other");
    vldtest::writeFile(d + "/docs/q1.txt", "first quarter");
    vldtest::writeFile(d + "/other/x.txt", "xray");
    // This needs the server's port, so it has to come after the server has started. The folder d
    // is what the scripts later look for in the tree as D:.
    selwintest::useDataDrive(runner, d, server->port());
    pictures = selwintest::pictureFolder(runner.file(""));
  }
  void TearDown() override {
    // The pointer is null when SetUp found no port, so it is checked before the stop.
    if (server) server->stop();
  }
  std::unique_ptr<vldsrv::TestServer> server;
  vldguitest::GuiRunner runner;
  std::string pictures;
};

TEST_F(SelectionCompanionsTest, BackupWindowShowsObjectInformationAndKeepsOptionsOnlyOnOk) {
  const std::string picture = pictures + "/backup-object-information.png";
  // The script only writes notes; the expectations run in the test process once the client has
  // ended, on the text in run.log. The nested steps run after the enclosing lambda has returned,
  // so they capture the script and the path by value; a reference would dangle.
  GuiRun run = runner.run({}, [picture](Script &s) {
    signOnThen(s, [s, picture]() mutable {
      CTestRobot::Menu(AfxGetMainWnd(), 32784);
      s.robot->Then([s, picture]() mutable {
        auto *f = activeFrame<DChildBackupTreeFrame>();
        if (!f || !f->treePane || !f->form) return s.note("NO-WINDOW");
        auto *w = dynamic_cast<DBackupByTree *>(f->form);
        s.note(std::string("BEFORE ") + (w->objectInfo.dialog ? "open" : "none"));
        // A pane click with no dialog open shows nothing; it puts the
        // tree's caret on the folder and the focus in the tree.
        clickLabel(f->treePane, driveItem(f->treePane, "docs"));
        // Lets the messages caused by the click be handled before the state is read; without it
        // the note could describe the moment before the selection changed.
        AfxPumpPending();
        s.note(std::string("CLICK-WITHOUT ") + (w->objectInfo.dialog ? "open" : "none"));
        // This dialog does not block: the call returns with it open, and the script goes on to
        // click in the tree behind it.
        CTestRobot::Menu(AfxGetMainWnd(), kObjectInfoCommand);
        DObjInformation *info = w->objectInfo.dialog;
        s.note("INFO " + infoName(info));
        // A second request keeps the one dialog.
        CTestRobot::Menu(AfxGetMainWnd(), kObjectInfoCommand);
        s.note(std::string("SAME ") + (w->objectInfo.dialog == info ? "yes" : "no"));
        // No command is sent after this click, so a new name in the dialog can only come from its
        // following the selection.
        clickLabel(f->treePane, driveItem(f->treePane, "other"));
        AfxPumpPending();
        s.note("CLICKED " + infoName(w->objectInfo.dialog));
        s.note(std::string("PICTURE ") + (AfxSaveWindowPicture(AfxGetMainWnd(), picture.c_str()) ? "saved" : "failed"));
        if (w->objectInfo.dialog) AfxSaveWindowPicture(w->objectInfo.dialog, (picture + ".info.png").c_str());

        // Options: the memory-efficient box flipped and cancelled changes
        // nothing; flipped and confirmed, the controller reads it back,
        // while what the server fixes stays as it was.
        DcgBackupChoices before{};
        w->cgGetBackupChoices(&before);
        // The answer to the dialog is queued before the button is clicked, because the click
        // returns only when the Options dialog has closed. Queued afterwards, the step would never
        // get its turn while the dialog waits for the user.
        s.robot->Then([]() {
          CWnd *d = CTestRobot::Active();
          CTestRobot::Click(d, kMemoryEfficientBox);
          CTestRobot::Click(d, guiids::kBackupCancel);
        });
        CTestRobot::Click(&f->dialogBar, bwid::kOptions);
        DcgBackupChoices cancelled{};
        w->cgGetBackupChoices(&cancelled);
        s.note("CANCELLED " + std::to_string(before.memoryEfficient) + "->" +
               std::to_string(cancelled.memoryEfficient));
        // The box is flipped once more from the stored value. Had the cancelled flip been kept,
        // the dialog would open with 1, this click would make it 0, and the note would read 0->0
        // instead of the expected 0->1.
        s.robot->Then([]() {
          CWnd *d = CTestRobot::Active();
          CTestRobot::Click(d, kMemoryEfficientBox);
          CTestRobot::Click(d, guiids::kBackupOk);
        });
        CTestRobot::Click(&f->dialogBar, bwid::kOptions);
        DcgBackupChoices confirmed{};
        w->cgGetBackupChoices(&confirmed);
        s.note("CONFIRMED " + std::to_string(before.memoryEfficient) + "->" +
               std::to_string(confirmed.memoryEfficient) + " compression " + std::to_string(before.compression) + "->" +
               std::to_string(confirmed.compression) + " always " + std::to_string(before.compressAlways) + "->" +
               std::to_string(confirmed.compressAlways) + " mask " + std::to_string(before.forcedMask) + "->" +
               std::to_string(confirmed.forcedMask));

        // Closing the window takes the dialog with it.
        HWND infoWindow = w->objectInfo.dialog ? w->objectInfo.dialog->GetSafeHwnd() : nullptr;
        // The form and its dialog may be gone once this returns, so the handle was taken
        // beforehand and w is not used again. The check waits for a later step, which gives the
        // destruction time to finish.
        f->SendMessage(WM_CLOSE);
        s.robot->Then([s, infoWindow]() mutable {
          // A null saved handle also prints "gone", so this line proves something only together
          // with the INFO and CLICKED lines, which show that a dialog was open.
          s.note(std::string("CLOSED window=") + (activeFrame<DChildBackupTreeFrame>() ? "open" : "gone") +
                 " info=" + (infoWindow && CWnd::FromHandle(infoWindow) ? "open" : "gone"));
          CTestRobot::Menu(AfxGetMainWnd(), kExitCommand);
        });
      });
    });
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
  // Matching both lines as one string also checks that they follow each other with nothing logged
  // between them.
  EXPECT_TRUE(has(run.log, "BEFORE none\nCLICK-WITHOUT none\n")) << run.log;
  EXPECT_TRUE(has(lineOf(run.log, "INFO "), "docs")) << run.log;
  EXPECT_TRUE(has(run.log, "SAME yes\n")) << run.log;
  EXPECT_TRUE(has(lineOf(run.log, "CLICKED "), "other")) << run.log;
  EXPECT_TRUE(has(run.log, "PICTURE saved")) << run.log;
  EXPECT_TRUE(has(run.log, "CANCELLED 0->0\n")) << run.log;
  EXPECT_TRUE(has(run.log, "CONFIRMED 0->1 compression 0->0 always 1->1 mask 1->1\n")) << run.log;
  EXPECT_TRUE(has(run.log, "CLOSED window=gone info=gone\n")) << run.log;
}

// Where the focus is in a selection window: a pane or a bar control.
template <class Frame>
std::string focusIn(Frame *f) {
  CWnd *focus = CWnd::GetFocus();
  if (!focus) return "none";
  if (focus == f->treePane) return "tree";
  if (focus == f->listPane) return "list";
  // The focus may sit in a window inside a bar control, so the walk climbs until it reaches the
  // one whose parent is the bar itself, and reports that control's id. Running out of parents
  // means the focus is outside the bar.
  for (CWnd *w = focus; w; w = w->GetParent())
    if (w->GetParent() == &f->dialogBar) return "bar:" + std::to_string(w->GetDlgCtrlID());
  return "other";
}

// The expected ring is tree, list, description, further bar controls, help, and back to the tree;
// Shift+Tab goes the other way. Only the links at the panes and at both ends of the bar are
// checked.
TEST_F(SelectionCompanionsTest, TabAndShiftTabMoveTheFocusAroundTheArchiveWindow) {
  // Each key from where the focus is, and where it lands.
  const std::string picture = pictures + "/shifttab-archive.png";
  GuiRun run = runner.run({}, [picture](Script &s) {
    signOnThen(s, [s, picture]() mutable {
      CTestRobot::Menu(AfxGetMainWnd(), 32787);
      s.robot->Then([s, picture]() mutable {
        auto *f = activeFrame<DChildArchiveTreeFrame>();
        if (!f || !f->treePane || !f->listPane) return s.note("NO-WINDOW");
        struct Step {
          const char *name;
          CWnd *from;
          UINT modifiers;
        };
        // The Options button shows the options icon from the language library.
        auto *options = dynamic_cast<CButton *>(f->dialogBar.GetDlgItem(archids::kOptions));
        HICON icon = AfxLoadIcon(3033);
        // The handles are compared, so this relies on loading 3033 again giving the same handle
        // the button got. If the icon were missing, null could equal null and print "shown"; the
        // "loaded" part of the expectation rules that out.
        s.note(std::string("ICON ") + (icon ? "loaded" : "missing") + " options=" +
               (options && options->GetIcon() == icon ? "shown" : "none"));
        AfxSaveWindowPicture(AfxGetMainWnd(), picture.c_str());
        CWnd *help = f->dialogBar.GetDlgItem(archids::kHelp);
        CWnd *description = f->dialogBar.GetDlgItem(archids::kDescription);
        // The steps are not a chain: tree-tab ends in the list, yet the next one starts from the
        // tree again. Each therefore names the window its key is sent to.
        for (const Step &k : {Step{"tree-tab", f->treePane, 0}, Step{"tree-shift-tab", f->treePane, MK_SHIFT},
                              Step{"list-tab", f->listPane, 0}, Step{"list-shift-tab", f->listPane, MK_SHIFT},
                              Step{"help-tab", help, 0}, Step{"description-shift-tab", description, MK_SHIFT}}) {
          CTestRobot::Key(k.from, VK_TAB, k.modifiers);
          AfxPumpPending();
          s.note(std::string("FOCUS ") + k.name + " " + focusIn(f));
        }
        CTestRobot::Menu(AfxGetMainWnd(), kExitCommand);
      });
    });
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
  // Built in the form focusIn returns for a bar control, so both have to change together.
  const std::string help = "bar:" + std::to_string(archids::kHelp),
                    description = "bar:" + std::to_string(archids::kDescription);
  EXPECT_TRUE(has(run.log, "ICON loaded options=shown\n")) << run.log;
  // lineOf gives what follows the prefix on its line. The prefix ends in a space so that the
  // remainder is the bare place name and can be compared exactly.
  EXPECT_EQ(lineOf(run.log, "FOCUS tree-tab "), "list") << run.log;
  EXPECT_EQ(lineOf(run.log, "FOCUS tree-shift-tab "), help) << run.log;
  EXPECT_EQ(lineOf(run.log, "FOCUS list-tab "), description) << run.log;
  EXPECT_EQ(lineOf(run.log, "FOCUS list-shift-tab "), "tree") << run.log;
  EXPECT_EQ(lineOf(run.log, "FOCUS help-tab "), "tree") << run.log;
  EXPECT_EQ(lineOf(run.log, "FOCUS description-shift-tab "), "list") << run.log;
}

TEST_F(SelectionCompanionsTest, ArchiveWindowOpensFindAndObjectInformationAndClosesThemWithIt) {
  const std::string picture = pictures + "/archive-find.png";
  GuiRun run = runner.run({}, [picture](Script &s) {
    signOnThen(s, [s, picture]() mutable {
      CTestRobot::Menu(AfxGetMainWnd(), 32787);
      s.robot->Then([s, picture]() mutable {
        auto *f = activeFrame<DChildArchiveTreeFrame>();
        if (!f || !f->treePane || !f->form) return s.note("NO-WINDOW");
        // The find and object-information holders are reached through the base form, so no cast to
        // the archive form is needed.
        DSelectionFormBase *w = f->form;
        clickLabel(f->treePane, driveItem(f->treePane, "docs"));
        AfxPumpPending();
        CTestRobot::Menu(AfxGetMainWnd(), kObjectInfoCommand);
        s.note("INFO " + infoName(w->objectInfo.dialog));
        clickLabel(f->treePane, driveItem(f->treePane, "other"));
        AfxPumpPending();
        s.note("CLICKED " + infoName(w->objectInfo.dialog));
        CTestRobot::Menu(AfxGetMainWnd(), frcmd::kFind);
        // Like the object information, the find dialog leaves the script running while it is open.
        // The pointer is kept to show that the second command reuses the dialog instead of opening
        // another.
        DFindDialog *find = w->find.findDialog;
        s.note(std::string("FIND ") + (find && find->IsWindowVisible() ? "shown" : "none"));
        CTestRobot::Menu(AfxGetMainWnd(), frcmd::kFind);
        s.note(std::string("FIND-AGAIN ") + (w->find.findDialog == find ? "same" : "other"));
        s.note(std::string("PICTURE ") + (AfxSaveWindowPicture(AfxGetMainWnd(), picture.c_str()) ? "saved" : "failed"));
        if (find) AfxSaveWindowPicture(find, (picture + ".find.png").c_str());
        // Both handles are read before the close, because the form that holds the dialogs may not
        // outlive it.
        HWND findWindow = find ? find->GetSafeHwnd() : nullptr;
        HWND infoWindow = w->objectInfo.dialog ? w->objectInfo.dialog->GetSafeHwnd() : nullptr;
        f->SendMessage(WM_CLOSE);
        s.robot->Then([s, findWindow, infoWindow]() mutable {
          s.note(std::string("CLOSED window=") + (activeFrame<DChildArchiveTreeFrame>() ? "open" : "gone") +
                 " find=" + (findWindow && CWnd::FromHandle(findWindow) ? "open" : "gone") +
                 " info=" + (infoWindow && CWnd::FromHandle(infoWindow) ? "open" : "gone"));
          CTestRobot::Menu(AfxGetMainWnd(), kExitCommand);
        });
      });
    });
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
  EXPECT_TRUE(has(lineOf(run.log, "INFO "), "docs")) << run.log;
  EXPECT_TRUE(has(lineOf(run.log, "CLICKED "), "other")) << run.log;
  EXPECT_TRUE(has(run.log, "FIND shown\n")) << run.log;
  EXPECT_TRUE(has(run.log, "FIND-AGAIN same\n")) << run.log;
  EXPECT_TRUE(has(run.log, "PICTURE saved")) << run.log;
  EXPECT_TRUE(has(run.log, "CLOSED window=gone find=gone info=gone\n")) << run.log;
}

// Runs step in the backup window, then in the archive window, each opened
// from the menu; step gets the window's frame and name.
GuiRun inBackupThenArchive(vldguitest::GuiRunner &runner, std::function<void(Script &, DSelectionTreeFrame *, const std::string &)> step) {
  // The step is copied into every nested lambda, as they run after this function's inner calls
  // have returned. It is called twice and gets a null frame when a window did not open, so it must
  // check for that itself.
  return runner.run({}, [step](Script &s) {
    signOnThen(s, [s, step]() mutable {
      CTestRobot::Menu(AfxGetMainWnd(), 32784);
      s.robot->Then([s, step]() mutable {
        step(s, activeFrame<DChildBackupTreeFrame>(), "backup");
        // The frame is looked up again after the step, so a window that never opened, or that the
        // step closed, is passed over.
        if (auto *f = activeFrame<DChildBackupTreeFrame>()) f->SendMessage(WM_CLOSE);
        // The archive window is opened in a later step than the close, so that the backup window
        // is no longer the active frame when the step asks for it.
        s.robot->Then([s, step]() mutable {
          CTestRobot::Menu(AfxGetMainWnd(), 32787);
          s.robot->Then([s, step]() mutable {
            step(s, activeFrame<DChildArchiveTreeFrame>(), "archive");
            // A step that returns early leaves only itself, so the client is still told to exit
            // and the log reaches the expectations.
            CTestRobot::Menu(AfxGetMainWnd(), kExitCommand);
          });
        });
      });
    });
  });
}

TEST_F(SelectionCompanionsTest, BarsFitTheDefaultWindowWithTheIconBesideItsText) {
  const std::string shots = pictures;
  GuiRun run = inBackupThenArchive(runner, [shots](Script &s, DSelectionTreeFrame *f, const std::string &name) {
    if (!f) return s.note("NO-WINDOW " + name);
    RECT main{};
    AfxGetMainWnd()->GetWindowRect(&main);
    s.note("BAR " + name + " width=" + std::to_string(main.right - main.left) + " " +
           selwintest::barLayoutFaults(&f->dialogBar, f));
    AfxSaveWindowPicture(AfxGetMainWnd(), (shots + "/" + name + "-bar.png").c_str());
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
  // The whole remainder is compared, so the check fails on any layout fault as well as on a main
  // window that is not 800 wide, where a bar that fits would prove nothing about the default size.
  for (const std::string name : {"backup", "archive"})
    EXPECT_EQ(lineOf(run.log, "BAR " + name + " "), "width=800 none") << run.log;
}

// Each list column is wide enough for its header's text, and a date
// column for a full date and time, measured in the list's own font.
TEST_F(SelectionCompanionsTest, ListColumnsFitTheirHeadersAndAFullDate) {
  GuiRun run = inBackupThenArchive(runner, [](Script &s, DSelectionTreeFrame *f, const std::string &name) {
    if (!f || !f->listPane) return s.note("NO-WINDOW " + name);
    CListCtrl &list = f->listPane->GetListCtrl();
    CHeaderCtrl *header = list.GetHeaderCtrl();
    if (!header) return s.note("NO-HEADER " + name);
    // The count is logged so that a list with no columns, which has nothing to cut, cannot pass.
    s.note("COLUMNS " + name + " " + std::to_string(header->GetItemCount()));
    // Each column's header text with room for its edges and sort mark, a
    // date column a full date and time.
    const std::string cut = vldguitest::cutColumns(list);
    // Written only when a column is too narrow; the test expects no CUT line for either window.
    if (!cut.empty()) s.note("CUT " + name + " " + cut);
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
  EXPECT_EQ(lineOf(run.log, "COLUMNS backup "), "4") << run.log;
  EXPECT_EQ(lineOf(run.log, "COLUMNS archive "), "5") << run.log;
  EXPECT_FALSE(has(run.log, "CUT ")) << run.log;
}

TEST_F(SelectionCompanionsTest, SortCommandsWithTheTreePaneActiveSortTheList) {
  GuiRun run = inBackupThenArchive(runner, [](Script &s, DSelectionTreeFrame *f, const std::string &name) {
    if (!f || !f->treePane || !f->listPane) return s.note("NO-WINDOW " + name);
    clickLabel(f->treePane, driveItem(f->treePane, "docs"));
    // Makes the tree the active view explicitly, so that the sort commands have to reach the list
    // although it is not the active pane. The ACTIVE note confirms this before any command is
    // sent.
    f->SetActiveView(f->treePane);
    AfxPumpPending();
    s.note("ACTIVE " + name + " " + (f->GetActiveView() == f->treePane ? "tree" : "other"));
    // The order makes each command move the sort to a different column, 1, then 2, then 0. With
    // 32794 first, a list already sorted by column 0 would pass even if the command did nothing.
    for (UINT command : {32796u, 32797u, 32794u}) {
      CTestRobot::Menu(AfxGetMainWnd(), command);
      s.note("SORTED " + name + " " + std::to_string(command) + " column=" + std::to_string(f->listPane->SortColumn()));
    }
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
  for (const std::string name : {"backup", "archive"}) {
    EXPECT_EQ(lineOf(run.log, "ACTIVE " + name + " "), "tree") << run.log;
    EXPECT_EQ(lineOf(run.log, "SORTED " + name + " 32796 "), "column=1") << run.log;
    EXPECT_EQ(lineOf(run.log, "SORTED " + name + " 32797 "), "column=2") << run.log;
    EXPECT_EQ(lineOf(run.log, "SORTED " + name + " 32794 "), "column=0") << run.log;
  }
}

}  // namespace

// The archive and archive-delete windows end to end, under Xvfb against the
// test server, the client in a child process and the robot as the user: the
// drive ticked in the archive window goes to the server under the default
// description, a single folder deep in it (with the folders above it) under
// a typed description and a chosen management class; the description never
// runs past its field; then the archive-delete window, with the
// descriptions and their content in its tree, deletes the one ticked there
// after a Yes and sends nothing after a No, and a whole drive's description
// goes with its root entry.

#include "adelwin.h"
#include "app_support.h"
#include "archwin.h"
#include "guiprompt.h"
#include "guirunopt.h"
#include "srvinv.h"
#include "testserver.h"
#include "window_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>

#include <unistd.h>

using vldguitest::GuiRun;
using vldguitest::Script;
using selwintest::activeFrame;
using selwintest::childNamed;
using selwintest::signOnThen;
using selwintest::textOf;
using selwintest::whenFrameActive;

namespace {

bool has(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

size_t countOf(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// The client's archive class choices: the default class, then LONGTERM
// (id 3) and STANDARD by name.
std::unique_ptr<vldsrv::TestServer> startServer() {
  vldsrv::ServerConfig cfg = selwintest::nodeServerConfig();
  vldsrv::ClassDef longterm;
  longterm.name = "LONGTERM";
  longterm.id = 3;
  longterm.description = "Kept for years";
  vldsrv::CopyGroupDef group;
  group.id = 32;
  group.retainArchive = 2555;
  group.destination = "ARCHIVEPOOL";
  longterm.archive = group;
  cfg.policies[0].classes.push_back(longterm);
  return selwintest::startServer(cfg, 22000, 9000);
}

// Where the item's state picture is, once the tree has laid its rows out.
bool statePicture(DHierArrayView *pane, HTREEITEM item, CPoint *at) {
  CTreeCtrl &t = pane->GetTreeCtrl();
  RECT row{};
  if (!item || !t.GetItemRect(item, &row, FALSE)) return false;
  for (int x = 0; x < row.right; ++x) {
    UINT flags = 0;
    const CPoint p(x, (row.top + row.bottom) / 2);
    if (t.HitTest(p, &flags) == item && (flags & TVHT_ONITEMSTATEICON)) {
      *at = p;
      return true;
    }
  }
  return false;
}

// A click on the item's state picture, as the user ticks it.
bool tick(DHierArrayView *pane, HTREEITEM item) {
  CPoint at;
  return statePicture(pane, item, &at) && CTestRobot::ClickAt(pane, at);
}

// Drive D:'s folder ("docs/2020") in the archive window's tree, the
// drives and folders on the way opened; the drive itself for an empty path.
HTREEITEM driveFolder(DSelectionTreeFrame *f, const std::string &path) {
  CTreeCtrl &t = f->treePane->GetTreeCtrl();
  HTREEITEM fixed = nullptr;
  for (HTREEITEM h = t.GetChildItem(t.GetRootItem()); h && !fixed; h = t.GetNextSiblingItem(h))
    if (f->treePane->Model()->cgGetItemKind(f->treePane->NodeOf(h)) == GUI_ITEM_GROUP4) fixed = h;
  if (fixed) t.Expand(fixed, TVE_EXPAND);
  HTREEITEM at = childNamed(t, fixed, "(D:)");
  for (size_t from = 0; at && from < path.size();) {
    const size_t to = std::min(path.find('/', from), path.size());
    t.Expand(at, TVE_EXPAND);
    at = childNamed(t, at, path.substr(from, to - from));
    from = to + 1;
  }
  return at;
}

// The names below an item of the archive-delete tree, the item opened.
std::string childrenOf(CTreeCtrl &t, HTREEITEM item) {
  std::string names;
  if (!item) return "<none>";
  t.Expand(item, TVE_EXPAND);
  for (HTREEITEM h = t.GetChildItem(item); h; h = t.GetNextSiblingItem(h)) names += "[" + t.GetItemText(h).str() + "]";
  return names;
}

// The first child of parent whose text holds part in any case (the server
// keeps names in capitals).
HTREEITEM childAnyCase(CTreeCtrl &t, HTREEITEM parent, std::string part) {
  auto lower = [](std::string x) {
    for (char &c : x) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return x;
  };
  part = lower(part);
  for (HTREEITEM h = parent ? t.GetChildItem(parent) : nullptr; h; h = t.GetNextSiblingItem(h))
    if (lower(t.GetItemText(h).str()).find(part) != std::string::npos) return h;
  return nullptr;
}

class ArchiveWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = startServer();
    ASSERT_TRUE(server) << "no port for the test server";
    const std::string d = runner.file("d");
    std::filesystem::create_directories(d + "/docs/2020");
    std::filesystem::create_directories(d + "/other");
    vldtest::writeFile(d + "/docs/readme.txt", "about the documents");
    vldtest::writeFile(d + "/docs/2020/q1.txt", "first quarter");
    vldtest::writeFile(d + "/docs/2020/q2.txt", "second quarter");
    vldtest::writeFile(d + "/other/x.txt", "xray");
    selwintest::useDataDrive(runner, d, server->port());
    pictures = selwintest::pictureFolder(runner.file(""));
  }
  void TearDown() override {
    if (server) server->stop();
  }
  // The archive copies: "description|path" to management class id.
  std::map<std::string, uint32_t> archived() {
    std::map<std::string, uint32_t> out;
    for (const auto &fs : server->inventory().fileSpaces("NODE1"))
      for (const auto &r : server->inventory().objects(fs.id))
        if (r.repo == 10) out[r.description + "|" + r.hl + r.ll] = r.mgmtClass;
    return out;
  }
  std::unique_ptr<vldsrv::TestServer> server;
  vldguitest::GuiRunner runner;
  std::string pictures;
};

// Archive of the ticked folder, after the given work on the window (before
// Archive is pressed).
GuiRun archiveFolder(vldguitest::GuiRunner &runner, const std::string &folder,
                     std::function<void(Script &, DChildArchiveTreeFrame *)> beforeRun) {
  return runner.run({}, [&](Script &s) {
    signOnThen(s, [s, folder, beforeRun]() mutable {
      CTestRobot::Menu(AfxGetMainWnd(), 32787);
      // The window reads the server's descriptions and classes and the
      // drives as it opens; the folder's row must be laid out to be ticked.
      auto folderShown = [folder](DChildArchiveTreeFrame *f) {
        CPoint at;
        return f->treePane && f->form && statePicture(f->treePane, driveFolder(f, folder), &at);
      };
      whenFrameActive<DChildArchiveTreeFrame>(s, [s, folder, beforeRun]() mutable {
        auto *f = activeFrame<DChildArchiveTreeFrame>();
        if (!f || !f->treePane || !f->form) return s.note("NO-WINDOW");
        CString title;
        f->GetWindowText(title);
        s.note("WINDOW " + title.str() + " bar=" + textOf(&f->dialogBar, archids::kDescriptionLabel) + "," +
               textOf(&f->dialogBar, archids::kArchive) + "," + textOf(&f->dialogBar, archids::kEstimate) + "," +
               textOf(&f->dialogBar, archids::kHelp));
        HTREEITEM item = driveFolder(f, folder);
        s.note(std::string("TICKED ") + (tick(f->treePane, item) ? "yes" : "no"));
        beforeRun(s, f);
        s.robot->Then([s]() mutable {
          auto *frame = activeFrame<DChildArchiveTreeFrame>();
          if (!frame) return s.note("NO-WINDOW");
          CTestRobot::Click(&frame->dialogBar, archids::kArchive);
          s.note("RAN");
          s.robot->Then([]() { CTestRobot::Menu(AfxGetMainWnd(), 57665); });
        });
      }, folderShown);
    });
  });
}

// A run of the archive-delete window: the given work once it is open (the
// work closes the client when done), the message boxes answered in order.
GuiRun deleteWindowRun(vldguitest::GuiRunner &runner,
                       std::function<void(Script &, DChildArchiveDeleteTreeFrame *)> work,
                       const std::vector<int> &answers) {
  return runner.run(
      {},
      [&](Script &s) {
        signOnThen(s, [s, work]() mutable {
          CTestRobot::Menu(AfxGetMainWnd(), 32825);
          // The window asks the server for the descriptions as it opens.
          auto descriptionsShown = [](DChildArchiveDeleteTreeFrame *f) {
            if (!f->treePane) return false;
            CTreeCtrl &t = f->treePane->GetTreeCtrl();
            RECT row{};
            HTREEITEM first = t.GetChildItem(t.GetRootItem());
            return first && t.GetItemRect(first, &row, FALSE);
          };
          whenFrameActive<DChildArchiveDeleteTreeFrame>(s, [s, work]() mutable {
            auto *f = activeFrame<DChildArchiveDeleteTreeFrame>();
            if (!f || !f->treePane) return s.note("NO-WINDOW");
            work(s, f);
          }, descriptionsShown);
        });
      },
      answers);
}

// The archive of the whole drive with nothing typed: the window notes the
// description box's first entry (the default description, a date stamp)
// and how many it offers.
GuiRun archiveWholeDrive(vldguitest::GuiRunner &runner) {
  return archiveFolder(runner, "", [](Script &s, DChildArchiveTreeFrame *f) {
    auto *combo = dynamic_cast<CComboBox *>(f->dialogBar.GetDlgItem(archids::kDescription));
    CString entry;
    if (combo && combo->GetCount() > 0) combo->GetLBText(0, entry);
    s.note("DEFAULT " + entry.str() + "|count=" + std::to_string(combo ? combo->GetCount() : -1));
  });
}

// The default description the whole-drive run noted, or nothing.
std::string defaultDescription(const GuiRun &run) {
  const size_t at = run.log.find("DEFAULT "), end = run.log.find("|count=", at);
  if (at == std::string::npos || end == std::string::npos) return {};
  return run.log.substr(at + 8, end - at - 8);
}

// The archive of docs/2020 with the folders above it: the earlier
// description is offered and chosen; a text set into the box past the
// field is cut to the field; then "tax 2020" is typed; the options dialog
// is cancelled once (nothing changes) and confirmed with LONGTERM, the class
// list's second entry. The window is saved as picture.
GuiRun archiveTaxFolder(vldguitest::GuiRunner &runner, const std::string &picture) {
  return archiveFolder(runner, "docs/2020", [picture](Script &s, DChildArchiveTreeFrame *f) {
    auto *form = dynamic_cast<DArchiveByTree *>(f->form);
    auto *combo = dynamic_cast<CComboBox *>(f->dialogBar.GetDlgItem(archids::kDescription));
    s.note("OFFERED " + std::to_string(combo ? combo->GetCount() : -1));
    DcgArchiveChoices c{};
    CTestRobot::Select(&f->dialogBar, archids::kDescription, 1);
    if (form) form->cgGetArchiveChoices(&c);
    CString offered;
    if (combo) combo->GetLBText(1, offered);
    s.note(std::string("SELECTED ") + (offered.str() == c.description ? "entry" : "other"));
    CTestRobot::Type(&f->dialogBar, archids::kDescription, std::string(300, 'L').c_str());
    AfxPumpPending();
    if (form) form->cgGetArchiveChoices(&c);
    s.note("LONG " + std::to_string(std::strlen(c.description)));
    CTestRobot::Type(&f->dialogBar, archids::kDescription, "tax 2020");
    AfxPumpPending();
    s.robot->Then([]() {
      CWnd *d = CTestRobot::Active();
      CTestRobot::Click(d, 1258);
      CTestRobot::Select(d, guiids::kArchiveChoice, 2);
      CTestRobot::Click(d, guiids::kArchiveCancel);
    });
    CTestRobot::Click(&f->dialogBar, archids::kOptions);
    if (form) form->cgGetArchiveChoices(&c);
    s.note("CANCELLED chosen=" + std::to_string(c.classChosen) + " index=" + std::to_string(c.classIndex));
    s.robot->Then([s]() mutable {
      CWnd *d = CTestRobot::Active();
      auto *classes = dynamic_cast<CComboBox *>(CTestRobot::Find(d, guiids::kArchiveChoice));
      std::string texts;
      for (int i = 0; classes && i < classes->GetCount(); ++i) {
        CString t;
        classes->GetLBText(i, t);
        texts += "[" + t.str() + "]";
      }
      s.note("CLASSES " + texts);
      CTestRobot::Click(d, 1258);
      CTestRobot::Select(d, guiids::kArchiveChoice, 1);
      CTestRobot::Click(d, guiids::kArchiveOk);
    });
    CTestRobot::Click(&f->dialogBar, archids::kOptions);
    if (form) form->cgGetArchiveChoices(&c);
    s.note("CHOICES description=" + std::string(c.description) + " chosen=" + std::to_string(c.classChosen) +
           " index=" + std::to_string(c.classIndex));
    AfxPumpPending();
    s.note(std::string("PICTURE ") + (AfxSaveWindowPicture(AfxGetMainWnd(), picture.c_str()) ? "saved" : "failed"));
  });
}

// The state each stage starts from is made by the client's own runs of the
// stages before it: the fixture's server holds what they archived.
class ArchiveStagesTest : public ArchiveWindowsTest {
 protected:
  // The whole drive archived under the default description, which it
  // returns (empty, with a failure, when the run did not archive).
  std::string driveArchived() {
    const GuiRun run = archiveWholeDrive(runner);
    EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
    EXPECT_TRUE(has(run.log, "|VEQ5021I")) << run.log;
    const std::string stamp = defaultDescription(run);
    EXPECT_FALSE(stamp.empty()) << run.log;
    return stamp;
  }
  // docs/2020 archived under "tax 2020" in class LONGTERM.
  bool taxFolderArchived() {
    // Its picture stays in the run's own folder: the case itself keeps one.
    const GuiRun run = archiveTaxFolder(runner, runner.file("set-up.png"));
    EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
    EXPECT_TRUE(has(run.log, "|VEQ5021I")) << run.log;
    return run.exitCode == 0 && has(run.log, "|VEQ5021I");
  }
};

// The whole drive, nothing typed: the default description, the date stamp,
// the combo box's first entry; files in the default class.
TEST_F(ArchiveStagesTest, TheWholeDriveGoesUnderTheDefaultDescriptionAndClass) {
  GuiRun first = archiveWholeDrive(runner);
  EXPECT_EQ(first.exitCode, 0) << first.log << first.stderrText;
  EXPECT_FALSE(has(first.log, "ROBOT")) << first.log;
  EXPECT_TRUE(has(first.log, "WINDOW Archive bar=Description:,Archive,Estimate...,Help")) << first.log;
  EXPECT_TRUE(has(first.log, "TICKED yes")) << first.log;
  EXPECT_TRUE(has(first.log, "|count=1")) << first.log;
  EXPECT_TRUE(has(first.log, "|VEQ5021I")) << first.log;
  const auto afterFirst = archived();
  const std::string stamp = defaultDescription(first);
  ASSERT_FALSE(stamp.empty()) << first.log;
  std::set<std::string> drive;
  for (const auto &[key, cls] : afterFirst) drive.insert(key);
  EXPECT_EQ(drive, (std::set<std::string>{stamp + "|\\", stamp + "|\\DOCS", stamp + "|\\DOCS\\README.TXT",
                                          stamp + "|\\DOCS\\2020", stamp + "|\\DOCS\\2020\\Q1.TXT",
                                          stamp + "|\\DOCS\\2020\\Q2.TXT", stamp + "|\\OTHER",
                                          stamp + "|\\OTHER\\X.TXT"}));
  // Files take the default class (folders bind to the class that keeps
  // its copies longest).
  for (const char *file : {"|\\DOCS\\README.TXT", "|\\DOCS\\2020\\Q1.TXT", "|\\OTHER\\X.TXT"})
    EXPECT_EQ(afterFirst.count(stamp + file) ? afterFirst.at(stamp + file) : 0u, 1u) << file << ": the default class";
}

// After the drive's archive: the earlier description is offered; a text
// set into the box past the field is cut to the field; a single folder goes
// to the server, with the folders above it, under a typed description and
// the class chosen in the options.
TEST_F(ArchiveStagesTest, OneFolderGoesUnderATypedDescriptionAndTheClassChosenInTheOptions) {
  ASSERT_FALSE(driveArchived().empty());
  const auto afterFirst = archived();
  GuiRun second = archiveTaxFolder(runner, pictures + "/archive-window.png");
  EXPECT_EQ(second.exitCode, 0) << second.log << second.stderrText;
  EXPECT_FALSE(has(second.log, "ROBOT")) << second.log;
  EXPECT_TRUE(has(second.log, "OFFERED 2")) << second.log;
  EXPECT_TRUE(has(second.log, "SELECTED entry")) << second.log;
  EXPECT_TRUE(has(second.log, "LONG 254")) << second.log;
  // Each class with the days its archive copies are kept.
  EXPECT_TRUE(has(second.log,
                  "CLASSES [DEFAULT (kept 365 days)][LONGTERM (kept 2555 days)][STANDARD (kept 365 days)]\n"))
      << second.log;
  // The options dialog cancelled changes nothing; confirmed, it brings the
  // class list's choice, LONGTERM.
  EXPECT_TRUE(has(second.log, "CANCELLED chosen=0 index=0")) << second.log;
  EXPECT_TRUE(has(second.log, "CHOICES description=tax 2020 chosen=1 index=1")) << second.log;
  EXPECT_TRUE(has(second.log, "PICTURE saved")) << second.log;
  EXPECT_TRUE(has(second.log, "|VEQ5021I")) << second.log;
  const auto afterSecond = archived();
  std::set<std::string> typed;
  for (const auto &[key, cls] : afterSecond)
    if (!afterFirst.count(key)) typed.insert(key);
  EXPECT_EQ(typed, (std::set<std::string>{"tax 2020|\\DOCS", "tax 2020|\\DOCS\\2020", "tax 2020|\\DOCS\\2020\\Q1.TXT",
                                          "tax 2020|\\DOCS\\2020\\Q2.TXT"}));
  for (const char *file : {"tax 2020|\\DOCS\\2020\\Q1.TXT", "tax 2020|\\DOCS\\2020\\Q2.TXT"})
    EXPECT_EQ(afterSecond.count(file) ? afterSecond.at(file) : 0u, 3u) << file << ": LONGTERM";
}

// After both archives, the archive-delete window: the descriptions in the
// tree; "tax 2020" ticked; No sends nothing, Yes deletes it and only it.
TEST_F(ArchiveStagesTest, TheDeleteWindowDeletesTheTickedDescriptionAfterYesAndNothingAfterNo) {
  const std::string stamp = driveArchived();
  ASSERT_FALSE(stamp.empty());
  const auto afterFirst = archived();
  ASSERT_TRUE(taxFolderArchived());
  ASSERT_NE(archived(), afterFirst);
  const std::string deletePicture = pictures + "/archive-delete-window.png";
  GuiRun third = deleteWindowRun(
      runner,
      [deletePicture](Script &s, DChildArchiveDeleteTreeFrame *f) {
        CTreeCtrl &t = f->treePane->GetTreeCtrl();
        HTREEITEM root = t.GetRootItem();
        std::string names;
        for (HTREEITEM h = t.GetChildItem(root); h; h = t.GetNextSiblingItem(h))
          names += "[" + t.GetItemText(h).str() + "]";
        CString title;
        f->GetWindowText(title);
        s.note("DELETE-WINDOW " + title.str() + " root=" + t.GetItemText(root).str() + " " + names);
        HTREEITEM tax = childNamed(t, root, "tax 2020");
        // What the description holds, folder by folder.
        const std::string inTax = childrenOf(t, tax);
        HTREEITEM fs = tax ? t.GetChildItem(tax) : nullptr;
        const std::string inFs = childrenOf(t, fs);
        s.note("HOLDS " + inTax + " " + inFs + " " + childrenOf(t, fs ? t.GetChildItem(fs) : nullptr));
        s.note(std::string("TICKED ") + (tick(f->treePane, tax) ? "yes" : "no") + " sel=" +
               std::to_string(tax ? f->treePane->Model()->cgGetSelType(f->treePane->NodeOf(tax)) : -1));
        // The list shows what the description holds.
        f->treePane->cgOnItemAction(tax, 2);
        AfxPumpPending();
        s.note("LIST " + std::to_string(f->listPane->GetListCtrl().GetItemCount()) + " sel=" +
               std::to_string(tax ? f->treePane->Model()->cgGetSelType(f->treePane->NodeOf(tax)) : -1));
        s.note(std::string("PICTURE ") +
               (AfxSaveWindowPicture(AfxGetMainWnd(), deletePicture.c_str()) ? "saved" : "failed"));
        CTestRobot::Click(&f->dialogBar, adelids::kDelete);
        // Refused: no run, the window stays in front.
        s.note(std::string("AFTER-NO ") + (activeFrame<DChildArchiveDeleteTreeFrame>() == f ? "window" : "other"));
        s.robot->Then([s]() mutable {
          auto *frame = activeFrame<DChildArchiveDeleteTreeFrame>();
          if (frame) CTestRobot::Click(&frame->dialogBar, adelids::kDelete);
          s.note("AFTER-YES");
          s.robot->Then([]() { CTestRobot::Menu(AfxGetMainWnd(), 57665); });
        });
      },
      {IDNO, IDYES});
  EXPECT_EQ(third.exitCode, 0) << third.log << third.stderrText;
  EXPECT_FALSE(has(third.log, "ROBOT")) << third.log;
  EXPECT_TRUE(has(third.log, "DELETE-WINDOW Delete Archive Data root=")) << third.log;
  EXPECT_TRUE(has(third.log, "[tax 2020]")) << third.log;
  EXPECT_TRUE(has(third.log, "[" + stamp + "]")) << third.log;
  EXPECT_TRUE(std::regex_search(third.log, std::regex(R"(HOLDS \[[^\]]+\] \[docs\] \[2020\]\n)", std::regex::icase)))
      << third.log;
  EXPECT_TRUE(has(third.log, "TICKED yes")) << third.log;
  EXPECT_TRUE(has(third.log, "PICTURE saved")) << third.log;
  EXPECT_TRUE(has(third.log, "AFTER-NO window")) << third.log;
  ASSERT_TRUE(has(third.log, "AFTER-YES")) << third.log;
  EXPECT_TRUE(has(third.log, "|VEQ5138I")) << third.log;
  EXPECT_EQ(countOf(third.log, "|Delete the selected archived objects"), 2u) << third.log;
  // Every folder and file of the description is gone, the other
  // description's copies stay.
  EXPECT_EQ(archived(), afterFirst);
}

// After the drive's archive, its description goes completely, its root
// entry with it, and is no longer offered.
TEST_F(ArchiveStagesTest, AWholeDrivesDescriptionGoesWithItsRootEntry) {
  const std::string stamp = driveArchived();
  ASSERT_FALSE(stamp.empty());
  ASSERT_TRUE(archived().count(stamp + "|\\")) << "the drive's root entry was not archived";
  GuiRun fourth = deleteWindowRun(
      runner,
      [stamp](Script &s, DChildArchiveDeleteTreeFrame *f) {
        CTreeCtrl &t = f->treePane->GetTreeCtrl();
        s.note(std::string("TICKED ") + (tick(f->treePane, childNamed(t, t.GetRootItem(), stamp)) ? "yes" : "no"));
        CTestRobot::Click(&f->dialogBar, adelids::kDelete);
        s.note("AFTER-YES");
        // The same choice again, from the window's tree as it was: the
        // server holds nothing of it now, and the user is not told
        // that anything was deleted.
        CTestRobot::Click(&f->dialogBar, adelids::kDelete);
        s.note("AGAIN");
        s.robot->Then([]() { CTestRobot::Menu(AfxGetMainWnd(), 57665); });
      },
      {IDYES, IDYES});
  EXPECT_EQ(fourth.exitCode, 0) << fourth.log << fourth.stderrText;
  EXPECT_FALSE(has(fourth.log, "ROBOT")) << fourth.log;
  EXPECT_TRUE(has(fourth.log, "TICKED yes")) << fourth.log;
  ASSERT_TRUE(has(fourth.log, "AGAIN")) << fourth.log;
  // One deletion said done, the second said that nothing matched.
  EXPECT_EQ(countOf(fourth.log, "|VEQ5138I"), 1u) << fourth.log;
  EXPECT_EQ(countOf(fourth.log, "|VEQ5030E"), 1u) << fourth.log;
  EXPECT_EQ(archived(), (std::map<std::string, uint32_t>{}));
}

TEST_F(ArchiveWindowsTest, DeletingOneArchivedFolderTakesItsOwnEntryWithWhatItHolds) {
  // The folder, with the folders above it, under one description.
  GuiRun archive = archiveFolder(runner, "docs/2020", [](Script &, DChildArchiveTreeFrame *) {});
  ASSERT_EQ(archive.exitCode, 0) << archive.log << archive.stderrText;
  ASSERT_TRUE(has(archive.log, "|VEQ5021I")) << archive.log;
  const auto before = archived();
  std::string stamp;
  for (const auto &[key, cls] : before)
    if (key.ends_with("|\\DOCS\\2020")) stamp = key.substr(0, key.rfind('|'));
  ASSERT_FALSE(stamp.empty()) << "the folder's own entry was not archived";
  ASSERT_TRUE(before.count(stamp + "|\\DOCS"));

  // In the archive-delete window: description, file space, docs, 2020;
  // the folder 2020 alone ticked and deleted after a Yes.
  const std::string picture = pictures + "/archive-delete-folder.png";
  GuiRun removed = deleteWindowRun(
      runner,
      [stamp, picture](Script &s, DChildArchiveDeleteTreeFrame *f) {
        CTreeCtrl &t = f->treePane->GetTreeCtrl();
        HTREEITEM description = childNamed(t, t.GetRootItem(), stamp);
        HTREEITEM fs = nullptr;
        if (description) {
          t.Expand(description, TVE_EXPAND);
          fs = t.GetChildItem(description);
        }
        if (fs) t.Expand(fs, TVE_EXPAND);
        HTREEITEM docs = fs ? childAnyCase(t, fs, "docs") : nullptr;
        if (docs) t.Expand(docs, TVE_EXPAND);
        HTREEITEM folder = docs ? childAnyCase(t, docs, "2020") : nullptr;
        s.note(std::string("TICKED ") + (tick(f->treePane, folder) ? "yes" : "no"));
        CTestRobot::Click(&f->dialogBar, adelids::kDelete);
        s.note("AFTER-YES");
        s.robot->Then([]() { CTestRobot::Menu(AfxGetMainWnd(), 57665); });
      },
      {IDYES});
  EXPECT_EQ(removed.exitCode, 0) << removed.log << removed.stderrText;
  EXPECT_FALSE(has(removed.log, "ROBOT")) << removed.log;
  EXPECT_TRUE(has(removed.log, "TICKED yes")) << removed.log;
  ASSERT_TRUE(has(removed.log, "AFTER-YES")) << removed.log;
  EXPECT_TRUE(has(removed.log, "|VEQ5138I")) << removed.log;
  // Nothing of the folder is left on the server, neither its own entry
  // nor anything below it; the folder above it stays.
  const auto after = archived();
  for (const auto &[key, cls] : after)
    EXPECT_FALSE(key == stamp + "|\\DOCS\\2020" || key.starts_with(stamp + "|\\DOCS\\2020\\")) << key;
  EXPECT_TRUE(after.count(stamp + "|\\DOCS")) << "the folder above was deleted too";

  // A new archive-delete window shows docs without the folder.
  GuiRun shown = deleteWindowRun(
      runner,
      [stamp](Script &s, DChildArchiveDeleteTreeFrame *f) {
        CTreeCtrl &t = f->treePane->GetTreeCtrl();
        HTREEITEM description = childNamed(t, t.GetRootItem(), stamp);
        if (description) t.Expand(description, TVE_EXPAND);
        HTREEITEM fs = description ? t.GetChildItem(description) : nullptr;
        if (fs) t.Expand(fs, TVE_EXPAND);
        HTREEITEM docs = fs ? childAnyCase(t, fs, "docs") : nullptr;
        s.note("DOCS-HOLDS " + childrenOf(t, docs) + ".");
        // The bar's buttons stand at one spacing: Help follows Delete as
        // Delete follows Estimate.
        RECT estimate{}, del{}, help{};
        if (CWnd *b = f->dialogBar.GetDlgItem(adelids::kEstimate)) b->GetWindowRect(&estimate);
        if (CWnd *b = f->dialogBar.GetDlgItem(adelids::kDelete)) b->GetWindowRect(&del);
        if (CWnd *b = f->dialogBar.GetDlgItem(adelids::kHelp)) b->GetWindowRect(&help);
        const long first = del.left - estimate.right, second = help.left - del.right;
        s.note(std::string("BAR-SPACING ") + (second <= first + 4 ? "even" : "gap") + " " + std::to_string(first) +
               " then " + std::to_string(second));
        CTestRobot::Menu(AfxGetMainWnd(), 57665);
      },
      {});
  EXPECT_EQ(shown.exitCode, 0) << shown.log << shown.stderrText;
  EXPECT_TRUE(has(shown.log, "DOCS-HOLDS .")) << shown.log;
  EXPECT_TRUE(has(shown.log, "BAR-SPACING even ")) << shown.log;
}

}  // namespace

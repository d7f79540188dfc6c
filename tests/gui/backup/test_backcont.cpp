// The backup, archive and archive-delete controllers without windows:
// stand-in windows play the selection window and the progress holder, the
// user ticks folders in the model of a temporary tree (through the drive
// table), and the runs reach the test server.

#include "archcont.h"
#include "backcont.h"

#include "afxtest.h"
#include "backup_support.h"
#include "files_support.h"
#include "guirc.h"
#include "guisrc.h"
#include "inv_support.h"
#include "optparse.h"
#include "session.h"
#include "srvinv.h"
#include "srvsets.h"
#include "testsupport.h"
#include "veqpsqry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using backuptest::FakeWindows;

class BackupControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(messages.rc(), 0);
    const std::string c = tree.file("c");
    std::filesystem::create_directories(c + "/docs");
    std::filesystem::create_directories(c + "/other");
    vldtest::writeFile(c + "/docs/a.txt", "alpha");
    vldtest::writeFile(c + "/docs/b.txt", "bravo");
    vldtest::writeFile(c + "/other/x.txt", "xray");
    platform = std::make_unique<vldtest::ScopedPlatform>("C=" + c + ",type=NTFS", "NT");
    fioResetFsTypeCache();
    ASSERT_TRUE(ss.connect());
    PolicySetObj *policy = new_PolicySetObj(options.values());
    ASSERT_NE(policy, nullptr);
    policy->polQueryPolicySet = polQueryPolicySet;
    ss.session()->sessSetPolicyObj(ss.session(), policy);
    ASSERT_EQ(polQueryPolicySet(policy, ss.session(), nullptr), 0);
  }
  void TearDown() override {
    ss.disconnect();
    platform.reset();
    fioResetFsTypeCache();
  }
  // Ticks a folder of drive C: (or the drive itself for "").
  void tick(const char *folder) {
    DTreeDataSource *m = windows.selection.model;
    ASSERT_NE(m, nullptr);
    TreeNode root = m->cgGetRoot();
    ASSERT_EQ(m->cgExpand(root, 0, 0), 0);
    TreeNode fixed = m->cgGetFirstChild(root);
    ASSERT_EQ(m->cgExpand(fixed, 0, 0), 0);
    TreeNode c = m->cgGetFirstChild(fixed);
    ASSERT_NE(c, nullptr);
    if (!*folder) {
      m->cgSetSelType(c, GUI_SEL_WHOLE, 1);
      return;
    }
    ASSERT_EQ(m->cgExpand(c, 0, 0), 0);
    TreeNode n = m->cgFindChild(c, folder);
    ASSERT_NE(n, nullptr) << folder;
    m->cgSetSelType(n, GUI_SEL_WHOLE, 1);
  }
  // Active backup copies on the server: "HL|LL".
  std::set<std::string> active() {
    std::set<std::string> out;
    for (const auto &fs : ss.server().inventory().fileSpaces("NODE1"))
      for (const auto &r : ss.server().inventory().objects(fs.id))
        if (r.repo == 11 && r.state == 1) out.insert(r.hl + "|" + r.ll);
    return out;
  }
  backuptest::MessageLayer messages;
  filestest::CurrentOptions options;
  vldtest::TempDir tree;
  std::unique_ptr<vldtest::ScopedPlatform> platform;
  filestest::SecurityPrivilege privilege;
  filestest::ServerSession ss;
  FakeWindows windows;
};

TEST_F(BackupControllerTest, WithoutItsWindowsTheBackupIsNotOffered) {
  EXPECT_EQ(guiMakeController(GUI_WORK_BACKUP, nullptr, nullptr, nullptr, ss.session()), nullptr);
  vldtest::ScopedHook hook(guiSetWorkWindows, &windows);
  std::unique_ptr<DcgController> c(guiMakeController(GUI_WORK_BACKUP, nullptr, nullptr, nullptr, ss.session()));
  EXPECT_NE(dynamic_cast<DcgBackupController *>(c.get()), nullptr);
}

// A selective run of one ticked folder, then an incremental run of the
// whole drive: the server holds what each sent, the drive's backup dates
// are set, and each run ends with its message.
TEST_F(BackupControllerTest, SelectiveThenIncrementalBackupReachTheServer) {
  vldtest::ScopedHook hook(guiSetWorkWindows, &windows);
  CTestMessageBoxes boxes;
  std::unique_ptr<DcgController> made(guiMakeController(GUI_WORK_BACKUP, nullptr, nullptr, nullptr, ss.session()));
  auto *c = dynamic_cast<DcgBackupController *>(made.get());
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->cgMessage(bcode::kOpen, 0), 0);
  EXPECT_EQ(windows.log, std::vector<std::string>{"open 0"});
  EXPECT_EQ(windows.selection.given.types[2].kind, 2u);

  // Nothing ticked: only the model's message, no session check, no run.
  EXPECT_EQ(c->cgMessage(bcode::kBackup, 0), 0);
  ASSERT_EQ(boxes.Records().size(), 1u);
  EXPECT_NE(boxes.Records()[0].text.find("Nothing is selected"), std::string::npos) << boxes.Records()[0].text;
  EXPECT_TRUE(active().empty());

  tick("\\docs");
  windows.selection.typeIndex = 2;
  c->cgMessage(bcode::kBackup, 0);
  ASSERT_EQ(boxes.Records().size(), 2u);
  EXPECT_EQ(boxes.Records()[1].text, backuptest::messageText(5014)) << boxes.Records()[1].text;
  const std::set<std::string> selective = active();
  EXPECT_TRUE(selective.count("\\DOCS\\|A.TXT")) << ::testing::PrintToString(selective);
  EXPECT_TRUE(selective.count("\\DOCS\\|B.TXT")) << ::testing::PrintToString(selective);
  EXPECT_FALSE(selective.count("\\OTHER\\|X.TXT"));
  EXPECT_NE(std::find(windows.log.begin(), windows.log.end(), "run ended sent=3 inspected=3"), windows.log.end())
      << ::testing::PrintToString(windows.log);
  EXPECT_NE(std::find(windows.selection.log.begin(), windows.selection.log.end(), "hide"),
            windows.selection.log.end());
  EXPECT_EQ(windows.selection.model->cgHasSelection(), 0) << "the folder is deselected after its run";
  auto spaces = ss.server().inventory().fileSpaces("NODE1");
  ASSERT_EQ(spaces.size(), 1u);
  EXPECT_EQ(spaces[0].backupEnd[0] | spaces[0].backupEnd[1], 0) << "a folder sets no backup dates";

  // The progress window closed: the statistics go, the window comes back or
  // the controller closes, as the option says.
  c->cgMessage(runcode::kProgressClosed, 0);
  EXPECT_NE(std::find(windows.log.begin(), windows.log.end(), "holder deleted"), windows.log.end());
  EXPECT_EQ(c->Stats(), nullptr);

  c->cgMessage(bcode::kOpen, 0);
  ASSERT_NE(windows.selection.model, nullptr);
  tick("");
  windows.selection.typeIndex = 0;
  c->cgMessage(bcode::kBackup, 0);
  EXPECT_EQ(boxes.Records().back().text, backuptest::messageText(5014));
  const std::set<std::string> all = active();
  EXPECT_TRUE(all.count("\\OTHER\\|X.TXT")) << ::testing::PrintToString(all);
  EXPECT_TRUE(all.count("\\DOCS\\|A.TXT"));
  spaces = ss.server().inventory().fileSpaces("NODE1");
  ASSERT_EQ(spaces.size(), 1u);
  EXPECT_NE(spaces[0].backupEnd[0] | spaces[0].backupEnd[1], 0) << "a whole drive records its backup";
}

// The incremental backup of the DOMAIN option, as the hub's button starts
// it: no selection window; every file space of the option is backed up
// whole with its backup dates, the progress is shown and ends, and the
// run's message follows. An entry that names no file space is reported and
// skipped; an empty option is an error that closes the controller.
TEST_F(BackupControllerTest, IncrementalOfTheDomainBacksUpEveryFileSpaceInIt) {
  vldtest::ScopedHook hook(guiSetWorkWindows, &windows);
  CTestMessageBoxes boxes;
  std::unique_ptr<DcgController> made(guiMakeController(GUI_WORK_BACKUP, nullptr, nullptr, nullptr, ss.session()));
  ASSERT_NE(made, nullptr);

  made->cgMessage(bcode::kIncremental, 0);
  ASSERT_EQ(boxes.Records().size(), 1u);
  EXPECT_EQ(boxes.Records()[0].text, backuptest::messageText(5073)) << boxes.Records()[0].text;
  EXPECT_TRUE(active().empty());
  EXPECT_EQ(std::count(windows.log.begin(), windows.log.end(), "progress shown"), 0)
      << "nothing to back up shows no progress";

  // Names without a folder are taken relative to the current folder, which
  // must be on a drive of this computer.
  const std::filesystem::path cwd = std::filesystem::current_path();
  vldtest::ScopeExit back([&] { std::filesystem::current_path(cwd); });
  std::filesystem::current_path(tree.file("c"));
  ASSERT_EQ(optDomainAdd(options.object(), "Q:", &options.values()->domainList), 1);
  ASSERT_EQ(optDomainAdd(options.object(), "C:", &options.values()->domainList), 1);
  made->cgMessage(bcode::kIncremental, 0);
  ASSERT_EQ(boxes.Records().size(), 3u);
  EXPECT_NE(boxes.Records()[1].text.find("Q:"), std::string::npos) << boxes.Records()[1].text;
  EXPECT_EQ(boxes.Records()[2].text, backuptest::messageText(5014)) << boxes.Records()[2].text;
  const std::set<std::string> all = active();
  EXPECT_TRUE(all.count("\\DOCS\\|A.TXT")) << ::testing::PrintToString(all);
  EXPECT_TRUE(all.count("\\DOCS\\|B.TXT"));
  EXPECT_TRUE(all.count("\\OTHER\\|X.TXT"));
  // Every object of the drive was sent once (the system's staging folder
  // on it as well).
  const std::string counts = "run ended sent=" + std::to_string(all.size()) + " inspected=" + std::to_string(all.size());
  EXPECT_EQ(windows.log, (std::vector<std::string>{"progress shown", "kind 2", counts}))
      << ::testing::PrintToString(windows.log);
  auto spaces = ss.server().inventory().fileSpaces("NODE1");
  ASSERT_EQ(spaces.size(), 1u);
  EXPECT_NE(spaces[0].backupEnd[0] | spaces[0].backupEnd[1], 0) << "the whole drive records its backup";
  EXPECT_EQ(windows.selection.log, std::vector<std::string>{}) << "the selection window plays no part";
}

// Archive with a typed description and a chosen class: the server holds
// archive copies with that description bound to that class.
TEST_F(BackupControllerTest, ArchiveWithDescriptionAndClass) {
  vldtest::ScopedHook hook(guiSetWorkWindows, &windows);
  CTestMessageBoxes boxes;
  std::unique_ptr<DcgController> made(guiMakeController(GUI_WORK_ARCHIVE, nullptr, nullptr, nullptr, ss.session()));
  auto *c = dynamic_cast<DcgArchiveController *>(made.get());
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->cgMessage(acode::kOpen, 0), 0);
  EXPECT_EQ(windows.log, std::vector<std::string>{"open 3"});
  const DcgArchiveChoices &offered = windows.selection.archive;
  ASSERT_FALSE(offered.descriptions.empty());
  ASSERT_FALSE(offered.classes.empty()) << "the default class has an archive copy group";
  EXPECT_NE(offered.classes[0].find("DEFAULT"), std::string::npos) << offered.classes[0];

  tick("\\docs");
  DcgArchiveChoices &chosen = windows.selection.archive;
  std::snprintf(chosen.description, sizeof chosen.description, "%s", "tax 2020   ");
  chosen.classChosen = 1;
  chosen.classIndex = 0;
  c->cgMessage(acode::kArchive, 0);
  ASSERT_FALSE(boxes.Records().empty());
  EXPECT_EQ(boxes.Records().back().text, backuptest::messageText(5021)) << boxes.Records().back().text;

  PolicySetData *policy = polGetPolicySet(static_cast<PolicySetObj *>(ss.session()->sessGetPolicyObj(ss.session())), 0);
  ASSERT_NE(policy, nullptr);
  std::set<std::string> archived;
  for (const auto &fs : ss.server().inventory().fileSpaces("NODE1"))
    for (const auto &r : ss.server().inventory().objects(fs.id))
      if (r.repo == 10) {
        archived.insert(r.hl + "|" + r.ll);
        EXPECT_EQ(r.description, "tax 2020") << "trailing blanks are dropped";
        EXPECT_EQ(r.mgmtClass, policy->defaultEntry->id);
      }
  EXPECT_TRUE(archived.count("\\DOCS\\|A.TXT")) << ::testing::PrintToString(archived);
  EXPECT_TRUE(archived.count("\\DOCS\\|B.TXT"));
  EXPECT_FALSE(archived.count("\\OTHER\\|X.TXT"));
  EXPECT_TRUE(active().empty()) << "an archive is no backup";
}

// An archive without a description uses the dated default that the window
// offered.
TEST_F(BackupControllerTest, ArchiveWithoutADescriptionUsesTheDatedDefault) {
  vldtest::ScopedHook hook(guiSetWorkWindows, &windows);
  CTestMessageBoxes boxes;
  std::unique_ptr<DcgController> made(guiMakeController(GUI_WORK_ARCHIVE, nullptr, nullptr, nullptr, ss.session()));
  auto *c = dynamic_cast<DcgArchiveController *>(made.get());
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->cgMessage(acode::kOpen, 0), 0);
  const DcgArchiveChoices &offered = windows.selection.archive;
  ASSERT_FALSE(offered.descriptions.empty());
  tick("\\other");
  windows.selection.archive.description[0] = '\0';
  windows.selection.archive.classChosen = 0;
  c->cgMessage(acode::kArchive, 0);
  std::string other;
  for (const auto &fs : ss.server().inventory().fileSpaces("NODE1"))
    for (const auto &r : ss.server().inventory().objects(fs.id))
      if (r.repo == 10 && r.ll == "X.TXT") other = r.description;
  // The date and time of the run, in the form of the offered default.
  ASSERT_FALSE(other.empty());
  EXPECT_EQ(other.size(), offered.descriptions[0].size()) << other;
  EXPECT_EQ(other.substr(0, 10), offered.descriptions[0].substr(0, 10)) << other;
}

// Archive-delete asks first: a No sends nothing; a Yes deletes the copies
// of the chosen description and leaves the other.
TEST_F(BackupControllerTest, ArchiveDeleteOnlyAfterYes) {
  vldtest::ScopedHook hook(guiSetWorkWindows, &windows);
  CTestMessageBoxes boxes;
  {
    std::unique_ptr<DcgController> arch(guiMakeController(GUI_WORK_ARCHIVE, nullptr, nullptr, nullptr, ss.session()));
    for (const char *d : {"keep", "drop"}) {
      arch->cgMessage(acode::kOpen, 0);
      // The whole drive, so that the folders are archived with their files.
      tick(std::string(d) == "keep" ? "\\other" : "");
      std::snprintf(windows.selection.archive.description, sizeof windows.selection.archive.description, "%s", d);
      arch->cgMessage(acode::kArchive, 0);
      arch->cgMessage(3500, 0);
    }
  }
  auto descriptions = [&] {
    std::multiset<std::string> out;
    for (const auto &fs : ss.server().inventory().fileSpaces("NODE1"))
      for (const auto &r : ss.server().inventory().objects(fs.id))
        if (r.repo == 10) out.insert(r.description);
    return out;
  };
  auto dropped = [&] {
    std::set<std::string> out;
    for (const auto &fs : ss.server().inventory().fileSpaces("NODE1"))
      for (const auto &r : ss.server().inventory().objects(fs.id))
        if (r.repo == 10 && r.description == "drop") out.insert(r.hl + "|" + r.ll);
    return out;
  };
  const auto before = descriptions();
  ASSERT_GE(before.count("drop"), 5u) << ::testing::PrintToString(before);
  // The folder archived alone goes with its own entry.
  ASSERT_EQ(before.count("keep"), 2u) << ::testing::PrintToString(before);

  windows.selection.model = nullptr;
  std::unique_ptr<DcgController> made(
      guiMakeController(GUI_WORK_ARCHIVE_DELETE, nullptr, nullptr, nullptr, ss.session()));
  ASSERT_NE(made, nullptr);
  ASSERT_EQ(made->cgMessage(acode::kDeleteOpen, 0), 0);
  DTreeDataSource *m = windows.selection.model;
  ASSERT_NE(m, nullptr);
  TreeNode drop = m->cgFindChild(m->cgGetRoot(), "drop");
  ASSERT_NE(drop, nullptr);
  m->cgSetSelType(drop, GUI_SEL_WHOLE, 1);

  ss.exchange();
  const size_t boxesBefore = boxes.Records().size();
  boxes.Answer(IDNO);
  made->cgMessage(acode::kDelete, 0);
  ASSERT_EQ(boxes.Records().size(), boxesBefore + 1);
  EXPECT_EQ(boxes.Records().back().text, backuptest::messageText(5140));
  const auto afterNo = ss.exchange();
  EXPECT_TRUE(afterNo.empty()) << ::testing::PrintToString(afterNo);
  EXPECT_EQ(descriptions(), before);

  boxes.Answer(IDYES);
  made->cgMessage(acode::kDelete, 0);
  EXPECT_EQ(boxes.Records().back().text, backuptest::messageText(5138)) << boxes.Records().back().text;
  const auto after = descriptions();
  // Every copy under the description is gone, the drive's own root object
  // (no node of the window) too; the other description stays.
  EXPECT_EQ(dropped(), std::set<std::string>{}) << ::testing::PrintToString(after);
  EXPECT_EQ(after.count("keep"), 2u);
}

// A server that asks to confirm a long descriptions list: the archive
// window's fill asks the user; No ends the fill with 101 before the window
// is shown, Yes says the whole list is read and reads it with a Yes vote.
TEST_F(BackupControllerTest, ManyArchiveDescriptionsAreReadOnlyAfterYes) {
  vldtest::ScopedHook hook(guiSetWorkWindows, &windows);
  std::unique_ptr<DcgController> made(guiMakeController(GUI_WORK_ARCHIVE, nullptr, nullptr, nullptr, ss.session()));
  auto *c = dynamic_cast<DcgArchiveController *>(made.get());
  ASSERT_NE(c, nullptr);
  {
    CTestMessageBoxes boxes;
    ASSERT_EQ(c->cgMessage(acode::kOpen, 0), 0);
    tick("\\docs");
    std::snprintf(windows.selection.archive.description, sizeof windows.selection.archive.description, "%s",
                  "tax 2020");
    c->cgMessage(acode::kArchive, 0);
    c->cgMessage(3500, 0);
  }
  ss.server().inventory().settings().descConfirm = true;
  // The votes of the client's ConfirmResp verbs, in order, once n of them
  // reached the server: it reads a vote after the replies it has sent.
  auto votes = [this](size_t n) {
    std::string out;
    for (int waited = 0; waited < 5000; waited += 10) {
      out.clear();
      for (const vldsrv::RecordedVerb &v : ss.server().record())
        if (v.fromClient && v.code == 0x0A && v.bytes.size() > 4) out += std::to_string(v.bytes[4]);
      if (out.size() >= n) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return out;
  };
  ss.server().clearRecord();
  {
    CTestMessageBoxes boxes;
    boxes.Answer(IDNO);
    EXPECT_EQ(c->cgMessage(acode::kOpen, 0), 101);
    ASSERT_EQ(boxes.Records().size(), 2u);
    EXPECT_EQ(boxes.Records()[0].text, backuptest::messageText(5148)) << boxes.Records()[0].text;
    EXPECT_EQ(boxes.Records()[1].text, backuptest::messageText(5053)) << boxes.Records()[1].text;
    EXPECT_EQ(votes(1), "2") << "the first query stops at the confirmation";
  }
  ss.server().clearRecord();
  windows.selection.archive = {};
  {
    CTestMessageBoxes boxes;
    boxes.Answer(IDYES);
    EXPECT_EQ(c->cgMessage(acode::kOpen, 0), 0);
    ASSERT_EQ(boxes.Records().size(), 2u);
    EXPECT_EQ(boxes.Records()[0].text, backuptest::messageText(5148));
    EXPECT_EQ(boxes.Records()[1].text, backuptest::messageText(15126)) << boxes.Records()[1].text;
    EXPECT_EQ(votes(2), "21") << "asked again, the query reads on";
    const std::vector<std::string> &offered = windows.selection.archive.descriptions;
    EXPECT_NE(std::find(offered.begin(), offered.end(), "tax 2020"), offered.end())
        << ::testing::PrintToString(offered);
  }
  c->cgMessage(3500, 0);
}

}  // namespace

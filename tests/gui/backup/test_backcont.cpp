// The backup controller without windows: stand-in windows play the
// selection window and the progress holder, the user ticks folders in the
// model of a temporary tree (through the drive table), and the selective
// and incremental runs reach the test server.

#include "backcont.h"

#include "afxtest.h"
#include "backup_support.h"
#include "files_support.h"
#include "guirc.h"
#include "guisrc.h"
#include "inv_support.h"
#include "session.h"
#include "srvinv.h"
#include "srvsets.h"
#include "testsupport.h"
#include "veqpsqry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

class FakeSelection : public DcgSelectionWindow {
 public:
  void cgShow() override { log.push_back("show"); }
  void cgHide() override { log.push_back("hide"); }
  void cgBringToTop() override { log.push_back("top"); }
  void cgClose() override { log.push_back("close"); }
  void cgSetStatusText(const char *text) override { log.push_back(std::string("status ") + text); }
  void cgSetModel(DTreeDataSource *m) override { model = m; }
  void cgSetBackupChoices(const DcgBackupChoices &c) override { given = c; }
  void cgGetBackupChoices(DcgBackupChoices *c) override {
    *c = given;
    c->typeIndex = typeIndex;
  }
  std::vector<std::string> log;
  DTreeDataSource *model = nullptr;
  DcgBackupChoices given{};
  uint8_t typeIndex = 0;
};

class FakeHolder : public DcgProgressHolder {
 public:
  explicit FakeHolder(std::vector<std::string> *log) : log_(log) {}
  ~FakeHolder() override { log_->push_back("holder deleted"); }
  int cgUpdateBackup(DcgBackupDisplay d, uint32_t) override {
    last = d;
    return 140;
  }
  void cgSetRunKind(int kind) override { log_->push_back("kind " + std::to_string(kind)); }
  void cgCloseProgress() override { log_->push_back("progress closed"); }
  void cgNetActivity(int) override {}
  int cgWaitForMedia(const char *, const char *, const char *, int, int) override { return 101; }
  void cgShowBackupProgress(DcgSelectionWindow *) override { log_->push_back("progress shown"); }
  void cgRunEnded() override {
    log_->push_back("run ended sent=" + std::to_string(last.sentCount) +
                    " inspected=" + std::to_string(last.inspectedCount));
  }
  DcgFailedListTarget *cgOpenFailedList(DcgController *) override { return nullptr; }
  DcgBackupDisplay last{};

 private:
  std::vector<std::string> *log_;
};

class FakeWindows : public DcgWorkWindows {
 public:
  DcgSelectionWindow *cgOpenSelection(int kind, DcgController *) override {
    log.push_back("open " + std::to_string(kind));
    return &selection;
  }
  DcgProgressHolder *cgNewHolder(DcgController *) override { return new FakeHolder(&log); }
  void cgEstimate(DcgSelectionWindow *, DTreeDataSource *) override { log.push_back("estimate"); }
  FakeSelection selection;
  std::vector<std::string> log;
};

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
  c->cgMessage(bcode::kProgressClosed, 0);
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

}  // namespace

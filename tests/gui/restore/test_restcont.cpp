// The restore and retrieve controllers without windows, against the test
// server: a tree on drive C: is backed up (or archived) through the backup
// controllers, changed or deleted locally, and got back through stand-in
// windows that tick items in the controllers' own models. The restored
// trees are compared with their sources on disk.

#include "restcont.h"
#include "retrcont.h"

#include "afxtest.h"
#include "curestor.h"
#include "archcont.h"
#include "backcont.h"
#include "backup_support.h"
#include "files_support.h"
#include "guirc.h"
#include "guisrc.h"
#include "inv_support.h"
#include "restore_support.h"
#include "session.h"
#include "srvsets.h"
#include "testsupport.h"
#include "veqpsqry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <strings.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using restoretest::FakeRestoreWindows;
using restoretest::messageText;
using restoretest::treeDifferences;

int count(const std::vector<std::string> &v, const std::string &what) {
  return static_cast<int>(std::count(v.begin(), v.end(), what));
}

class RestoreControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(messages.rc(), 0);
    c = tree.file("c");
    fs::create_directories(c + "/docs/sub");
    fs::create_directories(c + "/other");
    fs::create_directories(tree.file("e"));
    vldtest::writeFile(c + "/docs/a.txt", "alpha");
    vldtest::writeFile(c + "/docs/b.txt", "bravo");
    vldtest::writeFile(c + "/docs/sub/deep.txt", "deep down");
    vldtest::writeFile(c + "/other/x.txt", "xray");
    vldtest::writeFile(c + "/other/y.txt", "yankee");
    fs::copy(c, tree.file("source"), fs::copy_options::recursive);
    platform = std::make_unique<vldtest::ScopedPlatform>(
        "C=" + c + ",type=NTFS;E=" + tree.file("e") + ",type=NTFS", "NT");
    fioResetFsTypeCache();
  }
  void connect() {
    ASSERT_TRUE(ss.connect());
    PolicySetObj *policy = new_PolicySetObj(options.values());
    ASSERT_NE(policy, nullptr);
    policy->polQueryPolicySet = polQueryPolicySet;
    ss.session()->sessSetPolicyObj(ss.session(), policy);
    ASSERT_EQ(polQueryPolicySet(policy, ss.session(), nullptr), 0);
    sessObj *s = ss.session();
    s->sessSetString(s, sessQueryNode, s->sessGetString(s, sessNodeName));
    s->sessSetString(s, sessQueryOwner, s->sessGetString(s, sessOwner));
  }
  void TearDown() override {
    ss.disconnect();
    platform.reset();
    fioResetFsTypeCache();
  }
  // The drive C: file space node of a model (node, file spaces, ...).
  static TreeNode child(DTreeDataSource *m, TreeNode n, const char *name) {
    EXPECT_EQ(m->cgExpand(n, 0, 0), 0);
    for (TreeNode k = m->cgGetFirstChild(n); k; k = m->cgGetNext(k))
      if (strcasecmp(m->cgGetItemName(k), name) == 0) return k;
    for (TreeNode k = m->cgGetFirstLeaf(n); k; k = m->cgGetNext(k))
      if (strcasecmp(m->cgGetItemName(k), name) == 0) return k;
    return nullptr;
  }
  // Ticks the item at the path below the first file space ("" the file
  // space itself).
  static void tick(DTreeDataSource *m, const std::vector<const char *> &path) {
    ASSERT_NE(m, nullptr);
    TreeNode n = m->cgGetFirstChild(m->cgGetRoot());
    ASSERT_NE(n, nullptr) << "no file space";
    for (const char *p : path) {
      n = child(m, n, p);
      ASSERT_NE(n, nullptr) << p;
    }
    m->cgSetSelType(n, GUI_SEL_WHOLE, 1);
  }
  // Drive C: in a local model (node, fixed drives, drives), or null.
  static TreeNode localDrive(DTreeDataSource *m) {
    TreeNode fixed = m->cgGetFirstChild(m->cgGetRoot());
    EXPECT_EQ(m->cgExpand(fixed, 0, 0), 0);
    return m->cgGetFirstChild(fixed);
  }
  // Backs the whole drive up through the backup controller.
  void backUp() {
    backuptest::FakeWindows backupWindows;
    vldtest::ScopedHook hook(guiSetWorkWindows, &backupWindows);
    CTestMessageBoxes boxes;
    std::unique_ptr<DcgController> b(guiMakeController(GUI_WORK_BACKUP, nullptr, nullptr, nullptr, ss.session()));
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->cgMessage(bcode::kOpen, 0), 0);
    DTreeDataSource *m = backupWindows.selection.model;
    TreeNode drive = localDrive(m);
    ASSERT_NE(drive, nullptr);
    m->cgSetSelType(drive, GUI_SEL_WHOLE, 1);
    b->cgMessage(bcode::kBackup, 0);
    ASSERT_FALSE(boxes.Records().empty());
    ASSERT_EQ(boxes.Records().back().text, messageText(5014));
    b->cgMessage(runcode::kProgressClosed, 0);
  }
  std::unique_ptr<DcgRestoreController> newRestore() {
    std::unique_ptr<DcgController> made(guiMakeController(GUI_WORK_RESTORE, nullptr, nullptr, nullptr, ss.session()));
    auto *r = dynamic_cast<DcgRestoreController *>(made.get());
    if (r) made.release();
    return std::unique_ptr<DcgRestoreController>(r);
  }
  int verbs(const std::vector<std::string> &exchange, const std::string &name) { return count(exchange, "C:" + name); }

  restoretest::MessageLayer messages;
  filestest::CurrentOptions options;
  vldtest::TempDir tree;
  std::string c;
  std::unique_ptr<vldtest::ScopedPlatform> platform;
  filestest::SecurityPrivilege privilege;
  filestest::ServerSession ss;
  FakeRestoreWindows windows;
};

TEST_F(RestoreControllerTest, WithoutTheirWindowsRestoreAndRetrieveAreNotOffered) {
  connect();
  EXPECT_EQ(guiMakeController(GUI_WORK_RESTORE, nullptr, nullptr, nullptr, ss.session()), nullptr);
  EXPECT_EQ(guiMakeController(GUI_WORK_RETRIEVE, nullptr, nullptr, nullptr, ss.session()), nullptr);
  vldtest::ScopedHook hook(guiSetRestoreWindows, &windows);
  std::unique_ptr<DcgController> r(guiMakeController(GUI_WORK_RESTORE, nullptr, nullptr, nullptr, ss.session()));
  EXPECT_NE(dynamic_cast<DcgRestoreController *>(r.get()), nullptr);
  std::unique_ptr<DcgController> t(guiMakeController(GUI_WORK_RETRIEVE, nullptr, nullptr, nullptr, ss.session()));
  EXPECT_NE(dynamic_cast<DcgRetrieveController *>(t.get()), nullptr);
}

// One directory deleted locally and restored in place: one no-query
// restore (no query verbs), the tree as it was; the progress window's
// close then closes the window and the controller.
TEST_F(RestoreControllerTest, OneDirectoryComesBackThroughTheNoQueryRestore) {
  connect();
  backUp();
  fs::remove_all(c + "/docs");
  vldtest::ScopedHook hook(guiSetRestoreWindows, &windows);
  CTestMessageBoxes boxes;
  auto r = newRestore();
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->cgMessage(rcode::kOpen, 0), 0);
  EXPECT_EQ(windows.log, (std::vector<std::string>{"open 5", "model 0"}));
  EXPECT_EQ(windows.window.options, &r->Options());
  EXPECT_EQ(windows.window.pitSupported, 1);

  // Nothing ticked: the model's message, no destination asked.
  r->cgMessage(rcode::kRun, 0);
  EXPECT_EQ(count(windows.log, "destination"), 0);

  // Cancel in the destination dialog leaves everything as it was.
  tick(windows.window.model, {"\\docs"});
  windows.destination = [](DcgRestoreDestination *) { return 101; };
  const size_t boxesBefore = boxes.Records().size();
  r->cgMessage(rcode::kRun, 0);
  EXPECT_EQ(count(windows.log, "hide"), 0);
  EXPECT_EQ(boxes.Records().size(), boxesBefore);
  EXPECT_EQ(r->Stats(), nullptr);

  windows.destination = nullptr;
  ss.server().clearRecord();
  r->cgMessage(rcode::kRun, 0);
  const auto exchange = ss.exchange();
  EXPECT_EQ(verbs(exchange, "NoQueryRestore"), 1) << ::testing::PrintToString(exchange);
  EXPECT_EQ(verbs(exchange, "BackQry"), 0) << ::testing::PrintToString(exchange);
  ASSERT_FALSE(boxes.Records().empty());
  EXPECT_EQ(boxes.Records().back().text, messageText(5017));
  EXPECT_EQ(treeDifferences(tree.file("source"), c), std::vector<std::string>{});
  EXPECT_EQ(count(windows.log, "hide"), 1);
  EXPECT_EQ(count(windows.log, "run ended restored=4 failed=0"), 1) << ::testing::PrintToString(windows.log);

  r->cgMessage(runcode::kProgressClosed, 0);
  EXPECT_EQ(count(windows.log, "holder deleted"), 1);
  EXPECT_EQ(count(windows.log, "close"), 1) << "the option leaves the window closed after a run";
  EXPECT_EQ(r->Stats(), nullptr);
}

// Two files changed locally, asked for together (a query restore), with
// the replace prompt answered "replace all" once.
TEST_F(RestoreControllerTest, ReplaceAllPutsBackEveryExistingFileAfterOneQuestion) {
  connect();
  backUp();
  vldtest::writeFile(c + "/docs/a.txt", "changed a");
  vldtest::writeFile(c + "/docs/b.txt", "changed b");
  vldtest::ScopedHook hook(guiSetRestoreWindows, &windows);
  CTestMessageBoxes boxes;
  restoretest::ScriptedReplacePrompt prompt({904});
  auto r = newRestore();
  ASSERT_EQ(r->cgMessage(rcode::kOpen, 0), 0);
  guiReplaceToOptions(REPL_ASK, windows.window.options);
  tick(windows.window.model, {"\\docs", "\\a.txt"});
  tick(windows.window.model, {"\\docs", "\\b.txt"});
  ss.server().clearRecord();
  r->cgMessage(rcode::kRun, 0);
  const auto exchange = ss.exchange();
  EXPECT_EQ(verbs(exchange, "NoQueryRestore"), 0);
  EXPECT_GE(verbs(exchange, "ObjRtrv"), 1) << ::testing::PrintToString(exchange);
  ASSERT_EQ(prompt.asked.size(), 1u);
  EXPECT_EQ(prompt.asked[0].name, "a.txt");
  EXPECT_EQ(boxes.Records().back().text, messageText(5017));
  EXPECT_EQ(treeDifferences(tree.file("source"), c), std::vector<std::string>{});
}

// A destination folder the user may not write into: each object fails
// once, and the run ends with the box that says objects failed, never with
// the one of a restore that succeeded, whichever way the objects came.
TEST_F(RestoreControllerTest, ADestinationThatCannotBeWrittenEndsWithTheErrorsBox) {
  connect();
  backUp();
  vldtest::ScopedHook hook(guiSetRestoreWindows, &windows);
  CTestMessageBoxes boxes;
  const std::string locked = tree.file("e/locked");
  fs::create_directories(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  vldtest::WithoutAccessOverride asAUser;
  struct Case {
    const char *name;
    std::vector<std::vector<const char *>> ticks;
    std::vector<int> answers;  // to the access-denied question
    const char *ended;
  };
  const Case cases[] = {
      // The folder alone comes in one no-query restore: its own folder
      // below the destination cannot be made for any of its four objects.
      {"a folder that cannot be made", {{"\\docs"}}, {}, "run ended restored=0 failed=4"},
      // Two files come in a query restore straight into the folder: each
      // is refused, and skipped at the question.
      {"files refused by the folder", {{"\\docs", "\\a.txt"}, {"\\docs", "\\b.txt"}}, {RST_SKIP, RST_SKIP},
       "run ended restored=0 failed=2"},
  };
  for (const Case &rc : cases) {
    SCOPED_TRACE(rc.name);
    windows.log.clear();
    restoretest::ScriptedReplacePrompt prompt(rc.answers);
    auto r = newRestore();
    ASSERT_EQ(r->cgMessage(rcode::kOpen, 0), 0);
    for (const auto &path : rc.ticks) tick(windows.window.model, path);
    windows.destination = [](DcgRestoreDestination *d) {
      d->inPlace = 0;
      std::snprintf(d->path, sizeof d->path, "%s", "E:\\locked");
      d->completePath = 0;
      d->subtreePath = 1;
      d->noBase = 0;
      return 0;
    };
    r->cgMessage(rcode::kRun, 0);
    EXPECT_EQ(prompt.asked.size(), rc.answers.size());
    ASSERT_FALSE(boxes.Records().empty());
    EXPECT_EQ(boxes.Records().back().text, messageText(5005));
    EXPECT_EQ(boxes.Records().back().type & MB_ICONERROR, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(count(windows.log, rc.ended), 1) << ::testing::PrintToString(windows.log);
    r->cgMessage(runcode::kProgressClosed, 0);
  }
  fs::permissions(locked, fs::perms::owner_all);
  EXPECT_TRUE(fs::is_empty(locked));
}

struct PathCase {
  const char *name;
  int completePath, subtreePath, noBase;
  std::vector<std::string> files;  // below E:\target
};

// Another destination: the chosen folder and the path options decide
// where the one selected folder's objects land.
TEST_F(RestoreControllerTest, AnotherDestinationTakesThePathOptions) {
  connect();
  backUp();
  vldtest::ScopedHook hook(guiSetRestoreWindows, &windows);
  CTestMessageBoxes boxes;
  const std::vector<PathCase> cases = {
      {"from the selected folder on", 0, 1, 0, {"sub/deep.txt"}},
      {"the complete path", 1, 0, 0, {"docs/sub/deep.txt"}},
      {"without the selected folder", 0, 0, 1, {"deep.txt"}},
  };
  for (const PathCase &pc : cases) {
    SCOPED_TRACE(pc.name);
    fs::remove_all(tree.file("e/target"));
    auto r = newRestore();
    ASSERT_EQ(r->cgMessage(rcode::kOpen, 0), 0);
    tick(windows.window.model, {"\\docs", "\\sub"});
    windows.destination = [&](DcgRestoreDestination *d) {
      d->inPlace = 0;
      std::snprintf(d->path, sizeof d->path, "%s", "E:\\target");
      d->completePath = pc.completePath;
      d->subtreePath = pc.subtreePath;
      d->noBase = pc.noBase;
      return 0;
    };
    r->cgMessage(rcode::kRun, 0);
    EXPECT_EQ(boxes.Records().back().text, messageText(5017));
    for (const std::string &f : pc.files)
      EXPECT_EQ(vldtest::readFile(tree.file("e/target/" + f)), "deep down") << f;
    r->cgMessage(runcode::kProgressClosed, 0);
  }
  EXPECT_EQ(vldtest::readFile(c + "/docs/sub/deep.txt"), "deep down") << "the source stays";
}

// Cut no-query restores leave interrupted restores on the server: one is
// deleted from the list (the user told so), another restarted over the hub
// and finished; a failed deletion says why; with none left the user is
// told there are none.
TEST_F(RestoreControllerTest, InterruptedRestoresAreRestartedOrDeletedFromTheList) {
  connect();
  backUp();
  fs::remove_all(c + "/docs");
  fs::remove_all(c + "/other");
  vldtest::ScopedHook hook(guiSetRestoreWindows, &windows);
  CTestMessageBoxes boxes;
  // The client gives up on a cut restore instead of reconnecting, and
  // notices each cut at once instead of waiting 10 s for late data.
  vldtest::ScopedPlatformSetting cutNoticed("VLDPLAT_ZEROREADWAIT", "200");
  ss.server().restorer().settings().dropAfter = 1;
  options.values()->commRestartDuration = 0;
  for (const char *folder : {"\\docs", "\\other"}) {
    auto r = newRestore();
    ASSERT_EQ(r->cgMessage(rcode::kOpen, 0), 0);
    guiReplaceToOptions(REPL_ALL, windows.window.options);
    tick(windows.window.model, {folder});
    r->cgMessage(rcode::kRun, 0);
    EXPECT_NE(boxes.Records().back().text, messageText(5017)) << "the cut run fails";
    r->cgMessage(runcode::kProgressClosed, 0);
  }
  ss.server().restorer().settings().dropAfter = -1;
  options.values()->commRestartDuration = 1;
  const std::string node = ss.session()->sessGetString(ss.session(), sessNodeName);
  ASSERT_EQ(ss.server().restorer().restarts(node).size(), 2u);

  auto pick = [](const char *name) {
    return [name](const std::vector<DcgRestartRow> &rows, uint32_t *index) {
      for (const DcgRestartRow &row : rows)
        if (strcasestr(row.source, name)) {
          *index = row.index;
          return 0;
        }
      return GUI_RESTART_CANCELLED;
    };
  };
  // Delete the one of \other.
  {
    auto r = newRestore();
    windows.choose = [&](const std::vector<DcgRestartRow> &rows, uint32_t *index) {
      pick("other")(rows, index);
      return GUI_RESTART_DELETE;
    };
    EXPECT_EQ(r->cgMessage(rcode::kRestart, 0), -1) << "nothing was restored";
    EXPECT_EQ(boxes.Records().back().text, messageText(5150));
    ASSERT_EQ(windows.shownRows.size(), 2u);
    EXPECT_EQ(windows.shownRows[0].subdirText, 15037u);
    auto left = ss.server().restorer().restarts(node);
    ASSERT_EQ(left.size(), 1u);
  }
  // Restart the one of \docs.
  {
    auto r = newRestore();
    windows.choose = pick("docs");
    EXPECT_EQ(r->cgMessage(rcode::kRestart, 0), 0);
    EXPECT_EQ(boxes.Records().back().text, messageText(5017));
    EXPECT_EQ(count(windows.log, "progress shown over the hub"), 1) << ::testing::PrintToString(windows.log);
    EXPECT_EQ(treeDifferences(tree.file("source/docs"), c + "/docs"), std::vector<std::string>{});
    r->cgMessage(runcode::kProgressClosed, 0);
    EXPECT_TRUE(ss.server().restorer().restarts(node).empty());
  }
  // Nothing left to restart.
  {
    auto r = newRestore();
    EXPECT_EQ(r->cgMessage(rcode::kRestart, 0), -1);
    EXPECT_EQ(boxes.Records().back().text, messageText(5147));
  }
  // A deletion the server refuses is reported with its reason.
  ss.server().restorer().settings().dropAfter = 1;
  options.values()->commRestartDuration = 0;
  {
    auto r = newRestore();
    ASSERT_EQ(r->cgMessage(rcode::kOpen, 0), 0);
    tick(windows.window.model, {"\\other"});
    r->cgMessage(rcode::kRun, 0);
    r->cgMessage(runcode::kProgressClosed, 0);
  }
  ss.server().restorer().settings().dropAfter = -1;
  options.values()->commRestartDuration = 1;
  {
    auto r = newRestore();
    windows.choose = [&](const std::vector<DcgRestartRow> &, uint32_t *index) {
      *index = 0;
      rList *list = rlNew();
      EXPECT_EQ(rlQueryRestartable(ss.session(), node.c_str(), "", list), 0);
      const rListEntry *e = list->rlGet(list, 0);
      const RestartEntry gone{e ? e->id : 0, e ? e->startDate : ServerDate{}};
      rlFree(list);
      EXPECT_EQ(cuCancelRestore(ss.session(), &gone), 0) << "someone else deletes it first";
      return GUI_RESTART_DELETE;
    };
    EXPECT_EQ(r->cgMessage(rcode::kRestart, 0), -1);
    EXPECT_NE(boxes.Records().back().text, messageText(5150));
    EXPECT_EQ(boxes.Records().back().type & MB_ICONERROR, static_cast<UINT>(MB_ICONERROR))
        << boxes.Records().back().text;
  }
}

// All versions (3604) rebuilds the model for every copy; a new point in
// time (3609) rebuilds it again; the window empties its panes each time.
TEST_F(RestoreControllerTest, VersionsAndPointInTimeRebuildTheModel) {
  connect();
  backUp();
  vldtest::ScopedHook hook(guiSetRestoreWindows, &windows);
  auto r = newRestore();
  ASSERT_EQ(r->cgMessage(rcode::kOpen, 0), 0);
  DTreeDataSource *first = windows.window.model;
  r->cgMessage(rcode::kAllVersions, 0);
  EXPECT_EQ(r->AllVersions(), 1);
  EXPECT_NE(windows.window.model, first);
  ASSERT_NE(windows.window.pitFlag, nullptr);
  *windows.window.pitFlag = 1;
  r->cgMessage(rcode::kNewPointInTime, 0);
  EXPECT_EQ(r->PointInTimeOn(), 1);
  EXPECT_EQ(count(windows.log, "reset panes"), 2);
  EXPECT_EQ(windows.log.back(), "model 1");
  // Every copy of the folder shows as one item (the later one).
  TreeNode fsNode = windows.window.model->cgGetFirstChild(windows.window.model->cgGetRoot());
  ASSERT_NE(child(windows.window.model, fsNode, "\\docs"), nullptr);
}

// An archive description's files retrieved to a chosen folder: the folder
// holds them with their path from the file space on.
TEST_F(RestoreControllerTest, RetrieveOfADescriptionToAChosenFolder) {
  connect();
  {
    backuptest::FakeWindows archive;
    vldtest::ScopedHook hook(guiSetWorkWindows, &archive);
    CTestMessageBoxes boxes;
    std::unique_ptr<DcgController> a(guiMakeController(GUI_WORK_ARCHIVE, nullptr, nullptr, nullptr, ss.session()));
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->cgMessage(acode::kOpen, 0), 0);
    DTreeDataSource *m = archive.selection.model;
    TreeNode drive = localDrive(m);
    ASSERT_EQ(m->cgExpand(drive, 0, 0), 0);
    TreeNode docs = m->cgFindChild(drive, "\\docs");
    ASSERT_NE(docs, nullptr);
    m->cgSetSelType(docs, GUI_SEL_WHOLE, 1);
    std::snprintf(archive.selection.archive.description, sizeof archive.selection.archive.description, "%s", "tax");
    a->cgMessage(acode::kArchive, 0);
    ASSERT_EQ(boxes.Records().back().text, messageText(5021));
  }
  vldtest::ScopedHook hook(guiSetRestoreWindows, &windows);
  CTestMessageBoxes boxes;
  std::unique_ptr<DcgController> made(guiMakeController(GUI_WORK_RETRIEVE, nullptr, nullptr, nullptr, ss.session()));
  auto *r = dynamic_cast<DcgRetrieveController *>(made.get());
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->cgMessage(rcode::kOpen, 0), 0);
  EXPECT_EQ(windows.log.front(), "open 6");
  DTreeDataSource *m = windows.window.model;
  TreeNode description = child(m, m->cgGetRoot(), "tax");
  ASSERT_NE(description, nullptr);
  m->cgSetSelType(description, GUI_SEL_WHOLE, 1);
  windows.destination = [](DcgRestoreDestination *d) {
    EXPECT_EQ(d->runKind, GUI_RUN_RETRIEVE);
    d->inPlace = 0;
    std::snprintf(d->path, sizeof d->path, "%s", "E:\\got");
    d->subtreePath = 1;
    return 0;
  };
  ss.server().clearRecord();
  r->cgMessage(rcode::kRun, 0);
  const auto exchange = ss.exchange();
  EXPECT_EQ(verbs(exchange, "NoQueryRestore"), 0) << "a retrieve never uses the no-query restore";
  EXPECT_EQ(boxes.Records().back().text, messageText(5024));
  EXPECT_EQ(treeDifferences(tree.file("source/docs"), tree.file("e/got/docs")), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(c + "/docs/a.txt")) << "the archived files stay";
}

}  // namespace

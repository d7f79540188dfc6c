// The access rules of the signed-on node: the file name pattern a rule
// stands for, duplicates, and the list's round trips with the test server
// (query, add and commit, remove with and without commit, replace keeping
// the user a rule was granted to, the server checks of a new rule), and
// the choice of the node the user acts for.

#include "authcont.h"
#include "fsdelcont.h"
#include "mgmtcont.h"

#include "admin_support.h"
#include "cuauth.h"
#include "cubackup.h"
#include "fmname.h"
#include "session.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using admintest::AdminTest;
using admintest::has;
using admintest::messageText;

// Unescaped this reads \\testpc\d$. The fixture registers its file space under this name, and
// rules must use the same name to refer to it.
const char *const kFs = "\\\\testpc\\d$";

// The texts of a rule in the order the tables below list them. Null means absent and is not the
// same as an empty text.
struct Texts {
  const char *filespace, *filespaceName, *path, *fileName;
};

// Returns a rule made with new. The specification test holds it in a unique_ptr; the list tests
// pass it to cgAdd or cgReplace and do not use or delete it afterwards.
DcgAccessRule *makeRule(int kind, const char *node, const Texts &t, const char *user = nullptr) {
  auto *r = new DcgAccessRule;
  // Comes before the setters, so that clearing cannot wipe what they store.
  r->cgClear(kind, 0);
  r->cgSetNode(node);
  r->cgSetUser(user);
  r->cgSetFilespace(t.filespace);
  r->cgSetDriveName(t.filespaceName);
  r->cgSetPath(t.path);
  r->cgSetFileName(t.fileName);
  return r;
}

// A file space name takes precedence over the drive letter and is put in braces and quotes, so
// "C:" with \\pc\c$ and file * gives {'\\pc\c$'}\*. A path or drive without a file name ends in a
// backslash, and an empty file name counts as none. A file name that brings its own backslash does
// not get a second one.
TEST(AccessRuleSpec, TextOfEveryShapeOfRule) {
  struct Case {
    Texts t;
    const char *spec;
  } cases[] = {
      {{nullptr, nullptr, nullptr, nullptr}, ""},
      {{nullptr, nullptr, "\\docs", nullptr}, "\\docs\\"},
      {{nullptr, nullptr, "\\docs", "*.txt"}, "\\docs\\*.txt"},
      {{nullptr, nullptr, nullptr, "\\x"}, "\\x"},
      {{"C:", nullptr, nullptr, nullptr}, "C:\\"},
      {{"C:", nullptr, "\\docs", "*"}, "C:\\docs\\*"},
      {{"C:", "\\\\pc\\c$", "", "*"}, "{'\\\\pc\\c$'}\\*"},
      {{"", "\\\\pc\\c$", "\\a", ""}, "{'\\\\pc\\c$'}\\a\\"},
  };
  for (const Case &c : cases) {
    std::unique_ptr<DcgAccessRule> r(makeRule(GUI_RULE_BACKUP, "N", c.t));
    EXPECT_EQ(DcgAccessRuleList::cgBuildSpec(*r), c.spec)
        << (c.t.path ? c.t.path : "-") << " " << (c.t.fileName ? c.t.fileName : "-");
  }
}

// A zero as cgAdd's second argument leaves out the server check, which is why a list without a
// session will do. The first two rules differ in the case of node, file space name and path, and
// still count as equal: the second add returns 0 and shows one box.
TEST(AccessRuleList, EqualRulesDifferingOnlyInCaseAreRefusedOnce) {
  CTestMessageBoxes boxes;
  DcgAccessRuleList list(nullptr);
  EXPECT_EQ(list.cgAdd(makeRule(GUI_RULE_BACKUP, "other", {nullptr, "\\\\pc\\c$", "\\Docs", "*"}), 0), 1);
  EXPECT_EQ(list.cgAdd(makeRule(GUI_RULE_BACKUP, "OTHER", {nullptr, "\\\\PC\\C$", "\\docs", "*"}), 0), 0);
  ASSERT_EQ(boxes.Records().size(), 1u);
  EXPECT_EQ(list.cgCount(), 1);
  // Another kind, an absent text where the other has an empty one: other rules.
  EXPECT_EQ(list.cgAdd(makeRule(GUI_RULE_ARCHIVE, "other", {nullptr, "\\\\pc\\c$", "\\Docs", "*"}), 0), 1);
  EXPECT_EQ(list.cgAdd(makeRule(GUI_RULE_BACKUP, "other", {"", "\\\\pc\\c$", "\\Docs", "*"}), 0), 1);
  EXPECT_EQ(list.cgCount(), 3);
  EXPECT_EQ(boxes.Records().size(), 1u);
  // Three rules occupy indexes 0 to 2, so 3 is the first one past the end.
  EXPECT_EQ(list.cgGetRule(3), nullptr);
  EXPECT_EQ(list.cgGetRule(-1), nullptr);
}

// The stored objects decide which rules the server check accepts: there are backup copies of \docs
// and \docs\a.txt, and no archive copies. Changing them changes the messages expected in
// NewRulesAreCheckedOnTheServer.
class AccessServerTest : public AdminTest {
 protected:
  void SetUp() override {
    AdminTest::SetUp();
    fs = addFileSpace(kFs);
    // The file space has to exist first, since its id ties the objects to it.
    backIns(fs, "", "\\docs", CU_OBJ_DIR);
    backIns(fs, "\\docs", "\\a.txt", CU_OBJ_FILE);
  }
  // Defines a rule as another client would, with an owner.
  void defineOnServer(const char *node, const char *owner, const char *hl, const char *ll) {
    // Goes straight to the server, past any DcgAccessRuleList, so a list under test learns of the
    // rule by its query alone.
    std::unique_ptr<FileSpec, void (*)(FileSpec *)> spec(fmNewFileSpec(kFs, hl, ll),
                                                          [](FileSpec *p) { fmDeleteFileSpec(p); });
    fmSetFsID(spec.get(), fs);
    ASSERT_EQ(cuAuthDef(S(), AUTH_BACKUP, node, owner, spec.get()), 0);
  }
  // Reads the test server's own store, so it shows what really arrived and not what a list
  // believes it sent.
  std::vector<vldsrv::AuthRule> rules() { return server().restorer().rules("NODE1"); }
  // A rule that passes the server check, because the fixture's backup copies lie under \docs.
  DcgAccessRule *docsRule(const char *node = "OTHER", const char *user = nullptr) {
    return makeRule(GUI_RULE_BACKUP, node, {"D:", kFs, "\\docs", "*"}, user);
  }
  int32_t fs = 0;
};

TEST_F(AccessServerTest, AddedRuleIsOnTheServerAfterCommitAndComesBackFromTheQuery) {
  {
    // This list ends with the block, so the one made further down can know the rule only from the
    // server.
    DcgAccessRuleList list(S());
    ASSERT_EQ(list.cgQueryServer(), 0);
    EXPECT_EQ(list.cgCount(), 0);
    ASSERT_EQ(list.cgAdd(docsRule(), 1), 1) << testing::PrintToString(texts());
    EXPECT_TRUE(rules().empty()) << "nothing is sent before the commit";
    ASSERT_EQ(list.cgCommit(), 0);
    // The commit marks the rule as held by the server; that mark is what keeps the next commit
    // from sending it again.
    EXPECT_EQ(list.cgGetRule(0)->onServer, 1);
    ASSERT_EQ(list.cgCommit(), 0);
  }
  const auto held = rules();
  ASSERT_EQ(held.size(), 1u) << "a second commit sends nothing again";
  EXPECT_EQ(held[0].toNode, "OTHER");
  EXPECT_EQ(held[0].kind, AUTH_BACKUP);
  EXPECT_EQ(static_cast<int32_t>(held[0].fsId), fs);

  DcgAccessRuleList again(S());
  ASSERT_EQ(again.cgQueryServer(), 0);
  ASSERT_EQ(again.cgCount(), 1);
  const DcgAccessRule *r = again.cgGetRule(0);
  EXPECT_EQ(r->onServer, 1);
  // The id comes from the server, which ties the list's entry to that very rule.
  EXPECT_EQ(r->ruleId, held[0].id);
  EXPECT_EQ(r->kind, GUI_RULE_BACKUP);
  EXPECT_EQ(*r->node, "OTHER");
  EXPECT_EQ(*r->filespaceName, kFs);
  // As written, in its case; the file space by its name only.
  EXPECT_EQ(*r->path, "\\docs");
  EXPECT_EQ(*r->fileName, "*");
  EXPECT_FALSE(r->filespace.has_value());
  EXPECT_TRUE(boxes.Records().empty()) << testing::PrintToString(texts());
}

TEST_F(AccessServerTest, RemovedRuleStaysOnTheServerUntilTheCommit) {
  defineOnServer("OTHER", "", "\\DOCS", "\\*");
  DcgAccessRuleList list(S());
  ASSERT_EQ(list.cgQueryServer(), 0);
  ASSERT_EQ(list.cgCount(), 1);
  EXPECT_EQ(list.cgRemove(0), 0);
  EXPECT_EQ(list.cgCount(), 0);
  // A removed rule that the server holds leaves the list at once but is counted apart until a
  // commit carries the removal out.
  EXPECT_EQ(list.cgRemovedCount(), 1);
  EXPECT_EQ(rules().size(), 1u) << "a removal without commit leaves the server's rule";
  ASSERT_EQ(list.cgCommit(), 0);
  EXPECT_TRUE(rules().empty());
  EXPECT_EQ(list.cgRemovedCount(), 0);
}

TEST_F(AccessServerTest, RemovingANewRuleSendsNothing) {
  DcgAccessRuleList list(S());
  ASSERT_EQ(list.cgAdd(docsRule(), 1), 1);
  list.cgRemove(0);
  // The rule was never committed, so there is no deletion to remember, unlike in the test above.
  EXPECT_EQ(list.cgRemovedCount(), 0);
  // The result is dropped on purpose. The add above made its server check, and the loop below is
  // about the traffic of the commit.
  ss.exchange();
  ASSERT_EQ(list.cgCommit(), 0);
  for (const std::string &e : ss.exchange()) EXPECT_FALSE(has(e, "Auth")) << e;
  EXPECT_TRUE(rules().empty());
}

// A rule granted to one user stays granted to that user when it is
// replaced or committed; only a rule without a user goes out with an empty
// owner.
TEST_F(AccessServerTest, ReplacedRuleKeepsTheUserItWasGrantedTo) {
  defineOnServer("OTHER", "alice", "\\DOCS", "\\*");
  // Read back from the server and not compared with "alice", since the stored form need not be the
  // text that was sent.
  const std::string aliceOwner = rules().at(0).toOwner;
  DcgAccessRuleList list(S());
  ASSERT_EQ(list.cgQueryServer(), 0);
  ASSERT_EQ(list.cgCount(), 1);
  ASSERT_TRUE(list.cgGetRule(0)->user.has_value());
  EXPECT_EQ(*list.cgGetRule(0)->user, aliceOwner);
  // The window builds the replacement without a user.
  ASSERT_EQ(list.cgReplace(0, makeRule(GUI_RULE_BACKUP, "OTHER", {"D:", kFs, "\\docs", "a.txt"})), 1);
  // A replacement is a removal of the old rule plus a new one, so the old rule now waits for the
  // commit.
  EXPECT_EQ(list.cgRemovedCount(), 1);
  ASSERT_EQ(list.cgAdd(makeRule(GUI_RULE_BACKUP, "OTHER", {"D:", kFs, "\\docs", "*"}), 1), 1);
  ASSERT_EQ(list.cgCommit(), 0);
  const auto held = rules();
  ASSERT_EQ(held.size(), 2u);
  int granted = 0, open = 0;
  for (const auto &r : held) {
    // The two rules are told apart by file name, so the order in which the server lists them does
    // not matter. The counters then prove that there was one of each.
    if (has(r.ll, "a.txt")) {
      EXPECT_EQ(r.toOwner, aliceOwner) << "the replacement keeps the user";
      ++granted;
    } else {
      EXPECT_NE(r.toOwner, aliceOwner);
      EXPECT_EQ(r.toOwner.size(), 1u) << "a rule without a user is for every user";
      ++open;
    }
  }
  EXPECT_EQ(granted, 1);
  EXPECT_EQ(open, 1);
}

// The list holds one rule, so index 1 is just outside it and is refused without a box; the single
// box comes from the rule with the empty node. The new rule is judged before the old one is taken
// out, which is why nothing waits for removal afterwards.
TEST_F(AccessServerTest, ReplaceOutsideTheListOrWithAnInvalidRuleChangesNothing) {
  defineOnServer("OTHER", "", "\\DOCS", "\\*");
  DcgAccessRuleList list(S());
  ASSERT_EQ(list.cgQueryServer(), 0);
  EXPECT_EQ(list.cgReplace(1, docsRule()), 0);
  EXPECT_EQ(list.cgReplace(0, makeRule(GUI_RULE_BACKUP, "", {"D:", kFs, "\\docs", "*"})), 0);
  EXPECT_EQ(list.cgRemovedCount(), 0);
  EXPECT_EQ(*list.cgGetRule(0)->node, "OTHER");
  ASSERT_EQ(boxes.Records().size(), 1u);
  EXPECT_EQ(boxes.Records()[0].text, messageText(GUI_MSG_RULE_NO_NODE));
}

// What the server check says of a new rule, by its message.
TEST_F(AccessServerTest, NewRulesAreCheckedOnTheServer) {
  struct Case {
    int kind;
    const char *node;
    Texts t;
    int message;
  } cases[] = {
      {GUI_RULE_BACKUP, "", {"D:", kFs, "\\docs", "*"}, 15796},
      {GUI_RULE_BACKUP, "OTHER", {"Z:", nullptr, "\\docs", "*"}, 15791},
      {GUI_RULE_ARCHIVE, "OTHER", {"Z:", nullptr, "\\docs", "*"}, 15792},
      {GUI_RULE_BACKUP, "OTHER", {"D:", kFs, "\\nothing", "*"}, 15794},
      {GUI_RULE_ARCHIVE, "OTHER", {"D:", kFs, "\\docs", "*"}, 15795},
      {GUI_RULE_BACKUP, "OTHER", {nullptr, "\\\\nopc\\z$", "\\docs", "*"}, 5082},
  };
  DcgAccessRuleList list(S());
  for (const Case &c : cases) {
    // Boxes pile up over the rows, so each row is measured against the count before it: one more
    // box, neither none nor two.
    const size_t before = boxes.Records().size();
    EXPECT_EQ(list.cgAdd(makeRule(c.kind, c.node, c.t), 1), 0) << c.message;
    ASSERT_EQ(boxes.Records().size(), before + 1) << c.message;
    // A specification the server cannot take is shown with the fields it
    // was made of; the other refusals say their message alone.
    std::string want = messageText(c.message);
    if (c.message == 5082)
      want = want.substr(0, want.find_last_not_of("\n ") + 1) + "\n\n{'\\\\nopc\\z$'}\\docs\\*\nSpace: \\\\nopc\\z$\nPath: \\docs\nFile: *";
    EXPECT_EQ(boxes.Records().back().text, want);
  }
  // None of the refused rules stayed behind, and the list still accepts a good one.
  EXPECT_EQ(list.cgCount(), 0);
  EXPECT_EQ(list.cgAdd(docsRule(), 1), 1) << "a backup rule over stored copies is valid";
}

// The server itself takes the same definition twice, so the duplicate is dropped while the list is
// filled. The query still reports success.
TEST_F(AccessServerTest, EqualRulesFromTheServerShowOneMessageAndKeepOneRule) {
  defineOnServer("OTHER", "", "\\DOCS", "\\*");
  defineOnServer("OTHER", "", "\\DOCS", "\\*");
  ASSERT_EQ(rules().size(), 2u);
  DcgAccessRuleList list(S());
  ASSERT_EQ(list.cgQueryServer(), 0);
  EXPECT_EQ(list.cgCount(), 1);
  ASSERT_EQ(boxes.Records().size(), 1u);
  EXPECT_EQ(boxes.Records()[0].text, messageText(GUI_MSG_RULE_EXISTS));
}

// A rule for every file space goes out without a file space; the server
// refuses it here, and the failure ends the commit with the rules before
// it marked and the rule itself still new.
TEST_F(AccessServerTest, CommitStopsAtTheFirstRefusal) {
  // Both rules are added without the server check; with it, the second could be refused before it
  // ever reached the commit. Their order matters too, as the good rule has to go out before the
  // failing one.
  DcgAccessRuleList list(S());
  ASSERT_EQ(list.cgAdd(docsRule(), 0), 1);
  ASSERT_EQ(list.cgAdd(makeRule(GUI_RULE_BACKUP, "OTHER", {nullptr, nullptr, nullptr, nullptr}), 0), 1);
  EXPECT_NE(list.cgCommit(), 0);
  EXPECT_EQ(list.cgGetRule(0)->onServer, 1);
  EXPECT_EQ(list.cgGetRule(1)->onServer, 0);
  EXPECT_EQ(rules().size(), 1u);
}

// ---- the node acted for

std::string g_dialogNode;
// The dialog is a plain function pointer and cannot carry state, so the test sets its reply and
// reads what it was given through these globals.
int g_dialogReply = GUI_NODE_DIALOG_OK;
size_t g_dialogSize = 0;

// Notes the node and owner it was offered before overwriting the buffer. It writes PICKED whatever
// the reply, so the Cancel step proves that the controller ignores an edited buffer unless the
// reply is OK.
int fakeNodeDialog(char *node, size_t size, const char *owner) {
  g_dialogSize = size;
  g_dialogNode = std::string(node) + "/" + owner;
  std::snprintf(node, size, "%s", "PICKED");
  return g_dialogReply;
}

// The steps build on each other: Cancel keeps FIRST, OK turns it into PICKED with the owner
// unchanged, and Reset goes back to the session's own node and owner. Reordering them would break
// the expected values.
TEST_F(AccessServerTest, ActForNodeTakesTheEditedNodeResetsOrLeavesItAsItWas) {
  DcgStatObj status;
  status.SetSession(S());
  status.SetNodeOwner("FIRST", "bob");
  DcgAuthorisationAccessController c(nullptr, nullptr, nullptr, &status);
  char node[67], owner[67];

  EXPECT_EQ(c.cgMessage(GUI_CODE_ACT_FOR_NODE, 0), 0);
  ASSERT_EQ(boxes.Records().size(), 1u) << "without the dialog the command is not available";
  EXPECT_TRUE(has(boxes.Records()[0].text, "not available")) << boxes.Records()[0].text;

  guiSetNodeNameDialog(fakeNodeDialog);
  struct Step {
    int reply;
    const char *node, *owner;
  } steps[] = {
      {GUI_NODE_DIALOG_CANCEL, "FIRST", "bob"},
      {GUI_NODE_DIALOG_OK, "PICKED", "bob"},
      {GUI_NODE_DIALOG_RESET, nullptr, nullptr},
  };
  const char *ownNode = S()->sessGetString(S(), sessNodeName);
  const char *ownOwner = S()->sessGetString(S(), sessOwner);
  for (const Step &s : steps) {
    g_dialogReply = s.reply;
    EXPECT_EQ(c.cgMessage(GUI_CODE_ACT_FOR_NODE, 0), 0);
    status.GetNodeOwner(node, owner);
    EXPECT_STREQ(node, s.node ? s.node : ownNode) << s.reply;
    // A step without an owner expects the session's own, and an empty text when the session has
    // none.
    EXPECT_STREQ(owner, s.owner ? s.owner : ownOwner ? ownOwner : "") << s.reply;
    EXPECT_EQ(g_dialogSize, sizeof node) << "the dialog is told the buffer's size";
  }
  // What the dialog was offered in the last step, which shows that the node picked in the step
  // before was kept and passed in again.
  EXPECT_EQ(g_dialogNode, "PICKED/bob");
  // The dialog is set for the whole program, so it is taken out before other tests run.
  guiSetNodeNameDialog(nullptr);
  EXPECT_EQ(boxes.Records().size(), 1u);
}

// ---- the window

struct FakeWindow : DAccessWindowIfc {
  // Static, so the counts can still be read after the window is deleted. They are not reset
  // anywhere, so the numbers below hold for one run of the test in a process.
  static int raised, made, destroyed;
  FakeWindow() { ++made; }
  ~FakeWindow() override { ++destroyed; }
  void BringToTop() override { ++raised; }
};
int FakeWindow::raised = 0, FakeWindow::made = 0, FakeWindow::destroyed = 0;

// The counts trace the window's life. Two opens give made 1 and raised 1, the close gives
// destroyed 1, the next open makes a second window instead of raising the deleted one, and the
// controller's end brings destroyed to 2.
TEST(AccessController, OpensOneWindowRaisesItAndClosesItWithTheController) {
  CTestMessageBoxes boxes;
  {
    DcgAuthorisationAccessController c(nullptr, nullptr, nullptr, nullptr);
    // With no factory set, opening still returns 0; the box is the sign that there is no window.
    EXPECT_EQ(c.cgMessage(GUI_CODE_OPEN_ACCESS, 0), 0);
    EXPECT_EQ(c.Window(), nullptr);
    EXPECT_EQ(boxes.Records().size(), 1u);
    // The factory hands over a window made with new, and the controller deletes it, on the close
    // command or in its own destructor.
    guiSetAccessWindowFactory([](DcgAuthorisationAccessController *, CWinApp *, DBaseWindow *) {
      return static_cast<DAccessWindowIfc *>(new FakeWindow);
    });
    c.cgMessage(GUI_CODE_OPEN_ACCESS, 0);
    c.cgMessage(GUI_CODE_OPEN_ACCESS, 0);
    EXPECT_EQ(FakeWindow::made, 1);
    EXPECT_EQ(FakeWindow::raised, 1);
    c.cgMessage(GUI_CODE_CLOSE_ACCESS, 0);
    EXPECT_EQ(FakeWindow::destroyed, 1);
    c.cgMessage(GUI_CODE_OPEN_ACCESS, 0);
    EXPECT_EQ(FakeWindow::made, 2);
  }
  EXPECT_EQ(FakeWindow::destroyed, 2) << "the controller closes its window";
  // The factory outlives the controller, so it is cleared for the tests that follow.
  guiSetAccessWindowFactory(nullptr);
}

}  // namespace

namespace {

// The dispatcher makes each administrative controller for its actions.
TEST(AdminControllers, DispatcherMakesThemForTheirKinds) {
  // The result comes as the base type, so the cast tells which controller was made; it gives null
  // both for another type and for no controller at all. The unique_ptr deletes it through the
  // base.
  std::unique_ptr<DcgController> access(guiMakeController(GUI_WORK_ACCESS, nullptr, nullptr, nullptr, nullptr));
  EXPECT_NE(dynamic_cast<DcgAuthorisationAccessController *>(access.get()), nullptr);
  std::unique_ptr<DcgController> policy(guiMakeController(GUI_WORK_POLICY, nullptr, nullptr, nullptr, nullptr));
  EXPECT_NE(dynamic_cast<DcgMgmtClassController *>(policy.get()), nullptr);
  std::unique_ptr<DcgController> fsdel(guiMakeController(GUI_WORK_FSDELETE, nullptr, nullptr, nullptr, nullptr));
  EXPECT_NE(dynamic_cast<DcgFilespaceDeleteController *>(fsdel.get()), nullptr);
}

}  // namespace

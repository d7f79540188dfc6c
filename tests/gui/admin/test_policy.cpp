// The policy controller over the policy set the test server gives: the
// texts of the policy-information view, the classes in sorted order with
// the default's position, and the copy-group lines of a chosen class.

#include "mgmtcont.h"
#include "objinfo.h"

#include "admin_support.h"
#include "cubackup.h"
#include "guirc.h"
#include "guisrc.h"
#include "sesscntl.h"
#include "veqpsqry.h"
#include "session.h"
#include "srvpolicy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using admintest::AdminTest;
using admintest::has;
using Lines = std::vector<std::pair<std::string, std::string>>;

// The classes go in as ZETA, MIDDLE, ALPHA, the reverse of their sorted order, so a controller
// that kept the server's order would fail the name check. Between them they cover the three shapes
// a class can have here: both copy groups, archive only, and none.
vldsrv::PolicyDef threeClasses(const std::string &defaultClass) {
  vldsrv::PolicyDef p;
  p.setName = "ACTIVE";
  p.defaultClass = defaultClass;
  vldsrv::ClassDef zeta;
  zeta.name = "ZETA";
  zeta.id = 3;
  zeta.description = "Both groups";
  vldsrv::CopyGroupDef bk;
  bk.id = 31;
  bk.name = "ZBACK";
  // The frequency holds the same 10000 as versionsExist and retainExtra on purpose of contrast:
  // the tests expect the no-limit text for those two and a plain number for this one.
  bk.frequency = 10000;
  bk.versionsExist = 10000;
  // One below 10000, so this has to come out as a number and not as the no-limit text.
  bk.versionsDeleted = 9999;
  bk.retainExtra = 10000;
  bk.retainOnly = 7;
  bk.serialization = 3;
  bk.mode = 2;
  bk.destination = "DISKPOOL";
  zeta.backup = bk;
  vldsrv::CopyGroupDef ar;
  // Only the id and the retention are set; the other fields keep what CopyGroupDef starts with.
  // The 400 days must show as a number, while MIDDLE's 10000 must show as the no-limit text.
  ar.id = 32;
  ar.retainArchive = 400;
  zeta.archive = ar;
  vldsrv::ClassDef middle;
  middle.name = "MIDDLE";
  middle.id = 2;
  middle.description = "Archive only";
  vldsrv::CopyGroupDef ar2;
  ar2.id = 21;
  ar2.name = "MARCH";
  ar2.retainArchive = 10000;
  ar2.serialization = 1;
  ar2.mode = 1;
  ar2.destination = "ARCHIVEPOOL";
  middle.archive = ar2;
  vldsrv::ClassDef alpha;
  alpha.name = "ALPHA";
  alpha.id = 1;
  alpha.description = "No groups";
  p.classes = {zeta, middle, alpha};
  return p;
}

// The stand-in view reads what the real one shows when it fills itself.
struct FakeView : DPolicyInfoIfc {
  // Static because the controller creates the view through the factory and the test never holds a
  // pointer to it. The factory sets this before any view exists, and Fill relies on it.
  static DcgMgmtClassController *controller;
  // The counters outlive each view, so a test can still read destroyed after the view is gone.
  // fillResult is not reset between tests; check filled before trusting it.
  static int filled, shown, destroyed, fillResult;
  ~FakeView() override { ++destroyed; }
  void Show() override { ++shown; }
  void Fill() override {
    ++filled;
    // The policy has to be read first, because the next call takes the defaultIndex that belongs
    // to it. When the read fails, no class lines are asked for.
    fillResult = controller->cgGetPolicyInfo();
    if (fillResult == 0) controller->cgGetMgmtClassInfo(controller->defaultIndex);
  }
};
DcgMgmtClassController *FakeView::controller = nullptr;
int FakeView::filled = 0, FakeView::shown = 0, FakeView::destroyed = 0, FakeView::fillResult = -2;

std::string msg(int n) { return guiGetMessageText(n); }

// The value of the line labelled with message label; "?" when none.
std::string valueOf(const Lines &lines, int label, int nth = 0) {
  // nth counts down only on lines whose label matches, since the label is tested first. With both
  // groups present, valueOf(l, 15929, 1) passes over the backup group's line and returns the
  // archive group's.
  for (const auto &l : lines)
    if (l.first == msg(label) && nth-- == 0) return l.second;
  return "?";
}

class PolicyTest : public AdminTest {
 protected:
  // Reads defaultClass at the moment of the call, so another default counts only if the member is
  // set before the base class asks for the configuration.
  void configure(vldsrv::ServerConfig &cfg) override { cfg.policies = {threeClasses(defaultClass)}; }
  void SetUp() override {
    AdminTest::SetUp();
    FakeView::filled = FakeView::shown = FakeView::destroyed = 0;
    // The lambda captures nothing and passes the controller on through FakeView's static. The new
    // view belongs to whoever called the factory; the close command is expected to destroy it.
    guiSetPolicyViewFactory([](DcgMgmtClassController *c, CWinApp *, DBaseWindow *) {
      FakeView::controller = c;
      return static_cast<DPolicyInfoIfc *>(new FakeView);
    });
  }
  void TearDown() override {
    // The factory is global to the process. Left in place, it would give a view to the later test
    // that expects none to be available.
    guiSetPolicyViewFactory(nullptr);
    AdminTest::TearDown();
  }
  std::string defaultClass = "MIDDLE";
};

TEST_F(PolicyTest, ViewShowsTheSetTheClassesAndTheDefaultClassLines) {
  DcgMgmtClassController c(nullptr, nullptr, nullptr, S());
  ASSERT_EQ(c.cgMessage(GUI_CODE_OPEN_POLICY, 0), 0);
  ASSERT_EQ(FakeView::filled, 1);
  ASSERT_EQ(FakeView::fillResult, 0);
  EXPECT_EQ(c.domainName, "STANDARD");
  EXPECT_EQ(c.policySetName, "ACTIVE");
  EXPECT_EQ(c.defaultClassName, "MIDDLE");
  EXPECT_TRUE(has(c.serverText, S()->sessGetString(S(), sessServerName))) << c.serverText;
  EXPECT_FALSE(c.activationText.empty());
  EXPECT_EQ(c.classNames, (std::vector<std::string>{"ALPHA", "MIDDLE", "ZETA"}));
  // Positions count in the sorted list: ALPHA is 0, MIDDLE 1, ZETA 2. The server's own order would
  // happen to give 1 as well, so the name list above is what proves the sorting.
  EXPECT_EQ(c.defaultIndex, 1);

  // The default class has an archive group only.
  const Lines expected = {
      {msg(15925), "Archive only"}, {msg(15926), " "},          {msg(15927), " "},
      {msg(15928), "MARCH"},        {msg(15929), msg(15952)},   {msg(15939), msg(15527)},
      {msg(15938), msg(15942)},     {msg(15935), msg(15945)},   {msg(15936), msg(15949)},
      {msg(15937), "ARCHIVEPOOL"},
  };
  // Compares order and number as well as text: two description lines, then the eight lines of an
  // archive group. A missing backup group leaves no placeholder lines.
  EXPECT_EQ(c.classLines, expected);

  // A second open while the view exists must reach Show without a second Fill.
  c.cgMessage(GUI_CODE_OPEN_POLICY, 0);
  EXPECT_EQ(FakeView::shown, 1) << "an open view is shown again";
  EXPECT_EQ(FakeView::filled, 1);
  c.cgMessage(GUI_CODE_CLOSE_POLICY, 0);
  EXPECT_EQ(FakeView::destroyed, 1);
  EXPECT_TRUE(boxes.Records().empty());
}

TEST_F(PolicyTest, CopyGroupLinesSwitchWithTheClassAndShowNoLimitOnlyForLimits) {
  DcgMgmtClassController c(nullptr, nullptr, nullptr, S());
  ASSERT_EQ(c.cgMessage(GUI_CODE_OPEN_POLICY, 0), 0);
  c.cgGetMgmtClassInfo(0);
  EXPECT_EQ(c.classLines, (Lines{{msg(15925), "No groups"}, {msg(15926), " "}}))
      << "a class without copy groups shows its two description lines";

  // Index 2 is ZETA in sorted order, although it was the first class defined.
  c.cgGetMgmtClassInfo(2);
  const Lines &l = c.classLines;
  // Two description lines, eleven for the backup group and eight for the archive group, 21 in all.
  ASSERT_EQ(l.size(), 2u + 11u + 8u);
  EXPECT_EQ(valueOf(l, 15928), "ZBACK");
  EXPECT_EQ(valueOf(l, 15929), msg(15951));
  EXPECT_NE(valueOf(l, 15930), msg(15942)) << "the frequency has no limit check";
  EXPECT_TRUE(has(valueOf(l, 15930), "10")) << valueOf(l, 15930);
  EXPECT_EQ(valueOf(l, 15931), msg(15942));
  EXPECT_NE(valueOf(l, 15932), msg(15942));
  // Looking for "999" holds whether the number is written 9999 or 9,999; the "10" of the frequency
  // works the same way for 10000 and 10,000.
  EXPECT_TRUE(has(valueOf(l, 15932), "999") && has(valueOf(l, 15932), "version")) << valueOf(l, 15932);
  EXPECT_EQ(valueOf(l, 15933), msg(15942));
  EXPECT_TRUE(has(valueOf(l, 15934), "7") && has(valueOf(l, 15934), "day")) << valueOf(l, 15934);
  EXPECT_EQ(valueOf(l, 15935), msg(15947));
  EXPECT_EQ(valueOf(l, 15936), msg(15950));
  EXPECT_EQ(valueOf(l, 15937), "DISKPOOL");
  // The archive group follows.
  EXPECT_EQ(valueOf(l, 15929, 1), msg(15952));
  EXPECT_TRUE(has(valueOf(l, 15938), "400")) << valueOf(l, 15938);

  // An index beyond the three classes must clear the lines, not leave ZETA's standing.
  c.cgGetMgmtClassInfo(7);
  EXPECT_TRUE(c.classLines.empty());
}

// No factory is set here, so the open command has nothing to create: it still returns 0 and
// reports through one message box. The null session shows that this path needs none.
TEST(PolicyController, WithoutTheViewTheCommandIsNotAvailable) {
  CTestMessageBoxes boxes;
  DcgMgmtClassController c(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(c.cgMessage(GUI_CODE_OPEN_POLICY, 0), 0);
  EXPECT_EQ(boxes.Records().size(), 1u);
}


// ---- object information

class ObjectInfoTest : public AdminTest {};

TEST_F(ObjectInfoTest, ItemsOfAServerModelShowTheirKindPathDatesAndClass) {
  const int32_t fs = addFileSpace("\\\\testpc\\d$");
  backIns(fs, "", "\\docs", CU_OBJ_DIR);
  backIns(fs, "\\docs", "\\a.txt", CU_OBJ_FILE);
  ASSERT_EQ(checkSession(S(), 1), 0);
  auto *pol = static_cast<PolicySetObj *>(S()->sessGetPolicyObj(S()));
  DServerTreeData m(S(), GUI_MODEL_RESTORE);
  TreeNode root = m.cgAddSibling(nullptr, m.cgNewNodeItem("NODE1", 0));
  // Each level has to be expanded before its children can be asked for, so the test walks root,
  // file space and folder in turn. Folders come from cgGetFirstChild, files from cgGetFirstLeaf.
  ASSERT_EQ(m.cgExpand(root, 0, 0), 0);
  TreeNode space = m.cgGetFirstChild(root);
  ASSERT_NE(space, nullptr);
  ASSERT_EQ(m.cgExpand(space, 0, 0), 0);
  TreeNode docs = m.cgGetFirstChild(space);
  ASSERT_NE(docs, nullptr);
  ASSERT_EQ(m.cgExpand(docs, 0, 0), 0);
  TreeNode file = m.cgGetFirstLeaf(docs);
  ASSERT_NE(file, nullptr);

  const DcgObjectInfo f(file, 0, &m, pol);
  EXPECT_EQ(f.modelKind, GUI_MODEL_RESTORE);
  EXPECT_EQ(f.name, "\\a.txt");
  EXPECT_EQ(f.type, msg(15372));
  EXPECT_TRUE(has(f.path, "docs")) << f.path;
  EXPECT_NE(f.size, "-");
  EXPECT_NE(f.serverDate, "-");
  // The class the server's copy is bound to, by the policy set's name for it.
  const uint32_t mcId = m.cgGetItem(file)->attributes->mcId;
  // The name must be known to be non-null first, as the next line compares a std::string with it.
  ASSERT_NE(polClassNameById(pol, mcId, 0), nullptr);
  EXPECT_EQ(f.mgmtClass, polClassNameById(pol, mcId, 0));

  const DcgObjectInfo d(docs, 0, &m, pol);
  EXPECT_EQ(d.type, msg(15370));
  EXPECT_EQ(d.size, "-") << "a folder has no size";

  const DcgObjectInfo s(space, 0, &m, pol);
  EXPECT_TRUE(has(s.type, "NTFS")) << s.type;
  EXPECT_EQ(s.path, "-");

  EXPECT_EQ(DcgObjectInfo(root, 0, &m, pol).type, msg(15376));

  // Without a node the model passed in does not count: the kind is 10 rather than
  // GUI_MODEL_RESTORE, and every text is a dash.
  const DcgObjectInfo none(nullptr, 0, &m, pol);
  EXPECT_EQ(none.modelKind, 10);
  for (const std::string &t : {none.name, none.path, none.type, none.size, none.serverDate, none.mgmtClass,
                               none.dates[0], none.dates[1], none.dates[2]})
    EXPECT_EQ(t, "-");
}

}  // namespace

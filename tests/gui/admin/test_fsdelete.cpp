// The file-space delete controller against the test server: the model it
// gives its window, and the deletion of the selected file spaces, each
// after its own Yes, stopping at the first No. A stand-in for the modal
// window selects and presses Delete as the user would.

#include "fsdelcont.h"

#include "admin_support.h"
#include "cubackup.h"
#include "guisrc.h"
#include "session.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using admintest::AdminTest;
using admintest::has;

// What the stand-in window does with the model before it returns.
std::function<void(DcgFilespaceDeleteController *, DServerTreeData *)> g_user;

// Runs whatever the test put in g_user while the controller's show call is still in progress, so
// the model pointer and the test's captured locals are still alive. With g_user empty it acts like
// a window closed without pressing anything.
int fakeWindow(DcgFilespaceDeleteController *c, DServerTreeData *m, CWinApp *, DBaseWindow *) {
  if (g_user) g_user(c, m);
  return 0;
}

// Fixture that starts each test with three file spaces and the fake window installed. The window
// hook and g_user are globals that outlive a test object, so SetUp and TearDown must set and clear
// them in pairs.
class FsDeleteTest : public AdminTest {
 protected:
  void SetUp() override {
    AdminTest::SetUp();
    for (const char *name : {"\\\\testpc\\c$", "\\\\testpc\\d$", "\\\\testpc\\e$"}) {
      const int32_t id = addFileSpace(name);
      // Each file space holds one file, so the deletions work on file spaces that are not empty.
      backIns(id, "", "\\f.txt", CU_OBJ_FILE);
    }
    guiSetFsDeleteDialog(fakeWindow);
  }
  void TearDown() override {
    // Both globals go before the base class tears down; a leftover g_user would hold references to
    // locals of a finished test.
    guiSetFsDeleteDialog(nullptr);
    g_user = nullptr;
    AdminTest::TearDown();
  }
  // Reads the names from the server's inventory, not from the window's model, so the tests see
  // what was really deleted.
  std::vector<std::string> held() {
    std::vector<std::string> out;
    for (const auto &f : server().inventory().fileSpaces("NODE1")) out.push_back(f.name);
    return out;
  }
  // Runs the controller; the window selects the named file spaces (none
  // when empty) and presses Delete.
  void run(const std::vector<std::string> &chosen) {
    DcgFilespaceDeleteController c(nullptr, nullptr, nullptr, S());
    // The lambda captures by reference and stays in g_user after run returns, so a test that opens
    // the window again must first assign a new one.
    g_user = [&](DcgFilespaceDeleteController *ctl, DServerTreeData *m) {
      TreeNode root = m->cgGetRoot();
      for (TreeNode fs = m->cgGetFirstChild(root); fs; fs = m->cgGetNext(fs))
        for (const std::string &name : chosen)
          if (name == m->cgGetItemName(fs)) m->cgSetSelType(fs, GUI_SEL_WHOLE, 1);
      // Delete is sent from inside the outer show message, as a modal window would do it. A name
      // in chosen that matches no file space is passed over silently, and the selection is then
      // smaller than the test intended.
      ctl->cgMessage(GUI_CODE_DELETE_SELECTED, 0);
    };
    // Zero comes back even when the user says No, a deletion fails or no window is installed, so
    // tests must check texts() and held() for the outcome.
    EXPECT_EQ(c.cgMessage(GUI_CODE_SHOW_FILESPACES, 0), 0);
  }
};

TEST_F(FsDeleteTest, WindowGetsTheNodeWithItsFileSpacesThatCannotBeOpened) {
  std::vector<std::string> names;
  int expandable = 0, expanded = 0;
  // Only looks at the model and never presses Delete, so no answers need queuing.
  g_user = [&](DcgFilespaceDeleteController *, DServerTreeData *m) {
    TreeNode root = m->cgGetRoot();
    EXPECT_EQ(m->cgGetKind(), GUI_MODEL_FS_DELETE);
    EXPECT_STREQ(m->cgGetItemName(root), S()->sessGetString(S(), sessNodeName));
    expanded = m->cgIsExpanded(root);
    for (TreeNode fs = m->cgGetFirstChild(root); fs; fs = m->cgGetNext(fs)) {
      names.push_back(m->cgGetItemName(fs));
      expandable += m->cgHasChildren(fs);
    }
  };
  DcgFilespaceDeleteController c(nullptr, nullptr, nullptr, S());
  EXPECT_EQ(c.cgMessage(GUI_CODE_SHOW_FILESPACES, 0), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"\\\\testpc\\c$", "\\\\testpc\\d$", "\\\\testpc\\e$"}));
  EXPECT_EQ(expanded, 1);
  EXPECT_EQ(expandable, 0);
}

TEST_F(FsDeleteTest, YesDeletesEachChosenFileSpace) {
  // Answers are used in the order they are queued: Yes to the question for c$, OK to its result
  // message, then the same pair for e$. Without the OK entries the later answers would go to the
  // wrong boxes.
  boxes.Answer(IDYES);
  boxes.Answer(IDOK);
  boxes.Answer(IDYES);
  boxes.Answer(IDOK);
  run({"\\\\testpc\\c$", "\\\\testpc\\e$"});
  EXPECT_EQ(held(), std::vector<std::string>{"\\\\testpc\\d$"});
  const auto t = texts();
  ASSERT_EQ(t.size(), 4u) << testing::PrintToString(t);
  EXPECT_TRUE(has(t[0], "5142") && has(t[0], "\\\\testpc\\c$")) << t[0];
  EXPECT_TRUE(has(t[1], "5133") && has(t[1], "\\\\testpc\\c$")) << t[1];
  EXPECT_TRUE(has(t[2], "5142") && has(t[2], "\\\\testpc\\e$")) << t[2];
  EXPECT_TRUE(has(t[3], "5133") && has(t[3], "\\\\testpc\\e$")) << t[3];
}

TEST_F(FsDeleteTest, NoForTheFirstStopsBeforeAnyDeletion) {
  boxes.Answer(IDNO);
  run({"\\\\testpc\\c$", "\\\\testpc\\e$"});
  // With two chosen, the single No leaves all three, and e$ is never asked about: the texts are
  // the 5142 question and then 5132.
  EXPECT_EQ(held().size(), 3u);
  const auto t = texts();
  ASSERT_EQ(t.size(), 2u) << testing::PrintToString(t);
  EXPECT_TRUE(has(t[0], "5142"));
  EXPECT_TRUE(has(t[1], "5132"));
}

TEST_F(FsDeleteTest, NoForTheSecondKeepsIt) {
  boxes.Answer(IDYES);
  boxes.Answer(IDOK);
  boxes.Answer(IDNO);
  run({"\\\\testpc\\c$", "\\\\testpc\\d$", "\\\\testpc\\e$"});
  // c$ was already deleted and stays deleted. d$ was refused, and e$ remains because the No ended
  // the loop before its question.
  EXPECT_EQ(held(), (std::vector<std::string>{"\\\\testpc\\d$", "\\\\testpc\\e$"}));
  EXPECT_TRUE(has(texts().back(), "5132"));
}

TEST_F(FsDeleteTest, NothingOrOnlyTheNodeSelectedIsTold) {
  run({});
  ASSERT_EQ(texts().size(), 1u);
  EXPECT_TRUE(has(texts()[0], "5130"));
  // The node selected whole stands for every file space below it.
  boxes.Answer(IDNO);
  DcgFilespaceDeleteController c(nullptr, nullptr, nullptr, S());
  g_user = [](DcgFilespaceDeleteController *ctl, DServerTreeData *m) {
    m->cgSetSelType(m->cgGetRoot(), GUI_SEL_WHOLE, 1);
    ctl->cgMessage(GUI_CODE_DELETE_SELECTED, 0);
  };
  c.cgMessage(GUI_CODE_SHOW_FILESPACES, 0);
  // The texts add up over both runs: 5130 from the empty selection, then the question for c$ and
  // the message after the No.
  ASSERT_EQ(texts().size(), 3u) << testing::PrintToString(texts());
  EXPECT_TRUE(has(texts()[1], "5142") && has(texts()[1], "\\\\testpc\\c$")) << texts()[1];
  EXPECT_EQ(held().size(), 3u);
}

TEST_F(FsDeleteTest, FailedDeletionIsToldAndTheNextIsStillOffered) {
  // The fault stays in force for both deletions, so each Yes is followed by 5134. Unlike a No, a
  // failure does not end the loop, hence two pairs of answers.
  server().txnFaults().abortAll(27);
  for (int i = 0; i < 2; ++i) {
    boxes.Answer(IDYES);
    boxes.Answer(IDOK);
  }
  run({"\\\\testpc\\c$", "\\\\testpc\\d$"});
  const auto t = texts();
  ASSERT_EQ(t.size(), 4u) << testing::PrintToString(t);
  EXPECT_TRUE(has(t[1], "5134")) << t[1];
  EXPECT_TRUE(has(t[2], "5142") && has(t[2], "\\\\testpc\\d$")) << t[2];
  EXPECT_TRUE(has(t[3], "5134")) << t[3];
  EXPECT_EQ(held().size(), 3u);
}

TEST_F(FsDeleteTest, WithoutTheWindowTheCommandIsNotAvailable) {
  // Undoes the hook that SetUp installed. The lambda that run stores is then never called, so
  // nothing is selected or deleted.
  guiSetFsDeleteDialog(nullptr);
  run({"\\\\testpc\\c$"});
  ASSERT_EQ(texts().size(), 1u);
  EXPECT_TRUE(has(texts()[0], "not available")) << texts()[0];
  EXPECT_EQ(held().size(), 3u);
}

}  // namespace

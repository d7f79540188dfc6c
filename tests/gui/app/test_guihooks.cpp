// The yield hook's pumping rate on a test clock, and the user-interaction
// hook's answers that need no dialog.

#include "guihooks.h"

#include "afxtest.h"
#include "pshooks.h"
#include "testsupport.h"
#include "veqnls.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

uint32_t g_now = 0;
int g_waiting = 0;
int g_pumped = 0;

uint32_t testTicks() { return g_now; }
int testPending() { return g_waiting > 0; }
void testPump() {
  --g_waiting;
  ++g_pumped;
}

class YieldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 0;
    g_waiting = 0;
    g_pumped = 0;
    guiSetYieldSeams({testTicks, testPending, testPump});
  }
  void TearDown() override { guiResetYieldSeams(); }
  // Calls the hook with three messages waiting; how many were pumped.
  int yieldAt(uint32_t now, int force) {
    g_now = now;
    g_waiting = 3;
    g_pumped = 0;
    psYieldGui(force);
    return g_pumped;
  }
};

TEST_F(YieldTest, UnforcedPumpsAtMostOncePerSecond) {
  EXPECT_EQ(yieldAt(5000, 0), 3) << "the first call after start pumps";
  EXPECT_EQ(yieldAt(5500, 0), 0) << "500 ms later nothing";
  EXPECT_EQ(yieldAt(6000, 0), 0) << "exactly 1000 ms later nothing";
  EXPECT_EQ(yieldAt(6001, 0), 3) << "1001 ms after the last run";
  EXPECT_EQ(yieldAt(6002, 0), 0);
}

TEST_F(YieldTest, ForcedAlwaysPumpsAndRestartsTheSecond) {
  EXPECT_EQ(yieldAt(5000, 0), 3);
  EXPECT_EQ(yieldAt(5100, 1), 3);
  EXPECT_EQ(yieldAt(6050, 0), 0) << "the second counts from the forced run";
  EXPECT_EQ(yieldAt(6101, 0), 3);
  EXPECT_EQ(psYieldGui(1), 6101u) << "the result is the tick count of the run";
}

TEST_F(YieldTest, TheCoresYieldHookIsThePump) {
  g_now = 9000;
  g_waiting = 2;
  psYield(0);
  EXPECT_EQ(g_pumped, 2);
  g_waiting = 2;
  psYield(1);
  EXPECT_EQ(g_pumped, 4);
}

// Answers without a dialog: a node name with no password wanted, a password
// already there, server information, notices without a box; each still
// pumps.
TEST_F(YieldTest, HookAnswersThatNeedNoDialog) {
  char node[65] = "NODE1", password[65] = "";
  UiRecord r{};
  r.signOn.node = node;
  r.signOn.nodeSize = sizeof node;
  r.signOn.password = password;
  r.signOn.passwordSize = sizeof password;
  r.signOn.promptFlag = 0;
  g_now = 100;
  g_waiting = 1;
  EXPECT_EQ(psUiCallback(UI_SIGNON, &r), 0);
  EXPECT_EQ(g_pumped, 1);
  r.signOn.promptFlag = 1;
  std::snprintf(password, sizeof password, "SECRET");
  const int withPassword = psUiCallback(UI_SIGNON, &r);
  EXPECT_NE(withPassword, 0);
  EXPECT_NE(withPassword, 101);
  UiRecord info{};
  EXPECT_EQ(psUiCallback(UI_SERVER_INFO, &info), 0);
  UiRecord n{};
  n.notice.code = 3;
  g_waiting = 1;
  g_pumped = 0;
  EXPECT_NE(psUiCallback(UI_NOTICE, &n), 0);
  EXPECT_EQ(g_pumped, 1) << "a notice without a box still pumps";
  EXPECT_NE(psUiCallback(99, &n), 0);
}

// Each notice code with a box shows it with its kind; a wrong password (10)
// is an error box of the authentication failure's message.
TEST_F(YieldTest, NoticeBoxesByCode) {
  struct Case {
    uint16_t code;
    UINT icon;
    const char *number;
  };
  const Case cases[] = {{1, MB_ICONSTOP, "5001"},        {2, MB_ICONSTOP, "5002"},  {4, MB_ICONSTOP, "5000"},
                        {5, MB_ICONINFORMATION, "5143"}, {8, MB_ICONINFORMATION, "15528"},
                        {9, MB_ICONINFORMATION, "15529"}, {10, MB_ICONSTOP, "5085"}, {13, MB_ICONSTOP, "5157"}};
  for (const Case &c : cases) {
    CTestMessageBoxes boxes;
    UiRecord n{};
    n.notice.code = c.code;
    // A notice asks for no answer.
    static_cast<void>(psUiCallback(UI_NOTICE, &n));
    ASSERT_EQ(boxes.Records().size(), 1u) << c.code;
    EXPECT_TRUE(boxes.Records()[0].type & c.icon) << c.code;
    const std::string &text = boxes.Records()[0].text;
    // Without the repository the box names the message by its number.
    EXPECT_TRUE(text.find(c.number) != std::string::npos || text.find("Message") == std::string::npos)
        << c.code << ": " << text;
  }
}

// A window message the hook pumps while this process prunes its error log
// (the pruning yields line after line, holding the log's lock) may log a
// line itself: that line does not wait for the lock its own process holds,
// and the window client goes on. The run goes in a child process that an
// alarm ends if it hangs.
namespace {
bool g_loggedFromAWindow = false;
int onePendingLogged() { return g_loggedFromAWindow ? 0 : 1; }
void pumpALoggedLine() {
  g_loggedFromAWindow = true;
  LogMsg("from a window");
}
} // namespace

TEST_F(YieldTest, ALineLoggedWhileThisProcessPrunesTheLogDoesNotWaitForItself) {
  vldtest::TempDir dir;
  const std::string log = dir.file("vlderror.log");
  vldtest::writeFile(log, "01/01/2001 10:00:00 old\n");
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(20);
    nlGlobalInit(nullptr);
    NlsLogSettings settings;
    const uint16_t retention = 30;
    settings.errorLogRetention = &retention;
    nlSetLogSettings(&settings);
    nlSetErrorLogPath(log.c_str());
    g_now = 1000000;
    guiSetYieldSeams({testTicks, onePendingLogged, pumpALoggedLine});
    const bool first = LogMsg("first") > 0;
    const std::string text = vldtest::readFile(log);
    ::_exit(first && g_loggedFromAWindow && text.find(" first\n") != std::string::npos &&
                    text.find(" old\n") == std::string::npos
                ? 0
                : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "the child hung (ended by its alarm) or crashed: " << status;
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

// The allocator's failure question: Yes aborts (2), No lets the allocation
// fail (1).
TEST(MemFailureTest, AnswerDecidesAbortOrFail) {
  {
    CTestMessageBoxes boxes;
    boxes.Answer(IDYES);
    EXPECT_EQ(guiMemFailure(), 2);
    ASSERT_EQ(boxes.Records().size(), 1u);
    EXPECT_EQ(boxes.Records()[0].text,
              "Memory is running low (allocation failure).  Do you wish to abort the program?");
    EXPECT_TRUE(boxes.Records()[0].type & MB_YESNO);
  }
  CTestMessageBoxes boxes;
  boxes.Answer(IDNO);
  EXPECT_EQ(guiMemFailure(), 1);
}

}  // namespace

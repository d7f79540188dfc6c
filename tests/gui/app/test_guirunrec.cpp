// What the backup and the restore side share at a run's end and around it:
// the figures their statistics write, and the run controllers' base with
// its failed-objects list, its end of the progress and its close.

#include "guirunctl.h"
#include "guirunrec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(RunFiguresTest, BothSidesWriteTheseTexts) {
  struct Case {
    uint64_t bytes;
    double networkUsec, totalUsec;
    uint8_t hour, minute, second;
    const char *wantBytes, *wantTime, *wantNetwork, *wantAggregate, *wantElapsed;
  } cases[] = {
      // 2 KB over 2 s of network and 4 s in all.
      {2048, 2e6, 4e6, 0, 0, 4, "2.00 KB", "2.00", "1.00", "0.50", "00:00:04"},
      // Too short a time for a rate: the rates stay empty, not a huge figure.
      {100, 5000, 5000, 0, 0, 0, "100", "0.00", "", "", "00:00:00"},
      // Grouped figures, hours and minutes.
      {3ull << 30, 1e6, 3e6, 1, 2, 3, "3.00 GB", "1.00", "3,145,728.00", "1,048,576.00", "01:02:03"},
  };
  for (const Case &c : cases) {
    ServerDate elapsed{};
    elapsed.hour = c.hour;
    elapsed.minute = c.minute;
    elapsed.second = c.second;
    GuiRunFigures f;
    guiRunFigures(Make64(static_cast<uint32_t>(c.bytes >> 32), static_cast<uint32_t>(c.bytes)), c.networkUsec,
                  c.totalUsec, elapsed, &f);
    SCOPED_TRACE(c.bytes);
    EXPECT_STREQ(f.bytes, c.wantBytes);
    EXPECT_STREQ(f.transferTime, c.wantTime);
    EXPECT_STREQ(f.networkRate, c.wantNetwork);
    EXPECT_STREQ(f.aggregateRate, c.wantAggregate);
    EXPECT_STREQ(f.elapsed, c.wantElapsed);
  }
}

// A side of the base with every piece recorded.
struct FakeList : DcgFailedListTarget {
  void cgAddFailed(const DcgFailedObject &e) override { names.push_back(e.name); }
  int cgCloseFailedList() override { return 1; }
  void cgBringFailedListToTop() override { ++raised; }
  std::vector<std::string> names;
  int raised = 0;
};
struct FakeHolder : DcgRunHolder {
  DcgFailedListTarget *cgOpenFailedList(DcgController *) override {
    ++opened;
    return &list;
  }
  FakeList list;
  int opened = 0;
};
struct FakeStats : DcgRunStatistics {
  void cgSetFailedList(DcgFailedListTarget *w) override { target = w; }
  void cgDetachDisplay() override {}
  void cgRefreshDisplay() override { ++refreshed; }
  const std::vector<DcgFailedObject> *FailedList() const override { return &failed; }
  std::vector<DcgFailedObject> failed;
  DcgFailedListTarget *target = nullptr;
  int refreshed = 0;
};
struct FakeWindow : DcgRunWindow {
  void cgShow() override { ++shown; }
  void cgHide() override {}
  void cgBringToTop() override {}
  void cgClose() override { ++closed; }
  void cgSetStatusText(const char *text) override { status = text; }
  int shown = 0, closed = 0;
  std::string status;
};
struct FakeDispatcher : DcgActionController {
  FakeDispatcher() : DcgActionController(nullptr) {}
  int cgMessage(int code, intptr_t) override {
    codes.push_back(code);
    return 0;
  }
  std::vector<int> codes;
};

constexpr int kClose = 3205, kClosed = 3003;

struct FakeRun : DcgRunController {
  explicit FakeRun(FakeDispatcher *d) : DcgRunController(d, nullptr, kClose, kClosed) {}
  int cgMessage(int code, intptr_t arg) override { return runMessage(code, arg); }
  DcgRunWindow *runWindow() const override { return window; }
  DcgRunHolder *runHolder() const override { return holder; }
  DcgRunStatistics *runStatistics() const override { return stats; }
  void closeWindow() override {
    if (window) window->cgClose();
    window = nullptr;
  }
  void endRun() override {
    ++ended;
    holder = nullptr;
    stats = nullptr;
    failedList_ = nullptr;
  }
  void setReopen(int on) { reopenWindow_ = on; }
  FakeWindow *window = nullptr;
  FakeHolder *holder = nullptr;
  FakeStats *stats = nullptr;
  int ended = 0;
};

TEST(RunControllerTest, TheFailedListOpensOnceWithTheFailuresSoFar) {
  FakeDispatcher dispatcher;
  FakeRun run(&dispatcher);
  FakeHolder holder;
  FakeStats stats;
  stats.failed = {{1256, "denied", "one.txt"}, {14007, "gone", "two.txt"}};
  run.holder = &holder;
  run.stats = &stats;
  EXPECT_EQ(run.cgMessage(runcode::kFailedList, 0), 0);
  EXPECT_EQ(holder.list.names, (std::vector<std::string>{"one.txt", "two.txt"}));
  EXPECT_EQ(stats.target, &holder.list);
  // Asked again, the open list comes to the top: no second list.
  run.cgMessage(runcode::kFailedList, 0);
  EXPECT_EQ(holder.opened, 1);
  EXPECT_EQ(holder.list.raised, 1);
  // Once it closed, the statistics stop adding to it and it opens anew.
  run.cgMessage(runcode::kFailedClosed, 0);
  EXPECT_EQ(stats.target, nullptr);
  run.cgMessage(runcode::kFailedList, 0);
  EXPECT_EQ(holder.opened, 2);
}

TEST(RunControllerTest, WithoutAHolderNoListOpens) {
  FakeDispatcher dispatcher;
  FakeRun run(&dispatcher);
  FakeStats stats;
  run.stats = &stats;
  run.cgMessage(runcode::kFailedList, 0);
  EXPECT_EQ(stats.target, nullptr);
  EXPECT_EQ(guiOpenRunFailedList(nullptr, &run, &stats), nullptr);
}

TEST(RunControllerTest, TheEndOfTheProgressReopensTheWindowOrCloses) {
  for (int reopen : {0, 1}) {
    SCOPED_TRACE(reopen);
    FakeDispatcher dispatcher;
    FakeRun run(&dispatcher);
    FakeWindow window;
    FakeStats stats;
    run.window = &window;
    run.stats = &stats;
    run.setReopen(reopen);
    run.cgMessage(runcode::kStatusText, reinterpret_cast<intptr_t>("scanning"));
    EXPECT_EQ(window.status, "scanning");
    run.cgMessage(runcode::kRefresh, 0);
    EXPECT_EQ(stats.refreshed, 1);
    EXPECT_EQ(run.cgMessage(runcode::kProgressClosed, 0), 0);
    EXPECT_EQ(run.ended, 1);
    EXPECT_EQ(window.shown, reopen);
    EXPECT_EQ(window.closed, 1 - reopen);
    EXPECT_EQ(dispatcher.codes, reopen ? std::vector<int>{} : std::vector<int>{kClosed});
  }
}

TEST(RunControllerTest, OtherCodesAreLeftToTheSide) {
  FakeDispatcher dispatcher;
  FakeRun run(&dispatcher);
  for (int code : {runcode::kShowProgress, runcode::kSkip, runcode::kEstimate, 3601})
    EXPECT_EQ(run.cgMessage(code, 0), -1) << code;
  EXPECT_TRUE(dispatcher.codes.empty());
}

// A run controller that reports its close to the real dispatcher from inside
// its own method goes on to the end of that method: the dispatcher deletes
// it only once it is next entered, or with itself.
struct ProbeRun : DcgRunController {
  ProbeRun(DcgActionController *d, int *deleted) : DcgRunController(d, nullptr, kClose, gcode::kPolicyClosed), deleted_(deleted) {}
  ~ProbeRun() override { ++*deleted_; }
  int cgMessage(int code, intptr_t arg) override {
    const int rc = runMessage(code, arg);
    ++handled_;  // after a close as well
    return rc < 0 ? 0 : rc;
  }
  DcgRunWindow *runWindow() const override { return nullptr; }
  DcgRunHolder *runHolder() const override { return nullptr; }
  DcgRunStatistics *runStatistics() const override { return nullptr; }
  void closeWindow() override {}
  void endRun() override {}
  int *deleted_;
  int handled_ = 0;
};

ProbeRun *g_probe = nullptr;
int g_probeDeleted = 0;

DcgController *makeProbe(DcgActionController *dispatcher, CWinApp *, DBaseWindow *, sessObj *) {
  g_probe = new ProbeRun(dispatcher, &g_probeDeleted);
  return g_probe;
}

TEST(RunControllerTest, AControllerThatClosesItselfOutlivesItsOwnMethod) {
  g_probeDeleted = 0;
  guiRegisterController(GUI_WORK_POLICY, makeProbe);
  {
    DcgActionController dispatcher(nullptr);
    ASSERT_EQ(dispatcher.cgMessage(gcode::kPolicy, 0), 0);
    ASSERT_NE(g_probe, nullptr);
    // The end of the progress without the window coming back closes it.
    EXPECT_EQ(g_probe->cgMessage(runcode::kProgressClosed, 0), 0);
    EXPECT_EQ(g_probeDeleted, 0);
    EXPECT_EQ(g_probe->handled_, 3);  // its opening, the progress's end and its own close
    // The next message the dispatcher takes deletes it; the work can start anew.
    ASSERT_EQ(dispatcher.cgMessage(gcode::kPolicy, 0), 0);
    EXPECT_EQ(g_probeDeleted, 1);
    g_probe->cgMessage(kClose, 0);
  }
  EXPECT_EQ(g_probeDeleted, 2) << "the dispatcher deletes what closed with itself";
  guiRegisterController(GUI_WORK_POLICY, nullptr);
  g_probe = nullptr;
}

}  // namespace

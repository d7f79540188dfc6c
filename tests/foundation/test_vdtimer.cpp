// Interval timers, the callback-paced wait with its phases, the split into
// hours, minutes and seconds, and process-clock stamps.

#include "vdtimer.h"

#include "vdrc.h"

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

struct Recorder {
  std::string phases;
  int pollsUntilStop = -1;  // -1: never stop
  int polls = 0;
  unsigned sleepMs = 0;
};

int record(int phase, VdTimer *, void *data) {
  auto *r = static_cast<Recorder *>(data);
  r->phases += static_cast<char>('0' + phase);
  if (phase != VDTIMER_POLL) return RC_CONTINUE;
  ++r->polls;
  if (r->sleepMs) usleep(r->sleepMs * 1000);
  return r->polls == r->pollsUntilStop ? RC_ABORT_BY_USER : RC_CONTINUE;
}

} // namespace

TEST(VdTimer, ArmedTimerExpiresAndRestartsItself) {
  VdTimer *t = vdTimerNew();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->armed, 0);
  EXPECT_EQ(vdTimerExpired(t), 0);
  EXPECT_EQ(vdTimerRemaining(t), 0);
  EXPECT_EQ(vdTimerArm(t, 10), 10u);
  EXPECT_EQ(vdTimerExpired(t), 0);
  EXPECT_GT(vdTimerRemaining(t), 8.0);
  // Started five seconds ago with a one-second period: expired, restarted.
  vdTimerArm(t, 1);
  t->start -= 5;
  EXPECT_GE(vdTimerElapsed(t), 5.0);
  EXPECT_EQ(vdTimerRemaining(t), 0);  // never negative
  EXPECT_EQ(vdTimerExpired(t), 1);
  EXPECT_LT(vdTimerElapsed(t), 2.0);
  EXPECT_EQ(vdTimerExpired(t), 0);
  // A period of 0 never expires.
  vdTimerArm(t, 0);
  t->start -= 100;
  EXPECT_EQ(vdTimerExpired(t), 0);
  vdTimerFree(t);
  vdTimerFree(nullptr);
  EXPECT_EQ(vdTimerElapsed(nullptr), 0);
  EXPECT_EQ(vdTimerExpired(nullptr), 0);
}

TEST(VdTimer, WaitCallsItsPhasesInOrder) {
  Recorder stop;
  stop.pollsUntilStop = 3;
  EXPECT_EQ(vdTimerWait(0, record, &stop), 0);  // 0 seconds: only the callback ends it
  EXPECT_EQ(stop.phases, "0125125" "13");

  Recorder run;
  run.sleepMs = 100;
  EXPECT_EQ(vdTimerWait(2, record, &run), 1);  // at least one whole second of polls
  // Start, then poll/progress/after rounds, then progress once more and expired.
  ASSERT_GE(run.phases.size(), 4u);
  EXPECT_EQ(run.phases.substr(0, 1), "0");
  EXPECT_EQ(run.phases.substr(run.phases.size() - 2), "24");
  std::string middle = run.phases.substr(1, run.phases.size() - 3);
  ASSERT_EQ(middle.size() % 3, 0u) << run.phases;
  for (size_t i = 0; i < middle.size(); i += 3) EXPECT_EQ(middle.substr(i, 3), "125");
  EXPECT_GE(run.polls, 5);
}

TEST(VdTimer, SplitAndStamps) {
  unsigned h, m, s;
  vdTimerSplitHms(3725.9, &h, &m, &s);
  EXPECT_EQ(h, 1u);
  EXPECT_EQ(m, 2u);
  EXPECT_EQ(s, 5u);
  vdTimerSplitHms(-3, &h, &m, &s);
  EXPECT_EQ(h + m + s, 0u);

  VdClockStamp earlier = {86390, 500000}, later = {10, 0};
  EXPECT_DOUBLE_EQ(vdTimerDiffUsec(&later, &earlier), 19500000.0);
  EXPECT_EQ(later.seconds, 86410u);

  VdClockStamp a, b;
  vdTimerStamp(&a);
  usleep(30000);
  vdTimerStamp(&b);
  EXPECT_EQ(a.microseconds % 1000, 0u);
  EXPECT_LT(a.microseconds, 1000000u);
  double diff = vdTimerDiffUsec(&b, &a);
  EXPECT_GE(diff, 25000.0);
  EXPECT_LT(diff, 2000000.0);
}

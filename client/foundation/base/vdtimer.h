// Timers: VdTimer, a polled interval timer on wall-clock seconds with a
// waiting loop that drives a caller's callback, and clock stamps of the
// process clock (milliseconds since the process started) for statistics.
#pragma once

#include <cstdint>
#include <ctime>

struct VdTimer {
  time_t start;     // wall-clock seconds (time)
  double period;    // seconds; meaningful while armed
  int32_t armed;
};

struct VdClockStamp {
  uint32_t seconds;
  uint32_t microseconds;  // 0 to 999,000 in steps of 1,000
};

// Phases of the vdTimerWait callback.
constexpr int VDTIMER_START = 0;
constexpr int VDTIMER_POLL = 1;
constexpr int VDTIMER_PROGRESS = 2;
constexpr int VDTIMER_INTERRUPTED = 3;
constexpr int VDTIMER_EXPIRED = 4;
constexpr int VDTIMER_AFTER_PROGRESS = 5;

// The poll phase's result: 101 ends the wait early, anything else goes on.
typedef int (*VdTimerCallback)(int phase, VdTimer *timer, void *data);

// The wall clock the timers read: time() unless a test puts its own clock
// in (nullptr puts time() back). Tests of long waits, such as the
// scheduler's, drive this clock instead of sleeping.
typedef time_t (*VdClockFn)();
void vdTimerSetClock(VdClockFn clock);
[[nodiscard]] time_t vdTimerNow();

[[nodiscard]] VdTimer *vdTimerNew();
void vdTimerFree(VdTimer *timer);
[[nodiscard]] double vdTimerElapsed(const VdTimer *timer);
unsigned vdTimerArm(VdTimer *timer, unsigned seconds);
[[nodiscard]] int vdTimerExpired(VdTimer *timer);
[[nodiscard]] double vdTimerRemaining(const VdTimer *timer);
void vdTimerSplitHms(double seconds, unsigned *hours, unsigned *minutes, unsigned *secs);
// 1 when the time ran out, 0 when the callback ended the wait (or no timer
// could be made).
[[nodiscard]] int vdTimerWait(unsigned seconds, VdTimerCallback callback, void *data);
void vdTimerStamp(VdClockStamp *stamp);
[[nodiscard]] double vdTimerDiffUsec(VdClockStamp *later, const VdClockStamp *earlier);

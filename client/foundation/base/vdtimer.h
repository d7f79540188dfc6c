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

// A new unarmed timer started now, the caller's to free (null allowed);
// null without memory.
[[nodiscard]] VdTimer *vdTimerNew();
void vdTimerFree(VdTimer *timer);
// Seconds since the timer started or was armed last; 0 for null.
[[nodiscard]] double vdTimerElapsed(const VdTimer *timer);
// Starts a period of seconds from now; gives seconds back.
unsigned vdTimerArm(VdTimer *timer, unsigned seconds);
// 1 once the armed period has passed, and the next period starts; else 0
// (also unarmed, period 0 or null).
[[nodiscard]] int vdTimerExpired(VdTimer *timer);
// Seconds left of the armed period, 0 when none.
[[nodiscard]] double vdTimerRemaining(const VdTimer *timer);
// Ends the armed period now: the next vdTimerExpired gives 1 (a wait's
// callback ends the wait this way without interrupting it).
void vdTimerExpireNow(VdTimer *timer);
// Whole seconds as hours, minutes and seconds (into the pointers not null).
void vdTimerSplitHms(double seconds, unsigned *hours, unsigned *minutes, unsigned *secs);
// 1 when the time ran out, 0 when the callback ended the wait (or no timer
// could be made).
[[nodiscard]] int vdTimerWait(unsigned seconds, VdTimerCallback callback, void *data);
// The tick count as seconds and microseconds (to the millisecond).
void vdTimerStamp(VdClockStamp *stamp);
// Microseconds from earlier to later; a later stamp below the earlier one is
// taken as past midnight and is moved on by a day in place.
[[nodiscard]] double vdTimerDiffUsec(VdClockStamp *later, const VdClockStamp *earlier);

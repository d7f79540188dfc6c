// Polled interval timers on wall-clock seconds, the waiting loop that a
// caller's callback paces, and clock stamps of the process clock. The loop
// never sleeps itself: the callback decides how long each poll takes.

#include "vdtimer.h"

#include "vdmem.h"
#include "vdrc.h"
#include "winbase.h"

namespace {
// Keeps each timer as a start time plus a period, so nothing runs in the background and a timer
// expires only when someone asks. Elapsed, remaining and expired are all worked out from one
// replaceable clock, which every timer in the process shares. The wait loop builds on these same
// calls, so its callback can steer the timer it is handed.
VdClockFn g_clock = nullptr;
}

void vdTimerSetClock(VdClockFn clock) { g_clock = clock; }

time_t vdTimerNow() { return g_clock ? g_clock() : time(nullptr); }

VdTimer *vdTimerNew() {
  auto *t = static_cast<VdTimer *>(VDMEM_ALLOC(sizeof(VdTimer)));
  if (!t) return nullptr;
  t->start = vdTimerNow();
  t->period = 0;
  t->armed = 0;
  return t;
}

void vdTimerFree(VdTimer *timer) {
  if (timer) VDMEM_FREE(timer);
}

double vdTimerElapsed(const VdTimer *timer) {
  if (!timer) return 0;
  return difftime(vdTimerNow(), timer->start);
}

unsigned vdTimerArm(VdTimer *timer, unsigned seconds) {
  if (!timer) return seconds;
  timer->start = vdTimerNow();
  timer->period = seconds;
  timer->armed = 1;
  return seconds;
}

int vdTimerExpired(VdTimer *timer) {
  if (!timer || !timer->armed || !(timer->period > 0)) return 0;
  if (vdTimerElapsed(timer) < timer->period) return 0;
  // Restarts from now, not from the missed deadline, so a late poll yields one expiry and no
  // backlog.
  timer->start = vdTimerNow();  // fires again after another period
  return 1;
}

double vdTimerRemaining(const VdTimer *timer) {
  if (!timer || !timer->armed) return 0;
  double left = timer->period - vdTimerElapsed(timer);
  return left > 0 ? left : 0;
}

void vdTimerExpireNow(VdTimer *timer) {
  if (!timer || !timer->armed) return;
  // A zero period never expires, so it becomes 1 first.
  if (!(timer->period > 0)) timer->period = 1;
  // The extra second covers the cast's truncation: period 2.5 moves start back 3 seconds, where 2
  // would fall short.
  timer->start = vdTimerNow() - static_cast<time_t>(timer->period + 1);
}

void vdTimerSplitHms(double seconds, unsigned *hours, unsigned *minutes, unsigned *secs) {
  // Clamps first, because converting an out-of-range double to unsigned is undefined; 3725.9 gives
  // 1, 2 and 5.
  unsigned whole = seconds > 0 ? (seconds >= 4294967295.0 ? 4294967295u : static_cast<unsigned>(seconds)) : 0;
  if (hours) *hours = whole / 3600;
  if (minutes) *minutes = whole / 60 % 60;
  if (secs) *secs = whole % 60;
}

int vdTimerWait(unsigned seconds, VdTimerCallback callback, void *data) {
  VdTimer *timer = vdTimerNew();
  if (!timer) return 0;
  callback(VDTIMER_START, timer, data);
  // Armed after the start callback, so time spent there does not count. With 0 seconds, only
  // vdTimerExpireNow, a re-arm or an abort from the callback can end the loop.
  vdTimerArm(timer, seconds);
  int poll = RC_CONTINUE;
  for (;;) {
    bool expired = vdTimerExpired(timer) != 0;
    if (!expired) poll = callback(VDTIMER_POLL, timer, data);
    if (poll != RC_ABORT_BY_USER) callback(VDTIMER_PROGRESS, timer, data);
    if (expired) break;
    if (poll != RC_ABORT_BY_USER) callback(VDTIMER_AFTER_PROGRESS, timer, data);
    if (poll == RC_ABORT_BY_USER) {
      callback(VDTIMER_INTERRUPTED, timer, data);
      vdTimerFree(timer);
      return 0;
    }
  }
  callback(VDTIMER_EXPIRED, timer, data);
  vdTimerFree(timer);
  return 1;
}

void vdTimerStamp(VdClockStamp *stamp) {
  DWORD ticks = GetTickCount();  // milliseconds since the process started
  stamp->seconds = ticks / 1000;
  stamp->microseconds = (ticks % 1000) * 1000;
}

double vdTimerDiffUsec(VdClockStamp *later, const VdClockStamp *earlier) {
  if (later->seconds < earlier->seconds) later->seconds += 86400;
  // Subtracts as doubles because the microsecond part may be negative: 2 s 100,000 less 1 s
  // 900,000 is -800,000 + 1,000,000 = 200,000.
  return (static_cast<double>(later->microseconds) - earlier->microseconds) +
         (static_cast<double>(later->seconds) - earlier->seconds) * 1000000.0;
}

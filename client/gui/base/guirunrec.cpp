// The elapsed time of a run as the progress windows show it.

#include "guirunrec.h"

void guiRunElapsed(const VdClockStamp *start, double *totalUsec, ServerDate *elapsed) {
  VdClockStamp now;
  vdTimerStamp(&now);
  *totalUsec = vdTimerDiffUsec(&now, start);
  const uint64_t seconds = static_cast<uint64_t>(*totalUsec / 1000000.0);
  *elapsed = ServerDate{};
  elapsed->hour = static_cast<uint8_t>(seconds / 3600 % 256);
  elapsed->minute = static_cast<uint8_t>(seconds % 3600 / 60);
  elapsed->second = static_cast<uint8_t>(seconds % 60);
}

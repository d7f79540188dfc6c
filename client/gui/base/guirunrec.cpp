// The elapsed time of a run as the progress windows show it, and the
// figures the statistics write at its end.

#include "guirunrec.h"

#include "guiutil.h"

#include <cstdio>

void guiRunElapsed(const VdClockStamp *start, double *totalUsec, ServerDate *elapsed) {
  VdClockStamp now;
  vdTimerStamp(&now);
  *totalUsec = vdTimerDiffUsec(&now, start);
  // Fractions of a second are cut, not rounded: 3725.9 seconds count as 3725 and give 1 hour, 2
  // minutes and 5 seconds.
  const uint64_t seconds = static_cast<uint64_t>(*totalUsec / 1000000.0);
  *elapsed = ServerDate{};
  elapsed->hour = static_cast<uint8_t>(seconds / 3600 % 256);
  elapsed->minute = static_cast<uint8_t>(seconds % 3600 / 60);
  elapsed->second = static_cast<uint8_t>(seconds % 60);
}

void guiRunFigures(Num64 bytes, double networkUsec, double totalUsec, const ServerDate &elapsed,
                   GuiRunFigures *figures) {
  GuiRunFigures &f = *figures;
  // Skips blanks by moving the pointer, not the text, so the results point into the record's own
  // buffers and live only as long as it does.
  auto lead = [](const char *s) {
    while (*s == ' ') ++s;
    return s;
  };
  f.bytes = numFormatBytes(bytes, f.bytesText, sizeof f.bytesText, 8);
  // Microseconds divided by 10000 are hundredths of a second, cut to whole ones: 1234567 gives
  // 123.
  numFormatLong(static_cast<long>(networkUsec / 10000.0), f.transferText, sizeof f.transferText, 2);
  f.transferTime = lead(f.transferText);
  // The rate text is a temporary that ends with this statement, so it is copied into the record
  // first.
  std::snprintf(f.networkText, sizeof f.networkText, "%s", guiRateText(bytes, networkUsec).c_str());
  f.networkRate = lead(f.networkText);
  std::snprintf(f.aggregateText, sizeof f.aggregateText, "%s", guiRateText(bytes, totalUsec).c_str());
  f.aggregateRate = lead(f.aggregateText);
  numFormatTime(&elapsed, f.elapsedText);
  f.elapsed = f.elapsedText;
}

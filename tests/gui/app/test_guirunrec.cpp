// What the backup and the restore side share at a run's end: the figures
// their statistics write.

#include "guirunrec.h"

#include <gtest/gtest.h>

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

}  // namespace

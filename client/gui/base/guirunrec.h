// What the statistics of every run share, backup and restore alike: the
// record of one failed object, the small interface of the window that lists
// them, the run's elapsed time as the progress windows show it, and the
// figures written at a run's end.
#pragma once

#include "numutils.h"
#include "vddate.h"
#include "vdtimer.h"

#include <cstdint>
#include <string>

// One failed object.
struct DcgFailedObject {
  uint32_t message;      // the message of the failure's return code
  std::string text;      // that message's text
  std::string name;      // the object's full name
};

// The failed-objects window.
class DcgFailedListTarget {
 public:
  virtual ~DcgFailedListTarget() = default;
  virtual void cgAddFailed(const DcgFailedObject &entry) = 0;
  // Closes the window (it then reports its end as usual); 1 when it went.
  virtual int cgCloseFailedList() { return 0; }
  virtual void cgBringFailedListToTop() {}
};

// The time since start: in microseconds into *totalUsec and as hours,
// minutes and seconds (the hours wrap at 256) into *elapsed, whose other
// fields are cleared.
void guiRunElapsed(const VdClockStamp *start, double *totalUsec, ServerDate *elapsed);

// The figures the statistics of every run write at its end, as the client
// events and the trace give them: the bytes moved, the data transfer time in
// seconds, the network and the aggregate rate, and the elapsed time. The
// texts point into the record's own buffers, without leading blanks.
struct GuiRunFigures {
  const char *bytes, *transferTime, *networkRate, *aggregateRate, *elapsed;
  GuiRunFigures() = default;
  GuiRunFigures(const GuiRunFigures &) = delete;
  GuiRunFigures &operator=(const GuiRunFigures &) = delete;

  char bytesText[40], transferText[40], networkText[NUM_RATE_TEXT_SIZE], aggregateText[NUM_RATE_TEXT_SIZE],
      elapsedText[16];
};
// Fills figures from the bytes moved, the microseconds spent on the network
// and in all, and the elapsed time as hours, minutes and seconds.
void guiRunFigures(Num64 bytes, double networkUsec, double totalUsec, const ServerDate &elapsed,
                   GuiRunFigures *figures);

// What the statistics of every run share, backup and restore alike: the
// record of one failed object, the small interface of the window that lists
// them, and the run's elapsed time as the progress windows show it.
#pragma once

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

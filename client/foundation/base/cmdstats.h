// The statistics of the command that runs now: one process-wide block that
// the console client clears before every command and its front ends and
// status handlers count into; the summary lines and the statistics events
// read it afterwards.
#pragma once

#include "numutils.h"
#include "vdtimer.h"

#include <cstdint>

struct CmdStatistics {
  double transferMicros;  // data transfer time
  double elapsedMicros;   // elapsed time, computed when the statistics are shown
  uint32_t objectsInspected;
  uint32_t objectsBackedUp;
  uint32_t objectsRestored;
  uint32_t objectsUpdated;
  uint32_t objectsDeleted;
  uint32_t objectsRebound;
  uint32_t objectsFailed;
  Num64 bytesTransferred;
  Num64 bytesBeforeCompression;
  Num64 bytesAfterCompression;
  VdClockStamp startStamp;
  VdClockStamp endStamp;
};

// The process's block.
[[nodiscard]] CmdStatistics *vdcStatistics();

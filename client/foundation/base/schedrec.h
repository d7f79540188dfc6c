// The scheduled event the server names as the node's next one: what the
// pending-schedule query fills and what the scheduler, the dispatcher's
// schedule-log lines and the schedule event read.
#pragma once

#include "vddate.h"

#include <cstdint>

constexpr int SCHED_NAME_MAX = 30;
constexpr int SCHED_ACTION_MAX = 15;
constexpr int SCHED_TEXT_MAX = 511;

struct ScheduleRecord {
  char name[SCHED_NAME_MAX + 1];
  uint16_t nameLength;            // 0: no event
  ServerDate start;
  uint32_t minutesToWindow;       // until the start window opens
  uint32_t unused;                // sent by the server, not used by the client
  char action[SCHED_ACTION_MAX + 1];  // "Incremental", "Selective", "Archive", ...
  char options[SCHED_TEXT_MAX + 1];
  char objects[SCHED_TEXT_MAX + 1];
  int16_t maxCmdRetries;          // negative: not sent
  int16_t retryPeriod;
  int16_t querySchedPeriod;
  uint32_t schedMode;
};

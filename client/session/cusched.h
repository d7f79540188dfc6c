// The scheduler's verbs: the pending-schedule query and its reply, the
// start and result notices of a scheduled event, the schedule listing, and
// the prompt by which a server in prompted mode names the node it wants.
// Texts travel upper-cased in the server's code page; every descriptor of a
// reply is checked against the verb before it is read, and longer texts
// are cut to the client's limits.
#pragma once

#include "schedrec.h"
#include "session.h"
#include "vdrc.h"

#include <cstddef>
#include <cstdint>

constexpr uint32_t VB_CSQryPending = 0x20;
constexpr uint32_t VB_CSQryPendResp = 0x21;
constexpr uint32_t VB_CSStartOp = 0x22;
constexpr uint32_t VB_CSResults = 0x23;
constexpr uint32_t VB_CSQrySchedules = 0x24;
constexpr uint32_t VB_CSQrySchedResp = 0x25;
constexpr uint32_t VB_CSPrompt = 0x26;

// Results of the schedule verbs: RC_SCHED_* in vdrc.h.

// Scheduling modes as CSQryPending carries them.
constexpr uint32_t SCHED_WIRE_POLLING = 0;
constexpr uint32_t SCHED_WIRE_PROMPTED = 1;

constexpr int SCHED_ACTION_COUNT = 7;
// "Incremental", "Selective", "Archive", "Restore", "Retrieve", "Macro", "Command".
[[nodiscard]] const char *cuSchedActionName(uint32_t action);

constexpr int SCHED_DESCR_MAX = 254;
constexpr int SCHED_PROMPT_NODE_MAX = 64;

struct SchedListEntry {
  char name[SCHED_NAME_MAX + 1];
  char description[SCHED_DESCR_MAX + 1];
  uint32_t duration;     // minutes
  uint32_t action;       // 0 to 6
  char options[SCHED_TEXT_MAX + 1];
  char objects[SCHED_TEXT_MAX + 1];
  uint16_t priority;
  uint32_t period1Count, period1Unit, period2Count, period2Unit;
  uint32_t dayOfWeek;
  ServerDate expiration;
};

namespace cspend {
constexpr size_t kNode = 4, kMode = 8, kAddress = 12, kPort = 16, kFixed = 20;
}
namespace cspresp {
constexpr size_t kName = 8, kStart = 12, kMinutes = 19, kUnused = 23, kAction = 27, kOptions = 31, kObjects = 35,
                 kMaxRetries = 39, kRetryPeriod = 41, kQueryPeriod = 43, kMode = 45, kFixed = 49;
}
namespace csstart {
constexpr size_t kNode = 4, kName = 8, kStart = 12, kFixed = 19;
}
namespace csresult {
constexpr size_t kSuccess = 19, kResult = 21, kFixed = 25;
}
namespace csqrysch {
constexpr size_t kNode = 4, kFixed = 8;
}
namespace csschresp {
constexpr size_t kName = 8, kDescription = 12, kDuration = 16, kAction = 20, kOptions = 24, kObjects = 28,
                 kPriority = 32, kP1Count = 34, kP1Unit = 38, kP2Count = 42, kP2Unit = 46, kDay = 50, kExpire = 54,
                 kFixed = 61;
}
namespace csprompt {
constexpr size_t kNode = 4, kFixed = 8;
}

// CSQryPending for the node; address and port only in prompted mode.
[[nodiscard]] int cuSendPendingQuery(sessObj *s, const char *node, uint32_t mode, const char *address, const char *port);
// CSQryPendResp into the record: 0, 136 for another verb or a malformed
// one, 302 for an unknown action. A reply without a name leaves no event.
[[nodiscard]] int cuReceivePendingReply(sessObj *s, ScheduleRecord *rec);
// Both of the above for the scheduler's mode (1 polling, 2 prompted).
[[nodiscard]] int GetSchedCmd(sessObj *s, ScheduleRecord *rec, uint32_t mode, const char *port, const char *address);
// CSStartOp and CSResults with the server's ConfirmResp: 0 when it takes
// them, 306 when it refuses, 136 for another verb.
[[nodiscard]] int cuSendSchedStart(sessObj *s, const ScheduleRecord *rec, const char *node);
[[nodiscard]] int cuSendSchedResult(sessObj *s, const ScheduleRecord *rec, const char *node, int32_t result);
// CSQrySchedules (inside the transaction the caller began) and the reader of
// its replies: 0 with an entry, 121 at the normal end, the server's reason
// when it ends otherwise, -1 for an unknown action, 136 for another verb.
[[nodiscard]] int cuSendSchedListQuery(sessObj *s, const char *node);
[[nodiscard]] int cuReceiveSchedListEntry(sessObj *s, SchedListEntry *entry);
// The server's prompt: 0 when it names this node, 307 for another node,
// 136 for another verb.
[[nodiscard]] int cuReceivePrompt(sessObj *s, const char *node);

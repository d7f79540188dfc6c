// The option-set query (OptQry, OptQryResp), the policy-set query (PSQry,
// PSQryResp) and client events for the server's activity log (EventLog).
// The parsers hand back pointers into the session's verb buffer after
// checking the data's offset and length against the verb.
#pragma once

#include "session.h"
#include "veqnls.h"

#include <cstddef>
#include <cstdint>

constexpr uint32_t VB_PSQry = 0xA0;
constexpr uint32_t VB_PSQryResp = 0xA1;
constexpr uint32_t VB_OptQry = 0xA2;
constexpr uint32_t VB_OptQryResp = 0xA3;
constexpr uint32_t VB_EventLog = 0xE0;

namespace optqv {
constexpr size_t kQryLen = 16;
constexpr size_t kRespOffset = 4, kRespLength = 6, kRespFixed = 20;
} // namespace optqv
namespace psqv {
constexpr size_t kNode = 4, kQryFixed = 8;
constexpr size_t kRespOffset = 4, kRespLength = 6, kRespFixed = 8;
} // namespace psqv
namespace evtv {
constexpr size_t kMsgNo = 4, kSeverity = 6, kInsertCount = 7, kCodePage = 9, kItemsOffset = 10,
                 kItemsLength = 12, kTextOffset = 14, kTextLength = 16, kZero1 = 18, kZero2 = 22,
                 kZero3 = 26, kFixed = 30;
constexpr size_t kWorkSize = 7168;  // the event record is formatted here
constexpr size_t kMaxRecord = 3000; // a longer record is not sent
constexpr size_t kVerbSize = 3030;
constexpr int kTooLongMsg = 14999;
} // namespace evtv

// Server capability bit of the event log.
constexpr int SRV_CAP_EVENTLOG = 6;

// Begins a transaction and sends OptQry: 0, 109 without a session, or the
// begin's or send's code.
[[nodiscard]] int cuOptQry(sessObj *s);
// One reply of the option query: RC_CONTINUE with *data pointing into the
// verb buffer (valid until the next verb) and *len; at the EndTxn 0, or the
// abort's reason (RC_ABORT_NO_MATCH for reason 2); 136 for anything else or
// data past the verb; 109 for a null argument. *data is null unless RC_CONTINUE.
[[nodiscard]] int cuGetOptQryResp(sessObj *s, uint8_t **data, uint16_t *len);
// Begins a transaction and sends PSQry for node (the session's when none),
// upper-cased: 0; 113 when it does not fit (nothing begun); 109; the begin's
// or send's code.
[[nodiscard]] int cuPSQry(sessObj *s, const char *node);
// Reads the one PSQryResp and the EndTxn: 0 with *data pointing into the
// verb buffer (valid until the next verb; null when no response came) and
// *len; the abort's reason (RC_NO_POLICY_SET for reason 2); 136 for a second
// response, another verb or data that would run past the verb; 109.
[[nodiscard]] int cuGetPSQryResp(sessObj *s, uint8_t **data, uint16_t *len);

// Formats message msgNo with its inserts as a client event record (the
// local outputs the flags ask for happen here) and sends it as EventLog when
// the server selects the message, or caches it with NL_EVT_VERBMODE.
// 0, 616 (not formatted), 623 (record longer than 3000 bytes) or the send
// result.
int cuLogEventArgs(uint8_t flags, sessObj *s, int msgNo, const NlArg *args, size_t count);
template <typename... A>
int cuLogEvent(uint8_t flags, sessObj *s, int msgNo, A... inserts) {
  const NlArg v[] = {nlArg(inserts)..., NlArg{}};
  return cuLogEventArgs(flags, s, msgNo, v, sizeof...(A));
}

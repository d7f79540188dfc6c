// The scheduler's verbs (see cusched.h). Texts to the server are
// upper-cased and translated to its code page; texts from it are translated
// back and cut to the client's limits. A reply whose descriptors run past
// the verb is a protocol violation (136), never read.

#include "cusched.h"

#include "cubackup.h"
#include "cucommon.h"
#include "cuqrepos.h"
#include "cutxn.h"
#include "cuvar.h"
#include "pktsd.h"
#include "sesslog.h"
#include "sesswire.h"
#include "vdrc.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <string>

namespace {

// Indexed by the action number of the wire, from 0 for Incremental to 6 for Command, so the order
// must not change. Both uses test the number against SCHED_ACTION_COUNT first.
const char *const kActionNames[SCHED_ACTION_COUNT] = {"Incremental", "Selective", "Archive", "Restore",
                                                       "Retrieve",    "Macro",     "Command"};

uint8_t codePage(sessObj *s) { return s->sessGetByte(s, sessServerCodePage); }

// Works on a copy, so the caller's text stays as it was; null gives an empty text. Upper-casing is
// done before the translation, on the text still in the client's own form.
std::string toServer(sessObj *s, const char *text) {
  std::string t = text ? text : "";
  pkStrUpperN(t.data(), t.size());
  cuTextToServer(codePage(s), t.data(), t.size());
  return t;
}

// Copies a received text into out (size bytes with the terminator), cut to
// fit, translated from the server's code page.
void copyText(sessObj *s, const uint8_t *t, size_t n, char *out, size_t size) {
  // size must be at least 1, or size - 1 wraps. A 10-byte text for an 8-byte buffer keeps 7 bytes
  // and the terminator, and the caller is not told of the cut.
  n = std::min(n, size - 1);
  if (n) std::memcpy(out, t, n);
  out[n] = '\0';
  cuTextFromServer(codePage(s), out, n);
}

// False means that the descriptor does not fit the verb; a text too long for out is cut by
// copyText and still counts as read.
bool text(sessObj *s, const uint8_t *vb, uint32_t total, size_t fixed, size_t desc, char *out, size_t size) {
  const uint8_t *t = nullptr;
  size_t n = 0;
  if (!cuVerbText(vb, total, fixed, desc, &t, &n)) return false;
  copyText(s, t, n, out, size);
  return true;
}

int receive(sessObj *s, uint8_t **vb, uint32_t *code, uint32_t *total, const char *fn) {
  *vb = s->sessGetVerbBuffer(s);
  const int rc = s->sessRecvVerb(s, *vb);
  if (rc != 0) {
    sessTracef(TF_SESSVERB, "%s: sessRecvVerb failed, rc %d\n", fn, rc);
    return rc;
  }
  *code = sessVerbCode(*vb);
  *total = sessVerbLength(*vb);
  return 0;
}

// The ConfirmResp that answers CSStartOp and CSResults.
int confirm(sessObj *s, const char *fn) {
  uint8_t *vb = nullptr;
  uint32_t code = 0, total = 0;
  int rc = receive(s, &vb, &code, &total, fn);
  if (rc != 0) return rc;
  // Byte 4 holds the answer, hence at least 5 bytes. Only the value 1 is a yes; any other becomes
  // RC_SCHED_REFUSED, which is the server's no and not a failure of the exchange.
  if (code != VB_ConfirmResp || total < 5) {
    sessTracef(TF_SESSVERB, "%s: out of sequence verb received: 0x%x\n", fn, code);
    return RC_PROTOCOL_VIOLATION;
  }
  const bool yes = vb[4] == 1;
  sessTracef(TF_VERBINFO, "%s: %s\n", fn, yes ? "Confirm=Yes" : "Confirm=No");
  return yes ? 0 : RC_SCHED_REFUSED;
}

// CSStartOp's layout, which CSResults extends: the name first in the
// variable area, then the node.
int buildEventVerb(sessObj *s, const ScheduleRecord *rec, const char *node, size_t fixed, VarArea &var, uint8_t *vb) {
  // fixed must be the size var was built with. The clearing has to come before the adds, which
  // write their descriptors into this part; for CSResults it also zeroes the fields that
  // cuSendSchedResult sets afterwards.
  std::memset(vb, 0, fixed);
  if (!var.add(csstart::kName, toServer(s, rec->name)) || !var.add(csstart::kNode, toServer(s, node)))
    return RC_STRING_TOO_LONG;
  std::memcpy(vb + csstart::kStart, &rec->start, sizeof rec->start);
  return 0;
}

} // namespace

const char *cuSchedActionName(uint32_t action) {
  return action < SCHED_ACTION_COUNT ? kActionNames[action] : "";
}

int cuSendPendingQuery(sessObj *s, const char *node, uint32_t mode, const char *address, const char *port) {
  using namespace cspend;
  uint8_t *vb = s->sessGetVerbBuffer(s);
  std::memset(vb, 0, kFixed);
  VarArea var(vb, kFixed, sessVerbBufferSize(s));
  if (!var.add(kNode, toServer(s, node))) return RC_STRING_TOO_LONG;
  sessSet4(vb + kMode, mode);
  // Address and port go out only in prompted mode, where the server has to reach the client; a
  // polling caller may pass null for both.
  if (mode == SCHED_WIRE_PROMPTED &&
      (!var.add(kAddress, toServer(s, address)) || !var.add(kPort, toServer(s, port))))
    return RC_STRING_TOO_LONG;
  sessTracef(TF_SESSVERB, "cuSendPendingQuery: node %s, mode %u\n", node ? node : "", mode);
  return cuSendBuilt(s, vb, var.total(), VB_CSQryPending, "cuSendPendingQuery");
}

int cuReceivePendingReply(sessObj *s, ScheduleRecord *rec) {
  using namespace cspresp;
  std::memset(rec, 0, sizeof *rec);
  uint8_t *vb = nullptr;
  uint32_t code = 0, total = 0;
  int rc = receive(s, &vb, &code, &total, "cuReceivePendingReply");
  if (rc != 0) return rc;
  if (code != VB_CSQryPendResp || total < kFixed) {
    sessTracef(TF_SESSVERB, "cuReceivePendingReply: out of sequence verb received: 0x%x\n", code);
    return RC_PROTOCOL_VIOLATION;
  }
  const uint32_t action = sessGet4(vb + kAction);
  // Tested before the name, so an action out of range is refused even in a reply without a
  // schedule; it also guards the kActionNames index below.
  if (action >= SCHED_ACTION_COUNT) return RC_SCHED_BAD_ACTION;
  rec->maxCmdRetries = static_cast<int16_t>(sessGet2(vb + kMaxRetries));
  rec->retryPeriod = static_cast<int16_t>(sessGet2(vb + kRetryPeriod));
  rec->querySchedPeriod = static_cast<int16_t>(sessGet2(vb + kQueryPeriod));
  rec->schedMode = sessGet4(vb + kMode);
  const uint8_t *nameT = nullptr;
  size_t nameN = 0;
  if (!cuVerbText(vb, total, kFixed, kName, &nameT, &nameN)) return RC_PROTOCOL_VIOLATION;
  // A reply without a name carries no schedule and is still a success: the caller gets the retry,
  // period and mode values set above and can tell the case by nameLength 0.
  if (nameN == 0) return 0;
  copyText(s, nameT, nameN, rec->name, sizeof rec->name);
  rec->nameLength = static_cast<uint16_t>(std::strlen(rec->name));
  std::memcpy(&rec->start, vb + kStart, sizeof rec->start);
  rec->minutesToWindow = sessGet4(vb + kMinutes);
  rec->unused = sessGet4(vb + kUnused);
  std::snprintf(rec->action, sizeof rec->action, "%s", kActionNames[action]);
  // A bad descriptor here is found after most fields are filled, so the record is wiped and no
  // caller can take half a schedule for a whole one.
  if (!text(s, vb, total, kFixed, kOptions, rec->options, sizeof rec->options) ||
      !text(s, vb, total, kFixed, kObjects, rec->objects, sizeof rec->objects)) {
    std::memset(rec, 0, sizeof *rec);
    return RC_PROTOCOL_VIOLATION;
  }
  sessTracef(TF_SESSVERB, "cuReceivePendingReply: %s, %s in %u minutes\n", rec->name, rec->action,
             rec->minutesToWindow);
  return 0;
}

int GetSchedCmd(sessObj *s, ScheduleRecord *rec, uint32_t mode, const char *port, const char *address) {
  // Only mode 2 asks to be prompted; any other value polls. This function takes port before
  // address, the reverse of cuSendPendingQuery, and since both are plain strings the compiler
  // would not notice a swap.
  const uint32_t wire = mode == 2 ? SCHED_WIRE_PROMPTED : SCHED_WIRE_POLLING;
  int rc = cuSendPendingQuery(s, s->sessGetString(s, sessNodeName), wire, address, port);
  if (rc == 0) rc = cuReceivePendingReply(s, rec);
  return rc;
}

// Returns 0 only after the server has answered yes; a send that worked but was met with a no gives
// RC_SCHED_REFUSED.
int cuSendSchedStart(sessObj *s, const ScheduleRecord *rec, const char *node) {
  uint8_t *vb = s->sessGetVerbBuffer(s);
  VarArea var(vb, csstart::kFixed, sessVerbBufferSize(s));
  int rc = buildEventVerb(s, rec, node, csstart::kFixed, var, vb);
  if (rc == 0) rc = cuSendBuilt(s, vb, var.total(), VB_CSStartOp, "cuSendSchedStart");
  return rc == 0 ? confirm(s, "cuSendSchedStart") : rc;
}

int cuSendSchedResult(sessObj *s, const ScheduleRecord *rec, const char *node, int32_t result) {
  uint8_t *vb = s->sessGetVerbBuffer(s);
  VarArea var(vb, csresult::kFixed, sessVerbBufferSize(s));
  int rc = buildEventVerb(s, rec, node, csresult::kFixed, var, vb);
  if (rc != 0) return rc;
  // These two fields must be set after buildEventVerb, which clears the fixed part. Result 0 goes
  // out as success 1 and value 0, result -1 as success 0 and value 0xFFFFFFFF.
  sessSet2(vb + csresult::kSuccess, result == 0 ? 1 : 0);
  sessSet4(vb + csresult::kResult, static_cast<uint32_t>(result));
  sessTracef(TF_SESSVERB, "cuSendSchedResult: %s, result %d\n", rec->name, result);
  rc = cuSendBuilt(s, vb, var.total(), VB_CSResults, "cuSendSchedResult");
  return rc == 0 ? confirm(s, "cuSendSchedResult") : rc;
}

int cuSendSchedListQuery(sessObj *s, const char *node) {
  uint8_t *vb = s->sessGetVerbBuffer(s);
  std::memset(vb, 0, csqrysch::kFixed);
  VarArea var(vb, csqrysch::kFixed, sessVerbBufferSize(s));
  if (!var.add(csqrysch::kNode, toServer(s, node))) return RC_STRING_TOO_LONG;
  return cuSendBuilt(s, vb, var.total(), VB_CSQrySchedules, "cuSendSchedListQuery");
}

int cuReceiveSchedListEntry(sessObj *s, SchedListEntry *e) {
  using namespace csschresp;
  for (;;) {
    uint8_t *vb = nullptr;
    uint32_t code = 0, total = 0;
    int rc = receive(s, &vb, &code, &total, "cuReceiveSchedListEntry");
    if (rc != 0) return rc;
    if (code == VB_EndTxn) {
      // Byte 4 holds the vote and byte 5 the reason. An abort because nothing matched is just an
      // empty list, so it ends like a normal one; another reason is handed to the caller.
      if (total >= 6 && vb[4] == TXN_VOTE_ABORT) return vb[5] == RC_ABORT_NO_MATCH ? RC_FINISHED : vb[5];
      return RC_FINISHED;
    }
    if (code != VB_CSQrySchedResp || total < kFixed) {
      sessTracef(TF_SESSVERB, "cuReceiveSchedListEntry: out of sequence verb received: 0x%x\n", code);
      return RC_PROTOCOL_VIOLATION;
    }
    // Cleared for each response, but after the EndTxn test, so reaching the end of the list leaves
    // e as the caller passed it unless a nameless entry was skipped before.
    std::memset(e, 0, sizeof *e);
    const uint8_t *nameT = nullptr;
    size_t nameN = 0;
    if (!cuVerbText(vb, total, kFixed, kName, &nameT, &nameN)) return RC_PROTOCOL_VIOLATION;
    // The name is tested before the action, so a nameless entry with an unknown action is passed
    // over too and does not end the reading.
    if (nameN == 0) continue;  // an entry without a name is skipped
    e->action = sessGet4(vb + kAction);
    if (e->action >= SCHED_ACTION_COUNT) {
      sessTracef(TF_SESSVERB, "Invalid action in schedule\n");
      return -1;
    }
    copyText(s, nameT, nameN, e->name, sizeof e->name);
    if (!text(s, vb, total, kFixed, kDescription, e->description, sizeof e->description) ||
        !text(s, vb, total, kFixed, kOptions, e->options, sizeof e->options) ||
        !text(s, vb, total, kFixed, kObjects, e->objects, sizeof e->objects))
      return RC_PROTOCOL_VIOLATION;
    e->duration = sessGet4(vb + kDuration);
    e->priority = sessGet2(vb + kPriority);
    e->period1Count = sessGet4(vb + kP1Count);
    e->period1Unit = sessGet4(vb + kP1Unit);
    e->period2Count = sessGet4(vb + kP2Count);
    e->period2Unit = sessGet4(vb + kP2Unit);
    e->dayOfWeek = sessGet4(vb + kDay);
    std::memcpy(&e->expiration, vb + kExpire, sizeof e->expiration);
    return 0;
  }
}

int cuReceivePrompt(sessObj *s, const char *node) {
  uint8_t *vb = nullptr;
  uint32_t code = 0, total = 0;
  int rc = receive(s, &vb, &code, &total, "cuReceivePrompt");
  if (rc != 0) return rc;
  char named[SCHED_PROMPT_NODE_MAX + 1] = "";
  if (code != VB_CSPrompt || total < csprompt::kFixed ||
      !text(s, vb, total, csprompt::kFixed, csprompt::kNode, named, sizeof named)) {
    sessTracef(TF_SESSVERB, "cuReceivePrompt: out of sequence verb received: 0x%x\n", code);
    return RC_PROTOCOL_VIOLATION;
  }
  sessTracef(TF_SESSVERB, "cuReceivePrompt: the server prompts node %s\n", named);
  // Case is ignored because toServer upper-cases node names on their way out, so the server may
  // name "ann" as "ANN". A null node matches only an empty name.
  return strcasecmp(named, node ? node : "") == 0 ? 0 : RC_SCHED_OTHER_NODE;
}

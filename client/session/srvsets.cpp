// Fetching the server's option set and the node's policy set. The verbs are
// cuopt's, the items are the foundation's; this module runs the exchanges
// and keeps the session in step with the server when a reply is refused.

#include "srvsets.h"

#include "cucommon.h"
#include "cuopt.h"
#include "sesslog.h"
#include "trace.h"
#include "vdrc.h"
#include "veqopqry.h"

namespace {

// After a reply refused with 136: reads on to the exchange's closing EndTxn,
// passing over further responses (code resp), so that the next exchange
// starts in step. When the refused verb was neither a response nor the
// EndTxn, or another verb turns up, client and server no longer agree where
// the exchange stands, and the session is closed.
void finishExchange(sessObj *s, uint32_t resp, const char *fn) {
  // A verb the session itself refused has closed the connection already.
  if (!s->sessIsSignedOn(s)) return;
  uint8_t *vb = s->sessGetVerbBuffer(s);
  uint32_t code = sessVerbCode(vb);
  while (code == resp) {
    if (s->sessRecvVerb(s, vb) != 0) return;
    code = sessVerbCode(vb);
  }
  if (code == VB_EndTxn) return;
  sessTracef(TF_SESSVERB, "%s: verb 0x%02X out of sequence; the session is closed\n", fn, static_cast<unsigned>(code));
  s->sessClose(s);
}

uint8_t serverCodePage(sessObj *s) { return s->sessGetByte(s, sessServerCodePage); }

} // namespace

int optSendQuery(sessObj *session) {
  optionObject *obj = optGetCurrentObj();
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Enter function: optSenQuery\n");
  if (!obj || !session) return RC_INVALID_PARM;
  int rc = cuOptQry(session);
  if (rc != 0) return rc;
  const uint8_t codePage = serverCodePage(session);
  int refused = 0;
  for (;;) {
    uint8_t *data = nullptr;
    uint16_t len = 0;
    rc = cuGetOptQryResp(session, &data, &len);
    // A malformed response, or one whose items cannot all be split, loses
    // what it holds; the other responses of the set still apply.
    if (rc == RC_PROTOCOL_VIOLATION && session->sessIsSignedOn(session) &&
        sessVerbCode(session->sessGetVerbBuffer(session)) == VB_OptQryResp) {
      refused = rc;
      continue;
    }
    if (rc == RC_PROTOCOL_VIOLATION) {
      finishExchange(session, VB_OptQryResp, "optSendQuery");
      return rc;
    }
    if (rc != RC_CONTINUE) break;
    if (optApplyServerItems(obj, data, len, codePage, cuTextFromServer) != 0) refused = RC_PROTOCOL_VIOLATION;
  }
  return rc != 0 ? rc : refused;
}

int polQueryPolicySet(PolicySetObj *obj, sessObj *session, const char *node) {
  if (!obj) return RC_INVALID_PARM;
  if (!polIsStale(obj)) return 0;
  if (!session) return RC_INVALID_PARM;
  polClearSlot(obj, node);
  int rc = cuPSQry(session, node && *node ? node : nullptr);
  if (rc != 0) return rc;
  uint8_t *data = nullptr;
  uint16_t len = 0;
  rc = cuGetPSQryResp(session, &data, &len);
  if (rc == RC_PROTOCOL_VIOLATION) finishExchange(session, VB_PSQryResp, "polQueryPolicySet");
  if (rc != 0) return rc;
  return polLoadPolicySet(obj, node, data, len, serverCodePage(session), cuTextFromServer);
}

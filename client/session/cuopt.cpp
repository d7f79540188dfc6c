// OptQry, PSQry and EventLog verbs. Every offset and length a reply carries
// is checked against the received verb before the data pointer is handed
// out; an event record never exceeds its verb's allocation.

#include "cuopt.h"

#include "cucommon.h"
#include "cutxn.h"
#include "pktsd.h"
#include "sesslog.h"
#include "sesswire.h"
#include "trace.h"
#include "vdmem.h"
#include "vdrc.h"

#include <cstring>

namespace {

// The data a response's descriptor names, checked against the verb.
bool responseData(uint8_t *vb, size_t fixed, size_t desc, uint8_t **data, uint16_t *len) {
  const uint8_t *at = nullptr;
  size_t n = 0;
  // The outputs are written only after this check, so a refused reply leaves the null and 0 that
  // the callers stored first. The narrowing of the length loses nothing, since the descriptor's
  // length field has 2 bytes.
  if (!cuVerbText(vb, sessVerbLength(vb), fixed, desc, &at, &n)) return false;
  *data = vb + (at - vb);
  *len = static_cast<uint16_t>(n);
  return true;
}

// Reads the EndTxn that ends a query: 0 on a commit, else the reason (or
// noSetRc for reason 2).
int endOfQuery(const uint8_t *vb, int noSetRc, const char *fn) {
  // The vote and reason are read only once the verb is known to be long enough to hold them.
  if (sessVerbLength(vb) < txnv::kEndLen) return RC_PROTOCOL_VIOLATION;
  // Any vote other than abort counts as a commit.
  if (vb[txnv::kVote] != TXN_VOTE_ABORT) return 0;
  const int reason = vb[txnv::kReason];
  sessTracef(TF_TXN, "%s: transaction aborted, reason %d\n", fn, reason);
  // Lets each query give reason 2 its own meaning: cuGetPSQryResp turns it into RC_NO_POLICY_SET,
  // cuGetOptQryResp into RC_ABORT_NO_MATCH. Other reasons pass through.
  return reason == 2 ? noSetRc : reason;
}

} // namespace

// Leaves the transaction open; the caller then repeats cuGetOptQryResp while it gives RC_CONTINUE,
// and the server's EndTxn closes the query.
int cuOptQry(sessObj *s) {
  if (!s) return RC_INVALID_PARM;
  int rc = cuBeginTxn(s);
  if (rc != 0) return rc;
  uint8_t *vb = s->sessGetVerbBuffer(s);
  std::memset(vb, 0, optqv::kQryLen);
  sessSetVerbHeader(vb, optqv::kQryLen, VB_OptQry);
  return s->sessSendVerb(s, vb);
}

int cuGetOptQryResp(sessObj *s, uint8_t **data, uint16_t *len) {
  if (!s || !data || !len) return RC_INVALID_PARM;
  *data = nullptr;
  *len = 0;
  uint8_t *vb = s->sessGetVerbBuffer(s);
  const int rc = s->sessRecvVerb(s, vb);
  if (rc != 0) {
    sessTracef(TF_SESSVERB, "cuGetOptQryResp: Received rc: %d from sessRecvVerb\n", rc);
    return rc;
  }
  switch (sessVerbCode(vb)) {
    case VB_OptQryResp:
      if (!responseData(vb, optqv::kRespFixed, optqv::kRespOffset, data, len)) {
        sessTracef(TF_SESSVERB, "cuGetOptQryResp: malformed OptQryResp refused\n");
        return RC_PROTOCOL_VIOLATION;
      }
      // The data still lies in the verb buffer, so the caller must use or copy it before asking
      // for the next reply.
      return RC_CONTINUE;
    case VB_EndTxn:
      return endOfQuery(vb, RC_ABORT_NO_MATCH, "cuGetOptQryResp");
    default:
      sessTracef(TF_SESSVERB, "cuGetOptQryResp: Out of sequence verb received; EndTxn wanted\n");
      return RC_PROTOCOL_VIOLATION;
  }
}

int cuPSQry(sessObj *s, const char *node) {
  if (!s) return RC_INVALID_PARM;
  // A copy, because upper-casing and translation change the name in place.
  std::string name = node && *node ? node : s->sessGetString(s, sessNodeName);
  // Two limits apply: the descriptor's 2-byte length and the room left after the 8-byte fixed
  // part. A name of 10 bytes makes a verb of 18.
  if (name.size() > 0xFFFF || psqv::kQryFixed + name.size() > sessVerbBufferSize(s)) return RC_STRING_TOO_LONG;
  int rc = cuBeginTxn(s);
  if (rc != 0) return rc;
  // Upper-casing comes first, while the name is still in the client's code page.
  pkStrUpperN(name.data(), name.size());
  cuTextToServer(s->sessGetByte(s, sessServerCodePage), name.data(), name.size());
  uint8_t *vb = s->sessGetVerbBuffer(s);
  std::memset(vb, 0, psqv::kQryFixed);
  // The name is the only variable text, so it starts at offset 0 from the end of the fixed part.
  sessSet2(vb + psqv::kNode, 0);
  sessSet2(vb + psqv::kNode + 2, static_cast<uint16_t>(name.size()));
  std::memcpy(vb + psqv::kQryFixed, name.data(), name.size());
  sessSetVerbHeader(vb, psqv::kQryFixed + name.size(), VB_PSQry);
  return s->sessSendVerb(s, vb);
}

int cuGetPSQryResp(sessObj *s, uint8_t **data, uint16_t *len) {
  if (!s || !data || !len) return RC_INVALID_PARM;
  *data = nullptr;
  *len = 0;
  uint8_t *vb = s->sessGetVerbBuffer(s);
  bool taken = false;
  // Normally runs twice, once for the PSQryResp and once for the EndTxn. An EndTxn that commits in
  // the first round gives 0 with *data still null.
  for (;;) {
    const int rc = s->sessRecvVerb(s, vb);
    if (rc != 0) {
      sessTracef(TF_SESSVERB, "cuGetPSQryResp: Received rc: %d from sessRecvVerb\n", rc);
      return rc;
    }
    switch (sessVerbCode(vb)) {
      case VB_EndTxn:
        // The 6-byte EndTxn overwrites only bytes 0-5; the data lies at 8 or beyond.
        return endOfQuery(vb, RC_NO_POLICY_SET, "cuGetPSQryResp");
      case VB_PSQryResp:
        if (taken) {
          sessTracef(TF_SESSVERB, "cuGetPSQryResp: a second PSQryResp received\n");
          *data = nullptr;
          *len = 0;
          return RC_PROTOCOL_VIOLATION;
        }
        if (!responseData(vb, psqv::kRespFixed, psqv::kRespOffset, data, len)) {
          sessTracef(TF_SESSVERB, "cuGetPSQryResp: malformed PSQryResp refused\n");
          return RC_PROTOCOL_VIOLATION;
        }
        // The EndTxn that follows must not land on the data: it needs at
        // least the 6 bytes of EndTxn before the data's offset.
        if (*data < vb + psqv::kRespFixed) return RC_PROTOCOL_VIOLATION;
        taken = true;
        break;
      default:
        sessTracef(TF_SESSVERB, "cuGetPSQryResp: Out of sequence verb received; EndTxn wanted\n");
        return RC_PROTOCOL_VIOLATION;
    }
  }
}

int cuLogEventArgs(uint8_t flags, sessObj *s, int msgNo, const NlArg *args, size_t count) {
  // Without a session, the server capability or a selection of this message, the items flag is
  // dropped: the message is still formatted, with whatever local output the other flags ask for,
  // but no verb is built.
  if (!s || !s->sessTestServerCap(s, SRV_CAP_EVENTLOG) || !s->sessIsEventLogged(s, msgNo))
    flags = static_cast<uint8_t>(flags & ~NL_EVT_ITEMS);
  uint8_t *work = static_cast<uint8_t *>(VDMEM_ALLOC(evtv::kWorkSize));
  if (!work) return RC_NO_MEMORY;
  NlEventHeader hdr{};
  hdr.msgNumber = static_cast<uint16_t>(msgNo);
  hdr.flags = flags;
  // The record holds the insert items followed by the message text; hdr.msgSize tells where the
  // two meet.
  const int size = nlLogPrintfArgs(&hdr, work, evtv::kWorkSize, args, count);
  if (size <= 0) {
    sessTracef(TF_EVENT, "nlLogPrint() returned zero size.\n ");
    VDMEM_FREE(work);
    return RC_EVENT_TOO_LONG;
  }
  // This limit is what makes the later copy fit: 30 fixed bytes plus 3000 are exactly kVerbSize.
  if (static_cast<size_t>(size) > evtv::kMaxRecord) {
    // The message's identifier is the first 8 characters of its text.
    char ident[9] = {};
    // The text ends the record: size 3200 with msgSize 200 puts it at 3000.
    const size_t textAt = static_cast<size_t>(size) - hdr.msgSize;
    std::memcpy(ident, work + textAt, hdr.msgSize < 8 ? hdr.msgSize : 8);
    VDMEM_FREE(work);
    // Logs a short substitute message naming the one that was too long. ident is a copy, so work
    // can already be freed. The substitute's own result is ignored; the caller gets the too-long
    // code either way.
    cuLogEvent(flags, s, evtv::kTooLongMsg, static_cast<const char *>(ident));
    sessTracef(TF_EVENT, "unable to log msg %d size %d to server: too long\n", msgNo, size);
    return RC_EVENT_RECORD_TOO_LONG;
  }
  sessTracef(TF_EVENT, "return from nlLogPrintf:\n");
  sessTracef(TF_EVENT, "   msg length : %5.5d\n", size);
  sessTracef(TF_EVENT, "   arg num    : %5.5u\n", static_cast<unsigned>(hdr.insertCount));
  sessTracef(TF_EVENT, "   msg size   : %5.5u\n", static_cast<unsigned>(hdr.msgSize));
  sessTracef(TF_EVENT, "   severity   : %u\n", static_cast<unsigned>(hdr.severity));
  int rc = 0;
  if (flags & NL_EVT_ITEMS) {
    // A buffer of its own leaves the session's verb buffer untouched, and the zero fill covers the
    // fields not set below.
    uint8_t *verb = static_cast<uint8_t *>(VDMEM_CALLOC(1, evtv::kVerbSize));
    if (!verb) {
      VDMEM_FREE(work);
      return RC_NO_MEMORY;
    }
    // With size 500 and msgSize 120 the items take offsets 0-379 and the text starts at 380, both
    // counted from kFixed.
    const size_t itemsLen = static_cast<size_t>(size) - hdr.msgSize;
    sessSetVerbHeader(verb, evtv::kFixed + static_cast<size_t>(size), VB_EventLog);
    sessSet2(verb + evtv::kMsgNo, hdr.msgNumber);
    verb[evtv::kSeverity] = hdr.severity;
    sessSet2(verb + evtv::kInsertCount, hdr.insertCount);
    verb[evtv::kCodePage] = CP_ASCII;
    sessSet2(verb + evtv::kItemsOffset, 0);
    sessSet2(verb + evtv::kItemsLength, static_cast<uint16_t>(itemsLen));
    sessSet2(verb + evtv::kTextOffset, static_cast<uint16_t>(itemsLen));
    sessSet2(verb + evtv::kTextLength, hdr.msgSize);
    std::memcpy(verb + evtv::kFixed, work, static_cast<size_t>(size));
    if (flags & NL_EVT_VERBMODE) {
      // The verb must not be freed or touched after this call, whereas the direct send below frees
      // it whether or not the send worked.
      rc = s->sessCacheEvent(s, verb);  // the session's event list owns it now
    } else {
      rc = s->sessSendVerb(s, verb);
      VDMEM_FREE(verb);
    }
  }
  VDMEM_FREE(work);
  return rc;
}

// Transaction verbs. Each short verb is built in a buffer of its own size
// and sent; cuConfirm reads its reply into a receive buffer of its own.
// Nothing here aborts or closes the session: the caller judges the votes.

#include "cutxn.h"

#include "procopts.h"
#include "sesslog.h"
#include "sesswire.h"
#include "trace.h"
#include "vdmem.h"
#include "vdrc.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Builds the client's transaction verbs and sends them over the session. The begin verbs and the
// plain replies fill a stack buffer, pass it to sendShort and return the send's code without
// waiting for an answer. cuEndTxn and cuConfirm also receive a reply, and both check its verb code
// and length before reading its vote. No transaction state is kept here, so the order of begin,
// confirm and end rests with the caller.
int sendShort(sessObj *s, uint8_t *v) {
  if (!s) return RC_INVALID_PARM;
  return s->sessSendVerb(s, v);
}

int outOfSequence(uint32_t code, const char *fn) {
  sessTracef(TF_TXN, "%s: out of sequence verb received: 0x%x\n", fn, code);
  return RC_PROTOCOL_VIOLATION;
}

} // namespace

int cuBeginTxn(sessObj *s) {
  uint8_t v[txnv::kBeginLen];
  sessSetVerbHeader(v, sizeof v, VB_BeginTxn);
  sessTracef(TF_TXN, "cuBeginTxn\n");
  return sendShort(s, v);
}

// Zeroed because only bytes 4 to 11 are filled after the header; the last 8 of the 20 would
// otherwise go out as leftover stack contents.
int cuBeginTxnEnhanced(sessObj *s, uint32_t a, uint32_t b) {
  uint8_t v[txnv::kBeginEnhLen] = {};
  sessSetVerbHeader(v, sizeof v, VB_BeginTxnEnhanced);
  sessSet4(v + txnv::kEnhA, a);
  sessSet4(v + txnv::kEnhB, b);
  sessTracef(TF_TXN, "cuBeginTxnEnhanced: %u.%u\n", a, b);
  return sendShort(s, v);
}

// The vote and reason are replaced only after a complete valid reply; on an error return they
// still hold the client's own values.
int cuEndTxn(sessObj *s, uint8_t *vote, uint8_t *reason) {
  if (!s || !vote || !reason) return RC_INVALID_PARM;
  uint8_t *vb = s->sessGetVerbBuffer(s);
  sessSetVerbHeader(vb, txnv::kEndLen, VB_EndTxn);
  vb[txnv::kVote] = *vote;
  vb[txnv::kReason] = *reason;
  sessTracef(TF_TXN, "cuEndTxn: vote %u reason %u\n", *vote, *reason);
  int rc = s->sessSendVerb(s, vb);
  if (rc != 0) return rc;
  // Missing options count as no delay.
  optionObject *opts = optGetCurrentObj();
  const int32_t wait = opts && opts->values ? opts->values->endTxnWait : 0;
  if (wait > 0) {
    volatile int32_t spins = 0;  // a busy delay the compiler may not drop
    for (int32_t i = 0; i < wait; ++i) spins = spins + 1;
    std::fflush(stdout);
  }
  rc = s->sessRecvVerb(s, vb);
  if (rc != 0) return rc;
  const uint32_t code = sessVerbCode(vb);
  // The answer carries the same code as the request, VB_EndTxn; VB_EndTxnResp belongs to the
  // opposite direction.
  if (code != VB_EndTxn) return outOfSequence(code, "cuEndTxn");
  if (sessVerbLength(vb) < txnv::kEndLen) return RC_PROTOCOL_VIOLATION;
  *vote = vb[txnv::kVote];
  *reason = vb[txnv::kReason];
  sessTracef(TF_TXN, "cuEndTxn: server vote %u reason %u\n", *vote, *reason);
  return 0;
}

int cuConfirm(sessObj *s) {
  if (!s) return RC_INVALID_PARM;
  uint8_t v[txnv::kConfirmLen];
  sessSetVerbHeader(v, sizeof v, VB_Confirm);
  int rc = s->sessSendVerb(s, v);
  if (rc != 0) return rc;
  // Pushes out what the send may have left buffered, since the server must see the Confirm before
  // it can answer.
  rc = s->sessFlushVerb(s);
  if (rc != 0) return rc;
  // Any verb the server may send fits; the session's verb buffer may hold
  // the next data verb being assembled, so it is left alone.
  const uint32_t size = sessVerbBufferSize(s);
  // The nothrow form turns a failed allocation into a return code, and the unique_ptr frees the
  // buffer on every path below.
  std::unique_ptr<uint8_t[]> reply(new (std::nothrow) uint8_t[size]);
  if (!reply) return RC_NO_MEMORY;
  rc = sessRecvVerbN(s, reply.get(), size);
  if (rc != 0) return rc;
  const uint32_t code = sessVerbCode(reply.get());
  if (code != VB_ConfirmResp) return outOfSequence(code, "cuConfirm");
  if (sessVerbLength(reply.get()) < txnv::kConfirmRespLen) return RC_PROTOCOL_VIOLATION;
  // Only vote 1 is a yes; 2, 0 or another value gives RC_CONFIRM_REFUSED.
  const bool yes = reply[txnv::kVote] == TXN_VOTE_COMMIT;
  sessTracef(TF_TXN, yes ? "Confirm=Yes\n" : "Confirm=No\n");
  return yes ? 0 : RC_CONFIRM_REFUSED;
}

int cuConfirmResp(sessObj *s, uint8_t vote) {
  uint8_t v[txnv::kConfirmRespLen];
  sessSetVerbHeader(v, sizeof v, VB_ConfirmResp);
  v[txnv::kVote] = vote;
  return sendShort(s, v);
}

int cuConfirmRespNum(sessObj *s, uint8_t vote, uint16_t count) {
  uint8_t v[txnv::kConfirmRespNumLen];
  sessSetVerbHeader(v, sizeof v, VB_ConfirmRespNum);
  v[txnv::kVote] = vote;
  // The count takes bytes 5 and 6, right behind the one-byte vote, which makes the verb 7 bytes
  // long.
  sessSet2(v + txnv::kCount, count);
  return sendShort(s, v);
}

int cuMediaMountResp(sessObj *s, uint8_t vote) {
  uint8_t v[txnv::kMediaMountRespLen];
  sessSetVerbHeader(v, sizeof v, VB_MediaMountResp);
  v[txnv::kVote] = vote;
  return sendShort(s, v);
}

int cuEndTxnResp(sessObj *s, uint8_t vote, uint8_t reason) {
  uint8_t v[txnv::kEndLen];
  sessSetVerbHeader(v, sizeof v, VB_EndTxnResp);
  v[txnv::kVote] = vote;
  v[txnv::kReason] = reason;
  return sendShort(s, v);
}

// Transaction verbs: BeginTxn and EndTxn. Both are built in small local
// buffers; EndTxn's reply is read into the verb buffer and checked for its
// code and length before its two bytes are used.

#include "cutxn.h"

#include "sesslog.h"
#include "sesswire.h"
#include "vdrc.h"

int cuBeginTxn(sessObj *s) {
  uint8_t v[kVerbHeaderSize];
  sessSet2(v + vhdr::kLength, kVerbHeaderSize);
  v[vhdr::kCode] = VB_BeginTxn;
  v[vhdr::kMagic] = kVerbMagic;
  return s->sessSendVerb(s, v);
}

int cuEndTxn(sessObj *s, uint8_t *vote, uint8_t *reason) {
  uint8_t v[endtxn::kFixed];
  sessSet2(v + vhdr::kLength, endtxn::kFixed);
  v[vhdr::kCode] = VB_EndTxn;
  v[vhdr::kMagic] = kVerbMagic;
  v[endtxn::kVote] = *vote;
  v[endtxn::kReason] = *reason;
  int rc = s->sessSendVerb(s, v);
  if (rc != 0) return rc;
  uint8_t *vb = s->sessGetVerbBuffer(s);
  rc = s->sessRecvVerb(s, vb);
  if (rc != 0) return rc;
  const uint32_t code = sessVerbCode(vb);
  if (code != VB_EndTxn || sessVerbLength(vb) < endtxn::kFixed) {
    sessTracef(TF_SESSVERB, "cutxn.c(%d): out of sequence verb received: 0x%x\n", __LINE__, code);
    return RC_PROTOCOL_VIOLATION;
  }
  *vote = vb[endtxn::kVote];
  *reason = vb[endtxn::kReason];
  return 0;
}

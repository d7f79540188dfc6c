// Restore and retrieve verbs. NoQueryRestore lays its one name pair out in
// a list of its own (16-bit length before each name) rather than through
// descriptors; ObjRtrv is refused rather than built past the verb buffer or
// its 16-bit list length, so a restore must split larger groups.

#include "curestor.h"

#include "cubackup.h"
#include "cucommon.h"
#include "cuqrepos.h"
#include "cutxn.h"
#include "pktsd.h"
#include "sesslog.h"
#include "sesswire.h"
#include "trace.h"
#include "vdrc.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

int outOfSequence(const char *fn, uint32_t code) {
  sessTracef(TF_SESSVERB, "%s: out of sequence verb received: 0x%x\n", fn, code);
  return RC_PROTOCOL_VIOLATION;
}

int malformed(const char *fn) {
  sessTracef(TF_SESSVERB, "%s: malformed verb refused\n", fn);
  return RC_PROTOCOL_VIOLATION;
}

// With the detailed instrumentation on (the trace's PERFORM group), the
// request that starts a restore's data flowing is timed: its send counts in
// the section of the verbs that open a transaction, and the client's work
// before it in the transaction's.
constexpr unsigned kInstrBeforeRequest = 7, kInstrAfterRequest = 8;

// Both marks bracket cuSendBuilt alone, so its result is held in rc until the second one is set; a
// failed send is timed like a good one.
int sendTimed(sessObj *s, uint8_t *vb, size_t length, uint32_t code, const char *fn) {
  if (TR_FLAG(TF_INSTR_CLIENT_DETAIL)) trInstrClientDetail(kInstrBeforeRequest);
  const int rc = cuSendBuilt(s, vb, length, code, fn);
  if (TR_FLAG(TF_INSTR_CLIENT_DETAIL)) trInstrClientDetail(kInstrAfterRequest);
  return rc;
}

// The high-level name of the pair: the delimiter appended unless the name
// already ends with '*'; an empty name is the delimiter alone.
std::string nqrHighLevel(const FileSpec *spec) {
  std::string hl = spec->hl ? spec->hl : "";
  if (hl.empty() || hl.back() != '*') hl.push_back(spec->dirDelim);
  return hl;
}

// The low-level name of the pair, without its leading delimiter.
std::string nqrLowLevel(const FileSpec *spec) {
  const char *ll = spec->ll ? spec->ll : "";
  if (*ll != '\0' && *ll == spec->dirDelim) ++ll;
  return ll;
}

// Adds one list element, a 16-bit length and then the bytes without a terminator. The size is
// checked before the cast, which would otherwise wrap 65536 to 0. A false return may leave the
// length already appended, so the caller has to drop the whole verb.
bool appendCounted(VarArea &var, const std::string &t) {
  if (t.size() > 0xFFFF) return false;
  uint8_t len[2];
  sessSet2(len, static_cast<uint16_t>(t.size()));
  return var.append(len, 2) && var.append(t.data(), t.size());
}

Num64 readId(const uint8_t *vb) { return {sessGet4(vb + objdata::kIdHi), sessGet4(vb + objdata::kIdLo)}; }

// Copies a response text out, NUL-terminated and translated; false when it
// runs past the verb or does not fit the caller's buffer.
bool copyRespText(sessObj *s, const uint8_t *vb, uint32_t total, size_t desc, char *out) {
  const uint8_t *t = nullptr;
  size_t n = 0;
  // A text of exactly CU_RESTORE_TEXT_SIZE bytes is refused too, since the terminator needs the
  // last byte: 1279 is the longest that passes. The check runs even when out is null, so a bad
  // descriptor is found whether or not the caller wants the text.
  if (!cuVerbText(vb, total, rqresp::kFixed, desc, &t, &n) || n >= CU_RESTORE_TEXT_SIZE) return false;
  if (out) {
    std::memcpy(out, t, n);
    out[n] = '\0';
    cuTextFromServer(s->sessGetByte(s, sessServerCodePage), out, n);
  }
  return true;
}

} // namespace

const char *cuRtrvKindName(uint8_t kind) {
  switch (kind) {
  case RTRV_ALL: return "ALL";
  case RTRV_ARCHIVE: return "ARCHIVE";
  case RTRV_BACKUP: return "BACKUP";
  case RTRV_ANYMATCH: return "ANYMATCH";
  case RTRV_DISASTERBACKUP: return "DISASTERBACKUP";
  default: return "???";
  }
}

int cuNoQueryRestore(sessObj *s, const FileSpec *spec, const char *node, const char *owner, const RestoreSpec *rs,
                     uint8_t restart, const uint8_t *restartData, uint16_t restartLen, const ServerDate *date) {
  using namespace nqr;
  int clientType = 0;
  int rc = sessGetClientType(s, &clientType);
  if (rc != 0) return rc;
  uint8_t *vb = s->sessGetVerbBuffer(s);
  // Only the fixed part is cleared, and before the texts are added, because their descriptors are
  // written there. Without this, old bytes of the buffer would go out in fields that stay unset,
  // such as the date when date is null.
  std::memset(vb, 0, kFixed);
  VarArea var(vb, kFixed, sessVerbBufferSize(s));
  if (!cuPutNodeName(s, var, kNode, node) || !cuPutServerText(s, var, kOwner, owner, true))
    return RC_STRING_TOO_LONG;
  sessSet4(vb + kFsId, static_cast<uint32_t>(spec->fsID));
  vb[kOpt1] = rs->opt1;
  if (date) std::memcpy(vb + kDate, date, sizeof(ServerDate));
  vb[kOpt5] = rs->opt5;
  vb[kOpt4] = rs->opt4;
  vb[kOpt6] = rs->opt6;
  vb[kOpt2] = rs->opt2;
  vb[kOpt3] = rs->opt3;
  vb[kRestart] = restart == 1 ? 1 : 0;
  sessSet4(vb + kWord1, rs->word1);
  sessSet4(vb + kWord2, rs->word2);
  sessSet2(vb + kPairs, 1);
  // Taken after node and owner and before the names go in, so it marks where the list begins; a
  // text added between here and the loop would make it point at the wrong bytes.
  sessSet2(vb + kListOffset, static_cast<uint16_t>(var.used()));
  std::string names[2] = {nqrHighLevel(spec), nqrLowLevel(spec)};
  // The strings are changed in place, so the trace further down shows the names as sent. For any
  // client type but ctCLAPI, "/home/ann" with "/x.txt" becomes "/HOME/ANN/" and "X.TXT", and the
  // list takes 2 + 10 + 2 + 5 = 19 bytes.
  for (std::string &n : names) {
    if (clientType != ctCLAPI) pkStrUpperN(n.data(), n.size());
    cuMarkWildcards(n.data(), n.size());
    if (!appendCounted(var, n)) return RC_STRING_TOO_LONG;
  }
  // Added last so that the pair list stays in one piece; a null pointer counts as length 0
  // whatever restartLen says.
  if (!var.add(kRestartData, restartData, restartData ? restartLen : 0)) return RC_STRING_TOO_LONG;
  sessTracef(TF_SESSVERB, "cuNoQueryRestore: fsID %d, %s%s, restart %s\n", spec->fsID, names[0].c_str(),
             names[1].c_str(), restart == 1 ? "true" : "false");
  return sendTimed(s, vb, var.total(), VB_NoQueryRestore, "cuNoQueryRestore");
}

// Only asks; the caller then reads the answers one at a time with cuGetVBRestoreQryResp until that
// returns something other than 0.
int cuVBRestoreQry(sessObj *s, const char *node, const char *owner) {
  using namespace rqry;
  uint8_t *vb = s->sessGetVerbBuffer(s);
  std::memset(vb, 0, kFixed);
  VarArea var(vb, kFixed, sessVerbBufferSize(s));
  if (!cuPutNodeName(s, var, kNode, node) || !cuPutServerText(s, var, kOwner, owner, true))
    return RC_STRING_TOO_LONG;
  return cuSendBuilt(s, vb, var.total(), VB_RestoreQry, "cuVBRestoreQry");
}

int cuGetVBRestoreQryResp(sessObj *s, char *first, char *second, RestoreSpec *rs, const uint8_t **blob,
                          uint16_t *blobLen) {
  using namespace rqresp;
  uint8_t *vb = s->sessGetVerbBuffer(s);
  int rc = s->sessRecvVerb(s, vb);
  if (rc != 0) return rc;
  const uint32_t code = sessVerbCode(vb), total = sessVerbLength(vb);
  if (code == VB_EndTxn) return cuEndOfList(vb, total, RC_FINISHED, "cuGetVBRestoreQryResp");
  if (code != VB_RestoreQryResp) return outOfSequence("cuGetVBRestoreQryResp", code);
  const uint8_t *b = nullptr;
  size_t bn = 0;
  // The length test has to come first, because the reads from fixed offsets further down rely on
  // it alone. A bad second text leaves first already filled, so the buffers count only on a 0
  // return.
  if (total < kFixed || !cuVerbText(vb, total, kFixed, kBlobOffset, &b, &bn) ||
      !copyRespText(s, vb, total, kFirst, first) || !copyRespText(s, vb, total, kSecond, second))
    return malformed("cuGetVBRestoreQryResp");
  // A pattern that begins with the match-all mark is the match-all pattern.
  const uint8_t *pat = nullptr;
  size_t patLen = 0;
  // The descriptor is read again because second has been translated by now, and the mark 0x18 must
  // be looked for in the bytes as received.
  if (!cuVerbText(vb, total, kFixed, kSecond, &pat, &patLen)) patLen = 0;
  if (second && patLen > 0 && pat[0] == 0x18) std::strcpy(second, "*");
  if (rs) {
    std::memcpy(&rs->firstDate, vb + kFirstDate, sizeof(ServerDate));
    std::memcpy(&rs->secondDate, vb + kSecondDate, sizeof(ServerDate));
    rs->opt1 = vb[kOpt1];
    rs->opt2 = vb[kOpt2];
    rs->opt3 = vb[kOpt3];
    rs->opt4 = vb[kOpt4];
    rs->opt5 = vb[kOpt5];
    rs->opt6 = vb[kOpt6];
    rs->word1 = sessGet4(vb + kWord1);
    rs->word2 = sessGet4(vb + kWord2);
    rs->value = sessGet4(vb + kValue);
  }
  if (blob) *blob = b;
  if (blobLen) *blobLen = static_cast<uint16_t>(bn);
  return 0;
}

int cuCancelRestore(sessObj *s, const RestartEntry *entry) {
  using namespace cancelrest;
  int rc = cuBeginTxn(s);
  if (rc != 0) {
    sessTracef(TF_SESSVERB, "cuCancelRestore: Received rc: %d from cuBeginTxn\n", rc);
    return rc;
  }
  uint8_t *vb = s->sessGetVerbBuffer(s);
  std::memset(vb, 0, kLen);
  sessSet4(vb + kId, entry->id);
  std::memcpy(vb + kDate, &entry->start, sizeof(ServerDate));
  sessSetVerbHeader(vb, kLen, VB_CancelRestore);
  rc = s->sessSendVerb(s, vb);
  if (rc != 0) {
    sessTracef(TF_SESSVERB, "cuCancelRestore: Received rc: %d trying to send CancelRestoreVerb\n", rc);
    return rc;
  }
  // The server's answer to CancelRestore is the vote that cuEndTxn reads. An rc of 0 with an abort
  // vote means that the exchange worked but the cancel was refused, so the reason becomes the
  // result.
  uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
  rc = cuEndTxn(s, &vote, &reason);
  if (rc != 0) {
    sessTracef(TF_SESSVERB, "cuCancelRestore: Received rc: %d trying to read a EndTxn verb\n", rc);
    return rc;
  }
  return vote == TXN_VOTE_ABORT ? reason : 0;
}

uint16_t cuObjRtrvMaxIds(sessObj *s) {
  using namespace objrtrv;
  const size_t byBuffer = (sessVerbBufferSize(s) - kFixed) / kPerId;
  // (65535 - 10) / 8 gives 8190 ids, a verb of 65530 bytes; one more would make 65538, which 16
  // bits cannot hold.
  const size_t byLength = (0xFFFF - kFixed) / kPerId;  // the verb's own 16-bit total length
  size_t most = std::min(byBuffer, byLength);
  const uint16_t limit = s->sessGetUShort(s, sessObjectsPerTxn);
  // A server limit of 0 sets no bound here; the other two still hold.
  if (limit > 0) most = std::min<size_t>(most, limit);
  return static_cast<uint16_t>(most);
}

int cuObjRtrv(sessObj *s, const Num64 *ids, uint16_t count, uint8_t kind, uint8_t flag) {
  using namespace objrtrv;
  if (count == 0 || count > cuObjRtrvMaxIds(s)) {
    sessTracef(TF_SESSVERB, "cuObjRtrv: %u ids refused, at most %u fit\n", count, cuObjRtrvMaxIds(s));
    return RC_INVALID_PARM;
  }
  uint8_t *vb = s->sessGetVerbBuffer(s);
  vb[kRepo] = kind;
  vb[kFlag] = flag;
  sessSet2(vb + kListOffset, 0);
  sessSet2(vb + kListLength, static_cast<uint16_t>(count * kPerId));
  for (uint16_t i = 0; i < count; ++i) {
    // Each id takes 8 bytes, high word first: ids[2] starts at 10 + 2 * 8 = 26 and its low word at
    // 30.
    sessSet4(vb + kFixed + i * kPerId, ids[i].hi);
    sessSet4(vb + kFixed + i * kPerId + 4, ids[i].lo);
  }
  sessTracef(TF_SESSVERB, "cuObjRtrv: %u objects, %s, wait %s\n", count, cuRtrvKindName(kind),
             flag == 2 ? "true" : "false");
  return sendTimed(s, vb, kFixed + count * kPerId, VB_ObjRtrv, "cuObjRtrv");
}

int cuParseBeginObjData(const uint8_t *vb, uint32_t total, Num64 *id) {
  // The length is tested before the code is read, and a refusal leaves id untouched.
  if (total < objdata::kBeginLen || sessVerbCode(vb) != VB_BeginObjData) return malformed("cuParseBeginObjData");
  if (id) *id = readId(vb);
  return 0;
}

int cuParseEndObjData(const uint8_t *vb, uint32_t total, Num64 *id, uint8_t *status) {
  // The status sits at byte 12, so a verb of 12 bytes, enough for BeginObjData, is refused here. A
  // status of 5 still returns 0: the caller must look at status to learn that the object has no
  // data.
  if (total < objdata::kEndLen || sessVerbCode(vb) != VB_EndObjData) return malformed("cuParseEndObjData");
  if (id) *id = readId(vb);
  if (status) *status = vb[objdata::kStatus];
  return 0;
}

int cuParseEndNoQueryRestore(const uint8_t *vb, uint32_t total, uint8_t *status) {
  if (total < endnqr::kLen || sessVerbCode(vb) != VB_EndNoQueryRestore) return malformed("cuParseEndNoQueryRestore");
  if (status) *status = vb[endnqr::kStatus];
  return 0;
}

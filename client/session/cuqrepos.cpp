// Readers of the backup and archive query responses. Every descriptor is
// checked against the verb before its bytes are touched, the names must fit
// their buffers, and the attribute data is handed on with the length its
// descriptor gives, never beyond the verb.

#include "cuqrepos.h"

#include "cucommon.h"
#include "cutxn.h"
#include "sesslog.h"
#include "sesswire.h"
#include "vdrc.h"

#include <algorithm>
#include <cstring>

namespace {

// Gives the refusals of cuReadQryResp one trace line and one return code.
int malformed(uint32_t code) {
  sessTracef(TF_SESSVERB, "cuqrepos: malformed response 0x%02X refused\n", code);
  return RC_PROTOCOL_VIOLATION;
}

// Undoes the name shift: hl is the server's high-level text less its last
// byte, ll starts one byte before the server's low-level text.
bool copyNames(const uint8_t *vb, uint32_t total, size_t fixed, size_t hlDesc, size_t llDesc, char *hl, char *ll) {
  const uint8_t *hlText = nullptr, *llText = nullptr;
  size_t hlLen = 0, llLen = 0;
  if (!cuVerbText(vb, total, fixed, hlDesc, &hlText, &hlLen) || !cuVerbText(vb, total, fixed, llDesc, &llText, &llLen))
    return false;
  // Guards both steps back: hlLen - 1 would wrap at 0, and a low-level text at the very start of
  // the variable area would have its preceding byte in the fixed part.
  if (hlLen == 0 || llText == vb + fixed) return false;  // nothing to take the shift from
  // Each result needs room for its NUL, so a length equal to QR_NAME_SIZE is already too long.
  // Names are refused rather than cut.
  if (hlLen - 1 >= QR_NAME_SIZE || llLen + 1 >= QR_NAME_SIZE) return false;
  std::memcpy(hl, hlText, hlLen - 1);
  hl[hlLen - 1] = '\0';
  // With "/home/" followed directly by "user" in the verb, hl becomes "/home" and ll takes the
  // separator in front of it, giving "/user".
  std::memcpy(ll, llText - 1, llLen + 1);
  ll[llLen + 1] = '\0';
  cuNameFromServer(hl, hlLen - 1);
  cuNameFromServer(ll, llLen + 1);
  return true;
}

// A response of the other family is refused as out of sequence, so the layout chosen later in
// cuReadQryResp fits the list that the caller asked for.
bool familyOf(uint32_t code, int family) {
  if (family == QR_BACKUP) return code == 0x0E || code == 0x59 || code == 0x61;
  return code == 0x0D || code == 0xC3;
}

} // namespace

const char *qrMediaClassName(uint8_t media) {
  switch (media) {
  case 0x10: return "fixed";
  case 0x20: return "library";
  case 0x30: return "network";
  case 0x40: return "shelf";
  case 0x50: return "offsite";
  case 0xF0: return "unavailable";
  default: return "UNKNOWN";
  }
}

// Shared by the list readers; commitRc is what a normal end means to the caller, such as
// RC_FINISHED. Reason 2, nothing matched, is an ordinary outcome and goes untraced.
int cuEndOfList(const uint8_t *vb, uint32_t total, int commitRc, const char *fn) {
  if (total < endtxn::kFixed) return RC_PROTOCOL_VIOLATION;
  if (vb[endtxn::kVote] != TXN_VOTE_ABORT) return commitRc;
  const int reason = vb[endtxn::kReason];
  if (reason != RC_ABORT_NO_MATCH) sessTracef(TF_SESSVERB, "%s: server aborted the list, reason %d\n", fn, reason);
  return reason;
}

// Reads one response for each call; 0 means an entry was delivered. info->attr points into the
// verb buffer, so it holds only until the next verb. A malformed reply can still have overwritten
// hl and ll, because the names are copied before the later descriptors are checked.
int cuReadQryResp(sessObj *s, int family, int32_t *fsID, char *hl, char *ll, SrvAttrib *srv, QryRespInfo *info,
                  char *descr) {
  // Cleared before the receive, so fields that a response kind does not carry, and all fields
  // after a failed receive, read as zero.
  std::memset(srv, 0, sizeof *srv);
  std::memset(info, 0, sizeof *info);
  uint8_t *vb = s->sessGetVerbBuffer(s);
  int rc = s->sessRecvVerb(s, vb);
  if (rc != 0) return rc;
  const uint32_t code = sessVerbCode(vb);
  const uint32_t total = sessVerbLength(vb);
  if (code == VB_EndTxn) return cuEndOfList(vb, total, RC_FINISHED, "cuqrepos");
  if (!familyOf(code, family)) {
    sessTracef(TF_SESSVERB, "cuqrepos: out of sequence verb received: 0x%x\n", code);
    return RC_PROTOCOL_VIOLATION;
  }
  info->code = code;
  // This form has a layout of its own and returns early: srv stays zeroed and fsID is not written.
  if (code == 0x61) {
    using namespace baqresp;
    if (total < kFixed || !copyNames(vb, total, kFixed, kHl, kLl, hl, ll) ||
        !cuVerbText(vb, total, kFixed, kAttr, &info->attr, &info->attrLen))
      return malformed(code);
    info->copyGroup = sessGet4(vb + kCopyGroup);
    info->mgmtClass = sessGet4(vb + kMgmtClass);
    std::memcpy(&info->insDate, vb + kIns, sizeof(ServerDate));
    return 0;
  }
  const bool archive = family == QR_ARCHIVE;
  const bool enhanced = code == 0x59 || code == 0xC3;
  // The four remaining forms share the qresp offsets for names, ids and groups; only the offsets
  // selected here differ by family and by the enhanced codes 0x59 and 0xC3.
  const size_t fixed = archive ? (enhanced ? aqresp2::kFixed : aqresp::kFixed) : (enhanced ? bqresp2::kFixed : bqresp::kFixed);
  const size_t attrDesc = archive ? (enhanced ? aqresp2::kAttr : aqresp::kAttr) : (enhanced ? bqresp2::kAttr : bqresp::kAttr);
  const size_t insAt = archive ? (enhanced ? aqresp2::kIns : aqresp::kIns) : (enhanced ? bqresp2::kIns : bqresp::kIns);
  const size_t secondAt =
      archive ? (enhanced ? aqresp2::kSecond : aqresp::kSecond) : (enhanced ? bqresp2::kSecond : bqresp::kSecond);
  const size_t mediaAt = archive ? (enhanced ? aqresp2::kMedia : aqresp::kMedia) : (enhanced ? bqresp2::kMedia : bqresp::kMedia);
  const uint8_t *descrText = nullptr;
  size_t descrLen = 0;
  // The length test comes first, because the reads below use fixed offsets without testing again.
  if (total < fixed || !copyNames(vb, total, fixed, qresp::kHl, qresp::kLl, hl, ll) ||
      !cuVerbText(vb, total, fixed, attrDesc, &info->attr, &info->attrLen) ||
      (archive && !cuVerbText(vb, total, fixed, enhanced ? aqresp2::kDescr : aqresp::kDescr, &descrText, &descrLen)))
    return malformed(code);
  if (fsID) *fsID = static_cast<int32_t>(sessGet4(vb + qresp::kFsId));
  info->copyGroup = sessGet4(vb + qresp::kCopyGroup);
  info->mgmtClass = sessGet4(vb + qresp::kMgmtClass);
  std::memcpy(&info->insDate, vb + insAt, sizeof(ServerDate));
  srv->objType = vb[qresp::kType];
  srv->objId.hi = sessGet4(vb + qresp::kIdHi);
  srv->objId.lo = sessGet4(vb + qresp::kIdLo);
  // Archive entries are reported as active; a state byte is read only from backup responses.
  srv->state = archive ? SRV_STATE_ACTIVE : vb[enhanced ? bqresp2::kState : bqresp::kState];
  std::memcpy(&srv->insDate, vb + insAt, sizeof(ServerDate));
  std::memcpy(&srv->secondDate, vb + secondAt, sizeof(ServerDate));
  // Two-word responses fill the last two words of the key.
  const int first = enhanced ? 0 : 3;
  // The source offset starts at kOrder in both cases. A two-word response puts the words at +0 and
  // +4 into word[3] and word[4], leaving word[0] to word[2] zero; an enhanced one reads five
  // words, +0 to +16.
  for (int w = first; w < 5; ++w) srv->restOrder.word[w] = sessGet4(vb + qresp::kOrder + 4 * (w - first));
  if (archive && descr) {
    // A longer description is cut, with the last byte of the buffer kept for the NUL.
    const size_t n = std::min(descrLen, QR_DESCR_SIZE - 1);
    std::memcpy(descr, descrText, n);
    descr[n] = '\0';
  }
  sessTracef(TF_SESSVERB, "cuqrepos: %s%s id %u.%u, %s, media %s\n", hl, ll, srv->objId.hi, srv->objId.lo,
             srv->state == SRV_STATE_ACTIVE ? "A" : "I", qrMediaClassName(vb[mediaAt]));
  return 0;
}

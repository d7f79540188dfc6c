// Authorisation verbs. The rule's name patterns take the name shift
// whatever the object type and are neither upper-cased nor translated; its
// node and owner patterns travel in the server's code page.

#include "cuauth.h"

#include "cubackup.h"
#include "cucommon.h"
#include "cuqrepos.h"
#include "cutxn.h"
#include "cuvar.h"
#include "pktsd.h"
#include "sesslog.h"
#include "sesswire.h"
#include "vdrc.h"

#include <cstring>
#include <string>

namespace {

// These must agree with the marks cuMarkWildcards writes; otherwise the rules read back would show
// control bytes in place of their wildcards.
constexpr uint8_t kWildStar = 0x18, kWildQuestion = 0x19;

void unmarkWildcards(char *t, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (static_cast<uint8_t>(t[i]) == kWildStar) t[i] = '*';
    else if (static_cast<uint8_t>(t[i]) == kWildQuestion) t[i] = '?';
  }
}

// Hands rc back unchanged, so that a caller can trace and return in one statement; line is the
// caller's own.
int failed(const char *fn, int line, int rc) {
  sessTracef(TF_SESSVERB, "cuauth.c(%d): %s failed, rc %d\n", line, fn, rc);
  return rc;
}

// BeginTxn, the verb built in the buffer, EndTxn with a commit: 0, or the
// server's reason when it votes abort.
int sendInTxn(sessObj *s, uint8_t *vb, size_t total, uint32_t code, const char *fn) {
  int rc = cuBeginTxn(s);
  if (rc != 0) return failed("cuBeginTxn", __LINE__, rc);
  rc = cuSendBuilt(s, vb, total, code, fn);
  if (rc != 0) return failed(fn, __LINE__, rc);
  // The vote goes in as commit and is read again after the call, because the server's answer may
  // turn it into abort. A zero rc from cuEndTxn alone therefore does not mean that the rule was
  // accepted.
  uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
  rc = cuEndTxn(s, &vote, &reason);
  if (rc != 0) return failed("cuEndTxn", __LINE__, rc);
  return vote == TXN_VOTE_ABORT ? reason : 0;
}

// Copies a node or owner pattern out: NUL-terminated, translated, marks
// turned back. False when it does not fit.
bool copyPattern(sessObj *s, const uint8_t *t, size_t n, char *out) {
  // The limit keeps room for the NUL: with 65 bytes a text of 64 fits and one of 65 is refused. It
  // is tested before the null check, so an overlong text is refused even when the caller does not
  // want it.
  if (n >= CU_AUTH_NAME_SIZE) return false;
  if (!out) return true;
  std::memcpy(out, t, n);
  out[n] = '\0';
  // The reverse of putPattern's order: there the marks are set before translation, so here they
  // are turned back after it.
  cuTextFromServer(s->sessGetByte(s, sessServerCodePage), out, n);
  unmarkWildcards(out, n);
  return true;
}

// A node or owner pattern: marked, then in the server's code page.
bool putPattern(sessObj *s, VarArea &var, size_t desc, std::string t) {
  // t is the function's own copy, so the caller's string keeps its plain wildcards and code page
  // for the trace.
  cuMarkWildcards(t.data(), t.size());
  cuTextToServer(s->sessGetByte(s, sessServerCodePage), t.data(), t.size());
  return var.add(desc, t);
}

} // namespace

const char *cuAuthKindName(uint8_t kind) { return kind == AUTH_ARCHIVE ? "Archive" : "Backup"; }

int cuAuthDef(sessObj *s, uint8_t kind, const char *node, const char *owner, const FileSpec *spec) {
  using namespace authdef;
  const std::string hl = spec->hl ? spec->hl : "", ll = spec->ll ? spec->ll : "";
  if (ll.empty()) return RC_INVALID_PARM;  // the shift needs ll's delimiter
  uint8_t *vb = s->sessGetVerbBuffer(s);
  std::memset(vb, 0, kFixed);
  VarArea var(vb, kFixed, sessVerbBufferSize(s));
  std::string n = node ? node : "";
  // Only the node is upper-cased, and on a copy; the owner keeps its case.
  pkStrUpperN(n.data(), n.size());
  vb[kKind] = kind;
  if (!putPattern(s, var, kNode, n) || !putPattern(s, var, kOwner, owner ? owner : ""))
    return RC_STRING_TOO_LONG;
  sessSet4(vb + kFsId, static_cast<uint32_t>(spec->fsID));
  const size_t start = var.used();
  if (!var.append(hl.data(), hl.size()) || !var.append(ll.data(), ll.size())) return RC_STRING_TOO_LONG;
  // The names are stored as one run, and the descriptors move ll's leading delimiter to the end of
  // hl. For hl "/docs" and ll "/a.txt" the run is 11 bytes: kHl covers the first 6, "/docs/", and
  // kLl the 5 after them, "a.txt". An empty ll would make the second length wrap around, hence the
  // check at the top.
  var.describe(kHl, start, hl.size() + 1);
  var.describe(kLl, start + hl.size() + 1, ll.size() - 1);
  // One pass marks both names where they lie in the verb; hl and ll themselves stay unmarked for
  // the trace below.
  cuMarkWildcards(reinterpret_cast<char *>(var.at(start)), hl.size() + ll.size());
  sessTracef(TF_SESSVERB, "cuAuthDef: %s, node %s, owner %s, fsID %d, %s%s\n", cuAuthKindName(kind), n.c_str(),
             owner ? owner : "", spec->fsID, hl.c_str(), ll.c_str());
  return sendInTxn(s, vb, var.total(), VB_AuthDef, "cuAuthDef");
}

int cuAuthDel(sessObj *s, uint32_t ruleId) {
  uint8_t *vb = s->sessGetVerbBuffer(s);
  std::memset(vb, 0, authdel::kLen);
  sessSet4(vb + authdel::kId, ruleId);
  sessTracef(TF_SESSVERB, "cuAuthDel: rule %u\n", ruleId);
  return sendInTxn(s, vb, authdel::kLen, VB_AuthDel, "cuAuthDel");
}

int cuAuthQry(sessObj *s) {
  int rc = cuBeginTxn(s);
  if (rc != 0) return failed("cuBeginTxn", __LINE__, rc);
  uint8_t *vb = s->sessGetVerbBuffer(s);
  // The verb is a bare header. On success the transaction stays open, and the rules are then read
  // one per call of cuGetAuthQryResp until it returns something other than 0.
  rc = cuSendBuilt(s, vb, kVerbHeaderSize, VB_AuthQry, "cuAuthQry");
  return rc != 0 ? failed("cuAuthQry", __LINE__, rc) : 0;
}

// Each output pointer may be null when the caller does not need that value; the texts are checked
// all the same.
int cuGetAuthQryResp(sessObj *s, uint32_t *ruleId, uint8_t *kind, char *node, char *owner, FileSpec *spec) {
  using namespace authqresp;
  uint8_t *vb = s->sessGetVerbBuffer(s);
  int rc = s->sessRecvVerb(s, vb);
  if (rc != 0) return failed("sessRecvVerb", __LINE__, rc);
  const uint32_t code = sessVerbCode(vb), total = sessVerbLength(vb);
  // An EndTxn in place of a rule ends the list, so it is tested before any other code is treated
  // as out of sequence.
  if (code == VB_EndTxn) return cuEndOfList(vb, total, RC_FINISHED, "cuGetAuthQryResp");
  if (code != VB_AuthQryResp) {
    sessTracef(TF_SESSVERB, "cuauth.c(%d): out of sequence verb received: 0x%x\n", __LINE__, code);
    return RC_PROTOCOL_VIOLATION;
  }
  const uint8_t *nodeT = nullptr, *ownerT = nullptr, *hlT = nullptr, *llT = nullptr;
  size_t nodeN = 0, ownerN = 0, hlN = 0, llN = 0;
  // The low-level text is read from one byte before its descriptor, where
  // the high-level text's delimiter lies: it must not start the area.
  if (total < kFixed || !cuVerbText(vb, total, kFixed, kNode, &nodeT, &nodeN) ||
      !cuVerbText(vb, total, kFixed, kOwner, &ownerT, &ownerN) || !cuVerbText(vb, total, kFixed, kHl, &hlT, &hlN) ||
      !cuVerbText(vb, total, kFixed, kLl, &llT, &llN) || hlN == 0 || llT == vb + kFixed ||
      hlN > CU_AUTH_PATTERN_SIZE || llN + 1 > CU_AUTH_PATTERN_SIZE || !copyPattern(s, nodeT, nodeN, node) ||
      !copyPattern(s, ownerT, ownerN, owner)) {
    sessTracef(TF_SESSVERB, "cuauth.c(%d): malformed AuthQryResp refused\n", __LINE__);
    return RC_PROTOCOL_VIOLATION;
  }
  // The fixed fields are read only from here on, once total is known to cover kFixed.
  if (ruleId) *ruleId = sessGet4(vb + kId);
  if (kind) *kind = vb[kKind];
  if (spec) {
    fmSetFsID(spec, static_cast<int32_t>(sessGet4(vb + kFsId)));
    // Undoes the shift made by cuAuthDef: hl drops its last byte and ll starts one byte earlier. A
    // kHl text "/docs/" of 6 bytes gives "/docs", and a kLl text "a.txt" of 5 gives the 6 bytes
    // "/a.txt". The refusal of an empty hl above keeps hlN - 1 from wrapping.
    std::string hl(reinterpret_cast<const char *>(hlT), hlN - 1);
    std::string ll(reinterpret_cast<const char *>(llT - 1), llN + 1);
    unmarkWildcards(hl.data(), hl.size());
    unmarkWildcards(ll.data(), ll.size());
    if (fmSetHlLen(spec, hl.data(), static_cast<int>(hl.size())) != RC_OK ||
        fmSetLlLen(spec, ll.data(), static_cast<int>(ll.size())) != RC_OK)
      return RC_NO_MEMORY;
  }
  sessTracef(TF_SESSVERB, "cuGetAuthQryResp: rule %u, %s\n", sessGet4(vb + kId), cuAuthKindName(vb[kKind]));
  return 0;
}

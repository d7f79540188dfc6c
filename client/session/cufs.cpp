// File-space verbs. The update verbs run in transactions of their own; the
// listing keeps one process-wide flag that tells the end of a non-empty list
// (121) from a listing in which nothing matched (2).

#include "cufs.h"

#include "cubackup.h"
#include "cucommon.h"
#include "cuqrepos.h"
#include "cutxn.h"
#include "pktsd.h"
#include "sesslog.h"
#include "vdrc.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Shared by every session in the process: cuFSQry clears it, cuFSQryResp sets it on the first
// well-formed reply and reads it at the EndTxn. A listing therefore has to be read to its end
// before the next cuFSQry; two interleaved listings would disturb each other's end code.
bool gResponseSeen = false;

// Sends the verb built in the buffer and ends the transaction with a
// commit: 0, or the server's reason when it votes abort.
// The transaction begins only once the verb is built: BeginTxn goes from a
// buffer of its own and leaves the verb buffer as it is.
int sendAndEnd(sessObj *s, uint8_t *vb, size_t total, uint32_t code, const char *fn) {
  int rc = cuBeginTxn(s);
  if (rc != 0) return rc;
  rc = cuSendBuilt(s, vb, total, code, fn);
  if (rc != 0) return rc;
  // The vote travels both ways: it goes in as commit, and after cuEndTxn it holds the outcome
  // tested below. A return of 0 from cuEndTxn alone does not mean that the server accepted the
  // change.
  uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
  rc = cuEndTxn(s, &vote, &reason);
  if (rc != 0) return rc;
  if (vote == TXN_VOTE_ABORT) {
    sessTracef(TF_TXN, "%s: server aborted the transaction, reason %u\n", fn, reason);
    return reason;
  }
  return 0;
}

// Stores the high word first. The Lo offset of each pair lies 4 past its Hi offset, so one call
// fills both: put64(vb + 19, ...) in cuFSAdd writes kOccHi at 19-22 and kOccLo at 23-26.
void put64(uint8_t *at, uint32_t hi, uint32_t lo) {
  sessSet4(at, hi);
  sessSet4(at + 4, lo);
}

// Copies a reply text into out (size bytes, NUL-terminated, cut to fit) and
// translates it from the server's code page.
void copyText(sessObj *s, const uint8_t *text, size_t len, char *out, size_t size) {
  // One byte is kept for the terminator, so size must be at least 1. A name of 1100 bytes with
  // size 1026 gives n = 1025 and the NUL at out[1025].
  const size_t n = std::min(len, size - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
  // Translates the caller's copy, not the verb, and only the n text bytes, so the terminator stays
  // out of it.
  cuTextFromServer(s->sessGetByte(s, sessServerCodePage), out, n);
}

} // namespace

const char *cuFSDelKindName(uint8_t kind) {
  switch (kind) {
  case FSDEL_ALL: return "ALL";
  case FSDEL_ARCHIVE: return "ARCHIVE";
  case FSDEL_BACKUP: return "BACKUP";
  case FSDEL_ANYMATCH: return "ANYMATCH";
  case FSDEL_DISASTERBACKUP: return "DISASTERBACKUP";
  default: return "???";
  }
}

int cuFSAdd(sessObj *s, const char *name, const char *typeName, const uint8_t *attr, uint16_t attrLen, char delim,
            uint16_t codePage, uint32_t capHi, uint32_t capLo, uint32_t occHi, uint32_t occLo) {
  using namespace fsaddv;
  uint8_t *vb = s->sessGetVerbBuffer(s);
  // The verb buffer is reused from verb to verb; clearing the fixed part keeps old field values
  // out of this one.
  std::memset(vb, 0, kFixed);
  VarArea var(vb, kFixed, sessVerbBufferSize(s));
  // The evaluation order is also the order in the variable area: name, type, attributes. This runs
  // before sendAndEnd begins the transaction, so a text that does not fit can return without
  // anything to end.
  if (!cuPutServerText(s, var, kName, name, false) || !cuPutServerText(s, var, kType, typeName, false) ||
      !var.add(kAttr, attr, attr ? attrLen : 0))
    return RC_STRING_TOO_LONG;
  vb[kDelim] = static_cast<uint8_t>(delim);
  sessSet2(vb + kCodePage, codePage);
  // Occupancy precedes capacity on the wire, although the parameters come in the opposite order.
  put64(vb + kOccHi, occHi, occLo);
  put64(vb + kCapHi, capHi, capLo);
  sessTracef(TF_FS, "cuFSAdd: %s, type %s\n", name ? name : "", typeName ? typeName : "");
  return sendAndEnd(s, vb, var.total(), VB_FSAdd, "cuFSAdd");
}

// The flags go out exactly as given and are not derived from the pointers. The caller has to pair
// them, for instance FSUPD_NAME with a name, or FSUPD_FIGURES (0xE0) with occupancy, capacity and
// delimiter.
int cuFSUpd(sessObj *s, int32_t fsID, uint16_t flags, const char *name, const char *typeName, const uint8_t *attr,
            uint16_t attrLen, const Num64 *capacity, const Num64 *occupancy, const char *delim) {
  CU_ASSERT(fsID != NULL_FSID);
  using namespace fsupdv;
  uint8_t *vb = s->sessGetVerbBuffer(s);
  std::memset(vb, 0, kFixed);  // fields not given go as zeros
  VarArea var(vb, kFixed, sessVerbBufferSize(s));
  sessSet4(vb + kId, static_cast<uint32_t>(fsID));
  sessSet2(vb + kFlags, flags);
  // A null text or attribute is skipped altogether, so its descriptor keeps the zeros of the
  // memset.
  if ((name && !cuPutServerText(s, var, kName, name, false)) ||
      (typeName && !cuPutServerText(s, var, kType, typeName, false)) || (attr && !var.add(kAttr, attr, attrLen)))
    return RC_STRING_TOO_LONG;
  if (delim) vb[kDelim] = static_cast<uint8_t>(*delim);
  if (occupancy) put64(vb + kOccHi, occupancy->hi, occupancy->lo);
  if (capacity) put64(vb + kCapHi, capacity->hi, capacity->lo);
  sessTracef(TF_FS, "cuFSUpd: fsID %d, flags %u\n", fsID, flags);
  return sendAndEnd(s, vb, var.total(), VB_FSUpd, "cuFSUpd");
}

// The verb is a fixed 9 bytes, the id at 4-7 and the kind at 8. With no variable area there is no
// length to check.
int cuFSDel(sessObj *s, int32_t fsID, uint8_t kind) {
  CU_ASSERT(fsID != NULL_FSID);
  uint8_t *vb = s->sessGetVerbBuffer(s);
  std::memset(vb, 0, fsdelv::kLen);
  sessSet4(vb + fsdelv::kId, static_cast<uint32_t>(fsID));
  vb[fsdelv::kKind] = kind;
  sessTracef(TF_FS, "cuFSDel: fsID %d, %s\n", fsID, cuFSDelKindName(kind));
  return sendAndEnd(s, vb, fsdelv::kLen, VB_FSDel, "cuFSDel");
}

// Leaves its transaction open on success: the caller goes on with cuFSQryResp, one reply for each
// call, until that returns something other than 0.
int cuFSQry(sessObj *s, const char *node, const char *pattern) {
  using namespace fsqryv;
  gResponseSeen = false;
  uint8_t *vb = s->sessGetVerbBuffer(s);
  std::memset(vb, 0, kFixed);
  VarArea var(vb, kFixed, sessVerbBufferSize(s));
  if (node && *node && !cuPutNodeName(s, var, kNode, node)) return RC_STRING_TOO_LONG;
  // Marking and translation both work in place, so they get a copy and the caller's pattern stays
  // unchanged.
  std::string pat = pattern ? pattern : "";
  // Must come before the translation: it looks for '*' and '?' in the client's code page, and the
  // translation then leaves the wildcard bytes alone.
  cuMarkWildcards(pat.data(), pat.size());
  cuTextToServer(s->sessGetByte(s, sessServerCodePage), pat.data(), pat.size());
  if (!var.add(kPattern, pat)) return RC_STRING_TOO_LONG;
  const int rc = cuBeginTxn(s);
  if (rc != 0) return rc;
  return cuSendBuilt(s, vb, var.total(), VB_FSQry, "cuFSQry");
}

int cuFSQryResp(sessObj *s, char *name, int32_t *fsID, char *typeName, uint8_t *attr, uint16_t *attrLen, char *delim,
                uint16_t *codePage, ServerDate *start, ServerDate *end) {
  using namespace fsrespv;
  uint8_t *vb = s->sessGetVerbBuffer(s);
  int rc = s->sessRecvVerb(s, vb);
  if (rc != 0) return rc;
  const uint32_t code = sessVerbCode(vb);
  const uint32_t total = sessVerbLength(vb);
  // The flag matters only when the list ends with a commit; after an abort cuEndOfList returns the
  // server's reason instead.
  if (code == VB_EndTxn) return cuEndOfList(vb, total, gResponseSeen ? RC_FINISHED : RC_ABORT_NO_MATCH, "cuFSQryResp");
  if (code != VB_FSQryResp) {
    sessTracef(TF_SESSVERB, "cuFSQryResp: out of sequence verb received: 0x%x\n", code);
    return RC_PROTOCOL_VIOLATION;
  }
  const uint8_t *nameText = nullptr, *typeText = nullptr, *attrData = nullptr;
  size_t nameLen = 0, typeLen = 0, attrN = 0;
  // All three descriptors are checked before the first output is written, so a refused reply
  // changes neither the caller's variables nor gResponseSeen. The checks also cover the fixed
  // part, which the plain field reads below rely on.
  if (!cuVerbText(vb, total, kFixed, kName, &nameText, &nameLen) ||
      !cuVerbText(vb, total, kFixed, kType, &typeText, &typeLen) ||
      !cuVerbText(vb, total, kFixed, kAttr, &attrData, &attrN)) {
    sessTracef(TF_SESSVERB, "cuFSQryResp: malformed FSQryResp refused\n");
    return RC_PROTOCOL_VIOLATION;
  }
  gResponseSeen = true;
  if (name) copyText(s, nameText, nameLen, name, CU_FSNAME_SIZE);
  if (typeName) copyText(s, typeText, typeLen, typeName, CU_FSTYPE_SIZE);
  if (attr) {
    // Shorter data is padded with zeros: 3 bytes received leave attr[3] to attr[7] at 0.
    std::memset(attr, 0, FS_ATTR_SIZE);
    std::memcpy(attr, attrData, std::min(attrN, FS_ATTR_SIZE));
  }
  // Can exceed FS_ATTR_SIZE, so it must not be used as the count of valid bytes in attr.
  if (attrLen) *attrLen = static_cast<uint16_t>(attrN);
  if (fsID) *fsID = static_cast<int32_t>(sessGet4(vb + kId));
  if (delim) *delim = static_cast<char>(vb[kDelim]);
  if (codePage) *codePage = sessGet2(vb + kCodePage);
  if (start) std::memcpy(start, vb + kStart, sizeof(ServerDate));
  if (end) std::memcpy(end, vb + kEnd, sizeof(ServerDate));
  return 0;
}

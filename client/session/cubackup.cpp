// Backup verbs and the object-name layout shared with the archive verbs.
// The builders start from a zeroed fixed part, so no byte of an earlier verb
// reaches the server; every text is checked against the verb buffer first.

#include "cubackup.h"

#include "cucommon.h"
#include "pktsd.h"
#include "procopts.h"
#include "sesslog.h"
#include "vdrc.h"

#include <cstring>
#include <string>

namespace {

// Builds the backup verbs in the session's one verb buffer and sends them. A builder zeroes the
// fixed part, writes numbers at their offsets, appends texts behind it through a VarArea, and
// hands the result to cuSendBuilt, which writes the header from the final length. The object verbs
// start with putObjectHead and the query with cuPutQueryHead; both lay out names through
// cuPutObjectNames. A failed step returns before the send, and since the buffer is shared, a verb
// must be sent before the next one is built.
const char *objTypeName(uint8_t t) { return t == CU_OBJ_FILE ? "FILE" : t == CU_OBJ_DIR ? "DIR" : "AGGR"; }

int sendBuilt(sessObj *s, uint8_t *vb, const VarArea &var, uint32_t code, const char *fn) {
  return cuSendBuilt(s, vb, var.total(), code, fn);
}

// The head every object verb shares: file-space id, type, names, copy group.
int putObjectHead(sessObj *s, uint8_t *vb, VarArea &var, const FileSpec *spec, uint8_t objType, uint32_t copyGroup,
                  int nameFlags) {
  // The head ends at 17 + 4 = 21, where BackIns, BackUpd and BackRebind place their first own
  // field and where BackDel's fixed part ends. Moving a head field means moving those layouts too.
  sessSet4(vb + objv::kFsId, static_cast<uint32_t>(spec->fsID));
  vb[objv::kType] = objType;
  sessSet4(vb + objv::kCopyGroup, copyGroup);
  return cuPutObjectNames(s, var, objv::kHl, objv::kLl, spec, objType, nameFlags);
}

} // namespace

// The header comes last because the length is known only once the texts are in. The send's code
// goes back to the caller unchanged.
int cuSendBuilt(sessObj *s, uint8_t *vb, size_t total, uint32_t code, const char *fn) {
  sessSetVerbHeader(vb, total, code);
  const int rc = s->sessSendVerb(s, vb);
  if (rc != 0) sessTracef(TF_SESSVERB, "%s: sessSendVerb failed, rc %d\n", fn, rc);
  return rc;
}

int cuPutObjectNames(sessObj *s, VarArea &var, size_t hlDesc, size_t llDesc, const FileSpec *spec, uint8_t objType,
                     int flags) {
  // With a shift of 1 the delimiter that starts ll is counted to hl. For hl "/home" and ll
  // "/a.txt" the bytes stay "/home/a.txt", but the descriptors say 5 + 1 = 6 bytes for "/home/"
  // and 6 - 1 = 5 for "a.txt".
  size_t shift = objType == CU_OBJ_FILE || objType == CU_OBJ_DIR || objType == CU_OBJ_ANY ? 1 : 0;
  bool upper = (flags & CU_NAMES_UPPER) != 0;
  if (upper) {
    int clientType = 0;
    // The client type is asked only when upper-casing is requested, so this error cannot reach a
    // caller that leaves the flag out.
    const int rc = sessGetClientType(s, &clientType);
    if (rc != 0) return rc;
    upper = clientType != ctCLAPI;
  }
  std::string hl = spec->hl ? spec->hl : "";
  const std::string ll = spec->ll ? spec->ll : "";
  // A query may give ll as a bare pattern. For hl "/home" and ll "*" the delimiter goes onto hl,
  // giving "/home/" and "*", and the shift drops to 0 because ll has no delimiter to give up. An
  // empty ll takes the same path and gets length 0.
  if ((flags & CU_NAMES_QUERY) && shift == 1 && (ll.empty() || ll[0] != spec->dirDelim)) {
    hl.push_back(spec->dirDelim);
    shift = 0;
  }
  // An empty ll with a shift of 1 would make ll.size() - shift wrap round to a huge length below.
  if (shift > ll.size()) return RC_INVALID_PARM;  // a shifted ll begins with its delimiter
  // Taken before the appends, because the area may already hold a text, as the node name does in a
  // query.
  const size_t start = var.used();
  if (!var.append(hl.data(), hl.size()) || !var.append(ll.data(), ll.size())) return RC_STRING_TOO_LONG;
  var.describe(hlDesc, start, hl.size() + shift);
  var.describe(llDesc, start + hl.size() + shift, ll.size() - shift);
  char *bytes = reinterpret_cast<char *>(var.at(start));
  const size_t n = hl.size() + ll.size();
  if (upper) pkStrUpperN(bytes, n);
  // Marking must come before translation, since '*' and '?' have other codes in EBCDIC and would
  // no longer be found. These steps change bytes in place and keep the length, so the descriptors
  // written above stay valid.
  if (flags & CU_NAMES_WILDCARDS) cuMarkWildcards(bytes, n);
  // Names follow the code page chosen by the object-name test flags, not the server's code page
  // that cuPutServerText uses.
  if (flags & CU_NAMES_TRANSLATE) cuNameToServer(bytes, n);
  return 0;
}

bool cuPutServerText(sessObj *s, VarArea &var, size_t desc, const char *text, bool pattern) {
  std::string t = text ? text : "";
  // A null or empty pattern becomes "*" and is then marked like one the caller typed; outside a
  // pattern it is sent as an empty text.
  if (pattern && t.empty()) t.assign(1, '*');
  if (pattern) cuMarkWildcards(t.data(), t.size());
  cuTextToServer(s->sessGetByte(s, sessServerCodePage), t.data(), t.size());
  return var.add(desc, t);
}

bool cuPutNodeName(sessObj *s, VarArea &var, size_t desc, const char *node) {
  std::string t = node && *node ? node : s->sessGetString(s, sessNodeName);
  pkStrUpperN(t.data(), t.size());
  cuTextToServer(s->sessGetByte(s, sessServerCodePage), t.data(), t.size());
  return var.add(desc, t);
}

int cuPutQueryHead(sessObj *s, uint8_t *vb, VarArea &var, const char *node, const FileSpec *spec, uint8_t objType,
                   uint32_t a, uint32_t b, const char *owner) {
  using namespace backqry;
  if (!cuPutNodeName(s, var, kNode, node)) return RC_STRING_TOO_LONG;
  sessSet4(vb + kFsId, static_cast<uint32_t>(spec->fsID));
  vb[kType] = objType;
  int rc = cuPutObjectNames(s, var, kHl, kLl, spec, objType,
                            CU_NAMES_UPPER | CU_NAMES_WILDCARDS | CU_NAMES_QUERY | CU_NAMES_TRANSLATE);
  // Besides a text that does not fit, a failed client-type lookup ends here.
  if (rc != 0) return rc;
  // On the wire b (21) comes before a (25), the reverse of the parameter order.
  sessSet4(vb + kB, b);
  sessSet4(vb + kA, a);
  return cuPutServerText(s, var, kOwner, owner, true) ? 0 : RC_STRING_TOO_LONG;
}

int cuBackIns(sessObj *s, const FileSpec *spec, uint8_t objType, uint32_t mgmtClass, uint32_t copyGroup,
              const char *owner, const uint8_t *attr, uint16_t attrLen, uint32_t sizeHi, uint32_t sizeLo,
              uint8_t flag) {
  CU_ASSERT(spec->fsID != NULL_FSID);
  CU_ASSERT(mgmtClass != NULL_MGMTCLASS);
  CU_ASSERT(copyGroup != NULL_COPYGROUP);
  using namespace backins;
  uint8_t *vb = s->sessGetVerbBuffer(s);
  std::memset(vb, 0, kFixed);
  VarArea var(vb, kFixed, sessVerbBufferSize(s));
  // Only translation is asked for, so the names keep their case, unlike in BackDel and BackRebind.
  int rc = putObjectHead(s, vb, var, spec, objType, copyGroup, CU_NAMES_TRANSLATE);
  if (rc != 0) return rc;
  sessSet4(vb + kMgmtClass, mgmtClass);
  // A null attr forces the length to 0 whatever attrLen says. Attribute bytes are added as they
  // are, without translation.
  if (!cuPutServerText(s, var, kOwner, owner, false) || !var.add(kAttr, attr, attr ? attrLen : 0))
    return RC_STRING_TOO_LONG;
  sessSet4(vb + kSizeHi, sizeHi);
  sessSet4(vb + kSizeLo, sizeLo);
  vb[kFlag] = flag;
  sessTracef(TF_SESSVERB, "cuBackIns: fsID %d, %s %s%s, mc %u, cg %u, size %u.%u, wait %s\n", spec->fsID,
             objTypeName(objType), spec->hl, spec->ll, mgmtClass, copyGroup, sizeHi, sizeLo,
             flag == 2 ? "true" : "false");
  return sendBuilt(s, vb, var, VB_BackIns, "cuBackIns");
}

int cuBackUpd(sessObj *s, const FileSpec *spec, uint8_t objType, uint32_t copyGroup, const char *owner,
              const uint8_t *attr, uint16_t attrLen, uint16_t kind) {
  CU_ASSERT(spec->fsID != NULL_FSID);
  CU_ASSERT(copyGroup != NULL_COPYGROUP);
  using namespace backupd;
  uint8_t *vb = s->sessGetVerbBuffer(s);
  std::memset(vb, 0, kFixed);  // an optional text not given has an empty descriptor
  VarArea var(vb, kFixed, sessVerbBufferSize(s));
  int rc = putObjectHead(s, vb, var, spec, objType, copyGroup, CU_NAMES_TRANSLATE);
  if (rc != 0) return rc;
  sessSet2(vb + kKind, kind);
  // A null owner leaves the zeroed descriptor alone, while an empty one still goes through the
  // append.
  if (owner && !cuPutServerText(s, var, kOwner, owner, false)) return RC_STRING_TOO_LONG;
  if (attr && !var.add(kAttr, attr, attrLen)) return RC_STRING_TOO_LONG;
  sessTracef(TF_SESSVERB, "cuBackUpd: fsID %d, %s %s%s, cg %u, kind %u\n", spec->fsID, objTypeName(objType),
             spec->hl, spec->ll, copyGroup, kind);
  return sendBuilt(s, vb, var, VB_BackUpd, "cuBackUpd");
}

int cuBackDel(sessObj *s, const FileSpec *spec, uint8_t objType, uint32_t copyGroup) {
  CU_ASSERT(spec->fsID != NULL_FSID);
  CU_ASSERT(copyGroup != NULL_COPYGROUP);
  uint8_t *vb = s->sessGetVerbBuffer(s);
  std::memset(vb, 0, backdel::kFixed);
  VarArea var(vb, backdel::kFixed, sessVerbBufferSize(s));
  int rc = putObjectHead(s, vb, var, spec, objType, copyGroup, CU_NAMES_UPPER | CU_NAMES_TRANSLATE);
  if (rc != 0) return rc;
  sessTracef(TF_SESSVERB, "cuBackDel: fsID %d, %s %s%s, cg %u\n", spec->fsID, objTypeName(objType), spec->hl,
             spec->ll, copyGroup);
  return sendBuilt(s, vb, var, VB_BackDel, "cuBackDel");
}

int cuBackRebind(sessObj *s, const FileSpec *spec, uint8_t objType, uint32_t copyGroup, uint32_t newMgmtClass) {
  CU_ASSERT(spec->fsID != NULL_FSID);
  CU_ASSERT(copyGroup != NULL_COPYGROUP);
  CU_ASSERT(newMgmtClass != NULL_MGMTCLASS);
  uint8_t *vb = s->sessGetVerbBuffer(s);
  std::memset(vb, 0, backrebind::kFixed);
  VarArea var(vb, backrebind::kFixed, sessVerbBufferSize(s));
  // Rebinding never translates the names.
  int rc = putObjectHead(s, vb, var, spec, objType, copyGroup, CU_NAMES_UPPER);
  if (rc != 0) return rc;
  sessSet4(vb + backrebind::kNewClass, newMgmtClass);
  return sendBuilt(s, vb, var, VB_BackRebind, "cuBackRebind");
}

int cuBackActiveQry(sessObj *s, int32_t fsID, uint8_t objType) {
  uint8_t *vb = s->sessGetVerbBuffer(s);
  std::memset(vb, 0, backactq::kLen);
  sessSet4(vb + backactq::kFsId, static_cast<uint32_t>(fsID));
  vb[backactq::kType] = objType;
  // Nothing is appended; the area serves to give sendBuilt the length of the fixed part.
  VarArea var(vb, backactq::kLen, sessVerbBufferSize(s));
  return sendBuilt(s, vb, var, VB_BackActiveQry, "cuBackActiveQry");
}

int cuBackQry(sessObj *s, const char *node, const FileSpec *spec, uint8_t objType, uint32_t a, uint32_t b,
              const char *owner, uint8_t selection, uint8_t yesNo, const ServerDate *pit) {
  CU_ASSERT(spec->fsID != NULL_FSID);
  using namespace backqry;
  uint8_t *vb = s->sessGetVerbBuffer(s);
  std::memset(vb, 0, kFixed);
  VarArea var(vb, kFixed, sessVerbBufferSize(s));
  const int rc = cuPutQueryHead(s, vb, var, node, spec, objType, a, b, owner);
  if (rc != 0) return rc;
  vb[kSelect] = selection;
  vb[kYesNo] = yesNo;
  // The date must be 7 bytes long: 36 + 7 = 43 is the end of the fixed part, and the node name
  // already lies there. A longer ServerDate would overwrite it.
  if (pit) std::memcpy(vb + kPit, pit, sizeof(ServerDate));
  // The trace shows the names as the caller gave them, not the shifted, upper-cased and marked
  // bytes in the buffer.
  sessTracef(TF_SESSVERB, "cuBackQry: fsID %d, %s %s%s, %s, flag %s\n", spec->fsID, objTypeName(objType), spec->hl,
             spec->ll, selection == CU_SEL_ACTIVE ? "A" : selection == CU_SEL_INACTIVE ? "I" : "*",
             yesNo == 1 ? "true" : "false");
  return sendBuilt(s, vb, var, VB_BackQry, "cuBackQry");
}

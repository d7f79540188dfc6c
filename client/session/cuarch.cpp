// Archive verbs. The description travels in the client's own code page,
// marked for wildcards only in a query.

#include "cuarch.h"

#include "cucommon.h"
#include "sesslog.h"
#include "vdrc.h"

#include <cstring>
#include <string>

namespace {

// A null date leaves its slot untouched, so the caller must zero the fixed part first. The four
// slots of ArchQry start seven bytes apart (34, 41, 48, 55); a larger ServerDate would run into
// the next field.
void putDate(uint8_t *at, const ServerDate *d) {
  if (d) std::memcpy(at, d, sizeof(ServerDate));
}

} // namespace

int cuArchIns(sessObj *s, const FileSpec *spec, uint8_t objType, uint32_t mgmtClass, uint32_t copyGroup,
              const char *owner, const char *description, const uint8_t *attr, uint16_t attrLen, uint32_t sizeHi,
              uint32_t sizeLo, uint8_t flag) {
  CU_ASSERT(spec->fsID != NULL_FSID);
  CU_ASSERT(mgmtClass != NULL_MGMTCLASS);
  CU_ASSERT(copyGroup != NULL_COPYGROUP);
  using namespace archins;
  uint8_t *vb = s->sessGetVerbBuffer(s);
  std::memset(vb, 0, kFixed);
  // The texts start right after the fixed part and are bounded by the buffer's size. The zeroing
  // above comes first because it would wipe any field or descriptor already set.
  VarArea var(vb, kFixed, sessVerbBufferSize(s));
  sessSet4(vb + objv::kFsId, static_cast<uint32_t>(spec->fsID));
  vb[objv::kType] = objType;
  sessSet4(vb + objv::kCopyGroup, copyGroup);
  int rc = cuPutObjectNames(s, var, objv::kHl, objv::kLl, spec, objType, CU_NAMES_TRANSLATE);
  if (rc != 0) return rc;
  sessSet4(vb + kMgmtClass, mgmtClass);
  const std::string descr = description ? description : "";
  // The owner passes through cuPutServerText, while the description goes in byte for byte. A null
  // attr counts as length 0 whatever attrLen says. The first text that does not fit ends the build
  // before anything is sent.
  if (!cuPutServerText(s, var, kOwner, owner, false) || !var.add(kDescr, descr) ||
      !var.add(kAttr, attr, attr ? attrLen : 0))
    return RC_STRING_TOO_LONG;
  sessSet4(vb + kSizeHi, sizeHi);
  sessSet4(vb + kSizeLo, sizeLo);
  vb[kFlag] = flag;
  sessTracef(TF_SESSVERB, "cuArchIns: fsID %d, %s%s, mc %u, cg %u, wait %s\n", spec->fsID, spec->hl, spec->ll,
             mgmtClass, copyGroup, flag == 2 ? "true" : "false");
  return cuSendBuilt(s, vb, var.total(), VB_ArchIns, "cuArchIns");
}

int cuArchQry(sessObj *s, const char *node, const FileSpec *spec, uint8_t objType, uint32_t a, uint32_t b,
              const char *owner, uint8_t yesNo, const ServerDate *insLo, const ServerDate *insHi,
              const ServerDate *expLo, const ServerDate *expHi, const char *description) {
  CU_ASSERT(spec->fsID != NULL_FSID);
  using namespace archqry;
  uint8_t *vb = s->sessGetVerbBuffer(s);
  std::memset(vb, 0, kFixed);
  VarArea var(vb, kFixed, sessVerbBufferSize(s));
  // Fills the fields up to the owner, whose offsets the header's static_assert ties to those of
  // the backup query.
  const int rc = cuPutQueryHead(s, vb, var, node, spec, objType, a, b, owner);
  if (rc != 0) return rc;
  vb[kYesNo] = yesNo;
  putDate(vb + kInsLo, insLo);
  putDate(vb + kInsHi, insHi);
  putDate(vb + kExpLo, expLo);
  putDate(vb + kExpHi, expHi);
  std::string descr = description ? description : "";
  // Marking rewrites the text in place, so it is done on a local copy, and before the add puts
  // that copy into the verb.
  cuMarkWildcards(descr.data(), descr.size());
  if (!var.add(kDescr, descr)) return RC_STRING_TOO_LONG;
  sessTracef(TF_SESSVERB, "cuArchQry: fsID %d, %s%s, flag %s\n", spec->fsID, spec->hl, spec->ll,
             yesNo == 1 ? "true" : "false");
  return cuSendBuilt(s, vb, var.total(), VB_ArchQry, "cuArchQry");
}

int cuArchDel(sessObj *s, uint32_t idHi, uint32_t idLo) {
  uint8_t *vb = s->sessGetVerbBuffer(s);
  // There are no variable texts here, so the fixed length is also the length sent.
  std::memset(vb, 0, archdel::kLen);
  sessSet4(vb + archdel::kIdHi, idHi);
  sessSet4(vb + archdel::kIdLo, idLo);
  return cuSendBuilt(s, vb, archdel::kLen, VB_ArchDel, "cuArchDel");
}

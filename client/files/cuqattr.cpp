// Query responses for the file layer: the session's reader gives the names,
// the server record and the attribute data; this module fills the local
// attribute record (management class from the policy set) and the names'
// case. The case block's count and both bitmaps are checked against the
// attribute data's length before they are read.

#include "cuqattr.h"

#include "fileio.h"
#include "pktsd.h"
#include "procopts.h"
#include "sesswire.h"
#include "trace.h"
#include "vdrc.h"
#include "veqpsqry.h"
#include "wntattr.h"

#include <cstring>

namespace {

constexpr uint8_t kKindUpperNames = 14;  // names of such records are upper case

int clientType(int *out) {
  optionObject *o = optGetCurrentObj();
  if (!o) return RC_INVALID_PARM;
  return optGetClientType(o, out);
}

// Where the case block starts, or 0 when the form has none.
size_t caseBlockAt(const uint8_t *attr, size_t len) {
  if (len == 0) return 0;
  switch (attr[kBlobForm]) {
  case ATTR_BLOB_FORM2:
    return len > kBlob12PlatLen ? kBlob12Plat + attr[kBlob12PlatLen] : 0;
  case ATTR_BLOB_FORM5:
  case ATTR_BLOB_FORM6:
    return len >= kBlob56HeaderSize ? attr[kBlob56PlatOff] + static_cast<size_t>(sessGet2(attr + kBlob56PlatLen)) : 0;
  default:
    return 0;
  }
}

int readOne(sessObj *s, int family, int32_t *fsID, char *hl, char *ll, FioAttrib *attrib, SrvAttrib *srv, char *descr) {
  int type = 0;
  int rc = sessGetClientType(s, &type);
  if (rc != 0) return rc;
  for (;;) {
    std::memset(attrib, 0, sizeof *attrib);
    QryRespInfo info{};
    rc = cuReadQryResp(s, family, fsID, hl, ll, srv, &info, descr);
    if (rc != 0) return rc;
    auto *policy = static_cast<PolicySetObj *>(s->sessGetPolicyObj(s));
    attrib->mgmtClass = policy ? polClassById(policy, info.mgmtClass, 1) : nullptr;
    attrib->mcId = info.mgmtClass;
    attrib->cgId = info.copyGroup;
    attrib->insDate = info.insDate;
    attrib->srvFlags = QR_SRVFLAGS_SET;
    rc = transSrvAttribBlob(attrib, info.attr, info.attrLen, type);
    if (rc == RC_BAD_ATTRIB_DATA) {
      trPrintf(__FILE__, __LINE__, "%s%s belongs to another client type; passed over\n", hl, ll);
      continue;
    }
    if (rc != 0) return rc;
    if (type != ctCLAPI) cuApplyNameCase(info.attr, info.attrLen, hl, ll, attrib->recordKind);
    return 0;
  }
}

} // namespace

int cuGetBackQryResp(sessObj *s, int32_t *fsID, char *hl, char *ll, FioAttrib *attrib, SrvAttrib *srv) {
  return readOne(s, QR_BACKUP, fsID, hl, ll, attrib, srv, nullptr);
}

int cuGetArchQryResp(sessObj *s, int32_t *fsID, char *hl, char *ll, FioAttrib *attrib, SrvAttrib *srv, char *descr) {
  return readOne(s, QR_ARCHIVE, fsID, hl, ll, attrib, srv, descr);
}

int cuUnpackObjAttrib(FioAttrib *attrib, const uint8_t *attr, size_t attrLen) {
  int type = 0;
  const int rc = clientType(&type);
  if (rc != 0) return rc;
  return transSrvAttribBlob(attrib, attr, attrLen, type);
}

void cuApplyNameCase(const uint8_t *attr, size_t attrLen, char *hl, char *ll, uint8_t recordKind) {
  if (recordKind == kKindUpperNames) {
    pkStrUpperN(hl, std::strlen(hl));
    pkStrUpperN(ll, std::strlen(ll));
    return;
  }
  const size_t at = caseBlockAt(attr, attrLen);
  if (at == 0 || at >= attrLen) return;
  const size_t hlLen = attr[at];
  if (hlLen > attrLen - at - 1) return;
  fioDecodeNameCase(hl, attr + at + 1, hlLen);
  fioDecodeNameCase(ll, attr + at + 1 + hlLen, attrLen - at - 1 - hlLen);
}

int transSrvAttribDep_wrap(void *context, FioAttrib *attrib, const uint8_t *data, size_t length) {
  return transSrvAttribDep(context, attrib, data, length);
}

// Open registration (OpenReg). The verb carries the password as the server
// expects it on an open-registration session, which has no session key to
// encipher it with; it is cleared from the verb buffer once sent and never
// traced.

#include "cumisc.h"

#include "cucommon.h"
#include "cutxn.h"
#include "sesswire.h"
#include "vdrc.h"

#include <cstring>

int cuOpenReg(sessObj *s, char *password, const char *contact) {
  using namespace openreg;
  const size_t pwLen = password ? std::strlen(password) : 0, cLen = contact ? std::strlen(contact) : 0;
  if (pwLen == 0 || pwLen > 64 || cLen > 255) return RC_STRING_TOO_LONG;
  sessUpperAscii(password, pwLen);
  int rc = cuBeginTxn(s);
  if (rc != 0) return rc;
  uint8_t *vb = s->sessGetVerbBuffer(s);
  std::memset(vb, 0, kFixed);
  const uint8_t cp = s->sessGetByte(s, sessServerCodePage);
  std::memcpy(vb + kFixed, password, pwLen);
  cuTextToServer(cp, reinterpret_cast<char *>(vb + kFixed), pwLen);
  if (cLen) std::memcpy(vb + kFixed + pwLen, contact, cLen);
  cuTextToServer(cp, reinterpret_cast<char *>(vb + kFixed + pwLen), cLen);
  sessSet2(vb + kPwOffset, 0);
  sessSet2(vb + kPwLength, static_cast<uint16_t>(pwLen));
  sessSet2(vb + kContactOffset, static_cast<uint16_t>(pwLen));
  sessSet2(vb + kContactLength, static_cast<uint16_t>(cLen));
  sessSetVerbHeader(vb, kFixed + pwLen + cLen, VB_OpenReg);
  return cuSendSecretInTxn(s, vb, kFixed, static_cast<uint32_t>(pwLen));
}

// Open registration (OpenReg). The verb carries the password as the server
// expects it on an open-registration session, which has no session key to
// encipher it with; it is cleared from the verb buffer once sent and never
// traced.

#include "cumisc.h"

#include "cucommon.h"
#include "curestor.h"
#include "pshooks.h"
#include "sesslog.h"
#include "cutxn.h"
#include "sesswire.h"
#include "vdrc.h"

#include <cstring>

// The variable area holds the password, then the contact, so the contact's offset equals the
// password's length. With 7 and 20 bytes the password lies at 12-18, the contact at 19-38, and the
// verb is 39 bytes long. The caller's password buffer is left upper-cased.
int cuOpenReg(sessObj *s, char *password, const char *contact) {
  using namespace openreg;
  const size_t pwLen = password ? std::strlen(password) : 0, cLen = contact ? std::strlen(contact) : 0;
  // A null password counts as empty. Refusing here leaves the password unchanged and no
  // transaction begun.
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
  // Also ends the transaction begun above, and clears the pwLen bytes from kFixed on.
  return cuSendSecretInTxn(s, vb, kFixed, static_cast<uint32_t>(pwLen));
}

int cuWaitEndTxn(sessObj *s) {
  uint8_t *vb = s->sessGetVerbBuffer(s);
  int rc = s->sessRecvVerb(s, vb);
  if (rc != 0) return rc;
  for (;;) {
    // Kept in a local so that the EndTxn test below does not depend on the buffer after a reply
    // was sent.
    const uint32_t code = sessVerbCode(vb);
    if (code == VB_Confirm) {
      rc = cuConfirmResp(s, TXN_VOTE_ABORT);
      if (rc != 0) return rc;
    }
    psYield(0);
    if (code == VB_EndTxn) return 0;
    rc = s->sessRecvVerb(s, vb);
    if (rc != 0) return rc;
  }
}

int cuWaitEndNoQueryRestore(sessObj *s) {
  uint8_t *vb = s->sessGetVerbBuffer(s);
  int rc = s->sessRecvVerb(s, vb);
  if (rc != 0) return rc;
  for (;;) {
    const uint32_t code = sessVerbCode(vb);
    switch (code) {
    case VB_Confirm: rc = cuConfirmRespNum(s, TXN_VOTE_ABORT, 0); break;
    case VB_MediaMount:
      // With prompting off the offer gets no answer; rc is still 0 from the last receive and the
      // loop reads on.
      if (s->sessGetULong(s, sessRestoreMount) != 0) rc = cuMediaMountResp(s, TXN_VOTE_ABORT);
      break;
    // An EndTxn is answered but does not stop this drain, unlike cuWaitEndTxn; only
    // EndNoQueryRestore does.
    case VB_EndTxn: rc = cuEndTxnResp(s, TXN_VOTE_ABORT, 0); break;
    default: break;
    }
    if (rc != 0) {
      sessTracef(TF_SESSVERB, "cuWaitEndNoQueryRestore: reply to verb 0x%x failed, rc %d\n", code, rc);
      return rc;
    }
    psYield(0);
    if (code == VB_EndNoQueryRestore) return 0;
    rc = s->sessRecvVerb(s, vb);
    if (rc != 0) return rc;
  }
}

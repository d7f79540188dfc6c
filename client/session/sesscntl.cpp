// Sign-on and session control: checkSession, the sign-on sequence and its
// DES challenge, the retries and prompts around it, the server and session
// information for the front end, and reconnection after a lost connection.
// Changes of a stored password take turns between the processes of a node
// under the stored password's lock. Owns no state of its own beyond a call.
// Passwords, the session key and the challenge values never reach the trace
// or a log: only their lengths.

#include "sesscntl.h"

#include "trace.h"
#include "vdmsgnum.h"

#include "optinclex.h"

#include "cucommon.h"
#include "cumisc.h"
#include "pshooks.h"
#include "pssec.h"
#include "pswdf.h"
#include "sesslog.h"
#include "sesswire.h"
#include "srvsets.h"
#include "veqdes.h"
#include "veqdesut.h"
#include "vddate.h"
#include "vdrc.h"
#include "veqnls.h"
#include "winbase.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>

namespace {

constexpr int kMaxTries = 3;
constexpr uint32_t kUnlimitedRestart = 9999;
constexpr uint8_t kSessTypeRegister = 2, kSessTypeVerifier = 3, kSessTypeAdminVerifier = 8, kSessTypeLastNode = 5;

StoredPasswordRecord *storedRecord(sessObj *s) {
  return static_cast<StoredPasswordRecord *>(s->sessGetStoredPassword(s));
}

void notice(sessObj *s, uint16_t code, const char *text = nullptr) {
  UiRecord rec{};
  rec.notice.node = s->sessGetString(s, sessNodeName);
  rec.notice.code = code;
  rec.notice.text = text;
  // A notice asks for no answer.
  static_cast<void>(psUiCallback(UI_NOTICE, &rec));
}

// Fails the sign-on: a reply failure also keeps the SignOff from being sent.
int failSignOn(sessObj *s, int msgNo, int rc, bool replyFailed) {
  sessLogMsg(TF_SESSION, msgNo, std::to_string(rc));
  if (replyFailed) s->sessSetByte(s, sessCommError, 1);
  endSession(s);
  return rc;
}

void blockToWords(const uint8_t b[8], uint32_t *hi, uint32_t *lo) {
  *hi = sessGet4(b);
  *lo = sessGet4(b + 4);
}

// The challenge: proves the client knows the password, and that the server
// does, without either sending it. *answered tells whether the client's
// answer went out, after which the server sends its AuthResult.
int desChallenge(sessObj *s, bool *answered) {
  *answered = false;
  int rc = s->getPassword(s);
  if (rc != 0) return rc;
  char copy[66] = "";
  const char *pw = s->sessGetPassword(s);
  std::strncpy(copy, pw ? pw : "", 64);
  // A prompted password is stored only after the server has accepted it
  // (below), so a mistyped one never reaches the store; a stored one is
  // wiped from the session at once.
  StoredPasswordRecord *rec = storedRecord(s);
  const uint32_t toWrite = rec ? rec->toBeWritten : 0;
  if (rec) rec->toBeWritten = 0;
  // With nothing marked to write, this only wipes a stored password from
  // the session, which cannot fail.
  static_cast<void>(pswdWriteBack(s));
  if (rec) rec->toBeWritten = toWrite;


  DesObject *des = newDesObject();
  if (des == nullptr) {
    sessWipe(copy, sizeof copy);
    return RC_NO_MEMORY;
  }
  const size_t len = std::strlen(copy);
  sessUpperAscii(copy, len);
  cuTextToServer(s->sessGetByte(s, sessServerCodePage), copy, len);

  const uint8_t *chain = desSettings().chainValue;
  uint8_t p[8], k[8], r1[8], msg[16];
  if (len == 0 || des->digest(des, reinterpret_cast<uint8_t *>(copy), static_cast<uint32_t>(len), p) != 0) {
    sessWipe(copy, sizeof copy);
    freeDesObject(des);
    return RC_AUTH_FAILURE;
  }
  sessWipe(copy, sizeof copy);
  des->randomKey(des, k);
  des->randomKey(des, r1);
  uint32_t hi, lo;
  blockToWords(k, &hi, &lo);
  s->sessSetPair(s, hi, lo);
  if (sessTraceOn(TF_VERBINFO))
    sessTracef(TF_VERBINFO, "DES challenge: password key %d bytes, session key %d bytes, challenge %d bytes\n", 8, 8, 8);
  std::memcpy(msg, k, 8);
  std::memcpy(msg + 8, r1, 8);
  des->crypt(des, 1, p, chain, msg, 16);

  rc = cuSignOnAuth(s, msg, 16);
  if (rc != 0) {
    sessLogMsg(TF_SESSION, MSG_20042_AUTHENTICATION, std::to_string(rc));
    sessLogMsg(TF_SESSION, MSG_20043_AUTHENTICATION);
  } else {
    uint8_t *vb = s->sessGetVerbBuffer(s);
    rc = s->sessRecvVerb(s, vb);
    if (rc != 0) {
      sessLogMsg(TF_SESSION, MSG_20044_AUTHENTICATION, std::to_string(rc));
    } else if (sessVerbCode(vb) != VB_SignOnAuth) {
      sessLogMsg(TF_SESSION, MSG_20045_AUTHENTICATION, std::to_string(sessGet2(vb)));
      rc = RC_PROTOCOL_VIOLATION;
    } else {
      // The reply's data must be the 16 bytes E and R2, inside the verb.
      const uint32_t total = sessVerbLength(vb);
      const uint32_t off = total >= sonauth::kData ? sessGet2(vb + sonauth::kOffset) : 0;
      const uint32_t dlen = total >= sonauth::kData ? sessGet2(vb + sonauth::kLength) : 0;
      if (total < sonauth::kData || dlen != 16 || sonauth::kData + off + dlen > total) {
        s->sessSetByte(s, sessCommError, 1);
        rc = RC_AUTH_FAILURE;
      } else {
        uint8_t reply[16];
        std::memcpy(reply, vb + sonauth::kData + off, 16);
        des->crypt(des, 0, k, chain, reply, 16);
        uint8_t r2[8];
        std::memcpy(r2, reply + 8, 8);
        des->crypt(des, 1, k, chain, r2, 8);
        rc = cuSignOnAuth(s, r2, 8);
        *answered = rc == 0;
        if (rc != 0) {
          sessLogMsg(TF_SESSION, MSG_20048_AUTHENTICATION, std::to_string(rc));
          sessLogMsg(TF_SESSION, MSG_20049_AUTHENTICATION);
        } else if (std::memcmp(reply, r1, 8) != 0) {
          sessTraceMsg(TF_SESSION, MSG_20050_AUTHENTICATION);
          s->sessSetByte(s, sessCommError, 1);
          rc = RC_AUTH_FAILURE;
        } else {
          s->sessSetByte(s, sessAuthenticated, 1);
        }
        sessWipe(reply, sizeof reply);
        sessWipe(r2, sizeof r2);
      }
    }
  }
  sessWipe(p, sizeof p);
  sessWipe(k, sizeof k);
  sessWipe(r1, sizeof r1);
  sessWipe(msg, sizeof msg);
  freeDesObject(des);
  return rc;
}

// After the server accepted the password: store a prompted one.
void storeAcceptedPassword(sessObj *s) {
  StoredPasswordRecord *rec = storedRecord(s);
  if (rec == nullptr || !rec->toBeWritten) return;
  if (pswdWriteBack(s) != 0) notice(s, UI_NOTE_PW_NOT_STORED, "registry");
}

void setConnParams(sessObj *s) {
  const OptionValues *o = s->sessGetOptions(s);
  s->sessSetConnParams(s, o->tcpServerAddr, static_cast<uint32_t>(o->tcpPortNum), o->machineName,
                       static_cast<uint16_t>(o->commMethod), static_cast<uint32_t>(o->useExtendedDataVerb),
                       o->language);
}

void serverInformation(sessObj *s) {
  UiRecord rec{};
  UiServerInfoRec &r = rec.serverInfo;
  r.one = 1;
  r.serverName = s->sessGetString(s, sessServerName);
  r.serverText = s->sessGetString(s, sessServerText);
  s->sessGetServerVersion(s, &r.version, &r.release, &r.level, &r.sublevel);
  r.compression = s->sessGetByte(s, sessCompression);
  s->sessGetDate(s, sessServerDate, r.serverDate);
  s->sessGetDate(s, sessAuthDate, r.authDate);
  // Shown for information: there is nothing to answer.
  static_cast<void>(psUiCallback(UI_SERVER_INFO, &rec));
}

uint8_t verifierType(sessObj *s) {
  return s->sessGetByte(s, sessSessionType) > kSessTypeLastNode ? kSessTypeAdminVerifier : kSessTypeVerifier;
}

// The user gives the current and a new password; the change runs on a
// verifier session, which the server accepts for an expired password.
int promptNewPassword(sessObj *s) {
  char current[UI_PW_SIZE] = "", fresh[UI_PW_SIZE] = "";
  UiRecord rec{};
  rec.newPassword = {s->sessGetString(s, sessNodeName), current, fresh, UI_PW_SIZE};
  int rc = psUiCallback(UI_PW_EXPIRED, &rec);
  if (rc == 0) {
    current[UI_PW_SIZE - 1] = fresh[UI_PW_SIZE - 1] = '\0';
    if (current[0]) s->sessSetPassword(s, current);
    const uint8_t saved = s->sessGetByte(s, sessSessionType);
    s->sessSetByte(s, sessSessionType, verifierType(s));
    rc = openAndSignOn(s);
    if (rc == 0) rc = cuVerUpd(s, fresh);
    if (rc == 0) s->sessSetPassword(s, fresh);
    s->sessSetByte(s, sessSessionType, saved);
  }
  sessWipe(current, sizeof current);
  sessWipe(fresh, sizeof fresh);
  return rc;
}

// How long a process waits for another process of its node to finish
// changing the stored password (a verifier sign-on, the change and the
// store: a few round trips) before it goes on without the lock, as it would
// with no other process about: 60 seconds, or the number of milliseconds
// VLD_PASSWORD_LOCK_WAIT_MS holds (tests shorten it). A process that dies
// holding the lock releases it at once; only a hung one is waited out.
constexpr uint32_t kPasswordLockWaitMs = 60000;

uint32_t passwordLockWaitMs() {
  if (const char *v = std::getenv("VLD_PASSWORD_LOCK_WAIT_MS")) {
    char *end = nullptr;
    const unsigned long long ms = std::strtoull(v, &end, 10);
    if (end != v && *end == '\0' && *v != '-' && ms <= kPasswordLockWaitMs) return static_cast<uint32_t>(ms);
  }
  return kPasswordLockWaitMs;
}

// The node's stored-password lock for the rest of a block, when take is
// set; when it is not had in time the block goes on without it.
class StoredPasswordLock {
 public:
  explicit StoredPasswordLock(sessObj *s, bool take = true)
      : lock_(take ? psLockPasswordFile(s, passwordLockWaitMs()) : nullptr) {}
  ~StoredPasswordLock() { psUnlockPasswordFile(lock_); }
  StoredPasswordLock(const StoredPasswordLock &) = delete;
  StoredPasswordLock &operator=(const StoredPasswordLock &) = delete;

 private:
  PlatRegKeyLock *lock_;
};

// The stored value (read when `read` is set, else absent), wiped when the
// block ends.
struct PeekedPassword {
  explicit PeekedPassword(sessObj *s, bool read = true) {
    if (read) psPeekPasswordFile(s, &value);
  }
  ~PeekedPassword() { sessWipe(value.bytes, sizeof value.bytes); }
  PeekedPassword(const PeekedPassword &) = delete;
  PeekedPassword &operator=(const PeekedPassword &) = delete;
  StoredPasswordValue value{};
};

// Another process has replaced the stored password: the session signs on
// with that one (the provider reads it) instead of changing it again.
int useReplacedPassword(sessObj *s, uint8_t savedType) {
  s->sessClearPassword(s);
  s->sessSetByte(s, sessSessionType, savedType);
  sessTracef(TF_SESSION, "sessUpdatePassword(): the stored password was replaced by another process; using it.\n");
  return 0;
}

// Slot 12, PASSWORDACCESS generate: the client replaces an expired password
// by a generated one, tells the server and stores it. The processes of one
// node that meet the expiry together take turns under the stored password's
// lock. One that finds the stored password replaced since it met the expiry
// uses that one; one whose verifier sign-on fails deletes the stored
// password only while it is still the one it signed on with.
int sessUpdatePassword(sessObj *s) {
  const uint8_t saved = s->sessGetByte(s, sessSessionType);
  const PeekedPassword met(s);
  const StoredPasswordLock lock(s);
  const PeekedPassword current(s);
  if (psPasswordFileReplaced(met.value, current.value)) return useReplacedPassword(s, saved);
  s->sessSetByte(s, sessSessionType, kSessTypeVerifier);
  int rc = openAndSignOn(s);
  if (rc != 0) {
    s->sessClearPassword(s);
    if (psPasswordFileReplaced(current.value, PeekedPassword(s).value)) return useReplacedPassword(s, saved);
    psDeletePasswordFile(s);
    s->sessSetByte(s, sessSessionType, saved);
    return rc;
  }
  char fresh[9];
  pswdGenerate(fresh);
  rc = s->getPassword(s);
  if (rc == 0) rc = cuVerUpd(s, fresh);
  if (rc == 0) {
    s->sessSetPassword(s, fresh);
    s->sessSetULong(s, sessPwFromStore, 0);
    StoredPasswordRecord *r = storedRecord(s);
    pswdMarkToBeWritten(r);
    pswdMarkGenerated(r);
    if (pswdWriteBack(s) != 0) notice(s, UI_NOTE_PW_NOT_STORED, "registry");
  }
  sessWipe(fresh, sizeof fresh);
  s->sessSetByte(s, sessSessionType, saved);
  return rc;
}

int handleExpiredPassword(sessObj *s) {
  int rc = storedRecord(s) ? sessUpdatePassword(s) : promptNewPassword(s);
  if (rc != 0) {
    notice(s, UI_NOTE_PW_NOT_CHANGED);
    return rc;
  }
  notice(s, UI_NOTE_PW_CHANGED);
  s->sessClose(s);
  return openAndSignOn(s);
}

// Open registration: the user gives the new node's password and a contact.
int registerNode(sessObj *s) {
  char password[UI_PW_SIZE] = "", contact[UI_CONTACT_SIZE] = "";
  UiRecord rec{};
  rec.reg = {s->sessGetString(s, sessNodeName), password, UI_PW_SIZE, contact, UI_CONTACT_SIZE};
  int rc = psUiCallback(UI_REGISTER, &rec);
  password[UI_PW_SIZE - 1] = '\0';
  contact[UI_CONTACT_SIZE - 1] = '\0';
  if (rc == RC_ABORT_BY_USER) {
    s->sessClose(s);
    s->sessTerminate(s);
    return rc;
  }
  const uint8_t saved = s->sessGetByte(s, sessSessionType);
  if (rc == 0) {
    s->sessSetByte(s, sessSessionType, kSessTypeRegister);
    rc = openAndSignOn(s);
    if (rc == 0) rc = cuOpenReg(s, password, contact);
  }
  s->sessSetByte(s, sessSessionType, saved);
  s->sessClose(s);
  if (rc != 0) {
    sessWipe(password, sizeof password);
    notice(s, UI_NOTE_REG_FAILED);
    return rc;
  }
  s->sessSetPassword(s, password);
  sessWipe(password, sizeof password);
  StoredPasswordRecord *r = storedRecord(s);
  if (r) {
    pswdMarkToBeWritten(r);
    if (pswdWriteBack(s) != 0) notice(s, UI_NOTE_PW_NOT_STORED, "registry");
  }
  return openAndSignOn(s);
}

} // namespace

void sesscntlFillSlots(sessObj *s) {
  s->getPassword = promptPassword;
  s->promptPassword = promptPassword;
  s->sessSignOn = sessSignOn;
  s->sessUpdatePassword = sessUpdatePassword;
}

void endSession(sessObj *s) {
  if (s != nullptr) s->sessClose(s);
}

int isSessionAlive(sessObj *s) { return s->sessIsSignedOn(s) && cuPing(s) == 0 ? 1 : 0; }

int openAndSignOn(sessObj *s) {
  int rc = s->sessOpen(s);
  if (rc == 0) rc = s->sessSignOn(s);
  if (rc == 0 && s->sessGetString(s, sessQueryOwner)[0] == '\0')
    s->sessSetString(s, sessQueryOwner, s->sessGetString(s, sessOwner));
  return rc;
}

int promptPassword(sessObj *s) {
  const char *current = s->sessGetPassword(s);
  if (current && current[0]) return 0;
  char entered[UI_PW_SIZE] = "";
  UiRecord rec{};
  rec.password.node = s->sessGetString(s, sessNodeName);
  rec.password.password = entered;
  rec.password.size = UI_PW_SIZE;
  rec.password.userWord = s->sessGetUserWord(s);
  int rc = psUiCallback(UI_PASSWORD, &rec);
  entered[UI_PW_SIZE - 1] = '\0';
  if (rc == 0 && entered[0] == '\0') rc = RC_AUTH_FAILURE;
  if (rc == 0) s->sessSetPassword(s, entered);
  sessWipe(entered, sizeof entered);
  return rc;
}

int sessSignOn(sessObj *s) {
  int rc = cuIdentify(s);
  if (rc != 0) return failSignOn(s, 20013, rc, false);
  rc = cuIdentifyResp(s);
  // A reply that arrived whole but cannot be used leaves the connection
  // sound: the close still sends SignOff. A failed receive has closed it
  // already, with the communication-error flag set.
  if (rc != 0) return failSignOn(s, 20014, rc, false);
  if (!s->sessTestServerCap(s, 5) && s->sessGetULong(s, sessLargeBuffers)) {
    sessTraceMsg(TF_SESSION, MSG_20777_SERVER_DOES_NOT_TAKE);
    s->sessSetULong(s, sessLargeBuffers, 0);
  }
  pswdFormFileName(s);
  rc = cuSignOn(s);
  if (rc != 0) return failSignOn(s, 20015, rc, false);
  if (s->sessGetByte(s, sessSignOnKind) == 2 && s->sessTestServerCap(s, 6)) {
    rc = cuSignOnEhanched(s);
    if (rc != 0) return failSignOn(s, 20015, rc, false);
    rc = cuSignOnResp(s);
    if (rc != 0) return failSignOn(s, 20016, rc, true);
  }
  rc = cuGetSignOnResp(s);
  if (rc == RC_SIGNON_REJECT_BASE + sonresp::kReasonAcceptedStop) rc = 0;
  if (rc != 0) return failSignOn(s, 20016, rc, true);

  if (s->sessGetByte(s, sessSessionType) == kSessTypeRegister) return 0;
  const uint8_t auth = s->sessGetByte(s, sessAuthentication);
  if (auth == 0) {
    sessTraceMsg(TF_SESSION, MSG_20017_SIGN_ON);
    s->sessSetByte(s, sessAuthenticated, 0);
  } else if (auth == 1) {
    s->sessSetPair(s, 0, 0);
    sessTraceMsg(TF_VERBINFO, MSG_20018_SIGN_ON);
    bool answered = false;
    rc = desChallenge(s, &answered);
    if (rc != 0) {
      // The server's verdict on an answer it got is read before closing; a
      // malformed challenge reply got no answer, and no verdict will come.
      if (rc == RC_AUTH_FAILURE && answered && s->sessGetByte(s, sessCommError)) (void)cuAuthResult(s);
      return failSignOn(s, 20019, rc, false);
    }
  } else {
    sessLogMsg(TF_SESSION, MSG_20020_SIGN_ON, std::to_string(auth));
    endSession(s);
    return RC_PROTOCOL_VIOLATION;
  }
  rc = cuAuthResult(s);
  if (rc != 0) return failSignOn(s, 20021, rc, false);
  storeAcceptedPassword(s);
  return 0;
}

int startSession(sessObj *s) {
  const OptionValues *o = s->sessGetOptions(s);
  if (o == nullptr) return RC_INVALID_PARM;
  int clientType = 0;
  int rc = sessGetClientType(s, &clientType);
  if (rc != 0) return rc;
  if (s->sessIsUninit(s)) {
    char password[UI_PW_SIZE];
    std::snprintf(password, sizeof password, "%s", o->curVerifier);
    if (s->sessGetByte(s, sessSessionType) == 7 && clientType == ctGUIAdmin) password[0] = '\0';
    char node[UI_PW_SIZE];
    std::snprintf(node, sizeof node, "%s", o->machineName);
    UiRecord rec{};
    rec.signOn.node = node;
    rec.signOn.nodeSize = UI_PW_SIZE;
    rec.signOn.password = password;
    rec.signOn.passwordSize = UI_PW_SIZE;
    rec.signOn.promptFlag = o->passwordAccess == 1 ? 0 : 1;
    rec.signOn.userWord = s->sessGetUserWord(s);
    rc = psUiCallback(UI_SIGNON, &rec);
    if (rc == RC_ABORT_BY_USER) {
      sessWipe(password, sizeof password);
      return rc;
    }
    if (o->passwordAccess == 0 && password[0]) s->sessSetPassword(s, password);
    sessWipe(password, sizeof password);
    setConnParams(s);
    if (node[0] && std::strcmp(node, o->machineName) != 0) s->sessSetString(s, sessNodeName, node);
    rc = s->sessInit(s);
    if (rc != 0) return rc;
  }
  notice(s, UI_NOTE_SIGNON_START);
  StoredPasswordRecord *rec = storedRecord(s);
  if (rec) psStubZero();
  for (int tries = 0;;) {
    // The stored password as this attempt begins: a refusal deletes it only
    // while it is still that one.
    const PeekedPassword before(s, rec != nullptr);
    rc = openAndSignOn(s);
    if (rc == RC_SIGNON_PASSWORD_EXPIRED) {
      rc = handleExpiredPassword(s);
      break;
    }
    if (rc == RC_SIGNON_NOT_REGISTERED && s->sessGetByte(s, sessSessionType) <= kSessTypeLastNode) {
      const int type = clientType;
      if (s->sessGetByte(s, sessRegistration) == 1 && type != 5 && type != 7 && type != 8) rc = registerNode(s);
      break;
    }
    // After a rejected password, a new one that cannot be read (input at
    // its end) leaves the rejection as the cause.
    if (rc == RC_INPUT_FAILED && tries > 0) {
      rc = RC_AUTH_FAILURE;
      break;
    }
    if (rc == RC_AUTH_FAILURE) {
      s->sessClearPassword(s);
      if (rec == nullptr) {
        notice(s, UI_NOTE_AUTH_FAILED);
        if (++tries < kMaxTries) continue;
        break;
      }
      // One another process stored meanwhile is kept, and the sign-on below
      // takes it.
      if (!psPasswordFileReplaced(before.value, PeekedPassword(s).value)) psDeletePasswordFile(s);
      if (psStubOne() == 1) rc = openAndSignOn(s);
      break;
    }
    break;
  }
  if (rec) psStubZero();
  sessTracef(TF_TRUSTED, "Eff uid after disable = %d, rc=%d. \n", 0, rc);
  if (rc != 0) {
    endSession(s);
    return rc;
  }
  serverInformation(s);
  return 0;
}

int checkSession(sessObj *s, int full) {
  if (s == nullptr) return RC_INVALID_PARM;
  if (!isSessionAlive(s)) {
    const int rc = startSession(s);
    if (rc != 0) return rc;
    // A new sign-on fetches the node's policy set again.
    if (auto *pol = static_cast<PolicySetObj *>(s->sessGetPolicyObj(s))) polMarkStale(pol);
  }
  optionObject *opts = optGetCurrentObj();
  // The server's option set: its failures are traced and do not stop the
  // command.
  if (full == 1 && opts && s->sessTestServerCap(s, 6) && s->sessGetByte(s, sessSessionType) <= 5) {
    optFreeInclExcl(opts, SRC_SERVER | SRC_SRVFORCE);
    const int rc = optSendQuery(s);
    if (rc == RC_ABORT_NO_MATCH) {
      if (TR_CONFIG) trPrintf(__FILE__, __LINE__, "checkSession(): optSendQuery(): RC_ABORT_NO_MATCH\n");
    } else if (rc != 0) {
      if (TR_CONFIG) trLogPrintf(__FILE__, __LINE__, TF_CONFIG, "checkSession(): optSendQuery(): reasoncode = %d \n", rc);
      // A failure that closed the session leaves nothing to fetch the
      // policy set over: it is the check's failure.
      if (!s->sessIsSignedOn(s)) return rc;
    }
  }
  if (TR_CONFIG && opts && opts->optTraceAll) opts->optTraceAll(opts);
  if (full != 1) return 0;
  // The policy set: fetched while it is stale; a failure ends the session.
  auto *pol = static_cast<PolicySetObj *>(s->sessGetPolicyObj(s));
  if (!pol) {
    pol = new_PolicySetObj(opts ? opts->values : nullptr);
    if (!pol) return RC_NO_MEMORY;
    pol->polQueryPolicySet = polQueryPolicySet;
    s->sessSetPolicyObj(s, pol);
  }
  // The query node is another node only when it differs from the session's.
  const char *queryNode = s->sessGetString(s, sessQueryNode);
  const char *ownNode = s->sessGetString(s, sessNodeName);
  if (queryNode && ownNode && strcasecmp(queryNode, ownNode) == 0) queryNode = nullptr;
  const int rc = polQueryPolicySet(pol, s, queryNode && *queryNode ? queryNode : nullptr);
  if (rc != 0) {
    endSession(s);
    return rc;
  }
  polMarkFresh(pol);
  return 0;
}

int changeSessionPassword(sessObj *s, const char *oldPassword, const char *newPassword) {
  int clientType = 0;
  if (const int rc = sessGetClientType(s, &clientType); rc != 0) return rc;
  char current[UI_PW_SIZE] = "", fresh[UI_PW_SIZE] = "";
  std::snprintf(current, sizeof current, "%s", oldPassword ? oldPassword : "");
  std::snprintf(fresh, sizeof fresh, "%s", newPassword ? newPassword : "");
  UiRecord rec{};
  rec.newPassword = {s->sessGetString(s, sessNodeName), current, fresh, UI_PW_SIZE};
  int rc = current[0] && fresh[0] ? 0 : psUiCallback(UI_PW_CHANGE, &rec);
  current[UI_PW_SIZE - 1] = fresh[UI_PW_SIZE - 1] = '\0';
  if (rc != 0) {
    sessWipe(current, sizeof current);
    sessWipe(fresh, sizeof fresh);
    return rc;
  }
  if (current[0]) s->sessSetPassword(s, current);
  else s->sessClearPassword(s);
  sessWipe(current, sizeof current);
  s->sessClose(s);
  const uint8_t saved = s->sessGetByte(s, sessSessionType);
  s->sessSetByte(s, sessSessionType, verifierType(s));
  if (s->sessIsUninit(s)) {
    s->getPassword = promptPassword;
    setConnParams(s);
    rc = s->sessInit(s);
    if (rc != 0) {
      s->sessSetByte(s, sessSessionType, saved);
      sessWipe(fresh, sizeof fresh);
      return rc;
    }
  }
  bool failed;
  {
    // A stored password is changed under its lock, as an expired one is, so
    // that the change on the server and the store land between another
    // process's, never inside it. Released before the new sign-on below,
    // which may meet an expiry and take it again.
    const StoredPasswordLock lock(s, storedRecord(s) != nullptr);
    rc = openAndSignOn(s);
    if (rc == 0) rc = cuVerUpd(s, fresh);
    failed = rc != 0;
    if (!failed) {
      s->sessSetPassword(s, fresh);
      s->sessSetULong(s, sessPwFromStore, 0);
      StoredPasswordRecord *r = storedRecord(s);
      if (r) {
        pswdMarkToBeWritten(r);
        if (pswdWriteBack(s) != 0) notice(s, UI_NOTE_PW_NOT_STORED, "registry");
      }
      notice(s, UI_NOTE_PW_CHANGED);
      if (s->sessGetByte(s, sessAuthentication) == 0) notice(s, UI_NOTE_NO_AUTH);
    } else {
      s->sessClearPassword(s);
      notice(s, UI_NOTE_PW_NOT_CHANGED);
    }
  }
  sessWipe(fresh, sizeof fresh);
  s->sessClose(s);
  s->sessSetByte(s, sessSessionType, saved);
  const int start = startSession(s);
  if (failed && (clientType == 5 || clientType == 8)) return RC_AUTH_FAILURE;
  return failed ? rc : start;
}

void showSessionInfo(sessObj *s) {
  const bool on = s->sessIsSignedOn(s) != 0;
  char version[64] = "", date[64] = "";
  if (on) {
    uint16_t v, r, l, sl;
    s->sessGetServerVersion(s, &v, &r, &l, &sl);
    std::snprintf(version, sizeof version, "%u.%u.%u.%u", v, r, l, sl);
    // In the date and time formats the client shows every other date in.
    ServerDate d{};
    s->sessGetDate(s, sessAuthDate, reinterpret_cast<uint8_t *>(&d));
    dateFormatDateTime(&d, date);
  }
  // The server settings as the message repository words them.
  // The compression line shows the server's compression setting (1 the
  // client compresses, 2 it never does, else the client's option decides).
  char compression[64] = "", setting13[64] = "", setting14[64] = "";
  if (on) {
    const uint8_t c = s->sessGetByte(s, sessCompression);
    nlGetMsg(c == 1 ? MSG_11373_YES : c == 2 ? MSG_11374_NO : MSG_11375_CLIENT_DECIDES, compression, sizeof compression);
    nlGetMsg(s->sessGetByte(s, sessArchiveDelete) == 1 ? MSG_11373_YES : MSG_11374_NO, setting13, sizeof setting13);
    nlGetMsg(s->sessGetByte(s, sessServerSetting14) == 1 ? MSG_11373_YES : MSG_11374_NO, setting14, sizeof setting14);
  }
  UiRecord rec{};
  const char **t = rec.sessionInfo.texts;
  t[0] = on ? s->sessGetString(s, sessServerName) : "";
  t[1] = on ? s->sessGetString(s, sessServerText) : "";
  t[2] = version;
  t[3] = date;
  t[4] = compression;
  t[5] = setting13;
  t[6] = s->sessGetString(s, sessNodeName);
  t[7] = s->sessGetString(s, sessOwner);
  t[8] = s->sessGetString(s, sessQueryNode);
  t[9] = s->sessGetString(s, sessQueryOwner);
  rec.sessionInfo.serverSetting14 = setting14;
  // Shown for information: there is nothing to answer.
  static_cast<void>(psUiCallback(UI_SESSION_INFO, &rec));
}

// The wait before each reconnection attempt, in milliseconds:
// COMMRESTARTINTERVAL seconds, or the number VLD_RESTART_INTERVAL_MS holds
// (at most the option's own range), so that test runs take up a cut
// connection at once instead of waiting whole seconds.
static uint64_t restartIntervalMs(const OptionValues *o) {
  if (const char *v = std::getenv("VLD_RESTART_INTERVAL_MS")) {
    char *end = nullptr;
    const unsigned long long ms = std::strtoull(v, &end, 10);
    if (end != v && *end == '\0' && *v != '-' && ms <= 65535000ull) return ms;
  }
  return static_cast<uint64_t>(o->commRestartInterval) * 1000u;
}

int reconnectSession(sessObj *s, ReconnectFn callback, void *user) {
  const OptionValues *o = s->sessGetOptions(s);
  if (o == nullptr || o->commRestartDuration == 0) return RC_NO_RECONNECT;
  char text[64] = "";
  // The attempts made so far; each wait names the one it leads to.
  uint32_t attempts = 0;
  int rc = callback ? callback(s, kReconnStart, user, text, attempts) : RC_CONTINUE;
  if (rc != RC_CONTINUE) return rc;
  const bool unlimited = o->commRestartDuration == kUnlimitedRestart;
  sessTraceMsg(TF_SESSION, MSG_1809_CONNECTION_TO_SERVER_WAS);
  const uint64_t deadline = platElapsedMs() + static_cast<uint64_t>(o->commRestartDuration) * 60000u;
  bool done = false;
  for (;;) {
    // Wait out the interval, one second (or what is left of it) at a time.
    const uint64_t intervalEnd = platElapsedMs() + restartIntervalMs(o);
    rc = RC_CONTINUE;
    for (uint64_t now = platElapsedMs(); now < intervalEnd; now = platElapsedMs()) {
      Sleep(static_cast<DWORD>(intervalEnd - now < 1000u ? intervalEnd - now : 1000u));
      const uint64_t left = platElapsedMs() < intervalEnd ? (intervalEnd - platElapsedMs()) / 1000u : 0;
      std::snprintf(text, sizeof text, "%02u:%02u:%02u", static_cast<unsigned>(left / 3600),
                    static_cast<unsigned>(left / 60 % 60), static_cast<unsigned>(left % 60));
      rc = callback ? callback(s, kReconnTick, user, text, attempts + 1) : RC_CONTINUE;
      if (rc != RC_CONTINUE) break;
    }
    if (rc != RC_CONTINUE) break;
    rc = openAndSignOn(s);
    ++attempts;
    if (rc == 0 && s->sessGetULong(s, sessStopReconnect)) {
      s->sessSetULong(s, sessStopReconnect, 0);
      if (callback) callback(s, kReconnStopped, user, text, attempts);
      s->sessClose(s);
      rc = RC_SIGNON_REJECT_BASE + sonresp::kReasonAcceptedStop;
      break;
    }
    if (rc == 0) {
      s->sessSetLong(s, sessReconnects, s->sessGetLong(s, sessReconnects) + 1);
      done = true;
      break;
    }
    // The server refused (a password it does not take among them): trying
    // again cannot help. A connection that broke during the sign-on (a
    // server going down or coming up) is no refusal.
    if (rc > 0 && !(rc == RC_PROTOCOL_VIOLATION && s->sessGetByte(s, sessCommError))) break;
    if (!unlimited && platElapsedMs() >= deadline) break;
  }
  if (callback) callback(s, done ? kReconnDone : kReconnFailed, user, text, attempts);
  sessTraceMsg(TF_SESSION, done ? MSG_1810_CONNECTION_TO_SERVER_HAS : MSG_1811_CONNECTION_TO_SERVER_COULD);
  return rc < 0 ? RC_NO_RECONNECT : rc;
}

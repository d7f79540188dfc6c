// Session object and verb exchange: creation and deletion, the typed
// attributes, the state machine (every operation checks its next-state table
// first) and the moving of whole verbs over the comm object. Owns the private
// data, the verb buffer and the comm object. A received verb whose check
// byte or length is wrong is refused (136) and the connection closed; no
// verb is read past the caller's buffer.

#include "session.h"

#include "cuopt.h"
#include "vdmsgnum.h"
#include "veqpsqry.h"
#include "mempool.h"
#include "ntutil.h"
#include "pssec.h"
#include "sesscntl.h"
#include "pswdf.h"
#include "sesslog.h"
#include "sesswire.h"
#include "vdmem.h"
#include "vdrc.h"
#include "winbase.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <ctime>
#include <string>
#include <vector>

// The data behind s->priv, which the slot functions below read and write. It holds strings and a
// vector, so sessNew makes it with new and sessDelete releases it with delete, while verbBuffer
// and comm live in the pool and go with it. The char arrays keep a terminating zero within their
// size, so a 65-byte field carries at most 64 characters.
struct SessPrivate {
  uint32_t userWord = 0;
  std::string nodeName, platform, language, serverAddress; // attributes 5, 7, 6, 9
  void *storedPassword = nullptr;
  uint8_t *verbBuffer = nullptr;
  uint32_t verbBufferSize = 0;
  CommObj *comm = nullptr;
  int pool = -1;
  int32_t sharedId = 0;
  char serverName[65] = "";  // 34
  char serverText[33] = "";  // 33
  char signOnText[17] = "";  // 35
  char queryNode[65] = "";   // 38
  char queryOwner[65] = "";  // 39
  char owner[65] = "";       // 8
  uint32_t port = 0;
  uint8_t signOnKind = 0, sessionType = 0;
  uint16_t commMethod = 0;
  uint8_t attr12 = 0, attr1 = 0, attr2 = 0;
  uint32_t storedPwMode = 0, pwFromStore = 0;
  char password[65] = "";
  // 128 single-bit flags, numbered from the high bit of the first byte: flag 0 is 0x80 in byte 0,
  // flag 8 is 0x80 in byte 1. serverCaps is laid out the same way.
  uint8_t clientCaps[16] = {};
  uint8_t identifyByte = 0, codePage = 0;
  uint8_t serverDate[7] = {};
  uint16_t version[4] = {};
  uint8_t serverCaps[16] = {};
  uint8_t registration = 0, compression = 0, attr11 = 0, archiveDelete = 0, attr14 = 0, attr15 = 0, authentication = 0;
  uint16_t objectsPerTxn = 0, freeValue = 0;
  uint8_t eventVector[125] = {};
  int32_t commTimeout = 0;
  uint8_t authDate[7] = {};
  uint32_t largeBuffers = 0;
  uint8_t authenticated = 0;
  // Two 32-bit words, written by setPair and handed out in place by getPairPtr.
  uint32_t sessionKey[2] = {};
  // Index into the next-state tables, so it must stay within 0 to 4. checkState and sessClose test
  // the upper bound before they index with it.
  uint32_t state = sUninit;
  // commError is set when a load, read, write, flush or close fails or a received verb is refused.
  // While it is set sessClose sends no SignOff. A successful sessInit or sessOpen clears it.
  uint8_t commError = 0, spareFlag = 0;
  int32_t stampSec = 0, stampUsec = 0;
  // inProgress is 1 from takeStamp until the transfer ends, well or badly. For a received verb
  // that means until the last byte of its body is read.
  uint32_t inProgress = 0, stampDisable = 0, freeWord = 0, mountPrompt = 0, platformFlags = 0;
  // The verb whose header sessRecvVerbHead read: its code and total length,
  // and the bytes of its body still to be read (sessRecvVerbRest).
  uint32_t recvCode = 0, recvTotal = 0, recvLeft = 0;
  std::vector<const uint8_t *> events;
  uint32_t stopReconnect = 0;
  int32_t reconnects = 0;
  void *hookPtr = nullptr;
  void *policyObj = nullptr;
  const OptionValues *options = nullptr;
  uint8_t freeByte = 0;
  uint8_t buffer3[1024] = {};
  uint16_t triple[3] = {};
};

namespace {

// 125 bytes are 1000 bits, one for each message number from kFirstEventMsg to kLastEventMsg. The
// three constants must change together, or isEventLogged would index past the vector.
constexpr size_t kEventVectorSize = 125;
constexpr int kPoolIncrementKB = 40;
// Instrumentation states of the client around network transfers.
constexpr unsigned kInstrBeforeSend = 1, kInstrAfterSend = 2, kInstrBeforeRecv = 3, kInstrAfterRecv = 4;
constexpr int kLargePoolIncrementKB = 1032;
constexpr int kFirstEventMsg = 14000, kLastEventMsg = 14999;
constexpr uint8_t kSessionTypeBackup = 4;
constexpr uint8_t kSignOnKindNode = 2;
// A complete verb with no body: the length 0x0004 covers just the header, 0x14 is the SignOff code
// and the check byte ends it. sessClose sends it as it stands.
constexpr uint8_t kSignOff[4] = {0x00, 0x04, 0x14, kVerbMagic};
// Flag numbers, not a mask; sessNew turns them into bits. 0, 1, 3, 4, 5 and 7 make the first byte
// 0xDD, 8 and 9 make the second 0xC0.
const int kInitialClientCaps[] = {0, 1, 3, 4, 5, 7, 8, 9};

// Assertions stay active in the shipped programs: they go to the error log
// with the source and line, and the caller goes on with its failure value.
void sessAssertFailed(const char *expr, int line) {
  sessLogf(TF_SESSION, "Assertion failed: %s, file session.c, line %d\n", expr, line);
}
// Yields the condition as a bool, so a caller can test it and return its failure value in one
// statement. As a macro it logs the line of the check that failed, which a function could not see
// by itself.
#define SESS_ASSERT_T(cond, text) ((cond) ? true : (sessAssertFailed(text, __LINE__), false))

// Next-state tables, indexed by the current state; 4 is "illegal".
constexpr uint32_t kIllegal = sTRANSERR;
// Entry from sTRANSERR is legal too: sessInit is the one operation here whose table leads out of
// the error state.
constexpr uint32_t kInitTable[5] = {sInit, kIllegal, kIllegal, kIllegal, sInit};
// Only a session in sInit can be opened; sessOpen on a session not yet initialized, or already
// open, is an error.
constexpr uint32_t kOpenTable[5] = {kIllegal, sOpened, kIllegal, kIllegal, kIllegal};
constexpr uint32_t kOpenDoneTable[5] = {kIllegal, kIllegal, sSignedOn, kIllegal, kIllegal};
constexpr uint32_t kVerbTable[5] = {kIllegal, sInit, sOpened, sSignedOn, kIllegal};
// Closing what is not open succeeds and changes nothing. From sTRANSERR it is refused, so such a
// session has to go through sessInit first.
constexpr uint32_t kCloseTable[5] = {sUninit, sInit, sInit, sInit, kIllegal};
// An open session must be closed before it is terminated: sOpened and sSignedOn are illegal here.
constexpr uint32_t kTerminateTable[5] = {sUninit, sUninit, kIllegal, kIllegal, kIllegal};

// Does not check s, so callers test it for null first.
SessPrivate *P(sessObj *s) { return s->priv; }

// Stores the state and traces the change, but does not consult a table: the caller has already run
// checkState or picked a legal state.
void setState(sessObj *s, const char *op, uint32_t next) {
  const uint32_t old = P(s)->state;
  P(s)->state = next;
  sessTraceState(op, old, next, false);
}

// The state check every operation begins with. Returns false (after moving
// to sTRANSERR and logging msgNo) when the operation is illegal now.
bool checkState(sessObj *s, const uint32_t table[5], const char *op, int msgNo) {
  const uint32_t cur = P(s)->state;
  // Success leaves the state alone; the operation sets the new one itself once its work is done.
  // For example sessOpen in sInit finds kOpenTable[1] = sOpened and may go on, while in sSignedOn
  // it finds 4 and fails.
  if (cur <= sTRANSERR && table[cur] != kIllegal) return true;
  // A session already in sTRANSERR fails without a further log entry, so one mistake in the order
  // of calls does not fill the log with its consequences. A state above 4 also lands here and is
  // logged as "(unknown)".
  if (cur != sTRANSERR) {
    if (msgNo) sessLogMsg(TF_SESSION, msgNo, sessStateName(cur));
    sessTraceState(op, cur, sTRANSERR, true);
    P(s)->state = sTRANSERR;
  }
  return false;
}

// The callback is optional; without one the phases go nowhere.
void activity(sessObj *s, int phase) {
  if (s->activityCallback) s->activityCallback(phase, s->activityUserData);
}

void takeStamp(sessObj *s) {
  SessPrivate *p = P(s);
  // With stamps disabled inProgress is not raised either, so a reader of sessNetStamp sees no
  // transfer running.
  if (p->stampDisable) return;
  timespec ts{};
  // The monotonic clock does not jump when the system time is changed, so the stamp serves for
  // measuring elapsed time but is not a time of day.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  p->stampSec = static_cast<int32_t>(ts.tv_sec);
  p->stampUsec = static_cast<int32_t>(ts.tv_nsec / 1000);
  p->inProgress = 1;
}

// Cuts a value that is too long and ends it with a zero; a 33-byte field keeps the first 32
// characters. strncpy fills the rest with zeros, so nothing of a longer earlier value remains. The
// size must be that of the array, not of a pointer, and at least 1.
void copyField(char *field, size_t size, const char *value) {
  std::strncpy(field, value, size - 1);
  field[size - 1] = 0;
}

// Flag 9 is byte 1, mask 0x40. A number outside 0 to 127 counts as not set instead of reading
// beyond the 16 bytes.
bool capBit(const uint8_t *caps, int n) { return n >= 0 && n < 128 && (caps[n / 8] & (0x80u >> (n % 8))); }

// ---- slots of this module ----

uint8_t getSignOnByte(sessObj *s, int id) {
  if (!SESS_ASSERT_T(s != nullptr, "sessP != NULL")) return 0;
  if (id == sessSignOnByte1) return P(s)->attr1;
  if (id == sessSignOnByte2) return P(s)->attr2;
  SESS_ASSERT_T(false, "bFalse");
  return 0;
}

// Returns a pointer into the session, not a copy. Setting the same attribute again can move or
// overwrite the text, and sessDelete ends it, so a caller that needs it longer must copy it.
const char *getString(sessObj *s, int id) {
  if (!SESS_ASSERT_T(s != nullptr, "sessP != NULL")) return nullptr;
  SessPrivate *p = P(s);
  switch (id) {
  case sessNodeName: return p->nodeName.c_str();
  case sessLanguage: return p->language.c_str();
  case sessPlatform: return p->platform.c_str();
  case sessOwner: return p->owner;
  case sessServerAddress: return p->serverAddress.c_str();
  case sessServerText: return p->serverText;
  case sessServerName: return p->serverName;
  case sessSignOnText: return p->signOnText;
  case sessQueryNode: return p->queryNode;
  case sessQueryOwner: return p->queryOwner;
  // The capabilities are 16 raw bytes that may contain zeros; they must not be handled as a
  // terminated string.
  case sessClientCaps: return reinterpret_cast<const char *>(p->clientCaps);
  case sessServerCaps: return reinterpret_cast<const char *>(p->serverCaps);
  default: SESS_ASSERT_T(false, "bFalse"); return nullptr;
  }
}

// The pointer leads to the session's own 1024 bytes; the size is not reported, so the caller has
// to keep within it.
uint8_t *getBuffer(sessObj *s, int id) {
  if (!SESS_ASSERT_T(s != nullptr, "sessP != NULL")) return nullptr;
  if (id == sessBuffer) return P(s)->buffer3;
  SESS_ASSERT_T(false, "bFalse");
  return nullptr;
}

// An unknown id gives 0, which a valid attribute can hold too; only the assertion in the log tells
// them apart.
uint32_t getULong(sessObj *s, int id) {
  if (!SESS_ASSERT_T(s != nullptr, "sessP != NULL")) return 0;
  SessPrivate *p = P(s);
  switch (id) {
  case sessPwFromStore: return p->pwFromStore;
  case sessStoredPwMode: return p->storedPwMode;
  // The same id has two readings: here it gives the in-progress flag, through getLong the seconds
  // of the stamp.
  case sessNetStamp: return p->inProgress;
  case sessFreeWord37: return p->freeWord;
  case sessPlatformFlags: return p->platformFlags;
  case sessLargeBuffers: return p->largeBuffers;
  case sessRestoreMount: return p->mountPrompt;
  case sessStopReconnect: return p->stopReconnect;
  case sessStampDisable: return p->stampDisable;
  default: SESS_ASSERT_T(false, "bFalse"); return 0;
  }
}

// 255 stands for a null session or an unknown id, so it cannot be told from an attribute that
// really holds 255.
uint8_t getByte(sessObj *s, int id) {
  if (!SESS_ASSERT_T(s != nullptr, "sessP != NULL")) return 255;
  SessPrivate *p = P(s);
  switch (id) {
  case sessServerCodePage: return p->codePage;
  case sessServerSetting11: return p->attr11;
  case sessSignOnByte: return p->attr12;
  case sessArchiveDelete: return p->archiveDelete;
  case sessServerSetting14: return p->attr14;
  case sessServerSetting15: return p->attr15;
  case sessAuthentication: return p->authentication;
  case sessIdentifyByte: return p->identifyByte;
  case sessSessionType: return p->sessionType;
  case sessCompression: return p->compression;
  case sessRegistration: return p->registration;
  case sessSignOnKind: return p->signOnKind;
  case sessAuthenticated: return p->authenticated;
  case sessCommError: return p->commError;
  case sessStateAttr: return static_cast<uint8_t>(p->state);
  case sessFreeValue51: return p->freeByte;
  default: SESS_ASSERT_T(false, "bFalse"); return 255;
  }
}

uint16_t getUShort(sessObj *s, int id) {
  if (!SESS_ASSERT_T(s != nullptr, "sessP != NULL")) return 0xFFFF;
  SessPrivate *p = P(s);
  switch (id) {
  case sessObjectsPerTxn: return p->objectsPerTxn;
  case sessCommMethod: return p->commMethod;
  case sessFreeValue49: return p->freeValue;
  default: SESS_ASSERT_T(false, "bFalse"); return 0xFFFF;
  }
}

int32_t getLong(sessObj *s, int id) {
  if (!SESS_ASSERT_T(s != nullptr, "sessP != NULL")) return -1;
  SessPrivate *p = P(s);
  switch (id) {
  case sessNetStamp: return p->stampSec;
  case sessCommTimeout: return p->commTimeout;
  case sessReconnects: return p->reconnects;
  default: SESS_ASSERT_T(false, "bFalse"); return -1;
  }
}

// out must have room for 7 bytes. An unknown id fills it with zeros, whereas a null session leaves
// it untouched.
void getDate(sessObj *s, int id, uint8_t *out) {
  if (!SESS_ASSERT_T(s != nullptr, "sessP != NULL") || !out) return;
  if (id == sessServerDate) std::memcpy(out, P(s)->serverDate, 7);
  else if (id == sessAuthDate) std::memcpy(out, P(s)->authDate, 7);
  else std::memset(out, 0, 7);
}

void *getHookPtr(sessObj *s, int id) {
  if (!SESS_ASSERT_T(s != nullptr, "sessP != NULL")) return nullptr;
  return id == sessSchedHook ? P(s)->hookPtr : nullptr;
}

// Gives access to the live pair of words, so a later setPair shows through a pointer obtained
// earlier.
uint32_t *getPairPtr(sessObj *s) { return SESS_ASSERT_T(s != nullptr, "sessP != NULL") ? P(s)->sessionKey : nullptr; }
uint32_t getPort(sessObj *s) { return SESS_ASSERT_T(s != nullptr, "sessP != NULL") ? P(s)->port : 0; }
uint8_t *getVerbBuffer(sessObj *s) { return SESS_ASSERT_T(s != nullptr, "sessP != NULL") ? P(s)->verbBuffer : nullptr; }
uint32_t getUserWord(sessObj *s) { return SESS_ASSERT_T(s != nullptr, "sessP != NULL") ? P(s)->userWord : 0; }
CommObj *getCommObj(sessObj *s) { return SESS_ASSERT_T(s != nullptr, "sessP != NULL") ? P(s)->comm : nullptr; }

// Only s is checked: a session that sessNew returned has a comm object until sessDelete.
int getClientAddress(sessObj *s, char *out) {
  if (!SESS_ASSERT_T(s != nullptr, "sessP != NULL")) return 0;
  CommObj *c = P(s)->comm;
  return c->commFunc.commGetClientAddr(c, 3, out);
}

void setUserWord(sessObj *s, uint32_t v) {
  if (SESS_ASSERT_T(s != nullptr, "sessP != NULL")) P(s)->userWord = v;
}

// A null value is ignored and the attribute keeps what it had; to clear a text, pass an empty
// string.
void setString(sessObj *s, int id, const char *v) {
  if (!SESS_ASSERT_T(s != nullptr, "sessP != NULL") || !v) return;
  SessPrivate *p = P(s);
  switch (id) {
  case sessNodeName:
    p->nodeName = v;
    // Setting the node also resets the node queried, so a different sessQueryNode must be set
    // after sessNodeName or it is lost.
    copyField(p->queryNode, sizeof p->queryNode, v);
    break;
  case sessLanguage: p->language = v; break;
  case sessPlatform: p->platform = v; break;
  case sessOwner:
    copyField(p->owner, sizeof p->owner, v);
    // As with the node: the owner queried follows the owner, so sessQueryOwner has to be set
    // afterwards.
    copyField(p->queryOwner, sizeof p->queryOwner, v);
    break;
  case sessServerAddress: p->serverAddress = v; break;
  case sessServerText: copyField(p->serverText, sizeof p->serverText, v); break;
  case sessServerName: copyField(p->serverName, sizeof p->serverName, v); break;
  case sessSignOnText: copyField(p->signOnText, sizeof p->signOnText, v); break;
  case sessQueryNode: copyField(p->queryNode, sizeof p->queryNode, v); break;
  case sessQueryOwner: copyField(p->queryOwner, sizeof p->queryOwner, v); break;
  default: SESS_ASSERT_T(false, "bFalse"); break;
  }
}

// sessStoredPwMode can be read but not set here; it comes from the stored-password record in
// setupStoredPassword.
void setULong(sessObj *s, int id, uint32_t v) {
  if (!SESS_ASSERT_T(s != nullptr, "sessP != NULL")) return;
  SessPrivate *p = P(s);
  switch (id) {
  case sessPwFromStore: p->pwFromStore = v; break;
  case sessNetStamp: p->inProgress = v; break;
  case sessFreeWord37: p->freeWord = v; break;
  case sessPlatformFlags: p->platformFlags = v; break;
  case sessLargeBuffers: p->largeBuffers = v; break;
  case sessRestoreMount: p->mountPrompt = v; break;
  case sessStopReconnect: p->stopReconnect = v; break;
  case sessStampDisable: p->stampDisable = v; break;
  default: SESS_ASSERT_T(false, "bFalse"); break;
  }
}

// Takes fewer ids than getByte. The server's settings arrive together through setServerPolicy and
// sessSignOnByte through setSignOnBytes; asking for one of them here only logs an assertion.
// sessAuthentication can be set both ways.
void setByte(sessObj *s, int id, uint8_t v) {
  if (!SESS_ASSERT_T(s != nullptr, "sessP != NULL")) return;
  SessPrivate *p = P(s);
  switch (id) {
  case sessServerCodePage: p->codePage = v; break;
  case sessAuthentication: p->authentication = v; break;
  case sessIdentifyByte: p->identifyByte = v; break;
  case sessSessionType: p->sessionType = v; break;
  case sessSignOnKind: p->signOnKind = v; break;
  case sessAuthenticated: p->authenticated = v; break;
  case sessCommError: p->commError = v; break;
  // Puts the state in place with no table check and no trace, so the caller answers for the value
  // fitting the real condition of the connection.
  case sessStateAttr: p->state = v; break;
  case sessFreeValue51: p->freeByte = v; break;
  default: SESS_ASSERT_T(false, "bFalse"); break;
  }
}

void setUShort(sessObj *s, int id, uint16_t v) {
  if (!SESS_ASSERT_T(s != nullptr, "sessP != NULL")) return;
  if (id == sessCommMethod) P(s)->commMethod = v;
  else if (id == sessFreeValue49) P(s)->freeValue = v;
  else SESS_ASSERT_T(false, "bFalse");
}

// Of the ids getLong knows, only the reconnect count is set here. The timeout comes through
// setSignOnEValue and the stamp through takeStamp.
void setLong(sessObj *s, int id, int32_t v) {
  if (!SESS_ASSERT_T(s != nullptr, "sessP != NULL")) return;
  if (id == sessReconnects) P(s)->reconnects = v;
  else SESS_ASSERT_T(false, "bFalse");
}

// A date from a 32-bit word (its first four bytes) and the low 24 bits of a
// second (the remaining three), both in the record's byte order.
void setDate(sessObj *s, int id, uint32_t first, uint32_t rest) {
  if (!SESS_ASSERT_T(s != nullptr, "sessP != NULL")) return;
  uint8_t d[7];
  sessSet4(d, first);
  // The top byte of rest is dropped: 0x00171E2D gives 0x17, 0x1E and 0x2D in the last three
  // places.
  d[4] = static_cast<uint8_t>(rest >> 16);
  d[5] = static_cast<uint8_t>(rest >> 8);
  d[6] = static_cast<uint8_t>(rest);
  if (id == sessServerDate) std::memcpy(P(s)->serverDate, d, 7);
  else if (id == sessAuthDate) std::memcpy(P(s)->authDate, d, 7);
  else SESS_ASSERT_T(false, "bFalse");
}

void setHookPtr(sessObj *s, int id, void *v) {
  if (SESS_ASSERT_T(s != nullptr, "sessP != NULL") && id == sessSchedHook) P(s)->hookPtr = v;
}
void setSpareFlag(sessObj *s, uint8_t v) {
  if (SESS_ASSERT_T(s != nullptr, "sessP != NULL")) P(s)->spareFlag = v;
}
void setPair(sessObj *s, uint32_t a, uint32_t b) {
  if (!SESS_ASSERT_T(s != nullptr, "sessP != NULL")) return;
  P(s)->sessionKey[0] = a;
  P(s)->sessionKey[1] = b;
}

// Each output pointer may be null when the caller does not need that part. With a null session
// none of them is written.
void getServerVersion(sessObj *s, uint16_t *v, uint16_t *r, uint16_t *l, uint16_t *sl) {
  if (!SESS_ASSERT_T(s != nullptr, "sessP != NULL")) return;
  const uint16_t *x = P(s)->version;
  if (v) *v = x[0];
  if (r) *r = x[1];
  if (l) *l = x[2];
  if (sl) *sl = x[3];
}
void setServerVersion(sessObj *s, uint16_t v, uint16_t r, uint16_t l, uint16_t sl) {
  if (!SESS_ASSERT_T(s != nullptr, "sessP != NULL")) return;
  uint16_t *x = P(s)->version;
  x[0] = v, x[1] = r, x[2] = l, x[3] = sl;
}

void setEventVector(sessObj *s, const uint8_t *vec, uint32_t size) {
  if (!SESS_ASSERT_T(s != nullptr, "sessP != NULL")) return;
  // Cleared before the size is checked, so a vector of the wrong size leaves no event selected
  // instead of the previous choice.
  std::memset(P(s)->eventVector, 0, kEventVectorSize);
  if (size == kEventVectorSize && vec) {
    std::memcpy(P(s)->eventVector, vec, kEventVectorSize);
    return;
  }
  sessTracef(TF_SESSION, "Unable to set event vector, vector size %d does not agree with passed size %d\n",
             static_cast<int>(kEventVectorSize), static_cast<int>(size));
}

int isEventLogged(sessObj *s, int msgNo) {
  if (!SESS_ASSERT_T(s != nullptr, "sessP != NULL")) return 0;
  if (msgNo < kFirstEventMsg || msgNo > kLastEventMsg) return 0;
  const int bit = msgNo - kFirstEventMsg;
  // Message 14010 is bit 10: byte 1, mask 0x20. The last one, 14999, is bit 999: byte 124, mask
  // 0x01, the final bit of the vector.
  return (P(s)->eventVector[bit / 8] & (0x80u >> (bit % 8))) ? 1 : 0;
}

// Reads 16 bytes from caps whatever the caller has there; null leaves the earlier flags in place.
void setServerCaps(sessObj *s, const uint8_t *caps) {
  if (SESS_ASSERT_T(s != nullptr, "sessP != NULL") && caps) std::memcpy(P(s)->serverCaps, caps, 16);
}
int testServerCap(sessObj *s, int n) { return SESS_ASSERT_T(s != nullptr, "sessP != NULL") && capBit(P(s)->serverCaps, n) ? 1 : 0; }
// sessNew turns the client's flags on and this slot can only take them away. Flag 9 clears 0x40 in
// byte 1; a number out of range changes nothing.
void clearClientCap(sessObj *s, int n) {
  if (SESS_ASSERT_T(s != nullptr, "sessP != NULL") && n >= 0 && n < 128)
    P(s)->clientCaps[n / 8] &= static_cast<uint8_t>(~(0x80u >> (n % 8)));
}

// Hands out the live buffer, so clearPassword also empties what a holder of the pointer sees.
char *getPassword(sessObj *s) { return SESS_ASSERT_T(s != nullptr, "sessP != NULL") ? P(s)->password : nullptr; }

// Copies the 65-byte value and upper-cases it (single-byte letters).
void setPassword(sessObj *s, const char *v) {
  if (!SESS_ASSERT_T(s != nullptr, "sessP != NULL") || !v) return;
  char *pw = P(s)->password;
  // Clears all 65 bytes first, so the tail of a longer earlier password does not survive. It
  // follows that v must not point into this buffer, or the value would be gone before it is
  // copied.
  std::memset(pw, 0, sizeof P(s)->password);
  // Copies at most 64 characters; the last byte stays zero from the clearing above, which the
  // strlen below relies on.
  std::strncpy(pw, v, sizeof P(s)->password - 1);
  sessUpperAscii(pw, std::strlen(pw));
}

// Forgets the origin along with the text, so a password set later is not taken for one from the
// store.
void clearPassword(sessObj *s) {
  if (!SESS_ASSERT_T(s != nullptr, "sessP != NULL")) return;
  sessWipe(P(s)->password, sizeof P(s)->password);
  P(s)->pwFromStore = 0;
}

// Builds the stored-password record (PASSWORDACCESS generate): the password
// provider then reads the registry before it prompts.
int setupStoredPassword(sessObj *s) {
  if (!SESS_ASSERT_T(s != nullptr, "sessP != NULL")) return RC_INVALID_PARM;
  StoredPasswordRecord *r = nullptr;
  const int rc = psCreatePasswordFileObj(s, P(s)->pool, &r);
  if (rc != 0) return rc;
  P(s)->storedPassword = r;
  P(s)->storedPwMode = pswdGetMode(r);
  // Replaces the provider in the slot, so this has to run after sessFillSlots, as it does in
  // sessNew. It is reached only when the record was made; on failure the slot keeps the provider
  // it had.
  s->getPassword = pswdGetPassword;
  return 0;
}
void *getStoredPassword(sessObj *s) { return SESS_ASSERT_T(s != nullptr, "sessP != NULL") ? P(s)->storedPassword : nullptr; }

void setActivityCallback(sessObj *s, SessActivityFn fn, void *user) {
  if (!SESS_ASSERT_T(s != nullptr, "sessP != NULL")) return;
  s->activityCallback = fn;
  s->activityUserData = user;
}

// Resets the comm object's connection area through the method: a socket
// still held there is closed.
void getCommDetail(sessObj *s) {
  if (!SESS_ASSERT_T(s != nullptr, "sessP != NULL")) return;
  CommObj *c = P(s)->comm;
  c->commFunc.commAbort(c);
}

void setConnParams(sessObj *s, const char *server, uint32_t port, const char *node, uint16_t method,
                   uint32_t largeBuffers, const char *language) {
  if (!SESS_ASSERT_T(s != nullptr, "sessP != NULL")) return;
  // The texts go through setString, so a null one leaves the earlier value, and the node name also
  // resets the node queried.
  setString(s, sessServerAddress, server);
  P(s)->port = port;
  setString(s, sessNodeName, node);
  P(s)->commMethod = method;
  P(s)->largeBuffers = largeBuffers;
  setString(s, sessLanguage, language);
}

void setSignOnBytes(sessObj *s, uint8_t a1, uint8_t a2, uint8_t a12) {
  if (!SESS_ASSERT_T(s != nullptr, "sessP != NULL")) return;
  P(s)->attr1 = a1, P(s)->attr2 = a2, P(s)->attr12 = a12;
}

// seven must hold seven bytes, taken by position: the first is registration, the last
// authentication. A null pointer leaves the whole set as it was, the object count included.
void setServerPolicy(sessObj *s, const uint8_t *seven, uint16_t objects) {
  if (!SESS_ASSERT_T(s != nullptr, "sessP != NULL") || !seven) return;
  SessPrivate *p = P(s);
  p->registration = seven[0], p->compression = seven[1], p->attr11 = seven[2], p->archiveDelete = seven[3];
  p->attr14 = seven[4], p->attr15 = seven[5], p->authentication = seven[6];
  p->objectsPerTxn = objects;
}

// The value is kept as commTimeout, which getLong returns for sessCommTimeout.
void setSignOnEValue(sessObj *s, int32_t v) {
  if (SESS_ASSERT_T(s != nullptr, "sessP != NULL")) P(s)->commTimeout = v;
}
void setTriple(sessObj *s, uint16_t a, uint16_t b, uint16_t c) {
  if (!SESS_ASSERT_T(s != nullptr, "sessP != NULL")) return;
  P(s)->triple[0] = a, P(s)->triple[1] = b, P(s)->triple[2] = c;
}

// The state tests ask for one exact state. After a successful sessOpen the state is sSignedOn, so
// this gives 0 until sessSetOpened puts the session back to sOpened.
int isOpened(sessObj *s) { return SESS_ASSERT_T(s != nullptr, "sessP != NULL") && P(s)->state == sOpened; }
int isInit(sessObj *s) { return SESS_ASSERT_T(s != nullptr, "sessP != NULL") && P(s)->state == sInit; }
int isSignedOn(sessObj *s) { return SESS_ASSERT_T(s != nullptr, "sessP != NULL") && P(s)->state == sSignedOn; }
int isUninit(sessObj *s) { return SESS_ASSERT_T(s != nullptr, "sessP != NULL") && P(s)->state == sUninit; }
int isTransErr(sessObj *s) { return SESS_ASSERT_T(s != nullptr, "sessP != NULL") && P(s)->state == sTRANSERR; }

void *getPolicyObj(sessObj *s) { return SESS_ASSERT_T(s != nullptr, "sessP != NULL") ? P(s)->policyObj : nullptr; }
// sessDelete passes the object held at that time to delete_PolicySetObj, so the caller must not
// release it while it is set here. Replacing an object does not release the one before.
void setPolicyObj(sessObj *s, void *obj) {
  if (SESS_ASSERT_T(s != nullptr, "sessP != NULL")) P(s)->policyObj = obj;
}
// fn must not be null: the traces of sent and received verbs call the slot without a check.
void setVerbNameFn(sessObj *s, SessVerbNameFn fn) {
  if (SESS_ASSERT_T(s != nullptr, "sessP != NULL")) s->sessVerbName = fn;
}
const OptionValues *getOptions(sessObj *s) { return SESS_ASSERT_T(s != nullptr, "sessP != NULL") ? P(s)->options : nullptr; }

} // namespace

// ---- names

const char *sessStateName(uint32_t state) {
  // Indexed by the state value, so the order must follow the numbering of the states.
  static const char *const names[] = {"sUninit", "sInit", "sOpened", "sSignedOn", "sTRANSERR"};
  return state <= sTRANSERR ? names[state] : "(unknown)";
}

// Returns a constant text that the caller must not release. Takes the code as sessVerbCode gives
// it, which can exceed one byte, as 0x100 does.
const char *sessVerbName(uint32_t code) {
  struct Entry {
    uint32_t code;
    const char *name;
  };
  static const Entry names[] = {
      {0x03, "AuthDel"}, {0x04, "AuthQry"}, {0x07, "Data"}, {0x09, "Confirm"}, {0x0A, "ConfirmResp"},
      {0x0D, "ArchQryResp"}, {0x0E, "BackQryResp"}, {0x0F, "ArchDescQryResp"}, {0x11, "AuthResult"},
      {0x12, "BeginTxn"}, {0x13, "EndTxn"}, {0x14, "SignOff"}, {0x16, "SignOnAuth"}, {0x18, "Ping"},
      {0x1A, "SignOn"}, {0x1B, "SignOnEnhanced"}, {0x1C, "SignOnResp"}, {0x1D, "Identify"},
      {0x1E, "IdentifyResp"}, {0x1F, "SignOnEResp"}, {0x20, "CSQryPending"}, {0x21, "CSQryPendResp"},
      {0x22, "CSStartOp"}, {0x23, "CSResults"}, {0x24, "CSQrySchedules"}, {0x25, "CSQrySchedResp"},
      {0x27, "SignOnAsAdmin"}, {0x28, "SignOnAsAdminResp"}, {0x30, "MigrIns"}, {0x31, "MigrUpd"},
      {0x32, "MigrRebind"}, {0x33, "MigrDel"}, {0x34, "MigrQryAll"}, {0x35, "MigrQryItem"},
      {0x36, "MigrQryResp"}, {0x37, "MigrRtrv"}, {0x38, "MigrBeginData"}, {0x39, "MigrEndData"},
      {0x46, "ArchQry"}, {0x47, "BackQry"}, {0x48, "ObjRtrv"}, {0x49, "ObjRtrvPartial"},
      {0x50, "BeginObjData"}, {0x51, "EndObjData"}, {0x52, "PartialObjData"}, {0x53, "NoQueryRestore"},
      {0x54, "EndTxnResp"}, {0x55, "EndNoQueryRestore"}, {0x56, "ConfirmRespNum"}, {0x57, "MediaMount"},
      {0x58, "MediaMountResp"}, {0x59, "BackQryRespEnhanced2"}, {0x60, "BackActiveQry"},
      {0x61, "BackActiveQryResp"}, {0x62, "VB_RestoreQry"}, {0x63, "VB_RestoreQryResp"},
      {0x64, "CancelRestore"}, {0x70, "XIArchive"}, {0x71, "XIBackup"}, {0x72, "XISpaceMg"},
      {0x73, "XIAuth"}, {0x74, "XIFSImport"}, {0x75, "XIInsertResp"}, {0x76, "XIPrepExport"},
      {0x77, "XIPrepExportResp"}, {0x78, "XIQryDefn"}, {0x79, "XIQryDefnResp"}, {0x7A, "XIQryObject"},
      {0x7B, "XIQryObjectResp"}, {0x88, "ArchDel"}, {0x89, "ArchIns"}, {0x8A, "ArchUpd"},
      {0x8B, "ArchMigr"}, {0x8C, "BackDel"}, {0x8D, "BackIns"}, {0x8E, "BackMigr"}, {0x8F, "BackInsNorm"},
      {0x90, "BackRebind"}, {0x91, "BackUpd"}, {0x92, "ArchInsNorm"}, {0x93, "MigrInsNorm"},
      {0x94, "BackUpdAttr"}, {0xA0, "PSQry"}, {0xA1, "PSQryResp"}, {0xA2, "OptQry"}, {0xA3, "OptQryResp"},
      {0xB0, "FSAdd"}, {0xB1, "FSUpd"}, {0xB2, "FSDel"}, {0xB3, "FSQry"}, {0xB4, "FSQryResp"},
      {0xC1, "AuthDef"}, {0xC2, "AuthQryResp"}, {0xC3, "ArchQryRespEnhanced2"}, {0xC4, "BeginTxnEnhanced"},
      {0xDA, "VerUpd"}, {0xDD, "OpenReg"}, {0xE0, "EventLog"}, {0xF0, "AdmCmd"}, {0xF1, "AdmCmdResp"},
      {0x100, "ExtendedData"},
  };
  // Stops the build when an entry is dropped or added by mistake; change the number together with
  // the table.
  static_assert(sizeof names / sizeof names[0] == 101, "101 verb names");
  for (const auto &e : names)
    if (e.code == code) return e.name;
  return "(Unknown)";
}

// An illegal change goes to the error log and a normal one to the trace only; the message is the
// same for both.
void sessTraceState(const char *op, uint32_t oldState, uint32_t newState, bool illegal) {
  if (illegal) sessLogMsg(TF_SESSION, MSG_20051_SESSION_STATE, op, sessStateName(oldState), sessStateName(newState));
  else sessTraceMsg(TF_SESSION, MSG_20051_SESSION_STATE, op, sessStateName(oldState), sessStateName(newState));
}

// A code byte of kVerbExtended is only a marker, and the real code then stands in a four-byte
// field. That is how 0x100 can be carried. The extended header must already be in the buffer, so
// sessRecvVerbHead calls this only after reading it.
uint32_t sessVerbCode(const uint8_t *v) {
  return v[vhdr::kCode] == kVerbExtended ? sessGet4(v + vhdr::kExtType) : v[vhdr::kCode];
}

// The length counts the header as well as the body. The extended form has a four-byte length
// because two bytes end at 65535.
uint32_t sessVerbLength(const uint8_t *v) {
  return v[vhdr::kCode] == kVerbExtended ? sessGet4(v + vhdr::kExtLength) : sessGet2(v + vhdr::kLength);
}

// Changes only a to z and does not depend on the locale, so the same password always gives the
// same bytes. Letters outside ASCII stay as they are.
void sessUpperAscii(char *text, size_t len) {
  for (size_t i = 0; i < len; ++i)
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
}

void sessWipe(void *p, size_t n) {
  // Writing through a volatile pointer keeps the compiler from dropping the clearing as useless
  // when the memory is released right after it.
  volatile uint8_t *b = static_cast<volatile uint8_t *>(p);
  for (size_t i = 0; i < n; ++i) b[i] = 0;
}

void sessSetVerbHeader(uint8_t *v, size_t total, uint32_t code) {
  // A length the 16-bit field cannot carry is recorded as 0, never cut to its
  // low bits: sessSendVerb refuses such a verb instead of sending a frame the
  // server would read as a different, shorter one.
  if (!SESS_ASSERT_T(total <= 0xFFFF, "total <= 0xFFFF")) total = 0;
  // A total of 70000 would be cut to 4464 by the cast; the check above has made it 0, which is
  // below any header size. The short header is the only form written here, so the code must fit
  // one byte as well.
  sessSet2(v + vhdr::kLength, static_cast<uint16_t>(total));
  v[vhdr::kCode] = static_cast<uint8_t>(code);
  v[vhdr::kMagic] = kVerbMagic;
}

uint32_t sessVerbBufferSize(sessObj *s) { return SESS_ASSERT_T(s != nullptr, "sessP != NULL") ? P(s)->verbBufferSize : 0; }

// ---- creation and deletion

void sessFillSlots(sessObj *s) {
  // Callers outside reach the session through these slots, and some are replaced later, such as
  // the password provider and the verb names. Within this module sessClose and sessFlushEvent call
  // sessSendVerb directly, so a replaced send slot does not affect them.
  s->sessInit = sessInit;
  s->sessOpen = sessOpen;
  s->sessRecvVerb = sessRecvVerb;
  s->sessSendVerb = sessSendVerb;
  s->sessFlushVerb = sessFlushVerb;
  s->sessClose = sessClose;
  s->sessTerminate = sessTerminate;
  s->sessCacheEvent = sessCacheEvent;
  s->sessFlushEvent = sessFlushEvent;
  // Slots 9 to 11 (password provider, prompt, sign-on sequence) belong to
  // the sign-on control module.
  sesscntlFillSlots(s);
  s->sessGetSignOnByte = getSignOnByte;
  s->sessGetString = getString;
  s->sessGetBuffer = getBuffer;
  s->sessGetULong = getULong;
  s->sessGetByte = getByte;
  s->sessGetUShort = getUShort;
  s->sessGetLong = getLong;
  s->sessGetDate = getDate;
  s->sessGetHookPtr = getHookPtr;
  s->sessGetPairPtr = getPairPtr;
  s->sessGetPort = getPort;
  s->sessGetVerbBuffer = getVerbBuffer;
  s->sessGetUserWord = getUserWord;
  s->sessGetCommObj = getCommObj;
  s->sessGetClientAddress = getClientAddress;
  s->sessSetOpened = sessSetOpened;
  s->sessSetUserWord = setUserWord;
  s->sessSetString = setString;
  s->sessSetULong = setULong;
  s->sessSetByte = setByte;
  s->sessSetUShort = setUShort;
  s->sessSetLong = setLong;
  s->sessSetDate = setDate;
  s->sessSetHookPtr = setHookPtr;
  s->sessSetSpareFlag = setSpareFlag;
  s->sessSetPair = setPair;
  s->sessGetServerVersion = getServerVersion;
  s->sessSetServerVersion = setServerVersion;
  s->sessSetEventVector = setEventVector;
  s->sessIsEventLogged = isEventLogged;
  s->sessSetServerCaps = setServerCaps;
  s->sessTestServerCap = testServerCap;
  s->sessClearClientCap = clearClientCap;
  s->sessGetPassword = getPassword;
  s->sessSetPassword = setPassword;
  s->sessClearPassword = clearPassword;
  s->sessSetupStoredPassword = setupStoredPassword;
  s->sessGetStoredPassword = getStoredPassword;
  s->sessSetActivityCallback = setActivityCallback;
  s->sessGetCommDetail = getCommDetail;
  s->sessSetConnParams = setConnParams;
  s->sessSetSignOnBytes = setSignOnBytes;
  s->sessSetServerPolicy = setServerPolicy;
  s->sessSetSignOnEValue = setSignOnEValue;
  s->sessSetTriple = setTriple;
  s->sessIsOpened = isOpened;
  s->sessIsInit = isInit;
  s->sessIsSignedOn = isSignedOn;
  s->sessIsUninit = isUninit;
  s->sessIsTransErr = isTransErr;
  s->sessGetPolicyObj = getPolicyObj;
  s->sessSetPolicyObj = setPolicyObj;
  s->sessVerbName = sessVerbName;
  s->sessSetVerbNameFn = setVerbNameFn;
  s->sessGetOptions = getOptions;
}

sessObj *sessNew(const OptionValues *options) {
  // The options are required, since the sizes below come from them. The session keeps the pointer
  // and not a copy, so the options must outlive it.
  if (!options) return nullptr;
  const int pool = mempoolCreate(options->useExtendedDataVerb ? kLargePoolIncrementKB : kPoolIncrementKB);
  if (!SESS_ASSERT_T(pool != MEMPOOL_INVALID, "mempool != MEMPOOL_INVALID")) return nullptr;
  sessObj *s = static_cast<sessObj *>(vdmemCalloc(1, sizeof(sessObj), __FILE__, __LINE__));
  // The private data holds texts of any length and the event list; it is
  // kept beside the pool and goes with it in sessDelete.
  SessPrivate *p = s ? new (std::nothrow) SessPrivate() : nullptr;
  // Covers both failed allocations, as p is also null when s is. The pool is released by hand
  // because sessDelete needs a complete session.
  if (!p) {
    if (s) vdmemFree(s, __FILE__, __LINE__);
    mempoolDestroy(pool);
    return nullptr;
  }
  // The slots are filled before new_CommObj receives the session and before setupStoredPassword
  // replaces one of them.
  sessFillSlots(s);
  s->priv = p;
  s->chunkList = mempoolGetChunkList(pool);
  p->pool = pool;
  p->sharedId = mempoolGetSharedId(pool);
  p->state = sUninit;
  p->options = options;
  p->sessionType = kSessionTypeBackup;
  p->signOnKind = kSignOnKindNode;
  p->stopReconnect = 0;
  p->platform = psGetOSName();
  for (int bit : kInitialClientCaps) p->clientCaps[bit / 8] |= static_cast<uint8_t>(0x80u >> (bit % 8));
  // The same option chose the pool increment above; the buffer and the pool's growth step are
  // meant to be changed together.
  p->verbBufferSize = options->useExtendedDataVerb ? kLargeVerbBufferSize : kVerbBufferSize;
  p->verbBuffer = static_cast<uint8_t *>(mempoolAlloc(pool, p->verbBufferSize));
  // Without a buffer no comm object is made, so the single test below catches the failure of
  // either.
  p->comm = p->verbBuffer ? new_CommObj(pool, s) : nullptr;
  if (!p->comm) {
    delete p;
    vdmemFree(s, __FILE__, __LINE__);
    // Takes the verb buffer with it when only the comm object failed, so the buffer needs no
    // release of its own.
    mempoolDestroy(pool);
    return nullptr;
  }
  std::memset(p->verbBuffer, 0, p->verbBufferSize);
  // Comes last because the record needs the pool and the finished slots. By now the session is
  // complete, so sessDelete can undo everything.
  if (options->passwordAccess == 1 && setupStoredPassword(s) != 0) {
    sessDelete(s);  // a session that cannot give the password its option promises is not made
    return nullptr;
  }
  return s;
}

// The type is derived from the owner in the options, not from the session's own owner attribute.
int sessGetClientType(sessObj *s, int *out) {
  if (!SESS_ASSERT_T(s != nullptr, "sessP != NULL") || out == nullptr) return RC_INVALID_PARM;
  const OptionValues *o = P(s)->options;
  return o ? optGetClientType(o->owner, out) : RC_INVALID_PARM;
}

void sessDelete(sessObj *s) {
  // Null is accepted, so a caller can delete without testing the result of sessNew.
  if (!s) return;
  SessPrivate *p = s->priv;
  if (p) {
    CommObj *c = p->comm;
    // This aborts without a SignOff. A caller that wants an orderly end calls sessClose first. It
    // must come before mempoolDestroy, because the comm object lies in the pool.
    if (c && c->slots.abort) c->slots.abort(c); // a connection still open goes with the session
    // The password is wiped while the private data still exists; delete alone would leave the text
    // in the freed memory.
    clearPassword(s);
    delete_PolicySetObj(static_cast<PolicySetObj *>(p->policyObj));
    // Cached events that were never sent are owned here.
    for (const uint8_t *v : p->events) vdmemFree(const_cast<uint8_t *>(v), __FILE__, __LINE__);
    // The number is copied out because p is gone by the time the pool is destroyed.
    const int pool = p->pool;
    delete p;
    mempoolDestroy(pool); // verb buffer and comm object go with the pool
  }
  vdmemFree(s, __FILE__, __LINE__);
}

// ---- the state machine and the exchange

int sessInit(sessObj *s) {
  if (!SESS_ASSERT_T(s != nullptr, "sessP != NULL")) return RC_INVALID_PARM;
  // Legal from sUninit and, as a fresh start, from sTRANSERR. The communication method must have
  // been set beforehand, since it decides what commLoad loads.
  if (!checkState(s, kInitTable, "sessInit", MSG_20052_SESSINIT_IS_NOT_ALLOWED)) return RC_PROTOCOL_VIOLATION;
  SessPrivate *p = P(s);
  CommObj *c = p->comm;
  sessTraceMsg(TF_SESSION, MSG_20001_SESSINIT);
  // A failure here is only traced and the load goes on; commLoad decides whether sessInit
  // succeeds.
  if (setCommInfo(c, p->options, p->commMethod) != 0) sessTracef(TF_SESSION, "Error returned from setCommInfo().\n");
  c->largeBuffers = p->largeBuffers;
  c->commError = p->commError;
  if (!SESS_ASSERT_T(c->commFunc.commLoad != NULL, "commObj->commFunc.commLoad != NULL")) return RC_SYSTEM_ERROR;
  const int rc = c->commFunc.commLoad(c, p->commMethod);
  if (rc != 0) {
    sessLogf(TF_SESSION, "sessInit(): commLoad returned %d.\n", rc);
    // The state is not changed on this path, so the caller can call sessInit again, for example
    // with another method.
    p->commError = 1;
    return rc;
  }
  p->commError = 0;
  setState(s, "sessInit", sInit);
  sessTraceMsg(TF_SESSION, MSG_20006_SESSINIT);
  return 0;
}

int sessOpen(sessObj *s) {
  if (!SESS_ASSERT_T(s != nullptr, "sessP != NULL")) return RC_INVALID_PARM;
  if (!checkState(s, kOpenTable, "sessOpen", MSG_20007_SESSOPEN_IS_NOT_ALLOWED)) return RC_PROTOCOL_VIOLATION;
  SessPrivate *p = P(s);
  CommObj *c = p->comm;
  sessTraceMsg(TF_SESSION, MSG_20009_SESSOPEN);
  // Repeated from sessInit, so the comm object receives the options and the method as they stand
  // at this open.
  if (setCommInfo(c, p->options, p->commMethod) != 0) sessTracef(TF_SESSION, "Error returned from setCommInfo().\n");
  if (!SESS_ASSERT_T(c->commFunc.commOpen != NULL, "commObj->commFunc.commOpen != NULL")) return RC_SYSTEM_ERROR;
  const int rc = c->commFunc.commOpen(c);
  if (rc != 0) {
    sessLogMsg(TF_SESSION, MSG_20010_CONNECTION_TO_SERVER_COULD, std::to_string(rc));
    // Closing after a failure: the failure is what the caller gets.
    static_cast<void>(sessClose(s));
    return rc;
  }
  setState(s, "sessOpen", sOpened);
  sessTraceMsg(TF_SESSION, MSG_20012_SESSOPEN);
  sessTraceMsg(TF_SESSION, MSG_20022_SESSOPEN);
  // kOpenDoneTable[sOpened] is sSignedOn, so the session counts as signed on as soon as the
  // connection stands, before a sign-on verb has been exchanged. A caller that has to tell the two
  // apart can use sessSetOpened.
  setState(s, "sessOpen", kOpenDoneTable[sOpened]);
  // Forgets an earlier failure, so a later sessClose takes leave with SignOff again.
  p->commError = 0;
  return 0;
}

// A verb asked of a session whose connection failed and was closed: the
// session is lost (a negative code, which the callers take up with the
// reconnection the options allow), not a fault in the order of verbs.
static int notAllowed(sessObj *s) {
  const SessPrivate *p = P(s);
  return p->commError && p->state == sInit ? RC_COMM_ABORTED : RC_PROTOCOL_VIOLATION;
}

// A verb the session refuses on receipt: the connection is closed without
// SignOff and the caller gets 136.
static int refuseReceived(sessObj *s, const uint8_t *hdr, const char *why) {
  sessLogf(TF_SESSVERB, "sessRecvVerb(): %s\n", why);
  sessLogf(TF_SESSION, "sessRecvVerb(): length=%04x, verb=%02x,magic=%02x\n", sessGet2(hdr), hdr[vhdr::kCode],
           hdr[vhdr::kMagic]);
  // Set before sessClose, which would otherwise send SignOff over a connection whose data can no
  // longer be followed.
  P(s)->commError = 1;
  // Closing after a failure: the failure is what the caller gets.
  static_cast<void>(sessClose(s));
  return RC_PROTOCOL_VIOLATION;
}

// The common end of a read that failed. The header flag only selects the messages; the comm
// method's own code goes back unchanged, and the connection is closed by the time the caller sees
// it.
static int failedRead(sessObj *s, int rc, bool header) {
  sessTraceMsg(TF_SESSVERB, header ? MSG_20762_SESSRECVVERB : MSG_20764_SESSRECVVERB);
  if (header) sessTraceMsg(TF_SESSVERB, MSG_20763_SESSRECVVERB);
  sessLogMsg(TF_SESSION, header ? MSG_20024_RECEIVING_VERB_HEADER_FROM : MSG_20025_RECEIVING_VERB_BODY_FROM, std::to_string(rc));
  P(s)->inProgress = 0;
  // Must precede sessClose, or it would try to send SignOff on the broken connection.
  P(s)->commError = 1;
  // Closing after a failure: the failure is what the caller gets.
  static_cast<void>(sessClose(s));
  return rc;
}

// The end of a received verb: its trace, the activity back to idle and the
// next state.
static void recvDone(sessObj *s) {
  // Runs once for each verb read to its end: from sessRecvVerbHead when there is no body,
  // otherwise from the sessRecvVerbRest call that takes the last byte.
  SessPrivate *p = P(s);
  if (TR_FLAG(TF_INSTR_CLIENT)) trInstrClient(kInstrAfterRecv);
  p->inProgress = 0;
  // The verb's display name is looked up only for a trace that shows it.
  if (sessTraceOn(TF_SESSVERB))
    sessTraceMsg(TF_SESSVERB, MSG_20765_SESSRECVVERB, p->recvTotal, p->recvCode, s->sessVerbName(p->recvCode));
  activity(s, kActivityIdle);
  p->state = kVerbTable[p->state];
}

int sessRecvVerbHead(sessObj *s, uint8_t *buf, uint32_t size) {
  if (!SESS_ASSERT_T(s != nullptr, "sessP != NULL")) return RC_INVALID_PARM;
  if (!checkState(s, kVerbTable, "sessRecvVerb", MSG_20023_SESSRECVVERB_IS_NOT_ALLOWED)) return notAllowed(s);
  SessPrivate *p = P(s);
  CommObj *c = p->comm;
  if (!SESS_ASSERT_T(c->commFunc.commRead != NULL, "commObj->commFunc.commRead != NULL")) return RC_SYSTEM_ERROR;
  // Room for the extended header is asked for even when a short verb arrives, because the form is
  // known only after the first bytes are in the buffer.
  if (!buf || size < kVerbHeaderExtSize) return RC_INVALID_PARM;
  // The bytes of the verb before would be taken for this one's header.
  if (!SESS_ASSERT_T(p->recvLeft == 0, "the body of the verb before is read")) return RC_INVALID_PARM;
  takeStamp(s);
  if (TR_FLAG(TF_INSTR_CLIENT)) trInstrClient(kInstrBeforeRecv);
  sessTraceMsg(TF_SESSVERB, MSG_20761_SESSRECVVERB);
  activity(s, kActivityReceiving);

  int rc = c->commFunc.commRead(c, buf, kVerbHeaderSize);
  if (rc != 0) return failedRead(s, rc, true);
  sessTracef(TF_SESSION, "sessRecvVerb(): length=%04x, verb=%02x, magic=%02x\n", sessGet2(buf), buf[vhdr::kCode],
             buf[vhdr::kMagic]);
  // Checked before the length is used: without the check byte these bytes are not a verb header
  // and their length means nothing.
  if (buf[vhdr::kMagic] != kVerbMagic) return refuseReceived(s, buf, "Invalid verb received.");

  size_t header = kVerbHeaderSize;
  if (buf[vhdr::kCode] == kVerbExtended) {
    // Reads only what the extended header has beyond the short one and places it directly behind,
    // so buf then holds one continuous header.
    rc = c->commFunc.commRead(c, buf + kVerbHeaderSize, kVerbHeaderExtSize - kVerbHeaderSize);
    if (rc != 0) return failedRead(s, rc, true);
    header = kVerbHeaderExtSize;
  }
  const uint32_t total = sessVerbLength(buf);
  // A length that does not even cover its header, or that would run past
  // the buffer, is refused like a wrong check byte.
  if (total < header) return refuseReceived(s, buf, "Verb length smaller than its header.");
  // A verb that exactly fills the buffer is accepted. The whole length is compared although only
  // the header is read here, since sessRecvVerbN puts the body in the same buffer.
  if (total > size) return refuseReceived(s, buf, "Verb longer than the receive buffer.");
  p->recvCode = sessVerbCode(buf);
  p->recvTotal = total;
  p->recvLeft = static_cast<uint32_t>(total - header);
  // A verb that is only a header is complete at this point. Otherwise the activity stays at
  // receiving and inProgress stays set until sessRecvVerbRest has read the body.
  if (p->recvLeft == 0) recvDone(s);
  return 0;
}

// Reads the body in one piece or several: with 96 bytes left, calls for 32 and 64 leave 64 and
// then 0, and the second ends the verb. The body must be read to its end before the next
// sessRecvVerbHead, which refuses to start otherwise.
int sessRecvVerbRest(sessObj *s, uint8_t *to, uint32_t n) {
  if (!SESS_ASSERT_T(s != nullptr, "sessP != NULL")) return RC_INVALID_PARM;
  SessPrivate *p = P(s);
  // Tested before the pointer, so asking for nothing succeeds even with a null buffer.
  // sessRecvVerbN depends on this for verbs without a body.
  if (n == 0) return 0;
  // Nothing is read and the connection stays open; the caller can ask again with a smaller count.
  if (!to || n > p->recvLeft) return RC_INVALID_PARM;  // more than the verb has left
  CommObj *c = p->comm;
  const int rc = c->commFunc.commRead(c, to, n);
  if (rc != 0) {
    // sessClose clears this too, but not when it turns the call away because of the state; a
    // leftover count would block the next verb.
    p->recvLeft = 0;
    return failedRead(s, rc, false);
  }
  p->recvLeft -= n;
  if (p->recvLeft == 0) recvDone(s);
  return 0;
}

// Reads a whole verb into one buffer. A failure from either half is returned as it came, with
// nothing left for the caller to read.
int sessRecvVerbN(sessObj *s, uint8_t *buf, uint32_t size) {
  const int rc = sessRecvVerbHead(s, buf, size);
  if (rc != 0) return rc;
  const uint32_t left = P(s)->recvLeft;
  // Total minus what is left is the size of the header just read, short or extended, so the body
  // lands directly behind it.
  return sessRecvVerbRest(s, buf + (P(s)->recvTotal - left), left);
}

// There is no size parameter: buf must hold sessVerbBufferSize(s) bytes, however short the
// expected verb is.
int sessRecvVerb(sessObj *s, uint8_t *buf) {
  if (!SESS_ASSERT_T(s != nullptr, "sessP != NULL")) return RC_INVALID_PARM;
  return sessRecvVerbN(s, buf, P(s)->verbBufferSize);
}

int sessSendVerb(sessObj *s, const uint8_t *verb) {
  if (!SESS_ASSERT_T(s != nullptr, "sessP != NULL")) return RC_INVALID_PARM;
  if (!checkState(s, kVerbTable, "sessSendVerb", MSG_20027_SESSSENDVERB_IS_NOT_ALLOWED)) return notAllowed(s);
  SessPrivate *p = P(s);
  CommObj *c = p->comm;
  if (!SESS_ASSERT_T(c->commFunc.commWrite != NULL, "commObj->commFunc.commWrite != NULL")) return RC_SYSTEM_ERROR;
  // A verb too short for its own header is refused before anything is said
  // of a send (see sessSetVerbHeader): the activity stays idle.
  const uint32_t total = sessVerbLength(verb);
  if (total < kVerbHeaderSize) return RC_PROTOCOL_VIOLATION;
  activity(s, kActivitySending);
  takeStamp(s);
  if (TR_FLAG(TF_INSTR_CLIENT)) trInstrClient(kInstrBeforeSend);
  const uint32_t code = sessVerbCode(verb);
  if (sessTraceOn(TF_SESSVERB)) sessTraceMsg(TF_SESSVERB, MSG_20768_SESSSENDVERB, total, code, s->sessVerbName(code));
  const int rc = c->commFunc.commWrite(c, verb, total);
  if (TR_FLAG(TF_INSTR_CLIENT)) trInstrClient(kInstrAfterSend);
  // Cleared before the result is looked at, so the flag falls on failure too.
  p->inProgress = 0;
  if (rc != 0) {
    sessTraceMsg(TF_SESSVERB, MSG_20772_SESSSENDVERB);
    sessTraceMsg(TF_SESSVERB, MSG_20773_SESSSENDVERB);
    sessLogMsg(TF_SESSION, MSG_20028_SENDING_VERB_TO_SERVER, std::to_string(rc));
    // Must be set before sessClose. Otherwise sessClose would send SignOff through this same
    // function, which would fail and close again, and so on.
    p->commError = 1;
    // Closing after a failure: the failure is what the caller gets.
    static_cast<void>(sessClose(s));
    return rc;
  }
  if (sessTraceOn(TF_SESSVERB)) sessTraceMsg(TF_SESSVERB, MSG_20770_SESSSENDVERB, total, code, s->sessVerbName(code));
  activity(s, kActivityIdle);
  p->state = kVerbTable[p->state];
  return 0;
}

// Sends a verb while the comm object knows which part of it is secret. The range is kept in the
// comm object because the send slot has no parameter for it.
int sessSendSecretVerb(sessObj *s, const uint8_t *verb, uint32_t secretOff, uint32_t secretLen) {
  if (!SESS_ASSERT_T(s != nullptr, "sessP != NULL")) return RC_INVALID_PARM;
  CommObj *c = P(s)->comm;
  if (c != nullptr) {
    c->dumpSecretOff = secretOff;
    c->dumpSecretLen = secretLen;
  }
  const int rc = s->sessSendVerb(s, verb);
  c = P(s)->comm;
  // Taken back whatever the send returned, so the range does not apply to the next verb, where
  // those bytes would be something else.
  if (c != nullptr) c->dumpSecretOff = c->dumpSecretLen = 0;
  return rc;
}

// Has the comm method pass on what it still holds after sessSendVerb. It fails the same way as a
// send: the connection is closed and the method's code returned.
int sessFlushVerb(sessObj *s) {
  if (!SESS_ASSERT_T(s != nullptr, "sessP != NULL")) return RC_INVALID_PARM;
  if (!checkState(s, kVerbTable, "sessFlushVerb", MSG_20030_SESSFLUSHVERB_IS_NOT_ALLOWED)) return notAllowed(s);
  SessPrivate *p = P(s);
  CommObj *c = p->comm;
  if (!SESS_ASSERT_T(c->commFunc.commFlush != NULL, "commObj->commFunc.commFlush != NULL")) return RC_SYSTEM_ERROR;
  activity(s, kActivitySending);
  takeStamp(s);
  const int rc = c->commFunc.commFlush(c);
  if (rc != 0) {
    p->inProgress = 0;
    sessLogMsg(TF_SESSION, MSG_20031_FLUSHING_VERBS_TO_SERVER, std::to_string(rc));
    // Keeps the sessClose below from sending a SignOff, which would only fail on the same
    // connection.
    p->commError = 1;
    // Closing after a failure: the failure is what the caller gets.
    static_cast<void>(sessClose(s));
    return rc;
  }
  p->inProgress = 0;
  sessTraceMsg(TF_SESSION, MSG_20032_SESSFLUSHVERB);
  activity(s, kActivityIdle);
  p->state = kVerbTable[p->state];
  return 0;
}

int sessClose(sessObj *s) {
  if (!SESS_ASSERT_T(s != nullptr, "sessP != NULL")) return RC_INVALID_PARM;
  SessPrivate *p = P(s);
  // Tests the table itself instead of calling checkState, so a refused close neither logs nor
  // moves the session to sTRANSERR.
  if (p->state > sTRANSERR || kCloseTable[p->state] == kIllegal) return RC_PROTOCOL_VIOLATION;
  p->recvLeft = 0;  // what was left of a verb goes with the connection
  activity(s, kActivityIdle);
  // No connection is open in these states, so there is no SignOff and no commClose, and the result
  // is 0. A second close in a row ends here.
  if (p->state == sUninit || p->state == sInit) {
    p->state = kCloseTable[p->state];
    sessTraceMsg(TF_SESSION, MSG_20036_SESSCLOSE);
    return 0;
  }
  // SignOff goes only over a sound connection. The functions that close after a failure set
  // commError first and so skip this step.
  if (!p->commError) {
    sessTraceMsg(TF_SESSION, MSG_20034_SESSCLOSE);
    // A failed send closes the connection from inside sessSendVerb; the
    // state is then sInit and the flush below is not tried.
    if (sessSendVerb(s, kSignOff) == 0) (void)sessFlushVerb(s);  // the connection closes below either way
  }
  // Tested again because a failed SignOff has already closed the session and set sInit. The state
  // changes before commClose, so the session can be opened again even if that call fails.
  if (p->state == sOpened || p->state == sSignedOn) setState(s, "sessClose", sInit);
  CommObj *c = p->comm;
  // Tells the comm method whether the connection ends in order or after a failure.
  c->commError = p->commError;
  const int rc = c->commFunc.commClose(c);
  if (rc != 0) {
    sessLogMsg(TF_SESSION, MSG_20035_CLOSING_CONNECTION_TO_SERVER, std::to_string(rc));
    // The flag outlives the close; the next successful sessOpen or sessInit clears it.
    p->commError = 1;
    return rc;
  }
  sessTraceMsg(TF_SESSION, MSG_20036_SESSCLOSE);
  return 0;
}

// The last step of the cycle sessInit, sessOpen, verbs, sessClose, sessTerminate. Called on an
// open session it does not close the connection but fails and leaves the session in sTRANSERR.
int sessTerminate(sessObj *s) {
  if (!SESS_ASSERT_T(s != nullptr, "sessP != NULL")) return RC_INVALID_PARM;
  if (!checkState(s, kTerminateTable, "sessTerminate", MSG_20037_SESSTERMINATE_IS_NOT_ALLOWED)) return RC_PROTOCOL_VIOLATION;
  sessTraceMsg(TF_SESSION, MSG_20038_SESSTERMINATE);
  sessTraceMsg(TF_SESSION, MSG_20040_SESSTERMINATE);
  setState(s, "sessTerminate", sUninit);
  // The count belongs to the session just ended; the next one starts from 0.
  P(s)->reconnects = 0;
  return 0;
}

// Changes the state without a table check or a trace and does not touch the connection, so it is
// for a session whose connection is already open.
void sessSetOpened(sessObj *s) {
  if (SESS_ASSERT_T(s != nullptr, "sessP != NULL")) P(s)->state = sOpened;
}

int sessCacheEvent(sessObj *s, const uint8_t *verb) {
  if (!SESS_ASSERT_T(s != nullptr, "sessP != NULL")) return RC_INVALID_PARM;
  sessTracef(TF_ENTER, "Entering function: sessCacheEvent()\n");
  // The list owns the verb (a tracked allocation) and frees it once sent.
  P(s)->events.push_back(verb);
  return 0;
}

int sessFlushEvent(sessObj *s) {
  if (!SESS_ASSERT_T(s != nullptr, "sessP != NULL")) return RC_INVALID_PARM;
  sessTracef(TF_ENTER, "Entering function: sessFlushEvent()\n");
  std::vector<const uint8_t *> events;
  // Takes the whole list over before sending. An event cached while the loop runs goes into the
  // emptied list and waits for the next flush, so it cannot upset the iteration.
  events.swap(P(s)->events);
  for (const uint8_t *v : events) {
    (void)sessSendVerb(s, v);
    // Freed whether or not the send worked: an event that could not be sent is dropped, not kept
    // for another try, and the function still returns 0.
    vdmemFree(const_cast<uint8_t *>(v), __FILE__, __LINE__);
  }
  return 0;
}

// Sign-on verbs and the text conventions every verb body follows. Builders
// write into the session's verb buffer and refuse texts that would not fit
// it; parsers read the reply in the verb buffer, check its fixed part and
// descriptors against its length first, and copy texts out cut to their
// attribute fields. Never translates a wildcard byte.

#include "cucommon.h"

#include "commopt.h"
#include "cutxn.h"
#include "cuvar.h"
#include "pktsd.h"
#include "sesslog.h"
#include "veqdes.h"
#include "veqdesut.h"
#include "sesswire.h"
#include "vdrc.h"
#include "winbase.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Runs the sign-on conversation with the server, the password change and the ping, and holds the
// text conversions that verb bodies use. Builders and parsers share the session's verb buffer, so
// receiving a reply overwrites the verb last built there. cuIdentifyResp stores the server's code
// page, which the later builders and parsers read, so it has to run before the sign-on texts are
// built. Replies other than the ping pass through recvExpected, and their texts through
// cuVerbText, before their values are stored in the session.
constexpr uint8_t kWildStar = 0x18, kWildQuestion = 0x19;

// ASCII to EBCDIC, one row per high hex digit; EBCDIC to ASCII is its inverse.
const uint8_t kAsciiToEbcdic[256] = {
    0x00, 0x01, 0x02, 0x03, 0x37, 0x2D, 0x2E, 0x2F, 0x16, 0x05, 0x25, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x3C, 0x3D, 0x32, 0x26, 0x18, 0x19, 0x3F, 0x27, 0x22, 0x1D, 0x35, 0x1F,
    0x40, 0x5A, 0x7F, 0x7B, 0x5B, 0x6C, 0x50, 0x7D, 0x4D, 0x5D, 0x5C, 0x4E, 0x6B, 0x60, 0x4B, 0x61,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x5E, 0x4C, 0x7E, 0x6E, 0x6F,
    0x7C, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6,
    0xD7, 0xD8, 0xD9, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xAD, 0xE0, 0xBD, 0x5F, 0x6D,
    0x79, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96,
    0x97, 0x98, 0x99, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xC0, 0x4F, 0xD0, 0xA1, 0x07,
    0x43, 0x20, 0x21, 0x1C, 0x23, 0xEB, 0x24, 0x9B, 0x71, 0x28, 0x38, 0x49, 0x90, 0xBA, 0xEC, 0xDF,
    0x45, 0x29, 0x2A, 0x9D, 0x72, 0x2B, 0x8A, 0x9A, 0x67, 0x56, 0x64, 0x4A, 0x53, 0x68, 0x59, 0x46,
    0xEA, 0xDA, 0x2C, 0xDE, 0x8B, 0x55, 0x41, 0xFE, 0x58, 0x51, 0x52, 0x48, 0x69, 0xDB, 0x8E, 0x8D,
    0x73, 0x74, 0x75, 0xFA, 0x15, 0xB0, 0xB1, 0xB3, 0xB4, 0xB5, 0x6A, 0xB7, 0xB8, 0xB9, 0xCC, 0xBC,
    0xAB, 0x3E, 0x3B, 0x0A, 0xBF, 0x8F, 0x3A, 0x14, 0xA0, 0x17, 0xCB, 0xCA, 0x1A, 0x1B, 0x9C, 0x04,
    0x34, 0xEF, 0x1E, 0x06, 0x08, 0x09, 0x77, 0x70, 0xBE, 0xBB, 0xAC, 0x54, 0x63, 0x65, 0x66, 0x62,
    0x30, 0x42, 0x47, 0x57, 0xEE, 0x33, 0xB6, 0xE1, 0xCD, 0xED, 0x36, 0x44, 0xCE, 0xCF, 0x31, 0xAA,
    0xFC, 0x9E, 0xAE, 0x8C, 0xDD, 0xDC, 0x39, 0xFB, 0x80, 0xAF, 0xFD, 0x78, 0x76, 0xB2, 0x9F, 0xFF,
};

// The inverse is built on the first call and kept for the life of the program, so the pointer may
// be held. It is a true inverse only while each code occurs once in the table above: a duplicate
// would overwrite one entry and leave another at 0.
const uint8_t *ebcdicToAscii() {
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[kAsciiToEbcdic[i]] = static_cast<uint8_t>(i);
    return t;
  }();
  return table.data();
}

void translate(const uint8_t *table, char *buf, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    // The cast matters where char is signed: a byte from 0x80 up would otherwise index before the
    // table.
    const uint8_t c = static_cast<uint8_t>(buf[i]);
    // Wildcard marks pass unchanged whatever the table holds for them, so a marked pattern can be
    // translated in either direction.
    if (c != kWildStar && c != kWildQuestion) buf[i] = static_cast<char>(table[c]);
  }
}

// The ASCII flag wins when both are set, and ASCII is also the answer when neither is.
int objNameCodePage() {
  if (TEST_FLAG_ON(TSF_ASCIIOBJNAMES)) return CP_ASCII;
  return TEST_FLAG_ON(TSF_EBCDICOBJNAMES) ? CP_EBCDIC : CP_ASCII;
}

int outOfSequence(sessObj *, int line, uint32_t code) {
  sessTracef(TF_SESSVERB, "cucommon.c(%d): out of sequence verb received: 0x%x\n", line, code);
  return RC_PROTOCOL_VIOLATION;
}

// Returns the same code as outOfSequence; only the trace tells a wrong verb from a short or
// inconsistent one.
int malformed(int line, const char *verb) {
  sessTracef(TF_SESSVERB, "cucommon.c(%d): malformed %s refused.\n", line, verb);
  return RC_PROTOCOL_VIOLATION;
}

// Receives one verb and checks that it is `want` with at least `fixed`
// bytes. On success `total` is its length.
int recvExpected(sessObj *s, uint32_t want, size_t fixed, uint32_t &total, int line, const char *name) {
  uint8_t *vb = s->sessGetVerbBuffer(s);
  int rc = s->sessRecvVerb(s, vb);
  if (rc != 0) return rc;
  const uint32_t code = sessVerbCode(vb);
  // The code is compared before the length because `fixed` is the size of the expected verb and
  // means nothing for another one.
  if (code != want) return outOfSequence(s, line, code);
  total = sessVerbLength(vb);
  // From here on a caller may read its fixed fields without further length checks. The texts
  // behind them still need cuVerbText.
  if (total < fixed) return malformed(line, name);
  return 0;
}

// Copies out a text of a received verb. False when the text would run past
// the verb.
bool readDescriptor(const uint8_t *vb, uint32_t total, size_t fixed, size_t desc, std::string &out) {
  // The text is copied so that it can be translated without changing the received verb, and so
  // that it gains the terminator the string setters rely on.
  const uint8_t *text = nullptr;
  size_t len = 0;
  if (!cuVerbText(vb, total, fixed, desc, &text, &len)) return false;
  out.assign(reinterpret_cast<const char *>(text), len);
  return true;
}

// A date of a received verb: its first four bytes as one word, the
// remaining three as the low 24 bits of a second, as the date setter takes
// them.
void setDateFrom(sessObj *s, int id, const uint8_t *d) {
  // The last three bytes 0x0C, 0x1E, 0x2D, for example, become 0x000C1E2D.
  s->sessSetDate(s, id, sessGet4(d), (static_cast<uint32_t>(d[4]) << 16) | (d[5] << 8) | d[6]);
}

int sendHeaderOnly(sessObj *s, uint8_t code) {
  uint8_t *vb = s->sessGetVerbBuffer(s);
  sessSetVerbHeader(vb, kVerbHeaderSize, code);
  return s->sessSendVerb(s, vb);
}

// Works on its own copy, so the session string or local it was given stays in the client's code
// page.
std::string toServer(sessObj *s, std::string t) {
  cuTextToServer(s->sessGetByte(s, sessServerCodePage), t.data(), t.size());
  return t;
}

const char *yesNoCd(uint8_t v) { return v == 1 ? "Yes" : v == 2 ? "No" : "CD"; }
const char *yesNo(uint8_t v) { return v == 1 ? "Yes" : "No"; }

} // namespace

const uint8_t *cuEbcdicToAsciiTable() { return ebcdicToAscii(); }

void cuSetCoreSteps() {
  commSetCoreSteps();
  // Hands over a pointer to the static table, not a copy, which works because that table is never
  // freed.
  pkSetEbcdicToAscii(cuEbcdicToAsciiTable());
}

// ---- conventions

void cuMarkWildcards(char *buf, size_t len) {
  // Characters are single bytes in the code pages this client runs with;
  // the string-function vector will step over double-byte characters.
  for (size_t i = 0; i < len; ++i) {
    // The text "a*b?" becomes the bytes 61 18 62 19: same length, so offsets already recorded
    // still hold. Run this before translating to the server's code page.
    if (buf[i] == '*') buf[i] = static_cast<char>(kWildStar);
    else if (buf[i] == '?') buf[i] = static_cast<char>(kWildQuestion);
  }
}

// Any code page other than CP_EBCDIC leaves the text as it is.
void cuTextToServer(uint8_t codePage, char *buf, size_t len) {
  if (codePage == CP_EBCDIC) translate(kAsciiToEbcdic, buf, len);
}

void cuTextFromServer(uint8_t codePage, char *buf, size_t len) {
  if (codePage == CP_EBCDIC) translate(ebcdicToAscii(), buf, len);
}

int cuNameToServer(char *buf, size_t len) {
  const int cp = objNameCodePage();
  cuTextToServer(static_cast<uint8_t>(cp), buf, len);
  // The code page used is returned so that a caller can tell whether the bytes were changed to
  // EBCDIC.
  return cp;
}

int cuNameFromServer(char *buf, size_t len) {
  const int cp = objNameCodePage();
  cuTextFromServer(static_cast<uint8_t>(cp), buf, len);
  return cp;
}

bool cuVerbText(const uint8_t *vb, uint32_t total, size_t fixed, size_t desc, const uint8_t **data, size_t *len) {
  // Keeps total - fixed below from wrapping. The descriptor itself must lie inside the fixed part,
  // as it is read without a check of its own.
  if (fixed > total) return false;
  // A descriptor is two bytes of offset, counted from the end of the fixed part, then two bytes of
  // length.
  const size_t off = sessGet2(vb + desc), n = sessGet2(vb + desc + 2);
  // Subtracting keeps the test free of overflow. With total 60 and fixed 43 there are 17 text
  // bytes: offset 10 with length 7 passes, length 8 is refused. On a refusal the outputs are left
  // untouched.
  if (off > total - fixed || n > total - fixed - off) return false;
  *data = vb + fixed + off;
  *len = n;
  return true;
}

// ---- sign-on verbs

int cuIdentify(sessObj *s) { return sendHeaderOnly(s, VB_Identify); }

int cuIdentifyResp(sessObj *s) {
  using namespace idresp;
  uint32_t total = 0;
  int rc = recvExpected(s, VB_IdentifyResp, kFixed, total, __LINE__, "IdentifyResp");
  if (rc != 0) return rc;
  const uint8_t *vb = s->sessGetVerbBuffer(s);
  std::string name, text;
  // Both texts are checked before the first setter runs, so a malformed reply leaves the session
  // as it was.
  if (!readDescriptor(vb, total, kFixed, kName, name) || !readDescriptor(vb, total, kFixed, kText, text))
    return malformed(__LINE__, "IdentifyResp");
  // The reply's own texts are already in the code page it announces, so the value is used here as
  // well as stored.
  const uint8_t cp = vb[kCodePage];
  s->sessSetByte(s, sessIdentifyByte, vb[kServerByte]);
  s->sessSetByte(s, sessServerCodePage, cp);
  setDateFrom(s, sessServerDate, vb + kDate);
  cuTextFromServer(cp, name.data(), name.size());
  cuTextFromServer(cp, text.data(), text.size());
  s->sessSetString(s, sessServerName, name.c_str());
  s->sessSetString(s, sessServerText, text.c_str());
  s->sessSetServerVersion(s, sessGet2(vb + kVersion), sessGet2(vb + kRelease), sessGet2(vb + kLevel),
                          sessGet2(vb + kSublevel));
  s->sessSetServerCaps(s, vb + kCaps);
  sessTracef(TF_VERBINFO, "IdentifyResp: server %s, code page %d\n", s->sessGetString(s, sessServerName), cp);
  return 0;
}

// The owner sent in SignOn: the session's own owner for the programming
// interface without PASSWORDACCESS GENERATE; otherwise the owner-name hook
// answers first, and in this system it always does, so the owner is empty.
static std::string signOnOwner(sessObj *s) {
  const OptionValues *o = s->sessGetOptions(s);
  const char *owner = s->sessGetString(s, sessOwner);
  int type = -1;
  // Without options, or when the client type cannot be found, the empty owner is used.
  if (o && o->passwordAccess != 1 && sessGetClientType(s, &type) == 0 && type == ctCLAPI && owner && *owner)
    return owner;
  // This also clears the owner held in the session, so later readers of sessOwner see the empty
  // one too.
  s->sessSetString(s, sessOwner, "");
  return "";
}

const char *cuSessionTypeName(uint8_t type) {
  static const struct {
    uint8_t type;
    const char *name;
  } kNames[] = {{2, "VELD Open Registration"}, {3, "VELD Node Update Verifier"},
                {4, "VELD Backup Client General"}, {5, "VELD Scheduled General"},
                {6, "VELD Admin Console"},     {7, "VELD Admin General"},
                {8, "VELD Admin Update Verifier"}, {10, "VELD Admin Mount"}};
  // Numbers without an entry, such as 9, fall through to "Unknown".
  for (const auto &n : kNames)
    if (n.type == type) return n.name;
  return "Unknown";
}

int cuSignOn(sessObj *s) {
  using namespace signon;
  uint8_t *vb = s->sessGetVerbBuffer(s);
  const uint32_t cap = sessVerbBufferSize(s);
  std::memset(vb, 0, kFixed);
  const uint8_t admin = s->sessGetByte(s, sessSignOnKind);
  vb[kKind] = admin == 1 ? kKindAdmin : kKindNode;
  vb[kSessType] = s->sessGetByte(s, sessSessionType);
  vb[kAdmin] = admin;
  vb[kSignOnByte] = s->sessGetByte(s, sessSignOnByte);
  // For an administrator these two bytes stay at the zero left by the memset.
  if (admin != 1) {
    vb[kByte1] = s->sessGetSignOnByte(s, sessSignOnByte1);
    vb[kByte2] = s->sessGetSignOnByte(s, sessSignOnByte2);
  }
  // Sixteen raw bytes are copied, not a string up to its terminator, so the session has to hold
  // the full sixteen.
  std::memcpy(vb + kCaps, s->sessGetString(s, sessClientCaps), 16);
  // Clears the lowest bit of the first capability byte, for example 0x07 to 0x06. It must follow
  // the copy, which would set the bit again.
  if (s->sessGetULong(s, sessLargeBuffers) == 0) vb[kCaps] &= static_cast<uint8_t>(~0x01u);

  std::string node = s->sessGetString(s, sessNodeName);
  sessUpperAscii(node.data(), node.size());
  VarArea var(vb, kFixed, cap);
  // The texts are added in this order and the first that does not fit stops the rest. signOnOwner
  // may already have cleared the session's owner by then.
  if (!var.add(kPlatform, toServer(s, s->sessGetString(s, sessPlatform))) || !var.add(kNode, toServer(s, node)) ||
      !var.add(kOwner, toServer(s, signOnOwner(s))) ||
      !var.add(kLanguage, toServer(s, s->sessGetString(s, sessLanguage))))
    return RC_STRING_TOO_LONG;
  sessSetVerbHeader(vb, var.total(), VB_SignOn);
  sessTracef(TF_VERBINFO, "SignOn: node %s, session type %s\n", node.c_str(), cuSessionTypeName(vb[kSessType]));
  return s->sessSendVerb(s, vb);
}

int cuSignOnEhanched(sessObj *s) {
  using namespace signone;
  uint8_t *vb = s->sessGetVerbBuffer(s);
  std::memset(vb, 0, kFixed);
  sessSet2(vb + kVersion, kClientVersion);
  sessSet2(vb + kRelease, kClientRelease);
  sessSet2(vb + kLevel, kClientLevel);
  sessSet2(vb + kSublevel, kClientSublevel);
  // The operating-system level is asked here, not taken from the platform
  // record, which keeps the first computer and user names it saw; a failed
  // query sends level 0.00 rather than what the record was left holding.
  OSVERSIONINFOA info{};
  // GetVersionExA needs the structure's size filled in before the call and fails without it.
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExA(&info)) info.dwMajorVersion = info.dwMinorVersion = 0;
  char level[16];
  // The minor number is padded to two digits: 5 and 1 give "5.01", 10 and 0 give "10.00".
  std::snprintf(level, sizeof level, "%d.%02d", static_cast<int>(info.dwMajorVersion),
                static_cast<int>(info.dwMinorVersion));
  int type = 0;
  (void)sessGetClientType(s, &type);
  // The lookup's result is discarded above, so a failure there does not stop the sign-on.
  vb[kClientKind] = type == ctCLSpaceMGT ? 2 : type == ctCLAPI ? 3 : 1;
  VarArea var(vb, kFixed, sessVerbBufferSize(s));
  if (!var.add(kOsVersion, toServer(s, level))) return RC_STRING_TOO_LONG;
  sessSetVerbHeader(vb, var.total(), VB_SignOnEnhanced);
  return s->sessSendVerb(s, vb);
}

int cuGetSignOnResp(sessObj *s) {
  using namespace sonresp;
  uint32_t total = 0;
  int rc = recvExpected(s, VB_SignOnResp, kFixed, total, __LINE__, "SignOnResp");
  if (rc != 0) return rc;
  const uint8_t *vb = s->sessGetVerbBuffer(s);
  std::string text;
  if (!readDescriptor(vb, total, kFixed, kText, text)) return malformed(__LINE__, "SignOnResp");
  cuTextFromServer(s->sessGetByte(s, sessServerCodePage), text.data(), text.size());
  s->sessSetString(s, sessSignOnText, text.c_str());
  // The position in this array is what tells sessSetServerPolicy which setting is which;
  // reordering it would swap settings silently.
  const uint8_t seven[7] = {vb[kRegistration], vb[kSetting20], vb[kSetting11], vb[kSetting13],
                            vb[kSetting14],    vb[kSetting15], vb[kAuth]};
  s->sessSetServerPolicy(s, seven, sessGet2(vb + kObjects));
  s->sessSetTriple(s, 0, 0, 0);
  sessTracef(TF_VERBINFO,
             "SignOnResp: registration %s, compression %s, setting11 %s, setting13 %s, setting14 %s, "
             "setting15 %s, authentication %s, objects %u\n",
             vb[kRegistration] == 1 ? "Open" : "Closed", yesNoCd(vb[kSetting20]), yesNoCd(vb[kSetting11]),
             yesNo(vb[kSetting13]), yesNo(vb[kSetting14]), yesNo(vb[kSetting15]), vb[kAuth] == 1 ? "On" : "Off",
             static_cast<unsigned>(sessGet2(vb + kObjects)));
  // The reason is judged last, so after a refusal the server's text and policy are already in the
  // session for the caller to show.
  uint8_t reason = vb[kReason];
  // This reason counts as success, but it sets sessStopReconnect in the session.
  if (reason == kReasonAcceptedStop) {
    s->sessSetULong(s, sessStopReconnect, 1);
    reason = 0;
  }
  // A refusal is reported as the base plus the server's reason, so reason 3 gives
  // RC_SIGNON_REJECT_BASE + 3.
  return reason == 0 ? 0 : RC_SIGNON_REJECT_BASE + reason;
}

int cuSignOnResp(sessObj *s) {
  using namespace soneresp;
  uint32_t total = 0;
  int rc = recvExpected(s, VB_SignOnEResp, kFixed, total, __LINE__, "SignOnEResp");
  if (rc != 0) return rc;
  const uint8_t *vb = s->sessGetVerbBuffer(s);
  // A refusal is returned before the event vector is looked at, so nothing is stored and a damaged
  // vector cannot hide the reason.
  if (vb[kReason] != 0) return RC_SIGNON_REJECT_BASE + vb[kReason];
  std::string vector;
  if (!readDescriptor(vb, total, kFixed, kEventVector, vector)) return malformed(__LINE__, "SignOnEResp");
  // The vector is binary: it goes with its length and is not translated.
  s->sessSetEventVector(s, reinterpret_cast<const uint8_t *>(vector.data()), static_cast<uint32_t>(vector.size()));
  s->sessSetSignOnEValue(s, static_cast<int32_t>(sessGet4(vb + kValue)));
  return 0;
}

int cuSignOnAuth(sessObj *s, const uint8_t *bytes, uint16_t len) {
  using namespace sonauth;
  // Built in a buffer of its own, so the session's verb buffer keeps its contents, even if `bytes`
  // points into it. The size is exactly the data offset plus the data.
  std::string local(kData + len, '\0');
  uint8_t *v = reinterpret_cast<uint8_t *>(local.data());
  sessSet2(v + kOffset, 0);
  sessSet2(v + kLength, len);
  // With length 0 nothing is read, so `bytes` may then be null.
  if (len) std::memcpy(v + kData, bytes, len);
  sessSetVerbHeader(v, kData + len, VB_SignOnAuth);
  return s->sessSendVerb(s, v);
}

int cuAuthResult(sessObj *s) {
  using namespace authres;
  uint32_t total = 0;
  int rc = recvExpected(s, VB_AuthResult, kFixed, total, __LINE__, "AuthResult");
  if (rc != 0) return rc;
  const uint8_t *vb = s->sessGetVerbBuffer(s);
  // Whatever the server's result is, the caller sees RC_AUTH_FAILURE; the number itself goes to
  // the trace. The date is stored only after success.
  if (vb[kResult] != kSuccess) {
    sessTracef(TF_SESSION, "cuAuthResult(): the server refused the authentication, result %d\n", vb[kResult]);
    return RC_AUTH_FAILURE;
  }
  setDateFrom(s, sessAuthDate, vb + kDate);
  return 0;
}

int cuPing(sessObj *s) {
  int rc = sendHeaderOnly(s, VB_Ping);
  if (rc != 0) return rc;
  uint8_t *vb = s->sessGetVerbBuffer(s);
  rc = s->sessRecvVerb(s, vb);
  if (rc != 0) return rc;
  const uint32_t code = sessVerbCode(vb);
  // The server answers a ping with the same verb. It has no body to read, so only the code is
  // checked.
  return code == VB_Ping ? 0 : outOfSequence(s, __LINE__, code);
}

// Both passwords, upper-cased and in the server's code page; enciphered with
// the session key when the sign-on ran the challenge. The verdict comes
// with the server's EndTxn.
int cuVerUpd(sessObj *s, char *newPassword) {
  using namespace verupd;
  char *current = s->sessGetPassword(s);
  const size_t curLen = current ? std::strlen(current) : 0, newLen = newPassword ? std::strlen(newPassword) : 0;
  // Checked before the transaction begins, so a bad length leaves nothing open. The limit also
  // keeps the two texts to at most 128 bytes behind the fixed part.
  if (curLen == 0 || curLen > 64 || newLen == 0 || newLen > 64) return RC_STRING_TOO_LONG;
  // Changes the caller's buffer, which stays upper-cased even if a later step fails.
  sessUpperAscii(newPassword, newLen);
  // Comes before the verb is built, so that its own traffic cannot overwrite the passwords in the
  // shared buffer.
  int rc = cuBeginTxn(s);
  if (rc != 0) return rc;
  DesObject *des = newDesObject();
  if (des == nullptr) return RC_NO_MEMORY;
  uint8_t key[8];
  const uint32_t *pair = s->sessGetPairPtr(s);
  // The session key is held as two words and laid out as the eight bytes the cipher takes.
  sessSet4(key, pair[0]);
  sessSet4(key + 4, pair[1]);
  const bool encipher = s->sessGetByte(s, sessAuthenticated) == 1;
  uint8_t *vb = s->sessGetVerbBuffer(s);
  std::memset(vb, 0, kFixed);
  size_t at = kFixed;
  const char *texts[2] = {current, newPassword};
  const size_t lens[2] = {curLen, newLen};
  for (int i = 0; i < 2; ++i) {
    uint8_t *dst = vb + at;
    std::memcpy(dst, texts[i], lens[i]);
    // Translation has to come before enciphering; translating the enciphered bytes would ruin
    // them.
    cuTextToServer(s->sessGetByte(s, sessServerCodePage), reinterpret_cast<char *>(dst), lens[i]);
    // Enciphers in place, one password at a time, and the length is taken as unchanged, so the
    // plain lengths serve for the descriptors.
    if (encipher) des->crypt(des, 1, key, desSettings().chainValue, dst, static_cast<uint32_t>(lens[i]));
    at += lens[i];
  }
  freeDesObject(des);
  sessWipe(key, sizeof key);
  sessSet2(vb + kCurOffset, 0);
  sessSet2(vb + kCurLength, static_cast<uint16_t>(curLen));
  // The new password follows directly: with lengths 8 and 10 the descriptors are 0/8 and 8/10, and
  // the verb ends at kFixed + 18.
  sessSet2(vb + kNewOffset, static_cast<uint16_t>(curLen));
  sessSet2(vb + kNewLength, static_cast<uint16_t>(newLen));
  sessSetVerbHeader(vb, at, VB_VerUpd);
  // Both passwords travel in the clear on a session without authentication;
  // the dumps leave them out either way.
  return cuSendSecretInTxn(s, vb, static_cast<uint32_t>(kFixed), static_cast<uint32_t>(at - kFixed));
}

int cuSendSecretInTxn(sessObj *s, uint8_t *vb, uint32_t secretOff, uint32_t secretLen) {
  int rc = sessSendSecretVerb(s, vb, secretOff, secretLen);
  // The secret is cleared before the result is looked at, so it does not stay in the buffer after
  // a failed send either, and before cuEndTxn runs.
  std::memset(vb + secretOff, 0, secretLen);
  if (rc != 0) return rc;
  uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
  rc = cuEndTxn(s, &vote, &reason);
  if (rc != 0) return rc;
  // A sent verb is not yet an accepted one: an abort vote returns the server's reason as it
  // stands, with no base added.
  return vote == TXN_VOTE_ABORT ? reason : 0;
}

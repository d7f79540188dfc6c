// Verb body conventions and the sign-on verbs: code-page translation of
// texts and object names, wildcard marking, and the builders and parsers of
// Identify, SignOn, SignOnEnhanced, their responses, SignOnAuth, AuthResult
// and Ping. Each builder or parser handles exactly one verb in the session's
// verb buffer; every offset and descriptor of a reply is checked against the
// verb before use, and a reply that fails is a protocol violation (136).
#pragma once

#include "session.h"

#include <cstddef>
#include <cstdint>

constexpr uint8_t CP_ASCII = 21;
constexpr uint8_t CP_EBCDIC = 22;

// Replaces '*' and '?' in place by the protocol's wildcard bytes.
void cuMarkWildcards(char *buf, size_t len);
// Translate len bytes in place to and from the server's code page: only
// CP_EBCDIC changes anything; the protocol's wildcard bytes stay as they are.
void cuTextToServer(uint8_t codePage, char *buf, size_t len);
void cuTextFromServer(uint8_t codePage, char *buf, size_t len);
// The EBCDIC-to-ASCII table (256 bytes), the exact inverse of the table the
// texts to an EBCDIC server go through.
[[nodiscard]] const uint8_t *cuEbcdicToAsciiTable();
// The communication steps of the core's start-up and shut-down
// (commSetCoreSteps), and this table for the core's byte dumps; a front end
// calls it before coreGlobalInit.
void cuSetCoreSteps();
// The same for object names, in the object-name code page (ASCII unless a
// test flag asks for EBCDIC); the code page used.
int cuNameToServer(char *buf, size_t len);
int cuNameFromServer(char *buf, size_t len);
// The text that the descriptor at `desc` of a received verb of `total` bytes
// names (a 2-byte offset from the end of the fixed part, then a 2-byte
// length). False when the fixed part or the text would run past the verb.
[[nodiscard]] bool cuVerbText(const uint8_t *vb, uint32_t total, size_t fixed, size_t desc, const uint8_t **data, size_t *len);

// The senders give 0 or the send's code; a sender with texts gives
// RC_STRING_TOO_LONG when they do not fit the verb buffer (nothing sent).
// The receivers give 0, the receive's code, or 136 for another verb or one
// whose texts run past it; on failure the session is left as it was.
// Identify: the header alone.
[[nodiscard]] int cuIdentify(sessObj *s);
// IdentifyResp: the server's code page, date, name, text, version and
// capabilities into the session.
[[nodiscard]] int cuIdentifyResp(sessObj *s);
// SignOn: the node (upper-cased), platform, owner and language from the session.
[[nodiscard]] int cuSignOn(sessObj *s);
// The trace name of a session type (byte attribute sessSessionType);
// "Unknown" for a type without one.
const char *cuSessionTypeName(uint8_t type);
// SignOnEnhanced: the client's level, the system's version, the client kind.
[[nodiscard]] int cuSignOnEhanched(sessObj *s);
// SignOnResp: the sign-on text and the server's policy into the session;
// then RC_SIGNON_REJECT_BASE plus a refusal's reason (the reason "accepted,
// do not reconnect" counts as success and sets sessStopReconnect).
[[nodiscard]] int cuGetSignOnResp(sessObj *s);
// SignOnEResp: RC_SIGNON_REJECT_BASE plus a refusal's reason, else the
// event vector and value into the session.
[[nodiscard]] int cuSignOnResp(sessObj *s);
// SignOnAuth with len bytes, from a buffer of its own (the session's verb
// buffer is left alone).
[[nodiscard]] int cuSignOnAuth(sessObj *s, const uint8_t *bytes, uint16_t len);
// AuthResult: RC_AUTH_FAILURE when the server refused, else its date into
// the session.
[[nodiscard]] int cuAuthResult(sessObj *s);
// Sends Ping and receives the server's Ping: 0, a code, or 136 for another verb.
[[nodiscard]] int cuPing(sessObj *s);
// Sends the verb in the verb buffer, whose bytes [secretOff, secretOff +
// secretLen) are a secret, inside the transaction the caller began; clears
// the secret from the buffer and ends the transaction: 0, or the server's
// reason when it votes abort.
[[nodiscard]] int cuSendSecretInTxn(sessObj *s, uint8_t *vb, uint32_t secretOff, uint32_t secretLen);
// Changes the node's password to newPassword (upper-cased in place): 0, the
// server's reason when it refuses, 113 for an empty or too long password.
[[nodiscard]] int cuVerUpd(sessObj *s, char *newPassword);

// Wire layouts (offsets from the verb's first byte).
namespace idresp {
constexpr size_t kServerByte = 4, kCodePage = 5, kDate = 6, kName = 13, kText = 17, kVersion = 21,
                 kRelease = 23, kLevel = 25, kSublevel = 27, kCaps = 29, kFixed = 45;
}
namespace signon {
constexpr size_t kKind = 4, kPlatform = 5, kSessType = 9, kAdmin = 10, kNode = 11, kOwner = 15,
                 kSignOnByte = 19, kLanguage = 20, kByte1 = 24, kByte2 = 25, kCaps = 26, kFixed = 42;
constexpr uint8_t kKindNode = 0x66, kKindAdmin = 0x67;
}
namespace signone {
constexpr size_t kVersion = 4, kRelease = 6, kLevel = 8, kSublevel = 10, kOsVersion = 12, kClientKind = 16,
                 kReserved = 17, kFixed = 33;
constexpr uint16_t kClientVersion = 3, kClientRelease = 1, kClientLevel = 0, kClientSublevel = 6;
}
namespace sonresp {
constexpr size_t kText = 4, kReason = 8, kRegistration = 9, kSetting20 = 10, kSetting11 = 11, kSetting13 = 12,
                 kSetting14 = 13, kSetting15 = 14, kAuth = 15, kObjects = 16, kFixed = 18;
constexpr uint8_t kReasonAcceptedStop = 19;
}
namespace soneresp {
constexpr size_t kReason = 4, kEventVector = 5, kValue = 9, kFixed = 29;
}
namespace sonauth {
constexpr size_t kOffset = 4, kLength = 6, kData = 8;
}
namespace authres {
constexpr size_t kDate = 4, kResult = 11, kFixed = 12;
constexpr uint8_t kSuccess = 1;
}
namespace verupd {
constexpr size_t kCurOffset = 4, kCurLength = 6, kNewOffset = 8, kNewLength = 10, kFixed = 12;
}
namespace openreg {
constexpr size_t kPwOffset = 4, kPwLength = 6, kContactOffset = 8, kContactLength = 10, kFixed = 12;
}

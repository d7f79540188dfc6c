// The session object: the client's one connection to the server. A record
// of operation slots (state machine and verb exchange, sign-on, typed
// attribute getters and setters) over private data that holds what the
// server said and what the client will send. Owns its private data, its verb
// buffer and its comm object; every value it keeps in a fixed field is cut
// to fit, and no received verb is ever read past the buffer it goes into.
#pragma once

#include "commopt.h"
#include "procopts.h"

#include <cstddef>
#include <cstdint>

struct sessObj;
struct SessPrivate;

// States.
enum SessState : uint32_t { sUninit = 0, sInit = 1, sOpened = 2, sSignedOn = 3, sTRANSERR = 4 };

// Verb frame.
constexpr uint8_t kVerbMagic = 0xA5;
constexpr size_t kVerbHeaderSize = 4;
constexpr size_t kVerbHeaderExtSize = 12;
constexpr uint8_t kVerbExtended = 8;
namespace vhdr {
constexpr size_t kLength = 0;  // 16-bit total length
constexpr size_t kCode = 2;    // verb code
constexpr size_t kMagic = 3;   // check byte
constexpr size_t kExtType = 4; // 32-bit verb type of an extended verb
constexpr size_t kExtLength = 8; // 32-bit total length of an extended verb
} // namespace vhdr

// Server capability bits the client tests (sessTestServerCap).
constexpr int SRV_CAP_LARGE_BUFFERS = 5; // the server accepts large buffers
constexpr int SRV_CAP_ENHANCED = 6;      // SignOnEnhanced, option sets, no-query restore, point-in-time queries

// Verb buffer sizes: 32 KiB + 8, or 1 MiB + 8 with large buffers.
constexpr uint32_t kVerbBufferSize = 32776;
constexpr uint32_t kLargeVerbBufferSize = 1048584;

// Verb codes the session and the sign-on verbs use by name.
constexpr uint32_t VB_Data = 0x07;
constexpr uint32_t VB_AuthResult = 0x11;
constexpr uint32_t VB_BeginTxn = 0x12;
constexpr uint32_t VB_EndTxn = 0x13;
constexpr uint32_t VB_VerUpd = 0xDA;
constexpr uint32_t VB_OpenReg = 0xDD;
constexpr uint32_t VB_SignOff = 0x14;
constexpr uint32_t VB_SignOnAuth = 0x16;
constexpr uint32_t VB_Ping = 0x18;
constexpr uint32_t VB_SignOn = 0x1A;
constexpr uint32_t VB_SignOnEnhanced = 0x1B;
constexpr uint32_t VB_SignOnResp = 0x1C;
constexpr uint32_t VB_Identify = 0x1D;
constexpr uint32_t VB_IdentifyResp = 0x1E;
constexpr uint32_t VB_SignOnEResp = 0x1F;
constexpr uint32_t VB_ExtendedData = 0x100;

// Attribute ids (sessAttrId).
enum sessAttrId {
  sessSignOnByte1 = 1,
  sessSignOnByte2 = 2,
  sessBuffer = 3,
  sessNodeName = 5,
  sessLanguage = 6,
  sessPlatform = 7,
  sessOwner = 8,
  sessServerAddress = 9,
  sessServerCodePage = 10,
  sessServerSetting11 = 11,
  sessSignOnByte = 12,
  sessArchiveDelete = 13,   // the server's archive-delete setting: 1 allowed, 2 not allowed
  sessServerSetting14 = 14,
  sessServerSetting15 = 15,
  sessAuthentication = 16,
  sessPwFromStore = 17,
  sessIdentifyByte = 18,
  sessSessionType = 19,
  sessCompression = 20,     // the server's compression setting: 1 yes, 2 no, 3 client decides
  sessRegistration = 21,
  sessSignOnKind = 22,
  sessAuthenticated = 23,
  sessStoredPwMode = 24,
  sessObjectsPerTxn = 25,
  sessCommMethod = 26,
  sessServerDate = 27,
  sessAuthDate = 30,
  sessCommError = 31,
  sessStateAttr = 32,
  sessServerText = 33,
  sessServerName = 34,
  sessSignOnText = 35,
  sessNetStamp = 36,
  sessFreeWord37 = 37,
  sessQueryNode = 38,
  sessQueryOwner = 39,
  sessLargeBuffers = 40,
  sessClientCaps = 41,
  sessCommTimeout = 42,     // the server's communication time-out (SignOnEnhanced)
  sessRestoreMount = 43,
  sessPlatformFlags = 44,   // unsigned 32: the console client's platform word, set to 0 at its start
  sessStopReconnect = 45,
  sessReconnects = 46,
  sessSchedHook = 47,
  sessServerCaps = 48,
  sessFreeValue49 = 49,
  sessStampDisable = 50,
  sessFreeValue51 = 51,
};

typedef void (*SessActivityFn)(int phase, void *user);
typedef const char *(*SessVerbNameFn)(uint32_t code);

// Activity phases.
constexpr int kActivityIdle = 0;
constexpr int kActivitySending = 1;
constexpr int kActivityReceiving = 2;

struct sessObj {
  int (*sessInit)(sessObj *);                                    // 0
  int (*sessOpen)(sessObj *);                                    // 1
  int (*sessRecvVerb)(sessObj *, uint8_t *buffer);               // 2
  int (*sessSendVerb)(sessObj *, const uint8_t *verb);           // 3
  int (*sessFlushVerb)(sessObj *);                               // 4
  int (*sessClose)(sessObj *);                                   // 5
  int (*sessTerminate)(sessObj *);                               // 6
  int (*sessCacheEvent)(sessObj *, const uint8_t *verb);         // 7
  int (*sessFlushEvent)(sessObj *);                              // 8
  int (*getPassword)(sessObj *);                                 // 9  password provider
  int (*promptPassword)(sessObj *);                              // 10
  int (*sessSignOn)(sessObj *);                                  // 11
  int (*sessUpdatePassword)(sessObj *);                          // 12
  void *unused13;                                                // 13
  uint8_t (*sessGetSignOnByte)(sessObj *, int id);               // 14
  const char *(*sessGetString)(sessObj *, int id);               // 15
  uint8_t *(*sessGetBuffer)(sessObj *, int id);                  // 16
  uint32_t (*sessGetULong)(sessObj *, int id);                   // 17
  uint8_t (*sessGetByte)(sessObj *, int id);                     // 18
  uint16_t (*sessGetUShort)(sessObj *, int id);                  // 19
  int32_t (*sessGetLong)(sessObj *, int id);                     // 20
  void (*sessGetDate)(sessObj *, int id, uint8_t *out7);         // 21
  void *(*sessGetHookPtr)(sessObj *, int id);                    // 22
  uint32_t *(*sessGetPairPtr)(sessObj *);                        // 23
  uint32_t (*sessGetPort)(sessObj *);                            // 24
  uint8_t *(*sessGetVerbBuffer)(sessObj *);                      // 25
  uint32_t (*sessGetUserWord)(sessObj *);                        // 26
  CommObj *(*sessGetCommObj)(sessObj *);                         // 27
  int (*sessGetClientAddress)(sessObj *, char *out);             // 28
  void (*sessSetOpened)(sessObj *);                              // 29
  void (*sessSetUserWord)(sessObj *, uint32_t);                  // 30
  void (*sessSetString)(sessObj *, int id, const char *value);   // 31
  void (*sessSetULong)(sessObj *, int id, uint32_t);             // 32
  void (*sessSetByte)(sessObj *, int id, uint8_t);               // 33
  void (*sessSetUShort)(sessObj *, int id, uint16_t);            // 34
  void (*sessSetLong)(sessObj *, int id, int32_t);               // 35
  void (*sessSetDate)(sessObj *, int id, uint32_t first, uint32_t rest); // 36
  void (*sessSetHookPtr)(sessObj *, int id, void *);             // 37
  void (*sessSetSpareFlag)(sessObj *, uint8_t);                  // 38
  void (*sessSetPair)(sessObj *, uint32_t, uint32_t);            // 39
  void (*sessGetServerVersion)(sessObj *, uint16_t *, uint16_t *, uint16_t *, uint16_t *); // 40
  void (*sessSetServerVersion)(sessObj *, uint16_t, uint16_t, uint16_t, uint16_t);         // 41
  void (*sessSetEventVector)(sessObj *, const uint8_t *vector, uint32_t size);            // 42
  int (*sessIsEventLogged)(sessObj *, int msgNo);                // 43
  void (*sessSetServerCaps)(sessObj *, const uint8_t *caps16);   // 44
  int (*sessTestServerCap)(sessObj *, int bit);                  // 45
  void (*sessClearClientCap)(sessObj *, int bit);                // 46
  char *(*sessGetPassword)(sessObj *);                           // 47
  void (*sessSetPassword)(sessObj *, const char *value);         // 48
  void (*sessClearPassword)(sessObj *);                          // 49
  int (*sessSetupStoredPassword)(sessObj *);                     // 50
  void *(*sessGetStoredPassword)(sessObj *);                     // 51
  void (*sessSetActivityCallback)(sessObj *, SessActivityFn, void *); // 52
  SessActivityFn activityCallback;                               // 53
  void *activityUserData;                                        // 54
  void (*sessGetCommDetail)(sessObj *);                          // 55
  void (*sessSetConnParams)(sessObj *, const char *server, uint32_t port, const char *node, uint16_t method,
                            uint32_t largeBuffers, const char *language); // 56
  void (*sessSetSignOnBytes)(sessObj *, uint8_t a1, uint8_t a2, uint8_t a12); // 57
  void (*sessSetServerPolicy)(sessObj *, const uint8_t *seven, uint16_t objects); // 58
  void (*sessSetSignOnEValue)(sessObj *, int32_t);               // 59
  void (*sessSetTriple)(sessObj *, uint16_t, uint16_t, uint16_t); // 60
  int (*sessIsOpened)(sessObj *);                                // 61
  int (*sessIsInit)(sessObj *);                                  // 62
  int (*sessIsSignedOn)(sessObj *);                              // 63
  int (*sessIsUninit)(sessObj *);                                // 64
  int (*sessIsTransErr)(sessObj *);                              // 65
  void *(*sessGetPolicyObj)(sessObj *);                          // 66
  void (*sessSetPolicyObj)(sessObj *, void *);                   // 67
  SessVerbNameFn sessVerbName;                                   // 68
  void (*sessSetVerbNameFn)(sessObj *, SessVerbNameFn);          // 69
  const OptionValues *(*sessGetOptions)(sessObj *);              // 70
  void *unused71;                                                // 71
  void *chunkList;
  SessPrivate *priv;
};

// The session is made for the options record of the program's options
// object (its `values`), which must outlive it: the connection parameters,
// the communication method's block, the password options and the reconnect
// settings are read from it when they are needed, never copied ahead.
// The new session is the caller's (sessDelete); nullptr when memory runs out.
[[nodiscard]] sessObj *sessNew(const OptionValues *options);
// Frees the session with its pool, its policy object, its password and the
// events never sent; an open connection is dropped without SignOff. nullptr
// does nothing.
void sessDelete(sessObj *s);
// Points the session's slots at this module's functions.
void sessFillSlots(sessObj *s);
// The client type of the options object that owns the session's options
// record (`optGetClientType`): 0, or RC_INVALID_PARM when the record has
// no object.
[[nodiscard]] int sessGetClientType(sessObj *s, int *out);

// The verb exchange, also reachable through the slots. Each returns 0, 136
// when called in a state that does not allow it (nothing done), or the
// communication method's code; a failed open, receive, send or flush closes
// the connection (the session is back in its initialised state) and
// returns the failure.
// Loads the communication method the options name: 0 and initialised.
[[nodiscard]] int sessInit(sessObj *s);
// Opens the connection to the server.
[[nodiscard]] int sessOpen(sessObj *s);
// Receives one verb into a buffer of the session's verb-buffer size.
[[nodiscard]] int sessRecvVerb(sessObj *s, uint8_t *buffer);
// Receives into a buffer of `size` bytes; a verb that does not fit is a
// protocol violation and closes the connection.
[[nodiscard]] int sessRecvVerbN(sessObj *s, uint8_t *buffer, uint32_t size);
// sessRecvVerbN in two steps, for a caller that puts a verb's body where it
// is used: sessRecvVerbHead reads and checks the header into the buffer (the
// same checks, failures and traces) and leaves the body unread; each
// sessRecvVerbRest then reads the next n bytes of the body to `to`, and the
// verb is received once the last one came. The whole body is read before
// the next verb; RC_INVALID_PARM (nothing read) for more than is left.
[[nodiscard]] int sessRecvVerbHead(sessObj *s, uint8_t *buffer, uint32_t size);
[[nodiscard]] int sessRecvVerbRest(sessObj *s, uint8_t *to, uint32_t n);
// Sends the verb whose header sessSetVerbHeader wrote; the caller keeps it.
[[nodiscard]] int sessSendVerb(sessObj *s, const uint8_t *verb);
// sessSendVerb for a verb that carries a clear-text secret at bytes
// [secretOff, secretOff + secretLen): the communication data dumps show
// only the count of those bytes.
[[nodiscard]] int sessSendSecretVerb(sessObj *s, const uint8_t *verb, uint32_t secretOff, uint32_t secretLen);
// Pushes what the method buffers to the server.
[[nodiscard]] int sessFlushVerb(sessObj *s);
// Ends the connection, with SignOff unless a communication error came
// first; the session is initialised again (or stays so). The method's
// close code when it fails.
[[nodiscard]] int sessClose(sessObj *s);
// From initialised (or closed) back to the state of a new session; the
// reconnect count starts again.
[[nodiscard]] int sessTerminate(sessObj *s);
// Marks the connection open, for a method that opened it itself.
void sessSetOpened(sessObj *s);
// Keeps an event verb (a tracked allocation, which the session then owns)
// for sessFlushEvent: 0, or 109 without a session.
[[nodiscard]] int sessCacheEvent(sessObj *s, const uint8_t *verb);
// Sends the kept event verbs and frees them, sent or not: 0 (a failed send
// is not reported), or 109 without a session.
[[nodiscard]] int sessFlushEvent(sessObj *s);
// The trace name of a verb code; never nullptr.
[[nodiscard]] const char *sessVerbName(uint32_t code);
// Traces a change of state (and whether it was illegal) under the session flag.
void sessTraceState(const char *op, uint32_t oldState, uint32_t newState, bool illegal);
// The name of a session state; "(unknown)" for a value out of range.
[[nodiscard]] const char *sessStateName(uint32_t state);
// The size of the session's verb buffer (0 without a session).
[[nodiscard]] uint32_t sessVerbBufferSize(sessObj *s);

// The effective code and total length of a verb from its header (12 bytes
// available when byte 2 is 8, else 4).
[[nodiscard]] uint32_t sessVerbCode(const uint8_t *verb);
[[nodiscard]] uint32_t sessVerbLength(const uint8_t *verb);
// Upper-cases the single-byte letters a to z of text[0, len); every other
// byte stays as it is.
void sessUpperAscii(char *text, size_t len);
// Clears n bytes of a secret with stores the compiler may not drop.
void sessWipe(void *p, size_t n);

// Writes the 4-byte header of a verb being built: its total length, its
// code and the check byte.
void sessSetVerbHeader(uint8_t *verb, size_t total, uint32_t code);

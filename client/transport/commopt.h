// The communication object: one network connection behind a fixed dispatch
// table (`commFunc`) whose entries forward to the method slots that the
// method loader fills, plus the method's option block copied from the
// options record. Owns the option block; the connection area belongs to the loaded
// method. An empty slot gives its entry's default result, never a crash.
#pragma once

#include <cstddef>
#include <cstdint>

struct CommObj;

struct OptionValues;

// Method codes of the COMMMETHOD option.
constexpr int COMM_TCPIP = 1;
constexpr int COMM_CPIC = 6;
constexpr int COMM_IPXSPX = 7;
constexpr int COMM_NETBIOS = 8;
constexpr int COMM_NAMEDPIPE = 9;
constexpr int COMM_SHM = 11;
constexpr int COMM_TCPIP_SSL = 13;

// The method slots (the first one is reserved and never filled).
struct CommMethodSlots {
  void *reserved;
  int (*init)(CommObj *);
  int (*open)(CommObj *);
  int (*read)(CommObj *, uint8_t *buf, uint32_t len);
  int (*readRaw)(CommObj *, uint8_t *buf, uint32_t len, int *flushRc);
  int (*write)(CommObj *, const uint8_t *buf, uint32_t len);
  int (*flush)(CommObj *);
  int (*close)(CommObj *);
  int (*abort)(CommObj *);
  int (*term)(CommObj *);
  int (*initInbound)(CommObj *);
  int (*accept)(CommObj *listener, CommObj *conn, int mode);
  int (*closeListener)(CommObj *);
  int (*getClientAddr)(CommObj *, int kind, char *out);
  void (*applyInfo)(CommObj *, const uint8_t *block);
  int (*setItem)(CommObj *, int item, const void *value);
  int (*getItem)(CommObj *, int item, void *out);
  int (*hostAddr)(CommObj *);
};

// The public dispatch table. Each entry calls its method slot with the
// slot's result; an empty slot gives 0, but -1 for commReadRaw (its *out
// then -1 too) and 1 for commGetClientAddr, commSetOption and commGetOption.
// commInit and commOpen run under the communication lock when it is made;
// commAccept asks the accept to poll (mode 1).
struct CommFuncs {
  int (*commLoad)(CommObj *, int code);
  int (*commInit)(CommObj *);
  int (*commOpen)(CommObj *);
  int (*commRead)(CommObj *, uint8_t *buf, uint32_t len);
  int (*commReadRaw)(CommObj *, uint8_t *buf, uint32_t len, int *out);
  int (*commWrite)(CommObj *, const uint8_t *buf, uint32_t len);
  int (*commFlush)(CommObj *);
  int (*commClose)(CommObj *);
  int (*commAbort)(CommObj *);
  int (*commTerm)(CommObj *);
  int (*commInitInbound)(CommObj *);
  int (*commAccept)(CommObj *listener, CommObj *conn);
  int (*commCloseListener)(CommObj *);
  int (*commGetClientAddr)(CommObj *, int selector, char *out);
  void (*commApplyInfo)(CommObj *, const uint8_t *block);
  int (*commSetOption)(CommObj *, int item, const void *value);
  int (*commGetOption)(CommObj *, int item, void *out);
  int (*commHostAddr)(CommObj *);
};

constexpr size_t kCommConnAreaSize = 1028;
constexpr size_t kCommOptBlockSize = 162;

struct CommObj {
  alignas(16) uint8_t connArea[kCommConnAreaSize]; // the loaded method's connection state
  void *owner;                                     // the session or acceptor that made it
  CommFuncs commFunc;
  CommMethodSlots slots;
  uint8_t *methodOpts;                             // kCommOptBlockSize bytes
  int32_t methodCode;
  uint32_t largeBuffers;
  uint8_t commError;
  int32_t pool;                                    // the memory pool it lives in
  int32_t lastError;                               // the TCP method's last socket error
  // Bytes [dumpSecretOff, dumpSecretOff + dumpSecretLen) of the data of the
  // next commWrite are a secret (a clear-text password): the method's data
  // dumps show their count, never the bytes. Set and cleared by the session.
  uint32_t dumpSecretOff;
  uint32_t dumpSecretLen;
};

// TCP/IP option block: named offsets of the 162-byte block, numbers 32-bit
// in the machine's order, texts NUL-terminated in their fields.
namespace tcpblk {
constexpr size_t kServerPort = 0;
constexpr size_t kClientPort = 4;
constexpr size_t kClientAddress = 8;    // 64 + 1
constexpr size_t kReserved = 73;        // 8
constexpr size_t kServerAddress = 81;   // 64 + 1
constexpr size_t kWindowSize = 146;
constexpr size_t kBuffSize = 150;
constexpr size_t kDebug = 154;
constexpr size_t kNoDelay = 158;
constexpr size_t kEnd = 162;
constexpr size_t kAddressSize = 65;
static_assert(kEnd == kCommOptBlockSize, "TCP/IP option block is 162 bytes");
} // namespace tcpblk

// The option block items of the TCP/IP method.
enum TcpItem {
  TCPITEM_SERVERPORT = 0,
  TCPITEM_CLIENTPORT = 1,
  TCPITEM_WINDOWSIZE = 2,
  TCPITEM_DEBUG = 3,
  TCPITEM_NODELAY = 4,
  TCPITEM_BUFFSIZE = 5,
  TCPITEM_RESERVED = 6,
  TCPITEM_SERVERADDRESS = 7,
  TCPITEM_CLIENTADDRESS = 8,
};

// Creates a comm object with its option block in the given memory pool,
// zeroed, `commFunc` filled; nullptr when the pool has no room. It lives as
// long as its pool.
[[nodiscard]] CommObj *new_CommObj(int pool, void *owner);
// Fills commFunc with the forwarding entries and empties the method slots.
void commFillFuncs(CommObj *c);
// The object's option block (kCommOptBlockSize bytes, owned by its pool).
[[nodiscard]] uint8_t *commGetMethodOpts(CommObj *c);
// kCommOptBlockSize.
[[nodiscard]] size_t commOptBlockSize();

// Copies the method's options from the options record into the option
// block and applies it. 0, or 156 for a method whose options this object
// does not know, or without a record (the block is then left as it was).
// Only methods 1, 6, 7, 8 and 9 are known here: method 13 gives 156.
[[nodiscard]] int setCommInfo(CommObj *c, const OptionValues *opts, int code);

// The TCP/IP block functions: apply (copy a block), set item, get item.
// Apply copies a whole block in (nothing when block is the object's own).
// Set and get copy one item's field (4 bytes for numbers, 8 reserved, 65
// for an address, whose last byte set stays the terminator): 1, or 0 for an
// unknown item or a null value, nothing copied.
void setCommInfoTcp(CommObj *c, const uint8_t *block);
[[nodiscard]] int commTcpSetItem(CommObj *c, int item, const void *value);
[[nodiscard]] int commTcpGetItem(CommObj *c, int item, void *out);
// Reads a 32-bit number of the option block.
[[nodiscard]] uint32_t commOptU32(const CommObj *c, size_t off);

// Per-method shutdown table and the communication lock.
// Empties the table without running anything.
void commClearShutdownTable();
// Enters the method's term slot once per method: 1 when it was entered now
// (commLoadMethod then runs the method's init), 0 when the method was
// entered before, has no term slot, or its code is outside 1 to 14.
[[nodiscard]] int commRegisterShutdown(CommObj *c);
// Takes a method's term slot out of the table again (its init failed, so
// the next load runs the init once more).
void commUnregisterShutdown(int code);
// Runs each entered term slot once (with no object) and empties the table.
void commRunShutdownHandlers();
// Make and delete the communication lock; a second call does nothing.
void commInitLock();
void commTermLock();
// Puts the four steps above into the core's start-up and shut-down slots;
// the session's cuSetCoreSteps calls it with the rest of the start-up.
void commSetCoreSteps();

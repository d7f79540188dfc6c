// The NetBIOS method: registers a local NetBIOS name, calls the server's
// name and carries the verb stream as NetBIOS messages through one buffer
// used for both directions (a reply is read completely before the next
// request is written). Owns the NCB and the buffer of its comm object from
// open to close, and the local name it added.
#pragma once

#include "commopt.h"
#include "winnb.h"

#include <cstdint>

namespace nbblk {
constexpr size_t kLocalName = 0;    // 16 characters and a terminator
constexpr size_t kServerName = 17;  // 16 characters and a terminator
constexpr size_t kBufferSize = 34;  // 32-bit
constexpr size_t kTimeout = 38;     // 32-bit, seconds
constexpr size_t kAdapter = 42;     // 32-bit
constexpr size_t kNameField = 17;
constexpr size_t kEnd = 46;
static_assert(kEnd <= kCommOptBlockSize, "NetBIOS option block fits");
} // namespace nbblk

enum NetbiosState : int32_t { NB_INITIALISING = 1, NB_READY = 2, NB_CONNECTED = 3 };

struct NetbiosConnection {
  int32_t state;
  uint8_t *buffer;     // buffer-size bytes, none when not connected
  uint8_t *sendPos;    // end of the bytes waiting to be sent
  uint8_t *readPos;    // the next received byte not yet handed out
  uint32_t available;  // received bytes at readPos
  NCB *ncb;
  uint32_t bufferSize;
  uint32_t secretFrom;  // secret bytes waiting in the buffer, as offsets
  uint32_t secretTo;
};
static_assert(sizeof(NetbiosConnection) <= kCommConnAreaSize, "NetBIOS state fits the connection area");
// The NetBIOS state inside c's connection area (never null; c owns it).
[[nodiscard]] NetbiosConnection *nbConn(CommObj *c);

// The numbered local names tried when the configured one is taken: 0 to
// this, then the open gives up.
constexpr int kNbLastNameNumber = 255;
// The most a single NetBIOS command is waited for.
constexpr uint64_t kNbCommandWaitMs = 600000;

// The method slots; failures come with a line in the error log.
void fillNbSlots(CommMethodSlots &s);
// Marks the state ready; 0. The term slot has nothing to undo; 0.
[[nodiscard]] int NetbiosInit(CommObj *c);
// Resets the adapter, adds the local name (a taken name is tried numbered,
// 0 to kNbLastNameNumber), takes the buffer and calls the server: 0 (also
// when already connected); 102; RC_NB_NAME for a name that cannot be added
// or called; RC_NB_NO_SESSION otherwise. A failure leaves nothing added or
// allocated.
[[nodiscard]] int NetbiosOpen(CommObj *c);
// Sends what waits, then fills buf with exactly len bytes from received
// messages: 0; RC_NB_FAILURE when not connected or an empty message
// arrives; RC_NB_TIMEOUT or RC_NB_FAILURE for a failed receive (nbMapRc).
[[nodiscard]] int NetbiosRead(CommObj *c, uint8_t *buf, uint32_t len);
// Buffers the bytes, sending each time the buffer is full; codes as the read.
[[nodiscard]] int NetbiosWrite(CommObj *c, const uint8_t *buf, uint32_t len);
// Sends what waits as one message (0 when nothing waits); codes as the read.
[[nodiscard]] int NetbiosFlush(CommObj *c);
// Sends what waits (a failure is not reported), hangs up, deletes the
// local name and frees the NCB and buffer: 0, or RC_NB_FAILURE when not connected.
[[nodiscard]] int NetbiosClose(CommObj *c);
// The term slot: nothing process-wide to undo; always 0.
[[nodiscard]] int NetbiosTerm(CommObj *c);

// The command layer.
// Runs one command and waits for it (at most kNbCommandWaitMs, then it
// counts as timed out): the NetBIOS return code, 0 success.
[[nodiscard]] int osNetbios(NCB *ncb);
// Resets the adapter for one session and one name: the NetBIOS return code.
[[nodiscard]] int osNetbiosReset(int adapter);
// The same as a client code: 0 or RC_NB_NO_SESSION (logged).
[[nodiscard]] int nbResetAdapter(int adapter);
// Zeroes every field of the control block.
void nbClearNcb(NCB *ncb);
// Copies the name into the 16-byte field, zero-padded; its last byte is
// always 0, so at most 15 characters of the name are kept.
void nbCopyName(UCHAR *field, const char *name);
// The text of a NetBIOS return code ("Unknown netbios error." for others).
[[nodiscard]] const char *nbRcText(int rc);
// RC_NB_TIMEOUT for a time-out or abnormal session end, else RC_NB_FAILURE.
[[nodiscard]] int nbMapRc(int rc);

// The option block: fill writes it from the options record, apply copies a
// whole block in; set and get copy one item (0 local name, 1 server name,
// each cut to keep its terminator; 2 buffer size, 3 time-out, 4 adapter):
// 1, or 0 for an unknown item or a null value.
void fillNbBlock(uint8_t *block, const OptionValues *o);
void setCommInfoNb(CommObj *c, const uint8_t *block);
[[nodiscard]] int commNbSetItem(CommObj *c, int item, const void *value);
[[nodiscard]] int commNbGetItem(CommObj *c, int item, void *out);

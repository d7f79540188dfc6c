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
[[nodiscard]] NetbiosConnection *nbConn(CommObj *c);

// The numbered local names tried when the configured one is taken: 0 to
// this, then the open gives up.
constexpr int kNbLastNameNumber = 255;
// The most a single NetBIOS command is waited for.
constexpr uint64_t kNbCommandWaitMs = 600000;

void fillNbSlots(CommMethodSlots &s);
[[nodiscard]] int NetbiosInit(CommObj *c);
[[nodiscard]] int NetbiosOpen(CommObj *c);
[[nodiscard]] int NetbiosRead(CommObj *c, uint8_t *buf, uint32_t len);
[[nodiscard]] int NetbiosWrite(CommObj *c, const uint8_t *buf, uint32_t len);
[[nodiscard]] int NetbiosFlush(CommObj *c);
[[nodiscard]] int NetbiosClose(CommObj *c);
[[nodiscard]] int NetbiosTerm(CommObj *c);

// The command layer.
[[nodiscard]] int osNetbios(NCB *ncb);
[[nodiscard]] int osNetbiosReset(int adapter);
[[nodiscard]] int nbResetAdapter(int adapter);
void nbClearNcb(NCB *ncb);
void nbCopyName(UCHAR *field, const char *name);
[[nodiscard]] const char *nbRcText(int rc);
[[nodiscard]] int nbMapRc(int rc);

void fillNbBlock(uint8_t *block, const OptionValues *o);
void setCommInfoNb(CommObj *c, const uint8_t *block);
[[nodiscard]] int commNbSetItem(CommObj *c, int item, const void *value);
[[nodiscard]] int commNbGetItem(CommObj *c, int item, void *out);

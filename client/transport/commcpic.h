// The CPI-C method: the verb stream over one mapped SNA LU 6.2 conversation
// per connection, through the platform's CPI-C library "WCPIC32.DLL", which
// the method's init loads and starts once per process and its term cleans
// up and unloads. Writes collect in the conversation's buffer; a flush that
// ends what was written hands the turn to the server; reads fill the
// caller's buffer completely. Every result handed to the session is a
// client code: the CPI-C return codes are mapped first. Owns the
// conversation's buffer; frees it on close.
#pragma once

#include "commopt.h"
#include "vdrc.h"
#include "wcpic.h"

#include <cstdint>

// Client codes of the method: RC_CPIC_* in vdrc.h.
constexpr int RC_CPIC_NO_MEMORY = RC_NO_MEMORY;

// The option block of the method.
namespace cpicblk {
constexpr size_t kSymDest = 0;      // 8 characters and a terminator
constexpr size_t kPartnerLu = 9;    // 17 and a terminator
constexpr size_t kTpName = 27;      // 64 and a terminator
constexpr size_t kModeName = 92;    // 8 and a terminator
constexpr size_t kBufferSize = 101; // 32-bit
constexpr size_t kEnd = 105;
static_assert(kEnd <= kCommOptBlockSize, "CPI-C option block fits");
} // namespace cpicblk

enum CpicItem {
  CPICITEM_SYMDEST = 0,
  CPICITEM_PARTNERLU = 1,
  CPICITEM_TPNAME = 2,
  CPICITEM_MODENAME = 3,
  CPICITEM_BUFFERSIZE = 4,
};

// The conversation of one comm object.
struct CpicConversation {
  CM_CONV_ID convId;
  uint8_t afterId;          // cleared with the identifier
  uint8_t *buffer;          // bufSize bytes, none when closed
  uint8_t *sendPos;
  uint8_t *recvPos;
  uint32_t available;       // received bytes waiting at recvPos
  uint32_t fill;            // 1: each receive asks for a whole buffer
  uint16_t active;          // cleared by every failure
  uint32_t pending;         // bytes written since the last flush that completed a request
  uint32_t allocated;
  CM_INT32 statusReceived;
  CM_INT32 dataReceived;
  CM_INT32 sendType;        // the send type the flush logic keeps, for this conversation only
  uint32_t bufSize;
  uint32_t eventSet;        // the library holds an event of this conversation
  HANDLE event;
  uint32_t secretFrom;      // secret bytes waiting in the buffer, as offsets
  uint32_t secretTo;
};
static_assert(sizeof(CpicConversation) <= kCommConnAreaSize, "CPI-C state fits the connection area");
// The conversation inside c's connection area (never null; c owns it).
[[nodiscard]] CpicConversation *cpicConv(CommObj *c);

// The method slots; a failed CPI-C call is logged and given as cpicMapRc's
// client code, and leaves the conversation inactive.
void fillCpicSlots(CommMethodSlots &s);
// Finds, loads and starts the library once per process: 0,
// RC_CPIC_LIB_NOT_FOUND, RC_CPIC_LIB_NOT_LOADED, RC_CPIC_ENTRY_MISSING (the
// library stays loaded; the next init starts over) or RC_CPIC_NOT_STARTED.
[[nodiscard]] int CpicInit(CommObj *c);
// Sets the conversation up (symbolic destination, else partner LU and TP
// name), allocates it (once more on a retry answer) and takes the buffer:
// 0; RC_CPIC_NO_PARTNER or RC_CPIC_NO_TPNAME for a missing name; 102 when
// the buffer cannot be had (the conversation stays allocated, for the close).
[[nodiscard]] int CpicOpen(CommObj *c);
// Sends what waits (handing the turn over), then fills buf with exactly len
// bytes: 0; RC_CPIC_NOT_ACTIVE on an inactive conversation; the partner
// ending the conversation before len bytes came fails.
[[nodiscard]] int CpicRead(CommObj *c, uint8_t *buf, uint32_t len);
// Buffers the bytes, sending each time the buffer is full: 0, or
// RC_CPIC_NOT_ACTIVE on an inactive conversation.
[[nodiscard]] int CpicWrite(CommObj *c, const uint8_t *buf, uint32_t len);
// Sends what waits (0 when nothing does); once a request is complete the
// turn goes to the server.
[[nodiscard]] int CpicFlush(CommObj *c);
// Sends what waits with the deallocation (or deallocates), frees the buffer
// and the event: 0 (also without the library started, and when the
// deallocation fails), RC_CPIC_NOT_ALLOCATED without a conversation.
[[nodiscard]] int CpicClose(CommObj *c);
// Deallocates abnormally without sending and frees the event; 0. The
// buffer stays for the close.
[[nodiscard]] int CpicAbort(CommObj *c);
// Cleans the library up and unloads it (the term slot); 0.
[[nodiscard]] int CpicTerm(CommObj *c);

// The wait for an incomplete call's event: at most `steps` waits of
// `stepMs` milliseconds each (600 of 1000 unless a test shortens them).
void cpicSetEventWait(int steps, unsigned stepMs);

// A CPI-C return code as a client code (0 stays 0).
[[nodiscard]] int cpicMapRc(int cpicRc);
// The text of a CPI-C return code, cut at its first line end.
[[nodiscard]] const char *cpicRcText(int cpicRc);
// The conversation identifier as 16 upper-case hex digits.
[[nodiscard]] const char *cpicConvIdText(const CpicConversation *cv);

// The option block: fill writes it from the options record, apply copies a
// whole block in; set and get copy one item's field (texts kept terminated):
// 1, or 0 for an unknown item or a null value.
void fillCpicBlock(uint8_t *block, const OptionValues *o);
void setCommInfoCpic(CommObj *c, const uint8_t *block);
[[nodiscard]] int commCpicSetItem(CommObj *c, int item, const void *value);
[[nodiscard]] int commCpicGetItem(CommObj *c, int item, void *out);

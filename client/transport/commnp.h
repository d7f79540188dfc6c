// The named-pipe method: the verb stream over a pipe that the server
// offers, opened by name through the Win32 file calls. Writes go straight
// to the pipe in pieces of at most 8192 bytes; reads fill the caller's
// buffer completely, taking a long message over several reads. Owns the
// pipe handle and the send buffer of its comm object; frees both on close.
#pragma once

#include "commopt.h"
#include "wintypes.h"

#include <cstdint>

constexpr uint32_t kNpSendBufferSize = 8192;
constexpr size_t kNpNameField = 64;   // the option block's pipe name, with its terminator
constexpr DWORD kNpBusyPauseMs = 500;
constexpr DWORD kNpBusyWaitMs = 50000;

// The method's state at the start of the comm object's connection area.
struct NpConnection {
  uint8_t *sendBuf;   // kNpSendBufferSize bytes, none when closed
  uint8_t *sendPos;   // end of the bytes waiting in the buffer
  HANDLE pipe;
};
static_assert(sizeof(NpConnection) <= kCommConnAreaSize, "pipe state fits the connection area");
// The pipe state inside c's connection area (never null; c owns it).
[[nodiscard]] NpConnection *npConn(CommObj *c);

// The method slots, and the slot set of the method table. Every slot gives
// 0 or RC_NP_FAILURE (-190), the open also 102 without a send buffer.
void fillNpSlots(CommMethodSlots &s);
// Nothing process-wide to set up or undo (it is the term slot too); 0.
[[nodiscard]] int NpInit(CommObj *c);
// Takes the send buffer and opens the option block's pipe; a failure
// leaves nothing open or allocated.
[[nodiscard]] int NpMethodOpen(CommObj *c);
// Sends what waits, then fills buf with exactly len bytes; no pipe fails.
[[nodiscard]] int NpMethodRead(CommObj *c, uint8_t *buf, uint32_t len);
// NpWrite as the method's write slot.
[[nodiscard]] int NpMethodWrite(CommObj *c, const uint8_t *buf, uint32_t len);
// Sends what waits in the send buffer (writes never leave anything there).
[[nodiscard]] int NpMethodFlush(CommObj *c);
// Sends what waits (a failure is not reported), closes the pipe and frees
// the send buffer. Always 0; again is harmless.
[[nodiscard]] int NpClose(CommObj *c);

// The pipe transport below them: 0 or -190 (the reason in the error log).
// Opens the pipe; all instances busy waits once, at most kNpBusyWaitMs,
// for a free one.
[[nodiscard]] int NpOpen(const char *name, CommObj *c);
// Reads until len bytes came; a pipe that ends early fails.
[[nodiscard]] int NpRead(CommObj *c, uint8_t *buf, uint32_t len);
// Writes the bytes straight to the pipe in pieces of at most
// kNpSendBufferSize; len 0 only empties the send buffer.
[[nodiscard]] int NpWrite(CommObj *c, const uint8_t *buf, uint32_t len);
// Writes the waiting bytes in one call (0 when none wait).
[[nodiscard]] int NpFlush(CommObj *c);
// Closes the pipe when one is open.
void NpCloseHandle(CommObj *c);

// The option block: item 0 is the pipe name (kNpNameField bytes, cut to
// keep its terminator). Apply copies a whole block in; set and get give 1,
// or 0 for another item or a null value (nothing copied). Fill writes the
// block from the options record's pipe name.
void setCommInfoNp(CommObj *c, const uint8_t *block);
[[nodiscard]] int commNpSetItem(CommObj *c, int item, const void *value);
[[nodiscard]] int commNpGetItem(CommObj *c, int item, void *out);
void fillNpBlock(uint8_t *block, const OptionValues *o);

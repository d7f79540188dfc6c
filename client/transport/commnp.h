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
[[nodiscard]] NpConnection *npConn(CommObj *c);

// The method slots, and the slot set of the method table.
void fillNpSlots(CommMethodSlots &s);
[[nodiscard]] int NpInit(CommObj *c);
[[nodiscard]] int NpMethodOpen(CommObj *c);
[[nodiscard]] int NpMethodRead(CommObj *c, uint8_t *buf, uint32_t len);
[[nodiscard]] int NpMethodWrite(CommObj *c, const uint8_t *buf, uint32_t len);
[[nodiscard]] int NpMethodFlush(CommObj *c);
[[nodiscard]] int NpClose(CommObj *c);

// The pipe transport below them: 0 or -190.
[[nodiscard]] int NpOpen(const char *name, CommObj *c);
[[nodiscard]] int NpRead(CommObj *c, uint8_t *buf, uint32_t len);
[[nodiscard]] int NpWrite(CommObj *c, const uint8_t *buf, uint32_t len);
// Writes the waiting bytes in one call; at least one byte must wait.
[[nodiscard]] int NpFlush(CommObj *c);
void NpCloseHandle(CommObj *c);

// The option block: item 0 is the pipe name.
void setCommInfoNp(CommObj *c, const uint8_t *block);
[[nodiscard]] int commNpSetItem(CommObj *c, int item, const void *value);
[[nodiscard]] int commNpGetItem(CommObj *c, int item, void *out);
void fillNpBlock(uint8_t *block, const OptionValues *o);

// The IPX/SPX method: the verb stream over an SPX connection through the
// IPX family of Windows Sockets, called directly (no socket vector). Writes
// collect in the send buffer until a flush; reads fill the caller's buffer
// completely. Starts and stops Windows Sockets for itself. Owns the socket
// and the send buffer of its comm object; frees both on close.
#pragma once

#include "commopt.h"
#include "winsock.h"

#include <cstdint>

// The option block of the method.
namespace ipxblk {
constexpr size_t kSocketText = 0;     // IPXSOCKET as 4 hex digits in one 32-bit word
constexpr size_t kAddressText = 4;    // IPXSERVERADDRESS as 20 hex digits and a terminator
constexpr size_t kServerNet = 25;     // 4 bytes
constexpr size_t kServerNode = 29;    // 6 bytes
constexpr size_t kServerSock0 = 35;   // the socket number in network order
constexpr size_t kServerSock1 = 36;
constexpr size_t kBufferSize = 37;    // 32-bit
constexpr size_t kEnd = 41;
static_assert(kEnd <= kCommOptBlockSize, "IPX/SPX option block fits");
} // namespace ipxblk

enum IpxItem {
  IPXITEM_SOCKETTEXT = 0,
  IPXITEM_ADDRESSTEXT = 1,
  IPXITEM_SERVERNET = 2,
  IPXITEM_SERVERNODE = 3,
  IPXITEM_SERVERSOCK0 = 4,
  IPXITEM_SERVERSOCK1 = 5,
  IPXITEM_BUFFERSIZE = 6,
};

struct IpxConnection {
  SOCKET sock;          // INVALID_SOCKET after close
  uint8_t *sendBuf;     // IPXBUFFERSIZE bytes, none when closed
  uint8_t *sendPos;     // end of the bytes waiting
  uint32_t sendCap;
  uint32_t secretFrom;  // secret bytes waiting in the send buffer, as offsets
  uint32_t secretTo;
};
static_assert(sizeof(IpxConnection) <= kCommConnAreaSize, "IPX state fits the connection area");
// The IPX state inside c's connection area (never null; c owns it).
[[nodiscard]] IpxConnection *ipxConn(CommObj *c);

// The method slots. Failures are RC_IPX_FAILURE unless said otherwise,
// with the reason in the error log.
void fillIpxSlots(CommMethodSlots &s);
// Starts Windows Sockets with the blocking hook, once per process: 0 or a
// failure (nothing left started).
[[nodiscard]] int IpxInit(CommObj *c);
// Takes the send buffer, makes the SPX socket and connects to the option
// block's server: 0; 102; RC_IPX_UNREACHABLE, RC_IPX_TIMEDOUT or
// RC_IPX_REFUSED for those connect errors. After a failed connect the
// buffer is freed but the socket stays, for IpxClose.
[[nodiscard]] int IpxOpen(CommObj *c);
// Sends what waits, then fills buf with exactly len bytes; a closed
// connection, a failed receive or the peer's close fails.
[[nodiscard]] int IpxRead(CommObj *c, uint8_t *buf, uint32_t len);
// Buffers the bytes, flushing each time the buffer is full; closed fails.
[[nodiscard]] int IpxWrite(CommObj *c, const uint8_t *buf, uint32_t len);
// Sends what waits, all of it: 0 (also with nothing waiting) or a failure.
[[nodiscard]] int IpxFlush(CommObj *c);
// Sends what waits (a failure is not reported), closes the socket, frees
// the buffer. Always 0; again is harmless.
[[nodiscard]] int IpxClose(CommObj *c);
// Unhooks and cleans Windows Sockets up (the term slot); always 0.
[[nodiscard]] int IpxEnd(CommObj *c);

// The option block: fill writes it from the options record (the socket and
// address also as hex text), apply copies a whole block in; set and get
// copy one item's field: 1, or 0 for an unknown item or a null value.
void fillIpxBlock(uint8_t *block, const OptionValues *o);
void setCommInfoIpx(CommObj *c, const uint8_t *block);
[[nodiscard]] int commIpxSetItem(CommObj *c, int item, const void *value);
[[nodiscard]] int commIpxGetItem(CommObj *c, int item, void *out);

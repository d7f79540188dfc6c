// The TCP/IP method: connects to the server, buffers what the session
// writes until a flush, reads exactly what the session asks for, closes or
// aborts; and, for the scheduler's prompted mode, the listener, the accept of
// one server connection into a new comm object and the client's own address.
// Owns the connection's socket and send buffer; never sends after an abort.
#pragma once

#include "commopt.h"
#include "winsock.h"

[[nodiscard]] int TcpOpen(CommObj *c);
[[nodiscard]] int TcpReadExact(CommObj *c, uint8_t *buf, uint32_t len);
[[nodiscard]] int TcpRead(CommObj *c, uint8_t *buf, uint32_t len, int *flushRc);
[[nodiscard]] int TcpWrite(CommObj *c, const uint8_t *buf, uint32_t len);
[[nodiscard]] int TcpFlush(CommObj *c);
[[nodiscard]] int TcpClose(CommObj *c);
[[nodiscard]] int TcpAbort(CommObj *c);
[[nodiscard]] int TcpGetLastError(CommObj *c);
[[nodiscard]] int TcpInitInbound(CommObj *c);
[[nodiscard]] int TcpAccept(CommObj *listener, CommObj *conn, int mode);
[[nodiscard]] int TcpCloseListener(CommObj *c);
// Kind 1 the client's own address, 2 the port, 3 the peer's address; the
// output holds at least 65 bytes. 1 when the kind is known, else 0.
[[nodiscard]] int TcpCSPmtGetClientAddress(CommObj *c, int kind, char *out);
// Converts a dotted number or resolves a host name; 0 or -1.
[[nodiscard]] int GetHostnameOrNumber(CommObj *c, const char *text, in_addr *out);

// The most bytes one receive asks for unless MAXTCPRECVSIZE says otherwise.
constexpr uint32_t kDefaultMaxTcpRecv = 1049600;

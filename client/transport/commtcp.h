// The TCP/IP method: connects to the server, buffers what the session
// writes until a flush, reads exactly what the session asks for, closes or
// aborts; and, for the scheduler's prompted mode, the listener, the accept of
// one server connection into a new comm object and the client's own address.
// Owns the connection's socket and send buffer; never sends after an abort.
#pragma once

#include "commopt.h"
#include "winsock.h"

// Connects to the option block's server (and, for method 13, runs the SSL
// handshake): 0; RC_COMM_HOST_UNKNOWN for an address that does not resolve;
// RC_COMM_SOCKET_ERROR for a failed socket, connect or handshake (lastError
// holds the socket error, a time-out when there was none), the socket layer's
// code when it cannot load, 102 without buffers. A failed open leaves
// nothing open.
[[nodiscard]] int TcpOpen(CommObj *c);
// Sends what waits, then fills buf with exactly len bytes (read-ahead
// first): 0; the flush's code; RC_COMM_ABORTED once the connection was
// aborted; RC_COMM_SOCKET_ERROR when the peer closes or a receive fails.
[[nodiscard]] int TcpReadExact(CommObj *c, uint8_t *buf, uint32_t len);
// One read of what is there (read-ahead first, else one receive after the
// send buffer went out): the count, 0 when the server closed, -1 on failure
// (*flushRc, when given, holds a failed flush's code, else 0).
[[nodiscard]] int TcpRead(CommObj *c, uint8_t *buf, uint32_t len, int *flushRc);
// Buffers the bytes, flushing each time the buffer is full: 0, or
// RC_COMM_SOCKET_ERROR when closed or a flush fails (an abort included).
[[nodiscard]] int TcpWrite(CommObj *c, const uint8_t *buf, uint32_t len);
// Sends what waits, all of it: 0 (also with nothing waiting); RC_COMM_ABORTED
// after an abort; RC_COMM_SOCKET_ERROR when a send fails (the bytes stay).
[[nodiscard]] int TcpFlush(CommObj *c);
// Sends what waits unless aborted (a failure there is not reported), closes
// the socket and its SSL object and frees the buffers. Always 0; again is harmless.
[[nodiscard]] int TcpClose(CommObj *c);
// Marks the connection aborted and closes it without sending; 0.
[[nodiscard]] int TcpAbort(CommObj *c);
// The last socket error the method kept for the front end (c->lastError).
[[nodiscard]] int TcpGetLastError(CommObj *c);
// Makes the listener on the option block's client port (the default port
// taken gives any free port): 0, the socket layer's load code, or
// RC_COMM_SOCKET_ERROR with the listener closed again.
[[nodiscard]] int TcpInitInbound(CommObj *c);
// Waits for one server connection on listener into conn (mode 1 polls,
// yielding to the front end): 0; RC_COMM_SOCKET_ERROR when the network is
// down or accepts fail too often in a row; 102 without buffers (the
// accepted socket then stays in conn, for its close).
[[nodiscard]] int TcpAccept(CommObj *listener, CommObj *conn, int mode);
// TcpClose of the listener.
[[nodiscard]] int TcpCloseListener(CommObj *c);
// Kind 1 the client's own address, 2 the port, 3 the peer's address; the
// output holds at least 65 bytes. 1 when the kind is known, else 0.
[[nodiscard]] int TcpCSPmtGetClientAddress(CommObj *c, int kind, char *out);
// Converts a dotted number or resolves a host name; 0 or -1.
[[nodiscard]] int GetHostnameOrNumber(CommObj *c, const char *text, in_addr *out);

// The most bytes one receive asks for unless MAXTCPRECVSIZE says otherwise.
constexpr uint32_t kDefaultMaxTcpRecv = 1049600;

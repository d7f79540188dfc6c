// Method loader and Windows Sockets layer of the TCP/IP methods: fills a
// comm object's method slots, starts and stops Winsock once per process with
// the blocking hook, loads each connection's socket vector and wraps its
// calls. Owns the process-wide Winsock state; never closes a socket that a
// connection does not hold.

#include "pscomtcp.h"

#include "commtcp.h"
#include "sesslog.h"
#include "vdrc.h"

#include <cstring>

// Ties the general comm object to TCP/IP through two tables of function pointers. commLoadMethod
// fills the object's method slots, and psTcpLoadSocketFuncs fills a connection's vector with the
// Winsock entry points and the wrappers that call them on its socket. TcpInit and TcpTerm work on
// one WinsockState shared by the process, and the vector can be loaded only while that state is
// marked usable. The two SSL functions are weak defaults, which give way to strong definitions
// linked from elsewhere.
void *__attribute__((weak)) new_SslGlobalObj() { return nullptr; }
void __attribute__((weak)) freeSslGlobalObj(void *) {}

// Reinterprets the connection area without checking the method, so c must be non-null and belong
// to a TCP method.
TcpConnection *tcpConn(CommObj *c) { return reinterpret_cast<TcpConnection *>(c->connArea); }

// The static is built on the first call and returned by reference, so a change made by start-up or
// clean-up is seen by each later caller.
WinsockState &psTcpWinsockState() {
  static WinsockState state;
  return state;
}

// ---- method table

static void fillTcpSlots(CommMethodSlots &s) {
  s.init = TcpInit;
  s.open = TcpOpen;
  s.read = TcpReadExact;
  s.readRaw = TcpRead;
  s.write = TcpWrite;
  s.flush = TcpFlush;
  s.close = TcpClose;
  s.abort = TcpAbort;
  s.term = TcpTerm;
  s.initInbound = TcpInitInbound;
  s.accept = TcpAccept;
  s.closeListener = TcpCloseListener;
  s.getClientAddr = TcpCSPmtGetClientAddress;
  s.applyInfo = setCommInfoTcp;
  s.setItem = commTcpSetItem;
  s.getItem = commTcpGetItem;
  s.hostAddr = TcpGetLastError;
}

// Only the low 16 bits of the code count. The slots are cleared before the switch, so an unknown
// code returns 156 with no methods loaded and methodCode unchanged.
int commLoadMethod(CommObj *c, int code) {
  const uint16_t method = static_cast<uint16_t>(code);
  std::memset(&c->slots, 0, sizeof c->slots);
  switch (method) {
  case COMM_TCPIP:
  case COMM_TCPIP_SSL:
    fillTcpSlots(c->slots);
    break;
  default:
    // CPI-C, IPX/SPX, NetBIOS and named pipes load here once their methods
    // are in the tree; every other code, shared memory included, is not a
    // method of this client.
    return 156;
  }
  // Must be set before the init call, because TcpInit reads it to decide whether the SSL object is
  // needed.
  c->methodCode = method;
  // Init runs only when the registration returns 1; with another result the method is loaded but
  // not initialised here.
  if (commRegisterShutdown(c) == 1) return c->commFunc.commInit(c);
  return 0;
}

// ---- Winsock start-up and clean-up

int psBlockingHook() {
  psYield();
  // Zero tells Winsock that no message was handled, so it goes back to checking whether the
  // blocking call has finished.
  return 0;
}

// Once Winsock is started, a further call skips to the SSL step, so a plain TCP start followed by
// an SSL one adds only the SSL object.
int psTcpStartup(TcpStatus *status, int code) {
  WinsockState &ws = *status->state;
  if (!ws.started) {
    std::memset(&ws, 0, sizeof ws);
    ws.usable = 1;
    ws.wsaStartup = WSAStartup;
    ws.wsaCleanup = WSACleanup;
    ws.wsaGetLastError = WSAGetLastError;
    ws.wsaUnhookBlockingHook = WSAUnhookBlockingHook;
    ws.wsaSetBlockingHook = WSASetBlockingHook;
    WSADATA data;
    if (ws.wsaStartup(WINSOCK_VERSION_1_1, &data) != 0) {
      status->lastError = ws.wsaGetLastError();
      sessTraceMsg(TF_COMM, 20575);
      const int e = status->lastError;
      if (e == WSAEINVAL) sessTraceMsg(TF_COMM, 20610);
      else if (e == WSASYSNOTREADY) sessTraceMsg(TF_COMM, 20576);
      else if (e == WSAVERNOTSUPPORTED) sessTraceMsg(TF_COMM, 20577);
      else sessTraceMsg(TF_COMM, 20578, e);
      return RC_COMM_SOCKET_ERROR;
    }
    sessTraceMsg(TF_COMM, 20579);
    if (!ws.wsaSetBlockingHook(psBlockingHook)) {
      sessTraceMsg(TF_COMM, 20580);
      return RC_COMM_SOCKET_ERROR;
    }
    ws.hooked = 1;
    // Set last, so that after a failed start the next call runs the whole sequence again.
    ws.started = 1;
  }
  if (code == COMM_TCPIP_SSL && !ws.sslGlobal) {
    ws.sslGlobal = new_SslGlobalObj();
    // With the weak default this is the outcome for SSL: the call fails, while Winsock stays
    // started for plain TCP.
    if (!ws.sslGlobal) return RC_COMM_SOCKET_ERROR;
  }
  return 0;
}

// There is no use count: one call undoes the single start whatever connections remain, and a
// second call finds nothing to do and returns 0.
int psTcpCleanup(TcpStatus *status) {
  WinsockState &ws = *status->state;
  int rc = 0;
  if (ws.started) {
    if (ws.hooked) {
      // Each call returns 0 or -1 and both run even if one fails, so the sum is 0, -1 or -2. That
      // sum, not a Winsock error code, is what lands in lastError.
      const int sum = ws.wsaUnhookBlockingHook() + ws.wsaCleanup();
      if (sum != 0) {
        status->lastError = sum;
        sessTraceMsg(TF_COMM, 20607);
        rc = RC_COMM_SOCKET_ERROR;
      }
    }
    // Reset even after a failure, so the next TcpInit starts from the beginning.
    ws.usable = 0;
    ws.hooked = 0;
    ws.started = 0;
  }
  if (ws.sslGlobal) {
    freeSslGlobalObj(ws.sslGlobal);
    ws.sslGlobal = nullptr;
  }
  return rc;
}

int TcpInit(CommObj *c) {
  TcpStatus status{0, &psTcpWinsockState()};
  // Without a comm object the start is done as for plain TCP.
  const int rc = psTcpStartup(&status, c ? c->methodCode : COMM_TCPIP);
  if (c) c->lastError = status.lastError;
  return rc;
}

int TcpTerm(CommObj *) {
  TcpStatus status{0, &psTcpWinsockState()};
  return psTcpCleanup(&status);
}

// ---- the socket vector and its wrappers

static int sockAccept(TcpConnection *l, TcpConnection *conn, sockaddr *addr, int *len) {
  // Goes through the listener's vector; conn only receives the new socket and is left untouched
  // when accept fails.
  SOCKET s = l->funcs.pAccept(l->sock, addr, len);
  if (s == INVALID_SOCKET) return -1;
  conn->sock = s;
  if (l->comm && l->comm->methodCode == COMM_TCPIP_SSL) {
    // SSL socket objects come with the SSL socket library; without one the
    // accepted socket cannot be used.
    l->funcs.pClosesocket(s);
    conn->sock = INVALID_SOCKET;
    return -1;
  }
  return 0;
}
static int sockBind(TcpConnection *c, const sockaddr *a, int n) { return c->funcs.pBind(c->sock, a, n); }
// Leaves the closed handle in c->sock, unlike psTcpCancelSocket, which clears it.
static int sockClose(TcpConnection *c) { return c->funcs.pClosesocket(c->sock); }
static int sockConnect(TcpConnection *c, const sockaddr *a, int n) { return c->funcs.pConnect(c->sock, a, n); }
static int sockListen(TcpConnection *c, int backlog) { return c->funcs.pListen(c->sock, backlog); }
// Takes the first address the lookup returns, in network byte order, and copies it out because
// Winsock owns the hostent and may reuse it.
static int sockGetHostAddr(TcpConnection *c, const char *name, in_addr *out) {
  hostent *h = c->funcs.pGethostbyname(name);
  if (!h || !h->h_addr_list || !h->h_addr_list[0]) return -1;
  // Bounds the copy by the 4 bytes of in_addr: a length of 4 is used as it is, while 16, 0 or a
  // negative length falls back to 4.
  const size_t n = h->h_length > 0 && static_cast<size_t>(h->h_length) <= sizeof *out
                       ? static_cast<size_t>(h->h_length)
                       : sizeof *out;
  std::memcpy(out, h->h_addr_list[0], n);
  return 0;
}
static int sockGetPeerName(TcpConnection *c, sockaddr *a, int *n) { return c->funcs.pGetpeername(c->sock, a, n); }
static int sockGetSockName(TcpConnection *c, sockaddr *a, int *n) { return c->funcs.pGetsockname(c->sock, a, n); }
static int sockIoctl(TcpConnection *c, long cmd, unsigned long *arg) { return c->funcs.pIoctlsocket(c->sock, cmd, arg); }
static int sockRecv(TcpConnection *c, char *b, int n, int flags) { return c->funcs.pRecv(c->sock, b, n, flags); }
// Uses only the connection's vector; the sockets to test come from the caller's sets.
static int sockSelect(TcpConnection *c, int n, fd_set *r, fd_set *w, fd_set *e, const timeval *tv) {
  return c->funcs.pSelect(n, r, w, e, tv);
}
static int sockSend(TcpConnection *c, const char *b, int n, int flags) { return c->funcs.pSend(c->sock, b, n, flags); }
static int sockSetOpt(TcpConnection *c, int level, int opt, const char *v, int n) {
  return c->funcs.pSetsockopt(c->sock, level, opt, v, n);
}
// Returns the new socket without storing it in c->sock; that is left to the caller.
static SOCKET sockSocket(TcpConnection *c, int family, int type, int protocol) {
  return c->funcs.pSocket(family, type, protocol);
}

int psTcpLoadSocketFuncs(TcpConnection *conn) {
  if (!psTcpWinsockState().usable) return RC_COMM_NOT_USABLE;
  SocketFuncs &f = conn->funcs;
  f.loaded = 1;
  f.pAccept = winsock::accept;
  f.pBind = winsock::bind;
  f.pClosesocket = closesocket;
  f.pConnect = winsock::connect;
  f.pHtons = (winsock::htons);
  f.pInetAddr = winsock::inet_addr;
  f.pInetNtoa = winsock::inet_ntoa;
  f.pListen = winsock::listen;
  f.pRecv = winsock::recv;
  f.pSend = winsock::send;
  f.pSetsockopt = winsock::setsockopt;
  f.pSocket = winsock::socket;
  f.pGethostbyname = winsock::gethostbyname;
  f.pGetpeername = winsock::getpeername;
  f.pGetsockname = winsock::getsockname;
  f.pIoctlsocket = ioctlsocket;
  f.pSelect = winsock::select;
  f.sockAccept = sockAccept;
  f.sockBind = sockBind;
  f.sockClose = sockClose;
  f.sockConnect = sockConnect;
  f.sockListen = sockListen;
  f.sockGetHostAddr = sockGetHostAddr;
  f.sockGetPeerName = sockGetPeerName;
  f.sockGetSockName = sockGetSockName;
  f.sockIoctl = sockIoctl;
  f.sockRecv = sockRecv;
  f.sockSelect = sockSelect;
  f.sockSend = sockSend;
  f.sockSetOpt = sockSetOpt;
  f.sockSocket = sockSocket;
  return 0;
}

// Call it directly after the failing socket call, since a later Winsock call may replace the code.
// The copy saved in the comm object is what psTcpGetLastError returns afterwards.
int psTcpLastError(TcpConnection *conn) {
  const int e = WSAGetLastError();
  if (conn->comm) conn->comm->lastError = e;
  return e;
}

int psTcpGetLastError(TcpConnection *conn) { return conn->comm ? conn->comm->lastError : 0; }

int psTcpSetNonBlocking(TcpConnection *conn) {
  unsigned long on = 1;
  // A non-zero argument turns non-blocking mode on; the cast is needed because FIONBIO is an
  // unsigned constant and the command parameter a signed long.
  const int r = conn->funcs.sockIoctl(conn, static_cast<long>(FIONBIO), &on);
  if (r == 0) sessTracef(TF_COMM, "psTcpSetNonBlocking: successfully set socket to be non-blocking.\n");
  return r;
}

int psTcpUseNonBlocking(int flag) { return flag ? 1 : 0; }

// Mode 2 waits until the socket is readable, other modes until it is writable. The limit is sec
// plus usec, so 1 and 500000 wait at most 1.5 seconds. Timeout, select error and a missing socket
// all return 0.
int psTcpWaitReady(TcpConnection *conn, int mode, long sec, long usec) {
  // A handle at or above FD_SETSIZE is reported as not ready without calling select.
  if (conn->sock == INVALID_SOCKET || conn->sock >= static_cast<SOCKET>(FD_SETSIZE)) return 0;
  fd_set set;
  FD_ZERO(&set);
  WS_FD_SET(conn->sock, &set);
  timeval tv{sec, usec};
  const int r = mode == 2 ? conn->funcs.sockSelect(conn, 64, &set, nullptr, nullptr, &tv)
                          : conn->funcs.sockSelect(conn, 64, nullptr, &set, nullptr, &tv);
  return r > 0 && WS_FD_ISSET(conn->sock, &set) ? 1 : 0;
}

// The socket field is cleared before the close, so the connection no longer shows the handle while
// it is being closed, and a repeated call closes nothing. closesocket is called directly, so the
// vector need not be loaded.
void psTcpCancelSocket(TcpConnection *conn) {
  conn->aborted = 1;
  if (conn->sock != INVALID_SOCKET) {
    SOCKET old = conn->sock;
    conn->sock = INVALID_SOCKET;
    closesocket(old);
  }
}

// These two take a bare socket and bypass the vector. Either may move fewer than len bytes, and a
// read of 0 means that the peer has closed its side.
int psTcpSocketRead(SOCKET s, char *buf, int len) { return winsock::recv(s, buf, len, 0); }
int psTcpSocketWrite(SOCKET s, const char *buf, int len) { return winsock::send(s, buf, len, 0); }

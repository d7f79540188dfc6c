// The method table and the Windows Sockets layer of the TCP/IP methods:
// `commLoadMethod` fills a comm object's method slots for a method code;
// the process-wide Winsock state is started once with a blocking hook; each
// TCP connection carries a socket function vector of Winsock entry points
// and wrappers. Owns the Winsock state; a connection owns its socket.
#pragma once

#include "commopt.h"
#include "pshooks.h"
#include "winlib.h"
#include "winsock.h"

#include <cstdint>
#include <string>

struct TcpConnection;

// The socket function vector: Winsock 1.1 entry points, then the wrappers
// that take the connection first.
constexpr int kNothingArrived = -2;

struct SocketFuncs {
  int32_t loaded;
  SOCKET (*pAccept)(SOCKET, sockaddr *, int *);
  int (*pBind)(SOCKET, const sockaddr *, int);
  int (*pClosesocket)(SOCKET);
  int (*pConnect)(SOCKET, const sockaddr *, int);
  unsigned short (*pHtons)(unsigned short);
  unsigned long (*pInetAddr)(const char *);
  char *(*pInetNtoa)(in_addr);
  int (*pListen)(SOCKET, int);
  int (*pRecv)(SOCKET, char *, int, int);
  int (*pSend)(SOCKET, const char *, int, int);
  int (*pSetsockopt)(SOCKET, int, int, const char *, int);
  int (*pGetsockopt)(SOCKET, int, int, char *, int *);
  SOCKET (*pSocket)(int, int, int);
  hostent *(*pGethostbyname)(const char *);
  int (*pGetpeername)(SOCKET, sockaddr *, int *);
  int (*pGetsockname)(SOCKET, sockaddr *, int *);
  int (*pIoctlsocket)(SOCKET, long, unsigned long *);
  int (*pSelect)(int, fd_set *, fd_set *, fd_set *, const timeval *);

  int (*sockAccept)(TcpConnection *listener, TcpConnection *conn, sockaddr *addr, int *len);
  int (*sockBind)(TcpConnection *, const sockaddr *, int);
  int (*sockClose)(TcpConnection *);
  int (*sockConnect)(TcpConnection *, const sockaddr *, int);
  int (*sockListen)(TcpConnection *, int backlog);
  int (*sockGetHostAddr)(TcpConnection *, const char *name, in_addr *out);
  int (*sockGetPeerName)(TcpConnection *, sockaddr *, int *);
  int (*sockGetSockName)(TcpConnection *, sockaddr *, int *);
  int (*sockIoctl)(TcpConnection *, long cmd, unsigned long *arg);
  int (*sockRecv)(TcpConnection *, char *buf, int len, int flags);
  int (*sockSelect)(TcpConnection *, int n, fd_set *r, fd_set *w, fd_set *e, const timeval *tv);
  int (*sockSend)(TcpConnection *, const char *buf, int len, int flags);
  int (*sockSetOpt)(TcpConnection *, int level, int opt, const char *val, int len);
  int (*sockGetOpt)(TcpConnection *, int level, int opt, char *val, int *len);
  SOCKET (*sockSocket)(TcpConnection *, int family, int type, int protocol);
  // What has arrived, taken without waiting: the count, 0 at the peer's
  // close, -1 on failure, or kNothingArrived, the last error left as it
  // was, when nothing has come yet (always so over SSL, whose reads go
  // through the SSL socket library).
  int (*pRecvArrived)(SOCKET, char *, int);
  int (*sockRecvArrived)(TcpConnection *, char *buf, int len);
};

// The TCP/IP method's state at the start of the comm object's connection area.
struct TcpConnection {
  SOCKET sock;          // INVALID_SOCKET when none
  uint8_t *sendBuf;     // TCPBUFFSIZE bytes, none when closed
  uint8_t *sendPos;     // end of the bytes waiting to be sent
  uint32_t sendCap;     // size of the send buffer
  int32_t created;
  int32_t aborted;
  int32_t quiet;
  int32_t connected;
  int32_t pollSec;
  int32_t pollUsec;
  uint32_t maxRecv;
  uint16_t port;
  void *ssl;            // the SSL socket object of method 13
  CommObj *comm;        // the comm object this state lives in
  SocketFuncs funcs;
  uint32_t secretFrom;  // secret bytes waiting in the send buffer, as offsets
  uint32_t secretTo;    // [secretFrom, secretTo) from sendBuf; none when equal
  uint8_t *recvBuf;     // bytes read ahead of the verbs; none when closed
  uint32_t recvCap;     // size of recvBuf
  uint32_t recvHead;    // [recvHead, recvTail) of recvBuf not yet handed out
  uint32_t recvTail;
};
static_assert(sizeof(TcpConnection) <= kCommConnAreaSize, "TCP state fits the connection area");

// The TCP state inside c's connection area (never null; c owns it).
[[nodiscard]] TcpConnection *tcpConn(CommObj *c);

// Process-wide Windows Sockets state.
struct WinsockState {
  int32_t started;
  int32_t usable;
  int32_t hooked;
  int (*wsaStartup)(WORD, LPWSADATA);
  int (*wsaCleanup)();
  int (*wsaGetLastError)();
  int (*wsaUnhookBlockingHook)();
  FARPROC (*wsaSetBlockingHook)(FARPROC);
  void *sslGlobal;
};
struct TcpStatus {
  int32_t lastError;
  WinsockState *state;
};
// The process's one Winsock state.
[[nodiscard]] WinsockState &psTcpWinsockState();

// Fills c's method slots for a method code and, the first time the method
// is loaded in this process, runs its init (a failed init is taken out of
// the shutdown table again, so the next load tries it once more): 0, the
// init's code, or 156 for a method this build or system does not offer
// (NetBIOS and named pipes under Windows 95/98 unless a test flag allows them).
[[nodiscard]] int commLoadMethod(CommObj *c, int code);

// The method's process-wide init and term: psTcpStartup and psTcpCleanup on
// the one Winsock state (c may be null; TcpInit leaves the start-up's error
// in c->lastError).
[[nodiscard]] int TcpInit(CommObj *c);
[[nodiscard]] int TcpTerm(CommObj *c);
// Starts Winsock 1.1 with the blocking hook once, and for method 13 the SSL
// global object once: 0, or RC_COMM_SOCKET_ERROR (status->lastError holds
// the start-up's error). A hook that cannot be set leaves Winsock started
// but not marked so.
[[nodiscard]] int psTcpStartup(TcpStatus *status, int code);
// Unhooks and cleans Winsock up when started, and frees the SSL global
// object: 0, or RC_COMM_SOCKET_ERROR when the unhook or clean-up failed
// (the state is marked stopped all the same).
[[nodiscard]] int psTcpCleanup(TcpStatus *status);
// Fills the connection's socket vector: 0, or RC_COMM_NOT_USABLE before
// Winsock was started.
[[nodiscard]] int psTcpLoadSocketFuncs(TcpConnection *conn);
// The thread's last socket error, also kept in the comm object.
[[nodiscard]] int psTcpLastError(TcpConnection *conn);
// The error psTcpLastError kept last; 0 without a comm object.
[[nodiscard]] int psTcpGetLastError(TcpConnection *conn);
// Makes the socket non-blocking: ioctlsocket's result (0 success).
[[nodiscard]] int psTcpSetNonBlocking(TcpConnection *conn);
// 1 when flag is set, else 0; no socket is changed.
[[nodiscard]] int psTcpUseNonBlocking(int flag);
// Mode 2 waits until readable, any other mode until writable; 1 when ready.
// 0 also for no socket, or one select cannot watch.
[[nodiscard]] int psTcpWaitReady(TcpConnection *conn, int mode, long sec, long usec);
// Marks the connection aborted and closes its socket at once (its SSL
// object and buffers stay for the close).
void psTcpCancelSocket(TcpConnection *conn);
// recv and send on a plain socket, results as theirs.
[[nodiscard]] int psTcpSocketRead(SOCKET s, char *buf, int len);
[[nodiscard]] int psTcpSocketWrite(SOCKET s, const char *buf, int len);
// The blocking hook: yields to the front end; 0.
[[nodiscard]] int psBlockingHook();

// ---- the SSL socket library of method 13 ("ploxstub.dll"), loaded by name

// The record PloxInit reads; the client owns it and its texts until the
// library is unloaded, because every connection's record points to it.
struct PloxInitRecord {
  const char *versions;        // "ALL": SSL 2.0 and SSL 3.0
  const char *keyRingPath;     // the client folder's "certkey.kyr"
  const char *keyRingPassword;
  uint32_t v2Timeout;          // seconds
  uint32_t v3Timeout;          // seconds
};
struct PloxSocketRecord;

// The library's module and its five entry points, bound by name; all empty
// until psPloxInit succeeds.
struct PloxFunctions {
  HMODULE module;
  int (*PloxInit)(PloxInitRecord *);
  void *(*PloxSocInit)(PloxSocketRecord *);
  int (*PloxSocRead)(void *handle, char *buf, int len);
  int (*PloxSocWrite)(void *handle, const char *buf, int len);
  void (*PloxSocClose)(void *handle);
};

constexpr char kPloxLibrary[] = "ploxstub.dll";
constexpr char kKeyRingFile[] = "certkey.kyr";

// Finds and loads the library and binds the five entry points: 0, or -1
// (with the reason in the error log) and nothing loaded.
[[nodiscard]] int psPloxInit(PloxFunctions *f);
// Frees the library when it is loaded; 0.
[[nodiscard]] int psPloxUnload(PloxFunctions *f);
// Stores the address of an exported name in cell: 0 when found, 1 when not.
[[nodiscard]] int GetDllProcAddress(HMODULE module, const char *name, FARPROC *cell);
// The key ring file in a client folder: the folder, a backslash unless it
// is empty or ends with one, and "certkey.kyr".
[[nodiscard]] std::string sslKeyRingPath(const char *folder);

// The process-wide SSL global object: loads the library and initialises it
// with the client's key ring. A non-null handle on success; none when the
// library is missing or incomplete (its init then fails with -50, Winsock
// being started) or when the library refuses the key ring.
void *new_SslGlobalObj();
// Unloads the library and frees the init record; a second call does nothing.
void delete_SslGlobalObj();
// The bound entry points, and the init record while the global object lives
// (none before and after).
[[nodiscard]] const PloxFunctions *sslLibrary();
[[nodiscard]] PloxInitRecord *sslInitRecord();

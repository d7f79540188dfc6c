// TCP/IP method over the connection's socket vector. The send buffer
// collects writes until a flush; reads wait for a peer's late data for up to
// ten seconds (a platform setting) after an empty receive before reporting
// the close. Owns the socket and the send buffer of its comm object; frees
// both on close.

#include "commtcp.h"

#include "commdump.h"
#include "platsettings.h"
#include "pscomtcp.h"
#include "pscomssl.h"
#include "sesslog.h"
#include "vdmem.h"
#include "vdmsgnum.h"
#include "vdrc.h"
#include "veqnls.h"
#include "winbase.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kAbortTimeoutMs = 30000;
constexpr uint64_t kConnectWaitMs = 75000;
constexpr uint64_t kZeroReadStepMs = 1000;
constexpr uint32_t kDefaultPollUsec = 500;
constexpr uint32_t kDefaultTcpBuffSize = 31744;
constexpr int kListenBacklog = 16;
constexpr int kAcceptTries = 10;
constexpr DWORD kAcceptRetryMs = 100;
constexpr uint32_t kDefaultClientPort = 1501;
// Reads ask the socket for up to this much: a verb's header and the small
// verbs behind it come with one receive instead of one each.
constexpr uint32_t kReadAheadSize = 65536;

uint32_t maxRecvSize() {
  const int32_t v = TEST_FLAG_VALUE(TSF_MAXTCPRECVSIZE);
  return TEST_FLAG_ON(TSF_MAXTCPRECVSIZE) && v > 0 ? static_cast<uint32_t>(v) : kDefaultMaxTcpRecv;
}

void setPollTimeout(TcpConnection *conn) {
  const int32_t v = TEST_FLAG_VALUE(TSF_POLLDELAYTIME);
  if (!TEST_FLAG_ON(TSF_POLLDELAYTIME) || v < 0) {
    conn->pollSec = 0;
    conn->pollUsec = kDefaultPollUsec;
  } else if (v < 1000) {
    conn->pollSec = 0;
    conn->pollUsec = v;
  } else {
    conn->pollSec = v / 1000;
    conn->pollUsec = v % 1000;
  }
}

void dumpData(int msgNo, const uint8_t *p, size_t n, size_t hideFrom = 0, size_t hideTo = 0) {
  commDumpData(msgNo, nullptr, p, n, hideFrom, hideTo);
}

bool isUp(const TcpConnection *conn) { return conn->created && conn->connected; }

void freeBuffers(TcpConnection *conn) {
  if (conn->sendBuf) vdmemFree(conn->sendBuf, __FILE__, __LINE__);
  conn->sendBuf = nullptr;
  conn->sendPos = nullptr;
  conn->secretFrom = conn->secretTo = 0;
  conn->sendCap = 0;
  if (conn->recvBuf) vdmemFree(conn->recvBuf, __FILE__, __LINE__);
  conn->recvBuf = nullptr;
  conn->recvCap = conn->recvHead = conn->recvTail = 0;
}

// A send buffer of size bytes and the read-ahead buffer for a connection
// being set up; any earlier ones are freed first.
int newBuffers(TcpConnection *conn, uint32_t size) {
  freeBuffers(conn);
  conn->sendBuf = static_cast<uint8_t *>(vdmemAlloc(static_cast<long>(size), __FILE__, __LINE__));
  conn->recvBuf = static_cast<uint8_t *>(vdmemAlloc(static_cast<long>(kReadAheadSize), __FILE__, __LINE__));
  if (!conn->sendBuf || !conn->recvBuf) {
    freeBuffers(conn);
    sessLogMsg(TF_COMM, MSG_20583_THERE_IS_NOT_ENOUGH);
    return RC_NO_MEMORY;
  }
  conn->sendPos = conn->sendBuf;
  conn->sendCap = size;
  conn->recvCap = kReadAheadSize;
  return 0;
}

// A fresh connection state for an open or an accept.
void resetConnection(CommObj *c, TcpConnection *conn) {
  conn->connected = conn->created = conn->aborted = conn->quiet = 0;
  conn->comm = c;
  conn->maxRecv = maxRecvSize();
}

uint32_t buffSize(CommObj *c) {
  const uint32_t n = commOptU32(c, tcpblk::kBuffSize);
  return n ? n : kDefaultTcpBuffSize;
}

// Sets one socket option with the value v; false when the stack refused it.
bool setIntOpt(TcpConnection *conn, int level, int opt, int v, const char *line) {
  if (conn->funcs.sockSetOpt(conn, level, opt, reinterpret_cast<const char *>(&v), sizeof v) == 0) return true;
  sessLogf(TF_COMM, line, psTcpLastError(conn));
  return false;
}

// Sets a socket buffer (SO_SNDBUF or SO_RCVBUF) to the TCP window where
// that asks for more than the host already gives the new socket. A size
// set by hand also stops this host's stack from growing the buffer with the
// connection (a receive buffer grows to megabytes where a transfer needs
// it), so the default window of 32 KB, meant to widen the small windows of
// the client's own systems, would hold every transfer to 32 KB in flight
// here. A buffer whose size cannot be read is set.
bool setBufferOpt(TcpConnection *conn, int opt, uint32_t window, const char *line) {
  int now = 0, length = static_cast<int>(sizeof now);
  if (conn->funcs.sockGetOpt(conn, SOL_SOCKET, opt, reinterpret_cast<char *>(&now), &length) == 0 && now > 0 &&
      static_cast<uint32_t>(now) >= window)
    return true;
  return setIntOpt(conn, SOL_SOCKET, opt, static_cast<int>(window), line);
}

} // namespace

int TcpGetLastError(CommObj *c) { return c->lastError; }

int TcpOpen(CommObj *c) {
  TcpConnection *conn = tcpConn(c);
  resetConnection(c, conn);
  conn->sock = INVALID_SOCKET;
  int rc = psTcpLoadSocketFuncs(conn);
  if (rc != 0) return rc;

  rc = newBuffers(conn, buffSize(c));
  if (rc != 0) return rc;
  setPollTimeout(conn);

  conn->sock = conn->funcs.sockSocket(conn, AF_INET, SOCK_STREAM, 0);
  if (conn->sock == INVALID_SOCKET) {
    sessLogf(TF_COMM, "TcpOpen(): socket(): errno = %d\n", psTcpLastError(conn));
    sessLogMsg(TF_COMM, MSG_20584_TCP_IP_SOCKET_COULD);
    freeBuffers(conn);
    return RC_COMM_SOCKET_ERROR;
  }
  sessTraceMsg(TF_COMM, MSG_20585_TCPOPEN);
  conn->created = 1;

  bool optsOk = true;
  const uint32_t debug = commOptU32(c, tcpblk::kDebug);
  const uint32_t window = commOptU32(c, tcpblk::kWindowSize);
  if (debug)
    optsOk &= setIntOpt(conn, SOL_SOCKET, SO_DEBUG, static_cast<int>(debug),
                        "TcpOpen(): setsockopt(SO_DEBUG): errno = %d \n");
  if (commOptU32(c, tcpblk::kNoDelay))
    optsOk &= setIntOpt(conn, IPPROTO_TCP, TCP_NODELAY, 1, "TcpOpen(): setsockopt(SO_TCP_NODELAY): errno = %d \n");
  optsOk &= setBufferOpt(conn, SO_SNDBUF, window, "TcpOpen(): setsockopt(SO_SNDBUF): errno = %d \n");
  optsOk &= setBufferOpt(conn, SO_RCVBUF, window, "TcpOpen(): setsockopt(SO_RCVBUF): errno = %d \n");
  if (!optsOk) sessLogf(TF_COMM, "TcpOpen(): setsockopt failed on one or more options\n");
  sessTraceMsg(TF_COMM, MSG_20586_TCPOPEN, window);

  const char *server = reinterpret_cast<const char *>(c->methodOpts + tcpblk::kServerAddress);
  in_addr addr{};
  if (GetHostnameOrNumber(c, server, &addr) != 0) {
    if (server[0]) sessLogMsg(TF_COMM, MSG_20587_SERVER_ADDRESS_COULD_NOT, server);
    else sessLogMsg(TF_COMM, MSG_20581_NO_SERVER_ADDRESS_IS);
    static_cast<void>(TcpAbort(c));  // dropping a failed connection
    return RC_COMM_HOST_UNKNOWN;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = conn->funcs.pHtons(static_cast<unsigned short>(commOptU32(c, tcpblk::kServerPort)));
  sa.sin_addr = addr;
  sessTraceMsg(TF_COMM, MSG_20588_TCPOPEN);
  sessTraceMsg(TF_COMM, MSG_20589_TCPOPEN, conn->funcs.pInetNtoa(addr));
  sessTraceMsg(TF_COMM, MSG_20590_TCPOPEN, commOptU32(c, tcpblk::kServerPort));

  (void)psTcpUseNonBlocking(0); // the connecting socket stays blocking
  int r = conn->funcs.sockConnect(conn, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  if (r != 0) {
    const int e = psTcpLastError(conn);
    if (e == WSAEWOULDBLOCK || e == WSAEINPROGRESS) {
      const uint64_t start = platElapsedMs();
      for (;;) {
        if (psTcpWaitReady(conn, 1, conn->pollSec, conn->pollUsec)) {
          r = 0;
          break;
        }
        if (platElapsedMs() - start >= kConnectWaitMs) break;
        psYield();
      }
    }
  }
  if (r != 0) {
    const int e = psTcpGetLastError(conn);
    sessTraceMsg(TF_COMM, MSG_20613_TCPOPEN, e);
    sessLogMsg(TF_COMM, MSG_20591_TCP_IP_CONNECTION_TO);
    sessTraceMsg(TF_COMM, MSG_20592_TCPOPEN, wsaErrorText(e));
    // The front end tells the user where the connection went and why it
    // failed, from the last socket error: a wait that ran out without one
    // is a time-out.
    // A failed connect fails, whatever the last socket error reads.
    static_cast<void>(TcpAbort(c));  // dropping a failed connection
    c->lastError = e != 0 ? e : WSAETIMEDOUT;
    return RC_COMM_SOCKET_ERROR;
  }
  if (c->methodCode == COMM_TCPIP_SSL) {
    // The connection carries verbs only once its SSL handshake is done.
    conn->ssl = new_SslSocketObj(conn->sock, psSslSocketRead, psSslSocketWrite);
    if (conn->ssl == nullptr) {
      static_cast<void>(TcpAbort(c));  // dropping a failed connection
      return RC_COMM_SOCKET_ERROR;
    }
  }
  conn->connected = 1;
  sessTraceMsg(TF_COMM, MSG_20593_TCPOPEN);
  return 0;
}

namespace {

// Hands out up to len bytes read ahead; the count.
uint32_t takeReadAhead(TcpConnection *conn, uint8_t *buf, uint32_t len) {
  const uint32_t n = std::min(len, conn->recvTail - conn->recvHead);
  if (n == 0) return 0;
  std::memcpy(buf, conn->recvBuf + conn->recvHead, n);
  conn->recvHead += n;
  if (conn->recvHead == conn->recvTail) conn->recvHead = conn->recvTail = 0;
  return n;
}

// One receive from the socket, after sending what waits in the send buffer.
int socketRead(CommObj *c, uint8_t *buf, uint32_t len, int *flushRc) {
  TcpConnection *conn = tcpConn(c);
  *flushRc = 0;
  if (!conn->funcs.loaded) return -1;
  if (conn->aborted) {
    const int ms = kAbortTimeoutMs;
    conn->funcs.sockSetOpt(conn, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&ms), sizeof ms);
  }
  if (!isUp(conn)) sessTraceMsg(TF_COMM, MSG_20614_TCPREAD);
  if (conn->sendBuf && conn->sendPos != conn->sendBuf) {
    const int rc = TcpFlush(c);
    if (rc != 0) {
      *flushRc = rc;
      return -1;
    }
  }
  const int want = len > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(len);
  sessTraceMsg(TF_COMM, MSG_20594_TCPREAD, want);
  // What has arrived already is taken as it is: a blocking receive runs the
  // blocking hook's checks and waits (the socket's mode, its time-out, a
  // poll) every time, even with the data there. Only when nothing has come
  // yet does the read wait.
  int r = kNothingArrived;
  if (!conn->aborted && conn->funcs.sockRecvArrived)
    r = conn->funcs.sockRecvArrived(conn, reinterpret_cast<char *>(buf), want);
  if (r == kNothingArrived) r = conn->funcs.sockRecv(conn, reinterpret_cast<char *>(buf), want, 0);

  if (r == 0) {
    sessTracef(TF_COMM, "Attempting to recover from 0 byte read...\n");
    const uint64_t start = platElapsedMs();
    const uint64_t limit = platSettings().zeroReadWaitMs;
    uint64_t waited = 0;
    do {
      Sleep(static_cast<DWORD>(std::min(kZeroReadStepMs, limit)));
      if (psTcpWaitReady(conn, 2, conn->pollSec, conn->pollUsec))
        r = conn->funcs.sockRecv(conn, reinterpret_cast<char *>(buf), want, 0);
      waited = platElapsedMs() - start;
    } while (r == 0 && waited < limit);
    if (r == 0) {
      sessTracef(TF_COMM, "Unable to recover from 0 byte read; Waited %d seconds for data.\n",
                 static_cast<int>(waited / 1000));
      sessLogMsg(TF_COMM, MSG_20596_SERVER_CLOSED_TCP_IP);
    } else {
      sessTracef(TF_COMM, "Successfully recovered from 0 byte read; Waited %d seconds for data.\n",
                 static_cast<int>(waited / 1000));
    }
  }

  if (r == -1 && psTcpLastError(conn) == WSAEWOULDBLOCK) {
    do {
      if (psTcpWaitReady(conn, 2, conn->pollSec, conn->pollUsec)) {
        r = conn->funcs.sockRecv(conn, reinterpret_cast<char *>(buf), want, 0);
        if (r >= 1 || (r == -1 && psTcpLastError(conn) != WSAEWOULDBLOCK)) break;
      }
      psYield();
    } while (r == -1);
  }

  if (r == -1) sessLogMsg(TF_COMM, MSG_22001_RECEIVING_FROM_SERVER_FAILED, psTcpGetLastError(conn));
  else if (r > 0) sessTracef(TF_COMM, "TcpRead: %ld bytes read.\n", static_cast<long>(r));
  return r;
}

} // namespace

int TcpRead(CommObj *c, uint8_t *buf, uint32_t len, int *flushRc) {
  TcpConnection *conn = tcpConn(c);
  int dummy;
  if (!flushRc) flushRc = &dummy;
  *flushRc = 0;
  if (conn->recvTail > conn->recvHead && !conn->aborted) {
    if (conn->sendBuf && conn->sendPos != conn->sendBuf) {
      const int rc = TcpFlush(c);
      if (rc != 0) {
        *flushRc = rc;
        return -1;
      }
    }
    return static_cast<int>(takeReadAhead(conn, buf, len));
  }
  return socketRead(c, buf, len, flushRc);
}

int TcpReadExact(CommObj *c, uint8_t *buf, uint32_t len) {
  TcpConnection *conn = tcpConn(c);
  sessTraceMsg(TF_COMM, MSG_22013_TCPREADEXACT, len);
  // What waits to be sent goes first, as before any receive: the peer may
  // be waiting for it.
  if (len > 0 && conn->sendBuf && conn->sendPos != conn->sendBuf) {
    const int rc = TcpFlush(c);
    if (rc != 0) return rc;
  }
  // A cancelled connection hands out nothing more, read ahead or not.
  if (len > 0 && conn->aborted) return RC_COMM_ABORTED;
  uint32_t done = takeReadAhead(conn, buf, len);
  const uint32_t most = conn->maxRecv ? conn->maxRecv : kDefaultMaxTcpRecv;
  while (done < len) {
    // A short rest is read into the read-ahead buffer with whatever follows
    // it; a long one straight into the caller's buffer.
    const bool ahead = conn->recvBuf && len - done < conn->recvCap;
    uint8_t *into = ahead ? conn->recvBuf : buf + done;
    const uint32_t ask = std::min(ahead ? conn->recvCap : len - done, most);
    int flushRc = 0;
    const int r = socketRead(c, into, ask, &flushRc);
    if (flushRc != 0) return flushRc;
    if (conn->aborted) return RC_COMM_ABORTED;
    if (r <= 0) return RC_COMM_SOCKET_ERROR;
    if (ahead) {
      conn->recvHead = 0;
      conn->recvTail = static_cast<uint32_t>(r);
      done += takeReadAhead(conn, buf + done, len - done);
    } else {
      done += static_cast<uint32_t>(r);
    }
    sessTraceMsg(TF_COMM, MSG_20597_TCPREADEXACT, r, len - done);
  }
  dumpData(MSG_20598_DATA_RECEIVED_BYTES, buf, len);
  return 0;
}

int TcpWrite(CommObj *c, const uint8_t *buf, uint32_t len) {
  TcpConnection *conn = tcpConn(c);
  if (!isUp(conn)) sessTraceMsg(TF_COMM, MSG_22002_TCPWRITE);
  if (!conn->sendBuf) return RC_COMM_SOCKET_ERROR; // nothing to write into: the connection is closed
  const uint32_t size = conn->sendCap;
  // The secret part of this write, as offsets into buf.
  const uint32_t secretFrom = std::min(c->dumpSecretOff, len);
  const uint32_t secretTo = std::min(c->dumpSecretOff + c->dumpSecretLen, len);
  uint32_t left = len, done = 0;
  while (left > 0) {
    if (static_cast<uint32_t>(conn->sendPos - conn->sendBuf) >= size) {
      if (TcpFlush(c) != 0) return RC_COMM_SOCKET_ERROR;
    }
    const uint32_t at = static_cast<uint32_t>(conn->sendPos - conn->sendBuf);
    const uint32_t room = size - at;
    const uint32_t n = std::min(room, left);
    std::memcpy(conn->sendPos, buf, n);
    // The secret bytes of this piece, as offsets into the piece; the send
    // buffer remembers them for the dump of the flush.
    const uint32_t hf = std::clamp(secretFrom, done, done + n) - done;
    const uint32_t ht = std::clamp(secretTo, done, done + n) - done;
    commNoteSecret(at, hf, ht, conn->secretFrom, conn->secretTo);
    sessTraceMsg(TF_COMM, MSG_20599_TCPWRITE, n, left - n);
    dumpData(MSG_20600_DATA_BUFFERED_FOR_SENDING, conn->sendPos, n, hf, ht);
    done += n;
    conn->sendPos += n;
    buf += n;
    left -= n;
  }
  return 0;
}

int TcpFlush(CommObj *c) {
  TcpConnection *conn = tcpConn(c);
  if (conn->aborted && conn->funcs.loaded) {
    const int ms = kAbortTimeoutMs;
    conn->funcs.sockSetOpt(conn, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char *>(&ms), sizeof ms);
  }
  if (!isUp(conn)) sessTraceMsg(TF_COMM, MSG_22003_TCPFLUSH);
  if (!conn->sendBuf || conn->sendPos == conn->sendBuf) return 0;
  const size_t total = static_cast<size_t>(conn->sendPos - conn->sendBuf);
  size_t sent = 0;
  while (sent < total) {
    const size_t rest = total - sent;
    const int ask = rest > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(rest);
    int r = conn->funcs.sockSend(conn, reinterpret_cast<const char *>(conn->sendBuf + sent), ask, 0);
    if (r == -1 && psTcpLastError(conn) == WSAEWOULDBLOCK) {
      do {
        if (psTcpWaitReady(conn, 1, conn->pollSec, conn->pollUsec)) {
          r = conn->funcs.sockSend(conn, reinterpret_cast<const char *>(conn->sendBuf + sent), ask, 0);
          if (r >= 1 || (r == -1 && psTcpLastError(conn) != WSAEWOULDBLOCK)) break;
        }
        psYield();
      } while (r == -1);
    }
    if (conn->aborted) return RC_COMM_ABORTED;
    if (r <= 0) {
      sessLogMsg(TF_COMM, MSG_20601_SENDING_TO_SERVER_FAILED, psTcpGetLastError(conn), static_cast<long long>(conn->sock));
      return RC_COMM_SOCKET_ERROR;
    }
    sent += static_cast<size_t>(r);
    if (sent < total) sessTraceMsg(TF_COMM, MSG_20602_TCPFLUSH, sent, total);
  }
  sessTraceMsg(TF_COMM, MSG_20603_TCPFLUSH, total, static_cast<long long>(conn->sock));
  dumpData(MSG_20604_DATA_SENT_BYTES, conn->sendBuf, total, conn->secretFrom, conn->secretTo);
  conn->sendPos = conn->sendBuf;
  conn->secretFrom = conn->secretTo = 0;
  return 0;
}

int TcpClose(CommObj *c) {
  TcpConnection *conn = tcpConn(c);
  if (!conn->quiet && !isUp(conn)) sessTraceMsg(TF_COMM, MSG_22005_TCPCLOSE);
  if (!conn->aborted && conn->funcs.loaded) (void)TcpFlush(c);
  if (conn->funcs.loaded && conn->sock != INVALID_SOCKET) {
    if (!conn->quiet) sessTraceMsg(TF_COMM, MSG_22006_TCPCLOSE);
    conn->funcs.sockClose(conn);
  }
  if (conn->ssl) {
    // A cancelled socket was closed without its SSL object.
    delete_SslSocketObj(static_cast<SslSocketObj *>(conn->ssl));
    conn->ssl = nullptr;
  }
  conn->sock = INVALID_SOCKET;
  if (conn->sendBuf) {
    if (!conn->quiet) sessTraceMsg(TF_COMM, MSG_22008_TCPCLOSE);
    freeBuffers(conn);
  }
  conn->connected = 0;
  return 0;
}

int TcpAbort(CommObj *c) {
  TcpConnection *conn = tcpConn(c);
  conn->aborted = 1;
  conn->quiet = 1;
  return TcpClose(c);
}

int TcpCloseListener(CommObj *c) { return TcpClose(c); }

int TcpInitInbound(CommObj *c) {
  TcpConnection *conn = tcpConn(c);
  resetConnection(c, conn);
  conn->sock = INVALID_SOCKET;
  int rc = psTcpLoadSocketFuncs(conn);
  if (rc != 0) return rc;
  conn->sock = conn->funcs.sockSocket(conn, AF_INET, SOCK_STREAM, 0);
  if (conn->sock == INVALID_SOCKET) {
    sessLogf(TF_COMM, "Error creating TCP/IP acceptor socket, errno = %d\n", psTcpLastError(conn));
    std::printf("Error creating TCP/IP acceptor socket\n");
    return RC_COMM_SOCKET_ERROR;
  }
  conn->created = 1;

  const uint32_t port = commOptU32(c, tcpblk::kClientPort);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  sa.sin_port = conn->funcs.pHtons(static_cast<unsigned short>(port));
  if (conn->funcs.sockBind(conn, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    const int e = psTcpLastError(conn);
    if (port != kDefaultClientPort && e != WSAEADDRINUSE) {
      std::fprintf(stderr, "TCP/IP Acceptor was unable to bind port %hd ", static_cast<short>(port));
      std::fprintf(stderr, "to the master socket.\n");
      sessLogf(TF_COMM, "TcpInitInbound(): bind(): errno = %d\n", e);
      static_cast<void>(TcpClose(c));  // giving up a listener that failed
      return RC_COMM_SOCKET_ERROR;
    }
    sessLogf(TF_COMM, "Re-trying bind with any port after finding default port number in-use.\n");
    sa.sin_port = 0;
    if (conn->funcs.sockBind(conn, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
      std::fprintf(stderr, "TCP/IP Acceptor was unable to obtain a port \n");
      sessLogf(TF_COMM, "TcpInitInbound(): bind(): errno = %d\n", psTcpLastError(conn));
      static_cast<void>(TcpClose(c));  // giving up a listener that failed
      return RC_COMM_SOCKET_ERROR;
    }
    sessLogf(TF_COMM, "Obtained new port number on which to listen.\n");
  }
  if (conn->funcs.sockListen(conn, kListenBacklog) != 0) {
    std::printf("Error establishing queue length for TCP/IP acceptor socket.\n");
    sessLogf(TF_COMM, "TcpInitInbound(): listen(): errno = %d\n", psTcpLastError(conn));
    static_cast<void>(TcpClose(c));  // giving up a listener that failed
    return RC_COMM_SOCKET_ERROR;
  }
  sockaddr_in bound{};
  int len = sizeof bound;
  if (conn->funcs.sockGetSockName(conn, reinterpret_cast<sockaddr *>(&bound), &len) != 0) {
    sessLogf(TF_COMM, "TcpInitInbound(): getsockname(): errno=%d", psTcpLastError(conn));
    return 0;
  }
  conn->port = ntohs(bound.sin_port);
  sessTracef(TF_COMM, "TCP Driver Ready for connections on Port %hd \n", static_cast<short>(conn->port));
  return 0;
}

int TcpAccept(CommObj *listener, CommObj *connObj, int mode) {
  TcpConnection *l = tcpConn(listener);
  TcpConnection *conn = tcpConn(connObj);
  resetConnection(connObj, conn);
  conn->sock = INVALID_SOCKET;
  connObj->methodCode = listener->methodCode;
  int rc = psTcpLoadSocketFuncs(conn);
  if (rc != 0) return rc;
  if (mode == 1 && !TEST_FLAG_ON(TSF_DISABLENONBLOCKING)) {
    rc = psTcpSetNonBlocking(l);
    if (rc != 0) {
      sessLogf(TF_COMM, "Error setting socket to be nonblocking: rc %ld\n", static_cast<long>(rc));
      static_cast<void>(TcpAbort(listener));  // giving up a listener that failed

      return rc;
    }
  }
  setPollTimeout(l);
  sockaddr_in peer{};
  int failures = 0;
  for (;;) {
    int len = sizeof peer;
    int r = l->funcs.sockAccept(l, conn, reinterpret_cast<sockaddr *>(&peer), &len);
    if (r == -1 && psTcpLastError(l) == WSAEWOULDBLOCK) {
      while (conn->sock == INVALID_SOCKET) {
        if (psTcpWaitReady(l, 2, l->pollSec, l->pollUsec)) {
          len = sizeof peer;
          r = l->funcs.sockAccept(l, conn, reinterpret_cast<sockaddr *>(&peer), &len);
          if (r == -1 && psTcpLastError(l) != WSAEWOULDBLOCK) break;
          if (r == 0) break;
        }
        psYield();
        Sleep(1000);
        // The keyboard watch of this wait (Q twice to quit) comes with the
        // console primitives; until then it goes on until a server connects.
      }
    }
    if (conn->sock != INVALID_SOCKET) break;
    const int e = psTcpLastError(l);
    // Failed accepts are tried again after a pause with the front end's
    // yield, a bounded number of times in a row.
    if (e != 0 && e != WSAEINTR) {
      std::fprintf(stderr, "TCP/IP received rc %d trying to accept connection from server.\n", e);
      sessLogf(TF_COMM, "TCP/IP received rc %d trying to accept connection from server.\n", e);
      if (e == WSAENETDOWN) return RC_COMM_SOCKET_ERROR;
    }
    if (++failures >= kAcceptTries) return RC_COMM_SOCKET_ERROR;
    psYield();
    Sleep(kAcceptRetryMs);
  }
  conn->created = 1;
  conn->connected = 1;
  rc = newBuffers(conn, buffSize(listener));
  if (rc != 0) return rc;
  conn->port = ntohs(peer.sin_port);
  return 0;
}

int TcpCSPmtGetClientAddress(CommObj *c, int kind, char *out) {
  TcpConnection *conn = tcpConn(c);
  switch (kind) {
  case 1: {
    const char *addr = reinterpret_cast<const char *>(c->methodOpts + tcpblk::kClientAddress);
    out[0] = 0;
    if (!*addr) return 1;
    if (winsock::inet_addr(addr) != INADDR_NONE) {
      std::snprintf(out, tcpblk::kAddressSize, "%s", addr);
      return 1;
    }
    in_addr a{};
    // Whether they loaded is checked on the next line.
    if (!conn->funcs.loaded) static_cast<void>(psTcpLoadSocketFuncs(conn));
    if (!conn->funcs.loaded || conn->funcs.sockGetHostAddr(conn, addr, &a) != 0) {
      sessLogf(TF_COMM, "TcpCSPmtGetClientAddress: Unable to resolve client address.\n");
      return 1;
    }
    std::snprintf(out, tcpblk::kAddressSize, "%s", winsock::inet_ntoa(a));
    return 1;
  }
  case 2:
    std::memset(out, 0, 32);
    std::snprintf(out, 32, "%u", static_cast<unsigned>(conn->port));
    return 1;
  case 3: {
    sockaddr_in peer{};
    int len = sizeof peer;
    out[0] = 0;
    if (conn->funcs.loaded && conn->sock != INVALID_SOCKET &&
        conn->funcs.sockGetPeerName(conn, reinterpret_cast<sockaddr *>(&peer), &len) == 0)
      std::snprintf(out, tcpblk::kAddressSize, "%s", winsock::inet_ntoa(peer.sin_addr));
    return 1;
  }
  default:
    return 0;
  }
}

int GetHostnameOrNumber(CommObj *c, const char *text, in_addr *out) {
  TcpConnection *conn = tcpConn(c);
  out->s_addr = static_cast<in_addr_t>(conn->funcs.pInetAddr(text));
  if (out->s_addr == INADDR_NONE) {
    if (conn->funcs.sockGetHostAddr(conn, text, out) != 0) {
      sessLogf(TF_COMM, "GetHostnameOrNumber(): gethostbyname(): errno = %d.\n", psTcpLastError(conn));
      return -1;
    }
  }
  return 0;
}

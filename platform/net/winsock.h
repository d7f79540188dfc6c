// Windows Sockets 1.1 on BSD sockets: start-up and clean-up, the blocking
// hook, the socket calls with Winsock's error reporting (WSAGetLastError
// with WSAE numbers translated from errno), closesocket and ioctlsocket.
// The address records are the host's own (sockaddr_in, hostent, timeval,
// fd_set) with the fields Winsock callers use. A send never raises SIGPIPE.
// Calls whose names the host's C library already uses live in the namespace
// `winsock`; the others keep their global Winsock names.
#pragma once

#include "wintypes.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>

typedef uintptr_t SOCKET;
constexpr SOCKET INVALID_SOCKET = ~static_cast<SOCKET>(0);
constexpr int SOCKET_ERROR = -1;

constexpr WORD WINSOCK_VERSION_1_1 = 0x0101; // low byte major, high byte minor

struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[257];
  char szSystemStatus[129];
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char *lpVendorInfo;
};
typedef WSADATA *LPWSADATA;

// Winsock error numbers.
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSASYSNOTREADY = 10091;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

// Start-up asks for version 1.1 or later; each successful start-up needs
// one clean-up. Socket calls made while the layer is not started fail with
// WSANOTINITIALISED.
int WSAStartup(WORD versionRequested, LPWSADATA data);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int error);
// Installs a blocking hook and returns the one it replaces (the layer's
// default, which does nothing, when none was set). Blocking receives, sends
// and accepts call the hook between short waits while it is installed;
// its result is ignored.
FARPROC WSASetBlockingHook(FARPROC hook);
int WSAUnhookBlockingHook();

int closesocket(SOCKET s);
// FIONBIO with a nonzero value makes the socket non-blocking, zero blocking;
// FIONREAD returns the bytes waiting.
int ioctlsocket(SOCKET s, long cmd, unsigned long *argp);

// The Winsock error number for a host errno value.
int wsaErrorFromErrno(int e);
// A readable text for a Winsock error number.
const char *wsaErrorText(int error);

namespace winsock {
SOCKET socket(int af, int type, int protocol);
int bind(SOCKET s, const sockaddr *name, int namelen);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, sockaddr *addr, int *addrlen);
int connect(SOCKET s, const sockaddr *name, int namelen);
// flags as Winsock takes them; MSG_NOSIGNAL is always added.
int send(SOCKET s, const char *buf, int len, int flags);
int recv(SOCKET s, char *buf, int len, int flags);
// The count is ignored, as in Winsock; the sets hold the sockets to watch.
int select(int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds, const timeval *timeout);
// SO_RCVTIMEO and SO_SNDTIMEO take an int of milliseconds, as in Winsock.
int setsockopt(SOCKET s, int level, int optname, const char *optval, int optlen);
// SO_RCVTIMEO and SO_SNDTIMEO give an int of milliseconds, as in Winsock;
// *optlen takes the length given.
int getsockopt(SOCKET s, int level, int optname, char *optval, int *optlen);
int getsockname(SOCKET s, sockaddr *name, int *namelen);
int getpeername(SOCKET s, sockaddr *name, int *namelen);
// Resolves a host name to IPv4 addresses; a dotted number is not a name
// (inet_addr converts those) and is not resolved. The record is per thread
// and valid until the next call on that thread.
hostent *gethostbyname(const char *name);
unsigned long inet_addr(const char *cp);
char *inet_ntoa(in_addr in);
// Parenthesised: the C library may define htons as a macro.
unsigned short(htons)(unsigned short v);
} // namespace winsock

// ---- Taking what has arrived (no Winsock counterpart)
namespace winsock {
// Takes up to len bytes the socket already holds, without waiting and
// without the blocking hook, whatever the socket's mode: the count, 0 when
// the peer has closed, or SOCKET_ERROR with WSAEWOULDBLOCK when nothing has
// arrived yet (a caller that must wait then makes an ordinary recv).
int recvArrived(SOCKET s, char *buf, int len);
} // namespace winsock

// How many times a send, recv or accept of this process waited for its
// socket with the blocking hook (read by the tests of the calls that must
// not wait while the socket is ready).
unsigned long platHookedWaitCount();

// The socket set macros work on SOCKET values.
#define WS_FD_SET(s, set) FD_SET(static_cast<int>(s), set)
#define WS_FD_ISSET(s, set) FD_ISSET(static_cast<int>(s), set)

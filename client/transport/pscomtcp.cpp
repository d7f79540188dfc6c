// Method loader and Windows Sockets layer of the TCP/IP methods: fills a
// comm object's method slots, starts and stops Winsock once per process with
// the blocking hook, loads each connection's socket vector and wraps its
// calls. Owns the process-wide Winsock state; never closes a socket that a
// connection does not hold.

#include "pscomtcp.h"

#include "commcpic.h"
#include "commipx.h"
#include "commnb.h"
#include "commnp.h"
#include "commtcp.h"
#include "ntutil.h"
#include "trace.h"
#include "procopts.h"
#include "pscomssl.h"
#include "sesslog.h"
#include "vdmem.h"
#include "vdmsgnum.h"
#include "vdrc.h"
#include "winerr.h"

#include <cstdlib>
#include <cstring>
#include <string>

// No allocation takes place: the state is the first bytes of connArea itself, so the pointer is
// good for as long as c lives. The static_assert beside TcpConnection keeps the cast inside the
// area, so a field added there has to fit too.
TcpConnection *tcpConn(CommObj *c) { return reinterpret_cast<TcpConnection *>(c->connArea); }

// The static object starts out all zero, so before the first psTcpStartup the flags read as not
// started and not usable, and psTcpLoadSocketFuncs refuses.
WinsockState &psTcpWinsockState() {
  static WinsockState state;
  return state;
}

// ---- method table

static void fillTcpSlots(CommMethodSlots &s) {
  // Only assigns; a slot not named here is null because commLoadMethod clears the whole set
  // beforehand.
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

int commLoadMethod(CommObj *c, int code) {
  // Only the low 16 bits of code choose the method, and the same narrowed value is stored in
  // methodCode.
  const uint16_t method = static_cast<uint16_t>(code);
  // Cleared before the choice, so a refused code leaves c with empty slots and not those of a
  // method loaded earlier. methodCode is not touched on that path.
  std::memset(&c->slots, 0, sizeof c->slots);
  switch (method) {
  case COMM_TCPIP:
  case COMM_TCPIP_SSL:
    // Both TCP/IP methods share one set of slots. What sets SSL apart is methodCode, which TcpInit
    // and sockAccept look at, and the ssl pointer of each connection.
    fillTcpSlots(c->slots);
    break;
  case COMM_CPIC:
    fillCpicSlots(c->slots);
    break;
  case COMM_IPXSPX:
    fillIpxSlots(c->slots);
    break;
  case COMM_NETBIOS:
    // Tested before the slots are filled, so a refusal leaves them empty.
    if (psIsWin9x() && !TEST_FLAG_ON(TSF_ALLOWNETBIOS)) return RC_COMM_NOT_AVAILABLE;
    fillNbSlots(c->slots);
    break;
  case COMM_NAMEDPIPE:
    if (psIsWin9x() && !TEST_FLAG_ON(TSF_ALLOWNAMEDPIPES)) return RC_COMM_NOT_AVAILABLE;
    fillNpSlots(c->slots);
    break;
  default:
    // Every other code, shared memory included, is not a method of this
    // client.
    return RC_COMM_NOT_AVAILABLE;
  }
  // Must be set before the init runs: TcpInit hands c->methodCode to psTcpStartup, which creates
  // the SSL global object only for COMM_TCPIP_SSL.
  c->methodCode = method;
  if (commRegisterShutdown(c) != 1) return 0; // the method's process-wide set-up is done
  // A method whose init fails is not counted as loaded: the next load
  // runs its init again instead of handing out a method that never started.
  const int rc = c->commFunc.commInit(c);
  if (rc != 0) commUnregisterShutdown(method);
  return rc;
}

// ---- Winsock start-up and clean-up

int psBlockingHook() {
  // Winsock calls the hook while a blocking call waits. The 0 says that no message is left to
  // handle, so Winsock goes back to checking its operation after one yield instead of calling the
  // hook again at once.
  psYield();
  return 0;
}

// Two steps with separate guards: Winsock is started under ws.started, the SSL global object under
// ws.sslGlobal. Repeated calls therefore do only what is still undone.
int psTcpStartup(TcpStatus *status, int code) {
  WinsockState &ws = *status->state;
  if (!ws.started) {
    // The wipe cannot lose a live SSL handle: sslGlobal is filled only once started is 1, and
    // psTcpCleanup clears both.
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
      sessTraceMsg(TF_COMM, MSG_20575_PSTCPSTARTUP);
      const int e = status->lastError;
      if (e == WSAEINVAL) sessTraceMsg(TF_COMM, MSG_20610_PSTCPSTARTUP);
      else if (e == WSASYSNOTREADY) sessTraceMsg(TF_COMM, MSG_20576_PSTCPSTARTUP);
      else if (e == WSAVERNOTSUPPORTED) sessTraceMsg(TF_COMM, MSG_20577_PSTCPSTARTUP);
      else sessTraceMsg(TF_COMM, MSG_20578_PSTCPSTARTUP, e);
      return RC_COMM_SOCKET_ERROR;
    }
    sessTraceMsg(TF_COMM, MSG_20579_PSTCPSTARTUP);
    if (!ws.wsaSetBlockingHook(psBlockingHook)) {
      sessTraceMsg(TF_COMM, MSG_20580_PSTCPSTARTUP);
      return RC_COMM_SOCKET_ERROR;
    }
    // Both flags are set only here, after the start-up and the hook have succeeded; psTcpCleanup
    // relies on them to know what to undo.
    ws.hooked = 1;
    ws.started = 1;
  }
  // Kept outside the start-up block because a plain TCP/IP load may have started Winsock already;
  // a later SSL load then adds just the library. If that fails, Winsock stays started, and the
  // next SSL start tries only the library again.
  if (code == COMM_TCPIP_SSL && !ws.sslGlobal) {
    ws.sslGlobal = new_SslGlobalObj();
    if (!ws.sslGlobal) return RC_COMM_SOCKET_ERROR;
  }
  return 0;
}

int psTcpCleanup(TcpStatus *status) {
  WinsockState &ws = *status->state;
  int rc = 0;
  if (ws.started) {
    if (ws.hooked) {
      // Each call gives 0 or -1, so the sum is 0 when both worked, -1 when one failed and -2 when
      // both did. That sum, not a Winsock error code, is what lastError receives.
      const int sum = ws.wsaUnhookBlockingHook() + ws.wsaCleanup();
      if (sum != 0) {
        status->lastError = sum;
        sessTraceMsg(TF_COMM, MSG_20607_PSTCPCLEANUP);
        rc = RC_COMM_SOCKET_ERROR;
      }
    }
    // Done on failure as well, so the next psTcpStartup begins from a wiped state, and
    // psTcpLoadSocketFuncs refuses new connections until then.
    ws.usable = 0;
    ws.hooked = 0;
    ws.started = 0;
  }
  // The handle is the address of a member of gSsl and is not freed itself; clearing it lets a
  // later SSL start create the global object again.
  if (ws.sslGlobal) {
    delete_SslGlobalObj();
    ws.sslGlobal = nullptr;
  }
  return rc;
}

int TcpInit(CommObj *c) {
  TcpStatus status{0, &psTcpWinsockState()};
  // Without a comm object the start is that of plain TCP/IP, so the SSL library is not loaded.
  const int rc = psTcpStartup(&status, c ? c->methodCode : COMM_TCPIP);
  // Written on success too, which resets an older error to 0.
  if (c) c->lastError = status.lastError;
  return rc;
}

// The argument is ignored, since the state belongs to the process and not to one comm object. The
// error in the local status is dropped; the caller gets only the return code.
int TcpTerm(CommObj *) {
  TcpStatus status{0, &psTcpWinsockState()};
  return psTcpCleanup(&status);
}

// ---- the socket vector and its wrappers

static int sockAccept(TcpConnection *l, TcpConnection *conn, sockaddr *addr, int *len) {
  // The listener supplies the socket and the entry point; conn receives only sock and, for SSL,
  // ssl. Its own function vector is not filled here.
  SOCKET s = l->funcs.pAccept(l->sock, addr, len);
  if (s == INVALID_SOCKET) return -1;
  conn->sock = s;
  if (l->comm && l->comm->methodCode == COMM_TCPIP_SSL) {
    // An accepted connection is usable only after its SSL handshake; one
    // that fails it is closed and the acceptor waits for the next.
    conn->ssl = new_SslSocketObj(s, psSslSocketRead, psSslSocketWrite);
    // The caller sees the same -1 as for a failed accept, with conn holding neither a socket nor
    // an SSL object.
    if (conn->ssl == nullptr) {
      l->funcs.pClosesocket(s);
      conn->sock = INVALID_SOCKET;
      return -1;
    }
  }
  return 0;
}
static int sockBind(TcpConnection *c, const sockaddr *a, int n) { return c->funcs.pBind(c->sock, a, n); }
static int sockClose(TcpConnection *c) {
  const int r = c->funcs.pClosesocket(c->sock);
  // The SSL object is freed whatever closesocket returned, and the pointer is cleared so that a
  // second close cannot free it again. c->sock keeps its old value; resetting it is left to the
  // caller.
  if (c->ssl) {
    delete_SslSocketObj(static_cast<SslSocketObj *>(c->ssl));
    c->ssl = nullptr;
  }
  return r;
}
static int sockConnect(TcpConnection *c, const sockaddr *a, int n) { return c->funcs.pConnect(c->sock, a, n); }
static int sockListen(TcpConnection *c, int backlog) { return c->funcs.pListen(c->sock, backlog); }
// Takes the first address of the list only. The bytes are copied out because the hostent belongs
// to Winsock and the next lookup may overwrite it.
static int sockGetHostAddr(TcpConnection *c, const char *name, in_addr *out) {
  hostent *h = c->funcs.pGethostbyname(name);
  if (!h || !h->h_addr_list || !h->h_addr_list[0]) return -1;
  // Keeps the copy within the 4 bytes of out: a length of 4 copies 4, while 16 or 0 falls back to
  // 4.
  const size_t n = h->h_length > 0 && static_cast<size_t>(h->h_length) <= sizeof *out
                       ? static_cast<size_t>(h->h_length)
                       : sizeof *out;
  std::memcpy(out, h->h_addr_list[0], n);
  return 0;
}
static int sockGetPeerName(TcpConnection *c, sockaddr *a, int *n) { return c->funcs.pGetpeername(c->sock, a, n); }
static int sockGetSockName(TcpConnection *c, sockaddr *a, int *n) { return c->funcs.pGetsockname(c->sock, a, n); }
static int sockIoctl(TcpConnection *c, long cmd, unsigned long *arg) { return c->funcs.pIoctlsocket(c->sock, cmd, arg); }
static int sockRecv(TcpConnection *c, char *b, int n, int flags) {
  // Over SSL the flags are dropped, so a peek would consume its bytes. A failure is -50 here and
  // -1 on a plain socket, so callers should test for a negative result, not for -1.
  if (auto *obj = static_cast<SslSocketObj *>(c->ssl)) return obj->read(obj, b, n);
  return c->funcs.pRecv(c->sock, b, n, flags);
}
static int sockRecvArrived(TcpConnection *c, char *b, int n) {
  if (c->ssl) return kNothingArrived;
  // Saved so that an empty socket leaves no trace. With a last error of 0 beforehand, a read that
  // fails with WSAEWOULDBLOCK puts the 0 back and returns -2; a count, the peer's close (0) or any
  // other failure passes through unchanged.
  const int before = WSAGetLastError();
  const int r = c->funcs.pRecvArrived(c->sock, b, n);
  if (r >= 0 || WSAGetLastError() != WSAEWOULDBLOCK) return r;
  WSASetLastError(before);
  return kNothingArrived;
}
// The connection only lends its entry point; the sockets watched are those in the sets, which need
// not include c->sock.
static int sockSelect(TcpConnection *c, int n, fd_set *r, fd_set *w, fd_set *e, const timeval *tv) {
  return c->funcs.pSelect(n, r, w, e, tv);
}
static int sockSend(TcpConnection *c, const char *b, int n, int flags) {
  // As in sockRecv, an SSL object takes over the whole call and the flags are not passed on.
  if (auto *obj = static_cast<SslSocketObj *>(c->ssl)) return obj->write(obj, b, n);
  return c->funcs.pSend(c->sock, b, n, flags);
}
static int sockSetOpt(TcpConnection *c, int level, int opt, const char *v, int n) {
  return c->funcs.pSetsockopt(c->sock, level, opt, v, n);
}
static int sockGetOpt(TcpConnection *c, int level, int opt, char *v, int *n) {
  return c->funcs.pGetsockopt(c->sock, level, opt, v, n);
}
// The new socket is returned, not stored: c->sock is unchanged until the caller sets it.
static SOCKET sockSocket(TcpConnection *c, int family, int type, int protocol) {
  return c->funcs.pSocket(family, type, protocol);
}

// The wrappers reach Winsock through the p slots of the same vector, so both halves must be filled
// before the first wrapper call. Each connection has its own copy.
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
  f.pGetsockopt = winsock::getsockopt;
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
  f.sockGetOpt = sockGetOpt;
  f.sockSocket = sockSocket;
  f.pRecvArrived = winsock::recvArrived;
  f.sockRecvArrived = sockRecvArrived;
  return 0;
}

// Has to be called straight after the failing socket call, because another Winsock call on the
// thread may replace the error.
int psTcpLastError(TcpConnection *conn) {
  const int e = WSAGetLastError();
  if (conn->comm) conn->comm->lastError = e;
  return e;
}

int psTcpGetLastError(TcpConnection *conn) { return conn->comm ? conn->comm->lastError : 0; }

int psTcpSetNonBlocking(TcpConnection *conn) {
  unsigned long on = 1;
  const int r = conn->funcs.sockIoctl(conn, static_cast<long>(FIONBIO), &on);
  if (r == 0) sessTracef(TF_COMM, "psTcpSetNonBlocking: successfully set socket to be non-blocking.\n");
  return r;
}

int psTcpUseNonBlocking(int flag) { return flag ? 1 : 0; }

int psTcpWaitReady(TcpConnection *conn, int mode, long sec, long usec) {
  // Such a socket is turned away before it goes into the set. The caller cannot tell this 0 from a
  // timeout.
  if (conn->sock == INVALID_SOCKET || conn->sock >= static_cast<SOCKET>(FD_SETSIZE)) return 0;
  fd_set set;
  FD_ZERO(&set);
  WS_FD_SET(conn->sock, &set);
  // The longest wait is the sum of both parts: sec 1 and usec 500000 wait up to 1.5 seconds, and
  // two zeros only poll.
  timeval tv{sec, usec};
  const int r = mode == 2 ? conn->funcs.sockSelect(conn, 64, &set, nullptr, nullptr, &tv)
                          : conn->funcs.sockSelect(conn, 64, nullptr, &set, nullptr, &tv);
  // A timeout (0) and a select failure (-1) both end as 0; after a failure the reason is still the
  // thread's last error.
  return r > 0 && WS_FD_ISSET(conn->sock, &set) ? 1 : 0;
}

// Calls closesocket directly instead of sockClose, so it needs no loaded vector and leaves the SSL
// object alone. Repeating it does no more than set aborted again.
void psTcpCancelSocket(TcpConnection *conn) {
  conn->aborted = 1;
  if (conn->sock != INVALID_SOCKET) {
    SOCKET old = conn->sock;
    // Emptied before the close, so code that looks at the connection during or after it finds no
    // socket, not a number that Windows may already have given to a new one.
    conn->sock = INVALID_SOCKET;
    closesocket(old);
  }
}

// This pair takes a bare socket because the SSL library's callbacks are given only that, not a
// TcpConnection. Going through sockRecv or sockSend instead would lead back into the library.
int psTcpSocketRead(SOCKET s, char *buf, int len) { return winsock::recv(s, buf, len, 0); }
int psTcpSocketWrite(SOCKET s, const char *buf, int len) { return winsock::send(s, buf, len, 0); }

// ---- the SSL socket library

namespace {

// The SSL global object's data, one per process.
struct SslGlobal {
  PloxFunctions funcs{};
  // The record and the path text are owned here from a successful PloxInit until
  // delete_SslGlobalObj; both are null at other times.
  PloxInitRecord *record = nullptr;
  char *keyRingPath = nullptr;
  int handle = 0; // its address is the success handle
};
SslGlobal gSsl;

constexpr uint32_t kSslSessionTimeout = 100; // seconds, SSL 2.0 and 3.0
constexpr DWORD kSearchPathBuffer = 255;

// The key ring's password: the setting VLD_KEYRING_PASSWORD, else that of
// the key ring delivered with the client. Never traced or logged.
const char *keyRingPassword() {
  const char *set = std::getenv("VLD_KEYRING_PASSWORD");
  return set && *set ? set : "tundra";
}

// The line PloxInit's result is reported with; path is the key ring's.
void logPloxInitFailure(int rc, const char *path) {
  switch (rc) {
  case 1: sessLogf(TF_COMM, "new_SslGlobalObj(): An I/O error occurred whilereading keyring file '%s'.\n", path); break;
  case 2: sessLogf(TF_COMM, "new_SslGlobalObj(): Error opening keyring file '%s'.\n", path); break;
  case 3: sessLogf(TF_COMM, "new_SslGlobalObj(): The format for keyring file '%s' is invalid.\n", path); break;
  case 4: sessLogf(TF_COMM, "new_SslGlobalObj(): The password for keyring file '%s' is in invalid.\n", path); break;
  case 5: sessLogf(TF_COMM, "new_SslGlobalObj(): Malloc was not nvalidfor ploxInitData.\n"); break;
  case 9:
    sessLogf(TF_COMM,
             "new_SslGlobalObj(): The certificate contained in keyring file '%s' has an invalid distinguished name.\n",
             path);
    break;
  case 100: sessLogf(TF_COMM, "new_SslGlobalObj(): Error initializing cipher specs.\n"); break;
  case 101: sessLogf(TF_COMM, "new_SslGlobalObj(): Keyring file %s not found.\n", path); break;
  case 102: sessLogf(TF_COMM, "new_SslGlobalObj(): Invalid handshake type.\n"); break;
  case 103: sessLogf(TF_COMM, "new_SslGlobalObj(): Invalid V2 timeout value.\n"); break;
  case 104: sessLogf(TF_COMM, "new_SslGlobalObj(): Invalid V3 timeout value.\n"); break;
  case 105:
    sessLogf(TF_COMM, "new_SslGlobalObj(): The certificate contained in keyring file '%s' has expired.\n", path);
    break;
  // A code without a line of its own, such as 6, ends here; this is the only line that shows the
  // number.
  default: sessLogf(TF_COMM, "An error occurred while processing keyring file '%s'. RC = %d\n", path, rc); break;
  }
}

// An exported address as the entry point's own type (through the generic
// function type, which converts to any other).
template <typename Fn>
void bind(Fn &slot, FARPROC address) {
  slot = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(address));
}

} // namespace

// The result is 0 or 1 so that psPloxInit can add the calls up into a count of missing names. On
// failure the cell holds null.
int GetDllProcAddress(HMODULE module, const char *name, FARPROC *cell) {
  *cell = GetProcAddress(module, name);
  if (*cell != nullptr) {
    sessTracef(TF_COMM, "GetDllProcAddress(): Loaded function '%s'.\n", name);
    return 0;
  }
  sessLogf(TF_COMM, "GetDllProcAddress(): Error %d loading function '%s'.\n", static_cast<int>(GetLastError()), name);
  return 1;
}

int psPloxInit(PloxFunctions *f) {
  // The module handle is carried over the wipe, so if the search below fails, psPloxUnload can
  // still free a library loaded earlier.
  HMODULE module = f->module;
  *f = PloxFunctions{};
  f->module = module;
  sessTracef(TF_COMM, "psPloxInit(): Entry.\n");
  sessTracef(TF_COMM, "psPloxInit(): Loading '%s' ....\n", kPloxLibrary);
  char found[kSearchPathBuffer + 1];
  char *part = nullptr;
  // Only a result of 0 counts as not found. A path too long for the buffer gives the size needed,
  // which is not 0, and passes; that does no harm, as found is not read afterwards.
  if (SearchPathA(nullptr, kPloxLibrary, nullptr, kSearchPathBuffer, found, &part) == 0) {
    const DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND)
      sessLogf(TF_COMM, "psPloxInit(): File '%s' couldn't be located.\n", kPloxLibrary);
    else
      sessLogf(TF_COMM, "psPloxInit(): SearchPath('%s'): Win32 RC=%d.\n", kPloxLibrary, static_cast<int>(e));
    return -1;
  }
  f->module = LoadLibraryA(kPloxLibrary);
  if (f->module == nullptr) {
    sessLogf(TF_COMM, "psPloxInit(): LoadLibrary(%s): Win32 RC=%d.\n", kPloxLibrary, static_cast<int>(GetLastError()));
    return -1;
  }
  sessTracef(TF_COMM, "psPloxInit(): Loading functions ....\n");
  FARPROC cells[5] = {};
  const char *const names[5] = {"PloxInit", "PloxSocInit", "PloxSocRead", "PloxSocWrite", "PloxSocClose"};
  int missing = 0;
  // The loop does not stop at the first missing name, so the log lists each one. With two names
  // absent, missing is 2.
  for (int i = 0; i < 5; ++i) missing += GetDllProcAddress(f->module, names[i], &cells[i]);
  if (missing) {
    sessLogf(TF_COMM, "psPloxInit(): Error loading one or more functions from '%s'.\n", kPloxLibrary);
    FreeLibrary(f->module);
    *f = PloxFunctions{};
    return -1;
  }
  // Bound only after all five were found, so the record never holds a partial set. The cell
  // numbers follow the order of names.
  bind(f->PloxInit, cells[0]);
  bind(f->PloxSocInit, cells[1]);
  bind(f->PloxSocRead, cells[2]);
  bind(f->PloxSocWrite, cells[3]);
  bind(f->PloxSocClose, cells[4]);
  return 0;
}

int psPloxUnload(PloxFunctions *f) {
  // The entry points are wiped together with the module, since they would point into unloaded
  // code. With no module the call is harmless.
  if (f->module) FreeLibrary(f->module);
  *f = PloxFunctions{};
  return 0;
}

// "C:\Client" gives "C:\Client\certkey.kyr" and "C:\" gives "C:\certkey.kyr"; null or an empty
// folder gives the bare file name, which is then relative to the current directory.
std::string sslKeyRingPath(const char *folder) {
  std::string path = folder ? folder : "";
  if (!path.empty() && path.back() != '\\') path += '\\';
  return path + kKeyRingFile;
}

void *new_SslGlobalObj() {
  gSsl.handle = 0;
  if (psPloxInit(&gSsl.funcs) != 0) return nullptr;
  auto *record = static_cast<PloxInitRecord *>(vdmemCalloc(1, sizeof(PloxInitRecord), __FILE__, __LINE__));
  if (record == nullptr) {
    sessLogf(TF_COMM, "new_SslGlobalObj(): Unable to allocate %d bytes of memory.\n",
             static_cast<int>(sizeof(PloxInitRecord)));
    return nullptr;
  }
  optionObject *options = optGetCurrentObj();
  // Without options the folder is empty, and the key ring is looked for under its bare name.
  const std::string path = sslKeyRingPath(options && options->values ? options->values->vd_dir : "");
  // The record keeps a pointer to this text, so it needs a copy that outlives the local string.
  char *pathCopy = vdmemStrdup(path.c_str(), __FILE__, __LINE__);
  if (pathCopy == nullptr) {
    sessLogf(TF_COMM, "new_SslGlobalObj(): Unable to allocate %d bytes of memory.\n", static_cast<int>(path.size() + 1));
    vdmemFree(record, __FILE__, __LINE__);
    return nullptr;
  }
  sessTracef(TF_COMM, "new_SslGlobalObj(): Using keyring file '%s'.\n", pathCopy);
  *record = {"ALL", pathCopy, keyRingPassword(), kSslSessionTimeout, kSslSessionTimeout};
  const int rc = gSsl.funcs.PloxInit(record);
  if (rc != 0) {
    // Nothing would ever unload a library left behind here: unload it now,
    // so that a later start loads and initialises it afresh.
    logPloxInitFailure(rc, pathCopy);
    // Best-effort unload on a start-up that already failed.
    static_cast<void>(psPloxUnload(&gSsl.funcs));
    vdmemFree(pathCopy, __FILE__, __LINE__);
    vdmemFree(record, __FILE__, __LINE__);
    return nullptr;
  }
  // Stored only after PloxInit has accepted the record, so sslInitRecord gives null until the
  // library is ready for connections.
  gSsl.record = record;
  gSsl.keyRingPath = pathCopy;
  return &gSsl.handle;
}

void delete_SslGlobalObj() {
  // Shutting down: nothing is left to act on a failed unload.
  static_cast<void>(psPloxUnload(&gSsl.funcs));
  // Freed after the unload, because the library may use the record and its texts while it is
  // loaded. The record points to the same path text, which is freed once, through this member.
  if (gSsl.keyRingPath) {
    vdmemFree(gSsl.keyRingPath, __FILE__, __LINE__);
    gSsl.keyRingPath = nullptr;
  }
  if (gSsl.record) {
    vdmemFree(gSsl.record, __FILE__, __LINE__);
    gSsl.record = nullptr;
  }
}

// The pointer itself is never null and stays the same for the whole process, but the entry points
// behind it are null while the library is not loaded.
const PloxFunctions *sslLibrary() { return &gSsl.funcs; }
PloxInitRecord *sslInitRecord() { return gSsl.record; }

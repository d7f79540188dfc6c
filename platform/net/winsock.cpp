// Windows Sockets 1.1 over BSD sockets. Keeps the start-up count, the
// blocking hook and the per-thread last error; translates errno into WSAE
// numbers. Owns no sockets: every socket belongs to its caller. Never lets a
// send raise SIGPIPE, and never resolves a dotted number as a host name.

#include "winsock.h"

#include "ipx.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Maps Winsock calls onto host socket calls; outside the IPX branches a SOCKET is simply the host
// descriptor widened. The socket calls first pass started(), so a successful WSAStartup has to
// come before them. Failures land in the calling thread's tLastError, mostly through fail(), which
// translates errno. While a blocking hook is installed, send and recv run through hookedTransfer
// and accept through hookedWait; without one they block inside the host call. The start-up count
// and the hook are shared by the whole process, and the last WSACleanup drops the hook.
std::atomic<int> gStartups{0};
std::mutex gHookMutex;
int defaultHook() { return 0; }
// Read and written under gHookMutex, since any thread may install or remove the hook while another
// is about to wait.
FARPROC gHook = nullptr; // nullptr: no hook installed
thread_local int tLastError = 0;

// Short waits between calls of the blocking hook.
constexpr int kHookSliceMs = 50;
std::atomic<unsigned long> gHookedWaits{0};

// Sets the last error itself, so a caller that gets false only has to return its own failure
// value.
bool started() {
  if (gStartups.load() > 0) return true;
  tLastError = WSANOTINITIALISED;
  return false;
}

// Reads errno, so it has to run before any other host call can overwrite the value. Returning
// SOCKET_ERROR lets callers write "return fail()".
int fail() {
  tLastError = wsaErrorFromErrno(errno);
  return SOCKET_ERROR;
}

// A value too large for a descriptor becomes -1 instead of being cut down to some other valid
// number. INVALID_SOCKET, all bits set, thus gives -1; the host call then fails with EBADF, which
// is reported as WSAENOTSOCK.
int fd(SOCKET s) { return s > static_cast<SOCKET>(INT32_MAX) ? -1 : static_cast<int>(s); }

// Hands out a copy, so the hook runs with the mutex released and may itself install or remove a
// hook without deadlocking.
FARPROC currentHook() {
  std::lock_guard<std::mutex> g(gHookMutex);
  return gHook;
}

// False also when the flags cannot be read, so a bad descriptor counts as blocking here; callers
// that care test f < 0 themselves.
bool isNonBlocking(int f) {
  int fl = ::fcntl(f, F_GETFL);
  return fl >= 0 && (fl & O_NONBLOCK);
}

// The socket's SO_RCVTIMEO or SO_SNDTIMEO in milliseconds (0: none).
long timeoutMs(int f, int opt) {
  // A failed query gives 0, the same as no time-out. Parts of a millisecond are dropped: 2 s and
  // 500000 us give 2500.
  timeval tv{};
  socklen_t len = sizeof tv;
  if (::getsockopt(f, SOL_SOCKET, opt, &tv, &len) != 0) return 0;
  return tv.tv_sec * 1000L + tv.tv_usec / 1000;
}

// For a blocking socket with a hook installed: waits for `events` in short
// slices, calling the hook between them, within the socket's time-out.
// Returns true when the socket is ready; false with the last error set when
// the time-out ran out or the wait failed.
bool hookedWait(int f, short events, int timeoutOpt) {
  // Taken once for the whole wait; a hook installed or removed meanwhile does not affect the loop
  // below.
  FARPROC hook = currentHook();
  // A socket that is not open is left to the call itself, which reports it.
  if (!hook || f < 0 || isNonBlocking(f)) return true;
  // Counted after the early return, so calls that had no reason to wait here do not show up in
  // platHookedWaitCount.
  gHookedWaits.fetch_add(1, std::memory_order_relaxed);
  // accept passes 0 as timeoutOpt, which leaves limit at 0 and lets the wait go on without end.
  const long limit = timeoutOpt ? timeoutMs(f, timeoutOpt) : 0;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    pollfd p{f, events, 0};
    int r = ::poll(&p, 1, kHookSliceMs);
    // poll also reports errors and hang-ups as ready, whatever events asks for. The caller's next
    // transfer or accept then meets the condition and reports it.
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) {
      fail();
      return false;
    }
    // Checked only between slices, so a wait can overrun by about one slice. With a limit of 120
    // ms the checks fall near 50, 100 and 150 ms: the hook runs after the first two, and the third
    // ends the wait.
    if (limit > 0) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      if (ms.count() >= limit) {
        tLastError = WSAETIMEDOUT;
        return false;
      }
    }
    // Reached after an empty slice and also after a signal broke the poll, so the hook can come
    // sooner than kHookSliceMs.
    hook();
  }
}

// A blocking socket whose time-out ran out reports EAGAIN on the host and
// WSAETIMEDOUT on Winsock; a non-blocking one WSAEWOULDBLOCK on both.
int failTransfer(int f) {
  // errno is tested before isNonBlocking, whose fcntl call could change it on failure.
  if ((errno == EAGAIN || errno == EWOULDBLOCK) && !isNonBlocking(f)) {
    tLastError = WSAETIMEDOUT;
    return SOCKET_ERROR;
  }
  return fail();
}

// A send or receive while a blocking hook is installed. The transfer is
// tried at once without waiting: while the socket can take (or has) the
// data that is the whole call, with no look at the socket's mode or
// time-out. Only when it would wait does a blocking socket wait in slices
// with the hook (hookedWait) and go on. A blocking send still hands over
// every byte, as without the hook: after a part it waits for room for the
// rest, and a wait that ends early returns what was sent. A non-blocking
// socket that would wait fails with WSAEWOULDBLOCK at once.
int hookedTransfer(int f, char *buf, int len, int flags, bool sending) {
  // One attempt that never waits, starting behind the bytes already moved. MSG_WAITALL is taken
  // off a receive because the loop below does the collecting, with the hook running in between.
  auto once = [&](size_t done) {
    ssize_t n;
    const size_t rest = static_cast<size_t>(len) - done;
    do n = sending ? ::send(f, buf + done, rest, flags | MSG_NOSIGNAL | MSG_DONTWAIT)
                   : ::recv(f, buf + done, rest, (flags & ~MSG_WAITALL) | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    return n;
  };
  // A receive takes what has arrived (all it asked for with MSG_WAITALL);
  // a send goes on until all is sent.
  const bool whole = sending || (flags & MSG_WAITALL);
  // Example: a blocking send of 10000 bytes with room for 6000 sets done to 6000, gets EAGAIN on
  // the next attempt, waits for POLLOUT and then offers the last 4000.
  size_t done = 0;
  for (;;) {
    const ssize_t n = once(done);
    if (n >= 0) {
      done += static_cast<size_t>(n);
      // n == 0 ends a MSG_WAITALL receive whose peer has closed; without that test the loop would
      // spin on end of stream. What had arrived by then is returned.
      if (!whole || done == static_cast<size_t>(len) || n == 0) return static_cast<int>(done);
      continue;
    }
    // Once some bytes have moved their count is returned and the error is not recorded, since the
    // caller must learn how much was transferred.
    if (errno != EAGAIN && errno != EWOULDBLOCK) return done > 0 ? static_cast<int>(done) : fail();
    if (f < 0 || isNonBlocking(f)) return done > 0 ? static_cast<int>(done) : fail();
    // hookedWait has already set the last error, so fail() is not used here: after a time-out
    // errno holds nothing useful. Each wait starts its own clock, so the time-out limits a single
    // wait and not the whole transfer.
    if (!hookedWait(f, sending ? POLLOUT : POLLIN, sending ? SO_SNDTIMEO : SO_RCVTIMEO))
      return done > 0 ? static_cast<int>(done) : SOCKET_ERROR;
  }
}

} // namespace

// Relaxed order is enough, as the number is a plain tally that guards no other data.
unsigned long platHookedWaitCount() { return gHookedWaits.load(std::memory_order_relaxed); }

// EWOULDBLOCK has no case of its own because on Linux it equals EAGAIN, and a duplicate label
// would not compile. EBADF becomes WSAENOTSOCK, and EPIPE, which a send gets in place of SIGPIPE,
// becomes WSAECONNRESET. An errno without a case turns into WSAEINVAL.
int wsaErrorFromErrno(int e) {
  switch (e) {
  case 0: return 0;
  case EINTR: return WSAEINTR;
  case EBADF: return WSAENOTSOCK;
  case EACCES:
  case EPERM: return WSAEACCES;
  case EFAULT: return WSAEFAULT;
  case EINVAL: return WSAEINVAL;
  case EMFILE:
  case ENFILE: return WSAEMFILE;
  case EAGAIN: return WSAEWOULDBLOCK;
  case EINPROGRESS: return WSAEINPROGRESS;
  case EALREADY: return WSAEALREADY;
  case ENOTSOCK: return WSAENOTSOCK;
  case EDESTADDRREQ: return WSAEDESTADDRREQ;
  case EMSGSIZE: return WSAEMSGSIZE;
  case EPROTOTYPE: return WSAEPROTOTYPE;
  case ENOPROTOOPT: return WSAENOPROTOOPT;
  case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
  case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
  case EOPNOTSUPP: return WSAEOPNOTSUPP;
  case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
  case EADDRINUSE: return WSAEADDRINUSE;
  case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
  case ENETDOWN: return WSAENETDOWN;
  case ENETUNREACH: return WSAENETUNREACH;
  case ENETRESET: return WSAENETRESET;
  case ECONNABORTED: return WSAECONNABORTED;
  case ECONNRESET:
  case EPIPE: return WSAECONNRESET;
  case ENOBUFS:
  case ENOMEM: return WSAENOBUFS;
  case EISCONN: return WSAEISCONN;
  case ENOTCONN: return WSAENOTCONN;
  case ESHUTDOWN: return WSAESHUTDOWN;
  case ETIMEDOUT: return WSAETIMEDOUT;
  case ECONNREFUSED: return WSAECONNREFUSED;
  case EHOSTUNREACH:
  case EHOSTDOWN: return WSAEHOSTUNREACH;
  default: return WSAEINVAL;
  }
}

// The texts are string literals: the caller must not free them, and they stay valid for the whole
// run. A number without a case gets the general text at the end.
const char *wsaErrorText(int error) {
  switch (error) {
  case 0: return "No error.";
  case WSAEINTR: return "A blocking operation was interrupted.";
  case WSAEACCES: return "Permission denied.";
  case WSAEFAULT: return "Bad address.";
  case WSAEINVAL: return "Invalid argument.";
  case WSAEMFILE: return "Too many open sockets.";
  case WSAEWOULDBLOCK: return "Resource temporarily unavailable.";
  case WSAEINPROGRESS: return "Operation now in progress.";
  case WSAEALREADY: return "Operation already in progress.";
  case WSAENOTSOCK: return "Socket operation on nonsocket.";
  case WSAEMSGSIZE: return "Message too long.";
  case WSAENOPROTOOPT: return "Bad protocol option.";
  case WSAEOPNOTSUPP: return "Operation not supported.";
  case WSAEAFNOSUPPORT: return "Address family not supported.";
  case WSAEADDRINUSE: return "Address already in use.";
  case WSAEADDRNOTAVAIL: return "Cannot assign requested address.";
  case WSAENETDOWN: return "Network is down.";
  case WSAENETUNREACH: return "Network is unreachable.";
  case WSAECONNABORTED: return "Software caused connection abort.";
  case WSAECONNRESET: return "Connection reset by peer.";
  case WSAENOBUFS: return "No buffer space available.";
  case WSAEISCONN: return "Socket is already connected.";
  case WSAENOTCONN: return "Socket is not connected.";
  case WSAESHUTDOWN: return "Cannot send after socket shutdown.";
  case WSAETIMEDOUT: return "Connection timed out.";
  case WSAECONNREFUSED: return "Connection refused.";
  case WSAEHOSTUNREACH: return "No route to host.";
  case WSASYSNOTREADY: return "Network subsystem is unavailable.";
  case WSAVERNOTSUPPORTED: return "Winsock version not supported.";
  case WSANOTINITIALISED: return "Successful WSAStartup not yet performed.";
  case WSAHOST_NOT_FOUND: return "Host not found.";
  case WSATRY_AGAIN: return "Nonauthoritative host not found.";
  case WSANO_RECOVERY: return "This is a nonrecoverable error.";
  case WSANO_DATA: return "Valid name, no data record of requested type.";
  default: return "Unknown socket error.";
  }
}

int WSAStartup(WORD versionRequested, LPWSADATA data) {
  // The major number is in the low byte: 0x0101 is 1.1, 0x0002 is 2.0 and passes, 0x0001 is 1.0
  // and is refused. Later versions are accepted, but the answer below still names 1.1.
  const unsigned major = versionRequested & 0xFF, minor = versionRequested >> 8;
  if (major < 1 || (major == 1 && minor < 1)) {
    tLastError = WSAVERNOTSUPPORTED;
    return WSAVERNOTSUPPORTED;
  }
  if (!data) {
    tLastError = WSAEFAULT;
    return WSAEFAULT;
  }
  // Clearing the record first also leaves lpVendorInfo null, as nothing below sets it.
  std::memset(data, 0, sizeof *data);
  data->wVersion = WINSOCK_VERSION_1_1;
  data->wHighVersion = WINSOCK_VERSION_1_1;
  std::strcpy(data->szDescription, "VELD Windows Sockets 1.1 on BSD sockets");
  std::strcpy(data->szSystemStatus, "Running");
  data->iMaxSockets = 32767;
  data->iMaxUdpDg = 65467;
  // Raised last, so a refused start-up leaves the count alone and needs no WSACleanup.
  ++gStartups;
  return 0;
}

int WSACleanup() {
  int n = gStartups.load();
  // Lowers the count only while it is above zero, so clean-ups racing on several threads cannot
  // take it negative. A failed exchange reloads n; after success n holds the count before the
  // decrease.
  while (n > 0 && !gStartups.compare_exchange_weak(n, n - 1)) {
  }
  if (n <= 0) {
    tLastError = WSANOTINITIALISED;
    return SOCKET_ERROR;
  }
  // n was the old count, so 1 means this was the last clean-up. Open sockets are not closed here;
  // they remain the callers' to close.
  if (n == 1) {
    std::lock_guard<std::mutex> g(gHookMutex);
    gHook = nullptr;
  }
  return 0;
}

// Kept per thread, so one thread's failure does not hide another's. Nothing in this layer's own
// code resets it on success, so it means something only right after a failed call.
int WSAGetLastError() { return tLastError; }
void WSASetLastError(int error) { tLastError = error; }

FARPROC WSASetBlockingHook(FARPROC hook) {
  if (!started()) return nullptr;
  if (!hook) {
    tLastError = WSAEFAULT;
    return nullptr;
  }
  std::lock_guard<std::mutex> g(gHookMutex);
  // With no hook set the caller gets defaultHook, because nullptr already stands for failure.
  // Passing that value back later installs it like any other hook, so waits are still sliced; only
  // WSAUnhookBlockingHook or the last clean-up returns to plain blocking calls.
  FARPROC old = gHook ? gHook : &defaultHook;
  gHook = hook;
  return old;
}

int WSAUnhookBlockingHook() {
  if (!started()) return SOCKET_ERROR;
  std::lock_guard<std::mutex> g(gHookMutex);
  // Goes straight back to no hook; an earlier hook that was replaced does not return.
  gHook = nullptr;
  return 0;
}

int closesocket(SOCKET s) {
  if (!started()) return SOCKET_ERROR;
  // Done before the close: once the descriptor is closed, another thread may be given the same
  // number, and a late call would then name the new socket.
  ipxForget(s);
  if (::close(fd(s)) != 0) return fail();
  return 0;
}

int ioctlsocket(SOCKET s, long cmd, unsigned long *argp) {
  if (!started()) return SOCKET_ERROR;
  if (!argp) {
    tLastError = WSAEFAULT;
    return SOCKET_ERROR;
  }
  const int f = fd(s);
  if (cmd == static_cast<long>(FIONBIO)) {
    // The present flags are read first so that only O_NONBLOCK changes and the others survive.
    int fl = ::fcntl(f, F_GETFL);
    if (fl < 0) return fail();
    fl = *argp ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
    if (::fcntl(f, F_SETFL, fl) != 0) return fail();
    return 0;
  }
  if (cmd == static_cast<long>(FIONREAD)) {
    // The host writes an int while argp points to an unsigned long, which is wider on 64-bit
    // Linux. Going through n sets the whole value and not just part of it.
    int n = 0;
    if (::ioctl(f, FIONREAD, &n) != 0) return fail();
    *argp = static_cast<unsigned long>(n);
    return 0;
  }
  tLastError = WSAEINVAL;
  return SOCKET_ERROR;
}

namespace winsock {

SOCKET socket(int af, int type, int protocol) {
  if (!started()) return INVALID_SOCKET;
  if (af == AF_IPX_WINSOCK) return ipxSocket(type, protocol);
  // SOCK_CLOEXEC keeps the descriptor from leaking into programs started with exec.
  int f = ::socket(af, type | SOCK_CLOEXEC, protocol);
  if (f < 0) {
    fail();
    return INVALID_SOCKET;
  }
  return static_cast<SOCKET>(f);
}

int bind(SOCKET s, const sockaddr *name, int namelen) {
  if (!started()) return SOCKET_ERROR;
  // The branch goes by the family in the address, not by the socket. A null name goes on to the
  // host call.
  if (name && name->sa_family == AF_IPX_WINSOCK) return ipxBind(s, name, namelen);
  if (::bind(fd(s), name, static_cast<socklen_t>(namelen)) != 0) return fail();
  return 0;
}

int listen(SOCKET s, int backlog) {
  if (!started()) return SOCKET_ERROR;
  if (::listen(fd(s), backlog) != 0) return fail();
  return 0;
}

SOCKET accept(SOCKET s, sockaddr *addr, int *addrlen) {
  if (!started()) return INVALID_SOCKET;
  const int f = fd(s);
  // Without a hook, or on a non-blocking listener, this returns true at once and accept4 does any
  // waiting. On false the last error is already set.
  if (!hookedWait(f, POLLIN, 0)) return INVALID_SOCKET;
  socklen_t len = addrlen ? static_cast<socklen_t>(*addrlen) : 0;
  int n;
  // The close-on-exec flag is asked for again because an accepted socket does not take it from the
  // listener. A signal restarts the call only on a blocking socket; a non-blocking one reports
  // WSAEINTR.
  do n = ::accept4(f, addr, addrlen ? &len : nullptr, SOCK_CLOEXEC);
  while (n < 0 && errno == EINTR && !isNonBlocking(f));
  if (n < 0) {
    fail();
    return INVALID_SOCKET;
  }
  if (addrlen) *addrlen = static_cast<int>(len);
  return static_cast<SOCKET>(n);
}

// The hook plays no part here: a blocking connect waits inside the host call until it is decided.
int connect(SOCKET s, const sockaddr *name, int namelen) {
  if (!started()) return SOCKET_ERROR;
  if (name && name->sa_family == AF_IPX_WINSOCK) return ipxConnect(s, name, namelen);
  if (::connect(fd(s), name, static_cast<socklen_t>(namelen)) != 0) {
    // A non-blocking connect that has begun is WSAEWOULDBLOCK on Winsock.
    if (errno == EINPROGRESS) {
      // Set by hand because fail() would turn EINPROGRESS into WSAEINPROGRESS, which a caller
      // polling for completion does not expect.
      tLastError = WSAEWOULDBLOCK;
      return SOCKET_ERROR;
    }
    return fail();
  }
  return 0;
}

int send(SOCKET s, const char *buf, int len, int flags) {
  if (!started()) return SOCKET_ERROR;
  // Must come before the cast to size_t, which would turn -1 into a huge length.
  if (len < 0) {
    tLastError = WSAEINVAL;
    return SOCKET_ERROR;
  }
  const int f = fd(s);
  // The const is cast away only because hookedTransfer serves both directions; with sending true
  // it just reads the buffer.
  if (currentHook()) return hookedTransfer(f, const_cast<char *>(buf), len, flags, true);
  ssize_t n;
  do n = ::send(f, buf, static_cast<size_t>(len), flags | MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  // failTransfer rather than fail, so that an expired SO_SNDTIMEO on a blocking socket reads as
  // WSAETIMEDOUT.
  if (n < 0) return failTransfer(f);
  return static_cast<int>(n);
}

int recv(SOCKET s, char *buf, int len, int flags) {
  if (!started()) return SOCKET_ERROR;
  if (len < 0) {
    tLastError = WSAEINVAL;
    return SOCKET_ERROR;
  }
  const int f = fd(s);
  if (currentHook()) return hookedTransfer(f, buf, len, flags, false);
  ssize_t n;
  // A signal that arrives before any data restarts the call, so callers do not see WSAEINTR from
  // here. A result of 0 on a stream means that the peer has closed.
  do n = ::recv(f, buf, static_cast<size_t>(len), flags);
  while (n < 0 && errno == EINTR);
  if (n < 0) return failTransfer(f);
  return static_cast<int>(n);
}

int select(int, fd_set *readfds, fd_set *writefds, fd_set *exceptfds, const timeval *timeout) {
  if (!started()) return SOCKET_ERROR;
  // The host needs the highest descriptor plus one, which is found by scanning the sets: with
  // sockets 3 and 7 maxFd is 7 and 8 is passed. The scan has to come first, as the host call
  // overwrites the sets with its results.
  int maxFd = -1;
  for (int f = 0; f < FD_SETSIZE; ++f)
    if ((readfds && FD_ISSET(f, readfds)) || (writefds && FD_ISSET(f, writefds)) ||
        (exceptfds && FD_ISSET(f, exceptfds)))
      maxFd = f;
  if (maxFd < 0) {
    tLastError = WSAEINVAL; // Winsock refuses a select with no socket in any set
    return SOCKET_ERROR;
  }
  // Linux writes the time left into the timeval it is given, so it gets a copy and the caller's
  // const value stays intact. A null timeout stays null and waits without limit.
  timeval tv{};
  timeval *ptv = nullptr;
  if (timeout) {
    tv = *timeout;
    ptv = &tv;
  }
  int r = ::select(maxFd + 1, readfds, writefds, exceptfds, ptv);
  if (r < 0) return fail();
  return r;
}

int setsockopt(SOCKET s, int level, int optname, const char *optval, int optlen) {
  if (!started()) return SOCKET_ERROR;
  if (!optval || optlen < 0) {
    tLastError = WSAEFAULT;
    return SOCKET_ERROR;
  }
  int r;
  if (level == SOL_SOCKET && (optname == SO_RCVTIMEO || optname == SO_SNDTIMEO)) {
    if (optlen < static_cast<int>(sizeof(int))) {
      tLastError = WSAEFAULT;
      return SOCKET_ERROR;
    }
    int ms;
    // Copied bytewise because optval is a char pointer and need not be aligned for an int.
    std::memcpy(&ms, optval, sizeof ms);
    // 1500 ms becomes 1 s and 500000 us. 0 becomes a zero timeval, which the host takes as no
    // time-out.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    r = ::setsockopt(fd(s), level, optname, &tv, sizeof tv);
  } else {
    r = ::setsockopt(fd(s), level, optname, optval, static_cast<socklen_t>(optlen));
  }
  if (r != 0) return fail();
  return 0;
}

int getsockopt(SOCKET s, int level, int optname, char *optval, int *optlen) {
  if (!started()) return SOCKET_ERROR;
  if (!optval || !optlen || *optlen < 0) {
    tLastError = WSAEFAULT;
    return SOCKET_ERROR;
  }
  if (level == SOL_SOCKET && (optname == SO_RCVTIMEO || optname == SO_SNDTIMEO)) {
    if (*optlen < static_cast<int>(sizeof(int))) {
      tLastError = WSAEFAULT;
      return SOCKET_ERROR;
    }
    timeval tv{};
    socklen_t len = sizeof tv;
    if (::getsockopt(fd(s), level, optname, &tv, &len) != 0) return fail();
    // The reverse of setsockopt: 2 s and 500000 us give 2500. The sum is formed in long long and
    // capped at INT_MAX, so a very long time-out cannot overflow the int handed back.
    const long long ms = static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
    const int value = static_cast<int>(std::min<long long>(ms, INT_MAX));
    std::memcpy(optval, &value, sizeof value);
    *optlen = static_cast<int>(sizeof value);
    return 0;
  }
  socklen_t len = static_cast<socklen_t>(*optlen);
  if (::getsockopt(fd(s), level, optname, optval, &len) != 0) return fail();
  *optlen = static_cast<int>(len);
  return 0;
}

namespace {

// One of the two calls that return a socket's own or its peer's address.
int addressOf(int (*call)(int, sockaddr *, socklen_t *), SOCKET s, sockaddr *name, int *namelen) {
  if (!started()) return SOCKET_ERROR;
  if (!namelen) {
    tLastError = WSAEFAULT;
    return SOCKET_ERROR;
  }
  // On entry the length is the room at name; on return it is the address's full size, which
  // exceeds that room when the host had to cut the address short.
  socklen_t len = static_cast<socklen_t>(*namelen);
  if (call(fd(s), name, &len) != 0) return fail();
  *namelen = static_cast<int>(len);
  return 0;
}

} // namespace

int getsockname(SOCKET s, sockaddr *name, int *namelen) {
  return addressOf(::getsockname, s, name, namelen);
}

int getpeername(SOCKET s, sockaddr *name, int *namelen) {
  return addressOf(::getpeername, s, name, namelen);
}

namespace {
// Holds everything a returned hostent points to: entry refers to name, aliases and list, and list
// refers to addrs. The caller frees nothing, and a copy of the record would still point into the
// original.
struct HostRecord {
  hostent entry{};
  std::string name;
  std::vector<in_addr> addrs;
  std::vector<char *> list;
  char *aliases[1] = {nullptr};
};
thread_local HostRecord tHost;
} // namespace

hostent *gethostbyname(const char *name) {
  if (!started()) return nullptr;
  in_addr probe{};
  if (!name || !*name || ::inet_pton(AF_INET, name, &probe) == 1) {
    tLastError = WSAHOST_NOT_FOUND;
    return nullptr;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Naming one socket type keeps getaddrinfo from listing each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *res = nullptr;
  int rc = ::getaddrinfo(name, nullptr, &hints, &res);
  if (rc != 0 || !res) {
    // Results other than the two named ones, including success with an empty list, are reported as
    // host not found.
    tLastError = rc == EAI_AGAIN ? WSATRY_AGAIN : rc == EAI_FAIL ? WSANO_RECOVERY : WSAHOST_NOT_FOUND;
    return nullptr;
  }
  HostRecord &h = tHost;
  // getaddrinfo fills ai_canonname only when AI_CANONNAME is requested, which hints does not do,
  // so the record carries the name the caller passed.
  h.name = res->ai_canonname ? res->ai_canonname : name;
  h.addrs.clear();
  for (addrinfo *p = res; p; p = p->ai_next) {
    if (p->ai_family != AF_INET) continue;
    in_addr a = reinterpret_cast<sockaddr_in *>(p->ai_addr)->sin_addr;
    bool dup = false;
    // Keeps the resolver's order and drops repeats: A, B, A gives A, B.
    for (const auto &x : h.addrs) dup = dup || x.s_addr == a.s_addr;
    if (!dup) h.addrs.push_back(a);
  }
  ::freeaddrinfo(res);
  if (h.addrs.empty()) {
    tLastError = WSANO_DATA;
    return nullptr;
  }
  h.list.clear();
  // Built only after addrs is complete, since a push_back there may move the elements and leave
  // these pointers dangling. The nullptr added afterwards is how callers find the end of the list.
  for (auto &a : h.addrs) h.list.push_back(reinterpret_cast<char *>(&a));
  h.list.push_back(nullptr);
  h.entry.h_name = h.name.data();
  h.entry.h_aliases = h.aliases;
  h.entry.h_addrtype = AF_INET;
  h.entry.h_length = sizeof(in_addr);
  h.entry.h_addr_list = h.list.data();
  return &h.entry;
}

unsigned long inet_addr(const char *cp) {
  if (!cp) return INADDR_NONE;
  return ::inet_addr(cp);
}

// The text sits in a buffer of the C library that the next call overwrites, so copy it before
// converting a second address.
char *inet_ntoa(in_addr in) { return ::inet_ntoa(in); }

unsigned short(htons)(unsigned short v) { return ::htons(v); }

} // namespace winsock

// ---- Taking what has arrived

namespace winsock {

int recvArrived(SOCKET s, char *buf, int len) {
  if (!started()) return SOCKET_ERROR;
  if (len < 0) {
    tLastError = WSAEINVAL;
    return SOCKET_ERROR;
  }
  ssize_t n;
  do n = ::recv(fd(s), buf, static_cast<size_t>(len), MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  // fail and not failTransfer: on a blocking socket the latter would turn EAGAIN into
  // WSAETIMEDOUT, while here it only means that nothing has arrived and must read as
  // WSAEWOULDBLOCK.
  if (n < 0) return fail();
  return static_cast<int>(n);
}

} // namespace winsock

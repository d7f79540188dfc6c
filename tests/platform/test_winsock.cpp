// Windows Sockets 1.1 over BSD sockets: start-up rules, loopback transfers,
// WSAE error numbers, non-blocking mode, time-outs in milliseconds, the
// blocking hook, name resolution and SIGPIPE-free sends.

#include "testsupport.h"
#include "winsock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Starts the layer for one test and cleans it up afterwards.
struct Started {
  Started() {
    WSADATA d;
    EXPECT_EQ(WSAStartup(WINSOCK_VERSION_1_1, &d), 0);
  }
  ~Started() { EXPECT_EQ(WSACleanup(), 0); }
};

sockaddr_in loopback(unsigned short port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = (winsock::htons)(port);
  a.sin_addr.s_addr = winsock::inet_addr("127.0.0.1");
  return a;
}

// A listener on a free loopback port.
struct Listener {
  SOCKET s = INVALID_SOCKET;
  unsigned short port = 0;
  Listener() {
    s = winsock::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    EXPECT_EQ(winsock::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    EXPECT_EQ(winsock::listen(s, 16), 0);
    int len = sizeof a;
    EXPECT_EQ(winsock::getsockname(s, reinterpret_cast<sockaddr *>(&a), &len), 0);
    port = ntohs(a.sin_port);
  }
  ~Listener() { closesocket(s); }
};

// A connected pair over loopback: client and accepted server side.
struct Pair {
  Listener l;
  SOCKET client = INVALID_SOCKET, server = INVALID_SOCKET;
  Pair() {
    client = winsock::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(l.port);
    EXPECT_EQ(winsock::connect(client, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    sockaddr_in peer{};
    int len = sizeof peer;
    server = winsock::accept(l.s, reinterpret_cast<sockaddr *>(&peer), &len);
    EXPECT_NE(server, INVALID_SOCKET);
    EXPECT_EQ(len, (int)sizeof peer);
  }
  ~Pair() {
    if (client != INVALID_SOCKET) closesocket(client);
    if (server != INVALID_SOCKET) closesocket(server);
  }
};

} // namespace

TEST(Winsock, StartupNeedsVersionOneOneAndCallsFailBeforeIt) {
  WSADATA d;
  EXPECT_EQ(WSAStartup(0x0001, &d), WSAVERNOTSUPPORTED);
  EXPECT_EQ(winsock::socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);

  ASSERT_EQ(WSAStartup(0x0202, &d), 0); // a later version is served as 1.1
  EXPECT_EQ(d.wVersion, 0x0101);
  ASSERT_EQ(WSAStartup(WINSOCK_VERSION_1_1, &d), 0);
  EXPECT_EQ(WSACleanup(), 0);
  SOCKET s = winsock::socket(AF_INET, SOCK_STREAM, 0); // still started once
  EXPECT_NE(s, INVALID_SOCKET);
  EXPECT_EQ(closesocket(s), 0);
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(winsock::socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
}

TEST(Winsock, LoopbackTransferAndPeerNames) {
  Started st;
  Pair p;
  const char msg[] = "\x00\x04\x18\xA5";
  EXPECT_EQ(winsock::send(p.client, msg, 4, 0), 4);
  char buf[16];
  EXPECT_EQ(winsock::recv(p.server, buf, sizeof buf, 0), 4);
  EXPECT_EQ(std::memcmp(buf, msg, 4), 0);
  sockaddr_in peer{};
  int len = sizeof peer;
  ASSERT_EQ(winsock::getpeername(p.client, reinterpret_cast<sockaddr *>(&peer), &len), 0);
  EXPECT_STREQ(winsock::inet_ntoa(peer.sin_addr), "127.0.0.1");
  EXPECT_EQ(ntohs(peer.sin_port), p.l.port);
  // The peer closing shows as a receive of 0 bytes.
  closesocket(p.client);
  p.client = INVALID_SOCKET;
  EXPECT_EQ(winsock::recv(p.server, buf, sizeof buf, 0), 0);
}

TEST(Winsock, ConnectToAClosedPortIsRefused) {
  Started st;
  unsigned short port;
  {
    Listener l;
    port = l.port;
  }
  SOCKET s = winsock::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(port);
  EXPECT_EQ(winsock::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
  closesocket(s);
}

TEST(Winsock, SendToAClosedPeerFailsWithoutSigpipe) {
  Started st;
  auto old = std::signal(SIGPIPE, SIG_DFL); // a SIGPIPE would end the test program
  Pair p;
  closesocket(p.server);
  p.server = INVALID_SOCKET;
  std::vector<char> big(65536, 'x');
  int r = 0;
  for (int i = 0; i < 50 && r != SOCKET_ERROR; ++i) {
    r = winsock::send(p.client, big.data(), (int)big.size(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(r, SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
  std::signal(SIGPIPE, old);
}

TEST(Winsock, NonBlockingModeAndPendingCount) {
  Started st;
  Pair p;
  unsigned long on = 1;
  ASSERT_EQ(ioctlsocket(p.server, FIONBIO, &on), 0);
  char buf[8];
  EXPECT_EQ(winsock::recv(p.server, buf, sizeof buf, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  ASSERT_EQ(winsock::send(p.client, "abc", 3, 0), 3);
  fd_set rs;
  FD_ZERO(&rs);
  WS_FD_SET(p.server, &rs);
  timeval tv{2, 0};
  EXPECT_EQ(winsock::select(0, &rs, nullptr, nullptr, &tv), 1);
  EXPECT_TRUE(WS_FD_ISSET(p.server, &rs));
  unsigned long pending = 0;
  ASSERT_EQ(ioctlsocket(p.server, FIONREAD, &pending), 0);
  EXPECT_EQ(pending, 3u);
  unsigned long bad = 0;
  EXPECT_EQ(ioctlsocket(p.server, 0x1234, &bad), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

TEST(Winsock, NonBlockingConnectReportsWouldBlockThenBecomesWritable) {
  Started st;
  Listener l;
  SOCKET s = winsock::socket(AF_INET, SOCK_STREAM, 0);
  unsigned long on = 1;
  ASSERT_EQ(ioctlsocket(s, FIONBIO, &on), 0);
  sockaddr_in a = loopback(l.port);
  int r = winsock::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
  if (r == SOCKET_ERROR) {
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  }
  fd_set ws;
  FD_ZERO(&ws);
  WS_FD_SET(s, &ws);
  timeval tv{2, 0};
  EXPECT_EQ(winsock::select(64, nullptr, &ws, nullptr, &tv), 1);
  closesocket(s);
}

TEST(Winsock, SelectWithZeroTimeoutPollsOnceAndEmptySetsAreRefused) {
  Started st;
  Pair p;
  fd_set rs;
  FD_ZERO(&rs);
  WS_FD_SET(p.server, &rs);
  timeval zero{0, 0};
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(winsock::select(64, &rs, nullptr, nullptr, &zero), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
  fd_set empty;
  FD_ZERO(&empty);
  EXPECT_EQ(winsock::select(64, &empty, nullptr, nullptr, &zero), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

TEST(Winsock, ReceiveTimeoutInMillisecondsGivesTimedOut) {
  Started st;
  Pair p;
  int ms = 150;
  ASSERT_EQ(winsock::setsockopt(p.server, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char *>(&ms), sizeof ms), 0);
  char buf[4];
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(winsock::recv(p.server, buf, sizeof buf, 0), SOCKET_ERROR);
  auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
  EXPECT_GE(waited, std::chrono::milliseconds(100));
  EXPECT_LT(waited, std::chrono::seconds(3));
}

// Options read back as Winsock gives them: the time-outs in milliseconds,
// the rest as the host keeps them; a short or missing buffer is refused.
TEST(Winsock, OptionsReadBackInWinsockUnits) {
  Started st;
  Pair p;
  int ms = 2500, got = 0, length = sizeof got;
  ASSERT_EQ(winsock::setsockopt(p.server, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<char *>(&ms), sizeof ms), 0);
  ASSERT_EQ(winsock::getsockopt(p.server, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<char *>(&got), &length), 0);
  EXPECT_EQ(got, 2500);
  EXPECT_EQ(length, static_cast<int>(sizeof got));
  int on = 1;
  ASSERT_EQ(winsock::setsockopt(p.client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char *>(&on), sizeof on), 0);
  got = 0;
  ASSERT_EQ(winsock::getsockopt(p.client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char *>(&got), &length), 0);
  EXPECT_NE(got, 0);
  char small[2];
  int smallLength = sizeof small;
  EXPECT_EQ(winsock::getsockopt(p.server, SOL_SOCKET, SO_RCVTIMEO, small, &smallLength), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
  EXPECT_EQ(winsock::getsockopt(p.server, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char *>(&got), nullptr),
            SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
  EXPECT_EQ(winsock::getsockopt(static_cast<SOCKET>(999999), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char *>(&got),
                                &length),
            SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

namespace {
std::atomic<int> gHookCalls{0};
int countingHook() {
  ++gHookCalls;
  gHookCalls.notify_all();
  return 0;
}
} // namespace

TEST(Winsock, BlockingHookRunsWhileABlockingReceiveWaits) {
  Started st;
  Pair p;
  FARPROC old = WSASetBlockingHook(&countingHook);
  vldtest::ScopeExit unhook([] { WSAUnhookBlockingHook(); });
  EXPECT_NE(old, nullptr); // the layer's default hook
  gHookCalls = 0;
  // The byte goes out once the hook has run twice: the receive is waiting.
  std::thread writer([&] {
    for (int seen = gHookCalls.load(); seen < 2; seen = gHookCalls.load()) gHookCalls.wait(seen);
    winsock::send(p.client, "z", 1, 0);
  });
  char c = 0;
  EXPECT_EQ(winsock::recv(p.server, &c, 1, 0), 1);
  writer.join();
  EXPECT_EQ(c, 'z');
  EXPECT_GE(gHookCalls.load(), 2);

  // With a hook and a receive time-out, the time-out still holds.
  int ms = 200;
  winsock::setsockopt(p.server, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char *>(&ms), sizeof ms);
  EXPECT_EQ(winsock::recv(p.server, &c, 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);

  // A socket that is not open fails at once, hook or not.
  EXPECT_EQ(winsock::recv(INVALID_SOCKET, &c, 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  EXPECT_EQ(winsock::send(INVALID_SOCKET, &c, 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);

  EXPECT_EQ(WSAUnhookBlockingHook(), 0);
  gHookCalls = 0;
  winsock::send(p.client, "y", 1, 0);
  EXPECT_EQ(winsock::recv(p.server, &c, 1, 0), 1);
  EXPECT_EQ(gHookCalls.load(), 0);
}

TEST(Winsock, NameResolution) {
  Started st;
  hostent *h = winsock::gethostbyname("localhost");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->h_length, 4);
  in_addr a;
  std::memcpy(&a, h->h_addr_list[0], 4);
  EXPECT_EQ(a.s_addr, htonl(0x7F000001));

  EXPECT_EQ(winsock::gethostbyname("255.255.255.255"), nullptr); // a number is not a host name
  EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
  EXPECT_EQ(winsock::gethostbyname("no-such-host.invalid"), nullptr);
  EXPECT_NE(WSAGetLastError(), 0);

  EXPECT_EQ(winsock::inet_addr("255.255.255.255"), INADDR_NONE);
  EXPECT_EQ(winsock::inet_addr("not an address"), INADDR_NONE);
  EXPECT_EQ(winsock::inet_addr("127.0.0.1"), htonl(0x7F000001));
  EXPECT_EQ((winsock::htons)(0x1234), htons(0x1234));
}

TEST(Winsock, ErrnoTranslation) {
  struct {
    int e, wsa;
  } cases[] = {{EINTR, WSAEINTR},         {EWOULDBLOCK, WSAEWOULDBLOCK}, {EINPROGRESS, WSAEINPROGRESS},
               {ENOTSOCK, WSAENOTSOCK},   {EADDRINUSE, WSAEADDRINUSE},   {ENETDOWN, WSAENETDOWN},
               {ECONNRESET, WSAECONNRESET}, {EPIPE, WSAECONNRESET},      {ETIMEDOUT, WSAETIMEDOUT},
               {ECONNREFUSED, WSAECONNREFUSED}, {ENOTCONN, WSAENOTCONN}, {EMSGSIZE, WSAEMSGSIZE}};
  for (auto c : cases) EXPECT_EQ(wsaErrorFromErrno(c.e), c.wsa) << c.e;
  EXPECT_STREQ(wsaErrorText(WSAECONNREFUSED), "Connection refused.");
}

TEST(Winsock, ClosingAnUnknownSocketIsNotSock) {
  Started st;
  EXPECT_EQ(closesocket(static_cast<SOCKET>(987654)), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

// Taking what has arrived never waits nor runs the hook, on a blocking
// socket too: nothing yet is WSAEWOULDBLOCK, then the bytes that came (no
// more than asked), then 0 once the peer has closed.
TEST(Winsock, TakingWhatHasArrivedNeverWaits) {
  Started st;
  Pair p;
  WSASetBlockingHook(&countingHook);
  vldtest::ScopeExit unhook([] { WSAUnhookBlockingHook(); });
  gHookCalls = 0;
  char buf[8] = {};
  // A receive that waited on this blocking socket would still be waiting, or
  // would have run the hook: an at-once WSAEWOULDBLOCK is the proof.
  EXPECT_EQ(winsock::recvArrived(p.server, buf, sizeof buf), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  EXPECT_EQ(gHookCalls.load(), 0);

  // Between the takes the test waits for the socket to turn readable (a
  // plain select, which runs no hook).
  auto readable = [&] {
    fd_set rs;
    FD_ZERO(&rs);
    WS_FD_SET(p.server, &rs);
    timeval tv{30, 0};
    return winsock::select(64, &rs, nullptr, nullptr, &tv) == 1;
  };
  ASSERT_EQ(winsock::send(p.client, "abcdef", 6, 0), 6);
  int got = 0;
  for (int i = 0; i < 6 && got < 6; ++i) {
    ASSERT_TRUE(readable());
    const int r = winsock::recvArrived(p.server, buf + got, got < 4 ? 4 - got : 6 - got);
    if (r > 0) got += r;
  }
  EXPECT_EQ(got, 6);
  EXPECT_EQ(std::string(buf, 6), "abcdef");

  closesocket(p.client);
  p.client = INVALID_SOCKET;
  ASSERT_TRUE(readable()) << "the peer's close arrives as readable";
  EXPECT_EQ(winsock::recvArrived(p.server, buf, sizeof buf), 0);
  EXPECT_EQ(winsock::recvArrived(INVALID_SOCKET, buf, 1), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  EXPECT_EQ(gHookCalls.load(), 0);
}

namespace {
// Both ends of a local stream socket pair, closed at the end: what one end
// sends is in the other's queue when the send returns, so a test knows
// without waiting what a receive will find.
struct LocalPair {
  int fds[2] = {-1, -1};
  LocalPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  ~LocalPair() {
    for (int f : fds)
      if (f >= 0) ::close(f);
  }
  SOCKET end(int i) const { return static_cast<SOCKET>(fds[i]); }
};
} // namespace

// With a blocking hook installed, a socket that can take or has the bytes
// is neither waited for nor asked for its mode and time-outs: each send and
// receive is one transfer, and the hook never runs.
TEST(Winsock, AReadySocketIsNotWaitedForUnderAHook) {
  Started st;
  LocalPair p;
  WSASetBlockingHook(&countingHook);
  vldtest::ScopeExit unhook([] { WSAUnhookBlockingHook(); });
  gHookCalls = 0;
  const unsigned long waits = platHookedWaitCount();
  std::string block(4096, 'v');
  for (int i = 0; i < 8; ++i) {
    block[0] = static_cast<char>('a' + i);
    ASSERT_EQ(winsock::send(p.end(0), block.data(), static_cast<int>(block.size()), 0), 4096);
  }
  std::string got;
  char buf[8192];
  while (got.size() < 8 * block.size()) {
    const int r = winsock::recv(p.end(1), buf, sizeof buf, 0);
    ASSERT_GT(r, 0);
    got.append(buf, static_cast<size_t>(r));
  }
  for (int i = 0; i < 8; ++i) EXPECT_EQ(got[static_cast<size_t>(i) * 4096], 'a' + i);
  EXPECT_EQ(platHookedWaitCount(), waits);
  EXPECT_EQ(gHookCalls.load(), 0);
}

// Under a hook, a blocking send larger than the socket can hold still hands
// over every byte (waiting with the hook while the peer drains it), and a
// blocking receive asked for MSG_WAITALL takes all it asked for. A
// non-blocking socket that is full takes what it can, then gives
// WSAEWOULDBLOCK without waiting.
TEST(Winsock, AHookedTransferKeepsBlockingAndNonBlockingRules) {
  Started st;
  LocalPair p;
  WSASetBlockingHook(&countingHook);
  vldtest::ScopeExit unhook([] { WSAUnhookBlockingHook(); });
  std::string data(4 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + i / 4099);
  std::string got(data.size(), '\0');
  int received = 0;
  std::thread reader([&] {
    received = winsock::recv(p.end(1), got.data(), static_cast<int>(got.size()), MSG_WAITALL);
  });
  EXPECT_EQ(winsock::send(p.end(0), data.data(), static_cast<int>(data.size()), 0), static_cast<int>(data.size()));
  reader.join();
  EXPECT_EQ(received, static_cast<int>(data.size()));
  EXPECT_TRUE(got == data);

  u_long on = 1;
  ASSERT_EQ(ioctlsocket(p.end(0), FIONBIO, &on), 0);
  const unsigned long waits = platHookedWaitCount();
  const int first = winsock::send(p.end(0), data.data(), static_cast<int>(data.size()), 0);
  EXPECT_GT(first, 0);
  EXPECT_LT(first, static_cast<int>(data.size()));
  EXPECT_EQ(winsock::send(p.end(0), data.data(), static_cast<int>(data.size()), 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  EXPECT_EQ(platHookedWaitCount(), waits);
}

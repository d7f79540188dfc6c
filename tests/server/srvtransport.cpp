// The method listeners of the test server (srvtransport.h).

#include "srvtransport.h"

#include "ipx.h"
#include "platsettings.h"
#include "winnb.h"
#include "winerr.h"
#include "winfile.h"
#include "winhandle.h"
#include "winpipe.h"
#include "winproc.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace vldsrv {

namespace {

// Carries connections arriving over a named pipe, SPX, a NetBIOS session or a CPI-C conversation
// to a loopback TCP port. start() opens the method and runs a thread that loops over accept() and
// relay(), and relay() copies both ways between the accepted Link and a new TCP socket. The
// subclasses supply open, accept, wake and close, and a Link that hides the method's own calls.
// The stopping side and the thread share stopping_ and done_, and current_ and tcpFd_ under mu_.
// Stopping sets the flag, cuts the relay, wakes the accept, joins the thread and only then closes
// the method.
constexpr int kWakeTries = 500; // 5 seconds of wake-ups at most before stop() gives up waiting
// Must not exceed 65535, because NbLink::write narrows the length of a chunk to a WORD.
constexpr size_t kRelayChunk = 8192;

// Gives a descriptor the caller must close, or -1 with nothing left open.
int connectLoopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// send() may take only part of the data, so p and n move on by what it took: if 3000 of 8192 bytes
// go, the next call offers 5192. MSG_NOSIGNAL makes a vanished peer an error return here instead
// of a SIGPIPE.
bool writeFd(int fd, const uint8_t *p, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

} // namespace

// Does not stop the thread: the subclass's accept, wake and close are already gone when this runs.
// Each subclass destructor must therefore call stopAndJoin() itself, and a thread_ still joinable
// here would terminate the process.
MethodListener::~MethodListener() = default;

// Not to be called while the thread runs, since assigning over a joinable std::thread terminates
// the process. After stop() it may be called again, and relayed_ then goes on counting from its
// old value.
bool MethodListener::start(uint16_t tcpPort, std::string &err) {
  tcpPort_ = tcpPort;
  if (!open(err)) return false;
  // Both flags are reset before the thread exists; a stopping_ left true by an earlier stop would
  // make run() leave at once.
  stopping_ = false;
  done_ = false;
  thread_ = std::thread([this] { run(); });
  return true;
}

void MethodListener::stop() { stopAndJoin(); }

void MethodListener::stopAndJoin() {
  // A second call ends here, so stop() followed by the destructor closes the method once.
  if (!thread_.joinable()) return;
  // Set before mu_ is taken. relay() publishes its link and tests this flag under the same mutex,
  // so either the link is found below or relay() sees the flag.
  stopping_ = true;
  {
    std::lock_guard<std::mutex> g(mu_);
    // The pointer cannot dangle while the lock is held, as relay() clears it under this lock
    // before run() destroys the link.
    if (current_) current_->cut();
    if (tcpFd_ >= 0) ::shutdown(tcpFd_, SHUT_RDWR);
  }
  // One wake-up can miss, for instance while the thread is in its retry pause or still finishing a
  // relay, so it is repeated every 10 ms until run() reports its end.
  for (int i = 0; i < kWakeTries && !done_; ++i) {
    wake();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  thread_.join();
  // Comes after the join because accept() uses the handles that this releases.
  close();
}

void MethodListener::run() {
  while (!stopping_) {
    std::unique_ptr<Link> link = accept();
    if (!link) {
      // A failed accept is retried after a pause, so that a listener in
      // trouble neither spins nor stops serving.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // A link accepted during a stop may be the wake-up's own connection, so it is dropped without
    // being relayed or counted.
    if (stopping_) break;
    relay(*link);
  }
  done_ = true;
}

// This thread copies server to client and a second one copies client to server. Both borrow link
// and fd by reference, which holds because the function returns only after the second has been
// joined.
void MethodListener::relay(Link &link) {
  int fd = connectLoopback(tcpPort_);
  if (fd < 0) {
    link.cut();
    return;
  }
  ++relayed_;
  {
    std::lock_guard<std::mutex> g(mu_);
    current_ = &link;
    tcpFd_ = fd;
    // A stop that came between the accept and here found nothing to cut:
    // cut now, or the relay would outlive the listener's stop.
    if (stopping_) {
      link.cut();
      ::shutdown(fd, SHUT_RDWR);
    }
  }
  // Client to server on a thread of its own; the end of the client's side
  // ends the server's side of the relayed connection.
  std::thread up([&] {
    uint8_t buf[kRelayChunk];
    for (;;) {
      long n = link.read(buf, sizeof buf);
      // The sign is tested before the cast, since -1 as a size_t would be a huge length.
      if (n <= 0 || !writeFd(fd, buf, static_cast<size_t>(n))) break;
    }
    ::shutdown(fd, SHUT_WR);
  });
  uint8_t buf[kRelayChunk];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || !link.write(buf, static_cast<size_t>(n))) break;
  }
  // The end of the server's side ends the whole relay. Cutting the link frees a pending
  // link.read() in the other thread and the shutdown frees a blocked send; without them the join
  // could wait forever.
  link.cut();
  ::shutdown(fd, SHUT_RDWR);
  up.join();
  // The socket is closed with the lock held and tcpFd_ already cleared, so that a stop cannot shut
  // down a descriptor number that has since been reused.
  std::lock_guard<std::mutex> g(mu_);
  current_ = nullptr;
  tcpFd_ = -1;
  ::close(fd);
}

// ---- named pipes

namespace {

// One pipe handle serves the clients in turn: cut() disconnects the client and accept() waits on
// the same handle again. PipeLink therefore only borrows the handle, and close() releases it.
class PipeListener : public MethodListener {
 public:
  explicit PipeListener(std::string name) : name_(std::move(name)) {}
  ~PipeListener() override { stopAndJoin(); }

 private:
  struct PipeLink : Link {
    explicit PipeLink(HANDLE h) : pipe(h) {}
    long read(uint8_t *buf, size_t n) override {
      DWORD got = 0;
      // ERROR_MORE_DATA means the message is longer than the buffer: the bytes in got are good and
      // the next read brings the rest. A message of 10000 bytes comes as 8192 and then 1808.
      if (!ReadFile(pipe, buf, static_cast<DWORD>(n), &got, nullptr) && GetLastError() != ERROR_MORE_DATA) return -1;
      return static_cast<long>(got);
    }
    bool write(const uint8_t *buf, size_t n) override {
      DWORD put = 0;
      return WriteFile(pipe, buf, static_cast<DWORD>(n), &put, nullptr) && put == n;
    }
    void cut() override { DisconnectNamedPipe(pipe); }
    HANDLE pipe;
  };

  bool open(std::string &err) override {
    pipe_ = CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1,
                             kRelayChunk, kRelayChunk, 0, nullptr);
    if (pipe_ != INVALID_HANDLE_VALUE) return true;
    err = "cannot make pipe " + name_ + " (error " + std::to_string(GetLastError()) + ")";
    return false;
  }

  std::unique_ptr<Link> accept() override {
    // ERROR_PIPE_CONNECTED is success too: the client opened the pipe before this call began to
    // wait.
    if (!ConnectNamedPipe(pipe_, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return nullptr;
    return std::make_unique<PipeLink>(pipe_);
  }

  void wake() override {
    // Opening the pipe as a client completes a pending ConnectNamedPipe. A failure is ignored
    // because stopAndJoin() tries again.
    HANDLE h = CreateFileA(name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }

  void close() override {
    if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
    pipe_ = INVALID_HANDLE_VALUE;
  }

  std::string name_;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
};

// ---- IPX/SPX

class IpxListener : public MethodListener {
 public:
  // The network and node are copied byte for byte; only the socket number is put in network order,
  // so 0x1234 is stored as 12 34.
  IpxListener(const uint8_t net[4], const uint8_t node[6], uint16_t socketNumber) {
    addr_.sa_family = AF_IPX_WINSOCK;
    std::memcpy(addr_.sa_netnum, net, 4);
    std::memcpy(addr_.sa_nodenum, node, 6);
    addr_.sa_socket = htons(socketNumber);
  }
  ~IpxListener() override { stopAndJoin(); }

 private:
  // Owns its socket. cut() only shuts it down, so the descriptor stays valid for the other relay
  // thread until the destructor closes it.
  struct SpxLink : Link {
    explicit SpxLink(SOCKET s) : sock(s) {}
    ~SpxLink() override { closesocket(sock); }
    long read(uint8_t *buf, size_t n) override {
      ssize_t r;
      do r = ::recv(static_cast<int>(sock), buf, n, 0);
      while (r < 0 && errno == EINTR);
      return static_cast<long>(r);
    }
    bool write(const uint8_t *buf, size_t n) override { return writeFd(static_cast<int>(sock), buf, n); }
    void cut() override { ::shutdown(static_cast<int>(sock), SHUT_RDWR); }
    SOCKET sock;
  };

  bool open(std::string &err) override {
    WSADATA data;
    if (WSAStartup(WINSOCK_VERSION_1_1, &data) != 0) {
      err = "cannot start Windows Sockets";
      return false;
    }
    // Lets close() pair this WSAStartup with one WSACleanup, also when a later step fails.
    started_ = true;
    listen_ = winsock::socket(AF_IPX_WINSOCK, SOCK_STREAM, NSPROTO_SPXII);
    if (listen_ == INVALID_SOCKET || winsock::bind(listen_, reinterpret_cast<sockaddr *>(&addr_), sizeof addr_) != 0 ||
        winsock::listen(listen_, 4) != 0) {
      // The error code is read before close(), whose own calls could replace it.
      err = "cannot listen on the IPX address (error " + std::to_string(WSAGetLastError()) + ")";
      close();
      return false;
    }
    return true;
  }

  std::unique_ptr<Link> accept() override {
    int fd;
    // The SOCKET value is used directly as a file descriptor, so an interrupted call shows in
    // errno and is repeated.
    do fd = ::accept4(static_cast<int>(listen_), nullptr, nullptr, SOCK_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    return std::make_unique<SpxLink>(static_cast<SOCKET>(fd));
  }

  void wake() override {
    SOCKET s = winsock::socket(AF_IPX_WINSOCK, SOCK_STREAM, NSPROTO_SPXII);
    if (s == INVALID_SOCKET) return;
    // The result does not matter: a connection ends the pending accept, and after a failure
    // stopAndJoin() calls again.
    winsock::connect(s, reinterpret_cast<sockaddr *>(&addr_), sizeof addr_);
    closesocket(s);
  }

  void close() override {
    if (listen_ != INVALID_SOCKET) closesocket(listen_);
    listen_ = INVALID_SOCKET;
    if (started_) WSACleanup();
    started_ = false;
  }

  SOCKADDR_IPX addr_{};
  SOCKET listen_ = INVALID_SOCKET;
  bool started_ = false;
};

// ---- NetBIOS

class NetbiosListener : public MethodListener {
 public:
  NetbiosListener(std::string name, int lana) : name_(std::move(name)), lana_(lana) {}
  ~NetbiosListener() override { stopAndJoin(); }

 private:
  // A session is known by its adapter and session number alone. Each command fills an NCB of its
  // own, so a read and a write can be pending on two threads at once.
  struct NbLink : Link {
    NbLink(int adapter, UCHAR session) : lana(adapter), lsn(session) {}
    ~NbLink() override { command(NCBHANGUP, nullptr, 0); }
    // ncb_length carries the buffer size in and, for a receive, the number of bytes that arrived
    // out; got hands that back.
    UCHAR command(UCHAR cmd, uint8_t *buf, size_t n, WORD *got = nullptr) {
      NCB ncb{};
      ncb.ncb_command = cmd;
      ncb.ncb_lana_num = static_cast<UCHAR>(lana);
      ncb.ncb_lsn = lsn;
      ncb.ncb_buffer = buf;
      ncb.ncb_length = static_cast<WORD>(n);
      UCHAR rc = Netbios(&ncb);
      if (got) *got = ncb.ncb_length;
      return rc;
    }
    long read(uint8_t *buf, size_t n) override {
      WORD got = 0;
      UCHAR rc = command(NCBRECV, buf, std::min<size_t>(n, 65535), &got);
      // NRC_INCOMP means the message did not fit the buffer; what arrived is passed on and the
      // next receive takes the rest.
      return rc == NRC_GOODRET || rc == NRC_INCOMP ? static_cast<long>(got) : -1;
    }
    bool write(const uint8_t *buf, size_t n) override {
      return command(NCBSEND, const_cast<uint8_t *>(buf), n) == NRC_GOODRET;
    }
    void cut() override { command(NCBHANGUP, nullptr, 0); }
    int lana;
    UCHAR lsn;
  };

  // At most 15 characters of the name are used and the zeroed NCB pads the remainder. out receives
  // the whole NCB after the call, from which accept() takes the session number.
  UCHAR nameCommand(UCHAR cmd, NCB *out = nullptr) {
    NCB ncb{};
    ncb.ncb_command = cmd;
    ncb.ncb_lana_num = static_cast<UCHAR>(lana_);
    std::memcpy(ncb.ncb_name, name_.c_str(), std::min<size_t>(name_.size(), 15));
    UCHAR rc = Netbios(&ncb);
    if (out) *out = ncb;
    return rc;
  }

  bool open(std::string &err) override {
    // The reset must come first, as it clears the adapter's names and would remove one added
    // before it.
    UCHAR rc = nameCommand(NCBRESET);
    if (rc == NRC_GOODRET) rc = nameCommand(NCBADDNAME);
    if (rc != NRC_GOODRET) err = "cannot add NetBIOS name " + name_ + " (return code " + std::to_string(rc) + ")";
    return rc == NRC_GOODRET;
  }

  std::unique_ptr<Link> accept() override {
    NCB ncb;
    if (nameCommand(NCBLISTEN, &ncb) != NRC_GOODRET) return nullptr;
    return std::make_unique<NbLink>(lana_, ncb.ncb_lsn);
  }

  // Deleting the name ends the listen; the listener stops after it.
  void wake() override { nameCommand(NCBDELNAME); }
  void close() override { nameCommand(NCBRESET); }

  std::string name_;
  int lana_;
};

// ---- CPI-C

// Takes the conversations of one partner LU: listens on a loopback port
// entered under the LU's name in the state folder's "cpic/lu" table (and,
// with a symbolic destination, the side information naming the LU and the
// TP), reads each attach (the TP name, its length first in two bytes, high
// byte first) and answers one byte: 0 to accept, else the CPI-C return code
// of the refusal (9 for another TP name, 2 for each refusal asked for).
class CpicListener : public MethodListener {
 public:
  CpicListener(std::string lu, std::string tp, std::string symDest, int refusals)
      : lu_(std::move(lu)), tp_(std::move(tp)), symDest_(std::move(symDest)), refusals_(refusals) {}
  ~CpicListener() override { stopAndJoin(); }
  int attaches() const override { return attaches_.load(); }

 private:
  struct FdLink : Link {
    explicit FdLink(int f) : fd(f) {}
    ~FdLink() override { ::close(fd); }
    long read(uint8_t *buf, size_t n) override {
      ssize_t r;
      do r = ::recv(fd, buf, n, 0);
      while (r < 0 && errno == EINTR);
      return static_cast<long>(r);
    }
    bool write(const uint8_t *buf, size_t n) override { return writeFd(fd, buf, n); }
    void cut() override { ::shutdown(fd, SHUT_RDWR); }
    int fd;
  };

  static bool writeEntry(const std::string &file, const std::string &text) {
    FILE *f = std::fopen(file.c_str(), "w");
    if (!f) return false;
    const bool ok = std::fputs(text.c_str(), f) >= 0;
    // fclose() is called whatever fputs() gave, and its result counts because buffered text may
    // reach the file only then.
    return std::fclose(f) == 0 && ok;
  }

  bool open(std::string &err) override {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in a is still zero, so bind() picks a free one and getsockname() reads it back for
    // the table entry and for wake().
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(listen_, 4) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
      err = "cannot listen for CPI-C conversations";
      close();
      return false;
    }
    port_ = ntohs(a.sin_port);
    const std::string luDir = platStateSubdir("cpic/lu"), sideDir = platStateSubdir("cpic/side");
    // Set before the entry is written, so that close() also removes a file left by a failed write.
    // It stays empty when there is no folder.
    luFile_ = luDir.empty() ? "" : luDir + "/" + lu_;
    if (luFile_.empty() || !writeEntry(luFile_, std::to_string(getpid()) + " " + std::to_string(port_) + "\n")) {
      err = "cannot enter partner LU " + lu_ + " in the state folder";
      close();
      return false;
    }
    if (!symDest_.empty()) {
      sideFile_ = sideDir + "/" + symDest_;
      if (sideDir.empty() || !writeEntry(sideFile_, lu_ + " " + tp_ + "\n")) {
        err = "cannot enter symbolic destination " + symDest_ + " in the state folder";
        close();
        return false;
      }
    }
    return true;
  }

  std::unique_ptr<Link> accept() override {
    int fd;
    do fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    // An attach that does not come within five seconds is dropped.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    uint8_t head[2];
    std::string tp;
    // A wake-up connects and closes without sending, so it comes up short here and accept()
    // returns null.
    bool whole = ::recv(fd, head, 2, MSG_WAITALL) == 2;
    if (whole) {
      // The bytes 01 02 give 1 * 256 + 2 = 258. A length of zero is a whole attach with an empty
      // name, for which nothing more is read.
      tp.resize(static_cast<size_t>(head[0]) << 8 | head[1]);
      whole = tp.empty() || ::recv(fd, tp.data(), tp.size(), MSG_WAITALL) == static_cast<ssize_t>(tp.size());
    }
    if (!whole) {
      ::close(fd);
      return nullptr;
    }
    ++attaches_;
    // The attach's answer: accepted, an allocation failure the partner
    // retries, or a TP name not recognised.
    constexpr uint8_t kAttachOk = 0, kAttachRetry = 2, kAttachTpUnknown = 9;
    uint8_t answer = kAttachOk;
    // Refusals come before the name check: with refusals_ at 2, the first two attaches get 2
    // whatever TP they name, and the third is the first to be compared.
    if (refusals_ > 0) {
      --refusals_;
      answer = kAttachRetry;
    } else if (tp != tp_) {
      answer = kAttachTpUnknown;
    }
    // A refusal also returns null, so run() pauses for 10 ms before it takes the next attach.
    if (!writeFd(fd, &answer, 1) || answer != kAttachOk) {
      ::close(fd);
      return nullptr;
    }
    // Without this an idle conversation would time out in read(), and the relay would take that
    // for the end of the client's side.
    timeval none{0, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
    return std::make_unique<FdLink>(fd);
  }

  void wake() override {
    int fd = connectLoopback(port_);
    if (fd >= 0) ::close(fd);
  }

  void close() override {
    if (listen_ >= 0) ::close(listen_);
    listen_ = -1;
    if (!luFile_.empty()) ::unlink(luFile_.c_str());
    if (!sideFile_.empty()) ::unlink(sideFile_.c_str());
    luFile_.clear();
    sideFile_.clear();
  }

  std::string lu_, tp_, symDest_, luFile_, sideFile_;
  int refusals_;
  // Atomic because attaches() may be called from another thread, while refusals_ is changed by the
  // listener's thread alone.
  std::atomic<int> attaches_{0};
  int listen_ = -1;
  uint16_t port_ = 0;
};

} // namespace

std::unique_ptr<MethodListener> newNetbiosListener(const std::string &name, int lana) {
  return std::make_unique<NetbiosListener>(name, lana);
}

// Both arrays are copied during construction, so they need not outlive the call.
std::unique_ptr<MethodListener> newIpxListener(const uint8_t net[4], const uint8_t node[6], uint16_t socketNumber) {
  return std::make_unique<IpxListener>(net, node, socketNumber);
}

std::unique_ptr<MethodListener> newCpicListener(const std::string &partnerLu, const std::string &tpName,
                                                const std::string &symDest, int refusals) {
  return std::make_unique<CpicListener>(partnerLu, tpName, symDest, refusals);
}

std::unique_ptr<MethodListener> newPipeListener(const std::string &pipeName) {
  return std::make_unique<PipeListener>(pipeName);
}

} // namespace vldsrv

// The test server's SSL listener (srvssl.h). Reads and writes of one SSL
// connection come from the relay's two threads; they take turns through a
// lock, and a read waits for the socket before it takes the lock, so that a
// reader never holds it while the peer is silent. A whole SSL record is
// taken at once into the link's own buffer, since a record left half-read
// inside the library would not show on the socket.
#include "srvssl.h"

#include "secsock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace vldsrv {
namespace {

constexpr int kSslClientRole = 0;
constexpr size_t kRecordData = 16384 + 1024;  // more than one record's data
constexpr int kPollMs = 200;

// The init record lives as long as the process: every set-up points to it.
struct ServerSsl {
  std::string versions = "SSLV3";
  std::string ringPath, password;
  InitRecord record{};
};
ServerSsl &serverSsl() {
  static ServerSsl *s = new ServerSsl;
  return *s;
}

int32_t fdRead(uint32_t s, void *b, int32_t n) {
  ssize_t r;
  do r = ::recv(int(s), b, size_t(n), 0);
  while (r < 0 && errno == EINTR);
  return int32_t(r);
}
int32_t fdWrite(uint32_t s, void *b, int32_t n) {
  ssize_t r;
  do r = ::send(int(s), b, size_t(n), MSG_NOSIGNAL);
  while (r < 0 && errno == EINTR);
  return int32_t(r);
}

class SslListener : public SslListenerPort {
 public:
  explicit SslListener(uint16_t port) : port_(port) {}
  ~SslListener() override { stopAndJoin(); }
  uint16_t port() const override { return port_; }

 private:
  struct SslLink : Link {
    SslLink(int f, void *h) : fd(f), handle(h) {}
    ~SslLink() override {
      plox_secure_soc_close(handle);
      ::close(fd);
    }
    long read(uint8_t *buf, size_t n) override {
      while (held == taken) {
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, kPollMs);
        if (cutDone) return 0;
        if (r < 0 && errno != EINTR) return -1;
        if (r <= 0) continue;
        std::lock_guard<std::mutex> g(mu);
        int got = plox_secure_soc_read(handle, reinterpret_cast<char *>(data), int(sizeof data));
        if (got <= 0) return got;
        held = size_t(got);
        taken = 0;
      }
      size_t k = std::min(n, held - taken);
      std::memcpy(buf, data + taken, k);
      taken += k;
      return long(k);
    }
    bool write(const uint8_t *buf, size_t n) override {
      std::lock_guard<std::mutex> g(mu);
      return plox_secure_soc_write(handle, reinterpret_cast<const char *>(buf), int(n)) == int(n);
    }
    void cut() override {
      cutDone = true;
      ::shutdown(fd, SHUT_RDWR);
    }
    int fd;
    void *handle;
    std::mutex mu;
    uint8_t data[kRecordData];
    size_t held = 0, taken = 0;
    std::atomic<bool> cutDone{false};
  };

  bool open(std::string &err) override {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(listen_, 4) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
      err = "cannot listen for SSL connections (errno " + std::to_string(errno) + ")";
      close();
      return false;
    }
    port_ = ntohs(a.sin_port);
    return true;
  }

  std::unique_ptr<Link> accept() override {
    int fd;
    do fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    SocketRecord r{};
    r.socket = uintptr_t(fd);
    r.handshakeType = kSslClientRole;
    r.readCallback = fdRead;
    r.writeCallback = fdWrite;
    r.init = &serverSsl().record;
    void *handle = plox_secure_soc_init(&r);
    if (handle == nullptr) {
      ::close(fd);
      return nullptr;
    }
    return std::make_unique<SslLink>(fd, handle);
  }

  void wake() override {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::close(s);
  }

  void close() override {
    if (listen_ >= 0) ::close(listen_);
    listen_ = -1;
  }

  uint16_t port_;
  int listen_ = -1;
};

} // namespace

int sslServerInit(const std::string &ringPath, const std::string &password) {
  ServerSsl &s = serverSsl();
  s.ringPath = ringPath;
  s.password = password;
  s.record = {s.versions.c_str(), s.ringPath.c_str(), s.password.c_str(), 0, 0};
  return plox_initialize(&s.record);
}

std::unique_ptr<SslListenerPort> newSslListener(uint16_t port) { return std::make_unique<SslListener>(port); }

} // namespace vldsrv

// The security library's edges that grow with their input or wait on the
// network: a distinguished name in text form with many parts turned into
// DER (X509_1485ToDER; the time per part should not grow with the count),
// and full SSL 3.0 handshakes over loopback TCP, a server of this library
// against a client of this library (handshakes per second). With
// BENCH_CLIENT_NODELAY set, the client's socket sends at once whatever the
// library does, as a peer that writes its flight in one piece would.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "pkcs1.h"
#include "ssl2hs.h"
#include "ssl3hs.h"
#include "ssl3suite.h"
#include "sslcache.h"
#include "sslconn.h"
#include "x509.h"
#include "x509name.h"
#include "x509trust.h"

namespace {

// ---- names ------------------------------------------------------------------

void BM_1485ToDER(benchmark::State &state) {
  const int parts = int(state.range(0));
  std::string text;
  for (int i = 0; i < parts; ++i) text += (i ? ", OU=unit " : "OU=unit ") + std::to_string(i);
  for (auto _ : state) {
    uint8_t *der = nullptr;
    uint32_t len = 0;
    if (X509_1485ToDER(&der, &len, text.c_str()) != 0) state.SkipWithError("not encoded");
    std::free(der);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * parts);
}
BENCHMARK(BM_1485ToDER)->Arg(4000)->Arg(16000)->Arg(32000)->Arg(100000)->Unit(benchmark::kMillisecond);

// ---- handshakes ---------------------------------------------------------------

int32_t plainRead(uint32_t s, void *b, int32_t n) { return int32_t(::read(int(s), b, size_t(n))); }
int32_t plainWrite(uint32_t s, void *b, int32_t n) { return int32_t(::send(int(s), b, size_t(n), MSG_NOSIGNAL)); }

// The client takes whatever certificate the server shows.
int anyCertificate(SSLConnection *conn, const uint8_t *cert, uint32_t len, int, uint32_t) {
  PKCS1_DestroyKey(conn->peerKey);
  conn->peerKey = X509_GetPublicKeyFromCert(cert, len);
  return conn->peerKey != nullptr ? 0 : -1;
}

SSLConnection *connection(int fd) {
  SSLConnection *c = SSL3_Create(uint32_t(fd), SSL_MODE_PROTECT);
  c->readCallback = plainRead;
  c->writeCallback = plainWrite;
  SSL3_SetCipherSuites(c, "09");
  return c;
}

void BM_Ssl3FullHandshake(benchmark::State &state) {
  PKCS1_KeyCell *key = PKCS1_CreatePrivateKeyBySize(nullptr, 512);
  uint8_t *subject = nullptr, *cert = nullptr;
  uint32_t subjectLen = 0, certLen = 0;
  char *note = nullptr;
  uint32_t noteLen = 0;
  if (key == nullptr || Compose_RFC_Cert_Req("US", nullptr, nullptr, "Bench", nullptr, "bench server", nullptr,
                                             &subject, &subjectLen, key, &cert, &certLen, &note, &noteLen) != 0) {
    state.SkipWithError("no server credentials");
    return;
  }
  SSL_SetCertificateChecker(anyCertificate);
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t addrLen = sizeof addr;
  ::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  ::listen(listener, 16);
  ::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &addrLen);
  std::atomic<bool> failed{false};
  std::thread server([&] {
    for (;;) {
      int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) return;
      SSLConnection *s = connection(fd);
      s->ownKey = key;
      SSL_SetBytes(&s->serverCert, cert, certLen);
      if (SSL3_Handshake(s, 1) != 0) failed = true;
      s->ownKey = nullptr;
      SSL3_Destroy(s, 1);
      ::close(fd);
    }
  });
  for (auto _ : state) {
    SSL_ResetSessionCaches("246");  // every handshake a full one
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) state.SkipWithError("no connection");
    if (std::getenv("BENCH_CLIENT_NODELAY")) {
      int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    SSLConnection *c = connection(fd);
    if (SSL3_Handshake(c, 0) != 0) state.SkipWithError("handshake failed");
    SSL3_Destroy(c, 1);
    ::close(fd);
  }
  ::shutdown(listener, SHUT_RDWR);
  ::close(listener);
  server.join();
  if (failed) state.SkipWithError("a server handshake failed");
  state.SetItemsProcessed(int64_t(state.iterations()));
  SSL_SetCertificateChecker(nullptr);
  std::free(subject);
  std::free(cert);
  std::free(note);
  PKCS1_DestroyKey(key);
}
BENCHMARK(BM_Ssl3FullHandshake)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// Helpers for the SSL engine tests: connections over a socket pair with
// scripted would-blocks, raw record access on the peer's socket, and the
// SSL 3.0 / SSL 2.0 formulas recomputed with OpenSSL's digests and ciphers as
// the independent reference.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "sec_test_support.h"
#include "secsock.h"
#include "sslconn.h"
#include "toolkit_support.h"

namespace ssltest {

using sectest::Bytes;

// Digest ("MD5", "SHA1") over the concatenated parts, by OpenSSL.
Bytes md(const char *name, std::initializer_list<Bytes> parts);
// The SSL 3.0 expansion MD5(s + SHA('A'.. + s + r1 + r2)) to len bytes.
Bytes ssl3Expand(const Bytes &secret, const Bytes &r1, const Bytes &r2, size_t len);
Bytes ssl3Mac(const char *digest, const Bytes &secret, uint64_t seq, uint8_t type, const Bytes &data);
Bytes ssl2Mac(const Bytes &secret, const Bytes &data, uint32_t seq);

// Keys of one SSL 3.0 session as the standard derives them.
struct Ssl3Keys {
  Bytes clientMac, serverMac, clientKey, serverKey, clientIv, serverIv;
};
Ssl3Keys ssl3Keys(uint16_t suite, const Bytes &master, const Bytes &clientRandom,
                  const Bytes &serverRandom);
// OpenSSL's name of the suite's or kind's cipher (nullptr for none).
const char *cipherName(int cipher);

// Scripted callbacks: the read (write) that reaches the given offset of the
// bytes moved through that callback fails once with errno EAGAIN (or EINTR).
void scriptReset();
void scriptBlockRead(int64_t offset, int error = 0);
void scriptBlockWrite(int64_t offset, int error = 0);
int32_t scriptedRead(uint32_t socket, void *buffer, int32_t length);
int32_t scriptedWrite(uint32_t socket, void *buffer, int32_t length);

// Two stream sockets joined to each other.
struct SocketPair {
  int fd[2] = {-1, -1};
  SocketPair();
  ~SocketPair();
  SocketPair(const SocketPair &) = delete;
  SocketPair &operator=(const SocketPair &) = delete;
};
// Connected IPv4 loopback sockets: a client bound to clientAddress and the
// accepted server side.
struct TcpPair {
  int client = -1, server = -1;
  explicit TcpPair(const char *clientAddress = "127.0.0.1");
  ~TcpPair();
  TcpPair(const TcpPair &) = delete;
  TcpPair &operator=(const TcpPair &) = delete;
};

// Exactly n bytes from a socket (blocking); fewer only at end of stream.
Bytes readRaw(int fd, size_t n);
void writeRaw(int fd, const Bytes &b);
// One SSL 3.0 record from the socket: type and body.
struct RawRecord {
  uint8_t type = 0;
  Bytes header;
  Bytes body;
};
RawRecord readRecord3(int fd);
// One SSL 2.0 record from the socket: the 2-byte header, or the 3-byte one
// of a record with padding, and the body (type stays 0).
RawRecord readRecord2(int fd);
// The whole block enciphered with the certificate's RSA key as it is (no
// padding added), by OpenSSL; empty when that fails.
Bytes rawEncrypt(const std::string &certDer, const Bytes &block);

// A connection on fd with the scripted callbacks.
SSLConnection *newConnection(int fd, bool server, bool v3 = true);
// A pair of SSL 3.0 connections (client on fd[0], server on fd[1]) sharing a
// random master secret and randoms, keys made for the suite and both
// directions switched on.
struct Ssl3Pair {
  SocketPair sockets;
  SSLConnection *client = nullptr, *server = nullptr;
  Bytes master, clientRandom, serverRandom;
  explicit Ssl3Pair(uint16_t suite, uint32_t seed = 1);
  ~Ssl3Pair();
};
// The same for SSL 2.0 with a kind code (0x020080, 0x040080, 0x060040).
struct Ssl2Pair {
  SocketPair sockets;
  SSLConnection *client = nullptr, *server = nullptr;
  Bytes master, challenge, connectionId, keyArg;
  explicit Ssl2Pair(uint32_t kind, uint32_t seed = 1);
  ~Ssl2Pair();
};

// Handshake tests: the certificates the checker below accepts (their DER
// bytes), and the checker, which sets the peer key from an accepted one.
extern std::set<std::string> trusted;
int trustedOnly(SSLConnection *conn, const uint8_t *cert, uint32_t len, int chain, uint32_t following);
// Blocking callbacks straight on the socket.
int32_t plainRead(uint32_t socket, void *buffer, int32_t length);
int32_t plainWrite(uint32_t socket, void *buffer, int32_t length);
// Self-signed credentials made by openssl: a server with a 512-bit key, a
// server with a 1024-bit key and a client with a 512-bit key.
struct ServerCredentials {
  sectool::Workdir dir;
  PKCS1_KeyCell *shortKey = nullptr, *longKey = nullptr, *clientKey = nullptr;
  std::string shortCert, longCert, clientCert;
  ServerCredentials();
  ~ServerCredentials();
  ServerCredentials(const ServerCredentials &) = delete;
  ServerCredentials &operator=(const ServerCredentials &) = delete;
};

// One SSL 3.0 connection served through a secure-socket set-up: a client of
// this process on one end of a TCP pair (suite 09, trusting only
// serverCert) runs its handshake while socInit serves the other end with
// record (server, suite 09, the plain callbacks, init). handle is socInit's
// result and is the caller's to close; clientRc is the client's handshake
// result. The client is destroyed and the certificate checker reset at the
// end of the object's life.
struct Ssl3Served {
  TcpPair tcp;
  SSLConnection *client = nullptr;
  int clientRc = 1;
  char suites[3] = "09";
  SocketRecord record{};
  void *handle = nullptr;
  Ssl3Served(const std::string &serverCert, InitRecord *init, void *(*socInit)(SocketRecord *));
  ~Ssl3Served();
  Ssl3Served(const Ssl3Served &) = delete;
  Ssl3Served &operator=(const Ssl3Served &) = delete;
};

// A loopback listener on a free port.
struct Listener {
  int fd = -1, port = 0;
  Listener();
  ~Listener();
  Listener(const Listener &) = delete;
  Listener &operator=(const Listener &) = delete;
};

}  // namespace ssltest

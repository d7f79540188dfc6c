// SSL test helpers: OpenSSL recomputes the formulas, the scripted callbacks
// move bytes over real sockets and fail once at a chosen offset.
#include "ssl_support.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <thread>

#include "pkcs1.h"
#include "ssl2hs.h"
#include "ssl2kind.h"
#include "x509.h"
#include "ssl3hs.h"
#include "ssl3suite.h"

namespace ssltest {

// Recomputes SSL 3.0 and SSL 2.0 digests, MACs and key blocks with OpenSSL, and builds the
// sockets, connections and credentials the engine tests run on. The formulas all rest on md.
// Ssl3Pair and Ssl2Pair skip the handshake: they plant the secrets directly and move bytes through
// scripted callbacks. The script state is global and building a pair resets it, so a test arms its
// failure after the pair exists. Ssl3Served instead runs a real handshake, with the client in a
// second thread and the plain callbacks on both ends.
Bytes md(const char *name, std::initializer_list<Bytes> parts) {
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_get_digestbyname(name), nullptr);
  for (const Bytes &p : parts) EVP_DigestUpdate(ctx, p.data(), p.size());
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx, out.data(), &len);
  EVP_MD_CTX_free(ctx);
  out.resize(len);
  return out;
}

// Each round adds 16 bytes of MD5 output, salted with "A", then "BB", then "CCC". For len 40 three
// rounds give 48 bytes and the last 8 are cut off; for len 0 no round runs and the result is
// empty.
Bytes ssl3Expand(const Bytes &secret, const Bytes &r1, const Bytes &r2, size_t len) {
  Bytes out;
  for (int i = 0; out.size() < len; i++) {
    Bytes salt(size_t(i + 1), uint8_t('A' + i));
    Bytes block = md("MD5", {secret, md("SHA1", {salt, secret, r1, r2})});
    out.insert(out.end(), block.begin(), block.end());
  }
  out.resize(len);
  return out;
}

// The header hashed before the data is 11 bytes: the sequence number in 8 bytes, high byte first,
// the record type, and the data length in 2 bytes. For 300 bytes of data the length is 01 2c. The
// pads are 48 bytes for MD5 and 40 for the other digest, and the outer hash covers the secret, the
// second pad and the inner hash.
Bytes ssl3Mac(const char *digest, const Bytes &secret, uint64_t seq, uint8_t type, const Bytes &data) {
  size_t padLen = std::strcmp(digest, "MD5") == 0 ? 48 : 40;
  Bytes head(11);
  for (int i = 0; i < 8; i++) head[size_t(i)] = uint8_t(seq >> (56 - 8 * i));
  head[8] = type;
  head[9] = uint8_t(data.size() >> 8);
  head[10] = uint8_t(data.size());
  Bytes inner = md(digest, {secret, Bytes(padLen, 0x36), head, data});
  return md(digest, {secret, Bytes(padLen, 0x5c), inner});
}

// One plain MD5 with the sequence number last, high byte first. The data is hashed as given, so a
// caller checking a padded record has to include the padding.
Bytes ssl2Mac(const Bytes &secret, const Bytes &data, uint32_t seq) {
  Bytes s = {uint8_t(seq >> 24), uint8_t(seq >> 16), uint8_t(seq >> 8), uint8_t(seq)};
  return md("MD5", {secret, data, s});
}

// The suite must be one that SSL3_FindSuite knows, since its entry is read at once. The expansion
// takes the server random before the client random, although the parameters come the other way
// round.
Ssl3Keys ssl3Keys(uint16_t suite, const Bytes &master, const Bytes &cr, const Bytes &sr) {
  const SSL3_SuiteInfo *s = SSL3_FindSuite(suite);
  size_t mac = s->macDigest == SSL_MAC_MD5 ? 16 : s->macDigest == SSL_MAC_SHA1 ? 20 : 0;
  size_t key = s->keyBytes, iv = s->ivBytes;
  // An exportable suite takes no IVs from the block, because they come from the randoms alone.
  // With a 20-byte MAC, 8-byte key and 8-byte IV, a suite that is not exportable needs 40 + 16 +
  // 16 = 72 bytes.
  size_t total = 2 * mac + 2 * key + (s->exportable ? 0 : 2 * iv);
  Bytes block = ssl3Expand(master, sr, cr, total);
  auto take = [&](size_t at, size_t n) { return Bytes(block.begin() + long(at), block.begin() + long(at + n)); };
  Ssl3Keys k;
  k.clientMac = take(0, mac);
  k.serverMac = take(mac, mac);
  k.clientKey = take(2 * mac, key);
  k.serverKey = take(2 * mac + key, key);
  // The short keys cut from the block are only input here: the final key is the full 16-byte MD5
  // over the short key and both randoms. The order of the randoms differs by direction, client
  // first for the client's key and IV and server first for the server's.
  if (s->exportable) {
    k.clientKey = md("MD5", {k.clientKey, cr, sr});
    k.serverKey = md("MD5", {k.serverKey, sr, cr});
    k.clientIv = md("MD5", {cr, sr});
    k.serverIv = md("MD5", {sr, cr});
    k.clientIv.resize(iv);
    k.serverIv.resize(iv);
  } else {
    k.clientIv = take(2 * mac + 2 * key, iv);
    k.serverIv = take(2 * mac + 2 * key + iv, iv);
  }
  return k;
}

const char *cipherName(int cipher) {
  switch (cipher) {
  case SSL_CIPHER_RC4: return "RC4";
  case SSL_CIPHER_RC2: return "RC2-CBC";
  case SSL_CIPHER_DES: return "DES-CBC";
  default: return nullptr;
  }
}

namespace {
// A negative offset means that no failure is pending. moved counts the bytes passed since the
// script was set, not since the connection was opened.
struct Script {
  int64_t at = -1;
  int error = EAGAIN;
  int64_t moved = 0;
};
Script g_read, g_write;

// A transfer that would cross the offset is shortened to end exactly on it, so the failure falls
// between two known bytes. With the offset at 10 and a request for 16, the first call moves at
// most 10 bytes; once 10 have moved, the next call fails with the chosen errno. Clearing the
// offset first makes the failure happen once, so a retry goes through.
int32_t scripted(Script &s, bool reading, uint32_t socket, void *buffer, int32_t length) {
  if (s.at >= 0) {
    if (s.moved == s.at) {
      s.at = -1;
      errno = s.error;
      return -1;
    }
    if (s.moved + length > s.at) length = int32_t(s.at - s.moved);
  }
  ssize_t n = reading ? ::read(int(socket), buffer, size_t(length))
                      : ::send(int(socket), buffer, size_t(length), MSG_NOSIGNAL);
  if (n > 0) s.moved += n;
  return int32_t(n);
}
}  // namespace

void scriptReset() {
  g_read = Script{};
  g_write = Script{};
}

void scriptBlockRead(int64_t offset, int error) {
  // Setting a script restarts the count at 0, so the offset is relative to this call. An error of
  // 0 selects EAGAIN.
  g_read = Script{offset, error == 0 ? EAGAIN : error, 0};
}

void scriptBlockWrite(int64_t offset, int error) {
  g_write = Script{offset, error == 0 ? EAGAIN : error, 0};
}

int32_t scriptedRead(uint32_t socket, void *buffer, int32_t length) {
  return scripted(g_read, true, socket, buffer, length);
}

int32_t scriptedWrite(uint32_t socket, void *buffer, int32_t length) {
  return scripted(g_write, false, socket, buffer, length);
}

SocketPair::SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }

SocketPair::~SocketPair() {
  for (int f : fd)
    if (f >= 0) close(f);
}

// One thread can do this alone: the kernel completes connect against the listen backlog before
// accept is called.
TcpPair::TcpPair(const char *clientAddress) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  EXPECT_EQ(listen(listener, 1), 0);
  // The bind left the port at 0, so the kernel picked one; reading it back gives connect its
  // target.
  getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
  client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in c{};
  c.sin_family = AF_INET;
  inet_pton(AF_INET, clientAddress, &c.sin_addr);
  EXPECT_EQ(bind(client, reinterpret_cast<sockaddr *>(&c), sizeof c), 0);
  EXPECT_EQ(connect(client, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  server = accept(listener, nullptr, nullptr);
  EXPECT_GE(server, 0);
  close(listener);
}

TcpPair::~TcpPair() {
  if (client >= 0) close(client);
  if (server >= 0) close(server);
}

// A stream socket may return fewer bytes than asked, hence the loop. It ends on a zero or negative
// result and returns what arrived, so callers compare the size.
Bytes readRaw(int fd, size_t n) {
  Bytes out(n);
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, out.data() + got, n - got);
    if (r <= 0) break;
    got += size_t(r);
  }
  out.resize(got);
  return out;
}

// MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would end
// the test process. The assertion returns from this helper, not from the calling test.
void writeRaw(int fd, const Bytes &b) {
  size_t done = 0;
  while (done < b.size()) {
    ssize_t r = ::send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
    if (r <= 0) break;
    done += size_t(r);
  }
  ASSERT_EQ(done, b.size());
}

RawRecord readRecord3(int fd) {
  RawRecord r;
  r.header = readRaw(fd, SSL3_HEADER_SIZE);
  if (r.header.size() != SSL3_HEADER_SIZE) return r;
  r.type = r.header[0];
  // Header bytes 3 and 4 hold the body length, high byte first: 01 2c is 300.
  r.body = readRaw(fd, size_t(r.header[3]) << 8 | r.header[4]);
  return r;
}

RawRecord readRecord2(int fd) {
  RawRecord r;
  r.header = readRaw(fd, 2);
  if (r.header.size() != 2) return r;
  size_t len;
  // With the top bit set the header is 2 bytes and the length has 15 bits, so 80 10 means 16.
  // Otherwise the length has 14 bits and a third byte gives the padding count; the padding itself
  // stays in the body.
  if (r.header[0] & 0x80) {
    len = size_t(r.header[0] & 0x7F) << 8 | r.header[1];
  } else {
    len = size_t(r.header[0] & 0x3F) << 8 | r.header[1];
    Bytes padding = readRaw(fd, 1);
    r.header.insert(r.header.end(), padding.begin(), padding.end());
  }
  r.body = readRaw(fd, len);
  return r;
}

// Without padding the block must be as long as the modulus, 64 bytes for a 512-bit key, and
// numerically below it. The 512-byte buffer holds results for keys up to 4096 bits.
Bytes rawEncrypt(const std::string &certDer, const Bytes &block) {
  const auto *p = reinterpret_cast<const unsigned char *>(certDer.data());
  X509 *x = d2i_X509(nullptr, &p, long(certDer.size()));
  EVP_PKEY_CTX *ctx = x ? EVP_PKEY_CTX_new(X509_get0_pubkey(x), nullptr) : nullptr;
  Bytes out(512);
  size_t n = out.size();
  bool ok = ctx != nullptr && EVP_PKEY_encrypt_init(ctx) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1 &&
            EVP_PKEY_encrypt(ctx, out.data(), &n, block.data(), block.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  X509_free(x);
  out.resize(ok ? n : 0);
  return out;
}

SSLConnection *newConnection(int fd, bool server, bool v3) {
  SSLConnection *c = v3 ? SSL3_Create(uint32_t(fd), SSL_MODE_PROTECT) : SSL_Create(uint32_t(fd), SSL_MODE_PROTECT);
  c->server = server ? 1 : 0;
  c->readCallback = scriptedRead;
  c->writeCallback = scriptedWrite;
  return c;
}

// The suite, master secret and randoms have to be in place before SSL3_MakeKeys uses them, and the
// keys before either direction is switched on. Both ends get the same values, and the seed makes a
// run repeatable.
Ssl3Pair::Ssl3Pair(uint16_t suite, uint32_t seed) {
  scriptReset();
  std::mt19937 rng(seed);
  master = sectest::randomBytes(rng, 48);
  clientRandom = sectest::randomBytes(rng, 32);
  serverRandom = sectest::randomBytes(rng, 32);
  client = newConnection(sockets.fd[0], false);
  server = newConnection(sockets.fd[1], true);
  for (SSLConnection *c : {client, server}) {
    EXPECT_EQ(SSL3_SetSuiteParameters(c, suite), 0);
    SSL_SetBytes(&c->masterKey, master.data(), uint32_t(master.size()));
    std::memcpy(c->clientRandom, clientRandom.data(), 32);
    std::memcpy(c->serverRandom, serverRandom.data(), 32);
    EXPECT_EQ(SSL3_MakeKeys(c), 0);
    EXPECT_EQ(SSL3_ActivateWrite(c), 0);
    EXPECT_EQ(SSL3_ActivateRead(c), 0);
  }
}

// The connections go first; the sockets member closes its descriptors after this body has run.
Ssl3Pair::~Ssl3Pair() {
  SSL3_Destroy(client, 1);
  SSL3_Destroy(server, 1);
}

Ssl2Pair::Ssl2Pair(uint32_t kind, uint32_t seed) {
  scriptReset();
  std::mt19937 rng(seed);
  master = sectest::randomBytes(rng, SSL2_MasterKeyLength(kind));
  challenge = sectest::randomBytes(rng, 16);
  connectionId = sectest::randomBytes(rng, 16);
  keyArg = sectest::randomBytes(rng, SSL2_KeyArgLength(kind));
  client = newConnection(sockets.fd[0], false, false);
  server = newConnection(sockets.fd[1], true, false);
  for (SSLConnection *c : {client, server}) {
    // The kind code is stored high byte first: 0x020080 becomes 02 00 80.
    c->cipherKind[0] = uint8_t(kind >> 16);
    c->cipherKind[1] = uint8_t(kind >> 8);
    c->cipherKind[2] = uint8_t(kind);
    SSL_SetBytes(&c->masterKey, master.data(), uint32_t(master.size()));
    SSL_SetBytes(&c->challenge, challenge.data(), uint32_t(challenge.size()));
    SSL_SetBytes(&c->connectionId, connectionId.data(), uint32_t(connectionId.size()));
    SSL_SetBytes(&c->keyArg, keyArg.data(), uint32_t(keyArg.size()));
    EXPECT_EQ(SSL2_MakeKeys(c), 0);
  }
}

Ssl2Pair::~Ssl2Pair() {
  SSL_Destroy(client);
  SSL_Destroy(server);
}

std::set<std::string> trusted;

// A certificate is accepted on an exact match of its whole DER encoding. The earlier peer key is
// destroyed before being replaced, and a refused certificate leaves it alone.
int trustedOnly(SSLConnection *conn, const uint8_t *cert, uint32_t len, int, uint32_t) {
  if (trusted.count(std::string(reinterpret_cast<const char *>(cert), len)) == 0) return SSL_ERR_VERIFY;
  PKCS1_DestroyKey(conn->peerKey);
  conn->peerKey = X509_GetPublicKeyFromCert(cert, len);
  return conn->peerKey != nullptr ? 0 : SSL_ERR_VERIFY;
}

// Both handshake sides block on each other, so the client needs its own thread. The checker and
// trusted set are in place before it starts. An early return leaves handle null and clientRc at 1.
Ssl3Served::Ssl3Served(const std::string &serverCert, InitRecord *init, void *(*socInit)(SocketRecord *)) {
  SSL_SetCertificateChecker(trustedOnly);
  trusted = {serverCert};
  client = SSL3_Create(uint32_t(tcp.client), SSL_MODE_PROTECT);
  if (!client) return;
  client->readCallback = plainRead;
  client->writeCallback = plainWrite;
  if (SSL3_SetCipherSuites(client, "09") < 2) return;
  std::thread peer([this] {
    clientRc = SSL3_Handshake(client, 0);
    // Shutting the socket down wakes a server still waiting inside socInit; the shutdown after
    // socInit does the same for the client, without which join could wait forever.
    if (clientRc < 0) shutdown(tcp.client, SHUT_RDWR);
  });
  record.socket = uintptr_t(tcp.server);
  record.handshakeType = 1;
  record.v3Suites = suites;
  record.readCallback = plainRead;
  record.writeCallback = plainWrite;
  record.init = init;
  handle = socInit(&record);
  if (handle == nullptr) shutdown(tcp.server, SHUT_RDWR);
  peer.join();
}

Ssl3Served::~Ssl3Served() {
  if (client) SSL3_Destroy(client, 1);
  SSL_SetCertificateChecker(nullptr);
}

// The plain callbacks touch no script state, so the client thread and the server can use them at
// the same time.
int32_t plainRead(uint32_t s, void *b, int32_t n) { return int32_t(::read(int(s), b, size_t(n))); }
int32_t plainWrite(uint32_t s, void *b, int32_t n) {
  return int32_t(::send(int(s), b, size_t(n), MSG_NOSIGNAL));
}

// Each certificate is made before its key and DER files are loaded, because makeSelfSigned writes
// those files.
ServerCredentials::ServerCredentials() {
  EXPECT_TRUE(dir.makeSelfSigned("s", "/CN=server/C=US", "-md5", 30, 512));
  EXPECT_TRUE(dir.makeSelfSigned("l", "/CN=longserver/C=US", "-sha1", 30, 1024));
  EXPECT_TRUE(dir.makeSelfSigned("c", "/CN=client/C=US", "-md5", 30, 512));
  shortKey = dir.loadPrivateKey("s.key");
  longKey = dir.loadPrivateKey("l.key");
  clientKey = dir.loadPrivateKey("c.key");
  shortCert = sectool::readFile(dir.file("s.der"));
  longCert = sectool::readFile(dir.file("l.der"));
  clientCert = sectool::readFile(dir.file("c.der"));
}

ServerCredentials::~ServerCredentials() {
  PKCS1_DestroyKey(shortKey);
  PKCS1_DestroyKey(longKey);
  PKCS1_DestroyKey(clientKey);
}

// Binding to port 0 lets the kernel choose, and getsockname then supplies the port. Up to the
// backlog, clients can connect before the test accepts.
Listener::Listener() {
  fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  EXPECT_EQ(listen(fd, 4), 0);
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  port = ntohs(a.sin_port);
}

Listener::~Listener() { close(fd); }

}  // namespace ssltest

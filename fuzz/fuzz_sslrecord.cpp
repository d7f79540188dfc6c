// SSL record layer under hostile input: the input is the byte stream a peer
// sends, delivered in chunks with would-blocks between them, read as SSL 3.0
// records and handshake messages (clear, or protected with one of the
// suites), as SSL 2.0 records (clear, or protected with one of the kinds), or
// as the peer's side of an SSL 2.0 or an SSL 3.0 handshake in either role
// (the SSL 3.0 server also in mixed mode, where an SSL 2.0 hello falls back).
// Handshake messages and SSL 2.0 messages go on to their parsers. Any
// crash, overrun, leak or hang is a finding.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pkcs1.h"
#include "ssl2hs.h"
#include "ssl2kind.h"
#include "ssl3hs.h"
#include "sslcache.h"
#include "x509.h"
#include "ssl3suite.h"
#include "sslconn.h"
#include "sslmsg.h"

namespace {

struct Feed {
  const uint8_t *data;
  size_t size;
  size_t at;
  uint8_t pattern;  // chunk sizes and where the would-blocks fall
  uint32_t calls;
};
Feed g_feed;

int32_t feedRead(uint32_t, void *buffer, int32_t length) {
  Feed &f = g_feed;
  f.calls++;
  if ((f.pattern & 0x80) && f.calls % 3 == 0) {
    errno = EAGAIN;
    return -1;
  }
  if (f.at >= f.size) return 0;
  size_t chunk = (f.pattern & 0x0F) + 1;
  size_t n = size_t(length);
  if (n > chunk) n = chunk;
  if (n > f.size - f.at) n = f.size - f.at;
  std::memcpy(buffer, f.data + f.at, n);
  f.at += n;
  return int32_t(n);
}

int32_t sink(uint32_t, void *, int32_t length) { return length; }

const uint16_t kSuites[] = {0x0001, 0x0002, 0x0003, 0x0006, 0x0009};
const uint32_t kKinds[] = {0x020080, 0x040080, 0x060040};

// Repeats a call while it would block (the feed blocks at most every third
// call, so this ends).
template <typename F>
int again(F call) {
  int rc;
  do rc = call();
  while (rc == SSL_ERR_WOULD_BLOCK);
  return rc;
}

// Takes a handshake message apart with the parser of its type.
void parse3(const uint8_t *msg, uint32_t len) {
  uint8_t type = 0;
  SSL_View body{};
  if (SSL3_MessageBody(msg, len, &type, &body) < 0) return;
  SSL3_ClientHello ch;
  SSL3_ServerHello sh;
  SSL3_ServerKeyExchange kx;
  SSL_View a{}, b{};
  switch (type) {
  case SSL3_MT_CLIENT_HELLO: SSL3_ParseClientHello(body.data, body.len, &ch); break;
  case SSL3_MT_SERVER_HELLO: SSL3_ParseServerHello(body.data, body.len, &sh); break;
  case SSL3_MT_CERTIFICATE: {
    int n = SSL3_CertificateCount(body.data, body.len);
    for (int i = 0; i < n; i++) SSL3_CertificateAt(body.data, body.len, uint32_t(i), &a);
    break;
  }
  case SSL3_MT_SERVER_KEY_EXCHANGE: SSL3_ParseServerKeyExchange(body.data, body.len, &kx); break;
  case SSL3_MT_CERTIFICATE_REQUEST: SSL3_ParseCertificateRequest(body.data, body.len, &a, &b); break;
  case SSL3_MT_CERTIFICATE_VERIFY: SSL3_ParseCertificateVerify(body.data, body.len, &a); break;
  default: break;
  }
}

void parse2(const uint8_t *msg, uint32_t len) {
  if (len == 0) return;
  SSL2_ClientHello ch;
  SSL2_ServerHello sh;
  SSL2_ClientMasterKey cmk;
  SSL2_ClientCertificate cc;
  SSL3_ClientHello v3;
  switch (msg[0]) {
  case SSL2_MT_CLIENT_HELLO:
    SSL2_ParseClientHello(msg, len, &ch);
    SSL3_ParseV2ClientHello(msg, len, &v3);
    break;
  case SSL2_MT_SERVER_HELLO: SSL2_ParseServerHello(msg, len, &sh); break;
  case SSL2_MT_CLIENT_MASTER_KEY: SSL2_ParseClientMasterKey(msg, len, &cmk); break;
  case SSL2_MT_CLIENT_CERTIFICATE: SSL2_ParseClientCertificate(msg, len, &cc); break;
  default: break;
  }
}

void runSsl3(SSLConnection *c, bool messages) {
  for (int turn = 0; turn < 64; turn++) {
    int rc;
    if (messages) {
      uint8_t *m = nullptr;
      rc = again([&] { return SSL3_ReadHandshakeMessage(c, &m); });
      if (rc > 0) parse3(m, uint32_t(rc));
    } else {
      rc = again([&] { return SSL3_ReadRecord(c); });
      // The first record may be an SSL 2.0-format hello.
      if (rc == SSL_ERR_PROTOCOL && turn == 0) {
        rc = again([&] { return SSL2_ReadRecordAfterV3Header(c); });
        if (rc > 0) parse2(c->recvCursor, c->recvRemaining);
        return;
      }
      uint8_t buf[64];
      if (rc > 0) SSL3_ReadAppData(c, buf, sizeof buf);
    }
    if (rc <= 0) return;
  }
}

void runSsl2(SSLConnection *c, bool secure) {
  for (int turn = 0; turn < 64; turn++) {
    int rc;
    if (secure) {
      uint8_t buf[100];
      rc = again([&] { return SSL_Read(c, buf, sizeof buf); });
    } else {
      rc = again([&] { return SSL2_ReadRecord(c); });
      if (rc > 0) parse2(c->recvCursor, c->recvRemaining);
    }
    if (rc <= 0 && rc != SSL_ERR_EMPTY) return;
  }
}

// Takes any certificate whose public key can be read.
int anyCertificate(SSLConnection *conn, const uint8_t *cert, uint32_t len, int, uint32_t) {
  PKCS1_DestroyKey(conn->peerKey);
  conn->peerKey = X509_GetPublicKeyFromCert(cert, len);
  return conn->peerKey != nullptr ? 0 : SSL_ERR_VERIFY;
}

// The server's own key, made once.
PKCS1_KeyCell *serverKey() {
  static PKCS1_KeyCell *key = PKCS1_CreatePrivateKeyBySize(nullptr, 512);
  return key;
}

// The peer's side of an SSL 2.0 handshake; the handshake runs to its end on
// a blocking stream, so the feed does not block here.
void runSsl2Handshake(SSLConnection *c, uint8_t mode) {
  static bool ready = [] {
    SSL_SetCertificateChecker(anyCertificate);
    SSL_ResetSessionCaches("246");
    return true;
  }();
  (void)ready;
  g_feed.pattern &= 0x7F;
  static const uint8_t kCert[] = {0x30, 0x03, 0x02, 0x01, 0x01};
  if (mode & 1) {
    c->ownKey = serverKey();
    SSL_SetBytes(&c->serverCert, kCert, sizeof kCert);
    SSL_Handshake(c, (mode & 0x10) ? 2 : 1);
    c->ownKey = nullptr;  // shared by every run
  } else {
    SSL_Handshake(c, 0);
  }
}

// The peer's side of an SSL 3.0 handshake, then a little application data.
// Would-blocks are repeated as a caller would.
void runSsl3Handshake(SSLConnection *c, uint8_t mode) {
  static bool ready = [] {
    SSL_SetCertificateChecker(anyCertificate);
    SSL3_MakeTemporaryKey();
    return true;
  }();
  (void)ready;
  static const uint8_t kCert[] = {0x30, 0x03, 0x02, 0x01, 0x01};
  SSL3_SetCipherSuites(c, (mode & 0x40) ? "0906030201" : nullptr);
  c->server = 0;
  int type = 0;
  if (mode & 1) {
    c->ownKey = serverKey();
    SSL_SetBytes(&c->serverCert, kCert, sizeof kCert);
    c->v2Hello = (mode & 0x20) ? 1 : 0;
    type = (mode & 0x10) ? 2 : 1;
  } else if (mode & 0x10) {
    c->clientKey = serverKey();
    SSL_SetBytes(&c->clientCert, kCert, sizeof kCert);
  }
  int rc = again([&] { return SSL3_Handshake(c, type); });
  for (int turn = 0; rc >= 0 && turn < 16; turn++) {
    uint8_t buf[64];
    rc = again([&] { return SSL3_Read(c, buf, sizeof buf); });
    if (rc > 0) again([&] { return SSL3_Write(c, buf, uint32_t(rc)); });
  }
  c->ownKey = nullptr;  // shared by every run
  c->clientKey = nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > 0x20000) return 0;
  uint8_t mode = data[0];
  g_feed = Feed{data + 2, size - 2, 0, data[1], 0};
  SSLConnection *c = SSL3_Create(7, SSL_MODE_PROTECT);
  c->readCallback = feedRead;
  c->writeCallback = sink;
  c->server = mode & 1;
  const uint8_t master[48] = {1, 2, 3};
  SSL_SetBytes(&c->masterKey, master, sizeof master);
  switch ((mode >> 1) % 6) {
  case 0:  // SSL 3.0 records, clear or protected
  case 1: {
    bool protect = (mode >> 4) % 6 != 5;
    if (protect) {
      SSL3_SetSuiteParameters(c, kSuites[(mode >> 4) % 5]);
      SSL3_MakeKeys(c);
      SSL3_ActivateRead(c);
      SSL3_ActivateWrite(c);
    }
    runSsl3(c, (mode >> 1) % 6 == 1);
    break;
  }
  case 2:  // SSL 2.0 clear records
    runSsl2(c, false);
    break;
  case 4:  // the peer's side of an SSL 2.0 handshake
    runSsl2Handshake(c, mode);
    break;
  case 5:  // the peer's side of an SSL 3.0 handshake
    SSL_FreeBytes(&c->masterKey);
    runSsl3Handshake(c, mode);
    break;
  default: {  // SSL 2.0 protected records
    uint32_t kind = kKinds[(mode >> 4) % 3];
    c->cipherKind[0] = uint8_t(kind >> 16);
    c->cipherKind[1] = uint8_t(kind >> 8);
    c->cipherKind[2] = uint8_t(kind);
    SSL_SetBytes(&c->masterKey, master, SSL2_MasterKeyLength(kind));
    SSL_SetBytes(&c->keyArg, master, 8);
    SSL2_MakeKeys(c);
    runSsl2(c, true);
    break;
  }
  }
  SSL3_Destroy(c, 1);
  return 0;
}

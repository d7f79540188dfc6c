// SSL 2.0 handshake: the client and server sequences with the program's own
// checks and result codes, the session cache on both sides, and the
// certificate phase. Every message read is taken apart by the bounded
// parsers before any field is used.
#include "ssl2hs.h"

#include <cstdlib>
#include <cstring>

#include "pkcs1.h"
#include "secport.h"
#include "secrng.h"
#include "ssl2kind.h"
#include "sslcache.h"
#include "sslkx.h"
#include "sslmsg.h"

namespace {

// Drives one SSL 2.0 handshake on an SSLConnection, through client() or serverOnHello(). Both
// gather the challenge, connection id, master key and key argument on the connection, where
// SSL2_MakeKeys reads them, so that call must follow both hellos and either the key exchange or
// the cached session. Messages before it travel in clear, those after it are protected. Each side
// then echoes a value the other sent, under the new keys, and the server's finished message
// carries the session id that goes into the cache. Steps return 0 or a negative code, which ends
// the sequence at once.
constexpr uint32_t kChallengeSize = 16;
constexpr uint32_t kConnectionIdSize = 16;
constexpr uint32_t kSessionIdSize = 16;
constexpr uint32_t kKeyArgSize = 8;
constexpr uint32_t kErrorSize = 3;
constexpr uint32_t kServerHelloMin = 12;
constexpr int kMaxClientKeyBits = 512;

// The stack buffer sets the limit: a request above 32 bytes fails with SSL_ERR_IO. The lengths
// asked for here are 8 or 16 bytes, or 24 at most for a master key.
int randomBytes(SSL_Bytes *to, uint32_t len) {
  uint8_t buf[32];
  if (len > sizeof buf || SSL_RandomBytes(buf, len) != 0) return sec_return_error(SSL_ERR_IO);
  return SSL_SetBytes(to, buf, len);
}

// Sends a built message and frees it.
int send(SSLConnection *conn, SSL_Message *m, bool secure) {
  // Any result that is not negative becomes 0, so callers need only test for rc < 0. The message
  // is freed whether or not the write succeeded and must not be used afterwards.
  int rc = secure ? SSL2_WriteSecure(conn, m->data, m->len) : SSL2_WriteClear(conn, m->data, m->len);
  SSL_FreeMessage(m);
  return rc < 0 ? rc : 0;
}

int sendSimple(SSLConnection *conn, uint8_t type, const SSL_Bytes &field) {
  SSL_Message m{};
  int rc = SSL2_BuildSimple(&m, type, field.data, field.len);
  return rc < 0 ? rc : send(conn, &m, true);
}

// An ERROR message at the cursor: its negative code, else 0.
int peerError(const SSLConnection *conn) {
  // The code is big-endian: code bytes 00 02 give -2, which is -SSL2_PE_NO_CERTIFICATE. An ERROR
  // carrying code 0 yields 0 as well, so callers go on to refuse it as an unexpected message type.
  const uint8_t *p = conn->recvCursor;
  if (conn->recvRemaining != kErrorSize || p[0] != SSL2_MT_ERROR) return 0;
  return -int(uint32_t(p[1]) << 8 | p[2]);
}

// Reads the next protected message: its length, or a code (an empty record
// is a malformed handshake).
int readSecure(SSLConnection *conn) {
  int rc = SSL2_ReadSecureRecord(conn);
  return rc == SSL_ERR_EMPTY ? sec_return_error(SSL_ERR_HANDSHAKE) : rc;
}

// The CLIENT-CERTIFICATE answer to a REQUEST-CERTIFICATE at the cursor.
int answerCertificateRequest(SSLConnection *conn) {
  const uint8_t *p = conn->recvCursor;
  uint32_t len = conn->recvRemaining;
  // The length test must come first: it covers the read of p[1] and keeps the subtraction below
  // from wrapping. Everything after the fixed part is the challenge, which has to be stored before
  // the response is signed.
  if (len < SSL2_REQUEST_CERT_FIXED) return sec_return_error(SSL_ERR_HANDSHAKE);
  int rc = SSL_SetBytes(&conn->certChallenge, p + SSL2_REQUEST_CERT_FIXED, len - SSL2_REQUEST_CERT_FIXED);
  if (rc < 0) return rc;
  // Having no certificate or key, or being asked for another authentication type, does not end the
  // client's handshake: the server is told so and may carry on without a certificate. The last
  // argument is 1 because the keys are already in place; the errors sent before SSL2_MakeKeys pass
  // 0.
  if (conn->clientCert.len == 0 || conn->clientKey == nullptr || p[1] != SSL2_AT_MD5_WITH_RSA)
    return SSL2_SendError(conn, SSL2_PE_NO_CERTIFICATE, 1);
  uint8_t *sig = nullptr;
  uint32_t sigLen = 0;
  rc = SSL2_SignCertificateResponse(conn, conn->clientKey, &sig, &sigLen);
  if (rc < 0) return rc;
  SSL2_ClientCertificate cc{SSL2_CT_X509_CERTIFICATE, {conn->clientCert.data, conn->clientCert.len}, {sig, sigLen}};
  SSL_Message m{};
  rc = SSL2_BuildClientCertificate(&m, &cc);
  // Freed before rc is looked at, so a failed build does not leak the signature.
  std::free(sig);
  return rc < 0 ? rc : send(conn, &m, true);
}

// Client steps 5 and 6: the server's certificate and the master key.
int clientKeyExchange(SSLConnection *conn, const SSL2_ServerHello &sh) {
  if (sh.certificateType != SSL2_CT_X509_CERTIFICATE) return sec_return_error(SSL_ERR_VIOLATION);
  if (sh.specs.len == 0) return sec_return_error(SSL_ERR_HANDSHAKE);
  int rc = SSL_SetBytes(&conn->serverCert, sh.certificate.data, sh.certificate.len);
  if (rc < 0) return rc;
  // peerCert borrows the bytes held by serverCert, so both fields must be set again whenever
  // serverCert is replaced.
  conn->peerCert = conn->serverCert.data;
  conn->peerCertLen = conn->serverCert.len;
  rc = SSL_CheckPeerCertificate(conn, conn->serverCert.data, conn->serverCert.len, 0);
  // SSL_CERT_SELF_SIGNED is negative too, but means accepted, so it has to be let through by name.
  // The checker has also set conn->peerKey, which encrypts the master key below.
  if (rc < 0 && rc != SSL_CERT_SELF_SIGNED) {
    SSL2_SendError(conn, SSL2_PE_BAD_CERTIFICATE, 0);
    return rc;
  }
  rc = SSL2_ChooseKind(sh.specs.data, sh.specs.len, conn->cipherKind);
  if (rc < 0) return rc;
  uint32_t kind = SSL2_KindCode(conn->cipherKind);
  // The chosen kind fixes the length: 16 bytes for 0x020080, 8 for 0x060040. A key argument is
  // made only for kinds that take one.
  rc = randomBytes(&conn->masterKey, SSL2_MasterKeyLength(kind));
  if (rc == 0 && SSL2_KeyArgLength(kind) > 0) rc = randomBytes(&conn->keyArg, kKeyArgSize);
  if (rc < 0) return rc;
  // For the two export kinds 16 - 5 = 11 master key bytes go in clear and 5 are left to encrypt;
  // for 0x060040 the clear part is empty.
  uint32_t clearLen = SSL2_ClearKeyLength(kind);
  uint8_t *enc = nullptr;
  uint32_t encLen = 0;
  rc = SSL2_EncryptMasterKey(conn, conn->peerKey, clearLen, &enc, &encLen);
  if (rc < 0) return rc;
  SSL2_ClientMasterKey cmk{{conn->cipherKind[0], conn->cipherKind[1], conn->cipherKind[2]},
                           {conn->masterKey.data, clearLen},
                           {enc, encLen},
                           {conn->keyArg.data, conn->keyArg.len}};
  SSL_Message m{};
  rc = SSL2_BuildClientMasterKey(&m, &cmk);
  std::free(enc);
  return rc < 0 ? rc : send(conn, &m, false);
}

int client(SSLConnection *conn) {
  int rc = randomBytes(&conn->challenge, kChallengeSize);
  if (rc < 0) return rc;
  // Setting resumed here only records that a session is being offered. The server's hello decides:
  // on a miss the flag and the offered id are dropped and a full key exchange follows.
  if (SSL2_CacheFind(conn)) {
    conn->resumed = 1;
    rc = SSL_SetBytes(&conn->sessionId, conn->cache2.sessionId.data, conn->cache2.sessionId.len);
    if (rc < 0) return rc;
  }
  uint32_t listLen = 0;
  const uint8_t *list = SSL2_KindList(&listLen);
  SSL2_ClientHello ch{SSL2_VERSION, {list, listLen}, {conn->sessionId.data, conn->sessionId.len},
                      {conn->challenge.data, conn->challenge.len}};
  SSL_Message m{};
  if ((rc = SSL2_BuildClientHello(&m, &ch)) < 0 || (rc = send(conn, &m, false)) < 0) return rc;

  rc = SSL2_ReadRecord(conn);
  if (rc < 0) return rc == SSL_ERR_EMPTY ? sec_return_error(SSL_ERR_HANDSHAKE) : rc;
  // A 3-byte ERROR is shorter than any valid hello, so a refusal by the server lands here and its
  // own code is returned in place of the general one.
  if (conn->recvRemaining < kServerHelloMin) {
    int e = peerError(conn);
    return e < 0 ? e : sec_return_error(SSL_ERR_HANDSHAKE);
  }
  if (conn->recvCursor[0] != SSL2_MT_SERVER_HELLO) return sec_return_error(SSL_ERR_HANDSHAKE);
  SSL2_ServerHello sh{};
  if ((rc = SSL2_ParseServerHello(conn->recvCursor, conn->recvRemaining, &sh)) < 0) return rc;
  if (sh.version != SSL2_VERSION) return sec_return_error(SSL_ERR_VIOLATION);
  if ((rc = SSL_SetBytes(&conn->connectionId, sh.connectionId.data, sh.connectionId.len)) < 0) return rc;
  if (sh.sessionIdHit) {
    // A hit is possible only for a session that was offered; otherwise there would be no cached
    // master key to continue with.
    if (!conn->resumed) return sec_return_error(SSL_ERR_HANDSHAKE);
    SSL2_UseCachedSession(conn);
  } else {
    conn->resumed = 0;
    SSL_FreeBytes(&conn->sessionId);
    if ((rc = clientKeyExchange(conn, sh)) < 0) return rc;
  }
  if ((rc = SSL2_MakeKeys(conn)) < 0) return rc;

  rc = readSecure(conn);
  if (rc < 0) return rc;
  // The message is the type byte and the client's own challenge, 1 + 16 = 17 bytes. Reading it
  // back correctly under the new read key shows that the server derived the same keys.
  if (conn->recvRemaining != conn->challenge.len + 1 || conn->recvCursor[0] != SSL2_MT_SERVER_VERIFY ||
      std::memcmp(conn->recvCursor + 1, conn->challenge.data, conn->challenge.len) != 0)
    return sec_return_error(SSL_ERR_HANDSHAKE);
  if ((rc = sendSimple(conn, SSL2_MT_CLIENT_FINISHED, conn->connectionId)) < 0) return rc;

  // Certificate requests may arrive before the server's finished message, so the loop answers them
  // until that message or an error ends it.
  for (;;) {
    rc = readSecure(conn);
    if (rc < 0) return rc;
    int e = peerError(conn);
    if (e < 0) return e;
    const uint8_t *p = conn->recvCursor;
    if (p[0] == SSL2_MT_SERVER_FINISHED) {
      // The subtraction cannot wrap because readSecure turns an empty record into an error. The id
      // replaces whatever was held before, also on a resumed session.
      if ((rc = SSL_SetBytes(&conn->sessionId, p + 1, conn->recvRemaining - 1)) < 0) return rc;
      SSL2_CacheStore(conn, conn->sessionId.data, conn->sessionId.len);
      return 0;
    }
    if (p[0] == SSL2_MT_REQUEST_CERTIFICATE) {
      if ((rc = answerCertificateRequest(conn)) < 0) return rc;
      continue;
    }
    return sec_return_error(SSL_ERR_HANDSHAKE);
  }
}

// Server step 9: a CLIENT-CERTIFICATE at the cursor.
int checkClientCertificate(SSLConnection *conn) {
  SSL2_ClientCertificate cc{};
  int rc = SSL2_ParseClientCertificate(conn->recvCursor, conn->recvRemaining, &cc);
  if (rc < 0) return rc;
  rc = SSL_CheckPeerCertificate(conn, cc.certificate.data, cc.certificate.len, 0);
  // Here every negative result refuses the certificate, SSL_CERT_SELF_SIGNED included, unlike in
  // clientKeyExchange.
  if (rc < 0) return rc;
  // This has to follow the checker, which is what sets peerKey. A client key of 512 bits passes, a
  // longer one does not.
  if (PKCS1_PublicKeyBits(conn->peerKey) > kMaxClientKeyBits) return sec_return_error(SSL_ERR_NO_CIPHER);
  if ((rc = SSL_SetBytes(&conn->clientCert, cc.certificate.data, cc.certificate.len)) < 0) return rc;
  conn->peerCert = conn->clientCert.data;
  conn->peerCertLen = conn->clientCert.len;
  return SSL2_VerifyCertificateResponse(conn, conn->peerKey, cc.response.data, cc.response.len);
}

// speaks3: the connection belongs to a server that also speaks SSL 3.0.
int serverOnHello(SSLConnection *conn, int askCertificate, bool speaks3) {
  int rc = randomBytes(&conn->connectionId, kConnectionIdSize);
  if (rc < 0) return rc;
  SSL2_ClientHello ch{};
  if (conn->recvRemaining < SSL2_CLIENT_HELLO_FIXED ||
      SSL2_ParseClientHello(conn->recvCursor, conn->recvRemaining, &ch) < 0 || ch.specs.len == 0 ||
      ch.challenge.len == 0 || ch.challenge.len > SSL2_CHALLENGE_MAX) {
    SSL2_SendError(conn, SSL2_PE_MALFORMED, 0);
    return sec_return_error(SSL_ERR_HANDSHAKE);
  }
  if ((rc = SSL_SetBytes(&conn->challenge, ch.challenge.data, ch.challenge.len)) < 0) return rc;
  // The lookup goes first because the comparison reads cache2. A session resumes only if the
  // client sent a non-empty id equal to the cached one in length and bytes; otherwise a fresh
  // random id is made.
  if (SSL2_CacheFind(conn) && ch.sessionId.len > 0 &&
      ch.sessionId.len == conn->cache2.sessionId.len &&
      std::memcmp(ch.sessionId.data, conn->cache2.sessionId.data, ch.sessionId.len) == 0)
    conn->resumed = 1;
  else if ((rc = randomBytes(&conn->sessionId, kSessionIdSize)) < 0)
    return rc;
  uint8_t specs[3 * 64];
  uint32_t specsLen = 0;
  if (!conn->resumed) {
    // At most 64 specs, 192 bytes, are considered: of a list of 70 the last 6 are ignored. This
    // keeps SSL2_FilterSpecs within the buffer, as it writes no more than it reads.
    uint32_t take = ch.specs.len < sizeof specs ? ch.specs.len : uint32_t(sizeof specs);
    specsLen = SSL2_FilterSpecs(ch.specs.data, take, specs);
    if (specsLen == 0) {
      SSL2_SendError(conn, SSL2_PE_NO_CIPHER, 0);
      return sec_return_error(SSL_ERR_NO_CIPHER);
    }
  }
  // On a hit the certificate and the spec list are both empty, since no key exchange follows.
  SSL2_ServerHello sh{uint8_t(conn->resumed), SSL2_CT_X509_CERTIFICATE, SSL2_VERSION,
                      conn->resumed ? SSL_View{nullptr, 0} : SSL_View{conn->serverCert.data, conn->serverCert.len},
                      {specs, specsLen},
                      {conn->connectionId.data, conn->connectionId.len}};
  SSL_Message m{};
  if ((rc = SSL2_BuildServerHello(&m, &sh)) < 0 || (rc = send(conn, &m, false)) < 0) return rc;

  if (conn->resumed) {
    SSL2_UseCachedSession(conn);
  } else {
    rc = SSL2_ReadRecord(conn);
    SSL2_ClientMasterKey cmk{};
    // An empty record is let past this test so that the client gets a MALFORMED error below; other
    // read failures return without a reply.
    if (rc < 0 && rc != SSL_ERR_EMPTY) return rc;
    if (rc < 0 || conn->recvRemaining < SSL2_MASTER_KEY_FIXED ||
        SSL2_ParseClientMasterKey(conn->recvCursor, conn->recvRemaining, &cmk) < 0) {
      SSL2_SendError(conn, SSL2_PE_MALFORMED, 0);
      return sec_return_error(SSL_ERR_HANDSHAKE);
    }
    // The client chooses among the kinds this hello offered, never another:
    // a kind the server left out of its list is refused before any key work.
    bool offered = false;
    for (uint32_t i = 0; i + SSL2_KIND_SIZE <= specsLen && !offered; i += SSL2_KIND_SIZE)
      offered = std::memcmp(specs + i, cmk.kind, SSL2_KIND_SIZE) == 0;
    if (!offered) {
      SSL2_SendError(conn, SSL2_PE_NO_CIPHER, 0);
      return sec_return_error(SSL_ERR_NO_CIPHER);
    }
    std::memcpy(conn->cipherKind, cmk.kind, sizeof conn->cipherKind);
    // The key argument (the block ciphers' initial vector) has the kind's length.
    if (cmk.keyArg.len != SSL2_KeyArgLength(SSL2_KindCode(conn->cipherKind))) {
      SSL2_SendError(conn, SSL2_PE_MALFORMED, 0);
      return sec_return_error(SSL_ERR_HANDSHAKE);
    }
    if ((rc = SSL_SetBytes(&conn->keyArg, cmk.keyArg.data, cmk.keyArg.len)) < 0) return rc;
    rc = SSL2_DecryptMasterKey(conn, conn->ownKey, cmk.clearKey.data, cmk.clearKey.len,
                               cmk.encryptedKey.data, cmk.encryptedKey.len, speaks3);
    if (rc < 0) return rc;
  }
  if ((rc = SSL2_MakeKeys(conn)) < 0) return rc;
  // Sent under the keys just made, this is the echo that client() compares with its challenge.
  if ((rc = sendSimple(conn, SSL2_MT_SERVER_VERIFY, conn->challenge)) < 0) return rc;
  bool certificateDone = !askCertificate;
  if (askCertificate) {
    // The request body is 17 bytes: the authentication type, then 16 random bytes. Those are also
    // kept in certChallenge, because the later signature check is given only the connection, the
    // key and the response.
    uint8_t request[1 + kChallengeSize] = {SSL2_AT_MD5_WITH_RSA};
    if (SSL_RandomBytes(request + 1, kChallengeSize) != 0) return sec_return_error(SSL_ERR_IO);
    if ((rc = SSL_SetBytes(&conn->certChallenge, request + 1, kChallengeSize)) < 0) return rc;
    SSL_Message req{};
    if ((rc = SSL2_BuildSimple(&req, SSL2_MT_REQUEST_CERTIFICATE, request, sizeof request)) < 0 ||
        (rc = send(conn, &req, true)) < 0)
      return rc;
    conn->certRequested = 1;
  }
  bool finished = false;
  // The client's finished message and its certificate answer may come in either order, and the
  // loop ends once both are settled. When no certificate is asked for, certificateDone starts out
  // true.
  while (!finished || !certificateDone) {
    rc = readSecure(conn);
    if (rc < 0) return rc;
    int e = peerError(conn);
    // This refusal is accepted only while the answer is outstanding. It settles the request
    // without a peer certificate; any other error code ends the handshake.
    if (e == -int(SSL2_PE_NO_CERTIFICATE) && !certificateDone) {
      certificateDone = true;
      continue;
    }
    if (e < 0) return e;
    const uint8_t *p = conn->recvCursor;
    if (p[0] == SSL2_MT_CLIENT_FINISHED) {
      if (conn->recvRemaining - 1 != conn->connectionId.len ||
          std::memcmp(p + 1, conn->connectionId.data, conn->connectionId.len) != 0)
        return sec_return_error(SSL_ERR_HANDSHAKE);
      finished = true;
    } else if (p[0] == SSL2_MT_CLIENT_CERTIFICATE && !certificateDone) {
      if ((rc = checkClientCertificate(conn)) < 0) return rc;
      certificateDone = true;
    } else {
      return sec_return_error(SSL_ERR_HANDSHAKE);
    }
  }
  // Reached only after the client has echoed the connection id and the certificate question is
  // settled, so a handshake that failed earlier is not cached.
  SSL2_CacheStore(conn, conn->sessionId.data, conn->sessionId.len);
  return sendSimple(conn, SSL2_MT_SERVER_FINISHED, conn->sessionId);
}

} // namespace

namespace {

// The last handshake message is used up: application reads start afresh.
int consumed(SSLConnection *conn, int rc) {
  conn->recvCursor = conn->recvBase;
  conn->recvRemaining = 0;
  return rc;
}

// A handshake that ended well leaves the peer's summary for the caller.
int finished(SSLConnection *conn, int rc) {
  if (rc == 0) SSL_FillCertInfo(conn);
  return consumed(conn, rc);
}

} // namespace

int SSL_Handshake(SSLConnection *conn, int type) {
  if (!(conn->modeFlags & SSL_MODE_PROTECT)) return 0;
  if (type == 0) {
    conn->server = 0;
    return finished(conn, client(conn));
  }
  conn->server = 1;
  int rc = SSL2_ReadRecord(conn);
  // An empty record goes on to serverOnHello, whose length check answers it with a MALFORMED
  // error.
  if (rc < 0 && rc != SSL_ERR_EMPTY) return rc;
  return finished(conn, serverOnHello(conn, type == 2, false));
}

// The hello is taken from recvCursor, so nothing may be read or consumed before this call. Unlike
// SSL_Handshake it does not fill the certificate summary; the SSL 3.0 caller does that on success.
int SSL2_ServerHandshakeHeld(SSLConnection *conn, int askCertificate) {
  conn->server = 1;
  return consumed(conn, serverOnHello(conn, askCertificate, true));
}

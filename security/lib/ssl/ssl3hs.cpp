// SSL 3.0 handshake: the client and server sequences, the record dispatch of
// SSL3_Read, renegotiation and the SSL 2.0 fallback. Which message may come
// next is decided from the state and the last message sent and received;
// anything else is refused with unexpected_message before it is used.
#include "ssl3hs.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "pkcs1.h"
#include "secport.h"
#include "secrng.h"
#include "ssl2hs.h"
#include "ssl3suite.h"
#include "sslcache.h"
#include "sslkx.h"
#include "sslmsg.h"
#include "x509.h"
#include "x509trust.h"

namespace {

constexpr uint32_t kChallengeSize = 16;
constexpr uint32_t kSessionIdSize = 32;
constexpr uint32_t kTimeBytes = 4;
constexpr uint8_t kCertSequence = 0x30;
constexpr uint8_t kNoMessage = 0xFF;  // lastReceived before anything arrived
constexpr uint8_t kNoCertificate = 0xFE;  // lastReceived after a no_certificate alert
const char kClientSender[] = "CLNT";
const char kServerSender[] = "SRVR";

int g_versionsAll = 0;

// The shared temporary key and its parameters as a ServerKeyExchange sends
// them (modulus and exponent, each behind a 2-byte length).
struct TempKey {
  PKCS1_KeyCell *privateKey = nullptr;
  uint8_t *params = nullptr;
  uint32_t paramsLen = 0;
  uint32_t modulusLen = 0;
};
TempKey g_temp;

void dropTempKey() {
  PKCS1_DestroyKey(g_temp.privateKey);
  std::free(g_temp.params);
  g_temp = TempKey{};
}

int fail(SSLConnection *conn, uint8_t description, int code) {
  SSL3_SendAlert(conn, SSL3_ALERT_FATAL, description);
  return sec_return_error(code);
}

int unexpected(SSLConnection *conn) { return fail(conn, SSL3_AD_UNEXPECTED_MESSAGE, SSL_ERR_PROTOCOL); }

int keyBits(PKCS1_KeyCell *key) {
  if (key == nullptr) return 0;
  int bits = PKCS1_PublicKeyBits(key);
  return bits > 0 ? bits : PKCS1_PrivateKeyBits(key);
}

bool exportSuite(const SSLConnection *conn) { return !conn->fullStrength; }

// Logs a built message, sends it in clear handshake records, frees it.
int sendMessage(SSLConnection *conn, SSL_Message *m) {
  int rc = SSL3_LogHandshake(conn, m->data, m->len);
  if (rc == 0) rc = SSL3_WritePlainHandshake(conn, m->data, m->len);
  if (rc >= 0) conn->lastSent = m->data[0];
  SSL_FreeMessage(m);
  return rc < 0 ? rc : 0;
}

// Finished, protected by the write state the change_cipher_spec switched on.
int sendFinished(SSLConnection *conn, const char *sender) {
  uint8_t hashes[SSL3_HASHES_SIZE];
  SSL3_HandshakeHashes(conn, sender, hashes);
  SSL_Message m{};
  int rc = SSL3_BuildMessage(&m, SSL3_MT_FINISHED, hashes, sizeof hashes);
  if (rc < 0) return rc;
  rc = SSL3_LogHandshake(conn, m.data, m.len);
  if (rc == 0) rc = SSL3_WriteRecords(conn, SSL3_CT_HANDSHAKE, m.data, m.len);
  if (rc >= 0) conn->lastSent = SSL3_MT_FINISHED;
  SSL_FreeMessage(&m);
  return rc < 0 ? rc : 0;
}

int sendCcsAndFinished(SSLConnection *conn, const char *sender) {
  int rc = SSL3_SendChangeCipherSpec(conn);
  return rc < 0 ? rc : sendFinished(conn, sender);
}

// The peer's Finished against the hashes of the log so far.
int checkFinished(SSLConnection *conn, const SSL_View &body, const char *sender) {
  uint8_t hashes[SSL3_HASHES_SIZE];
  SSL3_HandshakeHashes(conn, sender, hashes);
  if (body.len != SSL3_HASHES_SIZE || CT_MemCmp(body.data, hashes, SSL3_HASHES_SIZE) != 0)
    return fail(conn, SSL3_AD_HANDSHAKE_FAILURE, SSL_ERR_HANDSHAKE);
  return 0;
}

// The summary of the peer's certificate for the caller.
void openConnection(SSLConnection *conn) {
  conn->state = SSL3_STATE_OPEN;
  SSL_FillCertInfo(conn);
}

// ---- certificates ----

// A certificate list from the peer: each certificate is judged by the
// checker in turn while it answers that the next one of the list must vouch
// for it; the first one is the peer's and gives the peer key.
int checkCertificateList(SSLConnection *conn, const SSL_View &body, SSL_Bytes *slot) {
  int count = SSL3_CertificateCount(body.data, body.len);
  if (count <= 0) return fail(conn, SSL3_AD_BAD_CERTIFICATE, SSL_ERR_VERIFY);
  SSL_View first{};
  if (SSL3_CertificateAt(body.data, body.len, 0, &first) < 0) return fail(conn, SSL3_AD_BAD_CERTIFICATE, SSL_ERR_VERIFY);
  int rc = SSL_ERR_VERIFY;
  for (int i = 0; i < count; i++) {
    SSL_View cert{};
    if (SSL3_CertificateAt(body.data, body.len, uint32_t(i), &cert) < 0 || cert.len == 0 ||
        cert.data[0] != kCertSequence)
      break;
    uint32_t following = uint32_t(body.data + body.len - (cert.data + cert.len));
    rc = SSL_CheckPeerCertificate(conn, cert.data, cert.len, count > 1, following);
    if (rc == 0 || rc == SSL_CERT_SELF_SIGNED) break;
    if (rc != X509_ISSUER_NOT_ROOT) break;
  }
  if (rc != 0 && rc != SSL_CERT_SELF_SIGNED) return fail(conn, SSL3_AD_BAD_CERTIFICATE, SSL_ERR_VERIFY);
  PKCS1_KeyCell *key = X509_GetPublicKeyFromCert(first.data, first.len);
  if (key == nullptr || SSL_SetBytes(slot, first.data, first.len) < 0) {
    PKCS1_DestroyKey(key);
    return fail(conn, SSL3_AD_BAD_CERTIFICATE, SSL_ERR_VERIFY);
  }
  PKCS1_DestroyKey(conn->peerKey);
  conn->peerKey = key;
  conn->peerCert = slot->data;
  conn->peerCertLen = slot->len;
  return 0;
}

int sendOwnCertificate(SSLConnection *conn, const SSL_Bytes &cert) {
  SSL_View one{cert.data, cert.len};
  SSL_Message m{};
  int rc = SSL3_BuildCertificate(&m, &one, cert.len > 0 ? 1 : 0);
  return rc < 0 ? rc : sendMessage(conn, &m);
}

// ---- client ----

int sendClientHello(SSLConnection *conn) {
  uint8_t challenge[kChallengeSize];
  if (SSL_RandomBytes(challenge, sizeof challenge) != 0) return sec_return_error(SSL_ERR_IO);
  SSL_Message m{};
  int rc = SSL3_BuildV2ClientHello(&m, conn->ownSuites.data, conn->ownSuites.len, challenge, sizeof challenge);
  if (rc < 0) return rc;
  std::memset(conn->clientRandom, 0, SSL_RANDOM_SIZE);
  std::memcpy(conn->clientRandom + SSL_RANDOM_SIZE - kChallengeSize, challenge, kChallengeSize);
  conn->server = 0;
  conn->lastReceived = kNoMessage;
  rc = SSL3_LogHandshake(conn, m.data, m.len);
  if (rc == 0) rc = SSL2_WriteClear(conn, m.data, m.len);
  SSL_FreeMessage(&m);
  if (rc < 0) return rc;
  conn->lastSent = SSL3_MT_CLIENT_HELLO;
  conn->state = SSL3_STATE_KEYS;
  return 0;
}

bool offered(const SSLConnection *conn, uint16_t suite) {
  for (uint32_t i = 0; i + 1 < conn->ownSuites.len; i += 2)
    if ((uint16_t(conn->ownSuites.data[i]) << 8 | conn->ownSuites.data[i + 1]) == suite) return true;
  return false;
}

int clientServerHello(SSLConnection *conn, const SSL_View &body) {
  SSL3_ServerHello sh{};
  if (SSL3_ParseServerHello(body.data, body.len, &sh) < 0 || sh.version != SSL3_VERSION)
    return fail(conn, SSL3_AD_HANDSHAKE_FAILURE, SSL_ERR_HANDSHAKE);
  // A suite the client did not offer (or cannot run) ends the handshake.
  if (!offered(conn, sh.suite) || SSL3_FindSuite(sh.suite) == nullptr)
    return fail(conn, SSL3_AD_HANDSHAKE_FAILURE, SSL_ERR_NO_CIPHER);
  if (sh.compression != 0) return fail(conn, SSL3_AD_HANDSHAKE_FAILURE, SSL_ERR_HANDSHAKE);
  std::memcpy(conn->serverRandom, sh.random, SSL_RANDOM_SIZE);
  int rc = SSL_SetBytes(&conn->sessionId, sh.sessionId.data, sh.sessionId.len);
  if (rc < 0) return rc;
  return SSL3_SetSuiteParameters(conn, sh.suite);
}

int clientServerKeyExchange(SSLConnection *conn, const SSL_View &body) {
  SSL3_ServerKeyExchange kx{};
  if (SSL3_ParseServerKeyExchange(body.data, body.len, &kx) < 0)
    return fail(conn, SSL3_AD_HANDSHAKE_FAILURE, SSL_ERR_HANDSHAKE);
  if (keyBits(conn->peerKey) <= SSL3_EXPORT_KEY_BITS) return 0;
  if (SSL3_VerifyParams(conn, conn->peerKey, body.data, kx.paramsLen, kx.signature.data, kx.signature.len) < 0)
    return fail(conn, SSL3_AD_HANDSHAKE_FAILURE, SSL_ERR_VERIFY);
  PKCS1_KeyCell *temp = PKCS1_MakePublicKey(kx.modulus.data, kx.modulus.len, kx.exponent.data, kx.exponent.len);
  if (temp == nullptr) return fail(conn, SSL3_AD_HANDSHAKE_FAILURE, SSL_ERR_VERIFY);
  PKCS1_DestroyKey(conn->peerKey);
  conn->peerKey = temp;
  return 0;
}

int clientCertificateRequest(SSLConnection *conn, const SSL_View &body) {
  SSL_View types{}, names{};
  if (SSL3_ParseCertificateRequest(body.data, body.len, &types, &names) < 0)
    return fail(conn, SSL3_AD_HANDSHAKE_FAILURE, SSL_ERR_HANDSHAKE);
  if (types.data[0] != SSL3_CT_RSA_SIGN) return fail(conn, SSL3_AD_UNSUPPORTED_CERTIFICATE, SSL_ERR_CERT_TYPE);
  conn->askClientCert = 1;
  conn->certRequested = 1;
  return 0;
}

// After ServerHelloDone: the client's whole flight.
int clientServerDone(SSLConnection *conn) {
  bool sentCert = false;
  int rc = 0;
  if (conn->certRequested) {
    if (conn->clientCert.len > 0 && conn->clientKey != nullptr) {
      if ((rc = sendOwnCertificate(conn, conn->clientCert)) < 0) return rc;
      sentCert = true;
    } else if ((rc = SSL3_SendAlert(conn, SSL3_ALERT_WARNING, SSL3_AD_NO_CERTIFICATE)) < 0) {
      return rc;
    }
  }
  // Export key exchange never runs over a key longer than 512 bits; the
  // full-strength suite takes the certificate's key as it is.
  if (exportSuite(conn) && keyBits(conn->peerKey) > SSL3_EXPORT_KEY_BITS) {
    SSL3_SendAlert(conn, SSL3_ALERT_FATAL, SSL3_AD_BAD_CERTIFICATE);
    SSL3_SendAlert(conn, SSL3_ALERT_WARNING, SSL3_AD_CLOSE_NOTIFY);
    return sec_return_error(SSL_ERR_KEY_TOO_LONG);
  }
  if (conn->peerKey == nullptr) return fail(conn, SSL3_AD_HANDSHAKE_FAILURE, SSL_ERR_VERIFY);
  uint8_t *enc = nullptr;
  uint32_t encLen = 0;
  if ((rc = SSL3_MakePreMaster(conn)) < 0 || (rc = SSL3_EncryptPreMaster(conn, conn->peerKey, &enc, &encLen)) < 0)
    return rc;
  SSL_Message m{};
  rc = SSL3_BuildMessage(&m, SSL3_MT_CLIENT_KEY_EXCHANGE, enc, encLen);
  std::free(enc);
  if (rc < 0 || (rc = sendMessage(conn, &m)) < 0) return rc;
  if ((rc = SSL3_MakeMasterSecret(conn)) < 0 || (rc = SSL3_MakeKeys(conn)) < 0) return rc;
  if (sentCert) {
    uint8_t *sig = nullptr;
    uint32_t sigLen = 0;
    if ((rc = SSL3_SignCertificateVerify(conn, conn->clientKey, &sig, &sigLen)) < 0) return rc;
    rc = SSL3_BuildCertificateVerify(&m, sig, sigLen);
    std::free(sig);
    if (rc < 0 || (rc = sendMessage(conn, &m)) < 0) return rc;
  }
  if ((rc = sendCcsAndFinished(conn, kClientSender)) < 0) return rc;
  conn->state = SSL3_STATE_OWN_CCS;
  return 0;
}

// A handshake message on a client in state 1.
int clientMessage(SSLConnection *conn, uint8_t type, const SSL_View &body) {
  const uint8_t last = conn->lastReceived;
  switch (type) {
  case SSL3_MT_SERVER_HELLO:
    if (conn->lastSent != SSL3_MT_CLIENT_HELLO || last != kNoMessage) return unexpected(conn);
    return clientServerHello(conn, body);
  case SSL3_MT_CERTIFICATE:
    if (last != SSL3_MT_SERVER_HELLO) return unexpected(conn);
    return checkCertificateList(conn, body, &conn->serverCert);
  case SSL3_MT_SERVER_KEY_EXCHANGE:
    // Only export suites exchange a temporary key.
    if (last != SSL3_MT_CERTIFICATE || !exportSuite(conn)) return unexpected(conn);
    return clientServerKeyExchange(conn, body);
  case SSL3_MT_CERTIFICATE_REQUEST:
    if (last != SSL3_MT_CERTIFICATE && last != SSL3_MT_SERVER_KEY_EXCHANGE) return unexpected(conn);
    return clientCertificateRequest(conn, body);
  case SSL3_MT_SERVER_DONE:
    if (last != SSL3_MT_CERTIFICATE && last != SSL3_MT_SERVER_KEY_EXCHANGE &&
        last != SSL3_MT_CERTIFICATE_REQUEST)
      return unexpected(conn);
    if (body.len != 0) return fail(conn, SSL3_AD_HANDSHAKE_FAILURE, SSL_ERR_HANDSHAKE);
    return clientServerDone(conn);
  default:
    return unexpected(conn);
  }
}

// ---- server ----

// The peer's address passes through the cache only for IPv4 peers; the
// client's id must name the cached session exactly.
bool findResumable(SSLConnection *conn, const SSL_View &id) {
  if (id.len == 0 || !SSL3_CacheFind(conn, id.data, id.len)) return false;
  return conn->cache3.sessionId.len == id.len && std::memcmp(conn->cache3.sessionId.data, id.data, id.len) == 0;
}

int sendServerHello(SSLConnection *conn) {
  uint8_t now[kTimeBytes];
  uint32_t t = uint32_t(std::time(nullptr));
  for (uint32_t i = 0; i < kTimeBytes; i++) now[i] = uint8_t(t >> (8 * (kTimeBytes - 1 - i)));
  std::memcpy(conn->serverRandom, now, kTimeBytes);
  if (SSL_RandomBytes(conn->serverRandom + kTimeBytes, SSL_RANDOM_SIZE - kTimeBytes) != 0)
    return sec_return_error(SSL_ERR_IO);
  SSL3_ServerHello sh{SSL3_VERSION, {}, {conn->sessionId.data, conn->sessionId.len},
                      uint16_t(conn->suite[0] << 8 | conn->suite[1]), 0};
  std::memcpy(sh.random, conn->serverRandom, SSL_RANDOM_SIZE);
  SSL_Message m{};
  int rc = SSL3_BuildServerHello(&m, &sh);
  if (rc < 0 || (rc = sendMessage(conn, &m)) < 0) return rc;
  conn->state = SSL3_STATE_KEYS;
  return 0;
}

int sendServerKeyExchange(SSLConnection *conn) {
  if (g_temp.privateKey == nullptr) return fail(conn, SSL3_AD_HANDSHAKE_FAILURE, SSL_ERR_VERIFY);
  uint8_t *sig = nullptr;
  uint32_t sigLen = 0;
  int rc = SSL3_SignParams(conn, conn->ownKey, g_temp.params, g_temp.paramsLen, &sig, &sigLen);
  if (rc < 0) return rc;
  const uint8_t *p = g_temp.params;
  uint32_t expLen = g_temp.paramsLen - 4 - g_temp.modulusLen;
  SSL3_ServerKeyExchange kx{{p + 2, g_temp.modulusLen}, {p + 4 + g_temp.modulusLen, expLen}, {sig, sigLen}, 0};
  SSL_Message m{};
  rc = SSL3_BuildServerKeyExchange(&m, &kx);
  std::free(sig);
  if (rc < 0 || (rc = sendMessage(conn, &m)) < 0) return rc;
  conn->useTempKey = 1;
  return 0;
}

// The trusted roots' subjects as the names of a CertificateRequest.
int sendCertificateRequest(SSLConnection *conn) {
  uint8_t *list = nullptr;
  uint32_t listLen = 0;
  X509_ListRootSubjects(&list, &listLen);
  constexpr uint32_t kMaxNames = X509_ROOT_SLOTS;
  SSL_View names[kMaxNames];
  uint32_t count = 0;
  for (uint32_t at = 0; at + 2 <= listLen && count < kMaxNames;) {
    uint32_t n = uint32_t(list[at]) << 8 | list[at + 1];
    if (n > listLen - at - 2) break;
    names[count++] = SSL_View{list + at + 2, n};
    at += 2 + n;
  }
  const uint8_t types[] = {SSL3_CT_RSA_SIGN};
  SSL_Message m{};
  int rc = SSL3_BuildCertificateRequest(&m, types, sizeof types, names, count);
  std::free(list);
  if (rc < 0 || (rc = sendMessage(conn, &m)) < 0) return rc;
  conn->certRequested = 1;
  return 0;
}

int serverFullHandshake(SSLConnection *conn) {
  int rc = sendOwnCertificate(conn, conn->serverCert);
  if (rc < 0) return rc;
  // The temporary key is exchanged only for export suites, and only when the
  // own key is too long for them.
  if (exportSuite(conn) && keyBits(conn->ownKey) > SSL3_EXPORT_KEY_BITS &&
      (rc = sendServerKeyExchange(conn)) < 0)
    return rc;
  if (conn->askClientCert && (rc = sendCertificateRequest(conn)) < 0) return rc;
  SSL_Message m{};
  if ((rc = SSL3_BuildMessage(&m, SSL3_MT_SERVER_DONE, nullptr, 0)) < 0) return rc;
  return sendMessage(conn, &m);
}

int serverResume(SSLConnection *conn) {
  int rc = SSL3_UseCachedSession(conn);
  if (rc < 0 || (rc = sendServerHello(conn)) < 0) return rc;
  if ((rc = SSL3_MakeKeys(conn)) < 0 || (rc = sendCcsAndFinished(conn, kServerSender)) < 0) return rc;
  conn->state = SSL3_STATE_OWN_CCS;
  return 0;
}

// An SSL 3.0 hello (either format), logged already: session, suite, replies.
int serverOnClientHello(SSLConnection *conn, const SSL3_ClientHello &hello) {
  conn->v2Hello = 0;
  conn->server = 1;
  conn->lastReceived = SSL3_MT_CLIENT_HELLO;
  std::memcpy(conn->clientRandom, hello.random, SSL_RANDOM_SIZE);
  int rc = 0;
  if (conn->ownSuites.len == 0 && (rc = SSL3_SetCipherSuites(conn, nullptr)) < 0) return rc;
  if (findResumable(conn, hello.sessionId)) return serverResume(conn);
  uint16_t suite = 0;
  if (SSL3_ChooseSuite(conn, hello.suites, hello.suitesLen, &suite) < 0)
    return fail(conn, SSL3_AD_HANDSHAKE_FAILURE, SSL_ERR_NO_CIPHER);
  if ((rc = SSL3_SetSuiteParameters(conn, suite)) < 0) return rc;
  uint8_t id[kSessionIdSize];
  if (SSL_RandomBytes(id, sizeof id) != 0 || SSL_SetBytes(&conn->sessionId, id, sizeof id) < 0)
    return sec_return_error(SSL_ERR_IO);
  if ((rc = sendServerHello(conn)) < 0) return rc;
  return serverFullHandshake(conn);
}

// A hello arriving on a connection that ran a handshake before starts a new
// one: all handshake material goes first.
void resetForNewHandshake(SSLConnection *conn) {
  if (conn->state == SSL3_STATE_OPEN || conn->handshakeLogLen > 0) SSL3_Destroy(conn, 0);
  conn->useTempKey = 0;
}

int serverClientKeyExchange(SSLConnection *conn, const SSL_View &body) {
  int rc;
  if (conn->useTempKey) rc = SSL3_DecryptPreMaster(conn, g_temp.privateKey, body.data, body.len);
  else rc = SSL3_DecryptPreMaster(conn, conn->ownKey, body.data, body.len);
  if (rc < 0) return fail(conn, SSL3_AD_HANDSHAKE_FAILURE, SSL_ERR_VERIFY);
  if ((rc = SSL3_MakeMasterSecret(conn)) < 0 || (rc = SSL3_MakeKeys(conn)) < 0) return rc;
  if (conn->clientCert.len > 0) return 0;  // CertificateVerify comes first
  if ((rc = SSL3_SendChangeCipherSpec(conn)) < 0) return rc;
  conn->state = SSL3_STATE_OWN_CCS;
  return 0;
}

int serverCertificateVerify(SSLConnection *conn, const SSL_View &body) {
  SSL_View sig{};
  if (SSL3_ParseCertificateVerify(body.data, body.len, &sig) < 0 ||
      SSL3_VerifyCertificateVerify(conn, conn->peerKey, sig.data, sig.len) < 0)
    return fail(conn, SSL3_AD_HANDSHAKE_FAILURE, SSL_ERR_VERIFY);
  int rc = SSL3_SendChangeCipherSpec(conn);
  if (rc < 0) return rc;
  conn->state = SSL3_STATE_OWN_CCS;
  return 0;
}

// A handshake message on a server in state 1.
int serverMessage(SSLConnection *conn, uint8_t type, const SSL_View &body) {
  const uint8_t last = conn->lastReceived;
  const bool doneSent = conn->lastSent == SSL3_MT_SERVER_DONE;
  const bool certPhase = conn->certRequested && last == SSL3_MT_CLIENT_HELLO;
  switch (type) {
  case SSL3_MT_CERTIFICATE: {
    if (!doneSent || !certPhase) return unexpected(conn);
    int count = SSL3_CertificateCount(body.data, body.len);
    if (count == 0) return 0;  // an empty list is no certificate
    return checkCertificateList(conn, body, &conn->clientCert);
  }
  case SSL3_MT_CLIENT_KEY_EXCHANGE:
    if (!doneSent || certPhase || last == SSL3_MT_CLIENT_KEY_EXCHANGE) return unexpected(conn);
    return serverClientKeyExchange(conn, body);
  case SSL3_MT_CERTIFICATE_VERIFY:
    if (last != SSL3_MT_CLIENT_KEY_EXCHANGE || conn->clientCert.len == 0) return unexpected(conn);
    return serverCertificateVerify(conn, body);
  default:
    return unexpected(conn);
  }
}

// ---- dispatch ----

int startClientHandshake(SSLConnection *conn);

// A whole SSL 3.0 handshake message at hand: checks, logging, handler.
// Returns 1 when it was a Finished that ends the call.
int onHandshakeMessage(SSLConnection *conn, const uint8_t *msg, uint32_t len) {
  uint8_t type = 0;
  SSL_View body{};
  if (SSL3_MessageBody(msg, len, &type, &body) < 0) return fail(conn, SSL3_AD_HANDSHAKE_FAILURE, SSL_ERR_HANDSHAKE);
  int rc = 0;
  if (type == SSL3_MT_HELLO_REQUEST) {
    if (conn->server || body.len != 0) return unexpected(conn);
    if (conn->state != SSL3_STATE_OPEN) return conn->state == SSL3_STATE_KEYS ? 0 : unexpected(conn);
    resetForNewHandshake(conn);
    return startClientHandshake(conn);
  }
  if (type == SSL3_MT_CLIENT_HELLO) {
    if (!conn->server || (conn->state != SSL3_STATE_NEW && conn->state != SSL3_STATE_OPEN))
      return unexpected(conn);
    SSL3_ClientHello hello{};
    if (SSL3_ParseClientHello(body.data, body.len, &hello) < 0)
      return fail(conn, SSL3_AD_HANDSHAKE_FAILURE, SSL_ERR_HANDSHAKE);
    // A later version is answered with SSL 3.0, as the standard lets a
    // client accept a lower version than it offered; an earlier one in this
    // format is skipped.
    if (hello.version < SSL3_VERSION) return 0;
    resetForNewHandshake(conn);
    if ((rc = SSL3_LogHandshake(conn, msg, len)) < 0) return rc;
    return serverOnClientHello(conn, hello);
  }
  if (type == SSL3_MT_FINISHED) {
    if (conn->state != SSL3_STATE_PEER_CCS) return unexpected(conn);
    const bool server = conn->server != 0;
    if ((rc = checkFinished(conn, body, server ? kClientSender : kServerSender)) < 0) return rc;
    if ((rc = SSL3_LogHandshake(conn, msg, len)) < 0) return rc;
    conn->lastReceived = SSL3_MT_FINISHED;
    if (server && !conn->resumed) {
      if ((rc = sendFinished(conn, kServerSender)) < 0) return rc;
    }
    if (!conn->resumed) SSL3_CacheStore(conn);
    openConnection(conn);
    return 1;
  }
  if (conn->state != SSL3_STATE_KEYS) return unexpected(conn);
  // Messages the state allows are logged before the handler reads the log
  // (CertificateVerify is checked against the log before itself).
  if (type != SSL3_MT_CERTIFICATE_VERIFY && (rc = SSL3_LogHandshake(conn, msg, len)) < 0) return rc;
  rc = conn->server ? serverMessage(conn, type, body) : clientMessage(conn, type, body);
  if (rc < 0) return rc;
  if (type == SSL3_MT_CERTIFICATE_VERIFY && (rc = SSL3_LogHandshake(conn, msg, len)) < 0) return rc;
  conn->lastReceived = type;
  return 0;
}

} // namespace

namespace {

constexpr int kFinishedTurn = 1;
constexpr int kMaxEmptyRecords = 4;

// A renegotiating client on a protected connection sends its new hello in
// SSL 3.0 format under the current write state; an SSL 2.0 record cannot
// travel inside it.
int sendProtectedClientHello(SSLConnection *conn) {
  if (SSL_RandomBytes(conn->clientRandom, SSL_RANDOM_SIZE) != 0) return sec_return_error(SSL_ERR_IO);
  const uint32_t suitesLen = conn->ownSuites.len;
  const uint32_t bodyLen = 2 + SSL_RANDOM_SIZE + 1 + 2 + suitesLen + 2;
  auto *body = static_cast<uint8_t *>(std::malloc(bodyLen));
  if (body == nullptr) return sec_return_error(SSL_ERR_IO);
  uint8_t *p = body;
  *p++ = SSL3_VERSION_MAJOR;
  *p++ = SSL3_VERSION_MINOR;
  std::memcpy(p, conn->clientRandom, SSL_RANDOM_SIZE);
  p += SSL_RANDOM_SIZE;
  *p++ = 0;  // no session id
  *p++ = uint8_t(suitesLen >> 8);
  *p++ = uint8_t(suitesLen);
  if (suitesLen > 0) std::memcpy(p, conn->ownSuites.data, suitesLen);
  p += suitesLen;
  *p++ = 1;  // one compression method: none
  *p++ = 0;
  SSL_Message m{};
  int rc = SSL3_BuildMessage(&m, SSL3_MT_CLIENT_HELLO, body, bodyLen);
  std::free(body);
  if (rc < 0 || (rc = sendMessage(conn, &m)) < 0) return rc;
  conn->lastReceived = kNoMessage;
  conn->state = SSL3_STATE_KEYS;
  return 0;
}

int startClientHandshake(SSLConnection *conn) {
  if (conn->ownSuites.len == 0) {
    int rc = SSL3_SetCipherSuites(conn, nullptr);
    if (rc < 0) return rc;
  }
  return conn->writeProtection.active ? sendProtectedClientHello(conn) : sendClientHello(conn);
}

void consume(SSLConnection *conn, uint32_t n) {
  conn->recvCursor += n;
  conn->recvRemaining -= n;
}

void consumeAll(SSLConnection *conn) {
  conn->recvCursor = conn->recvBase;
  conn->recvRemaining = 0;
  conn->moreMessages = 0;
}

// The header just refused was an SSL 2.0 record on a server that may still
// take a hello in SSL 2.0 format.
bool v2RecordAfterRefusal(const SSLConnection *conn) {
  const uint8_t *h = conn->header;
  bool v3Version = h[SSL3_HDR_VERSION] == SSL3_VERSION_MAJOR && h[SSL3_HDR_VERSION + 1] == SSL3_VERSION_MINOR;
  bool fresh = conn->state == SSL3_STATE_NEW && conn->handshakeLogLen == 0;
  return conn->server && !v3Version && (h[0] & SSL2_LONG_HEADER_BIT) && conn->recvRemaining == 0 &&
         (fresh || conn->state == SSL3_STATE_OPEN);
}

// An SSL 2.0 record read after its header was refused: a hello of version
// 3.0 or later goes on in SSL 3.0; an SSL 2.0 hello falls back to SSL 2.0
// where that is allowed. Returns 0 to go on, kFinishedTurn when the SSL 2.0
// handshake ended, a positive length for another message, or a code.
int onV2Record(SSLConnection *conn) {
  int rc = SSL2_ReadRecordAfterV3Header(conn);
  if (rc < 0) return rc;
  const uint8_t *msg = conn->recvCursor;
  uint32_t len = conn->recvRemaining;
  SSL2_ClientHello v2{};
  if (msg[0] != SSL2_MT_CLIENT_HELLO) {
    consumeAll(conn);
    return int(len);
  }
  if (SSL2_ParseClientHello(msg, len, &v2) < 0) {
    consumeAll(conn);
    SSL2_SendError(conn, SSL2_PE_MALFORMED, 0);
    return sec_return_error(SSL_ERR_HANDSHAKE);
  }
  if (v2.version >= SSL3_VERSION) {
    SSL3_ClientHello hello{};
    if (SSL3_ParseV2ClientHello(msg, len, &hello) < 0) {
      consumeAll(conn);
      SSL2_SendError(conn, SSL2_PE_MALFORMED, 0);
      return sec_return_error(SSL_ERR_HANDSHAKE);
    }
    resetForNewHandshake(conn);
    rc = SSL3_LogHandshake(conn, msg, len);
    consumeAll(conn);
    // The parsed hello points into the receive buffer only for the session
    // id, which the hello handler reads before anything else is received.
    return rc < 0 ? rc : serverOnClientHello(conn, hello);
  }
  if (conn->v2Hello && conn->state == SSL3_STATE_NEW) {
    conn->state = SSL3_STATE_OPEN;
    rc = SSL2_ServerHandshakeHeld(conn, conn->askClientCert);
    if (rc < 0) return rc;
    SSL_FillCertInfo(conn);
    return kFinishedTurn;
  }
  consumeAll(conn);
  SSL2_SendError(conn, SSL2_PE_NO_CIPHER, 0);
  return sec_return_error(SSL_ERR_PROTOCOL);
}

// A record other than handshake or application data, just opened.
int onControlRecord(SSLConnection *conn, int type) {
  const uint8_t *p = conn->recvCursor;
  if (type == SSL3_CT_ALERT) {
    // Warnings: no_certificate answers a certificate request; the rest are
    // taken note of and passed over.
    if (p[1] == SSL3_AD_NO_CERTIFICATE && conn->server && conn->certRequested &&
        conn->lastReceived == SSL3_MT_CLIENT_HELLO && conn->lastSent == SSL3_MT_SERVER_DONE)
      conn->lastReceived = kNoCertificate;
    consume(conn, 2);
    return 0;
  }
  if (type == SSL3_CT_CHANGE_CIPHER_SPEC) {
    if (conn->state != SSL3_STATE_OWN_CCS || conn->recvRemaining != 1) {
      consumeAll(conn);
      return unexpected(conn);
    }
    bool good = p[0] == 1;
    consumeAll(conn);
    if (!good) return fail(conn, SSL3_AD_HANDSHAKE_FAILURE, SSL_ERR_VERIFY);
    int rc = SSL3_ActivateRead(conn);
    if (rc < 0) return rc;
    conn->state = SSL3_STATE_PEER_CCS;
    return 0;
  }
  consumeAll(conn);
  return unexpected(conn);
}

} // namespace

namespace {

// Each side sends its part of the handshake as small writes with nothing
// to read between them (a client its key exchange, change_cipher_spec and
// Finished; a server its change_cipher_spec when the key exchange arrives
// and its Finished after the client's), and Nagle's rule would hold each
// write after the first until the peer's delayed acknowledgement (some
// 40 ms a handshake). Records are always written whole, so nothing is
// gained by holding one back: the socket sends at once. A socket that is
// not TCP refuses the option, which changes nothing.
void sendAtOnce(const SSLConnection *conn) {
  int on = 1;
  (void)::setsockopt(int(conn->socket), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

int SSL3_Handshake(SSLConnection *conn, int type) {
  if (!(conn->modeFlags & SSL_MODE_PROTECT)) return 0;
  int rc = 0;
  if (type == 0) {
    if (g_versionsAll) return sec_return_error(SSL_ERR_CLIENT_WITH_ALL);
    if (conn->v2Hello) return sec_return_error(SSL_ERR_VIOLATION);
    conn->server = 0;
    sendAtOnce(conn);
    if ((rc = SSL3_Write(conn, nullptr, 0)) < 0) return rc;
  } else {
    conn->server = 1;
    if (type == 2) conn->askClientCert = 1;
    sendAtOnce(conn);
  }
  while (conn->state != SSL3_STATE_OPEN) {
    rc = SSL3_Read(conn, nullptr, 0);
    if (rc < 0) return rc;
  }
  return 0;
}

int SSL3_Read(SSLConnection *conn, uint8_t *buffer, uint32_t length) {
  if (conn->v2Hello && conn->state == SSL3_STATE_OPEN) return SSL_Read(conn, buffer, length);
  if (!(conn->modeFlags & SSL_MODE_PROTECT) && conn->handshakeLogLen == 0) return SSL_Read(conn, buffer, length);
  int empty = 0;
  for (;;) {
    if (conn->state < SSL3_STATE_NEW || conn->state > SSL3_STATE_OPEN)
      return fail(conn, SSL3_AD_UNEXPECTED_MESSAGE, SSL_ERR_STATE);
    if (conn->recvRemaining == 0) {
      conn->moreMessages = 0;
      int rc = SSL3_ReadRecord(conn);
      if (rc == SSL_ERR_PROTOCOL && v2RecordAfterRefusal(conn)) {
        rc = onV2Record(conn);
        if (rc < 0) return rc;
        if (rc == kFinishedTurn) return 0;
        if (rc > 0) return rc;
        continue;
      }
      if (rc == SSL_ERR_EMPTY && ++empty <= kMaxEmptyRecords) continue;
      if (rc == 0) return sec_return_error(SSL_ERR_PROTOCOL);
      if (rc < 0) return rc;
      if (rc != SSL3_CT_HANDSHAKE && rc != SSL3_CT_APPLICATION_DATA) {
        if ((rc = onControlRecord(conn, rc)) < 0) return rc;
        continue;
      }
    }
    uint8_t type = conn->header[SSL3_HDR_TYPE];
    if (type == SSL3_CT_APPLICATION_DATA) {
      if (conn->state != SSL3_STATE_OPEN) {
        consumeAll(conn);
        return unexpected(conn);
      }
      return SSL3_ReadAppData(conn, buffer, length);
    }
    uint8_t *msg = nullptr;
    int n = SSL3_ReadHandshakeMessage(conn, &msg);
    if (n < 0) return n;
    int rc = onHandshakeMessage(conn, msg, uint32_t(n));
    if (rc < 0) {
      consumeAll(conn);
      return rc;
    }
    if (rc == kFinishedTurn) return 0;
  }
}

int SSL3_Write(SSLConnection *conn, const uint8_t *buffer, uint32_t length) {
  if (conn->v2Hello) {
    if (conn->server && conn->state == SSL3_STATE_OPEN) return SSL_Write(conn, buffer, length);
    return sec_return_error(SSL_ERR_IO);
  }
  if (!(conn->modeFlags & SSL_MODE_PROTECT) && conn->handshakeLogLen == 0) return SSL_Write(conn, buffer, length);
  if (!conn->server && conn->state == SSL3_STATE_NEW && conn->handshakeLogLen == 0) {
    int rc = startClientHandshake(conn);
    if (rc < 0) return rc;
  }
  if (length == 0) return 0;
  if (conn->state != SSL3_STATE_OPEN) return sec_return_error(SSL_ERR_IO);
  int rc = SSL3_WriteRecords(conn, SSL3_CT_APPLICATION_DATA, buffer, length);
  if (rc < 0) return rc;
  return uint32_t(rc) == length ? rc : sec_return_error(SSL_ERR_IO);
}

int SSL3_SendHelloRequest(SSLConnection *conn) {
  SSL_Message m{};
  int rc = SSL3_BuildMessage(&m, SSL3_MT_HELLO_REQUEST, nullptr, 0);
  if (rc < 0) return rc;
  rc = SSL3_WritePlainHandshake(conn, m.data, m.len);
  SSL_FreeMessage(&m);
  if (rc < 0) return rc;
  conn->lastSent = SSL3_MT_HELLO_REQUEST;
  return 0;
}

void SSL_SetVersionsAll(int all) { g_versionsAll = all; }

void SSL3_SetTemporaryKey(PKCS1_KeyCell *privateKey) {
  dropTempKey();
  if (privateKey == nullptr) return;
  PKCS1_KeyCell *pub = PKCS1_PublicFromPrivate(privateKey);
  uint8_t *spki = nullptr;
  uint32_t spkiLen = 0;
  const uint8_t *mod = nullptr, *exp = nullptr;
  uint32_t modLen = 0, expLen = 0;
  bool ok = pub != nullptr && X509_EncodePublicKeyInfo(&spki, &spkiLen, pub) == 0 &&
            X509_DecodePublicKeyInfo(spki, spkiLen, &mod, &modLen, &exp, &expLen) == 0;
  // Integers may carry a leading zero byte in DER; the message sends the
  // unsigned value.
  while (ok && modLen > 1 && mod[0] == 0) mod++, modLen--;
  while (ok && expLen > 1 && exp[0] == 0) exp++, expLen--;
  if (ok) {
    g_temp.paramsLen = 4 + modLen + expLen;
    g_temp.params = static_cast<uint8_t *>(std::malloc(g_temp.paramsLen));
    ok = g_temp.params != nullptr;
  }
  if (ok) {
    uint8_t *p = g_temp.params;
    *p++ = uint8_t(modLen >> 8);
    *p++ = uint8_t(modLen);
    std::memcpy(p, mod, modLen);
    p += modLen;
    *p++ = uint8_t(expLen >> 8);
    *p++ = uint8_t(expLen);
    std::memcpy(p, exp, expLen);
    g_temp.modulusLen = modLen;
    g_temp.privateKey = privateKey;
  } else {
    std::free(g_temp.params);
    g_temp = TempKey{};
    PKCS1_DestroyKey(privateKey);
  }
  std::free(spki);
  PKCS1_DestroyKey(pub);
}

int SSL3_MakeTemporaryKey() {
  PKCS1_KeyCell *key = PKCS1_CreatePrivateKeyBySize(nullptr, SSL3_EXPORT_KEY_BITS);
  if (key == nullptr) return sec_return_error(SSL_ERR_VERIFY);
  SSL3_SetTemporaryKey(key);
  return g_temp.privateKey != nullptr ? 0 : sec_return_error(SSL_ERR_VERIFY);
}

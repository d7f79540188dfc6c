// The SSL engine's side of certificate trust: the checker that judges a
// peer's certificate (the trust module's verification unless another one is
// installed), the connection slots the trust module reaches through its
// table, and the certificate summary left for the caller after a handshake.
#include <cstdlib>
#include <mutex>

#include "pkcs1.h"
#include "secport.h"
#include "ssl2hs.h"
#include "x509.h"
#include "x509trust.h"

namespace {

SSL_CertificateChecker g_checker = nullptr;

int trustChecker(SSLConnection *conn, const uint8_t *cert, uint32_t len, int chain,
                 uint32_t following) {
  SSL_RegisterWithTrust();
  return X509_VerifyCertificate(conn, cert, len, chain, following);
}

int sideOf(void *connection) {
  return static_cast<SSLConnection *>(connection)->server ? X509_SIDE_SERVER : X509_SIDE_CLIENT;
}

void setPeerKey(void *connection, PKCS1_KeyCell *key) {
  auto *conn = static_cast<SSLConnection *>(connection);
  PKCS1_DestroyKey(conn->peerKey);
  conn->peerKey = key;
}

void setOwn(void *connection, int side, uint8_t *cert, uint32_t certLen, PKCS1_KeyCell *key) {
  auto *conn = static_cast<SSLConnection *>(connection);
  SSL_Bytes *slot = side == X509_SIDE_SERVER ? &conn->serverCert : &conn->clientCert;
  PKCS1_KeyCell **keySlot = side == X509_SIDE_SERVER ? &conn->ownKey : &conn->clientKey;
  SSL_FreeBytes(slot);
  slot->data = cert;
  slot->len = cert != nullptr ? certLen : 0;
  PKCS1_DestroyKey(*keySlot);
  *keySlot = key;
}

const X509_ConnectionOps kOps = {sideOf, setPeerKey, setOwn};
std::once_flag g_registered;

} // namespace

void SSL_RegisterWithTrust() {
  std::call_once(g_registered, [] { X509_SetConnectionOps(&kOps); });
}

void SSL_SetCertificateChecker(SSL_CertificateChecker checker) { g_checker = checker; }

int SSL_CheckPeerCertificate(SSLConnection *conn, const uint8_t *cert, uint32_t len, int chain,
                             uint32_t following) {
  SSL_CertificateChecker checker = g_checker != nullptr ? g_checker : trustChecker;
  return checker(conn, cert, len, chain, following);
}

void SSL_FillCertInfo(SSLConnection *conn) {
  if (conn->certInfo != nullptr) {
    X509_FreeCertInfo(conn->certInfo);
    std::free(conn->certInfo);
  }
  conn->certInfo = nullptr;
  // Without a certificate from the peer there is no summary at all: an empty
  // one would look like an authenticated peer to a caller testing the pointer.
  if (conn->peerCert == nullptr || conn->peerCertLen == 0) return;
  conn->certInfo = static_cast<CertInfo *>(std::calloc(1, sizeof(CertInfo)));
  if (conn->certInfo == nullptr) return;
  if (X509_GetCertInfo(conn->peerCert, conn->peerCertLen, conn->certInfo) != 0) {
    X509_FreeCertInfo(conn->certInfo);
    std::free(conn->certInfo);
    conn->certInfo = nullptr;
  }
}

// The secure-socket interface over the SSL engines: initialisation from an
// InitRecord (key ring, own certificate, version switches, timeouts), set-up
// of one connection from a SocketRecord with the whole handshake, and the
// calls on the handle it returns. The version switches are process-wide and
// only ever turned on; a handle is a heap cell that remembers which engine
// its connection runs on, so it outlives later changes to the switches.
#include "secsock.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "keyring.h"
#include "secport.h"
#include "ssl2hs.h"
#include "ssl2kind.h"
#include "ssl3hs.h"
#include "ssl3suite.h"
#include "sslcache.h"
#include "sslmsg.h"
#include "x509.h"
#include "x509trust.h"

namespace {

// Process-wide settings, written only by plox_initialize.
struct PloxSettings {
  int v2Only;
  int v3Only;
  int mixed;
  int32_t v2Timeout;
  int32_t v3Timeout;
  int build;
};
PloxSettings g_plox{};

// The handle given to callers.
struct PloxCell {
  SSLConnection *conn;
  int v2;  // the connection runs the SSL 2.0 engine
};

constexpr size_t kMaxKindText = 6;    // shorter than 7 characters
constexpr size_t kMaxSuiteText = 20;  // shorter than 21 characters
constexpr char kKindDigits[] = "123467";
constexpr char kSuiteDigits[] = "01234569A";
constexpr char kProtocolV2[] = "SSLV2";
constexpr char kProtocolV3[] = "SSLV3";
constexpr uint32_t kProtect = SSL_MODE_PROTECT;

bool anyVersion() { return g_plox.v2Only || g_plox.v3Only || g_plox.mixed; }
// A connection runs the SSL 2.0 engine only while SSL 2.0 alone is on.
bool v2Engine() { return g_plox.v2Only && !g_plox.v3Only && !g_plox.mixed; }

// The versions text's first word in upper case.
std::string firstWordUpper(const char *text) {
  std::string word;
  const char *p = text;
  while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
  for (; *p != '\0' && !std::isspace(static_cast<unsigned char>(*p)); ++p)
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  return word;
}

// Cuts a caller's text in place to its first word; the word's start.
char *cutToFirstWord(char *text) {
  while (*text != '\0' && std::isspace(static_cast<unsigned char>(*text))) ++text;
  char *end = text;
  while (*end != '\0' && !std::isspace(static_cast<unsigned char>(*end))) ++end;
  *end = '\0';
  return text;
}

bool kindTextValid(const char *text) {
  const size_t len = std::strlen(text);
  if (len > kMaxKindText) return false;
  for (size_t i = 0; i < len; ++i) {
    if (std::strchr(kKindDigits, text[i]) == nullptr) return false;
    if (std::strchr(text + i + 1, text[i]) != nullptr) return false;
  }
  return true;
}

bool suiteTextValid(const char *text) {
  const size_t len = std::strlen(text);
  if (len > kMaxSuiteText) return false;
  int nullPairs = 0;
  for (size_t i = 0; i < len; ++i) {
    const char c = text[i];
    if (std::strchr(kSuiteDigits, c) == nullptr) return false;
    if (i % 2 == 0) {
      if (c != '0') return false;
      continue;
    }
    if (c == '0') {
      if (++nullPairs > 1) return false;
      continue;
    }
    for (size_t j = i + 2; j < len; j += 2)
      if (text[j] == c) return false;
  }
  return true;
}

// Step 5 of initialisation: the switches and timeouts of the version word.
int applyVersions(const std::string &word, const InitRecord *r) {
  int rc = 0;
  if (word == "SSLV2" || word == "SSL20") {
    g_plox.v2Only = 1;
    if (r->v2Timeout >= 0 && r->v2Timeout <= SSL2_MAX_TIMEOUT) g_plox.v2Timeout = r->v2Timeout;
    else rc = PLOX_INIT_V2_TIMEOUT;
  } else if (word == "SSLV3" || word == "SSL30") {
    g_plox.v3Only = 1;
    if (r->v3Timeout >= 0 && r->v3Timeout <= SSL3_MAX_TIMEOUT) g_plox.v3Timeout = r->v3Timeout;
    else rc = PLOX_INIT_V3_TIMEOUT;
  } else if (word == "ALL") {
    g_plox.mixed = 1;
    if (r->v2Timeout == 0) g_plox.v2Timeout = SSL2_MAX_TIMEOUT;
    else if (r->v2Timeout > 0 && r->v2Timeout <= SSL2_MAX_TIMEOUT) g_plox.v2Timeout = r->v2Timeout;
    else rc = PLOX_INIT_V2_TIMEOUT;
    if (r->v3Timeout == 0) g_plox.v3Timeout = SSL3_MAX_TIMEOUT;
    else if (r->v3Timeout > 0 && r->v3Timeout <= SSL3_MAX_TIMEOUT) g_plox.v3Timeout = r->v3Timeout;
    else if (rc == 0) rc = PLOX_INIT_V3_TIMEOUT;
  }
  SSL2_SetSessionTimeout(g_plox.v2Timeout);
  SSL3_SetSessionTimeout(g_plox.v3Timeout);
  SSL_SetVersionsAll(g_plox.mixed);
  return rc;
}

void destroyConnection(SSLConnection *conn, bool v2) {
  if (conn == nullptr) return;
  if (v2) SSL_Destroy(conn);
  else SSL3_Destroy(conn, 1);
}

// Steps 2 to 4 of set-up: the connection with its cipher lists, or NULL
// with the code in rc.
SSLConnection *createConnection(SocketRecord *r, bool v2, int *rc) {
  if (v2 || g_plox.mixed) {
    char *kinds = r->v2Kinds ? cutToFirstWord(r->v2Kinds) : nullptr;
    if (kinds != nullptr && !kindTextValid(kinds)) {
      *rc = PLOX_BAD_KINDS;
      return nullptr;
    }
    SSL2_SetCipherKinds(kinds);
    uint32_t listLen = 0;
    SSL2_KindList(&listLen);
    if (listLen == 0) {
      *rc = PLOX_BAD_KINDS;
      return nullptr;
    }
  }
  const uint32_t socket = static_cast<uint32_t>(r->socket);
  if (v2) {
    SSLConnection *conn = SSL_Create(socket, kProtect);
    if (conn == nullptr) *rc = PLOX_NO_MEMORY;
    return conn;
  }
  char *suites = r->v3Suites ? cutToFirstWord(r->v3Suites) : nullptr;
  if (suites != nullptr && !suiteTextValid(suites)) {
    *rc = PLOX_BAD_SUITES;
    return nullptr;
  }
  SSLConnection *conn = SSL3_Create(socket, kProtect);
  if (conn == nullptr) {
    *rc = PLOX_NO_MEMORY;
    return nullptr;
  }
  conn->readCallback = r->readCallback;
  conn->writeCallback = r->writeCallback;
  if (SSL3_SetCipherSuites(conn, suites) <= 0) {
    SSL3_Destroy(conn, 1);
    *rc = PLOX_BAD_SUITES;
    return nullptr;
  }
  return conn;
}

// Steps 8 and 11: the handle, the summary and the negotiated words.
void *finishSetUp(SocketRecord *r, SSLConnection *conn, bool v2) {
  auto *cell = static_cast<PloxCell *>(std::calloc(1, sizeof(PloxCell)));
  if (cell == nullptr) {
    r->result = PLOX_NO_MEMORY;
    destroyConnection(conn, v2);
    return nullptr;
  }
  cell->conn = conn;
  cell->v2 = v2 ? 1 : 0;
  const bool wantSummary = g_plox.build != PLOX_BUILD_SOCKET_LIBRARY || r->handshakeType == 2;
  if (wantSummary) {
    if (conn->certInfo == nullptr) SSL_FillCertInfo(conn);
  } else if (conn->certInfo != nullptr) {
    X509_FreeCertInfo(conn->certInfo);
    std::free(conn->certInfo);
    conn->certInfo = nullptr;
  }
  r->certInfo = conn->certInfo;
  if (v2 || conn->v2Hello) {
    r->protocol = kProtocolV2;
    std::memcpy(r->cipher, conn->cipherKind, SSL2_KIND_SIZE);
  } else {
    r->protocol = kProtocolV3;
    r->cipher[3] = '0';
    r->cipher[4] = "0123456789ABCDEF"[conn->suite[1] & 0x0F];
  }
  r->result = 0;
  return cell;
}

PloxCell *cellOf(void *handle) {
  auto *cell = static_cast<PloxCell *>(handle);
  return cell != nullptr && cell->conn != nullptr ? cell : nullptr;
}

} // namespace

void plox_set_build(int build) { g_plox.build = build; }

int plox_socket_result(int rc) {
  switch (rc) {
  case SSL_ERR_CLIENT_WITH_ALL:
  case -26:
  case -6:
  case -4:
  case -2:
  case -1:
  case 0:
  case 4:
  case 5:
  case 9: return rc;
  default: break;
  }
  if ((rc >= PLOX_NO_WRITE && rc <= PLOX_BAD_KINDS) || (rc >= PLOX_NO_MEMORY && rc <= -20) ||
      (rc >= -18 && rc <= -10))
    return rc;
  return PLOX_OTHER;
}

int plox_initialize(InitRecord *r) {
  // Without a record there is no versions text.
  if (r == nullptr) return sec_return_error(PLOX_INIT_NO_VERSION);
  // The locks are made once and kept; without them nothing can run, and the
  // host hears so instead of being ended.
  if (sec_create_mutexes() != 0) return sec_return_error(PLOX_INIT_NO_LOCKS);
  SSL_RegisterWithTrust();
  int ringCode = 0;
  int ringLoaded = 0;
  if (r->keyRingPath == nullptr && r->password == nullptr) {
    ringCode = PLOX_INIT_NO_RING;
  } else {
    const unsigned read = webdb_read(r->keyRingPath, r->password);
    if (read == WEBDB_OK) ringLoaded = 1;
    else if (read >= WEBDB_INPUT_ERROR && read <= WEBDB_BAD_PASSWORD) ringCode = int(read);
    else return sec_return_error(int(read));
  }
  int rc = X509_LoadOwnCertAndKey(ringLoaded, r->password, nullptr, nullptr);
  if (rc == 1) rc = PLOX_INIT_CERT_EXPIRED;
  if (rc != 0) return sec_return_error(rc);
  if (r->versions == nullptr) return sec_return_error(PLOX_INIT_NO_VERSION);
  const std::string word = firstWordUpper(r->versions);
  bool known = false;
  for (const char *v : {"SSLV2", "SSL20", "SSLV3", "SSL30", "ALL"})
    if (word.find(v) != std::string::npos) known = true;
  if (!known) return sec_return_error(PLOX_INIT_NO_VERSION);
  rc = applyVersions(word, r);
  if ((g_plox.v2Only || g_plox.mixed) && rc == 0 && SSL_ResetSessionCaches("") != 0) rc = PLOX_INIT_V2_SETUP;
  if (rc == 0) rc = ringCode;
  if ((g_plox.v3Only || g_plox.mixed) && g_plox.build != PLOX_BUILD_SOCKET_LIBRARY) SSL3_MakeTemporaryKey();
  return rc == 0 ? 0 : sec_return_error(rc);
}

void *plox_secure_soc_init(SocketRecord *r) {
  if (r == nullptr) return nullptr;
  int rc = 0;
  if (!anyVersion()) rc = PLOX_NO_VERSION;
  else if (r->writeCallback == nullptr) rc = PLOX_NO_WRITE;
  else if (r->readCallback == nullptr) rc = PLOX_NO_READ;
  if (rc != 0) {
    r->result = rc;
    return nullptr;
  }
  const bool v2 = v2Engine();
  SSLConnection *conn = createConnection(r, v2, &rc);
  if (conn == nullptr) {
    r->result = plox_socket_result(rc);
    return nullptr;
  }
  const int type = r->handshakeType;
  if (type < 0 || type > 2) {
    rc = PLOX_BAD_TYPE;
  } else {
    if (g_plox.mixed && type != 0) conn->v2Hello = 1;
    conn->server = type == 0 ? 0 : 1;
    rc = X509_LoadOwnCertAndKey(1, r->init ? r->init->password : nullptr, r->keyLabel, conn);
  }
  if (rc == 0) {
    if (v2) {
      conn->readCallback = r->readCallback;
      conn->writeCallback = r->writeCallback;
      rc = SSL_Handshake(conn, type);
    } else {
      rc = SSL3_Handshake(conn, type);
    }
  }
  if (rc != 0) {
    destroyConnection(conn, v2);
    r->result = plox_socket_result(rc);
    return nullptr;
  }
  return finishSetUp(r, conn, v2);
}

int plox_secure_soc_read(void *handle, char *buffer, int length) {
  PloxCell *cell = cellOf(handle);
  if (cell == nullptr) return sec_return_error(PLOX_NO_HANDLE);
  if (length < 1 || buffer == nullptr) return sec_return_error(PLOX_BAD_LENGTH);
  auto *b = reinterpret_cast<uint8_t *>(buffer);
  return cell->v2 ? SSL_Read(cell->conn, b, uint32_t(length)) : SSL3_Read(cell->conn, b, uint32_t(length));
}

int plox_secure_soc_write(void *handle, const char *buffer, int length) {
  PloxCell *cell = cellOf(handle);
  if (cell == nullptr) return sec_return_error(PLOX_NO_HANDLE);
  if (length < 1 || buffer == nullptr) return sec_return_error(PLOX_BAD_LENGTH);
  const auto *b = reinterpret_cast<const uint8_t *>(buffer);
  return cell->v2 ? SSL_Write(cell->conn, b, uint32_t(length)) : SSL3_Write(cell->conn, b, uint32_t(length));
}

void plox_secure_soc_close(void *handle) {
  auto *cell = static_cast<PloxCell *>(handle);
  if (cell == nullptr) return;
  destroyConnection(cell->conn, cell->v2 != 0);
  std::free(cell);
}

int plox_secure_soc_reset(void *handle) {
  PloxCell *cell = cellOf(handle);
  if (cell == nullptr) return sec_return_error(PLOX_NO_HANDLE);
  SSLConnection *conn = cell->conn;
  if (!conn->server) return sec_return_error(PLOX_RESET_NOT_SERVER);
  if (!g_plox.v3Only && !g_plox.mixed) return sec_return_error(PLOX_RESET_NO_V3);
  if (cell->v2 || conn->v2Hello) return sec_return_error(PLOX_RESET_FELL_BACK);
  int rc = SSL3_SendHelloRequest(conn);
  if (rc == 0) rc = SSL3_Read(conn, nullptr, 0);
  if (rc < 0) return rc;
  // The read also ends at application data: then the hello request is still
  // the last message sent and no handshake ran.
  return conn->lastSent == SSL3_MT_HELLO_REQUEST ? sec_return_error(PLOX_RESET_DATA_FIRST) : 0;
}

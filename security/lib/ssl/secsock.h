// The secure-socket interface: a caller's connected socket becomes an SSL
// connection in five calls (initialise once, set up, read, write, close),
// through the two records the caller owns. Owns the process-wide version
// switches and the connection handles it gives out; never opens, reads or
// writes a socket itself: all network input and output goes through the
// record's callbacks.
#pragma once

#include <cstdint>

#include "sslconn.h"

struct CertInfo;

// Read by plox_initialize; the caller keeps it (and its texts) alive while
// it sets up connections, since every SocketRecord points to it.
struct InitRecord {
  const char *versions;     // "SSLV2"/"SSL20", "SSLV3"/"SSL30" or "ALL", any case, first word
  const char *keyRingPath;
  const char *password;     // the key ring's; also opens the own private key
  int32_t v2Timeout;        // seconds, 0 to 100 (with "ALL", 0 means 100)
  int32_t v3Timeout;        // seconds, 0 to 86400 (with "ALL", 0 means 86400)
};

// One connection's set-up: "in" words are read, "out" words written.
struct SocketRecord {
  uintptr_t socket;              // in: passed unchanged to the callbacks
  int32_t handshakeType;         // in: 0 SSL client, 1 SSL server, 2 server asking for a certificate
  const char *keyLabel;          // in: own key's label; NULL selects the default key
  const char *protocol;          // out: "SSLV2" or "SSLV3" (static text)
  char *v2Kinds;                 // in: distinct digits of "123467"; NULL "246"; cut to its first word
  char *v3Suites;                // in: pairs "0"+digit; NULL or empty 03,06,09; cut to its first word
  SSL_IoCallback readCallback;   // in
  SSL_IoCallback writeCallback;  // in
  char cipher[8];                // out: SSL 2.0 kind in bytes 0-2; SSL 3.0 '0' and the suite digit in 3-4
  int32_t result;                // out: 0 or a code below
  CertInfo *certInfo;            // out: the peer's summary or NULL; owned by the connection.
                                 // A server that asked for the client's certificate (type 2)
                                 // and gets NULL here talks to a client that sent none: the
                                 // handshake succeeds, the client is not authenticated. A
                                 // summary is only given for a certificate that verified.
  InitRecord *init;              // in: may be NULL
};

// Results of plox_initialize beside the key ring's 1 to 5 and the
// certificate codes.
constexpr int PLOX_INIT_V2_SETUP = 100;
constexpr int PLOX_INIT_NO_RING = 101;
constexpr int PLOX_INIT_NO_VERSION = 102;
constexpr int PLOX_INIT_V2_TIMEOUT = 103;
constexpr int PLOX_INIT_V3_TIMEOUT = 104;
constexpr int PLOX_INIT_CERT_EXPIRED = 105;
// The library's locks could not be made.
constexpr int PLOX_INIT_NO_LOCKS = -999;

// Results of set-up (word 10), read, write and reset.
constexpr int PLOX_NO_VERSION = -23;
constexpr int PLOX_NO_MEMORY = -24;
constexpr int PLOX_BAD_KINDS = -40;
constexpr int PLOX_BAD_SUITES = -41;
constexpr int PLOX_BAD_TYPE = -42;
constexpr int PLOX_NO_READ = -43;
constexpr int PLOX_NO_WRITE = -44;
constexpr int PLOX_RESET_NOT_SERVER = -50;
constexpr int PLOX_RESET_NO_V3 = -51;
constexpr int PLOX_RESET_FELL_BACK = -52;
// The client answered the hello request with application data, not with a
// new hello: no renegotiation took place; the data stays readable.
constexpr int PLOX_RESET_DATA_FIRST = -53;
constexpr int PLOX_OTHER = -99;
constexpr int PLOX_BAD_LENGTH = -100;
constexpr int PLOX_NO_HANDLE = -101;

// The build the interface runs in. The socket library's build makes no
// temporary RSA key and gives the peer's summary only to a server that
// asked for the client's certificate (handshake type 2).
constexpr int PLOX_BUILD_FULL = 0;
constexpr int PLOX_BUILD_SOCKET_LIBRARY = 1;
void plox_set_build(int build);

// The five calls carry C names: libwebseclib.so exports them as they stand.
extern "C" {
int plox_initialize(InitRecord *record);
void *plox_secure_soc_init(SocketRecord *record);
int plox_secure_soc_read(void *handle, char *buffer, int length);
int plox_secure_soc_write(void *handle, const char *buffer, int length);
void plox_secure_soc_close(void *handle);
}
// Renegotiates an open SSL 3.0 connection from the server side: 0 when a new
// handshake ran, or a negative code (PLOX_RESET_DATA_FIRST when the client
// sent application data before a new hello).
int plox_secure_soc_reset(void *handle);

// The set-up result stored in word 10 for an internal one.
int plox_socket_result(int rc);

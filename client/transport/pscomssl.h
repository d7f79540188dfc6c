// The SSL socket object of TCP/IP over SSL (method 13): one per SSL
// connection, made once the TCP connection is up (which runs the whole SSL
// handshake in the SSL socket library), carrying the connection's reads and
// writes through the library and closing it there. Owns its socket record;
// the library owns the connection handle until the object is destroyed.
#pragma once

#include "pscomtcp.h"

#include <cstdint>

// The record PloxSocInit reads and fills; the library's contract, word by word.
struct PloxSocketRecord {
  uintptr_t socket;                                // the connected socket
  int32_t handshakeType;                           // 1: the client is the SSL server
  const char *keyLabel;                            // none: the key ring's default key
  const char *protocol;                            // out: "SSLV2" or "SSLV3"
  char *v2Kinds;                                   // SSL 2.0 cipher kinds
  char *v3Suites;                                  // SSL 3.0 cipher suites
  int32_t (*readCallback)(uint32_t socket, void *buffer, int32_t length);
  int32_t (*writeCallback)(uint32_t socket, void *buffer, int32_t length);
  char cipher[8];                                  // out, not read
  int32_t result;                                  // out: 0 when the handle is usable
  void *certInfo;                                  // out, not read
  PloxInitRecord *init;
};

struct SslSocketObj;
using SslReadFn = int (*)(SslSocketObj *obj, char *buf, int len);
using SslWriteFn = int (*)(SslSocketObj *obj, const char *buf, int len);
using PloxIoCallback = int32_t (*)(uint32_t socket, void *buffer, int32_t length);

// The connection cell: the socket record and the library's handle.
struct SslConnCell {
  PloxSocketRecord *record;
  void *handle;
};

struct SslSocketObj {
  SslReadFn read;    // sslSocketRead
  SslWriteFn write;  // sslSocketWrite
  SslConnCell *cell;
  SslConnCell cellStore;
};

// The socket's SSL object after a successful handshake, or none (the
// reason in the error log). Needs the SSL global object.
[[nodiscard]] SslSocketObj *new_SslSocketObj(SOCKET s, PloxIoCallback readCb, PloxIoCallback writeCb);
// Closes the connection in the library and frees the object; none is allowed.
void delete_SslSocketObj(SslSocketObj *obj);
// Read and write: the library's count of bytes moved, or -50 (after a
// line in the error log) for a failure.
[[nodiscard]] int sslSocketRead(SslSocketObj *obj, char *buf, int len);
[[nodiscard]] int sslSocketWrite(SslSocketObj *obj, const char *buf, int len);

// The library's callbacks over psTcpSocketRead and psTcpSocketWrite: bytes
// moved, 0 at end of stream, negative on failure (errno EIO). A socket that
// would block is waited for.
[[nodiscard]] int32_t psSslSocketRead(uint32_t s, void *buffer, int32_t length);
[[nodiscard]] int32_t psSslSocketWrite(uint32_t s, void *buffer, int32_t length);

// SSL socket objects of method 13: the socket record as the client fills it
// (handshake type 1, the key ring's default key, kinds "24", suites
// "030609", the process's init record), the library's set-up and the
// connection's reads, writes and close through the bound entry points.

#include "pscomssl.h"

#include "sesslog.h"
#include "trace.h"
#include "vdmem.h"
#include "winsock.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr int32_t kSslServerRole = 1;
// Read and write errors from the library all reach the caller as this one value; the library's own
// number survives only in the session log.
constexpr int kSslFailure = -50;
constexpr long kWaitStepSec = 1;

// Cipher lists handed to the library, which may cut them in place.
char gV2Kinds[] = "24";
char gV3Suites[] = "030609";

// Waits until the socket is readable (read) or writable; false on failure.
bool waitSocket(SOCKET s, bool read) {
  // An fd_set indexed by descriptor has room only below FD_SETSIZE, so a larger value must be
  // refused before WS_FD_SET touches the set.
  if (s >= static_cast<SOCKET>(FD_SETSIZE)) return false;
  for (;;) {
    // select overwrites the set, and on some systems the timeout too, so both are built anew for
    // each pass.
    fd_set set;
    FD_ZERO(&set);
    WS_FD_SET(s, &set);
    timeval tv{kWaitStepSec, 0};
    const int r = read ? winsock::select(64, &set, nullptr, nullptr, &tv) : winsock::select(64, nullptr, &set, nullptr, &tv);
    if (r > 0) return true;
    // A timeout (r is 0) or an interrupted select starts another one-second step; there is no
    // overall limit on the wait.
    if (r < 0 && WSAGetLastError() != WSAEINTR) return false;
  }
}

// One transfer, waiting while the socket would block.
template <typename Io>
int32_t transfer(uint32_t s, bool read, Io io) {
  for (;;) {
    const int r = io();
    // Any count ends the transfer, even one below the requested length, and zero is passed on
    // without waiting.
    if (r >= 0) return r;
    const int e = WSAGetLastError();
    // A refused call moved no bytes, so the same buffer and length are tried again once the socket
    // is ready. A failed wait drops through to the error return.
    if ((e == WSAEWOULDBLOCK || e == WSAEINTR) && waitSocket(static_cast<SOCKET>(s), read)) continue;
    errno = EIO;
    return -1;
  }
}

} // namespace

// TcpOpen hands this and psSslSocketWrite to new_SslSocketObj, which stores them in the record as
// the library's I/O callbacks.
int32_t psSslSocketRead(uint32_t s, void *buffer, int32_t length) {
  return transfer(s, true, [&] { return psTcpSocketRead(static_cast<SOCKET>(s), static_cast<char *>(buffer), length); });
}

int32_t psSslSocketWrite(uint32_t s, void *buffer, int32_t length) {
  return transfer(s, false,
                  [&] { return psTcpSocketWrite(static_cast<SOCKET>(s), static_cast<const char *>(buffer), length); });
}

// The caller owns the result and releases it with delete_SslSocketObj. On nullptr the socket is
// still open and remains the caller's to close.
SslSocketObj *new_SslSocketObj(SOCKET s, PloxIoCallback readCb, PloxIoCallback writeCb) {
  PloxInitRecord *init = sslInitRecord();
  const PloxFunctions *lib = sslLibrary();
  if (init == nullptr || lib->PloxSocInit == nullptr) return nullptr;
  auto *obj = static_cast<SslSocketObj *>(vdmemCalloc(1, sizeof(SslSocketObj), __FILE__, __LINE__));
  if (obj == nullptr) return nullptr;
  obj->read = sslSocketRead;
  obj->write = sslSocketWrite;
  // The cell lives inside the object's own allocation, so it must not be freed separately.
  obj->cell = &obj->cellStore;
  auto *record = static_cast<PloxSocketRecord *>(vdmemCalloc(1, sizeof(PloxSocketRecord), __FILE__, __LINE__));
  if (record == nullptr) {
    sessLogf(TF_COMM, "new_SslSocketObj(): Unable to allocate %d bytes of memory.\n",
             static_cast<int>(sizeof(PloxSocketRecord)));
    vdmemFree(obj, __FILE__, __LINE__);
    return nullptr;
  }
  record->socket = s;
  record->handshakeType = kSslServerRole;
  record->v2Kinds = gV2Kinds;
  record->v3Suites = gV3Suites;
  record->readCallback = readCb;
  record->writeCallback = writeCb;
  record->init = init;
  obj->cell->record = record;
  obj->cell->handle = lib->PloxSocInit(record);
  // Success is judged by the record's result field, not by the returned handle.
  if (record->result != 0) {
    sessLogf(TF_COMM, "new_SslSocketObj(): Error %d obtaining sslhandle.\n", static_cast<int>(record->result));
    vdmemFree(record, __FILE__, __LINE__);
    vdmemFree(obj, __FILE__, __LINE__);
    return nullptr;
  }
  sessTracef(TF_COMM, "new_SslSocketObj(): %s connection on socket %lld.\n", record->protocol ? record->protocol : "SSL",
             static_cast<long long>(s));
  return obj;
}

void delete_SslSocketObj(SslSocketObj *obj) {
  if (obj == nullptr) return;
  if (obj->cell && obj->cell->record) {
    const PloxFunctions *lib = sslLibrary();
    // The library received the record at set-up, so its handle is closed before the record is
    // freed.
    if (lib->PloxSocClose) lib->PloxSocClose(obj->cell->handle);
    vdmemFree(obj->cell->record, __FILE__, __LINE__);
    obj->cell->record = nullptr;
    obj->cell->handle = nullptr;
  }
  vdmemFree(obj, __FILE__, __LINE__);
}

int sslSocketRead(SslSocketObj *obj, char *buf, int len) {
  // For example, a library result of -10 is logged as -10 and returned as -50, while 0 and above
  // pass unchanged.
  const int r = sslLibrary()->PloxSocRead(obj->cell->handle, buf, len);
  if (r >= 0) return r;
  sessLogf(TF_COMM, "sslSocketRead(): Error %d reading data.\n", r);
  return kSslFailure;
}

int sslSocketWrite(SslSocketObj *obj, const char *buf, int len) {
  const int r = sslLibrary()->PloxSocWrite(obj->cell->handle, buf, len);
  // A short write is returned as its count; sending the rest is left to the caller.
  if (r >= 0) return r;
  sessLogf(TF_COMM, "sslSocketWrite(): Error %d writing data.\n", r);
  return kSslFailure;
}

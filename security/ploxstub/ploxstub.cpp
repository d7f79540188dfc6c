// The SSL socket library's own entry points: the secure-socket interface of
// the security library under the names the clients bind, in the library's
// socket-library build (no temporary RSA key; the peer's summary only for a
// server that asked for a certificate). The library prints nothing and never
// ends its host process.
#include "secsock.h"

extern "C" {

int PloxInit(InitRecord *record) {
  plox_set_build(PLOX_BUILD_SOCKET_LIBRARY);
  return plox_initialize(record);
}

void *PloxSocInit(SocketRecord *record) { return plox_secure_soc_init(record); }

int PloxSocRead(void *handle, char *buffer, int length) { return plox_secure_soc_read(handle, buffer, length); }

int PloxSocWrite(void *handle, const char *buffer, int length) {
  return plox_secure_soc_write(handle, buffer, length);
}

void PloxSocClose(void *handle) { plox_secure_soc_close(handle); }

int PloxSocReset(void *handle) { return plox_secure_soc_reset(handle); }

// Security is available: all bits set.
int web_security_active() { return -1; }

} // extern "C"

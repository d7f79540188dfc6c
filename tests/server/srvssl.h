// TCP/IP over SSL for the test server: a loopback listener whose
// connections are SSL connections in which the server plays the SSL client
// (the VELD client presents its key ring's certificate as the SSL server).
// The SSL side is the security library's secure-socket interface, linked
// here directly; every connection is relayed, decrypted, to the server's
// own TCP port like those of the other methods.
#pragma once

#include "srvtransport.h"

#include <memory>
#include <string>

namespace vldsrv {

// Initialises the secure-socket interface for the server's side (SSL 3.0,
// as SSL client) with the key ring that trusts the client's certificate:
// 0, or the interface's initialisation code. Once per process.
int sslServerInit(const std::string &ringPath, const std::string &password);

// Listens on 127.0.0.1 (port 0: a free one, then port() tells it).
class SslListenerPort : public MethodListener {
 public:
  virtual uint16_t port() const = 0;
};
std::unique_ptr<SslListenerPort> newSslListener(uint16_t port = 0);

} // namespace vldsrv

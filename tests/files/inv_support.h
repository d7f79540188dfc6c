// Helpers of the file-layer tests against the test server: a server with
// node NODE1 and a session signed on to it, and the attribute data the
// backup engine stores with an object (form 6 with this client's block and
// the names' case block).
#pragma once

#include "procopts.h"
#include "session.h"
#include "testserver.h"

#include <memory>
#include <string>
#include <vector>

namespace filestest {

// A test server (in memory unless cfg names a database) and a session of
// the current options object signed on to it as NODE1.
class ServerSession {
 public:
  explicit ServerSession(vldsrv::ServerConfig cfg = {});
  ~ServerSession();
  ServerSession(const ServerSession &) = delete;
  ServerSession &operator=(const ServerSession &) = delete;
  // False (with a test failure) when the server does not start or the
  // sign-on fails.
  bool connect();
  // The two halves of connect: a fresh server, then the sign-on as node1.
  // The server serves one connection at a time, so that sessions of other
  // nodes (signOnAs) can come and go before node1 signs on.
  bool startServer();
  bool signOn();
  void disconnect();
  // Another session to the same server, signed on as `node`; the caller
  // closes it (sessClose, sessDelete) before the next one signs on. Null
  // (with a test failure) when the sign-on fails.
  sessObj *signOnAs(const char *node);
  sessObj *session() const { return s_; }
  vldsrv::TestServer &server() { return *server_; }
  vldsrv::ServerConfig &config() { return cfg_; }
  // The exchange since the last clear, without Ping.
  std::vector<std::string> exchange();

 private:
  vldsrv::ServerConfig cfg_;
  std::unique_ptr<vldsrv::TestServer> server_;
  sessObj *s_ = nullptr;
};

// Attribute data of form 6 for an object whose names are hl and ll as the
// client knows them (the case block is built from them) and whose size is
// size; the dependent block holds its offsets as bytes.
std::vector<uint8_t> attributeData(const std::string &hl, const std::string &ll, uint32_t size, uint16_t objType);

} // namespace filestest

// What the tests of the communication methods other than TCP/IP share: a
// test server with node NODE1 and one forced option, the server's listener
// on the method under test, sessions on that method with large verb
// buffers, and the end-to-end exchange every method must carry.
#pragma once

#include "session_support.h"

#include "srvtransport.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace sesstest {

class MethodTest : public ::testing::Test {
 protected:
  explicit MethodTest(int method) : method_(method) {}
  void SetUp() override;
  void TearDown() override;
  // Starts the server and the method's listener that `make` returns.
  void startServer(const std::function<std::unique_ptr<vldsrv::MethodListener>()> &make);
  // A new session on the method, initialised; null when that failed.
  sessObj *newSession();
  OptionValues *values() { return opts->values; }
  // Sign-on with authentication off.
  static int signOn(sessObj *s);
  // Sign-on, the option-set query, a 40 KB verb each way read back
  // exactly, sign-off, each checked at the server.
  void endToEnd();

  vldtest::ScopedPlatform plat;
  vldsrv::ServerConfig cfg;
  std::unique_ptr<vldsrv::TestServer> server;
  std::unique_ptr<vldsrv::MethodListener> listener;
  std::vector<SessPtr> sessions;
  optionObject *opts = nullptr;

 private:
  int method_;
};

// An extended verb of code 0x1000 with a body of n bytes in a pattern.
vldsrv::Bytes bigVerb(size_t body, uint8_t seed);

} // namespace sesstest

// Helpers for the session tests: a communication method that serves bytes
// from memory and records what is written, a capture of the session layer's
// log lines, a process-wide reset of the communication layer, and the
// session ownership and options the tests against the test server share,
// and OpenSSL's DES as an independent reference.
#pragma once

#include "commopt.h"
#include "fmname.h"
#include "procopts.h"
#include "session.h"
#include "testserver.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace sesstest {

using B = std::vector<uint8_t>;

// What the memory method reads from and writes to. One per test.
struct Wire {
  B in;                 // bytes the "server" sends
  size_t pos = 0;
  B out;                // bytes written (after flush)
  B pending;            // written, not yet flushed
  int writeFailAt = 0;  // the nth write fails with -50 (0: never)
  int writes = 0;
  int flushes = 0;
  int closes = 0;
  int readRc = -50;     // returned when `in` runs out
};
Wire &wire();

// Makes the session's comm object load the memory method instead of a
// network one.
void useMemoryMethod(sessObj *s);

// Error-log and trace lines of the session layer since the last clear, with
// the message repository of the build loaded for their texts. A line whose
// message could not be formatted fails the test.
struct LogCapture {
  LogCapture();
  ~LogCapture();
  bool has(const std::string &text, bool errorLog) const;
  std::vector<std::pair<bool, std::string>> lines;

 private:
  bool ownsNls_ = false;
};

// The message repository the build compiled from the catalogue.
std::string builtRepository();

// Resets the per-method shutdown table, stopping what an earlier test
// started, so that every test loads its methods afresh.
void resetComm();

// A verb with header and body.
B verb(uint8_t code, const B &body = {});

// Owns a session: deleted with it.
struct SessDeleter {
  void operator()(sessObj *s) const { sessDelete(s); }
};
using SessPtr = std::unique_ptr<sessObj, SessDeleter>;

// An options object of a client type with every default: its record is
// what a session is made for. Declared before the session, it outlives it.
class TestOptions {
 public:
  explicit TestOptions(int clientType = ctCLBackup);
  ~TestOptions();
  TestOptions(const TestOptions &) = delete;
  TestOptions &operator=(const TestOptions &) = delete;
  OptionValues *get() const { return obj_->values; }
  OptionValues *operator->() const { return get(); }
  optionObject *object() const { return obj_; }

 private:
  optionObject *obj_;
};

// Points the options at the server at address:port as node "node1"; every
// other field is left as it is.
void pointAtServer(OptionValues &o, const std::string &address, uint16_t port);

// How many times a verb ("C:PSQry", "S:Ping", ...) is in the server's
// recorded exchange.
int countVerb(const vldsrv::TestServer &server, const std::string &name);

// OpenSSL's DES (legacy provider) over whole blocks, no padding: name is
// "DES-CBC" or "DES-ECB" (iv NULL). An independent reference for the
// client's DES object.
B opensslDes(const char *name, const uint8_t *key, const uint8_t *iv, const B &in, bool enc);

// Owns a file specification made by fmNewFileSpec.
struct SpecDeleter {
  void operator()(FileSpec *f) const { fmDeleteFileSpec(f); }
};
using SpecPtr = std::unique_ptr<FileSpec, SpecDeleter>;

// A file specification on drive C: with its file space id set.
SpecPtr spec(const char *hl, const char *ll, int32_t fsID = 7);

// The text a descriptor (offset, length) at `desc` of a recorded verb covers,
// counted from the end of its fixed part; "<outside>" when it points past
// the verb.
std::string text(const B &v, size_t fixed, size_t desc);

// The big-endian 32-bit word at `at` of a recorded verb.
uint32_t word(const B &v, size_t at);

// Opens a session made for the test server and signs on over TCP/IP:
// identify, sign-on (the enhanced one where the server asks for it), the
// server's answer and the authentication result.
::testing::AssertionResult openAndSignOn(sessObj *s, const OptionValues &v, const char *node,
                                         uint32_t largeVerbs = 0);

// Every verb of `code` the client sent, in order. A ping round trip first
// makes sure the server has read everything sent before.
std::vector<B> clientVerbs(sessObj *s, const vldsrv::TestServer &server, uint32_t code);

} // namespace sesstest

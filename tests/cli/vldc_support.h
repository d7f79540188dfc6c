// Running the vldc program as a user does, for the program tests: in a
// temporary folder, with the message repository and the help file of the
// build folder, either under a pseudo-terminal or with standard input from
// a text and standard output and error caught together. Also the test
// server those tests sign on to.
#pragma once

#include "ptyrun.h"
#include "testserver.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace clitest {

// The build folder the tests run from.
std::string binaryDir();
// The client's name of a host path: drive C: is the host's root.
std::string clientPath(const std::string &host);
// How often `what` occurs in `text`.
size_t count(const std::string &text, const std::string &what);
// The value after `label` on its statistics line ("" when there is none).
std::string statLine(const std::string &out, const std::string &label);

// A test server on a free port that TCPPORT accepts (1000 to 32767), with
// the DES challenge; the nodes get their passwords as given.
std::unique_ptr<vldsrv::TestServer> startServer(vldsrv::ServerConfig cfg = {});

class VldcProcessTest : public ::testing::Test {
 protected:
  // Runs vldc with args; extraEnv holds "NAME=value" entries.
  vldtest::PtyRun inPty(const std::vector<std::string> &args, const vldtest::PtyDriver &driver,
                        const std::vector<std::string> &env = {}, unsigned short rows = 24);
  // Without a terminal: standard input from the text, standard output and
  // error together into the result.
  vldtest::PtyRun redirected(const std::vector<std::string> &args, const std::string &input,
                             const std::vector<std::string> &env = {});

  vldtest::TempDir dir;
  // Run vldc without the power to read past file permissions, so that as
  // root too a folder or file without read permission cannot be read.
  bool withoutAccessOverride = false;

 private:
  [[noreturn]] void execVldc(const std::vector<std::string> &args, const std::vector<std::string> &extraEnv);
};

} // namespace clitest

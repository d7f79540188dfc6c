// Helpers of the administrative controllers' tests: the message repository,
// a test server with NODE1 signed on, backup objects put into its
// inventory, and the message boxes a step showed.
#pragma once

#include "afxtest.h"
#include "files_support.h"
#include "inv_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace admintest {

class AdminTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Changes the server's settings before it starts.
  virtual void configure(vldsrv::ServerConfig &) {}
  sessObj *S() { return ss.session(); }
  vldsrv::TestServer &server() { return ss.server(); }
  // Registers a file space of NODE1; its id.
  int32_t addFileSpace(const char *name);
  // Stores a backup copy of hl + ll in the file space.
  void backIns(int32_t fsID, const char *hl, const char *ll, uint16_t type);
  // The texts of the boxes shown so far.
  std::vector<std::string> texts() const;
  // The core's globals, set up before everything else and gone last.
  struct Core {
    Core();
    ~Core();
  } core;
  filestest::CurrentOptions options;
  filestest::ServerSession ss;
  CTestMessageBoxes boxes;
};

// True when text holds part.
bool has(const std::string &text, const std::string &part);
// The text a box shows for a message without inserts.
std::string messageText(int number);

}  // namespace admintest

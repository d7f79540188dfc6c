// Shared pieces of the console client's tests: the built message
// repository, the core set up as vldc's start-up leaves it for the command
// code, and standard input and output redirected around a piece of code.
#pragma once

#include "vdcctx.h"

#include <functional>
#include <string>

namespace clitest {

// "vdcameng.txt" in the build folder.
std::string repository();

// The core, the message repository and an options object in the
// CmdContext; everything is taken down again at the end of the test.
class CoreSetup {
 public:
  CoreSetup();
  ~CoreSetup();
  CoreSetup(const CoreSetup &) = delete;
  CoreSetup &operator=(const CoreSetup &) = delete;
  CmdContext *ctx() const { return ctx_; }
  bool ok() const { return ok_; }

 private:
  CmdContext *ctx_ = nullptr;
  bool ok_ = false;
};

// Standard input reads text from here on (a pipe holding it).
void feedStdin(const std::string &text);
// Runs body with descriptor fd (1 or 2) going to a file; what it wrote.
std::string captureFd(int fd, const std::function<void()> &body);

} // namespace clitest

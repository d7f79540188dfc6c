// Shared pieces of the console client's tests (see cli_support.h).

#include "cli_support.h"

#include "coreinit.h"
#include "procopts.h"
#include "testsupport.h"
#include "vdcmain.h"
#include "vdmem.h"
#include "vdrc.h"
#include "veqnls.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace clitest {

// When VLD_TEST_BINARY_DIR is unset, the name is relative to the current directory.
std::string repository() {
  const char *dir = std::getenv("VLD_TEST_BINARY_DIR");
  return std::string(dir ? dir : ".") + "/vdcameng.txt";
}

// Each early return leaves ok_ false, which is what tests assert on. If NLInit fails, ctx_ is
// still null and the destructor skips the context.
CoreSetup::CoreSetup() {
  coreGlobalInit();
  if (NLInit(repository().c_str(), 1000, nullptr) != RC_OK) return;
  ctx_ = vdcContext();
  vdcInitContext(ctx_);
  ctx_->options = new_optionObject(ctCLBackup, nullptr);
  if (!ctx_->options) return;
  optSetCurrentObj(ctx_->options);
  ctx_->options->priv->validMode = VALID_COMBINED;
  ok_ = true;
}

CoreSetup::~CoreSetup() {
  if (ctx_) {
    // An operand list still set here is freed as vdmem storage, so a test that points operands at
    // its own array must null the pointer first.
    if (ctx_->operands) vdmemFree(ctx_->operands, __FILE__, __LINE__);
    ctx_->operands = nullptr;
    optSetCurrentObj(nullptr);
    if (ctx_->options) delete_optionObject(ctx_->options);
    ctx_->options = nullptr;
  }
  NLTerm();
  coreGlobalTerm();
}

void feedStdin(const std::string &text) {
  int fds[2];
  if (pipe(fds) != 0) return;
  const ssize_t written = write(fds[1], text.data(), text.size());  // a pipe holds what the tests type
  (void)written;
  // With both write ends closed, the reader meets end of file after the text instead of blocking.
  close(fds[1]);
  dup2(fds[0], 0);
  close(fds[0]);
  std::clearerr(stdin);
}

std::string captureFd(int fd, const std::function<void()> &body) {
  FILE *stream = fd == 2 ? stderr : stdout;
  std::fflush(stream);
  FILE *capture = std::tmpfile();
  const int saved = dup(fd);
  dup2(fileno(capture), fd);
  body();
  // Flushing before the descriptor is restored keeps buffered output in the capture.
  std::fflush(stream);
  dup2(saved, fd);
  close(saved);
  std::string out = vldtest::readStream(capture);
  std::fclose(capture);
  return out;
}

} // namespace clitest

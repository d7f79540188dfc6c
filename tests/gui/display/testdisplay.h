// The X display a window test program draws on. Under CTest the window
// tests share a pool of Xvfb servers that the test run keeps (its set-up
// makes the pool's folder, its clean-up stops the servers): a program takes
// a display that no other running program holds, and starts that slot's
// server only when it is not running yet, so programs side by side never
// share a display and a server starts once per slot, not once per program.
// A program run on its own, outside CTest, starts a server of its own.
// Every server has two screens: ":N" (screen 0) is 1024x768 and ":N.1" is
// 1920x1080.
#pragma once

#include <string>
#include <sys/types.h>

namespace vldtest {

class TestDisplay {
 public:
  TestDisplay() = default;
  ~TestDisplay() { release(); }
  TestDisplay(const TestDisplay &) = delete;
  TestDisplay &operator=(const TestDisplay &) = delete;

  // Takes a display and points DISPLAY and the toolkit's environment at it.
  // "" when done, else what failed.
  std::string acquire();
  // Gives the display back: a server of its own is stopped, a pool's
  // server stays for the next program.
  void release();
  // ":N" once taken.
  const std::string &name() const { return name_; }

 private:
  std::string name_;
  int slotLock_ = -1;  // the pool slot held (a locked file), or -1
  pid_t ownServer_ = -1;
};

}  // namespace vldtest

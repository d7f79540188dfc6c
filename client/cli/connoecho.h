// The console's keyboard without echo and without the terminal's line
// editing, for one entry read key by key (a password, a line of the line
// editor): keys typed between two reads never show. The mode found is put
// back when the object goes.
#pragma once

#include "console.h"

class ConsoleNoEcho {
 public:
  ConsoleNoEcho() : in_(GetStdHandle(STD_INPUT_HANDLE)) {
    active_ = GetConsoleMode(in_, &saved_) && SetConsoleMode(in_, saved_ & ~(ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT));
  }
  ~ConsoleNoEcho() {
    if (active_) SetConsoleMode(in_, saved_);
  }
  ConsoleNoEcho(const ConsoleNoEcho &) = delete;
  ConsoleNoEcho &operator=(const ConsoleNoEcho &) = delete;
  // False when standard input is no console.
  bool active() const { return active_; }

 private:
  HANDLE in_;
  DWORD saved_ = 0;
  bool active_ = false;
};

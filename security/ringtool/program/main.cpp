// ringtool: the console tool that makes and keeps key rings.

#include <cstdio>

#include "ringtool.h"

int main() {
  int rc = ringtool_main();
  std::fflush(stdout);
  // A start-up failure (-999) has no POSIX status of its own.
  return rc == RT_EXIT_FAILURE ? 255 : rc;
}

// Failed assertions: reported on standard error and in the trace, and the
// program stopped where the caller asks for it.

#include "vdassert.h"

#include "trace.h"

#include <cstdio>
#include <cstdlib>

void vdAssertReport(const char *expr, const char *file, int line) {
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expr, file, line);
  std::fflush(stderr);
  trPrintf(file, static_cast<unsigned>(line), "Assertion failed: %s\n", expr);
}

void vdAssertStop(const char *expr, const char *file, int line) {
  vdAssertReport(expr, file, line);
  std::abort();
}

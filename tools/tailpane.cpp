// tailpane: the trace console program. The client starts it with a pipe as
// its standard input when the trace goes to "CONSOLE", and it shows what it
// reads, as it arrives, until the client closes the pipe. It never writes
// anywhere but its own standard output.

#include <cstdio>
#include <unistd.h>

int main() {
  char buf[4096];
  for (;;) {
    ssize_t n = read(0, buf, sizeof buf);
    if (n == 0) return 0;
    if (n < 0) return 1;
    if (std::fwrite(buf, 1, static_cast<size_t>(n), stdout) != static_cast<size_t>(n)) return 1;
    std::fflush(stdout);
  }
}

// The stand-ins' name-table entries (plattable.h).

#include "plattable.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <unistd.h>

// Parses table files and probes their owners: signal 0 is delivered to nobody, and EPERM still
// proves that the process exists.
bool platProcessAlive(long pid) {
  return pid == getpid() || kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool platReadTableEntry(const std::string &file, long &pid, unsigned &port) {
  FILE *f = std::fopen(file.c_str(), "r");
  if (!f) return false;
  const int n = std::fscanf(f, "%ld %u", &pid, &port);
  std::fclose(f);
  // The range check matters because callers cast the port to 16 bits.
  return n == 2 && pid > 0 && port > 0 && port < 65536;
}

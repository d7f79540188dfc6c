// Fuzzes the message repository reader: the input is a whole repository
// file. It is opened, a few message numbers taken from the input itself and
// some fixed ones are looked up through a small cache, and every message
// found is formatted with inserts of every kind through the message calls.
// Any read outside the file's data or the buffers is a finding.

#include "veqnls.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

void quiet(const char *) {}

std::string repoPath() {
  static std::string path = [] {
    char name[] = "/tmp/fuzz_msgrepoXXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    return std::string(name);
  }();
  return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = [] {
    NlsOutputFn callbacks[NL_SEV_COUNT];
    for (auto &c : callbacks) c = quiet;
    nlGlobalInit(callbacks);
    return true;
  }();
  (void)ready;

  std::string path = repoPath();
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  if (NLInit(path.c_str(), 3, nullptr) != 0) return 0;
  unsigned numbers[8] = {1, 2, 3, 7, 100, 1000, 65535, 0};
  if (size >= 68) {
    for (int i = 0; i < 4; ++i)
      numbers[4 + i] = static_cast<unsigned>(data[64 + i % 4] | data[(65 + i) % size] << 8);
  }
  char buf[NL_WORK_SIZE];
  char small[16];
  // Every insert is passed as a pointer to a text: a string conversion gets
  // a valid text, an integer conversion the low bits of the pointer, and a
  // "*" width a number that the formatter holds to the work buffer.
  const char *s = "fuzz";
#define S4 s, s, s, s
#define S36 S4, S4, S4, S4, S4, S4, S4, S4, S4
  for (unsigned n : numbers) {
    nlSprintf(buf, sizeof buf, static_cast<int>(n), S36);
    nlGetMsg(static_cast<int>(n), small, sizeof small, S36);
    (void)nlMsgArgCount(nlFindMsg(static_cast<int>(n)));
    char resp[8];
    nlGetMsgResponse(static_cast<int>(n), resp, sizeof resp);
  }
#undef S36
#undef S4
  NLTerm();
  return 0;
}

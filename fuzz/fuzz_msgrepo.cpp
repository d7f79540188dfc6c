// Fuzzes the message repository reader: the input is a whole repository
// file. It is opened, a few message numbers taken from the input itself and
// some fixed ones are looked up through a small cache, and every message
// found is formatted with the inserts its text declares, with one more
// (ignored) and one fewer (refused), built into an event record, and
// offered inserts that do not match.
// Any read outside the file's data or the buffers is a finding.

#include "scratch.h"
#include "veqnls.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

void quiet(const char *) {}

std::string repoPath() { return fuzzScratchDir() + "/vdcameng.txt"; }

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
  for (unsigned n : numbers) {
    // First with inserts of the kinds the text declares, so that every
    // conversion is formatted; then with a wrong count and wrong kinds,
    // which must be refused.
    NlArg args[40];
    NlArgKind kinds[40];
    nlsMsg *m = nlFindMsg(static_cast<int>(n));
    int count = m ? nlMsgArgKinds(m, kinds, 40) : -1;
    if (count >= 0 && count <= 40) {
      for (int i = 0; i < count; ++i) {
        args[i] = NlArg{};
        args[i].kind = kinds[i];
        switch (kinds[i]) {
        case NL_ARG_DOUBLE: args[i].d = 1.0 / (i + 1); break;
        case NL_ARG_STRING: args[i].s = "fuzz"; break;
        case NL_ARG_POINTER: args[i].p = &args[i]; break;
        default: args[i].i = (i % 2 ? 1 : -1) * 100000000LL * i; break;
        }
      }
      nlSprintfArgs(buf, sizeof buf, static_cast<int>(n), args, static_cast<size_t>(count));
      // One insert more is ignored, one fewer refused.
      if (count < 40) {
        args[count] = NlArg{};
        args[count].kind = NL_ARG_STRING;
        args[count].s = "surplus";
        nlSprintfArgs(buf, sizeof buf, static_cast<int>(n), args, static_cast<size_t>(count) + 1);
      }
      if (count > 0)
        nlSprintfArgs(buf, sizeof buf, static_cast<int>(n), args, static_cast<size_t>(count) - 1);
      nlGetMsgArgs(static_cast<int>(n), small, sizeof small, args, static_cast<size_t>(count));
      uint8_t record[512];
      NlEventHeader h{static_cast<uint16_t>(n), 0, 0, 0, NL_EVT_ITEMS};
      nlLogPrintfArgs(&h, record, sizeof record, args, static_cast<size_t>(count));
    }
    for (auto &a : args) {
      a = NlArg{};
      a.kind = NL_ARG_STRING;
      a.s = "x";
    }
    nlSprintfArgs(buf, sizeof buf, static_cast<int>(n), args, 3);
    char resp[8];
    (void)nlGetMsgResponse(static_cast<int>(n), resp, sizeof resp);  // only a crash counts here
  }
  NLTerm();
  return 0;
}

// The methods' data dump (commdump.h).

#include "commdump.h"

#include "sesslog.h"
#include "vdmsgnum.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

// Renders a chunk of traffic as hex for the trace, shortened or whole depending on which trace
// flag is on, with the secret range counted instead of shown. commDumpData clips that range and
// chooses between head and tail or everything, and commHexLine does the formatting. commNoteSecret
// keeps the range for a send buffer that is filled piece by piece.
constexpr size_t kDumpEdge = 96;
constexpr size_t kDumpWhole = 192;

std::string hexLine(const uint8_t *p, size_t n, size_t hideFrom, size_t hideTo) { return commHexLine(p, n, hideFrom, hideTo); }

void titleLine(int flag, int msgNo, const char *title, size_t n) {
  if (title) sessTracef(flag, "%s\n", title);
  else sessTraceMsg(flag, msgNo, n);
}

} // namespace

std::string commHexLine(const uint8_t *p, size_t n, size_t hideFrom, size_t hideTo) {
  std::string s;
  char b[48];
  for (size_t i = 0; i < n; ++i) {
    if (i >= hideFrom && i < hideTo) {
      if (i == hideFrom || i == 0) {
        std::snprintf(b, sizeof b, "<%zu bytes left out> ", std::min(hideTo, n) - i);
        s += b;
      }
      continue;
    }
    std::snprintf(b, sizeof b, "%02X ", p[i]);
    s += b;
  }
  return s;
}

void commDumpData(int msgNo, const char *title, const uint8_t *p, size_t n, size_t hideFrom, size_t hideTo) {
  if (hideTo > n) hideTo = n;
  if (hideFrom >= hideTo) hideFrom = hideTo = 0;
  if (sessTraceOn(TF_COMMDETAIL)) {
    titleLine(TF_COMMDETAIL, msgNo, title, n);
    if (n > kDumpWhole) {
      sessTraceMsg(TF_COMMDETAIL, MSG_20298_FIRST_OF_BYTES, kDumpEdge, n);
      sessTracef(TF_COMMDETAIL, "%s\n", hexLine(p, kDumpEdge, hideFrom, hideTo).c_str());
      sessTraceMsg(TF_COMMDETAIL, MSG_20299_LAST_BYTES, kDumpEdge);
      const size_t tail = n - kDumpEdge;
      // Moves the secret range into the tail's own offsets, stopping at 0. With n = 300 the tail
      // starts at 204, so a secret at [200, 210) becomes [0, 6) there.
      const size_t tf = hideFrom > tail ? hideFrom - tail : 0, tt = hideTo > tail ? hideTo - tail : 0;
      sessTracef(TF_COMMDETAIL, "%s\n", hexLine(p + tail, kDumpEdge, tf, tt).c_str());
    } else {
      sessTracef(TF_COMMDETAIL, "%s\n", hexLine(p, n, hideFrom, hideTo).c_str());
    }
  } else if (sessTraceOn(TF_COMMFULL)) {
    titleLine(TF_COMMFULL, msgNo, title, n);
    sessTracef(TF_COMMFULL, "%s\n", hexLine(p, n, hideFrom, hideTo).c_str());
  }
}

void commNoteSecret(uint32_t at, uint32_t hf, uint32_t ht, uint32_t &from, uint32_t &to) {
  if (hf >= ht) return;
  if (at == 0 || from >= to) from = to = at + hf;
  from = std::min(from, at + hf);
  // One range covers all pieces, gaps included: [4, 8) and then [20, 24) give [4, 24).
  to = std::max(to, at + ht);
}

// Fuzz target for the stored attribute data of one object as a query
// response carries it: the first byte picks the client type and which
// reader runs (the whole blob, this client's own platform part alone, or
// another platform's part with the header form and platform code taken from
// it), the rest is the data. Any input must end in a return code; no read
// may leave the data and no write may leave the 119-byte block.

#include "ntfileio.h"
#include "procopts.h"
#include "wntattr.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  setenv("VLDPLAT_DRIVES", "C=/", 1);
  setenv("VLDPLAT_COMPUTER", "FUZZPC", 1);
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t pick = data[0];
  // A copy of exactly the data bytes, so a read past them is caught.
  std::vector<uint8_t> bytes(data + 1, data + size);
  FioAttrib attrib;
  std::memset(&attrib, 0, sizeof attrib);
  int clientType = (pick & 0x80) ? ctGUIBackup : ctCLBackup;
  int rc = 0;
  switch (pick & 0x03) {
    case 0:
    case 1:
      rc = transSrvAttribBlob(&attrib, bytes.data(), bytes.size(), clientType);
      break;
    case 2:
      rc = transSrvAttribDep(nullptr, &attrib, bytes.data(), bytes.size());
      break;
    default: {
      int platform = (pick & 0x04) ? ATTR_PLATFORM_13 : ATTR_PLATFORM_14;
      int headerForm = (pick >> 3) & 0x07;
      rc = transSrvAttribIndep(attrib.dep, bytes.data(), bytes.size(), attrib.size, platform,
                               headerForm);
      break;
    }
  }
  // A refused blob leaves no block behind.
  if (rc == 136)
    for (uint8_t b : attrib.dep)
      if (b != 0) abort();
  return 0;
}

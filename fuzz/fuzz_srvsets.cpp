// Fuzz target for the server's option set and policy set as the client
// receives them: the first byte chooses the reader and the code page, the
// rest is the response's item data. Any input must end in a return code,
// never in a read past the data or a hang; a policy set that was loaded is
// then bound against a few names to walk its classes and copy groups.

#include "procopts.h"
#include "vdmem.h"
#include "veqopqry.h"
#include "veqpsqry.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  setenv("VLDPLAT_DRIVES", "C=/", 1);
  setenv("VLDPLAT_COMPUTER", "FUZZPC", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t pick = data[0];
  const uint8_t codePage = (pick & 0x80) ? 22 : 0;
  // A copy of exactly the item bytes, so any read past them is caught.
  std::vector<uint8_t> items(data + 1, data + size);
  optionObject *opts = new_optionObject(ctCLBackup, nullptr);
  if (!opts) return 0;
  if (optSetDefaults(opts, 1) != 0) std::abort();  // the set-up must hold
  optSetCurrentObj(opts);
  if (pick & 1) {
    // Any input is fed; a refusal is a result like any other, only a crash counts.
    (void)optApplyServerItems(opts, items.data(), items.size(), codePage, nullptr);
  } else {
    PolicySetObj *pol = new_PolicySetObj(opts->values);
    if (pol) {
      if (polLoadPolicySet(pol, nullptr, items.data(), items.size(), codePage, nullptr) == 0) {
        static const char *const kNames[] = {"C:\\DATA\\FILE.TXT", "C:\\", "\\\\FUZZPC\\C$\\X\\Y"};
        for (const char *name : kNames) {
          for (int kind = 0; kind <= 4; ++kind) {
            PolBinding rec{};
            polBindFileMgmtClass(pol, name, &rec, kind);
            polBindDirMgmtClass(pol, &rec, kind);
          }
        }
        char **names = polSortedClassNames(pol, 0);
        VDMEM_FREE(names);
        polDumpPolicySet(polGetPolicySet(pol, 0), nullptr);
      }
      delete_PolicySetObj(pol);
    }
  }
  optSetCurrentObj(nullptr);
  delete_optionObject(opts);
  return 0;
}

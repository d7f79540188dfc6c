// Fuzz target for the options-file readers: the first byte chooses the
// reader (user file, optional user file, system file, extra file), the rest
// is the file's content. An include/exclude file named by the content is
// read too when it exists; the same content is also offered as one.

#include "optfile.h"
#include "optinclex.h"
#include "opterr.h"
#include "procopts.h"
#include "scratch.h"
#include "winapi.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::string g_file;
std::string g_clientFile;
std::string g_inclFile;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const std::string &dir = fuzzScratchDir();
  setenv("VLDPLAT_STATE", (dir + "/state").c_str(), 1);
  setenv("VLDPLAT_DRIVES", "C=/", 1);
  setenv("VLDPLAT_COMPUTER", "FUZZPC", 1);
  g_file = dir + "/vld.opt";
  g_inclFile = dir + "/incl.txt";
  g_clientFile = *platToClientPath(g_file);
  setenv("VLD_CONFIG", g_clientFile.c_str(), 1);
  unsetenv("VLD_DIR");
  unsetenv("VLD_LOG");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const int kind = data[0] % 4;
  std::string content(reinterpret_cast<const char *>(data + 1), size - 1);
  for (const std::string &path : {g_file, g_inclFile}) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }
  optionObject *obj = new_optionObject(data[0] / 4 % 9, nullptr);
  OptErrRec *err = new_OptErrRec();
  if (obj && err) {
    if (optSetPathsFromEnv(obj) != 0) std::abort();  // the set-up must hold
    // Any content is fed; a refusal is a result like any other, only a crash counts.
    (void)optReadOptionFile(obj, kind, g_clientFile.c_str(), SRC_NONE_GIVEN, err);
    // Everything the error record holds is terminated text.
    volatile size_t n = std::string(err->optionText).size() + std::string(err->lineText).size() +
                        std::string(err->fileName).size();
    (void)n;
    // The include/exclude reader on the same content.
    optFreeMem(obj->values->inclExcl);
    obj->values->inclExcl = optStrdup(platToClientPath(g_inclFile)->c_str());
    (void)optReadInclExclFile(obj, err);  // refusals count as results, as above
    for (InclExclEntry *e = obj->values->fileInExList; e; e = e->nextP)
      (void)mxMatch(e->pattern, "C:\\DIR\\SUB\\FILE.TXT", optSpecChars(obj));
  }
  delete_OptErrRec(err);
  delete_optionObject(obj);
  return 0;
}

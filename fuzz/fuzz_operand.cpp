// Fuzzes the operand parsers: the input is split at its first NUL into an
// operand and a keyword-argument text. The operand goes through the backup,
// restore and destination parsers and the path normaliser against a small
// drive table (fixed, removable, CD-ROM, network and alias drives); the rest
// goes through the keyword reader. A read or write outside a buffer, a leak
// or a crash is a finding.

#include "fmname.h"
#include "procopts.h"
#include "psparse.h"
#include "scratch.h"
#include "vdmem.h"
#include "vdparse.h"
#include "winapi.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

int findNothing(ctObject *, sessionObject *, const char *, const char *name, char *display,
                size_t size, int32_t *id) {
  if (std::strcmp(name, "FS") != 0) return 2;
  std::snprintf(display, size, "%s", "Fs");
  *id = 1;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const std::string &d = fuzzScratchDir();
  std::string drives = "C=" + d + ";D=" + d + ",kind=removable,label=STICK;E=" + d +
                       ",kind=cdrom,medium=no;G=" + d + ",kind=remote,remote=\\\\srv\\share;F=" +
                       d + ",alias=C:\\x";
  setenv("VLDPLAT_DRIVES", drives.c_str(), 1);
  setenv("VLDPLAT_STATE", (d + "/state").c_str(), 1);
  setenv("VLDPLAT_COMPUTER", "FUZZPC", 1);
  if (chdir(d.c_str()) != 0) return 0;
  platReloadSettings();
  optionObject *options = new_optionObject(ctCLBackup, nullptr);
  if (options) {
    if (optSetDefaults(options, 1) != 0) std::abort();  // the set-up must hold
    optSetCurrentObj(options);
  }
  psSetFsTableFind(findNothing);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string input(reinterpret_cast<const char *>(data), size);
  size_t nul = input.find('\0');
  std::string operand = input.substr(0, nul);
  std::string keywords = nul == std::string::npos ? "" : input.substr(nul + 1);
  keywords = keywords.substr(0, keywords.find('\0'));

  std::vector<char> buf(operand.begin(), operand.end());
  buf.push_back('\0');
  fmDeleteFileSpec(ParseBackOperand(buf.data()));

  std::vector<char> rest(operand.begin(), operand.end());
  rest.push_back('\0');
  char name[PS_FSNAME_BUFSIZE];
  fmDeleteFileSpec(parseRestOperand(rest.data(), "NODE", name, nullptr, nullptr));
  fmDeleteFileSpec(parseDestOperand(nullptr, operand.c_str()));

  std::vector<char> norm(operand.begin(), operand.end());
  norm.push_back('\0');
  parseNormalizePath(norm.data(), '\\');

  ParseKeyword table[] = {{"OPT", nullptr, 1}, {"SUBDIR", nullptr, 3}, {nullptr, nullptr, 0}};
  const char *cursor = keywords.c_str();
  parseKeywordArgs(&cursor, table);
  for (auto &k : table)
    if (k.value) vdmemFree(k.value, __FILE__, __LINE__);
  return 0;
}

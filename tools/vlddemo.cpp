// The demo driver: starts the client core through its start-up routine,
// reads what it can of its configuration and reports what it sees, then shuts
// the core down. It grows with the core until the console client takes over
// as the main job.

#include "coreinit.h"
#include "mempool.h"
#include "trace.h"
#include "vdmem.h"
#include "winapi.h"

#include <cstdio>
#include <vector>

namespace {

struct DriveLine {
  char letter;
  const char *root;
  const char *fsType;
  const char *kind;
};

}  // namespace

int main() {
  coreGlobalInit();
  trInit();
  trReset();

  char computer[64];
  DWORD size = sizeof computer;
  if (!GetComputerNameA(computer, &size)) {
    std::fprintf(stderr, "cannot read the computer name (error %u)\n", GetLastError());
    coreGlobalTerm();
    return 1;
  }
  OSVERSIONINFOA os{};
  os.dwOSVersionInfoSize = sizeof os;
  GetVersionExA(&os);

  // What the core keeps of the configuration lives in its own memory: the
  // computer name as a tracked block, the drive table in a memory pool.
  char *node = vdmemStrdup(computer, __FILE__, __LINE__);
  int pool = mempoolCreate(4);
  std::vector<DriveLine> drives;
  for (const auto &d : platDrives())
    drives.push_back({d.letter, mempoolStrdup(pool, d.root.c_str()),
                      mempoolStrdup(pool, d.fsType.c_str()), mempoolStrdup(pool, d.kind.c_str())});

  std::printf("VELD client core demo\n");
  std::printf("  computer: %s\n", node);
  std::printf("  system:   Windows %s %u.%u (build %u)\n",
              os.dwPlatformId == VER_PLATFORM_WIN32_NT ? "NT" : "9x", os.dwMajorVersion,
              os.dwMinorVersion, os.dwBuildNumber);
  std::printf("  drives:\n");
  for (const DriveLine &d : drives)
    std::printf("    %c: %-24s %-6s %s\n", d.letter, d.root, d.fsType, d.kind);

  VdmemStats stats;
  vdmemValidate();
  vdmemGetStats(&stats);
  std::printf("  core memory: %ld bytes held in %ld segment(s), %ld direct block(s)\n",
              stats.totalAllocated, stats.segments, stats.directBlocks);
  std::printf("  trace: %s\n", trIsActive() ? "active" : "off until TRACEFLAGS or TRACEFILE");

  trTerm();
  coreGlobalTerm();  // frees the node name and the pool with the rest
  vdmemValidate();
  vdmemGetStats(&stats);
  std::printf("  shut down: %ld segment(s), %ld direct block(s) left\n", stats.segments,
              stats.directBlocks);
  return 0;
}

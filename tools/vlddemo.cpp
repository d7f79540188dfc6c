// The demo driver: starts the client core through its start-up routine,
// reads what it can of its configuration and reports what it sees, then shuts
// the core down. It grows with the core until the console client takes over
// as the main job.

#include "coreinit.h"
#include "fmname.h"
#include "mempool.h"
#include "procopts.h"
#include "psfsinfo.h"
#include "trace.h"
#include "vdmem.h"
#include "vdrc.h"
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

// The local file systems the client sees, by kind, with the names under
// which they are file spaces on the server.
void reportFileSystems() {
  // The file-system services read the client type and USEUNCNAMES from the
  // options object: a console client's, with its defaults.
  optionObject *options = new_optionObject(ctCLBackup, nullptr);
  if (!options) return;
  optSetDefaults(options, 1);
  optSetCurrentObj(options);
  struct Kind { int flag; const char *name; } kinds[] = {
      {FS_ENUM_FIXED, "fixed"}, {FS_ENUM_REMOVABLE, "removable"}, {FS_ENUM_REMOTE, "remote"}};
  std::printf("  local file systems:\n");
  for (const Kind &k : kinds) {
    FsEnumObj *e = psNewFsEnum(k.flag);
    FileSpec *spec = e ? fmNewFileSpec("", "", "") : nullptr;
    if (!spec) {
      std::printf("    (no memory)\n");
      psFreeFsEnum(e);
      break;
    }
    FsStatInfo info;
    for (;;) {
      int rc = e->psFsEnumNext(e, &info, spec);
      if (rc == RC_FINISHED) break;
      if (rc != RC_OK) {
        std::printf("    %-9s %-24s not usable (%d)\n", k.name, spec->fs, rc);
        continue;
      }
      char drive[4] = "-";
      if (info.driveLetter) std::snprintf(drive, sizeof drive, "%c:", info.driveLetter);
      std::printf("    %-9s %-3s %-24s %-6s label '%s', %u%% used\n", k.name, drive, spec->fs,
                  info.fsTypeName, info.volumeLabel, info.fsPercntUsed);
    }
    fmDeleteFileSpec(spec);
    psFreeFsEnum(e);
  }
  // Drives that cannot be file spaces, and why.
  char letters[128];
  DWORD n = GetLogicalDriveStringsA(sizeof letters, letters);
  for (DWORD i = 0; n < sizeof letters && i < n; i += 4) {
    char drive[3] = {letters[i], ':', '\0'};
    FileSpec *spec = fmNewFileSpec(drive, "", "");
    if (!spec) break;
    FsStatInfo info;
    int rc = fioStatFS(spec, &info);
    if (rc == RC_DOS_DEVICE_ALIAS)
      std::printf("    not usable %s  alias of %s (%d)\n", drive, info.trueDrive, rc);
    else if (rc != RC_OK)
      std::printf("    not usable %s  %s (%d)\n", drive,
                  rc == RC_FS_NOT_AVAILABLE ? "not available (no medium or no network name)"
                                            : "not a usable drive type",
                  rc);
    fmDeleteFileSpec(spec);
  }
  optSetCurrentObj(nullptr);
  delete_optionObject(options);
}

} // namespace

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
  reportFileSystems();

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

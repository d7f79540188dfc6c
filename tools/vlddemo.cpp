// The demo driver: starts the client core, reads its configuration and
// reports what it sees. It grows with the core until the console client
// takes over as the main job.

#include "winapi.h"

#include <cstdio>

int main() {
  char computer[64];
  DWORD size = sizeof computer;
  if (!GetComputerNameA(computer, &size)) {
    std::fprintf(stderr, "cannot read the computer name (error %u)\n", GetLastError());
    return 1;
  }
  OSVERSIONINFOA os{};
  os.dwOSVersionInfoSize = sizeof os;
  GetVersionExA(&os);
  std::printf("VELD client core demo\n");
  std::printf("  computer: %s\n", computer);
  std::printf("  system:   Windows %s %u.%u (build %u)\n",
              os.dwPlatformId == VER_PLATFORM_WIN32_NT ? "NT" : "9x",
              os.dwMajorVersion, os.dwMinorVersion, os.dwBuildNumber);
  std::printf("  drives:\n");
  for (const auto &d : platDrives())
    std::printf("    %c: %-24s %-6s %s\n", d.letter, d.root.c_str(), d.fsType.c_str(),
                d.kind.c_str());
  return 0;
}

// The current, Windows and system directories over the drive table.

#include "windir.h"

#include "drivetable.h"
#include "winerr.h"

#include <cstring>
#include <string>
#include <unistd.h>

namespace {

UINT copyDir(const std::string &dir, LPSTR buffer, UINT size) {
  UINT need = static_cast<UINT>(dir.size() + 1);
  if (!buffer || size < need) return need;
  std::memcpy(buffer, dir.c_str(), need);
  return need - 1;
}

}  // namespace

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
  char host[4096];
  if (!getcwd(host, sizeof host)) {
    platFailErrno();
    return 0;
  }
  auto client = platToClientPath(host);
  if (!client) {
    // A host folder that no drive holds: the client works from the root of
    // the system drive (names relative to the folder stay host names).
    const char letter = platSystemDriveLetter();
    if (!letter) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return 0;
    }
    client = std::string(1, letter) + ":\\";
  }
  DWORD need = static_cast<DWORD>(client->size() + 1);
  if (!buffer || size < need) return need;
  std::memcpy(buffer, client->c_str(), need);
  return need - 1;
}

BOOL SetCurrentDirectoryA(LPCSTR path) {
  if (!path) return platFail(ERROR_INVALID_PARAMETER);
  auto host = platToHostPath(path);
  if (!host) return platFail(ERROR_PATH_NOT_FOUND);
  if (chdir(host->c_str()) != 0) return platFailErrno();
  return TRUE;
}

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) {
  return copyDir(std::string(1, platSystemDriveLetter()) + ":\\WINNT", buffer, size);
}

UINT GetSystemDirectoryA(LPSTR buffer, UINT size) {
  return copyDir(std::string(1, platSystemDriveLetter()) + ":\\WINNT\\system32", buffer, size);
}

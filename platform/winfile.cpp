// Files and directories over the host file system, through the drive table.

#include "winfile.h"

#include "drivetable.h"

#include <sys/stat.h>
#include <unistd.h>

DWORD GetFileAttributesA(LPCSTR path) {
  if (!path || !*path) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  auto host = platToHostPath(path);
  if (!host) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  struct stat st;
  if (stat(host->c_str(), &st) != 0) {
    platFailErrno();
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attrs = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if ((st.st_mode & 0222) == 0) attrs |= FILE_ATTRIBUTE_READONLY;
  return attrs;
}

// Platform information, command execution and the small platform hooks.
// Owns the one PlatformInfo record of the process. Never passes a command
// to the shell cut short, and never waits for an asynchronous command.

#include "psplatinfo.h"

#include "mempool.h"
#include "ntsec.h"
#include "psoptview.h"
#include "vdrc.h"
#include "winapi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

PlatformInfo g_info;

// Windows version facts: major and minor version, 95/98 and NT flags.
struct OsFacts {
  unsigned major = 4, minor = 0;
  bool win9x = false, win98 = false, winNT = true;
};

OsFacts osFacts() {
  OsFacts f;
  OSVERSIONINFOA v{};
  v.dwOSVersionInfoSize = sizeof v;
  if (!GetVersionExA(&v)) return f;
  f.major = v.dwMajorVersion;
  f.minor = v.dwMinorVersion;
  f.winNT = v.dwPlatformId == VER_PLATFORM_WIN32_NT;
  f.win9x = v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS;
  f.win98 = f.win9x && (v.dwMajorVersion > 4 || v.dwMinorVersion >= 10);
  return f;
}

void fillOnce() {
  g_info.initialised = 1;
  DWORD size = sizeof g_info.computerName;
  if (!GetComputerNameA(g_info.computerName, &size)) g_info.computerName[0] = '\0';
  size = sizeof g_info.userName;
  if (!GetUserNameA(g_info.userName, &size)) g_info.userName[0] = '\0';
  g_info.administrator = psIsAdministrator();
  OsFacts f = osFacts();
  g_info.win9x = f.win9x;
  g_info.win98 = f.win98;
  g_info.winNT = f.winNT;
  std::snprintf(g_info.osLevel, sizeof g_info.osLevel, "%d.%02d", static_cast<int>(f.major),
                static_cast<int>(f.minor));
}

} // namespace

PlatformInfo *psGetPlatformInfo() {
  PsOptionView *opts = psOptions();
  if (!g_info.initialised) fillOnce();
  if (opts) {
    // A service has nobody to answer a prompt: "prompt" becomes "no".
    if (opts->runAsService && opts->replace == PS_REPLACE_PROMPT) opts->replace = PS_REPLACE_NO;
    g_info.runAsService = opts->runAsService;
    // The file layer's Unicode file-name switch (fioSetUnicodeFilenameMode)
    // follows opts->useUnicodeFileNames here once the file layer is built.
  }
  return &g_info;
}

int psRunningAsService() { return psGetPlatformInfo()->runAsService ? -1 : 0; }

int psRunCommand(const char *command, int waitMode) {
  if (!command) return waitMode == PS_RUN_WAIT ? -1 : RC_CMD_NOT_STARTED;
  if (waitMode == PS_RUN_WAIT) return platRunAndWait(command);
  if (std::strlen(command) > PS_MAX_COMMAND) return RC_CMD_NOT_STARTED;
  char interpreter[1282];
  DWORD n = GetEnvironmentVariableA("ComSpec", interpreter, sizeof interpreter);
  std::string path;
  if (n == 0) path = "/bin/sh";
  else if (n >= sizeof interpreter) return RC_CMD_NOT_STARTED;
  else path = interpreter;
  return platStartDetached({path, "-c", command}) ? RC_OK : RC_CMD_NOT_STARTED;
}

char *psGetOwnerName(char *buffer) {
  if (buffer) buffer[0] = '\0';
  return buffer;
}

int psInitFsContext(int32_t *context, int /*poolHandle*/) {
  if (context) *context = 0;
  return 0;
}

int psCreateMemPool(int incrementKB, int /*unused*/) { return mempoolCreate(incrementKB); }

// Platform information, command execution and the small platform hooks.
// Owns the one PlatformInfo record of the process. Never passes a command
// to the shell cut short, and never waits for an asynchronous command.

#include "psplatinfo.h"

#include "mempool.h"
#include "ntsec.h"
#include "ntutil.h"
#include "procopts.h"
#include "vdrc.h"
#include "winapi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

PlatformInfo g_info;

// Values of the REPLACE option.
constexpr int32_t kReplacePrompt = 1;
constexpr int32_t kReplaceNo = 3;

void fillOnce() {
  g_info.initialised = 1;
  DWORD size = sizeof g_info.computerName;
  if (!GetComputerNameA(g_info.computerName, &size)) g_info.computerName[0] = '\0';
  size = sizeof g_info.userName;
  if (!GetUserNameA(g_info.userName, &size)) g_info.userName[0] = '\0';
  g_info.administrator = psIsAdministrator();
  g_info.win9x = psIsWin9x();
  g_info.win98 = psIsWin98();
  g_info.winNT = psIsWinNT();
  uint16_t major = 0, minor = 0;
  // Its result is the platform kind, not a success code; a version that
  // cannot be read stays 0.00.
  static_cast<void>(psGetOSVersion(&major, &minor));
  std::snprintf(g_info.osLevel, sizeof g_info.osLevel, "%d.%02d", major, minor);
}

} // namespace

PlatformInfo *psGetPlatformInfo() {
  OptionValues *opts = optGetCurrentValues();
  if (!g_info.initialised) fillOnce();
  if (opts) {
    // A service has nobody to answer a prompt: "prompt" becomes "no".
    if (opts->bRunAsService && opts->replace == kReplacePrompt) opts->replace = kReplaceNo;
    g_info.runAsService = opts->bRunAsService;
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

int psRunCommandWatched(const char *command, const std::function<bool()> &stop) {
  if (!command) return -1;
  const int rc = platRunAndWaitWatched(command, stop);
  return rc == PLAT_RUN_STOPPED ? PS_RUN_STOPPED : rc;
}

void psEndWatchedCommand() { platEndWatchedCommand(); }

char *psGetOwnerName(char *buffer) {
  if (buffer) buffer[0] = '\0';
  return buffer;
}

int psInitFsContext(int32_t *context, int /*poolHandle*/) {
  if (context) *context = 0;
  return 0;
}

int psCreateMemPool(int incrementKB, int /*unused*/) { return mempoolCreate(incrementKB); }

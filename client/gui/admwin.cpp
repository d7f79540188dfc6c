// Installs the administrative windows and dialogs behind the controllers'
// hooks.

#include "admwin.h"

#include "authcont.h"
#include "syscont.h"
#include "sysdlgs.h"

namespace {

const GuiSysObjDialogs kSysObjDialogs{
    [](uint32_t *keys) { return DBackupRegistry::RunModal(nullptr, keys); },
    [](uint32_t *keys) { return DBackup95Registry::RunModal(nullptr, keys); },
    [](uint32_t *logs) { return DBackupEventLog::RunModal(nullptr, logs); },
    cgRunRestoreRegistryDialog,
    cgRunRestore95RegistryDialog,
    cgRunRestoreEventLogDialog,
    // The restore-destination dialog belongs to the restore windows; until
    // they are here the default destination is used.
    nullptr,
};

}  // namespace

void guiInstallAdminWindows() {
  guiSetSysObjDialogs(&kSysObjDialogs);
  guiSetNodeNameDialog(cgRunNodeNameDialog);
}

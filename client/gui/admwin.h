// The administrative windows of the graphical client, and the one call that
// puts them behind their controllers' hooks: the access-authorisation and
// policy-information views, the object-information dialog, the node-name
// dialog and the registry and event-log choice dialogs.
#pragma once

// Installs every window and dialog of this group behind its hook.
void guiInstallAdminWindows();

// The windows of the backup, archive and archive-delete work: the document
// templates of the progress windows and the archive and archive-delete
// windows, and the window set the controllers open them
// through (backwin.h). Installed once by the application at start-up.
#pragma once

#include "afxwin.h"

class DcgWorkWindows;

enum GuiWorkTemplate {
  GUI_TMPL_ACTIVITY_LOW,
  GUI_TMPL_ACTIVITY_HIGH,
  GUI_TMPL_ARCHIVE_DELETE,
  GUI_TMPL_ARCHIVE,
  GUI_TMPL_COUNT
};

// The template, or null before the windows are installed.
CDocTemplate *guiWorkTemplate(int which);

// Makes the templates, adds them to the application (with the failed-objects
// list's, in the order the application has always listed them) and registers the
// window set with the controllers.
void guiInstallWorkWindows(CWinApp *app);

// The window set itself (the selection windows it does not know yet are
// not offered: opening one gives null).
DcgWorkWindows *guiWorkWindowSet();

// vldgui: the graphical backup-archive client. It needs a display (DISPLAY,
// or an Xvfb server).
#include "guiapp.h"
#include "progtext.h"

// GTK, GLib, fontconfig and the toolkit keep allocations for the life of
// the process on purpose; a sanitizer build of the program does not report
// them as its own leaks.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:libgtk-3\nleak:libgdk-3\nleak:libglib-2.0\nleak:libgobject-2.0\nleak:libgio-2.0\n"
         "leak:libfontconfig\nleak:libpango\nleak:libcairo\nleak:libharfbuzz\nleak:libatk\n"
         "leak:libatk-bridge\nleak:libatspi\nleak:libdbus\nleak:libX11\nleak:libwx_\n";
}

int main(int argc, char **argv) {
  platProgramTextInPage(argc, argv);
  return guiMain(argc, argv);
}

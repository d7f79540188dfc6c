// The console client's body of psYield: the console has no windows to keep
// alive. It is one of the places where the main thread notices a break
// (Ctrl-C or a console event) that arrived during a long wait of the core.
// The graphical client's body pumps its messages.

#include "pshooks.h"
#include "vdcbreak.h"

void psYield(int) {
  // While a command whose status callbacks handle a break runs, the break
  // waits for the next callback, where it can be reported in full.
  if (vdcBreakDeferred()) return;
  vdcCheckBreakInCore();
}

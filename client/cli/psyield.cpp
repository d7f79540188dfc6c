// The console client's body of psYield: the console has no windows to keep
// alive, so it returns at once. Each front end links its own body; the
// graphical client's pumps its messages.

#include "pshooks.h"

void psYield(int) {}

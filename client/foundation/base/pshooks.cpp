// Bodies of the front-end hooks that are the same for every program of this
// build: psYield (the console client has no windows to keep alive, so it
// returns at once), psStubZero and psStubOne. psUiCallback is not here: it
// talks to the user and each front end links its own.

#include "pshooks.h"

void psYield(int) {}

int psStubZero(...) { return 0; }

int psStubOne(...) { return 1; }

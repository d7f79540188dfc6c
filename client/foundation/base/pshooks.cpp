// Bodies of the front-end hooks that are the same for every program of this
// build: psStubZero and psStubOne. psYield and psUiCallback are not here:
// they keep the front end's windows alive and talk to the user, so each
// front end links its own.

#include "pshooks.h"

int psStubZero(...) { return 0; }

int psStubOne(...) { return 1; }

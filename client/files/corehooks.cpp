// The programs' one installation of the core's seams.

#include "corehooks.h"

#include "coreinit.h"
#include "corrtabc.h"
#include "cucommon.h"
#include "ntfileio.h"
#include "optparse.h"
#include "speccheck.h"

void coreInstallHooks() {
  cuSetCoreSteps();
  coreSetStep(CORE_STEP_FIO_INIT_LOCK, fioInitLock);
  coreSetStep(CORE_STEP_FIO_TERM_LOCK, fioTermLock);
  optSetLocalFsWalker(ctAddLocalFileSystems);
  fsInstallServerTableLookup();
}

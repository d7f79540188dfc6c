// Core start-up and shut-down. Owns only the order: the allocator and the
// pools exist before anything that allocates, the message layer before any
// message, and at the end the communication methods shut down while messages
// still work, and the pools go before the allocator's final sweep. Neither
// call reports a failure.

#include "coreinit.h"

#include "mempool.h"
#include "vdmem.h"
#include "veqnls.h"

namespace {

CoreStepFn g_steps[CORE_STEP_COUNT] = {};

void runStep(CoreStepId id) {
  if (g_steps[id]) g_steps[id]();
}

}  // namespace

void coreSetStep(CoreStepId id, CoreStepFn fn) {
  if (id >= 0 && id < CORE_STEP_COUNT) g_steps[id] = fn;
}

int coreGlobalInit() {
  vdmemInit();
  mempoolInit();
  runStep(CORE_STEP_COMM_CLEAR_SHUTDOWN_TABLE);
  runStep(CORE_STEP_COMM_INIT_LOCK);
  runStep(CORE_STEP_FIO_INIT_LOCK);
  // One empty output callback per severity. Without private data the NLS
  // global still comes back, and the message calls then do nothing.
  const NlsOutputFn noCallbacks[NL_SEV_COUNT] = {};
  nlGlobalInit(noCallbacks);
  return 0;
}

int coreGlobalTerm() {
  runStep(CORE_STEP_COMM_RUN_SHUTDOWN_HANDLERS);
  nlGlobalTerm();
  runStep(CORE_STEP_COMM_TERM_LOCK);
  runStep(CORE_STEP_FIO_TERM_LOCK);
  mempoolDestroyAll();
  vdmemTerm();
  return 0;
}

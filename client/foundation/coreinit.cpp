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

// The message layer starts with 9 empty output callbacks: every severity
// goes to standard output until a front end installs its own handler.
void nlStartUp() {
  const NlsOutputFn none[NL_SEV_COUNT] = {};
  nlGlobalInit(none);
}

CoreStepFn g_steps[CORE_STEP_COUNT] = {
    nullptr, nullptr, nullptr, nlStartUp,       // start-up
    nullptr, nlGlobalTerm, nullptr, nullptr,    // shut-down
};
static_assert(CORE_STEP_NL_GLOBAL_INIT == 3 && CORE_STEP_NL_GLOBAL_TERM == 5 &&
                  CORE_STEP_COUNT == 8,
              "the message layer's steps sit in their slots");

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
  runStep(CORE_STEP_NL_GLOBAL_INIT);
  return 0;
}

int coreGlobalTerm() {
  runStep(CORE_STEP_COMM_RUN_SHUTDOWN_HANDLERS);
  runStep(CORE_STEP_NL_GLOBAL_TERM);
  runStep(CORE_STEP_COMM_TERM_LOCK);
  runStep(CORE_STEP_FIO_TERM_LOCK);
  mempoolDestroyAll();
  vdmemTerm();
  return 0;
}

// Core start-up and shut-down: the two calls that bracket the client core's
// life in a process. coreGlobalInit is a front end's very first step (before
// the trace and the options); coreGlobalTerm its very last.
#pragma once

// Steps of the two calls that belong to modules above or beside this one
// (communication layer, file layer, message layer). Each such module puts its
// function into its slot before coreGlobalInit runs; an empty slot is
// skipped. The message layer's two slots hold nlGlobalInit (with 9 empty
// output callbacks) and nlGlobalTerm from the start.
enum CoreStepId {
  // start-up, after the allocator and the pool table, in this order
  CORE_STEP_COMM_CLEAR_SHUTDOWN_TABLE,  // commClearShutdownTable
  CORE_STEP_COMM_INIT_LOCK,             // commInitLock
  CORE_STEP_FIO_INIT_LOCK,              // fioInitLock
  CORE_STEP_NL_GLOBAL_INIT,             // nlGlobalInit, 9 empty output callbacks
  // shut-down, before the pools and the allocator go, in this order
  CORE_STEP_COMM_RUN_SHUTDOWN_HANDLERS,  // commRunShutdownHandlers
  CORE_STEP_NL_GLOBAL_TERM,              // nlGlobalTerm
  CORE_STEP_COMM_TERM_LOCK,              // commTermLock
  CORE_STEP_FIO_TERM_LOCK,               // fioTermLock
  CORE_STEP_COUNT
};
typedef void (*CoreStepFn)();
void coreSetStep(CoreStepId id, CoreStepFn fn);

// Sets up the allocator, the pool table and the slotted steps. Reports no
// failure: 0.
int coreGlobalInit();
// Runs the shut-down steps, releases every pool still in use and frees every
// tracked block still held. No core service may be called afterwards. 0.
int coreGlobalTerm();

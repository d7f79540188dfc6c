// Core start-up and shut-down: the two calls that bracket the client core's
// life in a process. coreGlobalInit is a front end's very first step (before
// the trace and the options); coreGlobalTerm its very last.
#pragma once

// Steps of the two calls that belong to the communication and file layers,
// which sit above this library. Each of those modules puts its function into
// its slot before coreGlobalInit runs; an empty slot is skipped.
enum CoreStepId {
  // start-up, after the allocator and the pool table, in this order
  CORE_STEP_COMM_CLEAR_SHUTDOWN_TABLE,  // commClearShutdownTable
  CORE_STEP_COMM_INIT_LOCK,             // commInitLock
  CORE_STEP_FIO_INIT_LOCK,              // fioInitLock
  // shut-down, first, while the message layer still works
  CORE_STEP_COMM_RUN_SHUTDOWN_HANDLERS,  // commRunShutdownHandlers
  // shut-down, after the message layer is gone, in this order
  CORE_STEP_COMM_TERM_LOCK,              // commTermLock
  CORE_STEP_FIO_TERM_LOCK,               // fioTermLock
  CORE_STEP_COUNT
};
typedef void (*CoreStepFn)();
// Puts fn (null: none) in the step's slot; an id out of range is ignored.
void coreSetStep(CoreStepId id, CoreStepFn fn);

// Sets up the allocator, the pool table, the slotted steps and the message
// layer's global (with empty output callbacks: messages go to standard
// output). Reports no failure: 0.
int coreGlobalInit();
// Runs the shut-down steps, releases every pool still in use and frees every
// tracked block still held. No core service may be called afterwards. 0.
int coreGlobalTerm();

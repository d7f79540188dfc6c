// The graphical client's bodies of the core's front-end hooks: the
// user-interaction hook (sign-on and password dialogs, notices, session
// information), the yield hook (a message pump at most once a second unless
// forced), and the message-output callbacks of the message module.
#pragma once

#include <cstdint>

int psUiCallbackGui(int kind, void *record);
// Pumps waiting window messages; unforced at most once per 1000 ms of the
// tick clock. The tick count of the last run.
uint32_t psYieldGui(int force);
int psStubOneGui();
int psStubZeroGui();

// The allocator's failure callback: asks whether to abort; 2 (abort, the
// allocator then calls the abort callback) or 1 (the allocation fails).
int guiMemFailure();
// The abort callback: the exit path with 102.
[[noreturn]] void guiMemAbort();
void vdmemSetFailureCallback(int (*callback)());
void vdmemSetAbortCallback(void (*callback)());

// Message-output callbacks: severities 0-3 and 4-8.
void guiMsgOutInfo(const char *text);
void guiMsgOutError(const char *text);

// What the yield hook pumps with and reads the time from; tests put a clock
// and a counting pump in their place. A null member keeps the current one.
struct GuiYieldSeams {
  uint32_t (*ticks)();           // milliseconds
  int (*pending)();              // a message is waiting
  void (*pumpOne)();             // get, translate and dispatch one
};
void guiSetYieldSeams(const GuiYieldSeams &seams);
void guiResetYieldSeams();

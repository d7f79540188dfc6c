// Break handling of the console client. Ctrl-C and the console's control
// events (on this host the signals SIGINT, SIGHUP and SIGTERM) only record
// the event; the main thread notices it at its safe points (the yield hook,
// the key waits and line reads, the status callbacks) and runs the break
// callback itself. A watchdog ends the process with status 4, freeing
// nothing, when a break stays unnoticed for longer than the grace period.
#pragma once

#include <cstddef>
#include <string>

// Console control events, as the break path names them.
constexpr int VDC_EVT_CTRL_C = 0;
constexpr int VDC_EVT_CTRL_BREAK = 1;
constexpr int VDC_EVT_CLOSE = 2;
constexpr int VDC_EVT_LOGOFF = 5;
constexpr int VDC_EVT_SHUTDOWN = 6;
constexpr int VDC_BREAK_EXIT = 4;
constexpr unsigned VDC_BREAK_GRACE_MS = 3000;

typedef void (*VdcBreakCallback)();
typedef void (*VdcAtOnceHook)();

// Installs the handlers and the watchdog. 0.
int ntInitBreakHandling(int argc, char **argv, VdcBreakCallback callback);
void ntSetBreakCallback(VdcBreakCallback callback);
// Called on the watchdog thread just before the process ends at once (a
// second break, or one left unnoticed past the grace period), while the
// main thread stays where it is: it may only write what must not be lost.
void vdcSetBreakAtOnceHook(VdcAtOnceHook hook);
// Puts the default handling of the signals back; the watchdog stops acting.
void ntRemoveConsoleHandler();
// The event recorded and not yet handled, or -1.
int vdcBreakPending();
// Forgets a recorded event (a caller that handles it as a key of its own).
void vdcBreakClear();
// Handles a recorded event here, on the calling (main) thread: traces it
// and calls the break callback, which ends the process. A logoff while the
// client runs as a service is only forgotten. Returns when nothing is
// recorded.
void vdcCheckBreak();
// As vdcCheckBreak, from inside the client core (the yield hook): the break
// callback learns, through vdcBreakInCore, that it must not call back into
// the session, the trace or the message layer.
void vdcCheckBreakInCore();
int vdcBreakInCore();
// While set, the yield hook leaves a break to the status callbacks of the
// running command (they call vdcCheckBreak between two steps of the
// engine); the watchdog still ends a process whose callbacks stay away.
void vdcSetBreakDeferred(int on);
int vdcBreakDeferred();
// While the core only waits for a connection (the scheduler's prompted
// wait), a break noticed in the core may still be reported through the
// message layer: its message reaches the schedule log too.
void vdcSetCoreWaitOnly(int on);
int vdcCoreWaitOnly();
// Whether the RUNASSERVICE option is in effect, for the logoff rule.
void vdcSetRunAsService(int on);
// One line of standard input into buf (size bytes, line end kept when it
// fits, as fgets keeps it); null at the end of input. On a terminal the
// keys are read one by one and echoed here, so that a break is noticed
// while the user types; a redirected input is read as it stands.
char *vdcReadConsoleLine(char *buf, size_t size);
// Where the terminal speaks UTF-8 and the client a double-byte page (the
// arguments' conversion): first, a byte _getch gave, may start a character
// the terminal sent in UTF-8. Then the rest of it is read, and page gets its
// bytes in the page (empty when the page lacks it or it came incomplete):
// 1. For 224, which also marks an extended key, only when the byte after it
// continues a character; otherwise that byte, the key's code, was read
// and the result is -1. 0 when first starts no such character (nothing
// read).
int vdcReadTypedCharacter(int first, std::string *page);
// Waits until a key is waiting (true) or a break is recorded (false): a
// blocking wait on the terminal and on the break's wake-up, no polling. The
// caller has line editing off (ConsoleNoEcho) for its whole entry.
bool vdcAwaitKeyOrBreak();

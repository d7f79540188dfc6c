// The console client as a program: its ordered start-up, the main loop
// that runs one command or, in LOOP mode and while a macro file is open,
// one after another, the orderly termination, the break path, and the
// exit statuses the process ends with.
#pragma once

struct CmdContext;

// The whole program: start-up, then the main loop; the exit status.
int vdcMain(int argc, char **argv);
int vdcInit(int argc, char **argv);
int vdcRun(int argc, char **argv);
void vdcTerm(CmdContext *ctx);
// The break and forced-exit path; ends the process with status 4.
[[noreturn]] void CleanUp();
int vdcSchedCallback(const char *commandText);
void vdcResetCommand();
[[noreturn]] void vdcCriticalError(int line);
// Ends the process with code (-1 becomes 4), through vdcExitStatus.
[[noreturn]] void ntExitProcess(int code);
// The process exit status for a result: results outside 0..251 go through
// one table (README, "Exit statuses of vldc").
int vdcExitStatus(int result);

// Runs one command: its result, or, when an exception escapes it, message
// 11998 with what is known of it (also in the error log) and the end of the
// program with status VDC_RC_INTERNAL; nothing is run after it.
int vdcGuard(int (*run)(CmdContext *), CmdContext *c);

// Starting host programs for the client: a command run to completion
// through the shell, and a program started without waiting for it. The
// started program is detached (it never becomes a zombie of the client) and
// a program that cannot be executed is reported as not started.
#pragma once

#include <string>
#include <vector>

// Runs a command line through "/bin/sh -c" and waits for it. Returns the
// command's exit status, or -1 when the shell could not be run or the
// command ended by a signal.
int platRunAndWait(const std::string &command);

// Starts a program with its arguments (argv[0] is the program's path)
// without waiting. True once the program has been executed; false when it
// could not be (missing, not executable, no process).
bool platStartDetached(const std::vector<std::string> &argv);

// Starting host programs for the client: a command run to completion
// through the shell, and a program started without waiting for it. The
// started program is detached (it never becomes a zombie of the client) and
// a program that cannot be executed is reported as not started.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Runs a command line through "/bin/sh -c" and waits for it. Returns the
// command's exit status, or -1 when the shell could not be run or the
// command ended by a signal.
int platRunAndWait(const std::string &command);

// What platRunAndWaitWatched returns for a command it stopped.
constexpr int PLAT_RUN_STOPPED = -2;

// As platRunAndWait, with the command in a process group of its own that
// `stop` is asked about every tenth of a second while it runs: when it says
// so, the whole group is ended (SIGTERM, then SIGKILL for what is left
// after two seconds) and PLAT_RUN_STOPPED is returned.
int platRunAndWaitWatched(const std::string &command, const std::function<bool()> &stop);
// Ends the process group of the watched command running now, if any:
// SIGTERM, from any thread (a process that ends at once leaves no command
// of its own behind).
void platEndWatchedCommand();

// Starts a program with its arguments (argv[0] is the program's path)
// without waiting. True once the program has been executed; false when it
// could not be (missing, not executable, no process).
bool platStartDetached(const std::vector<std::string> &argv);

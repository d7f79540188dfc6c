// The test server's administration from the command line: nodes (register,
// remove, set the password, list), schedules (define, list, delete,
// associate and dissociate nodes) and the prompt of a node that waits in
// prompted mode. Works on a database file a server made, whether or not a
// server runs on it (the file is in write-ahead-log mode; a running server
// sees a change at its next read, and its transactions, which take the
// write lock as they begin, wait for a change being made).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace vldsrv {

// Runs one administration command (`args` from the command word on, e.g.
// {"node", "add", "NODE1"}). A password is read as one line of `in`, never
// taken from the command line. Returns the program's exit status: 0 done,
// 1 the command failed (the reason on `err`), 2 a usage error.
int runAdmin(const std::string &database, const std::vector<std::string> &args, std::istream &in, std::ostream &out,
             std::ostream &err);

// Whether `word` starts an administration command.
bool isAdminCommand(const std::string &word);

extern const char *const kAdminHelp;

} // namespace vldsrv

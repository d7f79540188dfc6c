// The name tables of the network stand-ins (NetBIOS names, IPX addresses):
// one file per entry under the state folder holding the owner's process id
// and the loopback port that stands for the entry.
#pragma once

#include <string>

// True while the process lives (this process included).
bool platProcessAlive(long pid);
// Reads an entry's "pid port"; false for a missing or malformed file.
bool platReadTableEntry(const std::string &file, long &pid, unsigned &port);

// The names a shared library exports, for the tests that hold a library to
// its export table: the table as written (one name a line, '#' starts a
// comment line) and the library's defined dynamic symbols as nm lists them.
#pragma once

#include <set>
#include <string>

namespace vldtest {

// The names of the export table file; empty when it cannot be read.
std::set<std::string> exportTableNames(const std::string &tablePath);
// The defined dynamic symbols of the shared library (nm -D --defined-only);
// a failing nm is a test failure and gives what it listed so far.
std::set<std::string> exportedSymbols(const std::string &libraryPath);

} // namespace vldtest

// The names a shared library exports, for the tests that hold a library to
// its export table: the table as written (one name a line, '#' starts a
// comment line) and the library's defined dynamic symbols as nm lists them.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

namespace vldtest {

// The names of the export table file; empty when it cannot be read.
std::set<std::string> exportTableNames(const std::string &tablePath);
// The defined dynamic symbols of the shared library (nm -D --defined-only);
// a failing nm is a test failure and gives what it listed so far.
std::set<std::string> exportedSymbols(const std::string &libraryPath);

// Runs a call of an export in a child process, so that a crash (or a
// sanitizer's report) ends only the child: success when the child returned
// and the check held, else a failure that says which.
::testing::AssertionResult holdsInChild(const std::function<bool()> &check);

} // namespace vldtest

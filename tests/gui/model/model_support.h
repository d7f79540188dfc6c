// Helpers of the selection-model tests: the names below a node, and a day
// of the test server's clock.
#pragma once

#include "guitree.h"

#include <ctime>
#include <string>
#include <vector>

namespace modeltest {

std::vector<std::string> childNames(DTreeData &m, TreeNode n);
// The files' names, sorted.
std::vector<std::string> leafNames(DTreeData &m, TreeNode n);
// Noon of the day, as the test server's clock takes it.
std::time_t timeOf(int y, int m, int d);

}  // namespace modeltest

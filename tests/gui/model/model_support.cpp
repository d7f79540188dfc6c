/*
 * Collects item names by walking the tree model's sibling chains, and turns a calendar day into a
 * time_t through the server's seven-byte date.
 */
#include "model_support.h"

#include "srvinv.h"

#include <algorithm>
#include <cstring>

namespace modeltest {

// Names keep the model's sibling order; a childless node gives an empty vector.
std::vector<std::string> childNames(DTreeData &m, TreeNode n) {
  std::vector<std::string> out;
  for (TreeNode c = m.cgGetFirstChild(n); c; c = m.cgGetNext(c)) out.push_back(m.cgGetItemName(c));
  return out;
}

std::vector<std::string> leafNames(DTreeData &m, TreeNode n) {
  std::vector<std::string> out;
  for (TreeNode c = m.cgGetFirstLeaf(n); c; c = m.cgGetNext(c)) out.push_back(m.cgGetItemName(c));
  std::sort(out.begin(), out.end());
  return out;
}

std::time_t timeOf(int y, int m, int d) {
  // The year is stored high byte first: 2021 (0x07E5) becomes 7, 229.
  const ServerDate s{{static_cast<uint8_t>(y >> 8), static_cast<uint8_t>(y)}, static_cast<uint8_t>(m),
                     static_cast<uint8_t>(d), 12, 0, 0};
  vldsrv::ServerDate7 d7;
  std::memcpy(d7.data(), &s, 7);
  return vldsrv::fromServerDate(d7);
}

}  // namespace modeltest

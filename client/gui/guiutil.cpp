/*
 * Keeps control ids with their help ids in a list searched from the front; a control id already
 * there keeps its first help id.
 */
#include "guiutil.h"

int DHelpIdMap::AddHelpId(UINT controlId, DWORD helpId) {
  for (const auto &p : pairs_)
    if (p.first == controlId) return 1;
  pairs_.emplace_back(controlId, helpId);
  return 0;
}

BOOL DHelpIdMap::LookupHelpId(UINT controlId, DWORD *helpId) const {
  for (const auto &p : pairs_)
    if (p.first == controlId) {
      if (helpId) *helpId = p.second;
      return TRUE;
    }
  return FALSE;
}

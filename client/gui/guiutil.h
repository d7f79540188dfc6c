// Small helpers of the graphical client's windows: the table of control ids
// and their help ids for F1 help.
#pragma once

#include "afxwin.h"

#include <vector>

class DHelpIdMap {
 public:
  // 0 when added; non-zero when the control id is there already.
  int AddHelpId(UINT controlId, DWORD helpId);
  BOOL LookupHelpId(UINT controlId, DWORD *helpId) const;
  void RemoveAll() { pairs_.clear(); }

 private:
  std::vector<std::pair<UINT, DWORD>> pairs_;
};

// Help ids are this bit plus a topic or control id.
constexpr DWORD GUI_HELP_BASE = 0x80000000u;
// The topic shared by every help button.
constexpr DWORD GUI_HELP_BUTTON = 0x80000701u;

// The directory chooser: the user names a directory that exists, or checks
// the new-directory box and types a path that the chooser creates.
#pragma once

#include "afxdlgs.h"

#include <cstddef>

class DSelDirDlg : public CFileDialog {
  DECLARE_DYNAMIC(DSelDirDlg)
 public:
  explicit DSelDirDlg(const char *initialDir);
  INT_PTR DoModal() override;
  // 1 when a directory was confirmed, else 0.
  int DoChoose();
  const CString &Chosen() const { return chosen_; }

  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  void OnOK() override;

 private:
  void ApplyNewDirectoryState();
  CString chosen_;
  CString initial_;
  int chosenFlag_ = 0;
};

// Asks for a directory starting at initial; 1 and the path in out (cut to
// size bytes with its terminator) when one was confirmed, else 0.
int guiBrowseDirectory(const char *initial, char *out, size_t size);

namespace guiids {
constexpr UINT kSelDirDlg = 1544, kSelDirCurrent = 1088, kSelDirNew = 1041, kSelDirNewPath = 1000;
}  // namespace guiids

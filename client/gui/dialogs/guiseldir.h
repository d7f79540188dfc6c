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

// Asks for a directory, starting at start (the current directory when start
// is null or empty): 0 and the path in out (cut to size bytes with its
// terminator) when one was confirmed; 101 when the user cancelled, with out
// as it was.
int guiBrowseDirectory(char *out, size_t size, const char *start);

namespace guiids {
constexpr UINT kSelDirDlg = 1544, kSelDirCurrent = 1088, kSelDirNew = 1041, kSelDirNewPath = 1000;
}  // namespace guiids

// The restore destination and options dialogs: where restored or retrieved
// objects go and how much of their path they take along, and the restore
// choices of the restore and retrieve windows. Both are modal and edit the
// caller's record only when closed with OK.
#pragma once

#include "restwin.h"

#include <cstddef>

class CWnd;

// 0 when closed with OK (the record updated), 101 otherwise.
int cgRunRestoreDestinationDialog(DcgRestoreDestination *destination, CWnd *unused1 = nullptr,
                                  CWnd *unused2 = nullptr);
// mode 1 restore, 0 retrieve. 0 when closed with OK (the copy written back),
// 101 otherwise.
int cgRunRestoreOptionsDialog(DcgRestoreOptions *options, CWnd *unused, int mode);

// The directory chooser the destination dialog's Browse button runs: 0 with
// the chosen directory in out (size bytes), or 101.
typedef int (*GuiBrowseDirectoryFn)(const char *title, char *out, size_t size);
void guiSetBrowseDirectory(GuiBrowseDirectoryFn chooser);

namespace restids {
constexpr UINT kDestDlg = 200, kDestInPlace = 1306, kDestOther = 1307, kDestPath = 1313, kDestBrowse = 1309,
               kDestComplete = 1310, kDestSubtree = 1311, kDestNoBase = 1896, kDestFlatten = 1312, kDestOk = 1314;
constexpr UINT kOptDlg = 195, kOptFirst = 1294, kOptFilesOnly = 1295, kOptDirsOnly = 1296, kOptReplaceYes = 1298,
               kOptReplacePrompt = 1807, kOptReplaceNo = 1299, kOptReplaceAll = 1301, kOptIfNewer = 1806,
               kOptNtSecurity = 1835, kOptOk = 1808, kOptCancel = 1809;
}  // namespace restids

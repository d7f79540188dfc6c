// The retrieve selection window: what sets it apart from the restore
// window (its bar, its title and texts, its options flavour and the
// description column).

#include "retrview.h"

#include "guirc.h"
#include "guiutil.h"

namespace {

// Adapts the restore window to retrieving by overriding its virtual methods. The base frame asks
// for the bar and the form class while it builds its client area, and the form created that way
// answers the retrieve buttons with handlers inherited from the restore form.
constexpr int kStrTitle = 15914, kStrRetrieve = 15910, kStrEstimate = 15911, kStrHelp = 15820;

// The zeros fill slots without a button: retrieving has no point in time, and the bar skips a zero
// when it registers help ids.
const DRestoreBarForm kRetrieveBar = {rtid::kTemplate,
                                      {rtid::kOptions, rtid::kRetrieve, rtid::kEstimate, 0},
                                      rtid::kHelp,
                                      rtid::kOptions,
                                      {rtid::kOptions, 0}};

}  // namespace

IMPLEMENT_DYNCREATE(DRetrieveTreeView, DRestoreTreeView)
IMPLEMENT_DYNCREATE(DRetrieveListView, DRestoreListView)
IMPLEMENT_DYNCREATE(DChildRetrieveTreeFrame, DChildRestoreTreeFrame)
IMPLEMENT_DYNCREATE(DRetrieveByTree, DRestoreByTree)

const DRestoreBarForm &DChildRetrieveTreeFrame::barForm() const { return kRetrieveBar; }
const CRuntimeClass *DChildRetrieveTreeFrame::formClass() const { return RUNTIME_CLASS(DRetrieveByTree); }

// Only the buttons with ids of their own are listed. Menu commands such as find and sort are still
// found in the restore form's map, to which this one is chained.
BEGIN_MESSAGE_MAP(DRetrieveByTree, DRestoreByTree)
ON_BN_CLICKED(rtid::kRetrieve, cgRun)
ON_BN_CLICKED(rtid::kOptions, cgOptions)
ON_BN_CLICKED(rtid::kEstimate, cgEstimate)
ON_BN_CLICKED(rtid::kHelp, OnHelpButton)
END_MESSAGE_MAP()

int DRetrieveByTree::TitleString() const { return kStrTitle; }

void DRetrieveByTree::barTexts() {
  // The base version is not called, because it addresses controls by the restore bar's ids.
  if (!dialogBar) return;
  dialogBar->SetDlgItemText(rtid::kRetrieve, guiGetMessageText(kStrRetrieve));
  dialogBar->SetDlgItemText(rtid::kEstimate, guiGetMessageText(kStrEstimate));
  dialogBar->SetDlgItemText(rtid::kHelp, guiGetMessageText(kStrHelp));
}

DRestoreByTree *cgOpenRetrieveWindow(CWnd *, CWnd *hubView) {
  return guiOpenRestoreKindWindow(rtid::kDocTemplate, RUNTIME_CLASS(DRetrieveByTree), hubView);
}

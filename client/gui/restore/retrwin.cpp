// The retrieve selection window: what sets it apart from the restore
// window (its bar, its title and texts, its options flavour and the
// description column).

#include "retrview.h"

#include "guirc.h"
#include "guiutil.h"
#include "restcont.h"

namespace {

// Supplies the retrieve window's own layout, button texts and document template, and leaves
// behaviour to the restore classes. Clicks on its buttons reach handlers inherited from
// DRestoreByTree.
constexpr int kStrTitle = 15914, kStrRetrieve = 15910, kStrEstimate = 15911, kStrHelp = 15820;

}  // namespace

IMPLEMENT_DYNCREATE(DRetrieveTreeView, DRestoreTreeView)
IMPLEMENT_DYNCREATE(DRetrieveListView, DRestoreListView)
IMPLEMENT_DYNCREATE(DChildRetrieveTreeFrame, DChildRestoreTreeFrame)
IMPLEMENT_DYNCREATE(DRetrieveByTree, DRestoreByTree)

DSelectionTreeFrame::Layout DChildRetrieveTreeFrame::layout() const {
  using namespace rtid;
  // The control ids must match those in the message map and barTexts() below. The three runtime
  // classes bring in the retrieve panes and form.
  return {kTemplate,
          {{kOptions, GUI_HELP_BASE + kOptions},
           {kRetrieve, GUI_HELP_BASE + kRetrieve},
           {kEstimate, GUI_HELP_BASE + kEstimate},
           {kHelp, GUI_HELP_BUTTON}},
          RUNTIME_CLASS(DRetrieveTreeView),
          RUNTIME_CLASS(DRetrieveListView),
          RUNTIME_CLASS(DRetrieveByTree),
          rcode::kClose,
          {kOptions},
          true};
}

// Naming DRestoreByTree as the base keeps its find and object-information commands working here.
BEGIN_MESSAGE_MAP(DRetrieveByTree, DRestoreByTree)
ON_BN_CLICKED(rtid::kRetrieve, cgRun)
ON_BN_CLICKED(rtid::kOptions, cgOptions)
ON_BN_CLICKED(rtid::kEstimate, cgEstimate)
ON_BN_CLICKED(rtid::kHelp, OnHelpButton)
END_MESSAGE_MAP()

DRetrieveByTree::DRetrieveByTree() : DRestoreByTree(rtid::kTemplate, kStrTitle) {}

void DRetrieveByTree::barTexts() {
  // The base version is not called, as it writes to the restore bar's ids.
  if (!dialogBar) return;
  dialogBar->SetDlgItemText(rtid::kRetrieve, guiGetMessageText(kStrRetrieve));
  dialogBar->SetDlgItemText(rtid::kEstimate, guiGetMessageText(kStrEstimate));
  dialogBar->SetDlgItemText(rtid::kHelp, guiGetMessageText(kStrHelp));
}

DRestoreByTree *cgOpenRetrieveWindow(CWnd *, CWnd *hubView) {
  // The shared opener returns the form as a DRestoreByTree, so the window set treats both kinds
  // alike.
  return guiOpenRestoreKindWindow(rtid::kDocTemplate, RUNTIME_CLASS(DRetrieveByTree), hubView);
}

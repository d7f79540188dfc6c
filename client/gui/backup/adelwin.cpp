// The archive-delete window: its panes and frame, and the hidden form with
// the buttons.

#include "adelwin.h"

#include "guirc.h"
#include "guiutil.h"
#include "workwin.h"

namespace {

// Fills in the archive-delete parts of the shared selection window. The frame's layout names the
// button bar, the two panes and the hidden form, and the form's message map turns button clicks
// into calls that send codes to the controller. Button texts are set when the form is first
// initialised, while the panes stay without data until cgSetDataModel receives a model.
constexpr int kStrEstimate = 15891, kStrDelete = 15893, kStrHelp = 15820;
constexpr DWORD kHelpWindow = 0x800006E8, kHelpDelete = 0x800006D7, kHelpEstimate = 0x800006D8;

}  // namespace

IMPLEMENT_DYNCREATE(DArchiveDeleteTreeView, DSelectionTreePane)
IMPLEMENT_DYNCREATE(DArchiveDeleteListView, DSelectionListView)
IMPLEMENT_DYNCREATE(DChildArchiveDeleteTreeFrame, DSelectionTreeFrame)
IMPLEMENT_DYNCREATE(DArchiveDeleteByTree, DSelectionForm)

DSelectionTreeFrame::Layout DChildArchiveDeleteTreeFrame::layout() const {
  using namespace adelids;
  return {kBar,
          {{kDelete, kHelpDelete}, {kEstimate, kHelpEstimate}, {kHelp, GUI_HELP_BUTTON}},
          RUNTIME_CLASS(DArchiveDeleteTreeView),
          RUNTIME_CLASS(DArchiveDeleteListView),
          RUNTIME_CLASS(DArchiveDeleteByTree),
          acode::kDeleteClose};
}

BEGIN_MESSAGE_MAP(DArchiveDeleteByTree, DSelectionForm)
ON_BN_CLICKED(adelids::kDelete, cgRun)
ON_BN_CLICKED(adelids::kEstimate, cgEstimate)
ON_BN_CLICKED(adelids::kHelp, OnHelpButton)
ON_COMMAND(bwid::kObjectInfo, cgObjectInfo)
ON_COMMAND(frcmd::kFind, cgFind)
END_MESSAGE_MAP()

void DArchiveDeleteByTree::OnInitialUpdate() {
  DSelectionForm::OnInitialUpdate();
  DSelectionTreeFrame *f = Frame();
  if (!f) return;
  const std::pair<UINT, int> texts[] = {
      {adelids::kEstimate, kStrEstimate}, {adelids::kDelete, kStrDelete}, {adelids::kHelp, kStrHelp}};
  // The buttons sit on the frame's dialog bar, not on the form, so the texts go there and none are
  // set when there is no frame.
  for (const auto &[id, text] : texts) f->dialogBar.SetDlgItemText(static_cast<int>(id), guiGetMessageText(text));
}

void DArchiveDeleteByTree::cgSetDataModel(DTreeDataSource *model) {
  if (!model) return;
  // Adding the flag to the current options keeps those the model already has. It must happen
  // before the panes are wired to the model below.
  model->cgSetOptions(model->cgGetOptions() | GUI_OPT_ANY_ENTRY);
  model_ = model;
  guiWireSelectionPanes(Frame(), this, model, controller,
                        {{{15101, 175}, {15102, 80}, {15103, 110}, {15104, 110}, {15105, 100}}, false});
}

void DArchiveDeleteByTree::OnHelpButton() { AfxGetApp()->WinHelp(kHelpWindow, HELP_CONTEXT); }

DArchiveDeleteByTree *cgOpenArchiveDeleteWindow(CWnd *owner) {
  // The cast gives null both when no form came back and when it is of another class, so callers
  // have one case to test.
  return dynamic_cast<DArchiveDeleteByTree *>(
      guiOpenSelectionFrame(guiWorkTemplate(GUI_TMPL_ARCHIVE_DELETE), RUNTIME_CLASS(DArchiveDeleteByTree), owner));
}
